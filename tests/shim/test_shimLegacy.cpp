/*
 * The shim's legacy state synchronisation, through legacy clears on the
 * recording host table: render states by the forwarding masks, blend
 * colour, stencil, depth bias, render targets, texture units and their
 * samplers, and the clear colour.
 */

#include <math.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logCapture.h"
#include "shimTestUtil.h"
#include "sm3Encoder.h"
#include "svga3dRenderStates.h"
#include "zarnShaders.h"

namespace {

using Calls = std::vector<std::string>;

uint32
Bits(float f)
{
   uint32 b;
   memcpy(&b, &f, 4);
   return b;
}


// Fixture for driving one legacy context by hand. A test edits `legacy`, marks what it edited in
// `dirty`, and calls Clear, which makes the shim carry the marked state into `ctx->state`; the
// test then checks that state, `ctx->dirty` and the calls the recorder took. A value written to
// `legacy` without its dirty bit is not announced to the shim, which several tests use on purpose.
class ShimLegacyTest : public ShimTest {
protected:
   // The contents come from Shim3D_InitLegacyContextState in SetUp, so nothing may read them
   // before that has run.
   std::unique_ptr<LegacyContextState> legacy{ new LegacyContextState };
   LegacyDirtyState dirty{};
   ShimContext *ctx = nullptr;

   // The base SetUp has to come first, because Legacy(5) needs the environment it prepares. Fresh
   // comes last, so that no call or dirty bit from the setup shows up in a test's expectations.
   void SetUp() override
   {
      ShimTest::SetUp();
      ctx = Legacy(5);
      Shim3D_InitLegacyContextState(legacy.get());
      Fresh();
   }

   // Forgets what changed and what was recorded, but leaves `legacy` and `ctx->state` alone, so
   // values from an earlier step carry over into the next one. The recorder's draws, drawFillModes
   // and last-seen descriptors are not cleared here either; a test that counts them has to do so
   // itself.
   void Fresh()
   {
      dirty = {};
      Shim3D_ResetDirtyState(&ctx->dirty);
      // Zeroed here explicitly because tests compare the whole mask with an exact value.
      ctx->dirty.renderStateMask = 0;
      hostRecorder.calls.clear();
   }

   // Stores a state and marks it as a guest's change would. The mask is split into 64-bit words,
   // so state 70 lands in word 1, bit 6. The bit is set even when the value is the same as before.
   void Changed(uint32 rs, uint32 value)
   {
      legacy->renderStates[rs] = value;
      dirty.flags |= LEGACY_DIRTY_RENDER_STATES;
      dirty.renderStateMask[rs / 64] |= 1ull << (rs % 64);
   }

   // With flags 0 the clear serves to run the state synchronisation; it still reaches the host as
   // hostClear(5,0,0). The context id has to be the one SetUp gave to Legacy, or `ctx` would not
   // show the result.
   void Clear(uint32 flags = 0, uint32 colour = 0)
   {
      Shim3D_Clear(5, legacy.get(), &dirty, flags, colour, 0, 0, nullptr, 1.0f);
   }

   // Makes a new surface of the given format, size and sample count and returns its id for
   // binding. Calls in a loop leave the earlier surfaces defined.
   KVRSurfaceID Define(uint32 format, uint32 w, uint32 h, uint32 samples = 1)
   {
      return KVRRenderOps_DefineSurface(&table, 0x28, 1, 2, 0, 11, format, 1,
                                        samples, 0, 0, SurfaceExtent{ w, h, 1 },
                                        1, 0, NULL);
   }

