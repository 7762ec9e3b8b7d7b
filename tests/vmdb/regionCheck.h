/*
 * regionCheck.h --
 *
 *    Walks a formatted region and checks its invariants: blocks tile the
 *    region, prevSize matches, the free list is doubly linked and holds
 *    exactly the free blocks, and no two free blocks are neighbours.
 *    Returns an empty string when all hold, else what failed.
 */

#ifndef REGIONCHECK_H
#define REGIONCHECK_H

#include <string.h>

#include <set>
#include <string>

#include "memPool.h"

namespace regioncheck {

inline uint64
Word(const void *region, uint64 off)
{
   uint64 v;
   memcpy(&v, static_cast<const uint8 *>(region) + off, sizeof v);
   return v;
}

struct Block {
   uint64 off, size, prevSize, nextFree, prevFree;
   bool Free() const { return nextFree != 0 || prevFree != 0; }
};

inline Block
BlockAt(const void *region, uint64 off)
{
   return Block{off, Word(region, off), Word(region, off + 8),
                Word(region, off + 16), Word(region, off + 24)};
}

inline std::string
Check(const void *region, uint64 *freeBytes = nullptr)
{
   uint64 total = Word(region, 0);
   std::set<uint64> freeBlocks;
   uint64 off = MEMREGION_HEADER_SIZE;
   uint64 prevSize = 0;
   bool prevFree = false;
   uint64 freeSum = 0;

   while (off < total) {
      Block b = BlockAt(region, off);
      if (b.size < MEMREGION_BLOCK_HEADER_SIZE || b.size > total - off) {
         return "bad size at " + std::to_string(off);
      }
      if (b.prevSize != prevSize) {
         return "bad prevSize at " + std::to_string(off);
      }
      if (b.Free()) {
         if (prevFree) {
            return "unmerged free neighbours at " + std::to_string(off);
         }
         freeBlocks.insert(off);
         freeSum += b.size - MEMREGION_BLOCK_HEADER_SIZE;
      }
      prevFree = b.Free();
      prevSize = b.size;
      off += b.size;
   }
   if (off != total) {
      return "blocks do not tile the region";
   }

   uint64 prev = MEMREGION_NONE;
   size_t seen = 0;
   for (uint64 f = Word(region, 8); f != MEMREGION_NONE;
        f = BlockAt(region, f).nextFree) {
      if (!freeBlocks.count(f) || ++seen > freeBlocks.size()) {
         return "free list names a non-free block or loops";
      }
      if (BlockAt(region, f).prevFree != prev) {
         return "bad prevFree at " + std::to_string(f);
      }
      prev = f;
   }
   if (seen != freeBlocks.size()) {
      return "free list misses a free block";
   }
   if (freeBytes != nullptr) {
      *freeBytes = freeSum;
   }
   return "";
}

} // namespace regioncheck

#endif /* REGIONCHECK_H */
