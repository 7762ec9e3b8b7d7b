/*
 * The SM4/5 parser on arbitrary streams: ParseProgram and FreeProgram, then
 * CheckProgram under every flag combination. A compiled container (the
 * fixtures that seed the corpus) is first opened into its token stream and
 * SVGA3D signature block. Every program the parser accepts is disassembled.
 * The mutator keeps the container, chunk and instruction lengths right and
 * changes opcodes, operands, indices and declarations (shaderMutate.h).
 */

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dxbc.h"
#include "kvrMemMgr.h"
#include "shaderDump.h"
#include "shaderMutate.h"
#include "shaderParseSM4.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool ready = false;
   if (!ready) {
      KVRMemMgrInitPoolData();
      ready = true;
   }
   std::vector<uint32_t> words = dxbc::InputWords(data, size);
   uint32_t bytes = uint32_t(words.size() * 4);
   SM4Program prog;
   if (ShaderParseSM4_ParseProgram(words.data(), bytes, &prog)) {
      char *text = ShaderDumpSM4_Disassemble(&prog);
      if (text == nullptr) {
         __builtin_trap();
      }
      free(text);
   }
   ShaderParseSM4_FreeProgram(&prog);
   for (uint32_t flags = 0; flags < 4; flags++) {
      ShaderParseSM4_CheckProgram(words.empty() ? 0 : words[0] >> 16 & 7, words.data(), bytes,
                                  flags);
   }
   if (KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DPARSE) != 0) {
      __builtin_trap();
   }
   return 0;
}


/* Mutations that keep the container, chunk and instruction lengths right. */
extern "C" size_t
LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize, unsigned seed)
{
   return shaderMutate::MutateSM4OrBytes(data, size, maxSize, seed);
}
