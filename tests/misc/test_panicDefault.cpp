/*
 * The default panic sequence and its steps, each case in a child of its
 * own that is judged by how it ended and what it wrote to standard error.
 */

#include <gtest/gtest.h>

#include <chrono>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "childOutput.h"
#include "log.h"
#include "logFile.h"
#include "logCapture.h"
#include "msg.h"
#include "panic.h"
#include "panicInt.h"
#include "posixTestUtil.h"
#include "preference.h"
#include "testFiles.h"

/* Posted messages go to standard error as "POST <severity> <id>" and the text. */
static void
PostToStderr(MsgSeverity severity, const char *msgID, const char *message)
{
   fprintf(stderr, "POST %u %s\n%sEND POST\n", severity, msgID, message);
}

static void
StartPanicChild(void)
{
   MsgCallbackTable table = {};

   table.post = PostToStderr;
   Msg_InstallCallbacks(&table);
   Log_SetModuleStderrLevel(0, LOG_LEVEL_INFO);
   Panic_SetCoreDumpOnPanic(FALSE);
}

static size_t
Position(const ChildOutput &out, const std::string &text)
{
   return out.err.find(text);
}


TEST(PanicSequenceTest, FirstPanic)
{
   struct Case {
      bool logFile;
      bool postMessage;
   } cases[] = {{false, true}, {true, true}, {true, false}};

   for (const Case &c : cases) {
      TempDir dir;
      std::string logPath = dir.Path("panic.log");
      ChildOutput out = RunCapturingStderr([&] {
         StartPanicChild();
         if (c.logFile) {
            Log_SetupFileOutputForPath(NULL, NULL, logPath.c_str());
         }
         Panic_SetMsgEnabled(c.postMessage);
         Panic("boom %d\n", 7);
      });
      SCOPED_TRACE(out.err);
      EXPECT_TRUE(out.ExitedWith(255)) << out.status;
      /* The message reaches standard error before anything else of the panic. */
      size_t first = Position(out, "boom 7\n");
      ASSERT_NE(first, std::string::npos);
      EXPECT_EQ(out.err.find("boom 7"), first);

      /* With a log file the log lines go there instead of standard error. */
      ChildOutput log = out;
      if (c.logFile) {
         log.err = ReadFile(logPath);
      }
      EXPECT_EQ(log.Lines("PANIC: boom 7\n").size(), 1u) << log.err;
      EXPECT_FALSE(log.Lines("Backtrace").empty());
      EXPECT_EQ(log.Lines("Exiting\n").size(), 1u);
      EXPECT_LT(Position(log, "PANIC: boom 7"), Position(log, "Backtrace"));
      EXPECT_LT(Position(log, "Backtrace"), Position(log, "Exiting"));

      std::vector<std::string> posts = out.Lines("POST ");
      if (!c.postMessage) {
         EXPECT_TRUE(posts.empty());
         continue;
      }
      ASSERT_EQ(posts.size(), 1u);
      EXPECT_EQ(posts[0], "POST 3 msg.panic.response\n");
      size_t start = Position(out, "POST 3");
      size_t end = Position(out, "END POST");
      ASSERT_NE(end, std::string::npos);
      std::string text = out.err.substr(start, end - start);
      EXPECT_NE(text.find("Tessil Farview unrecoverable error: ("), std::string::npos);
      EXPECT_NE(text.find(")\nboom 7\n"), std::string::npos);
      EXPECT_EQ(text.find("A log file is available in \"" + logPath + "\".  ") !=
                   std::string::npos, c.logFile);
      EXPECT_NE(text.find("You can request support.  "), std::string::npos);
      EXPECT_NE(text.find("choose \"Collect Support Data\" from the Help menu."),
                std::string::npos);
      std::string last = "\nWe will respond on the basis of your support entitlement.\n";
      EXPECT_EQ(text.substr(text.size() - last.size()), last);
      if (!c.logFile) {
         EXPECT_LT(end, Position(out, "Exiting\n"));
      }
   }
}

/* A panic raised while the first one logs ends with "Panic loop" and 1. */
TEST(PanicSequenceTest, PanicDuringThePanic)
{
   ChildOutput out = RunCapturingStderr([] {
      static LogCapture capture;
      StartPanicChild();
      Log_SetModuleStderrLevel(0, -1);
      ASSERT_TRUE(capture.AttachAlone());
      capture.onWrite = [] {
         static bool once;
         if (!once) {
            once = true;
            Panic("second\n");
         }
      };
      Panic("first\n");
   });
   EXPECT_TRUE(out.ExitedWith(1)) << out.status << out.err;
   EXPECT_EQ(out.err.compare(0, 13, "first\nsecond\n"), 0) << out.err;
   EXPECT_EQ(out.err.substr(out.err.size() - 11), "Panic loop\n");
   EXPECT_TRUE(out.Lines("POST ").empty());
}