   // Returns a reference into the live context, so a read after Clear sees the synchronised values
   // and a write changes what the next draw starts from.
   ShimRenderState &RS() { return ctx->state.renderState; }
};


/* The states the table copies as they are, with their slots. */
const struct {
   // Number in the legacy list. It can exceed 63, which is why masks over it take two words.
   uint32 rs;
   // Bit in the shim's own dirty mask, which fits a single 64-bit word.
   uint32 slot;
} copied[] = {
   { SVGA3D_RS_ZENABLE, SHIM_RS_ZENABLE },
   { SVGA3D_RS_ZWRITEENABLE, SHIM_RS_ZWRITEENABLE },
   { SVGA3D_RS_ALPHATESTENABLE, SHIM_RS_ALPHATESTENABLE },
   { SVGA3D_RS_STENCILENABLE, SHIM_RS_STENCILENABLE },
   { SVGA3D_RS_POINTSPRITEENABLE, SHIM_RS_POINTSPRITEENABLE },
   { SVGA3D_RS_STENCILREF, SHIM_RS_STENCILREF },
   { SVGA3D_RS_STENCILMASK, SHIM_RS_STENCILMASK },
   { SVGA3D_RS_STENCILWRITEMASK, SHIM_RS_STENCILWRITEMASK },
   { SVGA3D_RS_CLIPPLANEENABLE, SHIM_RS_CLIPPLANEENABLE },
   { SVGA3D_RS_FILLMODE, SHIM_RS_FILLMODE },
   { SVGA3D_RS_LINEPATTERN, SHIM_RS_LINEPATTERN },
   { SVGA3D_RS_CULLMODE, SHIM_RS_CULLMODE },
   { SVGA3D_RS_ZFUNC, SHIM_RS_ZFUNC },
   { SVGA3D_RS_ALPHAFUNC, SHIM_RS_ALPHAFUNC },
   { SVGA3D_RS_STENCILFUNC, SHIM_RS_STENCILFUNC },
   { SVGA3D_RS_STENCILFAIL, SHIM_RS_STENCILFAIL },
   { SVGA3D_RS_STENCILZFAIL, SHIM_RS_STENCILZFAIL },
   { SVGA3D_RS_STENCILPASS, SHIM_RS_STENCILPASS },
   { SVGA3D_RS_ALPHAREF, SHIM_RS_ALPHAREF },
   { SVGA3D_RS_FRONTWINDING, SHIM_RS_FRONTWINDING },
   { SVGA3D_RS_SCISSORTESTENABLE, SHIM_RS_SCISSORTESTENABLE },
   { SVGA3D_RS_MULTISAMPLEANTIALIAS, SHIM_RS_MULTISAMPLEAA },
   { SVGA3D_RS_MULTISAMPLEMASK, SHIM_RS_MULTISAMPLEMASK },
   { SVGA3D_RS_LINEWIDTH, SHIM_RS_LINEWIDTH },
};


// Rebuilds the forwarding masks from the outside: it marks one state at a time and notes whether
// the matching shim slot became dirty, then compares the collected bits with the expected masks
// for each of the four capability combinations.
TEST_F(ShimLegacyTest, TheForwardingMasksFollowCapabilityBytesOneAndSeven)
{
   for (uint8 hostAlpha : { 1, 0 }) {
      for (uint8 hostClip : { 1, 0 }) {
         shim3D.caps.hostAlphaTest = hostAlpha;
         shim3D.caps.hostClipPlanes = hostClip;
         uint64 forwarded[2] = {};
         for (const auto &c : copied) {
            SCOPED_TRACE(testing::Message() << int(hostAlpha) << int(hostClip)
                                            << " state " << c.rs);
            Fresh();
            // Writes back the value already there, so the outcome depends on the dirty bit and the
            // masks, not on a difference in value.
            Changed(c.rs, legacy->renderStates[c.rs]);
            Clear();
            if (ctx->dirty.renderStateMask & (1ull << c.slot)) {
               forwarded[c.rs / 64] |= 1ull << (c.rs % 64);
            }
            // The general render-state flag comes up even when the masks hold the single state
            // back; only the slot bit tells the two cases apart.
            EXPECT_EQ(ctx->dirty.flags & SHIM_DIRTY_RENDER_STATES,
                      (uint32)SHIM_DIRTY_RENDER_STATES);
         }
         // The two constants differ in bits 3, 37 and 42, the states that are forwarded only when
         // hostAlphaTest is set. The clip-plane bit is in both and is taken out separately below.
         uint64 want0 = hostAlpha ? 0x3e808fffa800e92eull : 0x3e808bdfa800e926ull;
         if (!hostClip) {
            want0 &= ~(1ull << SVGA3D_RS_CLIPPLANEENABLE);
         }
         /* Of each mask, the bits of the states the table copies. */
         uint64 table0 = 0, table1 = 0;
         for (const auto &c : copied) {
            (c.rs < 64 ? table0 : table1) |= 1ull << (c.rs % 64);
         }
         EXPECT_EQ(forwarded[0], want0 & table0);
         EXPECT_EQ(forwarded[1], 0xfffffffdfc600002ull & table1);
      }
   }

   /* Bits that name no render state, or no forwarded one, change nothing. */
   Fresh();
   dirty.flags = LEGACY_DIRTY_RENDER_STATES;
   // Shifting by 35 sets bits 35 to 63 of the second word, which stand for states 99 to 127.
   dirty.renderStateMask[1] = ~0ull << (99 - 64);
   dirty.renderStateMask[0] = 1ull << SVGA3D_RS_FOGENABLE;
   Clear();
   EXPECT_EQ(ctx->dirty.renderStateMask, 0u);
   // The clear itself still goes through: marked states that are not forwarded are ignored, not
   // refused.
   EXPECT_EQ(hostRecorder.calls, (Calls{ "hostClear(5,0,0)" }));
}


// Checks states whose value is unpacked, converted or clamped on the way. The second half relies
// on the point size limits of the first still being in `legacy`.
TEST_F(ShimLegacyTest, RenderStateValues)
{
   // The fill mode is the low half of the word: 0x00020003 gives 3, and the 2 in the upper half
   // must not leak in.
   Changed(SVGA3D_RS_FILLMODE, 0x00020003);
   // The low half is the repeat factor, kept as one less, so 5 becomes 4; the high half, 0x1234,
   // is the pattern.
   Changed(SVGA3D_RS_LINEPATTERN, 0x12340005);
   // Wider than eight bits, to show that the synchronisation does not cut the reference down.
   Changed(SVGA3D_RS_STENCILREF, 0x1FF);
   // The packed colour has alpha in the top byte, then red, green and blue, while blendFactor is
   // ordered red, green, blue, alpha. So 0x80FF0000 gives 1, 0, 0 and 128/255.
   Changed(SVGA3D_RS_BLENDCOLOR, 0x80FF0000);
   // The size is clamped between the minimum and maximum states: 9 with limits 2 and 4 comes out
   // as 4.
   Changed(SVGA3D_RS_POINTSIZE, Bits(9.0f));
   Changed(SVGA3D_RS_POINTSIZEMIN, Bits(2.0f));
   Changed(SVGA3D_RS_POINTSIZEMAX, Bits(4.0f));
   Clear();
   EXPECT_EQ(RS().fillMode, 3);
   EXPECT_EQ(RS().linePattern.enabled, 1);
   EXPECT_EQ(RS().linePattern.factorMinusOne, 4);
   EXPECT_EQ(RS().linePattern.pattern, 0x1234);
   EXPECT_EQ(RS().stencilRef, 0x1FFu);
   EXPECT_EQ(RS().blendFactor[0], 1.0f);
   EXPECT_EQ(RS().blendFactor[1], 0.0f);
   EXPECT_EQ(RS().blendFactor[2], 0.0f);
   EXPECT_EQ(RS().blendFactor[3], 128.0f / 255.0f);
   EXPECT_EQ(RS().pointSize, 4.0f);
   EXPECT_TRUE(ctx->dirty.flags & SHIM_DIRTY_BLEND_STATE);
   EXPECT_TRUE(ctx->dirty.renderStateMask & (1ull << SHIM_RS_POINTSIZE));

   Fresh();
   // A zero word turns the pattern off through `enabled`, as there is no factor from which to take
   // one away.
   Changed(SVGA3D_RS_LINEPATTERN, 0);
   // Below the minimum of 2.0 set in the first half, so the size comes out as 2.0.
   Changed(SVGA3D_RS_POINTSIZE, Bits(0.5f));
   Clear();
   EXPECT_EQ(RS().linePattern.enabled, 0);
   EXPECT_EQ(RS().pointSize, 2.0f);
}


TEST_F(ShimLegacyTest, OneSidedStencilCopiesTheFrontIntoTheCounterClockwiseSlots)
{
   // These eight are stored without dirty bits. The later change of the two-sided switch alone has
   // to make the shim read them and refill the counter-clockwise slots.
   legacy->renderStates[SVGA3D_RS_STENCILFUNC] = 3;
   legacy->renderStates[SVGA3D_RS_STENCILFAIL] = 4;
   legacy->renderStates[SVGA3D_RS_STENCILZFAIL] = 5;
   legacy->renderStates[SVGA3D_RS_STENCILPASS] = 6;
   legacy->renderStates[SVGA3D_RS_CCWSTENCILFUNC] = 7;
   legacy->renderStates[SVGA3D_RS_CCWSTENCILFAIL] = 8;
   legacy->renderStates[SVGA3D_RS_CCWSTENCILZFAIL] = 9;
   legacy->renderStates[SVGA3D_RS_CCWSTENCILPASS] = 10;
   for (uint32 twoSided : { 0u, 1u }) {
      SCOPED_TRACE(twoSided);
      Fresh();
      Changed(SVGA3D_RS_STENCILENABLE2SIDED, twoSided);
      Clear();
      // The stored values run on by one, so a base is enough to check four slots: 3, 4, 5, 6 from
      // the front states when one-sided, 7, 8, 9, 10 from the counter-clockwise states when
      // two-sided.
      uint8 base = twoSided ? 7 : 3;
      EXPECT_EQ(RS().ccwStencilFunc, base);
      EXPECT_EQ(RS().ccwStencilFail, base + 1);
      EXPECT_EQ(RS().ccwStencilZFail, base + 2);
      EXPECT_EQ(RS().ccwStencilPass, base + 3);
      // Slots 22 to 25 and no others: the switch has no slot of its own and shows up as the four
      // states it affects.
      EXPECT_EQ(ctx->dirty.renderStateMask, 0xFull << 22);
   }
}


TEST_F(ShimLegacyTest, DepthBiasByZBiasOrByTheDepthFormat)
{
   Changed(SVGA3D_RS_ZBIAS, 20);
   Clear();
   // A nonzero ZBIAS sets both the constant and the slope-scaled bias by itself: 20 gives -16 and
   // -1.1.
   EXPECT_EQ(RS().depthBias, -16.0f);
   EXPECT_EQ(RS().slopeScaleDepthBias, -1.1f);
   // Both bias slots, 26 and 27, are marked together although one legacy state changed.
   EXPECT_EQ(ctx->dirty.renderStateMask, 3ull << 26);

   struct Row {
      uint32 format;
      // Two to the number of depth bits: 65536 for 16, 16777216 for 24 and 4294967296 for 32. A
      // legacy bias is a fraction of the depth range, the shim's is in units of the format.
      double scale;
   } rows[] = { { SVGA3D_Z_D16, 65536.0 }, { SVGA3D_Z_DF16, 65536.0 },
                { SVGA3D_Z_D24S8, 16777216.0 }, { SVGA3D_Z_D24X8, 16777216.0 },
                { SVGA3D_Z_D24S8_INT, 16777216.0 },
                { SVGA3D_Z_D32, 4294967296.0 } };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.format);
      Fresh();
      // Entry 0 of the legacy render targets is the depth target, whose format picks the scale.
      legacy->renderTargets[0].sid = Define(row.format, 64, 32);
      // ZBIAS still holds 20 from the first part. It has to be 0 for the bias to come from
      // DEPTHBIAS and the format.
      Changed(SVGA3D_RS_ZBIAS, 0);
      Changed(SVGA3D_RS_DEPTHBIAS, Bits(0.25f));
      Changed(SVGA3D_RS_SLOPESCALEDEPTHBIAS, Bits(2.0f));
      Clear();
      // For the 16-bit formats 0.25 becomes 16384, for the 24-bit ones 4194304. The slope-scaled
      // bias passes through unscaled.
      EXPECT_EQ(RS().depthBias, (float)(0.25 * row.scale));
      EXPECT_EQ(RS().slopeScaleDepthBias, 2.0f);
   }

   /* No depth target: no bias; a colour format there refuses the clear. */
   Fresh();
   legacy->renderTargets[0].sid = SHIM_ID_NONE;
   Changed(SVGA3D_RS_DEPTHBIAS, Bits(0.5f));
   Clear();
   EXPECT_EQ(RS().depthBias, 0.0f);
   // Defined ahead of Fresh so that nothing it may record can upset the check that no host call
   // was made.
   KVRSurfaceID colour = Surface();
   Fresh();
   legacy->renderTargets[0].sid = colour;
   Changed(SVGA3D_RS_DEPTHBIAS, Bits(0.5f));
   LogCapture capture;
   capture.prefixFlags = 0;
   ASSERT_TRUE(capture.AttachAlone());
   Clear();
   // The refusal comes before the clear is sent on, so the host sees nothing at all.
   EXPECT_TRUE(hostRecorder.calls.empty());
   EXPECT_EQ(capture.Matching("Shim3D: Refused a command with depth format").size(), 1u);
}


