/*
 * sig.cpp --
 *
 *    The dispatcher, the signal table and the fatal-signal handler.
 *
 *    Every handled signal reaches SigDispatch, which acts on the kind kept
 *    in the table. Queued signals travel as their siginfo records through
 *    a non-blocking pipe whose read end is a poll callback, so that their
 *    callbacks run in the poll loop and not in the handler; one callback
 *    per signal number runs at a time, later instances wait in the pipe.
 *    Kinds change only with all signals blocked.
 */

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include "err.h"
#include "hostinfo.h"
#include "id.h"
#include "backtrace.h"
#include "log.h"
#include "pollLoop.h"
#include "preference.h"
#include "sig.h"
#include "sigInt.h"
#include "vm_assert.h"
#include "vthread.h"

// The state of one signal number. Sig_Init fills in kind and prev, Sig_SetCallback changes kind,
// chain, callback and clientData together, and inDelivery passes between SigPipeReader, which sets
// it, and Sig_Continue, which clears it.
struct SigEntry {
   uint32 kind;
   uint8 inDelivery;       /* a queued callback for this signal is running */
   uint8 chain;
   uint8 prevSiginfo;      /* the previous handler took extended information */
   SigCallbackFunc callback;
   void *clientData;
   struct sigaction prev;
};

// Indexed directly by signal number, so slot 0 stays unused.
static SigEntry sigTable[SIG_NUM_SIGNALS + 1];
static std::atomic<Bool> sigInitialized{FALSE};
// SigQueue writes to [1] inside the handler and SigPipeReader reads from [0] in the poll loop;
// both are -1 while no pipe exists.
static int sigPipe[2] = {-1, -1};
// Counts entries into SigFatal across all threads; it goes back to 0 only when a terminal request
// returns from its default action.
static std::atomic<int> sigFatalEntries{0};
/* The last fatal signal's machine context, for debuggers and core dumps. */
static ucontext_t sigSavedContext;
// Armed per thread and used once: SigDispatch clears it before jumping, so a second fault takes
// the normal path unless the point is set again.
static thread_local sigjmp_buf *sigRecoveryPoint;

static const int sigFatalSignals[] = {
   SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV,
   SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGTSTP, SIGURG, SIGXCPU, SIGXFSZ,
   SIGVTALRM, SIGIO,
};
// These start as SIG_IGNORED but still get SigDispatch as handler, so Sig_SetCallback can activate
// them by changing the table alone.
static const int sigIgnoredSignals[] = {SIGCHLD, SIGWINCH};
static const int sigSystemIgnored[] = {SIGPIPE, SIGTTIN, SIGTTOU};
/* Blocked in every thread but the main thread. */
static const int sigThreadBlocked[] = {
   SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGTSTP, SIGURG, SIGIO,
};

static void SigDispatch(int s, siginfo_t *info, void *context);
static void SigPipeReader(void *clientData);


static inline Bool
SigIsSynchronous(int s)
{
   return s == SIGILL || s == SIGABRT || s == SIGBUS || s == SIGSEGV;
}


/* The signals that end the process or stop it by their default action. */
static inline Bool
SigIsTerminalRequest(int s)
{
   return s == SIGHUP || s == SIGINT || s == SIGTERM || s == SIGTSTP;
}


static void
SigActionOrDie(int s, const struct sigaction *act, struct sigaction *old)
{
   if (sigaction(s, act, old) != 0) {
      Log_Warning("SIG sigaction failed on signal %d: %s\n", s, Err_ErrnoToString(errno));
      NOT_IMPLEMENTED();
   }
}


// Writer and reader both take the record length from here and must agree on it. On the hypervisor
// kernel a record is just the signal number, elsewhere the whole siginfo_t.
static size_t
SigRecordSize(void)
{
   return HostType_IsHypervisorKernel() ? sizeof(int) : sizeof(siginfo_t);
}


