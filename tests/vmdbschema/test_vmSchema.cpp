/*
 * test_vmSchema.cpp --
 *
 *    The subtrees that recur in the virtual machine's tree, each run at
 *    every place the tree calls it, below ancestors declared as the tree
 *    declares them: the configuration state with its device classes, the
 *    managed-VM policy record and /vm/#/mvm, the raw configuration list,
 *    the snapshot command, the set-configuration request and the
 *    virtual machine's command request. A reviewed dump of each
 *    function's own nodes, the sizes, orders, flags and defaults that the
 *    peers rely on, read back through a context.
 */

#include <algorithm>
#include <map>

#include "schemaTest.h"
#include "testFiles.h"
#include "vmSchema.h"

namespace {

// The macro must expand to a string literal, since the path is formed by joining adjacent
// literals.
const char kGolden[] = TESSIL_SOURCE_DIR "/tests/vmdbschema/vmSchema.golden";

// Schema paths write an array element as # or ## and end in a slash, so that a child's name can be
// appended directly. Paths read or set through a context name a real element, such as #1 or ##a_1,
// and carry no closing slash.
const std::string kCfg = "/vm/#/hoq/cfgState/val/";
const std::string kMvm = "/vm/#/mvm/";
const std::string kCmd = "/vm/#/cmd/##/";

/* The three places of the set-configuration request. */
const char *const kSetCfgRoots[] = {
   "/vm/#/tmp/setCfgStateReq/#/",
   "/vm/#/hoq/ralde/setCfgStateReq/#/",
   "/vm/#/cmd/##/op/setCfgState/",
};

/* The four places of the policy record. */
const char *const kPolicyRoots[] = {
   "/vm/#/mvm/policyState/val/",
   "/vm/#/tmp/setCfgStateReq/#/in/policyState/",
   "/vm/#/hoq/ralde/setCfgStateReq/#/in/policyState/",
   "/vm/#/cmd/##/op/setCfgState/in/policyState/",
};

/* Each function at one place of use: the golden dump's sections. */
const struct {
   // Must match the name under which the recorder files the calls, because SchemaOwnDump uses it
   // to pick out the nodes this function declared itself.
   const char *function;
   const char *root;
   // Only printed into the section's heading by SchemaSection. The flags a function really runs
   // with come from SetUp, or from the function that calls it, so a change there has to be carried
   // over here.
   uint32 flags;                   /* in force there */
} kSections[] = {
   {"VmSchema_DeclareCfgState", "/vm/#/hoq/cfgState/val/", 1},
   {"VmSchema_DeclarePolicyState", "/vm/#/mvm/policyState/val/", 7},
   {"VmSchema_DeclareMvm", "/vm/#/mvm/", 1},
   {"VmSchema_DeclareRawCfgVal", "/vm/#/hoq/rawCfgState/val/", 1},
   {"VmSchema_DeclareSnapshotCmd", "/vm/#/snapshot/cmd/##/", 7},
   {"VmSchema_DeclareSetCfgStateReq", "/vm/#/tmp/setCfgStateReq/#/", 7},
   {"VmSchema_DeclareVmCmdOps", "/vm/#/cmd/##/", 7},
};

std::string
Join(const std::vector<std::string> &f)
{
   // The tab is added only once line holds text, so the first field, the path, must not be empty.
   // Fields {"port", "i", "1"} give "port", a tab, "i", a tab and "1".
   std::string line;
   for (const std::string &s : f) {
      line += (line.empty() ? "" : "\t") + s;
   }
   return line;
}


// True when the last component of rel is one of the two names as a whole: "in/val/dataFileKey" and
// a bare "dataFileKey" match, "mydataFileKey" does not. Expects a path without a closing slash, as
// the first field of a dump line has it.
bool
IsKeyNode(const std::string &rel)
{
   for (const char *key : {"dataFileKey", "parentDataFileKeys"}) {
      size_t n = strlen(key);
      // The size test comes first because rel.size() - n would wrap for a shorter path. The
      // equal-length case is likewise settled before the character in front of the name is read,
      // since there is none.
      if (rel.size() >= n && rel.compare(rel.size() - n, n, key) == 0 &&
          (rel.size() == n || rel[rel.size() - n - 1] == '/')) {
         return true;
      }
   }
   return false;
}


/* The dump as a root with flags 7 holds it: 7 but the two key nodes. */
std::vector<std::string>
AtSeven(const std::vector<std::string> &dump)
{
   // Works on the flags field alone, which is the third. A line for "vnc/port" with 1 comes out
   // with 7, its type and default unchanged, and "dataFileKey" comes out with 0. Split and join
   // have to be exact inverses, because the result is compared with lines dumped from the
   // database.
   std::vector<std::string> out;
   for (const std::string &line : dump) {
      std::vector<std::string> f = SchemaLineFields(line);
      f[2] = IsKeyNode(f[0]) ? '0' : '7';
      out.push_back(Join(f));
   }
   return out;
}


/* The lines of dump below prefix, relative to it. */
std::vector<std::string>
Below(const std::vector<std::string> &dump, const std::string &prefix)
{
   std::vector<std::string> out;
   for (const std::string &line : dump) {
      // With prefix "vnc/" the line for "vnc/port" is kept as "port" and its fields, while the
      // line for "vnc" itself drops out, since a tab and not a slash follows its name. The closing
      // slash in prefix also keeps out siblings whose names merely begin alike.
      if (line.compare(0, prefix.size(), prefix) == 0) {
         out.push_back(line.substr(prefix.size()));
      }
   }
   return out;
}


// Declares every subtree once per test into the fixture's database, so a test may write values
// without disturbing the next one. The recorder keeps the calls made on the way, from which the
// nodes of a single function can be told apart.
class VmSchemaTest : public RecordedSchemaFixture {
protected:
   void SetUp() override
   {
      // Has to come first: the runs below need the database and the recorder that the base class
      // sets up.
      RecordedSchemaFixture::SetUp();
      Run(kCfg, 1, VmSchema_DeclareCfgState);
      // Also brings in the policy record at /vm/#/mvm/policyState/val, which therefore has no run
      // of its own here.
      Run(kMvm, 1, VmSchema_DeclareMvm);
      Run("/vm/#/hoq/rawCfgState/val/", 1, VmSchema_DeclareRawCfgVal);
      Run("/vm/#/hoq/snapshot/cmd/##/", 7, VmSchema_DeclareSnapshotCmd);
      Run("/vm/#/snapshot/cmd/##/", 7, VmSchema_DeclareSnapshotCmd);
      Run(kSetCfgRoots[0], 7, VmSchema_DeclareSetCfgStateReq);
      Run(kSetCfgRoots[1], 7, VmSchema_DeclareSetCfgStateReq);
      // Declares the third set-configuration request as well, because kSetCfgRoots[2] lies below
      // this root. Only the first two roots need their own run above.
      Run(kCmd, 7, VmSchema_DeclareVmCmdOps);
   }
};

} // namespace


