/*
 * Format capability sets from made-up device caps, and the view, stretch
 * and conversion tests over them.
 */

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "svga3dConvert.h"
#include "svga3dFormat.h"
#include "svga3dFormatCaps.h"

namespace {

// A DX level needs all three of these bits: the rows of LevelFlagsFollowTheOptions turn hasDx off
// when either the BGRA or the 3D bit is dropped. The tests remove single bits from these masks to
// reach the lower levels.
constexpr uint32 allOptions1 = SVGA3D_FCAPS_OPT1_3D | SVGA3D_FCAPS_OPT1_SCREEN |
                               SVGA3D_FCAPS_OPT1_SCREEN_BGRA;
constexpr uint32 allOptions2 = SVGA3D_FCAPS_OPT2_SM41 | SVGA3D_FCAPS_OPT2_SM5;
constexpr uint32 allOptions3 = SVGA3D_FCAPS_OPT3_B4G4R4A4;

/*
 * A device that has everything: 3D, DX, SM 4.1 and 5, GL 4.3, automatic
 * mipmaps, every DX format capability bit and, for the legacy formats,
 * textures of every kind and render targets.
 */
SVGA3dDeviceCaps
RichCaps()
{
   SVGA3dDeviceCaps caps;
   // Every capability that is not set below has to read as zero, and the memcmp on deviceCaps in
   // the level test needs the whole struct to have known bytes.
   memset(&caps, 0, sizeof caps);
   for (uint32 i : { SVGA3D_DEVCAP_3D, SVGA3D_DEVCAP_DXCONTEXT, SVGA3D_DEVCAP_SM41,
                     SVGA3D_DEVCAP_SM5, SVGA3D_DEVCAP_GL43, SVGA3D_DEVCAP_AUTOGENMIPMAPS }) {
      SVGA3dCaps_SetValue(&caps, i, 1);
   }
   for (uint32 f = 1; f < SVGA3D_FORMAT_COUNT; f++) {
      // The two lookups report a missing capability differently: this one with a negative number,
      // the DX one with all bits set. Each result is tested before it is used as an index, since a
      // format may have only one of the two.
      int32 legacy = SVGA3dCaps_FormatToLegacyCap(f);
      if (legacy >= 0) {
         SVGA3dCaps_SetValue(&caps, uint32(legacy), 0x1 | 0x2 | 0x4 | 0x8 | 0x4000);
      }
      uint32 dx = SVGA3dCaps_FormatToDXCap(f);
      if (dx != 0xFFFFFFFFu) {
         // 0x3FF sets the ten low bits, so a value below 0x3FF from SVGA3dFormatCaps_DxSupport
         // shows what the builder itself removed, not what the device lacked.
         SVGA3dCaps_SetValue(&caps, dx, 0x3FF);
      }
   }
   return caps;
}

// Turns one capability set into a std::set, so that tests compare whole sets and an unexpected
// member fails just as a missing one does. Format 130, for example, is bit 2 of word 2. The shift
// binds tighter than the &, so the word is shifted first and then masked to one bit.
std::set<uint32>
Set(const SVGA3dFormatCaps &caps, uint32 set)
{
   std::set<uint32> formats;
   for (uint32 f = 0; f < 192; f++) {
      if (caps.sets[set].words[f / 64] >> (f % 64) & 1) {
         formats.insert(f);
      }
   }
   return formats;
}

TEST(FormatCaps, LevelFlagsFollowTheOptions)
{
   SVGA3dDeviceCaps dev = RichCaps();
   struct Row {
      uint32 o1, o2, o3;
      uint8 want[8];  /* 3d, screen, bgra, dx, sm41, sm5, b4g4r4a4, gl43 */
   };
   // The levels form a chain, and a later option counts for nothing when an earlier one is
   // missing. Option 1 at zero clears all eight flags although options 2 and 3 are full. SM5
   // without SM41 gives neither, and the B4G4R4A4 option gives its flag with DX alone, without any
   // shader model option.
   const Row rows[] = {
      { allOptions1, allOptions2, allOptions3, { 1, 1, 1, 1, 1, 1, 1, 1 } },
      { 0, allOptions2, allOptions3, { 0, 0, 0, 0, 0, 0, 0, 0 } },
      { SVGA3D_FCAPS_OPT1_3D, allOptions2, allOptions3, { 1, 0, 0, 0, 0, 0, 0, 0 } },
      { SVGA3D_FCAPS_OPT1_3D | SVGA3D_FCAPS_OPT1_SCREEN, allOptions2, 0,
        { 1, 1, 0, 0, 0, 0, 0, 0 } },
      { allOptions1, 0, allOptions3, { 1, 1, 1, 1, 0, 0, 1, 0 } },
      { allOptions1, SVGA3D_FCAPS_OPT2_SM41, 0, { 1, 1, 1, 1, 1, 0, 0, 0 } },
      { allOptions1, SVGA3D_FCAPS_OPT2_SM5, 0, { 1, 1, 1, 1, 0, 0, 0, 0 } },
      { SVGA3D_FCAPS_OPT1_SCREEN | SVGA3D_FCAPS_OPT1_SCREEN_BGRA, allOptions2, allOptions3,
        { 0, 1, 1, 0, 0, 0, 0, 0 } },
   };
   for (const Row &row : rows) {
      SVGA3dFormatCaps caps;
      SVGA3dFormatCaps_Build(&caps, &dev, row.o1, row.o2, row.o3);
      // The order must match the comment on Row::want, because the loop below compares by index
      // and a failure prints only that index.
      const uint8 got[8] = { caps.has3d, caps.hasScreen, caps.hasScreenBgra, caps.hasDx,
                             caps.hasSm41, caps.hasSm5, caps.hasB4G4R4A4, caps.hasGl43 };
      for (int i = 0; i < 8; i++) {
         EXPECT_EQ(got[i], row.want[i]) << std::hex << row.o1 << " " << row.o2 << " flag " << i;
      }
      // The options are kept as they were passed, not cut down to what took effect: the row with
      // SM5 alone still expects the SM5 bit in option2 while hasSm5 is 0.
      EXPECT_EQ(caps.option1, row.o1);
      EXPECT_EQ(caps.option2, row.o2);
      EXPECT_EQ(caps.option3, row.o3);
      EXPECT_EQ(memcmp(&caps.deviceCaps, &dev, sizeof dev), 0);
   }

   /* The device's own capabilities count as much as the options. */
   for (uint32 index : { SVGA3D_DEVCAP_3D, SVGA3D_DEVCAP_DXCONTEXT, SVGA3D_DEVCAP_SM41,
                         SVGA3D_DEVCAP_SM5, SVGA3D_DEVCAP_GL43 }) {
      SVGA3dDeviceCaps less = dev;
      SVGA3dCaps_SetValue(&less, index, 0);
      SVGA3dFormatCaps caps;
      SVGA3dFormatCaps_Build(&caps, &less, allOptions1, allOptions2, allOptions3);
      // hasGl43 sits at the end of the chain, so checking it alone shows that the loss of any one
      // of these five device capabilities reaches the last level.
      EXPECT_FALSE(caps.hasGl43) << index;
   }
}

TEST(FormatCaps, ScreenAloneStopsWithout3d)
{
   // The device has 3D and DX, so only the missing 3D option can hold the other sets back.
   SVGA3dDeviceCaps dev = RichCaps();
   SVGA3dFormatCaps caps;
   SVGA3dFormatCaps_Build(&caps, &dev, SVGA3D_FCAPS_OPT1_SCREEN, 0, 0);
   const std::set<uint32> six = { SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3D_R5G6B5,
                                  SVGA3D_X1R5G5B5, SVGA3D_A1R5G5B5, SVGA3D_P8 };
   EXPECT_EQ(Set(caps, SVGA3D_FCAPS_SUPPORTED), six);
   EXPECT_EQ(Set(caps, SVGA3D_FCAPS_SCREEN), six);
   for (uint32 s = 0; s < SVGA3D_FCAPS_SET_COUNT; s++) {
      if (s != SVGA3D_FCAPS_SUPPORTED && s != SVGA3D_FCAPS_SCREEN) {
         EXPECT_TRUE(Set(caps, s).empty()) << s;
      }
   }

   SVGA3dFormatCaps_Build(&caps, &dev, SVGA3D_FCAPS_OPT1_SCREEN | SVGA3D_FCAPS_OPT1_SCREEN_BGRA,
                          0, 0);
   // The BGRA option adds to the six screen formats and replaces none of them. The three additions
   // need no DX level here, since the 3D option is still off.
   std::set<uint32> nine = six;
   nine.insert({ SVGA3D_R8G8B8A8_UNORM, SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8X8_UNORM });
   EXPECT_EQ(Set(caps, SVGA3D_FCAPS_SUPPORTED), nine);
   EXPECT_EQ(Set(caps, SVGA3D_FCAPS_SCREEN), nine);
}

TEST(FormatCaps, SetsOfALegacyDevice)
{
   /* 3D without DX: the legacy capabilities and the fixed additions only. */
   SVGA3dDeviceCaps dev;
   memset(&dev, 0, sizeof dev);
   SVGA3dCaps_SetValue(&dev, SVGA3D_DEVCAP_3D, 1);
   SVGA3dCaps_SetValue(&dev, uint32(SVGA3dCaps_FormatToLegacyCap(SVGA3D_Z_D16)), 0x40);
   // The three formats get different bits so that their sets can be told apart below: A8R8G8B8
   // must land in the cube set but not among the render targets, and R5G6B5 the other way round.
   SVGA3dCaps_SetValue(&dev, uint32(SVGA3dCaps_FormatToLegacyCap(SVGA3D_A8R8G8B8)), 0x1 | 0x4);
   SVGA3dCaps_SetValue(&dev, uint32(SVGA3dCaps_FormatToLegacyCap(SVGA3D_R5G6B5)), 0x10);
   /* Restrictions alone do not make a format supported. */
   SVGA3dCaps_SetValue(&dev, uint32(SVGA3dCaps_FormatToLegacyCap(SVGA3D_DXT1)), 0x40000);
   SVGA3dFormatCaps caps;
   SVGA3dFormatCaps_Build(&caps, &dev, SVGA3D_FCAPS_OPT1_3D, 0, 0);
   EXPECT_TRUE(caps.has3d);
   EXPECT_FALSE(caps.hasDx);
   // Only A8R8G8B8, R5G6B5 and Z_D16 were given usable capabilities above. The other seven are the
   // fixed additions, which appear although the device reports nothing for them. DXT1 must be
   // absent.
   EXPECT_EQ(Set(caps, SVGA3D_FCAPS_SUPPORTED),
             (std::set<uint32>{ SVGA3D_A8R8G8B8, SVGA3D_R5G6B5, SVGA3D_Z_D32, SVGA3D_Z_D16,
                                SVGA3D_Z_D15S1, SVGA3D_LUMINANCE4_ALPHA4,
                                SVGA3D_BUMPL6V5U5, SVGA3D_V8U8, SVGA3D_X8L8V8U8,
                                SVGA3D_BUFFER }));
   /* Set 9 is set 0's depth formats. */
   EXPECT_EQ(Set(caps, SVGA3D_FCAPS_DEPTH_STENCIL),
             (std::set<uint32>{ SVGA3D_Z_D32, SVGA3D_Z_D16, SVGA3D_Z_D15S1 }));
   EXPECT_EQ(Set(caps, SVGA3D_FCAPS_DS_VIEW), Set(caps, SVGA3D_FCAPS_DEPTH_STENCIL));
   EXPECT_EQ(Set(caps, SVGA3D_FCAPS_RENDER_TARGET), (std::set<uint32>{ SVGA3D_R5G6B5 }));
   EXPECT_EQ(Set(caps, SVGA3D_FCAPS_RT_VIEW), (std::set<uint32>{ SVGA3D_R5G6B5 }));
   // Of the fixed additions, the four colour formats count as cube textures, while the two depth
   // formats and SVGA3D_BUFFER do not.
   EXPECT_EQ(Set(caps, SVGA3D_FCAPS_CUBE),
             (std::set<uint32>{ SVGA3D_A8R8G8B8, SVGA3D_LUMINANCE4_ALPHA4,
                                SVGA3D_BUMPL6V5U5, SVGA3D_V8U8, SVGA3D_X8L8V8U8 }));
   // This device leaves SVGA3D_DEVCAP_AUTOGENMIPMAPS at zero, and the screen option is not passed,
   // so both sets stay empty even though 3D is on.
   EXPECT_TRUE(Set(caps, SVGA3D_FCAPS_AUTOGEN).empty());
   EXPECT_TRUE(Set(caps, SVGA3D_FCAPS_SCREEN).empty());
}

TEST(FormatCaps, DxSupport)
{
   SVGA3dDeviceCaps dev = RichCaps();
   SVGA3dFormatCaps caps;
   SVGA3dFormatCaps_Build(&caps, &dev, allOptions1, allOptions2, allOptions3);
   EXPECT_EQ(SVGA3dFormatCaps_DxSupport(&caps, SVGA3D_AYUV), 0u);
   EXPECT_FALSE(SVGA3dFormatCaps_InSet(&caps, SVGA3D_FCAPS_SUPPORTED, SVGA3D_AYUV));
   EXPECT_EQ(SVGA3dFormatCaps_DxSupport(&caps, SVGA3D_R8G8B8A8_UNORM), 0x3FFu);
   // The device offers 0x3FF for every format that has a DX capability, so the smaller values are
   // per-format masks. 0x2E1 lacks bits 1 to 4 and 8, and 0x2F7 lacks bits 3 and 8.
   EXPECT_EQ(SVGA3dFormatCaps_DxSupport(&caps, SVGA3D_R11G11B10_TYPELESS), 0x2E1u);
   EXPECT_EQ(SVGA3dFormatCaps_DxSupport(&caps, SVGA3D_B4G4R4A4_UNORM), 0x2F7u);
   /* Everything is in the record: the removals still apply. */
   EXPECT_FALSE(SVGA3dFormatCaps_InSet(&caps, SVGA3D_FCAPS_ARRAY, SVGA3D_NV12));
   // A removal takes a format out of one set and leaves the others alone: NV12 loses arrays but
   // keeps cubes, and R8_SNORM loses automatic mipmaps but stays a render target.
   EXPECT_TRUE(SVGA3dFormatCaps_InSet(&caps, SVGA3D_FCAPS_CUBE, SVGA3D_NV12));
   EXPECT_FALSE(SVGA3dFormatCaps_InSet(&caps, SVGA3D_FCAPS_AUTOGEN, SVGA3D_R8_SNORM));
   EXPECT_TRUE(SVGA3dFormatCaps_InSet(&caps, SVGA3D_FCAPS_RENDER_TARGET, SVGA3D_R8_SNORM));

   SVGA3dFormatCaps noGl43;
   // Same device, fewer options: both formats fall to 0, not to a smaller mask, although the
   // device still reports their capabilities.
   SVGA3dFormatCaps_Build(&noGl43, &dev, allOptions1, SVGA3D_FCAPS_OPT2_SM41, 0);
   EXPECT_EQ(SVGA3dFormatCaps_DxSupport(&noGl43, SVGA3D_R11G11B10_TYPELESS), 0u);
   EXPECT_EQ(SVGA3dFormatCaps_DxSupport(&noGl43, SVGA3D_B4G4R4A4_UNORM), 0u);
   SVGA3dFormatCaps noDx;
   SVGA3dFormatCaps_Build(&noDx, &dev, SVGA3D_FCAPS_OPT1_3D, 0, 0);
   EXPECT_EQ(SVGA3dFormatCaps_DxSupport(&noDx, SVGA3D_R8G8B8A8_UNORM), 0u);

   EXPECT_TRUE(SVGA3dFormatCaps_TypedUavFormat(&caps, &dev, SVGA3D_R32_UINT));
   EXPECT_TRUE(SVGA3dFormatCaps_TypedUavFormat(&caps, &dev, SVGA3D_R11G11B10_TYPELESS));
   EXPECT_FALSE(SVGA3dFormatCaps_TypedUavFormat(&caps, &dev, SVGA3D_R32G32B32_FLOAT));
   // The built caps still have SM5 here; only the device record passed beside them has lost it.
   // R32_UINT must follow that record, while R11G11B10_TYPELESS must keep its answer, so the two
   // arguments cannot be swapped for one another.
   SVGA3dDeviceCaps noSm5 = dev;
   SVGA3dCaps_SetValue(&noSm5, SVGA3D_DEVCAP_SM5, 0);
   EXPECT_FALSE(SVGA3dFormatCaps_TypedUavFormat(&caps, &noSm5, SVGA3D_R32_UINT));
   EXPECT_TRUE(SVGA3dFormatCaps_TypedUavFormat(&caps, &noSm5, SVGA3D_R11G11B10_TYPELESS));
}

TEST(FormatCaps, Views)
{
   SVGA3dDeviceCaps dev = RichCaps();
   SVGA3dFormatCaps caps;
   SVGA3dFormatCaps_Build(&caps, &dev, allOptions1, allOptions2, allOptions3);
   const SVGA3dSurfaceAllFlags sr = SVGA3D_SURFACE_BIND_SHADER_RESOURCE;

   std::set<uint32> nv12Views;
   // Trying every format, including 0, proves that NV12 takes exactly four views: the 8-bit and
   // the two-channel 8-bit layouts, each as UNORM and UINT.
   for (uint32 f = 0; f < SVGA3D_FORMAT_COUNT; f++) {
      if (SVGA3dFormatCaps_CanView(&caps, SVGA3D_NV12, f, sr, SVGA3D_FCAPS_VIEW_SHADER_RESOURCE)) {
         nv12Views.insert(f);
      }
   }
   EXPECT_EQ(nv12Views, (std::set<uint32>{ SVGA3D_R8_UNORM, SVGA3D_R8_UINT,
                                           SVGA3D_R8G8_UNORM, SVGA3D_R8G8_UINT }));

   struct Row {
      uint32 surface, view;
      SVGA3dSurfaceAllFlags flags;
      // The raw number of the view kind. The rows pair 0 with the render target flag, 1 with
      // depth-stencil, 2 with shader resource and 11 with unordered access; a kind whose flag is
      // missing from the surface is refused.
      uint32 kind;
      bool want;
   };
   const SVGA3dSurfaceAllFlags rt = SVGA3D_SURFACE_BIND_RENDER_TARGET;
   const SVGA3dSurfaceAllFlags ds = SVGA3D_SURFACE_BIND_DEPTH_STENCIL;
   const SVGA3dSurfaceAllFlags ua = SVGA3D_SURFACE_BIND_UAVIEW;
   // A typeless surface can be viewed as UINT, but a UNORM one cannot, and a typeless view is
   // refused. UNORM and its sRGB twin are compatible for render targets. A buffer views only as a
   // buffer, and as a shader resource only when it is structured; as a render target it needs no
   // such flag.
   const Row rows[] = {
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM, rt, 0, true },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM, sr, 0, false },  /* no bind flag */
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM_SRGB, rt, 0, true },
      { SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_UINT, sr, 2, true },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UINT, sr, 2, false },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_TYPELESS, sr, 2, false },
      { SVGA3D_A8R8G8B8, SVGA3D_A8R8G8B8, rt, 0, false },              /* legacy view */
      { SVGA3D_D24_UNORM_S8_UINT, SVGA3D_D24_UNORM_S8_UINT, ds, 1, true },
      { SVGA3D_D24_UNORM_S8_UINT, SVGA3D_D24_UNORM_S8_UINT, rt, 0, false },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM, ds, 1, false },
      { SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R32_UINT, ua, 11, true },
      { SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_UNORM_SRGB, ua, 11, false },
      { SVGA3D_BUFFER, SVGA3D_BUFFER, sr, 2, false },                  /* not structured */
      { SVGA3D_BUFFER, SVGA3D_BUFFER, sr | SVGA3D_SURFACE_BUFFER_STRUCTURED, 2, true },
      { SVGA3D_BUFFER, SVGA3D_BUFFER, rt, 0, true },
      { SVGA3D_BUFFER, SVGA3D_R32_UINT, sr, 2, false },
      { SVGA3D_R32_UINT, SVGA3D_BUFFER, sr, 2, false },
      { SVGA3D_YUY2, SVGA3D_R8G8_B8G8_UNORM, sr, 2, true },
   };
   for (const Row &r : rows) {
      // The cast reduces any nonzero result to true, so the comparison does not depend on the
      // function returning exactly 1.
      EXPECT_EQ(bool(SVGA3dFormatCaps_CanView(&caps, r.surface, r.view, r.flags, r.kind)),
                r.want) << SVGA3dUtil_FormatName(r.surface) << " " << SVGA3dUtil_FormatName(r.view);
   }

   /* Set 10 holds what some render target takes as a view: sRGB of a UNORM target. */
   EXPECT_TRUE(SVGA3dFormatCaps_InSet(&caps, SVGA3D_FCAPS_RT_VIEW, SVGA3D_R8G8B8A8_UNORM_SRGB));
   EXPECT_TRUE(SVGA3dFormatCaps_InSet(&caps, SVGA3D_FCAPS_DS_VIEW, SVGA3D_D32_FLOAT));
}

