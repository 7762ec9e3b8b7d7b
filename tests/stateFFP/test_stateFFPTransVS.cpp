/*
 * test_stateFFPTransVS.cpp --
 *
 *    The transform and lighting emitters of the fixed-function vertex
 *    program on fresh builders with hand-declared inputs: the instruction
 *    sequences and the state references each records, by short text
 *    goldens, and the caches and temporaries they keep.
 */

#include <stdlib.h>
#include <string.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvrMemMgr.h"
#include "stateFFPTransVSInt.h"
#include "svga3dRenderStates.h"
#include "zarnDump.h"

namespace {

using Words = std::vector<uint32>;
/* State references as {kind, item, index}. */
using Ref = std::array<uint32, 3>;
using Refs = std::vector<Ref>;

/* Input registers of the fixture's declaration. */
constexpr uint32 kRegPosition = 0, kRegNormal = 1, kRegWeights = 2,
                 kRegColor0 = 3, kRegColor1 = 4;

constexpr uint32 POINT = SVGA3D_LIGHTTYPE_POINT, SPOT = SVGA3D_LIGHTTYPE_SPOT2,
                 DIRECTIONAL = SVGA3D_LIGHTTYPE_DIRECTIONAL;

/* The finished program: words, references and the instruction lines. */
struct Program {
   Words words;
   StateRefBlock refs;
   std::string text;
   std::string statements;

   Refs References() const
   {
      Refs out;
      for (uint32 i = 0; i < refs.count; i++) {
         out.push_back({ refs.entries[i].kind, refs.entries[i].item, refs.entries[i].index });
      }
      return out;
   }
};

/* The instruction lines of the text form, without ordinals and indentation. */
std::string
Statements(const std::string &text)
{
   std::istringstream in(text);
   std::string line, out;
   while (std::getline(in, line)) {
      size_t digits = line.find_first_not_of(' ');
      size_t colon = line.find(": ");
      if (digits == std::string::npos || colon == std::string::npos || colon == digits ||
          line.find_first_not_of("0123456789", digits) != colon) {
         continue;
      }
      out += line.substr(line.find_first_not_of(' ', colon + 1)) + "\n";
   }
   return out;
}

/* n occurrences of what in text. */
size_t
Count(const std::string &text, const std::string &what)
{
   size_t n = 0;
   for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      n++;
   }
   return n;
}

Refs
MatrixRows(uint32 item, uint32 rows = 4)
{
   Refs refs;
   for (uint32 r = 0; r < rows; r++) {
      refs.push_back({ MATRIX, item, r });
   }
   return refs;
}

Refs
operator+(Refs a, const Refs &b)
{
   a.insert(a.end(), b.begin(), b.end());
   return a;
}

bool
IsEmpty(const ZarnOperand &op)
{
   return ZARN_OPERAND_FILE(op.file) == ZARN_FILE_NULL;
}


class TransVSTest : public testing::Test {
protected:
   StateFFPVSKey key{};
   StateFFPTransVSContext ctx{};
   ZarnEmitter *b = nullptr;
   uint64 poolBefore = 0;

