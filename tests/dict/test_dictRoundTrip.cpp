/*
 * Fixture files are read and written back byte for byte.
 */

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "dictTestUtil.h"
#include "dictionary.h"
#include "msgList.h"
#include "paramName.h"

namespace {

std::string
FixturePath(const char *name)
{
   return std::string(TESSIL_SOURCE_DIR) + "/tests/dict/data/" + name;
}

struct Fixture {
   const char *file;
   bool loadsCleanly;   /* FALSE for files with duplicate names */
};

class DictRoundTrip : public ::testing::TestWithParam<Fixture> {};

TEST_P(DictRoundTrip, WrittenBackUnchanged)
{
   const Fixture &f = GetParam();
   std::string path = FixturePath(f.file);
   Dictionary *dict = Dictionary_New();
   MsgList *msgs = nullptr;

   EXPECT_EQ(Dictionary_Load(dict, path.c_str(), &msgs) != FALSE,
             f.loadsCleanly) << MsgText(msgs);
   EXPECT_EQ(WriteText(dict), ReadFile(path));

   /* Reading every value does not change what is written. */
   Dictionary_ForEachEntry(dict, [](const char *, const char *, int, void *) {},
                           nullptr, FALSE);
   EXPECT_EQ(WriteText(dict), ReadFile(path));
   MsgList_Free(msgs);
   Dictionary_Destroy(dict);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DictRoundTrip,
                         ::testing::Values(Fixture{"spacing.cfg", true},
                                           Fixture{"header.cfg", true},
                                           Fixture{"latin1.cfg", true},
                                           Fixture{"windows1252.cfg", true},
                                           Fixture{"duplicates.cfg", false}),
                         PARAM_NAME_FROM(file));

TEST(DictFixtures, ValuesAreDecoded)
{
   Dictionary *dict = Dictionary_New();

   ASSERT_TRUE(Dictionary_Load(dict, FixturePath("spacing.cfg").c_str(),
                               nullptr));
   EXPECT_STREQ(GetStr(dict, "indented"), "spaced out");
   EXPECT_STREQ(GetStr(dict, "tabbed"), "tab\tinside");
   EXPECT_STREQ(GetStr(dict, "empty"), "");
   EXPECT_STREQ(GetStr(dict, "bare.with.quote"), "say\"hi\"");
   EXPECT_STREQ(GetStr(dict, "hash"), "not # a comment");
   EXPECT_STREQ(GetStr(dict, "escapes"), "\"quoted\" and |bar| and \n newline");
   EXPECT_STREQ(GetStr(dict, "loose"), "a|2");
   EXPECT_STREQ(GetStr(dict, "upper.case"), "1");

   ASSERT_TRUE(Dictionary_Load(dict, FixturePath("latin1.cfg").c_str(),
                               nullptr));
   EXPECT_STREQ(GetStr(dict, "name"), "Andr\xc3\xa9");
   EXPECT_STREQ(GetStr(dict, "city"), "Z\xc3\xbcrich");

   ASSERT_TRUE(Dictionary_Load(dict, FixturePath("windows1252.cfg").c_str(),
                               nullptr));
   EXPECT_STREQ(GetStr(dict, "price"), "\xe2\x82\xac 5");
   EXPECT_STREQ(GetStr(dict, "quote"), "\xe2\x80\x9chi\xe2\x80\x9d");

   ASSERT_FALSE(Dictionary_Load(dict, FixturePath("duplicates.cfg").c_str(),
                                nullptr));
   EXPECT_STREQ(GetStr(dict, "key"), "first");
   EXPECT_STREQ(GetStr(dict, "other"), "x");
   Dictionary_Destroy(dict);
}

} // namespace

namespace {

/*
 * Random lines over the bytes the grammar cares about: whatever loads is
 * written (every entry reformatted) and read again to the same values.
 */
TEST(DictRoundTripRandom, ReformattedEntriesReadBackEqual)
{
   static const char *const pieces[] = {
      "a", "b", "K", "=", "\"", "#", "|", "2", "7", "C", "0", " ", "\t",
      "\x01", "\x7f", "\xc3\xa9", "\r", ".", "x",
   };
   uint32 seed = 12345;
   auto next = [&seed]() {
      seed = seed * 1103515245u + 12345u;
      return seed >> 16;
   };
   int loaded = 0;

   for (int round = 0; round < 300; round++) {
      std::string text = ".encoding = \"UTF-8\"\n";

      for (int line = 0; line < 6; line++) {
         text += "n" + std::to_string(line) + " = ";
         for (uint32 i = 0, len = next() % 12; i < len; i++) {
            text += pieces[next() % ARRAYSIZE(pieces)];
         }
         text += "\n";
      }

      Dictionary *dict = Dictionary_New();
      /* Syntax errors are expected; their warnings are not of interest. */
      ::testing::internal::CaptureStderr();
      Bool ok = Dictionary_LoadFromString(dict, text.c_str(), FALSE, nullptr);
      ::testing::internal::GetCapturedStderr();
      if (ok) {
         loaded++;
         for (int line = 0; line < 6; line++) {
            std::string name = "n" + std::to_string(line);
            Dictionary_Touch(dict, name.c_str());
         }
         std::string written = WriteText(dict);
         Dictionary *again = Dictionary_New();
         ASSERT_TRUE(Dictionary_LoadFromString(again, written.c_str(), FALSE,
                                               nullptr)) << written;
         EXPECT_EQ(Dictionary_Count(again), Dictionary_Count(dict));
         for (int line = 0; line < 6; line++) {
            std::string name = "n" + std::to_string(line);
            const char *a = GetStr(dict, name.c_str());
            const char *b = GetStr(again, name.c_str());
            EXPECT_STREQ(a != nullptr ? a : "", b != nullptr ? b : "")
               << text << "----\n" << written;
         }
         Dictionary_Destroy(again);
      }
      Dictionary_Destroy(dict);
   }
   EXPECT_GT(loaded, 10);
}

} // namespace