TEST_F(ShimLegacyTest, ColourTargetsBesideADepthTargetOfAnotherSize)
{
   KVRSurfaceID depth = Define(SVGA3D_Z_D24S8, 64, 64);
   // Each row says which of the two targets survives when both are bound. A 1x1 target without
   // colour writes is dropped, but kept with writes; an 8x8 one is dropped; a 32x32 one with 4
   // samples stays and the depth target goes. Equal sizes keep both, even with different sample
   // counts.
   struct Row {
      uint32 w, h, samples, writeMask;
      bool colourKept, depthKept;
   } rows[] = {
      { 1, 1, 1, 0, false, true },
      { 1, 1, 1, 0xF, true, true },
      { 8, 8, 1, 0xF, false, true },
      { 32, 32, 4, 0xF, true, false },
      { 64, 64, 4, 0xF, true, true },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(testing::Message() << row.w << "x" << row.h << " "
                                      << row.samples << " " << row.writeMask);
      Fresh();
      legacy->renderTargets[0].sid = depth;
      // Colour targets start at entry 2 of the legacy array, so this one appears as
      // renderTargetViews[0].
      legacy->renderTargets[2].sid = Define(SVGA3D_X8R8G8B8, row.w, row.h,
                                            row.samples);
      // The write mask is stored without a dirty bit: choosing the targets has to read its current
      // value.
      legacy->renderStates[SVGA3D_RS_COLORWRITEENABLE] = row.writeMask;
      dirty.flags = 0x8;
      Clear();
      EXPECT_EQ(ctx->state.renderTargetViews[0] != 0, row.colourKept);
      EXPECT_EQ(ctx->state.depthStencilView != 0, row.depthKept);
      // The whole range of slots is marked although one colour target is bound at most, so the
      // unused slots are covered as well.
      EXPECT_EQ(ctx->dirty.renderTargetCount, SHIM_MAX_RENDER_TARGETS);
      EXPECT_TRUE(ctx->dirty.flags & SHIM_DIRTY_RENDER_TARGETS);
   }

   /* Output gamma above 1 asks for sRGB views of capable formats. */
   Fresh();
   legacy->renderTargets[0].sid = SHIM_ID_NONE;
   legacy->renderTargets[2].sid = Define(SVGA3D_A8R8G8B8, 16, 16);
   // No render-target bit is raised here, so the gamma change has to lead to a new view by itself.
   Changed(SVGA3D_RS_OUTPUTGAMMA, Bits(2.2f));
   Clear();
   EXPECT_EQ(hostRecorder.lastView.forceSrgb, 1);
   EXPECT_EQ(ctx->outputGammaAbove1, 1);
}


TEST_F(ShimLegacyTest, ViewportScissorAndClipPlanes)
{
   legacy->viewport = { 1, 2, 30, 40 };
   legacy->minZ = 0.25f;
   legacy->maxZ = 0.75f;
   // Given as x, y, width and height, while the shim keeps edges: right is 5 + 10 = 15 and bottom
   // 6 + 20 = 26.
   legacy->scissor = { 5, 6, 10, 20 };
   legacy->clipPlanes[5][3] = 9.0f;
   shim3D.caps.hostClipPlanes = 1;
   // Legacy and shim flags are numbered differently: 0x86 goes in here and 0x13 must come out
   // below, with no further bit.
   dirty.flags = 0x4 | 0x2 | 0x80;
   Clear();
   const ShimViewport &v = ctx->state.viewports[0];
   EXPECT_EQ(v.width, 30.0f);
   EXPECT_EQ(v.minDepth, 0.25f);
   EXPECT_EQ(v.maxDepth, 0.75f);
   EXPECT_EQ(ctx->state.scissorRects[0].right, 15);
   EXPECT_EQ(ctx->state.scissorRects[0].bottom, 26);
   EXPECT_EQ(ctx->state.clipPlanes[5][3], 9.0f);
   EXPECT_EQ(ctx->dirty.flags, 0x1u | 0x2u | 0x10u);
   EXPECT_EQ(ctx->dirty.viewportCount, 1);

   Fresh();
   shim3D.caps.hostClipPlanes = 0;
   // Differs from the 9.0 of the first part, so a copy would show. Without host clip planes the
   // synchronisation skips them and the old value stays.
   legacy->clipPlanes[5][3] = 1.0f;
   dirty.flags = 0x80;
   Clear();
   EXPECT_EQ(ctx->state.clipPlanes[5][3], 9.0f);
}


