/*
 * GLSurfaceMap.cpp --
 *
 *    CPU access to surface images. Buffers and staging surfaces map their
 *    GL buffer; textures cannot be mapped, so the box is read back into
 *    transfer memory, handed out, and uploaded again when the mapping
 *    ends. Transfer memory is a range of one of three transfer buffers
 *    (read-back and upload rings, and a scratch slot) or plain memory.
 *    Surface uploads and downloads try the direct transfers here first.
 *
 *    Formats kept in a wider GL form (see GLSurfaceConvert.cpp) have
 *    transfers laid out in the guest's pitches with room for the wider
 *    form; the data is narrowed after a read-back and widened again
 *    before the upload. Volumes in the driver's compressed-volume layout
 *    are mapped a whole level at a time and rearranged into whole slices
 *    for the CPU, and back before the upload.
 */

#include <algorithm>
#include <cmath>
#include <cstring>

#include "GLManager.h"
#include "GLSurface.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "vm_assert.h"

namespace {

// New slots are made at least this large, so a slot above the limit is one that grew for a single
// big transfer, and trimming it gives that memory back.
constexpr uint32 kSlotKeep = 0x1000000;   /* slots are not kept above 16 MiB */
// Indexed by slot number and handed to GLSurface_CreateSurface as the usage of the slot's buffer,
// so the order here must follow the slot numbering.
constexpr uint32 kSlotUsage[GLSURFACE_TRANSFER_SLOTS] = { 6, 5, 1 };
constexpr uint32 kMapAccess = GLSURFACE_MAP_READ | GLSURFACE_MAP_WRITE;
// With either bit set the old contents are not needed, so a texture mapping can skip the read-back
// and take slot 1, unless the surface has the compressed-volume layout.
constexpr uint32 kDiscard = GLSURFACE_MAP_DISCARD_RANGE | GLSURFACE_MAP_DISCARD_ALL;

// There is a single mapping context for the whole renderer, so one mapping can be open at a time.
// GLSurface_MapSurface fills it and GLSurface_UnmapSurface clears it.
GLSurfaceMapContext &
Ctx(void)
{
   return glManager.mapping;
}


// When an image in one of these formats is read back for a mapping, its whole level is read, and
// direct texture downloads of it are refused.
bool
PlanarYUV(uint32 format)
{
   return SVGA3dSurface_GetDesc(format)->blockFlags & SVGA3D_BLOCK_PLANAR_YUV;
}


// GLSurface_GetTransfer puts these formats in plain memory whatever the slot.
bool
Compressed(uint32 format)
{
   return SVGA3dSurface_GetDesc(format)->blockFlags & SVGA3D_BLOCK_COMPRESSED;
}


/* How many times the GL form of a pixel is wider than the guest's (1 for most formats). */
uint32
WideningFactor(const GLSurface *s)
{
   if (!s->glDesc.needsConversion) {
      return 1;
   }
   // Bytes per pixel for each size class of the GL form. A class past the end of the table counts
   // as the guest's own size, which gives a factor of 1.
   static constexpr uint8 kClassBytes[] = { 1, 2, 4, 4, 8, 8, 8, 12, 16 };
   const uint32 guest = std::max(1u, SVGA3dSurface_GetDesc(s->storageFormat)->bytesPerBlock);
   const uint32 stored = s->glDesc.sizeClass < sizeof kClassBytes ?
                         kClassBytes[s->glDesc.sizeClass] : guest;
   // Rounds up so that the wider form always fits: a 3-byte guest pixel stored in 4 bytes gives (4
   // + 2) / 3 = 2. A form narrower than the guest's still gives 1.
   return std::max(1u, (stored + guest - 1) / guest);
}


// Without these reads a mapping that keeps its contents has to read the whole level, and
// GLSurface_DownloadDirect turns textures away.
bool
SubImageReads(void)
{
   return ulvoExt_GL_ARB_get_texture_sub_image.supported &&
          !glManager.quirks.getTextureSubImageBroken;
}


// Clearing the record matters as much as freeing the buffer: the null buffer is what makes the
// next GLSurface_GetTransfer create a new one.
void
DestroySlot(uint32 slot)
{
   GLSurfaceTransferSlot &t = glManager.transferSlots[slot];
   GLSurface_Destroy(t.buffer);
   t = {};
}


// Overwrites the slot's record without freeing a buffer already in it, so callers run DestroySlot
// first. On failure the record is left as it was.
bool
MakeSlot(uint32 slot, uint32 capacity)
{
   GLSurfaceTransferSlot &t = glManager.transferSlots[slot];
   GLSurface *b = GLSurface_CreateSurface(0xFFFFFFFF, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER,
                                          kSlotUsage[slot], 0, 0, 1, 1, 0, capacity, 1, 1, 1,
                                          0);
   // A surface can come back without a GL buffer behind it. That counts as a failure, and the
   // empty surface is destroyed here because no one else holds it.
   if (b != nullptr && b->glName == 0) {
      GLSurface_Destroy(b);
      b = nullptr;
   }
   if (b == nullptr) {
      return false;
   }
   t.buffer = b;
   t.capacity = capacity;
   t.offset = 0;
   return true;
}


/* The offset inside a whole level of the box's first block of a layer. */
uint32
LevelOffset(const GLSurface *s, uint32 format, uint32 layer, uint32 mip, const SurfaceBox &box,
            uint32 rowPitch, uint32 slicePitch)
{
   const SVGA3dFormatDesc *d = SVGA3dSurface_GetDesc(format);
   // Works in blocks, so x and y are divided by the block size first. With 4-byte pixels and a row
   // pitch of 64, a box at x 3, y 2, z 0 starts at 2 * 64 + 3 * 4 = 140.
   uint64 offset = (uint64)(box.y / std::max(1u, (uint32)d->blockHeight)) * rowPitch +
                   (uint64)box.z * slicePitch +
                   (uint64)(box.x / std::max(1u, (uint32)d->blockWidth)) * d->bytesPerBlock;
   // The read-back of a six-face cube holds just the one face, so it gets no layer offset. Other
   // whole-level transfers hold the layers one after another, as the size computed in
   // GLSurface_GetTransfer allows for.
   if (!(s->kind == GLSURFACE_KIND_CUBE && s->arraySize == 6)) {
      const SurfaceExtent level = GLSurface_LevelSize(s, mip);
      offset += (uint64)layer * SVGA3dSurface_ImageSize(d, &level, 0);
   }
   return (uint32)offset;
}


/* Rearranges a whole level kept in the driver's compressed-volume layout in tight slices. */
void
RearrangeLevel(const GLSurface *s, uint8 *data, const GLSurfaceMapContext &c, uint32 depth,
               Bool toDriver)
{
   const uint32 bpb = SVGA3dSurface_GetDesc(c.storageFormat)->bytesPerBlock;
   if (data != nullptr && c.rowPitch != 0 && (s->glFlags & GLSURFACE_NATIVE_VTC)) {
      GLSurface_VolumeLayoutRearrange(data, bpb, c.rowPitch, c.slicePitch / c.rowPitch, depth,
                                      toDriver);
   }
}

} // namespace


