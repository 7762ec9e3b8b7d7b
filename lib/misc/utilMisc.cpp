/*
 * utilMisc.cpp --
 *
 *    Small shared utilities: checksums, the string hash, CRC-32, the
 *    throttle rule, hexadecimal text, version comparison, the option
 *    parser front end, the root check and file-name derivation.
 */

#include <array>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include "cpuFeatures.h"
#include "log.h"
#include "random.h"
#include "str.h"
#include "util.h"
#include "utilInt.h"
#include "file.h"

// Mostly independent helpers that reduce buffers and strings to numbers, thin out repeated events,
// format bytes, compare versions, scan options and build file names. The checksums build on one
// another: the scattered-buffer sum rotates plain sums, and the plain sum adds the tail bytes to
// the whole-word sum. For a CRC, the processor's features choose a form once, UtilCrc32Run hands
// the bulk to a folding routine, and the table code takes what is left, all passing on the same
// inverted state. Words are loaded through memcpy, so buffers need no alignment.
static inline uint32
UtilLoad32(const uint8 *p)
{
   uint32 v;
   memcpy(&v, p, 4);
   return v;
}

// XORs whole 32-bit words only; one to three bytes at the end are ignored, which is why
// Util_Checksum adds them itself.
uint32
Util_Checksum32(const void *buf, int len)
{
   const uint8 *p = (const uint8 *)buf;
   uint32 sum = 0;

   for (int i = 0; i + 4 <= len; i += 4) {
      sum ^= UtilLoad32(p + i);
   }
   return sum;
}

// Gives the sum of the buffer as if it were padded with zeros to a multiple of four. For the bytes
// 01 02 03 04 05 the word 0x04030201 is XORed with 0x05, giving 0x04030204.
uint32
Util_Checksum(const void *buf, int len)
{
   const uint8 *p = (const uint8 *)buf;
   int whole;
   uint32 sum;

   if (len <= 0) {
      return 0;
   }
   whole = len & ~3;
   sum = Util_Checksum32(p, whole);
   for (int i = whole; i < len; i++) {
      sum ^= (uint32)p[i] << (8 * (i - whole));
   }
   return sum;
}

// Gives the same sum as one contiguous buffer would. Each piece is summed from its own start, then
// rotated to the byte position it has in the whole: after a 3-byte piece the next is rotated by 24
// bits, so its first byte lands in the top byte.
uint32
Util_ChecksumIov(const struct iovec *iov, int numEntries)
{
   uint32 sum = 0;
   uint64 offset = 0;

   for (int i = 0; i < numEntries; i++) {
      uint32 piece = Util_Checksum(iov[i].iov_base, (int)iov[i].iov_len);
      uint32 rot = 8 * (uint32)(offset % 4);

      // A rotation of 0 is kept apart because it would shift right by 32, which is undefined for a
      // 32-bit value.
      sum ^= rot == 0 ? piece : (piece << rot) | (piece >> (32 - rot));
      offset += iov[i].iov_len;
   }
   return sum;
}

uint32
Util_HashString(const char *str)
{
   uint32 h = 5381;

   // Reading through unsigned char keeps bytes from 0x80 up from being sign-extended. The
   // arithmetic wraps at 32 bits; "a" gives 5381 * 33 + 97 = 177670, and an empty string gives
   // 5381.
   for (const unsigned char *s = (const unsigned char *)str; *s; s++) {
      h = h * 33 + *s;
   }
   return h;
}

/*
 * CRC-32 tables for eight bytes at a time: table[0] is the classic
 * byte-wise table, table[k] advances a byte k positions further.
 */
typedef std::array<std::array<uint32, 256>, 8> UtilCrcTables;

static constexpr UtilCrcTables
UtilMakeCrcTables()
{
   UtilCrcTables t{};
   // Eight steps of the bit-reflected division for each byte value. For n = 128, seven shifts
   // bring the set bit down to bit 0 and the eighth step leaves 0xEDB88320.
   for (uint32 n = 0; n < 256; n++) {
      uint32 c = n;
      for (int k = 0; k < 8; k++) {
         c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      }
      t[0][n] = c;
   }
   // Needs table[0] complete, since the low byte of an earlier entry can select any of its 256
   // values.
   for (uint32 n = 0; n < 256; n++) {
      for (int k = 1; k < 8; k++) {
         t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
      }
   }
   return t;
}

static constexpr UtilCrcTables utilCrcTables = UtilMakeCrcTables();

