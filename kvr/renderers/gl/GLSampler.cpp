/*
 * GLSampler.cpp --
 *
 *    GL sampler objects: descriptions, the shared cache of the renderer's
 *    own samplers and the alpha-format border workaround.
 *
 *    The cache hands out one GL sampler per distinct description to the
 *    internal copies and blits, which take and drop references around each
 *    use. When all 64 entries are full, one entry without references is
 *    recycled, starting the search at a random index so that a steady set
 *    of hot descriptions is not evicted in a fixed order. Guest samplers
 *    are never cached: their lifetime is the guest's.
 */

#include <cstring>

#include "GLSampler.h"
#include "GLTextureView.h"
#include "GLState.h"
#include "cityHash.h"
#include "hostinfo.h"
#include "kvrMemMgr.h"
#include "random.h"
#include "vm_assert.h"

// Builds GL sampler objects from 64-byte descriptions for two kinds of owner: the renderer, whose
// samplers are shared and reference-counted, and the guest, whose samplers are made and destroyed
// one by one. Both paths meet in GLSampler_Get, and GLSampler_Release tells from the handle which
// kind it was given. GLSampler_InitCache has to run before the first cached request and
// GLSampler_ExitCache after the last. GLSampler_WrapBound adds handles for samplers bound
// elsewhere, and GLSampler_CopyToTexture moves a sampler's state onto a texture when the border
// colour has to change.
static_assert(sizeof(GLSamplerDesc) == 64, "GLSamplerDesc is hashed bytewise");

GLSampler *glInternalSamplers[GLSAMPLER_NUM_INTERNAL];

namespace {

// An entry whose refCount has dropped to 0 stays used: its sampler remains available to later hits
// until FindFreeEntry recycles it.
struct CacheEntry {
   bool used;
   uint32 refCount;
   uint64 hash;
   GLSampler *handle;
   GLSamplerDesc desc;
};

struct SamplerCache {
   uint64 random;
   CacheEntry entries[GLSAMPLER_CACHE_SIZE];
   uint32 used;
   GLSampler wrapped;            /* the static handle of GLSampler_WrapBound */
   bool wrappedInUse;
};

SamplerCache cache;

// The hash covers raw bytes, so 0.0 and -0.0 in a field make two different descriptions.
uint64
HashDesc(const GLSamplerDesc *desc)
{
   return CityHash64(desc, sizeof *desc);
}


// Frees the GL object as well as the record, so it must not be given a borrowed handle or the
// static cache.wrapped.
void
DeleteOwned(GLSampler *sampler)
{
   ulvo_glDeleteSamplers(1, &sampler->glName);
   KVRMemMgr_Free(KVRMEMPOOL_GLSAMPLER, sampler);
}


GLSampler *
CreateSampler(const GLSamplerDesc *desc)
{
   GLuint name = 0;
   ulvo_glGenSamplers(1, &name);
   // glGenSamplers leaves the name at 0 when it fails; returning before the allocation leaves
   // nothing to undo.
   if (name == 0) {
      return nullptr;
   }
   GLSampler *sampler =
      static_cast<GLSampler *>(KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLSAMPLER, 1, sizeof *sampler));
   sampler->glName = name;
   // The record starts zero-filled and 0 is a valid slot, so without this marker a release would
   // drop a reference of entry 0.
   sampler->cacheSlot = GLSAMPLER_NO_SLOT;
   ulvo_glSamplerParameterfv(name, GL_TEXTURE_BORDER_COLOR, desc->borderColor);
   ulvo_glSamplerParameteri(name, GL_TEXTURE_MIN_FILTER, (GLint)desc->minFilter);
   ulvo_glSamplerParameteri(name, GL_TEXTURE_MAG_FILTER, (GLint)desc->magFilter);
   ulvo_glSamplerParameteri(name, GL_TEXTURE_WRAP_S, (GLint)desc->wrapS);
   ulvo_glSamplerParameteri(name, GL_TEXTURE_WRAP_T, (GLint)desc->wrapT);
   ulvo_glSamplerParameteri(name, GL_TEXTURE_WRAP_R, (GLint)desc->wrapR);
   ulvo_glSamplerParameterf(name, GL_TEXTURE_MIN_LOD, desc->minLOD);
   ulvo_glSamplerParameterf(name, GL_TEXTURE_MAX_LOD, desc->maxLOD);
   ulvo_glSamplerParameterf(name, GL_TEXTURE_LOD_BIAS, desc->lodBias);
   ulvo_glSamplerParameteri(name, GL_TEXTURE_COMPARE_MODE, (GLint)desc->compareMode);
   ulvo_glSamplerParameteri(name, GL_TEXTURE_COMPARE_FUNC, (GLint)desc->compareFunc);
   // Without the extension, GL would reject this parameter name with an error.
   if (ulvoExt_GL_EXT_texture_filter_anisotropic.supported) {
      ulvo_glSamplerParameterf(name, GL_TEXTURE_MAX_ANISOTROPY_EXT, desc->maxAnisotropy);
   }
   if (ulvoExt_GL_EXT_texture_sRGB_decode.supported) {
      ulvo_glSamplerParameteri(name, GL_TEXTURE_SRGB_DECODE_EXT, (GLint)desc->srgbDecode);
   }
   return sampler;
}


