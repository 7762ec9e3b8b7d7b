/*
 * Cursor images: plane sizes, planes from masks and pixels, scaling with
 * its border, drawing and the over operation.
 */

#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "rasterCursor.h"
#include "util.h"

namespace {

// Makes a cursor without image data; a mask cursor gets the 24-bit depth and 32-bit pixels that
// the tests expect of its planes. The caller releases it with RasterCursor_Free.
RasterCursorImage *
NewCursor(uint32 type, uint32 w, uint32 h)
{
   RasterCursorImage *c = (RasterCursorImage *)Util_CallocOrPanic(1, sizeof *c);
   c->type = type;
   c->width = w;
   c->height = h;
   if (type == RASTER_CURSOR_MASK) {
      c->mask.depth = 24;
      c->mask.bitsPerPixel = 32;
   }
   return c;
}

uint32
PixelAt(const uint8 *plane, uint32 w, uint32 x, uint32 y)
{
   // Rows are w * 4 bytes with no padding, so this suits 32-bit planes alone. Copying the bytes
   // avoids reading a byte buffer through a uint32 pointer.
   uint32 v;
   memcpy(&v, plane + (y * w + x) * 4, 4);
   return v;
}

} // namespace

TEST(RasterCursor, ImageSize)
{
   // Rows are padded to 4 bytes: 33 bits take 8 bytes, times 2 rows is 16. 0xFFFFFFFF reports a
   // size that cannot be computed, and the row's bit count plus 31 must itself fit in 32 bits:
   // 0x7FFFFFF0 pixels of 2 bits just fit, one pixel more does not.
   const struct {
      uint32 w, h, depth, want;
   } cases[] = {
      {1, 1, 1, 4}, {33, 2, 1, 16}, {10, 3, 32, 120}, {0x10000, 0x10000, 32, 0xFFFFFFFF},
      {0, 5, 32, 0}, {7, 1, 24, 24}, {0xFFFFFFFF, 1, 1, 0xFFFFFFFF},
      {0x7FFFFFF0, 1, 2, 0x1FFFFFFC}, {0x7FFFFFF1, 1, 2, 0xFFFFFFFF},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(RasterCursor_ImageSize(c.w, c.h, c.depth), c.want)
         << c.w << "x" << c.h << "x" << c.depth;
   }
}

TEST(RasterCursor, PlanesFromMasksAndPixels)
{
   /* 9 x 2 masks in rows of 2 bytes, padded to 4 inside the cursor. */
   RasterCursorImage *c = NewCursor(RASTER_CURSOR_MASK, 9, 2);
   uint8 masks[8] = {0xFF, 0x80, 0x7F, 0x00,  /* AND */
                     0x80, 0x00, 0x00, 0x80}; /* XOR */
   // The AND rows come first and the XOR rows follow directly. Pixel 8 is the top bit of a row's
   // second byte, and a set bit expands to a pixel of all ones.
   RasterCursor_SetImage(c, 2, RASTER_CURSOR_FORMAT_MASKS, masks);
   EXPECT_EQ(PixelAt(c->mask.andPlane, 9, 0, 0), 0xFFFFFFFFu);
   EXPECT_EQ(PixelAt(c->mask.andPlane, 9, 8, 0), 0xFFFFFFFFu);
   EXPECT_EQ(PixelAt(c->mask.andPlane, 9, 0, 1), 0u);
   EXPECT_EQ(PixelAt(c->mask.andPlane, 9, 8, 1), 0u);
   EXPECT_EQ(PixelAt(c->mask.xorPlane, 9, 0, 0), 0xFFFFFFFFu);
   EXPECT_EQ(PixelAt(c->mask.xorPlane, 9, 1, 0), 0u);
   EXPECT_EQ(PixelAt(c->mask.xorPlane, 9, 8, 1), 0xFFFFFFFFu);
   Bool clear = TRUE;
   // The return value says whether the question could be answered; the answer itself goes to
   // clear, which starts as TRUE so that the FALSE must come from the call.
   EXPECT_TRUE(RasterCursor_IsTransparent(c, &clear));
   EXPECT_FALSE(clear);

   /* Pixels: a fourth byte makes an inverting pixel and is cleared in data. */
   uint32 px[18] = {};
   px[0] = 0xFF112233;
   px[1] = 0x00445566;
   // Setting pixels replaces the planes made from the masks. The buffer must be writable, since
   // the call changes px[0] in place.
   RasterCursor_SetImage(c, 0, 0, (uint8 *)px);
   EXPECT_EQ(px[0], 0x00112233u);
   EXPECT_EQ(PixelAt(c->mask.andPlane, 9, 0, 0), 0xFFFFFFFFu);
   EXPECT_EQ(PixelAt(c->mask.xorPlane, 9, 0, 0), 0x00112233u);
   EXPECT_EQ(PixelAt(c->mask.andPlane, 9, 1, 0), 0u);
   EXPECT_EQ(PixelAt(c->mask.xorPlane, 9, 1, 0), 0x00445566u);
   RasterCursor_Free(c);

   /* Transparency: all-ones AND with a zero XOR, a zero-size cursor. */
   c = NewCursor(RASTER_CURSOR_MASK, 2, 1);
   uint8 none[2] = {0xC0, 0x00};
   RasterCursor_SetImage(c, 1, RASTER_CURSOR_FORMAT_MASKS, none);
   EXPECT_TRUE(RasterCursor_IsTransparent(c, &clear));
   EXPECT_TRUE(clear);
   RasterCursor_Free(c);
   // No image is ever set here, so a cursor of size zero must be answered without any planes.
   c = NewCursor(RASTER_CURSOR_MASK, 0, 0);
   clear = FALSE;
   EXPECT_TRUE(RasterCursor_IsTransparent(c, &clear));
   EXPECT_TRUE(clear);
   RasterCursor_Free(c);
   c = NewCursor(RASTER_CURSOR_ALPHA, 1, 1);
   // 7 is neither TRUE nor FALSE, which shows that a call returning FALSE leaves the output alone.
   clear = 7;
   EXPECT_FALSE(RasterCursor_IsTransparent(c, &clear));
   EXPECT_EQ(clear, 7);
   EXPECT_FALSE(RasterCursor_IsTransparent(NULL, &clear));
   RasterCursor_Free(c);
   RasterCursor_Free(NULL);
}

