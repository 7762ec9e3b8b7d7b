/*
 * kvrResponse.cpp --
 *
 *    The display end of the control channel: the hello with its token
 *    check, the receive state machine, the fence queue and the handlers of
 *    the commands the user interface sends. Every field is checked before
 *    it is used; a failed check fails the session, never the process.
 */

#include <cmath>
#include <initializer_list>
#include <new>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "bitvector.h"
#include "kvrControlInt.h"
#include "log.h"
#include "util.h"

using namespace kvrctl;

namespace {

// Entries of these kinds form one ordered queue that decides when a KVRFence is answered. A window
// change or a screenshot request puts an open barrier in it, and the KVRFences queued behind wait.
// KVRResponse_ProcessWindows and KVRResponse_SendAsyncScreenshotResponse turn their barrier into
// FENCE_DONE, and FlushFences then answers whatever has reached the head. So the peer sees
// KVRFencePassed after the work it asked for before that fence is finished.
enum FenceKind : uint32 {
   FENCE_DONE = 1,         /* completed barrier, dropped at the next flush */
   FENCE_KVR = 2,          /* a KVRFence not yet answered */
   FENCE_SCREENSHOT = 3,   /* an AsyncScreenshotRequest not yet answered */
   FENCE_WINDOWS = 4,      /* window changes not yet processed */
};

// The value is the fence number for FENCE_KVR; the two barrier kinds are queued with 0.
struct FenceEntry {
   uint32 kind;
   uint64 value;
};

} // namespace

namespace {

/* One slot of the window table. */
struct WindowSlot {
   // A windowId of KVRCONTROL_NO_WINDOW marks the slot as undefined; the slot itself stays
   // allocated until the session is freed.
   KVRControlWindowDef def;
   // The slot owns the rectangle arrays of both regions and the bitmaps of its overlays, all from
   // malloc.
   KVRControlRegion clip;
   KVRControlRegion ungrab;
   KVRControlOverlay overlays[KVRCONTROL_OVERLAYS];
};

} // namespace

// Allocated zeroed and released with free. Core alone is constructed and destroyed explicitly, so
// a new field outside it must work from zero bytes and need no destructor.
struct KVRResponseSession {
   SessionCore core;
   KVRControlHandlers h;
   // Starts at 0, so the first fence accepted is 1 or higher.
   uint64 lastKVRFence;
   uint64 lastUIFencePassed;
   // Starts at 1, because OnUIFencePassed refuses an echoed 0.
   uint64 nextUIFence;
   FenceEntry fences[KVRCONTROL_FENCE_QUEUE_SIZE];
   uint32 fenceCount;
   // Set while a FENCE_WINDOWS entry is queued, which keeps it to one entry per batch.
   uint8 windowBarrierPending;
   // Starts at 0, so the first ReleaseGrab must carry 1.
   uint8 lastReleaseGrab;
   // Requests handed to the displayRPC slot and not yet answered.
   uint32 displayRPCCount;
   char *x11Display;
   KVRControlX11Auth x11Auth[KVRCONTROL_MAX_X11_AUTH];
   uint32 x11AuthCount;
   // Ids announced to the peer; OnTerminateVNCClient accepts no others. The order has no meaning.
   uint64 vncClients[KVRCONTROL_MAX_VNC_CLIENTS];
   uint32 vncClientCount;
   WindowSlot *windows[KVRCONTROL_MAX_WINDOWS];   /* made on first definition */
   // One bit per window id, set by MarkChanged and cleared by KVRResponse_ProcessWindows.
   BitVector *changedWindows;
   // One counter for the overlays of all windows. It starts at 1, while an overlay that was never
   // touched has generation 0.
   uint32 overlayGeneration;
};

