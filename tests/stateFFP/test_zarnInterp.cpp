/*
 * The reference interpreter itself, on small programs built by the
 * builder: the meaning it gives each operation (CMP's sense, rounding to
 * even, integer modifiers, comparisons, conversions, saturate), the
 * blocks and subroutines, and the errors that end a run.
 */

#include <cmath>

#include "shaderTransTestUtil.h"
#include "zarnInterp.h"

namespace {

using zarnInterp::Bits;
using zarnInterp::Machine;

// Bit pattern of a float, so that expected values compare word for word. This way B(-0.0f) differs
// from B(0), and a NaN lane can be matched, which a float comparison could not do.
uint32
B(float f)
{
   return std::bit_cast<uint32>(f);
}


// Fixture with shorthands over the inherited builder b. Each helper appends to the program under
// construction, so the order of calls in a test is the order of the instructions.
class InterpTest : public ShaderTransTest {
protected:
   // Makes a four-lane immediate operand from raw bits. Both paths start from the same words; the
   // flag only picks which kind of immediate the builder records.
   ZarnOperand Imm(const Bits &v, bool integer)
   {
      if (integer) {
         return ZarnEmit_ImmInt(b, v.data(), 4);
      }
      // The float emitter takes floats, so the words are reinterpreted and not converted:
      // 0x3F800000 goes in as 1.0f.
      float f[4] = { std::bit_cast<float>(v[0]), std::bit_cast<float>(v[1]),
                     std::bit_cast<float>(v[2]), std::bit_cast<float>(v[3]) };
      return ZarnEmit_ImmFloat(b, f, 4);
   }

   void Op(uint32 opcode, std::initializer_list<ZarnOperand> dsts,
           std::initializer_list<ZarnOperand> srcs)
   {
      ZarnEmit_Instruction(b, opcode, uint32(dsts.size()), dsts.begin(), uint32(srcs.size()),
                           srcs.begin(), {});
   }

