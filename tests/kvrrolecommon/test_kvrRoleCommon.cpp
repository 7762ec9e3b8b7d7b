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
#include <map>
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

// Shared by the stub below and the tests. The role reads it through KVRRoleMain_Options, so a test
// changes role in mid-run by assigning options.protocol, and SetUp puts it back.
KVRRoleMainOptions options;

}  // namespace


/* What the role calls beyond itself. */

KVRRoleMainOptions *KVRRoleMain_Options(void) { return &options; }
// These stubs record their name and report success, so tests can check which glue calls a role
// makes and in what order.
Bool KVRRoleMain_InstallMsgCallbacks(void) { FakeCore_Record("InstallMsgCallbacks"); return TRUE; }
Bool KrVmdb_Init(void) { FakeCore_Record("KrVmdb_Init"); return TRUE; }
void KrVmdb_Exit(void) { FakeCore_Record("KrVmdb_Exit"); }

void
KrVmdb_SetSupportedMouseMode(Bool absolute, Bool relative)
{
   FakeCore_Record("KrVmdb_SetSupportedMouseMode(%d,%d)", absolute, relative);
}


void KrVmdb_SetTabletAvailable(Bool available) { FakeCore_Record("Tablet(%d)", available); }

// Not recorded in the call list. The two fixed values are distinct so that a test can tell when
// delay and period are swapped.
void
KrVmdb_GetTypematicMinimum(uint32 *delayUs, uint32 *periodUs)
{
   *delayUs = 1000;
   *periodUs = 2000;
}


// KeyCall further down builds the same text for the expected side, so the two formats have to
// change together.
void
KVNCClient_SendKeyEvent(uint16 scanCode, Bool down)
{
   FakeCore_Record("SendKey(0x%x,%d)", scanCode, down);
}


/* Every pointer event the role sent, whole. */
std::vector<KVRPointerEvent> sentPointers;

// The call list gets a short form without the wheel fields, and sentPointers gets a full copy for
// tests that need them. The event is copied because the pointer belongs to the caller.
void
KVNCClient_SendPointerEvent(const KVRPointerEvent *event)
{
   // SetUp does not empty this vector, so a test that reads it must clear it first.
   sentPointers.push_back(*event);
   FakeCore_Record("SendPointer(%d,%d,%d,0x%x)", event->absolute, event->x, event->y,
                   event->buttons);
}


void KVNCClient_SendGrab(int32 x, int32 y) { FakeCore_Record("SendGrab(%d,%d)", x, y); }
void KVNCClient_SendUngrab(void) { FakeCore_Record("SendUngrab"); }

// Only the length is recorded. Tests can therefore see that a long selection is cut, but not what
// text was passed on.
void
KVNCClient_SendSelection(const char *text, uint32 length)
{
   (void)text;
   FakeCore_Record("SendSelection(%u)", length);
}


// Writes the count and then left:top:right:bottom for each rectangle. Two screens side by side
// read "SendTopology(2,0:0:800:600,800:0:1824:768)".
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
   // The text goes in as an argument and not as the format, and the format supplies the closing
   // bracket.
   FakeCore_Record("%s)", s.c_str());
}


// None of these names begins with "Send", which keeps them out of the list that Sent() returns. A
// stub renamed to start that way would appear in the exact comparisons.
void KVNCClient_ReleaseScreenSurfaces(void) { FakeCore_Record("ReleaseSurfaces"); }
void KVNCClient_RecreateScreenSurfaces(void) { FakeCore_Record("RecreateSurfaces"); }
void KVNCClient_FlushUpdates(void) { FakeCore_Record("FlushUpdates"); }
Bool KVNCClient_ScreensFilled(void) { FakeCore_Record("ScreensFilled"); return TRUE; }
void KVNCClient_KeepAliveTick(void) { FakeCore_Record("KeepAliveTick"); }
void KVRX_CheckEvents(Bool flush) { FakeCore_Record("KVRX_CheckEvents(%d)", flush); }


