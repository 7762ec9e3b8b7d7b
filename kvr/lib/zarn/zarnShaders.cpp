/*
 * zarnShaders.cpp --
 *
 *    The built-in shader library. Each builder creates its own program
 *    builder, declares and emits in a fixed order (the order fixes the
 *    register numbers and so the words) and finishes the program.
 */

#include <atomic>
#include <initializer_list>

#include "kvrMemMgr.h"
#include "log.h"
#include "stateFFP.h"
#include "vm_assert.h"
#include "zarnParse.h"
#include "zarnShaders.h"

namespace {

/* Swizzles and masks written as in the text form: "zyxw", "xy". */
constexpr uint8
Selectors(const char *s)
{
   // Any letter other than x, y or z counts as w, and four letters are always read, so a shorter
   // string is not allowed. "zyxw" gives 2 | 1 << 2 | 0 << 4 | 3 << 6 = 0xC6.
   auto sel = [](char c) { return c == 'x' ? 0u : c == 'y' ? 1u : c == 'z' ? 2u : 3u; };
   return uint8(sel(s[0]) | sel(s[1]) << 2 | sel(s[2]) << 4 | sel(s[3]) << 6);
}


// Replaces the swizzle and does not combine it with one already there: of two nested calls only
// the outer counts. The operand is a copy, so the caller's own stays unchanged.
ZarnOperand
Swz(ZarnOperand op, const char *s)
{
   op.swizzle = Selectors(s);
   return op;
}


// Sets the write mask in the low four modifier bits and keeps the other modifiers. "yzw" gives 2 +
// 4 + 8 = 14. As with Swz, a second call replaces the first mask.
ZarnOperand
Wm(ZarnOperand op, const char *m)
{
   uint32 mask = 0;
   for (; *m != '\0'; m++) {
      mask |= 1u << (*m == 'x' ? 0 : *m == 'y' ? 1 : *m == 'z' ? 2 : 3);
   }
   op.modifiers = uint8((op.modifiers & ~ZARN_MOD_MASK) | mask);
   return op;
}


// Toggles the sign, so negating an operand twice restores it.
ZarnOperand
Neg(ZarnOperand op)
{
   op.modifiers ^= ZARN_MOD_NEGATE;
   return op;
}


ZarnOperand
Abs(ZarnOperand op)
{
   op.modifiers |= ZARN_MOD_ABSOLUTE;
   return op;
}


// Makes a conditional opcode such as DISCARDC act on a non-zero value. Without this flag it acts
// on zero, which StencilCopy relies on.
ZarnOperand
TestNonZero(ZarnOperand op)
{
   op.modifiers |= ZARN_MOD_TEST_NONZERO;
   return op;
}


void
Op(ZarnEmitter *b, uint32 opcode, ZarnOperand dst, std::initializer_list<ZarnOperand> srcs)
{
   // The list's storage lasts only until the end of the calling statement, which is long enough
   // because the instruction is emitted here.
   ZarnEmit_Instruction(b, opcode, 1, &dst, uint32(srcs.size()), srcs.begin(),
                        ZarnInstructionExt{});
}


/* DISCARDC, EMIT_STREAM, CUT_STREAM: one source, no destination. */
void
Op0(ZarnEmitter *b, uint32 opcode, ZarnOperand src)
{
   ZarnEmit_Instruction(b, opcode, 0, nullptr, 1, &src, ZarnInstructionExt{});
}


ZarnOperand
Imm(ZarnEmitter *b, std::initializer_list<float> values)
{
   return ZarnEmit_ImmFloat(b, values.begin(), uint32(values.size()));
}


ZarnOperand
ImmI(ZarnEmitter *b, std::initializer_list<uint32> values)
{
   return ZarnEmit_ImmInt(b, values.begin(), uint32(values.size()));
}


/* A register with identity swizzle and mask xyzw. */
ZarnOperand
Register(uint32 file, uint32 indices, uint32 index)
{
   // The number of indices is packed into the same byte as the file. index0 is the register for a
   // one-index operand and the inner index for a two-index one.
   ZarnOperand op = {};
   op.swizzle = ZARN_SWIZZLE_IDENTITY;
   op.file = uint8(file | ZARN_OPERAND_INDICES(indices));
   op.modifiers = ZARN_MOD_MASK;
   op.index0 = index;
   return op;
}


/* A register with two indices: FILE[outer][index]. */
ZarnOperand
TwoIndex(uint32 file, uint32 outer, uint32 index)
{
   // index1 is the outer index: the slot for a constant buffer, the vertex for a geometry
   // program's input.
   ZarnOperand op = Register(file, 2, index);
   op.index1 = outer;
   return op;
}


ZarnOperand
Stream0()
{
   return Register(ZARN_FILE_STREAM, 1, 0);
}


// Failure to create an emitter is fatal here, so builders use the result unchecked. Each Begin
// needs one End, or a destroy on an early return.
ZarnEmitter *
Begin(uint32 programType)
{
   ZarnEmitter *b = ZarnEmit_Create(programType);
   VERIFY(b != nullptr);
   return b;
}


// Consumes the emitter: it is destroyed on the way, and neither it nor operands taken from it may
// be used afterwards. The returned words belong to the caller.
uint32 *
End(ZarnEmitter *b)
{
   ZarnEmit_End(b);
   return ZarnShaders_Finish(b);
}


// Gives all four components the same return type.
ZarnOperand
DeclareResource(ZarnEmitter *b, uint32 reg, uint32 dimension, uint32 returnType)
{
   return ZarnEmit_DeclareResource(b, reg, dimension, returnType, returnType, returnType,
                                   returnType, 0);
}


/* The declarations of every sampled blit: GENERIC 0, COLOR 0, sampler 0. */
struct Blit {
   ZarnOperand in;
   ZarnOperand out;
   ZarnOperand samp;
};

// The calls run in this order in each blit, so input, output and sampler get the same numbers
// throughout. Swapping them would change the emitted words.
Blit
BlitDeclarations(ZarnEmitter *b)
{
   Blit d;
   d.in = ZarnEmit_GetInput(b, ZARN_SEMANTIC_GENERIC, 0, ZARN_INTERP_PERSPECTIVE, 15);
   d.out = ZarnEmit_GetOutput(b, ZARN_SEMANTIC_COLOR, 0, 15);
   d.samp = ZarnEmit_GetSampler(b, 0);
   return d;
}


/* The texel address of the pixel: its position as integers, z and w 0. */
void
EmitPixelAddress(ZarnEmitter *b, ZarnOperand address, ZarnOperand position)
{
   Op(b, ZARN_OP_F2I, address, { position });
   // The conversion also wrote the position's depth and w into z and w. A load would take them as
   // part of its address, so they are overwritten with 0; for an array resource that selects the
   // first slice.
   ZarnEmit_Mov(b, Wm(address, "zw"), ImmI(b, { 0 }));
}


ZarnOperand
PositionInput(ZarnEmitter *b)
{
   return ZarnEmit_GetInput(b, ZARN_SEMANTIC_POSITION, 0, ZARN_INTERP_PERSPECTIVE, 15);
}


/* Vector 0 of constant buffer 0. */
ZarnOperand
Buffer0()
{
   return TwoIndex(ZARN_FILE_CB, 0, 0);
}


// Copies one texel per pixel at the pixel's own integer position, without filtering, so source and
// target coordinates must coincide. In the multisample form x of buffer 0 names the sample to
// read; the other form declares no constant buffer.
uint32 *
ColorCopy(uint32 dimension, uint32 returnType, bool multisample)
{
   ZarnEmitter *b = Begin(ZARN_PROGRAM_PIXEL);
   ZarnOperand pos = PositionInput(b);
   ZarnOperand addr = ZarnEmit_NewTemp(b);
   ZarnOperand res = DeclareResource(b, 0, dimension, returnType);
   ZarnOperand out = ZarnEmit_GetOutput(b, ZARN_SEMANTIC_COLOR, 0, 15);
   if (multisample) {
      ZarnEmit_DeclareConstantBuffer(b, 0, 1);
   }
   EmitPixelAddress(b, addr, pos);
   if (multisample) {
      Op(b, ZARN_OP_LOAD_MS, out, { addr, res, Swz(Buffer0(), "xxxx") });
   } else {
      Op(b, ZARN_OP_LOAD, out, { addr, res });
   }
   return End(b);
}


// Like ColorCopy, but the texel's x goes to the depth output and no colour is written. The value
// passes through a temporary because the depth output takes only x.
uint32 *
DepthCopy(uint32 dimension, bool multisample)
{
   ZarnEmitter *b = Begin(ZARN_PROGRAM_PIXEL);
   ZarnOperand pos = PositionInput(b);
   ZarnOperand value = ZarnEmit_NewTemp(b);
   ZarnOperand addr = ZarnEmit_NewTemp(b);
   ZarnOperand res = DeclareResource(b, 0, dimension, ZARN_RETURN_FLOAT);
   // Depth has a register file of its own and is not a semantic output like COLOR.
   ZarnOperand depth = ZarnEmit_SpecialOutputOperand(b, ZARN_FILE_OUTDEPTH);
   if (multisample) {
      ZarnEmit_DeclareConstantBuffer(b, 0, 1);
   }
   EmitPixelAddress(b, addr, pos);
   if (multisample) {
      Op(b, ZARN_OP_LOAD_MS, value, { addr, Swz(res, "xxxx"), Swz(Buffer0(), "xxxx") });
   } else {
      Op(b, ZARN_OP_LOAD, value, { addr, Swz(res, "xxxx") });
   }
   ZarnEmit_Mov(b, Wm(depth, "x"), Swz(value, "xxxx"));
   return End(b);
}


/* Discards unless the stencil value masked by y of buffer 0 is non-zero. */
uint32 *
StencilCopy(uint32 dimension, bool multisample)
{
   ZarnEmitter *b = Begin(ZARN_PROGRAM_PIXEL);
   ZarnOperand pos = ZarnEmit_DeclareInputAt(b, ZARN_SEMANTIC_POSITION, 0, 0,
                                             ZARN_INTERP_PERSPECTIVE, 15);
   ZarnOperand addr = ZarnEmit_NewTemp(b);
   ZarnOperand res = DeclareResource(b, 0, dimension, ZARN_RETURN_UINT);
   ZarnOperand value = ZarnEmit_NewTemp(b);
   ZarnEmit_DeclareConstantBuffer(b, 0, multisample ? 1 : 2);
   EmitPixelAddress(b, addr, pos);
   if (multisample) {
      // Stencil is in the resource's y component. The swizzle spreads it over the temporary here;
      // the other branch loads x and y unswizzled, so either way the next step finds it in y.
      Op(b, ZARN_OP_LOAD_MS, value, { addr, Swz(res, "yyyy"), Swz(Buffer0(), "xxxx") });
   } else {
      Op(b, ZARN_OP_LOAD, Wm(value, "xy"), { addr, res });
   }
   // With stencil 0x85 and mask 0x80 the result is 0x80 and the pixel is kept; with mask 0x02 it
   // is 0 and the discard takes it. The mask is always y of buffer 0, while x is read only for the
   // sample number.
   ZarnEmit_And(b, value, Swz(Buffer0(), "yyyy"), Swz(value, "yyyy"));
   Op0(b, ZARN_OP_DISCARDC, Swz(value, "xxxx"));
   return End(b);
}


// The constructor table holds plain function pointers without parameters, so this template and the
// ones below fix the builder's arguments at compile time.
template <uint32 N>
uint32 *
Fill()
{
   return ZarnShaders_BuildFillPS(N);
}


template <uint32 Dim, uint32 Mode>
uint32 *
TexBlit()
{
   return ZarnShaders_BuildTexBlitPS(Dim, Mode);
}


template <uint32 Dim, uint32 Type>
uint32 *
MSTexelCopy()
{
   return ZarnShaders_BuildMSTexelCopyPS(Dim, Type);
}


template <uint32 Type>
uint32 *
TexelCopy()
{
   return ZarnShaders_BuildTexelCopyPS(Type);
}


template <uint32 Dim>
uint32 *
MSDepthCopy()
{
   return ZarnShaders_BuildMSDepthCopyPS(Dim);
}


template <uint32 Dim>
uint32 *
MSStencilCopy()
{
   return ZarnShaders_BuildMSStencilCopyPS(Dim);
}

} // namespace


