/*
 * Loading, encodings, lookup and the conversion of text into typed values.
 */

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

#include "log.h"
#include "dictTestUtil.h"
#include "dictionary.h"
#include "codeset.h"
#include "msgList.h"
#include "unicodeTypes.h"

#include "dictionaryInt.h"
#include "posixTestUtil.h"

namespace {

class DictTest : public ::testing::Test {
protected:
   void SetUp() override { dict = Dictionary_New(); }
   void TearDown() override
   {
      Dictionary_Destroy(dict);
      MsgList_Free(msgs);
   }

   Bool Load(const std::string &text, Bool append = FALSE)
   {
      return Dictionary_LoadFromString(dict, text.c_str(), append, &msgs);
   }

   /* Writes text into a file of a fresh directory and loads it. */
   Bool LoadFile(const std::string &text,
                 StringEncoding enc = STRING_ENCODING_UTF8)
   {
      TempDir dir("tessil-dict");
      EXPECT_FALSE(dir.Path().empty());
      path = dir.Path("config");
      FILE *f = fopen(path.c_str(), "w");
      fwrite(text.data(), 1, text.size(), f);
      fclose(f);
      Bool ok = enc == STRING_ENCODING_UTF8
                ? Dictionary_LoadUTF8(dict, path.c_str(), &msgs)
                : Dictionary_Load(dict, path.c_str(), &msgs);
      return ok;
   }