namespace {

// Gives each test a powered-on remote role with an empty call list. Tests queue input states,
// advance the fake clock to run the drain, and compare the recorded calls.
class RoleCommonTest : public testing::Test {
protected:
   void SetUp() override
   {
      FakeCore_Reset();
      FakeCore_InstallPollClock();
      KVRLock_Init();
      HIDKeymap_Init();
      // Assigning a fresh value drops whatever an earlier test left behind, such as another
      // protocol number. The role has to be chosen before power-on.
      options = KVRRoleMainOptions();
      options.protocol = KVR_ROLE_REMOTE;
      // A fatal failure here makes gtest skip the test body, while TearDown still runs.
      ASSERT_TRUE(KVRRole_PowerOn());
      // Forgets the calls made during power-on, so that exact list comparisons hold only what the
      // test itself caused.
      FakeCore_ClearCalls();
   }

   void TearDown() override
   {
      // Goes in the reverse order of SetUp: the role is powered off while the lock and the poll
      // loop still exist.
      KVRRole_PowerOff();
      KVRLock_Exit();
      Poll_Shutdown();
   }

   // A state is a snapshot of every key held down, not a press or release event. An empty list
   // therefore means that all keys are up, and the role works out the events by comparing
   // successive states.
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

   // Builds a relative motion, with x and y as distances. Buttons and wheel stay as
   // KVRInputState_Init leaves them, and the caller may fill them in.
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
         // With a start position of 0, rfind can match only at the beginning of the string, so
         // this is a prefix test.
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

   // Presses and releases alternate so that each state differs from the one before and yields
   // exactly one key event. The queue must still report room after the 255th.
   for (int i = 0; i < 255; i++) {
      KVRRole_QueueInputState(i % 2 == 0 ? &a : &none);
      ASSERT_TRUE(KVRRole_CanQueueInput()) << i;
   }
   KVRRole_QueueInputState(&none);          /* the 256th fills the queue */
   EXPECT_FALSE(KVRRole_CanQueueInput());
   // The extra state is a press, so if it replaced or followed the last one, the final call would
   // end in 1 instead of 0.
   KVRRole_QueueInputState(&a);             /* the 257th is dropped */
   EXPECT_FALSE(KVRRole_CanQueueInput());

