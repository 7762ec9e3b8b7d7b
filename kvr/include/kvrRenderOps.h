/*
 * kvrRenderOps.h --
 *
 *    The render-operations table and its core. Every drawing operation of
 *    the display process goes through one table of 118 function pointers;
 *    a renderer is a constant instance of the table, and the core keeps the
 *    one live copy through which everybody calls, on a page that is
 *    read-only except while a renderer is being installed.
 *
 *    The core also owns the table of defined surfaces and their ids, the
 *    id allocator that the 3D code shares, and a ring of fences that
 *    orders CPU access to surfaces against the renderer's asynchronous
 *    work (KVRRenderOps_SyncForAccess). Beside it live the soft
 *    operations: generic implementations of the 2D slots that work only
 *    through a table's mapSurface and unmapSurface.
 *
 *    A NULL slot means the renderer does not offer the operation; nothing
 *    here checks a slot before calling it. The source always comes before
 *    the destination. Everything runs on the core thread and takes no
 *    lock. A surface id that is not defined, given to anything that reads
 *    its record, ends the process.
 */

#ifndef KVR_RENDER_OPS_H
#define KVR_RENDER_OPS_H

#include "vm_basic_types.h"
#include "bitvector.h"
#include "dirtyTiles.h"
#include "kvrHostOps.h"
#include "rect.h"
#include "svga3dSurface.h"
#include "vmregion.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32 KVRSurfaceID;
#define KVR_SURFACE_ID_NONE 0xFFFFFFFFu

/* One image of a surface. */
typedef struct SurfaceImageRef {
   uint32 sid;
   uint32 face;
   uint32 mipmap;
} SurfaceImageRef;

typedef struct SurfaceRect {
   uint32 x, y;
   uint32 width, height;
} SurfaceRect;

/* The destination rectangle and the source origin. */
typedef struct SurfaceCopyRect {
   uint32 x, y;
   uint32 width, height;
   uint32 srcx, srcy;
} SurfaceCopyRect;

/* Access flags of a mapping; other bits pass through to the renderer. */
#define KVR_MAP_READ      0x1u
#define KVR_MAP_WRITE     0x2u
#define KVR_MAP_SECONDARY 0x4u
#define KVR_MAP_DISCARD   0x8u /* the range is overwritten whole */

/* CPU access to a box of one image, as mapSurface fills it. */
typedef struct KVRSurfaceMapping {
   SDrawImage image; /* the mapped box */
   SurfaceImageRef ref;
   SurfaceBox box;
   uint32 flags;     /* as passed to the renderer */
} KVRSurfaceMapping;

/*
 * Who owns a surface, which also names the memory pool that the software
 * renderer takes its storage from.
 */
typedef enum KVRSurfaceKind {
   KVR_SURFACE_KIND_HOSTED = 0,        /* the VNC client's guest screens */
   KVR_SURFACE_KIND_SHIM = 11,         /* the 3D shim's own surfaces */
   KVR_SURFACE_KIND_SVGAVO = 4,
   KVR_SURFACE_KIND_SVGASCREEN = 5,
   KVR_SURFACE_KIND_VGASCREEN = 7,
   KVR_SURFACE_KIND_SCREENCOMP = 8,    /* the screen compositor */
   KVR_SURFACE_KIND_WINCOMP = 9,       /* the window compositor */
   KVR_SURFACE_KIND_SCREENTEMP = 10,   /* the screen compositor's temporaries */
   KVR_SURFACE_KIND_MAX = 13,
} KVRSurfaceKind;

/* One defined surface. format 0 marks a free record. */
typedef struct KVRSurfaceRecord {
   uint32 format;
   uint32 width;
   uint32 height;
   uint32 depth;
   uint32 numMipLevels;
   uint32 arraySize;         /* faces or array slices */
   uint32 bufferByteStride;
   uint32 kind;              /* KVRSurfaceKind */
   uint16 bindFlags;
   uint16 miscFlags;
   uint32 usage;             /* 1..7 */
   uint32 dimension;         /* 1 1D, 2 2D, 3 volume, 4 cube */
   uint32 multisampleCount;
   uint32 multisamplePattern;
   uint32 qualityLevel;
   /* Fence stamps of the last accesses; 0 means never. */
   uint64 gpuReadSeq;        /* renderer read it as a source */
   uint64 gpuWriteSeq;       /* renderer wrote it as a destination */
   uint64 cpuSeq;            /* synchronised access */
   uint64 cpuAltSeq;         /* synchronised secondary access */
} KVRSurfaceRecord;

