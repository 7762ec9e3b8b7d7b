/*
 * The SM1-3 translation layer on fresh builders with hand-made operands:
 * the scratch temporaries, the nesting stack, loops and aL, the guarded
 * scalars, vector instructions, comparisons, flow control, calls,
 * texkill and texture loads, by short text goldens and, through the
 * reference interpreter, by value.
 */

#include <cmath>
#include <cstring>

#include "sm3Encoder.h"
#include "shaderTransTestUtil.h"
#include "zarnInterp.h"

namespace {

using zarnInterp::Bits;
using zarnInterp::Floats;
using zarnInterp::Machine;

// These are the IEEE single bit patterns of the largest finite float and its negative. They are
// compared as raw bits, so an infinity (0x7F800000) in place of the clamp value fails the test.
constexpr uint32 kFltMax = 0x7F7FFFFFu, kNegFltMax = 0xFF7FFFFFu;
// The lanes of a swizzle are listed from x to w, so kWZYX reads w into x and x into w. Selecting x
// in each lane packs to zero, which is why kXXXX is plain 0.
constexpr uint8 kXXYY = ZARN_SWIZZLE(0, 0, 1, 1), kWZYX = ZARN_SWIZZLE(3, 2, 1, 0);
constexpr uint8 kYYYY = ZARN_SWIZZLE(1, 1, 1, 1), kXXXX = 0;

uint32
Bits32(float f)
{
   return std::bit_cast<uint32>(f);
}


/* Runs a finished program with the given float inputs; the machine after the run. */
Machine
RunWith(const Words &w, std::initializer_list<std::pair<uint32, Floats>> inputs)
{
   Machine m(w);
   for (const auto &[reg, value] : inputs) {
      m.SetFloats(ZARN_FILE_IN, reg, value);
   }
   // EXPECT rather than ASSERT, because a function that returns a value cannot use googletest's
   // fatal checks. After a failed run the caller still gets the machine, and the log holds the
   // error and the program text.
   EXPECT_TRUE(m.Run()) << m.Error() << "\n" << ProgramText(w);
   return m;
}


/* Scratch temporaries and the nesting stack. */

using TempTest = ShaderTransTest;

// A seventeenth request does not fail or grow the pool: it hands out the sixteenth temporary
// again. Code that needs more than sixteen distinct values in one instruction would therefore
// overwrite its own last one.
TEST_F(TempTest, SixteenPerInstructionThenTheLastAgain)
{
   std::vector<uint32> first;
   for (uint32 i = 0; i < 17; i++) {
      ZarnOperand t = ShaderTransInst_GetTemp(&ctx);
      EXPECT_EQ(ZARN_OPERAND_FILE(t.file), uint32(ZARN_FILE_TEMP));
      EXPECT_EQ(t.swizzle, ZARN_SWIZZLE_IDENTITY);
      // A new temporary comes with all four lanes writable and no other modifier bit, so callers
      // narrow it themselves with a mask.
      EXPECT_EQ(t.modifiers, ZARN_MOD_MASK);
      first.push_back(t.index0);
   }
   EXPECT_EQ(first[16], first[15]);
   for (uint32 i = 0; i < 15; i++) {
      EXPECT_NE(first[i], first[i + 1]) << i;
   }
   // The reset rewinds to the start of the same pool, so the next instruction reuses the registers
   // of the previous one and the program's temporary count stays bounded.
   ShaderTransInst_ResetTemps(&ctx);
   for (uint32 i = 0; i < 3; i++) {
      EXPECT_EQ(ShaderTransInst_GetTemp(&ctx).index0, first[i]) << i;
   }
   Words w = Finish();
   // Seventeen requests, a reset and three more still declare exactly sixteen registers.
   EXPECT_NE(ProgramText(w).find("DCL TEMP[0..15]\n"), std::string::npos) << ProgramText(w);
}


// Each row opens one block and closes it with a matching or a foreign opcode. Openers 40 and 41
// share the closer 43, while 27 pairs with 29 and 38 with 39.
TEST(ShaderTransCond, BlocksCloseByTheirOwnKind)
{
   struct Row {
      uint32 open, close;
      bool ok;
   };
   const Row rows[] = {
      { 27, 29, true },  { 38, 39, true },  { 40, 43, true },  { 41, 43, true },
      { 27, 39, false }, { 38, 29, false }, { 40, 29, false }, { 41, 39, false },
   };
   for (const Row &row : rows) {
      ShaderTransCondStack stack = {};
      ASSERT_TRUE(ShaderTransCond_Push(&stack, row.open));
      EXPECT_FALSE(ShaderTransCond_IsEmpty(&stack));
      EXPECT_EQ(bool(ShaderTransCond_Pop(&stack, row.close)), row.ok) << row.open << " " << row.close;
      EXPECT_TRUE(ShaderTransCond_IsEmpty(&stack)) << "the entry goes also when it does not match";
      EXPECT_FALSE(ShaderTransCond_Pop(&stack, row.close)) << "nothing open";
   }

   // The stack holds 64 entries. The 65th push must fail without touching the count or the top:
   // entry 63 is odd, so it was pushed as 40, and closer 43 still matches it.
   ShaderTransCondStack stack = {};
   for (uint32 i = 0; i < 64; i++) {
      ASSERT_TRUE(ShaderTransCond_Push(&stack, i % 2 ? 40 : 38)) << i;
   }
   EXPECT_FALSE(ShaderTransCond_Push(&stack, 40));
   EXPECT_EQ(stack.count, 64u);
   EXPECT_TRUE(ShaderTransCond_Pop(&stack, 43)) << "the 64th is still the top";
}


/* Loops and aL. */

class LoopTest : public ShaderTransTest {
protected:
   ZarnOperand IntConst(uint32 reg) { return ZarnEmit_ConstIntOperand(b, reg); }