uint32 *
ZarnShaders_Finish(ZarnEmitter *builder)
{
   // The state references collected with the program are freed here, as the caller receives only
   // the words. The emitter is destroyed as soon as the program has been taken out of it.
   ZarnCompiledProgram program = {};
   ZarnEmit_Finish(builder, &program, nullptr, nullptr);
   ZarnEmit_Destroy(builder);
   StateRef_Free(&program.stateRefs);
   VERIFY(program.words != nullptr);
   return program.words;
}


// Callers select a program by its position, so entries may not be moved. In the multisample groups
// the plain dimension comes before the array one. The single-sample colour, depth and stencil
// copies appear twice, and both positions build identical words. Each call builds anew; nothing is
// cached here.
const ZarnShadersConstructor ZarnShaders_ConstructorTable[ZARN_SHADERS_TABLE_SIZE] = {
   Fill<8>,
   TexBlit<ZARN_DIM_2D, 0>,
   TexBlit<ZARN_DIM_2D, 1>,
   TexBlit<ZARN_DIM_CUBE, 0>,
   ZarnShaders_BuildPaletteBlitPS,
   ZarnShaders_BuildEightTapBlitPS,
   ZarnShaders_BuildKeyMatchBlitPS,
   MSTexelCopy<ZARN_DIM_2DMS, ZARN_RETURN_SINT>,
   MSTexelCopy<ZARN_DIM_2DMS, ZARN_RETURN_UINT>,
   MSTexelCopy<ZARN_DIM_2DMS, ZARN_RETURN_FLOAT>,
   MSTexelCopy<ZARN_DIM_2DMSARRAY, ZARN_RETURN_SINT>,
   MSTexelCopy<ZARN_DIM_2DMSARRAY, ZARN_RETURN_UINT>,
   MSTexelCopy<ZARN_DIM_2DMSARRAY, ZARN_RETURN_FLOAT>,
   MSDepthCopy<ZARN_DIM_2DMS>,
   MSDepthCopy<ZARN_DIM_2DMSARRAY>,
   MSStencilCopy<ZARN_DIM_2DMS>,
   MSStencilCopy<ZARN_DIM_2DMSARRAY>,
   TexelCopy<ZARN_RETURN_SINT>,
   TexelCopy<ZARN_RETURN_UINT>,
   TexelCopy<ZARN_RETURN_FLOAT>,
   TexelCopy<ZARN_RETURN_SINT>,
   TexelCopy<ZARN_RETURN_UINT>,
   TexelCopy<ZARN_RETURN_FLOAT>,
   ZarnShaders_BuildDepthCopyPS,
   ZarnShaders_BuildDepthCopyPS,
   ZarnShaders_BuildStencilCopyPS,
   ZarnShaders_BuildStencilCopyPS,
};


/* Sampled blits and fills. */

uint32 *
ZarnShaders_BuildFillPS(uint32 targetCount)
{
   ZarnEmitter *b = Begin(ZARN_PROGRAM_PIXEL);
   /* Taking the operand declares CONST[0]: without targets the program is END alone. */
   ZarnOperand color = {};
   if (targetCount > 0) {
      color = ZarnEmit_ConstOperand(b, 0);
   }
   for (uint32 i = 0; i < targetCount; i++) {
      // Every target receives the same constant, and each output is declared just before its move.
      ZarnEmit_Mov(b, ZarnEmit_GetOutput(b, ZARN_SEMANTIC_COLOR, i, 15), color);
   }
   return End(b);
}


