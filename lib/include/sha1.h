/*
 * sha1.h --
 *
 *    Incremental SHA-1. The context lives with the caller; nothing is
 *    allocated and no global state is kept.
 */

#ifndef SHA1_H
#define SHA1_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SHA1_HASH_LEN 20

typedef struct Sha1HashContext {
   uint32 state[5];
   uint32 count[2]; /* bits hashed so far, low word first */
   uint8 buffer[64]; /* pending input of an incomplete block */
} Sha1HashContext;

void Sha1Hash_Init(Sha1HashContext *ctx);
void Sha1Hash_Update(Sha1HashContext *ctx, const void *data, size_t len);
/* Writes the digest and clears the whole context. */
void Sha1Hash_Final(uint8 digest[SHA1_HASH_LEN], Sha1HashContext *ctx);

#ifdef __cplusplus
}
#endif

#endif /* SHA1_H */
