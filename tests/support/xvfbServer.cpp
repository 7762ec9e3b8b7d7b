/*
 * xvfbServer.cpp --
 *
 *    Xvfb for the tests. A display number is free when neither its lock
 *    file nor its socket exists, or when its lock file names a process
 *    that is gone (a server killed with its test leaves both behind, and
 *    Xvfb replaces them itself); two tests that pick the same number race
 *    for the lock file, so a server is taken as ready only when the lock
 *    file names our own child and its socket accepts a connection (the
 *    socket file of a killed server stays until the new one replaces it).
 */

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <string>

#include "testFiles.h"
#include "xvfbServer.h"

namespace {

constexpr int XVFB_FIRST_DISPLAY = 200;
constexpr int XVFB_DISPLAYS = 600;
constexpr int XVFB_TRIES = 20;
constexpr int XVFB_STOP_MS = 3000;

long
NowMs(void)
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}


std::string
LockPath(int number)
{
   return "/tmp/.X" + std::to_string(number) + "-lock";
}


std::string
SocketPath(int number)
{
   return "/tmp/.X11-unix/X" + std::to_string(number);
}


/* Whether the display's lock file names a process that no longer exists. */
bool
StaleLock(int number)
{
   std::string lock = ReadFile(LockPath(number));
   char *end = nullptr;
   long pid = strtol(lock.c_str(), &end, 10);
   if (end == lock.c_str() || pid <= 0) {
      return false;
   }
   return kill((pid_t)pid, 0) != 0 && errno == ESRCH;
}


/* Whether something accepts connections on the Unix socket at path. */
bool
Accepting(const std::string &path)
{
   struct sockaddr_un un = {};
   un.sun_family = AF_UNIX;
   if (path.size() >= sizeof un.sun_path) {
      return false;
   }
   memcpy(un.sun_path, path.c_str(), path.size() + 1);
   int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
   bool ok = fd >= 0 && connect(fd, (struct sockaddr *)&un, sizeof un) == 0;
   if (fd >= 0) {
      close(fd);
   }
   return ok;
}


/* Waits up to ms for the child to end; TRUE when it did. */
bool
WaitChild(pid_t pid, int ms)
{
   long deadline = NowMs() + ms;
   do {
      int status;
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid || (r < 0 && errno == ECHILD)) {
         return true;
      }
      usleep(5000);
   } while (NowMs() < deadline);
   return false;
}

} // namespace


bool
XvfbServer::StartOn(int number, int timeoutMs)
{
   std::string display = ":" + std::to_string(number);
   pid_t parent = getpid();
   std::vector<std::string> args = { "Xvfb", display, "-screen", "0", mScreen };
   if (!mTcp) {
      args.insert(args.end(), { "-nolisten", "tcp" });
   } else {
      args.insert(args.end(), { "-listen", "tcp" });
   }
   args.push_back("-noreset");
   args.insert(args.end(), mExtraArgs.begin(), mExtraArgs.end());
   std::vector<char *> argv;
   for (std::string &a : args) {
      argv.push_back(a.data());
   }
   argv.push_back(nullptr);
   pid_t pid = fork();

   if (pid < 0) {
      mProblem = "fork failed";
      return false;
   }
   if (pid == 0) {
      /* The server never outlives its test process, even one that crashed. */
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
         _exit(127);
      }
      int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
         dup2(null, STDIN_FILENO);
         dup2(null, STDOUT_FILENO);
         dup2(null, STDERR_FILENO);
      }
      execvp("Xvfb", argv.data());
      _exit(127);
   }

   long deadline = NowMs() + timeoutMs;
   std::string ownPid = std::to_string(pid);
   while (NowMs() < deadline) {
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
         mProblem = "Xvfb " + display + " ended with status " + std::to_string(status);
         return false;
      }
      std::string lock = ReadFile(LockPath(number));
      size_t start = lock.find_first_not_of(' ');
      size_t end = lock.find_first_not_of("0123456789", start == std::string::npos ? 0 : start);
      bool ours = start != std::string::npos &&
                  lock.substr(start, end == std::string::npos ? end : end - start) == ownPid;
      if (ours && Accepting(SocketPath(number))) {
         mPid = pid;
         mNumber = number;
         mDisplay = display;
         return true;
      }
      usleep(5000);
   }
   kill(pid, SIGKILL);
   WaitChild(pid, XVFB_STOP_MS);
   mProblem = "Xvfb " + display + " did not come up in time";
   return false;
}


bool
XvfbServer::Start(int timeoutMs)
{
   Stop();
   int next = XVFB_FIRST_DISPLAY + (int)(getpid() % XVFB_DISPLAYS);
   for (int tries = 0, scanned = 0; tries < XVFB_TRIES && scanned < XVFB_DISPLAYS; scanned++) {
      int number = XVFB_FIRST_DISPLAY + (next - XVFB_FIRST_DISPLAY + scanned) % XVFB_DISPLAYS;
      bool locked = PathExists(LockPath(number));
      if ((locked && !StaleLock(number)) || (!locked && PathExists(SocketPath(number)))) {
         continue;
      }
      tries++;
      if (StartOn(number, timeoutMs)) {
         return true;
      }
   }
   if (mProblem.empty()) {
      mProblem = "no free display number";
   }
   return false;
}


void
XvfbServer::Stop()
{
   if (mPid <= 0) {
      return;
   }
   kill(mPid, SIGTERM);
   if (!WaitChild(mPid, XVFB_STOP_MS)) {
      kill(mPid, SIGKILL);
      WaitChild(mPid, XVFB_STOP_MS);
   }
   mPid = -1;
   mNumber = -1;
   mDisplay.clear();
}


std::string
XvfbServer::Run(const std::string &command, int *status) const
{
   return RunShell("DISPLAY=" + mDisplay + " " + command, status);
}
