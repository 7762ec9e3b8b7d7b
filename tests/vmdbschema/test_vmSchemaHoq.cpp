/*
 * test_vmSchemaHoq.cpp --
 *
 *    The virtual machine process's subtree /vm/#/hoq, declared below
 *    /vm/#/hoq with flags 1 as the tree's root declares it: a reviewed
 *    dump of each function's own nodes, the order, flags and defaults the
 *    peers rely on, the request elements' param records added by moving
 *    into req/#, and the copies of the states read back through a
 *    context.
 */

#include <map>

#include "schemaTest.h"
#include "testFiles.h"
#include "vmSchema.h"

namespace {

// Adjacent string literals are joined at compile time, so TESSIL_SOURCE_DIR has to expand to a
// quoted literal; a macro holding a bare path would not compile here.
const char kGolden[] = TESSIL_SOURCE_DIR "/tests/vmdbschema/vmSchemaHoq.golden";

// The trailing slash is part of the contract: the tests append child names directly, as in kHoq +
// "snapshot/". The bare # stands for an array element in the schema; paths used to read or write
// values name a concrete element instead, such as /vm/#1/hoq/.
const std::string kHoq = "/vm/#/hoq/";

/* Each function at its place: the golden dump's sections. */
const SchemaOwnSection kSections[] = {
   {"VmSchema_DeclareHoq", "/vm/#/hoq/", 1, 166},
   {"VmSchema_DeclareHoqCaps", "/vm/#/hoq/caps/", 1, 4},
   {"VmSchema_DeclareRemDev", "/vm/#/hoq/remDev/#/", 1, 4},
   {"VmSchema_DeclareDiskHeatStats", "/vm/#/hoq/diskHeatStats/", 1, 14},
   {"VmSchemaDeclareUsbCmd", "/vm/#/hoq/usbCmd/##/", 7, 4},
   {"VmSchemaDeclareUsbDeviceInfo", "/vm/#/hoq/usbCmd/##/op/smartCardEmulation/in/", 7, 9},
   {"VmSchemaDeclareGuestQuarn", "/vm/#/hoq/guestQuarn/", 1, 39},
   {"VmSchema_DeclareCopyPaste", "/vm/#/hoq/copypaste/", 1, 16},
   {"VmSchema_DeclareDnd", "/vm/#/hoq/dnd/", 1, 132},
   {"VmSchema_DeclareOmbrel", "/vm/#/hoq/ombrel/", 1, 141},
   {"VmSchema_DeclareGhIntegration", "/vm/#/hoq/ghIntegration/", 1, 144},
};

// Cuts a path at each slash and keeps empty components, so the result has at least one entry even
// for an empty string. "usbCmd/##/op" gives "usbCmd", "##", "op"; a trailing slash would add an
// empty last component, which would defeat the test for a final ## in ExpectedFlags.
std::vector<std::string>
Split(const std::string &path)
{
   std::vector<std::string> parts;
   size_t at = 0;
   // The condition both stores the slash position and tests it; the step then moves past that
   // slash, so the next search can't find the same one again.
   for (size_t slash; (slash = path.find('/', at)) != std::string::npos; at = slash + 1) {
      parts.push_back(path.substr(at, slash - at));
   }
   // What follows the last slash has no slash to end it and is not seen by the loop, so it is
   // added here.
   parts.push_back(path.substr(at));
   return parts;
}


// Matches whole path components, not just characters. "upgradeJob/#/x" starts with "upgradeJob/#",
// but "dnd/hg/mousePosV3" does not start with "dnd/hg/mousePos", which is why the table in
// ExpectedFlags lists both. Pass the prefix without a trailing slash, or the nodes below it no
// longer match.
bool
StartsWith(const std::string &s, const std::string &prefix)
{
   // The comparison comes first because it fails when s is shorter than the prefix; by the time
   // s[prefix.size()] is read, s is known to be longer than the prefix.
   return s.compare(0, prefix.size(), prefix) == 0 &&
          (s.size() == prefix.size() || s[prefix.size()] == '/');
}


/*
 * The flags a node below /vm/#/hoq carries, from the listings' markers:
 * 7 for the marked single nodes and subtrees, each request array and
 * every command element but its status from allowCancel on; 1 else.
 */
uint32
ExpectedFlags(const std::string &rel)
{
   // Each entry covers its own node and everything below it, relative to /vm/#/hoq. The # is
   // compared as a plain character, so "upgradeJob/#" gives 7 to the elements while the array node
   // "upgradeJob" falls through to 1. Command elements are not listed, since the ## rule below
   // decides them first.
   static const char *const seven[] = {
      "localKvrOwner", "allowHeadless", "autodetect", "snapshot/powerOffActionEnabled",
      "backgroundJob/#/cancel", "security/keyLocatorCacheRequest", "skarv/cmds",
      "upgradeJob/#", "rawCfgState/req", "rawCfgState/new", "cfgState/req", "cfgState/new",
      "execState/req", "execState/new", "remDev/#/connectState/req",
      "remDev/#/connectState/new", "guestQuarn/installState/req",
      "guestQuarn/installState/new", "guestQuarn/sysgrab/hgCmd", "guestQuarn/sysgrab/gStatus",
      "guestQuarn/currentStatus/fendleEnabled", "guestQuarn/currentStatus/guestTempDirectory",
      "guestQuarn/currentStatus/guestConfDirectory", "guestQuarn/currentStatus/ombrelActive",
      "dnd/hg/mousePos", "dnd/hg/mousePosV3", "ombrel/windowContents",
      "ombrel/ombrelRequestOperation", "ombrel/ombrelUpdate", "ombrel/notifyClient",
      "ghIntegration/hostShellActions",
   };
   std::vector<std::string> parts = Split(rel);
   // The first ## component settles the answer before the table is consulted. A command array's
   // own node, such as "usbCmd", has no ## and goes on to the table, where it finds no entry and
   // gets 1.
   for (size_t i = 0; i < parts.size(); i++) {
      if (parts[i] == "##") {
         // The path ends at the ##, so this is the command element itself.
         if (i + 1 == parts.size()) {
            return 7;
         }
         // Only the component directly after the ## counts. "usbCmd/##/status" gives 1 and
         // "usbCmd/##/op/smartCardEmulation" gives 7; a node named status deeper inside op would
         // still give 7.
         const std::string &next = parts[i + 1];
         bool status = next == "allowCancel" || next == "status" || next == "msgList";
         // The 10 is the length of "skarv/cmds". Below that array the status names get no
         // exception, so its elements carry 7 throughout.
         return status && rel.compare(0, 10, "skarv/cmds") != 0 ? 1 : 7;
      }
   }
   for (const char *p : seven) {
      if (StartsWith(rel, p)) {
         return 7;
      }
   }
   return 1;
}


// Declares the whole subtree afresh for each test, then lets the tests look at it from several
// sides: the dump lines and keys of the schema, the calls held by the recorder, and values read
// through the context. Since gtest builds a new fixture object per test, values set in one test
// body are not carried over in this object to the next.
class VmSchemaHoqTest : public RecordedSchemaFixture {
protected:
   void SetUp() override
   {
      // The override replaces the base version, so the base set-up runs only because it is called
      // here, and it has to come before Run uses the fixture.
      RecordedSchemaFixture::SetUp();
      Run(kHoq, 1, VmSchema_DeclareHoq);
   }