   // Immediates fill the lanes of IMM[0] in order of first use, so the order of these calls
   // decides the lane letters in the goldens. In LoopPassesReadAL the loop's own decrement takes
   // x, then 100 takes y and 1 takes z.
   ZarnOperand Int(uint32 v) { return ZarnEmit_ImmInt(b, &v, 1); }

   // The sources are passed as a bare pointer into the initializer list. That list lives until the
   // end of the calling statement, which is long enough for the builder call made here.
   void Emit(uint32 opcode, ZarnOperand dst, std::initializer_list<ZarnOperand> srcs)
   {
      ZarnEmit_Instruction(b, opcode, 1, &dst, uint32(srcs.size()), srcs.begin(), {});
   }

   // A loop must name the aL register, number 0, as its first source, while a rep has no such
   // operand and passes 0. The result is false when the translator refuses the block.
   bool Begin(bool isLoop, ZarnOperand source)
   {
      return ShaderTransInst_BeginLoop(&ctx.loop, b, isLoop ? SHADER_TRANS_REG_LOOP : 0, 0,
                                       isLoop, source);
   }
};


// The integer constant holds pass count, start and step in x, y and z. With { 3, 10, 2 } the
// accumulator goes 0*100+10 = 10, then 1012, then 101214, so a wrong start, step or order changes
// the digits.
TEST_F(LoopTest, LoopPassesReadAL)
{
   ZarnOperand acc = WithMask(Out(0), 1);
   // The block must be open before aL is fetched, since the fetch emits the copy from the current
   // loop's counter into its own temporary.
   ASSERT_TRUE(Begin(true, IntConst(0)));
   /* acc = acc * 100 + aL: the digits show every pass's aL in order. */
   ZarnOperand aL = ShaderTransInst_GetLoopRegister(&ctx.loop, b);
   Emit(ZARN_OP_UMAD, acc, { WithSwizzle(acc, kXXXX), Int(100), aL });
   Emit(ZARN_OP_UADD, WithMask(Out(0), 2), { WithSwizzle(Out(0), kYYYY), Int(1) });
   // EndLoop adds the step just before ENDLOOP, after the body has run, so the first pass sees the
   // start value itself.
   ASSERT_TRUE(ShaderTransInst_EndLoop(&ctx.loop, b, TRUE));
   Words w = Finish();

   Machine m(w);
   m.Set(ZARN_FILE_CONSTINT, 0, { 3, 10, 2, 0 });
   ASSERT_TRUE(m.Run()) << m.Error();
   EXPECT_EQ(m.Get(ZARN_FILE_OUT, 0)[0], 101214u) << "aL 10, 12, 14";
   EXPECT_EQ(m.Get(ZARN_FILE_OUT, 0)[1], 3u) << "three passes";

   // The counter temporary keeps the remaining passes in x and aL in y. The zero test stands
   // before the decrement, and the decrement is an unsigned add that wraps, so a count of 1
   // reaches 0 after one pass.
   EXPECT_EQ(Statements(w),
             "MOV TEMP[0].xy, CONSTINT[0]\n"
             "BGNLOOP\n"
             "UIF_Z TEMP[0].xxxx\n"
             "BRK\n"
             "ENDIF\n"
             "UADD TEMP[0].x, TEMP[0], IMM[0].xxxx\n"
             "MOV TEMP[1].x, TEMP[0].yyyy\n"
             "UMAD OUT[0].x, OUT[0].xxxx, IMM[0].yyyy, TEMP[1].xxxx\n"
             "UADD OUT[0].y, OUT[0].yyyy, IMM[0].zzzz\n"
             "UADD TEMP[0].y, TEMP[0], CONSTINT[0].zzzz\n"
             "ENDLOOP\n"
             "END\n");
}


// The count is tested at the top of each pass, so 0 leaves before the body and before the
// decrement could wrap it to a huge number. The 99s in the other lanes would show up if rep read
// anything but x.
TEST_F(LoopTest, RepOfZeroRunsNoPass)
{
   ASSERT_TRUE(Begin(false, IntConst(1)));
   Emit(ZARN_OP_UADD, WithMask(Out(0), 1), { Out(0), Int(1) });
   ASSERT_TRUE(ShaderTransInst_EndLoop(&ctx.loop, b, FALSE));
   Words w = Finish();
   for (uint32 count : { 0u, 1u, 5u }) {
      Machine m(w);
      m.Set(ZARN_FILE_CONSTINT, 1, { count, 99, 99, 99 });
      ASSERT_TRUE(m.Run()) << m.Error();
      EXPECT_EQ(m.Get(ZARN_FILE_OUT, 0)[0], count);
   }
   // A find result of 0 means the program starts with this text. A rep copies just x of its
   // constant, as it has no aL to keep in y.
   EXPECT_EQ(Statements(w).find("MOV TEMP[0].x, CONSTINT[1]\n"
             "BGNLOOP\n"
             "UIF_Z TEMP[0].xxxx\n"
             "BRK\n"
             "ENDIF\n"
             "UADD TEMP[0].x, TEMP[0], IMM[0].xxxx\n"),
             0u) << Statements(w);
}


// Loops and reps share one nesting limit of four. A refused fifth block must leave the depth
// alone, or the closing calls after it would no longer line up with the open blocks.
TEST_F(LoopTest, FourNestedBlocksAndNoFifth)
{
   for (uint32 i = 0; i < 4; i++) {
      ASSERT_TRUE(Begin(i % 2 == 0, IntConst(i))) << i;
   }
   uint32 before = ctx.loop.depth;
   EXPECT_FALSE(Begin(false, IntConst(4)));
   EXPECT_EQ(ctx.loop.depth, before);
   // Closes from the innermost block outwards, 3 down to 0, with the same parity test that chose
   // the kind on opening. The decrement sits in the condition because an unsigned index cannot go
   // below zero.
   for (uint32 i = 4; i-- > 0;) {
      ASSERT_TRUE(ShaderTransInst_EndLoop(&ctx.loop, b, i % 2 == 0)) << i;
   }
   EXPECT_FALSE(ShaderTransInst_EndLoop(&ctx.loop, b, FALSE)) << "none open";

   /* Nested loops run their passes through to the innermost. */
   Emit(ZARN_OP_MOV, Out(1), { Int(7) });
   Words w = Finish();
   Machine m(w);
   for (uint32 i = 0; i < 4; i++) {
      m.Set(ZARN_FILE_CONSTINT, i, { 2, 0, 1, 0 });
   }
   ASSERT_TRUE(m.Run()) << m.Error();
   EXPECT_EQ(m.Get(ZARN_FILE_OUT, 0)[0], 7u);
}


TEST_F(LoopTest, WrongBlocksFail)
{
   /* A loop needs aL as its first source. */
   EXPECT_FALSE(ShaderTransInst_BeginLoop(&ctx.loop, b, 0, 0, TRUE, IntConst(0)));
   // The register type alone is not enough: the register number must be 0 as well.
   EXPECT_FALSE(ShaderTransInst_BeginLoop(&ctx.loop, b, SHADER_TRANS_REG_LOOP, 1, TRUE,
                                          IntConst(0)));
   EXPECT_EQ(ctx.loop.depth, 0u);
   /* endrep does not close a loop. */
   ASSERT_TRUE(Begin(true, IntConst(0)));
   EXPECT_FALSE(ShaderTransInst_EndLoop(&ctx.loop, b, FALSE));
   Words w = Finish();
   // The good loop's first statement stands at position 0, so neither of the two refused calls
   // emitted anything before failing.
   EXPECT_EQ(Statements(w).find("MOV TEMP[0].xy, CONSTINT[0]\nBGNLOOP"), 0u) << "only the good loop";
}


// Both blocks use depth 0 one after the other. EndLoop clears the slot's counter operand to the
// null file, and the second block takes a new temporary instead of reusing the first one's.
TEST_F(LoopTest, BlocksInTurnTakeTheirOwnCounters)
{
   ASSERT_TRUE(Begin(false, IntConst(0)));
   uint32 first = ctx.loop.loops[0].counter.index0;
   ASSERT_TRUE(ShaderTransInst_EndLoop(&ctx.loop, b, FALSE));
   EXPECT_EQ(ZARN_OPERAND_FILE(ctx.loop.loops[0].counter.file), uint32(ZARN_FILE_NULL));
   ASSERT_TRUE(Begin(true, IntConst(0)));
   EXPECT_NE(ctx.loop.loops[0].counter.index0, first);
   ASSERT_TRUE(ShaderTransInst_EndLoop(&ctx.loop, b, TRUE));
}


// A read of aL copies the counter's y into one shared temporary, and further reads in the same
// block reuse that copy. A call invalidates it, so the read after the call emits the MOV again.
TEST_F(LoopTest, ALCopiesOncePerBlockAndCall)
{
   /* Outside any loop: the copy as it is, nothing emitted. */
   ZarnOperand outside = ShaderTransInst_GetLoopRegister(&ctx.loop, b);
   EXPECT_EQ(ZARN_OPERAND_FILE(outside.file), uint32(ZARN_FILE_TEMP));
   EXPECT_EQ(outside.swizzle, kXXXX);
   EXPECT_EQ(outside.modifiers & ZARN_MOD_MASK, 1u);

   ASSERT_TRUE(Begin(true, IntConst(0)));
   ShaderTransInst_GetLoopRegister(&ctx.loop, b);
   ShaderTransInst_GetLoopRegister(&ctx.loop, b);
   // Label 2 is never placed in this test, so the call keeps target 0. That does no harm here,
   // since the program is compared as text and not run.
   ASSERT_TRUE(ShaderTransInst_TranslateCall(&ctx, sm3::Reg(sm3::LABEL, 2)));
   ShaderTransInst_GetLoopRegister(&ctx.loop, b);
   ASSERT_TRUE(ShaderTransInst_EndLoop(&ctx.loop, b, TRUE));
   Words w = Finish();
   EXPECT_EQ(Statements(w),
             "MOV TEMP[1].xy, CONSTINT[0]\n" /* nothing for the read outside */
             "BGNLOOP\n"
             "UIF_Z TEMP[1].xxxx\n"
             "BRK\n"
             "ENDIF\n"
             "UADD TEMP[1].x, TEMP[1], IMM[0].xxxx\n"
             "MOV TEMP[0].x, TEMP[1].yyyy\n"
             "CAL :0\n"
             "MOV TEMP[0].x, TEMP[1].yyyy\n"
             "UADD TEMP[1].y, TEMP[1], CONSTINT[0].zzzz\n"
             "ENDLOOP\n"
             "END\n");
}


/* Guarded scalars. */

using ScalarFn = void (*)(ShaderTransContext *, Bool, ZarnOperand, ZarnOperand);

// A zero input must give the largest finite float, or its negative for log, and not an infinity.
// Negative zero clamps to the positive value too, as it compares equal to zero. Rcp keeps the
// source's sign modifiers, while rsq and log work on the absolute value: log of -4 gives log2(4) =
// 2.
TEST_F(ShaderTransTest, GuardedScalarsByValue)
{
   struct Row {
      const char *name;
      ScalarFn fn;
      Bool useLaneW;
      uint8 modifiers;
      Floats in;
      uint32 expect;
   };
   const uint8 neg = ZARN_MOD_NEGATE, abs = ZARN_MOD_ABSOLUTE;
   const Row rows[] = {
      { "rcp 0", ShaderTransInst_TranslateRcp, FALSE, 0, { 0, 0, 0, 0 }, kFltMax },
      { "rcp -0", ShaderTransInst_TranslateRcp, FALSE, 0, { -0.0f, 0, 0, 0 }, kFltMax },
      { "rsq 0", ShaderTransInst_TranslateRsq, FALSE, 0, { 0, 0, 0, 0 }, kFltMax },
      { "log 0", ShaderTransInst_TranslateLog, FALSE, 0, { 0, 0, 0, 0 }, kNegFltMax },
      { "rsq -4", ShaderTransInst_TranslateRsq, FALSE, 0, { -4, 0, 0, 0 }, Bits32(0.5f) },
      { "log -4", ShaderTransInst_TranslateLog, FALSE, 0, { -4, 0, 0, 0 }, Bits32(2.0f) },
      { "rcp 4", ShaderTransInst_TranslateRcp, FALSE, 0, { 4, 9, 9, 9 }, Bits32(0.25f) },
      { "rcp keeps negate", ShaderTransInst_TranslateRcp, FALSE, neg, { 4, 0, 0, 0 }, Bits32(-0.25f) },
      { "rcp keeps abs", ShaderTransInst_TranslateRcp, FALSE, abs, { -4, 0, 0, 0 }, Bits32(0.25f) },
      { "rcp keeps -abs", ShaderTransInst_TranslateRcp, FALSE, neg | abs, { 4, 0, 0, 0 }, Bits32(-0.25f) },
      { "rsq drops negate", ShaderTransInst_TranslateRsq, FALSE, neg, { 4, 0, 0, 0 }, Bits32(0.5f) },
      { "log drops negate", ShaderTransInst_TranslateLog, FALSE, neg, { 8, 0, 0, 0 }, Bits32(3.0f) },
      { "rcp lane w", ShaderTransInst_TranslateRcp, TRUE, 0, { 1, 2, 3, 8 }, Bits32(0.125f) },
      { "rsq lane w", ShaderTransInst_TranslateRsq, TRUE, 0, { 1, 2, 3, 16 }, Bits32(0.25f) },
      { "log lane x", ShaderTransInst_TranslateLog, FALSE, 0, { 4, 2, 3, 16 }, Bits32(2.0f) },
   };
   for (const Row &row : rows) {
      Fresh();
      row.fn(&ctx, row.useLaneW, Out(0), WithModifiers(In(0), row.modifiers));
      Words w = Finish();
      Machine m = RunWith(w, { { 0, row.in } });
      // The comparison covers all four lanes, because a scalar result is spread over the whole
      // write mask.
      EXPECT_EQ(m.Get(ZARN_FILE_OUT, 0), (Bits{ row.expect, row.expect, row.expect, row.expect }))
         << row.name << "\n" << ProgramText(w);
   }
}


TEST_F(ShaderTransTest, GuardedScalarSequences)
{
   // Lane x of the wzyx swizzle is w, so this source becomes IN[0].wwww although the lane flag is
   // false. The Log call below reaches the same lane through the flag.
   ShaderTransInst_TranslateRcp(&ctx, FALSE, WithMask(Out(0), 3),
                                WithModifiers(WithSwizzle(In(0), kWZYX), ZARN_MOD_NEGATE));
   ShaderTransInst_ResetTemps(&ctx);
   // Saturate belongs on the final MOVC alone; on the LG2 it would clamp the raw result before the
   // zero case is chosen. The negate is replaced by an absolute value.
   ShaderTransInst_TranslateLog(&ctx, TRUE, WithModifiers(WithMask(Out(1), 4), ZARN_MOD_SATURATE),
                                WithModifiers(In(0), ZARN_MOD_NEGATE));
   EXPECT_EQ(Statements(Finish()),
             "RCP TEMP[0].xy, -IN[0].wwww\n"
             "EQ TEMP[1].xy, -IN[0].wwww, IMM[0].xxxx\n"
             "MOVC OUT[0].xy, TEMP[1], IMM[0].yyyy, TEMP[0]\n"
             "LG2 TEMP[0], |IN[0].wwww|\n"
             "EQ TEMP[1], |IN[0].wwww|, IMM[0].xxxx\n"
             "MOVC_SAT OUT[1].z, TEMP[1], IMM[0].zzzz, TEMP[0]\n"
             "END\n");
}


/* Vector instructions. */

TEST_F(ShaderTransTest, CrossProduct)
{
   ZarnOperand srcs[2] = { In(0), In(1) };
   ShaderTransInst_TranslateCrs(&ctx, Out(0), srcs);
   Words w = Finish();
   // The MUL gives (3*5, 1*6, 2*4) = (15, 6, 8), and the MAD subtracts it from (2*6, 3*4, 1*5),
   // leaving (-3, 6, -3). The 9s in w must not leak through: w is set to 1.
   Machine m = RunWith(w, { { 0, { 1, 2, 3, 9 } }, { 1, { 4, 5, 6, 9 } } });
   EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 0), (Floats{ -3, 6, -3, 1 }));
   EXPECT_EQ(Statements(w),
             "MUL TEMP[0].xyz, IN[0].zxyy, IN[1].yzxx\n"
             "MAD OUT[0].xyz, IN[0].yzxx, IN[1].zxyy, -TEMP[0]\n"
             "MOV OUT[0].w, IMM[0].xxxx\n"
             "END\n");
}