namespace {

using Session = KVRResponseSession;
using Handler = void (*)(Session *s, uint8 *msg, uint32 len);

SessionCore *C(Session *s) { return &s->core; }


/* Fence queue. */

/*
 * Drops completed barriers and answers KVRFences from the head up to the
 * first barrier still open; the rest moves to the head in order.
 */
void
FlushFences(Session *s)
{
   // With DONE, KVR 5, WINDOWS, KVR 6 in the queue, this writes KVRFencePassed 5, stops at index 2
   // and leaves WINDOWS, KVR 6.
   uint32 i = 0;
   for (; i < s->fenceCount; i++) {
      const FenceEntry &e = s->fences[i];
      if (e.kind == FENCE_KVR) {
         FixedMsg<14> m(KVRCONTROL_CMD_KVR_FENCE_PASSED);
         Put64(m.b + 6, e.value);
         C(s)->Write(m.b, sizeof m.b);
      } else if (e.kind != FENCE_DONE) {
         break;
      }
   }
   // The ranges can overlap, hence memmove.
   memmove(s->fences, s->fences + i, (s->fenceCount - i) * sizeof s->fences[0]);
   s->fenceCount -= i;
}


// A full queue is left as it is and the caller decides: OnKVRFence and OnAsyncScreenshotRequest
// fail the session, MarkChanged goes on without a barrier.
bool
QueueFence(Session *s, uint32 kind, uint64 value)
{
   if (s->fenceCount >= KVRCONTROL_FENCE_QUEUE_SIZE) {
      return false;
   }
   s->fences[s->fenceCount++] = {kind, value};
   return true;
}


/* Session and fence messages. */

void
OnDevel(Session *, uint8 *, uint32)
{
}


void
OnPing(Session *s, uint8 *msg, uint32)
{
   FixedMsg<10> m(KVRCONTROL_CMD_PING_RESPONSE);
   // The sequence number goes back as the same four bytes, so it needs no decoding.
   memcpy(m.b + 6, msg + 6, 4);
   C(s)->Write(m.b, sizeof m.b);
}


void
OnPingResponse(Session *s, uint8 *msg, uint32)
{
   if (s->h.pingResponse != nullptr) {
      s->h.pingResponse(C(s)->clientData, Get32(msg + 6));
   }
}


void
OnClose(Session *s, uint8 *msg, uint32)
{
   if (!KVR_CHECK(C(s), msg[6] == 0)) {
      return;
   }
   // Set before the slot runs, so KVRResponse_IsClosing is already true inside it. From here on
   // Receive fails the session on any further bytes.
   C(s)->closing = 1;
   if (s->h.sessionClosed != nullptr) {
      s->h.sessionClosed(C(s)->clientData, msg);
   }
}


void
OnKVRFence(Session *s, uint8 *msg, uint32)
{
   uint64 n = Get64(msg + 6);
   // Fence numbers must rise strictly but may skip: after 7, a second 7 fails and 9 passes.
   if (!KVR_CHECK(C(s), n > s->lastKVRFence)) {
      return;
   }
   s->lastKVRFence = n;
   if (!KVR_CHECK(C(s), QueueFence(s, FENCE_KVR, n))) {
      return;
   }
   // The fence goes through the queue even when nothing is waiting; with no open barrier ahead,
   // this call answers it at once.
   FlushFences(s);
}


void
OnUIFencePassed(Session *s, uint8 *msg, uint32)
{
   uint64 n = Get64(msg + 6);
   // The same strict rise as for KVRFences. The stored value is what KVRResponse_UIFenceAtMost
   // compares with, so it is updated before the slot runs.
   if (!KVR_CHECK(C(s), n > s->lastUIFencePassed)) {
      return;
   }
   s->lastUIFencePassed = n;
   if (s->h.uiFencePassed != nullptr) {
      s->h.uiFencePassed(C(s)->clientData, n);
   }
}


/* Messages with one byte or one number, checked and passed to a slot. */

/* A zero byte at 6; the slot gets the whole message. */
template <void (*KVRControlHandlers::*Slot)(void *, const uint8 *)>
void
OnZeroByte(Session *s, uint8 *msg, uint32)
{
   // The check comes before the test for a slot, so a bad byte fails the session even when no one
   // listens.
   if (KVR_CHECK(C(s), msg[6] == 0) && s->h.*Slot != nullptr) {
      (s->h.*Slot)(C(s)->clientData, msg);
   }
}


/* A u8 at 6 of at most Max (1: a flag byte). */
template <void (*KVRControlHandlers::*Slot)(void *, uint8), uint8 Max = 1>
void
OnByte(Session *s, uint8 *msg, uint32)
{
   // The byte is judged whether or not the slot is set. Max is 4 for setGamingMouseMode; the other
   // rows use the default flag range.
   if (KVR_CHECK(C(s), msg[6] <= Max) && s->h.*Slot != nullptr) {
      (s->h.*Slot)(C(s)->clientData, msg[6]);
   }
}


void
OnSetPreference(Session *s, uint8 *msg, uint32)
{
   uint8 pref = msg[6];
   uint32 value = Get32(msg + 7);
   // Preferences run from 0 to 10. The value takes four bytes on the wire, yet 0 and 1 are the two
   // values accepted.
   if (KVR_CHECK(C(s), pref <= 10) && KVR_CHECK(C(s), value <= 1) &&
       s->h.setPreference != nullptr) {
      s->h.setPreference(C(s)->clientData, pref, value);
   }
}


void
OnSetGUIKeyUpDelay(Session *s, uint8 *msg, uint32)
{
   // Any 32-bit value is passed on.
   if (s->h.setGUIKeyUpDelay != nullptr) {
      s->h.setGUIKeyUpDelay(C(s)->clientData, Get32(msg + 6));
   }
}


/* Grabs. */

void
OnRequestGrab(Session *s, uint8 *msg, uint32)
{
   uint8 motion = msg[10];
   uint8 ombrel = msg[11];
   // The first check limits both bytes to 0 or 1, the second refuses both being 1. The remaining
   // field, at offset 6, is passed on unchecked.
   if (KVR_CHECK(C(s), IsFlag(motion) && IsFlag(ombrel)) &&
       KVR_CHECK(C(s), !(motion && ombrel)) && s->h.requestGrab != nullptr) {
      s->h.requestGrab(C(s)->clientData, Get32(msg + 6), motion, ombrel);
   }
}


void
OnReleaseGrab(Session *s, uint8 *msg, uint32)
{
   uint8 released = msg[6];
   // The flag has to alternate: 1, 0, 1 passes, and a repeated value fails the session.
   if (!KVR_CHECK(C(s), IsFlag(released)) ||
       !KVR_CHECK(C(s), released != s->lastReleaseGrab)) {
      return;
   }
   s->lastReleaseGrab = released;
   if (s->h.releaseGrab != nullptr) {
      s->h.releaseGrab(C(s)->clientData, released);
   }
}


/* Keyboard. */

void
OnKBLRSendKey(Session *s, uint8 *msg, uint32)
{
   if (KVR_CHECK(C(s), IsFlag(msg[10])) && s->h.kblrSendKey != nullptr) {
      s->h.kblrSendKey(C(s)->clientData, Get32(msg + 6), msg[10]);
   }
}


void
OnKeyWithModifiers(Session *s, uint8 *msg, uint32)
{
   uint32 modifiers = Get32(msg + 10);
   // Either a mask of four bits, 0 to 15, or the single special value 0xFFFF; 16 already fails.
   if (KVR_CHECK(C(s), modifiers == 0xFFFF || modifiers < 16) &&
       s->h.sendKeyEventWithModifiers != nullptr) {
      s->h.sendKeyEventWithModifiers(C(s)->clientData, Get32(msg + 6), modifiers);
   }
}


void
OnTextAsKeySequence(Session *s, uint8 *msg, uint32 len)
{
   uint32 bodyLen = len - KVRCONTROL_HEADER_SIZE;
   const char *text = (const char *)msg + 6;
   // The command table lets this message be as short as its header, so the length is tested first.
   // With an empty body, msg[len - 1] would be a header byte and bodyLen - 1 would wrap. The text
   // needs one character and its NUL at least, and no NUL before the last byte: "ab" arrives as
   // bodyLen 3, and the search covers the first two bytes.
   if (!KVR_CHECK(C(s), bodyLen >= 2 && bodyLen <= 0x100000) ||
       !KVR_CHECK(C(s), msg[len - 1] == 0) ||
       !KVR_CHECK(C(s), memchr(text, 0, bodyLen - 1) == nullptr)) {
      return;
   }
   if (s->h.sendTextAsKeySequence != nullptr) {
      s->h.sendTextAsKeySequence(C(s)->clientData, text);
   }
}


// Both bounds are inclusive.
bool
InRange(const uint8 *bytes, size_t n, uint8 lo, uint8 hi)
{
   for (size_t i = 0; i < n; i++) {
      if (bytes[i] < lo || bytes[i] > hi) {
         return false;
      }
   }
   return true;
}

/* Four modifier states, each 1 to 12 (hot keys and chords). */
bool ModifierStates(const uint8 *p) { return InRange(p, 4, 1, 12); }
bool Flags(const uint8 *p, size_t n) { return InRange(p, n, 0, 1); }

/* A key chord: modifier states, lock-key states 1 to 3, key, key state. */
bool
KeyChord(const uint8 *p)
{
   // A chord takes 12 bytes: 0 to 3 modifier states, 4 to 6 lock-key states, 7 to 10 the key, 11
   // the key state. The key itself may have any value.
   return ModifierStates(p) && InRange(p + 4, 3, 1, 3) && (p[11] == 1 || p[11] == 2);
}


void
OnSetHotkey(Session *s, uint8 *msg, uint32)
{
   if (KVR_CHECK(C(s), ModifierStates(msg + 6)) && s->h.setHotkey != nullptr) {
      s->h.setHotkey(C(s)->clientData, msg + 6);
   }
}


void
OnSetEatKeys(Session *s, uint8 *msg, uint32)
{
   // Eight flag bytes, at offsets 6 to 13, which fill the 14-byte message.
   if (KVR_CHECK(C(s), Flags(msg + 6, 8)) && s->h.setEatKeys != nullptr) {
      s->h.setEatKeys(C(s)->clientData, msg + 6);
   }
}


/* The checks of an input mapping, by kind; offsets count from the kind byte. */
bool
InputMappingValid(const uint8 *m)
{
   // Just the bytes a kind defines limits for are tested, so a slot can't rely on the others. For
   // kind 2 these are the chord at 1 to 12, eight flags at 13 to 20 and one at 25; bytes 21 to 24
   // may hold anything. Kind 3 also tests 26, the last byte of the 27-byte record. Kind 0 and
   // kinds above 5 fail.
   switch (m[0]) {
   case 1:
      return m[9] == 1 || m[9] == 2;
   case 2:
      return KeyChord(m + 1) && Flags(m + 13, 8) && IsFlag(m[25]);
   case 3:
      return KeyChord(m + 1) && Flags(m + 13, 8) && IsFlag(m[25]) && IsFlag(m[26]);
   case 4:
      return KeyChord(m + 1) && IsFlag(m[17]);
   case 5:
      return ModifierStates(m + 1);
   default:
      return false;
   }
}


void
OnAddInputMapping(Session *s, uint8 *msg, uint32)
{
   if (KVR_CHECK(C(s), InputMappingValid(msg + 6)) && s->h.addInputMapping != nullptr) {
      // The slot gets a view into the receive buffer, not a copy.
      s->h.addInputMapping(C(s)->clientData, (const KVRControlInputMapping *)(msg + 6));
   }
}


void
OnForwardTypematicInfo(Session *s, uint8 *msg, uint32)
{
   // Valid just for a session created with the sandbox flag; in any other the command itself is a
   // protocol error and fails the session.
   if (KVR_CHECK(C(s), C(s)->sandbox) && s->h.forwardTypematicInfo != nullptr) {
      s->h.forwardTypematicInfo(C(s)->clientData, Get32(msg + 6), Get32(msg + 10));
   }
}


void
OnSetSandboxLEDs(Session *s, uint8 *msg, uint32)
{
   // Limited to sandbox sessions, like OnForwardTypematicInfo.
   if (KVR_CHECK(C(s), C(s)->sandbox) && s->h.setSandboxLEDs != nullptr) {
      s->h.setSandboxLEDs(C(s)->clientData, Get32(msg + 6));
   }
}


/* Mouse. */

void
OnOmbrelMouseEvent(Session *s, uint8 *msg, uint32)
{
   // The first byte of the event must not be 0; the other twelve are not checked here.
   if (KVR_CHECK(C(s), msg[6] != 0) && s->h.sendOmbrelMouseEvent != nullptr) {
      s->h.sendOmbrelMouseEvent(C(s)->clientData, (const KVRControlMouseEvent *)(msg + 6));
   }
}


void
OnHostCursorScale(Session *s, uint8 *msg, uint32)
{
   double scale = GetF64(msg + 6);
   // isnormal refuses zero, subnormal numbers, infinities and NaN, and the second test refuses
   // negative values. A scale of 1.5 passes.
   if (KVR_CHECK(C(s), std::isnormal(scale) && scale > 0) &&
       s->h.setOmbrelHostCursorScale != nullptr) {
      s->h.setOmbrelHostCursorScale(C(s)->clientData, scale);
   }
}


/* Requests, remote connection and VNC server. */

void
OnAsyncScreenshotRequest(Session *s, uint8 *msg, uint32)
{
   // The barrier is queued before the slot runs, so a slot that answers at once finds its entry. A
   // missing slot fails the session here, unlike in most handlers, since no one would then
   // complete the barrier and later KVRFences would wait behind it.
   if (!KVR_CHECK(C(s), IsFlag(msg[6])) ||
       !KVR_CHECK(C(s), QueueFence(s, FENCE_SCREENSHOT, 0)) ||
       !KVR_CHECK(C(s), s->h.asyncScreenshotRequest != nullptr)) {
      return;
   }
   s->h.asyncScreenshotRequest(C(s)->clientData, msg[6]);
}


void
OnGHIRequest(Session *s, uint8 *msg, uint32 len)
{
   // Without a slot the message is dropped before its body is looked at.
   if (s->h.ghiRequest == nullptr) {
      return;
   }
   const char *name = (const char *)msg + 14;
   // The search stops at the end of the message. A result of len - 14 means that no NUL was found,
   // and 0 means an empty name or no body; both fail.
   size_t nameLen = strnlen(name, len - 14);
   if (!KVR_CHECK(C(s), nameLen != 0 && nameLen != len - 14)) {
      return;
   }
   // Offset 14, the name and its NUL come off the length. With len 20 and the name "ab", 20 - 15 -
   // 2 leaves 3 data bytes, starting at offset 17.
   uint32 dataLen = len - 15 - (uint32)nameLen;
   s->h.ghiRequest(C(s)->clientData, Get32(msg + 6), Get32(msg + 10), name,
                   dataLen != 0 ? msg + 15 + nameLen : nullptr, dataLen);
}


void
OnDisplayRPC(Session *s, uint8 *msg, uint32 len)
{
   // Without a slot the request gets no answer.
   if (s->h.displayRPC == nullptr) {
      return;
   }
   uint32 requestId = Get32(msg + 6);
   // At the limit the request is refused with a 14-byte response whose body is 0xFFFFFFFF. The
   // session goes on and the count stays as it is, because the slot never sees this request.
   if (s->displayRPCCount >= KVRCONTROL_MAX_DISPLAY_RPCS) {
      FixedMsg<14> m(KVRCONTROL_CMD_DISPLAY_RPC_RESPONSE);
      Put32(m.b + 6, requestId);
      Put32(m.b + 10, 0xFFFFFFFF);
      C(s)->Write(m.b, sizeof m.b);
      return;
   }
   // Counted before the slot runs, since a slot may call KVRResponse_SendDisplayRPCResponse from
   // inside, which takes one off again.
   s->displayRPCCount++;
   s->h.displayRPC(C(s)->clientData, requestId, msg + 10, len - 10);
}


/* The key field is wiped once the slot has taken it, whatever the outcome. */
void
OnEnableVNCServer(Session *s, uint8 *msg, uint32)
{
   uint8 *key = msg + 10;
   uint8 keyPresent = msg[9];
   static const uint8 zeros[128] = {};

   // When the flag says no key is present, all 128 bytes of the field must be 0. The slot gets a
   // pointer into the receive buffer, so it has to copy the key before it returns.
   if (KVR_CHECK(C(s), IsFlag(keyPresent)) &&
       KVR_CHECK(C(s), keyPresent || memcmp(key, zeros, sizeof zeros) == 0) &&
       s->h.enableVNCServer != nullptr) {
      s->h.enableVNCServer(C(s)->clientData, (int8)msg[6], Get16(msg + 7),
                           keyPresent ? key : nullptr, keyPresent ? 32 : 0);
   }
   // Reached on every path, so the field is also cleared after a failed check or without a slot.
   Wipe(key, 128);
}


void
OnTerminateVNCClient(Session *s, uint8 *msg, uint32)
{
   uint64 id = Get64(msg + 6);
   // The list is the one kept by the connection and disconnection notifications. The entry stays
   // until the disconnection is reported.
   for (uint32 i = 0; i < s->vncClientCount; i++) {
      if (s->vncClients[i] == id) {
         if (s->h.terminateVNCClient != nullptr) {
            s->h.terminateVNCClient(C(s)->clientData, id);
         }
         return;
      }
   }
   // An id that is not listed is logged and does not fail the session: the client may have gone
   // while the command was on its way.
   Log_Info("KVRResponse: Invalid VNC connectionId(%ld) for termination\n", (long)id);
}


/*
 * The host and the secret are wiped from the read buffer once the slot
 * returns, also when the message failed its checks. The body must hold at
 * least the host's NUL: a message that ends with the port has no host.
 */
void
OnRKVRConnectToVNC(Session *s, uint8 *msg, uint32 len)
{
   // A zero last byte guarantees that both strings end inside the message, which the strlen below
   // depends on.
   if (KVR_CHECK(C(s), len > 10 && msg[len - 1] == 0) && s->h.rkvrConnectToVNC != nullptr) {
      const char *host = (const char *)msg + 10;
      size_t hostLen = strlen(host);
      // The host's NUL must not be the last byte, or no second string follows. Host "h1" and
      // secret "pw" give len 16, and 13 < 16 passes; the host alone gives len 13 and fails. An
      // empty secret is accepted, as its NUL is still there.
      if (KVR_CHECK(C(s), 10 + hostLen + 1 < len)) {
         s->h.rkvrConnectToVNC(C(s)->clientData, host, Get32(msg + 6),
                               host + hostLen + 1);
      }
   }
   Wipe(msg + 10, len - 10);
}


/* X11 display and authorisation. */

void
OnX11SetDisplay(Session *s, uint8 *msg, uint32)
{
   const char *name = (const char *)msg + 6;
   // The name has 256 bytes, from offset 6 to 261, and the four bytes after it must be 0. A NUL
   // has to lie inside the field, or the copy below would read on past it.
   if (!KVR_CHECK(C(s), Get32(msg + 262) == 0) ||
       !KVR_CHECK(C(s), memchr(name, 0, KVRCONTROL_X11_FIELD) != nullptr)) {
      return;
   }
   // Each new name replaces the last, so a pointer from KVRResponse_GetX11Display ends here. The
   // first time there is nothing to free, which free accepts.
   free(s->x11Display);
   s->x11Display = Util_StrdupOrPanic(name);
}


void
ClearX11Auth(Session *s)
{
   // Clears the whole array rather than the used entries. OnX11ClearAuth and Free both come
   // through here, so the data doesn't outlive either.
   Wipe(s->x11Auth, sizeof s->x11Auth);
   s->x11AuthCount = 0;
}


void
OnX11ClearAuth(Session *s, uint8 *, uint32)
{
   ClearX11Auth(s);
}


/* The authorisation data is wiped from the read buffer once stored. */
void
OnX11AddAuth(Session *s, uint8 *msg, uint32)
{
   const char *name = (const char *)msg + 6;
   char *data = (char *)msg + 262;
   // Two 256-byte fields, name at 6 and data at 262, then four zero bytes at 518. Both fields must
   // contain a NUL, because strlen runs on each below.
   if (KVR_CHECK(C(s), Get32(msg + 518) == 0) &&
       KVR_CHECK(C(s), memchr(data, 0, KVRCONTROL_X11_FIELD) != nullptr) &&
       KVR_CHECK(C(s), memchr(name, 0, KVRCONTROL_X11_FIELD) != nullptr)) {
      // A full table drops the entry with a log line and the session goes on; the peer is not
      // told.
      if (s->x11AuthCount >= KVRCONTROL_MAX_X11_AUTH) {
         Log_Info("KVRResponse: Dropping x11AuthToken (not enough room)\n");
      } else {
         KVRControlX11Auth *e = &s->x11Auth[s->x11AuthCount++];
         memcpy(e->name, name, strlen(name) + 1);
         memcpy(e->data, data, strlen(data) + 1);
      }
   }
   // Outside the checks, so the data is cleared as well when it was refused or dropped.
   Wipe(data, KVRCONTROL_X11_FIELD);
}


/* Commands of other platforms, which this end does not support. */
void
OnUnsupported(Session *s, uint8 *, uint32)
{
   // An id without any row fails too, in ReceiveMessage; a row with this handler gives the failure
   // its own check number.
   KVR_FAIL(C(s));
}


/* Windows. */

bool Defined(const WindowSlot *w) { return w != nullptr && w->def.windowId != KVRCONTROL_NO_WINDOW; }

/* The record every window shows until it is first defined. */
const WindowSlot kNeverDefined = {
   {KVRCONTROL_NO_WINDOW, 0, 0, {}, 0, {}, 0, {}, {}}, {nullptr, 0, 1}, {nullptr, 0, 1}, {}};

// Lets the getters read a window that was never defined without allocating a slot for it. The id
// indexes the table directly, so it has to be below KVRCONTROL_MAX_WINDOWS.
const WindowSlot &
SlotOf(const Session *s, uint32 id)
{
   return s->windows[id] != nullptr ? *s->windows[id] : kNeverDefined;
}

// Resets the definition alone; regions and overlays keep their memory.
void
MakeUndefined(WindowSlot *w)
{
   memset(&w->def, 0, sizeof w->def);
   // Needed after the memset, because 0 is a valid window id.
   w->def.windowId = KVRCONTROL_NO_WINDOW;
}

// Returns the current number and then advances, so two changes get different generations even in
// different windows.
uint32 NextOverlayGeneration(Session *s) { return s->overlayGeneration++; }

/* left < right with at most maxSize between them (signed edges). */
bool
SpanOk(int32 lo, int32 hi, uint32 maxSize)
{
   // The difference is taken unsigned, since the signed one could overflow: from -2147483648 to
   // 2147483647 it is 4294967295 and fails. From -32768 to 0 it is 32768, which still passes a
   // limit of 32768.
   return lo < hi && (uint32)hi - (uint32)lo <= maxSize;
}

int32
Scaled(int32 v, uint32 scale)
{
   // Unsigned multiplication is defined for every input, and -5 times 2 still comes out as -10.
   return (int32)((uint32)v * scale);   /* 32-bit arithmetic, wrapping */
}

/* The check every definition and update must pass. */
bool
WindowValid(const KVRControlWindowDef &d)
{
   Rect src = d.source;
   Rect dst = d.dest;
   uint32 scale = d.pixelScale;
   // Computed before the scale is known to be 1 or 2, so the products may wrap here. That does no
   // harm, because the result counts only if the scale test below holds too.
   Rect scaled = {Scaled(dst.left, scale), Scaled(dst.top, scale),
                  Scaled(dst.right, scale), Scaled(dst.bottom, scale)};
   Rect bounds;
   // The area from -32768, -16384 to 32768, 16384.
   Rect_SetXYWH(&bounds, -32768, -16384, 65536, 32768);

   // Of the two low flag bits, 1 may not be set without 0, so flags 2, 6, 10 and 14 fail. Size and
   // bounds apply to the scaled destination: a right edge of 20000 passes at scale 1 and fails at
   // scale 2, where it becomes 40000. The last byte of the host name must be 0, so that readers
   // can treat the name as a string.
   return d.flags < 16 && (d.flags & 3) != 2 &&
          d.windowId < KVRCONTROL_MAX_WINDOWS &&
          (d.groupId < KVRCONTROL_MAX_WINDOWS || d.groupId == KVRCONTROL_NO_GROUP) &&
          SpanOk(src.left, src.right, 32768) && SpanOk(src.top, src.bottom, 16384) &&
          SpanOk(scaled.left, scaled.right, 32768) &&
          SpanOk(scaled.top, scaled.bottom, 16384) && Rect_Contains(&bounds, &scaled) &&
          (scale == 1 || scale == 2) && IsFlag(d.hostDest.flag) &&
          d.hostDest.name[sizeof d.hostDest.name - 1] == 0;
}

/* Records a change of window id and tells the user once per batch. */
void
MarkChanged(Session *s, uint32 id)
{
   // Several changes to one window before the next KVRResponse_ProcessWindows share a bit and lead
   // to one processWindow call.
   BitVector_Set(s->changedWindows, id);
   // The first change of a batch queues the barrier; KVRFences that arrive later wait behind it.
   // If the queue is full the flag stays 0 and the next change tries again.
   if (!s->windowBarrierPending && QueueFence(s, FENCE_WINDOWS, 0)) {
      s->windowBarrierPending = 1;
   }
   // Called for every change, also when the batch already has its barrier.
   if (s->h.windowsChanged != nullptr) {
      s->h.windowsChanged(C(s)->clientData);
   }
}

/* A changed record must pass the check, else the window is undefined. */
void
ValidateAndMark(Session *s, WindowSlot *w, uint32 id)
{
   // The record has already been overwritten when it is tested. A bad one is therefore undefined
   // on the spot, so the getters don't hand it out, and it is not marked as changed.
   if (KVR_CHECK(C(s), WindowValid(w->def))) {
      MarkChanged(s, id);
   } else {
      MakeUndefined(w);
   }
}

/* The window of the message's id, when below 4096 and defined. */
WindowSlot *
DefinedWindow(Session *s, const uint8 *msg)
{
   uint32 id = Get32(msg + 6);
   // The range check must come first, since the second one indexes the table with the id. A null
   // result means that the session has failed, and the caller just returns.
   if (!KVR_CHECK(C(s), id < KVRCONTROL_MAX_WINDOWS) ||
       !KVR_CHECK(C(s), Defined(s->windows[id]))) {
      return nullptr;
   }
   return s->windows[id];
}

void
OnDefineWindow(Session *s, uint8 *msg, uint32)
{
   uint32 id = Get32(msg + 6);
   // A window that is still defined can't be defined again; DestroyWindow has to come between.
   if (!KVR_CHECK(C(s), id < KVRCONTROL_MAX_WINDOWS) ||
       !KVR_CHECK(C(s), !Defined(s->windows[id]))) {
      return;
   }
   if (s->windows[id] == nullptr) {
      // The copy from the never-defined record matters: it sets every owned pointer to null, so
      // that a later free or test doesn't act on raw malloc contents. A slot left by a destroyed
      // window is used again, and its generations carry on.
      s->windows[id] = (WindowSlot *)Util_MallocOrPanic(sizeof(WindowSlot));
      *s->windows[id] = kNeverDefined;
   }
   WindowSlot *w = s->windows[id];
   // The body is the record itself, 192 - 6 = 186 bytes starting with the window id, so this copy
   // is also what makes the slot count as defined.
   memcpy(&w->def, msg + 6, sizeof w->def);
   ValidateAndMark(s, w, id);
}

/* The updates replace one part of a defined window's record. */
template <size_t Offset, size_t Size>
void
OnUpdateWindow(Session *s, uint8 *msg, uint32)
{
   WindowSlot *w = DefinedWindow(s, msg);
   if (w != nullptr) {
      // Size must match the bytes after the id: flags copies 1 byte of an 11-byte message,
      // hostOrigin 8 bytes of an 18-byte one. The result is then checked as a whole, because the
      // parts depend on each other, as dest and pixelScale do.
      memcpy((uint8 *)&w->def + Offset, msg + 10, Size);
      ValidateAndMark(s, w, Get32(msg + 6));
   }
}

#define UPDATE(field, size) OnUpdateWindow<offsetof(KVRControlWindowDef, field), size>

void
OnUpdateWindowSource(Session *s, uint8 *msg, uint32 len)
{
   // One copy of 20 bytes fills the rectangle and the screen id, so the two must be adjacent in
   // the record.
   static_assert(offsetof(KVRControlWindowDef, sourceScreenId) ==
                 offsetof(KVRControlWindowDef, source) + 16, "source, then its screen");
   UPDATE(source, 20)(s, msg, len);
}

void
OnUpdateWindowDest(Session *s, uint8 *msg, uint32 len)
{
   // Here 16 + 129 = 145 bytes are copied across two fields, which again have to be neighbours.
   static_assert(offsetof(KVRControlWindowDef, hostDest) ==
                 offsetof(KVRControlWindowDef, dest) + 16, "dest, then the host's");
   UPDATE(dest, 16 + sizeof(KVRControlHostDest))(s, msg, len);
}

// The generation is left alone; callers advance it when they need to.
void
FreeRegion(KVRControlRegion *r)
{
   free(r->rects);
   r->rects = nullptr;
   r->count = 0;
}

// Serves both the clip and the ungrab region. Each message replaces the whole region, and one
// without rectangles empties it.
template <KVRControlRegion WindowSlot::*Which>
void
OnUpdateRegion(Session *s, uint8 *msg, uint32 len)
{
   uint32 id = Get32(msg + 6);
   // 16 bytes for each rectangle: len 42 gives 2. The remainder test below refuses a length such
   // as 45.
   uint32 n = (len - 10) / 16;
   // Every check precedes FreeRegion, so a refused message leaves the old region in place.
   if (!KVR_CHECK(C(s), id < KVRCONTROL_MAX_WINDOWS) || !KVR_CHECK(C(s), n < 32768) ||
       !KVR_CHECK(C(s), (len - 10) % 16 == 0) ||
       !KVR_CHECK(C(s), Defined(s->windows[id]))) {
      return;
   }
   KVRControlRegion *r = &(s->windows[id]->*Which);
   // Pointers from the region getters for this window end here.
   FreeRegion(r);
   if (n > 0) {
      r->rects = (Rect *)Util_MallocOrPanic(16 * (size_t)n);
      for (uint32 i = 0; i < n; i++) {
         const uint8 *p = msg + 10 + 16 * i;
         // The edges are stored as they come; their order is not checked.
         r->rects[i] = {(int32)Get32(p), (int32)Get32(p + 4), (int32)Get32(p + 8),
                        (int32)Get32(p + 12)};
      }
   }
   r->count = n;
   // Advances on every update, even if the rectangles are the same as before.
   r->generation++;
   MarkChanged(s, id);
}

/* The overlay named at offset 10 of a defined window's message. */
KVRControlOverlay *
DefinedOverlay(Session *s, const uint8 *msg)
{
   WindowSlot *w = DefinedWindow(s, msg);
   // May be read before the window is tested, as the overlay commands have at least 14 bytes.
   uint32 index = Get32(msg + 10);
   if (w == nullptr || !KVR_CHECK(C(s), index < KVRCONTROL_OVERLAYS)) {
      return nullptr;
   }
   return &w->overlays[index];
}

void
OnUpdateOverlay(Session *s, uint8 *msg, uint32 len)
{
   uint32 id = Get32(msg + 6);
   uint32 width = Get32(msg + 22);
   uint32 height = Get32(msg + 26);
   // The pixel data must be exactly width * height * 4 bytes: 2 by 3 needs 24, so len is 54. Zero
   // sizes are refused; ClearWindowOverlay is the way to remove an image.
   if (!KVR_CHECK(C(s), id < KVRCONTROL_MAX_WINDOWS) || !KVR_CHECK(C(s), width <= 32768) ||
       !KVR_CHECK(C(s), height >= 1 && height <= 16384) || !KVR_CHECK(C(s), width != 0) ||
       !KVR_CHECK(C(s), (uint64)len - 30 == (uint64)width * height * 4)) {
      return;
   }
   // Looked up after the size checks and before the free below, so a refused message keeps the old
   // image.
   KVRControlOverlay *o = DefinedOverlay(s, msg);
   if (o == nullptr) {
      return;
   }
   // A pointer taken earlier from the overlay's bitmap is invalid from here on.
   free(o->bitmap);
   o->bitmap = (uint8 *)Util_MallocOrPanic(len - 30);
   memcpy(o->bitmap, msg + 30, len - 30);
   o->x = (int32)Get32(msg + 14);
   o->y = (int32)Get32(msg + 18);
   o->width = width;
   o->height = height;
   o->generation = NextOverlayGeneration(s);
   MarkChanged(s, id);
}

void
OnMoveOverlay(Session *s, uint8 *msg, uint32)
{
   KVRControlOverlay *o = DefinedOverlay(s, msg);
   if (o != nullptr) {
      o->x = (int32)Get32(msg + 14);
      o->y = (int32)Get32(msg + 18);
      // The image is unchanged, yet the generation advances, so it stands for position as well as
      // content. An overlay without an image can be moved too.
      o->generation = NextOverlayGeneration(s);
      MarkChanged(s, Get32(msg + 6));
   }
}

// Keeps x and y, so the position survives a clear; OnDestroyWindow resets it separately.
void
ClearOverlay(Session *s, KVRControlOverlay *o)
{
   free(o->bitmap);
   o->bitmap = nullptr;
   o->width = 0;
   o->height = 0;
   o->generation = NextOverlayGeneration(s);
}

void
OnClearOverlay(Session *s, uint8 *msg, uint32)
{
   KVRControlOverlay *o = DefinedOverlay(s, msg);
   if (o != nullptr) {
      ClearOverlay(s, o);
      MarkChanged(s, Get32(msg + 6));
   }
}

/* A defined window becomes undefined and gives back what it owned. */
void
OnDestroyWindow(Session *s, uint8 *msg, uint32)
{
   WindowSlot *w = DefinedWindow(s, msg);
   if (w == nullptr) {
      return;
   }
   MakeUndefined(w);
   for (KVRControlRegion *r : {&w->clip, &w->ungrab}) {
      // The generation advances only when there were rectangles to lose; an already empty region
      // keeps its number.
      if (r->rects != nullptr) {
         r->generation++;
      }
      FreeRegion(r);
   }
   for (KVRControlOverlay &o : w->overlays) {
      ClearOverlay(s, &o);
      // A later window in the same slot starts with its overlays at 0, 0.
      o.x = 0;
      o.y = 0;
   }
   // The window is reported like any change; processWindow then finds KVRCONTROL_NO_WINDOW in its
   // record.
   MarkChanged(s, Get32(msg + 6));
}


// Only ids listed here can be received. An id this end sends, such as KVRFencePassed, has no row,
// and its handler stays null, which ReceiveMessage treats as a failure. Rows may stand in any
// order, but an id listed twice would get the later handler.
constexpr DispatchRow<Handler> kRows[] = {
   {KVRCONTROL_CMD_DEVEL, OnDevel},
   {KVRCONTROL_CMD_PING, OnPing},
   {KVRCONTROL_CMD_PING_RESPONSE, OnPingResponse},
   {KVRCONTROL_CMD_REQUEST_KVR_EXIT, OnZeroByte<&KVRControlHandlers::requestExit>},
   {KVRCONTROL_CMD_CLOSE_KVR_CONTROL, OnClose},
   {KVRCONTROL_CMD_KVR_FENCE, OnKVRFence},
   {KVRCONTROL_CMD_UI_FENCE_PASSED, OnUIFencePassed},
   {KVRCONTROL_CMD_SET_KVR_PREFERENCE, OnSetPreference},
   {KVRCONTROL_CMD_SET_GAMING_MOUSE_MODE, OnByte<&KVRControlHandlers::setGamingMouseMode, 4>},
   {KVRCONTROL_CMD_DEFINE_WINDOW, OnDefineWindow},
   {KVRCONTROL_CMD_DESTROY_WINDOW, OnDestroyWindow},
   {KVRCONTROL_CMD_UPDATE_WINDOW_FLAGS, UPDATE(flags, 1)},
   {KVRCONTROL_CMD_UPDATE_WINDOW_HOST_ORIGIN, UPDATE(hostOrigin, 8)},
   {KVRCONTROL_CMD_UPDATE_WINDOW_DEST, OnUpdateWindowDest},
   {KVRCONTROL_CMD_UPDATE_WINDOW_SOURCE, OnUpdateWindowSource},
   {KVRCONTROL_CMD_UPDATE_WINDOW_PIXEL_SCALE, UPDATE(pixelScale, 4)},
   {KVRCONTROL_CMD_UPDATE_WINDOW_GROUP_ID, UPDATE(groupId, 4)},
   {KVRCONTROL_CMD_UPDATE_WINDOW_CLIP_REGION, OnUpdateRegion<&WindowSlot::clip>},
   {KVRCONTROL_CMD_UPDATE_WINDOW_UNGRAB_REGION, OnUpdateRegion<&WindowSlot::ungrab>},
   {KVRCONTROL_CMD_UPDATE_WINDOW_OVERLAY, OnUpdateOverlay},
   {KVRCONTROL_CMD_MOVE_WINDOW_OVERLAY, OnMoveOverlay},
   {KVRCONTROL_CMD_CLEAR_WINDOW_OVERLAY, OnClearOverlay},
   {KVRCONTROL_CMD_REQUEST_GRAB, OnRequestGrab},
   {KVRCONTROL_CMD_UNGRAB, OnByte<&KVRControlHandlers::ungrab>},
   {KVRCONTROL_CMD_RELEASE_GRAB, OnReleaseGrab},
   {KVRCONTROL_CMD_ALLOW_BUTTON_DOWN_MOTION_UNGRAB,
    OnByte<&KVRControlHandlers::allowButtonDownMotionUngrab>},
   {KVRCONTROL_CMD_SET_CURSOR_GRAB_ALLOWED, OnByte<&KVRControlHandlers::setCursorGrabAllowed>},
   {KVRCONTROL_CMD_UPDATE_MOUSE_IN_WINDOW, OnByte<&KVRControlHandlers::updateMouseInWindow>},
   {KVRCONTROL_CMD_SEND_OMBREL_MOUSE_EVENT, OnOmbrelMouseEvent},
   {KVRCONTROL_CMD_SET_OMBREL_HOST_CURSOR_SCALE, OnHostCursorScale},
   {KVRCONTROL_CMD_KBLR_SEND_KEY, OnKBLRSendKey},
   {KVRCONTROL_CMD_SEND_KEY_EVENT_WITH_MODIFIERS, OnKeyWithModifiers},
   {KVRCONTROL_CMD_SEND_TEXT_AS_KEY_SEQUENCE, OnTextAsKeySequence},
   {KVRCONTROL_CMD_SET_GUI_KEY_UP_DELAY, OnSetGUIKeyUpDelay},
   {KVRCONTROL_CMD_SET_MACOS_EVENT_TAP_UI_PID, OnUnsupported},
   {KVRCONTROL_CMD_SET_HOTKEY, OnSetHotkey},
   {KVRCONTROL_CMD_RELEASE_ALL_KEYS, OnZeroByte<&KVRControlHandlers::releaseAllKeys>},
   {KVRCONTROL_CMD_DROP_DELAYED_MOD_KEYS, OnZeroByte<&KVRControlHandlers::dropDelayedModKeys>},
   {KVRCONTROL_CMD_SET_EAT_KEYS, OnSetEatKeys},
   {KVRCONTROL_CMD_CLEAR_INPUT_MAPPINGS, OnZeroByte<&KVRControlHandlers::clearInputMappings>},
   {KVRCONTROL_CMD_ADD_INPUT_MAPPING, OnAddInputMapping},
   {KVRCONTROL_CMD_FORWARD_TYPEMATIC_INFO, OnForwardTypematicInfo},
   {KVRCONTROL_CMD_SET_SANDBOX_LEDS, OnSetSandboxLEDs},
   {KVRCONTROL_CMD_GHI_REQUEST, OnGHIRequest},
   {KVRCONTROL_CMD_DISPLAY_RPC, OnDisplayRPC},
   {KVRCONTROL_CMD_ENABLE_VNC_SERVER, OnEnableVNCServer},
   {KVRCONTROL_CMD_TERMINATE_VNC_CLIENT, OnTerminateVNCClient},
   {KVRCONTROL_CMD_RKVR_CONNECT_TO_VNC, OnRKVRConnectToVNC},
   {KVRCONTROL_CMD_RKVR_SET_WAIT_FOR_RECONNECT,
    OnByte<&KVRControlHandlers::rkvrSetWaitForReconnect>},
   {KVRCONTROL_CMD_RKVR_RECONNECT, OnByte<&KVRControlHandlers::rkvrReconnect>},
   {KVRCONTROL_CMD_ASYNC_SCREENSHOT_REQUEST, OnAsyncScreenshotRequest},
   {KVRCONTROL_CMD_X11_SET_DISPLAY, OnX11SetDisplay},
   {KVRCONTROL_CMD_X11_CLEAR_AUTH, OnX11ClearAuth},
   {KVRCONTROL_CMD_X11_ADD_AUTH, OnX11AddAuth},
   {KVRCONTROL_CMD_MACOS_SEND_CG_EVENT, OnUnsupported},
};

constexpr Dispatch<Session> kDispatch = BuildDispatch(kRows);


/* Receiving. */

void
AcceptHello(Session *s)
{
   // The order is part of the protocol: the reply to the hello goes out before any message. The
   // session counts as connected before the slot runs, so the slot can already send, and what it
   // sends precedes NotifyConnectSuccess. The first UI fence closes the sequence.
   SessionCore *c = C(s);
   c->helloDone = 1;
   c->WriteHelloHead();
   c->connected = 1;
   if (s->h.connected != nullptr) {
      s->h.connected(c->clientData);
   }
   FixedMsg<7> ok(KVRCONTROL_CMD_NOTIFY_CONNECT_SUCCESS);
   c->Write(ok.b, sizeof ok.b);
   KVRResponse_SendUIFence(s);
}


void
ReceiveHello(Session *s, const uint8 *bytes, uint32 count)
{
   SessionCore *c = C(s);
   // The size is checked first because the later checks read fixed offsets, and the token starts
   // at 9. The difference count must be 0, so every token byte has to match.
   if (KVR_CHECK(c, count == KVRCONTROL_HELLO_SIZE) && c->CheckHelloHead(bytes) &&
       KVR_CHECK(c, !Util_MemDiffCount(bytes + 9, c->token, KVRCONTROL_TOKEN_SIZE,
                                       nullptr))) {
      AcceptHello(s);
   }
   // Reached after a refused hello too; FinishMessage asks for nothing once the session has
   // failed.
   c->FinishMessage();
}


void
Receive(Session *s, uint8 *bytes, uint32 count)
{
   SessionCore *c = C(s);
   // Bytes that arrive after a failure are not looked at; they count as another failure.
   if (c->Failed()) {
      KVR_FAIL(c);
      return;
   }
   // Until the hello is accepted no command can reach a handler.
   if (!c->helloDone) {
      ReceiveHello(s, bytes, count);
      return;
   }
   if (c->closing) {
      KVR_FAIL(c);    /* nothing may follow CloseKVRControl */
      return;
   }
   ReceiveMessage(s, bytes, count, kDispatch);
}


void
Free(Session *s)
{
   ClearX11Auth(s);
   free(s->x11Display);
   // Every allocated slot is visited, whether its window is still defined or not.
   for (WindowSlot *w : s->windows) {
      if (w != nullptr) {
         free(w->clip.rects);
         free(w->ungrab.rects);
         for (KVRControlOverlay &o : w->overlays) {
            free(o.bitmap);
         }
         free(w);
      }
   }
   free(s->changedWindows);
   // The token is cleared before its memory is given back.
   Wipe(s->core.token, sizeof s->core.token);
   // Create built core with placement new, so its destructor has to be called by hand before free.
   s->core.~SessionCore();
   free(s);
}


using SessionBusy = Busy<Session, Free>;

} // namespace


