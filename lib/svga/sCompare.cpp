/*
 * sCompare.cpp --
 *
 *    Image comparison for the screenshot and rendering tests: error
 *    measures, the difference picture and the pass/fail tests. Texels of
 *    the pass/fail tests within tolerance are read through SDraw, so any
 *    pixel format SDraw reads can be compared.
 */

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "log.h"
#include "sCompare.h"
#include "sDraw.h"
#include "vm_assert.h"

namespace {

/* The exact comparison's view of the formats. */

constexpr uint32 units2[] = {
   SVGA3D_R5G6B5, SVGA3D_A1R5G5B5, SVGA3D_A4R4G4B4, SVGA3D_Z_D16,
   SVGA3D_LUMINANCE16, SVGA3D_LUMINANCE8_ALPHA8, SVGA3D_CxV8U8,
   SVGA3D_R8G8_TYPELESS, SVGA3D_R8G8_UNORM, SVGA3D_R8G8_UINT, SVGA3D_R8G8_SINT,
   SVGA3D_R16_TYPELESS, SVGA3D_R16_UNORM, SVGA3D_R16_UINT, SVGA3D_R16_SNORM,
   SVGA3D_R16_SINT, SVGA3D_Z_DF16, SVGA3D_R8G8_SNORM, SVGA3D_R16_FLOAT,
   SVGA3D_D16_UNORM, SVGA3D_B5G6R5_UNORM, SVGA3D_B5G5R5A1_UNORM,
   SVGA3D_B4G4R4A4_UNORM,
};

// Formats compared as whole 4-byte words with every bit counting. One with unused bits belongs in
// partialMasks instead, and must not be in both.
constexpr uint32 units4[] = {
   SVGA3D_A8R8G8B8, SVGA3D_Z_D32, SVGA3D_Z_D24S8, SVGA3D_A2R10G10B10,
   SVGA3D_Q8W8V8U8, SVGA3D_R10G10B10A2_TYPELESS, SVGA3D_R10G10B10A2_UINT,
   SVGA3D_R11G11B10_FLOAT, SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_UNORM,
   SVGA3D_R8G8B8A8_UNORM_SRGB, SVGA3D_R8G8B8A8_UINT, SVGA3D_R8G8B8A8_SINT,
   SVGA3D_R16G16_TYPELESS, SVGA3D_R16G16_UINT, SVGA3D_R16G16_SINT,
   SVGA3D_R32_TYPELESS, SVGA3D_D32_FLOAT, SVGA3D_R32_UINT, SVGA3D_R32_SINT,
   SVGA3D_R24G8_TYPELESS, SVGA3D_B8G8R8A8_TYPELESS, SVGA3D_B8G8R8A8_UNORM_SRGB,
   SVGA3D_R10G10B10A2_UNORM, SVGA3D_R8G8B8A8_SNORM, SVGA3D_R16G16_FLOAT,
   SVGA3D_R16G16_UNORM, SVGA3D_R16G16_SNORM, SVGA3D_R32_FLOAT,
   SVGA3D_B8G8R8A8_UNORM, SVGA3D_R11G11B10_TYPELESS,
};

constexpr uint32 units8[] = {
   SVGA3D_R16G16B16A16_TYPELESS, SVGA3D_R16G16B16A16_UINT,
   SVGA3D_R16G16B16A16_SNORM, SVGA3D_R16G16B16A16_SINT, SVGA3D_R32G32_TYPELESS,
   SVGA3D_R32G32_UINT, SVGA3D_R32G32_SINT, SVGA3D_R32G8X24_TYPELESS,
   SVGA3D_D32_FLOAT_S8X24_UINT, SVGA3D_R16G16B16A16_FLOAT,
   SVGA3D_R16G16B16A16_UNORM, SVGA3D_R32G32_FLOAT,
};

/* Formats whose padding or unused bits are left out. */
constexpr SCompareFormatMask partialMasks[] = {
   { SVGA3D_X8R8G8B8, 4, 0xFFFFFF },
   { SVGA3D_X1R5G5B5, 2, 0x7FFF },
   { SVGA3D_BUMPX8L8V8U8, 4, 0xFFFFFF },
   { SVGA3D_X8L8V8U8, 4, 0xFFFFFF },
   { SVGA3D_Z_D24X8, 4, 0xFFFF00 },
   { SVGA3D_R32_FLOAT_X8X24, 8, 0xFFFFFFFF },
   { SVGA3D_X32_G8X24_UINT, 8, 0xFFFFFFFFFF },
   { SVGA3D_R24_UNORM_X8, 4, 0xFFFFFF },
   { SVGA3D_X24_G8_UINT, 4, 0xFF000000 },
   { SVGA3D_B8G8R8X8_TYPELESS, 4, 0xFFFFFF },
   { SVGA3D_B8G8R8X8_UNORM_SRGB, 4, 0xFFFFFF },
   { SVGA3D_Z_DF24, 4, 0xFFFFFF00 },
   { SVGA3D_B8G8R8X8_UNORM, 4, 0xFFFFFF },
};

using MaskTable = std::array<SCompareFormatMask, SVGA3D_FORMAT_COUNT>;

/*
 * Every format compares bytes unless a list above says otherwise; a
 * format named twice leaves a zero unit, which the check below refuses.
 */
constexpr MaskTable
BuildMaskTable()
{
   MaskTable table{};
   for (uint32 i = 0; i < SVGA3D_FORMAT_COUNT; i++) {
      table[i] = { i, 1, 0xFF };
   }
   // An entry can be set only while it still holds the default of unit 1 and mask 0xFF. A second
   // set finds another unit and stores unit 0, and further ones keep it at 0, so a duplicate
   // cannot be hidden by list order.
   auto set = [&table](uint32 format, uint32 unit, uint64 mask) {
      table[format] = table[format].unitBytes == 1 && table[format].mask == 0xFF
                         ? SCompareFormatMask{ format, unit, mask }
                         : SCompareFormatMask{ format, 0, 0 };
   };
   for (uint32 f : units2) {
      set(f, 2, 0xFFFF);
   }
   for (uint32 f : units4) {
      set(f, 4, 0xFFFFFFFF);
   }
   for (uint32 f : units8) {
      set(f, 8, ~0ull);
   }
   for (const SCompareFormatMask &m : partialMasks) {
      set(m.format, m.unitBytes, m.mask);
   }
   return table;
}

// Built at compile time, which is what lets the static_assert below inspect it; a format listed
// twice stops the build.
constexpr MaskTable maskTable = BuildMaskTable();

constexpr bool
EveryFormatOnce()
{
   for (const SCompareFormatMask &m : maskTable) {
      if (m.unitBytes == 0) {
         return false;
      }
   }
   return true;
}

static_assert(EveryFormatOnce(), "no format is in two lists");

/* Error measures. */

const uint8 *
RowOf(const SDrawImage *image, uint32 y)
{
   // Widening y before the multiplication keeps the offset of large images from wrapping at 32
   // bits.
   return image->data + (size_t)y * image->rowPitch;
}

uint32
LoadWord(const uint8 *p)
{
   uint32 w;
   // Copying instead of casting the pointer allows texels at unaligned addresses and respects the
   // aliasing rules.
   memcpy(&w, p, sizeof w);
   return w;
}

float
LoadFloat(const uint8 *p)
{
   float f;
   memcpy(&f, p, sizeof f);
   return f;
}

uint32
ByteDiff(uint32 a, uint32 b, uint32 shift)
{
   // The bytes are subtracted as signed values so that a smaller first byte does not wrap: 0x10
   // against 0x30 gives -32, returned as 32.
   int32 d = (int32)((a >> shift) & 0xFF) - (int32)((b >> shift) & 0xFF);
   return (uint32)(d < 0 ? -d : d);
}

/* 255 times the difference relative to the larger magnitude (at least 1). */
float
RelativeError(float a, float b)
{
   // The floor of 1 prevents a division by zero and leaves differences between small values
   // absolute. 0.5 against 0.25 gives 63.75, while 4 against 2 is scaled by 4 and gives 127.5.
   float scale = std::fmax(1.0f, std::fmax(std::fabs(a), std::fabs(b)));
   return 255.0f * (std::fabs(a - b) / scale);
}

/* How many floats a texel of the float formats holds; 0 for others. */
uint32
FloatChannels(uint32 format)
{
   return format == SVGA3D_R32G32B32_FLOAT ? 3 : format == SVGA3D_R32_FLOAT ? 1 : 0;
}

/* The composed difference pixel for an error e and a base colour c. */
uint32
ComposeDiff(uint32 e, const uint32 c[3])
{
   // e must not exceed 255, or 255 - e wraps. The heat colour runs from near white (254, 254, 254)
   // at e = 0 to red (240, 0, 29) at e = 255 and is mixed with the base colour at 204 to 51. A
   // black pixel without error therefore becomes 0xCACACA.
   uint32 rest = 255 * (255 - e);
   uint32 heat[3] = { (241 * e + rest) / 256, rest / 256, (30 * e + rest) / 256 };
   uint32 out = 0;
   for (uint32 i = 0; i < 3; i++) {
      out |= ((51 * c[i] + 204 * heat[i]) / 256) << (16 - 8 * i);
   }
   return out;
}

/* The low byte of 255 v truncated toward zero, saturated to 32 bits. */
uint32
BaseByte(float v)
{
   double scaled = 255.0 * (double)v;
   // NaN has to be handled before the clamp, because fmin and fmax would replace it with a bound.
   if (std::isnan(scaled)) {
      return 0;
   }
   // Converting a double outside the int32 range is undefined, hence the clamp first. Values above
   // 1 still wrap in the final mask: 1.5 becomes 382 and yields 126.
   scaled = std::fmax(-2147483648.0, std::fmin(2147483647.0, scaled));
   return (uint32)(int32)scaled & 0xFF;
}

/* SSIM. */

/* lin(v) = (v / 255)^2.2 of every byte, as the luminance uses it. */
const std::array<float, 256> &
LinearBytes()
{
   // Filled once, on first use, so that the luminance of a pixel costs three lookups instead of
   // three powf calls.
   static const std::array<float, 256> table = [] {
      std::array<float, 256> t{};
      for (uint32 v = 0; v < 256; v++) {
         t[v] = powf((float)(v / 255.0), 2.2f);
      }
      return t;
   }();
   return table;
}

double
Luminance(uint32 pixel)
{
   const std::array<float, 256> &lin = LinearBytes();
   // The weights add up to 1, so luminance runs from 0 for black to 1 for white. The top byte of
   // the pixel is ignored.
   return 0.2126 * lin[(pixel >> 16) & 0xFF] + 0.7152 * lin[(pixel >> 8) & 0xFF] +
          0.0722 * lin[pixel & 0xFF];
}

/* The pass/fail tests. */

struct Tolerance {
   uint32 format;
   float redBlue, green, alpha;
   // The format the texels are read as, which may differ from the one the image declares.
   uint32 comparedAs;
};

// Typeless formats are paired with a typed one of the same layout to give their bits a meaning.
// Three zero limits, as for SVGA3D_BUFFER, select the exact comparison. A limit of 1.0 can never
// fail, since channel errors are capped at 1, and 0.34 lets a 2-bit alpha be off by one step of
// 1/3.
constexpr Tolerance tolerances[] = {
   { SVGA3D_BUFFER, 0, 0, 0, SVGA3D_BUFFER },
   { SVGA3D_A2R10G10B10, 0.1f, 0.1f, 0.34f, SVGA3D_A2R10G10B10 },
   { SVGA3D_R10G10B10A2_UNORM, 0.1f, 0.1f, 0.34f, SVGA3D_R10G10B10A2_UNORM },
   { SVGA3D_Z_D24S8, 0.1f, 1.0f, 0.1f, SVGA3D_Z_D24S8 },
   { SVGA3D_R32G8X24_TYPELESS, 0.1f, 0.1f, 0.1f, SVGA3D_D32_FLOAT_S8X24_UINT },
   { SVGA3D_R32_TYPELESS, 0.1f, 0.1f, 0.1f, SVGA3D_D32_FLOAT },
   { SVGA3D_R24G8_TYPELESS, 0.1f, 0.1f, 0.1f, SVGA3D_D24_UNORM_S8_UINT },
};

Tolerance
ToleranceOf(uint32 format)
{
   for (const Tolerance &t : tolerances) {
      if (t.format == format) {
         return t;
      }
   }
   // Unlisted formats are read as themselves with a limit of 0.1 on each channel.
   return { format, 0.1f, 0.1f, 0.1f, format };
}

void
LogUnitDifference(uint32 unit, uint32 offset, uint64 expected, uint64 actual)
{
   switch (unit) {
   case 1:
      Log_Info("SCompare:   uint8  differs at srcOffset %u: expected 0x%02X, got 0x%02X\n",
               offset, (uint32)expected, (uint32)actual);
      break;
   case 2:
      Log_Info("SCompare:   uint16 differs at srcOffset %u: expected 0x%04X, got 0x%04X\n",
               offset, (uint32)expected, (uint32)actual);
      break;
   case 4:
      Log_Info("SCompare:   uint32 differs at srcOffset %u: expected 0x%08X, got 0x%08X\n",
               offset, (uint32)expected, (uint32)actual);
      break;
   default:
      Log_Info("SCompare:   uint64 differs at srcOffset %u: expected 0x%016lX, got 0x%016lX\n",
               offset, expected, actual);
      break;
   }
}

uint64
LoadUnit(const uint8 *p, uint32 unit)
{
   // Must start at zero because the copy fills only the low unit bytes: 34 12 with unit 2 loads as
   // 0x1234. unit may be at most 8.
   uint64 value = 0;
   memcpy(&value, p, unit); /* little-endian host */
   return value;
}

} // namespace


