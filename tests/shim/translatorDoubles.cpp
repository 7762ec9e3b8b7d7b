/*
 * translatorDoubles.cpp --
 *
 *    Recording stand-ins for the program builder, the translators, the
 *    program compilation and the sRGB conversion that the shim calls.
 */

#include <stdlib.h>
#include <string.h>

#include "kvrRenderOps.h"
#include "kvrHostOps.h"
#include "shaderTrans.h"
#include "stateFFP.h"
#include "translatorDoubles.h"
#include "zarnEmit.h"

TranslatorRecorder translatorRecorder;

namespace {

void
NoteTranslator(const char *name)
{
   // The first call under a name creates its entry at zero before the increment.
   translatorRecorder.calls[name]++;
}

} // namespace

/* Marks the three components so that a test sees they were converted. */
void
StateFFP_LinearToSRGB(float rgb[3])
{
   // Negation makes a conversion visible only for components other than zero, and a second
   // conversion would undo the first.
   NoteTranslator("StateFFP_LinearToSRGB");
   for (int i = 0; i < 3; i++) {
      rgb[i] = -rgb[i];
   }
}


/* The builder and the translator. */

struct ZarnEmitter {
   // The program type is all a builder has to remember, because ZarnEmit_Finish writes it into the
   // program.
   uint32 programType;
};

ZarnEmitter *
ZarnEmit_Create(uint32 programType)
{
   NoteTranslator("ZarnEmit_Create");
   translatorRecorder.liveBuilders++;
   translatorRecorder.lastProgramType = programType;
   return new ZarnEmitter{ programType };
}

void
ZarnEmit_Destroy(ZarnEmitter *builder)
{
   NoteTranslator("ZarnEmit_Destroy");
   translatorRecorder.liveBuilders--;
   delete builder;
}

void
ZarnEmit_SetFSKind(ZarnEmitter *, uint32 kind)
{
   NoteTranslator("ZarnEmit_SetFSKind");
   translatorRecorder.lastFSKind = kind;
}

void
ZarnEmit_EnablePackedRegisters(ZarnEmitter *)
{
   NoteTranslator("ZarnEmit_EnablePackedRegisters");
}

void
ZarnEmit_Finish(ZarnEmitter *builder, ZarnCompiledProgram *out, ZarnSemanticRecord *,
                ZarnOutputList *)
{
   NoteTranslator("ZarnEmit_Finish");
   memset(out, 0, sizeof *out);
   // Allocated with malloc because ZarnEmit_FreeProgram releases it with free. The words are the
   // length 2 and the builder's program type, so a test can tell which builder a program came
   // from: type 1 gives { 2, 1 }.
   out->words = static_cast<uint32 *>(malloc(2 * sizeof(uint32)));
   out->words[0] = 2;
   out->words[1] = builder->programType;
   out->capacity = 2;
   translatorRecorder.livePrograms++;
}

void
ZarnEmit_FreeProgram(uint32 *words)
{
   NoteTranslator("ZarnEmit_FreeProgram");
   // Lowered whatever the pointer is, so callers have to leave out programs that were never made,
   // as FreeCompiled does.
   translatorRecorder.livePrograms--;
   free(words);
}

uint32
ZarnEmit_GetOutputCount(const ZarnEmitter *)
{
   NoteTranslator("ZarnEmit_GetOutputCount");
   return translatorRecorder.vertexOutputCount;
}

Bool
ZarnEmit_GetOutputSemantics(const ZarnEmitter *, ZarnSemanticRecord *records,
                            int32 n)
{
   NoteTranslator("ZarnEmit_GetOutputSemantics");
   // Copies n records of three bytes each, even when the answer is going to be FALSE. n must not
   // be negative, since the cast would turn it into a huge size. With n at 0 nothing is copied and
   // the answer is FALSE whatever outputsAnswer says.
   memcpy(records, translatorRecorder.vertexOutputs, 3 * (size_t)n);
   return translatorRecorder.outputsAnswer && n > 0;
}

/*
 * The emission calls of the texture-stage source, which the key builder
 * links in; nothing the shim runs emits through them.
 */
uint32
ZarnEmit_AllocTemps(ZarnEmitter *, uint32)
{
   NoteTranslator("ZarnEmit_AllocTemps");
   return 0;
}

void
ZarnEmit_FreeTemp(ZarnEmitter *, ZarnOperand)
{
   NoteTranslator("ZarnEmit_FreeTemp");
}

ZarnOperand
ZarnEmit_GetOutput(ZarnEmitter *, uint32, uint32, uint32)
{
   NoteTranslator("ZarnEmit_GetOutput");
   return ZarnEmit_NullOperand();
}

