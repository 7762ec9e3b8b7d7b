/*
 * codesetOld.cpp --
 *
 *    The code-set layer over the system's iconv, with own converters for
 *    UTF-16 and ASCII. It serves every call before CodeSet_Init and
 *    whenever ICU's data file is missing.
 */

#include <errno.h>
#include <iconv.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <ctype.h>
#include <strings.h>

#include <string>

#include "codeset.h"
#include "codesetInt.h"
#include "utf.h"
#include "utfConvert.h"
#include "unicodeTypes.h"
#include "vm_assert.h"


/* CodeSetDynBufFinalize */
Bool
CodeSetDynBufFinalize(bool ok, DynBuf *b, char **bufOut, size_t *sizeOut)
{
   static const char zeros[4] = { 0, 0, 0, 0 };

   if (ok && DynBuf_Append(b, zeros, sizeof zeros) && DynBuf_Trim(b)) {
      if (sizeOut != NULL) {
         *sizeOut = b->size - sizeof zeros;
      }
      *bufOut = (char *)DynBuf_Detach(b);
      return TRUE;
   }
   DynBuf_Destroy(b);
   *bufOut = NULL;
   if (sizeOut != NULL) {
      *sizeOut = 0;
   }
   return FALSE;
}


/*
 * Number of bytes, 1 to 3, that a substituting decoder replaces by one
 * U+FFFD at an ill-formed position: the longest prefix of a well-formed
 * sequence, or one byte.
 */
static int
CodeSetOldUtf8InvalidLength(const uint8 *p, const uint8 *end)
{
   uint8 c = *p;
   int need;
   uint8 lo = 0x80, hi = 0xBF;

   if (c >= 0xC2 && c <= 0xDF) {
      need = 2;
   } else if (c >= 0xE0 && c <= 0xEF) {
      need = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
   } else if (c >= 0xF0 && c <= 0xF4) {
      need = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
   } else {
      return 1;
   }
   int n = 1;
   while (n < need && p + n < end) {
      uint8 b = p[n];
      if (n == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) {
         break;
      }
      n++;
   }
   return n;
}

/* Length of the well-formed UTF-8 character at p, or 0. */
static int
CodeSetOldUtf8StrictLength(const uint8 *p, const uint8 *end)
{
   if (!UtfConvert_IsLegalUtf8Sequence(p, end)) {
      return 0;
   }
   return UTF8_DecodeChar((const char *)p, (const char *)end, NULL);
}


/* Appends the UTF-8 form of a code point (at most U+10FFFF). */
static bool
CodeSetOldAppendUtf8(DynBuf *out, uint32 cp)
{
   const uint32 *src = &cp;
   uint8 bytes[4];
   uint8 *dst = bytes;

   if (UtfConvert_32To8(&src, src + 1, &dst, bytes + sizeof bytes,
                        UTFCONV_STRICT) != UTFCONV_OK) {
      return false;
   }
   return DynBuf_Append(out, bytes, dst - bytes);
}


/*
 * Loose form of an encoding name (letters and digits, lower case), for
 * telling which code-unit width a source has.
 */
static std::string
CodeSetOldLooseName(const char *name)
{
   std::string s;
   for (; *name != '\0'; name++) {
      if (isalnum((unsigned char)*name)) {
         s += (char)tolower((unsigned char)*name);
      }
   }
   return s;
}


/*
 * Number of input bytes to step over at an invalid or unconvertible
 * position of a source in the named encoding.
 */
static size_t
CodeSetOldBadInputLength(const std::string &loose, const char *in, size_t left)
{
   size_t n;

   if (loose == "utf8") {
      n = CodeSetOldUtf8InvalidLength((const uint8 *)in, (const uint8 *)in + left);
   } else if (loose.compare(0, 5, "utf16") == 0 || loose.compare(0, 4, "ucs2") == 0) {
      n = 2;
   } else if (loose.compare(0, 5, "utf32") == 0 || loose.compare(0, 4, "ucs4") == 0) {
      n = 4;
   } else {
      n = 1;
   }
   return MIN(n, left);
}


