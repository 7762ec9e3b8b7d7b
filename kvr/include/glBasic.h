/*
 * glBasic.h --
 *
 *    GL Basic, the 2D-only GL renderer (renderer type 5): every surface is
 *    one GL 2D texture with its own framebuffer object, and the 2D render
 *    operations are drawn with ten small GLSL 1.20 programs on a GL 2.1
 *    context of the GL host binding. It announces no 3D. Everything runs on
 *    the core thread with the GL lock held.
 */

#ifndef GL_BASIC_H
#define GL_BASIC_H

#include "kvrRenderOps.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SWBWindowInfo SWBWindowInfo;

extern const KVRRenderOps GLBasicOps;

/*
 * Draws box of a surface into the window's own framebuffer (the window's
 * size times its scale); flip mirrors it vertically, so that the
 * surface's top row lands at the window's top. FALSE when the window's
 * drawable cannot be made current or the program is missing.
 */
Bool GLBasic_PresentSurface(KVRSurfaceID sid, const SWBWindowInfo *window,
                            const SurfaceBox *box, Bool flip);

#ifdef __cplusplus
}
#endif

#endif /* GL_BASIC_H */