TEST_F(ShimLegacyTest, SamplersOfTextureUnits)
{
   KVRSurfaceID plain = Surface();
   KVRSurfaceID cube = Surface();
   // The recorder answers for the surface's kind, so this is what makes the shim treat it as a
   // cube.
   hostRecorder.surfaceKinds[cube] = SHIM_SURFACE_CUBE;
   // Inputs and expected sampler fields. Mip filters 0 to 2 pass through; 3 stands for anisotropic
   // filtering, becomes 2, and is the one that lets the anisotropy level through, with 0 raised to
   // 1. A bias that is NaN or infinite becomes 0. A cube map gets address mode 6 whatever the
   // guest asked for.
   struct Row {
      const char *name;
      uint32 unit;
      KVRSurfaceID sid;
      uint32 mipFilter, magFilter, anisotropy;
      float bias;
      uint8 wantMip, wantMag;
      uint32 wantAddress, wantAnisotropy;
      float wantBias;
   } rows[] = {
      { "mip filter 0", 0, plain, 0, 1, 4, 0.5f, 0, 1, 1, 1, 0.5f },
      { "mip filter 1", 3, plain, 1, 2, 4, 0.5f, 1, 2, 1, 1, 0.5f },
      { "mip filter 2", 15, plain, 2, 2, 4, 0.5f, 2, 2, 1, 1, 0.5f },
      { "anisotropic", 16, plain, 3, 2, 8, NAN, 2, 2, 1, 8, 0.0f },
      { "anisotropy 0", 19, plain, 3, 3, 0, INFINITY, 2, 2, 1, 1, 0.0f },
      { "cube", 1, cube, 2, 2, 4, 0.0f, 2, 2, 6, 1, 0.0f },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      Fresh();
      uint32 *ts = legacy->textureStages[row.unit];
      ts[SVGA3D_TS_BIND_TEXTURE] = row.sid;
      ts[SVGA3D_TS_ADDRESSU] = ts[SVGA3D_TS_ADDRESSV] = ts[SVGA3D_TS_ADDRESSW] = 1;
      ts[SVGA3D_TS_MIPFILTER] = row.mipFilter;
      ts[SVGA3D_TS_MAGFILTER] = row.magFilter;
      ts[SVGA3D_TS_TEXTURE_ANISOTROPIC_LEVEL] = row.anisotropy;
      ts[SVGA3D_TS_TEXTURE_LOD_BIAS] = Bits(row.bias);
      // Opaque blue with alpha in the top byte, so components 2 and 3 of the border colour are 1.
      ts[SVGA3D_TS_BORDERCOLOR] = 0xFF0000FF;
      dirty.flags = LEGACY_DIRTY_TEXTURE_STAGES;
      dirty.textureUnitMask = 1u << row.unit;
      // Only the texture binding is marked, yet the sampler must reflect all the stage states
      // stored above, so it is built from the whole unit.
      dirty.textureStageMask[row.unit] = 1ull << SVGA3D_TS_BIND_TEXTURE;
      Clear();
      const ShimSamplerDesc &d = hostRecorder.lastSampler;
      EXPECT_EQ(d.mipFilter, row.wantMip);
      EXPECT_EQ(d.magFilter, row.wantMag);
      EXPECT_EQ(d.addressV, row.wantAddress);
      EXPECT_EQ(d.maxAnisotropy, row.wantAnisotropy);
      EXPECT_EQ(d.mipLODBias, row.wantBias);
      EXPECT_EQ(d.borderColor[2], 1.0f);
      EXPECT_EQ(d.borderColor[3], 1.0f);
      EXPECT_EQ(d.maxLOD, 1000.0f);
      EXPECT_EQ(d.comparisonFunc, 4u);
      // Units 0 to 15 belong to the pixel stage and 16 to 19 to the vertex stage, each counted
      // from slot 0: unit 19 is vertex slot 3.
      uint32 stage = row.unit < 16 ? SHIM_STAGE_PS : SHIM_STAGE_VS;
      uint32 slot = row.unit % 16;
      EXPECT_NE(ctx->state.resources[stage][slot].view, 0u);
      EXPECT_NE(ctx->state.resources[stage][slot].sampler, 0u);
      EXPECT_EQ(ctx->dirty.stages[stage].samplerMask, 1u << slot);
      EXPECT_EQ(ctx->dirty.stages[stage].shaderResourceMask[0], 1ull << slot);
      EXPECT_EQ(hostRecorder.lastView.layerCount, row.sid == cube ? 6u : 1u);
      // Unbinds the unit again, so that later rows do not run with this texture still bound.
      ts[SVGA3D_TS_BIND_TEXTURE] = SHIM_ID_NONE;
   }

   /* Comparison samplers for three depth formats only. */
   struct Depth {
      uint32 format;
      uint8 comparison;
   } depths[] = { { SVGA3D_Z_D16, 1 }, { SVGA3D_Z_D24S8, 1 },
                  { SVGA3D_Z_D24X8, 1 }, { SVGA3D_Z_D32, 0 } };
   for (const Depth &dep : depths) {
      SCOPED_TRACE(dep.format);
      Fresh();
      legacy->textureStages[2][SVGA3D_TS_BIND_TEXTURE] = Define(dep.format, 8, 8);
      dirty.flags = LEGACY_DIRTY_TEXTURE_STAGES;
      dirty.textureUnitMask = 1u << 2;
      dirty.textureStageMask[2] = 1ull << SVGA3D_TS_BIND_TEXTURE;
      Clear();
      EXPECT_EQ(hostRecorder.lastSampler.comparison, dep.comparison);
   }

   /* Units beyond 19 and states beyond 32 are ignored; no texture, no handles. */
   Fresh();
   legacy->textureStages[2][SVGA3D_TS_BIND_TEXTURE] = SHIM_ID_NONE;
   dirty.flags = LEGACY_DIRTY_TEXTURE_STAGES;
   // Names units 20 to 31, which are to be ignored, together with unit 2, which is handled.
   dirty.textureUnitMask = 0xFFF00004;
   // Bits 33 to 63 name no handled state; the address mode is the one real change. It marks the
   // sampler but not the shader resource, as the two checks on the masks show.
   dirty.textureStageMask[2] = ~0ull << 33 | 1ull << SVGA3D_TS_ADDRESSU;
   Clear();
   // The depth loop left a sampler in this slot, so the zero shows that losing the texture clears
   // the handle.
   EXPECT_EQ(ctx->state.resources[SHIM_STAGE_PS][2].sampler, 0u);
   EXPECT_EQ(ctx->dirty.stages[SHIM_STAGE_PS].samplerMask, 1u << 2);
   EXPECT_EQ(ctx->dirty.stages[SHIM_STAGE_PS].shaderResourceMask[0], 0u);
}