/* CRC of whole bytes with the tables; crc is the running (inverted) state. */
static uint32
UtilCrc32Tables(uint32 crc, const uint8 *p, size_t n)
{
   const UtilCrcTables &t = utilCrcTables;

   for (; n >= 8; n -= 8, p += 8) {
      // The state covers only the first four bytes. The first byte still has seven behind it and
      // so uses t[7], while the last uses t[0]. This mapping relies on little-endian loads.
      uint32 lo = UtilLoad32(p) ^ crc;
      uint32 hi = UtilLoad32(p + 4);
      crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^
            t[4][lo >> 24] ^ t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^
            t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
   }
   for (; n > 0; n--, p++) {
      crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
   }
   return crc;
}

#if defined(__x86_64__)
#include <immintrin.h>

#define CRC_LOAD(q) _mm_loadu_si128((const __m128i *)(q))
// Multiplies the low halves together and the high halves together, then XORs both products into
// the data that lies the fold distance ahead. The constant pair in k must match that distance.
#define CRC_FOLD(x, k, data)                                                \
   _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00),            \
                               _mm_clmulepi64_si128(x, k, 0x11)),           \
                 data)

/*
 * The end of every carry-less form: the remaining 16-byte blocks folded
 * into x0, then 128 to 64 bits, 64 to 32 bits and a Barrett reduction. The
 * constants are powers of x modulo the (bit-reflected) polynomial: for a
 * fold over N bits, x^(N+32) for the low half and x^(N-32) for the high
 * half.
 */
__attribute__((target("pclmul,sse4.1"))) static inline uint32
UtilCrc32Finish(__m128i x0, const uint8 *p, size_t n)
{
   const __m128i k3k4 = _mm_set_epi64x(0x0CCAA009Ell, 0x1751997D0ll);
   const __m128i k5 = _mm_set_epi64x(0, 0x163CD6124ll);
   const __m128i poly = _mm_set_epi64x(0x1F7011641ll, 0x1DB710641ll);
   const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
   __m128i t;

   for (; n >= 16; n -= 16, p += 16) {
      x0 = CRC_FOLD(x0, k3k4, CRC_LOAD(p));
   }
   // The selector 0x10 multiplies the low half of x0 by the high constant; the product is added to
   // the high half, shifted down.
   t = _mm_clmulepi64_si128(x0, k3k4, 0x10);
   x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), t);
   t = _mm_srli_si128(x0, 4);
   x0 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x0, mask32), k5, 0x00), t);
   // The Barrett step: the low 32 bits times the high constant give the quotient, and that times
   // the polynomial cancels the low 32 bits of x0. The remainder is left in bits 32 to 63, hence
   // the extract of element 1.
   t = _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), poly, 0x10);
   t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
   x0 = _mm_xor_si128(x0, t);
   return (uint32)_mm_extract_epi32(x0, 1);
}

/*
 * Folds 128-bit blocks with carry-less multiplication: four streams of 64
 * bytes at a time, then one. n is at least 64 and a multiple of 16.
 */
__attribute__((target("pclmul,sse4.1"))) static uint32
UtilCrc32Clmul(uint32 crc, const uint8 *p, size_t n)
{
   const __m128i k1k2 = _mm_set_epi64x(0x1C6E41596ll, 0x154442BD4ll);
   const __m128i k3k4 = _mm_set_epi64x(0x0CCAA009Ell, 0x1751997D0ll);
   __m128i x0, x1, x2, x3;

   // The running state enters by XOR into the first four bytes, just as in the table form, so the
   // forms can continue each other's work.
   x0 = _mm_xor_si128(CRC_LOAD(p), _mm_cvtsi32_si128((int)crc));
   x1 = CRC_LOAD(p + 16);
   x2 = CRC_LOAD(p + 32);
   x3 = CRC_LOAD(p + 48);
   p += 64;
   n -= 64;
   // Each stream skips over the other three, so its fold distance is 64 bytes, or 512 bits.
   for (; n >= 64; n -= 64, p += 64) {
      x0 = CRC_FOLD(x0, k1k2, CRC_LOAD(p));
      x1 = CRC_FOLD(x1, k1k2, CRC_LOAD(p + 16));
      x2 = CRC_FOLD(x2, k1k2, CRC_LOAD(p + 32));
      x3 = CRC_FOLD(x3, k1k2, CRC_LOAD(p + 48));
   }
   // The streams are adjacent 16-byte blocks here, so they merge in data order with the 128-bit
   // constants.
   x0 = CRC_FOLD(x0, k3k4, x1);
   x0 = CRC_FOLD(x0, k3k4, x2);
   x0 = CRC_FOLD(x0, k3k4, x3);
   return UtilCrc32Finish(x0, p, n);
}

