/*
 * UTF-8 validation against ICU validating the same bytes and against a
 * plain read of them (the limit), and the UTF-16/32 <-> UTF-8 conversions
 * against iconv, on ASCII and on mixed text. Each of ours checks once
 * per run that it answers as its reference does.
 */

#include <benchmark/benchmark.h>

#include <iconv.h>
#include <string.h>
#include <string>
#include <vector>

#include <unicode/ustring.h>

#include "benchSame.h"
#include "utf.h"
#include "utfConvert.h"

namespace {

/* About 64 KiB of text: plain ASCII, or a mix of 1- to 4-byte characters. */
std::string
Text(bool mixed)
{
   static const char *const pieces[] = {"The quick brown fox ", "na\xC3\xAFve ",
                                        "\u20AC42 ",
                                        "\xE6\x97\xA5\xE6\x9C\xAC ",
                                        "\xF0\x9F\x98\x80 "};
   std::string s;
   size_t i = 0;
   // Whole pieces are added, so no character is cut at the end. Both texts come to 65,540 bytes:
   // 3277 pieces of 20, or 1456 rounds of 45 and one more piece of 20.
   while (s.size() < 65536) {
      s += mixed ? pieces[i++ % 5] : pieces[0];
   }
   return s;
}

std::vector<uint16>
To16(const std::string &s)
{
   // One unit per input byte is enough: characters of 1 to 3 bytes make one unit and those of 4
   // bytes make two. The surplus is cut off below by how far dst moved.
   std::vector<uint16> out(s.size());
   const uint8 *src = (const uint8 *)s.data();
   uint16 *dst = out.data();
   UtfConvert_8To16(&src, src + s.size(), &dst, dst + out.size(), UTFCONV_STRICT);
   out.resize((size_t)(dst - out.data()));
   return out;
}

std::vector<uint32>
To32(const std::string &s)
{
   // Each character makes one unit and takes at least one byte, so the byte count is an upper
   // bound.
   std::vector<uint32> out(s.size());
   const uint8 *src = (const uint8 *)s.data();
   uint32 *dst = out.data();
   UtfConvert_8To32(&src, src + s.size(), &dst, dst + out.size(), UTFCONV_STRICT);
   out.resize((size_t)(dst - out.data()));
   return out;
}

// textBytes is the size of the text in UTF-8, whatever the direction, so that these rates compare
// with those of our converters. ASCII as UTF-16 has an inLen of 131,080 but still counts as
// 65,540.
void
IconvRun(benchmark::State &state, const char *to, const char *from,
         const void *in, size_t inLen, size_t textBytes)
{
   iconv_t cd = iconv_open(to, from);
   // Four bytes for each input byte covers the widest growth, ASCII to UTF-32.
   std::vector<char> out(inLen * 4 + 16);
   for (auto _ : state) {
      // iconv moves the pointers and counts it is given, so each pass starts from fresh ones. The
      // cast is for its signature; it doesn't write to the input.
      char *src = (char *)in;
      size_t srcLeft = inLen;
      char *dst = out.data();
      size_t dstLeft = out.size();
      size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
      benchmark::DoNotOptimize(r);
   }
   iconv_close(cd);
   state.SetBytesProcessed((int64_t)(state.iterations() * textBytes));
}

/* iconv's bytes for the input, for the checks. */
std::string
IconvBytes(const char *to, const char *from, const void *in, size_t inLen)
{
   iconv_t cd = iconv_open(to, from);
   std::vector<char> out(inLen * 4 + 16);
   char *src = (char *)in;
   size_t srcLeft = inLen;
   char *dst = out.data();
   size_t dstLeft = out.size();
   iconv(cd, &src, &srcLeft, &dst, &dstLeft);
   iconv_close(cd);
   // Only what iconv wrote is returned, so a conversion that stops early gives a shorter string
   // and the comparison fails.
   return std::string(out.data(), (size_t)(dst - out.data()));
}

/* Whether our output of count units at out is iconv's for the input. */
template <typename Unit>
bool
SameAsIconv(const char *to, const char *from, const void *in, size_t inLen,
            const Unit *out, size_t count)
{
   // count is in units and is turned into bytes here. The comparison is of raw memory, so with the
   // little-endian names the callers pass it holds on a little-endian host.
   return IconvBytes(to, from, in, inLen) ==
          std::string((const char *)out, count * sizeof(Unit));
}

} // namespace

