/*
 * test_stateFFPTransGS.cpp --
 *
 *    The fixed-function geometry program on hand-built vertex output
 *    tables and geometry keys: pass-through with the flat-shading colour
 *    selection, wrapping, point quads with their sizes and sprite
 *    coordinates, point-fill triangles, the input swizzles and the table
 *    limit.
 */

#include <algorithm>

#include "shaderTransTestUtil.h"
#include "stateFFP.h"
#include "stateFFPTransGSInt.h"

namespace {

// One row of a vertex output table: the semantic, its index and the mask of the components
// written.
struct Out {
   uint8 semantic, index, mask;
};

// Rows keep the order of the list, and that position is the register number the tests expect: the
// second entry is read as IN[v][1] and written as OUT[1].
ZarnOutputList
Table(std::initializer_list<Out> entries)
{
   ZarnOutputList list{};
   for (const Out &e : entries) {
      list.records[list.count++] = { e.semantic, e.index, e.mask };
   }
   return list;
}

// Counts plain substrings, so the choice of needle matters: "MOV OUT[" leaves out "MOVC OUT[",
// while "CUT" also finds "CUT_STREAM".
size_t
Count(const std::string &text, const std::string &what)
{
   size_t n = 0;
   for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      n++;
   }
   return n;
}

// Runs one key through translation and returns the program as text. The one key serves as both key
// arguments, so each test sets just the flags and the wrap mask.
class GSTest : public ShaderTransTest {
protected:
   uint32 ProgramType() const override { return ZARN_PROGRAM_GEOMETRY; }

   StateFFPVSKey key{};

   std::string Translate(uint32 flags, const ZarnOutputList &table, uint64 wrapMask = 0)
   {
      // Each call needs a new builder, since the previous call destroyed its own and left the
      // pointer null.
      Fresh();
      key.gsFlags = uint8(flags);
      key.wrapMask = wrapMask;
      EXPECT_TRUE(StateFFPTransGS_Translate(b, &key, &key, &table));
      ZarnCompiledProgram prog;
      ZarnEmit_Finish(b, &prog, nullptr, nullptr);
      ZarnEmit_Destroy(b);
      b = nullptr;
      // The first word holds the header length in its low byte and the body length in the bits
      // above, both in words: 0x502 would mean 2 + 5 = 7 words. The copy has to be made before the
      // program's own words are freed.
      Words words(prog.words, prog.words + (prog.words[0] & 0xFF) + (prog.words[0] >> 8));
      ZarnEmit_FreeProgram(prog.words);
      StateRef_Free(&prog.stateRefs);
      return ProgramText(words);
   }
};


// The set components are packed to the front and the free places repeat the first of them. Mask
// 0xA has y and w, giving (1, 3, 1, 1); mask 0x3 gives (0, 1, 0, 0).
TEST_F(GSTest, InputSwizzlePacksTheMask)
{
   ZarnOutputList t = Table({ { 4, 0, 0x3 }, { 4, 1, 0x1 }, { 4, 2, 0x7 }, { 4, 3, 0xF },
                              { 4, 4, 0xA } });
   const uint8 expected[] = { ZARN_SWIZZLE(0, 1, 0, 0), ZARN_SWIZZLE(0, 0, 0, 0),
                              ZARN_SWIZZLE(0, 1, 2, 0), ZARN_SWIZZLE(0, 1, 2, 3),
                              ZARN_SWIZZLE(1, 3, 1, 1) };
   for (uint32 i = 0; i < 5; i++) {
      ZarnOperand op = StateFFPTransGSInput(&t, i);
      EXPECT_EQ(op.swizzle, expected[i]) << i;
      EXPECT_EQ(ZARN_OPERAND_FILE(op.file), uint32(ZARN_FILE_IN));
      // A geometry input takes two indices, as in IN[1][1]; index0 carries the table row.
      EXPECT_EQ(ZARN_OPERAND_INDEX_COUNT(op.file), 2u);
      EXPECT_EQ(op.index0, i);
      EXPECT_EQ(op.modifiers & ZARN_MOD_MASK, 0xFu);
   }
}


