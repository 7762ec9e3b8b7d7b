/*
 * shimInt.h --
 *
 *    What the files of the 3D shim share: the global area, the context
 *    record and the entries of its caches, and the operations that the
 *    draw paths, commands and blits build on.
 */

#ifndef SHIM_INT_H
#define SHIM_INT_H

#include "kvrHostOps.h"
#include "kvrRenderOps.h"
#include "lruCache.h"
#include "shaderTransOptions.h"
#include "stateFFP.h"

#define SHIM_MAX_CONTEXTS       520
#define SHIM_MAX_SHADER_IDS     16384
#define SHIM_SHADER_POOL_INITIAL 256
#define SHIM_BLEND_CACHE_SIZE   512
#define SHIM_VIEW_CACHE_SIZE    2048
#define SHIM_SAMPLER_CACHE_SIZE 256
#define SHIM_SAMPLER_TRIM_FREE  20   /* free places before a legacy draw */
#define SHIM_VIEW_TRIM_FREE     29
#define SHIM_NUM_TEXTURE_UNITS  20   /* 0-15 pixel stage, 16-19 vertex stage */
#define SHIM_PIXEL_UNITS        16
#define SHIM_PAGE_SIZE          4096

/* Bits of ShimContext.pendingLegacyFlags. */
#define SHIM_PENDING_TARGETS    0x8u
#define SHIM_PENDING_TEXTURES   0x20u

/* Bits of a texture unit's change word: the texture-stage states. */
#define SHIM_UNIT_CHANGE_TEXTURE (1ull << 1)   /* the bound texture */
#define SHIM_UNIT_CHANGE_SAMPLER (1ull << 8)   /* the sampler */

/* A generated program of one of the three program caches. */
typedef struct ShimProgram {
   union {
      StateFFPVSKey vs;      /* vertex and geometry programs */
      StateFFPPSKey ps;
   } key;
   uint32 stage;             /* SHIM_STAGE_VS, _PS or _GS */
   uint32 shaderId;          /* host shader id */
   StateRefBlock refs;
   struct {
      uint8 usage;
      uint8 usageIndex;
      uint8 spare;
   } inputs[16];             /* indexed by input register: its Zarn semantic */
   void *outputs;            /* the vertex program's output list */
} ShimProgram;

/*
 * The output list of a vertex program: a count, then 3-byte records. The
 * builder's finish fills it as its own output list, so the two hold the
 * same number of records.
 */
#define SHIM_MAX_PROGRAM_OUTPUTS ZARN_EMIT_MAX_OUTPUTS

typedef struct ShimOutputList {
   uint32 count;
   uint8 records[SHIM_MAX_PROGRAM_OUTPUTS][3];
} ShimOutputList;
static_assert(sizeof(ShimOutputList) == sizeof(ZarnOutputList),
              "the builder writes a vertex program's outputs into this list");

/* The 44-byte key of the blend-state cache. */
typedef struct ShimBlendStateKey {
   uint8 blendEnable;
   uint8 spare[3];
   uint32 srcBlend, destBlend, blendOp;
   uint32 srcBlendAlpha, destBlendAlpha, blendOpAlpha;
   uint32 writeMask[4];      /* render targets 0-3 */
} ShimBlendStateKey;

/* The 32-byte key of the view cache. */
typedef struct ShimViewKey {
   uint32 kind;              /* SHIM_VIEW_* */
   uint32 sid;
   uint32 format;
   int32 forceSrgb;          /* the flag byte sign-extended */
   uint32 firstMip, mipCount;
   uint32 firstLayer, layerCount;
} ShimViewKey;

typedef struct ShimViewEntry {
   ShimViewKey key;
   uint64 handle;
   LRUCache *owner;
   uint8 removedWithSurface;
} ShimViewEntry;

#define SHIM_SAMPLER_KEY_SIZE 20

typedef struct ShimSamplerEntry {
   uint8 key[SHIM_SAMPLER_KEY_SIZE];
   uint64 handle;
} ShimSamplerEntry;

