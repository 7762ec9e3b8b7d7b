/*
 * msgfmt.cpp --
 *
 *    Capturing the arguments of a localisable message into a typed array,
 *    and formatting any format string against such an array.
 *
 *    Capture scans the format once to learn the type of every position,
 *    then fetches the arguments in position order. Formatting walks the
 *    format like the printf engine does; each conversion is handed to the
 *    engine (Str_Snprintf and friends) with its argument taken from the
 *    array, so numbers, padding and wide strings look exactly like any
 *    other text of the system.
 */

#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "err.h"
#include "msgfmt.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

/* The catalogue id prefix of a nested message argument. */
static const char msgFmtIdMarker[] = "@&!*@*@(";

// Characters skipped between a position and its conversion letter. '*' is not among them, so "%*d"
// fails the scan with -2 although the formatter can read it.
static const char msgFmtSpecChars[] = "0123456789.#- +'lLhzZtqjI";
// The long forms D, O and U are not listed: scanning refuses them, while MsgFmtPutInteger handles
// them.
static const char msgFmtConvChars[] = "ACEFGSXacdefginopsux";

static bool
MsgFmtIsDigit(char c)
{
   return c >= '0' && c <= '9';
}

// strchr also finds the terminator of the set, so without the first test the end of a format would
// count as a member.
static bool
MsgFmtIsOneOf(char c, const char *set)
{
   return c != '\0' && strchr(set, c) != NULL;
}


/*
 *-----------------------------------------------------------------------------
 * Scanning
 *-----------------------------------------------------------------------------
 */

/* Reports the literal run [start, end) when there is a literal callback. */
static int
MsgFmtLiteral(MsgFmt_LitFunc *litFunc, void *clientData, const char *start,
              const char *end)
{
   if (litFunc == NULL) {
      return 0;
   }
   int status = litFunc(clientData, start, (int)(end - start));
   // Only negative answers stop a scan; a positive one from the callback counts as success.
   return status < 0 ? status : 0;
}

/* What the scanner learned of one conversion. */
struct MsgFmtScanSpec {
   // Neither pos nor spec is terminated at its length: they usually point into the format, so they
   // must be used together with posLen and specLen.
   const char *pos;
   unsigned int posLen;
   const char *spec;
   unsigned int specLen;
   char ordinalText[16];   /* the position of a counted conversion */
};

/*
 * The walk both scanners share. At each '%' that does not end the text,
 * parse reads what follows from *p, leaving *p past it, and answers 1 for
 * a conversion (filled into *spec), 0 when the character at *p is literal
 * text that starts the next literal run, or a negative status. Literal runs
 * go to litFunc, conversions to specFunc; a negative status from either
 * ends the scan.
 */
template <typename Parse>
static int
MsgFmtScan(MsgFmt_LitFunc *litFunc, MsgFmt_SpecFunc *specFunc,
           void *clientData, const char *fmt, Parse parse)
{
   // Start of the literal text not yet reported.
   const char *litStart = fmt;
   const char *p = fmt;
   int status;

   for (;;) {
      while (*p != '\0' && *p != '%') {
         p++;
      }
      if (*p == '\0') {
         break;
      }

      const char *percent = p++;
      // A lone '%' at the end is a format error here, whereas MsgFmtFormatBounded ends the text
      // there without failing.
      if (*p == '\0') {
         return -2;
      }

      MsgFmtScanSpec spec;
      int kind = parse(&p, &spec);
      if (kind < 0) {
         return kind;
      }
      // The literal before the '%' is reported only after the conversion has parsed, and before
      // specFunc runs, so callbacks see the text in order and nothing of a piece that is
      // malformed.
      status = MsgFmtLiteral(litFunc, clientData, litStart, percent);
      if (status < 0) {
         return status;
      }
      if (kind == 0) {
         // For "50%% off" the run "50" has just been reported; the next one starts at the second
         // '%' and becomes "% off". Stepping p past that character keeps it from being read as
         // another conversion.
         litStart = p++;
         continue;
      }
      status = specFunc(clientData, spec.pos, spec.posLen, spec.spec,
                        spec.specLen);
      if (status < 0) {
         return status;
      }
      litStart = p;
   }

   // The closing run is reported even when it is empty.
   status = MsgFmtLiteral(litFunc, clientData, litStart, p);
   if (status < 0) {
      return status;
   }
   return 0;
}


// Scans printf-style formats. Conversions are either all numbered ("%2$s") or all unnumbered; the
// lambda keeps that choice and the running count across calls through its captured variables.
int
MsgFmt_ScanFormat(MsgFmt_LitFunc *litFunc, MsgFmt_SpecFunc *specFunc,
                  void *clientData, const char *fmt)
{
   int ordinal = 0;
   int positional = -1;   /* unknown until the first conversion */

   return MsgFmtScan(litFunc, specFunc, clientData, fmt,
                     [&](const char **pp, MsgFmtScanSpec *out) {
      const char *p = *pp;

      if (*p == '%') {
         /* The second '%' begins the next literal run. */
         return 0;
      }

      const char *posText = NULL;
      unsigned int posLen = 0;
      // Digits are a position only when '$' follows. In "%10d" p stays on the '1', and the digits
      // are read again below as part of the specifier.
      if (*p >= '1' && *p <= '9') {
         const char *q = p;
         while (MsgFmtIsDigit(*q)) {
            q++;
         }
         if (*q == '$') {
            posText = p;
            posLen = (unsigned int)(q - p);
            p = q + 1;
         }
      }

      const char *spec = p;
      // This only finds the end of the specifier; the order of flags, width, precision and size is
      // checked later by MsgFmt_DecodeSpec.
      while (MsgFmtIsOneOf(*p, msgFmtSpecChars)) {
         p++;
      }
      // Also catches a format that ends inside a conversion, because the terminator is never a
      // member.
      if (!MsgFmtIsOneOf(*p, msgFmtConvChars)) {
         return -2;
      }
      p++;

      int isPositional = posText != NULL;
      if (positional < 0) {
         // The first conversion fixes the style, so "%1$d %d" fails at its second one.
         positional = isPositional;
      } else if (positional != isPositional) {
         return -2;
      }

      ordinal++;
      if (!isPositional) {
         // Unnumbered conversions get their ordinal as text, so callbacks see one form: "%s %d"
         // yields positions "1" and "2". The text lives in the scan record and is valid only
         // during the callback.
         posLen = (unsigned int)Str_Sprintf(out->ordinalText,
                                            sizeof out->ordinalText, "%d",
                                            ordinal);
         posText = out->ordinalText;
      }

      out->pos = posText;
      out->posLen = posLen;
      out->spec = spec;
      out->specLen = (unsigned int)(p - spec);
      *pp = p;
      return 1;
   });
}


// Scans formats in the FormatMessage style, where each insert carries its number and optionally a
// printf specifier between exclamation marks: "%2!5d!" gives position "2" and specifier "5d".
int
MsgFmt_ScanWin32Format(MsgFmt_LitFunc *litFunc, MsgFmt_SpecFunc *specFunc,
                       void *clientData, const char *fmt)
{
   return MsgFmtScan(litFunc, specFunc, clientData, fmt,
                     [](const char **pp, MsgFmtScanSpec *out) {
      const char *p = *pp;

      /* %0 (end of message) and %n (line break) have no place here. */
      VERIFY(*p != '0' && *p != 'n');

      if (*p < '1' || *p > '9') {
         /* '%' and any other character: that character is literal text. */
         return 0;
      }

      out->pos = p;
      while (MsgFmtIsDigit(*p)) {
         p++;
      }
      out->posLen = (unsigned int)(p - out->pos);

      // An insert without a specifier, such as "%1", is a string.
      out->spec = "s";
      out->specLen = 1;
      if (*p == '!') {
         // An opening '!' without its partner makes the whole format invalid.
         const char *close = strchr(p + 1, '!');
         if (close == NULL) {
            return -2;
         }
         out->spec = p + 1;
         out->specLen = (unsigned int)(close - out->spec);
         p = close + 1;
      }
      *pp = p;
      return 1;
   });
}


