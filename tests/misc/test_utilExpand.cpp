/*
 * Tests of path expansion, the stream line reader and the small utilities
 * beside them.
 */

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "hostinfo.h"
#include "posixTestUtil.h"
#include "util.h"

namespace {

// Checks path expansion, stream line reading, address recognition, comparison, path and sleep
// helpers, mostly by running tables of inputs against expected results. Two helpers turn C results
// into owned C++ values and free the buffers: one maps a null expansion to the marker text
// "<NULL>", the other collects reader results up to and including the first that is not a line.
// The expansion cases change this process's environment and leave it changed, so a test that
// depends on a variable must set it itself. The home override cannot be undone that way and runs
// in a child process.
std::string
Expand(const char *text)
{
   char *out = Util_ExpandString(text);
   std::string s = out != nullptr ? out : "<NULL>";
   free(out);
   return s;
}

TEST(UtilExpandString, Expansions)
{
   setenv("HOME", "/home/tester", 1);
   setenv("EXPAND_VAR", "value", 1);
   // $PID, $pid and $USER have fallbacks that show only while the variables are unset; an
   // inherited USER could hide the password database lookup. FOO has none, so "a/$FOO/b" becomes
   // "a//b" with both slashes kept.
   unsetenv("FOO");
   unsetenv("PID");
   unsetenv("pid");
   unsetenv("USER");
   const std::string pid = std::to_string(getpid());
   /* $USER unset: the name of the user the process runs as. */
   struct passwd *pw = getpwuid(geteuid());
   ASSERT_NE(pw, nullptr);
   const std::string user = pw->pw_name;

   struct {
      const char *in;
      std::string out;
   } cases[] = {
      { "plain/path", "plain/path" },
      { "~", "/home/tester" },
      { "~/a", "/home/tester/a" },
      { "a/~/b", "a/~/b" },
      { "~nosuchuser/a", "~nosuchuser/a" },
      { "~root/x", "/root/x" },
      { "$EXPAND_VAR/x", "value/x" },
      { "a/$EXPAND_VAR", "a/value" },
      { "$PID/x", pid + "/x" },
      { "$pid/x", pid + "/x" },
      { "/u/$USER/y", "/u/" + user + "/y" },
      { "a/$FOO/b", "a//b" },
      { "a$", "a$" },
      { "$", "$" },
      { "${HOME}", "${HOME}" },
      { "~/$EXPAND_VAR$EXPAND_VAR", "/home/tester/valuevalue" },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.out, Expand(c.in)) << c.in;
   }

   // Must come after the table, whose "~" cases need HOME. Without it, the tilde stays in the
   // text.
   unsetenv("HOME");
   EXPECT_EQ("~/a", Expand("~/a"));
}

// Each lone "$" stands for itself, so 100 of them come back unchanged, while one more makes the
// whole expansion fail with null instead of a shortened result.
TEST(UtilExpandString, ChunkLimit)
{
   std::string hundred(100, '$');
   std::string hundredOne(101, '$');
   EXPECT_EQ(hundred, Expand(hundred.c_str()));
   EXPECT_EQ("<NULL>", Expand(hundredOne.c_str()));
}

TEST(UtilExpandString, HomeOverrideWinsOverUserNames)
{
   /* The override lasts for the life of the process: try it in a child. */
   std::string out = RunInChild([] {
      Util_SetHomeOverride("/override");
      return Expand("~/a") + " " + Expand("~root/b");
   });
   EXPECT_EQ("/override/a /override/b", out);
}

struct LineResult {
   int status;
   std::string line;
   size_t len;
   int err;   /* errno right after the call: freeing and closing may change it */
};

// The last element is always the end or error result, so a text of three lines gives four
// elements. A null line is stored as "" with length 0; only the status tells it from an empty
// line.
std::vector<LineResult>
ReadAllLines(const std::string &bytes, size_t maxLen)
{
   FILE *f = fmemopen((void *)bytes.data(), bytes.size(), "r");
   std::vector<LineResult> out;
   for (;;) {
      char *line = nullptr;
      size_t len = 12345;
      // Cleared on each pass so that err cannot hold a value left by an earlier call.
      errno = 0;
      int status = Util_ReadStreamLine(f, &line, maxLen, &len);
      int err = errno;
      out.push_back({ status, line != nullptr ? line : "", line != nullptr ? len : 0, err });
      free(line);
      if (status != UTIL_STREAM_LINE) {
         break;
      }
   }
   fclose(f);
   return out;
}

