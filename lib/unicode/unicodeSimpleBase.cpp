/*
 * unicodeSimpleBase.cpp --
 *
 *    Conversion between bytes in any encoding and UTF-8 strings, and the
 *    start-up conversion of the arguments and the environment.
 */

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "codeset.h"
#include "str.h"
#include "unicode.h"
#include "unicodeInt.h"
#include "util.h"
#include "vm_assert.h"
#include "escape.h"
#include "utf.h"

static volatile int unicodeInitSpin;
static Bool unicodeInitialized;


static bool
UnicodeIsUtf16(StringEncoding e)
{
   return e >= STRING_ENCODING_UTF16_LE && e <= STRING_ENCODING_UTF16;
}


static bool
UnicodeIsUtf32(StringEncoding e)
{
   return e >= STRING_ENCODING_UTF32_LE && e <= STRING_ENCODING_UTF32;
}


/* Length in bytes of a buffer up to the encoding's zero code unit. */
static size_t
UnicodeBufferLength(const void *buffer, StringEncoding encoding)
{
   if (UnicodeIsUtf16(encoding)) {
      const uint16 *p = (const uint16 *)buffer;
      size_t n = 0;
      while (p[n] != 0) {
         n++;
      }
      return n * 2;
   }
   if (UnicodeIsUtf32(encoding)) {
      const uint32 *p = (const uint32 *)buffer;
      size_t n = 0;
      while (p[n] != 0) {
         n++;
      }
      return n * 4;
   }
   return strlen((const char *)buffer);
}


static bool
UnicodeIsAscii(const char *buf, size_t len)
{
   for (size_t i = 0; i < len; i++) {
      if ((uint8)buf[i] >= 0x80) {
         return false;
      }
   }
   return true;
}


/*
 * Bytes to a new UTF-8 string. The substituting form repairs invalid
 * input; the strict form refuses it (NULL).
 */
static char *
UnicodeAllocInternal(const void *buffer, size_t lengthInBytes,
                     StringEncoding encoding, bool strict)
{
   char *out = NULL;

   /* No bytes are the empty text in every encoding, converter or not. */
   if (lengthInBytes == 0) {
      return Util_StrdupOrPanic("");
   }
   if (!strict) {
      CodeSet_GenericToGeneric(Unicode_EncodingEnumToName(encoding),
                               (const char *)buffer, lengthInBytes, "UTF-8",
                               CodeSetConvSubstitute, &out, NULL);
      return out;
   }
   switch (encoding) {
   case STRING_ENCODING_UTF16_LE:
      CodeSet_Utf16leToUtf8((const char *)buffer, lengthInBytes, &out, NULL);
      return out;
   case STRING_ENCODING_UTF8:
   case STRING_ENCODING_US_ASCII:
      if (Unicode_IsBufferValid(buffer, lengthInBytes, encoding)) {
         return Util_StrndupOrPanic((const char *)buffer, lengthInBytes);
      }
      return NULL;
   default:
      CodeSet_GenericToGeneric(Unicode_EncodingEnumToName(encoding),
                               (const char *)buffer, lengthInBytes, "UTF-8",
                               CodeSetConvStrict, &out, NULL);
      return out;
   }
}


char *
Unicode_AllocWithLength(const void *buffer, ssize_t lengthInBytes,
                        StringEncoding encoding)
{
   if (buffer == NULL) {
      return NULL;
   }
   encoding = Unicode_ResolveEncoding(encoding);
   size_t len = lengthInBytes < 0 ? UnicodeBufferLength(buffer, encoding)
                                  : (size_t)lengthInBytes;
   char *result = UnicodeAllocInternal(buffer, len, encoding, false);
   if (result == NULL) {
      char *escaped = Unicode_EscapeBuffer(buffer, (ssize_t)len, encoding);
      Panic("%s: Couldn't convert invalid buffer [%s] from %s to Unicode.\n",
            "Unicode_AllocWithLength",
            escaped != NULL ? escaped : "(couldn't escape bytes)",
            Unicode_EncodingEnumToName(encoding));
   }
   return result;
}


/* Number of entries of a list: count, or up to NULL (plus the NULL) when
 * count is negative. */
static size_t
UnicodeListSize(const void *const *list, ssize_t count)
{
   if (count >= 0) {
      return (size_t)count;
   }
   size_t n = 0;
   while (list[n] != NULL) {
      n++;
   }
   return n + 1;
}


