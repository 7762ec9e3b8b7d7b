/*
 * glShimStateFixture.h --
 *
 *    A DX context's ShimContextState and ShimDirtyState as the 3D shim
 *    fills them: a new context's defaults (no shaders, buffers or views
 *    bound, line width and point size 1, every sample on, the pixel
 *    centre at half integers, primitive restart at ~0) with everything
 *    marked changed, and the binding steps marking what they change. Hand
 *    passes the change flags and masks on into the GL manager's pending
 *    record, as a host operation does, and starts a fresh record.
 */

#ifndef GL_SHIM_STATE_FIXTURE_H
#define GL_SHIM_STATE_FIXTURE_H

#include <cstring>

#include "GLManager.h"
#include "kvrHostOps.h"

struct ShimStateFixture {
   ShimContextState state;
   ShimDirtyState dirty;
   ShimElementLayout emptyLayout;

   ShimStateFixture() { Reset(); }

   void Reset()
   {
      memset(&state, 0, sizeof state);
      memset(&emptyLayout, 0, sizeof emptyLayout);
      ShimRenderState &rs = state.renderState;
      rs.lineWidth = 1.0f;
      rs.pointSize = 1.0f;
      rs.multiSampleMask = 0xFFFFFFFF;
      rs.blendFactor[3] = 1.0f;
      rs.pixelAtHalfInteger = 1;
      rs.primitiveRestartEnable = 1;
      rs.primitiveRestartIndex = 0xFFFFFFFF;
      state.uavSpliceIndex = SHIM_ID_NONE;
      for (ShimShaderBinding &s : state.shaders) {
         s.shaderId = SHIM_ID_NONE;
      }
      for (ShimBufferBinding &b : state.vertexBuffers) {
         b.sid = SHIM_ID_NONE;
      }
      state.indexBuffer.sid = SHIM_ID_NONE;
      for (auto &stage : state.constantBuffers) {
         for (ShimConstantBufferBinding &cb : stage) {
            cb.sid = SHIM_ID_NONE;
         }
      }
      for (uint32 &sid : state.streamOutTargets) {
         sid = SHIM_ID_NONE;
      }
      state.predication.queryId = SHIM_ID_NONE;
      state.elementLayout = &emptyLayout;
      MarkAll(dirty);
   }

   /* Everything changed, as after a context switch. */
   static void MarkAll(ShimDirtyState &d)
   {
      memset(&d, 0, sizeof d);
      d.flags = SHIM_DIRTY_ALL;
      d.stageMask = 0x3F;
      d.vertexBufferCount = SHIM_MAX_VERTEX_BUFFERS;
      d.renderTargetCount = SHIM_MAX_RENDER_TARGETS;
      d.uaViewCount = SHIM_MAX_UA_VIEWS;
      d.viewportCount = SHIM_MAX_VIEWPORTS;
      d.scissorRectCount = SHIM_MAX_VIEWPORTS;
      d.csUAViewCount = SHIM_MAX_UA_VIEWS;
      d.renderStateMask = (1ull << SHIM_NUM_RENDER_STATES) - 1;
      for (ShimStageRanges &r : d.ranges) {
         r = { { 0, 255 }, { 0, 15 }, { 0, 15 } };
      }
      for (ShimRange &r : d.derivedRanges) {
         r = { 0, SHIM_DERIVED_REGISTERS - 1 };
      }
      for (ShimStageDirty &s : d.stages) {
         s.constantBufferMask = 0xFFFF;
         s.samplerMask = 0xFFFF;
         s.shaderResourceMask[0] = s.shaderResourceMask[1] = ~0ull;
      }
   }

   void BindShader(uint32 stage, uint32 id)
   {
      state.shaders[stage].shaderId = id;
      dirty.flags |= SHIM_DIRTY_SHADERS;
      dirty.stageMask |= uint8(1u << stage);
   }

   void SetTopology(uint32 topology)
   {
      state.topology = topology;
      dirty.flags |= SHIM_DIRTY_TOPOLOGY;
   }

   void SetLineWidth(float width)
   {
      state.renderState.lineWidth = width;
      dirty.flags |= SHIM_DIRTY_RENDER_STATES;
      dirty.renderStateMask |= 1ull << SHIM_RS_LINEWIDTH;
   }

   void SetStreamOutput(uint64 declaration)
   {
      state.streamOutput = declaration;
      dirty.flags |= SHIM_DIRTY_STREAM_OUTPUT;
   }

   /* The changes handed over into the pending record; the next ones start afresh. */
   void Hand()
   {
      ShimDirtyState &p = glManager.dirty;
      p.flags |= dirty.flags;
      p.stageMask |= dirty.stageMask;
      p.renderStateMask |= dirty.renderStateMask;
      memset(&dirty, 0, sizeof dirty);
   }
};

#endif /* GL_SHIM_STATE_FIXTURE_H */
