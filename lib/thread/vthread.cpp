/*
 * vthread.cpp --
 *
 *    The thread library: creation with blocked signals and inherited
 *    interval timers, thread names, the table of live threads, and the
 *    exit path of threads and of the process.
 */

#include <atomic>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>
#include <unordered_map>

#include "err.h"
#include "log.h"
#include "msg.h"
#include "sig.h"
#include "str.h"
#include "userlock.h"
#include "util.h"
#include "vm_assert.h"
#include "vthread.h"

#define VTHREAD_LOCK_RANK 0xFF000000u

struct VThreadInfo {
   pthread_t thread;
   VThreadID id;
   const char *name;            /* the thread's own name buffer */
   VThreadStartFunc startFunc;  /* NULL for threads not made here */
   uintptr_t stackEnd;
};

struct VThreadCreateParams {
   VThreadStartFunc fn;
   void *clientData;
   size_t stackSize;
   char name[VTHREAD_NAME_SIZE];
   MXUserSemaphore *started;
   VThreadID *idOut;
   struct itimerval profTimer;
   struct itimerval virtualTimer;
   sigset_t creatorMask;
};

/* Per-thread data; zero at thread start. */
static thread_local pid_t vthreadCachedPid;
static thread_local pid_t vthreadCachedTid;
static thread_local char vthreadName[VTHREAD_NAME_SIZE];
static thread_local int32 vthreadSignalNesting;
static thread_local uintptr_t vthreadStackLow;
static thread_local uintptr_t vthreadStackEnd;
static thread_local uint64 vthreadStackBytes;   /* counted in the total */

/* Process-wide state. */
static std::atomic<Bool> vthreadInitialized{FALSE};
static std::unordered_map<pthread_t, VThreadInfo *> *vthreadTable;
static MXUserRecLock *vthreadTableLock;
static char *vthreadProgramName;
static std::atomic<size_t> vthreadDefaultStackSize{0};
static std::atomic<uint64> vthreadTotalStack{0};
static std::atomic<void (*)(void)> vthreadStartHook{nullptr};

static struct {
   std::atomic<int> minimum{0};
   std::atomic<int> maximum{0};
   std::atomic<Bool> enabled{FALSE};
} vthreadPriorityRange;


/*
 * Names and identifiers.
 */

VThreadID
VThread_CurID(void)
{
   return (VThreadID)pthread_self();
}


pid_t
VThread_HostThreadID(void)
{
   pid_t pid = getpid();

   if (vthreadCachedTid == 0 || vthreadCachedPid != pid) {
      vthreadCachedPid = pid;
      vthreadCachedTid = (pid_t)syscall(SYS_gettid);
   }
   return vthreadCachedTid;
}


const char *
VThread_CurName(void)
{
   if (UNLIKELY(vthreadName[0] == '\0')) {
      Str_Snprintf(vthreadName, 31, "host-%lu", (unsigned long)VThread_HostThreadID());
   }
   return vthreadName;
}


void
VThread_SetName(const char *name)
{
   size_t len = 0;

   if (name != NULL) {
      len = strnlen(name, VTHREAD_NAME_SIZE - 1);
      memcpy(vthreadName, name, len);
   }
   vthreadName[len] = '\0';
}


void
VThread_SetNameWithID(const char *prefix)
{
   char name[VTHREAD_NAME_SIZE];

   Str_Snprintf(name, sizeof name, "%s-%lu", prefix,
                (unsigned long)VThread_HostThreadID());
   VThread_SetName(name);
}


void
VThread_ClearName(void)
{
   vthreadName[0] = '\0';
}


const char *
VThread_ProgramName(void)
{
   return vthreadProgramName;
}


Bool
VThread_InSignalHandler(void)
{
   return vthreadSignalNesting > 0;
}


void
VThread_NoteSignalHandler(Bool enter)
{
   vthreadSignalNesting += enter ? 1 : -1;
}


/*
 * The table of live threads.
 */

static void
VThreadRegister(VThreadStartFunc startFunc)
{
   VThreadInfo *info = new VThreadInfo();
   pthread_attr_t attr;

   info->thread = pthread_self();
   info->id = VThread_CurID();
   VERIFY(info->id != 0);
   info->name = VThread_CurName();
   info->startFunc = startFunc;

   if (pthread_getattr_np(info->thread, &attr) == 0) {
      void *addr;
      size_t size;
      size_t guard = 0;

      if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
         pthread_attr_getguardsize(&attr, &guard);
         info->stackEnd = (uintptr_t)addr + size;
         vthreadStackBytes = size > guard ? size - guard : 0;
         vthreadTotalStack.fetch_add(vthreadStackBytes);
      }
      pthread_attr_destroy(&attr);
   }

   Log_Info("VTHREAD %ld \"%s\" tid %d\n", (long)info->id, info->name,
            (int)VThread_HostThreadID());

   MXUser_AcquireRecLock(vthreadTableLock);
   (*vthreadTable)[info->thread] = info;
   MXUser_ReleaseRecLock(vthreadTableLock);
}


