/*
 * panicDefault.cpp --
 *
 *    The panic options, the steps a panic sequence is built from (debugger
 *    break, loop, core dump, the user message) and the library's default
 *    sequence.
 *
 *    The panic count is taken with an atomic fetch-add: two threads that
 *    panic at once cannot both run the first-panic sequence; the later one
 *    counts as a panic during a panic.
 */

#include <atomic>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "backtrace.h"
#include "log.h"
#include "msg.h"
#include "panic.h"
#include "panicInt.h"
#include "preference.h"
#include "productState.h"
#include "sig.h"
#include "str.h"
#include "userlock.h"
#include "util.h"
#include "vthread.h"

// Formatted panic text is cut to this size, terminator included, so at most 1023 characters
// survive.
#define PANIC_MESSAGE_SIZE 1024
#define PANIC_RESERVE_MAX_KB 20480u

static std::atomic<Bool> panicMsgEnabled{TRUE};
static std::atomic<Bool> panicCoreDump{TRUE};
// Not static like its neighbours, so code in other files can set or clear it, even while a panic
// is looping on it.
std::atomic<Bool> panicLoopOption{FALSE};
static std::atomic<int32> panicBreakOption{0};
static std::atomic<int32> panicCoreDumpFlags{0};
// Number of panics begun so far. It is never reset, so only one panic in the life of the process
// gets the full sequence.
static std::atomic<uint32> panicCount{0};
// Heap copy owned here; NULL until a note is first set.
static char *panicNote;

static struct {
   Bool attempted;
   void *addr;
   size_t len;
} panicReservation;


/*
 * Options.
 */

void
Panic_ReadOptions(void)
{
   // Overwrites whatever the setters stored earlier, so a setter has to run after this to have a
   // lasting effect.
   panicCoreDump = Config_ReadBool(TRUE, "coreDumpOnPanic");
   panicLoopOption = Config_ReadBool(FALSE, "panic.loopOnPanic");
   panicBreakOption = Config_ReadInt(0, "panic.breakOnPanic");
   panicCoreDumpFlags = Config_ReadInt(0, "coreDumpFlags");
}


void Panic_SetCoreDumpOnPanic(Bool dump) { panicCoreDump = dump; }
Bool Panic_GetCoreDumpOnPanic(void) { return panicCoreDump; }
void Panic_SetMsgEnabled(Bool enabled) { panicMsgEnabled = enabled; }
Bool Panic_IsMsgEnabled(void) { return panicMsgEnabled; }
void Panic_SetBreakOnPanic(int32 breakOption) { panicBreakOption = breakOption; }
int32 Panic_GetBreakOnPanic(void) { return panicBreakOption; }
Bool Panic_IsBreakForced(void) { return panicBreakOption > 1; }
void Panic_SetCoreDumpFlags(int32 flags) { panicCoreDumpFlags = flags; }
int32 Panic_GetCoreDumpFlags(void) { return panicCoreDumpFlags; }


void
Panic_SetNote(const char *note)
{
   char *old = panicNote;

   // The copy is made before the old note is freed, so passing the current note back in works.
   panicNote = Util_StrdupOrPanic(note);
   free(old);
}


// The pointer stays owned here and dies at the next Panic_SetNote; callers must not free or keep
// it.
const char *
Panic_GetNote(void)
{
   return panicNote;
}


/*
 * Steps.
 */

static void
PanicWriteStderr(const char *text, size_t len)
{
   // write() may accept only part of the text: if 30 of 100 bytes go out, the loop continues with
   // the other 70. An error ends it, so a closed stderr cannot hold up the panic.
   while (len > 0) {
      ssize_t n = write(STDERR_FILENO, text, len);

      if (n <= 0) {
         return;
      }
      text += n;
      len -= (size_t)n;
   }
}


void
Panic_BreakIfConfigured(void)
{
   // Read once so that both tests below see the same value.
   int32 option = panicBreakOption;

   if (option == 0) {
      return;
   }
   if (option == 1) {
      /* Only a debugger that intercepts the signal stops here. */
      struct sigaction ignore;
      struct sigaction old;

      memset(&ignore, 0, sizeof ignore);
      ignore.sa_handler = SIG_IGN;
      // The default action of SIGTRAP would kill the process, so it is ignored for the moment of
      // the kill and the previous handling is then restored.
      sigaction(SIGTRAP, &ignore, &old);
      kill(getpid(), SIGTRAP);
      sigaction(SIGTRAP, &old, NULL);
      return;
   }
   Log_Warning("Panic: breaking into debugger\n");
   __asm__ __volatile__("int3");
}


void
Panic_LoopIfConfigured(void)
{
   if (panicLoopOption) {
      char line[64];
      int len = Str_Snprintf(line, sizeof line, "Looping pid=%d\n", (int)getpid());

      PanicWriteStderr(line, len > 0 ? (size_t)len : 0);
      // The option is read again every second; clearing it, for instance from an attached
      // debugger, lets the panic carry on.
      while (panicLoopOption) {
         sleep(1);
      }
   }
}


