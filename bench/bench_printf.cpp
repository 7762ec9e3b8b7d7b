/*
 * The printf engine against the C library's snprintf: a log-line mix, long
 * strings and the allocating form.
 */

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>

#include "str.h"

static const char mixFormat[] = "%s %d %x %08.3f %p";

static void
BM_EngineMix(benchmark::State &state)
{
   char buf[256];
   int i = 0;
   for (auto _ : state) {
      int n = Str_Snprintf(buf, sizeof buf, mixFormat, "vthread-12", 123456 + i,
                           0xdeadbeefu, 3.14159 * i, (void *)&buf);
      benchmark::DoNotOptimize(n);
      benchmark::DoNotOptimize(buf);
      i = (i + 1) & 1023;
   }
}
BENCHMARK(BM_EngineMix);

static void
BM_SystemMix(benchmark::State &state)
{
   char buf[256];
   int i = 0;
   for (auto _ : state) {
      int n = snprintf(buf, sizeof buf, mixFormat, "vthread-12", 123456 + i,
                       0xdeadbeefu, 3.14159 * i, (void *)&buf);
      benchmark::DoNotOptimize(n);
      benchmark::DoNotOptimize(buf);
      i = (i + 1) & 1023;
   }
}
BENCHMARK(BM_SystemMix);

/* The integer and string part of the mix alone. */
static const char intFormat[] = "%s: %d %x %u %lld";

static void
BM_EngineIntegers(benchmark::State &state)
{
   char buf[256];
   int i = 0;
   for (auto _ : state) {
      int n = Str_Snprintf(buf, sizeof buf, intFormat, "SOCKET", -i, i * 7919,
                           (unsigned)i * 104729u, (long long)i << 33);
      benchmark::DoNotOptimize(n);
      benchmark::DoNotOptimize(buf);
      i = (i + 1) & 4095;
   }
}
BENCHMARK(BM_EngineIntegers);

static void
BM_SystemIntegers(benchmark::State &state)
{
   char buf[256];
   int i = 0;
   for (auto _ : state) {
      int n = snprintf(buf, sizeof buf, intFormat, "SOCKET", -i, i * 7919,
                       (unsigned)i * 104729u, (long long)i << 33);
      benchmark::DoNotOptimize(n);
      benchmark::DoNotOptimize(buf);
      i = (i + 1) & 4095;
   }
}
BENCHMARK(BM_SystemIntegers);

static void
BM_EngineLongString(benchmark::State &state)
{
   std::string text((size_t)state.range(0), 'x');
   std::string buf(text.size() + 64, '\0');
   for (auto _ : state) {
      int n = Str_Snprintf(buf.data(), buf.size(), "[%s] %s", "tag", text.c_str());
      benchmark::DoNotOptimize(n);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_EngineLongString)->Arg(256)->Arg(16384);

static void
BM_SystemLongString(benchmark::State &state)
{
   std::string text((size_t)state.range(0), 'x');
   std::string buf(text.size() + 64, '\0');
   for (auto _ : state) {
      int n = snprintf(buf.data(), buf.size(), "[%s] %s", "tag", text.c_str());
      benchmark::DoNotOptimize(n);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_SystemLongString)->Arg(256)->Arg(16384);

static void
BM_EngineAllocating(benchmark::State &state)
{
   int i = 0;
   for (auto _ : state) {
      char *s = Str_Asprintf(NULL, mixFormat, "vthread-12", 123456 + i,
                             0xdeadbeefu, 3.14159 * i, (void *)&i);
      benchmark::DoNotOptimize(s);
      free(s);
      i = (i + 1) & 1023;
   }
}
BENCHMARK(BM_EngineAllocating);

static void
BM_SystemAllocating(benchmark::State &state)
{
   int i = 0;
   for (auto _ : state) {
      char *s = NULL;
      int n = asprintf(&s, mixFormat, "vthread-12", 123456 + i, 0xdeadbeefu,
                       3.14159 * i, (void *)&i);
      benchmark::DoNotOptimize(n);
      free(s);
      i = (i + 1) & 1023;
   }
}
BENCHMARK(BM_SystemAllocating);
