/*
 * kvrHostOps.h --
 *
 *    The 3D shim's contract with a 3D renderer. The renderer fills one
 *    table of 49 host operations (KVRHostOps) and hands it to
 *    Shim3D_Start; the shim keeps the bound state of every 3D context and
 *    calls the host with it. Context-bound host operations take the
 *    context id, its ShimContextState and its ShimDirtyState: the host
 *    reads the state, applies what the dirty record names and clears what
 *    it consumed; the shim resets nothing after the call.
 *
 *    Beside them are the state blocks that callers of the 3D render
 *    operations pass with each DX or legacy operation (DXContextState with
 *    DXDirtyState, LegacyContextState with LegacyDirtyState), and the
 *    operations on all six records. Their layouts are fixed: the host,
 *    the recorder and the fixed-function emulation read them by offset.
 *
 *    View, sampler, blend-state and stream-output objects are opaque
 *    64-bit host handles, 0 for none. Everything runs on the core thread.
 */

#ifndef KVR_HOST_OPS_H
#define KVR_HOST_OPS_H

#include <stddef.h>

#include "vm_basic_types.h"
#include "svga3dSurface.h"

#ifdef __cplusplus
extern "C" {
#endif

struct SurfaceImageRef;
struct SurfaceBox;
struct SurfaceCopyBox;
struct SurfaceRect;
struct ZarnProgram;
struct ShaderTransOptions; /* shaderTransOptions.h */

#define SHIM_NUM_STAGES       6   /* VS, PS, GS, HS, DS, CS */
#define SHIM_STAGE_VS         0
#define SHIM_STAGE_PS         1
#define SHIM_STAGE_GS         2
#define SHIM_MAX_VIEWPORTS    16
#define SHIM_MAX_RENDER_TARGETS 8
#define SHIM_MAX_UA_VIEWS     64
#define SHIM_MAX_VERTEX_BUFFERS 32
#define SHIM_MAX_CONSTANT_BUFFERS 16
#define SHIM_MAX_SHADER_RESOURCES 128
#define SHIM_MAX_SAMPLERS     16
#define SHIM_DERIVED_REGISTERS 184
#define SHIM_NUM_RENDER_STATES 39 /* slots of renderStateMask */

#define SHIM_ID_NONE 0xFFFFFFFFu


/* The bound DX-level state of one shim context, as the host reads it. */

typedef struct ShimViewport {
   float x, y, width, height, minDepth, maxDepth;
} ShimViewport;

typedef struct ShimScissorRect {
   int32 left, top, right, bottom;
} ShimScissorRect;

/*
 * The render states; the fixed-function emulation reads and writes the
 * same record. Bit n of renderStateMask names slot n (SHIM_RS_*).
 */
typedef struct ShimRenderState {
   int8 zEnable;
   int8 zWriteEnable;
   uint8 zFunc;
   int8 stencilEnable;
   uint32 stencilMask;
   uint32 stencilWriteMask;
   uint8 stencilFail;
   uint8 stencilZFail;
   uint8 stencilPass;
   uint8 stencilFunc;
   uint8 ccwStencilFail;
   uint8 ccwStencilZFail;
   uint8 ccwStencilPass;
   uint8 ccwStencilFunc;
   uint8 fillMode;
   uint8 cullMode;
   uint8 frontWinding;
   uint8 provokingVertexLast;
   int8 depthClipEnable;
   int8 scissorTestEnable;
   uint8 spare0[2];
   float depthBias;
   float depthBiasClamp;
   float slopeScaleDepthBias;
   float lineWidth;
   struct {
      uint8 enabled;
      uint8 factorMinusOne;
      uint16 pattern;
   } linePattern;
   uint8 forcedSampleCount;
   uint8 lineMode;
   uint8 spare1[2];
   uint8 alphaTestEnable;
   uint8 pointSpriteEnable;
   uint8 spare2[2];
   uint32 stencilRef;
   float pointSize;
   uint8 clipPlaneEnable;
   uint8 alphaFunc;
   uint8 spare3[2];
   float alphaRef;
   uint32 multiSampleMask;
   uint8 pixelAtHalfInteger;
   uint8 primitiveRestartEnable;
   uint8 spare4[2];
   uint32 primitiveRestartIndex;
   uint8 multiSampleAA;
   uint8 spare5[3];
   float blendFactor[4];
} ShimRenderState;

/* Render-state slots: bit numbers of ShimDirtyState.renderStateMask. */
enum {
   SHIM_RS_ZENABLE, SHIM_RS_ZWRITEENABLE, SHIM_RS_ALPHATESTENABLE,
   SHIM_RS_STENCILENABLE, SHIM_RS_POINTSPRITEENABLE, SHIM_RS_STENCILREF,
   SHIM_RS_STENCILMASK, SHIM_RS_STENCILWRITEMASK, SHIM_RS_POINTSIZE,
   SHIM_RS_CLIPPLANEENABLE, SHIM_RS_FILLMODE, SHIM_RS_LINEPATTERN,
   SHIM_RS_CULLMODE, SHIM_RS_ZFUNC, SHIM_RS_ALPHAFUNC, SHIM_RS_STENCILFUNC,
   SHIM_RS_STENCILFAIL, SHIM_RS_STENCILZFAIL, SHIM_RS_STENCILPASS,
   SHIM_RS_ALPHAREF, SHIM_RS_FRONTWINDING, SHIM_RS_SCISSORTESTENABLE,
   SHIM_RS_CCWSTENCILFUNC, SHIM_RS_CCWSTENCILFAIL, SHIM_RS_CCWSTENCILZFAIL,
   SHIM_RS_CCWSTENCILPASS, SHIM_RS_SLOPESCALEDEPTHBIAS, SHIM_RS_DEPTHBIAS,
   SHIM_RS_MULTISAMPLEAA, SHIM_RS_MULTISAMPLEMASK, SHIM_RS_LINEWIDTH,
   SHIM_RS_DEPTHCLIPENABLE, SHIM_RS_PIXELATHALFINTEGER,
   SHIM_RS_PRIMITIVERESTARTENABLE, SHIM_RS_PRIMITIVERESTARTINDEX,
   SHIM_RS_DEPTHBIASCLAMP, SHIM_RS_PROVOKINGVERTEXLAST, SHIM_RS_LINEMODE,
   SHIM_RS_FORCEDSAMPLECOUNT,
};

/* One shader-resource slot of a stage. */
typedef struct ShimResourceSlot {
   uint64 view;
   uint64 sampler;           /* used in the first 16 slots only */
} ShimResourceSlot;

typedef struct ShimShaderBinding {
   uint32 shaderId;          /* ~0: none */
   uint32 spare0;
   uint64 spare1;
} ShimShaderBinding;

typedef struct ShimBufferBinding {
   uint32 sid;               /* ~0: none */
   uint32 stride;
   uint32 offset;
   uint32 spare;
} ShimBufferBinding;

typedef struct ShimConstantBufferBinding {
   uint32 sid;               /* ~0: none */
   uint32 offset;
   uint32 size;
} ShimConstantBufferBinding;

/* Nothing in this system fills the class-instance tables. */
typedef struct ShimClassInstances {
   uint32 count;
   uint32 pairs[253][2];
} ShimClassInstances;

struct LegacyContextState;

/* One element of a DX element layout (24 bytes). */
typedef struct SVGA3dInputElementDesc {
   uint32 inputSlot;
   uint32 alignedByteOffset;
   uint32 format;
   uint32 inputSlotClass;
   uint32 instanceDataStepRate;
   int32 inputRegister;
} SVGA3dInputElementDesc;

/*
 * An element layout: the shim's own record of a DX input layout, from
 * pool Shim3DContext. valid is 1 for a layout the guest defined and 0 for
 * a built-in one, which leaves the slot mask and highest register 0.
 * integersKept is 1 for a DX layout, whose integer formats feed integer
 * inputs; the legacy draw's layout leaves it 0, and its vertex programs
 * read every input as floats.
 */
typedef struct ShimElementLayout {
   SVGA3dInputElementDesc elements[32];
   uint32 slotMask;          /* bit n: an element uses input slot n mod 32 */
   uint8 count;
   uint8 maxRegister;
   uint8 valid;
   uint8 integersKept;
} ShimElementLayout;


typedef struct ShimContextState {
   ShimViewport viewports[SHIM_MAX_VIEWPORTS];
   ShimScissorRect scissorRects[SHIM_MAX_VIEWPORTS];
   uint64 renderTargetViews[SHIM_MAX_RENDER_TARGETS];
   uint64 depthStencilView;
   uint64 uaViews[SHIM_MAX_UA_VIEWS];
   uint32 uavSpliceIndex;
   uint32 spare0;
   uint64 csUAViews[SHIM_MAX_UA_VIEWS];
   ShimRenderState renderState;
   ShimResourceSlot resources[SHIM_NUM_STAGES][SHIM_MAX_SHADER_RESOURCES];
   float clipPlanes[6][4];
   ShimShaderBinding shaders[SHIM_NUM_STAGES];
   /* Derived constants of the generated programs: vertex, pixel, geometry. */
   float derivedConstants[3][SHIM_DERIVED_REGISTERS][4];
   struct LegacyContextState *legacyState; /* of the legacy draw in progress */
   const struct ShimElementLayout *elementLayout;
   ShimBufferBinding vertexBuffers[SHIM_MAX_VERTEX_BUFFERS];
   ShimBufferBinding indexBuffer; /* stride: the index width in bytes */
   uint32 indexBufferFormat; /* 89 R16_UINT or 77 R32_UINT */
   uint32 topology;
   ShimConstantBufferBinding
      constantBuffers[SHIM_NUM_STAGES][SHIM_MAX_CONSTANT_BUFFERS];
   uint32 streamOutTargets[4];
   uint64 streamOutput;
   uint64 blendState;
   struct {
      uint32 queryId;        /* ~0: none */
      uint32 value;
   } predication;
   ShimClassInstances classInstances[SHIM_NUM_STAGES];
} ShimContextState;

/* A range of constant registers; empty while first > last. */
typedef struct ShimRange {
   int32 first;
   int32 last;
} ShimRange;

typedef struct ShimStageRanges {
   ShimRange floats;
   ShimRange ints;
   ShimRange bools;
} ShimStageRanges;

typedef struct ShimStageDirty {
   uint16 constantBufferMask;
   uint16 samplerMask;
   uint32 spare;
   uint64 shaderResourceMask[2];
} ShimStageDirty;

/* What changed in a ShimContextState since the host last consumed it. */
typedef struct ShimDirtyState {
   uint32 flags;             /* SHIM_DIRTY_* */
   uint8 stageMask;          /* bit n: the shader of stage n */
   /* The leading entries the host must look at. */
   uint8 vertexBufferCount;
   uint8 renderTargetCount;
   uint8 uaViewCount;
   uint8 viewportCount;
   uint8 scissorRectCount;
   uint8 csUAViewCount;
   uint8 spare[5];
   uint64 renderStateMask;   /* bit n: render-state slot n */
   ShimStageRanges ranges[3]; /* vertex, pixel, geometry */
   ShimRange derivedRanges[3];
   ShimStageDirty stages[SHIM_NUM_STAGES];
} ShimDirtyState;

#define SHIM_DIRTY_VIEWPORTS        0x1u
#define SHIM_DIRTY_SCISSOR_RECTS    0x2u
#define SHIM_DIRTY_RENDER_TARGETS   0x4u   /* and the depth-stencil view */
#define SHIM_DIRTY_RENDER_STATES    0x8u
#define SHIM_DIRTY_CLIP_PLANES      0x10u
#define SHIM_DIRTY_SHADERS          0x20u
#define SHIM_DIRTY_CONSTANTS        0x40u  /* the ranges */
#define SHIM_DIRTY_BUFFERS          0x80u  /* vertex and index buffers */
#define SHIM_DIRTY_ELEMENT_LAYOUT   0x100u
#define SHIM_DIRTY_TOPOLOGY         0x200u
#define SHIM_DIRTY_SHADER_RESOURCES 0x400u
#define SHIM_DIRTY_STREAM_OUTPUT    0x800u
#define SHIM_DIRTY_PREDICATION      0x1000u
#define SHIM_DIRTY_BLEND_STATE      0x2000u
#define SHIM_DIRTY_SAMPLERS         0x4000u
#define SHIM_DIRTY_CONSTANT_BUFFERS 0x8000u
#define SHIM_DIRTY_UA_VIEWS         0x10000u
#define SHIM_DIRTY_CS_UA_VIEWS      0x20000u
#define SHIM_DIRTY_CLASS_INSTANCES  0x40000u
#define SHIM_DIRTY_ALL              0x7ffffu
#define SHIM_DIRTY_STAGE_RECORDS (SHIM_DIRTY_SHADER_RESOURCES | \
                                  SHIM_DIRTY_SAMPLERS | \
                                  SHIM_DIRTY_CONSTANT_BUFFERS)