static void
BM_Utf8IsValid(benchmark::State &state)
{
   std::string s = Text(state.range(0) != 0);
   // The check covers both texts whichever one is being timed, and each also with a bad ending.
   if (!BenchSameOutput(state, "validation", [] {
          for (bool mixed : {false, true}) {
             std::string t = Text(mixed);
             UErrorCode err = U_ZERO_ERROR;
             u_strFromUTF8(NULL, 0, NULL, t.data(), (int32_t)t.size(), &err);
             // With no destination ICU only measures, and reports an overflow when the input is
             // valid but needs room. That code therefore counts as valid here.
             bool icuValid = err == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(err);
             // C0 80 is an overlong form of NUL, which strict UTF-8 forbids. Standing at the very
             // end, it is found only by a validator that reads the whole text.
             std::string bad = t + "\xC0\x80";
             err = U_ZERO_ERROR;
             u_strFromUTF8(NULL, 0, NULL, bad.data(), (int32_t)bad.size(), &err);
             bool icuBad = err == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(err);
             if ((UTF8_IsValidBuffer(t.data(), t.size()) != FALSE) != icuValid ||
                 (UTF8_IsValidBuffer(bad.data(), bad.size()) != FALSE) != icuBad) {
                return false;
             }
          }
          return true;
       })) {
      // After a failed check the timing loop is skipped, here and in the conversions below.
      return;
   }
   for (auto _ : state) {
      benchmark::DoNotOptimize(UTF8_IsValidBuffer(s.data(), s.size()));
   }
   state.SetBytesProcessed((int64_t)(state.iterations() * s.size()));
}
// Argument 0 is the ASCII text and 1 the mixed one, as in all the benchmarks that follow.
BENCHMARK(BM_Utf8IsValid)->Arg(0)->Arg(1);

/* ICU checks the bytes and counts the UTF-16 units they would make. */
static void
BM_IcuValidate(benchmark::State &state)
{
   std::string s = Text(state.range(0) != 0);
   for (auto _ : state) {
      // Must be reset on each pass: ICU functions return at once when handed an error code that
      // already holds a failure, and measuring leaves the overflow there.
      UErrorCode err = U_ZERO_ERROR;
      int32_t units = 0;
      u_strFromUTF8(NULL, 0, &units, s.data(), (int32_t)s.size(), &err);
      benchmark::DoNotOptimize(err);
      benchmark::DoNotOptimize(units);
   }
   state.SetBytesProcessed((int64_t)(state.iterations() * s.size()));
}
BENCHMARK(BM_IcuValidate)->Arg(0)->Arg(1);

/* Every byte read once, looking for one that UTF-8 never holds. */
static void
BM_ReadBytes(benchmark::State &state)
{
   std::string s = Text(state.range(0) != 0);
   for (auto _ : state) {
      // The byte is never found, so memchr can't stop early and reads the text to its end.
      benchmark::DoNotOptimize(memchr(s.data(), 0xFF, s.size()));
   }
   state.SetBytesProcessed((int64_t)(state.iterations() * s.size()));
}
BENCHMARK(BM_ReadBytes)->Arg(0)->Arg(1);

static void
BM_Utf16To8(benchmark::State &state)
{
   std::string s = Text(state.range(0) != 0);
   std::vector<uint16> in = To16(s);
   // The output is the text itself again, so s.size() bytes hold it. The check and the loop share
   // this buffer, which keeps allocation out of the timing.
   std::vector<uint8> out(s.size() + 16);
   if (!BenchSameOutput(state, "Utf16To8", [&] {
          const uint16 *src = in.data();
          uint8 *dst = out.data();
          // The end pointers are worked out before the call, while src and dst still point at the
          // start. Afterwards dst marks the end of the output, which gives the length for the
          // comparison.
          UtfConvert_16To8(&src, src + in.size(), &dst,
                           dst + out.size(), UTFCONV_STRICT);
          return SameAsIconv("UTF-8", "UTF-16LE", in.data(), in.size() * 2,
                             out.data(), (size_t)(dst - out.data()));
       })) {
      return;
   }
   for (auto _ : state) {
      // Without fresh pointers the second pass would begin at the end of the input and convert
      // nothing.
      const uint16 *src = in.data();
      uint8 *dst = out.data();
      benchmark::DoNotOptimize(UtfConvert_16To8(&src, src + in.size(), &dst,
                                                dst + out.size(), UTFCONV_STRICT));
   }
   state.SetBytesProcessed((int64_t)(state.iterations() * s.size()));
}
BENCHMARK(BM_Utf16To8)->Arg(0)->Arg(1);

static void
BM_Iconv16To8(benchmark::State &state)
{
   std::string s = Text(state.range(0) != 0);
   std::vector<uint16> in = To16(s);
   // Length in bytes, two for each unit; the target encoding comes before the source.
   IconvRun(state, "UTF-8", "UTF-16LE", in.data(), in.size() * 2, s.size());
}
BENCHMARK(BM_Iconv16To8)->Arg(0)->Arg(1);

