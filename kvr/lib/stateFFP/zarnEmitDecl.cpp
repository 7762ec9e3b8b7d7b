/*
 * zarnEmitDecl.cpp --
 *
 *    The program builder's declaration tables: the operand constructors
 *    that record every register a producer touches and merge repeated
 *    uses, and the writer that turns the tables into DCL, IMM and PROPERTY
 *    tokens at every section change and at finish.
 *
 *    A limit a guest's shader can reach is refused (ZarnEmitRefuse) and
 *    answered with the table's first entry, so that the producer goes on
 *    and its caller drops the program; a producer's own fault ends the
 *    process.
 */

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <bit>

#include "kvrMemMgr.h"
#include "vm_assert.h"
#include "zarnEmitInt.h"

namespace {

// The slots, nodes and open list of the immediate index are allocated, grown and freed under this
// one pool, so allocation and release stay matched.
constexpr uint32 kPool = KVRMEMPOOL_SHIM3DEMIT;

// One bit per component. The masks kept in the input and output tables are cut to these four bits,
// and files declared without a mask of their own get the full value.
constexpr uint32 kAllComponents = 0xF;

/* Values a property has while no setter gave it one; unset ones are not written. */
constexpr ZarnProperties kUnsetProperties = {
   ZARN_EMIT_UNSET,          /* GS input primitive */
   { 3, 3, 3, 3 },           /* GS output primitive per stream */
   ZARN_EMIT_UNSET,          /* GS maximum output vertices */
   0,                        /* pixel center */
   0,                        /* FS kind */
   ZARN_EMIT_UNSET,          /* input control point count */
   ZARN_EMIT_UNSET,          /* output control point count */
   3,                        /* tessellation domain */
   4,                        /* partitioning */
   4,                        /* tessellation output primitive */
   0.0f,                     /* maximum tessellation factor */
   ZARN_EMIT_UNSET,          /* fork instance count */
   ZARN_EMIT_UNSET,          /* join instance count */
   ZARN_EMIT_UNSET,          /* GS instance count */
};


/* Input-like tables. */

ZarnIOEntry *
FindSemantic(ZarnIOTable &table, uint32 semantic, uint32 index)
{
   // The scan returns the first match. The same semantic pair can stand on several entries, for
   // instance on two geometry streams, and then the earliest declaration is the one found.
   for (uint32 i = 0; i < table.count; i++) {
      ZarnIOEntry &e = table.entries[i];
      if (e.semantic == semantic && e.semanticIndex == index) {
         return &e;
      }
   }
   return nullptr;
}


ZarnIOEntry *
FindRegister(ZarnIOTable &table, uint32 reg)
{
   // In a packed table a register can stand on several entries with disjoint masks. This returns
   // the earliest of them whatever its mask, which is why the packed paths below look up by
   // overlap instead.
   for (uint32 i = 0; i < table.count; i++) {
      if (table.entries[i].reg == reg) {
         return &table.entries[i];
      }
   }
   return nullptr;
}


/* The entry on the register whose mask shares a component with mask. */
ZarnIOEntry *
FindOverlap(ZarnIOTable &table, uint32 reg, uint32 mask)
{
   for (uint32 i = 0; i < table.count; i++) {
      ZarnIOEntry &e = table.entries[i];
      // With an entry on register 2 holding mask 0x3, a request for 0x6 hits it (0x3 & 0x6 is 0x2)
      // and one for 0xC does not. A mask of 0 overlaps nothing.
      if (e.reg == reg && (e.mask & mask) != 0) {
         return &e;
      }
   }
   return nullptr;
}


/*
 * A new entry, or NULL (refused) when the table holds capacity entries
 * already.
 */
ZarnIOEntry *
AddEntry(ZarnEmitter *builder, ZarnIOTable &table, uint32 capacity,
         const char *full, const ZarnIOEntry &entry)
{
   // Testing before the increment keeps count at or below capacity, which the writer's loops over
   // the table rely on. The string full describes the limit for the refusal.
   if (table.count >= capacity) {
      ZarnEmitRefuse(builder, full);
      return nullptr;
   }
   // The caller gets a pointer into the table, not a copy, so that it can widen the mask after the
   // entry has been added.
   ZarnIOEntry &e = table.entries[table.count++];
   e = entry;
   return &e;
}


/* The register a refused declaration answers with: the table's first. */
uint32
FirstRegister(const ZarnIOTable &table)
{
   // An empty table has no register to offer, so 0 is the answer. Either way the caller holds an
   // operand of the right file and can go on emitting until the program is dropped.
   return table.count > 0 ? table.entries[0].reg : 0;
}


ZarnOperand
InputOperand(const ZarnIOEntry *entry, const ZarnIOTable &table)
{
   // A null entry stands for a refused declaration, and the operand then names the table's first
   // register. The single index is the register number.
   return ZarnEmitOperand(ZARN_FILE_IN, 1, entry != nullptr ? entry->reg : FirstRegister(table));
}


ZarnOperand
InputRegister(ZarnEmitter *builder, uint32 reg, uint32 semantic, uint32 index,
              uint32 mask, uint32 attribute)
{
   ZarnIOTable &inputs = builder->inputs;
   if (reg > ZARN_EMIT_MAX_INPUT_REGISTER) {
      ZarnEmitRefuse(builder, "an input register above 31");
      return InputOperand(nullptr, inputs);
   }
   ZarnIOEntry *entry = FindRegister(inputs, reg);
   // A register that comes back must carry the semantic index it was first given. The mask then
   // widens, while the semantic and attribute of the first call stay as they were.
   if (entry != nullptr && entry->semanticIndex != index) {
      ZarnEmitRefuse(builder, "an input register with two semantic indices");
      return InputOperand(nullptr, inputs);
   }
   if (entry == nullptr) {
      // The mask starts at 0 and is widened below, so new and repeated registers share that step.
      // Moving nextFree past the register keeps ZarnEmit_GetInput from handing it out again:
      // declaring register 5 makes nextFree at least 6.
      entry = AddEntry(builder, inputs, ZARN_EMIT_MAX_INPUTS, "a 33rd input",
                       { semantic, index, reg, attribute, 0, 0, 0 });
      inputs.nextFree = std::max(inputs.nextFree, reg + 1);
   }
   if (entry != nullptr) {
      entry->mask |= mask & kAllComponents;
   }
   return InputOperand(entry, inputs);
}


ZarnOperand
ControlPointOperand(uint32 file, const ZarnIOEntry *entry, const ZarnIOTable &table)
{
   return ZarnEmitOperand(file, 1, entry != nullptr ? entry->reg : FirstRegister(table));
}


/* Outputs. */

ZarnOperand
OutputOperand(const ZarnIOEntry *entry, const ZarnIOTable &table, uint32 mask)
{
   ZarnOperand op = ZarnEmitOperand(ZARN_FILE_OUT, 1,
                                    entry != nullptr ? entry->reg : FirstRegister(table));
   // For an output the modifiers carry the components that this use writes, in place of the full
   // mask from ZarnEmitOperand. A use of 0x6 on an entry already at 0x1 leaves the entry at 0x7
   // but this operand at 0x6.
   op.modifiers = uint8(mask & kAllComponents);
   return op;
}


/* Special registers. */

ZarnOperand
SpecialOperand(uint32 file, uint8 &used, uint8 value)
{
   // The value lands in the builder's specials, where the writer takes a nonzero one as the cue
   // for a DCL. The operand carries no index, because the file is written as the single register
   // 0.
   used = value;
   return ZarnEmitOperand(file, 0, 0);
}


/* Used-range lists. */

void
MergeAdjacentRanges(ZarnUsedRangeList &list)
{
   // Joining two ranges moves slots about, so the search starts over after each join and ends with
   // a full pass that finds no neighbours left.
   bool merged = true;
   while (merged) {
      merged = false;
      for (uint32 i = 0; i < list.count && !merged; i++) {
         for (uint32 j = 0; j < list.count && !merged; j++) {
            ZarnUsedRange &a = list.ranges[i];
            ZarnUsedRange &b = list.ranges[j];
            // The sum is taken in 64 bits because a range ending at 0xFFFFFFFF would otherwise
            // wrap to 0 and look adjacent to one that starts at 0.
            if (i == j || uint64(a.last) + 1 != b.first) {
               continue;
            }
            uint32 lo = i < j ? i : j;
            uint32 hi = i < j ? j : i;
            // The joined range is built before either slot is overwritten, since a and b refer to
            // those slots. It goes to the lower slot, and the last range fills the higher one. As
            // lo is below hi, the joined range is not the one dropped when count shrinks.
            ZarnUsedRange joined = { std::min(a.first, b.first), std::max(a.last, b.last) };
            list.ranges[lo] = joined;
            list.ranges[hi] = list.ranges[list.count - 1];
            list.count--;
            merged = true;
         }
      }
   }
}


// Adds one register to a list of disjoint inclusive ranges. It tries, in this order, a range that
// already covers the register, a range it can extend by one at either end, a new range of its own,
// and a collapse of the whole list when that is full.
void
UseConstRange(ZarnUsedRangeList &list, uint32 reg)
{
   for (uint32 i = 0; i < list.count; i++) {
      if (reg >= list.ranges[i].first && reg <= list.ranges[i].last) {
         return;
      }
   }
   // The loop stops at the first range that can grow. If the register also touches a second range,
   // MergeAdjacentRanges joins the two afterwards.
   bool grown = false;
   for (uint32 i = 0; i < list.count && !grown; i++) {
      ZarnUsedRange &r = list.ranges[i];
      if (uint64(r.last) + 1 == reg) {
         r.last = reg;
         grown = true;
      } else if (uint64(reg) + 1 == r.first) {
         r.first = reg;
         grown = true;
      }
   }
   if (!grown) {
      if (list.count < ZARN_EMIT_MAX_RANGES) {
         list.ranges[list.count++] = { reg, reg };
      } else {
         /* Full: one range over everything, unused registers included. */
         ZarnUsedRange all = { reg, reg };
         // The collapse trades precision for room. If the lowest range of a full list starts at 0
         // and the highest ends at 101, using register 50 leaves the single range 0 to 101.
         for (uint32 i = 0; i < list.count; i++) {
            all.first = std::min(all.first, list.ranges[i].first);
            all.last = std::max(all.last, list.ranges[i].last);
         }
         list.ranges[0] = all;
         list.count = 1;
      }
   }
   // One register can close the gap between two ranges. With 3..3 and 5..5 in the list, using 4
   // grows the first to 3..4, and this call then joins it with 5..5 into 3..5.
   MergeAdjacentRanges(list);
}


ZarnOperand
ConstRangeOperand(ZarnEmitter *builder, uint32 list, uint32 file, uint32 reg)
{
   // Recording the use and building the operand happen together, so a constant register named by
   // an operand from here is also covered by a DCL range in Writer::Registers.
   UseConstRange(builder->ranges[list], reg);
   return ZarnEmitOperand(file, 1, reg);
}


/* Immediates. */

/*
 * Whether the entry can hold every value, appending the missing ones;
 * the selectors name the values' positions. The entry changes only when
 * it takes them all.
 */
bool
TakeValues(ZarnImmediate &entry, const uint32 *values, uint32 n, uint32 capacity,
           bool append, uint32 selectors[4])
{
   // Without append this is a pure lookup and works on the entry directly, sparing the copy made
   // below. The selectors may be partly filled when it returns false, so callers use them only
   // after true.
   if (!append) {
      for (uint32 i = 0; i < n; i++) {
         uint32 at = 0;
         while (at < entry.used && entry.values[at] != values[i]) {
            at++;
         }
         if (at == entry.used) {
            return false;
         }
         selectors[i] = at;
      }
      return true;
   }
   // The values go into a copy first. An entry holding 1, 2, 3 that is asked for 4 and 5 takes 4
   // into the copy, finds no room for 5 and is left unchanged, since the copy is dropped.
   ZarnImmediate trial = entry;
   // With 5 and 7 in the entry, a request for 7 and 9 finds 7 at position 1 and appends 9 at
   // position 2, giving selectors 1 and 2. Equal values in one request share a position, because
   // the second one finds what the first appended.
   for (uint32 i = 0; i < n; i++) {
      uint32 at = 0;
      while (at < trial.used && trial.values[at] != values[i]) {
         at++;
      }
      if (at == trial.used) {
         if (!append || trial.used >= capacity) {
            return false;
         }
         trial.values[trial.used++] = values[i];
      }
      selectors[i] = at;
   }
   entry = trial;
   return true;
}


uint64
ImmKey(uint32 type, uint32 value)
{
   // The type fills the upper word, so equal bits of different types have different keys and a
   // float 0.0 does not meet an integer 0.
   return uint64(type) << 32 | value;
}


uint32
ImmHash(uint64 key)
{
   // The multiplication spreads the key's low bits upwards, so the hash is taken from the upper
   // half of the product. ImmFind then masks it down to the table size.
   key *= 0x9E3779B97F4A7C15ull;
   return uint32(key >> 32);
}


/* The slot of the key: its own, or the empty one where it would go. */
ZarnImmSlot *
ImmFind(ZarnImmIndex &index, uint64 key)
{
   // Before the first value is recorded there are no slots at all. ImmFirstHolding reads this null
   // as a value not held, and ImmIndexValue grows the table before it looks.
   if (index.slotCapacity == 0) {
      return nullptr;
   }
   // The capacity starts at 64 and doubles, so it stays a power of two and this mask replaces a
   // modulo.
   uint32 mask = index.slotCapacity - 1;
   // Linear probing has no other exit than a matching or an empty slot. It ends because
   // ImmIndexValue keeps at least half of the slots empty.
   for (uint32 at = ImmHash(key) & mask;; at = (at + 1) & mask) {
      ZarnImmSlot &slot = index.slots[at];
      // Node numbers start at 1, so a head of 0 marks an empty slot. The key cannot serve as that
      // mark, since 0 could be a key in its own right.
      if (slot.head == 0 || slot.key == key) {
         return &slot;
      }
   }
}


/* Records that the entry holds the value. */
void
ImmIndexValue(ZarnImmIndex &index, uint32 type, uint32 value, uint32 entry)
{
   // Growth comes before the load would pass one half: a table of 64 takes 32 distinct keys, and
   // the next call sees 33 * 2 > 64 and doubles it to 128.
   if ((index.slotCount + 1) * 2 > index.slotCapacity) {
      ZarnImmSlot *old = index.slots;
      uint32 oldCapacity = index.slotCapacity;
      index.slotCapacity = oldCapacity != 0 ? oldCapacity * 2 : 64;
      index.slots = static_cast<ZarnImmSlot *>(
         KVRMemMgr_SafeCalloc(kPool, index.slotCapacity, sizeof(ZarnImmSlot)));
      // Slots are moved with their heads and lengths. The lists themselves need no change, because
      // nodes refer to one another by number and not by address.
      for (uint32 i = 0; i < oldCapacity; i++) {
         if (old[i].head != 0) {
            *ImmFind(index, old[i].key) = old[i];
         }
      }
      KVRMemMgr_Free(kPool, old);
   }
   // The nodes may move when the array grows, which is why slots and nodes keep node numbers where
   // pointers would go stale.
   if (index.nodeCount == index.nodeCapacity) {
      index.nodeCapacity = index.nodeCapacity != 0 ? index.nodeCapacity * 2 : 64;
      index.nodes = static_cast<ZarnImmNode *>(KVRMemMgr_SafeRealloc(
         kPool, index.nodes, uint64(index.nodeCapacity) * sizeof(ZarnImmNode)));
   }
   uint64 key = ImmKey(type, value);
   // The lookup has to follow the growth above: a slot pointer taken earlier would point into the
   // array that was just freed.
   ZarnImmSlot *slot = ImmFind(index, key);
   if (slot->head == 0) {
      *slot = ZarnImmSlot{ key, 0, 0 };
      index.slotCount++;
   }
   // The new node is pushed at the front and stored at nodeCount, while its number is one higher.
   // The first node sits at index 0, is called 1 and links to 0, the end of the list.
   index.nodes[index.nodeCount] = ZarnImmNode{ entry, slot->head };
   slot->head = ++index.nodeCount;
   slot->length++;
}


/* The entry's values from position from on, recorded. */
void
ImmIndexEntry(ZarnEmitter *builder, uint32 entry, uint32 from)
{
   const ZarnImmediate &e = builder->immediates[entry];
   // Starting at from leaves out values that were recorded when they first entered the entry.
   // Recording them again would put the entry on their lists twice and inflate the lengths.
   for (uint32 i = from; i < e.used; i++) {
      ImmIndexValue(builder->immIndex, e.type, e.values[i], entry);
   }
}


/* The open list for the current written mark: entries written since are dropped. */
void
ImmSyncOpen(ZarnEmitter *builder)
{
   ZarnImmIndex &index = builder->immIndex;
   // The open list is brought up to date lazily: the writer only moves immediatesWritten, and the
   // next call here notices the difference. When the marks agree there is nothing to do.
   if (index.openWritten != builder->immediatesWritten) {
      uint32 kept = 0;
      for (uint32 i = 0; i < index.openCount; i++) {
         // An entry below the mark has had its token emitted, so a value appended to it now would
         // not reach the program. Compacting in place keeps the remaining entries in their order.
         if (index.open[i] >= builder->immediatesWritten) {
            index.open[kept++] = index.open[i];
         }
      }
      index.openCount = kept;
      index.openWritten = builder->immediatesWritten;
   }
}


void
ImmOpenAppend(ZarnImmIndex &index, uint32 entry)
{
   if (index.openCount == index.openCapacity) {
      index.openCapacity = index.openCapacity != 0 ? index.openCapacity * 2 : 64;
      index.open = static_cast<uint16 *>(KVRMemMgr_SafeRealloc(
         kPool, index.open, uint64(index.openCapacity) * sizeof(uint16)));
   }
   // Entries are held as 16 bits, which suffices while the immediate table stays at 4096 entries.
   // New entries have rising numbers, so appending keeps the list sorted and a scan meets the
   // lowest first.
   index.open[index.openCount++] = uint16(entry);
}


/*
 * The first entry of the type that holds every value, or
 * ZARN_EMIT_UNSET: only the entries on the shortest of the values' lists
 * can.
 */
uint32
ImmFirstHolding(ZarnEmitter *builder, uint32 type, const uint32 *values, uint32 n,
                uint32 capacity, uint32 selectors[4])
{
   ZarnImmIndex &index = builder->immIndex;
   const ZarnImmSlot *shortest = nullptr;
   for (uint32 i = 0; i < n; i++) {
      const ZarnImmSlot *slot = ImmFind(index, ImmKey(type, values[i]));
      // A value that is on no list is held by no entry of the type, so the search can end before
      // looking at a single entry.
      if (slot == nullptr || slot->head == 0) {
         return ZARN_EMIT_UNSET;
      }
      // An entry with every value must be on the list of each of them, so walking one list is
      // enough and the shortest is cheapest. With lists of 40, 3 and 12 entries, three candidates
      // are tested.
      if (shortest == nullptr || slot->length < shortest->length) {
         shortest = slot;
      }
   }
   uint32 found = ZARN_EMIT_UNSET;
   for (uint32 node = shortest->head; node != 0; node = index.nodes[node - 1].next) {
      uint32 entry = index.nodes[node - 1].entry;
      uint32 trial[4];
      // Lists are not sorted by entry, as an older entry can gain a value late, so the whole list
      // is walked for the lowest match. The first test relies on ZARN_EMIT_UNSET comparing above
      // all entry numbers, and it also spares the value comparison for higher ones.
      if (entry < found &&
          TakeValues(builder->immediates[entry], values, n, capacity, false, trial)) {
         found = entry;
      }
   }
   // The walk filled a scratch array that later candidates may have overwritten. The selectors are
   // therefore worked out once more for the winner.
   if (found != ZARN_EMIT_UNSET) {
      TakeValues(builder->immediates[found], values, n, capacity, false, selectors);
   }
   return found;
}


/*
 * An entry of the type that holds the values already, else one not yet
 * written with room for the missing ones, else a new one; the first such
 * one in each case. Doubles never share: every one gets an entry of its
 * own.
 */
ZarnOperand
Immediate(ZarnEmitter *builder, uint32 type, const uint32 *values, uint32 n,
          uint32 capacity, bool shared)
{
   // At least one value is required, because ImmFirstHolding dereferences the shortest list it
   // found and the swizzle below falls back on selector 0. Four is the size of the selector array.
   VERIFY(n >= 1 && n <= 4);
   uint32 selectors[4] = {};
   uint32 found = ZARN_EMIT_UNSET;
   ZarnImmIndex &index = builder->immIndex;
   if (shared) {
      // This search also covers entries that were already written, since reading them needs no new
      // token. Only adding values is confined to the open ones.
      found = ImmFirstHolding(builder, type, values, n, capacity, selectors);
      ImmSyncOpen(builder);
      for (uint32 i = 0; i < index.openCount && found == ZARN_EMIT_UNSET; i++) {
         uint32 entry = index.open[i];
         ZarnImmediate &e = builder->immediates[entry];
         // The old fill level is kept so that just the values TakeValues appends are entered into
         // the index.
         uint32 before = e.used;
         if (e.type == type && TakeValues(e, values, n, capacity, true, selectors)) {
            found = entry;
            ImmIndexEntry(builder, entry, before);
            // A full entry can take nothing more and leaves the open list. The shift keeps the
            // order, and with it the rule that the first fitting entry is used. The loop then ends
            // because found is set, so the index i is not used on the shifted list.
            if (e.used >= 4) {
               memmove(&index.open[i], &index.open[i + 1],
                       (index.openCount - i - 1) * sizeof *index.open);
               index.openCount--;
            }
         }
      }
   }
   if (found == ZARN_EMIT_UNSET) {
      // The refusal answers with entry 0 and the identity swizzle, in keeping with the other
      // tables. Values that an existing entry can hold do not get here, so a full table still
      // serves them.
      if (builder->immediateCount >= ZARN_EMIT_MAX_IMMEDIATES) {
         ZarnEmitRefuse(builder, "a 4097th immediate");
         return ZarnEmitOperand(ZARN_FILE_IMM, 1, 0);
      }
      found = builder->immediateCount++;
      ZarnImmediate &e = builder->immediates[found];
      // Clearing the entry matters beyond its fill level: the writer emits four words whatever
      // used says, and the unfilled ones come out as 0.
      e = ZarnImmediate{ {}, 0, type };
      if (shared) {
         TakeValues(e, values, n, capacity, true, selectors);
      } else {
         /* The words of doubles stand in order, equal ones too. */
         memcpy(e.values, values, n * sizeof *values);
         e.used = n;
         for (uint32 i = 0; i < n; i++) {
            selectors[i] = i;
         }
      }
      ImmIndexEntry(builder, found, 0);
      ImmSyncOpen(builder);
      // An entry that starts out with four values has no room to offer, so it does not enter the
      // open list.
      if (e.used < 4) {
         ImmOpenAppend(index, found);
      }
   }
   ZarnOperand op = ZarnEmitOperand(ZARN_FILE_IMM, 1, found);
   // Two bits per component pick the position of the value, and components beyond n repeat the
   // first. Selectors 1 and 3 with n = 2 give 1, 3, 1, 1, which is 0x5D; a single selector 2 gives
   // 0xAA.
   uint32 swizzle = 0;
   for (uint32 c = 0; c < 4; c++) {
      swizzle |= selectors[c < n ? c : 0] << (2 * c);
   }
   op.swizzle = uint8(swizzle);
   return op;
}


/* Samplers, resources, views. */

ZarnOperand
Binding(ZarnBindingTable &table, uint32 capacity, uint32 file, uint32 reg,
        uint32 word, uint32 stride)
{
   // The first declaration of a register settles its word and stride. A repeated call gets the
   // stored operand back and its own word and stride are not looked at.
   for (uint32 i = 0; i < table.count; i++) {
      if (table.entries[i].operand.index0 == reg) {
         return table.entries[i].operand;
      }
   }
   if (table.count >= capacity) {
      return table.entries[0].operand;
   }
   ZarnBindingEntry &e = table.entries[table.count++];
   e.operand = ZarnEmitOperand(file, 1, reg);
   e.word = word;
   e.stride = stride;
   return e.operand;
}


uint32
ResourceWord(uint32 dimension, uint32 rx, uint32 ry, uint32 rz, uint32 rw, uint32 samples)
{
   // Fields are masked before shifting so that an oversized argument cannot spill into its
   // neighbour. Dimension 3, four return types of 5 and 4 samples pack to 0x08555503.
   return (dimension & 0xFFu) | (rx & 0xFu) << 8 | (ry & 0xFu) << 12 |
          (rz & 0xFu) << 16 | (rw & 0x1Fu) << 20 | (samples & 0x1Fu) << 25;
}


// Raw and structured resources have no typed return, so the four return fields, at the same shifts
// as in ResourceWord, carry the mixed type.
constexpr uint32 kMixedResource =
   (ZARN_RETURN_MIXED << 8) | (ZARN_RETURN_MIXED << 12) | (ZARN_RETURN_MIXED << 16) |
   (ZARN_RETURN_MIXED << 20);


ZarnOperand
View(ZarnEmitter *builder, uint32 reg, uint32 word, uint32 stride)
{
   return Binding(builder->views, ZARN_EMIT_MAX_VIEWS, ZARN_FILE_UAV, reg, word, stride);
}


ZarnOperand
TGSM(ZarnEmitter *builder, uint32 reg, bool raw, uint32 sizeOrStride, uint32 count)
{
   if (reg >= ZARN_EMIT_MAX_TGSM) {
      ZarnEmitRefuse(builder, "a shared-memory register above 8191");
      return ZarnEmitOperand(ZARN_FILE_THREAD_GROUP_SHARED_MEMORY, 1, 0);
   }
   // Bit 0 marks the register as declared, bit 1 as raw, and the number starts at bit 2: register
   // 5 gives 23 when raw and 21 when structured. The table is indexed by register, so a second
   // declaration replaces the first.
   builder->tgsm[reg] = { 1u | (raw ? 2u : 0u) | (reg & 0xFFFFu) << 2, sizeOrStride, count };
   return ZarnEmitOperand(ZARN_FILE_THREAD_GROUP_SHARED_MEMORY, 1, reg);
}


/* State references and guest constants. */

ZarnOperand
StateRefOperand(ZarnEmitter *builder, uint32 kind, uint32 item, uint32 index)
{
   StateRefEntry entry = { kind, item, index };
   // The state-reference table decides the slot. Passing that slot through
   // ZarnEmit_ConstScratchOperand also puts it into the scratch constant ranges, so the writer
   // declares it.
   uint32 slot = StateRef_Add(&builder->stateRefs, &entry);
   return ZarnEmit_ConstScratchOperand(builder, slot);
}


ZarnOperand
GuestConst(ZarnEmitter *builder, uint32 bank, uint32 reg)
{
   // Guest constants are recorded twice: in the state references, and in the used ranges through
   // the operand constructor. The banks are 0 for float, 1 for bool and 2 for int, and another
   // number is a producer's fault.
   switch (bank) {
   case 0:
      StateRef_NoteFloatConst(&builder->stateRefs, reg);
      return ZarnEmit_ConstOperand(builder, reg);
   case 1:
      StateRef_NoteBoolConst(&builder->stateRefs, reg);
      return ZarnEmit_ConstBoolOperand(builder, reg);
   case 2:
      StateRef_NoteIntConst(&builder->stateRefs, reg);
      return ZarnEmit_ConstIntOperand(builder, reg);
   default:
      NOT_REACHED();
   }
}


/* The declaration writer. */

class Writer {
public:
   // The writer borrows the builder for one pass and owns nothing. Its tokens are appended to
   // builder->declarations.
   explicit Writer(ZarnEmitter *builder) : b_(builder), out_(&builder->declarations) {}