ZarnOperand
ZarnEmit_StateRefDerived(ZarnEmitter *, uint32)
{
   NoteTranslator("ZarnEmit_StateRefDerived");
   return ZarnEmit_NullOperand();
}

void
ZarnEmit_Instruction(ZarnEmitter *, uint32, uint32, const ZarnOperand *, uint32,
                     const ZarnOperand *, ZarnInstructionExt)
{
   NoteTranslator("ZarnEmit_Instruction");
}

Bool
ShaderTransSM4_Translate(SM4Program *, ShaderTransOptions *, ZarnEmitter *)
{
   NoteTranslator("ShaderTransSM4_Translate");
   // Nothing is emitted into the builder; a test picks success or failure through translateAnswer.
   return translatorRecorder.translateAnswer;
}



/* The legacy programs. */

namespace {

void
FinishInto(ZarnEmitter *builder, ZarnCompiledProgram *out)
{
   // NULL is fine for the last two arguments because the ZarnEmit_Finish above ignores them.
   ZarnEmit_Finish(builder, out, NULL, NULL);
}

void
FreeCompiled(ZarnCompiledProgram *program)
{
   // The check keeps livePrograms right for a program whose compilation failed, and clearing the
   // pointer makes a second call do nothing.
   if (program->words != NULL) {
      ZarnEmit_FreeProgram(program->words);
      program->words = NULL;
   }
}

} // namespace

Bool
ShaderTransVS_TranslateVS(ZarnEmitter *, uint32, const uint32 *,
                          const StateFFPVSKey *, const ShaderTransOptions *)
{
   NoteTranslator("ShaderTransVS_TranslateVS");
   // The same flag answers for StateFFPTransVS_Translate, so a test that makes one vertex path
   // fail makes both fail.
   return translatorRecorder.vertexAnswer;
}

Bool
StateFFPTransVS_Translate(ZarnEmitter *, const StateFFPVSKey *,
                          const StateFFPVSKey *)
{
   NoteTranslator("StateFFPTransVS_Translate");
   return translatorRecorder.vertexAnswer;
}

void
StateFFP_FinishVertexProgram(ZarnEmitter *builder, ZarnCompiledProgram *out,
                             void *inputs, void *outputs)
{
   NoteTranslator("StateFFP_FinishVertexProgram");
   FinishInto(builder, out);
   // Copies the whole recorded array, so the caller's buffer must be at least that large.
   memcpy(inputs, translatorRecorder.vertexInputs,
          sizeof translatorRecorder.vertexInputs);
   uint32 count = translatorRecorder.vertexOutputCount;
   // The outputs are laid out as a four-byte count followed directly by records of three bytes, so
   // two outputs fill 4 + 6 = 10 bytes.
   memcpy(outputs, &count, sizeof count);
   memcpy(static_cast<uint8 *>(outputs) + sizeof count,
          translatorRecorder.vertexOutputs, 3 * count);
}

Bool
StateFFP_CompileGeometryProgram(const StateFFPVSKey *, const StateFFPVSKey *,
                                ZarnCompiledProgram *out, const void *)
{
   NoteTranslator("StateFFP_CompileGeometryProgram");
   // Cleared before the answer is looked at, so that a failed call leaves words NULL and
   // StateFFP_FreeGeometryProgram then does nothing.
   memset(out, 0, sizeof *out);
   if (!translatorRecorder.geometryAnswer) {
      return FALSE;
   }
   ZarnEmitter *builder = ZarnEmit_Create(2);
   FinishInto(builder, out);
   ZarnEmit_Destroy(builder);
   return TRUE;
}

Bool
StateFFP_CompilePixelProgram(const StateFFPVSKey *, const StateFFPPSKey *,
                             uint32, const uint32 *, ZarnCompiledProgram *out,
                             const ShaderTransOptions *)
{
   NoteTranslator("StateFFP_CompilePixelProgram");
   memset(out, 0, sizeof *out);
   if (!translatorRecorder.pixelAnswer) {
      return FALSE;
   }
   ZarnEmitter *builder = ZarnEmit_Create(1);
   FinishInto(builder, out);
   ZarnEmit_Destroy(builder);
   return TRUE;
}

// These three add no call under their own names; a release shows up as ZarnEmit_FreeProgram.
void StateFFP_FreeVertexProgram(ZarnCompiledProgram *p) { FreeCompiled(p); }
void StateFFP_FreeGeometryProgram(ZarnCompiledProgram *p) { FreeCompiled(p); }
void StateFFP_FreePixelProgram(ZarnCompiledProgram *p) { FreeCompiled(p); }
