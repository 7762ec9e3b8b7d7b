/*
 * GLDrawPath.h --
 *
 *    The GL 3D renderer's draw path: the state sent before every guest
 *    draw and compute dispatch, the steps that feed the program (vertex
 *    input, constant buffers, image units, textures and samplers), the
 *    entry step of the other host operations, and the host operations
 *    that draw and dispatch.
 *
 *    Every host operation takes the context id, the shim's state of that
 *    context and the shim's dirty record. The renderer folds the record
 *    into its pending one (glManager.dirty) and resets the shim's.
 *
 *    Core thread only, with the renderer's context current.
 */

#ifndef GL_DRAW_PATH_H
#define GL_DRAW_PATH_H

#include "kvrHostOps.h"

struct GLProgram;
struct GLSurface;
struct GLTextureView;
struct GLViewProgram;

/* Program variants of GLDrawSendState. */
#define GLDRAW_VARIANT_DIRECT           0u
#define GLDRAW_VARIANT_INDIRECT         1u
#define GLDRAW_VARIANT_INDEXED_INDIRECT 2u

/* Clear flags of GLDraw_ResolveRenderTargets (0 for a draw). */
#define GLDRAW_CLEAR_COLOR   0x1u
#define GLDRAW_CLEAR_DEPTH   0x2u
#define GLDRAW_CLEAR_STENCIL 0x4u

/* The ten attachment slots: depth, stencil, colour 0 to 7. */
#define GLDRAW_ATTACHMENT_SLOTS 10u

/*
 * The draw path's flags, indexes of glManager.drawFlags. A context switch
 * clears the first eight.
 */
#define GLDRAW_STATE_NO_TARGETS     0u /* no colour or depth-stencil view bound */
#define GLDRAW_STATE_SCRATCH_TARGET 1u /* the scratch target stands in for them */
#define GLDRAW_STATE_VIEWS_BOUND    2u /* an unordered-access view is bound */
#define GLDRAW_STATE_PARTIAL_TARGET 3u /* colour target 0 covers part of a buffer */
#define GLDRAW_STATE_DEPTH_TEST     4u
#define GLDRAW_STATE_STENCIL_TEST   5u
#define GLDRAW_STATE_PIXEL_SHADER   6u /* a pixel shader is bound */
#define GLDRAW_STATE_IN_PROGRESS    8u /* state sent, the draw not ended */

/*
 * Context entry of every host operation: makes cid current (which marks
 * the whole pending record dirty) or merges dirty into the pending
 * record, then resets dirty.
 */
void GLDraw_EnterContext(uint32 cid, ShimContextState *state, ShimDirtyState *dirty);

/*
 * The entry step of the clears and copies: context entry, then whether
 * the predicate lets the operation run (never by conditional rendering).
 */
Bool GLDraw_BeginHostOp(uint32 cid, ShimContextState *state, ShimDirtyState *dirty);

/*
 * Sends the state of a draw. vertexCount is the vertices (or indices) of
 * all instances, 0 for indirect draws; it only sizes the patch buffer.
 * TRUE when the draw may be issued after glMemoryBarrier(*barrierBits).
 */
Bool GLDrawSendState(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                     Bool indexed, uint32 startInstance, int32 vertexIdAdjust,
                     uint32 vertexCount, uint32 programVariant,
                     uint32 *barrierBits);

/*
 * Marks every binding of every stage dirty: shader resources, samplers,
 * constant buffers and both sets of unordered-access views, as a draw
 * after a dispatch and a dispatch after a draw need (both use the same
 * GL units).
 */
void GLDraw_MarkBindingsDirty(void);

/* The compute counterpart: TRUE when the dispatch may be issued. */
Bool GLDraw_SendComputeState(uint32 cid, ShimContextState *state, ShimDirtyState *dirty);

/* Ends every draw and every framebuffer clear. */
void GLDraw_FinishDraw(void);

/*
 * Records the state's targets in the attachment slots, dropping colour
 * attachments of another size as the clear flags say, and hands them to
 * the framebuffer cache. FALSE when a view cannot be attached.
 */
