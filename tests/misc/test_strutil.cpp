/*
 * String utilities: tokens, numbers, capacities, sizes, lists, appending.
 */

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "dynbuf.h"
#include "strutil.h"

namespace {

// Takes ownership of a returned heap string: copies and frees it, so a comparison does not leak. A
// null pointer is recorded as a failure and replaced by a text, so the test can go on.
std::string
Take(char *p)
{
   EXPECT_NE(p, nullptr);
   std::string s = p != nullptr ? p : "(null)";
   free(p);
   return s;
}

// index carries the position from call to call, so it is reset only for a new string. Runs of
// delimiters are skipped and give no empty tokens: ",,a,,b" yields a, b and then null.
TEST(StrUtil, NextToken)
{
   uint32 index = 0;
   EXPECT_EQ(Take(StrUtil_NextToken(&index, ",,a,,b", ",")), "a");
   EXPECT_EQ(Take(StrUtil_NextToken(&index, ",,a,,b", ",")), "b");
   EXPECT_EQ(StrUtil_NextToken(&index, ",,a,,b", ","), nullptr);

   int32 i;
   int64 l;
   uint32 u;
   index = 0;
   EXPECT_TRUE(StrUtil_GetNextIntToken(&i, &index, "12 -3 x", " "));
   EXPECT_EQ(i, 12);
   EXPECT_TRUE(StrUtil_GetNextInt64Token(&l, &index, "12 -3 x", " "));
   EXPECT_EQ(l, -3);
   EXPECT_FALSE(StrUtil_GetNextUintToken(&u, &index, "12 -3 x", " "));
   // Fails whether or not the call before moved index past the x, as no number follows it.
   EXPECT_FALSE(StrUtil_GetNextUintToken(&u, &index, "12 -3 x", " "));
}

TEST(StrUtil, ParseInt32AndUint32)
{
   // Values from -2147483648 to 4294967295 are accepted, and those above the signed range keep
   // their 32 bits: 4294967295 reads as -1. The prefix picks the base, so 010 is 8, and text left
   // after the number is refused.
   static const struct {
      const char *text;
      Bool ok;
      int32 value;
   } signedCases[] = {
      { "0x10", TRUE, 16 }, { "010", TRUE, 8 }, { "-2147483648", TRUE, MIN_INT32 },
      { "0xFFFFFFFF", TRUE, -1 }, { "4294967295", TRUE, -1 },
      { "4294967296", FALSE, 0 }, { "-2147483649", FALSE, 0 },
      { "12x", FALSE, 0 }, { "", FALSE, 0 }, { "99999999999999999999", FALSE, 0 },
   };
   for (const auto &c : signedCases) {
      int32 v = 0;
      EXPECT_EQ(StrUtil_ParseInt32(&v, c.text), c.ok) << c.text;
      if (c.ok) {
         EXPECT_EQ(v, c.value) << c.text;
      }
   }

   // The same range seen as unsigned: -1 becomes 0xFFFFFFFF and -2147483648 becomes 0x80000000.
   // Even a trailing blank is refused.
   static const struct {
      const char *text;
      Bool ok;
      uint32 value;
   } unsignedCases[] = {
      { "-1", TRUE, 0xFFFFFFFF }, { "4294967295", TRUE, 0xFFFFFFFF },
      { "-2147483648", TRUE, 0x80000000 }, { "-2147483649", FALSE, 0 },
      { "4294967296", FALSE, 0 }, { "1 ", FALSE, 0 },
   };
   for (const auto &c : unsignedCases) {
      uint32 v = 0;
      EXPECT_EQ(StrUtil_ParseUint32(&v, c.text), c.ok) << c.text;
      if (c.ok) {
         EXPECT_EQ(v, c.value) << c.text;
      }
   }
}

TEST(StrUtil, ParseOthers)
{
   const char *p = "123abc";
   uint32 u = 7;
   // Unlike the other parsers this one accepts text after the number and moves p to the first
   // character it did not use.
   EXPECT_TRUE(StrUtil_ParseDecimalUint32(&u, &p));
   EXPECT_EQ(u, 123u);
   EXPECT_STREQ(p, "abc");
   p = "4294967296";
   EXPECT_FALSE(StrUtil_ParseDecimalUint32(&u, &p));
   EXPECT_EQ(u, 123u);   // untouched on failure
   p = "0x10";
   EXPECT_TRUE(StrUtil_ParseDecimalUint32(&u, &p));
   EXPECT_EQ(u, 0u);     // decimal only: stops at the x

   int64 l;
   uint64 ul;
   double d;
   EXPECT_TRUE(StrUtil_ParseInt64(&l, "-0x8000000000000000"));
   EXPECT_EQ(l, MIN_INT64);
   // This is 2^63, one above the largest int64. The signed 64-bit form does not take values of the
   // unsigned range, as the 32-bit form does.
   EXPECT_FALSE(StrUtil_ParseInt64(&l, "9223372036854775808"));
   EXPECT_TRUE(StrUtil_ParseUint64(&ul, "18446744073709551615"));
   EXPECT_EQ(ul, MAX_UINT64);
   EXPECT_TRUE(StrUtil_ParseSize(&ul, "0x20"));
   EXPECT_EQ(ul, 32u);
   EXPECT_TRUE(StrUtil_ParseDouble(&d, "1.5e3"));
   EXPECT_EQ(d, 1500.0);
   // The exponent is beyond the range of a double, and overflow counts as failure instead of
   // giving infinity.
   EXPECT_FALSE(StrUtil_ParseDouble(&d, "1e999"));
}

TEST(StrUtil, ParseCapacity)
{
   // The unit applies only to a number without a suffix: "10" with 1048576 gives 10485760, but
   // "100b" with 1024 stays 100. S stands for 512 bytes, K, G and T for powers of 1024, in either
   // case. A B may follow G but not S, and empty text is a valid 0. 12000000 T is about 1.32e19,
   // still below 2^64.
   static const struct {
      const char *text;
      uint32 unit;
      Bool ok;
      uint64 bytes;
   } cases[] = {
      { "10", 1048576, TRUE, 10485760 },
      { "1.5 GB", 1, TRUE, 1610612736 },
      { "1.5gb", 1, TRUE, 1610612736 },
      { "4 S", 1, TRUE, 2048 },
      { "4\tk", 1, TRUE, 4096 },
      { "2T", 1, TRUE, (uint64)2 << 40 },
      { "100b", 1024, TRUE, 100 },
      { "", 1024, TRUE, 0 },
      { "4 KiB", 1, FALSE, 0 },
      { "4 SB", 1, FALSE, 0 },
      { "4 X", 1, FALSE, 0 },
      { "12000000 T", 1, TRUE, 13194139533312000000ull },  // above 2^63
      { "-1 K", 1, FALSE, 0 },
      { "1e30 T", 1, FALSE, 0 },
   };
   for (const auto &c : cases) {
      uint64 bytes = 0;
      EXPECT_EQ(StrUtil_ParseCapacity(&bytes, c.text, c.unit), c.ok) << c.text;
      if (c.ok) {
         EXPECT_EQ(bytes, c.bytes) << c.text;
      }
   }
   uint64 sectors;
   // Sectors of 512 bytes are rounded to the nearest, with halves going up: 767 / 512 is just
   // under 1.5 and gives 1, while 768 / 512 is exactly 1.5 and gives 2.
   EXPECT_TRUE(StrUtil_ParseCapacityInSectors(&sectors, "767", 1));
   EXPECT_EQ(sectors, 1u);
   EXPECT_TRUE(StrUtil_ParseCapacityInSectors(&sectors, "768", 1));
   EXPECT_EQ(sectors, 2u);
}

TEST(StrUtil, FormatSize)
{
   // The unit is chosen before rounding, so 1048575 is "1024 KB" and not "1 MB". The decimal is
   // dropped when the value is close enough to a whole number: 1034 is about 1.01 KB and prints as
   // "1 KB", 1050 is about 1.03 KB and prints as "1.0 KB".
   static const struct {
      uint64 size;
      const char *text;
   } cases[] = {
      { 0, "0 bytes" }, { 1, "1 byte" }, { 2, "2 bytes" }, { 1023, "1023 bytes" },
      { 1024, "1 KB" }, { 1536, "1.5 KB" }, { 1048575, "1024 KB" },
      { 1048576, "1 MB" }, { (uint64)5 << 30, "5 GB" },
      { ((uint64)3 << 40) + ((uint64)1 << 39), "3.5 TB" },
      { 1034, "1 KB" }, { 1050, "1.0 KB" }, { 2047, "2 KB" },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Take(StrUtil_FormatSize(c.size)), c.text) << c.size;
   }
}

