/*
 * stateRef.cpp --
 *
 *    The state-reference block of a program: references added once each,
 *    the guest constants it reads, the float constants a guest shader
 *    defines, and the hand-over of the block from the program builder to
 *    the compiled-program record that owns it.
 */

#include <string.h>

#include "kvrMemMgr.h"
#include "stateRef.h"
#include "vm_assert.h"

namespace {

/* The state classes a new reference makes the program depend on. */
uint32
StateRefUsageOf(const StateRefEntry &entry)
{
   switch (entry.kind) {
   case DERIVED:
      if (entry.item == DERIVED_SCREEN_INV) {
         return USAGE_VIEWPORT;
      }
      if (entry.item == DERIVED_POINT_SCALE) {
         return USAGE_RENDERSTATE | USAGE_VIEWPORT;
      }
      if (entry.item >= DERIVED_MATERIAL_AMBIENT &&
          entry.item <= DERIVED_MATERIAL_POWER) {
         return USAGE_MATERIAL;
      }
      if (entry.item >= DERIVED_UCP_0 && entry.item <= DERIVED_UCP_5) {
         return USAGE_CLIPPLANE;
      }
      if (entry.item <= DERIVED_UCP_5) {
         return USAGE_RENDERSTATE;
      }
      break;
   case COMBINER:
      return USAGE_TEXTURESTAGE;
   case MATRIX:
      return USAGE_TRANSFORM;
   case LIGHT:
      if (entry.item <= LIGHT_EYEPOS) {
         return USAGE_TRANSFORM | USAGE_LIGHT;
      }
      if (entry.item <= LIGHT_SPOT_PARAMS) {
         return USAGE_LIGHT;
      }
      break;
   default:
      break;
   }
   NOT_REACHED();
}

/* Integer and boolean ranges always start at register 0. */
uint32
StateRefNoteUpTo(StateRefBlock *block, uint32 *min, uint32 *max, uint32 reg)
{
   *min = 0;
   if (reg > *max) {
      *max = reg;
   }
   block->usage |= USAGE_GUESTCONST;
   return reg;
}

} // namespace


int
StateRef_Init(StateRefBlock *block)
{
   memset(block, 0, sizeof *block);
   block->floatMin = 255;
   block->slotMin = STATE_REF_MAX_ENTRIES - 1;
   block->intMin = 15;
   block->boolMin = 15;
   return 0;
}


uint32
StateRef_Add(StateRefBlock *block, const StateRefEntry *entry)
{
   VERIFY(block->count <= STATE_REF_MAX_ENTRIES);
   for (uint32 i = 0; i < block->count; i++) {
      const StateRefEntry &e = block->entries[i];
      if (e.kind == entry->kind && e.item == entry->item &&
          e.index == entry->index) {
         return i;
      }
   }

   uint32 usage = StateRefUsageOf(*entry);
   /* The scratch bank of a stage holds exactly this many slots. */
   VERIFY(block->count < STATE_REF_MAX_ENTRIES);
   uint32 slot = block->count;
   block->entries[slot] = *entry;
   block->count++;
   block->usage |= usage;
   block->slotMin = 0;
   if (slot > block->slotMax) {
      block->slotMax = slot;
   }
   block->nextSlot++;
   return slot;
}


uint32
StateRef_NoteFloatConst(StateRefBlock *block, uint32 reg)
{
   if (reg < block->floatMin) {
      block->floatMin = reg;
   }
   if (reg > block->floatMax) {
      block->floatMax = reg;
   }
   block->usage |= USAGE_GUESTCONST;
   return reg;
}


uint32
StateRef_NoteIntConst(StateRefBlock *block, uint32 reg)
{
   return StateRefNoteUpTo(block, &block->intMin, &block->intMax, reg);
}


uint32
StateRef_NoteBoolConst(StateRefBlock *block, uint32 reg)
{
   return StateRefNoteUpTo(block, &block->boolMin, &block->boolMax, reg);
}


void
StateRef_DefineFloatConst(StateRefBlock *block, uint32 reg,
                          const float value[4])
{
   if (block->definedConsts == NULL) {
      block->definedConsts = static_cast<StateRefDefinedConst *>(
         KVRMemMgr_SafeCalloc(KVRMEMPOOL_SHIM3D, STATE_REF_MAX_DEFINED_CONSTS,
                              sizeof(StateRefDefinedConst)));
   }
   /*
    * The translator refuses shaders that define more constants than the
    * list holds; one that got here anyway loses the excess, never the
    * memory behind the list.
    */
   if (reg >= 256 || block->definedCount >= STATE_REF_MAX_DEFINED_CONSTS) {
      return;
   }
   StateRefDefinedConst &record = block->definedConsts[block->definedCount++];
   record.reg = reg;
   memcpy(record.value, value, sizeof record.value);
}


void
StateRef_Move(StateRefBlock *source, StateRefBlock *destination)
{
   if (source == destination) {
      return;
   }
   *destination = *source;
   source->definedConsts = NULL;
}


void
StateRef_Free(StateRefBlock *block)
{
   if (block->definedConsts != NULL) {
      KVRMemMgr_Free(KVRMEMPOOL_SHIM3D, block->definedConsts);
      block->definedConsts = NULL;
   }
}


int
StateRef_InitMatrixCache(StateFFPMatrixCache *cache)
{
   memset(cache, 0, sizeof *cache);
   cache->dirty = STATE_FFP_CACHE_ALL_DIRTY;
   return 0;
}
