/*
 * pixelsSuite.h --
 *
 *    What every end-to-end pixels suite shares: the lock set, the keymaps
 *    and the serialised Xlib layer once per suite with a private Xvfb,
 *    and each case's log of module "kvr" at every level, captured alone.
 */

#ifndef PIXELS_SUITE_H
#define PIXELS_SUITE_H

#include <string>

#include <gtest/gtest.h>

#include "hidKeymap.h"
#include "kvrXlib.h"
#include "logCapture.h"
#include "xvfbServer.h"
#include "kvrHWinMux.h"
#include "swb.h"

template <typename Base = testing::Test>
class PixelsSuite : public Base {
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

   /* The server runs and the log is captured: the start of each case's SetUp. */
   void StartCase()
   {
      ASSERT_TRUE(server->Running()) << server->Problem();
      Log_SetModuleLevel(LOG_MODULE_KVR, LOG_LEVEL_DEBUG_15);
      log.prefixFlags = 0;
      ASSERT_TRUE(log.AttachAlone());
   }

   /* The end of each case's TearDown. */
   static void StopCase()
   {
      Log_SetModuleLevel(LOG_MODULE_KVR, -1);
      Log_RemoveAllOutputs();
   }

   size_t Count(const std::string &needle) { return log.Matching(needle).size(); }
   bool Logged(const std::string &needle) { return Count(needle) != 0; }

   static inline XvfbServer *server = nullptr;
   LogCapture log{ "capture", LOG_LEVEL_DEBUG_15 };
};

#endif /* PIXELS_SUITE_H */
