#include <gtest/gtest.h>
#include <string>

#include "log.h"
#include "msgList.h"
#include "uncheckedFormat.h"

namespace {

std::string
ToString(const MsgList *list)
{
   char *s = MsgList_ToString(list);
   if (s == NULL) {
      return "<null>";
   }
   std::string r(s);
   free(s);
   return r;
}

}  // namespace

TEST(MsgList, NewestFirst)
{
   MsgList *list = NULL;

   EXPECT_FALSE(MsgList_HasMessages(list));
   EXPECT_EQ(ToString(list), "<null>");
   EXPECT_EQ(MsgList_FirstMsgId(list), nullptr);

   MsgList_Append(&list, "@&!*@*@(msg.a)A %d", 5);
   MsgList_Append(&list, "@&!*@*@(msg.b)B");
   ASSERT_TRUE(MsgList_HasMessages(list));
   EXPECT_STREQ(list->id, "msg.b");
   EXPECT_STREQ(list->next->format, "A %d");
   EXPECT_EQ(list->next->numArgs, 1u);
   EXPECT_EQ(ToString(list), "B\nA 5\n");
   EXPECT_STREQ(MsgList_FirstMsgId(list), "msg.a");

   /* A text ending in a line feed gets no second one. */
   MsgList_Append(&list, "@&!*@*@(msg.c)C %s\n", "x");
   EXPECT_EQ(ToString(list), "C x\nB\nA 5\n");
   MsgList_Free(list);
}

TEST(MsgList, TextWithoutId)
{
   static const char *const texts[] = {
      "plain text 100%",
      "@&!*@*@(msg.unclosed text",
      "@&!*@*(msg.x)short marker",
   };
   for (const char *text : texts) {
      MsgList *list = NULL;
      UNCHECKED_FORMAT_BEGIN
      MsgList_Append(&list, text);
      UNCHECKED_FORMAT_END
      MsgList_AppendStr(&list, text);
      ASSERT_NE(list, nullptr);
      for (MsgList *m = list; m != NULL; m = m->next) {
         EXPECT_STREQ(m->id, "msg.literal") << text;
         EXPECT_STREQ(m->format, "%s");
         EXPECT_EQ(m->numArgs, 1u);
      }
      EXPECT_EQ(ToString(list), std::string(text) + "\n" + text + "\n");
      MsgList_Free(list);
   }

   MsgList *list = MsgList_CreateStr(NULL);
   EXPECT_EQ(ToString(list), "(null)\n");
   MsgList_Free(list);
}

TEST(MsgList, AppendStrKeepsFormat)
{
   MsgList *list = MsgList_CreateStr("@&!*@*@(msg.s)50%% of %d");
   ASSERT_NE(list, nullptr);
   EXPECT_STREQ(list->id, "msg.s");
   EXPECT_STREQ(list->format, "50%% of %d");
   EXPECT_EQ(list->args, nullptr);
   EXPECT_EQ(list->numArgs, 0u);
   /* Without arguments to format against, the text shows as it stands. */
   EXPECT_EQ(ToString(list), "50%% of %d\n");
   MsgList_Free(list);

   list = MsgList_CreateStr("@&!*@*@(msg.t)100%% done");
   EXPECT_EQ(ToString(list), "100% done\n");
   MsgList_Free(list);
}

TEST(MsgList, NullListAddress)
{
   MsgList_Append(NULL, "@&!*@*@(msg.a)A %d", 1);
   MsgList_Append(NULL, "no id");
   MsgList_AppendStr(NULL, "@&!*@*@(msg.a)A");
   MsgList_AppendList(NULL, MsgList_Create("@&!*@*@(msg.x)freed"));
}

TEST(MsgList, AppendListCopyAndFree)
{
   MsgList *first = MsgList_Create("@&!*@*@(msg.one)one %s", "1");
   MsgList *second = MsgList_Create("@&!*@*@(msg.two)two");
   MsgList_Append(&second, "@&!*@*@(msg.three)three %d", 3);

   MsgList_AppendList(&first, second);
   EXPECT_EQ(ToString(first), "three 3\ntwo\none 1\n");
   EXPECT_STREQ(MsgList_FirstMsgId(first), "msg.one");

   /* Appending an empty list changes nothing. */
   MsgList_AppendList(&first, NULL);
   EXPECT_EQ(ToString(first), "three 3\ntwo\none 1\n");

   MsgList *copy = MsgList_Copy(first);
   MsgList_Free(first);
   EXPECT_EQ(ToString(copy), "three 3\ntwo\none 1\n");
   EXPECT_STREQ(MsgList_FirstMsgId(copy), "msg.one");
   MsgList_Free(copy);

   /* Appending to an empty list moves the whole list. */
   MsgList *empty = NULL;
   MsgList_AppendList(&empty, MsgList_Create("@&!*@*@(msg.x)x"));
   EXPECT_EQ(ToString(empty), "x\n");
   MsgList_Free(empty);
}

TEST(MsgList, Log)
{
   MsgList *list = MsgList_Create("@&!*@*@(msg.a)A %d", 5);
   MsgList_Append(&list, "@&!*@*@(msg.b)B\n");

   Log_SetModuleStderrLevel(0, LOG_LEVEL_INFO);   /* log lines to stderr */
   testing::internal::CaptureStderr();
   MsgList_Log(list);
   std::string out = testing::internal::GetCapturedStderr();
   EXPECT_NE(out.find("[msg.b] B\n"), std::string::npos) << out;
   EXPECT_NE(out.find("[msg.a] A 5\n"), std::string::npos) << out;
   MsgList_Free(list);
}

TEST(MsgListDeathTest, BadFormatPanics)
{
   MsgList *list = NULL;
   /* The wrong format is the point of the case. */
   UNCHECKED_FORMAT_BEGIN
   EXPECT_EXIT(MsgList_Append(&list, "@&!*@*@(msg.bad)%1$s %1$d", "x"),
               testing::ExitedWithCode(255),
               "MsgList_VAppend error: MsgFmtGetArg1: incompatible specifiers "
               "for argument 1, old type 6, new type 1, pos \"1\", type \"d\"\n"
               "format <%1\\$s %1\\$d>\n");
   UNCHECKED_FORMAT_END
}
