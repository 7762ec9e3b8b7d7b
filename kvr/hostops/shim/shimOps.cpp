/*
 * shimOps.cpp --
 *
 *    The 3D shim's global area, its start and stop, its contexts and the
 *    caches of state objects it keeps for the host: generated programs by
 *    their fixed-function keys, blend states, views and samplers.
 *
 *    The host's table is copied into the first page of the area and that
 *    page is made read-only while the shim runs, so that a stray write
 *    can never redirect a host call. A cache's eviction destroys the host
 *    object it held, and first takes the object out of every context that
 *    still binds it, so that no context hands the host a destroyed handle.
 *
 *    Context ids come from the host and index an array of 520. An
 *    operation that names an id outside it, or no context, is refused
 *    with a throttled warning and does nothing.
 */

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "cityHash.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "kvrX.h"
#include "log.h"
#include "shimInt.h"
#include "svga3dRenderStates.h"
#include "vm_assert.h"

// Each cache entry made here is a single allocation that embeds its own key, and the cache is
// given the address of that embedded key, so freeing the entry frees the key too. A lookup hashes
// the caller's key, returns the stored handle on a hit, and on a miss defines the host object and
// inserts a copy of the key. The eviction callbacks walk the context array to clear bindings, so a
// context must leave that array before its record is freed. Starting seals the host table before
// the first call through it, and stopping takes contexts apart before the shared caches and
// unseals the page last.
ShimGlobals shim3D;

// Shim3D_Start fills caps after the page has become read-only, so caps must begin outside the
// protected range.
static_assert(offsetof(ShimGlobals, caps) == SHIM_PAGE_SIZE,
              "the host table fills the first page alone");
// The key is hashed and compared as raw bytes. The eleven values that ShimMakeBlendKey fills, at
// four bytes each, make exactly 44, which leaves no room for padding that could make equal keys
// differ.
static_assert(sizeof(ShimBlendStateKey) == 44, "the blend key is 44 bytes");
// Eight four-byte values make 32 bytes, again without padding, because view keys are also compared
// byte by byte.
static_assert(sizeof(ShimViewKey) == 32, "the view key is 32 bytes");

