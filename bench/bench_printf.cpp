/*
 * The printf engine against the C library's snprintf: a log-line mix, long
 * strings and the allocating form. Each benchmark runs once with the
 * engine's front end and once with the C library's.
 */

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>

#include "str.h"

// Makes the formatter a template argument, so one benchmark body runs the engine and the C library
// on identical arguments. The type carries no format attribute, so the compiler does not check
// calls made through it: keep the format strings and argument lists matched by hand.
typedef int (*FormatFn)(char *, size_t, const char *, ...);

static const char mixFormat[] = "%s %d %x %08.3f %p";
static const char intFormat[] = "%s: %d %x %u %lld";

template <FormatFn format>
static void
BM_Mix(benchmark::State &state)
{
   char buf[256];
   int i = 0;
   for (auto _ : state) {
      int n = format(buf, sizeof buf, mixFormat, "vthread-12", 123456 + i,
                     0xdeadbeefu, 3.14159 * i, (void *)&buf);
      benchmark::DoNotOptimize(n);
      benchmark::DoNotOptimize(buf);
      // The wrap at 1024 keeps the output width steady: 3.14159 * i peaks at 3213.847, which fills
      // the eight columns of %08.3f just as 0003.142 does for i = 1.
      i = (i + 1) & 1023;
   }
}
BENCHMARK_TEMPLATE(BM_Mix, Str_Snprintf)->Name("BM_EngineMix");
BENCHMARK_TEMPLATE(BM_Mix, snprintf)->Name("BM_SystemMix");

/* The integer and string part of a log line alone. */
template <FormatFn format>
static void
BM_Integers(benchmark::State &state)
{
   char buf[256];
   int i = 0;
   for (auto _ : state) {
      // For i = 1 this gives "SOCKET: -1 1eef 104729 8589934592". With i at most 4095 the int
      // product stays at or below 32428305, and the cast must precede the shift, since 33 exceeds
      // the width of an int.
      int n = format(buf, sizeof buf, intFormat, "SOCKET", -i, i * 7919,
                     (unsigned)i * 104729u, (long long)i << 33);
      benchmark::DoNotOptimize(n);
      benchmark::DoNotOptimize(buf);
      i = (i + 1) & 4095;
   }
}
BENCHMARK_TEMPLATE(BM_Integers, Str_Snprintf)->Name("BM_EngineIntegers");
BENCHMARK_TEMPLATE(BM_Integers, snprintf)->Name("BM_SystemIntegers");

template <FormatFn format>
static void
BM_LongString(benchmark::State &state)
{
   std::string text((size_t)state.range(0), 'x');
   // The prefix "[tag] " and the terminator add 7 bytes to the text, so 64 spare bytes rule out
   // truncation.
   std::string buf(text.size() + 64, '\0');
   for (auto _ : state) {
      int n = format(buf.data(), buf.size(), "[%s] %s", "tag", text.c_str());
      benchmark::DoNotOptimize(n);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK_TEMPLATE(BM_LongString, Str_Snprintf)
   ->Name("BM_EngineLongString")->Arg(256)->Arg(16384);
BENCHMARK_TEMPLATE(BM_LongString, snprintf)
   ->Name("BM_SystemLongString")->Arg(256)->Arg(16384);

/* The allocating forms, behind one signature. */
static char *
EngineAlloc(const char *fmt, const char *s, int d, unsigned x, double f,
            void *p)
{
   return Str_Asprintf(NULL, fmt, s, d, x, f, p);
}

static char *
SystemAlloc(const char *fmt, const char *s, int d, unsigned x, double f,
            void *p)
{
   char *out = NULL;
   // On failure asprintf leaves its output pointer unspecified, so the return value decides.
   return asprintf(&out, fmt, s, d, x, f, p) < 0 ? NULL : out;
}

template <char *(*alloc)(const char *, const char *, int, unsigned, double,
                         void *)>
static void
BM_Allocating(benchmark::State &state)
{
   int i = 0;
   for (auto _ : state) {
      char *s = alloc(mixFormat, "vthread-12", 123456 + i, 0xdeadbeefu,
                      3.14159 * i, (void *)&i);
      benchmark::DoNotOptimize(s);
      // The release is timed too, and both wrappers must return memory that free accepts.
      free(s);
      i = (i + 1) & 1023;
   }
}
BENCHMARK_TEMPLATE(BM_Allocating, EngineAlloc)->Name("BM_EngineAllocating");
BENCHMARK_TEMPLATE(BM_Allocating, SystemAlloc)->Name("BM_SystemAllocating");
