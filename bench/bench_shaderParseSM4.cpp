/*
 * bench_shaderParseSM4.cpp --
 *
 *    The SM4/5 parser on the compiled fixtures, on streams of 28,728 plain
 *    instructions and on adversarial ones of the same size class (28
 *    switches of 1000 cases, a 9,500-long call chain, 64-deep nesting
 *    repeated), beside vkd3d_shader_scan of the same programs in their
 *    containers when the library is there. Items are instructions, so the
 *    per-instruction costs of the two readers and of plain and adversarial
 *    streams divide.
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
#include "sm4Encoder.h"

namespace {

using namespace sm4;

Case
FromWords(const W &w, uint64_t instructions)
{
   // The second word is the program's length in words. The container takes just that many, while
   // the parser is handed all of w, so w[1] must not exceed w.size().
   return {w, dxbc::Wrap(W(w.begin(), w.begin() + w[1])), instructions};
}

// Three declarations, which is why the generators built on this start counting at n = 3.
Program
Base()
{
   Program p(0, 0x40);
   p.I(DCL_INPUT_PS | 2u << 11, Dst(INPUT, 1, 0xF)).I(DCL_OUTPUT, Dst(OUTPUT, 0))
    .I(DCL_TEMPS, {4});
   return p;
}

Case
Plain()
{
   Program p = Base();
   uint64_t n = 3;
   // Stops at n = SM4_MAX_INSTRUCTIONS - 1, leaving one place for the RET, so the program lands
   // exactly on the limit.
   while (n < SM4_MAX_INSTRUCTIONS - 1) {
      p.I(ADD, Dst(TEMP, n % 4) + Src(TEMP, (n + 1) % 4) + Src(INPUT, 1));
      n++;
   }
   p.I(RET);
   return FromWords(p.Words(), n + 1);
}

Case
Switches()
{
   Program p = Base();
   uint64_t n = 3;
   // One switch is SWITCH, 1000 CASE, BREAK and ENDSWITCH, 1003 instructions; the total is 3 + 28
   // * 1003 + 1 = 28088. All cases of a switch share its single BREAK.
   for (int s = 0; s < 28; s++) {
      p.I(SWITCH, Sel(TEMP, 0));
      for (uint32_t v = 0; v < 1000; v++) {
         p.I(CASE, Imm(v));
      }
      p.I(BREAK).I(ENDSWITCH);
      n += 1003;
   }
   p.I(RET);
   return FromWords(p.Words(), n + 1);
}

Case
CallChain()
{
   Program p(0, 0x40);
   p.I(CALL, Res(LABEL, 0)).I(RET);
   for (uint32_t i = 0; i < 9500; i++) {
      p.I(LABEL_OP, Res(LABEL, i));
      // The last label calls nothing, so the chain ends instead of naming an undefined label. That
      // missing CALL is the - 1 in the count: 2 + 28500 - 1 = 28501.
      if (i + 1 < 9500) {
         p.I(CALL, Res(LABEL, i + 1));
      }
      p.I(RET);
   }
   return FromWords(p.Words(), 2 + 9500 * 3 - 1);
}

Case
Nesting()
{
   Program p = Base();
   uint64_t n = 3;
   // A round adds 64 IF, one NOP and 64 ENDIF, 129 in all; testing 130 keeps room for the final
   // RET.
   while (n + 130 < SM4_MAX_INSTRUCTIONS) {
      p.Repeat(64, IF | 1u << 18, Sel(TEMP, 0)).I(NOP).Repeat(64, ENDIF);
      n += 129;
   }
   p.I(RET);
   return FromWords(p.Words(), n + 1);
}

const Case &
Get(int which)
{
   // Built once, on the first call, which both benchmarks make before their timed loops. The order
   // must match kNames, since one index picks from both.
   static const std::vector<Case> cases = [] {
      KVRMemMgrInitPoolData();
      return std::vector<Case>{Fixture("sm4_ps_4_0"), Fixture("sm4_vs_4_0"), Plain(),
                               Switches(), CallChain(), Nesting()};
   }();
   return cases[size_t(which)];
}

const char *const kNames[] = {"ps_4_0", "vs_4_0", "plain", "switches", "callChain", "nesting"};

void
BM_Parse(benchmark::State &state)
{
   const Case &c = Get(int(state.range(0)));
   state.SetLabel(kNames[state.range(0)]);
   for (auto _ : state) {
      SM4Program prog;
      bool ok = ShaderParseSM4_ParseProgram(c.words.data(), uint32_t(c.words.size() * 4), &prog);
      benchmark::DoNotOptimize(ok);
      // Runs after a refused parse too, ahead of the break, and its cost is part of the measured
      // time.
      ShaderParseSM4_FreeProgram(&prog);
      if (!ok) {
         state.SkipWithError("rejected");
         break;
      }
   }
   // Scaling by the case's own instruction count turns the rate into instructions per second,
   // comparable between programs of different length.
   state.SetItemsProcessed(int64_t(state.iterations() * c.instructions));
}
BENCHMARK(BM_Parse)->DenseRange(0, 5);

#ifdef TESSIL_HAVE_VKD3D
void
BM_Vkd3dScan(benchmark::State &state)
{
   const Case &c = Get(int(state.range(0)));
   state.SetLabel(kNames[state.range(0)]);
   // Filled once outside the loop, so only the scan itself is timed.
   vkd3d_shader_compile_info info = Vkd3dCompileInfo(c);
   for (auto _ : state) {
      int rc = vkd3d_shader_scan(&info, nullptr);
      benchmark::DoNotOptimize(rc);
      // vkd3d reports failure as a negative code; a refused program is marked as an error rather
      // than timed.
      if (rc < 0) {
         state.SkipWithError("rejected");
         break;
      }
   }
   state.SetItemsProcessed(int64_t(state.iterations() * c.instructions));
}
BENCHMARK(BM_Vkd3dScan)->DenseRange(0, 5);
#endif

}  // namespace