typedef struct ShimContext {
   ShimContextState state;
   ShimDirtyState dirty;
   StateFFPMatrixCache matrixCache;
   LRUCache *samplerCache;
   StateFFPShaderKeys keys;
   uint8 depthRangeOverridden;
   uint8 vertexProgramValid;
   uint8 geometryProgramValid;
   uint8 pixelProgramValid;
   ShimElementLayout emptyLayout;
   uint16 pendingLegacyFlags;
   uint32 pendingTextureUnits;
   uint64 unitChanges[SHIM_NUM_TEXTURE_UNITS];
   uint8 outputGammaAbove1;
   uint8 colorTargetTiny;
   uint8 colorTargetSmall;
   uint8 sampleCountMismatch;
   uint32 renderTargetSampleCount;
   LRUCache *const *programCaches; /* by stage: vertex, pixel, geometry */
   /* The current program of each stage, by stage number; NULL for none. */
   ShimProgram *programs[3];
   uint32 id;
   uint32 kind;              /* SHIM_CONTEXT_LEGACY or _DX */
} ShimContext;

/* Blits: the shim's own quads, drawn in its own DX context. */

#define SHIM_BLIT_ROWS          27   /* rows of the built-in pixel programs */
#define SHIM_BLIT_ROW_KEYED     27   /* the keyed program in place of a row */
#define SHIM_RING_SIZE          98304u
#define SHIM_QUAD_BUFFER_SIZE   192u
#define SHIM_MS_CONSTANTS_SIZE  64u
#define SHIM_KEYED_CACHE_SIZE   64
#define SHIM_MAX_SAMPLE_COPIES  16

/* Flags of the quad blit. */
#define SHIM_QUAD_LINEAR        0x1u  /* linear filtering, else point */
#define SHIM_QUAD_SRGB          0x2u  /* through the sRGB twin of the target */
#define SHIM_QUAD_SCALE_BIAS    0x4u  /* the scale-and-bias program */
#define SHIM_QUAD_MIRROR_X      0x8u
#define SHIM_QUAD_MIRROR_Y      0x10u

/* One blit vertex: position and two texture coordinates. */
typedef struct ShimQuadVertex {
   float position[4];
   float tex0[4];
   float tex1[4];
} ShimQuadVertex;

/* A rectangle in pixels of an image of the given size. */
typedef struct ShimBlitRect {
   float x, y, w, h;
   float width, height;      /* of the whole image */
} ShimBlitRect;

typedef struct ShimBlitResources {
   uint32 vertexProgram;     /* ~0: none */
   /* Kept out of the guest's element-layout table; NULL: none. */
   ShimElementLayout *inputLayout;
   uint32 pixelPrograms[SHIM_BLIT_ROWS];
   uint32 quadBuffer;        /* sid, ~0: none */
   struct {
      uint32 sid;            /* ~0: none */
      uint32 size;
      uint32 offset;
   } ring;
   uint32 msConstants;       /* sid of the sample copies' constants */
   LRUCache *keyedPrograms;  /* 64-bit key -> host shader id */
} ShimBlitResources;

/* A vertex program's outputs, for the wide-line geometry programs. */
typedef struct ShimWideLineRecord {
   int16 geometryProgramIds[4]; /* by variant; -1: not built */
   uint8 outputCount;
   uint8 semantics[];        /* outputCount records of 3 bytes */
} ShimWideLineRecord;

typedef struct ShimWideLines {
   uint8 enabled;
   uint8 warned;
   float aliasedThreshold;
   float smoothThreshold;
   ShimWideLineRecord **records; /* by vertex-program shader id */
   uint32 capacity;
   uint32 constants;         /* sid of the 16-byte buffer, ~0: none */
   uint8 constantsFailed;    /* the buffer could not be made: not tried again */
   float lastWidth;
   float lastViewportWidth;
   float lastViewportHeight;
   uint8 lastSmooth;         /* the same width has other constants smooth */
   uint8 uploaded;
} ShimWideLines;

/* What one draw's wide-line check changed, for its undo. */
typedef struct ShimWideLineUndo {
   uint32 dirtyFlags;        /* 0: nothing changed */
   uint8 fillChanged;
   uint8 cullChanged;
   uint8 savedFillMode;
   uint8 savedCullMode;
   uint32 savedGeometryProgram;
   ShimConstantBufferBinding savedConstants; /* geometry stage, buffer 0 */
} ShimWideLineUndo;

/*
 * The shim's global area. The host-operations copy fills the first page
 * alone, so that it can be write-protected on its own while the shim
 * runs; the whole area is zero while the shim is stopped.
 */
