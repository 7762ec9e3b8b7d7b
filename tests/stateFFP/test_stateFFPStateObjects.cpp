/*
 * test_stateFFPStateObjects.cpp --
 *
 *    The DX depth-stencil and rasterizer state objects: slot allocation,
 *    the fields a define stores, and what applying an object writes into
 *    a host render state and reports as changed. Every test destroys what
 *    it defines, since the tables live for the process.
 */

#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "kvrMemMgr.h"
#include "stateFFP.h"
#include "svga3dRenderStates.h"

namespace {

// RASTERIZER_DIRTY comes back in full even when the same object is applied twice running. The last
// two bits join it only when the host's forcedSampleCount or multiSampleAA changes value.
const uint64 DEPTH_STENCIL_DIRTY = 0x3C7A0EB;
const uint64 RASTERIZER_DIRTY = 0x38CC301C00;
const uint64 FORCED_SAMPLE_COUNT_DIRTY = 0x4000000000;
const uint64 MULTISAMPLE_AA_DIRTY = 0x10000000;

// Keeps each id the helpers hand out so that TearDown can destroy it. A test that calls a define
// function directly must push the id here itself, or the object outlives the test and shifts the
// slots later tests expect.
class StateObjectTest : public testing::Test {
protected:
   std::vector<uint32> depthStencil, rasterizer;
   uint64 poolBefore = 0;

   void SetUp() override
   {
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
      // Read after the pools are set up again, so the comparison in TearDown covers just what this
      // test allocated.
      poolBefore = KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3D);
   }

   void TearDown() override
   {
      // The list may hold an id twice, or SHIM_ID_NONE from a refused define. This loop relies on
      // destroy ignoring ids that name no object.
      for (uint32 id : depthStencil) {
         StateFFP_DestroyDepthStencilState(id);
      }
      for (uint32 id : rasterizer) {
         StateFFP_DestroyRasterizerState(id);
      }
      EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3D), poolBefore);
      KVRMemMgr_Exit();
   }

   // The defaults carry bits above the low byte in both masks: 0x1F0 has to be stored as 0xF0 and
   // 0xFFFFFF0F as 0x0F. The last eight arguments are fail, depth fail, pass and function, first
   // for the front face (2, 3, 4, 5) and then for the back face (6, 7, 2, 3).
   uint32 DefineDS(Bool front = TRUE, Bool back = TRUE, uint32 readMask = 0x1F0,
                   uint32 writeMask = 0xFFFFFF0F)
   {
      uint32 id = StateFFP_DefineDepthStencilState(1, 0, 4, 1, front, back,
                                                   readMask, writeMask, 2, 3,
                                                   4, 5, 6, 7, 2, 3);
      depthStencil.push_back(id);
      return id;
   }

   // The parameters are the fields whose effect depends on the host state or on each other; the
   // rest are fixed, mostly distinct values, so that a swapped field shows up.
   uint32 DefineRS(uint8 multisample = 0, uint8 aaLines = 0, int32 bias = 0,
                   uint8 forcedSampleCount = 0)
   {
      uint32 id = StateFFP_DefineRasterizerState(2, 3, TRUE, 1, bias, 1, 1,
                                                 multisample, aaLines, 1, 4,
                                                 0xF0F0, forcedSampleCount,
                                                 0.25f, 1.5f, 2.0f);
      rasterizer.push_back(id);
      return id;
   }
};


TEST_F(StateObjectTest, IdsAreTheFirstFreeSlotsUpToATableOf1024)
{
   EXPECT_EQ(DefineDS(), 0u);
   EXPECT_EQ(DefineDS(), 1u);
   // Rasterizer objects have a table of their own: the first one gets id 0 although depth-stencil
   // ids 0 and 1 are taken.
   EXPECT_EQ(DefineRS(), 0u);
   StateFFP_DestroyDepthStencilState(0);
   EXPECT_EQ(DefineDS(), 0u);

   /* Id 0 was defined twice: 1024 live objects fill the table. */
   while (depthStencil.size() < 1024 + 1) {
      DefineDS();
   }
   EXPECT_EQ(depthStencil.back(), 1023u);
   // A full table refuses without disturbing itself: after two refusals, freeing slot 700 makes
   // exactly that slot available again.
   EXPECT_EQ(DefineDS(), SHIM_ID_NONE);
   EXPECT_EQ(DefineDS(), SHIM_ID_NONE);
   StateFFP_DestroyDepthStencilState(700);
   EXPECT_EQ(DefineDS(), 700u);
   EXPECT_EQ(DefineRS(), 1u);

   /* Ids that name no object are ignored by destroy. */
   StateFFP_DestroyRasterizerState(5);
   // 5 is a slot inside the table that holds nothing, 1024 is the first value past its end.
   StateFFP_DestroyRasterizerState(1024);
   StateFFP_DestroyRasterizerState(SHIM_ID_NONE);
}