// The primitive is emitted as it came, one EMIT per vertex and no CUT. Only triangles pay for the
// colour selection, which adds one MOVC per vertex; lines and points copy their colour directly.
TEST_F(GSTest, PassThrough)
{
   ZarnOutputList t = Table({ { ZARN_SEMANTIC_POSITION, 0, 0xF }, { ZARN_SEMANTIC_COLOR, 0, 0xF },
                              { ZARN_SEMANTIC_GENERIC, 1, 0x3 } });
   struct Row {
      uint32 primClass, vertices;
      bool colourSelected;
   } rows[] = { { STATE_FFP_CLASS_TRIANGLES, 3, true }, { STATE_FFP_CLASS_LINES, 2, false },
                { STATE_FFP_CLASS_POINTS, 1, false } };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.primClass);
      std::string text = Translate(row.primClass, t);
      EXPECT_EQ(Count(text, "EMIT_STREAM"), row.vertices) << text;
      EXPECT_EQ(Count(text, "CUT"), 0u) << text;
      EXPECT_EQ(Count(text, "MOVC"), row.colourSelected ? row.vertices : 0) << text;
      // Three outputs for each vertex. The selected colour is also written by a plain MOV, through
      // an indirect vertex index, so it counts here as well.
      EXPECT_EQ(Count(text, "MOV OUT["), row.vertices * 3) << text;
   }
   std::string tri = Translate(STATE_FFP_CLASS_TRIANGLES, t);
   /* The colour of vertex 2 comes from the vertex the flat-shading sign picks. */
   EXPECT_NE(tri.find("IMM INT32 {0, 1, 2, 0}"), std::string::npos) << tri;
   // The immediate holds the vertex numbers, so this chooses between vertex 0 (x) and vertex 2 (z)
   // and leaves the number in TEMP[0].x.
   EXPECT_NE(tri.find("MOVC TEMP[0].x, CONSTSCRATCH[0].wwww, IMM[0].xxxx, IMM[0].zzzz\n"),
             std::string::npos) << tri;
   // The three colour moves read the same, because each vertex reloads TEMP[0].x before its own
   // move.
   EXPECT_EQ(Count(tri, "MOV OUT[1], IN[TEMP[0].x][1]\n"), 3u) << tri;
}


// A component that lies more than 0.5 below the largest of the three vertices is raised by 1. With
// 0.9, 0.1 and 0.2 the maximum is 0.9, the differences are 0, 0.8 and 0.7, and the results are
// 0.9, 1.1 and 1.2.
TEST_F(GSTest, WrapMovesFlaggedComponents)
{
   ZarnOutputList t = Table({ { ZARN_SEMANTIC_POSITION, 0, 0xF }, { ZARN_SEMANTIC_GENERIC, 1, 0xF } });
   // The mask has four bits per coordinate set. 0x10 is bit 0 of the second nibble, so it flags x
   // of GENERIC 1 and nothing else.
   std::string x = Translate(STATE_FFP_CLASS_TRIANGLES, t, 0x10);
   // Two MAX instructions find the largest of three vertices.
   EXPECT_EQ(Count(x, "MAX TEMP"), 2u) << x;
   /* W = (1, 0, 0, 0) from the shared immediate {1, 0, 0.5, 0}. */
   EXPECT_NE(x.find("IMM FLT32 {1, 0, 0.5, 0}"), std::string::npos) << x;
   EXPECT_NE(x.find("ADD TEMP[1], TEMP[0], -IN[1][1]\n"), std::string::npos) << x;
   EXPECT_EQ(Count(x, "SLT TEMP[2], IMM[0].zzzz, TEMP[1]\n"), 3u) << x;
   EXPECT_EQ(Count(x, "MAD OUT[1], TEMP[2], IMM[0].xyyy, IN["), 3u) << x;
   EXPECT_EQ(Count(x, "SLT"), 3u) << x;
   std::string all = Translate(STATE_FFP_CLASS_TRIANGLES, t, 0xF0);
   // With all four components flagged W needs no zeros, so 0.5 is now the second value of the
   // immediate and W is .xxxx.
   EXPECT_NE(all.find("IMM FLT32 {1, 0.5, 0, 0}"), std::string::npos) << all;
   EXPECT_EQ(Count(all, "MAD OUT[1], TEMP[2], IMM[0].xxxx, IN["), 3u) << all;
   /* Points never wrap, nor do sets whose nibble is clear. */
   EXPECT_EQ(Count(Translate(STATE_FFP_CLASS_POINTS, t, 0xF0), "SLT"), 0u);
   // 0xF flags set 0, which this table does not contain.
   EXPECT_EQ(Count(Translate(STATE_FFP_CLASS_TRIANGLES, t, 0xF), "SLT"), 0u);
}


