/*
 * Checks the thread library from both sides of a thread's creation, comparing its answers with
 * what the kernel and pthreads report. Most tests go through RunThread, which starts RecordSelf in
 * a new thread and brings its observations back in a Seen record once the thread has ended. Tests
 * that read the log replace the process-wide outputs with a capture and remove it again before it
 * goes out of scope. The interval timers, default stack size and start hook are process-wide too,
 * so the tests that set them clear them afterwards.
 */
#include <errno.h>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <sys/syscall.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include "logCapture.h"
#include "log.h"
#include "vthread.h"

namespace {

/* Threads need the library initialised first, as every program does. */
const bool initialised = (VThread_Init("main"), true);

std::string
KernelName()
{
   // Linux keeps at most 15 characters of a thread's name here, which is why the tests cut their
   // expected kernel names to 15.
   std::ifstream comm("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/comm");
   std::string name;
   std::getline(comm, name);
   return name;
}

/* What a thread saw of itself, filled in by RecordSelf. */
struct Seen {
   std::string name;
   std::string kernelName;
   pid_t tid = 0;
   VThreadID id = 0;
   struct itimerval prof = {};
   struct itimerval virt = {};
   bool onStack = false;
};

void
RecordSelf(void *data)
{
   Seen *seen = (Seen *)data;
   int local = 0;

   seen->name = VThread_CurName();
   seen->kernelName = KernelName();
   seen->tid = VThread_HostThreadID();
   seen->id = VThread_CurID();
   getitimer(ITIMER_PROF, &seen->prof);
   getitimer(ITIMER_VIRTUAL, &seen->virt);
   // Tests both answers: local lies on this thread's stack, while the record lies on the
   // creator's. A check that said yes to everything would fail.
   seen->onStack = VThread_IsOnCurrentStack(&local) && !VThread_IsOnCurrentStack(seen);
}

/* Starts a thread running RecordSelf and waits for it to end. */
Seen
RunThread(const char *name, size_t stackSize = 0)
{
   Seen seen;
   // Starts at 0 so that the check below shows that the creation stored an id.
   VThreadID id = 0;

   EXPECT_TRUE(VThread_Create(RecordSelf, &seen, name, stackSize, &id));
   EXPECT_NE(id, 0u);
   // This has to come before seen is read or returned: the new thread writes to that local record
   // without a lock.
   VThread_Destroy(id);
   EXPECT_EQ(seen.id, id);
   return seen;
}

} // namespace


TEST(VThread, Names)
{
   ASSERT_TRUE(initialised);
   EXPECT_STREQ(VThread_ProgramName(), "main");
   EXPECT_STREQ(VThread_CurName(), "main");

   Seen unnamed = RunThread(NULL);
   std::string expected = "vthread-" + std::to_string(unnamed.tid);
   EXPECT_EQ(unnamed.name, expected);
   // With thread id 1234 the full name "main-vthread-1234" has 17 characters, and the kernel shows
   // "main-vthread-12".
   EXPECT_EQ(unnamed.kernelName, ("main-" + expected).substr(0, 15));
   EXPECT_TRUE(unnamed.onStack);

   std::string forty(40, 'n');
   // A distinct first letter shows which end gets cut: the library keeps the first 31 characters,
   // the kernel "main-L" and nine n's.
   forty[0] = 'L';
   Seen named = RunThread(forty.c_str());
   EXPECT_EQ(named.name, forty.substr(0, 31));
   EXPECT_EQ(named.kernelName, ("main-" + forty).substr(0, 15));

   /* A thread that was not made here and never named itself. */
   std::string hostName;
   pid_t hostTid = 0;
   std::thread plain([&] {
      hostName = VThread_CurName();
      hostTid = VThread_HostThreadID();
      VThread_SetNameWithID("pre");
      std::string withId = VThread_CurName();
      EXPECT_EQ(withId, "pre-" + std::to_string(hostTid));
      VThread_SetName(std::string(50, 's').c_str());
      EXPECT_EQ(strlen(VThread_CurName()), 31u);
      // Clearing the name brings back the "host-" default of a foreign thread, not the "vthread-"
      // form of one created by the library.
      VThread_ClearName();
      EXPECT_EQ(std::string(VThread_CurName()), "host-" + std::to_string(hostTid));
   });
   // The join makes hostName and hostTid, written by the other thread, ready to read.
   plain.join();
   EXPECT_EQ(hostName, "host-" + std::to_string(hostTid));
}


