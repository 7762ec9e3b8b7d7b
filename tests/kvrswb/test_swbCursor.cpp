/*
 * The guest cursor: shape definitions and their limits, the conversion of
 * mask planes of every depth, copies, the mask-to-alpha conversion and
 * scaling.
 */

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakeCore.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "logCapture.h"
#include "pollLoop.h"
#include "preference.h"
#include "renderMainInt.h"
#include "swbCursor.h"
#include "swbInt.h"

namespace {

// Checks the guest cursor module through its public calls and through the global swbCursor, which
// holds the current shape. Most tests build a definition with Alpha or Mask, pass it to
// SWBCursor_Define and read back the converted pixels, the captured log lines and the calls
// recorded by the fake core. The mask-to-alpha and scaling tests skip the definition and work on a
// private copy from MaskCopy. All of this state is global, so the fixture builds it before each
// test and takes it down afterwards, with the lock outermost.
class SWBCursorTest : public testing::Test {
protected:
   void SetUp() override
   {
      FakeCore_Reset();
      KVRLock_Init();
      if (kvrConfig.readOnce) {
         KVRConfig_Free();
      }
      Preference_Exit();
      ASSERT_TRUE(Preference_CreateStateSystemOnly());
      KVRConfig_Read();
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
      // Set before SWBCursor_PowerOn, since the largest cursor size follows from it; the size test
      // also changes it only between a power-off and a power-on.
      renderMainState.maxTextureSize = 16384;
      log.prefixFlags = 0;
      ASSERT_TRUE(log.AttachAlone());
      Log_SetModuleLevel(LOG_MODULE_KVR, LOG_LEVEL_DEBUG_15);
      SWB_Init();
      SWBCursor_PowerOn();
   }

   void TearDown() override
   {
      SWBCursor_PowerOff();
      SWB_Exit();
      Log_SetModuleLevel(LOG_MODULE_KVR, -1);
      renderMainState.maxTextureSize = 0;
      KVRMemMgr_Exit();
      KVRConfig_Free();
      Preference_Exit();
      KVRLock_Exit();
   }

   static SWBCursorDef Alpha(uint32 w, uint32 h, uint8 *pixels)
   {
      SWBCursorDef d;
      // Zeroing leaves the hot spot at 0, 0 unless a test sets it. The pixel pointer is borrowed
      // and carries no length, so the caller's buffer must be large enough and outlive the define
      // call.
      memset(&d, 0, sizeof d);
      d.type = RASTER_CURSOR_ALPHA;
      d.width = w;
      d.height = h;
      d.alpha.pixels = pixels;
      return d;
   }

   static SWBCursorDef Mask(uint32 w, uint32 h, uint32 bpp, uint8 *andPlane, uint8 *xorPlane)
   {
      SWBCursorDef d;
      memset(&d, 0, sizeof d);
      d.type = RASTER_CURSOR_MASK;
      d.width = w;
      d.height = h;
      d.mask.bitsPerPixel = bpp;
      d.mask.andPlane = andPlane;
      d.mask.xorPlane = xorPlane;
      return d;
   }

   /* A mask copy of w x h with the given AND and XOR pixels everywhere. */
   static RasterCursorImage *MaskCopy(uint32 w, uint32 h, std::vector<uint32> andPixels,
                                      std::vector<uint32> xorPixels)
   {
      // The AND plane comes first with the XOR plane directly behind it, the layout Pixel reads
      // too. Each vector needs w x h entries. The joined buffer dies on return, so the copy has to
      // own its pixels; the caller releases it with SWBCursor_FreeImage.
      std::vector<uint32> planes = andPixels;
      planes.insert(planes.end(), xorPixels.begin(), xorPixels.end());
      SWBCursorShape shape = { 1, RASTER_CURSOR_MASK, w, h, 0, 0, (uint8 *)planes.data() };
      RasterCursorImage *copy = NULL;
      SWBCursor_CopyImage(&shape, &copy);
      return copy;
   }