TEST_F(ShimLegacyTest, AClearConvertsItsColourToSRGBOnlyWhenThePixelKeyAsks)
{
   /* An output gamma other than 1 asks the pixel key for sRGB writes. */
   struct Row {
      uint32 flags;
      float gamma;
      bool converted;
   } rows[] = { { 1, 2.2f, true }, { 1, 1.0f, false }, { 2, 2.2f, false } };
   for (const Row &row : rows) {
      SCOPED_TRACE(testing::Message() << row.flags << " " << row.gamma);
      Fresh();
      Changed(SVGA3D_RS_OUTPUTGAMMA, Bits(row.gamma));
      Clear(row.flags, 0x80FF0033);
      // The key bit depends on the gamma alone; whether the clear converts depends on the flags
      // too.
      EXPECT_EQ((ctx->keys.ps.psBits & 0x8) != 0, row.gamma != 1.0f);
      EXPECT_EQ(hostRecorder.calls,
                (Calls{ "hostClear(5," + std::to_string(row.flags) + ",0)" }));
      /* Linear to sRGB: 1.055 x^(1/2.4) - 0.055 above 0.0031308; alpha stays. */
      auto srgb = [&row](double x) {
         // For the blue byte 0x33, x is 0.2 and the result about 0.4845. Only the upper branch of
         // the curve is written out, which is why green is compared with plain 0 below: this
         // formula would give -0.055 for it.
         return row.converted ? 1.055 * pow(x, 1 / 2.4) - 0.055 : x;
      };
      EXPECT_NEAR(hostRecorder.lastClearColour[0], srgb(1.0), 1e-6);
      EXPECT_NEAR(hostRecorder.lastClearColour[1], 0.0, 1e-9);
      EXPECT_NEAR(hostRecorder.lastClearColour[2], srgb(0x33 / 255.0), 1e-6);
      EXPECT_EQ(hostRecorder.lastClearColour[3], 128.0f / 255.0f);
      // `legacy` belongs to the caller, so the context must not keep the pointer once the call has
      // returned.
      EXPECT_EQ(ctx->state.legacyState, nullptr);
   }

   /* Bound surfaces that are not defined refuse the clear. */
   Fresh();
   legacy->renderTargets[4].sid = 999999;
   // Nothing is marked dirty, so the refusal shows that bound surfaces are checked on every clear
   // and not just when they change.
   Clear(1, 0);
   legacy->renderTargets[4].sid = SHIM_ID_NONE;
   legacy->textureStages[7][SVGA3D_TS_BIND_TEXTURE] = 999999;
   Clear(1, 0);
   Shim3D_Clear(600, legacy.get(), &dirty, 1, 0, 0, 0, nullptr, 1.0f);
   EXPECT_TRUE(hostRecorder.calls.empty());
}


// Adds draws to the fixture. SetUp synchronises the whole initial state once, so each test starts
// from complete program keys and an empty recorder. Decl and Range build the guest's structures,
// Draw submits them, and BindVertexProgram replaces the generated vertex program with a guest one.
class ShimLegacyDrawTest : public ShimLegacyTest {
protected:
   KVRSurfaceID vb = 0, ib = 0;

   void SetUp() override
   {
      ShimLegacyTest::SetUp();
      vb = Surface();
      ib = Surface();
      /* The keys of generated programs, from the whole initial state. */
      Shim3D_MarkLegacyDirtyAll(&dirty);
      Clear();
      Fresh();
   }

   // All elements read the same buffer in the same layout and differ in type, usage and usage
   // index, which is what the matching to program inputs goes by.
   SVGA3dVertexDecl Decl(uint32 usage, uint32 index = 0, uint32 type = 2)
   {
      SVGA3dVertexDecl d = {};
      d.identity = { type, 0, usage, index };
      d.array = { vb, 16, 12 };
      return d;
   }

   // An unindexed range carries the id of no surface; its index width stays 2 either way. The bias
   // serves both kinds, as the first vertex or as the index bias.
   SVGA3dPrimitiveRange Range(uint32 primType, uint32 count, bool indexed = false,
                              int32 bias = 0)
   {
      SVGA3dPrimitiveRange r = {};
      r.primType = primType;
      r.primitiveCount = count;
      r.indexArray = { indexed ? ib : SHIM_ID_NONE, 0, 2 };
      r.indexWidth = 2;
      r.indexBias = bias;
      return r;
   }

   // `divisors` may be null, meaning no instancing; otherwise it needs one entry for each
   // declaration.
   void Draw(std::vector<SVGA3dVertexDecl> decls,
             std::vector<SVGA3dPrimitiveRange> ranges, uint8 preTransformed = 0,
             const uint32 *divisors = nullptr)
   {
      Shim3D_DrawPrimitives(5, legacy.get(), &dirty, (uint32)decls.size(),
                            decls.data(), preTransformed, divisors,
                            (uint32)ranges.size(), ranges.data());
   }

   std::vector<std::string> Draws() const
   {
      return hostRecorder.Starting("hostDraw");
   }

   /* Binds a guest vertex program of id 4, translated at the next draw. */
   std::vector<uint32> vertexTokens;
   // Puts a guest program in place the way a bind would: the tokens, the id in the key, and then
   // the lookup for that key. Tests that use it destroy shader 4 at the end.
   void BindVertexProgram(std::vector<uint32> tokens)
   {
      // legacy->vertexShader keeps a bare pointer to the words, so they have to live in the
      // fixture and be moved there before data() is taken.
      vertexTokens = std::move(tokens);
      // The size is in bytes, hence the factor of four.
      legacy->vertexShader = { 4, (uint32)vertexTokens.size() * 4, vertexTokens.data() };
      ctx->keys.vs.vsId = 4;
      ShimLookupPrograms(ctx);
      // Cleared after the lookup so that the next draw translates the tokens instead of going on
      // with the program in use.
      ctx->vertexProgramValid = 0;
   }
};


TEST_F(ShimLegacyDrawTest, VertexCountsOfEveryPrimitiveType)
{
   // For n primitives: a triangle list takes 3n vertices, points n, a line list 2n, a line strip n
   // + 1, a triangle strip or fan n + 2. A fan of none still counts 2, and the unknown types 7 and
   // 0 give 0 vertices, which are sent on as a draw all the same.
   struct Row {
      uint32 primType, count, vertices;
   } rows[] = { { 1, 4, 12 }, { 2, 4, 4 }, { 3, 4, 8 }, { 4, 5, 6 },
                { 5, 4, 6 }, { 6, 0, 2 }, { 7, 4, 0 }, { 0, 4, 0 } };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.primType);
      Fresh();
      Draw({ Decl(0) }, { Range(row.primType, row.count, false, 3) });
      EXPECT_EQ(Draws(), (Calls{ "hostDraw(5," + std::to_string(row.vertices) +
                                 ",3)" }));
      EXPECT_EQ(ctx->state.topology, row.primType);
   }
}


