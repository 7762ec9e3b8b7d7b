/*
 * sDraw.cpp --
 *
 *    Texel access through the format descriptors: each channel is a bit
 *    field located by the descriptor's slot and encoded as the format's
 *    flag word says (unsigned or signed normalised, or a float of 32, 16,
 *    11 or 10 bits). The formats whose channels do not follow that rule
 *    (the biased XR format, luminance, AYUV, depth, mixed-sign bump and
 *    the packed and planar YUV formats) have their own rows.
 *
 *    This is the slow, general path: a lookup, a dispatch and float
 *    arithmetic per texel, for small areas, fallbacks and diagnostics.
 *    The premultiplied blend at the end is the exception, an integer loop
 *    over whole rectangles with a vector form.
 */

#include <cpuid.h>
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "log.h"
#include "sDraw.h"
#include "sDrawInt.h"
#include "vm_assert.h"

namespace {

/* How the flag word encodes a channel. */
enum class Encoding { UNSIGNED, SIGNED, FLOAT };

/* The slots of a colour, in the order of the colour's floats. */
constexpr uint32 colourSlots[4] = { SVGA3D_SLOT_RED, SVGA3D_SLOT_GREEN,
                                    SVGA3D_SLOT_BLUE, SVGA3D_SLOT_ALPHA };

/* Flag masks of the two mixed-sign bump rows. */
constexpr uint32 MIXED_BUMP = SVGA3D_BLOCK_MIXED | SVGA3D_BLOCK_BUMP |
                              SVGA3D_BLOCK_RED | SVGA3D_BLOCK_GREEN |
                              SVGA3D_BLOCK_BLUE;
// A superset of MIXED_BUMP, so a row that carries the alpha flag matches both masks. SDraw_GetRaw
// and SDraw_PutRaw therefore test this one first; in the other order, a row with alpha would have
// its blue channel treated as unsigned.
constexpr uint32 MIXED_BUMP_ALPHA = MIXED_BUMP | SVGA3D_BLOCK_ALPHA;

// Does not return, which lets callers end a branch with it and leave their outputs unset.
NORETURN void
SDrawUnsupported(const char *operation, uint32 format)
{
   Panic("SDraw: %s: format %s not supported\n", operation,
         SVGA3dUtil_FormatName(format));
}

// The unsigned flag wins over the signed one, and float is what remains when neither is set. The
// result therefore means something only if one of the three flags is present, which both callers
// check first.
Encoding
EncodingOf(uint32 flags)
{
   if (flags & SVGA3D_BLOCK_UINT) {
      return Encoding::UNSIGNED;
   }
   if (flags & SVGA3D_BLOCK_SINT) {
      return Encoding::SIGNED;
   }
   return Encoding::FLOAT;
}

/* Bit fields. */

/*
 * The bytes a field of width bits at bit offset spans, from byte
 * offset / 8; only the spans the formats need are handled.
 */
uint32
FieldSpan(uint32 width, uint32 offset)
{
   // Counts the bits from the start of the first byte, rounded up. A 10-bit field at offset 20
   // begins 4 bits into byte 2: (10 + 4 + 7) / 8 = 2 bytes.
   return (width + offset % 8 + 7) / 8;
}

// Caps the span at the 8 bytes a uint64 holds, which LoadBytes and the copy in WriteField rely on.
// Zero is refused as well, and so are 5, 6 and 7: a 32-bit field that does not start on a byte
// boundary spans 5 bytes and stops the program.
bool
SpanHandled(uint32 span)
{
   return span == 1 || span == 2 || span == 3 || span == 4 || span == 8;
}

uint64
LoadBytes(const uint8 *p, uint32 count)
{
   // Starts from zero so that the bytes above count read as zero; count must not exceed 8.
   uint64 word = 0;
   memcpy(&word, p, count); /* little-endian host */
   return word;
}

uint64
FieldMask(uint32 width)
{
   // Shifting a 64-bit value by 64 is undefined, hence the separate answer for full width. A width
   // of 0 gives an empty mask.
   return width >= 64 ? ~0ull : (1ull << width) - 1;
}

// Read-modify-write: the bits around the field are loaded, kept and stored back, so the channels
// of a texel can be written one after another in whatever order. The bytes touched must be
// readable, and two threads must not write fields that share a byte.
void
WriteField(uint8 *texel, uint32 width, uint32 offset, uint64 raw)
{
   uint32 span = FieldSpan(width, offset);
   if (!SpanHandled(span)) {
      NOT_IMPLEMENTED();
   }
   uint8 *p = texel + offset / 8;
   uint32 shift = offset % 8;
   // Example: width 5 at offset 5 gives shift 5, mask 0x3E0 and a span of 2 bytes, since the field
   // straddles the first byte boundary.
   uint64 mask = FieldMask(width) << shift;
   uint64 word = LoadBytes(p, span);
   // The raw value is masked after the shift, so stray bits above the field width cannot spill
   // into the neighbouring channel.
   word = (word & ~mask) | ((raw << shift) & mask);
   memcpy(p, &word, span);
}

// Returns the bits right-aligned and zero-extended, even for signed channels; DecodeField does the
// sign extension because it knows the encoding.
uint64
ReadField(const uint8 *texel, uint32 width, uint32 offset)
{
   uint32 span = FieldSpan(width, offset);
   if (!SpanHandled(span)) {
      Log_Info("SDraw: numBytes=%d\n", (int)span);
      NOT_IMPLEMENTED();
   }
   return (LoadBytes(texel + offset / 8, span) >> (offset % 8)) & FieldMask(width);
}

/* Float encodings. */

uint32
FloatBits(float v)
{
   // Copying the bytes reads the representation without breaking the aliasing rules, which a
   // pointer cast would do.
   uint32 bits;
   memcpy(&bits, &v, sizeof bits);
   return bits;
}

float
BitsFloat(uint32 bits)
{
   float v;
   memcpy(&v, &bits, sizeof v);
   return v;
}

/*
 * IEEE binary16: the dropped mantissa bits round half away from zero;
 * whatever is too large after rounding becomes infinity, every NaN the
 * quiet NaN, and values below the normal range truncated subnormals.
 */
uint32
EncodeHalf(float v)
{
   uint32 bits = FloatBits(v);
   uint32 sign = (bits >> 16) & 0x8000;
   int32 exponent = (int32)((bits >> 23) & 0xFF);
   uint32 mantissa = bits & 0x7FFFFF;

   if (exponent == 0xFF) {
      return sign | (mantissa != 0 ? 0x7E00 : 0x7C00);
   }
   // Moves the exponent from a bias of 127 to one of 15. For 1.0 the exponent is 127, e is 15 and
   // the result is 0x3C00.
   int32 e = exponent - 127 + 15;
   // An e of 31 corresponds to 2^16, and the exponent field 31 is reserved for infinity and NaN.
   if (e >= 31) {
      return sign | 0x7C00;
   }
   if (e <= 0) {
      // Subnormals count in units of 2^-24, so the mantissa with its implicit one is shifted until
      // it is in that unit. For 2^-15, e is 0 and the shift 14: 0x800000 >> 14 = 512, and 512 x
      // 2^-24 = 2^-15.
      uint32 shift = (uint32)(14 - e);
      // A float exponent of 0 means zero or a float subnormal, which has no implicit one and is
      // far below the half range. The shift limit also keeps the shift below 32, beyond which it
      // would be undefined.
      if (exponent == 0 || shift > 24) {
         return sign;
      }
      return sign | ((mantissa | 0x800000) >> shift);
   }
   uint32 half = ((uint32)e << 10) | (mantissa >> 13);
   // Tests the highest dropped bit. 65520 has e 30 and mantissa 0x7FF000, giving 0x7BFF before
   // rounding; the carry then makes it 0x7C00, infinity.
   if (mantissa & 0x1000) {
      half++; /* may carry into the exponent, up to infinity */
   }
   return sign | half;
}

float
DecodeHalf(uint32 half)
{
   uint32 sign = (half & 0x8000) << 16;
   uint32 exponent = (half >> 10) & 0x1F;
   uint32 mantissa = half & 0x3FF;
   if (exponent == 0x1F) {
      // Infinity has mantissa 0 and stays infinity; a NaN keeps its mantissa bits, moved to the
      // top of the float mantissa.
      return BitsFloat(sign | 0x7F800000 | (mantissa << 13));
   }
   if (exponent == 0) {
      // No implicit one here: the value is mantissa x 2^-24. Negating the magnitude, rather than
      // testing for zero, preserves negative zero.
      float magnitude = std::ldexp((float)mantissa, -24);
      return sign ? -magnitude : magnitude;
   }
   return BitsFloat(sign | ((exponent - 15 + 127) << 23) | (mantissa << 13));
}

/*
 * The unsigned small floats of the packed formats: a 5-bit exponent and
 * a mantissa of mantissaBits (6 or 5), truncated. Negative values are 0,
 * finite values of 2^16 and above the largest finite value.
 */
uint32
EncodeSmallFloat(float v, uint32 mantissaBits)
{
   uint32 exponentMask = 0x1Fu << mantissaBits;
   uint32 mantissaMask = (1u << mantissaBits) - 1;
   // The order of these tests matters. NaN fails every comparison below, so it has to be caught
   // first, and negative infinity must reach the v <= 0 test before the infinity test.
   if (std::isnan(v)) {
      return exponentMask | mantissaMask;
   }
   if (v <= 0) {
      return 0;
   }
   if (std::isinf(v)) {
      return exponentMask;
   }
   if (v >= 65536.0f) {
      // With 6 mantissa bits the mask is 0x7C0, and one less is 0x7BF: exponent 30, mantissa 63,
      // or 65024. With 5 bits the result is 0x3DF, or 64512.
      return exponentMask - 1; /* exponent 30, mantissa all ones */
   }
   uint32 bits = FloatBits(v);
   // The value is known to be positive here, so the sign bit is clear and the shift alone yields
   // the exponent.
   int32 exponent = (int32)(bits >> 23);
   uint32 mantissa = bits & 0x7FFFFF;
   int32 e = exponent - 127 + 15;
   if (e <= 0) {
      /* Subnormal: mantissa x 2^-(14 + mantissaBits). */
      uint32 shift = (uint32)(1 - e) + (23 - mantissaBits);
      // For 2^-15 with 6 mantissa bits, e is 0 and the shift 18, giving 0x800000 >> 18 = 32, which
      // decodes as 32 x 2^-20. Larger shifts than 24 leave nothing and would eventually exceed the
      // word size.
      if (exponent == 0 || shift > 24) {
         return 0;
      }
      return (mantissa | 0x800000) >> shift;
   }
   return ((uint32)e << mantissaBits) | (mantissa >> (23 - mantissaBits));
}

float
DecodeSmallFloat(uint32 raw, uint32 mantissaBits)
{
   // The exponent is not masked, so raw must hold no bits above the 5 + mantissaBits of the
   // format; ReadField guarantees that by masking to the width. Raw 0x3C0 with 6 bits has exponent
   // 15 and mantissa 0, which is 1.0.
   uint32 exponent = raw >> mantissaBits;
   uint32 mantissa = raw & ((1u << mantissaBits) - 1);
   float scale = (float)(1u << mantissaBits);
   if (exponent == 31) {
      return mantissa != 0 ? NAN : INFINITY;
   }
   if (exponent == 0) {
      return std::ldexp((float)mantissa, -14 - (int)mantissaBits);
   }
   return std::ldexp(1.0f + (float)mantissa / scale, (int)exponent - 15);
}

/* Channel encodings. */

uint64
EncodeUnsigned(float v, uint32 width)
{
   // The scaling is done in double because a float has 24 significant bits and could not represent
   // the maximum of a 32-bit channel. Example: 0.5 in 8 bits is 127.5 + 0.5, stored as 128.
   uint64 max = FieldMask(width);
   if (v >= 1.0f) {
      return max;
   }
   if (!(v > 0.0f)) {
      return 0; /* also NaN */
   }
   return (uint64)((double)v * (double)max + 0.5);
}

uint64
EncodeSigned(float v, uint32 width)
{
   // The guard for width 0 keeps width - 1 from wrapping to a huge number, for which FieldMask
   // would return all ones.
   int64 max = width == 0 ? 0 : (int64)(FieldMask(width - 1));
   int64 value;
   if (v >= 1.0f) {
      value = max;
   } else if (v > 0.0f) {
      value = (int64)((double)v * (double)max + 0.5);
   } else if (v <= -1.0f) {
      // The range is symmetric: -1 in 8 bits becomes -127, stored as 0x81, and the code 0x80 is
      // not produced.
      value = -max;
   } else if (v < 0.0f) {
      // Rounds the magnitude and negates afterwards, so both signs round away from zero alike: 0.5
      // in 8 bits gives 64 and -0.5 gives -64.
      value = -(int64)(-(double)v * (double)max + 0.5);
   } else {
      value = 0; /* zero and NaN */
   }
   return (uint64)value & FieldMask(width);
}

// The widths accepted here must agree with those in DecodeField and SDraw_IsFormatSupported; a new
// float width has to be added in all three. The 11 and 10-bit forms have no sign, so negative
// input is stored as 0.
uint64
EncodeFloat(float v, uint32 width)
{
   switch (width) {
   case 32:
      return FloatBits(v);
   case 16:
      return EncodeHalf(v);
   case 11:
      return EncodeSmallFloat(v, 6);
   case 10:
      return EncodeSmallFloat(v, 5);
   default:
      NOT_IMPLEMENTED();
   }
}

float
DecodeField(uint64 raw, uint32 width, Encoding encoding)
{
   switch (encoding) {
   case Encoding::UNSIGNED:
      return (float)((double)raw / (double)FieldMask(width));
   case Encoding::SIGNED: {
      int64 max = (int64)FieldMask(width - 1);
      int64 value = (int64)raw;
      // Sign extension by hand: when the top bit of the field is set, 2^width is subtracted. In 8
      // bits, 0xC0 becomes 192 - 256 = -64.
      if (raw & (1ull << (width - 1))) {
         value -= (int64)(1ull << width);
      }
      // The two lowest codes both mean -1: in 8 bits, 0x80 (-128) and 0x81 (-127). Without the
      // comparison, 0x80 would read as slightly less than -1.
      return value <= -max ? -1.0f : (float)((double)value / (double)max);
   }
   case Encoding::FLOAT:
      switch (width) {
      case 32:
         return BitsFloat((uint32)raw);
      case 16:
         return DecodeHalf((uint32)raw);
      case 11:
         return DecodeSmallFloat((uint32)raw, 6);
      case 10:
         return DecodeSmallFloat((uint32)raw, 5);
      default:
         NOT_IMPLEMENTED();
      }
   }
   NOT_REACHED();
}

/* Slot access: a slot of width 0 reads as the default and is not written. */

float
GetSlot(const uint8 *texel, const SVGA3dFormatDesc *desc, uint32 slot,
        Encoding encoding, float defaultValue)
{
   uint32 width = desc->bitDepth[slot];
   if (width == 0) {
      return defaultValue;
   }
   return DecodeField(ReadField(texel, width, desc->bitOffset[slot]), width,
                      encoding);
}

void
PutSlot(uint8 *texel, const SVGA3dFormatDesc *desc, uint32 slot,
        Encoding encoding, float v)
{
   // Skipping absent channels lets callers pass a full four-float colour for a format with fewer
   // channels.
   uint32 width = desc->bitDepth[slot];
   if (width == 0) {
      return;
   }
   uint64 raw = encoding == Encoding::UNSIGNED ? EncodeUnsigned(v, width)
              : encoding == Encoding::SIGNED   ? EncodeSigned(v, width)
                                               : EncodeFloat(v, width);
   WriteField(texel, width, desc->bitOffset[slot], raw);
}

/* sRGB. */

float
SrgbToLinear(float x)
{
   // Written as a negated comparison so that NaN also ends up as 0. Together with the next test it
   // confines the result to 0..1.
   if (!(x > 0.0f)) {
      return 0.0f;
   }
   if (x >= 1.0f) {
      return 1.0f;
   }
   // The linear toe of the sRGB curve; above it the power segment applies, which takes 0.5 to
   // about 0.214.
   if (x < 0.04045f) {
      return x / 12.92f;
   }
   return std::pow((x + 0.055f) / 1.055f, 2.4f);
}

float
LinearToSrgb(float x)
{
   // Clamps as SrgbToLinear does, so values above 1 are lost when written to an sRGB format.
   if (!(x > 0.0f)) {
      return 0.0f;
   }
   if (x >= 1.0f) {
      return 1.0f;
   }
   if (x < 0.0031308f) {
      return 12.92f * x;
   }
   return 1.055f * std::pow(x, 0.41666f) - 0.055f;
}

/* YUV (BT.601, limited range). */

void
YuvToRgb(uint8 y, uint8 u, uint8 v, float colour[4])
{
   // 0.0625 is the black level of limited-range luma and 0.5 the neutral chroma. The results are
   // not clamped: y 255 with neutral chroma gives a luma of about 1.096, and y 0 one below zero.
   double luma = 1.16894976 * (y / 255.0 - 0.0625);
   double cb = u / 255.0 - 0.5;
   double cr = v / 255.0 - 0.5;
   colour[0] = (float)(luma + 1.60228608 * cr);
   colour[1] = (float)(luma - 0.39329792 * cb - 0.81615616 * cr);
   colour[2] = (float)(luma + 2.02514176 * cb);
   colour[3] = 1.0f;
}

/* Y, U and V of a colour, each in 0..1 for colours in 0..1. */
void
RgbToYuv(const float colour[4], double yuv[3])
{
   double r = colour[0], g = colour[1], b = colour[2];
   // The weights sum to about 0.855, so white has a luma of about 0.918, or 234 as a byte. The
   // chroma weights of each row sum to about zero, which leaves greys at 0.5.
   yuv[0] = 0.255785242282 * r + 0.502160190982 * g + 0.0975233252907 * b + 0.0625;
   yuv[1] = -0.147644033362 * r - 0.289856268991 * g + 0.437500302353 * b + 0.5;
   yuv[2] = 0.437499839244 * r - 0.366351578571 * g - 0.0711482606732 * b + 0.5;
}

/*
 * The low byte of v truncated toward zero; NaN and values beyond the
 * 32-bit range, which only a colour far outside 0..1 gives, are first
 * brought into it.
 */
uint8
TruncatedLowByte(double v)
{
   // Has to come before the clamp: fmin returns its other argument for a NaN, which would turn it
   // into 2147483647 and so into the byte 255.
   if (std::isnan(v)) {
      return 0;
   }
   // Converting a double outside the int32 range is undefined, so the value is limited first. The
   // byte itself wraps instead of clamping: 300 gives 44.
   v = std::fmax(-2147483648.0, std::fmin(2147483647.0, v));
   return (uint8)((uint32)(int32)v & 0xFF);
}

/* A 0..1 value as a byte: clamped, then rounded. */
uint8
UnitToByte(double v)
{
   if (v >= 1.0) {
      return 255;
   }
   if (!(v > 0.0)) {
      return 0;
   }
   // Rounds to nearest, unlike TruncatedLowByte: 0.25 x 255 = 63.75 becomes 64 here and 63 there.
   return (uint8)(uint32)(255.0 * v + 0.5);
}

/* The bytes of texel (x, y, z) of a packed or planar YUV image. */
struct YuvTexel {
   uint8 *y, *u, *v;
};

// Doubles as the test for a YUV image: it returns false for other formats and leaves out unset.
// Coordinates are not checked against the image size.
bool
YuvAddress(const SDrawImage *image, uint32 x, uint32 y, uint32 z,
           YuvTexel *out)
{
   uint8 *base = image->data + (size_t)z * image->slicePitch;
   size_t pitch = image->rowPitch;
   size_t height = image->height;
   size_t chroma = pitch * height; /* the chroma planes follow the luma */
   switch (image->format) {
   // One interleaved U, V pair serves a 2 x 2 group of texels. With pitch 8 and height 4, texel
   // (3, 2) has its luma at 19, U at 32 + 8 + 2 = 42 and V at 43.
   case SVGA3D_NV12:
      out->y = base + y * pitch + x;
      out->u = base + chroma + (y / 2) * pitch + (x & ~1u);
      out->v = out->u + 1;
      return true;
   // Separate chroma planes of half the pitch, V before U. With pitch 8 and height 4, texel (3, 2)
   // has V at 32 + 4 + 1 = 37 and U one plane of 8 bytes later, at 45.
   case SVGA3D_YV12:
      out->y = base + y * pitch + x;
      out->v = base + chroma + (y / 2) * (pitch / 2) + x / 2;
      out->u = out->v + height * (pitch / 2) / 2;
      return true;
   // Four bytes hold two texels in the order Y, U, Y, V. Texel 3 of a row has its luma at byte 6,
   // U at 5 and V at 7.
   case SVGA3D_YUY2:
      out->y = base + y * pitch + 2 * (size_t)x;
      out->u = base + y * pitch + 4 * (size_t)(x / 2) + 1;
      out->v = out->u + 2;
      return true;
   // The same pairing with chroma first: U, Y, V, Y. Texel 3 has its luma at byte 7, U at 4 and V
   // at 6.
   case SVGA3D_UYVY:
      out->y = base + y * pitch + 2 * (size_t)x + 1;
      out->u = base + y * pitch + 4 * (size_t)(x / 2);
      out->v = out->u + 2;
      return true;
   default:
      return false;
   }
}

bool
HasUnitBlocks(const SVGA3dFormatDesc *desc)
{
   return desc->blockWidth == 1 && desc->blockHeight == 1;
}

bool
HasUnitBlock3d(const SVGA3dFormatDesc *desc)
{
   return HasUnitBlocks(desc) && desc->blockDepth == 1;
}

uint8 *
TexelAddress(const SDrawImage *image, const SVGA3dFormatDesc *desc, uint32 x,
             uint32 y, uint32 z)
{
   // Widened to size_t before multiplying, because the products could overflow 32 bits on large
   // images. There is no bounds check, so the caller must supply coordinates inside the image.
   return image->data + (size_t)z * image->slicePitch +
          (size_t)y * image->rowPitch + (size_t)x * desc->bytesPerBlock;
}

/* The biased extended-range format: 10-bit colours, 2-bit alpha. */
constexpr uint32 xrColourShift[3] = { 0, 10, 20 };

void
GetXrBias(const uint8 *texel, float colour[4])
{
   uint32 word = (uint32)LoadBytes(texel, 4);
   for (uint32 i = 0; i < 3; i++) {
      // Field 384 is 0.0 and field 894 is 1.0, so the ten bits cover roughly -0.75 to 1.25.
      colour[i] = ((float)((word >> xrColourShift[i]) & 0x3FF) - 384.0f) / 510.0f;
   }
   colour[3] = (float)(word >> 30) / 3.0f;
}

void
PutXrBias(uint8 *texel, const float colour[4])
{
   float a = colour[3];
   // Rounds to the nearest of four levels: 0.5 gives 1.5 + 0.5 = 2, which reads back as 2/3. NaN
   // becomes 0.
   uint32 alpha = a >= 1.0f ? 3 : !(a > 0.0f) ? 0 : (uint32)(3.0f * a + 0.5f);
   uint32 word = alpha << 30;
   for (uint32 i = 0; i < 3; i++) {
      float t = (colour[i] + 0.5f) / 2.0f;
      uint32 field = t >= 1.0f ? 1023 : !(t > 0.0f) ? 0 : (uint32)(1023.0f * t + 0.5f);
      word |= field << xrColourShift[i];
   }
   memcpy(texel, &word, sizeof word);
}

/* The blend of one byte: min(255, s + d - round(d x a / 255)). */
inline uint8
BlendByte(uint32 s, uint32 d, uint32 a)
{
   // Exact rounded division by 255 without a divide. For s 100, d 200, a 128: t = 25728, t >> 8 =
   // 100, (25728 + 100) >> 8 = 100, and the result is 100 + 200 - 100 = 200.
   uint32 t = d * a + 128;
   // The subtracted term is at most d, so the unsigned arithmetic cannot wrap below zero; only the
   // upper end needs a limit, when the source colour exceeds its alpha.
   uint32 v = s + d - ((t + (t >> 8)) >> 8);
   return (uint8)(v > 255 ? 255 : v);
}

/* Columns [firstColumn, width) of every row, one pixel at a time. */
void
BlendColumns(uint8 *dstData, uint32 dstX, uint32 dstY, uint32 dstPitch,
             const uint8 *srcData, uint32 srcX, uint32 srcY, uint32 srcPitch,
             uint32 firstColumn, uint32 width, uint32 height)
{
   // firstColumn lets the vector routine hand over the columns it did not cover; when it equals
   // width, nothing is written.
   for (uint32 r = 0; r < height; r++) {
      uint8 *d = dstData + (size_t)(dstY + r) * dstPitch + 4 * (size_t)dstX;
      const uint8 *s = srcData + (size_t)(srcY + r) * srcPitch + 4 * (size_t)srcX;
      for (uint32 c = firstColumn; c < width; c++) {
         // Alpha is the fourth byte of a source pixel and is itself blended like a colour. The
         // order of the other three bytes does not matter.
         uint32 a = s[4 * c + 3];
         for (uint32 b = 0; b < 4; b++) {
            d[4 * c + b] = BlendByte(s[4 * c + b], d[4 * c + b], a);
         }
      }
   }
}

uint32
ComputeProcessorFeatures()
{
   uint32 word = SDRAW_CPU_BASE;
   unsigned int eax, ebx, ecx, edx;
   // Returns 0 when the processor lacks this CPUID leaf; the word then reports the base bit alone
   // and the blend takes the byte loop.
   if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
      if (edx & (1u << 26)) {
         word |= SDRAW_CPU_SSE2;
      }
      if (ecx & (1u << 9)) {
         word |= SDRAW_CPU_SSSE3;
      }
      if (ecx & (1u << 19)) {
         word |= SDRAW_CPU_SSE41;
      }
   }
   return word;
}

} // namespace


