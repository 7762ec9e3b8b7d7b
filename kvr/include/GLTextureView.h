/*
 * GLTextureView.h --
 *
 *    Views of GL surfaces and the framebuffer objects built from them. A
 *    view names a surface, a format and a range of mips, layers or buffer
 *    elements, and takes the cheapest GL form the host allows: the
 *    surface's own texture (a trivial view), a GL texture view, a buffer
 *    texture, or storage of its own whose contents are copied to and from
 *    the surface under the surface's subresource tracking.
 *
 *    Framebuffers are cached by the exact set of attached views (10 slots:
 *    0 depth, 1 stencil, 2-9 colour 0-7), least recently used first out.
 *
 *    Core thread only, with the renderer's context current.
 */

#ifndef GL_TEXTURE_VIEW_H
#define GL_TEXTURE_VIEW_H

#include "GLSurface.h"

/* GLTextureView.viewType. */
#define GLVIEW_SHADER_RESOURCE 0u
#define GLVIEW_RENDER_TARGET   1u
#define GLVIEW_DEPTH_STENCIL   2u
#define GLVIEW_UNORDERED       3u

/* GLTextureView.dimension. */
#define GLVIEW_DIM_BUFFER    0u
#define GLVIEW_DIM_1D        1u
#define GLVIEW_DIM_2D        2u
#define GLVIEW_DIM_VOLUME    3u
#define GLVIEW_DIM_CUBE      4u
#define GLVIEW_DIM_EXBUFFER  5u

/* Unordered-access flags. */
#define GLVIEW_UAV_RAW      0x1u
#define GLVIEW_UAV_COUNTERS 0x6u /* append or counter */

#define GLVIEW_NUM_EXTRA 4

typedef struct GLTextureView {
   GLSurface *surface;
   uint16 firstMip;
   uint16 firstLayer;
   uint16 layerCount;
   uint16 mipCount;
   uint64 *generation;           /* per subresource of the surface, with storage */
   uint32 sid;
   uint8 viewType;               /* GLVIEW_* */
   uint8 dimension;              /* GLVIEW_DIM_* */
   uint8 partialRange;
   uint8 shaderAddsOffset;
   uint32 glName;                /* 0 for a trivial view */
   uint8 extraCount;
   uint8 extraDone;
   uint8 descriptorByte;
   uint8 integerRender;
   uint32 extraNames[GLVIEW_NUM_EXTRA];
   uint32 extraTargets[GLVIEW_NUM_EXTRA];
   struct GLTextureView *next;
   GLSurface *storage;           /* emulated storage, or NULL */
   struct GLTextureView *depthView;
   struct GLTextureView *depth32View;
   SurfaceFormatDesc glDesc;
   uint32 storageFormat;
   uint32 format;
   uint32 elementOffset;
   uint32 byteOffset;
   uint32 byteSize;
   uint32 counterOffset;
   uint32 counterBuffer;
   uint32 rawFormat;
   uint8 dsFlags;
   uint8 swizzles;               /* GLVIEW_SWIZZLES_* of the view's own GL texture */
} GLTextureView;

/*
 * GLTextureView.swizzles: the view's texture returns its channels in the
 * order the view format reads them (a program fills nothing in); the
 * view is an sRGB-linear pair on a host whose such views swap red and
 * blue, which its swizzle undoes for reads only (a program rendering
 * into it swaps them itself).
 */
#define GLVIEW_SWIZZLES_SELF     0x1u
#define GLVIEW_SWIZZLES_RED_BLUE 0x2u

/*
 * Views.
 */

/* NULL without surface or when the surface has no GL object. */
GLTextureView *GLTextureView_CreateEx(uint32 viewType, uint32 sid, uint32 format,
                                      uint32 descriptorByte, uint32 dimension,
                                      uint32 firstMip, uint32 mipCount, uint32 firstLayer,
                                      uint32 layerCount, uint32 firstElement,
                                      uint32 elementCount, uint32 uavFlags,
                                      uint32 initialCount, uint8 integerRender,
                                      uint8 dsFlags, uint32 bufferFlags);
void GLTextureView_Destroy(GLTextureView *view);
/* The host operations: 0 when no view could be made. */
uint64 GLTextureView_HostDefine(const ShimViewDesc *desc);
void GLTextureView_HostDestroy(uint64 view);

