/*
 * kvrRendererCaps.cpp --
 *
 *    Renderer capabilities in their SVGA3D form, and the conversions
 *    between the render operations' surface-flag words and SVGA3D surface
 *    flags. Each flag word converts through one table of pairs, read one
 *    way or the other.
 */

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <span>

#include "kvrRendererCaps.h"
#include "svga3dFormat.h"
#include "svga3dSurface.h"

namespace {

/*
 * One bit (or value) of a flag word and the SVGA3D flag it stands for;
 * also are bits that the flag brings back with it.
 */
struct FlagPair {
   uint32 word;
   SVGA3dSurfaceAllFlags svga;
   uint32 also;
};

const FlagPair bindPairs[] = {
   { KVR_BIND_VERTEX_BUFFER, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, 0 },
   { KVR_BIND_INDEX_BUFFER, SVGA3D_SURFACE_BIND_INDEX_BUFFER, 0 },
   { KVR_BIND_CONSTANT_BUFFER, SVGA3D_SURFACE_BIND_CONSTANT_BUFFER, 0 },
   { KVR_BIND_SHADER_RESOURCE, SVGA3D_SURFACE_BIND_SHADER_RESOURCE, 0 },
   { KVR_BIND_STREAM_OUTPUT, SVGA3D_SURFACE_BIND_STREAM_OUTPUT, 0 },
   { KVR_BIND_RENDER_TARGET, SVGA3D_SURFACE_BIND_RENDER_TARGET, 0 },
   { KVR_BIND_DEPTH_STENCIL, SVGA3D_SURFACE_BIND_DEPTH_STENCIL, 0 },
   { KVR_BIND_TRANSFER_BUFFER, SVGA3D_SURFACE_TRANSFER_FROM_BUFFER, 0 },
   { KVR_BIND_UAVIEW, SVGA3D_SURFACE_BIND_UAVIEW, 0 },
   /* A logic-ops surface is also drawn into and sampled. */
   { KVR_BIND_LOGICOPS, SVGA3D_SURFACE_BIND_LOGICOPS,
     KVR_BIND_RENDER_TARGET | KVR_BIND_SHADER_RESOURCE },
};

/* Usage values, in the order the reverse conversion tries them. */
const FlagPair usagePairs[] = {
   { 1, SVGA3D_SURFACE_HINT_STATIC, 0 },
   { 2, SVGA3D_SURFACE_HINT_DYNAMIC, 0 },
   { 7, SVGA3D_SURFACE_STAGING_COPY, 0 },
   { 4, SVGA3D_SURFACE_HINT_INDIRECT_UPDATE, 0 },
};

/* Dimensions, in the order the reverse conversion tries them. */
const FlagPair dimensionPairs[] = {
   { KVR_DIMENSION_CUBE, SVGA3D_SURFACE_CUBEMAP, 0 },
   { KVR_DIMENSION_VOLUME, SVGA3D_SURFACE_VOLUME, 0 },
   { KVR_DIMENSION_1D, SVGA3D_SURFACE_1D, 0 },
};

const FlagPair miscPairs[] = {
   { KVR_MISC_AUTOGEN_MIPS, SVGA3D_SURFACE_AUTOGENMIPMAPS, 0 },
   { KVR_MISC_DECODE_RT, SVGA3D_SURFACE_VADECODE, 0 },
   { KVR_MISC_MULTISAMPLE, SVGA3D_SURFACE_MULTISAMPLE, 0 },
   /* A screen target comes back as a guest screen's two bits. */
   { KVR_MISC_SWB_SCREEN, SVGA3D_SURFACE_SCREENTARGET, KVR_MISC_SWB_WINDOW },
   { KVR_MISC_ALLOW_RAW_VIEWS, SVGA3D_SURFACE_BIND_RAW_VIEWS, 0 },
   { KVR_MISC_BUFFER_STRUCTURED, SVGA3D_SURFACE_BUFFER_STRUCTURED, 0 },
   { KVR_MISC_DRAWINDIRECT_ARGS, SVGA3D_SURFACE_DRAWINDIRECT_ARGS, 0 },
   { KVR_MISC_RESOURCE_CLAMP, SVGA3D_SURFACE_RESOURCE_CLAMP, 0 },
};

/* A bit word to SVGA3D flags: the flag of every pair whose bit is set. */
SVGA3dSurfaceAllFlags
BitsToSVGA(std::span<const FlagPair> pairs, uint32 word)
{
   SVGA3dSurfaceAllFlags flags = 0;
   for (const FlagPair &p : pairs) {
      if (word & p.word) {
         flags |= p.svga;
      }
   }
   return flags;
}

/* SVGA3D flags to a bit word: the bits of every pair whose flag is set. */
uint32
BitsFromSVGA(std::span<const FlagPair> pairs, SVGA3dSurfaceAllFlags flags)
{
   uint32 word = 0;
   for (const FlagPair &p : pairs) {
      if (flags & p.svga) {
         word |= p.word | p.also;
      }
   }
   return word;
}

/* An enumerated word to its flag, or none. */
SVGA3dSurfaceAllFlags
ValueToSVGA(std::span<const FlagPair> pairs, uint32 value)
{
   for (const FlagPair &p : pairs) {
      if (p.word == value) {
         return p.svga;
      }
   }
   return 0;
}

/* The value of the first pair whose flag is set, or fallback. */
uint32
ValueFromSVGA(std::span<const FlagPair> pairs, SVGA3dSurfaceAllFlags flags,
              uint32 fallback)
{
   for (const FlagPair &p : pairs) {
      if (flags & p.svga) {
         return p.word;
      }
   }
   return fallback;
}

/* A float point size to whole units, without overflow. */
uint32
PointSizeUnits(float size, bool roundUp)
{
   if (!(size > 0.0f)) {
      return 0;
   }
   if (roundUp && size != truncf(size)) {
      size += 1.0f;
   }
   return size >= 4294967296.0f ? 0xFFFFFFFFu : (uint32)size;
}

/* The formats 2D code draws. */
const uint32 softFormats[] = {
   SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3D_R5G6B5, SVGA3D_X1R5G5B5,
   SVGA3D_A1R5G5B5, SVGA3D_P8, SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8X8_UNORM,
   SVGA3D_R8G8B8A8_UNORM, SVGA3D_UYVY, SVGA3D_YUY2, SVGA3D_YV12,
};

/* Misc flags a soft surface may not have. */
constexpr uint16 SOFT_REFUSED_MISC = 0xF223;

} // namespace


