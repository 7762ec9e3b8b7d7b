/*
 * svga3dFormatCaps.cpp --
 *
 *    The format capability sets of a device-capabilities record, and the
 *    view, stretch and conversion tests over them. The conversion rules are
 *    two tables of format lists, turned into bit sets once.
 */

#include <string.h>

#include <array>
#include <bitset>
#include <initializer_list>

#include "svga3dConvert.h"
#include "svga3dFormat.h"
#include "svga3dFormatCaps.h"

namespace {

using Formats = std::initializer_list<uint32>;
using FormatBits = std::bitset<SVGA3D_FORMAT_COUNT>;

/* Legacy format-capability bits. */
constexpr uint32 LEGACY_TEXTURE = 0x1;
constexpr uint32 LEGACY_VOLUMETEXTURE = 0x2;
constexpr uint32 LEGACY_CUBETEXTURE = 0x4;
// Three separate bits; any one of them is enough to put a format in the render target set.
constexpr uint32 LEGACY_RENDERTARGETS = 0x8 | 0x10 | 0x100;
constexpr uint32 LEGACY_OFFSCREENPLAIN = 0x4000;
// Bits that limit a format instead of granting a use. A value made up of these alone does not make
// the format supported.
constexpr uint32 LEGACY_RESTRICTIONS = 0x40000 | 0x200000 | 0x1000000;

/* DX format-capability bits. */
constexpr uint32 DX_SUPPORTED = 0x1;
constexpr uint32 DX_RENDERTARGET = 0x4;
constexpr uint32 DX_DEPTH_RENDERTARGET = 0x8;
constexpr uint32 DX_MIPS = 0x20;
constexpr uint32 DX_ARRAY = 0x40;
constexpr uint32 DX_VOLUME = 0x80;
constexpr uint32 DX_VERTEX_BUFFER = 0x100;
constexpr uint32 DX_MULTISAMPLE = 0x200;

// Call this before Flags on a number from outside, since Flags makes no range check of its own.
bool
Valid(uint32 f)
{
   return f >= SVGA3D_FORMAT_MIN && f <= SVGA3D_FORMAT_MAX;
}

uint32
Flags(uint32 f)
{
   return SVGA3dSurface_GetDesc(f)->blockFlags;
}

// Gives false for a format past the end, but leaves the set number unchecked. The format picks a
// 64-bit word and a bit in it: format 70 is bit 6 of word 1.
bool
Has(const SVGA3dFormatCaps *caps, uint32 set, uint32 f)
{
   return f < SVGA3D_FORMAT_COUNT &&
          (caps->sets[set].words[f / 64] >> (f % 64) & 1) != 0;
}

// Neither the set nor the format is checked, so both must be in range. The constant has to be 1ull
// because the shift goes up to 63, too far for an int.
void
Add(SVGA3dFormatCaps *caps, uint32 set, uint32 f)
{
   caps->sets[set].words[f / 64] |= 1ull << (f % 64);
}

// Clears the format in this set only; its bits in other sets stay. Removing an absent format does
// nothing.
void
Remove(SVGA3dFormatCaps *caps, uint32 set, uint32 f)
{
   caps->sets[set].words[f / 64] &= ~(1ull << (f % 64));
}

// Adds every listed format to every listed set.
void
AddAll(SVGA3dFormatCaps *caps, Formats sets, Formats formats)
{
   for (uint32 s : sets) {
      for (uint32 f : formats) {
         Add(caps, s, f);
      }
   }
}

// An empty list gives false.
bool
In(uint32 f, Formats list)
{
   for (uint32 g : list) {
      if (g == f) {
         return true;
      }
   }
   return false;
}

// Reads the copy of the record held inside caps, so SVGA3dFormatCaps_Build must store that copy
// before its first call here.
uint32
Cap(const SVGA3dFormatCaps *caps, uint32 index)
{
   return SVGA3dCaps_GetValue(&caps->deviceCaps, index);
}

/* Integer formats that are not normalised, depth or stencil. */
bool
PureInteger(uint32 f)
{
   uint32 fl = Flags(f);
   return (fl & (SVGA3D_BLOCK_UINT | SVGA3D_BLOCK_SINT)) != 0 &&
          (fl & (SVGA3D_BLOCK_NORM | SVGA3D_BLOCK_DEPTH | SVGA3D_BLOCK_STENCIL)) == 0;
}

/*
 * The conversion rules. A destination rule names the sources it refuses;
 * a source rule names the destinations it allows.
 */
constexpr Formats W = {
   SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3D_R5G6B5, SVGA3D_X1R5G5B5,
   SVGA3D_A1R5G5B5, SVGA3D_LUMINANCE8, SVGA3D_ARGB_S10E5, SVGA3D_ARGB_S23E8,
   SVGA3D_A2R10G10B10, SVGA3D_A16B16G16R16, SVGA3D_R8G8B8A8_UNORM,
   SVGA3D_R8G8B8A8_UNORM_SRGB, SVGA3D_R8G8_UNORM, SVGA3D_R8_UNORM,
   SVGA3D_B8G8R8A8_UNORM_SRGB, SVGA3D_B8G8R8X8_UNORM_SRGB,
   SVGA3D_R32G32B32A32_FLOAT, SVGA3D_R16G16B16A16_FLOAT,
   SVGA3D_R16G16B16A16_UNORM, SVGA3D_R10G10B10A2_UNORM, SVGA3D_B5G6R5_UNORM,
   SVGA3D_B5G5R5A1_UNORM, SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8X8_UNORM,
};

// Only takes just the named formats, so an empty list takes nothing. AllBut takes everything
// except the named ones, and AllButW also leaves out the members of W.
enum class Mode { Only, AllBut, AllButW };

// An initializer_list doesn't own its elements. The rule tables are at namespace scope, so the
// arrays behind their lists last as long as the program; a Rule built from temporary lists must
// not outlive them.
struct Rule {
   Formats subjects;   /* the formats the rule is about */
   Mode mode;
   Formats formats;    /* the others the rule names */
};

/* Destination rules: Only = the only sources taken; AllBut = sources refused. */
const Rule destinationRules[] = {
   { { SVGA3D_ALPHA8, SVGA3D_A8_UNORM }, Mode::Only, { SVGA3D_ALPHA8, SVGA3D_A8_UNORM } },
   { { SVGA3D_LUMINANCE8_ALPHA8, SVGA3D_NV12, SVGA3D_YV12,
       SVGA3D_R10G10B10_XR_BIAS_A2_UNORM }, Mode::Only, {} },
   { { SVGA3D_UYVY, SVGA3D_YUY2 }, Mode::AllBut,
     { SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3D_R5G6B5, SVGA3D_X1R5G5B5,
       SVGA3D_A1R5G5B5, SVGA3D_A4R4G4B4, SVGA3D_LUMINANCE8, SVGA3D_LUMINANCE16,
       SVGA3D_LUMINANCE8_ALPHA8, SVGA3D_ARGB_S10E5, SVGA3D_ARGB_S23E8,
       SVGA3D_A2R10G10B10, SVGA3D_ALPHA8, SVGA3D_A16B16G16R16 } },
   { { SVGA3D_A1R5G5B5, SVGA3D_B5G5R5A1_UNORM }, Mode::AllBut,
     { SVGA3D_ARGB_S10E5, SVGA3D_ARGB_S23E8, SVGA3D_A16B16G16R16,
       SVGA3D_R16G16B16A16_SNORM, SVGA3D_R8G8B8A8_UNORM,
       SVGA3D_R32G32B32A32_FLOAT, SVGA3D_R16G16B16A16_FLOAT,
       SVGA3D_R16G16B16A16_UNORM } },
   { { SVGA3D_R16G16B16A16_SNORM, SVGA3D_R16_SNORM, SVGA3D_R8_SNORM,
       SVGA3D_R8G8B8A8_SNORM, SVGA3D_R16G16_SNORM, SVGA3D_R8G8_SNORM }, Mode::AllBut,
     { SVGA3D_ARGB_S10E5, SVGA3D_ARGB_S23E8, SVGA3D_R_S10E5, SVGA3D_R_S23E8,
       SVGA3D_RG_S10E5, SVGA3D_RG_S23E8, SVGA3D_UYVY, SVGA3D_YUY2, SVGA3D_NV12,
       SVGA3D_R32G32B32_FLOAT, SVGA3D_R11G11B10_FLOAT, SVGA3D_R8G8_UNORM,
       SVGA3D_R16_UNORM, SVGA3D_R16_SNORM, SVGA3D_R8_SNORM, SVGA3D_YV12,
       SVGA3D_R32G32B32A32_FLOAT, SVGA3D_R16G16B16A16_FLOAT, SVGA3D_R32G32_FLOAT,
       SVGA3D_R16G16_FLOAT, SVGA3D_R16G16_UNORM, SVGA3D_R16G16_SNORM,
       SVGA3D_R32_FLOAT, SVGA3D_R8G8_SNORM, SVGA3D_R16_FLOAT } },
   { { SVGA3D_A4R4G4B4, SVGA3D_B4G4R4A4_UNORM }, Mode::AllBut,
     { SVGA3D_R8G8_UNORM, SVGA3D_R16_UNORM, SVGA3D_R16_SNORM, SVGA3D_R8_SNORM,
       SVGA3D_R32G32_FLOAT, SVGA3D_R16G16_FLOAT, SVGA3D_R16G16_UNORM,
       SVGA3D_R16G16_SNORM, SVGA3D_R32_FLOAT, SVGA3D_R8G8_SNORM } },
};

/* Source rules: Only = the only destinations; AllBut(W) = all but those named (and W). */
const Rule sourceRules[] = {
   { { SVGA3D_BUMPU8V8, SVGA3D_V16U16 }, Mode::AllBut,
     { SVGA3D_BUMPX8L8V8U8, SVGA3D_Q8W8V8U8, SVGA3D_CxV8U8, SVGA3D_A2W10V10U10 } },
   { { SVGA3D_BUMPX8L8V8U8 }, Mode::AllBut,
     { SVGA3D_BUMPU8V8, SVGA3D_Q8W8V8U8, SVGA3D_CxV8U8, SVGA3D_A2W10V10U10,
       SVGA3D_V16U16 } },
   { { SVGA3D_Q8W8V8U8 }, Mode::AllBut,
     { SVGA3D_BUMPX8L8V8U8, SVGA3D_CxV8U8, SVGA3D_A2W10V10U10 } },
   { { SVGA3D_CxV8U8 }, Mode::AllBut,
     { SVGA3D_BUMPX8L8V8U8, SVGA3D_Q8W8V8U8, SVGA3D_A2W10V10U10 } },
   { { SVGA3D_A2W10V10U10 }, Mode::AllBut,
     { SVGA3D_BUMPU8V8, SVGA3D_BUMPX8L8V8U8, SVGA3D_Q8W8V8U8, SVGA3D_CxV8U8,
       SVGA3D_V16U16 } },
   { { SVGA3D_ARGB_S23E8, SVGA3D_R32G32B32_FLOAT }, Mode::AllBut,
     { SVGA3D_ARGB_S10E5, SVGA3D_R_S10E5, SVGA3D_RG_S10E5,
       SVGA3D_R16G16B16A16_FLOAT, SVGA3D_R16G16_FLOAT, SVGA3D_R16_FLOAT } },
   { { SVGA3D_R32G32B32A32_FLOAT }, Mode::AllBut,
     { SVGA3D_A1R5G5B5, SVGA3D_ARGB_S10E5, SVGA3D_R_S10E5, SVGA3D_RG_S10E5,
       SVGA3D_R16G16B16A16_FLOAT, SVGA3D_R16G16_FLOAT, SVGA3D_R16_FLOAT } },
   { { SVGA3D_R_S10E5 }, Mode::Only,
     { SVGA3D_LUMINANCE16, SVGA3D_R_S23E8, SVGA3D_R16_UNORM, SVGA3D_R32_FLOAT,
       SVGA3D_R16_FLOAT } },
   { { SVGA3D_R_S23E8 }, Mode::Only,
     { SVGA3D_LUMINANCE16, SVGA3D_R16_UNORM, SVGA3D_R32_FLOAT } },
   { { SVGA3D_RG_S10E5 }, Mode::Only, { SVGA3D_LUMINANCE16 } },
   { { SVGA3D_RG_S23E8 }, Mode::Only,
     { SVGA3D_LUMINANCE16, SVGA3D_R_S23E8, SVGA3D_G16R16, SVGA3D_R16_UNORM,
       SVGA3D_R32G32_FLOAT, SVGA3D_R16G16_UNORM, SVGA3D_R32_FLOAT } },
   { { SVGA3D_G16R16 }, Mode::Only,
     { SVGA3D_LUMINANCE8, SVGA3D_LUMINANCE16, SVGA3D_R_S10E5, SVGA3D_R_S23E8,
       SVGA3D_RG_S10E5, SVGA3D_RG_S23E8, SVGA3D_R16_UNORM, SVGA3D_R16_SNORM,
       SVGA3D_R32G32_FLOAT, SVGA3D_R16G16_FLOAT, SVGA3D_R16G16_UNORM,
       SVGA3D_R32_FLOAT, SVGA3D_R16_FLOAT } },
   { { SVGA3D_R8_UNORM }, Mode::Only,
     { SVGA3D_LUMINANCE8, SVGA3D_LUMINANCE16, SVGA3D_R_S10E5, SVGA3D_R_S23E8,
       SVGA3D_R16_UNORM, SVGA3D_R32_FLOAT, SVGA3D_R16_FLOAT } },
   { { SVGA3D_R16_FLOAT }, Mode::Only,
     { SVGA3D_R_S10E5, SVGA3D_R_S23E8, SVGA3D_R16_UNORM, SVGA3D_R32_FLOAT,
       SVGA3D_R16_FLOAT } },
   { { SVGA3D_R8G8B8A8_UNORM_SRGB, SVGA3D_B8G8R8A8_UNORM_SRGB,
       SVGA3D_B8G8R8X8_UNORM_SRGB }, Mode::Only,
     { SVGA3D_R8G8B8A8_UNORM_SRGB, SVGA3D_B8G8R8A8_UNORM_SRGB,
       SVGA3D_B8G8R8X8_UNORM_SRGB } },
   { { SVGA3D_R10G10B10_XR_BIAS_A2_UNORM }, Mode::Only, { SVGA3D_R10G10B10A2_UNORM } },
   { { SVGA3D_R32_FLOAT_X8X24, SVGA3D_R24_UNORM_X8 }, Mode::Only, {} },
   { { SVGA3D_R8G8_UNORM, SVGA3D_R16G16_FLOAT, SVGA3D_R16G16_UNORM,
       SVGA3D_R16G16_SNORM }, Mode::AllButW, {} },
   { { SVGA3D_R16_UNORM, SVGA3D_R16_SNORM, SVGA3D_R8_SNORM }, Mode::AllButW,
     { SVGA3D_RG_S10E5, SVGA3D_RG_S23E8, SVGA3D_G16R16, SVGA3D_R32G32_FLOAT,
       SVGA3D_R16G16_FLOAT, SVGA3D_R16G16_UNORM } },
   { { SVGA3D_R32G32_FLOAT }, Mode::AllButW,
     { SVGA3D_R_S10E5, SVGA3D_RG_S10E5, SVGA3D_R16G16_FLOAT, SVGA3D_R16_FLOAT } },
   { { SVGA3D_R32_FLOAT }, Mode::AllButW,
     { SVGA3D_R_S10E5, SVGA3D_RG_S10E5, SVGA3D_RG_S23E8, SVGA3D_G16R16,
       SVGA3D_R16_SNORM, SVGA3D_R32G32_FLOAT, SVGA3D_R16G16_FLOAT,
       SVGA3D_R16G16_UNORM, SVGA3D_R16_FLOAT } },
   { { SVGA3D_UYVY, SVGA3D_YUY2, SVGA3D_NV12, SVGA3D_YV12 }, Mode::AllBut,
     { SVGA3D_ARGB_S10E5, SVGA3D_ARGB_S23E8, SVGA3D_R_S10E5, SVGA3D_R_S23E8,
       SVGA3D_RG_S10E5, SVGA3D_RG_S23E8, SVGA3D_UYVY, SVGA3D_YUY2,
       SVGA3D_R8G8B8A8_UNORM_SRGB, SVGA3D_R8_UNORM, SVGA3D_B8G8R8A8_UNORM_SRGB,
       SVGA3D_B8G8R8X8_UNORM_SRGB, SVGA3D_R32G32B32A32_FLOAT,
       SVGA3D_R16G16B16A16_FLOAT, SVGA3D_R32G32_FLOAT, SVGA3D_R16G16_FLOAT,
       SVGA3D_R32_FLOAT, SVGA3D_R16_FLOAT } },
};

/* R8G8_SNORM: all but the members of W other than LUMINANCE8, R8G8_UNORM and R8_UNORM. */
FormatBits
R8G8SnormAllowed()
{
   // Built by hand because no Mode can exempt members of W. Three of the 24 members are spared, so
   // 21 destinations are cleared and everything else stays allowed.
   FormatBits bits;
   bits.set();
   for (uint32 f : W) {
      if (f != SVGA3D_LUMINANCE8 && f != SVGA3D_R8G8_UNORM && f != SVGA3D_R8_UNORM) {
         bits.reset(f);
      }
   }
   return bits;
}

/* The formats a rule takes: for Only the list, else everything but it. */
FormatBits
RuleBits(const Rule &rule)
{
   // Starts out empty, which is already the right answer for an Only rule with no formats.
   FormatBits bits;
   if (rule.mode == Mode::Only) {
      for (uint32 f : rule.formats) {
         bits.set(f);
      }
      return bits;
   }
   // Sets every format, including ones the device lacks. SVGA3dFormatCaps_CanConvert has ruled
   // those out before it reads the result.
   bits.set();
   for (uint32 f : rule.formats) {
      bits.reset(f);
   }
   if (rule.mode == Mode::AllButW) {
      for (uint32 f : W) {
         bits.reset(f);
      }
   }
   return bits;
}

// The rules unfolded into arrays indexed by format number, so that a conversion test takes two
// lookups. The has flags are needed because an empty bit set is ambiguous: NV12 as a destination
// has a rule that takes nothing, while X8R8G8B8 has no destination rule at all.
struct ConversionTables {
   std::array<bool, SVGA3D_FORMAT_COUNT> hasDstRule{};
   std::array<FormatBits, SVGA3D_FORMAT_COUNT> dstTakes{};  /* sources taken */
   std::array<bool, SVGA3D_FORMAT_COUNT> hasSrcRule{};
   std::array<FormatBits, SVGA3D_FORMAT_COUNT> srcTakes{};  /* destinations */

