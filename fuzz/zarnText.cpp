/*
 * The intermediate form's text parser on arbitrary text, which it turns
 * into builder calls; whatever it returns must be a program the iterator
 * walks to its end.
 */

#include <cstddef>
#include <cstdint>
#include <string>

#include "kvrMemMgr.h"
#include "log.h"
#include "zarnText.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool ready = false;
   if (!ready) {
      KVRMemMgrInitPoolData();
      Log_RemoveAllOutputs();
      ready = true;
   }
   std::string text(reinterpret_cast<const char *>(data), size);
   uint32 *words = ZarnText_ParseProgram(text.c_str(), nullptr, nullptr);
   if (words != nullptr) {
      ZarnIterator it;
      if (!ZarnParse_Begin(&it, words)) {
         __builtin_trap();
      }
      while (!ZarnParse_Done(&it)) {
         ZarnParse_Next(&it);
         if (ZARN_TOKEN_KIND(it.token) == ZARN_TOKEN_MALFORMED) {
            __builtin_trap();
         }
      }
      ZarnEmit_FreeProgram(words);
   }
   if (KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DEMIT) != 0) {
      __builtin_trap();
   }
   return 0;
}
