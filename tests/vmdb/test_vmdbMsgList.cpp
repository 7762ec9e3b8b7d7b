/*
 * test_vmdbMsgList.cpp --
 *
 *    Message lists stored as database subtrees and read back, the texts
 *    of question answers, subtree comparison and copying between
 *    contexts, and the dumps that walk a subtree.
 */

#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "err.h"
#include "logCapture.h"
#include "posixTestUtil.h"
#include "vmdbCtxTest.h"
#include "vmdbDebug.h"
#include "vmdbMsgList.h"
#include "vmdbMsgListSchema.h"
#include "vthread.h"

namespace {

// Stores message lists, question answers and small subtrees through a context and checks what the
// helpers read back, copy, compare or print. The fixture declares the question schema and makes
// /q/ the current path, which the message list and choice helpers work relative to. Store writes a
// list as single values, so a test can create forms that VmdbUtil_SetMsgList would not write, and
// Current and StoredMessages then show whether a helper left the path and the stored elements as
// they should be.
class VmdbMsgListTest : public VmdbCtxFixture {
protected:
   void SetUp() override
   {
      // The base fixture has to run first, since the database and the context used on the next
      // lines come from it.
      VmdbCtxFixture::SetUp();
      ASSERT_EQ(DeclareQuestionSchema(db), 0);
      ASSERT_EQ(Vmdb_SetCurrentPath(ctx, "/q/"), 0);
   }

   // A helper may move the current path while it works but has to restore it, also when it fails.
   // Tests compare the result with /q/ after both outcomes.
   std::string Current()
   {
      char buf[VMDB_MAX_PATH];
      EXPECT_EQ(Vmdb_GetCurrentPath(ctx, buf), 0);
      return buf;
   }

   uint32 StoredMessages()
   {
      uint32 n = 0;
      EXPECT_EQ(Vmdb_CountArrayElements(ctx, "/q/msgList/#", &n), 0);
      return n;
   }

   /* A list stored as tuples: "relative path=value" below /q/msgList/. */
   void Store(const std::vector<std::string> &sets)
   {
      for (const std::string &s : sets) {
         // The text is split at the first equals sign, so a value may contain further ones.
         size_t eq = s.find('=');
         ASSERT_EQ(Vmdb_Set(ctx, ("/q/msgList/" + s.substr(0, eq)).c_str(),
                            s.substr(eq + 1).c_str()),
                   0)
            << s;
      }
   }
};

/* Messages and the order of their ids. */
std::vector<std::string>
Ids(const MsgList *list)
{
   std::vector<std::string> ids;
   for (const MsgList *m = list; m != NULL; m = m->next) {
      ids.push_back(m->id);
   }
   return ids;
}

} // namespace