   /*
    * One DCL: word 0 with its length, file, mask and the given bits, the
    * range, then the words that follow.
    */
   void Dcl(uint32 file, uint32 mask, uint32 first, uint32 last, uint32 bits,
            std::initializer_list<uint32> more = {})
   {
      DclList(file, mask, first, last, bits, more, nullptr, 0);
   }

   /* A DCL whose list follows its fixed words; the length counts both. */
   void DclList(uint32 file, uint32 mask, uint32 first, uint32 last, uint32 bits,
                std::initializer_list<uint32> fixed, const uint32 *list, uint32 n)
   {
      // The length counts word 0 and the range word, then what follows. The field has 7 bits, so a
      // list must be bounded where it is declared: one fixed word and 124 list words make 127, the
      // most that fits.
      uint32 length = 2 + uint32(fixed.size()) + n;
      ZarnEmitAppend(out_, { ZARN_TOKEN_DCL | (length & 0x7Fu) << ZARN_DCL_LENGTH_SHIFT |
                             file << ZARN_DCL_FILE_SHIFT |
                             (mask & 0xFu) << ZARN_DCL_MASK_SHIFT | bits,
                             ZARN_DCL_RANGE(first, last) });
      ZarnEmitAppendWords(out_, fixed.begin(), uint32(fixed.size()));
      ZarnEmitAppendWords(out_, list, n);
   }