/* An id allocator: one bit per id, set = in use. */
typedef struct KVRIdPool {
   uint32 size;              /* ids the bit set covers */
   uint32 maxSize;
   BitVector *bits;
   uint32 next;              /* where the next search starts */
} KVRIdPool;

struct KVRRendererCaps;

/* Slots that no renderer fills. */
typedef void (*KVRRenderOpsReservedFn)(void);

/* A vertex declaration of a legacy draw (36 bytes). */
typedef struct SVGA3dVertexDecl {
   struct {
      uint32 type;
      uint32 method;
      uint32 usage;
      uint32 usageIndex;
   } identity;
   struct {
      uint32 surfaceId;
      uint32 offset;
      int32 stride;
   } array;
   struct {
      uint32 first;
      uint32 last;
   } rangeHint;
} SVGA3dVertexDecl;

/* A primitive range of a legacy draw (28 bytes). */
typedef struct SVGA3dPrimitiveRange {
   uint32 primType;
   uint32 primitiveCount;
   struct {
      uint32 surfaceId;
      uint32 offset;
      int32 stride;
   } indexArray;
   uint32 indexWidth;
   int32 indexBias;
} SVGA3dPrimitiveRange;

/* A stream-output declaration entry (16 bytes). */
typedef struct SVGA3dStreamOutputDeclarationEntry {
   uint32 outputSlot;
   uint32 registerIndex;
   uint8 registerMask;
   uint8 spare0[3];
   uint32 stream;
} SVGA3dStreamOutputDeclarationEntry;

/*
 * The arguments that open every context-bound DX operation: the context
 * id and the caller's state block with its dirty record.
 */
#define KVR_DX_CTX uint32 cid, DXContextState *state, DXDirtyState *dirty