TEST_F(VmdbMsgListTest, ListsSurviveTheRoundTrip)
{
   MsgList *list = NULL;
   MsgList_Append(&list, "@&!*@*@(msg.one)One %d %s\n", -5, "text");
   // The negative value needs more than 32 bits, so it would come back changed if it were stored
   // as a 32-bit integer.
   MsgList_Append(&list, "@&!*@*@(msg.two)Two %lld %.2f %p\n", -(1LL << 40), 2.5,
                  (void *)0x1234);
   MsgList_Append(&list, "@&!*@*@(msg.three)Three: %s\n", Err_ErrnoToString(ENOENT));
   MsgList_Append(&list, "@&!*@*@(msg.none)No arguments\n");
   ASSERT_EQ(VmdbUtil_SetMsgList(ctx, list), 0);
   EXPECT_EQ(Current(), "/q/");
   EXPECT_EQ(StoredMessages(), 4u);

   MsgList *back = NULL;
   ASSERT_EQ(VmdbUtil_AllocGetMsgList(ctx, &back), 0);
   EXPECT_EQ(Current(), "/q/");
   // The order of the ids is compared as well as the formatted text, since the text alone would
   // not name the message that moved.
   EXPECT_EQ(Ids(back), Ids(list));
   char *want = MsgList_ToString(list);
   char *got = MsgList_ToString(back);
   EXPECT_STREQ(got, want);
   free(want);
   free(got);
   ASSERT_NE(back->next, nullptr);
   // The list is headed by the message appended last, so msg.none comes first and msg.three is the
   // one after it.
   const MsgList *three = back->next;
   ASSERT_EQ(three->numArgs, 1u);
   EXPECT_EQ(three->args[0].type, MSGFMT_TYPE_ERRNO_STRING);
   // The argument comes back as an error number and not merely as the text it had, so its type
   // survives storing.
   EXPECT_EQ(three->args[0].errorCode, ENOENT);
   MsgList_Free(back);

   /* A new list replaces the old one; none removes it. */
   MsgList *one = MsgList_CreateStr("@&!*@*@(msg.only)Only");
   ASSERT_EQ(VmdbUtil_SetMsgList(ctx, one), 0);
   EXPECT_EQ(StoredMessages(), 1u);
   ASSERT_EQ(VmdbUtil_SetMsgList(ctx, NULL), 0);
   EXPECT_EQ(StoredMessages(), 0u);
   // A missing list is no error: the call returns 0 and sets the result to NULL.
   ASSERT_EQ(VmdbUtil_AllocGetMsgList(ctx, &back), 0);
   EXPECT_EQ(back, nullptr);
   MsgList_Free(one);
   MsgList_Free(list);
}


TEST_F(VmdbMsgListTest, ArgumentsWithoutAStoredFormAreRefused)
{
   MsgList *list = MsgList_CreateStr("@&!*@*@(msg.ok)Fine");
   ASSERT_EQ(VmdbUtil_SetMsgList(ctx, list), 0);
   utf16_t wide[] = {'h', 'i', 0};
   // The first argument has a type that can be stored and the second does not, so the refusal
   // comes for a message that is partly acceptable.
   for (int32 type : {MSGFMT_TYPE_WSTRING16, MSGFMT_TYPE_WSTRING32, MSGFMT_TYPE_NONE}) {
      MsgList bad = {};
      MsgFmtArg args[2] = {};
      args[0].type = MSGFMT_TYPE_INT32;
      args[1].type = type;
      args[1].v.string16 = wide;
      bad.id = (char *)"msg.bad";
      bad.format = (char *)"%d %S";
      bad.args = args;
      bad.numArgs = 2;
      // The bad message is second in the list, behind one that could be stored. These structures
      // live on the stack and are not passed to MsgList_Free.
      MsgList first = {&bad, (char *)"msg.first", (char *)"x", NULL, 0};
      EXPECT_EQ(VmdbUtil_SetMsgList(ctx, &first), VMDB_E_NOT_IMPLEMENTED) << type;
      // Nothing may remain after a refusal: neither the first message of this list nor, in the
      // first round, the msg.ok list stored before the loop.
      EXPECT_EQ(StoredMessages(), 0u);
      EXPECT_EQ(Current(), "/q/");
   }
   MsgList_Free(list);
}


TEST_F(VmdbMsgListTest, PositionsDecideTheOrder)
{
   // Element names and positions disagree on purpose: #2 has position 0 and is read first. The
   // argument is likewise found by its index 0, although its element is #9. The type is written in
   // capitals here and in small letters in the next test, and both are accepted.
   Store({"#1/position=1", "#1/msgid=second", "#1/format=b", "#1/numArgs=0",
          "#2/position=0", "#2/msgid=first", "#2/format=a %s", "#2/numArgs=1",
          "#2/argList/#9/index=0", "#2/argList/#9/argType=STRING8",
          "#2/argList/#9/string=s"});
   MsgList *back = NULL;
   ASSERT_EQ(VmdbUtil_AllocGetMsgList(ctx, &back), 0);
   EXPECT_EQ(Ids(back), (std::vector<std::string>{"first", "second"}));
   ASSERT_EQ(back->numArgs, 1u);
   EXPECT_STREQ(back->args[0].v.string8, "s");
   MsgList_Free(back);
}


