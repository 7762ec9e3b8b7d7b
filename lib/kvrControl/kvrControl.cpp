/*
 * kvrControl.cpp --
 *
 *    The user-interface end of the control channel: the hello, the receive
 *    state machine, the fences and the builders of every command to the
 *    display process.
 */

#include <initializer_list>
#include <new>
#include <stdlib.h>
#include <string.h>
#include <utility>

#include "bitvector.h"
#include "kvrControlInt.h"
#include "log.h"
#include "util.h"

using namespace kvrctl;

struct KVRControlSession {
   SessionCore core;
   KVRControlCallbacks cb;
   uint8 connectSuccessSeen;
   uint64 lastKVRFencePassed;
   uint64 nextKVRFence;
   uint64 lastUIFence;
   uint32 releaseCount;
   uint32 imCallbacks[KVRCONTROL_MAX_IM_CALLBACKS];
   uint32 imCallbackCount;
   uint64 clearFence;
   uint32 rpcIds[KVRCONTROL_MAX_DISPLAY_RPCS];
   uint32 rpcCount;
   KVRControlScreenDesc screens[KVRCONTROL_MAX_SCREENS];
   uint32 presentScreens;
   uint32 screenSlots;
   uint32 grabState;
   uint8 hostLEDs[3];
   uint8 hostLEDsValid;
   uint64 vncClients[KVRCONTROL_MAX_VNC_CLIENTS];
   uint32 vncClientCount;
   BitVector *windowIds;
   uint32 windowHint;
};

