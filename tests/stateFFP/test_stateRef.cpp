/*
 * test_stateRef.cpp --
 *
 *    The state-reference block: references added once each with their
 *    usage classes, the ranges of guest constants, the defined-constant
 *    list and its hand-over between owners, read on pool Shim3D.
 */

#include <string.h>

#include <gtest/gtest.h>

#include "stateRefTestUtil.h"

namespace {

// Death tests match this as a regular expression against what the dying process prints. The source
// line number is left open, so edits to stateRef.cpp that move the check do not break the tests.
const char NOT_REACHED_ADD[] = "NOT_REACHED kvr/lib/stateFFP/stateRef.cpp:[0-9]+\n";

struct UsageRow {
   StateRefEntry entry;
   // Compared for equality, so an extra usage bit fails the row just as a missing one does.
   uint32 usage;
};

// A reference whose value draws on two groups of state carries both bits. The point scale reads
// render states and the viewport height, hence 0x11. The eye-space light items add the 0x100 bit
// of the matrices to the light's own 0x200, while the diffuse colour and the spot terms need 0x200
// alone.
const UsageRow usageRows[] = {
   { { DERIVED, DERIVED_SCREEN_INV, 0 }, USAGE_VIEWPORT },
   { { DERIVED, DERIVED_POINT_SCALE, 0 }, 0x11 },
   { { DERIVED, DERIVED_FOG_LINEAR, 0 }, USAGE_RENDERSTATE },
   { { DERIVED, DERIVED_AMBIENT, 0 }, USAGE_RENDERSTATE },
   { { DERIVED, DERIVED_MATERIAL_AMBIENT, 0 }, USAGE_MATERIAL },
   { { DERIVED, DERIVED_MATERIAL_POWER, 0 }, USAGE_MATERIAL },
   { { DERIVED, DERIVED_POINT_SIZE, 0 }, USAGE_RENDERSTATE },
   { { DERIVED, DERIVED_POINT_SIZE_MINMAX, 0 }, USAGE_RENDERSTATE },
   { { DERIVED, DERIVED_POINT_RENDERING, 0 }, USAGE_RENDERSTATE },
   { { DERIVED, DERIVED_UCP_0, 0 }, USAGE_CLIPPLANE },
   { { DERIVED, DERIVED_UCP_5, 0 }, USAGE_CLIPPLANE },
   { { COMBINER, COMBINER_COLORKEY, 5 }, 0x20 },
   { { MATRIX, MATRIX_WVP, 3 }, 0x100 },
   { { LIGHT, LIGHT_EYEDIR, 1 }, 0x300 },
   { { LIGHT, LIGHT_EYEPOS, 0 }, 0x300 },
   { { LIGHT, LIGHT_DIFFUSE, 7 }, 0x200 },
   { { LIGHT, LIGHT_SPOT_PARAMS, 2 }, 0x200 },
};


TEST_F(StateRefTest, AddGivesOneSlotPerReferenceWithItsUsage)
{
   // The block is made anew for each row, because usage bits accumulate over the references of a
   // block and would mix the rows.
   for (const UsageRow &row : usageRows) {
      SCOPED_TRACE(testing::Message() << row.entry.kind << "/" << row.entry.item);
      StateRefBlock block;
      EXPECT_EQ(StateRef_Init(&block), 0);
      EXPECT_EQ(StateRef_Add(&block, &row.entry), 0u);
      EXPECT_EQ(block.count, 1u);
      EXPECT_EQ(block.nextSlot, 1u);
      EXPECT_EQ(block.slotMin, 0u);
      EXPECT_EQ(block.slotMax, 0u);
      EXPECT_EQ(block.usage, row.usage);

      /* The same reference again changes nothing at all. */
      StateRefBlock before;
      // A byte copy, unlike an assignment, is sure to take the padding too, so the memcmp below
      // can cover the whole block.
      memcpy(&before, &block, sizeof block);
      EXPECT_EQ(StateRef_Add(&block, &row.entry), 0u);
      EXPECT_EQ(memcmp(&before, &block, sizeof block), 0);
   }
}


TEST_F(StateRefTest, AddAppendsInOrderAndSharesEqualEntries)
{
   StateRefBlock block;
   StateRef_Init(&block);
   /* Entries differing in one field only are different references. */
   const StateRefEntry entries[] = {
      { MATRIX, MATRIX_WV, 0 }, { MATRIX, MATRIX_WV, 1 },
      { MATRIX, MATRIX_VP, 0 }, { COMBINER, MATRIX_VP, 0 },
   };
   // The result of an add is the slot of the reference, and new references take slots 0, 1, 2, 3
   // in the order of the calls.
   for (uint32 i = 0; i < ARRAYSIZE(entries); i++) {
      EXPECT_EQ(StateRef_Add(&block, &entries[i]), i);
   }
   // A repeated reference yields its old slot, 1, and leaves the count at 4.
   EXPECT_EQ(StateRef_Add(&block, &entries[1]), 1u);
   EXPECT_EQ(block.count, 4u);
   EXPECT_EQ(block.nextSlot, 4u);
   EXPECT_EQ(block.slotMax, 3u);
   EXPECT_EQ(block.usage, USAGE_TRANSFORM | USAGE_TEXTURESTAGE);
   // Slot 3 has the item and index of slot 2 and differs in kind alone, so a comparison that left
   // out the kind would have merged the two.
   EXPECT_EQ(block.entries[3].kind, (uint32)COMBINER);
}


TEST_F(StateRefTest, AddFillsTheScratchBankAndStopsAtThe185th)
{
   StateRefBlock block;
   StateRef_Init(&block);
   // The entries differ only in their index. Adding does not hold the index to a matrix's four
   // rows; that limit is applied at evaluation, where a row past the fourth gives zeros.
   for (uint32 i = 0; i < STATE_REF_MAX_ENTRIES; i++) {
      StateRefEntry e = { MATRIX, MATRIX_WORLD, i };
      ASSERT_EQ(StateRef_Add(&block, &e), i);
   }
   EXPECT_EQ(block.slotMax, 183u);
   StateRefEntry known = { MATRIX, MATRIX_WORLD, 183 };
   // The search for an equal entry has to come before the check for room: a full block must still
   // answer for references it already holds.
   EXPECT_EQ(StateRef_Add(&block, &known), 183u);
   StateRefEntry more = { MATRIX, MATRIX_WORLD, 184 };
   EXPECT_DEATH(StateRef_Add(&block, &more),
                "VERIFY kvr/lib/stateFFP/stateRef.cpp:[0-9]+\n");
}


TEST_F(StateRefTest, AddEndsTheProcessOutsideTheVocabulary)
{
   // One unknown kind, then two known kinds with an item number outside their range.
   const StateRefEntry bad[] = {
      { 4, 0, 0 }, { DERIVED, 23, 0 }, { LIGHT, 7, 0 },
   };
   for (const StateRefEntry &e : bad) {
      StateRefBlock block;
      StateRef_Init(&block);
      EXPECT_DEATH(StateRef_Add(&block, &e), NOT_REACHED_ADD);
   }
}


TEST_F(StateRefTest, RangesOfGuestConstants)
{
   StateRefBlock block;
   StateRef_Init(&block);
   // An empty range has its minimum at the last register and its maximum at 0. The first note can
   // then lower one and raise the other without a special case, and minimum > maximum tells that
   // nothing was noted.
   EXPECT_EQ(block.floatMin, 255u);
   EXPECT_EQ(block.floatMax, 0u);
   EXPECT_EQ(block.slotMin, 183u);
   EXPECT_EQ(block.slotMax, 0u);
   EXPECT_EQ(block.intMin, 15u);
   EXPECT_EQ(block.intMax, 0u);
   EXPECT_EQ(block.boolMin, 15u);
   EXPECT_EQ(block.boolMax, 0u);
   EXPECT_EQ(block.usage, 0u);
   EXPECT_EQ(block.definedConsts, nullptr);

   // Pointers to members let one loop run the same checks on all three banks.
   struct {
      uint32 (*note)(StateRefBlock *, uint32);
      uint32 StateRefBlock::*min;
      uint32 StateRefBlock::*max;
      // The float range starts at the lowest register noted, but the integer and boolean ranges
      // start at 0 whatever is noted. Notes 7 and 3 give [3, 7] for floats and [0, 7] for the
      // other two.
      uint32 wantMin;
   } banks[] = {
      { StateRef_NoteFloatConst, &StateRefBlock::floatMin, &StateRefBlock::floatMax, 3 },
      { StateRef_NoteIntConst, &StateRefBlock::intMin, &StateRefBlock::intMax, 0 },
      { StateRef_NoteBoolConst, &StateRefBlock::boolMin, &StateRefBlock::boolMax, 0 },
   };
   for (const auto &bank : banks) {
      // A fresh block for each bank, or the usage bit set by the previous bank would hide a note
      // that fails to set it.
      StateRef_Init(&block);
      EXPECT_EQ(bank.note(&block, 7), 7u);
      EXPECT_EQ(block.usage, (uint32)USAGE_GUESTCONST);
      EXPECT_EQ(bank.note(&block, 3), 3u);
      EXPECT_EQ(block.*bank.min, bank.wantMin);
      EXPECT_EQ(block.*bank.max, 7u);
   }

   /* Integer notes 5 then 2: [0, 5]. */
   StateRef_Init(&block);
   StateRef_NoteIntConst(&block, 5);
   // The later, smaller register must not pull the maximum down from 5.
   StateRef_NoteIntConst(&block, 2);
   EXPECT_EQ(block.intMin, 0u);
   EXPECT_EQ(block.intMax, 5u);
   /* Notes leave the references alone. */
   EXPECT_EQ(block.count, 0u);
   // Still the empty value: guest constants and reference slots have separate ranges.
   EXPECT_EQ(block.slotMin, 183u);
}


TEST_F(StateRefTest, DefinedConstantsAndTheirHandOver)
{
   const float a[4] = { 1, 2, 3, 4 };
   const float b[4] = { 5, 6, 7, 8 };
   StateRefBlock builder;
   StateRef_Init(&builder);

   /* Register 300: the list is made, nothing is recorded. */
   StateRef_DefineFloatConst(&builder, 300, a);
   ASSERT_NE(builder.definedConsts, nullptr);
   // The list is allocated before the register is checked, so a block can own memory while its
   // count is 0. Whether there is something to free is told by the pointer, not by the count.
   EXPECT_EQ(builder.definedCount, 0u);
   uint64 withList = KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3D);
   // The first definition allocates room for all 256 records at once. The comparison is >= so that
   // the pool may count some overhead of its own.
   EXPECT_GE(withList, poolBefore + 256 * sizeof(StateRefDefinedConst));