const SCompareFormatMask *
SCompare_FormatMask(uint32 format)
{
   // An out-of-range format gets the row of format 0, so the result is never NULL and the index
   // stays inside the table.
   return &maskTable[format < SVGA3D_FORMAT_COUNT ? format : 0];
}


Bool
SCompare_SameSize(const SDrawImage *a, const SDrawImage *b)
{
   // Formats and pitches are not looked at. The measures that rely on this check choose how to
   // read both images from the format of a, so b must be in the same format.
   return a->width == b->width && a->height == b->height && a->depth == b->depth;
}


// Adds up the channel differences of each pixel, takes the root mean square over the rectangle and
// expresses it as a percentage of 765, which is 3 * 255. One black pixel against a white one gives
// s = 765 and the result 100. The rectangle must lie inside both images and must not be empty,
// since the total is divided by its area.
double
SCompare_RectError(const SDrawImage *a, const SDrawImage *b,
                   const SCompareRect *rect)
{
   VERIFY(SCompare_SameSize(a, b));
   uint32 floats = FloatChannels(a->format);
   if (a->format != SVGA3D_X8R8G8B8 && floats == 0) {
      NOT_IMPLEMENTED();
   }

   // Integer formats are summed exactly; a pixel adds at most 765 * 765 = 585225, which leaves
   // ample room in 64 bits.
   uint64 integerTotal = 0;
   double floatTotal = 0;
   for (uint32 y = rect->y; y < rect->y + rect->h; y++) {
      const uint8 *rowA = RowOf(a, y);
      const uint8 *rowB = RowOf(b, y);
      for (uint32 x = rect->x; x < rect->x + rect->w; x++) {
         if (floats == 0) {
            uint32 pa = LoadWord(rowA + 4 * (size_t)x);
            uint32 pb = LoadWord(rowB + 4 * (size_t)x);
            uint64 s = ByteDiff(pa, pb, 16) + ByteDiff(pa, pb, 8) + ByteDiff(pa, pb, 0);
            integerTotal += s * s;
            continue;
         }
         float s = 0;
         for (uint32 i = 0; i < floats; i++) {
            // Byte offset of channel i: in a three-float format, channel 1 of pixel 2 lies at 4 *
            // (3 * 2 + 1) = 28.
            size_t at = (size_t)4 * (floats * (size_t)x + i);
            s += RelativeError(LoadFloat(rowA + at), LoadFloat(rowB + at));
         }
         floatTotal += (double)(s * s);
      }
   }
   double total = floats == 0 ? (double)integerTotal : floatTotal;
   return std::sqrt(total / ((double)rect->w * rect->h)) / 765.0 * 100.0;
}


