/*
 * Checks how a renderer's capability record is turned into other forms and how surface
 * descriptions are judged. Two builders supply the input: a full 3D record and a software record
 * with no 3D, which tests then alter field by field. Those records go through the summary,
 * intersection, device-caps, comparison and logging calls, and log output is captured as text and
 * compared line by line. Surface flags are converted to SVGA3D bits and back through tables, and
 * the same conversions explain which surfaces the soft-define checks accept. The tests share no
 * mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kvrRendererCaps.h"
#include "logCapture.h"
#include "svga3dFormat.h"

namespace {

// The point size has a fraction on purpose: 63.5 shows whether a conversion truncates to 63 or
// rounds up to 64. Changing a value here shifts expectations in the summary, intersection,
// device-caps and log tests.
KVRRendererCaps
Caps3D()
{
   KVRRendererCaps c;
   // Clearing the whole record first gives a defined value to padding and to any field not
   // assigned below.
   memset(&c, 0, sizeof c);
   c.has3D = 1;
   c.maxPointSize = 63.5f;
   c.maxTextureSize = 16384;
   c.maxVolumeExtent = 2048;
   c.maxAnisotropy = 16;
   c.lineStipple = 1;
   c.provokingVertex = 1;
   c.maxConstantBuffers = 15;
   c.sm41 = 1;
   c.sm5 = 1;
   c.multisample2x = 1;
   c.multisample4x = 1;
   c.msFullQuality = 1;
   c.logicOps = 1;
   c.logicBlendOps = 1;
   c.maxForcedSampleCount = 16;
   c.gl43 = 1;
   return c;
}

// The texture limit is larger than the one in Caps3D, so an intersection of the two must keep
// 16384 and not 32768. Everything else, has3D included, stays zero.
KVRRendererCaps
SoftwareCaps()
{
   KVRRendererCaps c;
   memset(&c, 0, sizeof c);
   c.maxTextureSize = 32768;
   return c;
}

// Runs fn with a private log capture and returns the lines in the order they were written, each
// with its newline. A failed attach is reported but does not stop fn, so the caller's own
// comparison may then fail as well.
std::vector<std::string>
CapturedLines(const std::function<void()> &fn)
{
   LogCapture log;
   // With no prefix flags the captured text can be compared whole, starting at the two blanks
   // before "cap[".
   log.prefixFlags = 0;
   EXPECT_TRUE(log.AttachAlone());
   fn();
   return log.Lines();
}

// Stands in wherever the extent is not what is being tested: one layer deep, with neither side
// zero.
const SurfaceExtent flat = { 640, 480, 1 };

/* A field of the packed summary by value: a reference to it may be misaligned. */
uint32
Value(uint32 field)
{
   return field;
}

} // namespace


TEST(KVRRendererCaps, RecordLayout)
{
   // The offsets are pinned as well as the size, because swapping or retyping fields can leave the
   // total at 44 bytes while moving the data inside it.
   EXPECT_EQ(sizeof(KVRRendererCaps), 44u);
   EXPECT_EQ(offsetof(KVRRendererCaps, maxPointSize), 4u);
   EXPECT_EQ(offsetof(KVRRendererCaps, lineStipple), 20u);
   EXPECT_EQ(offsetof(KVRRendererCaps, maxConstantBuffers), 24u);
   EXPECT_EQ(offsetof(KVRRendererCaps, sm41), 28u);
   EXPECT_EQ(offsetof(KVRRendererCaps, maxForcedSampleCount), 36u);
   EXPECT_EQ(offsetof(KVRRendererCaps, gl43), 40u);
}