   // Queuing sends nothing by itself. The drain is a poll callback, and advancing the clock by
   // zero is enough to make it run.
   FakeCore_AdvanceClock(0);
   EXPECT_TRUE(KVRRole_CanQueueInput());
   /* 256 states alternating A down and up, each a change; the 257th press is gone. */
   std::vector<std::string> sent = Sent();
   // Stops the test on a wrong count, because front and back are undefined on an empty vector.
   ASSERT_EQ(sent.size(), 256u);
   EXPECT_EQ(sent.front(), "SendKey(0x1e,1)");
   EXPECT_EQ(sent.back(), "SendKey(0x1e,0)");
}


TEST_F(RoleCommonTest, DrainSendsKeysAndPointers)
{
   KVRInputState shiftA = KeyState({ KVR_KEY_LEFT_SHIFT, 0x040007 });
   // A key holds the usage in its upper half and the page in its lower 16 bits: this is usage 0x01
   // on page 0xFF. It sends nothing, but its state no longer holds A and shift, so both are
   // released.
   KVRInputState noScan = KeyState({ 0x0100ff });   /* a usage without a scan code */
   KVRInputState moved = PointerState(5, -3);
   // The device flag 0x20 keeps the whole state from being sent, so no call with 9,9 may appear.
   KVRInputState skipped = PointerState(9, 9, 0x20);

   // The three queue functions feed one queue, so key and pointer events come out in the order
   // they were queued.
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
   // Type 2 is neither the keyboard nor the pointer type.
   odd.type = 2;
   EXPECT_DEATH(
      {
         KVRRole_QueueInputState(&odd);
         FakeCore_AdvanceClock(0);
      },
      "NOT_REACHED kvr/role/common/kvrRoleCommon.cpp:[0-9]+");

   KVRInputState a = KeyState({ 0x040007 });
   // The two rows expect different panics: one for a role that is known but has no implementation,
   // the other for a number that is no role at all.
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
   // The function captures nothing and reaches the outcome through the data pointer. The results
   // are read right after each call, so the role must call it before returning.
   KVRRoleDoneFn done = [](void *data, Bool ok, const char *) {
      ((Outcome *)data)->calls++;
      ((Outcome *)data)->ok = ok;
   };
   Rect rects[2] = { { 0, 0, 800, 600 }, { 800, 0, 1824, 768 } };

   // An empty topology sends nothing, yet the callback still runs once, with a failure. A caller
   // waiting for completion is never left hanging.
   KVRRole_SetTopology(rects, 0, done, &outcome);
   EXPECT_EQ(outcome.calls, 1);
   EXPECT_FALSE(outcome.ok);
   EXPECT_TRUE(Sent().empty());

   KVRRole_SetTopology(rects, 2, done, &outcome);
   EXPECT_TRUE(outcome.ok);
   // A resolution is sent as a topology of one rectangle at the origin, here 0:0:1280:720.
   KVRRole_SetResolution(1280, 720, done, &outcome);
   EXPECT_TRUE(outcome.ok);
   KVRRoleMode mode = { 1024, 768 };
   // This form reports failure and sends nothing. The outcome was TRUE from the call before, so
   // the FALSE checked below must have been written by this one.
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
   // A selection of 70000 bytes is cut to 65436, while the one of 12 bytes goes through unchanged.
   KVRRole_SendSelection(text.c_str(), (uint32)text.size());
   KVRRole_SendSelection(text.c_str(), 12);
   KVRRole_SendGrab(3, 4);
   KVRRole_SendUngrab();
   KVRRole_ReleaseScreenSurfaces();
   KVRRole_RecreateScreenSurfaces();
   KVRRole_FrameFlush();
   KVRRole_Tick();
   KVRRole_CheckHostEvents(TRUE);
   // The whole call list is compared, so each role function must lead to exactly one client call,
   // in this order and with its arguments intact.
   EXPECT_EQ(FakeCore_Calls(), (std::vector<std::string>{
                                  "SendSelection(65436)", "SendSelection(12)", "SendGrab(3,4)",
                                  "SendUngrab", "ReleaseSurfaces", "RecreateSurfaces",
                                  "FlushUpdates", "KeepAliveTick", "KVRX_CheckEvents(1)" }));
   EXPECT_FALSE(KVRRole_AllowUnsafeFeatures());
   EXPECT_EQ(KVRRole_GetDelayableMods(), 0xcc);
   uint32 delay = 0;
   uint32 period = 0;
   // The values come from the stub above, which shows that the role passes both output pointers on
   // in the right order.
   KVRRole_GetTypematicMinimum(&delay, &period);
   EXPECT_EQ(delay, 1000u);
   EXPECT_EQ(period, 2000u);
}


TEST_F(RoleCommonTest, MouseCapabilities)
{
   /* After power-on: absolute only. */
   EXPECT_TRUE(KVRRole_SupportsAbsoluteMouse());
   // The argument asks for the forced answer, which can be yes even where the plain one is no.
   // Right after power-on both are no.
   EXPECT_FALSE(KVRRole_SupportsRelativeMouse(TRUE));

   // The published mode uses the plain relative answer: the first row supports relative motion
   // only when forced and still publishes 0,0.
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
      // Two rows publish the same text, so without clearing, the count for the last row would be
      // 2.
      FakeCore_ClearCalls();
      KVRRole_SetMouseCaps(c.caps, 0x3);
      EXPECT_EQ(KVRRole_SupportsAbsoluteMouse(), c.absolute);
      EXPECT_EQ(KVRRole_SupportsRelativeMouse(FALSE), c.relative);
      EXPECT_EQ(KVRRole_SupportsRelativeMouse(TRUE), c.relativeForced);
      EXPECT_EQ(FakeCore_CountCalls(c.published), 1u);
   }
   // Setting the value both stores it for the query and publishes it to the database.
   KVRRole_SetTabletAvailable(TRUE);
   EXPECT_TRUE(KVRRole_IsTabletAvailable());
   EXPECT_EQ(FakeCore_CountCalls("Tablet(1)"), 1u);
}