// The angle is the first lane of the source, here z through the swizzle. Cosine goes to x and sine
// to y, yet the instruction takes the sine destination first, so swapped operands would show in
// the values.
TEST_F(ShaderTransTest, SincosBySineFirst)
{
   ShaderTransInst_TranslateSincos(&ctx, Out(0), WithSwizzle(In(0), ZARN_SWIZZLE(2, 0, 0, 0)));
   Words w = Finish();
   Machine m = RunWith(w, { { 0, { 9, 9, 0.5f, 9 } } });
   EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 0), (Floats{ std::cos(0.5f), std::sin(0.5f), 0, 1 }));
   EXPECT_EQ(Statements(w),
             "SINCOS OUT[0].y, OUT[0].x, IN[0].zzzz\n"
             "MOV OUT[0].z, IMM[0].xxxx\n"
             "MOV OUT[0].w, IMM[0].yyyy\n"
             "END\n");
}


TEST_F(ShaderTransTest, SincosOfSomeLanes)
{
   struct Row {
      uint32 mask;
      uint8 saturate;
      const char *text;
   };
   // Masks 4, 2 and 1 are z, y and x. When neither x nor y is written no SINCOS is emitted at all,
   // and when one is missing its destination becomes the null operand.
   const Row rows[] = {
      { 4, 0, "MOV OUT[0].z, IMM[0].xxxx\nEND\n" },
      { 2, 0, "SINCOS OUT[0].y, NULL[0], IN[0].xxxx\nEND\n" },
      /* The saturate of a cosine-only destination stays on the instruction. */
      { 1, ZARN_MOD_SATURATE, "SINCOS_SAT NULL[0], OUT[0].x, IN[0].xxxx\nEND\n" },
   };
   for (const Row &row : rows) {
      Fresh();
      ShaderTransInst_TranslateSincos(&ctx, WithModifiers(WithMask(Out(0), row.mask), row.saturate),
                                      In(0));
      EXPECT_EQ(Statements(Finish()), row.text) << row.mask;
   }
}


