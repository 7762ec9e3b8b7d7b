/*
 * sigCore.cpp --
 *
 *    Core dumps on request. A forked child aborts itself so that the
 *    parent goes on; the parent then works out from the kernel's
 *    core_pattern and core_uses_pid where the core file went. Regions
 *    registered beforehand are unmapped in the child (or replaced by
 *    private copies, so that their content is in the core).
 */

#include <errno.h>
#include <glob.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "err.h"
#include "hashTable.h"
#include "hostinfo.h"
#include "log.h"
#include "sig.h"
#include "sigInt.h"
#include "str.h"
#include "unicode.h"
#include "userlock.h"
#include "util.h"
#include "vm_assert.h"

#define SIG_PAGE_SIZE 4096
#define SIG_CORE_REGIONS_RANK 0xFF000000u
// One poll a second with no sleep after the last gives the child about 120 seconds to finish its
// dump.
#define SIG_CORE_WAIT_POLLS 121
#define SIG_CORE_NAME_SIZE 4196
// Limits only what the pattern expands to. The working directory put before a relative pattern
// does not count against it.
#define SIG_CORE_EXPANSION 64

static HashTable *sigCoreRegions;
static MXUserExclLock *sigCoreRegionsLock;
static Bool sigAllowSetuidCoreDump;
// Holds a page's content while the mapping underneath is replaced. It is static, so the child
// needs no allocation for it.
static uint8 sigScratchPage[SIG_PAGE_SIZE] __attribute__((aligned(SIG_PAGE_SIZE)));


void
SigCoreRegionsInit(void)
{
   sigCoreRegions = HashTable_Alloc(4096, HashTableKeyInt, NULL);
   sigCoreRegionsLock = MXUser_CreateExclLock("coreDumpRegions", SIG_CORE_REGIONS_RANK);
}


// Clearing the pointers turns later registrations into no-ops and makes a child skip the region
// walk.
void
SigCoreRegionsExit(void)
{
   if (sigCoreRegions != NULL) {
      MXUser_DestroyExclLock(sigCoreRegionsLock);
      HashTable_Free(sigCoreRegions);
      sigCoreRegions = NULL;
      sigCoreRegionsLock = NULL;
   }
}


// Packs the region into one table value: the length rounded up to whole pages, with bit 0 free to
// mean "copy instead of unmap". A len of 5000 is stored as 8192 to unmap or 8193 to copy. The
// address is the key, so registering it again replaces the earlier entry, and removal looks at
// neither len nor unmap.
void
Sig_RegisterCoreDumpRegion(Bool add, Bool unmap, void *addr, size_t len)
{
   if (sigCoreRegions == NULL) {
      return;
   }
   MXUser_AcquireExclLock(sigCoreRegionsLock);
   if (add) {
      uintptr_t value = ((len + SIG_PAGE_SIZE - 1) & ~(uintptr_t)(SIG_PAGE_SIZE - 1)) |
                        (unmap ? 0 : 1);
      HashTable_ReplaceOrInsert(sigCoreRegions, addr, (void *)value);
   } else {
      HashTable_Delete(sigCoreRegions, addr);
   }
   MXUser_ReleaseExclLock(sigCoreRegionsLock);
}


void
Sig_AllowSetuidCoreDump(void)
{
   sigAllowSetuidCoreDump = TRUE;
}