double
SCompare_ImageError(const SDrawImage *a, const SDrawImage *b)
{
   SCompareRect all = { 0, 0, a->width, a->height };
   return SCompare_RectError(a, b, &all);
}


void
SCompare_TiledError(const SDrawImage *a, const SDrawImage *b,
                    double *maxError, double *meanError)
{
   VERIFY(SCompare_SameSize(a, b));
   // Without a full tile the whole-image error serves as both results. This also protects the edge
   // tiles below, where width - 8 and height - 8 would wrap.
   if (a->width < 8 || a->height < 8) {
      *maxError = *meanError = SCompare_ImageError(a, b);
      return;
   }

   // A 20 by 16 image has 2 by 2 full tiles plus a right edge, and no bottom edge.
   uint32 across = a->width / 8, down = a->height / 8;
   bool rightEdge = a->width % 8 != 0, bottomEdge = a->height % 8 != 0;
   double largest = 0, sum = 0;
   uint32 tiles = 0;
   auto tile = [&](uint32 x, uint32 y) {
      SCompareRect rect = { x, y, 8, 8 };
      double e = SCompare_RectError(a, b, &rect);
      // fmax drops a NaN tile error, whereas the sum, and so the mean, keeps it.
      largest = std::fmax(largest, e);
      sum += e;
      tiles++;
   };

   for (uint32 j = 0; j < down; j++) {
      for (uint32 i = 0; i < across; i++) {
         tile(8 * i, 8 * j);
      }
   }
   // Edge tiles are moved back to stay 8 texels wide and inside the image. At width 20 the last
   // column starts at 12 and overlaps the one at 8, so the shared texels count twice in the mean.
   if (rightEdge) {
      for (uint32 j = 0; j < down; j++) {
         tile(a->width - 8, 8 * j);
      }
   }
   if (bottomEdge) {
      for (uint32 i = 0; i < across; i++) {
         tile(8 * i, a->height - 8);
      }
   }
   // Neither edge loop reaches the corner where both remainders meet.
   if (rightEdge && bottomEdge) {
      tile(a->width - 8, a->height - 8);
   }
   *maxError = largest;
   *meanError = sum / tiles;
}


