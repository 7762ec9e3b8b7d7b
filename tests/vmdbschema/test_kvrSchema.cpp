/*
 * test_kvrSchema.cpp --
 *
 *    The display process's subtree /vm/#/kvr declared by the start-up run
 *    into a fresh database: its size and order, a golden dump of every
 *    node, and the defaults, types and flags that its peers rely on, read
 *    back through a context.
 */

#include <algorithm>
#include <fstream>

#include "kvrSchema.h"
#include "schemaTest.h"
#include "testFiles.h"
#include "vmSchema.h"

namespace {

// Runs the whole start-up declaration once for each test and checks what it left below /vm/#/kvr/.
// The fixture's recorder supplies the calls, from which the first test takes its counts and its
// order. The other tests look at the result in the database: declared nodes by schema path, with
// "#" and "##" as they stand, and values by data path through the context, with instances such as
// "#1". Values set by one test do not reach another, since each gets a fresh database.
const std::string kKvr = "/vm/#/kvr/";
const char kGolden[] = TESSIL_SOURCE_DIR "/tests/vmdbschema/kvrSchema.golden";

// The recorder is a member, so its trace is already in place when SetUp runs the declaration.
// Starting it later would leave the calls empty.
class KvrSchemaTest : public SchemaFixture {
protected:
   void SetUp() override
   {
      SchemaFixture::SetUp();
      ASSERT_EQ(VmdbSchema_RunDeclaration(&decl, db, VmSchema_DeclareAll, __FILE__, __LINE__),
                0);
      // The run has to end balanced, with as many levels left as entered; a declaration function
      // that misses a pop shows up here.
      ASSERT_EQ(decl.depth, 0);
      ASSERT_EQ(decl.flags[0], 1u);
      ASSERT_TRUE(Errors().empty()) << Errors()[0];
   }

   CallRecorder recorder;
   VmdbSchemaDeclCtx decl;
};

} // namespace


/*
 * The listing holds 643 nodes: 419 that the five functions declare, 222
 * from the fragments (the two request arrays' "new" included) and the two
 * copied "val" nodes.
 */
TEST_F(KvrSchemaTest, TheRunDeclaresTheListingInOrder)
{
   // The count takes in kvr, whereas the dump below leaves its base out, hence 644 here and 643
   // there.
   EXPECT_EQ(VmdbDb_CountEntries(db, kKvr.c_str(), TRUE), 644u);   /* with kvr itself */

   int own = 0, fragments = 0, copied = 0;
   std::vector<std::string> rootChildren;
   for (const RecordedCall &c : recorder.calls) {
      // Keeps the calls made at kvr or deeper. The call that declares kvr itself was made at its
      // parent's path and is passed over.
      if (c.path.compare(0, kKvr.size(), kKvr) != 0) {
         continue;
      }
      // Fragment nodes are known by the source file recorded with the call, whichever function ran
      // the fragment. The std::string makes this a comparison of text, not of pointers.
      bool fromFragment = std::string(c.call.file) == "lib/vmdbschema/vmdbSchema.lst";
      if (c.call.kind == VMDB_SCHEMA_CALL_DECLARE || c.call.kind == VMDB_SCHEMA_CALL_XREF) {
         (fromFragment ? fragments : own)++;
      } else if (c.call.kind == VMDB_SCHEMA_CALL_COPY) {
         // A copy is a single call for a whole subtree, so the nodes below its root are counted in
         // the database and 1 is added for the root.
         copied += (int)SchemaKeysBelow(db, c.FullPath()).size() + 1;
      }
      // Only direct children of kvr are gathered, in the order of their declaration; a
      // cross-reference or a copy would not be listed.
      if (c.call.kind == VMDB_SCHEMA_CALL_DECLARE && c.path == kKvr) {
         rootChildren.push_back(c.call.name);
      }
   }
   EXPECT_EQ(own, 419);
   EXPECT_EQ(fragments, 222);
   EXPECT_EQ(copied, 2);
   // Asserted rather than expected, since front and back need a non-empty vector.
   ASSERT_EQ(rootChildren.size(), 38u);
   EXPECT_EQ(rootChildren.front(), "view");
   EXPECT_EQ(rootChildren.back(), "ombrelHostCursorScale");

   /* Every node, in declaration order, against the reviewed dump. */
   std::string dump;
   for (const std::string &line : SchemaDump(db, recorder.calls, kKvr)) {
      dump += line + "\n";
   }
   // Each node's line ends in one newline, so this counts the nodes and catches a stray one even
   // before the golden file is read.
   EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 643);
   std::string golden = ReadFile(kGolden);
   if (dump != golden) {
      std::string actual = TESSIL_BINARY_DIR "/kvrSchema.actual";
      std::ofstream(actual) << dump;
      ADD_FAILURE() << "the declared subtree differs from " << kGolden << "; it is in "
                    << actual;
   }

   /* The root's path, depth and flags are back where the run started. */
   EXPECT_STREQ(decl.currentPath, "/");
   EXPECT_EQ(decl.lastName, nullptr);
}


