/*
 * The loader program installed under test application names: start-up,
 * options, and the launch of a library and of an executable application.
 */

#include <fcntl.h>
#include <glob.h>
#include <string.h>

#include <map>
#include <optional>

#include "quilletTestUtil.h"
#include "posixTestUtil.h"
#include "testFiles.h"

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// What one Run() of the loader gave back. status is the exit code, a value above 1000 if a signal
// ended the process, or -1 if no pipe could be made. out and err are the raw streams; report and
// args are taken from out line by line.
struct RunResult {
   int status = -1;
   std::string out;
   std::string err;
   std::map<std::string, std::string> report;   /* the test application's lines */
   std::vector<std::string> args;               /* its argv */

   // The key comes from the test application's own output, so it stays missing when the loader
   // refuses or fails before the launch. Tests assert this first, because the accessors below need
   // a filled report.
   bool Started() const { return report.count("started") > 0; }
   // A variable the application did not print makes at() throw, which fails the test; a variable
   // it found missing is reported as "(unset)".
   std::string Env(const std::string &name) const { return report.at("env " + name); }
   // The value seen while the library was being loaded, as opposed to Env(), which gives the one
   // main saw. The loader sets some variables just for that time.
   std::string AtLoad(const std::string &name) const { return report.at("load " + name); }
};

class QuilletLaunchTest : public QuilletTest {
protected:
   // Changes to the environment of the next runs, made in the child so that the test process keeps
   // its own. An entry without a value unsets the variable; erasing an entry instead lets the
   // inherited value through. Entries stay from one Run() to the next within a test.
   std::map<std::string, std::optional<std::string>> env;

   void SetUp() override
   {
      QuilletTest::SetUp();
      fs::create_directories(root + "/bin");
      fs::create_directories(root + "/tmp");
      fs::create_directories(libDir + "/bin");
      Install("qtapp");
      ShipDir("libqtapp.so");
      // A shipped library is a folder named after the library with the file of the same name
      // inside, here <libdir>/lib/libqtapp.so/libqtapp.so.
      fs::create_symlink(StubPath("launch", "libqtapp.so"), Lib("libqtapp.so/libqtapp.so"));
      env["TMPDIR"] = root + "/tmp";      /* the loader's log goes there */
      // A leak report at exit would add text to stderr and change the exit status, and tests
      // compare both exactly. Options given by the caller are left alone.
      if (getenv("ASAN_OPTIONS") == nullptr) {
         env["ASAN_OPTIONS"] = "detect_leaks=0";
      }
   }

   /* The loader installed as <root>/bin/<name>. */
   std::string Install(const std::string &name)
   {
      std::string path = root + "/bin/" + name;
      // A link is enough, since the loader goes by the name it is started under. create_symlink
      // throws if the path exists, so a test can install a name once.
      fs::create_symlink(QUILLET_PROGRAM, path);
      return path;
   }

   // The other form of application: a program in <libdir>/bin instead of a library under
   // <libdir>/lib. It is a real copy because a test takes away its execute permission, which
   // through a link would change the built stub itself.
   void InstallExecutable()
   {
      Install("qtexe");
      fs::copy_file(StubPath("launch", "qtexe"), libDir + "/bin/qtexe");
   }

