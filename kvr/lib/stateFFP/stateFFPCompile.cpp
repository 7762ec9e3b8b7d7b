/*
 * stateFFPCompile.cpp --
 *
 *    The compile entry points of a legacy context's programs: the builder
 *    of a stage, the translator or generator its keys pick, and the
 *    finished program in one ZarnProgram record, whose free operations
 *    release what the host and the program cache did not take over. The
 *    shim builds the vertex program itself and only finishes it here.
 */

#include <string.h>

#include "shaderTrans.h"
#include "stateFFP.h"
#include "stateFFPTransGSInt.h"
#include "stateFFPTransTSSInt.h"

namespace {

/* Finishes the builder into out, without semantic tables, and destroys it. */
void
FinishInto(ZarnEmitter *builder, ZarnCompiledProgram *out)
{
   StateFFP_FinishVertexProgram(builder, out, NULL, NULL);
   ZarnEmit_Destroy(builder);
}

void
Clear(ZarnCompiledProgram *out)
{
   memset(out, 0, sizeof *out);
   StateRef_Init(&out->stateRefs);
}

void
FreeCompiled(ZarnCompiledProgram *program)
{
   if (program->words != NULL) {
      ZarnEmit_FreeProgram(program->words);
      program->words = NULL;
   }
   StateRef_Free(&program->stateRefs);
}

} // namespace


void
StateFFP_FinishVertexProgram(ZarnEmitter *builder, ZarnCompiledProgram *out,
                             void *inputs, void *outputs)
{
   ZarnCompiledProgram finished;
   ZarnEmit_Finish(builder, &finished, static_cast<ZarnSemanticRecord *>(inputs),
                   static_cast<ZarnOutputList *>(outputs));
   out->words = finished.words;
   out->capacity = finished.capacity;
   StateRef_Move(&finished.stateRefs, &out->stateRefs);
}


Bool
StateFFP_CompileGeometryProgram(const StateFFPVSKey *key, const StateFFPVSKey *geometryKey,
                                ZarnCompiledProgram *out, const void *vertexOutputs)
{
   ZarnEmitter *builder = ZarnEmit_Create(ZARN_PROGRAM_GEOMETRY);
   Clear(out);
   if (!StateFFPTransGS_Translate(builder, key, geometryKey, vertexOutputs)) {
      ZarnEmit_Destroy(builder);
      return FALSE;
   }
   FinishInto(builder, out);
   return TRUE;
}


Bool
StateFFP_CompilePixelProgram(const StateFFPVSKey *key, const StateFFPPSKey *pixelKey,
                             uint32 tokenCount, const uint32 *tokens,
                             ZarnCompiledProgram *out, const ShaderTransOptions *options)
{
   ZarnEmitter *builder = ZarnEmit_Create(ZARN_PROGRAM_PIXEL);
   Clear(out);

   Bool ok;
   if (pixelKey->psId == 0xFFFFFFFFu) {
      ok = StateFFPTransTSS_Translate(builder, key, pixelKey);
   } else if (tokenCount > 0 && tokens[0] - 0xFFFF0100u <= 4) {
      ok = ShaderTransPS_TranslatePS1x(builder, key, pixelKey, tokenCount, tokens);
   } else {
      ok = ShaderTransPS_TranslatePS(builder, key, pixelKey, tokenCount, tokens, options);
   }
   if (!ok) {
      ZarnEmit_Destroy(builder);
      return FALSE;
   }
   FinishInto(builder, out);
   return TRUE;
}


void
StateFFP_FreeVertexProgram(ZarnCompiledProgram *program)
{
   FreeCompiled(program);
}


void
StateFFP_FreeGeometryProgram(ZarnCompiledProgram *program)
{
   FreeCompiled(program);
}


void
StateFFP_FreePixelProgram(ZarnCompiledProgram *program)
{
   FreeCompiled(program);
}