/* In the child: unmap or privately copy every registered region. */
static int
SigApplyRegion(const void *key, void *value, void *clientData)
{
   // Undoes the packing of Sig_RegisterCoreDumpRegion: bit 0 is the copy flag, the rest is the
   // page-rounded length.
   uint8 *addr = (uint8 *)key;
   uintptr_t v = (uintptr_t)value;
   size_t len = v & ~(uintptr_t)1;

   UNUSED_PARAM(clientData);
   if ((v & 1) == 0) {
      munmap(addr, len);
      return 0;
   }
   // MAP_FIXED discards the old page at the same address, so its bytes must be saved first and
   // written back afterwards. Going page by page keeps the buffer at one page whatever the
   // region's size.
   for (size_t off = 0; off < len; off += SIG_PAGE_SIZE) {
      memcpy(sigScratchPage, addr + off, SIG_PAGE_SIZE);
      if (mmap(addr + off, SIG_PAGE_SIZE, PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
         memcpy(addr + off, sigScratchPage, SIG_PAGE_SIZE);
      }
   }
   return 0;
}


// Runs only in the forked child and does not return. Regions are handled first, then user ids, and
// the signal setup comes last, just before the abort.
NORETURN static void
SigCoreDumpChild(void)
{
   struct sigaction dfl;
   sigset_t set;
   // Must be read before seteuid below changes it; the setresuid call needs the original value.
   uid_t euid = geteuid();

   if (sigCoreRegions != NULL) {
      HashTable_ForEach(sigCoreRegions, SigApplyRegion, NULL);
   }
   if (seteuid(getuid()) != 0) {
      /* Staying privileged only means the core may not be written. */
   }
   // The kernel clears the dumpable flag for processes that changed privilege. It is set again
   // only when all three ids were moved to the original effective user and setuid(0) then fails,
   // which shows that root cannot be regained. With an original effective id of 0, setuid(0)
   // succeeds and the flag stays as it is. The prctl has to follow the id changes, because
   // changing the effective id resets the flag.
   if (sigAllowSetuidCoreDump && prctl(PR_GET_DUMPABLE) == 0) {
      if (setresuid(euid, euid, euid) == 0 && setuid(0) != 0) {
         prctl(PR_SET_DUMPABLE, 1);
      }
   }

   // The child inherits the parent's handlers. Only the default action of SIGABRT ends the process
   // with a core.
   memset(&dfl, 0, sizeof dfl);
   dfl.sa_handler = SIG_DFL;
   if (sigaction(SIGABRT, &dfl, NULL) != 0) {
      Log_Warning("SIG sigaction failed on signal %d: %s\n", SIGABRT,
                  Err_ErrnoToString(errno));
      NOT_IMPLEMENTED();
   }
   // The signal mask is inherited too. A blocked SIGABRT would merely stay pending, and control
   // would run on to NOT_REACHED.
   sigemptyset(&set);
   sigaddset(&set, SIGABRT);
   pthread_sigmask(SIG_UNBLOCK, &set, NULL);
   pthread_kill(pthread_self(), SIGABRT);
   NOT_REACHED();
}


pid_t
SigDumpCoreThroughChild(void)
{
   struct rlimit rl;
   sigset_t prof;
   sigset_t old;
   pid_t pid;

   if (getrlimit(RLIMIT_CORE, &rl) == 0) {
      // Only a soft limit of zero gives up before forking. Any other value goes on, and so does a
      // failed getrlimit, since the limit is then merely unknown.
      if (rl.rlim_cur == 0) {
         Log_Warning("\nThe core dump limit is set to ZERO; no core dump should be "
                     "expected\n");
         return -1;
      }
      if (rl.rlim_cur == RLIM_INFINITY) {
         Log_Info("\nAttempting a core dump using %s size limit\n", "an unlimited");
      } else {
         char text[64];

         Str_Snprintf(text, sizeof text, "a %lu KB", (unsigned long)(rl.rlim_cur / 1024));
         Log_Info("\nAttempting a core dump using %s size limit\n", text);
      }
   } else {
      Log_Info("\nAttempting a core dump using an unknown size limit: %s\n",
               Err_ErrnoToString(errno));
   }

   // A profiling signal that arrives during fork makes the kernel restart the call, so in a large
   // process with a fast timer fork might never finish. Blocking SIGPROF around it prevents that.
   sigemptyset(&prof);
   sigaddset(&prof, SIGPROF);
   if (pthread_sigmask(SIG_BLOCK, &prof, &old) != 0) {
      Log_Info("SIG pthread_sigmask failed: %s\n", Err_ErrnoToString(errno));
      NOT_IMPLEMENTED();
   }
   pid = fork();
   // SigCoreDumpChild never returns, so everything below runs in the parent alone.
   if (pid == 0) {
      SigCoreDumpChild();
   }
   // Restored before pid is checked, so a failed fork also leaves the caller's mask as it was.
   if (pthread_sigmask(SIG_SETMASK, &old, NULL) != 0) {
      Log_Info("SIG pthread_sigmask failed: %s\n", Err_ErrnoToString(errno));
      NOT_IMPLEMENTED();
   }
   if (pid < 0) {
      Log_Warning("Fork failed: %s\n", Err_ErrnoToString(errno));
      return -1;
   }

   for (int polls = 1; polls <= SIG_CORE_WAIT_POLLS; polls++) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);

      if (r == pid) {
         // The status carries the signal number and a core flag: 0x86 is signal 6 with a core, 0x6
         // the same signal without one, which counts as failure.
         if (WCOREDUMP(status)) {
            Log_Warning("Core dumped.\n");
            return pid;
         }
         Log_Warning("Child process %d failed to dump core (status %#x).\n", (int)pid,
                     (unsigned)status);
         return -1;
      }
      if (r < 0) {
         Log_Warning("Failed to wait for child process %d: %s.\n", (int)pid,
                     Err_ErrnoToString(errno));
         return -1;
      }
      if (r != 0) {
         Log_Warning("Wait for child process %d returned %d.\n", (int)pid, (int)r);
         return -1;
      }
      // The first ten polls stay quiet, so a dump done within about ten seconds logs no waiting
      // messages.
      if (polls >= 11) {
         Log_Warning("Waiting (waitpid returned %d, status: %#x) for child process %d "
                     "to dump core...\n", (int)r, (unsigned)status, (int)pid);
      }
      if (polls < SIG_CORE_WAIT_POLLS) {
         sleep(1);
      }
   }
   Log_Warning("Timed out waiting for child process %d.\n", (int)pid);
   return -1;
}


