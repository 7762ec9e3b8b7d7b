/*
 * The shim's DX draw path on the recording host table: the translation
 * of the caller's state block step by step, the host slot of every draw,
 * dispatch, clear and predicated copy, and ids that name no object.
 */

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shimTestUtil.h"

namespace {

using Calls = std::vector<std::string>;

// Formats a handle as the recorder's call strings show it: lower-case hex without leading zeros,
// so 0 gives "0x0". The cast makes the argument fit %llx whatever type uint64 is, and 32 bytes
// hold the longest result, "0x" plus 16 digits and the terminator.
std::string
Hex(uint64 v)
{
   char buf[32];
   snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)v);
   return buf;
}


// Keeps the two sides of the translation apart: `in` and `inDirty` play the caller's state block
// and its change bits, while `ctx` is the shim's own context that a draw copies them into. A test
// edits the first pair, draws, then inspects `ctx` and the recorded host calls.
class ShimDXTest : public ShimTest {
protected:
   std::unique_ptr<DXContextState> in{ new DXContextState };
   DXDirtyState inDirty{};
   // Borrowed from the shim3D.contexts table in SetUp; the fixture does not free it.
   ShimContext *ctx = nullptr;
   uint32 cid = 0;

   void SetUp() override
   {
      ShimTest::SetUp();
      // The id queued here is the one the define call must hand back, which is why the expected
      // host calls in this file have 7 as their first argument.
      hostRecorder.contextIds.push_back(7);
      cid = Shim3D_DXDefineContext();
      // A fatal check, so a wrong id ends SetUp before it is used to index the context table, and
      // the test body does not run.
      ASSERT_EQ(cid, 7u);
      ctx = shim3D.contexts[cid];
      Shim3D_InitContextState(in.get());
      Shim3D_ResetDirtyState(&ctx->dirty);
      // Tests compare the whole call list for equality, so anything recorded during setup has to
      // be dropped here.
      hostRecorder.calls.clear();
   }

   // Three vertices from vertex 0, recorded as "hostDraw(7,3,0)". Tests set `inDirty.flags` once
   // and draw repeatedly, so they rely on the draw leaving the caller's flags in place. The
   // context's dirty state builds up over draws until a test resets it.
   void Draw() { Shim3D_DXDraw(cid, in.get(), &inDirty, 3, 0); }
};


/* One row of the translation: a DX dirty bit and what it must change. */
struct StepRow {
   const char *name;
   // Stored in `inDirty.flags` before `setup` runs, so `setup` has just the values, masks and
   // counts to fill in.
   uint32 dxFlags;
   // Gets a freshly initialised state block and a zeroed dirty state. Several rows also fill a
   // slot that their mask or count leaves out, to show where copying stops.
   std::function<void(ShimDXTest *, DXContextState *, DXDirtyState *)> setup;
   // Compared for equality, so a flag raised by some other step fails the row as well.
   uint32 flags;             /* the shim dirty flags afterwards */
   // Runs after the draw and sees the context's copied state and its merged masks and counts.
   std::function<void(ShimContext *)> check;
};


