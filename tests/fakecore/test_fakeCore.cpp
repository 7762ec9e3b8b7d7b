/*
 * test_fakeCore.cpp --
 *
 *    The fake core's poll clock, deferred work, role queue, frame tick,
 *    grab engine and database glue, as the tests of the modules above the
 *    core rely on them.
 */

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakeCore.h"
#include "kvrConfig.h"
#include "logCapture.h"
#include "pollLoop.h"
#include "vmdbCtx.h"

namespace {

using Strings = std::vector<std::string>;

// Drives the fake core through the calls that other modules make and checks it by returned values,
// by the recorded call list and by captured log text. Every test starts from a reset core with the
// poll clock installed, so virtual time moves only when a test advances the clock or a loop run
// waits. Most callbacks and hooks write into vectors local to the test body, and the assertions
// then compare order as well as content. The exact times and counts hold only because nothing
// carries over from the test before.
class FakeCoreTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // The tests expect absolute times such as 200 and 500 and compare the whole call list, so
      // the state left by an earlier test has to go first.
      FakeCore_Reset();
      FakeCore_InstallPollClock();
      // A fatal failure here makes gtest skip the test body, which would otherwise count log lines
      // that were not captured.
      ASSERT_TRUE(log.AttachAlone());
   }

   void TearDown() override
   {
      // The test body's locals are gone by now, while entries still registered may point to them.
      // The poll clock's shutdown step empties its list.
      Poll_Shutdown();
      // This setting lives outside the fake core's own state. Clearing it here also covers a test
      // that left early through a failed ASSERT.
      kvrConfig.kvr_allowFrameWatchingChecks = FALSE;
   }

   /* The log lines whose text contains needle. */
   size_t Logged(const std::string &needle) { return log.Matching(needle).size(); }

   LogCapture log;
};


/* Each call appends the time the clock showed to the vector it is given. */
void
NoteTime(void *clientData)
{
   // The time is read through the call that other modules use, so the tests also show that
   // KVR_GetTimeUS follows the virtual clock.
   uint64 now;
   KVR_GetTimeUS(&now);
   ((std::vector<uint64> *)clientData)->push_back(now);
}


// A one-shot and a periodic timer share the clock. Each advance stops at every deadline on its
// way, so a callback sees its own due time and not the end of the advance.
TEST_F(FakeCoreTest, TimersRunWhenTheClockReachesTheirDeadline)
{
   std::vector<uint64> oneShot, periodic;

   ASSERT_EQ(Poll_AddRealTimeCallback(NoteTime, &oneShot, 500, FALSE, NULL), POLL_OK);
   ASSERT_EQ(Poll_AddRealTimeCallback(NoteTime, &periodic, 200, TRUE, NULL), POLL_OK);

   // The target is 499: the clock stops at 200 and 400, then finds the next deadline, 500, past
   // the target and leaves the one-shot waiting.
   FakeCore_AdvanceClock(499);
   EXPECT_TRUE(oneShot.empty());
   EXPECT_EQ(periodic, (std::vector<uint64>{ 200, 400 }));

   // A deadline equal to the target still counts as reached, so one more microsecond is enough.
   FakeCore_AdvanceClock(1);
   EXPECT_EQ(oneShot, (std::vector<uint64>{ 500 }));
   EXPECT_EQ(FakeCore_Now(), 500u);

   // From 500 to 1500 the periodic timer runs at 600, 800, 1000, 1200 and 1400; its next deadline,
   // 1600, lies beyond.
   FakeCore_AdvanceClock(1000);
   EXPECT_EQ(oneShot.size(), 1u);
   EXPECT_EQ(periodic, (std::vector<uint64>{ 200, 400, 600, 800, 1000, 1200, 1400 }));

   // A periodic timer stays registered until it is removed. The one-shot left the list when it was
   // taken for its call, so there is nothing to remove.
   EXPECT_TRUE(Poll_RemoveRealTimeCallback(NoteTime, &periodic, TRUE));
   EXPECT_FALSE(Poll_RemoveRealTimeCallback(NoteTime, &oneShot, FALSE));
   EXPECT_EQ(FakeCore_PollCallbackCount(), 0u);
}


