/*
 * renderMain.h --
 *
 *    Renderer selection: which renderer draws the guest screens, chosen
 *    and started at power-on, kept with its capabilities, and switched
 *    later (a reset or lost renderer is restarted, power-off stops it).
 *    Every switch is bracketed by a back-end switch in which the owners of
 *    surfaces and the presentation multiplexer let go of the old renderer
 *    and come back on the new one.
 *
 *    Core thread only. Renderer start and stop run without kvrLock; the
 *    back-end switch takes it around the compositor and multiplexer steps.
 */

#ifndef RENDER_MAIN_H
#define RENDER_MAIN_H

#include "vm_basic_types.h"
#include "kvrRendererCaps.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Renderer numbers; only the software renderer and the two GL ones have tables. */
typedef enum KVRRendererType {
   KVR_RENDERER_BASIC_OPS = 0,       /* the software 2D renderer */
   KVR_RENDERER_SW = 1,
   KVR_RENDERER_DX11 = 2,
   KVR_RENDERER_DX11_BASIC = 3,
   KVR_RENDERER_GL = 4,
   KVR_RENDERER_GL_BASIC = 5,        /* 2D only */
   KVR_RENDERER_MTL = 6,
   KVR_RENDERER_VK = 7,
   KVR_RENDERER_ISB = 8,
   KVR_RENDERER_DX12 = 9,
   KVR_RENDERER_COUNT = 10,
} KVRRendererType;

#define KVR_RENDERER_NONE (-1)

/* The largest texture any renderer may report. */
#define RENDERMAIN_MAX_TEXTURE_SIZE 32768u


/* Lifecycle. */

/*
 * Chooses a renderer by the configuration and starts it. FALSE, after
 * telling the user, when none can start.
 */
Bool RenderMain_PowerOn(void);
/* Stops the running renderer. */
void RenderMain_PowerOff(void);
/*
 * Stops the running renderer and starts type (KVR_RENDERER_NONE: none).
 * A probe (commit FALSE) only reports; a committed start that fails, or
 * that brings the chosen renderer back with less than it had, ends the
 * process. TRUE when type runs (or none was asked for).
 */
Bool RenderMain_SwitchRenderer(int32 type, Bool commit);
/*
 * Probes the enabled types in the preference order, the 3D one when
 * prefer3d; the first that starts (with 3D, when prefer3d) or -1.
 */
int32 RenderMain_ChooseRenderer(Bool prefer3d, Bool withFeatureRequirements);
/* Restarts the running renderer; LostRenderer logs first. Deferred work. */
void RenderMain_ResetRenderer(void);
void RenderMain_LostRenderer(void);

/* The two halves of a back-end switch. */
void RenderMain_BeginBackendSwitch(void);
void RenderMain_EndBackendSwitch(void);
/*
 * Applies a pending change of the recording state inside a back-end
 * switch; the renderer keeps running. Deferred work.
 */
void RenderMain_ApplyRecordingChange(void);


/* What was chosen. */

int32 RenderMain_GetCurrentRendererId(void);
/* Always -1: no renderer that can run here changes it. */
int32 RenderMain_GetStartedRendererId(void);
/* The caps of the renderer chosen at power-on. */
const KVRRendererCaps *RenderMain_GetFullCaps(void);
/* The largest screen surface a caller may define. */
uint32 RenderMain_GetMaxTextureSize(void);
/* "KVRBasicOps", "GLRenderer", ...; "None" above 9. Static text. */
const char *RenderMain_RendererName(int32 type);

/*
 * Logs in the "kvr" module: at info level for 0, else at debug level n
 * (at most debug 15).
 */
void RenderMain_Log(uint32 level, const char *fmt, ...) PRINTF_LIKE(2, 3);

#ifdef __cplusplus
}
#endif

#endif /* RENDER_MAIN_H */