/* A cached internal render-target (1) or depth-stencil (2) view. */
GLTextureView *GLTextureView_GetInternal(uint32 type, GLSurface *surface, uint32 mip,
                                         uint32 layer, Bool allLayers, Bool chromaPlane);
void GLTextureView_CacheInit(void);
void GLTextureView_CacheExit(void);
void GLTextureView_RemoveSurface(GLSurface *surface);

/* What to attach to a framebuffer; FALSE when there is no texture. */
Bool GLTextureView_GetAttachment(const GLTextureView *view, uint32 *name, uint32 *target,
                                 uint32 *level, uint32 *layer, uint32 *layerCount);
/* Records the view of an attachment slot for the next framebuffer lookup. */
void GLTextureView_SetAttachment(GLTextureView *view, uint32 slot, Bool *unusable);
/* The views recorded for the next draw. */
GLTextureView **GLTextureView_Attachments(void);
/* Whether the view's texture is the surface's own (no GL object of its own). */
Bool GLTextureView_IsTrivial(const GLTextureView *view);

/*
 * The GL texture-buffer range of a partial buffer view: the bytes bound
 * and the first element inside them.
 */
typedef struct GLTextureViewRange {
   uint32 offset;
   uint32 size;
   uint32 elementOffset;
} GLTextureViewRange;
GLTextureViewRange GLTextureView_BufferRange(uint32 byteOffset, uint32 byteSize,
                                             uint32 elementSize, uint32 alignment,
                                             Bool haveRange);

/*
 * Tracking of the subresources a view with storage covers.
 */

void GLTextureView_AttachTracking(GLTextureView *view, GLSurface *surface,
                                  uint32 firstLayer, uint32 layerCount,
                                  uint32 firstMip, uint32 mipCount);
void GLTextureView_DetachTracking(GLTextureView *view, Bool copyBack);

/*
 * Storage of the view's shape with the given misc flags and sample count
 * (the surface's for the view's own storage), with the view's tracking;
 * FALSE (logged) when it cannot be made.
 */
Bool GLTextureView_CreateStorage(GLTextureView *view, GLSurface *surface, uint32 miscFlags,
                                 uint32 sampleCount);
/*
 * The GL target the view presents: GL_TEXTURE_2D for one face of a cube
 * map, the target of its storage, else that of its dimension, layer
 * count and sample kind.
 */
uint32 GLTextureView_Target(const GLTextureView *view);

/*
 * Binding for sampling.
 */

/* What to bind for sampling: a name of 0 when there is no texture. */
typedef struct GLViewTexture {
   uint32 target;
   uint32 name;
   uint8 setBaseLevel;           /* GL_TEXTURE_BASE_LEVEL must be baseLevel */
   uint32 baseLevel;
} GLViewTexture;

void GLTextureView_GetTexture(GLTextureView *view, Bool depthComparison, GLViewTexture *out);
/*
 * The same under a target a shader declares, from the extra records and
 * extra GL views made so far; *record is the extra record that supplied
 * it, else NULL.
 */
void GLTextureView_GetTextureForTarget(GLTextureView *view, Bool depthComparison,
                                       uint32 required, GLViewTexture *out,
                                       GLTextureView **record);
/*
 * Makes the view available under a target, once: a record of its own
 * with storage of the other sample kind between GL_TEXTURE_2D and
 * GL_TEXTURE_2D_MULTISAMPLE (returned), else one GL texture view of the
 * surface (NULL).
 */
GLTextureView *GLTextureView_MultiViewAdd(GLTextureView *view, uint32 required);
/* Binds the view for sampling on a unit, with its base level where it needs one. */
void GLTextureView_BindUnit(uint32 unit, GLTextureView *view);

/*
 * One sampler of a program stage: the resource and sampler slots it
 * reads, sampled with depth comparison when depthComparison is above 0.
 */
typedef struct GLViewSamplerEntry {
   uint8 resourceSlot;
   uint8 samplerSlot;
   int8 depthComparison;
} GLViewSamplerEntry;

/*
 * What the view binding reads of a program: per stage the resource
 * dimension (ZarnResourceDim) its shader declares for each of the 128
 * slots (NULL: no shader), its sampler entries and the extra ones beyond
 * the stage's texture units; the unordered-access slots it writes and
 * whether it uses atomic counters.
 */
