/*
 * The signal library: every case runs in a child of its own, which sets
 * the library up, raises real signals and is judged by how it ended and
 * what it wrote to standard error.
 */

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "childOutput.h"
#include "log.h"
#include "logCapture.h"
#include "pollLoop.h"
#include "posixTestUtil.h"
#include "sig.h"
#include "sigInt.h"
#include "str.h"
#include "testFiles.h"
#include "vthread.h"

/* In a child: log lines reach standard error, the poll loop and signals run. */
static void
StartSignals(void)
{
   Log_SetModuleStderrLevel(0, LOG_LEVEL_INFO);
   VThread_Init("main");
   PollDefault_Install();
   Sig_Init();
}

// Gives the child's process id as text for the "tid" in the expected log lines. This works because
// on Linux the first thread's id equals the process id, so it fits only signals taken on the
// child's main thread.
static std::string
Pid(const ChildOutput &out)
{
   return std::to_string(out.pid);
}

/* A page that faults on every access. */
static char *
FaultPage(void)
{
   return (char *)mmap(NULL, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}


// The handler must log the signal and then let the process die of SIGTERM itself, not exit with a
// code. A "survived" line would mean that raise() had returned.
TEST(SigTest, TerminalRequestEndsByTheDefaultAction)
{
   ChildOutput out = RunCapturingStderr([] {
      StartSignals();
      raise(SIGTERM);
      fprintf(stderr, "survived\n");
   });
   EXPECT_TRUE(out.KilledBy(SIGTERM)) << out.status;
   EXPECT_EQ(out.Lines("Caught signal 15 -- tid " + Pid(out) + " (eip 0x").size(), 1u)
      << out.err;
   EXPECT_TRUE(out.Lines("survived").empty());
}

TEST(SigTest, FaultLogsMachineStateAndPanics)
{
   // Static, so that the captureless lambda can use it. The page is mapped before the child
   // exists, because the parent needs the same address to build the log line it expects.
   static char *page;
   page = FaultPage();
   ASSERT_NE(page, MAP_FAILED);
   ChildOutput out = RunCapturingStderr([] {
      StartSignals();
      *(volatile char *)(page + 8) = 1;
   });
   char addr[32];
   // The write goes 8 bytes into the page, so the logged address must be that of the access and
   // not just the start of the page.
   Str_Snprintf(addr, sizeof addr, "%p", (void *)(page + 8));

   EXPECT_TRUE(out.ExitedWith(255)) << out.status << out.err;
   EXPECT_EQ(out.Lines("Caught signal 11 -- tid " + Pid(out) + " (addr " + addr + ")\n")
                .size(), 1u) << out.err;
   EXPECT_EQ(out.Lines("SIGNAL: rip 0x").size(), 1u);
   EXPECT_EQ(out.Lines("SIGNAL: rax 0x").size(), 1u);
   EXPECT_EQ(out.Lines("        r8 0x").size(), 1u);
   EXPECT_EQ(out.Lines("SIGNAL: stack ").size(), 8u);
   EXPECT_FALSE(out.Lines("Backtrace").empty()) << out.err;
   EXPECT_FALSE(out.Lines("Unexpected signal: 11.\n").empty());
   munmap(page, 4096);
}

/* A fault while the handler logs is a loop on the signal. */
TEST(SigTest, FaultInsideTheHandler)
{
   static char *page;
   page = FaultPage();
   ASSERT_NE(page, MAP_FAILED);
   ChildOutput out = RunCapturingStderr([] {
      static LogCapture capture;
      // Lets only the first write seen by the capture fault. Without it the line reporting the
      // loop would fault as well when it is written.
      static std::atomic<bool> faulted{false};
      StartSignals();
      ASSERT_TRUE(capture.AttachAlone());
      capture.onWrite = [] {
         if (!faulted.exchange(true)) {
            *(volatile char *)page = 1;
         }
      };
      *(volatile char *)page = 1;
   });
   EXPECT_TRUE(out.ExitedWith(255)) << out.status << out.err;
   EXPECT_FALSE(out.Lines("Loop on signal 11.\n").empty()) << out.err;
   munmap(page, 4096);
}

/* Two queued SIGINTs reach the ignoring callback one after the other. */
TEST(SigTest, QueuedSignalsAreIgnoredInThePollLoop)
{
   ChildOutput out = RunCapturingStderr([] {
      StartSignals();
      // The last argument appears in parentheses in the log line, and NULL leaves the parentheses
      // out, as the SIGHUP line shows.
      Sig_SetCallback(SIGINT, SIG_QUEUED, Sig_IgnoreCallback, (void *)"KVR");
      Sig_SetCallback(SIGHUP, SIG_QUEUED, Sig_IgnoreCallback, NULL);
      // raise() returns only after the handler has run, so the second SIGINT is not merged with a
      // still pending first one and both must be counted.
      raise(SIGINT);
      raise(SIGINT);
      raise(SIGHUP);
      // Ten passes suffice for the three signals even if a pass were to handle just one.
      for (int i = 0; i < 10; i++) {
         Poll_RunLoopTimed(FALSE, NULL, 0, 10000);
      }
      /* Back to fatal: the next one ends the process. */
      Sig_SetCallback(SIGINT, SIG_FATAL, NULL, NULL);
      raise(SIGINT);
   });
   EXPECT_TRUE(out.KilledBy(SIGINT)) << out.status << out.err;
   EXPECT_EQ(out.Lines("Ignored signal 2 -- tid " + Pid(out) + " (KVR).\n").size(), 2u)
      << out.err;
   EXPECT_EQ(out.Lines("Ignored signal 1 -- tid " + Pid(out) + ".\n").size(), 1u);
}

// Each row is a change of kind that must end the process, hence one child a row. In the second
// pattern the newline straight after the digits also checks that no bug number is printed.
TEST(SigTest, KindChangesOutsideTheRules)
{
   struct Case {
      uint32 from;
      uint32 to;
      const char *text;
   } cases[] = {
      {SIG_QUEUED, SIG_IMMEDIATE, "VERIFY lib/sig/sig.cpp:[0-9]+ bugNr=5516\n"},
      {SIG_FATAL, SIG_UNUSED, "VERIFY lib/sig/sig.cpp:[0-9]+\n"},
      {SIG_FATAL, SIG_FATAL, "NOT_REACHED lib/sig/sig.cpp:[0-9]+\n"},
   };
   for (const Case &c : cases) {
      ChildOutput out = RunCapturingStderr([&] {
         StartSignals();
         // SIGUSR1 is already SIG_FATAL after StartSignals. Setting that kind here would end the
         // child too early, as the third row expects of exactly that change.
         if (c.from != SIG_FATAL) {
            Sig_SetCallback(SIGUSR1, c.from, Sig_IgnoreCallback, NULL);
         }
         Sig_SetCallback(SIGUSR1, c.to, Sig_IgnoreCallback, NULL);
      });
      EXPECT_TRUE(out.ExitedWith(255)) << c.to << out.err;
      EXPECT_TRUE(testing::internal::RE::PartialMatch(out.err, c.text)) << out.err;
   }
}

/* Threads of the thread library keep the asynchronous signals blocked. */
TEST(SigTest, NewThreadsBlockAsynchronousSignals)
{
   ChildOutput out = RunCapturingStderr([] {
      StartSignals();
      // Starts at -1, a value the sum below cannot give (it ranges from 0 to 3), so a thread that
      // never stored its result is noticed.
      static std::atomic<int> blocked{-1};
      VThreadID id;
      VThread_Create(
         [](void *) {
            sigset_t set;
            // With a NULL set nothing is changed; the call only reads the current mask.
            pthread_sigmask(SIG_BLOCK, NULL, &set);
            // SIGTERM counts 1 and SIGSEGV 2. The expected 1 means SIGTERM is blocked while faults
            // still get through.
            blocked = sigismember(&set, SIGTERM) + 2 * sigismember(&set, SIGSEGV);
         },
         NULL, "sigcheck", 0, &id);
      // The result is read after this call, so the test relies on the thread having stored it by
      // then.
      VThread_Destroy(id);
      sigset_t own;
      pthread_sigmask(SIG_BLOCK, NULL, &own);
      fprintf(stderr, "thread %d main %d\n", blocked.load(), sigismember(&own, SIGTERM));
   });
   EXPECT_TRUE(out.ExitedWith(0)) << out.err;
   EXPECT_EQ(out.Lines("thread 1 main 0\n").size(), 1u) << out.err;
}

TEST(SigTest, RecoveryPointTurnsAFaultIntoAJump)
{
   ChildOutput out = RunCapturingStderr([] {
      StartSignals();
      char *page = FaultPage();
      static sigjmp_buf target;
      // Returns 0 at first and the signal number, 11, after the jump. The 1 saves the signal mask,
      // so that leaving the handler by a jump does not keep SIGSEGV blocked.
      int s = sigsetjmp(target, 1);
      if (s == 0) {
         Sig_SetRecoveryPoint(&target);
         *(volatile char *)page = 1;
      }
      fprintf(stderr, "recovered %d\n", s);
   });
   EXPECT_TRUE(out.ExitedWith(0)) << out.err;
   EXPECT_EQ(out.Lines("recovered 11\n").size(), 1u) << out.err;
}


/* Core dumps. */

TEST(SigCoreTest, ZeroLimitDoesNotFork)
{
   ChildOutput out = RunCapturingStderr([] {
      static int forks;
      struct rlimit rl = {0, 0};
      StartSignals();
      setrlimit(RLIMIT_CORE, &rl);
      // The second handler runs in the parent after each fork, so it counts the forks made by
      // Sig_CoreDump.
      pthread_atfork(NULL, [] { forks++; }, NULL);
      Sig_CoreDump();
      fprintf(stderr, "forks %d\n", forks);
   });
   EXPECT_TRUE(out.ExitedWith(0)) << out.err;
   EXPECT_NE(out.err.find("\nThe core dump limit is set to ZERO; no core dump should be "
                          "expected\n"), std::string::npos) << out.err;
   EXPECT_EQ(out.Lines("forks 0\n").size(), 1u);
}

/* A limit too small for any core: the child aborts without one. */
TEST(SigCoreTest, ChildWithoutCore)
{
   ChildOutput out = RunCapturingStderr([] {
      // One byte is not the zero limit that skips the fork, yet it is logged as 0 KB because 1 /
      // 1024 rounds down.
      struct rlimit rl = {1, 1};
      StartSignals();
      setrlimit(RLIMIT_CORE, &rl);
      Sig_CoreDump();
   });
   EXPECT_TRUE(out.ExitedWith(0)) << out.err;
   EXPECT_EQ(out.Lines("Attempting a core dump using a 0 KB size limit\n").size(), 1u)
      << out.err;
   // 0x6 is the wait status of a process killed by SIGABRT; had a core been written, the flag 0x80
   // would be set too.
   EXPECT_EQ(out.Lines("failed to dump core (status 0x6).\n").size(), 1u) << out.err;
   EXPECT_TRUE(out.Lines("A core file is available").empty());
}

/*
 * The core file name from injected core_pattern and core_uses_pid files,
 * bound over the kernel's in a private mount namespace.
 */
TEST(SigCoreTest, CoreFileNames)
{
   SKIP_WITHOUT_MOUNT_NAMESPACE();
   // An unknown %e is looked up among existing files: one match gives its name, none gives "*",
   // two give no name. The process id is appended for uses_pid 1 unless %p has already placed it.
   // Piped patterns fall back to "core", and unknown or unfinished % sequences vanish, so
   // "%%-%z-%" becomes "%--".
   struct Case {
      const char *pattern;
      const char *usesPid;
      const char *existing;   /* files made beforehand, "|" separated */
      std::string expected;   /* "@" is the directory, "#" the pid */
   } cases[] = {
      {"core.%e.%p\n", "1\n", "core.tessil.4242", "@/core.tessil.4242"},
      {"core.%e.%p\n", "1\n", "", "@/core.*.4242"},
      {"core.%e.%p\n", "1\n", "core.a.4242|core.b.4242", ""},
      {"|/usr/lib/catcher %p\n", "1\n", "", "@/core.4242"},
      {"|/usr/lib/catcher %p\n", "0\n", "", "@/core"},
      {"core\n", "1x\n", "", "@/core"},
      {"/var/cores/c-%u-%g-%s-%%-%z-%\n", "0\n", "", "/var/cores/c-0-0-6-%--"},
      {"\n", "1\n", "", "@/.4242"},
   };
   for (const Case &c : cases) {
      std::string got = RunInChild([&]() -> std::string {
         TempDir dir;
         CHILD_CHECK(!dir.Path().empty(), "temp dir");
         // Must precede the bind mounts, which would otherwise cover the kernel's files for the
         // whole system.
         std::string problem = PrivateMountNamespace();
         CHILD_CHECK(problem.empty(), problem);
         CHILD_CHECK(WriteFile(dir.Path("pattern"), c.pattern), "write pattern");
         CHILD_CHECK(WriteFile(dir.Path("uses_pid"), c.usesPid), "write uses_pid");
         problem = BindMount(dir.Path("pattern"), "/proc/sys/kernel/core_pattern");
         CHILD_CHECK(problem.empty(), problem);
         problem = BindMount(dir.Path("uses_pid"), "/proc/sys/kernel/core_uses_pid");
         CHILD_CHECK(problem.empty(), problem);
         std::string existing = c.existing;
         // For "core.a.4242|core.b.4242" (23 characters) the pieces end at 11 and 23; start then
         // becomes 24 and ends the loop. An empty list makes no file.
         for (size_t start = 0; !existing.empty() && start <= existing.size();) {
            size_t end = existing.find('|', start);
            end = end == std::string::npos ? existing.size() : end;
            CHILD_CHECK(WriteFile(dir.Path(existing.substr(start, end - start)), ""),
                        "existing");
            start = end + 1;
         }
         // Relative patterns resolve against the working directory, which is also where the
         // existing files were made.
         CHILD_CHECK(chdir(dir.Path().c_str()) == 0, "chdir");
         char *name = SigGetCoreFileName(4242);
         // A std::string cannot be built from NULL, so no name becomes the empty string.
         std::string result = name != NULL ? name : "";
         free(name);
         size_t at = result.find(dir.Path());
         // Only a leading directory is replaced, which makes the random temporary path comparable;
         // the absolute /var/cores name stays whole.
         if (at == 0) {
            result = "@" + result.substr(dir.Path().size());
         }
         return result;
      });
      EXPECT_EQ(got, c.expected) << c.pattern;
   }
}
