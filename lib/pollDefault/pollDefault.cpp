/*
 * pollDefault.cpp --
 *
 *    The default poll implementation, built on poll(2).
 *
 *    Registered callbacks live in three queues, one per kind: timers sorted
 *    by deadline, descriptors newest first, main-loop callbacks sorted by
 *    their ordering key. Each class has a fixed table of descriptor slots
 *    from which the poll array is built, and classes 0 and 5 own a wake-up
 *    pipe through which a registration reaches a thread waiting in poll(2)
 *    (every other class shares class 0's).
 *
 *    The state is guarded by one exclusive lock, released around poll(2)
 *    and around every callback. While it is free, other threads may change
 *    the queues and the tables; so every entry counts its references (the
 *    queue, a dispatch in progress, a pending batch), a dispatch checks
 *    'removed' and 'onQueue' before each call, and a poll step whose table
 *    moved under it discards its results and polls again.
 *
 *    The loop allocates nothing while it runs: entries come from a free
 *    list and the poll array and batches live on the stack.
 */

#include <errno.h>
#include <initializer_list>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include "hostinfo.h"
#include "log.h"
#include "pollLoop.h"
#include "util.h"
#include "vm_assert.h"
#include "vthread.h"

#define POLL_LOCK_RANK 0xF0007050u

/* Periodic timers this close to their deadline run in the current pass. */
#define POLL_LOOKAHEAD_US 2000
/* A starving timer no longer holds up the others once this overdue. */
#define POLL_STARVING_OVERDUE_US 1000000
#define POLL_STARVING_FAILURES 10
/* After this many busy attempts an overdue timer makes the loop back off. */
#define POLL_BACKOFF_FAILURES 100
#define POLL_BACKOFF_OVERDUE_US 1000
#define POLL_BACKOFF_STEP_US 1000
#define POLL_BACKOFF_MIN_US 300   /* shorter rests of a step are not taken */

/* Room of a main-loop pass and of the batch of one poll step. */
#define POLL_MAIN_LOOP_BATCH (POLL_MAX_ENTRIES + 2)
#define POLL_DEVICE_BATCH (2 * POLL_MAX_ENTRIES)

#define POLL_READ_READY  (POLLIN | POLLERR | POLLHUP)
#define POLL_WRITE_READY (POLLOUT | POLLERR | POLLHUP)

struct PollEntry {
   PollEntry *next;          /* queue or free-list link */
   PollEntry **prevLink;     /* the link that points here, while queued */
   int32 count;              /* references */
   PollClassSet classSet;
   uint32 flags;
   Bool onQueue;
   PollerFunction func;
   void *clientData;
   int64 deadline;           /* timer: due time; main loop: ordering key */
   MXUserRecLock *lock;
   Bool removed;             /* never called again */
   uint32 lockFailures;      /* consecutive busy attempts */
   int64 info;               /* timer: period or 0; device: fd; main loop: -1 */
   int64 backoffUntil;
   PollCallbackType type;
   uint64 passRan;           /* real-time pass in which a periodic timer ran */
};

struct PollWakeRecord {
   Bool changed;             /* a slot moved while the lock was free */
   uint32 pollers;           /* threads inside poll(2) on this record */
   Bool wakePending;         /* a byte waits in the pipe */
   int pipeRead;
   int pipeWrite;
};

struct PollFdSlot {
   PollEntry *reader;
   PollEntry *writer;
   int32 fd;
   uint32 events;            /* POLLIN and/or POLLOUT */
};

struct PollClassTable {
   int32 count;
   PollFdSlot slots[POLL_MAX_ENTRIES];
};

struct PollDefaultState {
   PollEntry *queue[3];      /* indexed by kind - 1 */
   PollEntry *freeList;
   MXUserExclLock *lock;
   VThreadID lockOwner;
   PollCallbackWrapper callbackWrapper;
   void *callbackWrapperData;
   int64 mainLoopKey;
   int32 mainLoopCount;
   uint64 realTimePass;
   uint64 lockBusyCount;     /* busy attempts of any callback, ever */
   Bool onlyBusy[POLL_NUM_CLASSES]; /* last poll step ran only busy callbacks */
   PollWakeRecord wake[POLL_NUM_CLASSES];
   PollClassTable table[POLL_NUM_CLASSES];
};