   /* IN-like declarations with a semantic word, and an extra word when asked. */
   void Entries(uint32 file, const ZarnIOTable &table, bool extra, uint32 bits = 0)
   {
      for (uint32 i = 0; i < table.count; i++) {
         const ZarnIOEntry &e = table.entries[i];
         uint32 semantic = ZARN_DCL_SEMANTIC_WORD(e.semantic, e.semanticIndex, 0);
         // With the extra word the attribute comes before the semantic and the DCL is four words
         // long. Without it the length is three.
         if (extra) {
            Dcl(file, e.mask, e.reg, e.reg, bits | ZARN_DCL_EXTRA | ZARN_DCL_SEMANTIC,
                { e.attribute, semantic });
         } else {
            Dcl(file, e.mask, e.reg, e.reg, bits | ZARN_DCL_SEMANTIC, { semantic });
         }
      }
   }

   void Property(uint32 id, std::initializer_list<uint32> values)
   {
      ZarnEmitAppendProperty(out_, id, values);
   }

   void PropertyIfSet(uint32 id, uint32 value, uint32 unset)
   {
      // A setter that passes the unset value cannot be told from one that was not called, and both
      // leave the property out of the program.
      if (value != unset) {
         Property(id, { value });
      }
   }

   void Special(uint32 file, uint32 mask)
   {
      // The mask doubles as the used mark. The range is 0 to 0, as such a file is a single
      // register.
      if (mask != 0) {
         Dcl(file, mask, 0, 0, 0);
      }
   }

