/*
 * Tests of the orvo-settings program. Every case runs the real program in a
 * private mount namespace: /etc is covered by an overlay whose writes land
 * on a private tmpfs, and a temporary directory of the test is bound on
 * /etc/tessil, so the machine's own files are never touched. Cases for an
 * ordinary user run the program as nobody.
 */

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "posixTestUtil.h"
#include "testFiles.h"

namespace fs = std::filesystem;

namespace {

const std::string kBinary =
   std::string(TESSIL_BINARY_DIR) + "/apps/orvo-settings/orvo-settings";
const uid_t kNobody = 65534;

/*
 * Set-up inside the namespace. $1 the sandbox, $2 the layout ("bound", "ro"
 * or "nodir": no /etc/tessil at all), $3 the user, then the program's words.
 * The state of the config file afterwards is left in "post".
 */
const char kScript[] = R"SH(
set -e
box=$1; layout=$2; user=$3; shift 3
mount -t tmpfs tmpfs "$box/ovl"
mkdir "$box/ovl/up" "$box/ovl/work"
mount -t overlay overlay \
   -o "lowerdir=/etc,upperdir=$box/ovl/up,workdir=$box/ovl/work" /etc
# The host may have its own /etc/tessil: the overlay hides or covers it.
if [ "$layout" = nodir ]; then
   rm -rf /etc/tessil
else
   mkdir -p /etc/tessil
   mount --bind "$box/tessil" /etc/tessil
   if [ "$layout" = ro ]; then mount -o remount,ro,bind /etc/tessil; fi
fi
if [ "$user" = nobody ]; then
   set -- setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
fi
umask 077
: > "$box/started"
set +e
"$@" > "$box/out" 2> "$box/err"
rc=$?
stat -c '%a %s' /etc/tessil/config > "$box/post" 2> /dev/null
exit $rc
)SH";

struct Result {
   int status;
   std::string out;
   std::string err;
   std::string post;   // "<mode> <size>" of the config file afterwards
};

std::string
Usage()
{
   return "Usage: " + kBinary + " [--get KEY] [--set KEY VALUE] [--sh]\n";
}

class OrvoSettings : public ::testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_FALSE(scratch.Path().empty());
      box = scratch.Path();
      ASSERT_EQ(chmod(box.c_str(), 0755), 0);
      fs::create_directory(box / "ovl");
      fs::create_directory(box / "tessil");
      ASSERT_EQ(chmod((box / "tessil").c_str(), 0755), 0);
      config = box / "tessil" / "config";
   }

   Result Run(const std::vector<std::string> &words, bool asRoot = true,
              const char *layout = "bound")
   {
      std::vector<std::string> argv = { "unshare", "-m", "--", "sh", "-c",
                                        kScript, "sh", box.string(), layout,
                                        asRoot ? "root" : "nobody", kBinary };
      std::vector<char *> ptrs;
      Result r;
      int wstatus = 0;

      fs::remove(box / "started");
      fs::remove(box / "post");
      argv.insert(argv.end(), words.begin(), words.end());
      for (std::string &w : argv) {
         ptrs.push_back(w.data());
      }
      ptrs.push_back(nullptr);

      pid_t pid = fork();
      if (pid == 0) {
         execvp(ptrs[0], ptrs.data());
         _exit(127);
      }
      EXPECT_EQ(waitpid(pid, &wstatus, 0), pid);
      EXPECT_TRUE(fs::exists(box / "started")) << "namespace set-up failed";
      r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
      r.out = ReadFile(box / "out");
      r.err = ReadFile(box / "err");
      r.post = ReadFile(box / "post");
      if (!r.post.empty() && r.post.back() == '\n') {
         r.post.pop_back();
      }
      return r;
   }

   TempDir scratch{"orvo"};
   fs::path box;
   fs::path config;
};

const char kConfig[] =
   "# Product configuration\n"
   ".encoding = \"UTF-8\"\n"
   "libdir=\"/usr/lib/tessil\"\n"
   "   ui.auto-connect   =   \"yes\"   \n"
   "\n"
   "# tuning\n"
   "other = \"1\"\n";


