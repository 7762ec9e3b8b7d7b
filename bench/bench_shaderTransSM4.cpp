/*
 * bench_shaderTransSM4.cpp --
 *
 *    Parse and translation into the intermediate form of the compiled
 *    fixtures, of two synthetic pixel programs of 10,000 and 28,728
 *    instructions (the fixture's declarations, then a repeating body of
 *    moves, samples, arithmetic and branches over a handful of
 *    immediates) and of one of 4096 moves of distinct immediates, beside vkd3d_shader_compile of the same containers to
 *    SPIR-V when the library is there. Items are instructions, so the two
 *    sides' per-instruction costs divide. Both sides must accept every
 *    program; a refusal stops the run.
 */

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef TESSIL_HAVE_VKD3D
#include <vkd3d_shader.h>
#endif

#include "benchSM4.h"
#include "dxbc.h"
#include "kvrMemMgr.h"
#include "shaderParseSM4.h"
#include "shaderTrans.h"
#include "sm4Encoder.h"

namespace {

using namespace sm4;

/* The container with its code chunk replaced by tokens; the other chunks stay. */
dxbc::Bytes
WithCode(const dxbc::Bytes &c, const W &tokens)
{
   uint32_t chunks = dxbc::Rd(&c[28]);
   std::vector<dxbc::Bytes> bodies;
   for (uint32_t i = 0; i < chunks; i++) {
      uint32_t at = dxbc::Rd(&c[32 + 4 * i]);
      uint32_t size = dxbc::Rd(&c[at + 4]);
      if (memcmp(&c[at], "SHDR", 4) == 0 || memcmp(&c[at], "SHEX", 4) == 0) {
         dxbc::Bytes code(c.begin() + at, c.begin() + at + 4);
         dxbc::Wr(code, uint32_t(tokens.size() * 4));
         for (uint32_t t : tokens) {
            dxbc::Wr(code, t);
         }
         bodies.push_back(code);
      } else {
         bodies.emplace_back(c.begin() + at, c.begin() + at + 8 + size);
      }
   }
   dxbc::Bytes out(c.begin(), c.begin() + 32);
   uint32_t offset = 32 + 4 * chunks;
   for (const dxbc::Bytes &b : bodies) {
      dxbc::Wr(out, offset);
      offset += uint32_t(b.size());
   }
   for (const dxbc::Bytes &b : bodies) {
      out.insert(out.end(), b.begin(), b.end());
   }
   uint32_t total = uint32_t(out.size());
   memcpy(&out[24], &total, 4);
   auto sum = dxbc::Checksum(out.data(), out.size());
   memcpy(out.data() + 4, sum.data(), 16);
   return out;
}

/*
 * A pixel program of n instructions with the declarations of the ps_4_0
 * fixture (cb0[1], s0, t0 2D, v1.xy, o0) and four temporaries.
 */
Case
Synthetic(uint32_t n)
{
   enum : uint32_t { DP4 = 17, MAD = 50, MUL = 56, LT = 49 };
   Program p(0, 0x40);
   p.I(DCL_CB, Src2(CB, 0, 1))
    .I(DCL_SAMPLER, Res(SAMPLER, 0))
    .I(DCL_RESOURCE | 3u << 11, Res(RESOURCE, 0) + W{0x5555})
    .I(DCL_INPUT_PS | 2u << 11, Dst(INPUT, 1, 0x3))
    .I(DCL_OUTPUT, Dst(OUTPUT, 0))
    .I(DCL_TEMPS, {4});
   uint32_t count = 6;
   const uint32_t one = 0x3F800000, half = 0x3F000000, quarter = 0x3E800000;
   const W imms[4] = { Imm4(half, half, half, one), Imm4(quarter, half, one, one),
                       Imm4(one, one, one, one), Imm4(0, quarter, half, one) };
   for (uint32_t i = 0; count + 2 < n; i++) {
      uint32_t k = i % 16;
      if (k == 0) {
         p.I(MOV, Dst(TEMP, 0, 0x3) + Src(INPUT, 1, XYXY));
      } else if (k == 1) {
         p.I(SAMPLE, Dst(TEMP, 1) + Src(TEMP, 0, XYXY) + Src(RESOURCE, 0) + Res(SAMPLER, 0));
      } else if (k == 2) {
         p.I(MUL, Dst(TEMP, 1) + Src(TEMP, 1) + Src2(CB, 0, 0));
      } else if (k == 3 && count + 5 < n) {
         p.I(LT, Dst(TEMP, 3, 0x1) + Sel(TEMP, 1, 0) + Imm(half));
         p.I(IF | 1u << 18, Sel(TEMP, 3, 0));
         p.I(ADD, Dst(TEMP, 2) + Src(TEMP, 2) + imms[i % 4]);
         p.I(ENDIF);
         count += 3;
      } else if (k % 3 == 0) {
         p.I(MAD, Dst(TEMP, 2) + Src(TEMP, 1) + imms[i % 4] + Src(TEMP, 2));
      } else if (k % 3 == 1) {
         p.I(DP4, Dst(TEMP, 3, 0x1) + Src(TEMP, 2) + Src(TEMP, 1));
      } else {
         p.I(ADD, Dst(TEMP, 2) + Src(TEMP, 2) + Sel(TEMP, 3, 0));
      }
      count++;
   }
   p.I(MOV, Dst(OUTPUT, 0) + Src(TEMP, 2)).I(RET);
   W tokens = p.Words();
   dxbc::Bytes container = WithCode(ReadFixture("sm4_ps_4_0"), tokens);
   Case c{dxbc::Unwrap(container), container, 0};
   c.instructions = Count(c.words);
   return c;
}

/* A pixel program of 4096 moves, each of four immediate values no other one holds. */
Case
Immediates()
{
   Program p(0, 0x40);
   p.I(DCL_OUTPUT, Dst(OUTPUT, 0)).I(DCL_TEMPS, {1});
   for (uint32_t i = 0; i < 4096; i++) {
      p.I(MOV, Dst(TEMP, 0) + Imm4(4 * i, 4 * i + 1, 4 * i + 2, 4 * i + 3));
   }
   p.I(MOV, Dst(OUTPUT, 0) + Src(TEMP, 0)).I(RET);
   dxbc::Bytes container = WithCode(ReadFixture("sm4_ps_4_0"), p.Words());
   Case c{dxbc::Unwrap(container), container, 0};
   c.instructions = Count(c.words);
   return c;
}

const char *const kNames[] = {"ps_4_0", "ps_4_1", "ps_5_0", "vs_4_0", "synthetic10000",
                              "synthetic28728", "immediates4096"};

/*
 * FNV-1a of each program's translation as the builder and the parser made
 * it before they were made faster: a change to the speed must leave every
 * word of the output as it was.
 */
const uint64_t kDigests[] = {
   10481263240454857983ull, 2668498061084618765ull, 14998116808167852414ull,
   13157233041345001297ull, 7177967339424723155ull, 4256919210170670315ull,
   10727699606306934492ull,
};

uint64_t
Digest(const uint32 *words)
{
   uint32 length = (words[0] & 0xFF) + (words[0] >> 8);
   uint64_t h = 0xcbf29ce484222325ull;
   for (uint32 i = 0; i < length; i++) {
      h = (h ^ words[i]) * 0x100000001b3ull;
   }
   return h;
}

const Case &
Get(int which)
{
   static const std::vector<Case> cases = [] {
      KVRMemMgrInitPoolData();
      return std::vector<Case>{Fixture("sm4_ps_4_0"), Fixture("sm4_ps_4_1"),
                               Fixture("sm4_ps_5_0"), Fixture("sm4_vs_4_0"), Synthetic(10000),
                               Synthetic(SM4_MAX_INSTRUCTIONS), Immediates()};
   }();
   return cases[size_t(which)];
}

void
BM_ParseTranslate(benchmark::State &state)
{
   const Case &c = Get(int(state.range(0)));
   state.SetLabel(kNames[state.range(0)]);
   ShaderTransOptions options = {};
   options.hostClipCullDistances = 1;
   options.hostFrontFaceBool = 1;
   if (c.instructions == 0) {
      state.SkipWithError("rejected by the parser");
      return;
   }
   bool first = true;
   for (auto _ : state) {
      SM4Program prog;
      bool ok = ShaderParseSM4_ParseProgram(c.words.data(), uint32_t(c.words.size() * 4), &prog);
      if (ok) {
         ZarnEmitter *b = ZarnEmit_Create(prog.programType);
         ok = ShaderTransSM4_Translate(&prog, &options, b);
         ZarnCompiledProgram compiled;
         ZarnEmit_Finish(b, &compiled, NULL, NULL);
         benchmark::DoNotOptimize(compiled.words);
         if (first && Digest(compiled.words) != kDigests[state.range(0)]) {
            std::string what = "the translation changed: digest " +
                               std::to_string(Digest(compiled.words));
            state.SkipWithError(what.c_str());
            ok = false;
         }
         first = false;
         ZarnEmit_FreeProgram(compiled.words);
         StateRef_Free(&compiled.stateRefs);
         ZarnEmit_Destroy(b);
      }
      ShaderParseSM4_FreeProgram(&prog);
      if (!ok) {
         if (!state.error_occurred()) {
            state.SkipWithError("refused");
         }
         break;
      }
   }
   state.SetItemsProcessed(int64_t(state.iterations() * c.instructions));
}
BENCHMARK(BM_ParseTranslate)->DenseRange(0, 6);

#ifdef TESSIL_HAVE_VKD3D
void
BM_Vkd3dCompile(benchmark::State &state)
{
   const Case &c = Get(int(state.range(0)));
   state.SetLabel(kNames[state.range(0)]);
   vkd3d_shader_compile_info info = Vkd3dCompileInfo(c);
   for (auto _ : state) {
      vkd3d_shader_code spirv = {};
      int rc = vkd3d_shader_compile(&info, &spirv, nullptr);
      benchmark::DoNotOptimize(spirv.code);
      vkd3d_shader_free_shader_code(&spirv);
      if (rc < 0) {
         state.SkipWithError("rejected");
         break;
      }
   }
   state.SetItemsProcessed(int64_t(state.iterations() * c.instructions));
}
BENCHMARK(BM_Vkd3dCompile)->DenseRange(0, 6);
#endif

}  // namespace