   void Stage();
   void Interfaces();
   void Outputs();
   void Registers();
   void Immediates();
   void Bindings();
   void Specials();
   void IndexRanges();

private:
   ZarnEmitter *b_;
   ZarnTokenBuffer *out_;
};


void
Writer::Stage()
{
   const ZarnProperties &p = b_->properties;
   const ZarnSpecials &s = b_->specials;
   // Each stage writes its own inputs and properties, and what a producer recorded for another
   // stage in these tables is not written. Outputs, constants, bindings and index ranges come from
   // the methods that run after this one.
   switch (b_->programType) {
   case ZARN_PROGRAM_VERTEX:
      Entries(ZARN_FILE_IN, b_->inputs, false);
      break;
   case ZARN_PROGRAM_PIXEL:
      // Pixel inputs do not go through Entries, because the interpolation mode differs from entry
      // to entry and has to be merged into word 0.
      for (uint32 i = 0; i < b_->inputs.count; i++) {
         const ZarnIOEntry &e = b_->inputs.entries[i];
         Dcl(ZARN_FILE_IN, e.mask, e.reg, e.reg,
             ZARN_DCL_SEMANTIC | (e.interpolation & 0xFu) << ZARN_DCL_INTERP_SHIFT,
             { ZARN_DCL_SEMANTIC_WORD(e.semantic, e.semanticIndex, 0) });
      }
      PropertyIfSet(ZARN_PROPERTY_FS_COORD_PIXEL_CENTER, p.pixelCenter, 0);
      PropertyIfSet(ZARN_PROPERTY_FS_KIND, p.fsKind, 0);
      break;
   case ZARN_PROGRAM_GEOMETRY:
      Entries(ZARN_FILE_IN, b_->inputs, true);
      PropertyIfSet(ZARN_PROPERTY_GS_INPUT_PRIMITIVE, p.gsInputPrimitive, ZARN_EMIT_UNSET);
      // Streams are handled one by one, with the stream number as the second value of the
      // property. A stream whose primitive is still 3 was not set and gets no token.
      for (uint32 stream = 0; stream < 4; stream++) {
         if (p.gsOutputPrimitive[stream] != kUnsetProperties.gsOutputPrimitive[stream]) {
            Property(ZARN_PROPERTY_GS_OUTPUT_PRIMITIVE, { p.gsOutputPrimitive[stream], stream });
         }
      }
      PropertyIfSet(ZARN_PROPERTY_GS_MAX_OUTPUT_VERTICES, p.gsMaxOutputVertices,
                    ZARN_EMIT_UNSET);
      PropertyIfSet(ZARN_PROPERTY_GS_INSTANCE_COUNT, p.gsInstanceCount, ZARN_EMIT_UNSET);
      break;
   case ZARN_PROGRAM_HULL:
      Entries(ZARN_FILE_IN, b_->inputs, true);
      Entries(ZARN_FILE_INPUT_CONTROL_POINT, b_->inputControlPoints, true);
      Entries(ZARN_FILE_OUTPUT_CONTROL_POINT, b_->outputControlPoints, true);
      // In a hull program the patch constants are declared by register and mask alone, without the
      // semantic word that a domain program may add.
      for (uint32 i = 0; i < b_->patchConstants.count; i++) {
         const ZarnIOEntry &e = b_->patchConstants.entries[i];
         Dcl(ZARN_FILE_INPUT_PATCH_CONSTANT, e.mask, e.reg, e.reg, 0);
      }
      PropertyIfSet(ZARN_PROPERTY_INPUT_CONTROL_POINT_COUNT, p.inputControlPointCount,
                    ZARN_EMIT_UNSET);
      PropertyIfSet(ZARN_PROPERTY_OUTPUT_CONTROL_POINT_COUNT, p.outputControlPointCount,
                    ZARN_EMIT_UNSET);
      PropertyIfSet(ZARN_PROPERTY_TESS_DOMAIN, p.tessDomain, kUnsetProperties.tessDomain);
      PropertyIfSet(ZARN_PROPERTY_TESS_PARTITIONING, p.tessPartitioning,
                    kUnsetProperties.tessPartitioning);
      PropertyIfSet(ZARN_PROPERTY_TESS_OUTPUT_PRIMITIVE, p.tessOutputPrimitive,
                    kUnsetProperties.tessOutputPrimitive);
      // The factor travels as its bit pattern: 64.0f is written as 0x42800000. A factor of 0
      // counts as not set.
      if (p.maxTessFactor != 0.0f) {
         Property(ZARN_PROPERTY_HS_MAX_TESS_FACTOR, { std::bit_cast<uint32>(p.maxTessFactor) });
      }
      PropertyIfSet(ZARN_PROPERTY_HS_FORK_INSTANCE_COUNT, p.forkInstanceCount, ZARN_EMIT_UNSET);
      PropertyIfSet(ZARN_PROPERTY_HS_JOIN_INSTANCE_COUNT, p.joinInstanceCount, ZARN_EMIT_UNSET);
      break;
   case ZARN_PROGRAM_DOMAIN:
      Entries(ZARN_FILE_INPUT_CONTROL_POINT, b_->inputControlPoints, true);
      for (uint32 i = 0; i < b_->patchConstants.count; i++) {
         const ZarnIOEntry &e = b_->patchConstants.entries[i];
         // Semantics from ZARN_SEMANTIC_PATCH_CONSTANT upwards, which includes those from
         // ZarnEmit_DeclarePatchConstantRegister, get a bare DCL. Lower ones carry their semantic
         // word.
         if (e.semantic >= ZARN_SEMANTIC_PATCH_CONSTANT) {
            Dcl(ZARN_FILE_INPUT_PATCH_CONSTANT, e.mask, e.reg, e.reg, 0);
         } else {
            Dcl(ZARN_FILE_INPUT_PATCH_CONSTANT, e.mask, e.reg, e.reg, ZARN_DCL_SEMANTIC,
                { ZARN_DCL_SEMANTIC_WORD(e.semantic, e.semanticIndex, 0) });
         }
      }
      Special(ZARN_FILE_INPUT_DOMAIN_POINT, s.domainPoint);
      PropertyIfSet(ZARN_PROPERTY_INPUT_CONTROL_POINT_COUNT, p.inputControlPointCount,
                    ZARN_EMIT_UNSET);
      PropertyIfSet(ZARN_PROPERTY_TESS_DOMAIN, p.tessDomain, kUnsetProperties.tessDomain);
      break;
   case ZARN_PROGRAM_COMPUTE:
      Special(ZARN_FILE_INPUT_THREAD_ID, s.threadId);
      Special(ZARN_FILE_INPUT_THREAD_GROUP_ID, s.threadGroupId);
      Special(ZARN_FILE_INPUT_THREAD_ID_IN_GROUP, s.threadIdInGroup);
      Special(ZARN_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED,
              s.threadIdInGroupFlattened ? kAllComponents : 0);
      // The table is indexed by register and has no count, so the full range is walked and bit 0
      // tells the declared ones. Bit 1 then selects between the raw form with a size and the
      // structured form with stride and count.
      for (uint32 reg = 0; reg < ZARN_EMIT_MAX_TGSM; reg++) {
         const ZarnTGSMEntry &t = b_->tgsm[reg];
         if ((t.word & 1) == 0) {
            continue;
         }
         if ((t.word & 2) != 0) {
            Dcl(ZARN_FILE_THREAD_GROUP_SHARED_MEMORY, kAllComponents, reg, reg, 0,
                { ZARN_TGSM_RAW, t.sizeOrStride });
         } else {
            Dcl(ZARN_FILE_THREAD_GROUP_SHARED_MEMORY, kAllComponents, reg, reg, 0,
                { ZARN_TGSM_STRUCTURED, t.sizeOrStride, t.count });
         }
      }
      break;
   default:
      NOT_REACHED();
   }
}


void
Writer::Interfaces()
{
   // Function bodies come first, then the tables that list them, then the interfaces that list
   // tables, so a number is declared before the list that refers to it. With all three counts at 0
   // nothing is written.
   for (uint32 i = 0; i < b_->functionBodyCount; i++) {
      uint32 body = b_->functionBodies[i];
      Dcl(ZARN_FILE_FUNCTION_BODY, kAllComponents, body, body, 0);
   }
   for (uint32 i = 0; i < b_->functionTableCount; i++) {
      const ZarnFunctionTable &t = b_->functionTables[i];
      DclList(ZARN_FILE_FUNCTION_TABLE, kAllComponents, t.number, t.number, 0, { t.bodyCount },
              t.bodies, t.bodyCount);
   }
   for (uint32 i = 0; i < b_->interfaceCount; i++) {
      const ZarnInterface &f = b_->interfaces[i];
      DclList(ZARN_FILE_INTERFACE, kAllComponents, f.number, f.number, 0,
              { f.dynamicIndexing, f.firstSize, f.tableCount, f.secondSize },
              f.tables, f.tableCount);
   }
}


void
Writer::Outputs()
{
   // The stream reaches the semantic word in geometry programs only. Elsewhere the field is
   // written as 0, whatever the entry holds.
   bool geometry = b_->programType == ZARN_PROGRAM_GEOMETRY;
   for (uint32 i = 0; i < b_->outputs.count; i++) {
      const ZarnIOEntry &e = b_->outputs.entries[i];
      Dcl(ZARN_FILE_OUT, e.mask, e.reg, e.reg, ZARN_DCL_SEMANTIC,
          { ZARN_DCL_SEMANTIC_WORD(e.semantic, e.semanticIndex, geometry ? e.stream : 0) });
   }
}


void
Writer::Registers()
{
   // DCL ranges are inclusive, so a count of 5 is written as 0 to 4. The test also keeps the
   // subtraction from wrapping when no temporary was allocated.
   if (b_->tempCount != 0) {
      Dcl(ZARN_FILE_TEMP, kAllComponents, 0, b_->tempCount - 1, 0);
   }
   Special(ZARN_FILE_CYCLE_COUNTER, b_->specials.cycleCounter);

   // The files stand in the order of the range lists: the loop below pairs them by position, so a
   // new ZARN_RANGES_ value needs its file at the matching place here.
   static constexpr uint32 kRangeFiles[ZARN_RANGES_COUNT] = {
      ZARN_FILE_CONST, ZARN_FILE_CONSTSCRATCH, ZARN_FILE_CONSTINT, ZARN_FILE_CONSTBOOL,
   };
   for (uint32 l = 0; l < ZARN_RANGES_COUNT; l++) {
      const ZarnUsedRangeList &list = b_->ranges[l];
      for (uint32 i = 0; i < list.count; i++) {
         Dcl(kRangeFiles[l], kAllComponents, list.ranges[i].first, list.ranges[i].last, 0);
      }
   }
   for (uint32 slot = 0; slot < ZARN_EMIT_MAX_CB_SLOTS; slot++) {
      const ZarnSizedEntry &cb = b_->constantBuffers[slot];
      if (cb.declared) {
         // The range gives the elements of the buffer and the extra word names the slot: a buffer
         // of size 16 in slot 2 is declared as 0 to 15 followed by 2.
         Dcl(ZARN_FILE_CB, kAllComponents, 0, cb.size - 1, ZARN_DCL_EXTRA, { slot });
      }
   }
   // Entries at or above indexableTempEnd are not cleared by the reset, so the loop must stop
   // there. Gaps below it were filled with undeclared entries.
   for (uint32 array = 0; array < b_->indexableTempEnd; array++) {
      const ZarnSizedEntry &x = b_->indexableTemps[array];
      if (x.declared) {
         Dcl(ZARN_FILE_TEMPX, x.mask, 0, x.size - 1, ZARN_DCL_EXTRA, { array });
      }
   }
}


void
Writer::Immediates()
{
   // Writing resumes at the mark left by the previous section, so an immediate is emitted once for
   // the whole program although later sections may still refer to it.
   for (uint32 i = b_->immediatesWritten; i < b_->immediateCount; i++) {
      const ZarnImmediate &e = b_->immediates[i];
      // The length of 5 counts the token and four values. Shorter entries are padded by the zeros
      // they were created with.
      ZarnEmitAppend(out_, { ZARN_TOKEN_IMM | 5u << 3 | e.type << 18 });
      ZarnEmitAppendWords(out_, e.values, 4);
   }
   // Moving the mark closes the entries just written: ImmSyncOpen drops them from the open list
   // before another value could be appended. The constant buffer has no such mark, and its count
   // is zeroed by the reset instead.
   b_->immediatesWritten = b_->immediateCount;
   if (b_->icbCount != 0) {
      // The length counts the token too, so 8 words of data give a length of 9.
      ZarnEmitAppend(out_, { ZARN_TOKEN_IMM | (b_->icbCount + 1) << 3 | ZARN_IMM_ARRAY32 << 18 });
      ZarnEmitAppendWords(out_, b_->icb, b_->icbCount);
   }
}


void
Writer::Bindings()
{
   for (uint32 i = 0; i < b_->samplers.count; i++) {
      const ZarnBindingEntry &e = b_->samplers.entries[i];
      // For a sampler the stored word is the mode, and it shows up as one bit: a nonzero mode
      // makes it a comparison sampler. No further word follows.
      Dcl(ZARN_FILE_SAMP, kAllComponents, e.operand.index0, e.operand.index0,
          e.word != 0 ? ZARN_DCL_COMPARISON : 0);
   }
   for (uint32 i = 0; i < b_->resources.count; i++) {
      const ZarnBindingEntry &e = b_->resources.entries[i];
      Dcl(ZARN_FILE_RES, kAllComponents, e.operand.index0, e.operand.index0, 0,
          { e.word, e.stride });
   }
   for (uint32 i = 0; i < b_->views.count; i++) {
      const ZarnBindingEntry &e = b_->views.entries[i];
      Dcl(ZARN_FILE_UAV, kAllComponents, e.operand.index0, e.operand.index0, 0,
          { e.word, e.stride });
   }
}


void
Writer::Specials()
{
   const ZarnSpecials &s = b_->specials;
   // The depth row takes its file from the field itself, since three different depth files share
   // that field. While the field is 0 the row counts as unused and its file is not looked at.
   const struct {
      uint32 file;
      bool used;
   } rows[] = {
      { ZARN_FILE_PRIMID, s.primitiveId != 0 },
      { ZARN_FILE_INPUT_COVERAGE_MASK, s.inputCoverageMask != 0 },
      { ZARN_FILE_INPUT_GS_INSTANCE_ID, s.gsInstanceId != 0 },
      { s.depthOutput, s.depthOutput != 0 },
      { ZARN_FILE_OUTPUT_COVERAGE_MASK, s.outputCoverageMask != 0 },
      { ZARN_FILE_OUTPUT_CONTROL_POINT_ID, s.outputControlPointId != 0 },
      { ZARN_FILE_INPUT_FORK_INSTANCE_ID, s.forkInstanceId != 0 },
      { ZARN_FILE_INPUT_JOIN_INSTANCE_ID, s.joinInstanceId != 0 },
   };
   for (const auto &row : rows) {
      if (row.used) {
         Dcl(row.file, kAllComponents, 0, 0, 0);
      }
   }
}


void
Writer::IndexRanges()
{
   // Index ranges go out as properties and not as DCL tokens, in the order they were added.
   for (uint32 i = 0; i < b_->indexRangeCount; i++) {
      const ZarnIndexRange &r = b_->indexRanges[i];
      Property(ZARN_PROPERTY_INDEX_RANGE, { r.rangeWord, r.first, r.outer, r.count });
   }
}


void
IndexRange(ZarnEmitter *builder, uint32 rangeWord, uint32 first, uint32 outer, uint32 count)
{
   // Ranges are neither merged nor compared, so a repeated one takes another place in the table.
   if (builder->indexRangeCount >= ZARN_EMIT_MAX_INDEX_RANGES) {
      ZarnEmitRefuse(builder, "a 17th index range");
      return;
   }
   builder->indexRanges[builder->indexRangeCount++] = { rangeWord, first, outer, count };
}

} // namespace


