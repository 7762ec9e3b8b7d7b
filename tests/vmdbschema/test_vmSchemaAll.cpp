/*
 * test_vmSchemaAll.cpp --
 *
 *    The whole tree, declared from "/" into a fresh database as the
 *    display process declares it at start-up: the reviewed dump of the
 *    root's own functions and of the complete tree, where each subtree
 *    function runs, the flags across every subtree, the command-area
 *    containers, values read back through a context, and a failure that
 *    stops the rest of the run.
 */

#include <string.h>

#include <algorithm>
#include <set>

#include "raldeSchema.h"
#include "schemaTest.h"
#include "testFiles.h"
#include "vmSchema.h"

namespace {

// Two dumps with different reach: the first holds only what the functions in kSections declare
// themselves, the second every node of the tree. A change inside a shared subtree shows up in the
// second alone.
const char kRootGolden[] = TESSIL_SOURCE_DIR "/tests/vmdbschema/vmSchemaAll.golden";
const char kTreeGolden[] = TESSIL_SOURCE_DIR "/tests/vmdbschema/vmSchemaTree.golden";

// Schema paths with a closing slash, for use with Children, Flags and Type. Lines from Tree are
// relative to "/" and have no leading slash, so the tests that work on those spell their paths
// out.
const std::string kVm = "/vm/#/";
const std::string kRalde = "/vm/#/hoq/ralde/";

/* The root's own functions at their places: the reviewed dump's sections. */
const SchemaOwnSection kSections[] = {
   {"VmSchema_DeclareAll", "/", 1, 167},
   {"VmSchema_DeclareRalde", "/vm/#/hoq/ralde/", 1, 72},
   {"VmSchema_DeclareRaldeCmdStatus", "/vm/#/hoq/ralde/cmd/##/", 7, 10},
   {"VmSchemaDeclareGuest", "/vm/#/guest/", 1, 106},
};

bool
StartsWith(const std::string &s, const std::string &prefix)
{
   // Needs no length check: compare clamps the range to the end of s, and a shorter s then simply
   // differs.
   return s.compare(0, prefix.size(), prefix) == 0;
}


bool
EndsWith(const std::string &s, const std::string &suffix)
{
   // Here the length check is required, because the subtraction would wrap for a short s and
   // compare would throw on a start beyond the end.
   return s.size() >= suffix.size() &&
          s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}


// Every test gets the complete tree in a new database, together with the record of each declaring
// call. The helpers read these two sources: Places the recorded calls, Tree the resulting nodes.
class VmSchemaAllTest : public RecordedSchemaFixture {
protected:
   void SetUp() override
   {
      RecordedSchemaFixture::SetUp();
      VmdbSchemaDeclCtx decl;
      // Drives the declaration by hand, so that status, depth and path can be inspected
      // afterwards. Depth 0 and path "/" show that each level entered was left again. The checks
      // are fatal, and a fatal failure in SetUp keeps the test body from running on a partial
      // tree.
      VmdbSchema_InitDeclCtx(&decl, db);
      VmSchema_DeclareAll(&decl);
      ASSERT_GE(decl.status, 0);
      ASSERT_EQ(decl.depth, 0);
      ASSERT_STREQ(decl.currentPath, "/");
      ASSERT_TRUE(Errors().empty()) << Errors()[0];
   }

   /* The paths at which function was called, in order: where its steps began. */
   std::vector<std::string> Places(const std::string &function)
   {
      // A path is kept only if no kept path is a prefix of it. For VmSchema_DeclareMvm the calls
      // made inside policyEffect are dropped, as /vm/#/mvm/ is already there. This relies on a
      // function making its first call at its own root, and on paths ending in a slash, so that
      // similar sibling names are not taken for children.
      std::vector<std::string> places;
      for (const RecordedCall &r : recorder.calls) {
         if (function == r.call.function &&
             std::none_of(places.begin(), places.end(),
                          [&](const std::string &p) { return StartsWith(r.path, p); })) {
            places.push_back(r.path);
         }
      }
      return places;
   }

