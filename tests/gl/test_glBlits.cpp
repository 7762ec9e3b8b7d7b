/*
 * test_glBlits.cpp --
 *
 *    The GL renderer's 2D operations on llvmpipe, by the pixels they leave
 *    in the destination surface: logic-operation blits, transparent blits,
 *    stretch mirroring, alpha blends, ClearType, palette lookups, colour keys
 *    and the raster-operation fill.
 */

#include <vector>

#include "glDrawFixture.h"
#include "GLTextureView.h"
#include "GLManagerUtil.h"

using GLBlitTest = GLDrawFixture;


TEST_F(GLBlitTest, LogicOpBitBlts)
{
   ASSERT_TRUE(Begin());
   const std::vector<uint32> src = { 0xFF00FF0F, 0x12345678 };
   const std::vector<uint32> dst = { 0xF0F0F0F0, 0x0000FFFF };
   struct Row {
      uint16 operation, rop3;
      uint32 (*expect)(uint32 s, uint32 d);
   };
   const Row rows[] = {
      { 1, 0, [](uint32 s, uint32) { return s; } },
      { 3, 0, [](uint32 s, uint32 d) { return s & d; } },
      { 5, 0, [](uint32 s, uint32 d) { return s ^ d; } },
      { 2, 0, [](uint32, uint32 d) { return ~d; } },
      { 7, 0xEE, [](uint32 s, uint32 d) { return s | d; } },
      /* Pattern copy cannot be drawn: a copy instead. */
      { 7, 0xF0, [](uint32 s, uint32) { return s; } },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(testing::Message() << r.operation << " " << r.rop3);
      SurfaceImageRef a = Surface(1, SVGA3D_A8R8G8B8, 2, 1, src);
      SurfaceImageRef b = Surface(2, SVGA3D_A8R8G8B8, 3, 1, { dst[0], dst[1], 0x55555555 });
      SurfaceCopyBox box = { 0, 0, 0, 2, 1, 1, 0, 0, 0 };
      GLManagerUtil_LogicOpsBitBlt(&a, &b, r.operation, r.rop3, &box);
      EXPECT_EQ(Read(b), (std::vector<uint32>{ r.expect(src[0], dst[0]),
                                               r.expect(src[1], dst[1]), 0x55555555 }));
      EXPECT_FALSE(ulvo_glIsEnabled(GL_COLOR_LOGIC_OP));
   }
   EXPECT_EQ(Count("The ROP3 is not supported!"), 1u);
   /* The basic form takes the code alone. */
   SurfaceImageRef a = Surface(1, SVGA3D_A8R8G8B8, 2, 1, src);
   SurfaceImageRef b = Surface(2, SVGA3D_A8R8G8B8, 2, 1, dst);
   SurfaceCopyBox box = { 1, 0, 0, 1, 1, 1, 0, 0, 0 };
   GLManagerUtil_BasicBitBlt(&a, &b, 5, &box);
   EXPECT_EQ(Read(b), (std::vector<uint32>{ dst[0], src[0] ^ dst[1] }));
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLBlitTest, TransparentAndStretch)
{
   ASSERT_TRUE(Begin());
   const uint32 key = 0xFF102030;
   const std::vector<uint32> src = { 0x07102030, 0xFF405060 };
   SurfaceBox box = { 0, 0, 0, 2, 1, 1 };
   struct Row {
      uint32 flags;
      std::vector<uint32> expect;
   };
   const Row rows[] = {
      { 0, { 0xFF0000FF, 0xFF405060 } },           /* rgb match, any alpha: dropped */
      { 1, { 0x07102030, 0xFF405060 } },           /* alpha compared too: drawn */
   };
   for (const Row &r : rows) {
      SurfaceImageRef a = Surface(1, SVGA3D_A8R8G8B8, 2, 1, src);
      SurfaceImageRef b = Surface(2, SVGA3D_A8R8G8B8, 2, 1, { 0xFF0000FF, 0xFF0000FF });
      GLManagerUtil_LogicOpsTransBlt(&a, &b, key, r.flags, &box, &box, nullptr);
      EXPECT_EQ(Read(b), r.expect) << r.flags;
   }

   /* Stretch 2 x 1 to 4 x 1 mirrored, clipped to the middle two pixels. */
   SurfaceImageRef a = Surface(1, SVGA3D_A8R8G8B8, 2, 1, { 0xFF000001, 0xFF000002 });
   SurfaceImageRef b = Surface(2, SVGA3D_A8R8G8B8, 4, 1, std::vector<uint32>(4, 0));
   SurfaceBox wide = { 0, 0, 0, 4, 1, 1 };
   SurfaceBox clip = { 1, 0, 0, 2, 1, 1 };
   GLManagerUtil_LogicOpsStretchBlt(&a, &b, 1, &box, &wide, &clip);
   EXPECT_EQ(Read(b), (std::vector<uint32>{ 0, 0xFF000002, 0xFF000001, 0 }));
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLBlitTest, AlphaBlends)
{
   ASSERT_TRUE(Begin());
   SurfaceBox box = { 0, 0, 0, 1, 1, 1 };
   /* Constant alpha 51 (0.2): src x 0.2 + dst x 0.8. */
   SurfaceImageRef a = Surface(1, SVGA3D_A8R8G8B8, 1, 1, { 0xFFFF0000 });
   SurfaceImageRef b = Surface(2, SVGA3D_A8R8G8B8, 1, 1, { 0xFF0000FF });
   GLManagerUtil_LogicOpsAlphaBlend(&a, &b, 51, 0, &box, &box, nullptr);
   uint32 px = Read(b)[0];
   EXPECT_NEAR((int)((px >> 16) & 0xFF), 51, 1);
   EXPECT_NEAR((int)(px & 0xFF), 204, 1);
   /* Per-pixel premultiplied alpha: half-covered red over blue. */
   a = Surface(1, SVGA3D_A8R8G8B8, 1, 1, { 0x80800000 });
   b = Surface(2, SVGA3D_A8R8G8B8, 1, 1, { 0xFF0000FF });
   GLManagerUtil_BasicAlphaBlend(&a, &b, &box, &box);
   px = Read(b)[0];
   EXPECT_NEAR((int)((px >> 16) & 0xFF), 128, 1);
   EXPECT_NEAR((int)(px & 0xFF), 127, 1);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLBlitTest, ClearTypeAndPalette)
{
   ASSERT_TRUE(Begin());
   /* Full coverage with a gamma table writes colour2; without a table the colour. */
   SurfaceImageRef src = Surface(1, SVGA3D_A8R8G8B8, 1, 1, { 0x4DC86432 });
   SurfaceImageRef coverage = Surface(2, SVGA3D_A8R8G8B8, 1, 1, { 0xFFFFFFFF });
   std::vector<uint32> table(512 * 16);
   for (size_t i = 0; i < table.size(); i++) {
      table[i] = (uint32)(i % 256) * 0x01010101u;
   }
   SurfaceImageRef gamma = Surface(3, SVGA3D_A8R8G8B8, 512, 16, table);
   SurfaceBox box = { 0, 0, 0, 1, 1, 1 };
   SurfaceImageRef dst = Surface(4, SVGA3D_A8R8G8B8, 1, 1, { 0 });
   GLManagerUtil_ClearTypeBlend(&src, &dst, &gamma, &coverage, 3, 0xFFFFFFFF, 0xFF0A141E, 0, 0,
                                &box);
   EXPECT_EQ(Read(dst)[0], 0x4D0A141Eu);
   GLManagerUtil_ClearTypeBlend(&src, &dst, &gamma, &coverage, 0xFFFFFFFF, 0xFF0A141E, 0, 0, 0,
                                &box);
   EXPECT_EQ(Read(dst)[0], 0x4D0A141Eu);

   /* Palette: indices 1 and 2 of a 256-entry palette. */
   std::vector<uint32> palette(256);
   for (uint32 i = 0; i < 256; i++) {
      palette[i] = 0xFF000000 | i << 16 | (255 - i);
   }
   SurfaceImageRef index = Surface(5, SVGA3D_P8, 2, 1, { 1, 2 });
   SurfaceImageRef pal = Surface(6, SVGA3D_A8R8G8B8, 256, 1, palette);
   SurfaceImageRef out = Surface(7, SVGA3D_A8R8G8B8, 2, 1, { 0, 0 });
   SurfaceCopyRect rect = { 0, 0, 2, 1, 0, 0 };
   GLManagerUtil_PalletBlt(&index, &pal, &out, &rect);
   EXPECT_EQ(Read(out), (std::vector<uint32>{ palette[1], palette[2] }));
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLBlitTest, ColorKey)
{
   ASSERT_TRUE(Begin());
   /* The key's rgb with any alpha takes the overlay; one step off in blue does not. */
   const uint32 key = 0x00102030, d = 0x11111111;
   SurfaceImageRef base = Surface(1, SVGA3D_A8R8G8B8, 4, 2,
                                  { 0xFF102030, 0x00102030, 0xFF102031, 0x80102030,
                                    0xFF000000, 0xFF405060, 0xFF102030, 0xFF102030 });
   std::vector<uint32> ov(9);
   for (uint32 i = 0; i < ov.size(); i++) {
      ov[i] = 0xFFA00000 + i;
   }
   /* A 3 x 3 overlay under a 4 x 2 base: pixel (x, y) of the rectangle takes (x - 1, y + 1). */
   SurfaceImageRef overlay = Surface(2, SVGA3D_A8R8G8B8, 3, 3, ov);
   SurfaceImageRef dst = Surface(3, SVGA3D_A8R8G8B8, 4, 2, std::vector<uint32>(8, d));
   const uint32 point[2] = { 0, 1 };
   Rect rect = { 1, 0, 4, 2 };
   GLManagerUtil_ApplyColorKey(&dst, &base, &overlay, key, point, &rect);
   EXPECT_EQ(Read(dst), (std::vector<uint32>{ d, ov[3], d, ov[5], d, d, ov[7], ov[8] }));

   /* A P8 base compares its index with the key's low byte. */
   SurfaceImageRef index = Surface(4, SVGA3D_P8, 2, 1, { 5, 6 });
   dst = Surface(3, SVGA3D_A8R8G8B8, 2, 1, { d, d });
   rect = { 0, 0, 2, 1 };
   const uint32 origin[2] = { 0, 0 };
   GLManagerUtil_ApplyColorKey(&dst, &index, &overlay, 0xFFFFFF06, origin, &rect);
   EXPECT_EQ(Read(dst), (std::vector<uint32>{ d, ov[1] }));
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);

   /* The key as each base format stores it, in bytes. */
   struct Row {
      uint32 format, key;
      uint8 rgba[4];
   };
   const Row rows[] = {
      { SVGA3D_P8, 0x123456AB, { 0xAB, 0, 0, 255 } },
      { SVGA3D_R5G6B5, 0xABCD, { 0xA8, 0x78, 0x68, 255 } },
      { SVGA3D_X1R5G5B5, 0x7C1F, { 0xF8, 0, 0xF8, 255 } },
      { SVGA3D_A1R5G5B5, 0xFC1F, { 0xF8, 0, 0xF8, 255 } },
      { SVGA3D_A1R5G5B5, 0x7C1F, { 0xF8, 0, 0xF8, 0 } },
      { SVGA3D_A8R8G8B8, 0x80102030, { 0x10, 0x20, 0x30, 0x80 } },
   };
   for (const Row &r : rows) {
      float c[4];
      GLManagerUtil_KeyColour(r.format, r.key, c);
      for (int i = 0; i < 4; i++) {
         EXPECT_FLOAT_EQ(c[i], r.rgba[i] / 255.0f) << r.format << " " << r.key << " " << i;
      }
   }
}