ZarnOperand
ZarnEmitOperand(uint32 file, uint32 indices, uint32 reg)
{
   ZarnOperand op = {};
   // The operand starts with the identity swizzle and the full component mask. Constructors that
   // need something else, such as Immediate and OutputOperand, change the result afterwards.
   op.swizzle = ZARN_SWIZZLE_IDENTITY;
   // The file keeps its low six bits and shares the byte with the index count. With no index the
   // register is dropped and index0 stays 0.
   op.file = uint8((file & 0x3Fu) | ZARN_OPERAND_INDICES(indices));
   op.modifiers = kAllComponents;
   op.index0 = indices > 0 ? reg : 0;
   return op;
}


/*
 * Empties the section's tables. The immediate constant buffer is read
 * only below its count and the indexable-temporary table only below the
 * highest array declared, so only that much of them is cleared.
 */
void
ZarnEmitResetDeclarations(ZarnEmitter *builder)
{
   // Clears the bytes from one member up to, but not including, another, so the calls below depend
   // on the order of the members in ZarnEmitter. A new member placed inside a cleared span is
   // reset with it.
   auto clear = [](void *from, const void *to) {
      memset(from, 0, size_t(static_cast<const uint8 *>(to) - static_cast<uint8 *>(from)));
   };
   clear(&builder->inputs, &builder->icb);
   clear(&builder->icbCount, &builder->indexableTemps);
   // This has to come before the next call, which zeroes indexableTempEnd. In the other order the
   // end would read as 0 and the old arrays would stay declared.
   clear(builder->indexableTemps, &builder->indexableTemps[builder->indexableTempEnd]);
   clear(&builder->indexableTempEnd, &builder->interfaceCount + 1);
   // The defaults are set after the clearing because most of them are not 0. Zeroed fields would
   // look like values from a setter and be written.
   builder->properties = kUnsetProperties;
}


void
ZarnEmitFreeImmediateIndex(ZarnEmitter *builder)
{
   ZarnImmIndex &index = builder->immIndex;
   KVRMemMgr_Free(kPool, index.slots);
   KVRMemMgr_Free(kPool, index.nodes);
   KVRMemMgr_Free(kPool, index.open);
   // Resetting the whole index also zeroes the capacities and counts, so that a later immediate
   // starts with fresh arrays. Entries still in the immediate table are no longer found by value
   // after this.
   index = ZarnImmIndex{};
}


void
ZarnEmitWriteDeclarations(ZarnEmitter *builder)
{
   // Emits the tables in a fixed order but does not empty them. Without ZarnEmitResetDeclarations
   // in between, a second call would repeat the declarations, apart from the numbered immediates,
   // which have their own mark.
   Writer w(builder);
   w.Stage();
   w.Interfaces();
   w.Outputs();
   w.Registers();
   w.Immediates();
   w.Bindings();
   w.Specials();
   w.IndexRanges();
}


/* Inputs. */

ZarnOperand
ZarnEmit_GetInput(ZarnEmitter *builder, uint32 semantic, uint32 index,
                  uint32 interpolation, uint32 mask)
{
   ZarnIOTable &inputs = builder->inputs;
   // A semantic pair that was seen before keeps its register and its first interpolation mode, and
   // the call merely widens the mask.
   ZarnIOEntry *entry = FindSemantic(inputs, semantic, index);
   if (entry == nullptr) {
      // Checked before the entry is added: nextFree can stand at 32 with few inputs in the table,
      // once an input was declared at register 31 explicitly.
      if (inputs.nextFree > ZARN_EMIT_MAX_INPUT_REGISTER) {
         ZarnEmitRefuse(builder, "an input register above 31");
         return InputOperand(nullptr, inputs);
      }
      entry = AddEntry(builder, inputs, ZARN_EMIT_MAX_INPUTS, "a 33rd input",
                       { semantic, index, inputs.nextFree, 0, interpolation, 0, 0 });
      if (entry == nullptr) {
         return InputOperand(nullptr, inputs);
      }
      // The register is consumed only after the entry has been added, so a refused input leaves
      // the numbering as it was.
      inputs.nextFree++;
   }
   entry->mask |= mask & kAllComponents;
   return InputOperand(entry, inputs);
}


ZarnOperand
ZarnEmit_DeclareInputAt(ZarnEmitter *builder, uint32 semantic, uint32 index,
                        uint32 reg, uint32 interpolation, uint32 mask)
{
   ZarnIOTable &inputs = builder->inputs;
   // The requested register and interpolation count just for the first declaration of a semantic
   // pair. A later call with another register is answered with the original one, so callers should
   // use the returned operand.
   ZarnIOEntry *entry = FindSemantic(inputs, semantic, index);
   if (entry == nullptr) {
      if (reg > ZARN_EMIT_MAX_INPUT_REGISTER) {
         ZarnEmitRefuse(builder, "an input register above 31");
         return InputOperand(nullptr, inputs);
      }
      entry = AddEntry(builder, inputs, ZARN_EMIT_MAX_INPUTS, "a 33rd input",
                       { semantic, index, reg, 0, interpolation, 0, 0 });
      if (entry == nullptr) {
         return InputOperand(nullptr, inputs);
      }
      inputs.nextFree = std::max(inputs.nextFree, reg + 1);
   }
   entry->mask |= mask & kAllComponents;
   return InputOperand(entry, inputs);
}


ZarnOperand
ZarnEmit_DeclareInputRegister(ZarnEmitter *builder, uint32 reg, uint32 semantic,
                              uint32 index, uint32 mask)
{
   // Goes by register where ZarnEmit_DeclareInputAt goes by semantic pair, and declares with an
   // attribute of 0.
   return InputRegister(builder, reg, semantic, index, mask, 0);
}


ZarnOperand
ZarnEmit_DeclareInputRegisterEx(ZarnEmitter *builder, uint32 reg, uint32 semantic,
                                uint32 index, uint32 mask, uint32 attribute)
{
   // The attribute is cut to its low eight bits here, while ZarnEmit_DeclareInputRegisterMode
   // passes its own on whole.
   return InputRegister(builder, reg, semantic, index, mask, attribute & 0xFFu);
}


ZarnOperand
ZarnEmit_DeclareInputRegisterMode(ZarnEmitter *builder, uint32 attribute, uint32 reg,
                                  uint32 semantic, uint32 index, uint32 mask)
{
   // Unpacked builders keep one entry per register, which is what InputRegister does. The code
   // below is for packed ones, where several inputs share a register.
   if (!builder->packed) {
      return InputRegister(builder, reg, semantic, index, mask, attribute);
   }
   ZarnIOTable &inputs = builder->inputs;
   if (reg > ZARN_EMIT_MAX_INPUT_REGISTER) {
      ZarnEmitRefuse(builder, "an input register above 31");
      return InputOperand(nullptr, inputs);
   }
   // Packed inputs may share a register only with disjoint masks. On register 2, 0x3 and then 0xC
   // give two entries, while 0x6 after 0x3 is refused. A repeated declaration overlaps itself and
   // is refused as well.
   if (FindOverlap(inputs, reg, mask) != nullptr) {
      ZarnEmitRefuse(builder, "packed inputs that overlap");
      return InputOperand(nullptr, inputs);
   }
   ZarnIOEntry *entry = AddEntry(builder, inputs, ZARN_EMIT_MAX_INPUTS, "a 33rd input",
                                 { semantic, index, reg, attribute,
                                   0, uint8(mask & kAllComponents), 0 });
   if (entry != nullptr) {
      inputs.nextFree = std::max(inputs.nextFree, reg + 1);
   }
   return InputOperand(entry, inputs);
}


