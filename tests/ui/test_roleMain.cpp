/*
 * test_roleMain.cpp --
 *
 *    The role frame in-process: the exit request with and without the
 *    wait for the user interface to flush the control channel (on the fake
 *    core's virtual clock), the report of a lost server connection, the
 *    panic sequence (in a child, which it ends) and the stale-log matcher.
 */

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "fakeCore.h"
#include "kvr.h"
#include "kvrRoleMain.h"
#include "log.h"
#include "logCapture.h"
#include "logFile.h"
#include "panic.h"
#include "posixTestUtil.h"
#include "roleDoubles.h"
#include "testFiles.h"

namespace {

/* Waits in the child for the flush: a fresh clock, locks and doubles. */
std::string
FlushWaitScenario(const std::function<std::string(LogCapture &)> &body)
{
   // The body's string is the verdict: each scenario returns an empty one at its end, and the
   // callers compare with "", so a failed check shows up as its text in the parent test.
   return RunInChild([&] {
      FakeCore_Reset();
      FakeCore_InstallPollClock();
      KVRLock_Init();
      RoleDoubles_Reset();
      LogCapture capture;
      CHILD_CHECK(capture.AttachAlone(), "log capture");
      // Set after the reset and before the body, so that every exit request in a scenario takes
      // the waiting path.
      KVRRoleMain_Options()->waitForControl = TRUE;
      return body(capture);
   });
}

}  // namespace


TEST(RoleMainExit, WithoutFlushWaitSetsTheExitFlagAtOnce)
{
   // Clears an exit flag that an earlier test in the same process may have left set, which would
   // make the expectation below pass by itself.
   RoleDoubles_Reset();
   KVRRoleMain_Options()->waitForControl = FALSE;
   KVRRoleMain_RequestExit();
   EXPECT_TRUE(roleDoubles.exitFlag);
}


TEST(RoleMainExit, NoUserInterfaceEndsTheWaitAfterAMinute)
{
   EXPECT_EQ(FlushWaitScenario([](LogCapture &capture) {
      KVRRoleMain_RequestExit();
      // A second request while the first still waits must only log; it must neither end the wait
      // nor start another.
      KVRRoleMain_RequestExit();
      CHILD_CHECK(capture.Matching("KVRRoleMain: redundant RequestExit\n").size() == 1,
                  "redundant request logged once");
      // The clock counts microseconds: 59.99 s here, then 0.03 s more makes 60.02 s, so the two
      // checks enclose the one-minute limit closely.
      FakeCore_AdvanceClock(59990000);
      CHILD_CHECK(!roleDoubles.exitFlag, "no exit within the minute");
      CHILD_CHECK(capture.Matching("Unable to connect to UI").empty(), "no warning yet");
      FakeCore_AdvanceClock(30000);
      CHILD_CHECK(roleDoubles.exitFlag, "exit after the minute");
      CHILD_CHECK(capture.Matching("Unable to connect to UI to flush kvrControl state.\n")
                     .size() == 1, "warning");
      // The wait has to take its poll callback away as it ends, or it would go on looking after
      // the exit was requested.
      CHILD_CHECK(FakeCore_PollCallbackCount() == 0, "the wait stopped");
      return std::string();
   }), "");
}


TEST(RoleMainExit, EndsOnceTheUserInterfaceLeftOrPassedTheNotice)
{
   /* Connected with the notice pending: waits until it passes. */
   EXPECT_EQ(FlushWaitScenario([](LogCapture &) {
      roleDoubles.uiHasBeenConnected = TRUE;
      roleDoubles.uiConnected = TRUE;
      roleDoubles.disconnectPending = TRUE;
      KVRRoleMain_RequestExit();
      FakeCore_AdvanceClock(500000);
      CHILD_CHECK(!roleDoubles.exitFlag, "waits for the notice");
      roleDoubles.disconnectPending = FALSE;
      // The wait polls rather than being told: clearing the flag does nothing until the clock
      // moves, and a look must fall within the next 10 ms.
      FakeCore_AdvanceClock(10000);
      CHILD_CHECK(roleDoubles.exitFlag, "exit once the notice passed");
      return std::string();
   }), "");
   /* Connected once and gone now: at the first look. */
   EXPECT_EQ(FlushWaitScenario([](LogCapture &) {
      // uiConnected keeps its reset value. The notice is still pending, but nobody is left to
      // receive it, so it must not hold up the exit.
      roleDoubles.uiHasBeenConnected = TRUE;
      roleDoubles.disconnectPending = TRUE;
      KVRRoleMain_RequestExit();
      // Time stands still here, so the exit cannot come from a period running out.
      FakeCore_AdvanceClock(0);
      CHILD_CHECK(roleDoubles.exitFlag, "exit at once");
      return std::string();
   }), "");
}