// Five variants of one sampled blit: 0 copies, 1 applies a scale and bias to the colour, 2
// exchanges x and z, and 3 and 4 drop texels equal to a key colour. The named wrappers below fix
// the dimension and mode.
uint32 *
ZarnShaders_BuildTexBlitPS(uint32 dimension, uint32 mode)
{
   ZarnEmitter *b = Begin(ZARN_PROGRAM_PIXEL);
   Blit d = BlitDeclarations(b);
   switch (mode) {
   case 0:
      ZarnEmit_Sample(b, dimension, d.out, d.in, d.samp);
      break;
   case 1: {
      ZarnOperand texel = ZarnEmit_NewTemp(b);
      ZarnEmit_Sample(b, dimension, texel, d.in, d.samp);
      // Computes texel * 511.5 / 255 - 192 / 255 for the colour and leaves alpha as sampled. A
      // byte of 160 becomes about 320.9 - 192 = 128.9, and bytes up to 95 come out negative. The
      // bias immediate is created before the scale, which fixes their numbers.
      ZarnOperand bias = Imm(b, { float(-192.0 / 255.0) });
      ZarnOperand scale = Imm(b, { float(511.5 / 255.0) });
      ZarnEmit_Mad(b, Wm(d.out, "xyz"), texel, scale, bias);
      ZarnEmit_Mov(b, Wm(d.out, "w"), texel);
      break;
   }
   case 2: {
      ZarnOperand texel = ZarnEmit_NewTemp(b);
      ZarnEmit_Sample(b, dimension, texel, d.in, d.samp);
      ZarnEmit_Mov(b, d.out, Swz(texel, "zyxw"));
      break;
   }
   case 3:
   case 4: {
      ZarnOperand texel = ZarnEmit_NewTemp(b);
      ZarnOperand flags = ZarnEmit_NewTemp(b);
      ZarnOperand diff = ZarnEmit_NewTemp(b);
      ZarnOperand key = ZarnEmit_ConstOperand(b, 0);
      ZarnEmit_Sample(b, dimension, texel, d.in, d.samp);
      ZarnEmit_Sub(b, diff, key, texel);
      // A component matches when it is less than half a byte step from the key. Key 100/255
      // against 101/255 differs by 1/255, above 0.5/255, so neighbouring byte values stay distinct
      // while rounding noise is absorbed.
      Op(b, ZARN_OP_LT, flags, { Abs(diff), Imm(b, { float(0.5 / 255.0) }) });
      if (mode == 3) {
         // Comparison results are bit masks, so AND joins them. Mode 3 joins x, y and z and
         // ignores alpha.
         ZarnEmit_And(b, Wm(flags, "x"), Swz(flags, "xxxx"), Swz(flags, "yyyy"));
         ZarnEmit_And(b, Wm(flags, "x"), Swz(flags, "xxxx"), Swz(flags, "zzzz"));
      } else {
         ZarnEmit_And(b, Wm(flags, "x"), Swz(flags, "xxxx"), Swz(flags, "yyyy"));
         // Mode 4 also joins w, so a texel with the key's colour but another alpha is kept.
         ZarnEmit_And(b, Wm(flags, "y"), Swz(flags, "zzzz"), Swz(flags, "wwww"));
         ZarnEmit_And(b, Wm(flags, "x"), Swz(flags, "xxxx"), Swz(flags, "yyyy"));
      }
      // Runs before the output is written; the pixel is dropped when every joined component
      // matched.
      Op0(b, ZARN_OP_DISCARDC, TestNonZero(Swz(flags, "xxxx")));
      ZarnEmit_Mov(b, d.out, texel);
      ZarnEmit_FreeTemp(b, texel);
      ZarnEmit_FreeTemp(b, flags);
      ZarnEmit_FreeTemp(b, diff);
      break;
   }
   default:
      NOT_IMPLEMENTED();
   }
   return End(b);
}


uint32 *
ZarnShaders_BuildPaletteBlitPS(void)
{
   ZarnEmitter *b = Begin(ZARN_PROGRAM_PIXEL);
   Blit d = BlitDeclarations(b);
   // Sampler 0 supplies the index image and sampler 1 the palette.
   ZarnOperand palette = ZarnEmit_GetSampler(b, 1);
   ZarnOperand coord = ZarnEmit_NewTemp(b);
   ZarnEmit_Sample(b, ZARN_DIM_2D, coord, d.in, d.samp);
   // The index stays in x and becomes the palette's horizontal coordinate. y is set to 0.5, the
   // middle of the palette's height. The mask skips the immediate's first 0.5, so z and w get 0.
   ZarnEmit_Mov(b, Wm(coord, "yzw"), Imm(b, { 0.5f, 0.5f, 0.0f, 0.0f }));
   ZarnEmit_Sample(b, ZARN_DIM_2D, d.out, coord, palette);
   return End(b);
}


uint32 *
ZarnShaders_BuildEightTapBlitPS(void)
{
   // Each of the eight steps from -0.5 to 0.375, an eighth apart, occurs once as an x and once as
   // a y. The taps thus cover every row and column of an 8 x 8 grid, and no two share one.
   static const float kTaps[8][2] = {
      { 0.25f, -0.5f }, { -0.375f, -0.375f }, { 0.0f, -0.25f }, { 0.375f, -0.125f },
      { -0.25f, 0.0f }, { 0.125f, 0.125f }, { -0.5f, 0.25f }, { -0.125f, 0.375f },
   };
   ZarnEmitter *b = Begin(ZARN_PROGRAM_PIXEL);
   ZarnOperand step = ZarnEmit_ConstOperand(b, 0);
   Blit d = BlitDeclarations(b);
   ZarnOperand coord = ZarnEmit_NewTemp(b);
   ZarnOperand tap = ZarnEmit_NewTemp(b);
   ZarnOperand sum = ZarnEmit_NewTemp(b);
   ZarnEmit_Mov(b, sum, Imm(b, { 0.0f, 0.0f, 0.0f, 0.0f }));
   for (const float *o : kTaps) {
      // The offset is scaled by constant 0 before it is added to the coordinate. With a step of
      // 1/256 the first tap moves x by 0.25/256 and y by -0.5/256. The zeros leave z and w as
      // interpolated.
      ZarnEmit_Mad(b, coord, step, Imm(b, { o[0], o[1], 0.0f, 0.0f }), d.in);
      ZarnEmit_Sample(b, ZARN_DIM_2D, tap, coord, d.samp);
      Op(b, ZARN_OP_ADD, sum, { sum, tap });
   }
   // 0.125 is one over the number of taps, so changing the tap table means changing this weight as
   // well.
   Op(b, ZARN_OP_MUL, sum, { sum, Imm(b, { 0.125f, 0.125f, 0.125f, 0.125f }) });
   ZarnEmit_Mov(b, d.out, sum);
   return End(b);
}


uint32 *
ZarnShaders_BuildKeyMatchBlitPS(void)
{
   ZarnEmitter *b = Begin(ZARN_PROGRAM_PIXEL);
   ZarnOperand key = ZarnEmit_ConstOperand(b, 0);
   ZarnOperand tolerance = ZarnEmit_ConstOperand(b, 1);
   ZarnOperand colorCoord = ZarnEmit_GetInput(b, ZARN_SEMANTIC_GENERIC, 0,
                                              ZARN_INTERP_PERSPECTIVE, 15);
   ZarnOperand keyCoord = ZarnEmit_GetInput(b, ZARN_SEMANTIC_GENERIC, 1,
                                            ZARN_INTERP_PERSPECTIVE, 15);
   ZarnOperand out = ZarnEmit_GetOutput(b, ZARN_SEMANTIC_COLOR, 0, 15);
   ZarnOperand s0 = ZarnEmit_GetSampler(b, 0);
   ZarnOperand s1 = ZarnEmit_GetSampler(b, 1);
   ZarnOperand texel = ZarnEmit_NewTemp(b);
   // The key test reads the second image at its own coordinate, so the colour image decides only
   // what is drawn and not whether it is drawn.
   ZarnEmit_Sample(b, ZARN_DIM_2D, texel, keyCoord, s1);
   // Constants 0 and 1 give the key and the tolerance. The discard is emitted before the colour
   // sample that writes the output.
   StateFFP_EmitColorKeyDiscard(b, 0, texel, key, tolerance);
   ZarnEmit_Sample(b, ZARN_DIM_2D, out, colorCoord, s0);
   return End(b);
}