/*
 * Every function's own nodes at one place of use against the reviewed
 * dump, and the sizes the listings give.
 */
TEST_F(VmSchemaTest, EachFunctionAgainstItsReviewedDump)
{
   // All sections are gathered into one text and compared once, so the order of the rows in
   // kSections is the order of the golden file. Moving a row changes the expected text.
   std::string text;
   std::map<std::string, size_t> own;
   for (const auto &s : kSections) {
      // Only the nodes declared by s.function itself are listed. What it has other functions
      // declare below the same root is left to their own sections.
      std::vector<std::string> lines = SchemaOwnDump(db, recorder.calls, s.root, s.function);
      own[s.function] = lines.size();
      text += SchemaSection(s.function, s.root, s.flags, lines);
   }
   ExpectGolden(text, kGolden);

   /* 797 nodes of its own and the four of the VNC settings. */
   EXPECT_EQ(own["VmSchema_DeclareCfgState"], 797u);
   EXPECT_EQ(Dump(kCfg).size(), 801u);
   // A dump line holds the path, a type letter, the flags and, where there is one, the default in
   // quotes. The last two nodes have no default, so their lines end after the flags.
   EXPECT_EQ(Below(Dump(kCfg), "vnc/"),
             (std::vector<std::string>{"enabled\tb\t1\t\"0\"", "port\ti\t1\t\"5900\"",
                                       "key\ty\t1", "ip\ts\t1"}));
   EXPECT_EQ(own["VmSchema_DeclarePolicyState"], 77u);
   EXPECT_EQ(own["VmSchema_DeclareMvm"], 4u);
   EXPECT_EQ(own["VmSchema_DeclareRawCfgVal"], 4u);
   EXPECT_EQ(own["VmSchema_DeclareSetCfgStateReq"], 8u);
   for (const char *root : kSetCfgRoots) {
      // The total is the sum of three functions: 8 nodes of the request, 801 of the configuration
      // state with its VNC settings and 77 of the policy record make 886.
      EXPECT_EQ(Dump(root).size(), 886u) << root;
   }
}


