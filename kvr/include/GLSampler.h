/*
 * GLSampler.h --
 *
 *    GL sampler objects of the GL 3D renderer: the conversion of a guest
 *    sampler description, sampler objects made from a description, a
 *    64-entry cache of shared samplers for the renderer's own copies and
 *    blits with the four fixed internal samplers, and the copy of a
 *    sampler's state into a texture for the one case a sampler object
 *    cannot express (the border of an alpha-only texture).
 *
 *    Core thread only, with the renderer's context current.
 */

#ifndef GL_SAMPLER_H
#define GL_SAMPLER_H

#include "kvrHostOps.h"
#include "ulvo.h"

struct GLTextureView;

/* Compared and hashed bytewise: no padding, every byte set. */
typedef struct GLSamplerDesc {
   float borderColor[4];
   uint32 minFilter;
   uint32 magFilter;
   uint32 wrapS, wrapT, wrapR;
   float minLOD;
   float maxLOD;
   float lodBias;
   uint32 compareMode;
   uint32 compareFunc;
   float maxAnisotropy;
   uint32 srgbDecode;
} GLSamplerDesc;

#define GLSAMPLER_NO_SLOT 0xFFFFu
#define GLSAMPLER_CACHE_SIZE 64u

typedef struct GLSampler {
   uint32 glName;
   uint8 borrowed;               /* wraps a sampler it does not own */
   uint8 clampToBorder;          /* some wrap is GL_CLAMP_TO_BORDER */
   uint16 cacheSlot;             /* GLSAMPLER_NO_SLOT when not cached */
} GLSampler;

/* The internal samplers, in creation order. */
typedef enum GLSamplerInternal {
   GLSAMPLER_POINT_RAW,          /* point, clamp to edge, sRGB decode skipped */
   GLSAMPLER_POINT,              /* the same with default decode */
   GLSAMPLER_POINT_MIP_RAW,      /* nearest mip nearest, clamp to edge, decode skipped */
   GLSAMPLER_LINEAR_RAW,         /* linear, clamp to edge, decode skipped */
   GLSAMPLER_NUM_INTERNAL
} GLSamplerInternal;

/* Set up by GLSampler_InitCache, released by GLSampler_ExitCache. */
extern GLSampler *glInternalSamplers[GLSAMPLER_NUM_INTERNAL];

/* The defaults of a description. */
void GLSampler_DefaultDesc(GLSamplerDesc *desc);
void GLSampler_DescFromGuest(const ShimSamplerDesc *guest, GLSamplerDesc *desc);

/*
 * A sampler of the description, NULL when the GL gives no name. A cached
 * request shares an identical cached sampler; when every cache entry is
 * referenced, the new sampler is not cached.
 */
GLSampler *GLSampler_Get(const GLSamplerDesc *desc, Bool cached);
/* NULL is ignored. A cached sampler only loses a reference. */
void GLSampler_Release(GLSampler *sampler);
/* The sampler object bound on the active unit as a borrowed handle; NULL for none. */
GLSampler *GLSampler_WrapBound(void);

void GLSampler_InitCache(void);
void GLSampler_ExitCache(void);

/* The reference count of a cache slot, and the number of used slots (for tests). */
uint32 GLSampler_CacheRefCount(uint32 slot);
uint32 GLSampler_CacheUsed(void);

/* The host operations behind hostDefineSampler and hostDestroySampler. */
uint64 GLSampler_HostDefine(const ShimSamplerDesc *desc);
void GLSampler_HostDestroy(uint64 sampler);

/*
 * Whether the texture behind the view must carry the sampler's state:
 * alpha-only storage sampled with a border.
 */
Bool GLSampler_NeedsTextureState(const struct GLTextureView *view, uint32 target,
                                 const GLSampler *sampler);
/*
 * Copies the sampler's state into the texture bound to target on unit,
 * with the border's alpha in its red component, and unbinds the sampler
 * object from the unit.
 */
void GLSampler_CopyToTexture(const GLSampler *sampler, uint32 target, uint32 unit);

#endif /* GL_SAMPLER_H */
