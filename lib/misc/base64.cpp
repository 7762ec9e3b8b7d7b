/*
 * base64.cpp --
 *
 *    Base64 encoding and decoding with the standard alphabet.
 */

#include <array>
#include <stdlib.h>
#include <string.h>

#include "base64.h"
#include "base64Int.h"
#include "cpuFeatures.h"

static constexpr char base64Alphabet[] =
   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/* Classes of source bytes beside the 64 values. */
enum : uint8 {
   B64_SKIP = 0xFD, /* whitespace between characters */
   B64_END = 0xFE,  /* NUL or "=": the input ends */
   B64_BAD = 0xFF,
};

static constexpr std::array<uint8, 256>
Base64MakeDecodeTable()
{
   std::array<uint8, 256> t{};
   for (auto &v : t) {
      v = B64_BAD;
   }
   for (int i = 0; i < 64; i++) {
      t[(uint8)base64Alphabet[i]] = (uint8)i;
   }
   for (uint8 c : {'\t', '\n', '\v', '\f', '\r', ' '}) {
      t[c] = B64_SKIP;
   }
   t['\0'] = B64_END;
   t['='] = B64_END;
   return t;
}

static constexpr std::array<uint8, 256> base64Decode = Base64MakeDecodeTable();

/* The two characters of every 12-bit group, in memory order. */
static constexpr std::array<std::array<char, 2>, 4096>
Base64MakePairTable()
{
   std::array<std::array<char, 2>, 4096> t{};
   for (int i = 0; i < 4096; i++) {
      t[i][0] = base64Alphabet[i >> 6];
      t[i][1] = base64Alphabet[i & 0x3F];
   }
   return t;
}

static constexpr std::array<std::array<char, 2>, 4096> base64Pairs =
   Base64MakePairTable();

static Bool
Base64HaveVector(void)
{
   static const Bool have = (CpuFeaturesGet() & CPU_FEATURE_AVX2) != 0;
   return have;
}

Bool
Base64EncodeWith(Bool vector, const uint8 *src, size_t srcLen, char *dst,
                 size_t dstSize, size_t *dstLen)
{
   char *out = dst;
   size_t i = 0;

   if (dstLen != NULL) {
      *dstLen = 0;
   }
   if (srcLen >= SIZE_MAX - 1 || dstSize == 0 ||
       (srcLen + 2) / 3 > (dstSize - 1) / 4) {
      return FALSE;
   }

   if (vector) {
      i = Base64EncodeAvx2(src, srcLen, out);
      out += i / 3 * 4;
   }
   /* Two groups per step from one 8-byte load while 8 bytes remain. */
   for (; i + 8 <= srcLen; i += 6) {
      uint64 v;
      memcpy(&v, src + i, 8);
      v = __builtin_bswap64(v);
      memcpy(out, base64Pairs[(v >> 52) & 0xFFF].data(), 2);
      memcpy(out + 2, base64Pairs[(v >> 40) & 0xFFF].data(), 2);
      memcpy(out + 4, base64Pairs[(v >> 28) & 0xFFF].data(), 2);
      memcpy(out + 6, base64Pairs[(v >> 16) & 0xFFF].data(), 2);
      out += 8;
   }
   for (; i + 3 <= srcLen; i += 3) {
      uint32 v = ((uint32)src[i] << 16) | ((uint32)src[i + 1] << 8) | src[i + 2];
      memcpy(out, base64Pairs[v >> 12].data(), 2);
      memcpy(out + 2, base64Pairs[v & 0xFFF].data(), 2);
      out += 4;
   }
   if (i < srcLen) {
      uint32 v = (uint32)src[i] << 16;
      if (i + 1 < srcLen) {
         v |= (uint32)src[i + 1] << 8;
      }
      out[0] = base64Alphabet[v >> 18];
      out[1] = base64Alphabet[(v >> 12) & 0x3F];
      out[2] = i + 1 < srcLen ? base64Alphabet[(v >> 6) & 0x3F] : '=';
      out[3] = '=';
      out += 4;
   }
   *out = '\0';
   if (dstLen != NULL) {
      *dstLen = (size_t)(out - dst);
   }
   return TRUE;
}