   /* Runs argv (program argv[0] under <root>/bin unless absolute). */
   RunResult Run(std::vector<std::string> argv, const std::function<bool()> &inChild = nullptr,
                 const std::string &program = "")
   {
      RunResult result;
      // A given program is the file to execute while argv[0] stays what the loader sees, so
      // Run({"anyname"}, nullptr, root + "/bin/qtapp") runs qtapp under another word 0. Without
      // program argv must not be empty, as its first word is read here.
      std::string exe = !program.empty() ? program
                        : argv[0][0] == '/' ? argv[0] : root + "/bin/" + argv[0];
      if (!argv.empty() && argv[0][0] != '/' && program.empty()) {
         argv[0] = exe;
      }
      // Only stdout goes through the pipe. With stderr in a file the parent has one stream to
      // drain and cannot end up waiting on one while the child blocks on the other.
      std::string errFile = root + "/stderr.txt";
      int fds[2];
      if (pipe(fds) != 0) {
         return result;
      }
      // Empties the stdio buffers first, so that the child does not start with a copy of text the
      // parent has yet to write.
      fflush(stdout);
      fflush(stderr);
      pid_t pid = fork();
      if (pid == 0) {
         close(fds[0]);
         dup2(fds[1], STDOUT_FILENO);
         int errFd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         dup2(errFd, STDERR_FILENO);
         for (auto &kv : env) {
            if (kv.second) {
               setenv(kv.first.c_str(), kv.second->c_str(), 1);
            } else {
               unsetenv(kv.first.c_str());
            }
         }
         // Runs after the redirection and the environment changes but before execv, so a mount
         // namespace made here belongs to this child and to the program it becomes. Status 200
         // marks a failed preparation and 201 a failed execv; _exit keeps the test framework's
         // exit handlers from running in the child.
         if (inChild && !inChild()) {
            _exit(200);
         }
         // The pointers refer to the strings in argv, which must not change any more before execv.
         // An empty argv gives an array with nothing but the closing null.
         std::vector<char *> words;
         for (std::string &w : argv) {
            words.push_back(w.data());
         }
         words.push_back(nullptr);
         execv(exe.c_str(), words.data());
         _exit(201);
      }
      // While the parent held this write end open, read would never report the end of the output.
      close(fds[1]);
      char buf[4096];
      ssize_t n;
      while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
         // n is -1 when a signal interrupted the read, and must not be used as a length then.
         if (n > 0) {
            result.out.append(buf, (size_t)n);
         }
      }
      close(fds[0]);
      int status = 0;
      // Waiting comes after the pipe is drained: a child with more output than the pipe holds
      // would otherwise block and never exit.
      waitpid(pid, &status, 0);
      // A process killed by signal 9 gives 1009, which no exit code from 0 to 255 can equal.
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status;
      std::ifstream errIn(errFile);
      result.err.assign(std::istreambuf_iterator<char>(errIn), {});

      std::stringstream lines(result.out);
      std::string line;
      while (std::getline(lines, line)) {
         // The split is at the first "=", so "env A=b=c" gives the key "env A" and the value
         // "b=c". A line without "=" becomes a key with an empty value, and a repeated key keeps
         // its last value.
         size_t eq = line.find('=');
         std::string key = line.substr(0, eq);
         std::string value = eq == std::string::npos ? "" : line.substr(eq + 1);
         result.report[key] = value;
         // The words are collected in the order printed, so args[0] is the application's word 0.
         if (key.rfind("argv[", 0) == 0) {
            result.args.push_back(value);
         }
      }
      return result;
   }

   /* The loader's log files, all of them joined. */
   std::string LoaderLog()
   {
      std::string all;
      glob_t g;
      // The logs lie one folder below TMPDIR. When nothing matches, glob returns non-zero and the
      // result is an empty string.
      if (glob((root + "/tmp/*/tessil-quillet-*.log").c_str(), 0, nullptr, &g) == 0) {
         for (size_t i = 0; i < g.gl_pathc; i++) {
            std::ifstream in(g.gl_pathv[i]);
            all.append(std::istreambuf_iterator<char>(in), {});
         }
         globfree(&g);
      }
      return all;
   }

   // Called between cases that share a TMPDIR, so that LoaderLog() then holds the text of the next
   // run alone.
   void RemoveLoaderLogs()
   {
      glob_t g;
      if (glob((root + "/tmp/*/tessil-quillet-*.log").c_str(), 0, nullptr, &g) == 0) {
         for (size_t i = 0; i < g.gl_pathc; i++) {
            unlink(g.gl_pathv[i]);
         }
         globfree(&g);
      }
   }

   // Counts overlapping matches as well, because the search goes on one character after each hit:
   // "aa" is found twice in "aaa".
   static size_t Count(const std::string &text, const std::string &needle)
   {
      size_t count = 0;
      for (size_t pos = text.find(needle); pos != std::string::npos;
           pos = text.find(needle, pos + 1)) {
         count++;
      }
      return count;
   }

   // Names the library directory through the environment, for command lines without a usable
   // --libdir. Both variables are needed: RefusalsAndHelp erases VMDEVEL alone and expects no
   // directory to be found.
   void UseDevelLibDir()
   {
      env["VMDEVEL"] = "1";
      env["VM_QUILLET_LIBDIR"] = libDir;
   }
};

