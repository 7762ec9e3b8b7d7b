/*
 * GLManagerGlue.cpp --
 *
 *    The GL manager's small operations that fill slots of the renderer's
 *    tables: the features, copies between surfaces, the minimum LOD, the
 *    sRGB test, the shim's host caps, the shaders of the shim, and the
 *    2D operations that take the direct GL path where there is one and
 *    the render dispatch's generic one otherwise.
 */

#include <algorithm>
#include <cstring>

#include "GLChangeMap.h"
#include "GLManager.h"
#include "GLQuery.h"
#include "GLRenderer.h"
#include "GLShaderInternal.h"
#include "GLShaderTypesInt.h"
#include "GLShaderZarnInt.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "svga3dSurface.h"
#include "vm_assert.h"
#include "vmregion.h"
#include "zarnEmit.h"

namespace {

// Resolves surface ids through GLSurface_Lookup and view handles by casting them back to
// GLTextureView pointers, then passes the work to the surface, query and shader code.
// GLManager_SurfaceCopy chooses between a region copy and a general copy from the two surfaces'
// formats and backing, and GLManager_CopyMipLevel and GLManager_ResolveCopy go through that same
// choice. Shader definition and destruction share glManager.shaderTable, where a shader sits at
// its id plus one, and destruction also clears glManager.boundShaders. The structure-count
// functions prefer a count still waiting in the view over the one in its counter buffer.
uint32
BlockFlags(uint32 format)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(format);
   // A format without a descriptor has no flags, so the depth and sRGB tests built on this answer
   // false for it.
   return desc != nullptr ? desc->blockFlags : 0;
}


bool
IsDepthFormat(uint32 format)
{
   return (BlockFlags(format) & SVGA3D_BLOCK_DEPTH) != 0;
}


// Reads through s without testing it, so callers check the result of GLSurface_Lookup first.
bool
TextureBacked(const GLSurface *s)
{
   return (s->glFlags & GLSURFACE_TEXTURE_BACKED) != 0;
}


/* The pairs of different formats that a texture copy takes as they are. */
bool
RegionCopyPair(uint32 dst, uint32 src)
{
   // The order within a pair is destination, then source, and it matters: A8R8G8B8 into X8R8G8B8
   // is listed, but X8R8G8B8 into A8R8G8B8 is not and takes the general copy instead.
   static constexpr struct {
      uint32 dst, src;
   } pairs[] = {
      { SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8 },
      { SVGA3D_X8R8G8B8, SVGA3D_B8G8R8A8_UNORM },
      { SVGA3D_X8R8G8B8, SVGA3D_B8G8R8X8_UNORM },
      { SVGA3D_A8R8G8B8, SVGA3D_B8G8R8A8_UNORM },
      { SVGA3D_B8G8R8A8_UNORM, SVGA3D_A8R8G8B8 },
      { SVGA3D_B8G8R8X8_UNORM, SVGA3D_A8R8G8B8 },
      { SVGA3D_B8G8R8X8_UNORM, SVGA3D_B8G8R8A8_UNORM },
      { SVGA3D_B8G8R8X8_UNORM, SVGA3D_X8R8G8B8 },
      { SVGA3D_B8G8R8X8_TYPELESS, SVGA3D_B8G8R8A8_TYPELESS },
      { SVGA3D_B8G8R8X8_UNORM_SRGB, SVGA3D_B8G8R8A8_UNORM_SRGB },
   };
   for (const auto &p : pairs) {
      if (p.dst == dst && p.src == src) {
         return true;
      }
   }
   return false;
}

} // namespace


