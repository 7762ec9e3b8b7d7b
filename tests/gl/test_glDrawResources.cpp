/*
 * test_glDrawResources.cpp --
 *
 *    The resources the GL manager keeps for the draw path: the scratch
 *    render target's sizes and framebuffer, and the patch buffer with its
 *    buffer texture, which only grows.
 */

#include "glTest.h"
#include "GLManager.h"
#include "GLTextureView.h"
#include "svga3dFormat.h"

// Runs the two resources through tables of requests on a live EGL context and checks, after each
// row, the manager's own record against what GL reports. The rows of a table share one manager and
// build on each other, so their order is part of the test. Both tests need Begin to succeed before
// they touch the manager or GL.
class GLDrawResourceTest : public GLTest {
protected:
   bool Begin() { return StartEGL() && StartManager(); }
};


TEST_F(GLDrawResourceTest, TheScratchTargetStartsSmallAndIsRemadeOnlyWhenADrawDoesNotFit)
{
   ASSERT_TRUE(Begin());
   struct Step {
      uint32 width, height;
      Bool grow;
      uint32 wantWidth, wantHeight;
      bool remade;
   };
   // With grow FALSE the size is ignored once a target exists, which is why the last row keeps 60
   // x 80. A request that exceeds either side remakes the target: 60 x 80 after 100 x 50 fits in
   // width, but 80 > 50.
   const Step steps[] = {
      { 0, 0, FALSE, 4, 4, true },
      { 0, 0, FALSE, 4, 4, false },      /* one exists */
      { 3, 4, TRUE, 4, 4, false },       /* fits */
      { 100, 50, TRUE, 100, 50, true },
      { 100, 50, TRUE, 100, 50, false },
      { 60, 80, TRUE, 60, 80, true },    /* the size asked for, not the larger */
      { 0, 0, FALSE, 60, 80, false },
   };
   GLTextureView *previous = nullptr;
   uint32 previousSid = 0;
   for (const Step &s : steps) {
      // Cleared before each call, so a destroyed-surface bit seen below was raised by this row.
      glManager.dirty.flags = 0;
      GLManagerEnsureScratchTarget(s.width, s.height, s.grow);
      const size_t n = &s - steps;
      ASSERT_NE(glManager.scratchView, nullptr) << n;
      GLSurface *surface = GLSurface_Lookup(glManager.scratchSid);
      ASSERT_NE(surface, nullptr) << n;
      EXPECT_EQ(surface->format, (uint32)SVGA3D_R8_UNORM);
      EXPECT_EQ(surface->width, s.wantWidth) << n;
      EXPECT_EQ(surface->height, s.wantHeight) << n;
      EXPECT_EQ(glManager.scratchWidth, s.wantWidth) << n;
      EXPECT_EQ(glManager.scratchHeight, s.wantHeight) << n;
      EXPECT_EQ(glManager.scratchView != previous, s.remade) << n;
      if (s.remade && previous != nullptr) {
         EXPECT_TRUE(glManager.dirty.flags & GLMANAGER_DIRTY_SURFACE_DESTROYED) << n;
         // The new surface may be given the old id again. Only when the ids differ must a lookup
         // of the old one find nothing.
         if (previousSid != glManager.scratchSid) {
            EXPECT_EQ(GLSurface_Lookup(previousSid), nullptr) << n;
         }
      }
      previous = glManager.scratchView;
      previousSid = glManager.scratchSid;
   }

   GLManagerBindScratchTarget();
   GLFramebuffer *fbo = GLFBO_BoundDraw();
   ASSERT_NE(fbo, nullptr);
   GLint bound = 0;
   ulvo_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
   EXPECT_EQ((uint32)bound, fbo->glName);
   EXPECT_EQ(fbo->attachments[GLFBO_SLOT_COLOR0], glManager.scratchView);
   EXPECT_EQ(ulvo_glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER),
             (GLenum)GL_FRAMEBUFFER_COMPLETE);
}


TEST_F(GLDrawResourceTest, ThePatchBufferGrowsAndNeverShrinks)
{
   ASSERT_TRUE(Begin());
   // A texture of the test's own stays bound, so the loop can see that recreating the patch view
   // leaves the caller's binding alone.
   GLuint other = 0;
   ulvo_glGenTextures(1, &other);
   ulvo_glBindTexture(GL_TEXTURE_BUFFER, other);

   struct Step {
      uint32 elements;
      uint32 wantCapacity;
   };
   // Rows two, three and five fit and change nothing. The last asks for 0x10000000 elements of 16
   // bytes, 2^32 bytes in all; it fails, and the buffer of 0x100000 elements stays in use.
   const Step steps[] = { { 1024, 1024 }, { 1000, 1024 }, { 0, 1024 }, { 0x100000, 0x100000 },
                          { 2048, 0x100000 }, { 0x10000000, 0x100000 } };
   for (const Step &s : steps) {
      GLManagerRecreatePatchBufferAndView(s.elements);
      const size_t n = &s - steps;
      EXPECT_EQ(glManager.patchCapacity, s.wantCapacity) << n;
      ASSERT_NE(glManager.patchBuffer, 0u) << n;
      ASSERT_NE(glManager.patchView, 0u) << n;

      GLState_BindBuffer(GLSTATE_BUFFER_TEXTURE, glManager.patchBuffer);
      GLint size = 0;
      ulvo_glGetBufferParameteriv(GL_TEXTURE_BUFFER, GL_BUFFER_SIZE, &size);
      // An element is one RGBA32F texel, 16 bytes, so 1024 elements take 16384 bytes.
      EXPECT_EQ((uint32)size, s.wantCapacity * 16) << n;
      GLint bound = 0;
      ulvo_glGetIntegerv(GL_TEXTURE_BINDING_BUFFER, &bound);
      EXPECT_EQ((GLuint)bound, other) << n;

      // Level parameters are read from the bound texture, so the view is bound for the queries and
      // the test's texture put back for the next row.
      ulvo_glBindTexture(GL_TEXTURE_BUFFER, glManager.patchView);
      GLint store = 0, format = 0;
      ulvo_glGetTexLevelParameteriv(GL_TEXTURE_BUFFER, 0, GL_TEXTURE_BUFFER_DATA_STORE_BINDING,
                                    &store);
      ulvo_glGetTexLevelParameteriv(GL_TEXTURE_BUFFER, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
      EXPECT_EQ((GLuint)store, glManager.patchBuffer) << n;
      EXPECT_EQ(format, GL_RGBA32F) << n;
      ulvo_glBindTexture(GL_TEXTURE_BUFFER, other);
   }
   // One line per creation: 1024 * 16 = 16384 and 0x100000 * 16 = 16777216. A second copy would
   // mean that a request that fits had made a new buffer.
   EXPECT_EQ(Count("Creating 16384 size patch buffer."), 1u);
   EXPECT_EQ(Count("Creating 16777216 size patch buffer."), 1u);
   EXPECT_EQ(Count("GLManagerRecreatePatchBufferAndView: Failed to allocate patch gl buffer."),
             1u);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
   ulvo_glBindTexture(GL_TEXTURE_BUFFER, 0);
   ulvo_glDeleteTextures(1, &other);
}
