/*
 * test_glHostX11.cpp --
 *
 *    The GLX binding on the suite's Xvfb with Mesa's software renderer:
 *    the driver check, the context versions, sub windows and presenting.
 */

#include <vector>

#include "glTest.h"
#include "ulvoInt.h"

namespace {

// Drives the GLX binding against a real X server and checks it from both sides: the log and state
// the binding leaves, and the windows as the server reports them through the helpers here.
// StartGLX brings the binding up for tests that need no wrapper during startup. The others call
// UseConsole, set DISPLAY, read the config and run GLHost_InitGL by hand, so that a wrapper can be
// placed before GLHost_Init. X requests are buffered, so tests call KVRXlib_XSync before they look
// at a window that was moved, destroyed or drawn to.
Display *
Console(void)
{
   return XConnection_GetConsoleDisplay();
}


/* A mapped plain window of the console display standing for a host window. */
Window
MakeHostWindow(int width, int height)
{
   Display *d = Console();
   Window w = KVRXlib_XCreateSimpleWindow(d, KVRXlib_DefaultRootWindow(d), 0, 0, width, height,
                                          0, 0, 0);
   // A sub window is viewable only if its ancestors are mapped too, which the IsViewable check in
   // SubWindows relies on.
   KVRXlib_XMapWindow(d, w);
   // Waits until the server has handled the requests, so the window exists before its id is passed
   // on.
   KVRXlib_XSync(d, False);
   return w;
}


std::vector<Window>
Children(Window w)
{
   Window root, parent, *children = NULL;
   unsigned int n = 0;
   std::vector<Window> out;
   // A failed query gives an empty vector, the same as a window without children. The array
   // belongs to Xlib and is freed after the copy.
   if (KVRXlib_XQueryTree(Console(), w, &root, &parent, &children, &n)) {
      out.assign(children, children + n);
      KVRXlib_XFree(children);
   }
   return out;
}


// If the query fails, the zeroed struct is returned. The your_event_mask field holds what this
// connection selected on the window, not what other clients did.
XWindowAttributes
Attributes(Window w)
{
   XWindowAttributes a = {};
   KVRXlib_XGetWindowAttributes(Console(), w, &a);
   return a;
}


std::string
Name(Window w)
{
   XTextProperty text = {};
   std::string out;
   // XGetWMName is called directly and not through a KVRXlib wrapper, so the Xlib lock is taken by
   // hand. There must be no early return before the unlock.
   MXUser_AcquireRecLock(kvrLocks.kvrXlibLock);
   if (XGetWMName(Console(), w, &text) && text.value != NULL) {
      // The length comes from nitems, not from a terminator.
      out.assign((const char *)text.value, text.nitems);
      XFree(text.value);
   }
   KVRXlib_Unlock();
   return out;
}

} // namespace


class GLHostX11Test : public GLTest {};


TEST_F(GLHostX11Test, MesaDriverIsRefusedByDefault)
{
   // The key has to be switched off explicitly: with no settings StartGLX lets this driver
   // through, as the Default row below shows.
   ASSERT_FALSE(StartGLX({ { "kvr.gl.allowUnsupportedDrivers", "FALSE" } }));
   std::string display = server->Display();
   // The driver lines may be logged more than once, so they are checked for at least one
   // occurrence; the final error must appear exactly once.
   EXPECT_GE(Count("GLHostX11: DISPLAY: \"" + display + "\" has an unsupported driver.\n"), 1u);
   EXPECT_GE(Count("GLHostX11: GLX ClientString: Mesa Project and SGI\n"), 1u);
   EXPECT_GE(Count("GLHostX11: Disabling 3D on this display due to presence of an unsupported "
                   "graphics driver.\n"), 1u);
   EXPECT_GE(Count("GLHostX11: Set the config option kvr.gl.allowUnsupportedDrivers=TRUE to "
                   "override.\n"), 1u);
   EXPECT_EQ(Count("GLHostX11: GLX_Init error: No X11 Display is available!\n"), 1u);
   // A refused display must not stay behind as the rendering display.
   EXPECT_EQ(XConnection_GetRenderingDisplay(), nullptr);
   EXPECT_FALSE(GLHost_IsInitialized());
}


struct ContextCase {
   const char *name;
   std::map<std::string, std::string> settings;
   const char *created;
   const char *disallowed;       /* NULL: none */
};

