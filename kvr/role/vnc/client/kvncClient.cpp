/*
 * kvncClient.cpp --
 *
 *    The VNC client: its one record, power-on and power-off, the
 *    connections to the server (a handed-over descriptor with optional
 *    TLS, TCP, WebSocket, the console proxy, an adopted socket), the
 *    decoder it creates on each connection and the callback table it
 *    gives it, the queue of input that waits for the first update, and
 *    the handling of socket and protocol errors.
 *
 *    Lock order: the GL lock, then kvrLock, then kvrSocketLock. Socket
 *    callbacks are entered holding only the socket lock and give it up
 *    before they take the others. The password (or the console-proxy
 *    path) is wiped before every free.
 */

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "asyncsocket.h"
#include "kvncClient.h"
#include "kvncClientAudio.h"
#include "kvncClientInt.h"
#include "kvncDecode.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrControlMgr.h"
#include "kvrCursorPosition.h"
#include "kvrFrame.h"
#include "kvrInputState.h"
#include "kvrMemMgr.h"
#include "kvrRole.h"
#include "kvrRoleMain.h"
#include "log.h"
#include "msg.h"
#include "rect.h"
#include "ssl.h"
#include "sslVerify.h"
#include "swbCursor.h"
#include "vm_assert.h"
#include "vmregion.h"

KVNCClient vncClient;

/* Queued input (48 bytes, from the client's pool). */
struct KVNCClientEvent {
   KVNCClientEvent *next;
   KVNCClientEvent *prev;
   uint32 type;
   union {
      struct {
         int32 x;
         int32 y;
      } grab;
      struct {
         uint16 scanCode;
         uint8 down;
      } key;
      KVNCPointerState pointer;
      struct {
         uint8 *text;
         uint32 length;
      } selection;
      struct {
         int32 *rects;
         uint16 count;
      } topology;
   };
};

static_assert(sizeof(KVNCClientEvent) == 48, "a queued event is 48 bytes");

namespace {

enum KVNCClientEventType {
   EVENT_GRAB = 0,
   EVENT_UNGRAB = 1,
   EVENT_KEY = 2,
   EVENT_POINTER = 3,
   EVENT_SELECTION = 4,
   EVENT_TOPOLOGY = 5,
};

constexpr uint32 EVENT_QUEUE_MAX_COUNT = 500;
constexpr uint32 EVENT_QUEUE_MAX_BYTES = 1048576;
constexpr int CLOSE_FLUSH_MS = 2000;
constexpr uint32 CONSOLE_PROXY_GREETING_SIZE = 17;
constexpr char CONSOLE_PROXY_GREETING[] = "connect info hoq\n";


void
WipeFree(char *text)
{
   if (text != NULL) {
      explicit_bzero(text, strlen(text));
      free(text);
   }
}


void
DropPassword(void)
{
   WipeFree(vncClient.password);
   vncClient.password = NULL;
}


void
SetPassword(const char *password)
{
   DropPassword();
   if (password != NULL) {
      vncClient.password = strdup(password);
      VERIFY(vncClient.password != NULL);
   }
}


AsyncSocketPollParams
PollParams(void)
{
   AsyncSocketPollParams params = {};
   params.lock = kvrLocks.kvrSocketLock;
   params.pollClass = POLL_CS_MAIN;
   return params;
}


void
SocketLock(void)
{
   MXUser_AcquireRecLock(kvrLocks.kvrSocketLock);
}


void
SocketUnlock(void)
{
   MXUser_ReleaseRecLock(kvrLocks.kvrSocketLock);
}


void
DestroySocket(void)
{
   SocketLock();
   if (vncClient.asock != NULL) {
      Log_Info("KVNCClient: Destroying VNC Client socket.\n");
      AsyncSocket *asock = vncClient.asock;
      vncClient.asock = NULL;
      AsyncSocket_Close(asock);
   } else {
      Log_Info("KVNCClient: VNC Client socket already destroyed.\n");
   }
   vncClient.socketErrorCount = 0;
   SocketUnlock();
}


/*
 * A connect while a connection is open replaces it: the open one is closed
 * first, and the user interface hears of its end as of any lost
 * connection. One whose error is already being handled has been reported.
 */
void
CloseReplacedConnection(void)
{
   SocketLock();
   bool open = vncClient.asock != NULL && vncClient.socketErrorCount == 0;
   SocketUnlock();
   if (!open) {
      return;
   }
   Log_Info("KVNCClient: Closing the open connection before connecting again.\n");
   DestroySocket();
   KVRControlMgr_NotifyRKVRDisconnected(ASOCK_ERR_SUCCESS);
}


/* The event queue. */

uint32
EventSize(const KVNCClientEvent *e)
{
   uint64 size = sizeof *e;
   if (e->type == EVENT_SELECTION) {
      size += e->selection.length;
   } else if (e->type == EVENT_TOPOLOGY) {
      size += 16 * (uint64)e->topology.count;
   }
   return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32)size;
}


void
FreeEvent(KVNCClientEvent *e)
{
   if (e->type == EVENT_SELECTION) {
      KVRMemMgr_Free(KVRMEMPOOL_VNCCLIENT, e->selection.text);
   } else if (e->type == EVENT_TOPOLOGY) {
      KVRMemMgr_Free(KVRMEMPOOL_VNCCLIENT, e->topology.rects);
   }
   KVRMemMgr_Free(KVRMEMPOOL_VNCCLIENT, e);
}