/* The DX state block of the render operations. */

typedef struct __attribute__((packed)) DXStageState {
   uint32 shaderId;
   ShimConstantBufferBinding constantBuffers[SHIM_MAX_CONSTANT_BUFFERS];
   uint32 shaderResourceViewIds[SHIM_MAX_SHADER_RESOURCES];
   uint32 samplerIds[SHIM_MAX_SAMPLERS];
   uint8 classInstanceData[2044]; /* not used by this system */
} DXStageState;

typedef struct __attribute__((packed)) DXContextState {
   DXStageState stages[SHIM_NUM_STAGES];
   uint32 elementLayoutId;
   ShimBufferBinding vertexBuffers[SHIM_MAX_VERTEX_BUFFERS];
   ShimBufferBinding indexBuffer;
   uint32 indexBufferFormat;
   uint32 topology;
   uint32 blendStateId;
   float blendFactor[4];
   uint32 sampleMask;
   uint32 depthStencilStateId;
   uint32 stencilRef;
   uint32 rasterizerStateId;
   uint32 depthStencilViewId;
   uint32 renderTargetViewIds[SHIM_MAX_RENDER_TARGETS];
   uint32 uaViewIds[SHIM_MAX_UA_VIEWS];
   uint32 uavSpliceIndex;
   uint32 csUAViewIds[SHIM_MAX_UA_VIEWS];
   uint32 streamOutTargets[4];
   uint32 streamOutputId;
   ShimViewport viewports[SHIM_MAX_VIEWPORTS];
   uint16 spare0;
   ShimScissorRect scissorRects[SHIM_MAX_VIEWPORTS];
   uint16 spare1;
   struct __attribute__((packed)) {
      uint32 queryId;
      uint32 value;
   } predication;
} DXContextState;

