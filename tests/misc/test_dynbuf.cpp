/*
 * Checks the growing byte buffer and the counted array: how far they grow, what a failure leaves
 * behind, who owns the block after a hand-over, and how the panicking forms end the process. Exact
 * allocation sizes are asserted in several tests, so a change to the growth rule shows up in more
 * than the table that spells it out. MakeBuffer puts a buffer into a chosen state without going
 * through that rule. Tests expecting the process to exit do so in a child, which leaves the
 * parent's buffers as they were.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "dynarray.h"
#include "dynbuf.h"
#include "util.h"

/* A buffer that already owns 'allocated' bytes, 'size' of them in use. */
static void
MakeBuffer(DynBuf *b, uint64 allocated, uint64 size)
{
   // The buffer takes ownership of the block, which DynBuf_Destroy later frees.
   DynBuf_InitWithMemory(b, allocated, Util_MallocOrPanic(allocated));
   // Fills the whole block with a non-zero byte, so that strlen on the detached string below can
   // find just the added terminator.
   memset(b->data, 'x', allocated);
   b->size = size;
}

TEST(DynBuf, GrowthRule)
{
   // Storage starts at 128 bytes and then doubles, but one step adds at most 262144; a larger
   // request is met exactly. So 128 becomes 256, 300000 becomes 300000 + 262144 = 562144, and
   // asking for 1000000 gives 1000000.
   struct {
      uint64 allocated; /* 0: a buffer without storage */
      uint64 minSize;
      uint64 expected;
   } cases[] = {
      {0, 1, 128},           {0, 200, 200},          {128, 129, 256},
      {100000, 100001, 200000}, {262143, 262144, 524286},
      {262144, 262145, 524288}, {300000, 300001, 562144},
      {300000, 1000000, 1000000},
   };
   for (const auto &c : cases) {
      DynBuf b;
      if (c.allocated == 0) {
         DynBuf_Init(&b);
      } else {
         MakeBuffer(&b, c.allocated, c.allocated);
      }
      ASSERT_TRUE(DynBuf_Enlarge(&b, c.minSize));
      EXPECT_EQ(b.allocated, c.expected) << "from " << c.allocated;
      // Enlarging changes the capacity only; the bytes in use stay the same.
      EXPECT_EQ(b.size, c.allocated);
      DynBuf_Destroy(&b);
   }
}

TEST(DynBuf, AppendKeepsBytesAndGrowsOncePerCall)
{
   DynBuf b;
   DynBuf_Init(&b);

   // Appending nothing succeeds without allocating.
   EXPECT_TRUE(DynBuf_Append(&b, "x", 0));
   EXPECT_EQ(b.data, nullptr);
   EXPECT_EQ(b.allocated, 0u);

   ASSERT_TRUE(DynBuf_Append(&b, "a", 1));
   EXPECT_EQ(b.allocated, 128u);

   std::string big(300, 'b');
   ASSERT_TRUE(DynBuf_Append(&b, big.data(), big.size()));
   EXPECT_EQ(b.size, 301u);
   EXPECT_EQ(b.allocated, 301u); /* doubling gives 256 < 301: one step to 301 */
   EXPECT_EQ(memcmp(b.data, "abbb", 4), 0);
   EXPECT_EQ(((char *)b.data)[300], 'b');

   /* A size that would wrap fails and changes nothing. */
   void *data = b.data;
   // 301 + UINT64_MAX wraps to 300, which would seem to fit into the 301 bytes allocated, so the
   // sum itself has to be checked.
   EXPECT_FALSE(DynBuf_Append(&b, "z", UINT64_MAX));
   EXPECT_EQ(b.data, data);
   EXPECT_EQ(b.size, 301u);
   DynBuf_Destroy(&b);
   EXPECT_EQ(b.data, nullptr);
   EXPECT_EQ(b.size, 0u);
}

TEST(DynBuf, EnlargeFailureLeavesBufferUnchanged)
{
   DynBuf b;
   // Capacity and size differ, so the checks below can tell the two fields apart.
   MakeBuffer(&b, 16, 3);
   void *data = b.data;
   /* The allocator refuses a request this large (sanitizer builds return NULL). */
   EXPECT_FALSE(DynBuf_Enlarge(&b, UINT64_MAX / 2));
   EXPECT_EQ(b.data, data);
   EXPECT_EQ(b.allocated, 16u);
   EXPECT_EQ(b.size, 3u);
   DynBuf_Destroy(&b);
}

TEST(DynBuf, DetachAndDetachString)
{
   DynBuf b;
   DynBuf_Init(&b);
   ASSERT_TRUE(DynBuf_Append(&b, "hello", 5));
   // The caller now owns the block. Data and capacity are cleared, but size keeps its value.
   void *block = DynBuf_Detach(&b);
   EXPECT_NE(block, nullptr);
   EXPECT_EQ(b.data, nullptr);
   EXPECT_EQ(b.allocated, 0u);
   EXPECT_EQ(b.size, 5u);
   free(block);

   /* Full buffer: the terminator needs one step of the growth rule. */
   MakeBuffer(&b, 200, 200);
   char *s = DynBuf_DetachString(&b);
   EXPECT_EQ(strlen(s), 200u);
   EXPECT_EQ(b.size, 200u);
   free(s);

   /* A detached buffer still shows its size; the string grows a new block. */
   DynBuf_Init(&b);
   ASSERT_TRUE(DynBuf_Append(&b, "abc", 3));
   free(DynBuf_Detach(&b));
   DynBuf c;
   // A copy is allocated from the source's capacity, which is 0 after the detach, so c has no
   // block to free although b still shows a size of 3.
   ASSERT_TRUE(DynBuf_Copy(&b, &c));
   EXPECT_EQ(c.data, nullptr);
   s = DynBuf_DetachString(&b);
   EXPECT_EQ(strlen(s), 3u); /* the bytes are undefined, the NUL is not */
   free(s);

   /* An empty buffer gives an empty string. */
   DynBuf_Init(&b);
   s = DynBuf_DetachString(&b);
   EXPECT_STREQ(s, "");
   free(s);
}

