/*
 * escape.h --
 *
 *    Escaping and unescaping of byte strings: hexadecimal escapes with a
 *    chosen escape character and their reverse, and small quoting helpers
 *    for shell words, patterns and comma-separated lists.
 *
 *    Every result that is a new string is a NUL-terminated heap block that
 *    the caller frees; the optional sizeOut receives its length without the
 *    terminator. They answer NULL when memory runs out.
 */

#ifndef ESCAPE_H
#define ESCAPE_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Each byte b of the buffer with bytesToEsc[b] non-zero (a table of 256
 * flags) becomes escStr followed by two upper-case hexadecimal digits.
 */
char *Escape_DoString(const char *escStr, const int *bytesToEsc,
                      const void *bufIn, size_t sizeIn, size_t *sizeOut);
/* Escape_DoString with the one-character prefix escChar. */
char *Escape_HexWithChar(char escChar, const int *bytesToEsc,
                         const void *bufIn, size_t sizeIn, size_t *sizeOut);
/*
 * Reverse of Escape_HexWithChar: escChar and two hexadecimal digits (either
 * case) become that byte; an escape character not followed by two digits
 * is kept as it is.
 */
char *Escape_UndoHex(char escChar, const void *bufIn, size_t sizeIn,
                     size_t *sizeOut);
/* Escape_UndoHex into dst with its terminator; FALSE when it does not fit. */
Bool Escape_UndoHexToBuffer(char escChar, const void *bufIn, size_t sizeIn,
                            char *dst, size_t dstSize);

/* Leaves out each carriage return that directly precedes a line feed. */
char *Escape_StripCR(const void *bufIn, size_t sizeIn, size_t *sizeOut);
/* The text as one single-quoted shell word: it's becomes 'it'"'"'s'. */
char *Escape_ShellSingleQuote(const void *bufIn, size_t sizeIn,
                              size_t *sizeOut);
/* A backslash before each of $ * . [ \ ] ^. */
char *Escape_BackslashSpecial(const void *bufIn, size_t sizeIn,
                              size_t *sizeOut);

/*
 * First occurrence of wanted in str that is not escaped by escChar (an
 * escape character and the character after it are one unit), or NULL.
 */
char *Escape_FindUnescaped(char escChar, const char *str, char wanted);
/* New string with each escape character removed and the next one kept. */
char *Escape_Undo(char escChar, const char *str);
/*
 * Resolves "\n", "\\" and a backslash followed by three octal digits in
 * place; any other backslash is kept as it is.
 */
void Escape_UnescapeCInPlace(char *str);
/* A backslash before each ',' and each '\'; NULL for NULL. */
char *Escape_Comma(const char *str);

#ifdef __cplusplus
}
#endif

#endif /* ESCAPE_H */
