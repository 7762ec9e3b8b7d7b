/*
 * kvncClient.h --
 *
 *    The VNC client's power and connect operations, which the remote
 *    role's main function calls on the main thread before the core's poll
 *    loop runs. Each connect takes the callback that runs, in the core
 *    thread's poll loop, once the server connection is up.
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

typedef void (*KVNCClientConnectedFn)(const char *cookie);

Bool KVNCClient_PowerOn(void);
int KVNCClient_PowerOff(void);
/* The hand-over descriptor, with TLS when asked; the ticket is written first. */
Bool KVNCClient_ConnectFd(int fd, Bool useTls, SSLVerifyParam *verifyParams,
                          const char *ticket, KVNCClientConnectedFn onConnected);
Bool KVNCClient_ConnectWebSocket(const char *url, SSLVerifyParam *verifyParams,
                                 const char *httpProxy, const char *password,
                                 KVNCClientConnectedFn onConnected,
                                 const char *cookie);
Bool KVNCClient_ConnectConsoleProxy(const char *url, SSLVerifyParam *verifyParams,
                                    const char *httpProxy, const char *target,
                                    KVNCClientConnectedFn onConnected);

/* What the role sends to the server; nothing while no connection is up. */
void KVNCClient_SendKeyEvent(uint16 scanCode, Bool down);
void KVNCClient_SendPointerEvent(const KVRPointerEvent *event);
void KVNCClient_SendGrab(int32 x, int32 y);
void KVNCClient_SendUngrab(void);
void KVNCClient_SendSelection(const char *text, uint32 length);
void KVNCClient_SendTopology(uint16 count, const Rect *rects);

/* The guest screens' render surfaces around a render back-end switch. */
void KVNCClient_ReleaseScreenSurfaces(void);
void KVNCClient_RecreateScreenSurfaces(void);
/* Copies the frame's damage into the guest screens. */
void KVNCClient_FlushUpdates(void);
/* The one-second tick: the server's keep-alive. */
void KVNCClient_KeepAliveTick(void);

#ifdef __cplusplus
}
#endif

#endif /* KVNC_CLIENT_H */