/* Converts a short UTF-8 text to the named encoding with a new descriptor. */
static bool
CodeSetOldConvertShort(const char *codeOut, const std::string &text, bool flush,
                       std::string *result)
{
   iconv_t cd = iconv_open(codeOut, "UTF-8");
   if (cd == (iconv_t)-1) {
      return false;
   }
   char out[64];
   char *in = (char *)text.data();
   size_t inLeft = text.size();
   char *o = out;
   size_t outLeft = sizeof out;
   bool ok = iconv(cd, &in, &inLeft, &o, &outLeft) == 0 && inLeft == 0 &&
             (!flush || iconv(cd, NULL, NULL, &o, &outLeft) != (size_t)-1);
   iconv_close(cd);
   result->assign(out, o - out);
   return ok;
}


/*
 * The substitution character in the target encoding, as written from the
 * target's initial state and ending in it: U+FFFD, or "?" where the target
 * cannot hold it. A byte-order mark that the target writes first is not
 * part of it.
 */
static std::string
CodeSetOldSubstitution(const char *codeOut)
{
   static const char *const candidates[] = { "\xEF\xBF\xBD", "?" };
   std::string lead;

   if (!CodeSetOldConvertShort(codeOut, "?", false, &lead)) {
      return std::string();
   }
   for (const char *c : candidates) {
      std::string both;
      if (CodeSetOldConvertShort(codeOut, std::string("?") + c, true, &both) &&
          both.compare(0, lead.size(), lead) == 0) {
         return both.substr(lead.size());
      }
   }
   return std::string();
}


/* Length of the longest well-formed UTF-8 prefix of a buffer. */
static size_t
CodeSetOldValidUtf8Prefix(const char *buf, size_t len)
{
   const uint8 *p = (const uint8 *)buf;
   const uint8 *end = p + len;

   while (p < end) {
      if (*p < 0x80) {
         p++;
         continue;
      }
      int n = CodeSetOldUtf8StrictLength(p, end);
      if (n == 0) {
         break;
      }
      p += n;
   }
   return p - (const uint8 *)buf;
}


/*
 * The iconv conversion loop over an open descriptor, appending to out. In
 * the substituting mode invalid or unconvertible input is replaced by a
 * substitution character, in the skipping mode it is left out, and
 * conversion goes on to the end of the input. UTF-8 input is checked here,
 * so that every ill-formed sequence is treated alike whatever the system's
 * decoder accepts. On failure out's size is restored.
 */
