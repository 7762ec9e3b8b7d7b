/*
 * The window builder's database glues on the real database engine: the
 * tests write what the user interface would, in batches, and the fake
 * console manager's local path defines the windows in the real window
 * builder.
 */

#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fakeCore.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "logCapture.h"
#include "pollLoop.h"
#include "preference.h"
#include "renderMainInt.h"
#include "swbDoubles.h"
#include "swbInt.h"
#include "swbVmdb.h"
#include "vmdbCtx.h"
#include "vmdbPoll.h"

namespace {

using Batch = std::vector<std::pair<std::string, std::string>>;

// Runs the window builder's database code against a real database and checks what comes out the
// other end. Tests write transactions through the ui context; the glue listens on the core
// context, and Pump turns the poll loop so that its callbacks run. Windows then reach the real
// window builder through hooks in the fake console manager, and results are read from the window
// list, the recorded calls, the log or the database. SetUp declares the schema before it creates
// the contexts, while each test powers the glue on itself. A derived fixture adds the legacy
// layer, which makes window 0 from the view keys.
const char *const windowKeys[] = {
   "groupId/", "source/rect/left/", "source/rect/top/", "source/rect/right/",
   "source/rect/bottom/", "source/screenId/", "dest/rect/left/", "dest/rect/top/",
   "dest/rect/right/", "dest/rect/bottom/", "dest/hostWindow/window/",
   "dest/hostWindow/surface/", "dest/hostWindow/generation/", "dest/hostOrigin/x/",
   "dest/hostOrigin/y/", "dest/hostWindow/width/", "dest/hostWindow/height/",
   "dest/pixelScale/", "dest/clipRegion/", "mouseUngrabRegion/", "flags/hasHostOrigin/",
   "flags/enableMouse/", "flags/allowKVRGrab/", "flags/isRendering/",
   "flags/limitRefreshRate/", "dest/hostWindow/uiDraws/", "dest/hostWindow/uiMachPort/",
   "overlays/#/source/bitmapId/", "overlays/#/source/alpha/", "overlays/#/dest/rect/left/",
   "overlays/#/dest/rect/top/", "overlays/#/dest/rect/right/",
   "overlays/#/dest/rect/bottom/", "overlays/#/dest/aboveMouse/",
};

// These paths start at kvr/, whereas the list above is relative to one window. A # stands for an
// instance, so kvr/screen/#/size/width/ covers kvr/screen/#0/size/width/. All are declared as
// strings; keys of another type are declared separately in SetUp.
const char *const otherKeys[] = {
   "kvr/screen/#/flags/hasRoot/", "kvr/screen/#/flags/isPrimary/",
   "kvr/screen/#/flags/fullscreenHint/", "kvr/screen/#/size/width/",
   "kvr/screen/#/size/height/", "kvr/screen/#/root/x/", "kvr/screen/#/root/y/",
   "kvr/window/fence/request/", "kvr/window/fence/event/",
   "kvr/windowOverlayBitmap/#/width/", "kvr/windowOverlayBitmap/#/height/",
   "kvr/windowOverlayBitmap/#/isPng/", "kvr/windowOverlayBitmap/#/isDamageOverlay/",
   "kvr/windowOverlayBitmap/#/damageColor/", "kvr/windowOverlayBitmap/#/isFlipped/",
   "kvr/windowOverlayBitmap/#/pitch/", "kvr/windowOverlayBitmap/#/imageSize/",
   "kvr/windowOverlayBitmap/#/deleteMe/", "kvr/x11/display/",
   "kvr/view/val/", "kvr/view/clip/x/", "kvr/view/clip/y/", "kvr/view/clip/width/",
   "kvr/view/clip/height/", "kvr/guestTopology/#/displayID/",
   "kvr/guestTopology/#/isPrimary/", "kvr/guestTopology/#/width/",
   "kvr/guestTopology/#/height/", "kvr/guestTopology/#/positionX/",
   "kvr/guestTopology/#/positionY/", "kvr/virtualScreen/width/",
   "kvr/virtualScreen/height/", "kvr/guestHints/fullscreen/", "kvr/windowSize/width/",
   "kvr/windowSize/height/",
};

// Absolute path with its closing slash. The refusal message for the clip key contains it in full,
// so one test builds its expected text from it.
const char CORE_NODE[] = FAKE_CORE_VMDB_ROOT "kvr/";

class SWBVmdbTest : public testing::Test {
protected:
   void SetUp() override
   {
      FakeCore_Reset();
      FakeCore_InstallPollClock();
      KVRLock_Init();
      if (kvrConfig.readOnce) {
         KVRConfig_Free();
      }
      Preference_Exit();
      ASSERT_TRUE(Preference_CreateStateSystemOnly());
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
      renderMainState.maxTextureSize = 4096;
      swbDoubleDrawable = 0;
      swbDoubleWindowHook = nullptr;
      // The fake console manager passes definitions and destructions on to the real window
      // builder. Without these two hooks the calls would still be counted, but SWBWindow_Get would
      // find no window.
      fakeCore.hooks.defineWindow = [](const SWBWindowInfo *w) { SWBWindow_Define(w); };
      fakeCore.hooks.destroyWindow = [](SWBWindow *w) { SWBWindow_Destroy(w); };
      // Lets KVRFrame_Tick deliver the fence, which the fence test uses to stand for a finished
      // frame.
      fakeCore.tick.signalFence = SWBVmdbSignalFence;
      log.prefixFlags = 0;
      ASSERT_TRUE(log.AttachAlone());
      SWB_Init();

      for (const char *k : windowKeys) {
         ASSERT_GE(FakeCore_VmdbDeclare((std::string("kvr/window/#/") + k).c_str(),
                                        VMDB_TYPE_STRING, NULL), 0) << k;
      }
      for (const char *k : otherKeys) {
         ASSERT_GE(FakeCore_VmdbDeclare(k, VMDB_TYPE_STRING, NULL), 0) << k;
      }
      /* The command's mode names which of its values is given. */
      ASSERT_GE(FakeCore_VmdbDeclare("kvr/cmd/op/setScale/in/mode/", VMDB_TYPE_ONEOF, NULL), 0);
      // "sideways" is declared although the command rejects it, so the write succeeds and the
      // refusal comes from the command, not from the schema.
      for (const char *m : { "scaleFactor/", "targetWidth/", "targetHeight/", "sideways/" }) {
         std::string base = std::string(FAKE_CORE_VMDB_ROOT "kvr/cmd/op/setScale/in/mode/") + m;
         VmdbSchemaDecl decl = {};
         decl.protection = 7;
         decl.type = VMDB_TYPE_INNER;
         ASSERT_GE(VmdbDb_DeclareSchema(FakeCore_Vmdb(), base.c_str(), &decl), 0) << m;
         // The same declaration is reused with a new type: first the mode as an inner node, then
         // the string value/ below it.
         decl.type = VMDB_TYPE_STRING;
         ASSERT_GE(VmdbDb_DeclareSchema(FakeCore_Vmdb(), (base + "value/").c_str(), &decl),
                   0) << m;
      }
      ASSERT_GE(FakeCore_VmdbDeclare("kvr/windowOverlayBitmap/#/imageData/",
                                     VMDB_TYPE_BINARY, NULL), 0);
      poll = VmdbPoll_Create(POLL_CS_MAIN);
      ASSERT_NE(poll, nullptr);
      ASSERT_EQ(KrVmdb_AllocCtx(NULL, NULL, &core), 0);
      // Only the core context is attached to the poll. The ui context stays separate, so its
      // writes reach the glue as changes made by somebody else.
      ASSERT_EQ(Vmdb_AttachPoll(core, poll), 0);
      ASSERT_EQ(KrVmdb_AllocCtx(NULL, NULL, &ui), 0);
   }