   /* The node lines of the whole tree below "/", /db and /rmtDb left out. */
   std::vector<std::string> Tree()
   {
      std::vector<std::string> lines;
      for (const std::string &line : Dump("/")) {
         // Each name is tested twice, with a tab for the node's own line and with a slash for the
         // nodes below it. Testing for "db" alone would also drop unrelated names that start with
         // those letters.
         if (!StartsWith(line, "db\t") && !StartsWith(line, "db/") &&
             !StartsWith(line, "rmtDb\t") && !StartsWith(line, "rmtDb/")) {
            lines.push_back(line);
         }
      }
      return lines;
   }
};

} // namespace


/*
 * The root's own nodes against the reviewed dump, then the whole tree
 * against its own: every node the run declares, in declaration order.
 */
TEST_F(VmSchemaAllTest, CompleteRunAgainstTheReviewedDumps)
{
   ExpectOwnSections(kSections, kRootGolden);

   std::vector<std::string> tree = Tree();
   std::string all;
   size_t copied = 0;
   for (const std::string &line : tree) {
      all += line + "\n";
      // Counts the lines whose last field begins with "copy "; the comparison adds 1 for each.
      copied += SchemaLineFields(line).back().compare(0, 5, "copy ") == 0;
   }
   ExpectGolden(all, kTreeGolden);
   EXPECT_EQ(tree.size(), 9385u);
   EXPECT_EQ(copied, 816u);
   // SchemaKeysBelow leaves out the node it starts from, hence 2 for access and vm themselves.
   // Equality also shows that the tree has no third top-level node.
   EXPECT_EQ(SchemaKeysBelow(db, "/access/").size() + SchemaKeysBelow(db, "/vm/").size() + 2,
             tree.size());
}


/* Each subtree function runs where the listings call it, once per place. */
TEST_F(VmSchemaAllTest, SubtreesRunAtTheirPlaces)
{
   // Places are listed in the order of the run, which follows the order of the containers: tmp,
   // then hoq, then cmd. Within hoq, ralde comes first, so its setCfgStateReq copy of the
   // configuration state precedes the one in cfgState.
   const struct {
      const char *function;
      std::vector<std::string> places;
   } rows[] = {
      {"KvrSchema_DeclareAll", {"/vm/#/kvr/"}},
      {"VmSchemaDeclareGuest", {"/vm/#/guest/"}},
      {"VmSchema_DeclareMvm", {"/vm/#/mvm/"}},
      {"VmSchema_DeclareHoq", {"/vm/#/hoq/"}},
      {"VmSchema_DeclareRalde", {"/vm/#/hoq/ralde/"}},
      {"VmSchema_DeclareRaldeCmdStatus", {"/vm/#/hoq/ralde/cmd/##/"}},
      {"VmSchema_DeclareVmCmdOps", {"/vm/#/cmd/##/"}},
      {"VmSchema_DeclareSnapshotCmd", {"/vm/#/hoq/snapshot/cmd/##/", "/vm/#/snapshot/cmd/##/"}},
      {"VmSchema_DeclareSetCfgStateReq",
       {"/vm/#/tmp/setCfgStateReq/#/", "/vm/#/hoq/ralde/setCfgStateReq/#/",
        "/vm/#/cmd/##/op/setCfgState/"}},
      {"VmSchema_DeclareCfgState",
       {"/vm/#/tmp/setCfgStateReq/#/in/val/", "/vm/#/hoq/ralde/setCfgStateReq/#/in/val/",
        "/vm/#/hoq/cfgState/val/", "/vm/#/cmd/##/op/setCfgState/in/val/"}},
      {"VmdbSchema_DeclareEventList", {"/vm/#/msg/", "/vm/#/kvr/msg/"}},
   };
   for (const auto &r : rows) {
      EXPECT_EQ(Places(r.function), r.places) << r.function;
   }

   EXPECT_EQ(Children(kVm),
             (std::vector<std::string>{"host", "cfgPath", "status", "galdrBusy", "vmstate", "tmp",
                                       "hoq", "msg", "kvr", "led", "guest", "snapshot", "mvm",
                                       "present", "hoqMounted", "hoqDisconnectError", "cmd",
                                       "user", "busyOp", "keyLocatorCache"}));
   EXPECT_EQ(Children("/"), (std::vector<std::string>{"access", "vm"}));
   EXPECT_EQ(Children(kVm + "hoq/").front(), "ralde");
   EXPECT_EQ(Children(kRalde), (std::vector<std::string>{"cmd", "fields", "setCfgStateReq"}));
}


