/*
 * test_kvrPointerStages.cpp --
 *
 *    The pointer stages of the input chain on the fake core's poll clock,
 *    with screens and windows defined in the window builder: the position
 *    sources and the window of each state, the motion ungrab with its
 *    drag-and-drop variants, the guest cursor's updates, the mouse-mode
 *    policy, the host or software cursor and the placement on a screen.
 */

#include <stdlib.h>
#include <string.h>

#include "inputDoubles.h"
#include "inputTestUtil.h"
#include "kvrConfig.h"
#include "kvrCursorPositionInt.h"
#include "kvrGamingMouse.h"
#include "kvrHostCursor.h"
#include "kvrMouse.h"
#include "swbCursor.h"

namespace {

// Marks a state as coming from a device on the host; the tests pass 0 for sources without host
// motion.
constexpr uint32 DEVICE = KVR_INPUT_FLAG_DEVICE;
constexpr uint32 GRAB = KVR_INPUT_FLAG_GRAB;

class PointerTest : public InputCoreTest {
protected:
   // Set in the constructor, so the flag is in place before any SetUp() runs.
   PointerTest() { withStages = true; }

   void SetUp() override
   {
      savedConfig = kvrConfig;
      // The saved copy keeps the original string. From here on the field holds NULL or a string
      // made by Restart(), so TearDown can free it without touching the saved one.
      kvrConfig.kvr_gamingMouse_policy = NULL;   /* the tests' own copies only */
      // The keys are set before the base class brings the input core up, so the core starts with
      // them.
      SetDefaults();
      InputDoubles_Reset();
      InputCoreTest::SetUp();
      Log_SetModuleLevel(LOG_MODULE_KVR_CURSOR_POS, LOG_LEVEL_DEBUG_15);
      Log_SetModuleLevel(LOG_MODULE_KVR_MOUSE, LOG_LEVEL_DEBUG_15);
      host = KVRInputSource_Create(KVR_INPUT_SOURCE_HOST_MOUSE, KVR_INPUT_POINTER);
      other = KVRInputSource_Create(KVR_INPUT_SOURCE_DYNAMIC_POINTER, KVR_INPUT_POINTER);
      ASSERT_NE(host, nullptr);
      ASSERT_NE(other, nullptr);
   }

   void TearDown() override
   {
      // The sources go before the base class takes the core down.
      KVRInputSource_Destroy(host);
      KVRInputSource_Destroy(other);
      Log_SetModuleLevel(LOG_MODULE_KVR_CURSOR_POS, -1);
      Log_SetModuleLevel(LOG_MODULE_KVR_MOUSE, -1);
      InputCoreTest::TearDown();
      // Frees the policy the test left behind, once the core no longer runs. The saved structure
      // then overwrites the freed pointer.
      free(kvrConfig.kvr_gamingMouse_policy);
      kvrConfig = savedConfig;
   }

   /* The defaults of the keys these stages read. */
   static void SetDefaults()
   {
      // A test may switch these off without putting them back, since TearDown restores the whole
      // configuration.
      kvrConfig.kvr_allowAbsMouse = TRUE;
      kvrConfig.kvr_defaultMotionUngrab = TRUE;
      kvrConfig.kvr_allowRelativeMotionUngrab = TRUE;
      kvrConfig.kvr_defaultUngrabIfObscured = TRUE;
      kvrConfig.kvr_allowKeyDownMotionUngrab = TRUE;
      kvrConfig.kvr_gamingMouse_allowForcedRel = TRUE;
      kvrConfig.kvr_convertANDXORCursor = TRUE;
      kvrConfig.kvr_defaultHideCursorOnUngrab = TRUE;
   }

   /* One screen 0 of 800x600 and window 1 showing it at host (100, 100). */
   void OneWindow()
   {
      // Host and window coordinates differ by 100 in both axes: host (150,160) is window and
      // desktop (50,60), and host x 50 lies outside on the left. Most numbers in these tests
      // follow from this.
      DefineScreen(0, 0, 0, 800, 600);
      DefineWindow(1, { 0, 0, 800, 600 }, { 100, 100 });
   }

   /* Posts an absolute position through a source and runs the drain. */
   void Post(KVRInputSource *source, int32 x, int32 y, uint32 flags, uint16 buttons = 0,
             bool absolute = true, bool drain = true)
   {
      KVRPointerEvent e;
      KVRInput_InitPointerEvent(&e);
      e.absolute = absolute;
      e.x = x;
      e.y = y;
      e.buttons = buttons;
      KVRInputSource_PostPointer(source, &e, flags);
      // A clock step of 0 runs the work that is due without moving time. With drain false, several
      // events pile up and are then handled by one drain.
      if (drain) {
         FakeCore_AdvanceClock(0);
      }
   }

   /* Powers the input core off and on again with a policy, and the test's sources. */
   void Restart(const char *policy)
   {
      // The order matters: the sources go before the core they belong to, and the policy is
      // replaced while the core is off, because it is read at power-on. The new sources need the
      // new core.
      KVRInputSource_Destroy(host);
      KVRInputSource_Destroy(other);
      KVRInput_PowerOff();
      free(kvrConfig.kvr_gamingMouse_policy);
      // The key does not exist, so the default, here the wanted policy, is stored as a string that
      // this test then owns.
      KVRConfig_GetString(&kvrConfig.kvr_gamingMouse_policy, "no.such.key", policy);
      KVRInput_PowerOn();
      host = KVRInputSource_Create(KVR_INPUT_SOURCE_HOST_MOUSE, KVR_INPUT_POINTER);
      other = KVRInputSource_Create(KVR_INPUT_SOURCE_DYNAMIC_POINTER, KVR_INPUT_POINTER);
   }