namespace {

// Shader and context ids may be 0, so an absent id is marked with this value. View and sampler
// slots use handle 0 for empty instead.
const uint32 NONE = SHIM_ID_NONE;

/* Blend factors and operation of the blend key with blending off. */
const uint32 BLEND_ONE = 2;
// Factors one and zero with the add operation give source * 1 + destination * 0, which is the
// source unchanged.
const uint32 BLEND_ZERO = 1;
const uint32 BLEND_OP_ADD = 1;


void
SetHostPageWritable(bool writable)
{
   // The call takes a read-only flag, hence the negation. A failed change trips the VERIFY and
   // does not pass unnoticed.
   VERIFY(KVRX_SetPageProtection(&shim3D.host, sizeof shim3D.host, !writable));
}


bool
ValidContextId(uint32 cid)
{
   // The range test comes first, so that an id such as SHIM_ID_NONE is never used as an index.
   return cid < SHIM_MAX_CONTEXTS && shim3D.contexts[cid] != NULL;
}


// Visits the contexts still listed in the array. contextLimit is one past the highest id created
// since the start and does not shrink, so the slots of destroyed contexts are met here and
// skipped.
template <typename Fn>
void
ForEachContext(Fn fn)
{
   for (uint32 i = 0; i < shim3D.contextLimit; i++) {
      if (shim3D.contexts[i] != NULL) {
         fn(shim3D.contexts[i]);
      }
   }
}


/* Entries of a cache that satisfy pred, collected before any is removed. */
template <typename Pred>
std::vector<uint64>
CollectKeys(LRUCache *cache, Pred pred)
{
   // The predicate travels through the callback's data pointer, since a lambda that captured it
   // could not convert to a plain function pointer.
   struct Collector {
      Pred *pred;
      std::vector<uint64> keys;
   } collector{ &pred, {} };

   LRUCache_ForEach(cache, [](uint64 key, uint64 value, void *data) {
      Collector *c = static_cast<Collector *>(data);
      if ((*c->pred)(key, value)) {
         c->keys.push_back(key);
      }
   }, &collector);
   return collector.keys;
}


// Works in two passes, because a removal would change the cache while LRUCache_ForEach is still
// walking it. The predicate has run on all entries before the first one is evicted, and
// ShimDropSurfaceViews relies on that to mark its entries. In a cache whose keys are addresses, a
// key points into its own entry and must not be used once that entry is removed.
template <typename Pred>
void
RemoveWhere(LRUCache *cache, Pred pred)
{
   for (uint64 key : CollectKeys(cache, pred)) {
      LRUCache_Remove(cache, key);
   }
}


/* Program caches: keys are pointers to key records. */

const StateFFPVSKey *
VSKey(uint64 key)
{
   // The cache handles keys as plain 64-bit integers, and here the integer is the address of a key
   // record. The record must therefore stay in place and unchanged while its entry is cached.
   return reinterpret_cast<const StateFFPVSKey *>(key);
}


const StateFFPPSKey *
PSKey(uint64 key)
{
   return reinterpret_cast<const StateFFPPSKey *>(key);
}


uint64
HashVertexProgram(uint64 key)
{
   return StateFFP_HashVSKey(VSKey(key));
}


Bool
EqualVertexProgram(uint64 key, uint64 stored)
{
   return StateFFP_CompareVSKey(VSKey(key), VSKey(stored));
}


// Geometry programs have no key record of their own. They read the vertex key through a separate
// hash and comparison, which must agree on the fields that count.
uint64
HashGeometryProgram(uint64 key)
{
   return StateFFP_HashGSKey(VSKey(key));
}


Bool
EqualGeometryProgram(uint64 key, uint64 stored)
{
   return StateFFP_CompareGSKey(VSKey(key), VSKey(stored));
}


uint64
HashPixelProgram(uint64 key)
{
   return StateFFP_HashPSKey(PSKey(key));
}


Bool
EqualPixelProgram(uint64 key, uint64 stored)
{
   return StateFFP_ComparePSKey(PSKey(key), PSKey(stored));
}


/*
 * A program leaves its cache: no context keeps it as its current program
 * or binds its shader any more, and the host shader goes.
 */
void
EvictProgram(uint64 key, uint64 value)
{
   ShimProgram *program = reinterpret_cast<ShimProgram *>(value);
   (void)key;

   // The two tests are independent: a context may have moved on to another program in programs[]
   // while its state still has this shader bound, or the reverse.
   ForEachContext([program](ShimContext *ctx) {
      if (ctx->programs[program->stage] == program) {
         ctx->programs[program->stage] = NULL;
      }
      if (ctx->state.shaders[program->stage].shaderId == program->shaderId) {
         ctx->state.shaders[program->stage].shaderId = NONE;
      }
   });
   // The host shader goes only after the walk above, when no listed context names its id any more.
   ShimDestroyHostShader(program->shaderId);
   StateRef_Free(&program->refs);
   if (program->outputs != NULL) {
      KVRMemMgr_Free(KVRMEMPOOL_SHIM3D, program->outputs);
   }
   // The record is freed last, because it holds the shader id, the references, the outputs and the
   // key the cache knows it by.
   KVRMemMgr_Free(KVRMEMPOOL_SHIM3D, program);
}


// A hash and its matching comparison. Keys that compare equal must hash equal, so the two are
// replaced together. Shim3D_Start indexes the table below by stage number, which fixes the order
// of its rows.
struct ProgramCacheKind {
   LRUCacheHashFn hash;
   LRUCacheEqualFn equal;
};

/* By stage number: vertex, pixel, geometry. */
const ProgramCacheKind programCacheKinds[3] = {
   { HashVertexProgram, EqualVertexProgram },
   { HashPixelProgram, EqualPixelProgram },
   { HashGeometryProgram, EqualGeometryProgram },
};


/* The context id a program's key carries. */
uint32
ProgramContext(const ShimProgram *program)
{
   // Vertex and geometry programs both store the vertex form of the key, so every stage but the
   // pixel stage reads the id from there.
   return program->stage == SHIM_STAGE_PS ? program->key.ps.contextId
                                          : program->key.vs.contextId;
}


// Returns the address of the context's live key, which changes with its state. That is enough for
// a lookup, but an insertion needs a copy, and ShimInsertProgram makes one.
const void *
ContextKey(ShimContext *ctx, uint32 stage)
{
   if (stage == SHIM_STAGE_PS) {
      return &ctx->keys.ps;
   }
   return &ctx->keys.vs;
}


/* Blend states. */

uint64
HashBlendKey(uint64 key)
{
   return CityHash64(reinterpret_cast<const void *>(key),
                     sizeof(ShimBlendStateKey));
}


Bool
EqualBlendKey(uint64 key, uint64 stored)
{
   return memcmp(reinterpret_cast<const void *>(key),
                 reinterpret_cast<const void *>(stored),
                 sizeof(ShimBlendStateKey)) == 0;
}


// The cache's key is the address of the key member and its value the address of the entry, so both
// stay valid exactly as long as this allocation.
struct BlendEntry {
   ShimBlendStateKey key;
   uint64 handle;
};


void
EvictBlendState(uint64 key, uint64 value)
{
   BlendEntry *entry = reinterpret_cast<BlendEntry *>(value);
   (void)key;

   ShimHost().hostDestroyBlendState(entry->handle);
   KVRMemMgr_Free(KVRMEMPOOL_SHIM3D, entry);
}


/* Views. */

uint64
HashViewKey(uint64 key)
{
   return CityHash64(reinterpret_cast<const void *>(key), sizeof(ShimViewKey));
}


Bool
EqualViewKey(uint64 key, uint64 stored)
{
   return memcmp(reinterpret_cast<const void *>(key),
                 reinterpret_cast<const void *>(stored),
                 sizeof(ShimViewKey)) == 0;
}


/*
 * A shader-resource view leaves the pixel-stage slots 0-15 and the
 * vertex-stage slots 0-3 (texture units 16-19) that hold it; a render
 * target or depth view leaves the targets. With its surface gone the DX
 * dirty bits say so; otherwise the next legacy draw binds a new view.
 */
void
UnbindView(ShimContext *ctx, const ShimViewEntry *entry)
{
   ShimContextState *st = &ctx->state;
   ShimDirtyState *dirty = &ctx->dirty;
   uint64 handle = entry->handle;

   if (entry->key.kind == SHIM_VIEW_SHADER_RESOURCE) {
      for (uint32 unit = 0; unit < SHIM_NUM_TEXTURE_UNITS; unit++) {
         // Unit 5 is pixel slot 5, while unit 17 is vertex slot 17 - 16 = 1. EvictSampler uses the
         // same mapping.
         uint32 stage = unit < SHIM_PIXEL_UNITS ? SHIM_STAGE_PS : SHIM_STAGE_VS;
         uint32 slot = unit < SHIM_PIXEL_UNITS ? unit : unit - SHIM_PIXEL_UNITS;
         ShimResourceSlot *s = &st->resources[stage][slot];
         // The loop runs on after a match, because one view may be bound in several slots at once.
         if (s->view != handle) {
            continue;
         }
         s->view = 0;
         // ShimDropSurfaceViews sets this mark. With the surface gone nothing can be bound in its
         // place, so the host is only told of the empty slot. Otherwise the surface still exists
         // and the unit is queued for a fresh lookup.
         if (entry->removedWithSurface) {
            dirty->flags |= SHIM_DIRTY_SHADER_RESOURCES;
            // Slots here stay below 16, so the first 64-bit word of the mask is enough. Slot 3,
            // for example, sets the value 8.
            dirty->stages[stage].shaderResourceMask[0] |= 1ull << slot;
         } else {
            ctx->pendingLegacyFlags |= SHIM_PENDING_TEXTURES;
            ctx->pendingTextureUnits |= 1u << unit;
            ctx->unitChanges[unit] |= SHIM_UNIT_CHANGE_TEXTURE;
         }
      }
      return;
   }

   bool found = false;
   if (entry->key.kind == SHIM_VIEW_RENDER_TARGET) {
      for (uint64 &view : st->renderTargetViews) {
         if (view == handle) {
            view = 0;
            found = true;
         }
      }
   } else if (entry->key.kind == SHIM_VIEW_DEPTH_STENCIL &&
              st->depthStencilView == handle) {
      st->depthStencilView = 0;
      found = true;
   }
   // A context that did not bind the view keeps its flags, which spares it a needless rebinding of
   // its targets.
   if (!found) {
      return;
   }
   if (entry->removedWithSurface) {
      dirty->flags |= SHIM_DIRTY_RENDER_TARGETS;
      // The cleared view may have been in any slot, so the count covers the whole range and not
      // just the slots up to the highest one bound.
      dirty->renderTargetCount = SHIM_MAX_RENDER_TARGETS;
   } else {
      ctx->pendingLegacyFlags |= SHIM_PENDING_TARGETS;
   }
}


void
EvictView(uint64 key, uint64 value)
{
   ShimViewEntry *entry = reinterpret_cast<ShimViewEntry *>(value);
   (void)key;

   // UnbindView reads the handle, the kind and the removal mark from the entry, so this walk has
   // to come before the entry is freed.
   ForEachContext([entry](ShimContext *ctx) { UnbindView(ctx, entry); });
   ShimHost().hostDestroyView(entry->handle);
   KVRMemMgr_Free(KVRMEMPOOL_SHIM3D, entry);
}


/* Samplers, one cache per context. */

uint64
HashSamplerKey(uint64 key)
{
   // All bytes of the key count, so a caller must also set the unused ones to a fixed value, as
   // BlitSampler does by starting from zeros.
   return CityHash64(reinterpret_cast<const void *>(key),
                     SHIM_SAMPLER_KEY_SIZE);
}


Bool
EqualSamplerKey(uint64 key, uint64 stored)
{
   return memcmp(reinterpret_cast<const void *>(key),
                 reinterpret_cast<const void *>(stored),
                 SHIM_SAMPLER_KEY_SIZE) == 0;
}


void
EvictSampler(uint64 key, uint64 value)
{
   ShimSamplerEntry *entry = reinterpret_cast<ShimSamplerEntry *>(value);
   uint64 handle = entry->handle;
   (void)key;

   // The entry belongs to the cache of one context, yet all listed contexts are searched for the
   // handle. A context on its way out is already off the array, so its slots are not visited.
   ForEachContext([handle](ShimContext *ctx) {
      for (uint32 unit = 0; unit < SHIM_NUM_TEXTURE_UNITS; unit++) {
         uint32 stage = unit < SHIM_PIXEL_UNITS ? SHIM_STAGE_PS : SHIM_STAGE_VS;
         uint32 slot = unit < SHIM_PIXEL_UNITS ? unit : unit - SHIM_PIXEL_UNITS;
         ShimResourceSlot *s = &ctx->state.resources[stage][slot];
         if (s->sampler == handle) {
            s->sampler = 0;
            ctx->pendingLegacyFlags |= SHIM_PENDING_TEXTURES;
            ctx->pendingTextureUnits |= 1u << unit;
            // The unit is marked so that the next legacy draw chooses a sampler again in place of
            // the cleared handle.
            ctx->unitChanges[unit] |= SHIM_UNIT_CHANGE_SAMPLER;
         }
      }
   });
   ShimHost().hostDestroySampler(handle);
   KVRMemMgr_Free(KVRMEMPOOL_SHIM3D, entry);
}


void
WarnBadContext(uint32 cid)
{
   // The caller chooses the id and may repeat a bad one endlessly, so the message goes through a
   // counter. The counter is in the global area and starts again from zero with the shim.
   Log_WarningThrottled(&shim3D.badContextWarnings,
                        "Shim3D: No context %u\n", cid);
}


// The caller must have taken the context out of shim3D.contexts first, or a later eviction would
// walk into freed memory. The sampler cache goes before the record, which holds the only pointer
// to it.
void
FreeContext(ShimContext *ctx)
{
   LRUCache_Destroy(ctx->samplerCache);
   KVRMemMgr_Free(KVRMEMPOOL_SHIM3DCONTEXT, ctx);
}


/* Removes the context from the array and its programs from the caches. */
void
ForgetContext(ShimContext *ctx)
{
   uint32 cid = ctx->id;

   // Emptied before the programs are removed, so that the walk in EvictProgram passes over this
   // context.
   shim3D.contexts[cid] = NULL;
   // If the old id stayed current, a new context given the same id would look already selected,
   // and ShimSelectContext would skip the lookup of its programs.
   if (shim3D.current == cid) {
      shim3D.current = NONE;
   }
   // Program keys contain the context id. Entries left behind could be found by a later context to
   // which the host gives the same id.
   for (LRUCache *cache : shim3D.programCaches) {
      RemoveWhere(cache, [cid](uint64, uint64 value) {
         return ProgramContext(reinterpret_cast<ShimProgram *>(value)) == cid;
      });
   }
}

} // namespace


