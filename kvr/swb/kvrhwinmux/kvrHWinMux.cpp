/*
 * kvrHWinMux.cpp --
 *
 *    The window-presentation multiplexer: exactly one presentation back
 *    end at a time puts the composed image of every window on the host
 *    screen. The first window connects to the host and starts a back end;
 *    a renderer change stops them all and starts them again; the last
 *    window stops them and disconnects.
 */

#include <stdarg.h>

#include <algorithm>

#include "GLWindow.h"
#include "bitvector.h"
#include "kvrConfig.h"
#include "kvrControlMgr.h"
#include "kvrGrab.h"
#include "kvrHWinMux.h"
#include "kvrVmdb.h"
#include "kvrX.h"
#include "log.h"
#include "panic.h"
#include "renderMain.h"
#include "swb.h"
#include "userlock.h"
#include "x11Backend.h"
#include "xInfo.h"

namespace {

// Routes window events, presents and handle queries to the presentation back end in mux.active.
// KVRHWinMux_Init has to run first, since it creates the lock the rest depends on;
// KVRHWinMux_PowerOn then drops the back ends that the configuration disables.
// KVRHWinMux_OnWindowEvent brings back ends up and down as windows come and go, using
// KVRHWinMux_StartBackends to choose a candidate and KVRHWinMux_Switch for the handover. During a
// handover active is HWINMUX_NONE, so presents and queries fail instead of reaching a half-started
// back end.
constexpr int32 HWINMUX_SLOTS = 8;
// Slot numbers start at 0, so "no back end" needs a value outside the table.
constexpr int32 HWINMUX_NONE = -1;
constexpr int32 HWINMUX_GL = 2;
constexpr int32 HWINMUX_X11 = 7;
constexpr int32 HWINMUX_VK = 1;

/* Window events of a switch: defined resp. destroyed, with the switch bit. */
constexpr uint32 HWINMUX_EV_SWITCH_IN = SWB_WINDOW_EVENT_DEFINED | SWB_WINDOW_EVENT_BACKEND_SWITCH;
constexpr uint32 HWINMUX_EV_SWITCH_OUT =
   SWB_WINDOW_EVENT_DESTROYED | SWB_WINDOW_EVENT_BACKEND_SWITCH;

struct HWinMuxSlot {
   // NULL marks a slot that cannot be used, because Init registered nothing for it or PowerOn
   // disabled it.
   const HWinMuxBackendOps *ops;
   // Worked out by StartBackends from ops and the renderer; Switch clears it when the back end
   // fails to start.
   Bool available;
   const char *name;
};

struct KVRHWinMuxState {
   // Recursive, because functions call each other while holding it: OnWindowEvent, for one, calls
   // StopBackends under the lock.
   MXUserRecLock *lock;
   int32 active;
   HWinMuxSlot slots[HWINMUX_SLOTS];
   Bool powered;
   Bool hostConnected;      /* this module opened the console display */
};

KVRHWinMuxState mux = { NULL, HWINMUX_NONE, {}, FALSE, FALSE };

// Indexed by slot. The slot number is also the order in which StartBackends tries the back ends,
// which puts VK before GL and X11 last.
const char *const HWINMUX_NAMES[HWINMUX_SLOTS] = {
   "MacOS", "VK", "GL", "DX12", "DXGI", "DX11", "GDI", "X11",
};


// Holds the lock for the length of a scope. A copy would release it a second time, hence the
// deleted copy operations.
class HWinMuxLocked {
public:
   HWinMuxLocked() { MXUser_AcquireRecLock(mux.lock); }
   ~HWinMuxLocked() { MXUser_ReleaseRecLock(mux.lock); }
   HWinMuxLocked(const HWinMuxLocked &) = delete;
   HWinMuxLocked &operator=(const HWinMuxLocked &) = delete;
};


/* Calls fn with the stored record of every defined window, in id order. */
template <typename F>
void
HWinMuxForEachWindow(F fn)
{
   const BitVector *ids = SWBWindow_GetIdSet();
   uint32 id = 0;
   while (ids != NULL && BitVector_FindNextBit(ids, id, TRUE, &id)) {
      SWBWindow *window = SWBWindow_Get(id);
      if (window != NULL) {
         fn(&window->info);
      }
      // The search starts at id itself, so without this step the same window would be found again
      // and again.
      id++;
   }
}


void
HWinMuxLogSlots(uint32 level, const char *what, bool (*has)(const HWinMuxSlot &))
{
   // The arguments follow the labels in the format string, not the slot order; both have to change
   // together.
   const HWinMuxSlot *s = mux.slots;
   KVRHWinMux_Log(level, "KVR-HWinMux: %s MacOS=%d GL=%d GDI=%d X11=%d DX11=%d DXGI=%d "
                         "DX12=%d VK=%d\n", what, has(s[0]), has(s[2]), has(s[6]), has(s[7]),
                  has(s[5]), has(s[4]), has(s[3]), has(s[1]));
}


/* The old back end's last steps of a switch. */
void
HWinMuxStopOld(const HWinMuxBackendOps *old)
{
   // The windows go before the back end itself. The guard ends with this block, so stop runs
   // without it.
   if (old->destroyWindow != NULL) {
      HWinMuxLocked locked;
      HWinMuxForEachWindow([&](SWBWindowInfo *w) { old->destroyWindow(w); });
   }
   if (old->stop != NULL) {
      old->stop();
   }
}

} // namespace