static bool
CodeSetOldRun(iconv_t cd, const char *codeIn, const char *bufIn, size_t sizeIn,
              const char *codeOut, uint32 mode, DynBuf *out)
{
   uint64 saved = out->size;
   std::string loose = CodeSetOldLooseName(codeIn);

   /*
    * The strict mode refuses ill-formed UTF-8 (beyond U+10FFFF, surrogates,
    * overlong forms) whatever the system's decoder would let through.
    */
   if (mode == CodeSetConvStrict && loose == "utf8" && bufIn != NULL &&
       !UTF8_IsValidBuffer(bufIn, sizeIn)) {
      return false;
   }
   bool checkUtf8 = mode != CodeSetConvStrict && loose == "utf8";
   std::string substitution;
   bool haveSubstitution = false;
   bool statelessTarget = false;
   char *in = (char *)bufIn;
   size_t inLeft = bufIn == NULL ? 0 : sizeIn;
   size_t validLeft = 0;
   bool flushing = inLeft == 0;
   bool ok = false;

   /* Steps over the bad input at 'in', replacing it in substituting mode. */
   auto stepOver = [&]() -> bool {
      size_t bad = CodeSetOldBadInputLength(loose, in, inLeft);
      in += bad;
      inLeft -= bad;
      if (mode != CodeSetConvSkip) {
         if (!haveSubstitution) {
            std::string looseOut = CodeSetOldLooseName(codeOut);
            statelessTarget = looseOut == "utf8" ||
                              looseOut.compare(0, 5, "utf16") == 0 ||
                              looseOut.compare(0, 5, "utf32") == 0 ||
                              looseOut.compare(0, 4, "ucs2") == 0 ||
                              looseOut.compare(0, 4, "ucs4") == 0;
            substitution = CodeSetOldSubstitution(codeOut);
            haveSubstitution = true;
         }
         /*
          * A stateful target first returns to its initial state. (Not the
          * Unicode forms: they have no shift state, and a reset would make
          * those with a byte-order mark write it again.)
          */
         if (!statelessTarget) {
            if (out->size > SIZE_MAX - 64 ||
                (out->allocated - out->size < 64 &&
                 !DynBuf_Enlarge(out, out->size + 64))) {
               return false;
            }
            char *o = (char *)out->data + out->size;
            size_t outLeft = out->allocated - out->size;
            if (iconv(cd, NULL, NULL, &o, &outLeft) == (size_t)-1) {
               return false;
            }
            out->size = o - (char *)out->data;
         }
         if (!DynBuf_Append(out, substitution.data(), substitution.size())) {
            return false;
         }
      }
      flushing = inLeft == 0;
      return true;
   };

   for (;;) {
      /*
       * Room for at least four more bytes. Enlarging always grows the
       * block, so a pass that follows a repaired position must not enlarge
       * a block that still has that room.
       */
      if (out->size > SIZE_MAX - 64 ||
          (out->allocated - out->size < 4 &&
           !DynBuf_Enlarge(out, out->size + 4))) {
         break;
      }
      if (checkUtf8 && !flushing && validLeft == 0) {
         validLeft = CodeSetOldValidUtf8Prefix(in, inLeft);
         if (validLeft == 0) {
            if (!stepOver()) {
               break;
            }
            continue;
         }
      }

      char *o = (char *)out->data + out->size;
      size_t outLeft = out->allocated - out->size;
      size_t passLeft = checkUtf8 ? validLeft : inLeft;
      size_t before = passLeft;
      size_t r = flushing ? iconv(cd, NULL, NULL, &o, &outLeft)
                          : iconv(cd, &in, &passLeft, &o, &outLeft);
      int err = errno;
      out->size = o - (char *)out->data;
      if (!flushing) {
         inLeft -= before - passLeft;
         if (checkUtf8) {
            validLeft = passLeft;
         }
      }

      if (r != (size_t)-1) {
         if (flushing) {
            ok = true;
            break;
         }
         /* At the end a stateful target returns to its initial state. */
         flushing = inLeft == 0;
         continue;
      }
      if (err == E2BIG) {
         if (!DynBuf_Enlarge(out, out->allocated + 1)) {
            break;
         }
         continue;
      }
      if ((err != EILSEQ && err != EINVAL) || mode == CodeSetConvStrict ||
          flushing) {
         break;
      }
      if (checkUtf8) {
         /* Valid input that the target cannot hold: one whole character. */
         validLeft -= MIN(validLeft, (size_t)CodeSetOldUtf8StrictLength(
                             (const uint8 *)in, (const uint8 *)in + inLeft));
      }
      if (!stepOver()) {
         break;
      }
   }
   if (!ok) {
      out->size = saved;
   }
   return ok;
}


/*
 * The iconv conversion with a descriptor of its own, opened for this call:
 * the reference that the faster forms below must match byte for byte.
 */
Bool
CodeSetOldConvertUncached(const char *codeIn, const char *bufIn, size_t sizeIn,
                          const char *codeOut, uint32 mode, DynBuf *out)
{
   iconv_t cd = (iconv_t)-1;

   /* Transliteration substitutes; it would defeat skipping. */
   if (mode != CodeSetConvStrict && mode != CodeSetConvSkip) {
      std::string translit = std::string(codeOut) + "//TRANSLIT";
      cd = iconv_open(translit.c_str(), codeIn);
   }
   if (cd == (iconv_t)-1) {
      cd = iconv_open(codeOut, codeIn);
   }
   if (cd == (iconv_t)-1) {
      return FALSE;
   }
   bool ok = CodeSetOldRun(cd, codeIn, bufIn, sizeIn, codeOut, mode, out);
   iconv_close(cd);
   return ok;
}