// Decides from the descriptor alone whether the slot-based access applies. Formats whose texels
// are not independent bit fields with a known encoding are refused: typeless, block-compressed and
// shared-exponent ones.
Bool
SDraw_IsFormatSupported(uint32 format)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(format);
   uint32 flags = desc->blockFlags;
   if (flags == 0 || (flags & SVGA3D_BLOCK_TYPELESS) ||
       (flags & (SVGA3D_BLOCK_COMPRESSED | SVGA3D_BLOCK_SHARED_EXP))) {
      return FALSE;
   }
   // Mirrors the float widths that EncodeFloat and DecodeField implement, so an unusual width is
   // reported here instead of stopping the program at the first texel. Width 0 is an absent
   // channel.
   if (flags & SVGA3D_BLOCK_FLOAT) {
      for (uint32 slot = 0; slot < 4; slot++) {
         uint32 width = desc->bitDepth[slot];
         if (width != 0 && width != 10 && width != 11 && width != 16 &&
             width != 32) {
            return FALSE;
         }
      }
   }
   return TRUE;
}


Bool
SDraw_IsAccessible(uint32 format)
{
   return SDraw_IsFormatSupported(format) && format != SVGA3D_BUFFER &&
          format != SVGA3D_FORMAT_DEAD1 && format != SVGA3D_FORMAT_DEAD2;
}