KVRResponseSession *
KVRResponse_Create(const KVRControlHandlers *handlers, void *clientData)
{
   // All counts, pointers and flags start at zero this way, which the handlers depend on.
   Session *s = (Session *)Util_CallocOrPanic(1, sizeof *s);
   // Core holds an atomic, which zeroed memory alone does not construct.
   new (&s->core) SessionCore{};
   // The handler record is copied, so the caller's need not outlive this call.
   s->h = *handlers;
   InitCore(&s->core, "KVRResponse", handlers, clientData);
   s->nextUIFence = 1;
   s->overlayGeneration = 1;
   s->changedWindows = BitVector_AllocOrPanic(KVRCONTROL_MAX_WINDOWS);
   return s;
}


void
KVRResponse_Destroy(KVRResponseSession *s)
{
   // Null is accepted. From inside a slot run by a guarded call this just marks the session, and
   // the guard frees it when the outermost call ends.
   SessionBusy::Destroy(s);
}


void
KVRResponse_Start(KVRResponseSession *s, const uint8 *token)
{
   SessionBusy busy(s);
   // Stored before the read is requested, because a transport that delivers the hello from inside
   // readRequest would otherwise have it compared with an unset token. The caller must supply
   // KVRCONTROL_TOKEN_SIZE bytes.
   memcpy(s->core.token, token, KVRCONTROL_TOKEN_SIZE);
   s->core.ReadRequest(KVRCONTROL_HELLO_SIZE);
}