void
FreeQueue(void)
{
   KVNCClientEvent *e = vncClient.queueHead;
   while (e != NULL) {
      KVNCClientEvent *next = e->next;
      FreeEvent(e);
      e = next;
   }
   vncClient.queueHead = vncClient.queueTail = NULL;
   vncClient.queueBytes = 0;
   vncClient.queueCount = 0;
}


/* A copy of payload bytes from the client's pool; NULL when it cannot be had. */
void *
CopyPayload(const void *src, uint64 size)
{
   void *copy = KVRMemMgr_Alloc(KVRMEMPOOL_VNCCLIENT, size > 0 ? size : 1);
   if (copy != NULL && size > 0) {
      memcpy(copy, src, size);
   }
   return copy;
}


KVNCStatus
EnqueueEvent(const KVNCClientEvent *event)
{
   uint32 size = EventSize(event);
   if (vncClient.queueCount >= EVENT_QUEUE_MAX_COUNT ||
       (uint64)vncClient.queueBytes + size > EVENT_QUEUE_MAX_BYTES) {
      Log_Info("KVNCClient: Maximum event queue size exceeded.\n");
      FreeQueue();
      return KVNC_STATUS_INTERNAL;
   }
   KVNCClientEvent *e = (KVNCClientEvent *)KVRMemMgr_Alloc(KVRMEMPOOL_VNCCLIENT, sizeof *e);
   if (e == NULL) {
      return KVNC_STATUS_NO_MEMORY;
   }
   *e = *event;
   if (e->type == EVENT_SELECTION) {
      e->selection.text = (uint8 *)CopyPayload(event->selection.text, e->selection.length);
      if (e->selection.text == NULL) {
         KVRMemMgr_Free(KVRMEMPOOL_VNCCLIENT, e);
         return KVNC_STATUS_NO_MEMORY;
      }
   } else if (e->type == EVENT_TOPOLOGY) {
      e->topology.rects = (int32 *)CopyPayload(event->topology.rects,
                                               16 * (uint64)event->topology.count);
      if (e->topology.rects == NULL) {
         KVRMemMgr_Free(KVRMEMPOOL_VNCCLIENT, e);
         return KVNC_STATUS_NO_MEMORY;
      }
   }
   e->next = NULL;
   e->prev = vncClient.queueTail;
   if (vncClient.queueTail != NULL) {
      vncClient.queueTail->next = e;
   } else {
      vncClient.queueHead = e;
   }
   vncClient.queueTail = e;
   vncClient.queueBytes += size;
   vncClient.queueCount++;
   return KVNC_STATUS_SUCCESS;
}


KVNCStatus
SendEvent(const KVNCClientEvent *e)
{
   KVNCDecode *d = vncClient.decoder;
   switch (e->type) {
   case EVENT_GRAB:
      return KVNCDecodeBackend_SendGrab(d, e->grab.x, e->grab.y);
   case EVENT_UNGRAB:
      return KVNCDecodeBackend_SendUngrab(d);
   case EVENT_KEY:
      return KVNCDecodeBackend_SendKey(d, e->key.scanCode, e->key.down);
   case EVENT_POINTER:
      return KVNCDecodeBackend_SendPointer(d, &e->pointer);
   case EVENT_SELECTION:
      return KVNCDecodeBackend_SendCutText(d, (const char *)e->selection.text,
                                           e->selection.length);
   case EVENT_TOPOLOGY:
      return KVNCDecodeBackend_SendTopology(d, e->topology.count, e->topology.rects);
   default:
      NOT_REACHED();
   }
}


/* Sends an event now when it can go and nothing waits before it; else queues it. */
KVNCStatus
SendOrQueue(const KVNCClientEvent *event)
{
   if (vncClient.decoder != NULL && vncClient.asock != NULL && vncClient.queueHead == NULL) {
      return SendEvent(event);
   }
   return EnqueueEvent(event);
}


void
SubmitEvent(const KVNCClientEvent *event)
{
   KVNCStatus status = SendOrQueue(event);
   if (status != KVNC_STATUS_SUCCESS) {
      KVNCClient_ProtocolError(status);
   }
}


void
DrainEvents(void)
{
   while (vncClient.queueHead != NULL) {
      KVNCClientEvent *e = vncClient.queueHead;
      vncClient.queueHead = e->next;
      if (vncClient.queueHead == NULL) {
         vncClient.queueTail = NULL;
      } else {
         vncClient.queueHead->prev = NULL;
      }
      vncClient.queueBytes -= EventSize(e);
      vncClient.queueCount--;
      if (vncClient.decoder != NULL) {
         (void)SendEvent(e);
      }
      FreeEvent(e);
   }
}


/* The decoder's callbacks. */

void
CbRecvDone(void *buf, int len, AsyncSocket *asock, void *clientData);
void ScheduleResume(void);


void
CbRecv(void *ctx, uint8 *buffer, uint32 minimum, uint32 space)
{
   (void)ctx;
   vncClient.recvBuffer = buffer;
   vncClient.recvMax = space;
   vncClient.recvMinimum = minimum;
   vncClient.recvReceived = 0;
   SocketLock();
   if (vncClient.asock != NULL) {
      int err = AsyncSocket_RecvPartial(vncClient.asock, buffer, (int)space, CbRecvDone, NULL);
      if (err != ASOCK_ERR_SUCCESS) {
         KVNCClientSocketError(err, vncClient.asock, NULL);
      }
   }
   SocketUnlock();
}


