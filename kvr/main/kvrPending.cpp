/*
 * kvrPending.cpp --
 *
 *    Stand-ins that the display program links for calls of the core into
 *    modules that are not part of it yet. Each module, when it arrives,
 *    takes its entries out of this file. Only the program links this file;
 *    the core library and the tests never do.
 *
 *    Until they arrive the core thread powers nothing on beyond the core
 *    library, the role and the managers, grabs do nothing, and the VNC
 *    client powers on but makes no connection.
 */

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "kvr.h"
#include "kvrCoreCalls.h"
#include "kvrConfig.h"
#include "kvrControlMgr.h"
#include "kvrGamingMouse.h"
#include "kvrGrab.h"
#include "kvrInput.h"
#include "kvrRendererCaps.h"
#include "kvrRole.h"
#include "kvrVmdb.h"
#include "kvncClient.h"
#include "log.h"
#include "sslVerify.h"
#include "util.h"
#include "winBSOD.h"

/* The core database glue, which the role's database glue starts and stops. */

void
KVRVmdb_Init(VmdbCtx *ctx, const char *basePath, VmdbCtx *roleCtx)
{
   (void)ctx;
   (void)roleCtx;
   Log_Info("KVR-VMDB: no core database glue yet for %s\n", basePath);
}


void KVRVmdb_Exit(void) {}


/* The grab engine. */

Bool KVR_IsOmbrelGrab(void) { return FALSE; }
Bool KVR_IsUngrabbedHard(void) { return TRUE; }
void KVR_ConsoleGrab(uint32 windowId) { (void)windowId; }
void KVR_MotionGrab(uint32 windowId) { (void)windowId; }
void KVR_OmbrelGrab(void) {}


void
KVRGrab_Release(Bool start)
{
   (void)start;
}


/* The VNC client. */

Bool
KVNCClient_PowerOn(void)
{
   return TRUE;
}


int
KVNCClient_PowerOff(void)
{
   return 0;
}


Bool
KVNCClient_ConnectFd(int fd, Bool useTls, SSLVerifyParam *verifyParams, const char *ticket,
                     KVNCClientConnectedFn onConnected)
{
   struct sockaddr_storage peer;
   socklen_t len = sizeof peer;
   int port = -1;

   (void)onConnected;
   if (getpeername(fd, (struct sockaddr *)&peer, &len) == 0 && peer.ss_family == AF_INET) {
      port = ntohs(((struct sockaddr_in *)&peer)->sin_port);
   }
   Log_Info("KVNCClient: no client to connect: fd peer port %d, TLS %d, host \"%s\", "
            "thumbprint of %zu bytes, ticket of %zu bytes, verify mode %u\n",
            port, useTls, verifyParams->hostName, strlen(verifyParams->thumbprint),
            strlen(ticket), verifyParams->verifyMode);
   return FALSE;
}


Bool
KVNCClient_ConnectWebSocket(const char *url, SSLVerifyParam *verifyParams,
                            const char *httpProxy, const char *password,
                            KVNCClientConnectedFn onConnected, const char *cookie)
{
   (void)password;
   (void)onConnected;
   Log_Info("KVNCClient: no client to connect: WebSocket \"%s\", proxy \"%s\", cookie %s, "
            "thumbprint of %zu bytes, verify mode %u\n", url,
            httpProxy != NULL ? httpProxy : "NULL", cookie != NULL ? "set" : "NULL",
            strlen(verifyParams->thumbprint), verifyParams->verifyMode);
   return FALSE;
}


Bool
KVNCClient_ConnectConsoleProxy(const char *url, SSLVerifyParam *verifyParams,
                               const char *httpProxy, const char *target,
                               KVNCClientConnectedFn onConnected)
{
   (void)onConnected;
   Log_Info("KVNCClient: no client to connect: console proxy \"%s\", target \"%s\", "
            "proxy \"%s\", thumbprint of %zu bytes, verify mode %u\n", url, target,
            httpProxy != NULL ? httpProxy : "NULL", strlen(verifyParams->thumbprint),
            verifyParams->verifyMode);
   return FALSE;
}


/* What the VNC client sends for the role. */

void
KVNCClient_SendKeyEvent(uint16 scanCode, Bool down)
{
   (void)scanCode;
   (void)down;
}


void KVNCClient_SendPointerEvent(const KVRPointerEvent *event) { (void)event; }
void KVNCClient_SendGrab(int32 x, int32 y) { (void)x; (void)y; }
void KVNCClient_SendUngrab(void) {}

