/*
 * codeset.h --
 *
 *    Conversion of byte buffers between encodings named by text, the
 *    process's current code set, and validation of a buffer in an encoding.
 *
 *    Two implementations serve the calls: ICU converters, when CodeSet_Init
 *    finds ICU's data file, and otherwise the system's iconv with own UTF-16
 *    and ASCII converters.
 *
 *    Every conversion takes (input, input length in bytes, out buffer,
 *    optional out length) and returns TRUE on success. The out buffer is a
 *    heap block the caller frees, followed by four zero bytes that the out
 *    length does not count. On failure the out buffer is NULL and the out
 *    length 0. Conversions never log.
 */

#ifndef CODESET_H
#define CODESET_H

#include <stddef.h>
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DynBuf DynBuf;

/* Conversion modes of the generic conversions. */
enum {
   CodeSetConvStrict = 0,      /* invalid or unmappable input fails */
   CodeSetConvSubstitute = 1,  /* replaced by a substitution character */
   CodeSetConvSkip = 2,        /* left out */
};

/* Start-up: always TRUE. ICU serves when <dir>/icudt44l.dat exists (dir
 * NULL: the installed ICU directory). */
Bool CodeSet_Init(const char *icuDataDir);
/* From now on iconv serves every call. */
void CodeSet_DontUseIcu(void);

/* The current code set's name, fixed on first use (owned by the layer). */
const char *CodeSet_GetCurrentCodeSet(void);

/* TRUE when the buffer is valid in the named encoding. */
Bool CodeSet_Validate(const char *buf, size_t size, const char *code);
/* TRUE when a converter for the name exists. */
Bool CodeSet_IsEncodingSupported(const char *name);

/* Between two named encodings in a mode (CodeSetConv*). */
Bool CodeSet_GenericToGeneric(const char *codeIn, const char *bufIn,
                              size_t sizeIn, const char *codeOut,
                              uint32 mode, char **bufOut, size_t *sizeOut);
/* The same, appending to a DynBuf. */
Bool CodeSet_GenericToGenericDb(const char *codeIn, const char *bufIn,
                                size_t sizeIn, const char *codeOut,
                                uint32 mode, DynBuf *db);

/* Fixed pairs, strict. */
Bool CodeSet_Utf8ToCurrent(const char *bufIn, size_t sizeIn,
                           char **bufOut, size_t *sizeOut);
Bool CodeSet_CurrentToUtf8(const char *bufIn, size_t sizeIn,
                           char **bufOut, size_t *sizeOut);
Bool CodeSet_Utf16leToUtf8(const char *bufIn, size_t sizeIn,
                           char **bufOut, size_t *sizeOut);
Bool CodeSet_Utf8ToUtf16le(const char *bufIn, size_t sizeIn,
                           char **bufOut, size_t *sizeOut);
Bool CodeSet_CurrentToUtf16le(const char *bufIn, size_t sizeIn,
                              char **bufOut, size_t *sizeOut);
Bool CodeSet_Utf16leToCurrent(const char *bufIn, size_t sizeIn,
                              char **bufOut, size_t *sizeOut);
Bool CodeSet_Utf16beToCurrent(const char *bufIn, size_t sizeIn,
                              char **bufOut, size_t *sizeOut);

/* Composed and decomposed UTF-8 forms: not available on this platform
 * (they panic). */
Bool CodeSet_Utf8FormDToUtf8FormC(const char *bufIn, size_t sizeIn,
                                  char **bufOut, size_t *sizeOut);
Bool CodeSet_Utf8FormCToUtf8FormD(const char *bufIn, size_t sizeIn,
                                  char **bufOut, size_t *sizeOut);
/* Last resort for a UTF-16 text that the current code set cannot hold:
 * there is none here, so always NULL. */
char *CodeSet_Utf16ToCurrentFallback(const utf16_t *utf16);

/*
 * The iconv implementation and its own converters.
 */
Bool CodeSetOld_Init(const char *icuDataDir);
Bool CodeSetOld_GenericToGenericDb(const char *codeIn, const char *bufIn,
                                   size_t sizeIn, const char *codeOut,
                                   uint32 mode, DynBuf *db);
Bool CodeSetOld_Utf16leToUtf8Db(const char *bufIn, size_t sizeIn, DynBuf *db);
Bool CodeSetOld_Utf8ToUtf16le(const char *bufIn, size_t sizeIn,
                              char **bufOut, size_t *sizeOut);
Bool CodeSetOld_Utf16beToUtf8(const char *bufIn, size_t sizeIn,
                              char **bufOut, size_t *sizeOut);
/* Mode 0 fails on a byte (sequence) of 0x80 or above; other modes leave it
 * out and, with bit 0 set, write U+FFFD (towards UTF-8) or 0x1A (towards
 * ASCII) in its place. */
Bool CodeSetOld_AsciiToUtf8(const char *bufIn, size_t sizeIn, uint32 mode,
                            char **bufOut, size_t *sizeOut);
Bool CodeSetOld_Utf8ToAscii(const char *bufIn, size_t sizeIn, uint32 mode,
                            char **bufOut, size_t *sizeOut);

#ifdef __cplusplus
}
#endif

#endif /* CODESET_H */
