/*
 * fakeCore.h --
 *
 *    A stand-in for the display core's services, for tests only. It
 *    defines the core functions of kvr.h (beyond the lock set and the
 *    message queue, which are the real ones of the core library), of
 *    kvrFrame.h, kvrGrab.h, kvrRole.h, kvrControlMgr.h, kvrConsoleMgr.h,
 *    kvrVmdb.h, kvrRemoteVmdb.h and winBSOD.h, so that modules which call into the core can
 *    be tested before, or without, the real core.
 *
 *    Every fake appends its call, with its arguments, to one ordered call
 *    list ("KVR_ScheduleDeferredWork(3)"), answers from the settings in
 *    fakeCore and then calls its hook in fakeCore.hooks when one is set.
 *
 *    The poll clock is a poll implementation on a virtual microsecond
 *    clock that only the test moves; KVR_GetTimeUS reads it, so timers run
 *    without sleeping.
 */

#ifndef FAKE_CORE_H
#define FAKE_CORE_H

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "vm_basic_types.h"
#include "rect.h"
#include "kvr.h"
#include "kvrInputState.h"
#include "kvrConsoleMgr.h"
#include "kvrControlMgr.h"
#include "kvrFrame.h"
#include "kvrGrab.h"
#include "kvrRemoteVmdb.h"
#include "kvrRole.h"
#include "kvrVmdb.h"
#include "winBSOD.h"

/* Bytes of one input state, which the role's queue copies whole. */
#define FAKE_CORE_INPUT_STATE_SIZE 1184

typedef std::array<uint8, FAKE_CORE_INPUT_STATE_SIZE> FakeCoreInputState;

/* The steps of a frame, in the order the tick runs them. */
struct FakeCoreTickSteps {
   std::function<void()> flushDamage;            /* before kvrLock */
   std::function<uint32()> composeScreens;       /* the mask of composed screens */
   std::function<void(uint32 screen)> stopScreen; /* watcher 0, per composed screen */
   std::function<void(uint32 mask)> composeWindows; /* watcher 2 */
   std::function<void()> screenshots;            /* watcher 1 */
   std::function<void()> signalFence;            /* watcher 6 */
   std::function<void()> clearComposedDamage;    /* always, last */
};

/* Hooks that act after a fake has recorded its call. */
struct FakeCoreHooks {
   std::function<void(Bool flush)> checkHostEvents;
   std::function<void(const KVRInputState *state)> queueInputState;
   std::function<void(uint32 caps, uint32 hints)> setMouseCaps;
   std::function<void(const char *text, uint32 length)> sendSelection;
   std::function<void()> releaseScreenSurfaces;
   std::function<void()> recreateScreenSurfaces;
   std::function<void(SVGA3dDeviceCaps *caps)> getSVGA3dDevCaps;

   /* Stands in for the cursor-position stage's grab point; FALSE refuses the grab. */
   std::function<Bool(uint32 windowId, const Point *point, Bool motionGrab)> setGrabPoint;
   /* The devices' ungrab, run by KVR_Ungrab and KVR_ResetGrab. */
   std::function<void(Bool hard)> ungrab;
   std::function<Bool(uint32 *windowId, Point *point, Bool clamp)> getGrabPoint;
   std::function<void(uint32 delayUs, uint32 periodUs)> setTypematicRates;

   std::function<void(const SWBScreenInfo *screen, uint32 event)> notifyScreenChange;
   std::function<void(uint32 windowId, uint64 hostWindow, uint64 handle)> notifyHostWindow;
   std::function<void(SWBWinOverlayBitmap *bitmap)> getWindowOverlay;
   std::function<void(const uint8 prefix[4], uint8 out[4])> convertHotkeyPrefix;
   std::function<void(const uint32 conditions[3], uint8 out[3])> convertLockKeyStates;

   /* The console manager's local paths. */
   std::function<void(const SWBWindowInfo *window)> defineWindow;
   std::function<void(SWBWindow *window)> destroyWindow;
   std::function<void(const KVRKeyBinding *bindings, uint32 count)> setInputMappings;
   std::function<void(const Bool eatKeys[8])> setEatKeys;

   /* The database glue's power-on and power-off; their answer is the fake's. */
   std::function<Bool()> vmdbPowerOn;
   std::function<Bool()> vmdbPowerOff;

   std::function<void(const SWBScreenInfo *screen, uint32 event)> winBSODScreenChanged;
};

/* An X authorisation entry as a test stores it for KVRVmdb_X11GetAuth. */
struct FakeCoreX11Auth {
   std::string type;
   std::vector<uint8> data;
};