/*
 * Reads decimal digits at *p (up to end, or up to the first non-digit when
 * end is NULL) into a non-negative int. Returns false on overflow.
 */
static bool
MsgFmtReadNumber(const char **p, const char *end, int *value)
{
   // The sum is kept in 64 bits and checked after each digit, so it cannot overflow itself:
   // 2147483647 passes and 2147483648 is refused.
   int64 n = 0;

   while ((end == NULL || *p < end) && MsgFmtIsDigit(**p)) {
      n = n * 10 + (**p - '0');
      if (n > INT_MAX) {
         return false;
      }
      (*p)++;
   }
   *value = (int)n;
   // Without any digit the result is 0 and *p has not moved; a precision written as a bare '.'
   // relies on this.
   return true;
}


// Splits one scanned conversion into its parts. Position "2" with type "-08.3lld" gives position
// 2, the minus and zero flags, width 8, precision 3, size 'L' and conversion 'd'. Both inputs are
// bounded by their sizes, not by a terminator. Width and precision are -1 when absent, and
// malformed input answers -2.
int
MsgFmt_DecodeSpec(const char *pos, unsigned int posSize,
                  const char *type, unsigned int typeSize,
                  int *position, int *flags, int *width, int *precision,
                  char *lengthMod, char *conversion)
{
   const char *p = pos;
   const char *end = pos + posSize;

   /* Position. */
   if (posSize == 0) {
      return -2;
   }
   if (!MsgFmtReadNumber(&p, end, position)) {
      *position = -1;
      return -2;
   }
   // Refuses trailing characters that are not digits, and position 0, since positions count from
   // 1.
   if (p != end || *position < 1) {
      return -2;
   }

   p = type;
   end = type + typeSize;

   /* Flags. */
   *flags = 0;
   for (; p < end; p++) {
      // Each continue goes on with the for loop; a character that is no flag leaves the switch and
      // reaches the break below it.
      switch (*p) {
      case ' ':  *flags |= MSGFMT_FLAG_SPACE; continue;
      case '#':  *flags |= MSGFMT_FLAG_ALT;   continue;
      case '\'': *flags |= MSGFMT_FLAG_QUOTE; continue;
      case '+':  *flags |= MSGFMT_FLAG_PLUS;  continue;
      case '-':  *flags |= MSGFMT_FLAG_MINUS; continue;
      case '0':  *flags |= MSGFMT_FLAG_ZERO;  continue;
      }
      break;
   }

   /* Width. */
   *width = -1;
   // A leading '0' cannot occur here, as the flag loop has already taken it.
   if (p < end && *p >= '1' && *p <= '9') {
      if (!MsgFmtReadNumber(&p, end, width)) {
         return -2;
      }
   }

   /* Precision. */
   *precision = -1;
   if (p < end && *p == '.') {
      p++;
      // "%.f" has no digits after the point and gets precision 0, which differs from -1 for no
      // precision.
      if (!MsgFmtReadNumber(&p, end, precision)) {
         return -2;
      }
   }

   /* Size, normalised to one letter. */
   *lengthMod = '\0';
   if (p < end) {
      switch (*p) {
      case 'I':
         if (end - p >= 3 && p[1] == '6' && p[2] == '4') {
            *lengthMod = 'L';
            p += 3;
         } else if (end - p >= 3 && p[1] == '3' && p[2] == '2') {
            p += 3;
         } else {
            *lengthMod = 'z';
            p++;
         }
         break;
      case 'h':
      case 'l':
         /* hh and ll are sizes of their own. */
         if (end - p >= 2 && p[1] == *p) {
            *lengthMod = *p == 'h' ? 'H' : 'L';
            p += 2;
         } else {
            *lengthMod = *p++;
         }
         break;
      case 'q':
         *lengthMod = 'L';
         p++;
         break;
      case 'Z':
         *lengthMod = 'z';
         p++;
         break;
      case 'L':
      case 'j':
      case 't':
      case 'z':
         *lengthMod = *p++;
         break;
      }
   }

   // Exactly the conversion letter must be left. Parts in the wrong order, such as a flag after
   // the width, end up here as an error.
   if (end - p != 1 || !MsgFmtIsOneOf(*p, msgFmtConvChars)) {
      return -2;
   }
   *conversion = *p;
   return 0;
}


/*
 *-----------------------------------------------------------------------------
 * Capture
 *-----------------------------------------------------------------------------
 */

struct MsgFmtParseState {
   // On the heap, or at the first aligned address inside buf.
   MsgFmtArg *args;
   // The highest position seen so far, not the number of conversions.
   int numArgs;
   // Entries there is room for; on the heap this may run ahead of numArgs.
   int maxArgs;
   int numFetched;   /* entries before this one hold fetched values */
   // The first failure's text, from the heap or inside buf; it stays NULL when buf has no room for
   // it.
   char *error;
   /* The caller's buffer, when there is one. */
   char *buf;
   char *bufPtr;   /* fill position */
   // One past the last usable byte of buf.
   char *bufEnd;
};

// Rounds p up to a multiple of align, which must be a power of two: address 13 with align 8 gives
// (13 + 7) & ~7 = 16.
static char *
MsgFmtAlignUp(char *p, size_t align)
{
   uintptr_t v = (uintptr_t)p;
   return (char *)((v + align - 1) & ~(uintptr_t)(align - 1));
}

/*
 * Records a capture failure: releases the array and formats the message,
 * into the rest of the caller's buffer or as a new string.
 */
static PRINTF_LIKE(2, 3) void
MsgFmtError(MsgFmtParseState *state, const char *fmt, ...)
{
   va_list args;

   // Nothing in the caller's buffer is freed one by one, so the captured data is simply dropped
   // and the error text written over it from the start.
   if (state->buf != NULL) {
      state->args = NULL;
      state->bufPtr = state->buf;
   } else {
      /*
       * Entries not fetched yet hold a string precision in their value
       * slot, not a string: only the fetched ones own anything.
       */
      MsgFmt_FreeArgs(state->args, state->numFetched);
      state->args = NULL;
      free(state->error);
   }
   // With the counts cleared along with args, no later step can walk the released array.
   state->numArgs = 0;
   state->maxArgs = 0;

   va_start(args, fmt);
   if (state->buf != NULL) {
      size_t room = (size_t)(state->bufEnd - state->bufPtr);
      state->error = state->bufPtr;
      if (room == 0) {
         state->error = NULL;
      } else {
         int n = Str_Vsnprintf(state->bufPtr, room, fmt, args);
         // A negative result means the text did not fit, so the buffer counts as full; otherwise
         // the fill position moves past the terminator.
         state->bufPtr = n < 0 ? state->bufEnd : state->bufPtr + n + 1;
      }
   } else {
      state->error = Str_Vasprintf(NULL, fmt, args);
      VERIFY(state->error != NULL);
   }
   va_end(args);
}

