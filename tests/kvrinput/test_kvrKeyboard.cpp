/*
 * test_kvrKeyboard.cpp --
 *
 *    The input devices: the guest key repeat and the delayed GUI release
 *    on the poll clock, injected text and key strokes, grab on key press,
 *    grabs without a host device, the mouse's postings and the
 *    absolute-pointer device.
 */

#include <gtest/gtest.h>

#include "hidKeymap.h"
#include "inputDoubles.h"
#include "inputTestUtil.h"
#include "kvrBackdoorPtr.h"
#include "kvrConfig.h"
#include "kvrCursorPositionInt.h"
#include "kvrGamingMouse.h"
#include "kvrKeyboard.h"
#include "kvrMouse.h"

namespace {

// Marks a newly pressed key in the expected entries; a key that is merely still held appears
// without it.
constexpr uint32 P = KVR_INPUT_FLAG_PRESS;

/* When each state reached the role, and the key it repeats (0 none). */
struct Arrival {
   // Fake-clock time in microseconds, taken when the state is queued for the role and not when the
   // key was posted.
   uint64 timeUS;
   KVRKey repeat;

   // Lets a test compare whole vectors, so a surplus or a missing arrival fails as well as a wrong
   // time.
   bool operator==(const Arrival &o) const { return timeUS == o.timeUS && repeat == o.repeat; }
};

// gtest prints a failed comparison with this. The stream goes back to decimal after the key, or
// later times would come out in hex.
std::ostream &
operator<<(std::ostream &os, const Arrival &a)
{
   return os << "{" << a.timeUS << ",0x" << std::hex << a.repeat << std::dec << "}";
}

class DeviceTest : public InputCoreTest {
protected:
   void SetUp() override
   {
      InputCoreTest::SetUp();
      InputDoubles_Reset();
      HIDKeymap_Init();
      HIDKeymap_InitCharMap();
      // A plain copy of the global configuration, made before the first change. Tests can set any
      // key and leave it, since TearDown puts the copy back.
      savedConfig = kvrConfig;
      kvrConfig.kvr_enableLocalInput = TRUE;
      // A repeat starts half a second after the press and then comes every 33 ms; the times
      // expected below are computed from these two values.
      fakeCore.typematicDelayUs = 500000;
      fakeCore.typematicPeriodUs = 33000;
      Log_SetModuleLevel(LOG_MODULE_KVR_KEYBOARD, LOG_LEVEL_DEBUG_15);
      Log_SetModuleLevel(LOG_MODULE_KVR_MOUSE, LOG_LEVEL_DEBUG_15);
      // Notes each state on its way to the role. It is installed before the devices power on, so
      // nothing they send goes unrecorded.
      fakeCore.hooks.queueInputState = [this](const KVRInputState *s) {
         arrivals.push_back({ FakeCore_Now(), KVRInputState_GetLastRepeat(s).key });
      };
      PowerOnDevices();
   }

   void TearDown() override
   {
      // The devices go down before the configuration is put back, so they power off under the
      // settings the test ran with.
      PowerOffDevices();
      kvrConfig = savedConfig;
      Log_SetModuleLevel(LOG_MODULE_KVR_KEYBOARD, -1);
      Log_SetModuleLevel(LOG_MODULE_KVR_MOUSE, -1);
      InputCoreTest::TearDown();
   }

   // A failed ASSERT leaves this helper but not its caller. Some tests call it again after
   // PowerOffDevices() to start the devices under other settings.
   void PowerOnDevices()
   {
      ASSERT_TRUE(KVRKeyboard_PowerOn());
      ASSERT_TRUE(KVRMouse_PowerOn());
      KVRBackdoorPtr_PowerOn();
   }

   // Undoes PowerOnDevices() in reverse order.
   void PowerOffDevices()
   {
      KVRBackdoorPtr_PowerOff();
      KVRMouse_PowerOff();
      KVRKeyboard_PowerOff();
   }

