/*
 * base64Int.h --
 *
 *    The vector forms behind Base64_Encode and Base64_DecodeBuffer, and
 *    the two operations with the form chosen by the caller, so that tests
 *    can set each form beside the plain one.
 */

#ifndef BASE64_INT_H
#define BASE64_INT_H

#include <stddef.h>

#include "vm_basic_types.h"

/*
 * AVX2 forms; call them only when CpuFeaturesGet has CPU_FEATURE_AVX2.
 *
 * Base64EncodeAvx2 encodes whole groups of 24 bytes while at least 32
 * remain (it reads ahead), writing 32 characters for each; it answers the
 * number of bytes it encoded.
 *
 * Base64DecodeAvx2 decodes blocks of 32 characters of the alphabet (no
 * padding, no whitespace) while the block and room for its 24 bytes
 * remain; it stops at the first block with any other byte and answers the
 * number of characters it decoded.
 */
size_t Base64EncodeAvx2(const uint8 *src, size_t srcLen, char *dst);
size_t Base64DecodeAvx2(const char *src, size_t srcLen, uint8 *dst, size_t dstRoom);

/* The public operations, with (TRUE) or without the vector forms. */
Bool Base64EncodeWith(Bool vector, const uint8 *src, size_t srcLen, char *dst,
                      size_t dstSize, size_t *dstLen);
Bool Base64DecodeWith(Bool vector, const char *src, size_t srcLen, uint8 *dst,
                      size_t dstSize, size_t *dstLen);

#endif /* BASE64_INT_H */
