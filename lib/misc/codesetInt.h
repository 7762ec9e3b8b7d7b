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

#include "dynbuf.h"

/* Hands a successful conversion to the caller with four zero bytes after
 * it; on failure frees the buffer. */
Bool CodeSetDynBufFinalize(bool ok, DynBuf *b, char **bufOut, size_t *sizeOut);

/*
 * Runs fill, a conversion appending to a fresh buffer, and hands the
 * result over as CodeSetDynBufFinalize does.
 */
template <typename Fill>
static inline Bool
CodeSetConvertAlloc(Fill fill, char **bufOut, size_t *sizeOut)
{
   DynBuf b;
   DynBuf_Init(&b);
   bool ok = fill(&b);
   return CodeSetDynBufFinalize(ok, &b, bufOut, sizeOut);
}

/*
 * UTF-8, ISO-8859-1 and ASCII among themselves without a converter,
 * appending to out: the bytes of the strict conversion, which the lenient
 * modes also give for such input. FALSE, with out as it was, when either
 * code set is another one or the input does not convert strictly; the
 * caller's converter then has the last word.
 */
Bool CodeSetFastConvert(const char *codeIn, const char *bufIn, size_t sizeIn,
                        const char *codeOut, DynBuf *out);

/* TRUE until CodeSet_Init finds ICU's data file. */
extern Bool codeSetDontUseIcu;

/*
 * The iconv conversion as it is without the fast paths and the cached
 * descriptors: one descriptor opened for the call. Tests compare the fast
 * forms with it.
 */
Bool CodeSetOldConvertUncached(const char *codeIn, const char *bufIn,
                               size_t sizeIn, const char *codeOut, uint32 mode,
                               DynBuf *out);

/*
 * The ICU conversion as it is without the fast paths and the cached
 * converters: two converters opened for the call. Tests compare the fast
 * forms with it.
 */
Bool CodeSetIcuConvertUncached(const char *codeIn, const char *bufIn,
                               size_t sizeIn, const char *codeOut, uint32 mode,
                               DynBuf *out);

/* The iconv bodies. */
Bool CodeSetOldValidate(const char *buf, size_t size, const char *code);
Bool CodeSetOldIsEncodingSupported(const char *name);

#endif /* CODESET_INT_H */