// Stricter than SDraw_IsAccessible: one texel per block, so that a texel has an address of its
// own. SDraw_FillGradient depends on this.
Bool
SDraw_IsPixelFormat(uint32 format)
{
   return SDraw_IsAccessible(format) &&
          HasUnitBlocks(SVGA3dSurface_GetDesc(format));
}


void
SDraw_GetRaw(const void *texelPtr, const SVGA3dFormatDesc *desc,
             float colour[4])
{
   const uint8 *texel = (const uint8 *)texelPtr;
   uint32 flags = desc->blockFlags;
   // Blue has its own encoding for the bump rows that mix signs, while alpha is read as unsigned
   // for both. A missing alpha reads as 1.
   auto slots = [&](Encoding rgb, Encoding blue) {
      colour[0] = GetSlot(texel, desc, SVGA3D_SLOT_RED, rgb, 0.0f);
      colour[1] = GetSlot(texel, desc, SVGA3D_SLOT_GREEN, rgb, 0.0f);
      colour[2] = GetSlot(texel, desc, SVGA3D_SLOT_BLUE, blue, 0.0f);
      colour[3] = GetSlot(texel, desc, SVGA3D_SLOT_ALPHA, Encoding::UNSIGNED, 1.0f);
   };
   // Depth sits in the red slot and stencil in the green one. Stencil comes back as a fraction, so
   // an 8-bit stencil of 128 reads as 128/255, not 128.
   auto depth = [&](Encoding encoding, bool stencil) {
      colour[0] = GetSlot(texel, desc, SVGA3D_SLOT_RED, encoding, 0.0f);
      colour[1] = stencil ? GetSlot(texel, desc, SVGA3D_SLOT_GREEN,
                                    Encoding::UNSIGNED, 0.0f)
                          : 0.0f;
      colour[2] = 0.0f;
      colour[3] = 1.0f;
   };

   // The special formats are matched by name before the flags are looked at, since flags alone
   // would send some of them down the generic path with a different result.
   switch (desc->format) {
   case SVGA3D_R10G10B10_XR_BIAS_A2_UNORM:
      GetXrBias(texel, colour);
      return;
   case SVGA3D_LUMINANCE8:
      colour[0] = colour[1] = colour[2] = texel[0] / 255.0f;
      colour[3] = 1.0f;
      return;
   case SVGA3D_LUMINANCE16:
      colour[0] = colour[1] = colour[2] = (float)LoadBytes(texel, 2) / 65535.0f;
      colour[3] = 1.0f;
      return;
   case SVGA3D_LUMINANCE8_ALPHA8:
      colour[0] = colour[1] = colour[2] = texel[0] / 255.0f;
      colour[3] = texel[1] / 255.0f;
      return;
   // Two channels in one byte, luminance in the low half: 0xF3 reads as 3/15 = 0.2 with alpha 1.
   case SVGA3D_LUMINANCE4_ALPHA4:
      colour[0] = colour[1] = colour[2] = (texel[0] & 0xF) / 15.0f;
      colour[3] = (texel[0] >> 4) / 15.0f;
      return;
   // The bytes are V, U, Y, A from low to high. YuvToRgb sets alpha to 1, so the stored alpha has
   // to be filled in after the call.
   case SVGA3D_AYUV:
      YuvToRgb(texel[2], texel[1], texel[0], colour);
      colour[3] = texel[3] / 255.0f;
      return;
   case SVGA3D_D32_FLOAT:
      depth(Encoding::FLOAT, false);
      return;
   case SVGA3D_D32_FLOAT_S8X24_UINT:
      depth(Encoding::FLOAT, true);
      return;
   case SVGA3D_D24_UNORM_S8_UINT:
   case SVGA3D_Z_D24S8:
   case SVGA3D_Z_D24S8_INT:
      depth(Encoding::UNSIGNED, true);
      return;
   case SVGA3D_Z_D24X8:
   case SVGA3D_Z_D16:
   case SVGA3D_D16_UNORM:
   case SVGA3D_Z_DF16:
   case SVGA3D_Z_DF24:
      depth(Encoding::UNSIGNED, false);
      return;
   default:
      break;
   }

   if ((flags & MIXED_BUMP_ALPHA) == MIXED_BUMP_ALPHA) {
      slots(Encoding::SIGNED, Encoding::SIGNED);
      return;
   }
   if ((flags & MIXED_BUMP) == MIXED_BUMP) {
      slots(Encoding::SIGNED, Encoding::UNSIGNED);
      return;
   }
   // Without this check EncodingOf would take a format with none of the three flags for float.
   if (flags & (SVGA3D_BLOCK_UINT | SVGA3D_BLOCK_SINT | SVGA3D_BLOCK_FLOAT)) {
      Encoding encoding = EncodingOf(flags);
      for (uint32 i = 0; i < 4; i++) {
         colour[i] = GetSlot(texel, desc, colourSlots[i], encoding,
                             i == 3 ? 1.0f : 0.0f);
      }
      // The curve applies to the three colours after normalisation; alpha is stored linearly and
      // stays as it is.
      if (flags & SVGA3D_BLOCK_SRGB) {
         for (uint32 i = 0; i < 3; i++) {
            colour[i] = SrgbToLinear(colour[i]);
         }
      }
      return;
   }
   SDrawUnsupported("SDraw_GetRaw", desc->format);
}