// One row per outcome of a lost connection; a pending reconnect keeps the role alive even though
// the error is not zero.
struct DisconnectCase {
   const char *name;
   Bool reconnectPending;
   int32 error;
   const char *line;   /* the role's line, or nullptr for none */
   bool exits;
};

class RoleMainDisconnect : public testing::TestWithParam<DisconnectCase> {};

TEST_P(RoleMainDisconnect, PublishesAndExitsUnlessAReconnectIsPending)
{
   const DisconnectCase &c = GetParam();
   LogCapture capture;
   ASSERT_TRUE(capture.AttachAlone());
   RoleDoubles_Reset();
   // The cases may share a process, and two of them pass error 1: without this the second would
   // count two identical calls instead of one.
   FakeCore_ClearCalls();
   KVRRoleMain_Options()->waitForControl = FALSE;
   roleDoubles.reconnectPending = c.reconnectPending;

   KVRRoleMain_Disconnected(c.error);

   // The lost connection is published in every case, also when the exit is deferred.
   EXPECT_EQ(FakeCore_CountCalls("KrVmdb_Connected(0, " + std::to_string(c.error) + ")"), 1u);
   EXPECT_EQ(capture.Matching("KVRRoleMain: Disconnected from server.\n").size(), 1u);
   EXPECT_EQ(roleDoubles.exitFlag, c.exits);
   // Counting by prefix catches an unexpected role line too; the check below then makes sure that
   // the one found is the right one.
   EXPECT_EQ(capture.Matching("KVR-RoleRemote: ").size(), c.line != nullptr ? 1u : 0u);
   if (c.line != nullptr) {
      EXPECT_EQ(capture.Matching(c.line).size(), 1u);
   }
}

// The name field becomes part of the test's name, so it must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, RoleMainDisconnect, testing::Values(
   DisconnectCase{"ReconnectPending", TRUE, 1,
                  "KVR-RoleRemote: Deferring exit due to pending reconnect notification.\n",
                  false},
   DisconnectCase{"Error", FALSE, 1,
                  "KVR-RoleRemote: Disconnected from server with error code 1.\n", true},
   DisconnectCase{"NoError", FALSE, 0, nullptr, true}),
   [](const testing::TestParamInfo<DisconnectCase> &i) { return std::string(i.param.name); });


TEST(RoleMainLogs, StaleLogMatcherWantsBothNumbers)
{
   // The rejected names each break one part of the pattern: the second number, the first number,
   // the ending, the middle word, or everything.
   static const struct {
      const char *name;
      Bool matches;
   } cases[] = {
      { "tessil-77-kvr-1234.log", TRUE },
      { "tessil-1-kvr-2.log", TRUE },
      { "tessil-77-kvr-.log", FALSE },
      { "tessil-kvr-1234.log", FALSE },
      { "tessil-77-kvr-1234.log.bak", FALSE },
      { "tessil-77-vnc-1234.log", FALSE },
      { "other.log", FALSE },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(KVRRoleMain_MatchStaleLog(NULL, c.name), c.matches) << c.name;
   }
}