TEST_F(VmSchemaTest, ConfigurationStateShape)
{
   std::vector<std::string> root = Children(kCfg);
   // Stops the test on a wrong count, as front() and back() below are undefined on an empty
   // vector.
   ASSERT_EQ(root.size(), 101u);
   EXPECT_EQ(root.front(), "configUpdateNo");
   EXPECT_EQ(root.back(), "messageBusTunnelEnabled");

   /* The device classes. */
   const std::string cls = kCfg + "dev/#/class/";
   // As a one-of, class holds a single device class at a time. The tests that read values below it
   // therefore have to choose the class first.
   EXPECT_EQ(Type(cls), (uint32)VMDB_TYPE_ONEOF);
   EXPECT_EQ(Children(kCfg + "dev/#/"),
             (std::vector<std::string>{"present", "ix", "name", "key", "slotNum", "media",
                                       "class"}));
   EXPECT_EQ(Children(cls),
             (std::vector<std::string>{"vcpu", "vmi", "scsiCtlr", "nvmeCtlr", "sataCtlr",
                                       "memory", "RTC", "ideDev", "scsiDev", "floppy",
                                       "nvmeDev", "sataDev", "nic", "serial", "parallel",
                                       "usbCtlr", "xhciCtlr", "audio", "svga", "pciBridge",
                                       "pciPassthru", "pivra"}));
   // SchemaKeysBelow counts nodes at every depth, Children only the next level: 22 classes, 305
   // nodes in all.
   EXPECT_EQ(SchemaKeysBelow(db, cls).size(), 305u);
   // These two classes have nothing below them; choosing one is all the information there is.
   EXPECT_TRUE(SchemaKeysBelow(db, cls + "vmi/").empty());
   EXPECT_TRUE(SchemaKeysBelow(db, cls + "RTC/").empty());
   EXPECT_EQ(Children(cls + "sataCtlr/"),
             (std::vector<std::string>{"virtualDev", "ix", "pciSlotNumber"}));
   EXPECT_EQ(Children(cls + "scsiDev/subclass/"),
             (std::vector<std::string>{"disk", "cdrom", "passthru"}));
   // Device-backed disks of these two buses carry no settings, whereas the scsiDev and nvmeDev
   // disks have a type node at the same place, whose default ConfigurationStateDefaults reads.
   EXPECT_TRUE(SchemaKeysBelow(db, cls + "ideDev/subclass/disk/hostif/device/").empty());
   EXPECT_TRUE(SchemaKeysBelow(db, cls + "sataDev/subclass/disk/hostif/device/").empty());
   // The order of children differs between buses and is part of what is checked. An ideDev disk
   // has writethru second where the other three have hwVersion, and its cdrom device starts with
   // autodetect where the others end with it.
   EXPECT_EQ(Children(cls + "ideDev/subclass/disk/")[1], "writethru");
   EXPECT_EQ(Children(cls + "ideDev/subclass/cdrom/hostif/device/").front(), "autodetect");
   for (const char *dev : {"scsiDev", "nvmeDev", "sataDev"}) {
      std::string d = cls + dev + "/subclass/";
      EXPECT_EQ(Children(d + "cdrom/hostif/device/"),
                (std::vector<std::string>{"raw", "exclusive", "hostdev", "clientDevice",
                                          "autodetect"}))
         << dev;
      EXPECT_EQ(Children(d + "disk/")[1], "hwVersion") << dev;
   }

   /* cpuid: the registers of five groups, plain and then _amd, none with a default. */
   std::vector<std::string> cpuid = Children(kCfg + "cpuid/");
   // Five groups, two suffixes and four registers make 40. The count is asserted because the loops
   // below step through cpuid by index without a bounds check of their own.
   ASSERT_EQ(cpuid.size(), 40u);
   size_t i = 0;
   for (const char *group : {"0", "1", "80", "81", "88"}) {
      for (const char *suffix : {"", "_amd"}) {
         for (const char *reg : {"eax", "ebx", "ecx", "edx"}) {
            std::string name = std::string("cpuid_") + group + "_" + reg + suffix;
            // The position follows from the nesting of the loops, eight names to a group. Index 14
            // is one full group (8), the plain registers of the next (4) and two more, which is
            // cpuid_1_ecx_amd.
            EXPECT_EQ(cpuid[i++], name);
            VmdbSchemaDecl d = Schema(kCfg + "cpuid/" + name + "/");
            EXPECT_EQ(d.type, (uint32)VMDB_TYPE_STRING) << name;
            EXPECT_EQ(d.defaultValue, nullptr) << name;
            // Each declaration read with Schema is handed back to the same database, and only
            // after its last field has been looked at.
            VmdbDb_FreeSchemaDecl(db, &d);
         }
      }
   }

   /* guestIsolation: 173 switches, nine of them on. */
   std::vector<std::string> on;
   std::vector<std::string> isolation = Children(kCfg + "guestIsolation/");
   EXPECT_EQ(isolation.size(), 173u);
   for (const std::string &name : isolation) {
      VmdbSchemaDecl d = Schema(kCfg + "guestIsolation/" + name + "/");
      EXPECT_EQ(d.type, (uint32)VMDB_TYPE_BOOL) << name;
      // A null default has to end the test here, since building a std::string from a null pointer
      // is undefined.
      ASSERT_NE(d.defaultValue, nullptr) << name;
      if (std::string(d.defaultValue) == "1") {
         on.push_back(name);
      } else {
         EXPECT_STREQ(d.defaultValue, "0") << name;
      }
      VmdbDb_FreeSchemaDecl(db, &d);
   }
   EXPECT_EQ(on, (std::vector<std::string>{
                    "deviceConnectableDisable", "monitorControlDisable", "guestlibIoctlDisable",
                    "fendleDisable", "memSchedFakeSampleStatsDisable", "vassertDisable",
                    "getCStResDisable", "guestInitiatedUpgradeDisable", "brevikBeginDisable"}));

   /* One name, several declarations. */
   EXPECT_EQ(Type(kCfg + "bios/"), (uint32)VMDB_TYPE_INNER);
   EXPECT_EQ(Type(kCfg + "uuid/bios/"), (uint32)VMDB_TYPE_STRING);
   EXPECT_EQ(Type(kCfg + "sharedFolder/#/expiration/"), (uint32)VMDB_TYPE_ONEOF);
   EXPECT_EQ(Children(kCfg + "sharedFolder/#/expiration/"),
             (std::vector<std::string>{"never", "session"}));
   EXPECT_EQ(Type(cls + "nic/hostif/networkName/"), (uint32)VMDB_TYPE_INNER);
   EXPECT_EQ(Type(cls + "nic/networkName/"), (uint32)VMDB_TYPE_STRING);
}


