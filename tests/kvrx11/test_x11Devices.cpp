/*
 * test_x11Devices.cpp --
 *
 *    The X11 host mouse and keyboard and the XInput devices on a private
 *    Xvfb, through the input pipeline's real devices and core: grabs seen
 *    from the host with xset, xmodmap and XQueryKeymap, input made with
 *    xdotool and XTEST, and what reaches the fake core's role queue. The
 *    LED writes, XTEST injections, modifier-map changes and warps of the
 *    layer are recorded by wrappers around the library calls (the link
 *    wraps them), because Xvfb does not report LED writes back.
 */

#include <string.h>

#include <string>
#include <vector>

#include "xLayerTest.h"
/* After the test headers: they bring in the X macros. */
#include "kvrCursorPositionInt.h"
#include "kvrInput.h"
#include "kvrInputState.h"
#include "kvrKeyboard.h"
#include "kvrMouse.h"
#include "kvrXInput.h"
#include "kvrXInt.h"
#include "swb.h"
#include "x11Devices.h"

namespace {

/* The wrapped library calls, in order. */
std::vector<std::string> xcalls;

// Entries are appended in call order, and the cases compare positions to prove that one request
// came before another. Start empties the list at its end, so power-on traffic does not count.
void
XRecord(const std::string &call)
{
   xcalls.push_back(call);
}

} // namespace

extern "C" {
// With the linker's wrapping, a call to XName goes to __wrap_XName, and __real_XName reaches the
// library. C linkage keeps these names unmangled, which the match depends on.
int __real_XChangeKeyboardControl(Display *, unsigned long, XKeyboardControl *);
int __real_XTestFakeKeyEvent(Display *, unsigned int, int, unsigned long);
int __real_XTestFakeDeviceKeyEvent(Display *, XDevice *, unsigned int, int, int *, int,
                                   unsigned long);
int __real_XSetModifierMapping(Display *, XModifierKeymap *);
int __real_XWarpPointer(Display *, Window, Window, int, int, unsigned int, unsigned int, int,
                        int);

// One call can add two entries, the LED first and then the repeat mode, or none when the mask has
// neither bit. The fields of c are read just when the mask says they are set. Lighting LED 2 is
// recorded as "led 2 on".
int
__wrap_XChangeKeyboardControl(Display *display, unsigned long mask, XKeyboardControl *c)
{
   if (mask & KBLed) {
      XRecord("led " + std::to_string(c->led) + (c->led_mode == LedModeOn ? " on" : " off"));
   }
   if (mask & KBAutoRepeatMode) {
      XRecord(std::string("repeat ") + (c->auto_repeat_mode == AutoRepeatModeOn ? "on" : "off"));
   }
   return __real_XChangeKeyboardControl(display, mask, c);
}

// Core injections read "key 50 up". The device variant below puts the device id in front, so an
// exact search for one form does not find the other.
int
__wrap_XTestFakeKeyEvent(Display *display, unsigned int keycode, int press, unsigned long delay)
{
   XRecord("key " + std::to_string(keycode) + (press ? " down" : " up"));
   return __real_XTestFakeKeyEvent(display, keycode, press, delay);
}

int
__wrap_XTestFakeDeviceKeyEvent(Display *display, XDevice *device, unsigned int keycode,
                               int press, int *axes, int count, unsigned long delay)
{
   XRecord("device " + std::to_string(device->device_id) + " key " + std::to_string(keycode) +
           (press ? " down" : " up"));
   return __real_XTestFakeDeviceKeyEvent(display, device, keycode, press, axes, count, delay);
}

// The contents of the map are not recorded. The cases look at where the change stands among the
// key events and read the map itself with xmodmap.
int
__wrap_XSetModifierMapping(Display *display, XModifierKeymap *map)
{
   XRecord("modmap");
   return __real_XSetModifierMapping(display, map);
}

// Just the destination is recorded, so a return to the middle of the 100x100 window reads "warp
// 50,50".
int
__wrap_XWarpPointer(Display *display, Window src, Window dst, int sx, int sy, unsigned int sw,
                    unsigned int sh, int x, int y)
{
   XRecord("warp " + std::to_string(x) + "," + std::to_string(y));
   return __real_XWarpPointer(display, src, dst, sx, sy, sw, sh, x, y);
}
}

namespace {

constexpr uint32 WINDOW = 1;
// A key holds its HID usage in the upper 16 bits and the usage page in the lower: 0x40007 is usage
// 4 on page 7, the letter a.
constexpr KVRKey KEY_A = 0x40007;
constexpr KVRKey KEY_B = 0x50007;

// Fixture for one powered-on session of both devices. A case makes input on the server with Xdo,
// or with XTEST and Deliver, and then looks at the fake core's role queue, at xcalls or at the
// server's own state. Start and Stop may be called several times in a case, always in pairs.
class X11DeviceTest : public XLayerTest {
protected:
   void TearDown() override
   {
      // The devices and the console display must be gone before the base fixture ends. After a
      // case that has called Stop itself this does nothing.
      Stop();
      XLayerTest::TearDown();
   }