TEST_F(ShimLegacyDrawTest, DivisorsPickTheInstancedDraws)
{
   const uint32 none[2] = { 0, 0 };
   // Bit 30 marks the element as indexed data, with the instance count, 5, in the low bits.
   const uint32 instances[2] = { 1u << 30 | 5, 0 };
   // Bit 31 marks the second element as per-instance data that steps once every 2 instances. This
   // is what ends up in the layout as slot class 1 and step rate 2.
   const uint32 perInstance[2] = { 0, 1u << 31 | 2 };
   struct Row {
      const char *name;
      const uint32 *divisors;
      bool indexed;
      const char *expected;
   } rows[] = {
      { "plain", nullptr, false, "hostDraw(5,6,7)" },
      { "plain, indexed", none, true, "hostDrawIndexed(5,6,0,7)" },
      { "instances", instances, false, "hostDrawInstanced(5,6,1,7,0)" },
      { "instances, indexed", instances, true,
        "hostDrawIndexedInstanced(5,6,5,0,7,0)" },
      { "per instance, indexed", perInstance, true,
        "hostDrawIndexedInstanced(5,6,1,0,7,0)" },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      Fresh();
      Draw({ Decl(0), Decl(5) }, { Range(5, 4, row.indexed, 7) }, 0,
           row.divisors);
      EXPECT_EQ(Draws(), (Calls{ row.expected }));
      const ShimElementLayout *layout = ctx->state.elementLayout;
      EXPECT_EQ(layout->count, 2);
      EXPECT_EQ(layout->elements[1].inputSlotClass,
                row.divisors == perInstance ? 1u : 0u);
      EXPECT_EQ(layout->elements[1].instanceDataStepRate,
                row.divisors == perInstance ? 2u : 0u);
      EXPECT_EQ(ctx->state.indexBuffer.sid, row.indexed ? ib : SHIM_ID_NONE);
      if (row.indexed) {
         EXPECT_EQ(ctx->state.indexBufferFormat, 89u);
      }
   }
}


TEST_F(ShimLegacyDrawTest, APreTransformedDrawOverridesTheDepthRangeUntilANormalOne)
{
   // A depth range other than 0 to 1, so that both the override and the return to it can be seen.
   legacy->minZ = 0.25f;
   legacy->maxZ = 0.5f;
   // Set directly in the context, with no legacy change, to give the override a depthClipEnable of
   // 1 to turn off and later restore.
   ctx->state.renderState.zEnable = 0;
   ctx->state.renderState.depthClipEnable = 1;
   Draw({ Decl(9) }, { Range(1, 1) }, 1);
   EXPECT_EQ(ctx->state.viewports[0].minDepth, 0.0f);
   EXPECT_EQ(ctx->state.viewports[0].maxDepth, 1.0f);
   /* The generated program reads element i from input register i. */
   EXPECT_EQ(ctx->state.elementLayout->elements[0].inputRegister, 0);
   EXPECT_EQ(ctx->state.renderState.depthClipEnable, 0);
   EXPECT_TRUE(ctx->dirty.renderStateMask & (1ull << SHIM_RS_DEPTHCLIPENABLE));
   EXPECT_EQ(ctx->depthRangeOverridden, 1);

   Fresh();
   // No viewport change is marked. The draw has to notice the override left by the one before,
   // take the range from `legacy` again, and mark viewport and depth clip for the host.
   Draw({ Decl(9) }, { Range(1, 1) }, 0);
   EXPECT_EQ(ctx->state.viewports[0].minDepth, 0.25f);
   EXPECT_EQ(ctx->state.viewports[0].maxDepth, 0.5f);
   // The generated program for a normal draw has no input for usage 9, so the element is bound to
   // none.
   EXPECT_EQ(ctx->state.elementLayout->elements[0].inputRegister, -1);
   EXPECT_EQ(ctx->state.renderState.depthClipEnable, 1);
   EXPECT_TRUE(ctx->dirty.renderStateMask & (1ull << SHIM_RS_DEPTHCLIPENABLE));
   EXPECT_TRUE(ctx->dirty.flags & SHIM_DIRTY_VIEWPORTS);
   EXPECT_EQ(ctx->depthRangeOverridden, 0);
   EXPECT_EQ(Draws().size(), 1u);
}


TEST_F(ShimLegacyDrawTest, ProgramsAreMadeOnceAndAFailureDropsTheDraw)
{
   Draw({ Decl(0) }, { Range(1, 1) });
   EXPECT_EQ(hostRecorder.Starting("hostDefineShader(0,").size(), 1u);
   EXPECT_EQ(hostRecorder.Starting("hostDefineShader(1,").size(), 1u);
   EXPECT_EQ(hostRecorder.Starting("hostDefineShader").size(), 2u);
   EXPECT_EQ(ctx->state.shaders[SHIM_STAGE_GS].shaderId, SHIM_ID_NONE);
   EXPECT_EQ(ctx->dirty.stageMask, 0x3);
   /* The bound programs are the ones defined, of their stages. */
   for (uint32 stage : { SHIM_STAGE_VS, SHIM_STAGE_PS }) {
      const std::vector<uint32> &words =
         hostRecorder.programs[ctx->state.shaders[stage].shaderId];
      ASSERT_FALSE(words.empty());
      // The low bits of this word tell the program type, 0 for vertex and 1 for pixel, so programs
      // swapped between the stages would be caught.
      EXPECT_EQ(words[1] & 0xF, stage == SHIM_STAGE_VS ? 0u : 1u);
   }
   // No Fresh in between, so the count covers both draws and must still be 2: the programs are
   // reused.
   Draw({ Decl(0) }, { Range(1, 1) });
   EXPECT_EQ(hostRecorder.Starting("hostDefineShader").size(), 2u);

   /* Geometry programs with capability byte 2 and a key that asks. */
   shim3D.caps.geometryPrograms = 1;
   // The key is edited by hand, so the valid mark has to be dropped as well, or the draw would
   // keep the earlier answer of no geometry program.
   ctx->keys.vs.wrapMask = 1;
   ctx->geometryProgramValid = 0;
   Draw({ Decl(0) }, { Range(1, 1) });
   EXPECT_EQ(hostRecorder.Starting("hostDefineShader(2,").size(), 1u);
   EXPECT_NE(ctx->state.shaders[SHIM_STAGE_GS].shaderId, SHIM_ID_NONE);

   /*
    * Bound shaders: the SM1-3 translators; a failure of either drops the
    * draw. Each translator refuses the version token of the other stage.
    */
   static const uint32 vsTokens[2] = { 0xFFFE0200, 0x0000FFFF };
   static const uint32 psTokens[2] = { 0xFFFF0200, 0x0000FFFF };
   shim3D.caps.geometryPrograms = 0;
   struct Row {
      const char *name;
      bool vertex, pixel;
   } rows[] = { { "vertex", false, true }, { "pixel", true, false },
                { "both", true, true } };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      Fresh();
      // A row that is to fail hands over the other stage's tokens, which are well formed but carry
      // the wrong version word.
      legacy->vertexShader = { 4, 8, row.vertex ? vsTokens : psTokens };
      legacy->pixelShader = { 5, 8, row.pixel ? psTokens : vsTokens };
      ctx->keys.vs.vsId = 4;
      ctx->keys.ps.psId = 5;
      ShimLookupPrograms(ctx);
      ctx->vertexProgramValid = ctx->pixelProgramValid = 0;
      Draw({ Decl(0) }, { Range(1, 1) });
      EXPECT_EQ(Draws().size(), row.vertex && row.pixel ? 1u : 0u);
      EXPECT_EQ(hostRecorder.Starting("hostDefineShader(0,").size(),
                row.vertex ? 1u : 0u);
      // The vertex program comes first: when it fails, no pixel program is defined even though its
      // tokens are good.
      EXPECT_EQ(hostRecorder.Starting("hostDefineShader(1,").size(),
                row.vertex && row.pixel ? 1u : 0u);
      if (!(row.vertex && row.pixel)) {
         // A dropped draw leaves by another path and has to clear the caller's pointer there too.
         EXPECT_EQ(ctx->state.legacyState, nullptr);
      }
      // The next row uses the same ids with other tokens, so the programs made for them must go
      // first.
      Shim3D_DestroyShader(5, 4, 0);
      Shim3D_DestroyShader(5, 5, 1);
   }
}


