/*
 * glRendererFixture.h --
 *
 *    The GL renderer started and stopped through its own table, installed
 *    as the render dispatch installs it: on EGL, or on GLX over the
 *    suite's Xvfb display with any host driver allowed. The render
 *    operations are powered on around every case.
 */

#ifndef GL_RENDERER_FIXTURE_H
#define GL_RENDERER_FIXTURE_H

#include <stdlib.h>

#include <map>
#include <string>

#include "glTest.h"
#include "GLRenderer.h"
#include "kvrRenderOps.h"
#include "kvrRendererCaps.h"

class GLRendererFixture : public GLTest {
protected:
   void SetUp() override
   {
      GLTest::SetUp();
      KVRRenderOps_PowerOn();
   }

   void TearDown() override
   {
      Stop();
      KVRRenderOps_PowerOff();
      GLTest::TearDown();
   }

   /* Reads the settings and starts the renderer; false when it refused. */
   bool Start(std::map<std::string, std::string> settings = {}, bool egl = true)
   {
      if (egl) {
         settings.emplace("kvr.gl.enableEGL", "TRUE");
      } else {
         UseConsole(*server);
         setenv("DISPLAY", server->Display().c_str(), 1);
         settings.emplace("kvr.gl.allowUnsupportedDrivers", "TRUE");
      }
      ReadConfig(settings);
      KVRRenderOps_InstallRenderer(&GLRendererOps);
      installed = true;
      caps = {};
      bool ok = GLRendererOps.startRenderer(&caps);
      PinLibraries();   /* the stop unloads them */
      if (!ok) {
         KVRRenderOps_Uninstall();
         installed = false;
      }
      return ok;
   }

   void Stop()
   {
      if (installed) {
         GLRendererOps.stopRenderer();
         KVRRenderOps_Uninstall();
         installed = false;
      }
   }

   KVRRendererCaps caps{};
   bool installed = false;   /* the renderer is installed and started */
};

#endif // GL_RENDERER_FIXTURE_H