Bool GLDraw_ResolveRenderTargets(const ShimContextState *state, uint32 clearFlags,
                                 struct GLTextureView *snapshot[GLDRAW_ATTACHMENT_SLOTS]);

/*
 * The steps that feed the program. Stages are SHIM stage numbers, from
 * firstStage to lastStage inclusive (0-4 for a draw, 5 for a dispatch).
 */
void GLDraw_BindConstantBuffers(const ShimContextState *state, uint32 firstStage,
                                uint32 lastStage, Bool refreshSizes);
Bool GLDraw_BindImageUnits(uint64 viewMask, uint64 counterMask, uint32 startSlot,
                           const uint64 *views);
void GLDraw_BindTexturesAndSamplers(const ShimContextState *state, uint32 firstStage,
                                    uint32 lastStage);
/*
 * The texture step's first half: brings the views of the stages' dirty
 * slots up to date and resolves their textures. Run it before the draw
 * framebuffer is bound (updating a view may bind framebuffers); the
 * texture step runs it itself when it did not run for the same stages.
 */
void GLDraw_PrepareTextures(const ShimContextState *state, uint32 firstStage,
                            uint32 lastStage);
/*
 * What the view binding and the end of an operation read of a program
 * (NULL: nothing): per stage the resource kinds and sampler entries of
 * its shader, and the unordered-access slots its shaders declare.
 */
void GLDraw_GetViewProgram(const struct GLProgram *program, struct GLViewProgram *out);
/* The vertex-input step: FALSE skips the draw. */
Bool GLDraw_SetupVertexInput(const ShimContextState *state, uint32 startInstance);
/* The patch-list step for a geometry program that reads patches. */
void GLDraw_SetupPatchInput(const ShimContextState *state, Bool indexed,
                            uint32 vertexCount);

/* Topologies of patch lists of 1 to 32 control points. */
#define GLDRAW_TOPOLOGY_FIRST_PATCH_LIST 11u
#define GLDRAW_TOPOLOGY_LAST_PATCH_LIST  42u

/*
 * The GL mode a topology draws in, by whether a domain or a geometry
 * program reads it; GL_INVALID_ENUM for none.
 */
uint32 GLDraw_TopologyMode(uint32 topology, Bool domainProgram, Bool geometryProgram);
/* The GL index type of an index format, with log2 of its size in *shift. */
uint32 GLDraw_IndexType(uint32 format, uint32 *shift);
/* Where an indexed draw starts in its index buffer. */
uint64 GLDraw_IndexByteOffset(uint32 startIndex, uint32 shift, uint32 bindingOffset);
/* The vertex-id adjustment the program of an indexed draw gets for its base vertex. */
int32 GLDraw_IndexedVertexIdAdjust(int32 baseVertex);
/* Deletes the buffer the draw operations made for themselves (at the manager's stop). */
void GLDraw_DestroyHostObjects(void);

/*
 * The buffer surface of an indirect draw's or dispatch's arguments: NULL
 * unless byteOffset is word-aligned and argsBytes from it lie inside it.
 */
struct GLSurface *GLDraw_ArgumentBuffer(uint32 sid, uint32 byteOffset, uint32 argsBytes);

/* The host operations of the draws and dispatches. */
void GLDraw_HostDraw(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                     uint32 vertexCount, uint32 startVertex);
void GLDraw_HostDrawIndexed(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                            uint32 indexCount, uint32 startIndex, int32 baseVertex);
void GLDraw_HostDrawInstanced(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                              uint32 vertexCountPerInstance, uint32 instanceCount,
                              uint32 startVertex, uint32 startInstance);
void GLDraw_HostDrawInstancedIndirect(uint32 cid, ShimContextState *state,
                                      ShimDirtyState *dirty, uint32 argsSid,
                                      uint32 byteOffset);
void GLDraw_HostDrawIndexedInstanced(uint32 cid, ShimContextState *state,
                                     ShimDirtyState *dirty, uint32 indexCountPerInstance,
                                     uint32 instanceCount, uint32 startIndex,
                                     int32 baseVertex, uint32 startInstance);