// Called by the scanner for each conversion. It makes the array long enough for the position,
// works out the type the argument has to be fetched as, and records it. No argument is read yet:
// positions may come in any order, but a va_list can only be walked from the first.
static int
MsgFmtGetArg1(void *clientData, const char *pos, unsigned int posSize,
              const char *type, unsigned int typeSize)
{
   MsgFmtParseState *state = (MsgFmtParseState *)clientData;
   int position, flags, width, precision;
   char lengthMod, conversion;

   int status = MsgFmt_DecodeSpec(pos, posSize, type, typeSize, &position,
                                  &flags, &width, &precision, &lengthMod,
                                  &conversion);
   if (status < 0) {
      MsgFmtError(state,
                  "MsgFmtGetArg1: bad specifier, status %d, pos \"%.*s\", "
                  "type \"%.*s\"", status, (int)posSize, pos, (int)typeSize,
                  type);
      return status;
   }

   if (position > state->numArgs) {
      if (state->buf != NULL) {
         // The array starts at the first aligned address and can grow in place during the scan,
         // because strings are put into the buffer only afterwards.
         if (state->args == NULL) {
            state->args = (MsgFmtArg *)MsgFmtAlignUp(state->bufPtr,
                                                     alignof(MsgFmtArg));
         }
         // Aligning may already have moved the array start past the end of a small buffer; that
         // counts as no room.
         size_t room = state->bufEnd > (char *)state->args
                          ? (size_t)(state->bufEnd - (char *)state->args) : 0;
         // Dividing the room avoids the overflow that multiplying a huge position by the entry
         // size could cause.
         if ((size_t)position > room / sizeof(MsgFmtArg)) {
            MsgFmtError(state, "MsgFmtGetArg1: out of memory at arg %d",
                        position);
            return -1;
         }
         // Zeroed entries have no type yet, which is how a skipped position is recognised when
         // fetching.
         memset(state->args + state->numArgs, 0,
                (position - state->numArgs) * sizeof(MsgFmtArg));
         state->maxArgs = position;
         state->bufPtr = (char *)(state->args + position);
      } else if (position > state->maxArgs) {
         // The room grows faster than the positions: arguments arriving in turn give 4, then 5 + 4
         // = 9, then 10 + 9 = 19. The sum is taken in 64 bits because a format may name a position
         // near INT_MAX.
         int64 wanted = MAX(4, (int64)position + state->maxArgs);
         int newMax = (int)MIN(wanted, (int64)INT_MAX);
         MsgFmtArg *grown = (MsgFmtArg *)
            realloc(state->args, (size_t)newMax * sizeof(MsgFmtArg));
         // A failed realloc leaves the old array in state->args, where MsgFmtError releases it.
         if (grown == NULL) {
            MsgFmtError(state, "MsgFmtGetArg1: out of memory at arg %d",
                        position);
            return -1;
         }
         // realloc leaves the added entries undefined, so they are cleared up to the new capacity,
         // not just up to position.
         memset(grown + state->maxArgs, 0,
                (size_t)(newMax - state->maxArgs) * sizeof(MsgFmtArg));
         state->args = grown;
         state->maxArgs = newMax;
      }
      state->numArgs = position;
   }

   MsgFmtArgType argType;
   switch (conversion) {
   case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
      switch (lengthMod) {
      // Varargs promote char and short to int, so h and hh are fetched like a plain int and
      // narrowed only when formatted.
      case '\0': case 'h': case 'H':
         argType = MSGFMT_TYPE_INT32;
         break;
      // Every other size is fetched as 64 bits.
      default:
         argType = MSGFMT_TYPE_INT64;
         break;
      }
      break;
   case 'c': case 'C':
      argType = MSGFMT_TYPE_INT32;
      break;
   case 'p':
      argType = MSGFMT_TYPE_PTR64;
      break;
   case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
   case 'a': case 'A':
      // These sizes would need a long double, which the argument array has no type for. 'L' also
      // stands for ll and q here.
      if (lengthMod == 'L' || lengthMod == 'j') {
         MsgFmtError(state,
                     "MsgFmtGetArg1: %%%c%c not supported, pos \"%.*s\", "
                     "type \"%.*s\"", lengthMod, conversion, (int)posSize, pos,
                     (int)typeSize, type);
         return -2;
      }
      argType = MSGFMT_TYPE_DOUBLE;
      break;
   case 's':
      switch (lengthMod) {
      case 'l': case 'L': case 'j':
         argType = MSGFMT_TYPE_WSTRING32;
         break;
      default:
         argType = MSGFMT_TYPE_STRING;
         break;
      }
      break;
   case 'S':
      argType = MSGFMT_TYPE_WSTRING32;
      break;
   // %n would store through a pointer argument instead of printing a value, so the format is
   // refused.
   case 'n':
   default:
      MsgFmtError(state,
                  "MsgFmtGetArg1: %%n not supported, pos \"%.*s\", "
                  "type \"%.*s\"", (int)posSize, pos, (int)typeSize, type);
      return -2;
   }

   MsgFmtArg *arg = &state->args[position - 1];
   // A position may be used repeatedly as long as the type agrees: "%1$d %1$x" is accepted, "%1$d
   // %1$s" is not, since the argument can be fetched only once and as one type.
   if (arg->type != MSGFMT_TYPE_NONE && arg->type != argType) {
      MsgFmtError(state,
                  "MsgFmtGetArg1: incompatible specifiers for argument %d, "
                  "old type %d, new type %d, pos \"%.*s\", type \"%.*s\"",
                  position, arg->type, argType, (int)posSize, pos,
                  (int)typeSize, type);
      return -2;
   }
   arg->type = argType;
   // A string with a precision need not be terminated, so MsgFmtFetchArgs must know the bound
   // before it measures the string. The value is -1 without a precision.
   if (conversion == 's' || conversion == 'S') {
      /* Until the value is fetched, the value slot holds the precision. */
      arg->v.signed32 = precision;
   }
   return 0;
}

/*
 * Space for a string copy of size bytes: from the heap, or from the
 * caller's buffer after what it already holds. NULL when it is not there.
 */
static void *
MsgFmtAllocString(MsgFmtParseState *state, size_t size, size_t align)
{
   if (state->buf == NULL) {
      return malloc(size);
   }
   char *p = MsgFmtAlignUp(state->bufPtr, align);
   // Aligning can carry p past the end. That is tested first, as the difference would otherwise be
   // negative and turn into a huge size.
   if (p > state->bufEnd || (size_t)(state->bufEnd - p) < size) {
      return NULL;
   }
   state->bufPtr = p + size;
   return p;
}

// Copies a wide string of either unit size and adds a terminator; precision counts units, not
// bytes.
template <typename Char>
static Char *
MsgFmtCopyWide(MsgFmtParseState *state, const Char *s, int precision)
{
   size_t len = 0;
   // The bound is tested before s[len] is read, so an unterminated string is not read beyond its
   // precision.
   while ((precision < 0 || len < (size_t)precision) && s[len] != 0) {
      len++;
   }
   Char *copy = (Char *)MsgFmtAllocString(state, (len + 1) * sizeof(Char),
                                          alignof(Char));
   if (copy != NULL) {
      memcpy(copy, s, len * sizeof(Char));
      copy[len] = 0;
   }
   return copy;
}