TEST_F(VmdbMsgListTest, BrokenStoredListsAreRefused)
{
   // A valid list of one message with two arguments. Each case overwrites or adds one value, so
   // the error can come only from that change.
   const std::vector<std::string> good = {
      "#1/position=0",         "#1/msgid=m",         "#1/format=%d %d",
      "#1/numArgs=2",          "#1/argList/#1/index=0", "#1/argList/#1/argType=int32",
      "#1/argList/#1/integer=4", "#1/argList/#2/index=1", "#1/argList/#2/argType=int64",
      "#1/argList/#2/integer=5",
   };
   const struct {
      const char *change;
      VmdbResult expected;
      const char *logged;
   } cases[] = {
      {"#1/position=1", VMDB_E_NOT_FOUND,
       "VmdbUtil_AllocGetMsgList: message index out of bounds (1 vs 1)!\n"},
      {"#1/position=-1", VMDB_E_NOT_FOUND, "message index out of bounds (-1 vs 1)!"},
      {"#1/argList/#2/index=2", VMDB_E_NOT_FOUND,
       "VmdbUtil_AllocGetMsgList: argument index out of bounds (2 vs 2)!\n"},
      {"#1/argList/#2/index=0", VMDB_E_NOT_FOUND, "argument index repeated (0)"},
      {"#1/argList/#2/argType=bogus", VMDB_E_NOT_FOUND, "Unrecognized MsgFmt type: bogus\n"},
      {"#1/argList/#2/argType=string16", VMDB_E_NOT_FOUND,
       "Unrecognized MsgFmt type: string16\n"},
      {"#1/argList/#2/argType=string32x", VMDB_E_BUFFER_TOO_SMALL, NULL},
      {"#1/numArgs=3", VMDB_E_NOT_FOUND, "argument count out of bounds (3 vs 2)"},
      {"#1/numArgs=2000000000", VMDB_E_NOT_FOUND, "argument count out of bounds"},
      {"#1/numArgs=-1", VMDB_E_NOT_FOUND, "argument count out of bounds (-1 vs 2)"},
      {"#1/argList/#2/integer=x", VMDB_E_TYPE_MISMATCH, NULL},
      {"#2/position=0", VMDB_E_NOT_FOUND, NULL},
   };
   for (const auto &c : cases) {
      // The subtree is cleared and stored again for each case, because a change such as the extra
      // element #2 would otherwise carry over. Reading the list once first proves that it is valid
      // before the change.
      ASSERT_EQ(Vmdb_Unset(ctx, "/q/msgList/"), 0);
      Store(good);
      MsgList *back = NULL;
      ASSERT_EQ(VmdbUtil_AllocGetMsgList(ctx, &back), 0);
      MsgList_Free(back);
      if (strcmp(c.change, "#1/argList/#2/integer=x") == 0) {
         /* Not storable as an integer: give the node a value it rejects on read. */
         ASSERT_EQ(Vmdb_Unset(ctx, "/q/msgList/#1/argList/#2/integer"), 0);
      } else {
         Store({c.change});
      }
      LogCapture log;
      ASSERT_TRUE(log.AttachAlone());
      // The pointer starts with a value that is not NULL, so the check below proves that a failed
      // read clears it. A caller can then free the result without looking at the return code.
      back = (MsgList *)0x1;
      EXPECT_EQ(VmdbUtil_AllocGetMsgList(ctx, &back), c.expected) << c.change;
      EXPECT_EQ(back, nullptr) << c.change;
      if (c.logged != NULL) {
         EXPECT_EQ(log.Matching(c.logged).size(), 1u) << c.change;
      }
      EXPECT_EQ(Current(), "/q/");
   }
}


