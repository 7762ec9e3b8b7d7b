/*
 * Line grammar, escapes and the written form of lines.
 */

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>

#include "dictionary.h"
#include "dynbuf.h"
#include "paramName.h"

namespace {

struct ParseCase {
   const char *input;
   bool isEntry;
   const char *name;
   std::string value;
};

class DictLLParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DictLLParse, Line)
{
   const ParseCase &c = GetParam();
   std::string in(c.input);
   char *line, *name, *value;
   const char *next = DictLL_ParseLine(in.data(), in.size(), &line, &name,
                                       &value);

   EXPECT_EQ(next, in.data() + in.size());
   ASSERT_NE(line, nullptr);
   EXPECT_STREQ(line, c.input);
   if (c.isEntry) {
      ASSERT_NE(name, nullptr) << c.input;
      EXPECT_STREQ(name, c.name);
      EXPECT_EQ(std::string(value), c.value);
   } else {
      EXPECT_EQ(name, nullptr) << c.input;
      EXPECT_EQ(value, nullptr);
   }
   free(line);
   free(name);
   free(value);
}

INSTANTIATE_TEST_SUITE_P(
   Grammar, DictLLParse,
   ::testing::Values(
      ParseCase{"a = \"x\" # note", true, "a", "x"},
      ParseCase{"a = x#y", true, "a", "x"},
      ParseCase{"a = \"x#y\"", true, "a", "x#y"},
      ParseCase{"a=", true, "a", ""},
      ParseCase{"a = \"\"", true, "a", ""},
      ParseCase{"  \tname.x\t=\t  v  ", true, "name.x", "v"},
      ParseCase{"a = x\"y", true, "a", "x\"y"},
      ParseCase{"a = \"x|22y\"", true, "a", "x\"y"},
      ParseCase{"a = \"x|2\"", true, "a", "x|2"},
      ParseCase{"a = \"|41|61\"", true, "a", "Aa"},
      ParseCase{"a = |7c|7C|zz", true, "a", "||" "|zz"},
      ParseCase{"a = b=c|d", true, "a", "b=c|d"},
      ParseCase{"a = \"x", false, nullptr, ""},
      ParseCase{"= x", false, nullptr, ""},
      ParseCase{"a x", false, nullptr, ""},
      ParseCase{"a = \"x\" y", false, nullptr, ""},
      ParseCase{"a = x y", false, nullptr, ""},
      ParseCase{"# comment = \"1\"", false, nullptr, ""},
      ParseCase{"   ", false, nullptr, ""}),
                         PARAM_NAME_FROM(input));

TEST(DictLL, ParseLineStopsAtFirstLF)
{
   const char text[] = "a = 1\nb = 2";
   char *line, *name, *value;
   const char *next = DictLL_ParseLine(text, sizeof text - 1, &line, &name,
                                       &value);

   EXPECT_EQ(next, text + 6);
   EXPECT_STREQ(line, "a = 1");
   EXPECT_STREQ(name, "a");
   EXPECT_STREQ(value, "1");
   free(line);
   free(name);
   free(value);

   EXPECT_EQ(DictLL_ParseLine(text, 0, &line, &name, &value), nullptr);
   EXPECT_EQ(line, nullptr);
   EXPECT_EQ(name, nullptr);
   EXPECT_EQ(value, nullptr);
}

TEST(DictLL, FormatLineEscapes)
{
   struct {
      const char *name;
      const char *value;
      const char *written;
   } cases[] = {
      {"k", "a\"b|c", "k = \"a|22b|7Cc\"\n"},
      {"timeout", "30", "timeout = \"30\"\n"},
      {"t", "a\tb\x01\x7f\n\xc3\xa9", "t = \"a\tb|01|7F|0A\xc3\xa9\"\n"},
      {"e", "", "e = \"\"\n"},
      {nullptr, "# raw line", "# raw line\n"},
      {nullptr, "", "\n"},
   };

   for (const auto &c : cases) {
      DynBuf buf;

      DynBuf_Init(&buf);
      ASSERT_TRUE(DictLL_FormatLine(&buf, c.name, c.value));
      EXPECT_EQ(std::string((const char *)buf.data, buf.size), c.written);
      DynBuf_Destroy(&buf);
   }
}

/* Every byte a value can hold survives formatting and parsing again. */
TEST(DictLL, FormatThenParseGivesTheValueBack)
{
   std::string value;

   for (int c = 1; c < 256; c++) {
      value.push_back((char)c);
   }
   DynBuf buf;
   DynBuf_Init(&buf);
   ASSERT_TRUE(DictLL_FormatLine(&buf, "all", value.c_str()));

   char *line, *name, *parsed;
   DictLL_ParseLine((const char *)buf.data, buf.size, &line, &name, &parsed);
   ASSERT_NE(parsed, nullptr);
   EXPECT_EQ(std::string(parsed), value);
   free(line);
   free(name);
   free(parsed);
   DynBuf_Destroy(&buf);
}

TEST(DictLL, ReadLineEndings)
{
   static char text[] = "a = 1\r\nb = 2\rc\n\nlast = 3";
   FILE *f = fmemopen(text, sizeof text - 1, "r");
   const char *lines[] = {"a = 1", "b = 2", "c", "", "last = 3"};
   char *line, *name, *value;

   ASSERT_NE(f, nullptr);
   for (const char *expect : lines) {
      ASSERT_EQ(DictLL_ReadLine(f, &line, &name, &value), 2);
      EXPECT_STREQ(line, expect);
      free(line);
      free(name);
      free(value);
   }
   EXPECT_EQ(DictLL_ReadLine(f, &line, &name, &value), 1);
   fclose(f);
}

TEST(DictLL, SkipBOM)
{
   static char withBOM[] = "\xEF\xBB\xBF" "a = 1\n";
   static char without[] = "\xEF\xBB" "a = 1\n";
   char *line, *name, *value;

   FILE *f = fmemopen(withBOM, sizeof withBOM - 1, "r");
   EXPECT_TRUE(DictLL_SkipBOM(f));
   ASSERT_EQ(DictLL_ReadLine(f, &line, &name, &value), 2);
   EXPECT_STREQ(name, "a");
   free(line);
   free(name);
   free(value);
   fclose(f);

   f = fmemopen(without, sizeof without - 1, "r");
   EXPECT_FALSE(DictLL_SkipBOM(f));
   ASSERT_EQ(DictLL_ReadLine(f, &line, &name, &value), 2);
   EXPECT_STREQ(line, "\xEF\xBB" "a = 1");
   free(line);
   free(name);
   free(value);
   fclose(f);

   EXPECT_FALSE(DictLL_SkipBOM(stdin));
}

TEST(DictLL, WriteLine)
{
   char *mem = nullptr;
   size_t size = 0;
   FILE *f = open_memstream(&mem, &size);

   ASSERT_TRUE(DictLL_WriteLine(f, "k", "v|"));
   ASSERT_TRUE(DictLL_WriteLine(f, nullptr, "# c"));
   fclose(f);
   EXPECT_EQ(std::string(mem, size), "k = \"v|7C\"\n# c\n");
   free(mem);
}

} // namespace