typedef struct DXStageDirty {
   uint16 constantBufferMask;
   uint16 samplerMask;
   uint32 classInstanceFlags; /* bit 0 */
   uint64 shaderResourceMask[2];
} DXStageDirty;

typedef struct DXDirtyState {
   uint32 flags;             /* DX_DIRTY_* */
   uint8 stageMask;
   uint8 vertexBufferCount;
   uint8 renderTargetCount;
   uint8 viewportCount;
   uint8 scissorRectCount;
   uint8 uaViewCount;
   uint8 csUAViewCount;
   uint8 spare[5];
   DXStageDirty stages[SHIM_NUM_STAGES];
} DXDirtyState;

#define DX_DIRTY_SHADERS            0x1u
#define DX_DIRTY_CONSTANT_BUFFERS   0x2u
#define DX_DIRTY_SHADER_RESOURCES   0x4u
#define DX_DIRTY_SAMPLERS           0x8u
#define DX_DIRTY_BUFFERS            0x10u
#define DX_DIRTY_ELEMENT_LAYOUT     0x20u
#define DX_DIRTY_TOPOLOGY           0x40u
#define DX_DIRTY_BLEND_STATE        0x80u
#define DX_DIRTY_DEPTH_STENCIL      0x100u
#define DX_DIRTY_RASTERIZER         0x200u
#define DX_DIRTY_RENDER_TARGETS     0x400u
#define DX_DIRTY_STREAM_OUTPUT      0x800u
#define DX_DIRTY_VIEWPORTS          0x1000u
#define DX_DIRTY_SCISSOR_RECTS      0x2000u
#define DX_DIRTY_PREDICATION        0x4000u
#define DX_DIRTY_UA_VIEWS           0x8000u
#define DX_DIRTY_CS_UA_VIEWS        0x10000u
#define DX_DIRTY_CLASS_INSTANCES    0x20000u
#define DX_DIRTY_ALL                0x3ffffu


/* The legacy state block of the render operations. */

#define LEGACY_NUM_RENDER_STATES   100  /* indexed by SVGA3D_RS_* */
#define LEGACY_NUM_TEXTURE_UNITS   32
#define LEGACY_NUM_TEXTURE_STATES  33   /* indexed by SVGA3D_TS_* */
#define LEGACY_NUM_RENDER_TARGETS  10   /* depth, stencil, colour 0-7 */
#define LEGACY_NUM_MATRICES        15
#define LEGACY_NUM_LIGHTS          8

typedef struct LegacyRect {
   int32 x, y, width, height;
} LegacyRect;

