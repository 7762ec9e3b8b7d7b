/*
 * test_helpLink.cpp --
 *
 *    Help links: the topic table, the links with and without parameters,
 *    redirects, parameter values and their escaping. Redirects and values
 *    are process wide, so the cases that change them run in forked
 *    children.
 */

#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>
#include <string>

#include "helpLinkInt.h"
#include "logCapture.h"
#include "posixTestUtil.h"
#include "productState.h"
#include "testFiles.h"

static const std::string kBase = "https://kb.tessil.com/info?id=";

TEST(HelpLink, EveryTopicGivesItsLink)
{
   /* Topic, and whether it carries the build. */
   static const struct {
      uint32 topic;
      bool build;
   } topics[] = {
      {2, 0},    {4, 0},    {5, 1},    {7, 1},    {10, 0},   {829, 1},
      {19, 0},   {128, 0},  {27, 1},   {34, 0},   {846, 0},  {154, 0},
      {43, 0},   {46, 0},   {98, 0},   {99, 1},   {860, 0},  {1421, 0},
      {1148, 0}, {1150, 0}, {151, 0},  {1148, 0}, {1150, 0}, {152, 0},
      {161, 0},  {1075, 1}, {238, 1},  {1071, 0}, {1361, 1}, {448, 0},
      {754, 0},  {707, 0},  {708, 1},  {847, 1},  {1056, 0}, {1076, 0},
      {1077, 0}, {1078, 0}, {724, 1},  {1393, 0}, {549, 0},  {1392, 0},
      {828, 0},  {1070, 0},
   };
   ASSERT_EQ(HelpLinkNumTopics, ARRAYSIZE(topics));
   for (size_t i = 0; i < ARRAYSIZE(topics); i++) {
      uint32 t = topics[i].topic;
      EXPECT_EQ(HelpLinkTopics[i].topic, t);
      std::string plain = kBase + std::to_string(t);
      EXPECT_EQ(TakeStr(URL_Get(t, FALSE)), plain);
      EXPECT_EQ(TakeStr(URL_Get(t, TRUE)),
                plain + (topics[i].build ? "&build=" + std::string("00000000")
                                         : ""));
   }
   EXPECT_EQ(TakeStr(URL_Get(0, TRUE)), "<null>");
   EXPECT_EQ(TakeStr(URL_Get(3, TRUE)), "<null>");
   EXPECT_EQ(TakeStr(URL_Get(0xFFFFFFFF, FALSE)), "<null>");
}

TEST(HelpLink, BuildParameterDefaultsToTheProductBuild)
{
   std::string result = RunInChild([]() -> std::string {
      URL_Exit(); /* forget a default taken before the fork */
      ProductState_Deserialize("buildnumber=4321;");
      std::string link = TakeStr(URL_Get(5, TRUE));
      CHILD_CHECK(std::regex_match(link, std::regex(".*&build=[0-9]{8}")), link);
      CHILD_CHECK(link == kBase + "5&build=00004321", link);
      /* The default, once taken, stays until the value changes. */
      URL_SetParam(URL_PARAM_BUILD, "a b/c");
      link = TakeStr(URL_Get(5, TRUE));
      CHILD_CHECK(link == kBase + "5&build=a%20b%2fc", link);
      URL_SetParam(URL_PARAM_BUILD, NULL);
      link = TakeStr(URL_Get(7, TRUE));
      CHILD_CHECK(link == kBase + "7&build=00004321", link);
      /* Topic 5 selects only the build. */
      URL_SetParam(URL_PARAM_LOG_FILE, "/tmp/x.log");
      URL_SetParam(URL_PARAM_CORE_LOCATION, "/tmp");
      link = TakeStr(URL_Get(5, TRUE));
      CHILD_CHECK(link == kBase + "5&build=00004321", link);
      URL_Exit();
      ProductState_Deserialize("buildnumber=99;");
      link = TakeStr(URL_Get(5, TRUE));
      CHILD_CHECK(link == kBase + "5&build=00004321", "build set twice: " + link);
      return "";
   });
   EXPECT_EQ(result, "");
}

TEST(HelpLink, Redirects)
{
   std::string result = RunInChild([]() -> std::string {
      LogCapture log;
      CHILD_CHECK(log.AttachAlone(), "attach");

      CHILD_CHECK(URL_SetRedirect(4, 7), "redirect 4");
      std::string link = TakeStr(URL_Get(4, FALSE));
      CHILD_CHECK(link == kBase + "7", link);
      /* The redirect keeps the parameters of the topic asked for. */
      CHILD_CHECK(TakeStr(URL_Get(4, TRUE)) == kBase + "7", "params of 4");

      CHILD_CHECK(URL_SetRedirect(1148, 9), "redirect 1148");
      size_t redirected = 0;
      for (size_t i = 0; i < HelpLinkNumTopics; i++) {
         if (HelpLinkTopics[i].topic == 1148) {
            redirected += HelpLinkTopics[i].redirect == 9;
         }
      }
      CHILD_CHECK(redirected == 2, std::to_string(redirected));
      CHILD_CHECK(TakeStr(URL_Get(1148, FALSE)) == kBase + "9", "1148");

      CHILD_CHECK(URL_SetRedirect(4, 0), "undo");
      CHILD_CHECK(TakeStr(URL_Get(4, FALSE)) == kBase + "4", "undone");

      CHILD_CHECK(!URL_SetRedirect(0, 5), "topic 0");
      CHILD_CHECK(log.Matching("URL_SetRedirect: Invalid ID 0.\n").size() == 1,
                  log.All());
      CHILD_CHECK(!URL_SetRedirect(3, 5), "topic 3");
      CHILD_CHECK(log.Matching("URL_SetRedirect: ID 3 doesn't exist.\n").size()
                     == 1, log.All());
      return "";
   });
   EXPECT_EQ(result, "");
}

TEST(HelpLink, Escape)
{
   static const struct {
      const char *text;
      size_t size;
      const char *want;
   } cases[] = {
      {"a b/c", 64, "a%20b%2fc"},
      {"AZaz09", 64, "AZaz09"},
      {"-_.~", 64, "%2d%5f%2e%7e"},
      {"\xc3\xa9", 64, "%c3%a9"},
      {"", 64, ""},
      {"abc", 4, ""},
      {"abc", 5, "a"},
      {"a b", 6, "a%20"},
      {"a b", 7, "a%20"},
      {"a bc", 9, "a%20b"},
      {"a bc", 10, "a%20bc"},
   };
   for (const auto &c : cases) {
      char buf[72];
      memset(buf, 'x', sizeof buf);
      URLEscape(c.text, buf, c.size);
      EXPECT_STREQ(buf, c.want) << c.text << " in " << c.size;
      EXPECT_EQ(buf[c.size], 'x') << "wrote past " << c.size;
   }
   char one = 'x';
   URLEscape("abc", &one, 0);
   EXPECT_EQ(one, 'x');
}

TEST(HelpLink, LongValuesAreCut)
{
   std::string result = RunInChild([]() -> std::string {
      std::string longValue(5000, ' ');
      URL_SetParam(URL_PARAM_BUILD, longValue.c_str());
      std::string link = TakeStr(URL_Get(5, TRUE));
      std::string want = kBase + "5&build=";
      for (int i = 0; i < 340; i++) {
         want += "%20";
      }
      CHILD_CHECK(link == want, std::to_string(link.size()));
      return "";
   });
   EXPECT_EQ(result, "");
}