   uint32 Pixel(uint32 plane, uint32 i)
   {
      // Bytes in one plane at 32 bits a pixel, 4096 for 32 x 32. Plane 0 is AND and plane 1 is
      // XOR, so Pixel(1, 32) reads at offset 4096 + 128, the first pixel of the second row.
      uint32 s = RasterCursor_ImageSize(swbCursor.shape.width, swbCursor.shape.height, 32);
      uint32 v;
      memcpy(&v, swbCursor.shape.pixels + plane * s + 4 * i, 4);
      return v;
   }

   LogCapture log{ "capture", LOG_LEVEL_DEBUG_15 };
};


TEST_F(SWBCursorTest, AlphaSizeLimits)
{
   // 4096 is below the texture limit of 16384, so that limit alone does not refuse this cursor.
   // The same buffer later serves the 1024 x 1024 cursor, which uses its first 4 MiB.
   std::vector<uint8> big(4096u * 4096 * 4, 0x11);
   SWBCursorDef d = Alpha(4096, 4096, big.data());
   SWBCursor_Define(&d);
   EXPECT_FALSE(SWBCursor_IsDefined());
   EXPECT_EQ(log.Matching("KVR SWBCursor: Invalid alpha cursor size.\n").size(), 1u);
   EXPECT_EQ(log.Matching("KVR SWBCursor: Invalid cursor size.\n").size(), 1u);

   d = Alpha(1024, 1024, big.data());
   d.hotX = 5000;
   SWBCursor_Define(&d);
   ASSERT_TRUE(SWBCursor_IsDefined());
   // The hot spot is clamped to the last column, 1024 - 1, instead of the definition being
   // refused.
   EXPECT_EQ(SWBCursor_GetCurrent()->hotX, 1023u);
   EXPECT_EQ(memcmp(SWBCursor_GetCurrent()->pixels, big.data(), 1024u * 1024 * 4), 0);
   // The list is not cleared between the two defines, so it holds two pairs, with the gaming mouse
   // told before the host cursor in each.
   EXPECT_EQ(FakeCore_Calls(), (std::vector<std::string>{
                                  "KVRGamingMouse_OnCursorChange() input-locked",
                                  "KVRHostCursor_OnCursorDefine() input-locked",
                                  "KVRGamingMouse_OnCursorChange() input-locked",
                                  "KVRHostCursor_OnCursorDefine() input-locked",
                               }));

   /* A smaller texture limit lowers the largest cursor. */
   SWBCursor_PowerOff();
   renderMainState.maxTextureSize = 512;
   SWBCursor_PowerOn();
   EXPECT_EQ(SWBCursor_GetMaxSize(), 512u);
   // With the hot spot back in range, the only thing that differs from the accepted definition is
   // the texture limit.
   d.hotX = 0;
   SWBCursor_Define(&d);
   EXPECT_FALSE(SWBCursor_IsDefined());
   // 0x800000 is 8388608 bytes, room for two planes of 1024 x 1024 x 4, so the byte limit does not
   // shrink to fit 512 x 512.
   EXPECT_EQ(SWBCursor_GetMaxBytes(), 0x800000u);
}


TEST_F(SWBCursorTest, OneBitMaskConvertsToTwoPlanes)
{
   /* 32 x 32 at 1 bit: 4 bytes a row; AND all set, XOR set in the first row only. */
   std::vector<uint8> andBits(128, 0xFF), xorBits(128, 0);
   memset(xorBits.data(), 0xFF, 4);
   SWBCursorDef d = Mask(32, 32, 1, andBits.data(), xorBits.data());
   d.hotX = d.hotY = 40;
   SWBCursor_Define(&d);
   ASSERT_TRUE(SWBCursor_IsDefined());
   const SWBCursorShape *s = SWBCursor_GetCurrent();
   EXPECT_EQ(s->hotX, 31u);
   EXPECT_EQ(s->hotY, 31u);
   // Each plane grows from 128 bytes to 32 x 32 x 4 = 4096, and both planes share one allocation.
   EXPECT_EQ(swbCursor.pixelsCapacity, 2u * 4096);
   EXPECT_EQ(Pixel(0, 0), 0xFFFFFFFFu);
   // Pixels 31 and 32 sit on either side of the row boundary, so a wrong row stride would show
   // here.
   EXPECT_EQ(Pixel(1, 31), 0xFFFFFFFFu);
   EXPECT_EQ(Pixel(1, 32), 0u);
   EXPECT_FALSE(swbCursor.keepsSourcePlanes);

   RasterCursorImage *copy = NULL;
   SWBCursor_CopyImage(s, &copy);
   ASSERT_NE(copy, nullptr);
   EXPECT_EQ(copy->type, (uint32)RASTER_CURSOR_MASK);
   // The copy describes the converted planes, not the 1-bit source they came from.
   EXPECT_EQ(copy->mask.depth, 24u);
   EXPECT_EQ(copy->mask.bitsPerPixel, 32u);
   EXPECT_EQ(memcmp(copy->mask.xorPlane, s->pixels + 4096, 4096), 0);
   SWBCursor_FreeImage(copy);

   /* Sizes the planes cannot have. */
   d = Mask(1500, 1500, 32, andBits.data(), xorBits.data());
   // One plane would need 1500 x 1500 x 4 = 9000000 bytes, above the 8388608 limit. The planes
   // passed hold only 128 bytes, so the refusal must come before they are read. It also drops the
   // cursor defined earlier.
   SWBCursor_Define(&d);
   EXPECT_FALSE(SWBCursor_IsDefined());
   EXPECT_EQ(log.Matching("KVR SWBCursor: Invalid color cursor size.\n").size(), 1u);
   d = Mask(4, 4, 64, andBits.data(), xorBits.data());
   SWBCursor_Define(&d);
   EXPECT_EQ(log.Matching("KVR SWBCursor: Invalid color cursor plane sizes.\n").size(), 1u);
}


TEST_F(SWBCursorTest, EightBitPlanesConvertAgainWithAPalette)
{
   std::vector<uint8> andPlane(4 * 2, 0), xorPlane(4 * 2, 3);
   SWBCursorDef d = Mask(4, 2, 8, andPlane.data(), xorPlane.data());
   SWBCursor_Define(&d);
   ASSERT_TRUE(SWBCursor_IsDefined());
   // 8-bit pixels are palette indices, so the source planes are kept to allow another conversion
   // once a palette arrives. The 1-bit cursor above keeps none.
   ASSERT_TRUE(swbCursor.keepsSourcePlanes);
   EXPECT_EQ(swbCursor.andBpp, 8u);
   uint32 withoutPalette = Pixel(1, 0);

   std::vector<uint32> palette(256, 0);
   palette[3] = 0x00123456;
   SWBCursor_SetPalette(palette.data());
   // Converts again from the kept indices, because the 32-bit result no longer holds them. Index 3
   // now gives 0x123456; the comparisons mask off the top byte.
   ASSERT_TRUE(SWBCursor_ConvertMasks(swbCursor.andSource, swbCursor.andBpp,
                                      swbCursor.xorSource, swbCursor.xorBpp));
   EXPECT_EQ(Pixel(1, 0) & 0xFFFFFF, 0x123456u);
   EXPECT_NE(Pixel(1, 0) & 0xFFFFFF, withoutPalette & 0xFFFFFF);
   EXPECT_EQ(Pixel(1, 7) & 0xFFFFFF, 0x123456u);

   /* A mode without a conversion leaves that plane zero, the other converted. */
   std::vector<uint8> plane(64, 0xEE);
   swbCursor.palette = NULL;
   // The result is FALSE even though the AND plane was converted, so a caller cannot take FALSE to
   // mean that nothing was written.
   EXPECT_FALSE(SWBCursor_ConvertMasks(plane.data(), 32, plane.data(), 12));
   EXPECT_EQ(Pixel(0, 0), 0xEEEEEEEEu);
   EXPECT_EQ(Pixel(1, 0), 0u);
   EXPECT_EQ(log.Matching("Unreasonable mode (depth=12, srcBPP=12, pseudocolor=0)").size(), 1u);
}


TEST_F(SWBCursorTest, StateChangesAndVisibility)
{
   SWBCursorState st = { 1, 5, 6, SWB_INVALID_ID };
   std::vector<uint8> px(16, 0xFF);
   SWBCursorDef d = Alpha(2, 2, px.data());
   SWBCursor_Define(&d);
   // Drops the calls made by the define, so that only those of SWBCursor_SetState are compared.
   FakeCore_ClearCalls();

   SWBCursor_SetState(&st);
   SWBCursor_SetState(&st);   /* unchanged: nobody told */
   EXPECT_EQ(FakeCore_Calls(), (std::vector<std::string>{
                                  "KVRGamingMouse_OnCursorChange() input-locked",
                                  "KVRHostCursor_OnCursorStateChange() input-locked",
                               }));
   // SWB_INVALID_ID does not hide the cursor, whereas the id of an undefined screen does.
   EXPECT_TRUE(SWBCursor_IsVisible());
   st.screenId = 3;            /* a screen that does not exist */
   SWBCursor_SetState(&st);
   EXPECT_FALSE(SWBCursor_IsVisible());
   st.screenId = SWB_INVALID_ID;
   st.visible = 0;
   SWBCursor_SetState(&st);
   EXPECT_FALSE(SWBCursor_IsVisible());
   SWBCursor_Clear();
   EXPECT_FALSE(SWBCursor_IsDefined());

   // The statement runs in a child process, so the changed type and the failed check do not reach
   // this one. The pattern leaves the source line number open.
   EXPECT_DEATH({ d.type = 2; SWBCursor_Define(&d); }, "VERIFY kvr/swb/swbCursor.cpp:[0-9]+");
}


TEST_F(SWBCursorTest, MaskToAlpha)
{
   struct Case {
      uint32 andPixel, xorPixel;
      bool lossy;
      bool converts;
      uint32 out;
   };
   // When converts is false, out is not looked at. In the last row the mean of 3, 2 and 1 is 2, so
   // alpha is 253 (0xFD), and blue becomes 255 * (126 + 128) / 255 = 254 (0xFE).
   const Case cases[] = {
      { 0xFFFFFF, 0x000000, false, true, 0x00000000 },   /* transparent */
      { 0x000000, 0x123456, false, true, 0xFF123456 },   /* opaque colour */
      { 0xFFFFFF, 0xFFFFFF, false, true, 0xFF808080 },   /* inverting: grey */
      { 0x808080, 0x204060, false, false, 0 },           /* partly set AND bits */
      /* A = 255 - mean(0x80, 0x80, 0x80) = 127; each channel * (63 + 128) / 255. */
      { 0x808080, 0x204060, true, true, 0x7F172F47 },
      { 0x030201, 0x0000FF, true, true, 0xFD0000FE },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(c.andPixel) + "/" + std::to_string(c.xorPixel));
      RasterCursorImage *copy = MaskCopy(1, 1, { c.andPixel }, { c.xorPixel });
      // Starts as TRUE so that a refused conversion has to store FALSE itself.
      Bool converted = TRUE;
      RasterCursorImage *out = SWBCursor_ToAlpha(copy, c.lossy, &converted);
      EXPECT_EQ((bool)converted, c.converts);
      if (c.converts) {
         ASSERT_NE(out, copy);
         EXPECT_EQ(out->type, (uint32)RASTER_CURSOR_ALPHA);
         uint32 v;
         memcpy(&v, out->alpha.pixels, 4);
         EXPECT_EQ(v, c.out);
         // A successful conversion leaves the input alone, so both images are freed. After a
         // refusal both pointers are the same image, which is freed once below.
         SWBCursor_FreeImage(out);
      } else {
         EXPECT_EQ(out, copy);
      }
      SWBCursor_FreeImage(copy);
   }
}


