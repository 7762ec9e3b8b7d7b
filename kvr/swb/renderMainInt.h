/*
 * renderMainInt.h --
 *
 *    Renderer selection's state record and the calls of its back-end
 *    switch into the modules that hold surfaces or present them.
 */

#ifndef RENDER_MAIN_INT_H
#define RENDER_MAIN_INT_H

#include "renderMain.h"
#include "kvrRenderOps.h"
#include "swbScreenComp.h"
#include "swbWinComp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One row of the renderer table. */
typedef struct RenderMainRendererInfo {
   uint32 type;
   const char *name;
   uint8 enabled;
   uint8 basic;          /* a 2D-only renderer */
   uint8 accelerated;    /* uses the host GPU */
} RenderMainRendererInfo;

/* What probing found out about one type during this power-on. */
typedef struct RenderMainProbeStatus {
   uint8 tried;          /* its caps were collected */
   uint8 started;
   uint8 has3D;
} RenderMainProbeStatus;

#define RENDERMAIN_ORDER_LENGTH 9

typedef struct RenderMainState {
   RenderMainRendererInfo renderers[KVR_RENDERER_COUNT];
   uint32 order3d[RENDERMAIN_ORDER_LENGTH];
   uint32 order2d[RENDERMAIN_ORDER_LENGTH];
   RenderMainProbeStatus status[KVR_RENDERER_COUNT];
   int32 current;               /* the running renderer, -1 none */
   int32 chosen;                /* the full renderer of this power-on, -1 none */
   KVRRendererCaps currentCaps; /* filled by the running renderer's start */
   KVRRendererCaps fullCaps;    /* the chosen renderer's, kept from power-on */
   uint32 maxTextureSize;
   uint8 powered;
   uint8 switching;             /* between the halves of a back-end switch */
   uint8 prefer3d;
   uint8 allowAccelerated;
} RenderMainState;

extern RenderMainState renderMainState;

/*
 * The render-operations table of a type, NULL when the type has none
 * (only the software renderer has one in this program); tests give other
 * types tables of their own.
 */
const KVRRenderOps *RenderMainGetRendererTable(uint32 type);
void RenderMainSetRendererTable(uint32 type, const KVRRenderOps *table);


/*
 * The back-end switch's calls into the presentation multiplexer and the
 * X11 mouse (the compositors' are in their headers). Their modules own
 * them; each module's header takes over its declarations.
 */

/* Every presentation back end stops; they restart when windows exist. */
void KVRHWinMux_StopBackends(void);
void KVRHWinMux_RestartIfWindows(void);
/* The X11 mouse puts its grab state back after the switch. */
void X11MouseResetGrab(void);

#ifdef __cplusplus
}
#endif

#endif /* RENDER_MAIN_INT_H */
