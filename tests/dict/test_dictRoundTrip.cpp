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
#include "posixTestUtil.h"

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
         text += 'n';
         text += std::to_string(line);
         text += " = ";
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
            std::string name = std::string("n").append(std::to_string(line));
            Dictionary_Touch(dict, name.c_str());
         }
         std::string written = WriteText(dict);
         Dictionary *again = Dictionary_New();
         ASSERT_TRUE(Dictionary_LoadFromString(again, written.c_str(), FALSE,
                                               nullptr)) << written;
         EXPECT_EQ(Dictionary_Count(again), Dictionary_Count(dict));
         for (int line = 0; line < 6; line++) {
            std::string name = std::string("n").append(std::to_string(line));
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

/*
 * Values whose bytes a reader could take for part of the line's form: a CR
 * (the end of a line to a file reader, dropped before the LF by the string
 * reader), blanks and tabs. However the value got into the dictionary, what
 * is written reads back equal, byte for byte, from a file and from a string,
 * and writing that again gives the same text.
 */
TEST(DictRoundTripValues, AwkwardBytesReadBackEqual)
{
   static const char *const values[] = {
      "x\r", "x\r\n", "\r", "\r\n", "a\rb", "x\r\r", " x\r", " x", "x ", "  ",
      "\tx", "x\t", "\t", " \tx\t ",
   };
   static const std::string head = ".encoding = \"UTF-8\"\n";
   TempDir scratch("tessil-dict-values");
   const std::string path = scratch.Path("values.cfg");

   for (const char *v : values) {
      const std::string value = v;
      const bool hasLF = value.find('\n') != std::string::npos;
      const bool hasBlank = value.find_first_of(" \t") != std::string::npos;
      /* The ways in: set by a caller, or read quoted or bare from a string. */
      std::vector<std::pair<std::string, std::string>> sources = {{"set", ""}};
      if (!hasLF) {
         sources.push_back({"quoted", head + "a = \"" + value + "\"\n"});
      }
      if (!hasLF && !hasBlank) {
         /* The last CR ends the line, the ones before it are the value's. */
         sources.push_back({"bare", head + "a = " + value + "\r\n"});
      }
      for (const auto &[how, text] : sources) {
         for (bool setAgain : {false, true}) {
            SCOPED_TRACE(testing::Message() << how << (setAgain ? " set again " : " ")
                                            << testing::PrintToString(value));
            Dictionary *dict = Dictionary_New();
            const char *set = v;
            if (text.empty()) {
               ASSERT_TRUE(Dictionary_LoadFromString(dict, head.c_str(), FALSE, nullptr));
               Dictionary_Set(dict, &set, DICT_TYPE_STRING, "a");
            } else {
               ASSERT_TRUE(Dictionary_LoadFromString(dict, text.c_str(), FALSE, nullptr));
               ASSERT_STREQ(GetStr(dict, "a"), v);
            }
            if (setAgain) {
               /* The same value changes nothing, so the line read is kept. */
               Dictionary_Set(dict, &set, DICT_TYPE_STRING, "a");
            }
            std::string written = WriteText(dict);
            EXPECT_EQ(written.find('\r'), std::string::npos) << written;

            Dictionary *fromString = Dictionary_New();
            ASSERT_TRUE(Dictionary_LoadFromString(fromString, written.c_str(), FALSE,
                                                  nullptr)) << written;
            EXPECT_STREQ(GetStr(fromString, "a", "<none>"), v) << written;
            EXPECT_EQ(WriteText(fromString), written);

            ASSERT_TRUE(WriteFile(path, written));
            Dictionary *fromFile = Dictionary_New();
            ASSERT_TRUE(Dictionary_Load(fromFile, path.c_str(), nullptr)) << written;
            EXPECT_STREQ(GetStr(fromFile, "a", "<none>"), v) << written;
            EXPECT_EQ(WriteText(fromFile), written);

            Dictionary_Destroy(fromFile);
            Dictionary_Destroy(fromString);
            Dictionary_Destroy(dict);
         }
      }
   }
}

/*
 * Text loaded from a string may hold a CR outside a value too: a comment
 * keeps its text with the CR written as a blank, so that what follows it
 * never becomes a line of its own; a name cannot hold one.
 */
TEST(DictRoundTripValues, CROutsideValuesFromAString)
{
   Dictionary *dict = Dictionary_New();

   ASSERT_TRUE(Dictionary_LoadFromString(dict, ".encoding = \"UTF-8\"\n"
                                         "# note\rb = 1\n"
                                         "a = 2\n", FALSE, nullptr));
   EXPECT_EQ(WriteText(dict), "# note b = 1\n"
                              ".encoding = \"UTF-8\"\n"
                              "a = 2\n");

   ::testing::internal::CaptureStderr();
   EXPECT_FALSE(Dictionary_LoadFromString(dict, "a\rb = 1\n", FALSE, nullptr));
   ::testing::internal::GetCapturedStderr();
   EXPECT_FALSE(Dictionary_IsDefined(dict, "a\rb"));
   Dictionary_Destroy(dict);
}

/*
 * A file as it may already be on disk, with CR LF and lone CR line ends:
 * its values read as they always did, and it is written back with every
 * line as it was read.
 */
TEST(DictRoundTripValues, FileWithCRLineEndsReadsAsBefore)
{
   TempDir scratch("tessil-dict-crlf");
   const std::string path = scratch.Path("old.cfg");
   ASSERT_TRUE(WriteFile(path, ".encoding = \"UTF-8\"\r\n"
                               "# made elsewhere\r\n"
                               "bare = x\r\n"
                               "quoted = \" y \"\r\n"
                               "escaped = \"z|0D\"\r\n"
                               "lone = w\r"
                               "tabbed = \"\tt\t\"\n"));
   Dictionary *dict = Dictionary_New();

   ASSERT_TRUE(Dictionary_Load(dict, path.c_str(), nullptr));
   EXPECT_STREQ(GetStr(dict, "bare"), "x");
   EXPECT_STREQ(GetStr(dict, "quoted"), " y ");
   EXPECT_STREQ(GetStr(dict, "escaped"), "z\r");
   EXPECT_STREQ(GetStr(dict, "lone"), "w");
   EXPECT_STREQ(GetStr(dict, "tabbed"), "\tt\t");
   EXPECT_EQ(WriteText(dict), "# made elsewhere\n"
                              ".encoding = \"UTF-8\"\n"
                              "bare = x\n"
                              "quoted = \" y \"\n"
                              "escaped = \"z|0D\"\n"
                              "lone = w\n"
                              "tabbed = \"\tt\t\"\n");
   Dictionary_Destroy(dict);
}

} // namespace