   Dictionary *dict;
   MsgList *msgs = nullptr;
   std::string path;
};

TEST_F(DictTest, GrammarThroughLoad)
{
   ASSERT_TRUE(Load("a = \"x\" # note\n"
                    "b = x#y\n"
                    "c = \"x#y\"\n"
                    "d=\n"
                    "e = \"x|22y\"\r\n"
                    "f = \"|41|61\"\n"
                    "# comment\n"
                    "\n"
                    "   \t\n"));
   EXPECT_STREQ(GetStr(dict, "a"), "x");
   EXPECT_STREQ(GetStr(dict, "B"), "x");
   EXPECT_STREQ(GetStr(dict, "c"), "x#y");
   EXPECT_STREQ(GetStr(dict, "d"), "");
   EXPECT_STREQ(GetStr(dict, "e"), "x\"y");
   EXPECT_STREQ(GetStr(dict, "f"), "Aa");
   EXPECT_EQ(Dictionary_Count(dict), 6u);
   EXPECT_EQ(msgs, nullptr);
}

TEST_F(DictTest, SyntaxErrors)
{
   for (const char *bad : {"a = \"x\n", "= x\n", "a x\n", "a = \"x\" y\n"}) {
      MsgList_Free(msgs);
      msgs = nullptr;
      EXPECT_FALSE(Load(std::string("ok = 1\n") + bad + "after = 2\n")) << bad;
      EXPECT_EQ(MsgIds(msgs),
                std::vector<std::string>{"msg.dictionary.read.syntaxErrorNoFile"});
      EXPECT_TRUE(Dictionary_IsDefined(dict, "ok"));
      EXPECT_FALSE(Dictionary_IsDefined(dict, "after"));
   }

   /* From a file the message names the file and the line. */
   MsgList_Free(msgs);
   msgs = nullptr;
   EXPECT_FALSE(LoadFile("ok = 1\n# c\nbroken line\n"));
   EXPECT_EQ(MsgIds(msgs),
             std::vector<std::string>{"msg.dictionary.read.syntaxError"});
   EXPECT_EQ(MsgText(msgs), "File \"" + path + "\" line 3: Syntax error.\n");
}

TEST_F(DictTest, DuplicateFirstDefinitionWins)
{
   EXPECT_FALSE(Load("A = \"1\"\na = \"2\"\nb = 3\n"));
   EXPECT_STREQ(GetStr(dict, "a"), "1");
   EXPECT_STREQ(GetStr(dict, "b"), "3");
   EXPECT_EQ(MsgIds(msgs),
             std::vector<std::string>{"msg.dictionary.alreadyDefinedNoFile"});
   EXPECT_EQ(MsgText(msgs), "Variable \"a\" is already defined.\n");
}

/* What a load with duplicates keeps is decoded like any other value. */
TEST_F(DictTest, DuplicatesStillDecodeTheValuesKept)
{
   EXPECT_FALSE(Dictionary_LoadFromStringWithEncoding(
                   dict, "name = \"Andr\xe9\"\nname = x\n", FALSE,
                   STRING_ENCODING_ISO_8859_1));
   EXPECT_EQ(Dictionary_GetEncoding(dict), STRING_ENCODING_ISO_8859_1);
   EXPECT_STREQ(GetStr(dict, "name"), "Andr\xc3\xa9");
}

TEST_F(DictTest, TooManyDuplicatesStopTheLoad)
{
   std::string text = "x = 0\n";

   for (int i = 0; i < 100; i++) {
      text += "x = dup\n";
   }
   EXPECT_FALSE(LoadFile(text + "after = 1\n"));
   EXPECT_TRUE(Dictionary_IsDefined(dict, "after"));

   Log_SetModuleStderrLevel(0, LOG_LEVEL_INFO);   /* log lines to stderr */
   ::testing::internal::CaptureStderr();
   EXPECT_FALSE(LoadFile(text + "x = 101\nafter = 1\n"));
   std::string err = ::testing::internal::GetCapturedStderr();
   EXPECT_FALSE(Dictionary_IsDefined(dict, "after"));
   EXPECT_NE(err.find("DictionaryReadLines: \"" + path + "\" line 102: too "
                      "many duplicate entries in dictionary, quitting.\n"),
             std::string::npos) << err;
}

TEST_F(DictTest, NonASCIINameIsAnError)
{
   EXPECT_FALSE(LoadFile("na\xc3\xafve = 1\n"));
   EXPECT_EQ(MsgIds(msgs),
             std::vector<std::string>{"msg.dictionary.nameNotASCII"});
}

TEST_F(DictTest, ByteOrderMarkIsReadAsAbsent)
{
   ASSERT_TRUE(LoadFile("\xEF\xBB\xBFk = \"caf\xc3\xa9\"\n",
                        STRING_ENCODING_ISO_8859_1));
   EXPECT_EQ(Dictionary_GetEncoding(dict), STRING_ENCODING_UTF8);
   EXPECT_STREQ(GetStr(dict, "k"), "caf\xc3\xa9");
}

TEST_F(DictTest, EncodingDeclarationConvertsAllValues)
{
   ASSERT_TRUE(Load("before = \"\x80\"\n"
                    ".encoding = \"windows-1252\"\n"
                    "after = \"\xe9\"\n"));
   EXPECT_EQ(Dictionary_GetEncoding(dict), STRING_ENCODING_WINDOWS_1252);
   EXPECT_STREQ(GetStr(dict, "before"), "\xe2\x82\xac");
   EXPECT_STREQ(GetStr(dict, "after"), "\xc3\xa9");

   /* The same declaration again changes nothing; another one is an error. */
   EXPECT_TRUE(Load("config.encoding = \"windows-1252\"\nmore = \"\xe9\"\n",
                    TRUE));
   EXPECT_STREQ(GetStr(dict, "before"), "\xe2\x82\xac");
   EXPECT_STREQ(GetStr(dict, "more"), "\xc3\xa9");
   EXPECT_FALSE(Load(".Encoding = \"UTF-8\"\n", TRUE));
   EXPECT_EQ(MsgIds(msgs),
             std::vector<std::string>{"msg.dictionary.hasEncodingNoFile"});
}

TEST_F(DictTest, EncodingErrors)
{
   EXPECT_FALSE(Load(".encoding = \"no-such-encoding\"\nk = 1\n"));
   EXPECT_EQ(MsgIds(msgs),
             std::vector<std::string>{"msg.dictionary.unknownEncodingNoFile"});
   EXPECT_TRUE(Dictionary_IsDefined(dict, "k"));

   MsgList_Free(msgs);
   msgs = nullptr;
   EXPECT_FALSE(LoadFile("k = \"\xff\xfe\"\n"));
   EXPECT_EQ(MsgIds(msgs),
             (std::vector<std::string>{"msg.dictionary.badEncodedInputNoLine",
                                       "msg.dictionary.badDefaultEncoding"}));

   MsgList_Free(msgs);
   msgs = nullptr;
   EXPECT_FALSE(Load(".encoding = \"UTF-8\"\nk = \"\xff\"\n"));
   EXPECT_EQ(MsgIds(msgs),
             std::vector<std::string>{"msg.dictionary.badEncodedInputNoFile"});
}

/*
 * A value is a string of bytes with one NUL at its end whatever the
 * declared encoding: a wide encoding's values are measured by their bytes,
 * never read up to a wide NUL past their block.
 */
TEST_F(DictTest, WideEncodingValuesAreMeasuredByTheirBytes)
{
   const struct {
      const char *encoding;
      const char *value;      /* as written in the file */
      const char *want;       /* nullptr: refused as not valid */
   } cases[] = {
      { "UTF-16LE", "\xac\x20", "\xe2\x82\xac" },
      { "UTF-16BE", "\x20\xac", "\xe2\x82\xac" },
      { "UTF-16LE", "abc", nullptr },
      { "UTF-32LE", "abc", nullptr },
      { "UTF-32BE", "a", nullptr },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.encoding) + " " + c.value);
      Dictionary_Clear(dict);
      MsgList_Free(msgs);
      msgs = nullptr;
      Bool ok = LoadFile(std::string(".encoding = \"") + c.encoding + "\"\nk = \"" +
                         c.value + "\"\n", STRING_ENCODING_DEFAULT);
      if (c.want != nullptr) {
         EXPECT_TRUE(ok);
         EXPECT_STREQ(GetStr(dict, "k", ""), c.want);
      } else {
         EXPECT_FALSE(ok);
         EXPECT_EQ(MsgIds(msgs), std::vector<std::string>{"msg.dictionary.badEncodedInput"});
      }
   }
}

