/*
 * Texel access: channel encodings, the format rows, the YUV addresses,
 * the drawing helpers, the hex dump and the premultiplied blend in both
 * of its forms.
 */

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "logCapture.h"
#include "sDraw.h"
#include "sDrawInt.h"
#include "sDrawTestUtil.h"

namespace {

// Checks how texels are packed into and read from memory, from single channels up to whole images.
// The raw calls work on a loose 16-byte texel and a format descriptor, and small wrappers turn
// that into a 64-bit word, so the expected bits stand in tables. The image calls add the
// addressing by x, y and z, and the drawing, clearing and dump tests build on them. The blend
// tests hold each implementation against an exact reference, and against one another.
const SVGA3dFormatDesc *
Desc(uint32 format)
{
   return SVGA3dSurface_GetDesc(format);
}

/* The first count bytes of a texel after writing colour into zeros. */
uint64
Written(uint32 format, const float colour[4])
{
   // Sixteen zeroed bytes hold the largest texel, so bits that the write leaves alone read as 0.
   uint8 texel[16] = {};
   SDraw_PutRaw(texel, Desc(format), colour);
   uint64 word;
   memcpy(&word, texel, sizeof word);
   uint32 bytes = Desc(format)->bytesPerBlock;
   // The word is little-endian, so byte 0 of the texel is its low byte. Bytes beyond a narrow
   // texel are masked off, and from 8 bytes up the word is used whole because a shift by 64 is
   // undefined. Of a wider texel only the first 8 bytes are seen.
   return bytes >= 8 ? word : word & ((1ull << (8 * bytes)) - 1);
}

// The reverse of Written: the word fills the first 8 bytes of the texel and the rest are 0.
void
Read(uint32 format, uint64 word, float colour[4])
{
   uint8 texel[16] = {};
   memcpy(texel, &word, sizeof word);
   SDraw_GetRaw(texel, Desc(format), colour);
}

// The value that a binary16 bit pattern reads as, taken from the red channel.
float
Bits16(uint32 h)
{
   float c[4];
   Read(SVGA3D_R16_FLOAT, h, c);
   return c[0];
}

const float inf = INFINITY;
const float qnan = NAN;

} // namespace


TEST(SDraw, FormatSupport)
{
   // In these rows the three answers narrow: a pixel format is also accessible, and an accessible
   // one is also supported. Packed and planar YUV can be accessed through an image but are not
   // pixel formats, and numbers outside the table answer no to all three.
   struct Case {
      uint32 format;
      bool supported, accessible, pixel;
   } const cases[] = {
      { SVGA3D_X8R8G8B8, true, true, true },
      { SVGA3D_R32G32B32A32_FLOAT, true, true, true },
      { SVGA3D_R11G11B10_FLOAT, true, true, true },
      { SVGA3D_AYUV, true, true, true },
      { SVGA3D_A2W10V10U10, true, true, true },
      { SVGA3D_YUY2, true, true, false },
      { SVGA3D_NV12, true, true, false },
      { SVGA3D_BUFFER, true, false, false },
      { SVGA3D_R8G8B8A8_TYPELESS, false, false, false },
      { SVGA3D_BC1_UNORM, false, false, false },
      { SVGA3D_DXT1, false, false, false },
      { SVGA3D_R9G9B9E5_SHAREDEXP, false, false, false },
      { SVGA3D_P8, false, false, false },
      { SVGA3D_FORMAT_INVALID, false, false, false },
      { SVGA3D_FORMAT_DEAD1, false, false, false },
      { SVGA3D_FORMAT_DEAD2, false, false, false },
      { SVGA3D_R8G8_B8G8_UNORM, false, false, false },
      { 154, false, false, false },
      { 0xFFFFFFFF, false, false, false },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(SVGA3dUtil_FormatName(c.format));
      // The double negation brings a nonzero answer to true before it is compared with a bool.
      EXPECT_EQ(!!SDraw_IsFormatSupported(c.format), c.supported);
      EXPECT_EQ(!!SDraw_IsAccessible(c.format), c.accessible);
      EXPECT_EQ(!!SDraw_IsPixelFormat(c.format), c.pixel);
   }
}


