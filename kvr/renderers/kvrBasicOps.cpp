/*
 * kvrBasicOps.cpp --
 *
 *    The software renderer: one image in process memory per surface, the
 *    soft operations bound to this table for most 2D slots, and its own
 *    surface definition, mapping, copy, stretch, raster-operation blit and
 *    alpha blend.
 *
 *    A surface's geometry lives in the render-operations core's record;
 *    here is only where its storage is and whether the caller owns it.
 */

#include <string.h>

#include <algorithm>

#include "dynarray.h"
#include "kvrBasicOps.h"
#include "kvrMemMgr.h"
#include "kvrRendererCaps.h"
#include "panic.h"
#include "raster.h"
#include "sDraw.h"
#include "svga3dConvert.h"
#include "vm_assert.h"

#define LOGPFX "KVRBasicOps: "

namespace {

struct KVRBasicOpsSurface {
   uint8 external;  /* the storage is the caller's */
   uint8 *data;     /* the surface's one image */
};
static_assert(sizeof(KVRBasicOpsSurface) == 16, "a slot is 16 bytes");

struct KVRBasicOpsState {
   uint8 powered;
   SlotArray surfaces; /* indexed by surface id; the bit says storage is held */
};

KVRBasicOpsState state;

const uint32 MAX_TEXTURE_SIZE = 32768;


KVRBasicOpsSurface &
Storage(KVRSurfaceID sid)
{
   VERIFY(sid < DynArray_Count(&state.surfaces.array) &&
          BitVector_Test(state.surfaces.used, sid));
   return *static_cast<KVRBasicOpsSurface *>(
      DynArray_AddressOf(&state.surfaces.array, sid));
}


SurfaceExtent
LevelExtent(const KVRSurfaceRecord *s, uint32 mipmap)
{
   return KVRRenderOps_MipExtent(s, mipmap);
}


/* A 32-bit image of the whole surface, rows packed at its width. */
struct Plane {
   uint8 *data;
   uint32 pitch;
   const KVRSurfaceRecord *record;
};

Plane
PlaneOf(KVRSurfaceID sid)
{
   const KVRSurfaceRecord *s = KVRRenderOps_GetSurface(sid);
   return Plane{ Storage(sid).data, s->width * 4, s };
}


/* A rectangle's extent as a box size: not positive is 0, at most 2^31 - 1. */
uint32
Extent(int32 from, int32 to)
{
   int64 size = (int64)to - from;
   return (uint32)std::clamp<int64>(size, 0, 0x7FFFFFFF);
}


SurfaceBox
RectToBox(const Rect *r)
{
   return SurfaceBox{ (uint32)r->left, (uint32)r->top, 0,
                      Extent(r->left, r->right), Extent(r->top, r->bottom), 1 };
}


Rect
BoxToRect(const SurfaceBox *b)
{
   Rect r;
   Rect_SetXYWH(&r, (int32)b->x, (int32)b->y, b->w, b->h);
   return r;
}


/* Slots of the table. */

Bool
KVRBasicOps_Start(KVRRendererCaps *caps)
{
   VERIFY(caps != NULL);
   memset(&state, 0, sizeof state);
   VERIFY(SlotArray_Init(&state.surfaces, 4, sizeof(KVRBasicOpsSurface)));
   memset(state.surfaces.array.buf.data, 0, 4 * sizeof(KVRBasicOpsSurface));
   state.powered = 1;

   memset(caps, 0, sizeof *caps);
   caps->maxTextureSize = MAX_TEXTURE_SIZE;

   KVRMemMgr_SetPoolReserved(KVRMEMPOOL_KVRBASICOPS, TRUE);
   return TRUE;
}


void
KVRBasicOps_Stop(void)
{
   SlotArray_Destroy(&state.surfaces);
   KVRMemMgr_SetPoolReserved(KVRMEMPOOL_KVRBASICOPS, FALSE);
   state.powered = 0;
}


Bool
KVRBasicOps_QueryFeature(uint32 feature)
{
   if (feature > KVR_FEATURE_MAX) {
      NOT_REACHED();
   }
   /* Mappings are plain pointers, so several may be open at once. */
   return feature == KVR_FEATURE_MULTI_MAP || feature == 2;
}


void
KVRBasicOps_Annotate(const char *text)
{
   UNUSED_PARAM(text);
}


uint64
KVRBasicOps_InsertFence(void)
{
   return 1;
}


void
KVRBasicOps_WaitFence(uint64 fence)
{
   UNUSED_PARAM(fence);
}


Bool
KVRBasicOps_PollFence(uint64 fence)
{
   UNUSED_PARAM(fence);
   return TRUE;
}


Bool
KVRBasicOps_DefineSurface(uint32 sid, uint16 bindFlags, uint32 usage, uint32 dimension,
                   uint16 miscFlags, uint32 kind, uint32 format,
                   uint32 numMipLevels, uint32 multisampleCount,
                   uint32 multisamplePattern, uint32 qualityLevel,
                   SurfaceExtent size, uint32 arraySize,
                   uint32 bufferByteStride, void *backing)
{
   UNUSED_PARAM(bindFlags);
   UNUSED_PARAM(usage);
   UNUSED_PARAM(dimension);
   UNUSED_PARAM(miscFlags);
   UNUSED_PARAM(numMipLevels);
   UNUSED_PARAM(multisampleCount);
   UNUSED_PARAM(multisamplePattern);
   UNUSED_PARAM(qualityLevel);
   UNUSED_PARAM(arraySize);
   UNUSED_PARAM(bufferByteStride);

   uint32 count = DynArray_Count(&state.surfaces.array);
   if (sid >= count) {
      if (!SlotArray_SetCount(&state.surfaces, sid + 1)) {
         Panic(LOGPFX "Unable to expand surface array.\n");
      }
      memset(DynArray_AddressOf(&state.surfaces.array, count), 0,
             (uint64)(sid + 1 - count) * sizeof(KVRBasicOpsSurface));
   }
   SlotArray_SetUsed(&state.surfaces, sid, TRUE);

   uint32 bytes = SVGA3dSurface_SurfaceSize(format, &size, 1, 1, 1, 0);
   KVRBasicOpsSurface &surface = Storage(sid);
   if (backing != NULL) {
      surface.data = static_cast<uint8 *>(backing);
      surface.external = 1;
   } else {
      /*
       * A saturated size does not fit in memory; callers with sizes from
       * outside check them against the maximum texture size first.
       */
      if (bytes == SVGA3D_SIZE_SATURATED) {
         Panic(LOGPFX "Surface %u of %ux%ux%u (format %u) is too large.\n",
               sid, size.width, size.height, size.depth, format);
      }
      /* Zeroed, so that no owner can ever show stale heap contents. */
      surface.data = static_cast<uint8 *>(
         KVRMemMgr_SafeCalloc(KVRBasicOps_KindPool(kind), 1, bytes));
      surface.external = 0;
   }
   return TRUE;
}


void
KVRBasicOps_DestroySurface(uint32 sid)
{
   KVRBasicOpsSurface &surface = Storage(sid);

   if (!surface.external) {
      KVRMemMgr_Free(KVRBasicOps_KindPool(KVRRenderOps_GetSurface(sid)->kind),
                     surface.data);
   }
   surface.data = NULL;
   surface.external = 0;
   SlotArray_SetUsed(&state.surfaces, sid, FALSE);
}


Bool
KVRBasicOps_MapSurface(const SurfaceImageRef *ref, const SurfaceBox *box, uint32 flags,
                KVRSurfaceMapping *mapping)
{
   const KVRSurfaceRecord *s = KVRRenderOps_GetSurface(ref->sid);
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(s->format);
   SurfaceExtent level = LevelExtent(s, ref->mipmap);
   uint8 *data = Storage(ref->sid).data;

   /* A box outside the level would point past the storage. */
   VERIFY(SVGA3dUtil_BoxFits(box, &level));

   mapping->ref = *ref;
   mapping->box = *box;
   mapping->flags = flags;
   SDrawImage &image = mapping->image;
   image.format = s->format;
   image.width = level.width;
   image.height = level.height;
   image.depth = level.depth;
   image.rowPitch = SVGA3dSurface_MinPitch(desc, &level);
   SVGA3dSurface_FillSlicePitch(&image);
   image.data = data;
   if (desc->blockWidth == 1 && desc->blockHeight == 1) {
      image.width = box->w;
      image.height = box->h;
      image.depth = box->d;
      image.data = data + (uint64)box->y * image.rowPitch +
                   (uint64)box->z * image.slicePitch +
                   (uint64)box->x * desc->bytesPerBlock;
   }
   return TRUE;
}


void
KVRBasicOps_UnmapSurface(KVRSurfaceMapping *mapping)
{
   mapping->image.data = NULL;
}


Bool
KVRBasicOps_SurfaceCopy(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                 const SurfaceCopyBox *box)
{
   SDrawImage srcImage, dstImage;

   KVRBasicOps_SurfaceImage(src->sid, src->face, src->mipmap, &srcImage);
   KVRBasicOps_SurfaceImage(dst->sid, dst->face, dst->mipmap, &dstImage);
   SVGA3dSurface_CopyBoxConvert(&srcImage, &dstImage, box);
   return TRUE;
}


void
KVRBasicOps_BasicStretchBlt(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                const Rect *srcRect, const Rect *dstRect, uint32 filter)
{
   SurfaceBox srcBox = RectToBox(srcRect);
   SurfaceBox dstBox = RectToBox(dstRect);
   KVRBasicOps_StretchBlt(src->sid, dst, &srcBox, &dstBox, filter, dstRect);
}


void
KVRBasicOps_WindowScaleBlt(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                    const SurfaceBox *srcBox, const SurfaceBox *dstBox,
                    const Rect *clip)
{
   KVRBasicOps_StretchBlt(src->sid, dst, srcBox, dstBox, 1, clip);
}


void
KVRBasicOps_BasicBitBlt(const SurfaceImageRef *src, const SurfaceImageRef *dst, uint16 rop,
            const SurfaceCopyBox *box)
{
   uint32 code;
   switch (rop) {
   case 3:
      code = RASTER_ROP_AND;
      break;
   case 5:
      code = RASTER_ROP_XOR;
      break;
   default:
      NOT_REACHED();
   }
   Plane s = PlaneOf(src->sid);
   Plane d = PlaneOf(dst->sid);
   Raster_RopCopyRect(d.data, d.pitch, s.data, s.pitch, 4, box->srcx, box->srcy,
                      code, box->x, box->y, box->w, box->h);
}


void
KVRBasicOps_BasicAlphaBlend(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                const SurfaceBox *srcBox, const SurfaceBox *dstBox)
{
   Plane s = PlaneOf(src->sid);
   Plane d = PlaneOf(dst->sid);
   SDraw_AlphaBlendRect(d.data, dstBox->x, dstBox->y, d.pitch, s.data,
                        srcBox->x, srcBox->y, s.pitch, dstBox->w, dstBox->h);
}


/* The soft operations, bound to this table. */

void
KVRBasicOps_ZeroSurface(uint32 sid)
{
   KVRRenderOps_SoftZeroSurface(&KVRBasicOpsTable, sid);
}

void
KVRBasicOps_WriteZeroSurface(uint32 sid)
{
   KVRRenderOps_SoftWriteZeroSurface(&KVRBasicOpsTable, sid);
}

void
KVRBasicOps_FillSurfaceOnes(const SurfaceImageRef *image)
{
   KVRRenderOps_SoftFillSurfaceOnes(&KVRBasicOpsTable, image);
}

void
KVRBasicOps_PalletBlt(const SurfaceImageRef *src, const SurfaceImageRef *palette,
               const SurfaceImageRef *dst, const SurfaceCopyRect *rect)
{
   KVRRenderOps_SoftPalletBlt(&KVRBasicOpsTable, src, palette, dst, rect);
}

void
KVRBasicOps_BasicColorFill(const SurfaceImageRef *image, uint32 colour,
               const SurfaceRect *rect)
{
   KVRRenderOps_SoftColorFill(&KVRBasicOpsTable, image, colour, rect);
}

void
KVRBasicOps_ApplyColorKey(const SurfaceImageRef *dst, const SurfaceImageRef *keyImage,
                   const SurfaceImageRef *src, uint32 key,
                   const uint32 srcPoint[2], const Rect *rect)
{
   KVRRenderOps_SoftApplyColorKey(&KVRBasicOpsTable, dst, keyImage, src, key,
                                  srcPoint, rect);
}

void
KVRBasicOps_ChangeMapBltToBGRX(KVRSurfaceID reference, KVRSurfaceID src,
                        Region *changed, const int32 *kind, void *out,
                        uint32 capacity, uint32 *outLength, uint8 *bgrx,
                        uint32 unused, uint32 bgrxPitch)
{
   KVRRenderOps_SoftChangeMapBltToBGRX(&KVRBasicOpsTable, reference, src,
                                       changed, kind, out, capacity, outLength,
                                       bgrx, unused, bgrxPitch);
}


void
KVRBasicOps_IntraSurfaceCopy(const SurfaceImageRef *image, const SurfaceCopyBox *box)
{
   KVRRenderOps_SoftIntraSurfaceCopy(&KVRBasicOpsTable, image, box);
}


void
KVRBasicOps_SurfaceUpload(const SDrawImage *src, const SurfaceImageRef *dst,
                   uint32 flags, const SurfaceCopyBox *box)
{
   KVRRenderOps_SoftSurfaceUpload(&KVRBasicOpsTable, src, dst, flags, box);
}


void
KVRBasicOps_SurfaceDownload(const SurfaceImageRef *src, const SDrawImage *dst,
                     const SurfaceCopyBox *box)
{
   KVRRenderOps_SoftSurfaceDownload(&KVRBasicOpsTable, src, dst, box);
}


KVRRenderOps
MakeTable(void)
{
   KVRRenderOps t = {};
   t.startRenderer = KVRBasicOps_Start;
   t.stopRenderer = KVRBasicOps_Stop;
   t.queryFeature = KVRBasicOps_QueryFeature;
   t.annotate = KVRBasicOps_Annotate;
   t.insertFence = KVRBasicOps_InsertFence;
   t.waitFence = KVRBasicOps_WaitFence;
   t.pollFence = KVRBasicOps_PollFence;
   t.defineSurface = KVRBasicOps_DefineSurface;
   t.destroySurface = KVRBasicOps_DestroySurface;
   t.zeroSurface = KVRBasicOps_ZeroSurface;
   t.writeZeroSurface = KVRBasicOps_WriteZeroSurface;
   t.fillSurfaceOnes = KVRBasicOps_FillSurfaceOnes;
   t.surfaceCopy = KVRBasicOps_SurfaceCopy;
   t.intraSurfaceCopy = KVRBasicOps_IntraSurfaceCopy;
   t.basicStretchBlt = KVRBasicOps_BasicStretchBlt;
   t.windowScaleBlt = KVRBasicOps_WindowScaleBlt;
   t.palletBlt = KVRBasicOps_PalletBlt;
   t.basicBitBlt = KVRBasicOps_BasicBitBlt;
   t.basicColorFill = KVRBasicOps_BasicColorFill;
   t.basicAlphaBlend = KVRBasicOps_BasicAlphaBlend;
   t.applyColorKey = KVRBasicOps_ApplyColorKey;
   t.changeMapBltToBGRX = KVRBasicOps_ChangeMapBltToBGRX;
   t.surfaceUpload = KVRBasicOps_SurfaceUpload;
   t.surfaceDownload = KVRBasicOps_SurfaceDownload;
   t.mapSurface = KVRBasicOps_MapSurface;
   t.unmapSurface = KVRBasicOps_UnmapSurface;
   return t;
}

} // namespace