ZarnOperand
ZarnEmit_DeclareInputControlPoint(ZarnEmitter *builder, uint32 attribute, uint32 reg,
                                  uint32 mask)
{
   ZarnIOTable &points = builder->inputControlPoints;
   if (reg >= ZARN_EMIT_MAX_CONTROL_POINTS) {
      ZarnEmitRefuse(builder, "a control-point register above 127");
      return ControlPointOperand(ZARN_FILE_INPUT_CONTROL_POINT, nullptr, points);
   }
   // Unpacked, one entry stands for the whole register and gathers the masks of its uses. Packed,
   // a request that shares no component with the entries on that register gets an entry of its
   // own.
   ZarnIOEntry *entry = builder->packed ? FindOverlap(points, reg, mask) :
                                          FindRegister(points, reg);
   if (entry == nullptr) {
      // Control points have no semantic of their own, so the register number serves as the index
      // of a generic one. The entry's mask starts at 0 and is filled just below.
      entry = AddEntry(builder, points, ZARN_EMIT_MAX_CONTROL_POINTS, "a 129th control point",
                       { ZARN_SEMANTIC_GENERIC, reg, reg, attribute, 0, 0, 0 });
   }
   if (entry != nullptr) {
      entry->mask |= mask & kAllComponents;
   }
   return ControlPointOperand(ZARN_FILE_INPUT_CONTROL_POINT, entry, points);
}


ZarnOperand
ZarnEmit_DeclareOutputControlPoint(ZarnEmitter *builder, uint32 attribute, uint32 reg,
                                   uint32 mask)
{
   ZarnIOTable &points = builder->outputControlPoints;
   if (reg >= ZARN_EMIT_MAX_CONTROL_POINTS) {
      ZarnEmitRefuse(builder, "a control-point register above 127");
      return ControlPointOperand(ZARN_FILE_OUTPUT_CONTROL_POINT, nullptr, points);
   }
   ZarnIOEntry *entry = FindOverlap(points, reg, mask);
   if (entry == nullptr) {
      entry = AddEntry(builder, points, ZARN_EMIT_MAX_CONTROL_POINTS, "a 129th control point",
                       { ZARN_SEMANTIC_GENERIC, reg, reg, attribute, 0,
                         uint8(mask & kAllComponents), 0 });
   }
   return ControlPointOperand(ZARN_FILE_OUTPUT_CONTROL_POINT, entry, points);
}


ZarnOperand
ZarnEmit_DeclarePatchConstant(ZarnEmitter *builder, uint32 reg, uint32 semantic,
                              uint32 index, uint32 mask)
{
   ZarnIOTable &constants = builder->patchConstants;
   ZarnIOEntry *entry = nullptr;
   // Overlap is refused whether or not the builder is packed. Disjoint parts of one register stand
   // as separate entries, each with its own semantic, and nothing is merged.
   if (FindOverlap(constants, reg, mask) != nullptr) {
      ZarnEmitRefuse(builder, "patch constants that overlap");
   } else {
      entry = AddEntry(builder, constants, ZARN_EMIT_MAX_CONTROL_POINTS,
                       "a 129th patch constant",
                       { semantic, index, reg, 0, 0, uint8(mask & kAllComponents), 0 });
   }
   return ControlPointOperand(ZARN_FILE_INPUT_PATCH_CONSTANT, entry, constants);
}


ZarnOperand
ZarnEmit_DeclarePatchConstantRegister(ZarnEmitter *builder, uint32 reg, uint32 mask)
{
   // The semantic given here is the one at which the domain writer stops adding a semantic word,
   // so the constant is declared by register and mask alone.
   return ZarnEmit_DeclarePatchConstant(builder, reg, ZARN_SEMANTIC_PATCH_CONSTANT, 0, mask);
}


/* Outputs. */

ZarnOperand
ZarnEmit_GetOutput(ZarnEmitter *builder, uint32 semantic, uint32 index, uint32 mask)
{
   ZarnIOTable &outputs = builder->outputs;
   // The lookup ignores streams, so it answers with the earliest entry of the pair. New outputs
   // take the next register after those handed out or declared so far.
   ZarnIOEntry *entry = FindSemantic(outputs, semantic, index);
   if (entry == nullptr) {
      entry = AddEntry(builder, outputs, ZARN_EMIT_MAX_OUTPUTS, "a 129th output",
                       { semantic, index, outputs.nextFree, 0, 0, 0, 0 });
      if (entry == nullptr) {
         return OutputOperand(nullptr, outputs, mask);
      }
      outputs.nextFree++;
   }
   // The entry gathers the components of all uses for the DCL, while the operand returned carries
   // just those of this call as its write mask.
   entry->mask |= mask & kAllComponents;
   return OutputOperand(entry, outputs, mask);
}


ZarnOperand
ZarnEmit_DeclareOutputRegisterEx(ZarnEmitter *builder, uint32 semantic, uint32 index,
                                 uint32 reg, uint32 mask, uint32 stream)
{
   ZarnIOTable &outputs = builder->outputs;
   if (reg > ZARN_EMIT_MAX_INPUT_REGISTER) {
      ZarnEmitRefuse(builder, "an output register above 31");
      return OutputOperand(nullptr, outputs, kAllComponents);
   }
   bool hull = builder->programType == ZARN_PROGRAM_HULL;
   ZarnIOEntry *entry = nullptr;
   for (uint32 i = 0; i < outputs.count && entry == nullptr; i++) {
      ZarnIOEntry &e = outputs.entries[i];
      // Streams are kept apart: the same semantic on two streams gives two entries, and each
      // stream is matched against its own.
      if (e.stream != stream) {
         continue;
      }
      // What counts as the same output depends on the program. A packed hull program refuses
      // shared components and otherwise adds a new entry, an unpacked one matches register and
      // semantic, and other programs match semantic and index, whatever register is asked for.
      if (hull && builder->packed) {
         if (e.reg == reg && (e.mask & mask) != 0) {
            ZarnEmitRefuse(builder, "packed outputs that overlap");
            return OutputOperand(nullptr, outputs, kAllComponents);
         }
      } else if (hull ? e.reg == reg && e.semantic == semantic :
                        e.semantic == semantic && e.semanticIndex == index) {
         entry = &e;
      }
   }
   if (entry == nullptr) {
      entry = AddEntry(builder, outputs, ZARN_EMIT_MAX_OUTPUTS, "a 129th output",
                       { semantic, index, reg, 0, 0, 0, uint8(stream) });
      if (entry == nullptr) {
         return OutputOperand(nullptr, outputs, kAllComponents);
      }
      // ZarnEmit_GetOutput draws its registers from nextFree, so it has to stay above those placed
      // here.
      outputs.nextFree = std::max(outputs.nextFree, reg + 1);
   }
   entry->mask |= mask & kAllComponents;
   // The mask widens the declaration, but the operand is returned with all four components, unlike
   // the one from ZarnEmit_GetOutput.
   return OutputOperand(entry, outputs, kAllComponents);
}


ZarnOperand
ZarnEmit_DeclareOutputRegister(ZarnEmitter *builder, uint32 semantic, uint32 index,
                               uint32 reg, uint32 mask)
{
   return ZarnEmit_DeclareOutputRegisterEx(builder, semantic, index, reg, mask, 0);
}


ZarnOperand
ZarnEmit_SpecialOutputOperand(ZarnEmitter *builder, uint32 file)
{
   switch (file) {
   case ZARN_FILE_OUTPUT_COVERAGE_MASK:
      builder->specials.outputCoverageMask = 1;
      break;
   case ZARN_FILE_OUTDEPTH:
   case ZARN_FILE_OUTPUT_DEPTH_GREATER_EQUAL:
   case ZARN_FILE_OUTPUT_DEPTH_LESS_EQUAL:
      // The field holds the file itself, because the writer must know which of the three depth
      // files to declare. A later call with another depth file replaces it.
      builder->specials.depthOutput = file;
      break;
   default:
      NOT_REACHED();
   }
   ZarnOperand op = ZarnEmitOperand(file, 0, 0);
   // These outputs are scalar, so the write mask names the first component alone.
   op.modifiers = 1;
   return op;
}


uint32
ZarnEmit_GetOutputCount(const ZarnEmitter *builder)
{
   return builder->outputs.count;
}


Bool
ZarnEmit_GetOutputSemantics(const ZarnEmitter *builder, ZarnSemanticRecord *records,
                            int32 n)
{
   if (n < 1) {
      return FALSE;
   }
   // The caller's array needs room for the smaller of n and the output count. The number of
   // records filled is not returned.
   uint32 limit = std::min(uint32(n), builder->outputs.count);
   bool position = false;
   uint32 written = 0;
   for (uint32 i = 0; i < limit; i++) {
      const ZarnIOEntry &e = builder->outputs.entries[i];
      // Position is held back and added after the loop, so it ends up last: outputs A, position, B
      // with n = 3 come out as A, B, position. With n = 2 they come out as A, position.
      if (e.semantic == ZARN_SEMANTIC_POSITION) {
         position = true;
      } else {
         records[written++] = { uint8(e.semantic), uint8(e.semanticIndex), e.mask };
      }
   }
   if (position) {
      // The place is free because the position entry used none in the loop. Its index is given as
      // 0 and its mask as full, whatever the entry holds.
      records[written] = { ZARN_SEMANTIC_POSITION, 0, kAllComponents };
   }
   // False does not mean that nothing was written: without a position among the first n outputs
   // the other records are still filled in.
   return position;
}


/* Special registers. */

ZarnOperand
ZarnEmit_PrimitiveIdOperand(ZarnEmitter *builder)
{
   // The 1 is a plain flag. Writer::Specials declares the file with the full mask once the flag is
   // nonzero, so repeated calls change nothing. The instance and control-point identifiers below
   // work the same way.
   return SpecialOperand(ZARN_FILE_PRIMID, builder->specials.primitiveId, 1);
}


ZarnOperand
ZarnEmit_InputCoverageMaskOperand(ZarnEmitter *builder)
{
   return SpecialOperand(ZARN_FILE_INPUT_COVERAGE_MASK, builder->specials.inputCoverageMask, 1);
}


ZarnOperand
ZarnEmit_GSInstanceIdOperand(ZarnEmitter *builder)
{
   return SpecialOperand(ZARN_FILE_INPUT_GS_INSTANCE_ID, builder->specials.gsInstanceId, 1);
}


ZarnOperand
ZarnEmit_OutputControlPointIdOperand(ZarnEmitter *builder)
{
   return SpecialOperand(ZARN_FILE_OUTPUT_CONTROL_POINT_ID,
                         builder->specials.outputControlPointId, 1);
}


ZarnOperand
ZarnEmit_ForkInstanceIdOperand(ZarnEmitter *builder)
{
   return SpecialOperand(ZARN_FILE_INPUT_FORK_INSTANCE_ID, builder->specials.forkInstanceId, 1);
}


