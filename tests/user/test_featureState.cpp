/*
 * test_featureState.cpp --
 *
 *    Feature switches: the generated table, the paths of the two files, the
 *    states and log lines a load leaves in each mode, and the once-only
 *    load. The load happens once per process, so every scenario runs in a
 *    forked child.
 */

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "featureStateInt.h"
#include "logCapture.h"
#include "posixTestUtil.h"
#include "testFiles.h"

static std::string
FeatureFile(const TempDir &dir)
{
   return dir.Path("corvaneFeatures/corvaneFeatures.cfg");
}

TEST(FeatureState, TableCountsAndRows)
{
   size_t enabled = 0, disabled = 0, preview = 0;

   ASSERT_EQ(FeatureStateNumSwitches, 506u);
   for (size_t i = 0; i < FeatureStateNumSwitches; i++) {
      const FeatureStateSwitch &sw = FeatureStateSwitches[i];
      enabled += sw.defaultState == FEATURE_STATE_ENABLED;
      disabled += sw.defaultState == FEATURE_STATE_DISABLED;
      preview += sw.techPreview;
      EXPECT_EQ(sw.state, sw.defaultState) << sw.name;
      for (size_t j = 0; j < i; j++) {
         ASSERT_STRNE(sw.name, FeatureStateSwitches[j].name);
      }
   }
   EXPECT_EQ(enabled, 130u);
   EXPECT_EQ(disabled, 376u);
   EXPECT_EQ(preview, 0u);
   EXPECT_STREQ(FeatureStateSwitches[0].name, "ConsoleAuth");
   EXPECT_STREQ(FeatureStateSwitches[505].name, "UpdateOffload");

   /* Before any load the states are the defaults; names match exactly. */
   EXPECT_EQ(FeatureState_Get("ConsoleAuth"), FEATURE_STATE_ENABLED);
   EXPECT_EQ(FeatureState_Get("ConsoleBatching"), FEATURE_STATE_DISABLED);
   EXPECT_EQ(FeatureState_Get("TlsCaching"), FEATURE_STATE_DISABLED);
   EXPECT_EQ(FeatureState_Get("consoleauth"), FEATURE_STATE_UNSET);
   EXPECT_EQ(FeatureState_Get("NoSuchFeature"), FEATURE_STATE_UNSET);
   EXPECT_EQ(FeatureState_Get(NULL), FEATURE_STATE_UNSET);
}

TEST(FeatureState, PathsFollowTheConfigDirectory)
{
   struct {
      const char *dir;
      std::string prefix;
   } cases[] = {
      {"/opt/x", "/opt/x/corvaneFeatures/"},
      {NULL, "/etc/tessil/corvaneFeatures/"},
   };
   for (const auto &c : cases) {
      std::string result = RunInChild([&]() -> std::string {
         LogCapture log;
         CHILD_CHECK(log.AttachAlone(), "attach");
         if (c.dir != NULL) {
            setenv("TESSIL_CFG_DIR", c.dir, 1);
         } else {
            unsetenv("TESSIL_CFG_DIR");
         }
         FeatureState_LoadOnce();
         CHILD_CHECK(log.Matching("FeatureStateLib: Error while loading "
                                  "feature config file: " + c.prefix +
                                  "corvaneFeatures.cfg, ").size() == 1,
                     log.All());
         CHILD_CHECK(log.Matching("FeatureStateLib: Error while loading tech "
                                  "preview config file: " + c.prefix +
                                  "techPreview.cfg, ").size() == 1,
                     log.All());
         return "";
      });
      EXPECT_EQ(result, "") << (c.dir ? c.dir : "(unset)");
   }
}

TEST(FeatureState, MissingFileKeepsDefaultsWithOneErrorLine)
{
   TempDir dir;
   std::string result = RunInChild([&]() -> std::string {
      LogCapture log;
      CHILD_CHECK(log.AttachAlone(), "attach");
      setenv("TESSIL_CFG_DIR", dir.Path().c_str(), 1);
      FeatureState_LoadOnce();
      std::string line = "FeatureStateLib: Error while loading feature config "
                         "file: " + FeatureFile(dir) +
                         ", using default feature state values.\n";
      auto errors = log.Matching("Error while loading feature config file");
      CHILD_CHECK(errors.size() == 1, log.All());
      CHILD_CHECK(errors[0].size() >= line.size() &&
                     errors[0].compare(errors[0].size() - line.size(),
                                       line.size(), line) == 0,
                  errors[0]);
      CHILD_CHECK(log.Matching("entry not in dict").empty(), log.All());
      for (size_t i = 0; i < FeatureStateNumSwitches; i++) {
         const FeatureStateSwitch &sw = FeatureStateSwitches[i];
         CHILD_CHECK(FeatureState_Get(sw.name) == sw.defaultState, sw.name);
      }
      return "";
   });
   EXPECT_EQ(result, "");
}