   /* The operations below op that have no node below them. */
   std::vector<std::string> Childless(const std::string &op)
   {
      // Results keep the order of Children, so callers can compare against a literal list. op must
      // end in a slash, because each name is appended to it directly. An alternative with even one
      // node below it is left out: hoqnet3 has ptStatus, so it is missing from the emulation list
      // checked later.
      std::vector<std::string> names;
      for (const std::string &name : Children(op)) {
         if (SchemaKeysBelow(db, op + name + "/").empty()) {
            names.push_back(name);
         }
      }
      return names;
   }

   /* The integer and Bool defaults of a function's own nodes that are not "0". */
   std::map<std::string, std::string> NonZero(const std::string &root, const char *function)
   {
      // The map is ordered by path, so an expected map can be written in whatever order reads
      // best. An empty result means that the function's own integers and Bools all default to 0.
      std::map<std::string, std::string> found;
      for (const std::string &line : Own(root, function)) {
         // A split dump line holds the relative path in field 0, the type letter in field 1, the
         // flags in field 2 and the default in field 3.
         std::vector<std::string> f = SchemaLineFields(line);
         // The dump keeps the quotes around a default, so the comparison is with "0" including its
         // quotes. A default of -1 or 512 is reported; strings and enumerations are passed over
         // whatever their default.
         if ((f[1] == "i" || f[1] == "b") && f[3] != "\"0\"") {
            found[f[0]] = f[3];
         }
      }
      return found;
   }
};

} // namespace


/* Every function's own nodes against the reviewed dump, with their sizes. */
TEST_F(VmSchemaHoqTest, EachFunctionAgainstItsReviewedDump)
{
   // Each section counts only the nodes that its function declares itself, so a node added to a
   // nested function changes that function's section and not the 166 of VmSchema_DeclareHoq. A
   // deliberate schema change needs both the golden file and the count in kSections updated.
   ExpectOwnSections(kSections, kGolden);

   /* The whole body with the states, requests and copies it calls. */
   EXPECT_EQ(Dump(kHoq).size(), 2681u);
   // The same total is reached by another route, the keys in the database instead of the dump
   // lines.
   EXPECT_EQ(SchemaKeysBelow(db, kHoq).size(), 2681u);
}


