/*
 * stateFFPPostProcess.cpp --
 *
 *    The fixed-function steps that run after a pixel program, appended to
 *    the program as instructions of the intermediate form: the alpha
 *    test, fog with the specular addition, the linear-to-sRGB conversion
 *    of the output and the colour-key test of a texture stage. Every
 *    emitter returns the temporaries it takes before it returns.
 */

#include <bit>

#include "log.h"
#include "stateFFP.h"
#include "svga3dFormat.h"

namespace {

// Write-mask bits, bit n for component n, so kXYZ is 1 | 2 | 4 = 7. The w bit (8) is left out: fog
// and the sRGB step write through kXYZ, which keeps alpha as the pixel program left it.
constexpr uint32 kX = 1u, kY = 2u, kZ = 4u, kXYZ = 7u;

// The operand comes in by value, so the caller's copy keeps its own mask and one temporary can
// serve as several destinations. The old mask is replaced, not intersected, and the other
// modifiers survive.
ZarnOperand
Masked(ZarnOperand op, uint32 mask)
{
   op.modifiers = uint8((op.modifiers & ~ZARN_MOD_MASK) | mask);
   return op;
}


/* The operand's own write mask limited to mask. */
ZarnOperand
Within(ZarnOperand op, uint32 mask)
{
   // A destination that may write x, y and w, limited to kXYZ, ends up writing x and y. A
   // component the caller had masked off is never switched back on.
   return Masked(op, op.modifiers & mask & ZARN_MOD_MASK);
}


ZarnOperand
Abs(ZarnOperand op)
{
   op.modifiers |= ZARN_MOD_ABSOLUTE;
   return op;
}


// The sign bit is toggled, so negating a negated operand gives the plain one again. Abs and
// Saturated set their bits and change nothing when applied twice.
ZarnOperand
Negated(ZarnOperand op)
{
   op.modifiers ^= ZARN_MOD_NEGATE;
   return op;
}


// For destinations: the instruction's result is clamped to 0..1 as it is written.
ZarnOperand
Saturated(ZarnOperand op)
{
   op.modifiers |= ZARN_MOD_SATURATE;
   return op;
}


/* LRP dst, a, b, c: a * b + (1 - a) * c. */
void
Lrp(ZarnEmitter *builder, ZarnOperand dst, ZarnOperand a, ZarnOperand b, ZarnOperand c)
{
   ZarnOperand srcs[3] = { a, b, c };
   ZarnEmitOne(builder, ZARN_OP_LRP, dst, 3, srcs);
}


// The pixel is dropped when test is zero, unless the operand carries ZARN_MOD_TEST_NONZERO, which
// reverses the sense. Callers pass a single value, either a constant or one replicated component.
void
Discard(ZarnEmitter *builder, ZarnOperand test)
{
   ZarnEmit_Instruction(builder, ZARN_OP_DISCARDC, 0, nullptr, 1, &test,
                        ZarnInstructionExt{});
}


/* Half a quantisation step of each channel (x, y, z, w) of a surface format. */
bool
EpsilonForFormat(uint32 format, float epsilon[4])
{
   float x, y, z, w;
   switch (format) {
   case SVGA3D_X8R8G8B8:
   case SVGA3D_A8R8G8B8:
   case SVGA3D_LUMINANCE8:
   case SVGA3D_LUMINANCE8_ALPHA8:
   case SVGA3D_B8G8R8X8_UNORM:
      // A step is counted as 1 / 2^bits: eight bits give 1/256, and half of that is 1/512.
      x = y = z = w = 1.0f / 512;
      break;
   case SVGA3D_R5G6B5:
      // Red and blue have five bits (half of 1/32), green has six (half of 1/64).
      x = z = w = 1.0f / 64;
      y = 1.0f / 128;
      break;
   case SVGA3D_X1R5G5B5:
      x = y = z = w = 1.0f / 64;
      break;
   case SVGA3D_A1R5G5B5:
      x = y = z = 1.0f / 64;
      // One bit of alpha has a step of 1/2, so half a step is 0.25.
      w = 0.25f;
      break;
   case SVGA3D_A4R4G4B4:
      x = y = z = w = 1.0f / 32;
      break;
   default:
      // The array is filled on failure too, so a caller may go on with it. A zero tolerance makes
      // the colour-key test an exact comparison.
      epsilon[0] = epsilon[1] = epsilon[2] = epsilon[3] = 0.0f;
      return false;
   }
   epsilon[0] = x;
   epsilon[1] = y;
   epsilon[2] = z;
   epsilon[3] = w;
   return true;
}

} // namespace