TEST_F(RoleCommonTest, LifeDispatchesByRole)
{
   EXPECT_TRUE(KVRRole_InitDatabase());
   KVRRole_ExitDatabase();
   EXPECT_TRUE(KVRRole_InstallMsgCallbacks());
   // With this role the database calls still report success but do not reach the glue. The list
   // below therefore holds one init and one exit, not two.
   options.protocol = 3;
   EXPECT_TRUE(KVRRole_InitDatabase());
   KVRRole_ExitDatabase();
   EXPECT_EQ(FakeCore_Calls(), (std::vector<std::string>{ "KrVmdb_Init", "KrVmdb_Exit",
                                                          "InstallMsgCallbacks" }));
}


/*
 * The PC scan code of every HID usage the role can be handed, as the key
 * map defines it: the keyboard page's rows in table order (a later row
 * for a usage wins; a range pairs consecutive usages with consecutive
 * codes), the system-control and consumer pages' rows, and nothing for
 * any other usage or page.
 */
struct UsageRun {
   // Both ends are inclusive, and scan belongs to the first usage. The run 0x09 to 0x0B with 0x21
   // gives 0x21, 0x22 and 0x23.
   uint16 first, last, scan;
};

// Row order matters, because some usages appear more than once. Usage 0x46 is listed with 0x54 and
// then 0x137, so 0x137 is expected; sorting or merging rows could change the result.
const UsageRun kKeyboardPage[] = {
   { 0x01, 0x01, 0xFF },   { 0x02, 0x02, 0xFC },   { 0x04, 0x04, 0x1E },   { 0x05, 0x05, 0x30 },
   { 0x06, 0x06, 0x2E },   { 0x07, 0x07, 0x20 },   { 0x08, 0x08, 0x12 },   { 0x09, 0x0B, 0x21 },
   { 0x0C, 0x0C, 0x17 },   { 0x0D, 0x0F, 0x24 },   { 0x10, 0x10, 0x32 },   { 0x11, 0x11, 0x31 },
   { 0x12, 0x13, 0x18 },   { 0x14, 0x14, 0x10 },   { 0x15, 0x15, 0x13 },   { 0x16, 0x16, 0x1F },
   { 0x17, 0x17, 0x14 },   { 0x18, 0x18, 0x16 },   { 0x19, 0x19, 0x2F },   { 0x1A, 0x1A, 0x11 },
   { 0x1B, 0x1B, 0x2D },   { 0x1C, 0x1C, 0x15 },   { 0x1D, 0x1D, 0x2C },   { 0x1E, 0x27, 0x02 },
   { 0x28, 0x28, 0x1C },   { 0x29, 0x29, 0x01 },   { 0x2A, 0x2B, 0x0E },   { 0x2C, 0x2C, 0x39 },
   { 0x2D, 0x2E, 0x0C },   { 0x2F, 0x30, 0x1A },   { 0x31, 0x31, 0x2B },   { 0x32, 0x32, 0x2B },
   { 0x33, 0x35, 0x27 },   { 0x36, 0x38, 0x33 },   { 0x39, 0x43, 0x3A },   { 0x44, 0x45, 0x57 },
   { 0x46, 0x46, 0x54 },   { 0x46, 0x46, 0x137 },  { 0x47, 0x47, 0x46 },   { 0x48, 0x48, 0x146 },
   { 0x48, 0x48, 0x100 },  { 0x49, 0x49, 0x152 },  { 0x4A, 0x4A, 0x147 },  { 0x4B, 0x4B, 0x149 },
   { 0x4C, 0x4C, 0x153 },  { 0x4D, 0x4D, 0x14F },  { 0x4E, 0x4E, 0x151 },  { 0x4F, 0x4F, 0x14D },
   { 0x50, 0x50, 0x14B },  { 0x51, 0x51, 0x150 },  { 0x52, 0x52, 0x148 },  { 0x53, 0x53, 0x45 },
   { 0x54, 0x54, 0x135 },  { 0x55, 0x55, 0x37 },   { 0x56, 0x56, 0x4A },   { 0x57, 0x57, 0x4E },
   { 0x58, 0x58, 0x11C },  { 0x59, 0x5B, 0x4F },   { 0x5C, 0x5E, 0x4B },   { 0x5F, 0x61, 0x47 },
   { 0x62, 0x63, 0x52 },   { 0x64, 0x64, 0x56 },   { 0x65, 0x66, 0x15D },  { 0x67, 0x67, 0x59 },
   { 0x68, 0x72, 0x64 },   { 0x73, 0x73, 0x76 },   { 0x7F, 0x7F, 0x120 },  { 0x80, 0x80, 0x130 },
   { 0x81, 0x81, 0x12E },  { 0x85, 0x85, 0x7E },   { 0x87, 0x87, 0x73 },   { 0x88, 0x88, 0x70 },
   { 0x89, 0x89, 0x7D },   { 0x8A, 0x8A, 0x79 },   { 0x8B, 0x8B, 0x7B },   { 0x8C, 0x8C, 0x5C },
   { 0x90, 0x90, 0x72 },   { 0x90, 0x90, 0x172 },  { 0x90, 0x90, 0xF2 },   { 0x91, 0x91, 0x71 },
   { 0x91, 0x91, 0x171 },  { 0x91, 0x91, 0xF1 },   { 0x92, 0x92, 0x78 },   { 0x93, 0x93, 0x77 },
   { 0x94, 0x94, 0x76 },   { 0xE0, 0xE0, 0x1D },   { 0xE1, 0xE1, 0x2A },   { 0xE2, 0xE2, 0x38 },
   { 0xE3, 0xE3, 0x15B },  { 0xE4, 0xE4, 0x11D },  { 0xE5, 0xE5, 0x36 },   { 0xE6, 0xE6, 0x138 },
   { 0xE7, 0xE7, 0x15C },
};