void
CbRecvDone(void *buf, int len, AsyncSocket *asock, void *clientData)
{
   (void)buf;
   (void)clientData;
   SocketUnlock();
   KVRLock_AcquireGL();
   KVRLock_Acquire();

   if (asock == vncClient.asock && vncClient.decoder != NULL) {
      vncClient.recvReceived += (uint32)len;
      if (vncClient.recvReceived < vncClient.recvMinimum) {
         SocketLock();
         int err = AsyncSocket_RecvPartial(asock, vncClient.recvBuffer + vncClient.recvReceived,
                                           (int)(vncClient.recvMax - vncClient.recvReceived),
                                           CbRecvDone, NULL);
         if (err != ASOCK_ERR_SUCCESS) {
            KVNCClientSocketError(err, asock, NULL);
         }
         SocketUnlock();
      } else {
         KVNCStatus status = KVNCDecode_BytesArrived(vncClient.decoder, vncClient.recvReceived);
         if (status != KVNC_STATUS_SUCCESS && vncClient.asock != NULL) {
            KVNCClient_ProtocolError(status);
         } else if (vncClient.asock != NULL && KVNCDecode_IsPaused(vncClient.decoder)) {
            /*
             * The socket would arm this receive again over bytes the
             * decoder still holds: the resume asks for the next one. A
             * socket closed inside the decode has nothing left to cancel.
             */
            SocketLock();
            AsyncSocket_CancelRecvEx(asock, NULL, NULL, NULL, TRUE);
            SocketUnlock();
            ScheduleResume();
         } else if (vncClient.asock != NULL) {
            /* A replay these bytes started goes on while the socket waits for more. */
            ScheduleResume();
         }
      }
   }

   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   KVRLock_ReleaseGL();
   SocketLock();
}


/*
 * The decoder stops after each update while more are buffered: the rest
 * is decoded from a poll callback, one update each time, so that the
 * control channel and the timers run between them.
 */
void ResumeDecoder(void *clientData);


/* Whether the decoder has work for a resume: buffered bytes, or a replay that goes on. */
bool
DecoderWaits(void)
{
   return vncClient.decoder != NULL && (KVNCDecode_IsPaused(vncClient.decoder) ||
                                        KVNCDecode_IsReplaying(vncClient.decoder));
}


void
ScheduleResume(void)
{
   /* What a long update drew so far is shown while it goes on. */
   if (vncClient.damagePending && DecoderWaits()) {
      KVRFrame_Request();
   }
   while (!vncClient.resumeScheduled && DecoderWaits()) {
      if (Poll_AddRealTimeCallback(ResumeDecoder, NULL, 0, FALSE, NULL) == POLL_OK) {
         vncClient.resumeScheduled = TRUE;
         return;
      }
      /* Without the callback the buffered updates are decoded now. */
      KVNCStatus status = KVNCDecode_Resume(vncClient.decoder);
      if (status != KVNC_STATUS_SUCCESS && vncClient.asock != NULL) {
         KVNCClient_ProtocolError(status);
         return;
      }
   }
}


void
ResumeDecoder(void *clientData)
{
   (void)clientData;
   KVRLock_AcquireGL();
   KVRLock_Acquire();
   vncClient.resumeScheduled = FALSE;
   if (vncClient.decoder != NULL && vncClient.asock != NULL) {
      KVNCStatus status = KVNCDecode_Resume(vncClient.decoder);
      if (status != KVNC_STATUS_SUCCESS) {
         KVNCClient_ProtocolError(status);
      } else {
         ScheduleResume();
      }
   }
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   KVRLock_ReleaseGL();
}


void
CbSendDone(void *buf, int len, AsyncSocket *asock, void *clientData)
{
   (void)len;
   (void)asock;
   (void)clientData;
   KVNCDecode_SendFreed((uint8 *)buf);
}


void
CbSend(void *ctx, uint8 *buffer, uint32 length)
{
   (void)ctx;
   SocketLock();
   if (vncClient.asock != NULL && vncClient.socketErrorCount == 0) {
      int err = AsyncSocket_Send(vncClient.asock, buffer, (int)length, CbSendDone, NULL);
      if (err != ASOCK_ERR_SUCCESS) {
         free(buffer);
         KVNCClientSocketError(err, vncClient.asock, NULL);
      }
   } else {
      free(buffer);
   }
   SocketUnlock();
}


void
CbError(void *ctx, KVNCStatus status)
{
   (void)ctx;
   KVNCClient_ProtocolError(status);
}


void
ConnectedLater(void *clientData)
{
   KVNCClientConnectedFn fn = (KVNCClientConnectedFn)clientData;
   fn(NULL);
}


void
CbServerInit(void *ctx, const uint8 *bytes, uint32 length)
{
   (void)ctx;
   (void)bytes;
   (void)length;
   if (vncClient.onConnected != NULL) {
      Poll_AddRealTimeCallback(ConnectedLater, (void *)vncClient.onConnected, 0, FALSE, NULL);
      vncClient.onConnected = NULL;
   }
}