typedef struct LegacyRenderTarget {
   uint32 sid;               /* ~0: none */
   uint32 face;
   uint32 mip;
} LegacyRenderTarget;

typedef struct LegacyLight {
   uint32 enabled;
   uint32 type;
   uint32 inWorldSpace;
   float diffuse[4];
   float specular[4];
   float ambient[4];
   float position[4];
   float direction[4];
   float range;
   float falloff;
   float attenuation0;
   float attenuation1;
   float attenuation2;
   float theta;
   float phi;
} LegacyLight;

typedef struct LegacyShader {
   uint32 id;                /* ~0: none */
   uint32 size;              /* bytes of bytecode */
   const uint32 *bytecode;
} LegacyShader;

typedef struct LegacyShaderConstants {
   float floats[256][4];
   int32 ints[16][4];
   uint32 bools[16];
} LegacyShaderConstants;

typedef struct LegacyTrailingRecord {
   uint32 id;                /* ~0: none */
   uint8 data[8];
} LegacyTrailingRecord;

typedef struct LegacyContextState {
   LegacyRect viewport;
   LegacyRect scissor;
   float minZ, maxZ;
   LegacyRenderTarget renderTargets[LEGACY_NUM_RENDER_TARGETS];
   uint32 renderStates[LEGACY_NUM_RENDER_STATES];
   uint32 textureStages[LEGACY_NUM_TEXTURE_UNITS][LEGACY_NUM_TEXTURE_STATES];
   uint32 face;              /* 2 in a new block */
   float material[4][4];     /* diffuse, ambient, specular, emissive */
   float shininess;
   float clipPlanes[6][4];
   float matrices[LEGACY_NUM_MATRICES][16];
   LegacyLight lights[LEGACY_NUM_LIGHTS];
   LegacyShader vertexShader;
   LegacyShader pixelShader;
   LegacyShader thirdShader;
   LegacyShaderConstants constants[3]; /* vertex, pixel, one more */
   LegacyTrailingRecord trailing[32];
} LegacyContextState;

typedef struct LegacyDirtyState {
   uint16 flags;             /* LEGACY_DIRTY_* */
   uint8 flagBytes[2];
   uint32 textureUnitMask;
   uint8 extra;
   uint8 spare[7];
   uint64 renderStateMask[2]; /* bit n: SVGA3D_RS n */
   ShimStageRanges ranges[2];  /* vertex, pixel */
   uint64 textureStageMask[LEGACY_NUM_TEXTURE_UNITS]; /* bit n: SVGA3D_TS n */
} LegacyDirtyState;

#define LEGACY_DIRTY_RENDER_STATES  0x10u
#define LEGACY_DIRTY_TEXTURE_STAGES 0x20u
#define LEGACY_DIRTY_CONSTANTS      0x1000u


/* Arguments of host operations. */

/* A view to create (kind SHIM_VIEW_*). */
typedef struct ShimViewDesc {
   uint32 kind;
   uint32 sid;
   uint32 format;
   uint8 forceSrgb;
   uint8 spare[3];
   uint32 dimension;         /* 0 buffer, 1 1D, 2 2D, 3 volume, 4 cube, 5 raw buffer */
   uint32 firstMip;
   uint32 mipCount;
   uint32 firstLayer;
   uint32 layerCount;
   uint32 firstElement;
   uint32 elementCount;
   uint32 flags;
   uint32 initialCount;      /* unordered-access views only */
} ShimViewDesc;

#define SHIM_VIEW_SHADER_RESOURCE 0
#define SHIM_VIEW_RENDER_TARGET   1
#define SHIM_VIEW_DEPTH_STENCIL   2
#define SHIM_VIEW_UNORDERED       3

typedef struct ShimSamplerDesc {
   uint32 addressU, addressV, addressW;
   uint8 mipFilter, magFilter, minFilter; /* 0 none, 1 point, 2 linear */
   uint8 comparison;
   uint32 comparisonFunc;
   uint8 srgbDecode;
   uint8 spare[3];
   float borderColor[4];
   float minLOD;
   float maxLOD;
   float mipLODBias;
   uint32 maxAnisotropy;
} ShimSamplerDesc;

/* One render target of a blend state, as the shim builds it. */
typedef struct KVRHostBlendTarget {
   uint8 blendEnable;
   uint8 srcBlend;
   uint8 destBlend;
   uint8 blendOp;
   uint8 srcBlendAlpha;
   uint8 destBlendAlpha;
   uint8 blendOpAlpha;
   uint8 renderTargetWriteMask; /* 4 bits */
   uint8 logicOpEnable;
   uint8 logicOp;
   uint8 spare[2];
} KVRHostBlendTarget;

/* Surface kinds of hostGetSurfaceKind. */
#define SHIM_SURFACE_BUFFER 0
#define SHIM_SURFACE_1D     1
#define SHIM_SURFACE_2D     2
#define SHIM_SURFACE_VOLUME 3
#define SHIM_SURFACE_CUBE   4

#define SHIM_CONTEXT_LEGACY 0
#define SHIM_CONTEXT_DX     1

#define KVR_HOSTOPS_NUM_SLOTS 49

#define SHIM_CTX uint32 cid, ShimContextState *state, ShimDirtyState *dirty

