/*
 * Checks the SVGA3D format tables and the functions that answer questions from them. Two table
 * sweeps visit every format number below SVGA3D_FORMAT_COUNT and test rules that hold across rows,
 * then compare chosen rows with literal values. The remaining tests feed lists of cases to the
 * queries: bits per pixel, typeless to typed mapping, layout and channel comparison, and the copy
 * rules built on format, flags and size. The tests share no mutable state, so they can run in any
 * order. Small helpers fetch a descriptor or a name, and the name labels most failures inside
 * loops.
 */
#include <gtest/gtest.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "svga3dFormat.h"
#include "svga3dSurface.h"

namespace {

// Dereferences the looked-up pointer without a check. This relies on SVGA3dSurface_GetDesc
// returning the invalid format's row for numbers outside the table, which the Names test pins
// down.
const SVGA3dFormatDesc &
Desc(uint32 format)
{
   return *SVGA3dSurface_GetDesc(format);
}

// Returning std::string makes EXPECT_EQ compare the text. With plain char pointers it would
// compare addresses.
std::string
Name(uint32 format)
{
   return SVGA3dUtil_FormatName(format);
}

// Matches a substring anywhere in the name, so "UNORM" is found in SVGA3D_R8G8B8A8_UNORM_SRGB as
// well as in names that end with it.
bool
NameHas(uint32 format, const char *word)
{
   return Name(format).find(word) != std::string::npos;
}

} // namespace

TEST(SVGA3dFormat, Names)
{
   EXPECT_EQ(Name(0), "SVGA3D_FORMAT_INVALID");
   EXPECT_EQ(Name(1), "SVGA3D_X8R8G8B8");
   EXPECT_EQ(Name(29), "SVGA3D_CxV8U8");
   EXPECT_EQ(Name(121), "SVGA3D_YV12");
   EXPECT_EQ(Name(153), "SVGA3D_R11G11B10_TYPELESS");
   // 154 is the first number after the last named format. 0xFFFFFFFF covers the far end of the
   // range, where a bounds check done on a signed value would see -1 and let it through.
   EXPECT_EQ(Name(154), "SVGA3D_FORMAT_UNKNOWN");
   EXPECT_EQ(Name(0xFFFFFFFF), "SVGA3D_FORMAT_UNKNOWN");
   EXPECT_EQ(SVGA3D_R11G11B10_TYPELESS, 153);
   /* Numbers outside the table read the invalid format's descriptor. */
   EXPECT_EQ(SVGA3dSurface_GetDesc(154), SVGA3dSurface_GetDesc(0));
   EXPECT_EQ(SVGA3dSurface_GetDesc(0xFFFFFFFF), SVGA3dSurface_GetDesc(0));
}

/* Properties every row of the descriptor table has. */
TEST(SVGA3dFormat, DescriptorRows)
{
   // Totals gathered over the whole sweep and checked after the loop, so a row that gains or loses
   // one of these flags is noticed even if it is otherwise consistent.
   uint32 compressed = 0, planar = 0;
   std::vector<uint32> unclassifiedUnorm;
   for (uint32 f = 0; f < SVGA3D_FORMAT_COUNT; f++) {
      const SVGA3dFormatDesc &d = Desc(f);
      SCOPED_TRACE(Name(f));
      // The table is indexed by format number, so a row inserted or removed out of place shifts
      // the later ones and fails here.
      EXPECT_EQ(d.format, f);
      // No row may set either of these two bits.
      EXPECT_EQ(d.blockFlags & 0x80000400u, 0u);
      EXPECT_GE(d.blockWidth, 1u);
      EXPECT_GE(d.blockHeight, 1u);
      EXPECT_EQ(d.blockDepth, 1u);
      // Planar formats are exempt because their pitch counts one row of the first plane, not the
      // whole block. NV12 stores a 2x2 block in 6 bytes, yet its pitch is 2 bytes per block.
      if ((d.blockFlags & SVGA3D_BLOCK_PLANAR_YUV) == 0) {
         EXPECT_EQ(d.pitchBytesPerBlock, d.bytesPerBlock);
      }
      /* A used slot has a width, and every channel lies inside the block. */
      for (int slot = 0; slot < 4; slot++) {
         // Bits 0 to 3 of blockFlags mark the used slots, in the order blue, green, red, alpha.
         // The check runs one way only: DXT1 has none of these bits set but still records a width
         // of 64 in the red slot.
         if (d.blockFlags & (1u << slot)) {
            EXPECT_NE(d.bitDepth[slot], 0) << slot;
         }
         // For A8R8G8B8 the alpha slot ends at 24 + 8 = 32 bits, exactly the 4 * 8 bits of its
         // block.
         EXPECT_LE(d.bitOffset[slot] + d.bitDepth[slot], d.bytesPerBlock * 8)
            << slot;
      }
      // Signed and unsigned normalized formats share bit 0x8000 and differ in the second bit,
      // 0x2000 for SNORM and 0x4000 for UNORM. R16_SNORM, with flags 0x4A004, gives 0xA000 under
      // the mask.
      if (NameHas(f, "SNORM")) {
         EXPECT_EQ(d.blockFlags & 0xA000u, 0xA000u);
      } else if (NameHas(f, "UNORM")) {
         // Rows with no flags are collected instead of failing at once. The list is compared after
         // the loop, so a further UNORM row with empty flags would still be reported.
         if (d.blockFlags == 0) {
            unclassifiedUnorm.push_back(f);
         } else {
            EXPECT_EQ(d.blockFlags & 0xC000u, 0xC000u);
         }
      }
      // Compares two booleans, so it fails both when a TYPELESS name lacks the flag and when the
      // flag sits on a format with another name.
      EXPECT_EQ((d.blockFlags & SVGA3D_BLOCK_TYPELESS) != 0,
                NameHas(f, "TYPELESS"));
      compressed += (d.blockFlags & SVGA3D_BLOCK_COMPRESSED) != 0;
      planar += (d.blockFlags & SVGA3D_BLOCK_PLANAR_YUV) != 0;
   }
   EXPECT_EQ(compressed, 28u);
   EXPECT_EQ(planar, 2u);
   /* The packed 4:2:2 RGB formats carry no classification at all. */
   EXPECT_EQ(unclassifiedUnorm,
             (std::vector<uint32>{ SVGA3D_R8G8_B8G8_UNORM,
                                   SVGA3D_G8R8_G8B8_UNORM }));
}

