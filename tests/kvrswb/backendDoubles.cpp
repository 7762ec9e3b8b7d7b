/*
 * backendDoubles.cpp --
 *
 *    Recording stand-ins for the modules that a render back-end switch
 *    calls: the presentation multiplexer and the X11 mouse. They stay
 *    recorders on purpose: the switch's tests check the order of those
 *    calls, between the role's and the frame's in the fake core's call
 *    list, and whether kvrLock is held in each.
 */

#include "fakeCore.h"
#include "kvr.h"
#include "renderMainInt.h"

namespace {

/* The name of the call, and whether kvrLock was held. */
void
Record(const char *name)
{
   FakeCore_Record("%s()%s", name, KVRLock_IsHeld() ? " locked" : "");
}

} // namespace

void KVRHWinMux_StopBackends(void) { Record("KVRHWinMux_StopBackends"); }
void KVRHWinMux_RestartIfWindows(void) { Record("KVRHWinMux_RestartIfWindows"); }
void X11MouseResetGrab(void) { Record("X11MouseResetGrab"); }