Bool
StateFFP_AlphaTestNeedsCompare(const StateFFPPSKey *key)
{
   // Function 0 emits nothing and function 1 discards without a comparison; from 2 upwards
   // StateFFP_EmitAlphaTest reads the alpha reference.
   return (key->psBits & STATE_FFP_ALPHA_FUNC_MASK) > 1;
}


Bool
StateFFP_FogEnabled(const uint8 *fogFlags)
{
   // Specular alone counts as well, because StateFFP_EmitFog also emits the specular addition.
   return (*fogFlags & (STATE_FFP_VS_FOG_ENABLE | STATE_FFP_VS_SPECULAR_ENABLE)) != 0;
}


void
StateFFP_EmitAlphaTest(ZarnEmitter *builder, const StateFFPPSKey *key, ZarnOperand colour)
{
   uint32 func = uint32(key->psBits & STATE_FFP_ALPHA_FUNC_MASK);
   if (func == 0) {
      return;
   }
   if (func == 1) {
      // A constant zero fails the test for each pixel, so the discard is unconditional and needs
      // neither the reference nor a temporary.
      const uint32 zero = 0;
      Discard(builder, ZarnEmit_ImmInt(builder, &zero, 1));
      return;
   }

   ZarnOperand ref = ZarnOperand_Replicate(ZarnEmit_StateRefDerived(builder, DERIVED_ALPHAREF), 0);
   ZarnOperand t = ZarnEmit_NewTemp(builder);
   ZarnOperand alpha = ZarnOperand_Replicate(t, 1);
   // Alpha is brought to the 0..255 scale on which it meets the reference. t.x holds the scaled
   // value, t.y the rounded one and t.z the result of the comparison.
   ZarnEmitTwo(builder, ZARN_OP_MUL, Masked(t, kX), ZarnOperand_Replicate(colour, 3),
        ZarnEmit_ImmFloat1(builder, 255.0f));
   ZarnOperand rounded = ZarnOperand_Replicate(t, 0);
   // Rounding makes both sides whole steps: alpha 0.502 becomes 128.01 and then 128. Without it,
   // equal and not equal would turn on tiny fractions.
   ZarnEmitOne(builder, ZARN_OP_ROUND, Masked(t, kY), 1, &rounded);

   /* t.z is true when the pixel passes. */
   static const struct {
      uint32 opcode;
      bool refFirst;
   } kCompare[8] = {
      { 0, false },           { 0, false },
      { ZARN_OP_LT, false },  /* less */
      { ZARN_OP_EQ, false },  /* equal */
      { ZARN_OP_GE, true },   /* less or equal: ref >= alpha */
      { ZARN_OP_LT, true },   /* greater: ref < alpha */
      { ZARN_OP_NE, false },  /* not equal */
      { ZARN_OP_GE, false },  /* greater or equal */
   };
   // func indexes the table directly, so the masked value must stay below 8 and the rows must keep
   // the order of the function codes.
   const auto &row = kCompare[func];
   // Swapping the operands gives the two missing comparisons. For greater (5) with reference 128,
   // alpha 200 tests 128 < 200 and passes, while alpha 128 fails and is discarded.
   ZarnEmitTwo(builder, row.opcode, Masked(t, kZ), row.refFirst ? ref : alpha, row.refFirst ? alpha : ref);
   Discard(builder, ZarnOperand_Replicate(t, 2));
   ZarnEmit_FreeTemp(builder, t);
}