// Copies between plain slices and the driver's layout, where slices are taken in groups of four
// and the blocks at the same x and y of a group's slices lie side by side. The two memory areas
// must not overlap, and the driver side is tightly packed while the slices may have padded
// pitches.
void
GLSurface_VolumeLayoutCopy(uint8 *slices, uint32 rowPitch, uint32 slicePitch, uint8 *driver,
                           uint32 bytesPerBlock, uint32 rowBytes, uint32 rows, uint32 depth,
                           Bool toDriver)
{
   if (bytesPerBlock == 0) {
      return;
   }
   const uint64 wide = rowBytes / bytesPerBlock;
   const uint64 sliceBytes = wide * bytesPerBlock * rows;
   for (uint32 first = 0; first < depth; first += 4) {
      // The last group holds what is left, and its blocks interleave by that smaller count: a
      // depth of 6 gives groups of 4 and 2.
      const uint32 n = std::min(4u, depth - first);
      uint8 *group = driver + first * sliceBytes;
      for (uint32 z = 0; z < n; z++) {
         for (uint64 y = 0; y < rows; y++) {
            uint8 *row = slices + (uint64)(first + z) * slicePitch + y * rowPitch;
            for (uint64 x = 0; x < wide; x++) {
               uint8 *plain = row + x * bytesPerBlock;
               // With 2 blocks to a row, 16-byte blocks and a full group, the block at x 1, y 0 of
               // slice 1 lands at ((0 * 2 + 1) * 4 + 1) * 16 = 80 bytes into the group.
               uint8 *packed = group + ((y * wide + x) * n + z) * bytesPerBlock;
               memcpy(toDriver ? packed : plain, toDriver ? plain : packed, bytesPerBlock);
            }
         }
      }
   }
}


// Converts in place, one group of up to four slices at a time. Blocks change position within their
// group, so the group is first copied to scratch memory and then written back from there in the
// other order.
void
GLSurface_VolumeLayoutRearrange(uint8 *data, uint32 bytesPerBlock, uint32 rowBytes,
                                uint32 rows, uint32 depth, Bool toDriver)
{
   const uint64 slice = (uint64)rowBytes * rows;
   if (data == nullptr || slice == 0 || depth == 0) {
      return;
   }
   // One group's worth is enough, because no block ever leaves its group. A volume shallower than
   // four slices needs less.
   auto *scratch = static_cast<uint8 *>(
      KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLTRANSIENT, std::min(4u, depth), slice));
   for (uint32 first = 0; first < depth; first += 4) {
      const uint32 n = std::min(4u, depth - first);
      uint8 *group = data + first * slice;
      memcpy(scratch, group, n * slice);
      if (toDriver) {
         GLSurface_VolumeLayoutCopy(scratch, rowBytes, (uint32)slice, group, bytesPerBlock,
                                    rowBytes, rows, n, TRUE);
      } else {
         GLSurface_VolumeLayoutCopy(group, rowBytes, (uint32)slice, scratch, bytesPerBlock,
                                    rowBytes, rows, n, FALSE);
      }
   }
   KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, scratch);
}