/* Registers a timer for the same moment from inside a timer. */
void
RegisterFollower(void *clientData)
{
   NoteTime(clientData);
   // A delay of 0 gives a deadline equal to the current time, which the next pass over the due
   // timers picks up.
   Poll_AddRealTimeCallback(NoteTime, clientData, 0, FALSE, NULL);
}


// At 100 the first pass runs RegisterFollower and the second runs the timer it added. Only then
// does the clock go on to 150, so both entries in times read 100.
TEST_F(FakeCoreTest, WorkRegisteredForNowRunsBeforeTheClockMovesOn)
{
   std::vector<uint64> times, later;

   Poll_AddRealTimeCallback(RegisterFollower, &times, 100, FALSE, NULL);
   Poll_AddRealTimeCallback(NoteTime, &later, 150, FALSE, NULL);
   FakeCore_AdvanceClock(1000);
   EXPECT_EQ(times, (std::vector<uint64>{ 100, 100 }));
   EXPECT_EQ(later, (std::vector<uint64>{ 150 }));
   EXPECT_EQ(FakeCore_Now(), 1000u);
}


TEST_F(FakeCoreTest, ALoopRunWaitsByMovingTheClock)
{
   std::vector<uint64> timer, mainLoop, device;
   int fds[2];

   ASSERT_EQ(pipe(fds), 0);
   Poll_AddRealTimeCallback(NoteTime, &timer, 300, FALSE, NULL);
   // The periodic flag keeps the callback in the list after its call; without it the entry would
   // be gone after one pass and the removal below would find nothing.
   Poll_AddCallback(POLL_CS_MAIN, POLL_FLAG_PERIODIC, NoteTime, &mainLoop, POLL_MAIN_LOOP, 0,
                    NULL);
   // The pipe is still empty, so its read end is not ready and this callback stays pending.
   Poll_AddDeviceCallback(NoteTime, &device, fds[0], FALSE);

   /* The main-loop callback runs; nothing else is ready, and a zero timeout never waits. */
   Poll_RunLoopTimed(FALSE, NULL, 0, 0);
   EXPECT_EQ(mainLoop.size(), 1u);
   EXPECT_EQ(FakeCore_Now(), 0u);

   /* A pass that found nothing waits until the timer's deadline. */
   Poll_RemoveCallback(POLL_CS_MAIN, POLL_FLAG_PERIODIC, NoteTime, &mainLoop, POLL_MAIN_LOOP);
   // The wait ends at the earlier of the deadline, 300, and the limit, 1000000. With no loop
   // requested the run returns right after moving the clock, so the timer is due but has not run
   // yet.
   Poll_RunLoopTimed(FALSE, NULL, 0, 1000000);
   EXPECT_EQ(FakeCore_Now(), 300u);
   Poll_RunLoopTimed(FALSE, NULL, 0, 0);
   EXPECT_EQ(timer, (std::vector<uint64>{ 300 }));

   /* A readable descriptor fires its one-shot callback once. */
   ASSERT_EQ(write(fds[1], "x", 1), 1);
   Poll_RunLoopTimed(FALSE, NULL, 0, 0);
   // The byte is still unread and the descriptor still ready, so a second call would show here if
   // the entry had stayed registered.
   Poll_RunLoopTimed(FALSE, NULL, 0, 0);
   EXPECT_EQ(device, (std::vector<uint64>{ 300 }));
   EXPECT_EQ(FakeCore_PollCallbackCount(), 0u);
   close(fds[0]);
   close(fds[1]);
}