/* Reads at most max bytes of a small /proc file; FALSE when unreadable. */
static Bool
SigReadProcFile(const char *path, size_t max, std::string *text)
{
   char buf[128];
   FILE *f = fopen(path, "r");
   size_t n;

   if (f == NULL) {
      return FALSE;
   }
   n = fread(buf, 1, MIN(max, sizeof buf), f);
   fclose(f);
   // fread does not terminate the buffer, so the length is passed along. An empty file gives an
   // empty string and still TRUE.
   text->assign(buf, n);
   return TRUE;
}


// Mirrors the kernel's naming rules in the parent, whose working directory and real ids the child
// shared at the fork. With pid 1234, "core.%p" in /tmp gives "/tmp/core.1234". The caller frees
// the result with free().
char *
SigGetCoreFileName(pid_t pid)
{
   std::string usesPid;
   std::string pattern;
   std::string name;
   Bool appendPid = FALSE;
   Bool sawPid = FALSE;
   size_t expanded = 0;
   char pidText[24];

   Str_Snprintf(pidText, sizeof pidText, "%d", (int)pid);

   if (SigReadProcFile("/proc/sys/kernel/core_uses_pid", 32, &usesPid)) {
      std::string digits = usesPid;
      char *end = NULL;
      long v;

      while (!digits.empty() && digits.back() == '\n') {
         digits.pop_back();
      }
      // strtol reports overflow only through errno, so it is cleared first. Empty text needs its
      // own test, because strtol would return 0 with end on the terminator.
      errno = 0;
      v = strtol(digits.c_str(), &end, 10);
      appendPid = !digits.empty() && errno == 0 && *end == '\0' && v != 0;
   }

   if (!SigReadProcFile("/proc/sys/kernel/core_pattern", 66, &pattern)) {
      pattern = "core";
   }
   if (!pattern.empty() && pattern.back() == '\n') {
      pattern.pop_back();
   }
   // With a leading '|' the kernel feeds the core to a program instead of a file, so the plain
   // name "core" is only a guess.
   if (!pattern.empty() && pattern[0] == '|') {
      Log_Info("Core dump pipes to process %s, core file unreliable\n",
               pattern.c_str() + 1);
      pattern = "core";
   }

   if (pattern.empty() || pattern[0] != '/') {
      char cwd[SIG_CORE_NAME_SIZE];

      if (getcwd(cwd, sizeof cwd) != NULL && strlen(cwd) + 1 < sizeof cwd) {
         name = cwd;
      }
      name += "/";
   }

   for (size_t i = 0; i < pattern.size() && expanded < SIG_CORE_EXPANSION; i++) {
      std::string piece;

      if (pattern[i] != '%') {
         piece = pattern[i];
      } else if (i + 1 == pattern.size()) {
         // A lone '%' at the end is dropped; this break leaves the for loop.
         break;
      } else {
         switch (pattern[++i]) {
         case '%':
            piece = "%";
            break;
         case 'p':
            piece = pidText;
            sawPid = TRUE;
            break;
         case 'u':
            piece = std::to_string(getuid());
            break;
         case 'g':
            piece = std::to_string(getgid());
            break;
         case 's':
            // The number of SIGABRT on Linux, the signal the child raises on itself.
            piece = "6";
            break;
         case 'h': {
            char host[256] = "";

            if (gethostname(host, sizeof host - 1) == 0) {
               piece = host;
            } else {
               piece = "*";
            }
            break;
         }
         case 'e':
         case 't':
            // The program name and dump time are not worked out here; the wildcard leaves them to
            // the glob below.
            piece = "*";
            break;
         default:
            break;
         }
      }
      // Cuts the piece to the room left: with 60 characters used, a piece of 10 adds only its
      // first 4.
      piece = piece.substr(0, SIG_CORE_EXPANSION - expanded);
      expanded += piece.size();
      name += piece;
   }
   // A %p in the pattern already names the process, so the suffix is left off. Unlike a piece, it
   // is added whole or not at all.
   if (appendPid && !sawPid) {
      std::string suffix = std::string(".") + pidText;

      if (expanded + suffix.size() <= SIG_CORE_EXPANSION) {
         name += suffix;
      }
   }

   // GLOB_NOCHECK returns the pattern itself when nothing matches, so the name then keeps its '*'.
   // Several matches leave the choice open and give NULL. The match is copied before globfree
   // releases it.
   if (name.find('*') != std::string::npos) {
      glob_t g;
      int rc = glob(name.c_str(), GLOB_NOCHECK, NULL, &g);

      if (rc == 0) {
         std::string match = g.gl_pathc == 1 ? g.gl_pathv[0] : std::string();

         globfree(&g);
         if (match.empty()) {
            return NULL;
         }
         name = match;
      }
   }
   return Unicode_AllocWithLength(name.c_str(), -1, STRING_ENCODING_DEFAULT);
}


void
Sig_CoreDump(void)
{
   pid_t pid = SigDumpCoreThroughChild();
   char *name;

   if (pid == -1) {
      return;
   }
   name = SigGetCoreFileName(pid);
   if (name != NULL) {
      Log_Warning("A core file is available in \"%s\"\n", name);
      free(name);
   } else {
      Log_Info("%s: SigGetCoreFileName failure", "Sig_CoreDump");
   }
}
