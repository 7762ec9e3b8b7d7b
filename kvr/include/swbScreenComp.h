/*
 * swbScreenComp.h --
 *
 *    The screen compositor: per guest screen, the damage the VNC client
 *    reported since the last frame, the damage being composed in the
 *    current frame, the surface holding the screen's image and, when that
 *    image cannot be presented as it is (another format, or layers drawn
 *    on top), a private surface in X8R8G8B8. Its whole state is the one
 *    exported record screenComp.
 *
 *    Core thread under kvrLock, except the damage reports, which any
 *    thread may make: they take the pending-region lock.
 */

#ifndef SWB_SCREEN_COMP_H
#define SWB_SCREEN_COMP_H

#include "vm_basic_types.h"
#include "rect.h"
#include "swb.h"
#include "userlock.h"
#include "vmregion.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SWB_SCREEN_COMP_WATCHERS 5
#define SWB_SCREEN_COMP_LAYERS   32

/* An extra accumulator of a screen's damage. */
typedef struct SWBScreenCompWatcher {
   uint8 active;
   uint8 fineTiles;       /* tile size 8 */
   uint8 boundsOnly;      /* one bounding rectangle */
   Region damage;
} SWBScreenCompWatcher;

/* A surface drawn over a screen's image. */
typedef struct SWBScreenCompLayer {
   uint32 surface;        /* KVR_SURFACE_ID_NONE: not in use */
   uint32 convertSurface; /* temporaries of one composition */
   uint32 scaleSurface;
   uint32 colorKey;       /* 0xFFFFFFFF: none */
   Rect srcRect;          /* in the layer surface */
   Rect destRect;         /* screen-local */
   SWBClip *clip;         /* one reference held; NULL: none */
} SWBScreenCompLayer;

typedef struct SWBScreenCompScreen {
   uint8 enabled;
   Region composedDamage;   /* this frame's, screen-local */
   Region pendingDamage;    /* reported since the last merge */
   SWBScreenCompWatcher watchers[SWB_SCREEN_COMP_WATCHERS];
   uint32 sourceSurface;    /* the screen's image */
   uint32 sourceFormat;     /* its SVGA3D format, 0 none */
   Rect localRect;
   uint32 composedSurface;  /* what the windows read */
   uint32 paletteSurface;   /* a P8 source's palette */
   uint8 ownsComposedSurface;
   SWBScreenCompLayer layers[SWB_SCREEN_COMP_LAYERS];
   uint32 numLayers;        /* one more than the highest layer in use */
   uint8 noPaletteLogged;   /* a P8 source without a palette was reported */
} SWBScreenCompScreen;

typedef struct SWBScreenComp {
   uint8 poweredOn;
   uint8 composing;
   uint8 mergeScheduled;
   MXUserExclLock *pendingRegionLock;
   SWBScreenCompScreen screens[SWB_MAX_SCREENS];
} SWBScreenComp;

extern SWBScreenComp screenComp;

void SWBScreenComp_PowerOn(void);
void SWBScreenComp_PowerOff(void);

/* The VNC client's surface of a screen, after it (re)defined it. */
void SWBScreenComp_SetScreenSurface(uint32 screenId, uint32 surface);
/* A screen-local rectangle the VNC client updated. Any thread. */
void SWBScreenComp_AddDamage(uint32 screenId, const Rect *rect);
void SWBScreenComp_DamageScreen(uint32 screenId);
void SWBScreenComp_DamageAllScreens(void);

/* The frame's composition: bit i for each screen with composed damage. */
uint32 SWBScreenComp_ComposeScreens(void);
void SWBScreenComp_ClearComposedDamage(void);
Region *SWBScreenComp_GetScreenDamage(uint32 screenId);
uint32 SWBScreenComp_GetScreenSurface(uint32 screenId);
Bool SWBScreenComp_IsScreenEnabled(uint32 screenId);

/* Around a render back-end switch. */
void SWBScreenComp_ReleaseSurfaces(void);
void SWBScreenComp_RestoreSurfaces(void);

/* The first screen listener. */
void SWBScreenComp_OnScreenEvent(const SWBScreenInfo *screen, uint32 event);
/* Removes a layer, damaging the area it covered. */
void SWBScreenComp_RemoveLayer(uint32 screenId, uint32 layer);

#ifdef __cplusplus
}
#endif

#endif /* SWB_SCREEN_COMP_H */