uint32
ShimProgramCacheCapacity(void)
{
   int32 size = kvrConfig.kvr_stateFFPCacheSize;

   // The sign is tested before the cast, because -1 would turn into 4294967295 and end up as the
   // largest capacity. As it is, 0 and -1 both give a cache of one entry.
   if (size < 1) {
      return 1;
   }
   return std::min<uint32>((uint32)size, LRU_CACHE_MAX_CAPACITY);
}


/* Contexts. */

uint32
ShimCreateContext(uint32 kind)
{
   uint32 cid = ShimHost().hostCreateContext(kind);

   if (cid == NONE) {
      /* The host has no context left; the id names none. */
      return NONE;
   }
   // With room for 520 contexts, ids 0 to 519 fit and 520 is the first refused. Destroying the
   // context keeps the host from holding one that the shim could never address.
   if (cid >= SHIM_MAX_CONTEXTS) {
      Log_Warning("Shim3D: The host gave context id %u, beyond the %u the "
                  "shim holds; destroying it again\n", cid, SHIM_MAX_CONTEXTS);
      ShimHost().hostDestroyContext(cid);
      return NONE;
   }
   // The slot must be free. Overwriting a live record would lose its memory and its sampler cache.
   VERIFY(shim3D.contexts[cid] == NULL);

   ShimContext *ctx = static_cast<ShimContext *>(
      KVRMemMgr_SafeCalloc(KVRMEMPOOL_SHIM3DCONTEXT, 1, sizeof *ctx));
   ctx->id = cid;
   ctx->kind = kind;
   shim3D.contexts[cid] = ctx;
   // Id 7 in an empty array gives a limit of 8, so that loops over the array visit slots 0 to 7.
   shim3D.contextLimit = std::max(shim3D.contextLimit, cid + 1);

   // Stamps the id into the program keys. ForgetContext and Shim3D_DestroyShader later find a
   // context's programs by it.
   StateFFP_SetKeyContext(&ctx->keys, cid);
   ShimInitShimContextState(&ctx->state);
   // Set after the state is initialised. The pointer leads into the context's own record, so a
   // context cannot be moved or copied as plain bytes.
   ctx->state.elementLayout = &ctx->emptyLayout;
   ShimEmptyRanges(&ctx->dirty);
   StateRef_InitMatrixCache(&ctx->matrixCache);
   ctx->samplerCache = LRUCache_Create(SHIM_SAMPLER_CACHE_SIZE, HashSamplerKey,
                                       EqualSamplerKey, EvictSampler);
   // This is the shared array of the global area, which the context only borrows; FreeContext
   // leaves it alone.
   ctx->programCaches = shim3D.programCaches;

   if (kind == SHIM_CONTEXT_DX) {
      ShimRenderState *rs = &ctx->state.renderState;
      rs->pixelAtHalfInteger = 1;
      rs->primitiveRestartEnable = 1;
      // All ones is the index that Direct3D reserves for cutting a strip when indices are 32 bits
      // wide.
      rs->primitiveRestartIndex = 0xFFFFFFFF;
      ctx->dirty.flags |= SHIM_DIRTY_RENDER_STATES;
      // Three of these states were changed just above. The fourth, multisample antialiasing, keeps
      // its initial value and is marked so that the host receives it as well.
      ctx->dirty.renderStateMask |= 1ull << SHIM_RS_MULTISAMPLEAA |
                                    1ull << SHIM_RS_PIXELATHALFINTEGER |
                                    1ull << SHIM_RS_PRIMITIVERESTARTENABLE |
                                    1ull << SHIM_RS_PRIMITIVERESTARTINDEX;
   }
   return cid;
}


