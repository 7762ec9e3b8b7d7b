/*
 * The vs_1_0-3_0 vertex-shader translator on arbitrary words behind a
 * valid vertex version token (the first input byte picks the version),
 * without and with all six user clip planes. A translated program must
 * finish into a program the text writer reads, and the builder's memory
 * must all come back.
 */

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kvrMemMgr.h"
#include "shaderTrans.h"
#include "zarnDump.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static const uint32_t kVersions[] = { 0xFFFE0100u, 0xFFFE0101u, 0xFFFE0200u, 0xFFFE0201u,
                                         0xFFFE0300u };
   static bool ready = false;
   if (!ready) {
      KVRMemMgrInitPoolData();
      ready = true;
   }
   if (size == 0) {
      return 0;
   }
   std::vector<uint32_t> words(1 + (size - 1) / 4);
   words[0] = kVersions[data[0] % 5];
   if (words.size() > 1) {
      memcpy(&words[1], data + 1, (words.size() - 1) * 4);
   }

   for (uint8 planes : { uint8(0), uint8(0x3F) }) {
      StateFFPVSKey key;
      memset(&key, 0, sizeof key);
      key.clipFlags = uint8(planes << STATE_FFP_CLIP_PLANE_SHIFT);
      ShaderTransOptions options;
      memset(&options, 0, sizeof options);
      ZarnEmitter *builder = ZarnEmit_Create(ZARN_PROGRAM_VERTEX);
      if (ShaderTransVS_TranslateVS(builder, uint32(words.size()), words.data(), &key,
                                    &options)) {
         ZarnCompiledProgram program;
         ZarnEmit_Finish(builder, &program, nullptr, nullptr);
         char *text = ZarnDump_Program(program.words);
         if (text == nullptr || strncmp(text, "VERT", 4) != 0) {
            __builtin_trap();
         }
         free(text);
         ZarnEmit_FreeProgram(program.words);
         StateRef_Free(&program.stateRefs);
      }
      ZarnEmit_Destroy(builder);
   }
   if (KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DEMIT) != 0 ||
       KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3D) != 0) {
      __builtin_trap();
   }
   return 0;
}