/* Every pixel format the tests admit can be written and read back. */
TEST(SDraw, EveryPixelFormatReadsAndWrites)
{
   const float colour[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
   uint32 pixelFormats = 0;
   for (uint32 format = 0; format < SVGA3D_FORMAT_COUNT; format++) {
      if (!SDraw_IsPixelFormat(format)) {
         continue;
      }
      SCOPED_TRACE(SVGA3dUtil_FormatName(format));
      pixelFormats++;
      uint8 texel[16] = {};
      // No channel of the colour is -9, so a red channel that the read did not write fails the
      // check below.
      float back[4] = { -9, -9, -9, -9 };
      SDraw_PutRaw(texel, Desc(format), colour);
      SDraw_GetRaw(texel, Desc(format), back);
      for (float v : back) {
         EXPECT_FALSE(std::isnan(v));
      }
      /* Red survives wherever the red slot is an 8-bit or wider channel. */
      if (Desc(format)->bitDepth[SVGA3D_SLOT_RED] >= 8 &&
          format != SVGA3D_R10G10B10_XR_BIAS_A2_UNORM && format != SVGA3D_AYUV) {
         // Eight bits store 0.25 to within about 0.002, so 0.01 leaves room for the sRGB curve.
         // The XR format does not read back what was written, and AYUV keeps no red in that slot.
         EXPECT_NEAR(back[0], 0.25f, 0.01f);
      }
   }
   // Without this count the loop could skip every format and still pass.
   EXPECT_GT(pixelFormats, 90u);
}


TEST(SDraw, ChannelWrites)
{
   // Fixed-point channels clamp and then round to nearest, with halves going away from zero: 0.5
   // in 8 bits is 127.5 and becomes 0x80, and -0.5 in 16 signed bits becomes -16384, 0xC000. The
   // float widths differ on overflow: a half float of 70000 becomes infinity, while the 11-bit
   // float holds 65536 at its largest finite value, 0x7BF, and keeps infinity only for infinity.
   // The small floats have no sign, so negative input becomes 0.
   struct Case {
      const char *what;
      uint32 format;
      float colour[4];
      // The texel as a little-endian word; what the format does not store stays 0.
      uint64 bytes;
   } const cases[] = {
      { "unorm half", SVGA3D_R8_UNORM, { 0.5f, 0, 0, 0 }, 0x80 },
      { "unorm clamps", SVGA3D_R8_UNORM, { 7.0f, 0, 0, 0 }, 0xFF },
      { "unorm NaN", SVGA3D_R8_UNORM, { qnan, 0, 0, 0 }, 0x00 },
      { "unorm 5-6-5", SVGA3D_R5G6B5, { 1.0f, 0.5f, 0, 0 }, 0xFC00 },
      { "snorm -1", SVGA3D_R8_SNORM, { -1.0f, 0, 0, 0 }, 0x81 },
      { "snorm below -1", SVGA3D_R8_SNORM, { -3.0f, 0, 0, 0 }, 0x81 },
      { "snorm +1", SVGA3D_R8_SNORM, { 1.0f, 0, 0, 0 }, 0x7F },
      { "snorm -0.5", SVGA3D_R16_SNORM, { -0.5f, 0, 0, 0 }, 0xC000 },
      { "snorm NaN", SVGA3D_R8_SNORM, { qnan, 0, 0, 0 }, 0x00 },
      { "uint is normalised", SVGA3D_R8G8B8A8_UINT, { 1.0f, 0, 0, 0 }, 0xFF },
      { "uint 32 bits", SVGA3D_R32_UINT, { 1.0f, 0, 0, 0 }, 0xFFFFFFFF },
      { "sint is normalised", SVGA3D_R8G8B8A8_SINT, { 0, -1.0f, 0, 1.0f }, 0x7F008100 },
      { "bgra order", SVGA3D_B8G8R8A8_UNORM, { 1.0f, 0, 0.5f, 1.0f }, 0xFFFF0080 },
      { "x8 keeps top byte clear", SVGA3D_X8R8G8B8, { 0, 0, 0, 1.0f }, 0x00000000 },
      { "half overflow", SVGA3D_R16_FLOAT, { 70000.0f, 0, 0, 0 }, 0x7C00 },
      { "half -overflow", SVGA3D_R16_FLOAT, { -70000.0f, 0, 0, 0 }, 0xFC00 },
      { "half NaN", SVGA3D_R16_FLOAT, { qnan, 0, 0, 0 }, 0x7E00 },
      { "half -inf", SVGA3D_R16_FLOAT, { -inf, 0, 0, 0 }, 0xFC00 },
      { "half one", SVGA3D_R16_FLOAT, { 1.0f, 0, 0, 0 }, 0x3C00 },
      { "half rounds half away", SVGA3D_R16_FLOAT, { 1.00048828125f, 0, 0, 0 }, 0x3C01 },
      { "half rounds down", SVGA3D_R16_FLOAT, { 1.00048816204f, 0, 0, 0 }, 0x3C00 },
      { "half rounds to infinity", SVGA3D_R16_FLOAT, { 65520.0f, 0, 0, 0 }, 0x7C00 },
      { "half largest", SVGA3D_R16_FLOAT, { 65504.0f, 0, 0, 0 }, 0x7BFF },
      { "half subnormal", SVGA3D_R16_FLOAT, { 0x1p-24f, 0, 0, 0 }, 0x0001 },
      { "half subnormal truncates", SVGA3D_R16_FLOAT, { 0x1.fp-24f, 0, 0, 0 }, 0x0001 },
      { "half smallest normal", SVGA3D_R16_FLOAT, { 0x1p-14f, 0, 0, 0 }, 0x0400 },
      { "half underflow", SVGA3D_R16_FLOAT, { -0x1p-26f, 0, 0, 0 }, 0x8000 },
      { "small floats inf", SVGA3D_R11G11B10_FLOAT, { inf, 0, inf, 0 }, 0xF80007C0 },
      { "small floats 2^16", SVGA3D_R11G11B10_FLOAT, { 65536.0f, 0, 1e30f, 0 }, 0xF7C007BF },
      { "small floats NaN", SVGA3D_R11G11B10_FLOAT, { qnan, 0, qnan, 0 }, 0xFFC007FF },
      { "small floats negative", SVGA3D_R11G11B10_FLOAT, { -1.0f, -inf, -0.0f, 0 }, 0 },
      { "small floats one", SVGA3D_R11G11B10_FLOAT, { 1.0f, 1.0f, 1.0f, 0 }, 0x781E03C0 },
      { "11-bit subnormal", SVGA3D_R11G11B10_FLOAT, { 0x1p-20f, 0x1p-21f, 0, 0 }, 0x1 },
      { "10-bit subnormal", SVGA3D_R11G11B10_FLOAT, { 0, 0, 0x1p-19f, 0 }, 0x1u << 22 },
      { "float 32", SVGA3D_R32_FLOAT, { -2.5f, 0, 0, 0 }, 0xC0200000 },
      { "xr bias zero", SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, { 0, 0, 0, 0 }, 0x10040100 },
      { "xr bias ends", SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, { 1.5f, -0.5f, 0.5f, 0.5f },
        (2u << 30) | (512u << 20) | 1023u },
      { "mixed bump with alpha", SVGA3D_A2W10V10U10, { -1.0f, 1.0f, 0.5f, 1.0f },
        (3u << 30) | (256u << 20) | (511u << 10) | 0x201u },
      { "mixed bump", SVGA3D_BUMPL6V5U5, { 1.0f, -1.0f, 1.0f, 0 },
        (63u << 10) | (0x11u << 5) | 0xFu },
      { "depth float and stencil", SVGA3D_D32_FLOAT_S8X24_UINT, { 0.5f, 1.0f, 0, 0 },
        0xFF3F000000ull },
      { "depth 24 stencil 8", SVGA3D_D24_UNORM_S8_UINT, { 1.0f, 0.5f, 0, 0 }, 0x80FFFFFF },
      { "depth 24 in the high bits", SVGA3D_Z_D24S8, { 1.0f, 1.0f, 0, 0 }, 0xFFFFFFFF },
      { "luminance alpha", SVGA3D_LUMINANCE4_ALPHA4, { 1.0f, 0, 0, 0.2f }, 0x3F },
      { "srgb", SVGA3D_R8G8B8A8_UNORM_SRGB, { 0.5f, 0.0f, 1.0f, 0.5f }, 0x80FF00BC },
      { "ayuv white", SVGA3D_AYUV, { 1.0f, 1.0f, 1.0f, 1.0f }, 0xFFEA807F },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      // For the XR format, -0.5 to 1.5 spans 0 to 1023, so 0 is 255.75 and rounds to 256 in each
      // of the three fields: 0x10040100. For sRGB only the colours take the curve: 0.5 is 0xBC in
      // red but 0x80 in alpha.
      EXPECT_EQ(Written(c.format, c.colour), c.bytes);
   }
}


/* A write changes the field's bits only. */
TEST(SDraw, ChannelWritesKeepOtherBits)
{
   uint8 texel[4];
   memset(texel, 0xAA, sizeof texel);
   const float colour[4] = { 0, 0, 0, 0 };
   SDraw_PutRaw(texel, Desc(SVGA3D_X8R8G8B8), colour);
   // The unused byte has to survive, since the write merges its fields into the bytes that are
   // there.
   EXPECT_EQ(texel[3], 0xAA);
   EXPECT_EQ(texel[0] | texel[1] | texel[2], 0);

   /* The 11-bit green field straddles bytes 1 and 2. */
   memset(texel, 0xFF, sizeof texel);
   uint8 small[4];
   memcpy(small, texel, 4);
   SDraw_PutRaw(small, Desc(SVGA3D_R11G11B10_FLOAT), colour);
   // The fields of 11, 11 and 10 bits fill the texel, so the outer bytes must lose all of their
   // ones.
   EXPECT_EQ(small[0], 0);
   EXPECT_EQ(small[3], 0);
}


TEST(SDraw, ChannelReads)
{
   // A channel that the format lacks reads as 0, or as 1 for alpha; luminance is spread over red,
   // green and blue. Both 0x80 and 0x81 read as -1 in 8 signed bits, because -128 / 127 is held at
   // -1. Depth arrives in red and stencil in green.
   struct Case {
      const char *what;
      uint32 format;
      uint64 bytes;
      float colour[4];
      // A tolerance of 0 asks for the exact value.
      float tolerance;
   } const cases[] = {
      { "x8 alpha is 1", SVGA3D_X8R8G8B8, 0x00336699, { 0.2f, 0.4f, 0.6f, 1.0f }, 1e-6f },
      { "snorm 0x80", SVGA3D_R8_SNORM, 0x80, { -1.0f, 0, 0, 1.0f }, 0 },
      { "snorm 0x81", SVGA3D_R8_SNORM, 0x81, { -1.0f, 0, 0, 1.0f }, 0 },
      { "snorm 0x7F", SVGA3D_R8_SNORM, 0x7F, { 1.0f, 0, 0, 1.0f }, 0 },
      { "snorm 0xC0", SVGA3D_R8_SNORM, 0xC0, { -64.0f / 127, 0, 0, 1.0f }, 1e-6f },
      { "half subnormal", SVGA3D_R16_FLOAT, 0x8001, { -0x1p-24f, 0, 0, 1.0f }, 0 },
      { "half", SVGA3D_R16G16_FLOAT, 0xBC003555, { 0.333251953125f, -1.0f, 0, 1.0f }, 0 },
      { "small floats", SVGA3D_R11G11B10_FLOAT, 0x3C0 | (0x3DFu << 22) | (1u << 11),
        { 1.0f, 0x1p-20f, 64512.0f, 1.0f }, 0 },
      { "10-bit subnormal", SVGA3D_R11G11B10_FLOAT, 1u << 22, { 0, 0, 0x1p-19f, 1.0f }, 0 },
      { "xr bias 256", SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, 0x10040100,
        { -128.0f / 510, -128.0f / 510, -128.0f / 510, 0 }, 1e-6f },
      { "xr bias alpha", SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, (2u << 30) | 894u,
        { 1.0f, -384.0f / 510, -384.0f / 510, 2.0f / 3 }, 1e-6f },
      { "luminance 8", SVGA3D_LUMINANCE8, 0x33, { 0.2f, 0.2f, 0.2f, 1.0f }, 1e-6f },
      { "luminance 16", SVGA3D_LUMINANCE16, 0xFFFF, { 1.0f, 1.0f, 1.0f, 1.0f }, 0 },
      { "luminance 8 alpha 8", SVGA3D_LUMINANCE8_ALPHA8, 0x3366, { 0.4f, 0.4f, 0.4f, 0.2f },
        1e-6f },
      { "luminance 4 alpha 4", SVGA3D_LUMINANCE4_ALPHA4, 0xF3, { 0.2f, 0.2f, 0.2f, 1.0f },
        1e-6f },
      { "ayuv", SVGA3D_AYUV, 0x80EB8080, { 1.0f, 1.0f, 1.0f, 128.0f / 255 }, 0.01f },
      { "d32 float", SVGA3D_D32_FLOAT, 0x3F000000, { 0.5f, 0, 0, 1.0f }, 0 },
      { "d32 float s8", SVGA3D_D32_FLOAT_S8X24_UINT, 0xFF3F000000ull, { 0.5f, 1.0f, 0, 1.0f },
        0 },
      { "d24 s8", SVGA3D_Z_D24S8, 0xFFFFFF33, { 1.0f, 0.2f, 0, 1.0f }, 1e-6f },
      { "d24 x8", SVGA3D_Z_D24X8, 0xFFFFFF33, { 1.0f, 0, 0, 1.0f }, 0 },
      { "d16", SVGA3D_D16_UNORM, 0xFFFF, { 1.0f, 0, 0, 1.0f }, 0 },
      { "mixed bump with alpha", SVGA3D_A2W10V10U10, (3u << 30) | (0x200u << 10) | 0x1FFu,
        { 1.0f, -1.0f, 0, 1.0f }, 0 },
      { "mixed bump", SVGA3D_X8L8V8U8, 0x00FF8181, { -1.0f, -1.0f, 1.0f, 1.0f }, 0 },
      { "srgb", SVGA3D_B8G8R8A8_UNORM_SRGB, 0x80FF0000, { 1.0f, 0, 0, 128.0f / 255 }, 1e-6f },
      { "srgb middle", SVGA3D_R8G8B8A8_UNORM_SRGB, 0x00000080, { 0.2158605f, 0, 0, 0 },
        1e-5f },
      { "uint is normalised", SVGA3D_R16G16B16A16_UINT, 0xFFFF00000000FFFFull,
        { 1.0f, 0, 0, 1.0f }, 0 },
      { "float 4x32 alpha", SVGA3D_R32G32_FLOAT, 0x400000003F800000ull,
        { 1.0f, 2.0f, 0, 1.0f }, 0 },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      float got[4];
      Read(c.format, c.bytes, got);
      for (int i = 0; i < 4; i++) {
         EXPECT_NEAR(got[i], c.colour[i], c.tolerance) << "channel " << i;
      }
   }

   // Infinities are checked for equality, because the difference of two equal ones is NaN, and NaN
   // has to be tested with isnan.
   EXPECT_EQ(Bits16(0x7C00), inf);
   EXPECT_EQ(Bits16(0xFC00), -inf);
   EXPECT_TRUE(std::isnan(Bits16(0x7E00)));
   float c[4];
   // In the 11-bit field 0x7C0 has all exponent bits set and no mantissa, which is infinity; in
   // the 10-bit field 0x3E1 has a mantissa bit as well, which is NaN.
   Read(SVGA3D_R11G11B10_FLOAT, 0x7C0 | (0x3E1u << 22), c);
   EXPECT_EQ(c[0], inf);
   EXPECT_TRUE(std::isnan(c[2]));
}


/* Every binary16 value reads back to the same bits, NaNs as NaN. */
TEST(SDraw, HalfFloatsRoundTrip)
{
   for (uint32 h = 0; h < 0x10000; h++) {
      float v = Bits16(h);
      const float colour[4] = { v, 0, 0, 0 };
      uint64 back = Written(SVGA3D_R16_FLOAT, colour);
      if (std::isnan(v)) {
         // A NaN loses its payload but keeps its sign: 0xFC01 comes back as 0xFE00. Other values
         // are compared as bits, so that 0x8000, the negative zero, is told apart from 0.
         ASSERT_EQ(back, (h & 0x8000) | 0x7E00u) << h;
      } else {
         ASSERT_EQ(back, h) << h;
      }
   }
}


TEST(SDraw, XrBiasDoesNotRoundTrip)
{
   const float zero[4] = { 0, 0, 0, 0 };
   uint8 texel[4] = {};
   SDraw_PutRaw(texel, Desc(SVGA3D_R10G10B10_XR_BIAS_A2_UNORM), zero);
   uint32 word;
   memcpy(&word, texel, 4);
   // Writing maps 0 to 256, but reading takes (256 - 384) / 510, about -0.251. The two directions
   // use different scales, so a read followed by a write changes the texel.
   EXPECT_EQ(word & 0x3FF, 256u);
   float back[4];
   SDraw_GetRaw(texel, Desc(SVGA3D_R10G10B10_XR_BIAS_A2_UNORM), back);
   EXPECT_NEAR(back[0], -0.25f, 0.002f);
}


TEST(SDraw, ImageAddressing)
{
   TestImage img(SVGA3D_A8R8G8B8, 3, 2, 2, 16);
   const float colour[4] = { 1.0f, 0, 0, 1.0f };
   SDraw_Put(img.Get(), 2, 1, 1, colour);
   // The texel is at byte 32 + 16 + 8 = 56, from a slice pitch of two 16-byte rows.
   EXPECT_EQ(img.Word(2, 1, 1), 0xFFFF0000u);
   EXPECT_EQ(img.image.slicePitch, 32u);
   float back[4];
   SDraw_Get(img.Get(), 2, 1, 1, back);
   EXPECT_EQ(back[0], 1.0f);
   EXPECT_EQ(back[3], 1.0f);
   // The same x and y in slice 0 must still be black, so the write did not ignore z.
   SDraw_Get(img.Get(), 2, 1, 0, back);
   EXPECT_EQ(back[0], 0.0f);
}


TEST(SDraw, YuvTexelAddresses)
{
   // One texel touches one luma byte and two chroma bytes that it shares with its neighbours. In
   // the first row the luma is at 2 x 4 + 3 = 11; the chroma plane starts at 16, its row 1 at 20,
   // and the pair for x = 2 and 3 is at 22 and 23. YV12 has a whole V plane first and then U, each
   // at half the pitch: 16 + 2 + 1 = 19 and 20 + 2 + 1 = 23. The packed formats keep two texels in
   // 4 bytes.
   struct Case {
      uint32 format;
      uint32 width, height, pitch;
      uint32 x, y;
      uint32 yOffset, uOffset, vOffset;
   } const cases[] = {
      { SVGA3D_NV12, 4, 4, 4, 3, 2, 11, 22, 23 },
      { SVGA3D_NV12, 6, 4, 8, 4, 3, 28, 44, 45 },
      { SVGA3D_YV12, 4, 4, 4, 3, 2, 11, 23, 19 },
      { SVGA3D_YV12, 8, 4, 8, 5, 1, 13, 42, 34 },
      { SVGA3D_YUY2, 4, 2, 8, 3, 1, 14, 13, 15 },
      { SVGA3D_YUY2, 4, 2, 8, 2, 0, 4, 5, 7 },
      { SVGA3D_UYVY, 4, 2, 8, 3, 1, 15, 12, 14 },
      { SVGA3D_UYVY, 4, 2, 8, 0, 0, 1, 0, 2 },
   };
   const float black[4] = { 0, 0, 0, 1.0f };
   const float white[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::string(SVGA3dUtil_FormatName(c.format)) + " x=" +
                   std::to_string(c.x) + " y=" + std::to_string(c.y));
      TestImage img(c.format, c.width, c.height, 1, c.pitch);
      // Each byte starts at 0xEE, the 16 after the image too, so a write to any wrong place is
      // found by the scan below.
      std::fill(img.bytes.begin(), img.bytes.end(), 0xEE);
      SDraw_Put(img.Get(), c.x, c.y, 0, black);
      for (uint32 i = 0; i < img.bytes.size(); i++) {
         // Black is stored as luma 15 and chroma 127.
         uint8 expected = i == c.yOffset                     ? 15
                        : i == c.uOffset || i == c.vOffset ? 127
                                                             : 0xEE;
         ASSERT_EQ(img.bytes[i], expected) << "byte " << i;
      }
      SDraw_Put(img.Get(), c.x, c.y, 0, white);
      // White is stored as 234, so the values read back are only near 1 and get a tolerance of
      // 0.02. Alpha is not stored and reads as exactly 1.
      EXPECT_EQ(img.bytes[c.yOffset], 234);
      float back[4];
      SDraw_Get(img.Get(), c.x, c.y, 0, back);
      EXPECT_NEAR(back[0], 1.0f, 0.02f);
      EXPECT_NEAR(back[1], 1.0f, 0.02f);
      EXPECT_NEAR(back[2], 1.0f, 0.02f);
      EXPECT_EQ(back[3], 1.0f);
   }

   /* Limited-range red reads as red, without clamping. */
   TestImage yuy2(SVGA3D_YUY2, 2, 1);
   // The bytes are Y, U, Y, V, and x = 1 takes the second Y with the shared chroma.
   const uint8 red[4] = { 81, 90, 81, 240 };
   memcpy(yuy2.bytes.data(), red, 4);
   float c[4];
   SDraw_Get(yuy2.Get(), 1, 0, 0, c);
   EXPECT_NEAR(c[0], 1.0f, 0.01f);
   EXPECT_NEAR(c[1], 0.0f, 0.01f);
   EXPECT_NEAR(c[2], 0.0f, 0.01f);
   memset(yuy2.bytes.data(), 0, 4);
   SDraw_Get(yuy2.Get(), 0, 0, 0, c);
   // Zero bytes lie below the limited range, so red comes out negative; a clamped result would be
   // 0.
   EXPECT_LT(c[0], -0.5f);
}