   void Host(int32 x, int32 y, uint16 buttons = 0) { Post(host, x, y, DEVICE, buttons); }

   /* Puts the pointer into window 1 as a console grab does. */
   void GrabInto(int32 x, int32 y)
   {
      // The point is in window coordinates, unlike those given to Host(). The grabbed flag is set
      // by hand, as the fake core does not follow the cursor position.
      Point p = { x, y };
      ASSERT_TRUE(KVRCursorPosition_SetGrabPoint(1, &p, FALSE));
      fakeCore.grabbed = true;
   }

   KVRInputState Last()
   {
      std::vector<KVRInputState> sent = RoleStates();
      EXPECT_FALSE(sent.empty());
      // Calling back() on an empty vector would be undefined, so the failure is recorded and a
      // zeroed state returned.
      return sent.empty() ? KVRInputState{} : sent.back();
   }

   KVRConfig savedConfig;
   KVRInputSource *host = nullptr;
   KVRInputSource *other = nullptr;
};


TEST_F(PointerTest, SevenEventsOfASourceWithoutHostMotionTakeOver)
{
   OneWindow();
   GrabInto(10, 10);
   Host(150, 160);
   EXPECT_EQ(kvrCursorPos.activeSource, (uint32)KVR_CURSOR_SRC_HOST);
   EXPECT_TRUE(KVRCursorPosition_IsLocalMouse());

   for (int i = 1; i <= 7; i++) {
      Post(other, 300 + i, 200, 0);
      // The first six events must leave the host mouse active; the seventh is allowed to change
      // it, and the lines after the loop check that it did.
      if (i < 7) {
         EXPECT_EQ(kvrCursorPos.activeSource, (uint32)KVR_CURSOR_SRC_HOST) << i;
      }
   }
   Point desktop;
   ASSERT_TRUE(KVRCursorPosition_GetDesktopPosition(&desktop));
   EXPECT_EQ(kvrCursorPos.activeSource, (uint32)KVR_CURSOR_SRC_GRAB_POINT);
   // The position is that of the seventh event, 300 + 7, and it is not shifted by the window's
   // host origin as host positions are.
   EXPECT_EQ(desktop.x, 307);

   // A single host motion is enough to win back, against seven for the other side. Host x 151 is
   // desktop 51.
   Host(151, 160);
   ASSERT_TRUE(KVRCursorPosition_GetDesktopPosition(&desktop));
   EXPECT_EQ(kvrCursorPos.activeSource, (uint32)KVR_CURSOR_SRC_HOST);
   EXPECT_EQ(desktop.x, 51);

   /* The guest cursor takes over the same way. */
   KVRCursorPosition_SetGuestCursorVisible(TRUE);
   // Six positions after the visibility call suffice here, and the last of them, 406, is the one
   // reported.
   for (int i = 1; i < 7; i++) {
      Point p = { 400 + i, 300 };
      KVRCursorPosition_SetGuestCursorPos(&p, 0);
   }
   ASSERT_TRUE(KVRCursorPosition_GetDesktopPosition(&desktop));
   EXPECT_EQ(kvrCursorPos.activeSource, (uint32)KVR_CURSOR_SRC_GUEST);
   EXPECT_EQ(desktop.x, 406);
   Host(152, 160);
   ASSERT_TRUE(KVRCursorPosition_GetDesktopPosition(&desktop));
   EXPECT_EQ(kvrCursorPos.activeSource, (uint32)KVR_CURSOR_SRC_HOST);

   /* The absolute pointer is never the active source here. */
   for (int i = 0; i < 10; i++) {
      // Ten reports would be more than enough for another source, yet the absolute pointer does
      // not become active.
      Point p = { 5, 5 };
      KVRBackdoorPtr_SetPosition(&p);
   }
   ASSERT_TRUE(KVRCursorPosition_GetDesktopPosition(&desktop));
   EXPECT_NE(kvrCursorPos.activeSource, (uint32)KVR_CURSOR_SRC_ABS_POINTER);
}


TEST_F(PointerTest, AGuestCursorSoonAfterHostMotionIsTheLocalMouse)
{
   OneWindow();
   GrabInto(10, 10);
   KVRCursorPosition_SetGuestCursorVisible(TRUE);
   // Makes the guest cursor the active source before the host moves.
   for (int i = 0; i < 7; i++) {
      Point p = { 400 + i, 300 };
      KVRCursorPosition_SetGuestCursorPos(&p, 0);
   }
   Post(host, 3, 0, DEVICE, 0, false);           /* relative host motion at t */
   // The limit is 10 ms after the host motion: at 9999 us a guest cursor report still counts as
   // local, at 10000 us it does not. Each check needs a fresh report, because it is the report's
   // time that is compared.
   FakeCore_AdvanceClock(9999);
   Point p = { 1, 1 };
   KVRCursorPosition_SetGuestCursorPos(&p, 0);
   EXPECT_TRUE(KVRCursorPosition_IsLocalMouse());
   FakeCore_AdvanceClock(1);
   KVRCursorPosition_SetGuestCursorPos(&p, 0);
   EXPECT_FALSE(KVRCursorPosition_IsLocalMouse());
}


TEST_F(PointerTest, HostStatesGetTheirWindowOrLoseEverythingWithoutOne)
{
   OneWindow();
   Host(150, 160, 0x1);
   KVRInputState s = Last();
   // Without a grab there is no window for the position, so the state loses both its position and
   // its button.
   EXPECT_FALSE(s.absolute);
   EXPECT_EQ(ListOf(&s), Entries{});

   /* During a seamless grab the state is kept: a desktop point, placed on its screen. */
   Post(host, 1, 1, DEVICE | GRAB | KVR_INPUT_FLAG_OMBREL | KVR_INPUT_FLAG_NOT_WINDOW, 0x1);
   s = Last();
   EXPECT_EQ(ListOf(&s).size(), 1u);
   EXPECT_EQ(s.screenId, 0u);
   // Ends that grab, so the next part starts without it.
   Post(host, 1, 1, DEVICE | KVR_INPUT_FLAG_UNGRAB_RELEASE);

   GrabInto(10, 10);
   // Leaves Last() with nothing but the state posted after the grab.
   fakeCore.roleQueue.clear();
   Host(150, 160);
   s = Last();
   EXPECT_TRUE(s.absolute);
   // Host (150,160) less the window origin (100,100).
   EXPECT_EQ(s.x, 50);
   EXPECT_EQ(s.y, 60);
   /* Window 1 (stage 2's window-relative point) shows screen 0 one to one. */
   EXPECT_EQ(s.screenId, 0u);
   EXPECT_TRUE(s.deviceFlags & KVR_INPUT_FLAG_NOT_WINDOW);
}


TEST_F(PointerTest, DestroyingTheCurrentWindowResetsTheGrab)
{
   OneWindow();
   GrabInto(10, 10);
   // The grab would otherwise point at a window that is gone, so losing it must reset the grab.
   SWBWindow_Destroy(SWBWindow_Get(1));
   EXPECT_EQ(Logged("KVRCursorPosition: Destroying the current grab window\n"), 1u);
   EXPECT_EQ(FakeCore_CountCalls("KVR_ResetGrab()"), 1u);

   /* A grab point that does not map to the host fails the grab. */
   DefineWindow(2, { 0, 0, 800, 600 }, { 0, 0 });
   SWBWindowInfo w;
   ASSERT_TRUE(SWBWindow_GetInfo(2, &w));
   // Takes the host origin away from window 2 by changing a copy of its description and defining
   // it again; its points can then not be converted to host coordinates.
   w.flags &= ~SWB_WINDOW_HAS_HOST_ORIGIN;
   SWBWindow_Define(&w);
   Point p = { 1, 1 };
   EXPECT_FALSE(KVRCursorPosition_SetGrabPoint(2, &p, TRUE));
   EXPECT_EQ(Logged("KVRCursorPosition: Failed to map grab point to host global coordinates\n"),
             1u);
}


// The key-filter tests have a struct of the same name; both sit in unnamed namespaces and do not
// clash.
struct UngrabCase {
   const char *name;
   bool buttonDownPref;     /* kvr.allowButtonDownMotionUngrab */
   bool hard;               /* kvr.hardDnDUngrab */
   uint16 buttons;
   // The argument tells a soft ungrab, 0, from a hard one, 1, so the whole call text is compared.
   const char *ungrab;      /* the expected call, or nullptr for none */
   size_t attempts;         /* drag-and-drop attempts reported after two motions */
   // Ungrabs that took place with a button held, which count as a drag leaving the guest.
   size_t drags;
};

class MotionUngrabTest : public PointerTest, public testing::WithParamInterface<UngrabCase> {};

TEST_P(MotionUngrabTest, LeavingTheWindowInAbsoluteMode)
{
   const UngrabCase &c = GetParam();
   kvrConfig.kvr_allowButtonDownMotionUngrab = c.buttonDownPref;
   kvrConfig.kvr_hardDnDUngrab = c.hard;
   OneWindow();
   GrabInto(10, 10);
   // Starts inside the window with the button already down, so the later motions are a drag out of
   // it and not a click outside.
   Host(150, 160, c.buttons);
   EXPECT_EQ(FakeCore_CountCalls("KVR_Ungrab"), 0u);

   /* Two motions outside before the ungrab runs. */
   Post(host, 50, 160, DEVICE, c.buttons, true, false);
   Post(host, 40, 160, DEVICE, c.buttons, true, false);
   FakeCore_AdvanceClock(0);
   EXPECT_EQ(FakeCore_CountCalls("KVR_Ungrab"), c.ungrab ? 1u : 0u);
   if (c.ungrab) {
      EXPECT_EQ(FakeCore_CountCalls(c.ungrab), 1u);
   }
   // An attempt is reported for each motion that a held button keeps from ungrabbing, hence 2 in
   // the refused case and 0 where the ungrab goes ahead.
   EXPECT_EQ(FakeCore_CountCalls("KVRVmdb_SetAttemptDnDUngrab"), c.attempts);
   EXPECT_EQ(FakeCore_CountCalls("KVRControlMgr_NotifyGHDnDUngrabAttempt"), c.attempts);
   EXPECT_EQ(FakeCore_CountCalls("KVRVmdb_OnGHDnDUngrab()"), c.drags);
   EXPECT_EQ(FakeCore_CountCalls("KVRControlMgr_NotifyGHDnDUngrab()"), c.drags);
}

// Read together, the rows show the choice: no button ungrabs softly with no drag; a held button
// blocks it and reports attempts; with the preference on it ungrabs and reports a drag; the hard
// setting changes just the argument to 1.
const UngrabCase UNGRAB_CASES[] = {
   { "NoButton", false, false, 0, "KVR_Ungrab(0)", 0, 0 },
   { "ButtonHeld", false, false, 0x1, nullptr, 2, 0 },
   { "ButtonHeldAllowed", true, false, 0x1, "KVR_Ungrab(0)", 0, 1 },
   { "ButtonHeldAllowedHard", true, true, 0x1, "KVR_Ungrab(1)", 0, 1 },
};

INSTANTIATE_TEST_SUITE_P(Cases, MotionUngrabTest, testing::ValuesIn(UNGRAB_CASES),
                         [](const testing::TestParamInfo<UngrabCase> &i) {
                            return std::string(i.param.name);
                         });


TEST_F(PointerTest, NoMotionUngrabWhenOffOrConstrainedAndOneInTheUngrabRegion)
{
   OneWindow();
   GrabInto(10, 10);
   Host(150, 160);

   kvrConfig.kvr_defaultMotionUngrab = FALSE;
   Host(50, 160);
   // Host() already ran the drain; a further step gives an ungrab scheduled by it the chance to
   // run before the count is taken.
   FakeCore_AdvanceClock(0);
   EXPECT_EQ(FakeCore_CountCalls("KVR_Ungrab"), 0u);
   kvrConfig.kvr_defaultMotionUngrab = TRUE;

   /* The gaming policy constrains the pointer. */
   fakeCore.relativeMouse = true;
   // This mode stays absolute and adds the constraint, so it is the constraint alone that prevents
   // the ungrab here.
   KVRGamingMouse_SetMode(KVR_GAMING_MOUSE_ABSGAMING);
   FakeCore_AdvanceClock(0);
   ASSERT_TRUE(KVRGamingMouse_IsConstrained());
   Host(50, 160);
   FakeCore_AdvanceClock(0);
   EXPECT_EQ(FakeCore_CountCalls("KVR_Ungrab"), 0u);
   KVRGamingMouse_SetMode(KVR_GAMING_MOUSE_ABSOLUTE);
   FakeCore_AdvanceClock(0);

   /* Inside the window, a point of its mouse-ungrab region ungrabs. */
   Host(150, 160);
   SWBWindowInfo w;
   ASSERT_TRUE(SWBWindow_GetInfo(1, &w));
   SWBClip *region = SWBClip_Parse("0 0 20 20");
   ASSERT_NE(region, nullptr);
   w.mouseUngrabRegion = region;
   SWBWindow_Define(&w);
   // Window point (50,60) is outside the 20x20 region and must not ungrab; (5,5), from host
   // (105,105), is inside it and must.
   Host(150, 160);
   FakeCore_AdvanceClock(0);
   EXPECT_EQ(FakeCore_CountCalls("KVR_Ungrab"), 0u);
   Host(105, 105);
   FakeCore_AdvanceClock(0);
   EXPECT_EQ(FakeCore_CountCalls("KVR_Ungrab(0)"), 1u);
   // The window was defined with this region, so it goes first and the reference is released
   // after.
   SWBWindow_Destroy(SWBWindow_Get(1));
   SWBClip_Release(region);
}


TEST_F(PointerTest, CursorUpdatesAreDelayedUnlessVisibilityChanges)
{
   OneWindow();
   GrabInto(10, 10);
   KVRCursorPosition_SetGuestCursorVisible(TRUE);
   // A change of visibility does not wait: the cursor is visible after a zero clock step.
   FakeCore_AdvanceClock(0);
   SWBCursorState st;
   SWBCursor_GetState(&st);
   EXPECT_TRUE(st.visible);

   Host(150, 160);
   Host(160, 170);
   // Position updates wait 1000 us. At 999 the old position still stands; one microsecond later
   // the cursor is at (60,70), which is host (160,170), the later of the two motions.
   FakeCore_AdvanceClock(999);
   SWBCursor_GetState(&st);
   EXPECT_NE(st.x, 60);
   FakeCore_AdvanceClock(1);
   SWBCursor_GetState(&st);
   EXPECT_EQ(st.x, 60);
   EXPECT_EQ(st.y, 70);
   EXPECT_EQ(st.screenId, 0u);

   Host(170, 170);
   // The visibility change also brings the waiting motion forward: x is 70 without the delay
   // having passed.
   KVRCursorPosition_SetGuestCursorVisible(FALSE);
   FakeCore_AdvanceClock(0);
   SWBCursor_GetState(&st);
   EXPECT_FALSE(st.visible);
   EXPECT_EQ(st.x, 70);
}


TEST_F(PointerTest, PoliciesAndCapabilitiesGiveTheMode)
{
   // The four capability fields are inputs, the last two the expected mode. "gaming" is relative
   // where the guest offers it and falls back to absolute where it does not, but is constrained
   // either way; "absolute" without the capability ends up relative.
   struct Case {
      const char *policy;
      bool absolute, relative, forced, allowForced;
      bool wantAbsolute, wantConstrained;
   } cases[] = {
      { "absolute", false, true, false, true, false, false },
      { "absolute", true, true, false, true, true, false },
      { "gaming", true, true, true, true, false, true },
      { "gaming", true, true, false, false, false, true },
      { "gaming", true, false, false, true, true, true },
      { "relative", true, true, false, true, false, false },
      { "absgaming", true, true, false, true, true, true },
   };
   for (const Case &c : cases) {
      kvrConfig.kvr_gamingMouse_allowForcedRel = c.allowForced;
      fakeCore.absoluteMouse = c.absolute;
      fakeCore.relativeMouse = c.relative;
      fakeCore.forcedRelativeMouse = c.forced;
      // Comes after the capabilities are set, so the core starts with both the policy and what the
      // guest can do.
      Restart(c.policy);
      // A choice from the user interface, sent to every row to show that a configured policy is
      // not overridden by it.
      KVRGamingMouse_SetMode(9);
      FakeCore_AdvanceClock(0);
      EXPECT_EQ((bool)KVRGamingMouse_IsAbsoluteMode(), c.wantAbsolute) << c.policy;
      EXPECT_EQ((bool)KVRGamingMouse_IsConstrained(), c.wantConstrained) << c.policy;
   }
}


TEST_F(PointerTest, TheUserInterfaceModeAndAnInvalidPolicy)
{
   fakeCore.relativeMouse = true;
   Restart("sideways");
   // The bad policy is reported and then treated as if none were set, which gives absolute mode
   // and leaves the choice to the user interface.
   EXPECT_EQ(Logged("KVRGamingMouse: Invalid policy specified in config file.\n"), 1u);
   FakeCore_AdvanceClock(0);
   EXPECT_TRUE(KVRGamingMouse_IsAbsoluteMode());

   /* Without a configured policy the user interface chooses; 9 is "absolute". */
   KVRGamingMouse_SetMode(KVR_GAMING_MOUSE_GAMING);
   FakeCore_AdvanceClock(0);
   EXPECT_FALSE(KVRGamingMouse_IsAbsoluteMode());
   EXPECT_EQ(Logged("KVRGamingMouse: switching mouse mode: relative constrained\n"), 1u);
   // No window exists yet, so the mode changes without the host mouse being touched.
   EXPECT_EQ(FakeCore_CountCalls("X11MouseUseAbsoluteMode"), 0u);
   KVRGamingMouse_SetMode(9);
   FakeCore_AdvanceClock(0);
   EXPECT_TRUE(KVRGamingMouse_IsAbsoluteMode());
   EXPECT_EQ(Logged("KVRGamingMouse: switching mouse mode: absolute unconstrained\n"), 1u);

   /* With a window the mouse device is switched; a configured policy wins. */
   Restart("relative");
   OneWindow();
   // The fixture does not power the mouse device on, so the test does it here and powers it off at
   // the end.
   kvrConfig.kvr_enableLocalInput = TRUE;
   ASSERT_TRUE(KVRMouse_PowerOn());
   ASSERT_TRUE(KVRMouse_Grab());
   KVRGamingMouse_SetMode(KVR_GAMING_MOUSE_ABSOLUTE);
   FakeCore_AdvanceClock(0);
   // The user interface asked for absolute, but the configured policy stands.
   EXPECT_FALSE(KVRGamingMouse_IsAbsoluteMode());
   EXPECT_EQ(FakeCore_CountCalls("X11MouseUseAbsoluteMode(0)"), 1u);

   /* In relative mode a grab-point event loses its position before the role sees it. */
   fakeCore.roleQueue.clear();
   // The position is meaningless to a guest in relative mode; the state arrives with x at 0 and
   // not 30.
   Post(other, 30, 40, GRAB);
   KVRInputState s = Last();
   EXPECT_FALSE(s.absolute);
   EXPECT_EQ(s.x, 0);
   KVRMouse_PowerOff();
}

/* The host-cursor stage over the guest cursor of the window builder. */
class HostCursorTest : public PointerTest {
protected:
   void SetUp() override
   {
      PointerTest::SetUp();
      // The cursor needs the base set-up done first. TearDown goes the opposite way, so the cursor
      // is off before the core goes.
      SWBCursor_PowerOn();
      Log_SetModuleLevel(LOG_MODULE_KVR_HOST_CURSOR, LOG_LEVEL_DEBUG_15);
      keyboard = KVRInputSource_Create(KVR_INPUT_SOURCE_DYNAMIC_KEYBOARD, KVR_INPUT_KEYBOARD);
      ASSERT_NE(keyboard, nullptr);
   }

