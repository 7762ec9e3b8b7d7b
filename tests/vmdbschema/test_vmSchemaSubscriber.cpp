/*
 * test_vmSchemaSubscriber.cpp --
 *
 *    The configuration state as a peer sees it: a subscriber that mounts
 *    /vm/#1/hoq/cfgState/val/ receives every node of the state with its
 *    flags, the key nodes with 0 among them, and the values of the nodes
 *    it may read, but never a key's value, neither in the first copy nor
 *    in a later change. The request elements' copies of the state carry 7
 *    throughout, yet a copy the peer reads while unset reads its own copy
 *    of the key node, which never received a value.
 */

#include "pollLoop.h"
#include "schemaTest.h"
#include "vmSchema.h"
#include "vmdbSubscriber.h"

class VmSchemaSubscriberTest : public SchemaFixture {};

TEST_F(VmSchemaSubscriberTest, KeysStayInTheProcess)
{
   const std::string val = "/vm/#1/hoq/cfgState/val/";
   const std::string schema = "/vm/#/hoq/cfgState/val/";
   VmdbSchemaDeclCtx decl;
   ASSERT_EQ(SchemaRunAt(&decl, db, schema, 1, VmSchema_DeclareCfgState), 0);
   ASSERT_EQ(Vmdb_Set(ctx, (val + "cryptoState").c_str(), "sealed"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, (val + "dataFileKey").c_str(), "c2VjcmV0"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, (val + "parentDataFileKeys").c_str(), "cGFyZW50"), 0);

   PollDefault_Install();
   VmdbPoll *poll = VmdbPoll_CreateEx(POLL_CS_MAIN, TRUE, 0, NULL);
   {
      VmdbTestSubscriber sub;
      ASSERT_EQ(sub.Start(db, poll), 0);
      ASSERT_EQ(sub.DeclareAncestors(val.c_str()), 0);
      ASSERT_EQ(sub.Mount(val.c_str(), val.c_str()), 0);

      /* Every node arrives with its flags, the keys' 0 included. */
      std::vector<std::string> received = SchemaDump(sub.db, {}, schema);
      EXPECT_EQ(received.size(), 801u);
      EXPECT_EQ(received, SchemaDump(db, {}, schema));
      for (const char *key : {"dataFileKey/", "parentDataFileKeys/"}) {
         VmdbSchemaDecl d = {};
         ASSERT_EQ(VmdbDb_GetSchema(sub.db, (schema + key).c_str(), &d), 0) << key;
         EXPECT_EQ(d.protection, 0u) << key;
         VmdbDb_FreeSchemaDecl(sub.db, &d);
      }

      char value[64] = "";
      EXPECT_EQ(Vmdb_Get(sub.ctx, (val + "cryptoState").c_str(), value, sizeof value), 0);
      EXPECT_STREQ(value, "sealed");
      EXPECT_NE(Vmdb_IsSet(sub.ctx, (val + "dataFileKey").c_str()), VMDB_S_OK);
      EXPECT_NE(Vmdb_IsSet(sub.ctx, (val + "parentDataFileKeys").c_str()), VMDB_S_OK);

      /* A change of both: the state's arrives, the key's does not. */
      ASSERT_EQ(Vmdb_Set(ctx, (val + "dataFileKey").c_str(), "bmV3a2V5"), 0);
      ASSERT_EQ(Vmdb_Set(ctx, (val + "cryptoState").c_str(), "open"), 0);
      EXPECT_TRUE(VmdbTestSubscriber::RunUntil([&] {
         char v[64] = "";
         return Vmdb_Get(sub.ctx, (val + "cryptoState").c_str(), v, sizeof v) >= 0 &&
                std::string(v) == "open";
      }));
      EXPECT_NE(Vmdb_IsSet(sub.ctx, (val + "dataFileKey").c_str()), VMDB_S_OK);
      /* The publisher's own reads still see the key. */
      EXPECT_EQ(Get(val + "dataFileKey"), "bmV3a2V5");
      sub.Stop();
   }
   VmdbDbRemoveCnx(db, NULL);
   poll->ops->Release(poll);
   Poll_Shutdown();
}


TEST_F(VmSchemaSubscriberTest, RequestCopiesDoNotCarryTheKeysOut)
{
   const std::string state = "/vm/#1/hoq/cfgState/";
   VmdbSchemaDeclCtx decl;
   ASSERT_EQ(SchemaRunAt(&decl, db, "/vm/#/hoq/", 1, VmSchema_DeclareHoq), 0);
   ASSERT_EQ(Vmdb_Set(ctx, (state + "val/dataFileKey").c_str(), "c2VjcmV0"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, (state + "val/name").c_str(), "guest"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, (state + "req/#a/val/annotation").c_str(), "wanted"), 0);
   EXPECT_EQ(Get(state + "req/#a/val/dataFileKey"), "c2VjcmV0");

   PollDefault_Install();
   VmdbPoll *poll = VmdbPoll_CreateEx(POLL_CS_MAIN, TRUE, 0, NULL);
   {
      VmdbTestSubscriber sub;
      ASSERT_EQ(sub.Start(db, poll), 0);
      ASSERT_EQ(sub.DeclareAncestors(state.c_str()), 0);
      ASSERT_EQ(sub.Mount(state.c_str(), state.c_str()), 0);
      VmdbSchemaDecl d = {};
      ASSERT_EQ(VmdbDb_GetSchema(sub.db, "/vm/#/hoq/cfgState/req/#/val/dataFileKey/", &d), 0);
      EXPECT_EQ(d.protection, 7u);
      VmdbDb_FreeSchemaDecl(sub.db, &d);

      char value[64] = "";
      EXPECT_EQ(Vmdb_Get(sub.ctx, (state + "req/#a/val/annotation").c_str(), value,
                         sizeof value),
                0);
      EXPECT_STREQ(value, "wanted");
      EXPECT_GE(Vmdb_Get(sub.ctx, (state + "req/#a/val/name").c_str(), value, sizeof value), 0);
      EXPECT_STREQ(value, "guest");
      EXPECT_NE(Vmdb_IsSet(sub.ctx, (state + "val/dataFileKey").c_str()), VMDB_S_OK);
      EXPECT_NE(Vmdb_IsSet(sub.ctx, (state + "req/#a/val/dataFileKey").c_str()), VMDB_S_OK);
      value[0] = 'x';
      Vmdb_Get(sub.ctx, (state + "req/#a/val/dataFileKey").c_str(), value, sizeof value);
      EXPECT_STREQ(value, "");
      sub.Stop();
   }
   VmdbDbRemoveCnx(db, NULL);
   poll->ops->Release(poll);
   Poll_Shutdown();
}
