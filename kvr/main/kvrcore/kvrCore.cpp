/*
 * kvrCore.cpp --
 *
 *    The display core's process-level initialisation and exit, and the
 *    services it keeps itself: the throttled keyboard LED sync, the
 *    typematic rates, the host clipboard buffer, the grab point, the
 *    hot-key text and the core's log routine.
 */

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kvrCoreInt.h"
#include "kvrCoreCalls.h"
#include "kvrConfig.h"
#include "kvrConsoleMgr.h"
#include "kvrControlMgr.h"
#include "kvrGrab.h"
#include "kvrHWinMux.h"
#include "kvrKeyboard.h"
#include "kvrMemMgr.h"
#include "kvrMemPools.h"
#include "kvrRemoteMgr.h"
#include "kvrRemoteVmdb.h"
#include "kvrRole.h"
#include "kvrRoleMain.h"
#include "kvrVmdb.h"
#include "hidKeymap.h"
#include "swb.h"
#include "kvrX.h"
#include "log.h"
#include "msg.h"
#include "pollLoop.h"
#include "str.h"
#include "userlock.h"

// Brings the display core up and down under the GL and kvr locks, and serves small requests from
// one shared state record, kvrCore. Most setters just store a value there for a getter to read
// later. LED and typematic changes go further: they are stored first, then passed on directly or
// from a poll callback that reads the stored value when it runs, so a burst collapses into its
// latest state. The setters take no lock themselves, whereas the two callbacks take the kvr lock
// before touching the same fields.
#define KVR_LED_BUDGET        100
#define KVR_LED_REFILL_US     10000
#define KVR_LED_RETRY_US      10000


// Returns TRUE only when the control manager, the role database and the remote manager all
// initialise. The first two stop the sequence on failure; the remote manager comes last and its
// result becomes the return value.
Bool
KVR_Init(void)
{
   Bool ok = FALSE;

   // The locks must exist before they can be taken. The GL lock is taken before the kvr lock, here
   // and in KVR_Exit; taking them in the opposite order elsewhere could deadlock.
   KVRLock_Init();
   KVRMsg_Init();
   KVRLock_AcquireGL();
   KVRLock_Acquire();

   kvrCore.hostDisplayOpen = FALSE;
   KVRMemMgrInitPoolData();
   if (!KVRControlMgr_Init()) {
      goto out_unlock;
   }
   if (!KVRRole_InitDatabase()) {
      Log_Warning("Failed to initialize the KVR VMDB instance\n");
      goto out_unlock;
   }
   KVRRoleMain_InstallMsgCallbacks();
   HIDKeymap_Init();
   HIDKeymap_InitCharMap();
   KVRHWinMux_Init();
   SWB_Init();
   KVRX_Init();
   ok = KVRRemoteMgr_Init();

// Success and failure both leave through here, so the two locks are released in reverse order on
// every path.
out_unlock:
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   KVRLock_ReleaseGL();
   return ok;
}


void
KVR_Exit(void)
{
   // Shutdown runs under the same two locks as KVR_Init and takes the remote manager, X layer,
   // window builder and window multiplexer down in the reverse of their start order.
   KVRLock_AcquireGL();
   KVRLock_Acquire();
   KVRRemoteMgr_Exit();
   KVRX_Exit();
   SWB_Exit();
   KVRHWinMux_Exit();
   KVRRole_Exit();
   KrVmdb_Exit();
   KVRControlMgr_Exit();
   KVRMemMgr_Exit();
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   KVRLock_ReleaseGL();
   // The locks are destroyed last, after both have been released.
   KVRMsg_Exit();
   KVRLock_Exit();
}


void
KVR_Log(uint32 verbosity, const char *fmt, ...)
{
   // Verbosity 0 logs at info level; anything higher becomes a debug level capped at 15 steps. For
   // example, 3 gives LOG_LEVEL_DEBUG + 3 and 40 gives LOG_LEVEL_DEBUG + 15.
   uint32 level = verbosity == 0 ? (uint32)LOG_LEVEL_INFO
                                 : (uint32)LOG_LEVEL_DEBUG + (verbosity > 15 ? 15 : verbosity);
   va_list args;

   va_start(args, fmt);
   Log_LevelV(LOG_LEVEL_WORD(LOG_MODULE_KVR, level), fmt, args);
   va_end(args);
}