char **
Unicode_AllocList(char *const *srcList, ssize_t count, StringEncoding encoding)
{
   size_t n = UnicodeListSize((const void *const *)srcList, count);
   char **list = (char **)Util_MallocOrPanic(MAX(n, 1) * sizeof *list);

   encoding = Unicode_ResolveEncoding(encoding);
   for (size_t i = 0; i < n; i++) {
      list[i] = Unicode_AllocWithLength(srcList[i], -1, encoding);
   }
   return list;
}


Bool
Unicode_IsValidUTF8(const char *str)
{
   return UTF8_IsValid(str);
}


Bool
Unicode_IsBufferValid(const void *buffer, ssize_t lengthInBytes,
                      StringEncoding encoding)
{
   if (buffer == NULL) {
      return TRUE;
   }
   encoding = Unicode_ResolveEncoding(encoding);
   const char *buf = (const char *)buffer;

   switch (encoding) {
   case STRING_ENCODING_UTF8:
      return lengthInBytes < 0 ? Unicode_IsValidUTF8(buf)
                               : UTF8_IsValidBuffer(buf, lengthInBytes);
   case STRING_ENCODING_US_ASCII:
      return lengthInBytes < 0 ? UnicodeIsAscii(buf, strlen(buf))
                               : UnicodeIsAscii(buf, lengthInBytes);
   default: {
      size_t len = lengthInBytes < 0 ? UnicodeBufferLength(buffer, encoding)
                                     : (size_t)lengthInBytes;
      return CodeSet_Validate(buf, len, Unicode_EncodingEnumToName(encoding));
   }
   }
}


char *
Unicode_EscapeBuffer(const void *buffer, ssize_t lengthInBytes,
                     StringEncoding encoding)
{
   static const struct EscapeFlags {
      int flags[256];
      EscapeFlags() {
         for (int b = 0; b < 256; b++) {
            flags[b] = b < 0x20 || b == '\\' || b >= 0x7F;
         }
      }
   } toEscape;

   encoding = Unicode_ResolveEncoding(encoding);
   size_t len = lengthInBytes < 0 ? UnicodeBufferLength(buffer, encoding)
                                  : (size_t)lengthInBytes;
   return Escape_DoString("\\x", toEscape.flags, buffer, len, NULL);
}


/*
 * UTF-8 to bytes in an encoding, strict. The out length excludes the
 * terminator.
 */
static char *
UnicodeGetAllocBytesInternal(const char *str, StringEncoding encoding,
                             ssize_t lengthInBytes, size_t *retLength)
{
   /* Only the default encoding needs resolving; UTF-8 out is a mere copy. */
   if (encoding == StringEncodingDefault) {
      encoding = Unicode_ResolveEncoding(encoding);
   }
   size_t len = lengthInBytes < 0 ? strlen(str) : (size_t)lengthInBytes;
   char *out = NULL;
   size_t outLen = 0;

   switch (encoding) {
   case STRING_ENCODING_UTF16_LE:
      if (!CodeSet_Utf8ToUtf16le(str, len, &out, &outLen)) {
         NOT_IMPLEMENTED();
      }
      break;
   case STRING_ENCODING_US_ASCII:
      if (!UnicodeIsAscii(str, len)) {
         return NULL;
      }
      /* fall through */
   case STRING_ENCODING_UTF8:
      out = (char *)Util_MallocOrPanic(len + 1);
      memcpy(out, str, len);
      out[len] = '\0';
      outLen = len;
      break;
   default:
      if (!CodeSet_GenericToGeneric("UTF-8", str, len,
                                    Unicode_EncodingEnumToName(encoding),
                                    CodeSetConvStrict, &out, &outLen)) {
         return NULL;
      }
      break;
   }
   if (retLength != NULL) {
      *retLength = outLen;
   }
   return out;
}


char *
Unicode_GetAllocBytes(const char *str, StringEncoding encoding)
{
   if (str == NULL) {
      return NULL;
   }
   return UnicodeGetAllocBytesInternal(str, encoding, -1, NULL);
}


char *
Unicode_GetAllocBytesWithLength(const char *str, StringEncoding encoding,
                                ssize_t lengthInBytes)
{
   if (str == NULL) {
      return NULL;
   }
   return UnicodeGetAllocBytesInternal(str, encoding, lengthInBytes, NULL);
}