/*
 * The same folding on 512-bit vectors of four blocks each: four vectors
 * (256 bytes) at a time, then one, then the four blocks of the last
 * vector folded into one (over 384, 256 and 128 bits) for the common end.
 * n is at least 256 and a multiple of 16.
 */
#define CRC_LOAD512(q) _mm512_loadu_si512((const void *)(q))
// The truth table 0x96 is a three-way XOR, joining both products and the data in one instruction.
#define CRC_FOLD512(x, k, data)                                             \
   _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),          \
                             _mm512_clmulepi64_epi128(x, k, 0x11), data, 0x96)

__attribute__((target("avx512f,avx512vl,vpclmulqdq,pclmul,sse4.1"))) static uint32
UtilCrc32Vpclmul(uint32 crc, const uint8 *p, size_t n)
{
   /* (The broadcasts and lane extracts that leave lanes undefined draw
    * false warnings from GCC 12; these forms define every lane.) */
   const __m512i k2048 = _mm512_set_epi64(0x1322D1430ll, 0x11542778All, 0x1322D1430ll,
                                          0x11542778All, 0x1322D1430ll, 0x11542778All,
                                          0x1322D1430ll, 0x11542778All);
   const __m512i k512 = _mm512_set_epi64(0x1C6E41596ll, 0x154442BD4ll, 0x1C6E41596ll,
                                         0x154442BD4ll, 0x1C6E41596ll, 0x154442BD4ll,
                                         0x1C6E41596ll, 0x154442BD4ll);
   // Arguments run from the highest lane down. Lane 0 lies 48 bytes before the last block and gets
   // the 384-bit pair, lanes 1 and 2 the 256-bit and 128-bit pairs. Lane 3 is already in place, so
   // its constants are zero and it is added unmultiplied below.
   const __m512i kLanes = _mm512_set_epi64(0, 0, 0x0CCAA009Ell, 0x1751997D0ll,
                                           0x15A546366ll, 0x0F1DA05AAll,
                                           0x174359406ll, 0x03DB1ECDCll);
   __m512i x0, x1, x2, x3, t;

   x0 = _mm512_xor_si512(CRC_LOAD512(p),
                         _mm512_inserti32x4(_mm512_setzero_si512(),
                                            _mm_cvtsi32_si128((int)crc), 0));
   x1 = CRC_LOAD512(p + 64);
   x2 = CRC_LOAD512(p + 128);
   x3 = CRC_LOAD512(p + 192);
   p += 256;
   n -= 256;
   for (; n >= 256; n -= 256, p += 256) {
      x0 = CRC_FOLD512(x0, k2048, CRC_LOAD512(p));
      x1 = CRC_FOLD512(x1, k2048, CRC_LOAD512(p + 64));
      x2 = CRC_FOLD512(x2, k2048, CRC_LOAD512(p + 128));
      x3 = CRC_FOLD512(x3, k2048, CRC_LOAD512(p + 192));
   }
   // The four vectors are 64 bytes apart, so they merge oldest first with the 512-bit constants.
   x1 = CRC_FOLD512(x0, k512, x1);
   x2 = CRC_FOLD512(x1, k512, x2);
   x3 = CRC_FOLD512(x2, k512, x3);
   for (; n >= 64; n -= 64, p += 64) {
      x3 = CRC_FOLD512(x3, k512, CRC_LOAD512(p));
   }
   t = _mm512_xor_si512(_mm512_clmulepi64_epi128(x3, kLanes, 0x00),
                        _mm512_clmulepi64_epi128(x3, kLanes, 0x11));
   __m128i x = _mm_xor_si128(
      _mm_xor_si128(_mm512_maskz_extracti32x4_epi32(0xF, x3, 3),
                    _mm512_maskz_extracti32x4_epi32(0xF, t, 0)),
      _mm_xor_si128(_mm512_maskz_extracti32x4_epi32(0xF, t, 1),
                    _mm512_maskz_extracti32x4_epi32(0xF, t, 2)));
   return UtilCrc32Finish(x, p, n);
}
#undef CRC_FOLD512
#undef CRC_LOAD512
#undef CRC_FOLD
#undef CRC_LOAD
#endif

