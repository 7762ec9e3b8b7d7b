/*
 * kvrFrame.cpp --
 *
 *    Frame-rate control. Requests for frames are paced to at most one
 *    frame per frame interval: a request inside the interval arms one
 *    timer for the rest of it, and a due request sets the core's
 *    deferred-work bit, whose drain runs the frame tick on the core
 *    thread. The interval follows the most demanding active watcher.
 *
 *    The pacing state is guarded by the "kvrFrame" lock, which is never
 *    held while composing: the tick releases it before it takes kvrLock.
 */

#include <algorithm>
#include <atomic>

#include "kvr.h"
#include "kvrConfig.h"
#include "kvrFrame.h"
#include "kvrRole.h"
#include "kvrScreenShotMgr.h"
#include "log.h"
#include "pollLoop.h"
#include "swbScreenComp.h"
#include "swbVmdb.h"
#include "swbWinComp.h"
#include "userlock.h"
#include "vm_assert.h"
#include "winBSOD.h"

namespace {

constexpr MX_Rank KVR_FRAME_LOCK_RANK = 2000;

enum RateClass : uint32 {
   RATE_NONE = 0,
   RATE_LOW = 1,
   RATE_REMOTING = 2,
   RATE_LOCAL = 3,
};

/* The rate class each watcher slot asks for while it is active. */
constexpr RateClass slotRates[KVR_FRAME_NUM_WATCHERS] = {
   RATE_LOW,        /* stop-screen detector */
   RATE_NONE,       /* screenshots */
   RATE_LOCAL,      /* window compositor */
   RATE_LOCAL,      /* recorder */
   RATE_REMOTING,   /* VNC server */
   RATE_LOCAL,
   RATE_LOW,        /* database window fences */
   RATE_NONE,
   RATE_LOCAL,
};

struct FrameState {
   MXUserExclLock *lock = NULL;
   int64 lastFrameTime = 0;       /* µs of the monotonic clock */
   int64 nextFrameDeadline = 0;
   int64 frameInterval = 0;       /* µs; 0: no pacing */
   int64 coalesceDelay = 0;
   std::atomic<bool> requestPending{false};
   bool timerScheduled = false;
   bool frameRequested = false;
   bool coalescing = false;
   bool periodic = false;         /* the kvr.alwaysMaxFramerate callback */
   std::atomic<bool> poweredOn{false};
   std::atomic<bool> watching[KVR_FRAME_NUM_WATCHERS] = {};
};

FrameState frame;


int64
Now(void)
{
   uint64 now;

   KVR_GetTimeUS(&now);
   return (int64)now;
}


bool
AnyWatcher(void)
{
   for (const std::atomic<bool> &w : frame.watching) {
      if (w.load()) {
         return true;
      }
   }
   return false;
}


/* No watcher asks for frames while the checks are on: frames wait. */
bool
FramesHeld(void)
{
   return kvrConfig.kvr_allowFrameWatchingChecks && !AnyWatcher();
}


/* The rate of the most demanding active watcher, and the interval from it. Lock held. */
void
ChooseRate(void)
{
   uint32 cls = RATE_LOW;

   for (uint32 slot = 0; slot < KVR_FRAME_NUM_WATCHERS; slot++) {
      if (frame.watching[slot].load()) {
         cls = std::max<uint32>(cls, slotRates[slot]);
      }
   }

   int32 fps;
   uint32 level = LOG_LEVEL_WORD(LOG_MODULE_KVR, LOG_LEVEL_DEBUG + 2);
   switch (cls) {
   case RATE_REMOTING:
      fps = kvrConfig.RemoteDisplay_maxFPS + 11;
      Log_Level(level, "KVRFrame: Switching to REMOTING compositing rate: fps=%d\n", fps);
      break;
   case RATE_LOCAL:
      fps = kvrConfig.kvr_maxCompositingFPS;
      Log_Level(level, "KVRFrame: Switching to LOCAL compositing rate: fps=%d\n", fps);
      break;
   default:
      fps = kvrConfig.kvr_lowCompositingFPS;
      Log_Level(level, "KVRFrame: Switching to LOW compositing rate: fps=%d\n", fps);
      break;
   }
   int32 maxFps = kvrConfig.kvr_maxCompositingFPS;
   if (maxFps > 0 && maxFps < fps) {
      fps = maxFps;
      Log_Level(level, "KVRFrame: Clamped fps to %d\n", fps);
   }
   /* A negative rate from the configuration paces nothing, like 0. */
   frame.frameInterval = fps > 0 ? 1000000 / fps : 0;
}


void FrameTimer(void *clientData);


void
RemoveTimer(void)
{
   if (frame.timerScheduled) {
      Poll_RemoveRealTimeCallback(FrameTimer, NULL, FALSE);
      frame.timerScheduled = false;
   }
}


void
FrameRequest(int64 delay, bool immediate)
{
   if (!frame.poweredOn.load() || (!immediate && frame.requestPending.load())) {
      return;
   }
   MXUser_AcquireExclLock(frame.lock);
   frame.requestPending = true;
   int64 now = Now();

   if (immediate) {
      delay = 0;
   } else if (FramesHeld()) {
      /* The request stays pending until a watcher starts. */
      MXUser_ReleaseExclLock(frame.lock);
      return;
   } else if (!frame.coalescing) {
      int64 since = std::max<int64>(0, now - frame.lastFrameTime);
      if (since <= frame.frameInterval) {
         delay = std::max<int64>(0, frame.lastFrameTime + frame.frameInterval - now);
      } else if (delay > 0) {
         frame.coalescing = true;
      } else {
         delay = 0;
      }
   } else {
      delay = std::max<int64>(0, frame.nextFrameDeadline - now);
   }

   RemoveTimer();
   frame.frameRequested = true;
   frame.nextFrameDeadline = now + delay;
   if (delay > 0) {
      frame.timerScheduled = true;
      Poll_AddRealTimeCallback(FrameTimer, NULL, delay, FALSE, NULL);
   } else {
      KVR_ScheduleDeferredWork(KVR_FRAME_DEFERRED_BIT);
   }
   MXUser_ReleaseExclLock(frame.lock);
}


void
FrameTimer(void *clientData)
{
   (void)clientData;
   if (!frame.poweredOn.load()) {
      return;
   }
   MXUser_AcquireExclLock(frame.lock);
   frame.timerScheduled = false;
   MXUser_ReleaseExclLock(frame.lock);
   FrameRequest(0, true);
}


void
FramePeriodic(void *clientData)
{
   (void)clientData;
   KVRFrame_Request();
}


int64
PeriodicIntervalUS(void)
{
   return 1000000 / std::max<int32>(1, kvrConfig.kvr_maxCompositingFPS);
}

} // namespace