void
SDraw_PutRaw(void *texelPtr, const SVGA3dFormatDesc *desc,
             const float colour[4])
{
   uint8 *texel = (uint8 *)texelPtr;
   uint32 flags = desc->blockFlags;
   /* The red slot in its own encoding, the other three unsigned. */
   auto depth = [&](Encoding encoding) {
      PutSlot(texel, desc, SVGA3D_SLOT_RED, encoding, colour[0]);
      PutSlot(texel, desc, SVGA3D_SLOT_GREEN, Encoding::UNSIGNED, colour[1]);
      PutSlot(texel, desc, SVGA3D_SLOT_BLUE, Encoding::UNSIGNED, colour[2]);
      PutSlot(texel, desc, SVGA3D_SLOT_ALPHA, Encoding::UNSIGNED, colour[3]);
   };
   auto bump = [&](Encoding blue) {
      PutSlot(texel, desc, SVGA3D_SLOT_RED, Encoding::SIGNED, colour[0]);
      PutSlot(texel, desc, SVGA3D_SLOT_GREEN, Encoding::SIGNED, colour[1]);
      PutSlot(texel, desc, SVGA3D_SLOT_BLUE, blue, colour[2]);
      PutSlot(texel, desc, SVGA3D_SLOT_ALPHA, Encoding::UNSIGNED, colour[3]);
   };

   switch (desc->format) {
   case SVGA3D_R10G10B10_XR_BIAS_A2_UNORM:
      PutXrBias(texel, colour);
      return;
   // The converted values are clamped and rounded by UnitToByte, so out-of-range colours saturate
   // here instead of wrapping.
   case SVGA3D_AYUV: {
      double yuv[3];
      RgbToYuv(colour, yuv);
      texel[3] = UnitToByte(colour[3]);
      texel[2] = UnitToByte(yuv[0]);
      texel[1] = UnitToByte(yuv[1]);
      texel[0] = UnitToByte(yuv[2]);
      return;
   }
   case SVGA3D_D32_FLOAT_S8X24_UINT:
   case SVGA3D_D32_FLOAT:
      depth(Encoding::FLOAT);
      return;
   case SVGA3D_D24_UNORM_S8_UINT:
      depth(Encoding::UNSIGNED);
      return;
   default:
      break;
   }

   if ((flags & MIXED_BUMP_ALPHA) == MIXED_BUMP_ALPHA) {
      bump(Encoding::SIGNED);
      return;
   }
   if ((flags & MIXED_BUMP) == MIXED_BUMP) {
      bump(Encoding::UNSIGNED);
      return;
   }
   if (flags & (SVGA3D_BLOCK_UINT | SVGA3D_BLOCK_SINT | SVGA3D_BLOCK_FLOAT)) {
      Encoding encoding = EncodingOf(flags);
      // Works on a copy because colour belongs to the caller and is const; the sRGB curve has to
      // be applied before the values are quantised.
      float value[4] = { colour[0], colour[1], colour[2], colour[3] };
      if (flags & SVGA3D_BLOCK_SRGB) {
         for (uint32 i = 0; i < 3; i++) {
            value[i] = LinearToSrgb(value[i]);
         }
      }
      for (uint32 i = 0; i < 4; i++) {
         PutSlot(texel, desc, colourSlots[i], encoding, value[i]);
      }
      return;
   }
   SDrawUnsupported("SDraw_PutRaw", desc->format);
}