static PollDefaultState *pollState;
static PollDefaultOptions pollOptions;
/* A wake-up byte this thread owes a pipe once it releases the lock. */
static thread_local int pollWakeFd = -1;


/*
 * Small helpers.
 */

static inline int64
PollNow(void)
{
   return Hostinfo_MonotonicTimeNS() / 1000;
}


static inline void
PollLock(void)
{
   MXUser_AcquireExclLock(pollState->lock);
   pollState->lockOwner = VThread_CurID();
}


static inline void
PollUnlock(void)
{
   int wakeFd = pollWakeFd;

   pollState->lockOwner = 0;
   MXUser_ReleaseExclLock(pollState->lock);
   if (UNLIKELY(wakeFd >= 0)) {
      static const char zero = 0;

      pollWakeFd = -1;
      (void)!write(wakeFd, &zero, 1);
   }
}


static inline int
PollLowestClass(PollClassSet classSet)
{
   return __builtin_ctzll(classSet);
}


/* Class 5 has its own wake-up record; every other class uses class 0's. */
static inline PollWakeRecord *
PollWakeRecordOf(int pollClass)
{
   return &pollState->wake[pollClass == 5 ? 5 : 0];
}


static inline PollEntry **
PollQueue(PollCallbackType type)
{
   return &pollState->queue[type - 1];
}


/*
 * Entries and queues.
 */

static PollEntry *
PollEntryGet(void)
{
   PollEntry *e = pollState->freeList;

   if (e != NULL) {
      pollState->freeList = e->next;
      memset(e, 0, sizeof *e);
   } else {
      e = (PollEntry *)Util_CallocOrPanic(1, sizeof *e);
   }
   return e;
}


/* Drops one reference; the last one puts the entry on the free list. */
static void
PollEntryRelease(PollEntry *e)
{
   ASSERT(e->count > 0);
   if (--e->count == 0) {
      e->next = pollState->freeList;
      e->prevLink = NULL;
      pollState->freeList = e;
   }
}


static inline void
PollLink(PollEntry *e, PollEntry **link)
{
   e->next = *link;
   e->prevLink = link;
   if (e->next != NULL) {
      e->next->prevLink = &e->next;
   }
   *link = e;
}


static inline void
PollUnlink(PollEntry *e)
{
   *e->prevLink = e->next;
   if (e->next != NULL) {
      e->next->prevLink = e->prevLink;
   }
   e->next = NULL;
   e->prevLink = NULL;
}


/* Inserts by deadline (or key), ahead of entries with an equal one. */
static void
PollInsertSorted(PollEntry *e)
{
   PollEntry **link = PollQueue(e->type);

   while (*link != NULL && (*link)->deadline < e->deadline) {
      link = &(*link)->next;
   }
   PollLink(e, link);
   e->onQueue = TRUE;
}


static PollFdSlot *
PollFindSlot(PollClassTable *table, int fd)
{
   for (int32 i = 0; i < table->count; i++) {
      if (table->slots[i].fd == fd) {
         return &table->slots[i];
      }
   }
   return NULL;
}


/* Takes the entry out of one class's table; an empty slot goes. */
static void
PollSlotClear(int pollClass, PollEntry *e)
{
   PollClassTable *table = &pollState->table[pollClass];
   PollFdSlot *slot = PollFindSlot(table, (int)e->info);

   if (slot == NULL) {
      return;
   }
   if (slot->reader == e) {
      slot->reader = NULL;
      slot->events &= ~POLLIN;
   }
   if (slot->writer == e) {
      slot->writer = NULL;
      slot->events &= ~POLLOUT;
   }
   if (slot->events == 0) {
      *slot = table->slots[--table->count];
   }
   pollState->wake[pollClass == 5 ? 5 : 0].changed = TRUE;
}


/* Unlinks a queued entry and drops the queue's reference. */
static void
PollDefaultDequeue(PollEntry *e)
{
   ASSERT(e->onQueue);
   PollUnlink(e);
   e->onQueue = FALSE;
   if (e->type == POLL_MAIN_LOOP) {
      pollState->mainLoopCount--;
   } else if (e->type == POLL_DEVICE) {
      for (PollClassSet set = e->classSet; set != 0; set &= set - 1) {
         PollSlotClear(PollLowestClass(set), e);
      }
   }
   PollEntryRelease(e);
}


/*
 * Marks the set's wake-up record and has the byte written once the lock
 * is released: written under it, the byte would wake the poller only to
 * block it on the lock that the waking thread still holds.
 */