   void TearDown() override
   {
      // Runs for every test, including those that never powered the legacy layer on or have
      // already powered the glue off, so both power-off calls must cope with that.
      SWBVmdbLegacy_PowerOff(core, CORE_NODE);
      SWBVmdb_PowerOff();
      Pump();
      // TearDown also runs after a failed assertion in SetUp, when a context or the poll may still
      // be NULL.
      if (ui != NULL) {
         Vmdb_ReleaseCtx(ui);
      }
      if (core != NULL) {
         Vmdb_ReleaseCtx(core);
      }
      Pump();
      if (poll != NULL) {
         poll->ops->Release(poll);
      }
      // Windows and screens go before SWB_Exit, and the database is reset only after both contexts
      // have been released.
      SWBWindow_DestroyAll();
      SWBScreen_DestroyAll();
      SWB_Exit();
      renderMainState.maxTextureSize = 0;
      KVRMemMgr_Exit();
      if (kvrConfig.readOnce) {
         KVRConfig_Free();
      }
      Preference_Exit();
      FakeCore_ResetVmdb();
      KVRLock_Exit();
      Poll_Shutdown();
   }

   // Left to each test, so that a test can define screens beforehand or look at the state without
   // power.
   void PowerOn() { ASSERT_EQ(SWBVmdb_PowerOn(core, CORE_NODE), 0); }