void
CbCursorPosition(void *ctx, int32 x, int32 y)
{
   (void)ctx;
   vncClient.cursorX = x;
   vncClient.cursorY = y;
   Log_Level(LOG_LEVEL_WORD(LOG_MODULE_KVNC, LOG_LEVEL_DEBUG),
             "KVNCClient:   cursor position is %d, %d\n", x, y);
   Point p = { x, y };
   KVRCursorPosition_SetGuestCursorPos(&p, (uint32)vncClient.cursorScreen);
}


void
CbGrabPointResync(void *ctx, uint8 flag)
{
   (void)ctx;
   if (flag) {
      KVRCursorPosition_EnableGrabPointResync();
      vncClient.grabPointResync = TRUE;
   }
}


void
CbMouseMode(void *ctx, uint16 caps, uint8 absoluteHint, uint8 consoleHint, uint8 extra)
{
   (void)ctx;
   (void)extra;
   uint32 abs = caps & 1;
   uint32 rel = (caps >> 1) & 1;
   uint32 frel = ((caps >> 2) & 1) || kvrConfig.RemoteDisplay_forceOnAllowForcedRelativeMouse;
   uint32 hintAbs = absoluteHint == 2 ? 0 : 1;
   uint32 hintCons = consoleHint == 1 ? 1 : 0;
   Log_Info("KVNCClient: MouseMode: hint(abs=%d, cons=%d) caps(abs=%d, rel=%d, frel=%d)\n",
            hintAbs, hintCons, abs, rel, frel);
   KVRRole_SetMouseCaps(abs | rel << 8 | frel << 16, hintAbs | hintCons << 8);
}


void
CbTypematic(void *ctx, uint32 delay, uint32 period)
{
   (void)ctx;
   KVR_SetTypematicRates(delay, period);
}


void
CbLedState(void *ctx, uint32 leds)
{
   (void)ctx;
   KVR_SetGuestLEDs(leds);
}


void
CbAudioStreamEnd(void *ctx)
{
   (void)ctx;
   KVNCClientAudio_StreamEnded();
}


void
CbAudioData(void *ctx, uint8 *pcm, uint32 bytes, uint32 sampleRate, uint32 sampleSize,
            uint32 containerSize, uint32 channels, uint32 flags, uint64 tsMicros)
{
   (void)ctx;
   KVNCClientAudioInitSoundStream(pcm, bytes, sampleRate, sampleSize, containerSize, channels,
                                  flags, tsMicros);
}


/* The mixer's volume, gain and mute live with the playback, which applies them. */
void
CbAudioMixer(void *ctx, uint32 channel, uint32 type, uint32 value)
{
   (void)ctx;
   KVNCClientAudioMixer(channel, type, value);
}


/* Playback failed for good: the decoder's scheduler stops waiting for audio. */
void
AudioFailed(void)
{
   if (vncClient.decoder != NULL) {
      KVNCDecode_AudioRestarted(vncClient.decoder);
   }
}


void
CbUpdateRect(void *ctx, uint32 x, uint32 y, uint32 width, uint32 height)
{
   (void)ctx;
   Rect r;
   Rect_SetXYWH(&r, (int32)x, (int32)y, width, height);
   Region_UnionRect(&vncClient.damage, &r);
   vncClient.damagePending = TRUE;
}


void
CbUpdateDone(KVNCDecode *decoder, uint32 zero, void *ctx)
{
   (void)decoder;
   (void)zero;
   (void)ctx;
   if (vncClient.damagePending) {
      KVRFrame_Request();
   }
}


void
CbFirstUpdateDone(void *ctx)
{
   (void)ctx;
   DrainEvents();
}


void
TimerFired(void *clientData)
{
   (void)clientData;
   KVRLock_AcquireGL();
   KVRLock_Acquire();
   if (vncClient.decoder != NULL) {
      KVNCDecode_SchedulerTick(vncClient.decoder);
      /* A replay the tick started goes on at the next turns. */
      ScheduleResume();
   }
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   KVRLock_ReleaseGL();
}


Bool
CbAddTimer(void *ctx, uint32 period)
{
   (void)ctx;
   return Poll_AddRealTimeCallback(TimerFired, NULL, period, TRUE, NULL) == POLL_OK;
}


void
CbRemoveTimer(void *ctx)
{
   (void)ctx;
   Poll_RemoveRealTimeCallback(TimerFired, NULL, TRUE);
}


void
CbAudioQueueState(void *ctx, uint32 *queued, uint32 *capacity)
{
   (void)ctx;
   KVNCClientAudio_GetQueued(queued, capacity);
}


