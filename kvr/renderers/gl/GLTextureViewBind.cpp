/*
 * GLTextureViewBind.cpp --
 *
 *    Binding views for sampling: which GL texture and target a view is
 *    sampled through, the extra records and GL views that make it
 *    available under the target a shader declares, and the resolution of
 *    the textures of a range of stages before a draw or dispatch. Also
 *    the barriers after shader writes through unordered-access views and
 *    the small state operations of the draw path around them.
 */

#include <algorithm>
#include <cstring>

#include "GLContext.h"
#include "GLDraw.h"
#include "GLManager.h"
#include "GLManagerUtil.h"
#include "GLState.h"
#include "GLTextureView.h"
#include "zarn.h"

namespace {

/* The GL target of a resource dimension a shader declares. */
uint32
DeclaredTarget(uint32 dimension)
{
   switch (dimension) {
   case ZARN_DIM_1D:
      return GL_TEXTURE_1D;
   case ZARN_DIM_3D:
      return GL_TEXTURE_3D;
   case ZARN_DIM_CUBE:
      return GL_TEXTURE_CUBE_MAP;
   case ZARN_DIM_1DARRAY:
      return GL_TEXTURE_1D_ARRAY;
   case ZARN_DIM_2DARRAY:
      return GL_TEXTURE_2D_ARRAY;
   case ZARN_DIM_BUFFER:
   case ZARN_DIM_RAW_BUFFER:
   case ZARN_DIM_STRUCTURED_BUFFER:
      return GL_TEXTURE_BUFFER;
   case ZARN_DIM_2DMS:
      return GL_TEXTURE_2D_MULTISAMPLE;
   case ZARN_DIM_2DMSARRAY:
      return GL_TEXTURE_2D_MULTISAMPLE_ARRAY;
   case ZARN_DIM_CUBEARRAY:
      return GL_TEXTURE_CUBE_MAP_ARRAY;
   default:
      return GL_TEXTURE_2D;
   }
}


/* The texture of a storage surface, which has no base level of its own to set. */
void
StorageTexture(const GLSurface *storage, GLViewTexture *out)
{
   *out = {};
   out->target = GLSurface_Target(storage);
   // A storage that is not texture-backed yields name 0, which callers take as nothing to sample.
   // The cleared setBaseLevel keeps them from touching the texture's level range.
   out->name = (storage->glFlags & GLSURFACE_TEXTURE_BACKED) ? storage->glName : 0;
}


/*
 * Whether a view bound under one target gets a record or GL view of its
 * own for the declared one; other declared targets sample the view as it is.
 */
bool
NeedsOtherView(uint32 bound, uint32 required)
{
   switch (bound) {
   // The pairs work from the bound target to the declared one and are not symmetric: a 2D array
   // declared as 2D gets another view, but a 2D multisample texture declared as a 2D array does
   // not.
   case GL_TEXTURE_2D:
      return required == GL_TEXTURE_2D_MULTISAMPLE || required == GL_TEXTURE_2D_ARRAY;
   case GL_TEXTURE_CUBE_MAP:
      return required == GL_TEXTURE_CUBE_MAP_ARRAY || required == GL_TEXTURE_2D;
   case GL_TEXTURE_2D_ARRAY:
   case GL_TEXTURE_2D_MULTISAMPLE:
      return required == GL_TEXTURE_2D;
   default:
      return false;
   }
}


bool
KeepsBoundTarget(uint32 bound)
{
   // These are the four targets that NeedsOtherView knows. A mismatch on one of them is never
   // reported as unmatched, even when no other view is made: a 2D array declared as a cube array
   // is simply bound as a 2D array.
   return bound == GL_TEXTURE_2D || bound == GL_TEXTURE_CUBE_MAP ||
          bound == GL_TEXTURE_2D_ARRAY || bound == GL_TEXTURE_2D_MULTISAMPLE;
}


/* The bindless-resident byte of the surface whose texture a record binds. */
const uint8 *
ResidentByte(const GLTextureView *record)
{
   // A record with a GL name of its own is a view of the surface's texture, so residency is read
   // from the surface. Only a record that samples its storage directly uses the storage's byte.
   const GLSurface *s =
      record->storage != nullptr && record->glName == 0 ? record->storage : record->surface;
   return s != nullptr && (s->glFlags & GLSURFACE_TEXTURE_BACKED) ? &s->u.tex.bindlessResident
                                                                  : nullptr;
}


void
ResolveEntry(GLTextureView *view, const GLViewSamplerEntry &entry, uint32 required,
             GLStageTexture *out)
{
   const Bool depth = entry.depthComparison > 0;
   GLViewTexture t;
   GLTextureView *record = nullptr;
   // This first lookup finds what already exists for the declared target. A new view is made only
   // when the targets still differ, so repeated draws reuse the earlier one.
   GLTextureView_GetTextureForTarget(view, depth, required, &t, &record);
   GLTextureView *current = record != nullptr ? record : view;
   out->unmatchedTarget = 0;
   if (t.target != required) {
      if (NeedsOtherView(t.target, required)) {
         GLTextureView *made = GLTextureView_MultiViewAdd(current, required);
         if (made != nullptr) {
            current = made;
         }
      } else if (!KeepsBoundTarget(t.target)) {
         // For example, a 3D texture sampled by a shader that declares 2D leaves GL_TEXTURE_2D
         // here, while the 3D texture is still returned as the one to bind.
         out->unmatchedTarget = required;
      }
   }
   // The lookup runs again because current may now be a record found above or one just made. If
   // making one failed, it gives the same mismatched texture as before.
   GLTextureView_GetTextureForTarget(current, depth, required, &t, &record);
   out->target = t.target;
   out->name = t.name;
   out->baseLevel = t.baseLevel;
   out->setBaseLevel = t.setBaseLevel;
   out->resident = ResidentByte(record != nullptr ? record : current);
   // Syncing comes after the lookup because GetTexture may only just have created the depth view,
   // and SyncForUse redirects to that view for depth comparison. Done earlier, it would refresh
   // the R32 view instead.
   if (t.name != 0) {
      GLTextureView_SyncForUse(current, depth);
   }
}


/* The draw's transform feedback ends with it. */
void
EndCurrentStreamOutput(void)
{
   if (GLContext *context = GLContext_Current()) {
      GLStreamOutput_End(context);
   }
}

} // namespace