   /*
    * The console display with the settings, a 100x100 window at the
    * origin as window 1's presentation window, the input core and both
    * devices powered on.
    */
   void Start(const std::map<std::string, std::string> &settings = {})
   {
      // The settings come first because opening the display and powering on the devices depend on
      // them, for example whether XInput or XKB is used.
      ReadConfig(settings);
      UseConsole(*server);
      ASSERT_NE(KVRX_OpenConsoleDisplay(), 0) << log.All();
      display = XConnection_GetConsoleDisplay();
      // With the window at the root's origin, the root coordinates given to xdotool are also
      // window coordinates.
      window = KVRXlib_XCreateSimpleWindow(display, xinfo.root, 0, 0, 100, 100, 0, 0, 0);
      KVRXlib_XMapWindow(display, window);
      // A pointer grab on a window that is not yet viewable is refused, so the map request must
      // have been carried out before any case grabs.
      KVRXlib_XSync(display, False);
      XDoubles_DefineWindow(WINDOW, window, SWB_WINDOW_ENABLE_MOUSE | SWB_WINDOW_ALLOW_KVR_GRAB |
                                               SWB_WINDOW_IS_RENDERING, { 0, 0, 100, 100 });
      // Host and presentation window are the same here. A relative grab depends on this entry: the
      // back-end switch case erases it to make the grab fail.
      xDoubles.hostWindows[WINDOW] = { window, window };
      KVRInput_PowerOn();
      kvrCursorPos.currentWindow = WINDOW;
      ASSERT_TRUE(KVRMouse_PowerOn());
      ASSERT_TRUE(KVRKeyboard_PowerOn());
      started = true;
      // Whatever the power-on itself sent is dropped, so a case starts with an empty record.
      xcalls.clear();
   }

   // Undoes Start in reverse: the grab, the devices, the input core, the window and the display
   // last, because the earlier steps still send requests on it. A second call returns at once.
   void Stop()
   {
      if (!started) {
         return;
      }
      started = false;
      if (fakeCore.grabbed) {
         Ungrab();
      }
      KVRKeyboard_PowerOff();
      KVRMouse_PowerOff();
      KVRInput_PowerOff();
      KVRXlib_XDestroyWindow(display, window);
      KVRXlib_XSync(display, False);
      KVRX_CloseConsoleDisplay();
      display = nullptr;
   }

   // The result is copied to fakeCore.grabbed because Stop decides by that flag whether there is a
   // grab to release.
   bool GrabKeyboard()
   {
      bool ok = KVRKeyboard_Grab();
      fakeCore.grabbed = ok;
      return ok;
   }

   // The mode is set in both the fake core and the gaming-mouse setting before the grab, since the
   // grab is made for one mode. As with the keyboard, the flag takes the grab's result, so a
   // refused grab leaves nothing for Stop to release.
   bool GrabMouse(bool absolute)
   {
      fakeCore.relativeMouse = !absolute;
      KVRGamingMouse_SetMode(absolute ? KVR_GAMING_MOUSE_ABSOLUTE : KVR_GAMING_MOUSE_RELATIVE);
      FakeCore_AdvanceClock(0);
      bool ok = KVRMouse_Grab();
      fakeCore.grabbed = ok;
      return ok;
   }

   // Both devices are released even when the case grabbed just one of them.
   void Ungrab()
   {
      KVRKeyboard_Ungrab(TRUE);
      KVRMouse_Ungrab(TRUE);
      fakeCore.grabbed = false;
   }

   /* Runs xdotool, then lets the pump and the input core deliver what it made. */
   void Xdo(const std::string &args)
   {
      server->Run("xdotool " + args);
      Deliver();
   }

   // The pump runs first, to move the X events into the input core. The clock step of 0 then lets
   // the core pass on what is due without time moving, so no key repeat comes up.
   void Deliver()
   {
      Pump();
      FakeCore_AdvanceClock(0);
   }

   std::string Host(const std::string &command) { return server->Run(command); }

   /* The line of `xset q` that holds text. */
   std::string XsetLine(const std::string &text)
   {
      // The result starts at text, not at the start of its line, and ends before the newline. On
      // the last line find returns npos and substr cuts the length to what is left. Text that is
      // not found gives an empty string.
      std::string out = Host("xset q");
      size_t at = out.find(text);
      if (at == std::string::npos) {
         return "";
      }
      size_t end = out.find('\n', at);
      return out.substr(at, end - at);
   }

   /* The LED mask `xset q` prints. */
   unsigned long LedMask()
   {
      std::string line = XsetLine("LED mask:");
      // The mask is printed in hexadecimal. A missing line gives ~0ul, which equals none of the
      // masks the cases expect.
      return line.empty() ? ~0ul : strtoul(line.c_str() + strlen("LED mask:"), NULL, 16);
   }

   /* Caps Lock and Num Lock off, whatever earlier cases left on. */
   void ClearLocks()
   {
      // Bit 0 is Caps Lock and bit 1 is Num Lock. A key tap toggles its lock, so it is sent just
      // when the LED is lit. This works while the LEDs follow the locks, so it must be called
      // without a keyboard grab.
      unsigned long mask = LedMask();
      if (mask & 1) {
         Host("xdotool key Caps_Lock");
      }
      if (mask & 2) {
         Host("xdotool key Num_Lock");
      }
   }

   // The server returns 256 bits, one for each keycode, which must therefore be below 256. Keycode
   // 50 is byte 6, bit 2. This is the server's view, so fake presses and releases count as well.
   bool KeyHeld(uint32 keycode)
   {
      char keys[32];
      KVRXlib_XQueryKeymap(display, keys);
      return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
   }

   // Keeps the order of the queue, so back() is the latest pointer state. Cases clear
   // fakeCore.roleQueue first to see just what their own input made.
   static std::vector<KVRInputState> Pointers()
   {
      std::vector<KVRInputState> out;
      for (const KVRInputState &s : FakeCore_RoleStates()) {
         if (s.type == KVR_INPUT_POINTER) {
            out.push_back(s);
         }
      }
      return out;
   }

