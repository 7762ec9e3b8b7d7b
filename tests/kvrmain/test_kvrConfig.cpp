/*
 * The configuration record: every key with its type and default, the
 * values derived from several keys, the log levels and the release of the
 * string fields.
 */

#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "logCapture.h"
#include "kvrConfigInt.h"
#include "log.h"
#include "preference.h"
#include "fakeCore.h"

namespace {

// Copies a key's value out of the global kvrConfig by byte offset. T must have the size of the
// row's type: Bool, int32 for tristates and ints, int64, or char * for strings and paths. A string
// comes back as the record's own pointer, so it must not be used after KVRConfig_Free.
template <typename T>
T
Field(const KVRConfigKey &row)
{
   T value;
   memcpy(&value, reinterpret_cast<const uint8 *>(&kvrConfig) + row.offset, sizeof value);
   return value;
}


// Scans the table for an exact, case-sensitive match and returns null when there is none, so
// callers assert on the result before using it.
const KVRConfigKey *
FindKey(const char *key)
{
   for (const KVRConfigKey &row : kvrConfigKeys) {
      if (strcmp(row.key, key) == 0) {
         return &row;
      }
   }
   return nullptr;
}


// The record, the preferences and the module log levels are global, so each test has to start from
// a reset. Tests that loop over cases also call SetUp themselves, which is why it first undoes
// whatever an earlier case left.
class KVRConfigTest : public testing::Test {
protected:
   void SetUp() override
   {
      if (kvrConfig.readOnce) {
         KVRConfig_Free();
      }
      fakeCore.allowUnsafeFeatures = false;
      // Dropping the old preference state first keeps the keys set by one case out of the next.
      Preference_Exit();
      ASSERT_TRUE(Preference_CreateStateSystemOnly());
      // Log levels live outside kvrConfig, so KVRConfig_Free does not stand in for this reset. A
      // read never lowers a level, so one raised by an earlier case would otherwise show up in a
      // later one.
      for (const KVRConfigLogModule &m : kvrConfigLogModules) {
         Log_SetModuleLevel(m.module, -1);
      }
   }

   void TearDown() override
   {
      if (kvrConfig.readOnce) {
         KVRConfig_Free();
      }
      Preference_Exit();
   }

