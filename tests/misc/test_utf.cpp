/*
 * UTF code-unit conversions and the UTF-8 utilities.
 */

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "utf.h"
#include "utfConvert.h"

namespace {

// The outcome of one conversion, as Convert collects it. consumed counts source units, not
// characters, and out holds just the units that were written.
template <typename In, typename Out>
struct Run {
   UtfConvertResult result;
   size_t consumed;
   std::vector<Out> out;
};

/* Runs one conversion with room for room units of output. */
template <typename In, typename Out>
Run<In, Out>
Convert(UtfConvertResult (*fn)(const In **, const In *, Out **, Out *,
                               UtfConvertFlags),
        const std::vector<In> &in, size_t room, UtfConvertFlags flags)
{
   // One unit more than the converter is told about serves as a guard: it must still hold 0x5A5A
   // afterwards, or the converter wrote beyond its target end.
   std::vector<Out> out(room + 1, (Out)0x5A5A);
   const In *src = in.data();
   Out *dst = out.data();
   Run<In, Out> r;
   // The converter moves both pointers itself. How far they went gives the consumed and written
   // counts, so src and dst must be locals that start at the beginning of the buffers.
   r.result = fn(&src, in.data() + in.size(), &dst, out.data() + room, flags);
   r.consumed = (size_t)(src - in.data());
   EXPECT_EQ(out[room], (Out)0x5A5A) << "wrote past the target end";
   out.resize((size_t)(dst - out.data()));
   r.out = out;
   return r;
}

// The length comes from strlen, so a text with a zero byte inside would be cut there. The
// terminator is not part of the result.
std::vector<uint8>
Bytes(const char *s)
{
   return std::vector<uint8>(s, s + strlen(s));
}

} // namespace

