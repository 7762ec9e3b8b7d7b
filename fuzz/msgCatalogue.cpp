/*
 * Message catalogue files: any file loads or is refused, and every
 * translation it holds, used with the program's own arguments, formats
 * (or falls back to the English text) within bounded time and memory.
 */

#include <stdlib.h>
#include <string.h>

#include "fuzzUtil.h"
#include "log.h"
#include "msg.h"

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   /* Refused files are logged; nothing of that is the target's output. */
   Log_SetModuleStderrLevel(0, -1);
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzMemFile file(data, size);

   if (Msg_LoadMessageFile("xx", file.Path())) {
      free(Msg_Format("@&!*@*@(msg.t)%s has %d items", "box", 3));
      free(Msg_Format("@&!*@*@(msg.u)%d%% of %s", 7, "x"));
      free(Msg_Format("@&!*@*@(msg.v)%1$s %2$u %3$.3f", "a", 42u, 2.5));
      free(Msg_Format("@&!*@*@(msg.w)%lld %c %p", -5LL, 'c', (void *)data));
      free(Msg_Format("@&!*@*@(msg.x)plain"));
   }
   Msg_Exit();
   return 0;
}
