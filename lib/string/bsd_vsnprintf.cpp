/*
 * bsd_vsnprintf.cpp --
 *
 *    The printf engine. One pass walks the format; literal runs, padding
 *    (from constant arrays) and converted texts are copied once, straight
 *    into the output. A format that uses positional arguments is
 *    scanned once more from its start, the first time a position is met, to
 *    learn the type of every position and fetch them all into a table.
 */

#include <charconv>
#include <langinfo.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "printfEngineInt.h"
#include "str.h"
#include "strInt.h"
#include "utfConvert.h"
#include "vm_assert.h"

/* Padding is emitted from these, at most 16 bytes per piece. */
static const char printfBlanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
// PrintfPadSlow writes up to 16 bytes at a time from these arrays, so they must not be made
// shorter than its piece size.
static const char printfZeroes[16] = {'0', '0', '0', '0', '0', '0', '0', '0',
                                      '0', '0', '0', '0', '0', '0', '0', '0'};
static const char printfLowerDigits[] = "0123456789abcdef";
static const char printfUpperDigits[] = "0123456789ABCDEF";
// Treated like any other string: "%.3s" with a null pointer prints just its first three bytes.
static const char printfNullText[] = "(null)";

/* Pairs of decimal digits, for converting two digits per division. */
static const char printfDigitPairs[201] =
   "00010203040506070809101112131415161718192021222324252627282930313233343536"
   "37383940414243444546474849505152535455565758596061626364656667686970717273"
   "7475767778798081828384858687888990919293949596979899";

/* Buffer of the digit generator, as large as the longest fixed text. */
#define PRINTF_DIGIT_BUF 349
/* Fraction digits the system's fixed conversion delivers at most. */
#define PRINTF_MAX_FCVT_DIGITS 17
/* A group size that ends grouping. */
#define PRINTF_GROUP_END 127

// One bit per flag or size modifier. PrintfParseSpec turns a second 'h' or 'l' into the CHARINT or
// LLONGINT bit and removes the first bit, so the two sizes of a pair come from different bits.
enum {
   PF_ALT = 0x0001,      /* '#' */
   PF_LADJUST = 0x0002,  /* '-' */
   PF_ZEROPAD = 0x0004,  /* '0' */
   PF_GROUPING = 0x0008, /* '\'' */
   PF_CHARINT = 0x0010,  /* hh */
   PF_SHORTINT = 0x0020, /* h */
   PF_LONGINT = 0x0040,  /* l */
   PF_LLONGINT = 0x0080, /* ll, L, q, I64 */
   PF_SIZET = 0x0100,    /* z, Z, I */
   PF_PTRDIFFT = 0x0200, /* t */
   PF_INTMAXT = 0x0400,  /* j */
};
// The sizes that are fetched as 64 bits. The engine and PrintfConvClass must both use this mask;
// if they disagreed, the positional scan would step through the argument list differently from the
// types the engine expects.
#define PF_INT64 (PF_LONGINT | PF_LLONGINT | PF_SIZET | PF_PTRDIFFT | PF_INTMAXT)

/* How each argument position is fetched from the argument list. */
enum PrintfClass : uint8 {
   PC_UNUSED = 0, /* fetched as an int */
   PC_INT,
   PC_INT64, /* 64-bit integers and every pointer */
   PC_DOUBLE,
   PC_LDOUBLE,
};

// One slot of the positional table. Which member is valid follows from the class recorded for the
// position; ints and pointers are kept in i.
union PrintfArg {
   int64 i;
   double d;
   long double ld;
};

// Slot 0 is not a position, so formats with positions up to 7 do without an allocation.
#define PRINTF_LOCAL_ARGS 8

/* Where arguments come from: the list in order, or the positional table. */
struct PrintfArgs {
   // Read in order as long as table is NULL.
   va_list ap;
   va_list orig; /* the list as the call received it, for the scan */
   const char *fmt0;
   // NULL until the first position is met. From then on every fetch goes through the table, also
   // for conversions that name no position.
   PrintfArg *table;
   int tableSize;
   // Counts from 1, like the positions in a format.
   int nextArg;
   PrintfArg local[PRINTF_LOCAL_ARGS];
};

/* Type table of the positional scan. */
struct PrintfTypes {
   uint8 local[PRINTF_LOCAL_ARGS];
   // Points at local until a position of 8 or more is recorded, and at allocated memory
   // afterwards.
   uint8 *types;
   int size;
   int highest;
};

/* One parsed conversion specification. */
struct PrintfSpec {
   int flags;
   // 64 bits wide, so that negating the smallest int from a '*' gives 2147483648, which the engine
   // can then refuse as too large.
   int64 width;
   int64 prec; /* -1: none */
   // The character to print before a number: '+', ' ' or '-', or '\0' for none. Conversions
   // without a sign clear it.
   char sign;
   char conv; /* '\0': the format ended */
   Bool bad;  /* a number beyond the int range */
};

struct PrintfLocale {
   const char *grouping;
   char sep;
   char decimal;
   // FALSE delays the nl_langinfo calls until grouping or a decimal point is needed.
   Bool loaded;
};

struct PrintfCtx {
   PrintfSink sink;
   PrintfLocale loc;
   // Owned by the engine: freed before the next wide string is converted and again at the end.
   char *wide; /* text of the last %S */
   char digits[PRINTF_DIGIT_BUF];
};

static const PrintfArg printfZeroArg = {0};

static void PrintfScanArgs(PrintfArgs *args);

/*
 *-----------------------------------------------------------------------------
 * Output
 *-----------------------------------------------------------------------------
 */

/*
 * Copies len bytes into the sink. A fixed buffer keeps what fits before its
 * last byte; an allocated one grows to the smallest multiple of its size
 * that holds the text and a NUL. Non-zero when growing failed.
 */
static inline int
PrintfSinkWrite(PrintfSink *sink, const char *p, size_t len)
{
   // The extra byte keeps room for the final NUL, so after each write index is still below a
   // non-zero size.
   if (UNLIKELY(sink->index + len + 1 > sink->size)) {
      if (sink->allocating) {
         size_t need = sink->index + len + 1;
         // With a size of 64, a need of 71 bytes gives 128. The new size is the step of the next
         // growth, so a need of 130 then gives 256.
         size_t newSize = (need + sink->size - 1) / sink->size * sink->size;
         char *grown = (char *)realloc(sink->buf, newSize);

         if (grown == NULL) {
            // The old buffer stays valid when realloc fails; the engine frees it on its failure
            // path.
            sink->error = TRUE;
            return -1;
         }
         sink->buf = grown;
         sink->size = newSize;
      } else {
         // With size 8 and index 5, two more bytes fit and the last is left for the NUL. Dropping
         // text is not an error: the engine keeps counting the full length. For a size of 0
         // nothing is copied.
         len = sink->size > sink->index + 1 ? sink->size - sink->index - 1 : 0;
      }
   }
   memcpy(sink->buf + sink->index, p, len);
   sink->index += len;
   return 0;
}

