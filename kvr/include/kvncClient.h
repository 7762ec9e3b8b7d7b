/*
 * kvncClient.h --
 *
 *    The one VNC client of the display process. It owns the connection
 *    to the virtual machine's console server, creates the RFB decoder on
 *    it and turns the decoder's reports into effects on the rest of the
 *    process; the role passes keyboard, pointer, grab, clipboard and
 *    topology input to the server through its senders.
 *
 *    Power-on and the connects run on the main thread before the core's
 *    poll loop starts; everything else on the core thread under kvrLock,
 *    except the socket callbacks, which the poll loop calls under
 *    kvrSocketLock. Each connect takes the callback that runs, in the
 *    core thread's poll loop, once ServerInit has arrived.
 */

#ifndef KVNC_CLIENT_H
#define KVNC_CLIENT_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SSLVerifyParam SSLVerifyParam;
typedef struct KVRPointerEvent KVRPointerEvent;
typedef struct Rect Rect;
typedef struct AsyncSocket AsyncSocket;

typedef void (*KVNCClientConnectedFn)(const char *cookie);

/* The sub-protocol the client offers on a WebSocket connection. */
#define KVNC_CLIENT_WEBSOCKET_PROTOCOL "rfb.farview.tessil"

Bool KVNCClient_PowerOn(void);
int KVNCClient_PowerOff(void);

/* The hand-over descriptor, with TLS when asked; the ticket is written first. */
Bool KVNCClient_ConnectFd(int fd, Bool useTls, SSLVerifyParam *verifyParams,
                          const char *ticket, KVNCClientConnectedFn onConnected);
/* TCP to host:port. */
Bool KVNCClient_ConnectVNC(const char *host, uint32 port, const char *password,
                           KVNCClientConnectedFn onConnected);
Bool KVNCClient_ConnectWebSocket(const char *url, SSLVerifyParam *verifyParams,
                                 const char *httpProxy, const char *password,
                                 KVNCClientConnectedFn onConnected,
                                 const char *cookie);
/* A WebSocket to the console proxy, which is then told the target path. */
Bool KVNCClient_ConnectConsoleProxy(const char *url, SSLVerifyParam *verifyParams,
                                    const char *httpProxy, const char *target,
                                    KVNCClientConnectedFn onConnected);
/* Adopts a socket that is already connected. */
Bool KVNCClient_ConnectAsyncSocket(AsyncSocket *asock, Bool viaHandOver,
                                   const char *password, KVNCClientConnectedFn onConnected);

/*
 * What the role sends to the server, core thread under kvrLock. Each is
 * sent at once when a decoder and a socket exist and nothing is queued;
 * otherwise it is queued and sent, in order, once the first update has
 * been answered.
 */
void KVNCClient_SendKeyEvent(uint16 scanCode, Bool down);
void KVNCClient_SendPointerEvent(const KVRPointerEvent *event);
void KVNCClient_SendGrab(int32 x, int32 y);
void KVNCClient_SendUngrab(void);
/* An empty selection sends nothing. */
void KVNCClient_SendSelection(const char *text, uint32 length);
void KVNCClient_SendTopology(uint16 count, const Rect *rects);

/* The guest screens' render surfaces around a render back-end switch. */
void KVNCClient_ReleaseScreenSurfaces(void);
void KVNCClient_RecreateScreenSurfaces(void);
/*
 * Copies the frame's damage into the guest screens, and fills the surfaces
 * of a new layout, within a share of work per frame; the rest follows in
 * the next frames, which it asks for.
 */
void KVNCClient_FlushUpdates(void);
/* Every screen's surface filled from the framebuffer and shown (none is being filled). */
Bool KVNCClient_ScreensFilled(void);
/* The one-second tick: a ping every RemoteDisplay.keepAlive ticks. */
void KVNCClient_KeepAliveTick(void);

/*
 * Ends the session after a protocol error: logs it, tells the user once,
 * closes the connection and asks the process to exit.
 */
void KVNCClient_ProtocolError(uint32 status);

#ifdef __cplusplus
}
#endif

#endif /* KVNC_CLIENT_H */