   ConversionTables()
   {
      for (const Rule &rule : destinationRules) {
         for (uint32 d : rule.subjects) {
            // A format named as a subject by two rules of the same table would keep only the later
            // one, as the bits are assigned and not merged. Each subject therefore belongs in one
            // rule per table.
            hasDstRule[d] = true;
            dstTakes[d] = RuleBits(rule);
         }
      }
      for (const Rule &rule : sourceRules) {
         for (uint32 s : rule.subjects) {
            hasSrcRule[s] = true;
            srcTakes[s] = RuleBits(rule);
         }
      }
      // This source has no row in sourceRules, so it is filled in separately.
      hasSrcRule[SVGA3D_R8G8_SNORM] = true;
      srcTakes[SVGA3D_R8G8_SNORM] = R8G8SnormAllowed();
   }
};

// The tables are built on the first call and shared, read only, afterwards. C++ initialises a
// local static once even if several threads arrive together.
const ConversionTables &
Conversions()
{
   static const ConversionTables tables;
   return tables;
}

/* Formats a typed UA view may have with shader model 5. */
bool
TypedUavCandidate(uint32 f)
{
   // These are format numbers with both ends included, so the test depends on the numbering of the
   // format list. Whether the device supports the format is left to the caller.
   return f == SVGA3D_BUFFER || (f >= 46 && f <= 48) || (f >= 53 && f <= 59) ||
          (f >= 64 && f <= 68) || (f >= 70 && f <= 75) || f == 77 || f == 78 ||
          (f >= 83 && f <= 96) || f == 114 || f == 116 ||
          (f >= 122 && f <= 133) || f == 135;
}

}  // namespace