// Bits set before a drain run in ascending order, whatever the order of scheduling. A bit set by a
// handler waits for the following round, even when it is lower than those still to run.
TEST_F(FakeCoreTest, DeferredWorkDrainsLowestBitFirst)
{
   std::vector<uint32> ran;

   for (uint32 bit : { 1u, 3u, 5u, 11u }) {
      // The handler runs after the loop has ended, so it holds its own copy of bit; ran outlives
      // the drain and is captured by reference.
      FakeCore_SetDeferredWork(bit, [&ran, bit] {
         ran.push_back(bit);
         if (bit == 5) {
            KVR_ScheduleDeferredWork(1);   /* set while draining: the next round */
         }
      });
   }
   KVR_ScheduleDeferredWork(11);
   KVR_ScheduleDeferredWork(3);
   KVR_ScheduleDeferredWork(5);
   // Scheduling bit 3 again adds a recorded call but no second run.
   KVR_ScheduleDeferredWork(3);
   EXPECT_EQ(FakeCore_PollCallbackCount(), 1u);   /* one drain for them all */
   EXPECT_TRUE(ran.empty());

   // Advancing by 0 runs what is due without moving the clock. Bits 3, 5 and 11 form the first
   // round, and the bit 1 set by 5 follows within the same advance.
   FakeCore_AdvanceClock(0);
   EXPECT_EQ(ran, (std::vector<uint32>{ 3, 5, 11, 1 }));
   EXPECT_EQ(FakeCore_Calls(),
             (Strings{ "KVR_ScheduleDeferredWork(11)", "KVR_ScheduleDeferredWork(3)",
                       "KVR_ScheduleDeferredWork(5)", "KVR_ScheduleDeferredWork(3)",
                       "KVR_ScheduleDeferredWork(1)" }));

   /* The drain is gone; a new bit registers a new one. */
   EXPECT_EQ(FakeCore_PollCallbackCount(), 0u);
   // Bit 7 has no handler. Its drain still registers and runs, and ran keeps its four entries.
   KVR_ScheduleDeferredWork(7);
   EXPECT_EQ(FakeCore_PollCallbackCount(), 1u);
   FakeCore_AdvanceClock(0);
   EXPECT_EQ(ran.size(), 4u);
}


TEST_F(FakeCoreTest, RoleQueueKeepsCopiesAndAnswersFullAt256)
{
   // The buffer is passed as a KVRInputState pointer, so it is given an alignment of its own
   // instead of the single byte a uint8 array guarantees.
   alignas(8) uint8 state[FAKE_CORE_INPUT_STATE_SIZE];

   // The loop goes one past the limit: i from 0 to 255 finds room, and i = 256 finds the queue
   // full.
   for (uint32 i = 0; i < KVR_ROLE_INPUT_QUEUE_MAX + 1; i++) {
      EXPECT_EQ(KVRRole_CanQueueInput(), i < KVR_ROLE_INPUT_QUEUE_MAX) << i;
      memset(state, (int)(i & 0xFF), sizeof state);
      KVRRole_QueueInputState((const KVRInputState *)state);
   }
   // Overwriting the source buffer shows that the queue holds copies: entry 7 must still read 7
   // and not 0xEE.
   memset(state, 0xEE, sizeof state);
   ASSERT_EQ(fakeCore.roleQueue.size(), (size_t)KVR_ROLE_INPUT_QUEUE_MAX);
   EXPECT_EQ(fakeCore.roleQueue[7][0], 7);
   EXPECT_EQ(fakeCore.roleQueue[255][FAKE_CORE_INPUT_STATE_SIZE - 1], 255);
   // The call that found the queue full is recorded too, though its state is not stored.
   EXPECT_EQ(FakeCore_CountCalls("KVRRole_QueueInputState"), 257u);

   /* Full on demand, whatever the count. */
   fakeCore.roleQueue.clear();
   fakeCore.roleQueueFull = true;
   EXPECT_FALSE(KVRRole_CanQueueInput());
   KVRRole_QueueInputState((const KVRInputState *)state);
   EXPECT_TRUE(fakeCore.roleQueue.empty());
}


