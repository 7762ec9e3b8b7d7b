/*
 * test_vmdbSchemaStandAlone.cpp --
 *
 *    The fragments that no tree includes, declared in a scratch database:
 *    a virtual machine's creation with its configuration state and disks,
 *    a disk's creation and the two sets of resource statistics, against
 *    a reviewed dump, with the flags in force where they are called.
 */

#include "schemaTest.h"
#include "testFiles.h"
#include "vmSchema.h"

namespace {

const char kGolden[] = TESSIL_SOURCE_DIR "/tests/vmdbschema/vmdbSchema.golden";

class VmdbSchemaStandAloneTest : public RecordedSchemaFixture {
protected:
   void SetUp() override
   {
      RecordedSchemaFixture::SetUp();
      Run("/create/", 1, VmdbSchema_DeclareVmCreate);
      Run("/create7/", 7, VmdbSchema_DeclareVmCreate);
      Run("/state/", 1, VmSchema_DeclareCfgState);
      Run("/state7/", 7, VmSchema_DeclareCfgState);
      Run("/hostStats/", 1, VmdbSchema_DeclareHostStats);
      Run("/vmStats/", 1, VmdbSchema_DeclareVmStats);
   }

};

} // namespace


TEST_F(VmdbSchemaStandAloneTest, AgainstTheReviewedDump)
{
   const struct {
      const char *function;
      const char *root;
   } sections[] = {
      {"VmdbSchema_DeclareVmCreate", "/create/"},
      {"VmdbSchema_DeclareDiskCreate", "/create/disks/#/"},
      {"VmdbSchema_DeclareHostStats", "/hostStats/"},
      {"VmdbSchema_DeclareVmStats", "/vmStats/"},
   };
   std::string text;
   for (const auto &s : sections) {
      text += SchemaSection(s.function, s.root, 1,
                            SchemaOwnDump(db, recorder.calls, s.root, s.function));
   }
   ExpectGolden(text, kGolden);

   /* Every counter of the statistics starts at -1. */
   for (const char *root : {"/hostStats/", "/vmStats/"}) {
      int counters = 0;
      for (const std::string &path : SchemaKeysBelow(db, root)) {
         VmdbSchemaDecl d = Schema(path);
         if (d.type != VMDB_TYPE_INNER) {
            EXPECT_EQ(d.type, (uint32)VMDB_TYPE_INTEGER) << path;
            EXPECT_STREQ(d.defaultValue, "-1") << path;
            counters++;
         }
         VmdbDb_FreeSchemaDecl(db, &d);
      }
      EXPECT_EQ(counters, std::string(root) == "/hostStats/" ? 20 : 26) << root;
   }
}


/* cfgVal holds the configuration state with the flags in force there. */
TEST_F(VmdbSchemaStandAloneTest, CreationHoldsTheConfigurationState)
{
   std::vector<std::string> state = Dump("/state/");
   EXPECT_EQ(state.size(), 801u);
   EXPECT_EQ(Dump("/create/cfgVal/"), state);
   EXPECT_EQ(Dump("/create7/cfgVal/"), Dump("/state7/"));
   EXPECT_NE(Dump("/state7/"), state);
   EXPECT_EQ(Flags("/create/cfgVal/name/"), 1u);
   EXPECT_EQ(Flags("/create/cfgVal/inTarrow/"), 7u);
   EXPECT_EQ(Flags("/create7/cfgVal/name/"), 7u);
   EXPECT_EQ(Flags("/create7/cfgVal/dataFileKey/"), 0u);
   EXPECT_EQ(Flags("/create7/disks/#/hostif/file/quelm/"), 7u);
   EXPECT_EQ(Get("/create/access/private"), "1");
   EXPECT_EQ(Get("/create/disks/#2/createDir"), "1");

   /* A disk's adapter is one of three. */
   VmdbSchemaDecl d = Schema("/create/disks/#/adapterType/");
   ASSERT_EQ(d.enumCount, 3);
   EXPECT_STREQ(d.enumValues[0], "ide");
   EXPECT_STREQ(d.enumValues[1], "buslogic");
   EXPECT_STREQ(d.enumValues[2], "lsilogic");
   EXPECT_STREQ(d.defaultValue, "ide");
   VmdbDb_FreeSchemaDecl(db, &d);
   const std::string adapter = "/create/disks/#2/adapterType";
   EXPECT_EQ(Get(adapter), "ide");
   EXPECT_EQ(Vmdb_Set(ctx, adapter.c_str(), "lsilogic"), 0);
   EXPECT_EQ(Get(adapter), "lsilogic");
   EXPECT_EQ(Vmdb_Set(ctx, adapter.c_str(), "sata"), VMDB_E_TYPE_MISMATCH);
   EXPECT_EQ(Vmdb_Set(ctx, "/create/disks/#2/hostif", "device"), 0);
   EXPECT_EQ(Vmdb_Set(ctx, "/create/disks/#2/hostif/device/accessType", "partition"), 0);
   EXPECT_EQ(Get("/create/disks/#2/hostif/device/accessType/partition/#1/accessible"), "0");
}
