/*
 * Operations on UTF-8 strings in code points, and case folding.
 */

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "unicode.h"
#include "unicodeInt.h"

namespace {

std::string
Take(char *p)
{
   EXPECT_NE(p, nullptr);
   std::string s = p != nullptr ? p : "(null)";
   free(p);
   return s;
}

TEST(UnicodeOperations, Lengths)
{
   EXPECT_EQ(Unicode_LengthInBytes("a\xC3\xA9"), 3u);
   EXPECT_EQ(Unicode_LengthInCodePoints("a\xC3\xA9\xF0\x9F\x98\x80"), 3);
   EXPECT_EQ(Unicode_LengthInCodePoints(""), 0);
   EXPECT_EQ(Unicode_LengthInCodePoints("a\xC3"), -1);
   EXPECT_EQ(Unicode_Duplicate(nullptr), nullptr);
   EXPECT_EQ(Take(Unicode_Duplicate("x\xC3\xA9")), "x\xC3\xA9");
}

TEST(UnicodeOperations, Search)
{
   static const struct {
      const char *str;
      int64 start, length;
      const char *find;
      int64 findStart, findLength;
      int64 first, last;
   } cases[] = {
      { "abcabc", 0, -1, "bc", 0, -1, 1, 4 },
      { "abcabc", 2, -1, "bc", 0, -1, 4, 4 },
      { "abcabc", 0, 3, "bc", 0, -1, 1, 1 },
      { "abcabc", 0, -1, "xbcx", 1, 2, 1, 4 },
      { "abcabc", 0, -1, "bd", 0, -1, -1, -1 },
      { "abcabc", 3, -1, "", 0, -1, 3, 3 },      // empty: the range's start
      { "abc", 1, 1, "bc", 0, -1, -1, -1 },       // range shorter than needle
      { "\xC3\xA9x\xC3\xA9x", 0, -1, "\xC3\xA9x", 0, -1, 0, 2 },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Unicode_FindSubstrInRange(c.str, c.start, c.length, c.find,
                                          c.findStart, c.findLength), c.first)
         << c.str << " " << c.find;
      EXPECT_EQ(Unicode_FindLastSubstrInRange(c.str, c.start, c.length, c.find,
                                              c.findStart, c.findLength), c.last)
         << c.str << " " << c.find;
   }
}

TEST(UnicodeOperationsDeathTest, InvalidUtf8Panics)
{
   EXPECT_DEATH(Unicode_FindSubstrInRange("a\xFF", 0, -1, "a", 0, -1),
                "Unicode_FindSubstrInRange: invalid UTF8 string @ ");
   EXPECT_DEATH(Unicode_FindLastSubstrInRange("a", 0, -1, "\xC3", 0, -1),
                "Unicode_FindLastSubstrInRange: invalid UTF8 string @ ");
   EXPECT_DEATH(Unicode_Substr("\xE0\x80\x80", 0, -1),
                "Unicode_Substr: invalid UTF8 string @ ");
}

TEST(UnicodeOperations, Substr)
{
   EXPECT_EQ(Take(Unicode_Substr("a\xC3\xA9" "b", 1, 1)), "\xC3\xA9");
   EXPECT_EQ(Take(Unicode_Substr("a\xC3\xA9" "b", 1, -1)), "\xC3\xA9" "b");
   EXPECT_EQ(Take(Unicode_Substr("abc", 10, 2)), "");
   EXPECT_EQ(Take(Unicode_Substr("abc", -5, 2)), "");
   EXPECT_EQ(Take(Unicode_Substr("abc", 1, 100)), "bc");
}

TEST(UnicodeOperations, CompareRange)
{
   static const struct {
      const char *a, *b;
      Bool ignoreCase;
      int expected;
   } cases[] = {
      { "STRASSE", "strasse", TRUE, 0 },
      { "STRASSE", "strasse", FALSE, -1 },
      { "\xCF\x82", "\xCF\x83", TRUE, 0 },          // final sigma = sigma
      { "\xCE\xA3", "\xCF\x83", TRUE, 0 },          // capital sigma = sigma
      { "stra\xC3\x9F" "e", "strasse", TRUE, 1 },   // sharp s is not ss
      { "\xF0\x90\x80\x80", "\xEF\xBF\xBD", FALSE, 1 },  // U+10000 > U+FFFD
      { "\xEF\xBF\xBD", "\xF0\x90\x80\x80", FALSE, -1 },
      { "\xE2\x84\xAA", "k", TRUE, 0 },             // Kelvin sign
      { "abc", "abd", FALSE, -1 },
      { "ab", "abc", FALSE, -1 },
      { "abc", "abc", FALSE, 0 },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Unicode_CompareRange(c.a, 0, -1, c.b, 0, -1, c.ignoreCase),
                c.expected) << c.a << " " << c.b;
   }
   EXPECT_EQ(Unicode_CompareRange("xAbCx", 1, 3, "abc", 0, -1, TRUE), 0);
   EXPECT_EQ(Unicode_CompareRange("xAbCx", 1, 3, "abc", 0, -1, FALSE), -1);
}