/*
 * Strict descriptors kept per thread, so that converting many short texts
 * does not open and close one each time. A descriptor is reset to its
 * initial state before each use; the few pairs a thread uses stay open
 * until it ends.
 */
class CodeSetOldDescriptorCache {
public:
   ~CodeSetOldDescriptorCache()
   {
      for (Entry &e : entries) {
         if (e.cd != (iconv_t)-1) {
            iconv_close(e.cd);
         }
      }
   }

   /* The descriptor from codeIn to codeOut, reset; (iconv_t)-1 when none. */
   iconv_t Get(const char *codeIn, const char *codeOut)
   {
      for (Entry &e : entries) {
         if (e.cd != (iconv_t)-1 && e.from == codeIn && e.to == codeOut) {
            iconv(e.cd, NULL, NULL, NULL, NULL);
            return e.cd;
         }
      }
      iconv_t cd = iconv_open(codeOut, codeIn);
      if (cd == (iconv_t)-1) {
         return cd;
      }
      Entry &victim = entries[next];
      next = (next + 1) % ARRAYSIZE(entries);
      if (victim.cd != (iconv_t)-1) {
         iconv_close(victim.cd);
      }
      victim.cd = cd;
      victim.from = codeIn;
      victim.to = codeOut;
      return cd;
   }

private:
   struct Entry {
      iconv_t cd = (iconv_t)-1;
      std::string from, to;
   };
   Entry entries[4];
   size_t next = 0;
};

static thread_local CodeSetOldDescriptorCache codeSetOldDescriptors;


/*
 * The code sets that the fast paths convert without iconv. The names are
 * those the system's iconv knows for them, in any case.
 */
enum CodeSetOldKind {
   CODESET_KIND_OTHER,
   CODESET_KIND_UTF8,
   CODESET_KIND_LATIN1,
   CODESET_KIND_ASCII,
};

static CodeSetOldKind
CodeSetOldKindOf(const char *name)
{
   static const struct {
      const char *name;
      CodeSetOldKind kind;
   } names[] = {
      { "UTF-8", CODESET_KIND_UTF8 },
      { "UTF8", CODESET_KIND_UTF8 },
      { "ISO-8859-1", CODESET_KIND_LATIN1 },
      { "ISO_8859-1", CODESET_KIND_LATIN1 },
      { "ISO8859-1", CODESET_KIND_LATIN1 },
      { "LATIN1", CODESET_KIND_LATIN1 },
      { "ASCII", CODESET_KIND_ASCII },
      { "US-ASCII", CODESET_KIND_ASCII },
      { "ANSI_X3.4-1968", CODESET_KIND_ASCII },
   };
   /* Every name starts with a letter; most lookups end at the first one. */
   int first = name[0] | 0x20;
   for (const auto &n : names) {
      if ((n.name[0] | 0x20) == first && strcasecmp(name, n.name) == 0) {
         return n.kind;
      }
   }
   return CODESET_KIND_OTHER;
}


/* TRUE when no byte has its top bit set. */
static bool
CodeSetOldIsAscii(const uint8 *p, size_t n)
{
   uint64 acc = 0;
   size_t i = 0;

   for (; i + 32 <= n; i += 32) {
      uint64 w[4];
      memcpy(w, p + i, sizeof w);
      acc |= w[0] | w[1] | w[2] | w[3];
      if (acc & 0x8080808080808080ULL) {
         return false;
      }
   }
   for (; i < n; i++) {
      acc |= p[i];
   }
   return (acc & 0x8080808080808080ULL) == 0;
}


/*
 * Strict conversion between UTF-8, ISO-8859-1 and ASCII without iconv,
 * appending to out: the bytes the strict iconv conversion gives for well-
 * formed input. FALSE, with out as it was, for ill-formed UTF-8, a byte
 * above 0x7F in ASCII, a character the target cannot hold, or no memory.
 */