TEST(UtfConvert, FromUtf8)
{
   // The source pointer must stop in front of the sequence that could not be converted: {'a',
   // 0xE2, 0x82} consumes 1. A sequence that is merely cut short answers SOURCE_EXHAUSTED, a wrong
   // one SOURCE_ILLEGAL. The lenient flag does not admit overlong forms or encoded surrogates from
   // UTF-8.
   struct {
      std::vector<uint8> in;
      UtfConvertFlags flags;
      UtfConvertResult result;
      size_t consumed;
      std::vector<uint32> out;
   } cases[] = {
      {{}, UTFCONV_STRICT, UTFCONV_OK, 0, {}},
      {Bytes("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), UTFCONV_STRICT,
       UTFCONV_OK, 10, {'a', 0xE9, 0x20AC, 0x1F600}},
      {{'a', 0xE2, 0x82}, UTFCONV_STRICT, UTFCONV_SOURCE_EXHAUSTED, 1, {'a'}},
      {{'a', 0xC0, 0x80}, UTFCONV_LENIENT, UTFCONV_SOURCE_ILLEGAL, 1, {'a'}},
      {{0xED, 0xA0, 0x80}, UTFCONV_LENIENT, UTFCONV_SOURCE_ILLEGAL, 0, {}},
      {{0xF4, 0x90, 0x80, 0x80}, UTFCONV_STRICT, UTFCONV_SOURCE_ILLEGAL, 0, {}},
      {{0xF4, 0x90, 0x80, 0x80}, UTFCONV_LENIENT, UTFCONV_SOURCE_ILLEGAL, 0, {}},
      {{'x', 0x80}, UTFCONV_STRICT, UTFCONV_SOURCE_ILLEGAL, 1, {'x'}},
      {{0xF4, 0x8F, 0xBF, 0xBF}, UTFCONV_STRICT, UTFCONV_OK, 4, {0x10FFFF}},
   };
   for (const auto &c : cases) {
      auto r32 = Convert(UtfConvert_8To32, c.in, 16, c.flags);
      EXPECT_EQ(r32.result, c.result);
      EXPECT_EQ(r32.consumed, c.consumed);
      EXPECT_EQ(r32.out, c.out);

      /* The same through UTF-16, re-joined. */
      auto r16 = Convert(UtfConvert_8To16, c.in, 16, c.flags);
      EXPECT_EQ(r16.result, c.result);
      EXPECT_EQ(r16.consumed, c.consumed);
      // The UTF-16 output holds whole characters even when the conversion stopped early, so strict
      // re-joining must give the same code points: 0x1F600 travels as 0xD83D 0xDE00.
      auto back = Convert(UtfConvert_16To32, r16.out, 16, UTFCONV_STRICT);
      EXPECT_EQ(back.out, c.out);
   }

   /* A character that does not fit is not started. */
   auto r = Convert(UtfConvert_8To16, Bytes("a\xF0\x9F\x98\x80"), 2,
                    UTFCONV_STRICT);
   // 'a' takes one of the two units, and 0x1F600 needs a pair. No half pair is written and the
   // source stays in front of the character, so a caller can go on from there with more room.
   EXPECT_EQ(r.result, UTFCONV_TARGET_EXHAUSTED);
   EXPECT_EQ(r.consumed, 1u);
   EXPECT_EQ(r.out, std::vector<uint16>{'a'});
}

TEST(UtfConvert, FromUtf16)
{
   // A high surrogate at the end answers SOURCE_EXHAUSTED under both flags, since its partner may
   // still follow. Followed by something else it is illegal when strict, while lenient writes it
   // as three bytes of its own: 0xD83D becomes ED A0 BD.
   struct {
      std::vector<uint16> in;
      UtfConvertFlags flags;
      UtfConvertResult result;
      size_t consumed;
      std::string out;
   } cases[] = {
      {{'a', 0xD83D, 0xDE00}, UTFCONV_STRICT, UTFCONV_OK, 3,
       "a\xF0\x9F\x98\x80"},
      {{'a', 0xD83D}, UTFCONV_STRICT, UTFCONV_SOURCE_EXHAUSTED, 1, "a"},
      {{'a', 0xD83D}, UTFCONV_LENIENT, UTFCONV_SOURCE_EXHAUSTED, 1, "a"},
      {{0xD83D, 'A'}, UTFCONV_STRICT, UTFCONV_SOURCE_ILLEGAL, 0, ""},
      {{0xD83D, 'A'}, UTFCONV_LENIENT, UTFCONV_OK, 2, "\xED\xA0\xBD" "A"},
      {{'b', 0xDC00}, UTFCONV_STRICT, UTFCONV_SOURCE_ILLEGAL, 1, "b"},
      {{0xDC00, 'b'}, UTFCONV_LENIENT, UTFCONV_OK, 2, "\xED\xB0\x80" "b"},
      {{0xE9, 0x20AC, 0xFFFF}, UTFCONV_STRICT, UTFCONV_OK, 3,
       "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF"},
   };
   for (const auto &c : cases) {
      auto r = Convert(UtfConvert_16To8, c.in, 16, c.flags);
      EXPECT_EQ(r.result, c.result);
      EXPECT_EQ(r.consumed, c.consumed);
      EXPECT_EQ(std::string(r.out.begin(), r.out.end()), c.out);
   }
   // Leniently, the lone surrogate passes into UTF-32 with its value unchanged, and 'A' after it
   // is not swallowed.
   auto r32 = Convert(UtfConvert_16To32, std::vector<uint16>{0xD83D, 'A'}, 4,
                      UTFCONV_LENIENT);
   EXPECT_EQ(r32.out, (std::vector<uint32>{0xD83D, 'A'}));

   // After 'a' two bytes are left, and 0x20AC needs three, so the source stops at 1.
   auto small = Convert(UtfConvert_16To8, std::vector<uint16>{'a', 0x20AC}, 3,
                        UTFCONV_STRICT);
   EXPECT_EQ(small.result, UTFCONV_TARGET_EXHAUSTED);
   EXPECT_EQ(small.consumed, 1u);
}

TEST(UtfConvert, FromUtf32)
{
   /* To UTF-8: out-of-range values become U+FFFD and mark the result. */
   auto r = Convert(UtfConvert_32To8, std::vector<uint32>{0x110000, 'z'}, 8,
                    UTFCONV_STRICT);
   // The replacement does not stop the conversion: both values are consumed and 'z' is written,
   // yet the status still tells that something was illegal.
   EXPECT_EQ(r.result, UTFCONV_SOURCE_ILLEGAL);
   EXPECT_EQ(r.consumed, 2u);
   EXPECT_EQ(std::string(r.out.begin(), r.out.end()), "\xEF\xBF\xBD" "z");
   r = Convert(UtfConvert_32To8, std::vector<uint32>{0x110000}, 8,
               UTFCONV_LENIENT);
   // Lenient does not excuse a value above 0x10FFFF on the way to UTF-8.
   EXPECT_EQ(r.result, UTFCONV_SOURCE_ILLEGAL);
   r = Convert(UtfConvert_32To8, std::vector<uint32>{'a', 0xDC00}, 8,
               UTFCONV_STRICT);
   // A strict surrogate, unlike an out-of-range value, stops the conversion in front of itself, so
   // 'a' alone is consumed.
   EXPECT_EQ(r.result, UTFCONV_SOURCE_ILLEGAL);
   EXPECT_EQ(r.consumed, 1u);
   r = Convert(UtfConvert_32To8, std::vector<uint32>{0xDC00}, 8,
               UTFCONV_LENIENT);
   EXPECT_EQ(r.result, UTFCONV_OK);
   EXPECT_EQ(std::string(r.out.begin(), r.out.end()), "\xED\xB0\x80");
   r = Convert(UtfConvert_32To8, std::vector<uint32>{0x1F600}, 3,
               UTFCONV_STRICT);
   // Four bytes are needed and three are there, so neither pointer moves.
   EXPECT_EQ(r.result, UTFCONV_TARGET_EXHAUSTED);
   EXPECT_EQ(r.consumed, 0u);
   EXPECT_TRUE(r.out.empty());

   /* To UTF-16. */
   auto s = Convert(UtfConvert_32To16, std::vector<uint32>{0x1F600}, 1,
                    UTFCONV_STRICT);
   EXPECT_EQ(s.result, UTFCONV_TARGET_EXHAUSTED);
   EXPECT_TRUE(s.out.empty());
   s = Convert(UtfConvert_32To16, std::vector<uint32>{0xDC00}, 4,
               UTFCONV_STRICT);
   EXPECT_EQ(s.result, UTFCONV_SOURCE_ILLEGAL);
   EXPECT_EQ(s.consumed, 0u);
   // Here the lenient rules differ from those towards UTF-8: the surrogate and the out-of-range
   // value both turn into U+FFFD, and the status stays OK.
   s = Convert(UtfConvert_32To16, std::vector<uint32>{0xDC00, 0x110000}, 4,
               UTFCONV_LENIENT);
   EXPECT_EQ(s.result, UTFCONV_OK);
   EXPECT_EQ(s.out, (std::vector<uint16>{0xFFFD, 0xFFFD}));
   // Strict UTF-16 output drops the out-of-range value without a replacement and goes on. All
   // three values are consumed, but the units are those of 'a' and 0x1F600 alone.
   s = Convert(UtfConvert_32To16, std::vector<uint32>{'a', 0x110000, 0x1F600},
               4, UTFCONV_STRICT);
   EXPECT_EQ(s.result, UTFCONV_SOURCE_ILLEGAL);
   EXPECT_EQ(s.consumed, 3u);
   EXPECT_EQ(s.out, (std::vector<uint16>{'a', 0xD83D, 0xDE00}));
}

/*
 * A caller converting UTF-32 in pieces: each call gets room for room units
 * (all the rest when the next character needs more) and the next call goes
 * on where it stopped while it answers TARGET_EXHAUSTED, or, with goOn,
 * also after a SOURCE_ILLEGAL that moved the source. Answers the last
 * status, or SOURCE_ILLEGAL when any call answered it.
 */
template <typename Out>
struct Pieces {
   UtfConvertResult result;
   std::vector<Out> out;
};

// whole is the size of the output that one undivided conversion gives. The buffer is exactly that
// large, so pieces that wrote more than the whole would run out of room.
template <typename Out>
Pieces<Out>
ConvertInPieces(UtfConvertResult (*fn)(const uint32 **, const uint32 *, Out **, Out *,
                                       UtfConvertFlags),
                const std::vector<uint32> &in, size_t room, size_t whole,
                UtfConvertFlags flags, bool goOn)
{
   std::vector<Out> out(whole);
   const uint32 *src = in.data();
   const uint32 *srcEnd = in.data() + in.size();
   Out *dst = out.data();
   Out *dstEnd = out.data() + whole;
   size_t window = room;
   bool illegalSeen = false;
   Pieces<Out> p;

   for (;;) {
      const uint32 *srcBefore = src;
      Out *dstBefore = dst;
      // The window is clipped to what is left of the buffer, so a room larger than the remaining
      // output is harmless.
      Out *end = dst + std::min(window, (size_t)(dstEnd - dst));
      p.result = fn(&src, srcEnd, &dst, end, flags);
      // Either pointer counts as progress, because a dropped value moves the source without
      // writing anything.
      bool moved = src != srcBefore || dst != dstBefore;
      illegalSeen |= p.result == UTFCONV_SOURCE_ILLEGAL;
      // A call that got nowhere is repeated with all the remaining room: with room 1, the four
      // bytes of 0x1F600 need this. If it gets nowhere even then, end equals dstEnd and the loop
      // ends; without that test it would spin for ever.
      if (p.result == UTFCONV_TARGET_EXHAUSTED && (moved || end < dstEnd)) {
         window = moved ? room : whole;
         continue;
      }
      // A strict surrogate leaves the source where it was, so calling again would give the same
      // answer endlessly; moved rules that out. The check on src avoids another call, which could
      // replace the status, once everything is consumed.
      if (p.result == UTFCONV_SOURCE_ILLEGAL && goOn && moved && src < srcEnd) {
         window = room;
         continue;
      }
      break;
   }
   // A later call may answer OK for the rest of the text, so an illegal value seen earlier has to
   // win over the last status.
   if (illegalSeen) {
      p.result = UTFCONV_SOURCE_ILLEGAL;
   }
   out.resize((size_t)(dst - out.data()));
   p.out = out;
   return p;
}

/*
 * Strict UTF-32 with illegal values, converted at once and in pieces of
 * every size from one unit to the whole: the pieces end with the status the
 * whole conversion has, what they wrote is the start of its text, and a
 * caller that goes on after a reported illegal value gets all of it.
 */
TEST(UtfConvert, FromUtf32InPiecesKeepsTheStatus)
{
   // The sources put illegal values first, last, in the middle and alone, and the final one has
   // none. {0x110000} gives no strict UTF-16 unit, so its pieces must report the status with an
   // empty buffer.
   static const std::vector<uint32> sources[] = {
      {0x6caa3d68, 0x00108867, 0x00000000},
      {0x110000},
      {'a', 0x110000, 'b'},
      {0x1F600, 0xFFFFFFFF, 0x20AC, 'c', 0x7FFFFFFF, 0x10FFFF},
      {'a', 0x20AC, 0xD800, 'b'},
      {0x110000, 'x', 0xDFFF},
      {0x10000, 0xE9, 0x110001},
      {'a', 'b', 0x20AC},
   };
   for (UtfConvertFlags flags : {UTFCONV_STRICT, UTFCONV_LENIENT}) {
      for (const auto &in : sources) {
         SCOPED_TRACE(testing::Message() << "flags " << flags << " source "
                                         << testing::PrintToString(in));
         // A code point takes at most four bytes in UTF-8 and two units in UTF-16, so these whole
         // runs cannot run out of room and can serve as the reference.
         auto to8 = Convert(UtfConvert_32To8, in, in.size() * 4, flags);
         auto to16 = Convert(UtfConvert_32To16, in, in.size() * 2, flags);
         for (size_t room = 1; room <= std::max(to8.out.size(), to16.out.size());
              room++) {
            SCOPED_TRACE(testing::Message() << "room " << room);
            for (bool goOn : {false, true}) {
               auto p8 = ConvertInPieces(UtfConvert_32To8, in, room, to8.out.size(),
                                         flags, goOn);
               auto p16 = ConvertInPieces(UtfConvert_32To16, in, room, to16.out.size(),
                                          flags, goOn);
               EXPECT_EQ(p8.result, to8.result) << "goOn " << goOn;
               EXPECT_EQ(p16.result, to16.result) << "goOn " << goOn;
               // Without goOn the loop may end at the first illegal report, so the pieces are
               // compared with just as much of the whole text as they wrote.
               EXPECT_EQ(p8.out, std::vector<uint8>(to8.out.begin(),
                                                    to8.out.begin() + p8.out.size()));
               EXPECT_EQ(p16.out, std::vector<uint16>(to16.out.begin(),
                                                      to16.out.begin() + p16.out.size()));
               if (goOn) {
                  EXPECT_EQ(p8.out, to8.out);
                  EXPECT_EQ(p16.out, to16.out);
               }
            }
         }
      }
   }
}

TEST(UtfConvert, LegalSequence)
{
   // The sequences sit on both sides of each limit. E0 9F 80 would be 0x7C0, which fits two bytes,
   // while E0 A0 80 is 0x800, the first that needs three. ED 9F BF is 0xD7FF, right below the
   // surrogates, and F4 90 80 80 would be 0x110000.
   struct {
      std::vector<uint8> seq;
      bool legal;
   } cases[] = {
      {{'a'}, true},         {{0xC3, 0xA9}, true},    {{0xC0, 0x80}, false},
      {{0xC1, 0xBF}, false}, {{0xE0, 0x9F, 0x80}, false},
      {{0xE0, 0xA0, 0x80}, true},  {{0xED, 0x9F, 0xBF}, true},
      {{0xED, 0xA0, 0x80}, false}, {{0xF0, 0x8F, 0x80, 0x80}, false},
      {{0xF4, 0x8F, 0xBF, 0xBF}, true}, {{0xF4, 0x90, 0x80, 0x80}, false},
      {{0xF5, 0x80, 0x80, 0x80}, false}, {{0xE2, 0x82}, false},
      {{0x80}, false}, {{0xE2, 0x28, 0xA1}, false},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(UtfConvert_IsLegalUtf8Sequence(c.seq.data(),
                                               c.seq.data() + c.seq.size()) != 0,
                c.legal);
   }
}

TEST(Utf8, DecodeCountOffset)
{
   uint32 cp = 0;
   const char *ae = "\xC3\xA9";
   // The result is the number of bytes used, and 0 means that no character could be read. C3 A9
   // gives 3 * 64 + 0x29 = 0xE9; with the end one byte earlier the sequence is cut.
   EXPECT_EQ(UTF8_DecodeChar(ae, ae + 2, &cp), 2);
   EXPECT_EQ(cp, 0xE9u);
   EXPECT_EQ(UTF8_DecodeChar(ae, ae + 1, &cp), 0);
   const char *overlong[] = {"\xC0\x80", "\xE0\x80\x80", "\xF0\x80\x80\x80"};
   for (const char *o : overlong) {
      // The code point pointer may be null when the length is all that is wanted.
      EXPECT_EQ(UTF8_DecodeChar(o, o + strlen(o), NULL), 0) << o;
   }
   /* The decoder lets a surrogate through; validation refuses it. */
   const char *sur = "\xED\xA0\x80";
   EXPECT_EQ(UTF8_DecodeChar(sur, sur + 3, &cp), 3);
   EXPECT_EQ(cp, 0xD800u);
   EXPECT_FALSE(UTF8_IsValid(sur));

   EXPECT_EQ(UTF8_CodePointCount(""), 0);
   EXPECT_EQ(UTF8_CodePointCount("a\xC3\xA9\xE2\x82\xAC"), 3);
   // Malformed text gives -1, not the count of the characters before the fault.
   EXPECT_EQ(UTF8_CodePointCount("a\xC3"), -1);
   const char *three = "a\xC3\xA9\xE2\x82\xAC";
   // Offsets are in bytes: character 2 starts at 1 + 2 = 3. An index equal to the count gives the
   // end, 6, and anything beyond or negative gives -1.
   EXPECT_EQ(UTF8_CodePointOffset(three, 0), 0);
   EXPECT_EQ(UTF8_CodePointOffset(three, 2), 3);
   EXPECT_EQ(UTF8_CodePointOffset(three, 3), 6);
   EXPECT_EQ(UTF8_CodePointOffset(three, 4), -1);
   EXPECT_EQ(UTF8_CodePointOffset(three, -1), -1);
   EXPECT_EQ(UTF8_CodePointOffset("", 1), -1);
   EXPECT_EQ(UTF8_CodePointOffset("\xFF" "a", 1), -1);
}

TEST(Utf8, CodePointArrays)
{
   // The pointer starts as a non-null dummy, so the call has to store its own result. The array
   // ends with a 0, which is why four values are compared for three characters, and the caller
   // frees it.
   uint32 *cps = (uint32 *)1;
   ASSERT_TRUE(UTF8_ToUTF32("a\xE2\x82\xAC\xF0\x9F\x98\x80", &cps));
   EXPECT_EQ(std::vector<uint32>(cps, cps + 4),
             (std::vector<uint32>{'a', 0x20AC, 0x1F600, 0}));
   char *s = NULL;
   ASSERT_TRUE(UTF32_ToUTF8(cps, &s));
   EXPECT_STREQ(s, "a\xE2\x82\xAC\xF0\x9F\x98\x80");
   free(s);
   free(cps);

   // Null input is a success with a null result, and malformed input a failure with a null result,
   // so the return value is what tells them apart.
   EXPECT_TRUE(UTF8_ToUTF32(NULL, &cps));
   EXPECT_EQ(cps, nullptr);
   EXPECT_FALSE(UTF8_ToUTF32("\xC3", &cps));
   EXPECT_EQ(cps, nullptr);

   // Surrogates are encoded rather than refused here, and 0x7FF is the largest value with two
   // bytes, DF BF.
   const uint32 sur[] = {0xD800, 0x7FF, 0};
   ASSERT_TRUE(UTF32_ToUTF8(sur, &s));
   EXPECT_STREQ(s, "\xED\xA0\x80\xDF\xBF");
   free(s);
   const uint32 big[] = {'a', 0x110000, 0};
   // A failure must overwrite the dummy with null, even though 'a' in front of the bad value was
   // convertible.
   s = (char *)1;
   EXPECT_FALSE(UTF32_ToUTF8(big, &s));
   EXPECT_EQ(s, nullptr);
   EXPECT_TRUE(UTF32_ToUTF8(NULL, &s));
   EXPECT_EQ(s, nullptr);
}

TEST(Utf8, Validation)
{
   // Some faults stand right after eight ASCII bytes, and a valid character is placed between two
   // runs of sixteen, so that long ASCII stretches do not hide what follows them.
   struct {
      const char *s;
      bool valid;
   } cases[] = {
      {"", true},
      {"plain ascii that is longer than eight bytes", true},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xF4\x90\x80\x80", false},
      {"\xF5\x80\x80\x80", false},
      {"\xED\xA0\x80", false},
      {"\xED\x9F\xBF", true},
      {"\xC0\x80", false},
      {"\xE0\x9F\xBF", false},
      {"\xF0\x8F\xBF\xBF", false},
      {"abcdefgh\xC3", false},
      {"abcdefgh\x80", false},
      {"abcdefghijklmnop\xE2\x82\xAC" "abcdefghijklmnop", true},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(UTF8_IsValid(c.s) != 0, c.valid) << c.s;
      EXPECT_EQ(UTF8_IsValidBuffer(c.s, strlen(c.s)) != 0, c.valid) << c.s;
   }
   // The zero byte is at index 10. Starting at 11 leaves 20 - 12 = 8 bytes, which are "klmnop" and
   // the two bytes of the last character, without the terminator.
   const char withNul[] = "abcdefghij\0klmnop\xC3\xA9";
   EXPECT_TRUE(UTF8_IsValidBuffer(withNul, sizeof withNul - 1));
   EXPECT_FALSE(UTF8_IsValidBufferNoNul(withNul, sizeof withNul - 1));
   EXPECT_TRUE(UTF8_IsValidBufferNoNul(withNul + 11, sizeof withNul - 12));
   EXPECT_FALSE(UTF8_IsValidBufferNoNul("a\0", 2));

   /* The automaton, the legality test and the decoder agree on random data. */
   std::mt19937 rng(3);
   // These bytes lie at the limits of the lead and continuation ranges, so short random buffers
   // hit valid and nearly valid sequences often.
   const uint8 pool[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                         0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0,
                         0xF4, 0xF5, 0xFF};
   for (int i = 0; i < 20000; i++) {
      uint8 buf[6];
      size_t len = 1 + rng() % 5;
      for (size_t j = 0; j < len; j++) {
         buf[j] = pool[rng() % sizeof pool];
      }
      bool expect = true;
      // The legality test comes first because the decoder answers 0 for a sequence it cannot read,
      // and adding 0 to j would never end the loop.
      for (size_t j = 0; j < len && expect;) {
         if (!UtfConvert_IsLegalUtf8Sequence(buf + j, buf + len)) {
            expect = false;
            break;
         }
         j += (size_t)UTF8_DecodeChar((const char *)buf + j,
                                      (const char *)buf + len, NULL);
      }
      EXPECT_EQ(UTF8_IsValidBuffer((const char *)buf, len) != 0, expect);
   }
}
