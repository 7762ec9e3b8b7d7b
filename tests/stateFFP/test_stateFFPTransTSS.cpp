/*
 * test_stateFFPTransTSS.cpp --
 *
 *    The texture-stage operation table and the stage decisions on hand-
 *    filled pixel keys: the descriptors of the operations, the arguments
 *    of each half, which stages take part and sample their textures, and
 *    the scan of the chain.
 */

#include <string.h>

#include <gtest/gtest.h>

#include "stateFFPTransTSS.h"
#include "stateFFPTransTSSInt.h"
#include "svga3dRenderStates.h"

namespace {

// The fields follow the order the brace initialisers use, with argument 0 last because few
// operations read it. What a test leaves out is a disabled alpha half and diffuse arguments, which
// add no texture read.
struct StageSetting {
   uint32 colorOp, arg1, arg2;
   uint32 alphaOp = SVGA3D_TC_DISABLE, alphaArg1 = SVGA3D_TA_DIFFUSE,
          alphaArg2 = SVGA3D_TA_DIFFUSE;
   uint32 arg0 = SVGA3D_TA_DIFFUSE, alphaArg0 = SVGA3D_TA_DIFFUSE;
};

// Operations take 5 bits and arguments 6. The first word holds the colour operation at bit 0,
// arguments 0, 1 and 2 at bits 5, 11 and 17 and the alpha operation at bit 23; the second holds
// the alpha arguments at 0, 6 and 12. Both words are replaced, so any flag in them must be set
// afterwards.
void
SetStage(StateFFPPSKey &key, uint32 s, const StageSetting &st)
{
   key.stage[s][0] = st.colorOp | st.arg0 << 5 | st.arg1 << 11 | st.arg2 << 17 |
                     st.alphaOp << 23;
   key.stage[s][1] = st.alphaArg0 | st.alphaArg1 << 6 | st.alphaArg2 << 12;
}

// Each stage has a 3-bit kind, so stage 5 sits 15 bits above the shift. The value is ORed in:
// binding the same kind again changes nothing, but a different kind would mix with the old one.
void
BindTexture(StateFFPPSKey &key, uint32 s, uint32 kind = STATE_FFP_SAMPLER_2D)
{
   key.psBits |= static_cast<uint64>(kind) << (STATE_FFP_SAMPLER_KIND_SHIFT + 3 * s);
}

// The descriptor starts out as 0xA5 bytes, so a byte DescribeOp leaves unwritten shows up when the
// tests compare whole structures.
StateFFPTSSOpDesc
Describe(uint32 op)
{
   StateFFPTSSOpDesc desc;
   memset(&desc, 0xA5, sizeof desc);
   StateFFPTransTSS_DescribeOp(op, &desc);
   return desc;
}

// Puts the setting in stage 0 of an otherwise zero key. The result starts as zeros, so a half that
// DescribeStage does not fill in reads as zero.
StateFFPTSSStageInfo
DescribeStage(const StageSetting &st)
{
   StateFFPPSKey key{};
   StateFFPTSSStageInfo info{};
   SetStage(key, 0, st);
   EXPECT_TRUE(StateFFPTransTSS_DescribeStage(&info, &key, 0));
   return info;
}


TEST(StateFFPTransTSS, TheGeneratedTableHasARowPerOperationValue)
{
   uint32 kinds[10] = {};
   for (const StateFFPTSSOpDesc &d : StateFFPTransTSSOps) {
      // The kind indexes the counters on the next line, so a value outside them has to stop the
      // test here.
      ASSERT_LT(d.kind, 10u);
      kinds[d.kind]++;
   }
   /* NONE MOV MUL ADD SUB MAD LRP DP3 BUMPENV BUMPENVL: 0, 27-31 as MOV. */
   const uint32 expected[10] = { 1, 9, 3, 3, 1, 7, 5, 1, 1, 1 };
   EXPECT_EQ(std::size(StateFFPTransTSSOps), 32u);
   for (uint32 k = 0; k < 10; k++) {
      EXPECT_EQ(kinds[k], expected[k]) << k;
   }

   StateFFPTSSOpDesc selectArg1 = Describe(SVGA3D_TC_SELECTARG1);
   // Values past the end of the table, 32 and 0xFFFFFFFF, must fall back to SELECTARG1 like the
   // unused rows rather than index the table.
   for (uint32 op : { 0u, 27u, 28u, 29u, 30u, 31u, 32u, 0xFFFFFFFFu }) {
      StateFFPTSSOpDesc d = Describe(op);
      EXPECT_EQ(memcmp(&d, &selectArg1, sizeof d), 0) << op;
   }
   EXPECT_EQ(selectArg1.kind, TSS_OP_MOV);
   EXPECT_EQ(selectArg1.sourceCount, 1u);
   EXPECT_EQ(selectArg1.sources[0].id, TSS_SRC_ARG1);

   // Both arguments are moved down by 0.5 and the product is multiplied by 4. With (0.5, 0.5, 1)
   // on both sides that is 4 * 0.25 = 1, and the result goes to alpha too.
   StateFFPTSSOpDesc dot = Describe(SVGA3D_TC_DOTPRODUCT3);
   EXPECT_EQ(dot.kind, TSS_OP_DP3);
   EXPECT_EQ(dot.sourceCount, 2u);
   EXPECT_EQ(dot.sources[0].id, TSS_SRC_ARG1);
   EXPECT_EQ(dot.sources[1].id, TSS_SRC_ARG2);
   EXPECT_TRUE(dot.sources[0].bias && dot.sources[1].bias);
   EXPECT_TRUE(dot.scale4x && !dot.scale2x && dot.writesAlpha && !dot.premodulate);

   // The sources are in MAD order: arg2 * (1 - texture alpha) + arg1.
   StateFFPTSSOpDesc pm = Describe(SVGA3D_TC_BLENDTEXTUREALPHAPM);
   EXPECT_EQ(pm.kind, TSS_OP_MAD);
   EXPECT_EQ(pm.sources[0].id, TSS_SRC_ARG2);
   EXPECT_EQ(pm.sources[1].id, TSS_SRC_TEXTURE);
   EXPECT_TRUE(pm.sources[1].complement && pm.sources[1].alphaReplicate &&
               !pm.sources[1].bias);
   EXPECT_EQ(pm.sources[2].id, TSS_SRC_ARG1);

   StateFFPTSSOpDesc none = Describe(SVGA3D_TC_DISABLE);
   StateFFPTSSOpDesc zero{};
   EXPECT_EQ(memcmp(&none, &zero, sizeof none), 0);
   EXPECT_TRUE(Describe(SVGA3D_TC_PREMODULATE).premodulate);
   EXPECT_TRUE(Describe(SVGA3D_TC_MODULATE2X).scale2x);
   EXPECT_EQ(Describe(SVGA3D_TC_LERP).sources[0].id, TSS_SRC_ARG0);
}


// Each of the six arguments has a different value, so reading a wrong slot or the wrong half
// shows. 0x3F fills all six bits and would reveal a field that is cut short or runs into its
// neighbour.
TEST(StateFFPTransTSS, ArgumentsOfEachHalf)
{
   StateFFPPSKey key{};
   SetStage(key, 3, { .colorOp = SVGA3D_TC_MODULATE, .arg1 = 0x21, .arg2 = 0x12,
                      .alphaOp = SVGA3D_TC_ADD, .alphaArg1 = 0x34,
                      .alphaArg2 = 0x05, .arg0 = 0x3F, .alphaArg0 = 0x16 });
   uint32 words[3];
   memcpy(words, key.stage[3], sizeof words);
   struct Case {
      uint32 source, color, alpha;
   } cases[] = {
      { TSS_SRC_ARG0, 0x3F, 0x16 }, { TSS_SRC_ARG1, 0x21, 0x34 },
      { TSS_SRC_ARG2, 0x12, 0x05 }, { TSS_SRC_DIFFUSE, 3, 3 },
      { TSS_SRC_TEXTURE, 4, 4 }, { TSS_SRC_TFACTOR, 1, 1 },
      { TSS_SRC_PREVIOUS, 2, 2 }, { 0, 0, 0 }, { 8, 0, 0 },
   };
   // A fixed source yields its own selector, the same for both halves and whatever the stage words
   // hold. The ids 0 and 8 name no source and yield 0.
   for (const Case &c : cases) {
      EXPECT_EQ(StateFFPTransTSS_ArgValue(c.source, words, FALSE), c.color) << c.source;
      EXPECT_EQ(StateFFPTransTSS_ArgValue(c.source, words, TRUE), c.alpha) << c.source;
   }
}


// Only arguments the operation really uses count as texture reads, and modifier bits do not hide
// the selector. In the premodulate mask the colour half is 7 and the alpha half 8, so both
// together give 15.
TEST(StateFFPTransTSS, StagesReadTextureAndPremodulate)
{
   const uint32 D = SVGA3D_TA_DIFFUSE, T = SVGA3D_TA_TEXTURE;
   struct Case {
      StageSetting stage;
      bool readsTexture;
      uint32 premodulateMask;
      bool alphaFromColor;
   } cases[] = {
      { { SVGA3D_TC_MODULATE, D, SVGA3D_TA_TFACTOR }, false, 0, false },
      { { SVGA3D_TC_MODULATE, D, T }, true, 0, false },
      { { SVGA3D_TC_SELECTARG2, T, D }, false, 0, false },        /* ARG2 only */
      { { SVGA3D_TC_ADD, D, T | SVGA3D_TM_INVERSE | SVGA3D_TM_ALPHA }, true, 0, false },
      /* Fixed texture sources, whatever the arguments. */
      { { SVGA3D_TC_BLENDTEXTUREALPHA, D, D }, true, 0, false },
      { { SVGA3D_TC_BLENDTEXTUREALPHAPM, D, D }, true, 0, false },
      { { SVGA3D_TC_DSDT, D, D }, true, 0, false },
      { { SVGA3D_TC_BUMPENVMAPLUMINANCE, D, D }, true, 0, false },
      /* Argument 0, and the alpha half's used arguments. */
      { { SVGA3D_TC_MULTIPLYADD, D, D, SVGA3D_TC_DISABLE, D, D, T }, true, 0, false },
      { { SVGA3D_TC_LERP, D, D, SVGA3D_TC_DISABLE, D, D, T }, true, 0, false },
      { { SVGA3D_TC_MODULATE, D, D, SVGA3D_TC_SELECTARG1, T }, true, 0, false },
      { { SVGA3D_TC_MODULATE, D, D, SVGA3D_TC_SELECTARG1, D, T }, false, 0, false },
      { { SVGA3D_TC_MODULATE, D, D, SVGA3D_TC_DISABLE, T, T }, false, 0, false },
      /* Premodulation of each half. */
      { { SVGA3D_TC_PREMODULATE, D, D, SVGA3D_TC_PREMODULATE }, false, 15, false },
      { { SVGA3D_TC_MODULATE, D, D, SVGA3D_TC_PREMODULATE }, false, 8, false },
      { { SVGA3D_TC_PREMODULATE, D, D, SVGA3D_TC_ADD }, false, 7, false },
      /* A dot product writes alpha: the alpha half is not looked at. */
      { { SVGA3D_TC_DOTPRODUCT3, D, D, SVGA3D_TC_PREMODULATE, T, T }, false, 0, true },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(&c - cases);
      StateFFPTSSStageInfo info = DescribeStage(c.stage);
      EXPECT_EQ(info.readsTexture, c.readsTexture);
      EXPECT_EQ(info.premodulateMask, c.premodulateMask);
      EXPECT_EQ(info.alphaFromColor, c.alphaFromColor);
   }

   /* The alpha descriptor is left as it was under a dot product. */
   StateFFPPSKey key{};
   SetStage(key, 0, { SVGA3D_TC_DOTPRODUCT3, D, D, SVGA3D_TC_ADD });
   StateFFPTSSStageInfo info;
   // A pattern instead of zeros, since a descriptor cleared by mistake would otherwise look
   // untouched.
   memset(&info, 0x5A, sizeof info);
   StateFFPTSSStageInfo marked = info;
   StateFFPTransTSS_DescribeStage(&info, &key, 0);
   EXPECT_EQ(memcmp(&info.alpha, &marked.alpha, sizeof info.alpha), 0);
   /* Under another colour operation, a dot-product alpha writes alpha. */
   info = DescribeStage({ SVGA3D_TC_MODULATE, D, D, SVGA3D_TC_DOTPRODUCT3 });
   EXPECT_TRUE(info.alpha.writesAlpha);
   EXPECT_FALSE(info.alphaFromColor);
   // A disabled alpha half is still described, as an operation of kind NONE; this differs from the
   // dot product, where the descriptor is not touched.
   EXPECT_EQ(DescribeStage({ SVGA3D_TC_MODULATE, D, D }).alpha.kind, TSS_OP_NONE);
}


// A stage with a texture bound takes part unless its operation is DISABLE. Without one it drops
// out when an argument its operation uses selects the texture. BLENDTEXTUREALPHA with diffuse
// arguments stays in, so a fixed texture source does not count here, although it does count as a
// texture read.
TEST(StateFFPTransTSS, WhichStagesTakePart)
{
   const uint32 D = SVGA3D_TA_DIFFUSE, T = SVGA3D_TA_TEXTURE;
   struct Case {
      uint32 op, arg1, arg2;
      bool bound, enabled;
   } cases[] = {
      { SVGA3D_TC_DISABLE, D, D, true, false },
      { SVGA3D_TC_MODULATE, T, T, true, true },
      { SVGA3D_TC_SELECTARG2, T, D, false, true },
      { SVGA3D_TC_SELECTARG2, D, T, false, false },
      { SVGA3D_TC_MODULATE, D, T, false, false },
      { SVGA3D_TC_MODULATE, T | SVGA3D_TM_ALPHA, D, false, false },
      { SVGA3D_TC_SELECTARG1, D, T, false, true },
      { SVGA3D_TC_SELECTARG1, T, D, false, false },
      { SVGA3D_TC_MODULATE, D, SVGA3D_TA_TFACTOR, false, true },
      { SVGA3D_TC_BLENDTEXTUREALPHA, D, D, false, true },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(&c - cases);
      StateFFPPSKey key{};
      // Stages 0 to 4 stay zero: the answer depends on the stage asked for and not on the chain
      // before it.
      SetStage(key, 5, { c.op, c.arg1, c.arg2 });
      if (c.bound) {
         BindTexture(key, 5, STATE_FFP_SAMPLER_CUBE);
      }
      EXPECT_EQ(StateFFPTransTSS_StageEnabled(&key, 5), c.enabled);
   }
}


TEST(StateFFPTransTSS, TheScanWalksTheChainToItsFirstDisabledStage)
{
   const uint32 D = SVGA3D_TA_DIFFUSE, T = SVGA3D_TA_TEXTURE, P = SVGA3D_TA_PREVIOUS;
   StateFFPPSKey key{};
   // A value the scan cannot produce, so the zero expected below must have been written by it.
   uint32 count = 99;

   // The chain ends at stage 0, and stage 1 does not count although it is complete and has a
   // texture.
   SetStage(key, 0, { SVGA3D_TC_DISABLE, T, P });
   SetStage(key, 1, { SVGA3D_TC_MODULATE, T, P });
   BindTexture(key, 1);
   EXPECT_EQ(StateFFPTransTSS_ScanStages(&key, &count), 0u);
   EXPECT_EQ(count, 0u);

   /* A premodulating stage makes the next one sample its texture. */
   SetStage(key, 0, { SVGA3D_TC_PREMODULATE, D, D });
   // Stage 1 names no texture, but one is still bound from above and the stage before it
   // premodulates, so it samples. Stage 2 samples for its own argument, giving 0x2 | 0x4 = 0x6.
   // Stage 3 ends the chain, so stage 4 is not reached and the count is 3.
   SetStage(key, 1, { SVGA3D_TC_SELECTARG1, D, D });
   SetStage(key, 2, { SVGA3D_TC_MODULATE, T, P });
   BindTexture(key, 2);
   SetStage(key, 3, { SVGA3D_TC_MODULATE, D, T });     /* no texture: ends */
   SetStage(key, 4, { SVGA3D_TC_MODULATE, T, P });
   BindTexture(key, 4);
   EXPECT_EQ(StateFFPTransTSS_ScanStages(&key, &count), 0x6u);
   EXPECT_EQ(count, 3u);

   for (uint32 s = 0; s < 8; s++) {
      SetStage(key, s, { SVGA3D_TC_SELECTARG1, s % 2 ? T : D, P });
      BindTexture(key, s);
   }
   // The odd stages select the texture, which sets bits 1, 3, 5 and 7. The even ones have a
   // texture bound but do not read it, so they count as stages without being sampled.
   EXPECT_EQ(StateFFPTransTSS_ScanStages(&key, &count), 0xAAu);
   EXPECT_EQ(count, 8u);
   // The chain has eight stages; index 8 is reported as disabled, which lets a walk end there.
   EXPECT_FALSE(StateFFPTransTSS_StageEnabled(&key, 8));
}

} // namespace
