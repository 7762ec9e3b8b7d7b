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

/* usage of GLManagerUtil_GetFormatDesc. */
#define GLMANAGER_FORMAT_PLAIN         0u
#define GLMANAGER_FORMAT_DEPTH_STENCIL 1u  /* the surface is bound as depth-stencil */
#define GLMANAGER_FORMAT_VIEW          2u  /* the data of a resource, target or buffer view */

/*
 * The table row of format with the renderer's adjustments. An invalid
 * format ends the process.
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

#endif /* GL_MANAGER_UTIL_H */
