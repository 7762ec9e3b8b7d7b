/*
 * UTF-8 validation and the UTF conversions against a plain reference
 * decoder: the same verdict on every input, the same code points, and
 * conversions that give them back. The input read as UTF-32 converts in
 * pieces to what it converts to at once, with the same status.
 */

#include <string.h>

#include <vector>

#include "fuzzUtil.h"
#include "utf.h"
#include "utfConvert.h"

namespace {

/*
 * The reference: strict UTF-8 (no overlong forms, no surrogates, nothing
 * above U+10FFFF), or without the last two rules the lenient form of the
 * single-character decoder. Answers the length of the character at p, 0
 * when bad.
 */
int
RefDecode(const uint8_t *p, const uint8_t *end, uint32_t *cp, bool strict = true)
{
   uint8_t b = p[0];
   int len;
   uint32_t min;

   if (b < 0x80) {
      *cp = b;
      return 1;
   } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      *cp = b & 0x1F;
      min = 0x80;
   } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      *cp = b & 0x0F;
      min = 0x800;
   } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      *cp = b & 0x07;
      min = 0x10000;
   } else {
      return 0;
   }
   if (end - p < len) {
      return 0;
   }
   for (int i = 1; i < len; i++) {
      if ((p[i] & 0xC0) != 0x80) {
         return 0;
      }
      *cp = (*cp << 6) | (p[i] & 0x3F);
   }
   if (*cp < min) {
      return 0;
   }
   if (strict && (*cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF))) {
      return 0;
   }
   return len;
}

/* The code points of a valid buffer, or false. */
bool
RefDecodeAll(const uint8_t *data, size_t size, std::vector<uint32_t> *cps)
{
   const uint8_t *p = data;
   const uint8_t *end = data + size;
   while (p < end) {
      uint32_t cp;
      int n = RefDecode(p, end, &cp);
      if (n == 0) {
         return false;
      }
      cps->push_back(cp);
      p += n;
   }
   return true;
}

/*
 * Converts src in pieces of room units, resuming while the target is
 * exhausted (with all the rest of the target when the next character needs
 * more), and checks the status and text against the conversion at once.
 */
template <typename Out>
void
CheckPieces(UtfConvertResult (*fn)(const uint32 **, const uint32 *, Out **, Out *,
                                   UtfConvertFlags),
            const std::vector<uint32> &src, UtfConvertFlags flags)
{
   std::vector<Out> whole(src.size() * 4 + 1);
   const uint32 *s = src.data();
   Out *d = whole.data();
   UtfConvertResult wholeResult = fn(&s, src.data() + src.size(), &d,
                                     whole.data() + whole.size(), flags);
   size_t wholeLen = (size_t)(d - whole.data());

   for (size_t room = 1; room <= 8; room++) {
      std::vector<Out> out(wholeLen);
      const uint32 *p = src.data();
      const uint32 *end = src.data() + src.size();
      Out *o = out.data();
      Out *oEnd = out.data() + out.size();
      size_t window = room;
      UtfConvertResult r;
      for (;;) {
         const uint32 *pBefore = p;
         Out *oBefore = o;
         Out *stop = o + (window < (size_t)(oEnd - o) ? window : (size_t)(oEnd - o));
         r = fn(&p, end, &o, stop, flags);
         bool moved = p != pBefore || o != oBefore;
         if (r != UTFCONV_TARGET_EXHAUSTED || (!moved && stop == oEnd)) {
            break;
         }
         window = moved ? room : (size_t)(oEnd - o);
      }
      FUZZ_CHECK(r == wholeResult);
      FUZZ_CHECK(o - out.data() <= (ptrdiff_t)wholeLen);
      FUZZ_CHECK(o == out.data() ||
                 memcmp(out.data(), whole.data(), (size_t)(o - out.data()) * sizeof(Out)) == 0);
   }
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::vector<uint32_t> ref;
   bool valid = RefDecodeAll(data, size, &ref);
   bool hasNul = memchr(data, 0, size) != NULL;

   FUZZ_CHECK((UTF8_IsValidBufferNoNul((const char *)data, size) != FALSE) ==
              (valid && !hasNul));
   FUZZ_CHECK((UTF8_IsValidBuffer((const char *)data, size) != FALSE) == valid);
   if (size > 0) {
      uint32_t first;
      FUZZ_CHECK((UtfConvert_IsLegalUtf8Sequence(data, data + size) != FALSE) ==
                 (RefDecode(data, data + size, &first) > 0));
   }

   /* Character by character. */
   const char *p = (const char *)data;
   const char *end = p + size;
   while (p < end) {
      uint32 cp = 0;
      uint32_t refCp = 0;
      int n = UTF8_DecodeChar(p, end, &cp);
      int refN = RefDecode((const uint8_t *)p, (const uint8_t *)end, &refCp, false);
      FUZZ_CHECK(n == refN);
      if (n == 0) {
         break;
      }
      FUZZ_CHECK(cp == refCp);
      p += n;
   }

   /* The conversions: strict, and back to the same bytes. */
   std::vector<uint16> utf16(size + 1);
   const uint8 *src = data;
   uint16 *dst = utf16.data();
   UtfConvertResult r = UtfConvert_8To16(&src, data + size, &dst,
                                         utf16.data() + utf16.size(), UTFCONV_STRICT);
   FUZZ_CHECK((r == UTFCONV_OK) == valid);
   if (valid) {
      size_t units = (size_t)(dst - utf16.data());
      std::vector<uint8> back(size + 1);
      const uint16 *src16 = utf16.data();
      uint8 *dst8 = back.data();
      r = UtfConvert_16To8(&src16, utf16.data() + units, &dst8,
                           back.data() + back.size(), UTFCONV_STRICT);
      FUZZ_CHECK(r == UTFCONV_OK);
      FUZZ_CHECK((size_t)(dst8 - back.data()) == size &&
                 memcmp(back.data(), data, size) == 0);

      std::vector<uint32> utf32(size + 1);
      src = data;
      uint32 *dst32 = utf32.data();
      r = UtfConvert_8To32(&src, data + size, &dst32,
                           utf32.data() + utf32.size(), UTFCONV_STRICT);
      FUZZ_CHECK(r == UTFCONV_OK);
      FUZZ_CHECK((size_t)(dst32 - utf32.data()) == ref.size());
      FUZZ_CHECK(ref.empty() || memcmp(utf32.data(), ref.data(), ref.size() * 4) == 0);
   }

   /* The bytes as UTF-32 units, converted at once and in pieces. */
   std::vector<uint32> units(size / 4);
   if (!units.empty()) {
      memcpy(units.data(), data, units.size() * 4);
   }
   for (UtfConvertFlags flags : {UTFCONV_STRICT, UTFCONV_LENIENT}) {
      CheckPieces(UtfConvert_32To8, units, flags);
      CheckPieces(UtfConvert_32To16, units, flags);
   }

   /* The NUL-terminated forms. */
   std::string text((const char *)data, size);
   if (!hasNul) {
      FUZZ_CHECK((UTF8_IsValid(text.c_str()) != FALSE) == valid);
      uint32 *cps = NULL;
      if (UTF8_ToUTF32(text.c_str(), &cps)) {
         char *again = NULL;
         if (UTF32_ToUTF8(cps, &again)) {
            FUZZ_CHECK(!valid || text == again);
         }
         free(again);
         free(cps);
      } else {
         FUZZ_CHECK(!valid);
      }
      if (valid) {
         FUZZ_CHECK(UTF8_CodePointCount(text.c_str()) == (int64)ref.size());
      }
   }
   return 0;
}
