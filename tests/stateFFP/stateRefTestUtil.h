/*
 * stateRefTestUtil.h --
 *
 *    A legacy state from the shim's initialiser, zero shader keys, a
 *    matrix cache and an output area of the scratch bank filled with a
 *    marker, so that components an item does not write show.
 */

#ifndef STATE_REF_TEST_UTIL_H
#define STATE_REF_TEST_UTIL_H

#include <string.h>

#include <bit>
#include <memory>

#include <gtest/gtest.h>

#include "kvrHostOps.h"
#include "kvrMemMgr.h"
#include "stateFFP.h"
#include "svga3dRenderStates.h"

const float UNTOUCHED = 12345.0f;

class StateRefTest : public testing::Test {
protected:
   std::unique_ptr<LegacyContextState> owned{new LegacyContextState};
   LegacyContextState &state = *owned;
   StateFFPShaderKeys keys{};
   StateFFPMatrixCache cache;
   float out[STATE_REF_MAX_ENTRIES][4];
   uint64 poolBefore = 0;

   void SetUp() override
   {
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
      poolBefore = KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3D);
      Shim3D_InitLegacyContextState(&state);
      StateRef_InitMatrixCache(&cache);
      Mark();
   }

   void TearDown() override
   {
      EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3D), poolBefore);
      KVRMemMgr_Exit();
   }

   void Mark()
   {
      for (auto &v : out) {
         v[0] = v[1] = v[2] = v[3] = UNTOUCHED;
      }
   }

   void SetFloat(uint32 rs, float f)
   {
      state.renderStates[rs] = std::bit_cast<uint32>(f);
   }

   void SetStageFloat(uint32 stage, uint32 ts, float f)
   {
      state.textureStages[stage][ts] = std::bit_cast<uint32>(f);
   }

   /* Evaluates a block of the given references into out. */
   void Evaluate(std::initializer_list<StateRefEntry> entries)
   {
      StateRefBlock block;
      StateRef_Init(&block);
      for (const StateRefEntry &e : entries) {
         StateRef_Add(&block, &e);
      }
      StateRef_Evaluate(0, &block, &state, &keys, &cache, out);
   }

   /* One reference evaluated into out[0]. */
   const float *One(uint32 kind, uint32 item, uint32 index = 0)
   {
      Mark();
      Evaluate({ StateRefEntry{ kind, item, index } });
      return out[0];
   }
};

/* Four components, or UNTOUCHED where an item writes nothing. */
#define EXPECT_FLOAT4(v, a, b, c, d)  \
   do {                               \
      EXPECT_FLOAT_EQ((v)[0], (a));   \
      EXPECT_FLOAT_EQ((v)[1], (b));   \
      EXPECT_FLOAT_EQ((v)[2], (c));   \
      EXPECT_FLOAT_EQ((v)[3], (d));   \
   } while (0)

#endif /* STATE_REF_TEST_UTIL_H */
