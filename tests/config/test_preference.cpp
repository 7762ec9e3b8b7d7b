/*
 * The configuration layers: precedence, the host file's switches, the
 * typed getters and the dump.
 */

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "configTestUtil.h"
#include "preference.h"
#include "vthread.h"

namespace {

// Reads a setting as a std::string and frees the C string it was given. A null result becomes
// "<null>", so that an absent key can be compared like any other value.
std::string
ReadString(const char *key, const char *def = nullptr)
{
   char *v = Config_ReadString(def, key);
   std::string s = v != nullptr ? v : "<null>";
   free(v);
   return s;
}

// Fixture that writes the files of each layer into the sandbox and then lets the test create the
// state. Files have to be written before Preference_CreateState, which reads them.
class Preference : public testing::Test {
protected:
   void SetUp() override
   {
      REQUIRE_SANDBOX();
      Preference_Exit();
      ClearConfigFiles();
   }

   void TearDown() override
   {
      Preference_Exit();
      // TearDown also runs after SetUp has skipped the test, and HOST_FILE would then be the
      // machine's own file.
      if (sandbox.ready) {
         ClearConfigFiles();
      }
   }

   /* The host file always names the private library directory. */
   void WriteHost(const std::string &text)
   {
      WriteFile(HOST_FILE, "libdir = \"" + sandbox.libdir + "\"\n" + text);
   }
   void WriteUser(const std::string &file, const std::string &text)
   {
      WriteFile(sandbox.home + "/.tessil/" + file, text);
   }
   void WriteLib(const std::string &file, const std::string &text)
   {
      WriteFile(sandbox.libdir + "/" + file, text);
   }
};


TEST_F(Preference, LayersAnswerInOrderOfPrecedence)
{
   // Each key is named after the layer expected to answer it, and is also set in lower layers
   // where there is a contest. For example, k.userCfg is set by host, user config and site, and
   // must read "userCfg".
   WriteHost("k.userCfg = \"host\"\nk.userPref = \"host\"\nk.cmd = \"host\"\n"
             "k.settings = \"host\"\nk.host = \"host\"\n");
   WriteUser("config", "k.userCfg = \"userCfg\"\nk.userPref = \"userCfg\"\n");
   WriteUser("preferences", "k.userPref = \"userPref\"\n");
   WriteLib("settings", "k.settings = \"settings\"\n");
   WriteLib("config", "k.site = \"site\"\nk.host = \"site\"\nk.userCfg = \"site\"\n");

   ASSERT_TRUE(Preference_CreateState());
   EXPECT_TRUE(Preference_SetFromString("k.cmd=cmd", TRUE));
   // Setting succeeds even though the settings file keeps hiding the value, as the table below
   // checks.
   EXPECT_TRUE(Preference_SetFromString("k.settings=cmd", TRUE));

   const struct {
      const char *key;
      const char *want;
   } cases[] = {
      { "k.userCfg", "userCfg" },   /* user's file beats host and site */
      { "k.userPref", "userPref" }, /* preferences beat the user's config */
      { "k.cmd", "cmd" },           /* -s beats every file but settings */
      { "k.settings", "settings" }, /* settings beats everything */
      { "k.host", "host" },         /* host beats site */
      { "k.site", "site" },
      { "k.none", "<null>" },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(ReadString(c.key), c.want) << c.key;
   }
}


TEST_F(Preference, OnlyTheHostFileMovesTheLibraryDirectory)
{
   WriteHost("");
   WriteUser("config", "libdir = \"/nonexistent/elsewhere\"\n");
   // This key can be found only if the library directory is still the one named by the host file;
   // the user's entry points to a place without such a file.
   WriteLib("settings", "k.fromSettings = \"yes\"\n");

   ASSERT_TRUE(Preference_CreateState());
   EXPECT_EQ(ReadString("k.fromSettings"), "yes");
}


TEST_F(Preference, DisableUserPreferences)
{
   WriteHost("disableUserPreferences = \"TRUE\"\n");
   WriteUser("config", "k.user = \"user\"\n");
   LogWatch log;

   ASSERT_TRUE(Preference_CreateState());
   EXPECT_TRUE(log.Has("PREF Disabling user preferences because "
                       "disableUserPreferences is set.\n"));
   EXPECT_EQ(ReadString("k.user"), "<null>");

   Preference_Dump();
   // This prefix covers the headers of both user layers, preferences and defaults.
   EXPECT_FALSE(log.Has("DICT --- USER"));
   EXPECT_TRUE(log.Has("DICT --- HOST DEFAULTS /etc/tessil/config\n"));
}


TEST_F(Preference, SystemOnlyStateSkipsTheUserFiles)
{
   WriteHost("");
   WriteUser("config", "k.user = \"user\"\n");

   ASSERT_TRUE(Preference_CreateStateSystemOnly());
   EXPECT_EQ(ReadString("k.user"), "<null>");
}


TEST_F(Preference, SetuidProcessIgnoresTheUserFiles)
{
   WriteHost("");
   WriteUser("config", "k.user = \"user\"\n");

   // The change of user happens in a child, so the test process keeps its own identity.
   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      int status = 0;
      // Only the effective user changes. Its difference from the real user is what makes the
      // process look setuid.
      if (seteuid(65534) != 0) {
         _exit(3);
      }
      LogWatch log;
      Preference_CreateState();
      // Bit 1 means the log line is missing and bit 2 that the user's value was read; 0 means both
      // checks held.
      status |= log.Has("setuid: ignoring user's config and preferences\n") ? 0 : 1;
      status |= ReadString("k.user") == "<null>" ? 0 : 2;
      // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
      // otherwise run or be flushed twice.
      _exit(status);
   }
   int status = 0;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   ASSERT_TRUE(WIFEXITED(status));
   EXPECT_EQ(WEXITSTATUS(status), 0);
}