void
GLTextureView_GetTexture(GLTextureView *view, Bool depthComparison, GLViewTexture *out)
{
   // Depth comparison on an R32_FLOAT view goes through a D32_FLOAT twin over the same mips and
   // layers. It is created on first use and kept in depthView; if creation fails, the original
   // view is sampled.
   if (depthComparison && view->storageFormat == SVGA3D_R32_FLOAT) {
      if (view->depthView == nullptr) {
         view->depthView = GLTextureView_CreateEx(
            view->viewType, view->sid, SVGA3D_D32_FLOAT, view->descriptorByte, view->dimension,
            view->firstMip, view->mipCount, view->firstLayer, view->layerCount, 0, 0, 0, 0, 0,
            0, 0);
      }
      if (view->depthView != nullptr) {
         view = view->depthView;
      }
   }
   *out = {};
   const GLSurface *s = view->surface;
   // The sources are tried in order: the view's own GL name, its storage, then the surface's
   // texture. The first two leave setBaseLevel false; only the shared surface texture may need its
   // base level moved.
   if (view->glName != 0) {
      out->target = GLTextureView_Target(view);
      out->name = view->glName;
      return;
   }
   if (view->storage != nullptr) {
      StorageTexture(view->storage, out);
      return;
   }
   out->target = GLSurface_Target(s);
   if (!(s->glFlags & GLSURFACE_TEXTURE_BACKED)) {
      return;
   }
   // An NV12 surface keeps chroma in a second texture, and an R8G8_UNORM view selects it. Any
   // other view format gets the main one.
   out->name = s->format == SVGA3D_NV12 && view->format == SVGA3D_R8G8_UNORM ? s->u.tex.chromaName
                                                                           : s->glName;
   // GL accepts no nonzero base level on multisample textures, and a texture's parameters can't
   // change once it has a bindless handle, so neither kind is adjusted.
   out->setBaseLevel = !GLSurface_IsMultisampled(s) && !s->u.tex.bindlessResident;
   out->baseLevel = view->firstMip;
}