TEST_F(ShaderTransTest, DistanceVector)
{
   ShaderTransInst_TranslateDst(&ctx, Out(0), In(0), In(1));
   Words w = Finish();
   // The result is (1, a.y*b.y, a.z, b.w) = (1, 2*5, 3, 7). The 9s mark lanes that must not be
   // read.
   Machine m = RunWith(w, { { 0, { 9, 2, 3, 9 } }, { 1, { 9, 5, 9, 7 } } });
   EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 0), (Floats{ 1, 10, 3, 7 }));

   Fresh();
   ShaderTransInst_TranslateDst(&ctx, WithMask(Out(0), 1), In(0), In(1));
   EXPECT_EQ(ctx.tempCursor, 0u) << "no temporary for x alone";
   EXPECT_EQ(Statements(Finish()), "MOV OUT[0].x, IMM[0].xxxx\nEND\n");
}


TEST_F(ShaderTransTest, MatrixRowsWithinTheMask)
{
   ZarnOperand rows[2] = { ZarnEmit_ConstOperand(b, 4), ZarnEmit_ConstOperand(b, 5) };
   // Each row becomes one dot product into the next destination lane, and the row count ends the
   // sequence even when the mask is wider. The first row gives 1*1 + 2*0 + 3*1 = 4; the 100s in w
   // would show if DP4 were used.
   ShaderTransInst_TranslateMatrix(&ctx, 3, 2, rows, Out(0), In(0));
   Words w = Finish();
   EXPECT_EQ(Statements(w),
             "DP3 OUT[0].x, IN[0], CONST[4]\n"
             "DP3 OUT[0].y, IN[0], CONST[5]\n"
             "END\n");
   Machine m(w);
   m.SetFloats(ZARN_FILE_IN, 0, { 1, 2, 3, 4 });
   m.SetFloats(ZARN_FILE_CONST, 4, { 1, 0, 1, 100 });
   m.SetFloats(ZARN_FILE_CONST, 5, { 0, 1, 0, 100 });
   // Filling the output beforehand proves that z and w are left alone, not merely zero.
   m.SetFloats(ZARN_FILE_OUT, 0, { 9, 9, 9, 9 });
   ASSERT_TRUE(m.Run()) << m.Error();
   EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 0), (Floats{ 4, 2, 9, 9 }));

   Fresh();
   ZarnOperand four[4] = { In(1), In(2), In(3), In(4) };
   // Mask 0xA selects y and w, so rows 0 and 2 are skipped. The others keep their own index: y
   // pairs with IN[2] and w with IN[4], without closing up the gap.
   ShaderTransInst_TranslateMatrix(&ctx, 4, 4, four, WithMask(Out(0), 0xA), In(0));
   EXPECT_EQ(Statements(Finish()),
             "DP4 OUT[0].y, IN[0], IN[2]\n"
             "DP4 OUT[0].w, IN[0], IN[4]\n"
             "END\n");
}