static void
PollDefaultWake(PollClassSet classSet)
{
   PollWakeRecord *r = PollWakeRecordOf(PollLowestClass(classSet));

   if (!r->wakePending && r->pipeWrite >= 0) {
      r->wakePending = TRUE;
      pollWakeFd = r->pipeWrite;
   }
}


/*
 * Puts a device entry into the tables of every class of its set. Refuses
 * (POLL_NO_ROOM) without touching any table when one of them is full.
 */
static int
PollAddDevice(PollEntry *e)
{
   int fd = (int)e->info;
   PollWakeRecord *r;

   for (PollClassSet set = e->classSet; set != 0; set &= set - 1) {
      int c = PollLowestClass(set);
      PollClassTable *table = &pollState->table[c];

      if (table->count >= POLL_MAX_ENTRIES && PollFindSlot(table, fd) == NULL) {
         Log_Warning("POLL: reached limit of %d events in class %d\n",
                     (int)table->count, c);
         return POLL_NO_ROOM;
      }
   }
   for (PollClassSet set = e->classSet; set != 0; set &= set - 1) {
      PollClassTable *table = &pollState->table[PollLowestClass(set)];
      PollFdSlot *slot = PollFindSlot(table, fd);

      if (slot == NULL) {
         slot = &table->slots[table->count++];
         *slot = PollFdSlot{NULL, NULL, fd, 0};
      }
      if (e->flags & POLL_FLAG_WRITE) {
         slot->writer = e;
         slot->events |= POLLOUT;
      }
      if (e->flags & POLL_FLAG_READ) {
         slot->reader = e;
         slot->events |= POLLIN;
      }
   }

   r = PollWakeRecordOf(PollLowestClass(e->classSet));
   r->changed = TRUE;
   PollLink(e, PollQueue(POLL_DEVICE));
   e->onQueue = TRUE;
   if (r->pollers > 0) {
      PollDefaultWake(e->classSet);
   }
   return POLL_OK;
}


/*
 * Calling one entry.
 */

/* Takes the callback's own lock, when it has one, without blocking. */
static inline Bool
PollEntryTryLock(PollEntry *e)
{
   if (e->lock != NULL && !MXUser_TryAcquireRecLock(e->lock)) {
      e->lockFailures++;
      pollState->lockBusyCount++;
      return FALSE;
   }
   return TRUE;
}


/* Runs a callback whose lock is held; the loop's lock is free meanwhile. */
static void
PollEntryCall(PollEntry *e)
{
   PollerFunction func = e->func;
   void *clientData = e->clientData;
   MXUserRecLock *lock = e->lock;
   PollCallbackWrapper wrapper = pollState->callbackWrapper;
   void *wrapperData = pollState->callbackWrapperData;

   PollUnlock();
   if (wrapper != NULL) {
      wrapper(func, clientData, wrapperData);
   } else {
      func(clientData);
   }
   if (lock != NULL) {
      MXUser_ReleaseRecLock(lock);
   }
   PollLock();
   e->lockFailures = 0;
}


static Bool
PollDefaultInvoke(PollEntry *e)
{
   if (e->removed || !PollEntryTryLock(e)) {
      return FALSE;
   }
   PollEntryCall(e);
   return TRUE;
}


/* One call of a device or main-loop entry; TRUE when it ran. */
static Bool
PollDefaultFire(PollEntry *e)
{
   Bool oneShot = (e->flags & POLL_FLAG_PERIODIC) == 0;
   Bool ran;

   e->count++;
   if (oneShot) {
      PollDefaultDequeue(e);
   }
   ran = PollDefaultInvoke(e);
   if (oneShot) {
      if (ran) {
         e->removed = TRUE;
      } else if (!e->removed) {
         if (e->type == POLL_DEVICE) {
            /* Registered anew, so that it waits for the next readiness. */
            PollEntry *again = PollEntryGet();

            again->classSet = e->classSet;
            again->flags = e->flags;
            again->func = e->func;
            again->clientData = e->clientData;
            again->lock = e->lock;
            again->info = e->info;
            again->type = POLL_DEVICE;
            again->lockFailures = e->lockFailures;
            again->count = 1;
            if (PollAddDevice(again) != POLL_OK) {
               PollEntryRelease(again);
            }
            e->removed = TRUE;
         } else {
            PollInsertSorted(e);
            e->count++;
            pollState->mainLoopCount++;
         }
      }
   }
   PollEntryRelease(e);
   return ran;
}


