/*
 * escape.cpp --
 *
 *    Escaping routines. The builders copy unchanged runs of the input in
 *    one piece into a DynBuf and hand the trimmed block to the caller.
 */

#include <stdlib.h>
#include <string.h>

#include "dynbuf.h"
#include "escape.h"

static const char escapeHexDigits[] = "0123456789ABCDEF";

/* Terminates, trims and hands over the result; NULL if that fails. */
static char *
EscapeFinish(DynBuf *b, size_t *sizeOut)
{
   // Taken before the NUL is appended, so the reported size excludes it.
   size_t size = (size_t)b->size;

   if (!DynBuf_Append(b, "", 1) || !DynBuf_Trim(b)) {
      DynBuf_Destroy(b);
      return NULL;
   }
   if (sizeOut != NULL) {
      *sizeOut = size;
   }
   return (char *)DynBuf_Detach(b);
}

static char *
EscapeFail(DynBuf *b)
{
   DynBuf_Destroy(b);
   return NULL;
}

// The table is indexed by byte value and needs 256 entries. With '%' marked and "%" as escStr,
// "a%b" becomes "a%25b"; the result can be undone only if the escape character itself is marked.
char *
Escape_DoString(const char *escStr, const int *bytesToEsc, const void *bufIn,
                size_t sizeIn, size_t *sizeOut)
{
   const uint8 *buf = (const uint8 *)bufIn;
   size_t escLen = strlen(escStr);
   size_t start = 0;
   DynBuf b;

   DynBuf_Init(&b);
   for (size_t i = 0; i < sizeIn; i++) {
      uint8 c = buf[i];

      if (bytesToEsc[c] != 0) {
         char hex[2] = {escapeHexDigits[c >> 4], escapeHexDigits[c & 0xF]};
         if (!DynBuf_Append(&b, buf + start, i - start) ||
             !DynBuf_Append(&b, escStr, escLen) ||
             !DynBuf_Append(&b, hex, sizeof hex)) {
            return EscapeFail(&b);
         }
         // start is the first input byte not yet copied, here the one after the escaped byte.
         start = i + 1;
      }
   }
   if (!DynBuf_Append(&b, buf + start, sizeIn - start)) {
      return EscapeFail(&b);
   }
   return EscapeFinish(&b, sizeOut);
}

char *
Escape_HexWithChar(char escChar, const int *bytesToEsc, const void *bufIn,
                   size_t sizeIn, size_t *sizeOut)
{
   const char escStr[2] = {escChar, '\0'};

   return Escape_DoString(escStr, bytesToEsc, bufIn, sizeIn, sizeOut);
}

static int
EscapeHexValue(uint8 c)
{
   if (c >= '0' && c <= '9') {
      return c - '0';
   }
   if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
   }
   if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
   }
   return -1;
}

// Only well-formed escapes are decoded, and hex digits of either case are accepted. With '%',
// "a%41%zz" gives "aA%zz". The result may hold NUL bytes, so callers with binary data need
// sizeOut.
char *
Escape_UndoHex(char escChar, const void *bufIn, size_t sizeIn, size_t *sizeOut)
{
   const uint8 *buf = (const uint8 *)bufIn;
   size_t start = 0;
   size_t i = 0;
   DynBuf b;

   DynBuf_Init(&b);
   while (i < sizeIn) {
      if (buf[i] != (uint8)escChar) {
         i++;
         continue;
      }
      if (sizeIn - i < 3) {
         break; /* too short to be an escape: the rest stays as it is */
      }
      int hi = EscapeHexValue(buf[i + 1]);
      if (hi < 0) {
         // start stays put, so the malformed escape is copied with the next run. The byte after
         // the escape character is skipped too: "%%41" comes out unchanged.
         i += 2;
         continue;
      }
      int lo = EscapeHexValue(buf[i + 2]);
      if (lo < 0) {
         i += 3;
         continue;
      }
      uint8 byte = (uint8)(hi << 4 | lo);
      if (!DynBuf_Append(&b, buf + start, i - start) ||
          !DynBuf_Append(&b, &byte, 1)) {
         return EscapeFail(&b);
      }
      i += 3;
      start = i;
   }
   if (!DynBuf_Append(&b, buf + start, sizeIn - start)) {
      return EscapeFail(&b);
   }
   return EscapeFinish(&b, sizeOut);
}

Bool
Escape_UndoHexToBuffer(char escChar, const void *bufIn, size_t sizeIn,
                       char *dst, size_t dstSize)
{
   size_t len;
   char *text = Escape_UndoHex(escChar, bufIn, sizeIn, &len);
   // Strictly less, to leave room for the NUL. len is read only when text is not NULL, as it is
   // not set otherwise, and dst is untouched when the answer is FALSE.
   Bool fits = text != NULL && len < dstSize;

   if (fits) {
      memcpy(dst, text, len + 1);
   }
   free(text);
   return fits;
}

char *
Escape_StripCR(const void *bufIn, size_t sizeIn, size_t *sizeOut)
{
   const char *buf = (const char *)bufIn;
   size_t start = 0;
   DynBuf b;

   DynBuf_Init(&b);
   // Written as i + 1 < sizeIn because sizeIn - 1 would wrap for empty input. A CR in the last
   // byte is kept.
   for (size_t i = 0; i + 1 < sizeIn; i++) {
      if (buf[i] == '\r' && buf[i + 1] == '\n') {
         if (!DynBuf_Append(&b, buf + start, i - start)) {
            return EscapeFail(&b);
         }
         // Drops just the CR; the LF opens the next run. "a\r\r\nb" becomes "a\r\nb", since only
         // the second CR stands directly before an LF.
         start = i + 1;
      }
   }
   if (!DynBuf_Append(&b, buf + start, sizeIn - start)) {
      return EscapeFail(&b);
   }
   return EscapeFinish(&b, sizeOut);
}

