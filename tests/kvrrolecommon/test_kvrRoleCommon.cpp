/*
 * test_kvrRoleCommon.cpp --
 *
 *    The role dispatch and the role's input queue over the real input
 *    sources' dispatch and key map, with the fake core's poll clock
 *    running the drain. What the role sends to the VNC client and
 *    publishes through its database glue is recorded in the fake core's
 *    call list.
 */

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakeCore.h"
#include "hidKeymap.h"
#include "kvr.h"
#include "kvrGamingMouse.h"
#include "kvrInput.h"
#include "kvrRemoteVmdb.h"
#include "kvrRole.h"
#include "kvrRoleMain.h"
#include "kvrX.h"
#include "kvncClient.h"
#include "pollLoop.h"
#include "rect.h"

namespace {

KVRRoleMainOptions options;

}  // namespace


/* What the role calls beyond itself. */

KVRRoleMainOptions *KVRRoleMain_Options(void) { return &options; }
Bool KVRRoleMain_InstallMsgCallbacks(void) { FakeCore_Record("InstallMsgCallbacks"); return TRUE; }
Bool KrVmdb_Init(void) { FakeCore_Record("KrVmdb_Init"); return TRUE; }
void KrVmdb_Exit(void) { FakeCore_Record("KrVmdb_Exit"); }

void
KrVmdb_SetSupportedMouseMode(Bool absolute, Bool relative)
{
   FakeCore_Record("KrVmdb_SetSupportedMouseMode(%d,%d)", absolute, relative);
}


void KrVmdb_SetTabletAvailable(Bool available) { FakeCore_Record("Tablet(%d)", available); }

void
KrVmdb_GetTypematicMinimum(uint32 *delayUs, uint32 *periodUs)
{
   *delayUs = 1000;
   *periodUs = 2000;
}


void
KVNCClient_SendKeyEvent(uint16 scanCode, Bool down)
{
   FakeCore_Record("SendKey(0x%x,%d)", scanCode, down);
}


void
KVNCClient_SendPointerEvent(const KVRPointerEvent *event)
{
   FakeCore_Record("SendPointer(%d,%d,%d,0x%x)", event->absolute, event->x, event->y,
                   event->buttons);
}


void KVNCClient_SendGrab(int32 x, int32 y) { FakeCore_Record("SendGrab(%d,%d)", x, y); }
void KVNCClient_SendUngrab(void) { FakeCore_Record("SendUngrab"); }

void
KVNCClient_SendSelection(const char *text, uint32 length)
{
   (void)text;
   FakeCore_Record("SendSelection(%u)", length);
}


void
KVNCClient_SendTopology(uint16 count, const Rect *rects)
{
   std::string s = "SendTopology(" + std::to_string(count);
   for (uint16 i = 0; i < count; i++) {
      s.append(",").append(std::to_string(rects[i].left)).append(":")
         .append(std::to_string(rects[i].top)).append(":")
         .append(std::to_string(rects[i].right)).append(":")
         .append(std::to_string(rects[i].bottom));
   }
   FakeCore_Record("%s)", s.c_str());
}


void KVNCClient_ReleaseScreenSurfaces(void) { FakeCore_Record("ReleaseSurfaces"); }
void KVNCClient_RecreateScreenSurfaces(void) { FakeCore_Record("RecreateSurfaces"); }
void KVNCClient_FlushUpdates(void) { FakeCore_Record("FlushUpdates"); }
void KVNCClient_KeepAliveTick(void) { FakeCore_Record("KeepAliveTick"); }
void KVRX_CheckEvents(Bool flush) { FakeCore_Record("KVRX_CheckEvents(%d)", flush); }


namespace {

class RoleCommonTest : public testing::Test {
protected:
   void SetUp() override
   {
      FakeCore_Reset();
      FakeCore_InstallPollClock();
      KVRLock_Init();
      HIDKeymap_Init();
      options = KVRRoleMainOptions();
      options.protocol = KVR_ROLE_REMOTE;
      ASSERT_TRUE(KVRRole_PowerOn());
      FakeCore_ClearCalls();
   }

   void TearDown() override
   {
      KVRRole_PowerOff();
      KVRLock_Exit();
      Poll_Shutdown();
   }

   static KVRInputState KeyState(std::initializer_list<KVRKey> keys)
   {
      KVRInputState s;
      KVRInputState_Init(&s);
      s.type = KVR_INPUT_KEYBOARD;
      for (KVRKey k : keys) {
         KVRInputKey key;
         KVRInputKey_Init(&key);
         key.key = k;
         key.value = 1;
         KVRInputState_AddKey(&s, &key);
      }
      return s;
   }