   // Stores one preference as "key=value". Call it before KVRConfig_Read, which is where the
   // record picks preferences up. The assertion returns from this helper only; the calling test
   // runs on, marked as failed.
   static void Set(const std::string &key, const std::string &value)
   {
      ASSERT_TRUE(Preference_SetFromString((key + "=" + value).c_str(), TRUE)) << key;
   }
};


TEST_F(KVRConfigTest, TablesHaveTheirCounts)
{
   std::map<int, int> perType;
   for (const KVRConfigKey &row : kvrConfigKeys) {
      perType[row.type]++;
   }
   // The counts per type add up to the whole table: 375 + 138 + 88 + 1 + 20 = 622. A new key
   // therefore changes two numbers here, and its field may change the record's size too.
   EXPECT_EQ(KVR_CONFIG_NUM_KEYS, 622);
   EXPECT_EQ(perType[KVR_CONFIG_BOOL], 375);
   EXPECT_EQ(perType[KVR_CONFIG_TRISTATE], 138);
   EXPECT_EQ(perType[KVR_CONFIG_INT], 88);
   EXPECT_EQ(perType[KVR_CONFIG_INT64], 1);
   EXPECT_EQ(perType[KVR_CONFIG_STRING] + perType[KVR_CONFIG_PATH], 20);
   EXPECT_EQ(sizeof(KVRConfig), 1768u);

   int secrets = 0;
   for (const KVRConfigStringField &row : kvrConfigStrings) {
      secrets += row.kind == KVR_CONFIG_STRING_SECRET;
   }
   // There are 25 string fields but only 20 string and path keys, so some fields are not filled
   // through the key table. They still need a row here, since this is the table that the release
   // test walks.
   EXPECT_EQ(KVR_CONFIG_NUM_STRINGS, 25);
   EXPECT_EQ(secrets, 4);
   EXPECT_STREQ(kvrConfigStrings[0].key, "kvrReplay.locale");
   EXPECT_STREQ(kvrConfigStrings[6].key, "RemoteDisplay.expectedThumbprintOverride");
   EXPECT_STREQ(kvrConfigStrings[24].key, "kvr.sw.plugin");

   /* A few rows, and a source key read before the key that defaults to it. */
   const struct {
      const char *key;
      int type;
      int64 def;
      const char *defString;
   } rows[] = {
      { "kvr.clearClipboardOnExit", KVR_CONFIG_BOOL, FALSE, nullptr },
      { "kvr.enableKVRMalloc", KVR_CONFIG_BOOL, TRUE, nullptr },
      { "kvr.logMemMgrUsageDelta", KVR_CONFIG_INT, 0x400000, nullptr },
      { "kvr.sw.llvmMemory", KVR_CONFIG_INT, 0x3000000, nullptr },
      { "kvr.dx11.queryTimeout", KVR_CONFIG_INT, 4294967, nullptr },
      { "kvrVNCServer.restrictScreen", KVR_CONFIG_INT, -1, nullptr },
      { "ulvo.GL_ARB_sync", KVR_CONFIG_TRISTATE, -1, nullptr },
      { "kvr.mtl.d24Quantization", KVR_CONFIG_TRISTATE, 0, nullptr },
      { "kvr.mtl.inputAssemblerTestSeed", KVR_CONFIG_INT64, 0, nullptr },
      { "kvr.keyboardFilter", KVR_CONFIG_STRING, 0, "off" },
      { "kvr.dx11.featureLevel", KVR_CONFIG_STRING, 0, "11.1" },
      { "kvr.vk.libSPIRVTools", KVR_CONFIG_PATH, 0, nullptr },
      { "RemoteDisplay.clientPassword", KVR_CONFIG_STRING, 0, nullptr },
   };
   for (const auto &r : rows) {
      const KVRConfigKey *row = FindKey(r.key);
      ASSERT_NE(row, nullptr) << r.key;
      EXPECT_EQ(row->type, r.type) << r.key;
      EXPECT_EQ(row->defaultValue, r.def) << r.key;
      // EXPECT_STREQ accepts two null pointers as equal but tells null from an empty string, so a
      // missing default and an empty one stay distinct.
      EXPECT_STREQ(row->defaultString, r.defString) << r.key;
   }
   for (size_t i = 0; i < KVR_CONFIG_NUM_KEYS; i++) {
      // A negative defaultFrom means the key has its own default; otherwise it is the index of an
      // earlier row, whose value is then already read. The cast keeps the comparison signed: for
      // row 0, -1 < 0 holds, while as unsigned it would fail.
      EXPECT_LT(kvrConfigKeys[i].defaultFrom, (int)i) << kvrConfigKeys[i].key;
   }
   const KVRConfigKey *saver = FindKey("kvr.screenSaverTimeout");
   ASSERT_NE(saver, nullptr);
   EXPECT_STREQ(kvrConfigKeys[saver->defaultFrom].key, "kvr.x.screenSaverTimeout");
}


/* Every key answers its default when nothing is set, and a set value when one is. */
TEST_F(KVRConfigTest, EveryKeyReadsItsDefaultOrItsPreference)
{
   // The first pass sets nothing; the second gives every key a value that differs from its
   // default, so a key that is not read shows up.
   for (bool set : { false, true }) {
      SCOPED_TRACE(set ? "set" : "defaults");
      SetUp();
      if (set) {
         for (const KVRConfigKey &row : kvrConfigKeys) {
            switch (row.type) {
            case KVR_CONFIG_BOOL:
               Set(row.key, row.defaultValue ? "FALSE" : "TRUE");
               break;
            case KVR_CONFIG_TRISTATE:
               // A default of 1 becomes FALSE, while -1 and 0 both become TRUE, so the stored
               // value changes in all three cases.
               Set(row.key, row.defaultValue == 1 ? "FALSE" : "TRUE");
               break;
            case KVR_CONFIG_INT:
            case KVR_CONFIG_INT64:
               Set(row.key, std::to_string(row.defaultValue + 7));
               break;
            default:
               // The key's name is part of its value, so two string fields filled from each
               // other's keys would be caught.
               Set(row.key, std::string("/set/") + row.key);
            }
         }
      }
      KVRConfig_Read();

      for (const KVRConfigKey &row : kvrConfigKeys) {
         // For a key that borrows its default, the expectation is the value the source field holds
         // in the record, not the number in the key's own row.
         const KVRConfigKey &def = row.defaultFrom >= 0 ? kvrConfigKeys[row.defaultFrom] : row;
         bool unsafeOnly = (row.flags & KVR_CONFIG_UNSAFE_ONLY) != 0;
         switch (row.type) {
         case KVR_CONFIG_BOOL:
            // A key marked KVR_CONFIG_UNSAFE_ONLY must keep its default even when its preference
            // is set, because SetUp leaves unsafe features off.
            EXPECT_EQ(Field<Bool>(row), set && !unsafeOnly ? !row.defaultValue
                                         : row.defaultFrom >= 0 ? Field<Bool>(def)
                                                                : row.defaultValue)
               << row.key;
            break;
         case KVR_CONFIG_TRISTATE:
            EXPECT_EQ(Field<int32>(row), set ? (row.defaultValue == 1 ? 0 : 1)
                                             : row.defaultValue) << row.key;
            break;
         case KVR_CONFIG_INT:
            EXPECT_EQ(Field<int32>(row), set ? (int32)(row.defaultValue + 7)
                                         : row.defaultFrom >= 0 ? Field<int32>(def)
                                                                : row.defaultValue)
               << row.key;
            break;
         case KVR_CONFIG_INT64:
            EXPECT_EQ(Field<int64>(row), row.defaultValue + (set ? 7 : 0)) << row.key;
            break;
         default: {
            const char *value = Field<char *>(row);
            if (set) {
               EXPECT_STREQ(value, (std::string("/set/") + row.key).c_str());
            } else {
               EXPECT_STREQ(value, row.defaultString) << row.key;
            }
         }
         }
      }
      EXPECT_FALSE(kvrConfig.kvr_shim_shaderInterfaces);
      // Needed before the next pass, as a second read without a release panics.
      KVRConfig_Free();
   }
}


TEST_F(KVRConfigTest, UnsafeFeaturesReadTheShaderInterfaceKey)
{
   Set("kvr.shim.shaderInterfaces", "TRUE");
   fakeCore.allowUnsafeFeatures = true;
   LogCapture capture;
   // The capture has to be attached before the read, which is what writes the expected line.
   ASSERT_TRUE(capture.AttachAlone());
   KVRConfig_Read();
   EXPECT_TRUE(kvrConfig.unsafeFeaturesEnabled);
   EXPECT_TRUE(kvrConfig.kvr_shim_shaderInterfaces);
   EXPECT_EQ(capture.Matching("KVRConfig: KVR UnsafeFeatures are enabled.\n").size(), 1u);
}


TEST_F(KVRConfigTest, DerivedValues)
{
   // Each row lists the preferences and the five results. Keyboard ungrab needs both of its keys
   // to be true, so one FALSE wins over the other's TRUE. The capability log, unsupported drivers
   // and noSHM each need just one of their keys. The screen saver timeout prefers its own key:
   // with 300 in the source key and 60 in its own, the result is 60.
   const struct {
      std::map<std::string, std::string> prefs;
      bool ungrab, logCaps, unsupported, noSHM;
      int32 saver;
   } cases[] = {
      { {}, true, true, false, false, 0 },
      { { { "kvr.defaultAllowKeyboardUngrab", "FALSE" } }, false, true, false, false, 0 },
      { { { "kvr.defaultAllowKeyboardUngrab", "FALSE" }, { "pref.allowKeyboardUngrab", "TRUE" } },
        false, true, false, false, 0 },
      { { { "pref.allowKeyboardUngrab", "FALSE" } }, false, true, false, false, 0 },
      { { { "kvr.renderOps.logCaps", "FALSE" } }, true, false, false, false, 0 },
      { { { "kvr.renderOps.logCaps", "FALSE" }, { "kvr.renderOps.verboseLogCaps", "TRUE" } },
        true, true, false, false, 0 },
      { { { "kvr.gl.allowBlacklistedDrivers", "TRUE" } }, true, true, true, false, 0 },
      { { { "kvr.gl.allowUnsupportedDrivers", "TRUE" } }, true, true, true, false, 0 },
      { { { "vga.noSHM", "TRUE" } }, true, true, false, true, 0 },
      { { { "svga.noSHM", "TRUE" } }, true, true, false, true, 0 },
      { { { "xinfo.noSHM", "TRUE" } }, true, true, false, true, 0 },
      { { { "kvr.x.screenSaverTimeout", "300" } }, true, true, false, false, 300 },
      { { { "kvr.x.screenSaverTimeout", "300" }, { "kvr.screenSaverTimeout", "60" } },
        true, true, false, false, 60 },
   };
   for (const auto &c : cases) {
      SetUp();
      std::string name;
      for (const auto &p : c.prefs) {
         Set(p.first, p.second);
         name += p.first + "=" + p.second + " ";
      }
      SCOPED_TRACE(name);
      KVRConfig_Read();
      // The double negation turns a Bool into a C++ bool, so any nonzero value compares equal to
      // true.
      EXPECT_EQ(!!kvrConfig.keyboardUngrabAllowed, c.ungrab);
      EXPECT_EQ(!!kvrConfig.renderOpsLogCaps, c.logCaps);
      EXPECT_EQ(!!kvrConfig.glAllowUnsupportedDrivers, c.unsupported);
      EXPECT_EQ(!!kvrConfig.noSHM, c.noSHM);
      EXPECT_EQ(kvrConfig.kvr_screenSaverTimeout, c.saver);
      KVRConfig_Free();
   }
}


// Sets only the source keys, so the first two fields checked can get these values only by
// following them.
TEST_F(KVRConfigTest, DefaultsFollowTheirSourceKey)
{
   Set("kvr.gl.enableEGLMesa", "TRUE");
   Set("kvr.mtl.enableIAB", "FALSE");
   KVRConfig_Read();
   EXPECT_TRUE(kvrConfig.kvr_gl_enableEGL);
   EXPECT_FALSE(kvrConfig.kvr_mtl_enableIABForCBs);
   EXPECT_FALSE(kvrConfig.kvr_mtl_enableBlendLogicOps);
}


TEST_F(KVRConfigTest, LogLevels)
{
   // The rows fit 8 plus the larger of the module's own number and loglevel.kvrAll, with that
   // number capped at 15. With 2 for all and 5 for the mouse, the mouse gets 13 and the others 10.
   // For 2147483647 the result is 8 + 15 = 23, so the cap must come before the addition, which
   // would overflow.
   const struct {
      std::map<std::string, std::string> prefs;
      int32 preset;            /* the kvrMouse level before the read, or -1 */
      int32 mouse, kvnc, kvr;
   } cases[] = {
      { {}, -1, LOG_LEVEL_INFO, LOG_LEVEL_INFO, LOG_LEVEL_INFO },
      { { { "loglevel.kvrAll", "2" }, { "loglevel.kvrMouse", "0" } }, -1, 10, 10, 10 },
      { { { "loglevel.kvrAll", "2" }, { "loglevel.kvrMouse", "5" } }, -1, 13, 10, 10 },
      { { { "loglevel.kvnc", "20" } }, -1, LOG_LEVEL_INFO, LOG_LEVEL_DEBUG_15, LOG_LEVEL_INFO },
      { { { "loglevel.kvrAll", "2147483647" } }, -1, 23, 23, 23 },
      { { { "loglevel.kvrAll", "1" } }, 15, 15, 9, 9 },   /* a set level is never lowered */
   };
   for (const auto &c : cases) {
      SetUp();
      for (const auto &p : c.prefs) {
         Set(p.first, p.second);
      }
      // Must come after SetUp, which resets the level to -1, and before the read, which compares
      // against it.
      Log_SetModuleLevel(LOG_MODULE_KVR_MOUSE, c.preset);
      KVRConfig_Read();
      EXPECT_EQ(Log_GetModuleLevel(LOG_MODULE_KVR_MOUSE), c.mouse);
      EXPECT_EQ(Log_GetModuleLevel(LOG_MODULE_KVNC), c.kvnc);
      EXPECT_EQ(Log_GetModuleLevel(LOG_MODULE_KVR), c.kvr);
      KVRConfig_Free();
   }
}


/* The line of the read-once check in the source, for the panic text. */
int
ReadOnceLine()
{
   std::ifstream src(TESSIL_SOURCE_DIR "/kvr/main/kvrmain/kvrConfig.cpp");
   std::string line;
   // Counts from 1, as compilers number lines. A source that cannot be opened ends the loop at
   // once and gives -1, the same as text that is not found.
   for (int n = 1; std::getline(src, line); n++) {
      if (line.find("VERIFY(!kvrConfig.readOnce)") != std::string::npos) {
         return n;
      }
   }
   return -1;
}


TEST_F(KVRConfigTest, SecondReadPanics)
{
   KVRConfig_Read();
   int line = ReadOnceLine();
   ASSERT_GT(line, 0);
   // The death test runs the second read in a child process, so the parent's record stays valid
   // for TearDown to free. The closing newline pins the whole number: a pattern ending in 12 would
   // otherwise also match 123.
   EXPECT_DEATH(KVRConfig_Read(),
                "VERIFY kvr/main/kvrmain/kvrConfig.cpp:" + std::to_string(line) + "\n");
}


TEST_F(KVRConfigTest, FreeReleasesEveryStringAndAllowsAnotherRead)
{
   Set("RemoteDisplay.clientPassword", "hunter2");
   Set("kvr.forceRenderer", "gl");
   KVRConfig_Read();
   ASSERT_STREQ(kvrConfig.RemoteDisplay_clientPassword, "hunter2");

   /* Fill the fields that are never read, so that Free must release them too. */
   kvrConfig.kvrReplay_locale = strdup("C");
   // These are heap copies because KVRConfig_Free takes ownership of the fields; a string literal
   // could not be released.
   kvrConfig.kvr_sw_plugin = strdup("plugin");
   KVRConfig_Free();
   EXPECT_FALSE(kvrConfig.readOnce);
   for (const KVRConfigStringField &row : kvrConfigStrings) {
      char *value;
      // Field takes a key row, so the same copy by offset is spelled out here for the string
      // table.
      memcpy(&value, reinterpret_cast<const uint8 *>(&kvrConfig) + row.offset, sizeof value);
      EXPECT_EQ(value, nullptr) << row.key;
   }
   // Works because the release cleared readOnce. The preferences outlive the record, so "gl" is
   // read again.
   KVRConfig_Read();
   EXPECT_STREQ(kvrConfig.kvr_forceRenderer, "gl");
}


TEST_F(KVRConfigTest, ExportCarriesTheStringsApart)
{
   Set("displayName", "Guest one");
   KVRConfig_Read();
   void *buffer = nullptr;
   size_t size = 0;
   ASSERT_TRUE(KVRConfig_Export(&buffer, &size));
   ASSERT_GT(size, sizeof(KVRConfig));
   const KVRConfig *copy = static_cast<const KVRConfig *>(buffer);
   // The exported buffer is the record followed by text. String fields are null in the record part
   // and appear as key = "value" lines in the text, defaults included; plain values such as the
   // 1000 below stay in the record.
   EXPECT_EQ(copy->displayName, nullptr);
   EXPECT_EQ(copy->kvr_x_mouseGrabEventCountMax, 1000);
   // Built with an explicit length, so it does not depend on a terminating zero in the buffer.
   std::string text(static_cast<const char *>(buffer) + sizeof(KVRConfig),
                    size - sizeof(KVRConfig));
   EXPECT_NE(text.find("displayName = \"Guest one\""), std::string::npos) << text;
   EXPECT_NE(text.find("kvr.keyboardFilter = \"off\""), std::string::npos) << text;
   // The exported buffer belongs to the caller, who releases it with free.
   free(buffer);
   EXPECT_DEATH(KVRConfig_Import(nullptr, 0), "VERIFY kvr/main/kvrmain/kvrConfig.cpp:");
}

} // namespace
