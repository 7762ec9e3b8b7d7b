/*
 * stateFFPStateObjects.cpp --
 *
 *    The DX depth-stencil and rasterizer state objects: two tables of 1024
 *    slots, an object's id being its slot, and the copy of a bound object
 *    into a context's host render state. The ids of apply and destroy
 *    come from guest commands, so an id that names no live object changes
 *    nothing. Only the core thread touches the tables.
 */

#include <stddef.h>
#include <string.h>

#include <initializer_list>

#include "kvrMemMgr.h"
#include "stateFFP.h"
#include "svga3dRenderStates.h"

namespace {

// A null slot is a free one, and a slot owns its object from Define until Destroy. The lowest free
// slot is taken first, so ids are reused: with 0, 1 and 2 defined and 1 destroyed, the next Define
// returns 1 again.
template <typename T>
struct ObjectTable {
   T *slots[STATE_FFP_MAX_STATE_OBJECTS] = {};

   /* The first free slot with a new zeroed object, or SHIM_ID_NONE. */
   uint32 Define(T **object)
   {
      for (uint32 id = 0; id < STATE_FFP_MAX_STATE_OBJECTS; id++) {
         if (slots[id] == NULL) {
            slots[id] = static_cast<T *>(
               KVRMemMgr_SafeCalloc(KVRMEMPOOL_SHIM3D, 1, sizeof(T)));
            *object = slots[id];
            return id;
         }
      }
      *object = NULL;
      // With the table full, *object is NULL. The define functions test that pointer, not the id,
      // before they fill anything in.
      return SHIM_ID_NONE;
   }

   const T *Find(uint32 id) const
   {
      // The id is unsigned, so this one comparison covers the whole range. An id beyond the table
      // and an empty slot give the same NULL, which the apply functions turn into a dirty mask of
      // 0.
      return id < STATE_FFP_MAX_STATE_OBJECTS ? slots[id] : NULL;
   }