// The rows show the order of the attempts. Without the compatibility profile, 4.4 compatibility is
// skipped and 4.4 core is taken. Without robustness, even the robust 3.2 core row is passed over
// before the plain 4.4 one is reached, so robust rows come before plain ones. Either of the two
// driver keys is enough to admit Mesa.
const ContextCase contextCases[] = {
   { "Default", {},
     "GLHostX11: Created context with GL 4.4, core: 0, robust: 1, resetStrategy: "
     "NO_NOTIFICATION\n", NULL },
   { "BlacklistedAllowsToo", { { "kvr.gl.allowUnsupportedDrivers", "FALSE" },
                               { "kvr.gl.allowBlacklistedDrivers", "TRUE" } },
     "GLHostX11: Created context with GL 4.4, core: 0, robust: 1, resetStrategy: "
     "NO_NOTIFICATION\n", NULL },
   { "NoCompatProfile", { { "kvr.gl.allowCompatProfile", "FALSE" } },
     "GLHostX11: Created context with GL 4.4, core: 1, robust: 1, resetStrategy: "
     "NO_NOTIFICATION\n",
     "GLHostX11: Disallowed context with GL 4.4 core: 0, robust: 1\n" },
   { "NoRobustness", { { "kvr.gl.useArbRobustness", "FALSE" } },
     "GLHostX11: Created context with GL 4.4, core: 0, robust: 0, resetStrategy: "
     "NO_NOTIFICATION\n",
     "GLHostX11: Disallowed context with GL 3.2 core: 1, robust: 1\n" },
};

class GLHostX11ContextTest : public GLHostX11Test,
                             public testing::WithParamInterface<ContextCase> {};

TEST_P(GLHostX11ContextTest, CreatesFirstAllowedRow)
{
   const ContextCase &c = GetParam();
   ASSERT_TRUE(StartGLX(c.settings));
   EXPECT_EQ(Count("GLRenderer: Running on an unsupported driver. \n"), 1u);
   EXPECT_EQ(Count("GLHostX11: Found direct rendering display \"" + server->Display() + "\"\n"),
             1u);
   // The display test's own context logs a different version line, so the full line counts once
   // while the prefix below counts twice.
   EXPECT_EQ(Count(c.created), 1u);
   EXPECT_EQ(Count("GLHostX11: Created context"), 2u);   /* the test context and this one */
   if (c.disallowed != NULL) {
      EXPECT_EQ(Count(c.disallowed), 1u);
   }
   EXPECT_NE(ulvo_glXGetCurrentContext(), nullptr);
   EXPECT_TRUE(ulvoExt_GLX_ARB_create_context_profile.supported);
   // This driver lacks the extension, which is why SwapControlWarningOncePerProcess can expect its
   // warning.
   EXPECT_FALSE(ulvoExt_GLX_EXT_swap_control.supported);
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, GLHostX11ContextTest, testing::ValuesIn(contextCases),
                         [](const testing::TestParamInfo<ContextCase> &i) {
                            return std::string(i.param.name);
                         });


TEST_F(GLHostX11Test, GLXVersionCheck)
{
   struct Row {
      int major, minor;
      bool ok;
   };
   // 2.0 must pass although its minor number is below 3: the minor counts only when the major is
   // 1.
   const Row rows[] = { { 1, 2, false }, { 1, 3, true }, { 2, 0, true } };
   using Version = GLSlotWrap<ulvo_glXQueryVersion>;
   UseConsole(*server);
   setenv("DISPLAY", server->Display().c_str(), 1);
   ReadConfig({ { "kvr.gl.allowUnsupportedDrivers", "TRUE" } });
   // Startup is spelled out here so that the version handler is in place before GLHost_Init asks
   // for the version.
   ASSERT_TRUE(GLHost_InitGL());
   for (const Row &r : rows) {
      /* Versions of servers other than the suite's Xvfb: the handler answers. */
      Version version([&](Display *, int *major, int *minor) -> int {
         *major = r.major;
         *minor = r.minor;
         return True;
      });
      EXPECT_EQ(GLHost_Init(TRUE), r.ok) << r.major << "." << r.minor;
      // Called after refused versions too, so the next row starts from a stopped binding.
      GLHost_Exit();
   }
   EXPECT_GE(Count("GLHostX11: DISPLAY: \"" + server->Display() + "\" only supports GLX 1.2, "
                   "GLBE requires GLX 1.3 or higher.\n"), 1u);
   EXPECT_EQ(Count("only supports GLX 1.3"), 0u);
}