/*
 * Names in the encoding table that the C library's converter cannot
 * convert are refused where the file declares them, with the message of
 * an unsupported encoding, instead of ending the process at the first
 * value.
 */
TEST(DictEncodingBackEnd, NamesTheConverterLacksAreRefused)
{
   for (const char *name : {"KS_C_5601-1987", "Windows-720"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(RunInChild([name]() -> std::string {
                   CodeSet_DontUseIcu();
                   Dictionary *dict = Dictionary_New();
                   MsgList *msgs = nullptr;
                   std::string text = std::string(".encoding = \"") + name +
                                      "\"\nk = \"v\"\n";
                   Bool ok = Dictionary_LoadFromString(dict, text.c_str(), FALSE, &msgs);
                   std::string ids;
                   for (const std::string &id : MsgIds(msgs)) {
                      ids += id + " ";
                   }
                   MsgList_Free(msgs);
                   Dictionary_Destroy(dict);
                   return std::string(ok ? "loaded " : "refused ") + ids;
                }),
                "refused msg.dictionary.unknownEncodingNoFile ");
   }
}

TEST_F(DictTest, UnknownMetavariableIsDropped)
{
   ASSERT_TRUE(Load(".other = 1\nk = 2\n"));
   EXPECT_FALSE(Dictionary_IsDefined(dict, ".other"));
   EXPECT_EQ(Dictionary_Count(dict), 1u);
}

TEST_F(DictTest, LoadFileErrors)
{
   EXPECT_FALSE(Dictionary_Load(dict, "/nonexistent/dir/config", &msgs));
   EXPECT_EQ(MsgIds(msgs),
             std::vector<std::string>{"msg.dictionary.load.openFailed"});

   MsgList_Free(msgs);
   msgs = nullptr;
   ASSERT_TRUE(Load("kept = 1\n"));
   EXPECT_FALSE(Dictionary_Load(dict, "/tmp", &msgs));
   EXPECT_EQ(MsgIds(msgs),
             std::vector<std::string>{"msg.dictionary.load.isDirectory"});
   EXPECT_TRUE(Dictionary_IsDefined(dict, "kept"));

   EXPECT_TRUE(Dictionary_Load(dict, nullptr, nullptr));
   EXPECT_FALSE(Dictionary_IsDefined(dict, "kept"));
}

/*
 * Text to value: one row per text, type and default, with the value and the
 * message (if any) that the conversion gives.
 */
struct ParseRow {
   const char *text;
   int type;
   int64 def;
   int64 expect;
   const char *msgId;
};

static int64
ParsedAs(int type, const DictionaryValue &v)
{
   switch (type) {
   case DICT_TYPE_BOOL: return v.b;
   case DICT_TYPE_INT:
   case DICT_TYPE_TRISTATE: return v.i;
   default: return v.i64;
   }
}

TEST(DictParseValue, Table)
{
   const ParseRow rows[] = {
      {"", DICT_TYPE_BOOL, FALSE, TRUE, nullptr},
      {"YES", DICT_TYPE_BOOL, FALSE, TRUE, nullptr},
      {"On", DICT_TYPE_BOOL, FALSE, TRUE, nullptr},
      {"1", DICT_TYPE_BOOL, FALSE, TRUE, nullptr},
      {"0", DICT_TYPE_BOOL, TRUE, FALSE, nullptr},
      {"off", DICT_TYPE_BOOL, TRUE, FALSE, nullptr},
      {"F", DICT_TYPE_BOOL, TRUE, FALSE, nullptr},
      {"2", DICT_TYPE_BOOL, TRUE, TRUE, "msg.dictionary.notBoolean"},
      {"AUTO", DICT_TYPE_TRISTATE, 1, -1, nullptr},
      {"dontcare", DICT_TYPE_TRISTATE, 1, -1, nullptr},
      {"yes", DICT_TYPE_TRISTATE, -1, 1, nullptr},
      {"maybe", DICT_TYPE_TRISTATE, -1, -1, "msg.dictionary.notTristate"},
      {"0x10", DICT_TYPE_INT, 5, 16, nullptr},
      {"010", DICT_TYPE_INT, 5, 8, nullptr},
      {"-7", DICT_TYPE_INT, 5, -7, nullptr},
      {"4294967295", DICT_TYPE_INT, 5, -1, nullptr},
      {"18446744073709551615", DICT_TYPE_INT, 5, -1, nullptr},
      {"", DICT_TYPE_INT, 5, 0, nullptr},
      {"12abc", DICT_TYPE_INT, 5, 5, "msg.dictionary.notInteger"},
      {"abc", DICT_TYPE_INT, 5, 5, "msg.dictionary.notInteger"},
      {"99999999999999999999", DICT_TYPE_INT, 5, 5,
       "msg.dictionary.integerOutOfRange"},
      {"-1", DICT_TYPE_INT64, 5, -1, nullptr},
      {"0x7fffffffffffffff", DICT_TYPE_INT64, 5, INT64_MAX, nullptr},
      {"1k", DICT_TYPE_INT64, 5, 5, "msg.dictionary.notInteger64"},
      {"99999999999999999999", DICT_TYPE_INT64, 5, 5,
       "msg.dictionary.integer64OutOfRange"},
   };

   for (const ParseRow &r : rows) {
      DictionaryValue v;
      MsgList *m = nullptr;
      Bool b = (Bool)r.def;
      int32 i = (int32)r.def;
      int64 i64 = r.def;
      const void *def = r.type == DICT_TYPE_BOOL ? (const void *)&b
                      : r.type == DICT_TYPE_INT64 ? (const void *)&i64
                                                  : (const void *)&i;

      v.raw = 0;
      DictionaryParseValue("n", r.text, r.type, def, &v, &m);
      EXPECT_EQ(ParsedAs(r.type, v), r.expect) << r.text << " type " << r.type;
      if (r.msgId == nullptr) {
         EXPECT_EQ(m, nullptr) << r.text;
      } else {
         EXPECT_EQ(MsgIds(m), std::vector<std::string>{r.msgId}) << r.text;
      }
      MsgList_Free(m);
   }
}

TEST(DictParseValue, MessagesNameTheValueUsed)
{
   struct {
      const char *text;
      int type;
      const char *message;
   } rows[] = {
      {"2", DICT_TYPE_BOOL, "Value \"2\" for variable \"n\" is not a valid "
       "boolean value. Using value \"TRUE\".\n"},
      {"maybe", DICT_TYPE_TRISTATE, "Value \"maybe\" for variable \"n\" is "
       "not a valid tristate value. Using value \"default\".\n"},
      {"9x", DICT_TYPE_INT, "Value \"9x\" for variable \"n\" is not a valid "
       "integer value. Using value \"-1\".\n"},
   };
   Bool b = TRUE;
   int32 i = -1;

   for (const auto &r : rows) {
      DictionaryValue v;
      MsgList *m = nullptr;

      DictionaryParseValue("n", r.text, r.type,
                           r.type == DICT_TYPE_BOOL ? (const void *)&b
                                                    : (const void *)&i,
                           &v, &m);
      EXPECT_EQ(MsgText(m), r.message);
      MsgList_Free(m);
   }

   DictionaryValue v;
   MsgList *m = nullptr;
   double d = 1.5;
   DictionaryParseValue("n", "0.25", DICT_TYPE_DOUBLE, &d, &v, &m);
   EXPECT_EQ(v.d, 0.25);
   DictionaryParseValue("n", "1e999", DICT_TYPE_DOUBLE, &d, &v, &m);
   EXPECT_EQ(v.d, 1.5);
   DictionaryParseValue("n", "2.5x", DICT_TYPE_DOUBLE, &d, &v, &m);
   EXPECT_EQ(v.d, 1.5);
   EXPECT_EQ(MsgIds(m), (std::vector<std::string>{
                           "msg.dictionary.doubleOutOfRange",
                           "msg.dictionary.notFloat"}));
   MsgList_Free(m);
}

TEST_F(DictTest, TypedLookupTypesTheEntryOnce)
{
   ASSERT_TRUE(Load("n = 0x10\nflag = on\ntri = auto\n"));
   int32 def = 3;
   EXPECT_EQ(*(const int32 *)Dictionary_Get(dict, &def, DICT_TYPE_INT, "N"), 16);
   EXPECT_EQ(Dictionary_GetIntFmt(dict, 9, "%s", "n"), 16);
   EXPECT_TRUE(Dictionary_GetBoolFmt(dict, FALSE, "flag"));
   int32 triDef = 1;
   EXPECT_EQ(*(const int32 *)Dictionary_Get(dict, &triDef, DICT_TYPE_TRISTATE,
                                            "tri"), -1);

   /* Read with another type, the entry keeps its own and answers sanely. */
   EXPECT_STREQ(GetStr(dict, "n"), "16");
   EXPECT_STREQ(Dictionary_GetAsString(dict, "flag"), "TRUE");
}

TEST_F(DictTest, DefaultsAreRemembered)
{
   ASSERT_TRUE(Load("k = 1\n"));

   /* Trivial defaults create nothing. */
   EXPECT_EQ(GetStr(dict, "absent"), nullptr);
   EXPECT_FALSE(Dictionary_GetBoolFmt(dict, FALSE, "b"));
   EXPECT_TRUE(Dictionary_GetBoolFmt(dict, TRUE, "b"));
   EXPECT_EQ(Dictionary_GetIntFmt(dict, -1, "i"), -1);
   EXPECT_FALSE(Dictionary_IsDefined(dict, "absent"));
   EXPECT_FALSE(Dictionary_IsDefined(dict, "b"));
   EXPECT_FALSE(Dictionary_IsDefined(dict, "i"));

   EXPECT_STREQ(GetStr(dict, "s", "x"), "x");
   EXPECT_STREQ(GetStr(dict, "S", "y"), "x");
   EXPECT_EQ(Dictionary_GetIntFmt(dict, 7, "i"), 7);
   EXPECT_EQ(Dictionary_GetIntFmt(dict, 8, "i"), 7);
   EXPECT_EQ(Dictionary_GetInt64Fmt(dict, 1LL << 40, "big"), 1LL << 40);
   EXPECT_EQ(Dictionary_GetDoubleFmt(dict, 2.5, "d"), 2.5);
   EXPECT_EQ(Dictionary_GetDoubleFmt(dict, 3.5, "d"), 2.5);

   EXPECT_TRUE(Dictionary_IsDefined(dict, "s"));
   EXPECT_TRUE(Dictionary_NotDefined(dict, "s"));
   EXPECT_FALSE(Dictionary_NotDefined(dict, "k"));
   EXPECT_EQ(Dictionary_Count(dict), 1u);
   EXPECT_FALSE(Dictionary_IsModified(dict));

   char *copy = Dictionary_GetStringFmt(dict, "z", "s");
   EXPECT_STREQ(copy, "x");
   free(copy);
   EXPECT_EQ(Dictionary_GetStringFmt(dict, nullptr, "nothing"), nullptr);
}

TEST_F(DictTest, ClassChecksHideTheOtherClass)
{
   Dictionary_PutStringProtectedFmt(dict, "secret", "p");
   Dictionary_PutIntPlainFmt(dict, 4, "n");
   dict->checkClasses = TRUE;

   EXPECT_STREQ(GetStr(dict, "p", "dflt"), "dflt");
   EXPECT_EQ(Dictionary_GetAsString(dict, "p"), nullptr);
   EXPECT_STREQ(Dictionary_GetAsStringProtected(dict, "p"), "secret");
   EXPECT_EQ(Dictionary_GetIntProtectedFmt(dict, 9, "n"), 9);
   EXPECT_EQ(Dictionary_GetIntPlainFmt(dict, 9, "n"), 4);
   EXPECT_EQ(Dictionary_Count(dict), 2u);

   /* Nothing was remembered under a hidden name. */
   EXPECT_TRUE(Dictionary_Unset(dict, "p"));
   EXPECT_FALSE(Dictionary_IsDefined(dict, "p"));
}

TEST_F(DictTest, HasPrefixAndCase)
{
   ASSERT_TRUE(Load("Log.FileName = a\n"));
   EXPECT_TRUE(Dictionary_HasPrefix(dict, "log."));
   EXPECT_FALSE(Dictionary_HasPrefix(dict, "logx"));

   Dictionary *exact = Dictionary_Create(16, TRUE);
   ASSERT_TRUE(Dictionary_LoadFromString(exact, "Key = 1\nkey = 2\n", FALSE,
                                         nullptr));
   EXPECT_STREQ(GetStr(exact, "Key"), "1");
   EXPECT_STREQ(GetStr(exact, "key"), "2");
   Dictionary_Destroy(exact);
}

} // namespace
