/*
 * test_raldeSchema.cpp --
 *
 *    The command areas below /vm/#/hoq/ralde, declared as the tree's root
 *    declares them: every operation declarer in calling order at
 *    cmd/##/op (a one-of with flags 7), then each field declarer in its
 *    area's node under fields (flags 1). A reviewed dump per area, the
 *    counts of operations and field nodes, the layout, types and defaults
 *    the generator adds, a second description that stops the run, and the
 *    descriptions the generator refuses.
 */

#include <string.h>
#include <sys/wait.h>

#include <algorithm>
#include <set>

#include "posixTestUtil.h"
#include "raldeSchema.h"
#include "refusedSchema.h"
#include "schemaTest.h"
#include "testFiles.h"

namespace {

const std::string kRalde = "/vm/#/hoq/ralde/";
const std::string kOp = kRalde + "cmd/##/op/";
const std::string kFields = kRalde + "fields/";

/* The areas in calling order, with their operations and field nodes. */
struct Area {
   const char *name;
   VmdbSchemaDeclFn ops;
   VmdbSchemaDeclFn fields;
   size_t operations; /* 0: _empty */
   size_t fieldNodes; /* at all depths, a message list not counted */
};

#define AREA(name, ops, fields)                                                \
   {                                                                           \
#name, name##Schema_DeclareOps, name##Schema_DeclareFields, ops, fields  \
   }

const Area kAreas[] = {
    AREA(Serial, 6, 17),
    AREA(RaldeSample, 12, 29),
    AREA(NVME, 6, 8),
    AREA(GuestPeriodic, 0, 12),
    AREA(Kolbit, 4, 15),
    AREA(Audio, 8, 11),
    AREA(Monitor, 1, 10),
    AREA(Quarn, 13, 63),
    AREA(SATA, 7, 9),
    AREA(UUIDHOQ, 1, 5),
    AREA(VMAutomation, 2, 19),
    AREA(OverheadMem, 1, 18),
    AREA(SnapshotTree, 2, 36),
    AREA(Ronda, 3, 21),
    AREA(QAT, 0, 9),
    AREA(Ethernet, 25, 52),
    AREA(GuestStats, 1, 13),
    AREA(Disk, 36, 54),
    AREA(VSock, 5, 10),
    AREA(Bootstrap, 7, 22),
    AREA(GaldrBridge, 2, 1),
    AREA(GuestIsolation, 0, 6),
    AREA(IDE, 0, 7),
    AREA(Sched, 13, 31),
    AREA(HotPlugManager, 7, 5),
    AREA(VWDT, 1, 5),
    AREA(ConfigParams, 2, 11),
    AREA(VNUMA, 1, 3),
    AREA(PrecisionClock, 0, 8),
    AREA(KVR, 10, 47),
    AREA(PolicyState, 0, 15),
    AREA(GuestAppMonitor, 0, 3),
    AREA(FENDLE, 11, 18),
    AREA(GuestMemMaps, 2, 1),
    AREA(Bios, 9, 12),
    AREA(Sensor, 9, 36),
    AREA(HotButton, 0, 2),
    AREA(EfiVars, 3, 10),
    AREA(GuestInfo, 0, 11),
    AREA(Heartbeat, 0, 2),
    AREA(VMVariable, 2, 1),
    AREA(PCIBridge, 0, 8),
    AREA(GuestOps, 30, 1),
    AREA(Floppy, 5, 17),
    AREA(NVDimm, 1, 17),
    AREA(FeatureCompat, 0, 21),
    AREA(LogHOQ, 2, 3),
    AREA(DataSetsMgr, 5, 11),
    AREA(GuestQuiesce, 2, 1),
    AREA(Snapshot, 10, 12),
    AREA(UsbDevice, 7, 12),
    AREA(VUsb, 8, 23),
    AREA(Parallel, 4, 12),
    AREA(PowerState, 10, 11),
    AREA(QuarnInstallManager, 3, 17),
    AREA(SCSI, 8, 14),
    AREA(FaultTolerance, 13, 18),
    AREA(NamespaceMgr, 7, 30),
    AREA(PIVRA, 1, 9),
    AREA(VTPM, 1, 4),
    AREA(MiscOpts, 18, 78),
    AREA(PCIPassthru, 17, 31),
    AREA(Upgrade, 3, 7),
    AREA(GuestOS, 2, 7),
    AREA(Chipset, 3, 67),
    AREA(CrashDetector, 0, 2),
    AREA(Migrate, 6, 12),
};

/* The areas a run declares: the real ones, then perhaps the refused one. */
bool withRefused;

const Area kRefused = {"Serial", RefusedSerialSchema_DeclareOps,
                       RefusedSerialSchema_DeclareFields, 2, 2};

std::vector<const Area *>
RunAreas()
{
   std::vector<const Area *> areas;
   for (const Area &a : kAreas) {
      areas.push_back(&a);
   }
   if (withRefused) {
      areas.push_back(&kRefused);
   }
   return areas;
}

void
Inner(VmdbSchemaDeclCtx *ctx, const char *name, uint32 type = VMDB_TYPE_INNER)
{
   VmdbSchema_Declare(ctx, name, type, NULL, __FILE__, __LINE__);
   VmdbSchema_Push(ctx, __FILE__, __LINE__);
}

void
Leave(VmdbSchemaDeclCtx *ctx, int levels)
{
   while (levels-- > 0) {
      VmdbSchema_Pop(ctx, __FILE__, __LINE__);
   }
}

/*
 * From "/": /vm/#/hoq/ralde, then cmd/##/op with flags 7 and the
 * operations, then fields with flags 1 and each area's node.
 */
void
DeclareRalde(VmdbSchemaDeclCtx *ctx)
{
   for (const char *name : {"vm", "#", "hoq", "ralde"}) {
      Inner(ctx, name);
   }
   const uint32 flags = ctx->flags[ctx->depth];
   Inner(ctx, "cmd");
   Inner(ctx, "##");
   ctx->flags[ctx->depth] = 7;
   Inner(ctx, "op", VMDB_TYPE_ONEOF);
   for (const Area *a : RunAreas()) {
      a->ops(ctx);
   }
   Leave(ctx, 3);
   if (ctx->status >= 0) {
      ctx->flags[ctx->depth] = 1;
   }
   Inner(ctx, "fields");
   for (const Area *a : RunAreas()) {
      Inner(ctx, a->name);
      a->fields(ctx);
      Leave(ctx, 1);
   }
   Leave(ctx, 1);
   if (ctx->status >= 0) {
      ctx->flags[ctx->depth] = flags;
   }
   Leave(ctx, 4);
}

/* A node's type and default, as "i \"-1\"" or "s". */
std::string
TypeAndDefault(VmdbDb *db, const std::string &path)
{
   std::vector<std::string> f =
       SchemaLineFields(SchemaNodeLine(db, path, kRalde));
   return f[1] + (f.size() > 3 ? " " + f[3] : "");
}

class RaldeSchemaTest : public RecordedSchemaFixture {
 protected:
   void SetUp() override
   {
      RecordedSchemaFixture::SetUp();
      withRefused = false;
      VmdbSchemaDeclCtx decl;
      ASSERT_EQ(VmdbSchema_RunDeclaration(&decl, db, DeclareRalde, __FILE__,
                                          __LINE__),
                0);
      ASSERT_TRUE(Errors().empty()) << Errors()[0];
   }