typedef struct GLViewProgramStage {
   const uint8 *resourceDims;
   const GLViewSamplerEntry *samplers;
   uint32 samplerCount;
   const GLViewSamplerEntry *extra;
   uint32 extraCount;
} GLViewProgramStage;

typedef struct GLViewProgram {
   GLViewProgramStage stages[SHIM_NUM_STAGES];
   uint64 uavMask;
   uint8 atomicCounters;
} GLViewProgram;

#define GLVIEW_STAGE_ENTRIES 64
#define GLVIEW_BLOCK_STAGES  5

/* One entry of a stage: what to bind, and the target no view supplied (0: none). */
typedef struct GLStageTexture {
   uint32 target;
   uint32 unmatchedTarget;
   uint32 name;
   uint32 baseLevel;
   uint8 setBaseLevel;
   const uint8 *resident;        /* bindless-resident byte of the bound texture's surface */
} GLStageTexture;

/*
 * The textures of a range of stages, counted from its first stage. Bit i
 * of a mask is sampler entry i; extra entry j is bit (the stage's
 * texture units + j).
 */
typedef struct GLStageTextureBlock {
   uint64 masks[GLVIEW_BLOCK_STAGES];
   GLStageTexture textures[GLVIEW_BLOCK_STAGES][GLVIEW_STAGE_ENTRIES];
} GLStageTextureBlock;

/*
 * Resolves the textures of the entries whose sampler or resource slot is
 * dirty in glManager's dirty record, for stages [first, end) (at most
 * five), bringing each bound view up to date.
 */
void GLTextureView_PrepareStageTextures(const ShimResourceSlot resources[][SHIM_MAX_SHADER_RESOURCES],
                                        const GLViewProgram *program, uint32 firstStage,
                                        uint32 endStage, GLStageTextureBlock *out);

/*
 * After draws and dispatches: the views of the program's unordered-access
 * slots (from firstSlot on) are marked written and owe barriers; the
 * barrier the next use needs is issued. EndOperation does this for the
 * draw state's views.
 */
void GLTextureView_AfterUAVWrites(const GLViewProgram *program, uint32 firstSlot,
                                  const uint64 views[SHIM_MAX_UA_VIEWS]);
void GLTextureView_MemoryBarrier(uint32 bits);
void GLTextureView_EndOperation(const ShimContextState *state, const GLViewProgram *program);
/* Binds a structure-count buffer range, its offset inside the range going to location. */
void GLTextureView_BindCounter(int32 location, uint32 buffer, uint32 offset);
/* The words of an unordered-access clear of the view; returns their GL type. */
uint32 GLTextureView_ConvertClearColor(const GLTextureView *view, const float colour[4],
                                       uint32 out[4]);
/* glStencilOpSeparate, glStencilFuncSeparate (ref below 2^31) and glStencilMaskSeparate. */
void GLTextureView_SetStencilState(uint32 face, uint32 fail, uint32 depthFail, uint32 pass,
                                   uint32 writeMask, uint32 func, uint32 ref, uint32 readMask);

/*
 * Provided by the renderer's 3D contexts: the current one (nothing
 * without one) notes storage written since its last barrier and a
 * framebuffer barrier pending.
 */
void GLRenderer_NoteStorageWrites(void);

/*
 * Coherence between views with storage and their surfaces. mip counts
 * from the view's first mip; layers are the surface's.
 */

void GLTextureView_SyncForUse(GLTextureView *view, Bool depthComparison);
void GLTextureView_SyncMip(GLTextureView *view, uint32 mip);
/* After rendering, unordered-access writes or mip generation into that mip. */
void GLTextureView_MarkWritten(GLTextureView *view, uint32 mip);
/* Copies layers of the storage back into the surface, which takes their generations. */
void GLTextureView_CopyToSurface(GLTextureView *view, uint32 mip, uint32 firstLayer,
                                 uint32 count);
/* The texels alone. */
void GLTextureView_CopyToSurfaceRange(GLTextureView *view, uint32 mip, uint32 firstLayer,
                                      uint32 count);
/*
 * Copies whole levels into a view's storage (mip counts from the view's
 * first mip, layers are the surface's), and brings one mip of the
 * storage up to date with the owners of its subresources.
 */