TEST(StrUtil, PrefixSuffixAndLines)
{
   EXPECT_TRUE(StrUtil_StartsWith("abc", ""));
   EXPECT_TRUE(StrUtil_StartsWith("abc", "ab"));
   EXPECT_FALSE(StrUtil_StartsWith("abc", "abcd"));
   EXPECT_TRUE(StrUtil_CaselessStartsWith("ABc", "ab"));
   EXPECT_TRUE(StrUtil_EndsWith("abc", "bc"));
   EXPECT_FALSE(StrUtil_EndsWith("bc", "abc"));
   EXPECT_TRUE(StrUtil_CaselessEndsWith("aBC", "bc"));
   EXPECT_TRUE(StrUtil_IsASCII("abc\x7F"));
   EXPECT_FALSE(StrUtil_IsASCII("ab\xC3\xA9"));
   EXPECT_EQ(StrUtil_LongestLineLength("ab\nabcd", 7), 4u);
   // The line feed counts as part of its line: "abc" and its end make 4. The last line in the case
   // above has none and still counts.
   EXPECT_EQ(StrUtil_LongestLineLength("abc\nx\n", 6), 4u);
   EXPECT_EQ(StrUtil_LongestLineLength("", 0), 0u);
}

TEST(StrUtil, Lists)
{
   EXPECT_TRUE(StrUtil_HasListItem("a,bc,d", ',', "bc"));
   // Whole items are compared, so b is not found inside bc.
   EXPECT_FALSE(StrUtil_HasListItem("a,bc,d", ',', "b"));
   EXPECT_FALSE(StrUtil_HasListItem(nullptr, ',', "a"));
   EXPECT_TRUE(StrUtil_HasListItemCase("a,BC,d", ',', "bc"));
   EXPECT_FALSE(StrUtil_HasListItem("a,BC,d", ',', "bc"));

   // Only the first match goes, as "a,b,a" without a gives "b,a". One delimiter goes with the
   // item, so none is left at either end.
   static const struct {
      const char *list, *item, *result;
      Bool caseless;
   } removals[] = {
      { "a,bc,d", "bc", "a,d", FALSE },
      { "a,bc,d", "d", "a,bc", FALSE },
      { "a,bc,d", "a", "bc,d", FALSE },
      { "a", "a", "", FALSE },
      { "a,b,a", "a", "b,a", FALSE },
      { "a,bc,d", "x", "a,bc,d", FALSE },
      { "a,BC,d", "bc", "a,d", TRUE },
      { "a,BC,d", "bc", "a,BC,d", FALSE },
   };
   for (const auto &r : removals) {
      char buf[32];
      // Removal edits the string in place, so it needs a writable copy.
      strcpy(buf, r.list);
      if (r.caseless) {
         StrUtil_RemoveListItemCase(buf, ',', r.item);
      } else {
         StrUtil_RemoveListItem(buf, ',', r.item);
      }
      EXPECT_STREQ(buf, r.result) << r.list << " - " << r.item;
   }

   // The items are cut out of buf itself and are not freed. Taking c from the end leaves "a:b" for
   // the calls that take from the front, and list becomes null once the last item is gone.
   char buf[] = "a:b:c";
   char *list = buf;
   EXPECT_STREQ(StrUtil_GetLastItem(&list, ':'), "c");
   EXPECT_STREQ(StrUtil_GetNextItem(&list, ':'), "a");
   EXPECT_STREQ(StrUtil_GetNextItem(&list, ':'), "b");
   EXPECT_EQ(list, nullptr);
   EXPECT_EQ(StrUtil_GetNextItem(&list, ':'), nullptr);
   char single[] = "x";
   list = single;
   EXPECT_STREQ(StrUtil_GetLastItem(&list, ':'), "x");
   EXPECT_EQ(list, nullptr);

   EXPECT_EQ(Take(StrUtil_AppendListItem(nullptr, ',', "a")), "a");
   EXPECT_EQ(Take(StrUtil_AppendListItem("a", ',', "b")), "a,b");
}

