/*
 * test_hostKeyBindings.cpp --
 *
 *    Send-host-keys bindings typing into a real X server: the input core
 *    and a binding on the fake core's poll clock, the X layer's console
 *    display on a private Xvfb, and a focused window of the test's own
 *    that records the key events the server delivers to it.
 */

#include <poll.h>

#include <string>
#include <vector>

#include "xLayerTest.h"
#include "kvrHostKey.h"
#include "kvrInput.h"

namespace {

constexpr uint32 DEV = KVR_INPUT_FLAG_DEVICE;
constexpr KVRKey KEY_A = 0x40007;
constexpr KVRKey KEY_T = 0x170007;
constexpr uint8 PREFIX[4] = { 0x16, 0x00, 0x16, 0x00 };   /* Control and Alt held */
constexpr uint32 ANY_LOCKS[3] = { 0, 0, 0 };

class HostKeyBindingTest : public XLayerTest {
protected:
   void SetUp() override
   {
      XLayerTest::SetUp();
      UseConsole(*server);
      ASSERT_NE(KVRX_OpenConsoleDisplay(), 0) << log.All();

      /* The window that has the focus and records what it is sent. */
      watcher = XOpenDisplay(server->Display().c_str());
      ASSERT_NE(watcher, nullptr);
      window = XCreateSimpleWindow(watcher, DefaultRootWindow(watcher), 0, 0, 100, 100, 0, 0, 0);
      XSelectInput(watcher, window, KeyPressMask | KeyReleaseMask);
      XMapWindow(watcher, window);
      XSync(watcher, False);
      XSetInputFocus(watcher, window, RevertToParent, CurrentTime);
      XSync(watcher, False);

      KVRInput_PowerOn();
      keyboard = KVRInputSource_Create(KVR_INPUT_SOURCE_DYNAMIC_KEYBOARD, KVR_INPUT_KEYBOARD);
      ASSERT_NE(keyboard, nullptr);
   }

   void TearDown() override
   {
      KVRHostKey_PowerOff();
      if (keyboard != nullptr) {
         KVRInputSource_Destroy(keyboard);
      }
      KVRInput_PowerOff();
      if (watcher != nullptr) {
         XDestroyWindow(watcher, window);
         XCloseDisplay(watcher);
      }
      XLayerTest::TearDown();
   }

   void Key(KVRKey key, bool down)
   {
      KVRInputSource_PostKey(keyboard, key, down, FALSE, DEV);
      FakeCore_AdvanceClock(0);
   }

   /* The key events the window got, as "+name" and "-name", waiting at most timeoutMs. */
   std::vector<std::string> Events(size_t want, int timeoutMs)
   {
      std::vector<std::string> out;
      KVRXlib_XSync(XConnection_GetConsoleDisplay(), False);
      XSync(watcher, False);
      for (int waited = 0; out.size() < want && waited < timeoutMs; waited += 10) {
         while (XPending(watcher) > 0) {
            XEvent e;
            XNextEvent(watcher, &e);
            if (e.type == KeyPress || e.type == KeyRelease) {
               KeySym sym = XLookupKeysym(&e.xkey, 0);
               const char *name = XKeysymToString(sym);
               out.push_back(std::string(e.type == KeyPress ? "+" : "-").append(name ? name : "?"));
            }
         }
         if (out.size() < want) {
            struct pollfd p = { ConnectionNumber(watcher), POLLIN, 0 };
            poll(&p, 1, 10);
         }
      }
      return out;
   }

   Display *watcher = nullptr;
   Window window = 0;
   KVRInputSource *keyboard = nullptr;
};


TEST_F(HostKeyBindingTest, UngrabsFirstAndTypesTheKeysIntoTheFocusedWindow)
{
   fakeCore.grabbed = true;
   KVRHostKey_AddBinding(PREFIX, ANY_LOCKS, KEY_T, KVR_MODIFIER_BIT(KVR_KEY_LEFT_SHIFT), KEY_A,
                         FALSE, TRUE);
   Key(KVR_KEY_LEFT_CONTROL, true);
   Key(KVR_KEY_LEFT_ALT, true);
   fakeCore.roleQueue.clear();
   Key(KEY_T, true);

   EXPECT_EQ(FakeCore_CountCalls("KVR_Ungrab(1)"), 1u);
   EXPECT_FALSE(fakeCore.grabbed);
   EXPECT_EQ(Events(4, 2000),
             (std::vector<std::string>{ "+Shift_L", "+a", "-a", "-Shift_L" }));
}


TEST_F(HostKeyBindingTest, NothingIsTypedDuringAConsoleGrabThatMustEndFirst)
{
   ASSERT_TRUE(kvrConfig.kvr_requireUngrabToInjectHostKeys);
   fakeCore.grabbed = true;
   KVRHostKey_AddBinding(PREFIX, ANY_LOCKS, KEY_T, 0, KEY_A, FALSE, FALSE);
   Key(KVR_KEY_LEFT_CONTROL, true);
   Key(KVR_KEY_LEFT_ALT, true);
   fakeCore.roleQueue.clear();
   Key(KEY_T, true);

   EXPECT_EQ(FakeCore_CountCalls("KVR_Ungrab"), 0u);
   EXPECT_EQ(Events(1, 200), std::vector<std::string>{});
   /* The guest does not see the trigger either. */
   for (const FakeCoreInputState &raw : fakeCore.roleQueue) {
      KVRInputState s;
      memcpy(&s, raw.data(), sizeof s);
      EXPECT_FALSE(KVRInputState_HasKey(&s, KEY_T));
   }
}

}  // namespace