   std::string Ops(const Area &a)
   {
      return std::string(a.name) + "Schema_DeclareOps";
   }
   std::string FieldsOf(const Area &a)
   {
      return std::string(a.name) + "Schema_DeclareFields";
   }
   std::string AreaNode(const Area &a)
   {
      return kFields + a.name + "/";
   }
};

class RaldeSchemaRefusedTest : public SchemaFixture {};

} // namespace

/* Each area's own nodes against its reviewed dump, with the table's counts. */
TEST_F(RaldeSchemaTest, EachAreaAgainstItsReviewedDump)
{
   size_t operations = 0, fieldNodes = 0;
   for (const Area &a : kAreas) {
      SCOPED_TRACE(a.name);
      std::vector<std::string> ops = Own(kOp, Ops(a));
      std::vector<std::string> fields = Own(AreaNode(a), FieldsOf(a));
      ExpectGolden(SchemaSection(Ops(a), kOp, 7, ops) +
                       SchemaSection(FieldsOf(a), AreaNode(a), 1, fields),
                   TESSIL_SOURCE_DIR "/tests/vmdbschema/ralde-vmdb-source/" +
                       std::string(a.name) + ".golden");
      size_t n = 0;
      for (const std::string &line : ops) {
         std::string path = SchemaLineFields(line)[0];
         if (path.find('/') == std::string::npos && path != "_empty") {
            EXPECT_EQ(
                path.compare(0, strlen(a.name) + 1, std::string(a.name) + "_"),
                0)
                << path;
            n++;
         }
      }
      EXPECT_EQ(n, a.operations);
      EXPECT_EQ(ops.size() == 1 && SchemaLineFields(ops[0])[0] == "_empty",
                a.operations == 0);
      /* Every node below the area's, the message list's excepted. */
      std::vector<std::string> below = SchemaKeysBelow(db, AreaNode(a));
      size_t own =
          std::count_if(below.begin(), below.end(), [](const std::string &k) {
             return k.find("/msgList/") == std::string::npos;
          });
      EXPECT_EQ(own, a.fieldNodes);
      EXPECT_EQ(fields.size(), a.fieldNodes);
      EXPECT_EQ(SchemaLineFields(fields[0])[0], "_attached");
      EXPECT_EQ(TypeAndDefault(db, AreaNode(a) + "_attached/"), "b \"0\"");
      operations += n;
      fieldNodes += own;
   }
   EXPECT_EQ(operations, 378u);
   EXPECT_EQ(fieldNodes, 1113u);
   EXPECT_EQ(Children(kOp).size(), 378u + 13u);
   EXPECT_EQ(SchemaKeysBelow(db, kFields).size(),
             67u + 1113u + 2 * 12u); /* with the two message lists */
}

