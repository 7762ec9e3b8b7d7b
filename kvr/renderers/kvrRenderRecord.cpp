/*
 * kvrRenderRecord.cpp --
 *
 *    The recording renderer: a render-operations table that is live in
 *    front of the installed renderer while recording. Each slot writes the
 *    operation through the encoder and performs it on the renderer's own
 *    table, the render-operations core's shadow.
 */

#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <vector>

#include "kvr.h"
#include "kvrRenderRecordInt.h"
#include "log.h"
#include "svga3dConvert.h"
#include "svgaCmdUtil.h"
#include "util.h"
#include "vm_assert.h"

// Implements the slots behind KVRRenderRecordOps, which encode operations into the one writer held
// in kvrRenderRecordState and forward them to the table R() returns. Operations on existing
// objects are mostly encoded before they are performed, while those that yield an id, a result or
// a refusal run on the renderer first so that the record can hold the outcome. Slots that need a
// surface's format or mip count look the surface up first; if it is undefined they drop the record
// but still forward the call. The same state keeps the fence counter, the query types needed to
// size results, and the current and requested recording states. The request functions at the end
// store the wanted state and schedule deferred work; they do not switch the state themselves.
KVRRenderRecordState kvrRenderRecordState;


void
KVRRenderRecordNotImplemented(void)
{
   NOT_IMPLEMENTED();
}