   /* The flags of a key in a state, or -1 when the state lacks it. */
   static int64 KeyFlags(const KVRInputState &s, KVRKey key)
   {
      // A key that is present without flags gives 0, so presence is tested against -1. All bits of
      // -1 are set, so a bit test by itself does not prove that the key is there. The cast is for
      // the iterator's parameter; the state is not changed.
      KVRInputStateIter it;
      KVRInputKey *k;
      KVRInputStateIter_Init(const_cast<KVRInputState *>(&s), &it);
      while ((k = KVRInputStateIter_Next(&it)) != NULL) {
         if (k->key == key) {
            return k->flags;
         }
      }
      return -1;
   }

   // Compares whole entries. A missing call gives npos, the largest size_t, so a check such as
   // release < modmap also fails when the release was never made.
   static size_t Index(const std::string &call, size_t from = 0)
   {
      for (size_t i = from; i < xcalls.size(); i++) {
         if (xcalls[i] == call) {
            return i;
         }
      }
      return std::string::npos;
   }

   static size_t Count(const std::string &call)
   {
      size_t n = 0;
      for (const std::string &c : xcalls) {
         n += c == call;
      }
      return n;
   }

   // Borrowed from the X connection layer, which closes it in KVRX_CloseConsoleDisplay.
   Display *display = nullptr;
   Window window = None;
   bool started = false;
};


TEST_F(X11DeviceTest, AKeyboardGrabSwitchesAutoRepeatOffAndEmptiesTheModifierMap)
{
   // Set before Start, because the state found at power-on is the one an ungrab goes back to.
   Host("xset r on");
   std::string map = Host("xmodmap -pm");
   // Makes sure the map has entries to begin with; otherwise the check for an empty map under the
   // grab would prove nothing.
   ASSERT_NE(map.find("shift       Shift_L (0x32),  Shift_R (0x3e)"), std::string::npos) << map;
   ASSERT_NE(map.find("mod4        Super_L (0x85),  Super_R (0x86),  Super_L (0xce),  "
                      "Hyper_L (0xcf)"), std::string::npos) << map;
   Start();

   ASSERT_TRUE(GrabKeyboard()) << log.All();
   EXPECT_EQ(XsetLine("auto repeat:").substr(0, 17), "auto repeat:  off");
   std::string grabbed = Host("xmodmap -pm");
   // xmodmap prints each bound key with its keycode, as in "Shift_L (0x32)", so no "(0x" in the
   // output means no modifier has a key left.
   EXPECT_EQ(grabbed.find("(0x"), std::string::npos) << grabbed;
   Ungrab();
   EXPECT_EQ(XsetLine("auto repeat:").substr(0, 16), "auto repeat:  on");
   EXPECT_EQ(Host("xmodmap -pm"), map);

   /* A server with auto-repeat off at power-on keeps it off. */
   Host("xset r off");
   // A power cycle of the keyboard is enough to have the server's setting read again; the display
   // stays open.
   KVRKeyboard_PowerOff();
   ASSERT_TRUE(KVRKeyboard_PowerOn());
   xcalls.clear();
   ASSERT_TRUE(GrabKeyboard());
   Ungrab();
   EXPECT_EQ(XsetLine("auto repeat:").substr(0, 17), "auto repeat:  off");
   // The final state could hide a short switch to on and back, so the recorded calls are checked
   // too.
   EXPECT_EQ(Count("repeat on"), 0u);
   Host("xset r on");
}


TEST_F(X11DeviceTest, HeldModifiersAreReleasedBeforeTheMapChangesAndPressedAgain)
{
   /* Without XInput the map change itself releases and presses back. */
   Start({ { "xinfo.noXInput", "TRUE" } });
   Host("xdotool keydown Shift_L");
   ASSERT_TRUE(KeyHeld(50));
   ASSERT_TRUE(GrabKeyboard());
   size_t release = Index("key 50 up");
   size_t modmap = Index("modmap");
   size_t press = Index("key 50 down");
   ASSERT_NE(release, std::string::npos) << ::testing::PrintToString(xcalls);
   // The X server refuses a new modifier map with MappingBusy while an affected key is down. The
   // order therefore has to be release, map change, press.
   EXPECT_LT(release, modmap);
   EXPECT_NE(press, std::string::npos);
   EXPECT_LT(modmap, press);
   EXPECT_TRUE(KeyHeld(50));
   Ungrab();
   Host("xdotool keyup Shift_L");
   Stop();

   /* With XInput the extension keyboard's keys are all released first, and stay so. */
   Start({ { "xinfo.noXInput", "FALSE" } });
   Host("xdotool keydown Shift_L");
   ASSERT_TRUE(GrabKeyboard());
   modmap = Index("modmap");
   // The release now goes to the extension keyboard, recorded with its device id, instead of
   // through the core XTEST call. No press follows, so the server sees Shift as up during the
   // grab.
   EXPECT_LT(Index("device 5 key 50 up"), modmap) << ::testing::PrintToString(xcalls);
   EXPECT_EQ(Index("key 50 down"), std::string::npos);
   EXPECT_FALSE(KeyHeld(50));
   Ungrab();
   Host("xdotool keyup Shift_L");
}


TEST_F(X11DeviceTest, WithoutXkbAHeldCapsLockIsNotPressedBack)
{
   ClearLocks();
   Start({ { "xinfo.noXKB", "TRUE" }, { "xinfo.noXInput", "TRUE" } });
   ASSERT_FALSE(xinfo.xkbPresent);
   Host("xdotool keydown Caps_Lock");
   ASSERT_TRUE(KeyHeld(66));
   ASSERT_TRUE(GrabKeyboard());
   size_t modmap = Index("modmap");
   EXPECT_LT(Index("key 66 up"), modmap) << ::testing::PrintToString(xcalls);
   // The search starts at the map change, so a press before it would not count. Pressing a lock
   // key again would toggle the lock once more, unlike Shift, which is merely held.
   EXPECT_EQ(Index("key 66 down", modmap), std::string::npos);
   EXPECT_FALSE(KeyHeld(66));
   Ungrab();
   Host("xdotool keyup Caps_Lock");
   // The tap made by this case turns Caps Lock on, and the server would carry that into later
   // cases.
   ClearLocks();
}


TEST_F(X11DeviceTest, TheHostLocksAreReportedAtTheGrabAndTheGuestLEDsShown)
{
   ClearLocks();
   Host("xdotool key Caps_Lock");
   // LED 1, the lowest bit, is Caps Lock. The grab has to report this state before it takes the
   // indicators over.
   ASSERT_EQ(LedMask(), 1ul);
   Start();
   ASSERT_TRUE(GrabKeyboard());
   EXPECT_EQ(FakeCore_CountCalls("KVRControlMgr_NotifyHostLEDsAtGrab(1,0,0)"), 1u)
      << ::testing::PrintToString(FakeCore_Calls());

   /*
    * While grabbed the indicators no longer follow the locks (all off),
    * and each write changes only the LEDs that differ from the mask.
    */
   EXPECT_EQ(LedMask(), 0ul);
   struct Case {
      uint32 guest;
      std::vector<std::string> writes;
      unsigned long mask;
   };
   // The rows depend on their order, as each starts from the LEDs the one before left. Guest bit
   // 0x4 is LED 1, 0x2 is LED 2 and 0x1 is LED 3. Before the last row LED 3 is lit already, so 0x7
   // writes just LEDs 1 and 2 and the mask becomes 1 + 2 + 4 = 7.
   const Case cases[] = {
      { 0x4, { "led 1 on" }, 1 },
      { 0x4, {}, 1 },
      { 0x2, { "led 1 off", "led 2 on" }, 2 },
      { 0x1, { "led 2 off", "led 3 on" }, 4 },
      { 0x7, { "led 1 on", "led 2 on" }, 7 },
   };
   for (const Case &c : cases) {
      xcalls.clear();
      X11KeyboardShowLEDs(c.guest);
      EXPECT_EQ(xcalls, c.writes) << c.guest;
      EXPECT_EQ(LedMask(), c.mask) << c.guest;
   }
   // The ungrab must come first: ClearLocks reads the LEDs, which show the locks again just after
   // it.
   Ungrab();
   ClearLocks();
}


TEST_F(X11DeviceTest, AFailedKeyboardGrabPutsTheModifierMapBack)
{
   std::string map = Host("xmodmap -pm");
   Start();
   ASSERT_TRUE(GrabKeyboard());
   /* The grab is lost without an ungrab, and another client takes the keyboard. */
   KVRXlib_XUngrabKeyboard(display, CurrentTime);
   // The server must have dropped the first grab before the other client asks for the keyboard, or
   // that client would be refused.
   KVRXlib_XSync(display, False);
   // A second connection is needed because a client may replace its own grab; AlreadyGrabbed is
   // returned when another client holds it.
   Display *other = XOpenDisplay(server->Display().c_str());
   ASSERT_NE(other, nullptr);
   ASSERT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync,
                           CurrentTime), GrabSuccess);
   XSync(other, False);

   // Called directly, not through GrabKeyboard, so fakeCore.grabbed keeps the value of the first
   // grab until it is cleared below.
   EXPECT_FALSE(KVRKeyboard_Grab());
   EXPECT_TRUE(Logged("KVR Keyboard: Grab failed = (1) Keyboard already grabbed\n"))
      << log.All();
   // The first grab had emptied the map, so finding the original text here shows that the failed
   // grab restored it.
   EXPECT_EQ(Host("xmodmap -pm"), map);
   XCloseDisplay(other);
   // The flag is cleared by hand so that Stop does not ungrab again; the call below ends what the
   // first grab left in the keyboard layer.
   fakeCore.grabbed = false;
   KVRKeyboard_Ungrab(TRUE);
}