void
StateFFP_EmitColorKeyDiscard(ZarnEmitter *builder, uint8 discardWhenNonZero,
                             ZarnOperand texel, ZarnOperand key, ZarnOperand epsilon)
{
   static const float zero[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
   ZarnOperand t = ZarnEmit_NewTemp(builder);

   ZarnEmit_Sub(builder, t, texel, key);
   // Each component becomes 1.0 where the difference exceeds the tolerance, else 0.0. A difference
   // equal to the tolerance still counts as a match.
   ZarnEmitTwo(builder, ZARN_OP_SLT, t, epsilon, Abs(t));
   // The dot product of the flags with themselves counts the mismatched channels, 0 to 4. The
   // comparison with zero below then makes t.x true only when all four match.
   ZarnEmitTwo(builder, ZARN_OP_DP4, Masked(t, 0x1), t, t);
   ZarnEmitTwo(builder, ZARN_OP_EQ, Masked(t, 0x1), t, ZarnEmit_ImmFloat(builder, zero, 4));

   ZarnOperand test = ZarnOperand_Replicate(t, 0);
   // Only bit 0 is looked at. Set, it drops the pixels that match the key; clear, it drops those
   // that do not.
   if ((discardWhenNonZero & 1) != 0) {
      test.modifiers |= ZARN_MOD_TEST_NONZERO;
   }
   Discard(builder, test);
   ZarnEmit_FreeTemp(builder, t);
}


void
StateFFP_EmitColorKeyTest(ZarnEmitter *builder, uint32 format, ZarnOperand texel,
                          ZarnOperand key)
{
   float epsilon[4];
   // An unknown format is logged and the test is still emitted, with a zero tolerance.
   if (!EpsilonForFormat(format, epsilon)) {
      Log_Info("%s:: Format %u not handled. \n", "SVGA3dGetEpsilonForFormat", format);
   }
   ZarnOperand t = ZarnEmit_NewTemp(builder);
   ZarnEmit_Mov(builder, t, ZarnEmit_ImmFloat(builder, epsilon, 4));
   StateFFP_EmitColorKeyDiscard(builder, 1, texel, key, t);
   ZarnEmit_FreeTemp(builder, t);
}


// Writes the share of the pixel's own colour that remains, clamped to 0..1. A mode other than
// linear or exp is handled as exp2, so the caller must sort out STATE_FFP_FOG_NONE first, as
// StateFFP_EmitFog does.
void
StateFFP_EmitFogFactor(ZarnEmitter *builder, uint32 mode, Bool useW, ZarnOperand factor,
                       ZarnOperand coordSource)
{
   factor = Saturated(factor);
   /* Linear fog of |z| needs no temporary. */
   bool needTemp = useW || mode != STATE_FFP_FOG_LINEAR;
   ZarnOperand t = needTemp ? ZarnEmit_NewTemp(builder) : ZarnEmit_NullOperand();
   ZarnOperand c;
   if (useW) {
      ZarnEmit_Mov(builder, Masked(t, kX), ZarnOperand_Replicate(coordSource, 3));
      c = ZarnOperand_Replicate(t, 0);
   } else {
      c = Abs(ZarnOperand_Replicate(coordSource, 2));
   }

   if (mode == STATE_FFP_FOG_LINEAR) {
      ZarnOperand l = ZarnEmit_StateRefDerived(builder, DERIVED_FOG_LINEAR);
      // The factor is l.x * c + l.y. With l.x = -0.01 and l.y = 1, a coordinate of 30 gives 0.7,
      // and 150 gives -0.5, which the saturate turns into 0.
      ZarnEmit_Mad(builder, factor, ZarnOperand_Replicate(l, 0), c, ZarnOperand_Replicate(l, 1));
   } else {
      uint32 item = mode == STATE_FFP_FOG_EXP ? DERIVED_FOG_EXP : DERIVED_FOG_EXP2;
      ZarnOperand e = ZarnOperand_Replicate(ZarnEmit_StateRefDerived(builder, item), 0);
      ZarnOperand tx = ZarnOperand_Replicate(t, 0);
      // With useW, c is t.x itself; the product overwrites it, which is fine because the
      // coordinate is not read again.
      ZarnEmit_Mul(builder, Masked(t, kX), c, e);
      if (mode != STATE_FFP_FOG_EXP) {
         ZarnEmit_Mul(builder, Masked(t, kX), tx, tx);
      }
      // The power is of base two. For a product of 2, exp gives 2^-2 = 0.25 and exp2, squared
      // above, gives 2^-4 = 0.0625.
      ZarnEmit_Ex2(builder, factor, Negated(tx));
   }
   if (needTemp) {
      ZarnEmit_FreeTemp(builder, t);
   }
}


void
StateFFP_EmitFog(ZarnEmitter *builder, const uint8 *fogFlags, ZarnOperand colour,
                 ZarnOperand specular)
{
   uint8 flags = *fogFlags;
   ZarnOperand rgb = Within(colour, kXYZ);
   if ((flags & STATE_FFP_VS_SPECULAR_ENABLE) != 0) {
      // The specular colour goes in before the fog blend, so highlights fade into the fog along
      // with the rest.
      ZarnEmitTwo(builder, ZARN_OP_ADD, rgb, colour, specular);
   }
   if ((flags & STATE_FFP_VS_FOG_ENABLE) == 0) {
      return;
   }
   ZarnOperand fogColour = ZarnEmit_StateRefDerived(builder, DERIVED_FOG_COLOR);
   ZarnOperand t = ZarnEmit_NewTemp(builder);
   uint32 mode = (flags >> STATE_FFP_VS_PIXEL_FOG_SHIFT) & 3u;
   if (mode == STATE_FFP_FOG_NONE) {
      /* The factor that the vertex stage wrote. */
      ZarnOperand v = ZarnEmit_GetInput(builder, ZARN_SEMANTIC_FOG, 0, ZARN_INTERP_PERSPECTIVE, 0xF);
      ZarnEmit_Mov(builder, Saturated(Masked(t, kX)), ZarnOperand_Replicate(v, 0));
   } else {
      ZarnOperand p = ZarnEmit_GetInput(builder, ZARN_SEMANTIC_POSITION, 0, ZARN_INTERP_LINEAR, 0xF);
      Bool useW = (flags & STATE_FFP_VS_FOG_PROJECTIVE) != 0;
      StateFFP_EmitFogFactor(builder, mode, useW, Masked(t, kX),
                             ZarnOperand_Replicate(p, useW ? 3 : 2));
   }
   // A factor of 1 keeps the colour and 0 leaves pure fog colour; 0.25 mixes a quarter of the
   // colour with three quarters of fog.
   Lrp(builder, Saturated(rgb), ZarnOperand_Replicate(t, 0), colour, fogColour);
   ZarnEmit_FreeTemp(builder, t);
}


void
StateFFP_EmitLinearToSRGB(ZarnEmitter *builder, const StateFFPPSKey *key, ZarnOperand colour)
{
   if ((key->psBits & STATE_FFP_GAMMA_OUTPUT) == 0) {
      return;
   }
   // Both curve segments are computed from the unchanged colour into temporaries, and colour is
   // overwritten only by the last instruction. Writing it earlier would feed converted values into
   // the other segment.
   ZarnOperand a = ZarnEmit_NewTemp(builder);
   ZarnOperand b = ZarnEmit_NewTemp(builder);
   ZarnOperand c = ZarnEmit_NewTemp(builder);

   /* 1.0 where the component is at or below the threshold of the linear segment. */
   ZarnEmitTwo(builder, ZARN_OP_SGE, Masked(a, kXYZ), ZarnEmit_ImmFloatBits(builder, 0x3B4D2E1Cu), colour);
   ZarnOperand exponent = ZarnEmit_ImmFloatBits(builder, 0x3ED55476u);
   // The power is emitted once per channel, with the channel replicated as the base and only its
   // own lane of b written.
   for (uint32 lane = 0; lane < 3; lane++) {
      ZarnEmitTwo(builder, ZARN_OP_POW, Masked(b, 1u << lane), ZarnOperand_Replicate(colour, lane),
           exponent);
   }
   ZarnOperand scale = ZarnEmit_ImmFloatBits(builder, 0x3F870A3Du);
   ZarnOperand offset = ZarnEmit_ImmFloatBits(builder, 0xBD6147AEu);
   ZarnEmit_Mad(builder, Masked(b, kXYZ), b, scale, offset);
   ZarnEmit_Mul(builder, Masked(c, kXYZ), colour, ZarnEmit_ImmFloatBits(builder, 0x414EB852u));
   // a is exactly 1.0 or 0.0, so the blend acts as a per-channel choice: the linear segment c
   // where a is 1, the power segment b where it is 0.
   Lrp(builder, Within(colour, kXYZ), a, c, b);

   ZarnEmit_FreeTemp(builder, a);
   ZarnEmit_FreeTemp(builder, b);
   ZarnEmit_FreeTemp(builder, c);
}
