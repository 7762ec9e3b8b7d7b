/*
 * The GLSL generator's definition-time walk (the scan, then the
 * translation into declarations and body texts) without GL, on programs
 * of the kinds the shim defines: a blit vertex program, a sampling pixel
 * program with flow control, a pixel program of integer, double and view
 * operations, 9,000 arithmetic instructions, and a vertex program with 32
 * inputs and 32 outputs. Each is measured beside an iterator walk of the
 * same words, in microseconds per program and nanoseconds per
 * instruction; the walk's instruction count and the texts are checked
 * before measuring.
 */

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GLManager.h"
#include "GLShaderZarnInt.h"
#include "kvrMemMgr.h"
#include "kvrRole.h"
#include "zarnEmit.h"
#include "zarnParse.h"
#include "zarnText.h"

/* The display program's role answers this; the benchmark has no role. */
Bool KVRRole_AllowUnsafeFeatures(void) { return FALSE; }

namespace {

constexpr ZarnInstructionExt kNoExt = {};

ZarnOperand
Temp(uint32 reg, uint32 mask = 0xF)
{
   ZarnOperand op = {};
   op.swizzle = ZARN_SWIZZLE_IDENTITY;
   op.file = uint8(ZARN_FILE_TEMP | ZARN_OPERAND_INDICES(1));
   op.modifiers = uint8(mask);
   op.index0 = reg;
   return op;
}

using Words = std::vector<uint32>;

Words
Finish(ZarnEmitter *b)
{
   ZarnCompiledProgram prog;
   ZarnEmit_Finish(b, &prog, nullptr, nullptr);
   ZarnEmit_Destroy(b);
   Words words(prog.words, prog.words + (prog.words[0] >> 8) + 2);
   ZarnEmit_FreeProgram(prog.words);
   StateRef_Free(&prog.stateRefs);
   return words;
}

Words
Parse(const char *text)
{
   uint32 *words = ZarnText_ParseProgram(text, nullptr, nullptr);
   Words w(words, words + (words[0] >> 8) + 2);
   ZarnEmit_FreeProgram(words);
   return w;
}

Words
BlitVertex()
{
   return Parse("VERT\n"
                "DCL IN[0], POSITION\nDCL IN[1].xy, GENERIC[0]\n"
                "DCL OUT[0], POSITION\nDCL OUT[1].xy, GENERIC[0]\n"
                "DCL CONST[0..3]\nDCL TEMP[0]\n"
                "0: MUL TEMP[0], IN[0].xxxx, CONST[0]\n"
                "1: MAD TEMP[0], IN[0].yyyy, CONST[1], TEMP[0]\n"
                "2: MAD TEMP[0], IN[0].zzzz, CONST[2], TEMP[0]\n"
                "3: MAD OUT[0], IN[0].wwww, CONST[3], TEMP[0]\n"
                "4: MOV OUT[1].xy, IN[1]\n"
                "5: END\n");
}

Words
SamplingPixel()
{
   return Parse("FRAG\n"
                "DCL IN[0].xy, GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR[0]\n"
                "DCL SAMP[0]\nDCL RES[0], 2D, FLOAT\nDCL CB[0][0..3]\nDCL TEMP[0..3]\n"
                "IMM FLT32 {0.5, 1, 0, 0.25}\n"
                "0: SAMPLE TEMP[0], IN[0], RES[0], SAMP[0]\n"
                "1: DP3 TEMP[1].x, TEMP[0], CB[0][1]\n"
                "2: LT TEMP[2].x, TEMP[1].x, IMM[0].x\n"
                "3: IF TEMP[2].x\n"
                "4:   MUL TEMP[0].xyz, TEMP[0], CB[0][2]\n"
                "5: ELSE\n"
                "6:   MAD TEMP[0], TEMP[0], IMM[0].yyyy, CB[0][3]\n"
                "7: ENDIF\n"
                "8: BGNLOOP\n"
                "9:   ADD TEMP[3], TEMP[3], IMM[0].wwww\n"
                "10:  BREAKC_NZ TEMP[2].x\n"
                "11: ENDLOOP\n"
                "12: MOVC OUT[0], TEMP[2].xxxx, TEMP[0], TEMP[3]\n"
                "13: END\n");
}

Words
IntegerPixel()
{
   return Parse("FRAG\n"
                "DCL IN[0], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR[0]\n"
                "DCL UAV[1], RAW\nDCL TEMP[0..3]\n"
                "IMM INT32 {1, 2, 3, 4}\n"
                "0: IMAX TEMP[0], IN[0], IMM[0]\n"
                "1: ISHR TEMP[1], TEMP[0], IMM[0].xxxx\n"
                "2: UMUL TEMP[2], TEMP[3], TEMP[0], TEMP[1]\n"
                "3: AND TEMP[1], TEMP[1], TEMP[2]\n"
                "4: UBFE TEMP[1], TEMP[0], TEMP[1], TEMP[2]\n"
                "5: DADD TEMP[2], TEMP[0], TEMP[1]\n"
                "6: DTOF TEMP[3].xy, TEMP[2]\n"
                "7: STORE_RAW UAV[1].xy, TEMP[0].x, TEMP[3]\n"
                "8: LD_RAW TEMP[0], TEMP[0].x, UAV[1]\n"
                "9: SWITCH TEMP[0].x\n"
                "10: CASE IMM[0].y\n"
                "11:  MOV OUT[0], TEMP[3]\n"
                "12: BRK\n"
                "13: DEFAULT\n"
                "14:  MOV OUT[0], TEMP[0]\n"
                "15: ENDSWITCH\n"
                "16: END\n");
}

Words
Alu9000()
{
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_VERTEX);
   uint32 base = ZarnEmit_AllocTemps(b, 16);
   ZarnOperand pos = ZarnEmit_GetOutput(b, ZARN_SEMANTIC_POSITION, 0, 0xF);
   static const uint32 kOps[] = { ZARN_OP_MAD, ZARN_OP_ADD, ZARN_OP_MUL, ZARN_OP_DP3,
                                  ZARN_OP_MAX };
   for (uint32 i = 0; i < 9000; i++) {
      float value = float(i % 64) * 0.5f;
      uint32 op = kOps[i % 5];
      ZarnOperand dst = Temp(base + i % 16, op == ZARN_OP_DP3 ? 1 : 0xF);
      ZarnOperand srcs[3] = { Temp(base + (i + 1) % 16), ZarnEmit_ConstOperand(b, i % 256),
                              ZarnEmit_ImmFloat(b, &value, 1) };
      srcs[0].swizzle = uint8(i % 7 == 0 ? ZARN_SWIZZLE(1, 0, 3, 2) : ZARN_SWIZZLE_IDENTITY);
      ZarnEmit_Instruction(b, op, 1, &dst, op == ZARN_OP_MAD ? 3 : 2, srcs, kNoExt);
   }
   ZarnOperand src = Temp(base);
   ZarnEmit_Instruction(b, ZARN_OP_MOV, 1, &pos, 1, &src, kNoExt);
   ZarnEmit_Instruction(b, ZARN_OP_END, 0, nullptr, 0, nullptr, kNoExt);
   return Finish(b);
}