TEST_F(VmSchemaHoqTest, OrderDefaultsAndFlags)
{
   // Comparing vectors checks the order as well as the names, so moving a declaration within the
   // body fails here even if the set of nodes stays the same.
   EXPECT_EQ(Children(kHoq),
             (std::vector<std::string>{
                "cfgVersion", "hwVersion", "productCompatibility", "logFilename", "readOnlyCfg",
                "thinprint", "localKvrOwner", "gosInstalledStatus", "type", "caps",
                "connections", "allowHeadless", "autodetect", "chkptState", "rawCfgState",
                "cfgState", "execState", "remDev", "runtimeState", "usbCmd", "guestQuarn",
                "upgradeJob", "mstat", "plm", "id", "pid", "diskHeatStats", "snapshot",
                "testOnly", "copypaste", "dnd", "backgroundJob", "security", "ombrel",
                "ghIntegration", "wirelessIcon", "hotplug", "stream", "skarv"}));
   const std::string h = "/vm/#1/hoq/";
   // The leading braces of each row list the one-of choices to make before the read. Most rows
   // need none, but ptStatus lies below two nested alternatives, so class is set to nic first and
   // then emulation to hoqnet3.
   ExpectDefaults({
      {{}, h + "cfgVersion", VMDB_TYPE_INTEGER, "1"},
      {{}, h + "hwVersion", VMDB_TYPE_INTEGER, "1"},
      {{}, h + "id", VMDB_TYPE_INTEGER, "-1"},
      {{}, h + "pid", VMDB_TYPE_INTEGER, "-1"},
      {{}, h + "productCompatibility", VMDB_TYPE_ENUM, "hosted"},
      {{}, h + "gosInstalledStatus", VMDB_TYPE_ENUM, "unknown"},
      {{}, h + "type", VMDB_TYPE_ENUM, "unknown"},
      {{}, h + "localKvrOwner", VMDB_TYPE_STRING, NULL},
      {{}, h + "connections/#2/source", VMDB_TYPE_ENUM, "authd"},
      {{}, h + "chkptState/val/item/#1/present", VMDB_TYPE_BOOL, "1"},
      {{}, h + "chkptState/val/item/#1/ix", VMDB_TYPE_INTEGER, "-1"},
      {{}, h + "backgroundJob/#1/progress", VMDB_TYPE_INTEGER, "-1"},
      {{}, h + "plm/#1/#2/values/valarray", VMDB_TYPE_BINARY, NULL},
      {{}, h + "diskHeatStats/result/disk/#1/adapter", VMDB_TYPE_INTEGER, "-1"},
      {{}, h + "snapshot/nextRollingTakeTime", VMDB_TYPE_INTEGER, "0"},
      {{{h + "runtimeState/dev/#1/class", "nic"},
        {h + "runtimeState/dev/#1/class/nic/emulation", "hoqnet3"}},
       h + "runtimeState/dev/#1/class/nic/emulation/hoqnet3/ptStatus", VMDB_TYPE_INTEGER, "0"},
   });
   EXPECT_EQ(Values(kHoq + "type/"),
             (std::vector<std::string>{"unknown", "calven", "threl", "drosk"}));
   // hoqnet3 is the emulation alternative missing from this list, because ptStatus lies below it.
   EXPECT_EQ(Childless(kHoq + "runtimeState/dev/#/class/nic/emulation/"),
             (std::vector<std::string>{"vlance", "hoqnet", "e1000", "e1000e", "vrdma"}));
   EXPECT_EQ(Children(kHoq + "snapshot/"),
             (std::vector<std::string>{"cmd", "stunned", "powerOffActionEnabled",
                                       "nextRollingTakeTime"}));

   /* Every node but the configuration state's value, which its own tests cover. */
   size_t checked = 0;
   for (const std::string &line : Dump(kHoq)) {
      std::vector<std::string> f = SchemaLineFields(line);
      // Leaves out the value node as well as its subtree, but not the request copies under
      // cfgState/req/#/val, which are checked and must carry 7.
      if (StartsWith(f[0], "cfgState/val")) {
         continue;
      }
      EXPECT_EQ(f[2], std::to_string(ExpectedFlags(f[0]))) << f[0];
      checked++;
   }
   // Guards the loop itself: 2681 nodes less the 802 of cfgState/val leaves 1879. Without the
   // count, a short dump or a skip that matched too much would pass unnoticed.
   EXPECT_EQ(checked, 2681u - 802u);
   EXPECT_EQ(Flags(kHoq + "skarv/"), 1u);
   EXPECT_EQ(Flags(kHoq + "skarv/cmds/##/done/"), 7u);
   // These three show why the loop leaves cfgState/val out: its nodes carry 0, 7 and 1 side by
   // side, while ExpectedFlags would answer 1 for each of them.
   EXPECT_EQ(Flags(kHoq + "cfgState/val/dataFileKey/"), 0u);
   EXPECT_EQ(Flags(kHoq + "cfgState/val/inTarrow/"), 7u);
   EXPECT_EQ(Flags(kHoq + "cfgState/val/name/"), 1u);
}


/*
 * The three states gain a param record in each request element, declared
 * after the request array by moving into req/# and back: it carries 7 and
 * the state node and its next sibling keep 1.
 */