/*
 * A legacy element binds to the input register of the program's input of
 * its usage: the generated program reads element i from register i, a
 * vs_3_0 program from the register it declares.
 */
TEST_F(ShimLegacyDrawTest, ElementsBindToTheInputsOfTheirUsage)
{
   /* POSITION, TEXCOORD0, NORMAL, COLOR1. */
   Draw({ Decl(0), Decl(5), Decl(3), Decl(10, 1) }, { Range(1, 1) });
   ASSERT_EQ(Draws().size(), 1u);
   for (int32 i = 0; i < 4; i++) {
      EXPECT_EQ(ctx->state.elementLayout->elements[i].inputRegister, i) << i;
   }

   /* dcl_position v2, dcl_texcoord1 v7; an element it does not read binds to none. */
   BindVertexProgram(
      sm3::Program(0xFFFE0300)
         .Dcl(0, sm3::Dst(sm3::INPUT, 2))
         .Dcl(5 | 1u << 16, sm3::Dst(sm3::INPUT, 7))
         .Dcl(0, sm3::Dst(sm3::OUTPUT, 0))
         .Dcl(5, sm3::Dst(sm3::OUTPUT, 1))
         .Op(sm3::MOV, { sm3::Dst(sm3::OUTPUT, 0), sm3::Src(sm3::INPUT, 2) })
         .Op(sm3::MOV, { sm3::Dst(sm3::OUTPUT, 1), sm3::Src(sm3::INPUT, 7) })
         .Words());
   Fresh();
   // Declared in another order than in the program, to show that matching goes by usage and index
   // together: TEXCOORD1 gets register 7, POSITION 2, and TEXCOORD0 none although the program
   // reads another texture coordinate.
   Draw({ Decl(5, 1), Decl(0), Decl(5, 0) }, { Range(1, 1) });
   ASSERT_EQ(Draws().size(), 1u);
   EXPECT_EQ(ctx->state.elementLayout->elements[0].inputRegister, 7);
   EXPECT_EQ(ctx->state.elementLayout->elements[1].inputRegister, 2);
   EXPECT_EQ(ctx->state.elementLayout->elements[2].inputRegister, -1);
   Shim3D_DestroyShader(5, 4, 0);
}


/*
 * A vs_3_0 program declaring 80 outputs (texture coordinates, colours,
 * normals, tangents and binormals 0-15 over o0-o11) and the position:
 * drawn with every output in the program's list.
 */
TEST_F(ShimLegacyDrawTest, AVertexProgramOfEightyOutputsIsDrawnWhole)
{
   sm3::Program program(0xFFFE0300);
   program.Dcl(0, sm3::Dst(sm3::INPUT, 0));
   // The order has to match the `semantics` array below, because both are indexed by n / 16.
   const uint32 usages[5] = { 5, 10, 3, 6, 7 };
   for (uint32 n = 0; n < 80; n++) {
      // Sixteen indices for each usage, with the index in bits 16 and up. For n = 37 this is usage
      // 3, index 5, register 1. Twelve registers serve 80 outputs, so many share one and the list
      // cannot be keyed by register.
      program.Dcl(usages[n / 16] | (n % 16) << 16, sm3::Dst(sm3::OUTPUT, n % 12));
   }
   program.Op(sm3::MOV, { sm3::Dst(sm3::OUTPUT, 0), sm3::Src(sm3::INPUT, 0) });
   BindVertexProgram(program.Words());
   Fresh();

   Draw({ Decl(0) }, { Range(1, 1) });
   ASSERT_EQ(Draws().size(), 1u);
   const ShimProgram *vs = ctx->programs[SHIM_STAGE_VS];
   ASSERT_NE(vs, nullptr);
   const ShimOutputList *outputs = static_cast<const ShimOutputList *>(vs->outputs);
   /* The 80 declared, and the position the translator always writes. */
   ASSERT_EQ(outputs->count, 81u);
   bool seen[5][16] = {};
   for (uint32 i = 0; i < outputs->count; i++) {
      const uint8 *r = outputs->records[i];
      const uint8 semantics[5] = { ZARN_SEMANTIC_GENERIC, ZARN_SEMANTIC_COLOR,
                                   ZARN_SEMANTIC_NORMAL, ZARN_SEMANTIC_TANGENT,
                                   ZARN_SEMANTIC_BINORMAL };
      for (uint32 u = 0; u < 5; u++) {
         // The index check keeps the write inside `seen`; records of other semantics, such as the
         // position, match nothing.
         if (r[0] == semantics[u] && r[1] < 16) {
            seen[u][r[1]] = true;
         }
      }
   }
   for (uint32 n = 0; n < 80; n++) {
      EXPECT_TRUE(seen[n / 16][n % 16]) << n;
   }
   Shim3D_DestroyShader(5, 4, 0);
}