TEST_F(X11DeviceTest, GrabbedKeysReachTheRoleAndStaleOrUnknownOnesDoNot)
{
   Start();
   ASSERT_TRUE(GrabKeyboard());
   // Drops what the grab itself may have queued, so the two states below are the press and the
   // release of a.
   fakeCore.roleQueue.clear();
   Xdo("key a");
   std::vector<KVRInputState> states = FakeCore_RoleStates();
   ASSERT_EQ(states.size(), 2u);
   EXPECT_EQ(states[0].type, (uint32)KVR_INPUT_KEYBOARD);
   EXPECT_NE(KeyFlags(states[0], KEY_A), -1);
   EXPECT_TRUE(KeyFlags(states[0], KEY_A) & KVR_INPUT_FLAG_PRESS);
   EXPECT_EQ(KeyFlags(states[1], KEY_A), -1);

   /* Queued before the grab's mark: dropped by the pump. */
   fakeCore.roleQueue.clear();
   // Run is used instead of Xdo so that the events stay undelivered. The sync then brings them
   // into the client's queue with serials below the mark taken next, which is what makes them
   // stale for the pump.
   server->Run("xdotool key b");
   KVRXlib_XSync(display, False);
   KVRX_SetKeyboardGrabSerial(KVRX_MarkSerial());
   Deliver();
   // Other states may appear in the queue; the rule is that none of them holds b.
   for (const KVRInputState &s : FakeCore_RoleStates()) {
      EXPECT_EQ(KeyFlags(s, KEY_B), -1);
   }

   /* A keycode without a scan code. */
   Display *other = XOpenDisplay(server->Display().c_str());
   ASSERT_NE(other, nullptr);
   // Keycode 255 is 0xff, the form in which the log line names it.
   XTestFakeKeyEvent(other, 255, True, CurrentTime);
   XTestFakeKeyEvent(other, 255, False, CurrentTime);
   XSync(other, False);
   XCloseDisplay(other);
   Deliver();
   EXPECT_TRUE(Logged("KVR X11Keyboard: Unknown keycode 0xff\n")) << log.All();
}


