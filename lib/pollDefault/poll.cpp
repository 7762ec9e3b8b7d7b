/*
 * poll.cpp --
 *
 *    The public poll operations: each forwards to the installed
 *    implementation table. The shortcuts fix the class set (class 0) and
 *    the flags of the two common kinds of callback.
 */

#include "pollLoop.h"
#include "vm_assert.h"

// Holds the one active implementation and routes calls to it through PollGetImpl, which insists
// that one is installed. Installation must therefore come first; shutdown clears the pointer,
// after which another table may be installed. The shortcuts build their flags in one helper and go
// through the general add and remove calls.
static const PollImpl *pollImpl;


static inline const PollImpl *
PollGetImpl(void)
{
   VERIFY(pollImpl != NULL);
   return pollImpl;
}


// Keeps the pointer, not a copy, so the table must outlive its use. It is set before Startup runs,
// and a second install without a shutdown fails the check.
void
Poll_InstallImpl(const PollImpl *impl)
{
   VERIFY(impl != NULL && pollImpl == NULL);
   pollImpl = impl;
   impl->Startup();
}


void
Poll_Shutdown(void)
{
   // Shutting down with nothing installed does nothing, so a repeated call is harmless.
   if (pollImpl != NULL) {
      pollImpl->Shutdown();
      pollImpl = NULL;
   }
}


Bool
Poll_IsLockingEnabled(void)
{
   return PollGetImpl()->IsLockingEnabled();
}


void
Poll_RunLoopTimed(Bool loop, Bool *exit, int pollClass, int timeout)
{
   PollGetImpl()->RunLoopTimed(loop, exit, pollClass, timeout);
}


void
Poll_RunLoop(Bool loop, Bool *exit, int pollClass)
{
   // The default implementation counts in microseconds, so there a single wait lasts at most one
   // second.
   PollGetImpl()->RunLoopTimed(loop, exit, pollClass, 1000000);
}


void
Poll_WakeClass(PollClassSet classSet)
{
   PollGetImpl()->WakeClass(classSet);
}


int
Poll_AddCallback(PollClassSet classSet, uint32 flags, PollerFunction f,
                 void *clientData, PollCallbackType type, int64 info,
                 MXUserRecLock *lock)
{
   return PollGetImpl()->AddCallback(classSet, flags, f, clientData, type, info,
                                     lock);
}


Bool
Poll_RemoveCallback(PollClassSet classSet, uint32 flags, PollerFunction f,
                    void *clientData, PollCallbackType type)
{
   return PollGetImpl()->RemoveCallback(classSet, flags, f, clientData, type);
}


Bool
Poll_RemoveCallbackByFunction(PollClassSet classSet, uint32 flags,
                              PollerFunction f, PollCallbackType type,
                              void **clientData)
{
   return PollGetImpl()->RemoveByFunction(classSet, flags, f, type, clientData);
}


// Adding and removing must produce identical flags, because the default implementation matches
// them exactly: a callback added as periodic is not found when removed as one-shot.
static inline uint32
PollShortcutFlags(Bool periodic, uint32 extra)
{
   return POLL_FLAG_SHORTCUT | extra | (periodic ? POLL_FLAG_PERIODIC : 0);
}


// For a periodic timer the default implementation uses the delay as the period too.
int
Poll_AddRealTimeCallback(PollerFunction f, void *clientData, int64 delay,
                         Bool periodic, MXUserRecLock *lock)
{
   return Poll_AddCallback(POLL_CS_MAIN, PollShortcutFlags(periodic, 0), f,
                           clientData, POLL_REALTIME, delay, lock);
}


Bool
Poll_RemoveRealTimeCallback(PollerFunction f, void *clientData, Bool periodic)
{
   return Poll_RemoveCallback(POLL_CS_MAIN, PollShortcutFlags(periodic, 0), f,
                              clientData, POLL_REALTIME);
}


int
Poll_AddDeviceCallback(PollerFunction f, void *clientData, int fd, Bool periodic)
{
   return Poll_AddCallback(POLL_CS_MAIN, PollShortcutFlags(periodic, POLL_FLAG_READ),
                           f, clientData, POLL_DEVICE, fd, NULL);
}


// Takes no descriptor: if the same function and data watch several, the default implementation
// removes the newest match.
Bool
Poll_RemoveDeviceCallback(PollerFunction f, void *clientData, Bool periodic)
{
   return Poll_RemoveCallback(POLL_CS_MAIN,
                              PollShortcutFlags(periodic, POLL_FLAG_READ), f,
                              clientData, POLL_DEVICE);
}