// Forgets the slots without destroying their buffers, so it must run before any slot has been
// filled; GLSurface_TransferExit is the call that frees them.
void
GLSurface_TransferInit(void)
{
   for (GLSurfaceTransferSlot &t : glManager.transferSlots) {
      t = {};
   }
   Ctx() = {};
}


// Besides shutting down, this serves GLSurface_GetTransfer as a way to free memory when a slot's
// buffer cannot be created.
void
GLSurface_TransferExit(void)
{
   for (uint32 i = 0; i < GLSURFACE_TRANSFER_SLOTS; i++) {
      DestroySlot(i);
   }
}


// A slot of exactly 16 MiB stays and one of 20 MiB is destroyed. A slot number out of range is
// ignored.
void
GLSurface_TransferTrim(uint32 slot)
{
   if (slot < GLSURFACE_TRANSFER_SLOTS && glManager.transferSlots[slot].capacity > kSlotKeep) {
      DestroySlot(slot);
   }
}


// Works out pitches and size for the region, then hands out either a range of the slot's buffer
// (buffer and offset set) or plain memory (data set). The slot keeps ownership of a buffer; plain
// memory belongs to the caller, who frees it to the GLTRANSIENT pool.
void
GLSurface_GetTransfer(const SurfaceImageRef *ref, GLSurfaceTransfer *out, uint32 slot,
                      const SurfaceExtent *region, uint32 storageFormat, Bool plainOnly)
{
   *out = {};
   GLSurface *s = GLSurface_Lookup(ref->sid);
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(storageFormat);
   out->format = storageFormat;
   out->rowPitch = SVGA3dSurface_MinPitch(desc, region);
   out->slicePitch = SVGA3dSurface_SlicePitch(desc, region, out->rowPitch);
   uint64 size = SVGA3dSurface_ImageSize(desc, region, 0);
   if (s != nullptr) {
      // Transfers outside the upload ring get room for every layer, since a whole-level read-back
      // can return them all. A region of 16384 bytes in a 4-layer array becomes 65536. A plain
      // cube is read one face at a time and needs no more than that face.
      if (slot != 1 && !(s->kind == GLSURFACE_KIND_CUBE && s->arraySize <= 6)) {
         size *= std::max<uint32>(1, s->arraySize);
      }
      size *= WideningFactor(s);
   }
   size = std::min<uint64>(size, UINT32_MAX);
   out->size = (uint32)size;

   const bool needsConversion = s != nullptr && s->glDesc.needsConversion;
   // The texture fields are looked at only once the flag says the surface is backed by a texture.
   const bool partial = s != nullptr && (s->glFlags & GLSURFACE_TEXTURE_BACKED) &&
                        s->u.tex.partialFaceReads;
   // The upload ring serves surfaces that need no conversion, and the other slots serve textures
   // that allow partial face reads. Whatever fails these tests falls through to plain memory.
   const bool useBuffer = !plainOnly && slot < GLSURFACE_TRANSFER_SLOTS &&
                          !Compressed(storageFormat) &&
                          (slot == 1 ? !needsConversion : partial);
   if (useBuffer) {
      GLSurfaceTransferSlot &t = glManager.transferSlots[slot];
      bool ok = t.buffer != nullptr && size <= t.capacity;
      if (!ok) {
         DestroySlot(slot);
         const uint32 capacity = (uint32)std::max<uint64>(size, kSlotKeep);
         ok = MakeSlot(slot, capacity);
         if (!ok) {
            // Creation may have failed for lack of memory, so the buffers of all slots are
            // released before the one retry. If that fails too, plain memory is used.
            GLSurface_TransferExit();
            ok = MakeSlot(slot, capacity);
         }
      }
      if (ok) {
         uint32 start = 0;
         // The ring goes on from its last offset while the request still fits, and otherwise
         // starts again at 0. The scratch slot always starts at 0.
         if (slot != 2 && (uint64)t.offset + size <= t.capacity) {
            start = t.offset;
         }
         if (slot != 2) {
            // Rounds the next start up to 16 bytes: 100 bytes taken at 0 move the offset to 112.
            // The cap keeps the offset inside the buffer, so a full ring makes the next nonempty
            // request start over.
            t.offset = (uint32)std::min<uint64>((start + size + 15) & ~15ull, t.capacity);
         }
         out->buffer = t.buffer;
         out->offset = start;
         return;
      }
   }
   // At least one byte is asked for, so that an empty region still yields an allocation that can
   // be freed like the others.
   out->data = (uint8 *)KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLTRANSIENT, 1, std::max<uint64>(1, size));
}