TEST_F(X11DeviceTest, ARelativeGrabHasNoAccelerationAndWarpsBackToTheCentre)
{
   // Values unlike those of the grab, so that both the change and the return to 2/1 and 4 can be
   // seen.
   Host("xset m 2/1 4");
   Start();
   ASSERT_TRUE(GrabMouse(false)) << log.All();
   EXPECT_EQ(XsetLine("acceleration:"), "acceleration:  1/1    threshold:  1000");

   fakeCore.roleQueue.clear();
   Xdo("mousemove 20 20");
   std::vector<KVRInputState> p = Pointers();
   ASSERT_FALSE(p.empty());
   // The first motion after the grab produces a state without movement, although the pointer may
   // have jumped a long way to (20, 20).
   EXPECT_EQ(p.back().x, 0);
   EXPECT_EQ(p.back().y, 0);

   /* Two motions at the edge before the warp is seen: one warp. */
   xcalls.clear();
   // Both motions are made in one run before the pump looks, so the second is already queued when
   // the first one asks for the warp. It must not cause another.
   server->Run("xdotool mousemove 95 20 mousemove 96 20");
   Deliver();
   EXPECT_EQ(xcalls, std::vector<std::string>{ "warp 50,50" });
   Window root, child;
   int rx, ry, wx, wy;
   unsigned int mask;
   // Asks the server where the pointer is, so the warp is known to have happened and not just to
   // have been requested.
   XQueryPointer(display, window, &root, &child, &rx, &ry, &wx, &wy, &mask);
   EXPECT_EQ(wx, 50);
   EXPECT_EQ(wy, 50);

   fakeCore.roleQueue.clear();
   Xdo("mousemove 55 50");
   p = Pointers();
   ASSERT_FALSE(p.empty());
   // The movement counts from the centre: 55 - 50 = 5. Measured from the last motion before the
   // warp, it would be 55 - 96 = -41.
   EXPECT_EQ(p.back().x, 5);
   EXPECT_EQ(p.back().y, 0);
   EXPECT_FALSE(p.back().absolute);

   fakeCore.roleQueue.clear();
   Xdo("mousemove_relative 5 0");
   p = Pointers();
   ASSERT_FALSE(p.empty());
   // The pointer is now at 60. The movement is 60 - 55 = 5 and not 60 - 50 = 10, so it counts from
   // the previous motion and not always from the centre.
   EXPECT_EQ(p.back().x, 5);

   Ungrab();
   EXPECT_EQ(XsetLine("acceleration:"), "acceleration:  2/1    threshold:  4");
}


TEST_F(X11DeviceTest, ButtonsAndWheelsBecomePointerButtonsAndWheelSteps)
{
   Start();
   ASSERT_TRUE(GrabMouse(false));
   // The first motion is used up here, before the queue is cleared, so it cannot mix with the
   // button states.
   Xdo("mousemove 50 50");

   fakeCore.roleQueue.clear();
   Xdo("mousedown 1 mousedown 2");
   std::vector<KVRInputState> p = Pointers();
   ASSERT_FALSE(p.empty());
   // X button 2 arrives as button 3. Button 2 stays absent because it belongs to X button 3, which
   // is not pressed.
   EXPECT_NE(KeyFlags(p.back(), KVR_KEY_BUTTON(1)), -1);
   EXPECT_NE(KeyFlags(p.back(), KVR_KEY_BUTTON(3)), -1);
   EXPECT_EQ(KeyFlags(p.back(), KVR_KEY_BUTTON(2)), -1);
   Xdo("mouseup 1 mouseup 2");

   struct Case {
      int button;
      int wheel, hWheel;
   };
   for (const Case &c : { Case{ 4, 1, 0 }, Case{ 5, -1, 0 }, Case{ 6, 0, -1 },
                          Case{ 7, 0, 1 } }) {
      fakeCore.roleQueue.clear();
      Xdo("click " + std::to_string(c.button));
      p = Pointers();
      // A click is a press and a release. The press state carries the wheel step and the release
      // state is back at 0, so one click counts as one step.
      ASSERT_EQ(p.size(), 2u) << c.button;
      EXPECT_EQ(p[0].wheel, c.wheel) << c.button;
      EXPECT_EQ(p[0].hWheel, c.hWheel) << c.button;
      EXPECT_EQ(p[1].wheel, 0) << c.button;
      EXPECT_EQ(p[1].hWheel, 0) << c.button;
   }

   fakeCore.roleQueue.clear();
   Xdo("mousedown 8");
   p = Pointers();
   ASSERT_FALSE(p.empty());
   // X buttons 4 to 7 are taken by the wheels, so X button 8 continues the numbering as button 4.
   EXPECT_NE(KeyFlags(p.back(), KVR_KEY_BUTTON(4)), -1);
   Xdo("mouseup 8");
}


