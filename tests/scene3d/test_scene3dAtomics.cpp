/*
 * test_scene3dAtomics.cpp --
 *
 *    Every atomic instruction on a raw unordered view, by value, with the
 *    raw view's size, a typed view's and a structured view's loads and
 *    stores beside them: one
 *    thread applies each to a word of its own, so that each result and
 *    each returned original is fixed, and the operands are chosen so that
 *    a signed and an unsigned form, or an operation and its neighbour,
 *    would give another word.
 */

#include "sceneDXPrograms.h"
#include "sceneProgramCheck.h"
#include "sceneTypes.h"

namespace scene {
namespace {

enum : uint32 {
   ATOMIC_AND = 169, ATOMIC_OR, ATOMIC_XOR, ATOMIC_CMP_STORE, ATOMIC_IADD, ATOMIC_IMAX,
   ATOMIC_IMIN, ATOMIC_UMAX, ATOMIC_UMIN, IMM_ATOMIC_IADD = 180, IMM_ATOMIC_AND, IMM_ATOMIC_OR,
   IMM_ATOMIC_XOR, IMM_ATOMIC_EXCH, IMM_ATOMIC_CMP_EXCH, IMM_ATOMIC_IMAX, IMM_ATOMIC_IMIN,
   IMM_ATOMIC_UMAX, IMM_ATOMIC_UMIN,
};

/* One atomic on word `word` of u0: its opcode, the word before, the operands, the word after. */
struct AtomicRow {
   uint32 opcode, before;
   std::vector<uint32> operands;   /* the value, or the comparand and the value */
   uint32 after;
};

const std::vector<AtomicRow> kAtomics = {
   { ATOMIC_AND, 0xFF00FF00u, { 0x0FF00FF0u }, 0x0F000F00u },
   { ATOMIC_OR, 0x12340000u, { 0x00005678u }, 0x12345678u },
   { ATOMIC_XOR, 0xFFFF0000u, { 0x0F0F0F0Fu }, 0xF0F00F0Fu },
   { ATOMIC_CMP_STORE, 5, { 5, 9 }, 9 },
   { ATOMIC_CMP_STORE, 5, { 6, 9 }, 5 },
   { ATOMIC_IADD, 10, { uint32(-15) }, uint32(-5) },
   { ATOMIC_IMAX, 5, { uint32(-3) }, 5 },
   { ATOMIC_IMIN, 7, { uint32(-3) }, uint32(-3) },
   { ATOMIC_UMAX, 5, { 0xFFFFFFF0u }, 0xFFFFFFF0u },
   { ATOMIC_UMIN, 0xFFFFFFF0u, { 5 }, 5 },
   { IMM_ATOMIC_IADD, 100, { uint32(-1) }, 99 },
   { IMM_ATOMIC_AND, 0xF0F0F0F0u, { 0xFF00FF00u }, 0xF000F000u },
   { IMM_ATOMIC_OR, 0x0000FFFFu, { 0xFF000000u }, 0xFF00FFFFu },
   { IMM_ATOMIC_XOR, 0xAAAAAAAAu, { 0xFFFF0000u }, 0x5555AAAAu },
   { IMM_ATOMIC_EXCH, 1234, { 5678 }, 5678 },
   { IMM_ATOMIC_CMP_EXCH, 77, { 77, 88 }, 88 },
   { IMM_ATOMIC_CMP_EXCH, 77, { 78, 88 }, 77 },
   { IMM_ATOMIC_IMAX, uint32(-50), { uint32(-20) }, uint32(-20) },
   { IMM_ATOMIC_IMIN, uint32(-50), { 20 }, uint32(-50) },
   { IMM_ATOMIC_UMAX, 20, { 0xFFFFFF00u }, 0xFFFFFF00u },
   { IMM_ATOMIC_UMIN, 0xFFFFFF00u, { 20 }, 20 },
};

/* What the typed view's word 1 receives, and what its word 0 holds before. */
constexpr uint32 kTypedStored = 0xCAFE0001u, kTypedHeld = 0x11112222u;

/* What the structured view's element 1 receives in its second word; its words before are 10 + w. */
constexpr uint32 kStructuredStored = 0xABCD0003u;

/*
 * cs_5_0
 * dcl_uav_raw u0
 * dcl_uav_raw u1
 * dcl_uav_typed_buffer (uint, uint, uint, uint) u2
 * dcl_uav_structured u3, 8
 * dcl_temps 1
 * dcl_thread_group 1, 1, 1
 * atomic_<op> u0, l(4 k), l(<operands>)          // word k, for each row k
 * imm_atomic_<op> r0.x, u0, l(4 k), l(<operands>)
 * store_raw u1.x, l(4 k), r0.x                   // what the immediate forms got back
 * bufinfo r0.x, u0.xxxx
 * store_raw u1.x, l(4 n), r0.x                   // the raw view's size in bytes
 * store_uav_typed u2.xyzw, l(1, 1, 1, 1), l(0xCAFE0001, ...)
 * ld_uav_typed r0.x, l(1, 1, 1, 1), u2.xxxx
 * store_raw u1.x, l(4 n + 4), r0.x               // the typed word just stored
 * ld_uav_typed r0.x, l(0, 0, 0, 0), u2.xxxx
 * store_raw u1.x, l(4 n + 8), r0.x               // the typed word the buffer held
 * store_structured u3.x, l(1), l(4), l(0xABCD0003)      // element 1's second word
 * ld_structured r0.x, l(1), l(0), u3.xxxx
 * store_raw u1.x, l(4 n + 12), r0.x              // element 1's first word, as it was
 * ret
 */
sm4::W
AtomicsCS()
{
   using namespace sm4;
   Program p(5, 0x50);
   constexpr uint32 DCL_UAV_TYPED = 156, DCL_UAV_STRUCTURED = 158, LD_UAV_TYPED = 163,
                    STORE_UAV_TYPED = 164, STORE_STRUCTURED = 168, BUFINFO = 121;
   const uint32 n = uint32(kAtomics.size());
   p.I(157, Res(UAV, 0)).I(157, Res(UAV, 1)).I(DCL_UAV_TYPED | 1u << 11, Res(UAV, 2) + W{ 0x4444 })
      .I(DCL_UAV_STRUCTURED, Res(UAV, 3) + W{ 8 }).I(DCL_TEMPS, { 1 }).I(155, { 1, 1, 1 });
   for (uint32 k = 0; k < kAtomics.size(); k++) {
      const AtomicRow &a = kAtomics[k];
      W operands = Imm(4 * k);
      for (uint32 v : a.operands) {
         operands = operands + Imm(v);
      }
      if (a.opcode >= IMM_ATOMIC_IADD) {
         p.I(a.opcode, Dst(TEMP, 0, 0x1) + Res(UAV, 0) + operands)
            .I(STORE_RAW, Dst(UAV, 1, 0x1) + Imm(4 * k) + Sel(TEMP, 0, 0));
      } else {
         p.I(a.opcode, Res(UAV, 0) + operands);
      }
   }
   p.I(BUFINFO, Dst(TEMP, 0, 0x1) + Src(UAV, 0, XXXX))
      .I(STORE_RAW, Dst(UAV, 1, 0x1) + Imm(4 * n) + Sel(TEMP, 0, 0))
      .I(STORE_UAV_TYPED, Dst(UAV, 2) + Imm4(1, 1, 1, 1) + Imm4(kTypedStored, 2, 3, 4))
      .I(LD_UAV_TYPED, Dst(TEMP, 0, 0x1) + Imm4(1, 1, 1, 1) + Src(UAV, 2, XXXX))
      .I(STORE_RAW, Dst(UAV, 1, 0x1) + Imm(4 * n + 4) + Sel(TEMP, 0, 0))
      .I(LD_UAV_TYPED, Dst(TEMP, 0, 0x1) + Imm4(0, 0, 0, 0) + Src(UAV, 2, XXXX))
      .I(STORE_RAW, Dst(UAV, 1, 0x1) + Imm(4 * n + 8) + Sel(TEMP, 0, 0))
      .I(STORE_STRUCTURED, Dst(UAV, 3, 0x1) + Imm(1) + Imm(4) + Imm(kStructuredStored))
      .I(LD_STRUCTURED, Dst(TEMP, 0, 0x1) + Imm(1) + Imm(0) + Src(UAV, 3, XXXX))
      .I(STORE_RAW, Dst(UAV, 1, 0x1) + Imm(4 * n + 12) + Sel(TEMP, 0, 0));
   return p.I(RET).Words();
}

class AtomicsTest : public SceneTest {
protected:
   /* The rows' words in u0, zeros in u1, one dispatch of one thread, both read back. */
   void Run()
   {
      uint32 cid = ops->dxDefineContext();
      ASSERT_NE(cid, SHIM_ID_NONE);
      const uint32 n = uint32(kAtomics.size());
      std::vector<uint32> before;
      for (const AtomicRow &a : kAtomics) {
         before.push_back(a.before);
      }
      const std::vector<uint32> zeros(n + 4, 0), typed = { kTypedHeld, 0 },
                                structured = { 10, 11, 12, 13 };
      KVRSurfaceID words = Buffer(KVR_BIND_UAVIEW, before.data(), n * 4, KVR_MISC_ALLOW_RAW_VIEWS);
      KVRSurfaceID got = Buffer(KVR_BIND_UAVIEW, zeros.data(), (n + 4) * 4, KVR_MISC_ALLOW_RAW_VIEWS);
      KVRSurfaceID elements = Surface(KVR_BIND_UAVIEW, KVR_DIMENSION_BUFFER, SVGA3D_BUFFER,
                                      SurfaceExtent{ 16, 1, 1 }, KVR_MISC_BUFFER_STRUCTURED, 8);
      Upload(elements, structured.data(), 16);
      KVRSurfaceID typedWords = Buffer(KVR_BIND_UAVIEW, typed.data(), 8);
      uint32 uav0 = ops->dxDefineUAView(words, SVGA3D_R32_TYPELESS, 1, 0, 0, 0, uint64(n) << 32, 1);
      uint32 uav1 = ops->dxDefineUAView(got, SVGA3D_R32_TYPELESS, 1, 0, 0, 0, uint64(n + 4) << 32, 1);
      uint32 uav2 = ops->dxDefineUAView(typedWords, SVGA3D_R32_UINT, 1, 0, 0, 0, uint64(2) << 32, 0);
      ASSERT_NE(uav0, SHIM_ID_NONE);
      ASSERT_NE(uav1, SHIM_ID_NONE);
      uint32 uav3 = ops->dxDefineUAView(elements, SVGA3D_FORMAT_INVALID, 1, 0, 0, 0, uint64(2) << 32, 0);
      ASSERT_NE(uav2, SHIM_ID_NONE);
      ASSERT_NE(uav3, SHIM_ID_NONE);
      const uint32 cs = RunCompute(cid, AtomicsCS(), {}, { uav0, uav1, uav2, uav3 }, { 1, 1, 1 });
      ASSERT_NE(cs, SHIM_ID_NONE);
      std::vector<uint32> after(n), returned(n + 4), typedAfter(2), structuredAfter(4);
      memcpy(after.data(), ReadBuffer(words, n * 4).data(), n * 4);
      memcpy(returned.data(), ReadBuffer(got, (n + 4) * 4).data(), (n + 4) * 4);
      memcpy(structuredAfter.data(), ReadBuffer(elements, 16).data(), 16);
      memcpy(typedAfter.data(), ReadBuffer(typedWords, 8).data(), 8);
      EXPECT_EQ(returned[n], n * 4) << "bufinfo of the raw view: its bytes";
      EXPECT_EQ(returned[n + 1], kTypedStored) << "ld_uav_typed of the word stored";
      EXPECT_EQ(returned[n + 2], kTypedHeld) << "ld_uav_typed of the word the buffer held";
      EXPECT_EQ(typedAfter, (std::vector<uint32>{ kTypedHeld, kTypedStored })) << "store_uav_typed";
      EXPECT_EQ(returned[n + 3], 12u) << "ld_structured of element 1, word 0";
      EXPECT_EQ(structuredAfter, (std::vector<uint32>{ 10, 11, 12, kStructuredStored }))
         << "store_structured into element 1, word 1";
      for (uint32 k = 0; k < n; k++) {
         const AtomicRow &a = kAtomics[k];
         EXPECT_EQ(after[k], a.after) << "row " << k << ", opcode " << a.opcode;
         EXPECT_EQ(returned[k], a.opcode >= IMM_ATOMIC_IADD ? a.before : 0u)
            << "row " << k << ", opcode " << a.opcode << ": the original it returns";
      }
      ops->dxDestroyContext(cid);
      ops->dxDestroyShader(cs);
      ops->dxDestroyUAView(uav0);
      ops->dxDestroyUAView(uav1);
      ops->dxDestroyUAView(uav2);
      ops->dxDestroyUAView(uav3);
      DestroySurfaces();
   }
};

SCENE_CHECKED_DX_PROGRAM(AtomicsCS, AtomicsCS());

} // namespace


TEST_F(AtomicsTest, EveryAtomicOnARawViewAndTypedAndStructuredLoadsAndStores)
{
   ASSERT_TRUE(StartRig()) << log.All();
   Run();
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

} // namespace scene