TEST_F(VmdbMsgListTest, ChoiceTexts)
{
   // The choice counts from 0 among the texts of its type, so yesNo has 0 and 1, and a number
   // outside them gives NULL with a return code of 0. For custom questions the number is compared
   // with the stored ids: 7 finds Now, while 5 matches neither 3 nor 7 and gives Cancel.
   const struct {
      const char *type;
      const char *choice;
      const char *text;
   } cases[] = {
      {"yesNo", "1", "No"},      {"yesNo", "0", "Yes"},        {"ok", "1", NULL},
      {"ok", "0", "OK"},         {"okCancel", "2", NULL},      {"retryAbort", "1", "Abort"},
      {"yesNo", "-1", NULL},     {"custom", "7", "Now"},       {"custom", "5", "Cancel"},
   };
   for (const auto &c : cases) {
      ASSERT_EQ(Vmdb_Set(ctx, "choiceType", c.type), 0);
      // The type has to be set before this, because these paths lie in the branch that its value
      // selects.
      if (strcmp(c.type, "custom") == 0) {
         /* The choices live in the branch the one-of selects. */
         ASSERT_EQ(Vmdb_Set(ctx, "choiceType/custom/choice/#1/id", "3"), 0);
         ASSERT_EQ(Vmdb_Set(ctx, "choiceType/custom/choice/#1/text", "Later"), 0);
         ASSERT_EQ(Vmdb_Set(ctx, "choiceType/custom/choice/#2/id", "7"), 0);
         ASSERT_EQ(Vmdb_Set(ctx, "choiceType/custom/choice/#2/text", "Now"), 0);
      }
      ASSERT_EQ(Vmdb_Set(ctx, "input/choice", c.choice), 0);
      char *text = (char *)0x1;
      EXPECT_EQ(VmdbUtil_GetChoiceText(ctx, &text), 0) << c.type << c.choice;
      if (c.text == NULL) {
         EXPECT_EQ(text, nullptr) << c.type << c.choice;
      } else {
         EXPECT_STREQ(text, c.text) << c.type << c.choice;
      }
      // The text belongs to the caller, also when it is a fixed word such as Yes; freeing NULL
      // does nothing.
      free(text);
   }
   ASSERT_EQ(Vmdb_Unset(ctx, "input/choice"), 0);
   char *text;
   // Without a stored answer the call fails, unlike an answer out of range, which succeeds with no
   // text.
   EXPECT_EQ(VmdbUtil_GetChoiceText(ctx, &text), VMDB_E_TYPE_MISMATCH);
}


TEST_F(VmdbMsgListTest, SubtreesComparedAndCopiedBetweenContexts)
{
   VmdbDb *other;
   VmdbCtx *second;
   ASSERT_EQ(VmdbDb_Create(&other), 0);
   VmdbSchemaDecl d = {};
   d.protection = 7;
   ASSERT_EQ(VmdbDb_DeclareSchema(other, "/c/", &d), 0);
   ASSERT_EQ(VmdbDb_DeclareSchema(other, "/c/#/", &d), 0);
   d.type = VMDB_TYPE_STRING;
   ASSERT_EQ(VmdbDb_DeclareSchema(other, "/c/#/v/", &d), 0);
   ASSERT_EQ(Vmdb_AllocCtx(other, &second), 0);

   ASSERT_EQ(Vmdb_Set(ctx, "/a/#1/v/", "x"), 0);
   // The result is 1 for different and 0 for equal subtrees. The two roots may have different
   // names, since only the paths below them are matched.
   EXPECT_EQ(VmdbUtil_SubtreeDiffers(ctx, second, "/a/#1/", "/c/#4/"), 1);
   EXPECT_EQ(VmdbUtil_CopySubtree(ctx, second, "/a/#1/", "/c/#4/"), 0);
   EXPECT_EQ(TupleText(other, "/c/#4/v/"), "1:1:x");
   EXPECT_EQ(VmdbUtil_SubtreeDiffers(ctx, second, "/a/#1/", "/c/#4/"), 0);
   /* Equal values are written again only by the second copy. */
   EXPECT_EQ(VmdbUtil_CopySubtree(ctx, second, "/a/#1/", "/c/#4/"), 0);
   // The sequence number is what shows that nothing was written: it stays at 1 here and moves to 2
   // after the copy that always writes.
   EXPECT_EQ(TupleText(other, "/c/#4/v/"), "1:1:x");
   EXPECT_EQ(VmdbUtil_CopySubtreeAlways(ctx, second, "/a/#1/", "/c/#4/"), 0);
   EXPECT_EQ(TupleText(other, "/c/#4/v/"), "2:1:x");
   /* A place the second database does not declare. */
   EXPECT_EQ(VmdbUtil_CopySubtree(ctx, second, "/a/#1/", "/d/"), VMDB_E_NOT_FOUND);

   // The context goes first because it keeps a reference to the database; the release below would
   // otherwise not return 0.
   Vmdb_ReleaseCtx(second);
   EXPECT_EQ(VmdbDb_Release(other), 0u);
}


