/*
 * utf.h --
 *
 *    Byte-level UTF-8 routines under the Unicode layer: decoding one
 *    character, counting, converting to and from arrays of code points and
 *    validating.
 */

#ifndef UTF_H
#define UTF_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Length (1-4) of the character at p, which must end before end, or 0 when
 * it is malformed (bad lead or continuation byte, overlong form). Surrogate
 * values and values up to 0x13FFFF are not refused here; UTF8_IsValid does.
 * The value goes to *codePoint when that is not NULL.
 */
int UTF8_DecodeChar(const char *p, const char *end, uint32 *codePoint);

/* Code points of a NUL-terminated string; -1 when it is malformed. */
int64 UTF8_CodePointCount(const char *s);

/*
 * Byte offset of the end of the first n code points of s; -1 when n is
 * negative, s is malformed or holds fewer than n code points.
 */
int64 UTF8_CodePointOffset(const char *s, int64 n);

/*
 * New array of the code points of s with a 0 terminator (the caller frees
 * it). NULL gives a NULL array and TRUE; a malformed string FALSE.
 */
Bool UTF8_ToUTF32(const char *s, uint32 **codePoints);

/*
 * New UTF-8 string of a 0-terminated array of code points (the caller
 * frees it). NULL gives NULL and TRUE; a value above U+10FFFF FALSE.
 */
Bool UTF32_ToUTF8(const uint32 *codePoints, char **s);

/*
 * Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, no
 * surrogates, nothing above U+10FFFF. In the buffer form a zero byte is an
 * ordinary character; in the NoNul form it makes the buffer invalid.
 */
Bool UTF8_IsValid(const char *s);
Bool UTF8_IsValidBuffer(const char *buf, size_t len);
Bool UTF8_IsValidBufferNoNul(const char *buf, size_t len);

#ifdef __cplusplus
}
#endif

#endif /* UTF_H */