TEST_F(VmSchemaHoqTest, StateNodesAndTheirParameters)
{
   for (const char *state : {"rawCfgState/", "cfgState/", "execState/"}) {
      std::string s = kHoq + state;
      EXPECT_EQ(Children(s), (std::vector<std::string>{"val", "req", "new"})) << state;
      // param stands last because it is declared after the request array is complete. A param
      // declared as part of the array would show up as a different order here.
      EXPECT_EQ(Children(s + "req/#/"),
                (std::vector<std::string>{"val", "allowCancel", "status", "answer", "cancel",
                                          "param"}))
         << state;
      // The flags of the request element must not leak to the state node once the body has moved
      // back up.
      EXPECT_EQ(Flags(s), 1u) << state;
      EXPECT_EQ(Flags(s + "req/#/param/"), 7u) << state;
      EXPECT_EQ(Flags(s + "req/#/param/cmdPath/"), 7u) << state;
      // The states have different parameters, but each list ends with cmdPath; the full lists of
      // cfgState and execState follow.
      EXPECT_EQ(Children(s + "req/#/param/").back(), "cmdPath") << state;
   }
   EXPECT_EQ(Children(kHoq + "cfgState/req/#/param/"),
             (std::vector<std::string>{"remDev", "cmdPath"}));
   EXPECT_EQ(Children(kHoq + "execState/req/#/param/"),
             (std::vector<std::string>{"reset", "startPaused", "keepStdio", "softOption",
                                       "softOptionTimeoutMicroSeconds", "lockOut", "cmdPath"}));
   EXPECT_EQ(Children(kHoq + "remDev/#/"),
             (std::vector<std::string>{"key", "connectState", "status"}));
   EXPECT_EQ(Children(kHoq + "remDev/#/connectState/"),
             (std::vector<std::string>{"val", "req", "new"}));
   EXPECT_EQ(Flags(kHoq + "remDev/"), 1u);
   EXPECT_EQ(Flags(kHoq + "remDev/#/status/"), 1u);
   EXPECT_EQ(Values(kHoq + "execState/val/"),
             (std::vector<std::string>{"poweredOff", "poweredOn", "suspended", "fastSuspended"}));
   EXPECT_EQ(Values(kHoq + "remDev/#/status/"),
             (std::vector<std::string>{"untried", "present", "recoverableError",
                                       "unrecoverableError"}));

   // Element names need not be numbers: #a serves here as a request element just as #1 does for
   // the machine.
   const std::string h = "/vm/#1/hoq/";
   const std::string p = h + "execState/req/#a/param/";
   // keepStdio is the one Bool in this list that is on by default. A request that leaves it unset
   // therefore reads 1, while reset, startPaused and lockOut read 0.
   ExpectDefaults({
      {{}, h + "execState/val", VMDB_TYPE_ENUM, "poweredOff"},
      {{}, p + "reset", VMDB_TYPE_BOOL, "0"},
      {{}, p + "startPaused", VMDB_TYPE_BOOL, "0"},
      {{}, p + "keepStdio", VMDB_TYPE_BOOL, "1"},
      {{}, p + "softOption", VMDB_TYPE_ENUM, "default"},
      {{}, p + "softOptionTimeoutMicroSeconds", VMDB_TYPE_INTEGER, "0"},
      {{}, p + "lockOut", VMDB_TYPE_BOOL, "0"},
      {{}, p + "cmdPath", VMDB_TYPE_STRING, NULL},
      {{}, h + "cfgState/req/#a/param/remDev/#2/connected", VMDB_TYPE_BOOL, "0"},
      {{}, h + "rawCfgState/req/#a/param/cmdPath", VMDB_TYPE_STRING, NULL},
      {{}, h + "remDev/#3/status", VMDB_TYPE_ENUM, "untried"},
      {{}, h + "remDev/#3/connectState/val", VMDB_TYPE_ENUM, "disconnected"},
   });
   // The 7 reaches through the array nested in param, not just its direct members.
   EXPECT_EQ(Flags(kHoq + "cfgState/req/#/param/remDev/#/connected/"), 7u);

   /* The moves are the steps of the body, each by its relative path. */
   std::vector<std::string> moves;
   // The calls were recorded while SetUp ran the declaration, so nothing is declared again here.
   // Each entry joins the position before the move with the relative path given to it.
   for (const RecordedCall &r : recorder.calls) {
      if (r.call.kind == VMDB_SCHEMA_CALL_SET_PATH) {
         // A move made inside one of the nested functions would fail here.
         EXPECT_STREQ(r.call.function, "VmSchema_DeclareHoq");
         moves.push_back(r.path + " " + r.call.text);
      }
   }
   // The moves come in pairs. From rawCfgState/req/#/ the path ../.. drops the # and then req,
   // ending at rawCfgState/ again, and the next pair starts from the sibling cfgState/. A missing
   // or short return would shift the positions recorded after it.
   EXPECT_EQ(moves, (std::vector<std::string>{
                       "/vm/#/hoq/rawCfgState/ req/#", "/vm/#/hoq/rawCfgState/req/#/ ../..",
                       "/vm/#/hoq/cfgState/ req/#", "/vm/#/hoq/cfgState/req/#/ ../..",
                       "/vm/#/hoq/execState/ req/#", "/vm/#/hoq/execState/req/#/ ../.."}));
}