   void TearDown() override
   {
      KVRInputSource_Destroy(keyboard);
      Log_SetModuleLevel(LOG_MODULE_KVR_HOST_CURSOR, -1);
      SWBCursor_PowerOff();
      PointerTest::TearDown();
   }

   /* A 2x2 alpha shape from the guest. */
   void DefineShape()
   {
      // Static, because the definition carries just a pointer to the pixels, which has to stay
      // valid after this function returns.
      static uint32 pixels[4] = { 0xFF000000u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFF000000u };
      SWBCursorDef d;
      memset(&d, 0, sizeof d);
      d.type = RASTER_CURSOR_ALPHA;
      d.width = 2;
      d.height = 2;
      d.alpha.pixels = (uint8 *)pixels;
      SWBCursor_Define(&d);
      ASSERT_TRUE(SWBCursor_IsDefined());
   }

   /* A visible guest shape that the host may not carry: the software cursor shows it. */
   void SoftwareCursorOnly()
   {
      kvrConfig.kvr_noHostCursor = TRUE;
      DefineShape();
      KVRCursorPosition_SetGuestCursorVisible(TRUE);
   }

   /* A keyboard state through the chain: it changes nothing the stage follows. */
   std::string ReasonAtKey()
   {
      // Remembers how much was logged before, so that an older reason cannot be mistaken for the
      // answer.
      size_t before = log.Lines().size();
      // Flips the key at every call, so each call posts a real change and the stage runs again.
      KVRInputSource_PostKey(keyboard, KEY_A, down = !down, FALSE, 0);
      FakeCore_AdvanceClock(0);
      std::vector<std::string> lines = log.Lines();
      for (size_t i = before; i < lines.size(); i++) {
         size_t at = lines[i].find("Disabling Host Cursor: ");
         if (at != std::string::npos) {
            // Skips the 23 characters of the prefix and keeps the newline, which is why the
            // expected texts end in one. An empty result means that nothing spoke against the host
            // cursor.
            return lines[i].substr(at + 23);
         }
      }
      return "";
   }