void
SDraw_Get(const SDrawImage *image, uint32 x, uint32 y, uint32 z,
          float colour[4])
{
   // The block size is tested first: with one texel per block SDraw_GetRaw can decode it in place,
   // otherwise the luma and chroma bytes are gathered from their separate positions.
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(image->format);
   YuvTexel yuv;
   if (HasUnitBlocks(desc)) {
      SDraw_GetRaw(TexelAddress(image, desc, x, y, z), desc, colour);
   } else if (YuvAddress(image, x, y, z, &yuv)) {
      YuvToRgb(*yuv.y, *yuv.u, *yuv.v, colour);
   } else {
      SDrawUnsupported("SDraw_Get", image->format);
   }
}


// In the YUV formats chroma is shared by two or four texels, so writing one texel also changes the
// hue of its neighbours, and the last write to a group decides it.
void
SDraw_Put(const SDrawImage *image, uint32 x, uint32 y, uint32 z,
          const float colour[4])
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(image->format);
   YuvTexel yuv;
   if (HasUnitBlocks(desc)) {
      SDraw_PutRaw(TexelAddress(image, desc, x, y, z), desc, colour);
   } else if (YuvAddress(image, x, y, z, &yuv)) {
      double value[3];
      RgbToYuv(colour, value);
      *yuv.y = TruncatedLowByte(value[0] * 255.0);
      *yuv.u = TruncatedLowByte(value[1] * 255.0);
      *yuv.v = TruncatedLowByte(value[2] * 255.0);
   } else {
      SDrawUnsupported("SDraw_Put", image->format);
   }
}