// Maps one span reaching from the box's first byte to its last, and reports the subresource's own
// pitches so that the caller can step through it.
void *
GLSurface_MapStaging(GLSurface *s, const SurfaceImageRef *ref, uint32 flags,
                     const SurfaceBox *box, uint32 *rowPitch, uint32 *slicePitch)
{
   const uint32 sub = GLSurface_SubresourceIndex(s, ref->mipmap, ref->face);
   const uint64 offset = GLSurface_StagingOffset(s, sub, box->x, box->y, box->z, rowPitch,
                                                 slicePitch);
   const SVGA3dFormatDesc *d = SVGA3dSurface_GetDesc(s->storageFormat);
   const uint32 shift = s->u.staging.blockShift;
   // A nonzero block shift replaces the format's block size in both directions: a shift of 2 means
   // blocks of 4 by 4.
   const uint32 bw = shift ? 1u << shift : std::max(1u, (uint32)d->blockWidth);
   const uint32 bh = shift ? 1u << shift : std::max(1u, (uint32)d->blockHeight);
   const uint64 rows = (box->h + bh - 1) / bh, depth = std::max(1u, box->d);
   const uint64 rowBytes = (uint64)(box->w + bw - 1) / bw * d->bytesPerBlock;
   // The last row counts only its own bytes, not a full pitch. Three rows of 16 bytes at a pitch
   // of 64 span 2 * 64 + 16 = 144 bytes.
   const uint64 length = (rows - 1) * *rowPitch + (depth - 1) * *slicePitch + rowBytes;
   // The buffer holds more than this span, so discarding all of it would lose data outside the
   // box. Discarding just the range is kept only when the span has no gaps: in 3 rows of 16 bytes
   // spanning 144, the other 96 bytes are not the box's.
   if (length < s->u.staging.size) {
      flags &= ~GLSURFACE_MAP_DISCARD_ALL;
      if (rowBytes * rows * depth != length) {
         flags &= ~GLSURFACE_MAP_DISCARD_RANGE;
      }
   }
   return GLSurfaceBuffer_MapRange(s, offset, length, flags);
}