double
SCompare_ImagePSNR(const SDrawImage *a, const SDrawImage *b)
{
   VERIFY(SCompare_SameSize(a, b));
   if (a->format != SVGA3D_X8R8G8B8) {
      NOT_IMPLEMENTED();
   }
   uint64 sum = 0;
   for (uint32 y = 0; y < a->height; y++) {
      const uint8 *rowA = RowOf(a, y);
      const uint8 *rowB = RowOf(b, y);
      for (uint32 x = 0; x < a->width; x++) {
         uint32 pa = LoadWord(rowA + 4 * (size_t)x);
         uint32 pb = LoadWord(rowB + 4 * (size_t)x);
         // Shifts 0, 8 and 16 visit the three colour bytes and leave out the unused top byte.
         for (uint32 shift = 0; shift <= 16; shift += 8) {
            uint64 d = ByteDiff(pa, pb, shift);
            sum += d * d;
         }
      }
   }
   // 390150 is 2 * 3 * 255 * 255, so the ratio is the mean squared error relative to its maximum,
   // with half a unit added to the sum. That addition keeps the logarithm finite for identical
   // images. The result is a base-2 logarithm, not decibels: an identical 1 by 1 image gives about
   // 18.57, and black against white about 0.
   double ratio = (2.0 * (double)sum + 1.0) /
                  (390150.0 * (double)a->width * (double)a->height);
   return -std::log(ratio) / std::log(2.0);
}