void
VThread_Init(const char *programName)
{
   Bool expected = FALSE;

   if (!vthreadInitialized.compare_exchange_strong(expected, TRUE)) {
      return;
   }
   vthreadTable = new std::unordered_map<pthread_t, VThreadInfo *>(1024);
   vthreadTableLock = MXUser_CreateRecLock("vThreadHash", VTHREAD_LOCK_RANK);
   VThread_SetName(programName);
   vthreadProgramName = Util_StrdupOrPanic(programName != NULL ? programName : "");
   VThreadRegister(NULL);
}


void
VThread_Destroy(VThreadID id)
{
   pthread_t thread = (pthread_t)id;
   VThreadInfo *info = NULL;

   if (vthreadTableLock == NULL) {
      return;
   }
   MXUser_AcquireRecLock(vthreadTableLock);
   auto it = vthreadTable->find(thread);
   if (it != vthreadTable->end()) {
      info = it->second;
      vthreadTable->erase(it);
   }
   MXUser_ReleaseRecLock(vthreadTableLock);

   if (pthread_equal(thread, pthread_self())) {
      pthread_detach(thread);
   } else {
      pthread_join(thread, NULL);
   }
   delete info;
}


void
VThread_DumpThreads(void)
{
   Log_Info("VTHREAD begin active threads\n");
   if (vthreadTableLock != NULL) {
      MXUser_AcquireRecLock(vthreadTableLock);
      for (const auto &entry : *vthreadTable) {
         Log_Info("VTHREAD   name=%s VThreadID=%lu\n", entry.second->name,
                  (unsigned long)entry.second->id);
      }
      MXUser_ReleaseRecLock(vthreadTableLock);
   }
   Log_Info("VTHREAD end active threads\n");
}


/*
 * Priorities and stacks.
 */

void
VThread_SetPriorityRange(int minimum, int maximum)
{
   vthreadPriorityRange.minimum.store(minimum);
   vthreadPriorityRange.maximum.store(maximum);
   vthreadPriorityRange.enabled.store(TRUE);
}


Bool
VThread_SetPriority(int priority)
{
   struct sched_param param;
   int err;

   if (vthreadPriorityRange.enabled.load()) {
      priority = MAX(priority, vthreadPriorityRange.minimum.load());
      priority = MIN(priority, vthreadPriorityRange.maximum.load());
   }
   memset(&param, 0, sizeof param);
   param.sched_priority = priority;
   err = pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
   if (err != 0) {
      Log_Info("VTHREAD pthread_setschedparam failed: %s\n", Err_ErrnoToString(err));
      errno = err;
      return FALSE;
   }
   return TRUE;
}


void
VThread_SetDefaultStackSize(size_t size)
{
   vthreadDefaultStackSize.store(size);
}


uint64
VThread_TotalStackSize(void)
{
   return vthreadTotalStack.load();
}


Bool
VThread_IsOnCurrentStack(const void *address)
{
   if (vthreadStackEnd == 0) {
      pthread_attr_t attr;

      if (pthread_getattr_np(pthread_self(), &attr) == 0) {
         void *addr;
         size_t size;
         size_t guard = 0;

         if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
            pthread_attr_getguardsize(&attr, &guard);
            vthreadStackLow = (uintptr_t)addr + guard;
            vthreadStackEnd = (uintptr_t)addr + size;
         }
         pthread_attr_destroy(&attr);
      }
   }
   return vthreadStackEnd != 0 && vthreadStackLow <= (uintptr_t)address &&
          (uintptr_t)address < vthreadStackEnd;
}


void
VThread_SetStartHook(void (*hook)(void))
{
   vthreadStartHook.store(hook);
}


/*
 * Creation.
 */