/* Each request element's val copies its state's: all 7, read as the state while unset. */
TEST_F(VmSchemaHoqTest, RequestCopiesOfTheStates)
{
   const std::string copy = kHoq + "cfgState/req/#/val/";
   // The keys below the copy don't include its top node, so that is added by hand: 801 below plus
   // 1 gives the same 802 that the flags test leaves out for cfgState/val.
   std::vector<std::string> nodes = SchemaKeysBelow(db, copy);
   nodes.push_back(copy);
   EXPECT_EQ(nodes.size(), 802u);
   // The copy takes the structure but not the flags: dataFileKey carries 0 and name carries 1 in
   // the state, yet both carry 7 here.
   for (const std::string &node : nodes) {
      EXPECT_EQ(Flags(node), 7u) << node;
   }
   EXPECT_EQ(Flags(copy + "dataFileKey/"), 7u);
   EXPECT_EQ(Flags(kHoq + "cfgState/val/dataFileKey/"), 0u);
   EXPECT_EQ(SchemaKeysBelow(db, kHoq + "rawCfgState/req/#/val/").size(), 4u);

   const std::string h = "/vm/#1/hoq/";
   // Shows the read-through and its limits. With only the state set, #x reads "current"; after #x
   // gets "wanted", that element alone changes, while #y and the state still read "current". The
   // order matters, since the first read has to happen while #x is unset. The ASSERTs end the test
   // if a write fails, as the reads after it would mean nothing.
   ASSERT_EQ(Vmdb_Set(ctx, (h + "cfgState/val/name").c_str(), "current"), 0);
   EXPECT_EQ(Get(h + "cfgState/req/#x/val/name"), "current");
   ASSERT_EQ(Vmdb_Set(ctx, (h + "cfgState/req/#x/val/name").c_str(), "wanted"), 0);
   EXPECT_EQ(Get(h + "cfgState/req/#x/val/name"), "wanted");
   EXPECT_EQ(Get(h + "cfgState/req/#y/val/name"), "current");
   EXPECT_EQ(Get(h + "cfgState/val/name"), "current");
   // The value is a path relative to the new node itself: .. leads to cfgState, and req/#x from
   // there to the request just filled.
   EXPECT_EQ(Vmdb_Set(ctx, (h + "cfgState/new").c_str(), "../req/#x"), 0);

   /* The enumerated and the one-of states copy their values and alternatives. */
   ASSERT_EQ(Vmdb_Set(ctx, (h + "execState/val").c_str(), "suspended"), 0);
   EXPECT_EQ(Get(h + "execState/req/#1/val"), "suspended");
   const std::string install = kHoq + "guestQuarn/installState/";
   EXPECT_EQ(Type(install + "req/#/val/"), (uint32)VMDB_TYPE_ONEOF);
   // The keys come back sorted by name, not as declared: customPath precedes prompt and initiated
   // precedes none, the reverse of what Children gives for the state's value in the guest agent
   // test.
   EXPECT_EQ(SchemaKeysBelow(db, install + "req/#/val/"),
             (std::vector<std::string>{install + "req/#/val/initiated/",
                                       install + "req/#/val/initiated/customPath/",
                                       install + "req/#/val/initiated/prompt/",
                                       install + "req/#/val/none/"}));
   EXPECT_EQ(Flags(install + "req/#/val/initiated/prompt/"), 7u);
   // prompt lies below an alternative, so the request's own val must select initiated before the
   // read. The 1 that follows was never set, so the copy has kept the default too.
   Choose({{h + "guestQuarn/installState/req/#2/val", "initiated"}});
   EXPECT_EQ(Get(h + "guestQuarn/installState/req/#2/val/initiated/prompt"), "1");
}