void
SDraw_FillRect(const SDrawImage *image, uint32 x, uint32 y, uint32 z,
               uint32 w, uint32 h, const float colour[4])
{
   // The rectangle is not clipped, so it must lie within the image. A width or height of 0 writes
   // nothing.
   VERIFY(image->depth == 1);
   for (uint32 r = 0; r < h; r++) {
      for (uint32 c = 0; c < w; c++) {
         SDraw_Put(image, x + c, y + r, z, colour);
      }
   }
}


void
SDraw_DrawLine(const SDrawImage *image, uint32 x0, uint32 y0, uint32 x1,
               uint32 y1, const float colour[4])
{
   VERIFY(image->depth == 1);
   VERIFY(x0 == x1 || y0 == y1);
   uint32 x = x0 < x1 ? x0 : x1;
   uint32 y = y0 < y1 ? y0 : y1;
   // Both end points are drawn: x 2 to 5 gives a width of 4, and equal points give a single texel.
   // Subtracting the smaller from the larger avoids unsigned wrap, so the ends may come in either
   // order.
   uint32 w = (x0 < x1 ? x1 - x0 : x0 - x1) + 1;
   uint32 h = (y0 < y1 ? y1 - y0 : y0 - y1) + 1;
   SDraw_FillRect(image, x, y, 0, w, h, colour);
}