// The lower 16 bits are the page, so 0xB5000C is usage 0xB5 on page 0x0C. A code of 0 means that
// nothing may be sent, as for 0x1000007, usage 0x100 on the keyboard page, one past the range the
// test fills in.
const std::pair<KVRKey, uint16> kOtherPages[] = {
   { 0x810001, 0x15E }, { 0x820001, 0x15F }, { 0x830001, 0x163 },
   { 0xB5000C, 0x119 }, { 0xB6000C, 0x110 }, { 0xB7000C, 0x124 }, { 0xCD000C, 0x122 },
   { 0xE2000C, 0x120 }, { 0xE9000C, 0x130 }, { 0xEA000C, 0x12E }, { 0x183000C, 0x16D },
   { 0x18A000C, 0x16C }, { 0x192000C, 0x121 }, { 0x194000C, 0x16B }, { 0x221000C, 0x165 },
   { 0x223000C, 0x132 }, { 0x224000C, 0x16A }, { 0x225000C, 0x169 }, { 0x226000C, 0x168 },
   { 0x227000C, 0x167 }, { 0x22A000C, 0x166 },
   /* Usages the pages lack, and pages without scan codes. */
   { 0x800001, 0 }, { 0x840001, 0 }, { 0xE3000C, 0 }, { 0x010009, 0 }, { 0x30000D, 0 },
   { 0x380001, 0 }, { 0x1000007, 0 },
};


// Builds the text that the key stub records, for use in expected lists.
std::string
KeyCall(uint16 scan, bool down)
{
   char text[40];
   snprintf(text, sizeof text, "SendKey(0x%x,%d)", scan, down ? 1 : 0);
   return text;
}