/*
 * Below /vm/#/hoq/cfgState/val only the five groups differ from 1;
 * below the three request roots the subtree carries 7 but the two keys.
 */
TEST_F(VmSchemaTest, ConfigurationStateFlags)
{
   const std::string cls = "dev/#/class/";
   // Keys are written as the first field of a dump line, relative to kCfg and without a closing
   // slash, or the lookup in the loop would miss them.
   const std::map<std::string, uint32> marked = {
      {"inTarrow", 7},
      {"extendedConfigFile", 7},
      {"guestIsolation/dndDisable", 7},
      {"guestIsolation/fendleDisable", 7},
      {"guestIsolation/getCredsDisable", 7},
      {cls + "scsiDev/subclass/disk/hwVersion", 7},
      {cls + "nvmeDev/subclass/disk/hwVersion", 7},
      {cls + "sataDev/subclass/disk/hwVersion", 7},
      {"dataFileKey", 0},
      {"parentDataFileKeys", 0},
   };
   std::vector<std::string> dump = Dump(kCfg);
   int sevens = 0;
   for (const std::string &line : dump) {
      std::vector<std::string> f = SchemaLineFields(line);
      auto m = marked.find(f[0]);
      // The marked paths win, then snapshot and whatever lies below it, then the general value 1.
      // The test is on the first eight characters, so it covers both "snapshot" and
      // "snapshot/...".
      uint32 expected = m != marked.end() ? m->second
                        : f[0].compare(0, 8, "snapshot") == 0 ? 7
                                                               : 1;
      EXPECT_EQ(f[2], std::to_string(expected)) << f[0];
      sevens += f[2] == "7";
   }
   // The loop visits only lines that exist, so a marked node with 7 that vanished from the tree
   // would go unnoticed there. The total of 22 catches that case.
   EXPECT_EQ(sevens, 8 + 14);   /* snapshot's subtree has 14 nodes with itself */
   // Neighbours and the parent of marked nodes. Raising the flags for one node must not leak to
   // its siblings, such as writethru beside hwVersion, nor to the container above.
   for (const char *p : {"guestIsolation/", "guestIsolation/getMhzDisable/",
                         "guestIsolation/guestDnDVersionSetDisable/", "applianceView/",
                         "keyboardAndMouseProfile/", "dev/#/class/scsiDev/subclass/disk/writethru/"}) {
      EXPECT_EQ(Flags(kCfg + p), 1u) << p;
   }

   /* The same lines below each request root, with 7 but the two key nodes. */
   std::vector<std::string> seven = AtSeven(dump);
   for (const char *root : kSetCfgRoots) {
      std::string val = std::string(root) + "in/val/";
      EXPECT_EQ(Dump(val), seven) << val;
      for (const char *p : {"guestIsolation/getMhzDisable/", "applianceView/",
                            "keyboardAndMouseProfile/", "dataFileKey/"}) {
         // p is wrapped in a std::string because == on two char pointers would compare addresses.
         // The key nodes stay at 0 even below a root with 7, so their flags do not follow the
         // root's.
         EXPECT_EQ(Flags(val + p), std::string(p) == "dataFileKey/" ? 0u : 7u) << val << p;
      }
   }
}


