/*
 * test_glDrawState.cpp --
 *
 *    The state a guest draw sends, on llvmpipe: the shim's state of a DX
 *    context with the built-in blit vertex program and fill programs,
 *    sent by GLDrawSendState, then drawn here with glDrawArrays and ended
 *    with GLDraw_FinishDraw. A colour draw read back, an identical draw
 *    that sends nothing, viewports and the scissors they need, line
 *    widths, depth bias by depth format, rasterizer discard and the
 *    scratch target, and the write masks of targets a program leaves.
 */

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "glDrawFixture.h"
#include "glShaderLinkTest.h"
#include "glShimStateFixture.h"
#include "glSurfaceImage.h"
#include "glSlotWrap.h"
#include "GLBlendState.h"
#include "GLContext.h"
#include "GLDrawPath.h"
#include "GLQuery.h"
#include "svga3dRenderStates.h"
#include "zarnShaders.h"

namespace {

// Exercises the sending of draw state against a real GL and judges it by GL queries, pixels read
// back and counts of GL calls. A test edits the shim state, marks the matching dirty bits, then
// calls Draw, or Send and Issue apart when it has to look at the state between the two. The
// fixture sets up everything a textureless strip needs except a render target, which each test
// supplies or leaves out on purpose. Objects the shim state points at belong to the fixture or the
// test and have to outlive the draws that use them.
constexpr uint32 kContext = 1;
constexpr uint32 kSize = 8;
constexpr uint32 kVertexBuffer = 10;
constexpr uint32 kTarget = 20;          /* and the ids after it */
constexpr uint32 kBlitVS = 1, kFillAllPS = 2, kFillOnePS = 3, kFillTwoPS = 4, kBlitPS = 5;

/* A fill colour and its RGBA8 texel. */
constexpr float kColour[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
// Red is in the lowest byte: 0.25 * 255 = 63.75 rounds to 0x40, 0.5 gives 0x80, 0.75 gives 0xBF
// and 1.0 gives 0xFF.
constexpr uint32 kTexel = 0xFFBF8040u;
// What targets hold before a draw. It differs from kTexel in each byte, so an untouched texel
// can't pass for a drawn one.
constexpr uint32 kOld = 0x11223344u;

// Has to match the logged text exactly, because the tests count its occurrences in the log.
const char kDiscardLog[] =
   "GLDrawSendState: Stream out state is inactive, no renderable view in this draw call, "
   "rasterization is disabled for better performance.\n";

/* Counts the calls of every slot named, for as long as it lives. */
template <auto &...Slots>
struct CountedSlots : GLSlotWrap<Slots>... {
   // Adds up the counts of the wrapped slots with a fold; the 0u at its end makes the sum unsigned
   // and gives 0 for an empty list.
   static unsigned Calls() { return (GLSlotWrap<Slots>::Calls() + ... + 0u); }
};

/* The GL state calls the draw path may make. */
using StateCalls = CountedSlots<
   ulvo_glEnable, ulvo_glDisable, ulvo_glEnablei, ulvo_glDisablei, ulvo_glViewport,
   ulvo_glViewportIndexedf, ulvo_glDepthRange, ulvo_glDepthRangeIndexed, ulvo_glScissor,
   ulvo_glScissorArrayv, ulvo_glBindFramebuffer, ulvo_glUseProgram, ulvo_glPolygonOffset,
   ulvo_glPolygonMode, ulvo_glDepthFunc, ulvo_glDepthMask, ulvo_glFrontFace, ulvo_glCullFace,
   ulvo_glStencilOpSeparate, ulvo_glStencilFuncSeparate, ulvo_glStencilMaskSeparate,
   ulvo_glColorMask, ulvo_glColorMaski, ulvo_glBlendColor, ulvo_glBindTexture,
   ulvo_glActiveTexture, ulvo_glBindSampler, ulvo_glBindBufferRange, ulvo_glBindBufferBase,
   ulvo_glBindBuffer, ulvo_glBindVertexArray, ulvo_glVertexAttribPointer,
   ulvo_glEnableVertexAttribArray, ulvo_glDisableVertexAttribArray, ulvo_glUniform1i,
   ulvo_glUniform1f, ulvo_glUniform4fv, ulvo_glLineWidth, ulvo_glPointSize, ulvo_glSampleMaski,
   ulvo_glPatchParameteri, ulvo_glPrimitiveRestartIndex, ulvo_glClear, ulvo_glMemoryBarrier>;


// Holds what the shim state refers to only by address or id, so that it lives from SetUp to
// TearDown. The helpers change state and mark it dirty together, apart from SetRenderState, which
// only marks.
class DrawStateTest : public GLDrawFixture {
protected:
   ShimStateFixture shim;
   std::vector<std::unique_ptr<Shader>> shaders;
   // Destroyed in TearDown while GL is still up. A test that creates a view without View has to
   // add it here itself.
   std::vector<GLTextureView *> views;
   ShimElementLayout *layout = nullptr;
   std::unique_ptr<LegacyContextState> legacy;

   void SetUp() override
   {
      GLDrawFixture::SetUp();
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
      ASSERT_TRUE(Begin());
      GLContext_Define(kContext, SHIM_CONTEXT_DX);

      Define(kBlitVS, ZarnShaders_BuildBlitVS());
      Define(kFillAllPS, ZarnShaders_ConstructorTable[0]());
      Define(kFillOnePS, ZarnShaders_BuildFillPS(1));
      Define(kFillTwoPS, ZarnShaders_BuildFillPS(2));
      shim.BindShader(SHIM_STAGE_VS, kBlitVS);
      shim.BindShader(SHIM_STAGE_PS, kFillAllPS);
      shim.SetTopology(SVGA3D_PRIMITIVE_TRIANGLESTRIP);
      shim.state.renderState.cullMode = SVGA3D_FACE_NONE;
      shim.state.renderState.fillMode = 3; /* solid */

      /* A strip over the whole target: position, GENERIC 0 and GENERIC 1 per vertex. */
      layout = ZarnShaders_CreateBlitInputLayout();
      shim.state.elementLayout = layout;
      // Four vertices of 12 floats, three attributes of four components each. Only x, y and w are
      // filled in; z and both GENERIC attributes stay 0.
      std::array<float, 48> strip = {};
      const float corners[4][2] = { { -1, -1 }, { 1, -1 }, { -1, 1 }, { 1, 1 } };
      for (uint32 v = 0; v < 4; v++) {
         strip[v * 12 + 0] = corners[v][0];
         strip[v * 12 + 1] = corners[v][1];
         strip[v * 12 + 3] = 1.0f;
      }
      Buffer(kVertexBuffer, GLSURFACE_BIND_VERTEX_BUFFER, strip.data(), sizeof strip);
      // The 48 here is the distance between vertices in bytes, 12 floats of 4 bytes, and not the
      // number of floats in the array.
      shim.state.vertexBuffers[0] = { kVertexBuffer, 48, 0, 0 };
      /* The fill programs' CONST[0]: the pixel stage's first legacy float constant. */
      legacy = std::make_unique<LegacyContextState>();
      memcpy(legacy->constants[SHIM_STAGE_PS].floats[0], kColour, sizeof kColour);
      // The state keeps just the address, which is why the constants live in a member and not in a
      // local of SetUp.
      shim.state.legacyState = legacy.get();
      shim.dirty.flags |= SHIM_DIRTY_CONSTANTS;
      // Covers the whole 8 x 8 target, so a full-screen strip writes each texel and the tests can
      // compare entire images.
      SetViewport({ 0, 0, float(kSize), float(kSize), 0, 1 });
   }

   void TearDown() override
   {
      // Begin may have failed, and then there is no GL state to restore and there are no views to
      // destroy.
      if (begun) {
         // A test that stopped between Send and Issue may have left rasterization off.
         GLState_SetToggle(GLSTATE_RASTERIZATION, TRUE);
         for (GLTextureView *v : views) {
            // Framebuffers refer to the views attached to them, so a view is taken out of them
            // before it is destroyed.
            GLFBO_RemoveView(v);
            GLTextureView_Destroy(v);
         }
      }
      ReleaseShaders(shaders);
      // Still null when SetUp stopped at its assertion on Begin.
      if (layout != nullptr) {
         KVRMemMgr_Free(KVRMEMPOOL_SHIM3DCONTEXT, layout);
      }
      GLDrawFixture::TearDown();
   }

   // Takes over words and enters the program in the manager's table at id + 1, so program 1 sits
   // in entry 2. The table points into the Shader object; each is allocated on its own so that its
   // address holds when the vector grows.
   void Define(uint32 id, uint32 *words)
   {
      shaders.push_back(std::make_unique<Shader>(Take(words)));
      glManager.shaderTable[id + 1] = &shaders.back()->rec;
   }

   // Defines a buffer surface, whose width is its size in bytes, and fills it from data. A failed
   // assertion leaves only this helper, not the test that called it.
   static void Buffer(uint32 sid, uint32 bind, const void *data, uint32 bytes)
   {
      GLSurface_HostDefine(sid, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0, uint16(bind), 0, 1, 0, 0,
                           0, bytes, 1, 1, 1, 0, nullptr);
      GLSurface *s = GLSurface_Lookup(sid);
      ASSERT_NE(s, nullptr);
      ASSERT_TRUE(GLSurfaceBuffer_Write(s, 0, bytes, data));
   }

   /* A view of a one-mip 2D surface, kept until the end. */
   GLTextureView *View(uint32 type, uint32 sid, uint32 format)
   {
      GLTextureView *v = GLTextureView_CreateEx(type, sid, format, 0, GLVIEW_DIM_2D, 0, 1, 0, 1,
                                                0, 0, 0, 0, 0, 0, 0);
      EXPECT_NE(v, nullptr);
      // A null view is reported above but not kept, so TearDown has no null to deal with.
      if (v != nullptr) {
         views.push_back(v);
      }
      return v;
   }

   /* Colour target t: a new surface of old texels (id kTarget + t + first) and its view. */
   SurfaceImageRef BindTarget(uint32 t, uint32 first = 0)
   {
      // first moves the id on so that a test can bind fresh surfaces on a later pass: with 2,
      // targets 0 and 1 get ids 22 and 23 where 0 gives 20 and 21.
      SurfaceImageRef ref = Surface(kTarget + t + first, SVGA3D_R8G8B8A8_UNORM, kSize, kSize,
                                    std::vector<uint32>(kSize * kSize, kOld));
      shim.state.renderTargetViews[t] = reinterpret_cast<uint64>(
         View(GLVIEW_RENDER_TARGET, ref.sid, SVGA3D_R8G8B8A8_UNORM));
      MarkTargets();
      return ref;
   }

   // Marks all target slots, not just the one that changed. The tests also call it after changing
   // the depth stencil view, or to have unchanged targets examined again.
   void MarkTargets()
   {
      shim.dirty.flags |= SHIM_DIRTY_RENDER_TARGETS;
      shim.dirty.renderTargetCount = SHIM_MAX_RENDER_TARGETS;
   }

   void SetViewport(const ShimViewport &v)
   {
      shim.state.viewports[0] = v;
      shim.dirty.flags |= SHIM_DIRTY_VIEWPORTS;
      // Raises the count to at least one and leaves a larger pending count as it is.
      shim.dirty.viewportCount = std::max<uint8>(shim.dirty.viewportCount, 1);
   }

   // Only marks the slot; the caller writes the value into shim.state.renderState itself. 1ull
   // makes the shift 64 bits wide, so slots from 32 up work too.
   void SetRenderState(uint32 slot)
   {
      shim.dirty.flags |= SHIM_DIRTY_RENDER_STATES;
      shim.dirty.renderStateMask |= 1ull << slot;
   }

   /* The state sent for a 4-vertex strip; during is run before the draw is issued. */
   bool Send()
   {
      // The barrier bits are dropped here. The test that checks them calls GLDrawSendState
      // directly.
      uint32 barriers = 0;
      return GLDrawSendState(kContext, &shim.state, &shim.dirty, FALSE, 0, 0, 4,
                             GLDRAW_VARIANT_DIRECT, &barriers);
   }

   // Second half of a draw, valid only after a successful Send. State that FinishDraw puts back,
   // such as rasterizer discard, must be examined before this call.
   void Issue()
   {
      ulvo_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      GLDraw_FinishDraw();
      glManager.drawFlags[GLDRAW_STATE_IN_PROGRESS] = 0;
   }

   // When the state can't be sent nothing is drawn and the caller gets false, so tests wrap the
   // call in an assertion.
   bool Draw()
   {
      if (!Send()) {
         return false;
      }
      Issue();
      return true;
   }

   // Asks GL itself and not the manager's record, so the two can't agree on a wrong value.
   static bool Discarding() { return ulvo_glIsEnabled(GL_RASTERIZER_DISCARD) == GL_TRUE; }

   // Reads the mask of one draw buffer, as masks may differ from target to target.
   static std::array<GLboolean, 4> WriteMask(uint32 buffer)
   {
      std::array<GLboolean, 4> m = {};
      ulvo_glGetBooleani_v(GL_COLOR_WRITEMASK, buffer, m.data());
      return m;
   }
};


TEST_F(DrawStateTest, AColourDrawReadsBackAndAnIdenticalOneSendsNoState)
{
   SurfaceImageRef target = BindTarget(0);
   ASSERT_TRUE(Draw());
   EXPECT_EQ(Read(target), std::vector<uint32>(kSize * kSize, kTexel));
   // Both sets of dirty flags must be used up by the first draw, or the second would have reason
   // to send something.
   EXPECT_EQ(shim.dirty.flags, 0u);
   EXPECT_EQ(glManager.dirty.flags, 0u);
   EXPECT_FALSE(Discarding());

   // Created after the first draw, so the counts cover the second one alone.
   StateCalls calls;
   GLSlotWrap<ulvo_glDrawArrays> draws;
   ASSERT_TRUE(Draw());
   EXPECT_EQ(calls.Calls(), 0u);
   // Shows that the draw itself was still issued and that zero state calls doesn't just mean it
   // was skipped.
   EXPECT_EQ(draws.Calls(), 1u);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(DrawStateTest, ViewportsSetTheScissorsTheyNeedAndTheScale)
{
   BindTarget(0);
   struct Row {
      ShimViewport viewport;
      bool scissor;
      // A rect is given by its edges and box as GL's x, y, width and height: { 10, 20, 60, 40 }
      // becomes { 10, 20, 50, 20 }.
      ShimScissorRect rect;
      std::array<GLint, 4> box;
      bool enabled;
      float scale;
   };
   // The first row turns the scissor on although the guest has it off, because x is 0.5; its box
   // starts at 0. In the third the guest's own rect is used despite the fractions. The last two
   // have a side of one pixel and expect a scale of 0.99. The fourth also shows that the rect is
   // sent while the test stays off.
   const Row rows[] = {
      { { 0.5f, 0, 100, 100, 0, 1 }, false, { 0, 0, 0, 0 }, { 0, 0, 100, 100 }, true, 1.0f },
      { { 0, 0, 100, 100, 0, 1 }, true, { 10, 10, 50, 50 }, { 10, 10, 40, 40 }, true, 1.0f },
      { { 0.5f, 0.5f, 99, 99, 0, 1 }, true, { 10, 20, 60, 40 }, { 10, 20, 50, 20 }, true,
        1.0f },
      { { 0, 0, 1, 50, 0, 1 }, false, { 1, 2, 3, 4 }, { 1, 2, 2, 2 }, false, 0.99f },
      { { 0, 0, 50, 1, 0, 1 }, true, { 0, 0, 8, 8 }, { 0, 0, 8, 8 }, true, 0.99f },
   };
   for (const Row &row : rows) {
      const size_t n = &row - rows;
      // Viewport, rect and toggle are all set for each row, since the rows share one context and
      // would otherwise inherit from the row before.
      SetViewport(row.viewport);
      shim.state.scissorRects[0] = row.rect;
      shim.dirty.flags |= SHIM_DIRTY_SCISSOR_RECTS;
      shim.dirty.scissorRectCount = 1;
      shim.state.renderState.scissorTestEnable = row.scissor;
      SetRenderState(SHIM_RS_SCISSORTESTENABLE);
      ASSERT_TRUE(Draw()) << n;

      GLfloat viewport[4] = {};
      // Read as floats, because an integer query couldn't return the 0.5.
      ulvo_glGetFloatv(GL_VIEWPORT, viewport);
      EXPECT_EQ(viewport[0], row.viewport.x) << n;
      EXPECT_EQ(viewport[2], row.viewport.width) << n;
      std::array<GLint, 4> box = {};
      ulvo_glGetIntegerv(GL_SCISSOR_BOX, box.data());
      EXPECT_EQ(box, row.box) << n;
      EXPECT_EQ(ulvo_glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE, row.enabled) << n;
      EXPECT_EQ(glManager.viewportScale, row.scale) << n;
   }
}


TEST_F(DrawStateTest, LineWidthsAreClampedIntoTheGLRange)
{
   BindTarget(0);
   // Replaces the limit found at start, so the upper clamp doesn't depend on the driver: 50 comes
   // out as 10, 3 passes unchanged and 0 is raised to 0.01.
   glManager.lineWidthLimits[0] = 10.0f;
   for (const auto &[width, applied] : { std::pair{ 0.0f, 0.01f }, std::pair{ 3.0f, 3.0f },
                                         std::pair{ 50.0f, 10.0f } }) {
      shim.SetLineWidth(width);
      ASSERT_TRUE(Draw()) << width;
      EXPECT_FLOAT_EQ(glManager.stateBlock.lineWidth, applied) << width;
   }
}


TEST_F(DrawStateTest, DepthBiasIsHalvedExceptOnFloatDepth)
{
   BindTarget(0);
   struct Row {
      uint32 format;
      std::vector<GLenum> internal;   /* what the GL may store it as */
      float units;
   };
   // The bias is 4 in each row. The two 24-bit formats expect 2 units and the two float formats
   // the full 4, while the slope factor of 1.5 is the same for all.
   const Row rows[] = {
      { SVGA3D_Z_D24X8, { GL_DEPTH_COMPONENT24, GL_DEPTH24_STENCIL8 }, 2.0f },
      { SVGA3D_D24_UNORM_S8_UINT, { GL_DEPTH24_STENCIL8 }, 2.0f },
      { SVGA3D_D32_FLOAT, { GL_DEPTH_COMPONENT32F }, 4.0f },
      { SVGA3D_D32_FLOAT_S8X24_UINT, { GL_DEPTH32F_STENCIL8 }, 4.0f },
   };
   uint32 sid = kTarget + 10;
   for (const Row &row : rows) {
      GLSurface_HostDefine(sid, row.format, GLSURFACE_KIND_2D, 0, GLSURFACE_BIND_DEPTH_STENCIL, 0,
                           1, 0, 0, 0, kSize, kSize, 1, 1, 0, nullptr);
      // The id moves on after each row, so each depth format gets a surface of its own.
      GLTextureView *dsv = View(GLVIEW_DEPTH_STENCIL, sid++, row.format);
      ASSERT_NE(dsv, nullptr);
      EXPECT_NE(std::find(row.internal.begin(), row.internal.end(), dsv->glDesc.glInternalFormat),
                row.internal.end())
         << row.format;
      shim.state.depthStencilView = reinterpret_cast<uint64>(dsv);
      MarkTargets();
      shim.state.renderState.depthBias = 4.0f;
      shim.state.renderState.slopeScaleDepthBias = 1.5f;
      // The values don't change between rows, only the depth format does; the mark has the offset
      // sent once for each row.
      SetRenderState(SHIM_RS_DEPTHBIAS);
      using Offsets = GLSlotWrap<ulvo_glPolygonOffset>;
      float factor = 0, units = 0;
      // Notes the arguments and passes them on through Real, so GL still receives the offset.
      Offsets offsets([&](GLfloat f, GLfloat u) {
         factor = f;
         units = u;
         Offsets::Real()(f, u);
      });
      ASSERT_TRUE(Draw()) << row.format;
      EXPECT_EQ(offsets.Calls(), 1u);
      EXPECT_EQ(factor, 1.5f);
      EXPECT_EQ(units, row.units) << row.format;
      EXPECT_TRUE(ulvo_glIsEnabled(GL_POLYGON_OFFSET_FILL));
   }
   // With bias and slope both zero the offset is switched off altogether, not sent as a zero
   // offset.
   shim.state.renderState.depthBias = 0.0f;
   shim.state.renderState.slopeScaleDepthBias = 0.0f;
   SetRenderState(SHIM_RS_DEPTHBIAS);
   ASSERT_TRUE(Draw());
   EXPECT_FALSE(ulvo_glIsEnabled(GL_POLYGON_OFFSET_FILL));
}


TEST_F(DrawStateTest, NothingToDrawIntoDiscardsRasterizationAndSaysSoOnce)
{
   // The message is expected once per process, so an earlier test that caused it would spoil the
   // count. The body reports its failures as text, and an empty string means success.
   ExpectInFreshProcess({}, [this]() -> std::string {
      std::string failures;
      for (int i = 0; i < 2; i++) {
         // No target was ever bound. Marking them makes the second draw examine the empty slots
         // again, so it has a fresh chance to log.
         MarkTargets();
         if (!Send()) {
            return "state not sent\n";
         }
         if (!Discarding()) {
            failures += "rasterization on\n";
         }
         Issue();
         // Discard lasts for one draw: it is on between Send and Issue and has to be off
         // afterwards, or later draws would produce nothing.
         if (Discarding()) {
            failures += "discard left on\n";
         }
      }
      if (Count(kDiscardLog) != 1) {
         failures += "logged " + std::to_string(Count(kDiscardLog)) + " times\n";
      }
      return failures;
   });
}


TEST_F(DrawStateTest, AViewWithoutTargetDrawsIntoTheScratchTargetOfViewportZero)
{
   Surface(kTarget, SVGA3D_R8G8B8A8_UNORM, kSize, kSize, {});
   shim.state.uaViews[1] =
      reinterpret_cast<uint64>(View(GLVIEW_UNORDERED, kTarget, SVGA3D_R8G8B8A8_UNORM));
   shim.state.uavSpliceIndex = 1;
   shim.dirty.flags |= SHIM_DIRTY_UA_VIEWS;
   // The view is in slot 1, so the count has to be 2 for that slot to be included.
   shim.dirty.uaViewCount = 2;
   MarkTargets();
   // The scratch target must reach the viewport's far corner: 2 + 18 = 20 wide and 3 + 7 = 10
   // high.
   SetViewport({ 2, 3, 18, 7, 0, 1 });
   // The second pass marks nothing dirty and still has to find the same target bound.
   for (int i = 0; i < 2; i++) {
      ASSERT_TRUE(Send()) << i;
      EXPECT_FALSE(Discarding()) << i;
      GLSurface *scratch = GLSurface_Lookup(glManager.scratchSid);
      ASSERT_NE(scratch, nullptr);
      EXPECT_EQ(scratch->width, 20u);
      EXPECT_EQ(scratch->height, 10u);
      GLFramebuffer *fbo = GLFBO_BoundDraw();
      ASSERT_NE(fbo, nullptr);
      EXPECT_EQ(fbo->attachments[GLFBO_SLOT_COLOR0], glManager.scratchView);
      Issue();
   }
   EXPECT_EQ(Count(kDiscardLog), 0u);
}


TEST_F(DrawStateTest, ATargetTheProgramDoesNotWriteKeepsItsContentsForThatDraw)
{
   const KVRHostBlendTarget all[GLBLEND_MAX_TARGETS] = {};
   // Runs once with no blend state bound and once with a state that writes all channels of all
   // targets, since the mask must be narrowed in both cases.
   for (bool withState : { false, true }) {
      uint64 blend = 0;
      if (withState) {
         KVRHostBlendTarget targets[GLBLEND_MAX_TARGETS];
         memcpy(targets, all, sizeof targets);
         for (KVRHostBlendTarget &t : targets) {
            t.renderTargetWriteMask = 0xF;
         }
         blend = GLBlendState_Define(0, 0, targets, GLBLEND_MAX_TARGETS);
      }
      shim.state.blendState = blend;
      shim.dirty.flags |= SHIM_DIRTY_BLEND_STATE;
      // The second pass binds new surfaces, as those of the first have already been drawn into and
      // no longer hold the old texels.
      SurfaceImageRef t0 = BindTarget(0, withState ? 2 : 0);
      SurfaceImageRef t1 = BindTarget(1, withState ? 2 : 0);
      shim.BindShader(SHIM_STAGE_PS, kFillOnePS);
      ASSERT_TRUE(Draw()) << withState;
      EXPECT_EQ(Read(t0), std::vector<uint32>(kSize * kSize, kTexel)) << withState;
      EXPECT_EQ(Read(t1), std::vector<uint32>(kSize * kSize, kOld)) << withState;
      // The blend state would allow writes to target 1; the program has no output for it, so all
      // four channels are masked for this draw.
      EXPECT_EQ(WriteMask(1), (std::array<GLboolean, 4>{})) << withState;

      // Nothing but the program changes here. That alone has to bring the write mask of target 1
      // back.
      shim.BindShader(SHIM_STAGE_PS, kFillTwoPS);
      ASSERT_TRUE(Draw()) << withState;
      EXPECT_EQ(Read(t1), std::vector<uint32>(kSize * kSize, kTexel)) << withState;
      EXPECT_EQ(WriteMask(1), (std::array<GLboolean, 4>{ 1, 1, 1, 1 })) << withState;
      shim.state.blendState = 0;
      shim.dirty.flags |= SHIM_DIRTY_BLEND_STATE;
      // Draws once with the blend state unbound, so the manager has moved off it before it is
      // destroyed.
      ASSERT_TRUE(Draw());
      if (blend != 0) {
         GLBlendState_Destroy(blend);
      }
   }
}

TEST_F(DrawStateTest, ACubeFaceDrawnThroughA2DViewIsReadBackWhereTheDriverNeedsIt)
{
   const uint32 sid = kTarget + 30;
   /* A view of another GL format than the surface's, which makes it a GL texture view. */
   GLSurface_HostDefine(sid, SVGA3D_R8G8B8A8_UNORM_SRGB, GLSURFACE_KIND_CUBE, 0,
                        GLSURFACE_BIND_RENDER_TARGET | GLSURFACE_BIND_SHADER_RESOURCE, 0, 1, 0, 0,
                        0, kSize, kSize, 1, 6, 0, nullptr);
   // View only makes views of layer 0. This one is of layer 2, so it is created directly and added
   // to the fixture's list by hand.
   GLTextureView *face = GLTextureView_CreateEx(GLVIEW_RENDER_TARGET, sid, SVGA3D_R8G8B8A8_UNORM,
                                                0, GLVIEW_DIM_2D, 0, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0);
   ASSERT_NE(face, nullptr);
   views.push_back(face);
   ASSERT_NE(face->glName, 0u);
   shim.state.renderTargetViews[0] = reinterpret_cast<uint64>(face);
   for (bool quirk : { false, true }) {
      glManager.quirks.cubeMapTextureViewBug = quirk;
      // The view stays the same on both passes; the mark has the attachments examined again under
      // the new quirk value.
      MarkTargets();
      using Reads = GLSlotWrap<ulvo_glGetTexImage>;
      GLenum target = 0;
      Reads reads([&](GLenum t, GLint level, GLenum format, GLenum type, void *pixels) {
         target = t;
         Reads::Real()(t, level, format, type, pixels);
      });
      ASSERT_TRUE(Send()) << quirk;
      // One bit per attachment slot that needs reading back, so only colour slot 0 is set, and
      // none without the quirk.
      EXPECT_EQ(glManager.cubeViewAttachments, quirk ? 1u << GLFBO_SLOT_COLOR0 : 0u);
      ulvo_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      // Checked before FinishDraw, so that the bit found afterwards is known to come from the read
      // back. This is why the test doesn't use Issue.
      EXPECT_EQ(glManager.dirty.flags & SHIM_DIRTY_SHADER_RESOURCES, 0u);
      GLDraw_FinishDraw();
      EXPECT_EQ(reads.Calls(), quirk ? 1u : 0u);
      if (quirk) {
         EXPECT_EQ(target, (GLenum)GL_TEXTURE_2D);
         /* Unit 0 changed: every stage binds its textures and samplers again. */
         EXPECT_TRUE(glManager.dirty.flags & SHIM_DIRTY_SHADER_RESOURCES);
         EXPECT_TRUE(glManager.dirty.flags & SHIM_DIRTY_SAMPLERS);
         // Checks stages whose bindings this draw never touched, the geometry stage among them, to
         // show that the marks go beyond the pixel stage.
         EXPECT_EQ(glManager.dirty.stages[SHIM_STAGE_GS].shaderResourceMask[1], ~0ull);
         EXPECT_EQ(glManager.dirty.stages[SHIM_STAGE_VS].samplerMask, 0xFFFFu);
      }
      // Reads the cube's own face 2, not the view, so the texels must be in the surface on both
      // passes.
      EXPECT_EQ(Read({ sid, 2, 0 }), std::vector<uint32>(kSize * kSize, kTexel)) << quirk;
   }
}

TEST_F(DrawStateTest, ACubeFaceReadBackHasRoomForTheWiderTexelsOfTheGL)
{
   /*
    * Without 565 storage the GL keeps R5G6B5 in four bytes a texel, twice
    * the guest's two: a face view of that format on an sRGB cube is a GL
    * texture view read back in the wider form.
    */
   const uint8 saved = ulvoExt_GL_ARB_es2_compatibility.supported;
   // Switched off only while the view is created, as that is when its GL format is chosen, and put
   // back before an assertion can end the test.
   ulvoExt_GL_ARB_es2_compatibility.supported = 0;
   const uint32 sid = kTarget + 35;
   GLSurface_HostDefine(sid, SVGA3D_R8G8B8A8_UNORM_SRGB, GLSURFACE_KIND_CUBE, 0,
                        GLSURFACE_BIND_RENDER_TARGET | GLSURFACE_BIND_SHADER_RESOURCE, 0, 1, 0, 0,
                        0, kSize, kSize, 1, 6, 0, nullptr);
   GLTextureView *face = GLTextureView_CreateEx(GLVIEW_RENDER_TARGET, sid, SVGA3D_R5G6B5, 0,
                                                GLVIEW_DIM_2D, 0, 1, 3, 1, 0, 0, 0, 0, 0, 0, 0);
   ulvoExt_GL_ARB_es2_compatibility.supported = saved;
   ASSERT_NE(face, nullptr);
   views.push_back(face);
   ASSERT_NE(face->glName, 0u);
   // Confirms the four-byte form. With two-byte storage the size check at the end would have
   // nothing to prove.
   ASSERT_EQ(face->glDesc.glType, (uint32)GL_UNSIGNED_INT_8_8_8_8_REV);
   shim.state.renderTargetViews[0] = reinterpret_cast<uint64>(face);
   glManager.quirks.cubeMapTextureViewBug = 1;
   MarkTargets();
   /* The renderer's pool holds the scratch while the face is read into it. */
   uint64 activeAtRead = 0;
   // The pool is sampled inside the GL call, the one moment at which the scratch is sure to be
   // held; by the time FinishDraw returns it has been given back.
   GLSlotWrap<ulvo_glGetTexImage> reads([&](GLenum t, GLint l, GLenum f, GLenum y, void *p) {
      activeAtRead = KVRMemMgr_GetPoolActive(KVRMEMPOOL_GLRENDERER);
      GLSlotWrap<ulvo_glGetTexImage>::Real()(t, l, f, y, p);
   });
   ASSERT_TRUE(Send());
   ulvo_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
   GLDraw_FinishDraw();
   glManager.quirks.cubeMapTextureViewBug = 0;
   ASSERT_EQ(reads.Calls(), 1u);
   /* The whole face comes back: 8 x 8 texels of 4 bytes. */
   EXPECT_GE(activeAtRead - KVRMemMgr_GetPoolActive(KVRMEMPOOL_GLRENDERER),
             uint64(kSize) * kSize * 4);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(DrawStateTest, WhatADrawWritesIntoATargetWithStorageOfItsOwnReachesTheSurface)
{
   const uint32 sid = kTarget + 40;
   GLSurface_HostDefine(sid, SVGA3D_R8G8B8A8_UNORM_SRGB, GLSURFACE_KIND_2D, 0,
                        GLSURFACE_BIND_RENDER_TARGET | GLSURFACE_BIND_SHADER_RESOURCE, 0, 1, 0, 0,
                        0, kSize, kSize, 1, 2, 0, nullptr);
   /* Without GL texture views a view of another format keeps storage of its own. */
   const uint8 saved = ulvoExt_GL_ARB_texture_view.supported;
   // The switch matters only while the view is made, so it is put back at once and the draw runs
   // with the extension as found.
   ulvoExt_GL_ARB_texture_view.supported = 0;
   GLTextureView *layer = View(GLVIEW_RENDER_TARGET, sid, SVGA3D_R8G8B8A8_UNORM);
   ulvoExt_GL_ARB_texture_view.supported = saved;
   ASSERT_NE(layer, nullptr);
   // Without storage of its own the view would write straight into the surface, and the check
   // below would pass without any copy.
   ASSERT_NE(layer->storage, nullptr);
   shim.state.renderTargetViews[0] = reinterpret_cast<uint64>(layer);
   MarkTargets();
   ASSERT_TRUE(Draw());
   // Taken from the surface and not from the view, so the drawn colour can appear here only if the
   // draw's result was copied across.
   const std::vector<uint8> image = GLTestSerializedImage(sid, 0, 0);
   ASSERT_EQ(image.size(), kSize * kSize * 4);
   std::vector<uint32> texels(kSize * kSize);
   // Copied and not cast, as a byte vector can't be read through a uint32 pointer.
   memcpy(texels.data(), image.data(), image.size());
   EXPECT_EQ(texels, std::vector<uint32>(kSize * kSize, kTexel));
}

TEST_F(DrawStateTest, ATargetOfPartOfABufferShiftsViewportAndScissorZeroOntoItsElements)
{
   const uint32 sid = kTarget + 50;
   GLSurface_HostDefine(sid, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0,
                        GLSURFACE_BIND_RENDER_TARGET, 0, 1, 0, 0, 0, 64 * 4, 1, 1, 1, 0, nullptr);
   // The buffer holds 64 texels of 4 bytes, and the view covers 8 of them starting at element 16.
   GLTextureView *part = GLTextureView_CreateEx(GLVIEW_RENDER_TARGET, sid, SVGA3D_R8G8B8A8_UNORM,
                                                0, GLVIEW_DIM_BUFFER, 0, 1, 0, 1, 16, 8, 0, 0, 0, 0,
                                                0);
   ASSERT_NE(part, nullptr);
   views.push_back(part);
   ASSERT_TRUE(part->partialRange);
   shim.state.renderTargetViews[0] = reinterpret_cast<uint64>(part);
   MarkTargets();
   // The guest asks for all 64 elements. GL has to get x = 0 + 16 and a width cut to 8, with a
   // scissor box of the same range, on even though the guest never enabled one.
   SetViewport({ 0, 0, 64, 1, 0, 1 });
   ASSERT_TRUE(Draw());
   GLfloat viewport[4] = {};
   ulvo_glGetFloatv(GL_VIEWPORT, viewport);
   EXPECT_EQ(viewport[0], 16.0f);
   EXPECT_EQ(viewport[2], 8.0f);
   std::array<GLint, 4> box = {};
   ulvo_glGetIntegerv(GL_SCISSOR_BOX, box.data());
   EXPECT_EQ(box, (std::array<GLint, 4>{ 16, 0, 8, 1 }));
   EXPECT_TRUE(ulvo_glIsEnabled(GL_SCISSOR_TEST));
   EXPECT_TRUE(glManager.drawFlags[GLDRAW_STATE_PARTIAL_TARGET]);
}

TEST_F(DrawStateTest, StorageWritesOweTheirBarriersToTheSurfacesTheDrawUsesOtherwise)
{
   SurfaceImageRef target = BindTarget(0);
   // Uses up the dirty bits left by the setup, so that the rows below start with nothing changed.
   ASSERT_TRUE(Draw());
   GLContext *context = glContextTable.contexts[kContext];
   GLSurface *vertices = GLSurface_Lookup(kVertexBuffer);
   GLSurface *colour = GLSurface_Lookup(target.sid);
   const uint32 everything = 0xFFFF;
   struct Row {
      bool written, checkAll;
      uint32 want;
   };
   // Barriers are due only if storage was written and the surfaces are examined. The first row
   // lacks the write, the second the examination; the third has both and gets the vertex and
   // framebuffer bits.
   const Row rows[] = {
      { false, true, 0 },
      { true, false, 0 },       /* nothing dirty, nothing examined */
      { true, true, GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT },
   };
   for (const Row &row : rows) {
      const size_t n = &row - rows;
      context->storageWritten = row.written;
      context->framebufferBarrierPending = row.checkAll;
      // Both surfaces owe everything at the start of each row, so whatever is missing afterwards
      // was cleared by this draw.
      vertices->pendingBarriers = colour->pendingBarriers = everything;
      // Starts from a junk value, so an expected 0 proves that the call wrote its result.
      uint32 bits = 0xDEAD;
      ASSERT_TRUE(GLDrawSendState(kContext, &shim.state, &shim.dirty, FALSE, 0, 0, 4,
                                  GLDRAW_VARIANT_DIRECT, &bits))
         << n;
      Issue();
      EXPECT_EQ(bits, row.want) << n;
      // The request to check everything is used up only when storage was written. In the first row
      // it stays set.
      EXPECT_EQ(context->framebufferBarrierPending, row.written ? 0 : row.checkAll) << n;
      const uint32 fromVertices = row.want != 0 ? GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT |
                                                     GL_TEXTURE_FETCH_BARRIER_BIT :
                                                  0;
      // The vertex buffer gives up its texture fetch bit along with the vertex bit, although only
      // the latter is returned: 0xFFFF becomes 0xFFF6. The colour surface gives up just the
      // framebuffer bit and becomes 0xFBFF.
      EXPECT_EQ(vertices->pendingBarriers, everything & ~fromVertices) << n;
      EXPECT_EQ(colour->pendingBarriers, everything & ~(row.want & GL_FRAMEBUFFER_BARRIER_BIT))
         << n;
   }
   /* A changed vertex buffer binding is examined without the check of everything. */
   vertices->pendingBarriers = everything;
   // The third row has used up the check of everything, so only the marked binding is examined.
   // The framebuffer bit is therefore absent from the result, though the colour surface still owes
   // other bits.
   shim.dirty.flags |= SHIM_DIRTY_BUFFERS;
   shim.dirty.vertexBufferCount = 1;
   uint32 bits = 0;
   ASSERT_TRUE(GLDrawSendState(kContext, &shim.state, &shim.dirty, FALSE, 0, 0, 4,
                               GLDRAW_VARIANT_DIRECT, &bits));
   Issue();
   EXPECT_EQ(bits, (uint32)GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT);
   context->storageWritten = 0;
}

TEST_F(DrawStateTest, ADrawAfterADispatchBindsTheGraphicsStagesTexturesAgain)
{
   /* The 2D blit of slot 0, sampling a texture of the fill colour. */
   Define(kBlitPS, ZarnShaders_ConstructorTable[1]());
   shim.BindShader(SHIM_STAGE_PS, kBlitPS);
   // A single texel, so the strip's zero texture coordinates still yield the fill colour over the
   // whole target.
   Surface(kTarget + 60, SVGA3D_R8G8B8A8_UNORM, 1, 1, { kTexel });
   shim.state.resources[SHIM_STAGE_PS][0].view = reinterpret_cast<uint64>(
      View(GLVIEW_SHADER_RESOURCE, kTarget + 60, SVGA3D_R8G8B8A8_UNORM));
   ShimSamplerDesc point = {};
   point.addressU = point.addressV = point.addressW = 1;
   point.magFilter = point.minFilter = 1;
   point.maxLOD = 1000.0f;
   const uint64 sampler = GLSampler_HostDefine(&point);
   ASSERT_NE(sampler, 0u);
   shim.state.resources[SHIM_STAGE_PS][0].sampler = sampler;
   SurfaceImageRef target = BindTarget(0);
   ASSERT_TRUE(Draw());
   EXPECT_EQ(Read(target), std::vector<uint32>(kSize * kSize, kTexel));

   using Binds = CountedSlots<ulvo_glBindTexture, ulvo_glBindTextureUnit, ulvo_glBindSampler>;
   // The first pass shows that an unchanged draw binds nothing. The second only pretends a
   // dispatch came before, by setting the flag, and must bind again. The third shows that one draw
   // uses the flag up.
   for (bool dispatched : { false, true, false }) {
      glManager.lastOpWasDispatch = dispatched;
      Binds binds;
      ASSERT_TRUE(Draw()) << dispatched;
      EXPECT_EQ(binds.Calls() != 0, dispatched) << dispatched;
      EXPECT_FALSE(glManager.lastOpWasDispatch);
   }
   EXPECT_EQ(Read(target), std::vector<uint32>(kSize * kSize, kTexel));
   // Taken out of the state before the sampler is destroyed, so the state never names a sampler
   // that is gone.
   shim.state.resources[SHIM_STAGE_PS][0] = {};
   GLSampler_HostDestroy(sampler);
}

TEST_F(DrawStateTest, ADXDrawWithoutPixelProgramRasterizesOnlyForItsDepthOrStencilTests)
{
   // A target is bound, so a discard seen below can't be due to having nowhere to draw.
   BindTarget(0);
   shim.BindShader(SHIM_STAGE_PS, SHIM_ID_NONE);
   struct Row {
      bool depth, stencil, pixel;
      bool discard;
   };
   // Without a pixel program only an enabled depth or stencil test is reason to rasterize. The
   // last row has neither test, and the program alone turns rasterization on.
   const Row rows[] = {
      { false, false, false, true },
      { true, false, false, false },
      { false, true, false, false },
      { false, false, true, false },
   };
   for (const Row &row : rows) {
      const size_t n = &row - rows;
      shim.state.renderState.zEnable = row.depth;
      shim.state.renderState.stencilEnable = row.stencil;
      SetRenderState(SHIM_RS_ZENABLE);
      SetRenderState(SHIM_RS_STENCILENABLE);
      shim.BindShader(SHIM_STAGE_PS, row.pixel ? kFillAllPS : SHIM_ID_NONE);
      ASSERT_TRUE(Send()) << n;
      EXPECT_EQ(Discarding(), row.discard) << n;
      Issue();
      // Holds for the rows that discard as well, since finishing the draw turns rasterization back
      // on.
      EXPECT_FALSE(Discarding()) << n;
   }
   // The message belongs to draws that have no renderable view; a discard for want of a pixel
   // program is silent.
   EXPECT_EQ(Count(kDiscardLog), 0u);
}

} // namespace