uint32 *
ZarnShaders_BuildBlockDiffPS(void)
{
   // The corners of a 2 x 2 block, in units of the step held in z and w of constant 0.
   static const float kBlock[4][2] = { { 0, 0 }, { 0, 1 }, { 1, 0 }, { 1, 1 } };
   ZarnEmitter *b = Begin(ZARN_PROGRAM_PIXEL);
   Blit d = BlitDeclarations(b);
   ZarnOperand s1 = ZarnEmit_GetSampler(b, 1);
   ZarnOperand step = ZarnEmit_ConstOperand(b, 0);
   ZarnOperand t[6];
   for (ZarnOperand &temp : t) {
      temp = ZarnEmit_NewTemp(b);
   }
   ZarnEmit_Mov(b, t[5], Imm(b, { 0.0f }));
   for (const float *o : kBlock) {
      ZarnEmit_Mad(b, Wm(t[0], "xy"), Swz(step, "zwxx"), Imm(b, { o[0], o[1], 0.0f, 0.0f }),
                   d.in);
      ZarnEmit_Sample(b, ZARN_DIM_2D, Wm(t[1], "xyz"), t[0], d.samp);
      ZarnEmit_Sample(b, ZARN_DIM_2D, Wm(t[2], "xyz"), t[0], s1);
      // Exact comparison of the colour only: each component becomes a mask that is set where the
      // two images differ, and alpha plays no part.
      Op(b, ZARN_OP_NE, Wm(t[3], "xyz"), { t[1], t[2] });
      // On the first round the accumulator holds nothing yet, so the mask is moved into it; later
      // rounds add theirs with OR. Comparing pointers identifies the first row of the table.
      if (o == kBlock[0]) {
         ZarnEmit_Mov(b, t[4], t[3]);
      } else {
         Op(b, ZARN_OP_OR, t[4], { t[4], t[3] });
      }
   }
   Op(b, ZARN_OP_OR, t[5], { Swz(t[4], "xxxx"), Swz(t[4], "yyyy") });
   Op(b, ZARN_OP_OR, Wm(t[5], "x"), { Swz(t[5], "xxxx"), Swz(t[4], "zzzz") });
   // ANDing a full mask with the bits of 1.0 yields 1.0, and an empty mask yields 0.0, so no
   // conversion is needed. x is the component into which all three colour masks were joined.
   ZarnEmit_And(b, d.out, t[5], Imm(b, { 1.0f }));
   return End(b);
}


// Packs eight yes-or-no answers into the x output. Each group takes four taps, two steps apart,
// and groups start four steps apart, so one pixel summarises a strip of 32 by 4 steps.
uint32 *
ZarnShaders_BuildChangeBitsPS(void)
{
   ZarnEmitter *b = Begin(ZARN_PROGRAM_PIXEL);
   Blit d = BlitDeclarations(b);
   ZarnOperand step = ZarnEmit_ConstOperand(b, 0);
   ZarnOperand tap = ZarnEmit_NewTemp(b);
   ZarnOperand coord = ZarnEmit_NewTemp(b);
   ZarnOperand sum = ZarnEmit_NewTemp(b);
   ZarnOperand result = ZarnEmit_NewTemp(b);
   ZarnEmit_Mov(b, coord, Imm(b, { 0.0f }));
   ZarnEmit_Mov(b, result, Imm(b, { 0.0f }));
   ZarnEmit_Mov(b, sum, Imm(b, { 0.0f }));
   for (uint32 group = 0; group < 8; group++) {
      const float x = float(4 * group);
      const float taps[4][2] = { { x, 0 }, { x, 2 }, { x + 2, 0 }, { x + 2, 2 } };
      for (const float *o : taps) {
         ZarnEmit_Mad(b, Wm(coord, "xy"), Imm(b, { o[0], o[1] }), Swz(step, "zwxx"), d.in);
         ZarnEmit_Sample(b, ZARN_DIM_2D, Wm(tap, "x"), coord, d.samp);
         // The factor 256 lifts even the smallest non-zero byte above 1: 1/255 * 256 is about
         // 1.004. After the MIN below, sum is 1 if any of the four taps was set and 0 if none was.
         ZarnEmit_Mad(b, Wm(sum, "x"), Swz(tap, "xxxx"), Imm(b, { 256.0f }), sum);
      }
      Op(b, ZARN_OP_MIN, Wm(sum, "x"), { Swz(sum, "xxxx"), Imm(b, { 1.0f }) });
      // Each group contributes its bit as a byte value: groups 0 and 3 set give (1 + 8) / 255,
      // stored as 9 in an 8-bit target. All eight give 255/255, so the result stays within range.
      ZarnEmit_Mad(b, Wm(result, "x"), Swz(sum, "xxxx"),
                   Imm(b, { float(1u << group) / 255.0f }), result);
      // sum must start from 0 for the next group; after the last one it is not read again.
      if (group < 7) {
         ZarnEmit_Mov(b, sum, Imm(b, { 0.0f }));
      }
   }
   // The whole output is zeroed first, so the components other than x have a defined value.
   ZarnEmit_Mov(b, d.out, Imm(b, { 0.0f }));
   ZarnEmit_Mov(b, Wm(d.out, "x"), result);
   return End(b);
}


uint32 *
ZarnShaders_BuildSingleFillPS(void)
{
   return ZarnShaders_BuildFillPS(1);
}


uint32 *
ZarnShaders_Build3DBlitPS(void)
{
   return ZarnShaders_BuildTexBlitPS(ZARN_DIM_3D, 0);
}


uint32 *
ZarnShaders_Build2DArrayBlitPS(void)
{
   return ZarnShaders_BuildTexBlitPS(ZARN_DIM_2DARRAY, 0);
}


uint32 *
ZarnShaders_BuildSwapBlitPS(void)
{
   return ZarnShaders_BuildTexBlitPS(ZARN_DIM_2D, 2);
}


uint32 *
ZarnShaders_BuildColorKeyBlitPS(void)
{
   return ZarnShaders_BuildTexBlitPS(ZARN_DIM_2D, 3);
}


uint32 *
ZarnShaders_BuildColorKeyAlphaBlitPS(void)
{
   return ZarnShaders_BuildTexBlitPS(ZARN_DIM_2D, 4);
}


/* Texel copies. */

uint32 *
ZarnShaders_BuildTexelCopyPS(uint32 returnType)
{
   return ColorCopy(ZARN_DIM_2D, returnType, false);
}


uint32 *
ZarnShaders_BuildMSTexelCopyPS(uint32 dimension, uint32 returnType)
{
   return ColorCopy(dimension, returnType, true);
}


uint32 *
ZarnShaders_BuildDepthCopyPS(void)
{
   return DepthCopy(ZARN_DIM_2D, false);
}


uint32 *
ZarnShaders_BuildMSDepthCopyPS(uint32 dimension)
{
   return DepthCopy(dimension, true);
}


uint32 *
ZarnShaders_BuildStencilCopyPS(void)
{
   return StencilCopy(ZARN_DIM_2D, false);
}


uint32 *
ZarnShaders_BuildMSStencilCopyPS(uint32 dimension)
{
   return StencilCopy(dimension, true);
}


/* The blit vertex program and its layouts. */

namespace {

constexpr uint32 kFormatR32G32B32A32Float = 122;

// Builds count attributes of four floats, packed 16 bytes apart: three of them lie at offsets 0,
// 16 and 32. The last field numbers them 0, 1, 2, as the vertex programs below number their input
// registers. The remaining elements stay zero from the calloc, and the caller owns the layout.
ShimElementLayout *
BlitLayout(uint32 count)
{
   ShimElementLayout *layout = static_cast<ShimElementLayout *>(
      KVRMemMgr_SafeCalloc(KVRMEMPOOL_SHIM3DCONTEXT, 1, sizeof *layout));
   for (uint32 i = 0; i < count; i++) {
      layout->elements[i] = { 0, 16 * i, kFormatR32G32B32A32Float, 0, 0, int32(i) };
   }
   layout->count = uint8(count);
   layout->valid = 0;
   return layout;
}

} // namespace


// Passes a position and two generic attributes through unchanged. The inputs have explicit
// registers 0 to 2, which must stay in step with the three-element layout. Pixel programs that
// read only GENERIC 0 can use it as well.
uint32 *
ZarnShaders_BuildBlitVS(void)
{
   ZarnEmitter *b = Begin(ZARN_PROGRAM_VERTEX);
   ZarnOperand in[3] = {
      ZarnEmit_DeclareInputRegister(b, 0, ZARN_SEMANTIC_POSITION, 0, 15),
      ZarnEmit_DeclareInputRegister(b, 1, ZARN_SEMANTIC_GENERIC, 0, 15),
      ZarnEmit_DeclareInputRegister(b, 2, ZARN_SEMANTIC_GENERIC, 1, 15),
   };
   ZarnOperand out[3] = {
      ZarnEmit_GetOutput(b, ZARN_SEMANTIC_POSITION, 0, 15),
      ZarnEmit_GetOutput(b, ZARN_SEMANTIC_GENERIC, 0, 15),
      ZarnEmit_GetOutput(b, ZARN_SEMANTIC_GENERIC, 1, 15),
   };
   for (uint32 i = 0; i < 3; i++) {
      ZarnEmit_Mov(b, out[i], in[i]);
   }
   return End(b);
}


ShimElementLayout *
ZarnShaders_CreateBlitInputLayout(void)
{
   return BlitLayout(3);
}


