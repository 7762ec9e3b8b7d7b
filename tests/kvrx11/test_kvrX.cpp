/*
 * The page guard of the X main module.
 */

#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kvrX.h"
#include "logCapture.h"

namespace {

TEST(KVRXPageProtectionTest, ReadOnlyPagesFaultOnWriteUntilMadeWritable)
{
   size_t page = (size_t)sysconf(_SC_PAGESIZE);
   uint8 *mem = static_cast<uint8 *>(mmap(NULL, 2 * page, PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
   ASSERT_NE(mem, MAP_FAILED);
   mem[0] = 7;

   ASSERT_TRUE(KVRX_SetPageProtection(mem, page, TRUE));
   EXPECT_EQ(mem[0], 7);
   mem[page] = 1;   /* the page after stays writable */
   EXPECT_EXIT(
      {
         signal(SIGSEGV, SIG_DFL);
         *reinterpret_cast<volatile uint8 *>(mem) = 1;
      },
      testing::KilledBySignal(SIGSEGV), "");

   ASSERT_TRUE(KVRX_SetPageProtection(mem, page, FALSE));
   mem[0] = 8;
   EXPECT_EQ(mem[0], 8);

   LogCapture capture;
   capture.AttachAlone();
   EXPECT_FALSE(KVRX_SetPageProtection(mem + 1, page, TRUE));
   EXPECT_NE(capture.All().find("KVR X: Unable to change the protection"),
             std::string::npos);
   munmap(mem, 2 * page);
}

} // namespace
