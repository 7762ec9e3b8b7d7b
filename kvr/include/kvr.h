/*
 * kvr.h --
 *
 *    The display core's shared locks, its user-message queue and the
 *    services of the core thread.
 *
 *    The lock set is created once at core initialisation. The big core
 *    lock kvrLock is recursive and ordered behind kvrShadowLock: a thread
 *    that does not hold it queues on the shadow lock first, so waiters take
 *    it in turn. The GL lock is not recursive: a thread must not take it
 *    twice. Ranks are recorded and reported, never enforced.
 *
 *    Any thread may queue a message or a hint for the user; the core
 *    thread posts them, in queue order and one at a time, under
 *    bigUserLevelLock.
 */

#ifndef KVR_H
#define KVR_H

#include <stdarg.h>

#include "vm_basic_types.h"
#include "rect.h"
#include "userlock.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KVRLockSet {
   MXUserExclLock *kvrShadowLock;       /* 1309: the queue for kvrLock */
   MXUserRankLock *kvrShadowRankLock;   /* 1309: created with the set, never taken */
   MXUserRecLock *kvrLock;              /* 1310: server connection, client state, power-on and -off */
   MXUserExclLock *glLock;              /* 1260: the GL renderer's context */
   MXUserExclLock *glShadowLock;        /* 1259: the queue for glLock */
   MXUserRecLock *kvrSocketLock;        /* 2000: the VNC client's socket */
   MXUserExclLock *kvrInputLock;        /* 1400: the input pipeline */
   MXUserExclLock *kvrScreenBufferLock; /* 1330: screen buffers of compositor and screenshots */
   MXUserExclLock *kvrHostEventsLock;   /* 1270: host input events */
   MXUserRecLock *kvrXlibLock;          /* 1999: every Xlib call */
   MXUserExclLock *KeyboardLock;        /* 1995: keyboard state */
   MXUserRecLock *bigUserLevelLock;     /* 1000: held while messages are posted */
} KVRLockSet;

extern KVRLockSet kvrLocks;

/* Creates the twelve locks; destroys them (kvrLock first). Main thread. */
void KVRLock_Init(void);
void KVRLock_Exit(void);

/*
 * Takes kvrLock, waiting in line behind kvrShadowLock unless the caller
 * already holds it. Release it with MXUser_ReleaseRecLock(kvrLocks.kvrLock).
 */
void KVRLock_Acquire(void);
/* Whether the calling thread holds kvrLock; FALSE before the set exists. */
Bool KVRLock_IsHeld(void);

/* Takes and releases the GL lock; the release lets the role look for host events. */
void KVRLock_AcquireGL(void);
void KVRLock_ReleaseGL(void);


/* The user-message queue. */

void KVRMsg_Init(void);
/* Posts what is queued, then destroys the queue. */
void KVRMsg_Exit(void);

/* Queues a catalogue message ("@&!*@*@(id)text") of a severity. */
void KVRMsg_Post(uint32 severity, const char *idFmt, ...) PRINTF_LIKE(2, 3);
void KVRMsg_PostV(uint32 severity, const char *idFmt, va_list args) PRINTF_LIKE(2, 0);
/* Queues a hint; the two arguments go to the hint as they are. */
void KVRMsg_Hint(uint8 argument1, uint32 argument2, const char *idFmt, ...)
   PRINTF_LIKE(3, 4);
/* Posts everything queued, now, on the calling thread. */
void KVRMsg_Flush(void);


/*
 * Core services of the core thread.
 */

/*
 * Sets one bit of the core's deferred work from any thread; the core
 * thread then runs the work of every set bit, lowest first, from its poll
 * loop. A drain that is already registered takes the new bit along.
 */
void KVR_ScheduleDeferredWork(uint32 bit);

/* The monotonic time in microseconds. */
void KVR_GetTimeUS(uint64 *out);
/* Records now as the time of the last processed input. */
void KVR_NoteInputProcessed(void);

/*
 * Requests the guest typematic delay and period in microseconds; each is
 * raised to the configured and the role's minimum before it is applied.
 */
void KVR_SetTypematicRates(uint32 delayUs, uint32 periodUs);
/* Applies the last requested rates again, after the minimums changed. kvrLock held. */
void KVR_ReapplyTypematicRates(void);

/*
 * Finds the window under the host pointer and the point in it at which a
 * grab starts: the pointer's own point, or one clamped into the window
 * (clamp) or its centre, to which the host pointer is warped. FALSE when
 * no defined window lies under the pointer.
 */
Bool KVR_GetGrabPoint(uint32 *windowId, Point *point, Bool clamp);

/* Whether the core thread has powered on. */
Bool KVR_IsPoweredOn(void);

/*
 * What the input devices read of the core's state: the guest typematic
 * delay and period in effect (microseconds), the grab-on-key-press
 * preference, the delay of a GUI key's release in milliseconds (0: none)
 * and the guest's keyboard LEDs (0x1 Scroll, 0x2 Num, 0x4 Caps Lock).
 */
void KVR_GetTypematicRates(uint32 *delayUs, uint32 *periodUs);
Bool KVR_GetGrabOnKeyPress(void);
uint32 KVR_GetGUIKeyUpDelay(void);
uint32 KVR_GetGuestLEDs(void);