void
KVR_GetTimeUS(uint64 *out)
{
   struct timespec ts;

   // The monotonic clock is unaffected by changes to the wall-clock time, so differences between
   // two readings are usable as elapsed time. The values are not dates.
   clock_gettime(CLOCK_MONOTONIC, &ts);
   *out = (uint64)ts.tv_sec * 1000000 + (uint64)ts.tv_nsec / 1000;
}


void
KVR_NoteInputProcessed(void)
{
   KVR_GetTimeUS(&kvrCore.lastInputTimeUs);
}


uint64
KVR_GetLastInputTimeUs(void)
{
   return kvrCore.lastInputTimeUs;
}


Bool
KVR_IsPoweredOn(void)
{
   return kvrCore.powerOnOk;
}


/* What the input devices read: the rates in effect, two preferences and the guest LEDs. */
void
KVR_GetTypematicRates(uint32 *delayUs, uint32 *periodUs)
{
   *delayUs = kvrCore.typematicEffective[0];
   *periodUs = kvrCore.typematicEffective[1];
}


Bool
KVR_GetGrabOnKeyPress(void)
{
   return kvrCore.grabPrefs.grabOnKeyPress;
}


uint32
KVR_GetGUIKeyUpDelay(void)
{
   // A negative stored delay reads as 0, since the cast alone would turn it into a huge unsigned
   // value.
   return kvrCore.grabPrefs.delayGUIKeyUp < 0 ? 0 : (uint32)kvrCore.grabPrefs.delayGUIKeyUp;
}


uint32
KVR_GetGuestLEDs(void)
{
   return kvrCore.guestLeds;
}


/* What the key bindings read: the keyboard ungrab and the switched-off hot keys. */
Bool
KVR_GetAllowKeyboardUngrab(void)
{
   return kvrCore.grabPrefs.allowKeyboardUngrab;
}


uint32
KVR_GetDisabledHotkeys(void)
{
   return kvrCore.disabledHotkeys;
}


void
KVR_SetDisabledHotkeys(uint32 mask)
{
   kvrCore.disabledHotkeys = mask;
}


void
KVR_GetHotkeyPrefix(uint8 prefix[4])
{
   // Copies exactly four bytes, one per modifier in the row order of the table in
   // KVR_GetHotKeyText. The array size in the parameter is not enforced by the language, so the
   // caller must supply all four.
   memcpy(prefix, kvrCore.hotKeyModifiers, 4);
}


void
KVR_SetHotkeyPrefix(const uint8 prefix[4])
{
   memcpy(kvrCore.hotKeyModifiers, prefix, 4);
}


/* The preference of a user-interface id, NULL for other ids. */
static Bool *
KVRGrabPreference(uint32 id)
{
   KVRGrabPrefs *p = &kvrCore.grabPrefs;
   // The id is the index into this table, so its order is part of the interface: 0 is motionUngrab
   // and 7 is hostShortcutsAreEnabled. Reordering entries would silently redirect callers; new
   // ones belong at the end.
   Bool *prefs[] = { &p->motionUngrab, &p->motionGrab, &p->grabOnKeyPress,
                     &p->allowKeyboardUngrab, &p->grabOnMouseClick, &p->hideCursorOnUngrab,
                     &p->ungrabIfObscured, &p->hostShortcutsAreEnabled };

   return id < ARRAYSIZE(prefs) ? prefs[id] : NULL;
}


void
KVR_SetGrabPreference(uint32 id, Bool value)
{
   Bool *pref = KVRGrabPreference(id);
   if (pref != NULL) {
      *pref = value;
   }
}


Bool
KVR_GetGrabPreference(uint32 id)
{
   Bool *pref = KVRGrabPreference(id);
   // An unknown id reads as FALSE, just as KVR_SetGrabPreference ignores one.
   return pref != NULL && *pref;
}


uint64
KVR_GetLastTickUs(void)
{
   return kvrCore.tickTimeUs;
}


void
KVR_SetGUIKeyUpDelay(uint32 delayMs)
{
   // Capped because the field is signed: 3000000000 is stored as 2147483647 rather than wrapping
   // to a negative number, which KVR_GetGUIKeyUpDelay would report as 0.
   kvrCore.grabPrefs.delayGUIKeyUp = delayMs > INT32_MAX ? INT32_MAX : (int32)delayMs;
}


