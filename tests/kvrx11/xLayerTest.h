/*
 * xLayerTest.h --
 *
 *    The fixture of the X layer's connection, server-information and
 *    pump tests: a private Xvfb for the suite, the configuration read from
 *    settings that a case gives, the log of module "kvr" at every debug
 *    level, the fake core with its poll clock, the doubles of the modules
 *    above and the connection component initialised per case.
 */

#ifndef X_LAYER_TEST_H
#define X_LAYER_TEST_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakeCore.h"
#include "hidKeymap.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrGamingMouse.h"
#include "kvrMemMgr.h"
#include "kvrX.h"
#include "kvrXlib.h"
#include "logCapture.h"
#include "msg.h"
#include "pollLoop.h"
#include "preference.h"
#include "xConnection.h"
#include "xDoubles.h"
#include "xInfo.h"
#include "xvfbServer.h"

class XLayerTest : public testing::Test {
protected:
   static void SetUpTestSuite()
   {
      KVRLock_Init();
      HIDKeymap_Init();
      KVRXlib_Init();
      server = new XvfbServer;
      server->Start();
   }

   static void TearDownTestSuite()
   {
      delete server;
      server = nullptr;
      KVRXlib_Exit();
      KVRLock_Exit();
   }

   void SetUp() override
   {
      ASSERT_TRUE(server->Running()) << server->Problem();
      FakeCore_Reset();
      FakeCore_InstallPollClock();
      XDoubles_Reset();
      KVRGamingMouse_PowerOn();     /* the mouse in absolute mode */
      KVRMsg_Init();
      hints.clear();
      Msg_CopyCallbacks(&savedMsg);
      MsgCallbackTable table = {};
      table.post = [](MsgSeverity, const char *, const char *) {};
      table.hint = [](Bool, const char *id, const char *text) -> int {
         hints.push_back(std::string(id) + ":" + text);
         return 0;
      };
      Msg_InstallCallbacks(&table);
      Preference_Exit();
      ASSERT_TRUE(Preference_CreateStateSystemOnly());
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
      Log_SetModuleLevel(LOG_MODULE_KVR, LOG_LEVEL_DEBUG_15);
      log.prefixFlags = 0;
      ASSERT_TRUE(log.AttachAlone());
      ReadConfig({});
      XConnection_Init();
   }

   void TearDown() override
   {
      if (xinfo.open) {
         XInfo_Close();
      }
      XConnection_Exit();
      Log_SetModuleLevel(LOG_MODULE_KVR, -1);
      Log_RemoveAllOutputs();
      if (kvrConfig.readOnce) {
         KVRConfig_Free();
      }
      Preference_Exit();
      KVRMemMgr_Exit();
      KVRMsg_Exit();
      Msg_InstallCallbacks(&savedMsg);
      Poll_Shutdown();
      FakeCore_Reset();
   }

   /* Sets the settings and reads the configuration record again. */
   void ReadConfig(const std::map<std::string, std::string> &settings)
   {
      for (const auto &kv : settings) {
         ASSERT_TRUE(Preference_SetFromString((kv.first + "=" + kv.second).c_str(), TRUE))
            << kv.first;
      }
      if (kvrConfig.readOnce) {
         KVRConfig_Free();
      }
      KVRConfig_Read();
   }

   /* The console display comes from the control channel's display string. */
   void UseConsole(const XvfbServer &s) { fakeCore.x11Display = s.Display(); }

   /* One run of the event pump under its locks, after reading what the server sent. */
   static void Pump()
   {
      Display *display = XConnection_GetConsoleDisplay();
      if (display != NULL) {
         KVRXlib_XSync(display, False);
      }
      MXUser_AcquireExclLock(kvrLocks.kvrHostEventsLock);
      KVRLock_Acquire();
      KVRX_ProcessEvents();
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
      MXUser_ReleaseExclLock(kvrLocks.kvrHostEventsLock);
   }

   /*
    * "#RRGGBB" of a pixel of the first window of that name on a server,
    * read by ImageMagick; what it printed when there is no such pixel.
    */
   static std::string WindowPixel(const XvfbServer &s, const std::string &name, int x, int y)
   {
      std::string id = s.Run("xdotool search --name '" + name + "' | head -1");
      while (!id.empty() && id.back() == '\n') {
         id.pop_back();
      }
      std::string out = s.Run("import -window " + id + " -crop 1x1+" + std::to_string(x) +
                              "+" + std::to_string(y) + " -depth 8 txt:- 2>/dev/null");
      /* After the header line: "0,0: (...)  #RRGGBB  srgb(...)". */
      size_t line = out.find('\n');
      size_t hash = line == std::string::npos ? line : out.find('#', line);
      return hash == std::string::npos ? out : out.substr(hash, 7);
   }

   bool Logged(const std::string &needle) { return !log.Matching(needle).empty(); }

   static XvfbServer *server;
   static std::vector<std::string> hints;
   LogCapture log{ "capture", LOG_LEVEL_DEBUG_15 };
   MsgCallbackTable savedMsg{};
};

#endif /* X_LAYER_TEST_H */