/*
 * Flags across every subtree: the nine nodes with 0, and each request
 * element with 7 to its leaves but its key nodes and its command status
 * from allowCancel on.
 */
TEST_F(VmSchemaAllTest, FlagsAcrossTheTree)
{
   // Collected in a set because only membership matters here; declaration order is covered by the
   // golden dump.
   std::set<std::string> zero;
   std::vector<std::string> tree = Tree();
   for (const std::string &line : tree) {
      std::vector<std::string> f = SchemaLineFields(line);
      if (f[2] == "0") {
         zero.insert(f[0]);
      }
   }
   // One key of the virtual machine plus two in each of the four copies of the configuration state
   // make nine.
   std::set<std::string> keys = {"vm/#/keyLocatorCache"};
   for (const char *root : {"vm/#/hoq/cfgState/val/", "vm/#/tmp/setCfgStateReq/#/in/val/",
                            "vm/#/hoq/ralde/setCfgStateReq/#/in/val/",
                            "vm/#/cmd/##/op/setCfgState/in/val/"}) {
      keys.insert(std::string(root) + "dataFileKey");
      keys.insert(std::string(root) + "parentDataFileKeys");
   }
   EXPECT_EQ(zero, keys);

   const struct {
      // Written without a leading or closing slash, so that the element's own line can be matched
      // by equality and its descendants by adding the slash.
      const char *element;
      bool status;                    /* a command status from allowCancel on with 1 */
   } elements[] = {
      {"vm/#/tmp/setCfgStateReq/#", false}, {"vm/#/hoq/ralde/setCfgStateReq/#", false},
      {"vm/#/snapshot/cmd/##", true},       {"vm/#/cmd/##", true},
      {"vm/#/user/cmd/##", true},           {"access/vmuser/cmd/##", true},
      {"vm/#/guest/cmd", true},             {"vm/#/hoq/ralde/cmd/##", false},
   };
   for (const auto &e : elements) {
      const std::string element = e.element;
      size_t checked = 0;
      for (const std::string &line : tree) {
         std::vector<std::string> f = SchemaLineFields(line);
         if (f[0] != element && !StartsWith(f[0], element + "/")) {
            continue;
         }
         std::string expected = "7";
         // The path relative to the element: "vm/#/cmd/##/status/done" becomes "status/done". For
         // the element's own line the start would lie one past the end, where substr throws, so
         // min brings it back and the result is empty.
         std::string below = f[0].substr(std::min(f[0].size(), element.size() + 1));
         // Comes before the status test and applies to every element, since the set-configuration
         // requests carry key nodes whether they stand alone or inside a command.
         if (EndsWith(f[0], "/dataFileKey") || EndsWith(f[0], "/parentDataFileKeys")) {
            expected = "0";
         } else if (e.status) {
            // The names with ##/ in front serve vm/#/guest/cmd, where the row names the container
            // and the command status lies one level further down. For the other rows the element
            // is the request itself.
            for (const char *s : {"allowCancel", "status", "msgList", "##/allowCancel",
                                  "##/status", "##/msgList"}) {
               if (below == s || StartsWith(below, std::string(s) + "/")) {
                  expected = "1";
               }
            }
         }
         EXPECT_EQ(f[2], expected) << f[0];
         checked++;
      }
      // Without this a misspelt element would match no line and pass without checking anything.
      EXPECT_GT(checked, 5u) << element;
   }
   // The containers keep 1, and only the request elements inside them get 7. The busy status shows
   // the same split between neighbours: cancel has 7, allowCancel and progress have 1.
   EXPECT_EQ(Flags("/access/vmuser/cmd/"), 1u);
   EXPECT_EQ(Flags(kVm + "user/cmd/"), 1u);
   EXPECT_EQ(Flags(kVm + "status/busy/allowCancel/"), 1u);
   EXPECT_EQ(Flags(kVm + "status/busy/cancel/"), 7u);
   EXPECT_EQ(Flags(kVm + "status/busy/progress/"), 1u);
   EXPECT_EQ(Flags(kVm + "busyOp/"), 1u);
   EXPECT_EQ(Flags(kVm + "busyOp/type/"), 1u);
   EXPECT_EQ(Flags(kVm + "guest/appHealthMonitor/appStatus/"), 1u);
}