static void *
VThreadStartRoutine(void *data)
{
   VThreadCreateParams params = *(VThreadCreateParams *)data;
   void (*hook)(void);
   char *osName;

   if (params.name[0] != '\0') {
      VThread_SetName(params.name);
   } else {
      VThread_SetNameWithID("vthread");
   }
   if (params.idOut != NULL) {
      *params.idOut = VThread_CurID();
   }
   if (vthreadInitialized.load()) {
      VThreadRegister(params.fn);
   }

   /* From here on the creator may free its start record. */
   MXUser_UpSemaphore(params.started);

   VThread_SetPriority(0);
   pthread_sigmask(SIG_SETMASK, &params.creatorMask, NULL);
   if (vthreadInitialized.load()) {
      Sig_ThreadInit();
   }

   /* The kernel keeps the first 15 bytes. */
   osName = vthreadProgramName != NULL
               ? Str_Asprintf(NULL, "%s-%s", vthreadProgramName, vthreadName)
               : NULL;
   if (osName != NULL) {
      prctl(PR_SET_NAME, osName, 0, 0, 0);
      free(osName);
   }

   hook = vthreadStartHook.load();
   if (hook != NULL) {
      hook();
   }
   setitimer(ITIMER_PROF, &params.profTimer, NULL);
   setitimer(ITIMER_VIRTUAL, &params.virtualTimer, NULL);

   params.fn(params.clientData);
   VThread_Exit(TRUE);
}


static Bool
VThreadStart(VThreadCreateParams *params)
{
   pthread_attr_t attr;
   pthread_t thread;
   sigset_t all;
   int err;

   getitimer(ITIMER_PROF, &params->profTimer);
   getitimer(ITIMER_VIRTUAL, &params->virtualTimer);

   pthread_attr_init(&attr);
   pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
   if (params->stackSize == 0) {
      params->stackSize = vthreadDefaultStackSize.load();
   }
   if (params->stackSize != 0) {
      err = pthread_attr_setstacksize(&attr, params->stackSize);
      if (err != 0) {
         Log_Warning("Could not set child thread stack size to %zu: %s\n",
                     params->stackSize, Err_ErrnoToString(err));
      }
   }

   /* No signal reaches the new thread before it has set its own mask. */
   sigfillset(&all);
   pthread_sigmask(SIG_SETMASK, &all, &params->creatorMask);
   err = pthread_create(&thread, &attr, VThreadStartRoutine, params);
   pthread_sigmask(SIG_SETMASK, &params->creatorMask, NULL);
   pthread_attr_destroy(&attr);

   if (err != 0) {
      Msg_QueueFmt("@&!*@*@(msg.vthreadPosix.createThreadFailed)"
                   "Cannot start thread: %s\n", Err_ErrnoToString(err));
      return FALSE;
   }
   return TRUE;
}


Bool
VThread_Create(VThreadStartFunc fn, void *clientData, const char *name,
               size_t stackSize, VThreadID *id)
{
   VThreadCreateParams *params = new VThreadCreateParams();
   Bool ok;

   params->fn = fn;
   params->clientData = clientData;
   params->stackSize = stackSize;
   if (name != NULL) {
      Str_Strncpy(params->name, sizeof params->name, name,
                  strnlen(name, sizeof params->name - 1));
   }
   params->started = MXUser_CreateSemaphore("VThreadCreate", VTHREAD_LOCK_RANK);
   params->idOut = id;

   ok = VThreadStart(params);
   if (ok) {
      MXUser_DownSemaphore(params->started);
   } else if (id != NULL) {
      *id = 0;
   }

   MXUser_DestroySemaphore(params->started);
   delete params;
   return ok;
}


Bool
VThread_CreateNamed(VThreadStartFunc fn, void *clientData, const char *name,
                    VThreadID *id)
{
   return VThread_Create(fn, clientData, name, 0, id);
}


Bool
VThread_CreateWithStack(VThreadStartFunc fn, void *clientData, const char *name,
                        size_t stackSize, VThreadID *id)
{
   return VThread_Create(fn, clientData, name, stackSize, id);
}


Bool
VThread_CreateUnnamed(VThreadStartFunc fn, void *clientData, VThreadID *id)
{
   return VThread_Create(fn, clientData, NULL, 0, id);
}


/*
 * Exit.
 */

void
VThread_Exit(Bool clean)
{
   size_t others = 0;
   sigset_t all;

   Msg_ThreadExit();

   if (vthreadTableLock != NULL) {
      MXUser_AcquireRecLock(vthreadTableLock);
      others = vthreadTable->size();
      if (others > 0 && vthreadTable->count(pthread_self()) > 0) {
         others--;
      }
      MXUser_ReleaseRecLock(vthreadTableLock);
   }

   if (VThread_InSignalHandler()) {
      _exit(1);
   }

   vthreadTotalStack.fetch_sub(vthreadStackBytes);
   vthreadStackBytes = 0;

   sigfillset(&all);
   pthread_sigmask(SIG_SETMASK, &all, NULL);

   if (others > 0) {
      pthread_exit((void *)(uintptr_t)(clean ? 0 : 1));
   }
   if (clean && vthreadInitialized.load()) {
      exit(0);
   }
   _exit(1);
}