/* Fires the entries still queued; each holds one batch reference. */
static Bool
PollDefaultFireBatch(PollEntry **batch, int n)
{
   Bool ran = FALSE;

   for (int i = 0; i < n; i++) {
      PollEntry *e = batch[i];

      if (e->onQueue) {
         ran |= PollDefaultFire(e);
      }
      PollEntryRelease(e);
   }
   return ran;
}


/*
 * The parts of one loop iteration.
 */

static void
PollDefaultRunMainLoop(int pollClass)
{
   PollEntry *batch[POLL_MAIN_LOOP_BATCH];
   PollClassSet m = POLL_CLASS_SET(pollClass);
   int n = 0;

   for (PollEntry *e = *PollQueue(POLL_MAIN_LOOP); e != NULL; e = e->next) {
      if (e->classSet & m) {
         VERIFY(n < POLL_MAIN_LOOP_BATCH);
         e->count++;
         batch[n++] = e;
      }
   }
   if (n > 0) {
      PollDefaultFireBatch(batch, n);
   }
}


/*
 * Runs the due timers of the class. After each call the walk starts again
 * at the head, since the callback may have changed the queue. A periodic
 * timer runs at most once per pass, so that one with a period shorter
 * than the look-ahead does not hold the loop.
 */
static void
PollDefaultRunRealTime(PollClassSet m)
{
   int64 now = PollNow();
   int64 limit = now + POLL_LOOKAHEAD_US;
   uint64 pass = ++pollState->realTimePass;
   PollEntry *e = *PollQueue(POLL_REALTIME);

   while (e != NULL && e->deadline <= limit) {
      PollEntry *next = e->next;
      Bool periodic = (e->flags & POLL_FLAG_PERIODIC) != 0;

      if ((e->classSet & m) == 0 || (!periodic && e->deadline > now) ||
          (periodic && e->passRan == pass)) {
         e = next;
         continue;
      }
      if (!PollEntryTryLock(e)) {
         /* It stays where it is, with its deadline. */
         if (now - e->deadline > POLL_STARVING_OVERDUE_US &&
             e->lockFailures > POLL_STARVING_FAILURES) {
            e = next;
            continue;
         }
         break;
      }

      PollUnlink(e);
      e->onQueue = FALSE;
      if (periodic) {
         /* Re-armed before it runs, so that it may remove itself. */
         e->deadline = now + e->info;
         PollInsertSorted(e);
         e->count++;
         e->passRan = pass;
         PollEntryCall(e);
         e->backoffUntil = 0;
      } else {
         e->removed = TRUE;
         PollEntryCall(e);
      }
      PollEntryRelease(e);
      e = *PollQueue(POLL_REALTIME);
   }
}


/* How long the loop of class set m may wait for descriptors. */
static int64
PollDefaultWaitTime(PollClassSet m, int timeout)
{
   int64 now = PollNow();
   int64 wait = timeout;
   PollEntry *e;

   for (e = *PollQueue(POLL_REALTIME); e != NULL; e = e->next) {
      if (e->classSet & m) {
         break;
      }
   }
   if (e != NULL) {
      if (now - e->deadline > POLL_BACKOFF_OVERDUE_US &&
          e->lockFailures > POLL_BACKOFF_FAILURES) {
         /*
          * Its lock has been busy for long: sleep in steps of about 1 ms,
          * retrying the lock once per step. A step that is nearly over
          * starts the next one rather than polling without a wait, which
          * would spin until the lock is free.
          */
         if (e->backoffUntil - now >= POLL_BACKOFF_MIN_US) {
            wait = MIN(e->backoffUntil - now, POLL_BACKOFF_STEP_US);
         } else {
            e->backoffUntil = now + POLL_BACKOFF_STEP_US;
            wait = POLL_BACKOFF_STEP_US;
         }
      } else {
         wait = MAX(0, e->deadline - now);
      }
   }
   return MIN(wait, (int64)timeout);
}


