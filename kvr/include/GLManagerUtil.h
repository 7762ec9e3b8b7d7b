/*
 * GLManagerUtil.h --
 *
 *    Routines that several modules of the GL 3D renderer share: the GL
 *    description of a surface format with the renderer's adjustments, the
 *    substitute formats of raw data views, conversions of clear values,
 *    the printing of GL info logs, the check of required extension lists,
 *    the preparation of texture transfers the GL cannot take in place and
 *    the mapping of raster operations to GL logic operations.
 *
 *    Core thread only, with the renderer's context current.
 */

#ifndef GL_MANAGER_UTIL_H
#define GL_MANAGER_UTIL_H

#include "GLManager.h"
#include "svga3dFormat.h"
#include "svga3dSurface.h"
#include "kvrRenderOps.h"
#include "rect.h"

/* usage of GLManagerUtil_GetFormatDesc. */
#define GLMANAGER_FORMAT_PLAIN         0u
#define GLMANAGER_FORMAT_DEPTH_STENCIL 1u  /* the surface is bound as depth-stencil */
#define GLMANAGER_FORMAT_VIEW          2u  /* the data of a resource, target or buffer view */

/* Whether the renderer has a table row for format; guest formats are checked with it. */
Bool GLManagerUtil_FormatKnown(uint32 format);
/*
 * The table row of format with the renderer's adjustments. A format
 * that is not known ends the process.
 */
void GLManagerUtil_GetFormatDesc(uint32 format, uint32 usage, Bool keepLinear,
                                 SurfaceFormatDesc *out);
/* The bit-compatible format of raw data views; other formats map to themselves. */
uint32 GLManagerUtil_SubstituteFormat(uint32 format);

/* Logs the info log of a shader or program object, line by line after label. */
void GLManagerUtil_PrintInfoLog(uint32 name, Bool isShader, const char *function,
                                const char *label);
/*
 * Logs every row of list (ended by a row without a name) that is not
 * supported, after prefix; TRUE when none is missing.
 */
Bool GLManagerUtil_CheckRequiredExtensions(const char *prefix,
                                           const GLManagerExtensionRequirement *list);

/*
 * Texture transfers.
 */

#define GLMANAGER_TRANSFER_UPLOAD   1u
#define GLMANAGER_TRANSFER_DOWNLOAD 2u

typedef struct GLTransferRegion {
   uint32 direction;             /* GLMANAGER_TRANSFER_* */
   SurfaceExtent levelSize;
   SDrawImage image;             /* the client's image */
   uint32 layerCount;
   SurfaceCopyBox box;           /* texels */
   SurfaceCopyBox clipped;       /* texels */
   /* Outputs. */
   SDrawImage staging;           /* what the GL reads or writes */
   uint8 repacked;
   SurfaceCopyBox stagingBox;    /* blocks */
} GLTransferRegion;

/*
 * Points the staging image at the client's data when the GL can take it
 * in place, else packs the box into a buffer from the memory group (and,
 * for an upload, copies the data in). FinishTransfer copies a packed
 * download back and frees the buffer.
 */
void GLManagerUtil_PrepareTransfer(GLTransferRegion *region, uint32 memGroup);
void GLManagerUtil_FinishTransfer(GLTransferRegion *region, uint32 memGroup);

/*
 * Clear values. bits is the channel width; NaN gives 0.
 */

int32 GLManagerUtil_FloatToSint(uint32 bits, float value);
uint32 GLManagerUtil_FloatToUint(uint32 bits, float value);
int32 GLManagerUtil_FloatToSnorm(uint32 bits, float value);
/* bits below 32. */
uint32 GLManagerUtil_FloatToUnorm(uint32 bits, float value);
void GLManagerUtil_LinearToSRGB(float rgb[3]);
uint32 GLManagerUtil_PackR11G11B10F(const float rgb[3]);

/*
 * The GL logic operation of a raster operation: the code 1 to 6 names a
 * ROP3, 7 takes rop3. Pattern-dependent and unknown ones become GL_COPY,
 * logged once per process.
 */
uint32 MapRop3ToGlLogicOp(uint32 operation, uint32 rop3);

/*
 * The 2D operations of the render and host operation tables, drawn with
 * the internal programs. A destination that cannot be bound for drawing
 * makes an operation do nothing.
 */

struct GLTextureView;

/* operation: the low 16 bits of a raster-operation code (see MapRop3ToGlLogicOp). */
void GLManagerUtil_BasicBitBlt(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                               uint16 operation, const SurfaceCopyBox *box);
void GLManagerUtil_LogicOpsBitBlt(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                                  uint16 operation, uint16 rop3, const SurfaceCopyBox *box);
/* colour 0xAARRGGBB; flags bit 0 compares alpha too. */
void GLManagerUtil_LogicOpsTransBlt(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                                    uint32 colour, uint32 flags, const SurfaceBox *srcBox,
                                    const SurfaceBox *dstBox, const SurfaceBox *clip);
/* mode bit 0 mirrors horizontally, bit 1 vertically. */
void GLManagerUtil_LogicOpsStretchBlt(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                                      uint16 mode, const SurfaceBox *srcBox,
                                      const SurfaceBox *dstBox, const SurfaceBox *clip);
/* alpha 0-255; flags bit 0: the source carries premultiplied per-pixel alpha. */
void GLManagerUtil_LogicOpsAlphaBlend(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                                      uint32 alpha, uint32 flags, const SurfaceBox *srcBox,
                                      const SurfaceBox *dstBox, const SurfaceBox *clip);
void GLManagerUtil_BasicAlphaBlend(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                                   const SurfaceBox *srcBox, const SurfaceBox *dstBox);
/* gamma: the row of the 16-row gamma table, 0xFFFFFFFF for none. */
void GLManagerUtil_ClearTypeBlend(const SurfaceImageRef *colourSrc, const SurfaceImageRef *dst,
                                  const SurfaceImageRef *gammaTable,
                                  const SurfaceImageRef *coverage, uint32 gamma,
                                  uint32 colour, uint32 colour2, int32 offsetX, int32 offsetY,
                                  const SurfaceBox *box);
void GLManagerUtil_PalletBlt(const SurfaceImageRef *index, const SurfaceImageRef *palette,
                             const SurfaceImageRef *dst, const SurfaceCopyRect *rect);
/*
 * The key of a colour-key blit as the colour the base image's format stores
 * it as, red, green, blue and alpha in 0-1: the low byte in red for P8, the
 * 5-6-5 and 1-5-5-5 layouts widened by their top bits, else 0xAARRGGBB.
 * GL Basic's colour key uses it too.
 */
void GLManagerUtil_KeyColour(uint32 format, uint32 key, float out[4]);
/*
 * Draws the overlay over rect of dst where the base image's rgb equals the
 * key; destination pixel (x, y) takes overlay pixel (x - left + point x,
 * y - top + point y).
 */
void GLManagerUtil_ApplyColorKey(const SurfaceImageRef *dst, const SurfaceImageRef *base,
                                 const SurfaceImageRef *overlay, uint32 key,
                                 const uint32 point[2], const Rect *rect);
/* The host operation hostRop3Blt: fills rect of a view by the raster operation. */
/* The fill colour 0xAARRGGBB for a view format: P8 and alpha-only ones replicate their byte. */
uint32 GLManagerUtilRop3Colour(uint32 format, uint32 colour);
void GLManagerUtil_Rop3Fill(uint64 view, uint32 colour, uint16 operation, uint16 rop3,
                            const SurfaceRect *rect);

#endif /* GL_MANAGER_UTIL_H */