TEST_F(VmSchemaTest, ConfigurationStateDefaults)
{
   // Defaults are read through real elements, here #1 and #4, although nothing has been written to
   // them.
   const std::string v = "/vm/#1/hoq/cfgState/val/";
   const std::string cls = v + "dev/#4/class";
   const std::string ide = cls + "/ideDev/subclass";
   // Each row gives the one-of choices its path needs, outer before inner, then the path, the type
   // and the default, with NULL for none. The disk type of scsiDev, for example, needs class,
   // subclass and hostif chosen in that order. Names are case-sensitive: portId is a string
   // without a default and portID an integer with 0.
   ExpectDefaults({
      {{}, v + "quarnInfoSizeLimit", VMDB_TYPE_INTEGER, "1048576"},
      {{}, v + "opt/memTrimRate", VMDB_TYPE_INTEGER, "30"},
      {{}, v + "maxRemoteDisplayConnections", VMDB_TYPE_INTEGER, "40"},
      {{}, v + "hwVersion", VMDB_TYPE_INTEGER, "0"},
      {{}, v + "firmware", VMDB_TYPE_STRING, "bios"},
      {{}, v + "productCompatibility", VMDB_TYPE_ENUM, "hosted"},
      {{}, v + "executionMode", VMDB_TYPE_ENUM, "auto"},
      {{}, v + "dataCacheMaxRAIOSize", VMDB_TYPE_INTEGER, "-1"},
      {{}, v + "sched/cpu/min", VMDB_TYPE_INTEGER, "-1"},
      {{}, v + "sched/cpu/max", VMDB_TYPE_STRING, NULL},
      {{}, v + "sched/mem/min", VMDB_TYPE_INTEGER, "-1"},
      {{}, v + "sched/mem/max", VMDB_TYPE_STRING, NULL},
      {{}, v + "bios/bootRetryDelay", VMDB_TYPE_INTEGER, "10000"},
      {{}, v + "ombrel/customColor", VMDB_TYPE_STRING, "#c0c0c0"},
      {{}, v + "printers/updateIntervalSecs", VMDB_TYPE_INTEGER, "60"},
      {{}, v + "applianceView/port", VMDB_TYPE_INTEGER, "80"},
      {{}, v + "policy/vm/managedVM", VMDB_TYPE_ENUM, "UNKNOWN"},
      {{}, v + "dataFileKey", VMDB_TYPE_STRING, NULL},
      {{}, v + "vnc/port", VMDB_TYPE_INTEGER, "5900"},
      {{}, v + "dev/#4/ix", VMDB_TYPE_INTEGER, "-1"},
      {{{cls, "svga"}}, cls + "/svga/maxWidth", VMDB_TYPE_INTEGER, "2560"},
      {{{cls, "svga"}}, cls + "/svga/maxHeight", VMDB_TYPE_INTEGER, "1600"},
      {{{cls, "svga"}}, cls + "/svga/vramSize", VMDB_TYPE_INTEGER, "16777216"},
      {{{cls, "svga"}}, cls + "/svga/graphicsMemoryKB", VMDB_TYPE_INTEGER, "262144"},
      {{{cls, "svga"}}, cls + "/svga/numDisplays", VMDB_TYPE_INTEGER, "1"},
      {{{cls, "nic"}}, cls + "/nic/portId", VMDB_TYPE_STRING, NULL},
      {{{cls, "nic"}}, cls + "/nic/portID", VMDB_TYPE_INTEGER, "0"},
      {{{cls, "nic"}}, cls + "/nic/addressType", VMDB_TYPE_ENUM, "none"},
      {{{cls, "nic"}}, cls + "/nic/promptForPromisc", VMDB_TYPE_BOOL, "1"},
      {{{cls, "usbCtlr"}}, cls + "/usbCtlr/pciSlotNumber", VMDB_TYPE_INTEGER, "-1"},
      {{{cls, "usbCtlr"}}, cls + "/usbCtlr/ehciPciSlotNumber", VMDB_TYPE_INTEGER, "0"},
      {{{cls, "memory"}}, cls + "/memory/maxGrow", VMDB_TYPE_INTEGER, "16"},
      {{{cls, "pivra"}}, cls + "/pivra/cid", VMDB_TYPE_INTEGER, "-1"},
      {{{cls, "serial"}, {cls + "/serial/hostif", "pipe"}}, cls + "/serial/hostif/pipe/endPoint",
       VMDB_TYPE_ENUM, "server"},
      {{{cls, "scsiDev"}, {cls + "/scsiDev/subclass", "disk"}},
       cls + "/scsiDev/subclass/disk/hwVersion", VMDB_TYPE_INTEGER, "-1"},
      {{{cls, "scsiDev"}, {cls + "/scsiDev/subclass", "disk"},
        {cls + "/scsiDev/subclass/disk/hostif", "device"}},
       cls + "/scsiDev/subclass/disk/hostif/device/type", VMDB_TYPE_ENUM, "rawDisk"},
      {{{cls, "nvmeDev"}, {cls + "/nvmeDev/subclass", "disk"},
        {cls + "/nvmeDev/subclass/disk/hostif", "device"}},
       cls + "/nvmeDev/subclass/disk/hostif/device/type", VMDB_TYPE_STRING, "rawDisk"},
      {{{cls, "ideDev"}, {ide, "cdrom"}, {ide + "/cdrom/hostif", "device"}},
       ide + "/cdrom/hostif/device/raw", VMDB_TYPE_BOOL, "1"},
      {{{cls, "ideDev"}, {ide, "disk"}}, ide + "/disk/mode", VMDB_TYPE_ENUM, "persistent"},
   });

   /* The two end points of a serial port differ in their values. */
   VmdbSchemaDecl pipe = Schema(kCfg + "dev/#/class/serial/hostif/pipe/endPoint/");
   VmdbSchemaDecl net = Schema(kCfg + "dev/#/class/serial/hostif/network/endPoint/");
   EXPECT_EQ(pipe.enumCount, 3);
   EXPECT_EQ(net.enumCount, 2);
   VmdbDb_FreeSchemaDecl(db, &pipe);
   VmdbDb_FreeSchemaDecl(db, &net);
   // A path below nic can be written only while class holds nic.
   Choose({{cls, "nic"}});
   EXPECT_EQ(Vmdb_Set(ctx, (v + "dev/#4/class/nic/addressType").c_str(), "vantor"), 0);
   // An enumeration accepts only its declared values, and dhcp is not one of them for addressType.
   EXPECT_EQ(Vmdb_Set(ctx, (v + "dev/#4/class/nic/addressType").c_str(), "dhcp"),
             VMDB_E_TYPE_MISMATCH);
}