/* An entry for a new sampler: a free one, else one without references, else none. */
CacheEntry *
FindFreeEntry(void)
{
   for (CacheEntry &e : cache.entries) {
      if (!e.used) {
         return &e;
      }
   }
   // The mask needs a power-of-two size. The modulo below wraps the scan: a start of 62 visits 62,
   // 63, 0, 1 and so on, each entry once.
   uint32 start = Random_Pcg32AddrStream(&cache.random) & (GLSAMPLER_CACHE_SIZE - 1);
   for (uint32 i = 0; i < GLSAMPLER_CACHE_SIZE; i++) {
      CacheEntry &e = cache.entries[(start + i) % GLSAMPLER_CACHE_SIZE];
      if (e.refCount == 0) {
         e.handle->cacheSlot = GLSAMPLER_NO_SLOT;
         DeleteOwned(e.handle);
         // Leaves the entry as if it had never been used; GLSampler_Get fills it and counts it
         // again.
         e = CacheEntry{};
         cache.used--;
         return &e;
      }
   }
   return nullptr;
}


// The reference taken here is held until GLSampler_ExitCache, so recycling passes these entries
// over. wrapR keeps the default GL_REPEAT.
void
MakeInternal(GLSamplerInternal which, uint32 minFilter, uint32 magFilter, uint32 decode)
{
   GLSamplerDesc desc;
   GLSampler_DefaultDesc(&desc);
   desc.minFilter = minFilter;
   desc.magFilter = magFilter;
   desc.wrapS = desc.wrapT = GL_CLAMP_TO_EDGE;
   desc.srgbDecode = decode;
   glInternalSamplers[which] = GLSampler_Get(&desc, TRUE);
}

} // namespace


void
GLSampler_DefaultDesc(GLSamplerDesc *desc)
{
   *desc = GLSamplerDesc{};
   // These are the values a new GL sampler object starts with; border colour and LOD bias keep the
   // zeros set above.
   desc->minFilter = GL_NEAREST_MIPMAP_LINEAR;
   desc->magFilter = GL_LINEAR;
   desc->wrapS = desc->wrapT = desc->wrapR = GL_REPEAT;
   desc->minLOD = -1000.0f;
   desc->maxLOD = 1000.0f;
   desc->compareMode = GL_NONE;
   desc->compareFunc = GL_LEQUAL;
   desc->maxAnisotropy = 1.0f;
   desc->srgbDecode = GL_DECODE_EXT;
}


void
GLSampler_DescFromGuest(const ShimSamplerDesc *guest, GLSamplerDesc *desc)
{
   /* Rows: mip filter none, point, linear; columns: min filter point, linear. */
   static constexpr GLenum minFilters[3][2] = {
      { GL_NEAREST, GL_LINEAR },
      { GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST },
      { GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR },
   };
   GLSampler_DefaultDesc(desc);
   memcpy(desc->borderColor, guest->borderColor, sizeof desc->borderColor);
   desc->minLOD = guest->minLOD;
   desc->maxLOD = guest->maxLOD;
   desc->lodBias = guest->mipLODBias;
   desc->magFilter = guest->magFilter == 1 ? GL_NEAREST : GL_LINEAR;
   // Values above 2 count as linear. For example, mipFilter 2 with minFilter 1 picks row 2, column
   // 0: GL_NEAREST_MIPMAP_LINEAR.
   uint32 mip = guest->mipFilter <= 2 ? guest->mipFilter : 2;
   desc->minFilter = minFilters[mip][guest->minFilter == 1 ? 0 : 1];
   desc->wrapS = GlMapTexAddress(guest->addressU);
   desc->wrapT = GlMapTexAddress(guest->addressV);
   desc->wrapR = GlMapTexAddress(guest->addressW);
   // Any other value leaves comparison off, and comparisonFunc is then not read.
   if (guest->comparison == 1) {
      desc->compareMode = GL_COMPARE_REF_TO_TEXTURE;
      desc->compareFunc = GlMapCmpFunc(guest->comparisonFunc);
   }
   // GL rejects an anisotropy below 1.0, so 0 and 1 both become 1.0.
   desc->maxAnisotropy = guest->maxAnisotropy >= 2 ? (float)guest->maxAnisotropy : 1.0f;
   desc->srgbDecode = guest->srgbDecode ? GL_DECODE_EXT : GL_SKIP_DECODE_EXT;
}