void
KVRHWinMux_Log(uint32 level, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   Log_LevelV(KVRXLogLevelWord(level), fmt, args);
   va_end(args);
}


void
KVRHWinMux_Init(void)
{
   // Value initialisation leaves active at 0, which is a valid slot, so HWINMUX_NONE has to be
   // assigned below.
   mux = KVRHWinMuxState{};
   mux.lock = MXUser_CreateRecLock("kvrHwinMuxLock", (MX_Rank)1996);
   mux.powered = TRUE;
   mux.active = HWINMUX_NONE;
   for (int32 i = 0; i < HWINMUX_SLOTS; i++) {
      mux.slots[i].name = HWINMUX_NAMES[i];
   }
   mux.slots[HWINMUX_GL].ops = &GLWindowBackendOps;
   mux.slots[HWINMUX_X11].ops = &x11BackendOps;
}


void
KVRHWinMux_Exit(void)
{
   if (mux.lock == NULL) {
      return;
   }
   {
      // The inner block makes the guard release the lock before it is destroyed.
      HWinMuxLocked locked;
      mux.powered = FALSE;
   }
   MXUser_DestroyRecLock(mux.lock);
   // With NULL here, presents and queries return early instead of taking a destroyed lock.
   mux.lock = NULL;
}


void
KVRHWinMux_PowerOn(void)
{
   const Bool enabled[HWINMUX_SLOTS] = {
      kvrConfig.kvr_enableMacOSPresentation, kvrConfig.kvr_enableVulkanPresentation,
      kvrConfig.kvr_enableGLPresentation,    kvrConfig.kvr_enableDX12Presentation,
      kvrConfig.kvr_enableDXGIPresentation,  kvrConfig.kvr_enableDX11Presentation,
      kvrConfig.kvr_enableGDIPresentation,   kvrConfig.kvr_enableX11Presentation,
   };
   HWinMuxLocked locked;
   // The array above must keep the slot order. This loop can just remove back ends: ops cleared
   // here come back with the next Init, not with another PowerOn.
   for (int32 i = 0; i < HWINMUX_SLOTS; i++) {
      if (!enabled[i]) {
         mux.slots[i].ops = NULL;
      }
   }
   HWinMuxLogSlots(1, "PowerOn", [](const HWinMuxSlot &s) { return s.ops != NULL; });
}


void
KVRHWinMux_PowerOff(void)
{
   KVRHWinMux_Switch(HWINMUX_NONE);
}


// Order of a handover: the old back end hears that its windows leave, the new one starts and
// receives them, their handles are announced, the old one is destroyed and stopped, and active is
// set last. If the new one does not start, the old one is stopped all the same and FALSE is
// returned with no back end active.
Bool
KVRHWinMux_Switch(int32 slot)
{
   MXUser_AcquireRecLock(mux.lock);
   int32 old = mux.active;
   KVRHWinMux_Log(2, "KVR-HWinMux: Start switch from type %d to %d\n", old, slot);
   if (old == HWINMUX_NONE && slot == HWINMUX_NONE) {
      MXUser_ReleaseRecLock(mux.lock);
      return TRUE;
   }
   const HWinMuxBackendOps *oldOps = old != HWINMUX_NONE ? mux.slots[old].ops : NULL;
   if (old != HWINMUX_NONE) {
      // From here on presents fail. One already running holds the lock during its call, so it has
      // finished by now.
      mux.active = HWINMUX_NONE;
      if (slot == old) {
         mux.active = slot;
         MXUser_ReleaseRecLock(mux.lock);
         return TRUE;
      }
      // The back end's windowChanged runs without the hold taken by this function. As the lock is
      // recursive, a caller that already held it still does.
      MXUser_ReleaseRecLock(mux.lock);
      HWinMuxForEachWindow([&](SWBWindowInfo *w) {
         oldOps->windowChanged(w, HWINMUX_EV_SWITCH_OUT);
         KVRVmdb_RemoveLocalConsole(w);
      });
      MXUser_AcquireRecLock(mux.lock);
   }

   if (slot != HWINMUX_NONE) {
      const HWinMuxBackendOps *ops = mux.slots[slot].ops;
      MXUser_ReleaseRecLock(mux.lock);
      // A back end without a start function counts as started.
      bool started = ops != NULL && (ops->start == NULL || ops->start());
      MXUser_AcquireRecLock(mux.lock);
      if (!started) {
         mux.slots[slot].available = FALSE;
         MXUser_ReleaseRecLock(mux.lock);
         if (oldOps != NULL) {
            HWinMuxStopOld(oldOps);
         }
         return FALSE;
      }
      // The windows are all offered to createWindow before the first of them gets windowChanged.
      if (ops->createWindow != NULL) {
         HWinMuxForEachWindow([&](SWBWindowInfo *w) {
            ops->createWindow(w, HWINMUX_EV_SWITCH_IN);
         });
      }
      MXUser_ReleaseRecLock(mux.lock);
      HWinMuxForEachWindow([&](SWBWindowInfo *w) { ops->windowChanged(w, HWINMUX_EV_SWITCH_IN); });
      MXUser_AcquireRecLock(mux.lock);
      // Announces the new host handles to the control manager and the local console; a window
      // whose handles cannot be fetched is left out.
      HWinMuxForEachWindow([&](SWBWindowInfo *w) {
         uint64 hostWindow = 0;
         uint64 drawable = 0;
         if (ops->getWindowHandles(w->id, &hostWindow, &drawable)) {
            KVRControlMgr_NotifyHostWindow(w->id, hostWindow, drawable);
            KVRVmdb_UpdateLocalConsole(hostWindow, drawable);
         }
      });
   }
   MXUser_ReleaseRecLock(mux.lock);

   if (oldOps != NULL) {
      HWinMuxStopOld(oldOps);
   }
   HWinMuxLocked locked;
   mux.active = slot;
   return TRUE;
}