TEST_F(VmSchemaTest, PolicyRecord)
{
   /* The same record, with 7, at its four places. */
   std::vector<std::string> record = Dump(kPolicyRoots[0]);
   for (const std::string &line : record) {
      EXPECT_EQ(SchemaLineFields(line)[2], "7") << line;
   }
   for (const char *root : kPolicyRoots) {
      std::vector<std::string> here = Dump(root);
      // The three requests declare one more node, present, after the record. It is checked and
      // then removed, so that what remains has to equal the record line by line. The emptiness
      // check guards back() and pop_back().
      if (std::string(root) != kPolicyRoots[0]) {
         ASSERT_FALSE(here.empty());
         EXPECT_EQ(here.back(), "present\tb\t7\t\"0\"") << root;
         here.pop_back();
      }
      EXPECT_EQ(here, record) << root;
   }

   const std::string p = "/vm/#1/mvm/policyState/val/";
   const struct {
      std::string path;
      const char *value;
   } rows[] = {
      {p + "protection", "obfuscate"},
      {p + "header/support/version", "6"},
      {p + "policySet/version", "6"},
      {p + "policySet/policyServer/updateFrequency", "30"},
      {p + "policySet/policyServer/serverAddress", "https://policy.invalid/"},
      {p + "policySet/usbDevices/#2/allow", "1"},
      {p + "policySet/authentication/type", "none"},
      {p + "policySet/unlockSettings/allowTriedTimes", "3"},
      {p + "policySet/unlockSettings/lockCacheTime", "15"},
      {p + "policySet/vmSettings/hideRestrictedPassword", "0"},
      {p + "policySet/vmSettings/allowAddNewDisk", "0"},
   };
   for (const auto &r : rows) {
      // Nothing is written in this test, so Get returns the declared defaults. That holds for
      // array elements too: usbDevices/#2 was never created and still answers "1".
      EXPECT_EQ(Get(r.path), r.value) << r.path;
   }
   // One side of the + must be a std::string, since two char pointers cannot be added.
   VmdbSchemaDecl protection = Schema(kPolicyRoots[0] + std::string("protection/"));
   // Asserted before the values are indexed, so a shorter list ends the test without reading past
   // its end.
   ASSERT_EQ(protection.enumCount, 3);
   EXPECT_STREQ(protection.enumValues[0], "none");
   EXPECT_STREQ(protection.enumValues[1], "obfuscate");
   EXPECT_STREQ(protection.enumValues[2], "encrypt");
   VmdbDb_FreeSchemaDecl(db, &protection);
   EXPECT_EQ(Children(kPolicyRoots[0] + std::string("policySet/usbDevices/#/")).back(), "allow");

   /* Every Bool of ghi is on, and the first four of vmSettings. */
   std::vector<std::string> ghi = Children(kPolicyRoots[0] + std::string("policySet/ghi/"));
   EXPECT_EQ(ghi.size(), 8u);
   for (const std::string &name : ghi) {
      EXPECT_EQ(Get(p + "policySet/ghi/" + name), "1") << name;
   }
   // These four default to on, unlike hideRestrictedPassword and allowAddNewDisk in the same
   // container, which the table above expects at "0".
   for (const char *name : {"allowChangeCPU", "allowChangeMemory", "autoScaleDownCPU",
                            "autoScaleDownMemory"}) {
      EXPECT_EQ(Get(p + "policySet/vmSettings/" + name), "1") << name;
   }

   /* /vm/#/mvm: the record with 7, the effect with 1. */
   EXPECT_EQ(Children(kMvm), (std::vector<std::string>{"policyState", "policyEffect"}));
   // DeclareMvm runs with 1 in force, raises it to 7 for the policy record and has to be back at 1
   // for policyEffect, which is declared after it. If the flags were not restored, the checks on
   // policyEffect would fail.
   EXPECT_EQ(Flags(kMvm + "policyState/"), 7u);
   EXPECT_EQ(Flags(kMvm + "policyState/val/"), 7u);
   EXPECT_EQ(Flags(kMvm + "policyState/val/policySet/ghi/allowDragDrop/"), 7u);
   EXPECT_EQ(Flags(kMvm + "policyEffect/"), 1u);
   EXPECT_EQ(Flags(kMvm + "policyEffect/policyBlocked/"), 1u);
   EXPECT_EQ(Get("/vm/#1/mvm/policyEffect/policyBlocked"), "0");
}