Bool
GLManager_QueryFeature(uint32 feature)
{
   switch (feature) {
   case 1:
   case 9:
      return TRUE;
   // The answer is the inverse of the setting: with the CPU change map in use this feature is
   // reported as absent.
   case KVR_FEATURE_REFRESH_REFERENCE:
      return !kvrConfig.kvr_gl_cpuChangeMap;
   case KVR_FEATURE_TRANSFER_FROM_BUFFER:
      return kvrConfig.kvr_gl_allowTransferFromBuffer ? TRUE : FALSE;
   case 0:
   case 2:
   case 3:
   case 4:
   case 7:
   case 8:
      return FALSE;
   // An id without a case ends in NOT_REACHED rather than in FALSE, so a new feature needs its own
   // case here.
   default:
      NOT_REACHED();
   }
}


void
GLManager_Annotate(const char *)
{
}


Bool
GLManager_SurfaceCopy(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                      const SurfaceCopyBox *box)
{
   GLSurface *s = GLSurface_Lookup(src->sid);
   GLSurface *d = GLSurface_Lookup(dst->sid);
   if (s == nullptr || d == nullptr) {
      return FALSE;
   }
   // This test comes before the choice of copy path, so a pair of different formats with depth in
   // it never reaches the region copy. Equal depth formats skip the block and are copied like
   // colour.
   if (s->format != d->format && (IsDepthFormat(s->format) || IsDepthFormat(d->format))) {
      /* Of the pairs with a depth format, only this one is copied (converting). */
      if ((s->format == SVGA3D_Z_D16 && d->format == SVGA3D_LUMINANCE16) ||
          (s->format == SVGA3D_LUMINANCE16 && d->format == SVGA3D_Z_D16)) {
         GLSurface_Copy(src, dst, box);
      }
      // Other pairs, such as Z_D16 into A8R8G8B8, report success although nothing is copied. FALSE
      // is kept for a surface id that is not found.
      return TRUE;
   }
   // The region copy needs textures on both sides as well as matching formats; if either surface
   // has no texture, even equal formats go to GLSurface_Copy. RegionCopyPair takes the destination
   // first, the reverse of this function's own parameters.
   if (TextureBacked(s) && TextureBacked(d) &&
       (s->format == d->format || RegionCopyPair(d->format, s->format))) {
      GLSurface_CopyRegion(src, dst, box);
   } else {
      GLSurface_Copy(src, dst, box);
   }
   return TRUE;
}


void
GLManager_SetMinLOD(uint32 sid, float minLOD)
{
   GLSurface *s = GLSurface_Lookup(sid);
   // The LOD is texture state, so a surface without a texture is left alone, as is an unknown id.
   if (s != nullptr && TextureBacked(s)) {
      GLSurfaceTexture_SetMinLOD(s, minLOD);
   }
}


Bool
GLManager_IsSRGBDecodable(uint32 sid)
{
   const GLSurface *s = GLSurface_Lookup(sid);
   // srgbDecode is filled in by InitStateBlock during the manager's start; until then the answer
   // is FALSE for every surface.
   return s != nullptr && glManager.srgbDecode && TextureBacked(s) &&
          (BlockFlags(s->format) & SVGA3D_BLOCK_SRGB) != 0;
}


void
GLManager_GetHostCaps(ShaderTransOptions *options)
{
   // Clearing comes first, so that an option not named below reads as 0 and a field added to the
   // structure starts switched off.
   memset(options, 0, sizeof *options);
   // AMD is left out here just as GLManagerUtil_GetFormatDesc leaves it out when it gives X8R8G8B8
   // and A8R8G8B8 sRGB storage. The two conditions belong together.
   options->hostGammaOutput = glManager.srgbDecode && !glManager.isAMD;
   options->geometryPrograms = 1;
   options->hostClipCullDistances = 1;
   options->hostPointSprites = 1;
   options->hostPointFill = 1;
   options->hostFrontFaceBool = 1;
   options->hostClipPlanes = 1;
   options->hostVideoBlitter = 1;
   options->noPackedYUY2 = 1;
   // GLManager_Init sets both limits to the same width, 10 with the CAD lines setting and 1
   // without it, so the aliased and smooth maxima agree.
   options->maxAliasedLineWidth = glManager.lineWidthLimits[0];
   options->maxSmoothLineWidth = glManager.lineWidthLimits[1];
}