/* Fetches the arguments in position order. */
static bool
MsgFmtFetchArgs(MsgFmtParseState *state, va_list va)
{
   for (int i = 0; i < state->numArgs; i++) {
      MsgFmtArg *arg = &state->args[i];
      // Read before the switch, because storing the fetched value overwrites the slot. It is
      // meaningful only for the string types.
      int precision = arg->v.signed32;

      switch (arg->type) {
      // "%1$d %3$d" leaves position 2 without a type. How to step over that argument is then
      // unknown, so position 3 cannot be reached.
      case MSGFMT_TYPE_NONE:
         MsgFmtError(state, "MsgFmt_GetArgs: gap in arguments at position %d",
                     i + 1);
         return false;
      case MSGFMT_TYPE_INT32:
         arg->v.signed32 = va_arg(va, int);
         break;
      case MSGFMT_TYPE_PTR32:
         // Clears the whole slot first, so the bytes beyond the 32-bit value are zero.
         arg->v.unsigned64 = 0;
         arg->v.ptr32 = (uint32)va_arg(va, int);
         break;
      case MSGFMT_TYPE_INT64:
         arg->v.signed64 = va_arg(va, int64);
         break;
      case MSGFMT_TYPE_PTR64:
         arg->v.ptr = va_arg(va, void *);
         break;
      case MSGFMT_TYPE_DOUBLE:
         arg->v.float64 = va_arg(va, double);
         break;
      case MSGFMT_TYPE_STRING: {
         const char *s = va_arg(va, const char *);
         // A null string is a legal value; it stays NULL here and MsgFmtPutString prints it as
         // "(null)".
         if (s == NULL) {
            arg->v.string8 = NULL;
            break;
         }
         size_t len = precision < 0 ? strlen(s) : strnlen(s, (size_t)precision);
         char *copy = (char *)MsgFmtAllocString(state, len + 1, 1);
         if (copy == NULL) {
            MsgFmtError(state, "MsgFmt_GetArgs: out of memory");
            return false;
         }
         memcpy(copy, s, len);
         copy[len] = '\0';
         arg->v.string8 = copy;
         /* An error text of the error-text service keeps its number. */
         int errorNumber = Err_StringToErrno(s);
         if (errorNumber != -1) {
            // The entry still owns its copy: freeing, copying and formatting treat this type like
            // a plain string.
            arg->type = MSGFMT_TYPE_ERRNO_STRING;
            arg->errorKind = MSGFMT_ERROR_KIND_ERRNO;
            arg->errorCode = errorNumber;
         }
         break;
      }
      case MSGFMT_TYPE_WSTRING16: {
         const utf16_t *s = va_arg(va, const utf16_t *);
         // Set before the test so that a null argument, which skips the copy, ends up as NULL.
         arg->v.string16 = NULL;
         if (s != NULL &&
             (arg->v.string16 = MsgFmtCopyWide(state, s, precision)) == NULL) {
            MsgFmtError(state, "MsgFmt_GetArgs: out of memory");
            return false;
         }
         break;
      }
      case MSGFMT_TYPE_WSTRING32: {
         const wchar_t *s = va_arg(va, const wchar_t *);
         arg->v.string32 = NULL;
         if (s != NULL &&
             (arg->v.string32 = MsgFmtCopyWide(state, s, precision)) == NULL) {
            MsgFmtError(state, "MsgFmt_GetArgs: out of memory");
            return false;
         }
         break;
      }
      default:
         NOT_REACHED();
      }
      arg->localText = NULL;
      // Counted only once the entry is complete. If a later one fails on the heap, MsgFmtError
      // frees the strings of exactly these entries and takes no stored precision for a pointer.
      state->numFetched = i + 1;
   }
   return true;
}


// Captures the arguments fmt asks for. With buf NULL, the array and each string are heap blocks to
// be released with MsgFmt_FreeArgs. Otherwise everything goes into buf: *bufSize gives its
// capacity and, on success, receives the bytes used. On failure *error is set while *args,
// *numArgs and *bufSize keep their old values; an error text is then on the heap or in buf, like
// the data would have been.
Bool
MsgFmt_GetArgs(const char *fmt, va_list va, MsgFmtArg **args, int *numArgs,
               char **error, void *buf, size_t *bufSize)
{
   MsgFmtParseState state = {};

   if (buf != NULL) {
      state.buf = (char *)buf;
      state.bufPtr = state.buf;
      // Without a size the buffer counts as empty, so any format that takes arguments fails.
      state.bufEnd = state.buf + (bufSize != NULL ? *bufSize : 0);
   }

   int status = MsgFmt_ScanFormat(NULL, MsgFmtGetArg1, &state, fmt);
   if (status < 0) {
      // MsgFmtGetArg1 describes its own failures; errors found by the scanner itself arrive as a
      // bare status and get their text here.
      if (state.error == NULL) {
         switch (status) {
         case -2:
            MsgFmtError(&state, "MsgFmt_GetArgs: error in format string");
            break;
         case -1:
            MsgFmtError(&state, "MsgFmt_GetArgs: out of memory");
            break;
         default:
            MsgFmtError(&state, "MsgFmt_GetArgs: error %d", status);
            break;
         }
      }
      goto failed;
   }

   if (state.numArgs > 0) {
      va_list copy;
      // Fetching from a copy leaves the caller's va_list where it was.
      va_copy(copy, va);
      bool fetched = MsgFmtFetchArgs(&state, copy);
      va_end(copy);
      if (!fetched) {
         goto failed;
      }
   }

   if (args != NULL) {
      *args = state.args;
   } else if (state.buf == NULL) {
      MsgFmt_FreeArgs(state.args, state.numArgs);
   }
   if (numArgs != NULL) {
      *numArgs = state.numArgs;
   }
   if (state.buf != NULL && bufSize != NULL) {
      *bufSize = (size_t)(state.bufPtr - state.buf);
   }
   *error = NULL;
   return TRUE;

failed:
   *error = state.error;
   return FALSE;
}


// The heap form: the caller releases the array with MsgFmt_FreeArgs, and after a failure frees the
// error text.
Bool
MsgFmt_GetArgsAlloc(const char *fmt, va_list va, MsgFmtArg **args,
                    int *numArgs, char **error)
{
   return MsgFmt_GetArgs(fmt, va, args, numArgs, error, NULL, NULL);
}


/*
 *-----------------------------------------------------------------------------
 * Copy and release
 *-----------------------------------------------------------------------------
 */

static bool
MsgFmtIsStringType(int32 type)
{
   // Relies on the string types having consecutive values. A new type that owns a string must fall
   // inside this range, or it will be neither freed nor turned into an offset.
   return type >= MSGFMT_TYPE_STRING && type <= MSGFMT_TYPE_ERRNO_STRING;
}


// Releases a heap array and the strings it owns. It must not be given an array captured into a
// caller's buffer, whose parts are not separate heap blocks. NULL with a count of 0 is fine.
void
MsgFmt_FreeArgs(MsgFmtArg *args, int numArgs)
{
   for (int i = 0; i < numArgs; i++) {
      if (MsgFmtIsStringType(args[i].type)) {
         // All string members share the slot with ptr, so one free serves each width; a null
         // string is harmless.
         free(args[i].v.ptr);
      }
   }
   free(args);
}


// Answers NULL both for an empty array and when memory runs out, so a caller has to look at
// numArgs to tell them apart, as MsgList_Copy does.
MsgFmtArg *
MsgFmt_CopyArgs(const MsgFmtArg *copyArgs, int numArgs)
{
   if (numArgs <= 0) {
      return NULL;
   }
   MsgFmtArg *args = (MsgFmtArg *)malloc((size_t)numArgs * sizeof *args);
   if (args == NULL) {
      return NULL;
   }
   // The flat copy still points at the source's strings until the loop replaces them one by one.
   // localText is not duplicated and remains shared with the source.
   memcpy(args, copyArgs, (size_t)numArgs * sizeof *args);

   for (int i = 0; i < numArgs; i++) {
      switch (args[i].type) {
      case MSGFMT_TYPE_STRING:
      case MSGFMT_TYPE_ERRNO_STRING:
         if (args[i].v.string8 != NULL) {
            args[i].v.string8 = strdup(copyArgs[i].v.string8);
            if (args[i].v.string8 == NULL) {
               /* Free the copies made so far, nothing of the source. */
               MsgFmt_FreeArgs(args, i);
               return NULL;
            }
         }
         break;
      case MSGFMT_TYPE_WSTRING16:
      case MSGFMT_TYPE_WSTRING32:
         NOT_IMPLEMENTED();
      default:
         break;
      }
   }
   return args;
}