typedef struct ShimGlobals {
   union {
      KVRHostOps ops;
      uint8 bytes[SHIM_PAGE_SIZE];
   } host;
   ShaderTransOptions caps;
   uint32 ownContext;
   KVRIdPool shaderIds;
   /* The ids of shaderIds that the guest defined: all that it may bind or destroy. */
   uint8 guestShaders[SHIM_MAX_SHADER_IDS / 8];
   uint64 renderTargetViews[2048];
   uint64 depthStencilViews[1024];
   uint64 shaderResourceViews[65536];
   uint64 uaViews[4096];
   uint64 samplers[4096];
   LRUCache *blendCache;
   LRUCache *viewCache;
   uint64 streamOutputs[1024];
   uint64 elementLayouts[1024];
   uint64 blendStates[1024];
   /* Contexts and program caches. */
   LRUCache *programCaches[3];
   ShimContext *contexts[SHIM_MAX_CONTEXTS];
   uint32 contextLimit;      /* highest defined id + 1 */
   uint32 current;           /* ~0: none */
   uint32 badContextWarnings;
   uint32 refusedWarnings;   /* guest operations refused */
   uint8 started;
   /* Blit and wide-line state. */
   ShimBlitResources blit;
   ShimWideLines wideLines;
} __attribute__((aligned(SHIM_PAGE_SIZE))) ShimGlobals;

extern ShimGlobals shim3D;

/* The host's operations, as the shim took them at its start. */
static inline const KVRHostOps &
ShimHost(void)
{
   return shim3D.host.ops;
}


/* Contexts. */

/* Creates a context of the given kind with the host; ~0 when none. */
uint32 ShimCreateContext(uint32 kind);
/* The context of an id, or NULL (with a throttled warning). */
ShimContext *ShimGetContext(uint32 cid);
/* The same, made current; a change of context looks its programs up. */
ShimContext *ShimSelectContext(uint32 cid);
/* Looks the three current programs up by the context's keys. */
void ShimLookupPrograms(ShimContext *ctx);
/* The context defaults of a new ShimContextState. */
void ShimInitShimContextState(ShimContextState *state);
/* Every range of a dirty record empty. */
void ShimEmptyRanges(ShimDirtyState *dirty);


/* Caches. */

/* Stores a compiled program under a copy of the key of its stage. */
ShimProgram *ShimInsertProgram(uint32 stage, const void *key,
                               uint32 shaderId);
/* Host shader ids: allocated from the pool, freed with the host shader. */
uint32 ShimAllocShaderId(void);
/* Every id of the pool taken: an allocation would end the process. */
bool ShimShaderIdsExhausted(void);
void ShimDestroyHostShader(uint32 shaderId);
/*
 * Whether the guest defined the id. The shim's own programs share the
 * pool; the guest binds and destroys only the ids it defined.
 */
bool ShimIsGuestShader(uint32 shaderId);
void ShimMarkGuestShader(uint32 shaderId);

/* The blend-state key of a legacy state block. */
void ShimMakeBlendKey(const LegacyContextState *legacy, ShimBlendStateKey *key);
uint64 ShimLookupBlendState(const ShimBlendStateKey *key);
/* A view of the cache, made with the host on a miss; 0 when it failed. */
uint64 ShimLookupView(const ShimViewKey *key);
/* The entry of the view cache that holds a handle, or NULL. */
const ShimViewEntry *ShimFindView(uint64 handle);
/* Drops the cached views of a surface, with DX dirty bits. */
void ShimDropSurfaceViews(uint32 sid);
uint64 ShimLookupSampler(ShimContext *ctx,
                         const uint8 key[SHIM_SAMPLER_KEY_SIZE],
                         const ShimSamplerDesc *desc);
/* Frees places in the context's sampler cache and the view cache. */
void ShimTrimCaches(ShimContext *ctx);

/* Capacity of the program caches from kvr.stateFFPCacheSize. */
uint32 ShimProgramCacheCapacity(void);


/* Object tables. */

/* The handle of an object id: 0 for ~0 and for an id beyond the table. */
template <size_t N>
static inline uint64
ShimHandle(const uint64 (&table)[N], uint32 id)
{
   return id < N ? table[id] : 0;
}

/* The record of a defined surface, or NULL with a throttled warning. */
const KVRSurfaceRecord *ShimFindSurface(uint32 sid);
/* The same for a surface whose image the reference names. */
const KVRSurfaceRecord *ShimFindImage(const SurfaceImageRef *image);
/* Refuses a guest-supplied operation with a throttled warning. */
void ShimRefuse(const char *what, uint32 value);
/* Frees the element-layout records before the tables are zeroed. */
void ShimFreeObjects(void);