// Chooses one of three ways to map, and for textures records the transfer in the context so that
// the unmap can upload it. A null data pointer means the mapping failed.
void
GLSurface_MapSurface(const SurfaceImageRef *ref, const SurfaceBox *box, uint32 flags,
                     KVRSurfaceMapping *out)
{
   *out = {};
   out->ref = *ref;
   out->box = *box;
   out->flags = flags;
   GLSurface *s = GLSurface_CheckImage(__func__, ref, box);
   if (s == nullptr) {
      return;   /* no mapping: a NULL data pointer */
   }
   GLSurfaceMapContext &c = Ctx();
   if (c.active) {
      Log_Warning("GLRenderer: %s: a mapping is already open.\n", __func__);
      return;
   }
   out->image.format = s->format;
   out->image.width = box->w;
   out->image.height = box->h;
   out->image.depth = box->d;
   c = {};
   // From here on the context stays taken even if the data pointer turns out null, so
   // GLSurface_UnmapSurface must still be called before another mapping can open.
   c.active = 1;
   c.flags = flags;
   c.format = s->format;
   c.storageFormat = s->storageFormat;

   uint32 callerRow = 0, callerSlice = 0;
   if (s->glFlags & GLSURFACE_STAGING) {
      out->image.data = static_cast<uint8 *>(GLSurface_MapStaging(s, ref, flags, box,
                                                                  &c.rowPitch, &c.slicePitch));
      callerRow = c.rowPitch;
      callerSlice = c.slicePitch;
   } else if (s->kind == GLSURFACE_KIND_BUFFER) {
      c.rowPitch = c.slicePitch = box->w;
      callerRow = callerSlice = box->w;
      out->image.data = static_cast<uint8 *>(GLSurfaceBuffer_Map(s, box->x, box->w, flags));
   } else {
      c.textureMapping = 1;
      GLRenderer_FlushCurrentContext();
      /*
       * A volume in the compressed-volume layout is read back whole, so that
       * its groups of four slices line up with the level's: a discarding
       * mapping of it could not upload its box alone.
       */
      const bool volumeLayout = s->glFlags & GLSURFACE_NATIVE_VTC;
      const bool discard = (flags & kDiscard) && !volumeLayout;
      const SVGA3dFormatDesc *d = SVGA3dSurface_GetDesc(s->storageFormat);
      const SurfaceExtent level = GLSurface_LevelSize(s, ref->mipmap);
      SurfaceBox region = *box;
      if (!discard && SubImageReads() && !PlanarYUV(s->format) && !volumeLayout) {
         /* Only the blocks of the box are read back. */
         const SurfaceExtent block = { d->blockWidth, d->blockHeight, d->blockDepth };
         SurfaceBox blocks;
         SVGA3dUtil_BoxToBlocks(&block, box, &blocks);
         SVGA3dUtil_BlocksToBox(&block, &blocks, &region);
         // Rounding out to whole blocks can pass the edge of a level. On a level 6 wide, a region
         // at x 4 with width 4 is cut to 2.
         region.w = std::min(region.w, level.width - region.x);
         region.h = std::min(region.h, level.height - region.y);
      } else if (!discard) {
         c.wholeLevel = 1;
      }
      SurfaceExtent extent = { region.w, region.h, region.d };
      if (c.wholeLevel) {
         extent = level;
         // Here the slices are layers of an array, so the surface's full depth is read rather than
         // the level's.
         if (s->glFlags & GLSURFACE_VOLUME_AS_ARRAY) {
            extent.depth = std::max(1u, s->depth);
         }
      }
      GLSurface_SyncSubresource(s, ref->mipmap, ref->face);
      GLSurfaceTransfer t;
      GLSurface_GetTransfer(ref, &t, discard ? 1 : 0, &extent, s->storageFormat, FALSE);
      /*
       * The caller sees the guest's form: where the GL keeps another one,
       * the pixels are narrowed in place into tight rows of the guest's.
       */
      const bool convert = s->glDesc.needsConversion;
      const SVGA3dFormatDesc *guest = SVGA3dSurface_GetDesc(s->format);
      callerRow = convert ? SVGA3dSurface_MinPitch(guest, &extent) : t.rowPitch;
      callerSlice = convert ? SVGA3dSurface_SlicePitch(guest, &extent, callerRow) : t.slicePitch;
      // The caller's pointer must lead to its box inside the level, and is computed in the guest's
      // pitches because that is the form the data has by then. A transfer of the box alone keeps
      // an offset of 0.
      if (c.wholeLevel) {
         c.boxOffset = LevelOffset(s, convert ? s->format : s->storageFormat, ref->face,
                                   ref->mipmap, *box, callerRow, callerSlice);
      }
      c.transferBuffer = t.buffer;
      c.transferOffset = t.offset;
      c.transferSize = t.size;
      c.transferSlot = discard ? 1 : 0;
      c.plain = t.data;
      // The context keeps the pitches of the stored form, which the upload needs. They can differ
      // from the pitches returned to the caller.
      c.rowPitch = t.rowPitch;
      c.slicePitch = t.slicePitch;
      if (!discard && s->glName != 0) {
         GLSurfaceTextureDownload(ref, &t, c.wholeLevel ? nullptr : &region);
      }

      uint8 *base = t.data;
      if (t.buffer != nullptr) {
         uint32 mapFlags = flags & kMapAccess;
         if (discard) {
            // A range past offset 0 has not been handed out since the ring last started over, so
            // it can be mapped without waiting for the GL. At offset 0 old uploads may still be
            // reading, so the whole buffer is discarded to get fresh storage.
            mapFlags |= t.offset != 0 ? GLSURFACE_MAP_UNSYNCHRONIZED : GLSURFACE_MAP_DISCARD_ALL;
         }
         // Narrowing writes into the mapping, so even a read-only request needs write access here.
         if (s->glDesc.needsConversion) {
            mapFlags |= GLSURFACE_MAP_WRITE;
         }
         if (volumeLayout) {
            mapFlags |= kMapAccess;   /* rearranged in place both ways */
         }
         c.mapped = GLSurfaceBuffer_MapRange(t.buffer, t.offset, t.size, mapFlags);
         base = static_cast<uint8 *>(c.mapped);
      }
      // The layout is undone before the pixels are narrowed, while the pitches of the stored form
      // still describe the data. WriteBack takes the two steps in the opposite order.
      if (!discard) {
         RearrangeLevel(s, base, c, extent.depth, FALSE);
      }
      if (base != nullptr && !discard && convert) {
         const uint32 bpb = std::max(1u, (uint32)d->bytesPerBlock);
         // The transfer size includes the room for the wider form, so it is divided by the factor
         // before pixels are counted: 32768 bytes at a factor of 2 and 2 bytes a pixel are 8192
         // pixels.
         GLSurface_ConvertFromStorage(s->format, base, t.size / WideningFactor(s) / bpb);
      }
      out->image.data = base != nullptr ? base + c.boxOffset : nullptr;
   }
   out->image.rowPitch = callerRow;
   out->image.slicePitch = callerSlice;
   // Only WriteBack uses the saved box, so a read-only mapping leaves it zero.
   if (flags & GLSURFACE_MAP_WRITE) {
      const uint32 b[6] = { box->x, box->y, box->z, box->w, box->h, box->d };
      memcpy(c.box, b, sizeof b);
   }
}