void
GLTextureView_GetTextureForTarget(GLTextureView *view, Bool depthComparison, uint32 required,
                                  GLViewTexture *out, GLTextureView **record)
{
   *record = nullptr;
   // Extras are consulted only when the view's own target does not fit. Records with storage come
   // first and are handed back through record; extra GL names leave it null, so the caller goes on
   // using the view itself.
   if (view->extraDone && GLTextureView_Target(view) != required) {
      for (GLTextureView *r = view->next; r != nullptr; r = r->next) {
         if (GLTextureView_Target(r) == required && r->storage != nullptr) {
            StorageTexture(r->storage, out);
            *record = r;
            return;
         }
      }
      for (uint32 i = 0; i < view->extraCount && i < GLVIEW_NUM_EXTRA; i++) {
         if (view->extraTargets[i] == required) {
            *out = {};
            out->target = required;
            out->name = view->extraNames[i];
            return;
         }
      }
   }
   GLTextureView_GetTexture(view, depthComparison, out);
}


void
GLTextureView_BindUnit(uint32 unit, GLTextureView *view)
{
   GLViewTexture t;
   GLTextureView_GetTexture(view, FALSE, &t);
   ulvo_glActiveTexture(GL_TEXTURE0 + unit);
   ulvo_glBindTexture(t.target, t.name);
   // With name 0 the default texture is bound, and setting the parameter would change that one's
   // state.
   if (t.name != 0 && t.setBaseLevel) {
      ulvo_glTexParameteri(t.target, GL_TEXTURE_BASE_LEVEL, (GLint)t.baseLevel);
   }
   ulvo_glActiveTexture(GL_TEXTURE0);
}


void
GLTextureView_PrepareStageTextures(const ShimResourceSlot resources[][SHIM_MAX_SHADER_RESOURCES],
                                   const GLViewProgram *program, uint32 firstStage,
                                   uint32 endStage, GLStageTextureBlock *out)
{
   // Clamping before the comparison also rejects a firstStage past the last stage. On that return
   // the output block is left untouched.
   endStage = std::min<uint32>(endStage, SHIM_NUM_STAGES);
   if (firstStage >= endStage) {
      return;
   }
   endStage = std::min<uint32>(endStage, firstStage + GLVIEW_BLOCK_STAGES);
   // Masks are cleared ahead of the loop that skips stages, so a skipped stage reads as having
   // nothing to bind. Texture entries are not cleared and mean something only where their mask bit
   // is set.
   for (uint32 stage = firstStage; stage < endStage; stage++) {
      out->masks[stage - firstStage] = 0;
   }
   for (uint32 stage = firstStage; stage < endStage; stage++) {
      const GLViewProgramStage &p = program->stages[stage];
      if (p.resourceDims == nullptr || p.samplerCount == 0) {
         continue;
      }
      const ShimStageDirty &dirty = glManager.dirty.stages[stage];
      if (dirty.samplerMask == 0 && dirty.shaderResourceMask[0] == 0 &&
          dirty.shaderResourceMask[1] == 0) {
         continue;
      }
      uint64 &mask = out->masks[stage - firstStage];
      GLStageTexture *textures = out->textures[stage - firstStage];
      auto resolve = [&](const GLViewSamplerEntry &entry, uint32 bit) {
         const uint32 slot = entry.resourceSlot;
         if (bit >= GLVIEW_STAGE_ENTRIES || slot >= SHIM_MAX_SHADER_RESOURCES) {
            return;
         }
         // A sampler slot of 16 or more has no bit in the mask, so such an entry is resolved only
         // when its resource is dirty.
         const bool samplerDirty =
            entry.samplerSlot < 16 && (dirty.samplerMask & (1u << entry.samplerSlot));
         // Slot 70, for example, is bit 6 of the second word.
         const bool resourceDirty = (dirty.shaderResourceMask[slot / 64] >> (slot % 64)) & 1;
         auto *view = reinterpret_cast<GLTextureView *>(resources[stage][slot].view);
         if ((!samplerDirty && !resourceDirty) || view == nullptr) {
            return;
         }
         ResolveEntry(view, entry, DeclaredTarget(p.resourceDims[slot]), &textures[bit]);
         if (textures[bit].name != 0) {
            mask |= 1ull << bit;
         }
      };
      for (uint32 i = 0; i < p.samplerCount; i++) {
         resolve(p.samplers[i], i);
      }
      // Extra entries are numbered after the stage's texture units: with 32 units, extra entry 1
      // takes bit and texture index 33.
      const uint32 units = glManager.textureUnits[stage];
      for (uint32 j = 0; j < p.extraCount; j++) {
         resolve(p.extra[j], units + j);
      }
   }
}