/* Points of size 2 from a first point-list range ask for expansion. */
TEST_F(ShimLegacyDrawTest, ExpansionForcesSolidFillForEachRangeAndPutsItBack)
{
   Changed(SVGA3D_RS_POINTSIZE, Bits(2.0f));
   Changed(SVGA3D_RS_FILLMODE, 1);
   Draw({ Decl(0) }, { Range(2, 3), Range(1, 1) });
   /* Points drawn solid, triangles over point fill too, then put back. */
   EXPECT_TRUE(ctx->keys.vs.gsFlags & STATE_FFP_POINT_EXPAND);
   // Fill mode 3 is solid, 2 lines, 1 points. The recorder notes the mode in force at each draw,
   // which is the one way to see a value that has been put back by the time Draw returns.
   EXPECT_EQ(hostRecorder.drawFillModes, (std::vector<uint8>{ 3, 3 }));
   EXPECT_EQ(ctx->state.renderState.fillMode, 1);
   // The host was last given the forced mode, so the slot has to stay dirty for the restored one
   // to reach it.
   EXPECT_TRUE(ctx->dirty.renderStateMask & (1ull << SHIM_RS_FILLMODE));

   /* Line fill: points are drawn solid, triangles keep it. */
   Fresh();
   // Fresh does not touch this list, so the modes of the draws above would still be in it.
   hostRecorder.drawFillModes.clear();
   Changed(SVGA3D_RS_FILLMODE, 2);
   Draw({ Decl(0) }, { Range(2, 1), Range(1, 1) });
   // The point size of 2 is still in force, so the points are forced to solid, while the triangles
   // get the guest's line fill back within the same call.
   EXPECT_EQ(hostRecorder.drawFillModes, (std::vector<uint8>{ 3, 2 }));
   EXPECT_EQ(ctx->state.renderState.fillMode, 2);

   /* Without expansion nothing is forced. */
   Fresh();
   hostRecorder.drawFillModes.clear();
   Changed(SVGA3D_RS_POINTSIZE, Bits(1.0f));
   Changed(SVGA3D_RS_FILLMODE, 1);
   Draw({ Decl(0) }, { Range(2, 1) });
   EXPECT_FALSE(ctx->keys.vs.gsFlags & (STATE_FFP_POINT_EXPAND | STATE_FFP_POINT_SPRITE));
   EXPECT_EQ(hostRecorder.drawFillModes, (std::vector<uint8>{ 1 }));
   ctx->dirty.renderStateMask &= ~(1ull << SHIM_RS_FILLMODE);
   Fresh();
   Draw({ Decl(0) }, { Range(2, 1) });
   // A draw that forces nothing must not mark the fill mode either, or it would be sent again for
   // no reason.
   EXPECT_EQ(ctx->dirty.renderStateMask & (1ull << SHIM_RS_FILLMODE), 0u);
}


TEST_F(ShimLegacyDrawTest, BadDeclarationsAndSurfacesRefuseTheDraw)
{
   // One more than the 32 elements a draw may have.
   std::vector<SVGA3dVertexDecl> many(33, Decl(0));
   Draw(many, { Range(1, 1) });
   SVGA3dVertexDecl bad = Decl(0);
   bad.array.surfaceId = 999999;
   Draw({ bad }, { Range(1, 1) });
   SVGA3dPrimitiveRange width3 = Range(1, 1, true);
   width3.indexWidth = 3;
   Draw({ Decl(0) }, { width3 });
   SVGA3dPrimitiveRange badIndex = Range(1, 1, true);
   badIndex.indexArray.surfaceId = 999999;
   Draw({ Decl(0) }, { badIndex });
   // Covers all four draws above: too many elements, an undefined vertex surface, an index width
   // of 3 and an undefined index surface.
   EXPECT_TRUE(hostRecorder.calls.empty());

   /*
    * The generated program's key cannot name 32 elements, so it refuses
    * them; a guest program takes them. Thirty-two are fine; unknown
    * declaration types have format 0.
    */
   std::vector<SVGA3dVertexDecl> full(32, Decl(0, 0, 40));
   Draw(full, { Range(1, 1) });
   EXPECT_TRUE(hostRecorder.calls.empty());
   BindVertexProgram(
      sm3::Program(0xFFFE0300)
         .Dcl(0, sm3::Dst(sm3::INPUT, 0))
         .Dcl(0, sm3::Dst(sm3::OUTPUT, 0))
         .Op(sm3::MOV, { sm3::Dst(sm3::OUTPUT, 0), sm3::Src(sm3::INPUT, 0) })
         .Words());
   Draw(full, { Range(1, 1) });
   EXPECT_EQ(Draws().size(), 1u);
   EXPECT_EQ(ctx->state.elementLayout->elements[0].inputRegister, 0);
   EXPECT_EQ(ctx->state.elementLayout->elements[31].format, 0u);
   EXPECT_EQ(ctx->dirty.vertexBufferCount, 32);
   // The guest program is still bound. Going from 32 elements to one also has to empty the vertex
   // buffer slots left over, which is checked on slot 31.
   Draw({ Decl(0, 0, 3) }, { Range(1, 1) });
   EXPECT_EQ(ctx->state.elementLayout->elements[0].format, 122u);
   EXPECT_EQ(ctx->state.vertexBuffers[31].sid, SHIM_ID_NONE);
   Shim3D_DestroyShader(5, 4, 0);
}

} // namespace


/* A wide line of a legacy draw goes through the vertex program's record. */
TEST_F(ShimLegacyDrawTest, AWideLegacyLineIsEmulatedAroundItsRange)
{
   // The setting is changed after the shim is already up, so wide lines are stopped and started
   // again to take it into account.
   kvrConfig.kvr_shim_wideLines = TRUE;
   ShimWideLinesStop();
   ShimWideLinesStart();
   SurfaceStandIn_Install(&table);
   KVRRenderOps_Install(&table);
   Changed(SVGA3D_RS_LINEWIDTH, Bits(4.0f));

   // A line list of one line, then one triangle, in a single call, so the emulation has to be
   // switched on and off between ranges.
   Draw({ Decl(0) }, { Range(3, 1), Range(1, 1) });

   /*
    * The record holds the generated program's outputs but the position in
    * the order of its list, and one position record last, where the
    * wide-line program takes the position from.
    */
   const ShimProgram *vs = ctx->programs[SHIM_STAGE_VS];
   ASSERT_NE(vs, nullptr);
   const ShimOutputList *outputs = static_cast<const ShimOutputList *>(vs->outputs);
   // Records are found by the id of the vertex program whose outputs they describe.
   const ShimWideLineRecord *record = shim3D.wideLines.records[vs->shaderId];
   ASSERT_NE(record, nullptr);
   std::vector<ZarnSemanticRecord> records;
   uint32 positions = 0;
   for (uint32 i = 0; i < outputs->count; i++) {
      if (outputs->records[i][0] == ZARN_SEMANTIC_POSITION) {
         positions++;
      } else {
         // Keeps the order of the output list, since the comparison below is byte for byte.
         records.push_back({ outputs->records[i][0], outputs->records[i][1], outputs->records[i][2] });
      }
   }
   ASSERT_EQ(positions, 1u);
   records.push_back({ ZARN_SEMANTIC_POSITION, 0, 0xF });
   ASSERT_EQ(record->outputCount, records.size());
   // Three bytes for each record: semantic, index and mask.
   EXPECT_EQ(memcmp(record->semantics, records.data(), 3 * records.size()), 0);
   ASSERT_EQ(hostRecorder.draws.size(), 2u);
   /* The line list is drawn through the wide-line program of that record. */
   EXPECT_EQ(hostRecorder.programs[hostRecorder.draws[0].shaders[SHIM_STAGE_GS].shaderId],
             ProgramWords(ZarnShaders_BuildWideLineGS(records.data(), uint32(records.size()), 0)));
   /* The line list is widened; the triangle list after it is not. */
   EXPECT_NE(hostRecorder.draws[0].shaders[SHIM_STAGE_GS].shaderId, SHIM_ID_NONE);
   EXPECT_EQ(hostRecorder.draws[1].shaders[SHIM_STAGE_GS].shaderId, SHIM_ID_NONE);
   // The emulation's geometry program must not stay bound in the context after the draw.
   EXPECT_EQ(ctx->state.shaders[SHIM_STAGE_GS].shaderId, SHIM_ID_NONE);
}