// Drives the translation one dirty bit at a time. Objects are defined before the table is built,
// because the row lambdas capture their ids and handles by value.
TEST_F(ShimDXTest, EachStepRunsOnItsBitAloneWithItsFlags)
{
   uint32 rtv = Shim3D_DXDefineRenderTargetView(Surface(), SVGA3D_X8R8G8B8, 3,
                                                0, 1);
   uint32 srv = Shim3D_DXDefineShaderResourceView(Surface(), SVGA3D_X8R8G8B8,
                                                  3, 0, 1);
   uint32 uav = Shim3D_DXDefineUAView(Surface(), SVGA3D_X8R8G8B8, 3, 0, 0, 0,
                                      0, 1);
   float border[4] = {};
   uint32 sampler = Shim3D_DXDefineSamplerState(0, 1, 1, 1, 1, 0, 0, border,
                                                0, 0);
   uint32 so = Shim3D_DXDefineStreamOutput(0, nullptr, 0, nullptr, 0, 0);
   SVGA3dInputElementDesc element = { 0, 0, 2, 0, 0, 0 };
   uint32 layout = Shim3D_DXDefineElementLayout(&element, 1);
   // The state block names objects by id while the context holds host handles. These lookups give
   // the handles that the translation should arrive at for the ids above.
   uint64 rtvHandle = shim3D.renderTargetViews[rtv];
   uint64 srvHandle = shim3D.shaderResourceViews[srv];
   uint64 uavHandle = shim3D.uaViews[uav];
   uint64 samplerHandle = shim3D.samplers[sampler];
   uint64 soHandle = shim3D.streamOutputs[so];
   uint32 ds = Shim3D_DXDefineDepthStencilState(1, 1, 4, 1, 1, 1, 0xFF, 0xFF,
                                                1, 1, 1, 8, 1, 1, 1, 8);
   uint32 raster = Shim3D_DXDefineRasterizerState(3, 2, 0, 0, 0, 1, 0, 0, 0,
                                                  0, 0, 0, 0, 0, 0, 1.0f);

   const StepRow rows[] = {
      { "shaders", 0x1,
        [](ShimDXTest *, DXContextState *s, DXDirtyState *d) {
           /* Ids the guest defined (the guest binds no other). */
           for (uint32 i = 0; i < SHIM_NUM_STAGES; i++) {
              s->stages[i].shaderId = 10 + i;
              ShimMarkGuestShader(10 + i);
           }
           // Marks stages 0 and 2, yet the check below reads stage 5 and expects 15 (10 + 5). For
           // shaders the mask is passed on as a record of what changed and does not limit which
           // ids are copied.
           d->stageMask = 0x5;
        },
        0x20,
        [](ShimContext *c) {
           EXPECT_EQ(c->state.shaders[5].shaderId, 15u);
           EXPECT_EQ(c->dirty.stageMask, 0x5);
        } },
      { "constant buffers", 0x2,
        [](ShimDXTest *, DXContextState *s, DXDirtyState *d) {
           s->stages[1].constantBuffers[2] = { 9, 16, 256 };
           // Slot 3 lies outside mask 0x4, which is bit 2 alone. Unlike the shader ids, constant
           // buffers are copied by mask, so this sid of 8 must not reach the context.
           s->stages[1].constantBuffers[3] = { 8, 0, 0 };
           d->stages[1].constantBufferMask = 0x4;
        },
        0x8000,
        [](ShimContext *c) {
           EXPECT_EQ(c->state.constantBuffers[1][2].size, 256u);
           EXPECT_NE(c->state.constantBuffers[1][3].sid, 8u);
           EXPECT_EQ(c->dirty.stages[1].constantBufferMask, 0x4);
        } },
      { "shader resources", 0x4,
        [srv](ShimDXTest *, DXContextState *s, DXDirtyState *d) {
           s->stages[0].shaderResourceViewIds[100] = srv;
           // An id that names no view. Its mask bit is set, so the slot is translated, and the
           // result has to be the null handle 0 rather than a stale or out-of-range entry.
           s->stages[0].shaderResourceViewIds[3] = 70000;
           d->stages[0].shaderResourceMask[0] = 1ull << 3;
           // The mask is split into 64-bit words: slot 100 is word 1, bit 36 (64 + 36), while slot
           // 3 is word 0, bit 3.
           d->stages[0].shaderResourceMask[1] = 1ull << 36;
        },
        0x400,
        [srvHandle](ShimContext *c) {
           EXPECT_EQ(c->state.resources[0][100].view, srvHandle);
           EXPECT_EQ(c->state.resources[0][3].view, 0u);
           EXPECT_EQ(c->dirty.stages[0].shaderResourceMask[1], 1ull << 36);
        } },
      { "samplers", 0x8,
        [sampler](ShimDXTest *, DXContextState *s, DXDirtyState *d) {
           s->stages[2].samplerIds[15] = sampler;
           // 0x8000 is bit 15, matching the slot filled above.
           d->stages[2].samplerMask = 0x8000;
        },
        0x4000,
        [samplerHandle](ShimContext *c) {
           // Samplers share the per-stage `resources` array with the shader resource views, in a
           // field of their own, so writing one must not be confused with writing the other.
           EXPECT_EQ(c->state.resources[2][15].sampler, samplerHandle);
           EXPECT_EQ(c->dirty.stages[2].samplerMask, 0x8000);
        } },
      { "vertex buffers, no index buffer", 0x10,
        [](ShimDXTest *, DXContextState *s, DXDirtyState *d) {
           s->vertexBuffers[1] = { 4, 12, 8, 0 };
           s->vertexBuffers[2] = { 5, 12, 8, 0 };
           // A count of 2 covers slots 0 and 1. Slot 2 is filled above but lies past the count, so
           // its sid of 5 must stay behind.
           d->vertexBufferCount = 2;
        },
        0x80,
        [](ShimContext *c) {
           EXPECT_EQ(c->state.vertexBuffers[1].sid, 4u);
           EXPECT_NE(c->state.vertexBuffers[2].sid, 5u);
           EXPECT_EQ(c->dirty.vertexBufferCount, 2);
        } },
      { "element layout", 0x20,
        [layout](ShimDXTest *, DXContextState *s, DXDirtyState *) {
           s->elementLayoutId = layout;
        },
        0x100,
        [layout](ShimContext *c) {
           // The context keeps the layout as a pointer while the table stores it as an integer,
           // hence the cast before comparing.
           EXPECT_EQ(reinterpret_cast<uint64>(c->state.elementLayout),
                     shim3D.elementLayouts[layout]);
        } },
      { "topology", 0x40,
        [](ShimDXTest *, DXContextState *s, DXDirtyState *) { s->topology = 4; },
        0x200, [](ShimContext *c) { EXPECT_EQ(c->state.topology, 4u); } },
      { "depth stencil", 0x100,
        [ds](ShimDXTest *, DXContextState *s, DXDirtyState *) {
           s->depthStencilStateId = ds;
           // The reference value travels in the state block beside the id, not inside the defined
           // depth-stencil object, so the step has to copy it separately.
           s->stencilRef = 0x55;
        },
        0x8,
        [](ShimContext *c) {
           // An exact match is possible because the loop zeroes `renderStateMask` before the draw,
           // leaving just the bits this step adds.
           EXPECT_EQ(c->dirty.renderStateMask, 0x3C7A0EBull);
           EXPECT_EQ(c->state.renderState.stencilRef, 0x55u);
        } },
      { "rasterizer", 0x200,
        [raster](ShimDXTest *, DXContextState *s, DXDirtyState *) {
           s->rasterizerStateId = raster;
        },
        0x8,
        [](ShimContext *c) {
           EXPECT_EQ(c->dirty.renderStateMask, 0x38CC301C00ull);
           EXPECT_EQ(c->state.renderState.cullMode, 2);
        } },
      { "render targets", 0x400,
        [rtv](ShimDXTest *, DXContextState *s, DXDirtyState *d) {
           s->renderTargetViewIds[1] = rtv;
           // Names no depth-stencil view, so the context must end up with handle 0 while the
           // render target in slot 1 still arrives.
           s->depthStencilViewId = 5000;
           // Larger than the context's array. The count has to be clamped to
           // SHIM_MAX_RENDER_TARGETS, or the copy would run past the end.
           d->renderTargetCount = 200;
        },
        0x4,
        [rtvHandle](ShimContext *c) {
           EXPECT_EQ(c->state.renderTargetViews[1], rtvHandle);
           EXPECT_EQ(c->state.depthStencilView, 0u);
           EXPECT_EQ(c->dirty.renderTargetCount, SHIM_MAX_RENDER_TARGETS);
        } },
      { "unordered-access views", 0x8000,
        [uav](ShimDXTest *, DXContextState *s, DXDirtyState *d) {
           s->uaViewIds[0] = uav;
           s->uavSpliceIndex = 3;
           d->uaViewCount = 1;
        },
        0x10000,
        [uavHandle](ShimContext *c) {
           EXPECT_EQ(c->state.uaViews[0], uavHandle);
           EXPECT_EQ(c->state.uavSpliceIndex, 3u);
           EXPECT_EQ(c->dirty.uaViewCount, 1);
        } },
      { "viewports", 0x1000,
        [](ShimDXTest *, DXContextState *s, DXDirtyState *d) {
           s->viewports[15] = { 1, 2, 3, 4, 0, 1 };
           // Another oversized count, to be cut to SHIM_MAX_VIEWPORTS; slot 15, filled above, must
           // still be within the clamped range.
           d->viewportCount = 255;
        },
        0x1,
        [](ShimContext *c) {
           EXPECT_EQ(c->state.viewports[15].width, 3.0f);
           EXPECT_EQ(c->dirty.viewportCount, SHIM_MAX_VIEWPORTS);
        } },
      { "scissor rects", 0x2000,
        [](ShimDXTest *, DXContextState *s, DXDirtyState *d) {
           s->scissorRects[0] = { 1, 2, 30, 40 };
           d->scissorRectCount = 1;
        },
        0x2,
        [](ShimContext *c) {
           EXPECT_EQ(c->state.scissorRects[0].bottom, 40);
           EXPECT_EQ(c->dirty.scissorRectCount, 1);
        } },
      { "stream output", 0x800,
        [so](ShimDXTest *, DXContextState *s, DXDirtyState *) {
           s->streamOutputId = so;
           // There is no mask or count for these targets: the dirty bit alone must bring slot 3
           // across.
           s->streamOutTargets[3] = 12;
        },
        0x800,
        [soHandle](ShimContext *c) {
           EXPECT_EQ(c->state.streamOutput, soHandle);
           EXPECT_EQ(c->state.streamOutTargets[3], 12u);
        } },
      { "compute unordered-access views", 0x10000,
        [uav](ShimDXTest *, DXContextState *s, DXDirtyState *d) {
           s->csUAViewIds[63] = uav;
           // Slot 63 is the last one a count of 64 covers, so a copy that stops one short would
           // fail here.
           d->csUAViewCount = 64;
        },
        0x20000,
        [uavHandle](ShimContext *c) {
           EXPECT_EQ(c->state.csUAViews[63], uavHandle);
           EXPECT_EQ(c->dirty.csUAViewCount, 64);
        } },
      { "predication", 0x4000,
        [](ShimDXTest *, DXContextState *s, DXDirtyState *) {
           s->predication.queryId = 6;
           s->predication.value = 1;
        },
        0x1000,
        [](ShimContext *c) {
           EXPECT_EQ(c->state.predication.queryId, 6u);
           EXPECT_EQ(c->state.predication.value, 1u);
        } },
   };

   // Resets the caller's block and the context's dirty state for each row, but not `ctx->state`,
   // which carries over. A new row should therefore check for values that no earlier row could
   // have left there.
   for (const StepRow &row : rows) {
      SCOPED_TRACE(row.name);
      Shim3D_InitContextState(in.get());
      inDirty = {};
      inDirty.flags = row.dxFlags;
      row.setup(this, in.get(), &inDirty);
      Shim3D_ResetDirtyState(&ctx->dirty);
      // Cleared explicitly in addition to the reset, so the equality checks on this mask do not
      // depend on the value the reset gives it.
      ctx->dirty.renderStateMask = 0;
      hostRecorder.calls.clear();

      Draw();
      EXPECT_EQ(ctx->dirty.flags, row.flags);
      row.check(ctx);
      // One entry and no more: translating state must not itself record a host call.
      EXPECT_EQ(hostRecorder.calls, (Calls{ "hostDraw(7,3,0)" }));
   }
}