   void Pump()
   {
      // Several passes, so that work queued by one callback can run in a later pass. The count is
      // fixed and does not wait for the loop to fall idle.
      for (int i = 0; i < 5; i++) {
         Poll_RunLoopTimed(FALSE, NULL, 0, 0);
      }
   }

   /* One transaction of the user interface: sets, and unsets for empty values. */
   void Write(const Batch &batch, bool pump = true)
   {
      // Everything up to the finish is one transaction, which is why the ten keys of a new window
      // lead to a single definition. Entries are applied in order, so a later value for the same
      // key wins.
      ASSERT_EQ(Vmdb_StartTransaction(ui), 0);
      for (const auto &kv : batch) {
         std::string path = "kvr/" + kv.first;
         // The marker is the literal text "<unset>"; an empty string would be written as a value.
         if (kv.second == "<unset>") {
            ASSERT_GE(Vmdb_Unset(ui, path.c_str()), 0) << path;
         } else {
            ASSERT_GE(Vmdb_Set(ui, path.c_str(), kv.second.c_str()), 0) << path;
         }
      }
      ASSERT_GE(Vmdb_FinishTransaction(ui, TRUE), 0);
      // Without the pump the change stays queued until the next one, which lets a test put two
      // transactions in front of the glue at once.
      if (pump) {
         Pump();
      }
   }

   /* The ten keys of a valid window: 100 x 100 of the desktop, 1:1. */
   static Batch WindowKeys(uint32 id, const std::string &hostWindow = "4660")
   {
      // The rendering flag must stay last, because the rendering test changes it through back().
      std::string n = "window/#" + std::to_string(id) + "/";
      return { { n + "source/rect/left/", "0" }, { n + "source/rect/top/", "0" },
               { n + "source/rect/right/", "100" }, { n + "source/rect/bottom/", "100" },
               { n + "dest/rect/left/", "0" }, { n + "dest/rect/top/", "0" },
               { n + "dest/rect/right/", "100" }, { n + "dest/rect/bottom/", "100" },
               { n + "dest/hostWindow/window/", hostWindow },
               { n + "flags/isRendering/", "1" } };
   }

   std::string Get(const std::string &path)
   {
      char buf[256] = "";
      VmdbResult ret = Vmdb_Get(ui, path.c_str(), buf, sizeof buf);
      // A failed read returns its code in angle brackets, so a comparison with the expected value
      // fails and shows the reason.
      return ret == 0 ? std::string(buf) : "<" + std::to_string(ret) + ">";
   }

   /* The console manager's calls, in order. */
   static std::vector<std::string> ConsoleCalls()
   {
      std::vector<std::string> out;
      for (const std::string &c : FakeCore_Calls()) {
         // A search for the last occurrence limited to position 0 is a test for the prefix.
         if (c.rfind("KVRConsoleMgr_", 0) == 0) {
            out.push_back(c);
         }
      }
      return out;
   }

   // Both counts run from the last FakeCore_ClearCalls, not from the last write.
   static size_t Defines() { return FakeCore_CountCalls("KVRConsoleMgr_DefineWindow"); }
   static size_t Destroys() { return FakeCore_CountCalls("KVRConsoleMgr_DestroyWindow"); }

   static SWBScreenInfo *Screen(uint32 id, int32 x, int32 y, uint32 w, uint32 h,
                                uint32 flags = 0)
   {
      SWBScreenInfo s = {};
      s.id = id;
      s.flags = flags;
      s.x = x;
      s.y = y;
      s.width = w;
      s.height = h;
      return SWBScreen_Define(&s);
   }

   // Looks for the text anywhere in everything captured so far, so a line from an earlier step
   // also matches unless the log is cleared in between.
   bool Logged(const std::string &text) { return log.All().find(text) != std::string::npos; }

   VmdbPoll *poll = NULL;
   VmdbCtx *core = NULL;
   VmdbCtx *ui = NULL;
   LogCapture log;
};

} // namespace