typedef struct KVRHostOps {
   /* 0-3: contexts and surface properties. */
   uint32 (*hostCreateContext)(uint32 kind);
   void (*hostDestroyContext)(uint32 cid);
   uint32 (*hostGetSurfaceKind)(uint32 sid);
   Bool (*hostIsPersistentBuffer)(uint32 sid);
   /* 4-11: copies and mip generation. */
   void (*hostSurfaceCopy)(SHIM_CTX, const struct SurfaceImageRef *src,
                           const struct SurfaceImageRef *dst,
                           const struct SurfaceCopyBox *box, uint8 overlap);
   void (*hostCopyWholeSurface)(SHIM_CTX, uint32 srcSid, uint32 dstSid);
   void (*hostSurfaceCopyRegion)(SHIM_CTX, const struct SurfaceImageRef *src,
                                 const struct SurfaceImageRef *dst,
                                 const struct SurfaceCopyBox *box,
                                 uint64 flags);
   void (*hostCopyWholeSurfaceAlt)(SHIM_CTX, uint32 srcSid, uint32 dstSid);
   void (*hostCopyMipLevel)(SHIM_CTX, const struct SurfaceImageRef *src,
                            const struct SurfaceImageRef *dst, uint32 format);
   void (*hostSurfaceCopyUnbound)(const struct SurfaceImageRef *src,
                                  const struct SurfaceImageRef *dst,
                                  const struct SurfaceBox *srcBox,
                                  const struct SurfaceBox *dstBox, uint32 mode,
                                  uint32 extra);
   void (*hostGenerateMipmaps)(uint64 view, uint32 filter);
   void (*hostGenerateMipmapsBound)(SHIM_CTX, uint64 view, uint32 filter);
   /* 12-19: shaders and clears. */
   void (*hostDestroyShader)(uint32 shaderId);
   void (*hostClear)(SHIM_CTX, uint32 flags, const float colour[4],
                     uint32 stencil, float depth, uint32 rectCount,
                     const struct SurfaceRect *rects);
   void (*hostClearRenderTargetView)(SHIM_CTX, uint64 view,
                                     const float colour[4]);
   void (*hostClearRenderTargetViewBox)(SHIM_CTX, uint64 view,
                                        const struct SurfaceBox *box,
                                        const float colour[4]);
   void (*hostClearDepthStencilView)(SHIM_CTX, uint64 view, uint16 flags,
                                     uint16 stencil, float depth);
   void (*hostClearUAViewUint)(SHIM_CTX, uint64 view, const uint32 value[4]);
   void (*hostClearUAViewFloat)(SHIM_CTX, uint64 view, const float value[4]);
   void (*hostClearUAViewBox)(SHIM_CTX, uint64 view,
                              const struct SurfaceBox *box,
                              const uint32 value[4]);
   /* 20-24: programs, samplers, raster operations, capabilities. */
   void (*hostDefineShader)(uint32 stage, uint32 shaderId,
                            const struct ZarnProgram *program,
                            const void *extra);
   uint64 (*hostDefineSampler)(const ShimSamplerDesc *desc);
   void (*hostDestroySampler)(uint64 sampler);
   void (*hostRop3Blt)(uint64 view, uint32 colour, uint16 selector,
                       uint16 rop, const struct SurfaceRect *rect);
   void (*hostGetCaps)(struct ShaderTransOptions *options);
   /* 25-33: draws and dispatches. */
   void (*hostDraw)(SHIM_CTX, uint32 vertexCount, uint32 startVertex);
   void (*hostDrawIndexed)(SHIM_CTX, uint32 indexCount, uint32 startIndex,
                           int32 baseVertex);
   void (*hostDrawInstanced)(SHIM_CTX, uint32 vertexCountPerInstance,
                             uint32 instanceCount, uint32 startVertex,
                             uint32 startInstance);
   void (*hostDrawInstancedIndirect)(SHIM_CTX, uint32 argsSid,
                                     uint32 byteOffset);
   void (*hostDrawIndexedInstanced)(SHIM_CTX, uint32 indexCountPerInstance,
                                    uint32 instanceCount, uint32 startIndex,
                                    int32 baseVertex, uint32 startInstance);
   void (*hostDrawIndexedInstancedIndirect)(SHIM_CTX, uint32 argsSid,
                                            uint32 byteOffset);
   void (*hostDrawAuto)(SHIM_CTX);
   void (*hostDispatch)(SHIM_CTX, uint32 x, uint32 y, uint32 z);
   void (*hostDispatchIndirect)(SHIM_CTX, uint32 argsSid, uint32 byteOffset);
   /* 34-37: surfaces and views. */
   void (*hostDefineSurface)(uint32 sid, uint32 format, uint32 dimension,
                             uint32 usage, uint16 bindFlags, uint16 miscFlags,
                             uint32 numMipLevels, uint32 multisampleCount,
                             uint32 multisamplePattern, uint32 qualityLevel,
                             uint32 width, uint32 height, uint32 depth,
                             uint32 arraySize, uint32 bufferByteStride,
                             void *backing);
   void (*hostDestroySurface)(uint32 sid);
   uint64 (*hostDefineView)(const ShimViewDesc *desc); /* 0 on failure */
   void (*hostDestroyView)(uint64 view);
   /* 38-46: structure counts, stream output, buffer transfers. */
   void (*hostSetStructureCount)(uint64 view, uint32 count);
   void (*hostCopyStructureCount)(uint64 view, uint32 dstSid,
                                  uint32 dstOffset);
   void (*hostGetStructureCount)(uint64 view, uint32 *result);
   uint64 (*hostDefineStreamOutput)(uint32 numEntries, const void *entries,
                                    uint32 numStrides, const uint32 strides[4],
                                    uint32 rasterizedStream, uint32 flags);
   void (*hostDestroyStreamOutput)(uint64 streamOutput);
   void (*hostSetStreamOutputBufferState)(uint32 sid, uint64 a, uint64 b);
   void (*hostGetStreamOutputBufferState)(uint32 sid, uint8 out[16]);
   void (*hostTransferFromBuffer)(uint32 srcSid, uint32 srcOffset,
                                  uint32 srcPitch, uint32 srcSlicePitch,
                                  const struct SurfaceImageRef *dst,
                                  const struct SurfaceBox *dstBox);
   void (*hostTransferFromBufferBound)(SHIM_CTX, uint32 srcSid,
                                       uint32 srcOffset, uint32 srcPitch,
                                       uint32 srcSlicePitch,
                                       const struct SurfaceImageRef *dst,
                                       const struct SurfaceBox *dstBox);
   /* 47-48: blend states. */
   uint64 (*hostDefineBlendState)(uint8 alphaToCoverage,
                                  uint8 independentBlend,
                                  const KVRHostBlendTarget targets[8],
                                  uint32 count);
   void (*hostDestroyBlendState)(uint64 blendState);
} KVRHostOps;

