/*
 * test_zarnConvenience.cpp --
 *
 *    The convenience emitters of the builder's header: the instruction
 *    each writes with its flags taken from the operands, the negation of
 *    Sub, the swizzles of Replicate, the temporaries of NewTemp and the
 *    resource that Sample declares once; and the colour-key discard of
 *    the fixed-function emulation, which is built on them.
 */

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "stateFFP.h"
#include "zarnDump.h"
#include "zarnTestUtil.h"

namespace {

using ConvenienceTest = ZarnTest;

ZarnOperand
Mod(ZarnOperand op, uint8 set)
{
   op.modifiers |= set;
   return op;
}

ZarnOperand
Swz(ZarnOperand op, uint8 swizzle)
{
   op.swizzle = swizzle;
   return op;
}


/* The words and the text of a pixel program built by body, END added. */
struct Built {
   Words words;
   std::string text;
};

Built
Build(const std::function<void(ZarnEmitter *)> &body)
{
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_PIXEL);
   body(b);
   ZarnEmit_End(b);
   Built built;
   built.words = Finish(b);
   char *text = ZarnDump_Program(built.words.data());
   built.text = text;
   free(text);
   return built;
}

/* The token word of the program's first instruction. */
uint32
FirstInstruction(const Words &w)
{
   for (const ZarnIterator &t : Tokens(w)) {
      if (ZARN_TOKEN_KIND(t.token) == ZARN_TOKEN_INSTRUCTION) {
         return t.token;
      }
   }
   return 0;
}


TEST_F(ConvenienceTest, InstructionsAndTheirFlags)
{
   using Emit = std::function<void(ZarnEmitter *, ZarnOperand, ZarnOperand, ZarnOperand)>;
   struct Row {
      const char *name;
      Emit emit;
      const char *line;
      uint32 flags;          /* saturate and test bits of the token */
   };
   const uint32 sat = ZARN_INST_SATURATE;
   const uint32 nz = ZARN_INST_TEST_NONZERO;
   const Row rows[] = {
      { "mov", [](ZarnEmitter *b, ZarnOperand d, ZarnOperand x, ZarnOperand) {
           ZarnEmit_Mov(b, d, x); },
        "  0: MOV TEMP[0], IN[0]\n", 0 },
      { "mov, saturating destination",
        [](ZarnEmitter *b, ZarnOperand d, ZarnOperand x, ZarnOperand) {
           ZarnEmit_Mov(b, Mod(d, ZARN_MOD_SATURATE), x); },
        "  0: MOV_SAT TEMP[0], IN[0]\n", sat },
      { "mad", [](ZarnEmitter *b, ZarnOperand d, ZarnOperand x, ZarnOperand y) {
           ZarnEmit_Mad(b, d, x, y, Swz(x, ZARN_SWIZZLE(3, 2, 1, 0))); },
        "  0: MAD TEMP[0], IN[0], CONST[2], IN[0].wzyx\n", 0 },
      { "and, test bit on the first source",
        [](ZarnEmitter *b, ZarnOperand d, ZarnOperand x, ZarnOperand y) {
           ZarnEmit_And(b, d, Mod(x, ZARN_MOD_TEST_NONZERO), y); },
        "  0: AND TEMP[0], IN[0], CONST[2]\n", nz },
      { "and, test bit on the second source only",
        [](ZarnEmitter *b, ZarnOperand d, ZarnOperand x, ZarnOperand y) {
           ZarnEmit_And(b, d, x, Mod(y, ZARN_MOD_TEST_NONZERO)); },
        "  0: AND TEMP[0], IN[0], CONST[2]\n", 0 },
      { "sub", [](ZarnEmitter *b, ZarnOperand d, ZarnOperand x, ZarnOperand y) {
           ZarnEmit_Sub(b, Mod(d, ZARN_MOD_SATURATE), x, y); },
        "  0: ADD_SAT TEMP[0], IN[0], -CONST[2]\n", sat },
      { "sub of a negated b",
        [](ZarnEmitter *b, ZarnOperand d, ZarnOperand x, ZarnOperand y) {
           ZarnEmit_Sub(b, d, Mod(x, ZARN_MOD_NEGATE), Mod(y, ZARN_MOD_NEGATE)); },
        "  0: ADD TEMP[0], -IN[0], CONST[2]\n", 0 },
      { "rcp, saturating destination",
        [](ZarnEmitter *b, ZarnOperand d, ZarnOperand x, ZarnOperand) {
           ZarnEmit_Rcp(b, Mod(d, ZARN_MOD_SATURATE), x); },
        "  0: RCP_SAT TEMP[0], IN[0]\n", sat },
      { "ex2", [](ZarnEmitter *b, ZarnOperand d, ZarnOperand x, ZarnOperand) {
           ZarnEmit_Ex2(b, d, Mod(x, ZARN_MOD_ABSOLUTE)); },
        "  0: EX2 TEMP[0], |IN[0]|\n", 0 },
      { "mul, test bit on the first source",
        [](ZarnEmitter *b, ZarnOperand d, ZarnOperand x, ZarnOperand y) {
           ZarnEmit_Mul(b, d, Mod(x, ZARN_MOD_TEST_NONZERO), y); },
        "  0: MUL TEMP[0], IN[0], CONST[2]\n", nz },
      { "lt, both flags", [](ZarnEmitter *b, ZarnOperand d, ZarnOperand x, ZarnOperand y) {
           ZarnEmit_Lt(b, Mod(d, ZARN_MOD_SATURATE), Mod(x, ZARN_MOD_TEST_NONZERO), y); },
        "  0: LT_SAT TEMP[0], IN[0], CONST[2]\n", sat | nz },
      { "dp3", [](ZarnEmitter *b, ZarnOperand d, ZarnOperand x, ZarnOperand y) {
           ZarnEmit_Dp3(b, Mod(d, ZARN_MOD_SATURATE), x, Mod(y, ZARN_MOD_NEGATE)); },
        "  0: DP3_SAT TEMP[0], IN[0], -CONST[2]\n", sat },
      { "div", [](ZarnEmitter *b, ZarnOperand d, ZarnOperand x, ZarnOperand y) {
           ZarnEmit_Div(b, d, y, x); },
        "  0: DIV TEMP[0], CONST[2], IN[0]\n", 0 },
      { "movc, test bit on the condition",
        [](ZarnEmitter *b, ZarnOperand d, ZarnOperand x, ZarnOperand y) {
           ZarnEmit_Movc(b, d, Mod(x, ZARN_MOD_TEST_NONZERO), y, Swz(x, ZARN_SWIZZLE(3, 3, 3, 3))); },
        "  0: MOVC TEMP[0], IN[0], CONST[2], IN[0].wwww\n", nz },
   };
   for (const Row &row : rows) {
      Built p = Build([&](ZarnEmitter *b) {
         ZarnOperand in = ZarnEmit_GetInput(b, ZARN_SEMANTIC_GENERIC, 0,
                                            ZARN_INTERP_PERSPECTIVE, 15);
         row.emit(b, ZarnEmit_NewTemp(b), in, ZarnEmit_ConstOperand(b, 2));
      });
      EXPECT_NE(p.text.find(row.line), std::string::npos) << row.name << "\n" << p.text;
      EXPECT_NE(p.text.find("  1: END\n"), std::string::npos) << row.name;
      EXPECT_EQ(FirstInstruction(p.words) & (sat | nz), row.flags) << row.name;
   }
}