Bool
Base64_Encode(const uint8 *src, size_t srcLen, char *dst, size_t dstSize,
              size_t *dstLen)
{
   return Base64EncodeWith(Base64HaveVector(), src, srcLen, dst, dstSize, dstLen);
}

/* Vector blocks are tried again this many characters after one failed. */
#define BASE64_VECTOR_RETRY 32

Bool
Base64DecodeWith(Bool vector, const char *src, size_t srcLen, uint8 *dst,
                 size_t dstSize, size_t *dstLen)
{
   uint32 acc = 0;
   int bits = 0;
   size_t n = 0;
   Bool ok = TRUE;
   size_t vectorFrom = 0;

   /*
    * A NUL ends the input: the vector form, which reads ahead, stays
    * before the first one.
    */
   if (vector) {
      srcLen = strnlen(src, srcLen);
   }
   for (size_t i = 0; i < srcLen; i++) {
      /* Between groups, runs of 32 plain characters go through the vector form. */
      if (vector && bits == 0 && i >= vectorFrom && srcLen - i >= 32) {
         size_t used = Base64DecodeAvx2(src + i, srcLen - i, dst + n,
                                        dstSize > n ? dstSize - n : 0);
         n += used / 4 * 3;
         i += used;
         if (used == 0 || i == srcLen) {
            vectorFrom = i + BASE64_VECTOR_RETRY;
         }
         if (i == srcLen) {
            break;
         }
      }
      uint8 v = base64Decode[(uint8)src[i]];

      if (v == B64_SKIP) {
         continue;
      }
      if (v == B64_END) {
         break;
      }
      if (v == B64_BAD || n >= dstSize) {
         ok = FALSE;
         break;
      }
      acc = (acc << 6) | v;
      bits += 6;
      if (bits >= 8) {
         bits -= 8;
         dst[n++] = (uint8)(acc >> bits);
      }
   }
   *dstLen = n;
   return ok;
}

Bool
Base64_DecodeBuffer(const char *src, size_t srcLen, uint8 *dst, size_t dstSize,
                    size_t *dstLen)
{
   return Base64DecodeWith(Base64HaveVector(), src, srcLen, dst, dstSize, dstLen);
}

Bool
Base64_Decode(const char *src, uint8 *dst, size_t dstSize, size_t *dstLen)
{
   return Base64_DecodeBuffer(src, SIZE_MAX, dst, dstSize, dstLen);
}

Bool
Base64_IsValid(const char *src, size_t srcLen)
{
   for (size_t i = 0; i < srcLen; i++) {
      uint8 v = base64Decode[(uint8)src[i]];
      if (v >= 64 && src[i] != '=') {
         return FALSE;
      }
   }
   return TRUE;
}

size_t
Base64_EncodedLength(const uint8 *src, size_t srcLen)
{
   (void)src;
   return ((srcLen + 2) / 3) * 4 + 1;
}

size_t
Base64_DecodedLength(const char *src, size_t srcLen)
{
   size_t len = (srcLen / 4) * 3;

   if (len >= 3) {
      len -= src[srcLen - 1] == '=';
      len -= src[srcLen - 2] == '=';
   }
   return len;
}

Bool
Base64_EncodeAlloc(const uint8 *src, size_t srcLen, char **text)
{
   size_t size = Base64_EncodedLength(src, srcLen);

   *text = (char *)malloc(size);
   if (*text == NULL) {
      return FALSE;
   }
   if (!Base64_Encode(src, srcLen, *text, size, NULL)) {
      free(*text);
      *text = NULL;
      return FALSE;
   }
   return TRUE;
}

Bool
Base64_DecodeAlloc(const char *src, uint8 **data, size_t *dataLen)
{
   size_t size = Base64_DecodedLength(src, strlen(src));

   *dataLen = 0;
   *data = (uint8 *)malloc(size == 0 ? 1 : size);
   if (*data == NULL) {
      return FALSE;
   }
   if (!Base64_Decode(src, *data, size, dataLen)) {
      free(*data);
      *data = NULL;
      *dataLen = 0;
      return FALSE;
   }
   return TRUE;
}

Bool
Base64_DecodeToBuffer(const char *src, uint8 *dst, size_t dstSize)
{
   size_t len;
   return Base64_Decode(src, dst, dstSize, &len);
}
