/*
 * utfConvert.h --
 *
 *    Stream conversions between UTF-8, UTF-16 and UTF-32 code-unit buffers
 *    in host byte order. They work on explicit (start, end) ranges, never
 *    allocate, and leave both positions just after the last unit consumed
 *    and the last unit written, so that a caller can resume, grow its target
 *    or skip bad input.
 */

#ifndef UTF_CONVERT_H
#define UTF_CONVERT_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum UtfConvertResult {
   UTFCONV_OK = 0,               /* the whole source was converted */
   UTFCONV_SOURCE_EXHAUSTED = 1, /* the source ends inside a character */
   UTFCONV_TARGET_EXHAUSTED = 2, /* the next character does not fit */
   UTFCONV_SOURCE_ILLEGAL = 3,   /* an illegal sequence or value was met */
} UtfConvertResult;

typedef enum UtfConvertFlags {
   UTFCONV_STRICT = 0,  /* stop at illegal input */
   UTFCONV_LENIENT = 1, /* replace or pass through illegal input */
} UtfConvertFlags;

/*
 * Each conversion reads from *sourceStart up to sourceEnd and writes from
 * *targetStart up to targetEnd. A character is written whole or not at all;
 * on TARGET_EXHAUSTED and SOURCE_EXHAUSTED the source position is left at
 * the first unit of the character that could not be converted. A call that
 * replaced or skipped an illegal value answers SOURCE_ILLEGAL even when it
 * then stopped for room (the positions still say where), so converting in
 * pieces reports what converting at once does.
 */
UtfConvertResult UtfConvert_8To16(const uint8 **sourceStart,
                                  const uint8 *sourceEnd,
                                  uint16 **targetStart, uint16 *targetEnd,
                                  UtfConvertFlags flags);
UtfConvertResult UtfConvert_8To32(const uint8 **sourceStart,
                                  const uint8 *sourceEnd,
                                  uint32 **targetStart, uint32 *targetEnd,
                                  UtfConvertFlags flags);
UtfConvertResult UtfConvert_16To8(const uint16 **sourceStart,
                                  const uint16 *sourceEnd,
                                  uint8 **targetStart, uint8 *targetEnd,
                                  UtfConvertFlags flags);
UtfConvertResult UtfConvert_16To32(const uint16 **sourceStart,
                                   const uint16 *sourceEnd,
                                   uint32 **targetStart, uint32 *targetEnd,
                                   UtfConvertFlags flags);
UtfConvertResult UtfConvert_32To8(const uint32 **sourceStart,
                                  const uint32 *sourceEnd,
                                  uint8 **targetStart, uint8 *targetEnd,
                                  UtfConvertFlags flags);
UtfConvertResult UtfConvert_32To16(const uint32 **sourceStart,
                                   const uint32 *sourceEnd,
                                   uint16 **targetStart, uint16 *targetEnd,
                                   UtfConvertFlags flags);

/*
 * TRUE when the UTF-8 sequence that starts at source lies wholly before
 * sourceEnd and is well formed (no overlong forms, no surrogates, nothing
 * above U+10FFFF).
 */
Bool UtfConvert_IsLegalUtf8Sequence(const uint8 *source, const uint8 *sourceEnd);

#ifdef __cplusplus
}
#endif

#endif /* UTF_CONVERT_H */