Bool
Sig_Init(void)
{
   sigset_t all;
   sigset_t old;
   struct sigaction act;

   if (sigInitialized.load()) {
      Log_Info("Sig_Init already initialized \n");
      return TRUE;
   }

   // Nothing may be handled on this thread while the table and pipe are half built: a handler is
   // installed before its kind is stored, and the pipe is created last.
   sigfillset(&all);
   pthread_sigmask(SIG_SETMASK, &all, &old);

   memset(&act, 0, sizeof act);
   sigfillset(&act.sa_mask);
   // These three stay deliverable while a handler runs, because a fault raised while its signal is
   // blocked makes the kernel end the process at once. Left open, a fault inside the handler
   // reaches SigDispatch again and can be counted by SigFatal.
   sigdelset(&act.sa_mask, SIGILL);
   sigdelset(&act.sa_mask, SIGBUS);
   sigdelset(&act.sa_mask, SIGSEGV);

   for (int s : sigFatalSignals) {
      SigEntry *e = &sigTable[s];

      act.sa_sigaction = SigDispatch;
      // SA_NODEFER does for the signal itself what the mask does for the others: a SIGSEGV inside
      // the SIGSEGV handler is delivered. SIGABRT counts as synchronous but remains blocked during
      // its own handler.
      act.sa_flags = SA_SIGINFO | SA_RESTART | (SigIsSynchronous(s) && s != SIGABRT
                                                   ? SA_NODEFER : 0);
      SigActionOrDie(s, &act, &e->prev);
      e->prevSiginfo = (e->prev.sa_flags & SA_SIGINFO) != 0;
      e->kind = SIG_FATAL;
   }
   for (int s : sigIgnoredSignals) {
      SigEntry *e = &sigTable[s];

      act.sa_sigaction = SigDispatch;
      act.sa_flags = SA_SIGINFO | SA_RESTART;
      SigActionOrDie(s, &act, &e->prev);
      e->prevSiginfo = (e->prev.sa_flags & SA_SIGINFO) != 0;
      e->kind = SIG_IGNORED;
   }
   for (int s : sigSystemIgnored) {
      struct sigaction ign = act;

      ign.sa_handler = SIG_IGN;
      ign.sa_flags = SA_RESTART;
      SigActionOrDie(s, &ign, &sigTable[s].prev);
   }

   // Both ends are non-blocking: the write end so that a full pipe cannot stall a signal handler,
   // the read end so that a wakeup without data cannot stall the poll loop.
   if (pipe(sigPipe) != 0 || fcntl(sigPipe[0], F_SETFL, O_NONBLOCK) != 0 ||
       fcntl(sigPipe[1], F_SETFL, O_NONBLOCK) != 0) {
      NOT_IMPLEMENTED();
   }
   pthread_sigmask(SIG_SETMASK, &old, NULL);

   Poll_AddCallback(0xF, POLL_FLAG_PERIODIC | POLL_FLAG_READ, SigPipeReader, NULL,
                    POLL_DEVICE, sigPipe[0], NULL);
   if (!Config_ReadBool(FALSE, "signal.dontUnmap")) {
      SigCoreRegionsInit();
   }
   sigInitialized.store(TRUE);
   return TRUE;
}


void
Sig_Exit(void)
{
   if (!sigInitialized.load()) {
      return;
   }
   // The callback is removed before the descriptors are closed, so that the poll loop does not
   // watch a closed or reused descriptor.
   Poll_RemoveCallback(0xF, POLL_FLAG_PERIODIC | POLL_FLAG_READ, SigPipeReader, NULL,
                       POLL_DEVICE);
   close(sigPipe[0]);
   close(sigPipe[1]);
   sigPipe[0] = sigPipe[1] = -1;
   SigCoreRegionsExit();
   sigInitialized.store(FALSE);
}


// Meant for threads other than the main one, after Sig_Init; earlier calls do nothing. The set is
// added to the thread's existing mask, so signals already blocked stay blocked.
void
Sig_ThreadInit(void)
{
   sigset_t set;

   if (!sigInitialized.load()) {
      return;
   }
   sigemptyset(&set);
   for (int s : sigThreadBlocked) {
      sigaddset(&set, s);
   }
   pthread_sigmask(SIG_BLOCK, &set, NULL);
}


// The frame that called sigsetjmp must still be active when a fault arrives. NULL disarms the
// point, and synchronous signals then follow their table entry.
void
Sig_SetRecoveryPoint(sigjmp_buf *target)
{
   sigRecoveryPoint = target;
}


/*
 * Kinds.
 */

