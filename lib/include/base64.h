/*
 * base64.h --
 *
 *    Base64 of RFC 4648 (standard alphabet, "=" padding). Nothing here
 *    panics: every failure is a FALSE answer.
 */

#ifndef BASE64_H
#define BASE64_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Encodes into a buffer of dstSize bytes and NUL-terminates the text;
 * *dstLen (optional) gets the number of characters, 0 on failure.
 */
Bool Base64_Encode(const uint8 *src, size_t srcLen, char *dst, size_t dstSize,
                   size_t *dstLen);

/*
 * Decodes at most srcLen characters. Whitespace is skipped; a NUL or "="
 * ends the input; any other byte outside the alphabet fails, and so does a
 * destination that is too small.
 */
Bool Base64_DecodeBuffer(const char *src, size_t srcLen, uint8 *dst,
                         size_t dstSize, size_t *dstLen);
/* The same for a NUL-terminated source. */
Bool Base64_Decode(const char *src, uint8 *dst, size_t dstSize, size_t *dstLen);
/* TRUE when every byte is a letter, a digit, "+", "/" or "=". */
Bool Base64_IsValid(const char *src, size_t srcLen);

/* Buffer sizes: the encoded length counts the terminating NUL. */
size_t Base64_EncodedLength(const uint8 *src, size_t srcLen);
size_t Base64_DecodedLength(const char *src, size_t srcLen);

/* Results in new heap blocks (the caller frees them); NULL on failure. */
Bool Base64_EncodeAlloc(const uint8 *src, size_t srcLen, char **text);
Bool Base64_DecodeAlloc(const char *src, uint8 **data, size_t *dataLen);
/* TRUE only when the whole text decoded and fitted. */
Bool Base64_DecodeToBuffer(const char *src, uint8 *dst, size_t dstSize);

#ifdef __cplusplus
}
#endif

#endif /* BASE64_H */