TEST(SDrawDeathTest, UnsupportedFormatsEndTheProcess)
{
   TestImage bc1(SVGA3D_BC1_UNORM, 4, 4);
   TestImage p8(SVGA3D_P8, 1, 1);
   TestImage yuy2(SVGA3D_YUY2, 2, 2);
   TestImage dead(SVGA3D_FORMAT_DEAD1, 2, 2);
   float c[4] = {};
   // The message names the function that refused. SDraw_Get and SDraw_Put turn block formats away
   // themselves, while P8 and the dead format get through to the raw call, which then reports its
   // own name.
   EXPECT_DEATH(SDraw_Get(bc1.Get(), 0, 0, 0, c),
                "SDraw: SDraw_Get: format SVGA3D_BC1_UNORM not supported\n");
   EXPECT_DEATH(SDraw_Put(bc1.Get(), 0, 0, 0, c),
                "SDraw: SDraw_Put: format SVGA3D_BC1_UNORM not supported\n");
   EXPECT_DEATH(SDraw_Get(p8.Get(), 0, 0, 0, c),
                "SDraw: SDraw_GetRaw: format SVGA3D_P8 not supported\n");
   EXPECT_DEATH(SDraw_Put(dead.Get(), 0, 0, 0, c),
                "SDraw: SDraw_PutRaw: format SVGA3D_FORMAT_DEAD1 not supported\n");
   // The raw call refuses YUY2, though the image call accepts it.
   EXPECT_DEATH(SDraw_PutRaw(yuy2.image.data, Desc(SVGA3D_YUY2), c),
                "SDraw: SDraw_PutRaw: format SVGA3D_YUY2 not supported\n");
   EXPECT_DEATH(SDraw_Log(yuy2.Get()), "SDraw: SDraw_Log: format SVGA3D_YUY2 not supported\n");
   TestImage rgb96(SVGA3D_R32G32B32_FLOAT, 1, 1);
   EXPECT_DEATH(SDraw_Log(rgb96.Get()), "SDraw_Log: format SVGA3D_R32G32B32_FLOAT");
}


