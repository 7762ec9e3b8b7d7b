/*
 * Bounded string operations: truncation at UTF-8 character boundaries, the
 * panicking forms and the copy and search helpers.
 */

#include <gtest/gtest.h>

#include <string>

#include "str.h"

// Pins the return values, buffer contents and panics of the bounded string calls. Calls work on
// small local buffers; where one must end the process, EXPECT_EXIT runs it in a child that has to
// exit with 255 and print the expected message, so the parent's buffer keeps its text. The cases
// share no state, but statements inside one do: a buffer often holds what an earlier call left
// there.
TEST(StrSnprintf, TruncatesAtCharacterBoundary)
{
   // size counts the terminating NUL. "ab" plus a three-byte character is 5 bytes, so size 6
   // returns 5, while size 5 has room for 4, cuts the character and keeps "ab".
   struct {
      const char *text;
      size_t size;
      int result;
      const char *kept;
   } cases[] = {
      {"hello", 6, 5, "hello"},
      {"hello", 5, -1, "hell"},
      {"a\xC3\xA9", 3, -1, "a"},                    /* lead byte dropped */
      {"a\xC3\xA9", 4, 3, "a\xC3\xA9"},
      {"a\xC3\xA9", 1, -1, ""},
      {"ab\xE2\x82\xAC", 5, -1, "ab"},              /* 3-byte cut after 2 */
      {"ab\xE2\x82\xAC", 4, -1, "ab"},
      {"ab\xE2\x82\xAC", 6, 5, "ab\xE2\x82\xAC"},
      {"a\xF0\x9F\x98\x80z", 6, -1, "a\xF0\x9F\x98\x80"}, /* whole 4-byte kept */
      {"a\xF0\x9F\x98\x80z", 5, -1, "a"},
      {"\xC3\xA9\xC3\xA9", 2, -1, ""},
   };
   for (const auto &c : cases) {
      char buf[16];
      // Without this fill a missing terminator could pass unnoticed on a zeroed stack.
      memset(buf, 'x', sizeof buf);
      EXPECT_EQ(Str_Snprintf(buf, c.size, "%s", c.text), c.result) << c.text;
      EXPECT_STREQ(buf, c.kept) << c.text << " " << c.size;
   }

   char buf[4] = {'x', 'x', 'x', 'x'};
   // With size 0 not even a NUL may be written.
   EXPECT_EQ(Str_Snprintf(buf, 0, "abc"), -1);
   EXPECT_EQ(buf[0], 'x');
}

TEST(StrSprintfDeathTest, BufferTooSmall)
{
   char buf[8];
   EXPECT_EQ(Str_Sprintf(buf, sizeof buf, "%d-%s", 12, "ab"), 5);
   EXPECT_STREQ(buf, "12-ab");
   // "abcd" needs 5 bytes with its NUL, one more than given.
   EXPECT_EXIT(Str_Sprintf(buf, 4, "%s", "abcd"), testing::ExitedWithCode(255),
               "lib/string/str.cpp:[0-9]+ Buffer too small\n");
   EXPECT_EXIT(Str_SprintfCLocale(buf, 0, "x"), testing::ExitedWithCode(255),
               "lib/string/str.cpp:[0-9]+ Buffer too small\n");
   EXPECT_EXIT(Str_Strcpy(buf, "abc", 3), testing::ExitedWithCode(255),
               "lib/string/str.cpp:[0-9]+ Buffer too small\n");
   // 4 + 4 characters and the NUL make 9, one over 8.
   EXPECT_EXIT(Str_Strcat(strcpy(buf, "abcd"), "efgh", 8),
               testing::ExitedWithCode(255), "Buffer too small\n");
   EXPECT_EXIT(Str_Strncpy(buf, 3, "abcdef", 3), testing::ExitedWithCode(255),
               "Buffer too small\n");
}