// Checks the set number because Has doesn't; an unknown set or format gives FALSE.
Bool
SVGA3dFormatCaps_InSet(const SVGA3dFormatCaps *caps, uint32 set, uint32 format)
{
   return set < SVGA3D_FCAPS_SET_COUNT && Has(caps, set, format);
}


// Returns the DX capability bits of a format, with 0 meaning no DX support. SVGA3dFormatCaps_Build
// calls it while filling the sets, so it may rely only on the has flags and the stored device
// record, both of which are ready by then.
uint32
SVGA3dFormatCaps_DxSupport(const SVGA3dFormatCaps *caps, uint32 format)
{
   if (!caps->hasDx || format == SVGA3D_AYUV) {
      return 0;
   }
   if (format == SVGA3D_R11G11B10_TYPELESS) {
      // Not read from the device record. The value is 0x200 + 0x80 + 0x40 + 0x20 + 0x1:
      // multisample, volume, array, mips and supported, without render target or vertex buffer.
      return caps->hasGl43 ? 0x2E1 : 0;
   }
   if (format == SVGA3D_B4G4R4A4_UNORM) {
      // Compared with the value above, this one includes the render target bit 0x4. It has neither
      // the depth bit 0x8 nor the vertex buffer bit 0x100.
      return caps->hasB4G4R4A4 ? 0x2F7 : 0;
   }
   uint32 index = SVGA3dCaps_FormatToDXCap(format);
   // All ones is the mapping's answer for a format without a DX capability, and must be caught
   // before it is used as an index.
   return index == 0xFFFFFFFFu ? 0 : Cap(caps, index);
}


