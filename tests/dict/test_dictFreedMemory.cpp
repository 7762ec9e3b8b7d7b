/*
 * No copy of a dictionary line is left in freed memory while a file is
 * read: the address sanitizer's free hook looks into every block just
 * before it is freed.
 */

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "dictionary.h"

extern "C" {
__attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(
   void (*mallocHook)(const volatile void *, size_t),
   void (*freeHook)(const volatile void *));
__attribute__((weak)) size_t __sanitizer_get_allocated_size(const volatile void *p);
}

namespace {

const char marker[] = "Zq7-not-for-freed-memory-7qZ";

std::atomic<bool> watching{false};
std::atomic<int> blocksWithMarker{0};

void
MallocHook(const volatile void *, size_t)
{
}

/* Runs inside free: no allocation, no library calls that may allocate. */
void
FreeHook(const volatile void *ptr)
{
   if (!watching.load() || ptr == nullptr) {
      return;
   }
   size_t size = __sanitizer_get_allocated_size(ptr);
   const volatile char *p = static_cast<const volatile char *>(ptr);
   size_t len = sizeof marker - 1;

   for (size_t i = 0; i + len <= size; i++) {
      size_t k = 0;
      while (k < len && p[i + k] == marker[k]) {
         k++;
      }
      if (k == len) {
         blocksWithMarker++;
         return;
      }
   }
}

bool
InstallHooks(void)
{
   static bool installed =
      __sanitizer_install_malloc_and_free_hooks != nullptr &&
      __sanitizer_get_allocated_size != nullptr &&
      __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook) != 0;
   return installed;
}

void
ZeroFree(char *s)
{
   if (s != nullptr) {
      memset(s, 0, strlen(s));
      free(s);
   }
}

}  // namespace


/*
 * Lines long enough to make the reader grow its buffer (a line of exactly
 * the first block's size grows it for the terminator only).
 */
TEST(DictFreedMemory, ReadingLongLinesLeavesNoCopy)
{
   if (!InstallHooks()) {
      GTEST_SKIP() << "needs the address sanitizer's allocator hooks";
   }
   for (size_t length : {127, 128, 1000, 5000}) {
      /* A bare value of the marker and filler, up to the line's end. */
      std::string text = "key = " + std::string(marker) +
                         std::string(length - 6 - (sizeof marker - 1), 'v') +
                         "\n";
      ASSERT_EQ(length + 1, text.size());

      FILE *f = fmemopen(text.data(), text.size(), "r");
      ASSERT_NE(f, nullptr);
      char *line = nullptr, *name = nullptr, *value = nullptr;

      blocksWithMarker = 0;
      watching = true;
      int res = DictLL_ReadLine(f, &line, &name, &value);
      watching = false;

      ASSERT_EQ(res, 2) << length;
      EXPECT_EQ(blocksWithMarker.load(), 0) << length;
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(strlen(value), length - 6) << length;
      EXPECT_EQ(strncmp(value, marker, sizeof marker - 1), 0);
      ZeroFree(line);
      ZeroFree(name);
      ZeroFree(value);
      fclose(f);
   }
}