static bool
CodeSetOldFastConvert(CodeSetOldKind from, CodeSetOldKind to, const uint8 *in,
                      size_t n, DynBuf *out)
{
   if (n > SIZE_MAX / 4 || out->size > SIZE_MAX / 4) {
      return false;
   }
   bool ascii = CodeSetOldIsAscii(in, n);
   if (!ascii && (from == CODESET_KIND_ASCII || to == CODESET_KIND_ASCII)) {
      return false;
   }
   if (!ascii && from == CODESET_KIND_UTF8 && !UTF8_IsValidBuffer((const char *)in, n)) {
      return false;
   }
   bool widen = !ascii && from == CODESET_KIND_LATIN1 && to == CODESET_KIND_UTF8;
   bool narrow = !ascii && from == CODESET_KIND_UTF8 && to == CODESET_KIND_LATIN1;

   /*
    * The exact size of the result, so that the block needs no trimming:
    * each byte above 0x7F of ISO-8859-1 becomes two, each continuation
    * byte of UTF-8 goes.
    */
   size_t size = n;
   if (widen || narrow) {
      size_t i = 0;
      for (; i + 8 <= n; i += 8) {
         uint64 w;
         memcpy(&w, in + i, sizeof w);
         uint64 marks = widen ? w & 0x8080808080808080ULL
                              : w & ~(w << 1) & 0x8080808080808080ULL;
         /* One bit at the top of each marked byte: their sum lands in the top byte. */
         size_t count = (size_t)(((marks >> 7) * 0x0101010101010101ULL) >> 56);
         size = widen ? size + count : size - count;
      }
      for (; i < n; i++) {
         bool mark = widen ? in[i] >= 0x80 : (in[i] & 0xC0) == 0x80;
         size = widen ? size + mark : size - mark;
      }
   }
   /*
    * Room for the result and the terminator that usually follows; a fresh
    * buffer gets exactly that, so that handing it out needs no trimming.
    */
   if (out->data == NULL && out->size == 0) {
      void *block = malloc(size + 4);
      if (block == NULL) {
         return false;
      }
      DynBuf_InitWithMemory(out, size + 4, block);
   } else if (out->allocated - out->size < size + 4 &&
              !DynBuf_Enlarge(out, out->size + size + 4)) {
      return false;
   }
   uint8 *dst = (uint8 *)out->data + out->size;

   if (widen || narrow) {
      const uint8 *p = in;
      const uint8 *end = in + n;
      while (p < end) {
         /* Runs of ASCII eight bytes at a time. */
         uint64 w;
         if (end - p >= 8 && (memcpy(&w, p, sizeof w), (w & 0x8080808080808080ULL) == 0)) {
            memcpy(dst, &w, sizeof w);
            p += 8;
            dst += 8;
            continue;
         }
         uint8 c = *p++;
         if (c < 0x80) {
            *dst++ = c;
         } else if (widen) {
            *dst++ = 0xC0 | (c >> 6);
            *dst++ = 0x80 | (c & 0x3F);
         } else if (c == 0xC2 || c == 0xC3) {
            /* Valid UTF-8 towards ISO-8859-1: U+0080 to U+00FF only. */
            *dst++ = (uint8)((c << 6) | (*p++ & 0x3F));
         } else {
            return false;
         }
      }
   } else if (n > 0) {
      /* The same bytes: ASCII in any of the three, or UTF-8 or ISO-8859-1 to itself. */
      memcpy(dst, in, n);
   }
   out->size += size;
   return true;
}


Bool
CodeSetFastConvert(const char *codeIn, const char *bufIn, size_t sizeIn,
                   const char *codeOut, DynBuf *out)
{
   CodeSetOldKind from = CodeSetOldKindOf(codeIn);
   if (from == CODESET_KIND_OTHER) {
      return FALSE;
   }
   CodeSetOldKind to = CodeSetOldKindOf(codeOut);
   return to != CODESET_KIND_OTHER &&
          CodeSetOldFastConvert(from, to, (const uint8 *)bufIn,
                                bufIn == NULL ? 0 : sizeIn, out);
}


