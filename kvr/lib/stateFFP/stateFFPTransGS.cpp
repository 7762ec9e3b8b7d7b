/*
 * stateFFPTransGS.cpp --
 *
 *    The geometry program generated between the vertex program and the
 *    rasteriser for the rules the host pipeline lacks: flat shading from
 *    the first vertex of a triangle, cylindrical texture wrapping, points
 *    drawn as screen-aligned quads (with sprite coordinates) and triangles
 *    in point fill mode as one quad per vertex; everything else passes
 *    through. Also the conversion of a linear colour to sRGB on the
 *    processor, which the shim applies to the clear colour when the pixel
 *    program converts its output.
 */

#include <bit>
#include <math.h>

#include "shaderTransInstInt.h"
#include "stateFFP.h"
#include "stateFFPTransGSInt.h"
#include "vm_assert.h"


// Converts the three channels in place. There is no clamp: negative input follows the linear
// segment and input above 1 gives a result above 1.
void
StateFFP_LinearToSRGB(float rgb[3])
{
   const float exponent = std::bit_cast<float>(0x3ED55555u); /* nearest to 1 / 2.4 */
   for (int i = 0; i < 3; i++) {
      float x = rgb[i];
      // For example, 0.002 gives 0.02584 on the linear segment, and 0.5 gives about 1.055 * 0.749
      // - 0.055 = 0.735 on the power curve.
      rgb[i] = x < 0.0031308f ? x * 12.92f : 1.055f * powf(x, exponent) - 0.055f;
   }
}


/* The geometry program. */

namespace {

/* Entries of a vertex program's output table a geometry program can take. */
constexpr uint32 kMaxInputs = 32;

using shaderTransSM3::Emit;
using shaderTransSM3::IsEmpty;
using shaderTransSM3::Masked;

// index0 of an input operand is the register and index1 the vertex of the primitive. The copy is
// changed, so the operands kept in GSProgram::in stay without a vertex.
ZarnOperand
Vertex(ZarnOperand op, uint32 v)
{
   op.index1 = v;
   return op;
}

ZarnOperand
Imm4(ZarnEmitter *b, float x, float y, float z, float w)
{
   const float values[4] = { x, y, z, w };
   return ZarnEmit_ImmFloat(b, values, 4);
}

void
EmitStreamOp(ZarnEmitter *b, uint32 opcode)
{
   ZarnOperand stream = ZarnEmit_NullOperand();
   stream.file = uint8(ZARN_FILE_STREAM | ZARN_OPERAND_INDICES(1));
   Emit(b, opcode, nullptr, { stream });
}

// The state shared between StateFFPTransGS_Translate, which fills it, and EmitEntries, which runs
// once per emitted vertex. The arrays run parallel to table->records, and wrap[i] is set only
// where maxima[i] is.
struct GSProgram {
   ZarnEmitter *b;
   const ZarnOutputList *table;
   uint32 n;                      /* vertices per input primitive */
   bool triangles;
   ZarnOperand in[kMaxInputs];
   ZarnOperand out[kMaxInputs];
   ZarnOperand maxima[kMaxInputs]; /* file NULL: not wrapped */
   ZarnOperand wrap[kMaxInputs];
   // Scratch for the wrapping code, allocated only when some entry wraps.
   ZarnOperand d, s;
   int spriteEntry;               /* -1: the extra output, or no sprite */
   ZarnOperand spriteOut;
   bool sprite;