typedef struct KVRRenderOps {
   /* 0-7: lifecycle and fences. */
   Bool (*startRenderer)(struct KVRRendererCaps *caps);
   void (*stopRenderer)(void);
   Bool (*queryFeature)(uint32 feature);           /* 0..9 */
   void (*annotate)(const char *text);
   uint64 (*insertFence)(void);
   void (*waitFence)(uint64 fence);                /* and releases it */
   Bool (*pollFence)(uint64 fence);                /* released when TRUE */
   KVRRenderOpsReservedFn reserved7;
   /* 8-13: surfaces. */
   Bool (*defineSurface)(uint32 sid, uint16 bindFlags, uint32 usage,
                         uint32 dimension, uint16 miscFlags, uint32 kind,
                         uint32 format, uint32 numMipLevels,
                         uint32 multisampleCount, uint32 multisamplePattern,
                         uint32 qualityLevel, SurfaceExtent size,
                         uint32 arraySize, uint32 bufferByteStride,
                         void *backing);
   void (*destroySurface)(uint32 sid);
   KVRRenderOpsReservedFn reserved10;
   void (*zeroSurface)(uint32 sid);
   void (*writeZeroSurface)(uint32 sid);
   void (*fillSurfaceOnes)(const SurfaceImageRef *image);
   /* 14-25: 2D operations. */
   Bool (*surfaceCopy)(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                       const SurfaceCopyBox *box);
   Bool (*referenceSurfaceCopy)(const SurfaceImageRef *src,
                                const SurfaceImageRef *dst,
                                const SurfaceCopyBox *box);
   void (*intraSurfaceCopy)(const SurfaceImageRef *image,
                            const SurfaceCopyBox *box);
   void (*basicStretchBlt)(const SurfaceImageRef *src,
                           const SurfaceImageRef *dst, const Rect *srcRect,
                           const Rect *dstRect, uint32 filter); /* 1 linear */
   void (*surfaceStretchBlt)(const SurfaceImageRef *src,
                             const SurfaceImageRef *dst,
                             const SurfaceBox *srcBox, const SurfaceBox *dstBox,
                             uint32 mode);
   void (*windowScaleBlt)(const SurfaceImageRef *src,
                          const SurfaceImageRef *dst, const SurfaceBox *srcBox,
                          const SurfaceBox *dstBox, const Rect *clip);
   void (*palletBlt)(const SurfaceImageRef *src, const SurfaceImageRef *palette,
                     const SurfaceImageRef *dst, const SurfaceCopyRect *rect);
   void (*basicBitBlt)(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                       uint16 rop, const SurfaceCopyBox *box); /* 3 AND, 5 XOR */
   void (*basicColorFill)(const SurfaceImageRef *image, uint32 colour,
                          const SurfaceRect *rect);
   void (*basicAlphaBlend)(const SurfaceImageRef *src,
                           const SurfaceImageRef *dst, const SurfaceBox *srcBox,
                           const SurfaceBox *dstBox);
   void (*applyColorKey)(const SurfaceImageRef *dst,
                         const SurfaceImageRef *keyImage,
                         const SurfaceImageRef *src, uint32 key,
                         const uint32 srcPoint[2], const Rect *rect);
   void (*changeMapBltToBGRX)(KVRSurfaceID reference, KVRSurfaceID src,
                              Region *changed, const int32 *kind, void *out,
                              uint32 capacity, uint32 *outLength, uint8 *bgrx,
                              uint32 unused, uint32 bgrxPitch);
   /* 26-31: client data and mappings. */
   void (*surfaceUpload)(const SDrawImage *src, const SurfaceImageRef *dst,
                         uint32 flags, const SurfaceCopyBox *box);
   void (*surfaceDownload)(const SurfaceImageRef *src, const SDrawImage *dst,
                           const SurfaceCopyBox *box);
   void (*surfaceUploadSamples)(const SDrawImage *images, uint32 count,
                                const SurfaceImageRef *dst);
   void (*surfaceDownloadSamples)(const SurfaceImageRef *src,
                                  const SDrawImage *images, uint32 count);
   Bool (*mapSurface)(const SurfaceImageRef *image, const SurfaceBox *box,
                      uint32 flags, KVRSurfaceMapping *out);
   void (*unmapSurface)(KVRSurfaceMapping *mapping);
   KVRRenderOpsReservedFn reserved32, reserved33, reserved34, reserved35,
                          reserved36, reserved37;
   /* 38-55: legacy contexts, shaders, draws, queries and logic ops. */
   uint32 (*defineContext)(void);
   void (*destroyContext)(uint32 cid);
   void (*defineShader)(uint32 cid, uint32 shaderId, uint32 type,
                        uint32 length, const void *bytecode);
   void (*destroyShader)(uint32 cid, uint32 shaderId, uint32 type);
   void (*generateMipmaps)(uint32 sid, uint32 filter);
   void (*drawPrimitives)(uint32 cid, LegacyContextState *state,
                          LegacyDirtyState *dirty, uint32 numDecls,
                          const SVGA3dVertexDecl *decls, uint8 preTransformed,
                          const uint32 *divisors, uint32 numRanges,
                          const SVGA3dPrimitiveRange *ranges);
   void (*clear)(uint32 cid, LegacyContextState *state,
                 LegacyDirtyState *dirty, uint32 flags, uint32 colour,
                 uint32 stencil, uint32 rectCount, const SurfaceRect *rects,
                 float depth);
   uint32 (*defineQuery)(uint32 cid, uint32 type, uint32 flags,
                         const void *initialData);
   void (*beginQuery)(uint32 queryId);
   void (*endQuery)(uint32 queryId);
   void (*getQueryResult)(uint32 queryId, void *result);
   void (*destroyQuery)(uint32 queryId);
   void (*logicOpsBitBlt)(const SurfaceImageRef *src,
                          const SurfaceImageRef *dst, uint16 logicOp,
                          uint16 rop3, const SurfaceCopyBox *box);
   void (*logicOpsTransBlt)(const SurfaceImageRef *src,
                            const SurfaceImageRef *dst, uint32 colour,
                            uint32 flags, const SurfaceBox *srcBox,
                            const SurfaceBox *dstBox, const SurfaceBox *clip);
   void (*logicOpsStretchBlt)(const SurfaceImageRef *src,
                              const SurfaceImageRef *dst, uint16 operation,
                              const SurfaceBox *srcBox,
                              const SurfaceBox *dstBox,
                              const SurfaceBox *clip);
   void (*logicOpsColorFill)(const SurfaceImageRef *dst, uint32 colour,
                             uint16 selector, uint16 code,
                             const SurfaceRect *rect);
   void (*logicOpsAlphaBlend)(const SurfaceImageRef *src,
                              const SurfaceImageRef *dst, uint32 alpha,
                              uint32 flags, const SurfaceBox *srcBox,
                              const SurfaceBox *dstBox,
                              const SurfaceBox *clip);
   void (*logicOpsClearTypeBlend)(const SurfaceImageRef *tmp,
                                  const SurfaceImageRef *dst,
                                  const SurfaceImageRef *gammaImage,
                                  const SurfaceImageRef *alphaImage,
                                  uint32 gamma, uint32 colour, uint32 maskX,
                                  uint32 maskY, uint32 flags,
                                  const SurfaceBox *box);
   /* 56-87: DX contexts and context-bound operations. */
   uint32 (*dxDefineContext)(void);
   void (*dxDestroyContext)(uint32 cid);
   void (*dxDraw)(KVR_DX_CTX, uint32 vertexCount, uint32 startVertex);
   void (*dxDrawIndexed)(KVR_DX_CTX, uint32 indexCount, uint32 startIndex,
                         int32 baseVertex);
   void (*dxDrawInstanced)(KVR_DX_CTX, uint32 vertexCountPerInstance,
                           uint32 instanceCount, uint32 startVertex,
                           uint32 startInstance);
   void (*dxDrawInstancedIndirect)(KVR_DX_CTX, uint32 argsSid,
                                   uint32 byteOffset);
   void (*dxDrawIndexedInstanced)(KVR_DX_CTX, uint32 indexCountPerInstance,
                                  uint32 instanceCount, uint32 startIndex,
                                  int32 baseVertex, uint32 startInstance);
   void (*dxDrawIndexedInstancedIndirect)(KVR_DX_CTX, uint32 argsSid,
                                          uint32 byteOffset);
   void (*dxDrawAuto)(KVR_DX_CTX);
   void (*dxDispatch)(KVR_DX_CTX, uint32 x, uint32 y, uint32 z);
   void (*dxDispatchIndirect)(KVR_DX_CTX, uint32 argsSid, uint32 byteOffset);
   void (*dxSetMinLOD)(KVR_DX_CTX, uint32 sid, float minLOD);
   void (*dxClearRenderTargetView)(KVR_DX_CTX, uint32 viewId,
                                   const float rgba[4]);
   void (*dxClearRenderTargetViewBox)(KVR_DX_CTX, uint32 viewId,
                                      const float rgba[4],
                                      const SurfaceBox *box);
   void (*dxClearDepthStencilView)(KVR_DX_CTX, uint16 flags, uint16 stencil,
                                   uint32 viewId, float depth);
   void (*dxClearUAViewUint)(KVR_DX_CTX, uint32 viewId,
                             const uint32 value[4]);
   void (*dxClearUAViewFloat)(KVR_DX_CTX, uint32 viewId,
                              const float value[4]);
   void (*dxClearUAViewBox)(KVR_DX_CTX, uint32 viewId, const uint32 value[4],
                            const SurfaceBox *box);
   /* 74-76: no context. */
   void (*dxSetStructureCount)(uint32 viewId, uint32 count);
   void (*dxCopyStructureCount)(uint32 srcViewId, uint32 dstSid,
                                uint32 dstOffset);
   void (*dxGetStructureCount)(uint32 viewId, uint32 *result);
   /* overlap: the same image and a box that overlaps itself. */
   void (*dxPredCopyRegion)(KVR_DX_CTX, const SurfaceImageRef *src,
                            const SurfaceImageRef *dst,
                            const SurfaceCopyBox *box, uint8 overlap);
   void (*copySubresourceRegion)(const SurfaceImageRef *src,
                                 const SurfaceImageRef *dst,
                                 const SurfaceCopyBox *box);
   void (*dxPredCopy)(KVR_DX_CTX, uint32 srcSid, uint32 dstSid);
   void (*dxPredConvertRegion)(KVR_DX_CTX, const SurfaceImageRef *src,
                               const SurfaceImageRef *dst,
                               const SurfaceCopyBox *box, uint64 flags);
   void (*dxPredConvert)(KVR_DX_CTX, uint32 srcSid, uint32 dstSid);
   void (*dxResolveCopy)(KVR_DX_CTX, const SurfaceImageRef *src,
                         const SurfaceImageRef *dst, uint32 format);
   void (*dxPredResolveCopy)(KVR_DX_CTX, const SurfaceImageRef *src,
                             const SurfaceImageRef *dst, uint32 format);
   void (*dxPresentBlt)(KVR_DX_CTX, const SurfaceImageRef *src,
                        const SurfaceImageRef *dst, uint32 mode,
                        SurfaceBox srcBox, SurfaceBox dstBox);
   void (*dxGenMips)(KVR_DX_CTX, uint32 viewId);
   void (*dxTransferFromBuffer)(KVR_DX_CTX, uint32 srcSid, uint32 srcOffset,
                                uint32 srcPitch, uint32 srcSlicePitch,
                                const SurfaceImageRef *dst,
                                const SurfaceBox *dstBox);
   void (*dxPredTransferFromBuffer)(KVR_DX_CTX, uint32 srcSid,
                                    uint32 srcOffset, uint32 srcPitch,
                                    uint32 srcSlicePitch,
                                    const SurfaceImageRef *dst,
                                    const SurfaceBox *dstBox);
   /* 88-117: DX objects, stream output, DX queries, video. */
   /* Defines answer the new id, ~0 when none could be made. */
   uint32 (*dxDefineShaderResourceView)(uint32 sid, uint32 format,
                                        uint32 dimension, uint64 desc0,
                                        uint64 desc1);
   void (*dxDestroyShaderResourceView)(uint32 id);
   uint32 (*dxDefineRenderTargetView)(uint32 sid, uint32 format,
                                      uint32 dimension, uint64 desc,
                                      uint32 layerCount);
   void (*dxDestroyRenderTargetView)(uint32 id);
   uint32 (*dxDefineDepthStencilView)(uint32 sid, uint32 format,
                                      uint32 dimension, uint32 mipSlice,
                                      uint32 firstArraySlice,
                                      uint32 arraySize, uint8 flags);
   void (*dxDestroyDepthStencilView)(uint32 id);
   uint32 (*dxDefineUAView)(uint32 sid, uint32 format, uint32 dimension,
                            uint32 initialCount, uint32 unused0,
                            uint32 unused1, uint64 desc, uint32 arg);
   void (*dxDestroyUAView)(uint32 id);
   uint32 (*dxDefineElementLayout)(const SVGA3dInputElementDesc *elements,
                                   uint32 count);
   void (*dxDestroyElementLayout)(uint32 id);
   uint32 (*dxDefineBlendState)(uint8 alphaToCoverage, uint8 independentBlend,
                                const KVRHostBlendTarget targets[8],
                                uint32 count);
   void (*dxDestroyBlendState)(uint32 id);
   uint32 (*dxDefineDepthStencilState)(uint32 depthEnable,
                                       uint32 depthWriteMask,
                                       uint32 depthFunc, uint32 stencilEnable,
                                       uint32 frontEnable, uint32 backEnable,
                                       uint32 stencilReadMask,
                                       uint32 stencilWriteMask,
                                       uint8 frontFail, uint8 frontZFail,
                                       uint8 frontPass, uint8 frontFunc,
                                       uint8 backFail, uint8 backZFail,
                                       uint8 backPass, uint8 backFunc);
   void (*dxDestroyDepthStencilState)(uint32 id);
   uint32 (*dxDefineRasterizerState)(uint32 fillMode, uint32 cullMode,
                                     uint32 frontCounterClockwise,
                                     uint32 provokingVertexLast,
                                     int32 depthBias, uint32 depthClipEnable,
                                     uint8 scissorEnable,
                                     uint8 multisampleEnable,
                                     uint8 antialiasedLineEnable,
                                     uint8 lineStippleEnable,
                                     uint8 lineStippleFactor,
                                     uint16 lineStipplePattern,
                                     uint8 forcedSampleCount,
                                     float depthBiasClamp,
                                     float slopeScaleDepthBias,
                                     float lineWidth);
   void (*dxDestroyRasterizerState)(uint32 id);
   uint32 (*dxDefineSamplerState)(uint32 filter, uint32 addressU,
                                  uint32 addressV, uint32 addressW,
                                  uint32 maxAnisotropy, uint32 comparisonFunc,
                                  float mipLODBias,
                                  const float borderColor[4], float minLOD,
                                  float maxLOD);
   void (*dxDestroySamplerState)(uint32 id);
   uint32 (*dxDefineShader)(uint32 type, uint32 size, const void *bytecode);
   void (*dxDestroyShader)(uint32 id);
   uint32 (*dxDefineStreamOutput)(
      uint32 numEntries, const SVGA3dStreamOutputDeclarationEntry *entries,
      uint32 numStrides, const uint32 strides[4], uint32 rasterizedStream,
      uint32 flags);
   void (*dxDestroyStreamOutput)(uint32 id);
   void (*setStreamOutputBufferState)(uint32 sid, uint64 a, uint64 b);
   void (*getStreamOutputBufferState)(uint32 sid, uint8 out[16]);
   uint32 (*dxDefineQuery)(uint32 cid, uint32 type, uint32 flags);
   void (*dxQueryBegin)(uint32 queryId);
   void (*dxQueryEnd)(uint32 queryId);
   void (*dxGetQueryResult)(uint32 queryId, void *result);
   void (*dxDestroyQuery)(uint32 queryId);
   /*
    * dst {sid, face, mip, layerCount}, a word the shim ignores, the 56-byte
    * source description and up to two 84-byte region entries.
    */
   void (*videoBlt)(const uint32 dst[4], uint32 unused, const uint8 *source,
                    uint32 regionCount, const uint8 *regions);
} KVRRenderOps;