void
Panic_ReserveCoreDumpSpace(void)
{
   uint32 kb;
   void *addr;

   if (panicReservation.attempted) {
      return;
   }
   // Set before the outcome is known, so a zero setting or a failed mmap is not tried again.
   panicReservation.attempted = TRUE;
   kb = (uint32)Config_ReadInt(0, "panic.addrSpaceReservedKB");
   if (kb == 0) {
      return;
   }
   // The comparison is unsigned: 30000 is cut to 20480, and so is -1, which the cast turned into
   // 4294967295.
   kb = MIN(kb, PANIC_RESERVE_MAX_KB);
   // PROT_NONE with MAP_NORESERVE claims addresses only, not memory.
   addr = mmap(NULL, (size_t)kb * 1024, PROT_NONE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
   if (addr == MAP_FAILED) {
      return;
   }
   panicReservation.addr = addr;
   panicReservation.len = (size_t)kb * 1024;
   Log_Info("Reserved virtual address space for CoreDump(addr:%p, size:%zuKB)\n", addr,
            (size_t)kb);
}


void
Panic_DumpCore(void)
{
   // Gives the reserved range back just before the dump, which can then use those addresses.
   // Clearing the pointer keeps a second call from unmapping a range that may by then belong to
   // something else.
   if (panicReservation.addr != NULL) {
      munmap(panicReservation.addr, panicReservation.len);
      panicReservation.addr = NULL;
      panicReservation.len = 0;
   }
   Sig_CoreDump();
}


void
Panic_PostUnrecoverableError(const char *fmt, ...)
{
   char text[PANIC_MESSAGE_SIZE];
   const char *logFile;
   va_list args;

   if (!panicMsgEnabled) {
      return;
   }
   va_start(args, fmt);
   Str_Vsnprintf(text, sizeof text, fmt, args);
   va_end(args);

   Msg_QueueFmt("@&!*@*@(msg.log.error.unrecoverable)%s%s unrecoverable error: (%s)\n%s",
                Msg_HasPending() ? "\n" : "", ProductState_NameOrDefault(),
                VThread_CurName(), text);
   logFile = Log_GetFileName();
   if (logFile != NULL) {
      Msg_QueueFmt("@&!*@*@(msg.panic.haveLog)A log file is available in \"%s\".  ",
                   logFile);
   }
   Msg_QueueStr("@&!*@*@(msg.panic.requestSupport.withoutLog)You can request support.  ");
   // Tests the lowest bit only: values 1 and 3 get the first text, 2 the second.
   if (ProductState_GetProduct() & 1) {
      Msg_QueueStr("@&!*@*@(msg.panic.requestSupport.sysgrab.windowsOrLinux)\n"
                   "To collect data to submit to Tessil support, choose \"Collect "
                   "Support Data\" from the Help menu.\nYou can also run the "
                   "\"sysgrab\" script in the Atelio folder directly.\n");
   } else {
      Msg_QueueStr("@&!*@*@(msg.panic.requestSupport.sysgrab.other)\n"
                   "To collect data to submit to Tessil technical support, run "
                   "\"sysgrab\".\n");
   }
   Msg_RunPreErrorHook();
   Msg_PostFmt(3, "@&!*@*@(msg.panic.response)We will respond on the basis of your "
                  "support entitlement.\n");
}


/*
 * The default sequence.
 */

void
Panic_DefaultPanic(const char *fmt, va_list args)
{
   char buf[PANIC_MESSAGE_SIZE];
   va_list copy;
   uint32 count;

   // Formatting consumes a va_list, so each use works on its own copy.
   va_copy(copy, args);
   MXUser_SetInPanic(fmt, copy);
   va_end(copy);

   /* Every panic, a nested one too, shows its own message first. */
   va_copy(copy, args);
   Str_Vsnprintf(buf, sizeof buf, fmt, copy);
   va_end(copy);
   PanicWriteStderr(buf, strlen(buf));

   // fetch_add returns the count before the increment: the first panic sees 0, one raised during
   // it sees 1, further ones 2 and up.
   count = panicCount.fetch_add(1);
   if (count == 0) {
      Log_FlushAllOutputs();
      Log_Info("PANIC: %s", buf);
      Util_Backtrace(0);
      // The dump comes before the loop and the user message, so trouble in either cannot cost the
      // core.
      if (panicCoreDump) {
         Panic_DumpCore();
      }
      Panic_LoopIfConfigured();
      // The text is already formatted; passing it through "%s" keeps any percent sign in it from
      // being read as a conversion.
      Panic_PostUnrecoverableError("%s", buf);
      Log_Info("Exiting\n");
      Util_FastExit(-1);
   }
   // Only the second panic still logs. If logging itself panics, the third skips this block,
   // writes to stderr and exits, which ends the recursion.
   if (count == 1) {
      Log_Info("PANIC: %s", buf);
      Log_Info("Panic loop\n");
   }

   static const char loop[] = "Panic loop\n";
   PanicWriteStderr(loop, sizeof loop - 1);
   Util_FastExit(1);
}


void
Panic_PanicV(const char *fmt, va_list args)
{
   Panic_DefaultPanic(fmt, args);
}


void
Util_FastExit(int status)
{
   // Skips atexit handlers and stdio flushing, which could hang or fail in a panicking process. A
   // status of -1 reaches the parent as 255.
   _exit(status);
}


void
Util_Exit(int status)
{
   // Unlike Util_FastExit, runs the atexit handlers and flushes stdio, so it suits an orderly end.
   exit(status);
}