// Shader model 5 and GL 4.3 are looked up in the deviceCaps argument, while format support comes
// from the sets in caps, so the two should describe the same device.
Bool
SVGA3dFormatCaps_TypedUavFormat(const SVGA3dFormatCaps *caps,
                                const SVGA3dDeviceCaps *deviceCaps,
                                uint32 format)
{
   if (SVGA3dCaps_GetValue(deviceCaps, SVGA3D_DEVCAP_SM5) != 0 &&
       TypedUavCandidate(format) && Has(caps, SVGA3D_FCAPS_SUPPORTED, format)) {
      return TRUE;
   }
   // The one format accepted through GL 4.3 instead of the candidate list.
   return format == SVGA3D_R11G11B10_TYPELESS &&
          Has(caps, SVGA3D_FCAPS_SUPPORTED, format) &&
          SVGA3dCaps_GetValue(deviceCaps, SVGA3D_DEVCAP_GL43) != 0;
}


// Decides whether a surface of one format may have a view of another. The early tests refuse by
// bind flag, support and depth; then buffers, unordered access, NV12 and YUY2 get rules of their
// own; what remains is judged by layout and block flags. The order matters, since several special
// cases return TRUE before a later test that could refuse them.
Bool
SVGA3dFormatCaps_CanView(const SVGA3dFormatCaps *caps, uint32 surfaceFormat,
                         uint32 viewFormat, SVGA3dSurfaceAllFlags surfaceFlags,
                         uint32 viewKind)
{
   const bool rt = viewKind == SVGA3D_FCAPS_VIEW_RENDER_TARGET;
   const bool ds = viewKind == SVGA3D_FCAPS_VIEW_DEPTH_STENCIL;
   const bool sr = viewKind == SVGA3D_FCAPS_VIEW_SHADER_RESOURCE;
   // Any kind other than the three named ones is handled as an unordered access view.
   const bool ua = !rt && !ds && !sr;

   const SVGA3dSurfaceAllFlags bind = rt ? SVGA3D_SURFACE_BIND_RENDER_TARGET
                                    : ds ? SVGA3D_SURFACE_BIND_DEPTH_STENCIL
                                    : sr ? SVGA3D_SURFACE_BIND_SHADER_RESOURCE
                                         : SVGA3D_SURFACE_BIND_UAVIEW;
   // The surface must carry the bind flag that belongs to this kind of view.
   if ((surfaceFlags & bind) == 0) {
      return FALSE;
   }
   // The range checks must come before the Flags calls below.
   if (!Valid(surfaceFormat) || !Valid(viewFormat) ||
       !Has(caps, SVGA3D_FCAPS_SUPPORTED, surfaceFormat) ||
       !Has(caps, SVGA3D_FCAPS_SUPPORTED, viewFormat)) {
      return FALSE;
   }
   const uint32 sf = Flags(surfaceFormat), vf = Flags(viewFormat);
   // A depth-stencil view needs a depth format, and every other kind must not have one.
   if (ds != ((vf & SVGA3D_BLOCK_DEPTH) != 0)) {
      return FALSE;
   }

   if (viewFormat == SVGA3D_BUFFER) {
      if (surfaceFormat != SVGA3D_BUFFER) {
         return FALSE;
      }
      // With shader model 5, shader resource and unordered access views of a buffer depend on the
      // structured flag alone. Other cases depend on whether the device takes buffers as vertex
      // buffers.
      if (caps->hasSm5 && (sr || ua)) {
         return (surfaceFlags & SVGA3D_SURFACE_BUFFER_STRUCTURED) != 0;
      }
      return Has(caps, SVGA3D_FCAPS_VERTEX_BUFFER, SVGA3D_BUFFER);
   }
   // The first comparison refuses a whole run of low format numbers. The last term refuses a typed
   // view of a buffer: viewFormat is not SVGA3D_BUFFER any more at this point.
   if (viewFormat <= SVGA3D_FORMAT_DEAD2 ||
       In(viewFormat, { SVGA3D_P8, SVGA3D_ATI1, SVGA3D_ATI2, SVGA3D_Z_DF16,
                        SVGA3D_Z_DF24, SVGA3D_Z_D24S8_INT, SVGA3D_YV12,
                        SVGA3D_AYUV }) ||
       (vf & SVGA3D_BLOCK_TYPELESS) != 0 || surfaceFormat == SVGA3D_BUFFER) {
      return FALSE;
   }

   if (caps->hasSm5 && ua) {
      const uint32 refused = SVGA3D_BLOCK_BUMP | SVGA3D_BLOCK_YUV |
                             SVGA3D_BLOCK_SHARED_EXP | SVGA3D_BLOCK_SRGB |
                             SVGA3D_BLOCK_TYPELESS | SVGA3D_BLOCK_COMPRESSED;
      if ((vf & SVGA3D_BLOCK_COLOR) == 0 || (vf & refused) != 0) {
         return FALSE;
      }
      // A typed surface can be viewed only in its own format here; a typeless one may still take
      // another.
      if ((sf & SVGA3D_BLOCK_TYPELESS) == 0 && surfaceFormat != viewFormat) {
         return FALSE;
      }
      if ((viewFormat >= 139 && viewFormat <= 142) ||
          In(viewFormat, { SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, SVGA3D_B4G4R4A4_UNORM,
                           SVGA3D_R32G32B32_FLOAT, SVGA3D_R32G32B32_UINT,
                           SVGA3D_R32G32B32_SINT, SVGA3D_R32_FLOAT_X8X24,
                           SVGA3D_X32_G8X24_UINT, SVGA3D_R24_UNORM_X8,
                           SVGA3D_X24_G8_UINT })) {
         return FALSE;
      }
      // A single 32-bit channel may be laid over these typeless surfaces. This has to be accepted
      // here because the layout test below can compare channels, and theirs are divided
      // differently.
      if (In(viewFormat, { SVGA3D_R32_UINT, SVGA3D_R32_SINT, SVGA3D_R32_FLOAT }) &&
          In(surfaceFormat, { SVGA3D_R10G10B10A2_TYPELESS, SVGA3D_R8G8B8A8_TYPELESS,
                              SVGA3D_R16G16_TYPELESS, SVGA3D_B8G8R8A8_TYPELESS,
                              SVGA3D_B8G8R8X8_TYPELESS })) {
         return TRUE;
      }
   }

   // NV12 keeps luma in one plane and interleaved chroma in another, so a view covers one plane:
   // R8 formats fit luma and R8G8 formats fit chroma. The general layout test is bypassed.
   if (surfaceFormat == SVGA3D_NV12) {
      return In(viewFormat, { SVGA3D_R8_UNORM, SVGA3D_R8_UINT, SVGA3D_R8G8_UNORM,
                              SVGA3D_R8G8_UINT });
   }
   // Without the capability, or for another kind of view, YUY2 goes on to the general tests.
   if (surfaceFormat == SVGA3D_YUY2 && caps->hasB4G4R4A4 && sr) {
      return In(viewFormat, { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UINT,
                              SVGA3D_R8G8_B8G8_UNORM });
   }

   const SVGA3dFormatDesc *sd = SVGA3dSurface_GetDesc(surfaceFormat);
   const SVGA3dFormatDesc *vd = SVGA3dSurface_GetDesc(viewFormat);
   // With GL 4.3 equal block dimensions and sizes are enough; without it the channels must match
   // too.
   if (!(caps->hasGl43 ? SVGA3dSurface_SameBlockLayout(sd, vd)
                       : SVGA3dSurface_SameLayout(sd, vd))) {
      return FALSE;
   }
   // The flags in which a surface and its view may differ freely, so an sRGB view of a matching
   // plain format passes the comparison below.
   const uint32 loose = SVGA3D_BLOCK_COLOR | SVGA3D_BLOCK_SRGB | SVGA3D_BLOCK_BUMP;
   if ((sf & ~loose) == (vf & ~loose)) {
      return TRUE;
   }
   // When other flags differ, only a typeless surface can be viewed, and the compressed family
   // must still agree.
   return (sf & SVGA3D_BLOCK_TYPELESS) != 0 &&
          (sf & SVGA3D_BLOCK_BC_FAMILY) == (vf & SVGA3D_BLOCK_BC_FAMILY) &&
          (vf & (SVGA3D_BLOCK_YUV | SVGA3D_BLOCK_MIXED | SVGA3D_BLOCK_CX)) == 0;
}