#undef SHIM_CTX


/* Start and stop: by the 3D renderer's own start and stop. */

/* Takes a copy of the table, write-protected while the shim runs. */
void Shim3D_Start(const KVRHostOps *ops);
void Shim3D_Stop(void);


/* Dirty records, for the host and the shim itself. */

/* Clears the record; emptied ranges and stage masks only where flagged. */
void Shim3D_ResetDirtyState(ShimDirtyState *dirty);
void Shim3D_MergeDirtyState(const ShimDirtyState *source,
                            ShimDirtyState *target);
void Shim3D_MarkAllDirty(ShimDirtyState *dirty);


/* The state blocks of the render operations. */

/* Zero, with every id and sid ~0. */
void Shim3D_InitContextState(DXContextState *state);
void Shim3D_MarkAllDirtyCompact(DXDirtyState *dirty);
void Shim3D_ResetDXDirtyState(DXDirtyState *dirty);
/* The defaults of a new legacy context. */
void Shim3D_InitLegacyContextState(LegacyContextState *state);
void Shim3D_MarkLegacyDirtyAll(LegacyDirtyState *dirty);
void Shim3D_ResetLegacyDirtyState(LegacyDirtyState *dirty);
/* The value of render-state slot n of a record, as the state dump prints it. */
uint32 Shim3D_ReadRenderStateSlot(const ShimRenderState *rs, uint32 slot);


/*
 * Render-operation slots that the 3D renderer points at the shim. A
 * context id of 520 or more, or of no context, does nothing.
 */

Bool Shim3D_DefineSurface(uint32 sid, uint16 bindFlags, uint32 usage,
                          uint32 dimension, uint16 miscFlags, uint32 kind,
                          uint32 format, uint32 numMipLevels,
                          uint32 multisampleCount, uint32 multisamplePattern,
                          uint32 qualityLevel, SurfaceExtent size,
                          uint32 arraySize, uint32 bufferByteStride,
                          void *backing);
void Shim3D_DestroySurface(uint32 sid);
uint32 Shim3D_DefineContext(void);
void Shim3D_DestroyContext(uint32 cid);
void Shim3D_DefineShader(uint32 cid, uint32 shaderId, uint32 type,
                         uint32 length, const void *bytecode);
void Shim3D_DestroyShader(uint32 cid, uint32 shaderId, uint32 type);
uint32 Shim3D_DXDefineContext(void);
void Shim3D_DXDestroyContext(uint32 cid);

/*
 * A legacy draw of up to 32 declarations: the context's state and
 * programs are brought up to date, then each primitive range is drawn.
 */
struct SVGA3dVertexDecl;
struct SVGA3dPrimitiveRange;
void Shim3D_DrawPrimitives(uint32 cid, LegacyContextState *state,
                           LegacyDirtyState *dirty, uint32 numDecls,
                           const struct SVGA3dVertexDecl *decls,
                           uint8 preTransformed, const uint32 *divisors,
                           uint32 numRanges,
                           const struct SVGA3dPrimitiveRange *ranges);

/*
 * A legacy clear: the context's state is brought up to date from the
 * caller's legacy block first.
 */
void Shim3D_Clear(uint32 cid, LegacyContextState *state,
                  LegacyDirtyState *dirty, uint32 flags, uint32 colour,
                  uint32 stencil, uint32 rectCount,
                  const struct SurfaceRect *rects, float depth);

/*
 * The draws, dispatches and clears: each brings the context's state up to
 * date from the caller's block and dirty record, then calls the host.
 */
#define SHIM_DX_CTX uint32 cid, DXContextState *state, DXDirtyState *dirty

void Shim3D_DXDraw(SHIM_DX_CTX, uint32 vertexCount, uint32 startVertex);
void Shim3D_DXDrawIndexed(SHIM_DX_CTX, uint32 indexCount, uint32 startIndex,
                          int32 baseVertex);
void Shim3D_DXDrawInstanced(SHIM_DX_CTX, uint32 vertexCountPerInstance,
                            uint32 instanceCount, uint32 startVertex,
                            uint32 startInstance);
void Shim3D_DXDrawInstancedIndirect(SHIM_DX_CTX, uint32 argsSid,
                                    uint32 byteOffset);
void Shim3D_DXDrawIndexedInstanced(SHIM_DX_CTX, uint32 indexCountPerInstance,
                                   uint32 instanceCount, uint32 startIndex,
                                   int32 baseVertex, uint32 startInstance);
void Shim3D_DXDrawIndexedInstancedIndirect(SHIM_DX_CTX, uint32 argsSid,
                                           uint32 byteOffset);
void Shim3D_DXDrawAuto(SHIM_DX_CTX);
void Shim3D_DXDispatch(SHIM_DX_CTX, uint32 x, uint32 y, uint32 z);
void Shim3D_DXDispatchIndirect(SHIM_DX_CTX, uint32 argsSid, uint32 byteOffset);
void Shim3D_DXClearRenderTargetView(SHIM_DX_CTX, uint32 viewId,
                                    const float rgba[4]);
void Shim3D_DXClearRenderTargetViewBox(SHIM_DX_CTX, uint32 viewId,
                                       const float rgba[4],
                                       const struct SurfaceBox *box);
void Shim3D_DXClearDepthStencilView(SHIM_DX_CTX, uint16 flags, uint16 stencil,
                                    uint32 viewId, float depth);