   /* The last software-cursor mode logged: "show one", "hide all", ... */
   std::string LastSoftMode()
   {
      std::vector<std::string> m = log.Matching("KVR HostCursor: Set SWBMode: ");
      if (m.empty()) {
         return "";
      }
      std::string &l = m.back();
      size_t colon = l.rfind(": ");
      // Takes what follows the last ": " and leaves off the final newline: of "... SWBMode: hide
      // all\n" it returns "hide all".
      return l.substr(colon + 2, l.size() - colon - 3);
   }

   KVRInputSource *keyboard = nullptr;
   bool down = false;
};


// Every reason is made true at the start and then removed one at a time. Each step must uncover
// the next one, which pins the order in which the stage tests them.
TEST_F(HostCursorTest, TheReasonsAgainstTheHostCursorComeInOrder)
{
   OneWindow();
   GrabInto(10, 10);
   fakeCore.relativeMouse = true;
   KVRGamingMouse_SetMode(KVR_GAMING_MOUSE_RELATIVE);
   FakeCore_AdvanceClock(0);
   Host(150, 160);
   KVRHostCursor_SetCursorGrabAllowed(FALSE);
   kvrConfig.kvr_noHostCursor = TRUE;

   /* The guest cursor, reported long after the last host motion, is the active source. */
   FakeCore_AdvanceClock(1000000);
   KVRCursorPosition_SetGuestCursorVisible(TRUE);
   for (int i = 0; i < 7; i++) {
      Point p = { 200 + i, 200 };
      KVRCursorPosition_SetGuestCursorPos(&p, 0);
   }
   FakeCore_AdvanceClock(2000);

   EXPECT_EQ(ReasonAtKey(), "no shape from the guest\n");
   DefineShape();
   EXPECT_EQ(ReasonAtKey(), "non-local mouse\n");
   // One host motion makes the mouse local again and uncovers the next reason.
   Host(151, 160);
   EXPECT_EQ(ReasonAtKey(), "no absolute mouse in the guest\n");
   KVRGamingMouse_SetMode(KVR_GAMING_MOUSE_ABSOLUTE);
   FakeCore_AdvanceClock(0);
   Host(152, 160);
   EXPECT_EQ(ReasonAtKey(), "cursor is not grabbed\n");
   KVRHostCursor_SetCursorGrabAllowed(TRUE);
   EXPECT_EQ(ReasonAtKey(), "disabled by config option\n");
   kvrConfig.kvr_noHostCursor = FALSE;
   EXPECT_EQ(ReasonAtKey(), "");
   FakeCore_AdvanceClock(2000);
   // The number of updates is not fixed, so one is enough. What matters is that the shape reached
   // the host and that the software cursor is then hidden, or two cursors would show.
   EXPECT_GE(FakeCore_CountCalls("KVRX_SetHostCursor(2x2)"), 1u);
   EXPECT_EQ(LastSoftMode(), "hide all");
}


TEST_F(HostCursorTest, MovingIntoAnotherWindowSchedulesOneUpdate)
{
   DefineScreen(0, 0, 0, 800, 600);
   // Two windows side by side, split at x 400, whose host coordinates equal the desktop's.
   DefineWindow(1, { 0, 0, 400, 600 }, { 0, 0 });
   DefineWindow(2, { 400, 0, 800, 600 }, { 400, 0 });
   SoftwareCursorOnly();
   GrabInto(10, 10);
   Host(20, 20);
   FakeCore_AdvanceClock(2000);
   EXPECT_TRUE(SoftCursorIn(1));
   // Forgets the updates made for window 1, so the count below covers the change of window alone.
   FakeCore_ClearCalls();

   // Both motions land in window 2 before the drain runs. The first schedules the update, and the
   // second must not add another.
   Post(host, 450, 20, DEVICE, 0, true, false);
   Post(host, 460, 20, DEVICE, 0, true, false);
   FakeCore_AdvanceClock(0);
   EXPECT_EQ(kvrCursorPos.currentWindow, 2u);
   EXPECT_EQ(FakeCore_CountCalls("KVRX_SetHostCursor"), 1u);
   EXPECT_EQ(LastSoftMode(), "show one");
   EXPECT_TRUE(SoftCursorIn(2));
}


TEST_F(HostCursorTest, AnInvisibleGuestCursorIsShownNowhere)
{
   OneWindow();
   DefineShape();
   GrabInto(10, 10);
   Host(150, 160);
   FakeCore_AdvanceClock(0);
   KVRCursorPosition_SetGuestCursorVisible(FALSE);
   FakeCore_AdvanceClock(2000);
   // The shape is defined, but an invisible cursor must not be handed to the host, not even
   // briefly; the host gets "none" instead.
   EXPECT_EQ(FakeCore_CountCalls("KVRX_SetHostCursor(2x2)"), 0u);
   EXPECT_GE(FakeCore_CountCalls("KVRX_SetHostCursor(none)"), 1u);
   EXPECT_EQ(LastSoftMode(), "hide all");
   EXPECT_FALSE(SoftCursorIn(1));
}


TEST_F(HostCursorTest, ARefusedShapeKeepsTheSoftwareCursorUntilTheNextChange)
{
   OneWindow();
   KVRCursorPosition_SetGuestCursorVisible(TRUE);
   GrabInto(10, 10);
   Host(150, 160);
   // The host turns the shape down from here on, so the software cursor has to keep showing it.
   inputDoubles.hostCursorAccepts = false;
   DefineShape();
   FakeCore_AdvanceClock(2000);
   EXPECT_EQ(FakeCore_CountCalls("KVRX_SetHostCursor(2x2)"), 1u);
   EXPECT_EQ(LastSoftMode(), "show one");
   EXPECT_TRUE(SoftCursorIn(1));
   EXPECT_EQ(ReasonAtKey(), "shape failed on the host\n");
   Host(151, 160);
   FakeCore_AdvanceClock(2000);
   // Still one attempt: motion alone must not offer the refused shape again.
   EXPECT_EQ(FakeCore_CountCalls("KVRX_SetHostCursor(2x2)"), 1u);

   /* A change of window marks the record dirty: the host is tried again. */
   inputDoubles.hostCursorAccepts = true;
   SWBWindowInfo w;
   ASSERT_TRUE(SWBWindow_GetInfo(1, &w));
   w.destRect.right = 700;
   SWBWindow_Define(&w);
   // No clock step stands between the definition and this check, so the retry happens within
   // SWBWindow_Define().
   EXPECT_EQ(FakeCore_CountCalls("KVRX_SetHostCursor(2x2)"), 2u);
   EXPECT_EQ(LastSoftMode(), "hide all");
   EXPECT_FALSE(SoftCursorIn(1));
}


TEST_F(HostCursorTest, LeavingTheGrabHidesOrShowsTheSoftwareCursor)
{
   OneWindow();
   SoftwareCursorOnly();
   GrabInto(10, 10);
   Host(150, 160);
   FakeCore_AdvanceClock(2000);
   ASSERT_EQ(LastSoftMode(), "show one");
   EXPECT_TRUE(SoftCursorIn(1));

   // The flag is cleared by hand; the stage notices it with the next state, which is why a motion
   // follows.
   fakeCore.grabbed = false;
   Host(151, 160);
   FakeCore_AdvanceClock(2000);
   EXPECT_EQ(LastSoftMode(), "hide all");
   EXPECT_FALSE(SoftCursorIn(1));

   /* Without hide-on-ungrab, and no window seen during the grab: every window. */
   DefineWindow(2, { 0, 0, 800, 600 }, { 900, 100 });
   fakeCore.grabbed = true;
   // Makes the stage forget the window, so at the ungrab there is no single window it could show
   // the cursor in.
   KVRCursorPosition_ClearGrabWindow();
   Post(other, 1, 1, 0);
   FakeCore_AdvanceClock(2000);
   kvrConfig.kvr_defaultHideCursorOnUngrab = FALSE;
   fakeCore.grabbed = false;
   // The state that lets the stage see the ungrab. With hiding switched off and no window known,
   // both windows must show the cursor.
   Post(other, 2, 1, 0);
   FakeCore_AdvanceClock(2000);
   EXPECT_EQ(LastSoftMode(), "show all");
   EXPECT_TRUE(SoftCursorIn(1));
   EXPECT_TRUE(SoftCursorIn(2));
}


/* The coordinate conversion, stage by itself on states built here. */
class ConversionTest : public PointerTest {
protected:
   // Each state comes with a button and both wheels set, so a test can tell a state that was kept
   // from one that was emptied.
   static KVRInputState Pointer(int32 x, int32 y, uint32 id, uint32 flags, bool absolute = true)
   {
      KVRInputState s;
      MakeState(&s, KVR_INPUT_POINTER, { { KVR_KEY_BUTTON(1), DEVICE, 1 } });
      s.absolute = absolute;
      s.x = x;
      s.y = y;
      s.screenId = id;
      s.deviceFlags = flags;
      s.wheel = 3;
      s.hWheel = -2;
      return s;
   }
};


TEST_F(ConversionTest, PositionsFindTheirScreenOrTheStateIsEmptied)
{
   /* No screen at all. */
   KVRInputState s = Pointer(10, 10, KVR_INPUT_NONE, KVR_INPUT_FLAG_NOT_WINDOW);
   // The stage returns TRUE even though it empties the state: the state is passed on without
   // content, not held back.
   EXPECT_TRUE(KVRCoordinateConverter_Stage(&s));
   EXPECT_TRUE(KVRInputState_IsEmpty(&s));

   DefineScreen(0, 0, 0, 800, 600);
   DefineScreen(1, 800, 0, 400, 300);
   DefineWindow(1, { 800, 0, 1200, 300 }, { 0, 0 });
   // The point lies on neither screen. It goes to screen 1, which starts at x 800 and is 400x300,
   // and is clamped to its last column and row: (399,299).
   s = Pointer(1300, 700, KVR_INPUT_NONE, KVR_INPUT_FLAG_NOT_WINDOW);
   KVRCoordinateConverter_Stage(&s);
   EXPECT_EQ(s.screenId, 1u);
   EXPECT_EQ(s.x, 399);
   EXPECT_EQ(s.y, 299);
   EXPECT_EQ(ListOf(&s).size(), 1u);

   // Without the not-a-window flag the id names a window. Window 1 shows the desktop from (800,0),
   // so (10,20) is desktop (810,20), which is (10,20) on screen 1. The flag is set afterwards,
   // because the id now names a screen.
   s = Pointer(10, 20, 1, DEVICE);
   KVRCoordinateConverter_Stage(&s);
   EXPECT_EQ(s.screenId, 1u);
   EXPECT_EQ(s.x, 10);
   EXPECT_EQ(s.y, 20);
   EXPECT_EQ(s.deviceFlags, DEVICE | KVR_INPUT_FLAG_NOT_WINDOW);

   s = Pointer(10, 20, 5, DEVICE);
   KVRCoordinateConverter_Stage(&s);
   EXPECT_TRUE(KVRInputState_IsEmpty(&s));
   // An unknown window empties the state silently for device events; the message is kept for grab
   // events, as the next case shows.
   EXPECT_EQ(Logged("KVRCoordinateConverter: Mouse Grab Event on invalid window\n"), 0u);
   s = Pointer(10, 20, KVR_INPUT_NONE, GRAB);
   KVRCoordinateConverter_Stage(&s);
   EXPECT_TRUE(KVRInputState_IsEmpty(&s));
   EXPECT_EQ(Logged("KVRCoordinateConverter: Mouse Grab Event on invalid window\n"), 1u);
}


TEST_F(ConversionTest, ScrollInversionSparesTouchStates)
{
   DefineScreen(0, 0, 0, 800, 600);
   DefineWindow(1, { 0, 0, 800, 600 }, { 0, 0 });
   kvrConfig.kvr_mouse_invertScrolling = TRUE;
   kvrConfig.kvr_mouse_invertHScrolling = TRUE;
   // The inversion must not depend on whether the state has a position.
   for (bool absolute : { true, false }) {
      KVRInputState s = Pointer(5, 5, 1, DEVICE, absolute);
      KVRCoordinateConverter_Stage(&s);
      EXPECT_EQ(s.wheel, -3) << absolute;
      EXPECT_EQ(s.hWheel, 2) << absolute;
   }
   // The two directions are switched separately: the vertical wheel still turns over while the
   // horizontal one keeps its sign.
   kvrConfig.kvr_mouse_invertHScrolling = FALSE;
   KVRInputState s = Pointer(5, 5, 1, DEVICE);
   KVRCoordinateConverter_Stage(&s);
   EXPECT_EQ(s.wheel, -3);
   EXPECT_EQ(s.hWheel, -2);

   /* A touch state: wheels kept, device flags those of the first contact. */
   s = Pointer(0, 0, 1, DEVICE | KVR_INPUT_FLAG_TOUCH);
   s.touchCount = 2;
   // The first contact's flags become those of the whole state. Each contact is also converted by
   // itself, and the second one gets the not-a-window flag too.
   s.touches[0] = { KVR_TOUCH_PRIMARY | DEVICE, 30, 40, 0, 1 };
   s.touches[1] = { DEVICE, 50, 60, 0, 2 };
   KVRCoordinateConverter_Stage(&s);
   EXPECT_EQ(s.wheel, 3);
   EXPECT_EQ(s.deviceFlags, KVR_TOUCH_PRIMARY | DEVICE | KVR_INPUT_FLAG_NOT_WINDOW);
   EXPECT_EQ(s.screenId, 0u);
   EXPECT_EQ(s.touches[1].x, 50);
   EXPECT_EQ(s.touches[1].flags, DEVICE | KVR_INPUT_FLAG_NOT_WINDOW);
}

} // namespace