TEST_F(VmdbMsgListTest, WalkingDumps)
{
   ASSERT_EQ(Vmdb_Set(ctx, "/a/#1/v/", "val"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/a/b/", "1"), 0);
   uint32 counts[4];
   ASSERT_EQ(VmdbUtil_CountSubtree(ctx, "/a/", counts), 0);
   EXPECT_EQ(counts[VMDB_COUNT_VALUES], 2u);
   EXPECT_EQ(counts[VMDB_COUNT_ELEMENTS], 1u);
   // The four bytes are the lengths of the two stored values without terminators, three for val
   // and one for 1.
   EXPECT_EQ(counts[VMDB_COUNT_BYTES], 4u);
   EXPECT_GE(counts[VMDB_COUNT_NODES], 6u);

   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   VmdbUtil_LogSubtreeUpdates(ctx, "/a/");
   EXPECT_EQ(log.Matching("  SET(/a/#1/v/, val)\n").size(), 1u);
   // A node without a stored value is listed as an unset, shown with the default from its schema.
   EXPECT_EQ(log.Matching("UNSET(/a/x/, dflt)\n").size(), 1u);

   TempDir dir;
   // The dump goes to a file in TMPDIR, so the variable is changed in a child process and the test
   // process keeps its own environment.
   std::string result = RunInChild([&]() -> std::string {
      setenv("TMPDIR", (dir.Path() + "/").c_str(), 1);
      VmdbUtil_DumpTree(ctx, "/a/", FALSE);
      VmdbUtil_DumpTree(ctx, "/a/", TRUE);
      // The file name contains the id of the dumping thread, so it has to be put together inside
      // the child. Both dumps are looked for in this one file.
      std::ifstream in(dir.Path("vmdb-" + std::to_string(VThread_HostThreadID()) + ".log"));
      std::stringstream s;
      s << in.rdbuf();
      std::string text = s.str();
      // Values are printed by type, so the stored 1 of the bool appears as true. The default of x
      // is followed by @@, which the stored val does not have.
      for (const char *want : {"=======================VMDB=BEGIN==========================\n",
                               "{#1}, <Unknown> {\n", "<v>, STR, \"val\"\n",
                               "<b>, BOOL, true\n", "<x>, STR, \"dflt\"@@\n",
                               "<dyn>, XREF:../#, @@\n",
                               "[sel], ONEOF, @@ {\n", ";\n",
                               "====================VMDB=SCHEMA=BEGIN======================\n",
                               "<x>, STR\n",
                               "========================VMDB=END===========================\n"}) {
         // The whole dump is added to the failure message, since the temporary file is hard to
         // inspect afterwards.
         CHILD_CHECK(text.find(want) != std::string::npos, std::string("no ") + want + text);
      }
      return "";
   });
   EXPECT_EQ(result, "");
}