void
KVRResponse_ReadComplete(KVRResponseSession *s, uint8 *bytes, uint32 count)
{
   // Handlers call slots that may destroy the session; the guard keeps it alive until Receive has
   // returned. The buffer is not const because some handlers wipe secrets in it.
   SessionBusy busy(s);
   Receive(s, bytes, count);
}


void
KVRResponse_ReportError(KVRResponseSession *s)
{
   SessionBusy busy(s);
   // The transport's own errors end the session in the same way as a failed check.
   KVR_FAIL(&s->core);
}


Bool
KVRResponse_IsConnected(const KVRResponseSession *s)
{
   return s->core.connected;
}


Bool
KVRResponse_IsClosing(const KVRResponseSession *s)
{
   return s->core.closing;
}


void
KVRResponse_SendPing(KVRResponseSession *s, uint32 seqNum)
{
   FixedMsg<10> m(KVRCONTROL_CMD_PING);
   // The number comes back through OnPingResponse to the pingResponse slot.
   Put32(m.b + 6, seqNum);
   s->core.Write(m.b, sizeof m.b);
}


uint64
KVRResponse_SendUIFence(KVRResponseSession *s)
{
   // Numbers are handed out in rising order, as the strict check in OnUIFencePassed needs when
   // they return. AcceptHello also takes one.
   uint64 n = s->nextUIFence++;
   FixedMsg<14> m(KVRCONTROL_CMD_UI_FENCE);
   Put64(m.b + 6, n);
   s->core.Write(m.b, sizeof m.b);
   return n;
}


