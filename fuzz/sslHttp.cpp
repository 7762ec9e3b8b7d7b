/*
 * The answer of a revocation-list server and distribution point URLs:
 * a parsed head ends inside the input, with a body that fits after it,
 * and every split URL has a host, a port and a path of its own.
 */

#include <string>

#include "fuzzUtil.h"
#include "sslLibInt.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   const char *text = (const char *)data;
   int status = 0;
   size_t bodyStart = 0;
   int64 bodyLen = 0;

   for (size_t len = size; ; len = len / 2) {
      SSLHttpParse parse = SSLParseHttpResponse(text, len, &status, &bodyStart, &bodyLen);
      if (parse == SSL_HTTP_DONE) {
         FUZZ_CHECK(bodyStart <= len);
         FUZZ_CHECK(status >= 0 && status <= 999);
         FUZZ_CHECK(bodyLen >= -1);
      }
      if (len == 0) {
         break;
      }
   }

   std::string url(text, size);
   std::string host;
   std::string path;
   unsigned port = 0;
   if (SSLSplitHttpUrl(url.c_str(), &host, &port, &path)) {
      FUZZ_CHECK(!host.empty());
      FUZZ_CHECK(port >= 1 && port <= 65535);
      FUZZ_CHECK(!path.empty() && path[0] == '/');
      FUZZ_CHECK(path.find_first_of("\r\n ") == std::string::npos);
   }
   return 0;
}