// Unlike TranslateRsq, this uses the bare RSQ. For (3, 0, 4, 5) the squared length is 25, the
// scale 0.2, and the result (0.6, 0, 0.8, 1). For a zero vector the scale is infinite, and
// infinity times 0 gives NaN.
TEST_F(ShaderTransTest, NormalizeIsUnguarded)
{
   ShaderTransInst_TranslateNrm(&ctx, Out(0), In(0));
   Words w = Finish();
   EXPECT_EQ(Statements(w),
             "DP3 TEMP[0].w, IN[0], IN[0]\n"
             "RSQ TEMP[0].w, TEMP[0].wwww\n"
             "MUL OUT[0], TEMP[0].wwww, IN[0]\n"
             "END\n");
   Floats n = RunWith(w, { { 0, { 3, 0, 4, 5 } } }).GetFloats(ZARN_FILE_OUT, 0);
   EXPECT_FLOAT_EQ(n[0], 0.6f);
   EXPECT_FLOAT_EQ(n[2], 0.8f);
   EXPECT_FLOAT_EQ(n[3], 1.0f) << "w is scaled too";
   Floats zero = RunWith(w, { { 0, { 0, 0, 0, 0 } } }).GetFloats(ZARN_FILE_OUT, 0);
   EXPECT_TRUE(std::isnan(zero[0]));
}


/* Comparisons. */

TEST_F(ShaderTransTest, ComparisonCodes)
{
   const char *expect[8] = {
      "LT TEMP[0], IN[0], IN[1]\n", "LT TEMP[0], IN[1], IN[0]\n", "EQ TEMP[0], IN[0], IN[1]\n",
      "GE TEMP[0], IN[0], IN[1]\n", "LT TEMP[0], IN[0], IN[1]\n", "NE TEMP[0], IN[0], IN[1]\n",
      "GE TEMP[0], IN[1], IN[0]\n", "LT TEMP[0], IN[0], IN[1]\n",
   };
   for (uint32 code = 0; code < 8; code++) {
      Fresh();
      ZarnOperand srcs[2] = { In(0), In(1) };
      ZarnOperand t = ShaderTransInst_GetTemp(&ctx);
      ShaderTransInst_EmitCompare(&ctx, sm3::SETP | code << 16 | 0x03000000u, srcs, t);
      EXPECT_EQ(Statements(Finish()), std::string(expect[code]) + "END\n") << code;
   }
}


