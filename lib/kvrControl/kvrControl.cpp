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


/*
 * Screen, grab, LED, input, integration and VNC-server notifications are
 * routed here until their state exists on this end; until then they fail
 * the session.
 */
void
OnNotification(Session *s, uint8 *, uint32)
{
   KVR_FAIL(C(s));
}


constexpr DispatchRow<Handler> kRows[] = {
   {KVRCONTROL_CMD_DEVEL, OnDevel},
   {KVRCONTROL_CMD_PING, OnPing},
   {KVRCONTROL_CMD_PING_RESPONSE, OnPingResponse},
   {KVRCONTROL_CMD_NOTIFY_CONNECT_SUCCESS, OnConnectSuccess},
   {KVRCONTROL_CMD_KVR_FENCE_PASSED, OnKVRFencePassed},
   {KVRCONTROL_CMD_UI_FENCE, OnUIFence},
   {KVRCONTROL_CMD_MACOS_SET_IOSURFACE_SWAP_COUNTER, OnUnsupported},
   {KVRCONTROL_CMD_NOTIFY_HOST_WINDOW, OnNotification},
   {KVRCONTROL_CMD_NOTIFY_GRAB_STATE_CHANGE, OnNotification},
   {KVRCONTROL_CMD_GH_DND_UNGRAB_ATTEMPT, OnNotification},
   {KVRCONTROL_CMD_GH_DND_UNGRAB, OnNotification},
   {KVRCONTROL_CMD_MACOS_UPDATE_CURSOR_LOCK, OnUnsupported},
   {KVRCONTROL_CMD_MACOS_UPDATE_CURSOR_CONSTRAINED, OnUnsupported},
   {KVRCONTROL_CMD_MACOS_UPDATE_CURSOR_VISIBLE, OnUnsupported},
   {KVRCONTROL_CMD_MACOS_SET_CURSOR_IMAGE, OnUnsupported},
   {KVRCONTROL_CMD_FORWARD_MOUSE_EVENT, OnNotification},
   {KVRCONTROL_CMD_NOTIFY_LED_CHANGE, OnNotification},
   {KVRCONTROL_CMD_MACOS_NOTIFY_UI_SEND_RAW_EVENTS, OnUnsupported},
   {KVRCONTROL_CMD_NOTIFY_HOST_LEDS_AT_GRAB, OnNotification},
   {KVRCONTROL_CMD_NOTIFY_IM_CALLBACK, OnNotification},
   {KVRCONTROL_CMD_FORWARD_KEY_EVENT, OnNotification},
   {KVRCONTROL_CMD_NOTIFY_SCREEN_CHANGE, OnNotification},
   {KVRCONTROL_CMD_NOTIFY_GUEST_TOPOLOGY_LIMITS, OnNotification},
   {KVRCONTROL_CMD_NOTIFY_WIN32_INTEGRITY, OnUnsupported},
   {KVRCONTROL_CMD_GHI_RESPONSE, OnNotification},
   {KVRCONTROL_CMD_GHI_UPDATE, OnNotification},
   {KVRCONTROL_CMD_DISPLAY_RPC_RESPONSE, OnDisplayRPCResponse},
   {KVRCONTROL_CMD_NOTIFY_VNC_SERVER_CONNECTION, OnNotification},
   {KVRCONTROL_CMD_NOTIFY_VNC_SERVER_DISCONNECTION, OnNotification},
   {KVRCONTROL_CMD_NOTIFY_VNC_SERVER_SOCKET_ERROR, OnNotification},
   {KVRCONTROL_CMD_RKVR_CONNECTED, OnNotification},
   {KVRCONTROL_CMD_RKVR_DISCONNECTED, OnNotification},
   {KVRCONTROL_CMD_ASYNC_SCREENSHOT_RESPONSE, OnNotification},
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