TEST_F(SWBVmdbTest, BatchesBecomeDefinitions)
{
   PowerOn();
   Write(WindowKeys(1));
   EXPECT_EQ(Defines(), 1u);
   SWBWindow *w = SWBWindow_Get(1);
   ASSERT_NE(w, nullptr);
   EXPECT_EQ(w->info.hostWindow, 4660u);
   // No host size was written; 100 is taken from the width of the destination rectangle.
   EXPECT_EQ(w->info.hostWidth, 100u);

   /* A second batch merges only its key. */
   Write({ { "window/#1/dest/pixelScale/", "2" } });
   EXPECT_EQ(Defines(), 2u);
   EXPECT_EQ(Destroys(), 0u);
   // Fetched again after each write, because a definition may replace the object behind the
   // earlier pointer.
   w = SWBWindow_Get(1);
   ASSERT_NE(w, nullptr);
   EXPECT_EQ(w->info.pixelScale, 2u);
   EXPECT_EQ(w->info.destRect.right, 100);
   uint32 generation = w->info.generation;

   /* Removed and set again in one batch: a deletion, then a new generation. */
   Write({ { "window/#1/", "<unset>" } }, false);
   FakeCore_ClearCalls();
   Batch again = WindowKeys(1);
   // The removal has to come first in the batch, or it would take the new keys with it.
   again.insert(again.begin(), { "window/#1/", "<unset>" });
   Write(again);
   EXPECT_EQ(ConsoleCalls(), (std::vector<std::string>{ "KVRConsoleMgr_DestroyWindow()",
                                                          "KVRConsoleMgr_DefineWindow()" }));
   w = SWBWindow_Get(1);
   ASSERT_NE(w, nullptr);
   EXPECT_GT(w->info.generation, generation);
   // The scale of 2 set earlier is gone, which shows that the deletion cleared the old values and
   // nothing was merged into them.
   EXPECT_EQ(w->info.pixelScale, 1u);

   /* A new host window or refresh-rate limit destroys and defines again. */
   for (const Batch &b : { Batch{ { "window/#1/dest/hostWindow/window/", "99" } },
                           Batch{ { "window/#1/flags/limitRefreshRate/", "1" } } }) {
      FakeCore_ClearCalls();
      Write(b);
      EXPECT_EQ(ConsoleCalls(), (std::vector<std::string>{ "KVRConsoleMgr_DestroyWindow()",
                                                             "KVRConsoleMgr_DefineWindow()" }));
      EXPECT_NE(SWBWindow_Get(1), nullptr);
   }

   /* An invalid definition destroys the window. */
   FakeCore_ClearCalls();
   // With left at 0 this makes the destination empty, which is invalid. The window is removed
   // instead of keeping its last good definition.
   Write({ { "window/#1/dest/rect/right/", "0" } });
   EXPECT_EQ(SWBWindow_Get(1), nullptr);
   EXPECT_TRUE(Logged("SWBVmdb: Destroy SWB Window Id #1 because an invalid KVRWindow "
                      "definition is received from UI over VMDB.\n"));
}


TEST_F(SWBVmdbTest, AdjustmentClipsAndIgnoredChanges)
{
   PowerOn();
   Batch b = WindowKeys(2);
   // These come after the pairs from WindowKeys and override them. The rectangle runs from -10 to
   // 100, so the host size is 110, while the stored destination is cut off at 0 and keeps its
   // right edge at 100.
   b.push_back({ "window/#2/dest/rect/left/", "-10" });
   b.push_back({ "window/#2/dest/rect/top/", "-10" });
   // A rectangle takes four numbers. The malformed list is logged and dropped, and the window is
   // still defined without a clip.
   b.push_back({ "window/#2/dest/clipRegion/", "1 2 3" });
   b.push_back({ "window/#2/overlays/#1/source/bitmapId/", "5000" });
   // An id out of range is ignored as a window too, so the count below stays at 1.
   b.push_back({ "window/#5000/groupId/", "1" });
   b.push_back({ "window/#2/overlays/#7/source/alpha/", "1" });
   Write(b);
   SWBWindow *w = SWBWindow_Get(2);
   ASSERT_NE(w, nullptr);
   EXPECT_EQ(w->info.destRect.left, 0);
   EXPECT_EQ(w->info.destRect.top, 0);
   EXPECT_EQ(w->info.destRect.right, 100);
   EXPECT_EQ(w->info.hostWidth, 110u);
   EXPECT_EQ(w->info.hostHeight, 110u);
   EXPECT_EQ(w->info.clipRegion, nullptr);
   EXPECT_EQ(w->info.overlays[1].bitmapId, SWB_INVALID_ID);
   EXPECT_TRUE(Logged("SWBVmdb: Couldn't parse malformed clip object for window 2.\n"));
   EXPECT_EQ(SWB_GetNumWindows(), 1u);

   /* A good clip list is kept, and its key's removal is refused. */
   Write({ { "window/#2/dest/clipRegion/", "0 0 10 10" } });
   w = SWBWindow_Get(2);
   ASSERT_NE(w->info.clipRegion, nullptr);
   EXPECT_EQ(w->info.clipRegion->count, 1u);
   Write({ { "window/#2/dest/clipRegion/", "<unset>" } });
   EXPECT_TRUE(Logged("SWBVmdb: Ignoring request to unset VMDB node '" + std::string(CORE_NODE) +
                      "window/#2/dest/clipRegion/' on non-deleted Window #2\n"))
      << log.All();
   EXPECT_NE(SWBWindow_Get(2), nullptr);
}