uint32
SCompare_DiffColor(const float a[3], const float b[3])
{
   float largest = 0;
   for (uint32 i = 0; i < 3; i++) {
      float d = std::fabs(b[i] - a[i]);
      // Once a difference is NaN, largest stays NaN, because later comparisons with it are false.
      largest = std::isnan(d) || d > largest ? d : largest;
   }
   // Errors are amplified 20 times to make small ones visible: a difference of 0.02 gives about
   // 102, and anything from 0.05 up saturates at 255.
   float e = largest * 255.0f * 20.0f;
   uint32 error = e < 255.0f ? (uint32)e : 255; /* NaN too */
   uint32 base[3] = { BaseByte(a[0]), BaseByte(a[1]), BaseByte(a[2]) };
   return ComposeDiff(error, base);
}


void
SCompare_MakeDiffImage(const SDrawImage *a, const SDrawImage *b,
                       const SDrawImage *out)
{
   VERIFY(SCompare_SameSize(a, b));
   VERIFY(SCompare_SameSize(a, out));
   uint32 floats = FloatChannels(a->format);
   if (a->format != SVGA3D_X8R8G8B8 && floats == 0) {
      NOT_IMPLEMENTED();
   }

   for (uint32 y = 0; y < a->height; y++) {
      const uint8 *rowA = RowOf(a, y);
      const uint8 *rowB = RowOf(b, y);
      // The output has its own pitch but always takes 4 bytes per pixel, whatever format the
      // inputs have.
      uint8 *rowOut = out->data + (size_t)y * out->rowPitch;
      for (uint32 x = 0; x < a->width; x++) {
         uint32 pixel;
         if (floats == 0) {
            uint32 pa = LoadWord(rowA + 4 * (size_t)x);
            uint32 pb = LoadWord(rowB + 4 * (size_t)x);
            // The largest channel difference decides, not the sum. After the factor of 20 a
            // difference of 12 gives 240 and one of 13 already saturates; the cap also keeps
            // ComposeDiff within its range.
            uint32 d = std::max({ ByteDiff(pa, pb, 16), ByteDiff(pa, pb, 8),
                                  ByteDiff(pa, pb, 0) });
            uint32 base[3] = { (pa >> 16) & 0xFF, (pa >> 8) & 0xFF, pa & 0xFF };
            pixel = ComposeDiff(std::min(255u, 20 * d), base);
         } else {
            float ca[3], cb[3];
            for (uint32 i = 0; i < 3; i++) {
               // A single-channel format repeats its one float for all three colours, which gives
               // a grey base.
               size_t at = (size_t)4 * (floats * (size_t)x + (floats == 3 ? i : 0));
               ca[i] = LoadFloat(rowA + at);
               cb[i] = LoadFloat(rowB + at);
            }
            pixel = SCompare_DiffColor(ca, cb);
         }
         memcpy(rowOut + 4 * (size_t)x, &pixel, sizeof pixel);
      }
   }
}