// Both groups have an alpha width of 0, which is what marks alpha as absent. The first group still
// records where the unused byte starts, at bit 24, while the second leaves the offset at 0. An
// alpha offset therefore does not show that a format has alpha.
TEST(SVGA3dFormat, UnusedBytesOfXFormats)
{
   for (uint32 f : { SVGA3D_X8R8G8B8, SVGA3D_B8G8R8X8_TYPELESS,
                     SVGA3D_B8G8R8X8_UNORM_SRGB, SVGA3D_B8G8R8X8_UNORM }) {
      EXPECT_EQ(Desc(f).bitOffset[SVGA3D_SLOT_ALPHA], 24) << Name(f);
      EXPECT_EQ(Desc(f).bitDepth[SVGA3D_SLOT_ALPHA], 0) << Name(f);
   }
   for (uint32 f : { SVGA3D_X1R5G5B5, SVGA3D_R24_UNORM_X8 }) {
      EXPECT_EQ(Desc(f).bitOffset[SVGA3D_SLOT_ALPHA], 0) << Name(f);
      EXPECT_EQ(Desc(f).bitDepth[SVGA3D_SLOT_ALPHA], 0) << Name(f);
   }
}

/* Rows of each kind: listed, derived from a channel list, compressed. */
TEST(SVGA3dFormat, DescriptorValues)
{
   // Each row gives the format, flags, block width, height and depth, bytes per block, pitch
   // bytes, then the widths and bit offsets in blue, green, red, alpha order. In B5G6R5 the
   // offsets 0, 5 and 11 add up the widths before them, and 11 + 5 = 16 bits fills its 2 bytes.
   // The block-compressed rows put the size of the whole block in the red slot, such as 64 bits
   // for the 8 bytes of DXT1. An sRGB row differs from its plain UNORM row by bit 0x10000.
   const SVGA3dFormatDesc rows[] = {
      { SVGA3D_A8R8G8B8, 0x4C00F, 1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 0, 8, 16, 24 } },
      { SVGA3D_A16B16G16R16, 0x4C00F, 1, 1, 1, 8, 8, { 16, 16, 16, 16 }, { 32, 16, 0, 48 } },
      { SVGA3D_A2R10G10B10, 0x4C00F, 1, 1, 1, 4, 4, { 10, 10, 10, 2 }, { 0, 10, 20, 30 } },
      { SVGA3D_R8G8B8A8_UNORM, 0x4C00F, 1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 16, 8, 0, 24 } },
      { SVGA3D_R8G8B8A8_UNORM_SRGB, 0x5C00F, 1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 16, 8, 0, 24 } },
      { SVGA3D_B5G6R5_UNORM, 0x4C007, 1, 1, 1, 2, 2, { 5, 6, 5, 0 }, { 0, 5, 11, 0 } },
      { SVGA3D_R32_FLOAT_X8X24, 0x40044, 1, 1, 1, 8, 8, { 0, 0, 32, 0 }, { 0, 0, 0, 0 } },
      { SVGA3D_X24_G8_UINT, 0x44002, 1, 1, 1, 4, 4, { 0, 8, 0, 0 }, { 0, 24, 0, 0 } },
      { SVGA3D_R32G8X24_TYPELESS, 0x1000, 1, 1, 1, 8, 8, { 0, 8, 32, 0 }, { 0, 32, 0, 0 } },
      { SVGA3D_R11G11B10_FLOAT, 0x40047, 1, 1, 1, 4, 4, { 10, 11, 11, 0 }, { 22, 11, 0, 0 } },
      { SVGA3D_R16_SNORM, 0x4A004, 1, 1, 1, 2, 2, { 0, 0, 16, 0 }, { 0, 0, 0, 0 } },
      { SVGA3D_A8_UNORM, 0x4C008, 1, 1, 1, 1, 1, { 0, 0, 0, 8 }, { 0, 0, 0, 0 } },
      { SVGA3D_DXT1, 0x104C020, 4, 4, 1, 8, 8, { 0, 0, 64, 0 }, { 0, 0, 0, 0 } },
      { SVGA3D_DXT4, 0x404C020, 4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
      { SVGA3D_ATI1, 0x804C020, 4, 4, 1, 8, 8, { 0, 0, 64, 0 }, { 0, 0, 0, 0 } },
      { SVGA3D_BC4_SNORM, 0x804A020, 4, 4, 1, 8, 8, { 0, 0, 64, 0 }, { 0, 0, 0, 0 } },
      { SVGA3D_BC6H_UF16, 0x20000020, 4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
      { SVGA3D_BC7_UNORM_SRGB, 0x4005C020, 4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
      { SVGA3D_BC2_TYPELESS, 0x2001020, 4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
      { SVGA3D_NV12, 0x240180, 2, 2, 1, 6, 2, { 0, 0, 48, 0 }, { 0, 0, 0, 0 } },
      { SVGA3D_YUY2, 0x240000, 2, 1, 1, 4, 4, { 8, 0, 8, 0 }, { 8, 0, 0, 0 } },
      { SVGA3D_D24_UNORM_S8_UINT, 0x8C800, 1, 1, 1, 4, 4, { 0, 8, 24, 0 }, { 0, 24, 0, 0 } },
      { SVGA3D_ARGB_S23E8, 0x4004F, 1, 1, 1, 16, 16, { 32, 32, 32, 32 }, { 64, 32, 0, 96 } },
   };
   for (const SVGA3dFormatDesc &want : rows) {
      SCOPED_TRACE(Name(want.format));
      // Compares the whole object, so a field added to the struct is covered too. Any padding
      // bytes would also take part and would have to match.
      EXPECT_EQ(memcmp(&Desc(want.format), &want, sizeof want), 0);
   }
}

TEST(SVGA3dFormat, GLRows)
{
   uint32 compressed = 0;
   // The source names accepted in a swizzle entry: the four channels and the constants zero and
   // one.
   const uint32 swizzleNames[] = { GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA,
                                   GL_ZERO, GL_ONE };
   for (uint32 f = 0; f < SVGA3D_FORMAT_COUNT; f++) {
      const SurfaceFormatDesc &g = g_defaultSurfaceFormatDescTable[f];
      SCOPED_TRACE(Name(f));
      EXPECT_EQ(g.format, f);
      EXPECT_EQ(g.srgbInternal, 0);
      EXPECT_LE(g.needsConversion, 1);
      // A row may have no swizzle, and the null test in the loop condition keeps such a row from
      // being dereferenced.
      for (int i = 0; g.swizzle != NULL && i < 4; i++) {
         EXPECT_NE(std::find(std::begin(swizzleNames), std::end(swizzleNames),
                             g.swizzle[i]),
                   std::end(swizzleNames));
      }
      /* Compressed in GL exactly when the descriptor says so. */
      bool glCompressed = (g.typeFlags & SURFACE_GL_COMPRESSED) != 0;
      EXPECT_EQ(glCompressed,
                (Desc(f).blockFlags & SVGA3D_BLOCK_COMPRESSED) != 0);
      compressed += glCompressed;
   }
   // The same total as in DescriptorRows, since the two tables must agree on compression row by
   // row.
   EXPECT_EQ(compressed, 28u);

   // Reads alpha as one, so the unused byte of X8R8G8B8 never shows up as transparency.
   const uint32 rgb1[4] = { GL_RED, GL_GREEN, GL_BLUE, GL_ONE };
   // Swaps red and green, and reads blue and alpha as one.
   const uint32 ati2[4] = { GL_GREEN, GL_RED, GL_ONE, GL_ONE };
   // R5G6B5 is the row here that needs conversion: its GL side is 8 bits per channel in GL_RGBA8
   // although the format itself has 16 bits per pixel. R11G11B10_TYPELESS gets float storage in GL
   // even though TypelessToTyped leaves that format unchanged.
   const SurfaceFormatDesc rows[] = {
      { SVGA3D_X8R8G8B8, 0, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, GL_RGBA8,
        rgb1, 3, { 8, 8, 8, 0 }, 3, 0x1 },
      { SVGA3D_R5G6B5, 1, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, GL_RGBA8,
        NULL, 4, { 8, 8, 8, 8 }, 3, 0x1 },
      { SVGA3D_A16B16G16R16, 0, 0, GL_RGBA, GL_UNSIGNED_SHORT, GL_RGBA16, NULL,
        4, { 16, 16, 16, 16 }, 6, 0x1 },
      { SVGA3D_R16G16B16A16_FLOAT, 0, 0, GL_RGBA, GL_HALF_FLOAT, GL_RGBA16F,
        NULL, 4, { 16, 16, 16, 16 }, 6, 0x4 },
      { SVGA3D_D32_FLOAT_S8X24_UINT, 0, 0, GL_DEPTH_STENCIL,
        GL_FLOAT_32_UNSIGNED_INT_24_8_REV, GL_DEPTH32F_STENCIL8, NULL, 2,
        { 32, 8, 0, 0 }, 4, 0x80 },
      { SVGA3D_ATI2, 0, 0, GL_RG, GL_BYTE, GL_COMPRESSED_RG_RGTC2, ati2, 2,
        { 0, 0, 0, 0 }, 13, 0x101 },
      { SVGA3D_BC6H_SF16, 0, 0, GL_RGB, GL_FLOAT,
        GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT, NULL, 4, { 0, 0, 0, 0 }, 16, 0x122 },
      { SVGA3D_R11G11B10_TYPELESS, 0, 0, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV,
        GL_R11F_G11F_B10F, NULL, 3, { 11, 11, 10, 0 }, 3, 0x8 },
   };
   // Fields are compared one by one because swizzle is a pointer. Comparing whole structs would
   // compare the address of the table's array with that of the local one. The format and
   // srgbInternal fields were already checked for every row above.
   for (const SurfaceFormatDesc &want : rows) {
      const SurfaceFormatDesc &got = g_defaultSurfaceFormatDescTable[want.format];
      SCOPED_TRACE(Name(want.format));
      EXPECT_EQ(got.needsConversion, want.needsConversion);
      EXPECT_EQ(got.glFormat, want.glFormat);
      EXPECT_EQ(got.glType, want.glType);
      EXPECT_EQ(got.glInternalFormat, want.glInternalFormat);
      EXPECT_EQ(got.componentCount, want.componentCount);
      EXPECT_EQ(memcmp(got.channelBits, want.channelBits, 4), 0);
      EXPECT_EQ(got.sizeClass, want.sizeClass);
      EXPECT_EQ(got.typeFlags, want.typeFlags);
      // An ASSERT rather than an EXPECT, because going on with only one null pointer would make
      // the memcmp below read through it. A failure here ends the whole test, so later rows are
      // not checked.
      ASSERT_EQ(got.swizzle == NULL, want.swizzle == NULL);
      if (want.swizzle != NULL) {
         // Uses the size of a local array, 16 bytes for four entries. The size of want.swizzle
         // would be that of a pointer.
         EXPECT_EQ(memcmp(got.swizzle, want.swizzle, sizeof rgb1), 0);
      }
   }
}

// Both functions agree on these single-pixel formats. They part ways elsewhere: for DXT1 the 2D
// variant returns 0, while SVGA3dSurface_GetBitsPerPixel ends the process, as the death test below
// expects. A caller that may meet compressed formats or buffers has to use the 2D variant and
// handle 0.
TEST(SVGA3dFormat, BitsPerPixel)
{
   const std::pair<uint32, uint32> cases[] = {
      { SVGA3D_X8R8G8B8, 32 }, { SVGA3D_B8G8R8X8_UNORM, 32 },
      { SVGA3D_B8G8R8A8_UNORM_SRGB, 32 }, { SVGA3D_R5G6B5, 16 },
      { SVGA3D_A1R5G5B5, 16 }, { SVGA3D_P8, 8 }, { SVGA3D_A8_UNORM, 8 },
   };
   for (const auto &[format, bits] : cases) {
      EXPECT_EQ(SVGA3dSurface_GetBitsPerPixel(format), bits) << Name(format);
      EXPECT_EQ(SVGA3dSurface_Get2DBitsPerPixel(format), bits) << Name(format);
   }
   EXPECT_EQ(SVGA3dSurface_Get2DBitsPerPixel(SVGA3D_DXT1), 0u);
   EXPECT_EQ(SVGA3dSurface_Get2DBitsPerPixel(SVGA3D_BUFFER), 0u);
}

TEST(SVGA3dFormatDeathTest, BitsPerPixelOfAnother2DFormat)
{
   // The call runs in a child process, so its exit does not end the test run. The pattern fixes
   // the message and source path but accepts any line number, so edits to that source file do not
   // break the test.
   EXPECT_EXIT(SVGA3dSurface_GetBitsPerPixel(SVGA3D_DXT1),
               testing::ExitedWithCode(255),
               "^NOT_IMPLEMENTED lib/svga/svga3dSurface.cpp:[0-9]+\n");
}

// The preferDepth argument matters where a typeless format has both a depth and a color reading,
// as with R32 and R16. R24G8 becomes a depth-stencil format even when it is FALSE. Formats that
// are already typed, and numbers outside the table such as 200, come back unchanged.
TEST(SVGA3dFormat, TypelessToTyped)
{
   struct Case {
      uint32 format;
      Bool preferDepth;
      uint32 typed;
   } const cases[] = {
      { SVGA3D_R32_TYPELESS, TRUE, SVGA3D_D32_FLOAT },
      { SVGA3D_R32_TYPELESS, FALSE, SVGA3D_R32_FLOAT },
      { SVGA3D_R16_TYPELESS, TRUE, SVGA3D_D16_UNORM },
      { SVGA3D_R16_TYPELESS, FALSE, SVGA3D_R16_UNORM },
      { SVGA3D_R24G8_TYPELESS, FALSE, SVGA3D_D24_UNORM_S8_UINT },
      { SVGA3D_R8G8B8A8_TYPELESS, TRUE, SVGA3D_R8G8B8A8_UNORM },
      { SVGA3D_BC6H_TYPELESS, FALSE, SVGA3D_BC6H_UF16 },
      { SVGA3D_B8G8R8X8_TYPELESS, FALSE, SVGA3D_B8G8R8X8_UNORM },
      { SVGA3D_R11G11B10_TYPELESS, FALSE, SVGA3D_R11G11B10_TYPELESS },
      { SVGA3D_R8G8B8A8_UNORM, TRUE, SVGA3D_R8G8B8A8_UNORM },
      { 200, FALSE, 200 },
   };
   for (const Case &c : cases) {
      // The cast makes the flag print as a number whatever integer type Bool is.
      EXPECT_EQ(SVGA3dSurface_TypelessToTyped(c.format, c.preferDepth), c.typed)
         << Name(c.format) << " " << (int)c.preferDepth;
   }
   /* Every typeless format but one maps to a typed format. */
   for (uint32 f = 0; f < SVGA3D_FORMAT_COUNT; f++) {
      // R11G11B10_TYPELESS is left out because it maps to itself and would fail the check that the
      // result is not typeless.
      if ((Desc(f).blockFlags & SVGA3D_BLOCK_TYPELESS) != 0 &&
          f != SVGA3D_R11G11B10_TYPELESS) {
         uint32 typed = SVGA3dSurface_TypelessToTyped(f, FALSE);
         EXPECT_EQ(Desc(typed).blockFlags & SVGA3D_BLOCK_TYPELESS, 0u) << Name(f);
         // Typed and typeless forms must keep the same block size and bytes, otherwise the same
         // surface memory would be addressed differently after the mapping.
         EXPECT_TRUE(SVGA3dSurface_SameBlockLayout(&Desc(f), &Desc(typed)))
            << Name(f);
      }
   }
}

// One question about two formats and its expected answer. The loops ask it only in the order a, b,
// so a rule that must hold both ways needs rows in both orders.
struct PairCase {
   uint32 a, b;
   bool want;
};

// Bit compatibility is the stricter question. It accepts UINT against UNORM, but refuses typeless
// against typed and UNORM against its sRGB form, all of which the copy check allows within one
// family. Format 0 matches itself but not 200, although both numbers read the same descriptor, so
// comparing descriptors alone would give the wrong answer.
TEST(SVGA3dFormat, BitAndCopyCompatibility)
{
   const PairCase bit[] = {
      { SVGA3D_R8G8B8A8_UINT, SVGA3D_R8G8B8A8_UNORM, true },
      { SVGA3D_R8G8B8A8_SINT, SVGA3D_R8G8B8A8_SNORM, true },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM_SRGB, false },
      { SVGA3D_A8R8G8B8, SVGA3D_B8G8R8A8_UNORM, true },
      { SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_UNORM, false },
      { SVGA3D_D24_UNORM_S8_UINT, SVGA3D_R24_UNORM_X8, false },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_B8G8R8A8_UNORM, false },
      { SVGA3D_BC1_UNORM, SVGA3D_DXT1, false },
      { SVGA3D_NV12, SVGA3D_NV12, true },
      { SVGA3D_R32_FLOAT, SVGA3D_R32_UINT, false },
      { 0, 0, true },
      { 0, 200, false },
   };
   for (const PairCase &c : bit) {
      EXPECT_EQ(SVGA3dSurface_IsBitCompatible(c.a, c.b), c.want)
         << Name(c.a) << " " << Name(c.b);
   }
   const PairCase copy[] = {
      { SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_UNORM, true },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM_SRGB, true },
      { SVGA3D_BC1_TYPELESS, SVGA3D_BC1_UNORM, true },
      { SVGA3D_BC1_UNORM, SVGA3D_BC4_UNORM, false },
      { SVGA3D_BUFFER, SVGA3D_R8_UINT, false },
      { SVGA3D_UYVY, SVGA3D_YUY2, false },
      { SVGA3D_NV12, SVGA3D_NV12, true },
      { SVGA3D_R24G8_TYPELESS, SVGA3D_X24_G8_UINT, true },
      { SVGA3D_R32G8X24_TYPELESS, SVGA3D_R24G8_TYPELESS, false },
   };
   for (const PairCase &c : copy) {
      EXPECT_EQ(SVGA3dSurface_IsCopyCompatible(c.a, c.b), c.want)
         << Name(c.a) << " " << Name(c.b);
   }
}

