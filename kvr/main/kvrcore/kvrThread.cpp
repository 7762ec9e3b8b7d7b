/*
 * kvrThread.cpp --
 *
 *    The core thread: its creation, the staged handshake with the main
 *    thread, its body (power-on, the poll loop, power-off), the work other
 *    threads defer to it and its one-second tick.
 *
 *    Main thread and core thread meet only at stages. Each stage step
 *    posts once and waits once, so a side that reaches a stage early waits
 *    there until the other side releases it:
 *       1 alive, 2 before power-on, 3 powered on and waiting for the go,
 *       4 stop requested (main side only), 5 loop left, waiting before
 *       power-off, 6 powered off.
 */

#include <atomic>

#include "kvrCoreInt.h"
#include "kvrCoreCalls.h"
#include "kvrConfig.h"
#include "kvrControlMgr.h"
#include "kvrFrame.h"
#include "kvrBackdoorPtr.h"
#include "kvrGrab.h"
#include "kvrHWinMux.h"
#include "kvrHostKey.h"
#include "kvrInput.h"
#include "kvrKeyBindingMgr.h"
#include "kvrKeyboard.h"
#include "kvrMouse.h"
#include "kvrRemapper.h"
#include "kvrMemMgr.h"
#include "kvrRemoteMgr.h"
#include "kvrRenderOps.h"
#include "kvrRenderRecord.h"
#include "kvrRole.h"
#include "kvrScreenShotMgr.h"
#include "kvrVmdb.h"
#include "kvrX.h"
#include "renderMain.h"
#include "swb.h"
#include "swbCursor.h"
#include "swbScreenComp.h"
#include "swbWinComp.h"
#include "kvncClient.h"
#include "log.h"
#include "pollLoop.h"
#include "preference.h"
#include "soundlib.h"
#include "userlock.h"
#include "vm_assert.h"
#include "vthread.h"
#include "winBSOD.h"

#define KVR_THREAD_STACK_SIZE (2 * 1024 * 1024)
#define KVR_TICK_US           1000000
/* Consumer lock of the sound multiplexer's channel 0, which the core sets up. */
#define KVR_SOUND_MUX_LOCK_RANK 2000

namespace {

// Main posts threadSignal and waits on mainSignal; the core thread does the reverse. A threadId of
// 0 means no thread exists, and the main-side calls then return at once instead of blocking.
struct KVRThreadStages {
   VThreadID threadId;
   MXUserSemaphore *threadSignal;
   MXUserSemaphore *mainSignal;
   MXUserRankLock *rankLock;
   uint32 mainReleased;
   uint32 threadStage;
   uint32 mainSeen;
};

KVRThreadStages kvrStages;

std::atomic<uint32> deferredPending{0};
// True while a drain callback is queued, so a burst of requests adds one callback and not one
// each.
std::atomic<bool> drainScheduled{false};

}  // namespace

KVRCoreState kvrCore;


/*
 * The main side's counters (mainReleased, mainSeen) are touched only by
 * the main thread, threadStage only by the core thread; the semaphores
 * order everything else. Every counter starts at 1, before the core thread
 * exists: stage 1 is implicit.
 */
static void
KVRThreadStagesStart(KVRThreadStages *st)
{
   st->mainReleased = 1;
   st->threadStage = 1;
   st->mainSeen = 1;
}


/* The core thread's exit flag: set on the main thread, read by the poll loop. */
static void
KVRThreadSetExitFlag(Bool value)
{
   __atomic_store_n(&kvrCore.exitFlag, value, __ATOMIC_RELEASE);
}


static Bool
KVRThreadExitRequested(void)
{
   return __atomic_load_n(&kvrCore.exitFlag, __ATOMIC_ACQUIRE);
}


void
KVRThread_SignalStage(uint32 stage)
{
   KVRThreadStages *st = &kvrStages;

   if (st->threadId == 0) {
      return;
   }
   // Skipped stages are released too. If KVR_Run never ran, mainReleased is 2 and a stop asking
   // for 4 posts twice, which frees the thread from stage 3 and pays for stage 4 in advance.
   while (st->mainReleased < stage) {
      st->mainReleased++;
      MXUser_UpSemaphore(st->threadSignal);
   }
}