void Shim3D_DXClearUAViewUint(SHIM_DX_CTX, uint32 viewId,
                              const uint32 value[4]);
void Shim3D_DXClearUAViewFloat(SHIM_DX_CTX, uint32 viewId,
                               const float value[4]);
void Shim3D_DXClearUAViewBox(SHIM_DX_CTX, uint32 viewId, const uint32 value[4],
                             const struct SurfaceBox *box);
void Shim3D_DXPredCopyRegion(SHIM_DX_CTX, const struct SurfaceImageRef *src,
                             const struct SurfaceImageRef *dst,
                             const struct SurfaceCopyBox *box, uint8 overlap);
void Shim3D_DXPredCopy(SHIM_DX_CTX, uint32 srcSid, uint32 dstSid);
void Shim3D_DXPredConvertRegion(SHIM_DX_CTX, const struct SurfaceImageRef *src,
                                const struct SurfaceImageRef *dst,
                                const struct SurfaceCopyBox *box,
                                uint64 flags);
void Shim3D_DXPredConvert(SHIM_DX_CTX, uint32 srcSid, uint32 dstSid);
void Shim3D_DXPredResolveCopy(SHIM_DX_CTX, const struct SurfaceImageRef *src,
                              const struct SurfaceImageRef *dst,
                              uint32 format);
void Shim3D_DXPredTransferFromBuffer(SHIM_DX_CTX, uint32 srcSid,
                                     uint32 srcOffset, uint32 srcPitch,
                                     uint32 srcSlicePitch,
                                     const struct SurfaceImageRef *dst,
                                     const struct SurfaceBox *dstBox);
void Shim3D_DXGenMips(SHIM_DX_CTX, uint32 viewId);
void Shim3D_DXTransferFromBuffer(SHIM_DX_CTX, uint32 srcSid, uint32 srcOffset,
                                 uint32 srcPitch, uint32 srcSlicePitch,
                                 const struct SurfaceImageRef *dst,
                                 const struct SurfaceBox *dstBox);
void Shim3D_DXPresentBlt(SHIM_DX_CTX, const struct SurfaceImageRef *src,
                         const struct SurfaceImageRef *dst, uint32 mode,
                         struct SurfaceBox srcBox, struct SurfaceBox dstBox);

#undef SHIM_DX_CTX

/*
 * DX objects. A define answers the object's id, ~0 when none was made; an
 * id that names no object reads as none, and its destroy does nothing.
 */
struct SVGA3dStreamOutputDeclarationEntry;

uint32 Shim3D_DXDefineShaderResourceView(uint32 sid, uint32 format,
                                         uint32 dimension, uint64 desc0,
                                         uint64 desc1);
void Shim3D_DXDestroyShaderResourceView(uint32 id);
uint32 Shim3D_DXDefineRenderTargetView(uint32 sid, uint32 format,
                                       uint32 dimension, uint64 desc,
                                       uint32 layerCount);
void Shim3D_DXDestroyRenderTargetView(uint32 id);
uint32 Shim3D_DXDefineDepthStencilView(uint32 sid, uint32 format,
                                       uint32 dimension, uint32 mipSlice,
                                       uint32 firstArraySlice,
                                       uint32 arraySize, uint8 flags);
void Shim3D_DXDestroyDepthStencilView(uint32 id);
uint32 Shim3D_DXDefineUAView(uint32 sid, uint32 format, uint32 dimension,
                             uint32 initialCount, uint32 unused0,
                             uint32 unused1, uint64 desc, uint32 arg);
void Shim3D_DXDestroyUAView(uint32 id);
uint32 Shim3D_DXDefineElementLayout(const struct SVGA3dInputElementDesc *elements,
                                    uint32 count);
void Shim3D_DXDestroyElementLayout(uint32 id);
uint32 Shim3D_DXDefineBlendState(uint8 alphaToCoverage, uint8 independentBlend,
                                 const KVRHostBlendTarget targets[8],
                                 uint32 count);
void Shim3D_DXDestroyBlendState(uint32 id);
uint32 Shim3D_DXDefineDepthStencilState(uint32 depthEnable,
                                        uint32 depthWriteMask,
                                        uint32 depthFunc, uint32 stencilEnable,
                                        uint32 frontEnable, uint32 backEnable,
                                        uint32 stencilReadMask,
                                        uint32 stencilWriteMask,
                                        uint8 frontFail, uint8 frontZFail,
                                        uint8 frontPass, uint8 frontFunc,
                                        uint8 backFail, uint8 backZFail,
                                        uint8 backPass, uint8 backFunc);