void GLDraw_HostDrawIndexedInstancedIndirect(uint32 cid, ShimContextState *state,
                                             ShimDirtyState *dirty, uint32 argsSid,
                                             uint32 byteOffset);
void GLDraw_HostDrawAuto(uint32 cid, ShimContextState *state, ShimDirtyState *dirty);
void GLDraw_HostDispatch(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                         uint32 x, uint32 y, uint32 z);
void GLDraw_HostDispatchIndirect(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                                 uint32 argsSid, uint32 byteOffset);

/* The host operations of the copies, mip generation and transfers. */
void GLDraw_HostSurfaceCopy(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                            const SurfaceImageRef *src, const SurfaceImageRef *dst,
                            const SurfaceCopyBox *box, uint8 overlap);
void GLDraw_HostCopyWholeSurface(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                                 uint32 srcSid, uint32 dstSid);
void GLDraw_HostSurfaceCopyRegion(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                                  const SurfaceImageRef *src, const SurfaceImageRef *dst,
                                  const SurfaceCopyBox *box, uint64 flags);
void GLDraw_HostCopyWholeSurfaceAlt(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                                    uint32 srcSid, uint32 dstSid);
/* Copies the source image's whole mip level by the manager's copy rules. */
void GLDraw_HostCopyMipLevel(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                             const SurfaceImageRef *src, const SurfaceImageRef *dst,
                             uint32 format);
void GLDraw_HostGenerateMipmapsBound(uint32 cid, ShimContextState *state,
                                     ShimDirtyState *dirty, uint64 view, uint32 filter);
void GLDraw_HostTransferFromBufferBound(uint32 cid, ShimContextState *state,
                                        ShimDirtyState *dirty, uint32 srcSid,
                                        uint32 srcOffset, uint32 srcPitch,
                                        uint32 srcSlicePitch, const SurfaceImageRef *dst,
                                        const SurfaceBox *dstBox);

/*
 * The float clear colour of an unordered-access view as texel words and
 * their GL type: 32-bit words for most views, narrower or packed ones for
 * views whose storage is of a substitute format; 0 (logged once) for a
 * substituted format that has no conversion.
 */
uint32 GLDraw_ClearColorToTexel(const struct GLTextureView *view, const float colour[4],
                                uint32 texel[4]);

/*
 * Clears a view's box (NULL: the whole view) with texel words of a GL type
 * outside any context's state: glClearTexImage where the GL offers it,
 * else through a framebuffer, which takes only GL_FLOAT, GL_INT and
 * GL_UNSIGNED_INT words. The view's written mip moves on.
 */
void GLDraw_ClearViewTexels(struct GLTextureView *view, const SurfaceBox *box, uint32 type,
                            const uint32 texel[4]);

/* The host operations of the clears; a NULL box clears the whole view. */
void GLDraw_HostClear(uint32 cid, ShimContextState *state, ShimDirtyState *dirty, uint32 flags,
                      const float colour[4], uint32 stencil, float depth, uint32 rectCount,
                      const SurfaceRect *rects);
void GLDraw_HostClearRenderTargetView(uint32 cid, ShimContextState *state,
                                      ShimDirtyState *dirty, uint64 view,
                                      const float colour[4]);
void GLDraw_HostClearRenderTargetViewBox(uint32 cid, ShimContextState *state,
                                         ShimDirtyState *dirty, uint64 view,
                                         const SurfaceBox *box, const float colour[4]);
void GLDraw_HostClearDepthStencilView(uint32 cid, ShimContextState *state,
                                      ShimDirtyState *dirty, uint64 view, uint16 flags,
                                      uint16 stencil, float depth);
void GLDraw_HostClearUAViewUint(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                                uint64 view, const uint32 value[4]);
void GLDraw_HostClearUAViewFloat(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                                 uint64 view, const float value[4]);
/* value holds the bits of four floats. */
void GLDraw_HostClearUAViewBox(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                               uint64 view, const SurfaceBox *box, const uint32 value[4]);

#endif /* GL_DRAW_PATH_H */