/*
 * The engine copies each piece straight into the sink: nothing is staged
 * in between, and a conversion's text may live in a buffer that the next
 * conversion reuses.
 */
static inline int
PrintfPut(PrintfCtx *ctx, const char *p, size_t len)
{
   return PrintfSinkWrite(&ctx->sink, p, len);
}

// Writes the padding in pieces: 40 characters go out as 16, 16 and 8.
static int
PrintfPadSlow(PrintfCtx *ctx, int64 n, const char *with)
{
   /* Padding that a fixed buffer would drop need not be written. */
   if (!ctx->sink.allocating) {
      size_t used = ctx->sink.index + 1;
      // Without this limit a width of two thousand million would loop through millions of empty
      // writes once a small buffer is full.
      int64 room = used < ctx->sink.size ? (int64)(ctx->sink.size - used) : 0;
      n = MIN(n, room);
   }
   while (n > 0) {
      size_t len = n > 16 ? 16 : (size_t)n;
      if (PrintfPut(ctx, with, len) != 0) {
         return -1;
      }
      n -= (int64)len;
   }
   return 0;
}

// A zero or negative count writes nothing, so callers can pass a difference such as width less
// size without testing it.
static inline int
PrintfPad(PrintfCtx *ctx, int64 n, const char *with)
{
   return n > 0 ? PrintfPadSlow(ctx, n, with) : 0;
}

/* Prints up to len bytes of [p, end) and pads the rest of len with '0's. */
static int
PrintfPutAndPad(PrintfCtx *ctx, const char *p, const char *end, int64 len)
{
   int64 have = end - p;

   if (have > len) {
      have = len;
   }
   // p can lie beyond end when the grouping loop of PrintfFloatEmit has moved past the significant
   // digits; the whole length then becomes zeros.
   if (have < 0) {
      have = 0;
   }
   if (PrintfPut(ctx, p, (size_t)have) != 0) {
      return -1;
   }
   return PrintfPad(ctx, len - have, printfZeroes);
}

/*
 *-----------------------------------------------------------------------------
 * Shared text routines
 *-----------------------------------------------------------------------------
 */

char *
PrintfNumberToText(uint64 value, char *end, int base, Bool octalZero,
                   const char *digitSet, Bool doGrouping, char sep,
                   const char *grouping)
{
   // Writes backwards from end and returns the start of the text. No NUL is added; the length is
   // end less the result.
   char *cp = end;

   switch (base) {
   case 10:
      // A single digit needs no separator, so this shortcut also holds when grouping is asked for.
      if (value < 10) {
         *--cp = (char)('0' + value);
         return cp;
      }
      if (!doGrouping) {
         // Two digits per division: 12345 gives "45", then "23", and the 1 left over is written
         // last. A pair's index is twice its value, so 45 starts at 90.
         while (value >= 100) {
            unsigned pair = (unsigned)(value % 100) * 2;
            value /= 100;
            cp -= 2;
            cp[0] = printfDigitPairs[pair];
            cp[1] = printfDigitPairs[pair + 1];
         }
         if (value >= 10) {
            cp -= 2;
            cp[0] = printfDigitPairs[value * 2];
            cp[1] = printfDigitPairs[value * 2 + 1];
         } else {
            *--cp = (char)('0' + value);
         }
         return cp;
      } else {
         // Read as unsigned bytes, since each byte is a group size and the sign of char differs
         // between platforms.
         const uint8 *grp = (const uint8 *)grouping;
         unsigned ndig = 0;

         do {
            *--cp = (char)('0' + value % 10);
            ndig++;
            // value still contains the digit just written, so above 9 means that more digits
            // follow. For 1234567 with groups of 3 the result is "1,234,567", while 567 gets no
            // leading separator.
            if (*grp != PRINTF_GROUP_END && ndig == *grp && value > 9) {
               *--cp = sep;
               ndig = 0;
               // The last group size is not left behind, so it repeats for the remaining digits.
               if (grp[1] != '\0') {
                  grp++;
               }
            }
            value /= 10;
         } while (value != 0);
      }
      break;
   case 8:
      do {
         *--cp = (char)('0' + (value & 7));
         value >>= 3;
      } while (value != 0);
      // For the '#' flag: 8 becomes "010", while 0 is already "0" and gets no second zero.
      if (octalZero && *cp != '0') {
         *--cp = '0';
      }
      break;
   case 16:
      do {
         *--cp = digitSet[value & 15];
         value >>= 4;
      } while (value != 0);
      break;
   default:
      abort();
   }
   if (end - cp > PRINTF_CONV_BUF) {
      abort();
   }
   return cp;
}

char *
PrintfUintmaxToText(uintmax_t value, char *end, int base, Bool octalZero,
                    const char *digitSet, Bool doGrouping, char sep,
                    const char *grouping)
{
   return PrintfNumberToText((uint64)value, end, base, octalZero, digitSet,
                             doGrouping, sep, grouping);
}

// Writes the letter, the sign and at least two digits: 5 gives "e+05" and -123 gives "e-123".
// Returns the length and adds no NUL. At most 12 bytes are written.
int
PrintfExponentText(char *buf, int exponent, int letter)
{
   char digits[12];
   char *t = digits + sizeof digits;
   char *p = buf;
   unsigned e;

   *p++ = (char)letter;
   if (exponent < 0) {
      *p++ = '-';
      // Negating as unsigned also works for the smallest int, whose positive value an int cannot
      // hold.
      e = 0u - (unsigned)exponent;
   } else {
      *p++ = '+';
      e = (unsigned)exponent;
   }
   do {
      *--t = (char)('0' + e % 10);
      e /= 10;
   } while (e != 0);
   if (digits + sizeof digits - t < 2) {
      *--t = '0';
   }
   while (t < digits + sizeof digits) {
      *p++ = *t++;
   }
   return (int)(p - buf);
}

// Returns allocated UTF-8 text that the caller frees, or NULL when memory runs out. limit is a
// number of bytes, not characters; a negative one means no limit.
char *
PrintfWideToUtf8(const wchar_t *wide, int limit)
{
   size_t count = wcslen(wide);
   // A code point takes up to four bytes in UTF-8, so this holds the whole text; a smaller limit
   // lowers it.
   size_t cap = count * 4;

   if (limit >= 0 && (size_t)limit < cap) {
      cap = (size_t)limit;
   }
   for (;;) {
      uint8 *buf = (uint8 *)malloc(cap + 4);
      // The conversion moves src and dst forward, so both are set afresh for each attempt.
      const uint32 *src = (const uint32 *)wide;
      uint8 *dst = buf;
      UtfConvertResult r;

      if (buf == NULL) {
         return NULL;
      }
      r = UtfConvert_32To8(&src, src + count, &dst, buf + cap, UTFCONV_LENIENT);
      switch (r) {
      case UTFCONV_OK:
      case UTFCONV_SOURCE_ILLEGAL:
      case UTFCONV_SOURCE_EXHAUSTED:
         break;
      case UTFCONV_TARGET_EXHAUSTED:
         // Running out of room at the limit is the expected cut and the text is kept. Below the
         // limit, or without one, the buffer is doubled and the conversion starts again.
         if (limit < 0 || cap < (size_t)limit) {
            free(buf);
            cap *= 2;
            if (limit >= 0 && cap > (size_t)limit) {
               cap = (size_t)limit;
            }
            continue;
         }
         break;
      default:
         NOT_IMPLEMENTED();
      }
      // These four bytes lie beyond cap in the worst case, which is what the extra 4 in the
      // allocation are for.
      memset(dst, 0, 4);
      return (char *)buf;
   }
}

