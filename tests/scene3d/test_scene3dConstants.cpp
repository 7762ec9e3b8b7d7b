/*
 * test_scene3dConstants.cpp --
 *
 *    Constants over several draws of one program, changed a part at a
 *    time between them and marked dirty only where they changed, as the
 *    device marks them: a DX constant buffer updated in place and bound
 *    again at other offsets, and the float, integer and Boolean
 *    registers of a legacy program, each of the vertex and the pixel
 *    stage. Each draw writes its registers into float targets (the
 *    vertex stage through flat varyings); a later draw must show the new
 *    values and the old ones beside them, exactly.
 */

#include <sstream>

#include "sceneProgramCheck.h"
#include "sceneState.h"
#include "sm3Encoder.h"

using namespace scene;

namespace {

/* Register r of the buffer before any change: four distinct values. */
std::array<float, 4>
Register(uint32 r)
{
   return { float(r) + 0.25f, -float(r), float(r) * 0.5f + 1 / 3.0f, 1000.0f + float(r) };
}

/* A changed register: the original turned about. */
std::array<float, 4>
Changed(uint32 r)
{
   const std::array<float, 4> o = Register(r);
   return { -o[0] - 7, o[3], o[1], o[2] * 4 };
}

/* The four float targets' texels at pixel (x, y): target i's four floats. */
std::array<std::array<float, 4>, 4>
FloatsAt(const std::vector<std::vector<uint8>> &targets, uint32 x, uint32 y)
{
   std::array<std::array<float, 4>, 4> out;
   for (uint32 i = 0; i < 4; i++) {
      memcpy(out[i].data(), &targets[i][16 * (y * kSize + x)], 16);
   }
   return out;
}

/* cb0[first + i] into o[1 + i] for four varyings beside the position v0. */
std::vector<uint32>
RegistersVS(uint32 first)
{
   using namespace scene::dx;
   Program p(kVertex, 0x40);
   p.I(DCL_CB, Src2(CB, 0, first + 4)).I(DCL_INPUT, Dst(INPUT, 0)).I(DCL_INPUT, Dst(INPUT, 1))
      .I(DCL_OUTPUT_SIV, Dst(OUTPUT, 0) + W{ 1 });
   std::vector<W> outs = { { 0, 1, 0xF, 0, 0 } };
   for (uint32 i = 0; i < 4; i++) {
      p.I(DCL_OUTPUT, Dst(OUTPUT, 1 + i));
      outs.push_back({ 1 + i, 0, 0xF, 0, 0 });
   }
   p.I(MOV, Dst(OUTPUT, 0) + Src(INPUT, 0));
   for (uint32 i = 0; i < 4; i++) {
      p.I(MOV, Dst(OUTPUT, 1 + i) + Src2(CB, 0, first + i));
   }
   return p.I(RET).Words(Signatures({ { 0, 0, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } }, outs));
}

/* The flat varyings v1..v4 into o0..o3. */
std::vector<uint32>
VaryingsPS()
{
   using namespace scene::dx;
   Program p(kPixel, 0x40);
   std::vector<W> ins = { { 0, 1, 0xF, 0, 0 } }, outs;
   for (uint32 i = 0; i < 4; i++) {
      p.I(DCL_INPUT_PS | 1u << 11, Dst(INPUT, 1 + i)).I(DCL_OUTPUT, Dst(OUTPUT, i));
      ins.push_back({ 1 + i, 0, 0xF, 0, 0 });
      outs.push_back({ i, 0, 0xF, 0, 0 });
   }
   for (uint32 i = 0; i < 4; i++) {
      p.I(MOV, Dst(OUTPUT, i) + Src(INPUT, 1 + i));
   }
   return p.I(RET).Words(Signatures(ins, outs));
}

class ConstantsTest : public StateRig {
protected:
   /* Each target's texels, R32G32B32A32_FLOAT. */
   std::vector<std::vector<uint8>> ReadTargets()
   {
      std::vector<std::vector<uint8>> t;
      for (KVRSurfaceID sid : targets) {
         t.push_back(ReadRaw(sid, SVGA3D_R32G32B32A32_FLOAT, 16));
      }
      return t;
   }

