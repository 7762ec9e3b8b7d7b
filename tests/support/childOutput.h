/*
 * childOutput.h --
 *
 *    Runs a piece of a test in a forked child and hands back how the child
 *    ended and what it wrote to standard error: for the cases that end the
 *    process (signals, panics) and whose every line the test checks.
 */

#ifndef CHILD_OUTPUT_H
#define CHILD_OUTPUT_H

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#include <sys/wait.h>

#include <functional>
#include <string>
#include <vector>

struct ChildOutput {
   int status = -1;       /* as waitpid gives it */
   pid_t pid = -1;
   std::string err;       /* everything written to standard error */

   bool ExitedWith(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
   bool KilledBy(int sig) const { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }

   /* The lines of err that contain needle. */
   std::vector<std::string> Lines(const std::string &needle = "") const
   {
      std::vector<std::string> found;
      size_t start = 0;
      while (start < err.size()) {
         size_t end = err.find('\n', start);
         end = end == std::string::npos ? err.size() : end + 1;
         std::string line = err.substr(start, end - start);
         if (line.find(needle) != std::string::npos) {
            found.push_back(line);
         }
         start = end;
      }
      return found;
   }
};

/*
 * Runs fn in a forked child whose standard error is a pipe to the caller;
 * the child ends with status 0 when fn returns. A child still running
 * after timeoutMs is killed with SIGKILL.
 */
static inline ChildOutput
RunCapturingStderr(const std::function<void()> &fn, int timeoutMs = 30000)
{
   ChildOutput result;
   int fds[2];

   if (pipe(fds) != 0) {
      return result;
   }
   pid_t pid = fork();
   if (pid == 0) {
      close(fds[0]);
      dup2(fds[1], STDERR_FILENO);
      close(fds[1]);
      fn();
      _exit(0);
   }
   close(fds[1]);
   result.pid = pid;

   struct timespec start;
   clock_gettime(CLOCK_MONOTONIC, &start);
   for (;;) {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      long elapsed = (now.tv_sec - start.tv_sec) * 1000 +
                     (now.tv_nsec - start.tv_nsec) / 1000000;
      if (elapsed >= timeoutMs) {
         kill(pid, SIGKILL);
         break;
      }
      struct pollfd p = {fds[0], POLLIN, 0};
      int r = poll(&p, 1, (int)(timeoutMs - elapsed));
      if (r < 0 && errno == EINTR) {
         continue;
      }
      if (r <= 0) {
         continue;
      }
      char buf[4096];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) {
         break;
      }
      result.err.append(buf, (size_t)n);
   }
   close(fds[0]);
   while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
   }
   return result;
}

#endif /* CHILD_OUTPUT_H */
