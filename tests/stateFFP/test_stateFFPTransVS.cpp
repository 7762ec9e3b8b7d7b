/*
 * test_stateFFPTransVS.cpp --
 *
 *    The transform and lighting emitters of the fixed-function vertex
 *    program on fresh builders with hand-declared inputs: the instruction
 *    sequences and the state references each records, by short text
 *    goldens, and the caches and temporaries they keep.
 */

#include <algorithm>

#include "stateFFPTransVSTestUtil.h"

namespace {

/* Transforms. */

TEST_F(TransVSTest, TransformFullAndNormalForms)
{
   // One transform case: the destination's write mask and extra modifier bits, the source's
   // swizzle, and the exact text and matrix row count expected. A full transform uses four rows
   // and the normal form three.
   struct Row {
      const char *name;
      bool full;
      uint32 dstMask;
      uint8 dstModifiers;
      uint8 srcSwizzle;
      const char *statements;
      uint32 rows;           /* matrix rows referenced */
   };
   // Reverses the lanes, so x reads w and y reads z. In the swizzled normal form the w written at
   // the end therefore comes from the input's x, since lane w of wzyx is x.
   const uint8 wzyx = ZARN_SWIZZLE(3, 2, 1, 0);
   const Row rows[] = {
      { "full", true, 0xF, 0, ZARN_SWIZZLE_IDENTITY,
        "MUL TEMP[1], IN[0].xxxx, CONSTSCRATCH[0]\n"
        "MAD TEMP[1], IN[0].yyyy, CONSTSCRATCH[1], TEMP[1]\n"
        "MAD TEMP[1], IN[0].zzzz, CONSTSCRATCH[2], TEMP[1]\n"
        "MAD TEMP[0], IN[0].wwww, CONSTSCRATCH[3], TEMP[1]\n"
        "END\n", 4 },
      { "full into a saturating destination, lanes through the source's swizzle", true, 0xF,
        ZARN_MOD_SATURATE, wzyx,
        "MUL TEMP[1], IN[0].wwww, CONSTSCRATCH[0]\n"
        "MAD TEMP[1], IN[0].zzzz, CONSTSCRATCH[1], TEMP[1]\n"
        "MAD TEMP[1], IN[0].yyyy, CONSTSCRATCH[2], TEMP[1]\n"
        "MAD_SAT TEMP[0], IN[0].xxxx, CONSTSCRATCH[3], TEMP[1]\n"
        "END\n", 4 },
      { "normal form keeps the source's w", false, 0xF, 0, ZARN_SWIZZLE_IDENTITY,
        "MUL TEMP[1].xyz, IN[0].xxxx, CONSTSCRATCH[0]\n"
        "MAD TEMP[1].xyz, IN[0].yyyy, CONSTSCRATCH[1], TEMP[1]\n"
        "MAD TEMP[0].xyz, IN[0].zzzz, CONSTSCRATCH[2], TEMP[1]\n"
        "MOV TEMP[0].w, IN[0]\n"
        "END\n", 3 },
      { "normal form, swizzled source", false, 0xF, 0, wzyx,
        "MUL TEMP[1].xyz, IN[0].wwww, CONSTSCRATCH[0]\n"
        "MAD TEMP[1].xyz, IN[0].zzzz, CONSTSCRATCH[1], TEMP[1]\n"
        "MAD TEMP[0].xyz, IN[0].yyyy, CONSTSCRATCH[2], TEMP[1]\n"
        "MOV TEMP[0].w, IN[0].wzyx\n"
        "END\n", 3 },
      { "normal form into .xy writes no w", false, 0x3, 0, ZARN_SWIZZLE_IDENTITY,
        "MUL TEMP[1].xyz, IN[0].xxxx, CONSTSCRATCH[0]\n"
        "MAD TEMP[1].xyz, IN[0].yyyy, CONSTSCRATCH[1], TEMP[1]\n"
        "MAD TEMP[0].xy, IN[0].zzzz, CONSTSCRATCH[2], TEMP[1]\n"
        "END\n", 3 },
   };
   for (const Row &row : rows) {
      Fresh();
      // The destination is allocated first, so it is TEMP[0] and the transform's scratch register
      // becomes TEMP[1]. Partial sums go to the scratch register, so the caller's mask and
      // saturate bit appear only on the instructions that write TEMP[0].
      ZarnOperand dst = WithMask(ZarnEmit_NewTemp(b), row.dstMask);
      dst.modifiers |= row.dstModifiers;
      ZarnOperand src = ctx.inPosition;
      src.swizzle = row.srcSwizzle;
      // The statements number constants by the order they were recorded, so they read
      // CONSTSCRATCH[0] upwards for whatever matrix is passed. Only the reference check below
      // shows that the third texture matrix was used.
      StateFFPTransVSTransform(&ctx.emitter, MATRIX_TEXTURE0 + 2, row.full, dst, src);
      // Has to run before Finish, while the builder can still hand out registers. An index of 2
      // here would mean the transform had kept its scratch register.
      EXPECT_EQ(ZarnEmit_NewTemp(b).index0, 1u) << row.name << ": the scratch register is free again";
      Program p = Finish();
      EXPECT_EQ(p.statements, row.statements) << row.name;
      EXPECT_EQ(p.References(), MatrixRows(MATRIX_TEXTURE0 + 2, row.rows)) << row.name;
   }
}


// Asks for a position in each space under several blend counts. Without blending one combined
// matrix does the work; with n weights the position goes through n + 1 world matrices, is summed,
// and then goes through the view or view-projection matrix.
TEST_F(TransVSTest, PositionBySpaceAndBlendCount)
{
   // A full transform is one MUL for the x row and three MADs for y, z and w. The expected opcode
   // strings are built from this piece.
   const std::string transform = "MUL MAD MAD MAD";
   const std::string twoMatrices = transform + " " + transform;
   struct Row {
      const char *name;
      uint32 blend;
      bool weights;
      uint32 space;
      std::string opcodes;
      Refs refs;
   };
   // The references are listed in the order they are first used, so world matrices precede the
   // final matrix. A blend count without a weights input falls back to the single combined matrix,
   // which is why those rows match the unblended ones.
   const Row rows[] = {
      { "clip, no blending", 0, true, STATE_FFP_VS_SPACE_CLIP, transform, MatrixRows(MATRIX_WVP) },
      { "eye, no blending", 0, true, STATE_FFP_VS_SPACE_EYE, transform, MatrixRows(MATRIX_WV) },
      { "any other space is eye space", 0, false, 7, transform, MatrixRows(MATRIX_WV) },
      { "clip, blending without weights", 2, false, STATE_FFP_VS_SPACE_CLIP, transform,
        MatrixRows(MATRIX_WVP) },
      { "eye, blending without weights", 3, false, STATE_FFP_VS_SPACE_EYE, transform,
        MatrixRows(MATRIX_WV) },
      { "clip, one weight", 1, true, STATE_FFP_VS_SPACE_CLIP, twoMatrices + " LRP " + transform,
        MatrixRows(MATRIX_WORLD) + MatrixRows(MATRIX_WORLD1) + MatrixRows(MATRIX_VP) },
      { "eye, one weight", 1, true, STATE_FFP_VS_SPACE_EYE, twoMatrices + " LRP " + transform,
        MatrixRows(MATRIX_WORLD) + MatrixRows(MATRIX_WORLD1) + MatrixRows(MATRIX_VIEW) },
      { "clip, two weights", 2, true, STATE_FFP_VS_SPACE_CLIP,
        twoMatrices + " MUL MAD ADD " + transform + " ADD MAD " + transform,
        MatrixRows(MATRIX_WORLD) + MatrixRows(MATRIX_WORLD1) + MatrixRows(MATRIX_WORLD2) +
           MatrixRows(MATRIX_VP) },
      { "eye, three weights", 3, true, STATE_FFP_VS_SPACE_EYE,
        twoMatrices + " MUL MAD " + transform + " MAD DP3 " + transform + " ADD MAD " + transform,
        MatrixRows(MATRIX_WORLD) + MatrixRows(MATRIX_WORLD1) + MatrixRows(MATRIX_WORLD2) +
           MatrixRows(MATRIX_WORLD3) + MatrixRows(MATRIX_VIEW) },
   };
   for (const Row &row : rows) {
      // Fresh comes before AddWeights because the inputs are declared on the new builder. The
      // blend count is shifted into its field of the state bits, so 2 stands for two given weights
      // and a third that is derived.
      Fresh(row.blend << STATE_FFP_VERTEX_BLEND_SHIFT);
      if (row.weights) {
         AddWeights();
      }
      // Any space other than clip uses the eye cache, so the row with space 7 has to fill
      // eyePosition and leave clipPosition empty.
      ZarnOperand *cache = row.space == STATE_FFP_VS_SPACE_CLIP ? &ctx.clipPosition : &ctx.eyePosition;
      ZarnOperand *other = row.space == STATE_FFP_VS_SPACE_CLIP ? &ctx.eyePosition : &ctx.clipPosition;
      ZarnOperand first, second;
      // The position is requested twice on purpose. The second call has to return the cached
      // operand and emit nothing, or the opcode list below would hold the sequence twice.
      StateFFPTransVSPosition(&first, &ctx, row.space, cache);
      StateFFPTransVSPosition(&second, &ctx, row.space, cache);
      // The comparison covers the whole operand, swizzle and modifiers included, not just the
      // register index.
      EXPECT_EQ(memcmp(&first, &second, sizeof first), 0) << row.name;
      EXPECT_EQ(memcmp(&first, cache, sizeof first), 0) << row.name;
      EXPECT_TRUE(IsEmpty(*other)) << row.name;
      // The result's register is taken before any scratch register, so it stays at index 0 while
      // those above it are released.
      EXPECT_EQ(first.index0, 0u) << row.name << ": the cache's register comes first";
      EXPECT_EQ(ZarnEmit_NewTemp(b).index0, 1u) << row.name << ": the scratch registers are free";
      Program p = Finish();
      EXPECT_EQ(Opcodes(p.statements), row.opcodes + " END") << row.name << "\n" << p.text;
      EXPECT_EQ(p.References(), row.refs) << row.name;
   }
}


TEST_F(TransVSTest, BlendOperands)
{
   // Two given weights, three matrices. With weights 0.5 and 0.25 the sum is 0.75, so the third
   // matrix is weighted by 1 - 0.75 = 0.25 and the three weights add up to one.
   Fresh(2u << STATE_FFP_VERTEX_BLEND_SHIFT);
   AddWeights();
   Position(STATE_FFP_VS_SPACE_CLIP);
   Program p = Finish();
   // TEMP[0] is the cached result, TEMP[1] the running sum, TEMP[2] the current matrix's product
   // and TEMP[3] the sum of the weights. TEMP[3] serves as transform scratch first and is free
   // again before the weights are added, so the third transform has to use TEMP[4]. Constants 0 to
   // 11 are the world rows and 12 to 15 the view-projection rows.
   EXPECT_EQ(p.statements,
             "MUL TEMP[2], IN[0].xxxx, CONSTSCRATCH[0]\n"
             "MAD TEMP[2], IN[0].yyyy, CONSTSCRATCH[1], TEMP[2]\n"
             "MAD TEMP[2], IN[0].zzzz, CONSTSCRATCH[2], TEMP[2]\n"
             "MAD TEMP[1], IN[0].wwww, CONSTSCRATCH[3], TEMP[2]\n"
             "MUL TEMP[3], IN[0].xxxx, CONSTSCRATCH[4]\n"
             "MAD TEMP[3], IN[0].yyyy, CONSTSCRATCH[5], TEMP[3]\n"
             "MAD TEMP[3], IN[0].zzzz, CONSTSCRATCH[6], TEMP[3]\n"
             "MAD TEMP[2], IN[0].wwww, CONSTSCRATCH[7], TEMP[3]\n"
             "MUL TEMP[2], TEMP[2], IN[2].yyyy\n"
             "MAD TEMP[1], TEMP[1], IN[2].xxxx, TEMP[2]\n"
             "ADD TEMP[3].x, IN[2].xxxx, IN[2].yyyy\n"
             "MUL TEMP[4], IN[0].xxxx, CONSTSCRATCH[8]\n"
             "MAD TEMP[4], IN[0].yyyy, CONSTSCRATCH[9], TEMP[4]\n"
             "MAD TEMP[4], IN[0].zzzz, CONSTSCRATCH[10], TEMP[4]\n"
             "MAD TEMP[2], IN[0].wwww, CONSTSCRATCH[11], TEMP[4]\n"
             "ADD TEMP[3].x, IMM[0].xxxx, -TEMP[3]\n"
             "MAD TEMP[1], TEMP[2], TEMP[3].xxxx, TEMP[1]\n"
             "MUL TEMP[2], TEMP[1].xxxx, CONSTSCRATCH[12]\n"
             "MAD TEMP[2], TEMP[1].yyyy, CONSTSCRATCH[13], TEMP[2]\n"
             "MAD TEMP[2], TEMP[1].zzzz, CONSTSCRATCH[14], TEMP[2]\n"
             "MAD TEMP[0], TEMP[1].wwww, CONSTSCRATCH[15], TEMP[2]\n"
             "END\n") << p.text;

   /* Three weights: the third product, and the sum of the three given weights. */
   Fresh(3u << STATE_FFP_VERTEX_BLEND_SHIFT);
   AddWeights();
   Position(STATE_FFP_VS_SPACE_EYE);
   p = Finish();
   // With three weights a DP3 against ones replaces the chain of ADDs. Weights 0.5, 0.25 and 0.125
   // sum to 0.875, which leaves 0.125 for the fourth matrix.
   EXPECT_NE(p.statements.find("MAD TEMP[1], TEMP[2], IN[2].zzzz, TEMP[1]\n"
                               "DP3 TEMP[3].x, IN[2], IMM[0].xxxx\n"),
             std::string::npos) << p.text;
   EXPECT_EQ(Count(p.statements, "IN[2].wwww"), 0u) << "the weights' w is never read";
}


// The blended world position is not kept between the two spaces: each request blends again, and
// only the finished clip and eye positions are cached.
TEST_F(TransVSTest, BothSpacesWithBlendingBlendTwice)
{
   Fresh(1u << STATE_FFP_VERTEX_BLEND_SHIFT);
   AddWeights();
   ZarnOperand clip = Position(STATE_FFP_VS_SPACE_CLIP);
   ZarnOperand eye = Position(STATE_FFP_VS_SPACE_EYE);
   // Both results are live at once, so their caches must hold different registers.
   EXPECT_NE(clip.index0, eye.index0);
   Program p = Finish();
   EXPECT_EQ(Count(p.statements, "LRP "), 2u) << p.text;
   // The two requests use 24 matrix rows between them, but the eight world rows they share are
   // recorded once, which leaves 16 references.
   EXPECT_EQ(p.References(), MatrixRows(MATRIX_WORLD) + MatrixRows(MATRIX_WORLD1) +
                                MatrixRows(MATRIX_VP) + MatrixRows(MATRIX_VIEW))
      << "the world rows are recorded once";
}


// Checks the eye-space normal with and without blending and normalisation. Each normal matrix
// takes three rows, and the MOV after each MUL MAD MAD carries the source's w over.
TEST_F(TransVSTest, NormalForms)
{
   struct Row {
      const char *name;
      uint32 ffpBits;
      bool weights;
      std::string opcodes;
      Refs refs;
   };
   const uint32 normalize = STATE_FFP_NORMALIZE_NORMALS;
   // Normalising adds DP3 RSQ MUL once, after the blend, not once per matrix. The blend steps
   // between the transforms are the same ones that positions use.
   const Row rows[] = {
      { "as transformed", 0, false, "MUL MAD MAD MOV", MatrixRows(MATRIX_NORMAL, 3) },
      { "normalised", normalize, false, "MUL MAD MAD MOV DP3 RSQ MUL",
        MatrixRows(MATRIX_NORMAL, 3) },
      { "blended over two normal matrices", 1u << STATE_FFP_VERTEX_BLEND_SHIFT, true,
        "MUL MAD MAD MOV MUL MAD MAD MOV LRP",
        MatrixRows(MATRIX_NORMAL, 3) + MatrixRows(MATRIX_NORMAL1, 3) },
      { "blended over four, normalised", normalize | 3u << STATE_FFP_VERTEX_BLEND_SHIFT, true,
        "MUL MAD MAD MOV MUL MAD MAD MOV MUL MAD MUL MAD MAD MOV MAD DP3 "
        "MUL MAD MAD MOV ADD MAD DP3 RSQ MUL",
        MatrixRows(MATRIX_NORMAL, 3) + MatrixRows(MATRIX_NORMAL1, 3) +
           MatrixRows(MATRIX_NORMAL2, 3) + MatrixRows(MATRIX_NORMAL3, 3) },
      { "blend count without weights", 2u << STATE_FFP_VERTEX_BLEND_SHIFT, false,
        "MUL MAD MAD MOV", MatrixRows(MATRIX_NORMAL, 3) },
   };
   for (const Row &row : rows) {
      Fresh(row.ffpBits);
      AddNormal();
      if (row.weights) {
         AddWeights();
      }
      ZarnOperand n = Normal();
      // The second request must come from eyeNormal and add no instructions, or the opcode
      // comparison would fail.
      ZarnOperand again = Normal();
      EXPECT_EQ(memcmp(&n, &again, sizeof n), 0) << row.name;
      EXPECT_EQ(memcmp(&n, &ctx.eyeNormal, sizeof n), 0) << row.name;
      Program p = Finish();
      EXPECT_EQ(Opcodes(p.statements), row.opcodes + " END") << row.name << "\n" << p.text;
      EXPECT_EQ(p.References(), row.refs) << row.name;
   }

   Fresh(normalize);
   AddNormal();
   Normal();
   Program p = Finish();
   // The w lane doubles as scratch: it receives the source's w, then the squared length, then the
   // reciprocal length. For (0, 3, 4) the DP3 gives 25, RSQ 0.2 and the MUL (0, 0.6, 0.8). The
   // register's w is left at 0.2, so it no longer holds the input's w.
   EXPECT_NE(p.statements.find("MOV TEMP[0].w, IN[1]\n"
                               "DP3 TEMP[0].w, TEMP[0], TEMP[0]\n"
                               "RSQ TEMP[0].w, TEMP[0].wwww\n"
                               "MUL TEMP[0].xyz, TEMP[0], TEMP[0].wwww\n"),
             std::string::npos) << p.text;
}


/*
 * The immediates stand in for absent inputs: a MOV of each shows which
 * lanes of which values it reads.
 */
TEST_F(TransVSTest, DefaultsAreImmediates)
{
   // Normalising, one blend weight and a weights input are all set up, yet there is no normal
   // input and no local viewer. The defaults must win over those settings, so neither call emits
   // anything.
   Fresh(STATE_FFP_NORMALIZE_NORMALS | 1u << STATE_FFP_VERTEX_BLEND_SHIFT);
   AddWeights();
   ZarnOperand n = Normal();
   ZarnOperand v = ViewVector();
   EXPECT_EQ(ZARN_OPERAND_FILE(n.file), uint32(ZARN_FILE_IMM));
   EXPECT_EQ(ZARN_OPERAND_FILE(v.file), uint32(ZARN_FILE_IMM));
   // A default is returned without being stored in the cache, since no register stands behind it.
   EXPECT_TRUE(IsEmpty(ctx.eyeNormal));
   EXPECT_TRUE(IsEmpty(ctx.viewVector));
   EXPECT_TRUE(IsEmpty(ctx.eyePosition)) << "no eye position for the view vector";
   // The first temporary requested here shows up as TEMP[0] in the text below, so neither default
   // took a register.
   ZarnOperand t = ZarnEmit_NewTemp(b);
   ZarnEmit_Mov(b, t, n);
   ZarnEmit_Mov(b, t, v);
   Program p = Finish();
   EXPECT_EQ(p.References(), Refs{});
   // With the immediate {0, 1, -1, 0}, xxyx reads (0, 0, 1, 0) for the normal and xxzx reads (0,
   // 0, -1, 0) for the view vector. Both defaults share one immediate and differ only in swizzle.
   EXPECT_EQ(p.statements, "MOV TEMP[0], IMM[0].xxyx\n"
                           "MOV TEMP[0], IMM[0].xxzx\n"
                           "END\n") << p.text;
   EXPECT_NE(p.text.find("IMM FLT32 {0, 1, -1, 0}\n"), std::string::npos) << p.text;
}


// With a local viewer the view vector is the normalised direction from the vertex to the eye,
// which sits at the origin of eye space.
TEST_F(TransVSTest, LocalViewer)
{
   Fresh(STATE_FFP_LOCAL_VIEWER);
   ZarnOperand v = ViewVector();
   ZarnOperand again = ViewVector();
   EXPECT_EQ(memcmp(&v, &again, sizeof v), 0);
   EXPECT_EQ(memcmp(&v, &ctx.viewVector, sizeof v), 0);
   EXPECT_FALSE(IsEmpty(ctx.eyePosition)) << "the eye position stays cached";
   Program p = Finish();
   // The view vector takes TEMP[0] before the eye position is requested into TEMP[1]. The negated
   // reciprocal length turns the vector round in the same MUL that scales it: an eye position of
   // (0, 0, 5) gives 25, then 0.2, then (0, 0, -1).
   EXPECT_EQ(p.statements,
             "MUL TEMP[2], IN[0].xxxx, CONSTSCRATCH[0]\n"
             "MAD TEMP[2], IN[0].yyyy, CONSTSCRATCH[1], TEMP[2]\n"
             "MAD TEMP[2], IN[0].zzzz, CONSTSCRATCH[2], TEMP[2]\n"
             "MAD TEMP[1], IN[0].wwww, CONSTSCRATCH[3], TEMP[2]\n"
             "DP3 TEMP[0].w, TEMP[1], TEMP[1]\n"
             "RSQ TEMP[0].w, TEMP[0].wwww\n"
             "MUL TEMP[0].xyz, TEMP[1], -TEMP[0].wwww\n"
             "END\n") << p.text;
   EXPECT_EQ(p.References(), MatrixRows(MATRIX_WV));
}


TEST_F(TransVSTest, ReflectionReusesNormalAndViewVector)
{
   Fresh(STATE_FFP_LOCAL_VIEWER);
   AddNormal();
   // Requesting the normal and then the view vector fixes their registers as TEMP[0] and TEMP[1].
   // Reflection must pick both up from the caches and append only its own five instructions.
   Normal();
   ViewVector();
   // The result is 2(V.N)N - V with w set to one. The dot product sits in the x lane of the
   // result's own register, and the MAD reads it before overwriting that lane.
   ZarnOperand r = Reflection();
   ZarnOperand again = Reflection();
   EXPECT_EQ(memcmp(&r, &again, sizeof r), 0);
   EXPECT_EQ(memcmp(&r, &ctx.reflection, sizeof r), 0);
   Program p = Finish();
   /* Normal TEMP[0], view vector TEMP[1] over the eye position TEMP[2]. */
   EXPECT_NE(p.statements.find("MUL TEMP[1].xyz, TEMP[2], -TEMP[1].wwww\n"
                               "DP3 TEMP[3].x, TEMP[1], TEMP[0]\n"
                               "ADD TEMP[3].x, TEMP[3], TEMP[3]\n"
                               "MAD TEMP[3].xyz, TEMP[3].xxxx, TEMP[0], -TEMP[1]\n"
                               "MOV TEMP[3].w, IMM[0].xxxx\n"
                               "END\n"),
             std::string::npos) << p.text;
   // The normal is not normalised in this state, so the single RSQ belongs to the view vector.
   EXPECT_EQ(Count(p.statements, "RSQ"), 1u) << "nothing of the view vector is repeated";
   EXPECT_NE(p.text.find("IMM FLT32 {1, 0, 0, 0}\n"), std::string::npos) << p.text;

   /* Without a local viewer or a normal input, both are immediates. */
   Fresh();
   // Nothing is requested beforehand, so Reflection fetches both vectors itself. Here V.N is -1,
   // doubled -2, and -2N - V gives (0, 0, -1); w reads the immediate's y lane, which is 1.
   Reflection();
   p = Finish();
   /* N = (0, 0, 1, 0) is IMM[0].xxyx, V = (0, 0, -1, 0) IMM[0].xxzx. */
   EXPECT_EQ(p.statements, "DP3 TEMP[0].x, IMM[0].xxzx, IMM[0].xxyx\n"
                           "ADD TEMP[0].x, TEMP[0], TEMP[0]\n"
                           "MAD TEMP[0].xyz, TEMP[0].xxxx, IMM[0].xxyx, -IMM[0].xxzx\n"
                           "MOV TEMP[0].w, IMM[0].yyyy\n"
                           "END\n") << p.text;
   EXPECT_EQ(p.References(), Refs{});
}


TEST_F(TransVSTest, ReleaseTempEmptiesTheCache)
{
   Fresh(STATE_FFP_LOCAL_VIEWER);
   ViewVector();
   // The index is read before the release, because releasing resets the whole operand.
   uint32 reg = ctx.viewVector.index0;
   StateFFPTransVSReleaseTemp(&ctx.emitter, &ctx.viewVector);
   // An empty cache is not all zero bytes: it carries the identity swizzle and the full write
   // mask, so the expected operand has to set both.
   ZarnOperand empty{};
   empty.swizzle = ZARN_SWIZZLE_IDENTITY;
   empty.modifiers = ZARN_MOD_MASK;
   EXPECT_EQ(memcmp(&ctx.viewVector, &empty, sizeof empty), 0);
   // The eye position still holds its own register, so the next temporary gets the index that the
   // view vector gave up.
   EXPECT_EQ(ZarnEmit_NewTemp(b).index0, reg) << "its register is free again";
   Finish();
}


/* Lighting. */

Ref
LightRef(uint32 item, uint32 light)
{
   // The fields are the state group, the item within it and the light's index. Material items use
   // the DERIVED group with index 0 instead.
   return { LIGHT, item, light };
}

TEST_F(TransVSTest, PointLightSequence)
{
   AddNormal();
   // The running ambient, diffuse and specular sums must exist before a light is added, because
   // the light accumulates into them. They take TEMP[0..2], which fixes the later register
   // numbers.
   StartSums();
   // The attenuation is the reciprocal of a quadratic in the distance d, cut to zero from the
   // range on. With factors (1, 0, 0.25) and range 10, d = 2 gives (0.25 * 2 + 0) * 2 + 1 = 2, so
   // 0.5; at d = 10 the SLT yields 0. TEMP[3].x keeps the unclamped N.L, which the CMP tests so
   // that a surface facing away from the light gets no specular term.
   StateFFPTransVSLight(&ctx, kPoint, 0);
   Program p = Finish();
   /*
    * Sums TEMP[0..2]; a TEMP[3], the normal TEMP[4], the light vector
    * TEMP[5] over the eye position TEMP[6]; b and then c TEMP[7], the
    * attenuation TEMP[8].
    */
   EXPECT_EQ(p.statements,
             "MUL TEMP[5].xyz, IN[1].xxxx, CONSTSCRATCH[0]\n"
             "MAD TEMP[5].xyz, IN[1].yyyy, CONSTSCRATCH[1], TEMP[5]\n"
             "MAD TEMP[4].xyz, IN[1].zzzz, CONSTSCRATCH[2], TEMP[5]\n"
             "MOV TEMP[4].w, IN[1]\n"
             "MUL TEMP[7], IN[0].xxxx, CONSTSCRATCH[3]\n"
             "MAD TEMP[7], IN[0].yyyy, CONSTSCRATCH[4], TEMP[7]\n"
             "MAD TEMP[7], IN[0].zzzz, CONSTSCRATCH[5], TEMP[7]\n"
             "MAD TEMP[6], IN[0].wwww, CONSTSCRATCH[6], TEMP[7]\n"
             "ADD TEMP[5].xyz, CONSTSCRATCH[7], -TEMP[6]\n"
             "DP3 TEMP[5].w, TEMP[5], TEMP[5]\n"
             "RSQ TEMP[5].w, TEMP[5].wwww\n"
             "MUL TEMP[5].xyz, TEMP[5].wwww, TEMP[5]\n"
             "DP3 TEMP[3].x, TEMP[5], TEMP[4]\n"
             "MAX TEMP[3].y, TEMP[3].xxxx, IMM[0].xxxx\n"
             "RCP TEMP[8].y, TEMP[5].wwww\n"
             "MAD TEMP[8].x, CONSTSCRATCH[8].zzzz, TEMP[8].yyyy, CONSTSCRATCH[8].yyyy\n"
             "MAD TEMP[8].x, TEMP[8].xxxx, TEMP[8].yyyy, CONSTSCRATCH[8].xxxx\n"
             "RCP TEMP[8].x, TEMP[8].xxxx\n"
             "SLT TEMP[8].z, TEMP[8].yyyy, CONSTSCRATCH[8].wwww\n"
             "MUL TEMP[8].x, TEMP[8].xxxx, TEMP[8].zzzz\n"
             "MUL TEMP[3].y, TEMP[3], TEMP[8].xxxx\n"
             "MOV TEMP[7].xyz, CONSTSCRATCH[9]\n"
             "MUL TEMP[7].xyz, TEMP[7], TEMP[8].xxxx\n"
             "ADD TEMP[0].xyz, TEMP[0], TEMP[7]\n"
             "MAD TEMP[1].xyz, TEMP[3].yyyy, CONSTSCRATCH[10], TEMP[1]\n"
             "ADD TEMP[7].xyz, IMM[0].xxyx, TEMP[5]\n"
             "DP3 TEMP[7].w, TEMP[7], TEMP[7]\n"
             "RSQ TEMP[7].w, TEMP[7].wwww\n"
             "MUL TEMP[7].xyz, TEMP[7], TEMP[7].wwww\n"
             "DP3 TEMP[7].x, TEMP[7], TEMP[4]\n"
             "MAX TEMP[7].x, TEMP[7], IMM[0].xxxx\n"
             "POW TEMP[7].x, TEMP[7].xxxx, CONSTSCRATCH[11].xxxx\n"
             "CMP TEMP[7].x, -TEMP[3], TEMP[7].xxxx, IMM[0].xxxx\n"
             "MUL TEMP[7].x, TEMP[7], TEMP[8].xxxx\n"
             "MAD TEMP[2].xyz, TEMP[7].xxxx, CONSTSCRATCH[12], TEMP[2]\n"
             "END\n") << p.text;
   // The order is that of first use, and it fixes the constant numbers: after seven matrix rows
   // these are CONSTSCRATCH[7] to CONSTSCRATCH[12].
   const Refs lightRefs = { LightRef(LIGHT_EYEPOS, 0), LightRef(LIGHT_ATTENUATION, 0),
                            LightRef(LIGHT_AMBIENT, 0), LightRef(LIGHT_DIFFUSE, 0),
                            Ref{ DERIVED, DERIVED_MATERIAL_POWER, 0 },
                            LightRef(LIGHT_SPECULAR, 0) };
   EXPECT_EQ(p.References(), MatrixRows(MATRIX_NORMAL, 3) + MatrixRows(MATRIX_WV) + lightRefs);
   // This pool starts with 0 and -1, so the default view vector (0, 0, -1, 0) is spelled xxyx
   // here, where other tests read it as xxzx.
   EXPECT_NE(p.text.find("IMM FLT32 {0, -1, 0, 0}\n"), std::string::npos) << p.text;
}


TEST_F(TransVSTest, LightTypes)
{
   struct Row {
      const char *name;
      uint32 type;
      uint32 attenuations;   /* SLT: one per attenuation computed */
      uint32 spotFactors;    /* MUL_SAT: one per spot factor computed */
      uint32 scaled;         /* terms multiplied by the attenuation */
      Refs refs;
   };
   // A light other than the first, so that a reference recorded with a fixed index 0 would fail
   // the comparison.
   const uint32 i = 2;
   const Ref power = { DERIVED, DERIVED_MATERIAL_POWER, 0 };
   // A directional light needs neither the vertex's eye position nor an attenuation, so its row
   // has no MATRIX_WV. A spot light is a point light plus its direction and cone parameters, read
   // between the attenuation and the colours.
   const Row rows[] = {
      { "directional", kDirectional, 0, 0, 0,
        MatrixRows(MATRIX_NORMAL, 3) +
           Refs{ LightRef(LIGHT_EYEDIR, i), LightRef(LIGHT_AMBIENT, i),
                 LightRef(LIGHT_DIFFUSE, i), power, LightRef(LIGHT_SPECULAR, i) } },
      { "point", kPoint, 1, 0, 3,
        MatrixRows(MATRIX_NORMAL, 3) + MatrixRows(MATRIX_WV) +
           Refs{ LightRef(LIGHT_EYEPOS, i), LightRef(LIGHT_ATTENUATION, i),
                 LightRef(LIGHT_AMBIENT, i), LightRef(LIGHT_DIFFUSE, i), power,
                 LightRef(LIGHT_SPECULAR, i) } },
      { "spot", kSpot, 1, 1, 3,
        MatrixRows(MATRIX_NORMAL, 3) + MatrixRows(MATRIX_WV) +
           Refs{ LightRef(LIGHT_EYEPOS, i), LightRef(LIGHT_ATTENUATION, i),
                 LightRef(LIGHT_EYEDIR, i), LightRef(LIGHT_SPOT_PARAMS, i),
                 LightRef(LIGHT_AMBIENT, i), LightRef(LIGHT_DIFFUSE, i), power,
                 LightRef(LIGHT_SPECULAR, i) } },
   };
   for (const Row &row : rows) {
      Fresh();
      AddNormal();
      StartSums();
      StateFFPTransVSLight(&ctx, row.type, i);
      EXPECT_TRUE(IsEmpty(ctx.lightVector) && IsEmpty(ctx.attenuation) && IsEmpty(ctx.spotFactor))
         << row.name << ": the per-light caches are emptied";
      EXPECT_FALSE(IsEmpty(ctx.eyeNormal)) << row.name;
      // The eye position outlives the light that needed it, but a directional light never asks for
      // it.
      EXPECT_EQ(IsEmpty(ctx.eyePosition), row.type == kDirectional) << row.name;
      Program p = Finish();
      EXPECT_EQ(Count(p.statements, "SLT "), row.attenuations) << row.name << "\n" << p.text;
      // One RCP turns the reciprocal length back into the distance, the other inverts the
      // quadratic.
      EXPECT_EQ(Count(p.statements, "RCP "), 2 * row.attenuations) << row.name;
      EXPECT_EQ(Count(p.statements, "MUL_SAT "), row.spotFactors) << row.name;
      // One POW is the specular power, and a spot light adds one for its falloff.
      EXPECT_EQ(Count(p.statements, "POW "), 1 + row.spotFactors) << row.name;
      /* The attenuation is TEMP[8], the spot factor TEMP[9]. */
      EXPECT_EQ(Count(p.statements, "], TEMP[8].xxxx\n"), row.scaled) << row.name;
      // Ambient, diffuse and specular are each scaled once. The leading bracket in the pattern
      // requires an unswizzled register before the factor, so instructions that compute the factor
      // from its own lanes are not counted.
      EXPECT_EQ(Count(p.statements, "], TEMP[9].xxxx\n"), 3 * row.spotFactors) << row.name;
      EXPECT_EQ(p.References(), row.refs) << row.name;
   }

   /* A directional light's vector is its direction itself. */
   Fresh();
   AddNormal();
   StartSums();
   StateFFPTransVSLight(&ctx, kDirectional, 0);
   Program p = Finish();
   // The normal's three rows take constants 0 to 2, so the direction is CONSTSCRATCH[3] and is
   // read straight from there.
   EXPECT_NE(p.statements.find("DP3 TEMP[3].x, CONSTSCRATCH[3], TEMP[4]\n"), std::string::npos)
      << p.text;
   // As the light vector needs no register, the half vector gets TEMP[5], which holds the light
   // vector for a point light.
   EXPECT_NE(p.statements.find("ADD TEMP[5].xyz, IMM[0].xxyx, CONSTSCRATCH[3]\n"),
             std::string::npos) << p.text;
}


TEST_F(TransVSTest, LightsShareTheVertexVectorsAndRegisters)
{
   std::string oneLight;
   // One light has to run before three, because the first pass stores the register declaration
   // that the second is compared with.
   for (uint32 lights : { 1u, 3u }) {
      Fresh(STATE_FFP_LOCAL_VIEWER);
      AddNormal();
      StartSums();
      for (uint32 i = 0; i < lights; i++) {
         StateFFPTransVSLight(&ctx, kSpot, i);
         EXPECT_TRUE(IsEmpty(ctx.lightVector) && IsEmpty(ctx.attenuation) &&
                     IsEmpty(ctx.spotFactor)) << i;
         EXPECT_FALSE(IsEmpty(ctx.eyeNormal) || IsEmpty(ctx.eyePosition) ||
                      IsEmpty(ctx.viewVector)) << i;
      }
      Program p = Finish();
      // A transform reads its source's xxxx lanes in its first MUL only, so counting that operand
      // counts the transforms.
      EXPECT_EQ(Count(p.statements, "IN[1].xxxx"), 1u) << "one normal transform\n" << p.text;
      EXPECT_EQ(Count(p.statements, "IN[0].xxxx"), 1u) << "one eye-position transform";
      /* The view vector's once, each light's vector and half vector. */
      EXPECT_EQ(Count(p.statements, "RSQ "), 1 + 2 * lights);
      EXPECT_EQ(Count(p.statements, "SLT "), lights) << "an attenuation per light";
      EXPECT_EQ(Count(p.statements, "MUL_SAT "), lights) << "a spot factor per light";
      for (uint32 i = 0; i < lights; i++) {
         Refs refs = p.References();
         for (uint32 item : { LIGHT_EYEPOS, LIGHT_ATTENUATION, LIGHT_EYEDIR,
                              LIGHT_SPOT_PARAMS, LIGHT_AMBIENT, LIGHT_DIFFUSE,
                              LIGHT_SPECULAR }) {
            EXPECT_EQ(std::count(refs.begin(), refs.end(), LightRef(item, i)), 1) << i << " " << item;
         }
      }
      // Cuts the text down to the single line that declares the temporaries.
      std::string temps = p.text.substr(p.text.find("DCL TEMP"));
      temps = temps.substr(0, temps.find('\n'));
      if (lights == 1) {
         oneLight = temps;
         // Eleven registers: the nine of a point light, one for the spot factor and one for the
         // local viewer's vector.
         EXPECT_EQ(temps, "DCL TEMP[0..10]");
      } else {
         EXPECT_EQ(temps, oneLight) << "the registers of a light are returned after it";
      }
   }
}


TEST_F(TransVSTest, MaterialColorSources)
{
   struct Row {
      const char *name;
      uint32 source;
      bool colors;
      uint32 reg;            /* the input read, or ~0 for the material's own */
   };
   // Marks the rows where the material's own constant is expected rather than a vertex colour.
   const uint32 own = ~0u;
   const Row rows[] = {
      { "0: the material", 0, true, own },
      { "1: the first vertex colour", 1, true, kRegColor0 },
      { "2: the second vertex colour", 2, true, kRegColor1 },
      { "3: the material", 3, true, own },
      { "1 without vertex colours", 1, false, own },
      { "2 without vertex colours", 2, false, own },
   };
   for (const Row &row : rows) {
      // The source rule is the same for the four material colours; only the recorded item differs.
      for (uint32 item : { DERIVED_MATERIAL_AMBIENT, DERIVED_MATERIAL_DIFFUSE,
                           DERIVED_MATERIAL_SPECULAR, DERIVED_MATERIAL_EMISSIVE }) {
         Fresh();
         if (row.colors) {
            AddColors();
         }
         ZarnOperand out;
         StateFFPTransVSMaterialColor(&out, &ctx, row.source, item);
         Program p = Finish();
         if (row.reg == own) {
            EXPECT_EQ(ZARN_OPERAND_FILE(out.file), uint32(ZARN_FILE_CONSTSCRATCH)) << row.name;
            // The colour is the only constant this builder records, so it gets index 0.
            EXPECT_EQ(out.index0, 0u) << row.name;
            // The extra parentheses keep the macro from splitting its arguments at the commas
            // inside the braces.
            EXPECT_EQ(p.References(), (Refs{ { DERIVED, item, 0 } })) << row.name;
         } else {
            ZarnOperand in = row.reg == kRegColor0 ? ctx.inColor0 : ctx.inColor1;
            // A vertex colour is handed back as the input operand itself, with no copy into a
            // temporary.
            EXPECT_EQ(memcmp(&out, &in, sizeof out), 0) << row.name;
            EXPECT_EQ(p.References(), Refs{}) << row.name;
         }
         EXPECT_EQ(p.statements, "END\n") << row.name << ": nothing is emitted";
      }
   }
}

} // namespace