TEST_F(GSTest, Expansion)
{
   ZarnOutputList withSize = Table({ { ZARN_SEMANTIC_POSITION, 0, 0xF },
                                     { ZARN_SEMANTIC_PSIZE, 0, 0x1 } });
   std::string points = Translate(STATE_FFP_CLASS_POINTS | STATE_FFP_POINT_EXPAND, withSize);
   // One point becomes a single strip of four vertices, so no CUT is needed.
   EXPECT_EQ(Count(points, "EMIT_STREAM"), 4u);
   EXPECT_EQ(Count(points, "CUT_STREAM"), 0u);
   EXPECT_NE(points.find("GS_MAX_OUTPUT_VERTICES 4"), std::string::npos) << points;
   // The size comes from the PSIZE output, row 1 of the table, and MAX keeps it from falling below
   // a lower bound.
   EXPECT_NE(points.find("MAX TEMP[1].xy, IN[0][1].xxxx"), std::string::npos) << points;
   /* The corners from the shared immediate {-0.5, 0, 0.5, 0}, in order. */
   EXPECT_NE(points.find("IMM FLT32 {-0.5, 0, 0.5, 0}"), std::string::npos) << points;
   size_t c0 = points.find("MOV TEMP[0], IMM[0].xxyy"), c1 = points.find("MOV TEMP[0], IMM[0].xzyy");
   size_t c2 = points.find("MOV TEMP[0], IMM[0].zxyy"), c3 = points.find("MOV TEMP[0], IMM[0].zzyy");
   // npos is the largest size_t, so this check together with the strict order below proves that
   // all four corners were found. They run (-0.5, -0.5), (-0.5, 0.5), (0.5, -0.5), (0.5, 0.5).
   EXPECT_NE(c3, std::string::npos) << points;
   EXPECT_TRUE(c0 < c1 && c1 < c2 && c2 < c3) << points;

   /* Sprites without GENERIC 0: one more output carries the coordinates. */
   ZarnOutputList bare = Table({ { ZARN_SEMANTIC_POSITION, 0, 0xF } });
   std::string sprite = Translate(STATE_FFP_CLASS_POINTS | STATE_FFP_POINT_SPRITE, bare);
   EXPECT_NE(sprite.find("DCL OUT[1], GENERIC[0]"), std::string::npos) << sprite;
   EXPECT_EQ(Count(sprite, "MOVC OUT[1]"), 4u) << sprite;
   EXPECT_NE(sprite.find("MUL TEMP[0].x, CONSTSCRATCH[0].zzzz, CONSTSCRATCH[0].yyyy"),
             std::string::npos) << sprite;
   /* Corner 0 from {-0.5, 0, 1, 0.5}: flipped (0, 0, 0, 1), else (0, 1, 0, 1). */
   EXPECT_NE(sprite.find("MOVC OUT[1], TEMP[0].yyyy, IMM[0].yyyz, IMM[0].yzyz\n"),
             std::string::npos) << sprite;
   /* Without PSIZE the size is the render state's, through a reference. */
   EXPECT_EQ(Count(sprite, "MAX TEMP[1].xy, CONSTSCRATCH[3].xxxx, CONSTSCRATCH[1].xxxx"), 4u)
      << sprite;

   /* Point fill: 12 vertices, a CUT after the 4th and the 8th. */
   std::string fill = Translate(STATE_FFP_CLASS_TRIANGLES | STATE_FFP_POINT_EXPAND, withSize);
   // Three vertices with one quad each make 3 * 4 = 12.
   EXPECT_NE(fill.find("GS_MAX_OUTPUT_VERTICES 12"), std::string::npos) << fill;
   std::string order;
   for (size_t at = fill.find("_STREAM"); at != std::string::npos; at = fill.find("_STREAM", at + 1)) {
      // Steps back from "_STREAM" to the space before the opcode and takes its first letter, E for
      // EMIT or C for CUT. The last quad is not followed by a CUT.
      order += fill[fill.rfind(' ', at) + 1];
   }
   EXPECT_EQ(order, "EEEECEEEECEEEE") << fill;
}


// 32 outputs are accepted and 33 refused. The entry points are called directly because the
// Translate helper expects success.
TEST_F(GSTest, TableLimit)
{
   ZarnOutputList t{};
   t.count = 33;
   for (uint32 i = 0; i < t.count; i++) {
      t.records[i] = { ZARN_SEMANTIC_GENERIC, uint8(i), 0xF };
   }
   key.gsFlags = STATE_FFP_CLASS_TRIANGLES;
   EXPECT_FALSE(StateFFPTransGS_Translate(b, &key, &key, &t));
   ZarnCompiledProgram out;
   EXPECT_FALSE(StateFFP_CompileGeometryProgram(&key, &key, &out, &t));
   // A refused compile still has to leave words null, as the free calls that follow work on the
   // same structure. Freeing twice must do no harm.
   EXPECT_EQ(out.words, nullptr);
   StateFFP_FreeGeometryProgram(&out);
   StateFFP_FreeGeometryProgram(&out);

   t.count = 32;
   ASSERT_TRUE(StateFFP_CompileGeometryProgram(&key, &key, &out, &t));
   EXPECT_NE(out.words, nullptr);
   StateFFP_FreeGeometryProgram(&out);
   EXPECT_EQ(out.words, nullptr);
}

} // namespace