/*
 * Every command line as an ordinary user, against a file that user could
 * write: the answer is as expected and the file is not written at all.
 */
TEST_F(OrvoSettings, CommandLineAsOrdinaryUser)
{
   SKIP_WITHOUT_MOUNT_NAMESPACE();
   const std::string assignments =
      "vmdb_libdir=${vmdb_libdir:='/usr/lib/tessil'}\n"
      "vmdb_ui_auto_connect=${vmdb_ui_auto_connect:='yes'}\n"
      "vmdb_other=${vmdb_other:='1'}\n";
   const std::string root = "root access is required\n";
   const struct {
      std::vector<std::string> words;
      int status;
      std::string out;
      std::string err;
   } cases[] = {
      { { "--get", "libdir" }, 0, "/usr/lib/tessil", "" },
      { { "-g", "ui.auto-connect" }, 0, "yes", "" },
      { { "--get", "absent" }, 1, "", "" },
      { { "--get" }, 1, "", "--get requires KEY\n" },
      { { "--get", "libdir", "other" }, 1, "", "--get requires KEY\n" },
      { { "--get=libdir" }, 1, "", Usage() },
      { { "--delete" }, 1, "", "--delete requires KEY\n" },
      { { "--delete", "a", "b" }, 1, "", "--delete requires KEY\n" },
      { { "--set", "libdir" }, 1, "", "--set requires KEY and VALUE\n" },
      { { "--set", "a", "b", "c" }, 1, "", "--set requires KEY and VALUE\n" },
      { { "--set", "libdir", "/opt/x" }, 1, "", root },
      { { "-s", "new", "1" }, 1, "", root },
      { { "--delete", "libdir" }, 1, "", root },
      { { "-d", "absent" }, 1, "", root },
      { { "--sh" }, 0, assignments, "" },
      { { "--sh", "--get", "x" }, 0, assignments, "" },
      { { "--get", "libdir", "--sh" }, 1, "", "--get requires KEY\n" },
      { {}, 1, "", Usage() },
      { { "--help" }, 1, "", Usage() },
      { { "-x" }, 1, "", Usage() },
      { { "word" }, 1, "", Usage() },
   };

   WriteFile(config, kConfig, 0666);
   struct stat before;
   ASSERT_EQ(stat(config.c_str(), &before), 0);

   for (const auto &c : cases) {
      std::string line;
      for (const std::string &w : c.words) {
         line += w + " ";
      }
      SCOPED_TRACE(line);

      Result r = Run(c.words, false);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);

      struct stat after;
      ASSERT_EQ(stat(config.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      EXPECT_EQ(ReadFile(config), kConfig);
   }
}


/*
 * As the superuser changes reach the file; every other line keeps its
 * bytes, also when a reading command writes the file back.
 */
TEST_F(OrvoSettings, SuperuserChangesKeepOtherLines)
{
   SKIP_WITHOUT_MOUNT_NAMESPACE();
   const struct {
      std::vector<std::string> words;
      int status;
      std::string out;
      std::string err;
      std::string file;
   } steps[] = {
      { { "--get", "libdir" }, 0, "/usr/lib/tessil", "", kConfig },
      { {}, 1, "", Usage(), kConfig },
      { { "--sh", "--get", "x" }, 0,
        "vmdb_libdir=${vmdb_libdir:='/usr/lib/tessil'}\n"
        "vmdb_ui_auto_connect=${vmdb_ui_auto_connect:='yes'}\n"
        "vmdb_other=${vmdb_other:='1'}\n", "", kConfig },
      { { "--set", "libdir", "/opt/x" }, 0, "", "",
        "# Product configuration\n"
        ".encoding = \"UTF-8\"\n"
        "libdir = \"/opt/x\"\n"
        "   ui.auto-connect   =   \"yes\"   \n"
        "\n"
        "# tuning\n"
        "other = \"1\"\n" },
      { { "--get", "libdir" }, 0, "/opt/x", "", "" },
      { { "-s", "new.key", "a b" }, 0, "", "", "" },
      { { "--delete", "ui.auto-connect" }, 0, "", "", "" },
      { { "--delete", "absent" }, 0, "", "",
        "# Product configuration\n"
        ".encoding = \"UTF-8\"\n"
        "libdir = \"/opt/x\"\n"
        "\n"
        "# tuning\n"
        "other = \"1\"\n"
        "new.key = \"a b\"\n" },
      { { "--get", "new.key" }, 0, "a b", "", "" },
      { { "--set", "k" }, 1, "", "--set requires KEY and VALUE\n", "" },
   };

   WriteFile(config, kConfig, 0644);
   for (const auto &s : steps) {
      std::string line;
      for (const std::string &w : s.words) {
         line += w + " ";
      }
      SCOPED_TRACE(line);

      Result r = Run(s.words);
      EXPECT_EQ(r.status, s.status);
      EXPECT_EQ(r.out, s.out);
      EXPECT_EQ(r.err, s.err);
      if (!s.file.empty()) {
         EXPECT_EQ(ReadFile(config), s.file);
      }
      EXPECT_EQ(r.post.substr(0, 4), "644 ");
   }
}


TEST_F(OrvoSettings, MissingConfigIsCreated)
{
   SKIP_WITHOUT_MOUNT_NAMESPACE();
   struct stat st;

   /* A user who may create it gets an empty file with mode 0644. */
   ASSERT_EQ(chown((box / "tessil").c_str(), kNobody, kNobody), 0);
   Result r = Run({ "--get", "libdir" }, false);
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.out, "");
   EXPECT_EQ(r.err, "");
   ASSERT_EQ(stat(config.c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 07777, 0644u);
   EXPECT_EQ(st.st_size, 0);
   EXPECT_EQ(st.st_uid, kNobody);

   /* A user who may not is told so. */
   fs::remove(config);
   ASSERT_EQ(chown((box / "tessil").c_str(), 0, 0), 0);
   r = Run({ "--sh" }, false);
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.out, "");
   EXPECT_EQ(r.err, "Unable to create config\n");
   EXPECT_FALSE(fs::exists(config));

   /* Missing directory: the superuser creates both, anyone else cannot. */
   r = Run({ "--set", "libdir", "/opt/x" }, true, "nodir");
   EXPECT_EQ(r.status, 0);
   EXPECT_EQ(r.err, "");
   EXPECT_EQ(r.post.substr(0, 4), "644 ");

   r = Run({ "--get", "libdir" }, false, "nodir");
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.err, "Unable to create config directory /etc/tessil\n");
   EXPECT_EQ(r.post, "");
}


