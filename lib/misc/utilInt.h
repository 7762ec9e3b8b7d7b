/*
 * utilInt.h --
 *
 *    The forms of CRC-32 behind Util_Crc32, so that tests can set each
 *    beside the plain one.
 */

#ifndef UTIL_INT_H
#define UTIL_INT_H

#include <stddef.h>

#include "vm_basic_types.h"

typedef enum UtilCrc32Form {
   UTIL_CRC32_TABLES,      /* eight table lookups per 8 bytes */
   UTIL_CRC32_CLMUL,       /* 128-bit carry-less folding */
   UTIL_CRC32_VPCLMULQDQ,  /* 512-bit carry-less folding (AVX-512) */
} UtilCrc32Form;

/*
 * Advances the running (inverted) CRC state over n bytes with a form the
 * processor has (UtilCrc32BestForm or a plainer one).
 */
uint32 UtilCrc32Run(UtilCrc32Form form, uint32 crc, const uint8 *p, size_t n);
UtilCrc32Form UtilCrc32BestForm(void);

#endif /* UTIL_INT_H */