uint32
UtilCrc32Run(UtilCrc32Form form, uint32 crc, const uint8 *p, size_t n)
{
#if defined(__x86_64__)
   // Folding takes whole 16-byte blocks and the tables take the rest: 300 bytes split into 288 and
   // 12. With the 512-bit form, lengths from 64 to 255 go to the 128-bit routine, since the wide
   // one loads 256 bytes before its first test.
   if (form == UTIL_CRC32_VPCLMULQDQ && n >= 256) {
      size_t blocks = n & ~(size_t)15;
      crc = UtilCrc32Vpclmul(crc, p, blocks);
      p += blocks;
      n -= blocks;
   } else if (form != UTIL_CRC32_TABLES && n >= 64) {
      size_t blocks = n & ~(size_t)15;
      crc = UtilCrc32Clmul(crc, p, blocks);
      p += blocks;
      n -= blocks;
   }
#else
   (void)form;
#endif
   return UtilCrc32Tables(crc, p, n);
}

UtilCrc32Form
UtilCrc32BestForm(void)
{
   uint32 features = CpuFeaturesGet();

   // The widest form is tested first, so a processor reporting both features gets it.
   if (features & CPU_FEATURE_VPCLMULQDQ) {
      return UTIL_CRC32_VPCLMULQDQ;
   }
   if (features & CPU_FEATURE_PCLMUL) {
      return UTIL_CRC32_CLMUL;
   }
   return UTIL_CRC32_TABLES;
}

uint32
Util_Crc32(const void *buf, int32 len)
{
   // Initialized on the first call only; C++ makes this safe when several threads arrive together.
   static const UtilCrc32Form form = UtilCrc32BestForm();

   if (len <= 0) {
      return 0;
   }
   // The state starts inverted and is inverted again at the end, the usual CRC-32 convention:
   // "123456789" gives 0xCBF43926. The 0 returned above for no data agrees with it, being
   // ~0xFFFFFFFF.
   return ~UtilCrc32Run(form, 0xFFFFFFFFu, (const uint8 *)buf, (size_t)len);
}

uint32
Util_RandomNext(uint32 seed)
{
   return Random_MinStdNext(seed);
}

// Decides from an event's running count, starting at 1, whether to let it through: each of the
// first 99, then multiples of 100, of 10000 and finally of 1000000. So 300 passes and 350 does
// not, and the first 999999 events yield 297. A count of 0 is refused.
Bool
Util_ThrottleAllows(uint32 n)
{
   if (n < 100) {
      return n >= 1;
   }
   if (n < 10000) {
      return n % 100 == 0;
   }
   if (n < 1000000) {
      return n % 10000 == 0;
   }
   return n % 1000000 == 0;
}

Bool
Util_HexString(char *dst, size_t dstSize, const uint8 *src, size_t srcLen,
               char separator)
{
   static const char digits[] = "0123456789ABCDEF";
   size_t capacity, count;
   char *out = dst;

   if (dstSize == 0) {
      return FALSE;
   }
   // With a separator each byte takes three characters, the last one's separator slot holding the
   // terminator; without, two characters plus one terminator overall. A dst of 8 bytes holds 2
   // source bytes with a separator and 3 without.
   capacity = separator != '\0' ? dstSize / 3 : (dstSize - 1) / 2;
   count = MIN(srcLen, capacity);
   for (size_t i = 0; i < count; i++) {
      *out++ = digits[src[i] >> 4];
      *out++ = digits[src[i] & 0xF];
      if (separator != '\0') {
         *out++ = separator;
      }
   }
   // With nothing written, stepping back would put the terminator before dst.
   if (separator != '\0' && count > 0) {
      out--; /* the last separator becomes the terminator */
   }
   *out = '\0';
   // FALSE means the text was cut, but it still ends on a whole byte and is terminated.
   return capacity >= srcLen;
}

Bool
Util_HexStringSpaced(char *dst, size_t dstSize, const uint8 *src, size_t srcLen)
{
   return Util_HexString(dst, dstSize, src, srcLen, ' ');
}