   KVRConfig savedConfig;
   std::vector<Arrival> arrivals;
};


TEST_F(DeviceTest, AHeldKeyRepeatsAfterTheDelayThenEveryPeriod)
{
   KVRKeyboard_PostKeyLocked(KEY_A, TRUE);
   FakeCore_AdvanceClock(499999);
   // One microsecond short of the delay: the press at time 0 has arrived, with no repeat.
   EXPECT_EQ(arrivals, (std::vector<Arrival>{ { 0, 0 } }));
   EXPECT_EQ(FakeCore_CountCalls("KVRX_ProcessEvents"), 0u);

   // Moves the clock to 566000, the exact due time of the third repeat: 500000, then 533000, then
   // 566000.
   FakeCore_AdvanceClock(1 + 33000 * 2);
   EXPECT_EQ(arrivals, (std::vector<Arrival>{ { 0, 0 }, { 500000, KEY_A }, { 533000, KEY_A },
                                              { 566000, KEY_A } }));
   /* Only the first repeat waits for the X events already queued. */
   EXPECT_EQ(FakeCore_CountCalls("KVRX_SyncDisplays"), 1u);
   EXPECT_EQ(FakeCore_CountCalls("KVRX_ProcessEvents"), 1u);

   /* B stops A's repeat and repeats itself after the whole delay. */
   FakeCore_AdvanceClock(10000);
   // The clock stands at 576000. B's first repeat is therefore due at 1076000 and its second at
   // 1109000; none of A's timing carries over.
   arrivals.clear();
   KVRKeyboard_PostKeyLocked(KEY_B, TRUE);
   FakeCore_AdvanceClock(499999);
   EXPECT_EQ(arrivals, (std::vector<Arrival>{ { 576000, 0 } }));
   FakeCore_AdvanceClock(1 + 33000);
   EXPECT_EQ(arrivals, (std::vector<Arrival>{ { 576000, 0 }, { 1076000, KEY_B },
                                              { 1109000, KEY_B } }));

   /* Releasing B ends the repeat; A is still held and does not repeat again. */
   KVRKeyboard_PostKeyLocked(KEY_B, FALSE);
   arrivals.clear();
   FakeCore_AdvanceClock(2000000);
   // Two seconds bring nothing but the release of B. A is still in that state, without the press
   // mark, and its repeat does not resume.
   EXPECT_EQ(arrivals.size(), 1u);
   std::vector<KVRInputState> sent = RoleStates();
   EXPECT_EQ(ListOf(&sent.back()), (Entries{ { KEY_A, 0x2, 1 } }));
}


TEST_F(DeviceTest, AReleaseQueuedInTheXLayerStopsTheFirstRepeat)
{
   // Plays a release that the X server has queued but the program has not read. It appears when
   // the first repeat processes pending events, which is why the repeat has to do that before
   // sending.
   inputDoubles.processEvents = [] { KVRKeyboard_PostKeyLocked(KEY_A, FALSE); };
   KVRKeyboard_PostKeyLocked(KEY_A, TRUE);
   FakeCore_AdvanceClock(600000);
   // At 500000 the release arrives where the first repeat would have been. The empty poll list
   // then shows that the timer is gone and not just skipped.
   EXPECT_EQ(arrivals, (std::vector<Arrival>{ { 0, 0 }, { 500000, 0 } }));
   EXPECT_EQ(Logged("KVR: typematic callback cleared by events\n"), 1u);
   EXPECT_EQ(FakeCore_PollCallbackCount(), 0u);

   /* Without rates from the core the repeat is off altogether. */
   kvrConfig.kvr_disableTypematic = TRUE;
   KVRKeyboard_PostKeyLocked(KEY_B, TRUE);
   FakeCore_AdvanceClock(0);
   EXPECT_EQ(FakeCore_PollCallbackCount(), 0u);
}


TEST_F(DeviceTest, AGUIReleaseIsHeldBackUnlessAnotherKeyComesFirst)
{
   fakeCore.guiKeyUpDelayMs = 150;
   KVRKeyboard_PostKeyLocked(KVR_KEY_LEFT_GUI, TRUE);
   FakeCore_AdvanceClock(1000);
   KVRKeyboard_PostKeyLocked(KVR_KEY_LEFT_GUI, FALSE);
   // The release came at 1000, so it is due at 151000. This step stops at 150999 with just the
   // press delivered.
   FakeCore_AdvanceClock(149999);
   ASSERT_EQ(arrivals.size(), 1u);
   FakeCore_AdvanceClock(1);
   ASSERT_EQ(arrivals.size(), 2u);
   EXPECT_EQ(arrivals[1].timeUS, 151000u);
   EXPECT_TRUE(KVRInputState_IsEmpty(&RoleStates()[1]));

   /* A key event in between delivers the release first. */
   fakeCore.roleQueue.clear();
   KVRKeyboard_PostKeyLocked(KVR_KEY_RIGHT_GUI, TRUE);
   KVRKeyboard_PostKeyLocked(KVR_KEY_RIGHT_GUI, FALSE);
   FakeCore_AdvanceClock(50000);
   KVRKeyboard_PostKeyLocked(KEY_A, TRUE);
   FakeCore_AdvanceClock(0);
   // The release has to precede A, or the guest would take the pair for a GUI+A shortcut.
   EXPECT_EQ(DispatchRoleQueue(), (std::vector<std::string>{ Key('+', KVR_KEY_RIGHT_GUI),
                                                             Key('-', KVR_KEY_RIGHT_GUI),
                                                             Key('+', KEY_A) }));
   size_t before = fakeCore.roleQueue.size();
   FakeCore_AdvanceClock(150000);
   // The old deadline passes without a second release. A, pressed 150 ms ago, is still short of
   // its 500 ms repeat delay and adds no state either.
   EXPECT_EQ(fakeCore.roleQueue.size(), before);
}


TEST_F(DeviceTest, SendTextTypesEachCharacterWithItsShift)
{
   // Empty text succeeds with nothing to type. The two strings after it each end in a character
   // that cannot be typed, and the zero count shows that their leading letters were not posted
   // either: the text is checked whole before anything is sent.
   EXPECT_TRUE(KVRKeyboard_SendText(""));
   EXPECT_FALSE(KVRKeyboard_SendText("a\x80"));
   EXPECT_FALSE(KVRKeyboard_SendText("ab\x01"));
   EXPECT_EQ(kvrInput.incomingCount, 0u);

   EXPECT_TRUE(KVRKeyboard_SendText("Ab"));
   FakeCore_AdvanceClock(0);
   // Shift surrounds the capital alone and is up again before b.
   EXPECT_EQ(DispatchRoleQueue(),
             (std::vector<std::string>{ Key('+', KVR_KEY_LEFT_SHIFT), Key('+', KEY_A),
                                        Key('-', KEY_A), Key('-', KVR_KEY_LEFT_SHIFT),
                                        Key('+', KEY_B), Key('-', KEY_B) }));
   // The source that typed the text gives its slot back once the strokes are through.
   EXPECT_FALSE(kvrInput.slots[KVR_INPUT_SOURCE_INJECTED_KEYS].used);
}


TEST_F(DeviceTest, AKeySentWithoutModifiersHidesTheUsersShift)
{
   KVRKeyboard_PostKeyLocked(KVR_KEY_LEFT_SHIFT, TRUE);
   KVRKeyboard_SendKeyWithModifiers(KEY_A, 0, 0);
   FakeCore_AdvanceClock(0);
   std::vector<KVRInputState> sent = RoleStates();
   ASSERT_EQ(sent.size(), 3u);
   // The injected A stands alone in its state, though the user holds Shift.
   EXPECT_EQ(ListOf(&sent[1]), (Entries{ { KEY_A, P, 1 } }));
   // Shift returns without the press mark, because the user never let go of it. The role still
   // sees it go up before A and down again after.
   EXPECT_EQ(ListOf(&sent[2]), (Entries{ { KVR_KEY_LEFT_SHIFT, 0x2, 1 } }));
   EXPECT_EQ(DispatchRoleQueue(),
             (std::vector<std::string>{ Key('+', KVR_KEY_LEFT_SHIFT), Key('-', KVR_KEY_LEFT_SHIFT),
                                        Key('+', KEY_A), Key('-', KEY_A),
                                        Key('+', KVR_KEY_LEFT_SHIFT) }));
}


TEST_F(DeviceTest, GrabOnKeyPressGrabsOnALetterOnly)
{
   // Offers window 3 at (10,20) as the place to grab, so the expected call below can be recognized
   // by these numbers.
   fakeCore.hooks.getGrabPoint = [](uint32 *window, Point *point, Bool) -> Bool {
      *window = 3;
      *point = { 10, 20 };
      return TRUE;
   };
   /* The preference is off. */
   KVRKeyboard_GrabOnKeyPress(3, KEY_A, TRUE, 0);
   fakeCore.grabOnKeyPress = true;
   KVRKeyboard_GrabOnKeyPress(3, KVR_KEY_CAPS_LOCK, TRUE, 0);
   KVRKeyboard_GrabOnKeyPress(3, KVR_KEY_LEFT_SHIFT, TRUE, 0x2);
   KVRKeyboard_GrabOnKeyPress(3, KEY_A, FALSE, 0);
   // A lock key, a modifier and a release are turned down before a grab point is even asked for.
   EXPECT_EQ(FakeCore_CountCalls("KVR_GetGrabPoint"), 0u);
   EXPECT_FALSE(fakeCore.grabbed);

   KVRKeyboard_GrabOnKeyPress(3, KEY_A, TRUE, 0x2);
   EXPECT_EQ(FakeCore_CountCalls("KVRGrabWithChecks(3,3,(10,20))"), 1u);
   EXPECT_TRUE(fakeCore.grabbed);
   FakeCore_AdvanceClock(0);
   std::vector<KVRInputState> sent = RoleStates();
   ASSERT_EQ(sent.size(), 2u);
   // The key that caused the grab is not lost: it reaches the guest with the Shift that was
   // already held, and A alone is marked as pressed.
   EXPECT_EQ(ListOf(&sent[0]),
             (Entries{ { KVR_KEY_LEFT_SHIFT, 0x2, 1 }, { KEY_A, 0x2 | P, 1 } }));

   /* Once grabbed, key presses no longer grab. */
   KVRKeyboard_GrabOnKeyPress(3, KEY_B, TRUE, 0);
   EXPECT_EQ(FakeCore_CountCalls("KVRGrabWithChecks"), 1u);
}


TEST_F(DeviceTest, HostDevicesTakeGrabsLEDsAndModes)
{
   EXPECT_TRUE(KVRKeyboard_Grab());
   /* A relative-mode policy: the host mouse grabs for relative motion. */
   fakeCore.relativeMouse = true;
   KVRGamingMouse_SetMode(KVR_GAMING_MOUSE_RELATIVE);
   FakeCore_AdvanceClock(0);
   ASSERT_FALSE(KVRGamingMouse_IsAbsoluteMode());
   EXPECT_TRUE(KVRMouse_Grab());
   kvrConfig.kvr_keyboard_forceHostNumlockLEDOn = TRUE;
   // Bit 0x2 is Num Lock. Forced on, 0x4 becomes 0x6 on its way to the host; forced off further
   // down, 0x6 becomes 0x4.
   KVRKeyboard_SetLEDs(0x4);
   kvrConfig.kvr_keyboard_forceHostNumlockLEDOn = FALSE;
   kvrConfig.kvr_keyboard_forceHostNumlockLEDOff = TRUE;
   KVRKeyboard_SetLEDs(0x6);
   KVRKeyboard_Ungrab(TRUE);
   // The keyboard is no longer grabbed, so this second call must not reach the host; the list
   // below holds one ungrab.
   KVRKeyboard_Ungrab(TRUE);

   // The host refuses the switch, which is logged and answered with a grab reset. Asking again for
   // the same mode must not repeat the attempt, so the list has one such call.
   inputDoubles.hostUseAbsoluteMode = false;
   KVRMouse_UseAbsoluteMode(TRUE);
   EXPECT_EQ(Logged("KVR Mouse: Failed to change mouse mode (absolute=1)\n"), 1u);
   KVRMouse_UseAbsoluteMode(TRUE);

   std::vector<std::string> calls;
   for (const std::string &c : FakeCore_Calls()) {
      // Keeps the calls to the host devices and the grab reset, in order. The two power-on calls
      // at the head come from SetUp.
      if (c.rfind("X11", 0) == 0 || c.rfind("KVR_ResetGrab", 0) == 0) {
         calls.push_back(c);
      }
   }
   EXPECT_EQ(calls, (std::vector<std::string>{
                       "X11KeyboardPowerOn()", "X11MousePowerOn()", "X11KeyboardGrab()",
                       "X11MouseGrab(0)", "X11KeyboardSetLEDs(0x6)", "X11KeyboardSetLEDs(0x4)",
                       "X11KeyboardUngrab(1)", "X11MouseUseAbsoluteMode(1)", "KVR_ResetGrab()" }));
}


TEST_F(DeviceTest, WithoutLocalInputGrabsFailForLackOfABackend)
{
   // SetUp powered the devices on with local input, and the setting matters at power-on, so they
   // are restarted.
   PowerOffDevices();
   kvrConfig.kvr_enableLocalInput = FALSE;
   PowerOnDevices();
   EXPECT_FALSE(KVRKeyboard_Grab());
   EXPECT_FALSE(KVRMouse_Grab());
   EXPECT_EQ(Logged("KVR Keyboard: Unable to grab the keyboard: No keyboard input backend "
                    "found.\n"),
             1u);
   EXPECT_EQ(Logged("KVR Mouse: Unable to grab the mouse: No mouse input backend found.\n"),
             1u);
   EXPECT_EQ(FakeCore_CountCalls("X11KeyboardPowerOn"), 1u);   /* the first power-on's */

   /* A host device that fails to power on fails the device's power-on. */
   PowerOffDevices();
   kvrConfig.kvr_enableLocalInput = TRUE;
   inputDoubles.hostPowerOn = false;
   EXPECT_FALSE(KVRKeyboard_PowerOn());
   EXPECT_FALSE(KVRMouse_PowerOn());
   // TearDown powers the absolute pointer off again, so it is brought back up here even though the
   // other two devices failed.
   KVRBackdoorPtr_PowerOn();
}


TEST_F(DeviceTest, ScanCodesAndReleasesForUngrab)
{
   // Scan code 0 names no key and must not produce a state; the two states checked below are A's
   // press and the release of everything.
   KVRKeyboard_HandleScancode(0, TRUE);
   KVRKeyboard_HandleScancode(0x1E, TRUE);     /* A */
   KVRKeyboard_ReleaseAllKeysForUngrab();
   // A second is twice the repeat delay, so a repeat that outlived the release would show up as a
   // third state.
   FakeCore_AdvanceClock(1000000);
   std::vector<KVRInputState> sent = RoleStates();
   ASSERT_EQ(sent.size(), 2u);
   EXPECT_EQ(ListOf(&sent[0]), (Entries{ { KEY_A, 0x2 | P, 1 } }));
   EXPECT_TRUE(KVRInputState_IsEmpty(&sent[1]));
   // The exact flag value matters: later stages tell this release from an ordinary one by it.
   EXPECT_EQ(sent[1].deviceFlags, (uint32)KVR_INPUT_FLAG_UNGRAB_RELEASE);
   EXPECT_EQ(FakeCore_CountCalls("KVR_UngrabIfHung"), 1u);
}


TEST_F(DeviceTest, LockKeysFollowTheHostAtAGrabWhereConfigured)
{
   fakeCore.guestLEDs = 0x2;                      /* Num Lock on in the guest */
   kvrConfig.kvr_keyboard_syncCapsLockAtGrab = TRUE;
   KVRKeyboard_SyncLocksAtGrab(0x4);              /* the host has Caps Lock on, Num off */
   FakeCore_AdvanceClock(0);
   EXPECT_EQ(FakeCore_CountCalls("KVRControlMgr_NotifyHostLEDsAtGrab(1,0,0)"), 1u);
   // Num Lock differs too, on in the guest and off on the host, but its sync was not switched on.
   // Caps Lock alone gets a stroke.
   EXPECT_EQ(DispatchRoleQueue(), (std::vector<std::string>{ Key('+', KVR_KEY_CAPS_LOCK),
                                                             Key('-', KVR_KEY_CAPS_LOCK) }));
}


TEST_F(DeviceTest, MouseEventsPressOnlyWhatWasNotHeld)
{
   KVRPointerEvent ev;
   KVRInput_InitPointerEvent(&ev);
   ev.absolute = 1;
   ev.x = 30;
   ev.y = 40;
   ev.buttons = 0x1;
   ev.wheel = 2;
   ev.inRange = 1;
   ev.tipPressure = 77;
   KVRMouse_HandleEvent(&ev);
   // The second event reports both buttons. Button 1 was held before, so only button 2 gets the
   // press mark.
   ev.buttons = 0x3;
   // The event structure is reused, so the wheel steps must be cleared or they would be sent
   // twice.
   ev.wheel = 0;
   KVRMouse_HandleEvent(&ev);
   KVRMouse_ReleaseButtons();
   FakeCore_AdvanceClock(0);

   std::vector<KVRInputState> sent = RoleStates();
   // The three postings are drained by one clock step and still arrive as three states; merging
   // them would lose the press of button 1.
   ASSERT_EQ(sent.size(), 3u);
   EXPECT_EQ(sent[0].deviceFlags, 0x2u);
   EXPECT_EQ(sent[0].absolute, 1);
   EXPECT_EQ(sent[0].x, 30);
   EXPECT_EQ(sent[0].wheel, 2);
   EXPECT_EQ(sent[0].tipPressure, 77u);
   EXPECT_EQ(sent[0].screenId, KVR_INPUT_NONE);
   EXPECT_EQ(ListOf(&sent[0]), (Entries{ { KVR_KEY_IN_RANGE, 0x2, 1 },
                                         { KVR_KEY_BUTTON(1), 0x2 | P, 1 } }));
   EXPECT_EQ(ListOf(&sent[1]), (Entries{ { KVR_KEY_IN_RANGE, 0x2, 1 },
                                         { KVR_KEY_BUTTON(1), 0x2, 1 },
                                         { KVR_KEY_BUTTON(2), 0x2 | P, 1 } }));
   EXPECT_TRUE(KVRInputState_IsEmpty(&sent[2]));
   // One check for each handled event; releasing the buttons makes none.
   EXPECT_EQ(FakeCore_CountCalls("KVR_UngrabIfHung"), 2u);
}


TEST_F(DeviceTest, TheAbsolutePointerReportsItsPosition)
{
   Point p = { 12, 34 };
   // Moves the clock off 0, because a time of 0 is what a cleared position has.
   FakeCore_AdvanceClock(5000);
   KVRBackdoorPtr_SetPosition(&p);
   EXPECT_EQ(kvrCursorPos.absPointer.point.x, 12);
   EXPECT_EQ(kvrCursorPos.absPointer.point.y, 34);
   EXPECT_EQ(kvrCursorPos.absPointer.timeUS, 5000u);
   EXPECT_EQ(kvrCursorPos.absPointerEvents, 1u);
   KVRBackdoorPtr_ClearPosition();
   EXPECT_EQ(kvrCursorPos.absPointer.timeUS, 0u);
   // Clearing forgets the time but leaves the event count as it was.
   EXPECT_EQ(kvrCursorPos.absPointerEvents, 1u);

   /* The grab point becomes the position, in desktop coordinates. */
   DefineScreen(0, 0, 0, 2000, 3000);
   // Window 7 shows the desktop from (1000,2000), so the grab point (5,6) becomes (1005,2006).
   DefineWindow(7, { 1000, 2000, 1100, 2100 }, { 0, 0 });
   Point grab = { 5, 6 };
   KVRBackdoorPtr_SetGrabPoint(7, &grab);
   // Window 8 does not exist. The failure is logged and the position from window 7 stays.
   KVRBackdoorPtr_SetGrabPoint(8, &grab);
   EXPECT_EQ(Logged("KVRBackdoorPtr: Failed to map grab point to virtual coordinates.\n"), 1u);
   // The point outlives the clear, as the two checks that follow show.
   KVRBackdoorPtr_ClearPosition();
   EXPECT_EQ(kvrCursorPos.absPointer.point.x, 1005);
   EXPECT_EQ(kvrCursorPos.absPointer.point.y, 2006);
   kvrCursorPos.currentWindow = 7;
   KVRBackdoorPtr_ClearGrabPoint();
   EXPECT_EQ(kvrCursorPos.currentWindow, KVR_INPUT_NONE);
}

} // namespace
