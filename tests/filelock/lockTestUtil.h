/*
 * lockTestUtil.h --
 *
 *    A scratch directory per test, and running a piece of a test in a
 *    forked child (a fresh process: its own caches, mounts and ids).
 */

#ifndef LOCK_TEST_UTIL_H
#define LOCK_TEST_UTIL_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

class ScratchTest : public testing::Test {
public:
   std::string dir;

protected:
   void SetUp() override
   {
      const char *tmp = getenv("TMPDIR");
      std::string templ = std::string(tmp != NULL && *tmp ? tmp : "/tmp") +
                          "/tessil-locktest-XXXXXX";
      ASSERT_NE(mkdtemp(templ.data()), nullptr);
      dir = std::filesystem::canonical(templ).string();
   }

   void TearDown() override
   {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
   }

public:
   std::string P(const std::string &name) const { return dir + "/" + name; }

   static void Write(const std::string &path, const std::string &content)
   {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << content;
   }

   static std::string Read(const std::string &path)
   {
      std::ifstream in(path, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      return ss.str();
   }

   static bool Exists(const std::string &path)
   {
      struct stat st;
      return lstat(path.c_str(), &st) == 0;
   }
};

/* Takes ownership of a malloc'd string. */
static inline std::string
TakeStr(char *s)
{
   std::string out = s == NULL ? "<NULL>" : s;
   free(s);
   return out;
}

/*
 * Runs body in a forked child and hands back what it returned: "" for
 * success, else a description of what went wrong.
 */
static inline std::string
InChild(const std::function<std::string()> &body)
{
   int fds[2];
   if (pipe(fds) != 0) {
      return "pipe failed";
   }
   fflush(NULL);
   pid_t pid = fork();
   if (pid < 0) {
      return "fork failed";
   }
   if (pid == 0) {
      close(fds[0]);
      std::string text = body();
      if (write(fds[1], text.data(), text.size()) < 0) {
         _exit(2);
      }
      _exit(0);
   }
   close(fds[1]);
   std::string text;
   char buf[512];
   ssize_t n;
   while ((n = read(fds[0], buf, sizeof buf)) > 0) {
      text.append(buf, (size_t)n);
   }
   close(fds[0]);
   int status = 0;
   waitpid(pid, &status, 0);
   if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return "child ended with status " + std::to_string(status) + ": " + text;
   }
   return text;
}

/* Inside InChild bodies: give up with a description. */
#define CHILD_CHECK(cond, what)                                         \
   do {                                                                 \
      if (!(cond)) {                                                    \
         return std::string(what) + " (line " + std::to_string(__LINE__) + ")"; \
      }                                                                 \
   } while (0)

#endif /* LOCK_TEST_UTIL_H */