TEST_F(KvrSchemaTest, DefaultsAndTypesReadThroughAContext)
{
   const std::string k = "/vm/#1/kvr/";
   // "##a_1" is an instance of the schema's "##" level. Its op is a one-of, so a value below an
   // alternative can be read only while op names that alternative.
   const std::string cmd = k + "cmd/##a_1/op";
   // The rows run in order on one database. The three setScale rows each switch mode to their own
   // alternative just before the read; "640" is read with targetWidth chosen, "480" with
   // targetHeight. A NULL value means that the node reads as empty and has no declared default.
   ExpectDefaults({
      {{}, k + "vnc/port", VMDB_TYPE_INTEGER, "5900"},
      {{}, k + "vnc/enabled", VMDB_TYPE_BOOL, "0"},
      {{}, k + "vnc/key", VMDB_TYPE_BINARY, NULL},
      {{}, k + "vnc/lastError", VMDB_TYPE_INTEGER, "0"},
      {{{cmd, "grabRequest"}}, cmd + "/grabRequest/in/windowId", VMDB_TYPE_INTEGER, "-1"},
      {{}, k + "window/#3/groupId", VMDB_TYPE_INTEGER, "-1"},
      {{}, k + "window/#3/source/screenId", VMDB_TYPE_INTEGER, "-1"},
      {{}, k + "window/#3/overlays/#1/source/alpha", VMDB_TYPE_INTEGER, "255"},
      {{{cmd, "setScale"}, {cmd + "/setScale/in/mode", "scaleFactor"}},
       cmd + "/setScale/in/mode/scaleFactor/value", VMDB_TYPE_STRING, "1.0"},
      {{{cmd, "setScale"}, {cmd + "/setScale/in/mode", "targetWidth"}},
       cmd + "/setScale/in/mode/targetWidth/value", VMDB_TYPE_INTEGER, "640"},
      {{{cmd, "setScale"}, {cmd + "/setScale/in/mode", "targetHeight"}},
       cmd + "/setScale/in/mode/targetHeight/value", VMDB_TYPE_INTEGER, "480"},
      {{{cmd, "sendUnicodeCodePoint"}}, cmd + "/sendUnicodeCodePoint/in/timestamp",
       VMDB_TYPE_STRING, "0"},
      {{}, k + "hotkey/control", VMDB_TYPE_INTEGER, "1"},
      {{}, k + "hotkey/alt", VMDB_TYPE_INTEGER, "1"},
      {{}, k + "hotkey/shift", VMDB_TYPE_INTEGER, "0"},
      {{}, k + "hotkey/gui", VMDB_TYPE_INTEGER, "0"},
      {{}, k + "windowOverlayBitmap/#2/imageData", VMDB_TYPE_BINARY, "0"},
      {{{cmd, "sendMacCGEvent"}}, cmd + "/sendMacCGEvent/in/cgEvent", VMDB_TYPE_BINARY, "0"},
      {{{cmd, "getScreenshot"}}, cmd + "/getScreenshot/out/#1/screenshotData",
       VMDB_TYPE_BINARY, NULL},
      {{}, k + "x11/auth/#1/data", VMDB_TYPE_BINARY, NULL},
      {{}, k + "grabState/val", VMDB_TYPE_ENUM, "ungrabbedHard"},
      {{}, k + "windowState/val", VMDB_TYPE_ENUM, "windowed"},
      {{}, k + "allowKeyboardUngrab", VMDB_TYPE_BOOL, "1"},
      {{}, k + "ombrelHostCursorScale", VMDB_TYPE_STRING, NULL},
      {{{k + "keyboard/keyBindings/#4/action", "notifyUI"}},
       k + "keyboard/keyBindings/#4/action/notifyUI", VMDB_TYPE_INTEGER, "0"},
   });

   /* Below another alternative of a one-of nothing can be read. */
   Choose({{cmd, "injectKeys"}});
   // The op now holds "injectKeys", so the path that read "-1" in the table, with grabRequest
   // chosen, must be refused.
   VmdbResult ret;
   Get(cmd + "/grabRequest/in/windowId", &ret);
   EXPECT_EQ(ret, VMDB_E_ONEOF_VIOLATION);

   /* The eight side-specific hot-key modifiers. */
   for (const char *side : {"right", "left"}) {
      // The loops build names from "rightControl" to "leftGUI". They default to "-1", while the
      // plain modifiers in the table default to "1" or "0".
      for (const char *mod : {"Control", "Shift", "Alt", "GUI"}) {
         EXPECT_EQ(Get(k + "hotkey/" + side + mod), "-1") << side << mod;
      }
   }

   /* The four modifier enumerations of a key binding are one list. */
   const std::string binding = kKvr + "keyboard/keyBindings/#/keyBinding/";
   VmdbSchemaDecl control = Schema(binding + "control/");
   // Asserted because index 11 is read next; the loop below asserts equal counts for the same
   // reason before it indexes both lists.
   ASSERT_EQ(control.enumCount, 12);
   EXPECT_STREQ(control.enumValues[0], "bothUp");
   EXPECT_STREQ(control.enumValues[11], "rightDontCareLeftUp");
   for (const char *mod : {"alt/", "shift/", "gui/"}) {
      VmdbSchemaDecl d = Schema(binding + mod);
      ASSERT_EQ(d.enumCount, control.enumCount) << mod;
      for (int32 i = 0; i < d.enumCount; i++) {
         EXPECT_STREQ(d.enumValues[i], control.enumValues[i]) << mod << i;
      }
      VmdbDb_FreeSchemaDecl(db, &d);
   }
   VmdbDb_FreeSchemaDecl(db, &control);
}