#undef KVR_DX_CTX

#define KVR_RENDEROPS_NUM_SLOTS 118

/* Features that queryFeature answers. */
#define KVR_FEATURE_MULTI_MAP         0 /* several surfaces mapped at once */
#define KVR_FEATURE_REFRESH_REFERENCE 5 /* the change map refreshes the reference */
#define KVR_FEATURE_TRANSFER_FROM_BUFFER 6
#define KVR_FEATURE_MAX               9

#define KVR_SURFACE_TABLE_SIZE 162457u
#define KVR_FENCE_RING_SIZE    256u
#define KVR_RENDEROPS_PAGE_SIZE 4096u
#define KVR_RENDEROPS_STATE_SIZE (7u * KVR_RENDEROPS_PAGE_SIZE)

/*
 * The first page of the core's state: the only part that is ever
 * write-protected. With recording off the live table equals the table
 * installed (all NULL when none).
 */
typedef struct KVRRenderOpsDispatch {
   KVRRenderOps live;
   KVRRenderOps shadow;      /* the installed renderer's own table */
   const KVRRenderOps *installed;
   uint8 padding[KVR_RENDEROPS_PAGE_SIZE - 2 * sizeof(KVRRenderOps) -
                 sizeof(void *)];
} KVRRenderOpsDispatch;