Bool
KVRResponse_UIFenceAtMost(const KVRResponseSession *s, uint64 n)
{
   // True while no fence beyond n has been passed: with 5 as the last one, n = 5 gives true and n
   // = 4 false.
   return s->lastUIFencePassed <= n;
}


/*
 * A payload too long for one message is not written: the peer would fail
 * on it. The request counts as answered either way.
 */
void
KVRResponse_SendDisplayRPCResponse(KVRResponseSession *s, uint32 requestId,
                                   const void *payload, uint32 length)
{
   // The guard matters because a count below 0 would wrap to a huge value and OnDisplayRPC would
   // refuse every later request.
   if (s->displayRPCCount > 0) {
      s->displayRPCCount--;
   }
   // Subtracting from the limit, rather than adding to length, can't overflow for a length near
   // 4294967295.
   if (length > KVRCONTROL_MAX_LENGTH - 10) {
      Log_Warning("KVRResponse: Dropping DisplayRPCResponse: payload too large (%u)\n",
                  length);
      return;
   }
   uint8 head[10];
   Put16(head, KVRCONTROL_CMD_DISPLAY_RPC_RESPONSE);
   // The length covers both writes: a 4-byte payload gives 14. Nothing else may be written between
   // head and payload.
   Put32(head + 2, 10 + length);
   Put32(head + 6, requestId);
   s->core.Write(head, sizeof head);
   if (length != 0) {
      s->core.Write(payload, length);
   }
}