/* Counts take the larger of the context's and the caller's. */
TEST_F(ShimDXTest, CountsKeepTheLargerAndBothStateSteps)
{
   inDirty.flags = DX_DIRTY_VIEWPORTS;
   inDirty.viewportCount = 5;
   Draw();
   inDirty.viewportCount = 2;
   Draw();
   // The context was not reset between the draws, so the pending 5 must survive the later 2;
   // taking the newest count would lose viewports 2 to 4.
   EXPECT_EQ(ctx->dirty.viewportCount, 5);

   /* Depth-stencil then rasterizer, their masks together. */
   in->depthStencilStateId = Shim3D_DXDefineDepthStencilState(
      1, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
   in->rasterizerStateId = Shim3D_DXDefineRasterizerState(
      3, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0f);
   Shim3D_ResetDirtyState(&ctx->dirty);
   ctx->dirty.renderStateMask = 0;
   inDirty.flags = DX_DIRTY_DEPTH_STENCIL | DX_DIRTY_RASTERIZER;
   Draw();
   // The two steps OR their bits into one mask and share a single flag. The masks equal those in
   // the table test although the objects were defined with other values, so they do not depend on
   // those differences.
   EXPECT_EQ(ctx->dirty.renderStateMask, 0x3C7A0EBull | 0x38CC301C00ull);
   EXPECT_EQ(ctx->dirty.flags, (uint32)SHIM_DIRTY_RENDER_STATES);

   /* Id ~0 on both: nothing to OR, no render-state flag. */
   Shim3D_ResetDirtyState(&ctx->dirty);
   ctx->dirty.renderStateMask = 0;
   // The caller's two dirty bits are still set from the previous draw, so both steps are asked for
   // and it is the missing ids that keep the flags and mask at zero.
   in->depthStencilStateId = SHIM_ID_NONE;
   in->rasterizerStateId = SHIM_ID_NONE;
   Draw();
   EXPECT_EQ(ctx->dirty.flags, 0u);
   EXPECT_EQ(ctx->dirty.renderStateMask, 0u);
}


TEST_F(ShimDXTest, BlendIdNoneClearsTheStateAloneAndAnIdSetsFactorAndMask)
{
   KVRHostBlendTarget targets[8] = {};
   uint32 blend = Shim3D_DXDefineBlendState(0, 0, targets, 8);
   ShimRenderState *rs = &ctx->state.renderState;
   // Non-zero markers in the context, chosen to differ from the caller's values below, so that
   // cleared, untouched and overwritten fields can be told apart.
   ctx->state.blendState = 0x77;
   rs->blendFactor[0] = 0.5f;
   rs->multiSampleMask = 0xF;

   // With no blend object the handle drops to 0, but the factor stays 0.5 and the sample mask 0xF
   // despite the caller's 1.0 and 0x3, and no dirty flag is raised.
   in->blendStateId = SHIM_ID_NONE;
   in->blendFactor[0] = 1.0f;
   in->sampleMask = 0x3;
   inDirty.flags = DX_DIRTY_BLEND_STATE;
   Draw();
   EXPECT_EQ(ctx->state.blendState, 0u);
   EXPECT_EQ(rs->blendFactor[0], 0.5f);
   EXPECT_EQ(rs->multiSampleMask, 0xFu);
   EXPECT_EQ(ctx->dirty.flags, 0u);

   // The dirty bit is still set, so changing the id is enough for the second draw to take the
   // factor and sample mask too.
   in->blendStateId = blend;
   Draw();
   EXPECT_EQ(ctx->state.blendState, shim3D.blendStates[blend]);
   EXPECT_EQ(rs->blendFactor[0], 1.0f);
   EXPECT_EQ(rs->multiSampleMask, 0x3u);
   // Two flags, 0x2000 and 0x8; the latter is the one the depth stencil and rasterizer rows also
   // expect.
   EXPECT_EQ(ctx->dirty.flags, 0x2008u);
   EXPECT_EQ(ctx->dirty.renderStateMask, 1ull << 29);
}


// The restart index follows the index buffer's format, and the context reports a change just when
// the value differs from the one it holds.
TEST_F(ShimDXTest, ARestartIndexChangesOnceForItsFormat)
{
   struct Row {
      uint32 format;
      // All ones in 16 bits for format 89 and in 32 bits for 77. The third row returns to 89 to
      // show that going back counts as a change again. The first row needs a fresh context whose
      // index is not already 0xFFFF.
      uint32 restart;
   } rows[] = { { 89, 0xFFFF }, { 77, 0xFFFFFFFF }, { 89, 0xFFFF } };

   inDirty.flags = DX_DIRTY_BUFFERS;
   in->indexBuffer = { 3, 2, 0, 0 };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.format);
      in->indexBufferFormat = row.format;
      // Round 0 changes the index and round 1 repeats the same state. The buffers step runs both
      // times, since `inDirty.flags` stays set, so the difference comes from comparing values.
      for (int round = 0; round < 2; round++) {
         Shim3D_ResetDirtyState(&ctx->dirty);
         ctx->dirty.renderStateMask = 0;
         Draw();
         EXPECT_EQ(ctx->state.renderState.primitiveRestartIndex, row.restart);
         // 0x88 is the buffers flag 0x80 plus the render-state flag 0x8. On the repeat the index
         // is unchanged, so 0x80 remains alone and bit 34 stays clear.
         EXPECT_EQ(ctx->dirty.flags, round == 0 ? 0x88u : 0x80u);
         EXPECT_EQ(ctx->dirty.renderStateMask, round == 0 ? 1ull << 34 : 0u);
      }
   }

   /* Without an index buffer the index stays. */
   in->indexBuffer.sid = SHIM_ID_NONE;
   // Format 77 would give 0xFFFFFFFF if it were looked at. With no buffer bound, the 0xFFFF left
   // by the last row has to stay.
   in->indexBufferFormat = 77;
   Draw();
   EXPECT_EQ(ctx->state.renderState.primitiveRestartIndex, 0xFFFFu);
}


