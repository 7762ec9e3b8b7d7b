/*
 * The draw host operations on llvmpipe (EGL, surfaceless): a small draw
 * (a 4-vertex strip into an 8 x 8 target) repeated with nothing changed,
 * with the GL calls it makes counted through the GL tests' slot wrapper;
 * and N draws cycling K combinations of pixel program and render state,
 * whose programs are linked before measuring (links = K), against the
 * first draw of each combination, which links its program. The target is
 * read back after each run and must hold the last combination's colour.
 */

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchGLManager.h"
#include "glDrawCalls.h"
#include "glShimStateFixture.h"
#include "GLContext.h"
#include "GLDrawPath.h"
#include "GLShaderZarnInt.h"
#include "GLSurface.h"
#include "kvrHostOps.h"
#include "svga3dFormat.h"
#include "svga3dRenderStates.h"
#include "zarnEmit.h"
#include "zarnText.h"

namespace {

constexpr uint32 kCid = 1;
constexpr uint32 kTargetSid = 10;
constexpr uint32 kVertexSid = 11;
constexpr uint32 kSize = 8;
constexpr uint32 kMaxCombinations = 16;

const char kVS[] = "VERT\nDCL IN[0]\nDCL OUT[0], POSITION\n0: MOV OUT[0], IN[0]\n1: END\n";

struct Rig {
   bool ready = false;
   ShimStateFixture shim;
   ShimElementLayout layout = {};
   GLTextureView *target = nullptr;
   GLShaderZarnShader shaders[kMaxCombinations + 1] = {};

   bool Define(uint32 id, const std::string &text)
   {
      uint32 *words = ZarnText_ParseProgram(text.c_str(), nullptr, nullptr);
      if (words == nullptr) {
         return false;
      }
      GLShaderZarnShader &rec = shaders[id - 1];
      bool ok = GLShaderZarn_TranslateShader(&rec, words[1] & 0xF, words, nullptr);
      ZarnEmit_FreeProgram(words);
      glManager.shaderTable[id + 1] = &rec;
      return ok;
   }

   bool Start()
   {
      if (!BenchGL_StartManager()) {
         return false;
      }
      GLContext_Define(kCid, SHIM_CONTEXT_DX);
      if (!Define(1, kVS)) {
         return false;
      }
      for (uint32 k = 0; k < kMaxCombinations; k++) {
         if (!Define(2 + k, PixelText(k))) {
            return false;
         }
      }
      GLSurface_HostDefine(kTargetSid, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 0, 0x28, 0, 1,
                           0, 0, 0, kSize, kSize, 1, 1, 0, nullptr);
      target = GLTextureView_CreateEx(GLVIEW_RENDER_TARGET, kTargetSid, SVGA3D_R8G8B8A8_UNORM, 0,
                                      GLVIEW_DIM_2D, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0);
      const float strip[] = { -1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1 };
      GLSurface_HostDefine(kVertexSid, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0,
                           GLSURFACE_BIND_VERTEX_BUFFER, 0, 1, 0, 0, 0, sizeof strip, 1, 1, 1,
                           0, nullptr);
      GLSurface *vb = GLSurface_Lookup(kVertexSid);
      if (target == nullptr || vb == nullptr ||
          !GLSurfaceBuffer_Write(vb, 0, sizeof strip, strip)) {
         return false;
      }
      Reset();
      ready = true;
      return true;
   }

   /* A new context's state with everything changed, drawing with pixel program 0. */
   void Reset()
   {
      shim.Reset();
      ShimRenderState &rs = shim.state.renderState;
      rs.fillMode = 3;              /* solid */
      rs.cullMode = 1;              /* none */
      rs.depthClipEnable = 1;
      shim.state.shaders[SHIM_STAGE_VS].shaderId = 1;
      shim.state.shaders[SHIM_STAGE_PS].shaderId = 2;
      shim.state.renderTargetViews[0] = reinterpret_cast<uint64>(target);
      shim.state.viewports[0] = { 0, 0, float(kSize), float(kSize), 0, 1 };
      layout = {};
      layout.elements[0] = { 0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 0 };
      layout.slotMask = 1;
      layout.count = 1;
      layout.valid = 1;
      shim.state.elementLayout = &layout;
      shim.state.vertexBuffers[0] = { kVertexSid, 16, 0, 0 };
      shim.state.topology = SVGA3D_PRIMITIVE_TRIANGLESTRIP;
   }

   /* Combination k: pixel program k, front culling on odd ones; marked as the shim marks it. */
   void Select(uint32 k)
   {
      shim.BindShader(SHIM_STAGE_PS, 2 + k);
      shim.state.renderState.cullMode = (k & 2) ? 2 : 1;
      shim.dirty.flags |= SHIM_DIRTY_RENDER_STATES;
      shim.dirty.renderStateMask |= 1ull << SHIM_RS_CULLMODE;
   }

   void Draw() { GLDraw_HostDraw(kCid, &shim.state, &shim.dirty, 4, 0); }