TEST(UnicodeOperations, FoldTable)
{
   EXPECT_EQ(UnicodeFoldEntryCount, 894u);
   int pages = 0;
   for (const utf16_t *p : UnicodeFoldPages) {
      pages += p != nullptr;
   }
   EXPECT_EQ(pages, 13);
   static const struct { utf16_t in, out; } rows[] = {
      { 0x0041, 0x0061 }, { 0x03C2, 0x03C3 }, { 0x03A3, 0x03C3 },
      { 0x212A, 0x006B }, { 0x1F88, 0x1F80 }, { 0x00DF, 0x00DF },
      { 0x0130, 0x0130 }, { 0x10A0, 0x2D00 }, { 0xFF21, 0xFF41 },
      { 0x2C00, 0x2C30 }, { 0x24B6, 0x24D0 }, { 0x0061, 0x0061 },
      { 0x1E9E, 0x1E9E },  // added after the folding data the table follows
      { 0xA640, 0xA640 }, { 0xD800, 0xD800 },
   };
   for (const auto &r : rows) {
      EXPECT_EQ(UnicodeFoldCase(r.in), r.out) << std::hex << r.in;
   }
}

TEST(UnicodeOperations, ReplaceJoinFormat)
{
   EXPECT_EQ(Take(Unicode_ReplaceRange("abcdef", 1, 2, "XYZ", 0, -1)), "aXYZdef");
   EXPECT_EQ(Take(Unicode_ReplaceRange("abc", -1, 0, "XYZ", 1, 1)), "abcY");
   EXPECT_EQ(Take(Unicode_ReplaceRange("\xC3\xA9" "b", 0, 1, "a", 0, -1)), "ab");
   EXPECT_EQ(Take(Unicode_Join("a", "b", "c", (const char *)NULL)), "abc");
   EXPECT_EQ(Take(Unicode_Join("a", (const char *)NULL)), "a");
   EXPECT_EQ(Unicode_Join(nullptr, "b", (const char *)NULL), nullptr);
   EXPECT_EQ(Take(Unicode_Format("%s-%d", "x", 7)), "x-7");
}

TEST(UnicodeOperations, Unescape)
{
   EXPECT_EQ(Take(Unicode_Unescape("\\u00e9", TRUE)), "\xC3\xA9");
   EXPECT_EQ(Take(Unicode_Unescape("\\U0001F600", TRUE)), "\xF0\x9F\x98\x80");
   EXPECT_EQ(Take(Unicode_Unescape("a\\nb\\\\c\\", TRUE)), "anb\\c");
   EXPECT_EQ(Take(Unicode_Unescape("\\u00e9", FALSE)), "\\u00e9");
}

TEST(UnicodeOperationsDeathTest, UnescapeRefusesBadText)
{
   EXPECT_DEATH(Unicode_Unescape("\\u00g9", TRUE), "NOT_IMPLEMENTED lib/unicode/");
   EXPECT_DEATH(Unicode_Unescape("\\u00", TRUE), "NOT_IMPLEMENTED lib/unicode/");
   EXPECT_DEATH(Unicode_Unescape("\xC3\xA9", TRUE), "VERIFY lib/unicode/");
   EXPECT_DEATH(Unicode_Unescape("\\U00110000", TRUE), "VERIFY lib/unicode/");
}

TEST(UnicodeOperations, Utf16Strings)
{
   static const utf16_t s[] = { 'a', 0xD83D, 0xDE00, 0 };
   EXPECT_EQ(Unicode_UTF16Strlen(s), 3u);
   utf16_t *copy = Unicode_UTF16Strdup(s);
   ASSERT_NE(copy, nullptr);
   EXPECT_EQ(memcmp(copy, s, sizeof s), 0);
   free(copy);
   EXPECT_EQ(Unicode_UTF16Strdup(nullptr), nullptr);
}

}  // namespace