TEST_F(SWBVmdbTest, ScreensAreWrittenWhenChangedAndRemoved)
{
   // Defined before power-on, so its keys can only come from the glue writing out the screens that
   // already exist.
   Screen(0, 0, 0, 800, 600, SWB_SCREEN_PRIMARY);
   PowerOn();
   std::string n = "kvr/screen/#0/";
   EXPECT_EQ(Get(n + "flags/hasRoot/"), "1");
   EXPECT_EQ(Get(n + "flags/isPrimary/"), "1");
   EXPECT_EQ(Get(n + "flags/fullscreenHint/"), "0");
   EXPECT_EQ(Get(n + "size/width/"), "800");
   EXPECT_EQ(Get(n + "root/y/"), "0");

   Screen(1, 800, -20, 640, 480, SWB_SCREEN_FULLSCREEN_HINT);
   // Read without a pump: the glue writes a screen as part of defining it.
   EXPECT_EQ(Get("kvr/screen/#1/root/x/"), "800");
   EXPECT_EQ(Get("kvr/screen/#1/root/y/"), "-20");
   EXPECT_EQ(Get("kvr/screen/#1/flags/fullscreenHint/"), "1");
   SWBScreen_Destroy(SWBScreen_Get(1));
   // Vmdb_IsSet answers 1 here for a key that is not set, as the checks after removals throughout
   // these tests rely on.
   EXPECT_EQ(Vmdb_IsSet(ui, "kvr/screen/#1/size/width/"), 1);
   SWBVmdb_PowerOff();
   EXPECT_EQ(Vmdb_IsSet(ui, "kvr/screen/#0/size/width/"), 1);
}


TEST_F(SWBVmdbTest, FencesFollowTheNextFrame)
{
   PowerOn();
   // Two values for one key in one transaction count as a single request, so the total after the
   // next write is 2.
   Write({ { "window/fence/request/", "1" }, { "window/fence/request/", "2" } });
   EXPECT_TRUE(fakeCore.watching[KVR_FRAME_WATCH_VMDB_FENCE]);
   EXPECT_EQ(Vmdb_IsSet(ui, "kvr/window/fence/event/"), 1);
   Write({ { "window/fence/request/", "3" } });
   EXPECT_EQ(FakeCore_CountCalls("KVRFrame_Request()"), 2u);
   // Only the tick writes the event. It carries the newest request, 3, and the earlier ones are
   // never reported separately; the watch then ends.
   KVRFrame_Tick();
   EXPECT_EQ(Get("kvr/window/fence/event/"), "3");
   EXPECT_FALSE(fakeCore.watching[KVR_FRAME_WATCH_VMDB_FENCE]);
}


TEST_F(SWBVmdbTest, UINotPresentRemovesItsTrees)
{
   PowerOn();
   Write(WindowKeys(4));
   Write({ { "windowOverlayBitmap/#1/width/", "4" } });
   ASSERT_NE(SWBWindow_Get(4), nullptr);
   SWBVmdb_NotifyUINotPresent();
   // Both trees are gone before the poll loop runs, but the window itself lasts until the pump
   // below.
   EXPECT_EQ(Vmdb_IsSet(ui, "kvr/window/#4/dest/rect/right/"), 1);
   EXPECT_EQ(Vmdb_IsSet(ui, "kvr/windowOverlayBitmap/#1/width/"), 1);
   Pump();
   /* The glue saw its own removal: the window is gone too. */
   EXPECT_EQ(SWBWindow_Get(4), nullptr);
   /* Its own writes are ignored again. */
   Write(WindowKeys(4));
   ASSERT_NE(SWBWindow_Get(4), nullptr);
   FakeCore_ClearCalls();
   // Defining a screen makes the glue write to the database. That write must not come back to it
   // as a window change.
   Screen(0, 0, 0, 100, 100);
   Pump();
   EXPECT_EQ(Defines(), 0u);
}