static void
PollDefaultDumpBadFd(int pollClass)
{
   PollClassTable *table = &pollState->table[pollClass];

   for (int32 i = 0; i < table->count; i++) {
      const PollFdSlot *slot = &table->slots[i];

      Log_Info("POLL fds %d: %c%c\n", slot->fd, (slot->events & POLLIN) ? 'r' : '-',
               (slot->events & POLLOUT) ? 'w' : '-');
   }
   Log_Info("POLL class %d\n", pollClass);
   for (PollEntry *e = *PollQueue(POLL_DEVICE); e != NULL; e = e->next) {
      Log_Info("POLL func %p(%p) flags %#x count %d onQueue %d handle %ld %s\n",
               (void *)e->func, e->clientData, e->flags, e->count, e->onQueue,
               (long)e->info, fcntl((int)e->info, F_GETFD) != -1 ? "good" : "bad");
   }
}


/* A descriptor that poll(2) reports invalid loses its callbacks. */
static void
PollDefaultInvalidFd(PollFdSlot *slot, short revents)
{
   PollEntry *reader = slot->reader;
   PollEntry *writer = slot->writer != reader ? slot->writer : NULL;
   int fd = slot->fd;
   Bool expected = (reader != NULL && (reader->flags & POLL_FLAG_INVALID_FD_OK)) ||
                   (writer != NULL && (writer->flags & POLL_FLAG_INVALID_FD_OK));

   if (!expected) {
      Log_Info("POLL invalid fd %d events %#x revents %#x reader cbFn %p "
               "writer cbFn %p\n", fd, slot->events, (unsigned)revents,
               reader != NULL ? (void *)reader->func : NULL,
               slot->writer != NULL ? (void *)slot->writer->func : NULL);
   }
   for (PollEntry *e : {reader, writer}) {
      if (e == NULL) {
         continue;
      }
      Log_Info("POLL: deleting entry %p for invalid fd %d\n", (void *)e, fd);
      e->removed = TRUE;
      if (e->onQueue) {
         PollDefaultDequeue(e);
      }
   }
}


/*
 * One wait in poll(2) and the dispatch of what became ready. With
 * 'wakeOnly' only the wake-up pipe is watched: the previous step found
 * nothing but busy callbacks, and polling their ready descriptors again
 * at once would spin.
 */
static void
PollDefaultDoPoll(int64 wait, int pollClass, Bool wakeOnly)
{
   PollClassTable *table = &pollState->table[pollClass];
   PollWakeRecord *r = PollWakeRecordOf(pollClass);
   struct pollfd fds[POLL_MAX_ENTRIES + 1];
   PollEntry *batch[POLL_DEVICE_BATCH];
   int32 invalid[POLL_MAX_ENTRIES];
   int n = wakeOnly ? 0 : table->count;
   int ninvalid = 0;
   int nbatch = 0;
   int ready;
   int err;
   Bool *onlyBusy = &pollState->onlyBusy[pollClass];

   *onlyBusy = FALSE;
   if (wait == 0 && table->count == 0) {
      return;
   }
   for (int i = 0; i < n; i++) {
      fds[i].fd = table->slots[i].fd;
      fds[i].events = (short)table->slots[i].events;
      fds[i].revents = 0;
   }
   fds[n].fd = r->pipeRead;
   fds[n].events = POLLIN;
   fds[n].revents = 0;

   r->changed = FALSE;
   r->pollers++;
   PollUnlock();
   ready = poll(fds, (nfds_t)n + 1, (int)((wait + 999) / 1000));
   err = errno;
   PollLock();
   r->pollers--;

   if (ready > 0 && fds[n].revents != 0) {
      ready--;
   }
   /*
    * A byte may also arrive after the record was drained (its writer
    * marks the record before it writes); the pipe's readiness drains it.
    */
   if ((r->wakePending || (fds[n].revents & POLLIN)) && r->pollers == 0) {
      char byte;

      while (read(r->pipeRead, &byte, 1) == 1) {
      }
      r->wakePending = FALSE;
   }
   if (r->changed || ready == 0) {
      return;
   }
   if (ready < 0) {
      if (err == EBADF) {
         PollDefaultDumpBadFd(pollClass);
         VERIFY(FALSE);
      }
      return;
   }

   for (int i = 0; i < n && ready > 0; i++) {
      short rev = fds[i].revents;
      PollFdSlot *slot = &table->slots[i];
      Bool readReady = (rev & POLL_READ_READY) && slot->reader != NULL;
      Bool writeReady = (rev & POLL_WRITE_READY) && slot->writer != NULL;

      if (rev & POLLNVAL) {
         invalid[ninvalid++] = i;
         ready--;
         continue;
      }
      if (readReady) {
         slot->reader->count++;
         batch[nbatch++] = slot->reader;
      }
      if (writeReady && (!readReady || slot->writer != slot->reader)) {
         slot->writer->count++;
         batch[nbatch++] = slot->writer;
      }
      if (readReady || writeReady) {
         ready--;
      }
   }

   /* From the last slot down, so that moved slots were already handled. */
   while (ninvalid > 0) {
      int32 i = invalid[--ninvalid];

      PollDefaultInvalidFd(&table->slots[i], fds[i].revents);
   }

   if (nbatch > 0) {
      uint64 busyBefore = pollState->lockBusyCount;

      if (!PollDefaultFireBatch(batch, nbatch)) {
         *onlyBusy = pollState->lockBusyCount != busyBefore;
      }
   }
}


