/*
 * clientRun.cpp --
 *
 *    Running a client program beside the test's poll loop.
 */

#include "clientRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>


// Runs a program as a child whose standard output and error share one pipe. Start forks and makes
// the read end non-blocking; Finished is then called repeatedly, collecting output each time and
// reaping the child once it has ended. The destructor kills and reaps a child not yet seen to end.
ClientRun::~ClientRun()
{
   if (mPid > 0 && !mEnded) {
      kill(mPid, SIGKILL);
      waitpid(mPid, NULL, 0);
   }
   if (mOut >= 0) {
      close(mOut);
   }
}


bool
ClientRun::Start(const std::vector<std::string> &argv)
{
   int out[2];

   if (pipe2(out, O_CLOEXEC) != 0) {
      return false;
   }
   pid_t parent = getpid();
   mPid = fork();
   if (mPid == 0) {
      std::vector<char *> args;
      int devnull = open("/dev/null", O_RDONLY);

      // The death signal covers only a parent that dies after prctl; a changed getppid shows it
      // died before.
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
         _exit(127);
      }
      dup2(devnull, STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(out[1], STDERR_FILENO);
      for (const std::string &a : argv) {
         args.push_back(const_cast<char *>(a.c_str()));
      }
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
   }
   close(out[1]);
   if (mPid < 0) {
      close(out[0]);
      return false;
   }
   mOut = out[0];
   // Otherwise Drain would block as soon as the pipe is empty.
   fcntl(mOut, F_SETFL, fcntl(mOut, F_GETFL) | O_NONBLOCK);
   return true;
}


void
ClientRun::Drain()
{
   char buf[4096];
   ssize_t n;

   while (mOut >= 0 && (n = read(mOut, buf, sizeof buf)) > 0) {
      mOutput.append(buf, n);
   }
}


bool
ClientRun::Finished()
{
   int status;

   if (mPid <= 0) {
      return true;
   }
   Drain();
   if (!mEnded && waitpid(mPid, &status, WNOHANG) == mPid) {
      mEnded = true;
      mExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      // Picks up what was written between the first drain and the end.
      Drain();
   }
   return mEnded;
}