/* Draws. */

/* Brings a context's state up to date from a DX block and its dirty record. */
void ShimTranslateDXState(ShimContext *ctx, const DXContextState *in,
                          const DXDirtyState *inDirty);

/*
 * The steps a legacy draw and clear share: the context selected with the
 * block remembered, its caches trimmed, its shader keys built and its
 * state synchronised. NULL when the context or a bound surface is bad.
 */
ShimContext *ShimPrepareLegacy(uint32 cid, LegacyContextState *legacy,
                               const LegacyDirtyState *in, uint32 numDecls,
                               const SVGA3dVertexDecl *decls,
                               uint8 preTransformed, uint32 primitiveType);

/* Blits. */

/* Start steps of the blits, in the order the shim's start takes them. */
void ShimBlitStart(void);
/* Destroys the ring, the constants and the blit programs. */
void ShimBlitStop(void);

/*
 * Binds the blit programs of a row and the fixed blit state into a
 * context state; false when the programs cannot be made.
 */
bool ShimSetBlitState(uint32 row, ShimContextState *st, ShimDirtyState *dirty);
/* The same with the keyed pixel program of an 8-byte key. */
bool ShimSetKeyedBlitState(const uint8 key[8], ShimContextState *st,
                           ShimDirtyState *dirty);
/* The quad buffer bound as vertex buffer 0; false when it cannot be made. */
bool ShimBindQuadBuffer(ShimContextState *st, ShimDirtyState *dirty);

/*
 * Writes n bytes into the upload ring and answers the offset they went
 * to; ~0 when there is no ring or its mapping failed.
 */
uint32 ShimRingUpload(const void *data, uint32 n);

/*
 * The four vertices of a blit, in triangle-strip order, from the
 * destination rectangle, the source rectangle and an optional second one;
 * rotation 1-3 turns the texture coordinates.
 */
void ShimQuadGeometry(const ShimBlitRect *dst, const ShimBlitRect *src,
                      const ShimBlitRect *src2, float z, uint32 rotation,
                      ShimQuadVertex out[4]);
/* The direction of a 2D coordinate on cube face 0-5. */
void ShimCubeDirection(uint32 face, float s, float t, float out[3]);
/* A colour value of a format as four floats. */
void ShimColourToFloats(uint32 format, uint32 value, float out[4]);
/* How the copy programs read a format: 0 signed, 1 unsigned, 2 float. */
uint32 ShimFormatClass(uint32 format);
/* The sRGB twin of a format, or the format itself. */
uint32 ShimSrgbTwin(uint32 format);

/*
 * A textured copy between two images through the blit programs, in the
 * shim's own context; clip is an optional scissor rectangle.
 */
void ShimQuadBlit(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                  const SurfaceBox *srcBox, const SurfaceBox *dstBox,
                  const ShimScissorRect *clip, uint32 flags);

/* Map and write a buffer surface's bytes through the shadow table. */
bool ShimWriteBuffer(uint32 sid, uint32 offset, const void *data, uint32 n,
                     uint32 flags);
/* A buffer surface of the shim's own kind. */
uint32 ShimDefineBuffer(uint32 size, uint16 bindFlags, uint16 miscFlags);
void ShimDestroyOwnSurface(uint32 *sid);


/* Wide lines. */

void ShimWideLinesStart(void);
void ShimWideLinesStop(void);
/* Notes the outputs of a vertex program just defined; count 0 drops it. */
void ShimWideLinesRecord(uint32 shaderId, uint32 count,
                         const uint8 (*semantics)[3]);
/* Forgets a shader id: its geometry programs are destroyed. */
void ShimWideLinesForget(uint32 shaderId);
/*
 * The width the geometry program widens by, with the sign of the winding:
 * whole pixels for aliased lines, w + 0.875 cut to eighths for smooth ones.
 */
float ShimWideLineWidth(float lineWidth, bool smooth, float sign);

/*
 * The wide-line emulation's hooks around a draw: the check may replace
 * the geometry program and some render states for the draw and answers
 * whether it did; the undo puts them back.
 */
bool ShimWideLineCheck(ShimContext *ctx, ShimWideLineUndo *undo);
void ShimWideLineRestore(ShimContext *ctx, const ShimWideLineUndo *undo);


#endif /* SHIM_INT_H */