/* A key pressed alone and let go: its scan code down and up, or nothing. */
TEST_F(RoleCommonTest, EveryUsageReachesTheClientAsItsScanCode)
{
   std::map<KVRKey, uint16> want;
   for (uint32 usage = 0; usage < 0x100; usage++) {
      // Every keyboard usage starts at 0, so those without a row are also tested, and must send
      // nothing.
      want[(usage << 16) | 7] = 0;
   }
   for (const UsageRun &r : kKeyboardPage) {
      for (uint32 u = r.first; u <= r.last; u++) {
         // Plain assignment lets a later row replace an earlier one, which matches the rule stated
         // above the tables.
         want[(u << 16) | 7] = (uint16)(r.scan + (u - r.first));
      }
   }
   for (const auto &[key, scan] : kOtherPages) {
      want[key] = scan;
   }
   // Confirms that the second table adds 28 new keys. A duplicate there, or one that collides with
   // the keyboard page, would lower the total.
   EXPECT_EQ(want.size(), 256u + 28u);
   KVRInputState none = KeyState({});
   for (const auto &[key, scan] : want) {
      FakeCore_ClearCalls();
      KVRInputState down = KeyState({ key });
      // The press and the release wait in the queue together, and one drain must still send both.
      // Ending with no keys held also leaves a clean start for the next usage.
      KVRRole_QueueKeyState(&down);
      KVRRole_QueueKeyState(&none);
      FakeCore_AdvanceClock(0);
      std::vector<std::string> expected;
      if (scan != 0) {
         expected = { KeyCall(scan, true), KeyCall(scan, false) };
      }
      EXPECT_EQ(Sent(), expected) << "usage 0x" << std::hex << key;
   }
}


/*
 * Each modifier's left and right key alone and held around a letter, and
 * the lock keys around a letter and a keypad key: presses in order,
 * releases of the other keys before the modifiers.
 */
TEST_F(RoleCommonTest, ModifiersAndLocksAloneAndWithALetter)
{
   const KVRKey a = 0x040007;
   const struct {
      const char *name;
      KVRKey key;
      uint16 scan;
   } mods[] = {
      { "left control", 0xE00007, 0x1D },  { "left shift", 0xE10007, 0x2A },
      { "left alt", 0xE20007, 0x38 },      { "left GUI", 0xE30007, 0x15B },
      { "right control", 0xE40007, 0x11D }, { "right shift", 0xE50007, 0x36 },
      { "right alt", 0xE60007, 0x138 },    { "right GUI", 0xE70007, 0x15C },
   };
   // Each inner list of states holds the keys down at one moment, so { m.key, a } followed by {}
   // means that both are let go at once.
   struct Row {
      std::string what;
      std::vector<std::vector<KVRKey>> states;
      std::vector<std::string> sent;
   };
   std::vector<Row> rows;
   for (const auto &m : mods) {
      rows.push_back({ std::string(m.name) + " alone", { { m.key }, {} },
                       { KeyCall(m.scan, true), KeyCall(m.scan, false) } });
      // Here the letter goes up while the modifier is still held, so the order of releases follows
      // from the states themselves.
      rows.push_back({ std::string(m.name) + " with a", { { m.key }, { m.key, a }, { m.key }, {} },
                       { KeyCall(m.scan, true), KeyCall(0x1E, true), KeyCall(0x1E, false),
                         KeyCall(m.scan, false) } });
      // Both keys vanish in the same state, so the role must choose the order. The letter is
      // released first, so it never goes up without its modifier.
      rows.push_back({ std::string(m.name) + " and a let go at once", { { m.key, a }, {} },
                       { KeyCall(m.scan, true), KeyCall(0x1E, true), KeyCall(0x1E, false),
                         KeyCall(m.scan, false) } });
   }
   // The role sends the same press and release whether the lock is going on or off, and the letter
   // keeps its scan code in both cases.
   rows.push_back({ "caps lock on, a, caps lock off, a",
                    { { KVR_KEY_CAPS_LOCK }, {}, { a }, {}, { KVR_KEY_CAPS_LOCK }, {}, { a }, {} },
                    { KeyCall(0x3A, true), KeyCall(0x3A, false), KeyCall(0x1E, true),
                      KeyCall(0x1E, false), KeyCall(0x3A, true), KeyCall(0x3A, false),
                      KeyCall(0x1E, true), KeyCall(0x1E, false) } });
   rows.push_back({ "num lock on, keypad 7, num lock off, keypad 7",
                    { { KVR_KEY_NUM_LOCK }, {}, { 0x5F0007 }, {}, { KVR_KEY_NUM_LOCK }, {},
                      { 0x5F0007 }, {} },
                    { KeyCall(0x45, true), KeyCall(0x45, false), KeyCall(0x47, true),
                      KeyCall(0x47, false), KeyCall(0x45, true), KeyCall(0x45, false),
                      KeyCall(0x47, true), KeyCall(0x47, false) } });
   // Delete goes up before the modifiers, although it was pressed last. The two modifiers are then
   // released in the order they went down, control before alt.
   rows.push_back({ "control alt delete", { { 0xE00007, 0xE20007, 0x4C0007 }, {} },
                    { KeyCall(0x1D, true), KeyCall(0x38, true), KeyCall(0x153, true),
                      KeyCall(0x153, false), KeyCall(0x1D, false), KeyCall(0x38, false) } });
   for (const Row &r : rows) {
      FakeCore_ClearCalls();
      for (const std::vector<KVRKey> &keys : r.states) {
         // Filled in by hand because KeyState takes an initializer list and the rows hold vectors.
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
         KVRRole_QueueKeyState(&s);
      }
      // A single drain handles all states of the row, up to eight of them.
      FakeCore_AdvanceClock(0);
      EXPECT_EQ(Sent(), r.sent) << r.what;
   }
}