ShimContext *
ShimGetContext(uint32 cid)
{
   if (!ValidContextId(cid)) {
      WarnBadContext(cid);
      return NULL;
   }
   return shim3D.contexts[cid];
}


void
ShimLookupPrograms(ShimContext *ctx)
{
   // The order follows the stage numbers, and the geometry hash reads the vertex key. Each hash
   // must come from the same function that its cache was created with, or stored entries would not
   // be found.
   uint64 hashes[3] = {
      StateFFP_HashVSKey(&ctx->keys.vs),
      StateFFP_HashPSKey(&ctx->keys.ps),
      StateFFP_HashGSKey(&ctx->keys.vs),
   };

   for (uint32 stage = 0; stage < 3; stage++) {
      uint64 key = reinterpret_cast<uint64>(ContextKey(ctx, stage));
      // A miss answers 0, which leaves a null program for that stage.
      ctx->programs[stage] = reinterpret_cast<ShimProgram *>(
         LRUCache_LookupHashed(shim3D.programCaches[stage], key, hashes[stage]));
   }
}


ShimContext *
ShimSelectContext(uint32 cid)
{
   ShimContext *ctx = ShimGetContext(cid);

   // Selecting the current context again skips the lookups. This holds because EvictProgram clears
   // programs[] in every listed context, so the pointers stored here do not outlive their
   // programs.
   if (ctx != NULL && cid != shim3D.current) {
      shim3D.current = cid;
      ShimLookupPrograms(ctx);
   }
   return ctx;
}


