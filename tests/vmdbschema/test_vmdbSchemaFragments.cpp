/*
 * test_vmdbSchemaFragments.cpp --
 *
 *    The shared fragments declared at scratch places: request arrays over
 *    a state with flags 0 and over a node without a state, command status
 *    and event lists with what the caller declares after them, and the
 *    defaults of their nodes read back through a context.
 */

#include "schemaTest.h"
#include "scratchSchema.h"

namespace {

class VmdbSchemaFragmentsTest : public SchemaFixture {
protected:
   void SetUp() override
   {
      SchemaFixture::SetUp();
      ASSERT_EQ(VmdbSchema_RunDeclaration(&decl, db, ScratchSchema_DeclareFragments, __FILE__,
                                          __LINE__),
                0);
      ASSERT_TRUE(Errors().empty()) << Errors()[0];
   }

   VmdbSchemaDeclCtx decl;
};

} // namespace


TEST_F(VmdbSchemaFragmentsTest, RequestArrays)
{
   /* The copy of a state whose nodes carry 0 carries 7 throughout. */
   EXPECT_EQ(Flags("/frag/state/val/"), 0u);
   EXPECT_EQ(Flags("/frag/state/val/count/"), 0u);
   for (const char *p : {"/frag/state/req/", "/frag/state/req/#/val/",
                         "/frag/state/req/#/val/count/", "/frag/state/req/#/val/label/",
                         "/frag/state/req/#/status/", "/frag/state/new/"}) {
      EXPECT_EQ(Flags(p), 7u) << p;
   }
   VmdbSchemaDecl d = Schema("/frag/state/req/#/val/count/");
   EXPECT_EQ(d.type, (uint32)VMDB_TYPE_INTEGER);
   EXPECT_STREQ(d.defaultValue, "3");
   VmdbDb_FreeSchemaDecl(db, &d);

   /* An unset request reads the current state, a set one its own value. */
   EXPECT_EQ(Get("/frag/state/req/#a/val/count"), "3");
   ASSERT_EQ(Vmdb_Set(ctx, "/frag/state/val/count", "12"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/frag/state/val/label", "now"), 0);
   EXPECT_EQ(Get("/frag/state/req/#a/val/count"), "12");
   ASSERT_EQ(Vmdb_Set(ctx, "/frag/state/req/#a/val/count", "40"), 0);
   EXPECT_EQ(Get("/frag/state/req/#a/val/count"), "40");
   EXPECT_EQ(Get("/frag/state/req/#a/val/label"), "now");
   EXPECT_EQ(Get("/frag/state/req/#b/val/count"), "12");

   /* new points at an element of req, and only there. */
   EXPECT_EQ(Vmdb_Set(ctx, "/frag/state/new", "../req/#a"), 0);
   EXPECT_EQ(Vmdb_Set(ctx, "/frag/state/new", "/frag/state/req/#zz9"), 0);
   EXPECT_EQ(Vmdb_Set(ctx, "/frag/state/new", "../req/#a/status"), VMDB_E_TYPE_MISMATCH);
   EXPECT_EQ(Vmdb_Set(ctx, "/frag/state/new", "../../bare/req/#a"), VMDB_E_TYPE_MISMATCH);

   /* Without a state there is nothing to copy; the rest is declared. */
   EXPECT_FALSE(VmdbDb_SchemaExists(db, "/frag/bare/req/#/val/"));
   EXPECT_TRUE(VmdbDb_SchemaExists(db, "/frag/bare/req/#/status/"));
   EXPECT_TRUE(VmdbDb_SchemaExists(db, "/frag/bare/new/"));
   /* The request array leaves 7 to what follows it at its depth. */
   EXPECT_EQ(Flags("/frag/bare/after/"), 7u);
}


TEST_F(VmdbSchemaFragmentsTest, CommandStatusAndEvents)
{
   EXPECT_EQ(Flags("/frag/cmds/##/cancel/"), 7u);
   EXPECT_EQ(Flags("/frag/cmds/##/user/"), 7u);
   EXPECT_EQ(Flags("/frag/cmds/##/allowCancel/"), 1u);
   EXPECT_EQ(Flags("/frag/cmds/##/msgList/#/argList/#/string/"), 1u);
   EXPECT_EQ(Flags("/frag/cmds/##/tail/"), 1u);
   /* The event's 7 stays inside the list. */
   EXPECT_EQ(Flags("/frag/events/event/#/input/password/"), 7u);
   EXPECT_EQ(Flags("/frag/events/event/#/msgList/"), 1u);
   EXPECT_EQ(Flags("/frag/events/tail/"), 1u);

   const std::string c = "/frag/cmds/##x_1/";
   ASSERT_EQ(Vmdb_Set(ctx, (c + "status").c_str(), "inProgress"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/frag/events/event/#1/choiceType", "custom"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/frag/state/req/#1/status", "progress"), 0);
   const struct {
      std::string path;
      const char *value;
   } defaults[] = {
      {c + "status/inProgress/percentDone", "-1"},
      {c + "msgList/#1/position", "0"},
      {c + "msgList/#1/numArgs", "0"},
      {c + "msgList/#1/argList/#2/index", "-1"},
      {c + "msgList/#1/argList/#2/integer", "-1"},
      {c + "msgList/#1/argList/#2/argType", "int32"},
      {c + "cancel", "0"},
      {"/frag/events/event/#1/seq", "0"},
      {"/frag/events/event/#1/defaultChoice", "0"},
      {"/frag/events/event/#1/cancelChoice", "-1"},
      {"/frag/events/event/#1/prompt", "1"},
      {"/frag/events/event/#1/type", "info"},
      {"/frag/events/event/#1/choiceType/custom/choice/#3/id", "-1"},
      {"/frag/events/event/#1/input/choice", "-1"},
      {"/frag/state/req/#1/status/progress", "0"},
      {"/frag/state/req/#1/answer/#1/choice", "-1"},
   };
   for (const auto &d : defaults) {
      EXPECT_EQ(Get(d.path), d.value) << d.path;
   }
   ASSERT_EQ(Vmdb_Set(ctx, (c + "status").c_str(), "error"), 0);
   EXPECT_EQ(Get(c + "status/error/errCode"), "-1");
   EXPECT_EQ(Get(c + "status/inProgress/percentDone"), "<-19>");

   /* string16 and string32 are values an argument type may hold. */
   for (const char *t : {"string16", "string32", "errno"}) {
      EXPECT_EQ(Vmdb_Set(ctx, (c + "msgList/#1/argList/#2/argType").c_str(), t), 0) << t;
   }
   EXPECT_EQ(Vmdb_Set(ctx, (c + "msgList/#1/argList/#2/argType").c_str(), "utf8"),
             VMDB_E_TYPE_MISMATCH);
}
