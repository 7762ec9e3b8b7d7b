/*
 * The built-in font: its table, glyph drawing with a transparent
 * background, strings and text boxes.
 */

#include <gtest/gtest.h>

#include <string>

#include "sDrawTestUtil.h"
#include "sFont.h"

namespace {

const float white[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
const uint8 boxRows[8] = { 0x00, 0x7E, 0x5A, 0x66, 0x66, 0x5A, 0x7E, 0x00 };

/* The 8 rows at (x, y) as glyph bytes: bit 7 for a white pixel at x. */
std::vector<uint8>
CellRows(TestImage &img, uint32 x, uint32 y)
{
   std::vector<uint8> rows;
   for (uint32 r = 0; r < 8; r++) {
      uint8 bits = 0;
      for (uint32 b = 0; b < 8; b++) {
         if (img.Word(x + b, y + r) == 0xFFFFFFFF) {
            bits |= 0x80 >> b;
         }
      }
      rows.push_back(bits);
   }
   return rows;
}

std::vector<uint8>
GlyphRows(uint32 index)
{
   return std::vector<uint8>(g_sFontGlyphs[index].rows, g_sFontGlyphs[index].rows + 8);
}

} // namespace


TEST(SFont, Table)
{
   EXPECT_EQ(sizeof(SFontGlyph), 16u);
   EXPECT_EQ(sizeof g_sFontGlyphs / sizeof g_sFontGlyphs[0], 96u);
   for (uint32 i = 0; i < SFONT_GLYPH_COUNT; i++) {
      EXPECT_EQ(g_sFontGlyphs[i].atlasRow, i / 11) << i;
      EXPECT_EQ(g_sFontGlyphs[i].atlasColumn, i % 11) << i;
   }
   EXPECT_EQ(GlyphRows(95), std::vector<uint8>(boxRows, boxRows + 8));
   EXPECT_EQ(GlyphRows(0), std::vector<uint8>(8, 0)); /* space */
   const uint8 a[8] = { 0x00, 0x30, 0x48, 0x48, 0x78, 0x48, 0x48, 0x00 };
   EXPECT_EQ(GlyphRows('A' - 32), std::vector<uint8>(a, a + 8));
   const uint8 bar[8] = { 0x00, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x00 };
   EXPECT_EQ(GlyphRows('|' - 32), std::vector<uint8>(bar, bar + 8));
   /* Every printable character but the space sets pixels. */
   for (uint32 i = 1; i < SFONT_GLYPH_COUNT; i++) {
      uint32 bits = 0;
      for (uint8 row : g_sFontGlyphs[i].rows) {
         bits |= row;
      }
      EXPECT_NE(bits, 0u) << "character " << i + 32;
   }
}


TEST(SFont, DrawCharIsTransparent)
{
   TestImage img(SVGA3D_X8R8G8B8, 20, 12);
   const uint32 background = 0x00123456;
   for (uint32 y = 0; y < 12; y++) {
      for (uint32 x = 0; x < 20; x++) {
         img.SetWord(x, y, background);
      }
   }
   SFont_DrawChar(img.Get(), 3, 2, 0, white, 'A');
   /* X8R8G8B8 keeps the top byte at 0: white is 0x00FFFFFF there. */
   TestImage argb(SVGA3D_A8R8G8B8, 20, 12);
   SFont_DrawChar(argb.Get(), 3, 2, 0, white, 'A');
   EXPECT_EQ(CellRows(argb, 3, 2), GlyphRows('A' - 32));
   for (uint32 y = 0; y < 12; y++) {
      for (uint32 x = 0; x < 20; x++) {
         bool set = argb.Word(x, y) != 0;
         EXPECT_EQ(img.Word(x, y), set ? 0x00FFFFFFu : background) << x << "," << y;
      }
   }
}


/* Bytes outside 32 to 127 draw the box of character 127. */
TEST(SFont, BytesOutsideTheTableDrawTheBox)
{
   for (int ch : { 200, 127, 0, 31, 128, 255 }) {
      SCOPED_TRACE(ch);
      TestImage img(SVGA3D_A8R8G8B8, 8, 8);
      SFont_DrawChar(img.Get(), 0, 0, 0, white, (uint8)ch);
      EXPECT_EQ(CellRows(img, 0, 0), std::vector<uint8>(boxRows, boxRows + 8));
   }
}


TEST(SFont, StringsAndTextBoxes)
{
   TestImage img(SVGA3D_A8R8G8B8, 40, 10);
   const float grey[4] = { 0.5f, 0.5f, 0.5f, 1.0f };
   SFont_FillTextBox(img.Get(), 2, 1, 5, grey, 4); /* depth is always 0 */
   for (uint32 y = 0; y < 10; y++) {
      for (uint32 x = 0; x < 40; x++) {
         bool inside = x >= 2 && x < 34 && y >= 1 && y < 9;
         ASSERT_EQ(img.Word(x, y), inside ? 0xFF808080u : 0u) << x << "," << y;
      }
   }
   SFont_DrawString(img.Get(), 2, 1, 0, white, "Hi\xC8!");
   EXPECT_EQ(CellRows(img, 2, 1), GlyphRows('H' - 32));
   EXPECT_EQ(CellRows(img, 10, 1), GlyphRows('i' - 32));
   EXPECT_EQ(CellRows(img, 18, 1), GlyphRows(95));
   EXPECT_EQ(CellRows(img, 26, 1), GlyphRows('!' - 32));
   EXPECT_EQ(img.Word(3, 1), 0xFF808080u); /* the box shows between the pixels */

   TestImage empty(SVGA3D_A8R8G8B8, 8, 8);
   SFont_DrawString(empty.Get(), 0, 0, 0, white, "");
   EXPECT_EQ(CellRows(empty, 0, 0), std::vector<uint8>(8, 0));
}


TEST(SFontDeathTest, UnterminatedString)
{
   TestImage img(SVGA3D_A8R8G8B8, 8, 8);
   std::string longest(SFONT_MAX_STRING - 1, '\x01');
   /* The longest text draws (off the image: only its length matters here). */
   TestImage wide(SVGA3D_A8R8G8B8, 8 * SFONT_MAX_STRING, 8);
   SFont_DrawString(wide.Get(), 0, 0, 0, white, longest.c_str());
   std::vector<char> unterminated(SFONT_MAX_STRING, 'x');
   EXPECT_DEATH(SFont_DrawString(img.Get(), 0, 0, 0, white, unterminated.data()),
                "VERIFY lib/svga/sFont.cpp:[0-9]+\n");
}