GLSampler *
GLSampler_Get(const GLSamplerDesc *desc, Bool cached)
{
   uint64 hash = 0;
   if (cached) {
      hash = HashDesc(desc);
      for (CacheEntry &e : cache.entries) {
         // The hash is a quick filter and memcmp decides, so descriptions with colliding hashes do
         // not share a sampler.
         if (e.used && e.hash == hash && memcmp(&e.desc, desc, sizeof *desc) == 0) {
            e.refCount++;
            return e.handle;
         }
      }
   }
   GLSampler *sampler = CreateSampler(desc);
   if (sampler == nullptr) {
      return nullptr;
   }
   if (cached) {
      // The sampler exists before an entry is sought, so a failed creation evicts nothing. When
      // all entries are referenced, the sampler goes out with GLSAMPLER_NO_SLOT and its release
      // deletes it.
      CacheEntry *e = FindFreeEntry();
      if (e != nullptr) {
         *e = CacheEntry{ true, 1, hash, sampler, *desc };
         sampler->cacheSlot = (uint16)(e - cache.entries);
         cache.used++;
      }
   }
   sampler->clampToBorder = desc->wrapS == GL_CLAMP_TO_BORDER ||
                            desc->wrapT == GL_CLAMP_TO_BORDER ||
                            desc->wrapR == GL_CLAMP_TO_BORDER;
   return sampler;
}


void
GLSampler_Release(GLSampler *sampler)
{
   if (sampler == nullptr) {
      return;
   }
   // The order of these tests matters: the static handle has to be recognised before the borrowed
   // test, which would pass its address to KVRMemMgr_Free.
   if (sampler->cacheSlot != GLSAMPLER_NO_SLOT) {
      CacheEntry &e = cache.entries[sampler->cacheSlot];
      VERIFY(e.handle == sampler && e.refCount > 0);
      e.refCount--;
   } else if (sampler == &cache.wrapped) {
      cache.wrappedInUse = false;
   } else if (sampler->borrowed) {
      KVRMemMgr_Free(KVRMEMPOOL_GLSAMPLER, sampler);
   } else {
      DeleteOwned(sampler);
   }
}


// Describes the sampler bound to the active texture unit without owning its GL object; null when
// none is bound. The static record serves one handle at a time, and further ones held meanwhile
// come from the pool.
GLSampler *
GLSampler_WrapBound(void)
{
   GLint bound = 0;
   ulvo_glGetIntegerv(GL_SAMPLER_BINDING, &bound);
   if (bound == 0) {
      return nullptr;
   }
   GLSampler *sampler;
   if (!cache.wrappedInUse) {
      cache.wrappedInUse = true;
      sampler = &cache.wrapped;
   } else {
      sampler = static_cast<GLSampler *>(
         KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLSAMPLER, 1, sizeof *sampler));
   }
   *sampler = GLSampler{ (uint32)bound, 1, 0, GLSAMPLER_NO_SLOT };
   return sampler;
}


void
GLSampler_InitCache(void)
{
   // Resets the records without deleting GL samplers, so a restart has to go through
   // GLSampler_ExitCache first.
   cache = SamplerCache{};
   cache.random = (uint64)Hostinfo_MonotonicTimeNS();
   Random_Pcg32AddrStream(&cache.random);
   Random_Pcg32AddrStream(&cache.random);
   MakeInternal(GLSAMPLER_POINT_RAW, GL_NEAREST, GL_NEAREST, GL_SKIP_DECODE_EXT);
   MakeInternal(GLSAMPLER_POINT, GL_NEAREST, GL_NEAREST, GL_DECODE_EXT);
   MakeInternal(GLSAMPLER_POINT_MIP_RAW, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST,
                GL_SKIP_DECODE_EXT);
   MakeInternal(GLSAMPLER_LINEAR_RAW, GL_LINEAR, GL_LINEAR, GL_SKIP_DECODE_EXT);
}