// Fills caps from the device record and the option words. Later steps read what earlier ones
// wrote: the has flags need the stored record, the depth-stencil set needs the supported set, the
// removals must follow the additions, and the view sets come last because they are derived from
// finished sets.
void
SVGA3dFormatCaps_Build(SVGA3dFormatCaps *caps, const SVGA3dDeviceCaps *deviceCaps,
                       uint32 option1, uint32 option2, uint32 option3)
{
   // Leaves every set empty, which the early return below relies on. As this happens before the
   // copy, deviceCaps must not point into caps.
   memset(caps, 0, sizeof *caps);
   caps->deviceCaps = *deviceCaps;
   caps->option1 = option1;
   caps->option2 = option2;
   caps->option3 = option3;

   // Each level needs both its option bit and the device's capability, and builds on the level
   // before: 3D, DX, SM4.1, SM5, GL 4.3. Without 3D, all the others in that chain are off as well.
   caps->has3d = (option1 & SVGA3D_FCAPS_OPT1_3D) != 0 && Cap(caps, SVGA3D_DEVCAP_3D) != 0;
   caps->hasScreen = (option1 & SVGA3D_FCAPS_OPT1_SCREEN) != 0;
   caps->hasScreenBgra = (option1 & SVGA3D_FCAPS_OPT1_SCREEN_BGRA) != 0;
   caps->hasDx = caps->has3d && caps->hasScreen && caps->hasScreenBgra &&
                 Cap(caps, SVGA3D_DEVCAP_DXCONTEXT) != 0;
   caps->hasSm41 = caps->hasDx && (option2 & SVGA3D_FCAPS_OPT2_SM41) != 0 &&
                   Cap(caps, SVGA3D_DEVCAP_SM41) != 0;
   caps->hasSm5 = caps->hasSm41 && (option2 & SVGA3D_FCAPS_OPT2_SM5) != 0 &&
                  Cap(caps, SVGA3D_DEVCAP_SM5) != 0;
   // Depends on DX and the option bit, not on a shader model or a device capability.
   caps->hasB4G4R4A4 = caps->hasDx && (option3 & SVGA3D_FCAPS_OPT3_B4G4R4A4) != 0;
   caps->hasGl43 = caps->hasSm5 && Cap(caps, SVGA3D_DEVCAP_GL43) != 0;

   const uint32 S0 = SVGA3D_FCAPS_SUPPORTED, S1 = SVGA3D_FCAPS_TEXTURE,
                S2 = SVGA3D_FCAPS_SCREEN, S3 = SVGA3D_FCAPS_ARRAY,
                S4 = SVGA3D_FCAPS_VOLUME, S5 = SVGA3D_FCAPS_AUTOGEN,
                S6 = SVGA3D_FCAPS_OFFSCREEN_PLAIN, S7 = SVGA3D_FCAPS_VERTEX_BUFFER,
                S8 = SVGA3D_FCAPS_RENDER_TARGET, S9 = SVGA3D_FCAPS_DEPTH_STENCIL,
                S10 = SVGA3D_FCAPS_RT_VIEW, S11 = SVGA3D_FCAPS_DS_VIEW,
                S12 = SVGA3D_FCAPS_MULTISAMPLE, S13 = SVGA3D_FCAPS_CUBE;

   // The screen formats need no 3D support, so they are added before the return below.
   if (caps->hasScreen) {
      AddAll(caps, { S0, S2 }, { SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3D_R5G6B5,
                                 SVGA3D_X1R5G5B5, SVGA3D_A1R5G5B5, SVGA3D_P8 });
   }
   if (caps->hasScreenBgra) {
      AddAll(caps, { S0, S2 }, { SVGA3D_R8G8B8A8_UNORM, SVGA3D_B8G8R8A8_UNORM,
                                 SVGA3D_B8G8R8X8_UNORM });
   }
   // Without 3D only the supported and screen sets can have members; the texture, target and view
   // sets stay empty.
   if (!caps->has3d) {
      return;
   }

   for (uint32 f = SVGA3D_FORMAT_MIN; f <= SVGA3D_FORMAT_MAX; f++) {
      int32 index = SVGA3dCaps_FormatToLegacyCap(f);
      // A negative index means that the format has no legacy capability.
      if (index < 0) {
         continue;
      }
      uint32 v = Cap(caps, (uint32)index);
      // A value of 0x40000 is a restriction alone and adds nothing, while 0x40001 makes the format
      // both supported and a texture.
      if ((v & ~LEGACY_RESTRICTIONS) != 0) {
         Add(caps, S0, f);
      }
      if (v & LEGACY_TEXTURE) {
         Add(caps, S1, f);
      }
      // The legacy record has no separate array bit here, so cube support also stands for array
      // support.
      if (v & LEGACY_CUBETEXTURE) {
         Add(caps, S3, f);
         Add(caps, S13, f);
      }
      if (v & LEGACY_VOLUMETEXTURE) {
         Add(caps, S4, f);
      }
      if (v & LEGACY_RENDERTARGETS) {
         Add(caps, S8, f);
      }
      if (v & LEGACY_OFFSCREENPLAIN) {
         Add(caps, S6, f);
      }
   }

   // One device capability switches on the whole list; the formats are not asked about one by one.
   if (Cap(caps, SVGA3D_DEVCAP_AUTOGENMIPMAPS) != 0) {
      AddAll(caps, { S5 }, { SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3D_R5G6B5,
                             SVGA3D_X1R5G5B5, SVGA3D_ARGB_S10E5, SVGA3D_ARGB_S23E8,
                             SVGA3D_A2R10G10B10, SVGA3D_R_S10E5, SVGA3D_R_S23E8,
                             SVGA3D_RG_S10E5, SVGA3D_RG_S23E8, SVGA3D_G16R16,
                             SVGA3D_A16B16G16R16 });
   }
   // Added for any device with 3D, without looking at a format capability.
   AddAll(caps, { S0 }, { SVGA3D_Z_D32, SVGA3D_Z_D15S1, SVGA3D_LUMINANCE4_ALPHA4,
                          SVGA3D_BUMPL6V5U5, SVGA3D_V8U8, SVGA3D_X8L8V8U8,
                          SVGA3D_BUFFER });
   AddAll(caps, { S1, S3, S4, S13 }, { SVGA3D_LUMINANCE4_ALPHA4, SVGA3D_BUMPL6V5U5,
                                       SVGA3D_V8U8, SVGA3D_X8L8V8U8 });

   // Has to run after the additions to the supported set above. Depth formats that only the DX
   // pass below finds supported are not seen here; they need the DX depth bit to enter this set.
   for (uint32 f = SVGA3D_FORMAT_MIN; f <= SVGA3D_FORMAT_MAX; f++) {
      if (Has(caps, S0, f) && (Flags(f) & SVGA3D_BLOCK_DEPTH) != 0) {
         Add(caps, S9, f);
      }
   }

   // Only adds to what the legacy pass found, so a format missing from DX keeps its legacy uses.
   for (uint32 f = SVGA3D_FORMAT_MIN; f <= SVGA3D_FORMAT_MAX; f++) {
      uint32 d = SVGA3dFormatCaps_DxSupport(caps, f);
      // Without the supported bit the other bits are ignored.
      if ((d & DX_SUPPORTED) == 0) {
         continue;
      }
      Add(caps, S0, f);
      if (d & DX_MIPS) {
         Add(caps, S1, f);
      }
      if (d & DX_ARRAY) {
         Add(caps, S3, f);
         Add(caps, S13, f);
      }
      if (d & DX_VOLUME) {
         Add(caps, S4, f);
      }
      // A DX render target is also taken to support generated mipmaps.
      if (d & DX_RENDERTARGET) {
         Add(caps, S5, f);
         Add(caps, S8, f);
      }
      if (d & DX_DEPTH_RENDERTARGET) {
         Add(caps, S9, f);
      }
      if (d & DX_VERTEX_BUFFER) {
         Add(caps, S7, f);
      }
      if (d & DX_MULTISAMPLE) {
         Add(caps, S12, f);
      }
   }

   // Has to come after both passes, since either of them can put a format in the array set.
   for (uint32 f : { SVGA3D_YUY2, SVGA3D_NV12, SVGA3D_P8,
                     SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, SVGA3D_AYUV }) {
      Remove(caps, S3, f);
   }
   // The DX pass adds every render target to the generated-mipmap set, so these signed formats are
   // taken out afterwards.
   for (uint32 f : { SVGA3D_R16G16B16A16_SNORM, SVGA3D_R16_SNORM, SVGA3D_R8_SNORM,
                     SVGA3D_R8G8B8A8_SNORM, SVGA3D_R16G16_SNORM, SVGA3D_R8G8_SNORM }) {
      Remove(caps, S5, f);
   }

   /* The view sets: the sets themselves and, with DX, what views of them may be. */
   const struct {
      uint32 from, to;
      SVGA3dSurfaceAllFlags bind;
      uint32 kind;
   } views[] = {
      { S8, S10, SVGA3D_SURFACE_BIND_RENDER_TARGET, SVGA3D_FCAPS_VIEW_RENDER_TARGET },
      { S9, S11, SVGA3D_SURFACE_BIND_DEPTH_STENCIL, SVGA3D_FCAPS_VIEW_DEPTH_STENCIL },
   };
   for (const auto &v : views) {
      // The view set begins as a copy, so a format usable as a target is always viewable as one.
      // Without DX nothing more is added.
      caps->sets[v.to] = caps->sets[v.from];
      if (!caps->hasDx) {
         continue;
      }
      for (uint32 view = SVGA3D_FORMAT_MIN; view <= SVGA3D_FORMAT_MAX; view++) {
         // Looks for one surface format that permits this view and stops as soon as one is found.
         // Views already in the copied set skip the search.
         for (uint32 g = SVGA3D_FORMAT_MIN; g <= SVGA3D_FORMAT_MAX && !Has(caps, v.to, view);
              g++) {
            // The set searched is never changed here, so a view just added can't serve as a
            // surface format for the next one. Passing v.bind as the surface flags satisfies the
            // bind test in SVGA3dFormatCaps_CanView.
            if (Has(caps, v.from, g) &&
                SVGA3dFormatCaps_CanView(caps, g, view, v.bind, v.kind)) {
               Add(caps, v.to, view);
            }
         }
      }
   }
}