// The loader takes out its own options after the first "--" and keeps words it does not know. If
// nothing is left behind that "--", it goes too, but it is not in the logged number: "a b -- -l
// DIR" becomes "a b" with 2 removed. A second "--" ends the loader's options and is passed on, and
// "--libd" shows that a long option may be abbreviated.
TEST_F(QuilletLaunchTest, ArgumentListIsRewritten)
{
   struct Case {
      std::vector<std::string> words;      /* after the application's path */
      std::vector<std::string> expected;
      const char *logged;
   } cases[] = {
      {{"--"}, {}, "Dropping all arguments after --."},
      {{"a", "b", "--", "-l", libDir}, {"a", "b"}, "Removing 2 Quillet arguments."},
      {{"--", "--libdir", libDir, "c"}, {"--", "c"}, "Removing 2 Quillet arguments."},
      {{"--", "-x", "c"}, {"--", "-x", "c"}, "Calling: "},
      {{"--", "--libd=" + libDir, "--", "d"}, {"--", "--", "d"}, "Removing 1 Quillet arguments."},
      /* A group of short options goes whole; a missing argument of -0 is ignored. */
      {{"--", "-l", "/nonexistent", "-xl", libDir, "-0"}, {}, "Removing 5 Quillet arguments."},
   };
   // Cases such as a bare "--" name no directory, yet the application has to start in each of
   // them.
   UseDevelLibDir();
   for (const Case &c : cases) {
      std::vector<std::string> argv{"qtapp"};
      argv.insert(argv.end(), c.words.begin(), c.words.end());
      SCOPED_TRACE(::testing::PrintToString(argv));
      RemoveLoaderLogs();
      RunResult r = Run(argv);
      ASSERT_TRUE(r.Started()) << r.err;
      // Word 0 stays the full path that Run() put there, so the case with "a" and "b" has an argc
      // of 3.
      std::vector<std::string> expected{root + "/bin/qtapp"};
      expected.insert(expected.end(), c.expected.begin(), c.expected.end());
      EXPECT_EQ(r.args, expected);
      EXPECT_EQ(r.report["argc"], std::to_string(expected.size()));
      EXPECT_THAT(LoaderLog(), HasSubstr(c.logged));
   }
}