TEST_F(X11DeviceTest, APointerGrabThatFailsIsLoggedAndRefused)
{
   Start();
   Display *other = XOpenDisplay(server->Display().c_str());
   ASSERT_NE(other, nullptr);
   // The other client holds the pointer, so the layer's own request gets AlreadyGrabbed, the (1)
   // in the log line.
   ASSERT_EQ(XGrabPointer(other, DefaultRootWindow(other), False, ButtonPressMask, GrabModeAsync,
                          GrabModeAsync, None, None, CurrentTime), GrabSuccess);
   XSync(other, False);
   EXPECT_FALSE(GrabMouse(true));
   EXPECT_TRUE(Logged("KVR X11Mouse: Pointer grab failed: (1) Pointer already grabbed\n"))
      << log.All();
   // Closing the connection also ends the pointer grab that client held.
   XCloseDisplay(other);
}


TEST_F(X11DeviceTest, AGrabThatCannotBeResetAfterABackEndSwitchResetsTheGrab)
{
   Start();
   ASSERT_TRUE(GrabMouse(false));
   // With the window still present the grab can be made again, so the core is not asked to reset
   // anything.
   X11MouseResetGrab();
   EXPECT_EQ(FakeCore_CountCalls("KVR_ResetGrab()"), 0u);

   /* The presentation window went with the old back end: the relative grab has no window. */
   xDoubles.hostWindows.erase(WINDOW);
   X11MouseResetGrab();
   EXPECT_TRUE(Logged("KVR X11Mouse: Pointer grab failed: (3) GrabNotViewable\n")) << log.All();
   EXPECT_TRUE(Logged("KVR X11Mouse: Failed to reset mouse grab (absolute=0)\n"));
   // Once the renewed grab has failed, the layer asks the core to reset the whole grab, and does
   // so a single time.
   EXPECT_EQ(FakeCore_CountCalls("KVR_ResetGrab()"), 1u);
}

TEST_F(X11DeviceTest, MakingTheCurrentCursorCurrentAgainKeepsIt)
{
   Start({ { "kvr.enableGrabbingInput", "FALSE" } });
   uint32 pixels[4] = { 0xFF000000u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFF000000u };
   RasterCursorImage image = {};
   image.type = RASTER_CURSOR_ALPHA;
   image.width = 2;
   image.height = 2;
   // The image points at the local array, which has to stay alive through KVRX_SetHostCursor.
   image.alpha.pixels = (uint8 *)pixels;
   ASSERT_TRUE(KVRX_SetHostCursor(&image));
   Cursor shown = xinfo.currentCursor;
   // Raised so that an X error is written to the log. Errors arrive asynchronously, so the sync
   // after the grab has to fetch them before the count goes down again.
   xinfo.printErrors++;
   ASSERT_TRUE(GrabMouse(true));
   KVRXlib_XSync(display, False);
   xinfo.printErrors--;
   EXPECT_EQ(xinfo.currentCursor, shown);
   // The grab sets the same cursor once more. If it were freed on the way, using its id would
   // bring an X error here.
   EXPECT_FALSE(Logged("XINFO XErrorEvent")) << log.All();
}


TEST_F(X11DeviceTest, XInputOpensTheExtensionDevicesOfTheServer)
{
   Start();
   ASSERT_TRUE(KVRXInput_IsEnabled()) << log.All();
   std::vector<std::string> version = log.Matching("KVRXInput: XI major version ");
   ASSERT_EQ(version.size(), 1u);
   int major = 0;
   int minor = 0;
   ASSERT_EQ(sscanf(version[0].c_str(), "KVRXInput: XI major version %d, minor version %d",
                    &major, &minor), 2);
   // At least version 1.4 is required: 2.0 passes by its major number, 1.4 by its minor, and 1.3
   // fails.
   EXPECT_TRUE(major > 1 || (major == 1 && minor >= 4)) << version[0];
   EXPECT_TRUE(Logged("Open device Virtual core XTEST keyboard\n"));
   EXPECT_TRUE(Logged("Open device Virtual core XTEST pointer\n"));
   std::string listed = Host("xinput list --name-only");
   for (uint32 i = 0; i < KVRXInputOpenedCount(); i++) {
      EXPECT_NE(listed.find(KVRXInputOpenedName(i)), std::string::npos);
   }

   /* A key held on the XTEST keyboard gets one fake release, on that device alone. */
   Host("xdotool keydown b");
   ASSERT_TRUE(KeyHeld(56));
   xcalls.clear();
   KVRXInput_ReleaseHeldKeys(display);
   KVRXlib_XSync(display, False);
   size_t releases = 0;
   for (const std::string &c : xcalls) {
      // The leading space matches entries such as "device 5 key 56 up" but not a core "key 56 up",
      // which starts with the word key. Devices on which the key is not down must add no release.
      releases += c.find(" key 56 up") != std::string::npos;
   }
   EXPECT_EQ(releases, 1u) << ::testing::PrintToString(xcalls);
   // No keyup was sent by the case, so it is the fake release that changed the server's key state.
   EXPECT_FALSE(KeyHeld(56));
}


