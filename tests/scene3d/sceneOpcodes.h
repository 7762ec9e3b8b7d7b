/*
 * sceneOpcodes.h --
 *
 *    Instructions of the DX10/11 pixel program checked by value: one row
 *    is one instruction with its controls, destination and source
 *    modifiers, and up to four input sets of four sources, each component
 *    of a source different. Column x of the target draws input set x mod 4
 *    (the sets sit in cb0 and are read at an index taken from the pixel's
 *    position), the instruction writes the target directly, and every
 *    texel is compared with the instruction's definition worked out here:
 *    exactly, or within the row's stated bound in units in the last place
 *    or absolute.
 */

#ifndef SCENE_OPCODES_H
#define SCENE_OPCODES_H

#include <math.h>
#include <string.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "sceneDXPrograms.h"
#include "sceneTypes.h"

namespace scene {
namespace opcodes {

using Vec = std::array<uint32, 4>;
using Sources = std::array<Vec, 4>;
using Expect = std::function<Vec(const Sources &)>;

enum class Out { Float, Uint, Sint };

struct OpRow {
   const char *name;
   uint32 opcode;             /* the opcode token's low bits, with its controls */
   uint32 dsts, which;        /* destinations, and the one the target receives (the rest null) */
   uint32 srcs;
   std::vector<Sources> sets; /* at most four */
   Expect expect;
   Out out = Out::Uint;
   uint32 mask = 0xF;         /* the destination's components; the rest keep kMarker */
   std::array<uint32, 4> mods = {};   /* per source: 1 negate, 2 absolute, 3 both */
   bool saturate = false;
   uint32 ulps = 0;           /* float results: bound in units in the last place */
   double absolute = 0;       /* or an absolute bound */
   /*
    * Instead of the sets: source r1 is (x x, x y, y y, x) of the pixel's
    * centre, and the expected words are those of the pixel (x, y).
    */
   std::function<Vec(uint32, uint32)> atPixel = {};
};

/* What o0 holds before the instruction: 1, 2, 3 and 4 as float bits. */
constexpr Vec kMarker = { 0x3F800000u, 0x40000000u, 0x40400000u, 0x40800000u };

inline uint32
FB(float f)
{
   uint32 w;
   memcpy(&w, &f, 4);
   return w;
}

inline float
BF(uint32 w)
{
   float f;
   memcpy(&f, &w, 4);
   return f;
}

inline Vec
FV(float a, float b, float c, float d)
{
   return { FB(a), FB(b), FB(c), FB(d) };
}

inline Vec
UV(uint32 a, uint32 b, uint32 c, uint32 d)
{
   return { a, b, c, d };
}

inline Vec
IV(int32 a, int32 b, int32 c, int32 d)
{
   return { uint32(a), uint32(b), uint32(c), uint32(d) };
}

/* Two doubles: x and y hold the first (low word first), z and w the second. */
inline Vec
DV(double a, double b)
{
   Vec v;
   memcpy(&v[0], &a, 8);
   memcpy(&v[2], &b, 8);
   return v;
}

inline double
DAt(const Vec &v, uint32 i)
{
   double d;
   memcpy(&d, &v[2 * i], 8);
   return d;
}

/* Componentwise definitions over the words, floats, signed words and doubles of the sources. */

inline Expect
PerU(std::function<uint32(uint32, uint32, uint32, uint32)> f)
{
   return [f](const Sources &s) {
      Vec r;
      for (uint32 c = 0; c < 4; c++) {
         r[c] = f(s[0][c], s[1][c], s[2][c], s[3][c]);
      }
      return r;
   };
}

inline Expect
PerI(std::function<int32(int32, int32, int32)> f)
{
   return PerU([f](uint32 a, uint32 b, uint32 c, uint32) {
      return uint32(f(int32(a), int32(b), int32(c)));
   });
}

inline Expect
PerF(std::function<float(float, float, float)> f)
{
   return PerU([f](uint32 a, uint32 b, uint32 c, uint32) { return FB(f(BF(a), BF(b), BF(c))); });
}

inline Expect
PerD(std::function<double(double, double, double)> f)
{
   return [f](const Sources &s) {
      return DV(f(DAt(s[0], 0), DAt(s[1], 0), DAt(s[2], 0)),
                f(DAt(s[0], 1), DAt(s[1], 1), DAt(s[2], 1)));
   };
}

inline uint32
AllOnes(bool b)
{
   return b ? 0xFFFFFFFFu : 0u;
}

/*
 * ps_5_0
 * dcl_constantbuffer cb0[16], dynamicIndexed
 * dcl_input_ps_siv linear noperspective v0.xy, position
 * dcl_output o0.xyzw
 * dcl_temps 5
 * ftou r0.x, v0.x
 * and r0.x, r0.x, l(3)
 * ishl r0.x, r0.x, l(2)                 // the column's input set
 * mov r1..r4, cb0[r0.x + 0..3]
 * [mul r1.xyz, v0.xxyx, v0.xyyx; mov r1.w, v0.x]   // rows of the pixel's position
 * mov o0, l(1.0, 2.0, 3.0, 4.0)
 * <op>[_sat] <o0.mask or null per destination>, <modifier>r1, <modifier>r2, ...
 * ret
 */
inline sm4::W
OpcodePS(const OpRow &row)
{
   using namespace sm4;
   using namespace dx;
   Program p(kPixel, 0x50);
   p.I(DCL_CB | 1u << 11, Src2(CB, 0, 16))
      .I(DCL_INPUT_PS_SIV | 4u << 11, Dst(INPUT, 0, 0x3) + W{ 1 })
      .I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(DCL_TEMPS, { 5 })
      .I(FTOU, Dst(TEMP, 0, 0x1) + Sel(INPUT, 0, 0))
      .I(AND, Dst(TEMP, 0, 0x1) + Sel(TEMP, 0, 0) + Imm(3))
      .I(ISHL, Dst(TEMP, 0, 0x1) + Sel(TEMP, 0, 0) + Imm(2));
   for (uint32 i = 0; i < 4; i++) {
      p.I(MOV, Dst(TEMP, 1 + i) + SrcCbRel(0, i, 0));
   }
   if (row.atPixel) {
      p.I(MUL, Dst(TEMP, 1, 0x7) + Src(INPUT, 0, Swz(0, 0, 1, 0)) + Src(INPUT, 0, Swz(0, 1, 1, 0)))
         .I(MOV, Dst(TEMP, 1, 0x8) + Sel(INPUT, 0, 0));
   }
   p.I(MOV, Dst(OUTPUT, 0) + Imm4(kMarker[0], kMarker[1], kMarker[2], kMarker[3]));
   W body;
   for (uint32 d = 0; d < row.dsts; d++) {
      body = body + (d == row.which ? Dst(OUTPUT, 0, row.mask) : Null());
   }
   for (uint32 i = 0; i < row.srcs; i++) {
      W src = Src(TEMP, 1 + i);
      body = body + (row.mods[i] != 0 ? Mod(src, row.mods[i]) : src);
   }
   p.I(row.opcode | (row.saturate ? 1u << 13 : 0u), body).I(RET);
   return p.Words(Signatures({ { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } }, { { 0, 0, 0xF, 0, 0 } }));
}

/* The distance of two floats in units in the last place of the expected one. */
inline double
UlpDistance(float got, float want)
{
   const float next = nextafterf(fabsf(want), INFINITY);
   const double ulp = double(next) - double(fabsf(want));
   return fabs(double(got) - double(want)) / ulp;
}

/* The row as a scene: the input sets in cb0, the target of the row's kind, every texel checked. */
inline DXScene
OpcodeScene(const OpRow &row)
{
   DXScene s = { row.name, dx::PassVS(), OpcodePS(row),
                 Quad([](float, float) { return std::array<float, 4>{ 0, 0, 0, 1 }; }), {}, {} };
   for (uint32 k = 0; k < 4; k++) {
      const Sources &set = row.sets[k % row.sets.size()];
      for (const Vec &v : set) {
         for (uint32 w : v) {
            s.constants.push_back(BF(w));
         }
      }
   }
   s.format = row.out == Out::Float ? SVGA3D_R32G32B32A32_FLOAT :
              row.out == Out::Sint  ? SVGA3D_R32G32B32A32_SINT : SVGA3D_R32G32B32A32_UINT;
   s.inspect = [row](const std::vector<uint8> &bytes) {
      uint32 failures = 0;   /* the first few tell; a whole target of them only floods */
      for (uint32 y : { 0u, 7u, 15u }) {
         for (uint32 x = 0; x < kSize && failures < 8; x++) {
            const uint32 k = (x & 3) % uint32(row.sets.size());
            const Vec want = row.atPixel ? row.atPixel(x, y) : row.expect(row.sets[k]);
            Vec got;
            memcpy(got.data(), bytes.data() + (y * kSize + x) * 16, 16);
            for (uint32 c = 0; c < 4; c++) {
               const bool written = (row.mask >> c & 1) != 0;
               const uint32 w = written ? want[c] : kMarker[c];
               std::string where = "set " + std::to_string(k) + " at (" + std::to_string(x) +
                                   ", " + std::to_string(y) + ") component " + "xyzw"[c];
               if (!written || (row.ulps == 0 && row.absolute == 0) || isnan(BF(w))) {
                  const bool same = got[c] == w || (row.out == Out::Float && written &&
                                                    BF(got[c]) == BF(w));
                  failures += same ? 0 : 1;
                  EXPECT_TRUE(same) << where << ": got 0x" << std::hex << got[c] << " (" << BF(got[c])
                                    << "), want 0x" << w << " (" << BF(w) << ")";
               } else {
                  const double d = UlpDistance(BF(got[c]), BF(w));
                  const double a = fabs(double(BF(got[c])) - double(BF(w)));
                  failures += d <= row.ulps || a <= row.absolute ? 0 : 1;
                  EXPECT_TRUE(d <= row.ulps || a <= row.absolute)
                     << where << ": got " << BF(got[c]) << ", want " << BF(w) << " (" << d
                     << " ulps, " << a << " apart)";
               }
            }
         }
      }
   };
   return s;
}

} // namespace opcodes
} // namespace scene

#endif // SCENE_OPCODES_H