uint32 *
ZarnShaders_BuildTexTransformBlitVS(void)
{
   ZarnEmitter *b = Begin(ZARN_PROGRAM_VERTEX);
   ZarnOperand pos = ZarnEmit_DeclareInputRegister(b, 0, ZARN_SEMANTIC_POSITION, 0, 0x3);
   ZarnOperand coord = ZarnEmit_DeclareInputRegister(b, 1, ZARN_SEMANTIC_GENERIC, 0, 0x3);
   ZarnOperand outPos = ZarnEmit_GetOutput(b, ZARN_SEMANTIC_POSITION, 0, 15);
   ZarnOperand outCoord = ZarnEmit_GetOutput(b, ZARN_SEMANTIC_GENERIC, 0, 0x3);
   ZarnOperand c0 = ZarnEmit_ConstOperand(b, 0);
   ZarnOperand c1 = ZarnEmit_ConstOperand(b, 1);
   ZarnOperand t = ZarnEmit_NewTemp(b);
   ZarnEmit_Mov(b, outPos, pos);
   // Computes (coord * c0.xy + c1.xy) * c0.zw. With coord 0.5, scale 256, offset 10 and a final
   // factor of 1/512 the result is (128 + 10) / 512, about 0.27. The first step can therefore work
   // in texels and the last return to normalised units.
   ZarnEmit_Mad(b, Wm(t, "xy"), coord, c0, c1);
   Op(b, ZARN_OP_MUL, Wm(outCoord, "xy"), { t, Swz(c0, "zwxx") });
   return End(b);
}


ShimElementLayout *
ZarnShaders_CreateTwoElementInputLayout(void)
{
   // Both elements are four floats wide although the transform program reads only x and y, so a
   // vertex takes 32 bytes.
   return BlitLayout(2);
}


/* Wide lines and edges. */

namespace {

// Shared by the emit helpers below. in and out are parallel to the caller's records, and the
// position has to be the last record, since everything before it is copied unchanged. BeginWideGS
// fills it before any helper may use it.
struct WideState {
   ZarnOperand in[ZARN_SHADERS_WIDE_MAX_RECORDS];   /* one index: the register */
   ZarnOperand out[ZARN_SHADERS_WIDE_MAX_RECORDS];
   ZarnOperand cb;
   uint32 position;                                 /* the last record */
};


/* Register k of input vertex v. */
ZarnOperand
Vertex(const WideState &st, uint32 v, uint32 k)
{
   return TwoIndex(ZARN_FILE_IN, v, st.in[k].index0);
}


// Record k becomes register k on both the input and the output side. n must be at least 1, or the
// position index would wrap; the public builders check this first. Only the first n entries of st
// are set.
ZarnEmitter *
BeginWideGS(uint32 inputPrimitive, uint32 maxVertices, const ZarnSemanticRecord *records,
            uint32 n, WideState &st)
{
   ZarnEmitter *b = Begin(ZARN_PROGRAM_GEOMETRY);
   uint32 vertices = inputPrimitive == ZARN_GS_INPUT_LINE ? 2 : 3;
   ZarnEmit_SetGSInputPrimitive(b, inputPrimitive);
   ZarnEmit_SetGSOutputPrimitive(b, ZARN_GS_OUTPUT_TRIANGLE_STRIP, 0);
   ZarnEmit_SetGSMaxOutputVertices(b, maxVertices);
   for (uint32 k = 0; k < n; k++) {
      const ZarnSemanticRecord &r = records[k];
      st.in[k] = ZarnEmit_DeclareInputRegisterEx(b, k, r.semantic, r.semanticIndex, r.mask,
                                                 vertices);
      st.out[k] = ZarnEmit_DeclareOutputRegister(b, r.semantic, r.semanticIndex, k, r.mask);
   }
   ZarnEmit_DeclareConstantBuffer(b, 0, 1);
   st.cb = Buffer0();
   st.position = n - 1;
   return b;
}


void
AllocTempPair(ZarnEmitter *b, ZarnOperand pair[2])
{
   // Two registers from one allocation are consecutive, so the second operand can be formed from
   // the first number.
   uint32 first = ZarnEmit_AllocTemps(b, 2);
   pair[0] = Register(ZARN_FILE_TEMP, 1, first);
   pair[1] = Register(ZARN_FILE_TEMP, 1, first + 1);
}


void
EmitDivideByW(ZarnEmitter *b, ZarnOperand dst, ZarnOperand pos)
{
   // Takes a clip-space position to normalised coordinates, so that directions between vertices
   // can be measured as they appear on screen.
   Op(b, ZARN_OP_DIV, Wm(dst, "xy"), { Swz(pos, "xyxy"), Swz(pos, "wwww") });
}


/* Every output but the position, all four components. */
void
EmitPassThrough(ZarnEmitter *b, uint32 v, const WideState &st)
{
   // Stops before the position, which EmitEndpoint writes itself.
   for (uint32 k = 0; k < st.position; k++) {
      ZarnEmit_Mov(b, Wm(st.out[k], "xyzw"), Vertex(st, v, k));
   }
}


/* The vertices base - offset and base + offset of one segment end. */
void
EmitEndpoint(ZarnEmitter *b, const WideState &st, uint32 v, ZarnOperand base,
             ZarnOperand offset)
{
   ZarnOperand pos = st.out[st.position];
   ZarnOperand in = Vertex(st, v, st.position);
   // The minus side is emitted before the plus side at both ends, so the four vertices of a
   // segment form one strip of two triangles. All outputs are written again for the second vertex,
   // because their values are undefined after an emit.
   for (ZarnOperand o : { Neg(offset), offset }) {
      EmitPassThrough(b, v, st);
      Op(b, ZARN_OP_ADD, Wm(pos, "xy"), { base, o });
      // Depth and w come from the original vertex, so widening does not alter depth or
      // perspective.
      ZarnEmit_Mov(b, Wm(pos, "zw"), in);
      Op0(b, ZARN_OP_EMIT_STREAM, Stream0());
   }
}


/* Offset along x or y, whichever the segment from a to b is nearer perpendicular to. */
void
EmitMinorAxisSegment(ZarnEmitter *b, const WideState &st, uint32 va, uint32 vb,
                     ZarnOperand dir, ZarnOperand scratch, const ZarnOperand *sign)
{
   // Expects dir as end a minus end b in normalised coordinates and overwrites both dir and
   // scratch. The result is an offset along a single axis, chosen by comparing the two scaled
   // lengths.
   ZarnOperand minusPlus = Imm(b, { -1.0f, 1.0f });
   ZarnOperand plusMinus = Imm(b, { 1.0f, -1.0f });
   ZarnOperand pa = Vertex(st, va, st.position);
   ZarnOperand pb = Vertex(st, vb, st.position);

   // The scaled lengths are needed for the axis choice and must be taken now, as the next
   // instruction replaces dir with signs.
   Op(b, ZARN_OP_MUL, Wm(scratch, "xy"), { dir, Swz(st.cb, "zwzw") });
   // Each offset component takes its sign from the other component of the direction: x gets +1 if
   // the direction's y is negative and -1 otherwise, y gets -1 if its x is negative and +1
   // otherwise.
   Op(b, ZARN_OP_CMP, Wm(dir, "xy"), { Swz(dir, "yxzw"), plusMinus, minusPlus });
   if (sign != nullptr) {
      Op(b, ZARN_OP_MUL, Wm(dir, "xy"), { dir, *sign });
   }
   // Sets x to 1 for a mostly vertical segment and y to its complement, so exactly one axis
   // survives. Scaled lengths (3, -4) give (1, 0), an offset along x; (4, 3) gives (0, 1). Equal
   // lengths choose y.
   Op(b, ZARN_OP_SLT, Wm(scratch, "x"), { Abs(scratch), Abs(Swz(scratch, "yyyy")) });
   ZarnEmit_Sub(b, Wm(scratch, "y"), ZarnOperand_Replicate(minusPlus, 1),
                Swz(scratch, "xxxx"));
   Op(b, ZARN_OP_MUL, Wm(scratch, "xy"), { scratch, st.cb });
   Op(b, ZARN_OP_MUL, Wm(scratch, "xy"), { scratch, dir });
   // The rasteriser divides by w later, so the offset is multiplied by each end's own w first.
   // This keeps the width equal at both ends of a segment seen in perspective.
   Op(b, ZARN_OP_MUL, Wm(dir, "xy"), { scratch, Swz(pa, "wwww") });
   EmitEndpoint(b, st, va, pa, dir);
   Op(b, ZARN_OP_MUL, Wm(dir, "xy"), { scratch, Swz(pb, "wwww") });
   EmitEndpoint(b, st, vb, pb, dir);
}


/* Offset perpendicular to the segment, half a pixel beyond each end. */
void
EmitRectSegment(ZarnEmitter *b, const WideState &st, uint32 va, uint32 vb,
                ZarnOperand dir, ZarnOperand scratch, const ZarnOperand *sign)
{
   ZarnOperand pa = Vertex(st, va, st.position);
   ZarnOperand pb = Vertex(st, vb, st.position);

   // Multiplying x by w and y by z restores the true proportions. If z and w are 1/W and 1/H, then
   // dx / H and dy / W are dx * W and dy * H over a common W * H, which the normalisation below
   // removes. For a 200 x 100 target, (0.02, 0.04) becomes (0.0002, 0.0002), a diagonal.
   Op(b, ZARN_OP_MUL, Wm(dir, "xy"), { dir, Swz(st.cb, "wzwz") });
   Op(b, ZARN_OP_DP2, Wm(scratch, "x"), { dir, dir });
   Op(b, ZARN_OP_RSQ, Wm(scratch, "x"), { scratch });
   Op(b, ZARN_OP_MUL, Wm(dir, "xy"), { dir, Swz(scratch, "xxxx") });
   // Stores two vectors in one register: xy is the unit direction times z and w of the buffer,
   // used to lengthen the segment, and zw is the direction with its components exchanged times x
   // and y, used for the width.
   Op(b, ZARN_OP_MUL, dir, { Swz(dir, "xyyx"), Swz(st.cb, "zwxy") });
   if (sign != nullptr) {
      Op(b, ZARN_OP_MUL, Wm(dir, "zw"), { Swz(dir, "zwzw"), *sign });
   }
   Op(b, ZARN_OP_MUL, scratch, { dir, Swz(pa, "wwww") });
   // dir points from end b to end a, so adding it moves a outward; for b it is subtracted below.
   // The mask keeps the width offset in zw, which EmitEndpoint receives as its offset.
   Op(b, ZARN_OP_ADD, Wm(scratch, "xy"), { pa, scratch });
   EmitEndpoint(b, st, va, scratch, Swz(scratch, "zwzw"));
   Op(b, ZARN_OP_MUL, scratch, { dir, Swz(pb, "wwww") });
   Op(b, ZARN_OP_ADD, Wm(scratch, "xy"), { pb, Neg(scratch) });
   EmitEndpoint(b, st, vb, scratch, Swz(scratch, "zwzw"));
}


using SegmentFn = void (*)(ZarnEmitter *, const WideState &, uint32, uint32, ZarnOperand,
                           ZarnOperand, const ZarnOperand *);

// Mode 0 selects the axis-aligned widening and any other value the rectangle. Both functions take
// the same arguments, so the builders need not know which one they call.
SegmentFn
Segment(uint32 mode)
{
   return mode != 0 ? EmitRectSegment : EmitMinorAxisSegment;
}


bool
WideRecordsFit(uint32 n)
{
   return n >= 1 && n <= ZARN_SHADERS_WIDE_MAX_RECORDS;
}

} // namespace