// These functions take descriptors, not format numbers. The numeric type does not matter, so
// R16G16 UNORM and FLOAT match, but channel positions do. The depth families are the exception:
// R24G8_TYPELESS matches X24_G8_UINT although the latter has only the 8-bit channel.
TEST(SVGA3dFormat, SameLayout)
{
   const PairCase cases[] = {
      { SVGA3D_R24G8_TYPELESS, SVGA3D_X24_G8_UINT, true },
      { SVGA3D_D24_UNORM_S8_UINT, SVGA3D_R24_UNORM_X8, true },
      { SVGA3D_R32G8X24_TYPELESS, SVGA3D_X32_G8X24_UINT, true },
      { SVGA3D_D32_FLOAT_S8X24_UINT, SVGA3D_R32_FLOAT_X8X24, true },
      /* Same bytes, different channels, outside the depth families. */
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_B8G8R8A8_UNORM, false },
      { SVGA3D_Z_D24S8, SVGA3D_D24_UNORM_S8_UINT, false },
      { SVGA3D_R16G16_UNORM, SVGA3D_R16G16_FLOAT, true },
      { SVGA3D_NV12, SVGA3D_YV12, true },
      { SVGA3D_R32_FLOAT, SVGA3D_R16G16_UNORM, false },
   };
   for (const PairCase &c : cases) {
      EXPECT_EQ(SVGA3dSurface_SameLayout(&Desc(c.a), &Desc(c.b)), c.want)
         << Name(c.a) << " " << Name(c.b);
   }
   // The block check looks at block size and bytes and ignores channels, so two 4-byte pixels of
   // different layout pass here after failing SameLayout above.
   EXPECT_TRUE(SVGA3dSurface_SameBlockLayout(&Desc(SVGA3D_R32_FLOAT),
                                             &Desc(SVGA3D_R16G16_UNORM)));
   // Both use 4 bytes per block, but a UYVY block holds two pixels and an R8G8B8A8 block holds
   // one.
   EXPECT_FALSE(SVGA3dSurface_SameBlockLayout(&Desc(SVGA3D_UYVY),
                                              &Desc(SVGA3D_R8G8B8A8_UNORM)));
}

