/*
 * printfEngine.h --
 *
 *    The system's own printf engine. Every formatting operation of the
 *    system ends here: the bounded string operations (str.h) are its front
 *    ends.
 *
 *    The dialect is the POSIX format language with positional arguments,
 *    plus: the size prefixes I, I32, I64, Z and q (and L for long long
 *    integers); %p in upper-case hexadecimal without "0x"; %S and %ls
 *    converting UTF-32 to UTF-8 whatever the locale; a string precision that
 *    never cuts a UTF-8 character; "(null)" for NULL strings; the '0' flag
 *    padding strings and characters too; floating-point digits from the
 *    system library's ecvt_r and fcvt_r; no %a; unknown conversions printed
 *    as they are.
 */

#ifndef PRINTF_ENGINE_H
#define PRINTF_ENGINE_H

#include <wchar.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * When *outBuf holds a buffer of bufSize bytes, at most bufSize - 1 bytes of
 * text and a NUL are written (nothing at all for size 0); the rest is
 * dropped silently. When *outBuf holds NULL the engine allocates the result
 * (bufSize is ignored) and stores it in *outBuf on success; the caller frees
 * it. The result is the length of the complete text without the NUL, or -1
 * on failure, after which nothing stays allocated and *outBuf is unchanged.
 */

/* Current locale: grouping, thousands separator and decimal point. */
int Printf_Vformat(char **outBuf, size_t bufSize, const char *fmt,
                   va_list args) PRINTF_LIKE(3, 0);
/* C locale: no grouping, thousands separator ',', decimal point '.'. */
int Printf_VformatCLocale(char **outBuf, size_t bufSize, const char *fmt,
                          va_list args) PRINTF_LIKE(3, 0);
/*
 * The engine with explicit locale parameters. grouping is a string of group
 * sizes as the C library's localeconv describes it (NULL or "" for none);
 * only the first byte of decimalPoint is used.
 */
int PrintfCore(char **outBuf, const char *grouping, char thousandsSep,
               const char *decimalPoint, size_t bufSize, const char *fmt,
               va_list args) PRINTF_LIKE(6, 0);

#ifdef __cplusplus
}
#endif

#endif /* PRINTF_ENGINE_H */