char **
Unicode_GetAllocList(char *const *srcList, ssize_t count, StringEncoding encoding)
{
   size_t n = UnicodeListSize((const void *const *)srcList, count);
   char **list = (char **)Util_MallocOrPanic(MAX(n, 1) * sizeof *list);

   encoding = Unicode_ResolveEncoding(encoding);
   for (size_t i = 0; i < n; i++) {
      if (srcList[i] == NULL) {
         list[i] = NULL;
         continue;
      }
      list[i] = Unicode_GetAllocBytes(srcList[i], encoding);
      if (list[i] == NULL) {
         for (size_t j = 0; j < i; j++) {
            free(list[j]);
         }
         free(list);
         return NULL;
      }
   }
   return list;
}


/* Announced length of a UTF-8 sequence from its lead byte. */
static size_t
UnicodeUtf8LeadLength(uint8 c)
{
   if (c < 0x80) {
      return 1;
   } else if ((c & 0xE0) == 0xC0) {
      return 2;
   } else if ((c & 0xF0) == 0xE0) {
      return 3;
   } else if ((c & 0xF8) == 0xF0) {
      return 4;
   }
   return 0;
}


Bool
Unicode_CopyBytes(void *destBuffer, const char *str, size_t maxLengthInBytes,
                  size_t *retLength, StringEncoding encoding)
{
   char *dest = (char *)destBuffer;
   size_t n = strlen(str);
   size_t copied = 0;
   Bool fitted = FALSE;

   encoding = Unicode_ResolveEncoding(encoding);
   switch (encoding) {
   case STRING_ENCODING_UTF16_LE: {
      char *utf16;
      size_t utf16Len;
      VERIFY(maxLengthInBytes >= 2);
      if (!CodeSet_Utf8ToUtf16le(str, n, &utf16, &utf16Len)) {
         NOT_IMPLEMENTED();
      }
      copied = MIN(maxLengthInBytes - 2, utf16Len) & ~(size_t)1;
      if (copied >= 2) {
         uint16 last = (uint8)utf16[copied - 2] | ((uint8)utf16[copied - 1] << 8);
         if (copied < utf16Len && last >= 0xD800 && last <= 0xDBFF) {
            copied -= 2;
         }
      }
      memcpy(dest, utf16, copied);
      dest[copied] = '\0';
      dest[copied + 1] = '\0';
      fitted = copied == utf16Len;
      free(utf16);
      break;
   }
   case STRING_ENCODING_UTF8:
      VERIFY(maxLengthInBytes >= 1);
      copied = MIN(maxLengthInBytes - 1, n);
      memcpy(dest, str, copied);
      fitted = copied == n;
      if (!fitted && copied > 0) {
         size_t lead = copied - 1;
         while (lead > 0 && ((uint8)dest[lead] & 0xC0) == 0x80) {
            lead--;
         }
         if (copied - lead != UnicodeUtf8LeadLength((uint8)dest[lead])) {
            copied = lead;
         }
      }
      dest[copied] = '\0';
      break;
   case STRING_ENCODING_US_ASCII:
      VERIFY(maxLengthInBytes >= 1);
      if (!UnicodeIsAscii(str, n)) {
         dest[0] = '\0';
         break;
      }
      copied = MIN(maxLengthInBytes - 1, n);
      memcpy(dest, str, copied);
      dest[copied] = '\0';
      fitted = copied == n;
      break;
   default: {
      char *out;
      size_t outLen;
      VERIFY(maxLengthInBytes >= 1);
      if (!CodeSet_GenericToGeneric("UTF-8", str, n,
                                    Unicode_EncodingEnumToName(encoding),
                                    CodeSetConvStrict, &out, &outLen)) {
         dest[0] = '\0';
         break;
      }
      copied = MIN(maxLengthInBytes - 1, outLen);
      memcpy(dest, out, copied);
      dest[copied] = '\0';
      fitted = copied == outLen;
      free(out);
      break;
   }
   }
   if (retLength != NULL) {
      *retLength = copied;
   }
   return fitted;
}


