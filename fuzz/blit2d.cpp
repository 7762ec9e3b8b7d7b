/*
 * The 2D blit with outside parameters (sizes, pitches, depth, flags,
 * approach) and an outside dirty-tile map that need not match the image.
 * The buffers are exactly as large as the sizes given, so any access
 * beyond them is a finding; a whole unrotated copy that succeeds must
 * leave the destination rows equal to the source rows.
 *
 * Input: a 40-byte parameter block, then the map's bits and the source
 * bytes.
 */

#include <string.h>

#include <vector>

#include "blit2d.h"
#include "fuzzUtil.h"

struct Params {
   int32 dstPitch, dstSize, srcPitch, srcSize;
   uint32 bpp;
   int32 width, height;
   uint32 flags, approach;
   uint16 mapW, mapH;
};

/* Keeps the buffers small: sizes and pitches wrap into a bounded range. */
static int32
Bounded(int32 v, int32 limit)
{
   return v < 0 ? -(int32)((uint32)-(int64)v % (uint32)limit)
                : v % limit;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   Params p;
   FuzzPadded padded(data, size, sizeof p);
   data = padded.Data();
   size = padded.Size();
   memcpy(&p, data, sizeof p);
   data += sizeof p;
   size -= sizeof p;

   static const uint32 depths[] = {8, 16, 24, 32};
   uint32 bpp = (p.bpp & 0x80) != 0 ? p.bpp % 64 : depths[p.bpp % 4];
   int32 width = Bounded(p.width, 300);
   int32 height = Bounded(p.height, 300);
   int32 dstPitch = Bounded(p.dstPitch, 1400);
   int32 srcPitch = Bounded(p.srcPitch, 1400);
   int32 dstSize = Bounded(p.dstSize, 1 << 18);
   int32 srcSize = Bounded(p.srcSize, 1 << 18);
   uint32 flags = p.flags & 0x1F;
   uint32 approach = p.approach % 20;

   /* The buffers end exactly where the sizes say (at least one byte). */
   std::vector<uint8_t> dst(dstSize > 0 ? dstSize : 1, 0xA5);
   std::vector<uint8_t> src(srcSize > 0 ? srcSize : 1, 0);
   for (size_t i = 0; i < src.size() && i < size; i++) {
      src[i] = data[i];
   }

   DirtyTileMap *map = NULL;
   uint32 tileSize = (p.approach >> 8) % 70;
   if ((p.flags & 0x100) != 0 && tileSize != 0) {
      map = DirtyTiles_Create(p.mapW % 600, p.mapH % 600, tileSize);
      if (map != NULL) {
         for (uint32 i = 0; i < map->size; i++) {
            map->bits[i] = i < size ? data[size - 1 - i] : 0xFF;
         }
      }
   }

   Bool ok = Blit_Blit2D(dst.data(), dstPitch, dstSize, src.data(), srcPitch,
                         srcSize, bpp, width, height, map, flags, approach);
   if (ok && map == NULL && flags == BLIT_FLAG_COPY) {
      size_t rowBytes = (size_t)width * (bpp / 8);
      for (int32 y = 0; y < height; y++) {
         FUZZ_CHECK(memcmp(dst.data() + (size_t)y * dstPitch,
                           src.data() + (size_t)y * srcPitch, rowBytes) == 0);
      }
   }
   DirtyTiles_Destroy(map);

   /* The planar copy on the same buffers. */
   int32 pitches[3] = {srcPitch, srcPitch / 2, srcPitch / 2};
   Blit_YUV420(dst.data(), dstPitch, dstSize, src.data(), pitches, srcSize,
               width, height);
   return 0;
}