namespace {

using Session = KVRControlSession;
using Handler = void (*)(Session *s, uint8 *msg, uint32 len);

SessionCore *C(Session *s) { return &s->core; }


/* Writing. */

template <uint32 N>
void
Send(Session *s, const FixedMsg<N> &m)
{
   C(s)->Write(m.b, N);
}


/* A message of one u8 body byte. */
void
SendByte(Session *s, uint16 id, uint8 v)
{
   FixedMsg<7> m(id);
   m.b[6] = v;
   Send(s, m);
}


void
SendU32(Session *s, uint16 id, uint32 v)
{
   FixedMsg<10> m(id);
   Put32(m.b + 6, v);
   Send(s, m);
}


void
SendRequestGrab(Session *s, uint32 window, uint8 motion, uint8 ombrel)
{
   FixedMsg<12> m(KVRCONTROL_CMD_REQUEST_GRAB);
   Put32(m.b + 6, window);
   m.b[10] = motion;
   m.b[11] = ombrel;
   Send(s, m);
}


/*
 * The total length of a message with a variable part, or 0 when it would
 * pass the protocol's limit (the peer could only fail on it).
 */
uint32
VarLength(const char *what, uint64 head, uint64 rest)
{
   uint64 total = head + rest;
   if (total > KVRCONTROL_MAX_LENGTH) {
      Log_Warning("KVRControl: Dropping %s: message too large (%llu)\n", what,
                  (unsigned long long)total);
      return 0;
   }
   return (uint32)total;
}


/* Writes head (its length field filled in) and then the variable parts. */
void
SendVar(Session *s, uint8 *head, uint32 headLen, uint32 total,
        std::initializer_list<std::pair<const void *, uint32>> parts)
{
   Put32(head + 2, total);
   C(s)->Write(head, headLen);
   for (const auto &part : parts) {
      if (part.second != 0) {
         C(s)->Write(part.first, part.second);
      }
   }
}


/* Receiving. */

void
OnDevel(Session *, uint8 *, uint32)
{
}


void
OnPing(Session *s, uint8 *msg, uint32)
{
   SendU32(s, KVRCONTROL_CMD_PING_RESPONSE, Get32(msg + 6));
}


void
OnPingResponse(Session *s, uint8 *msg, uint32)
{
   if (s->cb.pingResponse != nullptr) {
      s->cb.pingResponse(C(s)->clientData, Get32(msg + 6));
   }
}


void
OnConnectSuccess(Session *s, uint8 *msg, uint32)
{
   bool first = !s->connectSuccessSeen;
   s->connectSuccessSeen = 1;
   if (!KVR_CHECK(C(s), first) || !KVR_CHECK(C(s), msg[6] == 0)) {
      return;
   }
   if (s->cb.connectSuccess != nullptr) {
      s->cb.connectSuccess(C(s)->clientData, msg);
   }
   KVRControl_SendKVRFence(s);
}


void
OnKVRFencePassed(Session *s, uint8 *msg, uint32)
{
   uint64 n = Get64(msg + 6);
   if (!KVR_CHECK(C(s), n > s->lastKVRFencePassed)) {
      return;
   }
   s->lastKVRFencePassed = n;
   if (s->cb.kvrFencePassed != nullptr) {
      s->cb.kvrFencePassed(C(s)->clientData, n);
   }
}


void
OnUIFence(Session *s, uint8 *msg, uint32)
{
   uint64 n = Get64(msg + 6);
   if (!KVR_CHECK(C(s), n > s->lastUIFence)) {
      return;
   }
   s->lastUIFence = n;
   FixedMsg<14> m(KVRCONTROL_CMD_UI_FENCE_PASSED);
   Put64(m.b + 6, n);
   Send(s, m);
}


void
OnDisplayRPCResponse(Session *s, uint8 *msg, uint32 len)
{
   uint32 id = Get32(msg + 6);
   uint32 i = 0;
   while (i < s->rpcCount && s->rpcIds[i] != id) {
      i++;
   }
   if (!KVR_CHECK(C(s), i < s->rpcCount)) {
      return;
   }
   s->rpcIds[i] = s->rpcIds[--s->rpcCount];
   if (s->cb.displayRPCResponse != nullptr) {
      s->cb.displayRPCResponse(C(s)->clientData, id, msg + 10, len - 10);
   }
}


/* Notifications of other platforms, which this end does not support. */
void
OnUnsupported(Session *s, uint8 *, uint32)
{
   KVR_FAIL(C(s));
}


/* Notifications. */

void
OnNotifyHostWindow(Session *s, uint8 *msg, uint32)
{
   uint32 id = Get32(msg + 6);
   if (!KVR_CHECK(C(s), id < KVRCONTROL_MAX_WINDOWS) ||
       !BitVector_Test(s->windowIds, id)) {
      return;
   }
   if (s->cb.hostWindow != nullptr) {
      s->cb.hostWindow(C(s)->clientData, id, Get64(msg + 10), Get64(msg + 18));
   }
}


void
OnGrabStateChange(Session *s, uint8 *msg, uint32)
{
   uint8 grabbed = msg[6], hard = msg[7], ombrel = msg[8];
   if (!KVR_CHECK(C(s), IsFlag(grabbed) && IsFlag(hard) && IsFlag(ombrel)) ||
       !KVR_CHECK(C(s), !(grabbed && hard)) || !KVR_CHECK(C(s), grabbed || !ombrel)) {
      return;
   }
   uint32 state = grabbed ? (ombrel ? 2 : 1) : (hard ? 3 : 4);
   if (!grabbed) {
      s->hostLEDsValid = 0;
   }
   if (state != s->grabState) {
      s->grabState = state;
      if (s->cb.grabStateChanged != nullptr) {
         s->cb.grabStateChanged(C(s)->clientData, state);
      }
   }
}


void
OnHostLEDsAtGrab(Session *s, uint8 *msg, uint32)
{
   for (int i = 0; i < 3; i++) {
      if (!KVR_CHECK(C(s), IsFlag(msg[6 + i]))) {
         return;
      }
   }
   memcpy(s->hostLEDs, msg + 6, 3);
   s->hostLEDsValid = 1;
}


void
OnLEDChange(Session *s, uint8 *msg, uint32)
{
   for (int i = 0; i < 3; i++) {
      if (!KVR_CHECK(C(s), IsFlag(msg[6 + i]))) {
         return;
      }
   }
   if (s->cb.ledChanged != nullptr) {
      s->cb.ledChanged(C(s)->clientData, msg[6], msg[7], msg[8]);
   }
}


void
OnGHDnDUngrabAttempt(Session *s, uint8 *msg, uint32)
{
   if (s->cb.ghDnDUngrabAttempt != nullptr) {
      s->cb.ghDnDUngrabAttempt(C(s)->clientData, Get32(msg + 6), Get32(msg + 10));
   }
}


template <void (*KVRControlCallbacks::*Slot)(void *, const uint8 *)>
void
OnZeroByte(Session *s, uint8 *msg, uint32)
{
   if (KVR_CHECK(C(s), msg[6] == 0) && s->cb.*Slot != nullptr) {
      (s->cb.*Slot)(C(s)->clientData, msg);
   }
}


template <void (*KVRControlCallbacks::*Slot)(void *, uint32)>
void
OnU32(Session *s, uint8 *msg, uint32)
{
   if (s->cb.*Slot != nullptr) {
      (s->cb.*Slot)(C(s)->clientData, Get32(msg + 6));
   }
}


/*
 * A callback id sent before the display end saw the last clear may name a
 * mapping that is gone: it is dropped until the clear's fence has passed.
 * After that the id must be one that was registered.
 */
void
OnIMCallback(Session *s, uint8 *msg, uint32)
{
   if (s->lastKVRFencePassed < s->clearFence) {
      return;
   }
   uint32 id = Get32(msg + 6);
   bool listed = false;
   for (uint32 i = 0; i < s->imCallbackCount && !listed; i++) {
      listed = s->imCallbacks[i] == id;
   }
   if (KVR_CHECK(C(s), listed) && s->cb.imCallback != nullptr) {
      s->cb.imCallback(C(s)->clientData, id);
   }
}


void
OnForwardKeyEvent(Session *s, uint8 *msg, uint32)
{
   if (KVR_CHECK(C(s), C(s)->sandbox) && s->cb.forwardKeyEvent != nullptr) {
      s->cb.forwardKeyEvent(C(s)->clientData, Get32(msg + 6), msg[10]);
   }
}


void
OnForwardMouseEvent(Session *s, uint8 *msg, uint32)
{
   if (KVR_CHECK(C(s), C(s)->sandbox) && s->cb.forwardMouseEvent != nullptr) {
      s->cb.forwardMouseEvent(C(s)->clientData, (const KVRControlMouseEvent *)(msg + 6));
   }
}


void
OnScreenChange(Session *s, uint8 *msg, uint32)
{
   KVRControlScreenDesc d;
   memcpy(&d, msg + 6, sizeof d);
   if (!KVR_CHECK(C(s), d.index < KVRCONTROL_MAX_SCREENS) ||
       !KVR_CHECK(C(s), d.width <= 16384 && d.height <= 16384)) {
      return;
   }
   KVRControlScreenDesc *e = &s->screens[d.index];
   if (e->present && !d.present) {
      s->presentScreens--;
      if (d.index + 1 == s->screenSlots) {
         uint32 slots = d.index;
         while (slots > 0 && !s->screens[slots - 1].present) {
            slots--;
         }
         s->screenSlots = slots;
      }
   } else if (!e->present && d.present) {
      s->presentScreens++;
      if (d.index + 1 > s->screenSlots) {
         s->screenSlots = d.index + 1;
      }
   }
   e->x = d.x;
   e->y = d.y;
   e->width = d.width;
   e->height = d.height;
   e->present = d.present;
   if (s->cb.screenChanged != nullptr) {
      s->cb.screenChanged(C(s)->clientData, (const KVRControlScreenDesc *)(msg + 6));
   }
}


void
OnTopologyLimits(Session *s, uint8 *msg, uint32)
{
   if (s->cb.guestTopologyLimits != nullptr) {
      s->cb.guestTopologyLimits(C(s)->clientData, (const KVRControlTopologyLimits *)(msg + 6));
   }
}


void
OnScreenshotResponse(Session *s, uint8 *msg, uint32 len)
{
   uint64 sum = 0;
   for (uint32 i = 0; i < KVRCONTROL_MAX_SCREENS; i++) {
      sum += Get32(msg + 6 + 4 * i);
   }
   if (!KVR_CHECK(C(s), sum <= KVRCONTROL_MAX_LENGTH) ||
       !KVR_CHECK(C(s), KVRCONTROL_SCREENSHOT_HEAD + sum == len)) {
      return;
   }
   KVRControlScreenImage images[KVRCONTROL_MAX_SCREENS];
   uint32 count = 0;
   uint32 offset = KVRCONTROL_SCREENSHOT_HEAD;
   for (uint32 i = 0; i < KVRCONTROL_MAX_SCREENS; i++) {
      uint32 size = Get32(msg + 6 + 4 * i);
      KVRControlScreenDesc d;
      memcpy(&d, msg + 134 + 22 * i, sizeof d);
      bool ok = !d.present ? size == 0
                : d.index == 0xFFFFFFFF ? d.width <= 524288 && d.height <= 524288
                : d.index < KVRCONTROL_MAX_SCREENS && d.width <= 16384 && d.height <= 16384;
      if (!KVR_CHECK(C(s), ok)) {
         return;
      }
      if (size != 0) {
         images[count++] = {d, msg + offset, size};
         offset += size;
      }
   }
   if (s->cb.asyncScreenshotResponse != nullptr) {
      s->cb.asyncScreenshotResponse(C(s)->clientData, images, count);
   }
}


void
OnGHIResponse(Session *s, uint8 *msg, uint32 len)
{
   if (s->cb.ghiResponse != nullptr) {
      s->cb.ghiResponse(C(s)->clientData, Get32(msg + 6), Get32(msg + 10), Get32(msg + 14),
                        msg + 18, len - 18);
   }
}


void
OnGHIUpdate(Session *s, uint8 *msg, uint32 len)
{
   if (s->cb.ghiUpdate != nullptr) {
      s->cb.ghiUpdate(C(s)->clientData, Get32(msg + 6), msg + 10, len - 10);
   }
}


int
VNCClientIndex(const Session *s, uint64 id)
{
   for (uint32 i = 0; i < s->vncClientCount; i++) {
      if (s->vncClients[i] == id) {
         return (int)i;
      }
   }
   return -1;
}


void
OnVNCConnection(Session *s, uint8 *msg, uint32)
{
   uint64 id = Get64(msg + 6);
   if (!KVR_CHECK(C(s), id != ~0ull) || !KVR_CHECK(C(s), VNCClientIndex(s, id) < 0) ||
       !KVR_CHECK(C(s), s->vncClientCount < KVRCONTROL_MAX_VNC_CLIENTS)) {
      return;
   }
   s->vncClients[s->vncClientCount++] = id;
   if (s->cb.vncServerConnected != nullptr) {
      s->cb.vncServerConnected(C(s)->clientData, id);
   }
}


void
OnVNCDisconnection(Session *s, uint8 *msg, uint32)
{
   uint64 id = Get64(msg + 6);
   int i = VNCClientIndex(s, id);
   if (i < 0) {
      return;
   }
   s->vncClients[i] = s->vncClients[--s->vncClientCount];
   s->vncClients[s->vncClientCount] = ~0ull;
   if (s->cb.vncServerDisconnected != nullptr) {
      s->cb.vncServerDisconnected(C(s)->clientData, id);
   }
}


constexpr DispatchRow<Handler> kRows[] = {
   {KVRCONTROL_CMD_DEVEL, OnDevel},
   {KVRCONTROL_CMD_PING, OnPing},
   {KVRCONTROL_CMD_PING_RESPONSE, OnPingResponse},
   {KVRCONTROL_CMD_NOTIFY_CONNECT_SUCCESS, OnConnectSuccess},
   {KVRCONTROL_CMD_KVR_FENCE_PASSED, OnKVRFencePassed},
   {KVRCONTROL_CMD_UI_FENCE, OnUIFence},
   {KVRCONTROL_CMD_MACOS_SET_IOSURFACE_SWAP_COUNTER, OnUnsupported},
   {KVRCONTROL_CMD_NOTIFY_HOST_WINDOW, OnNotifyHostWindow},
   {KVRCONTROL_CMD_NOTIFY_GRAB_STATE_CHANGE, OnGrabStateChange},
   {KVRCONTROL_CMD_GH_DND_UNGRAB_ATTEMPT, OnGHDnDUngrabAttempt},
   {KVRCONTROL_CMD_GH_DND_UNGRAB, OnZeroByte<&KVRControlCallbacks::ghDnDUngrab>},
   {KVRCONTROL_CMD_MACOS_UPDATE_CURSOR_LOCK, OnUnsupported},
   {KVRCONTROL_CMD_MACOS_UPDATE_CURSOR_CONSTRAINED, OnUnsupported},
   {KVRCONTROL_CMD_MACOS_UPDATE_CURSOR_VISIBLE, OnUnsupported},
   {KVRCONTROL_CMD_MACOS_SET_CURSOR_IMAGE, OnUnsupported},
   {KVRCONTROL_CMD_FORWARD_MOUSE_EVENT, OnForwardMouseEvent},
   {KVRCONTROL_CMD_NOTIFY_LED_CHANGE, OnLEDChange},
   {KVRCONTROL_CMD_MACOS_NOTIFY_UI_SEND_RAW_EVENTS, OnUnsupported},
   {KVRCONTROL_CMD_NOTIFY_HOST_LEDS_AT_GRAB, OnHostLEDsAtGrab},
   {KVRCONTROL_CMD_NOTIFY_IM_CALLBACK, OnIMCallback},
   {KVRCONTROL_CMD_FORWARD_KEY_EVENT, OnForwardKeyEvent},
   {KVRCONTROL_CMD_NOTIFY_SCREEN_CHANGE, OnScreenChange},
   {KVRCONTROL_CMD_NOTIFY_GUEST_TOPOLOGY_LIMITS, OnTopologyLimits},
   {KVRCONTROL_CMD_NOTIFY_WIN32_INTEGRITY, OnUnsupported},
   {KVRCONTROL_CMD_GHI_RESPONSE, OnGHIResponse},
   {KVRCONTROL_CMD_GHI_UPDATE, OnGHIUpdate},
   {KVRCONTROL_CMD_DISPLAY_RPC_RESPONSE, OnDisplayRPCResponse},
   {KVRCONTROL_CMD_NOTIFY_VNC_SERVER_CONNECTION, OnVNCConnection},
   {KVRCONTROL_CMD_NOTIFY_VNC_SERVER_DISCONNECTION, OnVNCDisconnection},
   {KVRCONTROL_CMD_NOTIFY_VNC_SERVER_SOCKET_ERROR, OnU32<&KVRControlCallbacks::vncServerSocketError>},
   {KVRCONTROL_CMD_RKVR_CONNECTED, OnZeroByte<&KVRControlCallbacks::rkvrConnected>},
   {KVRCONTROL_CMD_RKVR_DISCONNECTED, OnU32<&KVRControlCallbacks::rkvrDisconnected>},
   {KVRCONTROL_CMD_ASYNC_SCREENSHOT_RESPONSE, OnScreenshotResponse},
};

constexpr Dispatch<Session> kDispatch = BuildDispatch(kRows);


void
ReceiveReply(Session *s, const uint8 *bytes, uint32 count)
{
   SessionCore *c = C(s);
   if (KVR_CHECK(c, count == KVRCONTROL_REPLY_SIZE) && c->CheckHelloHead(bytes)) {
      c->helloDone = 1;
      c->connected = 1;
   }
   c->FinishMessage();
}


void
Receive(Session *s, uint8 *bytes, uint32 count)
{
   SessionCore *c = C(s);
   if (c->Failed()) {
      KVR_FAIL(c);
      return;
   }
   if (!c->helloDone) {
      ReceiveReply(s, bytes, count);
      return;
   }
   ReceiveMessage(s, bytes, count, kDispatch);
}


void
Free(Session *s)
{
   Wipe(s->core.token, sizeof s->core.token);
   free(s->windowIds);
   s->core.~SessionCore();
   free(s);
}


using SessionBusy = Busy<Session, Free>;

} // namespace