/*
 * Copies the buffer with each byte for which isSpecial answers TRUE
 * replaced by the text that replace gives for it, between head and tail.
 */
template <typename Special, typename Replace>
static char *
EscapeReplace(const void *bufIn, size_t sizeIn, size_t *sizeOut,
              const char *head, const char *tail, Special isSpecial,
              Replace replace)
{
   const char *buf = (const char *)bufIn;
   size_t start = 0;
   DynBuf b;

   DynBuf_Init(&b);
   if (!DynBuf_Append(&b, head, strlen(head))) {
      return EscapeFail(&b);
   }
   for (size_t i = 0; i < sizeIn; i++) {
      if (isSpecial(buf[i])) {
         const char *r = replace(buf[i]);
         if (!DynBuf_Append(&b, buf + start, i - start) ||
             !DynBuf_Append(&b, r, strlen(r))) {
            return EscapeFail(&b);
         }
         start = i + 1;
      }
   }
   if (!DynBuf_Append(&b, buf + start, sizeIn - start) ||
       !DynBuf_Append(&b, tail, strlen(tail))) {
      return EscapeFail(&b);
   }
   return EscapeFinish(&b, sizeOut);
}

// Nothing can be escaped inside single quotes, so each quote closes the string, adds a
// double-quoted quote and opens it again: it's becomes 'it'"'"'s'. Empty input gives '', which the
// shell still sees as an argument.
char *
Escape_ShellSingleQuote(const void *bufIn, size_t sizeIn, size_t *sizeOut)
{
   return EscapeReplace(
      bufIn, sizeIn, sizeOut, "'", "'", [](char c) { return c == '\''; },
      [](char) { return "'\"'\"'"; });
}

char *
Escape_BackslashSpecial(const void *bufIn, size_t sizeIn, size_t *sizeOut)
{
   // The order must match specials, because a character's position there picks its text here.
   static const char *const texts[] = {"\\$", "\\*", "\\.", "\\[",
                                       "\\\\", "\\]", "\\^"};
   static const char specials[] = "$*.[\\]^";

   // The NUL test is needed because strchr also finds the terminator, whose position 7 lies past
   // the last text.
   return EscapeReplace(
      bufIn, sizeIn, sizeOut, "", "",
      [](char c) { return c != '\0' && strchr(specials, c) != NULL; },
      [](char c) { return texts[strchr(specials, c) - specials]; });
}

// NULL comes back for a NULL string as well as for failed memory. Backslashes are doubled so that
// an escaped comma stays distinct from a backslash followed by a comma.
char *
Escape_Comma(const char *str)
{
   if (str == NULL) {
      return NULL;
   }
   return EscapeReplace(
      str, strlen(str), NULL, "", "",
      [](char c) { return c == ',' || c == '\\'; },
      [](char c) { return c == ',' ? "\\," : "\\\\"; });
}

char *
Escape_FindUnescaped(char escChar, const char *str, char wanted)
{
   // A match on the first character wins even when wanted is the escape character, which the loop
   // would treat as an escape. It also finds a wanted NUL in an empty string.
   if (*str == wanted) {
      return (char *)str;
   }
   for (const char *p = str; *p != '\0'; p++) {
      if (*p == escChar) {
         // Without this stop, the two increments would carry p past the NUL. In "a\,b,c" with
         // backslash as escape, the search for a comma skips index 2 and returns index 4.
         if (p[1] == '\0') {
            return NULL;
         }
         p++;
      } else if (*p == wanted) {
         return (char *)p;
      }
   }
   return NULL;
}

char *
Escape_Undo(char escChar, const char *str)
{
   size_t len = strlen(str);
   // Undoing never lengthens the text, so the input's length plus the NUL is enough.
   char *out = (char *)malloc(len + 1);
   char *q = out;

   if (out == NULL) {
      return NULL;
   }
   for (const char *p = str; *p != '\0'; p++) {
      if (*p == escChar) {
         // A lone escape character at the end is dropped.
         if (p[1] == '\0') {
            break;
         }
         p++;
      }
      *q++ = *p;
   }
   *q = '\0';
   return out;
}

static inline bool
EscapeIsOctal(char c)
{
   return c >= '0' && c <= '7';
}

// Safe to write over the input because each escape yields one byte from at least two, so q never
// passes p. Other sequences, such as a backslash before t, keep their backslash.
void
Escape_UnescapeCInPlace(char *str)
{
   char *q = str;
   const char *p = str;

   while (*p != '\0') {
      if (p[0] == '\\') {
         if (p[1] == 'n') {
            *q++ = '\n';
            p += 2;
            continue;
         }
         // Both backslashes are consumed together, so the second cannot start an escape with what
         // follows it.
         if (p[1] == '\\') {
            *q++ = '\\';
            p += 2;
            continue;
         }
         // The tests run left to right and fail on a NUL, so nothing past the end is read. "\101"
         // gives 1 << 6 | 0 | 1 = 65, 'A', and "\777" is cut from 511 to 255.
         if (EscapeIsOctal(p[1]) && EscapeIsOctal(p[2]) && EscapeIsOctal(p[3])) {
            *q++ = (char)(((p[1] - '0') << 6 | (p[2] - '0') << 3 | (p[3] - '0')) & 0xFF);
            p += 4;
            continue;
         }
      }
      *q++ = *p++;
   }
   *q = '\0';
}