/*
 * The ring of pending fences. The newest fence has sequence number
 * retired + pending; the next one will get retired + pending + 1, the
 * current stamp.
 */
typedef struct KVRFenceRing {
   uint64 retired;
   uint32 head;              /* oldest pending */
   uint32 tail;              /* next free */
   uint32 pending;           /* at most KVR_FENCE_RING_SIZE */
   uint64 lastSeq;           /* sequence number of the newest fence */
   uint64 ring[KVR_FENCE_RING_SIZE];
} KVRFenceRing;

typedef struct KVRRenderOpsState {
   KVRRenderOpsDispatch dispatch;
   KVRFenceRing fences;
   KVRIdPool surfacePool;
   KVRSurfaceRecord *surfaces;
   uint32 surfaceCapacity;
   uint32 surfaceCount;      /* records addressable; grows in steps */
   uint32 dxCid;             /* the private DX context, ~0 when none */
   /* The private DX context's state and dirty records. */
   DXContextState dxState;
   DXDirtyState dxDirty;
   uint8 recording;
   /* The page alignment rounds the record up to its seven pages. */
} __attribute__((aligned(4096))) KVRRenderOpsState;

extern KVRRenderOpsState kvrRenderOpsState;

/* The table every caller goes through. */
static inline const KVRRenderOps *
KVRRenderOps_Live(void)
{
   return &kvrRenderOpsState.dispatch.live;
}