TEST_F(KvrSchemaTest, FlagsOfTheSubtree)
{
   // Paths are relative to kvr, so "" is kvr itself. A row without subtree speaks for its own node
   // only, as its children may differ: "cmd/" has 1 while "cmd/##/" has 7.
   const struct {
      const char *path;
      uint32 flags;
      bool subtree;                /* the same for every node below it */
   } rows[] = {
      {"", 1, false},
      {"view/", 1, false},
      {"view/val/", 7, false},
      {"view/clip/", 7, true},
      {"fullscreenDesktop/", 7, false},
      {"fullscreenOrigin/", 1, true},
      {"hotkey/", 1, false},
      {"hotkey/control/", 7, false},
      {"keyEvent/", 7, true},
      {"hotKeyPrefix/", 1, false},
      {"window/", 7, true},
      {"windowOverlayBitmap/", 7, true},
      {"screen/", 1, true},
      {"cmd/", 1, false},
      {"cmd/##/", 7, false},
      {"cmd/##/op/", 7, true},
      {"cmd/##/cancel/", 7, false},
      {"cmd/##/user/", 7, false},
      {"cmd/##/allowCancel/", 1, false},
      {"cmd/##/status/", 1, true},
      {"cmd/##/msgList/", 1, true},
      {"remote/cmd/", 1, false},
      {"remote/cmd/##/op/", 7, true},
      {"remote/cmd/##/status/", 1, true},
      {"remote/zrp/usbRedirection/cmd/##/op/", 7, true},
      {"remote/zrp/connectionResult/statusCode/", 1, false},
      {"remote/zrp/connectionResult/clientDisconnectStatusCode/", 7, false},
      {"uiHookedKeys/keylist/", 7, false},
      {"uiHookedKeys/pressed/", 1, false},
      {"grabState/", 1, false},
      {"grabState/val/", 1, false},
      {"grabState/req/", 7, true},
      {"grabState/req/#/val/", 7, false},
      {"grabState/new/", 7, false},
      {"windowState/req/", 7, true},
      {"windowState/new/", 7, false},
      {"msg/event/#/id/", 1, false},
      {"msg/event/#/msgList/", 1, true},
      {"msg/event/#/input/", 7, true},
      {"keyboardLEDState/", 1, true},
      {"attemptDnDUngrab/", 7, true},
      {"prefs/", 1, false},
      {"prefs/motionGrab/", 7, false},
      {"prefs/delayGUIKeyUp/", 7, false},
      {"vnc/", 1, true},
      {"remote/listeningForConnections/", 1, false},
      {"remote/connected/", 7, false},
      {"useOmbrelGrab/", 7, false},
      {"ombrelHostCursorScale/", 7, false},
   };
   for (const auto &r : rows) {
      std::string path = kKvr + r.path;
      EXPECT_EQ(Flags(path), r.flags) << path;
      if (r.subtree) {
         // The row's own node is left out of this list, having been checked just above.
         for (const std::string &below : SchemaKeysBelow(db, path)) {
            EXPECT_EQ(Flags(below), r.flags) << below;
         }
      }
   }
   /* Everything below hotkey carries 7. */
   std::vector<std::string> hotkey = SchemaKeysBelow(db, kKvr + "hotkey/");
   // The count keeps the loop from passing on an empty list. This part cannot be a subtree row,
   // because hotkey itself carries 1 and the nodes below it 7.
   EXPECT_EQ(hotkey.size(), 16u);
   for (const std::string &p : hotkey) {
      EXPECT_EQ(Flags(p), 7u) << p;
   }
}