/* Caches. */

ShimProgram *
ShimInsertProgram(uint32 stage, const void *key, uint32 shaderId)
{
   VERIFY(stage < 3);
   ShimProgram *program = static_cast<ShimProgram *>(
      KVRMemMgr_SafeCalloc(KVRMEMPOOL_SHIM3D, 1, sizeof *program));

   // The key is copied because the caller's record may be the live key of a context, which changes
   // with the next state it sets.
   if (stage == SHIM_STAGE_PS) {
      memcpy(&program->key.ps, key, sizeof program->key.ps);
   } else {
      memcpy(&program->key.vs, key, sizeof program->key.vs);
   }
   program->stage = stage;
   program->shaderId = shaderId;
   // PSKey and VSKey both read their record from this one address, so the two forms of the key
   // have to start at the same place.
   LRUCache_Insert(shim3D.programCaches[stage],
                   reinterpret_cast<uint64>(&program->key),
                   reinterpret_cast<uint64>(program));
   return program;
}


uint32
ShimAllocShaderId(void)
{
   return KVRRenderOps_AllocId(&shim3D.shaderIds);
}


bool
ShimIsGuestShader(uint32 shaderId)
{
   // One bit per id: id 13 is bit 5 of byte 1. The range test runs first, so SHIM_ID_NONE answers
   // false without touching the array.
   return shaderId < SHIM_MAX_SHADER_IDS &&
          ((shim3D.guestShaders[shaderId / 8] >> (shaderId % 8)) & 1) != 0;
}


void
ShimMarkGuestShader(uint32 shaderId)
{
   if (shaderId < SHIM_MAX_SHADER_IDS) {
      shim3D.guestShaders[shaderId / 8] |= (uint8)(1u << (shaderId % 8));
   }
}


void
ShimDestroyHostShader(uint32 shaderId)
{
   // SHIM_ID_NONE is out of range too, so a slot that never received a shader can be passed in
   // without effect.
   if (shaderId >= SHIM_MAX_SHADER_IDS) {
      return;
   }
   shim3D.guestShaders[shaderId / 8] &= (uint8)~(1u << (shaderId % 8));
   ShimWideLinesForget(shaderId);
   ShimHost().hostDestroyShader(shaderId);
   // The pool starts smaller than the id range, so an id may lie beyond the bits it has now. The
   // bit is cleared last, which keeps the id from being handed out while the host still has the
   // old shader.
   if (shaderId < shim3D.shaderIds.size) {
      BitVector_Clear(shim3D.shaderIds.bits, shaderId);
   }
}