// Output is compared as a whole, so one additional line fails a case. A refused name ends with
// 255, an option without its argument with 1, and the help text with 0; the help goes to stdout
// and the refusals to stderr.
TEST_F(QuilletLaunchTest, RefusalsAndHelp)
{
   Install("Quillet");
   struct Case {
      std::vector<std::string> argv;
      int status;
      std::string err;
      std::string out;
   } cases[] = {
      {{"Quillet", "--", "-l", libDir}, 255,
       "[Quillet] \"Quillet\" cannot be run as a standalone program.\n", ""},
      {{"qtnothing", "--", "-l", libDir}, 255,
       "Fail to open executable: No such file or directory\n", ""},
      {{"qtapp", "--", "-l"}, 1, "--libdir requires an argument.\n", ""},
      {{"qtapp", "--", "--libdir"}, 1, "--libdir requires an argument.\n", ""},
      {{"qtapp", "x", "--", "-h"}, 0, "",
       "The Tessil application loader controls how the application is loaded.\n\n"
       "Usage: qtapp -- [OPTION]\n"
       "-h, --help             Print this usage message.\n"
       "-l, --libdir=PATH      Set directory to load libraries from.\n"
       "-0, --argv0            Use alternate image name instead of argv[0].\n"
       "-p, --ldd              Print shared libraries and load locations.\n"},
   };
   Install("qtnothing");
   for (const Case &c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.argv));
      RunResult r = Run(c.argv);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, c.out);
   }

   /*
    * No words at all (the kernel may pass an empty word 0 instead), and an
    * empty name, which must not take <libdir>/bin itself for the program.
    */
   UseDevelLibDir();
   // The library directory is valid at this point, so the refusal can only come from the missing
   // name. The program is passed apart because there is no word 0 to take it from.
   RunResult r = Run({}, nullptr, root + "/bin/qtapp");
   EXPECT_EQ(r.status, 255);
   EXPECT_EQ(r.err, "Unable to determine the executable name. Exiting.\n");
   r = Run({""}, nullptr, root + "/bin/qtapp");
   EXPECT_EQ(r.status, 255);
   EXPECT_EQ(r.err, "Unable to determine the executable name. Exiting.\n");

   /*
    * No library directory anywhere. A host file of the machine's own is
    * hidden in the run's mount namespace.
    */
   env.erase("VMDEVEL");
   // Hiding the folder needs a mount namespace; where that is not possible the test is skipped
   // here, after the checks above have already run.
   if (PathExists("/etc/tessil")) {
      if (!MountNamespaceProblem().empty()) {
         GTEST_SKIP() << "/etc/tessil exists and cannot be hidden: "
                      << MountNamespaceProblem();
      }
      r = Run({"qtapp"}, [this]() {
         // getpid() is evaluated in the child, which gives each run a scratch folder of its own.
         return ReshowFolder(root + "/ns" + std::to_string(getpid()), "/etc", {"tessil"});
      });
   } else {
      r = Run({"qtapp"});
   }
   EXPECT_EQ(r.status, 255);
   EXPECT_THAT(LoaderLog(), HasSubstr("Unable to load configuration file."));
}

// For a library application the loader executes itself again with the chosen LD_LIBRARY_PATH and
// loads the library in that second process. The user's own path travels in VM_GANVIK_SECOND_ROUND,
// with ":" standing for a variable that was not set, and is put back before main runs.
TEST_F(QuilletLaunchTest, LibraryApplicationRunsInTheSecondRun)
{
   env["QT_EXIT"] = "42";
   RunResult r = Run({"qtapp", "-v", "--", "-l", libDir});
   ASSERT_TRUE(r.Started()) << r.err;
   EXPECT_EQ(r.status, 42);
   EXPECT_EQ(r.err, "");
   EXPECT_EQ(r.args, (std::vector<std::string>{root + "/bin/qtapp", "-v"}));
   EXPECT_EQ(r.report["comm"], "qtapp");
   // The application shares getopt's variables with the loader it is loaded into, so the loader's
   // scan must leave them at their initial values.
   EXPECT_EQ(r.report["optind"], "1");
   EXPECT_EQ(r.report["opterr"], "1");
   /* Set for loading the library, gone when main runs. */
   EXPECT_EQ(r.AtLoad("VM_GANVIK_SECOND_ROUND"), ":");
   EXPECT_EQ(r.Env("VM_GANVIK_SECOND_ROUND"), "(unset)");
   EXPECT_EQ(r.Env("LD_LIBRARY_PATH"), "(unset)");
   EXPECT_EQ(r.AtLoad("GKSU_RUN_HELPER_PATH"),
             libDir + "/lib/libtessil-gksu.so/gksu-run-helper");
   EXPECT_EQ(r.Env("GKSU_RUN_HELPER_PATH"), "(unset)");
   EXPECT_EQ(r.Env("VM_GANVIK_CHECK_ALSA"), "0");

   /* Both runs log into one file, the second appending. */
   std::string logText = LoaderLog();
   // The second run gets the complete original command line, loader options included. The log
   // header and the initial check appear once, so the library selection is not repeated.
   EXPECT_EQ(Count(logText, "Invocation: \"" + root + "/bin/qtapp -v -- -l " + libDir + "\""), 2u);
   EXPECT_EQ(Count(logText, "Log for Quillet pid="), 1u);
   EXPECT_EQ(Count(logText, "Initial check: ("), 1u);

   /* The user's own library path comes back unchanged. */
   env["LD_LIBRARY_PATH"] = "/opt/x";
   env.erase("QT_EXIT");
   r = Run({"qtapp", "--", "-l", libDir});
   ASSERT_TRUE(r.Started()) << r.err;
   EXPECT_EQ(r.status, 0);
   EXPECT_EQ(r.AtLoad("VM_GANVIK_SECOND_ROUND"), "/opt/x");
   EXPECT_EQ(r.Env("LD_LIBRARY_PATH"), "/opt/x");
}

