/*
 * The SM4/5 translator on every stream the parser accepts: each program is
 * translated on a fresh builder with the host doing clip distances and the
 * front face and with both emulated, in plain and in packed-register mode,
 * then finished and freed. A compiled container (the fixtures that seed the
 * corpus) is first opened into its token stream and SVGA3D signature block.
 * Nothing may end the process, and the parser's and the builders' pools
 * must be empty afterwards. The mutator keeps the container, chunk and
 * instruction lengths right and changes opcodes, operands, indices and
 * declarations (shaderMutate.h).
 */

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dxbc.h"
#include "kvrMemMgr.h"
#include "shaderMutate.h"
#include "shaderParseSM4.h"
#include "shaderTrans.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool ready = false;
   if (!ready) {
      KVRMemMgrInitPoolData();
      ready = true;
   }
   std::vector<uint32_t> words = dxbc::InputWords(data, size);
   SM4Program prog;
   if (ShaderParseSM4_ParseProgram(words.data(), uint32_t(words.size() * 4), &prog)) {
      for (int variant = 0; variant < 4; variant++) {
         ShaderTransOptions options = {};
         options.hostClipCullDistances = options.hostFrontFaceBool = uint8(variant & 1);
         ZarnEmitter *builder = ZarnEmit_Create(prog.programType);
         if (variant & 2) {
            ZarnEmit_EnablePackedRegisters(builder);
         }
         if (ShaderTransSM4_Translate(&prog, &options, builder)) {
            ZarnCompiledProgram compiled;
            ZarnEmit_Finish(builder, &compiled, NULL, NULL);
            ZarnEmit_FreeProgram(compiled.words);
            StateRef_Free(&compiled.stateRefs);
         }
         ZarnEmit_Destroy(builder);
      }
   }
   ShaderParseSM4_FreeProgram(&prog);
   if (KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DPARSE) != 0 ||
       KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DEMIT) != 0) {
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
