/*
 * test_glBlendState.cpp --
 *
 *    Blend-state objects on llvmpipe: a second-source factor in target 0
 *    keeps the other targets from blending, and the functions a target
 *    gets follow what its attachment stores (alpha in red, no alpha), as
 *    the GL reports them back.
 */

#include <array>
#include <string>
#include <vector>

#include "glTest.h"
#include "GLBlendState.h"
#include "GLManager.h"
#include "GLTextureView.h"
#include "svga3dFormat.h"

namespace {

/* Guest blend factors and operations. */
enum : uint8 {
   // Factors and operations are numbered separately, so kZero and kAdd can both be 1. The values
   // go unchanged into the blend targets.
   kZero = 1, kOne = 2, kSrcAlpha = 5, kInvSrcAlpha = 6, kDstAlpha = 7, kInvDstAlpha = 8,
   kSrc1Color = 14, kInvSrc1Alpha = 17, kAdd = 1,
};

// Fields not set here stay zero. The write mask asks for all four channels, so a smaller mask seen
// after an apply comes from the attachment's format.
KVRHostBlendTarget
Target(uint8 enable, uint8 src, uint8 dst, uint8 srcAlpha, uint8 dstAlpha)
{
   KVRHostBlendTarget t = {};
   t.blendEnable = enable;
   t.srcBlend = src;
   t.destBlend = dst;
   t.blendOp = kAdd;
   t.srcBlendAlpha = srcAlpha;
   t.destBlendAlpha = dstAlpha;
   t.blendOpAlpha = kAdd;
   t.renderTargetWriteMask = 0xF;
   return t;
}

// Predicts which GL call a format leads to: true expects glBlendFunci with one factor pair, false
// expects glBlendFuncSeparatei.
bool
AlphaInRed(uint32 format)
{
   return format == SVGA3D_ALPHA8 || format == SVGA3D_A8_UNORM;
}

} // namespace

class GLBlendStateTest : public GLTest {
protected:
   // Returns false instead of asserting, so each test wraps it in ASSERT_TRUE and stops before it
   // touches GL.
   bool Begin()
   {
      if (!StartEGL() || !StartManager()) {
         return false;
      }
      GLStateBlock_Init(&block);
      return true;
   }
   void TearDown() override
   {
      // The states go before the base class tears down what they were defined under.
      for (uint64 handle : handles) {
         GLBlendState_Destroy(handle);
      }
      GLTest::TearDown();
   }