/* The layout below op: one _empty, an in below every operation, no out,
 * flags 7. */
TEST_F(RaldeSchemaTest, OperationsLayout)
{
   std::vector<std::string> names = Children(kOp);
   EXPECT_EQ(std::count(names.begin(), names.end(), "_empty"), 13);
   EXPECT_EQ(Type(kOp + "_empty/"), (uint32)VMDB_TYPE_INNER);
   EXPECT_TRUE(SchemaKeysBelow(db, kOp + "_empty/").empty());
   std::set<std::string> distinct(names.begin(), names.end());
   EXPECT_EQ(distinct.size(), 379u);
   for (const std::string &name : distinct) {
      if (name == "_empty") {
         continue;
      }
      EXPECT_EQ(Children(kOp + name + "/"), (std::vector<std::string>{"in"}))
          << name;
      EXPECT_EQ(Type(kOp + name + "/in/"), (uint32)VMDB_TYPE_INNER) << name;
   }
   for (const char *op :
        {"Kolbit_Reset", "RaldeSample_CommandWithProgress", "VNUMA_GetCoresPerNumaNode",
         "SnapshotTree_Query", "KVR_RefreshTextScreen", "EfiVars_GetVariables",
         "GuestOps_GetQuarnProperties", "GuestQuiesce_End", "Snapshot_TakeCancel",
         "Snapshot_Consolidate", "Snapshot_ConsolidateCancel",
         "Snapshot_RefreshConsolidateSpaceInfo", "PowerState_SuspendCancel",
         "PowerState_InitiateSuspendMemXfer", "PowerState_InitiateSuspendAndResume",
         "QuarnInstallManager_CancelInstall", "MiscOpts_CryptographySwapControlCancel",
         "Migrate_Cancel"}) {
      EXPECT_TRUE(SchemaKeysBelow(db, kOp + op + "/in/").empty()) << op;
   }
   EXPECT_EQ(Children(kOp + "NVME_IsChildPresent/in/"),
             (std::vector<std::string>{"deviceLabel"}));
   for (const std::string &k : SchemaKeysBelow(db, kOp)) {
      EXPECT_EQ(k.find("/out/"), std::string::npos) << k;
      EXPECT_EQ(Flags(k), 7u) << k;
   }
   EXPECT_EQ(Flags(kOp), 7u);

   /* Each repetition of _empty answers 1 and the run goes on. */
   VmdbSchemaDeclCtx decl;
   VmdbSchema_InitDeclCtx(&decl, db);
   strcpy(decl.currentPath, kOp.c_str());
   decl.flags[0] = 7;
   for (const Area &a : kAreas) {
      if (a.operations == 0) {
         a.ops(&decl);
         EXPECT_EQ(decl.status, VMDB_S_FALSE) << a.name;
      }
   }
   EXPECT_TRUE(Errors().empty());
   EXPECT_TRUE(SchemaKeysBelow(db, kOp + "_empty/").empty());
}