size_t
Unicode_BytesRequired(const char *str, StringEncoding encoding)
{
   encoding = Unicode_ResolveEncoding(encoding);
   if (encoding == STRING_ENCODING_UTF8) {
      return strlen(str) + 1;
   }

   size_t unit, reserve;
   if (UnicodeIsUtf16(encoding)) {
      unit = 2; reserve = 20;
   } else if (UnicodeIsUtf32(encoding)) {
      unit = 4; reserve = 40;
   } else if (encoding == STRING_ENCODING_US_ASCII ||
              encoding == STRING_ENCODING_ISO_8859_1 ||
              encoding == STRING_ENCODING_WINDOWS_1252) {
      unit = 1; reserve = 10;
   } else {
      unit = 7; reserve = 70;
   }

   size_t steps = 0;
   const uint8 *p = (const uint8 *)str;
   while (*p != '\0') {
      p += (*p < 0x80 || p[1] == '\0') ? 1 : 2;
      steps++;
   }
   return steps * unit + reserve;
}


Bool
Unicode_IsConvertible(const char *str, StringEncoding encoding)
{
   if (str == NULL) {
      return TRUE;
   }
   char *out = Unicode_GetAllocBytes(str, encoding);
   free(out);
   return out != NULL;
}


/*
 * Start-up: sets up the code-set layer once and converts the arguments
 * and the environment.
 */
static void
UnicodeInitInternal(int argc, const char *icuDataDir, utf16_t **wargv,
                    utf16_t **wenvp, char ***argv, char ***envp)
{
   char msg[1024];
   const char *failure = NULL;

   while (!__sync_bool_compare_and_swap(&unicodeInitSpin, 0, 1)) {
      usleep(250000);
   }

   if (!unicodeInitialized) {
      if (!CodeSet_Init(icuDataDir)) {
         failure = "Failed to initialize codeset.\n";
         goto exit;
      }
      StringEncoding local = UnicodeIANALookup(CodeSet_GetCurrentCodeSet());
      if (!Unicode_IsEncodingValid(local)) {
         Str_Snprintf(msg, sizeof msg,
                      "Unsupported local character encoding \"%s\".\n",
                      CodeSet_GetCurrentCodeSet());
         failure = msg;
         goto exit;
      }

      if (wargv != NULL) {
         *argv = Unicode_AllocList((char *const *)wargv, argc + 1,
                                   STRING_ENCODING_UTF16_LE);
         if (*argv == NULL) {
            failure = "Unicode_AllocList1 failed.\n";
            goto exit;
         }
      } else if (argv != NULL && *argv != NULL) {
         *argv = Unicode_AllocList(*argv, argc + 1, STRING_ENCODING_DEFAULT);
         if (*argv == NULL) {
            failure = "Unicode_AllocList2 failed.\n";
            goto exit;
         }
      }
      if (wenvp != NULL) {
         *envp = Unicode_AllocList((char *const *)wenvp, -1,
                                   STRING_ENCODING_UTF16_LE);
         if (*envp == NULL) {
            failure = "Unicode_AllocList3 failed.\n";
            goto exit;
         }
      } else if (envp != NULL && *envp != NULL) {
         *envp = Unicode_AllocList(*envp, -1, STRING_ENCODING_DEFAULT);
         if (*envp == NULL) {
            failure = "Unicode_AllocList failed.\n";
            goto exit;
         }
      }
      unicodeInitialized = TRUE;
   }

exit:
   __atomic_store_n(&unicodeInitSpin, 0, __ATOMIC_RELEASE);
   if (failure != NULL) {
      Panic("%s", failure);
   }
}


void
Unicode_Init(int argc, char ***argv, char ***envp)
{
   UnicodeInitInternal(argc, NULL, NULL, NULL, argv, envp);
}


void
Unicode_InitEx(int argc, char ***argv, char ***envp, const char *icuDataDir)
{
   UnicodeInitInternal(argc, icuDataDir, NULL, NULL, argv, envp);
}


void
Unicode_InitW(int argc, utf16_t **wargv, utf16_t **wenvp,
              char ***argv, char ***envp)
{
   UnicodeInitInternal(argc, NULL, wargv, wenvp, argv, envp);
}


void
Unicode_Shutdown(int argc, char **argv, char **envp)
{
   int savedErrno = errno;

   UnicodeNameCacheFree();
   if (argv != NULL) {
      if (argc + 1 < 0) {
         for (char **p = argv; *p != NULL; p++) {
            free(*p);
         }
      } else {
         for (int i = 0; i < argc + 1; i++) {
            free(argv[i]);
         }
      }
      free(argv);
   }
   if (envp != NULL) {
      for (char **p = envp; *p != NULL; p++) {
         free(*p);
      }
      free(envp);
   }
   errno = savedErrno;
}