void
CreateDecoder(void)
{
   const char *fn = "KVNCClientCreateDecoder";

   if (AsyncSocket_GetSocketState(vncClient.asock) != ASOCK_STATE_CONNECTED) {
      Log_Warning("VNC Client: socket is not connected!\n");
      return;
   }
   if (!vncClient.viaHandOver) {
      KVRRole_SetMouseCaps(1, 1);
   }
   KVR_SetTypematicRates((uint32)kvrConfig.kvr_RemoteDisplay_defaultTypematicDelayUS,
                         (uint32)kvrConfig.kvr_RemoteDisplay_defaultTypematicPeriodUS);

   KVNCDecodeConfig config = {};
   config.viaHandOver = vncClient.viaHandOver;
   config.audioCaps = KVNCClientAudio_GetCodecCaps();
   for (uint32 row = 0; row < KVNC_ENCODING_ROWS; row++) {
      int32 number;
      const char *name;
      char key[96];
      VERIFY(KVNCUtil_EncodingAt(row, &number, &name));
      snprintf(key, sizeof key, "RemoteDisplay.no%s", name);
      config.disabled[row] = KVRConfig_GetBool(key, FALSE) ? 1 : 0;
   }
   config.maxCursorSize = SWBCursor_GetMaxSize();
   config.maxCursorBytes = SWBCursor_GetMaxBytes();

   KVNCDecodeCallbacks &cb = vncClient.callbacks;
   cb = {};
   cb.recv = CbRecv;
   cb.send = CbSend;
   cb.error = CbError;
   cb.modeChange = KVNCClientModeChange;
   cb.serverInit = CbServerInit;
   cb.colorMap = KVNCClientRecvColorMap;
   cb.cursorPosition = CbCursorPosition;
   cb.defineCursor = KVNCClientDefineCursor;
   cb.cursorVisible = KVNCClientCursorVisible;
   cb.grabPointResync = CbGrabPointResync;
   cb.mouseMode = CbMouseMode;
   cb.typematic = CbTypematic;
   cb.cutText = KVNCClientCutText;
   cb.ledState = CbLedState;
   cb.audioStreamEnd = CbAudioStreamEnd;
   cb.audioData = CbAudioData;
   cb.audioMixer = CbAudioMixer;
   if (kvrConfig.RemoteDisplay_skipDecode) {
      Log_Warning("%s: skipDecode set, no updates will be displayed\n", fn);
   } else {
      cb.updateRect = CbUpdateRect;
   }
   cb.updateDone = CbUpdateDone;
   cb.firstUpdateDone = CbFirstUpdateDone;
   cb.addTimer = CbAddTimer;
   cb.removeTimer = CbRemoveTimer;
   cb.audioQueueState = CbAudioQueueState;

   if (vncClient.decoder != NULL) {
      Log_Info("KVNCClient: %s: Freeing old decoder.\n", fn);
      KVNCDecode_Destroy(vncClient.decoder);
      vncClient.decoder = NULL;
      /* The cursor and the framebuffer were the old decoder's. */
      vncClient.cursor = NULL;
      vncClient.framebuffer = NULL;
   }
   KVNCDecode_Create(&config, &cb, &vncClient.decoder);
   KVNCDecode_SetYieldBetweenUpdates(vncClient.decoder, TRUE);
   KVNCDecode_SetSliceBytes(vncClient.decoder, KVNC_CLIENT_SLICE_BYTES);
   KVNCStatus status = KVNCDecode_Start(vncClient.decoder, NULL, vncClient.password);
   if (status == KVNC_STATUS_SUCCESS) {
      DropPassword();
   } else {
      KVNCClient_ProtocolError(status);
   }
}


void
SetConnectionError(int error)
{
   uint32 code = error == ASOCK_ERR_WEBSOCK_UPGRADE_NOT_FOUND      ? 2
                 : error == ASOCK_ERR_WEBSOCK_TOO_MANY_CONNECTION ? 3
                                                                   : 1;
   Log_Info("KVNCClient: Setting vncClient.kvrConnectionError, previous error is %d, new "
            "error is %d\n", vncClient.kvrConnectionError, code);
   vncClient.kvrConnectionError = code;
}


void
LostServer(void *clientData)
{
   (void)clientData;
   KVRLock_Acquire();
   DestroySocket();
   KVRRoleMain_Disconnected((int32)vncClient.kvrConnectionError);
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


}  // namespace


void
KVNCClientSocketError(int error, AsyncSocket *asock, void *clientData)
{
   (void)asock;
   (void)clientData;
   if (vncClient.asock == NULL) {
      Log_Info("KVNCClient: received socket error but vncClient.asock is NULL\n");
   }
   if (error == ASOCK_ERR_REMOTE_DISCONNECT) {
      Log_Info("KVNCClient: socket closed (EOF)\n");
   } else {
      Log_Warning("KVNCClient: received socket error %d: %s\n", error,
                  AsyncSocket_ErrorText(error));
   }
   SocketLock();
   if (vncClient.socketErrorCount != 0) {
      Log_Info("KVNCClient: Dropping VNC socket error due to prior unresolved error.\n");
      SocketUnlock();
      return;
   }
   SetConnectionError(error);
   vncClient.socketErrorCount++;
   KVRControlMgr_NotifyRKVRDisconnected(error);
   Poll_AddRealTimeCallback(LostServer, NULL, 0, FALSE, NULL);
   SocketUnlock();
}


