/*
 * The GLSL generator on every program the SM4/5 translator makes of an
 * input the parser accepts: the finished program is scanned and walked
 * into its declarations and body text, and a vertex, pixel or compute
 * program is assembled into its whole stage text. Text only: no GL
 * context is made. Nothing may end the process, and the parser's, the
 * builders' and the generator's pools must be empty afterwards. The
 * mutator keeps the instruction structure, as the SM4 targets' does.
 */

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "GLManager.h"
#include "GLShaderZarnInt.h"
#include "dxbc.h"
#include "kvrMemMgr.h"
#include "shaderMutate.h"
#include "shaderParseSM4.h"
#include "shaderTrans.h"

namespace {

void
Generate(const uint32 *words, const SM4Program *prog)
{
   GLShaderZarnShader shader = {};
   uint32 stage = words[1] & 0xF;
   if (GLShaderZarn_TranslateShader(&shader, stage, words, prog) &&
       shader.declarations != nullptr &&
       (stage == ZARN_PROGRAM_VERTEX || stage == ZARN_PROGRAM_PIXEL ||
        stage == ZARN_PROGRAM_COMPUTE)) {
      GLShaderZarnPipelineKey key = {};
      GLShaderZarnLinkRecord link = {};
      memset(link.boundTextures, 0xFF, sizeof link.boundTextures);
      key.shaders[stage] = &shader;
      char *text = GLShaderZarn_AssembleStage(&shader, nullptr,
                                              stage == ZARN_PROGRAM_PIXEL ? &shader : nullptr,
                                              &key, &link);
      KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, text);
   }
   GLShaderZarnFreeTexts(&shader);
}

} // namespace


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool ready = false;
   if (!ready) {
      KVRMemMgrInitPoolData();
      glManager = {};
      glManager.glslLevel = GLMANAGER_GLSL_400;
      glManager.maxVertexAttribs = 16;
      GLShaderZarn_InitOpTable();

      ready = true;
   }
   std::vector<uint32_t> words = dxbc::InputWords(data, size);
   SM4Program prog;
   if (ShaderParseSM4_ParseProgram(words.data(), uint32_t(words.size() * 4), &prog)) {
      for (int variant = 0; variant < 2; variant++) {
         ShaderTransOptions options = {};
         options.hostClipCullDistances = options.hostFrontFaceBool = uint8(variant);
         ZarnEmitter *builder = ZarnEmit_Create(prog.programType);
         if (ShaderTransSM4_Translate(&prog, &options, builder)) {
            ZarnCompiledProgram compiled;
            ZarnEmit_Finish(builder, &compiled, NULL, NULL);
            Generate(compiled.words, &prog);
            ZarnEmit_FreeProgram(compiled.words);
            StateRef_Free(&compiled.stateRefs);
         }
         ZarnEmit_Destroy(builder);
      }
   }
   ShaderParseSM4_FreeProgram(&prog);
   if (KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DPARSE) != 0 ||
       KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DEMIT) != 0 ||
       KVRMemMgr_GetPoolActive(KVRMEMPOOL_GLSHADER) != 0 ||
       KVRMemMgr_GetPoolActive(KVRMEMPOOL_GLTRANSIENT) != 0) {
      __builtin_trap();
   }
   return 0;
}


extern "C" size_t
LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize, unsigned seed)
{
   return shaderMutate::MutateSM4OrBytes(data, size, maxSize, seed);
}