TEST(VThread, InheritsIntervalTimers)
{
   // The interval comes first, then the time left. Four different values expose any mix-up, and
   // they are long enough that no timer signal, which would end the process by default, arrives
   // during the test.
   struct itimerval prof = { { 100, 0 }, { 200, 0 } };
   struct itimerval virt = { { 300, 0 }, { 400, 0 } };
   struct itimerval off = {};
   ASSERT_EQ(setitimer(ITIMER_PROF, &prof, NULL), 0);
   ASSERT_EQ(setitimer(ITIMER_VIRTUAL, &virt, NULL), 0);

   Seen seen = RunThread("timers");
   setitimer(ITIMER_PROF, &off, NULL);
   setitimer(ITIMER_VIRTUAL, &off, NULL);

   EXPECT_EQ(seen.prof.it_interval.tv_sec, 100);
   // The time left may have run down a little before the thread read it, so only a lower bound is
   // checked.
   EXPECT_GT(seen.prof.it_value.tv_sec, 190);
   EXPECT_EQ(seen.virt.it_interval.tv_sec, 300);
   EXPECT_GT(seen.virt.it_value.tv_sec, 390);
}


/*
 * A new thread registers itself (and logs) before it takes the creator's
 * signal mask: the output sees every signal blocked then, and the body
 * runs with the creator's mask.
 */
TEST(VThread, SignalsBlockedWhileCreating)
{
   Log_RemoveAllOutputs();
   LogCapture capture;
   capture.prefixFlags = 0;
   bool blockedAtRegistration = false;
   capture.onWrite = [&] {
      sigset_t mask;
      // With a NULL new mask this only reads the current one.
      pthread_sigmask(SIG_SETMASK, NULL, &mask);
      // Lines from other threads are passed over. Each line logged under this name overwrites the
      // flag, so the last one decides.
      if (strcmp(VThread_CurName(), "masked") == 0) {
         blockedAtRegistration = sigismember(&mask, SIGINT) && sigismember(&mask, SIGTERM) &&
                                 sigismember(&mask, SIGUSR1) && sigismember(&mask, SIGALRM);
      }
   };
   ASSERT_TRUE(Log_AttachOutput(&capture.output));

   sigset_t usr2, before, after;
   sigemptyset(&usr2);
   sigaddset(&usr2, SIGUSR2);
   // SIGUSR2 serves as the marker of the creator's mask: the thread's body must find it blocked
   // and SIGUSR1 open.
   pthread_sigmask(SIG_BLOCK, &usr2, &before);

   struct Body {
      // Both flags start at the opposite of the expected result, so a body that never ran fails
      // the test.
      bool usr2Blocked = false;
      bool usr1Blocked = true;
   } body;
   VThreadID id;
   ASSERT_TRUE(VThread_CreateNamed(
      [](void *data) {
         sigset_t mask;
         pthread_sigmask(SIG_SETMASK, NULL, &mask);
         ((Body *)data)->usr2Blocked = sigismember(&mask, SIGUSR2);
         ((Body *)data)->usr1Blocked = sigismember(&mask, SIGUSR1);
      },
      &body, "masked", &id));
   VThread_Destroy(id);

   // Restores the original mask and, in the same call, fetches the one in force after the
   // creation.
   pthread_sigmask(SIG_SETMASK, &before, &after);
   EXPECT_TRUE(sigismember(&after, SIGUSR2));
   EXPECT_FALSE(sigismember(&after, SIGUSR1));   /* the creator's mask is back */
   EXPECT_TRUE(blockedAtRegistration);
   EXPECT_TRUE(body.usr2Blocked);
   EXPECT_FALSE(body.usr1Blocked);
   EXPECT_THAT(capture.All(), testing::MatchesRegex(
                                 "(.|\n)*VTHREAD [0-9]+ \"masked\" tid [0-9]+\n(.|\n)*"));
   Log_RemoveAllOutputs();
}