/* Each row of the flag tables, forward and back. */
TEST(KVRRendererCaps, SurfaceFlagTables)
{
   // The third column is what the flag converts back to. It differs from the first only for 0x200,
   // which returns as 0x228, that is 0x200 with 0x20 (render target) and 0x8 (shader resource)
   // added.
   const struct {
      uint16 bit;
      SVGA3dSurfaceAllFlags svga;
      uint16 back;
   } bind[] = {
      { 0x1, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, 0x1 },
      { 0x2, SVGA3D_SURFACE_BIND_INDEX_BUFFER, 0x2 },
      { 0x4, SVGA3D_SURFACE_BIND_CONSTANT_BUFFER, 0x4 },
      { 0x8, SVGA3D_SURFACE_BIND_SHADER_RESOURCE, 0x8 },
      { 0x10, SVGA3D_SURFACE_BIND_STREAM_OUTPUT, 0x10 },
      { 0x20, SVGA3D_SURFACE_BIND_RENDER_TARGET, 0x20 },
      { 0x40, SVGA3D_SURFACE_BIND_DEPTH_STENCIL, 0x40 },
      { 0x80, SVGA3D_SURFACE_TRANSFER_FROM_BUFFER, 0x80 },
      { 0x100, SVGA3D_SURFACE_BIND_UAVIEW, 0x100 },
      { 0x200, SVGA3D_SURFACE_BIND_LOGICOPS, 0x228 },
   };
   uint16 allBind = 0;
   for (const auto &r : bind) {
      SCOPED_TRACE(r.bit);
      EXPECT_EQ(KVRSurfaceFlags_BindToSVGA(r.bit), r.svga);
      EXPECT_EQ(KVRSurfaceFlags_BindFromSVGA(r.svga), r.back);
      allBind |= r.bit;
   }
   // The full set survives a round trip even though logic ops returns extra bits, since 0x20 and
   // 0x8 are already in the set.
   EXPECT_EQ(KVRSurfaceFlags_BindFromSVGA(KVRSurfaceFlags_BindToSVGA(allBind)), allBind);
   // 0xFC00 holds the six bits above 0x200, which have no row in the table and must be dropped.
   EXPECT_EQ(KVRSurfaceFlags_BindToSVGA(0xFC00), 0u);

   // Usage is a number to look up, not a mask: 3 gives no flag at all instead of static and
   // dynamic together.
   const struct {
      uint32 usage;
      SVGA3dSurfaceAllFlags svga;
   } usage[] = {
      { 0, 0 }, { 1, SVGA3D_SURFACE_HINT_STATIC }, { 2, SVGA3D_SURFACE_HINT_DYNAMIC },
      { 3, 0 }, { 4, SVGA3D_SURFACE_HINT_INDIRECT_UPDATE }, { 5, 0 }, { 6, 0 },
      { 7, 1ull << 40 }, { 8, 0 }, { 0xFFFFFFFF, 0 },
   };
   for (const auto &r : usage) {
      SCOPED_TRACE(r.usage);
      EXPECT_EQ(KVRSurfaceFlags_UsageToSVGA(r.usage), r.svga);
      // Several usages map to zero, so a zero flag word cannot lead back to the row it came from.
      // Only rows with a flag are reversed.
      if (r.svga != 0) {
         EXPECT_EQ(KVRSurfaceFlags_UsageFromSVGA(r.svga), r.usage);
      }
   }
   /* The first match wins: static, dynamic, bit 40, indirect update. */
   EXPECT_EQ(KVRSurfaceFlags_UsageFromSVGA(SVGA3D_SURFACE_HINT_STATIC |
                                           SVGA3D_SURFACE_HINT_DYNAMIC), 1u);
   // Usage 7 has the higher number but is tried before 4, so bit 40 decides when both bits are
   // set.
   EXPECT_EQ(KVRSurfaceFlags_UsageFromSVGA(SVGA3D_SURFACE_HINT_INDIRECT_UPDATE |
                                           (1ull << 40)), 7u);
   EXPECT_EQ(KVRSurfaceFlags_UsageFromSVGA(SVGA3D_SURFACE_BIND_RENDER_TARGET), 0u);

   // A 2D surface is marked by the absence of a flag. The invalid dimensions 0 and 5 also give
   // zero, which is why the loop reverses only 1 to 4: zero always comes back as 2.
   const struct {
      uint32 dimension;
      SVGA3dSurfaceAllFlags svga;
   } dimension[] = {
      { 1, SVGA3D_SURFACE_1D }, { 2, 0 }, { 3, SVGA3D_SURFACE_VOLUME },
      { 4, SVGA3D_SURFACE_CUBEMAP }, { 0, 0 }, { 5, 0 },
   };
   for (const auto &r : dimension) {
      SCOPED_TRACE(r.dimension);
      EXPECT_EQ(KVRSurfaceFlags_DimensionToSVGA(r.dimension, SVGA3D_X8R8G8B8, flat), r.svga);
      if (r.dimension >= 1 && r.dimension <= 4) {
         EXPECT_EQ(KVRSurfaceFlags_DimensionFromSVGA(r.svga, SVGA3D_X8R8G8B8, flat),
                   r.dimension);
      }
   }
   // The cube map bit is tested ahead of the volume bit, so both together read as 4, not 3.
   EXPECT_EQ(KVRSurfaceFlags_DimensionFromSVGA(SVGA3D_SURFACE_CUBEMAP | SVGA3D_SURFACE_VOLUME,
                                               SVGA3D_X8R8G8B8, flat), 4u);
   // The buffer format overrides the flags: the result is 0 even with the cube map bit set.
   EXPECT_EQ(KVRSurfaceFlags_DimensionFromSVGA(SVGA3D_SURFACE_CUBEMAP, SVGA3D_BUFFER, flat), 0u);

   // Bit 0x8 has no flag of its own, so alone it is lost. A screen target, however, comes back as
   // 0xC, which is 0x4 and 0x8 together.
   const struct {
      uint16 bit;
      SVGA3dSurfaceAllFlags svga;
      uint16 back;
   } misc[] = {
      { 0x1, SVGA3D_SURFACE_AUTOGENMIPMAPS, 0x1 },
      { 0x2, SVGA3D_SURFACE_VADECODE, 0x2 },
      { 0x4, SVGA3D_SURFACE_SCREENTARGET, 0xC },
      { 0x8, 0, 0 },
      { 0x10, SVGA3D_SURFACE_MULTISAMPLE, 0x10 },
      { 0x20, 0, 0 },
      { 0x40, 0, 0 },
      { 0x80, SVGA3D_SURFACE_BIND_RAW_VIEWS, 0x80 },
      { 0x100, SVGA3D_SURFACE_BUFFER_STRUCTURED, 0x100 },
      { 0x200, 0, 0 },
      { 0x400, SVGA3D_SURFACE_DRAWINDIRECT_ARGS, 0x400 },
      { 0x800, SVGA3D_SURFACE_RESOURCE_CLAMP, 0x800 },
   };
   for (const auto &r : misc) {
      SCOPED_TRACE(r.bit);
      EXPECT_EQ(KVRSurfaceFlags_MiscToSVGA(r.bit), r.svga);
      if (r.svga != 0) {
         EXPECT_EQ(KVRSurfaceFlags_MiscFromSVGA(r.svga), r.back);
      }
   }
}