namespace {

// Gives every slot the same writer, so records enter the stream in the order in which the slots
// write them.
KVRRecordOpsWriter *
W()
{
   return &kvrRenderRecordState.writer;
}

/* The installed renderer's own table. */
const KVRRenderOps &
R()
{
   // The table is reached by reference on each call and not cached. Going through the live table
   // instead would lead back into these slots while the recorder is in front.
   return kvrRenderOpsState.dispatch.shadow;
}

// Throttle counter shared by all slots that report through Defined, so repeated messages from one
// slot count towards the throttling of another.
uint32 undefinedSurfaceCount;

uint32
MipLevels(uint32 sid)
{
   // The lookup result is dereferenced without a test, so the surface must be defined. Callers run
   // Defined on the sid first and come here, directly or through SubResource, only if it
   // succeeded.
   return KVRRenderOps_GetSurface(sid)->numMipLevels;
}

/*
 * Whether every surface an operation names is defined. An operation on
 * an undefined surface is not recorded: the renderer's own checks refuse
 * it when it is passed on.
 */
bool
Defined(const char *slot, std::initializer_list<uint32> sids)
{
   // Stops at the first undefined id, so an operation whose source and destination are both
   // undefined gives one message, naming the source when that is listed first.
   for (uint32 sid : sids) {
      if (KVRRenderOps_FindSurface(sid) == NULL) {
         Log_InfoThrottled(&undefinedSurfaceCount, "KVRRenderRecord: %s: surface %u is not "
                           "defined; the operation is not recorded.\n", slot, sid);
         return false;
      }
   }
   // An empty list would also give TRUE, as there is nothing to refuse.
   return true;
}

uint32
SubResource(const SurfaceImageRef *ref)
{
   // Numbers the images face by face, with all mip levels of a face together. With 10 mip levels,
   // face 2 and mipmap 3 give 2 * 10 + 3 = 23. The surface must be defined, because MipLevels
   // looks it up unchecked.
   return ref->face * MipLevels(ref->sid) + ref->mipmap;
}

/* Panics of the slots a recorder never fills with work of its own. */
Bool
RecStartRenderer(KVRRendererCaps *)
{
   NOT_IMPLEMENTED();
}

void
RecStopRenderer()
{
   NOT_IMPLEMENTED();
}

// Fills the six reserved slots, so that a stray call stops here instead of jumping through the
// null pointer the table would otherwise hold.
void
RecReserved()
{
   NOT_IMPLEMENTED();
}

Bool
RecQueryFeature(uint32 feature)
{
   // The renderer is asked for the withheld features too, but its answer to those is dropped.
   // Queries leave nothing in the record.
   Bool answer = R().queryFeature(feature);
   /* The recorder keeps features 3 and 4 from its callers. */
   return feature == 3 || feature == 4 ? FALSE : answer;
}

void
RecAnnotate(const char *text)
{
   KVRRecordOps_Annotate(W(), text);
   R().annotate(text);
}

// Callers receive the address of a heap KVRRecordFence, cast to uint64, in place of the renderer's
// own handle. The block ties that handle to the sequence number by which the records name the
// fence. It is freed by RecWaitFence, or by the RecPollFence call that finds the fence done, so a
// fence that is neither waited on nor polled to completion keeps its block.
uint64
RecInsertFence()
{
   auto *fence = static_cast<KVRRecordFence *>(Util_MallocOrPanic(sizeof(KVRRecordFence)));
   fence->handle = R().insertFence();
   // The fence takes the old value and the counter moves on: with the counter at 5, this fence is
   // 5 and the next one is 6.
   fence->sequence = kvrRenderRecordState.fenceSequence++;
   KVRRecordOps_FenceInsert(W(), fence->sequence);
   return (uint64)(uintptr_t)fence;
}

void
RecWaitFence(uint64 handle)
{
   // The handle must be one that RecInsertFence returned and that has not been retired yet, since
   // it is turned straight back into a pointer. A raw renderer handle would be read as an address.
   auto *fence = reinterpret_cast<KVRRecordFence *>((uintptr_t)handle);
   R().waitFence(fence->handle);
   // Written after the wait returns, so the record marks the point in the stream at which the
   // fence was known to be done.
   KVRRecordOps_FenceDone(W(), fence->sequence);
   // The handle is dead from here on; it must not be waited on or polled again.
   free(fence);
}

Bool
RecPollFence(uint64 handle)
{
   auto *fence = reinterpret_cast<KVRRecordFence *>((uintptr_t)handle);
   Bool done = R().pollFence(fence->handle);
   // An unfinished poll writes nothing and keeps the block, so the caller may poll again. The
   // first poll that succeeds records completion and frees the block, which also ends the life of
   // the handle.
   if (done) {
      KVRRecordOps_FenceDone(W(), fence->sequence);
      free(fence);
   }
   return done;
}

// The kind and backing arguments go to the renderer but are not part of the record. The backing
// pointer is an address in this process and would mean nothing when the stream is read later.
Bool
RecDefineSurface(uint32 sid, uint16 bindFlags, uint32 usage, uint32 dimension,
                 uint16 miscFlags, uint32 kind, uint32 format,
                 uint32 numMipLevels, uint32 multisampleCount,
                 uint32 multisamplePattern, uint32 qualityLevel,
                 SurfaceExtent size, uint32 arraySize, uint32 bufferByteStride,
                 void *backing)
{
   /* A surface the renderer refuses is not defined: its id is free again. */
   if (!R().defineSurface(sid, bindFlags, usage, dimension, miscFlags, kind,
                          format, numMipLevels, multisampleCount,
                          multisamplePattern, qualityLevel, size, arraySize,
                          bufferByteStride, backing)) {
      return FALSE;
   }
   KVRRecordOps_DefineSurface(W(), sid, bindFlags, usage, dimension, miscFlags,
                              format, numMipLevels, multisampleCount,
                              multisamplePattern, qualityLevel, size, arraySize,
                              bufferByteStride);
   return TRUE;
}

void
RecDestroySurface(uint32 sid)
{
   KVRRecordOps_DestroySurface(W(), sid);
   R().destroySurface(sid);
}

void
RecZeroSurface(uint32 sid)
{
   KVRRecordOps_ZeroSurface(W(), sid);
   R().zeroSurface(sid);
}

void
RecWriteZeroSurface(uint32 sid)
{
   KVRRecordOps_WriteZeroSurface(W(), sid);
   R().writeZeroSurface(sid);
}

/* No part of the system fills with ones: neither recorded nor performed. */
void
RecFillSurfaceOnes(const SurfaceImageRef *)
{
}

Bool
RecSurfaceCopy(const SurfaceImageRef *src, const SurfaceImageRef *dst,
               const SurfaceCopyBox *box)
{
   // The record is written before the outcome is known, so a copy the renderer turns down is in
   // the stream as well. The returned Bool is the renderer's and is not recorded.
   KVRRecordOps_SurfaceCopy(W(), src, dst, box);
   return R().surfaceCopy(src, dst, box);
}

Bool
RecReferenceSurfaceCopy(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                        const SurfaceCopyBox *box)
{
   // Uses the same record as RecSurfaceCopy, so the stream does not tell the two apart; they
   // differ just in the renderer slot that performs them.
   KVRRecordOps_SurfaceCopy(W(), src, dst, box);
   return R().referenceSurfaceCopy(src, dst, box);
}

void
RecIntraSurfaceCopy(const SurfaceImageRef *image, const SurfaceCopyBox *box)
{
   // A copy within one image is written as an ordinary surface copy that names the same image as
   // source and destination.
   KVRRecordOps_SurfaceCopy(W(), image, image, box);
   R().intraSurfaceCopy(image, box);
}

void
RecBasicStretchBlt(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                   const Rect *srcRect, const Rect *dstRect, uint32 filter)
{
   KVRRecordOps_BasicStretchBlt(W(), src, dst, srcRect, dstRect, filter);
   R().basicStretchBlt(src, dst, srcRect, dstRect, filter);
}

void
RecSurfaceStretchBlt(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                     const SurfaceBox *srcBox, const SurfaceBox *dstBox,
                     uint32 mode)
{
   KVRRecordOps_SurfaceStretchBlt(W(), src, dst, srcBox, dstBox, mode);
   R().surfaceStretchBlt(src, dst, srcBox, dstBox, mode);
}

void
RecWindowScaleBlt(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                  const SurfaceBox *srcBox, const SurfaceBox *dstBox,
                  const Rect *clip)
{
   KVRRecordOps_WindowScaleBlt(W(), src, dst, srcBox, dstBox, clip);
   R().windowScaleBlt(src, dst, srcBox, dstBox, clip);
}

void
RecPalletBlt(const SurfaceImageRef *src, const SurfaceImageRef *palette,
             const SurfaceImageRef *dst, const SurfaceCopyRect *rect)
{
   KVRRecordOps_PalletBlt(W(), src, palette, dst, rect);
   R().palletBlt(src, palette, dst, rect);
}

void
RecBasicBitBlt(const SurfaceImageRef *src, const SurfaceImageRef *dst,
               uint16 rop, const SurfaceCopyBox *box)
{
   KVRRecordOps_BasicBitBlt(W(), src, dst, rop, box);
   R().basicBitBlt(src, dst, rop, box);
}

void
RecBasicColorFill(const SurfaceImageRef *image, uint32 colour,
                  const SurfaceRect *rect)
{
   KVRRecordOps_BasicColorFill(W(), image, colour, rect);
   R().basicColorFill(image, colour, rect);
}

void
RecBasicAlphaBlend(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                   const SurfaceBox *srcBox, const SurfaceBox *dstBox)
{
   KVRRecordOps_BasicAlphaBlend(W(), src, dst, srcBox, dstBox);
   R().basicAlphaBlend(src, dst, srcBox, dstBox);
}

void
RecApplyColorKey(const SurfaceImageRef *dst, const SurfaceImageRef *keyImage,
                 const SurfaceImageRef *src, uint32 key,
                 const uint32 srcPoint[2], const Rect *rect)
{
   KVRRecordOps_ApplyColorKey(W(), dst, keyImage, src, key, srcPoint, rect);
   R().applyColorKey(dst, keyImage, src, key, srcPoint, rect);
}

void
RecChangeMapBltToBGRX(KVRSurfaceID reference, KVRSurfaceID src,
                      Region *changed, const int32 *kind, void *out,
                      uint32 capacity, uint32 *outLength, uint8 *bgrx,
                      uint32 unused, uint32 bgrxPitch)
{
   Rect bounds;
   // The record holds the bounding box of the changed region and not its separate rectangles: two
   // rectangles spanning 0 to 10 and 90 to 100 in x are recorded as one spanning 0 to 100. The
   // bounds are taken before the renderer runs, because it receives the region through a non-const
   // pointer and may alter it.
   Region_GetBounds(changed, &bounds);
   // The input ids, the kind, the capacity and the pitch are recorded; the output buffers and the
   // length are not, as they have no contents to report at this point.
   KVRRecordOps_ChangeMapBltToBGRX(W(), reference, src, &bounds, *kind,
                                   capacity, bgrxPitch);
   R().changeMapBltToBGRX(reference, src, changed, kind, out, capacity,
                          outLength, bgrx, unused, bgrxPitch);
}

void
RecSurfaceUpload(const SDrawImage *src, const SurfaceImageRef *dst,
                 uint32 flags, const SurfaceCopyBox *box)
{
   // The encoder needs the format and misc flags of the destination, which come from the surface
   // record, so the lookup result is kept here rather than testing with Defined alone.
   if (const KVRSurfaceRecord *s = KVRRenderOps_FindSurface(dst->sid); s != NULL) {
      KVRRecordOps_SurfaceUpload(W(), src, dst, flags, box, s->format, s->miscFlags);
   } else {
      // Called for its log message; the lookup above has already failed, so the result is not
      // needed.
      Defined("surfaceUpload", { dst->sid });
   }
   // The upload is forwarded in both cases, which leaves it to the renderer to deal with an
   // undefined destination.
   R().surfaceUpload(src, dst, flags, box);
}

/*
 * Performed by the generic download over this table, so the record is
 * the read mapping it makes.
 */
void
RecSurfaceDownload(const SurfaceImageRef *src, const SDrawImage *dst,
                   const SurfaceCopyBox *box)
{
   // The generic code is handed this table, so its map and unmap calls arrive at RecMapSurface and
   // RecUnmapSurface, and the latter writes the read record. Handing it the renderer's table would
   // download the same pixels but leave no trace in the stream. The renderer's own surfaceDownload
   // slot is not used.
   KVRRenderOps_SoftSurfaceDownload(&KVRRenderRecordOps, src, dst, box);
}

void
RecSurfaceUploadSamples(const SDrawImage *images, uint32 count,
                        const SurfaceImageRef *dst)
{
   if (Defined("surfaceUploadSamples", { dst->sid })) {
      // GetSurface is dereferenced directly here and relies on the Defined check just made.
      KVRRecordOps_SurfaceUploadSamples(W(), images, count, dst,
                                        KVRRenderOps_GetSurface(dst->sid)->format);
   }
   R().surfaceUploadSamples(images, count, dst);
}

void
RecSurfaceDownloadSamples(const SurfaceImageRef *src, const SDrawImage *images,
                          uint32 count)
{
   R().surfaceDownloadSamples(src, images, count);
   // Names the source image but not the destination images, whose contents are the caller's. The
   // record follows the download itself.
   KVRRecordOps_SurfaceDownloadSamples(W(), src);
}

// Mapping writes no record. What was done with the memory is known only when it is given back, so
// RecUnmapSurface does the recording for both reads and writes.
Bool
RecMapSurface(const SurfaceImageRef *image, const SurfaceBox *box,
              uint32 flags, KVRSurfaceMapping *out)
{
   const KVRSurfaceRecord *s = KVRRenderOps_FindSurface(image->sid);
   if (s != NULL && (s->miscFlags & KVR_MAP_SECONDARY)) {
      flags &= ~KVR_MAP_SECONDARY;
   }
   return R().mapSurface(image, box, flags, out);
}

/*
 * The written box packed at the image origin of a zeroed image: the whole
 * level for planar formats, else w x H x d of the box, H the level's
 * height when the box spans more than one block in depth.
 */
void
RecordWrittenMapping(const KVRSurfaceMapping *m)
{
   // The mapping stores just the surface id, so format and level size are looked up again at unmap
   // time.
   const KVRSurfaceRecord *s = KVRRenderOps_FindSurface(m->ref.sid);
   if (s == NULL) {
      // Logs the drop. RecUnmapSurface still forwards the unmap afterwards, so the renderer's
      // mapping is released although nothing was recorded.
      Defined("unmapSurface", { m->ref.sid });
      return;
   }
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(s->format);
   const SurfaceExtent level = KVRRenderOps_MipExtent(s, m->ref.mipmap);
   SurfaceExtent extent;
   // For planar formats the image takes the size of the whole level, while the copy below still
   // covers just the mapped box; whatever lies outside the box stays zero.
   if (desc->blockFlags & 0x80) {
      extent = level;
   } else {
      // Rounds up to whole blocks. With a block depth of 4, a box 4 deep is one block and a box 5
      // deep is two; with a block depth of 1, the count equals the depth.
      const uint32 blocksDeep = (m->box.d + desc->blockDepth - 1) / desc->blockDepth;
      // A box of 8 x 4 x 1 in a level 64 high is packed as 8 x 4 x 1. The same box with depth 3
      // and block depth 1 becomes 8 x 64 x 3, so its slices lie a full level height apart and the
      // rows below the box are zero.
      extent = { m->box.w, blocksDeep == 1 ? m->box.h : level.height, m->box.d };
   }
   SDrawImage packed = {};
   packed.format = s->format;
   packed.width = extent.width;
   packed.height = extent.height;
   packed.depth = extent.depth;
   // The smallest pitch for the packed width, so the padding that the mapped image may have
   // between rows is not carried into the record.
   packed.rowPitch = SVGA3dSurface_MinPitch(desc, &extent);
   // Works from the image alone, so the format, the size and rowPitch have to be set before this
   // call.
   SVGA3dSurface_FillSlicePitch(&packed);
   const uint32 size = SVGA3dSurface_ImageSize(desc, &extent, packed.rowPitch);
   // The vector starts out zeroed. Bytes that the copy does not reach are therefore zero in the
   // stream and not leftover heap contents.
   std::vector<uint8> buffer(size);
   packed.data = buffer.data();
   // Both origins are zero: the packed image starts at the box's corner, and m->image is likewise
   // taken to start at the box and not at the surface origin. The box's position is kept in the
   // header instead.
   const SurfaceCopyBox copy = { 0, 0, 0, m->box.w, m->box.h, m->box.d, 0, 0, 0 };
   // Without mapped data the copy is skipped, but a record of the full size is still written,
   // filled with zeros.
   if (size > 0 && m->image.data != NULL) {
      SVGA3dSurface_CopyBoxConvert(&m->image, &packed, &copy);
   }
   // The mapping's flags are not stored as they are; the secondary bit is the one carried over, as
   // the value 2.
   const uint32 flags = (m->flags & KVR_MAP_SECONDARY) ? 2u : 0u;
   // The header announces the size of the pixel data, so exactly that many bytes have to follow
   // it, with no other write in between.
   KVRRecordOps_SurfaceWriteHeader(W(), &m->ref, flags, &m->box,
                                   packed.rowPitch, size);
   W()->write(buffer.data(), size);
   // Closes the record once the header and the data are both in; flushing before the data would
   // cut the record in two.
   KVRRecordOpsFlushRecord(W());
}

void
RecUnmapSurface(KVRSurfaceMapping *mapping)
{
   // Recording has to come before the unmap, since the written pixels are read from the mapped
   // memory. A mapping made for both reading and writing counts as a write; a pure read records
   // just the image and the box, without contents.
   if (mapping->flags & KVR_MAP_WRITE) {
      RecordWrittenMapping(mapping);
   } else {
      KVRRecordOps_SurfaceRead(W(), &mapping->ref, &mapping->box);
   }
   R().unmapSurface(mapping);
}

uint32
RecDefineContext()
{
   // The renderer picks the context id, so it has to run before the record that carries the id.
   // RecDXDefineContext works in the same order.
   uint32 cid = R().defineContext();
   KVRRecordOps_DefineContext(W(), cid);
   return cid;
}

void
RecDestroyContext(uint32 cid)
{
   // Records the end of the context before the renderer drops it, the reverse of the order used
   // when defining one.
   KVRRecordOps_DestroyContext(W(), cid);
   R().destroyContext(cid);
}

void
RecDefineShader(uint32 cid, uint32 shaderId, uint32 type, uint32 length,
                const void *bytecode)
{
   KVRRecordOps_DefineShader(W(), cid, shaderId, type, length, bytecode);
   R().defineShader(cid, shaderId, type, length, bytecode);
}

void
RecDestroyShader(uint32 cid, uint32 shaderId, uint32 type)
{
   KVRRecordOps_DestroyShader(W(), cid, shaderId, type);
   R().destroyShader(cid, shaderId, type);
}

void
RecGenerateMipmaps(uint32 sid, uint32 filter)
{
   KVRRecordOps_GenerateMipmaps(W(), sid, filter);
   R().generateMipmaps(sid, filter);
}

// The preTransformed argument is passed to the renderer but not given to the encoder.
void
RecDrawPrimitives(uint32 cid, LegacyContextState *state,
                  LegacyDirtyState *dirty, uint32 numDecls,
                  const SVGA3dVertexDecl *decls, uint8 preTransformed,
                  const uint32 *divisors, uint32 numRanges,
                  const SVGA3dPrimitiveRange *ranges)
{
   // The encoder has to read the state and dirty sets first: the renderer gets both through
   // non-const pointers and may change them, for instance by clearing dirty marks. RecClear
   // follows the same order for the same reason.
   KVRRecordOps_DrawPrimitives(W(), cid, state, dirty, numDecls, decls,
                               divisors, numRanges, ranges);
   R().drawPrimitives(cid, state, dirty, numDecls, decls, preTransformed,
                      divisors, numRanges, ranges);
}

void
RecClear(uint32 cid, LegacyContextState *state, LegacyDirtyState *dirty,
         uint32 flags, uint32 colour, uint32 stencil, uint32 rectCount,
         const SurfaceRect *rects, float depth)
{
   KVRRecordOps_Clear(W(), cid, state, dirty, flags, colour, stencil,
                      rectCount, rects, depth);
   R().clear(cid, state, dirty, flags, colour, stencil, rectCount, rects, depth);
}

// The five legacy query slots are forwarded without any record. The DX query slots further down do
// write records.
uint32
RecDefineQuery(uint32 cid, uint32 type, uint32 flags, const void *initialData)
{
   return R().defineQuery(cid, type, flags, initialData);
}

void RecBeginQuery(uint32 id) { R().beginQuery(id); }
void RecEndQuery(uint32 id) { R().endQuery(id); }
void RecGetQueryResult(uint32 id, void *result) { R().getQueryResult(id, result); }
void RecDestroyQuery(uint32 id) { R().destroyQuery(id); }

void
RecLogicOpsBitBlt(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                  uint16 logicOp, uint16 rop3, const SurfaceCopyBox *box)
{
   KVRRecordOps_LogicOpsBitBlt(W(), src, dst, logicOp, rop3, box);
   R().logicOpsBitBlt(src, dst, logicOp, rop3, box);
}

void
RecLogicOpsTransBlt(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                    uint32 colour, uint32 flags, const SurfaceBox *srcBox,
                    const SurfaceBox *dstBox, const SurfaceBox *clip)
{
   KVRRecordOps_LogicOpsTransBlt(W(), src, dst, colour, flags, srcBox, dstBox, clip);
   R().logicOpsTransBlt(src, dst, colour, flags, srcBox, dstBox, clip);
}

void
RecLogicOpsStretchBlt(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                      uint16 operation, const SurfaceBox *srcBox,
                      const SurfaceBox *dstBox, const SurfaceBox *clip)
{
   KVRRecordOps_LogicOpsStretchBlt(W(), src, dst, operation, srcBox, dstBox, clip);
   R().logicOpsStretchBlt(src, dst, operation, srcBox, dstBox, clip);
}

void
RecLogicOpsColorFill(const SurfaceImageRef *dst, uint32 colour, uint16 selector,
                     uint16 code, const SurfaceRect *rect)
{
   // As with the other logic-op slots, the arguments are recorded exactly as they are forwarded,
   // with no lookup of the surfaces here.
   KVRRecordOps_LogicOpsColorFill(W(), dst, colour, selector, code, rect);
   R().logicOpsColorFill(dst, colour, selector, code, rect);
}

void
RecLogicOpsAlphaBlend(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                      uint32 alpha, uint32 flags, const SurfaceBox *srcBox,
                      const SurfaceBox *dstBox, const SurfaceBox *clip)
{
   KVRRecordOps_LogicOpsAlphaBlend(W(), src, dst, alpha, flags, srcBox, dstBox, clip);
   R().logicOpsAlphaBlend(src, dst, alpha, flags, srcBox, dstBox, clip);
}

void
RecLogicOpsClearTypeBlend(const SurfaceImageRef *tmp, const SurfaceImageRef *dst,
                          const SurfaceImageRef *gammaImage,
                          const SurfaceImageRef *alphaImage, uint32 gamma,
                          uint32 colour, uint32 maskX, uint32 maskY,
                          uint32 flags, const SurfaceBox *box)
{
   KVRRecordOps_LogicOpsClearTypeBlend(W(), tmp, dst, gammaImage, alphaImage,
                                       gamma, colour, maskX, maskY, flags, box);
   R().logicOpsClearTypeBlend(tmp, dst, gammaImage, alphaImage, gamma, colour,
                              maskX, maskY, flags, box);
}

uint32
RecDXDefineContext()
{
   uint32 cid = R().dxDefineContext();
   KVRRecordOps_DXDefineContext(W(), cid);
   return cid;
}

void
RecDXDestroyContext(uint32 cid)
{
   KVRRecordOps_DXDestroyContext(W(), cid);
   R().dxDestroyContext(cid);
}

// The three leading parameters of the slots that depend on DX context state. Their bodies refer to
// cid, state and dirty by these names, so renaming one here breaks them all. The macro is
// undefined again after its last user.
#define DX_CTX uint32 cid, DXContextState *state, DXDirtyState *dirty

/* A draw or dispatch: state and command as one compound record, then the renderer. */
template <typename... Words>
void
Draw(uint32 cid, const DXContextState *state, const DXDirtyState *dirty,
     uint32 id, Words... words)
{
   // Converts the arguments to 32-bit words in the order given, which becomes their order in the
   // record. A negative baseVertex keeps its bit pattern: -1 is stored as 0xFFFFFFFF.
   const uint32 body[] = { static_cast<uint32>(words)... };
   // The length is a count of words here, whereas KVRRecordOps_Command and
   // KVRRecordOps_DXStateCommand take bytes. Callers run this before the renderer's slot, which
   // receives state and dirty as non-const pointers and could change them.
   KVRRecordOps_DXDrawCommand(W(), cid, state, dirty, id, body, sizeof...(words));
}

void
RecDXDraw(DX_CTX, uint32 vertexCount, uint32 startVertex)
{
   Draw(cid, state, dirty, KVRRecordCmd_DXDraw, vertexCount, startVertex);
   R().dxDraw(cid, state, dirty, vertexCount, startVertex);
}

void
RecDXDrawIndexed(DX_CTX, uint32 indexCount, uint32 startIndex, int32 baseVertex)
{
   Draw(cid, state, dirty, KVRRecordCmd_DXDrawIndexed, indexCount, startIndex,
        baseVertex);
   R().dxDrawIndexed(cid, state, dirty, indexCount, startIndex, baseVertex);
}

void
RecDXDrawInstanced(DX_CTX, uint32 vertexCountPerInstance, uint32 instanceCount,
                   uint32 startVertex, uint32 startInstance)
{
   Draw(cid, state, dirty, KVRRecordCmd_DXDrawInstanced, vertexCountPerInstance,
        instanceCount, startVertex, startInstance);
   R().dxDrawInstanced(cid, state, dirty, vertexCountPerInstance, instanceCount,
                       startVertex, startInstance);
}

void
RecDXDrawInstancedIndirect(DX_CTX, uint32 argsSid, uint32 byteOffset)
{
   // Just the argument buffer's id and the offset are recorded. The counts inside the buffer are
   // not read here, so the recorded draw depends on the buffer's contents at that point in the
   // stream.
   Draw(cid, state, dirty, KVRRecordCmd_DXDrawInstancedIndirect, argsSid, byteOffset);
   R().dxDrawInstancedIndirect(cid, state, dirty, argsSid, byteOffset);
}

void
RecDXDrawIndexedInstanced(DX_CTX, uint32 indexCountPerInstance,
                          uint32 instanceCount, uint32 startIndex,
                          int32 baseVertex, uint32 startInstance)
{
   Draw(cid, state, dirty, KVRRecordCmd_DXDrawIndexedInstanced,
        indexCountPerInstance, instanceCount, startIndex, baseVertex,
        startInstance);
   R().dxDrawIndexedInstanced(cid, state, dirty, indexCountPerInstance,
                              instanceCount, startIndex, baseVertex,
                              startInstance);
}

void
RecDXDrawIndexedInstancedIndirect(DX_CTX, uint32 argsSid, uint32 byteOffset)
{
   Draw(cid, state, dirty, KVRRecordCmd_DXDrawIndexedInstancedIndirect, argsSid,
        byteOffset);
   R().dxDrawIndexedInstancedIndirect(cid, state, dirty, argsSid, byteOffset);
}

void
RecDXDrawAuto(DX_CTX)
{
   // This draw has no arguments, but Draw builds an array from its words and an array cannot be
   // empty, so one zero word is passed.
   Draw(cid, state, dirty, KVRRecordCmd_DXDrawAuto, 0u);
   R().dxDrawAuto(cid, state, dirty);
}

void
RecDXDispatch(DX_CTX, uint32 x, uint32 y, uint32 z)
{
   Draw(cid, state, dirty, KVRRecordCmd_DXDispatch, x, y, z);
   R().dxDispatch(cid, state, dirty, x, y, z);
}

void
RecDXDispatchIndirect(DX_CTX, uint32 argsSid, uint32 byteOffset)
{
   Draw(cid, state, dirty, KVRRecordCmd_DXDispatchIndirect, argsSid, byteOffset);
   R().dxDispatchIndirect(cid, state, dirty, argsSid, byteOffset);
}

void
RecDXSetMinLOD(DX_CTX, uint32 sid, float minLOD)
{
   // The sid and the LOD form a plain command without context state, although cid, state and dirty
   // are still forwarded to the renderer.
   uint32 body[2] = { sid, 0 };
   // Copies the bits of the float. 1.0f is stored as 0x3F800000; a plain assignment would convert
   // the value and turn 0.5f into 0.
   memcpy(&body[1], &minLOD, 4);
   KVRRecordOps_Command(W(), KVRRecordCmd_DXSetMinLOD, body, sizeof body);
   R().dxSetMinLOD(cid, state, dirty, sid, minLOD);
}

/* A byte body for the state-carrying commands. */
struct Bytes {
   // Bytes from n onwards are not initialised, so users must pass n along with the array and not
   // its full size.
   uint8 b[64];
   uint32 n = 0;
   Bytes &Put(const void *p, uint32 len)
   {
      // n never exceeds the array size, so the subtraction cannot wrap, while n + len could for a
      // huge len. A field that does not fit stops the program instead of running past the array.
      VERIFY(len <= sizeof b - n);
      memcpy(b + n, p, len);
      n += len;
      return *this;
   }
   // The helpers append raw bytes in call order, with no padding and in the machine's byte order,
   // and return the object so that calls can be chained. The chain therefore spells out the record
   // layout, and reordering it changes the stream format.
   Bytes &U32(uint32 v) { return Put(&v, 4); }
   Bytes &U16(uint16 v) { return Put(&v, 2); }
   Bytes &F32(float v) { return Put(&v, 4); }
   Bytes &Box(const SurfaceBox *box) { return Put(box, sizeof *box); }
};

void
StateCommand(uint32 cid, const DXContextState *state, const DXDirtyState *dirty,
             uint32 id, const Bytes &body)
{
   // Writes the context state together with the command, as Draw does, but for bodies with mixed
   // field sizes measured in bytes. It too has to run ahead of the renderer's slot.
   KVRRecordOps_DXStateCommand(W(), cid, state, dirty, id, body.b, body.n);
}

void
RecDXClearRenderTargetView(DX_CTX, uint32 viewId, const float rgba[4])
{
   // The size is written out as 16 for four floats because rgba is really a pointer here, despite
   // the [4]; sizeof would give the size of the pointer.
   StateCommand(cid, state, dirty, KVRRecordCmd_DXClearRenderTargetView,
                Bytes().U32(viewId).Put(rgba, 16));
   R().dxClearRenderTargetView(cid, state, dirty, viewId, rgba);
}

void
RecDXClearRenderTargetViewBox(DX_CTX, uint32 viewId, const float rgba[4],
                              const SurfaceBox *box)
{
   StateCommand(cid, state, dirty, KVRRecordCmd_DXClearRenderTargetViewBox,
                Bytes().U32(viewId).Put(rgba, 16).Box(box));
   R().dxClearRenderTargetViewBox(cid, state, dirty, viewId, rgba, box);
}

void
RecDXClearDepthStencilView(DX_CTX, uint16 flags, uint16 stencil, uint32 viewId,
                           float depth)
{
   // The two 16-bit fields come first and share one word, which puts the fields at offsets 0, 2, 4
   // and 8 for a body of 12 bytes.
   StateCommand(cid, state, dirty, KVRRecordCmd_DXClearDepthStencilView,
                Bytes().U16(flags).U16(stencil).U32(viewId).F32(depth));
   R().dxClearDepthStencilView(cid, state, dirty, flags, stencil, viewId, depth);
}

void
RecDXClearUAViewUint(DX_CTX, uint32 viewId, const uint32 value[4])
{
   StateCommand(cid, state, dirty, KVRRecordCmd_DXClearUAViewUint,
                Bytes().U32(viewId).Put(value, 16));
   R().dxClearUAViewUint(cid, state, dirty, viewId, value);
}

void
RecDXClearUAViewFloat(DX_CTX, uint32 viewId, const float value[4])
{
   StateCommand(cid, state, dirty, KVRRecordCmd_DXClearUAViewFloat,
                Bytes().U32(viewId).Put(value, 16));
   R().dxClearUAViewFloat(cid, state, dirty, viewId, value);
}

void
RecDXClearUAViewBox(DX_CTX, uint32 viewId, const uint32 value[4],
                    const SurfaceBox *box)
{
   StateCommand(cid, state, dirty, KVRRecordCmd_DXClearUAViewBox,
                Bytes().U32(viewId).Put(value, 16).Box(box));
   R().dxClearUAViewBox(cid, state, dirty, viewId, value, box);
}

void
RecDXSetStructureCount(uint32 viewId, uint32 count)
{
   const uint32 body[2] = { viewId, count };
   // Takes no context, so this is a bare command with its length in bytes. RecDXCopyStructureCount
   // is built in the same way.
   KVRRecordOps_Command(W(), KVRRecordCmd_DXSetStructureCount, body, sizeof body);
   R().dxSetStructureCount(viewId, count);
}

void
RecDXCopyStructureCount(uint32 srcViewId, uint32 dstSid, uint32 dstOffset)
{
   const uint32 body[3] = { srcViewId, dstSid, dstOffset };
   KVRRecordOps_Command(W(), KVRRecordCmd_DXCopyStructureCount, body, sizeof body);
   R().dxCopyStructureCount(srcViewId, dstSid, dstOffset);
}

void
RecDXGetStructureCount(uint32 viewId, uint32 *result)
{
   // The renderer has to run first, because the record holds the count it returns. The result
   // pointer must be valid, as it is read here right afterwards.
   R().dxGetStructureCount(viewId, result);
   KVRRecordOps_DXGetStructureCount(W(), viewId, *result);
}

void
RecDXPredCopyRegion(DX_CTX, const SurfaceImageRef *src,
                    const SurfaceImageRef *dst, const SurfaceCopyBox *box,
                    uint8 overlap)
{
   // Face and mipmap are turned into subresource numbers with the mip count of each surface, so
   // both must be defined before the body can be built. The overlap argument goes to the renderer
   // but not into the record.
   if (Defined("dxPredCopyRegion", { src->sid, dst->sid })) {
      uint8 body[52];
      KVRRecordOps_CopyRegionBody(body, src, MipLevels(src->sid), dst,
                                  MipLevels(dst->sid), box);
      KVRRecordOps_DXStateCommand(W(), cid, state, dirty,
                                  KVRRecordCmd_DXPredCopyRegion, body, sizeof body);
   }
   R().dxPredCopyRegion(cid, state, dirty, src, dst, box, overlap);
}

void
RecCopySubresourceRegion(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                         const SurfaceCopyBox *box)
{
   // Builds the same body as RecDXPredCopyRegion, but there is no context here, so it is written
   // without any state.
   if (Defined("copySubresourceRegion", { src->sid, dst->sid })) {
      uint8 body[52];
      KVRRecordOps_CopyRegionBody(body, src, MipLevels(src->sid), dst,
                                  MipLevels(dst->sid), box);
      KVRRecordOps_CopySubresourceRegion(W(), body);
   }
   R().copySubresourceRegion(src, dst, box);
}

void
RecDXPredCopy(DX_CTX, uint32 srcSid, uint32 dstSid)
{
   // The slot takes the source first, but the record stores the destination first.
   // RecDXPredConvert swaps the two in the same way.
   StateCommand(cid, state, dirty, KVRRecordCmd_DXPredCopy,
                Bytes().U32(dstSid).U32(srcSid));
   R().dxPredCopy(cid, state, dirty, srcSid, dstSid);
}

void
RecDXPredConvertRegion(DX_CTX, const SurfaceImageRef *src,
                       const SurfaceImageRef *dst, const SurfaceCopyBox *box,
                       uint64 flags)
{
   // The copy box holds one size and two origins; the record wants two full boxes. With x 4, srcx
   // 10 and w 8, the destination covers 4 to 12 and the source 10 to 18. The sizes are always
   // equal, so no scaling is recorded.
   const SurfaceBox dstBox = { box->x, box->y, box->z, box->w, box->h, box->d };
   const SurfaceBox srcBox = { box->srcx, box->srcy, box->srcz, box->w, box->h, box->d };
   if (Defined("dxPredConvertRegion", { src->sid, dst->sid })) {
      // Destination id, subresource and box, then the same for the source. With 24-byte boxes this
      // is 8 + 24 + 8 + 24 = 64 bytes, which fills Bytes completely; a further field would need a
      // larger array. The flags argument is not recorded.
      StateCommand(cid, state, dirty, KVRRecordCmd_DXPredConvertRegion,
                   Bytes().U32(dst->sid).U32(SubResource(dst)).Box(&dstBox)
                      .U32(src->sid).U32(SubResource(src)).Box(&srcBox));
   }
   R().dxPredConvertRegion(cid, state, dirty, src, dst, box, flags);
}

void
RecDXPredConvert(DX_CTX, uint32 srcSid, uint32 dstSid)
{
   StateCommand(cid, state, dirty, KVRRecordCmd_DXPredConvert,
                Bytes().U32(dstSid).U32(srcSid));
   R().dxPredConvert(cid, state, dirty, srcSid, dstSid);
}

Bytes
ResolveBody(const SurfaceImageRef *src, const SurfaceImageRef *dst, uint32 format)
{
   // Destination before source, then the format: five words, 20 bytes. Both surfaces must have
   // passed Defined, since SubResource looks them up unchecked.
   return Bytes().U32(dst->sid).U32(SubResource(dst)).U32(src->sid)
      .U32(SubResource(src)).U32(format);
}

void
RecDXResolveCopy(DX_CTX, const SurfaceImageRef *src, const SurfaceImageRef *dst,
                 uint32 format)
{
   if (Defined("dxResolveCopy", { src->sid, dst->sid })) {
      // Written as a plain command without context state. RecDXPredResolveCopy puts the same body
      // into a command that carries the state.
      Bytes b = ResolveBody(src, dst, format);
      KVRRecordOps_Command(W(), KVRRecordCmd_DXResolveCopy, b.b, b.n);
   }
   R().dxResolveCopy(cid, state, dirty, src, dst, format);
}

void
RecDXPredResolveCopy(DX_CTX, const SurfaceImageRef *src,
                     const SurfaceImageRef *dst, uint32 format)
{
   if (Defined("dxPredResolveCopy", { src->sid, dst->sid })) {
      StateCommand(cid, state, dirty, KVRRecordCmd_DXPredResolveCopy,
                   ResolveBody(src, dst, format));
   }
   R().dxPredResolveCopy(cid, state, dirty, src, dst, format);
}

void
RecDXPresentBlt(DX_CTX, const SurfaceImageRef *src, const SurfaceImageRef *dst,
                uint32 mode, SurfaceBox srcBox, SurfaceBox dstBox)
{
   if (Defined("dxPresentBlt", { src->sid, dst->sid })) {
      // The boxes arrive by value, so the encoder is given pointers to this function's own copies.
      // No context state goes into this record.
      KVRRecordOps_PresentBlt(W(), src->sid, SubResource(src), dst->sid,
                              SubResource(dst), &srcBox, &dstBox, mode);
   }
   R().dxPresentBlt(cid, state, dirty, src, dst, mode, srcBox, dstBox);
}

void
RecDXGenMips(DX_CTX, uint32 viewId)
{
   StateCommand(cid, state, dirty, KVRRecordCmd_DXGenMips, Bytes().U32(viewId));
   R().dxGenMips(cid, state, dirty, viewId);
}

void
RecDXTransferFromBuffer(DX_CTX, uint32 srcSid, uint32 srcOffset,
                        uint32 srcPitch, uint32 srcSlicePitch,
                        const SurfaceImageRef *dst, const SurfaceBox *dstBox)
{
   // The destination is the one surface checked, because its mip count is needed for the
   // subresource number. The source id is written as it is, without a lookup here.
   if (Defined("dxTransferFromBuffer", { dst->sid })) {
      uint8 body[48];
      KVRRecordOps_TransferBody(body, srcSid, srcOffset, srcPitch, srcSlicePitch,
                                dst->sid, SubResource(dst), dstBox);
      KVRRecordOps_Command(W(), KVRRecordCmd_DXTransferFromBuffer, body, sizeof body);
   }
   R().dxTransferFromBuffer(cid, state, dirty, srcSid, srcOffset, srcPitch,
                            srcSlicePitch, dst, dstBox);
}

void
RecDXPredTransferFromBuffer(DX_CTX, uint32 srcSid, uint32 srcOffset,
                            uint32 srcPitch, uint32 srcSlicePitch,
                            const SurfaceImageRef *dst, const SurfaceBox *dstBox)
{
   if (Defined("dxPredTransferFromBuffer", { dst->sid })) {
      uint8 body[48];
      // The same 48-byte body as in RecDXTransferFromBuffer, but written along with the context
      // state.
      KVRRecordOps_TransferBody(body, srcSid, srcOffset, srcPitch, srcSlicePitch,
                                dst->sid, SubResource(dst), dstBox);
      KVRRecordOps_DXStateCommand(W(), cid, state, dirty,
                                  KVRRecordCmd_DXPredTransferFromBuffer, body,
                                  sizeof body);
   }
   R().dxPredTransferFromBuffer(cid, state, dirty, srcSid, srcOffset, srcPitch,
                                srcSlicePitch, dst, dstBox);
}

#undef DX_CTX

uint32
RecDXDefineShaderResourceView(uint32 sid, uint32 format, uint32 dimension,
                              uint64 desc0, uint64 desc1)
{
   // The renderer chooses the id, so it has to run before the record that ties the id to its
   // description. The other dxDefine slots below keep this order; recording first would leave no
   // id to write.
   uint32 id = R().dxDefineShaderResourceView(sid, format, dimension, desc0, desc1);
   KVRRecordOps_DXDefineShaderResourceView(W(), id, sid, format, dimension,
                                           desc0, desc1);
   return id;
}

uint32
RecDXDefineRenderTargetView(uint32 sid, uint32 format, uint32 dimension,
                            uint64 desc, uint32 layerCount)
{
   uint32 id = R().dxDefineRenderTargetView(sid, format, dimension, desc, layerCount);
   KVRRecordOps_DXDefineRenderTargetView(W(), id, sid, format, dimension, desc,
                                         layerCount);
   return id;
}

uint32
RecDXDefineDepthStencilView(uint32 sid, uint32 format, uint32 dimension,
                            uint32 mipSlice, uint32 firstArraySlice,
                            uint32 arraySize, uint8 flags)
{
   uint32 id = R().dxDefineDepthStencilView(sid, format, dimension, mipSlice,
                                            firstArraySlice, arraySize, flags);
   KVRRecordOps_DXDefineDepthStencilView(W(), id, sid, format, dimension,
                                         mipSlice, firstArraySlice, arraySize,
                                         flags);
   return id;
}

uint32
RecDXDefineUAView(uint32 sid, uint32 format, uint32 dimension,
                  uint32 initialCount, uint32 unused0, uint32 unused1,
                  uint64 desc, uint32 arg)
{
   uint32 id = R().dxDefineUAView(sid, format, dimension, initialCount, unused0,
                                  unused1, desc, arg);
   KVRRecordOps_DXDefineUAView(W(), id, sid, format, dimension, initialCount,
                               unused0, unused1, desc, arg);
   return id;
}

uint32
RecDXDefineElementLayout(const SVGA3dInputElementDesc *elements, uint32 count)
{
   uint32 id = R().dxDefineElementLayout(elements, count);
   KVRRecordOps_DXDefineElementLayout(W(), id, elements, count);
   return id;
}

uint32
RecDXDefineBlendState(uint8 alphaToCoverage, uint8 independentBlend,
                      const KVRHostBlendTarget targets[8], uint32 count)
{
   uint32 id = R().dxDefineBlendState(alphaToCoverage, independentBlend, targets,
                                      count);
   // The count is passed to the renderer but not to the encoder, which gets the array that the
   // signature declares with eight entries.
   KVRRecordOps_DXDefineBlendState(W(), id, alphaToCoverage, independentBlend,
                                   targets);
   return id;
}

uint32
RecDXDefineDepthStencilState(uint32 depthEnable, uint32 depthWriteMask,
                             uint32 depthFunc, uint32 stencilEnable,
                             uint32 frontEnable, uint32 backEnable,
                             uint32 stencilReadMask, uint32 stencilWriteMask,
                             uint8 frontFail, uint8 frontZFail, uint8 frontPass,
                             uint8 frontFunc, uint8 backFail, uint8 backZFail,
                             uint8 backPass, uint8 backFunc)
{
   uint32 id = R().dxDefineDepthStencilState(
      depthEnable, depthWriteMask, depthFunc, stencilEnable, frontEnable,
      backEnable, stencilReadMask, stencilWriteMask, frontFail, frontZFail,
      frontPass, frontFunc, backFail, backZFail, backPass, backFunc);
   // The order of this array is the order in the record. The 32-bit arguments are cut to their low
   // byte, so a stencil mask of 0xFFFFFFFF is stored as 0xFF, while the renderer has already been
   // given the full values.
   const uint8 fields[16] = {
      (uint8)depthEnable, (uint8)depthWriteMask, (uint8)depthFunc,
      (uint8)stencilEnable, (uint8)frontEnable, (uint8)backEnable,
      (uint8)stencilReadMask, (uint8)stencilWriteMask, frontFail, frontZFail,
      frontPass, frontFunc, backFail, backZFail, backPass, backFunc,
   };
   KVRRecordOps_DXDefineDepthStencilState(W(), id, fields);
   return id;
}

uint32
RecDXDefineRasterizerState(uint32 fillMode, uint32 cullMode,
                           uint32 frontCounterClockwise,
                           uint32 provokingVertexLast, int32 depthBias,
                           uint32 depthClipEnable, uint8 scissorEnable,
                           uint8 multisampleEnable, uint8 antialiasedLineEnable,
                           uint8 lineStippleEnable, uint8 lineStippleFactor,
                           uint16 lineStipplePattern, uint8 forcedSampleCount,
                           float depthBiasClamp, float slopeScaleDepthBias,
                           float lineWidth)
{
   uint32 id = R().dxDefineRasterizerState(
      fillMode, cullMode, frontCounterClockwise, provokingVertexLast, depthBias,
      depthClipEnable, scissorEnable, multisampleEnable, antialiasedLineEnable,
      lineStippleEnable, lineStippleFactor, lineStipplePattern,
      forcedSampleCount, depthBiasClamp, slopeScaleDepthBias, lineWidth);
   // The record takes the full list of arguments in the order the renderer got them, with the new
   // id in front.
   KVRRecordOps_DXDefineRasterizerState(
      W(), id, fillMode, cullMode, frontCounterClockwise, provokingVertexLast,
      depthBias, depthClipEnable, scissorEnable, multisampleEnable,
      antialiasedLineEnable, lineStippleEnable, lineStippleFactor,
      lineStipplePattern, forcedSampleCount, depthBiasClamp,
      slopeScaleDepthBias, lineWidth);
   return id;
}

uint32
RecDXDefineSamplerState(uint32 filter, uint32 addressU, uint32 addressV,
                        uint32 addressW, uint32 maxAnisotropy,
                        uint32 comparisonFunc, float mipLODBias,
                        const float borderColor[4], float minLOD, float maxLOD)
{
   uint32 id = R().dxDefineSamplerState(filter, addressU, addressV, addressW,
                                        maxAnisotropy, comparisonFunc,
                                        mipLODBias, borderColor, minLOD, maxLOD);
   KVRRecordOps_DXDefineSamplerState(W(), id, filter, addressU, addressV,
                                     addressW, maxAnisotropy, comparisonFunc,
                                     mipLODBias, borderColor, minLOD, maxLOD);
   return id;
}

/* The nine destroys of DX objects: the command, then the renderer. */
template <uint32 Cmd, void (*KVRRenderOps::*Slot)(uint32)>
void
RecDestroy(uint32 id)
{
   // The command number and the table slot are both template arguments, so each instance is an
   // ordinary function taking one id and can be stored in the table. The slot is read from the
   // renderer's table at the time of the call.
   KVRRecordOps_IdCommand(W(), Cmd, id);
   (R().*Slot)(id);
}

uint32
RecDXDefineShader(uint32 type, uint32 size, const void *bytecode)
{
   uint32 id = R().dxDefineShader(type, size, bytecode);
   KVRRecordOps_DXDefineShader(W(), id, type, size, bytecode);
   return id;
}

void
RecDXDestroyShader(uint32 id)
{
   // Written with KVRRecordOps_IdRecord and a Replay number rather than as a command, so
   // RecDestroy does not fit here. RecDXDestroyQuery does the same.
   KVRRecordOps_IdRecord(W(), ReplayDXDestroyShader, id);
   R().dxDestroyShader(id);
}

uint32
RecDXDefineStreamOutput(uint32 numEntries,
                        const SVGA3dStreamOutputDeclarationEntry *entries,
                        uint32 numStrides, const uint32 strides[4],
                        uint32 rasterizedStream, uint32 flags)
{
   uint32 id = R().dxDefineStreamOutput(numEntries, entries, numStrides,
                                        strides, rasterizedStream, flags);
   // The flags argument reaches the renderer but is left out of the record.
   KVRRecordOps_DXDefineStreamOutput(W(), id, numEntries, entries, numStrides,
                                     strides, rasterizedStream);
   return id;
}

void
RecSetStreamOutputBufferState(uint32 sid, uint64 a, uint64 b)
{
   KVRRecordOps_StreamOutputBufferState(W(), sid, a, b);
   R().setStreamOutputBufferState(sid, a, b);
}

void
RecGetStreamOutputBufferState(uint32 sid, uint8 out[16])
{
   // A pure read-back: the state goes to the caller and nothing is recorded, unlike the matching
   // set slot.
   R().getStreamOutputBufferState(sid, out);
}

uint32
RecDXDefineQuery(uint32 cid, uint32 type, uint32 flags)
{
   uint32 id = R().dxDefineQuery(cid, type, flags);
   // The type is remembered because RecDXGetQueryResult is given just an id and needs the type to
   // know the result's size. An id that is later reused overwrites its entry. Ids beyond the table
   // are still defined and recorded, but without an entry.
   if (id < KVR_RECORD_MAX_QUERIES) {
      kvrRenderRecordState.queryTypes[id] = type;
   }
   KVRRecordOps_DXDefineQuery(W(), cid, id, type, flags,
                              SVGA3dUtil_QueryResultSize(type));
   return id;
}

void
RecDXQueryBegin(uint32 id)
{
   KVRRecordOps_IdCommand(W(), KVRRecordCmd_DXQueryBegin, id);
   R().dxQueryBegin(id);
}

void
RecDXQueryEnd(uint32 id)
{
   KVRRecordOps_IdCommand(W(), KVRRecordCmd_DXQueryEnd, id);
   R().dxQueryEnd(id);
}

void
RecDXGetQueryResult(uint32 id, void *result)
{
   R().dxGetQueryResult(id, result);
   // The result has been filled by now and can be recorded, with its length taken from the type
   // stored at definition. For an id outside the table the caller still gets the result, but the
   // stream does not.
   if (id < KVR_RECORD_MAX_QUERIES) {
      KVRRecordOps_DXGetQueryResult(
         W(), id, result,
         SVGA3dUtil_QueryResultSize(kvrRenderRecordState.queryTypes[id]));
   } else if (!kvrRenderRecordState.queryWarned) {
      // Set before logging, so the warning appears once and not at every result. If the table held
      // 8 entries, ids 0 to 7 would fit and the text would say "past 7".
      kvrRenderRecordState.queryWarned = TRUE;
      Log_Warning("KVRRenderRecord: Not recording the results of query %u and "
                  "others past %u.\n", id, KVR_RECORD_MAX_QUERIES - 1);
   }
}

void
RecDXDestroyQuery(uint32 id)
{
   KVRRecordOps_IdRecord(W(), ReplayDXDestroyQuery, id);
   R().dxDestroyQuery(id);
}

void
RecVideoBlt(const uint32 dst[4], uint32 unused, const uint8 *source,
            uint32 regionCount, const uint8 *regions)
{
   KVRRecordOps_VideoBlt(W(), dst, unused, source, regionCount, regions);
   R().videoBlt(dst, unused, source, regionCount, regions);
}

constexpr KVRRenderOps
MakeRecordTable()
{
   // Slots that are not assigned below stay null, so a new member of KVRRenderOps needs a line
   // here before it can be called while recording.
   KVRRenderOps t = {};
   // Starting and stopping the renderer through this table panics; both must go through the
   // renderer's own table.
   t.startRenderer = RecStartRenderer;
   t.stopRenderer = RecStopRenderer;
   t.queryFeature = RecQueryFeature;
   t.annotate = RecAnnotate;
   t.insertFence = RecInsertFence;
   t.waitFence = RecWaitFence;
   t.pollFence = RecPollFence;
   t.defineSurface = RecDefineSurface;
   t.destroySurface = RecDestroySurface;
   t.zeroSurface = RecZeroSurface;
   t.writeZeroSurface = RecWriteZeroSurface;
   t.fillSurfaceOnes = RecFillSurfaceOnes;
   t.surfaceCopy = RecSurfaceCopy;
   t.referenceSurfaceCopy = RecReferenceSurfaceCopy;
   t.intraSurfaceCopy = RecIntraSurfaceCopy;
   t.basicStretchBlt = RecBasicStretchBlt;
   t.surfaceStretchBlt = RecSurfaceStretchBlt;
   t.windowScaleBlt = RecWindowScaleBlt;
   t.palletBlt = RecPalletBlt;
   t.basicBitBlt = RecBasicBitBlt;
   t.basicColorFill = RecBasicColorFill;
   t.basicAlphaBlend = RecBasicAlphaBlend;
   t.applyColorKey = RecApplyColorKey;
   t.changeMapBltToBGRX = RecChangeMapBltToBGRX;
   t.surfaceUpload = RecSurfaceUpload;
   t.surfaceDownload = RecSurfaceDownload;
   t.surfaceUploadSamples = RecSurfaceUploadSamples;
   t.surfaceDownloadSamples = RecSurfaceDownloadSamples;
   t.mapSurface = RecMapSurface;
   t.unmapSurface = RecUnmapSurface;
   // The reserved slots share one panic function, which works because they all have the same
   // signature.
   t.reserved32 = RecReserved;
   t.reserved33 = RecReserved;
   t.reserved34 = RecReserved;
   t.reserved35 = RecReserved;
   t.reserved36 = RecReserved;
   t.reserved37 = RecReserved;
   t.defineContext = RecDefineContext;
   t.destroyContext = RecDestroyContext;
   t.defineShader = RecDefineShader;
   t.destroyShader = RecDestroyShader;
   t.generateMipmaps = RecGenerateMipmaps;
   t.drawPrimitives = RecDrawPrimitives;
   t.clear = RecClear;
   t.defineQuery = RecDefineQuery;
   t.beginQuery = RecBeginQuery;
   t.endQuery = RecEndQuery;
   t.getQueryResult = RecGetQueryResult;
   t.destroyQuery = RecDestroyQuery;
   t.logicOpsBitBlt = RecLogicOpsBitBlt;
   t.logicOpsTransBlt = RecLogicOpsTransBlt;
   t.logicOpsStretchBlt = RecLogicOpsStretchBlt;
   t.logicOpsColorFill = RecLogicOpsColorFill;
   t.logicOpsAlphaBlend = RecLogicOpsAlphaBlend;
   t.logicOpsClearTypeBlend = RecLogicOpsClearTypeBlend;
   t.dxDefineContext = RecDXDefineContext;
   t.dxDestroyContext = RecDXDestroyContext;
   t.dxDraw = RecDXDraw;
   t.dxDrawIndexed = RecDXDrawIndexed;
   t.dxDrawInstanced = RecDXDrawInstanced;
   t.dxDrawInstancedIndirect = RecDXDrawInstancedIndirect;
   t.dxDrawIndexedInstanced = RecDXDrawIndexedInstanced;
   t.dxDrawIndexedInstancedIndirect = RecDXDrawIndexedInstancedIndirect;
   t.dxDrawAuto = RecDXDrawAuto;
   t.dxDispatch = RecDXDispatch;
   t.dxDispatchIndirect = RecDXDispatchIndirect;
   t.dxSetMinLOD = RecDXSetMinLOD;
   t.dxClearRenderTargetView = RecDXClearRenderTargetView;
   t.dxClearRenderTargetViewBox = RecDXClearRenderTargetViewBox;
   t.dxClearDepthStencilView = RecDXClearDepthStencilView;
   t.dxClearUAViewUint = RecDXClearUAViewUint;
   t.dxClearUAViewFloat = RecDXClearUAViewFloat;
   t.dxClearUAViewBox = RecDXClearUAViewBox;
   t.dxSetStructureCount = RecDXSetStructureCount;
   t.dxCopyStructureCount = RecDXCopyStructureCount;
   t.dxGetStructureCount = RecDXGetStructureCount;
   t.dxPredCopyRegion = RecDXPredCopyRegion;
   t.copySubresourceRegion = RecCopySubresourceRegion;
   t.dxPredCopy = RecDXPredCopy;
   t.dxPredConvertRegion = RecDXPredConvertRegion;
   t.dxPredConvert = RecDXPredConvert;
   t.dxResolveCopy = RecDXResolveCopy;
   t.dxPredResolveCopy = RecDXPredResolveCopy;
   t.dxPresentBlt = RecDXPresentBlt;
   t.dxGenMips = RecDXGenMips;
   t.dxTransferFromBuffer = RecDXTransferFromBuffer;
   t.dxPredTransferFromBuffer = RecDXPredTransferFromBuffer;
   t.dxDefineShaderResourceView = RecDXDefineShaderResourceView;
   // The command number and the member must name the same kind of object. The compiler cannot
   // check this, as all these slots share one signature; a mismatch would record one destroy and
   // perform another.
   t.dxDestroyShaderResourceView =
      RecDestroy<KVRRecordCmd_DXDestroyShaderResourceView,
                 &KVRRenderOps::dxDestroyShaderResourceView>;
   t.dxDefineRenderTargetView = RecDXDefineRenderTargetView;
   t.dxDestroyRenderTargetView =
      RecDestroy<KVRRecordCmd_DXDestroyRenderTargetView,
                 &KVRRenderOps::dxDestroyRenderTargetView>;
   t.dxDefineDepthStencilView = RecDXDefineDepthStencilView;
   t.dxDestroyDepthStencilView =
      RecDestroy<KVRRecordCmd_DXDestroyDepthStencilView,
                 &KVRRenderOps::dxDestroyDepthStencilView>;
   t.dxDefineUAView = RecDXDefineUAView;
   t.dxDestroyUAView =
      RecDestroy<KVRRecordCmd_DXDestroyUAView, &KVRRenderOps::dxDestroyUAView>;
   t.dxDefineElementLayout = RecDXDefineElementLayout;
   t.dxDestroyElementLayout =
      RecDestroy<KVRRecordCmd_DXDestroyElementLayout,
                 &KVRRenderOps::dxDestroyElementLayout>;
   t.dxDefineBlendState = RecDXDefineBlendState;
   t.dxDestroyBlendState =
      RecDestroy<KVRRecordCmd_DXDestroyBlendState, &KVRRenderOps::dxDestroyBlendState>;
   t.dxDefineDepthStencilState = RecDXDefineDepthStencilState;
   t.dxDestroyDepthStencilState =
      RecDestroy<KVRRecordCmd_DXDestroyDepthStencilState,
                 &KVRRenderOps::dxDestroyDepthStencilState>;
   t.dxDefineRasterizerState = RecDXDefineRasterizerState;
   t.dxDestroyRasterizerState =
      RecDestroy<KVRRecordCmd_DXDestroyRasterizerState,
                 &KVRRenderOps::dxDestroyRasterizerState>;
   t.dxDefineSamplerState = RecDXDefineSamplerState;
   t.dxDestroySamplerState =
      RecDestroy<KVRRecordCmd_DXDestroySamplerState,
                 &KVRRenderOps::dxDestroySamplerState>;
   t.dxDefineShader = RecDXDefineShader;
   t.dxDestroyShader = RecDXDestroyShader;
   t.dxDefineStreamOutput = RecDXDefineStreamOutput;
   t.dxDestroyStreamOutput =
      RecDestroy<KVRRecordCmd_DXDestroyStreamOutput,
                 &KVRRenderOps::dxDestroyStreamOutput>;
   t.setStreamOutputBufferState = RecSetStreamOutputBufferState;
   t.getStreamOutputBufferState = RecGetStreamOutputBufferState;
   t.dxDefineQuery = RecDXDefineQuery;
   t.dxQueryBegin = RecDXQueryBegin;
   t.dxQueryEnd = RecDXQueryEnd;
   t.dxGetQueryResult = RecDXGetQueryResult;
   t.dxDestroyQuery = RecDXDestroyQuery;
   t.videoBlt = RecVideoBlt;
   return t;
}

} // namespace