const char *
KVRResponse_GetX11Display(const KVRResponseSession *s)
{
   // Null until the peer has set a display. The string belongs to the session and is replaced by
   // the next X11SetDisplay.
   return s->x11Display;
}


uint32
KVRResponse_GetX11AuthCount(const KVRResponseSession *s)
{
   return s->x11AuthCount;
}


const KVRControlX11Auth *
KVRResponse_GetX11Auth(const KVRResponseSession *s, uint32 n)
{
   // An index past the end gives null. The entry is the session's own and is wiped by
   // X11ClearAuth.
   return n < s->x11AuthCount ? &s->x11Auth[n] : nullptr;
}



/* Windows. */

void
KVRResponse_ProcessWindows(KVRResponseSession *s)
{
   if (!s->windowBarrierPending) {
      return;
   }
   BitVector *set = s->changedWindows;
   for (uint32 word = 0; word < set->numWords; word++) {
      uint32 bits = set->bits[word];
      if (bits == 0) {
         continue;
      }
      // Taken and cleared before its slots run, so a bit set meanwhile stays for a later batch.
      set->bits[word] = 0;
      // Takes the lowest set bit each time: bits 0x14 give 2, then 4. In word 1 these are windows
      // 34 and 36.
      for (; bits != 0; bits &= bits - 1) {
         uint32 id = word * 32 + (uint32)__builtin_ctz(bits);
         if (id < KVRCONTROL_MAX_WINDOWS && s->h.processWindow != nullptr) {
            s->h.processWindow(s->core.clientData, id);
         }
      }
   }
   s->windowBarrierPending = 0;
   // At most one such entry is queued, so the search stops at the first. With WINDOWS, KVR 9 in
   // the queue, the flush below drops the barrier and answers 9.
   for (uint32 i = 0; i < s->fenceCount; i++) {
      if (s->fences[i].kind == FENCE_WINDOWS) {
         s->fences[i].kind = FENCE_DONE;
         break;
      }
   }
   FlushFences(s);
}