TEST(DynBuf, AdoptTrimAndCopy)
{
   DynBuf b, c;
   DynBuf_InitWithString(&b, Util_StrdupOrPanic("abc"));
   EXPECT_EQ(b.size, 3u);
   // The capacity includes the terminator and the size does not.
   EXPECT_EQ(b.allocated, 4u);
   DynBuf_Destroy(&b);
   DynBuf_InitWithString(&b, NULL);
   EXPECT_EQ(b.data, nullptr);
   EXPECT_EQ(b.allocated, 0u);

   // Attach counts all six bytes as used, the NUL included, so the "6" appended next lands behind
   // that NUL.
   DynBuf_Attach(&b, 6, Util_StrdupOrPanic("12345"));
   EXPECT_EQ(b.size, 6u);
   EXPECT_EQ(b.allocated, 6u);
   ASSERT_TRUE(DynBuf_Append(&b, "6", 1));
   // Doubled from 6: the minimum of 128 applies just to a buffer without storage.
   EXPECT_EQ(b.allocated, 12u);

   ASSERT_TRUE(DynBuf_Copy(&b, &c));
   EXPECT_EQ(c.allocated, 12u); /* the source's allocation, not its size */
   EXPECT_EQ(c.size, 7u);
   EXPECT_EQ(memcmp(c.data, "12345\0" "6", 7), 0);
   EXPECT_NE(c.data, b.data);

   ASSERT_TRUE(DynBuf_Trim(&b));
   EXPECT_EQ(b.allocated, 7u);
   // Trimming an empty buffer brings the capacity down to 0.
   b.size = 0;
   ASSERT_TRUE(DynBuf_Trim(&b));
   EXPECT_EQ(b.allocated, 0u);
   DynBuf_Destroy(&b);
   DynBuf_Destroy(&c);
}

TEST(DynBufDeathTest, PanickingForms)
{
   DynBuf b;
   MakeBuffer(&b, 8, 8);
   // The message must carry the file and line passed in, so that it points at the caller and not
   // at the buffer code.
   EXPECT_EXIT(DynBuf_EnlargeOrPanic(&b, UINT64_MAX / 2, "caller.c", 17),
               testing::ExitedWithCode(255),
               "Unrecoverable memory allocation failure at caller.c:17\n");
   EXPECT_EXIT(DynBuf_AppendOrPanic(&b, "x", UINT64_MAX, "caller.c", 18),
               testing::ExitedWithCode(255),
               "Unrecoverable memory allocation failure at caller.c:18\n");
   /* A full buffer whose growth for the terminator fails. */
   DynBuf full = b;
   full.size = full.allocated = UINT64_MAX / 2;
   EXPECT_EXIT(DynBuf_DetachString(&full), testing::ExitedWithCode(255),
               "MEM_ALLOC lib/public/dynbuf\\.h:[0-9]+\n");
   DynBuf_AppendOrPanic(&b, "y", 1, "caller.c", 19);
   // 8 + 1: the failed appends above happened in child processes.
   EXPECT_EQ(b.size, 9u);
   DynBuf_Destroy(&b);
}

static int
CompareInt(const void *a, const void *b)
{
   int x = *(const int *)a, y = *(const int *)b;
   // Compares instead of subtracting, because x - y can overflow for values far apart.
   return (x > y) - (x < y);
}

TEST(DynArray, CountCapacityAndSort)
{
   DynArray a;
   ASSERT_TRUE(DynArray_Init(&a, 40, sizeof(int)));
   EXPECT_EQ(DynArray_Count(&a), 40u);
   EXPECT_EQ(DynArray_Capacity(&a), 40u); /* 160 bytes: first growth */
   // 7 and 40 share no factor, so i * 7 % 40 yields each of 0 to 39 once (0, 7, 14, 21, 28, 35, 2,
   // ...). After sorting, element i must therefore equal i.
   for (uint32 i = 0; i < 40; i++) {
      *(int *)DynArray_AddressOf(&a, i) = (int)((i * 7) % 40);
   }
   DynArray_QSort(&a, CompareInt);
   for (uint32 i = 0; i < 40; i++) {
      EXPECT_EQ(*(int *)DynArray_AddressOf(&a, i), (int)i);
   }

   // Shrinking keeps the storage and the leading elements.
   ASSERT_TRUE(DynArray_SetCount(&a, 3));
   EXPECT_EQ(DynArray_Count(&a), 3u);
   EXPECT_EQ(DynArray_Capacity(&a), 40u);
   EXPECT_EQ(*(int *)DynArray_AddressOf(&a, 2), 2);

   ASSERT_TRUE(DynArray_SetCount(&a, 41));
   // 41 ints need 164 bytes, more than the 160 held, so the storage doubles to 320 bytes, or 80
   // ints.
   EXPECT_EQ(DynArray_Capacity(&a), 80u);
   DynArray_Destroy(&a);

   /* A count whose byte size cannot be represented fails cleanly. */
   ASSERT_TRUE(DynArray_Init(&a, 0, UINT64_MAX / 2));
   EXPECT_FALSE(DynArray_SetCount(&a, 3));
   EXPECT_EQ(DynArray_Count(&a), 0u);
   DynArray_Destroy(&a);
}