/*
 * Barriers after shader writes.
 */

void
GLTextureView_MemoryBarrier(uint32 bits)
{
   if (bits != 0) {
      ulvo_glMemoryBarrier(bits);
   }
}


void
GLTextureView_AfterUAVWrites(const GLViewProgram *program, uint32 firstSlot,
                             const uint64 views[SHIM_MAX_UA_VIEWS])
{
   if (program == nullptr || program->uavMask == 0) {
      return;
   }
   GLRenderer_NoteStorageWrites();
   GLSurface *written[SHIM_MAX_UA_VIEWS];
   uint32 count = 0;
   uint32 bindFlags = 0;
   /* The list starts at the first slot: the view of slot i is entry i - first slot. */
   for (uint32 slot = firstSlot; slot < SHIM_MAX_UA_VIEWS; slot++) {
      auto *view = reinterpret_cast<GLTextureView *>(views[slot - firstSlot]);
      if (!((program->uavMask >> slot) & 1) || view == nullptr || view->surface == nullptr) {
         continue;
      }
      GLTextureView_MarkWritten(view, 0);
      // 0xFFF7 is the low sixteen bits without 0x8, GL's texture fetch bit. It presumes the fetch
      // barrier is issued below; otherwise the last loop puts that bit back.
      view->surface->pendingBarriers = 0xFFF7;
      bindFlags |= view->surface->bindFlags;
      written[count++] = view->surface;
   }
   uint32 bits = GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_PIXEL_BUFFER_BARRIER_BIT |
                 GL_TEXTURE_UPDATE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT;
   if (program->atomicCounters) {
      bits |= GL_ATOMIC_COUNTER_BARRIER_BIT;
   }
   if (bindFlags & GLSURFACE_BIND_CONSTANT) {
      bits |= GL_UNIFORM_BARRIER_BIT;
   }
   if (bindFlags & GLSURFACE_BIND_SHADER_RESOURCE) {
      bits |= GL_TEXTURE_FETCH_BARRIER_BIT;
   }
   GLTextureView_MemoryBarrier(bits);
   // The bind flags are merged over the written surfaces, so one shader-resource surface brings
   // the fetch barrier for all of them.
   if (!(bits & GL_TEXTURE_FETCH_BARRIER_BIT)) {
      for (uint32 i = 0; i < count; i++) {
         written[i]->pendingBarriers = 0xFFFF;
      }
   }
}


void
GLTextureView_EndOperation(const ShimContextState *state, const GLViewProgram *program)
{
   GLTextureView_AfterUAVWrites(program, state->uavSpliceIndex, state->uaViews);
   EndCurrentStreamOutput();
}