/* Capabilities. */

void
KVRCaps_Intersect(const KVRRendererCaps *a, const KVRRendererCaps *b,
                  KVRRendererCaps *out)
{
   KVRRendererCaps r;
   memset(&r, 0, sizeof r);
   r.has3D = a->has3D && b->has3D;
   r.maxPointSize = std::min(a->maxPointSize, b->maxPointSize);
   r.maxTextureSize = std::min(a->maxTextureSize, b->maxTextureSize);
   r.maxVolumeExtent = std::min(a->maxVolumeExtent, b->maxVolumeExtent);
   r.maxAnisotropy = std::min(a->maxAnisotropy, b->maxAnisotropy);
   r.lineStipple = a->lineStipple && b->lineStipple;
   r.provokingVertex = a->provokingVertex && b->provokingVertex;
   r.maxConstantBuffers = std::min(a->maxConstantBuffers, b->maxConstantBuffers);
   r.sm41 = a->sm41 && b->sm41;
   r.sm5 = a->sm5 && b->sm5;
   r.multisample2x = a->multisample2x && b->multisample2x;
   r.multisample4x = a->multisample4x && b->multisample4x;
   r.msFullQuality = a->msFullQuality && b->msFullQuality;
   r.logicOps = a->logicOps && b->logicOps;
   r.logicBlendOps = a->logicBlendOps && b->logicBlendOps;
   r.maxForcedSampleCount = std::min(a->maxForcedSampleCount, b->maxForcedSampleCount);
   r.gl43 = a->gl43 && b->gl43;
   *out = r;
}


