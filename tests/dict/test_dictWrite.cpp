/*
 * Changes, the merge writer and the text readers.
 */

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>

#include "log.h"
#include "dictTestUtil.h"
#include "dictionary.h"
#include "msgList.h"
#include "unicodeTypes.h"

namespace {

class DictWrite : public ::testing::Test {
protected:
   void SetUp() override { dict = Dictionary_New(); }
   void TearDown() override { Dictionary_Destroy(dict); }

   void Load(const char *text)
   {
      ASSERT_TRUE(Dictionary_LoadFromString(dict, text, FALSE, nullptr));
   }

   Dictionary *dict;
};

TEST_F(DictWrite, MergeKeepsLinesAndReformatsChanges)
{
   /* The duplicate makes the load answer FALSE but the text stays. */
   EXPECT_FALSE(Dictionary_LoadFromString(dict,
                                          "#!/usr/bin/tool\n"
                                          "# header\n"
                                          "first   =   1   # keep me\n"
                                          "\n"
                                          "x = old\n"
                                          "   # inner comment\n"
                                          "X=dup\n"
                                          "last=\"z\"\n",
                                          FALSE, nullptr));
   Dictionary_SetEncodingRaw(dict, STRING_ENCODING_UTF8);
   Dictionary_PutStringFmt(dict, "new \"value\"", "x");
   Dictionary_PutIntFmt(dict, 42, "y");
   Dictionary_PutBoolFmt(dict, TRUE, "%s.%d", "z", 1);

   EXPECT_EQ(WriteText(dict),
             "#!/usr/bin/tool\n"
             "# header\n"
             ".encoding = \"UTF-8\"\n"
             "first   =   1   # keep me\n"
             "\n"
             "x = \"new |22value|22\"\n"
             "   # inner comment\n"
             "X=dup\n"
             "last=\"z\"\n"
             "y = \"42\"\n"
             "z.1 = \"TRUE\"\n");
   EXPECT_TRUE(Dictionary_IsModified(dict));
}

TEST_F(DictWrite, UnchangedDictionaryWritesTheSameBytes)
{
   const char *text = "# c\n"
                      ".encoding = \"UTF-8\"\n"
                      "a =\t\"x|7Cy\"  # note\n"
                      "b=plain\n";

   Load(text);
   int32 def = 5;
   Dictionary_Get(dict, &def, DICT_TYPE_INT, "b");   /* typed, not changed */
   char *s = Dictionary_GetStringFmt(dict, "remembered", "not.in.file");
   free(s);
   EXPECT_EQ(WriteText(dict), text);
   EXPECT_FALSE(Dictionary_IsModified(dict));
}

TEST_F(DictWrite, SettingTheSameValueChangesNothing)
{
   Load(".encoding = \"UTF-8\"\ns = \"\"\nn = 010\nb = yes\nd = 0.5\n");
   const char *empty = nullptr;
   Dictionary_Set(dict, &empty, DICT_TYPE_STRING, "s");
   Dictionary_PutIntFmt(dict, 8, "n");
   Dictionary_PutBoolFmt(dict, TRUE, "b");
   Dictionary_PutDoubleFmt(dict, 0.5, "d");
   Dictionary_PutTextFmt(dict, "8", "n");
   EXPECT_FALSE(Dictionary_IsModified(dict));

   Dictionary_PutTextFmt(dict, "9", "n");
   EXPECT_TRUE(Dictionary_IsModified(dict));
   EXPECT_EQ(Dictionary_GetIntFmt(dict, 0, "n"), 9);
}

TEST_F(DictWrite, UnsetRemovesTheLine)
{
   Load(".encoding = \"UTF-8\"\na = 1\nb.x = 2\nb.y = 3\nc = 4\n");
   EXPECT_TRUE(Dictionary_Unset(dict, "A"));
   EXPECT_FALSE(Dictionary_Unset(dict, "a"));
   EXPECT_TRUE(Dictionary_UnsetPrefix(dict, "B."));
   EXPECT_FALSE(Dictionary_UnsetPrefix(dict, "b."));
   EXPECT_TRUE(Dictionary_IsModified(dict));
   EXPECT_EQ(WriteText(dict), ".encoding = \"UTF-8\"\nc = 4\n");
   EXPECT_TRUE(Dictionary_UnsetFmt(dict, "%c", 'c'));
   EXPECT_EQ(Dictionary_Count(dict), 0u);
}

TEST_F(DictWrite, TypedValuesAreWrittenInTheirTextForm)
{
   Dictionary_SetEncodingRaw(dict, STRING_ENCODING_UTF8);
   Dictionary_PutInt64Fmt(dict, -1, "i64");
   Dictionary_PutDoubleFmt(dict, 0.1, "d");
   int32 tri = -1;
   Dictionary_Set(dict, &tri, DICT_TYPE_TRISTATE, "tri");
   Dictionary_PutBoolFmt(dict, FALSE, "b");
   Dictionary_PutIntFmt(dict, -5, "i");
   Dictionary_PutTextFmt(dict, "raw", "t");

   EXPECT_EQ(WriteText(dict),
             ".encoding = \"UTF-8\"\n"
             "i64 = \"-1\"\n"
             "d = \"0.1\"\n"
             "tri = \"DEFAULT\"\n"
             "b = \"FALSE\"\n"
             "i = \"-5\"\n"
             "t = \"raw\"\n");
   EXPECT_STREQ(Dictionary_GetAsString(dict, "tri"), "DEFAULT");
   EXPECT_STREQ(Dictionary_GetAsString(dict, "d"), "0.1");
   EXPECT_EQ(Dictionary_GetAsString(dict, "absent"), nullptr);
}

TEST_F(DictWrite, UnrepresentableValueUpgradesToUTF8)
{
   Load("# head\n.encoding = \"ISO-8859-1\"\nold = \"\xe9\"\nplain = 1\n");
   EXPECT_STREQ(GetStr(dict, "old"), "\xc3\xa9");

   /* Unchanged, the Latin-1 bytes go back as they were. */
   EXPECT_EQ(WriteText(dict),
             "# head\n.encoding = \"ISO-8859-1\"\nold = \"\xe9\"\nplain = 1\n");

   Dictionary_PutStringFmt(dict, "\xe2\x82\xac", "euro");
   Log_SetModuleStderrLevel(0, LOG_LEVEL_INFO);   /* log lines to stderr */
   ::testing::internal::CaptureStderr();
   std::string text = WriteText(dict);
   std::string log = ::testing::internal::GetCapturedStderr();
   EXPECT_EQ(text,
             "# head\n.encoding = \"UTF-8\"\nold = \"\xc3\xa9\"\nplain = \"1\"\n"
             "euro = \"\xe2\x82\xac\"\n");
   EXPECT_NE(log.find("Dictionary_WriteToBuffer: upgrading encoding from "
                      "ISO-8859-1 to UTF-8"), std::string::npos) << log;
   EXPECT_EQ(Dictionary_GetEncoding(dict), STRING_ENCODING_UTF8);
}

TEST_F(DictWrite, EmptyDictionaryTakesTheLocalEncoding)
{
   std::string text = WriteText(dict);
   EXPECT_EQ(text.rfind(".encoding = \"", 0), 0u) << text;
   EXPECT_NE(Dictionary_GetEncoding(dict), STRING_ENCODING_UNKNOWN);
}

TEST_F(DictWrite, ProtectedEntriesGoLast)
{
   Load(".encoding = \"UTF-8\"\na = 1\nb = 2\n");
   Dictionary_PutStringProtectedFmt(dict, "s3cr3t", "a");
   Dictionary_PutIntPlainFmt(dict, 3, "c");
   EXPECT_EQ(WriteText(dict),
             ".encoding = \"UTF-8\"\nb = 2\nc = \"3\"\na = \"s3cr3t\"\n");
   char *v = Dictionary_GetStringProtectedFmt(dict, nullptr, "a");
   EXPECT_STREQ(v, "s3cr3t");
   free(v);
}

TEST_F(DictWrite, DefineForms)
{
   MsgList *msgs = nullptr;

   Load(".encoding = \"UTF-8\"\nk = 1\n");
   EXPECT_EQ(Dictionary_DefineStrict(dict, "k=2", &msgs), nullptr);
   EXPECT_STREQ(GetStr(dict, "k"), "1");
   EXPECT_EQ(MsgIds(msgs),
             std::vector<std::string>{"msg.dictionary.alreadyDefined.string"});
   MsgList_Free(msgs);

   EXPECT_NE(Dictionary_Define(dict, "k=a=b", nullptr), nullptr);
   EXPECT_STREQ(GetStr(dict, "k"), "a=b");
   EXPECT_NE(Dictionary_Define(dict, "flag", nullptr), nullptr);
   EXPECT_TRUE(Dictionary_GetBoolFmt(dict, FALSE, "flag"));
   EXPECT_EQ(WriteText(dict),
             ".encoding = \"UTF-8\"\nk = \"a=b\"\nflag = \"TRUE\"\n");
}

TEST_F(DictWrite, SettingARememberedDefaultWritesIt)
{
   Dictionary_SetEncodingRaw(dict, STRING_ENCODING_UTF8);
   EXPECT_EQ(Dictionary_GetIntFmt(dict, 30, "timeout"), 30);
   EXPECT_EQ(WriteText(dict), ".encoding = \"UTF-8\"\n");
   Dictionary_PutIntFmt(dict, 30, "timeout");
   EXPECT_TRUE(Dictionary_IsModified(dict));
   EXPECT_EQ(WriteText(dict), ".encoding = \"UTF-8\"\ntimeout = \"30\"\n");
}

TEST_F(DictWrite, HeaderLines)
{
   Load("# one\nk = 1\n");
   EXPECT_TRUE(Dictionary_AddInterpreterLine(dict, "/bin/tool"));
   EXPECT_FALSE(Dictionary_AddInterpreterLine(dict, "/bin/other"));

   const char *header[] = {"# generated", "# do not edit", nullptr};
   Dictionary_AddHeaderLines(header, dict);
   Dictionary_AddHeaderLines(header, dict);
   Dictionary_SetEncodingRaw(dict, STRING_ENCODING_UTF8);
   EXPECT_EQ(WriteText(dict),
             "# generated\n# do not edit\n#!/bin/tool\n# one\n"
             ".encoding = \"UTF-8\"\nk = 1\n");
}

TEST_F(DictWrite, GetEnum)
{
   static const char *const choices[] = {"on", "off", nullptr};
   MsgList *msgs = nullptr;

   Load("mode = ON\nbad = sideways\n");
   EXPECT_EQ(Dictionary_GetEnum(dict, nullptr, choices, "mode", &msgs),
             choices[0]);
   EXPECT_EQ(Dictionary_GetEnum(dict, "off", choices, "bad", &msgs), "off");
   EXPECT_EQ(Dictionary_GetEnum(dict, nullptr, choices, "bad", &msgs), nullptr);
   EXPECT_EQ(MsgIds(msgs),
             (std::vector<std::string>{"msg.dictionary.notEnum",
                                       "msg.dictionary.notEnumAndNoDefault"}));
   MsgList_Free(msgs);
   char *v = Dictionary_GetEnumFmt(dict, "off", choices, "mo%s", "de");
   EXPECT_STREQ(v, "on");
   free(v);
}

static void
CollectEntry(const char *name, const char *value, int index, void *data)
{
   auto *out = static_cast<std::string *>(data);

   *out += std::to_string(index) + ":" + name + "=" + value + ";";
}

TEST_F(DictWrite, ForEachEntry)
{
   Load("a = 1\nb = x\n");
   Dictionary_GetBoolFmt(dict, FALSE, "a");
   Dictionary_GetIntFmt(dict, 9, "def");
   std::string seen;

   EXPECT_EQ(Dictionary_ForEachEntry(dict, CollectEntry, &seen, FALSE), 2);
   EXPECT_EQ(seen, "0:a=TRUE;1:b=x;");
   seen.clear();
   EXPECT_EQ(Dictionary_ForEachEntry(dict, CollectEntry, &seen, TRUE), 3);
   EXPECT_EQ(seen, "0:a=TRUE;1:b=x;2:def=9;");
}

TEST_F(DictWrite, LogNeverPrintsSecrets)
{
   Load("plain.name = visible\n"
        "vm.annotation = seen\n"
        "annotation = hidden1\n"
        "guestinfo.x = hidden2\n"
        "ssl.key = hidden3\n"
        "user.Password = hidden4\n"
        "proxy.authToken = hidden5\n"
        "session.cookieJar = hidden6\n"
        "token.count = 7\n");
   Dictionary_PutStringProtectedFmt(dict, "hidden8", "prot");
   Dictionary_PutBoolFmt(dict, TRUE, "flag");

   Log_SetModuleStderrLevel(0, LOG_LEVEL_INFO);   /* log lines to stderr */
   ::testing::internal::CaptureStderr();
   Dictionary_Log(dict);
   std::string log = ::testing::internal::GetCapturedStderr();

   EXPECT_NE(log.find("DICT                plain.name = \"visible\""),
             std::string::npos) << log;
   EXPECT_NE(log.find("vm.annotation = \"seen\""), std::string::npos);
   EXPECT_NE(log.find("token.count = \"7\""), std::string::npos);
   EXPECT_NE(log.find("flag = \"TRUE\""), std::string::npos);
   EXPECT_NE(log.find("DICT                      prot = <not printed>"),
             std::string::npos);
   EXPECT_EQ(log.find("hidden"), std::string::npos) << log;
}

} // namespace