TEST_F(StateObjectTest, ApplyingADepthStencilObjectCopiesItsBlock)
{
   ShimRenderState rs;
   // A fill that matches none of the expected values, so a field the apply call leaves alone
   // cannot pass by chance.
   memset(&rs, 0xEE, sizeof rs);
   ShimRenderState before = rs;

   uint32 id = DefineDS();
   EXPECT_EQ(StateFFP_ApplyDepthStencilState(id, 0x42, &rs), DEPTH_STENCIL_DIRTY);
   EXPECT_EQ(rs.zEnable, 1);
   EXPECT_EQ(rs.zWriteEnable, 0);
   EXPECT_EQ(rs.zFunc, 4);
   EXPECT_EQ(rs.stencilEnable, 1);
   EXPECT_EQ(rs.stencilMask, 0xF0u);
   EXPECT_EQ(rs.stencilWriteMask, 0x0Fu);
   EXPECT_EQ(rs.stencilRef, 0x42u);
   EXPECT_EQ(rs.stencilFail, 2);
   EXPECT_EQ(rs.stencilFunc, 5);
   EXPECT_EQ(rs.ccwStencilFail, 6);
   EXPECT_EQ(rs.ccwStencilFunc, 3);
   /* Nothing past the block but the reference. */
   before.stencilRef = 0x42;
   // The comparison starts at fillMode, the first field after the depth-stencil block, and runs to
   // the end of the structure.
   EXPECT_EQ(memcmp(&rs.fillMode, &before.fillMode,
                    sizeof rs - offsetof(ShimRenderState, fillMode)), 0);

   /* A disabled face keeps, keeps, keeps and always passes. */
   for (Bool front : { FALSE, TRUE }) {
      StateFFP_ApplyDepthStencilState(DefineDS(front, !front), 0, &rs);
      // Reads a face as four consecutive bytes, fail, depth fail, pass and function, so these
      // fields must stay adjacent and in this order in ShimRenderState.
      const uint8 *ops = front ? &rs.ccwStencilFail : &rs.stencilFail;
      EXPECT_EQ(ops[0], SVGA3D_STENCILOP_KEEP);
      EXPECT_EQ(ops[1], SVGA3D_STENCILOP_KEEP);
      EXPECT_EQ(ops[2], SVGA3D_STENCILOP_KEEP);
      EXPECT_EQ(ops[3], SVGA3D_CMP_ALWAYS);
      // The enabled face must keep its own function, 5 for the front or 3 for the back, which
      // shows that disabling one face leaves the other alone.
      const uint8 *given = front ? &rs.stencilFail : &rs.ccwStencilFail;
      EXPECT_NE(given[3], SVGA3D_CMP_ALWAYS);
   }
}


