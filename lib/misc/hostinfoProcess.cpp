/*
 * hostinfoProcess.cpp --
 *
 *    Starting programs: resetting what a child inherits, running a program
 *    and starting a daemon.
 */

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <sys/file.h>
#include <sys/io.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <algorithm>
#include <vector>

#include "hostinfo.h"
#include "id.h"
#include "log.h"
#include "posix.h"
#include "posixInt.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

/*
 * Closes every descriptor from 3 up to maxFd that is not in keep.
 */
static void
HostinfoCloseDescriptors(std::vector<int> keep, int maxFd)
{
   std::sort(keep.begin(), keep.end());
   keep.push_back(maxFd + 1);

   int from = 3;
   for (int k : keep) {
      if (k < from) {
         continue;
      }
      if (k > from) {
         int last = MIN(k - 1, maxFd);
         if (close_range((unsigned)from, (unsigned)last, 0) != 0) {
            for (int fd = last; fd >= from; fd--) {
               close(fd);
            }
         }
      }
      from = k + 1;
      if (from > maxFd) {
         break;
      }
   }
}


void
Hostinfo_ResetProcessState(const int *keepFds, size_t numKeepFds)
{
   static const struct itimerval zero = {};
   setitimer(ITIMER_REAL, &zero, nullptr);
   setitimer(ITIMER_VIRTUAL, &zero, nullptr);
   setitimer(ITIMER_PROF, &zero, nullptr);

   struct sigaction sa;
   memset(&sa, 0, sizeof sa);
   sa.sa_handler = SIG_DFL;
   sigfillset(&sa.sa_mask);
   sa.sa_flags = SA_RESTART;
   for (int sig = 1; sig <= 65; sig++) {
      sigaction(sig, &sa, nullptr);
   }

   long maxFd = sysconf(_SC_OPEN_MAX);
   if (maxFd > 0) {
      std::vector<int> keep(keepFds, keepFds + numKeepFds);
      HostinfoCloseDescriptors(keep, (int)MIN(maxFd - 1, (long)INT32_MAX - 1));
   }

   struct rlimit rlim;
   if (getrlimit(RLIMIT_AS, &rlim) == 0) {
      rlim.rlim_cur = rlim.rlim_max;
      setrlimit(RLIMIT_AS, &rlim);
   }

   /*
    * Kernels built without I/O privilege support answer ENOSYS: the child
    * then holds no I/O privilege to give up.
    */
   uid_t saved = Id_EnterSuperUser();
   int err = iopl(0) == 0 ? 0 : errno;
   Id_LeaveSuperUser(saved);
   VERIFY(err == 0 || err == ENOSYS);
}


int
Hostinfo_RunProgram(const char *path, char *const *args, Bool wait,
                    const int *keepFds, size_t numKeepFds)
{
   if (path == nullptr) {
      return 1;
   }

   pid_t pid = fork();
   if (pid < 0) {
      return -1;
   }
   if (pid == 0) {
      Hostinfo_ResetProcessState(keepFds, numKeepFds);
      Posix_Execvp(path, args);
      _exit(127);
   }
   if (!wait) {
      return 0;
   }

   int status;
   for (;;) {
      if (waitpid(pid, &status, 0) >= 0) {
         return status;
      }
      if (errno == ECHILD) {
         return 0;
      }
      if (errno != EINTR) {
         return -1;
      }
   }
}


/*
 *-----------------------------------------------------------------------------
 * Hostinfo_Daemonize
 *-----------------------------------------------------------------------------
 */

/*
 * In the daemon: tells the caller why it failed, and exits.
 */
NORETURN static void
HostinfoDaemonFail(int pipeFd, int err)
{
   int32 code = err;
   if (write(pipeFd, &code, sizeof code) != (ssize_t)sizeof code) {
      Log_Warning("%s: Couldn't write to parent pipe: %u, original error: %u.\n",
                  "Hostinfo_Daemonize", errno, err);
   }
   _exit(1);
}


/*
 * The daemon, the second child: settles in and executes path.
 */
NORETURN static void
HostinfoDaemonRun(const char *path, const char *localPath, char **localArgs,
                  uint32 flags, const char *pidPath, int pidFd, int pipeFd)
{
   const char *fn = "Hostinfo_Daemonize";

   if ((flags & HOSTINFO_DAEMONIZE_NOCHDIR) == 0 && Posix_Chdir("/") != 0) {
      int err = errno;
      Log_Warning("%s: Couldn't chdir to /, error %u.\n", fn, err);
      HostinfoDaemonFail(pipeFd, err);
   }

   if ((flags & HOSTINFO_DAEMONIZE_NOCLOSE) == 0) {
      int in = Posix_Open("/dev/null", O_RDONLY);
      int out = Posix_Open("/dev/null", O_WRONLY);
      if (in >= 0) {
         dup2(in, STDIN_FILENO);
         if (in != STDIN_FILENO) {
            close(in);
         }
      }
      if (out >= 0) {
         dup2(out, STDOUT_FILENO);
         dup2(out, STDERR_FILENO);
         if (out > STDERR_FILENO) {
            close(out);
         }
      }
   }

   if (pidFd >= 0) {
      char pidText[32];
      int len = Str_Snprintf(pidText, sizeof pidText, "%ld\n", (long)getpid());

      if (ftruncate(pidFd, 0) != 0) {
         int err = errno;
         Log_Warning("%s: Couldn't truncate path [%s], error %d.\n", fn, pidPath, err);
         HostinfoDaemonFail(pipeFd, err);
      }
      if (pwrite(pidFd, pidText, len, 0) != len) {
         int err = errno;
         Log_Warning("%s: Couldn't write PID to path [%s], error %d.\n", fn, pidPath, err);
         HostinfoDaemonFail(pipeFd, err);
      }
      if (fsync(pidFd) != 0) {
         int err = errno;
         Log_Warning("%s: Couldn't flush PID to path [%s], error %d.\n", fn, pidPath, err);
         HostinfoDaemonFail(pipeFd, err);
      }
      if ((flags & HOSTINFO_DAEMONIZE_LOCKPID) == 0) {
         close(pidFd);
      }
   }

   execv(localPath, localArgs);
   int err = errno;
   Log_Warning("%s: Couldn't exec %s, error %d.\n", fn, path, err);
   HostinfoDaemonFail(pipeFd, err);
}