TEST_F(ConvenienceTest, EndAlone)
{
   Built p = Build([](ZarnEmitter *) {});
   EXPECT_EQ(p.words, (Words{ 0x00000102, 0x00000001, 0x0001700A }));
   EXPECT_EQ(p.text, "FRAG\n  0: END\n");
}


TEST_F(ConvenienceTest, Replicate)
{
   struct Row {
      uint8 swizzle;
      uint32 c;
      uint8 expect;
   };
   const Row rows[] = {
      { ZARN_SWIZZLE_IDENTITY, 3, ZARN_SWIZZLE(3, 3, 3, 3) },
      { ZARN_SWIZZLE_IDENTITY, 0, ZARN_SWIZZLE(0, 0, 0, 0) },
      { ZARN_SWIZZLE(2, 1, 0, 3), 0, ZARN_SWIZZLE(2, 2, 2, 2) },   /* .zyxw */
      { ZARN_SWIZZLE(3, 2, 1, 0), 1, ZARN_SWIZZLE(2, 2, 2, 2) },   /* .wzyx */
      { ZARN_SWIZZLE(1, 1, 1, 1), 2, ZARN_SWIZZLE(1, 1, 1, 1) },   /* already replicated */
   };
   for (const Row &row : rows) {
      ZarnOperand op = Operand(ZARN_FILE_CONST, 1, 7);
      op.swizzle = row.swizzle;
      op.modifiers = ZARN_MOD_NEGATE | 0x3;
      ZarnOperand r = ZarnOperand_Replicate(op, row.c);
      EXPECT_EQ(r.swizzle, row.expect) << int(row.swizzle) << " c " << row.c;
      r.swizzle = op.swizzle;
      EXPECT_EQ(memcmp(&r, &op, sizeof op), 0) << "other fields unchanged";
   }
}