   void Destroy(uint32 id)
   {
      if (id < STATE_FFP_MAX_STATE_OBJECTS && slots[id] != NULL) {
         KVRMemMgr_Free(KVRMEMPOOL_SHIM3D, slots[id]);
         // Clearing the slot makes it available to Define and turns a second destroy of the same
         // id into a no-op instead of a second free.
         slots[id] = NULL;
      }
   }
};

// Each kind has its own id space: id 3 may name a depth-stencil object and a rasterizer object at
// once.
ObjectTable<StateFFPDepthStencilState> depthStencilStates;
ObjectTable<StateFFPRasterizerState> rasterizerStates;

/* Where the two blocks sit in the host render state. */
constexpr size_t DEPTH_STENCIL_BLOCK = offsetof(ShimRenderState, zEnable);
constexpr size_t DEPTH_STENCIL_SIZE = sizeof(StateFFPDepthStencilState);
constexpr size_t RASTERIZER_BLOCK = offsetof(ShimRenderState, fillMode);
// The copy stops before multisampleEnable. That field has no counterpart at this place in the
// render state; StateFFP_ApplyRasterizerState carries it over separately.
constexpr size_t RASTERIZER_SIZE = offsetof(StateFFPRasterizerState, multisampleEnable);

// Holds when the field, shifted by the start of its block, lands on the field of the same name in
// ShimRenderState. The apply functions copy whole blocks with memcpy and depend on this.
#define SAME_PLACE(obj, field, block) \
   (offsetof(obj, field) + (block) == offsetof(ShimRenderState, field))
// Moving or resizing a checked field in only one of the two structures stops the build here, where
// the memcpy would otherwise fill the wrong render states.
static_assert(DEPTH_STENCIL_SIZE == 20 &&
              SAME_PLACE(StateFFPDepthStencilState, stencilMask, DEPTH_STENCIL_BLOCK) &&
              SAME_PLACE(StateFFPDepthStencilState, stencilWriteMask, DEPTH_STENCIL_BLOCK) &&
              SAME_PLACE(StateFFPDepthStencilState, stencilFail, DEPTH_STENCIL_BLOCK) &&
              SAME_PLACE(StateFFPDepthStencilState, ccwStencilFunc, DEPTH_STENCIL_BLOCK) &&
              DEPTH_STENCIL_BLOCK + DEPTH_STENCIL_SIZE == RASTERIZER_BLOCK,
              "the depth-stencil object is the record's first block");
static_assert(SAME_PLACE(StateFFPRasterizerState, scissorTestEnable, RASTERIZER_BLOCK) &&
              SAME_PLACE(StateFFPRasterizerState, depthBias, RASTERIZER_BLOCK) &&
              SAME_PLACE(StateFFPRasterizerState, lineWidth, RASTERIZER_BLOCK) &&
              SAME_PLACE(StateFFPRasterizerState, linePattern, RASTERIZER_BLOCK) &&
              SAME_PLACE(StateFFPRasterizerState, forcedSampleCount, RASTERIZER_BLOCK) &&
              SAME_PLACE(StateFFPRasterizerState, lineMode, RASTERIZER_BLOCK) &&
              RASTERIZER_SIZE == 30,
              "the rasterizer object is the record's second block");
#undef SAME_PLACE

constexpr uint64
Bits(std::initializer_list<uint32> slots)
{
   uint64 mask = 0;
   for (uint32 slot : slots) {
      // The constant must be 64 bits wide: RASTERIZER_DIRTY reaches bit 37. Slot numbers have to
      // stay below 64.
      mask |= 1ull << slot;
   }
   return mask;
}

// The stencil reference is included although it is not part of the object, since the apply
// function writes it together with the block.
constexpr uint64 DEPTH_STENCIL_DIRTY = Bits({
   SHIM_RS_ZENABLE, SHIM_RS_ZWRITEENABLE, SHIM_RS_STENCILENABLE,
   SHIM_RS_STENCILREF, SHIM_RS_STENCILMASK, SHIM_RS_STENCILWRITEMASK,
   SHIM_RS_ZFUNC, SHIM_RS_STENCILFUNC, SHIM_RS_STENCILFAIL,
   SHIM_RS_STENCILZFAIL, SHIM_RS_STENCILPASS, SHIM_RS_CCWSTENCILFUNC,
   SHIM_RS_CCWSTENCILFAIL, SHIM_RS_CCWSTENCILZFAIL, SHIM_RS_CCWSTENCILPASS,
});
// The forced sample count and multisampling are left out; StateFFP_ApplyRasterizerState adds their
// bits only when the value changes.
constexpr uint64 RASTERIZER_DIRTY = Bits({
   SHIM_RS_FILLMODE, SHIM_RS_LINEPATTERN, SHIM_RS_CULLMODE,
   SHIM_RS_FRONTWINDING, SHIM_RS_SCISSORTESTENABLE,
   SHIM_RS_SLOPESCALEDEPTHBIAS, SHIM_RS_DEPTHBIAS, SHIM_RS_LINEWIDTH,
   SHIM_RS_DEPTHCLIPENABLE, SHIM_RS_DEPTHBIASCLAMP,
   SHIM_RS_PROVOKINGVERTEXLAST, SHIM_RS_LINEMODE,
});
// Pins the masks to known values, 15 bits in the first and 12 in the second, so a renumbered or
// doubled slot shows up at build time.
static_assert(DEPTH_STENCIL_DIRTY == 0x3C7A0EBull &&
              RASTERIZER_DIRTY == 0x38CC301C00ull);

uint8 *
Block(ShimRenderState *rs, size_t offset)
{
   return reinterpret_cast<uint8 *>(rs) + offset;
}

} // namespace


uint32
StateFFP_DefineDepthStencilState(uint8 zEnable, uint8 zWriteEnable, uint8 zFunc,
                                 uint8 stencilEnable, Bool frontEnable,
                                 Bool backEnable, uint32 stencilReadMask,
                                 uint32 stencilWriteMask, uint8 frontFail,
                                 uint8 frontZFail, uint8 frontPass,
                                 uint8 frontFunc, uint8 backFail,
                                 uint8 backZFail, uint8 backPass,
                                 uint8 backFunc)
{
   StateFFPDepthStencilState *ds;
   uint32 id = depthStencilStates.Define(&ds);
   // The table is full: id is SHIM_ID_NONE here and there is no object to fill.
   if (ds == NULL) {
      return id;
   }

   ds->zEnable = zEnable;
   ds->zWriteEnable = zWriteEnable;
   ds->zFunc = zFunc;
   ds->stencilEnable = stencilEnable;
   // Only the low eight bits of the masks are kept, so 0x1FF is stored as 0xFF.
   ds->stencilMask = stencilReadMask & 0xFF;
   ds->stencilWriteMask = stencilWriteMask & 0xFF;
   /* A disabled face keeps the stencil buffer and always passes. */
   ds->stencilFail = frontEnable ? frontFail : SVGA3D_STENCILOP_KEEP;
   ds->stencilZFail = frontEnable ? frontZFail : SVGA3D_STENCILOP_KEEP;
   ds->stencilPass = frontEnable ? frontPass : SVGA3D_STENCILOP_KEEP;
   ds->stencilFunc = frontEnable ? frontFunc : SVGA3D_CMP_ALWAYS;
   // The back face goes into the ccw fields, the front face into the plain ones above. Each face
   // is switched by its own flag.
   ds->ccwStencilFail = backEnable ? backFail : SVGA3D_STENCILOP_KEEP;
   ds->ccwStencilZFail = backEnable ? backZFail : SVGA3D_STENCILOP_KEEP;
   ds->ccwStencilPass = backEnable ? backPass : SVGA3D_STENCILOP_KEEP;
   ds->ccwStencilFunc = backEnable ? backFunc : SVGA3D_CMP_ALWAYS;
   return id;
}