uint32 *
ZarnShaders_BuildWideLineGS(const ZarnSemanticRecord *records, uint32 n, uint32 mode)
{
   // Checked before an emitter exists, so the early return has nothing to release.
   if (!WideRecordsFit(n)) {
      return nullptr;
   }
   WideState st;
   // One segment yields two vertices at each end, hence the maximum of 4.
   ZarnEmitter *b = BeginWideGS(ZARN_GS_INPUT_LINE, 4, records, n, st);
   ZarnOperand t[2];
   AllocTempPair(b, t);
   ZarnOperand dir = t[0];
   ZarnOperand scratch = t[1];
   Op(b, ZARN_OP_DIV, Wm(dir, "xy"), { Vertex(st, 0, st.position),
                                       Swz(Vertex(st, 0, st.position), "wwww") });
   Op(b, ZARN_OP_DIV, Wm(scratch, "xy"), { Vertex(st, 1, st.position),
                                           Swz(Vertex(st, 1, st.position), "wwww") });
   // First end minus second: both segment functions depend on this direction.
   ZarnEmit_Sub(b, Wm(dir, "xy"), dir, scratch);
   Segment(mode)(b, st, 0, 1, dir, scratch, nullptr);
   return End(b);
}


uint32 *
ZarnShaders_BuildWideEdgeGS(const ZarnSemanticRecord *records, uint32 n, uint32 mode)
{
   if (!WideRecordsFit(n)) {
      return nullptr;
   }
   WideState st;
   // Three edges of four vertices each make 12.
   ZarnEmitter *b = BeginWideGS(ZARN_GS_INPUT_TRIANGLE, 12, records, n, st);
   ZarnOperand t[4];
   AllocTempPair(b, t);
   AllocTempPair(b, t + 2);
   EmitDivideByW(b, t[3], Vertex(st, 0, st.position));
   EmitDivideByW(b, t[0], Vertex(st, 1, st.position));
   EmitDivideByW(b, t[1], Vertex(st, 2, st.position));
   // The order matters, as registers are reused: t[0] is read for edge 0-1 before it becomes edge
   // 1-2, and t[3] keeps vertex 0 until edge 2-0 has been formed. Only then is t[3] free as
   // scratch.
   ZarnEmit_Sub(b, Wm(t[2], "xy"), t[3], t[0]);
   ZarnEmit_Sub(b, Wm(t[0], "xy"), t[0], t[1]);
   ZarnEmit_Sub(b, Wm(t[1], "xy"), t[1], t[3]);

   /* The winding sign: +1 where the cross product of e20 and e01 is >= 0. */
   ZarnOperand plus = Imm(b, { 0.0f, 0.0f, 1.0f, 0.0f });
   ZarnOperand minus = Imm(b, { 0.0f, 0.0f, -1.0f, 0.0f });
   Op(b, ZARN_OP_MUL, Wm(t[3], "xy"), { t[1], Swz(t[2], "yxyx") });
   // The sign is kept in z of t[0], because the segment functions overwrite t[2] and t[3] while
   // the first register keeps edge 1-2 in xy. It gives the edges a consistent offset direction for
   // either winding.
   ZarnEmit_Sub(b, Wm(t[0], "z"), Swz(t[3], "xxxx"), Swz(t[3], "yyyy"));
   Op(b, ZARN_OP_CMP, Wm(t[0], "z"), { Swz(t[0], "zzzz"), minus, plus });
   ZarnOperand sign = Swz(t[0], "zzzz");

   SegmentFn segment = Segment(mode);
   segment(b, st, 0, 1, t[2], t[3], &sign);
   // Ends the strip, or the next edge would be joined to this one by extra triangles. The last
   // edge needs none, as the strip ends with the program.
   Op0(b, ZARN_OP_CUT_STREAM, Stream0());
   // A segment function destroys its direction register, so each further edge is copied into t[2]
   // just before use.
   ZarnEmit_Mov(b, Wm(t[2], "xy"), t[0]);
   segment(b, st, 1, 2, t[2], t[3], &sign);
   Op0(b, ZARN_OP_CUT_STREAM, Stream0());
   ZarnEmit_Mov(b, Wm(t[2], "xy"), t[1]);
   segment(b, st, 2, 0, t[2], t[3], &sign);
   return End(b);
}


/* The keyed video conversion. */

namespace {

constexpr uint8 kFormatRGBA8 = 68;
constexpr uint8 kFormatBGRA8 = 141;
constexpr uint8 kFormatR8 = 93;
constexpr uint8 kFormatR8G8 = 84;
constexpr uint8 kFormatG8R8G8B8 = 100;

/* Rows R, G, B; columns Y, Cb, Cr. By matrix family, then luma gain 1. */
constexpr float kYUVMatrices[2][2][3][3] = {
   { { { 1.16436303f, 0.0f, 1.59602702f },
       { 1.16436303f, -0.391761988f, -0.812968016f },
       { 1.16436303f, 2.01723194f, 0.0f } },
     { { 1.0f, 0.0f, 1.402f }, { 1.0f, -0.344f, -0.714f }, { 1.0f, 1.772f, 0.0f } } },
   { { { 1.164f, 0.0f, 1.596f }, { 1.164f, -0.204f, -0.161f }, { 1.164f, 2.017f, 0.0f } },
     { { 1.0f, 0.0f, 1.57f }, { 1.0f, -0.187f, -0.467f }, { 1.0f, 1.856f, 0.0f } } },
};

// Shared by all threads. The atomic exchange lets one caller log, so a conversion requested for
// every frame does not flood the log; later unknown pairs are silent too.
std::atomic<bool> unknownKeyLogged{ false };

// Only the formats are checked here. The matrix and field members need no check, as the builder
// tests single bits or compares them and has a branch for every value.
bool
KeyKnown(const ZarnVideoBlitKey &key)
{
   bool src = key.srcFormat == kFormatRGBA8 || key.srcFormat == kFormatG8R8G8B8 ||
              key.srcFormat == kFormatR8;
   bool dst = key.dstFormat == kFormatRGBA8 || key.dstFormat == kFormatBGRA8 ||
              key.dstFormat == kFormatR8 || key.dstFormat == kFormatR8G8;
   return src && dst;
}

} // namespace


