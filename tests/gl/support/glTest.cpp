/*
 * glTest.cpp --
 *
 *    The GL tests' fixture.
 */

#include <stdio.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>

#include "glTest.h"
#include "glLibraries.h"
#include "GLManager.h"
#include "kvrMemMgr.h"
#include "kvrRenderOps.h"
#include "ulvoInt.h"


// Brings the GL host up for a case and takes it down again. StartEGL and StartGLX differ in
// settings and display, then both read the configuration before Start creates the context, on
// which StartManager can build. TearDown unwinds in reverse: manager, host binding, GL library,
// windows, X layer.
void
GLTest::SetUpTestSuite()
{
   /* Mesa's EGL without a window system: contexts and pbuffers only. */
   setenv("EGL_PLATFORM", "surfaceless", 1);
   XLayerTest::SetUpTestSuite();
}


void
GLTest::PinLibraries()
{
   GLTest_PinLibraries();
}


void
GLTest::TearDown()
{
   // Pinning affects only libraries that are still loaded, so it has to come before the unload
   // below.
   GLTest_PinLibraries();
   StopManager();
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
   // emplace keeps an existing key, so a case that passes its own value for this setting wins.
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


void
GLTest::ReserveRenderer(bool on)
{
   // The two lines swap pools with the direction: on reserves GLRENDERER, then GLTRANSIENT; off
   // releases GLTRANSIENT first, then GLRENDERER.
   KVRMemMgr_SetPoolReserved(on ? KVRMEMPOOL_GLRENDERER : KVRMEMPOOL_GLTRANSIENT, on);
   KVRMemMgr_SetPoolReserved(on ? KVRMEMPOOL_GLTRANSIENT : KVRMEMPOOL_GLRENDERER, on);
}


std::string
GLTest::BusyPool()
{
   static const uint32 kGLPools[] = {
      KVRMEMPOOL_GLRENDERER, KVRMEMPOOL_GLFBO, KVRMEMPOOL_GLSHADER, KVRMEMPOOL_GLCONTEXTMUX,
      KVRMEMPOOL_GLCONTEXTMUXCTX, KVRMEMPOOL_GLTEXTUREVIEW, KVRMEMPOOL_GLSURFACE,
      KVRMEMPOOL_GLSAMPLER, KVRMEMPOOL_GLQUERY, KVRMEMPOOL_GLSTREAMOUT, KVRMEMPOOL_GLBUFFER,
      KVRMEMPOOL_GLBLENDSTATE, KVRMEMPOOL_GLTRANSIENT,
   };
   for (uint32 pool : kGLPools) {
      if (KVRMemMgr_GetPoolActive(pool) != 0) {
         return KVRMemMgr_PoolName(pool);
      }
   }
   return "";
}


bool
GLTest::StartManager()
{
   // The flag is set before GLManager_Init, so StopManager still undoes power and reservations
   // when the init fails, and a retry doesn't take them twice.
   if (!managerPowered) {
      KVRRenderOps_PowerOn();
      ReserveRenderer(true);
      managerPowered = true;
   }
   return GLManager_Init();
}


void
GLTest::StopManager()
{
   if (glManager.initialised) {
      GLManager_Destroy();
   }
   if (managerPowered) {
      ReserveRenderer(false);
      KVRRenderOps_PowerOff();
      managerPowered = false;
   }
}


void
GLTest::ExpectInFreshProcess(const std::map<std::string, std::string> &env,
                             const std::function<std::string()> &body)
{
   /* This death-test style re-executes the test binary for the child. */
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // The child reports through its exit code: an empty string gives 0, anything else 1, with the
   // text on stderr. _exit skips the exit handlers.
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
