/*
 * Cost of turning outside bytes into UTF-8 strings and back
 * (Unicode_AllocWithLength, Unicode_GetAllocBytes), against the raw
 * converters underneath: iconv with a descriptor opened once, and ICU's
 * ucnv_convert. Trusted UTF-8 handed out as UTF-8 is a copy of a
 * NUL-terminated string, and is set beside one. Arguments: 0 short
 * path-like strings, 1 a 1 MiB text; the ICU forms run with ICU's
 * converters serving the code-set layer. Each of ours checks once per run
 * that it gives the bytes of the raw converter.
 */

#include <benchmark/benchmark.h>

#include <iconv.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <unicode/ucnv.h>

#include "benchSame.h"
#include "codeset.h"
#include "unicode.h"

namespace {

const char kPath[] = "/home/user/Documents/Reports 2026/r\xC3\xA9sum\xC3\xA9-final.txt";

/* The text in UTF-8 and in ISO-8859-1. */
struct Texts {
   std::string utf8, latin1;
};

const Texts &
GetText(int64_t which)
{
   static Texts path, big;
   Texts &t = which == 0 ? path : big;
   if (t.utf8.empty()) {
      std::string unit = which == 0 ? kPath
                                    : "Na\xC3\xAFve caf\xC3\xA9 text, plain ASCII mostly. ";
      while (t.utf8.size() < (which == 0 ? 1 : (size_t)1 << 20)) {
         t.utf8 += unit;
      }
      char *l = Unicode_GetAllocBytes(t.utf8.c_str(), STRING_ENCODING_ISO_8859_1);
      t.latin1 = l;
      free(l);
   }
   return t;
}

void
UseIcu(bool on)
{
   if (!on) {
      CodeSet_DontUseIcu();
      return;
   }
   static std::string dir;
   if (dir.empty()) {
      char tmpl[] = "/tmp/benchIcuXXXXXX";
      dir = mkdtemp(tmpl);
      std::ofstream(dir + "/icudt44l.dat") << "placeholder";
   }
   CodeSet_Init(dir.c_str());
}

/* One conversion of the text into out through an open descriptor; the bytes made. */
inline size_t
IconvInto(iconv_t cd, const std::string &in, std::vector<char> &out)
{
   char *ip = (char *)in.data();
   size_t il = in.size();
   char *op = out.data();
   size_t ol = out.size();
   iconv(cd, &ip, &il, &op, &ol);
   iconv(cd, NULL, NULL, &op, &ol);
   return (size_t)(op - out.data());
}

/* The named code set's bytes of a text, as iconv makes them. */
std::string
IconvBytes(const std::string &in, const char *from, const char *to)
{
   iconv_t cd = iconv_open(to, from);
   std::vector<char> out(in.size() * 4 + 16);
   size_t n = IconvInto(cd, in, out);
   iconv_close(cd);
   return std::string(out.data(), n);
}

const char *
IconvName(StringEncoding enc)
{
   return enc == STRING_ENCODING_UTF8 ? "UTF-8" : "ISO-8859-1";
}

void
SetBytes(benchmark::State &state, size_t perCall)
{
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)perCall);
}

template <bool icu, StringEncoding enc>
void
BM_AllocWithLength(benchmark::State &state)
{
   UseIcu(icu);
   const Texts &t = GetText(state.range(0));
   const std::string &in = enc == STRING_ENCODING_UTF8 ? t.utf8 : t.latin1;
   if (!BenchSameOutput(state, "to UTF-8", [&] {
          std::string expected = IconvBytes(in, IconvName(enc), "UTF-8");
          char *s = Unicode_AllocWithLength(in.data(), (ssize_t)in.size(), enc);
          bool same = s != NULL && expected == s;
          free(s);
          return same;
       })) {
      return;
   }
   for (auto _ : state) {
      char *s = Unicode_AllocWithLength(in.data(), (ssize_t)in.size(), enc);
      benchmark::DoNotOptimize(s);
      free(s);
   }
   SetBytes(state, in.size());
}

