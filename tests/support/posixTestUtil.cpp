/*
 * posixTestUtil.cpp --
 *
 *    Scratch directories, child runs and the mount-namespace sandbox of the
 *    tests.
 */

#include "posixTestUtil.h"

#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

// Gives tests scratch directories that go with their object, forked children that send a text
// back, and mount helpers. The mount and root checks answer an empty string for success and a
// reason otherwise. MountNamespaceProblem combines the parts: inside RunInChild it enters a
// private namespace, makes a TempDir and mounts on it, so the calling process keeps its own
// mounts. PrivateMountNamespace must come before BindMount, or the bind lands in the namespace the
// caller shares.
TempDir::TempDir(const char *prefix)
{
   const char *tmp = getenv("TMPDIR");
   std::string templ = std::string(tmp != NULL && *tmp != '\0' ? tmp : "/tmp") +
                       "/" + prefix + "-XXXXXX";
   if (mkdtemp(templ.data()) != NULL) {
      std::error_code ec;
      // Resolves symbolic links in the temporary path, so Path() matches names the system reports
      // in resolved form.
      fs::path real = fs::canonical(templ, ec);
      mPath = ec ? templ : real.string();
   }
}

TempDir::~TempDir()
{
   if (!mPath.empty()) {
      RemoveTree(mPath);
   }
}

void
RemoveTree(const std::string &path)
{
   std::error_code ec;
   /* Folders without write or search rights would keep their entries. */
   if (fs::is_directory(fs::symlink_status(path, ec))) {
      fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
      for (auto it = fs::recursive_directory_iterator(path, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
         if (it->is_directory() && !it->is_symlink()) {
            // The loop ends on ec, so one folder that refuses the change must not set it.
            std::error_code ignored;
            fs::permissions(it->path(), fs::perms::owner_all,
                            fs::perm_options::add, ignored);
         }
      }
   }
   fs::remove_all(path, ec);
}

std::string
RunInChild(const std::function<std::string()> &fn)
{
   int fds[2];
   if (pipe(fds) != 0) {
      return "pipe failed";
   }
   // The child would inherit unflushed stdio text and could print it a second time.
   fflush(NULL);
   pid_t pid = fork();
   if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      return "fork failed";
   }
   if (pid == 0) {
      close(fds[0]);
      std::string out = fn();
      size_t done = 0;
      while (done < out.size()) {
         ssize_t n = write(fds[1], out.data() + done, out.size() - done);
         if (n < 0 && errno == EINTR) {
            continue;
         }
         if (n <= 0) {
            _exit(2);
         }
         done += (size_t)n;
      }
      // _exit skips the exit handlers and static destructors inherited from the parent.
      _exit(0);
   }
   // While the parent holds a write end, read never reports end of file.
   close(fds[1]);
   std::string out;
   char buf[4096];
   ssize_t n;
   // Reading comes before waitpid: a child with more text than the pipe holds would block and
   // never end.
   while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) {
         out.append(buf, (size_t)n);
      }
   }
   close(fds[0]);
   int status = 0;
   while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
   }
   // status is the raw wait value, so _exit(2) shows as 512.
   if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return "child failed: " + std::to_string(status) + ": " + out;
   }
   return out;
}

std::string
PrivateMountNamespace(void)
{
   if (unshare(CLONE_NEWNS) != 0) {
      return std::string("unshare: ") + strerror(errno);
   }
   // Mounts copied from a shared parent still propagate to it until the whole tree is private.
   if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("private /: ") + strerror(errno);
   }
   return std::string();
}

std::string
BindMount(const std::string &src, const std::string &dst)
{
   if (mount(src.c_str(), dst.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return "bind " + src + " on " + dst + ": " + strerror(errno);
   }
   return std::string();
}

const std::string &
MountNamespaceProblem(void)
{
   // Initialised on the first call; later calls get the same answer even if the process's rights
   // change.
   static const std::string problem = [] {
      std::string answer = RunInChild([]() -> std::string {
         std::string err = PrivateMountNamespace();
         if (!err.empty()) {
            return err;
         }
         TempDir dir("tessil-mountcheck");
         if (dir.Path().empty()) {
            return std::string("no scratch directory");
         }
         if (mount("none", dir.Path().c_str(), "tmpfs", 0, "mode=0755") != 0) {
            return std::string("tmpfs: ") + strerror(errno);
         }
         // Must precede the TempDir destructor, which cannot remove a directory that is still a
         // mount point.
         umount2(dir.Path().c_str(), MNT_DETACH);
         return std::string();
      });
      return answer;
   }();
   return problem;
}

std::string
RootProblem(void)
{
   if (geteuid() != 0) {
      return "running as uid " + std::to_string(geteuid());
   }
   return std::string();
}