const KVRControlWindowDef *
KVRResponse_GetWindow(const KVRResponseSession *s, uint32 id)
{
   // Not null for any id in range: an undefined window shows KVRCONTROL_NO_WINDOW as its windowId.
   // For a window without a slot the pointer is to the shared record, so it has to be fetched
   // again once the window is defined.
   return &SlotOf(s, id).def;
}


// Either output may be null when the caller doesn't need it. An empty region returns null with
// count 0.
static const Rect *
RegionOut(const KVRControlRegion &r, uint32 *count, uint32 *generation)
{
   if (count != nullptr) {
      *count = r.count;
   }
   if (generation != nullptr) {
      *generation = r.generation;
   }
   return r.rects;
}


const Rect *
KVRResponse_GetWindowClipRegion(const KVRResponseSession *s, uint32 id, uint32 *count,
                                uint32 *generation)
{
   return RegionOut(SlotOf(s, id).clip, count, generation);
}


const Rect *
KVRResponse_GetWindowUngrabRegion(const KVRResponseSession *s, uint32 id, uint32 *count,
                                  uint32 *generation)
{
   return RegionOut(SlotOf(s, id).ungrab, count, generation);
}


const KVRControlOverlay *
KVRResponse_GetWindowOverlay(const KVRResponseSession *s, uint32 id, uint32 index)
{
   // Index is checked here, whereas the window id has to be in range already.
   if (index >= KVRCONTROL_OVERLAYS) {
      return nullptr;
   }
   const KVRControlOverlay *o = &SlotOf(s, id).overlays[index];
   // An overlay that was cleared or never set has no bitmap and counts as absent.
   return o->bitmap != nullptr ? o : nullptr;
}


/* Notifications. */

static void
SendBytes(KVRResponseSession *s, uint16 id, std::initializer_list<uint8> body)
{
   // Leaves room for 10 body bytes; the callers pass 1 or 3, which makes messages of 7 and 9
   // bytes.
   uint8 m[16];
   Put16(m, id);
   Put32(m + 2, (uint32)(6 + body.size()));
   memcpy(m + 6, body.begin(), body.size());
   s->core.Write(m, (uint32)(6 + body.size()));
}


static void
SendU32(KVRResponseSession *s, uint16 id, uint32 v)
{
   FixedMsg<10> m(id);
   Put32(m.b + 6, v);
   s->core.Write(m.b, sizeof m.b);
}


static void
SendU64(KVRResponseSession *s, uint16 id, uint64 v)
{
   FixedMsg<14> m(id);
   Put64(m.b + 6, v);
   s->core.Write(m.b, sizeof m.b);
}


/* A head, then a payload written from the caller's memory. */
static void
SendWithData(KVRResponseSession *s, const char *what, uint8 *head, uint32 headLen,
             const void *data, uint32 length)
{
   // Without data the length is ignored, so the message is just its head.
   uint32 dataLen = data != nullptr ? length : 0;
   // Tested before the first write, so a message that is too large leaves nothing half-sent.
   if (dataLen > KVRCONTROL_MAX_LENGTH - headLen) {
      Log_Warning("KVRResponse: Dropping %s: payload too large (%u)\n", what, dataLen);
      return;
   }
   // Callers fill in the id and their own fields and leave bytes 2 to 5 to this line.
   Put32(head + 2, headLen + dataLen);
   s->core.Write(head, headLen);
   if (dataLen != 0) {
      s->core.Write(data, dataLen);
   }
}


void
KVRResponse_SendNotifyHostWindow(KVRResponseSession *s, uint32 window, uint64 uiWindow,
                                 uint64 kvrWindow)
{
   FixedMsg<26> m(KVRCONTROL_CMD_NOTIFY_HOST_WINDOW);
   // 6 + 4 + 8 + 8 = 26 bytes.
   Put32(m.b + 6, window);
   Put64(m.b + 10, uiWindow);
   Put64(m.b + 18, kvrWindow);
   s->core.Write(m.b, sizeof m.b);
}


void
KVRResponse_SendNotifyGrabStateChange(KVRResponseSession *s, uint8 grabbed, uint8 ungrabHard,
                                      uint8 ombrelGrab)
{
   // The hard-ungrab flag is sent as 0 while grabbed. The cast is needed because the conditional
   // has type int, which a braced list of uint8 doesn't accept.
   SendBytes(s, KVRCONTROL_CMD_NOTIFY_GRAB_STATE_CHANGE,
             {grabbed, (uint8)(grabbed ? 0 : ungrabHard), ombrelGrab});
}


