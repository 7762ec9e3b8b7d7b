/*
 * The intermediate form's builder on four kinds of program: 9,000
 * arithmetic instructions over temporaries, constants and immediates;
 * 4,096 distinct float immediates (each one searched for among all the
 * entries before it); 4,096 guest constants read in a scattered order;
 * 4,000 cycles of allocating and freeing temporaries. Each is measured
 * beside the iterator decoding the finished program and beside memcpy of
 * its words; the decoded token counts are checked before measuring.
 */

#include <benchmark/benchmark.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "benchZarn.h"
#include "kvrMemMgr.h"
#include "zarnEmit.h"
#include "zarnParse.h"

namespace {

// Four builder functions fill an emitter, and the kCases table pairs each with a name and the
// instruction count its program must decode to. BM_Build runs the emitter's whole life inside its
// timed loop. BM_Decode and BM_Memcpy call Build once, ahead of the loop, and work on the words it
// copied out. A static initializer registers three benchmarks per case, so the table has to stay
// defined above it.
void
BuildInstructions(ZarnEmitter *b)
{
   uint32 base = ZarnEmit_AllocTemps(b, 16);
   ZarnOperand pos = ZarnEmit_GetOutput(b, ZARN_SEMANTIC_POSITION, 0, 0xF);
   for (uint32 i = 0; i < 9000; i++) {
      float value = float(i % 64);
      ZarnOperand dst = Temp(base + i % 16, 1u << (i % 4));
      // At i = 300 the target is temporary base + 12 with mask 1, and the sources are temporary
      // base + 13, constant 44 and immediate 44.0. Only 64 distinct immediates occur, so most
      // requests repeat an earlier value.
      ZarnOperand srcs[3] = { Temp(base + (i + 1) % 16),
                              ZarnEmit_ConstOperand(b, i % 256),
                              ZarnEmit_ImmFloat(b, &value, 1) };
      ZarnEmit_Instruction(b, ZARN_OP_MAD, 1, &dst, 3, srcs, kNoExt);
   }
   ZarnOperand src = Temp(base);
   ZarnEmit_Instruction(b, ZARN_OP_MOV, 1, &pos, 1, &src, kNoExt);
   ZarnEmit_Instruction(b, ZARN_OP_END, 0, nullptr, 0, nullptr, kNoExt);
}

void
BuildImmediates(ZarnEmitter *b)
{
   for (uint32 i = 0; i < 4096; i++) {
      /* Four values each, so that no entry has room for another. */
      float values[4] = { float(i), float(i) + 0.25f, float(i) + 0.5f, float(i) + 0.75f };
      ZarnOperand dst = Temp(0);
      ZarnOperand src = ZarnEmit_ImmFloat(b, values, 4);
      ZarnEmit_Instruction(b, ZARN_OP_MOV, 1, &dst, 1, &src, kNoExt);
   }
}

std::vector<uint32>
Scattered()
{
   std::vector<uint32> regs(4096);
   for (uint32 i = 0; i < regs.size(); i++) {
      // Steps of 3 leave gaps, so no two registers are neighbours; the values run from 0 to 12285.
      regs[i] = i * 3;
   }
   std::shuffle(regs.begin(), regs.end(), std::mt19937(4096));
   return regs;
}

void
BuildConsts(ZarnEmitter *b)
{
   // Static, so only the first call pays for the shuffle and later builds read the same order.
   static const std::vector<uint32> regs = Scattered();
   for (uint32 reg : regs) {
      ZarnOperand dst = Temp(0);
      ZarnOperand src = ZarnEmit_ConstOperand(b, reg);
      ZarnEmit_Instruction(b, ZARN_OP_MOV, 1, &dst, 1, &src, kNoExt);
   }
}

void
BuildTempCycles(ZarnEmitter *b)
{
   /* Up to 24 runs of one to three registers live, the oldest freed first. */
   std::vector<std::pair<uint32, uint32>> live;
   for (uint32 i = 0; i < 4000; i++) {
      uint32 n = 1 + i % 3;
      uint32 first = ZarnEmit_AllocTemps(b, n);
      live.push_back({ first, n });
      ZarnOperand dst = Temp(first);
      // The last register of the run, which relies on the run being numbered consecutively; with n
      // = 1 it is the destination itself.
      ZarnOperand src = Temp(first + n - 1);
      ZarnEmit_Instruction(b, ZARN_OP_MOV, 1, &dst, 1, &src, kNoExt);
      // The 25th run tips the count over, and the oldest is then freed register by register. At i
      // = 24 that is the single register taken at i = 0.
      if (live.size() > 24) {
         for (uint32 r = 0; r < live.front().second; r++) {
            ZarnEmit_FreeTemp(b, Temp(live.front().first + r));
         }
         live.erase(live.begin());
      }
   }
}

using Builder = std::function<void(ZarnEmitter *)>;

std::vector<uint32>
Build(const Builder &build)
{
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_VERTEX);
   build(b);
   ZarnCompiledProgram prog;
   ZarnEmit_Finish(b, &prog, nullptr, nullptr);
   ZarnEmit_Destroy(b);
   // The program's length is the first word without its low 8 bits, plus two: 0x1203 would give 18
   // + 2 = 20 words. The copy must be made before the program is freed.
   std::vector<uint32> words(prog.words, prog.words + (prog.words[0] >> 8) + 2);
   ZarnEmit_FreeProgram(prog.words);
   StateRef_Free(&prog.stateRefs);
   return words;
}