   // For instructions without sources, such as ELSE, ENDLOOP or RET.
   void Plain(uint32 opcode, std::initializer_list<ZarnOperand> dsts = {})
   {
      ZarnEmit_Instruction(b, opcode, uint32(dsts.size()), dsts.begin(), 0, nullptr, {});
   }
};


TEST_F(InterpTest, OperationsByValue)
{
   // T is the all-ones word that the comparisons give for true; nan is a quiet NaN, used to check
   // the unordered cases.
   const uint32 T = 0xFFFFFFFFu;
   const uint32 nan = 0x7FC00000u;
   struct Row {
      const char *name;
      uint32 opcode;
      bool integer;          /* the immediates are integer words */
      uint8 mod0;            /* modifiers of the first source */
      bool saturate;
      std::vector<Bits> srcs;
      Bits expect;
   };
   // Every row computes four independent cases, one per lane. In the CMP row -0.0 lands on the
   // third source, because -0.0 >= 0 holds. In the negate and abs row the modifiers give -|x|, so
   // 2 becomes -2, and the last lane is -0 + 0, which is +0. In the ISHR row a count of 33 shifts
   // by 1, since only the low five bits of the count are used.
   const Row rows[] = {
      { "cmp: second where below 0", ZARN_OP_CMP, false, 0, false,
        { { B(-1), B(0), B(-0.0f), B(2) }, { B(1), B(1), B(1), B(1) }, { B(2), B(2), B(2), B(2) } },
        { B(1), B(2), B(2), B(2) } },
      { "movc on bits", ZARN_OP_MOVC, false, 0, false,
        { { 0, 1, 0x80000000u, T }, { B(1), B(1), B(1), B(1) }, { B(2), B(2), B(2), B(2) } },
        { B(2), B(1), B(1), B(1) } },
      { "round to even", ZARN_OP_ROUND, false, 0, false,
        { { B(2.5f), B(3.5f), B(-2.5f), B(0.4f) } }, { B(2), B(4), B(-2), B(0) } },
      { "frc", ZARN_OP_FRC, false, 0, false,
        { { B(1.25f), B(-1.25f), B(0), B(3) } }, { B(0.25f), B(0.75f), B(0), B(0) } },
      { "lt all ones", ZARN_OP_LT, false, 0, false,
        { { B(1), B(2), B(3), nan }, { B(2), B(2), B(2), B(2) } }, { T, 0, 0, 0 } },
      { "slt ones", ZARN_OP_SLT, false, 0, false,
        { { B(1), B(2), B(3), B(4) }, { B(2), B(2), B(2), B(2) } }, { B(1), 0, 0, 0 } },
      { "float negate and abs", ZARN_OP_ADD, false, ZARN_MOD_NEGATE | ZARN_MOD_ABSOLUTE, false,
        { { B(-1), B(2), B(-3), B(0) }, { B(0), B(0), B(0), B(0) } },
        { B(-1), B(-2), B(-3), B(0) } },
      { "integer negate", ZARN_OP_UADD, true, ZARN_MOD_NEGATE, false,
        { { 1, 2, 0, 5 }, { 10, 10, 10, 10 } }, { 9, 8, 10, 5 } },
      { "ishr keeps the sign", ZARN_OP_ISHR, true, 0, false,
        { { 0x80000000u, 16, T, 1 }, { 4, 2, 31, 33 } }, { 0xF8000000u, 4, T, 0 } },
      { "f2i clamps, nan gives 0", ZARN_OP_F2I, false, 0, false,
        { { B(3e9f), B(-3e9f), nan, B(-2.7f) } }, { 0x7FFFFFFFu, 0x80000000u, 0, uint32(-2) } },
      { "i2f", ZARN_OP_I2F, true, 0, false, { { uint32(-3), 7, 0, 1 } },
        { B(-3), B(7), B(0), B(1) } },
      { "dp3 in every lane", ZARN_OP_DP3, false, 0, false,
        { { B(1), B(2), B(3), B(100) }, { B(1), B(1), B(1), B(100) } }, { B(6), B(6), B(6), B(6) } },
      { "saturate clamps, nan gives 0", ZARN_OP_MOV, false, 0, true,
        { { B(-1), B(0.5f), B(7), nan } }, { B(0), B(0.5f), B(1), B(0) } },
      { "pow of |x|", ZARN_OP_POW, false, 0, false,
        { { B(-2), B(4), B(0), B(9) }, { B(2), B(0.5f), B(1), B(0.5f) } },
        { B(4), B(2), B(std::pow(1.17549435e-38f, 1.0f)), B(3) } },
   };
   // One program and one machine per row, so no register or error carries over from the row
   // before.
   for (const Row &row : rows) {
      Fresh();
      std::vector<ZarnOperand> srcs;
      for (const Bits &v : row.srcs) {
         srcs.push_back(Imm(v, row.integer));
      }
      // Or-ed in, so that modifiers already set by the immediate helper stay.
      srcs[0].modifiers |= row.mod0;
      ZarnOperand dst = WithModifiers(Out(0), row.saturate ? ZARN_MOD_SATURATE : 0);
      ZarnEmit_Instruction(b, row.opcode, 1, &dst, uint32(srcs.size()), srcs.data(), {});
      Words w = Finish();
      Machine m(w);
      // The name goes into the message because all the rows share this one assertion.
      ASSERT_TRUE(m.Run()) << row.name << ": " << m.Error();
      EXPECT_EQ(m.Get(ZARN_FILE_OUT, 0), row.expect) << row.name << "\n" << ProgramText(w);
   }
}


TEST_F(InterpTest, TwoDestinations)
{
   // Lanes cover a plain case, a top-bit-set operand, a zero divisor and a zero dividend. The
   // operand 0xFFFFFFFF is 4294967295 to UDIV but -1 to IMUL.
   ZarnOperand a = Imm({ 7, 0xFFFFFFFFu, 9, 0 }, true), c = Imm({ 2, 2, 0, 3 }, true);
   // Quotient goes to the first destination and remainder to the second: 7 / 2 gives 3 and 1. The
   // lane divided by zero gives all ones in both.
   Op(ZARN_OP_UDIV, { Out(0), Out(1) }, { a, c });
   // The 64-bit product is split high word first. Here -1 * 2 is -2, so the high word is
   // 0xFFFFFFFF and the low one 0xFFFFFFFE.
   Op(ZARN_OP_IMUL, { Out(2), Out(3) }, { a, c });
   Words w = Finish();
   Machine m(w);
   ASSERT_TRUE(m.Run()) << m.Error();
   EXPECT_EQ(m.Get(ZARN_FILE_OUT, 0), (Bits{ 3, 0x7FFFFFFFu, 0xFFFFFFFFu, 0 }));
   EXPECT_EQ(m.Get(ZARN_FILE_OUT, 1), (Bits{ 1, 1, 0xFFFFFFFFu, 0 }));
   EXPECT_EQ(m.Get(ZARN_FILE_OUT, 2), (Bits{ 0, 0xFFFFFFFFu, 0, 0 }) ) << "high words";
   EXPECT_EQ(m.Get(ZARN_FILE_OUT, 3), (Bits{ 14, 0xFFFFFFFEu, 0, 0 }));
}


TEST_F(InterpTest, RelativeAndTwoIndexRegisters)
{
   /* CONST[TEMP[0].y + 1] and TEMPX[1][TEMP[0].y + 2], with TEMP[0].y = 3. */
   ZarnEmit_AllocTemps(b, 1);
   ZarnEmit_DeclareIndexableTemp(b, 1, 8, 0xF);
   ZarnOperand c = ZarnEmit_ConstOperand(b, 1);
   // The register byte holds the file in its low bits and the component from bit 6 up, so 1u << 6
   // selects y.
   c.rel0Register = uint8(ZARN_FILE_TEMP | 1u << 6);
   c.rel0Flags = ZARN_REL_RELATIVE | ZARN_REL_INDICES(1);
   c.rel0Index = 0;
   ZarnOperand x = {};
   x.swizzle = ZARN_SWIZZLE_IDENTITY;
   x.file = uint8(ZARN_FILE_TEMPX | ZARN_OPERAND_INDICES(2));
   x.modifiers = ZARN_MOD_MASK;
   // The first index is fixed at 1 and only the second is relative, which exercises rel1 apart
   // from rel0.
   x.index0 = 1;
   x.index1 = 2;
   x.rel1Register = uint8(ZARN_FILE_TEMP | 1u << 6);
   x.rel1Flags = ZARN_REL_RELATIVE | ZARN_REL_INDICES(1);
   Op(ZARN_OP_MOV, { Out(0) }, { c });
   Op(ZARN_OP_MOV, { Out(1) }, { x });
   Words w = Finish();
   Machine m(w);
   // Registers may be set before Run, which does not clear them. With y = 3 the constant index
   // becomes 1 + 3 = 4 and the TEMPX element 2 + 3 = 5, the two places filled next.
   m.Set(ZARN_FILE_TEMP, 0, { 0, 3, 0, 0 });
   m.Set(ZARN_FILE_CONST, 4, { 1, 2, 3, 4 });
   m.Set2(ZARN_FILE_TEMPX, 1, 5, { 7, 8, 9, 10 });
   ASSERT_TRUE(m.Run()) << m.Error() << "\n" << ProgramText(w);
   EXPECT_EQ(m.Get(ZARN_FILE_OUT, 0), (Bits{ 1, 2, 3, 4 }));
   EXPECT_EQ(m.Get(ZARN_FILE_OUT, 1), (Bits{ 7, 8, 9, 10 }));
}


TEST_F(InterpTest, BlocksAndSubroutines)
{
   /*
    * IF tests lane x as a float (-0 is false), ELSE; a loop that CONTs on
    * odd passes and breaks at 6; a subroutine called twice.
    */
   ZarnOperand acc = WithMask(Out(0), 1), ifs = WithMask(Out(0), 2), calls = WithMask(Out(0), 4);
   // All three results share Out(0), in lanes x, y and z, so each write needs its mask or it would
   // overwrite the others.
   ZarnOperand one = Imm({ 1, 1, 1, 1 }, true), six = Imm({ 6, 6, 6, 6 }, true);
   ZarnOperand negZero = Imm({ 0x80000000u, 0, 0, 0 }, true);
   Op(ZARN_OP_IF, {}, { negZero });
   Op(ZARN_OP_MOV, { ifs }, { six });
   Plain(ZARN_OP_ELSE);
   Op(ZARN_OP_MOV, { ifs }, { one });
   Plain(ZARN_OP_ENDIF);
   ZarnOperand n = ShaderTransInst_GetTemp(&ctx), odd = ShaderTransInst_GetTemp(&ctx);
   Plain(ZARN_OP_BGNLOOP);
   // n is not initialised in the program; it counts from 0 because a register never written reads
   // as zero.
   Op(ZARN_OP_UADD, { WithMask(n, 1) }, { n, one });
   // The temporary odd first holds the exit test and then the parity. The exit test comes before
   // the addition, so the pass with n = 6 adds nothing.
   Op(ZARN_OP_USGE, { WithMask(odd, 1) }, { n, six });
   Op(ZARN_OP_BREAKC, {}, { WithModifiers(WithSwizzle(odd, 0), ZARN_MOD_TEST_NONZERO) });
   Op(ZARN_OP_AND, { WithMask(odd, 1) }, { n, one });
   Op(ZARN_OP_CONTC, {}, { WithModifiers(WithSwizzle(odd, 0), ZARN_MOD_TEST_NONZERO) });
   // Reached with n = 2 and n = 4 only: passes 1, 3 and 5 have continued and pass 6 has left the
   // loop.
   Op(ZARN_OP_UADD, { acc }, { WithSwizzle(Out(0), 0), n });
   Plain(ZARN_OP_ENDLOOP);
   for (int i = 0; i < 2; i++) {
      // The call is written in separate steps because its target, label 1, is defined only further
      // down; both calls refer to the same label.
      uint32 token = ZarnEmit_BeginInstruction(b, ZARN_OP_CAL, FALSE, FALSE, 0, 0, {});
      ZarnEmit_LabelReference(b, token, 1);
      ZarnEmit_EndInstruction(b, token);
   }
   // Ends the main program. Without it control would fall into the subroutine body and count a
   // third time.
   Plain(ZARN_OP_RET);
   ASSERT_TRUE(ZarnEmit_DefineLabel(b, 1));
   uint32 zero = 0;
   ZarnOperand bodyId = ZarnEmit_ImmInt(b, &zero, 1);
   Op(ZARN_OP_BGNSUB, {}, { bodyId });
   Op(ZARN_OP_UADD, { calls }, { WithSwizzle(Out(0), ZARN_SWIZZLE(2, 2, 2, 2)), one });
   Plain(ZARN_OP_ENDSUB);
   Words w = Finish();
   Machine m(w);
   ASSERT_TRUE(m.Run()) << m.Error() << "\n" << ProgramText(w);
   Bits out = m.Get(ZARN_FILE_OUT, 0);
   EXPECT_EQ(out[0], 2u + 4u) << "even passes before 6";
   EXPECT_EQ(out[1], 1u) << "the ELSE branch";
   EXPECT_EQ(out[2], 2u) << "two calls";
}


TEST_F(InterpTest, RunsThatEndInAnError)
{
   /* A loop without a way out stops at its cap. */
   Plain(ZARN_OP_BGNLOOP);
   Plain(ZARN_OP_ENDLOOP);
   Words loop = Finish();
   Machine m(loop);
   // A small cap keeps the test short; the 51st arrival at ENDLOOP is the one that fails.
   m.loopCap = 50;
   EXPECT_FALSE(m.Run());
   EXPECT_EQ(m.Error(), "loop ran past its cap");

   /* An operation it does not know. */
   Fresh();
   // The program itself parses, so the failure comes from executing the instruction and not from
   // preparing the program.
   Op(ZARN_OP_BFREV, { Out(0) }, { Out(1) });
   Machine unknown(Finish());
   EXPECT_FALSE(unknown.Run());
   EXPECT_EQ(unknown.Error(), "opcode BFREV not interpreted");

   /* A sample without a texel function; a program cut short. */
   Fresh();
   ZarnEmit_Sample(b, ZARN_DIM_2D, Out(0), In(0), ZarnEmit_DeclareSampler(b, 0, 0));
   Machine sample(Finish());
   EXPECT_FALSE(sample.Run());
   // The first word announces 2 + 10 = 12 words, from its low byte and the bits above it, but the
   // vector holds two. Run fails before anything is parsed.
   Words shortProgram = { 0x00000A02, 0 };
   Machine cut(shortProgram);
   EXPECT_FALSE(cut.Run());
}

} // namespace