   static KVRInputState PointerState(int32 dx, int32 dy, uint32 deviceFlags = 0)
   {
      KVRInputState s;
      KVRInputState_Init(&s);
      s.type = KVR_INPUT_POINTER;
      s.absolute = 0;
      s.x = dx;
      s.y = dy;
      s.deviceFlags = deviceFlags;
      return s;
   }

   static std::vector<std::string> Sent()
   {
      std::vector<std::string> sent;
      for (const std::string &c : FakeCore_Calls()) {
         if (c.rfind("Send", 0) == 0) {
            sent.push_back(c);
         }
      }
      return sent;
   }
};


TEST_F(RoleCommonTest, FullQueueDropsAndRefuses)
{
   KVRInputState a = KeyState({ 0x040007 });   /* A */
   KVRInputState none = KeyState({});

   for (int i = 0; i < 255; i++) {
      KVRRole_QueueInputState(i % 2 == 0 ? &a : &none);
      ASSERT_TRUE(KVRRole_CanQueueInput()) << i;
   }
   KVRRole_QueueInputState(&none);          /* the 256th fills the queue */
   EXPECT_FALSE(KVRRole_CanQueueInput());
   KVRRole_QueueInputState(&a);             /* the 257th is dropped */
   EXPECT_FALSE(KVRRole_CanQueueInput());

   FakeCore_AdvanceClock(0);
   EXPECT_TRUE(KVRRole_CanQueueInput());
   /* 256 states alternating A down and up, each a change; the 257th press is gone. */
   std::vector<std::string> sent = Sent();
   ASSERT_EQ(sent.size(), 256u);
   EXPECT_EQ(sent.front(), "SendKey(0x1e,1)");
   EXPECT_EQ(sent.back(), "SendKey(0x1e,0)");
}


TEST_F(RoleCommonTest, DrainSendsKeysAndPointers)
{
   KVRInputState shiftA = KeyState({ KVR_KEY_LEFT_SHIFT, 0x040007 });
   KVRInputState noScan = KeyState({ 0x0100ff });   /* a usage without a scan code */
   KVRInputState moved = PointerState(5, -3);
   KVRInputState skipped = PointerState(9, 9, 0x20);

   KVRRole_QueueKeyState(&shiftA);
   KVRRole_QueueInputState(&noScan);
   KVRRole_QueuePointerState(&moved);
   KVRRole_QueuePointerState(&skipped);
   FakeCore_AdvanceClock(0);
   EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "SendKey(0x2a,1)", "SendKey(0x1e,1)",   /* the presses */
                        "SendKey(0x1e,0)", "SendKey(0x2a,0)",   /* released by the next state */
                        "SendPointer(0,5,-3,0x0)" }));
}


TEST_F(RoleCommonTest, OtherStateTypesAndRolesPanic)
{
   KVRInputState odd = KeyState({});
   odd.type = 2;
   EXPECT_DEATH(
      {
         KVRRole_QueueInputState(&odd);
         FakeCore_AdvanceClock(0);
      },
      "NOT_REACHED kvr/role/common/kvrRoleCommon.cpp:[0-9]+");

   KVRInputState a = KeyState({ 0x040007 });
   static const struct {
      int32 role;
      const char *panic;
   } roles[] = {
      { KVR_ROLE_UNIMPLEMENTED, "NOT_IMPLEMENTED kvr/role/common/kvrRoleCommon.cpp:[0-9]+" },
      { 7, "NOT_REACHED kvr/role/common/kvrRoleCommon.cpp:[0-9]+" },
   };
   for (const auto &r : roles) {
      SCOPED_TRACE(r.role);
      EXPECT_DEATH(
         {
            options.protocol = r.role;
            KVRRole_QueueInputState(&a);
            FakeCore_AdvanceClock(0);
         },
         r.panic);
   }
}