/*
 * Fixed-point digits exactly as the system's fcvt_r gives them for a finite
 * non-negative value: the correctly rounded text of "%.*f", capped at the
 * same number of fraction digits, with the decimal point removed and, for
 * values below 1, the leading zeros moved into the decimal exponent. The
 * system's routine formats through the C library's printf; this produces
 * the same digits without it. Answers FALSE when the buffer is too small.
 */
static Bool
PrintfFixedDigits(double value, int ndigits, int *decpt, char *buf, size_t len)
{
   // Digits beyond the cap are not generated here; PrintfPutAndPad fills the rest of the precision
   // with zeros.
   int nd = MIN(ndigits, PRINTF_MAX_FCVT_DIGITS);
   std::to_chars_result r =
      std::to_chars(buf, buf + len - 1, value, std::chars_format::fixed, nd);
   char *text = buf;
   char *point;
   char *frac;
   int intDigits;

   if (r.ec != std::errc()) {
      return FALSE;
   }
   *r.ptr = '\0';
   point = (char *)memchr(buf, '.', (size_t)(r.ptr - buf));
   // Without fraction digits there is no point: 123.4 with precision 0 gives "123" and a decimal
   // exponent of 3.
   if (point == NULL) {
      *decpt = (int)(r.ptr - buf);
      return TRUE;
   }
   intDigits = (int)(point - buf);
   frac = point + 1;
   // 0.0042 with 6 digits is "0.004200": two zeros are skipped, leaving "4200" with exponent -2.
   // If the whole fraction is zeros, the loop stops at the NUL and the digits are empty. A true
   // zero is left out, since its digits have no first non-zero one.
   if (intDigits == 1 && buf[0] == '0' && value != 0.0) {
      intDigits = 0;
      while (*frac == '0') {
         frac++;
         intDigits--;
      }
      text = buf;
   } else {
      // Above 1 the fraction slides over the point: "12.500000" becomes "12500000" with exponent
      // 2.
      text = buf + intDigits;
   }
   // The extra byte moves the NUL along. The areas overlap, so memcpy would not do.
   memmove(text, frac, (size_t)(r.ptr - frac) + 1);
   *decpt = intDigits;
   return TRUE;
}

/*
 * Digits of value into buf (PRINTF_DIGIT_BUF bytes), trailing zeros
 * removed; returns buf or NULL when the digit generator failed.
 */
static char *
PrintfDigitsInto(char *buf, int mode, int ndigits, int *decpt, Bool *sign,
                 char **digitsEnd, double value)
{
   int neg = 0;
   size_t len;

   if (mode == PRINTF_DIGITS_FRACTION && isfinite(value) && ndigits >= 0) {
      // The sign is taken apart from the digits, by its bit, so that negative zero keeps its
      // minus.
      neg = signbit(value) != 0;
      // fcvt_r runs just when the faster routine found the buffer too small; NULL follows if both
      // fail.
      if (!PrintfFixedDigits(fabs(value), ndigits, decpt, buf,
                             PRINTF_DIGIT_BUF) &&
          fcvt_r(value, ndigits, decpt, &neg, buf, PRINTF_DIGIT_BUF) != 0) {
         return NULL;
      }
   } else if (mode == PRINTF_DIGITS_FRACTION) {
      if (fcvt_r(value, ndigits, decpt, &neg, buf, PRINTF_DIGIT_BUF) != 0) {
         return NULL;
      }
   } else if (ecvt_r(value, ndigits, decpt, &neg, buf, PRINTF_DIGIT_BUF) != 0) {
      return NULL;
   }
   len = strlen(buf);
   // "12500000" shrinks to "125" while the exponent stays, so the emitter can restore the zeros.
   // The digits of zero become an empty text, which callers must expect.
   while (len > 0 && buf[len - 1] == '0') {
      len--;
   }
   buf[len] = '\0';
   *sign = neg != 0;
   *digitsEnd = buf + len;
   return buf;
}

// Gives the digits in memory of their own, which the caller frees. NULL means that the generator
// or the copy failed; digitsEnd is set just on success and points into the copy.
char *
PrintfDigits(int mode, int ndigits, int *decpt, Bool *sign, char **digitsEnd,
             double value)
{
   char buf[PRINTF_DIGIT_BUF];
   char *end;
   char *copy;

   if (PrintfDigitsInto(buf, mode, ndigits, decpt, sign, &end, value) == NULL) {
      return NULL;
   }
   copy = strdup(buf);
   if (copy != NULL) {
      *digitsEnd = copy + (end - buf);
   }
   return copy;
}

char *
PrintfDigitsLongDouble(int mode, int ndigits, int *decpt, Bool *sign,
                       char **digitsEnd, long double value)
{
   // The value is narrowed to double first, so digits beyond double precision are lost and a value
   // beyond its range becomes infinity.
   return PrintfDigits(mode, ndigits, decpt, sign, digitsEnd, (double)value);
}

/*
 *-----------------------------------------------------------------------------
 * Arguments
 *-----------------------------------------------------------------------------
 */

static inline const PrintfArg *
PrintfArgSlot(PrintfArgs *args)
{
   // Moves on to the next position, so a conversion without its own position takes the one after
   // the last.
   int n = args->nextArg++;

   // A position outside the table reads as zero instead of memory beyond it.
   if (n <= 0 || n >= args->tableSize) {
      return &printfZeroArg;
   }
   return &args->table[n];
}

static inline int
PrintfGetInt(PrintfArgs *args)
{
   if (args->table == NULL) {
      args->nextArg++;
      return va_arg(args->ap, int);
   }
   return (int)PrintfArgSlot(args)->i;
}

static inline int64
PrintfGetInt64(PrintfArgs *args)
{
   if (args->table == NULL) {
      args->nextArg++;
      return va_arg(args->ap, int64);
   }
   return PrintfArgSlot(args)->i;
}

static inline void *
PrintfGetPointer(PrintfArgs *args)
{
   if (args->table == NULL) {
      args->nextArg++;
      return va_arg(args->ap, void *);
   }
   // The scan stored pointers as 64-bit integers, so the value is converted back here.
   return (void *)(intptr_t)PrintfArgSlot(args)->i;
}

static inline double
PrintfGetDouble(PrintfArgs *args)
{
   if (args->table == NULL) {
      args->nextArg++;
      return va_arg(args->ap, double);
   }
   return PrintfArgSlot(args)->d;
}