// Each shipped toolkit library brings a variable that leads it to the shipped configuration. They
// are gone when main runs, so programs the application starts later do not inherit them.
TEST_F(QuilletLaunchTest, ShippedToolkitVariablesLiveOnlyWhileTheLibraryLoads)
{
   for (const char *name : {"libgtk-3.so.0", "libfontconfig.so.1", "libatk-bridge-2.0.so.0"}) {
      ShipDir(name);
   }
   env["TESSIL_SHIPPED_LIBS_LIST"] = "libgtk-3.so.0:libfontconfig.so.1:libatk-bridge-2.0.so.0";
   RunResult r = Run({"qtapp", "--", "-l", libDir});
   ASSERT_TRUE(r.Started()) << r.err;
   EXPECT_EQ(r.AtLoad("GSETTINGS_SCHEMA_DIR"), libDir + "/libconf/etc/gtk-3.0");
   EXPECT_EQ(r.AtLoad("FONTCONFIG_PATH"), libDir + "/libconf/etc/fonts");
   EXPECT_EQ(r.AtLoad("NO_AT_BRIDGE"), "1");
   for (const char *name : {"GSETTINGS_SCHEMA_DIR", "FONTCONFIG_PATH", "NO_AT_BRIDGE",
                            "GKSU_RUN_HELPER_PATH", "LD_LIBRARY_PATH"}) {
      EXPECT_EQ(r.Env(name), "(unset)") << name;
   }
   // The folders stand in the order of the user's list, joined by ":".
   EXPECT_EQ(r.AtLoad("LD_LIBRARY_PATH"), Lib("libgtk-3.so.0") + ":" +
             Lib("libfontconfig.so.1") + ":" + Lib("libatk-bridge-2.0.so.0"));
   // The cache variable outlives the loading, so that a later start in this environment can reuse
   // the path.
   EXPECT_EQ(r.Env("VM_GANVIK_LDPATH_CACHE"), r.AtLoad("LD_LIBRARY_PATH"));
}

// An executable application replaces the loader, so there is one invocation and word 0 becomes the
// program in <libdir>/bin. LD_LIBRARY_PATH is not put back here, since the new process needs it to
// find its libraries: the user's part comes first, then the shipped folders.
TEST_F(QuilletLaunchTest, ExecutableApplicationKeepsTheChosenPath)
{
   InstallExecutable();
   ShipDir("libfoo.so.1");
   env["TESSIL_SHIPPED_LIBS_LIST"] = "libfoo.so.1";
   env["LD_LIBRARY_PATH"] = "/opt/x";
   env["QT_EXIT"] = "7";
   RunResult r = Run({"qtexe", "a", "--", "-l", libDir});
   ASSERT_TRUE(r.Started()) << r.err;
   EXPECT_EQ(r.status, 7);
   EXPECT_EQ(r.args, (std::vector<std::string>{libDir + "/bin/qtexe", "a"}));
   EXPECT_EQ(r.Env("LD_LIBRARY_PATH"), "/opt/x:" + Lib("libfoo.so.1"));
   EXPECT_EQ(r.Env("VM_GANVIK_SECOND_ROUND"), "(unset)");
   EXPECT_EQ(Count(LoaderLog(), "Invocation: "), 1u);

   // With no execute bit at all, execv is refused even for root.
   fs::permissions(libDir + "/bin/qtexe", fs::perms::owner_read | fs::perms::owner_write);
   r = Run({"qtexe", "--", "-l", libDir});
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.err, "[Quillet] Fail to execute the executable: Permission denied\n");
}