void
ShimMakeBlendKey(const LegacyContextState *legacy, ShimBlendStateKey *key)
{
   const uint32 *rs = legacy->renderStates;

   // Cleared as a whole because the key is compared byte by byte.
   memset(key, 0, sizeof *key);
   key->blendEnable = rs[SVGA3D_RS_BLENDENABLE] != 0;
   // Factors left over in the render states have no effect while blending is off. Replacing them
   // with fixed values lets contexts that differ only in such leftovers share one blend state.
   if (key->blendEnable) {
      key->srcBlend = rs[SVGA3D_RS_SRCBLEND];
      key->destBlend = rs[SVGA3D_RS_DSTBLEND];
      key->blendOp = rs[SVGA3D_RS_BLENDEQUATION];
      if (rs[SVGA3D_RS_SEPARATEALPHABLENDENABLE]) {
         key->srcBlendAlpha = rs[SVGA3D_RS_SRCBLENDALPHA];
         key->destBlendAlpha = rs[SVGA3D_RS_DSTBLENDALPHA];
         key->blendOpAlpha = rs[SVGA3D_RS_BLENDEQUATIONALPHA];
      } else {
         key->srcBlendAlpha = key->srcBlend;
         key->destBlendAlpha = key->destBlend;
         key->blendOpAlpha = key->blendOp;
      }
   } else {
      key->srcBlend = key->srcBlendAlpha = BLEND_ONE;
      key->destBlend = key->destBlendAlpha = BLEND_ZERO;
      key->blendOp = key->blendOpAlpha = BLEND_OP_ADD;
   }
   // The write masks apply with blending on or off, so they are taken in both cases.
   key->writeMask[0] = rs[SVGA3D_RS_COLORWRITEENABLE];
   key->writeMask[1] = rs[SVGA3D_RS_COLORWRITEENABLE1];
   key->writeMask[2] = rs[SVGA3D_RS_COLORWRITEENABLE2];
   key->writeMask[3] = rs[SVGA3D_RS_COLORWRITEENABLE3];
}


/*
 * Eight target records: targets 0-3 with the key's write masks, targets
 * 4-7 with the mask of target 0; the blend settings are the same in all.
 */
uint64
ShimLookupBlendState(const ShimBlendStateKey *key)
{
   LRUCache *cache = shim3D.blendCache;
   uint64 k = reinterpret_cast<uint64>(key);
   BlendEntry *entry = reinterpret_cast<BlendEntry *>(
      LRUCache_LookupHashed(cache, k, HashBlendKey(k)));

   if (entry != NULL) {
      return entry->handle;
   }

   KVRHostBlendTarget targets[8] = {};
   for (int i = 0; i < 8; i++) {
      KVRHostBlendTarget *t = &targets[i];
      t->blendEnable = key->blendEnable;
      t->srcBlend = (uint8)key->srcBlend;
      t->destBlend = (uint8)key->destBlend;
      t->blendOp = (uint8)key->blendOp;
      t->srcBlendAlpha = (uint8)key->srcBlendAlpha;
      t->destBlendAlpha = (uint8)key->destBlendAlpha;
      t->blendOpAlpha = (uint8)key->blendOpAlpha;
      // Target 2 takes writeMask[2], while target 6 takes writeMask[0]. Only the low four bits are
      // kept, one for each colour channel.
      t->renderTargetWriteMask = (uint8)(key->writeMask[i < 4 ? i : 0] & 0xF);
   }
   entry = static_cast<BlendEntry *>(
      KVRMemMgr_SafeCalloc(KVRMEMPOOL_SHIM3D, 1, sizeof *entry));
   // The caller's key may be a local variable, so the entry keeps its own copy and the cache is
   // given the address of that copy.
   entry->key = *key;
   entry->handle = ShimHost().hostDefineBlendState(0, 1, targets, 8);
   LRUCache_Insert(cache, reinterpret_cast<uint64>(&entry->key),
                   reinterpret_cast<uint64>(entry));
   return entry->handle;
}


uint64
ShimLookupView(const ShimViewKey *key)
{
   LRUCache *cache = shim3D.viewCache;
   uint64 k = reinterpret_cast<uint64>(key);
   ShimViewEntry *entry = reinterpret_cast<ShimViewEntry *>(
      LRUCache_LookupHashed(cache, k, HashViewKey(k)));

   if (entry != NULL) {
      return entry->handle;
   }

   ShimViewDesc desc = {};
   desc.kind = key->kind;
   desc.sid = key->sid;
   desc.format = key->format;
   desc.forceSrgb = key->forceSrgb != 0;
   // The surface kind is not part of the key, as it is fixed for as long as the surface exists.
   // The views of a surface must therefore be dropped before its id is used for another one.
   desc.dimension = ShimHost().hostGetSurfaceKind(key->sid);
   desc.firstMip = key->firstMip;
   desc.mipCount = key->mipCount;
   desc.firstLayer = key->firstLayer;
   desc.layerCount = key->layerCount;

   entry = static_cast<ShimViewEntry *>(
      KVRMemMgr_SafeCalloc(KVRMEMPOOL_SHIM3D, 1, sizeof *entry));
   entry->key = *key;
   entry->handle = ShimHost().hostDefineView(&desc);
   entry->owner = cache;
   LRUCache_Insert(cache, reinterpret_cast<uint64>(&entry->key),
                   reinterpret_cast<uint64>(entry));
   return entry->handle;
}