Words
Interface32()
{
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_VERTEX);
   uint32 t = ZarnEmit_AllocTemps(b, 1);
   for (uint32 i = 0; i < 32; i++) {
      ZarnOperand in = ZarnEmit_DeclareInputRegister(b, i, ZARN_SEMANTIC_GENERIC, i, 0xF);
      ZarnOperand out = ZarnEmit_DeclareOutputRegister(b, i == 0 ? ZARN_SEMANTIC_POSITION :
                                                       ZARN_SEMANTIC_GENERIC, i, i, 0xF);
      ZarnOperand dst = Temp(t);
      ZarnOperand srcs[2] = { in, ZarnEmit_ConstOperand(b, i) };
      ZarnEmit_Instruction(b, ZARN_OP_ADD, 1, &dst, 2, srcs, kNoExt);
      ZarnOperand src = Temp(t);
      ZarnEmit_Instruction(b, ZARN_OP_MOV, 1, &out, 1, &src, kNoExt);
   }
   ZarnEmit_Instruction(b, ZARN_OP_END, 0, nullptr, 0, nullptr, kNoExt);
   return Finish(b);
}

uint32
Instructions(const uint32 *words)
{
   ZarnIterator it;
   uint32 count = 0;
   ZarnParse_Begin(&it, words);
   while (!ZarnParse_Done(&it)) {
      ZarnParse_Next(&it);
      count += ZARN_TOKEN_KIND(it.token) == ZARN_TOKEN_INSTRUCTION;
   }
   ZarnParse_End(&it);
   return count;
}

struct Case {
   const char *name;
   std::function<Words()> build;
   uint32 instructions;
};

const Case kCases[] = {
   { "BlitVertex", BlitVertex, 6 },
   { "SamplingPixel", SamplingPixel, 14 },
   { "IntegerPixel", IntegerPixel, 17 },
   { "Alu9000", Alu9000, 9002 },
   { "Interface32", Interface32, 65 },
};

/* Seconds per program and per instruction, printed with their SI prefixes (u, n). */
void
Report(benchmark::State &state, uint32 instructions)
{
   state.counters["program"] =
      benchmark::Counter(double(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
   state.counters["instruction"] =
      benchmark::Counter(double(state.iterations()) * instructions,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void
BM_Translate(benchmark::State &state, const Case *c)
{
   Words words = c->build();
   auto shader = std::make_unique<GLShaderZarnShader>();
   *shader = {};
   uint32 stage = words[1] & 0xF;
   if (Instructions(words.data()) != c->instructions ||
       !GLShaderZarn_TranslateShader(shader.get(), stage, words.data(), nullptr) ||
       shader->body == nullptr || shader->body[0] == '\0' ||
       std::string(shader->body).find("}\n") == std::string::npos) {
      state.SkipWithError("the program or its translation differs");
      return;
   }
   for (auto _ : state) {
      GLShaderZarn_TranslateShader(shader.get(), stage, words.data(), nullptr);
      benchmark::DoNotOptimize(shader->body[0]);
   }
   GLShaderZarnFreeTexts(shader.get());
   Report(state, c->instructions);
}

void
BM_IteratorWalk(benchmark::State &state, const Case *c)
{
   Words words = c->build();
   if (Instructions(words.data()) != c->instructions) {
      state.SkipWithError("the decoded program differs");
      return;
   }
   for (auto _ : state) {
      benchmark::DoNotOptimize(Instructions(words.data()));
   }
   Report(state, c->instructions);
}

int
Register()
{
   KVRMemMgrInitPoolData();
   glManager = {};
   GLShaderZarn_InitOpTable();
   for (const Case &c : kCases) {
      benchmark::RegisterBenchmark((std::string("Translate/") + c.name).c_str(), BM_Translate,
                                   &c);
      benchmark::RegisterBenchmark((std::string("IteratorWalk/") + c.name).c_str(),
                                   BM_IteratorWalk, &c);
   }
   return 0;
}

const int registered = Register();

} // namespace