/*
 * The implementation table.
 */

/* The caller's exit flag, which another thread may set while the loop runs. */
static inline Bool
PollExitRequested(const Bool *exit)
{
   return exit != NULL && __atomic_load_n(exit, __ATOMIC_ACQUIRE);
}


static void
PollDefaultRunLoopTimed(Bool loop, Bool *exit, int pollClass, int timeout)
{
   PollClassSet m;

   if (PollExitRequested(exit)) {
      Log_Info("Poll: Asked to return before even starting!\n");
      return;
   }
   VERIFY(pollClass >= 0 && pollClass < POLL_NUM_CLASSES);
   m = POLL_CLASS_SET(pollClass);

   PollLock();
   for (;;) {
      int64 wait;

      PollDefaultRunMainLoop(pollClass);
      if (PollExitRequested(exit)) {
         break;
      }
      PollUnlock();
      PollLock();

      PollDefaultRunRealTime(m);
      if (PollExitRequested(exit)) {
         break;
      }

      wait = timeout == 0 ? 0 : PollDefaultWaitTime(m, timeout);
      if (pollState->onlyBusy[pollClass] && wait > 0) {
         PollDefaultDoPoll(MIN(wait, (int64)POLL_BACKOFF_STEP_US), pollClass, TRUE);
      } else {
         PollDefaultDoPoll(wait, pollClass, FALSE);
      }
      if (PollExitRequested(exit) || !loop) {
         break;
      }
   }
   PollUnlock();
}


static int
PollDefaultAddCallback(PollClassSet classSet, uint32 flags, PollerFunction f,
                       void *clientData, PollCallbackType type, int64 info,
                       MXUserRecLock *lock)
{
   PollEntry *e;
   int status = POLL_OK;

   VERIFY(type != 0 && (int)type != -1);
   if (type < POLL_REALTIME || type > POLL_MAIN_LOOP) {
      NOT_REACHED();
   }
   VERIFY(classSet != 0 && (classSet & ~POLL_CS_ALL) == 0);
   VERIFY(f != NULL);

   PollLock();
   e = PollEntryGet();
   e->func = f;
   e->clientData = clientData;
   e->classSet = classSet;
   e->flags = flags;
   e->lock = lock;
   e->type = type;
   e->count = 1;

   switch (type) {
   case POLL_REALTIME: {
      int lowest = PollLowestClass(classSet);
      PollEntry *first;

      e->info = (flags & POLL_FLAG_PERIODIC) ? info : 0;
      e->deadline = PollNow() + info;
      PollInsertSorted(e);
      for (first = *PollQueue(POLL_REALTIME); first != NULL; first = first->next) {
         if (first->classSet & POLL_CLASS_SET(lowest)) {
            break;
         }
      }
      if (first == e && PollWakeRecordOf(lowest)->pollers > 0) {
         PollDefaultWake(classSet);
      }
      break;
   }
   case POLL_DEVICE:
      e->info = info;
      status = PollAddDevice(e);
      if (status != POLL_OK) {
         PollEntryRelease(e);
      }
      break;
   case POLL_MAIN_LOOP:
      if (pollState->mainLoopCount >= POLL_MAX_ENTRIES) {
         PollEntryRelease(e);
         status = POLL_NO_ROOM;
         break;
      }
      e->info = -1;
      if (info != 0) {
         pollState->mainLoopKey += info;
         e->deadline = pollState->mainLoopKey;
      }
      PollInsertSorted(e);
      pollState->mainLoopCount++;
      break;
   }
   PollUnlock();
   return status;
}