   /* Register 4 twice: two records, in order; no second list. */
   StateRef_DefineFloatConst(&builder, 4, a);
   StateRef_DefineFloatConst(&builder, 4, b);
   EXPECT_EQ(builder.definedCount, 2u);
   EXPECT_EQ(builder.definedConsts[0].reg, 4u);
   EXPECT_EQ(builder.definedConsts[1].reg, 4u);
   EXPECT_EQ(builder.definedConsts[1].value[3], 8.0f);
   // Later definitions only fill records of the existing list, so the pool figure must not move.
   EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3D), withList);
   // A float note and a reference give the move something to carry over besides the list.
   StateRef_NoteFloatConst(&builder, 9);
   StateRefEntry e = { DERIVED, DERIVED_FOG_COLOR, 0 };
   StateRef_Add(&builder, &e);

   /* Moved: the program owns the list, the builder keeps its counters. */
   StateRefBlock program;
   StateRef_Init(&program);
   // The move copies the whole block and then clears only the source's list pointer. That gives
   // the list a single owner, while the builder's counters stay readable.
   StateRef_Move(&builder, &program);
   EXPECT_EQ(builder.definedConsts, nullptr);
   // The count stays at 2 beside a null list, so code must test the pointer before it reads
   // records.
   EXPECT_EQ(builder.definedCount, 2u);
   EXPECT_EQ(builder.count, 1u);
   EXPECT_EQ(program.count, 1u);
   EXPECT_EQ(program.floatMax, 9u);
   EXPECT_EQ(program.usage, builder.usage);
   EXPECT_EQ(program.definedCount, 2u);
   ASSERT_NE(program.definedConsts, nullptr);

   // The builder no longer owns a list, so freeing it must give nothing back to the pool.
   StateRef_Free(&builder);
   EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3D), withList);
   StateRef_Free(&program);
   EXPECT_EQ(program.definedConsts, nullptr);
   // Free clears the pointer but not the count. The cleared pointer is what makes the second Free
   // below harmless.
   EXPECT_EQ(program.definedCount, 2u);
   EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3D), poolBefore);
   StateRef_Free(&program);

   /* Moving a block onto itself keeps the list. */
   StateRef_DefineFloatConst(&program, 1, a);
   // Source and destination are the same block here, so clearing the source's pointer after the
   // copy would lose the list and leak it.
   StateRef_Move(&program, &program);
   EXPECT_NE(program.definedConsts, nullptr);
   StateRef_Free(&program);
}