/* The operations of all 67 areas gather at cmd/##/op before any area's fields. */
TEST_F(VmSchemaAllTest, AreaContainers)
{
   const std::string op = kRalde + "cmd/##/op/";
   std::vector<std::string> order;     /* Ops and Fields of each area, as they ran */
   for (const RecordedCall &r : recorder.calls) {
      std::string fn = r.call.function;
      if ((EndsWith(fn, "Schema_DeclareOps") || EndsWith(fn, "Schema_DeclareFields")) &&
          (order.empty() || order.back() != fn)) {
         order.push_back(fn);
         if (EndsWith(fn, "Schema_DeclareOps")) {
            EXPECT_TRUE(StartsWith(r.path, op)) << fn << " at " << r.path;
         } else {
            // The area's name is what precedes the suffix: SerialSchema_DeclareFields gives
            // Serial, whose fields must go below fields/Serial/.
            std::string area = fn.substr(0, fn.size() - strlen("Schema_DeclareFields"));
            EXPECT_TRUE(StartsWith(r.path, kRalde + "fields/" + area + "/")) << fn;
         }
      }
   }
   std::vector<std::string> fields = Children(kRalde + "fields/");
   ASSERT_EQ(fields.size(), 67u);
   EXPECT_EQ(fields.front(), "Serial");
   EXPECT_EQ(fields.back(), "Migrate");
   // Built from the containers found in the tree: 67 entries for the operations followed by 67 for
   // the fields, both in container order. An area added to one pass but not the other, or at
   // another position, makes the lists differ.
   std::vector<std::string> expected;
   for (const std::string &a : fields) {
      expected.push_back(a + "Schema_DeclareOps");
   }
   for (const std::string &a : fields) {
      expected.push_back(a + "Schema_DeclareFields");
   }
   EXPECT_EQ(order, expected);

   EXPECT_EQ(Children(kRalde + "cmd/##/"),
             (std::vector<std::string>{"op", "cookie", "status", "msgList"}));
   EXPECT_EQ(Type(op), (uint32)VMDB_TYPE_ONEOF);
   EXPECT_EQ(Flags(kRalde + "cmd/"), 1u);
   EXPECT_EQ(Flags(kRalde + "fields/Serial/"), 1u);
   // The two kinds of command differ here: done is a bare marker for a ralde command, but has
   // nodes below it for a user command.
   EXPECT_TRUE(SchemaKeysBelow(db, kRalde + "cmd/##/status/done/").empty());
   EXPECT_FALSE(SchemaKeysBelow(db, kVm + "user/cmd/##/status/done/").empty());
   EXPECT_EQ(Children(kRalde + "cmd/##/status/inProgress/"),
             (std::vector<std::string>{"percentDone", "current", "maximum", "statusMessage"}));

   const std::string e = "/vm/#1/hoq/ralde/cmd/##a_1/";
   // cookie and msgList can be read at once, whereas maximum lies inside the status one-of and
   // needs inProgress chosen first.
   ExpectDefaults({
      {{}, e + "cookie", VMDB_TYPE_INTEGER, "-1"},
      {{{e + "status", "inProgress"}}, e + "status/inProgress/maximum", VMDB_TYPE_INTEGER, "-1"},
      {{}, e + "msgList/#1/argList/#2/argType", VMDB_TYPE_ENUM, "int32"},
   });
   EXPECT_EQ(Flags(kRalde + "cmd/##/msgList/#/argList/#/string/"), 7u);
}


