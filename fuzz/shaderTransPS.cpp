/*
 * The pixel-shader translators, ps_1_0-1_4 and ps_2_0-3_0, on arbitrary
 * words under a few fixed key sets: plain keys; every pixel step with
 * colour keys, projected stages and the non-2D sampler kinds; flat shading
 * with the face and known-shader options. A translated program must finish
 * into a pixel program that reads no temporary at a negative index (an
 * index its operand could not hold) and, when small, that the text writer
 * reads (zarnCheck.h), and the builder's memory must all come back. The
 * mutator keeps the instruction structure.
 */

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kvrMemMgr.h"
#include "shaderMutate.h"
#include "shaderTrans.h"
#include "zarnCheck.h"

namespace {

struct KeySet {
   StateFFPVSKey vs;
   StateFFPPSKey ps;
   ShaderTransOptions options;
};

std::vector<KeySet>
MakeKeySets()
{
   std::vector<KeySet> sets(3);
   for (KeySet &k : sets) {
      memset(&k, 0, sizeof k);
   }
   KeySet &steps = sets[1];
   steps.ps.psBits = 5 | STATE_FFP_GAMMA_OUTPUT |
                     uint64(STATE_FFP_SAMPLER_CUBE) << STATE_FFP_SAMPLER_KIND_SHIFT |
                     uint64(STATE_FFP_SAMPLER_VOLUME) << (STATE_FFP_SAMPLER_KIND_SHIFT + 3) |
                     uint64(STATE_FFP_SAMPLER_DEPTH) << (STATE_FFP_SAMPLER_KIND_SHIFT + 6);
   steps.vs.flags = STATE_FFP_VS_FOG_ENABLE | STATE_FFP_VS_FOG_PROJECTIVE |
                    STATE_FFP_FOG_EXP2 << STATE_FFP_VS_PIXEL_FOG_SHIFT;
   steps.vs.projectedMask = 0x2D;
   for (uint32 s = 0; s < 8; s++) {
      steps.ps.stage[s][1] = STATE_FFP_STAGE_COLOR_KEY;
      steps.ps.stage[s][2] = s % 2 == 0 ? 2 : 3;
   }
   KeySet &flat = sets[2];
   flat.ps.psBits = 1 | STATE_FFP_FLAT_SHADE;
   flat.vs.flags = STATE_FFP_VS_SPECULAR_ENABLE;
   flat.options.hostFrontFaceBool = 1;
   flat.options.identifyKnownShaders = 1;
   return sets;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool ready = false;
   static std::vector<KeySet> keySets;
   if (!ready) {
      KVRMemMgrInitPoolData();
      keySets = MakeKeySets();
      ready = true;
   }
   std::vector<uint32_t> words(size / 4);
   if (!words.empty()) {
      memcpy(words.data(), data, words.size() * 4);
   }

   for (uint32 pass = 0; pass < 2 * keySets.size(); pass++) {
      const KeySet &k = keySets[pass / 2];
      ZarnEmitter *builder = ZarnEmit_Create(ZARN_PROGRAM_PIXEL);
      bool translated =
         pass % 2 == 0
            ? ShaderTransPS_TranslatePS1x(builder, &k.vs, &k.ps, uint32(words.size()), words.data())
            : ShaderTransPS_TranslatePS(builder, &k.vs, &k.ps, uint32(words.size()), words.data(),
                                        &k.options);
      if (translated) {
         ZarnCompiledProgram program;
         ZarnEmit_Finish(builder, &program, nullptr, nullptr);
         if (!zarnCheck::ProgramSound(program.words, ZARN_PROGRAM_PIXEL, "FRAG")) {
            __builtin_trap();
         }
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


extern "C" size_t
LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize, unsigned seed)
{
   shaderMutate::Words w = shaderMutate::ToWords(data, size);
   size_t n = shaderMutate::MutateSM3Words(w, maxSize / 4, seed);
   return n != 0 ? shaderMutate::FromWords(w, data, maxSize) : LLVMFuzzerMutate(data, size, maxSize);
}