void
Sig_SetCallback(int s, uint32 kindAndFlags, SigCallbackFunc callback, void *clientData)
{
   uint32 kind = kindAndFlags & ~(uint32)SIG_CHAIN;
   Bool chain = (kindAndFlags & SIG_CHAIN) != 0;
   SigEntry *e;
   sigset_t all;
   sigset_t old;

   VERIFY(s >= 1 && s <= SIG_NUM_SIGNALS);
   e = &sigTable[s];
   if (chain && !(e->prev.sa_flags & SA_SIGINFO) && e->prev.sa_handler != SIG_DFL &&
       e->prev.sa_handler != SIG_IGN) {
      VERIFY(FALSE);   /* a plain previous handler cannot be chained */
   }
   // An active kind has to return to SIG_FATAL before it can become another one. For example,
   // SIGCHLD starts as SIG_IGNORED and may become SIG_QUEUED, but going from there to
   // SIG_IMMEDIATE takes a SIG_FATAL call in between.
   if (kind == SIG_FATAL) {
      if (e->kind != SIG_QUEUED && e->kind != SIG_IMMEDIATE) {
         NOT_REACHED();
      }
      callback = NULL;
      clientData = NULL;
   } else {
      VERIFY_BUG(5516, e->kind == SIG_FATAL || e->kind == SIG_IGNORED);
      VERIFY(kind != SIG_UNUSED);
      VERIFY(kind == SIG_QUEUED || kind == SIG_IMMEDIATE || kind == SIG_IGNORED);
   }

   // The four fields change as a unit for this thread; otherwise a signal arriving between the
   // stores could pair the new kind with the old callback or client data.
   sigfillset(&all);
   pthread_sigmask(SIG_SETMASK, &all, &old);
   e->kind = kind;
   e->callback = callback;
   e->chain = chain;
   e->clientData = clientData;
   pthread_sigmask(SIG_SETMASK, &old, NULL);
}


// A queued callback must lead to this call, at once or later, when it is done with the signal.
// Until then SigPipeReader keeps putting further instances back into the pipe.
void
Sig_Continue(int s)
{
   VERIFY(s >= 1 && s <= SIG_NUM_SIGNALS);
   sigTable[s].inDelivery = FALSE;
}


void
Sig_IgnoreCallback(int s, siginfo_t *info, ucontext_t *context, void *label)
{
   UNUSED_PARAM(info);
   UNUSED_PARAM(context);
   if (label != NULL) {
      Log_Warning("Ignored signal %d -- tid %lu (%s).\n", s,
                  (unsigned long)VThread_HostThreadID(), (const char *)label);
   } else {
      Log_Warning("Ignored signal %d -- tid %lu.\n", s,
                  (unsigned long)VThread_HostThreadID());
   }
   Sig_Continue(s);
}


void
Sig_GetContextRegisters(const ucontext_t *context, uintptr_t *ip, uintptr_t *fp,
                        uintptr_t *sp)
{
   const greg_t *regs = context->uc_mcontext.gregs;

   *ip = (uintptr_t)regs[REG_RIP];
   *fp = (uintptr_t)regs[REG_RBP];
   *sp = (uintptr_t)regs[REG_RSP];
}


/*
 * Queued signals.
 */

static void
SigQueue(int s, siginfo_t *info)
{
   size_t size = SigRecordSize();
   const void *record = size == sizeof(int) ? (const void *)&s : (const void *)info;
   // A record is far smaller than PIPE_BUF, so the write is all or nothing and records from
   // several threads do not mix. When the pipe is full the signal is logged and lost.
   ssize_t n = write(sigPipe[1], record, size);

   if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Log_Warning("Too many signals queued, this shouldn't happen\n");
   } else if (n != (ssize_t)size) {
      Log_Warning("Could not queue signal %d (error %d)\n", s, n < 0 ? errno : 0);
   }
}


