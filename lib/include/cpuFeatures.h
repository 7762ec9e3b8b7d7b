/*
 * cpuFeatures.h --
 *
 *    The vector instruction sets this processor runs and the operating
 *    system saves, for the code that picks a faster form at run time.
 */

#ifndef CPU_FEATURES_H
#define CPU_FEATURES_H

#include "vm_basic_types.h"

enum {
   CPU_FEATURE_SSE41 = 1 << 0,      /* SSE4.1 and SSSE3 */
   CPU_FEATURE_PCLMUL = 1 << 1,     /* carry-less multiplication, 128 bits */
   CPU_FEATURE_AVX2 = 1 << 2,       /* AVX2 with the YMM state saved */
   CPU_FEATURE_AVX512 = 1 << 3,     /* AVX-512 F, BW and VL with the ZMM state saved */
   CPU_FEATURE_AVX512VBMI = 1 << 4, /* byte permutes of AVX-512 */
   CPU_FEATURE_VPCLMULQDQ = 1 << 5, /* carry-less multiplication of whole vectors */
};

/* The CPU_FEATURE_* bits, worked out once. */
uint32 CpuFeaturesGet(void);

#endif /* CPU_FEATURES_H */
