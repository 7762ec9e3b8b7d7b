/*
 * test_scene3dOpcodesViews.cpp --
 *
 *    The DX10/11 instructions that need a view of a kind of their own,
 *    by value through the live road: the hidden counter of a structured
 *    unordered view (imm_atomic_alloc and imm_atomic_consume), ld_ms of
 *    a texture of four samples each holding its own words, and the
 *    comparison gather with a programmable offset. Class linkage
 *    (function bodies, tables, interfaces and interface_call) is refused
 *    when a guest defines it, as this system ships.
 */

#include "sceneDXPrograms.h"
#include "sceneTypes.h"
#include "shaderParseSM4.h"

namespace scene {
namespace {

enum : uint32 { IMM_ATOMIC_ALLOC = 178, IMM_ATOMIC_CONSUME = 179, DCL_UAV_STRUCTURED = 158 };

/*
 * The counter's steps in order: alloc returns the count before it adds
 * one, consume the count after it takes one away. From the view's initial
 * count of kInitialCount the words returned are the closed form below.
 */
const std::vector<uint32> kCounterSteps = {
   IMM_ATOMIC_ALLOC, IMM_ATOMIC_ALLOC, IMM_ATOMIC_ALLOC, IMM_ATOMIC_CONSUME, IMM_ATOMIC_CONSUME,
   IMM_ATOMIC_ALLOC, IMM_ATOMIC_CONSUME, IMM_ATOMIC_CONSUME, IMM_ATOMIC_CONSUME,
};
constexpr uint32 kInitialCount = 5;

/*
 * cs_5_0
 * dcl_uav_structured u0, 4            // the view with the hidden counter
 * dcl_uav_raw u1
 * dcl_temps 1
 * dcl_thread_group 1, 1, 1
 * imm_atomic_alloc r0.x, u0 | imm_atomic_consume r0.x, u0     // step k
 * store_raw u1.x, l(4 k), r0.x
 * ret
 */
sm4::W
CounterCS()
{
   using namespace sm4;
   Program p(5, 0x50);
   p.I(DCL_UAV_STRUCTURED | 1u << 23, Res(UAV, 0) + W{ 4 }).I(157, Res(UAV, 1))
      .I(DCL_TEMPS, { 1 }).I(155, { 1, 1, 1 });
   for (uint32 k = 0; k < kCounterSteps.size(); k++) {
      p.I(kCounterSteps[k], Dst(TEMP, 0, 0x1) + Res(UAV, 0))
         .I(STORE_RAW, Dst(UAV, 1, 0x1) + Imm(4 * k) + Sel(TEMP, 0, 0));
   }
   return p.I(RET).Words();
}

TEST_F(SceneTest, AllocAndConsumeStepTheHiddenCounterOfAStructuredView)
{
   ASSERT_TRUE(StartRig()) << log.All();
   uint32 cid = ops->dxDefineContext();
   ASSERT_NE(cid, SHIM_ID_NONE);
   const uint32 n = uint32(kCounterSteps.size());
   KVRSurfaceID elements = Surface(KVR_BIND_UAVIEW, KVR_DIMENSION_BUFFER, SVGA3D_BUFFER,
                                   SurfaceExtent{ 64, 1, 1 }, KVR_MISC_BUFFER_STRUCTURED, 4);
   const std::vector<uint32> marker(n, 0xDEADBEEFu);
   KVRSurfaceID got = Buffer(KVR_BIND_UAVIEW, marker.data(), n * 4, KVR_MISC_ALLOW_RAW_VIEWS);
   /* Flag 4: the buffer view carries a counter, starting at the initial count. */
   uint32 counted = ops->dxDefineUAView(elements, SVGA3D_FORMAT_INVALID, 1, kInitialCount, 0, 0,
                                        uint64(16) << 32, 4);
   uint32 raw = ops->dxDefineUAView(got, SVGA3D_R32_TYPELESS, 1, 0, 0, 0, uint64(n) << 32, 1);
   ASSERT_NE(counted, SHIM_ID_NONE);
   ASSERT_NE(raw, SHIM_ID_NONE);
   const uint32 cs = RunCompute(cid, CounterCS(), {}, { counted, raw }, { 1, 1, 1 });
   ASSERT_NE(cs, SHIM_ID_NONE);
   std::vector<uint32> returned(n);
   memcpy(returned.data(), ReadBuffer(got, n * 4).data(), n * 4);
   uint32 count = kInitialCount;
   for (uint32 k = 0; k < n; k++) {
      const bool alloc = kCounterSteps[k] == IMM_ATOMIC_ALLOC;
      const uint32 want = alloc ? count++ : --count;
      EXPECT_EQ(returned[k], want) << "step " << k << (alloc ? ": alloc" : ": consume");
   }
   ops->dxDestroyContext(cid);
   ops->dxDestroyShader(cs);
   ops->dxDestroyUAView(counted);
   ops->dxDestroyUAView(raw);
   DestroySurfaces();
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

/*
 * ps_5_0
 * dcl_function_body fb0
 * dcl_function_table ft0 = { fb0 }
 * dcl_interface fp0[1][1] = { ft0 }
 * dcl_output o0.xyzw
 * interface_call(0) fp0[0][0]
 * ret
 * label fb0
 * mov o0, l(1, 0, 0, 1)
 * ret
 */
sm4::W
InterfaceCallPS()
{
   using namespace sm4;
   constexpr uint32 INTERFACE_CALL = 120, DCL_FUNCTION_BODY = 144, DCL_FUNCTION_TABLE = 145,
                    DCL_INTERFACE = 146, LABEL = 44, FUNCTION_BODY = 17, INTERFACE = 19;
   const uint32 one = dx::F(1.0f);
   return Program(dx::kPixel, 0x50)
      .I(DCL_FUNCTION_BODY, { 0 }).I(DCL_FUNCTION_TABLE, { 0, 1, 0 })
      .I(DCL_INTERFACE, { 0, 1, 1u | 1u << 16, 0 }).I(DCL_OUTPUT, Dst(OUTPUT, 0))
      .I(INTERFACE_CALL, W{ 0, INTERFACE << 12 | 2u << 20, 0, 0 }).I(RET)
      .I(LABEL, Res(FUNCTION_BODY, 0)).I(MOV, Dst(OUTPUT, 0) + Imm4(one, 0, 0, one)).I(RET)
      .Words(Signatures({ { 0, 1, 0xF, 0, 0 } }, { { 0, 0, 0xF, 0, 0 } }));
}

/* What sample k of every pixel holds: its index, 3 k + 1, and words no sample shares. */
std::array<uint32, 4>
SampleWords(uint32 k)
{
   return { k, 3 * k + 1, 0xAB00u + k, 0xCD };
}

/*
 * ps_5_0
 * dcl_input_ps_sgv constant v0.x, sampleIndex      // shaded once a sample
 * dcl_output o0.xyzw
 * dcl_temps 1
 * imad r0.y, v0.x, l(3), l(1)
 * iadd r0.z, v0.x, l(0xAB00)
 * mov o0.x, v0.x
 * mov o0.yz, r0.yyzy
 * mov o0.w, l(0xCD)
 * ret
 */
sm4::W
EachSamplePS()
{
   using namespace sm4;
   constexpr uint32 DCL_INPUT_PS_SGV = 99, IMAD = 35, SAMPLE_INDEX = 10;
   return Program(dx::kPixel, 0x50)
      .I(DCL_INPUT_PS_SGV | 1u << 11, Dst(INPUT, 0, 0x1) + W{ SAMPLE_INDEX })
      .I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(DCL_TEMPS, { 1 })
      .I(IMAD, Dst(TEMP, 0, 0x2) + Sel(INPUT, 0, 0) + Imm(3) + Imm(1))
      .I(IADD, Dst(TEMP, 0, 0x4) + Sel(INPUT, 0, 0) + Imm(0xAB00))
      .I(MOV, Dst(OUTPUT, 0, 0x1) + Sel(INPUT, 0, 0))
      .I(MOV, Dst(OUTPUT, 0, 0x6) + Src(TEMP, 0, Swz(1, 1, 2, 1)))
      .I(MOV, Dst(OUTPUT, 0, 0x8) + Imm(0xCD)).I(RET)
      .Words(Signatures({ { 0, SAMPLE_INDEX, 0x1, 0, 0 } }, { { 0, 0, 0xF, 0, 0 } }));
}

/*
 * ps_5_0
 * dcl_resource_texture2dms(4) (uint, uint, uint, uint) t0
 * dcl_input_ps_siv linear noperspective v0.xy, position
 * dcl_output o0.xyzw
 * dcl_temps 2
 * ftou r0.xy, v0.xyxx
 * and r0.z, r0.x, l(3)                 // column x reads sample x mod 4
 * ld_ms r1, r0.xyww, t0.xyzw, r0.z
 * mov o0, r1
 * ret
 */
sm4::W
LoadSamplePS()
{
   using namespace sm4;
   constexpr uint32 LD_MS = 46, TEXTURE2DMS = 4;
   return Program(dx::kPixel, 0x50)
      .I(DCL_RESOURCE | TEXTURE2DMS << 11 | 4u << 16, Res(RESOURCE, 0) + W{ 0x4444 })
      .I(dx::DCL_INPUT_PS_SIV | 4u << 11, Dst(INPUT, 0, 0x3) + W{ 1 })
      .I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(DCL_TEMPS, { 2 })
      .I(dx::FTOU, Dst(TEMP, 0, 0x3) + Src(INPUT, 0, XYXY))
      .I(dx::AND, Dst(TEMP, 0, 0x4) + Sel(TEMP, 0, 0) + Imm(3))
      .I(LD_MS, Dst(TEMP, 1) + Src(TEMP, 0, Swz(0, 1, 3, 3)) + Src(RESOURCE, 0) + Sel(TEMP, 0, 2))
      .I(MOV, Dst(OUTPUT, 0) + Src(TEMP, 1)).I(RET)
      .Words(Signatures({ { 0, 1, 0x3, 0, 0 } }, { { 0, 0, 0xF, 0, 0 } }));
}

DXScene
SampleScene()
{
   DXScene load = { "LoadOfEachSampleOfAMultisampledTexture", dx::PassVS(), LoadSamplePS(),
                    Quad([](float, float) { return std::array<float, 4>{ 0, 0, 0, 1 }; }), {}, {} };
   load.format = SVGA3D_R32G32B32A32_UINT;
   load.samplesPS = EachSamplePS();
   for (uint32 y : { 0u, 7u, 15u }) {
      for (uint32 x = 0; x < kSize; x++) {
         const std::array<uint32, 4> w = SampleWords(x & 3);
         load.values.push_back({ x, y, Colour{ double(w[0]), double(w[1]), double(w[2]),
                                               double(w[3]) } });
      }
   }
   return load;
}

} // namespace


TEST_F(SceneTest, LoadOfEachSampleOfAMultisampledTexture)
{
   ASSERT_TRUE(StartRig()) << log.All();
   DrawDX(SampleScene());
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


/*
 * The renderer has no form for dynamically linked programs, so the shim
 * refuses them at definition; the same words are accepted once the
 * development switch admits class linkage, which shows the refusal is the
 * switch's and not a fault of the encoding.
 */
TEST_F(SceneTest, InterfaceCallIsRefusedAtDefinitionUnlessClassLinkageIsAdmitted)
{
   ASSERT_TRUE(StartRig()) << log.All();
   const std::vector<uint32> code = InterfaceCallPS();
   ASSERT_FALSE(shaderInterfacesEnabled);
   EXPECT_EQ(ops->dxDefineShader(0, uint32(code.size() * 4), code.data()), SHIM_ID_NONE);
   shaderInterfacesEnabled = TRUE;
   const uint32 admitted = ops->dxDefineShader(0, uint32(code.size() * 4), code.data());
   shaderInterfacesEnabled = FALSE;
   EXPECT_NE(admitted, SHIM_ID_NONE);
   if (admitted != SHIM_ID_NONE) {
      ops->dxDestroyShader(admitted);
   }
}


TEST_F(SceneTest, DepthComparisonsGatherWithAnOffset)
{
   ASSERT_TRUE(StartRig()) << log.All();
   DepthComparisons(false, true);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

} // namespace scene