static inline long double
PrintfGetLongDouble(PrintfArgs *args)
{
   if (args->table == NULL) {
      args->nextArg++;
      return va_arg(args->ap, long double);
   }
   return PrintfArgSlot(args)->ld;
}

// Notes the type of a position for the scan and enlarges the table as needed. If a position is
// named more than once, the last type recorded counts.
static void
PrintfRecordType(PrintfTypes *t, int64 pos, uint8 cls)
{
   if (pos >= t->size) {
      // At least doubles: from size 8, position 8 gives 16 entries and position 20 gives 21.
      int64 newSize = MAX(pos + 1, 2 * (int64)t->size);
      uint8 *grown;

      // The local array was not allocated, so it cannot be handed to realloc and is copied
      // instead.
      if (t->types == t->local) {
         grown = (uint8 *)malloc((size_t)newSize);
         if (grown != NULL) {
            memcpy(grown, t->local, sizeof t->local);
         }
      } else {
         grown = (uint8 *)realloc(t->types, (size_t)newSize);
      }
      if (grown == NULL) {
         abort();
      }
      // Positions that the format skips must read as PC_UNUSED, because the fetch loop steps over
      // them by that class.
      memset(grown + t->size, PC_UNUSED, (size_t)(newSize - t->size));
      t->types = grown;
      t->size = (int)newSize;
   }
   t->types[pos] = cls;
   if (pos > t->highest) {
      t->highest = (int)pos;
   }
}

/* Decimal digits at *fmt, saturating just above the int range. */
static inline int64
PrintfParseNumber(const char **fmt)
{
   const char *p = *fmt;
   int64 n = 0;

   while (*p >= '0' && *p <= '9') {
      // "99999999999" stops counting at 9999999999, which is above INT_MAX and far from
      // overflowing 64 bits. The other digits are still consumed, so parsing resumes behind the
      // number.
      if (n <= INT_MAX) {
         n = n * 10 + (*p - '0');
      }
      p++;
   }
   *fmt = p;
   return n;
}

/*
 * The value of a '*' (width or precision) whose digits and '$', if any,
 * follow at *fmt. When scanning, only the type of its position is recorded.
 */
template <bool SCAN>
static int64
PrintfStar(const char **fmt, PrintfArgs *args, PrintfTypes *types, Bool *bad)
{
   const char *p = *fmt;
   int64 n = PrintfParseNumber(&p);

   // *fmt has not been moved here, so digits that are not followed by '$' are left for the caller
   // to parse.
   if (*p != '$') {
      if (SCAN) {
         PrintfRecordType(types, args->nextArg++, PC_INT);
         return 0;
      }
      return PrintfGetInt(args);
   }
   *fmt = p + 1;
   if (n > INT_MAX) {
      *bad = TRUE;
      return 0;
   }
   if (SCAN) {
      PrintfRecordType(types, n, PC_INT);
      return 0;
   }
   // The scan has to come before the fetch below, which would otherwise read the next argument in
   // order.
   if (args->table == NULL) {
      PrintfScanArgs(args);
   }
   // A position given for a width or precision is a detour: "%1$*2$d" takes its width from
   // position 2 and must still convert position 1.
   int hold = args->nextArg;
   args->nextArg = (int)n;
   int value = PrintfGetInt(args);
   args->nextArg = hold;
   return value;
}

/*
 * Parses one specification after its '%': flags, width, precision, size
 * modifiers and positions in any order, up to the conversion character.
 * In the formatting pass '*' values are fetched on the way.
 */
template <bool SCAN>
static inline const char *
PrintfParseSpec(const char *fmt, PrintfSpec *spec, PrintfArgs *args,
                PrintfTypes *types)
{
   int64 n;

   spec->flags = 0;
   spec->width = 0;
   spec->prec = -1;
   spec->sign = '\0';
   spec->bad = FALSE;

   for (;;) {
      char ch = *fmt++;

   reswitch:
      switch (ch) {
      case ' ':
         // A blank does not replace a '+', whichever comes first.
         if (spec->sign == '\0') {
            spec->sign = ' ';
         }
         continue;
      case '#':
         spec->flags |= PF_ALT;
         continue;
      case '*':
         n = PrintfStar<SCAN>(&fmt, args, types, &spec->bad);
         // A negative width from the argument list means left adjustment with its absolute value.
         if (n < 0) {
            spec->flags |= PF_LADJUST;
            n = -n;
         }
         spec->width = n;
         continue;
      case '-':
         spec->flags |= PF_LADJUST;
         continue;
      case '+':
         spec->sign = '+';
         continue;
      case '\'':
         spec->flags |= PF_GROUPING;
         continue;
      case '.':
         if (*fmt == '*') {
            fmt++;
            n = PrintfStar<SCAN>(&fmt, args, types, &spec->bad);
            // A negative precision from the argument list counts as none given.
            spec->prec = n < 0 ? -1 : n;
            continue;
         }
         // A point without digits gives precision 0, which differs from -1 for no precision.
         spec->prec = PrintfParseNumber(&fmt);
         if (spec->prec > INT_MAX) {
            spec->bad = TRUE;
         }
         continue;
      // Reached for a zero that does not stand inside a number: "%010d" sets the flag here and
      // then parses 10 as the width.
      case '0':
         spec->flags |= PF_ZEROPAD;
         continue;
      case '1': case '2': case '3': case '4': case '5':
      case '6': case '7': case '8': case '9':
         fmt--;
         n = PrintfParseNumber(&fmt);
         if (n > INT_MAX) {
            spec->bad = TRUE;
         }
         // This character decides what the number was: with '$' it was a position, otherwise a
         // width, and the character itself still has to be handled.
         ch = *fmt++;
         if (ch == '$') {
            // The first position in the formatting pass triggers the scan. The scan itself parses
            // with SCAN set and so does not start another one.
            if (!SCAN && args->table == NULL && !spec->bad) {
               PrintfScanArgs(args);
            }
            args->nextArg = (int)MIN(n, INT_MAX);
            continue;
         }
         spec->width = n;
         goto reswitch;
      case 'h':
         if (spec->flags & PF_SHORTINT) {
            spec->flags = (spec->flags & ~PF_SHORTINT) | PF_CHARINT;
         } else {
            spec->flags |= PF_SHORTINT;
         }
         continue;
      case 'I':
         if (fmt[0] == '6' && fmt[1] == '4') {
            fmt += 2;
            spec->flags |= PF_LLONGINT;
         } else if (fmt[0] == '3' && fmt[1] == '2') {
            // A 32-bit size is a plain int here, so no flag is needed.
            fmt += 2;
         } else {
            spec->flags |= PF_SIZET;
         }
         continue;
      case 'j':
         spec->flags |= PF_INTMAXT;
         continue;
      case 'l':
         if (spec->flags & PF_LONGINT) {
            spec->flags = (spec->flags & ~PF_LONGINT) | PF_LLONGINT;
         } else {
            spec->flags |= PF_LONGINT;
         }
         continue;
      case 'L':
      case 'q':
         spec->flags |= PF_LLONGINT;
         continue;
      case 't':
         spec->flags |= PF_PTRDIFFT;
         continue;
      case 'z':
      case 'Z':
         spec->flags |= PF_SIZET;
         continue;
      case 'D':
      case 'O':
      case 'U':
         spec->flags |= PF_LONGINT;
         // The old capital forms are a long plus the small letter, so "%D" continues as "%ld".
         spec->conv = (char)(ch - 'A' + 'a');
         return fmt;
      case '\0':
         spec->conv = '\0';
         // Steps back onto the NUL, so the returned pointer does not lie beyond the format.
         return fmt - 1;
      default:
         spec->conv = ch;
         return fmt;
      }
   }
}

