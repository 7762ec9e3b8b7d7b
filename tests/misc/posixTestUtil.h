/*
 * Helpers of the host tests: running a piece of a test in a child process
 * (for answers a process computes once, identity changes and private
 * namespaces) and scratch directories.
 */

#ifndef POSIX_TEST_UTIL_H
#define POSIX_TEST_UTIL_H

#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

/*
 * Runs fn in a forked child and answers the text it returns. A child that
 * does not end normally answers "child failed: <status>".
 */
static inline std::string
RunInChild(const std::function<std::string()> &fn)
{
   int fds[2];
   if (pipe(fds) != 0) {
      return "pipe failed";
   }
   pid_t pid = fork();
   if (pid == 0) {
      close(fds[0]);
      std::string out = fn();
      size_t done = 0;
      while (done < out.size()) {
         ssize_t n = write(fds[1], out.data() + done, out.size() - done);
         if (n <= 0) {
            _exit(2);
         }
         done += (size_t)n;
      }
      _exit(0);
   }
   close(fds[1]);
   std::string out;
   char buf[4096];
   ssize_t n;
   while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) {
         out.append(buf, (size_t)n);
      }
   }
   close(fds[0]);
   int status = 0;
   waitpid(pid, &status, 0);
   if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return "child failed: " + std::to_string(status);
   }
   return out;
}

/*
 * In a child: a private mount namespace in which src is bound over dst.
 * Answers an error text, empty on success.
 */
static inline std::string
PrivateMountNamespace(void)
{
   if (unshare(CLONE_NEWNS) != 0) {
      return std::string("unshare: ") + strerror(errno);
   }
   if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("private /: ") + strerror(errno);
   }
   return std::string();
}

static inline std::string
BindMount(const std::string &src, const std::string &dst)
{
   if (mount(src.c_str(), dst.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return "bind " + src + " on " + dst + ": " + strerror(errno);
   }
   return std::string();
}

/* A private scratch directory, removed with its contents. */
class ScratchDir {
public:
   ScratchDir()
   {
      char tmpl[] = "/tmp/tessilPosixXXXXXX";
      if (mkdtemp(tmpl) != nullptr) {
         mPath = tmpl;
      }
   }
   ~ScratchDir()
   {
      if (!mPath.empty()) {
         std::string cmd = "rm -rf '" + mPath + "'";
         (void)!system(cmd.c_str());
      }
   }
   const std::string &Path() const { return mPath; }
   std::string Path(const char *name) const { return mPath + "/" + name; }

private:
   std::string mPath;
};

#endif /* POSIX_TEST_UTIL_H */