/*
 * Every button usage of the button page and each wheel direction on both
 * axes reach the client as the pointer event's button bit (usage - 1)
 * and wheel steps.
 */
TEST_F(RoleCommonTest, EveryButtonAndWheelReachesTheClient)
{
   // Holds the button usages that go into the state and the wheel steps and button mask expected
   // in the event.
   struct Row {
      std::vector<uint32> usages;
      int8 wheel, hWheel;
      uint16 buttons;
   };
   std::vector<Row> rows;
   for (uint32 u = 1; u <= 16; u++) {
      // Usage 1 becomes bit 0 and usage 16 becomes bit 15, or 0x8000, which just fits the 16-bit
      // mask.
      rows.push_back({ { u }, 0, 0, (uint16)(1u << (u - 1)) });
   }
   rows.push_back({ {}, 1, 0, 0 });
   rows.push_back({ {}, -1, 0, 0 });
   rows.push_back({ {}, 0, 1, 0 });
   rows.push_back({ {}, 0, -1, 0 });
   rows.push_back({ { 1, 2, 3 }, -1, 1, 0x7 });
   // Usages 16 and 4 give 0x8000 and 0x8. They are added in falling order to show that order does
   // not affect the mask.
   rows.push_back({ { 16, 4 }, 1, -1, 0x8008 });
   for (const Row &r : rows) {
      sentPointers.clear();
      // Every row also carries a motion, so the event must bring position, buttons and wheel
      // together. The y value is negative to check that the sign survives.
      KVRInputState s = PointerState(3, -4);
      s.wheel = r.wheel;
      s.hWheel = r.hWheel;
      for (uint32 u : r.usages) {
         KVRInputKey key;
         KVRInputKey_Init(&key);
         key.key = (u << 16) | KVR_KEY_PAGE_BUTTON;
         key.value = 1;
         KVRInputState_AddKey(&s, &key);
      }
      KVRRole_QueuePointerState(&s);
      FakeCore_AdvanceClock(0);
      // One state must give one event, and the index below needs it to exist. Buttons held in the
      // previous row leave no separate release event, since each event carries the full mask.
      ASSERT_EQ(sentPointers.size(), 1u) << r.buttons;
      const KVRPointerEvent &e = sentPointers[0];
      EXPECT_EQ(e.absolute, 0) << r.buttons;
      EXPECT_EQ(e.x, 3) << r.buttons;
      EXPECT_EQ(e.y, -4) << r.buttons;
      EXPECT_EQ(e.buttons, r.buttons) << "buttons 0x" << std::hex << r.buttons;
      EXPECT_EQ(e.wheel, r.wheel) << r.buttons;
      EXPECT_EQ(e.hWheel, r.hWheel) << r.buttons;
   }
}

}  // namespace
