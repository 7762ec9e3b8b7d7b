/*
 * The vs_1_0-3_0 vertex-shader translator on arbitrary words behind a
 * valid vertex version token (the first input byte picks the version),
 * without and with all six user clip planes. A translated program is
 * finished as the shim finishes it, into the shim's own input and output
 * lists, and must make a vertex program that reads no temporary at a
 * negative index (an index its operand could not hold) and, when small,
 * that the text writer reads (zarnCheck.h); the builder's memory must all
 * come back. The mutator keeps the
 * instruction structure.
 */

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kvrMemMgr.h"
#include "shaderMutate.h"
#include "shimInt.h"
#include "stateFFP.h"
#include "shaderTrans.h"
#include "zarnCheck.h"

namespace {

const uint32_t kVersions[] = { 0xFFFE0100u, 0xFFFE0101u, 0xFFFE0200u, 0xFFFE0201u,
                               0xFFFE0300u };

} // namespace


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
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
         ZarnCompiledProgram program = {};
         ShimProgram entry = {};
         entry.outputs = KVRMemMgr_SafeCalloc(KVRMEMPOOL_SHIM3D, 1, sizeof(ShimOutputList));
         StateFFP_FinishVertexProgram(builder, &program, entry.inputs, entry.outputs);
         if (!zarnCheck::ProgramSound(program.words, ZARN_PROGRAM_VERTEX, "VERT")) {
            __builtin_trap();
         }
         KVRMemMgr_Free(KVRMEMPOOL_SHIM3D, entry.outputs);
         StateFFP_FreeVertexProgram(&program);
      }
      ZarnEmit_Destroy(builder);
   }
   if (KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DEMIT) != 0 ||
       KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3D) != 0) {
      __builtin_trap();
   }
   return 0;
}


/* The version byte stays a selector; the words behind it keep their structure. */
extern "C" size_t
LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize, unsigned seed)
{
   if (size >= 1 && maxSize >= 1) {
      shaderMutate::Words w = shaderMutate::ToWords(data + 1, size - 1);
      w.insert(w.begin(), kVersions[data[0] % 5]);
      if (shaderMutate::MutateSM3Words(w, (maxSize - 1) / 4 + 1, seed) != 0) {
         uint8_t version = data[0];
         for (uint8_t i = 0; i < 5; i++) {
            if (kVersions[i] == w[0]) {
               version = i;
            }
         }
         data[0] = version;
         w.erase(w.begin());
         return shaderMutate::FromWords(w, data, maxSize, 1);
      }
   }
   return LLVMFuzzerMutate(data, size, maxSize);
}