TEST_F(GLHostX11Test, WithoutProfilesOnlyTheBasicList)
{
   // With the profile extension off, the versioned requests fail, compatibility and core alike,
   // and so does the start as a whole.
   ASSERT_FALSE(StartGLX({ { "ulvo.GLX_ARB_create_context_profile", "0" } }));
   EXPECT_EQ(Count("GLHostX11: Failed to create context with GL 4.4 core: 0, robust: 1\n"), 1u);
   EXPECT_EQ(Count("GLHostX11: Failed to create context with GL 3.2 core: 1, robust: 0\n"), 1u);
   // FALSE asks for the basic context. It succeeds after the failed start without another
   // GLHost_InitGL.
   ASSERT_TRUE(GLHost_Init(FALSE));
   EXPECT_EQ(Count("GLHostX11: Created context with GL 2.1, core: 0, robust: 0, "
                   "resetStrategy: NO_NOTIFICATION\n"), 3u);   /* two tests, one context */
}


TEST_F(GLHostX11Test, FailureBeforeTheInvisibleWindowDropsTheDisplay)
{
   using Configs = GLSlotWrap<ulvo_glXChooseFBConfig>;
   UseConsole(*server);
   setenv("DISPLAY", server->Display().c_str(), 1);
   ReadConfig({ { "kvr.gl.allowUnsupportedDrivers", "TRUE" } });
   ASSERT_TRUE(GLHost_InitGL());
   /* The display test's context gets its configs; the real context none. */
   Configs configs([](Display *d, int screen, const int *attribs, int *n) -> GLXFBConfig * {
      // The call being handled is already counted, so the first one sees 1 and is forwarded. Later
      // calls get NULL, as if no config matched.
      return Configs::Calls() == 1 ? Configs::Real()(d, screen, attribs, n) : NULL;
   });
   EXPECT_FALSE(GLHost_Init(TRUE));
   EXPECT_EQ(Count("GLHostX11: Couldn't find a suitable FBConfig while creating context.\n"), 1u);
   EXPECT_EQ(XConnection_GetRenderingDisplay(), nullptr);
   // The failed start must give back its reference on the display as well as the display itself.
   EXPECT_EQ(XConnection_GetRenderingRef()->refs, 0u);
}


TEST_F(GLHostX11Test, SwapControlWarningOncePerProcess)
{
   const std::string warning = "GLHostX11: GLXContextSwitch This driver doesn't support "
                               "EXT_swap_control or MESA_swap_control. Buffer swap interval is "
                               "using system default value.\n";
   ASSERT_TRUE(StartGLX());
   EXPECT_EQ(Count(warning), 1u);
   // Each acquire makes the context current again, and none of these switches may repeat the
   // warning.
   for (int i = 0; i < 3; i++) {
      KVRLock_AcquireGL();
      KVRLock_ReleaseGL();
   }
   GLHost_Exit();
   // A restart in the same process creates a new context, yet the count stays at one.
   ASSERT_TRUE(GLHost_Init(TRUE));
   EXPECT_EQ(Count(warning), 1u);
}