// Adds two ramps, colourX growing from left to right and colourY from top to bottom. The top left
// texel is zero in every channel, alpha included, and the bottom right one is the clamped sum of
// both colours.
void
SDraw_FillGradient(const SDrawImage *image, uint32 x, uint32 y, uint32 w,
                   uint32 h, const float colourX[4], const float colourY[4])
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(image->format);
   VERIFY(SDraw_IsPixelFormat(image->format));
   VERIFY(image->depth == 1);
   VERIFY(HasUnitBlock3d(desc));
   for (uint32 r = 0; r < h; r++) {
      // With a single row the divisor would be 0, and 0/0 would put NaN into the colour; the ramp
      // stays at its start instead. With 5 rows, row 2 gets 0.5.
      float fr = h > 1 ? (float)r / (float)(h - 1) : 0.0f;
      for (uint32 c = 0; c < w; c++) {
         float fc = w > 1 ? (float)c / (float)(w - 1) : 0.0f;
         float colour[4];
         for (uint32 i = 0; i < 4; i++) {
            float v = colourX[i] * fc + colourY[i] * fr;
            colour[i] = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
         }
         SDraw_PutRaw(TexelAddress(image, desc, x + c, y + r, 0), desc, colour);
      }
   }
}


void
SDraw_ZeroImage(const SDrawImage *image)
{
   if (image->data == NULL) {
      return;
   }
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(image->format);
   SurfaceExtent extent = { image->width, image->height, image->depth };
   uint32 size = SVGA3dSurface_ImageSize(desc, &extent, image->rowPitch);
   uint32 minPitch = SVGA3dSurface_MinPitch(desc, &extent);
   // One memset suffices when rows have no padding. It is also used for block formats and volumes,
   // where the row loop below, which steps texel rows of a single slice, would not fit the layout.
   if (image->rowPitch == minPitch || !HasUnitBlock3d(desc) ||
       image->depth != 1) {
      memset(image->data, 0, size);
      return;
   }
   // Clears the texels of each row and leaves the padding bytes between minPitch and rowPitch as
   // they were.
   for (uint32 r = 0; r < image->height; r++) {
      memset(image->data + (size_t)r * image->rowPitch, 0, minPitch);
   }
}


void
SDraw_Log(const SDrawImage *image)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(image->format);
   uint32 bytes = desc->bytesPerBlock;

   if (HasUnitBlock3d(desc)) {
      VERIFY(image->depth == 1);
      if (bytes != 1 && bytes != 2 && bytes != 4 && bytes != 8 && bytes != 16) {
         SDrawUnsupported("SDraw_Log", image->format);
      }
      for (uint32 y = 0; y < image->height; y++) {
         for (uint32 x = 0; x < image->width; x++) {
            const uint8 *p = TexelAddress(image, desc, x, y, 0);
            // The copy avoids an unaligned access through a wider pointer; words beyond the texel
            // size remain zero.
            uint32 w[4] = { 0, 0, 0, 0 };
            memcpy(w, p, bytes);
            switch (bytes) {
            case 1:
               Log_Info("%02X ", p[0]);
               break;
            case 2:
               Log_Info("%04X ", (uint32)LoadBytes(p, 2));
               break;
            case 4:
               Log_Info("%08X ", w[0]);
               break;
            // Printed as one 64-bit number, high word first, whereas 16-byte texels are printed as
            // four words in memory order.
            case 8:
               Log_Info("%08X%08X ", w[1], w[0]);
               break;
            default:
               Log_Info("%08X%08X%08X%08X ", w[0], w[1], w[2], w[3]);
               break;
            }
         }
         Log_Info("\n");
      }
      return;
   }

   switch (image->format) {
   case SVGA3D_NV12:
   case SVGA3D_YV12: {
      // Luma rows plus half as many pitch-sized rows of chroma: height 4 prints 6 lines. In YV12
      // the chroma rows have half the pitch, so one stretch of rowPitch bytes there spans two of
      // them.
      uint32 rows = image->height * 3 / 2;
      for (uint32 r = 0; r < rows; r++) {
         const uint8 *row = image->data + (size_t)r * image->rowPitch;
         for (uint32 x = 0; x < image->width; x++) {
            Log_Info("%02X ", row[x]);
         }
         Log_Info("\n");
      }
      return;
   }
   case SVGA3D_UYVY: {
      // Rounds up, so an odd width still shows its last, half-used pair: width 5 prints 3 groups.
      uint32 pairs = image->width / 2 + image->width % 2;
      for (uint32 y = 0; y < image->height; y++) {
         const uint8 *row = image->data + (size_t)y * image->rowPitch;
         for (uint32 i = 0; i < pairs; i++) {
            const uint8 *p = row + 4 * (size_t)i;
            Log_Info("%02X%02X%02X%02X ", p[0], p[1], p[2], p[3]);
         }
         Log_Info("\n");
      }
      return;
   }
   default:
      SDrawUnsupported("SDraw_Log", image->format);
   }
}