float
SCompare_ChannelError(const SCompareChannelOptions *options, float a, float b)
{
   bool finiteA = std::isfinite(a), finiteB = std::isfinite(b);
   // Two non-finite values count as equal, even NaN against infinity or infinities of opposite
   // sign.
   if (!finiteA && !finiteB) {
      return 0;
   }
   if (!finiteA || !finiteB) {
      // A non-finite value against exactly 0 or 1 is accepted; against any other number it is a
      // full error, or 0.5 when differences are halved.
      float r = a == 0 || a == 1 || b == 0 || b == 1 ? 0.0f : 1.0f;
      if (options->halveDifference) {
         r /= 2;
      }
      return std::fmin(1.0f, std::fabs(r));
   }
   // Zeros and denormals are treated as equal to each other. If only one side is such a value, the
   // ordinary difference applies.
   if (!std::isnormal(a) && !std::isnormal(b)) {
      return 0;
   }
   // Clamping comes before the subtraction, so values beyond the same end of the range agree: 1.7
   // against 1.2 gives 0.
   if (options->clampToUnit) {
      a = std::fmin(1.0f, std::fmax(0.0f, a));
      b = std::fmin(1.0f, std::fmax(0.0f, b));
   }
   float d = b - a;
   // Maps the span of 2 between -1 and 1 onto an error of 1. A limit of 0.1 then allows a raw
   // difference of 0.2.
   if (options->halveDifference) {
      d /= 2;
   }
   return std::fmin(1.0f, std::fabs(d));
}