   void SetUp() override
   {
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
      poolBefore = KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DEMIT);
      Fresh();
   }

   void TearDown() override
   {
      if (b != nullptr) {
         ZarnEmit_Destroy(b);
      }
      EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DEMIT), poolBefore);
      KVRMemMgr_Exit();
   }

   /* A new builder, a cleared record and key, and the position input. */
   void Fresh(uint32 ffpBits = 0)
   {
      if (b != nullptr) {
         ZarnEmit_Destroy(b);
      }
      b = ZarnEmit_Create(ZARN_PROGRAM_VERTEX);
      key = {};
      key.ffpBits = ffpBits;
      ctx = {};
      ctx.emitter = b;
      ctx.key = &key;
      ctx.inPosition = ZarnEmit_DeclareInputRegister(b, kRegPosition, ZARN_SEMANTIC_POSITION, 0, 0xF);
   }

   void AddNormal()
   {
      ctx.inNormal = ZarnEmit_DeclareInputRegister(b, kRegNormal, ZARN_SEMANTIC_NORMAL, 0, 0xF);
   }

   void AddWeights()
   {
      ctx.inBlendWeights = ZarnEmit_DeclareInputRegister(b, kRegWeights,
                                                         ZARN_SEMANTIC_BLENDWEIGHT, 0, 0xF);
   }

   void AddColors()
   {
      ctx.inColor0 = ZarnEmit_DeclareInputRegister(b, kRegColor0, ZARN_SEMANTIC_COLOR, 0, 0xF);
      ctx.inColor1 = ZarnEmit_DeclareInputRegister(b, kRegColor1, ZARN_SEMANTIC_COLOR, 1, 0xF);
   }

   /* The three sums as the generator sets them up before its lights. */
   void StartSums()
   {
      ctx.ambientSum = ZarnEmit_NewTemp(b);
      ctx.diffuseSum = ZarnEmit_NewTemp(b);
      ctx.specularSum = ZarnEmit_NewTemp(b);
   }

   /* Appends END, finishes and destroys the builder. */
   Program Finish()
   {
      ZarnEmit_End(b);
      ZarnCompiledProgram prog;
      ZarnEmit_Finish(b, &prog, nullptr, nullptr);
      ZarnEmit_Destroy(b);
      b = nullptr;
      Program p;
      uint32 length = (prog.words[0] & 0xFF) + (prog.words[0] >> 8);
      p.words.assign(prog.words, prog.words + length);
      ZarnEmit_FreeProgram(prog.words);
      p.refs = prog.stateRefs;
      StateRef_Free(&prog.stateRefs);
      p.refs.definedConsts = nullptr;
      char *text = ZarnDump_Program(p.words.data());
      p.text = text;
      free(text);
      p.statements = Statements(p.text);
      return p;
   }

   ZarnOperand Position(uint32 space)
   {
      ZarnOperand out;
      StateFFPTransVSPosition(&out, &ctx, space,
                              space == STATE_FFP_VS_SPACE_CLIP ? &ctx.clipPosition : &ctx.eyePosition);
      return out;
   }

   ZarnOperand Normal()
   {
      ZarnOperand out;
      StateFFPTransVSNormal(&out, &ctx);
      return out;
   }

   ZarnOperand ViewVector()
   {
      ZarnOperand out;
      StateFFPTransVSViewVector(&out, &ctx);
      return out;
   }

   ZarnOperand Reflection()
   {
      ZarnOperand out;
      StateFFPTransVSReflection(&out, &ctx);
      return out;
   }
};


/* The opcode of each instruction line, one space apart. */
std::string
Opcodes(const std::string &statements)
{
   std::istringstream in(statements);
   std::string line, out;
   while (std::getline(in, line)) {
      out += (out.empty() ? "" : " ") + line.substr(0, line.find(' '));
   }
   return out;
}

ZarnOperand
WithMask(ZarnOperand op, uint32 mask)
{
   op.modifiers = uint8((op.modifiers & ~ZARN_MOD_MASK) | mask);
   return op;
}


/* Transforms. */

TEST_F(TransVSTest, TransformFullAndNormalForms)
{
   struct Row {
      const char *name;
      bool full;
      uint32 dstMask;
      uint8 dstModifiers;
      uint8 srcSwizzle;
      const char *statements;
      uint32 rows;           /* matrix rows referenced */
   };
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
      ZarnOperand dst = WithMask(ZarnEmit_NewTemp(b), row.dstMask);
      dst.modifiers |= row.dstModifiers;
      ZarnOperand src = ctx.inPosition;
      src.swizzle = row.srcSwizzle;
      StateFFPTransVSTransform(&ctx.emitter, MATRIX_TEXTURE0 + 2, row.full, dst, src);
      EXPECT_EQ(ZarnEmit_NewTemp(b).index0, 1u) << row.name << ": the scratch register is free again";
      Program p = Finish();
      EXPECT_EQ(p.statements, row.statements) << row.name;
      EXPECT_EQ(p.References(), MatrixRows(MATRIX_TEXTURE0 + 2, row.rows)) << row.name;
   }
}


TEST_F(TransVSTest, PositionBySpaceAndBlendCount)
{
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
      Fresh(row.blend << STATE_FFP_VERTEX_BLEND_SHIFT);
      if (row.weights) {
         AddWeights();
      }
      ZarnOperand *cache = row.space == STATE_FFP_VS_SPACE_CLIP ? &ctx.clipPosition : &ctx.eyePosition;
      ZarnOperand *other = row.space == STATE_FFP_VS_SPACE_CLIP ? &ctx.eyePosition : &ctx.clipPosition;
      ZarnOperand first, second;
      StateFFPTransVSPosition(&first, &ctx, row.space, cache);
      StateFFPTransVSPosition(&second, &ctx, row.space, cache);
      EXPECT_EQ(memcmp(&first, &second, sizeof first), 0) << row.name;
      EXPECT_EQ(memcmp(&first, cache, sizeof first), 0) << row.name;
      EXPECT_TRUE(IsEmpty(*other)) << row.name;
      EXPECT_EQ(first.index0, 0u) << row.name << ": the cache's register comes first";
      EXPECT_EQ(ZarnEmit_NewTemp(b).index0, 1u) << row.name << ": the scratch registers are free";
      Program p = Finish();
      EXPECT_EQ(Opcodes(p.statements), row.opcodes + " END") << row.name << "\n" << p.text;
      EXPECT_EQ(p.References(), row.refs) << row.name;
   }
}