static void
SigPipeReader(void *clientData)
{
   size_t size = SigRecordSize();
   siginfo_t info;
   ssize_t n;
   int s;
   SigEntry *e;

   UNUSED_PARAM(clientData);
   memset(&info, 0, sizeof info);
   // Takes one record per call; any others keep the pipe readable and are handled on later passes
   // of the poll loop.
   n = read(sigPipe[0], &info, size);
   if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return;
   }
   if (n != (ssize_t)size) {
      Log_Warning("Could not read siginfo: %d\n", errno);
      NOT_IMPLEMENTED();
   }
   if (size == sizeof(int)) {
      // Only the number travelled through the pipe, so a minimal siginfo is rebuilt around it,
      // with the remaining fields zero.
      s = *(int *)&info;
      memset(&info, 0, sizeof info);
      info.si_signo = s;
      info.si_errno = 0;
      info.si_code = -128;
   }
   s = info.si_signo;
   if (s < 1 || s > SIG_NUM_SIGNALS) {
      return;
   }

   e = &sigTable[s];
   // The kind may have gone back to SIG_FATAL after the record was queued. Its callback is gone by
   // then, so the record is dropped instead of being treated as fatal.
   if (e->kind == SIG_FATAL) {
      Log_Warning("Dropping unhandled signal %d.\n", s);
   } else if (!e->inDelivery) {
      // Set before the call, since the callback may itself call Sig_Continue, as
      // Sig_IgnoreCallback does; setting it afterwards would leave the signal held back for good.
      // The context argument is NULL because the interrupted context is no longer available in the
      // poll loop.
      e->inDelivery = TRUE;
      if (e->callback != NULL) {
         e->callback(s, &info, NULL, e->clientData);
      } else {
         e->inDelivery = FALSE;
      }
   } else if (write(sigPipe[1], &info, size) != (ssize_t)size) {
      Log_Warning("Could not queue signal %d (error %d)\n", s, errno);
   }
}


/*
 * The dispatcher and the fatal-signal handler.
 */

static void
SigCallPrevious(SigEntry *e, int s, siginfo_t *info, void *context)
{
   // sa_handler and sa_sigaction share storage on Linux, so this test covers both forms of
   // handler. With a default or ignored previous action, chaining does nothing.
   if (e->prev.sa_handler == SIG_DFL || e->prev.sa_handler == SIG_IGN) {
      return;
   }
   if (e->prev.sa_flags & SA_SIGINFO) {
      e->prev.sa_sigaction(s, info, context);
   } else {
      e->prev.sa_handler(s);
   }
}


static void
SigLogMachineState(int s, siginfo_t *info, const ucontext_t *uc)
{
   const greg_t *r = uc->uc_mcontext.gregs;
   const uint64 *sp = (const uint64 *)r[REG_RSP];

   Log_FlushAllOutputs();
   if (SigIsSynchronous(s)) {
      Log_Warning("Caught signal %d -- tid %lu (addr %p)\n", s,
                  (unsigned long)VThread_HostThreadID(), info->si_addr);
   } else {
      Log_Warning("Caught signal %d -- tid %lu\n", s,
                  (unsigned long)VThread_HostThreadID());
   }
   Log_Info("SIGNAL: rip 0x%lx rsp 0x%lx rbp 0x%lx\n", (unsigned long)r[REG_RIP],
            (unsigned long)r[REG_RSP], (unsigned long)r[REG_RBP]);
   Log_Info("SIGNAL: rax 0x%lx rbx 0x%lx rcx 0x%lx rdx 0x%lx rsi 0x%lx rdi 0x%lx\n",
            (unsigned long)r[REG_RAX], (unsigned long)r[REG_RBX],
            (unsigned long)r[REG_RCX], (unsigned long)r[REG_RDX],
            (unsigned long)r[REG_RSI], (unsigned long)r[REG_RDI]);
   Log_Info("        r8 0x%lx r9 0x%lx r10 0x%lx r11 0x%lx r12 0x%lx r13 0x%lx "
            "r14 0x%lx r15 0x%lx\n",
            (unsigned long)r[REG_R8], (unsigned long)r[REG_R9],
            (unsigned long)r[REG_R10], (unsigned long)r[REG_R11],
            (unsigned long)r[REG_R12], (unsigned long)r[REG_R13],
            (unsigned long)r[REG_R14], (unsigned long)r[REG_R15]);
   // Prints 16 words (128 bytes) upwards from the interrupted stack pointer, two per line. A bad
   // stack pointer can fault here, which is why the registers are logged first.
   for (int i = 0; i < 16; i += 2) {
      Log_Info("SIGNAL: stack %p : 0x%016lx 0x%016lx\n", (const void *)&sp[i],
               (unsigned long)sp[i], (unsigned long)sp[i + 1]);
   }
   Util_Backtrace(0);
}