/*
 * A file that cannot be read is reported and left alone. A failed
 * write-back is reported; a change that did not reach the file fails the
 * command, a read still succeeds.
 */
TEST_F(OrvoSettings, FileErrors)
{
   SKIP_WITHOUT_MOUNT_NAMESPACE();
   const char broken[] = "libdir = \"/usr/lib/tessil\"\nnot an entry\n";

   WriteFile(config, broken, 0644);
   Result r = Run({ "--set", "libdir", "/opt/x" });
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.out, "");
   EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
   EXPECT_EQ(ReadFile(config), broken);

   WriteFile(config, kConfig, 0644);
   r = Run({ "--set", "libdir", "/opt/x" }, true, "ro");
   EXPECT_EQ(r.status, 1);
   EXPECT_NE(r.err.find("Unable to save config\n"), std::string::npos);

   r = Run({ "--delete", "libdir" }, true, "ro");
   EXPECT_EQ(r.status, 1);
   EXPECT_NE(r.err.find("Unable to save config\n"), std::string::npos);

   r = Run({ "--get", "libdir" }, true, "ro");
   EXPECT_EQ(r.status, 0);
   EXPECT_EQ(r.out, "/usr/lib/tessil");
   EXPECT_NE(r.err.find("Unable to save config\n"), std::string::npos);

   EXPECT_EQ(ReadFile(config), kConfig);
}


/*
 * A key the file cannot hold as a name, or a value that is not UTF-8,
 * is refused: written, it would leave a file that no later read accepts
 * (or one in which the entry turned into a comment or a directive).
 */