void
KVRThread_WaitStage(uint32 stage)
{
   KVRThreadStages *st = &kvrStages;

   if (st->threadId == 0) {
      return;
   }
   // Waits for the work that follows a stage, which is over when the core thread arrives at the
   // next one: KVRThread_WaitStage(2) returns once mainSeen is 3, posted after power-on. A stage
   // already counted costs no wait.
   while (st->mainSeen < stage + 1) {
      MXUser_DownSemaphore(st->mainSignal);
      st->mainSeen++;
   }
}


void
KVRThread_ReachStage(uint32 stage)
{
   KVRThreadStages *st = &kvrStages;

   if (stage > st->threadStage) {
      // A jump posts and waits once for each stage crossed. Going from 3 to 5 posts twice, which
      // brings mainSeen from 3 to 5, then needs two releases, one for stage 4 and one for stage 5.
      uint32 steps = stage - st->threadStage;
      for (uint32 i = 0; i < steps; i++) {
         MXUser_UpSemaphore(st->mainSignal);
      }
      for (uint32 i = 0; i < steps; i++) {
         MXUser_DownSemaphore(st->threadSignal);
      }
      st->threadStage = stage;
   }
}


Bool
KVRThread_IsCoreThread(void)
{
   return kvrStages.threadId != 0 && VThread_CurID() == kvrStages.threadId;
}


/* Deferred work. */

void
KVR_ScheduleDeferredWork(uint32 bit)
{
   VERIFY(bit < 32);
   // The bit goes in before drainScheduled is tested. If the flag is already true, the queued
   // callback has not yet cleared it and will still collect this bit in its exchange.
   deferredPending.fetch_or(1u << bit);
   bool expected = false;
   if (drainScheduled.compare_exchange_strong(expected, true)) {
      Poll_AddRealTimeCallback(KVRDeferredDrainCallback, NULL, 0, FALSE, NULL);
   }
}


Bool
KVR_IsDeferredWorkPending(uint32 bit)
{
   return bit < 32 && (deferredPending.load() & (1u << bit)) != 0;
}


static void
KVRDeferredRun(uint32 bit)
{
   // Bits 0 and 7 to 10 are accepted but start no work here. Bits from 12 up end in NOT_REACHED,
   // so a new bit needs its own case.
   switch (bit) {
   case 0:
   case 7:
   case 8:
   case 9:
   case 10:
      break;
   case 1:
      RenderMain_LostRenderer();
      break;
   case 2:
      KVRFrame_Tick();
      break;
   case 3:
      SWB_ProcessWindowChanges();
      break;
   case 4:
      RenderMain_ApplyRecordingChange();
      break;
   case 5:
      KVRRemapper_RunQueuedCallbacks();
      break;
   case 6:
      RenderMain_ResetRenderer();
      break;
   case 11:
      KVRKeyBindingMgr_RunQueuedActions();
      break;
   default:
      NOT_REACHED();
   }
}


/* Runs every pending bit, lowest first, until none is left. */
void
KVRDeferredDrain(void)
{
   uint32 bits;

   // The exchange takes and clears the whole set in one step, so a bit set meanwhile waits for the
   // next pass: if the handler of bit 6 set bit 1, bits 7 to 11 of this pass would run first.
   while ((bits = deferredPending.exchange(0)) != 0) {
      for (uint32 bit = 0; bit < 32; bit++) {
         if ((bits & (1u << bit)) != 0) {
            KVRDeferredRun(bit);
         }
      }
   }
}


void
KVRDeferredDrainCallback(void *clientData)
{
   (void)clientData;
   KVRLock_AcquireGL();
   // Cleared before draining, not after. A bit set just after the last exchange returned 0 would
   // otherwise find the flag still true and get no callback.
   drainScheduled.store(false);
   KVRDeferredDrain();
   KVRLock_ReleaseGL();
}


/* The one-second tick. */