/* Fetch class of the argument that a conversion takes. */
static uint8
PrintfConvClass(char conv, int flags)
{
   switch (conv) {
   case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
      return (flags & PF_INT64) ? PC_INT64 : PC_INT;
   case 'c': case 'C':
      return PC_INT;
   case 's': case 'S': case 'p': case 'n':
      return PC_INT64;
   case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
      // Both 'L' and "ll" set this flag, so either one makes a floating-point conversion take a
      // long double.
      return (flags & PF_LLONGINT) ? PC_LDOUBLE : PC_DOUBLE;
   // Covers "%%" and unknown letters, which print themselves and consume nothing.
   default:
      return PC_UNUSED;
   }
}

/*
 * Walks the whole format from its start, records the type of every
 * position and fetches all positions, in order, from a fresh copy of the
 * argument list into the argument table.
 */
static void
PrintfScanArgs(PrintfArgs *args)
{
   PrintfTypes types;
   PrintfArgs scan;
   PrintfSpec spec;
   const char *fmt = args->fmt0;
   va_list ap;

   types.types = types.local;
   types.size = PRINTF_LOCAL_ARGS;
   types.highest = 0;
   memset(types.local, PC_UNUSED, sizeof types.local);
   scan.nextArg = 1;
   scan.table = NULL;

   for (;;) {
      fmt = strchrnul(fmt, '%');
      if (*fmt == '\0') {
         break;
      }
      fmt = PrintfParseSpec<true>(fmt + 1, &spec, &scan, &types);
      // The scan ends where the engine would stop too, so later conversions need no type.
      if (spec.conv == '\0' || spec.bad) {
         break;
      }
      uint8 cls = PrintfConvClass(spec.conv, spec.flags);
      if (cls != PC_UNUSED) {
         PrintfRecordType(&types, scan.nextArg++, cls);
      }
   }

   // highest is the last index used, so 7 still fits the local array and 8 needs an allocation,
   // which PrintfEngine frees.
   if (types.highest < PRINTF_LOCAL_ARGS) {
      args->table = args->local;
   } else {
      args->table = (PrintfArg *)calloc((size_t)types.highest + 1,
                                        sizeof(PrintfArg));
      if (args->table == NULL) {
         abort();
      }
   }
   args->tableSize = types.highest + 1;
   args->table[0].i = 0;

   // args->ap may already have moved on, so positions are counted from the untouched copy.
   va_copy(ap, args->orig);
   // An argument can be reached only by stepping over those before it with their right types. For
   // "%3$s %1$d" position 1 is an int, position 2 is skipped as an int and position 3 is read as
   // 64 bits.
   for (int pos = 1; pos <= types.highest; pos++) {
      PrintfArg *a = &args->table[pos];
      switch (types.types[pos]) {
      case PC_INT64: a->i = va_arg(ap, int64); break;
      case PC_DOUBLE: a->d = va_arg(ap, double); break;
      case PC_LDOUBLE: a->ld = va_arg(ap, long double); break;
      default: a->i = va_arg(ap, int); break;
      }
   }
   va_end(ap);
   if (types.types != types.local) {
      free(types.types);
   }
}

/*
 *-----------------------------------------------------------------------------
 * Conversions
 *-----------------------------------------------------------------------------
 */

static void
PrintfLoadLocale(PrintfLocale *loc)
{
   // The strings belong to the C library and are not freed here; grouping is kept as a pointer for
   // the length of the call.
   const char *sep = nl_langinfo(THOUSEP);
   const char *point = nl_langinfo(RADIXCHAR);

   loc->grouping = nl_langinfo(GROUPING);
   loc->sep = sep != NULL ? sep[0] : '\0';
   loc->decimal = point != NULL && point[0] != '\0' ? point[0] : '.';
   /*
    * Only the first byte of each text is used: a multi-byte separator or
    * decimal point would leave a partial UTF-8 character in the output.
    */
   if ((uint8)loc->decimal >= 0x80) {
      loc->decimal = '.';
   }
   loc->loaded = TRUE;
}

/* Grouping description to use, or NULL when grouping has no effect. */
static const char *
PrintfGrouping(PrintfCtx *ctx)
{
   if (!ctx->loc.loaded) {
      PrintfLoadLocale(&ctx->loc);
   }
   const char *g = ctx->loc.grouping;
   uint8 sep = (uint8)ctx->loc.sep;

   // A first group of 127 or more means no grouping. A separator that is missing or not ASCII
   // turns grouping off too, since just one byte of it could be written.
   if (g == NULL || g[0] == '\0' || (uint8)g[0] >= PRINTF_GROUP_END ||
       sep == '\0' || sep >= 0x80) {
      return NULL;
   }
   return g;
}

static char
PrintfDecimalPoint(PrintfCtx *ctx)
{
   if (!ctx->loc.loaded) {
      PrintfLoadLocale(&ctx->loc);
   }
   return ctx->loc.decimal;
}

/* Layout of one floating-point conversion. */
struct PrintfFloat {
   const char *digits;
   const char *end;
   // Places the point: the value is 0.digits times ten to this power, so "125" with 2 is 12.5.
   int expt;
   int64 prec;    /* f style: fraction digits */
   int64 count;   /* e style: significant digits; 0 for f style */
   Bool eStyle;
   Bool showPoint;
   char point;
   char expText[16];
   int expLen;
   const char *grouping;
   // Integer digits before the first separator.
   int lead;
   // Counts the separators where the group size changes; nrepeats counts those where the last size
   // repeats. PrintfFloatEmit uses the repeats first, since it works from left to right.
   int nseps;
   int nrepeats;
};

/*
 * Digits and layout of an e, f or g conversion. Returns the text size, or
 * -1 when the digit generator failed. Infinity and NaN leave their text in
 * *special instead.
 */