   // The handle is the state's address as an integer. It is recorded for TearDown, so a test may
   // return early and must not destroy the state itself.
   const GLBlendState *Define(const std::array<KVRHostBlendTarget, 8> &targets,
                              uint32 count = 8)
   {
      handles.push_back(GLBlendState_Define(0, 1, targets.data(), count));
      return reinterpret_cast<const GLBlendState *>(handles.back());
   }
   void Apply(const GLBlendState *state)
   {
      const float factor[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
      GLBlendState_Apply(state, factor, attachments, &block);
   }

   GLStateBlock block;
   // All null unless a test sets a slot, so the first and last tests apply their states without
   // attachments.
   GLTextureView *attachments[GLFBO_NUM_SLOTS] = {};
   std::vector<uint64> handles;
};


TEST_F(GLBlendStateTest, ASecondSourceFactorInTargetZeroLeavesOnlyItBlending)
{
   ASSERT_TRUE(Begin());
   struct Case {
      KVRHostBlendTarget first;
      uint8 dualSource;
      // Bit i stands for target i: 0x01 is target 0 alone, 0xFE is all but target 0.
      uint8 blending;            /* bit per target */
   };
   // The second row has its second-source factor only in the alpha destination, which must count
   // as much as one in the colour factors.
   const Case cases[] = {
      { Target(1, kSrc1Color, kZero, kOne, kZero), 1, 0x01 },
      { Target(1, kOne, kZero, kOne, kInvSrc1Alpha), 1, 0x01 },
      { Target(1, kSrcAlpha, kInvSrcAlpha, kOne, kZero), 0, 0xFF },
      /* Not blending, target 0 makes nothing dual-source. */
      { Target(0, kSrc1Color, kZero, kOne, kZero), 0, 0xFE },
   };
   for (const Case &c : cases) {
      std::array<KVRHostBlendTarget, 8> targets;
      // Every other target asks to blend in each case, so a clear bit in the mask means the apply
      // held it back.
      targets.fill(Target(1, kSrcAlpha, kInvSrcAlpha, kOne, kZero));
      targets[0] = c.first;
      const GLBlendState *state = Define(targets);
      EXPECT_EQ(state->dualSource, c.dualSource);
      Apply(state);
      EXPECT_EQ(glStateCache.blendMask, c.blending) << "case " << (&c - cases);
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLBlendStateTest, TheAttachmentFormatAdaptsFactorsAndWriteMask)
{
   ASSERT_TRUE(Begin());
   struct Case {
      uint32 format;             /* of target 0's attachment; 0 for none */
      uint8 src, dst, srcAlpha, dstAlpha;
      GLint srcRGB, dstRGB, srcA, dstA;
      uint32 mask;
   };
   // For X8R8G8B8, kDstAlpha becomes GL_ONE and kInvDstAlpha becomes GL_ZERO (1 - 1), and mask 0xF
   // loses its alpha bit to give 0x7.
   const Case cases[] = {
      /* Alpha kept in red: the alpha factors, read as colour factors, for both. */
      { SVGA3D_ALPHA8, kOne, kZero, kSrcAlpha, kInvSrcAlpha, GL_SRC_COLOR,
        GL_ONE_MINUS_SRC_COLOR, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, 0xF },
      { SVGA3D_A8_UNORM, kOne, kZero, kDstAlpha, kZero, GL_DST_COLOR, GL_ZERO, GL_DST_COLOR,
        GL_ZERO, 0xF },
      /* No stored alpha: destination alpha is one, and alpha is not written. */
      { SVGA3D_X8R8G8B8, kDstAlpha, kInvDstAlpha, kDstAlpha, kOne, GL_ONE, GL_ZERO, GL_ONE,
        GL_ONE, 0x7 },
      { SVGA3D_B8G8R8X8_UNORM, kDstAlpha, kZero, kOne, kInvDstAlpha, GL_ONE, GL_ZERO, GL_ONE,
        GL_ZERO, 0x7 },
      { SVGA3D_R8G8B8A8_UNORM, kDstAlpha, kInvDstAlpha, kSrcAlpha, kInvSrcAlpha, GL_DST_ALPHA,
        GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, 0xF },
      { 0, kDstAlpha, kInvDstAlpha, kSrcAlpha, kInvSrcAlpha, GL_DST_ALPHA,
        GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, 0xF },
   };
   /* What target 0 was given, by either call; 0 where no call came. */
   std::array<GLenum, 4> given;
   bool twoFactors = false;
   // The pair is stored twice so that both calls compare against the same four values. Passing it
   // on to the real function lets the final glGetError check cover the factors too.
   GLSlotWrap<ulvo_glBlendFunci> func([&](GLuint i, GLenum src, GLenum dst) {
      EXPECT_EQ(i, 0u);
      given = { src, dst, src, dst };
      twoFactors = true;
      GLSlotWrap<ulvo_glBlendFunci>::Real()(i, src, dst);
   });
   GLSlotWrap<ulvo_glBlendFuncSeparatei> separate(
      [&](GLuint i, GLenum srcRGB, GLenum dstRGB, GLenum srcA, GLenum dstA) {
         EXPECT_EQ(i, 0u);
         given = { srcRGB, dstRGB, srcA, dstA };
         twoFactors = false;
         GLSlotWrap<ulvo_glBlendFuncSeparatei>::Real()(i, srcRGB, dstRGB, srcA, dstA);
      });
   GLTextureView view = {};
   for (const Case &c : cases) {
      view.format = c.format;
      attachments[GLFBO_SLOT_COLOR0] = c.format != 0 ? &view : nullptr;
      // Only target 0 is defined, with a count of 1, which is why both hooks expect index 0.
      std::array<KVRHostBlendTarget, 8> targets = {};
      targets[0] = Target(1, c.src, c.dst, c.srcAlpha, c.dstAlpha);
      // Each row expects at least one nonzero factor, so after this reset a missing call fails.
      // The last two rows expect equal functions, and the second of them still needs its own call.
      given = {};
      Apply(Define(targets, 1));
      const std::string name = SVGA3dUtil_FormatName(c.format);
      const std::array<GLenum, 4> expected = { (GLenum)c.srcRGB, (GLenum)c.dstRGB,
                                               (GLenum)c.srcA, (GLenum)c.dstA };
      EXPECT_EQ(given, expected) << name;
      EXPECT_EQ(twoFactors, AlphaInRed(c.format)) << name;
      // The whole value is compared, so a bit set above the low four fails as well.
      EXPECT_EQ(block.colorMasks, c.mask) << name;
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLBlendStateTest, WithoutPerTargetBlendingOnlyTargetZeroIsProgrammed)
{
   ASSERT_TRUE(Begin());
   std::array<KVRHostBlendTarget, 8> targets;
   targets.fill(Target(1, kSrcAlpha, kInvSrcAlpha, kOne, kZero));
   const GLBlendState *state = Define(targets);

   // The flag is global, so it is cleared just for this one apply and put back before the checks.
   const uint8 saved = ulvoExt_GL_ARB_draw_buffers_blend.supported;
   ulvoExt_GL_ARB_draw_buffers_blend.supported = 0;
   GLSlotWrap<ulvo_glBlendFuncSeparate> plain;
   GLSlotWrap<ulvo_glBlendFuncSeparatei> indexed;
   Apply(state);
   ulvoExt_GL_ARB_draw_buffers_blend.supported = saved;
   // Eight targets ask to blend, yet one unindexed call is expected.
   EXPECT_EQ(plain.Calls(), 1u);
   EXPECT_EQ(indexed.Calls(), 0u);

   /* Without a state nothing changes, not even the blend colour. */
   GLSlotWrap<ulvo_glBlendColor> colour;
   Apply(nullptr);
   EXPECT_EQ(colour.Calls(), 0u);
}