const KVRRenderOps KVRBasicOpsTable = MakeTable();


uint32
KVRBasicOps_KindPool(uint32 kind)
{
   switch (kind) {
   case 0:
      return KVRMEMPOOL_HOSTEDSURFACE;
   case 1: case 2: case 3: case 6: case 11: case 12: case 13:
      return KVRMEMPOOL_KVRBASICOPS;
   case 4:
      return KVRMEMPOOL_SVGAVO;
   case 5:
      return KVRMEMPOOL_SVGASCREEN;
   case 7:
      return KVRMEMPOOL_VGASCREEN;
   case 8:
      return KVRMEMPOOL_SWBSCREENCOMP;
   case 9:
      return KVRMEMPOOL_SWBWINCOMP;
   case 10:
      return KVRMEMPOOL_SWBSCREENTEMP;
   default:
      NOT_REACHED();
   }
}


void
KVRBasicOps_SurfaceImage(KVRSurfaceID sid, uint32 face, uint32 mipmap,
                         SDrawImage *out)
{
   const KVRSurfaceRecord *s = KVRRenderOps_GetSurface(sid);
   SurfaceExtent level = LevelExtent(s, mipmap);

   /*
    * Only level 0 of face 0 is stored; other levels and faces address
    * that one image, which is at least as large as any of them.
    */
   UNUSED_PARAM(face);
   out->format = s->format;
   out->width = level.width;
   out->height = level.height;
   out->depth = level.depth;
   out->rowPitch = SVGA3dSurface_MinPitch(SVGA3dSurface_GetDesc(s->format),
                                          &level);
   SVGA3dSurface_FillSlicePitch(out);
   out->data = Storage(sid).data;
}


