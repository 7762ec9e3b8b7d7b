/*
 * sceneDXPrograms.h --
 *
 *    The DX10/11 programs the scenes draw with, encoded as a guest defines
 *    them: token streams with their signature blocks.
 */

#ifndef SCENE_DX_PROGRAMS_H
#define SCENE_DX_PROGRAMS_H

#include <math.h>
#include <string.h>

#include <utility>
#include <vector>

#include "sceneRig.h"
#include "sm4Encoder.h"

namespace scene {

/* DX10 programs, encoded here; the signature blocks follow the tokens. */

namespace dx {

using namespace sm4;

constexpr uint32 kPixel = 0, kVertex = 1;

/* Position in v0 to o0, colour in v1 to o1. */
inline W
PassVS()
{
   return Program(kVertex, 0x40)
      .I(DCL_INPUT, Dst(INPUT, 0)).I(DCL_INPUT, Dst(INPUT, 1))
      .I(DCL_OUTPUT_SIV, Dst(OUTPUT, 0) + W{ 1 }).I(DCL_OUTPUT, Dst(OUTPUT, 1))
      .I(MOV, Dst(OUTPUT, 0) + Src(INPUT, 0)).I(MOV, Dst(OUTPUT, 1) + Src(INPUT, 1))
      .I(RET)
      .Words(Signatures({ { 0, 0, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } },
                        { { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } }));
}

/* The interpolated colour. */
inline W
ColourPS()
{
   return Program(kPixel, 0x40)
      .I(DCL_INPUT_PS | 2u << 11, Dst(INPUT, 1)).I(DCL_OUTPUT, Dst(OUTPUT, 0))
      .I(MOV, Dst(OUTPUT, 0) + Src(INPUT, 1)).I(RET)
      .Words(Signatures({ { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } }, { { 0, 0, 0xF, 0, 0 } }));
}

/* cb0[0]. */
inline W
ConstantPS()
{
   return Program(kPixel, 0x40)
      .I(DCL_CB, Src2(CB, 0, 1)).I(DCL_OUTPUT, Dst(OUTPUT, 0))
      .I(MOV, Dst(OUTPUT, 0) + Src2(CB, 0, 0)).I(RET)
      .Words(Signatures({ { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } }, { { 0, 0, 0xF, 0, 0 } }));
}

enum : uint32 {
   AND = 1, BREAKC = 3, IADD = 30, ISHL = 41, OR = 60, UGE = 80, USHR = 85, UTOF = 86, XOR = 87,
   MUL = 56,
};

/*
 * ps_4_0
 * dcl_constantbuffer cb0[1]
 * dcl_output o0.xyzw
 * dcl_temps 4
 * mov r0.x, l(0)
 * loop
 *   uge r1.x, r0.x, cb0[0].x
 *   breakc_nz r1.x
 *   iadd r0.x, r0.x, l(1)
 * endloop                              // r0.x = cb0[0].x
 * switch r0.x
 *   case l(3): mov r2.y, l(0.5); break
 *   default: mov r2.y, l(0); break
 * endswitch
 * call l0                              // r2.z = 0.25
 * ishl r3.x, r0.x, l(4)
 * or r3.x, r3.x, l(1)
 * xor r3.x, r3.x, l(5)
 * and r3.y, r3.x, l(0xF0)
 * ushr r3.y, r3.y, l(4)                // ((n << 4 | 1) ^ 5), its high nibble
 * utof r1.xyzw, r0.xxxx
 * mul o0.x, r1.x, l(0.125)
 * mov o0.yz, r2.yyzy
 * utof r3.xy, r3.xyxx
 * mul o0.w, r3.x, l(1 / 255)
 * ret
 * label l0
 *   mov r2.z, l(0.25)
 * ret
 */
inline W
FlowAndBitsPS()
{
   const uint32 f05 = 0x3F000000u, f025 = 0x3E800000u, f0125 = 0x3E000000u;
   float inv255 = 1.0f / 255.0f;
   uint32 fInv255;
   memcpy(&fInv255, &inv255, 4);
   return Program(kPixel, 0x40)
      .I(DCL_CB, Src2(CB, 0, 1)).I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(DCL_TEMPS, { 4 })
      .I(MOV, Dst(TEMP, 0, 0x1) + Imm(0))
      .I(LOOP)
      .I(UGE, Dst(TEMP, 1, 0x1) + Sel(TEMP, 0, 0) + W{ 2u | 2u << 2 | CB << 12 | 2u << 20, 0, 0 })
      .I(BREAKC | 1u << 18, Sel(TEMP, 1, 0))
      .I(IADD, Dst(TEMP, 0, 0x1) + Sel(TEMP, 0, 0) + Imm(1))
      .I(ENDLOOP)
      .I(SWITCH, Sel(TEMP, 0, 0))
      .I(CASE, Imm(3)).I(MOV, Dst(TEMP, 2, 0x2) + Imm(f05)).I(BREAK)
      .I(DEFAULT).I(MOV, Dst(TEMP, 2, 0x2) + Imm(0)).I(BREAK)
      .I(ENDSWITCH)
      .I(CALL, Res(LABEL, 0))
      .I(ISHL, Dst(TEMP, 3, 0x1) + Sel(TEMP, 0, 0) + Imm(4))
      .I(OR, Dst(TEMP, 3, 0x1) + Sel(TEMP, 3, 0) + Imm(1))
      .I(XOR, Dst(TEMP, 3, 0x1) + Sel(TEMP, 3, 0) + Imm(5))
      .I(AND, Dst(TEMP, 3, 0x2) + Sel(TEMP, 3, 0) + Imm(0xF0))
      .I(USHR, Dst(TEMP, 3, 0x2) + Sel(TEMP, 3, 1) + Imm(4))
      .I(UTOF, Dst(TEMP, 1) + Src(TEMP, 0, XXXX))
      .I(MUL, Dst(OUTPUT, 0, 0x1) + Sel(TEMP, 1, 0) + Imm(f0125))
      .I(MOV, Dst(OUTPUT, 0, 0x6) + Src(TEMP, 2, Swz(1, 1, 2, 1)))
      .I(UTOF, Dst(TEMP, 3, 0x3) + Src(TEMP, 3, Swz(0, 1, 0, 0)))
      .I(MUL, Dst(OUTPUT, 0, 0x8) + Sel(TEMP, 3, 0) + Imm(fInv255))
      .I(RET)
      .I(LABEL_OP, Res(LABEL, 0))
      .I(MOV, Dst(TEMP, 2, 0x4) + Imm(f025))
      .I(RET)
      .Words(Signatures({ { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } }, { { 0, 0, 0xF, 0, 0 } }));
}

/* How the two strips of StripsGS end: cut, emit-then-cut, or their stream forms. */
enum class StripEnd { Cut, EmitThenCut, CutStream, EmitThenCutStream };

/*
 * gs_4_0 / gs_5_0
 * dcl_inputprimitive point
 * [dcl_stream m0]
 * dcl_outputtopology trianglestrip
 * dcl_maxout 6
 * dcl_input v[1][0].xyzw, v[1][1].xyzw
 * dcl_output_siv o0.xyzw, position
 * dcl_output o1.xyzw
 * the top-left triangle (-1, 1), (0, 1), (-1, 0), the point's colour:
 *   emit x 3, cut                           or
 *   emit, emit, emitThenCut                 or with the stream forms:
 *   emit_stream m0 x 3, cut_stream m0       or emit_stream m0 x 2, emitThenCut_stream m0
 * the bottom-right triangle (1, 0), (1, -1), (0, -1): emit x 3 (emit_stream m0)
 * ret
 */
inline W
StripsGS(StripEnd end)
{
   auto f = [](float v) {
      uint32 w;
      memcpy(&w, &v, 4);
      return w;
   };
   constexpr uint32 EMIT_THEN_CUT = 20, EMIT_STREAM = 117, CUT_STREAM = 118,
                    EMIT_THEN_CUT_STREAM = 119;
   const bool streams = end == StripEnd::CutStream || end == StripEnd::EmitThenCutStream;
   Program p(2, streams ? 0x50 : 0x40);
   p.I(93 | 1u << 11);
   if (streams) {
      p.I(DCL_STREAM, Res(STREAM, 0));
   }
   p.I(DCL_OUTPUT_TOPOLOGY | 5u << 11).I(DCL_MAX_OUTPUT, { 6 })
      .I(DCL_INPUT, Dst2(INPUT, 1, 0)).I(DCL_INPUT, Dst2(INPUT, 1, 1))
      .I(DCL_OUTPUT_SIV, Dst(OUTPUT, 0) + W{ 1 }).I(DCL_OUTPUT, Dst(OUTPUT, 1));
   const float corners[2][3][2] = { { { -1, 1 }, { 0, 1 }, { -1, 0 } },
                                    { { 1, 0 }, { 1, -1 }, { 0, -1 } } };
   for (int t = 0; t < 2; t++) {
      for (int v = 0; v < 3; v++) {
         p.I(MOV, Dst(OUTPUT, 0) + Imm4(f(corners[t][v][0]), f(corners[t][v][1]), f(0.5f), f(1)))
            .I(MOV, Dst(OUTPUT, 1) + Src2(INPUT, 0, 1));
         const bool last = t == 0 && v == 2;
         if (!streams) {
            p.I(last && end == StripEnd::EmitThenCut ? EMIT_THEN_CUT : EMIT);
         } else if (last && end == StripEnd::EmitThenCutStream) {
            p.I(EMIT_THEN_CUT_STREAM, Res(STREAM, 0));
         } else {
            p.I(EMIT_STREAM, Res(STREAM, 0));
         }
      }
      if (t == 0 && end == StripEnd::Cut) {
         p.I(CUT);
      } else if (t == 0 && end == StripEnd::CutStream) {
         p.I(CUT_STREAM, Res(STREAM, 0));
      }
   }
   return p.I(RET).Words(Signatures({ { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } },
                                    { { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } }));
}

/* The two triangles cut apart. */
inline W
TwoTrianglesGS()
{
   return StripsGS(StripEnd::Cut);
}

/*
 * gs_5_0
 * dcl_inputprimitive point
 * dcl_input_siv v[1][0].xyzw, position
 * dcl_input v[1][1].xyzw
 * dcl_stream m0
 * dcl_outputtopology pointlist
 * dcl_output_siv o0.xyzw, position
 * dcl_stream m1
 * dcl_outputtopology pointlist
 * dcl_output o1.xyzw
 * dcl_maxout 1
 * mov o0, v[0][0]
 * emit_stream m0
 * mul o1, v[0][1], l(2, 2, 2, 2)
 * emit_stream m1                        // stream 1: twice the vertex's colour
 * ret
 */
inline W
TwoStreamsGS()
{
   constexpr uint32 EMIT_STREAM = 117;
   const uint32 two = 0x40000000u;
   return Program(2, 0x50)
      .I(93 | 1u << 11).I(DCL_INPUT_SIV_OP, Dst2(INPUT, 1, 0) + W{ 1 })
      .I(DCL_INPUT, Dst2(INPUT, 1, 1))
      .I(DCL_STREAM, Res(STREAM, 0)).I(DCL_OUTPUT_TOPOLOGY | 1u << 11)
      .I(DCL_OUTPUT_SIV, Dst(OUTPUT, 0) + W{ 1 })
      .I(DCL_STREAM, Res(STREAM, 1)).I(DCL_OUTPUT_TOPOLOGY | 1u << 11).I(DCL_OUTPUT, Dst(OUTPUT, 1)).I(DCL_MAX_OUTPUT, { 1 })
      .I(MOV, Dst(OUTPUT, 0) + Src2(INPUT, 0, 0)).I(EMIT_STREAM, Res(STREAM, 0))
      .I(MUL, Dst(OUTPUT, 1) + Src2(INPUT, 0, 1) + Imm4(two, two, two, two))
      .I(EMIT_STREAM, Res(STREAM, 1))
      .I(RET)
      .Words(Signatures({ { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } },
                        { { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } }));
}

/*
 * cs_5_0
 * dcl_uav_raw u0
 * dcl_tgsm_raw g0, 32
 * dcl_input vThreadIDInGroupFlattened
 * dcl_input vThreadID.x
 * dcl_temps 2
 * dcl_thread_group 8, 1, 1
 * ishl r0.x, vThreadIDInGroupFlattened.x, l(2)
 * store_raw g0.x, r0.x, vThreadIDInGroupFlattened.x     // shared[i] = i
 * sync_g_t
 * iadd r1.x, vThreadIDInGroupFlattened.x, l(1)
 * and r1.x, r1.x, l(7)
 * ishl r1.x, r1.x, l(2)
 * ld_raw r1.x, r1.x, g0.x                               // shared[(i + 1) % 8]
 * iadd r1.x, r1.x, l(100)
 * ishl r0.y, vThreadID.x, l(2)
 * store_raw u0.x, r0.y, r1.x                            // u0[thread] = that + 100
 * atomic_iadd u0, l(64), l(1)                           // u0[16] counts the threads
 * ret
 */
inline W
ThreadsCS()
{
   const W flat{ 2u | 2u << 2 | TID_FLAT << 12 };
   const W thread{ 2u | 2u << 2 | 32u << 12 };
   const W shared{ 2u | 2u << 2 | TGSM << 12 | 1u << 20, 0 };
   return Program(5, 0x50)
      .I(157, Res(UAV, 0)).I(DCL_TGSM_RAW, Res(TGSM, 0) + W{ 32 })
      .I(DCL_INPUT, { TID_FLAT << 12 }).I(DCL_INPUT, { 2u | 0x1u << 4 | 32u << 12 })
      .I(DCL_TEMPS, { 2 }).I(155, { 8, 1, 1 })
      .I(ISHL, Dst(TEMP, 0, 0x1) + flat + Imm(2))
      .I(STORE_RAW, Dst(TGSM, 0, 0x1) + Sel(TEMP, 0, 0) + flat)
      .I(190 | 0x3u << 11)
      .I(IADD, Dst(TEMP, 1, 0x1) + flat + Imm(1))
      .I(AND, Dst(TEMP, 1, 0x1) + Sel(TEMP, 1, 0) + Imm(7))
      .I(ISHL, Dst(TEMP, 1, 0x1) + Sel(TEMP, 1, 0) + Imm(2))
      .I(165, Dst(TEMP, 1, 0x1) + Sel(TEMP, 1, 0) + shared)
      .I(IADD, Dst(TEMP, 1, 0x1) + Sel(TEMP, 1, 0) + Imm(100))
      .I(ISHL, Dst(TEMP, 0, 0x2) + thread + Imm(2))
      .I(STORE_RAW, Dst(UAV, 0, 0x1) + Sel(TEMP, 0, 1) + Sel(TEMP, 1, 0))
      .I(173, Res(UAV, 0) + Imm(64) + Imm(1))
      .I(RET)
      .Words(Signatures({}, {}));
}

/*
 * hs_5_0
 * hs_decls
 * dcl_input_control_point_count 3
 * dcl_output_control_point_count 3
 * dcl_tessellator_domain domain_tri
 * dcl_tessellator_partitioning partitioning_integer
 * dcl_tessellator_output_primitive output_triangle_cw
 * dcl_hs_max_tessfactor l(64)
 * hs_control_point_phase
 * dcl_input vOutputControlPointID
 * dcl_input v[3][0].xyzw
 * dcl_input v[3][1].xyzw
 * dcl_output o0.xyzw
 * dcl_output o1.xyzw
 * mov o0, v[vOutputControlPointID][0]
 * mov o1, v[vOutputControlPointID][1]
 * ret
 * hs_fork_phase
 * dcl_hs_fork_phase_instance_count 3
 * dcl_input vForkInstanceID
 * dcl_output_siv o0.x, finalTriUeq0EdgeTessFactor
 * dcl_output_siv o1.x, finalTriVeq0EdgeTessFactor
 * dcl_output_siv o2.x, finalTriWeq0EdgeTessFactor
 * dcl_temps 1
 * dcl_index_range o0.x, 3
 * mov r0.x, vForkInstanceID.x
 * mov o[r0.x + 0].x, l(2)
 * ret
 * hs_fork_phase
 * dcl_output_siv o3.x, finalTriInsideTessFactor
 * mov o3.x, l(2)
 * ret
 *
 * joinPhase: the edges' phase comes last as hs_join_phase, with
 * dcl_hs_join_phase_instance_count 3 and vJoinInstanceID in place of the
 * fork phase's count and id.
 */
inline W
TriangleHS(bool joinPhase = false)
{
   constexpr uint32 DCL_JOIN_INSTANCE_COUNT = 154, JOIN_ID = 24;
   const uint32 two = 0x40000000u;
   const uint32 instanceId = joinPhase ? JOIN_ID : FORK_ID;
   Program edges(3, 0x50), inside(3, 0x50);
   edges.I(joinPhase ? HS_JOIN_PHASE : HS_FORK_PHASE)
      .I(joinPhase ? DCL_JOIN_INSTANCE_COUNT : DCL_FORK_INSTANCE_COUNT, { 3 })
      .I(DCL_INPUT, { instanceId << 12 })
      .I(DCL_OUTPUT_SIV, Dst(OUTPUT, 0, 1) + W{ 17 }).I(DCL_OUTPUT_SIV, Dst(OUTPUT, 1, 1) + W{ 18 })
      .I(DCL_OUTPUT_SIV, Dst(OUTPUT, 2, 1) + W{ 19 }).I(DCL_TEMPS, { 1 })
      .I(DCL_INDEX_RANGE, Dst(OUTPUT, 0, 1) + W{ 3 })
      .I(MOV, Dst(TEMP, 0, 1) + Special4(instanceId, XXXX))
      .I(MOV, DstRel(OUTPUT, 0, 0, 1) + Imm(two)).I(RET);
   inside.I(HS_FORK_PHASE).I(DCL_OUTPUT_SIV, Dst(OUTPUT, 3, 1) + W{ 20 })
      .I(MOV, Dst(OUTPUT, 3, 1) + Imm(two)).I(RET);
   auto body = [](const Program &phase) { return W(phase.w.begin() + 2, phase.w.end()); };
   return Program(3, 0x50)
      .I(HS_DECLS).I(DCL_ICP_COUNT | 3u << 11).I(DCL_OCP_COUNT | 3u << 11)
      .I(DCL_TESS_DOMAIN | 2u << 11).I(DCL_TESS_PARTITIONING | 1u << 11)
      .I(DCL_TESS_OUTPUT_PRIMITIVE | 3u << 11).I(DCL_HS_MAX_TESSFACTOR, { 0x42800000u })
      .I(HS_CP_PHASE).I(DCL_INPUT, { OCP_ID << 12 }).I(DCL_INPUT, Dst2(INPUT, 3, 0))
      .I(DCL_INPUT, Dst2(INPUT, 3, 1)).I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(DCL_OUTPUT, Dst(OUTPUT, 1))
      .I(MOV, Dst(OUTPUT, 0) + Src2RelOuter(INPUT, Special(OCP_ID), 0))
      .I(MOV, Dst(OUTPUT, 1) + Src2RelOuter(INPUT, Special(OCP_ID), 1)).I(RET)
      .Raw(body(joinPhase ? inside : edges)).Raw(body(joinPhase ? edges : inside))
      .Words(Signatures({ { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } },
                        { { 0, 0, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } },
                        { { 0, 17, 1, 0, 0 }, { 1, 18, 1, 0, 0 }, { 2, 19, 1, 0, 0 },
                          { 3, 20, 1, 0, 0 } }));
}

/*
 * ds_5_0
 * dcl_input_control_point_count 3
 * dcl_tessellator_domain domain_tri
 * dcl_input vDomain.xyz
 * dcl_input vicp[3][0].xyzw
 * dcl_output_siv o0.xyzw, position
 * dcl_output o1.xyzw
 * dcl_temps 1
 * mul r0, vicp[0][0], vDomain.xxxx
 * mad r0, vicp[1][0], vDomain.yyyy, r0
 * mad o0, vicp[2][0], vDomain.zzzz, r0      // the point at its domain location
 * mov o1.xyz, vDomain.xyzx                  // the colour is the location itself
 * mov o1.w, l(1)
 * ret
 */
inline W
TriangleDS()
{
   constexpr uint32 DOMAIN_POINT = 28, MAD = 50;
   auto domain = [](uint32 c) { return W{ 2u | 2u << 2 | c << 4 | DOMAIN_POINT << 12 }; };
   return Program(4, 0x50)
      .I(DCL_ICP_COUNT | 3u << 11).I(DCL_TESS_DOMAIN | 2u << 11)
      .I(DCL_INPUT, { 2u | 0x7u << 4 | DOMAIN_POINT << 12 }).I(DCL_INPUT, Dst2(ICP, 3, 0))
      .I(DCL_OUTPUT_SIV, Dst(OUTPUT, 0) + W{ 1 }).I(DCL_OUTPUT, Dst(OUTPUT, 1)).I(DCL_TEMPS, { 1 })
      .I(MUL, Dst(TEMP, 0) + Src2(ICP, 0, 0) + domain(0))
      .I(MAD, Dst(TEMP, 0) + Src2(ICP, 1, 0) + domain(1) + Src(TEMP, 0))
      .I(MAD, Dst(OUTPUT, 0) + Src2(ICP, 2, 0) + domain(2) + Src(TEMP, 0))
      .I(MOV, Dst(OUTPUT, 1, 0x7) + W{ 2u | 1u << 2 | Swz(0, 1, 2, 0) << 4 | DOMAIN_POINT << 12 })
      .I(MOV, Dst(OUTPUT, 1, 0x8) + Imm(0x3F800000u))
      .I(RET)
      .Words(Signatures({ { 0, 0, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } },
                        { { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } },
                        { { 0, 17, 1, 0, 0 }, { 1, 18, 1, 0, 0 }, { 2, 19, 1, 0, 0 },
                          { 3, 20, 1, 0, 0 } }));
}

/*
 * cs_5_0
 * dcl_globalFlags enableDoublePrecisionFloatOps
 * dcl_resource_structured t0, 8
 * dcl_uav_raw u0
 * dcl_input vThreadID.x
 * dcl_temps 2
 * dcl_thread_group 4, 1, 1
 * ld_structured r0.x, vThreadID.x, l(4), t0.xxxx          // second word of element t
 * ishl r0.y, vThreadID.x, l(2)
 * store_raw u0.x, r0.y, r0.x                              // u0[t] = t0[t].b
 * ftod r1.xy, l(1.0)
 * ftod r1.zw, l(2^-30)
 * dadd r1.xy, r1.xyxy, r1.zwzw                            // 1 + 2^-30, which a float rounds to 1
 * dmul r1.xy, r1.xyxy, d(3.0)
 * store_raw u0.xy, l(16), r1.xyxx                         // words 4 and 5: the double's bits
 * ret
 */
inline W
StructuredAndDoublesCS()
{
   const W thread{ 2u | 2u << 2 | 32u << 12 };
   const uint32 FTOD = 202, DMUL = 194, DCL_GLOBAL_FLAGS = 106;
   return Program(5, 0x50)
      .I(DCL_GLOBAL_FLAGS | 1u << 12)
      .I(DCL_RESOURCE_STRUCTURED, Res(RESOURCE, 0) + W{ 8 }).I(157, Res(UAV, 0))
      .I(DCL_INPUT, { 2u | 0x1u << 4 | 32u << 12 }).I(DCL_TEMPS, { 2 }).I(155, { 4, 1, 1 })
      .I(LD_STRUCTURED, Dst(TEMP, 0, 0x1) + thread + Imm(4) + Src(RESOURCE, 0, XXXX))
      .I(ISHL, Dst(TEMP, 0, 0x2) + thread + Imm(2))
      .I(STORE_RAW, Dst(UAV, 0, 0x1) + Sel(TEMP, 0, 1) + Sel(TEMP, 0, 0))
      .I(FTOD, Dst(TEMP, 1, 0x3) + Imm(0x3F800000u))
      .I(FTOD, Dst(TEMP, 1, 0xC) + Imm(0x30800000u))
      .I(DADD, Dst(TEMP, 1, 0x3) + Src(TEMP, 1, XYXY) + Src(TEMP, 1, Swz(2, 3, 2, 3)))
      .I(DMUL, Dst(TEMP, 1, 0x3) + Src(TEMP, 1, XYXY) + W{ 2u | IMM64 << 12, 0, 0x40080000u, 0, 0x40080000u })
      .I(STORE_RAW, Dst(UAV, 0, 0x3) + Imm(16) + Src(TEMP, 1, XYXY))
      .I(RET)
      .Words(Signatures({}, {}));
}

/*
 * ps_4_1
 * dcl_resource_texture2d (float, float, float, float) t0
 * dcl_sampler s0
 * dcl_output o0.xyzw
 * dcl_temps 3
 * sample r0, l(5.5 / 16, 9.5 / 16, 0, 0), t0, s0     // texel (5, 9)
 * ld r1, l(3, 12, 0, 0), t0                           // texel (3, 12)
 * gather4 r2, l(5 / 16, 7 / 16, 0, 0), t0, s0         // red of texels (4, 7), (5, 7), (5, 6), (4, 6)
 * mov o0.x, r0.x
 * mov o0.y, r1.y
 * mov o0.z, r2.y
 * mov o0.w, r2.w
 * ret
 */
inline W
SamplingPS()
{
   auto f = [](float v) {
      uint32 w;
      memcpy(&w, &v, 4);
      return w;
   };
   return Program(kPixel, 0x41)
      .I(DCL_RESOURCE | 3u << 11, Res(RESOURCE, 0) + W{ 0x5555 })
      .I(DCL_SAMPLER, Res(SAMPLER, 0)).I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(DCL_TEMPS, { 3 })
      .I(SAMPLE, Dst(TEMP, 0) + Imm4(f(5.5f / 16), f(9.5f / 16), 0, 0) + Src(RESOURCE, 0) +
                    Res(SAMPLER, 0))
      .I(45, Dst(TEMP, 1) + Imm4(3, 12, 0, 0) + Src(RESOURCE, 0))
      .I(109, Dst(TEMP, 2) + Imm4(f(5.0f / 16), f(7.0f / 16), 0, 0) + Src(RESOURCE, 0) +
                 Res(SAMPLER, 0))
      .I(MOV, Dst(OUTPUT, 0, 0x1) + Sel(TEMP, 0, 0)).I(MOV, Dst(OUTPUT, 0, 0x2) + Sel(TEMP, 1, 1))
      .I(MOV, Dst(OUTPUT, 0, 0x4) + Sel(TEMP, 2, 1)).I(MOV, Dst(OUTPUT, 0, 0x8) + Sel(TEMP, 2, 3))
      .I(RET)
      .Words(Signatures({ { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } }, { { 0, 0, 0xF, 0, 0 } }));
}

/* A float's bits. */
inline uint32
F(float v)
{
   uint32 w;
   memcpy(&w, &v, 4);
   return w;
}

enum : uint32 {
   SAMPLE_C_LZ = 71, SAMPLE_L = 72, SAMPLE_D = 73, SAMPLE_B = 74, RESINFO = 61, GATHER4 = 109,
   GATHER4_C = 126, GATHER4_PO = 127, FTOU = 28, IEQ = 32, ULT = 79, ELSE = 18, RETC = 63,
   DCL_INPUT_PS_SIV = 100,
};

/*
 * ps_5_0
 * dcl_resource_texture2d (float, float, float, float) t0    // the mip chain
 * dcl_sampler s0
 * dcl_input_ps linear v1.xy                                   // (u, v) over the target
 * dcl_output o0.xyzw
 * dcl_temps 4
 * sample r0, v1.xyxx, t0, s0                                  // 0.5 texels a pixel: level 0
 * sample_b r1, v1.xyxx, t0, s0, l(3)                          // log2 0.5 + 3: level 2
 * sample_d r2, v1.xyxx, t0, s0, l(0.25, 0), l(0, 0.25)        // 2 texels a pixel: level 1
 * sample_l r3, v1.xyxx, t0, s0, l(3)                          // level 3
 * mov o0.x, r0.x
 * mov o0.y, r1.x
 * mov o0.z, r2.x
 * mov o0.w, r3.x
 * ret
 */
inline W
MipLevelsPS()
{
   return Program(kPixel, 0x50)
      .I(DCL_RESOURCE | 3u << 11, Res(RESOURCE, 0) + W{ 0x5555 })
      .I(DCL_SAMPLER, Res(SAMPLER, 0)).I(DCL_INPUT_PS | 2u << 11, Dst(INPUT, 1, 0x3))
      .I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(DCL_TEMPS, { 4 })
      .I(SAMPLE, Dst(TEMP, 0) + Src(INPUT, 1, XYXY) + Src(RESOURCE, 0) + Res(SAMPLER, 0))
      .I(SAMPLE_B, Dst(TEMP, 1) + Src(INPUT, 1, XYXY) + Src(RESOURCE, 0) + Res(SAMPLER, 0) +
                      Imm(F(3)))
      .I(SAMPLE_D, Dst(TEMP, 2) + Src(INPUT, 1, XYXY) + Src(RESOURCE, 0) + Res(SAMPLER, 0) +
                      Imm4(F(0.25f), 0, 0, 0) + Imm4(0, F(0.25f), 0, 0))
      .I(SAMPLE_L, Dst(TEMP, 3) + Src(INPUT, 1, XYXY) + Src(RESOURCE, 0) + Res(SAMPLER, 0) +
                      Imm(F(3)))
      .I(MOV, Dst(OUTPUT, 0, 0x1) + Sel(TEMP, 0, 0)).I(MOV, Dst(OUTPUT, 0, 0x2) + Sel(TEMP, 1, 0))
      .I(MOV, Dst(OUTPUT, 0, 0x4) + Sel(TEMP, 2, 0)).I(MOV, Dst(OUTPUT, 0, 0x8) + Sel(TEMP, 3, 0))
      .I(RET)
      .Words(Signatures({ { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } }, { { 0, 0, 0xF, 0, 0 } }));
}

/*
 * ps_5_0
 * dcl_resource_texture2d (float, float, float, float) t0    // the mip chain, 8 x 4, 4 levels
 * dcl_output o0.xyzw
 * dcl_temps 2
 * resinfo r0.xyzw, l(1), t0.xyzw                              // (4, 2, 0, 4)
 * resinfo_uint r1.xyzw, l(0), t0.xyzw                         // (8, 4, 0, 4)
 * utof r1.xw, r1.xxxw
 * mul o0.xy, r0.xyxx, l(1 / 16, 1 / 16)
 * mul o0.zw, r1.xxxw, l(1 / 16, 1 / 16)
 * ret
 */
inline W
ResourceInfoPS()
{
   constexpr uint32 UTOF_OP = 86;
   const uint32 sixteenth = F(1.0f / 16);
   return Program(kPixel, 0x50)
      .I(DCL_RESOURCE | 3u << 11, Res(RESOURCE, 0) + W{ 0x5555 })
      .I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(DCL_TEMPS, { 2 })
      .I(RESINFO, Dst(TEMP, 0) + Imm(1) + Src(RESOURCE, 0))
      .I(RESINFO | 2u << 11, Dst(TEMP, 1) + Imm(0) + Src(RESOURCE, 0))
      .I(UTOF_OP, Dst(TEMP, 1, 0x9) + Src(TEMP, 1, Swz(0, 0, 0, 3)))
      .I(MUL, Dst(OUTPUT, 0, 0x3) + Src(TEMP, 0, Swz(0, 1, 0, 0)) +
                 Imm4(sixteenth, sixteenth, sixteenth, sixteenth))
      .I(MUL, Dst(OUTPUT, 0, 0xC) + Src(TEMP, 1, Swz(0, 0, 0, 3)) +
                 Imm4(sixteenth, sixteenth, sixteenth, sixteenth))
      .I(RET)
      .Words(Signatures({ { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } }, { { 0, 0, 0xF, 0, 0 } }));
}

/*
 * ps_5_0
 * dcl_resource_texture2d (float, float, float, float) t0    // the coordinate texture
 * dcl_sampler s0
 * dcl_output o0.xyzw
 * dcl_temps 2
 * gather4_po r0, l(5 / 16, 7 / 16), l(2, -3), t0.xyzw, s0.x  // red of columns 6 and 7
 * gather4_aoffimmi(-1, 2, 0) r1, l(5 / 16, 7 / 16), t0.xyzw, s0.y   // green of rows 8 and 9
 * mov o0.xy, r0.xyxx                                          // columns 6, 7
 * mov o0.zw, r1.xxxz                                          // rows 9, 8
 * ret
 */
inline W
GatherOffsetsPS()
{
   const W at = Imm4(F(5.0f / 16), F(7.0f / 16), 0, 0);
   /* The sample-controls extended token: texel offsets u -1, v 2. */
   const uint32 offsets = 1u | (uint32(-1) & 0xF) << 9 | 2u << 13;
   W gather = { GATHER4 | 0x80000000u, offsets };
   gather = gather + Dst(TEMP, 1) + at + Src(RESOURCE, 0) + Sel(SAMPLER, 0, 1);
   gather[0] |= uint32(gather.size()) << 24;
   return Program(kPixel, 0x50)
      .I(DCL_RESOURCE | 3u << 11, Res(RESOURCE, 0) + W{ 0x5555 })
      .I(DCL_SAMPLER, Res(SAMPLER, 0)).I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(DCL_TEMPS, { 2 })
      .I(GATHER4_PO, Dst(TEMP, 0) + at + Imm4(2, uint32(-3), 0, 0) + Src(RESOURCE, 0) +
                        Sel(SAMPLER, 0, 0))
      .Raw(gather)
      .I(MOV, Dst(OUTPUT, 0, 0x3) + Src(TEMP, 0, XYXY))
      .I(MOV, Dst(OUTPUT, 0, 0xC) + Src(TEMP, 1, Swz(0, 0, 0, 2)))
      .I(RET)
      .Words(Signatures({ { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } }, { { 0, 0, 0xF, 0, 0 } }));
}

/*
 * ps_4_0
 * dcl_input_ps_siv linear noperspective v0.xy, position
 * dcl_output o0.xyzw
 * dcl_temps 5
 * ftou r0.xy, v0.xyxx                 // the pixel's column x and row y
 * mov r1.xy, l(0, 0)                  // sum, i
 * loop
 *   uge r2.x, r1.y, r0.x
 *   breakc_nz r2.x
 *   iadd r1.y, r1.y, l(1)
 *   and r2.y, r1.y, l(1)
 *   if_nz r2.y
 *     continue                        // odd i are skipped
 *   endif
 *   iadd r1.x, r1.x, r1.y             // sum of the even i in 1..x: m (m + 1), m = x / 2
 * endloop
 * ult r2.z, r0.y, l(8)
 * if_nz r2.z
 *   mov r3.y, l(0.25)                 // the top half
 * else
 *   mov r3.y, l(0.75)
 * endif
 * utof r4.x, r1.x
 * mul o0.x, r4.x, l(1 / 64)
 * mov o0.y, r3.y
 * mov o0.zw, l(0, 0, 1, 1)
 * ieq r2.w, r0.x, r0.y
 * retc_nz r2.w                        // the diagonal returns with blue 1
 * mov o0.z, l(0.5)
 * ret
 */
inline W
BranchesPS()
{
   constexpr uint32 UTOF_OP = 86;
   return Program(kPixel, 0x40)
      .I(DCL_INPUT_PS_SIV | 4u << 11, Dst(INPUT, 0, 0x3) + W{ 1 })
      .I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(DCL_TEMPS, { 5 })
      .I(FTOU, Dst(TEMP, 0, 0x3) + Src(INPUT, 0, XYXY))
      .I(MOV, Dst(TEMP, 1, 0x3) + Imm4(0, 0, 0, 0))
      .I(LOOP)
      .I(UGE, Dst(TEMP, 2, 0x1) + Sel(TEMP, 1, 1) + Sel(TEMP, 0, 0))
      .I(BREAKC | 1u << 18, Sel(TEMP, 2, 0))
      .I(IADD, Dst(TEMP, 1, 0x2) + Sel(TEMP, 1, 1) + Imm(1))
      .I(AND, Dst(TEMP, 2, 0x2) + Sel(TEMP, 1, 1) + Imm(1))
      .I(IF | 1u << 18, Sel(TEMP, 2, 1)).I(CONTINUE).I(ENDIF)
      .I(IADD, Dst(TEMP, 1, 0x1) + Sel(TEMP, 1, 0) + Sel(TEMP, 1, 1))
      .I(ENDLOOP)
      .I(ULT, Dst(TEMP, 2, 0x4) + Sel(TEMP, 0, 1) + Imm(8))
      .I(IF | 1u << 18, Sel(TEMP, 2, 2))
      .I(MOV, Dst(TEMP, 3, 0x2) + Imm(F(0.25f)))
      .I(ELSE)
      .I(MOV, Dst(TEMP, 3, 0x2) + Imm(F(0.75f)))
      .I(ENDIF)
      .I(UTOF_OP, Dst(TEMP, 4, 0x1) + Sel(TEMP, 1, 0))
      .I(MUL, Dst(OUTPUT, 0, 0x1) + Sel(TEMP, 4, 0) + Imm(F(1.0f / 64)))
      .I(MOV, Dst(OUTPUT, 0, 0x2) + Sel(TEMP, 3, 1))
      .I(MOV, Dst(OUTPUT, 0, 0xC) + Imm4(0, 0, F(1), F(1)))
      .I(IEQ, Dst(TEMP, 2, 0x8) + Sel(TEMP, 0, 0) + Sel(TEMP, 0, 1))
      .I(RETC | 1u << 18, Sel(TEMP, 2, 3))
      .I(MOV, Dst(OUTPUT, 0, 0x4) + Imm(F(0.5f)))
      .I(RET)
      .Words(Signatures({ { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } }, { { 0, 0, 0xF, 0, 0 } }));
}

/*
 * cs_5_0
 * dcl_resource_raw t0
 * dcl_uav_raw u0
 * dcl_uav_raw u1
 * dcl_input vThreadGroupID.xy
 * dcl_input vThreadIDInGroup.xy
 * dcl_temps 4
 * dcl_thread_group 4, 2, 1
 * ishl r0.x, vThreadGroupID.y, l(1)
 * iadd r0.x, r0.x, vThreadGroupID.x
 * ishl r0.x, r0.x, l(3)
 * ishl r0.y, vThreadIDInGroup.y, l(2)
 * iadd r0.x, r0.x, r0.y
 * iadd r0.x, r0.x, vThreadIDInGroup.x       // s = (2 gy + gx) 8 + 4 ly + lx
 * ishl r0.y, r0.x, l(2)                     // its byte offset
 * ld_raw r1.x, r0.y, t0.xxxx
 * ld_raw r1.y, r0.y, u1.xxxx
 * iadd r1.x, r1.x, r1.y
 * ishl r2.x, vThreadGroupID.x, l(16)
 * ishl r2.y, vThreadGroupID.y, l(12)
 * ishl r2.z, vThreadIDInGroup.y, l(4)
 * or r2.x, r2.x, r2.y
 * or r2.x, r2.x, r2.z
 * or r2.x, r2.x, vThreadIDInGroup.x
 * iadd r1.x, r1.x, r2.x
 * store_raw u0.x, r0.y, r1.x                // u0[s] = t0[s] + u1[s] + the ids' bits
 * imm_atomic_iadd r3.x, u0, l(192), l(1)    // u0[48] counts; each thread gets one of 0..47
 * ushr r3.y, r3.x, l(5)
 * ishl r3.y, r3.y, l(2)
 * iadd r3.y, r3.y, l(196)
 * and r3.z, r3.x, l(31)
 * ishl r3.z, l(1), r3.z
 * atomic_or u0, r3.y, r3.z                  // bit k of words 49 and 50: k was handed out
 * xor r3.w, r0.x, l(21)
 * imm_atomic_umax r3.x, u0, l(204), r3.w    // u0[51] = max of s ^ 21
 * iadd r3.w, r0.x, l(1)
 * imm_atomic_cmp_exch r3.x, u0, l(208), l(0), r3.w   // u0[52]: the first thread's s + 1
 * ieq r3.x, r3.x, l(0)
 * if_nz r3.x
 *   atomic_iadd u0, l(212), l(1)            // u0[53] counts the exchanges that won: one
 * endif
 * ret
 */
inline W
RawLoadsAndAtomicsCS()
{
   constexpr uint32 TGID = 33, TID_IN_GROUP = 34;
   constexpr uint32 ATOMIC_OR = 170, ATOMIC_IADD = 173, IMM_ATOMIC_IADD = 180,
                    IMM_ATOMIC_CMP_EXCH = 185, IMM_ATOMIC_UMAX = 188;
   auto group = [](uint32 c) { return W{ 2u | 2u << 2 | c << 4 | TGID << 12 }; };
   auto local = [](uint32 c) { return W{ 2u | 2u << 2 | c << 4 | TID_IN_GROUP << 12 }; };
   return Program(5, 0x50)
      .I(DCL_RESOURCE_RAW, Res(RESOURCE, 0)).I(157, Res(UAV, 0)).I(157, Res(UAV, 1))
      .I(DCL_INPUT, { 2u | 0x3u << 4 | TGID << 12 })
      .I(DCL_INPUT, { 2u | 0x3u << 4 | TID_IN_GROUP << 12 })
      .I(DCL_TEMPS, { 4 }).I(155, { 4, 2, 1 })
      .I(ISHL, Dst(TEMP, 0, 0x1) + group(1) + Imm(1))
      .I(IADD, Dst(TEMP, 0, 0x1) + Sel(TEMP, 0, 0) + group(0))
      .I(ISHL, Dst(TEMP, 0, 0x1) + Sel(TEMP, 0, 0) + Imm(3))
      .I(ISHL, Dst(TEMP, 0, 0x2) + local(1) + Imm(2))
      .I(IADD, Dst(TEMP, 0, 0x1) + Sel(TEMP, 0, 0) + Sel(TEMP, 0, 1))
      .I(IADD, Dst(TEMP, 0, 0x1) + Sel(TEMP, 0, 0) + local(0))
      .I(ISHL, Dst(TEMP, 0, 0x2) + Sel(TEMP, 0, 0) + Imm(2))
      .I(LD_RAW, Dst(TEMP, 1, 0x1) + Sel(TEMP, 0, 1) + Src(RESOURCE, 0, XXXX))
      .I(LD_RAW, Dst(TEMP, 1, 0x2) + Sel(TEMP, 0, 1) + Src(UAV, 1, XXXX))
      .I(IADD, Dst(TEMP, 1, 0x1) + Sel(TEMP, 1, 0) + Sel(TEMP, 1, 1))
      .I(ISHL, Dst(TEMP, 2, 0x1) + group(0) + Imm(16))
      .I(ISHL, Dst(TEMP, 2, 0x2) + group(1) + Imm(12))
      .I(ISHL, Dst(TEMP, 2, 0x4) + local(1) + Imm(4))
      .I(OR, Dst(TEMP, 2, 0x1) + Sel(TEMP, 2, 0) + Sel(TEMP, 2, 1))
      .I(OR, Dst(TEMP, 2, 0x1) + Sel(TEMP, 2, 0) + Sel(TEMP, 2, 2))
      .I(OR, Dst(TEMP, 2, 0x1) + Sel(TEMP, 2, 0) + local(0))
      .I(IADD, Dst(TEMP, 1, 0x1) + Sel(TEMP, 1, 0) + Sel(TEMP, 2, 0))
      .I(STORE_RAW, Dst(UAV, 0, 0x1) + Sel(TEMP, 0, 1) + Sel(TEMP, 1, 0))
      .I(IMM_ATOMIC_IADD, Dst(TEMP, 3, 0x1) + Res(UAV, 0) + Imm(192) + Imm(1))
      .I(USHR, Dst(TEMP, 3, 0x2) + Sel(TEMP, 3, 0) + Imm(5))
      .I(ISHL, Dst(TEMP, 3, 0x2) + Sel(TEMP, 3, 1) + Imm(2))
      .I(IADD, Dst(TEMP, 3, 0x2) + Sel(TEMP, 3, 1) + Imm(196))
      .I(AND, Dst(TEMP, 3, 0x4) + Sel(TEMP, 3, 0) + Imm(31))
      .I(ISHL, Dst(TEMP, 3, 0x4) + Imm(1) + Sel(TEMP, 3, 2))
      .I(ATOMIC_OR, Res(UAV, 0) + Sel(TEMP, 3, 1) + Sel(TEMP, 3, 2))
      .I(XOR, Dst(TEMP, 3, 0x8) + Sel(TEMP, 0, 0) + Imm(21))
      .I(IMM_ATOMIC_UMAX, Dst(TEMP, 3, 0x1) + Res(UAV, 0) + Imm(204) + Sel(TEMP, 3, 3))
      .I(IADD, Dst(TEMP, 3, 0x8) + Sel(TEMP, 0, 0) + Imm(1))
      .I(IMM_ATOMIC_CMP_EXCH, Dst(TEMP, 3, 0x1) + Res(UAV, 0) + Imm(208) + Imm(0) +
                                 Sel(TEMP, 3, 3))
      .I(IEQ, Dst(TEMP, 3, 0x1) + Sel(TEMP, 3, 0) + Imm(0))
      .I(IF | 1u << 18, Sel(TEMP, 3, 0))
      .I(ATOMIC_IADD, Res(UAV, 0) + Imm(212) + Imm(1))
      .I(ENDIF)
      .I(RET)
      .Words(Signatures({}, {}));
}

/*
 * ps_5_0
 * dcl_resource_texture2d (float, float, float, float) t0    // depth (i + 0.5) / 16 in column i
 * dcl_sampler s0, mode_comparison                             // less or equal
 * dcl_input_ps linear v1.xy
 * dcl_output o0.xyzw
 * dcl_temps 2
 * sample_c r0.x, v1.xyxx, t0.xxxx, s0, l(0.5)                 // the pixel's own column: i >= 8
 * sample_c_lz r0.y, v1.xyxx, t0.xxxx, s0, l(0.25)             // i >= 4
 * gather4_c r1, l(0.5, 0.5), t0.xyzw, s0.x, l(0.5)            // columns 7, 8, 8, 7: (0, 1, 1, 0)
 *   (programmableOffset: gather4_po_c r1, l(7/16, 0.5), l(1, 0), t0.xyzw, s0.x, l(0.5),
 *    one texel to the left and offset one to the right: the same columns)
 * mov o0.xy, r0.xyxx
 * mul r1, r1, l(0.5, 0.25, 0.5, 0.25)
 * add o0.z, r1.x, r1.y
 * add o0.w, r1.z, r1.w
 * ret
 */
inline W
ComparisonsPS(bool programmableOffset = false)
{
   constexpr uint32 SAMPLE_C = 70, GATHER4_PO_C = 128;
   const uint32 half = F(0.5f), quarter = F(0.25f);
   const W gather = programmableOffset ?
      W{ GATHER4_PO_C } + Dst(TEMP, 1) + Imm4(F(7.0f / 16), half, 0, 0) + Imm4(1, 0, 0, 0) :
      W{ GATHER4_C } + Dst(TEMP, 1) + Imm4(half, half, 0, 0);
   return Program(kPixel, 0x50)
      .I(DCL_RESOURCE | 3u << 11, Res(RESOURCE, 0) + W{ 0x5555 })
      .I(DCL_SAMPLER | 1u << 11, Res(SAMPLER, 0)).I(DCL_INPUT_PS | 2u << 11, Dst(INPUT, 1, 0x3))
      .I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(DCL_TEMPS, { 2 })
      .I(SAMPLE_C, Dst(TEMP, 0, 0x1) + Src(INPUT, 1, XYXY) + Src(RESOURCE, 0, XXXX) +
                      Res(SAMPLER, 0) + Imm(half))
      .I(SAMPLE_C_LZ, Dst(TEMP, 0, 0x2) + Src(INPUT, 1, XYXY) + Src(RESOURCE, 0, XXXX) +
                         Res(SAMPLER, 0) + Imm(quarter))
      .I(gather[0], W(gather.begin() + 1, gather.end()) + Src(RESOURCE, 0) + Sel(SAMPLER, 0, 0) +
                       Imm(half))
      .I(MOV, Dst(OUTPUT, 0, 0x3) + Src(TEMP, 0, XYXY))
      .I(MUL, Dst(TEMP, 1) + Src(TEMP, 1) + Imm4(half, quarter, half, quarter))
      .I(ADD, Dst(OUTPUT, 0, 0x4) + Sel(TEMP, 1, 0) + Sel(TEMP, 1, 1))
      .I(ADD, Dst(OUTPUT, 0, 0x8) + Sel(TEMP, 1, 2) + Sel(TEMP, 1, 3))
      .I(RET)
      .Words(Signatures({ { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } }, { { 0, 0, 0xF, 0, 0 } }));
}

/*
 * hs_5_0
 * hs_decls
 * dcl_input_control_point_count 1
 * dcl_output_control_point_count 1
 * dcl_tessellator_domain <domain>                       // quad or isoline
 * dcl_tessellator_partitioning <partitioning>
 * dcl_tessellator_output_primitive <primitive>         // triangles or lines
 * dcl_hs_max_tessfactor l(64)
 * hs_control_point_phase
 * dcl_input vOutputControlPointID
 * dcl_input v[1][0].xyzw
 * dcl_input v[1][1].xyzw
 * dcl_output o0.xyzw
 * dcl_output o1.xyzw
 * mov o0, v[vOutputControlPointID][0]
 * mov o1, v[vOutputControlPointID][1]
 * ret
 * hs_fork_phase
 * dcl_output_siv o<i>.x, <factor i>                     // each factor in a register of its own
 * mov o<i>.x, l(<value i>)
 * ret
 */
inline W
OnePointHS(uint32 domain, uint32 partitioning, uint32 primitive,
           const std::vector<std::pair<uint32, float>> &factors)
{
   Program p(3, 0x50);
   p.I(HS_DECLS).I(DCL_ICP_COUNT | 1u << 11).I(DCL_OCP_COUNT | 1u << 11)
      .I(DCL_TESS_DOMAIN | domain << 11).I(DCL_TESS_PARTITIONING | partitioning << 11)
      .I(DCL_TESS_OUTPUT_PRIMITIVE | primitive << 11).I(DCL_HS_MAX_TESSFACTOR, { F(64) })
      .I(HS_CP_PHASE).I(DCL_INPUT, { OCP_ID << 12 }).I(DCL_INPUT, Dst2(INPUT, 1, 0))
      .I(DCL_INPUT, Dst2(INPUT, 1, 1)).I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(DCL_OUTPUT, Dst(OUTPUT, 1))
      .I(MOV, Dst(OUTPUT, 0) + Src2RelOuter(INPUT, Special(OCP_ID), 0))
      .I(MOV, Dst(OUTPUT, 1) + Src2RelOuter(INPUT, Special(OCP_ID), 1)).I(RET)
      .I(HS_FORK_PHASE);
   std::vector<W> patch;
   for (uint32 i = 0; i < factors.size(); i++) {
      p.I(DCL_OUTPUT_SIV, Dst(OUTPUT, i, 1) + W{ factors[i].first });
      patch.push_back({ i, factors[i].first, 1, 0, 0 });
   }
   for (uint32 i = 0; i < factors.size(); i++) {
      p.I(MOV, Dst(OUTPUT, i, 1) + Imm(F(factors[i].second)));
   }
   return p.I(RET).Words(Signatures({ { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } },
                                    { { 0, 0, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } }, patch));
}

/*
 * ds_5_0
 * dcl_input_control_point_count 1
 * dcl_tessellator_domain <domain>
 * dcl_input vDomain.xy
 * dcl_input vicp[1][0].xyzw
 * dcl_output_siv o0.xyzw, position
 * dcl_output o1.xyzw
 * mad o0, vDomain.xyxx, l(2, -2, 0, 0), vicp[0][0]     // the control point moved by (2 u, -2 v)
 * mov o1.xy, vDomain.xyxx                              // the colour is the location (u, v)
 * mov o1.zw, l(0, 0, 0, 1)
 * ret
 */
inline W
OnePointDS(uint32 domain, const std::vector<std::pair<uint32, float>> &factors)
{
   constexpr uint32 DOMAIN_POINT = 28, MAD = 50;
   const W location = { 2u | 1u << 2 | XYXY << 4 | DOMAIN_POINT << 12 };
   std::vector<W> patch;
   for (uint32 i = 0; i < factors.size(); i++) {
      patch.push_back({ i, factors[i].first, 1, 0, 0 });
   }
   return Program(4, 0x50)
      .I(DCL_ICP_COUNT | 1u << 11).I(DCL_TESS_DOMAIN | domain << 11)
      .I(DCL_INPUT, { 2u | 0x3u << 4 | DOMAIN_POINT << 12 }).I(DCL_INPUT, Dst2(ICP, 1, 0))
      .I(DCL_OUTPUT_SIV, Dst(OUTPUT, 0) + W{ 1 }).I(DCL_OUTPUT, Dst(OUTPUT, 1))
      .I(MAD, Dst(OUTPUT, 0) + location + Imm4(F(2), F(-2), 0, 0) + Src2(ICP, 0, 0))
      .I(MOV, Dst(OUTPUT, 1, 0x3) + location)
      .I(MOV, Dst(OUTPUT, 1, 0xC) + Imm4(0, 0, 0, F(1)))
      .I(RET)
      .Words(Signatures({ { 0, 0, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } },
                        { { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } }, patch));
}

/* White, for a stage before it that writes the position alone. */
inline W
WhitePS()
{
   const uint32 one = F(1);
   return Program(kPixel, 0x40)
      .I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(MOV, Dst(OUTPUT, 0) + Imm4(one, one, one, one)).I(RET)
      .Words(Signatures({ { 0, 1, 0xF, 0, 0 } }, { { 0, 0, 0xF, 0, 0 } }));
}

} // namespace dx

} // namespace scene

#endif // SCENE_DX_PROGRAMS_H