TEST_F(VmSchemaHoqTest, GuestAgent)
{
   const std::string g = kHoq + "guestQuarn/";
   std::vector<std::string> root = Children(g);
   // An ASSERT, because the lines below index into the vector and would run past its end if it
   // were short.
   ASSERT_EQ(root.size(), 16u);
   EXPECT_EQ(root[0], "installStatus");
   EXPECT_EQ(root[3], "customPath");
   EXPECT_EQ(root.back(), "displayOffEvent");
   EXPECT_EQ(Children(g + "installState/val/initiated/"),
             (std::vector<std::string>{"prompt", "customPath"}));
   EXPECT_EQ(Children(g + "installState/val/"), (std::vector<std::string>{"none", "initiated"}));
   // unknown is the last value in this list and still the default, so the default can't be taken
   // from the position of a value.
   EXPECT_EQ(Values(g + "versionStatus2/"),
             (std::vector<std::string>{"tooOld", "supportedOld", "current", "supportedNew",
                                       "tooNew", "blacklisted", "noQuarn", "unmanaged",
                                       "unknown"}));
   EXPECT_EQ(Children(g + "quarnAppsRunning/"),
             (std::vector<std::string>{"daemon", "ui", "userProc", "upgrader", "sso", "fendle"}));
   const std::string q = "/vm/#1/hoq/guestQuarn/";
   // Only the last row needs a choice, since prompt exists below the initiated alternative.
   ExpectDefaults({
      {{}, q + "installStatus", VMDB_TYPE_INTEGER, "0"},
      {{}, q + "installError", VMDB_TYPE_INTEGER, "0"},
      {{}, q + "customPath", VMDB_TYPE_STRING, NULL},
      {{}, q + "runningStatus", VMDB_TYPE_ENUM, "notRunning"},
      {{}, q + "versionStatus", VMDB_TYPE_ENUM, "unknown"},
      {{}, q + "versionStatus2", VMDB_TYPE_ENUM, "unknown"},
      {{}, q + "lastInstallStatus", VMDB_TYPE_ENUM, "unknown"},
      {{}, q + "quarnAppsStatus/#4/cleanExit", VMDB_TYPE_BOOL, "0"},
      {{}, q + "deployPkgState/errorMsg", VMDB_TYPE_STRING, NULL},
      {{{q + "installState/val", "initiated"}}, q + "installState/val/initiated/prompt",
       VMDB_TYPE_BOOL, "1"},
   });
   // The rows above sample the defaults; this covers all of the function's own integers and Bools,
   // so a new one with a default other than 0 has to be added here.
   EXPECT_EQ(NonZero(g, "VmSchemaDeclareGuestQuarn"),
             (std::map<std::string, std::string>{{"installState/val/initiated/prompt", "\"1\""}}));
}


TEST_F(VmSchemaHoqTest, UsbCommand)
{
   const std::string u = kHoq + "usbCmd/##/";
   // The first three, op, cancel and user, carry 7, while allowCancel, status and msgList carry 1,
   // which is the split that ExpectedFlags makes after a ##.
   EXPECT_EQ(Children(u), (std::vector<std::string>{"op", "cancel", "user", "allowCancel",
                                                    "status", "msgList"}));
   EXPECT_EQ(Children(u + "op/"), (std::vector<std::string>{"smartCardEmulation"}));
   EXPECT_EQ(Children(u + "op/smartCardEmulation/"), (std::vector<std::string>{"in"}));
   // There are ten names here against nine own nodes in the section of
   // VmSchemaDeclareUsbDeviceInfo, so that function does not declare the whole record.
   EXPECT_EQ(Children(u + "op/smartCardEmulation/in/"),
             (std::vector<std::string>{"id", "family", "speed", "vid", "pid", "description",
                                       "physPath", "name", "flags", "insert"}));
   const std::string in = "/vm/#1/hoq/usbCmd/##a_1/op/smartCardEmulation/in/";
   // The parameters lie below an alternative of op, so each row makes the same choice first. Note
   // that the chosen path has no trailing slash, unlike the schema paths.
   const std::vector<std::pair<std::string, std::string>> choose = {
      {"/vm/#1/hoq/usbCmd/##a_1/op", "smartCardEmulation"}};
   ExpectDefaults({
      {choose, in + "pid", VMDB_TYPE_INTEGER, "0"},
      {choose, in + "flags", VMDB_TYPE_INTEGER, "0"},
      {choose, in + "physPath", VMDB_TYPE_STRING, NULL},
      {choose, in + "insert", VMDB_TYPE_BOOL, "1"},
   });
}