uint32
Decode(const uint32 *words)
{
   ZarnIterator it;
   uint32 tokens = 0;
   ZarnParse_Begin(&it, words);
   while (!ZarnParse_Done(&it)) {
      ZarnParse_Next(&it);
      tokens += ZARN_TOKEN_KIND(it.token) == ZARN_TOKEN_INSTRUCTION;
   }
   return tokens;
}

const struct Case {
   const char *name;
   Builder build;
   // Must match what the builder emits: 9,000 MADs, one MOV and one END make 9002. Change it
   // together with the loop counts.
   uint32 instructions;
} kCases[] = {
   { "Instructions9000", BuildInstructions, 9002 },
   { "Immediates4096", BuildImmediates, 4096 },
   { "ScatteredConsts4096", BuildConsts, 4096 },
   { "TempCycles4000", BuildTempCycles, 4000 },
};

void
BM_Build(benchmark::State &state, const Case *c)
{
   for (auto _ : state) {
      ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_VERTEX);
      c->build(b);
      ZarnCompiledProgram prog;
      ZarnEmit_Finish(b, &prog, nullptr, nullptr);
      ZarnEmit_Destroy(b);
      // Reads the result while the program still exists, so it has to stay ahead of the free.
      benchmark::DoNotOptimize(prog.words[0]);
      ZarnEmit_FreeProgram(prog.words);
      StateRef_Free(&prog.stateRefs);
   }
}

void
BM_Decode(benchmark::State &state, const Case *c)
{
   std::vector<uint32> words = Build(c->build);
   if (Decode(words.data()) != c->instructions) {
      state.SkipWithError("the decoded program differs");
      return;
   }
   for (auto _ : state) {
      benchmark::DoNotOptimize(Decode(words.data()));
   }
   state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(words.size() * 4));
}

void
BM_Memcpy(benchmark::State &state, const Case *c)
{
   std::vector<uint32> words = Build(c->build);
   std::vector<uint32> copy(words.size());
   for (auto _ : state) {
      memcpy(copy.data(), words.data(), words.size() * 4);
      benchmark::ClobberMemory();
   }
   // Compared after the loop, so the check costs no measured time.
   if (copy != words) {
      state.SkipWithError("the copy differs");
   }
   state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(words.size() * 4));
}

int
Register()
{
   KVRMemMgrInitPoolData();
   // By reference, because the benchmarks keep the address and use it after this function returns;
   // the address of a loop copy would dangle.
   for (const Case &c : kCases) {
      benchmark::RegisterBenchmark((std::string("Build/") + c.name).c_str(), BM_Build, &c);
      benchmark::RegisterBenchmark((std::string("Decode/") + c.name).c_str(), BM_Decode, &c);
      benchmark::RegisterBenchmark((std::string("Memcpy/") + c.name).c_str(), BM_Memcpy, &c);
   }
   return 0;
}

// The int exists only so that its initializer calls Register before main.
const int registered = Register();

} // namespace