namespace {

/* The connect callback, entered under the socket lock. */
void
Connected(AsyncSocket *asock, void *clientData)
{
   (void)clientData;
   vncClient.asock = asock;
   SocketUnlock();
   KVRLock_Acquire();

   Bool nodelay = kvrConfig.RemoteDisplay_nodelay;
   if (AsyncSocket_SetNoDelay(asock, nodelay) != ASOCK_ERR_SUCCESS) {
      Log_Info("KVNCClient: failed to %sable TCP nodelay.\n", nodelay ? "en" : "dis");
   }
   CreateDecoder();
   uint8 on = 1;
   if (AsyncSocket_SetOption(asock, ASOCK_LEVEL_PRIVATE, ASOCK_OPT_SEND_LOW_LATENCY, &on,
                             sizeof on) != ASOCK_ERR_SUCCESS) {
      Log_Info("KVNCClient: failed to enable send low latency mode.\n");
   }

   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   SocketLock();
}


/* The console proxy's greeting, then the target path, then RFB. */

void
ConsoleProxyHandshakeDone(void *buf, int len, AsyncSocket *asock, void *clientData)
{
   (void)buf;
   (void)len;
   (void)clientData;
   Log_Info("KVNCClient: QTN ConsoleProxy handshake complete\n");
   DropPassword();
   Connected(asock, NULL);
}


void
ConsoleProxyGreeting(void *buf, int len, AsyncSocket *asock, void *clientData)
{
   (void)len;
   (void)clientData;
   char *greeting = (char *)buf;

   if (memcmp(greeting, CONSOLE_PROXY_GREETING, CONSOLE_PROXY_GREETING_SIZE) != 0) {
      greeting[CONSOLE_PROXY_GREETING_SIZE - 1] = '\0';
      Log_Info("KVNCClient: QTN ConsoleProxy unexpected handshake %s\n", greeting);
      Log_Warning("KVNCClient: Authentication failed.\n");
      AsyncSocket_CancelRecv(asock, NULL, NULL, NULL);
      free(greeting);
      SocketUnlock();
      KVRLock_Acquire();
      KVNCClient_ProtocolError(KVNC_STATUS_INTERNAL);
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
      SocketLock();
      return;
   }
   const char *path = vncClient.password != NULL ? vncClient.password : "";
   int err = AsyncSocket_Send(asock, (void *)path, (int)strlen(path),
                              ConsoleProxyHandshakeDone, NULL);
   if (err != ASOCK_ERR_SUCCESS) {
      Log_Warning("KVNCClient: Unable to send qtnPath\n");
      KVNCClientSocketError(err, asock, NULL);
   }
   AsyncSocket_CancelRecv(asock, NULL, NULL, NULL);
   free(greeting);
}


void
ConsoleProxyConnected(AsyncSocket *asock, void *clientData)
{
   (void)clientData;
   vncClient.asock = asock;
   char *buffer = (char *)calloc(1, CONSOLE_PROXY_GREETING_SIZE + 1);
   VERIFY(buffer != NULL);
   int err = AsyncSocket_Recv(asock, buffer, CONSOLE_PROXY_GREETING_SIZE, ConsoleProxyGreeting,
                              NULL);
   if (err != ASOCK_ERR_SUCCESS) {
      free(buffer);
      KVNCClientSocketError(err, asock, NULL);
   }
}


/* Writes all of the ticket through the TLS (or plain) socket, waiting when it would block. */
Bool
WriteTicket(SSLSocket *sock, const char *ticket)
{
   size_t len = strlen(ticket);
   size_t done = 0;
   while (done < len) {
      ssize_t n = SSL_WriteBytes(sock, ticket + done, len - done);
      if (n > 0) {
         done += (size_t)n;
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
         struct pollfd pfd = { SSL_SocketFd(sock), POLLOUT, 0 };
         if (poll(&pfd, 1, 10000) <= 0 && errno != EINTR) {
            return FALSE;
         }
      } else {
         return FALSE;
      }
   }
   return TRUE;
}

}  // namespace


Bool
KVNCClient_PowerOn(void)
{
   Log_Info("KVNCClient: Powering on KVNCClient\n");
   KVRLock_AcquireGL();
   KVRLock_Acquire();
   for (uint32 &id : vncClient.surfaceIds) {
      id = 0xFFFFFFFF;
   }
   for (uint32 &id : vncClient.staleSurfaceIds) {
      id = 0xFFFFFFFF;
   }
   Region_Init(&vncClient.flushLeft);
   vncClient.screenCount = 0;
   vncClient.cursorScreen = -1;
   vncClient.cursorImageDefined = 0;
   vncClient.queueHead = vncClient.queueTail = NULL;
   vncClient.queueBytes = 0;
   vncClient.queueCount = 0;
   KVNCClientAudio_PowerOn();
   KVNCClientAudio_SetFailedHandler(AudioFailed);
   Region_Init(&vncClient.damage);
   Region_SetLimits(&vncClient.damage, (uint32)kvrConfig.kvr_vncClient_regionComplexityLimit,
                    (uint32)kvrConfig.kvr_vncClient_regionTileSize, NULL);
   vncClient.powered = 1;
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   KVRLock_ReleaseGL();
   return TRUE;
}


int
KVNCClient_PowerOff(void)
{
   vncClient.powered = 0;
   Region_Cleanup(&vncClient.damage);
   DestroySocket();
   KVNCDecode_Destroy(vncClient.decoder);
   vncClient.decoder = NULL;
   KVNCClientAudio_SetFailedHandler(NULL);
   KVNCClientAudio_PowerOff();
   FreeQueue();
   DropPassword();
   vncClient.cursor = NULL;
   Poll_RemoveRealTimeCallback(TimerFired, NULL, TRUE);
   Poll_RemoveRealTimeCallback(ResumeDecoder, NULL, FALSE);
   KVNCClientStopLayoutTimer();
   KVNCClientDestroyScreenSurfaces();
   Region_Cleanup(&vncClient.flushLeft);
   memset(&vncClient, 0, sizeof vncClient);
   return 0;
}


