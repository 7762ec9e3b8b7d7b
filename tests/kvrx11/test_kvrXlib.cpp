/*
 * The serialised Xlib layer against a real X server: its set-up, the lock
 * protocol with the host-event check on every release, and the wrappers.
 */

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fakeCore.h"
#include "kvr.h"
#include "kvrXlib.h"
#include "logCapture.h"
#include "preference.h"
#include "xvfbServer.h"

namespace {

using namespace std::chrono_literals;

/* Before any other Xlib call of the process. */
const Status xThreads = XInitThreads();

const char CHECK[] = "KVRRole_CheckHostEvents(0)";

class KVRXlibTest : public testing::Test {
protected:
   static void SetUpTestSuite()
   {
      KVRLock_Init();
      LogCapture capture;
      capture.AttachAlone();
      KVRXlib_Init();
      initLines = new std::string(capture.All());
      server = new XvfbServer;
      if (server->Start()) {
         display = KVRXlib_XOpenDisplay(server->Display().c_str());
      }
   }

   static void TearDownTestSuite()
   {
      if (display != NULL) {
         KVRXlib_XCloseDisplay(display);
         display = NULL;
      }
      delete server;
      KVRXlib_Exit();
      KVRLock_Exit();
      delete initLines;
   }

   void SetUp() override
   {
      ASSERT_NE(xThreads, 0);
      ASSERT_NE(display, nullptr) << server->Problem();
      FakeCore_Reset();
   }

   /* No hook of a case outlives it: the suite's own releases come later. */
   void TearDown() override { FakeCore_Reset(); }

