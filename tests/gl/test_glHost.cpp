/*
 * test_glHost.cpp --
 *
 *    The GL host binding on Mesa: EGL contexts (surfaceless), GLX contexts
 *    and sub windows on the suite's Xvfb, and the GL lock that makes the
 *    context current.
 */

#include <stdlib.h>

#include <vector>

#include "glTest.h"
#include "GLHostInt.h"
#include "ulvoInt.h"



// Runs the host binding on real Mesa EGL contexts and compares what it asked EGL for, which
// surfaces it keeps and what is current with what the config keys should give. Tests either take
// the steps ReadConfig, GLHost_InitGL, GLHost_Init and GLHost_Exit themselves or start through
// StartEGL. GLSlotWrap objects replace single ulvo entry points while in scope and usually forward
// to the real function, so a test can count or refuse calls. A window must be defined with
// XDoubles_DefineWindow before its SWBWindow record goes to GLHost_CreateHostWindow.
class GLHostTest : public GLTest {};


/* The attribute lists of the EGL context requests, in order. */
struct EGLRequests {
   using Create = GLSlotWrap<ulvo_eglCreateContext>;
   // Declared before the wrap that fills it: members are destroyed in reverse order, so the
   // handler is gone before the lists are.
   std::vector<std::vector<EGLint>> lists;
   Create wrap{ [this](EGLDisplay d, EGLConfig c, EGLContext s, const EGLint *a) {
      std::vector<EGLint> list;
      // Keys and values are stored flat, without the closing EGL_NONE.
      for (const EGLint *p = a; p != NULL && *p != EGL_NONE; p++) {
         list.push_back(*p);
      }
      // A NULL list is recorded as { -1 }, which keeps it apart from a list that holds just
      // EGL_NONE and is recorded as empty.
      lists.push_back(a == NULL ? std::vector<EGLint>{ -1 } : list);
      return Create::Real()(d, c, s, a);
   } };
};


// The long attribute list is expected when both the robustness key and EGL_KHR_create_context are
// on. With either one off, the context is requested without attributes.
TEST_F(GLHostTest, EGLAsksForRobustCompatibilityFirst)
{
   struct Row {
      const char *robustness;
      const char *createContextKey;   /* "ulvo.EGL_KHR_create_context" */
      std::vector<EGLint> first;      /* { -1 }: no attribute list */
   };
   const Row rows[] = {
      { "TRUE", "-1",
        { EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION_KHR, 4,
          EGL_CONTEXT_OPENGL_PROFILE_MASK_KHR, 2, EGL_CONTEXT_FLAGS_KHR, 4,
          EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY_KHR, EGL_LOSE_CONTEXT_ON_RESET_KHR } },
      { "FALSE", "-1", { -1 } },
      { "TRUE", "0", { -1 } },
   };
   // The log is not cleared between rows, so the expected count of the creation line grows by one
   // per row.
   size_t created = 0;
   for (const Row &r : rows) {
      ReadConfig({ { "kvr.gl.enableEGL", "TRUE" }, { "kvr.gl.useArbRobustness", r.robustness },
                   { "ulvo.EGL_KHR_create_context", r.createContextKey } });
      ASSERT_TRUE(GLHost_InitGL());
      // Installed just before GLHost_Init, so the lists hold the requests of that call alone.
      EGLRequests requests;
      ASSERT_TRUE(GLHost_Init(TRUE)) << r.robustness;
      // One request means that the first attempt was accepted and no fallback was tried.
      ASSERT_EQ(requests.lists.size(), 1u);
      EXPECT_EQ(requests.lists[0], r.first) << r.robustness << " " << r.createContextKey;
      EXPECT_EQ(Count("GLHostEGL: : Created context with GL 4.4, core: 0, robust: 1\n"),
                ++created);
      EXPECT_NE(ulvo_glGetString(GL_VERSION), nullptr);
      GLHost_Exit();
   }
}