TEST_F(TransVSTest, BlendOperands)
{
   Fresh(2u << STATE_FFP_VERTEX_BLEND_SHIFT);
   AddWeights();
   Position(STATE_FFP_VS_SPACE_CLIP);
   Program p = Finish();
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
   EXPECT_NE(p.statements.find("MAD TEMP[1], TEMP[2], IN[2].zzzz, TEMP[1]\n"
                               "DP3 TEMP[3].x, IN[2], IMM[0].xxxx\n"),
             std::string::npos) << p.text;
   EXPECT_EQ(Count(p.statements, "IN[2].wwww"), 0u) << "the weights' w is never read";
}


TEST_F(TransVSTest, BothSpacesWithBlendingBlendTwice)
{
   Fresh(1u << STATE_FFP_VERTEX_BLEND_SHIFT);
   AddWeights();
   ZarnOperand clip = Position(STATE_FFP_VS_SPACE_CLIP);
   ZarnOperand eye = Position(STATE_FFP_VS_SPACE_EYE);
   EXPECT_NE(clip.index0, eye.index0);
   Program p = Finish();
   EXPECT_EQ(Count(p.statements, "LRP "), 2u) << p.text;
   EXPECT_EQ(p.References(), MatrixRows(MATRIX_WORLD) + MatrixRows(MATRIX_WORLD1) +
                                MatrixRows(MATRIX_VP) + MatrixRows(MATRIX_VIEW))
      << "the world rows are recorded once";
}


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
   Fresh(STATE_FFP_NORMALIZE_NORMALS | 1u << STATE_FFP_VERTEX_BLEND_SHIFT);
   AddWeights();
   ZarnOperand n = Normal();
   ZarnOperand v = ViewVector();
   EXPECT_EQ(ZARN_OPERAND_FILE(n.file), uint32(ZARN_FILE_IMM));
   EXPECT_EQ(ZARN_OPERAND_FILE(v.file), uint32(ZARN_FILE_IMM));
   EXPECT_TRUE(IsEmpty(ctx.eyeNormal));
   EXPECT_TRUE(IsEmpty(ctx.viewVector));
   EXPECT_TRUE(IsEmpty(ctx.eyePosition)) << "no eye position for the view vector";
   ZarnOperand t = ZarnEmit_NewTemp(b);
   ZarnEmit_Mov(b, t, n);
   ZarnEmit_Mov(b, t, v);
   Program p = Finish();
   EXPECT_EQ(p.References(), Refs{});
   EXPECT_EQ(p.statements, "MOV TEMP[0], IMM[0].xxyx\n"
                           "MOV TEMP[0], IMM[0].xxzx\n"
                           "END\n") << p.text;
   EXPECT_NE(p.text.find("IMM FLT32 {0, 1, -1, 0}\n"), std::string::npos) << p.text;
}


TEST_F(TransVSTest, LocalViewer)
{
   Fresh(STATE_FFP_LOCAL_VIEWER);
   ZarnOperand v = ViewVector();
   ZarnOperand again = ViewVector();
   EXPECT_EQ(memcmp(&v, &again, sizeof v), 0);
   EXPECT_EQ(memcmp(&v, &ctx.viewVector, sizeof v), 0);
   EXPECT_FALSE(IsEmpty(ctx.eyePosition)) << "the eye position stays cached";
   Program p = Finish();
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
   Normal();
   ViewVector();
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
   EXPECT_EQ(Count(p.statements, "RSQ"), 1u) << "nothing of the view vector is repeated";
   EXPECT_NE(p.text.find("IMM FLT32 {1, 0, 0, 0}\n"), std::string::npos) << p.text;

   /* Without a local viewer or a normal input, both are immediates. */
   Fresh();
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
   uint32 reg = ctx.viewVector.index0;
   StateFFPTransVSReleaseTemp(&ctx.emitter, &ctx.viewVector);
   ZarnOperand empty{};
   empty.swizzle = ZARN_SWIZZLE_IDENTITY;
   empty.modifiers = ZARN_MOD_MASK;
   EXPECT_EQ(memcmp(&ctx.viewVector, &empty, sizeof empty), 0);
   EXPECT_EQ(ZarnEmit_NewTemp(b).index0, reg) << "its register is free again";
   Finish();
}

} // namespace