const ShimViewEntry *
ShimFindView(uint64 handle)
{
   if (shim3D.viewCache == NULL) {
      return NULL;
   }
   // The cache is indexed by key and not by handle, so this search visits every view.
   std::vector<uint64> keys =
      CollectKeys(shim3D.viewCache, [handle](uint64, uint64 value) {
         return reinterpret_cast<ShimViewEntry *>(value)->handle == handle;
      });
   if (keys.empty()) {
      return NULL;
   }
   // The cache key is the address of the key member, so subtracting that member's offset gives the
   // entry. The result is valid only until the view is evicted.
   return reinterpret_cast<const ShimViewEntry *>(
      keys[0] - offsetof(ShimViewEntry, key));
}


void
ShimDropSurfaceViews(uint32 sid)
{
   RemoveWhere(shim3D.viewCache, [sid](uint64, uint64 value) {
      ShimViewEntry *entry = reinterpret_cast<ShimViewEntry *>(value);
      if (entry->key.sid != sid) {
         return false;
      }
      // Marked while the keys are being collected, so the mark is in place when EvictView passes
      // the entry to UnbindView.
      entry->removedWithSurface = 1;
      return true;
   });
}


// Only the key decides whether a sampler is reused, and desc is read on a miss alone. Both must
// describe the same sampler, or a later call would receive one with different settings.
uint64
ShimLookupSampler(ShimContext *ctx, const uint8 key[SHIM_SAMPLER_KEY_SIZE],
                  const ShimSamplerDesc *desc)
{
   uint64 k = reinterpret_cast<uint64>(key);
   ShimSamplerEntry *entry = reinterpret_cast<ShimSamplerEntry *>(
      LRUCache_LookupHashed(ctx->samplerCache, k, HashSamplerKey(k)));

   if (entry != NULL) {
      return entry->handle;
   }
   entry = static_cast<ShimSamplerEntry *>(
      KVRMemMgr_SafeCalloc(KVRMEMPOOL_SHIM3D, 1, sizeof *entry));
   memcpy(entry->key, key, SHIM_SAMPLER_KEY_SIZE);
   entry->handle = ShimHost().hostDefineSampler(desc);
   LRUCache_Insert(ctx->samplerCache, reinterpret_cast<uint64>(entry->key),
                   reinterpret_cast<uint64>(entry));
   return entry->handle;
}


void
ShimTrimCaches(ShimContext *ctx)
{
   LRUCache *samplers = ctx->samplerCache;
   LRUCache *views = shim3D.viewCache;

   // Makes room ahead of need, oldest first. With a capacity of 100, 98 entries and a margin of 4,
   // two samplers go. The count test ends the loop when the margin is larger than the cache
   // itself.
   while (samplers->count > 0 &&
          samplers->capacity - samplers->count < SHIM_SAMPLER_TRIM_FREE) {
      LRUCache_EvictOldest(samplers);
   }
   while (views->count > 0 &&
          views->capacity - views->count < SHIM_VIEW_TRIM_FREE) {
      LRUCache_EvictOldest(views);
   }
}


/* Start and stop. */

void
Shim3D_Start(const KVRHostOps *ops)
{
   VERIFY(!shim3D.started);
   // Clears the host page along with the rest, so it has to run before that page becomes
   // read-only.
   memset(&shim3D, 0, sizeof shim3D);

   memcpy(&shim3D.host.ops, ops, sizeof *ops);
   SetHostPageWritable(false);
   // Compares after sealing, so what is checked is the copy that host calls will go through.
   VERIFY(memcmp(&shim3D.host.ops, ops, sizeof *ops) == 0);

   ShimHost().hostGetCaps(&shim3D.caps);

   shim3D.shaderIds.size = SHIM_SHADER_POOL_INITIAL;
   shim3D.shaderIds.maxSize = SHIM_MAX_SHADER_IDS;
   shim3D.shaderIds.bits = BitVector_AllocOrPanic(SHIM_SHADER_POOL_INITIAL);
   shim3D.shaderIds.next = 0;

   shim3D.blendCache = LRUCache_Create(SHIM_BLEND_CACHE_SIZE, HashBlendKey,
                                       EqualBlendKey, EvictBlendState);
   shim3D.viewCache = LRUCache_Create(SHIM_VIEW_CACHE_SIZE, HashViewKey,
                                      EqualViewKey, EvictView);

   // The cleared area would name context 0 as the current one.
   shim3D.current = NONE;
   shim3D.contextLimit = 0;
   uint32 capacity = ShimProgramCacheCapacity();
   for (int stage = 0; stage < 3; stage++) {
      shim3D.programCaches[stage] =
         LRUCache_Create(capacity, programCacheKinds[stage].hash,
                         programCacheKinds[stage].equal, EvictProgram);
   }
   shim3D.started = 1;

   /* Through the shadow table, so that the shim's own work is never recorded. */
   shim3D.ownContext = kvrRenderOpsState.dispatch.shadow.dxDefineContext();

   ShimWideLinesStart();
   ShimBlitStart();

   Log_Info("Started Shim3D\n");
}


