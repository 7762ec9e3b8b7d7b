/*
 * Reading bit-coded tile masks over arbitrary bytes and geometries. The
 * input chooses the mask's size and tile, the rectangle (sometimes at the
 * ends of the 32-bit range), the tiles set beforehand and the stream. The
 * reader must answer -1 or a count within the bytes given, leave every
 * tile outside the rectangle and the row padding alone, and, when it
 * succeeds, read back what the writer makes of the tiles it set.
 */

#include <string.h>

#include <vector>

#include "fuzzUtil.h"
#include "kvncBitmask.h"
#include "kvrMemMgr.h"

namespace {

struct Input {
   const uint8_t *data;
   size_t size;
   size_t pos = 0;

   uint8 Byte() { return pos < size ? data[pos++] : 0; }
   uint32 U16() { return (uint32)Byte() << 8 | Byte(); }
   int32 S16() { return (int32)(int16)U16(); }
};


int32
Coordinate(Input &in, uint8 extreme)
{
   switch (extreme & 3) {
   case 1: return -2147483647 - 1;
   case 2: return 2147483647;
   default: return in.S16();
   }
}


bool
TileSet(const KVNCBitmask *m, uint32 tx, uint32 ty)
{
   return (m->bits[(uint64)ty * m->wordsPerRow + tx / 32] >> (tx % 32)) & 1;
}

} // namespace


extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   KVRMemMgrInitPoolData();
   return 0;
}


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static const uint32 tiles[] = {8, 16, 32};
   Input in{data, size};
   uint32 width = in.U16() % 2049;
   uint32 height = in.U16() % 1537;
   uint32 tile = tiles[in.Byte() % 3];
   uint8 extremes = in.Byte();
   int32 x = Coordinate(in, extremes);
   int32 y = Coordinate(in, extremes >> 2);
   int32 w = Coordinate(in, extremes >> 4);
   int32 h = Coordinate(in, extremes >> 6);
   uint8 pattern = in.Byte();

   KVNCBitmask *mask = KVNCBitmask_Create(width, height, tile);
   FUZZ_CHECK(mask != NULL);
   for (uint32 i = 0; i < mask->totalWords; i++) {
      mask->bits[i] = (i * 0x9E3779B9u) ^ (pattern * 0x01010101u);
   }
   /* Keep the row padding clear, as every mask has it. */
   KVNCBitmask *all = KVNCBitmask_Create(width, height, tile);
   KVNCBitmask_SetAll(all);
   KVNCBitmask_And(mask, all);
   KVNCBitmask *before = KVNCBitmask_Clone(mask);
   FUZZ_CHECK(before != NULL);

   const uint8 *stream = data + in.pos;
   uint32 length = (uint32)(size - in.pos);
   int32 read = KVNCBitmask_DeserializeRect(mask, x, y, w, h, stream, length);
   FUZZ_CHECK(read == -1 || (read >= 0 && (uint32)read <= length));

   /* Outside the rectangle and in the padding nothing moved. */
   KVNCBitmask *inside = KVNCBitmask_Create(width, height, tile);
   KVNCBitmask_SetAll(inside);
   KVNCBitmask_ClearOutsideXYWH(inside, x, y, w, h);
   for (uint32 i = 0; i < mask->totalWords; i++) {
      FUZZ_CHECK((mask->bits[i] & ~inside->bits[i]) == (before->bits[i] & ~inside->bits[i]));
      FUZZ_CHECK((mask->bits[i] & ~all->bits[i]) == 0);
   }

   if (read >= 0) {
      std::vector<uint8> buffer(KVNCBitmask_MaxSerialSizeOf(mask));
      uint32 written = KVNCBitmask_SerializeRect(mask, x, y, w, h, buffer.data(),
                                                 (uint32)buffer.size());
      FUZZ_CHECK(written > 0);
      KVNCBitmask *back = KVNCBitmask_CreateLike(mask);
      FUZZ_CHECK(KVNCBitmask_DeserializeRect(back, x, y, w, h, buffer.data(), written) ==
                 (int32)written);
      for (uint32 ty = 0; ty < mask->tilesY; ty++) {
         for (uint32 tx = 0; tx < mask->tilesX; tx++) {
            if (TileSet(inside, tx, ty)) {
               FUZZ_CHECK(TileSet(back, tx, ty) == TileSet(mask, tx, ty));
            }
         }
      }
      KVNCBitmask_Destroy(back);
   }

   KVNCBitmask_Destroy(inside);
   KVNCBitmask_Destroy(before);
   KVNCBitmask_Destroy(all);
   KVNCBitmask_Destroy(mask);
   FUZZ_CHECK(KVRMemMgr_GetPoolActive(KVRMEMPOOL_VNCENCODE) == 0);
   return 0;
}