void
KVRHWinMux_StartBackends(void)
{
   int32 renderer = RenderMain_GetCurrentRendererId();
   {
      HWinMuxLocked locked;
      HWinMuxSlot *s = mux.slots;
      // GL and VK also depend on the current renderer, X11 just on being enabled, which makes it
      // the fallback. With the GL renderer, slot 2 is tried first and slot 7 if that fails.
      s[HWINMUX_GL].available = s[HWINMUX_GL].ops != NULL &&
                                (renderer == KVR_RENDERER_GL ||
                                 renderer == KVR_RENDERER_GL_BASIC);
      s[HWINMUX_X11].available = s[HWINMUX_X11].ops != NULL;
      s[HWINMUX_VK].available = s[HWINMUX_VK].ops != NULL && renderer == KVR_RENDERER_VK;
      HWinMuxLogSlots(2, "StartBackends:", [](const HWinMuxSlot &slot) {
         return slot.available != FALSE;
      });
   }
   for (int32 i = 0; i < HWINMUX_SLOTS; i++) {
      if (!mux.slots[i].available) {
         continue;
      }
      // The first success ends the search. A failed attempt leaves active at HWINMUX_NONE, so the
      // next one has no old back end to take down.
      if (KVRHWinMux_Switch(i)) {
         KVRHWinMux_Log(0, "KVR-HWinMux: Started %s presentation backend.\n", mux.slots[i].name);
         break;
      }
      KVRHWinMux_Log(2, "KVR-HWinMux: Failed to start %s presentation backend.\n",
                     mux.slots[i].name);
   }
   if (KVRHWinMux_GetActiveBackend() == HWINMUX_NONE) {
      Panic("KVR-HWinMux: Failed to start a presentation backend.\n");
   }
}


void
KVRHWinMux_StopBackends(void)
{
   KVRHWinMux_Switch(HWINMUX_NONE);
   HWinMuxLocked locked;
   for (HWinMuxSlot &s : mux.slots) {
      s.available = FALSE;
   }
}


void
KVRHWinMux_RestartIfWindows(void)
{
   // Without windows nothing is started; the next window to be defined does that through
   // OnWindowEvent.
   if (SWB_GetNumWindows() > 0) {
      KVRHWinMux_StartBackends();
   }
}


