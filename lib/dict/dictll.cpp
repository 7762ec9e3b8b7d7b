/*
 * dictll.cpp --
 *
 *    Line level of the dictionary text format: cutting one line into name
 *    and value, reading lines from a stream, and the written form of an
 *    entry or a raw line.
 *
 *    An entry line is: blanks, name, blanks, "=", blanks, value, blanks, and
 *    then the end of the line or "#" and a comment. The value is either
 *    quoted (any bytes but NUL and '"' between two double quotes) or bare
 *    (any bytes but NUL, blanks and "#"). In values, "|" and two hex digits
 *    stand for one byte.
 */

#include <errno.h>
#include <string.h>

#include "dictionaryInt.h"
#include "util.h"
#include "vm_assert.h"

static inline Bool
DictLLIsBlank(char c)
{
   return c == ' ' || c == '\t';
}

/*
 * A CR is no name byte: no line of a file holds one, and a name holding one
 * could not be written back where a file reader finds it.
 */
static inline Bool
DictLLIsNameByte(char c)
{
   return c != '\0' && !DictLLIsBlank(c) && c != '#' && c != '=' && c != '\r';
}

static inline Bool
DictLLIsBareValueByte(char c)
{
   return c != '\0' && !DictLLIsBlank(c) && c != '#';
}

static int
DictLLHexDigit(char c)
{
   if (c >= '0' && c <= '9') {
      return c - '0';
   }
   if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
   }
   if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
   }
   return -1;
}

/*
 * New string holding bytes [start, end) with every "|XX" (two hex digits)
 * replaced by the byte it names. A "|" without two hex digits stays.
 */
static char *
DictLLUnescape(const char *start, const char *end)
{
   char *out = (char *)malloc(end - start + 1);
   char *o = out;

   if (out == NULL) {
      return NULL;
   }
   for (const char *p = start; p < end; p++) {
      int hi, lo;

      if (*p == '|' && end - p >= 3 &&
          (hi = DictLLHexDigit(p[1])) >= 0 && (lo = DictLLHexDigit(p[2])) >= 0) {
         *o++ = (char)(hi << 4 | lo);
         p += 2;
      } else {
         *o++ = *p;
      }
   }
   *o = '\0';
   return out;
}

const char *
DictLL_ParseLine(const char *buf, size_t length, char **line, char **name,
                 char **value)
{
   const char *lf;
   const char *next;
   const char *end;
   const char *p;
   const char *nameStart;
   const char *nameEnd;
   const char *valueStart;
   const char *valueEnd;

   *line = NULL;
   *name = NULL;
   *value = NULL;
   if (buf == NULL || length == 0) {
      return NULL;
   }

   lf = (const char *)memchr(buf, '\n', length);
   end = lf != NULL ? lf : buf + length;
   next = lf != NULL ? lf + 1 : buf + length;
   *line = Util_StrndupOrPanic(buf, end - buf);

   /*
    * The end of the line acts as a NUL. Embedded NULs end the line too, as
    * they do for the copy made above.
    */
   end = buf + strlen(*line);

#define AT(q) ((q) < end ? *(q) : '\0')
   p = buf;
   while (DictLLIsBlank(AT(p))) {
      p++;
   }
   nameStart = p;
   while (DictLLIsNameByte(AT(p))) {
      p++;
   }
   nameEnd = p;
   while (DictLLIsBlank(AT(p))) {
      p++;
   }
   if (AT(p) != '=' || nameEnd == nameStart) {
      return next;
   }
   p++;
   while (DictLLIsBlank(AT(p))) {
      p++;
   }
   if (AT(p) == '"') {
      p++;
      valueStart = p;
      while (p < end && *p != '"') {
         p++;
      }
      if (p == end) {
         return next;            /* the quote is never closed */
      }
      valueEnd = p;
      p++;
   } else {
      valueStart = p;
      while (DictLLIsBareValueByte(AT(p))) {
         p++;
      }
      valueEnd = p;
   }
   while (DictLLIsBlank(AT(p))) {
      p++;
   }
   if (AT(p) != '\0' && AT(p) != '#') {
      return next;
   }
#undef AT

   *name = Util_StrndupOrPanic(nameStart, nameEnd - nameStart);
   *value = DictLLUnescape(valueStart, valueEnd);
   VERIFY(*value != NULL);
   return next;
}