TEST_F(Preference, EarlyGetterAnswersTheDefault)
{
   LogWatch log;

   // No state has been created yet, so the getter logs the early call and returns the caller's
   // default.
   EXPECT_EQ(Config_ReadInt(42, "k.early"), 42);
   EXPECT_TRUE(log.Has("PREF early PreferenceGet(k.early), using default\n"));
   EXPECT_TRUE(Config_IsUnset("k.early"));
}


TEST_F(Preference, TypedGetters)
{
   // 8589934592 is 2 to the power 33 and does not fit 32 bits. The path holds both a tilde and a
   // variable, to be expanded when it is read.
   WriteHost("t.bool = \"TRUE\"\nt.int = \"-17\"\nt.int64 = \"8589934592\"\n"
             "t.double = \"2.5\"\nt.tri = \"0\"\nt.path = \"~/x/$PREFTEST\"\n"
             "t.badInt = \"seven\"\nt.7.n = \"70\"\n");
   setenv("PREFTEST", "v", 1);
   ASSERT_TRUE(Preference_CreateState());

   EXPECT_TRUE(Config_ReadBool(FALSE, "t.bool"));
   EXPECT_EQ(Config_ReadInt(0, "t.int"), -17);
   EXPECT_EQ(Config_ReadInt64(0, "t.int64"), 8589934592LL);
   EXPECT_DOUBLE_EQ(Config_ReadDouble(0, "t.double"), 2.5);
   EXPECT_EQ(Config_ReadTriState(-1, "t.tri"), 0);
   EXPECT_EQ(Config_ReadTriState(-1, "t.triAbsent"), -1);
   // The key is built from the format, here "t.7.n".
   EXPECT_EQ(Config_ReadIntFmt(0, "t.%d.n", 7), 70);
   /* A value that is not valid for the type answers the default. */
   EXPECT_EQ(Config_ReadInt(5, "t.badInt"), 5);

   char *path = Config_ReadPathName(nullptr, "t.path");
   // The tilde becomes HOME, which the test environment points at sandbox.home, and $PREFTEST
   // becomes "v".
   EXPECT_STREQ(path, (sandbox.home + "/x/v").c_str());
   free(path);
   EXPECT_EQ(Config_ReadPathName(nullptr, "t.pathAbsent"), nullptr);

   // -1 means undecided and yields the given default; 0 overrides it with FALSE.
   EXPECT_TRUE(Config_ResolveTriState(TRUE, -1));
   EXPECT_FALSE(Config_ResolveTriState(TRUE, 0));
   unsetenv("PREFTEST");
}