/*
 * The iconv implementation. UTF-8, ISO-8859-1 and ASCII convert among
 * themselves without iconv; other pairs use this thread's strict
 * descriptor. The substituting and skipping modes give the same bytes as a
 * strict conversion whenever that succeeds, so they first try one and only
 * on its failure take the full repairing conversion.
 */
Bool
CodeSetOld_GenericToGenericDb(const char *codeIn, const char *bufIn,
                              size_t sizeIn, const char *codeOut, uint32 mode,
                              DynBuf *out)
{
   size_t len = bufIn == NULL ? 0 : sizeIn;

   if (CodeSetFastConvert(codeIn, bufIn, sizeIn, codeOut, out)) {
      return TRUE;
   }
   CodeSetOldKind from = CodeSetOldKindOf(codeIn);
   /*
    * The fast paths only answer for input they take; iconv has the last
    * word on the rest, except that the strict run refuses ill-formed UTF-8
    * itself (iconv's decoder takes values above U+10FFFF). Lenient
    * conversions of UTF-8 check it themselves and treat every ill-formed
    * sequence alike, so only valid UTF-8 tries the strict conversion first.
    */
   if (mode == CodeSetConvStrict || from != CODESET_KIND_UTF8 ||
       UTF8_IsValidBuffer(bufIn, len)) {
      iconv_t cd = codeSetOldDescriptors.Get(codeIn, codeOut);
      if (cd != (iconv_t)-1) {
         if (len > SIZE_MAX - 4 - out->size ||
             (out->allocated - out->size < len + 4 &&
              !DynBuf_Enlarge(out, out->size + len + 4))) {
            return FALSE;
         }
         if (CodeSetOldRun(cd, codeIn, bufIn, len, codeOut,
                           CodeSetConvStrict, out)) {
            return TRUE;
         }
      }
   }
   if (mode == CodeSetConvStrict) {
      return FALSE;
   }
   return CodeSetOldConvertUncached(codeIn, bufIn, sizeIn, codeOut, mode, out);
}


Bool
CodeSetOld_Utf16leToUtf8Db(const char *bufIn, size_t sizeIn, DynBuf *out)
{
   if (sizeIn < 2) {
      return TRUE;
   }
   if (sizeIn % 2 != 0) {
      return FALSE;
   }
   const uint8 *p = (const uint8 *)bufIn;
   size_t units = sizeIn / 2;
   size_t saved = out->size;

   for (size_t i = 0; i < units; i++) {
      uint32 cp = p[2 * i] | (p[2 * i + 1] << 8);
      if (cp >= 0xD800 && cp <= 0xDFFF) {
         if (cp > 0xDBFF || i + 1 == units) {
            goto fail;
         }
         uint32 low = p[2 * i + 2] | (p[2 * i + 3] << 8);
         if (low < 0xDC00 || low > 0xDFFF) {
            goto fail;
         }
         cp = (cp << 10) + low - 0x35FDC00;
         i++;
      }
      if (!CodeSetOldAppendUtf8(out, cp)) {
         goto fail;
      }
   }
   return TRUE;

fail:
   out->size = saved;
   return FALSE;
}


static bool
CodeSetOldUtf8ToUtf16leBuf(const char *bufIn, size_t sizeIn, DynBuf *out)
{
   const uint8 *p = (const uint8 *)bufIn;
   const uint8 *end = p + sizeIn;
   size_t saved = out->size;

   while (p < end) {
      uint32 cp;
      int len = UTF8_DecodeChar((const char *)p, (const char *)end, &cp);
      if (len == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
         out->size = saved;
         return false;
      }
      p += len;
      uint8 units[4];
      size_t n;
      if (cp < 0x10000) {
         units[0] = cp & 0xFF;
         units[1] = cp >> 8;
         n = 2;
      } else {
         uint32 hi = ((cp - 0x10000) >> 10) + 0xD800;
         uint32 lo = (cp & 0x3FF) + 0xDC00;
         units[0] = hi & 0xFF;
         units[1] = hi >> 8;
         units[2] = lo & 0xFF;
         units[3] = lo >> 8;
         n = 4;
      }
      if (!DynBuf_Append(out, units, n)) {
         out->size = saved;
         return false;
      }
   }
   return true;
}


