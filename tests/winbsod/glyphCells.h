/*
 * glyphCells.h --
 *
 *    Character cells of the stop-screen font for tests: the detector knows
 *    the font only by the CRC-32 of each 13-byte cell, so cells are forged.
 *    CRC-32 is affine over GF(2): the last four bytes' effect on the CRC
 *    is a fixed invertible linear map, so nine chosen bytes and four
 *    solved ones give a cell any wanted CRC.
 */

#ifndef GLYPH_CELLS_H
#define GLYPH_CELLS_H

#include <string.h>

#include <array>
#include <utility>

#include <zlib.h>

#include "vm_basic_types.h"

using GlyphCell = std::array<uint8, 13>;

inline uint32
GlyphCellCrc(const GlyphCell &cell)
{
   return (uint32)crc32(0, cell.data(), (uInt)cell.size());
}


/* A cell with the CRC-32 want; seed picks its first nine bytes. The blank cell for a space. */
inline GlyphCell
GlyphCell_Forge(uint32 want, uint8 seed)
{
   GlyphCell cell{};
   const GlyphCell zero{};
   if (want == GlyphCellCrc(zero)) {
      return cell;
   }
   for (uint32 k = 0; k < 9; k++) {
      cell[k] = (uint8)(seed * 31 + k * 17 + 1);
   }
   auto effect = [&zero](uint32 x) {
      GlyphCell c{};
      memcpy(&c[9], &x, 4);
      return GlyphCellCrc(c) ^ GlyphCellCrc(zero);
   };
   /* Gauss-Jordan: comb[b] is the tail whose effect is bit b alone. */
   std::array<uint32, 32> val, comb;
   for (uint32 i = 0; i < 32; i++) {
      val[i] = effect(1u << i);
      comb[i] = 1u << i;
   }
   for (uint32 b = 0; b < 32; b++) {
      uint32 p = b;
      while ((val[p] & (1u << b)) == 0) {
         p++;
      }
      std::swap(val[p], val[b]);
      std::swap(comb[p], comb[b]);
      for (uint32 r = 0; r < 32; r++) {
         if (r != b && (val[r] & (1u << b)) != 0) {
            val[r] ^= val[b];
            comb[r] ^= comb[b];
         }
      }
   }
   uint32 target = want ^ GlyphCellCrc(cell);
   uint32 x = 0;
   for (uint32 b = 0; b < 32; b++) {
      if ((target & (1u << b)) != 0) {
         x ^= comb[b];
      }
   }
   memcpy(&cell[9], &x, 4);
   return cell;
}

#endif /* GLYPH_CELLS_H */