TEST_F(Preference, AbsentKeyRemembersItsFirstDefault)
{
   WriteHost("");
   ASSERT_TRUE(Preference_CreateState());

   // A null default is not remembered, which leaves room for "x" in the next call to become the
   // lasting answer.
   EXPECT_EQ(ReadString("k.absent"), "<null>");
   EXPECT_EQ(ReadString("k.absent", "x"), "x");
   // A remembered default does not count as a setting; only the explicit set further down changes
   // this.
   EXPECT_TRUE(Config_IsUnset("k.absent"));
   /* The first non-trivial default stays the answer. */
   EXPECT_EQ(ReadString("k.absent", "y"), "x");
   EXPECT_TRUE(Config_IsUnsetFmt("k.%s", "absent"));

   EXPECT_TRUE(Preference_SetFromString("k.absent=set", TRUE));
   EXPECT_FALSE(Config_IsUnset("k.absent"));
   EXPECT_EQ(ReadString("k.absent"), "set");
}


TEST_F(Preference, SetFromStringWithoutReplaceKeepsTheValue)
{
   WriteHost("");
   ASSERT_TRUE(Preference_CreateState());

   EXPECT_TRUE(Preference_SetFromString("k.s=first", FALSE));
   // Without replace, a key that already has a value is left alone and the call returns FALSE.
   EXPECT_FALSE(Preference_SetFromString("k.s=second", FALSE));
   EXPECT_EQ(ReadString("k.s"), "first");
   EXPECT_TRUE(Preference_SetFromString("k.s=third", TRUE));
   EXPECT_EQ(ReadString("k.s"), "third");
}


TEST_F(Preference, SyntaxErrorKeepsWhatWasReadBefore)
{
   WriteHost("k.before = \"kept\"\nthis line is not an entry\nk.after = \"x\"\n");
   LogWatch log;

   ASSERT_TRUE(Preference_CreateState());
   // A host file that fails to parse gets the same line as one that is absent. Creating the state
   // still succeeds, with the entries above the bad line kept.
   EXPECT_TRUE(log.Has("PREF Optional preferences file not found at "
                       "/etc/tessil/config. Using default values.\n"));
   EXPECT_TRUE(log.Has("[msg.dictionary."));
   EXPECT_EQ(ReadString("k.before"), "kept");
}


TEST_F(Preference, DumpShowsLayersAndMasksSecrets)
{
   WriteHost("k.plain = \"shown\"\nserver.password = \"hunter2\"\n");
   WriteUser("config", "k.user = \"u\"\n");
   ASSERT_TRUE(Preference_CreateState());
   Preference_SetFromString("k.cmd=c", TRUE);
   // Opened after the state is created, so that the capture holds the dump and not the lines from
   // loading.
   LogWatch log;

   Preference_Dump();
   std::string all = log.All();
   // Listed from highest to lowest precedence. The layer for values set at run time has no file,
   // hence "(null)".
   const std::string headers[] = {
      "DICT --- GLOBAL SETTINGS " + sandbox.libdir + "/settings\n",
      "DICT --- NON PERSISTENT (null)\n",
      "DICT --- USER PREFERENCES " + sandbox.home + "/.tessil/preferences\n",
      "DICT --- USER DEFAULTS " + sandbox.home + "/.tessil/config\n",
      "DICT --- HOST DEFAULTS /etc/tessil/config\n",
      "DICT --- SITE DEFAULTS " + sandbox.libdir + "/config\n",
   };
   size_t pos = 0;
   for (const std::string &h : headers) {
      // Each search starts at the previous match, so a header that is present but out of order
      // fails too.
      size_t at = all.find(h, pos);
      ASSERT_NE(at, std::string::npos) << h;
      pos = at;
   }
   EXPECT_NE(all.find("\"shown\""), std::string::npos);
   // The secret must appear nowhere in the dump, while its key is still listed with a placeholder.
   EXPECT_EQ(all.find("hunter2"), std::string::npos);
   EXPECT_NE(all.find("server.password = <not printed>"), std::string::npos);
}

}  // namespace