TEST(UtilReadStreamLine, AllLineEndings)
{
   auto lines = ReadAllLines("a\r\nb\rc\n", 0);
   // "\r\n" counts as one ending; taken as two, it would add an empty line between "a" and "b".
   ASSERT_EQ(4u, lines.size());
   EXPECT_EQ("a", lines[0].line);
   EXPECT_EQ("b", lines[1].line);
   EXPECT_EQ("c", lines[2].line);
   EXPECT_EQ(UTIL_STREAM_EOF, lines[3].status);

   /* A last line without an ending, empty lines and a long line. */
   std::string longLine(1000, 'x');
   lines = ReadAllLines("\n\r\n" + longLine + "\nlast", 0);
   ASSERT_EQ(5u, lines.size());
   EXPECT_EQ("", lines[0].line);
   EXPECT_EQ("", lines[1].line);
   EXPECT_EQ(longLine, lines[2].line);
   EXPECT_EQ(1000u, lines[2].len);
   EXPECT_EQ("last", lines[3].line);
   EXPECT_EQ(UTIL_STREAM_LINE, lines[3].status);
   EXPECT_EQ(UTIL_STREAM_EOF, lines[4].status);

   lines = ReadAllLines("", 0);
   ASSERT_EQ(1u, lines.size());
   EXPECT_EQ(UTIL_STREAM_EOF, lines[0].status);
}

TEST(UtilReadStreamLine, MaximumLength)
{
   auto lines = ReadAllLines("abc\n", 4);
   ASSERT_GE(lines.size(), 1u);
   EXPECT_EQ(UTIL_STREAM_LINE, lines[0].status);
   EXPECT_EQ("abc", lines[0].line);

   // With a limit of 4, three characters pass and four fail. The error ends the loop, leaving one
   // result.
   lines = ReadAllLines("abcd\n", 4);
   ASSERT_EQ(1u, lines.size());
   EXPECT_EQ(UTIL_STREAM_ERROR, lines[0].status);
   EXPECT_EQ(E2BIG, lines[0].err);
}

TEST(UtilAddresses, Texts)
{
   struct {
      const char *text;
      Bool v4, v6;
   } cases[] = {
      { "1.2.3.4", TRUE, FALSE },
      { "127.0.0.1", TRUE, FALSE },
      { "::1", FALSE, TRUE },
      { "fe80::1%eth0", FALSE, TRUE },
      { "%eth0", FALSE, FALSE },
      { "1.2.3", FALSE, FALSE },
      { "256.1.1.1", FALSE, FALSE },
      { "host.example", FALSE, FALSE },
      { "", FALSE, FALSE },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(c.v4, Util_IsIPv4String(c.text)) << c.text;
      EXPECT_EQ(c.v6, Util_IsIPv6String(c.text)) << c.text;
      EXPECT_EQ(c.v4 || c.v6, Util_IsIPAddressString(c.text)) << c.text;
   }
}

// The count is not symmetric: each character of a beyond the end of b counts, but any surplus in b
// counts once. So "xyz" against "" gives 3, and "" against "xyz" gives 1.
TEST(UtilCompare, DiffCounts)
{
   struct {
      const char *a, *b;
      size_t count;
   } cases[] = {
      { "abc", "abd", 1 }, { "ab", "abc", 1 }, { "abc", "ab", 1 },
      { "abc", "abc", 0 }, { "", "", 0 },      { "", "xyz", 1 },
      { "xyz", "", 3 },    { "abcd", "bcda", 4 },
   };
   for (const auto &c : cases) {
      // Starts at a value no case expects, so equal strings pass only if the call stores 0.
      size_t n = 99;
      EXPECT_EQ(c.count != 0, Util_StrDiffCount(c.a, c.b, &n)) << c.a << "/" << c.b;
      EXPECT_EQ(c.count, n) << c.a << "/" << c.b;
      EXPECT_EQ(c.count != 0, Util_StrDiffers(c.a, c.b));
      EXPECT_EQ(strcmp(c.a, c.b) == 0, Util_StrEqual(c.a, c.b));
   }

   const uint8 x[] = { 1, 2, 3, 4, 5 };
   const uint8 y[] = { 1, 0, 3, 0, 0 };
   size_t n = 0;
   EXPECT_TRUE(Util_MemDiffCount(x, y, sizeof x, &n));
   // Indexes 1, 3 and 4 differ.
   EXPECT_EQ(3u, n);
   EXPECT_FALSE(Util_MemDiffCount(x, y, 1, &n));
   EXPECT_EQ(0u, n);
   EXPECT_TRUE(Util_MemDiffers(x, y, 2));
}

TEST(UtilPaths, RealPathAndAbsolute)
{
   char *p = Util_RealPath("/tmp/../tmp/.");
   ASSERT_NE(nullptr, p);
   EXPECT_STREQ("/tmp", p);
   free(p);
   errno = 0;
   EXPECT_EQ(nullptr, Util_RealPath("/no/such/dir"));
   EXPECT_EQ(ENOENT, errno);

   EXPECT_TRUE(Util_IsAbsolutePath("/a"));
   EXPECT_FALSE(Util_IsAbsolutePath("a/b"));
   EXPECT_FALSE(Util_IsAbsolutePath(""));
   EXPECT_FALSE(Util_IsAbsolutePath(nullptr));
}

TEST(UtilSleep, SleepsAtLeastTheTime)
{
   int64 start = Hostinfo_MonotonicTimeNS();
   Util_SleepMicroseconds(20000);
   // Only a lower bound, 20000 microseconds in nanoseconds, since the scheduler may wake the
   // thread late.
   EXPECT_GE(Hostinfo_MonotonicTimeNS() - start, 20000000);
}

}  // namespace