namespace {

/* Puts the CPU's changes of a texture mapping back into the texture. */
void
WriteBack(GLSurface *s, const SurfaceImageRef &ref, GLSurfaceMapContext &c)
{
   // A clamp of 2.5 has a floor of 2, so changes to levels 0 and 1 are dropped and level 2 is
   // still uploaded. The mapping is left open on this path, and GLSurface_UnmapSurface closes it.
   if ((s->miscFlags & GLSURFACE_MISC_LOD_CLAMP) &&
       (float)ref.mipmap < std::floor(s->u.tex.lodClamp)) {
      return;   /* levels below the clamp are not used */
   }
   SurfaceCopyBox box = { c.box[0], c.box[1], c.box[2], c.box[3], c.box[4], c.box[5], 0, 0, 0 };
   uint32 extra = 0;
   if (c.wholeLevel) {
      /* The transfer holds the level: it goes back whole, from its start. */
      const SurfaceExtent level = GLSurface_LevelSize(s, ref.mipmap);
      box = { 0, 0, 0, level.width, level.height, level.depth, 0, 0, 0 };
      // The transfer starts at the first layer, so the upload has to skip to the mapped one: layer
      // 3 of 4096-byte images at a factor of 1 starts at 12288.
      if (!(s->kind == GLSURFACE_KIND_CUBE && s->arraySize == 6)) {
         extra = ref.face * GLSurface_ImageSize(s, ref.mipmap) * WideningFactor(s);
      }
   }
   uint8 *base = c.mapped != nullptr ? static_cast<uint8 *>(c.mapped) : c.plain;
   if (base != nullptr && s->glDesc.needsConversion) {
      const uint32 bpb = std::max(1u, (uint32)SVGA3dSurface_GetDesc(c.storageFormat)->bytesPerBlock);
      GLSurface_ConvertToStorage(c.format, base, c.transferSize / WideningFactor(s) / bpb);
   }
   RearrangeLevel(s, base, c, box.d, TRUE);
   // The GL cannot take an upload from a buffer that is still mapped this way, so the unmap comes
   // before the upload. Clearing the pointer keeps GLSurface_UnmapSurface from unmapping it again.
   if (c.mapped != nullptr) {
      GLSurfaceBuffer_Unmap(c.transferBuffer);
      c.mapped = nullptr;
   }
   GLSurfaceTransfer t = {};
   t.data = c.plain;
   t.buffer = c.transferBuffer;
   t.offset = c.transferOffset;
   t.size = c.transferSize;
   t.rowPitch = c.rowPitch;
   t.slicePitch = c.slicePitch;
   t.format = c.storageFormat;
   GLSurfaceTexture_Upload(&ref, 1, &t, extra, nullptr, &box);
   if (GLSurface_IsMultisampled(s)) {
      /* The companion holds the data now: every sample takes it. */
      GLSurfaceTexture_SpreadCompanion(s, ref.mipmap);
   }
   GLSurface_MarkWritten(s, ref.mipmap, ref.face);
}

} // namespace


// Ends the open mapping by the same route that made it, and does nothing if none is open. The
// return value is 0 either way.
uint64
GLSurface_UnmapSurface(KVRSurfaceMapping *mapping)
{
   GLSurfaceMapContext &c = Ctx();
   if (!c.active) {
      return 0;
   }
   c.active = 0;
   // The surface is looked up again because it may be gone by now. A texture mapping still has its
   // transfer memory released then, just without an upload.
   GLSurface *s = GLSurface_Lookup(mapping->ref.sid);
   if (s != nullptr && (s->glFlags & GLSURFACE_STAGING)) {
      GLSurfaceBuffer_Unmap(s);
   } else if (s != nullptr && s->kind == GLSURFACE_KIND_BUFFER) {
      GLSurfaceBuffer_EndMap(s, c.flags);
   } else if (c.textureMapping) {
      if (s != nullptr && (c.flags & GLSURFACE_MAP_WRITE)) {
         WriteBack(s, mapping->ref, c);
      }
      // Still set when nothing was written back: a read-only mapping, a lost surface, or a level
      // below the clamp.
      if (c.mapped != nullptr) {
         GLSurfaceBuffer_Unmap(c.transferBuffer);
      }
      if (c.plain != nullptr) {
         KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, c.plain);
      }
      for (uint32 i = 0; i < GLSURFACE_TRANSFER_SLOTS; i++) {
         GLSurface_TransferTrim(i);
      }
   }
   c = {};
   return 0;
}


/*
 * Direct transfers.
 */