void
KVNCClient_SendSelection(const char *text, uint32 length)
{
   (void)text;
   (void)length;
}


void
KVNCClient_SendTopology(uint16 count, const Rect *rects)
{
   (void)count;
   (void)rects;
}


void KVNCClient_ReleaseScreenSurfaces(void) {}
void KVNCClient_RecreateScreenSurfaces(void) {}
void KVNCClient_FlushUpdates(void) {}


/*
 * What the role dispatch calls in the input pipeline, the X layer and the
 * renderer selection, which the program does not link yet: nothing
 * queues input, no host events come and no renderer is chosen.
 */

void
KVRInputSource_InitTracker(KVRInputTracker *tracker)
{
   memset(tracker, 0, sizeof *tracker);
}


void KVRInputSource_ResetTracker(KVRInputTracker *tracker) { (void)tracker; }

void
KVRInputSource_DispatchKeyChanges(KVRInputTracker *tracker, const KVRInputState *state,
                                  KVRInputKeyCallback callback)
{
   (void)tracker;
   (void)state;
   (void)callback;
}


void
KVRInputSource_DispatchPointer(KVRInputTracker *tracker, KVRInputState *state,
                               KVRInputPointerCallback callback, Bool sendRelative)
{
   (void)tracker;
   (void)state;
   (void)callback;
   (void)sendRelative;
}


void KVRInputState_FreeOverflow(KVRInputState *state) { (void)state; }
void KVRGamingMouse_SetRemoteMouseCaps(uint16 hints) { (void)hints; }
/*
 * What the control and console managers call in the input pipeline and
 * the window builder. Their headers declare what this file stands in for
 * otherwise.
 */
typedef struct SWBScreenInfo SWBScreenInfo;
extern "C" void SWBScreen_IterInit(uint32 *iter);
extern "C" SWBScreenInfo *SWBScreen_IterNext(uint32 *iter);
extern "C" void KVRHardUngrabFilter_SetHotkey(const uint8 prefix[4]);
extern "C" void KVRKeyBindingMgr_Rebuild(void);
extern "C" void KVRHostCursor_SetCursorGrabAllowed(Bool allowed);
extern "C" void KVRHostCursor_SetOmbrelCursorScale(double scale);
extern "C" void KVRCursorPosition_SetAllowButtonDownMotionUngrab(Bool on);

typedef struct SWBWindowInfo SWBWindowInfo;
typedef struct SWBWindow SWBWindow;
typedef struct SWBClip SWBClip;
extern "C" void SWBWindow_InitInfo(SWBWindowInfo *window, uint32 id);
extern "C" Bool SWBWindow_Validate(const SWBWindowInfo *window);
extern "C" SWBWindow *SWBWindow_Get(uint32 id);
extern "C" void SWBWindow_Define(const SWBWindowInfo *window);
extern "C" void SWBWindow_Destroy(SWBWindow *window);
extern "C" SWBClip *SWBClip_Create(uint32 count);
extern "C" void SWBClip_Release(SWBClip *clip);

/* No window builder: a window definition is refused as invalid. */
void SWBWindow_InitInfo(SWBWindowInfo *window, uint32 id) { (void)window; (void)id; }
Bool SWBWindow_Validate(const SWBWindowInfo *window) { (void)window; return FALSE; }
SWBWindow *SWBWindow_Get(uint32 id) { (void)id; return NULL; }
void SWBWindow_Define(const SWBWindowInfo *window) { (void)window; }
void SWBWindow_Destroy(SWBWindow *window) { (void)window; }
/* The lists the control manager fills and keeps: the window builder's layout. */
struct PendingClip {
   uint32 refCount;
   uint32 count;
   Rect rects[];
};


SWBClip *
SWBClip_Create(uint32 count)
{
   PendingClip *c = (PendingClip *)Util_CallocOrPanic(1, sizeof *c + count * sizeof(Rect));
   c->refCount = 1;
   c->count = count;
   return (SWBClip *)c;
}


void
SWBClip_Release(SWBClip *clip)
{
   PendingClip *c = (PendingClip *)clip;
   if (c != NULL && --c->refCount == 0) {
      free(c);
   }
}

void SWBScreen_IterInit(uint32 *iter) { *iter = 0; }

SWBScreenInfo *
SWBScreen_IterNext(uint32 *iter)
{
   (void)iter;
   return NULL;
}