TEST_F(VmSchemaTest, SetConfigurationRequests)
{
   std::vector<std::string> first = Dump(kSetCfgRoots[0]);
   EXPECT_EQ(first.size(), 886u);
   for (const char *root : kSetCfgRoots) {
      EXPECT_EQ(Dump(root), first) << root;
   }
   for (const std::string &line : first) {
      std::vector<std::string> f = SchemaLineFields(line);
      EXPECT_EQ(f[2], IsKeyNode(f[0]) ? "0" : "7") << f[0];
   }
   EXPECT_EQ(Children(std::string(kSetCfgRoots[0]) + "in/"),
             (std::vector<std::string>{"val", "remDev", "policyState"}));
   EXPECT_EQ(Children(std::string(kSetCfgRoots[2]) + "in/policyState/").back(), "present");
   // Ties the request to the live configuration: in/val must have the nodes, types, order and
   // defaults of cfgState, with only the flags differing.
   EXPECT_EQ(Below(first, "in/val/"), AtSeven(Dump(kCfg)));

   /* A request is written and read back below each place. */
   const std::string req = "/vm/#1/tmp/setCfgStateReq/#3/in/";
   // Asserted, as the reads that follow make no sense if the write was refused.
   ASSERT_EQ(Vmdb_Set(ctx, (req + "val/name").c_str(), "guest"), 0);
   ASSERT_EQ(Vmdb_Set(ctx, (req + "remDev/#1/key").c_str(), "ide0:0"), 0);
   EXPECT_EQ(Get(req + "val/name"), "guest");
   // Only key was set on this element, so its connected node answers with the default.
   EXPECT_EQ(Get(req + "remDev/#1/connected"), "0");
   EXPECT_EQ(Get(req + "policyState/present"), "0");
   const std::string op = "/vm/#1/cmd/##a_1/op";
   // Below a command the request sits inside the one-of op, so the operation has to be chosen
   // before the device class underneath it. The request below tmp has no such outer choice, which
   // is why the writes above could go straight in.
   Choose({{op, "setCfgState"}});
   Choose({{op + "/setCfgState/in/val/dev/#1/class", "svga"}});
   EXPECT_EQ(Get(op + "/setCfgState/in/val/dev/#1/class/svga/maxWidth"), "2560");
}


TEST_F(VmSchemaTest, RawListAndSnapshotCommand)
{
   /* The raw list writes no flags of its own. */
   EXPECT_EQ(Flags("/vm/#/hoq/rawCfgState/val/all/#/key/"), 1u);
   EXPECT_EQ(Flags(kCmd + "op/setRawCfgState/in/val/all/#/key/"), 7u);
   EXPECT_EQ(Below(Dump(kCmd), "op/setRawCfgState/in/val/"),
             (std::vector<std::string>{"all\t-\t7", "all/#\t-\t7", "all/#/key\ts\t7",
                                       "all/#/value\ts\t7"}));

   /* The snapshot command: take as createSnapshot, then the command status. */
   for (const char *root : {"/vm/#/hoq/snapshot/cmd/##/", "/vm/#/snapshot/cmd/##/"}) {
      std::vector<std::string> dump = Dump(root);
      // Compares whole lines, so take and createSnapshot must agree in nodes, types, flags,
      // defaults and order. A node added to one has to be added to the other.
      EXPECT_EQ(Below(dump, "op/take/"), Below(Dump(kCmd), "op/createSnapshot/")) << root;
      EXPECT_EQ(Children(std::string(root) + "op/"),
                (std::vector<std::string>{"take", "consolidate", "shrinkDiskTree", "stun",
                                          "unstun"}));
      for (const char *empty : {"consolidate/", "shrinkDiskTree/", "stun/", "unstun/"}) {
         EXPECT_TRUE(SchemaKeysBelow(db, std::string(root) + "op/" + empty).empty()) << empty;
      }
      EXPECT_EQ(Flags(std::string(root) + "op/take/in/lazy/"), 7u);
      EXPECT_EQ(Flags(std::string(root) + "cancel/"), 7u);
      // The command status drops from 7 to 1 at allowCancel, while cancel still has the request's
      // 7.
      EXPECT_EQ(Flags(std::string(root) + "allowCancel/"), 1u);
      EXPECT_EQ(Flags(std::string(root) + "status/done/warningsPosted/"), 1u);
   }
   // Get renders a failed read as the error code in angle brackets. This read has to come before
   // the choice below, because it shows that a path inside an unchosen one-of member is refused;
   // once take is chosen the same path yields its default.
   EXPECT_EQ(Get("/vm/#1/snapshot/cmd/##x_1/op/take/in/saveDeviceState"),
             std::string("<").append(std::to_string(VMDB_E_ONEOF_VIOLATION)).append(">"));
   Choose({{"/vm/#1/snapshot/cmd/##x_1/op", "take"}});
   EXPECT_EQ(Get("/vm/#1/snapshot/cmd/##x_1/op/take/in/saveDeviceState"), "1");
}


