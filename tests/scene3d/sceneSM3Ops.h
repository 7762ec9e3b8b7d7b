/*
 * sceneSM3Ops.h --
 *
 *    The frame of the SM1-3 instruction rows: each row is one instruction
 *    (or one modifier) between two fixed programs of its stage, drawn as
 *    points of one pixel each, one point per input set, into a target of
 *    four floats. Input set i rides in the point's two colours and lands
 *    at pixel (2 (i mod 8) + 1, 4 + 4 (i / 8)); the row's result in r0 is
 *    what the pixel holds.
 *
 *    A vertex-stage row reads its inputs from the vertex's colours
 *    (v1, v2), and a pass-through pixel program writes the texture
 *    coordinate that carries r0. A pixel-stage row of version 2 or 3
 *    reads them from two texture coordinates that a pass-through vertex
 *    program fills. A ps_1_x row reads them as v0 and v1 (its inputs lie
 *    in [0, 1], which the vertex program's colour outputs keep) and as t0
 *    and t1; the pixel's colour is r0 clamped to [0, 1].
 */

#ifndef SCENE_SM3_OPS_H
#define SCENE_SM3_OPS_H

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sceneTypes.h"
#include "sm3Encoder.h"

namespace scene {
namespace sm3ops {

using namespace sm3;

/* The versions a row is drawn in. */
enum Stage { VS10, VS11, VS20, VS30, PS11, PS14, PS20, PS30 };

inline const char *
StageName(Stage s)
{
   static const char *const names[] = { "Vs10", "Vs11", "Vs20", "Vs30",
                                         "Ps11", "Ps14", "Ps20", "Ps30" };
   return names[s];
}

inline bool
IsVertex(Stage s)
{
   return s <= VS30;
}

inline bool
IsPS1x(Stage s)
{
   return s == PS11 || s == PS14;
}

inline uint32_t
VersionToken(Stage s)
{
   static const uint32_t tokens[] = { 0xFFFE0100, 0xFFFE0101, 0xFFFE0200, 0xFFFE0300,
                                      0xFFFF0101, 0xFFFF0104, 0xFFFF0200, 0xFFFF0300 };
   return tokens[s];
}

using Vec = std::array<double, 4>;
using Floats = std::array<float, 4>;

/* One input set: the row's sources a and b. */
struct Input {
   Floats a, b;
};

/*
 * The instruction(s) of a row: they read a and b (register tokens without
 * swizzle or modifier) and leave the result in r0.
 */
using Body = std::function<void(Program &, uint32_t a, uint32_t b, Stage)>;
using Expected = std::function<Vec(const Input &, Stage)>;

struct OpRow {
   const char *name;
   std::vector<Stage> stages;
   Body body;
   Expected expected;
   std::vector<Input> inputs;
   std::vector<std::pair<uint32_t, Floats>> floats = {};   /* c registers of the row's stage */
   double tolerance = 0;                                  /* of FloatProbe */
   std::vector<std::pair<uint32_t, std::array<int32, 4>>> ints = {};  /* i registers */
   std::vector<std::pair<uint32_t, bool>> bools = {};     /* b registers */
   /* Subroutines, after the program's own end (a ret). */
   std::function<void(Program &, uint32_t a, uint32_t b)> subroutines = {};
   /* i registers the program defines (defi), ahead of every instruction as a program must. */
   std::vector<std::pair<uint32_t, std::array<int32, 4>>> defined = {};
};

/* The row's defi instructions. */
inline void
DefineIntegers(const OpRow &row, Program &p)
{
   for (const auto &[reg, v] : row.defined) {
      p.Defi(reg, v[0], v[1], v[2], v[3]);
   }
}

/* A source: the register with a swizzle and a source modifier. */
constexpr uint32_t
S(uint32_t reg, uint32_t swizzle = XYZW, uint32_t modifier = 0)
{
   return reg | swizzle << 16 | modifier << 24;
}

/* r n as a destination: write mask, saturate, result shift (bits 24-27). */
constexpr uint32_t
R(uint32_t n, uint32_t mask = 0xF, bool saturate = false, uint32_t shift = 0)
{
   return Dst(TEMP, n, mask, saturate ? 1 : 0) | shift << 24;
}

constexpr uint32_t
RS(uint32_t n, uint32_t swizzle = XYZW, uint32_t modifier = 0)
{
   return S(Reg(TEMP, n), swizzle, modifier);
}

constexpr uint32_t
CS(uint32_t n, uint32_t swizzle = XYZW, uint32_t modifier = 0)
{
   return S(Reg(CONST, n), swizzle, modifier);
}

/* The replicated swizzle of one lane. */
constexpr uint32_t
Lane(uint32_t l)
{
   return l * 0x55u;
}

/* The row's program of its own stage and the pass-through of the other one. */
inline void
RowPrograms(const OpRow &row, Stage stage, std::vector<uint32_t> *vs, std::vector<uint32_t> *ps)
{
   enum : uint32_t { POSITION = 0, TEXCOORD = 5, COLOR = 10 };
   const uint32_t version = VersionToken(stage);
   Program p(version);
   if (IsVertex(stage)) {
      p.Dcl(POSITION, Dst(INPUT, 0)).Dcl(COLOR, Dst(INPUT, 1)).Dcl(COLOR | 1 << 16, Dst(INPUT, 2));
      if (stage == VS30) {
         p.Dcl(POSITION, Dst(OUTPUT, 0)).Dcl(TEXCOORD, Dst(OUTPUT, 1));
      }
      DefineIntegers(row, p);
      p.Op(MOV, { stage == VS30 ? Dst(OUTPUT, 0) : Dst(RASTOUT, 0), S(Reg(INPUT, 0)) });
      row.body(p, Reg(INPUT, 1), Reg(INPUT, 2), stage);
      p.Op(MOV, { stage == VS30 ? Dst(OUTPUT, 1) : Dst(OUTPUT, 0), RS(0) });
      if (row.subroutines) {
         p.Op(RET, {});
         row.subroutines(p, Reg(INPUT, 1), Reg(INPUT, 2));
      }
      *vs = p.Words();
      Program f(stage == VS30 ? 0xFFFF0300u : 0xFFFF0200u);
      if (stage == VS30) {
         f.Dcl(TEXCOORD, Dst(INPUT, 0)).Op(MOV, { Dst(COLOROUT, 0), S(Reg(INPUT, 0)) });
      } else {
         f.Dcl(0, Dst(TEXTURE, 0)).Op(MOV, { Dst(COLOROUT, 0), S(Reg(TEXTURE, 0)) });
      }
      *ps = f.Words();
      return;
   }
   /* The pixel stage's inputs through a vertex program of the matching version. */
   Program v(stage == PS30 ? 0xFFFE0300u : stage == PS20 ? 0xFFFE0200u : 0xFFFE0101u);
   v.Dcl(POSITION, Dst(INPUT, 0)).Dcl(COLOR, Dst(INPUT, 1)).Dcl(COLOR | 1 << 16, Dst(INPUT, 2));
   if (stage == PS30) {
      v.Dcl(POSITION, Dst(OUTPUT, 0)).Dcl(TEXCOORD, Dst(OUTPUT, 1))
         .Dcl(TEXCOORD | 1 << 16, Dst(OUTPUT, 2));
      v.Op(MOV, { Dst(OUTPUT, 0), S(Reg(INPUT, 0)) })
         .Op(MOV, { Dst(OUTPUT, 1), S(Reg(INPUT, 1)) })
         .Op(MOV, { Dst(OUTPUT, 2), S(Reg(INPUT, 2)) });
   } else {
      v.Op(MOV, { Dst(RASTOUT, 0), S(Reg(INPUT, 0)) })
         .Op(MOV, { Dst(OUTPUT, 0), S(Reg(INPUT, 1)) })
         .Op(MOV, { Dst(OUTPUT, 1), S(Reg(INPUT, 2)) });
      if (IsPS1x(stage)) {
         v.Op(MOV, { Dst(ATTROUT, 0), S(Reg(INPUT, 1)) }).Op(MOV, { Dst(ATTROUT, 1), S(Reg(INPUT, 2)) });
      }
   }
   *vs = v.Words();
   if (stage == PS30) {
      p.Dcl(TEXCOORD, Dst(INPUT, 0)).Dcl(TEXCOORD | 1 << 16, Dst(INPUT, 1));
      DefineIntegers(row, p);
      row.body(p, Reg(INPUT, 0), Reg(INPUT, 1), stage);
      p.Op(MOV, { Dst(COLOROUT, 0), RS(0) });
      if (row.subroutines) {
         p.Op(RET, {});
         row.subroutines(p, Reg(INPUT, 0), Reg(INPUT, 1));
      }
   } else if (stage == PS20) {
      p.Dcl(0, Dst(TEXTURE, 0)).Dcl(0, Dst(TEXTURE, 1));
      DefineIntegers(row, p);
      row.body(p, Reg(TEXTURE, 0), Reg(TEXTURE, 1), stage);
      p.Op(MOV, { Dst(COLOROUT, 0), RS(0) });
   } else {
      /* ps_1_x: r0 is the colour. */
      row.body(p, Reg(INPUT, 0), Reg(INPUT, 1), stage);
   }
   *ps = p.Words();
}

/* The scene of one row in one stage. */
inline FFScene
RowScene(const OpRow &row, Stage stage)
{
   static std::deque<std::string> names;
   names.push_back(std::string(StageName(stage)) + row.name);
   std::vector<FFVertex> points;
   std::vector<FloatProbe> probes;
   for (uint32 i = 0; i < row.inputs.size(); i++) {
      const Input &in = row.inputs[i];
      const uint32 x = 2 * (i % 8) + 1, y = 4 + 4 * (i / 8);
      FFVertex v = { { float(DeviceX(x)), float(DeviceY(y)), 0.5f }, { 0, 0, -1 },
                     { in.a[0], in.a[1], in.a[2], in.a[3] } };
      memcpy(v.specular, in.b.data(), sizeof v.specular);
      points.push_back(v);
      Vec want = row.expected(in, stage);
      if (IsPS1x(stage)) {
         for (double &w : want) {
            w = fmin(fmax(w, 0.0), 1.0);
         }
      }
      probes.push_back({ x, y, want, row.tolerance });
   }
   const auto floats = row.floats;
   const auto ints = row.ints;
   const auto bools = row.bools;
   FFScene scene = { names.back().c_str(), false, SVGA3D_PRIMITIVE_POINTLIST,
                     uint32(points.size()), points, false,
                     [=](LegacyContextState &l) {
                        for (uint32 bank = 0; bank < 2; bank++) {
                           for (const auto &[reg, v] : floats) {
                              memcpy(l.constants[bank].floats[reg], v.data(), sizeof(float) * 4);
                           }
                           for (const auto &[reg, v] : ints) {
                              memcpy(l.constants[bank].ints[reg], v.data(), sizeof(int32) * 4);
                           }
                           for (const auto &[reg, v] : bools) {
                              l.constants[bank].bools[reg] = v ? 1 : 0;
                           }
                        }
                     },
                     {} };
   scene.specular = true;
   RowPrograms(row, stage, &scene.vs, &scene.ps);
   scene.floatProbes = probes;
   return scene;
}

} // namespace sm3ops
} // namespace scene

#endif // SCENE_SM3_OPS_H