/* Integers -1 but the two floating-point values, Bools 0, texts and blobs
 * without. */
TEST_F(RaldeSchemaTest, TypesAndDefaults)
{
   std::vector<std::string> zeroIntegers;
   size_t leaves = 0;
   for (const std::string &k : SchemaKeysBelow(db, kRalde)) {
      if (k.find("/msgList/") != std::string::npos) {
         continue;
      }
      std::vector<std::string> f =
          SchemaLineFields(SchemaNodeLine(db, k, kRalde));
      SCOPED_TRACE(f[0]);
      ASSERT_TRUE(f[1] == "-" || f[1] == "s" || f[1] == "i" || f[1] == "b" ||
                  f[1] == "y" || (f[1] == "o" && f[0] == "cmd/##/op"));
      if (f[1] == "i") {
         if (f[3] == "\"0\"") {
            zeroIntegers.push_back(f[0]);
         } else {
            EXPECT_EQ(f[3], "\"-1\"");
         }
      } else if (f[1] == "b") {
         EXPECT_EQ(f[3], "\"0\"");
      } else {
         EXPECT_EQ(f.size(), 3u);
      }
      leaves += f[1] != "-" && f[1] != "o";
   }
   /* The floating-point values: RaldeSample's two and the sensors' readings. */
   std::set<std::string> floats = {
       "cmd/##/op/RaldeSample_SetDoubleValue/in/newDoubleValue",
       "fields/RaldeSample/doubleValue"};
   const struct {
      const char *sensor;
      std::vector<const char *> readings;
   } sensors[] = {
       {"Accelerometer", {"x", "y", "z"}},
       {"AmbientLight", {"illuminance"}},
       {"Compass", {"compensatedMagneticNorth"}},
       {"Gyrometer", {"x", "y", "z"}},
       {"Inclinometer", {"x", "y", "z"}},
       {"Location",
        {"latitude", "longitude", "altitude", "horizontalAccuracy", "verticalAccuracy"}},
       {"Orientation", {"a", "b", "c", "d"}},
   };
   for (const auto &r : sensors) {
      std::string group = r.sensor;
      group[0] = (char)(group[0] - 'A' + 'a');
      for (const char *reading : r.readings) {
         floats.insert(std::string("cmd/##/op/Sensor_Set") + r.sensor + "/in/" + reading);
         floats.insert("fields/Sensor/" + group + "/" + reading);
      }
   }
   EXPECT_EQ(floats.size(), 2u + 40u);
   EXPECT_EQ(std::set<std::string>(zeroIntegers.begin(), zeroIntegers.end()), floats);
   EXPECT_EQ(zeroIntegers.size(), floats.size());
   EXPECT_EQ(TypeAndDefault(db, kFields + "Sensor/location/mode/"), "i \"-1\"");
   EXPECT_EQ(TypeAndDefault(db, kOp + "Sensor_SetMode/in/type/"), "i \"-1\"");
   for (const std::string &blob :
        {kOp + "EfiVars_SetVariable/in/value/", kFields + "EfiVars/store/#/val/data/",
         kFields + "VTPM/ekCSR/", kFields + "VTPM/ekCRT/", kFields + "GuestInfo/nicInfo/",
         kOp + "Migrate_PrepareSource/in/spec/", kOp + "Snapshot_Take/in/quiesceData/"}) {
      EXPECT_EQ(TypeAndDefault(db, blob), "y") << blob;
   }
   EXPECT_GT(leaves, 500u);
   EXPECT_EQ(TypeAndDefault(db, kOp + "Disk_SidecarWrite/in/buffer/"), "y");
   EXPECT_EQ(TypeAndDefault(db, kOp + "RaldeSample_Int64ArrayFill/in/val/"),
             "i \"-1\"");
   EXPECT_EQ(TypeAndDefault(db, kOp + "RaldeSample_SetBlobValue/in/blobValue/"),
             "y");
   EXPECT_EQ(TypeAndDefault(db, kFields + "KVR/kvrctrlPipeInfo/token/"), "y");
   EXPECT_EQ(TypeAndDefault(db, kFields + "Kolbit/probes/#/val/"), "s");
   EXPECT_EQ(
       TypeAndDefault(db, kFields + "Sched/vcpuLatencySensitivity/#/val/"),
       "i \"-1\"");
   EXPECT_EQ(
       TypeAndDefault(db, kFields +
                              "GuestPeriodic/diskInfo/#/val/diskLabels/#/val/"),
       "s");

   /* Read back through a context: an unset node reads its default. */
   const std::string r = "/vm/#1/hoq/ralde/";
   ExpectDefaults({
       {{}, r + "fields/RaldeSample/doubleValue", VMDB_TYPE_INTEGER, "0"},
       {{},
        r + "fields/RaldeSample/sampleSet/items/#1/val/option/specOpt/weight",
        VMDB_TYPE_INTEGER,
        "-1"},
       {{},
        r + "fields/Serial/perDevice/#2/val/backingType",
        VMDB_TYPE_INTEGER,
        "-1"},
       {{}, r + "fields/Serial/perDevice/#2/val/label", VMDB_TYPE_STRING, NULL},
       {{}, r + "fields/FENDLE/mapRootShare", VMDB_TYPE_BOOL, "0"},
   });
}

