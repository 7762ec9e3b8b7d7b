/*
 * pollLoop.h --
 *
 *    The poll loop: the one event dispatcher of the display process.
 *    Code registers callbacks of three kinds (timers, descriptors and
 *    main-loop callbacks) in one or more of six classes; a thread runs the
 *    loop of one class and calls them. The loop sits behind a replaceable
 *    table of eight operations; the default implementation is built on
 *    poll(2).
 *
 *    Times are microseconds of the monotonic clock. Any thread may add,
 *    remove or wake at any time. Callbacks run without the loop's lock
 *    held, so they may add and remove callbacks, themselves included; a
 *    callback registered with a lock runs under that lock, which the loop
 *    takes only when it is free, retrying later while it is busy.
 */

#ifndef POLL_LOOP_H
#define POLL_LOOP_H

#include "vm_basic_types.h"
#include "userlock.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum PollCallbackType {
   POLL_REALTIME = 1,   /* info: delay, and the period of a periodic one */
   POLL_DEVICE   = 2,   /* info: the file descriptor */
   POLL_MAIN_LOOP = 3,  /* info: ordering weight, 0 for none */
} PollCallbackType;

/* Bit c selects class c. */
typedef uint64 PollClassSet;

#define POLL_NUM_CLASSES     6
#define POLL_CS_MAIN         ((PollClassSet)1)   /* class 0 only */
#define POLL_CLASS_SET(c)    ((PollClassSet)1 << (c))
#define POLL_CS_ALL          ((PollClassSet)0x3F)

/* Flags of a registration. */
#define POLL_FLAG_PERIODIC       0x001u  /* stays registered after it ran */
#define POLL_FLAG_SHORTCUT       0x002u  /* set by the shortcuts; compared only */
#define POLL_FLAG_READ           0x004u  /* device: call when readable */
#define POLL_FLAG_WRITE          0x008u  /* device: call when writable */
#define POLL_FLAG_OWNER          0x020u  /* an owner's mark; compared only */
#define POLL_FLAG_INVALID_FD_OK  0x100u  /* device: no "POLL invalid fd" line */

/* Results of an add. */
#define POLL_OK      0
#define POLL_NO_ROOM 3

/* Most descriptors of one class, and most main-loop callbacks. */
#define POLL_MAX_ENTRIES 4095

typedef void (*PollerFunction)(void *clientData);

/* Calls func(clientData) on behalf of the loop. */
typedef void (*PollCallbackWrapper)(PollerFunction func, void *clientData,
                                    void *wrapperData);

/* The implementation table, in slot order. */
typedef struct PollImpl {
   void (*Startup)(void);
   void (*Shutdown)(void);
   void (*RunLoopTimed)(Bool loop, Bool *exit, int pollClass, int timeout);
   int (*AddCallback)(PollClassSet classSet, uint32 flags, PollerFunction f,
                      void *clientData, PollCallbackType type, int64 info,
                      MXUserRecLock *lock);
   Bool (*RemoveCallback)(PollClassSet classSet, uint32 flags, PollerFunction f,
                          void *clientData, PollCallbackType type);
   Bool (*RemoveByFunction)(PollClassSet classSet, uint32 flags, PollerFunction f,
                            PollCallbackType type, void **clientData);
   Bool (*IsLockingEnabled)(void);
   void (*WakeClass)(PollClassSet classSet);
} PollImpl;

/*
 * Options of the default implementation. Callers set 'enabled' to TRUE;
 * with a wrapper every callback is called through it.
 */
typedef struct PollDefaultOptions {
   uintptr_t enabled;
   uintptr_t reserved1;
   PollCallbackWrapper callbackWrapper;
   void *callbackWrapperData;
   uintptr_t reserved4;
   uintptr_t reserved5;
} PollDefaultOptions;


/* Installing and removing the implementation. */

/* Remembers the table and calls its Startup. */
void Poll_InstallImpl(const PollImpl *impl);
/* Installs the default implementation. */
void PollDefault_Install(void);
/* Takes the options, then installs the default implementation. */
void PollDefault_Configure(const PollDefaultOptions *options);
/* Calls Shutdown and forgets the table. */
void Poll_Shutdown(void);
/* The default implementation's table. */
const PollImpl *PollDefault_Impl(void);


/* Running the loop. */

/*
 * Runs iterations of the loop of class pollClass: main-loop callbacks,
 * due timers, then a wait of at most timeout microseconds for
 * descriptors. With loop FALSE one iteration; otherwise until *exit is
 * set. Another thread that sets *exit stores it atomically
 * (__atomic_store_n); the loop reads it so. A timeout of 0 never blocks.
 */
void Poll_RunLoopTimed(Bool loop, Bool *exit, int pollClass, int timeout);
/* Poll_RunLoopTimed with a timeout of one second. */
void Poll_RunLoop(Bool loop, Bool *exit, int pollClass);
/* Wakes a thread that waits in the loop of the set's lowest class. */
void Poll_WakeClass(PollClassSet classSet);
Bool Poll_IsLockingEnabled(void);


/* Registering callbacks. */

/*
 * POLL_OK, or POLL_NO_ROOM when a class already holds POLL_MAX_ENTRIES
 * descriptors (or that many main-loop callbacks are registered).
 */
int Poll_AddCallback(PollClassSet classSet, uint32 flags, PollerFunction f,
                     void *clientData, PollCallbackType type, int64 info,
                     MXUserRecLock *lock);
/*
 * Removes the first registration of that kind with exactly this class
 * set, these flags, function and client data; FALSE when none was found.
 */
Bool Poll_RemoveCallback(PollClassSet classSet, uint32 flags, PollerFunction f,
                         void *clientData, PollCallbackType type);
/* The same without the client data, which is stored through clientData. */
Bool Poll_RemoveCallbackByFunction(PollClassSet classSet, uint32 flags,
                                   PollerFunction f, PollCallbackType type,
                                   void **clientData);

/* Class 0 shortcuts; remove with the same periodic value as the add. */
int Poll_AddRealTimeCallback(PollerFunction f, void *clientData, int64 delay,
                             Bool periodic, MXUserRecLock *lock);
Bool Poll_RemoveRealTimeCallback(PollerFunction f, void *clientData, Bool periodic);
int Poll_AddDeviceCallback(PollerFunction f, void *clientData, int fd,
                           Bool periodic);
Bool Poll_RemoveDeviceCallback(PollerFunction f, void *clientData, Bool periodic);

#ifdef __cplusplus
}
#endif

#endif /* POLL_LOOP_H */
