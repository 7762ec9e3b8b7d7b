/*
 * glTest.cpp --
 *
 *    The GL tests' fixture.
 */

#include <dlfcn.h>
#include <stdio.h>
#include <unistd.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>

#include "glTest.h"
#include "GLManager.h"
#include "ulvoInt.h"


/*
 * llvmpipe's code generator registers the unwind tables of every shader it
 * compiles with the C runtime's unwinder. With the sanitiser unwinding
 * slowly on every allocation (as scripts/test runs it), the unwinder then
 * allocates while it holds its own lock, that allocation unwinds, and the
 * test deadlocks at its first shader. Shader code never unwinds, so the GL
 * tests keep these registrations from the unwinder (the link exports both
 * to the GL libraries).
 */
extern "C" void
__register_frame(void *)
{
}


extern "C" void
__deregister_frame(void *)
{
}


void
GLTest::SetUpTestSuite()
{
   /* Mesa's EGL without a window system: contexts and pbuffers only. */
   setenv("EGL_PLATFORM", "surfaceless", 1);
   XLayerTest::SetUpTestSuite();
}


namespace {

/*
 * Keeps the GL stack's libraries loaded after the loader closes them, so
 * that the leak report at exit can name them (their own once-only
 * allocations are suppressed by module in scripts/lsan.supp).
 */
void
PinGLLibraries(void)
{
   dl_iterate_phdr(
      [](struct dl_phdr_info *info, size_t, void *) -> int {
         static const char *const parts[] = { "_dri.so", "libGL", "libEGL", "libglapi",
                                              "libLLVM", "libgbm", "libGLdispatch" };
         for (const char *part : parts) {
            if (info->dlpi_name != NULL && strstr(info->dlpi_name, part) != NULL) {
               dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
               break;
            }
         }
         return 0;
      },
      NULL);
}

} // namespace


void
GLTest::PinLibraries()
{
   PinGLLibraries();
}


void
GLTest::TearDown()
{
   PinGLLibraries();
   GLHost_Exit();
   Ulvo_UnloadGL();
   XDoubles_RemoveWindows();
   XLayerTest::TearDown();
}


bool
GLTest::Start(bool want3D)
{
   if (!GLHost_InitGL() || !GLHost_Init(want3D)) {
      return false;
   }
   Ulvo_InitContext(FALSE, "GLRenderer: ");
   return true;
}


bool
GLTest::StartEGL(std::map<std::string, std::string> settings, bool want3D)
{
   settings.emplace("kvr.gl.enableEGL", "TRUE");
   ReadConfig(settings);
   return Start(want3D);
}


bool
GLTest::StartGLX(std::map<std::string, std::string> settings, bool want3D)
{
   UseConsole(*server);
   setenv("DISPLAY", server->Display().c_str(), 1);
   settings.emplace("kvr.gl.allowUnsupportedDrivers", "TRUE");
   ReadConfig(settings);
   return Start(want3D);
}


bool
GLTest::StartManager()
{
   glManager = {};
   GLManagerSetVendorFlags();
   if (!GLManagerCheckCaps()) {
      return false;
   }
   GLState_Init();
   GLQuirk_Check();
   return true;
}


void
GLTest::ExpectInFreshProcess(const std::map<std::string, std::string> &env,
                             const std::function<std::string()> &body)
{
   /* This death-test style re-executes the test binary for the child. */
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT(
      {
         for (const auto &e : env) {
            setenv(e.first.c_str(), e.second.c_str(), 1);
         }
         std::string failures = body();
         fputs(failures.c_str(), stderr);
         fflush(stderr);
         _exit(failures.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