/* A file that lists one default-disabled switch, as "ENABLED". */
TEST(FeatureState, LoadedFileSetsListedAndUnsetsTheRest)
{
   struct {
      FeatureStateLoadMode mode;
      size_t warnings;      /* "entry not in dict", one per unlisted switch */
      size_t valueLines;    /* "name = value" lines */
      size_t changeLines;   /* "(default ...) is now ..." lines */
   } cases[] = {
      {FEATURE_STATE_LOG_ALL, 505, 1, 0},
      {FEATURE_STATE_LOG_CHANGES, 505, 0, 1},
      {FEATURE_STATE_LOG_QUIET, 0, 0, 0},
   };
   TempDir dir;
   ASSERT_TRUE(WriteFile(FeatureFile(dir), "ConsoleBatching = \"ENABLED\"\n"));

   for (const auto &c : cases) {
      std::string result = RunInChild([&]() -> std::string {
         LogCapture log;
         CHILD_CHECK(log.AttachAlone(), "attach");
         setenv("TESSIL_CFG_DIR", dir.Path().c_str(), 1);
         FeatureState_Load(c.mode);
         CHILD_CHECK(FeatureState_Get("ConsoleBatching") ==
                        FEATURE_STATE_ENABLED, "listed switch");
         CHILD_CHECK(FeatureState_Get("ConsoleAuth") == FEATURE_STATE_UNSET,
                     "unlisted switch");
         CHILD_CHECK(log.Matching("entry not in dict").size() == c.warnings,
                     std::to_string(log.Matching("entry not in dict").size()));
         CHILD_CHECK(log.Matching("FeatureStateLib: ConsoleAuth = entry not in "
                                  "dict\n").size() == (c.warnings ? 1u : 0u),
                     "named warning");
         CHILD_CHECK(log.Matching("FeatureStateLib: ConsoleBatching = "
                                  "ENABLED\n").size() == c.valueLines,
                     log.All());
         CHILD_CHECK(log.Matching("is now").size() == c.changeLines,
                     log.All());
         if (c.changeLines != 0) {
            CHILD_CHECK(log.Matching("FeatureStateLib: Feature "
                                     "'ConsoleBatching' (default disabled) "
                                     "is now enabled\n").size() == 1,
                        log.All());
         }
         bool reading = !log.Matching("reading feature states from config "
                                      "file: " + FeatureFile(dir)).empty();
         CHILD_CHECK(reading == (c.mode != FEATURE_STATE_LOG_QUIET), log.All());
         return "";
      });
      EXPECT_EQ(result, "") << "mode " << c.mode;
   }
}

/* Also: a value that is neither state leaves the switch unset. */
TEST(FeatureState, SecondLoadDoesNothing)
{
   TempDir dir;
   ASSERT_TRUE(WriteFile(FeatureFile(dir), "ConsoleAuth = \"disabled\"\n"
                                           "MouseAuth = \"maybe\"\n"));

   std::string result = RunInChild([&]() -> std::string {
      setenv("TESSIL_CFG_DIR", dir.Path().c_str(), 1);
      FeatureState_LoadQuiet();
      CHILD_CHECK(FeatureState_Get("ConsoleAuth") == FEATURE_STATE_DISABLED,
                  "first load");
      CHILD_CHECK(FeatureState_Get("MouseAuth") == FEATURE_STATE_UNSET,
                  "neither state");
      CHILD_CHECK(WriteFile(FeatureFile(dir), "ConsoleAuth = \"enabled\"\n"),
                  "rewrite");
      LogCapture log;
      CHILD_CHECK(log.AttachAlone(), "attach");
      FeatureState_LoadVerbose();
      FeatureState_LoadOnce();
      CHILD_CHECK(FeatureState_Get("ConsoleAuth") == FEATURE_STATE_DISABLED,
                  "second load");
      CHILD_CHECK(log.Matching("FeatureStateLib").empty(), log.All());
      return "";
   });
   EXPECT_EQ(result, "");
}
