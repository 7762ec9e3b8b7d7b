/*
 * sha1Int.h --
 *
 *    The SHA-1 block compressions, shared with the tests so that the
 *    portable rounds and the instruction-set ones can be checked against
 *    each other.
 */

#ifndef SHA1INT_H
#define SHA1INT_H

#include "vm_basic_types.h"

/* The best compression this processor has, over whole 64-byte blocks. */
void Sha1HashTransform(uint32 state[5], const uint8 *data, size_t blocks);
void Sha1HashTransformPortable(uint32 state[5], const uint8 *data,
                               size_t blocks);

#endif /* SHA1INT_H */