TEST_F(SWBVmdbTest, OverlayBitmapsAndTheirFallback)
{
   PowerOn();
   SWBWinOverlayBitmap bmp = {};
   auto read = [&](uint32 id) {
      // One bitmap is reused for all reads, and the log is emptied first so that fellBack sees
      // only the lines of this read.
      bmp.id = id;
      { std::lock_guard<std::mutex> guard(log.mutex); log.lines.clear(); }
      SWBVmdbReadWindowOverlayBitmap(&bmp);
   };
   auto fellBack = [&](uint32 id, int w, int h) {
      char line[160];
      snprintf(line, sizeof line, "SWBVmdb: Unable to get the overlay image data from vmdb "
               "for bmp id#%u (%d x %d). Use default image data instead.\n", id, w, h);
      // The fallback image is 4 x 4 and starts with 0xAB, while the log line names the size that
      // was asked for.
      return bmp.width == 4 && bmp.height == 4 && bmp.data[0] == 0xAB && Logged(line);
   };

   // With no pitch or image size given, both are worked out: 3 x 4 = 12 bytes a row and 12 x 2 =
   // 24 in all. The colour 4278190335 is 0xFF0000FF and fills the image up to its last pixel,
   // index 5.
   Write({ { "windowOverlayBitmap/#1/width/", "3" }, { "windowOverlayBitmap/#1/height/", "2" },
           { "windowOverlayBitmap/#1/isDamageOverlay/", "1" },
           { "windowOverlayBitmap/#1/damageColor/", "4278190335" } });
   read(1);
   EXPECT_EQ(bmp.pitch, 12u);
   EXPECT_EQ(bmp.imageSize, 24u);
   EXPECT_EQ(((uint32 *)bmp.data)[5], 0xFF0000FFu);

   /* A PNG made by the image tool. */
   std::string dir = testing::TempDir();
   std::string png = dir + "/overlay.png";
   // Needs the convert tool on the path; without it the test stops here.
   ASSERT_EQ(system(("convert -size 5x3 xc:'#102030' PNG32:" + png).c_str()), 0);
   FILE *f = fopen(png.c_str(), "rb");
   ASSERT_NE(f, nullptr);
   std::vector<uint8> bytes(4096);
   // Shrinks the buffer to the bytes actually read, since this length is also written as the
   // imageSize key.
   bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
   fclose(f);
   ASSERT_EQ(Vmdb_SetBinary(ui, "kvr/windowOverlayBitmap/#2/imageData/", bytes.data(),
                            bytes.size()), 0);
   std::string size = std::to_string(bytes.size());
   Write({ { "windowOverlayBitmap/#2/width/", "5" }, { "windowOverlayBitmap/#2/height/", "3" },
           { "windowOverlayBitmap/#2/isPng/", "1" },
           { "windowOverlayBitmap/#2/imageSize/", size } });
   read(2);
   EXPECT_EQ(bmp.width, 5u);
   EXPECT_EQ(bmp.pitch, 20u);
   // At 20 bytes a row there are 5 pixels in each, so index 7 is the third pixel of the second
   // row. The top byte is masked off.
   EXPECT_EQ(((uint32 *)bmp.data)[7] & 0xFFFFFF, 0x102030u) << log.All();

   /* The wrong size, no bytes, an undersized raw image. */
   Write({ { "windowOverlayBitmap/#2/width/", "6" } });
   read(2);
   EXPECT_TRUE(Logged("SWBVmdb: PNG width not correct\n"));
   EXPECT_TRUE(fellBack(2, 6, 3));
   Write({ { "windowOverlayBitmap/#2/width/", "5" }, { "windowOverlayBitmap/#2/imageSize/", "0" } });
   read(2);
   EXPECT_TRUE(Logged("SWBVmdb: 0-byte imageSize passed for PNG overlay bitmap\n"));
   EXPECT_TRUE(fellBack(2, 5, 3));
   // A row of 8 pixels needs 32 bytes, so a pitch of 16 is too small.
   Write({ { "windowOverlayBitmap/#3/width/", "8" }, { "windowOverlayBitmap/#3/height/", "8" },
           { "windowOverlayBitmap/#3/pitch/", "16" } });
   read(3);
   EXPECT_TRUE(fellBack(3, 8, 8));
   // The pitch now fits, but 32 x 8 = 256 bytes are needed and only 100 are declared.
   Write({ { "windowOverlayBitmap/#3/pitch/", "32" }, { "windowOverlayBitmap/#3/imageSize/", "100" } });
   read(3);
   EXPECT_TRUE(fellBack(3, 8, 8));

   /* deleteMe removes the node. */
   Write({ { "windowOverlayBitmap/#3/deleteMe/", "1" } });
   // Only the marked node goes; bitmap 2 keeps its keys.
   EXPECT_EQ(Vmdb_IsSet(ui, "kvr/windowOverlayBitmap/#3/width/"), 1);
   EXPECT_EQ(Get("kvr/windowOverlayBitmap/#2/width/"), "5");
   SWBWinOverlay_FreeBitmap(&bmp);
}