// The result has one byte per slot in blue, green, red, alpha order, so R8_UNORM sets only the
// third. It tells which colors a format yields, not how they are stored: YV12 reports three
// colors, and LUMINANCE8 matches X8R8G8B8 but not R8_UNORM.
TEST(SVGA3dFormat, ChannelPresence)
{
   uint8 p[4];
   SVGA3dSurface_ChannelPresence(SVGA3D_YV12, p);
   // memcmp with an explicit length is needed because the expected bytes contain zeros, where a
   // string comparison would stop.
   EXPECT_EQ(memcmp(p, "\1\1\1\0", 4), 0);
   SVGA3dSurface_ChannelPresence(SVGA3D_R8_UNORM, p);
   EXPECT_EQ(memcmp(p, "\0\0\1\0", 4), 0);
   const PairCase cases[] = {
      { SVGA3D_LUMINANCE8, SVGA3D_X8R8G8B8, true },
      { SVGA3D_NV12, SVGA3D_B5G6R5_UNORM, true },
      { SVGA3D_LUMINANCE8, SVGA3D_R8_UNORM, false },
      { SVGA3D_A8R8G8B8, SVGA3D_R8G8B8A8_UNORM, true },
      { SVGA3D_A8R8G8B8, SVGA3D_X8R8G8B8, false },
   };
   for (const PairCase &c : cases) {
      EXPECT_EQ(SVGA3dSurface_SameChannelPresence(c.a, c.b), c.want)
         << Name(c.a) << " " << Name(c.b);
   }
}