/* The VNC client's guest screens, and a logic-ops surface coming back. */
TEST(KVRRendererCaps, GuestScreenAndLogicOpsFlags)
{
   // Bind 0x28 is 0x20 plus 0x8 and gives two flags, misc 0xC gives one through its 0x4 bit, and
   // usage 0 and dimension 2 add nothing. The four groups can be joined with OR because they share
   // one flag word.
   SVGA3dSurfaceAllFlags flags =
      KVRSurfaceFlags_BindToSVGA(0x28) | KVRSurfaceFlags_UsageToSVGA(0) |
      KVRSurfaceFlags_DimensionToSVGA(2, SVGA3D_X8R8G8B8, flat) |
      KVRSurfaceFlags_MiscToSVGA(0xC);
   EXPECT_EQ(flags, SVGA3D_SURFACE_BIND_SHADER_RESOURCE | SVGA3D_SURFACE_BIND_RENDER_TARGET |
                       SVGA3D_SURFACE_SCREENTARGET);
   // Each reverse conversion gets the combined word and must ignore bits that belong to the other
   // groups.
   EXPECT_EQ(KVRSurfaceFlags_BindFromSVGA(flags), 0x28);
   EXPECT_EQ(KVRSurfaceFlags_UsageFromSVGA(flags), 0u);
   EXPECT_EQ(KVRSurfaceFlags_DimensionFromSVGA(flags, SVGA3D_X8R8G8B8, flat), 2u);
   EXPECT_EQ(KVRSurfaceFlags_MiscFromSVGA(flags), 0xC);

   EXPECT_EQ(KVRSurfaceFlags_BindFromSVGA(SVGA3D_SURFACE_BIND_LOGICOPS), 0x228);
}