void
KVRCaps_ToSummary(SVGA3dCapsSummary *out, const KVRRendererCaps *caps,
                  Bool roundUpPointSize)
{
   SVGA3dCapsSummary s;
   memset(&s, 0, sizeof s);
   s.has3D = caps->has3D;
   s.baseLevel = SVGA3D_CAPS_LEVEL_DEVEL;
   s.maxPointSize = PointSizeUnits(caps->maxPointSize, roundUpPointSize);
   s.maxTextureSize = caps->maxTextureSize;
   s.maxVolumeExtent = caps->maxVolumeExtent;
   s.maxAnisotropy = caps->maxAnisotropy;
   s.lineStipple = caps->lineStipple;
   s.maxConstantBuffers = caps->maxConstantBuffers;
   s.provokingVertex = caps->provokingVertex;
   s.sm41 = caps->sm41;
   s.multisample2x = caps->multisample2x;
   s.multisample4x = caps->multisample4x;
   s.logicOps = caps->logicOps;
   s.msFullQuality = caps->msFullQuality;
   s.logicBlendOps = caps->logicBlendOps;
   s.maxForcedSampleCount = caps->maxForcedSampleCount;
   if (caps->sm5) {
      s.sm5Level = 9;
      s.sm5 = 1;
      s.multisample8x = 1;
      s.gl43 = caps->gl43;
   }
   memcpy(out, &s, sizeof s);
}


void
KVRCaps_ToDevCaps(SVGA3dDeviceCaps *out, const KVRRendererCaps *caps)
{
   SVGA3dCapsSummary summary;
   KVRCaps_ToSummary(&summary, caps, FALSE);
   SVGA3dCaps_FromRendererCaps(out, &summary);
}


void
KVRCaps_Log(const KVRRendererCaps *caps)
{
   static const uint32 decided[] = {
      SVGA3D_DEVCAP_3D, SVGA3D_DEVCAP_MAX_POINT_SIZE,
      SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, SVGA3D_DEVCAP_MAX_TEXTURE_HEIGHT,
      SVGA3D_DEVCAP_MAX_VOLUME_EXTENT, SVGA3D_DEVCAP_MAX_TEXTURE_REPEAT,
      SVGA3D_DEVCAP_MAX_TEXTURE_ASPECT_RATIO, SVGA3D_DEVCAP_MAX_TEXTURE_ANISOTROPY,
      SVGA3D_DEVCAP_SURFACEFMT_LUMINANCE8_ALPHA8, SVGA3D_DEVCAP_SURFACEFMT_ALPHA8,
      SVGA3D_DEVCAP_LINE_STIPPLE, SVGA3D_DEVCAP_DX_MAX_CONSTANT_BUFFERS,
      SVGA3D_DEVCAP_DX_PROVOKING_VERTEX, SVGA3D_DEVCAP_SM41,
      SVGA3D_DEVCAP_MULTISAMPLE_2X, SVGA3D_DEVCAP_MULTISAMPLE_4X,
      SVGA3D_DEVCAP_MS_FULL_QUALITY, SVGA3D_DEVCAP_LOGICOPS,
      SVGA3D_DEVCAP_LOGIC_BLENDOPS, SVGA3D_DEVCAP_SM5,
      SVGA3D_DEVCAP_MAX_FORCED_SAMPLE_COUNT, SVGA3D_DEVCAP_GL43,
   };
   SVGA3dDeviceCaps devCaps;
   KVRCaps_ToDevCaps(&devCaps, caps);
   BitVector *mask = BitVector_AllocOrPanic(SVGA3D_DEVCAP_COUNT);
   for (uint32 index : decided) {
      BitVector_Set(mask, index);
   }
   SVGA3dCaps_Log(&devCaps, mask, SVGA3D_CAPS_LOG_ALL);
   free(mask);
}


Bool
KVRCaps_HasUnmet(const KVRRendererCaps *want, const KVRRendererCaps *have)
{
   SVGA3dDeviceCaps w, h;
   KVRCaps_ToDevCaps(&w, want);
   KVRCaps_ToDevCaps(&h, have);
   return SVGA3dCaps_HasUnmet(&w, &h);
}