// One uncompressed pixel stands for one whole 4x4 block, so the byte counts must match: 16-byte
// R32G32B32A32 pairs with BC3, 8-byte R32G32 with BC1. Equal size is not enough, since BC6H_UF16
// also has 16-byte blocks and is refused. Two compressed formats are refused as well. R9G9B9E5
// pairs with the R32 color formats in either order, but not with D32_FLOAT.
TEST(SVGA3dFormat, CrossFamilyCopyable)
{
   const PairCase cases[] = {
      { SVGA3D_R32G32B32A32_UINT, SVGA3D_BC3_UNORM, true },
      { SVGA3D_R32G32B32A32_UINT, SVGA3D_ATI2, false },
      { SVGA3D_R32G32B32A32_FLOAT, SVGA3D_BC5_SNORM, true },
      { SVGA3D_R32G32B32A32_FLOAT, SVGA3D_BC1_UNORM, false },
      { SVGA3D_R16G16B16A16_UNORM, SVGA3D_BC4_TYPELESS, true },
      { SVGA3D_R32G32_FLOAT, SVGA3D_BC1_UNORM_SRGB, true },
      { SVGA3D_BC1_UNORM, SVGA3D_R32G32_UINT, true },
      { SVGA3D_BC2_UNORM, SVGA3D_R32G32B32A32_SINT, true },
      { SVGA3D_BC2_UNORM, SVGA3D_BC3_UNORM, false },
      { SVGA3D_R32_FLOAT, SVGA3D_R9G9B9E5_SHAREDEXP, true },
      { SVGA3D_R9G9B9E5_SHAREDEXP, SVGA3D_R32_UINT, true },
      { SVGA3D_D32_FLOAT, SVGA3D_R9G9B9E5_SHAREDEXP, false },
      { SVGA3D_R32_FLOAT, SVGA3D_R32_UINT, false },
      /* Formats outside 46-144 belong to no family. */
      { SVGA3D_ARGB_S23E8, SVGA3D_BC3_UNORM, false },
      { SVGA3D_DXT1, SVGA3D_R16G16B16A16_UNORM, false },
      { SVGA3D_BC6H_UF16, SVGA3D_R32G32B32A32_FLOAT, false },
   };
   for (const PairCase &c : cases) {
      EXPECT_EQ(SVGA3dSurface_CrossFamilyCopyable(c.a, c.b), c.want)
         << Name(c.a) << " " << Name(c.b);
   }
}