int
DictLL_ReadLine(FILE *stream, char **line, char **name, char **value)
{
   char *buf = NULL;
   size_t length = 0;
   int res;

   *line = NULL;
   *name = NULL;
   *value = NULL;

   res = Util_ReadStreamLine(stream, &buf, 0, &length);
   switch (res) {
   case 0:
   case 1:
      return res;
   case 2:
      break;
   default:
      NOT_IMPLEMENTED();
   }

   if (length == 0) {
      *line = Util_StrdupOrPanic("");
   } else {
      DictLL_ParseLine(buf, length, line, name, value);
   }
   memset(buf, 0, length);
   free(buf);
   return 2;
}

/*
 * DynBuf_Append for text that holds values: when the block has to grow, the
 * old one is zeroed before it is freed, so no copy of a value is left in
 * freed memory.
 */
Bool
DictionarySecureAppend(DynBuf *buf, const void *data, size_t length)
{
   if (buf->size + length > buf->allocated) {
      uint64 want = MAX(MAX(buf->allocated * 2, buf->size + length),
                        (uint64)128);
      void *block = malloc(want);

      if (block == NULL) {
         return FALSE;
      }
      if (buf->size > 0) {
         memcpy(block, buf->data, buf->size);
      }
      DictionaryZeroFreeBlock(buf->data, buf->allocated);
      buf->data = block;
      buf->allocated = want;
   }
   return DynBuf_Append(buf, data, length);
}

/* Bytes of a value that are written as "|XX". */
static inline Bool
DictLLNeedsEscape(unsigned char c)
{
   return (c < 0x20 && c != '\t') || c == '"' || c == '|' || c == 0x7F;
}

Bool
DictLL_FormatLine(DynBuf *out, const char *name, const char *value)
{
   static const char hex[] = "0123456789ABCDEF";
   const char *v = value != NULL ? value : "";

   if (name == NULL) {
      return DictionarySecureAppend(out, v, strlen(v)) &&
             DictionarySecureAppend(out, "\n", 1);
   }

   if (!DictionarySecureAppend(out, name, strlen(name)) ||
       !DictionarySecureAppend(out, " = \"", 4)) {
      return FALSE;
   }
   for (const char *p = v; *p != '\0';) {
      const char *run = p;

      while (*p != '\0' && !DictLLNeedsEscape((unsigned char)*p)) {
         p++;
      }
      if (p > run && !DictionarySecureAppend(out, run, p - run)) {
         return FALSE;
      }
      if (*p != '\0') {
         unsigned char c = (unsigned char)*p++;
         char esc[3] = { '|', hex[c >> 4], hex[c & 0xF] };

         if (!DictionarySecureAppend(out, esc, sizeof esc)) {
            return FALSE;
         }
      }
   }
   return DictionarySecureAppend(out, "\"\n", 2);
}

Bool
DictLL_WriteLine(FILE *stream, const char *name, const char *value)
{
   DynBuf buf;
   Bool ok;

   DynBuf_Init(&buf);
   if (!DictLL_FormatLine(&buf, name, value)) {
      DictionaryZeroFreeBlock(buf.data, buf.allocated);
      errno = ENOMEM;
      return FALSE;
   }
   ok = fwrite(buf.data, buf.size, 1, stream) == 1;
   DictionaryZeroFreeBlock(buf.data, buf.allocated);
   return ok;
}

Bool
DictLL_SkipBOM(FILE *stream)
{
   static const unsigned char bom[3] = { 0xEF, 0xBB, 0xBF };
   unsigned char head[3];
   size_t got;

   if (stream == stdin) {
      return FALSE;
   }
   got = fread(head, 1, sizeof head, stream);
   if (got == sizeof head && memcmp(head, bom, sizeof bom) == 0) {
      return TRUE;
   }
   rewind(stream);
   return FALSE;
}