/*
 * The stamp that the next fence will carry. Parts that issue renderer
 * operations on surfaces outside the wrappers below store it in the
 * sources' gpuReadSeq and the destinations' gpuWriteSeq right after.
 */
static inline uint64
KVRRenderOps_CurrentStamp(void)
{
   return kvrRenderOpsState.fences.retired + kvrRenderOpsState.fences.pending
          + 1;
}


/* Lifecycle and installation. */

void KVRRenderOps_PowerOn(void);
void KVRRenderOps_PowerOff(void);
/* Installs a renderer's table; NULL uninstalls. */
void KVRRenderOps_Install(const KVRRenderOps *table);
void KVRRenderOps_InstallRenderer(const KVRRenderOps *table);
/*
 * Recording on: the recorder's table becomes live in front of the
 * installed renderer; off: the renderer's own table is live again.
 */
void KVRRenderOps_SetRecording(Bool on);
/* Destroys the private DX context, then installs NULL. */
void KVRRenderOps_Uninstall(void);
void KVRRenderOps_DestroyPrivateDXContext(void);


/* Ids and surfaces. */

/* The next free id, searching on from the last one handed out. */
uint32 KVRRenderOps_AllocId(KVRIdPool *pool);
/* The same into *id; FALSE, with nothing taken, when every id the pool may hand out is taken. */
Bool KVRRenderOps_TryAllocId(KVRIdPool *pool, uint32 *id);
/* Whether every id the pool may ever hand out is taken: AllocId would end the process. */
Bool KVRRenderOps_IdPoolFull(const KVRIdPool *pool);
KVRSurfaceID KVRRenderOps_DefineSurface(const KVRRenderOps *table,
                                        uint16 bindFlags, uint32 usage,
                                        uint32 dimension, uint16 miscFlags,
                                        uint32 kind, uint32 format,
                                        uint32 numMipLevels,
                                        uint32 multisampleCount,
                                        uint32 multisamplePattern,
                                        uint32 qualityLevel, SurfaceExtent size,
                                        uint32 arraySize,
                                        uint32 bufferByteStride, void *backing);