TEST(SVGA3dFormat, SurfaceCopyTests)
{
   const SurfaceExtent flat = { 16, 16, 1 };
   const SurfaceExtent deep = { 16, 16, 4 };
   const SVGA3dSurfaceAllFlags none = 0;
   const SVGA3dSurfaceAllFlags autogen = SVGA3D_SURFACE_AUTOGENMIPMAPS;
   const SVGA3dSurfaceAllFlags volume = SVGA3D_SURFACE_VOLUME;
   const SVGA3dSurfaceAllFlags oneD = SVGA3D_SURFACE_1D;

   struct Case {
      SVGA3dSurfaceAllFlags flagsA;
      const SurfaceExtent *sizeA;
      SVGA3dSurfaceAllFlags flagsB;
      const SurfaceExtent *sizeB;
      bool want;
   } const dims[] = {
      { none, &flat, none, &flat, true },
      { volume, &flat, none, &deep, true },
      { none, &deep, none, &flat, false },
      { oneD, &flat, oneD, &flat, true },
      { oneD, &flat, none, &flat, false },
   };
   for (const Case &c : dims) {
      EXPECT_EQ(SVGA3dSurface_DimensionsCompatible(
                   c.flagsA, SVGA3D_R8G8B8A8_UNORM, c.sizeA, c.flagsB,
                   SVGA3D_R8G8B8A8_UNORM, c.sizeB), c.want);
      // UNORM and UINT of one family can be copied to each other, so the outcome depends on flags
      // and size alone and must equal the dimension result.
      EXPECT_EQ(SVGA3dSurface_CanCopySurfaces(c.flagsA, SVGA3D_R8G8B8A8_UNORM,
                                              c.sizeA, c.flagsB,
                                              SVGA3D_R8G8B8A8_UINT, c.sizeB),
                c.want);
   }
   /* Two buffers pass whatever their flags say. */
   EXPECT_TRUE(SVGA3dSurface_DimensionsCompatible(none, SVGA3D_BUFFER, &flat,
                                                  volume, SVGA3D_BUFFER, &deep));
   // Size and flags are equal here, so it is the single buffer that causes the refusal.
   EXPECT_FALSE(SVGA3dSurface_DimensionsCompatible(none, SVGA3D_BUFFER, &flat,
                                                   none, SVGA3D_R8_UINT, &flat));

   // Formats and sizes are identical, which leaves the automatic mipmap flag on the first surface
   // as the only reason to refuse.
   EXPECT_FALSE(SVGA3dSurface_CanCopySurfaces(autogen, SVGA3D_R8G8B8A8_UNORM,
                                              &flat, none,
                                              SVGA3D_R8G8B8A8_UNORM, &flat));
   // The baseline that passes. The next two calls each change one thing, the mipmap flag on the
   // second surface and then a depth of 4 on the first, so each refusal has a single cause.
   EXPECT_TRUE(SVGA3dSurface_CanCopyAcrossFamilies(
      none, SVGA3D_R32G32B32A32_UINT, &flat, none, SVGA3D_BC3_UNORM, &flat));
   EXPECT_FALSE(SVGA3dSurface_CanCopyAcrossFamilies(
      none, SVGA3D_R32G32B32A32_UINT, &flat, autogen, SVGA3D_BC3_UNORM, &flat));
   EXPECT_FALSE(SVGA3dSurface_CanCopyAcrossFamilies(
      none, SVGA3D_R32G32B32A32_UINT, &deep, none, SVGA3D_BC3_UNORM, &flat));
}