static PollEntry *
PollDefaultFind(PollClassSet classSet, uint32 flags, PollerFunction f,
                Bool anyData, void *clientData, PollCallbackType type)
{
   for (PollEntry *e = *PollQueue(type); e != NULL; e = e->next) {
      if (e->classSet == classSet && e->flags == flags && e->func == f &&
          (anyData || e->clientData == clientData)) {
         return e;
      }
   }
   return NULL;
}


static Bool
PollDefaultRemove(PollClassSet classSet, uint32 flags, PollerFunction f,
                  Bool anyData, void *clientData, PollCallbackType type,
                  void **clientDataOut)
{
   PollEntry *e;

   VERIFY(type >= POLL_REALTIME && type <= POLL_MAIN_LOOP);
   PollLock();
   e = PollDefaultFind(classSet, flags, f, anyData, clientData, type);
   if (e != NULL) {
      e->removed = TRUE;
      if (clientDataOut != NULL) {
         *clientDataOut = e->clientData;
      }
      PollDefaultDequeue(e);
   }
   PollUnlock();
   return e != NULL;
}


static Bool
PollDefaultRemoveCallback(PollClassSet classSet, uint32 flags, PollerFunction f,
                          void *clientData, PollCallbackType type)
{
   return PollDefaultRemove(classSet, flags, f, FALSE, clientData, type, NULL);
}


static Bool
PollDefaultRemoveByFunction(PollClassSet classSet, uint32 flags, PollerFunction f,
                            PollCallbackType type, void **clientData)
{
   return PollDefaultRemove(classSet, flags, f, TRUE, NULL, type, clientData);
}


static Bool
PollDefaultIsLockingEnabled(void)
{
   return TRUE;
}


static void
PollDefaultWakeClass(PollClassSet classSet)
{
   VERIFY(classSet != 0 && (classSet & ~POLL_CS_ALL) == 0);
   PollLock();
   PollDefaultWake(classSet);
   PollUnlock();
}


static void
PollDefaultStartup(void)
{
   pollState = (PollDefaultState *)Util_CallocOrPanic(1, sizeof *pollState);
   pollState->lock = MXUser_CreateExclLock("pollDefaultLock", POLL_LOCK_RANK);
   for (int c = 0; c < POLL_NUM_CLASSES; c++) {
      PollWakeRecord *r = &pollState->wake[c];
      int fds[2];

      r->pipeRead = -1;
      r->pipeWrite = -1;
      if (c != 0 && c != 5) {
         continue;
      }
      if (pipe(fds) != 0 || fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0 ||
          fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) {
         NOT_IMPLEMENTED();
      }
      r->pipeRead = fds[0];
      r->pipeWrite = fds[1];
   }
   pollState->callbackWrapper = pollOptions.callbackWrapper;
   pollState->callbackWrapperData = pollOptions.callbackWrapperData;
}


static void
PollFreeList(PollEntry *e)
{
   while (e != NULL) {
      PollEntry *next = e->next;

      free(e);
      e = next;
   }
}


static void
PollDefaultShutdown(void)
{
   for (PollWakeRecord &r : pollState->wake) {
      if (r.pipeRead >= 0) {
         close(r.pipeRead);
         close(r.pipeWrite);
      }
      r.pipeRead = -1;
      r.pipeWrite = -1;
   }
   for (PollEntry *&queue : pollState->queue) {
      PollFreeList(queue);
      queue = NULL;
   }
   PollFreeList(pollState->freeList);
   MXUser_DestroyExclLock(pollState->lock);
   free(pollState);
   pollState = NULL;
}


static const PollImpl pollDefaultImpl = {
   PollDefaultStartup,
   PollDefaultShutdown,
   PollDefaultRunLoopTimed,
   PollDefaultAddCallback,
   PollDefaultRemoveCallback,
   PollDefaultRemoveByFunction,
   PollDefaultIsLockingEnabled,
   PollDefaultWakeClass,
};


const PollImpl *
PollDefault_Impl(void)
{
   return &pollDefaultImpl;
}


void
PollDefault_Install(void)
{
   Poll_InstallImpl(&pollDefaultImpl);
}


void
PollDefault_Configure(const PollDefaultOptions *options)
{
   pollOptions = *options;
   PollDefault_Install();
}