void
KVRCore_CopyGrabPrefs(void)
{
   // Overwrites every preference with its configured default, so values set earlier through
   // KVR_SetGrabPreference or KVR_SetGUIKeyUpDelay are lost.
   KVRGrabPrefs *p = &kvrCore.grabPrefs;

   p->motionUngrab = kvrConfig.kvr_defaultMotionUngrab;
   p->motionGrab = kvrConfig.kvr_defaultMotionGrab;
   p->grabOnKeyPress = kvrConfig.kvr_defaultGrabOnKeyPress;
   p->grabOnMouseClick = kvrConfig.kvr_defaultGrabOnMouseClick;
   p->hideCursorOnUngrab = kvrConfig.kvr_defaultHideCursorOnUngrab;
   p->ungrabIfObscured = kvrConfig.kvr_defaultUngrabIfObscured;
   p->allowKeyboardUngrab = kvrConfig.keyboardUngrabAllowed;
   p->delayGUIKeyUp = kvrConfig.kvr_defaultDelayGUIKeyUp;
   p->hostShortcutsAreEnabled = kvrConfig.kvr_defaultHostShortcutsAreEnabled;
}


/* LEDs: at most a burst of 100 updates, then one per 10 ms. */

static void KVRSyncLEDs(void);

static void
KVRLedRetry(void *clientData)
{
   (void)clientData;
   KVRLock_Acquire();
   // Cleared before the sync, because KVRSyncLEDs may find no token and need to queue another
   // retry. Clearing it afterwards would wipe out the mark of that new retry.
   kvrCore.ledRetryPending = FALSE;
   KVRSyncLEDs();
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


static void
KVRSyncLEDs(void)
{
   // An unchanged state costs no token. ledsSynced covers the first call, when lastSyncedLeds does
   // not yet hold a state that was sent.
   if (kvrCore.ledsSynced && kvrCore.lastSyncedLeds == kvrCore.guestLeds) {
      return;
   }
   // Tokens are refilled only once they run out. With 35000 us elapsed, 3 tokens are granted and
   // the remaining 5000 us are dropped; after 2 s the quotient is 200, cut to the budget of 100.
   if (kvrCore.ledTokens == 0) {
      uint64 now;
      KVR_GetTimeUS(&now);
      uint64 elapsed = now - kvrCore.ledRefillTimeUs;
      if (elapsed >= KVR_LED_REFILL_US) {
         uint64 tokens = elapsed / KVR_LED_REFILL_US;
         kvrCore.ledTokens = tokens > KVR_LED_BUDGET ? KVR_LED_BUDGET : (int32)tokens;
         kvrCore.ledRefillTimeUs = now;
      }
      if (kvrCore.ledTokens < 1) {
         if (!kvrCore.ledRetryPending) {
            kvrCore.ledRetryPending = TRUE;
            Poll_AddRealTimeCallback(KVRLedRetry, NULL, KVR_LED_RETRY_US, FALSE,
                                     kvrLocks.kvrLock);
         }
         // lastSyncedLeds stays untouched here, so the retry still sees the difference and sends
         // whatever guestLeds holds by then. If the guest has gone back to the last sent state,
         // the retry sends nothing.
         return;
      }
   }
   kvrCore.lastSyncedLeds = kvrCore.guestLeds;
   // The physical keyboard follows the guest only while a window exists and the console is
   // grabbed; the listeners below are told regardless.
   if (SWB_GetNumWindows() > 0 && KVR_IsConsoleGrabbed()) {
      KVRKeyboard_SetLEDs(kvrCore.guestLeds);
   }
   kvrCore.ledTokens--;
   kvrCore.ledsSynced = TRUE;
   KVRControlMgr_NotifyLEDChange(kvrCore.guestLeds);
   KVRVmdb_SetLEDs(kvrCore.guestLeds);
   KVRConsoleMgr_SetLEDs(kvrCore.guestLeds);
}


void
KVR_SetGuestLEDs(uint32 leds)
{
   kvrCore.guestLeds = leds;
   KVRSyncLEDs();
}


/* Typematic rates: raised to the minimums, applied once per burst. */

static void
KVRApplyTypematic(void *clientData)
{
   (void)clientData;
   KVRLock_Acquire();
   // Cleared under the lock before the rates are read, so a later change queues a fresh callback.
   kvrCore.typematicPending = FALSE;
   KVRConsoleMgr_SetTypematicRates(kvrCore.typematicEffective[0],
                                   kvrCore.typematicEffective[1]);
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


static uint32
KVRMax3(uint32 a, uint32 b, uint32 c)
{
   uint32 m = a > b ? a : b;
   return m > c ? m : c;
}


void
KVR_SetTypematicRates(uint32 delayUs, uint32 periodUs)
{
   uint32 roleDelay = 0;
   uint32 rolePeriod = 0;

   // The request is kept as given, before any raising, so that KVR_ReapplyTypematicRates can work
   // from it when a minimum changes. A requested delay of 250000 under a role minimum of 500000
   // takes effect as 500000, and can drop back once that minimum is lowered.
   kvrCore.typematicRequested[0] = delayUs;
   kvrCore.typematicRequested[1] = periodUs;
   KVRRole_GetTypematicMinimum(&roleDelay, &rolePeriod);
   uint32 delay = KVRMax3(delayUs, (uint32)kvrConfig.kvr_minTypematicDelayUS, roleDelay);
   uint32 period = KVRMax3(periodUs, (uint32)kvrConfig.kvr_minTypematicPeriodUS, rolePeriod);
   KVR_Log(3, "KVR: Setting typematic rates: delay=%u, period=%u\n", delay, period);
   kvrCore.typematicEffective[0] = delay;
   kvrCore.typematicEffective[1] = period;
   // One queued callback is enough: it reads the effective rates when it runs and so picks up the
   // last values of a burst.
   if (!kvrCore.typematicPending) {
      kvrCore.typematicPending = TRUE;
      Poll_AddRealTimeCallback(KVRApplyTypematic, NULL, 0, FALSE, kvrLocks.kvrLock);
   }
}


void
KVR_ReapplyTypematicRates(void)
{
   KVR_SetTypematicRates(kvrCore.typematicRequested[0], kvrCore.typematicRequested[1]);
}


/* The host clipboard buffer. */

KVRGuestClipboard *
KVR_GetGuestClipboard(void)
{
   return &kvrCore.selection;
}


void
KVR_AllocHostSelection(void)
{
   KVRGuestClipboard *sel = &kvrCore.selection;

   if (sel->buffer == NULL) {
      sel->buffer = (char *)KVRMemMgr_SafeMalloc(KVRMEMPOOL_CLIPBOARD, KVR_GUEST_CLIPBOARD_SIZE);
      sel->capacity = KVR_GUEST_CLIPBOARD_SIZE;
      // Only the tail from KVR_GUEST_CLIPBOARD_MAX on is zeroed; the bytes before it are undefined
      // until written.
      memset(sel->buffer + KVR_GUEST_CLIPBOARD_MAX, 0,
             KVR_GUEST_CLIPBOARD_SIZE - KVR_GUEST_CLIPBOARD_MAX);
   }
}


void
KVR_SetGuestSelectionLength(uint32 length)
{
   KVRGuestClipboard *sel = &kvrCore.selection;

   // A transfer to the guest in progress keeps the buffer, and the new length is ignored.
   if (sel->mode == KVR_CLIPBOARD_SENDING) {
      return;
   }
   sel->mode = KVR_CLIPBOARD_RECEIVING;
   KVR_AllocHostSelection();
   // The cap keeps the terminator written below inside the buffer, whose zeroed tail starts at
   // this offset.
   if (length > KVR_GUEST_CLIPBOARD_MAX) {
      length = KVR_GUEST_CLIPBOARD_MAX;
   }
   sel->length = length;
   sel->buffer[length] = '\0';
   sel->index = 0;
   // An empty selection has no data to wait for, so the transfer ends at once.
   if (length == 0) {
      sel->mode = KVR_CLIPBOARD_IDLE;
      if (SWB_GetNumWindows() > 0) {
         KVRX_OwnSelection();
      }
   }
}


void
KVRCore_ClearSelection(void)
{
   KVRGuestClipboard *sel = &kvrCore.selection;

   // The buffer stays allocated for reuse; KVRCore_FreeSelection is what releases it.
   sel->mode = KVR_CLIPBOARD_IDLE;
   sel->length = 0;
   sel->index = 0;
}


void
KVRCore_FreeSelection(void)
{
   KVRGuestClipboard *sel = &kvrCore.selection;

   if (sel->buffer != NULL) {
      KVRMemMgr_Free(KVRMEMPOOL_CLIPBOARD, sel->buffer);
   }
   *sel = KVRGuestClipboard();
}


/* The grab point. */

static int32
KVRCentre(int32 low, int32 high)
{
   if (high <= low) {
      return low;
   }
   // Computed in 64 bits because the difference of two int32 values can overflow. For 10 and 21
   // the extent is 11 and the result 15; an extent above INT32_MAX is cut so that at most
   // 1073741823 is added to low.
   int64 extent = (int64)high - low;
   if (extent > INT32_MAX) {
      extent = 0x3fffffff * 2LL;
   }
   return (int32)(low + extent / 2);
}


Bool
KVR_GetGrabPoint(uint32 *windowId, Point *point, Bool clamp)
{
   Point host = {};
   uint32 hit = 0;
   SWBWindowInfo window;

   KVRX_QueryPointer(&host);
   // On FALSE the pointer has not been moved, but windowId and point may already have been
   // written, so callers should use them only on TRUE.
   if (!SWB_FindWindowAtPoint(&host, windowId, point, &hit) || (hit & SWB_HIT_GROUP) == 0 ||
       !SWBWindow_GetInfo(*windowId, &window)) {
      return FALSE;
   }
   // The point is kept as found, without a warp, only if all three tests pass; otherwise it is
   // moved into the window's rectangle.
   if (!SWBWindow_UngrabRegionContainsPoint(*windowId, point) &&
       !KVRX_IsPointerOverWindow(NULL, *windowId) && (hit & SWB_HIT_INSIDE) != 0) {
      return TRUE;
   }
   const Rect &rect = window.destRect;
   if (clamp) {
      // Right and bottom are exclusive: with left 0 and right 800, an x of 900 becomes 799. An
      // empty rectangle yields its left or top edge.
      int32 right = rect.right > rect.left ? rect.right - 1 : rect.left;
      int32 bottom = rect.bottom > rect.top ? rect.bottom - 1 : rect.top;
      point->x = point->x < rect.left ? rect.left : point->x > right ? right : point->x;
      point->y = point->y < rect.top ? rect.top : point->y > bottom ? bottom : point->y;
   } else {
      point->x = KVRCentre(rect.left, rect.right);
      point->y = KVRCentre(rect.top, rect.bottom);
   }
   // The host pointer is moved along, so it matches the point handed back.
   KVRX_WarpPointer(*windowId, point);
   return TRUE;
}


/* The hot-key text: the localised modifier names, each followed by "-". */

void
KVR_GetHotKeyText(char *buffer, size_t size)
{
   // Rows follow the bytes of hotKeyModifiers; the columns are either side, right and left.
   static const char *const names[4][3] = {
      { "@&!*@*@(msg.key.ctrl)Ctrl", "@&!*@*@(msg.key.rightCtrl)Right Ctrl",
        "@&!*@*@(msg.key.leftCtrl)Left Ctrl" },
      { "@&!*@*@(msg.key.shift)Shift", "@&!*@*@(msg.key.rightShift)Right Shift",
        "@&!*@*@(msg.key.leftShift)Left Shift" },
      { "@&!*@*@(msg.key.alt)Alt", "@&!*@*@(msg.key.rightAlt)Right Alt",
        "@&!*@*@(msg.key.leftAlt)Left Alt" },
      { "@&!*@*@(msg.key.win)Win", "@&!*@*@(msg.key.rightWin)Right Win",
        "@&!*@*@(msg.key.leftWin)Left Win" },
   };

   // Also keeps size - 1 below from wrapping around.
   if (size == 0) {
      return;
   }
   buffer[0] = '\0';
   /* Appends what fits, cut at the end of the buffer. */
   auto put = [&](const char *text) {
      size_t used = strlen(buffer);
      size_t n = strlen(text);
      // The text never exceeds size - 1 characters, so the subtraction cannot go below zero. With
      // size 6, "Ctrl-" fills the buffer and later names add nothing.
      if (n > size - 1 - used) {
         n = size - 1 - used;
      }
      memcpy(buffer + used, text, n);
      buffer[used + n] = '\0';
   };
   auto append = [&](const char *idText) {
      char *text = Msg_GetString(idText);
      put(text != NULL ? text : "");
      put("-");
      free(text);
   };
   for (int i = 0; i < 4; i++) {
      uint8 flags = kvrCore.hotKeyModifiers[i];
      // Bit 0x10 drops the distinction between sides: 0x15 gives "Ctrl-", whereas 0x05 gives
      // "Right Ctrl-Left Ctrl-". With 0x10 alone nothing is added.
      if ((flags & 0x10) != 0) {
         if ((flags & 0x05) != 0) {
            append(names[i][0]);
         }
      } else {
         if ((flags & 0x04) != 0) {
            append(names[i][1]);
         }
         if ((flags & 0x01) != 0) {
            append(names[i][2]);
         }
      }
   }
}


// Only logs a warning; no state changes.
void
KVR_FullscreenRemoved(void)
{
   Log_Warning("KVR Fullscreen mode has been removed.  See bug 188116\n");
}