TEST_F(QuilletLaunchTest, SystemFileNamesTheLibraryDirectory)
{
   SKIP_WITHOUT_MOUNT_NAMESPACE();
   /* "/etc/tessil/config" exists only in the run's own mount namespace. */
   fs::create_directories(root + "/etc-tessil");
   std::ofstream(root + "/etc-tessil/config") << "libdir = \"" << libDir << "\"\n";
   // Called in each run's child, so the config file is read afresh and a rewritten one takes
   // effect in the next run.
   auto withConfig = [this]() {
      return ReshowFolder(root + "/ns" + std::to_string(getpid()), "/etc", {"tessil"},
                          {{"tessil", root + "/etc-tessil"}});
   };
   // The option names a folder that does not exist, and the run still works with the directory
   // from the file.
   RunResult r = Run({"qtapp", "--", "--libdir", root + "/nonexistent"}, withConfig);
   ASSERT_TRUE(r.Started()) << r.status << r.err;
   std::string logText = LoaderLog();
   EXPECT_THAT(logText, HasSubstr("Using configuration file: /etc/tessil/config"));
   EXPECT_THAT(logText, HasSubstr("Use library directory: " + libDir));

   // The temporary stream truncates the file and closes it at the end of the statement, so the new
   // text is complete before the run starts.
   std::ofstream(root + "/etc-tessil/config") << "other = \"1\"\n";
   r = Run({"qtapp"}, withConfig);
   EXPECT_EQ(r.status, 255);
   EXPECT_THAT(LoaderLog(), HasSubstr("The \"libdir\" entry was not present in configuration file."));
}

// The argument of -0 selects the application, while the started program still sees the word 0 it
// was given.
TEST_F(QuilletLaunchTest, AlternateNameAndLddMode)
{
   RunResult r = Run({"anyname", "--", "-0", "libqtapp.so", "-l", libDir}, nullptr,
                     root + "/bin/qtapp");
   ASSERT_TRUE(r.Started()) << r.err;
   EXPECT_EQ(r.args, (std::vector<std::string>{"anyname"}));
   EXPECT_EQ(r.report["comm"], "anyname");

   r = Run({"qtapp", "a", "--", "-p", "-l", libDir});
   EXPECT_EQ(r.status, 0);
   // With -p the loader prints the dependency list and ends without launching anything.
   EXPECT_FALSE(r.Started());
   EXPECT_THAT(r.out, HasSubstr("libc.so.6 => "));
   EXPECT_THAT(LoaderLog(), HasSubstr("Setup LD_LIBRARY_PATH=\n"));
}

