/*
 * utfInt.h --
 *
 *    The forms of UTF-8 validation behind UTF8_IsValid*: the byte-class
 *    automaton, which serves short input and is the reference, and vector
 *    forms that check 16 or 32 bytes per step. Each answers exactly as
 *    the automaton does.
 */

#ifndef UTF_INT_H
#define UTF_INT_H

#include <stddef.h>

#include "utfConvert.h"
#include "vm_basic_types.h"

typedef Bool (*UtfValidateFn)(const uint8 *p, size_t len, Bool noNul);

/* The byte-class automaton. */
Bool UtfValidateScalar(const uint8 *p, size_t len, Bool noNul);

/*
 * Vector forms; call them only when CpuFeaturesGet has CPU_FEATURE_SSE41
 * or CPU_FEATURE_AVX2.
 */
Bool UtfValidateSse41(const uint8 *p, size_t len, Bool noNul);
Bool UtfValidateAvx2(const uint8 *p, size_t len, Bool noNul);

/* The fastest form this processor runs. */
UtfValidateFn UtfBestValidator(void);

/*
 * UtfConvert_8To16 and UtfConvert_8To32 without their fast path for
 * well-formed input: the checking loop alone, which tests set beside them.
 */
UtfConvertResult UtfConvertPlain8To16(const uint8 **sourceStart, const uint8 *sourceEnd,
                                      uint16 **targetStart, uint16 *targetEnd,
                                      UtfConvertFlags flags);
UtfConvertResult UtfConvertPlain8To32(const uint8 **sourceStart, const uint8 *sourceEnd,
                                      uint32 **targetStart, uint32 *targetEnd,
                                      UtfConvertFlags flags);

#endif /* UTF_INT_H */