Bool
CodeSetOld_Utf8ToUtf16le(const char *bufIn, size_t sizeIn,
                         char **bufOut, size_t *sizeOut)
{
   return CodeSetConvertAlloc([&](DynBuf *b) {
      return CodeSetOldUtf8ToUtf16leBuf(bufIn, sizeIn, b);
   }, bufOut, sizeOut);
}


Bool
CodeSetOld_Utf16beToUtf8(const char *bufIn, size_t sizeIn,
                         char **bufOut, size_t *sizeOut)
{
   return CodeSetConvertAlloc([&](DynBuf *b) {
      if (sizeIn % 2 != 0) {
         return false;
      }
      char *swapped = (char *)malloc(sizeIn + 1);
      if (swapped == NULL) {
         return false;
      }
      for (size_t i = 0; i + 1 < sizeIn; i += 2) {
         swapped[i] = bufIn[i + 1];
         swapped[i + 1] = bufIn[i];
      }
      bool ok = CodeSetOld_Utf16leToUtf8Db(swapped, sizeIn, b);
      free(swapped);
      return ok;
   }, bufOut, sizeOut);
}


Bool
CodeSetOld_AsciiToUtf8(const char *bufIn, size_t sizeIn, uint32 mode,
                       char **bufOut, size_t *sizeOut)
{
   return CodeSetConvertAlloc([&](DynBuf *b) {
      bool ok = DynBuf_Enlarge(b, sizeIn + 4);

      for (size_t i = 0; ok && i < sizeIn; i++) {
         uint8 c = bufIn[i];
         if (c < 0x80) {
            ok = DynBuf_Append(b, &c, 1);
         } else if (mode == CodeSetConvStrict) {
            ok = false;
         } else if (mode & 1) {
            ok = DynBuf_Append(b, "\xEF\xBF\xBD", 3);
         }
      }
      return ok;
   }, bufOut, sizeOut);
}


Bool
CodeSetOld_Utf8ToAscii(const char *bufIn, size_t sizeIn, uint32 mode,
                       char **bufOut, size_t *sizeOut)
{
   return CodeSetConvertAlloc([&](DynBuf *b) {
      const uint8 *p = (const uint8 *)bufIn;
      const uint8 *end = p + sizeIn;
      bool ok = DynBuf_Enlarge(b, sizeIn + 4);

      while (ok && p < end) {
         if (*p < 0x80) {
            ok = DynBuf_Append(b, p, 1);
            p++;
            continue;
         }
         if (mode == CodeSetConvStrict) {
            ok = false;
            break;
         }
         int len = UTF8_DecodeChar((const char *)p, (const char *)end, NULL);
         p += len == 0 ? 1 : len;
         if (mode & 1) {
            ok = DynBuf_Append(b, "\x1A", 1);
         }
      }
      return ok;
   }, bufOut, sizeOut);
}


Bool
CodeSetOld_Init(const char *icuDataDir)
{
   UNUSED_PARAM(icuDataDir);
   return TRUE;
}


Bool
CodeSetOldValidate(const char *buf, size_t size, const char *code)
{
   DynBuf b;
   DynBuf_Init(&b);
   bool ok = CodeSetOld_GenericToGenericDb(code, buf, size, "UTF-8",
                                           CodeSetConvStrict, &b);
   DynBuf_Destroy(&b);
   return ok;
}


Bool
CodeSetOldIsEncodingSupported(const char *name)
{
   if (UnicodeIANALookup(name) == StringEncodingUnknown) {
      return FALSE;
   }
   /* The table knows names that the C library's converter lacks. */
   iconv_t cd = iconv_open("UTF-8", name);
   if (cd == (iconv_t)-1) {
      return FALSE;
   }
   iconv_close(cd);
   return TRUE;
}