// Says whether a stretching copy between two formats is possible. Exceptions that accept come
// first, then the refusals by format, and finally the device must offer a suitable use of the
// formats.
Bool
SVGA3dFormatCaps_CanStretch(uint32 source, uint32 destination,
                            const SVGA3dFormatCaps *caps)
{
   if (!Valid(source) || !Valid(destination) ||
       !Has(caps, SVGA3D_FCAPS_SUPPORTED, source) ||
       !Has(caps, SVGA3D_FCAPS_SUPPORTED, destination)) {
      return FALSE;
   }
   // Any supported format stretches to itself, even a depth or compressed one that the tests below
   // would refuse.
   if (source == destination) {
      return TRUE;
   }
   if ((source == SVGA3D_BUFFER) != (destination == SVGA3D_BUFFER)) {
      return FALSE;
   }
   // These two are interchangeable in either direction, and must be accepted before the depth test
   // refuses Z_D16.
   if ((source == SVGA3D_Z_D16 && destination == SVGA3D_LUMINANCE16) ||
       (source == SVGA3D_LUMINANCE16 && destination == SVGA3D_Z_D16)) {
      return TRUE;
   }
   const uint32 sf = Flags(source), df = Flags(destination);
   const uint32 hard = SVGA3D_BLOCK_DEPTH | SVGA3D_BLOCK_COMPRESSED;
   // The two lists are not symmetric: R9G9B9E5_SHAREDEXP is refused only as a source and
   // R11G11B10_FLOAT only as a destination.
   if ((sf & hard) != 0 || (df & hard) != 0 ||
       In(source, { SVGA3D_P8, SVGA3D_R9G9B9E5_SHAREDEXP, SVGA3D_R8G8_B8G8_UNORM,
                    SVGA3D_G8R8_G8B8_UNORM, SVGA3D_B8G8R8A8_TYPELESS,
                    SVGA3D_B8G8R8X8_TYPELESS }) ||
       In(destination, { SVGA3D_P8, SVGA3D_R11G11B10_FLOAT }) ||
       PureInteger(source) || PureInteger(destination) ||
       (sf & SVGA3D_BLOCK_TYPELESS) != 0 || (df & SVGA3D_BLOCK_TYPELESS) != 0) {
      return FALSE;
   }
   // A target use is needed on the destination alone, whereas the offscreen and screen routes need
   // both formats in the set.
   if (Has(caps, SVGA3D_FCAPS_RENDER_TARGET, destination) ||
       Has(caps, SVGA3D_FCAPS_DEPTH_STENCIL, destination) ||
       (Has(caps, SVGA3D_FCAPS_OFFSCREEN_PLAIN, source) &&
        Has(caps, SVGA3D_FCAPS_OFFSCREEN_PLAIN, destination))) {
      return TRUE;
   }
   return Has(caps, SVGA3D_FCAPS_SCREEN, source) &&
          Has(caps, SVGA3D_FCAPS_SCREEN, destination);
}