void
GLTextureView_BindCounter(int32 location, uint32 buffer, uint32 offset)
{
   // The range must start at an aligned offset, so the rest is passed to the shader as a count of
   // 32-bit words. With alignment 256, offset 260 binds 20 bytes from 256 and sets the uniform to
   // 1. The maximum avoids dividing by zero.
   const uint32 alignment = std::max(1u, glManager.ssboOffsetAlignment);
   const uint32 remainder = offset % alignment;
   ulvo_glUniform1i(location, (GLint)(remainder / 4));
   ulvo_glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 0, buffer, offset - remainder,
                          remainder + 16);
   // Binding an indexed range also changes the generic shader storage binding, so the cache has to
   // follow.
   glBufferBindingCache.entries[GLSTATE_BUFFER_SHADER_STORAGE].buffer = buffer;
}


uint32
GLTextureView_ConvertClearColor(const GLTextureView *view, const float colour[4], uint32 out[4])
{
   const uint32 flags = SVGA3dSurface_GetDesc(view->storageFormat)->blockFlags;
   // Normalized formats count as float even if they carry a signed or unsigned flag.
   const bool integer = (flags & (SVGA3D_BLOCK_UINT | SVGA3D_BLOCK_SINT)) != 0 &&
                        !(flags & SVGA3D_BLOCK_NORM);
   if (!integer) {
      float c[4] = { colour[0], colour[1], colour[2], colour[3] };
      switch (view->format) {
      case SVGA3D_R8G8B8A8_UNORM_SRGB:
      case SVGA3D_B8G8R8A8_UNORM_SRGB:
      case SVGA3D_B8G8R8X8_UNORM_SRGB:
         GLManagerUtil_LinearToSRGB(c);
         break;
      case SVGA3D_LUMINANCE4_ALPHA4:
      case SVGA3D_LUMINANCE8_ALPHA8:
      case SVGA3D_ALPHA8:
      case SVGA3D_A8_UNORM:
         // Alpha moves to the red channel: (0.1, 0.2, 0.3, 0.5) becomes (0.5, 0.2, 0.3, 0.5).
         c[0] = c[3];
         break;
      default:
         break;
      }
      // The output holds raw bits to be read as the returned type; 1.0 is stored as 0x3F800000.
      memcpy(out, c, sizeof c);
      return GL_FLOAT;
   }
   const uint8 *bits = view->glDesc.channelBits;
   if (flags & SVGA3D_BLOCK_UINT) {
      for (uint32 i = 0; i < 4; i++) {
         out[i] = GLManagerUtil_FloatToUint(bits[i], colour[i]);
      }
      return GL_UNSIGNED_INT;
   }
   for (uint32 i = 0; i < 4; i++) {
      const int32 v = view->integerRender ? GLManagerUtil_FloatToSnorm(bits[i], colour[i])
                                          : GLManagerUtil_FloatToSint(bits[i], colour[i]);
      memcpy(&out[i], &v, sizeof v);
   }
   return GL_INT;
}


/*
 * Small state operations of the draw path.
 */

void
GLTextureView_SetStencilState(uint32 face, uint32 fail, uint32 depthFail, uint32 pass,
                              uint32 writeMask, uint32 func, uint32 ref, uint32 readMask)
{
   ulvo_glStencilOpSeparate(face, fail, depthFail, pass);
   // Dropping the top bit keeps the signed reference from going negative, which GL would clamp to
   // 0. 0xFFFFFFFF becomes 0x7FFFFFFF and clamps to the stencil maximum instead.
   ulvo_glStencilFuncSeparate(face, func, (GLint)(ref & 0x7FFFFFFFu), readMask);
   ulvo_glStencilMaskSeparate(face, writeMask);
}


Bool
GLVertexArray_Create(GLVertexArray *record)
{
   // Zeroing first means a failed generation leaves name at 0, which the result reports.
   memset(record, 0, sizeof *record);
   ulvo_glGenVertexArrays(1, &record->name);
   return record->name != 0;
}
