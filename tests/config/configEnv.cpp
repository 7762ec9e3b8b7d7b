/*
 * The private mount namespace of the configuration tests.
 */

#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "configTestUtil.h"

// Gives the test program a private /etc before its tests run and takes it away afterwards. SetUp
// mounts a tmpfs on a new scratch directory, lays an overlay over /etc whose changes go to that
// tmpfs, and sets ready last, so a failure on the way leaves ready false. TearDown undoes just the
// mounts that were reached.
ConfigSandbox sandbox;

void
ClearConfigFiles(void)
{
   // With an error_code these calls report failure without throwing, and an absent path is no
   // error.
   std::error_code ec;
   std::filesystem::remove(HOST_FILE, ec);
   std::filesystem::remove_all(sandbox.libdir, ec);
   std::filesystem::remove_all(sandbox.home, ec);
   std::filesystem::create_directories(sandbox.home, ec);
}

namespace {

class SandboxEnvironment : public testing::Environment {
public:
   void SetUp() override
   {
      /* A death-test child runs no test that needs the sandbox. */
      std::ifstream cmdline("/proc/self/cmdline");
      std::string args((std::istreambuf_iterator<char>(cmdline)),
                       std::istreambuf_iterator<char>());
      if (args.find("internal_run_death_test") != std::string::npos) {
         return;
      }
      char tmpl[] = "/tmp/tessil-config-test-XXXXXX";
      if (mkdtemp(tmpl) == nullptr) {
         return;
      }
      sandbox.base = tmpl;
      // The namespace must come first, or the mounts would show outside this process.
      if (!PrivateMountNamespace().empty() ||
          mount("none", tmpl, "tmpfs", 0, "mode=0755") != 0) {
         return;
      }
      mounted = true;
      std::string upper = sandbox.base + "/upper";
      std::string work = sandbox.base + "/work";
      mkdir(upper.c_str(), 0755);
      mkdir(work.c_str(), 0755);
      // overlayfs needs upperdir and workdir on one filesystem, here the tmpfs.
      std::string opts = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
      if (mount("overlay", "/etc", "overlay", 0, opts.c_str()) != 0) {
         return;
      }
      overlaid = true;
      mkdir("/etc/tessil", 0755);
      sandbox.home = sandbox.base + "/home";
      sandbox.libdir = sandbox.base + "/lib";
      mkdir(sandbox.home.c_str(), 0755);
      setenv("HOME", sandbox.home.c_str(), 1);
      sandbox.ready = true;
   }

   void TearDown() override
   {
      // The overlay goes first because its upper directory lives in the tmpfs.
      if (overlaid) {
         umount2("/etc", MNT_DETACH);
      }
      if (mounted) {
         umount2(sandbox.base.c_str(), MNT_DETACH);
      }
      if (!sandbox.base.empty()) {
         rmdir(sandbox.base.c_str());
      }
   }

private:
   bool mounted = false;
   bool overlaid = false;
};

// googletest takes ownership of the environment and deletes it.
const testing::Environment *const sandboxEnvironment =
   testing::AddGlobalTestEnvironment(new SandboxEnvironment);

}  // namespace