TEST(FormatCaps, StretchAndConvert)
{
   SVGA3dDeviceCaps dev = RichCaps();
   SVGA3dFormatCaps caps;
   SVGA3dFormatCaps_Build(&caps, &dev, allOptions1, allOptions2, allOptions3);

   // Depth stretches to a colour format only for special pairs such as this one, which works in
   // both directions; Z_D24S8 to X8R8G8B8 is refused below. P8 stretches only to itself, and AYUV
   // not even to itself, being outside the supported set under these caps.
   EXPECT_TRUE(SVGA3dFormatCaps_CanStretch(SVGA3D_Z_D16, SVGA3D_LUMINANCE16, &caps));
   EXPECT_TRUE(SVGA3dFormatCaps_CanStretch(SVGA3D_LUMINANCE16, SVGA3D_Z_D16, &caps));
   EXPECT_FALSE(SVGA3dFormatCaps_CanStretch(SVGA3D_P8, SVGA3D_X8R8G8B8, &caps));
   EXPECT_FALSE(SVGA3dFormatCaps_CanStretch(SVGA3D_X8R8G8B8, SVGA3D_P8, &caps));
   EXPECT_TRUE(SVGA3dFormatCaps_CanStretch(SVGA3D_P8, SVGA3D_P8, &caps));
   EXPECT_FALSE(SVGA3dFormatCaps_CanStretch(SVGA3D_BUFFER, SVGA3D_X8R8G8B8, &caps));
   EXPECT_FALSE(SVGA3dFormatCaps_CanStretch(SVGA3D_R32_UINT, SVGA3D_R32_FLOAT, &caps));
   EXPECT_FALSE(SVGA3dFormatCaps_CanStretch(SVGA3D_Z_D24S8, SVGA3D_X8R8G8B8, &caps));
   EXPECT_TRUE(SVGA3dFormatCaps_CanStretch(SVGA3D_X8R8G8B8, SVGA3D_R8G8B8A8_UNORM, &caps));
   EXPECT_FALSE(SVGA3dFormatCaps_CanStretch(SVGA3D_AYUV, SVGA3D_AYUV, &caps));

   EXPECT_FALSE(SVGA3dFormatCaps_CanConvert(SVGA3D_R8G8B8A8_UNORM_SRGB, SVGA3D_R8G8B8A8_UNORM,
                                            &caps));
   // Support is asserted first, so that a failure on the next line points to the conversion rule.
   // The same pair is refused further down when the caps are built for the screen only.
   ASSERT_TRUE(SVGA3dFormatCaps_InSet(&caps, SVGA3D_FCAPS_SUPPORTED, SVGA3D_R8G8_UNORM));
   EXPECT_TRUE(SVGA3dFormatCaps_CanConvert(SVGA3D_R8G8_UNORM, SVGA3D_R8G8_UNORM, &caps));

   /* Every accepted pair is also accepted by the stretch and typed tests. */
   for (uint32 s = 1; s < SVGA3D_FORMAT_COUNT; s++) {
      for (uint32 d = 1; d < SVGA3D_FORMAT_COUNT; d++) {
         // The implication runs one way: nothing is claimed about pairs that CanConvert refuses.
         // The R8G8_UNORM check above shows that at least one pair is accepted, so the loop is not
         // empty of cases.
         if (SVGA3dFormatCaps_CanConvert(s, d, &caps)) {
            ASSERT_TRUE(SVGA3dFormatCaps_CanStretch(s, d, &caps)) << s << " " << d;
            ASSERT_TRUE(SVGA3dSurface_CanConvertTyped(s, d)) << s << " " << d;
         }
      }
   }

   /* A format outside set 0 converts to nothing. */
   SVGA3dFormatCaps screenOnly;
   SVGA3dFormatCaps_Build(&screenOnly, &dev, SVGA3D_FCAPS_OPT1_SCREEN, 0, 0);
   EXPECT_FALSE(SVGA3dFormatCaps_CanConvert(SVGA3D_R8G8_UNORM, SVGA3D_R8G8_UNORM, &screenOnly));
   // Both formats are among the six that the screen option alone supports, so stretching still
   // works without 3D.
   EXPECT_TRUE(SVGA3dFormatCaps_CanStretch(SVGA3D_X8R8G8B8, SVGA3D_R5G6B5, &screenOnly));
}

}  // namespace
