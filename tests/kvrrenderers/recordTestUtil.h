/*
 * recordTestUtil.h --
 *
 *    What the replay-file tests and the recorder tests start alike: a
 *    scratch folder that becomes the current one (the replay file is
 *    written there), the fake core with its clock, the locks, system
 *    preferences, the memory pools and the window builder.
 */

#ifndef RECORD_TEST_UTIL_H
#define RECORD_TEST_UTIL_H

#include <string.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "fakeCore.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "kvrRenderRecordInt.h"
#include "logCapture.h"
#include "posixTestUtil.h"
#include "preference.h"
#include "renderMainInt.h"
#include "swb.h"
#include "swbInt.h"

class RecordingFixture : public testing::Test {
protected:
   explicit RecordingFixture(const char *prefix) : dir(prefix) {}

   /* Into the scratch folder, then the core, preferences and pools; kvrConfig zeroed when asked. */
   void StartCore(bool clearConfig)
   {
      ASSERT_FALSE(dir.Path().empty());
      char cwd[4096];
      ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
      oldCwd = cwd;
      ASSERT_EQ(chdir(dir.Path().c_str()), 0);

      FakeCore_Reset();
      FakeCore_InstallPollClock();
      KVRLock_Init();
      if (kvrConfig.readOnce) {
         KVRConfig_Free();
      }
      if (clearConfig) {
         memset(&kvrConfig, 0, sizeof kvrConfig);
      }
      Preference_Exit();
      ASSERT_TRUE(Preference_CreateStateSystemOnly());
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
      renderMainState.maxTextureSize = 4096;
      fakeCore.hooks.getWindowOverlay = [](SWBWinOverlayBitmap *b) {
         SWBWinOverlay_SetDefaultBitmap(b);
      };
   }

   /* The log captured alone, the window builder up and no recording state. */
   void StartWindows()
   {
      log.prefixFlags = 0;
      ASSERT_TRUE(log.AttachAlone());
      SWB_Init();
      memset(&kvrRenderRecordState, 0, sizeof kvrRenderRecordState);
   }

   TempDir dir;
   std::string oldCwd;
   LogCapture log;
};

#endif /* RECORD_TEST_UTIL_H */
