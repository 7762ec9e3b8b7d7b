/*
 * Checks the text of the library's backtraces and of its list of loaded objects. Two tests pass
 * CollectLine as the line callback, so the lines land in a vector that BacktraceTestRecurse
 * carries down to a chosen depth. The other two read standard error through gtest's capture,
 * relying on the fixture to send info messages there. A backtrace is one heading, then register
 * lines and symbol lines in equal number.
 */
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "backtrace.h"
#include "infoToStderr.h"
#include "str.h"

namespace {

PRINTF_LIKE(2, 3) void
CollectLine(void *data, const char *fmt, ...)
{
   std::vector<std::string> *lines = (std::vector<std::string> *)data;
   va_list args;
   va_start(args, fmt);
   char *line = Str_Vasprintf(NULL, fmt, args);
   va_end(args);
   // A failed ASSERT returns from the function, which gtest allows only where the return type is
   // void. push_back copies the text, so the formatted line is freed here.
   ASSERT_NE(line, nullptr);
   lines->push_back(line);
   free(line);
}

size_t
CountPrefix(const std::vector<std::string> &lines, const char *prefix)
{
   size_t n = 0;
   for (const auto &l : lines) {
      // rfind with position 0 can match only at the start, so "Backtrace[" does not also count the
      // "SymBacktrace[" lines.
      n += l.rfind(prefix, 0) == 0;
   }
   return n;
}

/* Some tests read the lines the library logs from standard error. */
using Backtrace = InfoToStderrTest;

}  // namespace

/*
 * Exported (not static) so that the symbolic pass can name it, and never
 * cloned: an optimised build would otherwise recurse through local copies
 * that the dynamic loader cannot name.
 */
#if defined(__clang__)
#define BACKTRACE_TEST_KEEP __attribute__((noinline))
#else
#define BACKTRACE_TEST_KEEP __attribute__((noinline, noclone))
#endif

// Calls itself depth times and takes the backtrace at the bottom, so depth + 1 frames of this
// function are on the stack: a depth of 3 gives four.
BACKTRACE_TEST_KEEP int
BacktraceTestRecurse(int depth, std::vector<std::string> *lines, int bugNr)
{
   if (depth == 0) {
      Util_BacktraceWithFunc(bugNr, CollectLine, lines);
      return (int)lines->size();
   }
   int n = BacktraceTestRecurse(depth - 1, lines, bugNr);
   /* Keeps the call from becoming a jump. */
   asm volatile("" ::: "memory");
   return n;
}

TEST_F(Backtrace, NamesFunctionsOfTheProgram)
{
   std::vector<std::string> lines;
   BacktraceTestRecurse(3, &lines, 7);

   ASSERT_FALSE(lines.empty());
   EXPECT_EQ(lines[0], "Backtrace for bugNr=7\n");
   size_t regs = CountPrefix(lines, "Backtrace[");
   size_t syms = CountPrefix(lines, "SymBacktrace[");
   // Four frames of the recursion and one of the test body make at least five.
   EXPECT_GE(regs, 5u);
   EXPECT_EQ(regs, syms);

   static const std::regex regLine(
      "Backtrace\\[[0-9]+\\] [0-9a-f]{16} rip=[0-9a-f]{16} rbx=[0-9a-f]{16} "
      "rbp=[0-9a-f]{16} r12=[0-9a-f]{16} r13=[0-9a-f]{16} r14=[0-9a-f]{16} "
      "r15=[0-9a-f]{16}\n");
   EXPECT_TRUE(std::regex_match(lines[1], regLine)) << lines[1];
   EXPECT_EQ(lines[1].rfind("Backtrace[0] ", 0), 0u);

   /* The symbolic pass names the recursion, in this program's object. */
   size_t named = 0;
   for (const auto &l : lines) {
      if (l.find("in function _Z20BacktraceTestRecurse") != std::string::npos) {
         named++;
         EXPECT_NE(l.find("test_misc loaded at "), std::string::npos) << l;
      }
   }
   EXPECT_EQ(named, 4u);

   // The collector only appends, so the old lines must go before lines[0] can be the new heading.
   lines.clear();
   Util_BacktraceWithFunc(0, CollectLine, &lines);
   ASSERT_FALSE(lines.empty());
   EXPECT_EQ(lines[0], "Backtrace:\n");
}

TEST_F(Backtrace, DeepThreadStopsAt500Frames)
{
   std::vector<std::string> lines;
   // 600 levels make 601 frames, past the limit, so both passes stop after index 499. The join
   // comes before the reads, as the vector has no lock.
   std::thread t([&lines] { BacktraceTestRecurse(600, &lines, 0); });
   t.join();

   EXPECT_EQ(CountPrefix(lines, "Backtrace["), 500u);
   EXPECT_EQ(CountPrefix(lines, "SymBacktrace["), 500u);
   EXPECT_EQ(CountPrefix(lines, "Backtrace[499] "), 1u);
}

TEST_F(Backtrace, LogLineIsCutAndEndsInNewline)
{
   std::string longText(600, 'x');
   testing::internal::CaptureStderr();
   Util_LogBacktraceLine(NULL, "%s", longText.c_str());
   Util_LogBacktraceLine(NULL, "short");
   Util_LogBacktraceLine(NULL, "done\n");
   std::string out = testing::internal::GetCapturedStderr();
   // A long line keeps 507 characters plus the newline; a newline is added only when the text
   // lacks one.
   EXPECT_EQ(out, std::string(507, 'x') + "\nshort\ndone\n");
}

TEST_F(Backtrace, LoadedObjects)
{
   static const std::regex range(
      "\\[0x[0-9A-F]+-0x[0-9A-F]+\\): [^\n]+\n");

   testing::internal::CaptureStderr();
   Panic_LogLoadedObjects(FALSE);
   std::string quiet = testing::internal::GetCapturedStderr();
   /* Only the program's own range. */
   EXPECT_TRUE(std::regex_match(quiet, range)) << quiet;
   EXPECT_NE(quiet.find("test_misc\n"), std::string::npos) << quiet;

   testing::internal::CaptureStderr();
   Panic_LogLoadedObjects(TRUE);
   std::string all = testing::internal::GetCapturedStderr();
   EXPECT_EQ(all.rfind("Printing loaded objects\n", 0), 0u) << all;
   EXPECT_NE(all.find(quiet), std::string::npos);
   EXPECT_NE(all.find("libc.so.6\n"), std::string::npos) << all;
   const std::string end = "End printing loaded objects\n";
   ASSERT_GE(all.size(), end.size());
   EXPECT_EQ(all.substr(all.size() - end.size()), end);
}