/*
 *-----------------------------------------------------------------------------
 * Formatting
 *-----------------------------------------------------------------------------
 */

/* Where formatted text goes: a caller's buffer, or one grown here. */
struct MsgFmtSink {
   // May move when the sink grows, so it must be read again after each put.
   char *buf;
   // Capacity in bytes, terminator included.
   size_t size;
   // Bytes actually stored; less than total once a fixed buffer has cut the text.
   size_t index;
   int64 total;      /* the full length, also beyond a fixed buffer's end */
   int64 limit;      /* the longest text allowed */
   bool allocating;
   // Once set it stays set: later puts do nothing and the whole format answers -1.
   bool failed;
};

// Appends bytes without a terminator; MsgFmtFormatBounded adds that at the end.
static void
MsgFmtPut(MsgFmtSink *sink, const char *text, size_t len)
{
   if (sink->failed) {
      return;
   }
   // Counted before any cut, so the final answer tells how long the complete text would be.
   sink->total += (int64)len;
   if (sink->total > sink->limit) {
      sink->failed = true;
      return;
   }
   if (sink->allocating) {
      // One byte beyond the text is always kept for the terminator. At least doubling the size
      // keeps the number of reallocations small for long texts.
      if (sink->index + len + 1 > sink->size) {
         size_t newSize = MAX(sink->size * 2, sink->index + len + 1);
         char *grown = (char *)realloc(sink->buf, newSize);
         if (grown == NULL) {
            // The old block is still in sink->buf and is freed by MsgFmtFormatBounded.
            sink->failed = true;
            return;
         }
         sink->buf = grown;
         sink->size = newSize;
      }
   } else {
      // With size 8 and 5 bytes stored, 8 - 5 - 1 = 2 more fit. A size of 0 gives no room instead
      // of wrapping around.
      size_t room = sink->size > sink->index + 1
                       ? sink->size - sink->index - 1 : 0;
      len = MIN(len, room);
   }
   memcpy(sink->buf + sink->index, text, len);
   sink->index += len;
}

/*
 * Formats one conversion through the printf engine and puts the result
 * into the sink. The format holds exactly one conversion.
 */
static PRINTF_LIKE(2, 3) void
MsgFmtPutConversion(MsgFmtSink *sink, const char *spec, ...)
{
   char small[128];
   va_list args;

   va_start(args, spec);
   va_list copy;
   // The first attempt uses up its va_list, so it works on a copy and the original remains for the
   // second attempt.
   va_copy(copy, args);
   int n = Str_Vsnprintf(small, sizeof small, spec, copy);
   va_end(copy);
   if (n >= 0) {
      MsgFmtPut(sink, small, (size_t)n);
   } else {
      // The result did not fit the small buffer, so the engine formats it again into a heap string
      // of the needed length.
      size_t len;
      char *text = Str_Vasprintf(&len, spec, args);
      if (text == NULL) {
         sink->failed = true;
      } else {
         MsgFmtPut(sink, text, len);
         free(text);
      }
   }
   va_end(args);
}

/* Size classes of a conversion, lowest priority first. */
enum MsgFmtSize {
   // The order matters: MsgFmtFormatBounded picks the highest value noted, and MsgFmtPutInteger
   // compares against MSGFMT_SIZE_LONG.
   MSGFMT_SIZE_NONE,
   MSGFMT_SIZE_CHAR,     /* hh */
   MSGFMT_SIZE_SHORT,    /* h */
   MSGFMT_SIZE_LONG,     /* l */
   MSGFMT_SIZE_LLONG,    /* ll, L, q, I64 */
   MSGFMT_SIZE_PTRDIFF,  /* t */
   MSGFMT_SIZE_SIZE,     /* z, Z, I */
   MSGFMT_SIZE_INTMAX,   /* j */
};

/* One parsed conversion of the text being formatted. */
struct MsgFmtConv {
   // Six different flag characters exist and each is stored once, so 8 bytes leave room for the
   // terminator.
   char flags[8];     /* the flag characters, as the engine reads them */
   int width;         /* -1 for none */
   int precision;     /* -1 for none */
   MsgFmtSize size;
   char conversion;
};

// Positions count from 1, array entries from 0; a position outside the array gives NULL, which
// callers turn into a failure.
static const MsgFmtArg *
MsgFmtArgAt(const MsgFmtArg *args, int numArgs, int position)
{
   if (position < 1 || position > numArgs) {
      return NULL;
   }
   return &args[position - 1];
}

/* Builds "%<flags><width>[.<precision>]<size><conversion>" for the engine. */
static void
MsgFmtBuildSpec(char *spec, size_t specSize, const MsgFmtConv *conv,
                const char *size, char conversion, bool withPrecision)
{
   char width[16] = "";
   char precision[16] = "";

   if (conv->width >= 0) {
      Str_Sprintf(width, sizeof width, "%d", conv->width);
   }
   if (withPrecision && conv->precision >= 0) {
      Str_Sprintf(precision, sizeof precision, ".%d", conv->precision);
   }
   // Flags "-", width 8, precision 3, size "ll" and 'd' give "%-8.3lld". Even with all flags and
   // ten-digit numbers the result stays well below the callers' 64 bytes.
   Str_Sprintf(spec, specSize, "%%%s%s%s%s%c", conv->flags, width, precision,
               size, conversion);
}

static bool
MsgFmtHasFlag(const MsgFmtConv *conv, char flag)
{
   return strchr(conv->flags, flag) != NULL;
}

/* Adds a flag character once, as long as there is room. */
static void
MsgFmtAddFlag(MsgFmtConv *conv, char flag)
{
   size_t numFlags = strlen(conv->flags);

   if (!MsgFmtHasFlag(conv, flag) && numFlags < sizeof conv->flags - 1) {
      // No terminator is written: the record starts out zeroed, so the byte after the last flag
      // already is one.
      conv->flags[numFlags] = flag;
   }
}

/* Notes a size letter that a second of its kind doubles (h hh, l ll). */
static void
MsgFmtAddDoublingSize(unsigned int *sizeBits, MsgFmtSize single,
                      MsgFmtSize doubled)
{
   // A third letter sets the single size again beside the doubled one; for "lll" the higher class,
   // ll, then wins.
   if (*sizeBits & (1u << single)) {
      *sizeBits &= ~(1u << single);
      *sizeBits |= 1u << doubled;
   } else {
      *sizeBits |= 1u << single;
   }
}