/*
 * Surfaces of the render operations.
 */

void
GLManager_ZeroSurface(uint32 sid)
{
   GLSurface *s = GLSurface_Lookup(sid);
   if (s != nullptr) {
      GLSurface_Zero(s);
   }
}


void
GLManager_WindowScaleBlt(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                         const SurfaceBox *srcBox, const SurfaceBox *dstBox, const Rect *)
{
   // Both sides must shrink for the window scaler. 800x600 into 400x300 uses it, while 800x600
   // into 400x600 keeps its height and goes to the stretch blit.
   if (srcBox->w > dstBox->w && srcBox->h > dstBox->h) {
      GLSurface_WindowScaleBlt(src, dst, srcBox, dstBox);
   } else {
      GLSurface_StretchBlt(src, dst, srcBox, dstBox, 1);
   }
}


Bool
GLManager_MapSurface(const SurfaceImageRef *image, const SurfaceBox *box, uint32 flags,
                     KVRSurfaceMapping *out)
{
   GLSurface_MapSurface(image, box, flags, out);
   // The data pointer that GLSurface_MapSurface leaves in the mapping is the sole sign of success,
   // so callers should test this result before they touch the memory.
   return out->image.data != nullptr;
}


void
GLManager_UnmapSurface(KVRSurfaceMapping *mapping)
{
   GLSurface_UnmapSurface(mapping);
}


void
GLManager_CopyMipLevel(const SurfaceImageRef *src, const SurfaceImageRef *dst)
{
   const GLSurface *s = GLSurface_Lookup(src->sid);
   if (s == nullptr) {
      return;
   }
   const uint32 mip = src->mipmap;
   // Each level halves the size, rounding down, but no side goes below 1. At level 3 a 100x4
   // surface gives 100 >> 3 = 12 and 4 >> 3 = 0, raised to 1. The level must be below 32 for the
   // shift to be defined.
   const auto extent = [mip](uint32 size) { return std::max<uint32>(1, size >> mip); };
   // The box covers the whole source level and starts at the origin on both sides, so the
   // destination level has to be at least as large.
   const SurfaceCopyBox box = { 0, 0, 0, extent(s->width), extent(s->height), extent(s->depth),
                                0, 0, 0 };
   GLManager_SurfaceCopy(src, dst, &box);
}


void
GLManager_ResolveCopy(uint32, DXContextState *, DXDirtyState *, const SurfaceImageRef *src,
                      const SurfaceImageRef *dst, uint32)
{
   // A resolve is carried out as a copy of the whole level; the context, its dirty state and the
   // last argument play no part.
   GLManager_CopyMipLevel(src, dst);
}


void
GLManager_DXSetMinLOD(uint32, DXContextState *, DXDirtyState *, uint32 sid, float minLOD)
{
   GLManager_SetMinLOD(sid, minLOD);
}


uint32
GLManager_DXDefineQuery(uint32 cid, uint32 type, uint32 flags)
{
   return GLQuery_Define(cid, type, flags, nullptr);
}


/*
 * Host operations.
 */

void
GLManager_SurfaceCopyUnbound(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                             const SurfaceBox *srcBox, const SurfaceBox *dstBox, uint32 mode,
                             uint32 extra)
{
   (void)extra;
   const GLSurface *s = GLSurface_Lookup(src->sid);
   const GLSurface *d = GLSurface_Lookup(dst->sid);
   if (s == nullptr || d == nullptr || !TextureBacked(s) || !TextureBacked(d)) {
      return;
   }
   // Depth data is blitted only between equal formats and with bit 0 of mode clear. Any other
   // request that involves depth is dropped without a report to the caller.
   if ((IsDepthFormat(s->format) || IsDepthFormat(d->format)) &&
       (s->format != d->format || (mode & 1) != 0)) {
      return;
   }
   GLSurface_StretchBlt(src, dst, srcBox, dstBox, mode);
}