void
KVRHWinMux_OnWindowEvent(SWBWindowInfo *window, uint32 mask)
{
   // Read before a back end can be started below. For the first window it is -1: Switch sends that
   // window its switch-in event itself, and the windowChanged call further down is skipped, so the
   // event is not delivered twice.
   int32 before = KVRHWinMux_GetActiveBackend();

   if (mask & (SWB_WINDOW_EVENT_DEFINED | SWB_WINDOW_EVENT_DEST_RECT)) {
      MXUser_AcquireRecLock(mux.lock);
      if (mux.active == HWINMUX_NONE && (mask & SWB_WINDOW_EVENT_DEFINED)) {
         // Opening the display and starting a back end happen without this hold on the lock. It is
         // taken again afterwards to match the release at the end of the branch.
         MXUser_ReleaseRecLock(mux.lock);
         if (KVRX_OpenConsoleDisplay()) {
            mux.hostConnected = TRUE;
            KVRHWinMux_StartBackends();
            if (KVRHWinMux_GetActiveBackend() == HWINMUX_NONE) {
               KVRHWinMux_Log(0, "KVR-HWinMux: Failed to define window: No HWin backend "
                                 "available\n");
            }
         } else {
            KVRHWinMux_Log(0, "KVR-HWinMux: Failed HostConnect\n");
            mux.hostConnected = FALSE;
            KVRHWinMux_Log(0, "KVR-HWinMux: Failed to define window: No HWin backend "
                              "available\n");
            Log_Warning("KVR-HWinMux: HWin failed to define kvrWindow (id=%d).\n",
                        (int)window->id);
         }
         MXUser_AcquireRecLock(mux.lock);
      } else if (mux.active != HWINMUX_NONE) {
         // With a back end running, a newly defined window or a changed destination goes straight
         // to it. A failure is logged, and the event is still passed on below.
         const HWinMuxBackendOps *ops = mux.slots[mux.active].ops;
         if (ops->createWindow != NULL && !ops->createWindow(window, mask & 0x21)) {
            KVRHWinMux_Log(0, "KVR-HWinMux: Failed PreDefineWindow\n");
            Log_Warning("KVR-HWinMux: HWin failed to define kvrWindow (id=%d).\n",
                        (int)window->id);
         }
      } else {
         KVRHWinMux_Log(0, "KVR-HWinMux: Failed to define window: No HWin backend "
                           "available\n");
      }
      MXUser_ReleaseRecLock(mux.lock);
   }

   if (before != HWINMUX_NONE) {
      mux.slots[before].ops->windowChanged(window, mask);
   }

   if (mask & SWB_WINDOW_EVENT_DESTROYED) {
      HWinMuxLocked locked;
      // windowChanged has already seen the destroy event at this point, so the back end can react
      // before its window is removed.
      if (mux.active != HWINMUX_NONE && mux.slots[mux.active].ops->destroyWindow != NULL) {
         mux.slots[mux.active].ops->destroyWindow(window);
      }
      // Works on the condition that the destroyed window is no longer counted; otherwise the last
      // one would not stop the back end.
      if (SWB_GetNumWindows() == 0) {
         KVRHWinMux_StopBackends();
      }
      if (SWB_GetNumWindows() == 0) {
         KVR_Ungrab(TRUE);
         // The display is closed if this module opened it, and clearing the flag keeps a later
         // pass from closing it again.
         if (mux.hostConnected) {
            XInfo_Close();
            mux.hostConnected = FALSE;
         }
      }
   }
}


Bool
KVRHWinMux_Present(SWBWindowInfo *window, KVRSurfaceID surface, Region *damage)
{
   if (mux.lock == NULL) {
      return FALSE;
   }
   HWinMuxLocked locked;
   if (mux.active == HWINMUX_NONE || !(window->flags & SWB_WINDOW_IS_RENDERING)) {
      return FALSE;
   }
   // The lock stays held during the call, so Switch on another thread cannot take the back end
   // down in the middle of a present.
   return mux.slots[mux.active].ops->present(window, surface, damage);
}


Bool
KVRHWinMux_GetHostWindow(uint32 windowId, uint64 *hostWindow, uint64 *drawable)
{
   // Cleared before the early returns, so a caller reads 0 when no back end is active.
   if (hostWindow != NULL) {
      *hostWindow = 0;
   }
   if (drawable != NULL) {
      *drawable = 0;
   }
   if (mux.lock == NULL) {
      return FALSE;
   }
   HWinMuxLocked locked;
   if (mux.active == HWINMUX_NONE) {
      return FALSE;
   }
   return mux.slots[mux.active].ops->getWindowHandles(windowId, hostWindow, drawable);
}


uint32
KVRHWinMux_FindWindowByHostWindow(uint64 handle)
{
   if (mux.lock == NULL) {
      // The largest uint32 stands for "no window", because 0 can be a window id.
      return ~0u;
   }
   HWinMuxLocked locked;
   if (mux.active == HWINMUX_NONE) {
      return ~0u;
   }
   return mux.slots[mux.active].ops->findWindow(handle);
}


int32
KVRHWinMux_GetActiveBackend(void)
{
   // Lets the function answer before Init and after Exit, when there is no lock to take.
   if (mux.lock == NULL) {
      return HWINMUX_NONE;
   }
   HWinMuxLocked locked;
   return mux.active;
}


Bool
KVRHWinMux_IsHostConnected(void)
{
   return mux.hostConnected;
}


// Clears the flag without closing anything; when the last window goes, XInfo_Close is then left
// out.
void
KVRHWinMux_SetHostDisconnected(void)
{
   mux.hostConnected = FALSE;
}