/* Integer conversions d, i, o, u, x, X and their long forms D, O, U. */
static bool
MsgFmtPutInteger(MsgFmtSink *sink, const MsgFmtConv *conv,
                 const MsgFmtArg *arg)
{
   char conversion = conv->conversion;
   bool isSigned;
   uint64 bits;

   switch (conversion) {
   case 'D': conversion = 'd'; break;
   case 'O': conversion = 'o'; break;
   case 'U': conversion = 'u'; break;
   }
   isSigned = conversion == 'd' || conversion == 'i';

   MsgFmtSize size = conv->size;
   // The long forms mean at least long: "%D" and "%hD" are both raised, while "%llD" keeps its
   // larger size.
   if (conv->conversion != conversion && size < MSGFMT_SIZE_LONG) {
      size = MSGFMT_SIZE_LONG;
   }

   switch (size) {
   case MSGFMT_SIZE_NONE:
   case MSGFMT_SIZE_SHORT:
   case MSGFMT_SIZE_CHAR:
      // A translated format may not change the size of an argument: plain %d does not accept a
      // value captured as 64 bits.
      if (arg->type != MSGFMT_TYPE_INT32) {
         return false;
      }
      // Narrowing happens here, because the engine is always given a 64-bit value: 300 is 0x12C,
      // so "%hhd" prints 0x2C = 44.
      if (size == MSGFMT_SIZE_SHORT) {
         bits = isSigned ? (uint64)(int64)(int16)arg->v.signed32
                         : (uint64)(uint16)arg->v.unsigned32;
      } else if (size == MSGFMT_SIZE_CHAR) {
         bits = isSigned ? (uint64)(int64)(int8)arg->v.signed32
                         : (uint64)(uint8)arg->v.unsigned32;
      } else {
         // The widening must match the conversion: -1 stays -1 for %d, but for %u it must become
         // 4294967295 and not a 64-bit maximum.
         bits = isSigned ? (uint64)(int64)arg->v.signed32
                         : (uint64)arg->v.unsigned32;
      }
      break;
   case MSGFMT_SIZE_LLONG:
   case MSGFMT_SIZE_INTMAX:
      if (arg->type != MSGFMT_TYPE_INT64) {
         return false;
      }
      bits = arg->v.unsigned64;
      break;
   default:
      // Sizes l, t and z also accept a value captured as an int, which is widened by the
      // signedness of the conversion.
      if (arg->type == MSGFMT_TYPE_INT64) {
         bits = arg->v.unsigned64;
      } else if (arg->type == MSGFMT_TYPE_INT32) {
         bits = isSigned ? (uint64)(int64)arg->v.signed32
                         : (uint64)arg->v.unsigned32;
      } else {
         return false;
      }
      break;
   }

   char spec[64];
   // bits always holds a full 64-bit value by now, so "ll" replaces whatever size the format had.
   MsgFmtBuildSpec(spec, sizeof spec, conv, "ll", conversion, true);
   if (isSigned) {
      MsgFmtPutConversion(sink, spec, (long long)(int64)bits);
   } else {
      MsgFmtPutConversion(sink, spec, (unsigned long long)bits);
   }
   return true;
}

/*
 * %s: the catalogue's replacement text when set, otherwise the value with
 * the id of a nested message left out. A precision bounds bytes plainly.
 */
static bool
MsgFmtPutString(MsgFmtSink *sink, const MsgFmtConv *conv,
                const MsgFmtArg *arg)
{
   if (arg->type != MSGFMT_TYPE_STRING &&
       arg->type != MSGFMT_TYPE_ERRNO_STRING) {
      return false;
   }

   // The replacement text is printed as it stands; only the captured value is searched for a
   // message id.
   const char *text = arg->localText;
   if (text == NULL) {
      text = arg->v.string8;
      if (text == NULL) {
         text = "(null)";
      } else if (strncmp(text, msgFmtIdMarker, sizeof msgFmtIdMarker - 1) == 0) {
         const char *close = strchr(text + sizeof msgFmtIdMarker - 1, ')');
         // A marker without a closing parenthesis is no id, and the text is then shown whole.
         if (close != NULL) {
            text = close + 1;
         }
      }
   }

   char spec[64];
   // The precision is left out because the cut is made below; the engine only applies width and
   // flags.
   MsgFmtBuildSpec(spec, sizeof spec, conv, "", 's', false);
   if (conv->precision >= 0) {
      size_t len = strnlen(text, (size_t)conv->precision);
      // Copying is needed only if something is really cut off: "abcdef" with precision 3 prints
      // "abc", while a precision of 6 or more prints the text itself.
      if (text[len] != '\0') {
         char *cut = strndup(text, len);
         if (cut == NULL) {
            return false;
         }
         MsgFmtPutConversion(sink, spec, cut);
         free(cut);
         return true;
      }
   }
   MsgFmtPutConversion(sink, spec, text);
   return true;
}

/*
 * Floating-point conversions. Infinity and NaN print as inf or nan in the
 * case of the conversion letter, '-' only before a negative infinity, and
 * are padded with blanks only.
 */
static bool
MsgFmtPutDouble(MsgFmtSink *sink, const MsgFmtConv *conv,
                const MsgFmtArg *arg)
{
   // The values are plain doubles, so the long double sizes are refused, just as during capture.
   if (arg->type != MSGFMT_TYPE_DOUBLE || conv->size == MSGFMT_SIZE_LLONG) {
      return false;
   }

   double value = arg->v.float64;
   char spec[64];
   if (isinf(value) || isnan(value)) {
      bool upper = conv->conversion >= 'A' && conv->conversion <= 'Z';
      const char *text;
      if (isnan(value)) {
         text = upper ? "NAN" : "nan";
      } else if (value < 0) {
         text = upper ? "-INF" : "-inf";
      } else {
         text = upper ? "INF" : "inf";
      }
      // Starts from an empty record and takes over only '-', so a zero flag cannot pad with zeros:
      // "%08f" of infinity gives five blanks and "inf".
      MsgFmtConv padded = {};
      padded.width = conv->width;
      padded.precision = -1;
      if (MsgFmtHasFlag(conv, '-')) {
         padded.flags[0] = '-';
      }
      MsgFmtBuildSpec(spec, sizeof spec, &padded, "", 's', false);
      MsgFmtPutConversion(sink, spec, text);
      return true;
   }

   MsgFmtBuildSpec(spec, sizeof spec, conv, "", conv->conversion, true);
   MsgFmtPutConversion(sink, spec, value);
   return true;
}

// Formats one argument after checking that its captured type suits the conversion. False means a
// mismatch, which fails the whole text; this keeps a value from being read as a type it does not
// have.
static bool
MsgFmtPutOne(MsgFmtSink *sink, const MsgFmtConv *conv, const MsgFmtArg *arg)
{
   char spec[64];

   switch (conv->conversion) {
   case 'd': case 'i': case 'D': case 'o': case 'u': case 'x': case 'X':
   case 'O': case 'U':
      return MsgFmtPutInteger(sink, conv, arg);
   case 'p':
      if (arg->type == MSGFMT_TYPE_PTR32) {
         MsgFmtBuildSpec(spec, sizeof spec, conv, "", 'p', true);
         MsgFmtPutConversion(sink, spec, (void *)(uintptr_t)arg->v.ptr32);
      } else if (arg->type == MSGFMT_TYPE_PTR64) {
         MsgFmtBuildSpec(spec, sizeof spec, conv, "", 'p', true);
         MsgFmtPutConversion(sink, spec, arg->v.ptr);
      } else {
         return false;
      }
      return true;
   case 'c':
   case 'C':
      if (arg->type != MSGFMT_TYPE_INT32) {
         return false;
      }
      if (conv->conversion == 'C' || conv->size == MSGFMT_SIZE_LONG) {
         MsgFmtBuildSpec(spec, sizeof spec, conv, "l", 'c', true);
         // The engine reads the argument of %lc as a wint_t, so it must be passed as exactly that
         // type.
         MsgFmtPutConversion(sink, spec, (wint_t)arg->v.unsigned32);
      } else {
         MsgFmtBuildSpec(spec, sizeof spec, conv, "", 'c', true);
         MsgFmtPutConversion(sink, spec, arg->v.signed32);
      }
      return true;
   case 's':
      if (conv->size != MSGFMT_SIZE_LONG && conv->size != MSGFMT_SIZE_LLONG &&
          conv->size != MSGFMT_SIZE_INTMAX) {
         return MsgFmtPutString(sink, conv, arg);
      }
      /* ls is S. */
      [[fallthrough]];
   case 'S':
      if (arg->type != MSGFMT_TYPE_WSTRING32) {
         return false;
      }
      // Unlike the narrow case, the precision is handed to the engine here.
      MsgFmtBuildSpec(spec, sizeof spec, conv, "l", 's', true);
      MsgFmtPutConversion(sink, spec, (const wchar_t *)arg->v.string32);
      return true;
   case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
      return MsgFmtPutDouble(sink, conv, arg);
   // MsgFmtFormatBounded sends only the letters listed above; one added there needs a case here as
   // well.
   default:
      NOT_REACHED();
   }
}