// A failed probe leaves the error text in VM_GANVIK_DISABLE_ALSA for the application. In the last
// case the library is hidden as well, but the preset "1" keeps the probe from running: no error is
// recorded and the "1" stays.
TEST_F(QuilletLaunchTest, SoundLibraryProbe)
{
   SKIP_WITHOUT_MOUNT_NAMESPACE();
   InstallExecutable();
   /* Runs in each run's child: a scratch folder of its own. */
   auto hideAlsa = [this]() {
      return HideSystemLibraries(root + "/ns" + std::to_string(getpid()), {"libasound.so.2"});
   };
   // ALSA_CONFIG_PATH replaces the standard ALSA configuration, so an empty file leaves no device
   // to be listed.
   std::string emptyConfig = root + "/asound.conf";
   std::ofstream(emptyConfig) << "";

   struct Case {
      const char *name;
      std::function<bool()> inChild;
      std::optional<std::string> checkAlsa;   /* preset */
      std::optional<std::string> alsaConfig;
      std::string disable;
      std::string check;
   } cases[] = {
      {"this machine", nullptr, {}, {}, "(unset)", "0"},
      {"no libasound.so.2", hideAlsa, {}, {}, strerror(ELIBACC), "0"},
      {"no PCM device hints", nullptr, {}, emptyConfig, strerror(ENXIO), "0"},
      {"probe already ran", hideAlsa, "1", {}, "(unset)", "1"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // An empty optional unsets the variable in the child, so neither an earlier case nor the
      // caller's environment has an influence.
      env["VM_GANVIK_CHECK_ALSA"] = c.checkAlsa;
      env["ALSA_CONFIG_PATH"] = c.alsaConfig;
      RunResult r = Run({"qtexe", "--", "-l", libDir}, c.inChild);
      ASSERT_TRUE(r.Started()) << r.status << r.err;
      EXPECT_EQ(r.Env("VM_GANVIK_DISABLE_ALSA"), c.disable);
      EXPECT_EQ(r.Env("VM_GANVIK_CHECK_ALSA"), c.check);
   }
   // The logs of the four runs are still there; this line comes from the case without the library,
   // 79 being ELIBACC.
   EXPECT_THAT(LoaderLog(), HasSubstr("Check alsa-lib failed with errno 79: "));
}

TEST_F(QuilletLaunchTest, ApplicationParsesItsOwnOptionsInTheSecondRun)
{
   /* Permuted options, and a diagnostic for an unknown one as the loader found the switch. */
   env["QT_GETOPT"] = "v";
   UseDevelLibDir();
   // Both command lines must give the same result, as the loader's part is removed before the
   // application parses its words.
   for (const std::vector<std::string> &argv :
        {std::vector<std::string>{"qtapp", "file", "-v", "-q"},
         std::vector<std::string>{"qtapp", "file", "-v", "-q", "--", "-l", libDir}}) {
      SCOPED_TRACE(::testing::PrintToString(argv));
      RunResult r = Run(argv);
      ASSERT_TRUE(r.Started()) << r.err;
      EXPECT_EQ(r.report["options"], "v?");
      EXPECT_EQ(r.report["operands"], "file");
      EXPECT_EQ(r.report["optind"], "1");
      // getopt prints this only while opterr is not zero, so the loader must not leave its
      // messages switched off.
      EXPECT_THAT(r.err, HasSubstr("invalid option -- 'q'"));
   }
}

// Each word takes its length plus one for the NUL. The last "- 1" below is the NUL of the filler
// itself: with a buffer of 100 and 40 bytes used by the others, the filler gets 59 characters and
// the total is exactly 100. The absolute program path matters, because Run() leaves it as it is
// and the sum holds.
TEST_F(QuilletLaunchTest, CommandLineThatFillsTheCaptureBuffer)
{
   /* Words whose captured form (each ended by a NUL) takes exactly the whole buffer. */
   std::string program = root + "/bin/qtapp";
   std::vector<std::string> tail{"--", "-l", libDir};
   size_t used = program.size() + 1;
   for (const std::string &w : tail) {
      used += w.size() + 1;
   }
   std::string filler(QUILLET_CMDLINE_SIZE - used - 1, 'f');
   std::vector<std::string> full{program, filler};
   full.insert(full.end(), tail.begin(), tail.end());

   RunResult r = Run(full);
   ASSERT_TRUE(r.Started()) << r.status << r.err;
   EXPECT_EQ(r.args, (std::vector<std::string>{program, filler}));

   /* One word more must not be lost silently in the second run. */
   full.push_back("extra");
   r = Run(full);
   // "extra" needs six bytes that are not there, and the launch is refused before the application
   // starts.
   EXPECT_FALSE(r.Started());
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.err, "[Quillet] Cannot get command line: Argument list too long\n");
}