// A comparison first writes a temporary and then tests it with UIF_NZ, a predicate is tested
// directly, and a boolean constant takes the IF form. The break forms wrap BRK in an IF that they
// close themselves, while the three if forms stay open.
TEST_F(ShaderTransTest, IfForms)
{
   ZarnOperand srcs[2] = { WithSwizzle(ZarnEmit_ConstOperand(b, 0), kXXXX),
                           WithSwizzle(In(1), kXXXX) };
   ShaderTransInst_TranslateIfc(&ctx, sm3::IFC | 4u << 16, srcs);
   ZarnOperand p0 = WithModifiers(WithSwizzle(In(2), kYYYY), ZARN_MOD_TEST_NONZERO);
   ShaderTransInst_TranslateIf(&ctx, sm3::Src(sm3::PREDICATE, 0, kYYYY), p0);
   ShaderTransInst_TranslateIf(&ctx, sm3::Src(sm3::CONSTBOOL, 0),
                               ZarnEmit_ConstBoolOperand(b, 0));
   ShaderTransInst_TranslateBreakp(&ctx, p0);
   // Code 1 swaps the sources into an LT. No reset came since the first comparison, so its result
   // goes to TEMP[1].
   ShaderTransInst_TranslateBreakc(&ctx, sm3::IFC | 1u << 16, srcs);
   EXPECT_EQ(Statements(Finish()),
             "LT TEMP[0], CONST[0].xxxx, IN[1].xxxx\n"
             "UIF_NZ TEMP[0].xxxx\n"
             "UIF_NZ IN[2].yyyy\n"
             "IF CONSTBOOL[0].xxxx\n"
             "UIF_NZ IN[2].yyyy\n"
             "BRK\n"
             "ENDIF\n"
             "LT TEMP[1], IN[1].xxxx, CONST[0].xxxx\n"
             "UIF_NZ TEMP[1].xxxx\n"
             "BRK\n"
             "ENDIF\n"
             "END\n");
}


TEST_F(LoopTest, BreakcLeavesTheLoop)
{
   /* rep 10 { acc += 1; breakc_ge acc, limit } */
   ZarnOperand acc = WithMask(Out(0), 1);
   ASSERT_TRUE(Begin(false, IntConst(0)));
   float one = 1.0f;
   Emit(ZARN_OP_ADD, acc, { WithSwizzle(Out(0), kXXXX), ZarnEmit_ImmFloat(b, &one, 1) });
   ZarnOperand srcs[2] = { WithSwizzle(Out(0), kXXXX), WithSwizzle(In(0), kXXXX) };
   // Code 3 becomes GE. With limit 3 the accumulator runs 1, 2, 3 and breaks; with limit 20 the
   // comparison stays false and the rep ends after its ten passes, hence the expected minimum of
   // limit and 10.
   ShaderTransInst_TranslateBreakc(&ctx, sm3::IFC | 3u << 16, srcs);
   ASSERT_TRUE(ShaderTransInst_EndLoop(&ctx.loop, b, FALSE));
   Words w = Finish();
   for (float limit : { 3.0f, 20.0f }) {
      Machine m(w);
      m.Set(ZARN_FILE_CONSTINT, 0, { 10, 0, 0, 0 });
      m.SetFloats(ZARN_FILE_IN, 0, { limit, 0, 0, 0 });
      ASSERT_TRUE(m.Run()) << m.Error();
      EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 0)[0], std::fmin(limit, 10.0f));
   }
}


/* Calls and labels. */

SVGA3dShaderInstruction
LabelInstruction(uint32 label)
{
   SVGA3dShaderInstruction in = {};
   in.tokens[SVGA3D_SHADER_TOKEN_INSTRUCTION] = sm3::LABEL_OP;
   in.tokens[SVGA3D_SHADER_TOKEN_SRC(0)] = sm3::Src(sm3::LABEL, label);
   return in;
}


TEST_F(ShaderTransTest, CallBeforeItsLabelIsPatched)
{
   // Label 5 is still unknown here, so the call is emitted with a target to be filled in later and
   // stays counted as unresolved until the label arrives.
   ASSERT_TRUE(ShaderTransInst_TranslateCall(&ctx, sm3::Reg(sm3::LABEL, 5)));
   EXPECT_FALSE(ShaderTransCond_LabelsResolved(&ctx));
   ZarnEmit_Mov(b, WithMask(Out(0), 2), In(0));
   // This RET ends the main program; without it control would run on into the subroutine body.
   ZarnEmit_Instruction(b, ZARN_OP_RET, 0, nullptr, 0, nullptr, {});
   SVGA3dShaderInstruction label = LabelInstruction(5);
   ASSERT_TRUE(ShaderTransInst_TranslateLabel(&ctx, &label));
   EXPECT_EQ(ctx.inSubroutine, 1);
   EXPECT_TRUE(ShaderTransCond_LabelsResolved(&ctx));
   ZarnEmit_Mov(b, WithMask(Out(0), 1), WithSwizzle(In(0), kYYYY));
   ZarnEmit_Instruction(b, ZARN_OP_RET, 0, nullptr, 0, nullptr, {});
   Words w = Finish();
   // The call target is a statement ordinal, not the label number: CAL is 0, MOV 1, RET 2, and
   // BGNSUB 3.
   EXPECT_EQ(Statements(w),
             "CAL :3\n" /* the ordinal of BGNSUB */
             "MOV OUT[0].y, IN[0]\n"
             "RET\n"
             "BGNSUB IMM[0].xxxx\n"
             "MOV OUT[0].x, IN[0].yyyy\n"
             "RET\n"
             "END\n");
   // The main program writes y from the input's y, and the subroutine writes x from that same
   // lane. An x of 6 rather than 0 therefore proves that the patched call was taken.
   Machine m = RunWith(w, { { 0, { 5, 6, 0, 0 } } });
   EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 0), (Floats{ 6, 6, 0, 0 })) << "x from the subroutine";
}