static void
KVRTick(void *clientData)
{
   (void)clientData;
   KVRLock_Acquire();
   kvrCore.tickCount++;
   if (KVR_IsConsoleGrabbed() && kvrConfig.kvr_screenSaverTimeout != 0) {
      uint64 now;
      KVR_GetTimeUS(&now);
      // Whole seconds, rounded down, against a strict comparison: with a timeout of 60, an idle
      // time of 60.9 s gives 60 and keeps the grab, while 61 s releases it.
      uint64 idle = (now - kvrCore.lastInputTimeUs) / 1000000;
      if (idle > (uint64)kvrConfig.kvr_screenSaverTimeout) {
         KVR_Ungrab(TRUE);
      }
   }
   KVR_GetTimeUS(&kvrCore.tickTimeUs);
   KVR_UngrabIfHung();
   KVRRemoteMgr_Tick();
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);

   KVRX_FakeUserActivity();
   KVNCClient_KeepAliveTick();
   KVRMemMgr_LogUsage();
}


/* Thread power-on and power-off. */

static void
KVRDetectSSE(void)
{
   static uint32 mask;

   if (mask == 0) {
      uint32 a, b, c, d;
      __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(1), "c"(0));
      // Bit 0 only marks that detection ran, so mask is nonzero even on a CPU with none of the
      // features, and cpuid is not repeated.
      mask = 1 | ((d >> 26) & 1) << 1 | ((c >> 9) & 1) << 2 | ((c >> 19) & 1) << 3;
      Log_Info("KVR: SSE2=%d, SSSE3=%d, SSE4_1=%d\n", 1, (int)((mask >> 1) & 1),
               (int)((mask >> 2) & 1));
   }
}


// Every return leaves the GL lock and kvrLock held for the caller to release. A failed step undoes
// nothing here; KVR_ThreadPowerOff does that later on the same thread.
static Bool
KVRThreadPowerOnSteps(void)
{
   KVR_Log(1, "KVR: KVR ThreadPowerOn\n");
   KVRDetectSSE();
   SoundMux_Init(0, KVR_SOUND_MUX_LOCK_RANK);

   KVRLock_AcquireGL();
   KVRLock_Acquire();
   KVRMemMgr_PowerOn();
   SWB_PowerOn();
   KVRX_EarlyPowerOn();

   kvrCore.ledTokens = 100;
   KVR_GetTimeUS(&kvrCore.ledRefillTimeUs);
   kvrCore.ledRetryPending = FALSE;
   KVRCore_CopyGrabPrefs();
   kvrCore.hotKeyModifiers[0] = 0x19;
   kvrCore.hotKeyModifiers[1] = 0;
   kvrCore.hotKeyModifiers[2] = 0x19;
   kvrCore.hotKeyModifiers[3] = 0;

   KVRGrab_PowerOn();
   KVRInput_PowerOn();
   KVRHostKey_PowerOn();
   KVRBackdoorPtr_PowerOn();
   if (!KVRMouse_PowerOn() || !KVRKeyboard_PowerOn()) {
      return FALSE;
   }
   KVRCore_ClearSelection();
   KVRFrame_PowerOn();
   KVRRenderOps_PowerOn();

   KVR_Log(1, "KVR: Powering on KVRRole\n");
   if (!KVRRole_PowerOn()) {
      return FALSE;
   }
   KVRX_PowerOn();
   KVRHWinMux_PowerOn();
   // kvrLock is dropped while the renderer starts, with the GL lock still held. It is taken back
   // before the result is tested, so the failure return leaves the same lock state as the others.
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   Bool rendererOk = RenderMain_PowerOn();
   KVRLock_Acquire();
   if (!rendererOk) {
      return FALSE;
   }

   SWBWinComp_PowerOn();
   WinBSOD_PowerOn();
   SWBCursor_PowerOn();
   SWBScreenComp_PowerOn();
   KVRScreenShotMgr_PowerOn();
   KVRControlMgr_PowerOn();
   KVR_GetTimeUS(&kvrCore.tickTimeUs);

   // Provisional: already TRUE while the database and key bindings power on, then overwritten by
   // KVR_ThreadPowerOn with the final result.
   kvrCore.powerOnOk = TRUE;
   Poll_AddRealTimeCallback(KVRTick, NULL, KVR_TICK_US, TRUE, NULL);

   if (!KVRVmdb_PowerOn() || !KVRKeyBindingMgr_PowerOn()) {
      return FALSE;
   }
   KVR_Log(1, "KVR: Finished KVR ThreadPowerOn\n");
   return TRUE;
}