/* Names kept as the areas spell them, where they differ from their fields. */
TEST_F(RaldeSchemaTest, NamesAsListed)
{
   EXPECT_EQ(Children(kOp + "Disk_SetSpifFilters/in/").at(0), "devicelabel");
   for (const char *op :
        {"Sched_SetCpuLatencySensitivity", "Sched_SetVcpuLatencySensitivity"}) {
      EXPECT_EQ(Children(kOp + op + "/in/").back(), "latencySensivity") << op;
   }
   std::vector<std::string> sched = Children(kFields + "Sched/");
   EXPECT_NE(std::find(sched.begin(), sched.end(), "cpuLatencySensitivity"),
             sched.end());
   EXPECT_NE(std::find(sched.begin(), sched.end(), "vcpuLatencySensitivity"),
             sched.end());
   EXPECT_EQ(Children(kOp + "Serial_SetBackingInfo/in/"),
             (std::vector<std::string>{"deviceLabel", "backingType",
                                       "backingPath", "backingPathNetProxy",
                                       "pipeEndPoint", "netEndPoint"}));
   EXPECT_EQ(Children(kFields + "Serial/perDevice/#/val/").at(7),
             "backingPathName");
   EXPECT_EQ(Children(kOp + "Audio_SetEchoCancellation/in/"),
             (std::vector<std::string>{"enable"}));
   EXPECT_EQ(Children(kFields + "Audio/").at(2), "enableAEC");
   EXPECT_EQ(Children(kOp + "Monitor_SetEnableGmm/in/"),
             (std::vector<std::string>{"enableGmm", "gmmFile", "appliance"}));
   EXPECT_EQ(Children(kFields + "Monitor/").back(), "gmmAppliance");
   EXPECT_EQ(Children(kOp + "KVR_SetGuestResolution/in/"),
             (std::vector<std::string>{"height", "width"}));

   /* The first parameter of every device and shared-folder operation. */
   const struct {
      const char *prefix;
      const char *first;
      size_t count;
   } firsts[] = {{"Ethernet_", "deviceLabel", 25},
                 {"FENDLE_", "shareLabel", 11},
                 {"Serial_", "deviceLabel", 6},
                 {"NVME_", "deviceLabel", 6},
                 {"SATA_", "deviceLabel", 7},
                 {"Floppy_", "deviceLabel", 5},
                 {"Parallel_", "deviceLabel", 4},
                 {"SCSI_", "deviceLabel", 8},
                 {"PCIPassthru_", "deviceLabel", 17},
                 {"DataSetsMgr_", "name", 5},
                 {"NamespaceMgr_", "name", 7}};
   for (const auto &f : firsts) {
      size_t n = 0;
      for (const std::string &op : Children(kOp)) {
         if (op.compare(0, strlen(f.prefix), f.prefix) == 0) {
            EXPECT_EQ(Children(kOp + op + "/in/").at(0), f.first) << op;
            n++;
         }
      }
      EXPECT_EQ(n, f.count) << f.prefix;
   }
   EXPECT_EQ(Children(kOp + "FENDLE_Purge/in/"),
             (std::vector<std::string>{"shareLabel"}));
}

/* _attached first everywhere, alone in two; records, lists and the message
 * list. */