TEST_F(ConvenienceTest, NullOperandIsEmpty)
{
   ZarnOperand none = ZarnEmit_NullOperand();
   ZarnOperand expect = Operand(ZARN_FILE_NULL, 0, 0);
   EXPECT_EQ(memcmp(&none, &expect, sizeof expect), 0);
   Built p = Build([&](ZarnEmitter *b) {
      ZarnOperand in = ZarnEmit_GetInput(b, ZARN_SEMANTIC_GENERIC, 0,
                                         ZARN_INTERP_PERSPECTIVE, 15);
      ZarnEmit_Mov(b, none, in);
   });
   EXPECT_NE(p.text.find("  0: MOV NULL[0], IN[0]\n"), std::string::npos) << p.text;
}


TEST_F(ConvenienceTest, NewTempTakesTheNextFreeRegister)
{
   Built p = Build([](ZarnEmitter *b) {
      ZarnOperand t0 = ZarnEmit_NewTemp(b);
      ZarnOperand t1 = ZarnEmit_NewTemp(b);
      ZarnOperand expect = Operand(ZARN_FILE_TEMP, 1, 1);
      EXPECT_EQ(memcmp(&t1, &expect, sizeof expect), 0);
      EXPECT_EQ(t0.index0, 0u);
      ZarnEmit_FreeTemp(b, t0);
      EXPECT_EQ(ZarnEmit_NewTemp(b).index0, 0u) << "a released register is taken again";
      EXPECT_EQ(ZarnEmit_NewTemp(b).index0, 2u);
   });
   EXPECT_NE(p.text.find("DCL TEMP[0..2]\n"), std::string::npos) << p.text;
}


TEST_F(ConvenienceTest, SampleDeclaresItsResourceOnce)
{
   Built p = Build([](ZarnEmitter *b) {
      ZarnOperand out = ZarnEmit_GetOutput(b, ZARN_SEMANTIC_COLOR, 0, 15);
      ZarnOperand in = ZarnEmit_GetInput(b, ZARN_SEMANTIC_GENERIC, 0,
                                         ZARN_INTERP_PERSPECTIVE, 15);
      ZarnOperand s1 = ZarnEmit_GetSampler(b, 1);
      ZarnEmit_Sample(b, ZARN_DIM_2D, out, in, s1);
      ZarnEmit_Sample(b, ZARN_DIM_CUBE, out, Swz(in, ZARN_SWIZZLE(1, 0, 2, 3)), s1);
   });
   EXPECT_EQ(p.text, "FRAG\n"
                     "DCL IN[0], GENERIC[0], PERSPECTIVE\n"
                     "DCL OUT[0], COLOR\n"
                     "DCL SAMP[1]\n"
                     "DCL RES[1], 2D, FLOAT\n"
                     "  0: SAMPLE OUT[0], IN[0], RES[1], SAMP[1]\n"
                     "  1: SAMPLE OUT[0], IN[0].yxzw, RES[1], SAMP[1]\n"
                     "  2: END\n");
}

TEST_F(ConvenienceTest, ColorKeyDiscard)
{
   struct Row {
      uint8 flag;
      bool negatedKey;
      const char *body;
   };
   const Row rows[] = {
      { 0, false, "  1: ADD TEMP[1], TEMP[0], -CONST[0]\n"
                  "  2: SLT TEMP[1], CONST[1], |TEMP[1]|\n"
                  "  3: DP4 TEMP[1].x, TEMP[1], TEMP[1]\n"
                  "  4: EQ TEMP[1].x, TEMP[1], IMM[0].xxxx\n"
                  "  5: DISCARDC_Z TEMP[1].xxxx\n" },
      { 1, false, "  5: DISCARDC_NZ TEMP[1].xxxx\n" },
      { 3, true, "  1: ADD TEMP[1], TEMP[0], CONST[0]\n" },
      { 2, false, "  5: DISCARDC_Z TEMP[1].xxxx\n" },
   };
   for (const Row &row : rows) {
      Built p = Build([&](ZarnEmitter *b) {
         ZarnOperand texel = ZarnEmit_NewTemp(b);
         ZarnOperand key = ZarnEmit_ConstOperand(b, 0);
         ZarnEmit_Mov(b, texel, ZarnEmit_ConstOperand(b, 2));
         StateFFP_EmitColorKeyDiscard(b, row.flag, texel,
                                      row.negatedKey ? Mod(key, ZARN_MOD_NEGATE) : key,
                                      ZarnEmit_ConstOperand(b, 1));
         EXPECT_EQ(ZarnEmit_NewTemp(b).index0, 1u) << "the temporary is released";
      });
      EXPECT_NE(p.text.find(row.body), std::string::npos) << int(row.flag) << "\n" << p.text;
      EXPECT_NE(p.text.find("IMM FLT32 {0, 0, 0, 0}\n"), std::string::npos);
      EXPECT_NE(p.text.find("  6: END\n"), std::string::npos) << p.text;
   }
}

} // namespace