TEST(RasterCursor, MasksToPlanesOfTheTargetDepth)
{
   const uint32 andPlane[2] = {0xFFFFFFFF, 0}, xorPlane[2] = {1, 2};
   uint32 out[4];
   // The output holds the AND plane followed by the XOR plane, two pixels of 4 bytes each, 16
   // bytes in total.
   RasterCursor_MasksToPlanes(2, 1, 32, (const uint8 *)andPlane, 32,
                              (const uint8 *)xorPlane, 32, (uint8 *)out, 16);
   EXPECT_EQ(out[0], 0xFFFFFFFFu);
   EXPECT_EQ(out[1], 0u);
   EXPECT_EQ(out[2], 1u);
   EXPECT_EQ(out[3], 2u);
}

TEST(RasterCursorDeathTest, UndersizedAndUnsupported)
{
   uint8 bits[4] = {0xFF}, out[64];
   // Four 32-bit pixels need 16 bytes, so 15 is one short and must end the process.
   EXPECT_EXIT(RasterCursor_BitsToPlane(4, 1, 32, bits, out, 15),
               testing::ExitedWithCode(255), "VERIFY lib/raster/rasterCursor.cpp:[0-9]+\n");
   EXPECT_EXIT(RasterCursor_MasksToPlanes(4, 1, 1, bits, 1, bits, 32, out, 31),
               testing::ExitedWithCode(255), "VERIFY lib/raster/rasterCursor.cpp:[0-9]+\n");
   EXPECT_EXIT(RasterCursor_MasksToPlanes(1, 1, 8, bits, 1, bits, 32, out, 64),
               testing::ExitedWithCode(255),
               "NOT_IMPLEMENTED lib/raster/rasterCursor.cpp:[0-9]+\n");
}