TEST_F(X11DeviceTest, XInputCanBeSwitchedOff)
{
   Start({ { "xinfo.noXInput", "TRUE" } });
   EXPECT_FALSE(KVRXInput_IsEnabled());
   std::vector<std::string> lines = log.Matching("KVRXInput: ");
   ASSERT_GE(lines.size(), 2u);
   EXPECT_EQ(lines[0], "KVRXInput: XInput disabled by config option.\n");
   EXPECT_EQ(lines[1], "KVRXInput: XInput will be disabled.\n");
}


// Needs neither a server nor the fixture, since the kind follows from the name and the use field
// alone.
TEST(XInputClassifyTest, NamesTellTouchpadsAndTrackpointsApart)
{
   struct Case {
      const char *name;
      int use;
      uint32 kind;
   };
   // Among extension pointers the name decides: "Generic TouchPad" gives 1 and "DualPoint Stick"
   // gives 9. The core pointer and the plain extension device both give 0.
   const Case cases[] = {
      { "SynPS/2 Synaptics TouchPad", IsXExtensionPointer, 5 },
      { "AlpsPS/2 ALPS TouchPad", IsXExtensionPointer, 5 },
      { "Generic TouchPad", IsXExtensionPointer, 1 },
      { "synaptics touchpad", IsXExtensionPointer, 1 },
      { "TPPS/2 IBM TrackPoint", IsXExtensionPointer, 9 },
      { "DualPoint Stick", IsXExtensionPointer, 9 },
      { "AT Translated Set 2 keyboard", IsXExtensionKeyboard, 2 },
      { "Virtual core pointer", IsXPointer, 0 },
      { "Power Button", IsXExtensionDevice, 0 },
   };
   for (const Case &c : cases) {
      XDeviceInfo info = {};
      info.name = const_cast<char *>(c.name);
      info.use = c.use;
      EXPECT_EQ(KVRXInputClassifyDevice(&info), c.kind) << c.name;
   }
}


TEST_F(X11DeviceTest, ADeviceWithTooManyEventClassesGetsTheFirstOnes)
{
   Start();
   /* Key, button and valuator classes twice over: 10 event classes. */
   XInputClassInfo info[6] = { { KeyClass, 80 },    { ButtonClass, 90 }, { ValuatorClass, 100 },
                               { KeyClass, 110 },   { ButtonClass, 120 }, { ValuatorClass, 130 } };
   XDevice device = {};
   device.device_id = 9;
   device.num_classes = 6;
   device.classes = info;
   XEventClass classes[KVR_XINPUT_MAX_DEVICE_CLASSES + 1] = {};
   // Each value is the device id shifted left by 8 plus the event type: id 9 and type 80 (0x50)
   // make 0x950. The first three classes give 2 + 2 + 1 = 5 values and the second key class fills
   // places 6 and 7. The remaining three values are left out.
   ASSERT_EQ(KVRXInputBuildDeviceClasses(&device, "Wide", classes), 7);
   const XEventClass want[7] = { 0x950, 0x951, 0x95a, 0x95b, 0x964, 0x96e, 0x96f };
   for (int i = 0; i < 7; i++) {
      EXPECT_EQ(classes[i], want[i]) << i;
   }
   // The array has one element more than the limit; that it is still 0 shows that nothing was
   // written past the seventh.
   EXPECT_EQ(classes[7], 0);
   EXPECT_TRUE(Logged("KVRXInput: device Wide has more than 7 event classes; selecting the "
                      "first 7.\n")) << log.All();
}


/* The buttons a pointer state holds, as a mask of usage - 1, and whether it holds anything else. */
uint32
ButtonMask(const KVRInputState &s, bool *other)
{
   uint32 mask = 0;
   KVRInputStateIter it;
   KVRInputKey *k;
   KVRInputStateIter_Init(const_cast<KVRInputState *>(&s), &it);
   while ((k = KVRInputStateIter_Next(&it)) != NULL) {
      // The usage is in the upper half of the key and the page in the lower. Usage 3 sets 1 << 2 =
      // 0x4, and the limit of 16 keeps the shift in range. other is set but never cleared, so the
      // caller must start it at false.
      uint32 usage = k->key >> 16;
      if ((k->key & 0xFFFF) == KVR_KEY_PAGE_BUTTON && usage >= 1 && usage <= 16) {
         mask |= 1u << (usage - 1);
      } else {
         *other = true;
      }
   }
   return mask;
}


/*
 * Every X button held alone, in a relative grab and without a grab: X button 1 is the left button (usage 1), 3 the right
 * (usage 2) and 2 the middle (usage 3); 4 and 5 are the wheel's steps up
 * and down, 6 and 7 the horizontal wheel's left and right; button 8 and
 * up are the further buttons from usage 4 on. Without a grab nothing
 * reaches the guest.
 */