TEST_F(GLBlitTest, Rop3Fills)
{
   ASSERT_TRUE(Begin());
   struct Row {
      uint16 operation;
      uint16 rop3;
      uint32 expect;         /* of the filled pixel over 0x0F0F0F0F */
      bool draws;
   };
   const uint32 colour = 0xF0FF0000;
   const Row rows[] = {
      { 1, 0, colour, false },                  /* GL_COPY: a clear */
      { 7, 0x00, 0x00000000, false },           /* GL_CLEAR */
      { 7, 0xFF, 0xFFFFFFFF, false },           /* GL_SET */
      { 5, 0, colour ^ 0x0F0F0F0F, true },      /* XOR draws ColorFill */
      { 3, 0, colour & 0x0F0F0F0F, true },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(testing::Message() << r.operation << " " << r.rop3);
      SurfaceImageRef ref = Surface(1, SVGA3D_A8R8G8B8, 3, 1, std::vector<uint32>(3, 0x0F0F0F0F));
      GLSurface *s = GLSurface_Lookup(1);
      GLTextureView *view = GLTextureView_GetInternal(GLVIEW_RENDER_TARGET, s, 0, 0, FALSE, FALSE);
      ASSERT_NE(view, nullptr);
      SurfaceRect rect = { 1, 0, 1, 1 };
      GLSlotWrap<ulvo_glDrawArrays> draws;
      GLManagerUtil_Rop3Fill((uint64)(uintptr_t)view, colour, r.operation, r.rop3, &rect);
      EXPECT_EQ(draws.Calls() != 0, r.draws);
      EXPECT_EQ(Read(ref), (std::vector<uint32>{ 0x0F0F0F0F, r.expect, 0x0F0F0F0F }));
   }
   /*
    * Integer views clear through their own class: the colour's channels
    * (bytes / 255) converted to integers, or every bit of each channel.
    */
   struct IntegerRow {
      uint32 format;
      uint16 operation, rop3;
      uint32 expect;
   };
   const IntegerRow integerRows[] = {
      { SVGA3D_R8G8B8A8_UINT, 1, 0, 0x01000100 },
      { SVGA3D_R8G8B8A8_UINT, 7, 0xFF, 0xFFFFFFFF },
      { SVGA3D_R8G8B8A8_UINT, 7, 0x00, 0x00000000 },
      { SVGA3D_R8G8B8A8_SINT, 1, 0, 0x01000100 },
      { SVGA3D_R8G8B8A8_SINT, 7, 0xFF, 0xFFFFFFFF },
      { SVGA3D_R16G16_UINT, 7, 0xFF, 0xFFFFFFFF },
   };
   uint32 sid = 10;
   for (const IntegerRow &r : integerRows) {
      SCOPED_TRACE(testing::Message() << r.format << " " << r.operation << " " << r.rop3);
      SurfaceImageRef ref = Surface(sid, r.format, 3, 1, std::vector<uint32>(3, 0x0F0F0F0F));
      GLTextureView *view =
         GLTextureView_GetInternal(GLVIEW_RENDER_TARGET, GLSurface_Lookup(sid), 0, 0, FALSE, FALSE);
      ASSERT_NE(view, nullptr);
      SurfaceRect rect = { 1, 0, 1, 1 };
      GLManagerUtil_Rop3Fill((uint64)(uintptr_t)view, 0xFF00FF00, r.operation, r.rop3, &rect);
      EXPECT_EQ(Read(ref), (std::vector<uint32>{ 0x0F0F0F0F, r.expect, 0x0F0F0F0F }));
      EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
      sid++;
   }
   /* Colours of one-byte formats are widened from their byte. */
   struct Widen {
      uint32 format, widened;
   };
   for (const Widen &w : { Widen{ SVGA3D_P8, 0x78787878 }, Widen{ SVGA3D_ALPHA8, 0x12121212 },
                           Widen{ SVGA3D_A8_UNORM, 0x12121212 },
                           Widen{ SVGA3D_A8R8G8B8, 0x12345678 } }) {
      EXPECT_EQ(GLManagerUtilRop3Colour(w.format, 0x12345678), w.widened) << w.format;
   }
   /* A view that cannot be a render target is left alone. */
   SurfaceImageRef p8 = Surface(2, SVGA3D_P8, 2, 1, { 5, 6 });
   GLTextureView *view =
      GLTextureView_GetInternal(GLVIEW_RENDER_TARGET, GLSurface_Lookup(2), 0, 0, FALSE, FALSE);
   SurfaceRect rect = { 0, 0, 1, 1 };
   if (view != nullptr) {
      GLManagerUtil_Rop3Fill((uint64)(uintptr_t)view, 0x12345678, 1, 0, &rect);
   }
   EXPECT_EQ(Read(p8), (std::vector<uint32>{ 5, 6 }));
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}
