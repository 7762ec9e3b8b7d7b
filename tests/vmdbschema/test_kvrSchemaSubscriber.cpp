/*
 * test_kvrSchemaSubscriber.cpp --
 *
 *    The declared subtree as a peer sees it: a subscribing database that
 *    mounts /vm/#1/kvr/ of the declared one receives every node with its
 *    type, default, values and flags, and the values set there.
 */

#include "pollLoop.h"
#include "schemaTest.h"
#include "vmSchema.h"
#include "vmdbSubscriber.h"

class KvrSchemaSubscriberTest : public SchemaFixture {};

TEST_F(KvrSchemaSubscriberTest, ReceivesTheSubtreeWithItsFlags)
{
   VmdbSchemaDeclCtx decl;
   ASSERT_EQ(VmdbSchema_RunDeclaration(&decl, db, VmSchema_DeclareAll, __FILE__, __LINE__), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/vm/#1/kvr/grabState/val", "grabbed"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, "/vm/#1/kvr/hotkey/shift", "1"), 0);

   PollDefault_Install();
   VmdbPoll *poll = VmdbPoll_CreateEx(POLL_CS_MAIN, TRUE, 0, NULL);
   {
      VmdbTestSubscriber sub;
      ASSERT_EQ(sub.Start(db, poll), 0);
      ASSERT_EQ(sub.DeclareAncestors("/vm/#1/kvr/"), 0);
      ASSERT_EQ(sub.Mount("/vm/#1/kvr/", "/vm/#1/kvr/"), 0);

      const std::string kvr = "/vm/#/kvr/";
      std::vector<std::string> sent = SchemaDump(db, {}, kvr);
      std::vector<std::string> received = SchemaDump(sub.db, {}, kvr);
      EXPECT_EQ(received.size(), 643u);
      EXPECT_EQ(received, sent);
      for (const char *p : {"hotkey/", "cmd/##/status/", "grabState/"}) {
         EXPECT_EQ(SchemaNodeLine(sub.db, kvr + p, kvr), SchemaNodeLine(db, kvr + p, kvr));
      }
      VmdbSchemaDecl d = {};
      ASSERT_EQ(VmdbDb_GetSchema(sub.db, "/vm/#/kvr/hotkey/control/", &d), 0);
      EXPECT_EQ(d.protection, 7u);
      VmdbDb_FreeSchemaDecl(sub.db, &d);

      char value[64] = "";
      EXPECT_EQ(Vmdb_Get(sub.ctx, "/vm/#1/kvr/grabState/val", value, sizeof value), 0);
      EXPECT_STREQ(value, "grabbed");
      EXPECT_EQ(Vmdb_Get(sub.ctx, "/vm/#1/kvr/hotkey/shift", value, sizeof value), 0);
      EXPECT_STREQ(value, "1");
      /* An unset node reads its declared default on the subscriber's side too. */
      EXPECT_GE(Vmdb_Get(sub.ctx, "/vm/#1/kvr/vnc/port", value, sizeof value), 0);
      EXPECT_STREQ(value, "5900");
      sub.Stop();
   }
   VmdbDbRemoveCnx(db, NULL);
   poll->ops->Release(poll);
   Poll_Shutdown();
}
