/*
 * lockTestUtil.h --
 *
 *    The file tests' scratch directory, and running a piece of a test in a
 *    forked child (a fresh process: its own caches, mounts and ids).
 */

#ifndef LOCK_TEST_UTIL_H
#define LOCK_TEST_UTIL_H

#include <sys/wait.h>

#include <functional>

#include "fileTestUtil.h"

using ScratchTest = FileTest;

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
