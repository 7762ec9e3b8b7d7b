#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "util.h"
#include "vm_assert.h"

/* The assertion forms end the process with status 255 and a fixed text. */
TEST(AssertDeathTest, Forms)
{
   int line = __LINE__ + 1;
   EXPECT_EXIT(VERIFY(1 == 2), testing::ExitedWithCode(255),
               "^VERIFY tests/misc/test_panic.cpp:" + std::to_string(line) + "\n");
   EXPECT_EXIT(VERIFY_BUG(77, false), testing::ExitedWithCode(255),
               "^VERIFY tests/misc/test_panic.cpp:[0-9]+ bugNr=77\n");
   EXPECT_EXIT(NOT_IMPLEMENTED(), testing::ExitedWithCode(255),
               "^NOT_IMPLEMENTED tests/misc/test_panic.cpp:[0-9]+\n");
   EXPECT_EXIT(NOT_REACHED(), testing::ExitedWithCode(255),
               "^NOT_REACHED tests/misc/test_panic.cpp:[0-9]+\n");
   EXPECT_EXIT(ASSERT_MEM_ALLOC(false), testing::ExitedWithCode(255),
               "^MEM_ALLOC tests/misc/test_panic.cpp:[0-9]+\n");
}

/* A failed check on another thread ends the whole process the same way. */
TEST(AssertDeathTest, OnAnotherThread)
{
   EXPECT_EXIT(
      {
         std::thread t([] { VERIFY(false); });
         t.join();
         _exit(0);
      },
      testing::ExitedWithCode(255), "^VERIFY tests/misc/test_panic.cpp:[0-9]+\n");
}

TEST(PanicDeathTest, LongMessageCutAtCharacterBoundary)
{
   /* 1022 ASCII bytes then a two-byte character: only the ASCII survives. */
   std::string text(1022, 'a');
   text += "\xC3\xA9";
   EXPECT_EXIT(Panic("%s", text.c_str()), testing::ExitedWithCode(255),
               "^a{1022}\n");
}

TEST(AllocDeathTest, Failures)
{
   EXPECT_EXIT(Util_MallocOrPanic(SIZE_MAX / 2), testing::ExitedWithCode(255),
               "Unrecoverable memory allocation failure\n");
   EXPECT_EXIT(Util_MallocOrPanicAt(SIZE_MAX / 2, 0xFFFFFFFF, "f.c", 12),
               testing::ExitedWithCode(255),
               "Unrecoverable memory allocation failure at f.c:12\n");
   EXPECT_EXIT(Util_CallocOrPanicAt(SIZE_MAX / 16, 8, 42, "f.c", 12),
               testing::ExitedWithCode(255),
               "Unrecoverable memory allocation failure at f.c:12.  Bug number: 42\n");
}

TEST(Alloc, EmptyRequestsAndCopies)
{
   free(Util_MallocOrPanic(0));
   free(Util_CallocOrPanic(0, 8));
   free(Util_CallocOrPanic(8, 0));
   EXPECT_EQ(Util_StrdupOrPanic(NULL), nullptr);
   EXPECT_EQ(Util_StrndupOrPanic(NULL, 3), nullptr);
   char *s = Util_StrndupOrPanic("abcdef", 3);
   EXPECT_STREQ(s, "abc");
   free(s);
   s = Util_StrndupOrPanic("ab", 10);
   EXPECT_STREQ(s, "ab");
   free(s);
   EXPECT_EQ(Util_Memdup("x", 0), nullptr);

   alignas(8) uint32 src[3] = {1, 2, 3};
   alignas(8) uint32 dst[4] = {0, 0, 0, 9};
   Util_AlignedMemcpy(dst, src, 12);
   EXPECT_EQ(dst[2], 3u);
   EXPECT_EQ(dst[3], 9u);
}
