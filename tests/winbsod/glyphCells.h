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


/* The font's CRC-32 of a character the tests draw, or 0 for one not listed here. */
inline uint32
GlyphCell_FontCrc(char ch)
{
   static const struct { char ch; uint32 crc; } glyphs[] = {
      { ' ', 0x0F744682 }, { 'A', 0xF015B65A }, { 'B', 0x2CC7D047 }, { 'C', 0x126AD603 },
      { 'E', 0x8FB23B7A }, { 'R', 0x5CEB1D7D }, { 'O', 0x4B582513 }, { 'S', 0x72B9BE42 },
      { 'T', 0x333CB6CA }, { 'P', 0x11A6FBFB }, { 'a', 0xF62ECF4A }, { 'e', 0x3FCBF596 },
      { 'x', 0x5B902303 }, { '0', 0x2D0E19B3 }, { '*', 0xCE108DD7 }, { ':', 0xE928C4C4 },
      { '~', 0x17230949 }, { '_', 0xB1EC726F }, { 'U', 0x89095C27 }, { 'p', 0xB00846B5 },
      { 'r', 0xC9F583EE }, { 'o', 0xEFAD4922 }, { 'b', 0xBBBF0360 }, { 'l', 0x405F6925 },
      { 'm', 0xA78389AE }, { 's', 0xB7B8DD02 }, { 'M', 0xC6102346 },
   };
   for (const auto &g : glyphs) {
      if (g.ch == ch) {
         return g.crc;
      }
   }
   return 0;
}

#endif /* GLYPH_CELLS_H */
