/*
 * sceneTranslationFaults.h --
 *
 *    Programs of the kind conformance suites draw that once gave GLSL
 *    which did not compile: a geometry program writing one output register
 *    on several streams, and a pixel program reading one texture through a
 *    comparison sampler and through a plain one.
 */

#ifndef SCENE_TRANSLATION_FAULTS_H
#define SCENE_TRANSLATION_FAULTS_H

#include "sceneDXPrograms.h"

namespace scene {
namespace dx {

/*
 * gs_5_0
 * dcl_inputprimitive point
 * dcl_input_siv v[1][0].xyzw, position
 * dcl_input v[1][1].xyzw
 * dcl_stream m0
 * dcl_outputtopology pointlist
 * dcl_output_siv o0.xyzw, position
 * dcl_stream m1 .. m3, each:
 *   dcl_outputtopology pointlist
 *   dcl_output o1.xyzw                  // the same register on three streams
 * dcl_maxout 1
 * mov o0, v[0][0]
 * emit_stream m0
 * mul o1, v[0][1], l(2)  / emit_stream m1
 * mul o1, v[0][1], l(3)  / emit_stream m2
 * mul o1, v[0][1], l(4)  / emit_stream m3   // stream s: s + 1 times the colour
 * ret
 */
inline W
FourStreamsGS()
{
   constexpr uint32 EMIT_STREAM = 117;
   Program p(2, 0x50);
   p.I(93 | 1u << 11).I(DCL_INPUT_SIV_OP, Dst2(INPUT, 1, 0) + W{ 1 })
      .I(DCL_INPUT, Dst2(INPUT, 1, 1))
      .I(DCL_STREAM, Res(STREAM, 0)).I(DCL_OUTPUT_TOPOLOGY | 1u << 11)
      .I(DCL_OUTPUT_SIV, Dst(OUTPUT, 0) + W{ 1 });
   for (uint32 s = 1; s < 4; s++) {
      p.I(DCL_STREAM, Res(STREAM, s)).I(DCL_OUTPUT_TOPOLOGY | 1u << 11).I(DCL_OUTPUT, Dst(OUTPUT, 1));
   }
   p.I(DCL_MAX_OUTPUT, { 1 })
      .I(MOV, Dst(OUTPUT, 0) + Src2(INPUT, 0, 0)).I(EMIT_STREAM, Res(STREAM, 0));
   for (uint32 s = 1; s < 4; s++) {
      const uint32 k = F(float(s + 1));
      p.I(MUL, Dst(OUTPUT, 1) + Src2(INPUT, 0, 1) + Imm4(k, k, k, k)).I(EMIT_STREAM, Res(STREAM, s));
   }
   return p.I(RET).Words(Signatures({ { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } },
                                    { { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } }));
}

/*
 * ps_5_0
 * dcl_resource_texture2d (float, float, float, float) t0
 * dcl_sampler s0, mode_comparison
 * dcl_sampler s1, mode_default
 * dcl_input_ps linear v1.xy
 * dcl_output o0.xyzw
 * dcl_temps 2
 * sample_c r0.x, v1.xyxx, t0.xxxx, s0, l(0.5)    // the comparison
 * sample r1.xyzw, v1.xyxx, t0.xyzw, s1           // the depth itself
 * mov o0.x, r0.x
 * mov o0.y, r1.x
 * mov o0.zw, l(0, 0, 0.25, 0.5)
 * ret
 */
inline W
CompareAndPlainPS()
{
   constexpr uint32 SAMPLE_C = 70;
   return Program(kPixel, 0x50)
      .I(DCL_RESOURCE | 3u << 11, Res(RESOURCE, 0) + W{ 0x5555 })
      .I(DCL_SAMPLER | 1u << 11, Res(SAMPLER, 0)).I(DCL_SAMPLER, Res(SAMPLER, 1))
      .I(DCL_INPUT_PS | 2u << 11, Dst(INPUT, 1, 0x3))
      .I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(DCL_TEMPS, { 2 })
      .I(SAMPLE_C, Dst(TEMP, 0, 0x1) + Src(INPUT, 1, XYXY) + Src(RESOURCE, 0, XXXX) +
                      Res(SAMPLER, 0) + Imm(F(0.5f)))
      .I(SAMPLE, Dst(TEMP, 1) + Src(INPUT, 1, XYXY) + Src(RESOURCE, 0) + Res(SAMPLER, 1))
      .I(MOV, Dst(OUTPUT, 0, 0x1) + Sel(TEMP, 0, 0)).I(MOV, Dst(OUTPUT, 0, 0x2) + Sel(TEMP, 1, 0))
      .I(MOV, Dst(OUTPUT, 0, 0xC) + Imm4(0, 0, F(0.25f), F(0.5f)))
      .I(RET)
      .Words(Signatures({ { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } }, { { 0, 0, 0xF, 0, 0 } }));
}

} // namespace dx
} // namespace scene

#endif // SCENE_TRANSLATION_FAULTS_H