/* Two threads that panic at once: one runs the sequence, one is a loop. */
TEST(PanicSequenceTest, TwoThreadsAtOnce)
{
   ChildOutput out = RunCapturingStderr([] {
      StartPanicChild();
      std::thread a([] { Panic("thread a\n"); });
      std::thread b([] { Panic("thread b\n"); });
      a.join();
      b.join();
   });
   EXPECT_TRUE(out.ExitedWith(1) || out.ExitedWith(255)) << out.status;
   EXPECT_LE(out.Lines("Exiting\n").size(), 1u) << out.err;
   EXPECT_LE(out.Lines("POST ").size(), 1u);
}

TEST(PanicStepTest, BreakIfConfigured)
{
   for (int32 option : {0, 1, 2}) {
      ChildOutput out = RunCapturingStderr([&] {
         Log_SetModuleStderrLevel(0, LOG_LEVEL_INFO);
         Panic_SetBreakOnPanic(option);
         Panic_BreakIfConfigured();
         fprintf(stderr, "went on\n");
      });
      if (option < 2) {
         EXPECT_TRUE(out.ExitedWith(0)) << option << out.err;
         EXPECT_EQ(out.Lines("went on\n").size(), 1u);
         EXPECT_TRUE(out.Lines("breaking into debugger").empty());
      } else {
         EXPECT_TRUE(out.KilledBy(SIGTRAP)) << out.status;
         EXPECT_EQ(out.Lines("Panic: breaking into debugger\n").size(), 1u) << out.err;
         EXPECT_TRUE(out.Lines("went on").empty());
      }
   }
}

/* The loop goes on until the option is cleared, as a debugger would. */
TEST(PanicStepTest, LoopIfConfigured)
{
   ChildOutput out = RunCapturingStderr([] {
      Preference_CreateStateSystemOnly();
      Preference_SetFromString("panic.loopOnPanic=TRUE", TRUE);
      Panic_ReadOptions();
      std::thread debugger([] {
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         fprintf(stderr, "clearing\n");
         panicLoopOption = FALSE;
      });
      Panic_LoopIfConfigured();
      fprintf(stderr, "went on\n");
      debugger.join();
   });
   EXPECT_TRUE(out.ExitedWith(0)) << out.err;
   EXPECT_EQ(out.err, "Looping pid=" + std::to_string(out.pid) + "\nclearing\nwent on\n");
}

TEST(PanicStepTest, ReadOptions)
{
   std::string got = RunInChild([] {
      Preference_CreateStateSystemOnly();
      Preference_SetFromString("coreDumpOnPanic=FALSE", TRUE);
      Preference_SetFromString("panic.breakOnPanic=3", TRUE);
      Preference_SetFromString("coreDumpFlags=12", TRUE);
      Panic_ReadOptions();
      return std::to_string(Panic_GetCoreDumpOnPanic()) + " " +
             std::to_string(Panic_GetBreakOnPanic()) + " " +
             std::to_string(Panic_IsBreakForced()) + " " +
             std::to_string(Panic_GetCoreDumpFlags()) + " " +
             std::to_string(Panic_IsMsgEnabled());
   });
   EXPECT_EQ(got, "0 3 1 12 1");
   Panic_SetNote("note");
   EXPECT_STREQ(Panic_GetNote(), "note");
   Panic_SetNote(NULL);
   EXPECT_EQ(Panic_GetNote(), nullptr);
}

/* The reservation is capped at 20480 KiB, taken once, released by a dump. */
TEST(PanicStepTest, ReserveCoreDumpSpace)
{
   for (const char *value : {"100000", "-1", "0"}) {
      ChildOutput out = RunCapturingStderr([&] {
         struct rlimit rl = {0, 0};
         Log_SetModuleStderrLevel(0, LOG_LEVEL_INFO);
         Preference_CreateStateSystemOnly();
         Preference_SetFromString((std::string("panic.addrSpaceReservedKB=") + value).c_str(),
                                  TRUE);
         Panic_ReserveCoreDumpSpace();
         Panic_ReserveCoreDumpSpace();
         setrlimit(RLIMIT_CORE, &rl);
         Panic_DumpCore();
      });
      EXPECT_TRUE(out.ExitedWith(0)) << out.err;
      EXPECT_EQ(out.Lines("Reserved virtual address space for CoreDump(addr:").size(),
                strcmp(value, "0") == 0 ? 0u : 1u) << out.err;
      if (strcmp(value, "0") != 0) {
         EXPECT_EQ(out.Lines(", size:20480KB)\n").size(), 1u) << out.err;
      }
      EXPECT_EQ(out.Lines("The core dump limit is set to ZERO").size(), 1u);
   }
}