TEST_F(VmSchemaHoqTest, CopyPasteAndDragAndDrop)
{
   const std::string d = kHoq + "dnd/";
   const std::string hg = d + "hg/cmd/##/op/";
   const std::string gh = d + "gh/cmd/##/op/";
   EXPECT_EQ(Children(hg).size(), 8u);
   EXPECT_EQ(Children(gh).size(), 9u);
   // cancelDnD and cancel take no parameters and give no results; every other operation in the two
   // directions has at least one node below it.
   EXPECT_EQ(Childless(hg), (std::vector<std::string>{"cancelDnD"}));
   EXPECT_EQ(Childless(gh), (std::vector<std::string>{"cancel"}));
   EXPECT_EQ(Children(kHoq + "copypaste/hg/cmd/##/op/"), (std::vector<std::string>{"send"}));
   EXPECT_EQ(Children(kHoq + "copypaste/gh/cmd/##/op/"), (std::vector<std::string>{"recv"}));

   /* format: a string for drag and drop, an integer for copy and paste. */
   for (const char *p : {"dragStart/in/formatData/#/", "drop/in/formatData/#/",
                         "setFCPFileList/in/"}) {
      // All of these lie in the dnd subtree, which also holds the copy and paste operations whose
      // format is an integer, so the type follows the operation and not the subtree.
      EXPECT_EQ(Type(hg + p + "format/"), (uint32)VMDB_TYPE_STRING) << p;
   }
   for (const char *p : {"acceptDrag/out/formatData/#/", "getFileList/out/formatData/#/"}) {
      EXPECT_EQ(Type(gh + p + "format/"), (uint32)VMDB_TYPE_STRING) << p;
   }
   const std::string cmd = "/vm/#1/hoq/dnd/hg/cmd/##a_1/op";
   const std::string back = "/vm/#1/hoq/dnd/gh/cmd/##a_1/op";
   // Positions don't share one default: acceptDrag and mousePos start at -1, but dropPos starts at
   // 0. Each row below op first selects its operation, and a row for another operation can't rely
   // on that choice.
   ExpectDefaults({
      {{{cmd, "setCopyPasteFileList"}}, cmd + "/setCopyPasteFileList/in/format",
       VMDB_TYPE_INTEGER, "0"},
      {{{cmd, "setCopyPasteData"}}, cmd + "/setCopyPasteData/in/format", VMDB_TYPE_INTEGER,
       "0"},
      {{{back, "getCopyPasteData"}}, back + "/getCopyPasteData/out/formatData/#1/format",
       VMDB_TYPE_INTEGER, "0"},
      {{{back, "acceptDrag"}}, back + "/acceptDrag/in/x", VMDB_TYPE_INTEGER, "-1"},
      {{{back, "acceptDrag"}}, back + "/acceptDrag/in/y", VMDB_TYPE_INTEGER, "-1"},
      {{{cmd, "drop"}}, cmd + "/drop/in/dropPos/x", VMDB_TYPE_INTEGER, "0"},
      {{{cmd, "drop"}}, cmd + "/drop/in/dropPos/y", VMDB_TYPE_INTEGER, "0"},
      {{{back, "getData"}}, back + "/getData/in/isDnD", VMDB_TYPE_BOOL, "1"},
      {{{back, "getData"}}, back + "/getData/overwriteQuestion/out/answer", VMDB_TYPE_ENUM,
       "unknown"},
      {{}, "/vm/#1/hoq/dnd/hg/feedback", VMDB_TYPE_ENUM, "none"},
      {{}, "/vm/#1/hoq/dnd/hg/mousePos/x", VMDB_TYPE_INTEGER, "-1"},
   });
   EXPECT_EQ(Children(hg + "sendFiles/"), (std::vector<std::string>{"cancelEvent", "in"}));
   EXPECT_EQ(Children(gh + "getData/"), (std::vector<std::string>{"in", "overwriteQuestion"}));
   EXPECT_EQ(Values(gh + "getData/overwriteQuestion/out/answer/"),
             (std::vector<std::string>{"overwrite", "overwrite-all", "do-not-overwrite", "stop",
                                       "unknown"}));

   /* Every Bool but isDnD is off; the pointer records alone carry 7 in hg. */
   for (const auto &[fn, root] : {std::pair<const char *, std::string>{
                                     "VmSchema_DeclareCopyPaste", kHoq + "copypaste/"},
                                  {"VmSchema_DeclareDnd", d}}) {
      for (const std::string &line : Own(root, fn)) {
         std::vector<std::string> f = SchemaLineFields(line);
         if (f[1] == "b") {
            // The paths are relative to the root being walked. The exception is spelled for the
            // dnd root, and can't match under copypaste, whose gh commands have recv as their one
            // operation.
            EXPECT_EQ(f[3], f[0] == "gh/cmd/##/op/getData/in/isDnD" ? "\"1\"" : "\"0\"") << f[0];
         }
      }
   }
   EXPECT_EQ(Children(d + "hg/"),
             (std::vector<std::string>{"mousePos", "mousePosV3", "feedback", "cmd"}));
   // The pointer records take 7 down to their leaves, while their siblings feedback and cmd keep
   // 1. For cmd that holds for the array node only; its elements follow the ## rule.
   EXPECT_EQ(Flags(d + "hg/mousePos/x/"), 7u);
   EXPECT_EQ(Flags(d + "hg/mousePosV3/updateButtonState/"), 7u);
   EXPECT_EQ(Flags(d + "hg/feedback/"), 1u);
   EXPECT_EQ(Flags(d + "hg/cmd/"), 1u);
}