   static std::string *initLines;
   static XvfbServer *server;
   static Display *display;
};

std::string *KVRXlibTest::initLines;
XvfbServer *KVRXlibTest::server;
Display *KVRXlibTest::display;


TEST_F(KVRXlibTest, InitOnThisSystem)
{
   EXPECT_NE(initLines->find("KVRXlib: Initialized thread-safe Xlib\n"), std::string::npos)
      << *initLines;
   EXPECT_EQ(initLines->find("XCB symbols not found"), std::string::npos);
   EXPECT_EQ(initLines->find("Failed to open libXi.so.6"), std::string::npos);
   /* libX11 is built on XCB here, so the LED queries go to the server. */
   EXPECT_TRUE(KVRXlib_IndicatorQueriesAllowed());

   Atom caps = KVRXlib_XInternAtom(display, "Caps Lock", False);
   int index = -1;
   int state = True, real = False;
   unsigned long before = KVRXlib_NextRequest(display);
   EXPECT_TRUE(KVRXlib_XkbGetNamedIndicator(display, caps, &index, &state, NULL, &real));
   EXPECT_GT(KVRXlib_NextRequest(display), before) << "a request was sent";
   EXPECT_GE(index, 0);
   EXPECT_FALSE(state);
}


TEST_F(KVRXlibTest, EveryReleaseChecksForHostEvents)
{
   KVRXlib_XNoOp(display);
   EXPECT_EQ(FakeCore_CountCalls(CHECK), 1u);

   /* A wrapper inside a held lock nests; its release checks as well. */
   MXUser_AcquireRecLock(kvrLocks.kvrXlibLock);
   EXPECT_EQ(KVRXlib_XSync(display, False), 1);
   EXPECT_EQ(FakeCore_CountCalls(CHECK), 2u);
   EXPECT_TRUE(MXUser_IsRecLockHeld(kvrLocks.kvrXlibLock));
   KVRXlib_Unlock();
   EXPECT_EQ(FakeCore_CountCalls(CHECK), 3u);
   EXPECT_FALSE(MXUser_IsRecLockHeld(kvrLocks.kvrXlibLock));

   /* The check runs while the lock is still held. */
   bool heldInCheck = false;
   fakeCore.hooks.checkHostEvents = [&](Bool) {
      heldInCheck = MXUser_IsRecLockHeld(kvrLocks.kvrXlibLock);
   };
   KVRXlib_XFlush(display);
   EXPECT_TRUE(heldInCheck);
}


TEST_F(KVRXlibTest, WrappedCallsOfACheckStartNoSecondCheck)
{
   /* As the X main module's check does: wrapped calls, each releasing the lock. */
   int queued = -1;
   fakeCore.hooks.checkHostEvents = [&](Bool flush) {
      EXPECT_FALSE(flush);
      MXUser_AcquireRecLock(kvrLocks.kvrXlibLock);
      queued = KVRXlib_XEventsQueued(display, QueuedAlready);
      KVRXlib_XFlush(display);
      KVRXlib_Unlock();
   };
   KVRXlib_XNoOp(display);
   EXPECT_EQ(queued, 0);
   EXPECT_EQ(FakeCore_CountCalls(CHECK), 1u);

   /* The display-field readers release through the same check. */
   EXPECT_EQ(KVRXlib_DisplayWidth(display, KVRXlib_DefaultScreen(display)), 1280);
   EXPECT_EQ(KVRXlib_DisplayHeight(display, 0), 1024);
   EXPECT_EQ(KVRXlib_DefaultDepth(display, 0), 24);
   EXPECT_EQ(KVRXlib_DisplayPlanes(display, 0), 24);
   EXPECT_EQ(KVRXlib_ScreenCount(display), 1);
   EXPECT_EQ(FakeCore_CountCalls(CHECK), 7u);
   EXPECT_EQ(std::string(KVRXlib_DisplayString(display)), server->Display());
   EXPECT_GE(KVRXlib_ConnectionNumber(display), 0);
   EXPECT_EQ(KVRXlib_RootWindow(display, 0), KVRXlib_DefaultRootWindow(display));
   EXPECT_EQ(KVRXlib_ScreenNumberOfScreen(KVRXlib_DefaultScreenOfDisplay(display)), 0);
   EXPECT_GT(KVRXlib_XMaxRequestSize(display), 0);
   int count = 0;
   int *depths = KVRXlib_XListDepths(display, 0, &count);
   ASSERT_NE(depths, nullptr);
   EXPECT_GE(count, 1);
   KVRXlib_XFree(depths);
   EXPECT_FALSE(MXUser_IsRecLockHeld(kvrLocks.kvrXlibLock));
}


/* Runs fn on another thread; FALSE when it has not finished within 5 s. */
bool
FinishesOnAnotherThread(std::function<void()> fn, std::future<void> *out)
{
   *out = std::async(std::launch::async, std::move(fn));
   return out->wait_for(5s) == std::future_status::ready;
}


TEST_F(KVRXlibTest, LockDisplayTakesTheXlibLockFirst)
{
   /*
    * While another thread holds kvrXlibLock, LockDisplay waits for it
    * without having taken the display's lock: the holder can still make
    * requests on the display.
    */
   MXUser_AcquireRecLock(kvrLocks.kvrXlibLock);
   std::atomic<bool> locked{false};
   std::future<void> waiter = std::async(std::launch::async, [&] {
      KVRXlib_LockDisplay(display);
      locked = true;
      KVRXlib_UnlockDisplay(display);
   });
   EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
   EXPECT_FALSE(locked);
   std::future<void> request;
   bool done = FinishesOnAnotherThread([&] { XSync(display, False); }, &request);
   EXPECT_TRUE(done) << "the display's lock was taken before the Xlib lock";
   KVRXlib_Unlock();
   ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
   EXPECT_TRUE(locked);
   if (!done) {
      abort();   /* a thread is stuck in Xlib */
   }

   /* The release gives the display back before the check runs. */
   FakeCore_ClearCalls();
   bool displayFreeInCheck = false;
   fakeCore.hooks.checkHostEvents = [&](Bool) {
      std::future<void> other;
      displayFreeInCheck = FinishesOnAnotherThread([&] { XNoOp(display); XFlush(display); },
                                                    &other);
      if (!displayFreeInCheck) {
         abort();
      }
   };
   KVRXlib_LockDisplay(display);
   EXPECT_EQ(FakeCore_CountCalls(CHECK), 0u);
   KVRXlib_UnlockDisplay(display);
   EXPECT_TRUE(displayFreeInCheck);
   EXPECT_EQ(FakeCore_CountCalls(CHECK), 1u);
}


TEST_F(KVRXlibTest, WrappersPassResultsThrough)
{
   Window root = KVRXlib_DefaultRootWindow(display);
   Window window = KVRXlib_XCreateSimpleWindow(display, root, 0, 0, 16, 16, 0, 0, 0);
   ASSERT_NE(window, 0u);
   XWindowAttributes attributes;
   ASSERT_NE(KVRXlib_XGetWindowAttributes(display, window, &attributes), 0);
   EXPECT_EQ(attributes.width, 16);
   KVRXlib_XDestroyWindow(display, window);

   XImage *image = KVRXlib_XGetImage(display, root, 0, 0, 4, 4, AllPlanes, ZPixmap);
   ASSERT_NE(image, nullptr);
   EXPECT_EQ(image->width, 4);
   EXPECT_EQ(KVRXlib_XDestroyImage(image), 1);

   int event, error, major = 0, minor = 0;
   EXPECT_TRUE(KVRXlib_XTestQueryExtension(display, &event, &error, &major, &minor));
   EXPECT_GE(major, 2);
   int opcode, xkbEvent, xkbError, xkbMajor = 1, xkbMinor = 0;
   EXPECT_TRUE(KVRXlib_XkbQueryExtension(display, &opcode, &xkbEvent, &xkbError, &xkbMajor,
                                         &xkbMinor));
   EXPECT_TRUE(KVRXlib_XShmQueryExtension(display));
   EXPECT_EQ(KVRXlib_XSync(display, False), 1);
   EXPECT_EQ(FakeCore_CountCalls(CHECK), 10u);   /* one per wrapped call */

   /* The keyboard maps under the lock. */
   Preference_Exit();
   ASSERT_TRUE(Preference_CreateStateSystemOnly());
   EXPECT_EQ(KVRXlib_XKeymapPowerOn(TRUE, TRUE, display), 1);
   EXPECT_EQ(KVRXlib_KeycodeToScancode(display, 38), 0x1E);
   Preference_Exit();
}

} // namespace