TEST_F(GLHostTest, EGLMesaIsSurfaceless)
{
   struct Row {
      std::map<std::string, std::string> settings;
      bool surfaceless;
   };
   const Row rows[] = {
      { { { "kvr.gl.enableEGLMesa", "TRUE" } }, true },
      { { { "kvr.gl.enableEGLMesa", "FALSE" }, { "kvr.gl.enableEGL", "TRUE" } }, false },
   };
   for (const Row &r : rows) {
      ReadConfig(r.settings);
      ASSERT_TRUE(GLHost_InitGL());
      ASSERT_TRUE(GLHost_Init(FALSE));
      // The line of the first row is still in the log during the second, hence a test for presence
      // and not for a count.
      EXPECT_EQ(Count("GLHostEGL: : Created context with GL 2.1, core: 0, robust: 0\n") > 0, true);
      EXPECT_NE(ulvo_eglGetCurrentContext(), EGL_NO_CONTEXT);
      EXPECT_EQ(ulvo_eglGetCurrentSurface(EGL_DRAW) == EGL_NO_SURFACE, r.surfaceless);
      GLHost_Exit();
      EXPECT_EQ(ulvo_eglGetCurrentContext(), EGL_NO_CONTEXT);
   }
}


TEST_F(GLHostTest, EGLNoContextUnderGL31)
{
   // The override is set in a child process, so it does not reach the other tests. Exit code 0
   // stands for the wanted outcome, that StartEGL failed.
   EXPECT_EXIT(
      {
         setenv("MESA_GL_VERSION_OVERRIDE", "3.1", 1);
         bool ok = StartEGL();
         exit(ok ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}


TEST_F(GLHostTest, EGLWindowsArePbuffers)
{
   ASSERT_TRUE(StartEGL());
   XDoubles_DefineWindow(2, 0x1234, 0, Rect{ 0, 0, 320, 200 });
   // Windows 2 and 5 share a host handle, and 5 has an empty rectangle that must still get a
   // surface. Window 7 is defined but gets none.
   XDoubles_DefineWindow(5, 0x1234, 0, Rect{ 0, 0, 0, 0 });
   XDoubles_DefineWindow(7, 0x9999, 0, Rect{ 0, 0, 10, 10 });
   // The higher id is created first, so the lookup below can't return 2 merely because it came
   // first.
   ASSERT_TRUE(GLHost_CreateHostWindow(&SWBWindow_Get(5)->info, GLHOST_WINDOW_CREATE));
   ASSERT_TRUE(GLHost_CreateHostWindow(&SWBWindow_Get(2)->info, 0));

   uint64 host = 0, surface = 0;
   ASSERT_TRUE(GLHost_GetHostWindow(2, &host, &surface));
   EXPECT_EQ(host, 0x1234u);
   EGLint width = -1, height = -1;
   ulvo_eglQuerySurface(glHostEGLDisplay, (EGLSurface)(uintptr_t)surface, EGL_WIDTH, &width);
   ulvo_eglQuerySurface(glHostEGLDisplay, (EGLSurface)(uintptr_t)surface, EGL_HEIGHT, &height);
   EXPECT_EQ(width, 320);
   EXPECT_EQ(height, 200);

   /* Equal host handles: the lower id. Unknown handles and ids: none. */
   EXPECT_EQ(GLHost_FindWindowByHostWindow(0x1234), 2u);
   // The lookup accepts the surface handle as well as the host handle.
   EXPECT_EQ(GLHost_FindWindowByHostWindow(surface), 2u);
   EXPECT_EQ(GLHost_FindWindowByHostWindow(0x9999), GLHOST_NO_WINDOW);  /* no surface */
   EXPECT_FALSE(GLHost_GetHostWindow(7, &host, &surface));
   EXPECT_FALSE(GLHost_GetHostWindow(4000, &host, &surface));

   /* Drawing into a window pbuffer, read back. */
   ASSERT_TRUE(GLHost_MakeWindowCurrent(&SWBWindow_Get(2)->info));
   ulvo_glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
   ulvo_glClear(GL_COLOR_BUFFER_BIT);
   uint8 pixel[4] = {};
   ulvo_glReadPixels(10, 10, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
   EXPECT_EQ(pixel[1], 0xFF);
   EXPECT_EQ(pixel[0], 0);
   GLHost_SwapBuffers(&SWBWindow_Get(2)->info);

   GLHost_DestroyHostWindow(&SWBWindow_Get(2)->info);
   EXPECT_FALSE(GLHost_GetHostWindow(2, &host, &surface));
   // With window 2 gone, the shared handle falls to window 5.
   EXPECT_EQ(GLHost_FindWindowByHostWindow(0x1234), 5u);
   GLHost_DestroyHostWindow(&SWBWindow_Get(5)->info);
}


// Counts pbuffers that exist, so a leaked or doubly destroyed one shows. Failed creations and
// failed destructions leave the count alone.
TEST_F(GLHostTest, EGLWindowMovesLeaveOnePbuffer)
{
   ASSERT_TRUE(StartEGL());
   uint32 live = 0;
   GLSlotWrap<ulvo_eglCreatePbufferSurface> create(
      [&live](EGLDisplay d, EGLConfig c, const EGLint *a) {
         EGLSurface s = GLSlotWrap<ulvo_eglCreatePbufferSurface>::Real()(d, c, a);
         live += s != EGL_NO_SURFACE;
         return s;
      });
   GLSlotWrap<ulvo_eglDestroySurface> destroy([&live](EGLDisplay d, EGLSurface s) {
      EGLBoolean ok = GLSlotWrap<ulvo_eglDestroySurface>::Real()(d, s);
      live -= ok == EGL_TRUE;
      return ok;
   });
   // The second place has the size of the first (360 - 40 = 320, 230 - 30 = 200) and differs in
   // position alone. The third is 160 by 70.
   const Rect places[] = { { 0, 0, 320, 200 }, { 40, 30, 360, 230 }, { 40, 30, 200, 100 } };
   for (const Rect &r : places) {
      XDoubles_DefineWindow(2, 0x1234, 0, r);
      ASSERT_TRUE(GLHost_CreateHostWindow(&SWBWindow_Get(2)->info, 0));
      EXPECT_EQ(live, 1u);
      uint64 host = 0, surface = 0;
      ASSERT_TRUE(GLHost_GetHostWindow(2, &host, &surface));
      EGLint width = -1;
      ulvo_eglQuerySurface(glHostEGLDisplay, (EGLSurface)(uintptr_t)surface, EGL_WIDTH, &width);
      EXPECT_EQ(width, r.right - r.left);
   }
   // Three placements, three pbuffers: even the plain move replaces the surface.
   EXPECT_EQ(create.Calls(), 3u);
   GLHost_DestroyHostWindow(&SWBWindow_Get(2)->info);
   EXPECT_EQ(live, 0u);
}


TEST_F(GLHostTest, GLLockMakesTheContextCurrent)
{
   ASSERT_TRUE(StartEGL());
   EGLContext context = ulvo_eglGetCurrentContext();
   // Kept to tell the default drawable from the window's surface after the lock has changed hands.
   EGLSurface defaultSurface = ulvo_eglGetCurrentSurface(EGL_DRAW);
   ASSERT_NE(context, EGL_NO_CONTEXT);
   XDoubles_DefineWindow(1, 0x77, 0, Rect{ 0, 0, 32, 32 });
   ASSERT_TRUE(GLHost_CreateHostWindow(&SWBWindow_Get(1)->info, GLHOST_WINDOW_CREATE));

   KVRLock_AcquireGL();
   EXPECT_EQ(ulvo_eglGetCurrentContext(), context);
   EXPECT_NE(ulvo_glGetString(GL_VERSION), nullptr);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
   ASSERT_TRUE(GLHost_MakeWindowCurrent(&SWBWindow_Get(1)->info));
   EXPECT_NE(ulvo_eglGetCurrentSurface(EGL_DRAW), defaultSurface);
   KVRLock_ReleaseGL();
   EXPECT_EQ(ulvo_eglGetCurrentContext(), EGL_NO_CONTEXT);

   /* The release forgot the window: the next acquire takes the default drawable. */
   KVRLock_AcquireGL();
   EXPECT_EQ(ulvo_eglGetCurrentContext(), context);
   EXPECT_EQ(ulvo_eglGetCurrentSurface(EGL_DRAW), defaultSurface);
   KVRLock_ReleaseGL();
   GLHost_DestroyHostWindow(&SWBWindow_Get(1)->info);
}


TEST_F(GLHostTest, AcquireWhoseFallbackFailsDies)
{
   ASSERT_TRUE(StartEGL());
   // Without a current context the acquire below has to bind one, which is where the refusal
   // strikes.
   GLHost_ReleaseContext();
   EXPECT_DEATH(
      {
         /* A refusal EGL on Mesa never gives: the handler stands in. */
         GLSlotWrap<ulvo_eglMakeCurrent> fail(
            [](EGLDisplay, EGLSurface, EGLSurface, EGLContext c) {
               // Unbinding still succeeds; binding a real context fails, for the window's drawable
               // and for the fallback alike.
               return c == EGL_NO_CONTEXT ? EGL_TRUE : EGL_FALSE;
            });
         KVRLock_AcquireGL();
      },
      "VERIFY .*kvr/renderers/gl/GLHostEGL.cpp:");
}