KVRControlSession *
KVRControl_Create(const KVRControlCallbacks *callbacks, void *clientData)
{
   Session *s = (Session *)Util_CallocOrPanic(1, sizeof *s);
   new (&s->core) SessionCore{};
   s->cb = *callbacks;
   InitCore(&s->core, "KVRControl", callbacks, clientData);
   s->nextKVRFence = 1;
   for (uint32 i = 0; i < KVRCONTROL_MAX_SCREENS; i++) {
      s->screens[i].index = i;
   }
   for (uint64 &id : s->vncClients) {
      id = ~0ull;
   }
   s->windowIds = BitVector_AllocOrPanic(KVRCONTROL_MAX_WINDOWS);
   return s;
}


void
KVRControl_Destroy(KVRControlSession *s)
{
   SessionBusy::Destroy(s);
}


void
KVRControl_Start(KVRControlSession *s, const uint8 *token)
{
   SessionBusy busy(s);
   memcpy(s->core.token, token, KVRCONTROL_TOKEN_SIZE);
   s->core.WriteHelloHead();
   s->core.Write(s->core.token, KVRCONTROL_TOKEN_SIZE);
   s->core.ReadRequest(KVRCONTROL_REPLY_SIZE);
}


void
KVRControl_ReadComplete(KVRControlSession *s, uint8 *bytes, uint32 count)
{
   SessionBusy busy(s);
   Receive(s, bytes, count);
}