void
GLSampler_ExitCache(void)
{
   for (GLSampler *&s : glInternalSamplers) {
      GLSampler_Release(s);
      s = nullptr;
   }
   // Deletes entries whatever their refCount, so a cached handle still held after this dangles.
   for (CacheEntry &e : cache.entries) {
      if (e.used) {
         e.handle->cacheSlot = GLSAMPLER_NO_SLOT;
         DeleteOwned(e.handle);
         e = CacheEntry{};
         cache.used--;
      }
   }
}


uint32
GLSampler_CacheRefCount(uint32 slot)
{
   return slot < GLSAMPLER_CACHE_SIZE ? cache.entries[slot].refCount : 0;
}


// Counts entries that hold a sampler, including those without references.
uint32
GLSampler_CacheUsed(void)
{
   return cache.used;
}


// The handle is the record's address as an integer, or 0 when creation failed;
// GLSampler_HostDestroy accepts that 0 and does nothing.
uint64
GLSampler_HostDefine(const ShimSamplerDesc *guest)
{
   GLSamplerDesc desc;
   GLSampler_DescFromGuest(guest, &desc);
   return (uint64)(uintptr_t)GLSampler_Get(&desc, FALSE);
}


void
GLSampler_HostDestroy(uint64 sampler)
{
   GLSampler_Release(reinterpret_cast<GLSampler *>((uintptr_t)sampler));
}


Bool
GLSampler_NeedsTextureState(const GLTextureView *view, uint32 target,
                            const GLSampler *sampler)
{
   return target != GL_TEXTURE_BUFFER &&
          (view->storageFormat == SVGA3D_ALPHA8 || view->storageFormat == SVGA3D_A8_UNORM) &&
          sampler != nullptr && sampler->clampToBorder;
}


// Reads the state back from GL because the record does not keep the description. The texture to
// change must already be bound to target on this unit.
void
GLSampler_CopyToTexture(const GLSampler *sampler, uint32 target, uint32 unit)
{
   static constexpr GLenum intParams[] = {
      GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER, GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T,
      GL_TEXTURE_WRAP_R, GL_TEXTURE_COMPARE_MODE, GL_TEXTURE_COMPARE_FUNC,
   };
   /* Set on the texture as integers. */
   static constexpr GLenum floatParams[] = {
      GL_TEXTURE_MIN_LOD, GL_TEXTURE_MAX_LOD, GL_TEXTURE_LOD_BIAS,
   };
   GLint ints[ARRAYSIZE(intParams)];
   GLfloat floats[ARRAYSIZE(floatParams)];
   GLfloat border[4];
   GLfloat anisotropy = 1.0f;
   for (size_t i = 0; i < ARRAYSIZE(intParams); i++) {
      ulvo_glGetSamplerParameteriv(sampler->glName, intParams[i], &ints[i]);
   }
   for (size_t i = 0; i < ARRAYSIZE(floatParams); i++) {
      ulvo_glGetSamplerParameterfv(sampler->glName, floatParams[i], &floats[i]);
   }
   ulvo_glGetSamplerParameterfv(sampler->glName, GL_TEXTURE_BORDER_COLOR, border);
   bool anisotropic = ulvoExt_GL_EXT_texture_filter_anisotropic.supported;
   if (anisotropic) {
      ulvo_glGetSamplerParameterfv(sampler->glName, GL_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
   }

   // A bound sampler overrides the texture's own parameters, so it has to go or the values set
   // below would have no effect. The unit is still the active one on return.
   ulvo_glBindSampler(unit, 0);
   ulvo_glActiveTexture(GL_TEXTURE0 + unit);
   // Alpha textures keep their values in red, so the border's alpha moves there: (0, 0, 0, 1)
   // becomes (1, 0, 0, 1).
   border[0] = border[3];
   ulvo_glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, border);
   for (size_t i = 0; i < ARRAYSIZE(intParams); i++) {
      ulvo_glTexParameteri(target, intParams[i], ints[i]);
   }
   for (size_t i = 0; i < ARRAYSIZE(floatParams); i++) {
      ulvo_glTexParameteri(target, floatParams[i], (GLint)floats[i]);
   }
   if (anisotropic) {
      ulvo_glTexParameteri(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, (GLint)anisotropy);
   }
}