TEST(KVRRendererCaps, Summary)
{
   KVRRendererCaps caps = Caps3D();
   SVGA3dCapsSummary s;
   KVRCaps_ToSummary(&s, &caps, FALSE);
   EXPECT_EQ(s.has3D, 1);
   // The base level, the SM5 level and 8x multisampling are not set in the input record. The
   // summary derives them, the last two from sm5.
   EXPECT_EQ(Value(s.baseLevel), 10u);
   EXPECT_EQ(Value(s.maxPointSize), 63u);
   EXPECT_EQ(Value(s.maxTextureSize), 16384u);
   EXPECT_EQ(Value(s.maxVolumeExtent), 2048u);
   EXPECT_EQ(Value(s.maxAnisotropy), 16u);
   EXPECT_EQ(s.lineStipple, 1);
   EXPECT_EQ(Value(s.maxConstantBuffers), 15u);
   EXPECT_EQ(s.provokingVertex, 1);
   EXPECT_EQ(s.sm41, 1);
   EXPECT_EQ(s.multisample2x, 1);
   EXPECT_EQ(s.multisample4x, 1);
   EXPECT_EQ(s.logicOps, 1);
   EXPECT_EQ(s.msFullQuality, 1);
   EXPECT_EQ(s.logicBlendOps, 1);
   EXPECT_EQ(Value(s.maxForcedSampleCount), 16u);
   EXPECT_EQ(Value(s.sm5Level), 9u);
   EXPECT_EQ(s.sm5, 1);
   EXPECT_EQ(s.multisample8x, 1);
   EXPECT_EQ(s.gl43, 1);

   /* Rounding up only where there is a fraction; odd sizes never overflow. */
   const struct {
      float size;
      uint32 truncated, rounded;
   } sizes[] = { { 63.5f, 63, 64 }, { 64.0f, 64, 64 }, { 0.25f, 0, 1 },
                 { 0.0f, 0, 0 }, { -3.0f, 0, 0 }, { 1e20f, 0xFFFFFFFF, 0xFFFFFFFF },
                 { __builtin_nanf(""), 0, 0 } };
   // Negative sizes and NaN give 0, and 1e20 is held at the largest uint32. Converting such floats
   // directly to uint32 is undefined in C++, so the range has to be checked before the cast.
   for (const auto &c : sizes) {
      SCOPED_TRACE(c.size);
      caps.maxPointSize = c.size;
      KVRCaps_ToSummary(&s, &caps, FALSE);
      EXPECT_EQ(Value(s.maxPointSize), c.truncated);
      KVRCaps_ToSummary(&s, &caps, TRUE);
      EXPECT_EQ(Value(s.maxPointSize), c.rounded);
   }

   /* Without SM5 neither its level, 8x multisampling nor GL43. */
   caps.sm5 = 0;
   // The record still has gl43 set to 1 here, so the zero in the summary comes from the missing
   // SM5 alone.
   KVRCaps_ToSummary(&s, &caps, FALSE);
   EXPECT_EQ(Value(s.sm5Level), 0u);
   EXPECT_EQ(s.sm5, 0);
   EXPECT_EQ(s.multisample8x, 0);
   EXPECT_EQ(s.gl43, 0);
}


TEST(KVRRendererCaps, Intersect)
{
   KVRRendererCaps a = Caps3D(), b = Caps3D(), out;
   b.sm5 = 0;
   b.maxPointSize = 10.25f;
   b.maxTextureSize = 32768;
   b.maxVolumeExtent = 1024;
   b.maxForcedSampleCount = 4;
   // Numbers take the smaller value and flags must be set in both. The smaller number comes from b
   // for the point size (10.25) and from a for the texture size (16384), so copying either input
   // would fail.
   KVRCaps_Intersect(&a, &b, &out);
   EXPECT_EQ(out.sm5, 0);
   EXPECT_EQ(out.sm41, 1);
   // Fields are combined one by one: gl43 stays set although sm5 is now off. The dependency
   // between them is applied later, when a summary is made.
   EXPECT_EQ(out.gl43, 1);
   EXPECT_EQ(out.maxPointSize, 10.25f);
   EXPECT_EQ(out.maxTextureSize, 16384u);
   EXPECT_EQ(out.maxVolumeExtent, 1024u);
   EXPECT_EQ(out.maxForcedSampleCount, 4u);

   /* In place, with the software renderer's caps: no 3D, its limit kept. */
   KVRRendererCaps soft = SoftwareCaps();
   // The output is also the first input, so each field must be read before it is overwritten.
   KVRCaps_Intersect(&a, &soft, &a);
   EXPECT_EQ(a.has3D, 0);
   EXPECT_EQ(a.sm41, 0);
   EXPECT_EQ(a.maxTextureSize, 16384u);
   EXPECT_EQ(a.maxPointSize, 0.0f);
}