void
KVRControl_ReportError(KVRControlSession *s)
{
   SessionBusy busy(s);
   KVR_FAIL(&s->core);
}


Bool
KVRControl_IsConnected(const KVRControlSession *s)
{
   return s->core.connected;
}


void
KVRControl_Close(KVRControlSession *s)
{
   SendByte(s, KVRCONTROL_CMD_CLOSE_KVR_CONTROL, 0);
   s->core.closing = 1;
}


void
KVRControl_SendPing(KVRControlSession *s, uint32 seqNum)
{
   SendU32(s, KVRCONTROL_CMD_PING, seqNum);
}


uint64
KVRControl_SendKVRFence(KVRControlSession *s)
{
   uint64 n = s->nextKVRFence++;
   FixedMsg<14> m(KVRCONTROL_CMD_KVR_FENCE);
   Put64(m.b + 6, n);
   Send(s, m);
   return n;
}


Bool
KVRControl_KVRFenceAtMost(const KVRControlSession *s, uint64 n)
{
   return s->lastKVRFencePassed <= n;
}


/* Preferences, modes and grabs. */

void
KVRControl_RequestKVRExit(KVRControlSession *s)
{
   SendByte(s, KVRCONTROL_CMD_REQUEST_KVR_EXIT, 0);
}


void
KVRControl_SendSetKVRPreference(KVRControlSession *s, uint8 pref, Bool value)
{
   FixedMsg<11> m(KVRCONTROL_CMD_SET_KVR_PREFERENCE);
   m.b[6] = pref;
   Put32(m.b + 7, value ? 1 : 0);
   Send(s, m);
}


