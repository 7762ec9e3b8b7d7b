/*
 * GLDrawCompute.cpp --
 *
 *    The compute dispatch of the draw path: the state of a dispatch (the
 *    compute program with its images, textures and constant buffers) and
 *    the host operations that dispatch directly and from an argument
 *    buffer. A dispatch binds the same GL units as a draw, so each side
 *    rebinds everything after the other.
 */

#include "GLContext.h"
#include "GLDrawPath.h"
#include "GLManager.h"
#include "GLQuery.h"
#include "GLShaderInternal.h"
#include "GLShaderTypesInt.h"
#include "GLState.h"
#include "GLSurface.h"
#include "GLTextureView.h"

namespace {

/* The compute stage's unordered-access views and every binding mask of every stage. */
constexpr uint32 kDispatchFlags = SHIM_DIRTY_SHADER_RESOURCES | SHIM_DIRTY_PREDICATION |
                                  SHIM_DIRTY_CONSTANT_BUFFERS | SHIM_DIRTY_UA_VIEWS |
                                  SHIM_DIRTY_CS_UA_VIEWS;

void
RaiseViewFlags(void)
{
   glManager.dirty.flags |= SHIM_DIRTY_UA_VIEWS | SHIM_DIRTY_CS_UA_VIEWS;
   glManager.dirty.uaViewCount = SHIM_MAX_UA_VIEWS;
   glManager.dirty.csUAViewCount = SHIM_MAX_UA_VIEWS;
}


/* The views the compute program wrote are written and owe their barriers. */
void
AfterDispatch(const ShimContextState *state)
{
   GLViewProgram program;
   GLDraw_GetViewProgram(glManager.currentProgram, &program);
   GLTextureView_AfterUAVWrites(&program, 0, state->csUAViews);
}

} // namespace


void
GLDraw_MarkBindingsDirty(void)
{
   ShimDirtyState &d = glManager.dirty;
   for (ShimStageDirty &stage : d.stages) {
      stage.constantBufferMask = 0xFFFF;
      stage.samplerMask = 0xFFFF;
      stage.shaderResourceMask[0] = stage.shaderResourceMask[1] = ~0ull;
   }
   d.flags |= SHIM_DIRTY_SHADER_RESOURCES | SHIM_DIRTY_SAMPLERS | SHIM_DIRTY_CONSTANT_BUFFERS;
   RaiseViewFlags();
}


Bool
GLDraw_SendComputeState(uint32 cid, ShimContextState *state, ShimDirtyState *dirty)
{
   if (!glManager.lastOpWasDispatch) {
      GLDraw_MarkBindingsDirty();
   }
   GLDraw_EnterContext(cid, state, dirty);
   if (!GLDraw_CheckPredication(state, TRUE)) {
      return FALSE;
   }
   GLProgramSelection selection;
   GLProgram *program = GLShader_GetProgramForCompute(state, &selection);
   if (program == nullptr) {
      return FALSE;
   }
   const GLShaderZarnShader *cs = program->key.head.shaders[GLPROGRAM_COMPUTE];
   const uint64 views = cs != nullptr ? cs->info.declaredViews : 0;
   if (views != 0 && (glManager.dirty.flags & SHIM_DIRTY_CS_UA_VIEWS)) {
      /* Hidden counters go with their views, where the program declares them. */
      if (!GLDraw_BindImageUnits(views, cs->scan.counterViews & views, 0, state->csUAViews)) {
         RaiseViewFlags();
         return FALSE;
      }
   }
   if (glManager.dirty.flags & SHIM_DIRTY_SHADER_RESOURCES) {
      GLDraw_PrepareTextures(state, GLPROGRAM_COMPUTE, GLPROGRAM_COMPUTE);
      GLDraw_BindTexturesAndSamplers(state, GLPROGRAM_COMPUTE, GLPROGRAM_COMPUTE);
   }
   GLStateBlock block;
   GLStateBlock_Init(&block);
   block.changeMask = GLSTATE_CHANGE_PROGRAM;
   block.program = program->glName;
   GLStateBlock_Apply(&block);
   GLDraw_BindConstantBuffers(state, GLPROGRAM_COMPUTE, GLPROGRAM_COMPUTE,
                              glManager.programChanged);
   GLShader_UpdateResourceUniforms(state, program);
   if (GLContext *context = GLContext_Current()) {
      GLQuery_BeginSamples(context);
   }

   ShimDirtyState &d = glManager.dirty;
   d.flags &= ~kDispatchFlags;
   for (ShimStageDirty &stage : d.stages) {
      stage.constantBufferMask = 0;
      stage.shaderResourceMask[0] = stage.shaderResourceMask[1] = 0;
   }
   d.uaViewCount = 0;
   d.csUAViewCount = 0;
   glManager.programChanged = 0;
   glManager.lastOpWasDispatch = 1;
   return TRUE;
}


void
GLDraw_HostDispatch(uint32 cid, ShimContextState *state, ShimDirtyState *dirty, uint32 x,
                    uint32 y, uint32 z)
{
   if (!GLDraw_SendComputeState(cid, state, dirty)) {
      return;
   }
   ulvo_glDispatchCompute(x, y, z);
   AfterDispatch(state);
}


void
GLDraw_HostDispatchIndirect(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                            uint32 argsSid, uint32 byteOffset)
{
   if (!GLDraw_SendComputeState(cid, state, dirty)) {
      return;
   }
   /* Three group counts inside the buffer, at a word boundary, or nothing is dispatched. */
   GLSurface *args = GLDraw_ArgumentBuffer(argsSid, byteOffset, 12);
   if (args == nullptr) {
      return;
   }
   GLState_BindBuffer(GLSTATE_BUFFER_DISPATCH_INDIRECT, args->glName);
   if (args->pendingBarriers & GL_COMMAND_BARRIER_BIT) {
      args->pendingBarriers &= ~(uint32)GL_COMMAND_BARRIER_BIT;
      GLTextureView_MemoryBarrier(GL_COMMAND_BARRIER_BIT);
   }
   ulvo_glDispatchComputeIndirect((GLintptr)byteOffset);
   AfterDispatch(state);
}
