/*
 * GLBlendState.h --
 *
 *    The GL 3D renderer's blend-state objects: a guest blend state mapped
 *    to GL factors and equations once at definition, and applied by the
 *    draw path through the cached GL state, adapted to what each colour
 *    attachment stores (no alpha channel, or alpha kept in red).
 *
 *    Core thread only, with the renderer's context current.
 */

#ifndef GL_BLEND_STATE_H
#define GL_BLEND_STATE_H

#include "GLState.h"
#include "kvrHostOps.h"

struct GLTextureView;

#define GLBLEND_MAX_TARGETS 8u

typedef struct GLBlendTarget {
   uint8 blendEnable;
   uint8 writeMask;              /* red, green, blue, alpha in bits 0-3 */
   uint32 srcFactor;             /* GL values */
   uint32 dstFactor;
   uint32 op;
   uint32 srcAlphaFactor;
   uint32 dstAlphaFactor;
   uint32 alphaOp;
} GLBlendTarget;

typedef struct GLBlendState {
   uint8 alphaToCoverage;
   uint8 independentBlend;
   uint8 logicOpEnable;          /* from target 0 */
   uint8 dualSource;             /* target 0 blends with a second source */
   uint32 logicOp;               /* GL value */
   GLBlendTarget targets[GLBLEND_MAX_TARGETS];
} GLBlendState;

/*
 * The host operations hostDefineBlendState and hostDestroyBlendState: the
 * handle is the object. Targets beyond count neither blend nor write.
 * With dual source, only target 0 blends.
 */
uint64 GLBlendState_Define(uint8 alphaToCoverage, uint8 independentBlend,
                           const KVRHostBlendTarget targets[GLBLEND_MAX_TARGETS], uint32 count);
void GLBlendState_Destroy(uint64 blendState);

/*
 * Sets the blend colour, the blend enables, alpha to coverage, the logic
 * op and the functions of every blending target, and the write masks into
 * block (applied with it). attachments are the framebuffer's ten slots.
 * NULL changes nothing.
 */
void GLBlendState_Apply(const GLBlendState *state, const float factor[4],
                        struct GLTextureView *const attachments[10], GLStateBlock *block);

#endif /* GL_BLEND_STATE_H */