TEST_F(ShaderTransTest, LabelsAndTheirCalls)
{
   SVGA3dShaderInstruction label3 = LabelInstruction(3);

   /* A call after its label finds it. */
   ASSERT_TRUE(ShaderTransInst_TranslateLabel(&ctx, &label3));
   ASSERT_TRUE(ShaderTransInst_TranslateCall(&ctx, sm3::Reg(sm3::LABEL, 3)));
   EXPECT_TRUE(ShaderTransCond_LabelsResolved(&ctx));

   /* A second label 3 fails, with or without a call before it. */
   Fresh();
   // Here the label entry already exists because of the pending call. The first label must still
   // be accepted and resolve it, and just the second is a duplicate.
   ASSERT_TRUE(ShaderTransInst_TranslateCall(&ctx, sm3::Reg(sm3::LABEL, 3)));
   ASSERT_TRUE(ShaderTransInst_TranslateLabel(&ctx, &label3));
   EXPECT_FALSE(ShaderTransInst_TranslateLabel(&ctx, &label3));
   Fresh();
   ASSERT_TRUE(ShaderTransInst_TranslateLabel(&ctx, &label3));
   EXPECT_FALSE(ShaderTransInst_TranslateLabel(&ctx, &label3));
   EXPECT_TRUE(ShaderTransCond_LabelsResolved(&ctx));

   /* call on a register that is not a label emits nothing. */
   Fresh();
   EXPECT_FALSE(ShaderTransInst_TranslateCall(&ctx, sm3::Reg(sm3::TEMP, 3)));
   EXPECT_FALSE(ShaderTransInst_TranslateCallnz(&ctx, sm3::Reg(sm3::CONST, 1),
                                                sm3::Reg(sm3::CONSTBOOL, 0),
                                                ZarnEmit_ConstBoolOperand(b, 0)));
   EXPECT_EQ(Statements(Finish()), "IF CONSTBOOL[0].xxxx\nEND\n") << "only callnz's IF";
}


/* texkill. */

TEST_F(ShaderTransTest, TexkillTestsEachComponentOnce)
{
   // The mask picks destination lanes and the swizzle says which source component each one reads.
   // Lanes that would repeat a component are dropped: xxyy under a full mask tests x in lane x and
   // y in lane z, and no more.
   struct Row {
      uint32 mask;
      uint8 swizzle;
      const char *text;
   };
   const Row rows[] = {
      { 0xF, kXXYY,
        "LT TEMP[0].xz, IN[0].xxyy, IMM[0].xxxx\n"
        "OR TEMP[0].x, TEMP[0].xxxx, TEMP[0].zzzz\n"
        "DISCARDC_NZ TEMP[0].xxxx\n" },
      { 0x1, ZARN_SWIZZLE_IDENTITY,
        "LT TEMP[0].x, IN[0], IMM[0].xxxx\n"
        "DISCARDC_NZ TEMP[0].xxxx\n" },
      { 0xF, ZARN_SWIZZLE_IDENTITY,
        "LT TEMP[0], IN[0], IMM[0].xxxx\n"
        "OR TEMP[0].xy, TEMP[0], TEMP[0].zwww\n"
        "OR TEMP[0].x, TEMP[0], TEMP[0].yyyy\n"
        "DISCARDC_NZ TEMP[0].xxxx\n" },
      { 0xE, ZARN_SWIZZLE_IDENTITY,
        "LT TEMP[0].yzw, IN[0], IMM[0].xxxx\n"
        "OR TEMP[0].y, TEMP[0].yyyy, TEMP[0].zzzz\n"
        "OR TEMP[0].y, TEMP[0].yyyy, TEMP[0].wwww\n"
        "DISCARDC_NZ TEMP[0].yyyy\n" },
      { 0x0, ZARN_SWIZZLE_IDENTITY, "" },
   };
   // The lane results are ORed into the lowest tested lane, which DISCARDC_NZ then reads. Four
   // lanes fold in two steps, zw onto xy and then y onto x, three lanes fold one at a time, and an
   // empty mask emits nothing.
   for (const Row &row : rows) {
      Fresh();
      ShaderTransInst_TranslateTexkill(&ctx, row.mask, WithSwizzle(In(0), row.swizzle));
      EXPECT_EQ(Statements(Finish()), std::string(row.text) + "END\n") << row.mask;
   }
}


TEST_F(ShaderTransTest, TexkillDiscardsOnANegativeTestedComponent)
{
   struct Row {
      uint32 mask;
      uint8 swizzle;
      Floats in;
      bool discarded;
   };
   // The test is strictly less than zero, so -0 does not discard. With xxyy a negative y in lane
   // two counts, while negative z and w are not looked at.
   const Row rows[] = {
      { 0xF, ZARN_SWIZZLE_IDENTITY, { 1, 1, 1, 1 }, false },
      { 0xF, ZARN_SWIZZLE_IDENTITY, { 1, 1, 1, -1 }, true },
      { 0xF, ZARN_SWIZZLE_IDENTITY, { 0, -0.0f, 0, 0 }, false },
      { 0xF, kXXYY, { 1, -1, 5, 5 }, true },
      { 0xF, kXXYY, { 1, 1, -5, -5 }, false },
      { 0x3, ZARN_SWIZZLE_IDENTITY, { 1, 1, -1, -1 }, false },
      { 0x4, ZARN_SWIZZLE_IDENTITY, { 1, 1, -1, 1 }, true },
   };
   for (const Row &row : rows) {
      Fresh();
      ShaderTransInst_TranslateTexkill(&ctx, row.mask, WithSwizzle(In(0), row.swizzle));
      float one = 1.0f;
      // A write placed after the kill tells whether the program went on: x stays 0 when the pixel
      // was discarded.
      ZarnEmit_Mov(b, Out(0), ZarnEmit_ImmFloat(b, &one, 1));
      Words w = Finish();
      Machine m = RunWith(w, { { 0, row.in } });
      EXPECT_EQ(m.Discarded(), row.discarded) << row.mask << " " << row.in[0] << row.in[1]
                                              << row.in[2] << row.in[3];
      EXPECT_EQ(m.Get(ZARN_FILE_OUT, 0)[0] != 0, !row.discarded) << "the program stops there";
   }
}