ZarnOperand
ZarnEmit_JoinInstanceIdOperand(ZarnEmitter *builder)
{
   return SpecialOperand(ZARN_FILE_INPUT_JOIN_INSTANCE_ID, builder->specials.joinInstanceId, 1);
}


ZarnOperand
ZarnEmit_ThreadIdInGroupFlattenedOperand(ZarnEmitter *builder)
{
   // Unlike the other flags this one is read by the compute case of Writer::Stage, which turns it
   // into a full mask.
   return SpecialOperand(ZARN_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED,
                         builder->specials.threadIdInGroupFlattened, 1);
}


ZarnOperand
ZarnEmit_DomainPointOperand(ZarnEmitter *builder, uint32 mask)
{
   // For this file the stored value is the component mask that goes into the DCL, not a flag.
   return SpecialOperand(ZARN_FILE_INPUT_DOMAIN_POINT, builder->specials.domainPoint,
                         uint8(mask & kAllComponents));
}


ZarnOperand
ZarnEmit_CycleCounterOperand(ZarnEmitter *builder, uint32 mask)
{
   return SpecialOperand(ZARN_FILE_CYCLE_COUNTER, builder->specials.cycleCounter,
                         uint8(mask & kAllComponents));
}


ZarnOperand
ZarnEmit_ThreadIdOperand(ZarnEmitter *builder, uint32 mask)
{
   return SpecialOperand(ZARN_FILE_INPUT_THREAD_ID, builder->specials.threadId,
                         uint8(mask & kAllComponents));
}


ZarnOperand
ZarnEmit_ThreadGroupIdOperand(ZarnEmitter *builder, uint32 mask)
{
   return SpecialOperand(ZARN_FILE_INPUT_THREAD_GROUP_ID, builder->specials.threadGroupId,
                         uint8(mask & kAllComponents));
}


ZarnOperand
ZarnEmit_ThreadIdInGroupOperand(ZarnEmitter *builder, uint32 mask)
{
   return SpecialOperand(ZARN_FILE_INPUT_THREAD_ID_IN_GROUP, builder->specials.threadIdInGroup,
                         uint8(mask & kAllComponents));
}


/* Constants. */

ZarnOperand
ZarnEmit_ConstOperand(ZarnEmitter *builder, uint32 reg)
{
   return ConstRangeOperand(builder, ZARN_RANGES_CONST, ZARN_FILE_CONST, reg);
}


ZarnOperand
ZarnEmit_ConstScratchOperand(ZarnEmitter *builder, uint32 slot)
{
   return ConstRangeOperand(builder, ZARN_RANGES_CONSTSCRATCH, ZARN_FILE_CONSTSCRATCH, slot);
}


ZarnOperand
ZarnEmit_ConstIntOperand(ZarnEmitter *builder, uint32 reg)
{
   return ConstRangeOperand(builder, ZARN_RANGES_CONSTINT, ZARN_FILE_CONSTINT, reg);
}


ZarnOperand
ZarnEmit_ConstBoolOperand(ZarnEmitter *builder, uint32 reg)
{
   return ConstRangeOperand(builder, ZARN_RANGES_CONSTBOOL, ZARN_FILE_CONSTBOOL, reg);
}


void
ZarnEmit_DeclareConstantBuffer(ZarnEmitter *builder, uint32 slot, uint32 size)
{
   if (slot >= ZARN_EMIT_MAX_CB_SLOTS) {
      ZarnEmitRefuse(builder, "a constant-buffer slot above 14");
      return;
   }
   // The slot is the table index, so declaring it again replaces the size. The middle field is the
   // mask, which constant buffers do not use.
   builder->constantBuffers[slot] = { size, 0, 1 };
}


void
ZarnEmit_DeclareIndexableTemp(ZarnEmitter *builder, uint32 array, uint32 size, uint32 mask)
{
   if (array >= ZARN_EMIT_MAX_TEMPX) {
      ZarnEmitRefuse(builder, "an indexable-temporary array above 4095");
      return;
   }
   /* The table is read up to its end: the arrays skipped are undeclared. */
   if (array >= builder->indexableTempEnd) {
      // Entries at or above the old end have not been cleared and may hold anything. With the end
      // at 2, declaring array 5 empties 2, 3 and 4 and moves the end to 6; array 5 itself is
      // filled below.
      std::fill(builder->indexableTemps + builder->indexableTempEnd,
                builder->indexableTemps + array, ZarnSizedEntry{});
      builder->indexableTempEnd = array + 1;
   }
   builder->indexableTemps[array] = { size, uint8(mask & kAllComponents), 1 };
}


void
ZarnEmit_SetImmediateConstantBuffer(ZarnEmitter *builder, const uint32 *words, uint32 count)
{
   // The buffer is made of vectors of four words, so a count of 6 is refused. A refused call
   // leaves the earlier contents in place.
   if (count > ZARN_EMIT_MAX_ICB_WORDS || count % 4 != 0) {
      ZarnEmitRefuse(builder, "an immediate constant buffer above 4096 words or of a partial vector");
      return;
   }
   // With a count of 0 the pointer is not touched, so the caller may pass none. The buffer then
   // counts as absent and no token is written for it.
   if (count > 0) {
      memcpy(builder->icb, words, count * sizeof *words);
   }
   builder->icbCount = count;
}


/* Immediates. */

ZarnOperand
ZarnEmit_ImmFloat(ZarnEmitter *builder, const float *values, uint32 n)
{
   // Floats are stored and compared as bit patterns, so 0.0f and -0.0f take separate values. The
   // loop stops at 4 to stay inside words, and a larger n then fails the check in Immediate.
   uint32 words[4] = {};
   for (uint32 i = 0; i < n && i < 4; i++) {
      words[i] = std::bit_cast<uint32>(values[i]);
   }
   return Immediate(builder, ZARN_IMM_FLT32, words, n, 4, true);
}


ZarnOperand
ZarnEmit_ImmInt(ZarnEmitter *builder, const uint32 *values, uint32 n)
{
   return Immediate(builder, ZARN_IMM_INT32, values, n, 4, true);
}


ZarnOperand
ZarnEmit_ImmBool(ZarnEmitter *builder, uint32 value)
{
   // Only the low byte decides, so 0x100 counts as false. Other values become 1, and with a
   // capacity of one value at most two boolean entries arise.
   uint32 word = (value & 0xFFu) != 0 ? 1 : 0;
   return Immediate(builder, ZARN_IMM_BOOL, &word, 1, 1, true);
}


ZarnOperand
ZarnEmit_ImmDouble(ZarnEmitter *builder, double a, double b)
{
   uint64 x = std::bit_cast<uint64>(a);
   uint64 y = std::bit_cast<uint64>(b);
   // The low word of each double comes first: 1.0 and 2.0 give 0, 0x3FF00000, 0, 0x40000000. Four
   // words fill the entry, and the selectors 0 to 3 make the identity swizzle 0xE4.
   uint32 words[4] = { uint32(x), uint32(x >> 32), uint32(y), uint32(y >> 32) };
   return Immediate(builder, ZARN_IMM_DOUBLE, words, 4, 4, false);
}


/* Temporaries. */

uint32
ZarnEmit_AllocTemps(ZarnEmitter *builder, uint32 n)
{
   auto taken = [builder](uint32 reg) {
      return (builder->tempMap[reg / 32] >> (reg % 32) & 1) != 0;
   };
   uint32 run = 0;
   // First fit for n consecutive registers. With 0 and 2 taken and n = 3, the run starts again
   // after 2 and is complete at 5, so first is 5 + 1 - 3 = 3.
   for (uint32 reg = 0; reg < ZARN_EMIT_MAX_TEMPS && n > 0; reg++) {
      // A full word is skipped whole. The step is 31 because the loop adds the last one, and the
      // run is reset since no free stretch crosses a full word.
      if (reg % 32 == 0 && builder->tempMap[reg / 32] == 0xFFFFFFFFu) {
         run = 0;
         reg += 31;
         continue;
      }
      run = taken(reg) ? 0 : run + 1;
      if (run == n) {
         uint32 first = reg + 1 - n;
         for (uint32 r = first; r <= reg; r++) {
            builder->tempMap[r / 32] |= 1u << (r % 32);
         }
         // tempCount is the high water and not the number of live registers: the DCL must span the
         // highest register used, even after it was freed.
         builder->tempCount = std::max(builder->tempCount, reg + 1);
         return first;
      }
   }
   /*
    * No run of n free registers: hand out fresh ones above the high water.
    * Those of them that still lie inside the map are marked, or a later
    * first fit would hand them out a second time while they are live.
    */
   uint32 first = builder->tempCount;
   // The room left is computed by subtraction, so a huge n cannot wrap a sum. From 16380, four
   // registers still fit up to 16383 and a fifth is refused. A request for 0 gets past this and
   // reserves nothing.
   if (n > ZARN_EMIT_MAX_TEMP_INDEX + 1 - first) {
      ZarnEmitRefuse(builder, "a temporary above 16383");
      return 0;
   }
   builder->tempCount += n;
   for (uint32 r = first; r < builder->tempCount && r < ZARN_EMIT_MAX_TEMPS; r++) {
      builder->tempMap[r / 32] |= 1u << (r % 32);
   }
   return first;
}


void
ZarnEmit_FreeTemp(ZarnEmitter *builder, ZarnOperand operand)
{
   // An index with the top bit set cannot be a temporary's number and points to a fault in the
   // producer, so it ends the process.
   VERIFY(int32(operand.index0) >= 0);
   uint32 reg = operand.index0;
   if (reg < ZARN_EMIT_MAX_TEMPS) {
      // Freeing works on one register, so a run from ZarnEmit_AllocTemps has to be given back
      // register by register. Those beyond the map are simply not reused, and tempCount stays
      // where it is.
      builder->tempMap[reg / 32] &= ~(1u << (reg % 32));
   }
}


/* Samplers, resources, views. */

ZarnOperand
ZarnEmit_DeclareSampler(ZarnEmitter *builder, uint32 reg, uint32 mode)
{
   return Binding(builder->samplers, ZARN_EMIT_MAX_SAMPLERS, ZARN_FILE_SAMP, reg, mode, 0);
}


ZarnOperand
ZarnEmit_GetSampler(ZarnEmitter *builder, uint32 reg)
{
   // Declares the sampler with mode 0 if the register is new. A mode given to it earlier survives,
   // since Binding returns the stored entry.
   return ZarnEmit_DeclareSampler(builder, reg, 0);
}


ZarnOperand
ZarnEmit_DeclareResource(ZarnEmitter *builder, uint32 reg, uint32 dimension,
                         uint32 returnX, uint32 returnY, uint32 returnZ,
                         uint32 returnW, uint32 samples)
{
   return Binding(builder->resources, ZARN_EMIT_MAX_RESOURCES, ZARN_FILE_RES, reg,
                  ResourceWord(dimension, returnX, returnY, returnZ, returnW, samples), 0);
}


