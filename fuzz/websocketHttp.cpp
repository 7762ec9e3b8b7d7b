/*
 * HTTP response headers from a WebSocket server or a proxy: header
 * lookup, the token list of "Connection" and subprotocol negotiation on
 * any text never read past its end and only answer entries of the list.
 */

#include <string.h>

#include <string>

#include "asyncWebSocketInt.h"
#include "fuzzUtil.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static char binary[] = "binary";
   static char chat[] = "chat";
   static char empty[] = "";
   char *protocols[] = {binary, chat, empty, NULL};
   std::string text((const char *)data, size);

   for (const char *name : {"Upgrade:", "Connection:", "Cookie:", "Set-Cookie:",
                            "Sec-WebSocket-Protocol:", "Sec-WebSocket-Accept:"}) {
      char *value = WebSocketGetHeader(text.c_str(), name);
      if (value != NULL) {
         FUZZ_CHECK(strlen(value) <= size);
         FUZZ_CHECK(strchr(value, '\r') == NULL && strchr(value, '\n') == NULL);
         WebSocketHeaderHasToken(value, "upgrade");
         const char *match = WebSocketMatchProtocol(value, protocols);
         FUZZ_CHECK(match == NULL || match == binary || match == chat || match == empty);
         free(value);
      }
   }
   const char *match = WebSocketMatchProtocol(text.c_str(), protocols);
   FUZZ_CHECK(match == NULL || match == binary || match == chat || match == empty);
   return 0;
}