void KVRRenderOps_DestroySurface(const KVRRenderOps *table, KVRSurfaceID sid);
/* The record of a defined surface; an undefined sid ends the process. */
KVRSurfaceRecord *KVRRenderOps_GetSurface(KVRSurfaceID sid);
/* The record of a defined surface, NULL for an undefined sid. */
KVRSurfaceRecord *KVRRenderOps_FindSurface(KVRSurfaceID sid);
/* The extent of a mip level: the record's sizes shifted, each at least 1. */
SurfaceExtent KVRRenderOps_MipExtent(const KVRSurfaceRecord *surface,
                                     uint32 mipmap);


/* Fences and synchronisation. */

uint64 KVRRenderOps_InsertFence(void);
void KVRRenderOps_WaitForSeq(uint64 seq);
/* TRUE when seq is retired; never inserts a fence. */
Bool KVRRenderOps_PollForSeq(uint64 seq);
/*
 * Waits for what the access conflicts with, stamps the surface and
 * returns the flags to pass to the renderer instead of the caller's.
 */
uint32 KVRRenderOps_SyncForAccess(KVRSurfaceID sid, uint32 flags);


/*
 * Mapping, upload and download. The Table forms call the given table, the
 * short forms the live one; each synchronises first.
 */

void KVRRenderOps_TableMapImage(const KVRRenderOps *table,
                                const SurfaceImageRef *ref, uint32 flags,
                                KVRSurfaceMapping *mapping);
void KVRRenderOps_MapImage(const SurfaceImageRef *ref, uint32 flags,
                           KVRSurfaceMapping *mapping);
void KVRRenderOps_TableMapBox(const KVRRenderOps *table,
                              const SurfaceImageRef *ref, const SurfaceBox *box,
                              uint32 flags, KVRSurfaceMapping *mapping);
void KVRRenderOps_MapBox(const SurfaceImageRef *ref, const SurfaceBox *box,
                         uint32 flags, KVRSurfaceMapping *mapping);
void KVRRenderOps_TableUnmap(const KVRRenderOps *table,
                             KVRSurfaceMapping *mapping);
void KVRRenderOps_Unmap(KVRSurfaceMapping *mapping);
void KVRRenderOps_UnmapBox(KVRSurfaceMapping *mapping);
void KVRRenderOps_TableUpload(const KVRRenderOps *table, const SDrawImage *src,
                              const SurfaceImageRef *dstRef, uint32 flags,
                              const SurfaceCopyBox *box);
void KVRRenderOps_Upload(const SDrawImage *src, const SurfaceImageRef *dstRef,
                         uint32 flags, const SurfaceCopyBox *box);
void KVRRenderOps_TableDownload(const KVRRenderOps *table,
                                const SurfaceImageRef *srcRef,
                                const SDrawImage *dst,
                                const SurfaceCopyBox *box);
void KVRRenderOps_Download(const SurfaceImageRef *srcRef, const SDrawImage *dst,
                           const SurfaceCopyBox *box);
/* The whole image into data at the given row pitch. */
void KVRRenderOps_DownloadImage(const SurfaceImageRef *ref, void *data,
                                uint32 pitch);
void KVRRenderOps_UploadSamples(const SDrawImage *images, uint32 count,
                                const SurfaceImageRef *dstRef);
void KVRRenderOps_DownloadSamples(const SurfaceImageRef *srcRef,
                                  const SDrawImage *images, uint32 count);

/*
 * A copy when the rectangles have the same size, else a stretch, through
 * the live table; the surfaces are stamped afterwards.
 */
void KVRRenderOps_BlitRect(const SurfaceImageRef *src,
                           const SurfaceImageRef *dst, const Rect *srcRect,
                           const Rect *dstRect, uint32 filter);


/*
 * The soft operations: generic 2D slots over a table's mapSurface and
 * unmapSurface, for renderers to bind into their own tables. Each takes
 * the table whose mapping operations it uses, then the slot's arguments.
 * They allocate nothing: their buffers live on the stack.
 */

/* Kinds of change map that changeMapBltToBGRX writes. */
#define KVR_CHANGE_MAP_RECTS (-14) /* a list of Rects */
#define KVR_CHANGE_MAP_TILES (-13) /* a bitmap of 8 x 8-pixel tiles */