void
KVRBasicOps_StretchBlt(KVRSurfaceID src, const SurfaceImageRef *dst,
                       const SurfaceBox *srcBox, const SurfaceBox *dstBox,
                       uint32 filter, const Rect *clip)
{
   Plane s = PlaneOf(src);
   Plane d = PlaneOf(dst->sid);
   Rect srcRect = BoxToRect(srcBox);
   Rect dstRect = BoxToRect(dstBox);
   Rect clipped;

   if (!Rect_Intersect(&clipped, clip, &dstRect)) {
      return;
   }
   Raster_ScaleRect(d.data, d.pitch, &dstRect, &clipped, s.data, s.pitch,
                    &srcRect, filter != 0);

   uint32 dstFlags = SVGA3dSurface_GetDesc(d.record->format)->blockFlags;
   uint32 srcFlags = SVGA3dSurface_GetDesc(s.record->format)->blockFlags;
   if ((dstFlags & SVGA3D_BLOCK_ALPHA) && !(srcFlags & SVGA3D_BLOCK_ALPHA)) {
      /* A copy from an opaque format stays opaque. */
      Raster_SetAlphaRect(d.data, d.pitch, 255, (uint32)clipped.left,
                          (uint32)clipped.top, Extent(clipped.left, clipped.right),
                          Extent(clipped.top, clipped.bottom));
   }
}