void
KVRControl_SetGamingMouseMode(KVRControlSession *s, uint8 mode)
{
   SendByte(s, KVRCONTROL_CMD_SET_GAMING_MOUSE_MODE, mode);
}


void
KVRControl_SetGUIKeyUpDelay(KVRControlSession *s, uint32 delay)
{
   SendU32(s, KVRCONTROL_CMD_SET_GUI_KEY_UP_DELAY, delay);
}


void
KVRControl_SetCursorGrabAllowed(KVRControlSession *s, uint8 allowed)
{
   SendByte(s, KVRCONTROL_CMD_SET_CURSOR_GRAB_ALLOWED, allowed);
}


void
KVRControl_UpdateMouseInWindow(KVRControlSession *s, uint8 inWindow)
{
   SendByte(s, KVRCONTROL_CMD_UPDATE_MOUSE_IN_WINDOW, inWindow);
}


void
KVRControl_AllowButtonDownMotionUngrab(KVRControlSession *s, uint8 allowed)
{
   SendByte(s, KVRCONTROL_CMD_ALLOW_BUTTON_DOWN_MOTION_UNGRAB, allowed);
}


void
KVRControl_RequestConsoleGrab(KVRControlSession *s, uint32 window)
{
   SendRequestGrab(s, window, 0, 0);
}


void
KVRControl_RequestMotionGrab(KVRControlSession *s, uint32 window)
{
   SendRequestGrab(s, window, 1, 0);
}


void
KVRControl_RequestOmbrelGrab(KVRControlSession *s)
{
   SendRequestGrab(s, 0xFFFFFFFF, 0, 1);
}


void
KVRControl_HardUngrab(KVRControlSession *s)
{
   SendByte(s, KVRCONTROL_CMD_UNGRAB, 1);
}


void
KVRControl_Ungrab(KVRControlSession *s)
{
   SendByte(s, KVRCONTROL_CMD_UNGRAB, 0);
}


uint32
KVRControl_ReleaseGrab(KVRControlSession *s)
{
   if (++s->releaseCount == 1) {
      SendByte(s, KVRCONTROL_CMD_RELEASE_GRAB, 1);
   }
   return s->releaseCount;
}


/* An end without a matching release is ignored rather than wrapping. */
void
KVRControl_EndReleaseGrab(KVRControlSession *s)
{
   if (s->releaseCount == 0) {
      return;
   }
   if (--s->releaseCount == 0) {
      SendByte(s, KVRCONTROL_CMD_RELEASE_GRAB, 0);
   }
}


Bool
KVRControl_IsGrabReleased(const KVRControlSession *s)
{
   return s->releaseCount != 0;
}


/* Keyboard. */

void
KVRControl_KBLRSendKey(KVRControlSession *s, uint32 key, uint8 down)
{
   FixedMsg<11> m(KVRCONTROL_CMD_KBLR_SEND_KEY);
   Put32(m.b + 6, key);
   m.b[10] = down;
   Send(s, m);
}


void
KVRControl_SendKeyEventWithModifiers(KVRControlSession *s, uint32 key, uint32 modifiers)
{
   FixedMsg<14> m(KVRCONTROL_CMD_SEND_KEY_EVENT_WITH_MODIFIERS);
   Put32(m.b + 6, key);
   Put32(m.b + 10, modifiers);
   Send(s, m);
}


void
KVRControl_SendTextAsKeySequence(KVRControlSession *s, const char *text)
{
   size_t len = strnlen(text, KVRCONTROL_MAX_TEXT_CHARS + 1);
   if (len > KVRCONTROL_MAX_TEXT_CHARS) {
      len = KVRCONTROL_MAX_TEXT_CHARS;
      while (len > 0 && ((uint8)text[len] & 0xC0) == 0x80) {
         len--;       /* never cut inside a UTF-8 character */
      }
   }
   uint8 head[6];
   Put16(head, KVRCONTROL_CMD_SEND_TEXT_AS_KEY_SEQUENCE);
   static const char nul = '\0';
   SendVar(s, head, sizeof head, (uint32)(6 + len + 1), {{text, (uint32)len}, {&nul, 1}});
}


void
KVRControl_SetHotkey(KVRControlSession *s, const uint8 *hotkey)
{
   FixedMsg<10> m(KVRCONTROL_CMD_SET_HOTKEY);
   memcpy(m.b + 6, hotkey, 4);
   Send(s, m);
}


void
KVRControl_ReleaseAllKeys(KVRControlSession *s)
{
   SendByte(s, KVRCONTROL_CMD_RELEASE_ALL_KEYS, 0);
}


void
KVRControl_DropDelayedModKeys(KVRControlSession *s)
{
   SendByte(s, KVRCONTROL_CMD_DROP_DELAYED_MOD_KEYS, 0);
}


void
KVRControl_SetEatKeys(KVRControlSession *s, const uint8 *eatKeys)
{
   FixedMsg<14> m(KVRCONTROL_CMD_SET_EAT_KEYS);
   memcpy(m.b + 6, eatKeys, 8);
   Send(s, m);
}


void
KVRControl_ClearInputMappings(KVRControlSession *s)
{
   SendByte(s, KVRCONTROL_CMD_CLEAR_INPUT_MAPPINGS, 0);
   s->clearFence = KVRControl_SendKVRFence(s);
   s->imCallbackCount = 0;
}