uint32
SDraw_ProcessorFeatures(void)
{
   // Computed at the first call and kept. C++ initialises a local static once even when several
   // threads arrive together, so no lock is needed.
   static const uint32 word = ComputeProcessorFeatures();
   return word;
}


void
SDrawAlphaBlendRectBytes(uint8 *dstData, uint32 dstX, uint32 dstY,
                         uint32 dstPitch, const uint8 *srcData, uint32 srcX,
                         uint32 srcY, uint32 srcPitch, uint32 width,
                         uint32 height)
{
   // The plain form for processors without SSE4.1. It must stay byte for byte equal to the vector
   // form, which finishes its rows with the same loop.
   BlendColumns(dstData, dstX, dstY, dstPitch, srcData, srcX, srcY, srcPitch, 0,
                width, height);
}


/*
 * Four pixels a step: the sixteen bytes widened to 16-bit lanes, each
 * multiplied by its pixel's alpha with the byte loop's rounding (no lane
 * can overflow: 255 x 255 + 128 + 254 < 65536), subtracted, narrowed and
 * added to the source with unsigned saturation.
 */
__attribute__((target("sse4.1"))) void
SDrawAlphaBlendRectSSE41(uint8 *dstData, uint32 dstX, uint32 dstY,
                         uint32 dstPitch, const uint8 *srcData, uint32 srcX,
                         uint32 srcY, uint32 srcPitch, uint32 width,
                         uint32 height)
{
   // Spreads the alpha byte of each of the four pixels over that pixel's four positions, so a
   // single multiply handles colour and alpha together.
   const __m128i alphaBytes = _mm_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11,
                                            11, 15, 15, 15, 15);
   const __m128i zero = _mm_setzero_si128();
   const __m128i half = _mm_set1_epi16(128);
   uint32 quads = width / 4;

   const __m128i by257 = _mm_set1_epi16(257);
   /* (t + (t >> 8)) >> 8 equals (257 t) >> 16 for every 16-bit t. */
   auto scaled = [&](__m128i d, __m128i a) {
      __m128i t = _mm_add_epi16(_mm_mullo_epi16(d, a), half);
      return _mm_mulhi_epu16(t, by257);
   };

   for (uint32 r = 0; r < height; r++) {
      // Recomputed for each row because the inner loop advances both pointers.
      uint8 *d = dstData + (size_t)(dstY + r) * dstPitch + 4 * (size_t)dstX;
      const uint8 *s = srcData + (size_t)(srcY + r) * srcPitch + 4 * (size_t)srcX;
      for (uint32 q = 0; q < quads; q++, d += 16, s += 16) {
         // Unaligned loads, since a rectangle may start at an arbitrary pixel and so off a 16-byte
         // boundary.
         __m128i sv = _mm_loadu_si128((const __m128i *)s);
         __m128i dv = _mm_loadu_si128((const __m128i *)d);
         __m128i av = _mm_shuffle_epi8(sv, alphaBytes);
         // The low eight bytes are widened by conversion and the high eight by interleaving with
         // zero; both are zero extensions.
         __m128i dlo = _mm_cvtepu8_epi16(dv);
         __m128i dhi = _mm_unpackhi_epi8(dv, zero);
         __m128i alo = _mm_cvtepu8_epi16(av);
         __m128i ahi = _mm_unpackhi_epi8(av, zero);
         // The differences lie in 0..255, because the scaled part is at most the destination byte,
         // so the narrowing loses nothing. The limit at 255 comes from the saturating add below,
         // as in BlendByte.
         __m128i kept = _mm_packus_epi16(_mm_sub_epi16(dlo, scaled(dlo, alo)),
                                         _mm_sub_epi16(dhi, scaled(dhi, ahi)));
         _mm_storeu_si128((__m128i *)d, _mm_adds_epu8(sv, kept));
      }
   }
   // Finishes the up to three columns left over: width 7 has one quad, so columns 4 to 6 are done
   // here. A width below 4 is handled entirely by this call.
   BlendColumns(dstData, dstX, dstY, dstPitch, srcData, srcX, srcY, srcPitch,
                quads * 4, width, height);
}


void
SDraw_AlphaBlendRect(uint8 *dstData, uint32 dstX, uint32 dstY, uint32 dstPitch,
                     const uint8 *srcData, uint32 srcX, uint32 srcY,
                     uint32 srcPitch, uint32 width, uint32 height)
{
   // The check must precede the call: the vector routine is compiled for SSE4.1 whatever the rest
   // of the program targets, and its instructions would fault on a processor without them.
   if (SDraw_ProcessorFeatures() & SDRAW_CPU_SSE41) {
      SDrawAlphaBlendRectSSE41(dstData, dstX, dstY, dstPitch, srcData, srcX,
                               srcY, srcPitch, width, height);
   } else {
      SDrawAlphaBlendRectBytes(dstData, dstX, dstY, dstPitch, srcData, srcX,
                               srcY, srcPitch, width, height);
   }
}