/* The steps run with the GL lock and kvrLock held, released on every path. */
static void
KVR_ThreadPowerOn(void)
{
   Bool ok = KVRThreadPowerOnSteps();

   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   KVRLock_ReleaseGL();
   kvrCore.powerOnOk = ok;
}


// Runs in full even after a power-on that stopped halfway, so each step must cope with a module
// that never started, as KVRFrame_PowerOff does by testing for a NULL lock.
static void
KVR_ThreadPowerOff(void)
{
   KVRLock_AcquireGL();
   KVRLock_Acquire();
   kvrCore.powerOnOk = FALSE;
   Poll_RemoveRealTimeCallback(KVRTick, NULL, TRUE);

   /* First: its answers go out through the managers and the database. */
   KVRScreenShotMgr_PowerOff();
   KVRRemoteMgr_PowerOff();
   KVRKeyBindingMgr_PowerOff();
   KVRVmdb_PowerOff();
   SWBWindow_DestroyAll();
   SWBScreen_DestroyAll();
   KVRCore_FreeSelection();
   KVRControlMgr_PowerOff();
   SWBScreenComp_PowerOff();
   SWBCursor_PowerOff();
   KVRHWinMux_PowerOff();
   WinBSOD_PowerOff();
   SWBWinComp_PowerOff();

   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   RenderMain_PowerOff();
   KVRLock_Acquire();

   KVRX_PowerOff();
   KVRRole_PowerOff();
   KVRRenderOps_PowerOff();
   KVRFrame_PowerOff();
   KVRMouse_PowerOff();
   KVRKeyboard_PowerOff();
   KVRBackdoorPtr_PowerOff();
   KVRHostKey_PowerOff();
   KVRInput_PowerOff();
   KVRGrab_PowerOff();
   SWB_PowerOff();
   KVRMemMgr_PowerOff();
   KVRConfig_Free();

   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   KVRLock_ReleaseGL();
   SoundMux_Exit(0);
   Log_Info("KVR PowerOff\n");
}


static void
KVRThread_Main(void *clientData)
{
   (void)clientData;
   Log_Info("KVR thread is alive\n");
   KVRThread_ReachStage(1);
   MXUser_AcquireRankLock(kvrStages.rankLock);

   int32 priority = Config_ReadInt(0, "kvr.threadPriority");
   if (priority != 0 && !VThread_SetPriority(priority)) {
      Log_Info("KVR: Unable to set thread priority\n");
   }

   // Main releases stage 2 only after KVRThreadCreate has stored the thread id, so
   // KVRThread_IsCoreThread can recognise this thread throughout power-on.
   KVRThread_ReachStage(2);
   KVR_ThreadPowerOn();
   KVRThread_ReachStage(3);

   kvrCore.threadInLoop = TRUE;
   // The flag is tested before the first pass: after a failed power-on the stop sets it before
   // releasing stage 3, so the loop body never runs.
   while (!KVRThreadExitRequested()) {
      KVRRole_CheckHostEvents(TRUE);
      Poll_RunLoopTimed(FALSE, &kvrCore.exitFlag, 0, 1000000);
   }

   KVRLock_AcquireGL();
   KVRLock_Acquire();
   if (kvrConfig.kvr_clearClipboardOnExit) {
      KVR_SetGuestSelectionLength(0);
   }
   KVRGrab_Release(TRUE);
   KVR_Ungrab(TRUE);
   SWBWindow_DestroyAll();
   SWBScreen_DestroyAll();
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   KVRRenderRecord_RequestState(KVR_RECORD_STATE_CLOSED);
   // The poll loop has ended, so leftover bits are drained by hand. Without a KVR_Run, as after a
   // failed power-on, they are skipped, since handlers could meet modules that never started.
   if (kvrCore.go) {
      KVRDeferredDrain();
   }
   KVRLock_ReleaseGL();

   kvrCore.threadInLoop = FALSE;
   KVRThread_ReachStage(5);
   KVR_ThreadPowerOff();
   // Given up before stage 6, because arriving there lets main go on to KVRThreadDestroy, which
   // destroys this lock.
   MXUser_ReleaseRankLock(kvrStages.rankLock);
   KVRThread_ReachStage(6);
   Log_Info("KVR thread is exiting\n");
}