void
KVRControl_AddInputMappings(KVRControlSession *s, const KVRControlInputMapping *mappings,
                            uint32 count)
{
   /* Bytes of each kind after the kind byte; the rest goes out as zeros. */
   static const uint8 kUsed[] = {0, 9, 25, 26, 17, 8};

   for (uint32 i = 0; i < count; i++) {
      const KVRControlInputMapping *rec = &mappings[i];
      FixedMsg<33> m(KVRCONTROL_CMD_ADD_INPUT_MAPPING);
      m.b[6] = rec->kind;
      if (rec->kind < sizeof kUsed) {
         memcpy(m.b + 7, rec->data, kUsed[rec->kind]);
      }
      Send(s, m);
      if (rec->kind == 4) {
         if (s->imCallbackCount < KVRCONTROL_MAX_IM_CALLBACKS) {
            s->imCallbacks[s->imCallbackCount++] = Get32(m.b + 6 + 13);
         } else {
            Log_Warning("KVRControl: Dropping IMCallback: Too many registered\n");
         }
      }
   }
}


void
KVRControl_ForwardTypematicInfo(KVRControlSession *s, uint32 a, uint32 b)
{
   FixedMsg<14> m(KVRCONTROL_CMD_FORWARD_TYPEMATIC_INFO);
   Put32(m.b + 6, a);
   Put32(m.b + 10, b);
   Send(s, m);
}


void
KVRControl_SetSandboxLEDs(KVRControlSession *s, uint32 leds)
{
   SendU32(s, KVRCONTROL_CMD_SET_SANDBOX_LEDS, leds);
}


/* Mouse. */

void
KVRControl_SendOmbrelMouseEvent(KVRControlSession *s, const KVRControlMouseEvent *ev)
{
   FixedMsg<19> m(KVRCONTROL_CMD_SEND_OMBREL_MOUSE_EVENT);
   memcpy(m.b + 6, ev, sizeof *ev);
   Send(s, m);
}


void
KVRControl_SetOmbrelHostCursorScale(KVRControlSession *s, double scale)
{
   FixedMsg<14> m(KVRCONTROL_CMD_SET_OMBREL_HOST_CURSOR_SCALE);
   PutF64(m.b + 6, scale);
   Send(s, m);
}


/* Requests, remote connection and VNC server. */

void
KVRControl_AsyncScreenshotRequest(KVRControlSession *s, uint8 value)
{
   SendByte(s, KVRCONTROL_CMD_ASYNC_SCREENSHOT_REQUEST, value);
}


void
KVRControl_GHIRequest(KVRControlSession *s, uint32 a, uint32 b, const char *name,
                      const void *data, uint32 dataLen)
{
   size_t nameLen = strlen(name);
   uint32 total = VarLength("GHIRequest", 15 + (uint64)nameLen, dataLen);
   if (total == 0) {
      return;
   }
   uint8 head[14];
   Put16(head, KVRCONTROL_CMD_GHI_REQUEST);
   Put32(head + 6, a);
   Put32(head + 10, b);
   SendVar(s, head, sizeof head, total,
           {{name, (uint32)nameLen + 1}, {data, data != nullptr ? dataLen : 0}});
}


Bool
KVRControl_DisplayRPC(KVRControlSession *s, uint32 requestId, const void *payload,
                      uint32 length)
{
   if (s->rpcCount >= KVRCONTROL_MAX_DISPLAY_RPCS) {
      Log_Warning("KVRControl: Too many in-flight TopologyChange requests.\n");
      return FALSE;
   }
   uint32 total = VarLength("DisplayRPC", 10, length);
   if (total == 0) {
      return FALSE;
   }
   uint8 head[10];
   Put16(head, KVRCONTROL_CMD_DISPLAY_RPC);
   Put32(head + 6, requestId);
   SendVar(s, head, sizeof head, total, {{payload, length}});
   s->rpcIds[s->rpcCount++] = requestId;
   return TRUE;
}


/* The key leaves the stack buffer once written. */
void
KVRControl_EnableVNCServer(KVRControlSession *s, uint8 a, uint16 b, const uint8 *key)
{
   FixedMsg<138> m(KVRCONTROL_CMD_ENABLE_VNC_SERVER);
   m.b[6] = a;
   Put16(m.b + 7, b);
   m.b[9] = key != nullptr;
   if (key != nullptr) {
      memcpy(m.b + 10, key, 128);
   }
   Send(s, m);
   Wipe(m.b, sizeof m.b);
}


void
KVRControl_TerminateVNCClient(KVRControlSession *s, uint64 clientId)
{
   FixedMsg<14> m(KVRCONTROL_CMD_TERMINATE_VNC_CLIENT);
   Put64(m.b + 6, clientId);
   Send(s, m);
}


Bool
KVRControl_RKVRConnectToVNC(KVRControlSession *s, const char *host, uint32 port,
                            const char *secret)
{
   uint64 hostLen = strlen(host) + 1;
   uint64 secretLen = strlen(secret) + 1;
   uint32 total = VarLength("RKVRConnectToVNC", 10, hostLen + secretLen);
   if (total == 0) {
      return FALSE;
   }
   uint8 head[10];
   Put16(head, KVRCONTROL_CMD_RKVR_CONNECT_TO_VNC);
   Put32(head + 6, port);
   SendVar(s, head, sizeof head, total,
           {{host, (uint32)hostLen}, {secret, (uint32)secretLen}});
   return TRUE;
}


void
KVRControl_RKVRSetWaitForReconnect(KVRControlSession *s, uint8 wait)
{
   SendByte(s, KVRCONTROL_CMD_RKVR_SET_WAIT_FOR_RECONNECT, wait);
}


void
KVRControl_RKVRReconnect(KVRControlSession *s, uint8 value)
{
   SendByte(s, KVRCONTROL_CMD_RKVR_RECONNECT, value);
}


/* X11. */

