/*
 * glTest.h --
 *
 *    The fixture of the GL tests: the X layer's fixture (a private Xvfb for
 *    the suite, the configuration from a case's settings, the log of module
 *    "kvr" at every level, the fake core and the window table of the window
 *    builder's doubles) with the GL host on Mesa's software renderer: EGL
 *    on the surfaceless platform, or GLX on the suite's Xvfb. Each case
 *    leaves the GL manager stopped, the host binding exited and the GL
 *    library unloaded.
 */

#ifndef GL_TEST_H
#define GL_TEST_H

#include <functional>
#include <map>
#include <string>

#include "xLayerTest.h"

#include "GLHost.h"
#include "glSlotWrap.h"

class GLTest : public XLayerTest {
protected:
   static void SetUpTestSuite();
   void TearDown() override;

   /*
    * The renderer start's first steps on the configuration read: the
    * libraries, the context, the facts of the context (quietly).
    */
   bool Start(bool want3D);
   /* Reads settings with kvr.gl.enableEGL on, loads EGL and GL, creates the context. */
   bool StartEGL(std::map<std::string, std::string> settings = {}, bool want3D = true);
   /*
    * The suite's Xvfb as console display and $DISPLAY, then settings (with
    * kvr.gl.allowUnsupportedDrivers on unless they say otherwise), the GL
    * library and the GLX context.
    */
   bool StartGLX(std::map<std::string, std::string> settings = {}, bool want3D = true);

   /*
    * Keeps the GL libraries loaded now, for a case whose code unloads them
    * before the fixture does (a renderer's stop), so that the leak report
    * can name them.
    */
   static void PinLibraries();

   /*
    * The GL manager's start on the current context as the renderer's start
    * runs it: the render operations powered (the scratch target takes its
    * surface id from their pool), the renderer's memory reserved, then
    * GLManager_Init. Configuration read before it applies. TearDown (or
    * StopManager) undoes it; a case may start it again after a stop.
    */
   bool StartManager();
   /*
    * GLManager_Destroy when the manager runs, then the reservations and the
    * render operations; nothing when StartManager did not run.
    */
   void StopManager();
   /* Reserves the renderer's two memory pools, or releases them, as its start and stop do. */
   static void ReserveRenderer(bool on);
   /* The first of the GL renderer's memory pools that still holds memory, or "". */
   static std::string BusyPool();

   /*
    * Runs body in a fresh process of the test with env set, for what the
    * GL libraries and the renderer decide once per process; body answers
    * what went wrong, nothing when all went right.
    */
   void ExpectInFreshProcess(const std::map<std::string, std::string> &env,
                             const std::function<std::string()> &body);

   /* The lines of the log whose text contains needle. */
   size_t Count(const std::string &needle) { return log.Matching(needle).size(); }

private:
   bool managerPowered = false;
};

#endif /* GL_TEST_H */