TEST_F(VmSchemaTest, VirtualMachineCommandRequest)
{
   std::vector<std::string> ops = Children(kCmd + "op/");
   // Guards front() and back(), and pins the number of operations a peer can choose from.
   ASSERT_EQ(ops.size(), 38u);
   EXPECT_EQ(ops.front(), "powerOn");
   EXPECT_EQ(ops.back(), "getInstancePolicies");
   std::vector<std::string> childless;
   // Gathers operations without arguments or results, in declaration order. Choosing such an
   // operation is the whole request.
   for (const std::string &op : ops) {
      if (SchemaKeysBelow(db, kCmd + "op/" + op + "/").empty()) {
         childless.push_back(op);
      }
   }
   EXPECT_EQ(childless, (std::vector<std::string>{
                           "refreshSnapshotState", "beginCreateSnapshot", "cancelCreateSnapshot",
                           "deleteSuspend", "snapshotConsolidate", "snapshotShrinkDiskTree",
                           "poweredOffConsolidate", "poweredOffShrinkDiskTree"}));
   EXPECT_EQ(Children(kCmd), (std::vector<std::string>{"op", "cancel", "user", "allowCancel",
                                                       "status", "msgList"}));

   /* 7 throughout but the command status from allowCancel on and the two keys. */
   for (const std::string &line : Dump(kCmd)) {
      std::vector<std::string> f = SchemaLineFields(line);
      // Takes the first component: "status/done/warningsPosted" gives "status", and a path without
      // a slash is kept whole, as find returns npos. A node named status somewhere below op thus
      // still counts as op and must have 7.
      std::string top = f[0].substr(0, f[0].find('/'));
      // The key nodes are tested first, since they lie below op/setCfgState and would otherwise be
      // expected to have 7.
      const char *expected = IsKeyNode(f[0])                                          ? "0"
                             : top == "allowCancel" || top == "status" || top == "msgList" ? "1"
                                                                                           : "7";
      EXPECT_EQ(f[2], expected) << f[0];
   }

   const std::string op = "/vm/#1/cmd/##a_1/op";
   const std::string in = op + "/";
   // The rows all use one command element, and op holds a single operation at a time, so each row
   // brings its own choice. The password of answerMsg is a Bool, unlike the strings of the same
   // name in encryptVM and decryptVM.
   ExpectDefaults({
      {{{op, "answerMsg"}}, in + "answerMsg/in/password", VMDB_TYPE_BOOL, "0"},
      {{{op, "answerMsg"}}, in + "answerMsg/in/choice", VMDB_TYPE_INTEGER, "-1"},
      {{{op, "encryptVM"}}, in + "encryptVM/in/password", VMDB_TYPE_STRING, NULL},
      {{{op, "encryptVM"}}, in + "encryptVM/in/cipherName", VMDB_TYPE_STRING, "AES-128"},
      {{{op, "encryptVM"}}, in + "encryptVM/in/encryptDiskData", VMDB_TYPE_BOOL, "1"},
      {{{op, "decryptVM"}}, in + "decryptVM/in/password", VMDB_TYPE_STRING, NULL},
      {{{op, "changePassword"}}, in + "changePassword/in/newPassword", VMDB_TYPE_STRING, NULL},
      {{{op, "revertToSnapshot"}}, in + "revertToSnapshot/out/snapshotType", VMDB_TYPE_ENUM,
       "undefined"},
      {{{op, "powerOn"}}, in + "powerOn/in/softOption", VMDB_TYPE_ENUM, "default"},
      {{{op, "powerOn"}}, in + "powerOn/in/keepStdio", VMDB_TYPE_BOOL, "1"},
      {{{op, "snapshotSetMRU"}}, in + "snapshotSetMRU/in/maxItems", VMDB_TYPE_INTEGER, "4"},
      {{{op, "snapshotClone"}}, in + "snapshotClone/in/createDir", VMDB_TYPE_BOOL, "1"},
      {{{op, "snapshotClone"}}, in + "snapshotClone/in/newDisplayname", VMDB_TYPE_STRING, NULL},
      {{{op, "snapshotSetInfo"}}, in + "snapshotSetInfo/in/tiers/#2/uid", VMDB_TYPE_INTEGER,
       "-1"},
      {{{op, "changeVirtualHW"}}, in + "changeVirtualHW/in/product", VMDB_TYPE_ENUM, "hosted"},
   });
   VmdbSchemaDecl type = Schema(kCmd + "op/revertToSnapshot/out/snapshotType/");
   ASSERT_EQ(type.enumCount, 4);
   EXPECT_STREQ(type.enumValues[0], "poweredOff");
   EXPECT_STREQ(type.enumValues[1], "poweredOn");
   EXPECT_STREQ(type.enumValues[2], "suspended");
   EXPECT_STREQ(type.enumValues[3], "undefined");
   VmdbDb_FreeSchemaDecl(db, &type);
   // The value of type names the child that becomes readable: after "snapshot" the snapshotUID
   // below it answers with its default, while "screen" is no member and is refused.
   Choose({{op, "getScreenshot"}});
   EXPECT_EQ(Vmdb_Set(ctx, (op + "/getScreenshot/in/type").c_str(), "snapshot"), 0);
   EXPECT_EQ(Get(op + "/getScreenshot/in/type/snapshot/snapshotUID"), "0");
   EXPECT_EQ(Vmdb_Set(ctx, (op + "/getScreenshot/in/type").c_str(), "screen"),
             VMDB_E_TYPE_MISMATCH);
}