Bool
Hostinfo_Daemonize(const char *path, char *const *args, uint32 flags,
                   const char *pidPath, const int *keepFds, size_t numKeepFds)
{
   const char *fn = "Hostinfo_Daemonize";
   int pidFd = -1;
   int fds[2] = { -1, -1 };
   char *localPath = nullptr;
   char **localArgs = nullptr;
   std::vector<int> keep;
   int err = 0;
   pid_t child;
   int status;

   if (pidPath != nullptr) {
      pidFd = Posix_Open(pidPath, O_WRONLY | O_CREAT, 0644);
      if (pidFd < 0) {
         err = errno;
         Log_Warning("%s: Couldn't open PID path [%s], error %u.\n", fn, pidPath, err);
         errno = err;
         return FALSE;
      }
      if ((flags & HOSTINFO_DAEMONIZE_LOCKPID) != 0 &&
          flock(pidFd, LOCK_EX | LOCK_NB) != 0) {
         err = errno;
         Log_Warning("%s: Lock held on PID path [%s], error %u, not daemonizing.\n",
                     fn, pidPath, err);
         close(pidFd);
         errno = err;
         return FALSE;
      }
   }

   if (pipe(fds) != 0) {
      err = errno;
      Log_Warning("%s: Couldn't create pipe, error %u.\n", fn, err);
      goto fail;
   }
   keep.assign(keepFds, keepFds + numKeepFds);
   keep.push_back(fds[1]);
   if (pidFd >= 0) {
      keep.push_back(pidFd);
   }
   if (fcntl(fds[1], F_SETFD, FD_CLOEXEC) != 0) {
      err = errno;
      Log_Warning("%s: Couldn't set close-on-exec for fd %d, error %u.\n", fn,
                  fds[1], err);
      goto fail;
   }

   localPath = PosixToLocal(path);
   if (localPath == nullptr) {
      err = ERANGE;
      Log_Warning("%s: Couldn't convert path [%s] to default encoding.\n", fn, path);
      goto fail;
   }
   localArgs = PosixListToLocal(args);
   if (localArgs == nullptr) {
      err = ERANGE;
      Log_Warning("%s: Couldn't convert arguments to default encoding.\n", fn);
      goto fail;
   }

   child = fork();
   if (child < 0) {
      err = errno;
      Log_Warning("%s: Couldn't fork first child, error %u.\n", fn, err);
      goto fail;
   }
   if (child == 0) {
      /* The first child: detach and start the daemon. */
      Hostinfo_ResetProcessState(keep.data(), keep.size());
      sigset_t all;
      sigfillset(&all);
      sigprocmask(SIG_SETMASK, &all, nullptr);
      if ((flags & HOSTINFO_DAEMONIZE_NOCLOSE) == 0 && setsid() < 0) {
         Log_Warning("%s: Couldn't create new session, error %d.\n", fn, errno);
         _exit(1);
      }
      pid_t daemon = fork();
      if (daemon < 0) {
         Log_Warning("%s: Couldn't fork second child, error %d.\n", fn, errno);
         _exit(1);
      }
      if (daemon == 0) {
         HostinfoDaemonRun(path, localPath, localArgs, flags, pidPath, pidFd, fds[1]);
      }
      _exit(0);
   }

   close(fds[1]);
   fds[1] = -1;

   while (waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) {
         err = errno;
         goto fail;
      }
   }
   if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      Log_Warning("%s: Child %d exited with error %d.\n", fn, child,
                  WEXITSTATUS(status));
      err = ECHILD;
      goto fail;
   }
   if (WIFSIGNALED(status)) {
      Log_Warning("%s: Child %d exited with signal %d.\n", fn, child,
                  WTERMSIG(status));
      err = ECHILD;
      goto fail;
   }

   for (;;) {
      int32 code;
      ssize_t n = read(fds[0], &code, sizeof code);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n == 0) {
         break;  /* closed on exec: the daemon runs */
      }
      err = n == (ssize_t)sizeof code ? code : (n < 0 ? errno : EIO);
      Log_Warning("%s: Child could not exec %s, read %d, error %u.\n", fn, path,
                  (int)n, err);
      goto fail;
   }

   close(fds[0]);
   free(localPath);
   PosixFreeList(localArgs);
   if (pidFd >= 0) {
      close(pidFd);
   }
   if ((flags & HOSTINFO_DAEMONIZE_EXIT) != 0) {
      exit(0);
   }
   return TRUE;

fail:
   if (fds[0] >= 0) {
      close(fds[0]);
   }
   if (fds[1] >= 0) {
      close(fds[1]);
   }
   free(localPath);
   PosixFreeList(localArgs);
   if (pidFd >= 0) {
      close(pidFd);
      if (Posix_Unlink(pidPath) != 0) {
         Log_Warning("%s: Unable to unlink %s: %u\n", fn, pidPath, errno);
      }
   }
   errno = err;
   return FALSE;
}