/* The request array of grabState, as the display process serves it. */
TEST_F(KvrSchemaTest, GrabStateRequests)
{
   const std::string g = "/vm/#1/kvr/grabState/";
   // A request's unset val follows grabState/val: here it reads that node's default, and after the
   // next line the value set there. The steps build on each other, so their order matters.
   EXPECT_EQ(Get(g + "req/#7/val"), "ungrabbedHard");
   ASSERT_EQ(Vmdb_Set(ctx, (g + "val").c_str(), "grabbed"), 0);
   EXPECT_EQ(Get(g + "req/#7/val"), "grabbed");
   ASSERT_EQ(Vmdb_Set(ctx, (g + "req/#7/val").c_str(), "ungrabbedSoft"), 0);
   EXPECT_EQ(Get(g + "req/#7/val"), "ungrabbedSoft");
   // Setting #7 gave only that request a value of its own; #8 still follows grabState/val.
   EXPECT_EQ(Get(g + "req/#8/val"), "grabbed");
   // Get turns a failure into its number in angle brackets, so this read is expected to fail with
   // -19, while allowCancel in the same request reads its default.
   EXPECT_EQ(Get(g + "req/#7/status/progress"), "<-19>");
   EXPECT_EQ(Get(g + "req/#7/allowCancel"), "0");

   // The target is relative to the node that holds it: "../req/#7" at grabState/new leads to
   // grabState/req/#7. "#abc" is accepted although nothing was set below it, and so is a closing
   // "/".
   for (const char *target : {"../req/#7", "../req/#abc", "../req/#7/"}) {
      EXPECT_EQ(Vmdb_Set(ctx, (g + "new").c_str(), target), 0) << target;
   }
   // The target has to be an element of this very array. Refused are, in turn, an element of
   // another array, the array itself, a sibling node and a node inside an element.
   for (const char *target : {"../../windowState/req/#1", "../req", "../val", "../req/#7/val"}) {
      EXPECT_EQ(Vmdb_Set(ctx, (g + "new").c_str(), target), VMDB_E_TYPE_MISMATCH) << target;
   }
}