TEST(KVRRendererCaps, DeviceCapsAndComparison)
{
   /* The software renderer has no 3D: all-zero device caps. */
   KVRRendererCaps soft = SoftwareCaps();
   SVGA3dDeviceCaps dev, zero;
   memset(&zero, 0, sizeof zero);
   KVRCaps_ToDevCaps(&dev, &soft);
   // dev starts uninitialised and every byte is compared, padding included, so the conversion has
   // to write the whole structure. The software texture limit of 32768 must not show up in it
   // either.
   EXPECT_EQ(memcmp(&dev, &zero, sizeof dev), 0);

   KVRRendererCaps full = Caps3D();
   KVRCaps_ToDevCaps(&dev, &full);
   EXPECT_EQ(dev.has3D, 1);
   EXPECT_EQ(dev.maxPointSize, 63.0f); /* truncated */
   EXPECT_EQ(dev.maxTextureWidth, 16384u);
   EXPECT_EQ(dev.sm5, 1);
   EXPECT_EQ(dev.multisample8x, 1);
   EXPECT_EQ(dev.gl43, 1);

   KVRRendererCaps reduced = full;
   EXPECT_FALSE(KVRCaps_HasUnmet(&full, &reduced));
   /* Nothing is wanted of a renderer without 3D. */
   EXPECT_FALSE(KVRCaps_HasUnmet(&soft, &full));
   // The wanted caps come first and the available ones second. Swapping the arguments changes the
   // answer, as the reduced record shows below.
   EXPECT_TRUE(KVRCaps_HasUnmet(&full, &soft));
   reduced.sm5 = 0;
   reduced.maxTextureSize = 8192;
   EXPECT_TRUE(KVRCaps_HasUnmet(&full, &reduced));
   EXPECT_FALSE(KVRCaps_HasUnmet(&reduced, &full));

   // One halved texture size, 0x4000 to 0x2000, yields four differing capabilities. Those equal on
   // both sides, such as the volume extent, print nothing.
   std::vector<std::string> lines =
      CapturedLines([&] { KVRCaps_LogDifferences(&full, &reduced); });
   std::vector<std::string> want = {
      "  cap[ 19]: want 0x00004000, have 0x00002000 (MAX_TEXTURE_WIDTH)\n",
      "  cap[ 20]: want 0x00004000, have 0x00002000 (MAX_TEXTURE_HEIGHT)\n",
      "  cap[ 22]: want 0x00004000, have 0x00002000 (MAX_TEXTURE_REPEAT)\n",
      "  cap[ 23]: want 0x00004000, have 0x00002000 (MAX_TEXTURE_ASPECT_RATIO)\n",
      /* Without SM5 the BC6H and BC7 formats go too. */
      "  cap[251]: want 0x00000061, have 0x00000000 (DXFMT_BC6H_TYPELESS)\n",
      "            SUPPORTED\n", "            MIPS\n", "            ARRAY\n",
      "  cap[252]: want 0x00000063, have 0x00000000 (DXFMT_BC6H_UF16)\n",
      "            SUPPORTED\n", "            SHADER_SAMPLE\n",
      "            MIPS\n", "            ARRAY\n",
      "  cap[253]: want 0x00000063, have 0x00000000 (DXFMT_BC6H_SF16)\n",
      "            SUPPORTED\n", "            SHADER_SAMPLE\n",
      "            MIPS\n", "            ARRAY\n",
      "  cap[254]: want 0x00000061, have 0x00000000 (DXFMT_BC7_TYPELESS)\n",
      "            SUPPORTED\n", "            MIPS\n", "            ARRAY\n",
      "  cap[255]: want 0x00000063, have 0x00000000 (DXFMT_BC7_UNORM)\n",
      "            SUPPORTED\n", "            SHADER_SAMPLE\n",
      "            MIPS\n", "            ARRAY\n",
      "  cap[256]: want 0x00000063, have 0x00000000 (DXFMT_BC7_UNORM_SRGB)\n",
      "            SUPPORTED\n", "            SHADER_SAMPLE\n",
      "            MIPS\n", "            ARRAY\n",
      "  cap[258]: want 0x00000001, have 0x00000000 (SM5)\n",
      "  cap[259]: want 0x00000001, have 0x00000000 (MULTISAMPLE_8X)\n",
      "  cap[261]: want 0x00000001, have 0x00000000 (GL43)\n",
   };
   // Format capabilities get one extra line per set bit: 0x61 prints three names, and 0x63 adds
   // SHADER_SAMPLE for bit 0x2. Comparing the whole list also catches extra, missing or reordered
   // lines.
   EXPECT_EQ(lines, want);
}