TEST(SDrawDeathTest, BrokenInvariants)
{
   TestImage deep(SVGA3D_X8R8G8B8, 4, 4, 2);
   TestImage flat(SVGA3D_X8R8G8B8, 4, 4);
   TestImage yuy2(SVGA3D_YUY2, 4, 4);
   const float c[4] = {};
   EXPECT_DEATH(SDraw_FillRect(deep.Get(), 0, 0, 0, 1, 1, c), "VERIFY lib/svga/sDraw.cpp:[0-9]+\n");
   // The line runs diagonally; only horizontal and vertical ones can be drawn.
   EXPECT_DEATH(SDraw_DrawLine(flat.Get(), 0, 0, 1, 1, c), "VERIFY lib/svga/sDraw.cpp:[0-9]+\n");
   EXPECT_DEATH(SDraw_FillGradient(yuy2.Get(), 0, 0, 2, 2, c, c),
                "VERIFY lib/svga/sDraw.cpp:[0-9]+\n");
   EXPECT_DEATH(SDraw_FillGradient(deep.Get(), 0, 0, 2, 2, c, c),
                "VERIFY lib/svga/sDraw.cpp:[0-9]+\n");
   EXPECT_DEATH(SDraw_Log(deep.Get()), "VERIFY lib/svga/sDraw.cpp:[0-9]+\n");
   /* A 32-bit field off a byte boundary spans five bytes. */
   SVGA3dFormatDesc odd = *Desc(SVGA3D_R32_FLOAT);
   odd.bitOffset[SVGA3D_SLOT_RED] = 4;
   uint8 texel[8] = {};
   float out[4];
   EXPECT_DEATH(SDraw_PutRaw(texel, &odd, c), "NOT_IMPLEMENTED lib/svga/sDraw.cpp:[0-9]+\n");
   EXPECT_DEATH(SDraw_GetRaw(texel, &odd, out), "NOT_IMPLEMENTED lib/svga/sDraw.cpp:[0-9]+\n");
}


