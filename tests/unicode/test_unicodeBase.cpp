/*
 * Encoding lookups and the conversions between bytes and UTF-8 strings.
 */

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "log.h"
#include "unicode.h"
#include "unicodeInt.h"

namespace {

struct Freer {
   void operator()(void *p) const { free(p); }
};

std::string
Take(char *p)
{
   EXPECT_NE(p, nullptr);
   std::string s = p != nullptr ? p : "";
   free(p);
   return s;
}

TEST(UnicodeLookup, NamesToEncodings)
{
   static const struct {
      const char *name;
      StringEncoding expected;
   } cases[] = {
      { "utf8", 0 },
      { "UTF-8", 0 },
      { "Utf_8", 0 },
      { "windows-1252", 35 },
      { "Windows-20127", 7 },
      { "KS_C_5601-1987", 62 },
      { "GB18030", StringEncodingUnknown },
      { "ISO-8859-1", 8 },
      { "latin1", 8 },
      { "US-ASCII", 7 },
      { "ANSI_X3.4-1968", 7 },
      { "UTF-16LE", 1 },
      { "utf-32be", 5 },
      { "ASMO-708", 13 },
      { "ISO-8859-6-I", 104 },
      { "windows-949", 318 },
      { "Windows-50221", 293 },
      { "iso-8859-15", 20 },
      { "Shift_JIS", 27 },
      /* "windows-" with nothing or letters after it is a plain name. */
      { "windows-", StringEncodingUnknown },
      { "windows-abc", StringEncodingUnknown },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(UnicodeIANALookup(c.name), c.expected) << c.name;
   }
}

TEST(UnicodeLookup, UnknownNameIsLoggedEveryTime)
{
   Log_SetModuleStderrLevel(0, LOG_LEVEL_INFO);   /* log lines to stderr */
   for (int i = 0; i < 2; i++) {
      testing::internal::CaptureStderr();
      EXPECT_EQ(UnicodeIANALookup("x"), StringEncodingUnknown);
      EXPECT_NE(testing::internal::GetCapturedStderr().find(
                   "UnicodeIANALookup: Did not find an IANA match for "
                   "encoding \"x\"\n"),
                std::string::npos);
   }
   /* A known but unsupported name is cached and never logged. */
   testing::internal::CaptureStderr();
   EXPECT_EQ(UnicodeIANALookup("GB18030"), StringEncodingUnknown);
   EXPECT_EQ(UnicodeIANALookup("GB18030"), StringEncodingUnknown);
   EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(UnicodeLookup, PreferredNames)
{
   EXPECT_STREQ(Unicode_EncodingEnumToName(7), "ASCII");
   EXPECT_STREQ(Unicode_EncodingEnumToName(13), "ISO-8859-6");
   EXPECT_STREQ(Unicode_EncodingEnumToName(8), "ISO-8859-1");
   EXPECT_STREQ(Unicode_EncodingEnumToName(0), "UTF-8");
   EXPECT_STREQ(Unicode_EncodingEnumToName(323), "ibm-874");
   EXPECT_TRUE(Unicode_IsEncodingValid(0));
   EXPECT_TRUE(Unicode_IsEncodingValid(323));
   EXPECT_FALSE(Unicode_IsEncodingValid(324));
   EXPECT_FALSE(Unicode_IsEncodingValid(-1));
}

TEST(UnicodeLookupDeathTest, UnknownValuePanics)
{
   Log_SetModuleStderrLevel(0, LOG_LEVEL_INFO);   /* log lines to stderr */
   EXPECT_DEATH(Unicode_EncodingEnumToName(324),
                "Unknown encoding 324.*NOT_REACHED lib/unicode/unicodeSimpleTypes");
}

TEST(UnicodeTable, CountsAndRows)
{
   ASSERT_EQ(UnicodeEncodingTableSize, 325u);
   int seen[STRING_ENCODING_LAST + 1] = {};
   int supported = 0;
   for (size_t i = 0; i < UnicodeEncodingTableSize; i++) {
      const UnicodeEncodingRecord &r = UnicodeEncodingTable[i];
      ASSERT_TRUE(Unicode_IsEncodingValid(r.encoding));
      seen[r.encoding]++;
      supported += r.supported && !(i > 0 && UnicodeEncodingTable[i - 1].encoding == r.encoding);
      ASSERT_NE(r.names[0], nullptr);
      ASSERT_NE(r.names[r.preferredName], nullptr);
   }
   for (int v = 0; v <= STRING_ENCODING_LAST; v++) {
      EXPECT_EQ(seen[v], v == 13 ? 2 : 1) << v;
   }
   EXPECT_EQ(supported, 76);

   const UnicodeEncodingRecord &ascii = UnicodeEncodingTable[0];
   EXPECT_EQ(ascii.winCodePage, 20127);
   EXPECT_EQ(ascii.encoding, 7);
   EXPECT_EQ(ascii.preferredName, 4);
   EXPECT_STREQ(ascii.names[12], "ascii7");
   EXPECT_EQ(ascii.names[13], nullptr);

   const UnicodeEncodingRecord &latin1 = UnicodeEncodingTable[1];
   EXPECT_EQ(latin1.winCodePage, 28591);
   EXPECT_STREQ(latin1.names[latin1.preferredName], "ISO-8859-1");

   const UnicodeEncodingRecord &asmo = UnicodeEncodingTable[7];
   EXPECT_EQ(asmo.winCodePage, 708);
   EXPECT_EQ(asmo.encoding, 13);
   EXPECT_STREQ(asmo.names[0], "ASMO-708");
   EXPECT_EQ(asmo.names[1], nullptr);

   const UnicodeEncodingRecord &last = UnicodeEncodingTable[324];
   EXPECT_EQ(last.winCodePage, 57011);
   EXPECT_EQ(last.encoding, 314);
}

TEST(UnicodeAlloc, FromEncodings)
{
   EXPECT_EQ(Unicode_AllocWithLength(nullptr, -1, STRING_ENCODING_UTF8), nullptr);
   EXPECT_EQ(Take(Unicode_AllocWithLength("abc", -1, STRING_ENCODING_UTF8)), "abc");
   EXPECT_EQ(Take(Unicode_AllocWithLength("abcdef", 3, STRING_ENCODING_US_ASCII)), "abc");
   EXPECT_EQ(Take(Unicode_AllocWithLength("caf\xE9", -1, STRING_ENCODING_ISO_8859_1)),
             "caf\xC3\xA9");
   EXPECT_EQ(Take(Unicode_AllocWithLength("\x80", -1, STRING_ENCODING_WINDOWS_1252)),
             "\xE2\x82\xAC");
   static const uint16 utf16[] = { 'h', 0xE9, 0xD83D, 0xDE00, 0 };
   EXPECT_EQ(Take(Unicode_AllocWithLength(utf16, -1, STRING_ENCODING_UTF16_LE)),
             "h\xC3\xA9\xF0\x9F\x98\x80");
   static const uint32 utf32[] = { 'h', 0x1F600, 0 };
   EXPECT_EQ(Take(Unicode_AllocWithLength(utf32, -1, STRING_ENCODING_UTF32_LE)),
             "h\xF0\x9F\x98\x80");
}

TEST(UnicodeGetBytes, ToEncodings)
{
   EXPECT_EQ(Unicode_GetAllocBytes(nullptr, STRING_ENCODING_UTF8), nullptr);
   EXPECT_EQ(Unicode_GetAllocBytes("caf\xC3\xA9", STRING_ENCODING_US_ASCII), nullptr);
   EXPECT_EQ(Take(Unicode_GetAllocBytes("caf\xC3\xA9", STRING_ENCODING_ISO_8859_1)),
             "caf\xE9");
   EXPECT_EQ(Unicode_GetAllocBytes("\xE2\x82\xAC", STRING_ENCODING_ISO_8859_1), nullptr);
   EXPECT_EQ(Take(Unicode_GetAllocBytesWithLength("abcdef", STRING_ENCODING_UTF8, 2)),
             "ab");

   char *u16 = Unicode_GetAllocBytes("h\xF0\x9F\x98\x80", STRING_ENCODING_UTF16_LE);
   ASSERT_NE(u16, nullptr);
   static const uint8 expected[] = { 'h', 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0 };
   EXPECT_EQ(memcmp(u16, expected, sizeof expected), 0);
   free(u16);

   EXPECT_TRUE(Unicode_IsConvertible(nullptr, STRING_ENCODING_US_ASCII));
   EXPECT_TRUE(Unicode_IsConvertible("abc", STRING_ENCODING_US_ASCII));
   EXPECT_FALSE(Unicode_IsConvertible("\xC3\xA9", STRING_ENCODING_US_ASCII));
}

TEST(UnicodeCopyBytes, CutsAtCharacterBoundaries)
{
   char buf[16];
   size_t len = 99;

   memset(buf, 'x', sizeof buf);
   EXPECT_FALSE(Unicode_CopyBytes(buf, "\xF0\x9F\x98\x80", 4, &len, STRING_ENCODING_UTF8));
   EXPECT_EQ(len, 0u);
   EXPECT_EQ(buf[0], '\0');

   EXPECT_TRUE(Unicode_CopyBytes(buf, "\xF0\x9F\x98\x80", 8, &len, STRING_ENCODING_UTF8));
   EXPECT_EQ(len, 4u);
   EXPECT_STREQ(buf, "\xF0\x9F\x98\x80");

   EXPECT_FALSE(Unicode_CopyBytes(buf, "a\xC3\xA9" "b", 3, &len, STRING_ENCODING_UTF8));
   EXPECT_STREQ(buf, "a");
   EXPECT_FALSE(Unicode_CopyBytes(buf, "a\xC3\xA9" "b", 4, &len, STRING_ENCODING_UTF8));
   EXPECT_STREQ(buf, "a\xC3\xA9");

   /* Room for 'h' and only the high half of the pair: the half is dropped. */
   memset(buf, 'x', sizeof buf);
   EXPECT_FALSE(Unicode_CopyBytes(buf, "h\xF0\x9F\x98\x80", 6, &len,
                                  STRING_ENCODING_UTF16_LE));
   EXPECT_EQ(len, 2u);
   EXPECT_EQ(memcmp(buf, "h\0\0\0", 4), 0);
   EXPECT_TRUE(Unicode_CopyBytes(buf, "h\xF0\x9F\x98\x80", 8, &len,
                                 STRING_ENCODING_UTF16_LE));
   EXPECT_EQ(len, 6u);

   EXPECT_FALSE(Unicode_CopyBytes(buf, "\xC3\xA9", 8, &len, STRING_ENCODING_US_ASCII));
   EXPECT_EQ(len, 0u);
   EXPECT_EQ(buf[0], '\0');
   EXPECT_FALSE(Unicode_CopyBytes(buf, "abcdef", 4, &len, STRING_ENCODING_US_ASCII));
   EXPECT_STREQ(buf, "abc");

   EXPECT_TRUE(Unicode_CopyBytes(buf, "caf\xC3\xA9", 8, &len, STRING_ENCODING_ISO_8859_1));
   EXPECT_EQ(len, 4u);
   EXPECT_STREQ(buf, "caf\xE9");
}

TEST(UnicodeBytesRequired, Bounds)
{
   EXPECT_EQ(Unicode_BytesRequired("", STRING_ENCODING_UTF16_LE), 20u);
   EXPECT_EQ(Unicode_BytesRequired("", STRING_ENCODING_UTF8), 1u);
   EXPECT_EQ(Unicode_BytesRequired("ab\xC3\xA9", STRING_ENCODING_UTF8), 5u);
   EXPECT_EQ(Unicode_BytesRequired("ab\xC3\xA9", STRING_ENCODING_UTF32_BE), 3 * 4 + 40u);
   EXPECT_EQ(Unicode_BytesRequired("ab\xC3\xA9", STRING_ENCODING_WINDOWS_1252), 3 + 10u);
   EXPECT_EQ(Unicode_BytesRequired("ab", 27), 2 * 7 + 70u);
}

}  // namespace

namespace {

/* No alias of an earlier record shadows the preferred name of a later one. */
TEST(UnicodeTable, PreferredNamesLeadBack)
{
   for (size_t i = 0; i < UnicodeEncodingTableSize; i++) {
      const UnicodeEncodingRecord &r = UnicodeEncodingTable[i];
      StringEncoding expected = r.supported ? r.encoding : StringEncodingUnknown;
      const char *name = Unicode_EncodingEnumToName(r.encoding);
      if (strcmp(name, "ISO-2022-JP") == 0 || strcmp(name, "iso-8859-8-i") == 0) {
         continue;   // an earlier record has this name (up to case): it wins
      }
      EXPECT_EQ(UnicodeIANALookup(name), expected) << name;
   }
}

}  // namespace

namespace {

TEST(UnicodeAllocDeathTest, NoConverterPanicsWithTheEscapedBytes)
{
   /* "Ventura-Math" is a known encoding that no converter implements. */
   EXPECT_DEATH(Unicode_AllocWithLength("a\\b\x01\xFF", -1, 168),
                "Unicode_AllocWithLength: Couldn't convert invalid buffer "
                "\\[a\\\\x5Cb\\\\x01\\\\xFF\\] from Ventura-Math to Unicode\\.");
}

TEST(UnicodeAlloc, EscapeValidateAndLists)
{
   EXPECT_EQ(Take(Unicode_EscapeBuffer("a\\b\x01\x7F\xFF", -1, STRING_ENCODING_UTF8)),
             "a\\x5Cb\\x01\\x7F\\xFF");
   static const uint16 utf16[] = { 'a', 0x0A, 0 };
   EXPECT_EQ(Take(Unicode_EscapeBuffer(utf16, -1, STRING_ENCODING_UTF16_LE)),
             "a\\x00\\x0A\\x00");

   static const struct {
      const char *buf;
      ssize_t len;
      StringEncoding enc;
      Bool valid;
   } valid[] = {
      { nullptr, -1, STRING_ENCODING_UTF8, TRUE },
      { "a\xC3\xA9", -1, STRING_ENCODING_UTF8, TRUE },
      { "a\xC3", -1, STRING_ENCODING_UTF8, FALSE },
      { "a\0b", 3, STRING_ENCODING_UTF8, TRUE },
      { "\xED\xA0\x80", 3, STRING_ENCODING_UTF8, FALSE },
      { "abc", -1, STRING_ENCODING_US_ASCII, TRUE },
      { "\x80", 0, STRING_ENCODING_US_ASCII, TRUE },
      { "a\x80", 2, STRING_ENCODING_US_ASCII, FALSE },
      { "\xE9", -1, STRING_ENCODING_ISO_8859_1, TRUE },
   };
   for (const auto &v : valid) {
      EXPECT_EQ(Unicode_IsBufferValid(v.buf, v.len, v.enc), v.valid) << v.buf;
   }
   EXPECT_TRUE(Unicode_IsValidUTF8("a\xC3\xA9"));
   EXPECT_FALSE(Unicode_IsValidUTF8("\xC0\x80"));

   char a[] = "caf\xE9";
   char b[] = "x";
   char *terminated[] = { a, b, nullptr };
   char **list = Unicode_AllocList(terminated, -1, STRING_ENCODING_ISO_8859_1);
   EXPECT_EQ(Take(list[0]), "caf\xC3\xA9");
   EXPECT_EQ(Take(list[1]), "x");
   EXPECT_EQ(list[2], nullptr);
   free(list);
   char *withHole[] = { a, nullptr, b };
   list = Unicode_AllocList(withHole, 3, STRING_ENCODING_ISO_8859_1);
   EXPECT_EQ(Take(list[0]), "caf\xC3\xA9");
   EXPECT_EQ(list[1], nullptr);
   EXPECT_EQ(Take(list[2]), "x");
   free(list);

   char u1[] = "caf\xC3\xA9";
   char u2[] = "\xE2\x82\xAC";
   char *good[] = { u1, nullptr };
   list = Unicode_GetAllocList(good, -1, STRING_ENCODING_ISO_8859_1);
   ASSERT_NE(list, nullptr);
   EXPECT_EQ(Take(list[0]), "caf\xE9");
   EXPECT_EQ(list[1], nullptr);
   free(list);
   char *bad[] = { u1, u2, nullptr };
   EXPECT_EQ(Unicode_GetAllocList(bad, -1, STRING_ENCODING_ISO_8859_1), nullptr);
}

}  // namespace