TEST_F(RaldeSchemaTest, FieldsLayout)
{
   for (const Area &a : kAreas) {
      std::vector<std::string> children = Children(AreaNode(a));
      ASSERT_FALSE(children.empty()) << a.name;
      EXPECT_EQ(children[0], "_attached") << a.name;
      bool alone = false;
      for (const char *name :
           {"GaldrBridge", "GuestMemMaps", "VMVariable", "GuestOps", "GuestQuiesce"}) {
         alone = alone || strcmp(a.name, name) == 0;
      }
      EXPECT_EQ(children.size() == 1, alone) << a.name;
   }
   EXPECT_EQ(Children(kFields + "Ethernet/perDevice/#/val/").at(16), "label");
   EXPECT_EQ(Children(kFields + "FENDLE/perSharedFolder/#/val/").at(7),
             "label");
   EXPECT_EQ(Children(kFields + "Serial/perDevice/#/val/").at(0), "label");
   EXPECT_EQ(Children(kFields + "GuestPeriodic/diskInfo/#/val/diskLabels/#/"),
             (std::vector<std::string>{"val"}));

   const std::string msg = kFields + "Bootstrap/messages/#/val/";
   std::vector<std::string> record = Children(msg);
   auto at = std::find(record.begin(), record.end(), "answered");
   ASSERT_NE(at, record.end());
   ASSERT_NE(at + 1, record.end());
   EXPECT_EQ(*(at + 1), "msgList");
   ASSERT_NE(at + 2, record.end());
   EXPECT_EQ(*(at + 2), "choices");
   EXPECT_EQ(Children(msg + "msgList/#/"),
             (std::vector<std::string>{"position", "msgid", "format", "numArgs",
                                       "argList"}));
   EXPECT_EQ(Values(msg + "msgList/#/argList/#/argType/").size(), 9u);

   for (const std::string &k : SchemaKeysBelow(db, kFields)) {
      EXPECT_EQ(Flags(k), 1u) << k;
   }
}

/* The device names, first members and nesting of areas 35 to 67. */
TEST_F(RaldeSchemaTest, LaterAreasAsListed)
{
   size_t labelled = 0, withAuth = 0, guestOps = 0;
   for (const std::string &op : Children(kOp)) {
      std::vector<std::string> in = Children(kOp + op + "/in/");
      if (op.compare(0, 10, "UsbDevice_") == 0) {
         labelled += !in.empty() && in[0] == "deviceLabel";
      } else if (op.compare(0, 9, "GuestOps_") == 0) {
         guestOps++;
         withAuth += !in.empty() && in[0] == "authBlob";
         EXPECT_EQ(std::count(in.begin(), in.end(), "authBlob"),
                   op == "GuestOps_SetFileAttributes" || op == "GuestOps_GetQuarnProperties"
                      ? 0
                      : 1)
             << op;
      }
   }
   EXPECT_EQ(labelled, 6u);
   EXPECT_EQ(guestOps, 30u);
   EXPECT_EQ(withAuth, 28u);
   EXPECT_EQ(Children(kOp + "GuestOps_SetFileAttributes/in/").at(0), "propBlob");
   EXPECT_EQ(Children(kOp + "UsbDevice_FindFirstFree/in/"),
             (std::vector<std::string>{"busSpeed", "preferXhci"}));
   EXPECT_EQ(Children(kOp + "VUsb_SetPresent/in/").at(0), "label");
   EXPECT_EQ(Children(kOp + "VUsb_SetPciSlotNumber/in/").at(0), "deviceLabel");
   EXPECT_EQ(Children(kOp + "VUsb_SetNumaNode/in/").at(0), "deviceLabel");

   /* The records that begin with label, and the two that do not. */
   for (const char *record :
        {"PCIBridge/perDevice", "Floppy/perDevice", "UsbDevice/perDevice",
         "Parallel/perDevice", "PCIPassthru/perDevice", "VUsb/perUSB", "SCSI/perHBA"}) {
      EXPECT_EQ(Children(kFields + record + "/#/val/").at(0), "label") << record;
   }
   EXPECT_EQ(Children(kFields + "NVDimm/nvdimms/#/val/").at(0), "deviceLabel");
   std::vector<std::string> usbDevice = Children(kFields + "VUsb/perDevice/#/val/");
   EXPECT_EQ(usbDevice.at(0), "description");
   EXPECT_EQ(std::count(usbDevice.begin(), usbDevice.end(), "label"), 0);

   /* Records in a record, lists in a record and in a group. */
   EXPECT_EQ(Children(kFields + "NVDimm/nvdimms/#/val/backing/#/val/"),
             (std::vector<std::string>{"quilmPath", "changeID", "objectID", "sizeMB"}));
   EXPECT_EQ(TypeAndDefault(db, kFields + "NamespaceMgr/fromGuest/#/val/events/#/val/"), "s");
   EXPECT_EQ(TypeAndDefault(db, kFields + "MiscOpts/readMeInfo/files/#/val/"), "s");
   EXPECT_EQ(TypeAndDefault(db, kFields + "MiscOpts/readMeInfo/maxFiles/"), "i \"-1\"");
   for (const char *cpuid : {"cpuID0", "cpuID1", "cpuID80", "cpuID81", "cpuID88"}) {
      std::vector<std::string> regs = Children(kFields + "Chipset/" + cpuid + "/");
      EXPECT_EQ(regs, (std::vector<std::string>{"eax", "ebx", "ecx", "edx", "eax_amd",
                                                "ebx_amd", "ecx_amd", "edx_amd"}))
          << cpuid;
      for (const std::string &reg : regs) {
         EXPECT_EQ(TypeAndDefault(db, kFields + "Chipset/" + cpuid + "/" + reg + "/"), "s");
      }
   }

   /* Migrate's last error holds the message list after its identifier; it comes last. */
   EXPECT_EQ(Children(kFields + "Migrate/lastError/"),
             (std::vector<std::string>{"migrationId", "msgList"}));
   EXPECT_EQ(Children(kFields + "Migrate/lastError/msgList/#/"),
             (std::vector<std::string>{"position", "msgid", "format", "numArgs", "argList"}));
   ASSERT_FALSE(Children(kOp).empty());
   EXPECT_EQ(Children(kOp).back(), "Migrate_VellipFreeze");
   EXPECT_STREQ(std::end(kAreas)[-1].name, "Migrate");
}

