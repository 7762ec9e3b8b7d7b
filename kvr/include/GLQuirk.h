/*
 * GLQuirk.h --
 *
 *    Which host driver bugs the GL renderer works around. Vendor rules,
 *    the NVIDIA driver version and configuration keys decide some; small
 *    probes that render or copy with the real driver decide the rest. The
 *    results are kept per renderer string for the life of the process and
 *    copied into glManager.quirks at every renderer start, where the
 *    surface, view, framebuffer, draw and GLSL code read them.
 */

#ifndef GL_QUIRK_H
#define GL_QUIRK_H

#include "vm_basic_types.h"

#define GLQUIRK_RENDERER_SIZE 256
#define GLQUIRK_CACHE_SIZE    8

/* GLQuirkInfo.textureOffsetType: the offset type of textureOffset() on sampler2DArrayShadow. */
#define GLQUIRK_TEXTURE_OFFSET_NONE  0u
#define GLQUIRK_TEXTURE_OFFSET_VEC2  1u
#define GLQUIRK_TEXTURE_OFFSET_IVEC2 2u

typedef struct GLQuirkInfo {
   uint8 used;                           /* the record holds results */
   char renderer[GLQUIRK_RENDERER_SIZE]; /* GL_RENDERER, NUL-terminated */
   /* 1: glGetTextureSubImage is not used. */
   uint8 getTextureSubImageBroken;
   /* 0: cube-map faces are never read into pixel-pack buffers. */
   uint8 cubeMapPboAllowed;
   /* 0: a texture view samples correctly only once its max level is set. */
   uint8 textureViewMaxLevelWorks;
   /* Reading through an sRGB view of a linear texture swaps channels. */
   uint8 buggySRGBView;
   /* glCopyImageSubData from an sRGB texture swaps channels. */
   uint8 buggySRGBCopy;
   /* Rendering through a 2D view of a cube face is not seen by the cube until the view is read. */
   uint8 cubeMapTextureViewBug;
   /* A clear of a linear texture with GL_FRAMEBUFFER_SRGB on is sRGB-encoded. */
   uint8 amdSRGBClearBug;
   /* An sRGB clear is lost or wrong after an unrelated pixel-unpack upload. */
   uint8 nvidiaSRGBClearBug;
   /* kvr.gl.hasNvidiaGpuFreezingBug. */
   uint8 nvidiaGpuFreezingBug;
   uint8 vertexIdIncludesBaseVertex;
   uint8 baseVertexCorrect;
   /* Programs that AND float bit patterns do not link. */
   uint8 uintBitwiseIssue;
   /* mix() with a bvec4 selector gives wrong results. */
   uint8 buggyGLSLMix;
   uint32 textureOffsetType;             /* GLQUIRK_TEXTURE_OFFSET_* */
   /* SINT/UINT colour attachments do not combine with D16 depth. */
   uint8 intColorWithD16Unsupported;
   /* Generated shaders put a memory barrier after atomic operations. */
   uint8 barrierAfterAtomics;
   /* Shaders nested deeper than 23 levels of control flow are replaced by empty ones. */
   uint8 blankDeeplyNestedShaders;
} GLQuirkInfo;

/*
 * With the renderer's context current, once per renderer start: applies
 * the extension decisions, then copies the current GPU's record from the
 * cache into glManager, probing the driver first for a GPU not seen yet.
 */
void GLQuirk_Check(void);

#endif /* GL_QUIRK_H */