/* The 22 capabilities that renderer caps decide, zeros included. */
TEST(KVRRendererCaps, Log)
{
   KVRRendererCaps soft = SoftwareCaps();
   std::vector<std::string> lines = CapturedLines([&] { KVRCaps_Log(&soft); });
   const char *names[] = {
      "3D", "MAX_POINT_SIZE", "MAX_TEXTURE_WIDTH", "MAX_TEXTURE_HEIGHT",
      "MAX_VOLUME_EXTENT", "MAX_TEXTURE_REPEAT", "MAX_TEXTURE_ASPECT_RATIO",
      "MAX_TEXTURE_ANISOTROPY", "SURFACEFMT_LUMINANCE8_ALPHA8", "SURFACEFMT_ALPHA8",
      "LINE_STIPPLE", "DX_MAX_CONSTANT_BUFFERS", "DX_PROVOKING_VERTEX", "SM41",
      "MULTISAMPLE_2X", "MULTISAMPLE_4X", "MS_FULL_QUALITY", "LOGICOPS",
      "LOGIC_BLENDOPS", "SM5", "MAX_FORCED_SAMPLE_COUNT", "GL43",
   };
   // A fatal check, because the code below indexes into both lines and names and would run past
   // the end on a wrong count.
   ASSERT_EQ(lines.size(), 22u);
   for (size_t i = 0; i < lines.size(); i++) {
      // The bracket, name, bracket and newline are matched together, so a name that is only part
      // of a longer one does not pass.
      EXPECT_NE(lines[i].find(std::string(" (") + names[i] + ")\n"), std::string::npos)
         << lines[i];
   }
   EXPECT_EQ(lines[0], "  cap[  0]: 0x00000000 (3D)\n");
   EXPECT_EQ(lines[1], "  cap[ 17]:   0.000000 (MAX_POINT_SIZE)\n");

   KVRRendererCaps full = Caps3D();
   lines = CapturedLines([&] { KVRCaps_Log(&full); });
   ASSERT_EQ(lines.size(), 22u);
   // The point size prints as a float padded to ten characters, the width of the hexadecimal
   // values. It shows 63, not 63.5, as it has already been truncated.
   EXPECT_EQ(lines[1], "  cap[ 17]:  63.000000 (MAX_POINT_SIZE)\n");
   EXPECT_EQ(lines[2], "  cap[ 19]: 0x00004000 (MAX_TEXTURE_WIDTH)\n");
}


