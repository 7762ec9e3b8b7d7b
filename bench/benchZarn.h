/*
 * benchZarn.h --
 *
 *    What the benchmarks of intermediate-form programs share: the answer
 *    the display core's configuration asks of its role, and operands of
 *    temporaries made by hand.
 */

#ifndef BENCH_ZARN_H
#define BENCH_ZARN_H

#include "kvrRole.h"
#include "zarnEmit.h"

/* The display program's role answers this; the benchmark has no role. */
Bool KVRRole_AllowUnsafeFeatures(void) { return FALSE; }

namespace {

constexpr ZarnInstructionExt kNoExt = {};

/* TEMP[reg] with the write mask given, the identity swizzle and no modifiers. */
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

} // namespace

#endif /* BENCH_ZARN_H */
