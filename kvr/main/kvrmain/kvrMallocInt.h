/*
 * kvrMallocInt.h --
 *
 *    The pool allocator's consistency walk, for its tests.
 */

#ifndef KVR_MALLOC_INT_H
#define KVR_MALLOC_INT_H

#include "kvrMalloc.h"

/*
 * Walks every chunk of the block and checks the boundary tags, the
 * footers of in-use chunks and that the bins hold exactly the free chunks.
 * FALSE at the first inconsistency; otherwise the bytes in use (the
 * allocator's state included) and free.
 */
Bool KVRMallocCheckHeap(KVRMalloc *km, size_t *inUseBytes, size_t *freeBytes);

#endif /* KVR_MALLOC_INT_H */
