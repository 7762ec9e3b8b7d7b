/*
 * The SM1-3 disassembler on any words, as a guest would hand them over,
 * from a buffer of exactly their size: it must end, read nothing past the
 * last word and always hand back a text that starts with its header.
 */

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "shaderDump.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   uint32 count = uint32(size / 4);
   std::unique_ptr<uint32[]> words(new uint32[count]);
   memcpy(words.get(), data, size_t(count) * 4);
   char *text = ShaderDumpSM3_Disassemble(words.get(), count);
   if (text == nullptr || (strncmp(text, "vs_", 3) != 0 && strncmp(text, "ps_", 3) != 0)) {
      abort();
   }
   free(text);
   return 0;
}