/*
 * Moves the position counter to the next argument. A counter already at the
 * largest position (set by "%2147483647$") has no next one: the format does
 * not fit its arguments.
 */
static bool
MsgFmtNextPosition(int *position)
{
   if (*position == INT_MAX) {
      return false;
   }
   (*position)++;
   return true;
}

/*
 * Reads the value of a '*' width or precision: "*n$" takes position n and
 * leaves the position counter alone; a plain '*' takes the current position,
 * which then advances.
 */
static bool
MsgFmtStarValue(const char **p, const MsgFmtArg *args, int numArgs,
                int *position, int *value)
{
   const char *q = *p;
   int starPosition;
   int n;

   // *p moves only if '$' follows the digits. After "*5" without it the caller's loop reads the 5
   // as an ordinary width.
   if (*q >= '1' && *q <= '9' && MsgFmtReadNumber(&q, NULL, &n) && *q == '$') {
      starPosition = n;
      *p = q + 1;
   } else {
      // For "%*d" with the arguments 5 and 42, position 1 supplies the width and the counter moves
      // on, so 42 is the value printed.
      starPosition = *position;
      if (!MsgFmtNextPosition(position)) {
         return false;
      }
   }

   const MsgFmtArg *arg = MsgFmtArgAt(args, numArgs, starPosition);
   // Only a plain int can be a width or precision; a missing argument fails too.
   if (arg == NULL || arg->type != MSGFMT_TYPE_INT32) {
      return false;
   }
   *value = arg->v.signed32;
   return true;
}

/* MsgFmt_FormatArgs with a bound on the text's length (at most INT_MAX). */
static int
MsgFmtFormatBounded(char **output, size_t bufSize, int64 limit, const char *fmt,
                    const MsgFmtArg *args, int numArgs)
{
   MsgFmtSink sink = {};
   int position = 1;
   const char *p = fmt;

   sink.limit = limit;

   // A null *output asks for a buffer allocated here, which is handed over only on success;
   // otherwise the text goes into the caller's bufSize bytes.
   if (*output == NULL) {
      sink.allocating = true;
      // Rounds up to a multiple of 64: a 10-character format gives (11 + 63) & ~63 = 64. Even an
      // empty format has room for its terminator.
      sink.size = (strlen(fmt) + 1 + 63) & ~(size_t)63;
      sink.buf = (char *)malloc(sink.size);
      if (sink.buf == NULL) {
         return -1;
      }
   } else {
      sink.buf = *output;
      sink.size = bufSize;
   }

   while (*p != '\0' && !sink.failed) {
      const char *lit = p;
      while (*p != '\0' && *p != '%') {
         p++;
      }
      MsgFmtPut(&sink, lit, (size_t)(p - lit));
      if (*p == '\0') {
         break;
      }
      p++;

      MsgFmtConv conv = {};
      // One bit per size class, since size letters may be scattered between the other parts.
      unsigned int sizeBits = 0;
      bool ok = true;
      conv.width = -1;
      conv.precision = -1;

      /* Flags, width, precision, sizes and n$ in any order. */
      for (;;) {
         char c = *p;
         if (c == ' ' || c == '#' || c == '-' || c == '+' || c == '0' ||
             c == '\'') {
            MsgFmtAddFlag(&conv, c);
            p++;
         } else if (c >= '1' && c <= '9') {
            int n;
            if (!MsgFmtReadNumber(&p, NULL, &n)) {
               ok = false;
               break;
            }
            // A number is a position only before '$'. It also sets the counter, so in "%2$s %s"
            // the second conversion takes argument 3.
            if (*p == '$') {
               position = n;
               p++;
            } else {
               conv.width = n;
            }
         } else if (c == '*') {
            int w;
            p++;
            if (!MsgFmtStarValue(&p, args, numArgs, &position, &w)) {
               ok = false;
               break;
            }
            // A negative width argument means left alignment in its absolute width, as printf has
            // it. INT_MIN has no positive counterpart and becomes INT_MAX.
            if (w < 0) {
               MsgFmtAddFlag(&conv, '-');
               w = w == INT_MIN ? INT_MAX : -w;
            }
            conv.width = w;
         } else if (c == '.') {
            p++;
            if (*p == '*') {
               int prec;
               p++;
               if (!MsgFmtStarValue(&p, args, numArgs, &position, &prec)) {
                  ok = false;
                  break;
               }
               // A negative precision argument counts as none given.
               conv.precision = prec < 0 ? -1 : prec;
            } else {
               int prec = 0;
               if (!MsgFmtReadNumber(&p, NULL, &prec)) {
                  ok = false;
                  break;
               }
               conv.precision = prec;
            }
         } else if (c == 'h') {
            MsgFmtAddDoublingSize(&sizeBits, MSGFMT_SIZE_SHORT,
                                  MSGFMT_SIZE_CHAR);
            p++;
         } else if (c == 'l') {
            MsgFmtAddDoublingSize(&sizeBits, MSGFMT_SIZE_LONG,
                                  MSGFMT_SIZE_LLONG);
            p++;
         } else if (c == 'L' || c == 'q') {
            sizeBits |= 1u << MSGFMT_SIZE_LLONG;
            p++;
         } else if (c == 'j') {
            sizeBits |= 1u << MSGFMT_SIZE_INTMAX;
            p++;
         } else if (c == 't') {
            sizeBits |= 1u << MSGFMT_SIZE_PTRDIFF;
            p++;
         } else if (c == 'z' || c == 'Z') {
            sizeBits |= 1u << MSGFMT_SIZE_SIZE;
            p++;
         } else if (c == 'I') {
            // p[2] is read only when p[1] matched, so the test cannot run past the end of the
            // format.
            if (p[1] == '6' && p[2] == '4') {
               sizeBits |= 1u << MSGFMT_SIZE_LLONG;
               p += 3;
            } else if (p[1] == '3' && p[2] == '2') {
               p += 3;
            } else {
               sizeBits |= 1u << MSGFMT_SIZE_SIZE;
               p++;
            }
         } else {
            break;
         }
      }
      // The breaks above leave only the inner loop or switch level they stand in, so the failure
      // is carried out in ok.
      if (!ok) {
         sink.failed = true;
         break;
      }
      if (*p == '\0') {
         /* A '%' at the end of the text ends it. */
         break;
      }
      conv.conversion = *p++;
      /* With several size classes the highest one counts. */
      for (int k = MSGFMT_SIZE_INTMAX; k > MSGFMT_SIZE_NONE; k--) {
         if (sizeBits & (1u << k)) {
            conv.size = (MsgFmtSize)k;
            break;
         }
      }

      /*
       * A field wider than the room left fails before the engine is asked
       * to fill it, so a huge width or precision costs neither memory nor
       * time. (A string's precision only cuts it and may be anything.)
       */
      if (conv.width > sink.limit - sink.total ||
          (conv.precision > sink.limit - sink.total && conv.conversion != 's' &&
           conv.conversion != 'S')) {
         sink.failed = true;
         break;
      }

      switch (conv.conversion) {
      case 'd': case 'i': case 'D': case 'o': case 'u': case 'x': case 'X':
      case 'O': case 'U': case 'p': case 'c': case 'C': case 's': case 'S':
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': {
         const MsgFmtArg *arg = MsgFmtArgAt(args, numArgs, position);
         // The counter advances only after the argument has been printed, so it always names the
         // next argument to use.
         if (arg == NULL || !MsgFmtPutOne(&sink, &conv, arg) ||
             !MsgFmtNextPosition(&position)) {
            sink.failed = true;
         }
         break;
      }
      // %n prints nothing and would write through its argument, so it makes the whole text fail.
      case 'n':
         sink.failed = true;
         break;
      case 'a':
      case 'A':
         /* Captured as a double but not a conversion: the letter prints. */
         if (!MsgFmtNextPosition(&position)) {
            sink.failed = true;
            break;
         }
         [[fallthrough]];
      // "%%" ends up here too: the second '%' prints itself and no argument is used. "%5%" gives
      // four blanks and a '%'.
      default: {
         /* Any other character prints itself, with width and flags. */
         char spec[64];
         MsgFmtBuildSpec(spec, sizeof spec, &conv, "", 'c', false);
         MsgFmtPutConversion(&sink, spec, (int)(unsigned char)conv.conversion);
         break;
      }
      }
   }

   if (sink.failed) {
      if (sink.allocating) {
         free(sink.buf);
      }
      return -1;
   }
   // A caller's buffer of size 0 receives nothing, not even a terminator; otherwise the puts have
   // kept this byte free.
   if (sink.size != 0) {
      sink.buf[sink.index] = '\0';
   }
   if (sink.allocating) {
      *output = sink.buf;
   }
   // The total never exceeds the limit, which is at most INT_MAX, so the cast keeps its value. For
   // a fixed buffer, an answer of bufSize or more means the text was cut.
   return (int)sink.total;
}


