/*
 * test_glContexts.cpp --
 *
 *    The GL renderer's table of 3D contexts: the count after destruction
 *    from the top, what a destroyed current context leaves to flush, the
 *    context switch (a flush ends a conditional rendering, seen by a clear
 *    that lands again), and the id pool behind creation up to its last id.
 */

#include <cstring>

#include "glTest.h"
#include "GLTextureView.h"
#include "GLContext.h"
#include "GLDrawPath.h"
#include "GLManager.h"

/*
 * A one-pixel target and a samples query that passed none, on which a
 * conditional rendering begins; whether a clear of the target lands.
 */
class ConditionalTarget {
public:
   ConditionalTarget()
   {
      ulvo_glGenTextures(1, &texture);
      ulvo_glBindTexture(GL_TEXTURE_2D, texture);
      ulvo_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      ulvo_glGenFramebuffers(1, &fbo);
      ulvo_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      ulvo_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture,
                                  0);
      ulvo_glGenQueries(1, &query);
      ulvo_glBeginQuery(GL_SAMPLES_PASSED, query);
      ulvo_glEndQuery(GL_SAMPLES_PASSED);
   }
   ~ConditionalTarget()
   {
      ulvo_glBindFramebuffer(GL_FRAMEBUFFER, 0);
      ulvo_glDeleteFramebuffers(1, &fbo);
      ulvo_glDeleteTextures(1, &texture);
      ulvo_glDeleteQueries(1, &query);
   }
   /* Clears the target to black, then begins the conditional rendering. */
   void Begin()
   {
      const GLfloat black[4] = { 0, 0, 0, 0 };
      ulvo_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      ulvo_glClearBufferfv(GL_COLOR, 0, black);
      ulvo_glBeginConditionalRender(query, GL_QUERY_WAIT);
   }
   /* Whether a clear to white lands: the target's pixel read back. */
   bool Clears()
   {
      const GLfloat white[4] = { 1, 1, 1, 1 };
      ulvo_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      ulvo_glClearBufferfv(GL_COLOR, 0, white);
      uint8 pixel[4] = {};
      ulvo_glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
      return pixel[0] == 0xFF && pixel[1] == 0xFF && pixel[2] == 0xFF && pixel[3] == 0xFF;
   }

private:
   GLuint texture = 0, fbo = 0, query = 0;
};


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
   /*
    * A flush ends a context's conditional rendering, which each one here has on, on a query
    * that passed no samples: until it ends, a clear of the one-pixel target does nothing.
    */
   ASSERT_TRUE(StartEGL());
   ConditionalTarget target;
   GLSlotWrap<ulvo_glEndConditionalRender> flushes;
   auto conditional = [&target](uint32 id) {
      glContextTable.contexts[id]->query.conditionalActive = 1;
      target.Begin();
   };
   conditional(1);
   EXPECT_FALSE(target.Clears());
   glContextTable.contexts[2]->query.conditionalActive = 1;

   GLRenderer_SetCurrentContext(1, &state1, &dirty);
   EXPECT_EQ(flushes.Calls(), 0u);
   EXPECT_EQ(dirty.flags, (uint32)SHIM_DIRTY_ALL);
   for (uint32 i = 0; i < 16; i++) {
      EXPECT_EQ(glManager.drawFlags[i], i < 8 ? 0 : 0xAB) << i;
   }
   GLRenderer_SetCurrentContext(2, &state2, &dirty);
   EXPECT_EQ(flushes.Calls(), 1u);
   EXPECT_EQ(glContextTable.contexts[1]->query.conditionalActive, 0u);
   EXPECT_TRUE(target.Clears());
   target.Begin();
   GLRenderer_FlushCurrentContext();
   EXPECT_EQ(flushes.Calls(), 2u);
   EXPECT_TRUE(target.Clears());

   GLContext_Destroy(2);
   EXPECT_EQ(glContextTable.current, GLCONTEXT_NONE);
   EXPECT_EQ(glContextTable.state, nullptr);
   /* With no context current, nothing is flushed. */
   glContextTable.contexts[1]->query.conditionalActive = 1;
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
   EXPECT_EQ(ulvo_glGetError(), GLenum(GL_NO_ERROR));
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


TEST_F(GLContextTest, EnteringAnotherContextSwitchesAndTheSameOneMergesTheChanges)
{
   ShimContextState state1, state2;
   GLContext_Define(1, SHIM_CONTEXT_DX);
   GLContext_Define(2, SHIM_CONTEXT_DX);
   ShimDirtyState shim = {};
   shim.flags = SHIM_DIRTY_VIEWPORTS;
   shim.viewportCount = 2;

   /* A switch marks the whole pending record; the shim's is reset either way. */
   GLDraw_EnterContext(1, &state1, &shim);
   EXPECT_EQ(glContextTable.current, 1);
   EXPECT_EQ(glManager.dirty.flags, (uint32)SHIM_DIRTY_ALL);
   EXPECT_EQ(glManager.dirty.viewportCount, SHIM_MAX_VIEWPORTS);
   EXPECT_EQ(shim.flags, 0u);
   EXPECT_EQ(shim.viewportCount, 0u);

   /* The same context and state: ORed flags and masks, widened ranges, raised counts. */
   Shim3D_ResetDirtyState(&glManager.dirty);
   glManager.dirty.flags = SHIM_DIRTY_CONSTANTS;
   glManager.dirty.ranges[0].floats = { 5, 10 };
   glManager.dirty.renderTargetCount = 3;
   shim.flags = SHIM_DIRTY_BLEND_STATE | SHIM_DIRTY_CONSTANTS | SHIM_DIRTY_SAMPLERS;
   shim.stageMask = 0x2;
   shim.ranges[0].floats = { 2, 7 };
   shim.renderTargetCount = 1;
   shim.scissorRectCount = 4;
   shim.stages[SHIM_STAGE_PS].samplerMask = 0x8;
   GLDraw_EnterContext(1, &state1, &shim);
   EXPECT_EQ(glContextTable.current, 1);
   EXPECT_EQ(glManager.dirty.flags,
             SHIM_DIRTY_CONSTANTS | SHIM_DIRTY_BLEND_STATE | SHIM_DIRTY_SAMPLERS);
   EXPECT_EQ(glManager.dirty.stageMask, 0x2u);
   EXPECT_EQ(glManager.dirty.ranges[0].floats.first, 2);
   EXPECT_EQ(glManager.dirty.ranges[0].floats.last, 10);
   EXPECT_EQ(glManager.dirty.renderTargetCount, 3u);
   EXPECT_EQ(glManager.dirty.scissorRectCount, 4u);
   EXPECT_EQ(glManager.dirty.stages[SHIM_STAGE_PS].samplerMask, 0x8u);
   EXPECT_EQ(shim.flags, 0u);
   EXPECT_EQ(shim.scissorRectCount, 0u);

   /* Nothing changed: nothing merged. */
   const ShimDirtyState before = glManager.dirty;
   shim.scissorRectCount = 9;
   GLDraw_EnterContext(1, &state1, &shim);
   EXPECT_EQ(memcmp(&before, &glManager.dirty, sizeof before), 0);

   /* Another state record of the same id is a switch too. */
   Shim3D_ResetDirtyState(&glManager.dirty);
   GLDraw_EnterContext(1, &state2, &shim);
   EXPECT_EQ(glContextTable.state, &state2);
   EXPECT_EQ(glManager.dirty.flags, (uint32)SHIM_DIRTY_ALL);
   GLDraw_EnterContext(2, &state2, &shim);
   EXPECT_EQ(glContextTable.current, 2);
}