TEST(SDraw, FillRectAndLines)
{
   TestImage img(SVGA3D_X8R8G8B8, 6, 5);
   const float red[4] = { 1.0f, 0, 0, 0 };
   const float blue[4] = { 0, 0, 1.0f, 0 };
   SDraw_FillRect(img.Get(), 1, 1, 0, 3, 2, red);
   // Both ends belong to the line, so y from 2 to 4 colours three texels.
   SDraw_DrawLine(img.Get(), 5, 4, 5, 2, blue); /* ends in either order */
   SDraw_DrawLine(img.Get(), 2, 4, 0, 4, blue);
   const char *expected[5] = {
      "......",
      ".RRR..",
      ".RRR.B",
      ".....B",
      "BBB..B",
   };
   for (uint32 y = 0; y < 5; y++) {
      std::string row;
      for (uint32 x = 0; x < 6; x++) {
         uint32 w = img.Word(x, y);
         // Any other word becomes a question mark, so a wrong colour shows up in the row's text.
         row += w == 0 ? '.' : w == 0xFF0000 ? 'R' : w == 0xFF ? 'B' : '?';
      }
      EXPECT_EQ(row, expected[y]) << "row " << y;
   }
}


/* The column fraction is c/(w-1) and the row fraction r/(h-1). */
TEST(SDraw, FillGradient)
{
   TestImage img(SVGA3D_R8G8B8A8_UNORM, 7, 4, 1, 40);
   const float colourX[4] = { 1.0f, 0, 0, 0.5f };
   const float colourY[4] = { 0, 1.0f, 0, 0.75f };
   SDraw_FillGradient(img.Get(), 1, 1, 5, 3, colourX, colourY);
   // The rectangle covers columns 1 to 5 and rows 1 to 3, so these two corners lie outside and
   // stay 0.
   EXPECT_EQ(img.Word(0, 0), 0u);
   EXPECT_EQ(img.Word(6, 3), 0u);
   for (uint32 r = 0; r < 3; r++) {
      for (uint32 c = 0; c < 5; c++) {
         uint32 w = img.Word(1 + c, 1 + r);
         float fc = c / 4.0f, fr = r / 2.0f;
         // The two colours are scaled by their fractions and added, then clamped: the last corner
         // has 0.5 + 0.75 = 1.25 and is stored as 1. Red comes from the column alone and green
         // from the row alone.
         float alpha = std::min(1.0f, 0.5f * fc + 0.75f * fr);
         EXPECT_EQ(w & 0xFF, (uint32)(fc * 255 + 0.5f)) << c << "," << r;
         EXPECT_EQ((w >> 8) & 0xFF, (uint32)(fr * 255 + 0.5f)) << c << "," << r;
         EXPECT_EQ(w >> 24, (uint32)(alpha * 255 + 0.5f)) << c << "," << r;
      }
   }

   /* One column and one row: both fractions are 0. */
   TestImage one(SVGA3D_R8G8B8A8_UNORM, 1, 1);
   const float full[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
   SDraw_FillGradient(one.Get(), 0, 0, 1, 1, full, full);
   // With one column w - 1 is 0, and the fraction must be taken as 0 rather than divided out.
   EXPECT_EQ(one.Word(0, 0), 0u);
}


TEST(SDraw, ZeroImage)
{
   /* A padded pitch keeps the padding. */
   TestImage padded(SVGA3D_X8R8G8B8, 2, 3, 1, 12);
   std::fill(padded.bytes.begin(), padded.bytes.end(), 0x5A);
   SDraw_ZeroImage(padded.Get());
   for (uint32 y = 0; y < 3; y++) {
      EXPECT_EQ(padded.Word(0, y), 0u);
      EXPECT_EQ(padded.Word(1, y), 0u);
      // Two texels take 8 of the 12 bytes, so word 2 of each row is padding.
      EXPECT_EQ(padded.Word(2, y), 0x5A5A5A5Au) << y;
   }

   /* Tight images, blocks and volumes are cleared whole. */
   struct Case {
      uint32 format, width, height, depth, pitch;
   } const whole[] = {
      { SVGA3D_X8R8G8B8, 2, 3, 1, 0 },
      { SVGA3D_X8R8G8B8, 2, 3, 2, 12 },
      { SVGA3D_NV12, 4, 4, 1, 8 },
      { SVGA3D_BC1_UNORM, 8, 4, 1, 0 },
   };
   for (const Case &c : whole) {
      SCOPED_TRACE(SVGA3dUtil_FormatName(c.format));
      TestImage img(c.format, c.width, c.height, c.depth, c.pitch);
      std::fill(img.bytes.begin(), img.bytes.end(), 0x5A);
      SurfaceExtent extent = { c.width, c.height, c.depth };
      uint32 size = SVGA3dSurface_ImageSize(Desc(c.format), &extent, img.image.rowPitch);
      SDraw_ZeroImage(img.Get());
      for (uint32 i = 0; i < img.bytes.size(); i++) {
         // The size includes the row padding here, as in the volume with a pitch of 12 for 8 bytes
         // of texels. The 16 bytes behind the image must keep 0x5A.
         ASSERT_EQ(img.bytes[i], i < size ? 0 : 0x5A) << i;
      }
   }

   SDrawImage none = { SVGA3D_X8R8G8B8, 4, 4, 1, 16, 64, nullptr };
   // An image without data is accepted although its sizes are not 0; returning at all is the
   // check.
   SDraw_ZeroImage(&none);
}


/*
 * The dump, as the texts of its log calls joined: one call per texel,
 * and one "\n" call after each row.
 */
TEST(SDraw, LogDumps)
{
   LogCapture capture;
   ASSERT_TRUE(capture.AttachAlone());
   auto dump = [&](TestImage &img) {
      {
         // The braces end the lock before SDraw_Log runs and writes lines of its own.
         std::lock_guard<std::mutex> guard(capture.mutex);
         capture.lines.clear();
      }
      SDraw_Log(img.Get());
      std::string text;
      for (const std::string &line : capture.Lines()) {
         // Drops the prefix up to the first colon and space. A texel's call then loses its final
         // newline, so "00 \n" adds "00 ", while the bare newline that ends a row is kept.
         std::string call = line.substr(line.find(": ") + 2);
         text += call == "\n" ? call : call.substr(0, call.size() - 1);
      }
      return text;
   };
   auto counting = [](TestImage &img) {
      for (size_t i = 0; i < img.bytes.size(); i++) {
         img.bytes[i] = (uint8)i;
      }
   };

   TestImage r8(SVGA3D_R8_UNORM, 3, 1);
   r8.bytes[2] = 0xFF;
   EXPECT_EQ(dump(r8), "00 00 FF \n");
   TestImage r16(SVGA3D_R16_UNORM, 1, 2);
   counting(r16);
   // Units of up to 8 bytes print as little-endian numbers, so the bytes 00 01 come out as 0100.
   EXPECT_EQ(dump(r16), "0100 \n0302 \n");
   TestImage argb(SVGA3D_A8R8G8B8, 2, 2, 1, 12);
   argb.SetWord(0, 0, 0x11223344);
   argb.SetWord(1, 1, 0xAABBCCDD);
   // The third word of each row is padding and does not appear.
   EXPECT_EQ(dump(argb), "11223344 00000000 \n00000000 AABBCCDD \n");
   TestImage wide(SVGA3D_R16G16B16A16_UNORM, 1, 1);
   counting(wide);
   EXPECT_EQ(dump(wide), "0706050403020100 \n");
   TestImage widest(SVGA3D_R32G32B32A32_FLOAT, 1, 1);
   counting(widest);
   // A 16-byte texel prints as four 32-bit numbers in memory order, unlike the 8-byte one above,
   // which is a single number.
   EXPECT_EQ(dump(widest), "03020100070605040B0A09080F0E0D0C \n");
   TestImage nv12(SVGA3D_NV12, 2, 2);
   counting(nv12);
   // The two luma rows are followed by the one chroma row that they share.
   EXPECT_EQ(dump(nv12), "00 01 \n02 03 \n04 05 \n");
   TestImage yv12(SVGA3D_YV12, 2, 0);
   EXPECT_EQ(dump(yv12), "");
   TestImage uyvy(SVGA3D_UYVY, 3, 1);
   counting(uyvy);
   // An odd width of 3 is rounded up to two 4-byte pairs, and these print in byte order.
   EXPECT_EQ(dump(uyvy), "00010203 04050607 \n");
}


TEST(SDraw, ProcessorFeatureWord)
{
   uint32 word = SDraw_ProcessorFeatures();
   // Asking twice must give the same word, since the choice of blend depends on it.
   EXPECT_EQ(word, SDraw_ProcessorFeatures());
   EXPECT_TRUE(word & SDRAW_CPU_BASE);
   EXPECT_TRUE(word & SDRAW_CPU_SSE2); /* every x86-64 processor */
   EXPECT_EQ(!!(word & SDRAW_CPU_SSE41), !!__builtin_cpu_supports("sse4.1"));
   EXPECT_EQ(!!(word & SDRAW_CPU_SSSE3), !!__builtin_cpu_supports("ssse3"));
}


namespace {

/* The blend of one byte by the rule, worked in exact arithmetic. */
uint8
ReferenceBlend(uint8 s, uint8 d, uint8 a)
{
   // With s = 200, d = 100 and a = 128 the product is 50.2 and rounds to 50, so 50 is kept and the
   // result is 250. A quotient by 255 cannot end in exactly one half, so the rounding of ties does
   // not matter. The sum is held at 255 because s may be larger than a.
   long kept = d - std::lround(d * a / 255.0);
   long v = s + kept;
   return (uint8)(v > 255 ? 255 : v);
}

using BlendFn = void (*)(uint8 *, uint32, uint32, uint32, const uint8 *, uint32, uint32,
                         uint32, uint32, uint32);

// One blend implementation with its name for failure messages. The arguments of fn are the
// destination with its x, y and pitch in bytes, the source with the same three, then width and
// height.
struct BlendForm {
   const char *name;
   BlendFn fn;
   // False when the processor lacks the instructions; fn must not be called then.
   bool available;
};

std::vector<BlendForm>
BlendForms()
{
   return {
      { "bytes", SDrawAlphaBlendRectBytes, true },
      { "sse41", SDrawAlphaBlendRectSSE41,
        (SDraw_ProcessorFeatures() & SDRAW_CPU_SSE41) != 0 },
      { "dispatch", SDraw_AlphaBlendRect, true },
   };
}

/* Random premultiplied pixels: no colour byte above its alpha. */
std::vector<uint8>
Premultiplied(std::mt19937 &rng, size_t pixels)
{
   std::vector<uint8> v(pixels * 4);
   for (size_t i = 0; i < pixels; i++) {
      uint8 a = (uint8)rng();
      // About half of the pixels are forced to alpha 0 or 255, which plain random bytes would
      // rarely hit.
      switch (rng() % 4) {
      case 0:
         a = 0;
         break;
      case 1:
         a = 255;
         break;
      default:
         break;
      }
      for (int b = 0; b < 3; b++) {
         // The modulus a + 1 keeps the colour at or below alpha: alpha 0 gives a modulus of 1 and
         // so 0, and alpha 255 gives 256, the full range.
         v[4 * i + b] = (uint8)(rng() % (a + 1u));
      }
      v[4 * i + 3] = a;
   }
   return v;
}

} // namespace


TEST(SDrawAlphaBlend, ByteRuleIsRoundedDivision)
{
   /* Every destination byte under every alpha, with three source bytes. */
   for (uint32 s : { 0u, 1u, 200u }) {
      for (uint32 a = 0; a < 256; a++) {
         for (uint32 d = 0; d < 256; d++) {
            uint8 dst[4] = { (uint8)d, (uint8)d, (uint8)d, (uint8)d };
            uint8 src[4] = { (uint8)s, (uint8)s, (uint8)s, (uint8)a };
            SDrawAlphaBlendRectBytes(dst, 0, 0, 4, src, 0, 0, 4, 1, 1);
            ASSERT_EQ(dst[0], ReferenceBlend((uint8)s, (uint8)d, (uint8)a))
               << "s=" << s << " d=" << d << " a=" << a;
            // The alpha byte is blended by the same rule, with the source's alpha in the place of
            // s.
            ASSERT_EQ(dst[3], ReferenceBlend((uint8)a, (uint8)d, (uint8)a));
         }
      }
   }
}


/* Both forms give the same bytes, leftover columns included. */
TEST(SDrawAlphaBlend, VectorAndByteFormsAgree)
{
   if (!(SDraw_ProcessorFeatures() & SDRAW_CPU_SSE41)) {
      GTEST_SKIP() << "no SSE4.1 on this processor";
   }
   std::mt19937 rng(20261227);
   // The widest run ends at 2 + 9 = 11 of 16 source columns and 3 + 9 = 12 of 14 destination
   // columns. The two pitches differ, so a mix-up between them changes the result.
   const uint32 srcW = 16, dstW = 14, rows = 6;
   // A 16-byte register holds four pixels, so widths 1 to 9 give every leftover from 0 to 3, with
   // and without full groups before it.
   for (uint32 width = 1; width <= 9; width++) {
      SCOPED_TRACE("width " + std::to_string(width));
      std::vector<uint8> src = Premultiplied(rng, srcW * rows);
      std::vector<uint8> dst = Premultiplied(rng, dstW * rows);
      // Steps of 7 bytes fall on each of the four channels in turn.
      for (size_t i = 0; i < dst.size(); i += 7) {
         dst[i] = (uint8)rng(); /* destinations need not be premultiplied */
      }
      std::vector<uint8> bytes = dst, vector = dst;
      SDrawAlphaBlendRectBytes(bytes.data(), 3, 1, dstW * 4, src.data(), 2, 0, srcW * 4,
                               width, rows - 1);
      SDrawAlphaBlendRectSSE41(vector.data(), 3, 1, dstW * 4, src.data(), 2, 0, srcW * 4,
                               width, rows - 1);
      ASSERT_EQ(bytes, vector);
      // Guards against both forms agreeing because neither wrote anything.
      ASSERT_NE(bytes, dst);
      /* Outside the rectangle nothing changed. */
      for (uint32 y = 0; y < rows; y++) {
         for (uint32 x = 0; x < dstW; x++) {
            // No lower edge is tested: rows - 1 rows starting at row 1 reach the last row.
            bool inside = y >= 1 && x >= 3 && x < 3 + width;
            if (!inside) {
               ASSERT_EQ(memcmp(&bytes[4 * (y * dstW + x)], &dst[4 * (y * dstW + x)], 4), 0)
                  << x << "," << y;
            }
         }
      }
   }
}


TEST(SDrawAlphaBlend, OpaqueAndTransparentSources)
{
   for (const BlendForm &form : BlendForms()) {
      if (!form.available) {
         continue;
      }
      SCOPED_TRACE(form.name);
      /* Alpha 255 writes the source; alpha 0 adds, saturating. */
      uint32 src[6] = { 0xFF102030, 0xFFFFFFFF, 0xFF000000, 0xFF8090A0, 0xFF010203, 0xFF7F7F7F };
      uint32 dst[6] = { 0xFFFFFFFF, 0x00000000, 0x12345678, 0x80808080, 0xFEFEFEFE, 0x01010101 };
      // Six pixels make one group of four and two left over, so the vector form runs both of its
      // paths.
      form.fn((uint8 *)dst, 0, 0, 24, (const uint8 *)src, 0, 0, 24, 6, 1);
      for (int i = 0; i < 6; i++) {
         EXPECT_EQ(dst[i], src[i]) << i;
      }
      uint32 glow[5] = { 0x00102030, 0x00F0F0F0, 0x00000000, 0x00FFFFFF, 0x00808080 };
      uint32 under[5] = { 0x01020304, 0x20202020, 0xFFFFFFFF, 0x01010101, 0x80808080 };
      form.fn((uint8 *)under, 0, 0, 20, (const uint8 *)glow, 0, 0, 20, 5, 1);
      // With alpha 0 the whole destination is kept and the source is added byte by byte:
      // 0x01020304 + 0x00102030 = 0x01122334, and 0x20 + 0xF0 stops at 0xFF without carrying into
      // the next byte. The destination's alpha is unchanged.
      const uint32 sums[5] = { 0x01122334, 0x20FFFFFF, 0xFFFFFFFF, 0x01FFFFFF, 0x80FFFFFF };
      for (int i = 0; i < 5; i++) {
         EXPECT_EQ(under[i], sums[i]) << i;
      }
   }
}