/* Cross references, one-of and typed parents, read and written through a context. */
TEST_F(VmSchemaAllTest, ReferencesAndSmallSubtrees)
{
   VmdbSchemaDecl host = Schema(kVm + "host/");
   EXPECT_EQ(host.type, (uint32)VMDB_TYPE_XREF);
   // The target is relative to the node itself. From /vm/#/host three steps up lead to "/", so the
   // reference points at /host2/#.
   EXPECT_STREQ(host.xrefTarget, "../../../host2/#");
   VmdbDb_FreeSchemaDecl(db, &host);
   EXPECT_EQ(Children(kVm + "snapshot/"),
             (std::vector<std::string>{"stunned", "needsConsolidate", "cloneOf", "current", "top",
                                       "tree", "mru", "cmd"}));
   std::vector<std::string> element = Children(kVm + "snapshot/tree/#/");
   auto at = std::find(element.begin(), element.end(), "filenames");
   // Keeps the five-element range inside the vector before it is copied.
   ASSERT_LE(at + 5, element.end());
   EXPECT_EQ(std::vector<std::string>(at, at + 5),
             (std::vector<std::string>{"filenames", "parent", "sibling", "firstChild",
                                       "clientFlags"}));

   const std::string v = "/vm/#1/";
   // Creates the element that the next two references point to. From snapshot/current one step up
   // reaches tree/#2; from tree/#3/parent it takes two.
   ASSERT_EQ(Vmdb_Set(ctx, (v + "snapshot/tree/#2/displayName").c_str(), "base"), 0);
   EXPECT_EQ(Vmdb_Set(ctx, (v + "snapshot/current").c_str(), "../tree/#2"), 0);
   EXPECT_EQ(Vmdb_Set(ctx, (v + "snapshot/tree/#3/parent").c_str(), "../../#2"), 0);
   // Resolves to snapshot/mru/item/#1, which is not an element of tree, so the reference is
   // refused.
   EXPECT_LT(Vmdb_Set(ctx, (v + "snapshot/top").c_str(), "../mru/item/#1"), 0);

   /* busyOp holds its own value beside its child's. */
   ASSERT_EQ(Vmdb_Set(ctx, (v + "busyOp").c_str(), "powerOn"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, (v + "busyOp/type").c_str(), "job"), 0);
   EXPECT_EQ(Get(v + "busyOp"), "powerOn");
   EXPECT_EQ(Get(v + "busyOp/type"), "job");
   EXPECT_LT(Vmdb_Set(ctx, (v + "busyOp/type").c_str(), "other"), 0);

   /* nicInfo is either an array of interfaces or a binary blob. */
   const std::string nic = v + "guest/guestInfo/config/nicInfo";
   EXPECT_EQ(Children(kVm + "guest/guestInfo/config/nicInfo/"),
             (std::vector<std::string>{"array", "xdr"}));
   // Choosing xdr makes its blob writable and closes the other branch, which is why the write
   // below array has to fail.
   ASSERT_EQ(Vmdb_Set(ctx, nic.c_str(), "xdr"), 0);
   EXPECT_EQ(Vmdb_Set(ctx, (nic + "/xdr").c_str(), "AAEC"), 0);
   EXPECT_LT(Vmdb_Set(ctx, (nic + "/array/#1/macAddress").c_str(), "00:11"), 0);

   EXPECT_EQ(Values(kVm + "vmstate/"), (std::vector<std::string>{"offline", "launch", "mount",
                                                                 "online", "unmount",
                                                                 "undefined"}));
   // One value more than the snapshotType that revertToSnapshot returns, which has no screenshot.
   EXPECT_EQ(Values(kVm + "snapshot/tree/#/type/"),
             (std::vector<std::string>{"poweredOff", "poweredOn", "suspended", "screenshot",
                                       "undefined"}));
   EXPECT_EQ(Children("/access/rules/#/"), (std::vector<std::string>{"#", "group"}));
   // The row for busyOp reads element #2, because the value in #1 was written above and would hide
   // that there is no default.
   ExpectDefaults({
      {{}, v + "vmstate", VMDB_TYPE_ENUM, "undefined"},
      {{}, "/vm/#2/busyOp", VMDB_TYPE_STRING, NULL},
      {{}, v + "snapshot/tree/#4/type", VMDB_TYPE_ENUM, "undefined"},
      {{}, v + "snapshot/mru/maxItems", VMDB_TYPE_INTEGER, "4"},
      {{}, "/access/rules/#1/#2/access", VMDB_TYPE_ENUM, "N"},
      {{}, "/access/vmuser/user/#1/isLocalUser", VMDB_TYPE_BOOL, "1"},
      {{}, v + "guest/appHealthMonitor/appStatus", VMDB_TYPE_ENUM, "gray"},
      {{}, v + "guest/guestInfo/config/quarnVersion", VMDB_TYPE_INTEGER, "-1"},
      {{}, v + "guest/caps/fendleServerDaemon", VMDB_TYPE_BOOL, "1"},
      {{}, v + "led/dev/#1/type", VMDB_TYPE_ENUM, "generic"},
   });
   EXPECT_EQ(Values("/access/rules/#/#/access/"), (std::vector<std::string>{"R", "W", "N"}));
   EXPECT_EQ(Values(kVm + "guest/appHealthMonitor/appStatus/"),
             (std::vector<std::string>{"gray", "green", "red"}));
}