static int64
PrintfFloatLayout(PrintfCtx *ctx, PrintfSpec *spec, PrintfArgs *args,
                  PrintfFloat *f, char *special, size_t *specialLen)
{
   char conv = spec->conv;
   Bool alt = (spec->flags & PF_ALT) != 0;
   int64 prec = spec->prec;
   int mode;
   int64 ndigits;
   double value;
   Bool neg;
   char *end;
   char *digits;
   int expt;

   if (conv == 'e' || conv == 'E') {
      prec = prec < 0 ? 6 : prec;
      mode = PRINTF_DIGITS_SIGNIFICANT;
      // One digit stands before the point, so "%.2e" needs three significant digits.
      ndigits = prec + 1;
   } else if (conv == 'f' || conv == 'F') {
      prec = prec < 0 ? 6 : prec;
      mode = PRINTF_DIGITS_FRACTION;
      ndigits = prec;
   } else {
      // For g the precision counts significant digits, of which there must be at least one.
      prec = prec == 0 ? 1 : prec < 0 ? 6 : prec;
      mode = PRINTF_DIGITS_SIGNIFICANT;
      ndigits = prec;
   }
   value = (spec->flags & PF_LLONGINT) ? (double)PrintfGetLongDouble(args)
                                       : PrintfGetDouble(args);
   digits = PrintfDigitsInto(ctx->digits, mode, (int)MIN(ndigits, INT_MAX),
                             &expt, &neg, &end, value);
   if (digits == NULL) {
      return -1;
   }

   /* Infinity and NaN come back as their names. */
   const char *name = digits[0] == '-' ? digits + 1 : digits;
   // The digits of a finite value have their sign in neg and start with a digit or are empty, as
   // for zero. Another first character therefore marks infinity or NaN.
   if (expt == 9999 || (name[0] != '\0' && (name[0] < '0' || name[0] > '9'))) {
      if (digits[0] == '-') {
         spec->sign = '-';
      }
      *specialLen = MIN(strlen(name), (size_t)15);
      memcpy(special, name, *specialLen);
      special[*specialLen] = '\0';
      if (conv >= 'a') {
         Str_ToLower(special);
      } else {
         Str_ToUpper(special);
      }
      return (int64)*specialLen;
   }
   *specialLen = 0;
   if (neg) {
      spec->sign = '-';
   }

   int64 ndig = end - digits;
   f->digits = digits;
   f->end = end;
   f->expt = expt;
   f->eStyle = conv != 'f' && conv != 'F';
   f->grouping = NULL;
   f->nseps = f->nrepeats = 0;
   f->lead = expt;

   if (conv == 'g' || conv == 'G') {
      // With the default precision of 6, 0.0001 (exponent -3) is printed in f style, 0.00001
      // (exponent -4) in e style, and 1234567 (exponent 7) also in e style.
      if (expt > -4 && expt <= prec) {
         f->eStyle = FALSE;
         // Without '#' just the digits there are get printed: 1234.5 has five digits and exponent
         // 4, hence one fraction digit. For 100 the result is 1 - 3, which is raised to 0. With
         // '#' the precision is filled: 1.5 keeps five fraction digits.
         prec = alt ? prec - expt : ndig - expt;
         if (prec < 0) {
            prec = 0;
         }
      } else if (!alt) {
         prec = ndig;
      }
   } else if (f->eStyle) {
      prec = prec + 1;
   }

   if (f->eStyle) {
      char letter = (conv == 'g' || conv == 'e') ? 'e' : 'E';
      f->count = prec;
      f->showPoint = prec > 1 || alt;
      // The digits are written as d.ddd here, so the exponent is one less than for 0.dddd: 1250
      // has exponent 4 and prints "e+03".
      f->expLen = PrintfExponentText(f->expText, expt - 1, letter);
      f->point = f->showPoint ? PrintfDecimalPoint(ctx) : '.';
      // "%.2e" of 1250 makes 4 for the exponent, 3 digits and the point: 8 characters for
      // "1.25e+03". The size must agree with PrintfFloatEmit, as the padding is computed from it.
      return f->expLen + prec + (f->showPoint ? 1 : 0);
   }

   int64 size;
   f->prec = prec;
   f->count = 0;
   f->showPoint = prec != 0 || alt;
   f->point = f->showPoint ? PrintfDecimalPoint(ctx) : '.';
   if (expt > 0) {
      size = expt;
      if ((spec->flags & PF_GROUPING) && (f->grouping = PrintfGrouping(ctx))) {
         const uint8 *g = (const uint8 *)f->grouping;
         // With groups of 3, the 7 digits of 1234567 leave lead at 1 and two repeats, so the size
         // is 9. With sizes 3 then 2, 12345678 gives one change and two repeats, for
         // "1,23,45,678".
         while (*g != PRINTF_GROUP_END && f->lead > *g) {
            f->lead -= *g;
            if (g[1] != '\0') {
               f->nseps++;
               g++;
            } else {
               f->nrepeats++;
            }
         }
         // Remembers the size the loop ended at, from which PrintfFloatEmit walks back to the
         // first.
         f->grouping = (const char *)g;
         size += f->nseps + f->nrepeats;
      }
   } else {
      // Values below 1 have a single zero before the point.
      size = 1;
   }
   if (f->showPoint) {
      size += prec + 1;
   }
   return size;
}

/* Emits the text of a floating-point conversion laid out above. */
static int
PrintfFloatEmit(PrintfCtx *ctx, const PrintfFloat *f)
{
   const char *cp = f->digits;

   if (f->eStyle) {
      int64 ndig = f->end - cp;
      static const char zero = '0';
      // Zero has no digits left after trimming, so its leading digit is supplied here.
      if (PrintfPut(ctx, ndig > 0 ? cp : &zero, 1) != 0) {
         return -1;
      }
      if (f->showPoint) {
         if (PrintfPut(ctx, &f->point, 1) != 0 ||
             PrintfPutAndPad(ctx, ndig > 0 ? cp + 1 : f->end, f->end,
                             f->count - 1) != 0) {
            return -1;
         }
      }
      return PrintfPut(ctx, f->expText, (size_t)f->expLen);
   }

   int64 prec = f->prec;
   if (f->expt <= 0) {
      // 0.0042 with precision 6 has exponent -2: two zeros follow the point, and the remaining
      // four places take "42" and two more zeros. For tiny values the precision limits the zeros.
      int64 zeros = MIN((int64)-f->expt, prec);
      if (PrintfPut(ctx, printfZeroes, 1) != 0 ||
          (f->showPoint && PrintfPut(ctx, &f->point, 1) != 0) ||
          PrintfPad(ctx, zeros, printfZeroes) != 0) {
         return -1;
      }
      prec -= zeros;
   } else {
      if (PrintfPutAndPad(ctx, cp, f->end, f->lead) != 0) {
         return -1;
      }
      cp += f->lead;
      if (f->grouping != NULL) {
         const uint8 *g = (const uint8 *)f->grouping;
         int nseps = f->nseps;
         int nrepeats = f->nrepeats;
         while (nseps > 0 || nrepeats > 0) {
            if (nrepeats > 0) {
               nrepeats--;
            } else {
               // When the repeats are used up, the group sizes are walked backwards to the one
               // nearest the point.
               g--;
               nseps--;
            }
            if (PrintfPut(ctx, &ctx->loc.sep, 1) != 0 ||
                PrintfPutAndPad(ctx, cp, f->end, *g) != 0) {
               return -1;
            }
            cp += *g;
         }
      }
      // For 100 the only digit is "1" and cp has moved by 3, beyond the end. Bringing it back
      // makes the fraction consist of zeros.
      if (cp > f->end) {
         cp = f->end;
      }
      if (f->showPoint && PrintfPut(ctx, &f->point, 1) != 0) {
         return -1;
      }
   }
   return PrintfPutAndPad(ctx, cp, f->end, prec);
}