TEST_F(RoleCommonTest, TopologyAndResolution)
{
   struct Outcome {
      int calls = 0;
      Bool ok = FALSE;
   } outcome;
   KVRRoleDoneFn done = [](void *data, Bool ok, const char *) {
      ((Outcome *)data)->calls++;
      ((Outcome *)data)->ok = ok;
   };
   Rect rects[2] = { { 0, 0, 800, 600 }, { 800, 0, 1824, 768 } };

   KVRRole_SetTopology(rects, 0, done, &outcome);
   EXPECT_EQ(outcome.calls, 1);
   EXPECT_FALSE(outcome.ok);
   EXPECT_TRUE(Sent().empty());

   KVRRole_SetTopology(rects, 2, done, &outcome);
   EXPECT_TRUE(outcome.ok);
   KVRRole_SetResolution(1280, 720, done, &outcome);
   EXPECT_TRUE(outcome.ok);
   KVRRoleMode mode = { 1024, 768 };
   KVRRole_SetTopologyModes(0, 0, &mode, 1, done, &outcome);
   EXPECT_EQ(outcome.calls, 4);
   EXPECT_FALSE(outcome.ok);
   EXPECT_EQ(Sent(), (std::vector<std::string>{ "SendTopology(2,0:0:800:600,800:0:1824:768)",
                                                "SendTopology(1,0:0:1280:720)" }));

   /* Another role sends nothing and reports failure. */
   options.protocol = 3;
   KVRRole_SetResolution(1280, 720, done, &outcome);
   EXPECT_EQ(outcome.calls, 5);
   EXPECT_FALSE(outcome.ok);
   EXPECT_EQ(Sent().size(), 2u);
}


TEST_F(RoleCommonTest, SelectionGrabAndSurfaces)
{
   std::string text(70000, 'x');
   KVRRole_SendSelection(text.c_str(), (uint32)text.size());
   KVRRole_SendSelection(text.c_str(), 12);
   KVRRole_SendGrab(3, 4);
   KVRRole_SendUngrab();
   KVRRole_ReleaseScreenSurfaces();
   KVRRole_RecreateScreenSurfaces();
   KVRRole_FrameFlush();
   KVRRole_Tick();
   KVRRole_CheckHostEvents(TRUE);
   EXPECT_EQ(FakeCore_Calls(), (std::vector<std::string>{
                                  "SendSelection(65436)", "SendSelection(12)", "SendGrab(3,4)",
                                  "SendUngrab", "ReleaseSurfaces", "RecreateSurfaces",
                                  "FlushUpdates", "KeepAliveTick", "KVRX_CheckEvents(1)" }));
   EXPECT_FALSE(KVRRole_AllowUnsafeFeatures());
   EXPECT_EQ(KVRRole_GetDelayableMods(), 0xcc);
   uint32 delay = 0;
   uint32 period = 0;
   KVRRole_GetTypematicMinimum(&delay, &period);
   EXPECT_EQ(delay, 1000u);
   EXPECT_EQ(period, 2000u);
}


TEST_F(RoleCommonTest, MouseCapabilities)
{
   /* After power-on: absolute only. */
   EXPECT_TRUE(KVRRole_SupportsAbsoluteMouse());
   EXPECT_FALSE(KVRRole_SupportsRelativeMouse(TRUE));

   static const struct {
      uint32 caps;
      Bool absolute, relative, relativeForced;
      const char *published;
   } cases[] = {
      { 0x010000, FALSE, FALSE, TRUE, "KrVmdb_SetSupportedMouseMode(0,0)" },
      { 0x000100, FALSE, TRUE, TRUE, "KrVmdb_SetSupportedMouseMode(0,1)" },
      { 0x0000ff, TRUE, FALSE, FALSE, "KrVmdb_SetSupportedMouseMode(1,0)" },
      { 0x1000000, FALSE, FALSE, FALSE, "KrVmdb_SetSupportedMouseMode(0,0)" },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.caps);
      FakeCore_ClearCalls();
      KVRRole_SetMouseCaps(c.caps, 0x3);
      EXPECT_EQ(KVRRole_SupportsAbsoluteMouse(), c.absolute);
      EXPECT_EQ(KVRRole_SupportsRelativeMouse(FALSE), c.relative);
      EXPECT_EQ(KVRRole_SupportsRelativeMouse(TRUE), c.relativeForced);
      EXPECT_EQ(FakeCore_CountCalls(c.published), 1u);
   }
   KVRRole_SetTabletAvailable(TRUE);
   EXPECT_TRUE(KVRRole_IsTabletAvailable());
   EXPECT_EQ(FakeCore_CountCalls("Tablet(1)"), 1u);
}


TEST_F(RoleCommonTest, LifeDispatchesByRole)
{
   EXPECT_TRUE(KVRRole_InitDatabase());
   KVRRole_ExitDatabase();
   EXPECT_TRUE(KVRRole_InstallMsgCallbacks());
   options.protocol = 3;
   EXPECT_TRUE(KVRRole_InitDatabase());
   KVRRole_ExitDatabase();
   EXPECT_EQ(FakeCore_Calls(), (std::vector<std::string>{ "KrVmdb_Init", "KrVmdb_Exit",
                                                          "InstallMsgCallbacks" }));
}

}  // namespace