namespace {

// status is the exit status, or the negated signal number if a signal ended the child, such as -6
// for SIGABRT; it stays -1 if no pipe could be made.
struct PanicRun {
   int status = -1;
   std::string stderrText;
   std::string log;
};

/* Runs fn in a child that logs to a file; the panic ends the child. */
PanicRun
RunPanic(const std::function<void()> &fn)
{
   TempDir dir("tessil-panic");
   std::string logPath = dir.Path("panic.log");
   int err[2];
   PanicRun run;

   if (pipe(err) != 0) {
      return run;
   }
   pid_t pid = fork();
   if (pid == 0) {
      dup2(err[1], STDERR_FILENO);
      close(err[0]);
      close(err[1]);
      // Drops the outputs inherited from the test process, so that the panic's lines go to the
      // file that the parent reads.
      Log_RemoveAllOutputs();
      if (Log_SetupFileOutputForPath(NULL, NULL, logPath.c_str()) == NULL) {
         // 120, 121 and 122 (no log file, fn returned, write failed) differ from the 255 and 1
         // that the tests expect, so a broken setup cannot pass for a panic.
         _exit(120);
      }
      Panic_SetCoreDumpOnPanic(FALSE);
      Panic_SetMsgEnabled(FALSE);
      fn();
      _exit(121);
   }
   // The parent's copy of the write end must go, or read would never report the end of the stream
   // and the loop below would hang.
   close(err[1]);
   char buf[4096];
   ssize_t n;
   // Drained before waitpid: a child blocked on a full pipe would never end if the parent waited
   // for it first.
   while ((n = read(err[0], buf, sizeof buf)) > 0) {
      run.stderrText.append(buf, (size_t)n);
   }
   close(err[0]);
   int status = 0;
   waitpid(pid, &status, 0);
   run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
   run.log = ReadFile(logPath);
   return run;
}

}  // namespace


TEST(RoleMainPanic, FirstPanicReleasesTheGrabLogsAndEndsWith255)
{
   PanicRun run = RunPanic([] {
      RoleDoubles_Reset();
      // Writes straight to the descriptor, leaving out the terminating zero, to prove that the
      // panic called the hook with start set.
      roleDoubles.grabRelease = [](Bool start) {
         const char text[] = "grab released\n";
         if (start && write(STDERR_FILENO, text, sizeof text - 1) < 0) {
            _exit(122);
         }
      };
      Panic("boom %d\n", 42);
   });

   EXPECT_EQ(run.status, 255);
   // rfind from position 0 tests for a prefix: the message comes before anything else on stderr.
   EXPECT_EQ(run.stderrText.rfind("boom 42\n", 0), 0u) << run.stderrText;
   EXPECT_NE(run.stderrText.find("grab released\n"), std::string::npos);
   EXPECT_EQ(run.stderrText.find("Panic loop"), std::string::npos);
   size_t panicLine = run.log.find("PANIC: boom 42\n");
   size_t backtrace = run.log.find("Backtrace");
   size_t exiting = run.log.find("Exiting\n");
   ASSERT_NE(panicLine, std::string::npos) << run.log;
   ASSERT_NE(backtrace, std::string::npos) << run.log;
   ASSERT_NE(exiting, std::string::npos) << run.log;
   EXPECT_LT(panicLine, backtrace);
   EXPECT_LT(backtrace, exiting);
}


TEST(RoleMainPanic, PanicDuringThePanicEndsWithStatus1)
{
   PanicRun run = RunPanic([] {
      RoleDoubles_Reset();
      // The hook runs inside the first panic, so this call nests a second one in it.
      roleDoubles.grabRelease = [](Bool) { Panic("again\n"); };
      Panic("first\n");
   });

   EXPECT_EQ(run.status, 1);
   // Compared whole, so that a third round or any extra output fails the test.
   EXPECT_EQ(run.stderrText, "first\nagain\nPanic loop\n");
   EXPECT_NE(run.log.find("PANIC: first\n"), std::string::npos) << run.log;
   EXPECT_NE(run.log.find("PANIC: again"), std::string::npos) << run.log;
   EXPECT_NE(run.log.find("Panic loop\n"), std::string::npos) << run.log;
   // The nested panic cuts the sequence short before the line that closes a normal one.
   EXPECT_EQ(run.log.find("Exiting\n"), std::string::npos) << run.log;
}