TEST_F(OrvoSettings, SetRefusesWhatTheFileCannotHold)
{
   SKIP_WITHOUT_MOUNT_NAMESPACE();
   const struct {
      std::string key;
      std::string value;
      std::string err;
   } cases[] = {
      { "a b", "x", "Invalid KEY\n" },
      { "a\nlibdir", "/evil", "Invalid KEY\n" },
      { "a=b", "x", "Invalid KEY\n" },
      { "#x", "x", "Invalid KEY\n" },
      { "", "x", "Invalid KEY\n" },
      { "caf\xC3\xA9", "x", "Invalid KEY\n" },
      { ".encoding", "x", "Invalid KEY\n" },
      { "Config.Encoding", "x", "Invalid KEY\n" },
      { "k", "a\xFF" "b", "VALUE is not valid UTF-8\n" },
   };

   WriteFile(config, kConfig, 0644);
   for (const auto &c : cases) {
      SCOPED_TRACE(c.key + "=" + c.value);
      Result r = Run({ "--set", c.key, c.value });
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(ReadFile(config), kConfig);
   }

   /* Names with other punctuation and UTF-8 values are stored and read back. */
   const std::string value = "gr\xC3\xBC\xC3\x9F \"|$";
   Result r = Run({ "--set", "x.y-z_1\"", value });
   EXPECT_EQ(r.status, 0);
   EXPECT_EQ(r.err, "");
   r = Run({ "--get", "x.y-z_1\"" });
   EXPECT_EQ(r.status, 0);
   EXPECT_EQ(r.out, value);
}


/*
 * The shell output gives each variable the exact value, keeps a value
 * already set, and runs nothing that a value or name holds.
 */
TEST_F(OrvoSettings, ShellOutputIsSafeToSource)
{
   SKIP_WITHOUT_MOUNT_NAMESPACE();
   /* The value as the shell must see it; | escapes are the file format's. */
   const std::string value =
      "a\"b$HOME`touch pwned1`c'd}$(touch pwned2)'\\\n${x:=e}";
   const char file[] =
      "ui.auto-connect = \"a|22b$HOME`touch pwned1`c'd}$(touch pwned2)'\\"
      "|0A${x:=e}\"\n"
      "x.y-1 = \"plain\"\n"
      "empty = \"\"\n";

   WriteFile(config, file, 0644);
   Result r = Run({ "--sh" }, false);
   ASSERT_EQ(r.status, 0) << r.err;
   ASSERT_EQ(r.err, "");
   EXPECT_EQ(r.out,
             "vmdb_ui_auto_connect=${vmdb_ui_auto_connect:='a\"b$HOME"
             "`touch pwned1`c'\\''d}$(touch pwned2)'\\''\\\n${x:=e}'}\n"
             "vmdb_x_y_1=${vmdb_x_y_1:='plain'}\n"
             "vmdb_empty=${vmdb_empty:=''}\n");

   fs::path script = box / "vars.sh";
   WriteFile(script, r.out, 0644);

   const char *shells[] = { "dash", "bash" };
   const struct {
      const char *preset;   // value before sourcing, NULL for unset
      std::string expect;
   } presets[] = {
      { nullptr, value },
      { "", value },
      { "kept", "kept" },
   };

   for (const char *shell : shells) {
      for (const auto &p : presets) {
         SCOPED_TRACE(std::string(shell) + " preset " +
                      (p.preset != nullptr ? p.preset : "(unset)"));
         std::string cmd = "cd '" + box.string() + "' && ";
         if (p.preset != nullptr) {
            cmd += std::string("vmdb_ui_auto_connect='") + p.preset + "' ";
         } else {
            cmd += "env -u vmdb_ui_auto_connect ";
         }
         cmd += std::string(shell) + " -c '. ./vars.sh && "
                "printf %s \"$vmdb_ui_auto_connect|$vmdb_x_y_1|"
                "$vmdb_empty|${x-unset}\"' > got";

         ASSERT_EQ(system(cmd.c_str()), 0);
         EXPECT_EQ(ReadFile(box / "got"), p.expect + "|plain||unset");
         EXPECT_FALSE(fs::exists(box / "pwned1"));
         EXPECT_FALSE(fs::exists(box / "pwned2"));
      }
   }
}

} // namespace