   /* Every entry of vertex v but skip; the sprite target gets corner k's coordinate. */
   void EmitEntries(uint32 v, int skip, int corner)
   {
      for (uint32 i = 0; i < table->count; i++) {
         const ZarnSemanticRecord &e = table->records[i];
         // The expanding path passes the position's index, having written that output itself. The
         // pass-through path passes -1, which matches no entry.
         if (int(i) == skip) {
            continue;
         }
         // The order of these cases matters: a sprite coordinate replaces generic entry 0 even
         // when that entry also wraps. In the pass-through path corner is -1 and no sprite
         // coordinate is written.
         if (sprite && corner >= 0 && int(i) == spriteEntry) {
            StateFFPTransGSSpriteCoord(b, uint32(corner), out[i]);
         } else if (e.semantic == ZARN_SEMANTIC_COLOR && triangles) {
            ZarnOperand t = ZarnEmit_NewTemp(b);
            const uint32 first = 0;
            // The state constant decides at run time: nonzero w selects vertex 0 for all vertices
            // of the triangle, which gives flat colour, and zero selects the current vertex v.
            ZarnEmit_Movc(b, Masked(t, 0x1),
                          ZarnOperand_Replicate(ZarnEmit_StateRefDerived(b, DERIVED_POINT_RENDERING), 3),
                          ZarnEmit_ImmInt(b, &first, 1), ZarnEmit_ImmInt(b, &v, 1));
            ZarnOperand src = in[i];
            src.index1 = 0;
            // The vertex index becomes 0 plus the value in t.x, so the input is fetched from the
            // vertex just chosen.
            src.rel1Register = uint8(ZARN_FILE_TEMP);
            src.rel1Flags = uint8(ZARN_REL_RELATIVE | ZARN_REL_INDICES(1));
            src.rel1Index = t.index0;
            ZarnEmit_Mov(b, out[i], src);
            ZarnEmit_FreeTemp(b, t);
         } else if (!IsEmpty(maxima[i])) {
            // A component more than 0.5 below the primitive's maximum is taken to lie across the
            // seam and is raised by 1 if its wrap flag is set. With u of 0.9 and 0.1, the second
            // has d = 0.8 and becomes 1.1, so interpolation runs 0.2 forward instead of 0.8 back.
            ZarnEmit_Sub(b, d, maxima[i], Vertex(in[i], v));
            ZarnEmitTwo(b, ZARN_OP_SLT, s, ZarnEmit_ImmFloat1(b, 0.5f), d);
            ZarnEmit_Mad(b, out[i], s, wrap[i], Vertex(in[i], v));
         } else {
            ZarnEmit_Mov(b, out[i], Vertex(in[i], v));
         }
      }
      // The vertex program has no generic output 0, so the loop above never meets one and the
      // extra output is written here.
      if (sprite && corner >= 0 && spriteEntry < 0) {
         StateFFPTransGSSpriteCoord(b, uint32(corner), spriteOut);
      }
   }
};

} // namespace


ZarnOperand
StateFFPTransGSInput(const void *vertexOutputs, uint32 reg)
{
   const ZarnOutputList *table = static_cast<const ZarnOutputList *>(vertexOutputs);
   uint32 mask = table->records[reg].mask & 0xFu;
   uint32 selectors[4] = { 0, 0, 0, 0 };
   uint32 n = 0;
   for (uint32 c = 0; c < 4; c++) {
      // The written components are packed to the front and the rest repeat the first one: mask 0x5
      // (x and z) gives the swizzle x, z, x, x. An empty mask reads x throughout.
      if ((mask & (1u << c)) != 0) {
         selectors[n++] = c;
      }
   }
   for (uint32 c = n; c < 4; c++) {
      selectors[c] = selectors[0];
   }
   ZarnOperand op = ZarnEmit_NullOperand();
   // Two indices, register and vertex. Only the register is set here; the vertex is filled in by
   // Vertex() or by relative addressing.
   op.file = uint8(ZARN_FILE_IN | ZARN_OPERAND_INDICES(2));
   op.index0 = reg;
   op.swizzle = ZARN_SWIZZLE(selectors[0], selectors[1], selectors[2], selectors[3]);
   return op;
}


void
StateFFPTransGSSpriteCoord(ZarnEmitter *builder, uint32 corner, ZarnOperand dst)
{
   // The rows follow the corner order of the offsets table in StateFFPTransGS_Translate and must
   // change with it. Corner 2, at (0.5, -0.5), has u = 1 with v = 0 flipped or v = 1 straight.
   static const float flipped[4][2] = { { 0, 0 }, { 0, 1 }, { 1, 0 }, { 1, 1 } };
   static const float straight[4][2] = { { 0, 1 }, { 0, 0 }, { 1, 1 }, { 1, 0 } };
   VERIFY(corner < 4);
   ZarnOperand pr = ZarnEmit_StateRefDerived(builder, DERIVED_POINT_RENDERING);
   ZarnOperand t = ZarnEmit_NewTemp(builder);
   // Only the sign of the product matters: one negative factor selects the flipped coordinates,
   // two cancel out.
   ZarnEmit_Mul(builder, Masked(t, 0x1), ZarnOperand_Replicate(pr, 2),
                ZarnOperand_Replicate(pr, 1));
   ZarnEmit_Lt(builder, Masked(t, 0x2), ZarnOperand_Replicate(t, 0),
               ZarnEmit_ImmFloat1(builder, 0.0f));
   ZarnEmit_Movc(builder, dst, ZarnOperand_Replicate(t, 1),
                 Imm4(builder, flipped[corner][0], flipped[corner][1], 0, 1),
                 Imm4(builder, straight[corner][0], straight[corner][1], 0, 1));
   ZarnEmit_FreeTemp(builder, t);
}