void
GLManager_TransferFromBuffer(uint32 srcSid, uint32 srcOffset, uint32 srcPitch,
                             uint32 srcSlicePitch, const SurfaceImageRef *dst,
                             const SurfaceBox *dstBox)
{
   GLSurface_TransferFromBuffer(GLSurface_Lookup(srcSid), srcOffset, srcPitch, srcSlicePitch,
                                dst, dstBox);
}


void
GLManager_GenerateMipmaps(uint64 view, uint32 filter)
{
   GLTextureView *v = reinterpret_cast<GLTextureView *>(static_cast<uintptr_t>(view));
   // Only a zero handle and a view without a surface are filtered out. The cast cannot tell
   // whether the view still exists, so the caller must pass a live one.
   if (v != nullptr && v->surface != nullptr) {
      GLSurfaceTexture_GenerateMips(v, v->surface, filter);
   }
}


void
GLManager_DefineShader(uint32 stage, uint32 shaderId, const ZarnProgram *program,
                       const void *extra)
{
   // Entry 0 is not used by any id, which costs one id at the top. In a table of 16 entries, ids 0
   // to 14 would fill entries 1 to 15 and id 15 would be refused.
   if (shaderId >= GLMANAGER_SHADER_TABLE_ENTRIES - 1 || glManager.shaderTable == nullptr) {
      Log_Warning("GLManager: shader id %u is out of range; it stays undefined.\n", shaderId);
      return;
   }
   /* A redefinition replaces the shader, which must not be left behind. */
   GLManager_DestroyShader(shaderId);
   GLShaderZarnShader *shader = static_cast<GLShaderZarnShader *>(
      KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLSHADER, 1, sizeof *shader));
   // The translation fills the zeroed record before the defined constants are attached to it, and
   // the table learns of the shader only after both steps.
   GLShaderZarn_TranslateShader(shader, stage, program->words,
                                static_cast<const SM4Program *>(extra));
   GLShaderZarnSetDefinedConsts(shader, program->stateRefs.definedConsts,
                                program->stateRefs.definedCount);
   glManager.shaderTable[shaderId + 1] = shader;
}


void
GLManager_DestroyShader(uint32 shaderId)
{
   if (shaderId >= GLMANAGER_SHADER_TABLE_ENTRIES - 1 || glManager.shaderTable == nullptr) {
      return;
   }
   // This is a reference to the table slot, not a copy of the pointer, so the assignment at the
   // end empties the table itself.
   GLShaderZarnShader *&entry = glManager.shaderTable[shaderId + 1];
   if (entry == nullptr) {
      return;
   }
   // The bound slots are cleared before the memory is freed, since they would otherwise keep
   // pointing at it. The loop runs through all slots without stopping at the first match, so a
   // shader bound more than once is removed everywhere.
   bool bound = false;
   for (const GLShaderZarnShader *&slot : glManager.boundShaders) {
      if (slot == entry) {
         slot = nullptr;
         bound = true;
      }
   }
   if (bound) {
      glManager.dirty.flags |= GLMANAGER_DIRTY_SHADER_DESTROYED;
      // Sets the low eight stage bits at once, because the loop records that the shader was bound
      // but not in which slot.
      glManager.dirty.stageMask = 0xFF;
   }
   // The programs are reached through the shader record, so they go before the record does.
   GLShader_DestroyShaderPrograms(entry);
   KVRMemMgr_Free(KVRMEMPOOL_GLSHADER, entry);
   entry = nullptr;
}


/*
 * The hidden counter of an unordered-access view: a value set by the
 * guest waits in the view (counterOffset, 0xFFFFFFFF for none) until the
 * view is next bound; otherwise the counter lives in its buffer.
 */

void
GLManager_SetStructureCount(uint64 view, uint32 count)
{
   GLTextureView *v = reinterpret_cast<GLTextureView *>(static_cast<uintptr_t>(view));
   if (v != nullptr) {
      // The count only waits here and no GL call is made. 0xFFFFFFFF cannot be set as a count,
      // because it is the mark for none.
      v->counterOffset = count;
   }
}