TEST_F(VmSchemaHoqTest, SeamlessWindows)
{
   const std::string o = kHoq + "ombrel/";
   std::vector<std::string> ops = Children(o + "cmd/##/op/");
   EXPECT_EQ(ops.size(), 27u);
   EXPECT_EQ(ops.front(), "getGuestWindowExecutable");
   EXPECT_EQ(ops.back(), "getCaretPosition");
   // The other 24 of the 27 operations have at least one node below them.
   EXPECT_EQ(Childless(o + "cmd/##/op/"),
             (std::vector<std::string>{"enterOmbrel", "exitOmbrel", "requestFullUpdate"}));
   EXPECT_EQ(Children(o), (std::vector<std::string>{"cmd", "windowContents",
                                                    "ombrelRequestOperation", "pbrpcServer",
                                                    "ombrelUpdate", "notifyClient"}));
   EXPECT_EQ(Flags(o + "pbrpcServer/port/"), 1u);
   // The array node and its elements differ: cmd keeps 1 and the element below it carries 7.
   EXPECT_EQ(Flags(o + "cmd/"), 1u);
   EXPECT_EQ(Flags(o + "cmd/##/"), 7u);
   EXPECT_EQ(Flags(o + "windowContents/#/pngData/"), 7u);
   EXPECT_EQ(Flags(o + "notifyClient/#/notifyData/"), 7u);
   EXPECT_EQ(Children(o + "windowContents/#/").front(), "windowID");
   EXPECT_EQ(Children(o + "ombrelRequestOperation/#/"),
             (std::vector<std::string>{"sequence", "windowId", "details"}));
   // The confirmation repeats the three fields of ombrelRequestOperation in the same order and
   // adds allow, so a field added to one should be weighed for the other.
   EXPECT_EQ(Children(o + "cmd/##/op/ombrelConfirmOperation/in/"),
             (std::vector<std::string>{"sequence", "windowId", "details", "allow"}));
   // The array sits directly under in, with no named node between them, and its elements are inner
   // nodes and not values.
   EXPECT_EQ(Type(o + "cmd/##/op/setDesktopWorkAreas/in/#/"), (uint32)VMDB_TYPE_INNER);
   // An empty map means that an integer or Bool added here with a default other than 0 fails the
   // test.
   EXPECT_TRUE(NonZero(o, "VmSchema_DeclareOmbrel").empty());
}


TEST_F(VmSchemaHoqTest, GuestIntegration)
{
   const std::string g = kHoq + "ghIntegration/";
   const std::string op = g + "cmd/##/op/";
   EXPECT_EQ(Children(op).size(), 21u);
   EXPECT_EQ(Childless(op),
             (std::vector<std::string>{"restoreOutlookTempFolder", "trayIconStartUpdates",
                                       "trayIconStopUpdates", "autologonClear",
                                       "toggleStartUI"}));
   // The spelling differs by operation: getGuestHandlers has mimetype, the two operations below
   // have mimeType. Node names are part of the paths the peers use, so making them uniform would
   // break those paths.
   EXPECT_EQ(Type(op + "getGuestHandlers/out/handlers/#/mimetype/"), (uint32)VMDB_TYPE_STRING);
   EXPECT_EQ(Type(op + "setGuestHandler/in/mimeType/"), (uint32)VMDB_TYPE_STRING);
   EXPECT_EQ(Type(op + "restoreDefaultGuestHandler/in/mimeType/"), (uint32)VMDB_TYPE_STRING);
   EXPECT_TRUE(SchemaKeysBelow(db, op + "getGuestHandlers/out/handlers/#/mimeType/").empty());
   // An integer here, although the reset parameter of an execState request is a Bool.
   EXPECT_EQ(Type(op + "setDisplayScaling/in/reset/"), (uint32)VMDB_TYPE_INTEGER);
   // The full list of exceptions among this function's 144 own nodes: maxItems starts at 512 and
   // passwordRequired at 1, and the remaining integers and Bools at 0.
   EXPECT_EQ(NonZero(g, "VmSchema_DeclareGhIntegration"),
             (std::map<std::string, std::string>{
                {"cmd/##/op/getGuestLaunchMenu/in/maxItems", "\"512\""},
                {"cmd/##/op/autologonRequirements/out/passwordRequired", "\"1\""}}));
   EXPECT_EQ(Type(op + "autologonSet/in/password/"), (uint32)VMDB_TYPE_STRING);
   EXPECT_EQ(Flags(op + "autologonSet/in/password/"), 7u);
   EXPECT_EQ(Children(g), (std::vector<std::string>{"cmd", "launchMenu", "trayIcons",
                                                    "protocolHandlers", "hostShellActions"}));
   // Depth doesn't decide the flags: both nodes sit in an array within an array, but only
   // hostShellActions is among the subtrees marked 7.
   EXPECT_EQ(Flags(g + "protocolHandlers/#/handlerList/#/handlerActionURI/"), 1u);
   EXPECT_EQ(Flags(g + "hostShellActions/#/locationURIs/#/locationURI/"), 7u);

   /* The host's shell actions have the guest shell action's parameters. */
   std::vector<std::string> host = Own(g + "hostShellActions/#/", "VmSchema_DeclareGhIntegration");
   std::vector<std::string> guest =
      Own(op + "guestShellAction/in/", "VmSchema_DeclareGhIntegration");
   // The lists can be compared although they come from different places, because the paths in the
   // lines are relative to the root given to Own. Types, flags and defaults are part of the lines,
   // so a parameter changed on one side only fails here.
   EXPECT_EQ(host, guest);
   // Two empty lists would also be equal; the size rules that out.
   EXPECT_EQ(host.size(), 5u);
}
