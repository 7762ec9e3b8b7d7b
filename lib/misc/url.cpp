/*
 * url.cpp --
 *
 *    Splitting URLs in place, percent-decoding and query parameters.
 */

#include <initializer_list>
#include <string.h>
#include <strings.h>

#include "strutil.h"
#include "unicode.h"
#include "url.h"
#include "util.h"

// Splits a URL inside one writable buffer by overwriting delimiters with NULs, so the component
// pointers live only as long as that buffer. A UrlParts is set up by Url_Init or Url_InitCopy,
// split once by Url_Split or Url_Parse, and released by Url_Free. Splitting comes before
// percent-decoding, so an escaped delimiter such as %2F stays data. Query parameters are walked on
// a temporary copy.
static const struct {
   const char *scheme;
   const char *port;
} urlDefaultPorts[] = {
   {"ftp", "21"}, {"ssh", "22"}, {"telnet", "23"}, {"http", "80"}, {"https", "443"},
};


// The text is kept, not copied: it must be writable, and must come from malloc if Url_Free is to
// release it.
void
Url_Init(UrlParts *parts, char *text)
{
   *parts = {};
   parts->buffer = text;
}


void
Url_InitCopy(UrlParts *parts, const char *text)
{
   Url_Init(parts, Util_StrdupOrPanic(text));
}


void
Url_Free(UrlParts *parts)
{
   free(parts->buffer);
   *parts = {};
}


static bool
UrlIsSchemeChar(char c)
{
   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          c == '+' || c == '-' || c == '.';
}


/* Splits the NUL-terminated authority text 'auth' in place. */
static void
UrlSplitAuthority(UrlParts *parts, char *auth)
{
   // The last '@' ends the user information and the first ':' in it ends the user: "a:b@c@h:80"
   // gives user a, password b@c, host h and port 80.
   char *at = strrchr(auth, '@');
   char *hostPart = auth;

   if (at != NULL) {
      *at = '\0';
      parts->user = auth;
      char *colon = strchr(auth, ':');
      if (colon != NULL) {
         *colon = '\0';
         parts->password = colon + 1;
      }
      hostPart = at + 1;
   }

   if (hostPart[0] == '[') {
      char *close = strchr(hostPart, ']');
      if (close != NULL && (close[1] == '\0' || close[1] == ':')) {
         // "[::1]:443" gives host ::1 and port 443; "[::1]:" leaves the port unset.
         bool hasPort = close[1] == ':' && close[2] != '\0';
         *close = '\0';
         parts->host = hostPart + 1;
         parts->ipv6 = TRUE;
         if (hasPort) {
            parts->port = close + 2;
         }
         return;
      }
   }
   parts->host = hostPart;
   char *colon = strchr(hostPart, ':');
   if (colon != NULL) {
      *colon = '\0';
      parts->port = colon + 1;
   }
}


void
Url_Split(UrlParts *parts)
{
   char *rest = parts->buffer;
   char *colon = strchr(rest, ':');

   if (colon != NULL) {
      bool schemeChars = true;
      int32 number;

      for (const char *p = rest; p < colon; p++) {
         if (!UrlIsSchemeChar(*p)) {
            schemeChars = false;
            break;
         }
      }
      // A number after the colon suggests host:port, so "localhost:8080" is not cut here and,
      // lacking slashes, becomes the path whole.
      if (schemeChars && !StrUtil_ParseInt32(&number, colon + 1)) {
         *colon = '\0';
         parts->scheme = rest;
         rest = colon + 1;
      }
   }

   if (rest[0] == '/' && rest[1] == '/') {
      size_t len = strcspn(rest + 2, "#/?");

      /*
       * The authority moves over the two slashes so that it can end in a
       * NUL of its own while the character after it stays in place.
       */
      memmove(rest, rest + 2, len);
      rest[len] = '\0';
      UrlSplitAuthority(parts, rest);
      // For "//host/path" len is 4: the host now fills offsets 0 to 3, its NUL is at 4, and the
      // rest resumes at 6 with "/path".
      rest += len + 2;
   }

   // Cutting the fragment before the query keeps a '?' that follows '#' in the fragment.
   char *hash = strchr(rest, '#');
   if (hash != NULL) {
      *hash = '\0';
      parts->fragment = hash + 1;
   }
   char *question = strchr(rest, '?');
   if (question != NULL) {
      *question = '\0';
      parts->query = question + 1;
   }
   parts->path = rest;
}


// The query stays encoded, since decoding %26 now would add a false separator for
// Url_ForEachQueryParam. On failure, components decoded earlier stay decoded.
Bool
Url_Parse(UrlParts *parts)
{
   Url_Split(parts);
   for (char *component : {parts->user, parts->password, parts->host, parts->port,
                           parts->path}) {
      if (Url_PercentDecode(component) != UrlDecodeOK) {
         return FALSE;
      }
   }
   return TRUE;
}


void
Url_ParseAuthorityOnly(UrlParts *parts)
{
   UrlSplitAuthority(parts, parts->buffer);
}


static int
UrlHexValue(char c)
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


// Decodes in place, which works because output never outgrows input. A bad escape or an encoded
// NUL cuts the text short at that point.
UrlDecodeResult
Url_PercentDecode(char *text)
{
   char *first = text != NULL ? strchr(text, '%') : NULL;

   if (first == NULL) {
      return UrlDecodeOK;
   }

   char *out = first;
   for (const char *in = first; *in != '\0';) {
      if (*in != '%') {
         *out++ = *in++;
         continue;
      }
      int hi = UrlHexValue(in[1]);
      // The second digit is read only after a valid first one, so a '%' at the end never leads
      // past the NUL.
      int lo = hi < 0 ? -1 : UrlHexValue(in[2]);
      if (lo < 0) {
         *out = '\0';
         return UrlDecodeBadEscape;
      }
      if (hi == 0 && lo == 0) {
         *out = '\0';
         return UrlDecodeNul;
      }
      *out++ = (char)(hi << 4 | lo);
      in += 3;
   }
   *out = '\0';
   return Unicode_IsBufferValid(first, out - first, STRING_ENCODING_UTF8)
             ? UrlDecodeOK : UrlDecodeBadUtf8;
}


// Stops at the first bad escape or when fn returns false, and returns FALSE for both. An item
// without '=' has a NULL value. Both strings die with the copy, so fn must duplicate what it
// keeps.
Bool
Url_ForEachQueryParam(const char *query, UrlQueryParamFn fn, void *clientData)
{
   if (query == NULL) {
      return TRUE;
   }

   char *copy = Util_StrdupOrPanic(query);
   char *item = copy;
   Bool ok = TRUE;

   while (ok && item != NULL) {
      char *amp = strchr(item, '&');
      if (amp != NULL) {
         *amp = '\0';
      }
      char *value = strchr(item, '=');
      if (value != NULL) {
         *value++ = '\0';
      }
      if (Url_PercentDecode(value) != UrlDecodeOK ||
          Url_PercentDecode(item) != UrlDecodeOK || !fn(item, value, clientData)) {
         ok = FALSE;
      }
      item = amp != NULL ? amp + 1 : NULL;
   }
   free(copy);
   return ok;
}


const char *
Url_DefaultPort(const char *scheme)
{
   if (scheme == NULL) {
      return NULL;
   }
   for (const auto &row : urlDefaultPorts) {
      if (strcasecmp(row.scheme, scheme) == 0) {
         return row.port;
      }
   }
   return NULL;
}