/* What the fakes answer and what they keep; tests set and read it freely. */
struct FakeCore {
   /* Role. */
   bool allowUnsafeFeatures = false;
   bool roleQueueFull = false;            /* the queue answers full at any count */
   std::vector<FakeCoreInputState> roleQueue;
   bool absoluteMouse = true;
   bool relativeMouse = false;
   bool forcedRelativeMouse = false;
   std::string sentSelection;             /* the last text sent, as clamped */

   /* Frames. */
   uint32 frameRequests = 0;
   uint32 immediateFrameRequests = 0;     /* the watchers' kicks included */
   std::array<bool, KVR_FRAME_NUM_WATCHERS> watching{};
   FakeCoreTickSteps tick;
   bool screensFilled = true;             /* what KVRRole_ScreensFilled answers */

   /* Grab engine. */
   bool grabbed = false;
   bool ombrelGrab = false;
   bool useOmbrelGrab = false;
   bool grabOnKeyPress = false;           /* the grab-on-key-press preference */
   bool lastUngrabHard = true;

   /* Core. */
   bool poweredOn = true;
   uint32 typematicDelayUs = 0;           /* in effect: what KVR_SetTypematicRates set */
   uint32 typematicPeriodUs = 0;
   uint32 guiKeyUpDelayMs = 0;            /* the GUI key-up delay preference */
   uint32 guestLEDs = 0;
   std::array<uint8, 4> hotkeyPrefix{ 0x16, 0x00, 0x16, 0x00 };  /* Control and Alt held */
   bool allowKeyboardUngrab = true;
   uint32 disabledHotkeys = 0;            /* KVR_HOTKEY_DISABLE_... */
   uint64 lastInputTimeUs = 0;
   KVRGuestClipboard guestClipboard{};    /* its buffer is the fake's own */

   /* Control manager. */
   std::string x11Display;                /* empty: none */
   std::vector<std::array<uint8, KVR_CONTROL_X11_AUTH_SIZE>> x11Auth;

   FakeCoreHooks hooks;
};

extern FakeCore fakeCore;

/*
 * Starts every fake afresh: the settings above at their defaults, no
 * hooks, no deferred-work handlers, an empty call list, no database and
 * no X authorisation entries, and the clock at 0 with no callbacks
 * registered.
 */
void FakeCore_Reset(void);

/* The call list, in call order. */
std::vector<std::string> FakeCore_Calls(void);
/*
 * How many calls in the list are exactly call, or begin with "name(" when
 * call has no '(' (a call recorded without arguments is its name alone).
 */
size_t FakeCore_CountCalls(const std::string &call);
void FakeCore_ClearCalls(void);
/*
 * Appends a call to the list: for the recording doubles that a test links
 * beside the fake core, so that their calls fall in order with its own.
 */
void FakeCore_Record(const char *fmt, ...) PRINTF_LIKE(1, 2);

/*
 * The work a deferred-work bit runs when the drain reaches it. The drain
 * is a one-shot poll callback with delay 0 on the installed poll
 * implementation, normally the poll clock; it takes the GL lock when the
 * lock set exists.
 */
void FakeCore_SetDeferredWork(uint32 bit, std::function<void()> work);


/* The database. */

/* The virtual machine's root, the current path of KrVmdb_AllocCtx's contexts. */
#define FAKE_CORE_VMDB_ROOT "/vm/#fake/"

/*
 * The process's in-memory database, created with the root declared on
 * first use; KrVmdb_AllocCtx opens its contexts on it.
 */
VmdbDb *FakeCore_Vmdb(void);
/*
 * Declares a node below the root (path relative to it, ending in '/'),
 * with any missing parents as inner nodes, readable, writable and
 * unsettable: the result of the last declaration.
 */
VmdbResult FakeCore_VmdbDeclare(const char *path, uint32 type, const char *defaultValue);
/*
 * Drops the database, so that the next use starts an empty one. Every
 * context on it must have been released. FakeCore_Reset does this too.
 */
void FakeCore_ResetVmdb(void);
/* The entries KVRVmdb_X11GetAuth answers; the ones replaced are cleared. */
void FakeCore_SetX11Auth(const std::vector<FakeCoreX11Auth> &entries);


/* The poll clock. */

/* Installs the poll clock with Poll_InstallImpl; Poll_Shutdown removes it. */
void FakeCore_InstallPollClock(void);
/*
 * Moves the clock forward by us microseconds, stopping at each deadline on
 * the way to run the timers due then, of every class, in deadline order;
 * work they register for the same moment runs before the clock moves on.
 * With 0, runs what is due now. Main-loop and descriptor callbacks run
 * only in Poll_RunLoopTimed.
 */
void FakeCore_AdvanceClock(uint64 us);

/* What the role's queue holds, as states. */
std::vector<KVRInputState> FakeCore_RoleStates(void);
uint64 FakeCore_Now(void);
/* Registered callbacks of the poll clock, of every kind. */
size_t FakeCore_PollCallbackCount(void);

#endif /* FAKE_CORE_H */