void
KVRResponse_SendNotifyHostLEDsAtGrab(KVRResponseSession *s, uint8 a, uint8 b, uint8 c)
{
   SendBytes(s, KVRCONTROL_CMD_NOTIFY_HOST_LEDS_AT_GRAB, {a, b, c});
}


void
KVRResponse_SendNotifyLEDChange(KVRResponseSession *s, uint8 a, uint8 b, uint8 c)
{
   SendBytes(s, KVRCONTROL_CMD_NOTIFY_LED_CHANGE, {a, b, c});
}


void
KVRResponse_SendGHDnDUngrabAttempt(KVRResponseSession *s, uint32 x, uint32 y)
{
   FixedMsg<14> m(KVRCONTROL_CMD_GH_DND_UNGRAB_ATTEMPT);
   Put32(m.b + 6, x);
   Put32(m.b + 10, y);
   s->core.Write(m.b, sizeof m.b);
}


void
KVRResponse_SendGHDnDUngrab(KVRResponseSession *s)
{
   // The message has one body byte, sent as 0.
   SendBytes(s, KVRCONTROL_CMD_GH_DND_UNGRAB, {0});
}


void
KVRResponse_SendNotifyIMCallback(KVRResponseSession *s, uint32 callbackId)
{
   SendU32(s, KVRCONTROL_CMD_NOTIFY_IM_CALLBACK, callbackId);
}


void
KVRResponse_SendForwardKeyEvent(KVRResponseSession *s, uint32 key, uint8 down)
{
   FixedMsg<11> m(KVRCONTROL_CMD_FORWARD_KEY_EVENT);
   Put32(m.b + 6, key);
   m.b[10] = down;
   s->core.Write(m.b, sizeof m.b);
}


void
KVRResponse_SendForwardMouseEvent(KVRResponseSession *s, const KVRControlMouseEvent *ev)
{
   FixedMsg<19> m(KVRCONTROL_CMD_FORWARD_MOUSE_EVENT);
   // The record is copied in memory order, which is the wire's order on a little-endian host. Its
   // 13 bytes fill the message after the header.
   memcpy(m.b + 6, ev, sizeof *ev);
   s->core.Write(m.b, sizeof m.b);
}


void
KVRResponse_SendNotifyScreenChange(KVRResponseSession *s, const KVRControlScreenDesc *d)
{
   FixedMsg<28> m(KVRCONTROL_CMD_NOTIFY_SCREEN_CHANGE);
   memcpy(m.b + 6, d, sizeof *d);
   s->core.Write(m.b, sizeof m.b);
}


void
KVRResponse_SendNotifyGuestTopologyLimits(KVRResponseSession *s,
                                          const KVRControlTopologyLimits *limits)
{
   FixedMsg<23> m(KVRCONTROL_CMD_NOTIFY_GUEST_TOPOLOGY_LIMITS);
   memcpy(m.b + 6, limits, sizeof *limits);
   s->core.Write(m.b, sizeof m.b);
}


/*
 * Images that would make the message pass the protocol's limit are left
 * out: the head then carries every size as 0, which the peer accepts,
 * instead of a saturated length it must refuse. The barrier is released
 * either way.
 */
void
KVRResponse_SendAsyncScreenshotResponse(KVRResponseSession *s,
                                        const KVRControlScreenshot *screens, uint32 count)
{
   // Screens beyond the protocol's number are left out without notice.
   count = count < KVRCONTROL_MAX_SCREENS ? count : KVRCONTROL_MAX_SCREENS;
   // 64 bits wide, so adding many 32-bit sizes can't wrap and slip under the limit.
   uint64 total = 0;
   for (uint32 i = 0; i < count; i++) {
      total += screens[i].size;
   }
   bool withImages = total <= KVRCONTROL_MAX_LENGTH - KVRCONTROL_SCREENSHOT_HEAD;
   if (!withImages) {
      Log_Warning("KVRResponse: AsyncScreenshotResponse too large (%llu bytes): "
                  "sending no images\n", (unsigned long long)total);
      total = 0;
   }

   uint8 head[KVRCONTROL_SCREENSHOT_HEAD] = {};
   Put16(head, KVRCONTROL_CMD_ASYNC_SCREENSHOT_RESPONSE);
   Put32(head + 2, (uint32)(KVRCONTROL_SCREENSHOT_HEAD + total));
   for (uint32 i = 0; i < KVRCONTROL_MAX_SCREENS; i++) {
      // The 4-byte sizes start at offset 6 and the 22-byte descriptions at 134, after room for 32
      // sizes. Screen 1 therefore has its size at 10 and its description at 156.
      uint8 *desc = head + 134 + 22 * i;
      if (i < count) {
         Put32(head + 6 + 4 * i, withImages ? screens[i].size : 0);
         memcpy(desc, &screens[i].screen, 22);
      } else {
         // Marks an unused entry; its size is already 0 from the initialiser.
         Put32(desc, 0xFFFFFFFF);
      }
   }
   s->core.Write(head, sizeof head);
   // The images follow in the order of the sizes in the head, with nothing between them.
   for (uint32 i = 0; withImages && i < count; i++) {
      if (screens[i].size != 0) {
         s->core.Write(screens[i].image, screens[i].size);
      }
   }

   // One response completes the oldest open request, so answers have to be sent in the order of
   // the requests. KVRFences held up by it go out with the flush.
   for (uint32 i = 0; i < s->fenceCount; i++) {
      if (s->fences[i].kind == FENCE_SCREENSHOT) {
         s->fences[i].kind = FENCE_DONE;
         break;
      }
   }
   FlushFences(s);
}


void
KVRResponse_SendGHIResponse(KVRResponseSession *s, uint32 a, uint32 b, uint32 c,
                            const void *data, uint32 length)
{
   uint8 head[18];
   Put16(head, KVRCONTROL_CMD_GHI_RESPONSE);
   Put32(head + 6, a);
   Put32(head + 10, b);
   Put32(head + 14, c);
   // Writes nothing at all if head and data together pass the limit.
   SendWithData(s, "GHIResponse", head, sizeof head, data, length);
}


void
KVRResponse_SendGHIUpdate(KVRResponseSession *s, uint32 a, const void *data, uint32 length)
{
   uint8 head[10];
   Put16(head, KVRCONTROL_CMD_GHI_UPDATE);
   Put32(head + 6, a);
   SendWithData(s, "GHIUpdate", head, sizeof head, data, length);
}


static int
VNCClientIndex(const KVRResponseSession *s, uint64 id)
{
   for (uint32 i = 0; i < s->vncClientCount; i++) {
      if (s->vncClients[i] == id) {
         return (int)i;
      }
   }
   return -1;
}


/* The peer holds 40 ids at most: a 41st is neither listed nor announced. */
void
KVRResponse_SendNotifyVNCServerConnection(KVRResponseSession *s, uint64 id)
{
   // An id already listed is announced again but not added twice, so one disconnection removes it.
   if (VNCClientIndex(s, id) < 0) {
      if (s->vncClientCount >= KVRCONTROL_MAX_VNC_CLIENTS) {
         Log_Warning("KVRResponse: Not announcing VNC connection %llu: too many clients\n",
                     (unsigned long long)id);
         return;
      }
      s->vncClients[s->vncClientCount++] = id;
   }
   SendU64(s, KVRCONTROL_CMD_NOTIFY_VNC_SERVER_CONNECTION, id);
}


void
KVRResponse_SendNotifyVNCServerDisconnection(KVRResponseSession *s, uint64 id)
{
   int i = VNCClientIndex(s, id);
   if (i >= 0) {
      // The last entry fills the gap: removing 7 from 7, 8, 9 leaves 9, 8.
      s->vncClients[i] = s->vncClients[--s->vncClientCount];
   }
   // Sent for an unlisted id too.
   SendU64(s, KVRCONTROL_CMD_NOTIFY_VNC_SERVER_DISCONNECTION, id);
}


void
KVRResponse_SendNotifyVNCServerSocketError(KVRResponseSession *s, uint32 error)
{
   SendU32(s, KVRCONTROL_CMD_NOTIFY_VNC_SERVER_SOCKET_ERROR, error);
}


void
KVRResponse_SendRKVRConnected(KVRResponseSession *s)
{
   // One zero byte of body, as the 7-byte size of this command requires.
   SendBytes(s, KVRCONTROL_CMD_RKVR_CONNECTED, {0});
}


void
KVRResponse_SendRKVRDisconnected(KVRResponseSession *s, uint32 error)
{
   SendU32(s, KVRCONTROL_CMD_RKVR_DISCONNECTED, error);
}