/*
 * A node declared beforehand with another type stops the run at its
 * declaration: one error, nothing after it, and the starter's report of
 * the depth left behind.
 */
class VmSchemaAllFailureTest : public SchemaFixture {};

TEST_F(VmSchemaAllFailureTest, AConflictingNodeStopsTheWholeRun)
{
   VmdbSchemaDeclCtx before;
   VmdbSchema_InitDeclCtx(&before, db);
   // Builds /vm/# the way the full run does, so these two nodes agree and only cfgPath, declared
   // as an integer, conflicts. Push enters the node just declared.
   for (const char *name : {"vm", "#"}) {
      VmdbSchema_Declare(&before, name, VMDB_TYPE_INNER, NULL, __FILE__, __LINE__);
      VmdbSchema_Push(&before, __FILE__, __LINE__);
   }
   VmdbSchema_Declare(&before, "cfgPath", VMDB_TYPE_INTEGER, "0", __FILE__, __LINE__);
   ASSERT_EQ(before.status, 0);

   VmdbSchemaDeclCtx decl;
   // The same number goes into the call and into the text expected of the second error, so both
   // have to use this variable.
   const int line = __LINE__ + 1;
   // The starter returns its general failure and not the mismatch; the cause, -13, appears only in
   // the first error message.
   EXPECT_EQ(VmdbSchema_RunDeclaration(&decl, db, VmSchema_DeclareAll, __FILE__, line),
             VMDB_E_FAIL);
   // The run stopped inside /vm/#, and the two levels it had entered were never left.
   EXPECT_EQ(decl.depth, 2);
   std::vector<std::string> errors = Errors();
   // Asserted before indexing. The first message carries the place in the listing where the
   // conflict arose, the second the file and line handed to the starter.
   ASSERT_EQ(errors.size(), 2u);
   EXPECT_NE(errors[0].find("lib/vmdbschema/vmSchema.lst:"), std::string::npos) << errors[0];
   EXPECT_NE(errors[0].find(": Schema declaration error: -13, Schema mismatch\n"),
             std::string::npos)
      << errors[0];
   EXPECT_NE(errors[1].find(std::string(__FILE__) + ":" + std::to_string(line) +
                            ": Schema declaration error: -1, VMDB failure\n"),
             std::string::npos)
      << errors[1];
   VmdbSchemaDecl d = {};
   // status follows cfgPath directly and keyLocatorCache is the last child of /vm/#, so neither
   // may exist. What was declared before the conflict stays in the database: host, which precedes
   // cfgPath, and the nodes below /access, which comes before vm.
   EXPECT_EQ(VmdbDb_GetSchema(db, "/vm/#/status/", &d), VMDB_E_NOT_FOUND);
   EXPECT_EQ(VmdbDb_GetSchema(db, "/vm/#/keyLocatorCache/", &d), VMDB_E_NOT_FOUND);
   EXPECT_EQ(Type("/vm/#/host/"), (uint32)VMDB_TYPE_XREF);
   EXPECT_EQ(SchemaKeysBelow(db, "/access/").size(), 83u);
}