TEST_F(ShimDXTest, DrawsAndDispatchesReachTheirSlotsWithTheirArguments)
{
   struct Row {
      // Takes the context id as a parameter so that the same row can run against the real context
      // and then against ids that name none.
      std::function<void(uint32, DXContextState *, DXDirtyState *)> call;
      // Multi-argument rows mostly use differing numbers, so swapped arguments show up, and the
      // base vertices -1 and -3 check that the sign survives.
      const char *expected;
   } rows[] = {
      { [](uint32 c, DXContextState *s, DXDirtyState *d) { Shim3D_DXDraw(c, s, d, 6, 2); },
        "hostDraw(7,6,2)" },
      { [](uint32 c, DXContextState *s, DXDirtyState *d) { Shim3D_DXDrawIndexed(c, s, d, 6, 2, -1); },
        "hostDrawIndexed(7,6,2,-1)" },
      { [](uint32 c, DXContextState *s, DXDirtyState *d) { Shim3D_DXDrawInstanced(c, s, d, 6, 4, 2, 1); },
        "hostDrawInstanced(7,6,4,2,1)" },
      { [](uint32 c, DXContextState *s, DXDirtyState *d) { Shim3D_DXDrawInstancedIndirect(c, s, d, 9, 16); },
        "hostDrawInstancedIndirect(7,9,16)" },
      { [](uint32 c, DXContextState *s, DXDirtyState *d) { Shim3D_DXDrawIndexedInstanced(c, s, d, 6, 4, 2, -3, 1); },
        "hostDrawIndexedInstanced(7,6,4,2,-3,1)" },
      { [](uint32 c, DXContextState *s, DXDirtyState *d) { Shim3D_DXDrawIndexedInstancedIndirect(c, s, d, 9, 16); },
        "hostDrawIndexedInstancedIndirect(7,9,16)" },
      { [](uint32 c, DXContextState *s, DXDirtyState *d) { Shim3D_DXDrawAuto(c, s, d); },
        "hostDrawAuto(7)" },
      { [](uint32 c, DXContextState *s, DXDirtyState *d) { Shim3D_DXDispatch(c, s, d, 1, 2, 3); },
        "hostDispatch(7,1,2,3)" },
      { [](uint32 c, DXContextState *s, DXDirtyState *d) { Shim3D_DXDispatchIndirect(c, s, d, 9, 16); },
        "hostDispatchIndirect(7,9,16)" },
   };

   for (const auto &row : rows) {
      SCOPED_TRACE(row.expected);
      Shim3D_ResetDirtyState(&ctx->dirty);
      hostRecorder.calls.clear();
      inDirty.flags = DX_DIRTY_TOPOLOGY;
      in->topology = 3;
      row.call(cid, in.get(), &inDirty);
      EXPECT_EQ(hostRecorder.calls, (Calls{ row.expected }));
      // Shows that the entry point translated the caller's state as well as forwarding the call;
      // this applies to the dispatches too, although topology is a draw setting.
      EXPECT_EQ(ctx->dirty.flags, (uint32)SHIM_DIRTY_TOPOLOGY);

      /* A context id that names no context calls nothing. */
      hostRecorder.calls.clear();
      // Context 7 is the one defined here. These ids, from 0 to the largest uint32, must be
      // rejected before any host slot is reached.
      for (uint32 bad : { 0u, 519u, 520u, ~0u }) {
         row.call(bad, in.get(), &inDirty);
      }
      EXPECT_TRUE(hostRecorder.calls.empty());
   }
}