static void
BM_Utf8To16(benchmark::State &state)
{
   std::string s = Text(state.range(0) != 0);
   std::vector<uint16> out(s.size() + 16);
   if (!BenchSameOutput(state, "Utf8To16", [&] {
          const uint8 *src = (const uint8 *)s.data();
          uint16 *dst = out.data();
          UtfConvert_8To16(&src, src + s.size(), &dst,
                           dst + out.size(), UTFCONV_STRICT);
          // Naming the byte order keeps iconv from putting a byte order mark in front, which our
          // output would not match.
          return SameAsIconv("UTF-16LE", "UTF-8", s.data(), s.size(),
                             out.data(), (size_t)(dst - out.data()));
       })) {
      return;
   }
   for (auto _ : state) {
      const uint8 *src = (const uint8 *)s.data();
      uint16 *dst = out.data();
      benchmark::DoNotOptimize(UtfConvert_8To16(&src, src + s.size(), &dst,
                                                dst + out.size(), UTFCONV_STRICT));
   }
   state.SetBytesProcessed((int64_t)(state.iterations() * s.size()));
}
BENCHMARK(BM_Utf8To16)->Arg(0)->Arg(1);

static void
BM_Iconv8To16(benchmark::State &state)
{
   std::string s = Text(state.range(0) != 0);
   // The input is the UTF-8 text itself, so the input length and the counted bytes are the same.
   IconvRun(state, "UTF-16LE", "UTF-8", s.data(), s.size(), s.size());
}
BENCHMARK(BM_Iconv8To16)->Arg(0)->Arg(1);

static void
BM_Utf32To8(benchmark::State &state)
{
   std::string s = Text(state.range(0) != 0);
   std::vector<uint32> in = To32(s);
   std::vector<uint8> out(s.size() + 16);
   if (!BenchSameOutput(state, "Utf32To8", [&] {
          const uint32 *src = in.data();
          uint8 *dst = out.data();
          UtfConvert_32To8(&src, src + in.size(), &dst,
                           dst + out.size(), UTFCONV_STRICT);
          // Four bytes for each UTF-32 unit on the input side, while the output is counted in
          // single bytes.
          return SameAsIconv("UTF-8", "UTF-32LE", in.data(), in.size() * 4,
                             out.data(), (size_t)(dst - out.data()));
       })) {
      return;
   }
   for (auto _ : state) {
      const uint32 *src = in.data();
      uint8 *dst = out.data();
      benchmark::DoNotOptimize(UtfConvert_32To8(&src, src + in.size(), &dst,
                                                dst + out.size(), UTFCONV_STRICT));
   }
   state.SetBytesProcessed((int64_t)(state.iterations() * s.size()));
}
BENCHMARK(BM_Utf32To8)->Arg(0)->Arg(1);

static void
BM_Iconv32To8(benchmark::State &state)
{
   std::string s = Text(state.range(0) != 0);
   std::vector<uint32> in = To32(s);
   IconvRun(state, "UTF-8", "UTF-32LE", in.data(), in.size() * 4, s.size());
}
BENCHMARK(BM_Iconv32To8)->Arg(0)->Arg(1);

static void
BM_Utf8To32(benchmark::State &state)
{
   std::string s = Text(state.range(0) != 0);
   // Sized in units, not bytes: ASCII fills 65,540 of them, the mixed text fewer.
   std::vector<uint32> out(s.size() + 16);
   if (!BenchSameOutput(state, "Utf8To32", [&] {
          const uint8 *src = (const uint8 *)s.data();
          uint32 *dst = out.data();
          UtfConvert_8To32(&src, src + s.size(), &dst,
                           dst + out.size(), UTFCONV_STRICT);
          return SameAsIconv("UTF-32LE", "UTF-8", s.data(), s.size(),
                             out.data(), (size_t)(dst - out.data()));
       })) {
      return;
   }
   for (auto _ : state) {
      const uint8 *src = (const uint8 *)s.data();
      uint32 *dst = out.data();
      benchmark::DoNotOptimize(UtfConvert_8To32(&src, src + s.size(), &dst,
                                                dst + out.size(), UTFCONV_STRICT));
   }
   state.SetBytesProcessed((int64_t)(state.iterations() * s.size()));
}
BENCHMARK(BM_Utf8To32)->Arg(0)->Arg(1);

static void
BM_Iconv8To32(benchmark::State &state)
{
   std::string s = Text(state.range(0) != 0);
   // The case that nearly fills IconvRun's buffer: the ASCII text makes 262,160 bytes of UTF-32
   // and the buffer has 262,176.
   IconvRun(state, "UTF-32LE", "UTF-8", s.data(), s.size(), s.size());
}
BENCHMARK(BM_Iconv8To32)->Arg(0)->Arg(1);