void
Shim3D_Stop(void)
{
   VERIFY(shim3D.started);

   // The blit resources go while the host table, the id pool and the program bookkeeping that
   // their destruction uses still exist.
   ShimBlitStop();
   kvrRenderOpsState.dispatch.shadow.destroyContext(shim3D.ownContext);

   /*
    * The host destroys the contexts it still has in its own stop; the
    * shim's records of them go here.
    */
   for (uint32 i = 0; i < shim3D.contextLimit; i++) {
      if (shim3D.contexts[i] != NULL) {
         ShimContext *ctx = shim3D.contexts[i];
         // Emptied before the context is freed, so that evictions from here on do not reach it.
         shim3D.contexts[i] = NULL;
         FreeContext(ctx);
      }
   }
   // Taken by reference, so that the NULL below is written to the array and not to a copy.
   for (LRUCache *&cache : shim3D.programCaches) {
      LRUCache_Destroy(cache);
      cache = NULL;
   }
   ShimWideLinesStop();
   LRUCache_Destroy(shim3D.viewCache);
   shim3D.viewCache = NULL;
   LRUCache_Destroy(shim3D.blendCache);
   shim3D.blendCache = NULL;
   // Freed only after the program caches, since destroying a shader clears its bit in this vector.
   free(shim3D.shaderIds.bits);
   ShimFreeObjects();

   // Clearing the area while its first page is still read-only would fault.
   SetHostPageWritable(true);
   memset(&shim3D, 0, sizeof shim3D);
   Log_Info("Stopped Shim3D\n");
}


/* Render-operation slots. */

Bool
Shim3D_DefineSurface(uint32 sid, uint16 bindFlags, uint32 usage,
                     uint32 dimension, uint16 miscFlags, uint32 kind,
                     uint32 format, uint32 numMipLevels,
                     uint32 multisampleCount, uint32 multisamplePattern,
                     uint32 qualityLevel, SurfaceExtent size, uint32 arraySize,
                     uint32 bufferByteStride, void *backing)
{
   (void)kind;
   ShimHost().hostDefineSurface(sid, format, dimension, usage, bindFlags,
                                miscFlags, numMipLevels, multisampleCount,
                                multisamplePattern, qualityLevel, size.width,
                                size.height, size.depth, arraySize,
                                bufferByteStride, backing);
   return TRUE;
}


void
Shim3D_DestroySurface(uint32 sid)
{
   // The views refer to the surface, so they are unbound and destroyed while it still exists.
   ShimDropSurfaceViews(sid);
   ShimHost().hostDestroySurface(sid);
}


uint32
Shim3D_DefineContext(void)
{
   return ShimCreateContext(SHIM_CONTEXT_LEGACY);
}


uint32
Shim3D_DXDefineContext(void)
{
   return ShimCreateContext(SHIM_CONTEXT_DX);
}


void
Shim3D_DestroyContext(uint32 cid)
{
   ShimContext *ctx = ShimGetContext(cid);

   if (ctx == NULL) {
      return;
   }
   // Works from the outside in: first the array and program caches, then the record, then the
   // host's context. After FreeContext only cid may be used.
   ForgetContext(ctx);
   FreeContext(ctx);
   ShimHost().hostDestroyContext(cid);
}


void
Shim3D_DXDestroyContext(uint32 cid)
{
   Shim3D_DestroyContext(cid);
}


/* Legacy shaders are translated at draw time; their definition does nothing here. */
void
Shim3D_DefineShader(uint32 cid, uint32 shaderId, uint32 type, uint32 length,
                    const void *bytecode)
{
   (void)cid;
   (void)shaderId;
   (void)type;
   (void)length;
   (void)bytecode;
}


/*
 * Type 0 (vertex) drops this context's vertex programs translated from the
 * shader; any other type the pixel programs of the shader in every context.
 */
void
Shim3D_DestroyShader(uint32 cid, uint32 shaderId, uint32 type)
{
   ShimContext *ctx = ShimGetContext(cid);

   if (ctx == NULL) {
      return;
   }
   if (type == 0) {
      RemoveWhere(shim3D.programCaches[SHIM_STAGE_VS],
                  [cid, shaderId](uint64, uint64 value) {
         const ShimProgram *p = reinterpret_cast<ShimProgram *>(value);
         return p->key.vs.contextId == cid && p->key.vs.vsId == shaderId;
      });
   } else {
      RemoveWhere(shim3D.programCaches[SHIM_STAGE_PS],
                  [shaderId](uint64, uint64 value) {
         const ShimProgram *p = reinterpret_cast<ShimProgram *>(value);
         return p->key.ps.psId == shaderId;
      });
   }
   // Looks up the programs of the named context again. Other contexts that used a removed program
   // had their pointer cleared by EvictProgram.
   ShimLookupPrograms(ctx);
}