TEST_F(FakeCoreTest, RoleAnswers)
{
   EXPECT_EQ(KVRRole_GetDelayableMods(), 0xCC);
   EXPECT_TRUE(KVRRole_SupportsAbsoluteMouse());
   // Relative mouse support needs both the forced setting and a TRUE argument; either one alone
   // answers FALSE.
   EXPECT_FALSE(KVRRole_SupportsRelativeMouse(TRUE));
   fakeCore.forcedRelativeMouse = true;
   EXPECT_TRUE(KVRRole_SupportsRelativeMouse(TRUE));
   EXPECT_FALSE(KVRRole_SupportsRelativeMouse(FALSE));

   // The text is longer than the selection limit. The stored text, the hook and the recorded call
   // all see the clipped length, 65436, and not 70000.
   std::string text(70000, 'a');
   uint32 hooked = 0;
   fakeCore.hooks.sendSelection = [&hooked](const char *, uint32 length) { hooked = length; };
   KVRRole_SendSelection(text.data(), (uint32)text.size());
   EXPECT_EQ(fakeCore.sentSelection.size(), 65436u);
   EXPECT_EQ(hooked, 65436u);
   EXPECT_EQ(FakeCore_Calls(), (Strings{ "KVRRole_SendSelection(65436)" }));
}


TEST_F(FakeCoreTest, FrameTickRunsTheWatchersStepsInOrder)
{
   Strings steps;
   FakeCoreTickSteps &tick = fakeCore.tick;

   tick.flushDamage = [&] { steps.push_back("flush"); };
   // The returned mask 0x5 has bits 0 and 2 set. Of the watched slots 0, 1, 2 and 6, only 0 and 2
   // get a stop-screen step, and the window step receives the whole mask as 5.
   tick.composeScreens = [&] {
      steps.push_back("screens");
      return 0x5u;
   };
   tick.stopScreen = [&](uint32 s) { steps.push_back("stop " + std::to_string(s)); };
   tick.composeWindows = [&](uint32 m) { steps.push_back("windows " + std::to_string(m)); };
   tick.screenshots = [&] { steps.push_back("screenshots"); };
   tick.signalFence = [&] { steps.push_back("fence"); };
   tick.clearComposedDamage = [&] { steps.push_back("clear"); };

   // With no slot watched, the stop-screen, window, screenshot and fence steps are left out
   // although the mask is not zero.
   KVRFrame_Tick();
   EXPECT_EQ(steps, (Strings{ "flush", "screens", "clear" }));

   kvrConfig.kvr_allowFrameWatchingChecks = TRUE;
   // Slots are added out of order, yet their steps come in ascending order. Only the change from
   // none watched to some logs a line and requests an immediate frame.
   for (uint32 slot : { 6u, 1u, 2u, 0u }) {
      KVRFrame_SetWatching(slot, TRUE);
   }
   EXPECT_EQ(Logged("KVRFrame: Started watching frames\n"), 1u);
   EXPECT_EQ(fakeCore.immediateFrameRequests, 1u);
   steps.clear();
   KVRFrame_Tick();
   EXPECT_EQ(steps, (Strings{ "flush", "screens", "stop 0", "stop 2", "windows 5",
                              "screenshots", "fence", "clear" }));

   // The counterpart: only the removal of the last watched slot logs and requests another
   // immediate frame.
   for (uint32 slot : { 0u, 1u, 2u, 6u }) {
      KVRFrame_SetWatching(slot, FALSE);
   }
   EXPECT_EQ(Logged("KVRFrame: Stopped watching frames\n"), 1u);
   EXPECT_EQ(fakeCore.immediateFrameRequests, 2u);

   // Ordinary requests are counted one by one and not merged, and an immediate request does not
   // add to their count.
   KVRFrame_Request();
   KVRFrame_Request();
   KVRFrame_RequestImmediate();
   EXPECT_EQ(fakeCore.frameRequests, 2u);
   EXPECT_EQ(fakeCore.immediateFrameRequests, 3u);
}