TEST_F(SWBVmdbTest, DisplayNameAndRenderingKeys)
{
   // There is no name before power-on, nor afterwards while the key is unset. Once it is set, the
   // caller gets a string of its own to free.
   EXPECT_EQ(KVRVmdb_X11GetDisplay(), nullptr);
   PowerOn();
   EXPECT_EQ(KVRVmdb_X11GetDisplay(), nullptr);
   ASSERT_EQ(Vmdb_Set(ui, "kvr/x11/display/", ":7"), 0);
   char *name = KVRVmdb_X11GetDisplay();
   ASSERT_NE(name, nullptr);
   EXPECT_STREQ(name, ":7");
   free(name);

   Batch b = WindowKeys(6);
   // Turns the rendering flag off. The window is still defined, only without
   // SWB_WINDOW_IS_RENDERING.
   b.back().second = "0";
   Write(b);
   ASSERT_NE(SWBWindow_Get(6), nullptr);
   FakeCore_ClearCalls();
   SWBVmdb_SetWindowRendering(6);
   // No window has this id; the call must pass without recording anything.
   SWBVmdb_SetWindowRendering(7);
   EXPECT_TRUE(FakeCore_Calls().empty());
   EXPECT_EQ(SWBWindow_Get(6)->info.flags & SWB_WINDOW_IS_RENDERING, 0u);
   SWBVmdb_PowerOff();
   ASSERT_EQ(Vmdb_Set(ui, "kvr/x11/display/", ":8"), 0);
   // The key holds a value, but after power-off the name is no longer looked up.
   EXPECT_EQ(KVRVmdb_X11GetDisplay(), nullptr);
}


// Adds the legacy layer on top of the same fixture: it publishes the guest topology and window
// size, and shows the desktop through window 0 once a view value is given. LegacyOn powers the
// base glue on first and then advances the fake clock by 0 to run work that is already due.
// SetScale writes a mode with its value and runs the command directly.
class SWBVmdbLegacyTest : public SWBVmdbTest {
protected:
   void LegacyOn()
   {
      PowerOn();
      ASSERT_EQ(SWBVmdbLegacy_PowerOn(core, CORE_NODE), 0);
      FakeCore_AdvanceClock(0);
   }

   /* Runs "setScale" with one mode and its value. */
   VmdbResult SetScale(const std::string &mode, const std::string &value)
   {
      Write({ { "cmd/op/setScale/in/mode/", mode },
              { "cmd/op/setScale/in/mode/" + mode + "/value/", value } });
      VmdbCtx *cmd;
      // The command reads its arguments relative to the context's current path, so it gets a
      // context of its own placed at kvr/cmd/. The checks are EXPECT because ASSERT cannot be used
      // in a function that returns a value.
      EXPECT_EQ(KrVmdb_AllocCtx(NULL, NULL, &cmd), 0);
      EXPECT_EQ(Vmdb_SetCurrentPath(cmd, FAKE_CORE_VMDB_ROOT "kvr/cmd/"), 0);
      VmdbResult ret = SWBVmdbLegacy_CmdSetScale(cmd);
      Vmdb_ReleaseCtx(cmd);
      return ret;
   }
};


TEST_F(SWBVmdbLegacyTest, TargetSizesAndTheViewValue)
{
   Screen(0, 0, 0, 1920, 1080, SWB_SCREEN_PRIMARY | SWB_SCREEN_FULLSCREEN_HINT);
   LegacyOn();
   EXPECT_EQ(Get("kvr/guestTopology/#0/width/"), "1920");
   EXPECT_EQ(Get("kvr/guestHints/fullscreen/"), "1") << log.All();
   // A screen alone does not make a window; that takes a view value other than 0, which becomes
   // the host window.
   EXPECT_EQ(SWBWindow_Get(0), nullptr);

   Write({ { "view/val/", "77" } });
   ASSERT_NE(SWBWindow_Get(0), nullptr);
   EXPECT_EQ(SWBWindow_Get(0)->info.hostWindow, 77u);
   EXPECT_EQ(SWBWindow_Get(0)->info.destRect.right, 1920);

   ASSERT_EQ(SetScale("targetWidth", "1280"), 0);
   SWBWindow *w = SWBWindow_Get(0);
   ASSERT_NE(w, nullptr);
   EXPECT_EQ(w->info.destRect.right, 1280);
   // The other side follows the desktop's shape: 1280 * 1080 / 1920 = 720, and for the height
   // below 540 * 1920 / 1080 = 960.
   EXPECT_EQ(w->info.destRect.bottom, 720);
   EXPECT_EQ(Get("kvr/windowSize/width/"), "1280");
   EXPECT_EQ(Get("kvr/windowSize/height/"), "720");
   ASSERT_EQ(SetScale("targetHeight", "540"), 0);
   EXPECT_EQ(Get("kvr/windowSize/width/"), "960");

   Write({ { "view/val/", "0" } });
   EXPECT_EQ(SWBWindow_Get(0), nullptr);
   Write({ { "view/val/", "78" } });
   ASSERT_NE(SWBWindow_Get(0), nullptr);
   EXPECT_EQ(SWBWindow_Get(0)->info.hostWindow, 78u);
}