   /* The colour of texel 0 after the draws. */
   uint32 Texel()
   {
      std::vector<uint32> texels(kSize * kSize);
      SurfaceImageRef ref = { kTargetSid, 0, 0 };
      GLSurfaceTextureReadImage(&ref, reinterpret_cast<uint8 *>(texels.data()), kSize * 4,
                                kSize * kSize * 4, kSize * kSize * 4, nullptr);
      return texels[0];
   }

   /* The pixel programs defined anew, so that their next draws link again. */
   bool DropPrograms()
   {
      bool ok = true;
      for (uint32 k = 0; k < kMaxCombinations; k++) {
         GLShaderZarnShader &rec = shaders[1 + k];
         GLShader_DestroyShaderPrograms(&rec);
         rec = GLShaderZarnShader{};
         ok = Define(2 + k, PixelText(k)) && ok;
      }
      return ok;
   }

   static std::string PixelText(uint32 k)
   {
      char text[160];
      snprintf(text, sizeof text,
               "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {%s, 0.5, 0.125, 1}\n"
               "0: MOV OUT[0], IMM[0]\n1: END\n", k % 2 != 0 ? "0.75" : "0.25");
      return text;
   }
};

Rig &
TheRig()
{
   static Rig rig;
   static bool tried = false;
   if (!tried) {
      tried = true;
      rig.Start();
   }
   return rig;
}


/* One colour for combination k. */
uint32
Colour(uint32 k)
{
   return 0xFF208000u | (k % 2 != 0 ? 0xBFu : 0x40u);
}


void
CheckColour(benchmark::State &st, Rig &rig, uint32 k)
{
   if (rig.Texel() != Colour(k)) {
      st.SkipWithError("the target does not hold the last draw's colour");
   }
}


void
BM_RepeatedIdenticalDraw(benchmark::State &st)
{
   Rig &rig = TheRig();
   if (!rig.ready) {
      st.SkipWithError("no GL renderer on this host");
      return;
   }
   rig.Reset();
   rig.Draw();
   uint64 calls = 0;
   uint64 draws = 0;
   for (auto _ : st) {
      GLDrawStateCalls counted;
      GLSlotWrap<ulvo_glDrawArrays> arrays;
      rig.Draw();
      calls += GLDrawStateCalls::Calls() + arrays.Calls();
      draws++;
   }
   ulvo_glFinish();
   st.SetItemsProcessed(int64_t(draws));
   st.counters["glCallsPerDraw"] = double(calls) / double(draws);
   CheckColour(st, rig, 0);
}
BENCHMARK(BM_RepeatedIdenticalDraw);


/* N = 64 draws cycling K combinations whose programs exist. */
void
BM_CycledCombinations(benchmark::State &st)
{
   Rig &rig = TheRig();
   const uint32 k = uint32(st.range(0));
   if (!rig.ready) {
      st.SkipWithError("no GL renderer on this host");
      return;
   }
   if (!rig.DropPrograms()) {
      st.SkipWithError("a pixel program did not translate");
      return;
   }
   rig.Reset();
   GLSlotWrap<ulvo_glLinkProgram> links;
   for (uint32 i = 0; i < k; i++) {
      rig.Select(i);
      rig.Draw();
   }
   const unsigned warmLinks = links.Calls();
   constexpr uint32 kDraws = 64;
   for (auto _ : st) {
      for (uint32 i = 0; i < kDraws; i++) {
         rig.Select(i % k);
         rig.Draw();
      }
      ulvo_glFinish();
   }
   st.SetItemsProcessed(int64_t(st.iterations()) * kDraws);
   st.counters["links"] = double(links.Calls());
   if (warmLinks != k || links.Calls() != k) {
      st.SkipWithError("the cycle linked other than once per combination");
   }
   CheckColour(st, rig, (kDraws - 1) % k);
}
BENCHMARK(BM_CycledCombinations)->Arg(2)->Arg(4)->Arg(16);


/* The first draw of each of K combinations, which links its program. */
void
BM_FirstDrawOfEachCombination(benchmark::State &st)
{
   Rig &rig = TheRig();
   const uint32 k = uint32(st.range(0));
   if (!rig.ready) {
      st.SkipWithError("no GL renderer on this host");
      return;
   }
   rig.Reset();
   GLSlotWrap<ulvo_glLinkProgram> links;
   for (auto _ : st) {
      st.PauseTiming();
      if (!rig.DropPrograms()) {
         st.SkipWithError("a pixel program did not translate");
         break;
      }
      st.ResumeTiming();
      for (uint32 i = 0; i < k; i++) {
         rig.Select(i);
         rig.Draw();
      }
      ulvo_glFinish();
   }
   st.SetItemsProcessed(int64_t(st.iterations()) * k);
   st.counters["linksPerIteration"] = double(links.Calls()) / double(st.iterations());
   CheckColour(st, rig, k - 1);
}
BENCHMARK(BM_FirstDrawOfEachCombination)->Arg(2)->Arg(4)->Arg(16);

} // namespace