uint32
StateFFP_DefineRasterizerState(uint8 fillMode, uint8 cullMode,
                               Bool frontCounterClockwise,
                               uint8 provokingVertexLast, int32 depthBias,
                               uint8 depthClipEnable, uint8 scissorEnable,
                               uint8 multisampleEnable,
                               uint8 antialiasedLineEnable,
                               uint8 lineStippleEnable,
                               uint8 lineStippleFactor,
                               uint16 lineStipplePattern,
                               uint8 forcedSampleCount, float depthBiasClamp,
                               float slopeScaleDepthBias, float lineWidth)
{
   StateFFPRasterizerState *rs;
   uint32 id = rasterizerStates.Define(&rs);
   if (rs == NULL) {
      return id;
   }

   rs->fillMode = fillMode;
   rs->cullMode = cullMode;
   rs->frontWinding = frontCounterClockwise ? SVGA3D_FRONTWINDING_CCW :
                                              SVGA3D_FRONTWINDING_CW;
   rs->provokingVertexLast = provokingVertexLast;
   rs->depthClipEnable = depthClipEnable;
   rs->scissorTestEnable = scissorEnable;
   // The integer bias becomes a float, which is exact up to 2^24 in magnitude; 16777217 would be
   // stored as 16777216.
   rs->depthBias = static_cast<float>(depthBias);
   rs->depthBiasClamp = depthBiasClamp;
   rs->slopeScaleDepthBias = slopeScaleDepthBias;
   rs->lineWidth = lineWidth;
   rs->linePattern.enabled = lineStippleEnable;
   rs->linePattern.factor = lineStippleFactor;
   rs->linePattern.pattern = lineStipplePattern;
   rs->forcedSampleCount = forcedSampleCount;
   // Multisampling takes precedence over line antialiasing: 1 and 1 give mode 1, 0 and 1 give mode
   // 2, 0 and 0 give mode 0.
   rs->lineMode = multisampleEnable == 1 ? 1 : antialiasedLineEnable != 0 ? 2 : 0;
   rs->multisampleEnable = multisampleEnable;
   return id;
}


void
StateFFP_DestroyDepthStencilState(uint32 id)
{
   // Render states filled from the object hold a copy of its bytes, so they keep their values
   // after it is gone.
   depthStencilStates.Destroy(id);
}


void
StateFFP_DestroyRasterizerState(uint32 id)
{
   rasterizerStates.Destroy(id);
}


// Returns the mask of render states written, or 0 with rs untouched, stencil reference included,
// when the id names no object. The bits are set without comparing old and new values.
uint64
StateFFP_ApplyDepthStencilState(uint32 id, uint32 stencilRef,
                                ShimRenderState *rs)
{
   const StateFFPDepthStencilState *ds = depthStencilStates.Find(id);
   if (ds == NULL) {
      return 0;
   }
   memcpy(Block(rs, DEPTH_STENCIL_BLOCK), ds, DEPTH_STENCIL_SIZE);
   // The reference is given with each bind, so one object can be applied with different values.
   rs->stencilRef = stencilRef;
   return DEPTH_STENCIL_DIRTY;
}


uint64
StateFFP_ApplyRasterizerState(uint32 id, ShimRenderState *rs)
{
   const StateFFPRasterizerState *obj = rasterizerStates.Find(id);
   if (obj == NULL) {
      return 0;
   }

   uint64 dirty = RASTERIZER_DIRTY;
   // This has to come before the memcpy, which overwrites rs->forcedSampleCount; afterwards the
   // two would always be equal and the change would go unreported.
   if (rs->forcedSampleCount != obj->forcedSampleCount) {
      dirty |= 1ull << SHIM_RS_FORCEDSAMPLECOUNT;
   }
   memcpy(Block(rs, RASTERIZER_BLOCK), obj, RASTERIZER_SIZE);

   // Reduced to 0 or 1 before it is compared and stored, so an enable value of 2 over a stored 1
   // is not reported as a change.
   uint8 multisample = obj->multisampleEnable != 0;
   if (multisample != rs->multiSampleAA) {
      rs->multiSampleAA = multisample;
      dirty |= 1ull << SHIM_RS_MULTISAMPLEAA;
   }
   return dirty;
}