void
KVRFrame_PowerOn(void)
{
   Log_Level(LOG_LEVEL_WORD(LOG_MODULE_KVR, LOG_LEVEL_DEBUG_01),
             "KVRFrame: Powering on KVRFrame\n");
   frame.lastFrameTime = frame.nextFrameDeadline = frame.frameInterval = 0;
   frame.requestPending = false;
   frame.timerScheduled = frame.frameRequested = frame.coalescing = false;
   frame.periodic = false;
   for (std::atomic<bool> &w : frame.watching) {
      w = false;
   }
   frame.lock = MXUser_CreateExclLock("kvrFrame", KVR_FRAME_LOCK_RANK);
   frame.coalesceDelay = std::max<int32>(0, kvrConfig.kvr_updateCoalescePeriodUS);

   MXUser_AcquireExclLock(frame.lock);
   ChooseRate();
   /* The first request is due at once. */
   frame.lastFrameTime = Now() - frame.frameInterval;
   MXUser_ReleaseExclLock(frame.lock);
   frame.poweredOn = true;

   if (kvrConfig.kvr_alwaysMaxFramerate) {
      frame.periodic = true;
      Poll_AddRealTimeCallback(FramePeriodic, NULL, PeriodicIntervalUS(), TRUE, NULL);
   }
}