static void
KVRThreadCreate(void)
{
   KVRThreadStages *st = &kvrStages;

   kvrCore.threadCreated = FALSE;
   kvrCore.threadsStopped = FALSE;
   KVRThreadSetExitFlag(FALSE);
   *st = KVRThreadStages();
   st->threadSignal = MXUser_CreateSemaphore("kvrTheadSignal", 2000);
   st->mainSignal = MXUser_CreateSemaphore("kvrMainSignal", 2000);
   st->rankLock = MXUser_CreateRankLock("kvrThreadRankLock", 999);
   KVRThreadStagesStart(st);

   VThreadID id = 0;
   if (!VThread_Create(KVRThread_Main, NULL, "kvr", KVR_THREAD_STACK_SIZE, &id)) {
      Log_Info("KVRThread: Failed to create thread\n");
      return;
   }
   st->threadId = id;
   kvrCore.threadCreated = TRUE;
   KVRThread_SignalStage(1);
}


static void
KVRWake(void *clientData)
{
   (void)clientData;
}


static void
KVRThreadStopAll(void)
{
   if (!kvrCore.threadsStopped) {
      KVRThreadSetExitFlag(TRUE);
      // The empty callback is due at once and gives the poll loop a reason to wake, so the exit
      // flag can be seen without waiting out the timed run.
      Poll_AddRealTimeCallback(KVRWake, NULL, 0, FALSE, NULL);
      KVRThread_SignalStage(4);
      KVRThread_WaitStage(4);
      kvrCore.threadsStopped = TRUE;
      Log_Info("KVR/SVGA threads are stopped\n");
   }
   KVRMsg_Flush();
}


static void
KVRThreadDestroy(void)
{
   KVRThreadStages *st = &kvrStages;

   KVRThread_SignalStage(6);
   KVRThread_WaitStage(5);
   VThread_Destroy(st->threadId);
   MXUser_DestroySemaphore(st->threadSignal);
   MXUser_DestroySemaphore(st->mainSignal);
   MXUser_DestroyRankLock(st->rankLock);
   *st = KVRThreadStages();
   kvrCore.threadCreated = FALSE;
}


Bool
KVR_PowerOn(void)
{
   Log_Info("KVR PowerOn\n");
   KVRConfig_Read();
   kvrCore.powerOnOk = FALSE;
   kvrCore.go = FALSE;
   kvrCore.threadInLoop = FALSE;
   deferredPending.store(0);

   KVRThreadCreate();
   if (kvrCore.threadCreated) {
      KVRThread_SignalStage(2);
      KVRThread_WaitStage(2);
   }
   Bool ok = kvrCore.powerOnOk;
   if (!ok) {
      KVRMsg_Post(3, "@&!*@*@(msg.kvr.powerOnFailed)Failed to initialize "
                     "mouse-keyboard-screen control.\n");
      KVR_PowerOff();
   }
   KVRMsg_Flush();
   return ok;
}


void
KVR_PowerOff(void)
{
   if (kvrCore.threadCreated) {
      KVRThreadStopAll();
      KVRThread_SignalStage(5);
      KVRThread_WaitStage(5);
      KVRThreadDestroy();
   }
   kvrCore.go = FALSE;
}


void
KVR_Run(void)
{
   KVRLock_Acquire();
   // Set before stage 3 is released, so the core thread sees it when it decides after the loop
   // whether to drain.
   kvrCore.go = TRUE;
   KVRThread_SignalStage(3);
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


// Only asks the loop to end. The thread then cleans up and parks at stage 5, and KVR_PowerOff is
// still needed to release it into power-off.
void
KVR_SetExitFlag(void)
{
   KVRThreadSetExitFlag(TRUE);
}