namespace {

// A staging upload that would take more separate writes than this is refused, and the caller is
// told FALSE.
constexpr uint32 kMaxStagingWrites = 32;

/* The offset in a client image of a box origin, in the image's blocks. */
uint64
ClientOffset(const SDrawImage &image, uint32 x, uint32 y, uint32 z)
{
   const SVGA3dFormatDesc *d = SVGA3dSurface_GetDesc(image.format);
   // The origin is counted in whole blocks: with 4 by 4 blocks of 8 bytes and a row pitch of 64, x
   // 8 and y 4 give 1 * 64 + 2 * 8 = 80.
   return (uint64)z * image.slicePitch +
          (uint64)(y / std::max(1u, (uint32)d->blockHeight)) * image.rowPitch +
          (uint64)(x / std::max(1u, (uint32)d->blockWidth)) * d->bytesPerBlock;
}


/* Whether a box of client rows and slices starting at offset lies inside the image. */
bool
ClientHolds(const SDrawImage &image, uint64 offset, uint64 rowBytes, uint64 rows, uint64 depth)
{
   const uint64 span = (depth - 1) * image.slicePitch + (rows - 1) * image.rowPitch + rowBytes;
   const uint64 size = (uint64)image.slicePitch * std::max(1u, image.depth);
   // The offset is compared with the size before the subtraction, which would wrap otherwise. In
   // an image of 640 bytes, a 64-byte row at offset 600 is refused because only 40 bytes remain.
   // Callers pass at least one row and one slice.
   return image.data != nullptr && rowBytes <= image.rowPitch && offset <= size &&
          span <= size - offset;
}


// Writes the box straight into the staging buffer in as few pieces as the pitches allow. The
// checks come before the first write, so a FALSE leaves the surface untouched.
Bool
UploadStaging(const SDrawImage &image, GLSurface *s, const SurfaceImageRef &ref,
              const SurfaceCopyBox &box)
{
   const SVGA3dFormatDesc *d = SVGA3dSurface_GetDesc(s->storageFormat);
   const SVGA3dFormatDesc *c = SVGA3dSurface_GetDesc(image.format);
   // The formats may differ as long as their blocks have the same number of bytes, since the data
   // is copied unchanged.
   if (c->bytesPerBlock != d->bytesPerBlock || s->u.staging.blockShift != 0) {
      return FALSE;
   }
   const uint32 sub = GLSurface_SubresourceIndex(s, ref.mipmap, ref.face);
   uint32 rowPitch = 0, slicePitch = 0;
   const uint64 first = GLSurface_StagingOffset(s, sub, box.x, box.y, box.z, &rowPitch,
                                                &slicePitch);
   const uint32 bw = std::max(1u, (uint32)d->blockWidth), bh = std::max(1u, (uint32)d->blockHeight);
   const uint64 rowBytes = (uint64)(box.w + bw - 1) / bw * d->bytesPerBlock;
   const uint64 rows = (box.h + bh - 1) / bh, depth = std::max(1u, box.d);
   const SurfaceExtent level = GLSurface_LevelSize(s, ref.mipmap);
   const uint64 levelRows = (level.height + bh - 1) / bh;
   // Rows that fill the pitch on both sides are contiguous, so a slice goes in one write. A box of
   // 100 rows and one slice then takes 1 write; with any padding it would take 100 and be refused.
   const bool mergeRows = rowBytes == rowPitch && image.rowPitch == rowPitch;
   // Slices merge as well when the box covers every row of the level and neither side has padding
   // between slices.
   const bool mergeSlices = mergeRows && rows == levelRows && image.slicePitch == slicePitch &&
                            (uint64)slicePitch == rowPitch * rows;
   const uint64 writes = mergeSlices ? 1 : mergeRows ? depth : depth * rows;
   const uint64 src = ClientOffset(image, box.srcx, box.srcy, box.srcz);
   if (writes > kMaxStagingWrites || !ClientHolds(image, src, rowBytes, rows, depth)) {
      return FALSE;
   }
   GLSurface_SyncSubresource(s, ref.mipmap, ref.face);
   if (mergeSlices) {
      GLSurfaceBuffer_Write(s, first, rowBytes * rows * depth, image.data + src);
   } else {
      for (uint64 z = 0; z < depth; z++) {
         for (uint64 y = 0; y < (mergeRows ? 1 : rows); y++) {
            GLSurfaceBuffer_Write(s, first + z * slicePitch + y * rowPitch,
                                  mergeRows ? rowBytes * rows : rowBytes,
                                  image.data + src + z * image.slicePitch + y * image.rowPitch);
         }
      }
   }
   GLSurface_MarkWritten(s, ref.mipmap, ref.face);
   return TRUE;
}

} // namespace