// Entry points other than draws also take the state block, so each must bring the context up to
// date as well as make its host call.
TEST_F(ShimDXTest, ClearsCopiesAndMipsTranslateTheStateFirst)
{
   // Two surfaces, so that the recorded copy strings reveal which came first: `a` is passed before
   // `b` and must be recorded in that order.
   KVRSurfaceID a = Surface(), b = Surface();
   uint32 rtv = Shim3D_DXDefineRenderTargetView(a, SVGA3D_X8R8G8B8, 3, 0, 1);
   uint32 dsv = Shim3D_DXDefineDepthStencilView(a, SVGA3D_X8R8G8B8, 3, 0, 0, 1, 0);
   uint32 uav = Shim3D_DXDefineUAView(a, SVGA3D_X8R8G8B8, 3, 0, 0, 0, 0, 1);
   uint32 srv = Shim3D_DXDefineShaderResourceView(a, SVGA3D_X8R8G8B8, 3, 0, 1);
   // Handles are known only once the views exist, so the expected strings are put together at run
   // time.
   std::string rtvH = Hex(shim3D.renderTargetViews[rtv]);
   std::string dsvH = Hex(shim3D.depthStencilViews[dsv]);
   std::string uavH = Hex(shim3D.uaViews[uav]);
   std::string srvH = Hex(shim3D.shaderResourceViews[srv]);
   SurfaceImageRef ia = { a, 0, 0 }, ib = { b, 0, 0 };
   SurfaceCopyBox box = {};
   SurfaceBox sbox = {};
   float rgba[4] = {};
   uint32 value[4] = {};
   std::string as = std::to_string(a), bs = std::to_string(b);

   using Fn = std::function<void(uint32, DXContextState *, DXDirtyState *)>;
   // The lambdas capture the locals above by reference, so the rows must be used within this
   // function. `expected` is an owning string because it is built from those run-time handles.
   struct Row {
      Fn call;
      std::string expected;
   } rows[] = {
      { [&](uint32 c, DXContextState *s, DXDirtyState *d) { Shim3D_DXClearRenderTargetView(c, s, d, rtv, rgba); },
        "hostClearRenderTargetView(7," + rtvH + ")" },
      { [&](uint32 c, DXContextState *s, DXDirtyState *d) { Shim3D_DXClearRenderTargetViewBox(c, s, d, rtv, rgba, &sbox); },
        "hostClearRenderTargetViewBox(7," + rtvH + ")" },
      { [&](uint32 c, DXContextState *s, DXDirtyState *d) { Shim3D_DXClearDepthStencilView(c, s, d, 3, 9, dsv, 1.0f); },
        "hostClearDepthStencilView(7," + dsvH + ",3,9)" },
      { [&](uint32 c, DXContextState *s, DXDirtyState *d) { Shim3D_DXClearUAViewUint(c, s, d, uav, value); },
        "hostClearUAViewUint(7," + uavH + ")" },
      { [&](uint32 c, DXContextState *s, DXDirtyState *d) { Shim3D_DXClearUAViewFloat(c, s, d, uav, rgba); },
        "hostClearUAViewFloat(7," + uavH + ")" },
      { [&](uint32 c, DXContextState *s, DXDirtyState *d) { Shim3D_DXClearUAViewBox(c, s, d, uav, value, &sbox); },
        "hostClearUAViewBox(7," + uavH + ")" },
      { [&](uint32 c, DXContextState *s, DXDirtyState *d) { Shim3D_DXPredCopyRegion(c, s, d, &ia, &ib, &box, 1); },
        "hostSurfaceCopy(7," + as + "," + bs + ",1)" },
      { [&](uint32 c, DXContextState *s, DXDirtyState *d) { Shim3D_DXPredCopy(c, s, d, a, b); },
        "hostCopyWholeSurface(7," + as + "," + bs + ")" },
      { [&](uint32 c, DXContextState *s, DXDirtyState *d) { Shim3D_DXPredConvertRegion(c, s, d, &ia, &ib, &box, 0x5); },
        "hostSurfaceCopyRegion(7,0x5)" },
      { [&](uint32 c, DXContextState *s, DXDirtyState *d) { Shim3D_DXPredConvert(c, s, d, a, b); },
        "hostCopyWholeSurfaceAlt(7," + as + "," + bs + ")" },
      { [&](uint32 c, DXContextState *s, DXDirtyState *d) { Shim3D_DXPredResolveCopy(c, s, d, &ia, &ib, 87); },
        "hostCopyMipLevel(7,87)" },
      { [&](uint32 c, DXContextState *s, DXDirtyState *d) { Shim3D_DXPredTransferFromBuffer(c, s, d, a, 0, 4, 0, &ib, &sbox); },
        "hostTransferFromBufferBound(7," + as + ")" },
      { [&](uint32 c, DXContextState *s, DXDirtyState *d) { Shim3D_DXGenMips(c, s, d, srv); },
        "hostGenerateMipmapsBound(7," + srvH + ",2)" },
   };

   for (const Row &row : rows) {
      SCOPED_TRACE(row.expected);
      Shim3D_ResetDirtyState(&ctx->dirty);
      hostRecorder.calls.clear();
      in->topology = 5;
      inDirty.flags = DX_DIRTY_TOPOLOGY;
      row.call(cid, in.get(), &inDirty);
      EXPECT_EQ(hostRecorder.calls, (Calls{ row.expected }));
      EXPECT_EQ(ctx->state.topology, 5u);
      EXPECT_EQ(ctx->dirty.flags, (uint32)SHIM_DIRTY_TOPOLOGY);
      // Puts the context's topology back to 0 so the next row's check for 5 proves that its own
      // call copied the state, not an earlier one.
      ctx->state.topology = 0;
   }

   /* Views and surfaces that name nothing. */
   hostRecorder.calls.clear();
   // An unknown view id does not stop a clear: the host call still goes out, with 0 as the handle.
   // Neither 2048 nor ~0 may be used to read a view entry.
   Shim3D_DXClearRenderTargetView(cid, in.get(), &inDirty, 2048, rgba);
   Shim3D_DXClearDepthStencilView(cid, in.get(), &inDirty, 0, 0, ~0u, 0);
   EXPECT_EQ(hostRecorder.calls,
             (Calls{ "hostClearRenderTargetView(7,0x0)",
                     "hostClearDepthStencilView(7,0x0,0,0)" }));
   hostRecorder.calls.clear();
   SurfaceImageRef none = { 999999, 0, 0 };
   // Surfaces behave differently from views: one unknown id is enough to drop the call. The bad id
   // is passed second here, as the first image in the region copy, and as the buffer in the
   // transfer, while the other operand is a real surface.
   Shim3D_DXPredCopy(cid, in.get(), &inDirty, a, 999999);
   Shim3D_DXPredCopyRegion(cid, in.get(), &inDirty, &none, &ib, &box, 0);
   Shim3D_DXPredTransferFromBuffer(cid, in.get(), &inDirty, ~0u, 0, 0, 0, &ib,
                                   &sbox);
   EXPECT_TRUE(hostRecorder.calls.empty());
}

} // namespace