uint32 *
ZarnShaders_BuildKeyedBlitPS(ZarnVideoBlitKey key)
{
   if (!KeyKnown(key)) {
      if (!unknownKeyLogged.exchange(true)) {
         Log_Warning("ZarnShaders: no video conversion from format %u to format %u\n",
                     key.srcFormat, key.dstFormat);
      }
      return nullptr;
   }
   ZarnEmitter *b = Begin(ZARN_PROGRAM_PIXEL);
   ZarnOperand coord = ZarnEmit_GetInput(b, ZARN_SEMANTIC_GENERIC, 0,
                                         ZARN_INTERP_PERSPECTIVE, 15);
   // Only this source format needs the pixel's position, so programs for the others declare one
   // input fewer.
   ZarnOperand pixel = {};
   if (key.srcFormat == kFormatRGBA8) {
      pixel = ZarnEmit_GetInput(b, ZARN_SEMANTIC_POSITION, 1, ZARN_INTERP_PERSPECTIVE, 15);
   }
   ZarnOperand out = ZarnEmit_GetOutput(b, ZARN_SEMANTIC_COLOR, 0, 15);
   ZarnOperand s0 = ZarnEmit_GetSampler(b, 0);
   ZarnOperand texel = ZarnEmit_NewTemp(b);
   ZarnOperand yuv = ZarnEmit_NewTemp(b);

   if (key.fieldFetch == 0) {
      ZarnEmit_Sample(b, ZARN_DIM_2D, texel, coord, s0);
   } else {
      ZarnOperand addr = ZarnEmit_NewTemp(b);
      ZarnOperand res = DeclareResource(b, 0, ZARN_DIM_2D, ZARN_RETURN_FLOAT);
      // A load takes integer texel addresses, so in this mode the coordinate must arrive in texels
      // and not in the range 0 to 1.
      Op(b, ZARN_OP_F2I, addr, { coord });
      if (key.fieldParity == 1) {
         // Clearing the lowest bit of y moves every row to the even one of its pair, so row 5
         // reads row 4. The other branch sets the bit and reads the odd rows, so row 4 reads row
         // 5.
         ZarnEmit_And(b, addr, addr, ImmI(b, { ~0u, ~1u, ~0u, ~0u }));
      } else {
         Op(b, ZARN_OP_OR, addr, { addr, ImmI(b, { 0, 1, 0, 0 }) });
      }
      Op(b, ZARN_OP_LOAD, texel, { addr, res });
   }

   // Every case leaves luma in x, Cb in y and Cr in z of yuv, the order on which all the output
   // branches rely.
   switch (key.srcFormat) {
   case kFormatRGBA8: {
      // A texel carries two lumas, in x and z, which share the chroma in y and w. The swizzle
      // brings y to y and w to z.
      ZarnEmit_Mov(b, Wm(yuv, "yz"), Swz(texel, "xywz"));
      ZarnOperand odd = ZarnEmit_NewTemp(b);
      ZarnEmit_And(b, odd, pixel, ImmI(b, { 1 }));
      Op(b, ZARN_OP_USEQ, odd, { odd, ImmI(b, { 0 }) });
      Op(b, ZARN_OP_MOVC, Wm(yuv, "x"), { odd, texel, Swz(texel, "zxyw") });
      break;
   }
   case kFormatG8R8G8B8:
      // Here the luma is in y and the chroma in x and z, so only the first two components change
      // places.
      ZarnEmit_Mov(b, yuv, Swz(texel, "yxzw"));
      break;
   default: {
      // Luma must be saved before texel is reused for the second plane. That plane holds Cb and Cr
      // in x and y, which the swizzle shifts to y and z without touching the luma.
      ZarnEmit_Mov(b, yuv, texel);
      ZarnOperand s1 = ZarnEmit_GetSampler(b, 1);
      ZarnEmit_Sample(b, ZARN_DIM_2D, texel, coord, s1);
      ZarnEmit_Mov(b, Wm(yuv, "yz"), Swz(texel, "zxyw"));
      break;
   }
   }

   if (key.dstFormat == kFormatR8) {
      // A single-channel target keeps only x, the luma.
      ZarnEmit_Mov(b, out, yuv);
   } else if (key.dstFormat == kFormatR8G8) {
      // A two-channel target receives Cb and Cr, the chroma plane that belongs to the luma plane
      // above.
      ZarnEmit_Mov(b, out, Swz(yuv, "yzxw"));
   } else {
      // Bit 2 of matrixFamily and bit 1 of lumaScale choose the matrix; other bits are ignored.
      // Both four-channel targets share this code, so their programs do not differ in channel
      // order.
      const float (*m)[3] = kYUVMatrices[(key.matrixFamily & 4) != 0][(key.lumaScale & 2) != 0];
      // The matrix is stored by rows but applied by columns: each column is multiplied by one
      // component of yuv and added up, giving all three colours in three instructions.
      ZarnOperand columnY = Imm(b, { m[0][0], m[1][0], m[2][0], 0.0f });
      ZarnOperand columnCb = Imm(b, { m[0][1], m[1][1], m[2][1], 0.0f });
      ZarnOperand columnCr = Imm(b, { m[0][2], m[1][2], m[2][2], 0.0f });
      ZarnOperand rgb = ZarnEmit_NewTemp(b);
      ZarnOperand offset = Imm(b, { 16.0f / 255.0f, 128.0f / 255.0f, 128.0f / 255.0f, 0.0f });
      // Removes the luma foot of 16 and centres the chroma on 128. With the first matrix, Y 235
      // and chroma 128 give 219/255 * 1.164, about 1.0 in every channel, and Y 16 gives 0.
      ZarnEmit_Sub(b, yuv, yuv, offset);
      Op(b, ZARN_OP_MUL, rgb, { columnY, Swz(yuv, "xxxx") });
      ZarnEmit_Mad(b, rgb, columnCb, Swz(yuv, "yyyy"), rgb);
      ZarnEmit_Mad(b, rgb, columnCr, Swz(yuv, "zzzz"), rgb);
      // The columns have 0 in w, so adding 1 there makes the pixel opaque without a further move.
      Op(b, ZARN_OP_ADD, out, { rgb, Imm(b, { 0.0f, 0.0f, 0.0f, 1.0f }) });
   }
   return End(b);
}


/* Coverage blend and pass-through geometry. */

ZarnOperand
ZarnShaders_EmitRowLookup(ZarnEmitter *builder, Bool secondHalf, uint32 channel,
                          ZarnOperand colour, ZarnOperand row)
{
   static const char *const kLanes[4] = { "xxxx", "yyyy", "zzzz", "wwww" };
   static const char *const kMasks[3] = { "x", "y", "z" };
   // In units of 1/512 these are 255, 0.5 and 256.5. A byte value v therefore lands on the centre
   // of texel v, or of texel v + 256 for the second half, of a row 512 wide: 255 maps to 255.5/512
   // and, in the second half, 0 maps to 256.5/512.
   ZarnOperand k = Imm(builder, { 0.498046875f, 0.0009765625f, 0.5009765625f, 0.0f });
   ZarnOperand a = ZarnEmit_NewTemp(builder);
   ZarnOperand coord = ZarnEmit_NewTemp(builder);
   ZarnOperand texel = ZarnEmit_NewTemp(builder);
   ZarnOperand result = ZarnEmit_NewTemp(builder);
   ZarnOperand lookup = ZarnEmit_GetSampler(builder, 2);
   ZarnEmit_Mad(builder, Wm(a, "xyz"), colour, ZarnOperand_Replicate(k, 0),
                ZarnOperand_Replicate(k, secondHalf ? 2 : 1));
   ZarnEmit_Mov(builder, Wm(coord, "y"), Swz(row, "xxxx"));
   // An out-of-range channel falls back to x, so the table is never indexed past its end.
   const char *lane = kLanes[channel <= 3 ? channel : 0];
   // Each colour component needs a sample of its own, since its value is the horizontal
   // coordinate. Only x, y and z of the result are written; w must not be read.
   for (uint32 c = 0; c < 3; c++) {
      ZarnEmit_Mov(builder, Wm(coord, "x"), Swz(a, kLanes[c]));
      ZarnEmit_Sample(builder, ZARN_DIM_2D, texel, coord, lookup);
      ZarnEmit_Mov(builder, Wm(result, kMasks[c]), Swz(texel, lane));
   }
   return result;
}