/*
 * A second Serial description run after the real areas stops the run
 * where its integer startConnected meets the Bool: reported once with the
 * generated source's name and the declaration's line in it.
 */
TEST_F(RaldeSchemaRefusedTest, AConflictingAreaStopsTheRun)
{
   CallRecorder calls;
   withRefused = true;
   VmdbSchemaDeclCtx decl;
   int line = __LINE__ + 1;
   EXPECT_EQ(VmdbSchema_RunDeclaration(&decl, db, DeclareRalde, __FILE__, line),
             VMDB_E_FAIL);
   withRefused = false;

   const VmdbSchemaCall *refused = NULL;
   for (const RecordedCall &c : calls.calls) {
      if (c.call.kind == VMDB_SCHEMA_CALL_DECLARE &&
          strcmp(c.call.function, "RefusedSerialSchema_DeclareOps") == 0 &&
          strcmp(c.call.name, "startConnected") == 0) {
         refused = &c.call;
      }
   }
   ASSERT_NE(refused, nullptr);
   EXPECT_STREQ(refused->file, "ralde-vmdb-source/Serial_schema");
   std::string row = ReadFile(REFUSED_AREA_SOURCE);
   std::vector<std::string> rows;
   for (size_t at = 0, nl; (nl = row.find('\n', at)) != std::string::npos;
        at = nl + 1) {
      rows.push_back(row.substr(at, nl - at));
   }
   ASSERT_LT((size_t)refused->line, rows.size() + 1);
   EXPECT_NE(rows[refused->line - 1].find("VMDB_TYPE_INTEGER, " +
                                          std::to_string(refused->line) +
                                          ", 0, \"startConnected\", \"-1\""),
             std::string::npos)
       << rows[refused->line - 1];

   std::vector<std::string> errors = Errors();
   ASSERT_EQ(errors.size(), 2u);
   std::string expected =
       "ralde-vmdb-source/Serial_schema:" + std::to_string(refused->line) +
       ": Schema declaration error: -13, Schema mismatch\n";
   EXPECT_NE(errors[0].find(expected), std::string::npos) << errors[0];
   EXPECT_EQ(log.Matching("ralde-vmdb-source/Serial_schema").size(), 1u);
   EXPECT_NE(errors[1].find(std::string(__FILE__) + ":" + std::to_string(line) +
                            ": Schema declaration error: -1, VMDB failure\n"),
             std::string::npos)
       << errors[1];

   EXPECT_EQ(
       TypeAndDefault(db, kOp + "Serial_SetStartConnected/in/startConnected/"),
       "b \"0\"");
   EXPECT_FALSE(VmdbDb_SchemaExists(db, (kOp + "Serial_Refresh/").c_str()));
   EXPECT_FALSE(VmdbDb_SchemaExists(db, kFields.c_str()));
   EXPECT_TRUE(VmdbDb_SchemaExists(
       db, (kOp + "GuestMemMaps_ReleasePhysMemMap/in/numPages/").c_str()));
}