// Computes the structural similarity of each full block and returns the mean, with the lowest in
// *minimum if that is wanted. Both images are read with the one rowPitch and as 4-byte pixels, so
// their layouts must match.
double
SCompare_BlockSSIM(const uint8 *dataA, const uint8 *dataB, uint32 width,
                   uint32 height, uint32 rowPitch, uint32 blockSize,
                   double *minimum)
{
   VERIFY(blockSize >= 1);
   // Only full blocks count: with a block size of 8, the last 4 columns of a 20-wide image are
   // ignored. An image without a full block scores 1.0.
   uint32 across = width / blockSize, down = height / blockSize;
   double lowest = 1.0, sum = 0;
   if (across == 0 || down == 0) {
      if (minimum != NULL) {
         *minimum = 1.0;
      }
      return 1.0;
   }

   // The two constants keep the denominator away from zero, so that two black blocks score 1
   // instead of dividing zero by zero.
   const double c1 = 6.5025, c2 = 58.5225;
   const double n = (double)blockSize * blockSize;
   for (uint32 by = 0; by < down; by++) {
      for (uint32 bx = 0; bx < across; bx++) {
         double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
         for (uint32 y = by * blockSize; y < (by + 1) * blockSize; y++) {
            const uint8 *rowA = dataA + (size_t)y * rowPitch;
            const uint8 *rowB = dataB + (size_t)y * rowPitch;
            for (uint32 x = bx * blockSize; x < (bx + 1) * blockSize; x++) {
               double la = Luminance(LoadWord(rowA + 4 * (size_t)x));
               double lb = Luminance(LoadWord(rowB + 4 * (size_t)x));
               sx += la;
               sy += lb;
               sxx += la * la;
               syy += lb * lb;
               sxy += la * lb;
            }
         }
         double mx = sx / n, my = sy / n;
         // Variances and covariance come from the mean of the products minus the product of the
         // means, which needs just one pass over the block.
         double vx = sxx / n - mx * mx, vy = syy / n - my * my;
         double cxy = sxy / n - mx * my;
         double ssim = ((2 * mx * my + c1) * (2 * cxy + c2)) /
                       ((mx * mx + my * my + c1) * (vx + vy + c2));
         // Rounding can lift the score of equal blocks slightly above 1.
         ssim = std::fmin(1.0, ssim);
         lowest = std::fmin(lowest, ssim);
         sum += ssim;
      }
   }
   if (minimum != NULL) {
      *minimum = lowest;
   }
   return sum / ((double)across * down);
}


double
SCompare_ImageSSIM(const SDrawImage *a, const SDrawImage *b, uint32 blockSize,
                   double *minimum)
{
   VERIFY(SCompare_SameSize(a, b));
   return SCompare_BlockSSIM(a->data, b->data, a->width, a->height, a->rowPitch,
                             blockSize, minimum);
}


Bool
SCompare_ImagesExact(const SDrawImage *expected, const SDrawImage *actual,
                     Bool verbose)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(expected->format);
   // Rounds up without forming texels + block - 1, which could wrap. 10 texels in blocks of 4 make
   // 3 blocks, so a partly used block is compared as well.
   auto blocks = [](uint32 texels, uint32 block) {
      return texels / block + (texels % block != 0);
   };
   uint32 across = blocks(expected->width, desc->blockWidth);
   uint32 down = blocks(expected->height, desc->blockHeight);
   uint32 slices = blocks(expected->depth, desc->blockDepth);
   if (slices == 0) {
      return TRUE;
   }

   const SCompareFormatMask *row = SCompare_FormatMask(expected->format);
   uint32 unit = row->unitBytes;
   if (unit != 1 && unit != 2 && unit != 4 && unit != 8) {
      NOT_IMPLEMENTED();
   }
   // Unit 8 is handled apart because shifting a 64-bit value by 64 is undefined.
   uint64 mask = unit == 8 ? row->mask : row->mask & ((1ull << (8 * unit)) - 1);
   size_t rowBytes = (size_t)across * desc->bytesPerBlock;

   for (uint32 z = 0; z < slices; z++) {
      for (uint32 y = 0; y < down; y++) {
         // Each image is walked with its own pitches, and only rowBytes of a row are read, so
         // padding between rows never counts. The size and layout of the walk come from expected;
         // actual must hold at least as much data in the same format.
         size_t offsetE = (size_t)z * expected->slicePitch + (size_t)y * expected->rowPitch;
         size_t offsetA = (size_t)z * actual->slicePitch + (size_t)y * actual->rowPitch;
         for (size_t at = 0; at + unit <= rowBytes; at += unit) {
            uint64 e = LoadUnit(expected->data + offsetE + at, unit);
            uint64 a = LoadUnit(actual->data + offsetA + at, unit);
            // Ignored bits drop out here: with mask 0xFFFFFF, 0xFF102030 and 0x00102030 are equal.
            // The log still shows the unmasked values.
            if (((e ^ a) & mask) != 0) {
               if (verbose) {
                  LogUnitDifference(unit, (uint32)(offsetE + at), e, a);
               }
               return FALSE;
            }
         }
      }
   }
   return TRUE;
}