TEST(StrUtil, ReplaceAndTrim)
{
   // The search runs from the left and does not overlap: the first two letters become b and the
   // third stays.
   EXPECT_EQ(Take(StrUtil_ReplaceAll("aaa", "aa", "b")), "ba");
   EXPECT_EQ(Take(StrUtil_ReplaceAll("a.b.c", ".", "::")), "a::b::c");
   EXPECT_EQ(Take(StrUtil_ReplaceAll("abc", "x", "y")), "abc");
   EXPECT_EQ(Take(StrUtil_ReplaceAll("xx", "x", "")), "");
   EXPECT_EQ(Take(StrUtil_TrimWhitespace(" \t a b \n")), "a b");
   EXPECT_EQ(Take(StrUtil_TrimWhitespace("   ")), "");
}

TEST(StrUtil, Appending)
{
   DynBuf b;
   DynBuf_Init(&b);
   StrUtil_DynBufPrintf(&b, "%s=%d;", "a", 1);
   std::string longText(1000, 'x');
   StrUtil_DynBufPrintfOrPanic(&b, "%s", longText.c_str());
   // size counts the text without a terminator, 4 + 1000, so the data is compared by length.
   ASSERT_EQ(b.size, 4 + longText.size());
   EXPECT_EQ(std::string((char *)b.data, b.size), "a=1;" + longText);
   DynBuf_Destroy(&b);

   /* Many small appends: the block grows with the text, not with the calls. */
   DynBuf_Init(&b);
   std::string expected;
   for (int i = 0; i < 200; i++) {
      StrUtil_DynBufPrintfOrPanic(&b, "%d,", i);
      expected += std::to_string(i) + ",";
   }
   ASSERT_EQ(b.size, expected.size());
   EXPECT_EQ(std::string((char *)b.data, b.size), expected);
   // The numbers 0 to 199 with their commas make 20 + 270 + 400 = 690 bytes, so at most 2760 may
   // be allocated after the 200 calls.
   EXPECT_LE(b.allocated, 4 * expected.size());
   DynBuf_Destroy(&b);

   // A null pointer is a valid start. The calls may replace the block, so they take the address of
   // s, and Take frees the final one.
   char *s = nullptr;
   StrUtil_AppendAlloc(&s, "ab");
   StrUtil_AppendFormat(&s, "-%d-", 42);
   StrUtil_AppendAlloc(&s, "");
   EXPECT_EQ(Take(s), "ab-42-");
}

}  // namespace
