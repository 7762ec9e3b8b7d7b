/*
 * URLs from outside: every component of a split lies inside the buffer,
 * decoding never lengthens a component, and the query walk sees no more
 * parameters than the query has separators.
 */

#include <string.h>

#include <string>

#include "fuzzUtil.h"
#include "url.h"

// The same text goes through the split, the full parse and the authority-only parse, each on its
// own copy that is freed before the next starts, with the component pointers checked after each.
// The size is the length up to the first NUL, so for a text of 5 a component may sit at buffer + 5
// as an empty string, but no further.
static void
CheckInside(const UrlParts *parts, size_t size)
{
   const char *components[] = {parts->scheme, parts->user, parts->password, parts->host,
                               parts->port, parts->path, parts->query, parts->fragment};

   for (const char *c : components) {
      if (c != NULL) {
         FUZZ_CHECK(c >= parts->buffer && c <= parts->buffer + size);
         FUZZ_CHECK(c + strlen(c) <= parts->buffer + size);
      }
   }
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   std::string text((const char *)data, size);
   size_t len = strlen(text.c_str());
   UrlParts parts;

   Url_InitCopy(&parts, text.c_str());
   Url_Split(&parts);
   FUZZ_CHECK(parts.path != NULL);
   CheckInside(&parts, len);

   size_t params = 0;
   size_t separators = 0;
   if (parts.query != NULL) {
      for (const char *p = parts.query; *p != '\0'; p++) {
         separators += *p == '&';
      }
      Url_ForEachQueryParam(
         parts.query,
         [](const char *name, const char *, void *count) -> Bool {
            FUZZ_CHECK(name != NULL);
            ++*(size_t *)count;
            return TRUE;
         },
         &params);
      // Two separators, as in a=1&b=2&c, allow at most three parameters.
      FUZZ_CHECK(params <= separators + 1);
   }
   Url_Free(&parts);

   Url_InitCopy(&parts, text.c_str());
   Url_Parse(&parts);
   CheckInside(&parts, len);
   Url_Free(&parts);

   Url_InitCopy(&parts, text.c_str());
   Url_ParseAuthorityOnly(&parts);
   CheckInside(&parts, len);
   Url_Free(&parts);

   std::string decoded = text.c_str();
   // Decoding works in place and cannot change the string's own size, so strlen measures the
   // result.
   Url_PercentDecode(decoded.data());
   FUZZ_CHECK(strlen(decoded.c_str()) <= len);
   return 0;
}
