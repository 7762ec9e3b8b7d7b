/*
 * kvncClientInt.h --
 *
 *    The VNC client's one record, shared by its connection side
 *    (kvncClient.cpp) and its display side (kvncClientScreen.cpp): the
 *    guest screens and their render surfaces, the damage flush, the
 *    palette, the host cursor and the server's clipboard text. Also the
 *    socket-error handler, which the socket calls as its error callback;
 *    declared here so that the tests can report errors the way the socket
 *    does.
 */

#ifndef KVNC_CLIENT_INT_H
#define KVNC_CLIENT_INT_H

#include "asyncsocket.h"
#include "kvncClient.h"
#include "kvncDecode.h"
#include "vmregion.h"

struct KVNCClientEvent;

/*
 * The decoder's pixel work between two turns of the poll loop, in bytes
 * touched: about 20 ms of its slowest work as it is counted (inflating,
 * whose output counts twice) in an optimised build, as bench_vncSlices
 * measures it; writing a fresh framebuffer's pages for the first time
 * takes half that, copies and fills of warm memory a few milliseconds.
 */
#define KVNC_CLIENT_SLICE_BYTES (16ull << 20)

/* Zeroed at power-off. Core thread under kvrLock. */
struct KVNCClient {
   KVNCDecode *decoder;
   AsyncSocket *asock;
   uint32 socketErrorCount;
   uint32 handledErrorCount;
   uint32 kvrConnectionError;
   uint32 stride;
   uint8 *framebuffer;
   KVNCMode mode;
   uint8 cursorVisible;
   int32 cursorX;
   int32 cursorY;
   int32 cursorScreen;
   const RasterCursorImage *cursor;   /* the decoder's; borrowed */
   uint32 colorMap[256];              /* 0x00RRGGBB, palette modes */
   uint8 cursorImageDefined;
   uint8 viaHandOver;
   char *password;
   uint8 grabPointResync;
   uint8 damagePending;
   Region damage;                     /* framebuffer coordinates */
   KVNCClientEvent *queueHead;
   KVNCClientEvent *queueTail;
   uint32 queueBytes;
   uint32 queueCount;
   KVNCDecodeCallbacks callbacks;
   uint8 *recvBuffer;
   uint32 recvMax;
   uint32 recvReceived;
   uint32 recvMinimum;
   KVNCClientConnectedFn onConnected;
   uint32 surfaceIds[KVNC_MAX_SCREENS];   /* KVR_SURFACE_ID_NONE when none */
   KVNCScreen screens[KVNC_MAX_SCREENS];  /* inside the framebuffer */
   uint32 screenCount;
   uint8 layoutPending;               /* the surfaces follow the screens at the next frame */
   uint8 layoutTimer;                 /* the poll callback that applies it without frames */
   uint32 filledRows[KVNC_MAX_SCREENS];   /* rows of each surface filled from the framebuffer */
   uint8 surfacesShown;               /* surfaceIds are attached to the guest screens */
   uint8 screensStale;                /* the guest screens are an earlier layout's, ... */
   uint32 staleSurfaceIds[KVNC_MAX_SCREENS];   /* ... showing these until surfaceIds are filled */
   Region flushLeft;                  /* damage taken by a flush and not yet converted */
   uint8 powered;
   uint64 keepAliveTicks;
   uint8 resumeScheduled;             /* a poll callback goes on with buffered updates */
};

extern KVNCClient vncClient;

/*
 * A socket error: the first one since the last connect is reported to
 * the control manager and ends the connection through a poll callback;
 * later ones are dropped until then.
 */
void KVNCClientSocketError(int error, AsyncSocket *asock, void *clientData);

/* The display side: the decoder's callbacks that end there. */
void KVNCClientModeChange(void *ctx, const KVNCMode *mode, const KVNCScreen *screens,
                          uint16 count, uint8 *framebuffer);
void KVNCClientRecvColorMap(void *ctx, const uint16 *triplets, uint32 first, uint32 end);
void KVNCClientDefineCursor(void *ctx, const RasterCursorImage *cursor);
void KVNCClientCursorVisible(void *ctx, uint8 visible);
void KVNCClientCutText(void *ctx, const uint8 *text, uint32 length);
/* Detaches and destroys every screen surface. */
void KVNCClientDestroyScreenSurfaces(void);
/* Drops the pending application of a new screen layout (at power-off). */
void KVNCClientStopLayoutTimer(void);

/* The cursor spot shown while the server has defined no cursor image. */
extern const RasterCursorImage KVNCClientCursorSpot;

#endif /* KVNC_CLIENT_INT_H */