TEST_F(GLHostX11Test, SubWindows)
{
   ASSERT_TRUE(StartGLX());
   ASSERT_TRUE(GLHost_CanPresent());
   Window host = MakeHostWindow(640, 480);
   // The flag makes hostOrigin, set below, the position of the sub window inside the host window.
   // Window 9 shares the host to test the lookup.
   XDoubles_DefineWindow(3, host, SWB_WINDOW_HAS_HOST_ORIGIN, Rect{ 0, 0, 200, 100 });
   XDoubles_DefineWindow(9, host, 0, Rect{ 0, 0, 50, 50 });
   SWBWindowInfo *info = &SWBWindow_Get(3)->info;
   info->hostOrigin = Point{ 10, 20 };

   ASSERT_TRUE(GLHost_CreateHostWindow(info, GLHOST_WINDOW_CREATE));
   std::vector<Window> children = Children(host);
   ASSERT_EQ(children.size(), 1u);
   Window sub = children[0];
   EXPECT_EQ(Name(sub), "KVRWindow#3");
   XWindowAttributes a = Attributes(sub);
   EXPECT_EQ(a.map_state, IsViewable);
   EXPECT_EQ(a.x, 10);
   EXPECT_EQ(a.y, 20);
   EXPECT_EQ(a.width, 200);
   EXPECT_EQ(a.height, 100);
   EXPECT_EQ(a.your_event_mask, 0x28000);
   // Creating the sub window also selects events on the host window; the selection must be gone
   // once the last sub window is destroyed.
   EXPECT_EQ(Attributes(host).your_event_mask, 0x60007D);

   uint64 hostOut = 0, subOut = 0;
   ASSERT_TRUE(GLHost_GetHostWindow(3, &hostOut, &subOut));
   EXPECT_EQ(hostOut, host);
   EXPECT_EQ(subOut, sub);

   /* Neither flag: nothing changes. The geometry flag moves and resizes. */
   info->hostOrigin = Point{ 30, 40 };
   info->hostWidth = 300;
   info->hostHeight = 150;
   // The record already holds the new origin and size, so the call has something to apply, but 0x4
   // carries neither the create nor the geometry flag.
   EXPECT_TRUE(GLHost_CreateHostWindow(info, 0x4));
   KVRXlib_XSync(Console(), False);
   EXPECT_EQ(Attributes(sub).x, 10);
   EXPECT_EQ(Attributes(sub).width, 200);
   EXPECT_TRUE(GLHost_CreateHostWindow(info, GLHOST_WINDOW_GEOMETRY));
   KVRXlib_XSync(Console(), False);
   a = Attributes(sub);
   EXPECT_EQ(a.x, 30);
   EXPECT_EQ(a.y, 40);
   EXPECT_EQ(a.width, 300);
   EXPECT_EQ(a.height, 150);
   // The window was moved and resized in place; a second child would mean it had been created
   // anew.
   EXPECT_EQ(Children(host).size(), 1u);

   /* Equal host handles: the lower id; an unknown handle: none. */
   ASSERT_TRUE(GLHost_CreateHostWindow(&SWBWindow_Get(9)->info, GLHOST_WINDOW_CREATE));
   EXPECT_EQ(GLHost_FindWindowByHostWindow(host), 3u);
   EXPECT_EQ(GLHost_FindWindowByHostWindow(0xABCDEF), GLHOST_NO_WINDOW);

   // Both windows have to go before the host's child list and event mask are checked.
   GLHost_DestroyHostWindow(&SWBWindow_Get(9)->info);
   GLHost_DestroyHostWindow(info);
   KVRXlib_XSync(Console(), False);
   EXPECT_TRUE(Children(host).empty());
   EXPECT_EQ(Attributes(host).your_event_mask, 0);
   EXPECT_FALSE(GLHost_GetHostWindow(3, &hostOut, &subOut));
   EXPECT_EQ(GLHost_FindWindowByHostWindow(host), GLHOST_NO_WINDOW);
   GLHost_StopPresenting();
}


TEST_F(GLHostX11Test, PresentsIntoTheSubWindow)
{
   ASSERT_TRUE(StartGLX());
   ASSERT_TRUE(GLHost_CanPresent());
   Window host = MakeHostWindow(320, 240);
   XDoubles_DefineWindow(0, host, 0, Rect{ 0, 0, 320, 240 });
   SWBWindowInfo *info = &SWBWindow_Get(0)->info;
   ASSERT_TRUE(GLHost_CreateHostWindow(info, GLHOST_WINDOW_CREATE));

   KVRLock_AcquireGL();
   // The drawable the lock binds by default, kept to compare with the one after the next acquire.
   GLXDrawable invisible = ulvo_glXGetCurrentDrawable();
   ASSERT_TRUE(GLHost_MakeWindowCurrent(info));
   uint64 hostOut = 0, sub = 0;
   ASSERT_TRUE(GLHost_GetHostWindow(0, &hostOut, &sub));
   // The sub window's X id serves directly as the GLX drawable.
   EXPECT_EQ(ulvo_glXGetCurrentDrawable(), sub);
   ulvo_glViewport(0, 0, 320, 240);
   ulvo_glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
   ulvo_glClear(GL_COLOR_BUFFER_BIT);
   GLHost_SwapBuffers(info);
   // Completes the GL work while the context is still current, before the pixel is read from the
   // server.
   ulvo_glFinish();
   KVRLock_ReleaseGL();
   EXPECT_EQ(ulvo_glXGetCurrentContext(), nullptr);

   KVRXlib_XSync(Console(), False);
   // Read through the X server by window name, so this proves that the swap reached the visible
   // window and not merely the back buffer.
   EXPECT_EQ(WindowPixel(*server, "KVRWindow#0", 10, 10), "#00FF00");

   /* The next acquire is on the invisible window again. */
   KVRLock_AcquireGL();
   EXPECT_EQ(ulvo_glXGetCurrentDrawable(), invisible);
   KVRLock_ReleaseGL();
   GLHost_DestroyHostWindow(info);
   GLHost_StopPresenting();
}