// Bounded only by what an int can report. Answers the length of the full text, or -1 if the format
// does not fit its arguments or memory runs out.
int
MsgFmt_FormatArgs(char **output, size_t bufSize, const char *fmt,
                  const MsgFmtArg *args, int numArgs)
{
   return MsgFmtFormatBounded(output, bufSize, INT_MAX, fmt, args, numArgs);
}


// buf must not be NULL: a null *output would select allocation, and the new buffer would be known
// only to this function's parameter.
int
MsgFmt_Snprintf(char *buf, size_t size, const char *fmt,
                const MsgFmtArg *args, int numArgs)
{
   return MsgFmt_FormatArgs(&buf, size, fmt, args, numArgs);
}


// The caller frees the result. NULL covers a format that does not fit its arguments as well as
// lack of memory; MsgListFormat then falls back to the format itself.
char *
MsgFmt_Asprintf(size_t *length, const char *fmt, const MsgFmtArg *args,
                int numArgs)
{
   char *p = NULL;
   int n = MsgFmt_FormatArgs(&p, 0, fmt, args, numArgs);

   if (n < 0) {
      return NULL;
   }
   if (length != NULL) {
      *length = (size_t)n;
   }
   return p;
}


// A text longer than maxLength gives NULL, not a shortened text.
char *
MsgFmt_AsprintfBounded(size_t *length, size_t maxLength, const char *fmt,
                       const MsgFmtArg *args, int numArgs)
{
   char *p = NULL;
   // The clamp to INT_MAX keeps the limit within what the int answer can express.
   int n = MsgFmtFormatBounded(&p, 0, (int64)MIN(maxLength, (size_t)INT_MAX), fmt,
                               args, numArgs);

   if (n < 0) {
      return NULL;
   }
   if (length != NULL) {
      *length = (size_t)n;
   }
   return p;
}


/*
 *-----------------------------------------------------------------------------
 * Flat-buffer form
 *-----------------------------------------------------------------------------
 */

static bool
MsgFmtIsOffsetType(int32 type)
{
   return MsgFmtIsStringType(type);
}


// Replaces string pointers by their distance from the start of the array, so that the block can be
// moved or copied as a whole. The strings must lie in one block with the array, as MsgFmt_GetArgs
// lays them out in a caller's buffer.
void
MsgFmt_ArgsToOffsets(MsgFmtArg *args, int numArgs)
{
   for (int i = 0; i < numArgs; i++) {
      if (MsgFmtIsOffsetType(args[i].type)) {
         void *p = args[i].v.ptr;
         // Offset and pointer share the slot. Clearing all of it first leaves no part of the old
         // pointer behind the 32-bit offset.
         args[i].v.unsigned64 = 0;
         // 0 can stand for a null string because the array itself lies at offset 0, so no string
         // can start there.
         args[i].v.offset = p == NULL ? 0 : (int32)((char *)p - (char *)args);
      }
   }
}


// Finds the string of one entry without changing the array, checking the offset against the block
// that ends at bufEnd. Answers 0 with the string, or with NULL for a null string, and -1 with NULL
// for a bad index, a type without a string or an offset that does not hold.
int
MsgFmt_OffsetString(const MsgFmtArg *args, int numArgs, int idx,
                    const char *bufEnd, const void **str)
{
   *str = NULL;
   if (idx < 0 || idx >= numArgs || !MsgFmtIsOffsetType(args[idx].type)) {
      return -1;
   }

   int32 offset = args[idx].v.offset;
   if (offset == 0) {
      return 0;
   }

   const char *base = (const char *)args;
   const char *arrayEnd = (const char *)(args + numArgs);
   // The string has to start after the last array entry and before bufEnd. The sign is checked
   // first, since a negative offset would become huge when converted to size_t.
   if (offset < 0 || (size_t)offset < (size_t)(arrayEnd - base) ||
       bufEnd <= arrayEnd || (size_t)offset >= (size_t)(bufEnd - base)) {
      return -1;
   }

   /* A terminator of the string's own width must follow inside the block. */
   const char *s = base + offset;
   size_t unit = args[idx].type == MSGFMT_TYPE_WSTRING16 ? sizeof(utf16_t)
               : args[idx].type == MSGFMT_TYPE_WSTRING32 ? sizeof(wchar_t)
               : 1;
   // Wide strings must start on a multiple of their unit, a power of two, as they are later read
   // through typed pointers.
   if (((uintptr_t)s & (unit - 1)) != 0) {
      return -1;
   }
   // Comparing the bytes left with the unit means that an incomplete unit at the end of the block
   // is never read.
   for (const char *q = s; (size_t)(bufEnd - q) >= unit; q += unit) {
      bool zero = true;
      for (size_t k = 0; k < unit; k++) {
         zero = zero && q[k] == '\0';
      }
      if (zero) {
         *str = s;
         return 0;
      }
   }
   return -1;
}


// The reverse of MsgFmt_ArgsToOffsets, run on the block at its new place. A bad entry makes the
// answer -1 but does not stop the loop, so afterwards each string entry holds a checked pointer or
// NULL and no raw offset.
int
MsgFmt_OffsetsToArgs(MsgFmtArg *args, int numArgs, const char *bufEnd)
{
   int result = 0;

   for (int i = 0; i < numArgs; i++) {
      if (MsgFmtIsOffsetType(args[i].type)) {
         const void *s;
         if (MsgFmt_OffsetString(args, numArgs, i, bufEnd, &s) < 0) {
            result = -1;
         }
         // This overwrites the offset, so a second run over the same array would take pointers for
         // offsets.
         args[i].v.ptr = (void *)s;
      }
   }
   return result;
}