TEST_F(SWBCursorTest, ScalingReturnsTheCopyOrANewImage)
{
   /* Inverting pixels convert to alpha before scaling. */
   RasterCursorImage *inverting = MaskCopy(4, 4, std::vector<uint32>(16, 0xFFFFFF),
                                           std::vector<uint32>(16, 0xFFFFFF));
   // Factors that change nothing, are not usable numbers, or lead to an absurd size return the
   // input itself and leave the free flag FALSE.
   const double same[][2] = { { 1.0, 1.0 }, { NAN, 2.0 }, { 0.0, 1.0 }, { 2.0, -1.0 },
                              { INFINITY, 1.0 }, { 1e-300, 1.0 }, { 1e6, 1.0 } };
   for (const auto &f : same) {
      Bool freeAfter = FALSE;
      EXPECT_EQ(SWBCursor_Scale(inverting, &freeAfter, f[0], f[1]), inverting);
      EXPECT_FALSE(freeAfter);
   }
   Bool freeAfter = FALSE;
   RasterCursorImage *scaled = SWBCursor_Scale(inverting, &freeAfter, 2.0, 2.0);
   ASSERT_NE(scaled, inverting);
   EXPECT_TRUE(freeAfter);
   EXPECT_EQ(scaled->type, (uint32)RASTER_CURSOR_ALPHA);
   bool grey = false;
   // One pixel with the exact inverting grey is enough, as scaling may alter others.
   for (uint32 i = 0; i < scaled->width * scaled->height; i++) {
      uint32 v;
      memcpy(&v, scaled->alpha.pixels + 4 * i, 4);
      grey |= v == 0xFF808080u;
   }
   EXPECT_TRUE(grey);
   SWBCursor_FreeImage(scaled);

   /* Partly set AND bits keep the mask form. */
   RasterCursorImage *partial = MaskCopy(2, 2, { 0x808080, 0, 0, 0 }, { 0x10, 0, 0, 0 });
   freeAfter = FALSE;
   scaled = SWBCursor_Scale(partial, &freeAfter, 0.5, 0.5);
   ASSERT_NE(scaled, partial);
   EXPECT_EQ(scaled->type, (uint32)RASTER_CURSOR_MASK);
   SWBCursor_FreeImage(scaled);

   /* Scaling up switched off. */
   kvrConfig.kvr_allowCursorScaleUp = FALSE;
   freeAfter = FALSE;
   // Enlarging a single axis is enough to be turned down.
   EXPECT_EQ(SWBCursor_Scale(partial, &freeAfter, 2.0, 1.0), partial);
   EXPECT_EQ(SWBCursor_Scale(NULL, &freeAfter, 2.0, 1.0), nullptr);
   SWBCursor_FreeImage(partial);
   SWBCursor_FreeImage(inverting);

   SWBWindowInfo w;
   SWBWindow_InitInfo(&w, 1);
   double sx, sy;
   SWBCursor_WindowScale(NULL, &sx, &sy);
   EXPECT_EQ(sx, 1.0);
   w.srcRect = { 0, 0, 100, 50 };
   w.destRect = { 0, 0, 150, 50 };
   w.pixelScale = 2;
   // Each factor is destination over source times the pixel scale: 150 / 100 * 2 = 3 and 50 / 50 *
   // 2 = 2.
   SWBCursor_WindowScale(&w, &sx, &sy);
   EXPECT_EQ(sx, 3.0);
   EXPECT_EQ(sy, 2.0);
}

} // namespace
