/*
 * glDrawCalls.h --
 *
 *    The GL calls by which the draw path sets state, wrapped and counted
 *    together for as long as the record lives: a draw that finds nothing
 *    changed makes none of them.
 */

#ifndef GL_DRAW_CALLS_H
#define GL_DRAW_CALLS_H

#include "glSlotWrap.h"

using GLDrawStateCalls =
   GLSlotCounts<ulvo_glEnable, ulvo_glDisable, ulvo_glEnablei, ulvo_glDisablei,
                ulvo_glUseProgram, ulvo_glBindBuffer, ulvo_glBindBufferRange,
                ulvo_glBindBufferBase, ulvo_glBindVertexArray, ulvo_glVertexAttribPointer,
                ulvo_glEnableVertexAttribArray, ulvo_glBindFramebuffer, ulvo_glViewport,
                ulvo_glViewportIndexedf, ulvo_glDepthRangeIndexed, ulvo_glScissorArrayv,
                ulvo_glColorMaski, ulvo_glDepthMask, ulvo_glDepthFunc, ulvo_glPolygonMode,
                ulvo_glBlendFuncSeparatei, ulvo_glBlendEquationSeparatei, ulvo_glUniform1i,
                ulvo_glUniform4f, ulvo_glUniform4fv, ulvo_glActiveTexture, ulvo_glBindTexture,
                ulvo_glBindSampler, ulvo_glMemoryBarrier, ulvo_glFrontFace, ulvo_glCullFace,
                ulvo_glStencilFuncSeparate, ulvo_glStencilOpSeparate, ulvo_glPolygonOffset>;

#endif /* GL_DRAW_CALLS_H */