TEST_F(FakeCoreTest, GrabEngineChecksAndUngrabs)
{
   Point point = { 10, 20 };
   std::vector<bool> motionFlags;
   bool acceptPoint = false;

   /* A key-press grab needs its preference. */
   KVRGrabWithChecks(KVR_GRAB_KEY_PRESS, 1, &point);
   EXPECT_FALSE(KVR_IsConsoleGrabbed());
   EXPECT_EQ(Logged("KVRGrab: Attempted grab on key press with pref.grabOnKeyPressdisabled."
                    "  Ignored.\n"), 1u);

   /* The cursor-position stage refuses the point. */
   fakeCore.hooks.setGrabPoint = [&](uint32, const Point *, Bool motion) -> Bool {
      // Recording the motion argument shows which attempts reached this stage: TRUE for the motion
      // grab, FALSE for the console grab.
      motionFlags.push_back(motion != FALSE);
      return acceptPoint;
   };
   KVRGrabWithChecks(KVR_GRAB_MOTION, 1, &point);
   EXPECT_FALSE(KVR_IsConsoleGrabbed());
   EXPECT_EQ(Logged("KVRGrab: Grab attempt failed NotifyGrab in KVRCursorPosition.\n"), 1u);

   acceptPoint = true;
   KVRGrabWithChecks(KVR_GRAB_CONSOLE, 1, &point);
   EXPECT_TRUE(KVR_IsConsoleGrabbed());
   EXPECT_EQ(motionFlags, (std::vector<bool>{ true, false }));

   /* Without a console connection the console manager ungrabs through the engine. */
   std::vector<bool> ungrabs;
   fakeCore.hooks.ungrab = [&](Bool hard) { ungrabs.push_back(hard != FALSE); };
   KVRConsoleMgr_HardUngrab();
   EXPECT_FALSE(KVR_IsConsoleGrabbed());
   EXPECT_EQ(Logged("KVRGrab: Ungrab hard\n"), 1u);

   /* A seamless grab skips the cursor-position stage. */
   KVRGrabWithChecks(KVR_GRAB_OMBREL, 2, NULL);
   // The two grab states are separate: a seamless grab does not make the console count as grabbed.
   EXPECT_TRUE(KVR_IsOmbrelGrab());
   EXPECT_FALSE(KVR_IsConsoleGrabbed());
   EXPECT_EQ(motionFlags.size(), 2u);
   // The reset reaches the ungrab hook with a hard ungrab as well, which makes the second entry in
   // ungrabs.
   KVR_ResetGrab();
   EXPECT_FALSE(KVR_IsOmbrelGrab());
   EXPECT_EQ(ungrabs, (std::vector<bool>{ true, true }));

   // The hard ungrab shows up as two calls because the console manager goes through KVR_Ungrab,
   // while the reset is recorded as one call.
   EXPECT_EQ(FakeCore_Calls(),
             (Strings{ "KVRGrabWithChecks(3,1,(10,20))", "KVRGrabWithChecks(2,1,(10,20))",
                       "KVRGrabWithChecks(5,1,(10,20))", "KVRConsoleMgr_HardUngrab()",
                       "KVR_Ungrab(1)", "KVRGrabWithChecks(4,2,NULL)", "KVR_ResetGrab()" }));
}


// Only the address matters: the test reads it back from the context to show that the callback was
// stored.
void
NoteChange(void *, uint64, VmdbUpdate *, VmdbCallbackRecord *)
{
}


/* Sets the display name that a waiting context expects, from a timer. */
void
SetDisplayLater(void *clientData)
{
   VmdbCtx *ctx = (VmdbCtx *)clientData;
   EXPECT_EQ(Vmdb_Set(ctx, "kvr/x11/display", ":7"), 0);
}


