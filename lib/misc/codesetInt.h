/*
 * codesetInt.h --
 *
 *    Private interface between the two implementations of the code-set
 *    layer.
 */

#ifndef CODESET_INT_H
#define CODESET_INT_H

#include <stddef.h>
#include "vm_basic_types.h"

/*
 * The growable output buffer of a conversion. Allocation failures are
 * reported, never panicked on.
 */
struct CodeSetBuffer {
   char *data;
   size_t size;
   size_t allocated;
};

/* Makes the allocation at least minAllocated bytes, growing by doubling. */
bool CodeSetBufferEnlarge(CodeSetBuffer *b, size_t minAllocated);
bool CodeSetBufferAppend(CodeSetBuffer *b, const void *data, size_t len);
void CodeSetBufferFree(CodeSetBuffer *b);
/* Hands a successful conversion to the caller with four zero bytes after
 * it; on failure frees the buffer. */
Bool CodeSetBufferFinalize(bool ok, CodeSetBuffer *b, char **bufOut,
                           size_t *sizeOut);

/* TRUE until CodeSet_Init finds ICU's data file. */
extern Bool codeSetDontUseIcu;

/* The iconv bodies. */
bool CodeSetOldGenericToGeneric(const char *codeIn, const char *bufIn,
                                size_t sizeIn, const char *codeOut,
                                uint32 mode, CodeSetBuffer *out);
bool CodeSetOldUtf16leToUtf8Buf(const char *bufIn, size_t sizeIn,
                                CodeSetBuffer *out);
bool CodeSetOldUtf8ToUtf16leBuf(const char *bufIn, size_t sizeIn,
                                CodeSetBuffer *out);
Bool CodeSetOldValidate(const char *buf, size_t size, const char *code);
Bool CodeSetOldIsEncodingSupported(const char *name);

#endif /* CODESET_INT_H */