// Narrows SVGA3dFormatCaps_CanStretch to the pairs whose values can also be converted. A
// destination rule can only refuse; after that the source rule, if there is one, has the final
// say.
Bool
SVGA3dFormatCaps_CanConvert(uint32 source, uint32 destination,
                            const SVGA3dFormatCaps *caps)
{
   // Goes first because it also proves that both formats are in range, as the table indexing below
   // requires.
   if (!SVGA3dFormatCaps_CanStretch(source, destination, caps) ||
       !SVGA3dSurface_CanConvertTyped(source, destination)) {
      return FALSE;
   }
   // Bit-compatible formats need no conversion, so the rules are skipped. Without this, NV12 to
   // NV12 would be refused by the destination rule that takes no source.
   if (SVGA3dSurface_IsBitCompatible(source, destination)) {
      return TRUE;
   }
   const ConversionTables &t = Conversions();
   // R8G8B8A8_UNORM to A1R5G5B5 ends here, since the destination rule names that source among
   // those it refuses.
   if (t.hasDstRule[destination] && !t.dstTakes[destination].test(source)) {
      return FALSE;
   }
   // R_S23E8 to LUMINANCE16 is allowed because the source rule lists it, while R_S23E8 to X8R8G8B8
   // is not.
   if (t.hasSrcRule[source]) {
      return t.srcTakes[source].test(destination);
   }
   // A pair that no rule refuses is convertible.
   return TRUE;
}
