/*
 * test_scene3dOpcodesViews.cpp --
 *
 *    The DX10/11 instructions that need a view of a kind of their own,
 *    by value through the live road: the hidden counter of a structured
 *    unordered view (imm_atomic_alloc and imm_atomic_consume), and the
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

} // namespace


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