TEST_F(StateObjectTest, ApplyingARasterizerObjectReportsItsFieldsAndChanges)
{
   ShimRenderState rs{};
   // The integer bias -3 is stored as the float -3.0f. The sample count 4 differs from the zeroed
   // host state, so its bit is reported on the first apply and is absent from the second.
   uint32 id = DefineRS(0, 0, -3, 4);
   EXPECT_EQ(StateFFP_ApplyRasterizerState(id, &rs),
             RASTERIZER_DIRTY | FORCED_SAMPLE_COUNT_DIRTY);
   EXPECT_EQ(rs.fillMode, 2);
   EXPECT_EQ(rs.cullMode, 3);
   EXPECT_EQ(rs.frontWinding, SVGA3D_FRONTWINDING_CCW);
   EXPECT_EQ(rs.provokingVertexLast, 1);
   EXPECT_EQ(rs.depthBias, -3.0f);
   EXPECT_EQ(rs.depthBiasClamp, 0.25f);
   EXPECT_EQ(rs.slopeScaleDepthBias, 1.5f);
   EXPECT_EQ(rs.lineWidth, 2.0f);
   EXPECT_EQ(rs.linePattern.enabled, 1);
   EXPECT_EQ(rs.linePattern.pattern, 0xF0F0);
   EXPECT_EQ(rs.forcedSampleCount, 4);
   EXPECT_EQ(rs.multiSampleAA, 0);
   EXPECT_EQ(rs.alphaTestEnable, 0);
   EXPECT_EQ(StateFFP_ApplyRasterizerState(id, &rs), RASTERIZER_DIRTY);

   // Multisample is 2 and the forced sample count again 4. Only multiSampleAA changes against the
   // previous object, from 0 to 1, so only that extra bit is reported.
   uint32 cw = StateFFP_DefineRasterizerState(1, 1, FALSE, 0, 0, 0, 0, 2, 0, 0,
                                              0, 0, 4, 0, 0, 0);
   rasterizer.push_back(cw);
   EXPECT_EQ(StateFFP_ApplyRasterizerState(cw, &rs),
             RASTERIZER_DIRTY | MULTISAMPLE_AA_DIRTY);
   EXPECT_EQ(rs.frontWinding, SVGA3D_FRONTWINDING_CW);
   EXPECT_EQ(rs.multiSampleAA, 1);
   EXPECT_EQ(StateFFP_ApplyRasterizerState(cw, &rs), RASTERIZER_DIRTY);
   EXPECT_EQ(StateFFP_ApplyRasterizerState(id, &rs),
             RASTERIZER_DIRTY | MULTISAMPLE_AA_DIRTY);
   EXPECT_EQ(rs.multiSampleAA, 0);
}


TEST_F(StateObjectTest, LineModeFollowsMultisamplingThenAntialiasedLines)
{
   // Multisample 1 gives line mode 1 whatever aaLines says. With 0 or 2, aaLines decides between
   // mode 2 and mode 0. multiSampleAA is 1 for either nonzero value, so 2 is reduced to 1.
   struct Case {
      uint8 multisample, aaLines, lineMode, multiSampleAA;
   } cases[] = {
      { 1, 1, 1, 1 }, { 1, 0, 1, 1 }, { 0, 1, 2, 0 }, { 0, 0, 0, 0 },
      { 2, 1, 2, 1 }, { 2, 0, 0, 1 },
   };
   for (const Case &c : cases) {
      ShimRenderState rs{};
      StateFFP_ApplyRasterizerState(DefineRS(c.multisample, c.aaLines), &rs);
      EXPECT_EQ(rs.lineMode, c.lineMode) << int(c.multisample) << int(c.aaLines);
      EXPECT_EQ(rs.multiSampleAA, c.multiSampleAA) << int(c.multisample);
   }
}


TEST_F(StateObjectTest, IdsThatNameNoObjectChangeNothing)
{
   DefineDS();
   DefineRS();
   ShimRenderState rs;
   memset(&rs, 0x33, sizeof rs);
   ShimRenderState before = rs;
   // Slot 1 is the first empty one, 1023 the last in the table and 1024 the first outside. 0x10000
   // has zero low 16 bits, so an id cut to 16 bits would wrongly hit object 0.
   for (uint32 id : { 1u, 1023u, 1024u, 0x10000u, SHIM_ID_NONE }) {
      EXPECT_EQ(StateFFP_ApplyDepthStencilState(id, 9, &rs), 0u) << id;
      EXPECT_EQ(StateFFP_ApplyRasterizerState(id, &rs), 0u) << id;
      StateFFP_DestroyDepthStencilState(id);
   }
   EXPECT_EQ(memcmp(&rs, &before, sizeof rs), 0);
   // Object 0 has to survive the destroy calls above, which a masked or wrapped id would have
   // aimed at it.
   EXPECT_EQ(StateFFP_ApplyDepthStencilState(0, 9, &rs), DEPTH_STENCIL_DIRTY);
}

} // namespace