ZarnOperand
ZarnEmit_DeclareStructuredResource(ZarnEmitter *builder, uint32 reg, uint32 stride)
{
   // The stride goes out as the second word after the range. Typed and raw resources write 0
   // there, so the DCL has the same length in the three cases.
   return Binding(builder->resources, ZARN_EMIT_MAX_RESOURCES, ZARN_FILE_RES, reg,
                  kMixedResource | ZARN_RES_STRUCTURED, stride);
}


ZarnOperand
ZarnEmit_DeclareRawResource(ZarnEmitter *builder, uint32 reg)
{
   return Binding(builder->resources, ZARN_EMIT_MAX_RESOURCES, ZARN_FILE_RES, reg,
                  kMixedResource | ZARN_RES_RAW, 0);
}


ZarnOperand
ZarnEmit_DeclareTypedUAV(ZarnEmitter *builder, uint32 reg, uint32 dimension,
                         uint32 returnType, Bool globallyCoherent)
{
   // The kind, the coherence flag and, for typed views, dimension and return type share one word.
   // The three kinds also share one table, so a register keeps the kind it was first declared
   // with.
   return View(builder, reg,
               ZARN_UAV_TYPED | (dimension & 0xFFu) << ZARN_UAV_DIM_SHIFT |
               (returnType & 0xFu) << ZARN_UAV_RETURN_SHIFT |
               (globallyCoherent ? ZARN_UAV_GLOBALLY_COHERENT : 0), 0);
}


ZarnOperand
ZarnEmit_DeclareRawUAV(ZarnEmitter *builder, uint32 reg, Bool globallyCoherent)
{
   return View(builder, reg,
               ZARN_UAV_RAW | (globallyCoherent ? ZARN_UAV_GLOBALLY_COHERENT : 0), 0);
}


ZarnOperand
ZarnEmit_DeclareStructuredUAV(ZarnEmitter *builder, uint32 reg, uint32 stride,
                              Bool globallyCoherent, Bool secondFlag)
{
   return View(builder, reg,
               ZARN_UAV_STRUCTURED | (globallyCoherent ? ZARN_UAV_GLOBALLY_COHERENT : 0) |
               (secondFlag ? ZARN_UAV_SECOND_FLAG : 0), stride);
}


/* Thread-group shared memory and interfaces. */

ZarnOperand
ZarnEmit_DeclareRawTGSM(ZarnEmitter *builder, uint32 reg, uint32 size)
{
   // A raw register has a size and no element count, and the writer leaves the count out of its
   // DCL.
   return TGSM(builder, reg, true, size, 0);
}


ZarnOperand
ZarnEmit_DeclareStructuredTGSM(ZarnEmitter *builder, uint32 reg, uint32 stride,
                               uint32 count)
{
   return TGSM(builder, reg, false, stride, count);
}


void
ZarnEmit_DeclareFunctionBody(ZarnEmitter *builder, uint32 body)
{
   // Bodies are not compared, so declaring the same one twice writes two DCLs.
   if (builder->functionBodyCount >= ZARN_EMIT_MAX_BODIES) {
      ZarnEmitRefuse(builder, "a 257th function body");
      return;
   }
   builder->functionBodies[builder->functionBodyCount++] = body;
}


void
ZarnEmit_DeclareFunctionTable(ZarnEmitter *builder, uint32 table, uint32 n,
                              const uint32 *bodies)
{
   /* The DCL's 7-bit length holds n + 3. */
   if (builder->functionTableCount >= ZARN_EMIT_MAX_TABLES || n > 124) {
      ZarnEmitRefuse(builder, "a 257th function table or one of more than 124 bodies");
      return;
   }
   ZarnFunctionTable &t = builder->functionTables[builder->functionTableCount++];
   t.number = table;
   t.bodyCount = n;
   // The list is copied, so the caller's array need not outlive the call. The limit on n tested
   // above bounds this copy as well as the DCL's length.
   memcpy(t.bodies, bodies, n * sizeof *bodies);
}


void
ZarnEmit_DeclareInterface(ZarnEmitter *builder, uint32 dynamicIndexing, uint32 interface,
                          uint32 firstSize, uint32 tableCount, uint32 secondSize,
                          const uint32 *tables)
{
   /* The DCL's 7-bit length holds tableCount + 6. */
   if (builder->interfaceCount >= ZARN_EMIT_MAX_INTERFACES || tableCount > 121) {
      ZarnEmitRefuse(builder, "a 254th interface or one of more than 121 tables");
      return;
   }
   ZarnInterface &f = builder->interfaces[builder->interfaceCount++];
   f.dynamicIndexing = dynamicIndexing;
   f.number = interface;
   f.firstSize = firstSize;
   // The narrowing loses nothing, as more than 121 tables were refused above.
   f.tableCount = uint16(tableCount);
   f.secondSize = uint16(secondSize);
   memcpy(f.tables, tables, tableCount * sizeof *tables);
}


/* Properties. */

void
ZarnEmit_SetGSInputPrimitive(ZarnEmitter *builder, uint32 primitive)
{
   builder->properties.gsInputPrimitive = primitive;
}


void
ZarnEmit_SetGSOutputPrimitive(ZarnEmitter *builder, uint32 primitive, uint32 stream)
{
   // The stream is an index into an array of four, so the check has to come before the store.
   if (stream > 3) {
      ZarnEmitRefuse(builder, "a geometry output stream above 3");
      return;
   }
   builder->properties.gsOutputPrimitive[stream] = primitive;
}


void
ZarnEmit_SetGSMaxOutputVertices(ZarnEmitter *builder, uint32 count)
{
   builder->properties.gsMaxOutputVertices = count;
}


void
ZarnEmit_SetPixelCenter(ZarnEmitter *builder, uint32 center)
{
   // A center of 0 is the default and is not written, so setting 0 after another value withdraws
   // the property.
   builder->properties.pixelCenter = center;
}


void
ZarnEmit_SetFSKind(ZarnEmitter *builder, uint32 kind)
{
   builder->properties.fsKind = kind;
}


void
ZarnEmit_SetInputControlPointCount(ZarnEmitter *builder, uint32 count)
{
   builder->properties.inputControlPointCount = count;
}


void
ZarnEmit_SetOutputControlPointCount(ZarnEmitter *builder, uint32 count)
{
   builder->properties.outputControlPointCount = count;
}


void
ZarnEmit_SetTessDomain(ZarnEmitter *builder, uint32 domain)
{
   // The unset marks of the tessellation properties are 3 for the domain and 4 for partitioning
   // and output primitive. Passing such a number has the effect of not setting the property.
   builder->properties.tessDomain = domain;
}


void
ZarnEmit_SetTessPartitioning(ZarnEmitter *builder, uint32 partitioning)
{
   builder->properties.tessPartitioning = partitioning;
}


void
ZarnEmit_SetTessOutputPrimitive(ZarnEmitter *builder, uint32 primitive)
{
   builder->properties.tessOutputPrimitive = primitive;
}


void
ZarnEmit_SetMaxTessFactor(ZarnEmitter *builder, float factor)
{
   builder->properties.maxTessFactor = factor;
}


void
ZarnEmit_SetForkInstanceCount(ZarnEmitter *builder, uint32 count)
{
   builder->properties.forkInstanceCount = count;
}


void
ZarnEmit_SetJoinInstanceCount(ZarnEmitter *builder, uint32 count)
{
   builder->properties.joinInstanceCount = count;
}


void
ZarnEmit_SetGSInstanceCount(ZarnEmitter *builder, uint32 count)
{
   builder->properties.gsInstanceCount = count;
}


void
ZarnEmit_AddIndexRange(ZarnEmitter *builder, uint32 file, uint32 mask, uint32 first,
                       uint32 count)
{
   // The file keeps its low 27 bits and the mask is placed by its own shift. The writer emits four
   // values in either form, with the outer one as 0 here.
   IndexRange(builder, (file & 0x7FFFFFFu) | (mask & 0xFu) << ZARN_INDEX_RANGE_MASK_SHIFT,
              first, 0, count);
}


void
ZarnEmit_AddIndexRangeEx(ZarnEmitter *builder, uint32 file, uint32 mask, uint32 first,
                         uint32 outer, uint32 count)
{
   // The flag tells the reader of the word that outer is meant, so an outer index of 0 stays
   // distinct from a range that has none.
   IndexRange(builder,
              (file & 0x7FFFFFFu) | (mask & 0xFu) << ZARN_INDEX_RANGE_MASK_SHIFT |
              ZARN_INDEX_RANGE_OUTER, first, outer, count);
}


void
ZarnEmit_EnablePackedRegisters(ZarnEmitter *builder)
{
   // The flag is consulted when a register is declared, so it should be set before the first
   // declaration. Entries that were already merged by register are not split afterwards.
   builder->packed = 1;
}


/* State references and guest constants. */

ZarnOperand
ZarnEmit_StateRefDerived(ZarnEmitter *builder, uint32 item)
{
   // A derived item has no second coordinate, so the index is 0. The combiner, matrix and light
   // forms below use it for the stage, row or light.
   return StateRefOperand(builder, DERIVED, item, 0);
}


ZarnOperand
ZarnEmit_StateRefCombiner(ZarnEmitter *builder, uint32 item, uint32 stage)
{
   return StateRefOperand(builder, COMBINER, item, stage);
}


ZarnOperand
ZarnEmit_StateRefMatrix(ZarnEmitter *builder, uint32 item, uint32 row)
{
   return StateRefOperand(builder, MATRIX, item, row);
}


ZarnOperand
ZarnEmit_StateRefLight(ZarnEmitter *builder, uint32 item, uint32 light)
{
   return StateRefOperand(builder, LIGHT, item, light);
}


ZarnOperand
ZarnEmit_VSConstOperand(ZarnEmitter *builder, uint32 bank, uint32 reg)
{
   return GuestConst(builder, bank, reg);
}


ZarnOperand
ZarnEmit_PSConstOperand(ZarnEmitter *builder, uint32 bank, uint32 reg)
{
   return GuestConst(builder, bank, reg);
}


void
ZarnEmit_MarkVSConstRange(ZarnEmitter *builder, uint32 reg, uint32 n)
{
   uint32 i = 0;
   // The body runs before the test, so n = 0 still marks reg. With reg = 8 and n = 3, registers 8,
   // 9 and 10 are noted and, in an empty list, grow into the one range 8 to 10. The operands are
   // not needed and are dropped.
   do {
      GuestConst(builder, 0, reg + i);
   } while (++i < n);
}


void
ZarnEmit_DefineFloatConst(ZarnEmitter *builder, uint32 reg, const float value[4])
{
   // Defining a value does not mark the register as used. It enters the declared ranges once an
   // operand for it is built.
   StateRef_DefineFloatConst(&builder->stateRefs, reg, value);
}