// Built from a constexpr function out of constants, so the table is filled in before any run-time
// initialisation and can be used from the start.
const KVRRenderOps KVRRenderRecordOps = MakeRecordTable();


uint32
KVRRenderRecord_GetRequestedState(void)
{
   // The wanted state, which can differ from the current one until the deferred work has been
   // done.
   return kvrRenderRecordState.requestedState;
}


void
KVRRenderRecord_RequestState(uint32 requested)
{
   // Relies on KVR_RECORD_STATE_RECORDING being the highest state value; a state added above it
   // would be refused here.
   VERIFY(requested <= KVR_RECORD_STATE_RECORDING);
   // Stored before the work is scheduled, so that the work finds the new value however soon it
   // runs. A later request simply replaces an earlier one.
   kvrRenderRecordState.requestedState = requested;
   KVR_ScheduleDeferredWork(KVR_RECORD_DEFERRED_BIT);
}


Bool
KVRRenderRecord_IsChangePending(void)
{
   // A request taken back in time counts as no change: going from closed to a request for
   // recording and back to closed gives FALSE, even though work was scheduled.
   return kvrRenderRecordState.currentState != kvrRenderRecordState.requestedState;
}


void
KVRRenderRecord_ToggleRequest(void)
{
   // The choice is based on the requested state and not the current one, so two quick toggles
   // cancel out; with the current state, both would ask for the same thing. Any requested state
   // other than recording turns into a request to record.
   KVRRenderRecord_RequestState(
      KVRRenderRecord_GetRequestedState() == KVR_RECORD_STATE_RECORDING ?
      KVR_RECORD_STATE_CLOSED : KVR_RECORD_STATE_RECORDING);
}