void
KVRCaps_LogDifferences(const KVRRendererCaps *want, const KVRRendererCaps *have)
{
   SVGA3dDeviceCaps w, h;
   KVRCaps_ToDevCaps(&w, want);
   KVRCaps_ToDevCaps(&h, have);
   SVGA3dCaps_LogDifferences(&w, &h);
}


/* Surface flags. */

SVGA3dSurfaceAllFlags
KVRSurfaceFlags_BindToSVGA(uint16 bindFlags)
{
   return BitsToSVGA(bindPairs, bindFlags);
}


SVGA3dSurfaceAllFlags
KVRSurfaceFlags_UsageToSVGA(uint32 usage)
{
   return ValueToSVGA(usagePairs, usage);
}


SVGA3dSurfaceAllFlags
KVRSurfaceFlags_DimensionToSVGA(uint32 dimension, uint32 format, SurfaceExtent size)
{
   (void)format;
   (void)size;
   return ValueToSVGA(dimensionPairs, dimension);
}


SVGA3dSurfaceAllFlags
KVRSurfaceFlags_MiscToSVGA(uint16 miscFlags)
{
   return BitsToSVGA(miscPairs, miscFlags);
}


uint16
KVRSurfaceFlags_BindFromSVGA(SVGA3dSurfaceAllFlags flags)
{
   return (uint16)BitsFromSVGA(bindPairs, flags);
}


uint32
KVRSurfaceFlags_UsageFromSVGA(SVGA3dSurfaceAllFlags flags)
{
   return ValueFromSVGA(usagePairs, flags, 0);
}


uint32
KVRSurfaceFlags_DimensionFromSVGA(SVGA3dSurfaceAllFlags flags, uint32 format,
                                  SurfaceExtent size)
{
   (void)size;
   if (format == SVGA3D_BUFFER) {
      return KVR_DIMENSION_BUFFER;
   }
   return ValueFromSVGA(dimensionPairs, flags, KVR_DIMENSION_2D);
}


uint16
KVRSurfaceFlags_MiscFromSVGA(SVGA3dSurfaceAllFlags flags)
{
   return (uint16)BitsFromSVGA(miscPairs, flags);
}


Bool
KVRRenderOps_CanSoftDefineSurface(uint32 dimension, uint16 miscFlags,
                                  uint32 format, uint32 numMipLevels,
                                  uint32 arraySize, SurfaceExtent size,
                                  uint32 multisampleCount, Bool lenient)
{
   if (lenient) {
      miscFlags &= ~KVR_MISC_DECODE_RT;
   }
   bool formatOk = std::find(std::begin(softFormats), std::end(softFormats),
                             format) != std::end(softFormats) ||
                   (lenient && format == SVGA3D_NV12);
   return formatOk && numMipLevels == 1 && size.width != 0 &&
          size.height != 0 && size.depth == 1 &&
          (lenient || multisampleCount == 1) &&
          dimension == KVR_DIMENSION_2D && (miscFlags & SOFT_REFUSED_MISC) == 0 &&
          arraySize == 1;
}


Bool
KVRRenderOps_CanSoftDefineSurfaceLenient(uint32 dimension, uint16 miscFlags,
                                         uint32 format, uint32 numMipLevels,
                                         uint32 arraySize, SurfaceExtent size,
                                         uint32 multisampleCount)
{
   return KVRRenderOps_CanSoftDefineSurface(dimension, miscFlags, format,
                                            numMipLevels, arraySize, size,
                                            multisampleCount, TRUE);
}


Bool
KVRRenderOps_CanSoftDefineSVGASurface(SVGA3dSurfaceAllFlags flags,
                                      uint32 format, uint32 numMipLevels,
                                      uint32 arraySize, SurfaceExtent size,
                                      uint32 multisampleCount)
{
   return KVRRenderOps_CanSoftDefineSurface(
      KVRSurfaceFlags_DimensionFromSVGA(flags, format, size),
      KVRSurfaceFlags_MiscFromSVGA(flags), format, numMipLevels, arraySize,
      size, multisampleCount, FALSE);
}
