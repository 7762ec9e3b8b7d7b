/*
 * backendDoubles.cpp --
 *
 *    Recording stand-ins for the modules that a render back-end switch
 *    calls and that are not built yet: the presentation multiplexer and
 *    the X11 mouse. Each call lands in
 *    the fake core's call list, between the role's and the frame's.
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