void
GLManager_CopyStructureCount(uint64 view, uint32 dstSid, uint32 dstOffset)
{
   const GLTextureView *v = reinterpret_cast<GLTextureView *>(static_cast<uintptr_t>(view));
   GLSurface *dst = GLSurface_Lookup(dstSid);
   // The offset is compared with the width before the subtraction, which is unsigned and would
   // wrap. With a 16-byte buffer, offset 12 leaves 4 bytes and passes, 13 leaves 3 and fails, and
   // 20 is stopped by the first comparison.
   if (v == nullptr || dst == nullptr || dst->kind != GLSURFACE_KIND_BUFFER || dst->glName == 0 ||
       dstOffset > dst->width || dst->width - dstOffset < sizeof(uint32)) {
      return;
   }
   const bool dsa = ulvoExt_GL_ARB_direct_state_access.supported;
   // A waiting count is newer than the buffer's content, so it is written straight to the
   // destination. It stays in the view, which is only read here.
   if (v->counterOffset != 0xFFFFFFFFu) {
      const uint32 value = v->counterOffset;
      if (dsa) {
         ulvo_glNamedBufferSubData(dst->glName, dstOffset, sizeof value, &value);
      } else {
         GLState_BindBuffer((GLBufferTarget)dst->u.buf.bindingIndex, dst->glName);
         ulvo_glBufferSubData(dst->u.buf.target, dstOffset, sizeof value, &value);
      }
      return;
   }
   if (v->counterBuffer == 0) {
      return;
   }
   if (dsa) {
      // The counter is the first 4 bytes of its buffer. GL copies it from buffer to buffer, so the
      // value never passes through client memory.
      ulvo_glCopyNamedBufferSubData(v->counterBuffer, dst->glName, 0, dstOffset, sizeof(uint32));
   } else {
      GLState_BindBuffer(GLSTATE_BUFFER_COPY_READ, v->counterBuffer);
      GLState_BindBuffer(GLSTATE_BUFFER_COPY_WRITE, dst->glName);
      ulvo_glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, dstOffset,
                               sizeof(uint32));
   }
}


void
GLManager_GetStructureCount(uint64 view, uint32 *result)
{
   const GLTextureView *v = reinterpret_cast<GLTextureView *>(static_cast<uintptr_t>(view));
   *result = 0;
   // The result is already 0 at this point, so a null view, a view without a counter buffer and a
   // failed mapping all give the caller 0.
   if (v == nullptr) {
      return;
   }
   if (v->counterOffset != 0xFFFFFFFFu) {
      *result = v->counterOffset;
      return;
   }
   if (v->counterBuffer == 0) {
      return;
   }
   const void *mapped;
   if (ulvoExt_GL_ARB_direct_state_access.supported) {
      // Mapping for reading without the unsynchronized flag can stall until GL has finished with
      // the buffer, unlike GLManager_CopyStructureCount, which leaves the copy to GL.
      mapped = ulvo_glMapNamedBufferRange(v->counterBuffer, 0, sizeof(uint32), GL_MAP_READ_BIT);
      if (mapped != nullptr) {
         memcpy(result, mapped, sizeof(uint32));
      }
      ulvo_glUnmapNamedBuffer(v->counterBuffer);
   } else {
      GLState_BindBuffer(GLSTATE_BUFFER_ATOMIC_COUNTER, v->counterBuffer);
      mapped = ulvo_glMapBufferRange(GL_ATOMIC_COUNTER_BUFFER, 0, sizeof(uint32),
                                     GL_MAP_READ_BIT);
      if (mapped != nullptr) {
         memcpy(result, mapped, sizeof(uint32));
      }
      ulvo_glUnmapBuffer(GL_ATOMIC_COUNTER_BUFFER);
   }
}