template <bool icu, StringEncoding enc>
void
BM_GetAllocBytes(benchmark::State &state)
{
   UseIcu(icu);
   const Texts &t = GetText(state.range(0));
   if (!BenchSameOutput(state, "from UTF-8", [&] {
          std::string expected = IconvBytes(t.utf8, "UTF-8", IconvName(enc));
          char *s = Unicode_GetAllocBytes(t.utf8.c_str(), enc);
          bool same = s != NULL && expected == s;
          free(s);
          return same;
       })) {
      return;
   }
   for (auto _ : state) {
      char *s = Unicode_GetAllocBytes(t.utf8.c_str(), enc);
      benchmark::DoNotOptimize(s);
      free(s);
   }
   SetBytes(state, t.utf8.size());
}

/*
 * The floor of handing out trusted UTF-8 as UTF-8: the string's length, a
 * new block and a copy with its terminator, as for any C string.
 */
void
BM_CopyAlloc(benchmark::State &state)
{
   const std::string &in = GetText(state.range(0)).utf8;
   for (auto _ : state) {
      size_t n = strlen(in.c_str()) + 1;
      char *s = (char *)malloc(n);
      memcpy(s, in.c_str(), n);
      benchmark::DoNotOptimize(s);
      free(s);
   }
   SetBytes(state, in.size());
}

/* The input for a raw conversion from the named encoding. */
const std::string &
RawInput(benchmark::State &state, const char *from)
{
   const Texts &t = GetText(state.range(0));
   return strcmp(from, "ISO-8859-1") == 0 ? t.latin1 : t.utf8;
}

/* iconv with one descriptor for the whole run: the floor of the iconv path. */
void
RawIconv(benchmark::State &state, const char *from, const char *to)
{
   const std::string &in = RawInput(state, from);
   iconv_t cd = iconv_open(to, from);
   std::vector<char> out(in.size() * 4 + 16);
   for (auto _ : state) {
      benchmark::DoNotOptimize(IconvInto(cd, in, out));
   }
   iconv_close(cd);
   SetBytes(state, in.size());
}

void
RawIcu(benchmark::State &state, const char *from, const char *to)
{
   const std::string &in = RawInput(state, from);
   std::vector<char> out(in.size() * 4 + 16);
   if (!BenchSameOutput(state, "ucnv_convert", [&] {
          UErrorCode err = U_ZERO_ERROR;
          int32_t n = ucnv_convert(to, from, out.data(), (int32_t)out.size(), in.data(),
                                   (int32_t)in.size(), &err);
          return U_SUCCESS(err) && IconvBytes(in, from, to) == std::string(out.data(), n);
       })) {
      return;
   }
   for (auto _ : state) {
      UErrorCode err = U_ZERO_ERROR;
      int32_t n = ucnv_convert(to, from, out.data(), (int32_t)out.size(),
                               in.data(), (int32_t)in.size(), &err);
      benchmark::DoNotOptimize(n);
   }
   SetBytes(state, in.size());
}

}  // namespace

#define SIZES ->Arg(0)->Arg(1)

BENCHMARK(BM_AllocWithLength<false, STRING_ENCODING_UTF8>) SIZES;
BENCHMARK(BM_AllocWithLength<false, STRING_ENCODING_ISO_8859_1>) SIZES;
BENCHMARK(BM_GetAllocBytes<false, STRING_ENCODING_UTF8>) SIZES;
BENCHMARK(BM_CopyAlloc) SIZES;
BENCHMARK(BM_GetAllocBytes<false, STRING_ENCODING_ISO_8859_1>) SIZES;
BENCHMARK_CAPTURE(RawIconv, Utf8ToUtf8, "UTF-8", "UTF-8") SIZES;
BENCHMARK_CAPTURE(RawIconv, Latin1ToUtf8, "ISO-8859-1", "UTF-8") SIZES;
BENCHMARK_CAPTURE(RawIconv, Utf8ToLatin1, "UTF-8", "ISO-8859-1") SIZES;
BENCHMARK(BM_AllocWithLength<true, STRING_ENCODING_UTF8>) SIZES;
BENCHMARK(BM_AllocWithLength<true, STRING_ENCODING_ISO_8859_1>) SIZES;
BENCHMARK(BM_GetAllocBytes<true, STRING_ENCODING_ISO_8859_1>) SIZES;
BENCHMARK_CAPTURE(RawIcu, Utf8ToUtf8, "UTF-8", "UTF-8") SIZES;
BENCHMARK_CAPTURE(RawIcu, Latin1ToUtf8, "ISO-8859-1", "UTF-8") SIZES;
BENCHMARK_CAPTURE(RawIcu, Utf8ToLatin1, "UTF-8", "ISO-8859-1") SIZES;