/* Texture loads. */

TEST_F(ShaderTransTest, TextureLoadForms)
{
   struct Row {
      const char *name;
      uint32 opcode, control;
      bool compare;
      const char *text;
   };
   // The sampler operand carries the register number and the result swizzle, which moves to the
   // resource operand. With a compare sampler the first swizzle lane is repeated and z of the
   // coordinate becomes the reference, after the division for texldp. Bias, level and gradients
   // are then dropped, and texldl and texldd turn into SAMPLE_C_LZ.
   const Row rows[] = {
      { "texld", 66, 0, false, "SAMPLE OUT[0], IN[0], RES[1].wzyx, SAMP[1]\n" },
      { "texldp", 66, 1, false,
        "RCP TEMP[0].w, IN[0].wwww\n"
        "MUL TEMP[0].xyz, TEMP[0].wwww, IN[0]\n"
        "SAMPLE OUT[0], TEMP[0], RES[1].wzyx, SAMP[1]\n" },
      { "texldb", 66, 2, false, "SAMPLE_B OUT[0], IN[0], RES[1].wzyx, SAMP[1], IN[0].wwww\n" },
      { "texldl", 95, 0, false, "SAMPLE_L OUT[0], IN[0], RES[1].wzyx, SAMP[1], IN[0].wwww\n" },
      { "texldd", 93, 0, false, "SAMPLE_D OUT[0], IN[0], RES[1].wzyx, SAMP[1], IN[2], IN[3]\n" },
      { "texld compare", 66, 0, true, "SAMPLE_C OUT[0], IN[0], RES[1].wwww, SAMP[1], IN[0].zzzz\n" },
      { "texldb compare", 66, 2, true, "SAMPLE_C OUT[0], IN[0], RES[1].wwww, SAMP[1], IN[0].zzzz\n" },
      { "texldp compare", 66, 1, true,
        "RCP TEMP[0].w, IN[0].wwww\n"
        "MUL TEMP[0].xyz, TEMP[0].wwww, IN[0]\n"
        "SAMPLE_C OUT[0], TEMP[0], RES[1].wwww, SAMP[1], TEMP[0].zzzz\n" },
      { "texldl compare", 95, 0, true,
        "SAMPLE_C_LZ OUT[0], IN[0], RES[1].wwww, SAMP[1], IN[0].zzzz\n" },
      { "texldd compare", 93, 0, true,
        "SAMPLE_C_LZ OUT[0], IN[0], RES[1].wwww, SAMP[1], IN[0].zzzz\n" },
   };
   for (const Row &row : rows) {
      Fresh();
      // All forms get the same four sources; IN[2] and IN[3] are gradients that appear in plain
      // texldd alone.
      ZarnOperand srcs[4] = { In(0), WithSwizzle(ZarnEmit_DeclareSampler(b, 1, row.compare), kWZYX),
                              In(2), In(3) };
      ShaderTransInst_TranslateTexLoad(&ctx, row.opcode, row.control, ZARN_DIM_CUBE, row.compare,
                                       srcs, Out(0));
      Words w = Finish();
      EXPECT_EQ(Statements(w), std::string(row.text) + "END\n") << row.name;
      // DeclareSampler is not told the dimension, so the CUBE declaration has to come from the
      // texture load.
      EXPECT_NE(ProgramText(w).find("DCL RES[1], CUBE, FLOAT\n"), std::string::npos)
         << row.name << "\n" << ProgramText(w);
   }
}


TEST_F(ShaderTransTest, ProjectiveLoadByValue)
{
   ZarnOperand srcs[2] = { In(0), WithSwizzle(ZarnEmit_DeclareSampler(b, 2, 0), kWZYX) };
   ShaderTransInst_TranslateTexLoad(&ctx, 66, 1, ZARN_DIM_2D, FALSE, srcs, Out(0));
   Words w = Finish();
   Machine m(w);
   m.SetFloats(ZARN_FILE_IN, 0, { 2, 4, 6, 2 });
   // The fake texel returns the coordinates it was asked for, and packs resource and sampler
   // numbers into w, so one result checks all operands. Here (2, 4, 6) over 2 gives (1, 2, 3), w
   // is 2*10 + 2 = 22, and wzyx turns that into (22, 3, 2, 1).
   m.texel = [](const zarnInterp::SampleRequest &r) {
      return Floats{ r.coord[0], r.coord[1], r.coord[2], float(r.resource * 10 + r.sampler) };
   };
   ASSERT_TRUE(m.Run()) << m.Error();
   ASSERT_EQ(m.Samples().size(), 1u);
   EXPECT_EQ(m.Samples()[0].opcode, uint32(ZARN_OP_SAMPLE));
   EXPECT_EQ(m.GetFloats(ZARN_FILE_OUT, 0), (Floats{ 22, 3, 2, 1 }))
      << "coordinates over w, then the sampler's swizzle";
}


TEST(ShaderTransInstTextures, TypeToDimension)
{
   // Indexed by texture type. Types 2 and 5 both map to 2D, and a type without a dimension gives
   // 0, as does 15, which lies past the end of this table.
   const uint32 expect[8] = { 0, 0, ZARN_DIM_2D, ZARN_DIM_CUBE, ZARN_DIM_3D, ZARN_DIM_2D, 0, 0 };
   for (uint32 type = 0; type < 8; type++) {
      EXPECT_EQ(ShaderTransInst_TextureTypeToDimension(type), expect[type]) << type;
   }
   EXPECT_EQ(ShaderTransInst_TextureTypeToDimension(15), 0u);
}

} // namespace
