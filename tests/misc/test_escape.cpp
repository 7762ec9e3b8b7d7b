/*
 * Escaping and unescaping routines.
 */

#include <gtest/gtest.h>

#include <string>

#include "escape.h"

namespace {

/* len is read after the call that produced s has set it. */
std::string
Take(char *s, const size_t &len)
{
   // ASSERT_NE cannot be used in a function that returns a value, hence the explicit return for
   // null.
   EXPECT_NE(s, nullptr);
   if (s == nullptr) {
      return "<null>";
   }
   // Also proves that the result is terminated and holds no earlier NUL.
   EXPECT_EQ(strlen(s), len);
   std::string out(s, len);
   free(s);
   return out;
}

std::string
Take(char *s)
{
   // strlen must not see null; the other overload reports it.
   return Take(s, s != nullptr ? strlen(s) : 0);
}

} // namespace

TEST(Escape, HexRoundTrip)
{
   int table[256] = {0};
   // The escape character is marked too, otherwise a literal "|" in the text could not be told
   // from an escape.
   table[(unsigned char)'|'] = 1;
   table[(unsigned char)'\n'] = 1;
   table[0xFF] = 1;
   size_t len = 0;

   char *e = Escape_HexWithChar('|', table, "a|b", 3, &len);
   EXPECT_EQ(Take(e, len), "a|7Cb");
   e = Escape_HexWithChar('|', table, "x\n\xFF", 3, &len);
   EXPECT_EQ(Take(e, len), "x|0A|FF");
   e = Escape_DoString("%%", table, "|", 1, &len);
   EXPECT_EQ(Take(e, len), "%%7C");
   e = Escape_HexWithChar('|', table, "", 0, &len);
   EXPECT_EQ(Take(e, len), "");

   // An escape needs two hex digits of either case. If they are missing, the "|" is kept and the
   // scan resumes right after it: in "|||41" two bars stay and "|41" becomes "A".
   struct {
      const char *in;
      const char *out;
   } undo[] = {
      {"a|7Cb", "a|b"}, {"|0a|FF", "\n\xFF"}, {"a|zz", "a|zz"},
      {"a|7z|41", "a|7zA"}, {"|z|41", "|zA"}, {"ab|4", "ab|4"},
      {"ab|", "ab|"}, {"|||41", "||A"}, {"|7c|7C", "||"},
   };
   for (const auto &u : undo) {
      char *s = Escape_UndoHex('|', u.in, strlen(u.in), &len);
      EXPECT_EQ(Take(s, len), u.out) << u.in;
   }
   /* An escaped NUL is part of the text and of the length. */
   char *s = Escape_UndoHex('|', "a|00b", 5, &len);
   // strlen stops at the embedded NUL, so 1 is passed here and the real length is checked
   // separately.
   EXPECT_EQ(Take(s, 1), "a");
   EXPECT_EQ(len, 3u);

   // Room for three characters and the terminator: "a|7Cb" fits because its decoded length counts,
   // "abcd" does not.
   char dst[4];
   EXPECT_TRUE(Escape_UndoHexToBuffer('|', "a|7Cb", 5, dst, sizeof dst));
   EXPECT_STREQ(dst, "a|b");
   EXPECT_FALSE(Escape_UndoHexToBuffer('|', "abcd", 4, dst, sizeof dst));
}

TEST(Escape, QuotingHelpers)
{
   size_t len = 0;
   // A CR is dropped only directly before LF, so "\r\r\n" loses one.
   EXPECT_EQ(Take(Escape_StripCR("a\r\nb\rc\r\r\n", 9, &len), len),
             "a\nb\rc\r\n");
   // Each quote closes the string, adds a double-quoted ' and opens it again.
   EXPECT_EQ(Take(Escape_ShellSingleQuote("it's", 4, &len), len),
             "'it'\"'\"'s'");
   EXPECT_EQ(Take(Escape_ShellSingleQuote("", 0, &len), len), "''");
   EXPECT_EQ(Take(Escape_BackslashSpecial("a$*.[\\]^b", 9, &len), len),
             "a\\$\\*\\.\\[\\\\\\]\\^b");
   EXPECT_EQ(Take(Escape_Comma("a,b\\c")), "a\\,b\\\\c");
   EXPECT_EQ(Escape_Comma(NULL), nullptr);
}

TEST(Escape, UnescapedSearchAndUndo)
{
   const char *s = "a\\,b,c";
   EXPECT_EQ(Escape_FindUnescaped('\\', s, ','), s + 4);
   // Kept in a variable so that the returned pointer is compared with the same string.
   const char *lead = ",x";
   EXPECT_EQ(Escape_FindUnescaped('\\', lead, ','), lead);
   EXPECT_EQ(Escape_FindUnescaped('\\', "ab\\", ','), nullptr);
   EXPECT_EQ(Escape_FindUnescaped('\\', "a\\,b", ','), nullptr);

   // An escape character at the very end is dropped.
   EXPECT_EQ(Take(Escape_Undo('\\', "a\\,b\\\\c\\")), "a,b\\c");
   EXPECT_EQ(Take(Escape_Undo('|', "||x|")), "|x");

   // Octal escapes need exactly three digits: "\12" stays and "\1019" gives "A9". "\777" is 0x1FF,
   // cut to FF.
   struct {
      const char *in;
      const char *out;
   } cases[] = {
      {"\\101", "A"},         {"\\q", "\\q"},       {"a\\nb", "a\nb"},
      {"\\\\n", "\\n"},       {"\\12", "\\12"},     {"\\777", "\xFF"},
      {"x\\", "x\\"},         {"\\1019", "A9"},     {"\\\\101", "\\101"},
   };
   for (const auto &c : cases) {
      std::string buf = c.in;
      Escape_UnescapeCInPlace(buf.data());
      // Compared as a C string, since buf keeps its old size after the text shrinks.
      EXPECT_STREQ(buf.c_str(), c.out) << c.in;
   }
}