void Shim3D_DXDestroyDepthStencilState(uint32 id);
uint32 Shim3D_DXDefineRasterizerState(uint32 fillMode, uint32 cullMode,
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
void Shim3D_DXDestroyRasterizerState(uint32 id);
uint32 Shim3D_DXDefineSamplerState(uint32 filter, uint32 addressU,
                                   uint32 addressV, uint32 addressW,
                                   uint32 maxAnisotropy, uint32 comparisonFunc,
                                   float mipLODBias, const float borderColor[4],
                                   float minLOD, float maxLOD);
void Shim3D_DXDestroySamplerState(uint32 id);
uint32 Shim3D_DXDefineShader(uint32 type, uint32 size, const void *bytecode);
void Shim3D_DXDestroyShader(uint32 id);
uint32 Shim3D_DXDefineStreamOutput(
   uint32 numEntries, const struct SVGA3dStreamOutputDeclarationEntry *entries,
   uint32 numStrides, const uint32 strides[4], uint32 rasterizedStream,
   uint32 flags);
void Shim3D_DXDestroyStreamOutput(uint32 id);
void Shim3D_SetStreamOutputBufferState(uint32 sid, uint64 a, uint64 b);
void Shim3D_GetStreamOutputBufferState(uint32 sid, uint8 out[16]);
void Shim3D_DXSetStructureCount(uint32 viewId, uint32 count);
void Shim3D_DXCopyStructureCount(uint32 srcViewId, uint32 dstSid,
                                 uint32 dstOffset);
void Shim3D_DXGetStructureCount(uint32 viewId, uint32 *result);

/* Copies and fills without a context. */
void Shim3D_GenerateMipmaps(uint32 sid, uint32 filter);
void Shim3D_SurfaceStretchBlt(const struct SurfaceImageRef *src,
                              const struct SurfaceImageRef *dst,
                              const struct SurfaceBox *srcBox,
                              const struct SurfaceBox *dstBox, uint32 filter);
void Shim3D_BasicColorFill(const struct SurfaceImageRef *image, uint32 colour,
                           const struct SurfaceRect *rect);
void Shim3D_LogicOpsColorFill(const struct SurfaceImageRef *image,
                              uint32 colour, uint16 selector, uint16 code,
                              const struct SurfaceRect *rect);

/*
 * The video blit of a guest video surface into a destination image: dst
 * {sid, face, mip, layerCount}, a word that is ignored, the 56-byte
 * source description and the region entries of 84 bytes, of which the
 * first two are used. Nothing happens unless kvr.shim.enableVideoBlitter
 * is set.
 */
void Shim3D_VideoBlt(const uint32 dst[4], uint32 unused, const uint8 *source,
                     uint32 regionCount, const uint8 *regions);

/*
 * The samples of a multisample image from and to one client image per
 * sample, drawn in the shim's own context: the 3D renderer's
 * surfaceUploadSamples and surfaceDownloadSamples.
 */
void ShimMS_WriteSamples(const SDrawImage *images, uint32 count,
                         const struct SurfaceImageRef *dst);
void ShimMS_ReadSamples(const struct SurfaceImageRef *src,
                        const SDrawImage *images, uint32 count);

/* Diagnostic dumps at level info; nothing calls them on a normal path. */

void Shim3D_LogDirtyState(uint32 cid);
void Shim3D_LogView(uint64 view);
void Shim3D_LogSurface(uint32 sid);


#ifdef __cplusplus
static_assert(sizeof(ShimRenderState) == 104 &&
              offsetof(ShimRenderState, lineWidth) == 40 &&
              offsetof(ShimRenderState, stencilRef) == 56 &&
              offsetof(ShimRenderState, multiSampleMask) == 72 &&
              offsetof(ShimRenderState, primitiveRestartIndex) == 80 &&
              offsetof(ShimRenderState, blendFactor) == 88,
              "render-state layout");
static_assert(offsetof(ShimContextState, renderTargetViews) == 640 &&
              offsetof(ShimContextState, csUAViews) == 1232 &&
              offsetof(ShimContextState, renderState) == 1744 &&
              offsetof(ShimContextState, resources) == 1848 &&
              offsetof(ShimContextState, derivedConstants) == 14328 &&
              offsetof(ShimContextState, vertexBuffers) == 23176 &&
              offsetof(ShimContextState, constantBuffers) == 23712 &&
              offsetof(ShimContextState, predication) == 24896 &&
              sizeof(ShimContextState) == 37072,
              "context-state layout");
static_assert(offsetof(ShimDirtyState, renderStateMask) == 16 &&
              offsetof(ShimDirtyState, derivedRanges) == 96 &&
              offsetof(ShimDirtyState, stages) == 120 &&
              sizeof(ShimDirtyState) == 264,
              "dirty-record layout");
static_assert(sizeof(DXStageState) == 2816, "a DX stage is 2816 bytes");
static_assert(offsetof(DXContextState, elementLayoutId) == 16896 &&
              offsetof(DXContextState, blendStateId) == 17436 &&
              offsetof(DXContextState, depthStencilViewId) == 17472 &&
              offsetof(DXContextState, streamOutTargets) == 18024 &&
              offsetof(DXContextState, viewports) == 18044 &&
              offsetof(DXContextState, scissorRects) == 18430 &&
              offsetof(DXContextState, predication) == 18688 &&
              sizeof(DXContextState) == 18696,
              "DX state layout");
static_assert(offsetof(DXDirtyState, stages) == 16 &&
              sizeof(DXDirtyState) == 160, "DX dirty layout");
static_assert(sizeof(LegacyLight) == 120 &&
              offsetof(LegacyLight, attenuation1) == 104, "light record");
static_assert(offsetof(LegacyContextState, renderTargets) == 40 &&
              offsetof(LegacyContextState, renderStates) == 160 &&
              offsetof(LegacyContextState, textureStages) == 560 &&
              offsetof(LegacyContextState, face) == 4784,
              "legacy state layout");
static_assert(offsetof(LegacyDirtyState, textureUnitMask) == 4 &&
              offsetof(LegacyDirtyState, renderStateMask) == 16 &&
              offsetof(LegacyDirtyState, ranges) == 32 &&
              offsetof(LegacyDirtyState, textureStageMask) == 80 &&
              sizeof(LegacyDirtyState) == 336, "legacy dirty layout");
static_assert(sizeof(ShimViewDesc) == 52 && sizeof(ShimSamplerDesc) == 56 &&
              sizeof(KVRHostBlendTarget) == 12, "host argument records");
static_assert(sizeof(KVRHostOps) == KVR_HOSTOPS_NUM_SLOTS * sizeof(void *) &&
              offsetof(KVRHostOps, hostGetCaps) == 24 * sizeof(void *) &&
              offsetof(KVRHostOps, hostDefineSurface) == 34 * sizeof(void *) &&
              offsetof(KVRHostOps, hostDefineBlendState) == 47 * sizeof(void *),
              "49 host slots");
}
#endif

#endif /* KVR_HOST_OPS_H */
