/*
 * kvrRendererCaps.h --
 *
 *    What a renderer can do, in one small record that its startRenderer
 *    operation clears and fills with what it has; the record's SVGA3D
 *    form, comparison and log; and the conversions between the four
 *    surface-flag words of the render operations (bind, usage, dimension,
 *    misc) and the 64-bit SVGA3D surface flags.
 */

#ifndef KVR_RENDERER_CAPS_H
#define KVR_RENDERER_CAPS_H

#include "vm_basic_types.h"
#include "svga3dDevCaps.h"
#include "svga3dSurface.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * A renderer's capabilities. Each becomes one or more SVGA3D device
 * capabilities (KVRCaps_ToDevCaps); without has3D the device caps are all
 * zero. The software renderer fills only maxTextureSize.
 */
typedef struct KVRRendererCaps {
   uint8 has3D;
   float maxPointSize;
   uint32 maxTextureSize;        /* width, height, repeat and aspect ratio */
   uint32 maxVolumeExtent;
   uint32 maxAnisotropy;
   uint8 lineStipple;
   uint8 provokingVertex;
   uint32 maxConstantBuffers;
   uint8 sm41;                   /* needed by every flag down to msFullQuality */
   uint8 sm5;                    /* also 8x multisampling and BC6H/BC7 */
   uint8 multisample2x;
   uint8 multisample4x;
   uint8 msFullQuality;
   uint8 logicOps;
   uint8 logicBlendOps;
   uint32 maxForcedSampleCount;
   uint8 gl43;                   /* only with sm5 */
} KVRRendererCaps;

#ifdef __cplusplus
static_assert(sizeof(KVRRendererCaps) == 44, "the caps record is 44 bytes");
#endif


/* Capabilities. */

/*
 * What a and b both have: Booleans ANDed, limits the smaller. out may be
 * a or b.
 */
void KVRCaps_Intersect(const KVRRendererCaps *a, const KVRRendererCaps *b,
                       KVRRendererCaps *out);
/*
 * The SVGA3D summary of caps, at base level 10. The point size is
 * truncated to whole units, or rounded up when roundUpPointSize is set.
 */
void KVRCaps_ToSummary(SVGA3dCapsSummary *out, const KVRRendererCaps *caps,
                       Bool roundUpPointSize);
/* The SVGA3D device caps of caps. */
void KVRCaps_ToDevCaps(SVGA3dDeviceCaps *out, const KVRRendererCaps *caps);
/* Logs the 22 device capabilities that renderer caps decide, zeros included. */
void KVRCaps_Log(const KVRRendererCaps *caps);
/* Whether the device caps of have fall short of those of want anywhere. */
Bool KVRCaps_HasUnmet(const KVRRendererCaps *want, const KVRRendererCaps *have);
/* Logs every device capability of have that falls short of want. */
void KVRCaps_LogDifferences(const KVRRendererCaps *want,
                            const KVRRendererCaps *have);


/* Surface flags. */

/* bindFlags of a surface record, one bit each. */
#define KVR_BIND_VERTEX_BUFFER   0x001u
#define KVR_BIND_INDEX_BUFFER    0x002u
#define KVR_BIND_CONSTANT_BUFFER 0x004u
#define KVR_BIND_SHADER_RESOURCE 0x008u
#define KVR_BIND_STREAM_OUTPUT   0x010u
#define KVR_BIND_RENDER_TARGET   0x020u
#define KVR_BIND_DEPTH_STENCIL   0x040u
#define KVR_BIND_TRANSFER_BUFFER 0x080u
#define KVR_BIND_UAVIEW          0x100u
#define KVR_BIND_LOGICOPS        0x200u

/* miscFlags of a surface record. */
#define KVR_MISC_AUTOGEN_MIPS       0x001u
#define KVR_MISC_DECODE_RT          0x002u
#define KVR_MISC_SWB_SCREEN         0x004u
#define KVR_MISC_SWB_WINDOW         0x008u /* set with SWB_SCREEN on guest screens */
#define KVR_MISC_MULTISAMPLE        0x010u
#define KVR_MISC_DECODE_BUFFER_OUT  0x020u
#define KVR_MISC_SHIM_MS            0x040u
#define KVR_MISC_ALLOW_RAW_VIEWS    0x080u
#define KVR_MISC_BUFFER_STRUCTURED  0x100u
#define KVR_MISC_ATOMIC_COUNTER     0x200u
#define KVR_MISC_DRAWINDIRECT_ARGS  0x400u
#define KVR_MISC_RESOURCE_CLAMP     0x800u

/* dimension of a surface record; 0 for buffers. */
#define KVR_DIMENSION_BUFFER  0u
#define KVR_DIMENSION_1D      1u
#define KVR_DIMENSION_2D      2u
#define KVR_DIMENSION_VOLUME  3u
#define KVR_DIMENSION_CUBE    4u

/*
 * Each word to the SVGA3D flags it stands for; a surface's flags are the
 * OR of the four. Format and size are not looked at.
 */
SVGA3dSurfaceAllFlags KVRSurfaceFlags_BindToSVGA(uint16 bindFlags);
SVGA3dSurfaceAllFlags KVRSurfaceFlags_UsageToSVGA(uint32 usage);
SVGA3dSurfaceAllFlags KVRSurfaceFlags_DimensionToSVGA(uint32 dimension,
                                                      uint32 format,
                                                      SurfaceExtent size);
SVGA3dSurfaceAllFlags KVRSurfaceFlags_MiscToSVGA(uint16 miscFlags);

/*
 * The reverse. A logic-ops surface is also a render target and a shader
 * resource; a usage is the first of static, dynamic, staging copy and
 * indirect update that the flags have; a surface of the BUFFER format has
 * dimension 0.
 */
uint16 KVRSurfaceFlags_BindFromSVGA(SVGA3dSurfaceAllFlags flags);
uint32 KVRSurfaceFlags_UsageFromSVGA(SVGA3dSurfaceAllFlags flags);
uint32 KVRSurfaceFlags_DimensionFromSVGA(SVGA3dSurfaceAllFlags flags,
                                         uint32 format, SurfaceExtent size);
uint16 KVRSurfaceFlags_MiscFromSVGA(SVGA3dSurfaceAllFlags flags);

/*
 * Whether a surface is a single 2D image of a format that 2D code can
 * draw: one of the 32-, 16- and 8-bit RGB formats or the packed YUV ones,
 * one mip level and one array slice, depth 1, no multisampling and none
 * of the misc flags 0xF223. Lenient also takes NV12, ignores VADECODE and
 * any sample count.
 */
Bool KVRRenderOps_CanSoftDefineSurface(uint32 dimension, uint16 miscFlags,
                                       uint32 format, uint32 numMipLevels,
                                       uint32 arraySize, SurfaceExtent size,
                                       uint32 multisampleCount, Bool lenient);
Bool KVRRenderOps_CanSoftDefineSurfaceLenient(uint32 dimension,
                                              uint16 miscFlags, uint32 format,
                                              uint32 numMipLevels,
                                              uint32 arraySize,
                                              SurfaceExtent size,
                                              uint32 multisampleCount);
/* The strict test of a surface given by its SVGA3D flags. */
Bool KVRRenderOps_CanSoftDefineSVGASurface(SVGA3dSurfaceAllFlags flags,
                                           uint32 format, uint32 numMipLevels,
                                           uint32 arraySize, SurfaceExtent size,
                                           uint32 multisampleCount);

#ifdef __cplusplus
}
#endif

#endif /* KVR_RENDERER_CAPS_H */