TEST(RasterCursor, DrawMaskAndAlpha)
{
   /* Transparent, painting and inverting pixels of one mask cursor. */
   RasterCursorImage *c = NewCursor(RASTER_CURSOR_MASK, 3, 1);
   uint32 px[3] = {0x00000000, 0x00FF0000, 0x00FFFFFF};
   RasterCursor_SetImage(c, 0, 0, (uint8 *)px);
   // The planes exist only after the image is set, so this has to follow it. Drawing gives (screen
   // & AND) ^ XOR: all ones and 0 leave pixel 0 as it was, while AND 0 in the other two leaves
   // just their XOR value, fourth byte included.
   memset(c->mask.andPlane, 0xFF, 4); /* pixel 0: AND all ones, XOR 0 */
   uint32 screen[4] = {0x11223344, 0x11223344, 0x11223344, 0x55667788};
   RasterCursorArea area = {0, 0, 3, 1, 0, 0};
   RasterCursor_Draw((uint8 *)screen, 16, c, &area);
   EXPECT_EQ(screen[0], 0x11223344u);
   EXPECT_EQ(screen[1], 0x00FF0000u);
   EXPECT_EQ(screen[2], 0x00FFFFFFu);
   EXPECT_EQ(screen[3], 0x55667788u);
   RasterCursor_Free(c);

   /* Alpha: opaque replaces three bytes, zero changes nothing, half blends. */
   c = NewCursor(RASTER_CURSOR_ALPHA, 3, 1);
   // Colours are already multiplied by alpha: 0x80400000 adds its 0x40 unscaled to what remains of
   // the destination.
   const uint32 apx[3] = {0xFF102030, 0x00000000, 0x80400000};
   RasterCursor_SetAlphaPixels(c, 12, (const uint8 *)apx);
   uint32 dst[2][3] = {{0x77AABBCC, 0x77AABBCC, 0x77FF80FF}, {0, 0, 0}};
   RasterCursorArea all = {0, 0, 3, 1, 0, 0};
   RasterCursor_Draw((uint8 *)dst, 12, c, &all);
   EXPECT_EQ(dst[0][0], 0x77102030u);
   EXPECT_EQ(dst[0][1], 0x77AABBCCu);
   /* 0xFF * 127 / 255 + 0x40 = 0xBF; 0x80 * 127 / 255 = 0x3F; 0xFF -> 0x7F. */
   EXPECT_EQ(dst[0][2], 0x77BF3F7Fu);
   /* Part of the cursor at an offset. */
   RasterCursorArea part = {1, 1, 1, 1, 0, 0};
   RasterCursor_Draw((uint8 *)dst, 12, c, &part);
   EXPECT_EQ(dst[1][1], 0x00102030u);
   EXPECT_EQ(dst[1][0], 0u);
   RasterCursor_Free(c);
}

TEST(RasterCursor, ScaleWithBorder)
{
   // The sizes follow from a border of 3 pixels on each side: 16 + 6 = 22, giving 44 at 2.0 and 11
   // at 0.5. The hot spot moves from 0 to 3 with the border, giving 6, and 1.5 cut to 1.
   const struct {
      double s;
      uint32 size, hot;
   } cases[] = {{2.0, 44, 6}, {0.5, 11, 1}};
   for (const auto &k : cases) {
      RasterCursorImage *c = NewCursor(RASTER_CURSOR_MASK, 16, 16);
      std::vector<uint32> px(256, 0x00336699);
      RasterCursor_SetImage(c, 0, 0, (uint8 *)px.data());
      // The result is a separate cursor; the source stays usable and both need freeing.
      RasterCursorImage *s = RasterCursor_Scale(c, k.s, k.s);
      EXPECT_EQ(s->type, (uint32)RASTER_CURSOR_MASK);
      EXPECT_EQ(s->width, k.size);
      EXPECT_EQ(s->height, k.size);
      EXPECT_EQ(s->hotX, k.hot);
      EXPECT_EQ(s->hotY, k.hot);
      EXPECT_EQ(s->mask.depth, 24u);
      EXPECT_EQ(s->mask.bitsPerPixel, 32u);
      /* The border stays transparent; the middle keeps the opaque colour. */
      EXPECT_EQ(PixelAt(s->mask.andPlane, s->width, 0, 0), 0xFFFFFFFFu);
      EXPECT_EQ(PixelAt(s->mask.xorPlane, s->width, 0, 0), 0u);
      EXPECT_EQ(PixelAt(s->mask.andPlane, s->width, k.size / 2, k.size / 2), 0u);
      EXPECT_EQ(PixelAt(s->mask.xorPlane, s->width, k.size / 2, k.size / 2), 0x00336699u);
      RasterCursor_Free(s);

      /* An alpha cursor scales filtered, its border fully transparent. */
      c->type = RASTER_CURSOR_ALPHA;
      // The mask planes are released by hand because the cursor has just become an alpha one;
      // alpha.pixels is then cleared so that no old pointer remains before new pixels are set.
      free(c->mask.andPlane);
      free(c->mask.xorPlane);
      c->alpha.pixels = NULL;
      // With one opaque colour throughout, filtering averages equal pixels, so the middle must
      // come out exactly unchanged.
      std::vector<uint32> apx(256, 0xFF336699);
      RasterCursor_SetAlphaPixels(c, 64, (const uint8 *)apx.data());
      s = RasterCursor_Scale(c, k.s, k.s);
      EXPECT_EQ(s->type, (uint32)RASTER_CURSOR_ALPHA);
      EXPECT_EQ(s->width, k.size);
      EXPECT_EQ(s->hotX, k.hot);
      EXPECT_EQ(PixelAt(s->alpha.pixels, s->width, 0, 0), 0u);
      EXPECT_EQ(PixelAt(s->alpha.pixels, s->width, k.size / 2, k.size / 2), 0xFF336699u);
      RasterCursor_Free(s);
      RasterCursor_Free(c);
   }
}