// Blends constant 0 over the image of sampler 0 with the coverage from sampler 1. With mapped set,
// the blend takes place on values translated through the table of sampler 2. Alpha always comes
// from the image.
uint32 *
ZarnShaders_BuildCoverageBlendPS(uint8 mapped, uint32 channel)
{
   ZarnEmitter *b = Begin(ZARN_PROGRAM_PIXEL);
   Blit d = BlitDeclarations(b);
   ZarnOperand s1 = ZarnEmit_GetSampler(b, 1);
   if (mapped != 0) {
      // Declared up front so that the sampler and its resource precede the constants and
      // temporaries; the lookup helper asks for the same sampler again.
      ZarnEmit_GetSampler(b, 2);
      DeclareResource(b, 2, ZARN_DIM_2D, ZARN_RETURN_FLOAT);
   }
   ZarnOperand c[4] = {};
   // The mapped form also needs constant 2, the colour used at full coverage, and constant 3,
   // whose x selects the table row.
   for (uint32 i = 0; i < (mapped != 0 ? 4u : 2u); i++) {
      c[i] = ZarnEmit_PSConstOperand(b, 0, i);
   }
   ZarnOperand t[12] = {};
   for (uint32 i = 0; i < 7; i++) {
      t[i] = ZarnEmit_NewTemp(b);
   }
   ZarnEmit_Sample(b, ZARN_DIM_2D, t[0], d.in, d.samp);
   // The coverage coordinate is the blit coordinate scaled by xy and moved by zw of constant 1, so
   // the coverage may lie anywhere in its texture.
   ZarnEmit_Mad(b, t[1], d.in, c[1], Swz(c[1], "zwzw"));
   ZarnEmit_Sample(b, ZARN_DIM_2D, t[2], t[1], s1);

   if (mapped == 0) {
      Op(b, ZARN_OP_LT, t[3], { t[0], c[0] });
      // Chosen per component: coverage x where the constant is brighter than the image, y where it
      // is not.
      Op(b, ZARN_OP_MOVC, t[5], { t[3], Swz(t[2], "xxxx"), Swz(t[2], "yyyy") });
      ZarnEmit_Sub(b, t[6], c[0], t[0]);
      // Linear blend, image + (constant - image) * coverage: image 0.2, constant 0.8 and coverage
      // 0.5 give 0.5.
      ZarnEmit_Mad(b, t[4], t[6], t[5], t[0]);
      ZarnEmit_Mov(b, Wm(d.out, "xyz"), t[4]);
   } else {
      ZarnOperand zero = Imm(b, { 0.0f });
      ZarnOperand one = Imm(b, { 1.0f });
      for (uint32 i = 7; i < 12; i++) {
         t[i] = ZarnEmit_NewTemp(b);
      }
      // The first half of the row translates the image before the blend and the second half
      // translates the result back. Constant 0 is subtracted directly, so it has to be in the
      // translated range already.
      ZarnOperand mappedBase = ZarnShaders_EmitRowLookup(b, FALSE, channel, t[0], c[3]);
      ZarnEmit_Sub(b, t[8], c[0], mappedBase);
      ZarnEmit_Mad(b, t[7], t[8], t[2], mappedBase);
      ZarnOperand back = ZarnShaders_EmitRowLookup(b, TRUE, channel, t[7], c[3]);
      // Coverage of exactly 1 takes constant 2 and exactly 0 takes the image itself. Such pixels
      // bypass both lookups, whose rounding could otherwise shift an untouched pixel.
      Op(b, ZARN_OP_EQ, t[9], { t[2], one });
      Op(b, ZARN_OP_MOVC, t[11], { t[9], c[2], back });
      Op(b, ZARN_OP_EQ, t[10], { t[2], zero });
      Op(b, ZARN_OP_MOVC, Wm(d.out, "xyz"), { t[10], t[0], t[11] });
   }
   ZarnEmit_Mov(b, Wm(d.out, "w"), t[0]);
   return End(b);
}


// Builds a geometry stage that repeats the outputs of the given program, so it can follow that
// program without changing what the next stage sees. With addPrimitiveId it adds the primitive
// number as a further output. Returns null if the program cannot be parsed.
uint32 *
ZarnShaders_BuildPassThroughGS(const uint32 *program, uint32 primitive, Bool addPrimitiveId)
{
   static const uint32 kTopology[3] = {
      ZARN_GS_OUTPUT_POINTS, ZARN_GS_OUTPUT_LINE_STRIP, ZARN_GS_OUTPUT_TRIANGLE_STRIP,
   };
   // Has to come before the topology table is indexed. primitive is 0 for points, 1 for lines and
   // 2 for triangles.
   if (primitive > 2) {
      NOT_IMPLEMENTED();
   }
   uint32 vertices = primitive + 1;
   ZarnEmitter *b = Begin(ZARN_PROGRAM_GEOMETRY);

   ZarnIterator it;
   if (!ZarnParse_Begin(&it, program)) {
      // The emitter already exists at this point and must be released before the early return.
      ZarnEmit_Destroy(b);
      return nullptr;
   }
   uint32 regs[ZARN_EMIT_MAX_OUTPUTS];
   ZarnOperand outs[ZARN_EMIT_MAX_OUTPUTS];
   uint32 count = 0;
   while (!ZarnParse_Done(&it)) {
      ZarnParse_Next(&it);
      uint32 kind = ZARN_TOKEN_KIND(it.token);
      // A program divided into phases has no single set of outputs and is not accepted here.
      if (kind == ZARN_TOKEN_SECTION) {
         NOT_REACHED();
      }
      // Declarations beyond the capacity of the two arrays are skipped, which keeps the writes
      // below in bounds.
      if (kind != ZARN_TOKEN_DCL || ZARN_DCL_FILE(it.token) != ZARN_FILE_OUT ||
          count == ZARN_EMIT_MAX_OUTPUTS) {
         continue;
      }
      uint32 reg = it.u.dcl.range & 0xFFFFu;
      uint32 semantic = it.u.dcl.semantic & 0xFFu;
      uint32 index = (it.u.dcl.semantic >> 8) & 0xFFFFu;
      uint32 mask = ZARN_DCL_MASK(it.token);
      // Input and output take the register number of the source program, so both neighbouring
      // stages find each value where they expect it. The input is declared once for all vertices
      // of the primitive.
      ZarnEmit_DeclareInputRegisterEx(b, reg, semantic, index, mask, vertices);
      outs[count] = ZarnEmit_DeclareOutputRegister(b, semantic, index, reg, mask);
      regs[count++] = reg;
   }
   ZarnParse_End(&it);

   ZarnOperand primId = {};
   ZarnOperand primOut = {};
   if (addPrimitiveId) {
      primId = ZarnEmit_PrimitiveIdOperand(b);
      // Added after the copied outputs, and only x is written.
      primOut = ZarnEmit_GetOutput(b, ZARN_SEMANTIC_PRIM_ID, 0, 0x1);
   }
   ZarnEmit_SetGSInputPrimitive(b, primitive);
   // The output is a strip, but with just one primitive's vertices emitted it holds exactly that
   // primitive.
   ZarnEmit_SetGSOutputPrimitive(b, kTopology[primitive], 0);
   ZarnEmit_SetGSMaxOutputVertices(b, vertices);
   for (uint32 v = 0; v < vertices; v++) {
      for (uint32 i = 0; i < count; i++) {
         // regs and outs are parallel: entry i moves register regs[i] of vertex v to its output.
         ZarnEmit_Mov(b, Wm(outs[i], "xyzw"), TwoIndex(ZARN_FILE_IN, v, regs[i]));
      }
      if (addPrimitiveId) {
         // Written for each vertex, because an emit leaves the outputs undefined, although the
         // number is the same throughout the primitive.
         ZarnEmit_Mov(b, primOut, primId);
      }
      Op0(b, ZARN_OP_EMIT_STREAM, Stream0());
   }
   return End(b);
}