void KVRGamingMouse_SetMode(uint32 mode) { (void)mode; }
extern "C" void KVRKeyBindingMgr_UpdateDelayableMods(void);
extern "C" void KVRKeyboard_ReleaseAllKeys(void);
extern "C" void KVRKeyboard_Lock(void);
extern "C" void KVRKeyboard_Unlock(void);
extern "C" void KVRKeyboard_PostKeyLocked(KVRKey key, Bool down);
extern "C" void KVRKeyboard_SendKeyWithModifiers(KVRKey key, uint8 modifiers, uint32 flags);
extern "C" Bool KVRKeyboard_SendText(const char *text);
extern "C" void KVRDelayedModFilter_SetEatKeys(uint8 mask);
extern "C" void KVRDelayedModFilter_DropDelayedModKeys(void);
void KVRKeyBindingMgr_UpdateDelayableMods(void) {}
void KVRKeyboard_ReleaseAllKeys(void) {}
void KVRKeyboard_Lock(void) {}
void KVRKeyboard_Unlock(void) {}
void KVRKeyboard_PostKeyLocked(KVRKey key, Bool down) { (void)key; (void)down; }

void
KVRKeyboard_SendKeyWithModifiers(KVRKey key, uint8 modifiers, uint32 flags)
{
   (void)key;
   (void)modifiers;
   (void)flags;
}


Bool KVRKeyboard_SendText(const char *text) { (void)text; return FALSE; }
void KVRDelayedModFilter_SetEatKeys(uint8 mask) { (void)mask; }
void KVRDelayedModFilter_DropDelayedModKeys(void) {}
void KVRInput_InitPointerEvent(KVRPointerEvent *event) { memset(event, 0, sizeof *event); }
void KVRInput_SendOmbrelMouseEvent(const KVRPointerEvent *event) { (void)event; }
void KVRHardUngrabFilter_SetHotkey(const uint8 prefix[4]) { (void)prefix; }
void KVRKeyBindingMgr_Rebuild(void) {}
void KVRHostCursor_SetCursorGrabAllowed(Bool allowed) { (void)allowed; }
void KVRHostCursor_SetOmbrelCursorScale(double scale) { (void)scale; }
void KVRCursorPosition_SetAllowButtonDownMotionUngrab(Bool on) { (void)on; }

/* Their headers declare what this file stands in for otherwise. */
extern "C" void KVRX_CheckEvents(Bool flush);
extern "C" const KVRRendererCaps *RenderMain_GetFullCaps(void);

void KVRX_CheckEvents(Bool flush) { (void)flush; }

const KVRRendererCaps *
RenderMain_GetFullCaps(void)
{
   static const KVRRendererCaps none = {};
   return &none;
}


/* Modules the core thread powers on, drains and ticks. */

/* Answers FALSE for the queries of a state nothing can be in yet. */
static Bool
KVRPendingAnswer(const char *name)
{
   return strcmp(name, "KVR_IsConsoleGrabbed") != 0 &&
          strcmp(name, "KVRX_IsPointerOverWindow") != 0;
}

#define KVR_CALL_VOID(name) void name(void) {}
#define KVR_CALL_BOOL(name) Bool name(void) { return KVRPendingAnswer(#name); }
#define KVR_CALL_UINT(name) uint32 name(void) { return 0; }
#include "kvrCoreCalls.def"
#undef KVR_CALL_VOID
#undef KVR_CALL_BOOL
#undef KVR_CALL_UINT

/*
 * The stop-screen detector works on the window builder's screens, which
 * the program does not link yet: with no screen there is nothing to watch.
 */
void WinBSOD_PowerOn(void) {}
void WinBSOD_PowerOff(void) {}

void KVRKeyboard_SetLEDs(uint32 leds) { (void)leds; }
void KVRVmdb_SetLEDs(uint32 leds) { (void)leds; }

void KVRX_OwnSelection(Bool own) { (void)own; }
void KVR_Ungrab(Bool hard) { (void)hard; }
void KVRRecording_Request(uint32 state) { (void)state; }

Bool
KVRX_QueryPointer(Point *desktop)
{
   (void)desktop;
   return FALSE;
}


void KVRX_WarpPointer(const Point *desktop) { (void)desktop; }

Bool
SWB_FindWindowAtPoint(const Point *desktop, uint32 *windowId, Point *inWindow,
                      uint32 *hitFlags, Rect *windowRect)
{
   (void)desktop;
   (void)windowId;
   (void)inWindow;
   (void)hitFlags;
   (void)windowRect;
   return FALSE;
}


Bool
SWBWindow_UngrabRegionContainsPoint(uint32 windowId, const Point *inWindow)
{
   (void)windowId;
   (void)inWindow;
   return FALSE;
}