TEST(StrAsprintfDeathTest, OrPanic)
{
   size_t len = 99;
   char *s = Str_AsprintfOrPanic(&len, "%s=%d", "k", 5);
   EXPECT_STREQ(s, "k=5");
   EXPECT_EQ(len, 3u);
   free(s);
   /* A failing conversion: NULL, length untouched; the OrPanic form dies. */
   len = 99;
   // The C locale a program starts in has no encoding for U+20AC, so the conversion fails.
   EXPECT_EQ(Str_Asprintf(&len, "%C", (wchar_t)0x20AC), nullptr);
   EXPECT_EQ(len, 99u);
   EXPECT_EXIT(Str_AsprintfOrPanic(NULL, "%C", (wchar_t)0x20AC),
               testing::ExitedWithCode(255), "VERIFY lib/string/str.cpp:[0-9]+\n");
}

TEST(StrCopy, CopyConcatenate)
{
   char buf[16];
   EXPECT_STREQ(Str_Strcpy(buf, "abc", 4), "abc");
   EXPECT_STREQ(Str_Strcat(buf, "defgh", 9), "abcdefgh");
   EXPECT_STREQ(Str_Strncpy(buf, 4, "abcdef", 3), "abc");
   EXPECT_STREQ(Str_Strncpy(buf, 4, "ab", 10), "ab");

   /* The whole 10-byte source fits after 3 bytes in 16, whatever n says. */
   strcpy(buf, "xyz");
   EXPECT_STREQ(Str_Strncat(buf, sizeof buf, "0123456789", 20), "xyz0123456789");
   strcpy(buf, "xyz");
   // n cuts the source to 5: 3 + 5 + NUL is 9 of 16 bytes.
   EXPECT_STREQ(Str_Strncat(buf, sizeof buf, "0123456789abc", 5), "xyz01234");
   strcpy(buf, "xyz");
   // 3 + 13 + NUL is 17, one over.
   EXPECT_EXIT(Str_Strncat(buf, sizeof buf, "0123456789abc", 20),
               testing::ExitedWithCode(255), "Buffer too small\n");
   strcpy(buf, "xyz");
   // Adding to this n would wrap round to a small number and must still panic.
   EXPECT_EXIT(Str_Strncat(buf, sizeof buf, "0123456789abc", SIZE_MAX),
               testing::ExitedWithCode(255), "Buffer too small\n");
}

TEST(StrSearch, LengthSearchAndCase)
{
   const char raw[4] = {'a', 'b', 'c', 'd'};
   EXPECT_EQ(Str_Strlen(raw, 4), 4u);
   EXPECT_EQ(Str_Strlen("ab", 10), 2u);
   EXPECT_EQ(Str_Strlen("ab", 0), 0u);

   const char *h = "abcdef";
   // The whole match must lie within the first n bytes: "cd" ends at byte 4.
   EXPECT_EQ(Str_Strnstr(h, "cd", 4), h + 2);
   EXPECT_EQ(Str_Strnstr(h, "cd", 3), nullptr);
   EXPECT_EQ(Str_Strnstr(h, "", 0), h);
   EXPECT_EQ(Str_Strnstr(h, "ef", 100), h + 4);
   EXPECT_EQ(Str_Strnstr(h, "efg", 100), nullptr);
   const char *aab = "aaab";
   // The partial match at 0 fails on its third character; the search must resume at 1.
   EXPECT_EQ(Str_Strnstr(aab, "aab", 4), aab + 1);
   EXPECT_EQ(Str_Strnstr(raw, "cd", 4), raw + 2); /* no NUL needed */

   // The bytes C3 89 must survive both calls: only ASCII letters change case.
   char s[] = "Hello, W\xC3\x89rld!";
   EXPECT_STREQ(Str_ToLower(s), "hello, w\xC3\x89rld!");
   EXPECT_STREQ(Str_ToUpper(s), "HELLO, W\xC3\x89RLD!");
}