/* Stores the count of %n through a pointer of the size class. */
static void
PrintfStoreCount(void *p, int flags, int64 count)
{
   if (p == NULL) {
      return;
   }
   // The size has to match the pointer's type, because that many bytes are written through it. 'h'
   // and "hh" cannot both be set by one modifier.
   if (flags & PF_INT64) {
      *(int64 *)p = count;
   } else if (flags & PF_SHORTINT) {
      *(short *)p = (short)count;
   } else if (flags & PF_CHARINT) {
      *(signed char *)p = (signed char)count;
   } else {
      *(int *)p = (int)count;
   }
}

/*
 *-----------------------------------------------------------------------------
 * The engine
 *-----------------------------------------------------------------------------
 */

static int
PrintfEngine(char **outBuf, const PrintfLocale *loc, size_t bufSize,
             const char *fmt, va_list ap)
{
   PrintfCtx ctx;
   PrintfArgs args;
   PrintfSpec spec;
   PrintfFloat fl;
   // Counts the full length, including text a fixed buffer drops. It is 64 bits wide so that the
   // tests against INT_MAX come before an overflow.
   int64 ret = 0;
   Bool failed = FALSE;
   char buf[PRINTF_CONV_BUF];
   char special[16];

   ctx.loc = *loc;
   ctx.wide = NULL;
   ctx.sink.error = FALSE;
   ctx.sink.index = 0;
   // A null *outBuf asks for an allocated result, which then belongs to the caller; otherwise the
   // text goes into the given buffer of bufSize bytes.
   if (*outBuf == NULL) {
      size_t len = strlen(fmt);
      ctx.sink.allocating = TRUE;
      // Rounds up to 64: a format of 63 characters starts with 64 bytes, one of 64 with 128. The
      // size must not be 0, since growing divides by it.
      ctx.sink.size = len == 0 ? 1 : (len + 1 + 63) / 64 * 64;
      ctx.sink.buf = (char *)malloc(ctx.sink.size);
      if (ctx.sink.buf == NULL) {
         return -1;
      }
   } else {
      ctx.sink.allocating = FALSE;
      ctx.sink.buf = *outBuf;
      ctx.sink.size = bufSize;
   }

   va_copy(args.ap, ap);
   // A second copy is kept because args.ap is used up as conversions fetch from it, while the scan
   // needs the list from its start.
   va_copy(args.orig, ap);
   args.fmt0 = fmt;
   args.table = NULL;
   args.tableSize = 0;
   args.nextArg = 1;

   for (;;) {
      const char *p = fmt;

      /* Literal runs are mostly short: look at a few bytes before strchrnul. */
      for (int i = 0; i < 16 && *p != '%' && *p != '\0'; i++) {
         p++;
      }
      if (*p != '%' && *p != '\0') {
         p = strchrnul(p, '%');
      }
      if (p != fmt) {
         ret += p - fmt;
         if (ret > INT_MAX || PrintfPut(&ctx, fmt, (size_t)(p - fmt)) != 0) {
            goto fail;
         }
      }
      if (*p == '\0') {
         break;
      }
      fmt = PrintfParseSpec<false>(p + 1, &spec, &args, NULL);
      // A format that ends inside a specification is no error: the text so far is the result and
      // the incomplete part is dropped.
      if (spec.conv == '\0') {
         break;
      }
      // The width is tested apart from bad, because one taken from a '*' may be too large only
      // after its negation.
      if (spec.bad || spec.width > INT_MAX) {
         goto fail;
      }

      const char *cp = buf;
      int64 size = 0;
      int64 dprec = 0;
      char prefix[2] = {'0', '\0'};
      Bool isFloat = FALSE;
      uint64 uv = 0;
      int base = 10;
      const char *xdigs = printfUpperDigits;
      Bool grouping = FALSE;

      switch (spec.conv) {
      case 'd':
      case 'i': {
         int64 v;
         if (spec.flags & PF_INT64) {
            v = PrintfGetInt64(&args);
         } else if (spec.flags & PF_SHORTINT) {
            // The argument arrives as an int, so the cast cuts it to the size the modifier names:
            // "%hd" of 65537 prints 1.
            v = (short)PrintfGetInt(&args);
         } else if (spec.flags & PF_CHARINT) {
            v = (signed char)PrintfGetInt(&args);
         } else {
            v = PrintfGetInt(&args);
         }
         if (v < 0) {
            // Subtracting as unsigned gives the right magnitude even for the smallest 64-bit
            // value.
            uv = 0 - (uint64)v;
            spec.sign = '-';
         } else {
            uv = (uint64)v;
         }
         grouping = (spec.flags & PF_GROUPING) != 0;
         goto number;
      }
      case 'o':
      case 'u':
      case 'x':
      case 'X':
         if (spec.flags & PF_INT64) {
            uv = (uint64)PrintfGetInt64(&args);
         } else if (spec.flags & PF_SHORTINT) {
            uv = (unsigned short)PrintfGetInt(&args);
         } else if (spec.flags & PF_CHARINT) {
            uv = (unsigned char)PrintfGetInt(&args);
         } else {
            uv = (unsigned)PrintfGetInt(&args);
         }
         if (spec.conv == 'o') {
            base = 8;
         } else if (spec.conv == 'u') {
            grouping = (spec.flags & PF_GROUPING) != 0;
         } else {
            base = 16;
            xdigs = spec.conv == 'x' ? printfLowerDigits : printfUpperDigits;
            // Zero gets no "0x". A non-NUL second character is what marks the prefix as present in
            // the field code below.
            if ((spec.flags & PF_ALT) && uv != 0) {
               prefix[1] = spec.conv;
            }
         }
         spec.sign = '\0';
         goto number;
      case 'p':
         // Pointers print as plain hexadecimal with capital digits and no prefix.
         uv = (uint64)(uintptr_t)PrintfGetPointer(&args);
         base = 16;
         spec.sign = '\0';
      number : {
         const char *grp = NULL;
         if (grouping && base == 10) {
            grp = PrintfGrouping(&ctx);
         }
         dprec = spec.prec;
         // A precision takes over the zero filling: "%08.3d" of 42 gives five blanks and "042".
         if (dprec >= 0) {
            spec.flags &= ~PF_ZEROPAD;
         }
         cp = buf + sizeof buf;
         // Zero with an explicit precision of 0 prints no digits; the octal '#' form below still
         // keeps its single zero.
         if (uv != 0 || spec.prec != 0) {
            cp = PrintfNumberToText(uv, buf + sizeof buf, base,
                                    (spec.flags & PF_ALT) != 0, xdigs,
                                    grp != NULL, ctx.loc.sep, grp);
         } else if (base == 8 && (spec.flags & PF_ALT)) {
            buf[sizeof buf - 1] = '0';
            cp = buf + sizeof buf - 1;
         }
         size = buf + sizeof buf - cp;
         break;
      }
      case 'c':
         if (!(spec.flags & PF_LONGINT)) {
            buf[0] = (char)PrintfGetInt(&args);
            // Set rather than measured, so a NUL character is written and counted as well.
            size = 1;
            spec.sign = '\0';
            break;
         }
         [[fallthrough]];
      case 'C': {
         mbstate_t mbs;
         memset(&mbs, 0, sizeof mbs);
         wint_t wc = (wint_t)PrintfGetInt(&args);
         size_t n = wcrtomb(buf, (wchar_t)wc, &mbs);
         // A character that the current locale cannot represent fails the whole call.
         if (n == (size_t)-1) {
            goto fail;
         }
         size = (int64)n;
         spec.sign = '\0';
         break;
      }
      case 's':
         if (!(spec.flags & PF_LONGINT)) {
            cp = (const char *)PrintfGetPointer(&args);
            goto string;
         }
         [[fallthrough]];
      case 'S': {
         const wchar_t *w = (const wchar_t *)PrintfGetPointer(&args);
         // The text of the previous wide string has already been copied into the sink, so it can
         // be released now.
         free(ctx.wide);
         ctx.wide = NULL;
         cp = NULL;
         if (w != NULL) {
            ctx.wide = PrintfWideToUtf8(w, (int)spec.prec);
            if (ctx.wide == NULL) {
               goto fail;
            }
            cp = ctx.wide;
         }
      }
      string:
         if (cp == NULL) {
            cp = printfNullText;
         }
         if (spec.prec >= 0) {
            // memchr stops after prec bytes, so a string with a precision need not be terminated.
            const char *nul = (const char *)memchr(cp, '\0', (size_t)spec.prec);
            size_t n = nul != NULL ? (size_t)(nul - cp) : (size_t)spec.prec;
            size = (int64)StrUtf8CutLength(cp, n);
         } else {
            size = (int64)strlen(cp);
         }
         spec.sign = '\0';
         break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G': {
         size_t specialLen;
         size = PrintfFloatLayout(&ctx, &spec, &args, &fl, special, &specialLen);
         if (size < 0) {
            goto fail;
         }
         if (specialLen > 0) {
            cp = special;
            // Infinity and NaN are padded with blanks, since zeros before a name make no sense.
            spec.flags &= ~PF_ZEROPAD;
         } else {
            isFloat = TRUE;
         }
         break;
      }
      case 'n':
         // Stores the full count so far, even if a fixed buffer has dropped part of the text.
         // Nothing is printed, so the field code is skipped.
         PrintfStoreCount(PrintfGetPointer(&args), spec.flags, ret);
         continue;
      default:
         // "%%" ends up here, as does an unknown letter, which prints itself with the width and
         // flags applied.
         buf[0] = spec.conv;
         size = 1;
         spec.sign = '\0';
         break;
      }

      /* Field: padding, sign, prefix, precision zeros, text, padding. */
      int64 realsz = MAX(dprec, size);
      if (spec.sign != '\0') {
         realsz++;
      }
      if (prefix[1] != '\0') {
         realsz += 2;
      }
      int64 field = MAX(spec.width, realsz);
      ret += field;
      if (ret > INT_MAX) {
         goto fail;
      }
      // With both '-' and '0' neither of the first two padding steps matches, so left adjustment
      // wins. For "%06d" of -42 the sign comes first, then three zeros, then "42": "-00042".
      int adjust = spec.flags & (PF_LADJUST | PF_ZEROPAD);
      if ((adjust == 0 && PrintfPad(&ctx, spec.width - realsz, printfBlanks)) ||
          (spec.sign != '\0' && PrintfPut(&ctx, &spec.sign, 1)) ||
          (prefix[1] != '\0' && PrintfPut(&ctx, prefix, 2)) ||
          (adjust == PF_ZEROPAD &&
           PrintfPad(&ctx, spec.width - realsz, printfZeroes)) ||
          PrintfPad(&ctx, dprec - size, printfZeroes) ||
          (isFloat ? PrintfFloatEmit(&ctx, &fl)
                   : PrintfPut(&ctx, cp, (size_t)size)) ||
          ((spec.flags & PF_LADJUST) &&
           PrintfPad(&ctx, spec.width - realsz, printfBlanks))) {
         goto fail;
      }
   }

   // A fixed buffer of size 0 must not be touched; the call then just computes the length.
   if (ctx.sink.size != 0) {
      ctx.sink.buf[ctx.sink.index] = '\0';
   }
   goto done;

