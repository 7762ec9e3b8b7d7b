#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <sys/syscall.h>
#include <unistd.h>

#include "panic.h"

/*
 * The process ends through _exit. This test executable supplies its own,
 * which can start a second panic at the moment the first one ends the
 * process (on the same thread or on another one); otherwise it is the
 * plain system call.
 */
enum class NestMode { None, SameThread, OtherThread };
static std::atomic<NestMode> nestOnExit{NestMode::None};

extern "C" void
_exit(int status)
{
   switch (nestOnExit.exchange(NestMode::None)) {
   case NestMode::SameThread:
      Panic("second\n");
   case NestMode::OtherThread: {
      std::thread t([] { Panic("second\n"); });
      t.join();
      break;
   }
   case NestMode::None:
      break;
   }
   for (;;) {
      syscall(SYS_exit_group, status);
   }
}

/* A panic that starts while another one runs ends the process with 1. */
TEST(PanicDeathTest, SecondPanicWritesPanicLoop)
{
   for (NestMode mode : {NestMode::SameThread, NestMode::OtherThread}) {
      EXPECT_EXIT(
         {
            nestOnExit = mode;
            Panic("first\n");
         },
         testing::ExitedWithCode(1), "^first\n.*\nsecond\nPanic loop\n$");
   }
   /* Without a second panic the first ends with 255 and its text alone. */
   EXPECT_EXIT(Panic("only\n"), testing::ExitedWithCode(255), "^only\n");
}