   void ConstantBufferBands(uint32 stage);
   void LegacyRegistersChangedInPart(uint32 stage);
};


/*
 * A DX constant buffer of 48 registers, cb0[1..4] of the stage's program
 * drawn into four float targets in four column bands: first bound at
 * register 0; then with registers 2 and 3 updated in place (nothing
 * marked, the binding unchanged); then bound at register 16 (only the
 * binding marked); then at register 32 with register 34 updated. Each
 * band holds the registers its draw saw.
 */
void
ConstantsTest::ConstantBufferBands(uint32 stage)
{
   ASSERT_TRUE(StartRig()) << log.All();
   Begin(4, SVGA3D_R32G32B32A32_FLOAT, 0,
         stage == SHIM_STAGE_PS ? dx::RegistersPS(1) : VaryingsPS());
   uint32 registersVS = SHIM_ID_NONE;
   if (stage == SHIM_STAGE_VS) {
      const std::vector<uint32> code = RegistersVS(1);
      registersVS = ops->dxDefineShader(1, uint32(code.size() * 4), code.data());
      ASSERT_NE(registersVS, SHIM_ID_NONE);
      state->stages[SHIM_STAGE_VS].shaderId = registersVS;
   }
   constexpr uint32 registers = 48;
   std::vector<float> words;
   for (uint32 r = 0; r < registers; r++) {
      for (float f : Register(r)) {
         words.push_back(f);
      }
   }
   KVRSurfaceID cb = Buffer(KVR_BIND_CONSTANT_BUFFER, words.data(), registers * 16);
   auto bind = [&](uint32 first) {
      state->stages[stage].constantBuffers[0] = { cb, first * 16, 256 };
      dirty.flags |= DX_DIRTY_CONSTANT_BUFFERS;
      dirty.stages[stage].constantBufferMask |= 1;
   };
   auto update = [&](uint32 first, uint32 count) {
      for (uint32 r = first; r < first + count; r++) {
         const std::array<float, 4> c = Changed(r);
         memcpy(&words[4 * r], c.data(), 16);
      }
      SDrawImage image = { SVGA3D_BUFFER, registers * 16, 1, 1, registers * 16, registers * 16,
                           reinterpret_cast<uint8 *>(words.data()) };
      const SurfaceImageRef ref = { cb, 0, 0 };
      const SurfaceCopyBox box = { first * 16, 0, 0, count * 16, 1, 1, first * 16, 0, 0 };
      ops->surfaceUpload(&image, &ref, 0, &box);
   };
   /* Per band: the register the binding starts at and the registers changed before it. */
   const struct {
      uint32 first;
      std::vector<uint32> changed;
      const char *name;
   } bands[4] = {
      { 0, {}, "bound at register 0" },
      { 0, { 2, 3 }, "registers 2 and 3 updated" },
      { 16, { 2, 3 }, "bound at register 16" },
      { 32, { 2, 3, 34 }, "bound at register 32, register 34 updated" },
   };
   bind(0);
   for (uint32 b = 0; b < 4; b++) {
      if (b == 1) {
         update(2, 2);
      } else if (b == 2) {
         bind(16);
      } else if (b == 3) {
         bind(32);
         update(34, 1);
      }
      Draw({ 4 * b, 0, 4 * b + 4, 16 }, {}, StateObjects());
      dirty = {};
   }
   const std::vector<std::vector<uint8>> t = ReadTargets();
   for (uint32 b = 0; b < 4; b++) {
      for (auto [x, y] : { std::pair{ 4 * b, 0u }, { 4 * b + 3, 15u } }) {
         const auto got = FloatsAt(t, x, y);
         for (uint32 i = 0; i < 4; i++) {
            const uint32 r = bands[b].first + 1 + i;
            const bool changed = std::find(bands[b].changed.begin(), bands[b].changed.end(), r) !=
                                 bands[b].changed.end();
            EXPECT_EQ(got[i], changed ? Changed(r) : Register(r))
               << bands[b].name << ": target " << i << " (register " << r << ") at pixel (" << x
               << ", " << y << ")";
         }
      }
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
   if (registersVS != SHIM_ID_NONE) {
      End();
      ops->dxDestroyShader(registersVS);
   }
}

TEST_F(ConstantsTest, PixelConstantBufferUpdatedInPartAndBoundAtOffsets)
{
   ConstantBufferBands(SHIM_STAGE_PS);
}

TEST_F(ConstantsTest, VertexConstantBufferUpdatedInPartAndBoundAtOffsets)
{
   ConstantBufferBands(SHIM_STAGE_VS);
}


using namespace sm3;

constexpr uint32_t PS30 = 0xFFFF0300, VS30 = 0xFFFE0300;

/* vs_3_0: dcl_position v0; dcl_position o0; mov o0, v0 */
std::vector<uint32_t>
PositionVS30()
{
   return Program(VS30)
      .Dcl(0, Dst(INPUT, 0)).Dcl(0, Dst(OUTPUT, 0))
      .Op(MOV, { Dst(OUTPUT, 0), Src(INPUT, 0) })
      .Words();
}

/*
 * r0 from c20 (zero) plus c9 for each pass of the loop over i2, c10 for
 * each pass of the loop over i3, c11 if b8 and c12 if b9.
 */
Program &
LoopsAndBranches(Program &p)
{
   return p
      .Op(MOV, { Dst(TEMP, 0), Src(CONST, 20) })
      .Op(LOOP_OP, { Src(LOOP, 0), Src(CONSTINT, 2) })
      .Op(ADD, { Dst(TEMP, 0), Src(TEMP, 0), Src(CONST, 9) })
      .Op(ENDLOOP, {})
      .Op(LOOP_OP, { Src(LOOP, 0), Src(CONSTINT, 3) })
      .Op(ADD, { Dst(TEMP, 0), Src(TEMP, 0), Src(CONST, 10) })
      .Op(ENDLOOP, {})
      .Op(IF, { Src(CONSTBOOL, 8) })
      .Op(ADD, { Dst(TEMP, 0), Src(TEMP, 0), Src(CONST, 11) })
      .Op(ENDIF, {})
      .Op(IF, { Src(CONSTBOOL, 9) })
      .Op(ADD, { Dst(TEMP, 0), Src(TEMP, 0), Src(CONST, 12) })
      .Op(ENDIF, {});
}

/*
 * ps_3_0
 * def c20, 0, 0, 0, 0
 * mov oC0, c5
 * mov oC1, c6
 * mov oC2, c7
 * mov r0, c20
 * loop aL, i2
 *   add r0, r0, c9            // x: i2's count
 * endloop
 * loop aL, i3
 *   add r0, r0, c10           // y: i3's count
 * endloop
 * if b8
 *   add r0, r0, c11           // z: b8
 * endif
 * if b9
 *   add r0, r0, c12           // w: b9
 * endif
 * add oC3, r0, c8             // and c8 beside them
 */
std::vector<uint32_t>
RegistersPS30()
{
   Program p(PS30);
   p.Def(20, 0, 0, 0, 0)
      .Op(MOV, { Dst(COLOROUT, 0), Src(CONST, 5) })
      .Op(MOV, { Dst(COLOROUT, 1), Src(CONST, 6) })
      .Op(MOV, { Dst(COLOROUT, 2), Src(CONST, 7) });
   return LoopsAndBranches(p).Op(ADD, { Dst(COLOROUT, 3), Src(TEMP, 0), Src(CONST, 8) }).Words();
}

/*
 * vs_3_0: the same registers into the texture coordinates:
 * dcl_position v0; dcl_position o0; dcl_texcoord0..3 o1..o4
 * def c20, 0, 0, 0, 0
 * mov o0, v0
 * mov o1, c5; mov o2, c6; mov o3, c7
 * (the loops and branches of LoopsAndBranches into r0)
 * add o4, r0, c8
 */
std::vector<uint32_t>
RegistersVS30()
{
   constexpr uint32_t TEXCOORD = 5;
   Program p(VS30);
   p.Dcl(0, Dst(INPUT, 0)).Dcl(0, Dst(OUTPUT, 0));
   for (uint32_t i = 0; i < 4; i++) {
      p.Dcl(TEXCOORD | i << 16, Dst(OUTPUT, 1 + i));
   }
   p.Def(20, 0, 0, 0, 0)
      .Op(MOV, { Dst(OUTPUT, 0), Src(INPUT, 0) })
      .Op(MOV, { Dst(OUTPUT, 1), Src(CONST, 5) })
      .Op(MOV, { Dst(OUTPUT, 2), Src(CONST, 6) })
      .Op(MOV, { Dst(OUTPUT, 3), Src(CONST, 7) });
   return LoopsAndBranches(p).Op(ADD, { Dst(OUTPUT, 4), Src(TEMP, 0), Src(CONST, 8) }).Words();
}

/* ps_3_0: dcl_texcoord0..3 v0..v3; mov oC0..oC3, v0..v3 */
std::vector<uint32_t>
TexCoordsPS30()
{
   constexpr uint32_t TEXCOORD = 5;
   Program p(PS30);
   for (uint32_t i = 0; i < 4; i++) {
      p.Dcl(TEXCOORD | i << 16, Dst(INPUT, i));
   }
   for (uint32_t i = 0; i < 4; i++) {
      p.Op(MOV, { Dst(COLOROUT, i), Src(INPUT, i) });
   }
   return p.Words();
}

/* The float, integer and Boolean registers of one legacy draw. */
struct LegacyRegisters {
   std::array<std::array<float, 4>, 3> floats;   /* c5, c6, c7 */
   std::array<float, 4> c8;
   int32 loops2, loops3;
   bool b8, b9;
};

/*
 * A legacy program's registers over two draws, of the pixel stage
 * (stage 1) or of the vertex stage (stage 0, handed to the pixel stage
 * in texture coordinates that are the same at every vertex): the first
 * draw (left half) with every register set and marked; before the
 * second (right half) only c6 and c7, i3 and b9 change, and only their
 * ranges are marked. The loops' and branches' results land in target 3:
 * (i2's count, i3's count, b8, b9) plus c8.
 */
void
ConstantsTest::LegacyRegistersChangedInPart(uint32 stage)
{
   ASSERT_TRUE(StartRig()) << log.All();
   uint32 cid = ops->defineContext();
   ASSERT_NE(cid, SHIM_ID_NONE);
   std::unique_ptr<LegacyContextState> l(new LegacyContextState);
   Shim3D_InitLegacyContextState(l.get());
   l->viewport = { 0, 0, int32(kSize), int32(kSize) };
   l->minZ = 0;
   l->maxZ = 1;
   for (uint32 i = 0; i < 4; i++) {
      targets.push_back(Target(SVGA3D_R32G32B32A32_FLOAT));
      l->renderTargets[2 + i] = { targets.back(), 0, 0 };
   }
   l->renderStates[SVGA3D_RS_ZENABLE] = 0;
   l->renderStates[SVGA3D_RS_CULLMODE] = SVGA3D_FACE_NONE;
   static uint32 nextShader = 3000;
   const uint32 vsId = nextShader++, psId = nextShader++;
   const std::vector<uint32_t> vsCode = stage == 0 ? RegistersVS30() : PositionVS30(),
                               psCode = stage == 0 ? TexCoordsPS30() : RegistersPS30();
   l->vertexShader = { vsId, uint32(vsCode.size() * 4), vsCode.data() };
   l->pixelShader = { psId, uint32(psCode.size() * 4), psCode.data() };
   ops->defineShader(cid, vsId, 0, uint32(vsCode.size() * 4), vsCode.data());
   ops->defineShader(cid, psId, 1, uint32(psCode.size() * 4), psCode.data());
   LegacyShaderConstants &c = l->constants[stage];
   auto set = [&](uint32 r, const std::array<float, 4> &v) { memcpy(c.floats[r], v.data(), 16); };
   set(9, { 1, 0, 0, 0 });
   set(10, { 0, 1, 0, 0 });
   set(11, { 0, 0, 1, 0 });
   set(12, { 0, 0, 0, 1 });
   const LegacyRegisters first = { { Register(5), Register(6), Register(7) }, Register(8), 3, 2,
                                   true, true };
   const LegacyRegisters second = { { Register(5), Changed(6), Changed(7) }, Register(8), 3, 5,
                                    true, false };
   auto load = [&](const LegacyRegisters &r) {
      for (uint32 i = 0; i < 3; i++) {
         set(5 + i, r.floats[i]);
      }
      set(8, r.c8);
      const int32 i2[4] = { r.loops2, 0, 1, 0 }, i3[4] = { r.loops3, 0, 1, 0 };
      memcpy(c.ints[2], i2, sizeof i2);
      memcpy(c.ints[3], i3, sizeof i3);
      c.bools[8] = r.b8;
      c.bools[9] = r.b9;
   };
   LegacyDirtyState dirty = {};
   Shim3D_MarkLegacyDirtyAll(&dirty);
   const uint32 clearFlags = 1;
   ops->clear(cid, l.get(), &dirty, clearFlags, 0, 0, 0, nullptr, 1.0f);
   for (uint32 draw = 0; draw < 2; draw++) {
      const float x0 = draw == 0 ? -1.0f : 0.0f, x1 = x0 + 1.0f;
      const float quad[4][3] = { { x0, 1, 0.5f }, { x1, 1, 0.5f }, { x0, -1, 0.5f },
                                 { x1, -1, 0.5f } };
      KVRSurfaceID vb = Buffer(KVR_BIND_VERTEX_BUFFER, quad, sizeof quad);
      if (draw == 0) {
         load(first);
      } else {
         Shim3D_ResetLegacyDirtyState(&dirty);
         load(second);
         dirty.flags |= LEGACY_DIRTY_CONSTANTS;
         dirty.ranges[stage].floats = { 6, 7 };
         dirty.ranges[stage].ints = { 3, 3 };
         dirty.ranges[stage].bools = { 9, 9 };
      }
      SVGA3dVertexDecl decl = {};
      decl.identity = { 2, 0, 0, 0 };
      decl.array = { vb, 0, 12 };
      decl.rangeHint = { 0, 3 };
      SVGA3dPrimitiveRange range = {};
      range.primType = SVGA3D_PRIMITIVE_TRIANGLESTRIP;
      range.primitiveCount = 2;
      range.indexArray = { SHIM_ID_NONE, 0, 0 };
      ops->drawPrimitives(cid, l.get(), &dirty, 1, &decl, 0, nullptr, 1, &range);
   }
   const std::vector<std::vector<uint8>> t = ReadTargets();
   for (uint32 draw = 0; draw < 2; draw++) {
      const LegacyRegisters &r = draw == 0 ? first : second;
      const std::array<float, 4> results = { float(r.loops2) + r.c8[0],
                                             float(r.loops3) + r.c8[1],
                                             float(r.b8) + r.c8[2], float(r.b9) + r.c8[3] };
      for (uint32 y : { 0u, 15u }) {
         const uint32 x = draw == 0 ? 3 : 12;
         const auto got = FloatsAt(t, x, y);
         for (uint32 i = 0; i < 3; i++) {
            EXPECT_EQ(got[i], r.floats[i]) << "draw " << draw << ": c" << 5 + i;
         }
         EXPECT_EQ(got[3], results) << "draw " << draw << ": loops of i2 and i3, b8, b9 and c8";
      }
   }
   ops->destroyShader(cid, vsId, 0);
   ops->destroyShader(cid, psId, 1);
   ops->destroyContext(cid);
   DestroySurfaces();
   targets.clear();
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(ConstantsTest, LegacyPixelFloatIntegerAndBooleanRegistersChangedInPart)
{
   LegacyRegistersChangedInPart(1);
}

TEST_F(ConstantsTest, LegacyVertexFloatIntegerAndBooleanRegistersChangedInPart)
{
   LegacyRegistersChangedInPart(0);
}

SCENE_CHECKED_DX_PROGRAM(RegistersPS1, dx::RegistersPS(1));
SCENE_CHECKED_DX_PROGRAM(RegistersVS1, RegistersVS(1));
SCENE_CHECKED_DX_PROGRAM(VaryingsPS, VaryingsPS());

SCENE_CHECKED_D3D9_PROGRAM(scene_position_vs_3_0, PositionVS30());
SCENE_CHECKED_D3D9_PROGRAM(scene_registers_ps_3_0, RegistersPS30());
SCENE_CHECKED_D3D9_PROGRAM(scene_registers_vs_3_0, RegistersVS30());
SCENE_CHECKED_D3D9_PROGRAM(scene_texcoords_ps_3_0, TexCoordsPS30());

} // namespace