TEST_F(X11DeviceTest, EveryButtonAndWheelWithAndWithoutTheGrab)
{
   struct Row {
      int button;
      uint32 mask;
      int wheel, hWheel;
   };
   // The mask goes by usage and not by X button: X button 2 is usage 3, so 0x4, and X button 8 is
   // usage 4, so 0x8. Wheel rows have mask 0 because a wheel step must not appear as a button.
   const Row rows[] = {
      { 1, 0x1, 0, 0 },  { 2, 0x4, 0, 0 },   { 3, 0x2, 0, 0 },   { 4, 0, 1, 0 },
      { 5, 0, -1, 0 },   { 6, 0, 0, -1 },    { 7, 0, 0, 1 },     { 8, 0x8, 0, 0 },
      { 9, 0x10, 0, 0 }, { 10, 0x20, 0, 0 },   /* the server's pointer has ten buttons */
   };
   const struct {
      const char *name;
      bool grab;
   } modes[] = { { "relative grab", true }, { "no grab", false } };
   for (const auto &m : modes) {
      // Each mode gets a fresh power-on, so nothing of the relative grab carries over into the run
      // without one.
      Start();
      if (m.grab) {
         ASSERT_TRUE(GrabMouse(false)) << m.name;
      }
      Xdo("mousemove 50 50");
      for (const Row &r : rows) {
         std::string what = std::string(m.name) + ", X button " + std::to_string(r.button);
         fakeCore.roleQueue.clear();
         Xdo("mousedown " + std::to_string(r.button));
         std::vector<KVRInputState> p = Pointers();
         if (!m.grab) {
            EXPECT_TRUE(p.empty()) << what;
            // The button is let go in this mode too; otherwise it would still be held on the
            // server when the next row presses its own.
            Xdo("mouseup " + std::to_string(r.button));
            continue;
         }
         ASSERT_FALSE(p.empty()) << what;
         bool other = false;
         EXPECT_EQ(ButtonMask(p.back(), &other), r.mask) << what;
         EXPECT_FALSE(other) << what;
         EXPECT_EQ(p.back().wheel, r.wheel) << what;
         EXPECT_EQ(p.back().hWheel, r.hWheel) << what;
         EXPECT_EQ(p.back().absolute, 0) << what;

         // Cleared between press and release, so a late press state cannot pass for the release.
         fakeCore.roleQueue.clear();
         Xdo("mouseup " + std::to_string(r.button));
         p = Pointers();
         ASSERT_FALSE(p.empty()) << what << " released";
         other = false;
         EXPECT_EQ(ButtonMask(p.back(), &other), 0u) << what << " released";
         EXPECT_EQ(p.back().wheel, 0) << what << " released";
         EXPECT_EQ(p.back().hWheel, 0) << what << " released";
      }
      Stop();
   }
}


/*
 * Each modifier's left and right key, the lock keys and a letter, typed
 * on the server's evdev keyboard while the keyboard is grabbed: the
 * keycode's scan code (an evdev keycode is the Linux key code + 8; the E0
 * keys carry 0x100) and then its HID usage reach the guest's queue.
 */
TEST_F(X11DeviceTest, ModifierAndLockKeysReachTheRoleAsTheirUsages)
{
   // Left control is Linux key code 29, so keycode 37. Its usage 0xE0 on page 7 gives 0xE00007.
   const struct {
      const char *name;
      int keycode;
      KVRKey usage;
   } keys[] = {
      { "left control", 37, 0xE00007 },  { "left shift", 50, 0xE10007 },
      { "left alt", 64, 0xE20007 },      { "left GUI", 133, 0xE30007 },
      { "right control", 105, 0xE40007 }, { "right shift", 62, 0xE50007 },
      { "right alt", 108, 0xE60007 },    { "right GUI", 134, 0xE70007 },
      { "caps lock", 66, 0x390007 },     { "num lock", 77, 0x530007 },
      { "scroll lock", 78, 0x470007 },   { "keypad 7", 79, 0x5F0007 },
   };
   ClearLocks();
   Start();
   /* The guest's key repeat is far off: the clock does not move. */
   fakeCore.typematicDelayUs = 500000;
   // Without clock movement neither value is reached, so a held key adds no repeated states to the
   // counts below.
   fakeCore.typematicPeriodUs = 30000;
   ASSERT_TRUE(GrabKeyboard());
   Display *other = XOpenDisplay(server->Display().c_str());
   ASSERT_NE(other, nullptr);
   // Each event is synced and delivered before the next is made, so every press and release yields
   // a state of its own and the count can be exact.
   auto fake = [&](int keycode, bool press) {
      XTestFakeKeyEvent(other, keycode, press, CurrentTime);
      XSync(other, False);
      Deliver();
   };
   for (const auto &k : keys) {
      for (bool withLetter : { false, true }) {
         std::string what = std::string(k.name) + (withLetter ? " with a" : " alone");
         fakeCore.roleQueue.clear();
         fake(k.keycode, true);
         if (withLetter) {
            fake(38, true);
            fake(38, false);
         }
         fake(k.keycode, false);
         std::vector<KVRInputState> states;
         for (const KVRInputState &s : FakeCore_RoleStates()) {
            if (s.type == KVR_INPUT_KEYBOARD) {
               states.push_back(s);
            }
         }
         /* Key down, (both down, key still down,) all up. */
         ASSERT_EQ(states.size(), withLetter ? 4u : 2u) << what;
         EXPECT_NE(KeyFlags(states[0], k.usage), -1) << what;
         EXPECT_TRUE(KeyFlags(states[0], k.usage) & KVR_INPUT_FLAG_PRESS) << what;
         if (withLetter) {
            EXPECT_NE(KeyFlags(states[1], k.usage), -1) << what;
            EXPECT_TRUE(KeyFlags(states[1], KEY_A) & KVR_INPUT_FLAG_PRESS) << what;
            EXPECT_NE(KeyFlags(states[2], k.usage), -1) << what;
            EXPECT_EQ(KeyFlags(states[2], KEY_A), -1) << what;
         }
         // Checks that the last state holds no key at all, so neither the modifier nor the letter
         // is left stuck in the guest.
         EXPECT_TRUE(KVRInputState_IsEmpty(&states.back())) << what;
      }
   }
   XCloseDisplay(other);
   Ungrab();
   ClearLocks();
}

}  // namespace