// Returns FALSE when the image cannot be taken as it is, so that the caller can go another way.
// The box's src fields refer to the client image and its other origin to the surface.
Bool
GLSurface_UploadDirect(const SDrawImage *image, GLSurface *s, const SurfaceImageRef *ref,
                       const SurfaceCopyBox *box)
{
   const SurfaceBox dst = { box->x, box->y, box->z, box->w, box->h, box->d };
   if (GLSurface_CheckImage(__func__, ref, &dst) != s || s == nullptr) {
      return FALSE;
   }
   if (s->glFlags & GLSURFACE_STAGING) {
      return UploadStaging(*image, s, *ref, *box);
   }
   if (s->kind == GLSURFACE_KIND_BUFFER) {
      if (image->data == nullptr || (uint64)box->srcx + box->w > image->width) {
         return FALSE;
      }
      GLSurface_SyncSubresource(s, 0, 0);
      if (!GLSurfaceBuffer_Write(s, box->x, box->w, image->data + box->srcx)) {
         return FALSE;
      }
      // Reached only after the write succeeded, so a failed one does not mark the surface as
      // written.
      GLSurface_MarkWritten(s, 0, 0);
      return TRUE;
   }
   const SVGA3dFormatDesc *d = SVGA3dSurface_GetDesc(s->storageFormat);
   // The GL counts the row length of client memory in pixels, so the pitch must be a whole number
   // of them: 256 bytes with 12-byte pixels leaves 4 over and is refused. Block formats and
   // surfaces whose stored form differs from the client's are refused too.
   if (d->blockWidth != 1 || d->blockHeight != 1 || d->blockDepth != 1 ||
       d->bytesPerBlock == 0 || image->rowPitch % d->bytesPerBlock != 0 ||
       s->glDesc.needsConversion || (s->glFlags & GLSURFACE_NATIVE_VTC) ||
       image->data == nullptr) {
      return FALSE;
   }
   GLSurface_SyncSubresource(s, ref->mipmap, ref->face);
   GLSurfaceTexture_Upload(ref, 1, nullptr, 0, image, box);
   return TRUE;
}


// The roles of the box are reversed from the upload: the src fields are the origin in the surface,
// and x, y and z the origin in the client image.
Bool
GLSurface_DownloadDirect(GLSurface *s, const SurfaceImageRef *ref, SDrawImage *image,
                         const SurfaceCopyBox *box)
{
   const SurfaceBox from = { box->srcx, box->srcy, box->srcz, box->w, box->h, box->d };
   if (s == nullptr || GLSurface_CheckImage(__func__, ref, &from) != s ||
       image->data == nullptr) {
      return FALSE;
   }
   if (image->format == SVGA3D_BUFFER) {
      if (s->kind != GLSURFACE_KIND_BUFFER || (uint64)box->x + box->w > image->width) {
         return FALSE;
      }
      GLSurface_SyncSubresource(s, 0, 0);
      return GLSurfaceBuffer_Read(s, box->srcx, box->w, image->data + box->x);
   }
   if (!(s->glFlags & GLSURFACE_TEXTURE_BACKED) || !SubImageReads() || PlanarYUV(s->format) ||
       s->glDesc.needsConversion || (s->glFlags & GLSURFACE_NATIVE_VTC)) {
      return FALSE;
   }
   const SVGA3dFormatDesc *d = SVGA3dSurface_GetDesc(s->storageFormat);
   const uint32 bpb = d->bytesPerBlock;
   if (bpb == 0 || image->rowPitch % bpb != 0) {
      return FALSE;
   }
   const uint32 bw = std::max(1u, (uint32)d->blockWidth), bh = std::max(1u, (uint32)d->blockHeight);
   const uint64 rows = (box->h + bh - 1) / bh, depth = std::max(1u, box->d);
   // With several slices, each must follow directly on the rows of the one before: 16 rows at a
   // pitch of 256 need a slice pitch of 4096.
   if (depth > 1 && image->slicePitch != rows * image->rowPitch) {
      return FALSE;
   }
   const uint64 rowBytes = (uint64)(box->w + bw - 1) / bw * bpb;
   // Compressed rows must be tightly packed in the client image. Other formats may have padded
   // rows, but their blocks must be single pixels.
   if (Compressed(s->storageFormat) ? image->rowPitch != rowBytes : bw != 1 || bh != 1) {
      return FALSE;
   }
   const uint64 dst = ClientOffset(*image, box->x, box->y, box->z);
   if (!ClientHolds(*image, dst, rowBytes, rows, depth)) {
      return FALSE;
   }
   // The read gets the number of bytes left in the client image after the box's origin as its
   // limit, not the size of the whole image.
   const uint64 size = (uint64)image->slicePitch * std::max(1u, image->depth) - dst;
   return GLSurfaceTextureReadImage(ref, image->data + dst, image->rowPitch, image->slicePitch,
                                    size, &from);
}