/* Descriptions the generator refuses, each named with its file and line. */
TEST(RaldeAreaGenerator, RefusesWhatStepsOutsideTheLayout)
{
   const struct {
      const char *text;
      const char *message;
   } rows[] = {
       {"area Bad\nfields\n  a number\n",
        "Bad.area:3: a: 'number' is no member kind"},
       {"area Bad\noperations\n  Bad_Set in: a fraction\n",
        "Bad.area:3: a: 'fraction' is no member kind"},
       {"area Bad\nfields\n  a list date\n",
        "Bad.area:3: a: 'date' is no member kind"},
       {"area Bad\noperations\n  Other_Set in: a text\n",
        "Bad.area:3: operation Other_Set is not named Bad_<Verb>"},
       {"area Bad\noperations\n  BadSet in: a text\n",
        "Bad.area:3: operation BadSet is not named"},
       {"area Bad\nfields\n  a integer \"5\"\n",
        "Bad.area:3: a: the member kind gives the default"},
       {"area Bad\noperations\n  Bad_Set in: a bool \"1\"\n",
        "Bad.area:3: a: the member kind gives the default"},
       {"area Bad\nfields\n  mode enum {on|off}\n",
        "Bad.area:3: mode: areas declare no enumeration"},
       {"area Bad\nfields\n  host x ../a\n",
        "Bad.area:3: host: areas declare no cross reference"},
       {"area Bad\nfields\n  state oneof\n",
        "Bad.area:3: state: areas declare no one-of"},
       {"area Bad\noperations\n  Bad_Get out: a text\n",
        "Bad.area:3: Bad_Get: operations declare no out"},
       {"area Bad\nfields\n  + VmdbSchema_DeclareCmdStatus\n",
        "Bad.area:3: 'VmdbSchema_DeclareCmdStatus'"},
       {"area Bad\nfields\n  _attached bool\n",
        "Bad.area:3: _attached belongs to the layout"},
       {"area Bad\nfields\n  a text\n  a bool\n",
        "Bad.area:4: a given twice at one place"},
       {"area Bad\nfields\n  g group\n     a text\n",
        "Bad.area:4: the indentation matches no group"},
       {"area Other\n", "Bad.area:1: area Other is described in Other.area"},
   };
   TempDir dir;
   ASSERT_FALSE(dir.Path().empty());
   for (const auto &r : rows) {
      SCOPED_TRACE(r.message);
      ASSERT_TRUE(WriteFile(dir.Path("Bad.area"), r.text));
      int status;
      std::string out =
          RunShell("/usr/bin/python3 " TESSIL_SOURCE_DIR
                   "/lib/vmdbschema/ralde-vmdb-source/genArea.py --top " +
                       dir.Path() + " --out " + dir.Path("Bad_schema.cpp") +
                       " " + dir.Path("Bad.area") + " 2>&1",
                   &status);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
      EXPECT_NE(out.find(r.message), std::string::npos) << out;
      EXPECT_FALSE(PathExists(dir.Path("Bad_schema.cpp")));
   }

   /* The same layout accepted: all member kinds, nesting and the message list.
    */
   ASSERT_TRUE(WriteFile(
       dir.Path("Good.area"),
       "area Good\noperations\n  Good_Set in: a integer; b float; c bool; d "
       "text;"
       " e blob\nfields\n  r records\n    g group\n      l list blob\n"
       "    + VmdbSchema_DeclareMsgList\n"));
   int status;
   RunShell("/usr/bin/python3 " TESSIL_SOURCE_DIR
            "/lib/vmdbschema/ralde-vmdb-source/genArea.py --top " +
                dir.Path() + " --out " + dir.Path("Good_schema.cpp") + " " +
                dir.Path("Good.area"),
            &status);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
   EXPECT_NE(
       ReadFile(dir.Path("Good_schema.cpp")).find("GoodSchema_DeclareFields"),
       std::string::npos);
}