fail:
   failed = TRUE;
   if (!ctx.sink.allocating && ctx.sink.size != 0) {
      /* Leave the text made so far, terminated, behind. */
      ctx.sink.buf[MIN(ctx.sink.index, ctx.sink.size - 1)] = '\0';
   }

done:
   va_end(args.ap);
   va_end(args.orig);
   free(ctx.wide);
   if (args.table != NULL && args.table != args.local) {
      free(args.table);
   }
   if (ctx.sink.allocating) {
      if (failed) {
         // *outBuf is still NULL in this case, so the caller has nothing to free after a failure.
         free(ctx.sink.buf);
      } else {
         *outBuf = ctx.sink.buf;
      }
   }
   // A result of bufSize or more tells the caller of a fixed buffer that the text was cut.
   return failed ? -1 : (int)ret;
}

// Formats with separators given by the caller. loaded is set, so the process's locale is not
// consulted; grouping is used as a pointer and must stay valid for the call.
int
PrintfCore(char **outBuf, const char *grouping, char thousandsSep,
           const char *decimalPoint, size_t bufSize, const char *fmt,
           va_list args)
{
   PrintfLocale loc;

   loc.grouping = grouping;
   loc.sep = thousandsSep;
   loc.decimal = decimalPoint != NULL && decimalPoint[0] != '\0'
                    ? decimalPoint[0]
                    : '.';
   loc.loaded = TRUE;
   return PrintfEngine(outBuf, &loc, bufSize, fmt, args);
}

int
Printf_Vformat(char **outBuf, size_t bufSize, const char *fmt, va_list args)
{
   /* The locale is read when a conversion first needs it. */
   PrintfLocale loc = {NULL, '\0', '.', FALSE};

   return PrintfEngine(outBuf, &loc, bufSize, fmt, args);
}

int
Printf_VformatCLocale(char **outBuf, size_t bufSize, const char *fmt,
                      va_list args)
{
   // Without a grouping description the apostrophe flag has no effect, so the comma given here is
   // not printed.
   return PrintfCore(outBuf, NULL, ',', ".", bufSize, fmt, args);
}