Bool
KVNCClient_ConnectFd(int fd, Bool useTls, SSLVerifyParam *verifyParams, const char *ticket,
                     KVNCClientConnectedFn onConnected)
{
   SSLSocket *sock = SSL_WrapFd(fd, TRUE);
   if (sock == NULL) {
      Log_Warning("KVNCClient: failed to create new SSL socket for authd connection\n");
      return FALSE;
   }
   if (useTls && !SSL_ConnectAndVerify(sock, verifyParams)) {
      Log_Warning("KVNCClient: SSL connect failed on SSL socket\n");
      KVRMsg_Post(MSG_ERROR, "@&!*@*@(msg.kvr.sslConnectFailed)Failed to initialize SSL "
                             "session to remote host.\n");
      SSL_CloseSocket(sock);
      return FALSE;
   }
   if (ticket != NULL && ticket[0] != '\0' && !WriteTicket(sock, ticket)) {
      Log_Warning("KVNCClient: failed to send the ticket to the server\n");
      SSL_CloseSocket(sock);
      return FALSE;
   }

   KVRLock_Acquire();
   CloseReplacedConnection();
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   vncClient.onConnected = onConnected;
   vncClient.viaHandOver = 1;
   DropPassword();

   AsyncSocketPollParams params = PollParams();
   int err = ASOCK_ERR_SUCCESS;
   SocketLock();
   AsyncSocket *asock = AsyncSocket_AttachToSSLSocket(sock, &params, &err);
   if (asock == NULL) {
      SocketUnlock();
      KVRControlMgr_NotifyRKVRDisconnected(err);
      Log_Warning("KVNCClient: AsyncSocket attach failed, error %d: %s\n", err,
                  AsyncSocket_ErrorText(err));
      SSL_CloseSocket(sock);
      return FALSE;
   }
   if (AsyncSocket_GetSocketState(asock) != ASOCK_STATE_CONNECTED) {
      SocketUnlock();
      Log_Warning("KVNCClient: socket is not connected!\n");
      AsyncSocket_Close(asock);
      return FALSE;
   }
   vncClient.asock = asock;
   vncClient.handledErrorCount = 0;
   AsyncSocket_SetErrorCallback(asock, KVNCClientSocketError, NULL);
   SocketUnlock();
   KVRLock_Acquire();
   CreateDecoder();
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   return TRUE;
}


Bool
KVNCClient_ConnectVNC(const char *host, uint32 port, const char *password,
                      KVNCClientConnectedFn onConnected)
{
   if (host == NULL) {
      return FALSE;
   }
   KVRLock_Acquire();
   CloseReplacedConnection();
   vncClient.onConnected = onConnected;
   vncClient.viaHandOver = 0;
   SetPassword(password);
   AsyncSocketPollParams params = PollParams();
   int err = ASOCK_ERR_SUCCESS;
   SocketLock();
   AsyncSocket *asock = AsyncSocket_Connect(host, port, Connected, NULL, 0, &params, &err);
   Bool ok = asock != NULL;
   if (ok) {
      vncClient.asock = asock;
      vncClient.handledErrorCount = 0;
      AsyncSocket_SetErrorCallback(asock, KVNCClientSocketError, NULL);
   }
   SocketUnlock();
   if (!ok) {
      Log_Warning("%s: AsyncSocket_Connect failed, error %d: %s\n", "KVNCClient_ConnectVNC",
                  err, AsyncSocket_ErrorText(err));
      KVRControlMgr_NotifyRKVRDisconnected(err);
   }
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   return ok;
}


/*
 * The WebSocket connects: TRUE when the socket was created. Without a
 * list of sub-protocols the socket offers its default ("binary"), which
 * the console proxy takes.
 */
static Bool
KVNCClientConnectWebSocketWith(const char *fn, const char *url, SSLVerifyParam *verifyParams,
                               const char *httpProxy, const char *cookie,
                               const char **protocols, AsyncSocketConnectFn connectFn)
{
   AsyncSocketPollParams params = PollParams();
   int err = ASOCK_ERR_SUCCESS;
   SocketLock();
   AsyncSocket *asock = AsyncSocket_ConnectWebSocketURL(url, verifyParams, httpProxy, cookie,
                                                        protocols, connectFn, NULL, &params,
                                                        &err);
   Bool ok = asock != NULL;
   if (ok) {
      vncClient.asock = asock;
      vncClient.handledErrorCount = 0;
      AsyncSocket_SetCloseFlushTimeout(asock, CLOSE_FLUSH_MS, NULL);
      AsyncSocket_SetErrorCallback(asock, KVNCClientSocketError, NULL);
   }
   SocketUnlock();
   if (!ok) {
      KVRControlMgr_NotifyRKVRDisconnected(err);
      Log_Warning("%s: Failed to connect to socket, error %d: %s\n", fn, err,
                  AsyncSocket_ErrorText(err));
   }
   return ok;
}


Bool
KVNCClient_ConnectWebSocket(const char *url, SSLVerifyParam *verifyParams,
                            const char *httpProxy, const char *password,
                            KVNCClientConnectedFn onConnected, const char *cookie)
{
   static const char *protocols[] = { KVNC_CLIENT_WEBSOCKET_PROTOCOL, NULL };

   if (url == NULL) {
      return FALSE;
   }
   KVRLock_Acquire();
   CloseReplacedConnection();
   vncClient.onConnected = onConnected;
   vncClient.viaHandOver = 0;
   SetPassword(password);
   Bool ok = KVNCClientConnectWebSocketWith("KVNCClient", url, verifyParams, httpProxy, cookie,
                                            protocols, Connected);
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   return ok;
}