TEST(KVRRendererCaps, CanSoftDefineSurface)
{
   const uint32 accepted[] = {
      SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3D_R5G6B5, SVGA3D_X1R5G5B5,
      SVGA3D_A1R5G5B5, SVGA3D_P8, SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8X8_UNORM,
      SVGA3D_R8G8B8A8_UNORM, SVGA3D_UYVY, SVGA3D_YUY2, SVGA3D_YV12,
   };
   uint32 count = 0;
   // The bound runs one step past the last format, so the value SVGA3D_FORMAT_COUNT itself must be
   // refused too.
   for (uint32 f = 0; f < SVGA3D_FORMAT_COUNT + 1; f++) {
      bool want = std::find(std::begin(accepted), std::end(accepted), f) != std::end(accepted);
      EXPECT_EQ(KVRRenderOps_CanSoftDefineSurface(2, 0, f, 1, 1, flat, 1, FALSE), want)
         << SVGA3dUtil_FormatName(f);
      EXPECT_EQ(KVRRenderOps_CanSoftDefineSurfaceLenient(2, 0, f, 1, 1, flat, 1),
                want || f == SVGA3D_NV12)
         << SVGA3dUtil_FormatName(f);
      count += want;
   }
   // Guards the table itself: a duplicate entry, or one outside the loop's range, would make the
   // count fall short of twelve.
   EXPECT_EQ(count, 12u);

   /* Every refused misc bit, and the one that leniency ignores. */
   for (uint32 bit = 0; bit < 16; bit++) {
      uint16 misc = (uint16)(1u << bit);
      // 0xF223 has bits 0, 1, 5, 9 and 12 to 15 set. Of these only bit 1 (0x2) is let through by
      // the lenient form.
      bool refused = (0xF223 & misc) != 0;
      EXPECT_EQ(KVRRenderOps_CanSoftDefineSurface(2, misc, SVGA3D_X8R8G8B8, 1, 1, flat, 1,
                                                  FALSE), !refused) << misc;
      EXPECT_EQ(KVRRenderOps_CanSoftDefineSurface(2, misc, SVGA3D_X8R8G8B8, 1, 1, flat, 1,
                                                  TRUE), !refused || misc == 0x2) << misc;
   }

   // Each row after the first changes one property of an acceptable surface, so a failure points
   // at a single rule. The sample count is the only one on which the strict and lenient answers
   // differ.
   const struct {
      uint32 dimension, mips, arraySize, samples;
      SurfaceExtent size;
      bool strict, lenient;
   } shapes[] = {
      { 2, 1, 1, 1, { 1, 1, 1 }, true, true },
      { 2, 2, 1, 1, flat, false, false },
      { 2, 0, 1, 1, flat, false, false },
      { 2, 1, 6, 1, flat, false, false },
      { 2, 1, 1, 4, flat, false, true },
      { 2, 1, 1, 1, { 0, 480, 1 }, false, false },
      { 2, 1, 1, 1, { 640, 0, 1 }, false, false },
      { 2, 1, 1, 1, { 640, 480, 2 }, false, false },
      { 1, 1, 1, 1, flat, false, false },
      { 3, 1, 1, 1, flat, false, false },
      { 4, 1, 1, 1, flat, false, false },
      { 0, 1, 1, 1, flat, false, false },
   };
   for (const auto &s : shapes) {
      SCOPED_TRACE(testing::Message() << "dimension " << s.dimension << " mips " << s.mips
                                      << " array " << s.arraySize << " samples " << s.samples);
      EXPECT_EQ(KVRRenderOps_CanSoftDefineSurface(s.dimension, 0, SVGA3D_A8R8G8B8, s.mips,
                                                  s.arraySize, s.size, s.samples, FALSE),
                s.strict);
      EXPECT_EQ(KVRRenderOps_CanSoftDefineSurfaceLenient(s.dimension, 0, SVGA3D_A8R8G8B8,
                                                         s.mips, s.arraySize, s.size,
                                                         s.samples),
                s.lenient);
   }

   /* By SVGA3D flags: a guest screen passes; video decoding and cubes do not. */
   SVGA3dSurfaceAllFlags screen = SVGA3D_SURFACE_BIND_SHADER_RESOURCE |
                                  SVGA3D_SURFACE_BIND_RENDER_TARGET | SVGA3D_SURFACE_SCREENTARGET;
   // The screen target flag converts back to misc 0xC, which has no bit in common with the refused
   // mask 0xF223.
   EXPECT_TRUE(KVRRenderOps_CanSoftDefineSVGASurface(screen, SVGA3D_X8R8G8B8, 1, 1, flat, 1));
   // The video decode flag is misc 0x2, which only the lenient form tolerates, so the check by
   // SVGA3D flags follows the strict rules. The refusal of NV12 below shows the same.
   EXPECT_FALSE(KVRRenderOps_CanSoftDefineSVGASurface(screen | SVGA3D_SURFACE_VADECODE,
                                                      SVGA3D_X8R8G8B8, 1, 1, flat, 1));
   EXPECT_FALSE(KVRRenderOps_CanSoftDefineSVGASurface(SVGA3D_SURFACE_CUBEMAP, SVGA3D_X8R8G8B8,
                                                      1, 1, flat, 1));
   EXPECT_FALSE(KVRRenderOps_CanSoftDefineSVGASurface(0, SVGA3D_NV12, 1, 1, flat, 1));
}