void GLTextureView_CopyFromSurface(GLSurface *surface, GLTextureView *view, uint32 mip,
                                   uint32 firstLayer, uint32 count);
void GLTextureView_CopyFromView(GLTextureView *src, GLTextureView *dst, uint32 mip,
                                uint32 firstLayer, uint32 count);
void GLTextureView_RefreshFromSurface(GLTextureView *view, uint32 mip);

/*
 * Framebuffers.
 */

#define GLFBO_NUM_SLOTS 10
#define GLFBO_SLOT_DEPTH   0
#define GLFBO_SLOT_STENCIL 1
#define GLFBO_SLOT_COLOR0  2

/* Renderability bits and slot classes. */
#define GLFBO_DEPTH   0x1u
#define GLFBO_STENCIL 0x2u
#define GLFBO_COLOR   0x4u
#define GLFBO_DRAW    0x8u

#define GLFBO_DEFAULT_CACHE_SIZE 512u

typedef struct GLFramebuffer {
   uint32 glName;
   GLTextureView *attachments[GLFBO_NUM_SLOTS];
   uint32 width, height, layers;
   uint32 attachmentFormats[GLFBO_NUM_SLOTS];
   uint8 drawReady;
   uint8 readReady;
   uint8 colorMask;
} GLFramebuffer;

void GLFBO_Init(void);
void GLFBO_Exit(void);
/* The renderability byte of a format (GLFBO_DEPTH ...). */
uint32 GLFBO_Renderability(uint32 format);
uint32 GLFBO_SlotMask(uint32 storageFormat, uint32 *clearBits);
/* Validation of a key; FALSE when no framebuffer can be made of it. */
Bool GLFBO_Validate(GLTextureView *const key[GLFBO_NUM_SLOTS], Bool forBlit);
GLFramebuffer *GLFBOCreateFBO(GLTextureView *const key[GLFBO_NUM_SLOTS], Bool forBlit,
                              uint32 target);
GLFramebuffer *GLFBO_Get(GLTextureView *view, uint32 slotMask, uint32 target,
                         Bool markDirty);
GLFramebuffer *GLFBO_BindView(GLTextureView *view, uint32 target);
GLFramebuffer *GLFBO_BindViewQuiet(GLTextureView *view, uint32 target);
void GLFBO_Bind(GLFramebuffer *fbo, uint32 target);
/*
 * Internal views of two images in a read and a draw framebuffer, for a
 * copy between them; FALSE (nothing bound) when their formats attach to
 * different slots or a framebuffer cannot be made.
 */
Bool GLFBO_BindPair(const SurfaceImageRef *src, GLFramebuffer **read, const SurfaceImageRef *dst,
                    GLFramebuffer **draw, uint32 *clearBits, Bool chromaPlane);
/* The same for two images given by surface, layer and mip (internal surfaces too). */
Bool GLFBO_BindSurfacePair(GLSurface *src, uint32 srcLayer, uint32 srcMip, GLFramebuffer **read,
                           GLSurface *dst, uint32 dstLayer, uint32 dstMip, GLFramebuffer **draw,
                           uint32 *clearBits, Bool chromaPlane);
GLFramebuffer *GLFBO_GetDrawFramebuffer(uint32 dirtyFlags,
                                        GLTextureView *key[GLFBO_NUM_SLOTS]);
void GLFBO_UpdateRenderableViews(GLTextureView *key[GLFBO_NUM_SLOTS]);
void GLFBO_DetachSurface(GLSurface *surface, Bool read, Bool draw);
/* After rendering: the first mip of every attachment of the bound draw framebuffer. */
void GLFBO_MarkDrawTargetsWritten(void);
/* Forgets the draw and read bindings, after the GL's were changed behind the cache. */
void GLFBO_ForgetBindings(void);
void GLFBO_RemoveSurface(GLSurface *surface);
void GLFBO_RemoveView(GLTextureView *view);
/* The framebuffers in the cache, and the ones bound for drawing and reading. */
uint32 GLFBO_CacheCount(void);
GLFramebuffer *GLFBO_BoundDraw(void);
GLFramebuffer *GLFBO_BoundRead(void);

#endif /* GL_TEXTURE_VIEW_H */