TEST(VThread, RefusedStackSizeStillStarts)
{
   Log_RemoveAllOutputs();
   LogCapture capture("capture", LOG_LEVEL_WARNING);
   capture.prefixFlags = 0;
   ASSERT_TRUE(Log_AttachOutput(&capture.output));

   uint64 before = VThread_TotalStackSize();
   // One byte is below what pthreads accept, so the size is refused with a warning and the thread
   // still has to run.
   Seen seen = RunThread("tiny", 1);
   EXPECT_EQ(seen.name, "tiny");
   EXPECT_THAT(capture.Matching("Could not set child thread stack size to 1: "),
               testing::SizeIs(1));

   VThread_SetDefaultStackSize(1 << 20);
   RunThread("sized");
   VThread_SetDefaultStackSize(0);
   // Both threads have ended, so the total must be back where it started.
   EXPECT_EQ(VThread_TotalStackSize(), before);
   Log_RemoveAllOutputs();
}


TEST(VThread, TableDumpAndPriority)
{
   LogCapture capture;
   capture.prefixFlags = 0;
   ASSERT_TRUE(capture.AttachAlone());

   VThread_DumpThreads();
   std::vector<std::string> lines = capture.Lines();
   // Three lines are the minimum: begin, at least the main thread, and end.
   ASSERT_GE(lines.size(), 3u);
   EXPECT_EQ(lines.front(), "VTHREAD begin active threads\n");
   EXPECT_EQ(lines.back(), "VTHREAD end active threads\n");
   EXPECT_THAT(capture.Matching("VTHREAD   name=main VThreadID=" +
                                std::to_string(VThread_CurID()) + "\n"),
               testing::SizeIs(1));

   /* SCHED_OTHER takes only priority 0; a range clamps to it. */
   errno = 0;
   EXPECT_FALSE(VThread_SetPriority(5));
   EXPECT_EQ(errno, EINVAL);
   EXPECT_THAT(capture.Matching("VTHREAD pthread_setschedparam failed: "), testing::SizeIs(1));
   VThread_SetPriorityRange(0, 0);
   EXPECT_TRUE(VThread_SetPriority(5));
   Log_RemoveAllOutputs();
}


TEST(VThread, StartHookRunsInNewThread)
{
   // Atomic because the new thread increments it; static so that the lambda needs no capture,
   // which conversion to a plain function pointer requires.
   static std::atomic<int> hookCalls{0};
   VThread_SetStartHook([] { hookCalls++; });
   RunThread("hooked");
   VThread_SetStartHook(NULL);
   EXPECT_EQ(hookCalls.load(), 1);
}


TEST(VThreadDeathTest, ExitStatuses)
{
   /* The main thread is the last registered thread here. */
   EXPECT_EXIT(VThread_Exit(TRUE), testing::ExitedWithCode(0), "");
   // Each EXPECT_EXIT runs its statement in a child process, so neither the exit nor the
   // signal-handler note below reaches the other checks.
   EXPECT_EXIT(VThread_Exit(FALSE), testing::ExitedWithCode(1), "");
   // Once a signal handler has been noted, even an exit asked for as clean ends with status 1.
   EXPECT_EXIT(
      {
         VThread_NoteSignalHandler(TRUE);
         VThread_Exit(TRUE);
      },
      testing::ExitedWithCode(1), "");
}
