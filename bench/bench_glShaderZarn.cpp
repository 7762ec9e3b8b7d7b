/*
 * The GLSL generator's definition-time walk (the scan, then the
 * translation into declarations and body texts) without GL: the built-in
 * shader library's 27 table programs and its vertex programs, the
 * wide-line and wide-edge geometry programs, the keyed video conversions,
 * and four made here (a sampling pixel program with flow control, a pixel
 * program of integer, double and view operations, 9,000 arithmetic
 * instructions, a vertex program with 32 inputs and 32 outputs). Each set
 * is measured beside an iterator walk of the same words, in seconds per
 * program and per instruction; every translation is checked to be whole
 * (its braces balance) before measuring.
 */

#include <benchmark/benchmark.h>

#include <functional>
#include <string.h>
#include <memory>
#include <string>
#include <vector>

#include "GLManager.h"
#include "GLShaderZarnInt.h"
#include "benchZarn.h"
#include "kvrMemMgr.h"
#include "zarnEmit.h"
#include "zarnParse.h"
#include "zarnShaders.h"
#include "zarnText.h"

namespace {

using Words = std::vector<uint32>;

// Ends the emitter and returns the program as a vector of its own. The words are read after the
// emitter is destroyed, so they belong to prog by then; they are copied first, and the array and
// the state references are released separately.
Words
Finish(ZarnEmitter *b)
{
   ZarnCompiledProgram prog;
   ZarnEmit_Finish(b, &prog, nullptr, nullptr);
   ZarnEmit_Destroy(b);
   // The first word holds a length above its low 8 bits, and that length leaves out the first two
   // words. A stored length of 10 therefore copies 12 words.
   Words words(prog.words, prog.words + (prog.words[0] >> 8) + 2);
   ZarnEmit_FreeProgram(prog.words);
   StateRef_Free(&prog.stateRefs);
   return words;
}

// Builds a program from its text form. The text has to parse, since the result is read straight
// away for its length.
Words
Parse(const char *text)
{
   uint32 *words = ZarnText_ParseProgram(text, nullptr, nullptr);
   Words w(words, words + (words[0] >> 8) + 2);
   ZarnEmit_FreeProgram(words);
   return w;
}

// Copies a built program and frees the original, so the caller must not use the pointer
// afterwards. The pointer must not be null; KeyedVideo, whose builder can return null, tests for
// that first.
Words
Take(uint32 *program)
{
   Words w(program, program + (program[0] >> 8) + 2);
   ZarnEmit_FreeProgram(program);
   return w;
}

using Set = std::vector<Words>;

Set
BuiltInTable()
{
   Set set;
   for (ZarnShadersConstructor build : ZarnShaders_ConstructorTable) {
      set.push_back(Take(build()));
   }
   set.push_back(Take(ZarnShaders_BuildBlitVS()));
   set.push_back(Take(ZarnShaders_BuildTexTransformBlitVS()));
   return set;
}

Set
WideLines()
{
   static const ZarnSemanticRecord kRecords[4] = {
      { ZARN_SEMANTIC_GENERIC, 0, 0xF }, { ZARN_SEMANTIC_GENERIC, 1, 0x3 },
      { ZARN_SEMANTIC_COLOR, 0, 0xF }, { ZARN_SEMANTIC_POSITION, 0, 0xF },
   };
   Set set;
   // Both builders run for each mode, which gives four programs in the set.
   for (uint32 mode = 0; mode < 2; mode++) {
      set.push_back(Take(ZarnShaders_BuildWideLineGS(kRecords, 4, mode)));
      set.push_back(Take(ZarnShaders_BuildWideEdgeGS(kRecords, 4, mode)));
   }
   return set;
}

Set
KeyedVideo()
{
   Set set;
   // The loops try 3 x 4 x 2 x 2 = 48 keys. A key for which the builder returns null adds nothing,
   // so the set may be smaller, and the time per program is divided by the programs really built.
   for (uint8 src : { 68, 100, 93 }) {
      for (uint8 dst : { 68, 141, 93, 84 }) {
         for (uint8 parity = 0; parity < 2; parity++) {
            for (uint8 family : { 0, 4 }) {
               uint32 *program = ZarnShaders_BuildKeyedBlitPS({ src, dst, 0, parity, 1, family,
                                                                2, 0 });
               if (program != nullptr) {
                  set.push_back(Take(program));
               }
            }
         }
      }
   }
   return set;
}

Words
SamplingPixel()
{
   // The comparison result in TEMP[2].x steers the IF, the loop's conditional break and the final
   // MOVC, so one value feeds three kinds of selection.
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
   // The raw view is written and then loaded from, and the loaded value picks the SWITCH branch;
   // both branches write the output.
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

// Emits the 9,000 instructions in a fixed pattern, then a MOV into the position output and the
// END. The pattern depends on the index alone, so each build gives the same program.
Words
Alu9000()
{
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_VERTEX);
   uint32 base = ZarnEmit_AllocTemps(b, 16);
   ZarnOperand pos = ZarnEmit_GetOutput(b, ZARN_SEMANTIC_POSITION, 0, 0xF);
   static const uint32 kOps[] = { ZARN_OP_MAD, ZARN_OP_ADD, ZARN_OP_MUL, ZARN_OP_DP3,
                                  ZARN_OP_MAX };
   // For i = 7 the operation is kOps[2], a MUL, into temporary 7 from temporary 8 with its
   // components swapped in pairs, and constant 7. The first source is the temporary written 15
   // instructions earlier, never the one being written.
   for (uint32 i = 0; i < 9000; i++) {
      // The immediates cycle through 64 values, from 0 to 31.5 in steps of 0.5.
      float value = float(i % 64) * 0.5f;
      uint32 op = kOps[i % 5];
      // A dot product gives a single value, so DP3 writes one component and the other operations
      // write all four.
      ZarnOperand dst = Temp(base + i % 16, op == ZARN_OP_DP3 ? 1 : 0xF);
      ZarnOperand srcs[3] = { Temp(base + (i + 1) % 16), ZarnEmit_ConstOperand(b, i % 256),
                              ZarnEmit_ImmFloat(b, &value, 1) };
      srcs[0].swizzle = uint8(i % 7 == 0 ? ZARN_SWIZZLE(1, 0, 3, 2) : ZARN_SWIZZLE_IDENTITY);
      // Only MAD takes the immediate as its third source. The other operations pass two sources,
      // though the immediate operand is made on every pass.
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
   // Each pass adds constant i to input i and moves the sum to output i through the one shared
   // temporary. That makes 64 instructions before the END. Output 0 is the position; outputs 1 to
   // 31 are generics with matching indices.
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

// Steps through every token of the program, declarations included, and adds one for each of the
// instruction kind. This same walk is the baseline that BM_IteratorWalk times.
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
   // Called inside the benchmark function, so the programs are built when a case runs, before its
   // timed loop, and not at registration.
   std::function<Set()> build;
};

// Must outlive registration, because the benchmarks keep pointers to these entries and follow them
// when they run.
const Case kCases[] = {
   { "BuiltInTable", BuiltInTable },
   { "WideLines", WideLines },
   { "KeyedVideo", KeyedVideo },
   { "SamplingPixel", [] { return Set{ SamplingPixel() }; } },
   { "IntegerPixel", [] { return Set{ IntegerPixel() }; } },
   { "Alu9000", [] { return Set{ Alu9000() }; } },
   { "Interface32", [] { return Set{ Interface32() }; } },
};

uint32
Instructions(const Set &set)
{
   uint32 count = 0;
   for (const Words &w : set) {
      count += Instructions(w.data());
   }
   return count;
}

// Adds one for an opening brace and takes one off for a closing brace. A text cut short, such as
// "void main() { if (x) {}", ends at depth 1 and fails.
bool
Balanced(const char *text)
{
   int depth = 0;
   for (const char *p = text; *p != '\0'; p++) {
      depth += *p == '{' ? 1 : *p == '}' ? -1 : 0;
   }
   return depth == 0;
}

/* Seconds per program and per instruction, printed with their SI prefixes (u, n). */
void
Report(benchmark::State &state, size_t programs, uint32 instructions)
{
   // A rate divides the count by the time, and inverting it gives time per item. With 4 programs,
   // 1,000 iterations in 2 ms are 4,000 programs, or 500 ns each.
   state.counters["program"] =
      benchmark::Counter(double(state.iterations()) * double(programs),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
   state.counters["instruction"] =
      benchmark::Counter(double(state.iterations()) * instructions,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void
BM_Translate(benchmark::State &state, const Case *c)
{
   Set set = c->build();
   auto shader = std::make_unique<GLShaderZarnShader>();
   for (const Words &words : set) {
      *shader = {};
      // The null test comes before strstr, which needs a string. The comparison with the start of
      // the body demands that the text begin with "void ", not merely contain it.
      if (!GLShaderZarn_TranslateShader(shader.get(), words[1] & 0xF, words.data(), nullptr) ||
          shader->body == nullptr || strstr(shader->body, "void ") != shader->body ||
          !Balanced(shader->body)) {
         state.SkipWithError("a translation is not whole");
         return;
      }
      // The texts are released here because the assignment at the top of the loop clears the
      // pointers without freeing what they point to.
      GLShaderZarnFreeTexts(shader.get());
   }
   *shader = {};
   for (auto _ : state) {
      for (const Words &words : set) {
         GLShaderZarn_TranslateShader(shader.get(), words[1] & 0xF, words.data(), nullptr);
         // Reading the first character keeps the result in use. The body is known to exist, as the
         // same words were translated and checked above.
         benchmark::DoNotOptimize(shader->body[0]);
      }
   }
   GLShaderZarnFreeTexts(shader.get());
   // The instructions are counted after the timed loop, so this walk adds nothing to the measured
   // time.
   Report(state, set.size(), Instructions(set));
}

void
BM_IteratorWalk(benchmark::State &state, const Case *c)
{
   Set set = c->build();
   for (auto _ : state) {
      for (const Words &words : set) {
         // The count is handed on as a used value so that the compiler cannot drop the walk.
         benchmark::DoNotOptimize(Instructions(words.data()));
      }
   }
   Report(state, set.size(), Instructions(set));
}

int
Register()
{
   // The pools, the GL manager state and the operation table are set up once here, ahead of every
   // benchmark, since the timed code does no setup of its own.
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

// The initializer is what runs the registration, before main. It has to stay below kCases, because
// objects in one source file are initialized in order and the loop in Register reads that table.
const int registered = Register();

} // namespace