// Compares up to five parts as numbers, so "1.10" is above "1.9". Missing parts count as 0, making
// "1.2" equal to "1.2.0", and text that does not start with a number counts as version 1.
int
Util_CompareVersions(const char *a, const char *b)
{
   int va[5] = {0}, vb[5] = {0};

   if (sscanf(a, "%d.%d.%d.%d.%d", &va[0], &va[1], &va[2], &va[3], &va[4]) < 1) {
      va[0] = 1;
   }
   if (sscanf(b, "%d.%d.%d.%d.%d", &vb[0], &vb[1], &vb[2], &vb[3], &vb[4]) < 1) {
      vb[0] = 1;
   }
   for (int i = 0; i < 5; i++) {
      if (va[i] != vb[i]) {
         return va[i] < vb[i] ? -1 : 1;
      }
   }
   return 0;
}

int
Util_GetOptLong(int argc, char *const argv[], const struct option *opts,
                int mode, Bool silent)
{
   size_t count = 0, named = 0;
   char *shortOpts;
   struct option *longOpts;
   char *s;
   int result;

   // Only an entry with neither name nor value ends the list; one with just a value is a
   // short-only option.
   while (opts[count].name != NULL || opts[count].val != 0) {
      count++;
   }
   // Up to three characters per option (letter and two colons), plus the mode prefix, the silent
   // colon and the terminator.
   shortOpts = (char *)malloc(count * 3 + 3);
   // The extra zeroed entry is the end marker that getopt_long requires.
   longOpts = (struct option *)calloc(count + 1, sizeof *longOpts);
   if (shortOpts == NULL || longOpts == NULL) {
      free(shortOpts);
      free(longOpts);
      return -1;
   }

   s = shortOpts;
   // getopt_long reads '+' as stop at the first non-option and '-' as return non-options in place.
   // It looks for the prefix first and the silencing ':' after it, so the order matters.
   if (mode == 1) {
      *s++ = '+';
   } else if (mode == 2) {
      *s++ = '-';
   }
   if (silent) {
      *s++ = ':';
   }
   for (size_t i = 0; i < count; i++) {
      const struct option *o = &opts[i];

      // Values above 255 cannot be a short option character and work only through their long name.
      if (o->val >= 1 && o->val <= 255) {
         *s++ = (char)o->val;
         if (o->has_arg == required_argument) {
            *s++ = ':';
         } else if (o->has_arg == optional_argument) {
            *s++ = ':';
            *s++ = ':';
         }
      }
      // A nameless entry copied here would end the long table early.
      if (o->name != NULL) {
         longOpts[named++] = *o;
      }
   }
   *s = '\0';

   result = getopt_long(argc, argv, shortOpts, longOpts, NULL);
   // The tables can go after each call: optarg points into argv, and the scan position is in
   // getopt's own globals.
   free(shortOpts);
   free(longOpts);
   return result;
}

Bool
Util_IsRoot(void)
{
   // The effective ID counts, so a set-user-ID root program passes too.
   return geteuid() == 0;
}

// Builds a sibling of path: "/a/b.txt" with extension "log" gives "/a/b.log", and with base "c"
// alone "/a/c". The extension is passed without its dot.
char *
Util_DeriveFileName(const char *path, const char *base, const char *extension)
{
   char *dir, *name, *result;
   const char *sep;

   if (path == NULL || (base == NULL && extension == NULL)) {
      Log_Warning("invalid use of function\n");
      return NULL;
   }
   File_SplitDirAndBase(path, &dir, &name);

   /*
    * A file directly under "/" has an empty directory part; it keeps its
    * leading "/" so that the derived name stays beside it.
    */
   if (dir[0] == '\0' && path[0] == '/') {
      sep = "/";
   } else if (dir[0] == '\0' || strcmp(dir, ".") == 0) {
      dir[0] = '\0';
      sep = "";
   } else {
      sep = "/";
   }

   if (base != NULL) {
      // An absolute base replaces the directory of path altogether.
      if (base[0] == '/') {
         dir[0] = '\0';
         sep = "";
      }
      result = extension != NULL
                  ? Str_AsprintfOrPanic(NULL, "%s%s%s.%s", dir, sep, base,
                                        extension)
                  : Str_AsprintfOrPanic(NULL, "%s%s%s", dir, sep, base);
   } else {
      // Only the last suffix is replaced: "a.tar.gz" with "log" becomes "a.tar.log". The extension
      // cannot be NULL here, as the check at the top refuses both being NULL.
      char *dot = strrchr(name, '.');
      if (dot != NULL) {
         *dot = '\0';
      }
      result = Str_AsprintfOrPanic(NULL, "%s%s%s.%s", dir, sep, name, extension);
   }
   free(dir);
   free(name);
   return result;
}

Bool
Util_AlwaysTrue(void)
{
   return TRUE;
}
