/*
 * swb.h --
 *
 *    The software window builder: the model of what the guest shows and
 *    where the host shows it. It holds up to 16 guest screens, whose
 *    bounding box is the guest desktop, and up to 4096 windows, each
 *    showing a rectangle of the desktop or of one screen scaled into a
 *    destination rectangle of a host window. Windows with one group id
 *    form a ring, so that the pointer can move between the windows that
 *    together show one desktop.
 *
 *    Every change of a screen or a window is announced, after the data
 *    lock is released, to a fixed list of listeners (compositors, input
 *    stages, database glue, presentation multiplexer, control manager).
 *
 *    Also here: clip lists (immutable, reference-counted rectangle lists)
 *    and the overlay bitmaps shared by every window overlay naming one id.
 *
 *    Definers run on the core thread. Lookups that say so take the data
 *    lock and may be used from any thread; the rest are core-thread only.
 */

#ifndef SWB_H
#define SWB_H

#include "vm_basic_types.h"
#include "rect.h"

#ifdef __cplusplus
extern "C" {
#endif

struct BitVector;

#define SWB_INVALID_ID      0xFFFFFFFFu
#define SWB_MAX_SCREENS     16
#define SWB_MAX_WINDOWS     4096
#define SWB_MAX_GROUPS      4096
#define SWB_NUM_OVERLAYS    4
#define SWB_CLIP_MAX_RECTS  32768


/*
 * Screens.
 */

/* SWBScreenInfo flags; other bits are carried unchanged. */
#define SWB_SCREEN_PRIMARY          0x2u
#define SWB_SCREEN_FULLSCREEN_HINT  0x4u

typedef struct SWBScreenInfo {
   uint32 id;                 /* 0..15, the slot index */
   uint32 flags;
   uint32 width, height;      /* guest pixels */
   int32 x, y;                /* top-left corner on the desktop */
   uint8 defined;
} SWBScreenInfo;

/* Screen events: the change mask handed to every screen listener. */
#define SWB_SCREEN_EVENT_DEFINED          0x1u
#define SWB_SCREEN_EVENT_DESTROYED        0x2u
#define SWB_SCREEN_EVENT_ALL              0x4u   /* added by the database glues' replays */
#define SWB_SCREEN_EVENT_RESIZED          0x8u
#define SWB_SCREEN_EVENT_MOVED            0x10u
#define SWB_SCREEN_EVENT_PRIMARY          0x20u
#define SWB_SCREEN_EVENT_DESKTOP_BOUNDS   0x40u
#define SWB_SCREEN_EVENT_FULLSCREEN_HINT  0x80u


/*
 * Clip lists: an immutable list of rectangles with a reference count that
 * only the core thread changes.
 */

typedef struct SWBClip {
   uint32 refCount;
   uint32 count;
   Rect rects[];
} SWBClip;


/*
 * Overlay bitmaps: 32-bit images, each shared by every window overlay that
 * names its id.
 */

typedef struct SWBWinOverlayBitmap {
   uint32 id;
   uint32 width, height;
   uint32 pitch;              /* bytes per row */
   uint32 imageSize;          /* bytes of data in use */
   uint8 *data;               /* from the "SWBWinOverlay" pool */
   uint32 capacity;           /* bytes allocated */
   uint32 refCount;           /* window overlays using it */
} SWBWinOverlayBitmap;


/*
 * Windows.
 */

/* SWBWindowInfo flags. */
#define SWB_WINDOW_ENABLE_MOUSE       0x1u    /* takes the pointer; may show the software cursor */
#define SWB_WINDOW_HAS_HOST_ORIGIN    0x2u    /* hostOrigin is valid */
#define SWB_WINDOW_ALLOW_KVR_GRAB     0x4u    /* a click may grab input into it */
#define SWB_WINDOW_IS_RENDERING       0x8u    /* composed and presented */
#define SWB_WINDOW_LIMIT_REFRESH_RATE 0x10u
#define SWB_WINDOW_PENDING_DESTROY    0x20u   /* destroyed at the next deferred-work run */

typedef struct SWBWindowOverlay {
   uint32 bitmapId;           /* SWB_INVALID_ID: none */
   uint32 alpha;              /* compared, not applied */
   uint8 aboveMouse;          /* drawn above the software cursor */
   Rect rect;                 /* in points */
} SWBWindowOverlay;

typedef struct SWBWindowInfo {
   uint32 id;                 /* 0..4095 */
   uint32 generation;         /* carried along, not read here */
   uint32 flags;
   uint32 groupId;            /* 0..4095, or SWB_INVALID_ID */
   Rect srcRect;              /* screen-local, or desktop when screenId is none */
   uint32 screenId;
   Point hostOrigin;          /* top-left of the window in host coordinates */
   Rect destRect;             /* in points */
   uint32 pixelScale;         /* device pixels per point */
   uint64 hostWindow;
   uint64 hostSurface;
   uint32 hostGeneration;
   uint32 hostWidth, hostHeight;   /* points */
   uint8 uiDraws;
   const char *uiMachPort;    /* passed on, not used */
   SWBClip *clipRegion;       /* visible part in host-window pixels; NULL: all */
   SWBClip *mouseUngrabRegion;
   SWBWindowOverlay overlays[SWB_NUM_OVERLAYS];
} SWBWindowInfo;

/*
 * A stored window. It does not own clipRegion, mouseUngrabRegion or
 * uiMachPort: the definer keeps them alive while the window uses them.
 */
typedef struct SWBWindow {
   SWBWindowInfo info;
   uint32 nextInGroup;
   uint32 prevInGroup;
   SWBWinOverlayBitmap *overlayBitmaps[SWB_NUM_OVERLAYS];
} SWBWindow;

/* Window events: the change mask handed to every window listener. */
#define SWB_WINDOW_EVENT_DEFINED          0x1u
#define SWB_WINDOW_EVENT_DESTROYED        0x2u
#define SWB_WINDOW_EVENT_BACKEND_SWITCH   0x4u
#define SWB_WINDOW_EVENT_SCREEN           0x8u
#define SWB_WINDOW_EVENT_SRC_RECT         0x10u
#define SWB_WINDOW_EVENT_DEST_RECT        0x20u   /* or pixelScale */
#define SWB_WINDOW_EVENT_HOST_WINDOW      0x40u
#define SWB_WINDOW_EVENT_ENABLE_MOUSE     0x80u
#define SWB_WINDOW_EVENT_ALLOW_GRAB       0x100u
#define SWB_WINDOW_EVENT_GROUP            0x200u
#define SWB_WINDOW_EVENT_CLIP_REGION      0x400u
#define SWB_WINDOW_EVENT_HOST_ORIGIN      0x800u
#define SWB_WINDOW_EVENT_UNGRAB_REGION    0x1000u
#define SWB_WINDOW_EVENT_OVERLAY_BITMAP   0x2000u
#define SWB_WINDOW_EVENT_OVERLAY_ALPHA    0x4000u
#define SWB_WINDOW_EVENT_OVERLAY_RECT     0x8000u
#define SWB_WINDOW_EVENT_OVERLAY(n)       (0x20000u << (n))
#define SWB_WINDOW_EVENT_IS_RENDERING     0x200000u
#define SWB_WINDOW_EVENT_LIMIT_REFRESH    0x400000u
/* The changes after which a frame is requested. */
#define SWB_WINDOW_EVENT_NEEDS_FRAME      0x200479u

/* Hit flags of SWB_FindWindowAtPoint. */
#define SWB_HIT_GROUP          0x1u    /* a window of the group was looked at */
#define SWB_HIT_START          0x2u    /* inside the start window */
#define SWB_HIT_INSIDE         0x4u    /* inside a window of the group */
#define SWB_HIT_START_EDGE     0x8u    /* on the start window's edge */
#define SWB_HIT_OUTER_EDGE     0x10000u /* on an edge with no window just beyond */


/* Lifecycle, called by the display core. */

void SWB_Init(void);
void SWB_Exit(void);
void SWB_PowerOn(void);
void SWB_PowerOff(void);
/* Deferred work: destroys, under kvrLock, every window marked pendingDestroy. */
void SWB_ProcessWindowChanges(void);


/* Screens. */

/*
 * Defines or updates the screen of screen->id and announces the change;
 * the stored record. An id above 15 or a size above the renderer's
 * largest texture ends the process: callers refuse those first.
 */
SWBScreenInfo *SWBScreen_Define(const SWBScreenInfo *screen);
/* Frees the slot; the record keeps its other fields for the listeners. */
void SWBScreen_Destroy(SWBScreenInfo *screen);
void SWBScreen_DestroyAll(void);
/* The stored record of a defined screen, else NULL. No lock. */
SWBScreenInfo *SWBScreen_Get(int32 id);
void SWBScreen_GetRect(const SWBScreenInfo *screen, Rect *out);
void SWBScreen_GetLocalRect(const SWBScreenInfo *screen, Rect *out);
/* A copy taken under the lock; FALSE when not defined. */
Bool SWBScreen_GetInfo(uint32 id, SWBScreenInfo *out);
/* The defined screens in id order, then NULL. No lock. */
void SWBScreen_IterInit(uint32 *iter);
SWBScreenInfo *SWBScreen_IterNext(uint32 *iter);
uint32 SWBScreen_Count(void);
/* Whether the screens tile their bounding box without gaps. */
Bool SWBScreen_CoversDesktop(void);
void SWBScreen_ToDesktopPoint(const SWBScreenInfo *screen, const Point *in, Point *out);
void SWB_GetDesktopBounds(Rect *out);


/* Points and windows; each takes the data lock. */

/*
 * The screen at a desktop point (the nearest one with allowNearest), the
 * point clamped onto it and a copy of its record; either output may be
 * NULL.
 */
Bool SWB_FindScreenAtPoint(const Point *point, Bool allowNearest, Point *outPoint,
                           SWBScreenInfo *outScreen);
Bool SWB_WindowToDesktopPoint(uint32 windowId, const Point *point, Point *out);
Bool SWB_WindowPointToScreen(uint32 windowId, const Point *point, Bool allowNearest,
                             SWBScreenInfo *outScreen, Point *outPoint);
/* point + hostOrigin, saturated; FALSE without a host origin. */
Bool SWB_WindowToHostPoint(uint32 windowId, const Point *point, Point *out);
/*
 * Absolute pointer coordinates (0..65535 per axis) onto a rectangle; 65535
 * lands on its right (bottom) edge itself. Without clamp a coordinate out
 * of range fails.
 */
Bool SWB_AbsoluteToPoint(int32 absX, int32 absY, const Rect *rect, Bool clamp, Point *out);
/*
 * The window of *windowId's group under a host point: writes its id back,
 * the point in its destination coordinates and the hit flags (may be NULL).
 */
Bool SWB_FindWindowAtPoint(const Point *hostPoint, uint32 *windowId, Point *outPoint,
                           uint32 *hitFlags);
/*
 * The window of windowId's group that shows a guest point (screen-local,
 * or desktop with screenId SWB_INVALID_ID): a copy of it, without its
 * clip region, and the point in its destination coordinates.
 */
Bool SWB_FindGroupWindowAtPoint(uint32 screenId, const Point *point, uint32 windowId,
                                SWBWindowInfo *outWindow, Point *outPoint);
Bool SWB_FindGroupWindowAtDesktopPoint(const Point *point, uint32 windowId,
                                       SWBWindowInfo *outWindow, Point *outPoint);


/* Window geometry for the compositors; no lock. */

/* destRect in device pixels. */
void SWBWindow_GetPixelDestRect(const SWBWindowInfo *window, Rect *out);
/* (0, 0, hostWidth, hostHeight) in device pixels. */
void SWBWindow_GetHostPixelRect(const SWBWindowInfo *window, Rect *out);
/* srcRect on the desktop; all zero and FALSE when its screen is missing. */
Bool SWBWindow_GetDesktopSrcRect(const SWBWindowInfo *window, Rect *out);
/* The screen the window shows exactly and whole, or -1. */
int32 SWBWindow_SingleScreen(const SWBWindowInfo *window);
/* A rectangle in points onto device pixels, expanded. */
void SWBWindow_PointsToPixels(const SWBWindowInfo *window, const Rect *in, Rect *out);
/*
 * Screen damage (screen-local, or desktop for SWB_INVALID_ID) as the
 * window's destination rectangle in points, and optionally the clipped
 * desktop part; FALSE when nothing of it shows in the window.
 */
Bool SWBWindow_ScreenRectToWindow(uint32 screenId, const Rect *rect,
                                  const SWBWindowInfo *window, Rect *outDest,
                                  Rect *outSrc);
/*
 * A pixel area of the window as a screen-local rectangle of a screen, and
 * optionally the pixel area it maps back onto; FALSE when they do not meet.
 */
Bool SWBWindow_DestRectToScreen(const SWBWindowInfo *window, const Rect *pixelRect,
                                uint32 screenId, Bool expand, Rect *outScreen,
                                Rect *outPixel);


/* Windows. */

/* A record as the database glue starts it: defaults of every field. */
void SWBWindow_InitInfo(SWBWindowInfo *window, uint32 id);
/* Whether the record may be defined; logs the first failure. */
Bool SWBWindow_Validate(const SWBWindowInfo *window);
/* Defines or updates window->id and announces the change. */
void SWBWindow_Define(const SWBWindowInfo *window);
void SWBWindow_Destroy(SWBWindow *window);
/* Marks the window and lets the next deferred-work run destroy it. */
void SWBWindow_ScheduleDestroy(SWBWindow *window);
void SWBWindow_DestroyAll(void);
/* The stored record of a defined window, else NULL. No lock. */
SWBWindow *SWBWindow_Get(uint32 id);
/* A copy under the lock, its clipRegion NULL; FALSE when not defined. */
Bool SWBWindow_GetInfo(uint32 id, SWBWindowInfo *out);
/* The live set of defined ids (core thread), or a copy the caller frees. */
const struct BitVector *SWBWindow_GetIdSet(void);
struct BitVector *SWBWindow_CopyIdSet(void);
uint32 SWB_GetNumWindows(void);
/*
 * The lowest id with enableMouse and allowKvrGrab, else with enableMouse,
 * else the lowest defined id; -1 without windows. No lock.
 */
int32 SWBWindow_PickPrimary(void);
Bool SWBWindow_IsOnlyInGroup(uint32 id);
/* Whether a host-window pixel lies in the window's mouse-ungrab region. */
Bool SWBWindow_UngrabRegionContainsPoint(uint32 id, const Point *point);
Bool SWBWindow_GetHostOrigin(const SWBWindow *window, Point *out);
SWBWinOverlayBitmap *SWBWindow_GetOverlayBitmap(const SWBWindow *window, uint32 n);
SWBWindow *SWBWindow_NextInGroup(const SWBWindow *window);


/* Clip lists. */

/* A list of count rectangles for the caller to fill; NULL above 32768. */
SWBClip *SWBClip_Create(uint32 count);
/*
 * A list from whitespace-separated integers, four per rectangle (left,
 * top, right, bottom); NULL for empty text or anything else.
 */
SWBClip *SWBClip_Parse(const char *text);
SWBClip *SWBClip_Retain(SWBClip *clip);
void SWBClip_Release(SWBClip *clip);


/* Overlay bitmaps; under the data lock or on the core thread. */

/* Makes room for size bytes of pixels; FALSE, logged, when it cannot. */
Bool SWBWinOverlay_ReserveBitmap(SWBWinOverlayBitmap *bitmap, uint32 size);
/* A 4 x 4 image whose bytes are all 0xAB. */
void SWBWinOverlay_SetDefaultBitmap(SWBWinOverlayBitmap *bitmap);
void SWBWinOverlay_FreeBitmap(SWBWinOverlayBitmap *bitmap);
/* Points the window's bitmaps at those its overlays name, sharing by id. */
void SWBWinOverlay_UpdateWindow(SWBWindow *window);
/* Drops the window's bitmap references. */
void SWBWinOverlay_ReleaseWindow(SWBWindow *window);
/* Drops one reference of a bitmap; TRUE when that freed it. */
Bool SWBWinOverlay_Release(uint32 id);
void SWBWinOverlay_FreeAll(void);

#ifdef __cplusplus
}
#endif

#endif /* SWB_H */