void
KVRFrame_PowerOff(void)
{
   if (frame.periodic) {
      Poll_RemoveRealTimeCallback(FramePeriodic, NULL, TRUE);
      frame.periodic = false;
   }
   if (frame.lock == NULL) {
      return;
   }
   frame.poweredOn = false;
   /* A timer left behind would fire into a destroyed lock. */
   MXUser_AcquireExclLock(frame.lock);
   RemoveTimer();
   MXUser_ReleaseExclLock(frame.lock);
   MXUser_DestroyExclLock(frame.lock);
   frame.lock = NULL;
}


void
KVRFrame_Request(void)
{
   FrameRequest(0, false);
}


void
KVRFrame_RequestImmediate(void)
{
   FrameRequest(0, true);
}


void
KVRFrame_RequestCoalesced(void)
{
   FrameRequest(frame.coalesceDelay, false);
}


void
KVRFrame_HostFrame(void)
{
   if (!kvrConfig.kvr_ignoreHostFrames) {
      FrameRequest(0, false);
   }
}


Bool
KVRFrame_IsWatching(void)
{
   return !kvrConfig.kvr_allowFrameWatchingChecks || AnyWatcher();
}


Bool
KVRFrame_IsSlotWatching(uint32 slot)
{
   return slot < KVR_FRAME_NUM_WATCHERS && frame.watching[slot].load();
}


void
KVRFrame_SetWatching(uint32 slot, Bool on)
{
   VERIFY(slot < KVR_FRAME_NUM_WATCHERS);
   if (!frame.poweredOn.load()) {
      frame.watching[slot] = on != FALSE;
      return;
   }

   MXUser_AcquireExclLock(frame.lock);
   bool before = AnyWatcher();
   frame.watching[slot] = on != FALSE;
   bool after = AnyWatcher();
   ChooseRate();
   MXUser_ReleaseExclLock(frame.lock);

   if (kvrConfig.kvr_allowFrameWatchingChecks && before != after) {
      Log_Level(LOG_LEVEL_WORD(LOG_MODULE_KVR, LOG_LEVEL_DEBUG_01),
                after ? "KVRFrame: Started watching frames\n"
                      : "KVRFrame: Stopped watching frames\n");
      FrameRequest(0, true);
   }
}


void
KVRFrame_Tick(void)
{
   if (!frame.poweredOn.load()) {
      return;
   }
   MXUser_AcquireExclLock(frame.lock);
   frame.frameRequested = false;
   frame.coalescing = false;
   if (FramesHeld()) {
      MXUser_ReleaseExclLock(frame.lock);
      return;
   }
   frame.lastFrameTime = Now();
   frame.requestPending = false;
   MXUser_ReleaseExclLock(frame.lock);

   KVRRole_FrameFlush();

   KVRLock_Acquire();
   uint32 composed = SWBScreenComp_ComposeScreens();
   if (frame.watching[KVR_FRAME_WATCH_STOP_SCREEN].load()) {
      for (uint32 screen = 0; screen < 32; screen++) {
         if ((composed & (1u << screen)) != 0) {
            WinBSOD_Update(screen);
         }
      }
   }
   if (frame.watching[KVR_FRAME_WATCH_WINDOWS].load()) {
      SWBWinComp_ComposeWindows(composed);
   }
   if (frame.watching[KVR_FRAME_WATCH_SCREENSHOT].load()) {
      KVRScreenShotMgr_RunQueue();
   }
   if (frame.watching[KVR_FRAME_WATCH_VMDB_FENCE].load()) {
      SWBVmdbSignalFence();
   }
   SWBScreenComp_ClearComposedDamage();
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}
