/*
 * sceneFormats.h --
 *
 *    What the format scenes share: the programs that read a texture's
 *    texels, pass a vertex input through or write a constant, and the
 *    closed forms of the channel encodings (normalised, sRGB, half and
 *    small floats, shared exponents) that the rows are built from.
 */

#ifndef SCENE_FORMATS_H
#define SCENE_FORMATS_H

#include <math.h>
#include <string.h>

#include <vector>

#include "sceneDXPrograms.h"
#include "sm3Encoder.h"

namespace scene {

namespace formats {

using namespace dx;

/* What a program reads or writes: the resource return type and the target's format. */
enum Read : uint32 { READ_FLOAT = 5, READ_UINT = 4, READ_SINT = 3 };

inline uint32
TargetOf(Read read)
{
   return read == READ_UINT   ? SVGA3D_R32G32B32A32_UINT
          : read == READ_SINT ? SVGA3D_R32G32B32A32_SINT
                              : SVGA3D_R32G32B32A32_FLOAT;
}

/*
 * ps_4_0
 * dcl_resource_texture2d (read, read, read, read) t0
 * dcl_input_ps_siv linear noperspective v0.xy, position
 * dcl_output o0.xyzw
 * dcl_temps 1
 * ftou r0.xy, v0.xyxx
 * and r0.xy, r0.xyxx, l(w - 1, h - 1, 0, 0)      // texel (x mod w, y mod h)
 * mov r0.zw, l(0, 0, 0, 0)
 * ld r0, r0, t0
 * mov o0, r0
 * ret
 */
inline W
LoadPS(uint32 w, uint32 h, Read read)
{
   constexpr uint32 LD = 45;
   return Program(kPixel, 0x40)
      .I(DCL_RESOURCE | 3u << 11, Res(RESOURCE, 0) + W{ read * 0x1111u })
      .I(DCL_INPUT_PS_SIV | 4u << 11, Dst(INPUT, 0, 0x3) + W{ 1 })
      .I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(DCL_TEMPS, { 1 })
      .I(FTOU, Dst(TEMP, 0, 0x3) + Src(INPUT, 0, XYXY))
      .I(AND, Dst(TEMP, 0, 0x3) + Src(TEMP, 0, XYXY) + Imm4(w - 1, h - 1, 0, 0))
      .I(MOV, Dst(TEMP, 0, 0xC) + Imm4(0, 0, 0, 0))
      .I(LD, Dst(TEMP, 0) + Src(TEMP, 0) + Src(RESOURCE, 0))
      .I(MOV, Dst(OUTPUT, 0) + Src(TEMP, 0))
      .I(RET)
      .Words(Signatures({ { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } }, { { 0, 0, 0xF, 0, 0 } }));
}

/*
 * vs_4_0
 * dcl_input v0.xyzw
 * dcl_input v1.xyzw
 * dcl_input v2.xyzw
 * dcl_output_siv o0.xyzw, position
 * dcl_output o1.xyzw
 * mov o0, v0
 * mov o1, v2                          // the element under test
 * ret
 */
inline W
InputVS()
{
   return Program(kVertex, 0x40)
      .I(DCL_INPUT, Dst(INPUT, 0)).I(DCL_INPUT, Dst(INPUT, 1)).I(DCL_INPUT, Dst(INPUT, 2))
      .I(DCL_OUTPUT_SIV, Dst(OUTPUT, 0) + W{ 1 }).I(DCL_OUTPUT, Dst(OUTPUT, 1))
      .I(MOV, Dst(OUTPUT, 0) + Src(INPUT, 0)).I(MOV, Dst(OUTPUT, 1) + Src(INPUT, 2))
      .I(RET)
      .Words(Signatures({ { 0, 0, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 }, { 2, 0, 0xF, 0, 0 } },
                        { { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } }));
}

/*
 * ps_4_0
 * dcl_input_ps constant v1.xyzw
 * dcl_output o0.xyzw
 * mov o0, v1
 * ret
 */
inline W
FlatPS()
{
   return Program(kPixel, 0x40)
      .I(DCL_INPUT_PS | 1u << 11, Dst(INPUT, 1)).I(DCL_OUTPUT, Dst(OUTPUT, 0))
      .I(MOV, Dst(OUTPUT, 0) + Src(INPUT, 1)).I(RET)
      .Words(Signatures({ { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } }, { { 0, 0, 0xF, 0, 0 } }));
}

/*
 * vs_2_0
 * dcl_position v0
 * dcl_texcoord1 v1
 * def c0, scale
 * def c1, bias
 * mov oPos, v0
 * mad oD0, v1, c0, c1                 // the input, brought into [0, 1]
 */
inline std::vector<uint32>
ScaledInputVS(const std::array<float, 4> &scale, const std::array<float, 4> &bias)
{
   namespace s3 = sm3;
   constexpr uint32 MAD = 4;
   return s3::Program(0xFFFE0200u)
      .Dcl(0, s3::Dst(s3::INPUT, 0)).Dcl(5 | 1u << 16, s3::Dst(s3::INPUT, 1))
      .Def(0, scale[0], scale[1], scale[2], scale[3])
      .Def(1, bias[0], bias[1], bias[2], bias[3])
      .Op(s3::MOV, { s3::Dst(s3::RASTOUT, 0), s3::Src(s3::INPUT, 0) })
      .Op(MAD, { s3::Dst(s3::ATTROUT, 0), s3::Src(s3::INPUT, 1), s3::Src(s3::CONST, 0),
                 s3::Src(s3::CONST, 1) })
      .Words();
}

/*
 * ps_2_0
 * dcl v0
 * mov oC0, v0
 */
inline std::vector<uint32>
DiffusePS()
{
   namespace s3 = sm3;
   return s3::Program(0xFFFF0200u)
      .Dcl(0, s3::Dst(s3::INPUT, 0))
      .Op(s3::MOV, { s3::Dst(s3::COLOROUT, 0), s3::Src(s3::INPUT, 0) })
      .Words();
}

/* Closed forms of the channel encodings. */

inline double
Unorm(uint64 v, uint32 bits)
{
   return double(v) / double((uint64(1) << bits) - 1);
}

/* A two's-complement field of the given width, normalised: -2^(n-1) reads as -1 too. */
inline double
Snorm(uint64 v, uint32 bits)
{
   const int64 s = int64(v << (64 - bits)) >> (64 - bits);
   return fmax(double(s) / double((int64(1) << (bits - 1)) - 1), -1.0);
}

inline int64
Sint(uint64 v, uint32 bits)
{
   return int64(v << (64 - bits)) >> (64 - bits);
}

inline double
DecodeSRGB(double c)
{
   return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}

/* A float of e exponent bits and m mantissa bits (a sign bit when signed), as its value. */
inline double
SmallFloat(uint64 v, uint32 e, uint32 m, bool sign)
{
   const uint64 mant = v & ((uint64(1) << m) - 1), exp = v >> m & ((uint64(1) << e) - 1);
   const int bias = (1 << (e - 1)) - 1;
   const double magnitude = exp == 0 ? ldexp(double(mant), 1 - bias - int(m))
                                     : ldexp(1.0 + ldexp(double(mant), -int(m)), int(exp) - bias);
   return sign && (v >> (e + m) & 1) ? -magnitude : magnitude;
}

/* The 16 bits of a half whose value is exact (a normal number). */
inline uint32
HalfBits(double v)
{
   const uint32 sign = v < 0 ? 0x8000u : 0;
   v = fabs(v);
   if (v == 0) {
      return sign;
   }
   int exp;
   const double f = frexp(v, &exp);    /* v = f 2^exp, f in [0.5, 1) */
   return sign | uint32(exp - 1 + 15) << 10 | uint32(lround((2 * f - 1) * 1024));
}

} // namespace formats

} // namespace scene

#endif // SCENE_FORMATS_H