TEST_F(FakeCoreTest, RoleContextsShareOneDatabaseAtTheRoot)
{
   char buf[64];
   VmdbCtx *writer, *reader;
   int data = 0;

   ASSERT_EQ(FakeCore_VmdbDeclare("kvr/x11/display/", VMDB_TYPE_STRING, NULL), 0);
   ASSERT_EQ(KrVmdb_AllocCtx(NULL, NULL, &writer), 0);
   ASSERT_EQ(KrVmdb_AllocCtx(NoteChange, &data, &reader), 0);
   EXPECT_EQ(Vmdb_CtxDb(writer), FakeCore_Vmdb());
   EXPECT_EQ(Vmdb_GetCurrentPath(writer, buf), 0);
   EXPECT_STREQ(buf, FAKE_CORE_VMDB_ROOT);
   uintptr_t value;
   EXPECT_EQ(Vmdb_GetCtxParam(reader, VMDB_CTX_PARAM_CHANGE_CALLBACK, &value), 0);
   EXPECT_EQ(value, (uintptr_t)NoteChange);
   EXPECT_EQ(Vmdb_GetCtxParam(reader, VMDB_CTX_PARAM_CALLBACK_DATA, &value), 0);
   EXPECT_EQ(value, (uintptr_t)&data);

   /* Relative to the root in one context, absolute in the other. */
   ASSERT_EQ(Vmdb_Set(writer, "kvr/x11/display", ":5"), 0);
   EXPECT_EQ(Vmdb_Get(reader, FAKE_CORE_VMDB_ROOT "kvr/x11/display/", buf, sizeof buf), 0);
   EXPECT_STREQ(buf, ":5");
   EXPECT_EQ(Vmdb_Get(reader, "kvr/x11/nope", buf, sizeof buf), VMDB_E_NOT_FOUND);

   /* A wait runs the poll loop, so a timer of the loop ends it. */
   ASSERT_EQ(Poll_AddCallback(POLL_CLASS_SET(2), 0, SetDisplayLater, writer, POLL_REALTIME,
                              300, NULL), POLL_OK);
   // The value is still \":5\" when the wait begins. The timer's write at 300 satisfies it, and
   // the clock reading of 300 shows that the wait took virtual time.
   EXPECT_EQ(Vmdb_WaitUntilEqual(reader, "kvr/x11/display", ":7", TRUE, TRUE), 0);
   EXPECT_EQ(FakeCore_Now(), 300u);

   Vmdb_ReleaseCtx(writer);
   Vmdb_ReleaseCtx(reader);
   EXPECT_EQ(FakeCore_Calls(), (Strings{ "KrVmdb_AllocCtx(NULL)", "KrVmdb_AllocCtx(callback)" }));

   /* A reset starts an empty database: the declaration is gone with the value. */
   FakeCore_ResetVmdb();
   ASSERT_EQ(KrVmdb_AllocCtx(NULL, NULL, &reader), 0);
   EXPECT_EQ(Vmdb_Get(reader, "kvr/x11/display", buf, sizeof buf), VMDB_E_NOT_FOUND);
   Vmdb_ReleaseCtx(reader);

   EXPECT_EQ(KrVmdb_AllocCtx(NULL, NULL, NULL), VMDB_E_INVALID_ARG);
   // The same kind of declaration succeeded above with a trailing slash; without one the path is
   // rejected.
   EXPECT_EQ(FakeCore_VmdbDeclare("kvr/x", VMDB_TYPE_STRING, NULL), VMDB_E_INVALID_ARG);
}