Bool
KVNCClient_ConnectConsoleProxy(const char *url, SSLVerifyParam *verifyParams,
                               const char *httpProxy, const char *target,
                               KVNCClientConnectedFn onConnected)
{
   if (url == NULL || target == NULL) {
      return FALSE;
   }
   KVRLock_Acquire();
   CloseReplacedConnection();
   vncClient.onConnected = onConnected;
   vncClient.viaHandOver = 0;
   SetPassword(target);
   Bool ok = KVNCClientConnectWebSocketWith("KVNCClient_ConnectConsoleProxy", url,
                                            verifyParams, httpProxy, NULL, NULL,
                                            ConsoleProxyConnected);
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   return ok;
}


Bool
KVNCClient_ConnectAsyncSocket(AsyncSocket *asock, Bool viaHandOver, const char *password,
                              KVNCClientConnectedFn onConnected)
{
   if (AsyncSocket_GetSocketState(asock) != ASOCK_STATE_CONNECTED) {
      Log_Warning("%s: socket is not in connected state\n", "KVNCClient_ConnectAsyncSocket");
      return FALSE;
   }
   KVRLock_Acquire();
   CloseReplacedConnection();
   vncClient.onConnected = onConnected;
   vncClient.viaHandOver = viaHandOver ? 1 : 0;
   SetPassword(password);
   SocketLock();
   vncClient.handledErrorCount = 0;
   AsyncSocket_SetCloseFlushTimeout(asock, CLOSE_FLUSH_MS, NULL);
   AsyncSocket_SetErrorCallback(asock, KVNCClientSocketError, NULL);
   Connected(asock, NULL);
   SocketUnlock();
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   return TRUE;
}


void
KVNCClient_SendKeyEvent(uint16 scanCode, Bool down)
{
   KVNCClientEvent e = {};
   e.type = EVENT_KEY;
   e.key.scanCode = scanCode;
   e.key.down = down ? 1 : 0;
   SubmitEvent(&e);
}


void
KVNCClient_SendPointerEvent(const KVRPointerEvent *event)
{
   KVNCClientEvent e = {};
   e.type = EVENT_POINTER;
   e.pointer.absolute = event->absolute;
   e.pointer.x = event->x;
   e.pointer.y = event->y;
   e.pointer.buttons = event->buttons;
   e.pointer.wheel = event->wheel;
   e.pointer.hWheel = (uint8)event->hWheel;
   KVNCStatus status = SendOrQueue(&e);
   if (status != KVNC_STATUS_SUCCESS) {
      KVNCClient_ProtocolError(status);
      return;
   }
   if (event->absolute) {
      vncClient.cursorX = event->x;
      vncClient.cursorY = event->y;
      Point p = { event->x, event->y };
      KVRCursorPosition_SetGuestCursorPos(&p, (uint32)vncClient.cursorScreen);
   }
}


void
KVNCClient_SendGrab(int32 x, int32 y)
{
   KVNCClientEvent e = {};
   e.type = EVENT_GRAB;
   e.grab.x = x;
   e.grab.y = y;
   SubmitEvent(&e);
}


void
KVNCClient_SendUngrab(void)
{
   KVNCClientEvent e = {};
   e.type = EVENT_UNGRAB;
   SubmitEvent(&e);
}


void
KVNCClient_SendSelection(const char *text, uint32 length)
{
   if (length == 0) {
      Log_Level(LOG_LEVEL_WORD(LOG_MODULE_KVNC, LOG_LEVEL_DEBUG),
                "KVNCClient: selection empty, nothing to send\n");
      return;
   }
   KVNCClientEvent e = {};
   e.type = EVENT_SELECTION;
   e.selection.text = (uint8 *)text;
   e.selection.length = length;
   SubmitEvent(&e);
}


void
KVNCClient_SendTopology(uint16 count, const Rect *rects)
{
   static_assert(sizeof(Rect) == 16, "a topology rectangle is four s32");
   KVNCClientEvent e = {};
   e.type = EVENT_TOPOLOGY;
   e.topology.rects = (int32 *)rects;
   e.topology.count = count;
   SubmitEvent(&e);
}


void
KVNCClient_KeepAliveTick(void)
{
   KVRLock_Acquire();
   vncClient.keepAliveTicks++;
   int32 every = kvrConfig.RemoteDisplay_keepAlive;
   if (vncClient.decoder != NULL && every > 0 &&
       vncClient.keepAliveTicks % (uint64)every == 0) {
      KVNCDecode_KeepAlive(vncClient.decoder);
   }
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


void
KVNCClient_ProtocolError(uint32 status)
{
   Log_Info("KVNCClient: protocol error: (%d) %s\n", status, KVNCStatus_Text(status));
   if (vncClient.handledErrorCount == 0) {
      KVRMsg_Post(MSG_ERROR, "@&!*@*@(msg.kvr.vncClientProtocolError)The client has "
                             "encountered an error parsing the VNC data stream from the "
                             "server and will disconnect.\n");
   } else {
      Log_Info("KVNCClient: handledErrorCount=%d\n", vncClient.handledErrorCount);
   }
   vncClient.handledErrorCount++;
   Log_Info("KVNCClient: shutdown\n");
   DestroySocket();
   vncClient.framebuffer = NULL;
   Log_Info("KVNCClient: VNC client shutdown complete, exiting\n");
   KVRRoleMain_RequestExit();
}