/*
 * What the key bindings read of the core's preferences: the hot-key
 * prefix as four modifier match states in the order Control, Shift, Alt,
 * GUI; whether the keyboard may release the grab; and the hot-key
 * bindings that the database preferences turn off.
 */
#define KVR_HOTKEY_DISABLE_INSERT 0x1u   /* "disableHotkeyInsert" */
#define KVR_HOTKEY_DISABLE_DELETE 0x2u   /* "disableHotkeyDelete" */
#define KVR_HOTKEY_DISABLE_ESCAPE 0x4u   /* "disableHotkeyEscape" */

void KVR_GetHotkeyPrefix(uint8 prefix[4]);
void KVR_SetHotkeyPrefix(const uint8 prefix[4]);
/*
 * The grab preferences the user interface sets: 0 motion ungrab, 1 motion
 * grab, 2 grab on key press, 3 allow keyboard ungrab, 4 grab on mouse
 * click, 5 hide the cursor on ungrab, 6 ungrab when obscured, 7 host
 * shortcuts; other ids are ignored. And the GUI key-up delay in ms.
 */
void KVR_SetGrabPreference(uint32 id, Bool value);
/* The grab preference of an id as above; FALSE for other ids. */
Bool KVR_GetGrabPreference(uint32 id);
/* The monotonic time of the core's last one-second tick, in microseconds. */
uint64 KVR_GetLastTickUs(void);
void KVR_SetGUIKeyUpDelay(uint32 delayMs);
Bool KVR_GetAllowKeyboardUngrab(void);
uint32 KVR_GetDisabledHotkeys(void);
void KVR_SetDisabledHotkeys(uint32 mask);

/*
 * The guest's clipboard text, which the core receives from the guest and
 * the X layer serves to the host selections. The buffer holds at most
 * KVR_GUEST_CLIPBOARD_MAX bytes of text and a NUL.
 */
#define KVR_GUEST_CLIPBOARD_MAX  65436
#define KVR_GUEST_CLIPBOARD_SIZE 65444

typedef enum KVRGuestClipboardMode {
   KVR_CLIPBOARD_IDLE = 0,
   KVR_CLIPBOARD_RECEIVING = 1,   /* arriving from the guest: not to be served */
   KVR_CLIPBOARD_SENDING = 2,     /* being read by the guest */
   KVR_CLIPBOARD_HOST_REQUESTED = 3,
} KVRGuestClipboardMode;

typedef struct KVRGuestClipboard {
   uint32 mode;                   /* KVRGuestClipboardMode */
   uint32 length;                 /* 0 to KVR_GUEST_CLIPBOARD_MAX */
   uint32 index;                  /* position of a word-wise transfer */
   uint32 capacity;               /* bytes of buffer, 0 before the first use */
   char *buffer;
} KVRGuestClipboard;

/* The core's clipboard record; core thread. */
KVRGuestClipboard *KVR_GetGuestClipboard(void);


/*
 * The core's life, driven by the role on the main thread: initialisation
 * and exit of the process-level state, power-on (the core thread started
 * and powered on, waiting for its go) and power-off, and the go itself.
 */
Bool KVR_Init(void);
void KVR_Exit(void);
Bool KVR_PowerOn(void);
void KVR_PowerOff(void);
void KVR_Run(void);
/* Main-thread side of the stage handshake with the core thread. */
void KVRThread_SignalStage(uint32 stage);
void KVRThread_WaitStage(uint32 stage);
/* Ends the core thread's poll loop at its next turn. */
void KVR_SetExitFlag(void);
/* Core-thread side of the handshake: reports a stage and waits to be let on. */
void KVRThread_ReachStage(uint32 stage);
Bool KVRThread_IsCoreThread(void);
/* Whether a deferred-work bit is set and not yet drained. */
Bool KVR_IsDeferredWorkPending(uint32 bit);

/*
 * The guest's keyboard LED state; it reaches the host, the user interface
 * and the database at most 100 times in a burst, then once per 10 ms, and
 * an unchanged state is not sent again. Core thread.
 */
void KVR_SetGuestLEDs(uint32 leds);
/* Makes the clipboard buffer exist, on first use. */
void KVR_AllocHostSelection(void);
/* The length of the guest text now in the buffer, cut at KVR_GUEST_CLIPBOARD_MAX. */
void KVR_SetGuestSelectionLength(uint32 length);
uint64 KVR_GetLastInputTimeUs(void);
/* The hot-key modifiers as text ("Ctrl-Alt-"), cut to the buffer. */
void KVR_GetHotKeyText(char *buffer, size_t size);
/* Logs in the core's module: verbosity 0 at info, n at debug level n (at most 15). */
void KVR_Log(uint32 verbosity, const char *fmt, ...) PRINTF_LIKE(2, 3);
void KVR_FullscreenRemoved(void);

#ifdef __cplusplus
}

/* kvrLock for the length of a scope. */
class KVRLockGuard {
public:
   KVRLockGuard() { KVRLock_Acquire(); }
   ~KVRLockGuard() { MXUser_ReleaseRecLock(kvrLocks.kvrLock); }
   KVRLockGuard(const KVRLockGuard &) = delete;
   KVRLockGuard &operator=(const KVRLockGuard &) = delete;
};
#endif

#endif /* KVR_H */
