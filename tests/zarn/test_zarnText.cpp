/*
 * test_zarnText.cpp --
 *
 *    The text parser: statements turned into builder calls and checked by
 *    their token words, its errors and what a failed parse still returns,
 *    numbers under a comma-decimal locale, and the round trip of text to
 *    words and back for every form of the parser's subset.
 */

#include <locale.h>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "commaLocale.h"
#include "logCapture.h"
#include "zarnText.h"
#include "zarnTestUtil.h"

namespace {

using TextTest = ZarnTest;

// Returns a copy the test can keep. An empty vector stands for the parser's null result, so
// callers that read w[0] must start their text with an accepted program type. The optional sig and
// outputs are passed straight through to be filled.
Words
Parse(const std::string &text, ZarnSignature *sig = nullptr, ZarnOutputList *outputs = nullptr)
{
   uint32 *words = ZarnText_Parse(text.c_str(), nullptr, outputs, sig);
   if (words == nullptr) {
      return {};
   }
   // The bits of the first word above its low byte count the body words, and the two header words
   // come on top. For a bare "FRAG" the first word is 0x00000002, so 0 + 2 words are copied.
   Words w(words, words + (words[0] >> 8) + 2);
   // Must come after the copy, since the vector is built from this memory. Releasing it here also
   // lets the fixture compare pool use at TearDown.
   ZarnEmit_FreeProgram(words);
   return w;
}

std::string
Write(const Words &w)
{
   // The caller owns the returned text and releases it with free, so it is copied into a string
   // first.
   char *text = ZarnDump_Program(w.data());
   std::string s = text;
   free(text);
   return s;
}


TEST_F(TextTest, Statements)
{
   EXPECT_EQ(Parse("FRAG"), (Words{ 0x00000002, 0x00000001 }));

   Words mov = Body(Parse("VERT\n  3: MOV OUT[0], IN[1].yyyy\n"));
   // The label 3 leaves no trace in the words: the MOV labelled 0 in ErrorsEndTheParse starts with
   // the same 0x00500022.
   EXPECT_EQ(mov, (Words{ 0x00500022, 0x000003C3, 0x2A800102, 0 }));

   // An unknown program type is the case that gives null. Errors after a valid type still give a
   // program, as ErrorsEndTheParse checks.
   EXPECT_TRUE(Parse("PIXEL").empty()) << "not a program type";
   Words breakc = Body(Parse("FRAG 0: BREAKC_NZ_SAT TEMP[0].x"));
   // Fatal on a mismatch, because the checks below index up to breakc[2].
   ASSERT_EQ(breakc.size(), 3u);
   EXPECT_EQ(ZARN_INST_OPCODE(breakc[0]), ZARN_OP_BREAKC);
   // Comparing with the full mask demands both flags; a plain nonzero test would pass with only
   // one of them.
   EXPECT_EQ(breakc[0] & (ZARN_INST_SATURATE | ZARN_INST_TEST_NONZERO),
             ZARN_INST_SATURATE | ZARN_INST_TEST_NONZERO);
   EXPECT_EQ(breakc[2], ZARN_SRC1_SINGLE);

   // The 15 of the range lands in the upper half of the second word and the slot 2 fills the
   // third.
   EXPECT_EQ(Body(Parse("FRAG DCL CB[2][0..15]")), (Words{ 0x020F3018, 0x000F0000, 2 }));
   // The mask shows in the first word: xy gives the 3 in 0x04030818, where the CB declaration
   // above, written without a mask, has F.
   EXPECT_EQ(Body(Parse("VERT DCL IN[0].xy, GENERIC[1]")),
             (Words{ 0x04030818, 0x00000000, 0x00000104 }));
   EXPECT_EQ(Body(Parse("FRAG IMM BOOL {true, false, false, false}")),
             (Words{ 0x000C0029, 1, 0, 0, 0 }));

   ZarnSignatureEntry in[ZARN_TEXT_MAX_SIG_ENTRIES], out[ZARN_TEXT_MAX_SIG_ENTRIES],
      pc[ZARN_TEXT_MAX_SIG_ENTRIES];
   // The counts start at 9 so that a parser which added to them, or left an unused one alone,
   // would fail. pcCount must become 0 although the text has no such entry.
   ZarnSignature sig = { 9, 9, 9, in, out, pc };
   Parse("HULL SIG OUT[0], POSITION SIG IN[2].xy SIG OUT[1].z, CLIP_DISTANCE", &sig);
   EXPECT_EQ(sig.inCount, 1u);
   EXPECT_EQ(sig.pcCount, 0u);
   ASSERT_EQ(sig.outCount, 2u);
   // Register 0 comes first and 15 is the full xyzw mask, taken because OUT[0] names no
   // components. The bytes are compared directly, so the order and width of the entry's leading
   // fields matter too.
   const uint32 position[5] = { 0, 1, 15, 0, 0 };
   EXPECT_EQ(memcmp(&out[0], position, sizeof position), 0);
   EXPECT_EQ(out[1].systemValue, ZARN_SV_CLIP_DISTANCE);
   EXPECT_EQ(in[0].mask, 0x3u);

   ZarnOutputList outputs;
   Parse("GEOM DCL OUT[2].xyz, COLOR[1]", nullptr, &outputs);
   ASSERT_EQ(outputs.count, 1u);
   EXPECT_EQ(outputs.records[0].semantic, ZARN_SEMANTIC_COLOR);
   // x, y and z are bits 1, 2 and 4, which add up to 7.
   EXPECT_EQ(outputs.records[0].mask, 0x7u);
}


TEST_F(TextTest, ErrorsEndTheParse)
{
   struct Row {
      const char *text;
      std::vector<int> errors;
   };
   // Errors are listed in the order logged. Each failing row ends with 1892, with at most one more
   // specific error before it. The range rows probe the limits: 4294967296 no longer fits 32 bits,
   // and 0..4294967295 spans too many registers, while 4294901760..4294967295 passes because its
   // ends differ by just 65535.
   const Row rows[] = {
      { "FRAG DCL CB[0..3][1]", { 978, 1892 } },
      { "FRAG IMM FLT32 {1, 2, 3}", { 456, 1892 } },
      { "FRAG IMM DOUBLE {1, 2}", { 1892 } },
      { "FRAG BOGUS", { 1892 } },
      { "FRAG ?", { 1892 } },
      { "FRAG 0: FROB TEMP[0]", { 1893, 1892 } },
      { "FRAG 0: _SAT", { 1632, 1892 } },
      { "FRAG DCL CYCLE_COUNTER[0]", { 1893, 1892 } },
      { "FRAG DCL UAV[0], TYPED, 2D, FLOAT", { 1893, 1892 } },
      { "FRAG PROPERTY FS_KIND 1", { 1893, 1892 } },
      { "FRAG PROPERTY INDEX_RANGE IN[3..1]", { 1892 } },
      { "FRAG DCL TEMP[0..3].yx", { 609, 1892 } },
      { "FRAG 0: MOV TEMP[0], TEMP[1].xy", { 659, 1892 } },
      { "FRAG 0: MOV TEMP[0], TEMP[1].xyzq", { 655, 1892 } },
      { "FRAG 0: MOV TEMP[0] TEMP[1]", { 456, 1892 } },
      { "FRAG DCL TEMP[0.3]", { 497, 1892 } },
      { "FRAG IMM FLT32 {a, 0, 0, 0}", { 555, 1892 } },
      { "FRAG 0: MOV TEMP[x], TEMP[1]", { 413, 1892 } },
      { "FRAG DCL TEMP[]", { 352, 1892 } },
      { "FRAG DCL CONST[4294967296]", { 352, 1892 } },
      { "FRAG DCL CONST[0..4294967295]", { 497, 1892 } },
      { "FRAG DCL CONST[4294901760..4294967295]", {} },
      { "FRAG DCL CONST[3..1]", { 497, 1892 } },
      { "FRAG PROPERTY TESS_DOMAIN CUBE", { 413, 1892 } },
      { "FRAG DCL , X", { 302, 1892 } },
      { "FRAG SIG 1[0]", { 249, 1892 } },
      { "VERT", {} },
   };
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   for (const Row &row : rows) {
      SCOPED_TRACE(row.text);
      // One capture serves all rows, so this marks where the current row's lines begin. It has to
      // be read before Parse.
      size_t before = log.Lines().size();
      Words w = Parse(row.text);
      EXPECT_EQ(w.size(), (w[0] >> 8) + 2) << "a program in any case";
      std::vector<std::string> lines = log.Lines();
      std::vector<int> errors;
      for (size_t i = before; i < lines.size(); i++) {
         int error, at;
         size_t p = lines[i].find("ZARN text parser error #");
         // Any other log line during a parse fails the test, so the parser must log nothing but
         // its own errors here.
         ASSERT_NE(p, std::string::npos) << lines[i];
         // Both numbers must be present, but the position is not compared for these rows; the long
         // name below checks one.
         ASSERT_EQ(sscanf(lines[i].c_str() + p, "ZARN text parser error #%d at %d", &error, &at), 2);
         errors.push_back(error);
      }
      EXPECT_EQ(errors, row.errors);
   }

   // "FRAG 0: " takes 8 characters and the name 256, so the reported position 264 is the end of
   // the name.
   std::string longName(256, 'A');
   size_t before = log.Lines().size();
   Parse("FRAG 0: " + longName);
   EXPECT_NE(log.Lines()[before].find("#258 at 264"), std::string::npos) << log.Lines()[before];

   /* The statements before the failing one are kept. */
   Words partial = Parse("FRAG\nDCL TEMP[0..1]\n0: MOV TEMP[0], TEMP[1]\n1: MOV TEMP[0], NOPE[1]\n");
   // Two words for the DCL and four for the first MOV. The second MOV fails at NOPE, after its
   // destination was read, and adds no words at all.
   EXPECT_EQ(Body(partial), (Words{ 0x000F1010, 0x00010000, 0x00500022, 0x000003C4,
                                    0x72000104, 0 }));
}


TEST_F(TextTest, NumbersIgnoreTheLocale)
{
   // Parsing and writing both have to happen before Restore, or the comma locale would not be
   // exercised. A locale-aware conversion would stop at the point and read 0.5 as 0, or print it
   // as 0,5.
   CommaLocale comma;
   if (comma.name == nullptr) {
      GTEST_SKIP() << "no comma-decimal locale is installed";
   }
   const std::string text = "FRAG\nIMM FLT32 {0.5, 1.5, 0, 0}\n";
   Words w = Parse(text);
   std::string back = Write(w);
   comma.Restore();
   // These are the IEEE single-precision bits of 0.5 and 1.5.
   EXPECT_EQ(Body(w), (Words{ 0x00000029, 0x3F000000, 0x3FC00000, 0, 0 }));
   EXPECT_EQ(back, text);
}


/* Text to words and back again for every form of the subset. */
TEST_F(TextTest, RoundTrip)
{
   // Each text must be exactly what the writer prints, down to spacing, nesting indent and number
   // format, because it is compared as a string. Labels have to count up from 0 without a break,
   // even across a SECTION, since the words don't store them.
   const char *const programs[] = {
      "VERT\n"
      "DCL IN[0], POSITION\n"
      "DCL IN[2].xy, GENERIC[3]\n"
      "DCL OUT[0], POSITION\n"
      "DCL OUT[1].xyz, COLOR[1]\n"
      "DCL TEMP[0..3]\n"
      "DCL CONST[0..7]\n"
      "DCL CONST[9]\n"
      "DCL CONSTSCRATCH[0..2]\n"
      "DCL CONSTINT[1]\n"
      "DCL CONSTBOOL[0..1]\n"
      "IMM FLT32 {1, 0.5, -2.25, 1.00000001e-10}\n"
      "IMM INT32 {-7, 9, 0, 2147483647}\n"
      "IMM BOOL {true, false, false, false}\n"
      "  0: MOV TEMP[0], CONST[TEMP[2].x+4]\n"
      "  1: MAD_SAT OUT[0].xy, -|IN[0].wzyx|, IMM[0].x, CONST[TEMP[1].y-3]\n"
      "  2: UIF_NZ TEMP[0].x\n"
      "  3:   BREAKC_Z TEMP[1].y\n"
      "  4: ELSE\n"
      "  5:   CAL :9\n"
      "  6: ENDIF\n"
      "  7: END\n",

      "FRAG\n"
      "DCL IN[0].xyz, COLOR[1], LINEAR_SAMPLE\n"
      "DCL IN[1], GENERIC[0], PERSPECTIVE\n"
      "PROPERTY FS_COORD_PIXEL_CENTER INTEGER\n"
      "DCL CB[2][0..15]\n"
      "DCL TEMPX[1][0..3].xy\n"
      "IMM ARRAY32 {\n {1, 2, 3, 4}\n {5, 6, 7, 4294967295} }\n"
      "DCL SAMP[0]\n"
      "DCL RES[1], 2DMS, 8, FLOAT\n"
      "DCL RES[2], 2D, UNORM, SNORM, SINT, UINT\n"
      "DCL RES[3], UNKNOWN, MIXED, STRUCTURED, 16\n"
      "DCL RES[4], UNKNOWN, MIXED, RAW\n"
      "DCL UAV[1], STRUCTURED, 8, GLC, OPC\n"
      "DCL UAV[2], RAW\n"
      "DCL OUTPUT_DEPTH_GREATER_EQUAL[0]\n"
      "PROPERTY INDEX_RANGE IN[0..1].xyz\n"
      "  0: SAMPLE TEMP[0], IN[0], RES[2], SAMP[0], (-1,0,7), 2DARRAY, FLOAT, UINT, SINT, MIXED\n"
      "  1: LOAD TEMP[0], CB[2][TEMPX[1][5].w+2], RES[1], (1,2,3)\n"
      "  2: MOV TEMPX[1][TEMP[0].z].xy, CB[TEMP[3].x][7]\n"
      "  3: DISCARDC_NZ TEMP[0].x\n"
      "  4: RESINFO TEMP[0], TEMP[0], RES[3], BUFFER\n",

      "HULL\n"
      "DCL IN[2][0], GENERIC[0]\n"
      "DCL INPUT_CONTROL_POINT[3][4].xy, GENERIC[4]\n"
      "DCL INPUT_PATCH_CONSTANT[1].x\n"
      "PROPERTY INPUT_CONTROL_POINT_COUNT 3\n"
      "PROPERTY TESS_DOMAIN TRI\n"
      "PROPERTY TESS_PARTITIONING FRACTIONAL_ODD\n"
      "PROPERTY TESS_OUTPUT_PRIMITIVE TRIANGLE_CW\n"
      "PROPERTY HS_MAX_TESS_FACTOR 64\n"
      "PROPERTY HS_FORK_INSTANCE_COUNT 2\n"
      "DCL OUTPUT_CONTROL_POINT_ID[0]\n"
      "SECTION HS_FORK_PHASE\n"
      "PROPERTY REFACTORING_ALLOWED\n"
      "DCL INPUT_FORK_INSTANCE_ID[0]\n"
      "  0: MOV TEMP[0], INPUT_CONTROL_POINT[INPUT_FORK_INSTANCE_ID[0].x][4]\n"
      "SECTION HS_JOIN_PHASE\n"
      "DCL INPUT_JOIN_INSTANCE_ID[0]\n"
      "  1: RET\n",

      "GEOM\n"
      "DCL IN[][3][1], GENERIC[0]\n"
      "PROPERTY GS_INPUT_PRIMITIVE TRIANGLE_ADJACENCY\n"
      "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_1\n"
      "PROPERTY GS_MAX_OUTPUT_VERTICES 6\n"
      "PROPERTY GS_INSTANCE_COUNT 2\n"
      "DCL OUT[0], POSITION\n"
      "DCL PRIMID[0]\n"
      "  0: EMIT_STREAM STREAM[1]\n",

      "DOMA\n"
      "DCL INPUT_CONTROL_POINT[3][0], GENERIC[0]\n"
      "DCL INPUT_PATCH_CONSTANT[0].x, TESSFACTOR\n"
      "DCL INPUT_PATCH_CONSTANT[1].y\n"
      "DCL INPUT_DOMAIN_POINT[0].xy\n"
      "PROPERTY INPUT_CONTROL_POINT_COUNT 3\n"
      "PROPERTY TESS_DOMAIN QUAD\n",

      "COMP\n"
      "PROPERTY THREAD_GROUP_COUNT 8, 4, 1\n"
      "PROPERTY ENABLE_RAW_AND_STRUCTURED_BUFFERS\n"
      "PROPERTY ENABLE_DOUBLE_PRECISION_FLOAT_OPS\n"
      "PROPERTY FORCE_EARLY_DEPTH_STENCIL\n"
      "DCL INPUT_THREAD_ID[0].xyz\n"
      "DCL UAV[0], RAW\n"
      "  0: STORE_RAW UAV[0].x, INPUT_THREAD_ID[0].x, TEMPX[0][INPUT_THREAD_ID[0].y+5]\n"
      "  1: SYNC\n",
   };
   for (const char *text : programs) {
      SCOPED_TRACE(text);
      LogCapture log;
      ASSERT_TRUE(log.AttachAlone());
      Words w = Parse(text);
      // Checked separately because a failed parse still returns the statements before the error.
      EXPECT_TRUE(log.Matching("parser error").empty());
      EXPECT_EQ(Write(w), text);
      // If the text comparison fails but this one holds, the difference is only in formatting and
      // the words survived.
      EXPECT_EQ(Parse(Write(w)), w);
   }
}

} // namespace
