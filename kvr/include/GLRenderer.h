/*
 * GLRenderer.h --
 *
 *    The GL 3D renderer, renderer type 4 of the render dispatch: its start
 *    and stop, its capability record, its two constant operation tables
 *    (the render operations the dispatch installs, the host operations the
 *    3D shim runs on) and the small operations of the GL manager that fill
 *    slots of both.
 *
 *    Start and stop run on the core thread under kvrLock; every other
 *    operation on the core thread with the GL lock held.
 */

#ifndef GL_RENDERER_H
#define GL_RENDERER_H

#include "kvrHostOps.h"
#include "kvrRenderOps.h"
#include "kvrRendererCaps.h"
#include "shaderTransOptions.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The tables; only programs that link the GL renderer have them. */
extern const KVRRenderOps GLRendererOps;
extern const KVRHostOps GLRendererHostOps;

#ifdef __cplusplus
}
#endif

/*
 * Start: the memory reservations, the GL host, the GL manager, the caps
 * and the shim. A failure logs why, stops what was started and answers
 * FALSE. Stop is safe in any state.
 */
Bool GLRenderer_Start(KVRRendererCaps *caps);
void GLRenderer_Stop(void);
/* Whether a start succeeded and no stop followed. */
Bool GLRenderer_IsStarted(void);
void GLRenderer_GetCaps(KVRRendererCaps *caps);

/*
 * The manager's operations behind the tables.
 */

/* Features 0 to 9; any other feature is a programming error. */
Bool GLManager_QueryFeature(uint32 feature);
void GLManager_Annotate(const char *text);
/* Copies a box between two images; FALSE only for an id that names no surface. */
Bool GLManager_SurfaceCopy(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                           const SurfaceCopyBox *box);
/* Copies the whole mip level of the source image, each side at least 1. */
void GLManager_CopyMipLevel(const SurfaceImageRef *src, const SurfaceImageRef *dst);
/*
 * Host operations 9 and 45: a stretch between two texture-backed surfaces
 * (depth formats only between equal ones and without filtering), and a
 * transfer from a buffer outside any context.
 */
void GLManager_SurfaceCopyUnbound(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                                  const SurfaceBox *srcBox, const SurfaceBox *dstBox,
                                  uint32 mode, uint32 extra);
void GLManager_TransferFromBuffer(uint32 srcSid, uint32 srcOffset, uint32 srcPitch,
                                  uint32 srcSlicePitch, const SurfaceImageRef *dst,
                                  const SurfaceBox *dstBox);
/* Stores the surface's minimum LOD and makes it the texture's base level where that applies. */
void GLManager_SetMinLOD(uint32 sid, float minLOD);
/* Whether the surface may be sampled without sRGB decoding. */
Bool GLManager_IsSRGBDecodable(uint32 sid);
/* The shim's host caps record. */
void GLManager_GetHostCaps(ShaderTransOptions *options);

/*
 * Render operations: the direct GL path where there is one, else the
 * render dispatch's generic path on this renderer's table.
 */
void GLManager_ZeroSurface(uint32 sid);
void GLManager_WriteZeroSurface(uint32 sid);
void GLManager_FillSurfaceOnes(const SurfaceImageRef *image);
void GLManager_IntraSurfaceCopy(const SurfaceImageRef *image, const SurfaceCopyBox *box);
void GLManager_BasicStretchBlt(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                               const Rect *srcRect, const Rect *dstRect, uint32 filter);
/* A box larger in both directions is minified by the window-scale filter; else a stretch. */
void GLManager_WindowScaleBlt(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                              const SurfaceBox *srcBox, const SurfaceBox *dstBox,
                              const Rect *clip);
/*
 * The tile bitmap by the GPU when it can, the changed box then copied into
 * the reference; everything else by the generic change map.
 */
void GLManager_ChangeMapBltToBGRX(KVRSurfaceID reference, KVRSurfaceID src, Region *changed,
                                  const int32 *kind, void *out, uint32 capacity,
                                  uint32 *outLength, uint8 *bgrx, uint32 unused,
                                  uint32 bgrxPitch);
void GLManager_SurfaceUpload(const SDrawImage *src, const SurfaceImageRef *dst, uint32 flags,
                             const SurfaceCopyBox *box);
void GLManager_SurfaceDownload(const SurfaceImageRef *src, const SDrawImage *dst,
                               const SurfaceCopyBox *box);
Bool GLManager_MapSurface(const SurfaceImageRef *image, const SurfaceBox *box, uint32 flags,
                          KVRSurfaceMapping *out);
void GLManager_UnmapSurface(KVRSurfaceMapping *mapping);
void GLManager_CopySubresourceRegion(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                                     const SurfaceCopyBox *box);
/* The whole mip level of the source's image. */
void GLManager_ResolveCopy(uint32 cid, DXContextState *state, DXDirtyState *dirty,
                           const SurfaceImageRef *src, const SurfaceImageRef *dst,
                           uint32 format);
void GLManager_DXSetMinLOD(uint32 cid, DXContextState *state, DXDirtyState *dirty, uint32 sid,
                           float minLOD);
uint32 GLManager_DXDefineQuery(uint32 cid, uint32 type, uint32 flags);

/*
 * Host operations. A shader definition replaces a shader of the same id;
 * destroying one clears the bound-shader slots that hold it.
 */
void GLManager_GenerateMipmaps(uint64 view, uint32 filter);
void GLManager_DefineShader(uint32 stage, uint32 shaderId, const struct ZarnProgram *program,
                            const void *extra);
void GLManager_DestroyShader(uint32 shaderId);
/*
 * The hidden counter of an unordered-access view: a set value waits in
 * the view until it is next bound, copies and reads take it from there,
 * else from the counter buffer.
 */
void GLManager_SetStructureCount(uint64 view, uint32 count);
void GLManager_CopyStructureCount(uint64 view, uint32 dstSid, uint32 dstOffset);
void GLManager_GetStructureCount(uint64 view, uint32 *result);
/* Destroys the surface and notes that a bound one may be gone. */
void GLManager_DestroySurface(uint32 sid);

#endif /* GL_RENDERER_H */
