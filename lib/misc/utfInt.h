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

#endif /* UTF_INT_H */