// Declares one input and one output per entry of the vertex program's table, computes the wrap
// maxima and then takes one of two paths: copying the vertices through, or emitting a four-corner
// strip for each. A FALSE return means there is no finished program.
Bool
StateFFPTransGS_Translate(ZarnEmitter *builder, const StateFFPVSKey *key,
                          const StateFFPVSKey *geometryKey, const void *vertexOutputs)
{
   (void)key;
   const ZarnOutputList *table = static_cast<const ZarnOutputList *>(vertexOutputs);
   uint32 primClass = geometryKey->gsFlags & STATE_FFP_PRIMITIVE_CLASS_MASK;
   VERIFY(primClass != STATE_FFP_CLASS_NONE);
   // The arrays of GSProgram have a fixed size, so a longer table is refused before anything is
   // emitted.
   if (table->count > kMaxInputs) {
      return FALSE;
   }

   GSProgram p = {};
   p.b = builder;
   p.table = table;
   // The class value doubles as the vertex count, and less one as the primitive code, so the class
   // numbering must not change independently.
   p.n = primClass;
   p.triangles = primClass == STATE_FFP_CLASS_TRIANGLES;
   p.sprite = (geometryKey->gsFlags & STATE_FFP_POINT_SPRITE) != 0;
   bool expand = p.sprite || (geometryKey->gsFlags & STATE_FFP_POINT_EXPAND) != 0;
   ZarnEmitter *b = builder;

   ZarnEmit_SetGSInputPrimitive(b, primClass - 1);
   ZarnEmit_SetGSOutputPrimitive(b, expand ? uint32(ZARN_GS_OUTPUT_TRIANGLE_STRIP) : primClass - 1, 0);
   // Four corners per input vertex, so a triangle in point mode needs 12.
   ZarnEmit_SetGSMaxOutputVertices(b, expand ? 4 * p.n : p.n);

   int pos = -1, psize = -1;
   p.spriteEntry = -1;
   for (uint32 i = 0; i < table->count; i++) {
      const ZarnSemanticRecord &e = table->records[i];
      // Register i is the table index, which keeps the inputs in the order of the vertex program's
      // outputs.
      ZarnEmit_DeclareInputRegisterMode(b, p.n, i, e.semantic, e.semanticIndex, e.mask);
      p.in[i] = StateFFPTransGSInput(table, i);
      p.out[i] = ZarnEmit_GetOutput(b, e.semantic, e.semanticIndex, e.mask);
      p.maxima[i] = ZarnEmit_NullOperand();
      if (e.semantic == ZARN_SEMANTIC_POSITION && e.semanticIndex == 0 && pos < 0) {
         pos = int(i);
      } else if (e.semantic == ZARN_SEMANTIC_PSIZE) {
         psize = int(i);
      } else if (e.semantic == ZARN_SEMANTIC_GENERIC && e.semanticIndex == 0) {
         p.spriteEntry = int(i);
      }
   }
   if (p.sprite && p.spriteEntry < 0) {
      p.spriteOut = ZarnEmit_GetOutput(b, ZARN_SEMANTIC_GENERIC, 0, 0xF);
   }
   // The declarations are already in the builder at this point, unlike at the table-size check
   // above.
   if (expand && pos < 0) {
      /* Corners are placed around the position; without one there is nothing to draw. */
      return FALSE;
   }

   bool wrapped = false;
   // A single point has no neighbour to wrap towards.
   if (p.n >= 2) {
      for (uint32 i = 0; i < table->count; i++) {
         const ZarnSemanticRecord &e = table->records[i];
         // The mask holds four bits per coordinate set, one per component: for set 2, mask 0x300
         // gives 3, so x and y wrap. The limit of 16 sets keeps the shift at 60 or less.
         uint32 nibble = e.semantic == ZARN_SEMANTIC_GENERIC && e.semanticIndex < 16 ?
                         uint32(geometryKey->wrapMask >> (4 * e.semanticIndex)) & 0xF : 0;
         if (nibble == 0) {
            continue;
         }
         ZarnOperand m = ZarnEmit_NewTemp(b);
         ZarnEmitTwo(b, ZARN_OP_MAX, m, Vertex(p.in[i], 0), Vertex(p.in[i], 1));
         if (p.triangles) {
            ZarnEmitTwo(b, ZARN_OP_MAX, m, m, Vertex(p.in[i], 2));
         }
         // This temporary stays allocated, since EmitEntries reads the maximum again for each
         // vertex.
         p.maxima[i] = m;
         p.wrap[i] = Imm4(b, nibble & 1 ? 1.0f : 0.0f, nibble & 2 ? 1.0f : 0.0f,
                          nibble & 4 ? 1.0f : 0.0f, nibble & 8 ? 1.0f : 0.0f);
         wrapped = true;
      }
   }
   if (wrapped) {
      p.d = ZarnEmit_NewTemp(b);
      p.s = ZarnEmit_NewTemp(b);
   }

   if (!expand) {
      for (uint32 v = 0; v < p.n; v++) {
         p.EmitEntries(v, -1, -1);
         EmitStreamOp(b, ZARN_OP_EMIT_STREAM);
      }
      ZarnEmit_End(b);
      return TRUE;
   }

   ZarnOperand pr = ZarnEmit_StateRefDerived(b, DERIVED_POINT_RENDERING);
   ZarnOperand facing = ZarnEmit_NullOperand();
   if (p.triangles) {
      ZarnOperand pv[3];
      for (uint32 v = 0; v < 3; v++) {
         pv[v] = ZarnEmit_NewTemp(b);
         ZarnOperand position = Vertex(p.in[pos], v);
         // The division by w comes first because the facing below is judged on the projected
         // triangle.
         ZarnEmit_Div(b, Masked(pv[v], 0x7), position, ZarnOperand_Replicate(position, 3));
      }
      ZarnOperand e1 = ZarnEmit_NewTemp(b), e2 = ZarnEmit_NewTemp(b), k = ZarnEmit_NewTemp(b);
      ZarnEmit_Sub(b, Masked(e1, 0x7), pv[2], pv[0]);
      ZarnEmit_Sub(b, Masked(e2, 0x7), pv[1], pv[0]);
      auto swz = [](ZarnOperand op, uint8 s) { op.swizzle = s; return op; };
      const uint8 zxyy = ZARN_SWIZZLE(2, 0, 1, 1), yzxx = ZARN_SWIZZLE(1, 2, 0, 0);
      ZarnEmit_Mul(b, Masked(k, 0x7), swz(e1, zxyy), swz(e2, yzxx));
      ZarnOperand negK = k;
      negK.modifiers ^= ZARN_MOD_NEGATE;
      // k becomes the cross product of e1 and e2, of which only z is used; its sign tells the
      // winding of the projected triangle.
      ZarnEmit_Mad(b, Masked(k, 0x7), swz(e1, yzxx), swz(e2, zxyy), negK);
      facing = ZarnEmit_NewTemp(b);
      ZarnEmit_Lt(b, facing, ZarnOperand_Replicate(k, 2), ZarnEmit_ImmFloat1(b, 0.0f));
      // For corners (0,0), (1,0), (0,1), k.z is -1 and facing becomes 1.0. The opposite winding
      // gives -1.0, and so does a triangle of zero area.
      ZarnEmit_Movc(b, facing, facing, ZarnEmit_ImmFloat1(b, 1.0f), ZarnEmit_ImmFloat1(b, -1.0f));
      for (ZarnOperand t : { pv[0], pv[1], pv[2], e1, e2, k }) {
         ZarnEmit_FreeTemp(b, t);
      }
   }

   // Strip order: corners 0, 1, 2 and then 1, 2, 3 make the two triangles of the quad.
   static const float offsets[4][2] = { { -0.5f, -0.5f }, { -0.5f, 0.5f },
                                        { 0.5f, -0.5f }, { 0.5f, 0.5f } };
   ZarnOperand minmax = ZarnEmit_StateRefDerived(b, DERIVED_POINT_SIZE_MINMAX);
   ZarnOperand screen = ZarnEmit_StateRefDerived(b, DERIVED_SCREEN_INV);
   for (uint32 v = 0; v < p.n; v++) {
      for (uint32 c = 0; c < 4; c++) {
         ZarnOperand o = ZarnEmit_NewTemp(b);
         ZarnOperand corner = Imm4(b, offsets[c][0], offsets[c][1], 0, 0);
         if (p.triangles) {
            ZarnEmit_Mul(b, o, corner, pr);
            // A facing of -1 mirrors the corner vertically, which reverses the winding of the
            // strip.
            ZarnEmit_Mul(b, Masked(o, 0x2), o, facing);
         } else {
            ZarnEmit_Mov(b, o, corner);
            ZarnEmit_Mul(b, Masked(o, 0x2), o, ZarnOperand_Replicate(pr, 1));
            ZarnEmit_Mul(b, Masked(o, 0x2), o, ZarnOperand_Replicate(pr, 2));
         }

         ZarnOperand z = ZarnEmit_NewTemp(b);
         // Only x and y are overwritten below. The zeros left in z and w keep the final addition
         // from changing the depth and w of the position.
         ZarnEmit_Mov(b, z, ZarnEmit_ImmFloat1(b, 0.0f));
         ZarnOperand size = psize >= 0 ?
                            ZarnOperand_Replicate(Vertex(p.in[psize], v), 0) :
                            ZarnOperand_Replicate(ZarnEmit_StateRefDerived(b, DERIVED_POINT_SIZE), 0);
         // Raised to the minimum first, then cut to the maximum, so the maximum wins should the
         // two conflict. With limits 1 and 64, a size of 0 becomes 1.
         ZarnEmitTwo(b, ZARN_OP_MAX, Masked(z, 0x3), size, ZarnOperand_Replicate(minmax, 0));
         ZarnEmitTwo(b, ZARN_OP_MIN, Masked(z, 0x3), z, ZarnOperand_Replicate(minmax, 1));
         ZarnEmit_Mul(b, Masked(z, 0x1), z, ZarnOperand_Replicate(screen, 0));
         ZarnOperand negY = ZarnOperand_Replicate(screen, 1);
         negY.modifiers ^= ZARN_MOD_NEGATE;
         ZarnEmit_Mul(b, Masked(z, 0x2), z, negY);
         // With a size of 8 and screen.x at 0.0025, x is 0.02, and a corner at -0.5 moves the
         // vertex by -0.01.
         ZarnEmit_Mul(b, Masked(z, 0x3), z, o);

         ZarnOperand q = ZarnEmit_NewTemp(b);
         ZarnOperand position = Vertex(p.in[pos], v);
         ZarnEmit_Rcp(b, Masked(q, 0x8), ZarnOperand_Replicate(position, 3));
         // Position (4, 2, 1, 2) becomes (2, 1, 0.5, 1). With w at 1 the offset is added after the
         // perspective division, so the quad's size does not shrink with distance.
         ZarnEmit_Mul(b, q, position, ZarnOperand_Replicate(q, 3));
         ZarnEmitTwo(b, ZARN_OP_ADD, p.out[pos], q, z);
         for (ZarnOperand t : { o, z, q }) {
            ZarnEmit_FreeTemp(b, t);
         }

         // Output registers are undefined after an emit, so the remaining entries are written
         // again for each corner, not just once per vertex.
         p.EmitEntries(v, pos, int(c));
         EmitStreamOp(b, ZARN_OP_EMIT_STREAM);
      }
      // The cut ends the strip; without it the next quad would be joined to this one by extra
      // triangles. The last quad needs none.
      if (v + 1 < p.n) {
         EmitStreamOp(b, ZARN_OP_CUT_STREAM);
      }
   }
   ZarnEmit_End(b);
   return TRUE;
}