TEST_F(StateRefTest, DefinedConstantsPastTheListAreDropped)
{
   StateRefBlock block;
   StateRef_Init(&block);
   // Registers 0 to 255 fill the list. The last 44 definitions, for registers 0 to 43 again, find
   // it full and are dropped without ending the process.
   for (uint32 i = 0; i < 300; i++) {
      const float v[4] = { (float)i, 0, 0, 0 };
      StateRef_DefineFloatConst(&block, i % 256, v);
   }
   EXPECT_EQ(block.definedCount, 256u);
   EXPECT_EQ(block.definedConsts[255].reg, 255u);
   // The last record still holds the values of i = 255, so the dropped definitions did not
   // overwrite it.
   EXPECT_EQ(block.definedConsts[255].value[0], 255.0f);
   StateRef_Free(&block);
}


TEST_F(StateRefTest, InitMatrixCacheMarksEverythingStale)
{
   // The fill is neither zero nor 127, so the values checked below can only come from the
   // initialiser.
   memset(&cache, 0x5A, sizeof cache);
   EXPECT_EQ(StateRef_InitMatrixCache(&cache), 0);
   // Seven low bits, one for each cached matrix: WV is 1, VP 2, WVP 4, NORMAL 8 and NORMAL1 to
   // NORMAL3 are 0x10, 0x20 and 0x40.
   EXPECT_EQ(cache.dirty, 127u);
   for (const auto &m : cache.matrices) {
      for (float f : m) {
         EXPECT_EQ(f, 0.0f);
      }
   }
}

} // namespace