TEST_F(FakeCoreTest, X11AuthEntriesRoundTrip)
{
   // The odd starting value shows that count is written even when there are no entries.
   uint32 count = 99;
   EXPECT_EQ(KVRVmdb_X11GetAuth(&count), nullptr);
   EXPECT_EQ(count, 0u);

   // Zero bytes at the start, in the middle and at the end would cut the cookie short if it were
   // handled as a C string instead of by its length.
   const std::vector<uint8> cookie = { 0x00, 0x11, 0xFF, 0x00, 0x7E, 0x01, 0x02, 0x03,
                                       0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x00 };
   FakeCore_SetX11Auth({ { "MIT-MAGIC-COOKIE-1", cookie }, { "EMPTY", {} } });

   /* Each read is a copy of its own, which the caller frees. */
   for (int round = 0; round < 2; round++) {
      // The second round reads the entries again after the first copy was freed, so the stored
      // ones must not share its memory.
      KVRVmdbX11Auth *auth = KVRVmdb_X11GetAuth(&count);
      ASSERT_NE(auth, nullptr);
      ASSERT_EQ(count, 2u);
      EXPECT_STREQ(auth[0].type, "MIT-MAGIC-COOKIE-1");
      ASSERT_EQ(auth[0].length, cookie.size());
      EXPECT_EQ(std::vector<uint8>(auth[0].data, auth[0].data + auth[0].length), cookie);
      EXPECT_STREQ(auth[1].type, "EMPTY");
      EXPECT_EQ(auth[1].length, 0u);
      EXPECT_EQ(auth[1].data, nullptr);
      KVRVmdb_X11FreeAuth(auth, count);
   }
   KVRVmdb_X11FreeAuth(NULL, 0);

   FakeCore_SetX11Auth({});
   EXPECT_EQ(KVRVmdb_X11GetAuth(&count), nullptr);
   EXPECT_EQ(count, 0u);

   /* A reset drops what a test stored. */
   FakeCore_SetX11Auth({ { "XDM-AUTHORIZATION-1", cookie } });
   // The reset empties the call list along with the entries, so only the read that follows it is
   // recorded.
   FakeCore_Reset();
   EXPECT_EQ(KVRVmdb_X11GetAuth(&count), nullptr);
   EXPECT_EQ(FakeCore_Calls(), (Strings{ "KVRVmdb_X11GetAuth()" }));
}


TEST_F(FakeCoreTest, CallsCountByTheirTextOrTheirName)
{
   FakeCore_Record("RequestExit");
   FakeCore_Record("Define(1)");
   FakeCore_Record("Define(2)");
   FakeCore_Record("DefineAll");
   EXPECT_EQ(FakeCore_CountCalls("RequestExit"), 1u);
   // A bare name matches calls recorded with arguments, here Define(1) and Define(2), but not a
   // longer name such as DefineAll. A full text with its arguments matches just itself.
   EXPECT_EQ(FakeCore_CountCalls("Define"), 2u);
   EXPECT_EQ(FakeCore_CountCalls("Define(2)"), 1u);
   EXPECT_EQ(FakeCore_CountCalls("Request"), 0u);
}


TEST_F(FakeCoreTest, GluePowerOnAndOffAreRecordedInOrder)
{
   // With no hook installed, both power calls answer TRUE.
   EXPECT_TRUE(KVRVmdb_PowerOn());
   KVRVmdb_SetAttemptDnDUngrab(3, 4);
   EXPECT_TRUE(KVRVmdb_PowerOff());

   /* The hooks act and give the answer. */
   std::vector<std::string> steps;
   fakeCore.hooks.vmdbPowerOn = [&]() -> Bool { steps.push_back("on"); return FALSE; };
   fakeCore.hooks.vmdbPowerOff = [&]() -> Bool { steps.push_back("off"); return TRUE; };
   // FALSE can only come from the hook here. The call is still recorded, so the list below holds
   // both pairs.
   EXPECT_FALSE(KVRVmdb_PowerOn());
   EXPECT_TRUE(KVRVmdb_PowerOff());
   EXPECT_EQ(steps, (std::vector<std::string>{ "on", "off" }));

   EXPECT_EQ(FakeCore_Calls(),
             (Strings{ "KVRVmdb_PowerOn()", "KVRVmdb_SetAttemptDnDUngrab(3,4)",
                       "KVRVmdb_PowerOff()", "KVRVmdb_PowerOn()", "KVRVmdb_PowerOff()" }));
}

} // namespace