void
KVRControl_SetX11Display(KVRControlSession *s, const char *name)
{
   size_t len = strlen(name);
   if (len >= KVRCONTROL_X11_FIELD) {
      Log_Info("KVRControl: Dropping SetX11Display: displayStr too large (len=%d, max=%d)\n",
               (int)len, KVRCONTROL_X11_FIELD);
      return;
   }
   FixedMsg<266> m(KVRCONTROL_CMD_X11_SET_DISPLAY);
   memcpy(m.b + 6, name, len);
   Send(s, m);
}


/* Copies at most 255 bytes of src into a zero-filled 256-byte field. */
static void
CopyX11Field(uint8 *field, const char *src)
{
   memcpy(field, src, strnlen(src, KVRCONTROL_X11_FIELD - 1));
}


/* The authorisation data leaves the stack buffer once written. */
void
KVRControl_SetX11Auth(KVRControlSession *s, const KVRControlX11Auth *entries, uint32 count)
{
   FixedMsg<6> clear(KVRCONTROL_CMD_X11_CLEAR_AUTH);
   Send(s, clear);
   for (uint32 i = 0; i < count; i++) {
      FixedMsg<522> m(KVRCONTROL_CMD_X11_ADD_AUTH);
      CopyX11Field(m.b + 6, entries[i].name);
      CopyX11Field(m.b + 262, entries[i].data);
      Send(s, m);
      Wipe(m.b, sizeof m.b);
   }
}


void
KVRControl_SetMacOsEventTapUIPID(KVRControlSession *s, uint32 pid)
{
   SendU32(s, KVRCONTROL_CMD_SET_MACOS_EVENT_TAP_UI_PID, pid);
}


void
KVRControl_MacOSSendCGEvent(KVRControlSession *s, uint32 a, const void *data, uint32 length)
{
   uint32 total = VarLength("MacOSSendCGEvent", 10, length);
   if (total == 0) {
      return;
   }
   uint8 head[10];
   Put16(head, KVRCONTROL_CMD_MACOS_SEND_CG_EVENT);
   Put32(head + 6, a);
   SendVar(s, head, sizeof head, total, {{data, length}});
}


/* Windows. */

static void
PutRect(uint8 *p, const Rect *r)
{
   Put32(p, (uint32)r->left);
   Put32(p + 4, (uint32)r->top);
   Put32(p + 8, (uint32)r->right);
   Put32(p + 12, (uint32)r->bottom);
}


/* The first free id at or after the hint, wrapping once; none: 0xFFFFFFFF. */
static uint32
AllocWindowId(KVRControlSession *s)
{
   uint32 id;
   if (!BitVector_FindNextBit(s->windowIds, s->windowHint, FALSE, &id) &&
       !BitVector_FindNextBit(s->windowIds, 0, FALSE, &id)) {
      return KVRCONTROL_NO_WINDOW;
   }
   BitVector_Set(s->windowIds, id);
   s->windowHint = (id + 1) % KVRCONTROL_MAX_WINDOWS;
   return id;
}


uint32
KVRControl_DefineWindow(KVRControlSession *s, KVRControlWindowDef *def)
{
   uint32 id = AllocWindowId(s);
   if (id == KVRCONTROL_NO_WINDOW) {
      return id;
   }
   def->windowId = id;
   FixedMsg<192> m(KVRCONTROL_CMD_DEFINE_WINDOW);
   memcpy(m.b + 6, def, sizeof *def);
   Send(s, m);
   return id;
}


void
KVRControl_DestroyWindow(KVRControlSession *s, uint32 id)
{
   if (id < KVRCONTROL_MAX_WINDOWS) {
      BitVector_Clear(s->windowIds, id);
   }
   SendU32(s, KVRCONTROL_CMD_DESTROY_WINDOW, id);
}


/* An update: the window id, then the part it replaces. */
template <uint32 N>
static void
SendWindowUpdate(KVRControlSession *s, uint16 cmd, uint32 id, const void *part)
{
   FixedMsg<N> m(cmd);
   Put32(m.b + 6, id);
   memcpy(m.b + 10, part, N - 10);
   Send(s, m);
}


void
KVRControl_UpdateWindowFlags(KVRControlSession *s, uint32 id, uint8 flags)
{
   SendWindowUpdate<11>(s, KVRCONTROL_CMD_UPDATE_WINDOW_FLAGS, id, &flags);
}


void
KVRControl_UpdateWindowHostOrigin(KVRControlSession *s, uint32 id, int32 x, int32 y)
{
   uint8 part[8];
   Put32(part, (uint32)x);
   Put32(part + 4, (uint32)y);
   SendWindowUpdate<18>(s, KVRCONTROL_CMD_UPDATE_WINDOW_HOST_ORIGIN, id, part);
}


void
KVRControl_UpdateWindowDest(KVRControlSession *s, uint32 id, const Rect *dest,
                            const KVRControlHostDest *hostDest)
{
   uint8 part[16 + sizeof *hostDest];
   PutRect(part, dest);
   memcpy(part + 16, hostDest, sizeof *hostDest);
   SendWindowUpdate<155>(s, KVRCONTROL_CMD_UPDATE_WINDOW_DEST, id, part);
}


void
KVRControl_UpdateWindowSource(KVRControlSession *s, uint32 id, const Rect *source,
                              uint32 screenId)
{
   uint8 part[20];
   PutRect(part, source);
   Put32(part + 16, screenId);
   SendWindowUpdate<30>(s, KVRCONTROL_CMD_UPDATE_WINDOW_SOURCE, id, part);
}


void
KVRControl_UpdateWindowPixelScale(KVRControlSession *s, uint32 id, uint32 scale)
{
   uint8 part[4];
   Put32(part, scale);
   SendWindowUpdate<14>(s, KVRCONTROL_CMD_UPDATE_WINDOW_PIXEL_SCALE, id, part);
}