TEST_F(SWBVmdbLegacyTest, ScaleFactorsAndClips)
{
   Screen(0, 0, 0, 2000, 1000, SWB_SCREEN_PRIMARY);
   LegacyOn();
   // The rows run in order against the same state, so the final 0.5 is the scale in force
   // afterwards, giving a width of 2000 * 0.5 = 1000.
   struct {
      const char *mode, *value;
      VmdbResult result;
   } cases[] = { { "scaleFactor", "0", VMDB_E_INVALID_ARG },
                 { "scaleFactor", "-1", VMDB_E_INVALID_ARG },
                 { "scaleFactor", "nan", VMDB_E_INVALID_ARG },
                 { "scaleFactor", "1.5", 0 },
                 { "targetHeight", "-3", VMDB_E_INVALID_ARG },
                 { "sideways", "3", VMDB_E_INVALID_ARG },
                 { "scaleFactor", "0.5", 0 } };
   for (const auto &c : cases) {
      EXPECT_EQ(SetScale(c.mode, c.value), c.result) << c.mode << " " << c.value;
   }
   EXPECT_TRUE(Logged("SWBVmdbLegacy_CmdSetScale: Invalid scale factor -1.00 ('-1')\n"));
   EXPECT_TRUE(Logged("SWBVmdbLegacy_CmdSetScale: Invalid height -3\n"));
   EXPECT_EQ(Get("kvr/windowSize/width/"), "1000");
   Write({ { "view/clip/x/", "100" }, { "view/clip/y/", "50" }, { "view/clip/width/", "400" },
           { "view/clip/height/", "300" }, { "view/val/", "5" } });
   SWBWindow *w = SWBWindow_Get(0);
   ASSERT_NE(w, nullptr);
   // The clip is in scaled units, so the source divides it by 0.5: left 100 becomes 200, top 50
   // becomes 100, and the 400 x 300 size becomes 800 x 600, ending at 1000 and 700. The
   // destination keeps 400 x 300.
   EXPECT_EQ(w->info.srcRect.left, 200);
   EXPECT_EQ(w->info.srcRect.top, 100);
   EXPECT_EQ(w->info.srcRect.right, 1000);
   EXPECT_EQ(w->info.srcRect.bottom, 700);
   EXPECT_EQ(w->info.destRect.right, 400);
   EXPECT_EQ(w->info.destRect.bottom, 300);
}


TEST_F(SWBVmdbLegacyTest, ASecondScreenGrowsTheDesktop)
{
   Screen(0, 0, 0, 800, 600, SWB_SCREEN_PRIMARY);
   LegacyOn();
   Write({ { "view/val/", "9" } });
   ASSERT_NE(SWBWindow_Get(0), nullptr);
   Screen(1, 800, 0, 800, 600);
   EXPECT_EQ(Get("kvr/guestTopology/#1/positionX/"), "800");
   EXPECT_EQ(Get("kvr/virtualScreen/width/"), "1600");
   EXPECT_EQ(Get("kvr/windowSize/width/"), "1600");
   // The published sizes change at once, but the window keeps its old source until deferred work
   // runs. Advancing the clock by 0 is enough for that.
   EXPECT_EQ(SWBWindow_Get(0)->info.srcRect.right, 800);
   FakeCore_AdvanceClock(0);
   EXPECT_EQ(SWBWindow_Get(0)->info.srcRect.right, 1600);
   SWBVmdbLegacy_PowerOff(core, CORE_NODE);
   EXPECT_EQ(Vmdb_IsSet(ui, "kvr/guestTopology/#1/width/"), 1);
}
