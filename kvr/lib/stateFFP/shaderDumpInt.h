/*
 * shaderDumpInt.h --
 *
 *    What the dumps share: appending one formatted piece to a text and
 *    logging a text that may be longer than one log message.
 */

#ifndef SHADER_DUMP_INT_H
#define SHADER_DUMP_INT_H

#include <stdarg.h>
#include <stddef.h>

#include "dynbuf.h"
#include "vm_basic_types.h"

/*
 * Formats one piece into a buffer of pieceSize bytes and appends it. A
 * piece that does not fit is cut at a character boundary, or dropped
 * whole when dropLong. Growth failures leave the text shorter.
 */
void ShaderDump_AppendV(DynBuf *buf, size_t pieceSize, bool dropLong,
                        const char *fmt, va_list args) PRINTF_LIKE(4, 0);

/*
 * Logs text at info level: in one message when it fits in one, else one
 * message per line. Frees the text.
 */
void ShaderDump_LogText(char *text);

#endif /* SHADER_DUMP_INT_H */