void
KVRControl_UpdateWindowGroupId(KVRControlSession *s, uint32 id, uint32 groupId)
{
   uint8 part[4];
   Put32(part, groupId);
   SendWindowUpdate<14>(s, KVRCONTROL_CMD_UPDATE_WINDOW_GROUP_ID, id, part);
}


static void
SendRegion(KVRControlSession *s, uint16 cmd, uint32 id, const Rect *rects, uint32 n)
{
   uint32 total = VarLength(KVRControl_CommandName(cmd), 10, 16 * (uint64)n);
   if (total == 0) {
      return;
   }
   uint8 head[10];
   Put16(head, cmd);
   Put32(head + 6, id);
   SendVar(s, head, sizeof head, total, {{rects, 16 * n}});
}


void
KVRControl_UpdateWindowClipRegion(KVRControlSession *s, uint32 id, const Rect *rects,
                                  uint32 n)
{
   SendRegion(s, KVRCONTROL_CMD_UPDATE_WINDOW_CLIP_REGION, id, rects, n);
}


void
KVRControl_UpdateWindowUngrabRegion(KVRControlSession *s, uint32 id, const Rect *rects,
                                    uint32 n)
{
   SendRegion(s, KVRCONTROL_CMD_UPDATE_WINDOW_UNGRAB_REGION, id, rects, n);
}


/* The pixels go straight from the bitmap, row by row only when padded. */
void
KVRControl_UpdateWindowOverlay(KVRControlSession *s, uint32 id, uint32 overlay,
                               const void *bitmap, uint32 pitch, int32 x, int32 y,
                               uint32 width, uint32 height)
{
   if (bitmap == nullptr) {
      KVRControl_ClearWindowOverlay(s, id, overlay);
      return;
   }
   uint64 rowBytes = (uint64)width * 4;
   uint32 total = VarLength("UpdateWindowOverlay", 30, rowBytes * height);
   if (total == 0) {
      return;
   }
   uint8 head[30];
   Put16(head, KVRCONTROL_CMD_UPDATE_WINDOW_OVERLAY);
   Put32(head + 6, id);
   Put32(head + 10, overlay);
   Put32(head + 14, (uint32)x);
   Put32(head + 18, (uint32)y);
   Put32(head + 22, width);
   Put32(head + 26, height);
   if (pitch == rowBytes) {
      SendVar(s, head, sizeof head, total, {{bitmap, total - 30}});
      return;
   }
   SendVar(s, head, sizeof head, total, {});
   for (uint32 row = 0; row < height && rowBytes != 0; row++) {
      C(s)->Write((const uint8 *)bitmap + (size_t)row * pitch, (uint32)rowBytes);
   }
}


void
KVRControl_MoveWindowOverlay(KVRControlSession *s, uint32 id, uint32 overlay, int32 x,
                             int32 y)
{
   uint8 part[12];
   Put32(part, overlay);
   Put32(part + 4, (uint32)x);
   Put32(part + 8, (uint32)y);
   SendWindowUpdate<22>(s, KVRCONTROL_CMD_MOVE_WINDOW_OVERLAY, id, part);
}


void
KVRControl_ClearWindowOverlay(KVRControlSession *s, uint32 id, uint32 overlay)
{
   uint8 part[4];
   Put32(part, overlay);
   SendWindowUpdate<14>(s, KVRCONTROL_CMD_CLEAR_WINDOW_OVERLAY, id, part);
}


void
KVRControl_ClearWindowOverlays(KVRControlSession *s, uint32 id)
{
   for (uint32 i = 0; i < KVRCONTROL_OVERLAYS; i++) {
      KVRControl_ClearWindowOverlay(s, id, i);
   }
}


/* What the display end reported. */

void
KVRControl_GetScreenBounds(const KVRControlSession *s, Rect *bounds)
{
   *bounds = {0, 0, 0, 0};
   for (const KVRControlScreenDesc &d : s->screens) {
      if (d.present) {
         Rect r;
         Rect_SetXYWH(&r, d.x, d.y, d.width, d.height);
         Rect_Union(bounds, &r);
      }
   }
}


uint32
KVRControl_GetPresentScreenCount(const KVRControlSession *s)
{
   return s->presentScreens;
}


uint32
KVRControl_GetScreenSlotCount(const KVRControlSession *s)
{
   return s->screenSlots;
}


Bool
KVRControl_GetScreen(const KVRControlSession *s, uint32 n, KVRControlScreenDesc *out)
{
   if (n >= KVRCONTROL_MAX_SCREENS || !s->screens[n].present) {
      return FALSE;
   }
   *out = s->screens[n];
   return TRUE;
}


uint32
KVRControl_GetVNCClients(const KVRControlSession *s, uint64 *ids)
{
   if (s->vncClientCount != 0) {
      memcpy(ids, s->vncClients, s->vncClientCount * sizeof ids[0]);
   }
   return s->vncClientCount;
}


Bool
KVRControl_GetHostLEDsAtGrab(const KVRControlSession *s, uint8 *a, uint8 *b, uint8 *c)
{
   if (s->hostLEDsValid) {
      *a = s->hostLEDs[0];
      *b = s->hostLEDs[1];
      *c = s->hostLEDs[2];
   }
   return s->hostLEDsValid;
}


Bool
KVRControl_IsGrabbed(const KVRControlSession *s)
{
   return s->grabState == 1;
}


Bool
KVRControl_IsOmbrelGrabbed(const KVRControlSession *s)
{
   return s->grabState == 2;
}


Bool
KVRControl_IsUngrabbed(const KVRControlSession *s)
{
   return s->grabState != 1 && s->grabState != 2;
}


uint32
KVRControl_GetGrabState(const KVRControlSession *s)
{
   return s->grabState;
}