void KVRRenderOps_SoftColorFill(const KVRRenderOps *table,
                                const SurfaceImageRef *image, uint32 colour,
                                const SurfaceRect *rect);
void KVRRenderOps_SoftFillSurfaceOnes(const KVRRenderOps *table,
                                      const SurfaceImageRef *image);
void KVRRenderOps_SoftSurfaceUpload(const KVRRenderOps *table,
                                    const SDrawImage *src,
                                    const SurfaceImageRef *dstRef, uint32 flags,
                                    const SurfaceCopyBox *box);
void KVRRenderOps_SoftSurfaceDownload(const KVRRenderOps *table,
                                      const SurfaceImageRef *srcRef,
                                      const SDrawImage *dst,
                                      const SurfaceCopyBox *box);
void KVRRenderOps_SoftApplyColorKey(const KVRRenderOps *table,
                                    const SurfaceImageRef *dst,
                                    const SurfaceImageRef *keyImage,
                                    const SurfaceImageRef *src, uint32 key,
                                    const uint32 srcPoint[2], const Rect *rect);
void KVRRenderOps_SoftPalletBlt(const KVRRenderOps *table,
                                const SurfaceImageRef *src,
                                const SurfaceImageRef *palette,
                                const SurfaceImageRef *dst,
                                const SurfaceCopyRect *rect);
/*
 * Copies the changed rectangles of src into the BGRX buffer and describes
 * them in out: as a list of rectangles (the bounding one alone when there
 * is one or the list does not fit) or as a tile bitmap of src's size.
 */
void KVRRenderOps_SoftChangeMapBltToBGRX(const KVRRenderOps *table,
                                         KVRSurfaceID reference,
                                         KVRSurfaceID src, Region *changed,
                                         const int32 *kind, void *out,
                                         uint32 capacity, uint32 *outLength,
                                         uint8 *bgrx, uint32 unused,
                                         uint32 bgrxPitch);
/* Every mip level and face; a multisampled surface is not handled. */
void KVRRenderOps_SoftWriteZeroSurface(const KVRRenderOps *table,
                                       KVRSurfaceID sid);
/* Overlap-safe copy within one image. */
void KVRRenderOps_SoftIntraSurfaceCopy(const KVRRenderOps *table,
                                       const SurfaceImageRef *image,
                                       const SurfaceCopyBox *box);
/* The table's own writeZeroSurface. */
void KVRRenderOps_SoftZeroSurface(const KVRRenderOps *table, KVRSurfaceID sid);
/* A linear basicStretchBlt between the boxes' rectangles; no clip. */
void KVRRenderOps_ScaleBltByStretch(const KVRRenderOps *table,
                                    const SurfaceImageRef *src,
                                    const SurfaceImageRef *dst,
                                    const SurfaceBox *srcBox,
                                    const SurfaceBox *dstBox);
/*
 * The table's surfaceStretchBlt between the rectangles' boxes; a width or
 * height that is not positive becomes 0.
 */
void KVRRenderOps_StretchBltByBoxes(const KVRRenderOps *table,
                                    const SurfaceImageRef *src,
                                    const SurfaceImageRef *dst,
                                    const Rect *srcRect, const Rect *dstRect,
                                    uint32 mode);
/*
 * copySubresourceRegion through the table's dxPredCopyRegion in the core's
 * private DX context, defined on first use and kept until
 * KVRRenderOps_DestroyPrivateDXContext.
 */
void KVRRenderOps_CopyRegionViaDXContext(const KVRRenderOps *table,
                                         const SurfaceImageRef *srcRef,
                                         const SurfaceImageRef *dstRef,
                                         const SurfaceCopyBox *box);


/* Surface predicates and tile bitmaps. */

/* Addressable as rows of whole pixels: no block, packed or planar format, depth 1. */
Bool KVRRenderOps_IsPlainImage(uint32 format, SurfaceExtent size);
Bool KVRRenderOps_IsSurfaceCopyable(KVRSurfaceID sid);
Bool KVRRenderOps_IsSurfacePlainCopyable(KVRSurfaceID sid);
/* Marks every tile a rectangle touches, after clearing the bitmap. */
void KVRRenderOps_RegionToTileBitmap(const Region *region, DirtyTileMap *bitmap);
/* Adds the runs of set tiles (all tiles without bits) inside bounds. */
void KVRRenderOps_TileBitmapToRegion(const DirtyTileMap *bitmap,
                                     const Rect *bounds, Region *region);

#ifdef __cplusplus
}
#endif

#endif /* KVR_RENDER_OPS_H */
