/*
 * stateFFPPostProcess.cpp --
 *
 *    The fixed-function steps that run after a pixel program, appended to
 *    the program as instructions of the intermediate form.
 */

#include "stateFFP.h"

namespace {

ZarnOperand
Masked(ZarnOperand op, uint32 mask)
{
   op.modifiers = uint8((op.modifiers & ~ZARN_MOD_MASK) | mask);
   return op;
}


ZarnOperand
Abs(ZarnOperand op)
{
   op.modifiers |= ZARN_MOD_ABSOLUTE;
   return op;
}


void
Emit(ZarnEmitter *builder, uint32 opcode, ZarnOperand dst, ZarnOperand a, ZarnOperand b)
{
   ZarnOperand srcs[2] = { a, b };
   ZarnEmit_Instruction(builder, opcode, 1, &dst, 2, srcs, ZarnInstructionExt{});
}

} // namespace


void
StateFFP_EmitColorKeyDiscard(ZarnEmitter *builder, uint8 discardWhenNonZero,
                             ZarnOperand texel, ZarnOperand key, ZarnOperand epsilon)
{
   static const float zero[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
   ZarnOperand t = ZarnEmit_NewTemp(builder);

   ZarnEmit_Sub(builder, t, texel, key);
   Emit(builder, ZARN_OP_SLT, t, epsilon, Abs(t));
   Emit(builder, ZARN_OP_DP4, Masked(t, 0x1), t, t);
   Emit(builder, ZARN_OP_EQ, Masked(t, 0x1), t, ZarnEmit_ImmFloat(builder, zero, 4));

   ZarnOperand test = ZarnOperand_Replicate(t, 0);
   if ((discardWhenNonZero & 1) != 0) {
      test.modifiers |= ZARN_MOD_TEST_NONZERO;
   }
   ZarnEmit_Instruction(builder, ZARN_OP_DISCARDC, 0, nullptr, 1, &test,
                        ZarnInstructionExt{});
   ZarnEmit_FreeTemp(builder, t);
}