Bool
SCompare_ImagesWithinTolerance(const SDrawImage *expected,
                               const SDrawImage *actual, Bool verbose)
{
   Tolerance tol = ToleranceOf(expected->format);
   // Works on copies of the descriptions so that the format can be replaced without changing the
   // caller's; the texel data itself is shared.
   SDrawImage e = *expected, a = *actual;
   e.format = a.format = tol.comparedAs;
   // Formats SDraw cannot read as pixels, and those with no tolerance at all, are left to the
   // bitwise comparison.
   if (!SDraw_IsPixelFormat(tol.comparedAs) ||
       (tol.redBlue == 0 && tol.green == 0 && tol.alpha == 0)) {
      return SCompare_ImagesExact(&e, &a, verbose);
   }

   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(tol.comparedAs);
   SCompareChannelOptions options = {
      (uint8)((desc->blockFlags & (SVGA3D_BLOCK_DEPTH | SVGA3D_BLOCK_STENCIL)) != 0),
      (uint8)((desc->blockFlags & (SVGA3D_BLOCK_SINT | SVGA3D_BLOCK_MIXED)) != 0),
   };
   // Indexed like the four floats of a texel, so the shared red and blue limit appears twice.
   const float limits[4] = { tol.redBlue, tol.green, tol.redBlue, tol.alpha };
   static const char *const names[4] = { "red", "green", "blue", "alpha" };
   uint32 compared = 0;

   for (uint32 z = 0; z < e.depth; z++) {
      for (uint32 y = 0; y < e.height; y++) {
         // compared counts texels across rows and slices. The logged offset is therefore that of a
         // tightly packed image, without the padding the pitches add.
         for (uint32 x = 0; x < e.width; x++, compared++) {
            size_t at = (size_t)x * desc->bytesPerBlock;
            float ce[4], ca[4], errors[4];
            SDraw_GetRaw(e.data + (size_t)z * e.slicePitch + (size_t)y * e.rowPitch + at,
                         desc, ce);
            SDraw_GetRaw(a.data + (size_t)z * a.slicePitch + (size_t)y * a.rowPitch + at,
                         desc, ca);
            bool fails = false;
            for (uint32 i = 0; i < 4; i++) {
               errors[i] = SCompare_ChannelError(&options, ce[i], ca[i]);
               // An error equal to its limit still passes.
               fails = fails || errors[i] > limits[i];
            }
            if (!fails) {
               continue;
            }
            if (verbose) {
               // Logs all four channels, including those within their limits, and only for the
               // first failing texel, since the function returns right after.
               for (uint32 i = 0; i < 4; i++) {
                  Log_Info("SCompare: (%5s) offset=%d, error=%f, tolerance=%f, "
                           "lhs=%f, rhs=%f\n",
                           names[i], (int)(compared * desc->bytesPerBlock),
                           (double)errors[i], (double)limits[i], (double)ce[i],
                           (double)ca[i]);
               }
            }
            return FALSE;
         }
      }
   }
   return TRUE;
}