/* Lets the default action of a terminal request take effect. */
static void
SigDefaultAction(int s)
{
   struct sigaction dfl;
   struct sigaction old;
   sigset_t set;
   sigset_t oldMask;

   memset(&dfl, 0, sizeof dfl);
   dfl.sa_handler = SIG_DFL;
   SigActionOrDie(s, &dfl, &old);
   // The signal is blocked while its own handler runs, so this only makes it pending; the unblock
   // below delivers it with the default action. SIGTERM ends the process there, while SIGTSTP
   // stops it and execution goes on after SIGCONT, when mask and handler are put back.
   pthread_kill(pthread_self(), s);
   sigemptyset(&set);
   sigaddset(&set, s);
   pthread_sigmask(SIG_UNBLOCK, &set, &oldMask);
   /* Still here: the signal stopped the process, which has continued. */
   pthread_sigmask(SIG_SETMASK, &oldMask, NULL);
   SigActionOrDie(s, &old, NULL);
}


static void
SigFatal(int s, siginfo_t *info, void *context)
{
   const ucontext_t *uc = (const ucontext_t *)context;
   Bool leftRoot = FALSE;
   int entries;

   // With an effective root id but another real user, root is given up before any logging or panic
   // work. Only the path that survives a terminal request takes it back.
   if (geteuid() == 0 && getuid() != 0) {
      Id_LeaveSuperUser(getuid());
      leftRoot = TRUE;
   }

   // The first entry does the full handling, a second one panics with the loop message, and a
   // third, such as a fault within that panic, leaves through _exit without running exit handlers.
   entries = sigFatalEntries.fetch_add(1) + 1;
   if (entries == 2) {
      Panic("Loop on signal %d.\n", s);
   } else if (entries > 2) {
      _exit(1);
   }

   if (uc != NULL) {
      sigSavedContext = *uc;
   }

   if (SigIsTerminalRequest(s)) {
      Log_Warning("Caught signal %d -- tid %lu (eip 0x%08lx)\n", s,
                  (unsigned long)VThread_HostThreadID(),
                  uc != NULL ? (unsigned long)uc->uc_mcontext.gregs[REG_RIP] : 0UL);
      SigDefaultAction(s);
      if (leftRoot) {
         Id_EnterSuperUser();
      }
      // The process was stopped and continued, so the next fatal signal must count as a first
      // entry again.
      sigFatalEntries.store(0);
      return;
   }

   if (uc != NULL) {
      SigLogMachineState(s, info, uc);
   }
   {
      sigset_t mask;

      sigemptyset(&mask);
      sigaddset(&mask, SIGVTALRM);
      sigaddset(&mask, SIGPROF);
      // This replaces the handler's nearly full mask: all signals except these two can be
      // delivered again, including ones that became pending meanwhile, before Panic runs.
      pthread_sigmask(SIG_SETMASK, &mask, NULL);
   }
   Panic("Unexpected signal: %d.\n", s);
}


static void
SigDispatch(int s, siginfo_t *info, void *context)
{
   // The handler may interrupt code between a failed call and its look at errno, and the logging
   // and pipe writes here can change it.
   int savedErrno = errno;
   SigEntry *e = &sigTable[s];

   VThread_NoteSignalHandler(TRUE);

   if (SigIsSynchronous(s) && sigRecoveryPoint != NULL) {
      sigjmp_buf *target = sigRecoveryPoint;

      sigRecoveryPoint = NULL;
      // The jump skips the normal return from the handler, which would have restored the
      // interrupted mask, so that is done by hand, as is the handler note. sigsetjmp then returns
      // the signal number.
      pthread_sigmask(SIG_SETMASK, &((ucontext_t *)context)->uc_sigmask, NULL);
      VThread_NoteSignalHandler(FALSE);
      siglongjmp(*target, s);
   }

   switch (e->kind) {
   case SIG_FATAL:
      // With chaining, the previous handler takes the place of SigFatal; for SIG_IMMEDIATE it runs
      // in addition to the callback, and before it.
      if (e->chain) {
         SigCallPrevious(e, s, info, context);
      } else {
         SigFatal(s, info, context);
      }
      break;
   case SIG_QUEUED:
      SigQueue(s, info);
      break;
   case SIG_IMMEDIATE:
      if (e->chain) {
         SigCallPrevious(e, s, info, context);
      }
      if (e->callback != NULL) {
         e->callback(s, info, (ucontext_t *)context, e->clientData);
      }
      break;
   case SIG_IGNORED:
      break;
   default:
      NOT_REACHED();
   }

   VThread_NoteSignalHandler(FALSE);
   errno = savedErrno;
}


// Points to static storage that is zero until SigFatal has saved a context and that a later fatal
// signal overwrites.
const ucontext_t *
SigSavedContext(void)
{
   return &sigSavedContext;
}
