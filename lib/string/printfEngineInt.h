/*
 * printfEngineInt.h --
 *
 *    The printf engine's own routines (number and exponent text, wide
 *    strings, floating-point digits) and its output sink, for the engine
 *    and its tests.
 */

#ifndef PRINTF_ENGINE_INT_H
#define PRINTF_ENGINE_INT_H

#include <stdint.h>
#include <wchar.h>

#include "printfEngine.h"

#ifdef __cplusplus
extern "C" {
#endif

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

#ifdef __cplusplus
}
#endif

#endif /* PRINTF_ENGINE_INT_H */