// Each case names two surface formats and the view format used for the copy. A typeless side is
// accepted when the view is a typed member of its family. R8G8B8A8_UINT shows that a format
// refused as a view can still be a side, because it is bit compatible with the UNORM view.
// Buffers, format 0 and a view number outside the table are refused.
TEST(SVGA3dFormat, CopyThroughView)
{
   const SurfaceExtent size = { 8, 8, 1 };
   struct Case {
      uint32 a, b, view;
      SVGA3dSurfaceAllFlags flagsA;
      bool want;
   } const cases[] = {
      { SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_UNORM, 0, true },
      { SVGA3D_R8G8B8A8_UINT, SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM, 0, true },
      { SVGA3D_R8G8B8A8_UINT, SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM,
        SVGA3D_SURFACE_AUTOGENMIPMAPS, false },
      /* A pure integer, depth or typeless view is refused. */
      { SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_UINT, 0, false },
      { SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_SINT, 0, false },
      { SVGA3D_R32_TYPELESS, SVGA3D_R32_TYPELESS, SVGA3D_D32_FLOAT, 0, false },
      { SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_TYPELESS, 0, false },
      { SVGA3D_R32_TYPELESS, SVGA3D_R32_TYPELESS, SVGA3D_R32_FLOAT, 0, true },
      /* A typed side must be bit compatible with the view. */
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM_SRGB, SVGA3D_R8G8B8A8_UNORM, 0, false },
      { SVGA3D_BUFFER, SVGA3D_BUFFER, SVGA3D_R8_UNORM, 0, false },
      { 0, SVGA3D_R8_UNORM, SVGA3D_R8_UNORM, 0, false },
      { SVGA3D_R8_UNORM, SVGA3D_R8_UNORM, 154, 0, false },
   };
   for (const Case &c : cases) {
      // Both surfaces share one size and the second has no flags, so only the formats and flagsA
      // can change the outcome.
      EXPECT_EQ(SVGA3dSurface_CanCopyThroughView(c.flagsA, c.a, &size, 0, c.b,
                                                 &size, c.view), c.want)
         << Name(c.a) << " " << Name(c.b) << " via " << Name(c.view);
   }
}
