/*
 * test_glContexts.cpp --
 *
 *    The GL renderer's table of 3D contexts: the count after destruction
 *    from the top, what a destroyed current context leaves to flush, the
 *    context switch, and the id pool behind creation up to its last id.
 */

#include <cstring>

#include "glTest.h"
#include "GLTextureView.h"
#include "GLContext.h"
#include "GLManager.h"

class GLContextTest : public GLTest {
protected:
   void SetUp() override
   {
      GLTest::SetUp();
      glManager = {};
      GLContextTable_Init();
      GLManagerInitContextIds();
   }
   void TearDown() override
   {
      GLContextTable_DestroyAll();
      GLManagerFreeContextIds();
      GLTest::TearDown();
   }

   ShimDirtyState dirty = {};
};


TEST_F(GLContextTest, DestroyingFromTheTopShrinksTheCountToTheHighestLeft)
{
   for (uint32 id : { 1u, 3u, 5u }) {
      GLContext_Define(id, 0);
   }
   EXPECT_EQ(glContextTable.count, 6u);
   GLContext_Destroy(5);
   EXPECT_EQ(glContextTable.count, 4u);
   GLContext_Destroy(3);
   EXPECT_EQ(glContextTable.count, 2u);
   EXPECT_NE(glContextTable.contexts[1], nullptr);

   /* A redefinition replaces the record and keeps the count. */
   GLContext_Define(1, 0);
   GLContext_Define(1, SHIM_CONTEXT_DX);
   ASSERT_NE(glContextTable.contexts[1], nullptr);
   EXPECT_EQ(glContextTable.contexts[1]->flag, SHIM_CONTEXT_DX);
   EXPECT_EQ(glContextTable.contexts[1]->refCount, 1u);
   EXPECT_EQ(glContextTable.count, 2u);
   GLContext_Destroy(1);
   EXPECT_EQ(glContextTable.count, 0u);
}


TEST_F(GLContextTest, SwitchingFlushesTheContextBeforeUnlessItWasDestroyed)
{
   ShimContextState state1, state2;
   GLContext_Define(1, 0);
   GLContext_Define(2, 0);
   memset(glManager.drawFlags, 0xAB, sizeof glManager.drawFlags);
   /* A flush ends a context's conditional rendering, which each one here has on. */
   GLSlotWrap<ulvo_glEndConditionalRender> flushes([] {});
   auto conditional = [](uint32 id) { glContextTable.contexts[id]->query.conditionalActive = 1; };
   conditional(1);
   conditional(2);

   GLRenderer_SetCurrentContext(1, &state1, &dirty);
   EXPECT_EQ(flushes.Calls(), 0u);
   EXPECT_EQ(dirty.flags, (uint32)SHIM_DIRTY_ALL);
   for (uint32 i = 0; i < 16; i++) {
      EXPECT_EQ(glManager.drawFlags[i], i < 8 ? 0 : 0xAB) << i;
   }
   GLRenderer_SetCurrentContext(2, &state2, &dirty);
   EXPECT_EQ(flushes.Calls(), 1u);
   EXPECT_EQ(glContextTable.contexts[1]->query.conditionalActive, 0u);
   GLRenderer_FlushCurrentContext();
   EXPECT_EQ(flushes.Calls(), 2u);

   GLContext_Destroy(2);
   EXPECT_EQ(glContextTable.current, GLCONTEXT_NONE);
   EXPECT_EQ(glContextTable.state, nullptr);
   conditional(1);
   GLRenderer_FlushCurrentContext();
   GLRenderer_SetCurrentContext(1, &state1, &dirty);
   EXPECT_EQ(flushes.Calls(), 2u);
   EXPECT_EQ(glContextTable.current, 1);
   EXPECT_EQ(glContextTable.state, &state1);

   /* Destroying another context keeps the current one. */
   GLContext_Define(3, 0);
   GLContext_Destroy(3);
   EXPECT_EQ(glContextTable.current, 1);
   glContextTable.contexts[1]->query.conditionalActive = 0;
}


TEST_F(GLContextTest, CreationTakesPoolIdsAndRefusesTheOneBeyondTheLast)
{
   for (uint32 i = 0; i < GLCONTEXT_MAX_IDS; i++) {
      ASSERT_EQ(GLManager_CreateContext(SHIM_CONTEXT_DX), i);
   }
   EXPECT_EQ(glManager.contextIds.size, GLCONTEXT_MAX_IDS);
   EXPECT_EQ(glContextTable.count, GLCONTEXT_MAX_IDS);
   EXPECT_EQ(glContextTable.contexts[7]->flag, SHIM_CONTEXT_DX);

   EXPECT_EQ(GLManager_CreateContext(0), 0xFFFFFFFFu);
   EXPECT_EQ(Count("GLManager: Unable to create a 3D context: all 520 context ids are in use."),
             1u);

   /* A destroyed id is free again, and nothing else is. */
   GLManager_DestroyContext(300);
   EXPECT_EQ(glContextTable.contexts[300], nullptr);
   EXPECT_EQ(GLManager_CreateContext(0), 300u);
   EXPECT_EQ(GLManager_CreateContext(0), 0xFFFFFFFFu);
   EXPECT_EQ(glContextTable.count, GLCONTEXT_MAX_IDS);
}
