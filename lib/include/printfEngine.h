/*
 * printfEngine.h --
 *
 *    The system's own printf engine. Every formatting operation of the
 *    system ends here: the bounded string operations (str.h) are its front
 *    ends, and the message formatter reuses the shared routines declared at
 *    the bottom of this file.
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

/*
 * Routines shared with the message formatter.
 */

/* Room that PrintfNumberToText may use below the end pointer. */
#define PRINTF_CONV_BUF 100

/*
 * Writes the digits of value backwards ending at end (base 8, 10 or 16) and
 * returns the first character. octalZero puts a '0' in front of octal
 * digits that do not begin with one; with doGrouping, decimal digits get
 * sep between the groups that grouping describes.
 */
char *PrintfNumberToText(uint64 value, char *end, int base, Bool octalZero,
                         const char *digitSet, Bool doGrouping, char sep,
                         const char *grouping);
char *PrintfUintmaxToText(uintmax_t value, char *end, int base,
                          Bool octalZero, const char *digitSet,
                          Bool doGrouping, char sep, const char *grouping);

/* Writes letter, sign and at least two exponent digits; returns the length. */
int PrintfExponentText(char *buf, int exponent, int letter);

/*
 * UTF-32 to a new UTF-8 string of at most limit bytes (-1 for no limit),
 * never splitting a character; bad code points become U+FFFD. NULL when
 * memory runs out. The result ends with four zero bytes.
 */
char *PrintfWideToUtf8(const wchar_t *wide, int limit);

#define PRINTF_DIGITS_SIGNIFICANT 2 /* ecvt_r: count significant digits */
#define PRINTF_DIGITS_FRACTION    3 /* fcvt_r: count fraction digits */

/*
 * New string of the decimal digits of value without trailing zeros (freed
 * with free), or NULL. *decpt receives the position of the decimal point
 * relative to the first digit, *sign whether the value is negative and
 * *digitsEnd the end of the digits. Infinity and NaN give their names.
 */
char *PrintfDigits(int mode, int ndigits, int *decpt, Bool *sign,
                   char **digitsEnd, double value);
char *PrintfDigitsLongDouble(int mode, int ndigits, int *decpt, Bool *sign,
                             char **digitsEnd, long double value);

/* Output of one formatting call. */
typedef struct PrintfSink {
   Bool allocating; /* the buffer belongs to the engine and grows */
   Bool error;      /* a growth failed */
   char *buf;
   size_t size;
   size_t index;    /* bytes written so far */
} PrintfSink;

#define PRINTF_GATHER_MAX 8

/* Pending pieces of output, copied once into the sink by PrintfFlush. */
typedef struct PrintfGather {
   struct {
      const char *base;
      size_t len;
   } piece[PRINTF_GATHER_MAX];
   int count;
   size_t pending;
} PrintfGather;

/* Writes the pending pieces into the sink and empties the list; non-zero
 * when the allocated buffer could not grow. */
int PrintfFlush(PrintfSink *sink, PrintfGather *gather);

/* Adds a piece, flushing when the list is full; non-zero on failure. */
static inline int
PrintfAddPiece(PrintfSink *sink, PrintfGather *gather, const char *base,
               size_t len)
{
   if (len == 0) {
      return 0;
   }
   gather->piece[gather->count].base = base;
   gather->piece[gather->count].len = len;
   gather->pending += len;
   if (++gather->count == PRINTF_GATHER_MAX) {
      return PrintfFlush(sink, gather);
   }
   return 0;
}

#ifdef __cplusplus
}
#endif

#endif /* PRINTF_ENGINE_H */
