/*
 * The GLSL generator's walk, without GL: programs from the text parser and
 * the builder go in, the declarations and body texts are compared. The
 * GL manager's fields that the generator reads are set by each case.
 */

#include <bit>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GLManager.h"
#include "GLShaderInt.h"
#include "GLShaderZarnInt.h"
#include "kvrMemMgr.h"
#include "commaLocale.h"
#include "logCapture.h"
#include "zarnEmit.h"
#include "zarnShaders.h"
#include "zarnText.h"

namespace {

using Words = std::vector<uint32>;

// What one translation gives back. The two strings are copies taken before the shader's own texts
// are freed, so from the shader itself a test reads the info it gathered: slots, buffer sizes and
// usage bits.
struct Result {
   Bool ok = FALSE;
   std::string decls;
   std::string body;
   std::unique_ptr<GLShaderZarnShader> shader;
};

// Counts matches by restarting the search one character past the last hit, so overlapping hits
// count too: "aa" occurs twice in "aaa". Callers choose needles that cannot overlap themselves,
// which makes the result a plain count of statements or definitions.
size_t
Occurrences(const std::string &text, const std::string &needle)
{
   size_t n = 0;
   for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) {
      n++;
   }
   return n;
}

Words
Parse(const std::string &text)
{
   // The parser's array is copied and freed here, so callers own nothing but the vector. A text
   // that does not parse gives an empty vector, which Translate turns into a test failure instead
   // of reading a header that is not there.
   uint32 *words = ZarnText_ParseProgram(text.c_str(), nullptr, nullptr);
   if (words == nullptr) {
      return {};
   }
   // The first word holds the length of the body from bit 8 up, and the two header words are not
   // part of it. A body of three words therefore makes a vector of five.
   Words w(words, words + (words[0] >> 8) + 2);
   ZarnEmit_FreeProgram(words);
   return w;
}

// Ends the emitter's life: it is finished, then destroyed, and the caller must not touch the
// pointer again. The words are copied before the program is freed, and the state references that
// come with it are released as well.
Words
Finish(ZarnEmitter *b)
{
   ZarnCompiledProgram prog;
   ZarnEmit_Finish(b, &prog, nullptr, nullptr);
   ZarnEmit_Destroy(b);
   Words w(prog.words, prog.words + (prog.words[0] >> 8) + 2);
   ZarnEmit_FreeProgram(prog.words);
   StateRef_Free(&prog.stateRefs);
   return w;
}

// A temporary with a single index, usable on either side of an instruction. 0xE4 is the identity
// swizzle: its two-bit fields read 0, 1, 2, 3 from the low end, for x, y, z, w. The mask matters
// for a destination: 0x3 writes xy.
ZarnOperand
Temp(uint32 reg, uint8 mask = 0xF)
{
   ZarnOperand op = {};
   op.swizzle = 0xE4;
   op.file = uint8(ZARN_FILE_TEMP | ZARN_OPERAND_INDICES(1));
   op.modifiers = mask;
   op.index0 = reg;
   return op;
}

// The destination for a result nobody wants. It has no index, and an instruction with two results
// uses it to keep its operand positions, as the IMUL cases do.
ZarnOperand
NullDst()
{
   ZarnOperand op = {};
   op.swizzle = 0xE4;
   op.file = ZARN_FILE_NULL;
   return op;
}


// The generator works on process-wide state: the GL manager's fields, the opcode table built from
// them and the memory pools. Each test starts with that state zeroed and rebuilt and ends by
// putting it back, so a case may set quirks freely without undoing them.
class ShaderZarnTest : public testing::Test {
protected:
   LogCapture log;
   // Active size of the shader pool before the test translates anything; TearDown expects to find
   // the same figure again.
   uint64 poolBefore = 0;

   void SetUp() override
   {
      // The memory manager is restarted first, so that the pool figure read next belongs to this
      // test alone.
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
      poolBefore = KVRMemMgr_GetPoolActive(KVRMEMPOOL_GLSHADER);
      ASSERT_TRUE(log.AttachAlone());
      // The manager has to be cleared before the tables are built, because the helper texts in
      // them depend on its quirks and GLSL level. In the other order a table could carry the
      // settings of whatever ran before.
      glManager = {};
      GLShader_InitTables();
   }

   void TearDown() override
   {
      // Clearing the fields alone would not be enough: a test may have built the opcode table
      // under quirks, so the table is built again from the cleared manager before the next test
      // sees it.
      glManager = {};
      GLShaderZarn_InitOpTable();
      EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_GLSHADER), poolBefore) << "texts freed";
   }

   /* The walk alone, or with the scan first (the definition's entry). */
   Result Translate(const Words &w, bool scan = true, const SM4Program *signatures = nullptr)
   {
      Result r;
      r.shader = std::make_unique<GLShaderZarnShader>();
      *r.shader = {};
      // ADD_FAILURE is used since the fatal assertions return without a value and cannot stand in
      // a function that returns one. The early return keeps the stage from being read out of an
      // empty vector.
      if (w.size() < 2) {
         ADD_FAILURE() << "no program";
         return r;
      }
      // The stage is in the low four bits of the second header word, so it always agrees with the
      // program and callers need not pass it.
      uint32 stage = w[1] & 0xF;
      // Without the scan, hand-made words reach the walk directly, which lets a test see how the
      // walk itself treats input that the scanner would refuse beforehand. Note that the two
      // entries take the stage and the shader in opposite order.
      r.ok = scan ? GLShaderZarn_TranslateShader(r.shader.get(), stage, w.data(), signatures) :
                    TranslateBody(stage, r.shader.get(), w.data(), signatures);
      // A header that is refused leaves no texts, and the strings stay empty. Since a blanked
      // shader also has empty strings, tests tell the two apart by ok.
      if (r.shader->declarations != nullptr) {
         r.decls = r.shader->declarations;
         r.body = r.shader->body;
      }
      // This has to follow the copies above. It also gives the memory back to the pool, without
      // which the balance check in TearDown would fail for every test that translates.
      GLShaderZarnFreeTexts(r.shader.get());
      return r;
   }

   Result Translate(const std::string &text, bool scan = true)
   {
      // The parser reports errors only in the log, so the count is compared around the parse. A
      // typo in a test's program then shows up as a parser error with its text, not as a puzzling
      // difference in the generated GLSL.
      size_t before = Count("parser error");
      Words w = Parse(text);
      EXPECT_EQ(Count("parser error"), before) << text << log.All();
      return Translate(w, scan);
   }

   size_t Count(const std::string &needle) { return log.Matching(needle).size(); }
};


// Checks the table's shape for each opcode, then a handful of rows by value. An opcode needs a
// handler or a GLSL name to be translated at all, and one marked special has to have the handler.
TEST_F(ShaderZarnTest, OpTableHasEveryOpcode)
{
   for (uint32 op = 0; op < ZARN_OPCODE_COUNT; op++) {
      SCOPED_TRACE(op);
      const ZarnGLSLOpInfo &row = GLShaderZarnOpTable[op];
      // The one opcode with neither handler nor name. The walk answers it with a report of an
      // unsupported opcode, which Limits checks.
      if (op == ZARN_OP_INTERFACE_CALL) {
         EXPECT_EQ(row.handler, nullptr);
         EXPECT_EQ(row.glslName, nullptr);
         continue;
      }
      EXPECT_TRUE(row.handler != nullptr || row.glslName != nullptr);
      EXPECT_TRUE(row.kind != GLSHADER_OP_SPECIAL || row.handler != nullptr);
      if (row.helperText != nullptr) {
         // The terminator is counted and the bound is strict, so the longest helper text that
         // passes has 1021 characters.
         EXPECT_LT(strlen(row.helperText) + 1, 1023u) << "fits the helper buffer";
      }
   }
   EXPECT_STREQ(GLShaderZarnOpTable[ZARN_OP_RSQ].glslName, "inversesqrt");
   EXPECT_STREQ(GLShaderZarnOpTable[ZARN_OP_DP4].glslName, "dot");
   EXPECT_EQ(GLShaderZarnOpTable[ZARN_OP_DP3].kind, GLSHADER_OP_DOT);
   // One bit per source that is read as an integer: 7 covers the three sources of UMAD, 1 the only
   // source of I2F. It decides how a modifier prints; I2F of a negated temporary subtracts from
   // ivec4(0) after floatBitsToInt, as a row of Statements shows.
   EXPECT_EQ(GLShaderZarnOpTable[ZARN_OP_UMAD].intSourceMask, 7u);
   EXPECT_EQ(GLShaderZarnOpTable[ZARN_OP_I2F].intSourceMask, 1u);
   EXPECT_EQ(GLShaderZarnOpTable[ZARN_OP_SWAPC].statementOp, 1u);
   EXPECT_EQ(GLShaderZarnOpTable[ZARN_OP_IMM_ATOMIC_UMIN].statementOp, 1u);
   // The coordinate, the resource, the sampler and the two gradients, in the order the SAMPLE_D
   // row of SamplingSetsUsageBits writes them.
   EXPECT_EQ(GLShaderZarnOpTable[ZARN_OP_SAMPLE_D].sourceCount, 5u);
}


TEST_F(ShaderZarnTest, NamingTables)
{
   struct Row {
      uint32 stage;
      uint32 file;
      const char *name;
   };
   // The same file can be named differently from stage to stage, as the two sampler rows show. The
   // %s places are filled in order with already formatted pieces: for cc%s[%s] the pieces "_0" and
   // "5" give cc_0[5], so the underscore belongs to the first piece and not to the format.
   const Row rows[] = {
      { ZARN_PROGRAM_VERTEX, ZARN_FILE_SAMP, "SV%s%s" },
      { ZARN_PROGRAM_PIXEL, ZARN_FILE_SAMP, "S%s%s" },
      { ZARN_PROGRAM_GEOMETRY, ZARN_FILE_IN, "V[%s*%s+%s]" },
      { ZARN_PROGRAM_HULL, ZARN_FILE_INPUT_CONTROL_POINT, "V[%s*dim+%s]" },
      { ZARN_PROGRAM_HULL, ZARN_FILE_OUTPUT_CONTROL_POINT, "ds_generic%s[%s]" },
      { ZARN_PROGRAM_DOMAIN, ZARN_FILE_INPUT_DOMAIN_POINT, "domainPt" },
      { ZARN_PROGRAM_COMPUTE, ZARN_FILE_THREAD_GROUP_SHARED_MEMORY, "TGSM%s" },
      { ZARN_PROGRAM_COMPUTE, ZARN_FILE_CB, "cc%s[%s]" },
      { ZARN_PROGRAM_VERTEX, ZARN_FILE_PRIMID, "" },
      { ZARN_PROGRAM_PIXEL, ZARN_FILE_OUTPUT_DEPTH_LESS_EQUAL, "oDepth" },
      { ZARN_PROGRAM_DOMAIN, ZARN_FILE_THIS_POINTER, "" },
   };
   for (const Row &row : rows) {
      EXPECT_STREQ(GLShaderZarnGetNamingTable(row.stage)[row.file], row.name)
         << row.stage << " " << row.file;
   }
   // No entry may be null, since the names are used as format strings. A file that a stage has no
   // name for holds an empty string instead, like the primitive id in a vertex program.
   for (uint32 stage = 0; stage < 6; stage++) {
      for (uint32 file = 0; file < ZARN_FILE_COUNT; file++) {
         EXPECT_NE(GLShaderZarnGetNamingTable(stage)[file], nullptr);
      }
   }
   // Stages run from 0 to 5, so 6 is the first value past the end. The death test runs the call in
   // a child process, which leaves this process and its log as they were.
   EXPECT_DEATH(GLShaderZarnGetNamingTable(6), "NOT_REACHED .*GLShaderZarnCommon");
}


/* One instruction or a short program in, a line of the body (or declarations) out. */
TEST_F(ShaderZarnTest, Statements)
{
   struct Row {
      const char *program;
      const char *body;        /* expected in the body */
      const char *decls;       /* expected in the declarations, or NULL */
   };
   // Some rules behind the rows. DP3 yields one float, so a mask of three components needs vec3()
   // around it. A vertex constant past CONST[0..7] reads zero; a computed index is compared as
   // uint, so -1 becomes 4294967295 and fails the test against 8 as well. Pixel constants have no
   // such guard. The integer immediate -7 prints as 4294967289u in a MOV but as -7 where IMAX
   // reads it signed. Geometry inputs lie in one flat array: IN[2][1] is V[2*2+1], element 5.
   const Row rows[] = {
      { "VERT\nDCL TEMP[0..2]\n0: ADD TEMP[0], TEMP[1], TEMP[2]\n",
        "R[0] = ADD(R[1],R[2]);\n", "#define ADD(v0, v1) ((v0) + (v1))\n" },
      { "VERT\nDCL TEMP[0..2]\n0: DP3 TEMP[0].x, TEMP[1], TEMP[2]\n",
        "R[0].x = DP3(R[1],R[2]);\n", "#define DP3(v0, v1) dot((v0).xyz, (v1).xyz)" },
      { "VERT\nDCL TEMP[0..2]\n0: DP3 TEMP[0].xyz, TEMP[1], TEMP[2]\n",
        "R[0].xyz = vec3(DP3(R[1],R[2]));\n", NULL },
      { "VERT\nDCL TEMP[0..2]\n0: MUL TEMP[0].xz, TEMP[1].yxwz, -|TEMP[2].x|\n",
        "R[0].xz = MUL(R[1].yxwz,(vec4(0)-abs(R[2].xxxx))).xz;\n", NULL },
      { "VERT\nDCL TEMP[0..1]\n0: MAD_SAT TEMP[0], TEMP[1], TEMP[1], TEMP[1]\n",
        "R[0] = min(max(MAD(R[1],R[1],R[1]), 0.0), 1.0);\n", NULL },
      { "VERT\nDCL TEMP[0..1]\n0: INEG TEMP[0], -TEMP[1]\n",
        "R[0] = INEG((vec4(0)-R[1]));\n", NULL },
      { "VERT\nDCL TEMP[0..1]\n0: I2F TEMP[0], -TEMP[1]\n",
        "R[0] = I2F(intBitsToFloat(ivec4(0) - floatBitsToInt(R[1])));\n", NULL },
      { "VERT\nDCL TEMP[0..1]\n0: F16TOF32 TEMP[0], -TEMP[1]\n",
        "R[0] = f16tof32(uintBitsToFloat(floatBitsToUint(R[1])^0x8000));\n", NULL },
      { "VERT\nDCL TEMP[0..1]\n0: DADD TEMP[0], -TEMP[1], |TEMP[1]|\n",
        "R[0] = DADD(dneg(R[1]),dabs(R[1]));\n", NULL },
      { "VERT\nDCL TEMP[0]\nDCL CONSTBOOL[0]\n0: IF -CONSTBOOL[0].x\n1: ENDIF\n",
        "if (!CB[0].x) {\n}\n", NULL },
      { "VERT\nDCL TEMP[0]\n0: IF TEMP[0].y\n1: ELSE\n2: ENDIF\n",
        "if (bool(R[0].y)) {\n} else {\n}\n", NULL },
      { "VERT\nDCL TEMP[0]\n0: UIF_Z TEMP[0].x\n1: ENDIF\n",
        "if (!bool(floatBitsToUint(R[0].x))) {\n", NULL },
      { "VERT\nDCL TEMP[0]\n0: BGNLOOP\n1: BRK\n2: BRK\n3: BREAKC_NZ TEMP[0].x\n"
        "4: CONTC_Z TEMP[0].y\n5: ENDLOOP\n",
        "while(true){\nbreak;\nif (any(bvec4(floatBitsToUint(R[0].xxxx)))) break;\n"
        "if (!any(bvec4(floatBitsToUint(R[0].yyyy)))) continue;\n}\n", NULL },
      { "FRAG\nDCL TEMP[0]\n0: DISCARDC_NZ TEMP[0].x\n",
        "do { if (any(bvec4(floatBitsToUint(R[0].xxxx)))) discard; } while (false);\n", NULL },
      { "VERT\nDCL TEMP[0]\nIMM INT32 {3, 0, 0, 0}\n0: SWITCH TEMP[0].x\n1: CASE IMM[0].x\n"
        "2: DEFAULT\n3: ENDSWITCH\n",
        "switch (floatBitsToUint(R[0].xxxx).x) {\ncase 3u:\ndefault:\nbreak;\n}\n", NULL },
      /* A subroutine is named by its ordinal, the label its calls resolve to. */
      { "VERT\nDCL TEMP[0..2]\n0: RET\n1: BGNSUB TEMP[2]\n2: RET\n3: ENDSUB\n",
        "void shader_fn() {\nreturn;\n}\nvoid shader_fn_1() {\nreturn;\n}\n",
        "void shader_fn_1();\n" },
      { "VERT\nDCL TEMP[0..1]\n0: CAL :7\n1: END\n", "shader_fn_7();}\n", NULL },
      { "VERT\nDCL TEMP[0..1]\nIMM FLT32 {1, 0.5, -2.25, 3}\n0: MOV TEMP[0], IMM[0].yyzx\n"
        "1: MOV TEMP[1].x, IMM[0].z\n",
        "R[0] = vec4(0.5, 0.5, -2.25, 1);\nR[1].x = vec4(-2.25, -2.25, -2.25, -2.25).x;\n", NULL },
      /* Repeated values, within one immediate and across two, read as written. */
      { "VERT\nDCL TEMP[0..1]\nIMM FLT32 {1, 0.5, 0.25, 1}\nIMM INT32 {-7, 5, -7, -7}\n"
        "0: MOV TEMP[0], IMM[0]\n1: MOV TEMP[1], IMM[1].wzyx\n",
        "R[0] = vec4(1, 0.5, 0.25, 1);\n"
        "R[1] = uintBitsToFloat(uvec4(4294967289u, 4294967289u, 5u, 4294967289u));\n", NULL },
      { "VERT\nDCL TEMP[0..1]\nIMM FLT32 {1, 0, 0, 1}\nIMM FLT32 {0, 1, 1, 0}\n"
        "0: MOV TEMP[0], IMM[1]\n1: MOV TEMP[1].xy, IMM[1].wzyx\n",
        "R[0] = vec4(0, 1, 1, 0);\nR[1].xy = vec4(0, 1, 1, 0).xy;\n", NULL },
      { "VERT\nDCL TEMP[0]\nIMM INT32 {-7, 0, 5, 0}\n0: IMAX TEMP[0], IMM[0], IMM[0].x\n",
        "R[0] = IMAX(intBitsToFloat(ivec4(-7, 0x0, 5, 0x0)),intBitsToFloat(ivec4(-7, -7, -7, -7)));\n", NULL },
      { "VERT\nDCL TEMP[0]\nIMM INT32 {-7, 0, 5, 0}\n0: MOV TEMP[0], IMM[0]\n",
        "R[0] = uintBitsToFloat(uvec4(4294967289u, 0u, 5u, 0u));\n", NULL },
      { "VERT\nDCL TEMP[0..1]\n0: DTOI TEMP[0].xz, TEMP[1]\n",
        "R[0].xz = DTOI(R[1]).xyyy.xz;\n", NULL },
      { "VERT\nDCL TEMP[0..1]\n0: DEQ TEMP[0].y, TEMP[1], TEMP[0]\n",
        "R[0].y = DEQ(R[1], R[0]).xxxx.y;\n", NULL },
      { "VERT\nDCL TEMP[0..1]\n0: MOV TEMP[0], TEMP[TEMP[1].w+3]\n",
        "R[0] = R[(3+floatBitsToInt(R[1]).w)];\n", NULL },
      { "VERT\nDCL TEMP[0]\nDCL CONST[0..7]\n0: MOV TEMP[0], CONST[TEMP[0].x+2]\n",
        "R[0] = (uint((2+floatBitsToInt(R[0]).x)) < 8U ? C[(2+floatBitsToInt(R[0]).x)] : "
        "vec4(0.0f));\n", NULL },
      { "VERT\nDCL TEMP[0]\nDCL CONST[0..7]\n0: MOV TEMP[0], CONST[8].x\n1: MOV TEMP[0], CONST[7]\n",
        "R[0] = vec4(0.0f).xxxx;\nR[0] = C[7];\n", NULL },
      { "FRAG\nDCL TEMP[0]\nDCL CONST[0..7]\n0: MOV TEMP[0], CONST[9]\n", "R[0] = FC[9];\n", NULL },
      { "VERT\nDCL TEMP[0]\nDCL CB[3][0..15]\n0: MOV TEMP[0], CB[3][5]\n", "R[0] = vc_3[5];\n",
        NULL },
      { "FRAG\nDCL TEMP[0]\nDCL CB[3][0..15]\n0: MOV TEMP[0], CB[TEMP[0].y][5]\n",
        "R[0] = pc[(0+floatBitsToInt(R[0]).y)][5];\n", NULL },
      { "FRAG\nDCL TEMP[0]\nDCL TEMPX[3][0..15]\n0: MOV TEMPX[3][TEMP[0].x+1].xy, TEMP[0]\n",
        "RA3[(1+floatBitsToInt(R[0]).x)].xy = R[0].xy;\n", "vec4 RA3[16];\n" },
      { "FRAG\nIMM ARRAY32 {\n {1, 2, 3, 4}\n {5, 6, 7, 4294967295} }\nDCL TEMP[0]\n"
        "0: MOV TEMP[0], IMMX[TEMP[0].x]\n",
        "R[0] = IA[(0+floatBitsToInt(R[0]).x)];\n",
        "vec4 IA[2] = vec4[](\n"
        "   uintBitsToFloat(uvec4(1u, 2u, 3u, 4u)), // (0.000000, 0.000000, 0.000000, 0.000000)\n"
        "   uintBitsToFloat(uvec4(5u, 6u, 7u, 4294967295u)) // (0.000000, 0.000000, 0.000000, "
        "-nan)\n);\n" },
      { "GEOM\nDCL IN[][3][1], GENERIC[0]\nDCL TEMP[0]\n0: MOV TEMP[0], IN[2][1]\n",
        "R[0] = V[2*2+1];\n", NULL },
      { "GEOM\nPROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_2\n0: CUT_STREAM STREAM[2]\n"
        "1: EMITTHENCUT_STREAM STREAM[0]\n",
        "EndStreamPrimitive(2);\nEMITSTREAMVERTEX_STREAM0();\nEndPrimitive();\n",
        "layout(triangle_strip) out;\n" },
      { "VERT\nDCL TEMP[0..2]\n0: SWAPC TEMP[0], TEMP[1], TEMP[2], TEMP[1], TEMP[0]\n",
        "R[3] = mix(TEMP_A, TEMP_B, bvec4(floatBitsToUint(R[2])));\n", NULL },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.program);
      Result r = Translate(row.program);
      // A fatal check, so the first program that fails ends the test; the text comparisons below
      // are not fatal and let the remaining rows run.
      ASSERT_TRUE(r.ok);
      std::string body = row.body;
      // The two marker words are not GLSL the generator writes. They send this row to checks of
      // its own, and the row's body text is not searched for.
      if (body.find("TEMP_A") != std::string::npos) {
         /* SWAPC: whatever aliases, through the scratch temporary. */
         EXPECT_NE(r.body.find("R[3] = mix(R[1], R[0], bvec4(floatBitsToUint(R[2])));\n"),
                   std::string::npos) << r.body;
         // Both results depend on the old R[0] and R[1]. The first therefore goes to R[3], the
         // second is computed while R[0] still has its old value, and only then is R[3] copied to
         // R[0]. Writing R[0] directly would feed the second mix an already swapped value.
         EXPECT_NE(r.body.find("R[1] = mix(R[0], R[1], bvec4(floatBitsToUint(R[2])));\n"
                               "R[0] = R[3];\n"), std::string::npos) << r.body;
         // The program declares TEMP[0..2]; the scratch register comes after them and the array
         // grows from three to four.
         EXPECT_NE(r.decls.find("vec4 R[4];\n"), std::string::npos) << r.decls;
         continue;
      }
      // A substring search, so a row pins only the statements it names and says nothing about the
      // text around them.
      EXPECT_NE(r.body.find(body), std::string::npos) << r.body;
      if (row.decls != NULL) {
         EXPECT_NE(r.decls.find(row.decls), std::string::npos) << r.decls;
      }
   }
}


// Three uses of one opcode need its macro defined once. The whole is run twice because a record of
// helpers already written that outlived the first program would leave the second without its
// definition.
TEST_F(ShaderZarnTest, HelperOncePerProgram)
{
   const char *text = "VERT\nDCL TEMP[0..2]\n0: ADD TEMP[0], TEMP[1], TEMP[2]\n"
                      "1: ADD TEMP[1], TEMP[0], TEMP[2]\n2: ADD TEMP[2], TEMP[0], TEMP[1]\n";
   for (int program = 0; program < 2; program++) {
      Result r = Translate(text);
      EXPECT_EQ(Occurrences(r.decls, "#define ADD(v0, v1) ((v0) + (v1))\n"), 1u) << r.decls;
      // The body holds only the calls, because the definition goes to the declarations. That is
      // why three instructions give exactly three hits.
      EXPECT_EQ(Occurrences(r.body, "ADD("), 3u);
      EXPECT_EQ(Occurrences(r.decls, "vec4 R[3];\n"), 1u);
   }
   EXPECT_TRUE(log.Lines().empty()) << log.All();
}


TEST_F(ShaderZarnTest, NonFiniteFloatImmediatesPrintTheirWords)
{
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_VERTEX);
   // The second value is a quiet NaN, which GLSL has no literal for. One such component makes the
   // whole vector print as words: 1.0 is 0x3F800000, or 1065353216, and 2.5 is 0x40200000, or
   // 1075838976.
   const float values[4] = { 1.0f, std::bit_cast<float>(0x7FC00000u), 2.5f, 0.0f };
   ZarnOperand imm = ZarnEmit_ImmFloat(b, values, 4);
   const float finite[4] = { 1.0f, 0.5f, 1e-10f, -3.0f };
   ZarnOperand other = ZarnEmit_ImmFloat(b, finite, 4);
   ZarnOperand t = Temp(ZarnEmit_AllocTemps(b, 1));
   ZarnOperand dst = t;
   ZarnEmit_Instruction(b, ZARN_OP_MOV, 1, &dst, 1, &imm, {});
   // In the word form the swizzle is appended as a suffix, here .zzzz. Finite immediates instead
   // have their components picked while printing, as the IMM[0].yyzx row of Statements shows.
   imm.swizzle = ZARN_SWIZZLE(2, 2, 2, 2);
   ZarnEmit_Instruction(b, ZARN_OP_MOV, 1, &dst, 1, &imm, {});
   ZarnEmit_Instruction(b, ZARN_OP_MOV, 1, &dst, 1, &other, {});
   Result r = Translate(Finish(b));
   EXPECT_NE(r.body.find("R[0] = uintBitsToFloat(uvec4(1065353216u, 2143289344u, 1075838976u, "
                         "0u));\n"), std::string::npos) << r.body;
   EXPECT_NE(r.body.find("R[0] = uintBitsToFloat(uvec4(1065353216u, 2143289344u, 1075838976u, "
                         "0u)).zzzz;\n"), std::string::npos) << r.body;
   // Nine significant digits are enough to read any float back unchanged. 1e-10f needs them and
   // prints as 1.00000001e-10, while 0.5 and -3 stay short.
   EXPECT_NE(r.body.find("R[0] = vec4(1, 0.5, 1.00000001e-10, -3);\n"), std::string::npos)
      << r.body;
}


// IMUL gives a high and a low half, either of which may be discarded. The destinations are ordered
// high, then low, and each half gets its own helper call.
TEST_F(ShaderZarnTest, TwoDestinations)
{
   struct Row {
      bool firstReal;
      bool secondReal;
      const char *body;
   };
   const Row rows[] = {
      { false, true, "void shader_fn() {\nR[0] = IMUL_LO(R[1],R[2]);\n" },
      { true, false, "void shader_fn() {\nR[1].xy = IMUL_HI(R[1],R[2]).xy;\n" },
      /* The first result waits: R[1] is a source of the second. */
      { true, true, "void shader_fn() {\nR[3].xy = IMUL_HI(R[1],R[2]).xy;\n"
                    "R[0] = IMUL_LO(R[1],R[2]);\nR[1].xy = R[3].xy;\n" },
   };
   for (const Row &row : rows) {
      ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_VERTEX);
      // Three registers are taken, R[0] to R[2], so a scratch register that the generator adds can
      // only be R[3].
      ZarnEmit_AllocTemps(b, 3);
      ZarnOperand dsts[2] = { row.firstReal ? Temp(1, 0x3) : NullDst(),
                              row.secondReal ? Temp(0) : NullDst() };
      ZarnOperand srcs[2] = { Temp(1), Temp(2) };
      ZarnEmit_Instruction(b, ZARN_OP_IMUL, 2, dsts, 2, srcs, {});
      Result r = Translate(Finish(b));
      // A reverse search limited to position 0 matches only at the start, so this requires the
      // body to begin with the text and leaves its end open.
      EXPECT_EQ(r.body.rfind(row.body, 0), 0u) << r.body;
      // Counts the assignments: one for each half that is kept, and one more for the copy out of
      // the scratch register when both are. The rows give 1, 1 and 3.
      EXPECT_EQ(Occurrences(r.body, " = "), size_t(row.firstReal + row.secondReal * 1 +
                                                    (row.firstReal && row.secondReal)));
   }
}


TEST_F(ShaderZarnTest, FlowErrors)
{
   struct Row {
      const char *program;
      const char *message;
      const char *body;        /* the whole body */
   };
   // The numbers in the messages are opcodes: 42 is the ENDLOOP received inside an IF in one row
   // and the one a BGNLOOP waits for in another. A misplaced ELSE writes nothing and leaves the
   // loop open, so the ENDLOOP after it still closes it. None of the bodies ends the function,
   // because that brace is written for END and these programs have none.
   const Row rows[] = {
      { "VERT\n0: ELSE\n", "Insufficient flow operations on the stack.\n", "void shader_fn() {\n" },
      { "VERT\n0: ENDIF\n", "Insufficient flow operations on the stack.\n", "void shader_fn() {\n" },
      { "VERT\nDCL TEMP[0]\n0: IF TEMP[0].x\n1: ENDLOOP\n",
        "Unexpected end operation. Expected: 30, received: 42.\n",
        "void shader_fn() {\nif (bool(R[0].x)) {\n" },
      { "VERT\n0: BGNLOOP\n1: ELSE\n2: ENDLOOP\n",
        "Unexpected else operation. Expected: 42, received: 29.\n",
        "void shader_fn() {\nwhile(true){\n}\n" },
      { "VERT\nDCL TEMP[0]\n0: IF TEMP[0].x\n",
        "Extra entries on the flow stack after translation completed.\n",
        "void shader_fn() {\nif (bool(R[0].x)) {\n" },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.program);
      // Two rows share a message, so each row checks for one more than before instead of a fixed
      // total.
      size_t before = log.Matching(row.message).size();
      Result r = Translate(row.program);
      EXPECT_EQ(r.body, row.body);
      EXPECT_EQ(log.Matching(row.message).size(), before + 1) << log.All();
   }

   /* A call without its label word. */
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_VERTEX);
   ZarnOperand src = Temp(ZarnEmit_AllocTemps(b, 1));
   // The parser is bypassed and the instruction is built with an empty extension, which is where a
   // label would be. Both forms of call write no statement and are reported in their own words.
   ZarnEmit_Instruction(b, ZARN_OP_CAL, 0, nullptr, 0, nullptr, {});
   ZarnEmit_Instruction(b, ZARN_OP_CALLC, 0, nullptr, 1, &src, {});
   Result r = Translate(Finish(b));
   EXPECT_EQ(r.body, "void shader_fn() {\n");
   EXPECT_EQ(Count("Call without a label.\n"), 1u);
   EXPECT_EQ(Count("callC without a label.\n"), 1u);
}


/* An instruction token with no operands. */
constexpr uint32
Bare(uint32 opcode)
{
   // One word in all, which the field starting at bit 3 says, with the opcode starting at bit 11.
   // Nothing limits the opcode here, so tests can also make tokens for opcodes the table does not
   // have.
   return ZARN_TOKEN_INSTRUCTION | 1u << 3 | opcode << 11;
}

Words
WithBody(uint32 type, const Words &body)
{
   // Builds the same layout Parse and Finish return: the body length from bit 8 of the first word,
   // then the program type, then the body. The length is taken from the vector, so the header and
   // the body cannot disagree.
   Words w = { ZARN_HEADER_LENGTH | uint32(body.size()) << 8, type };
   w.insert(w.end(), body.begin(), body.end());
   return w;
}


TEST_F(ShaderZarnTest, Limits)
{
   /* 9600 instructions: the first 9599 are kept, the abort is logged once. */
   std::string text = "VERT\nDCL TEMP[0..1]\n";
   // The destination alternates between TEMP[0] and TEMP[1] while the source stays TEMP[1], so
   // each instruction that is kept ends in the same text and can be counted by it.
   for (int i = 0; i < 9600; i++) {
      text += std::to_string(i) + ": MOV TEMP[" + std::to_string(i % 2) + "], TEMP[1]\n";
   }
   Result many = Translate(text);
   EXPECT_EQ(Occurrences(many.body, " = R[1];\n"), 9599u);
   EXPECT_EQ(Count("TranslateBody: Too many instructions, aborting translation.\n"), 1u);

   /* CB slot 16, INTERFACE_CALL, an opcode above the table. */
   Words cb = WithBody(ZARN_PROGRAM_PIXEL, { 0x020F3018, 0x000F0000, 16 });
   // The scan is left out so that the walk meets the declaration itself. A bad slot does not fail
   // the translation: it is logged and leaves no bit in the mask of declared buffers.
   Result r = Translate(cb, false);
   EXPECT_TRUE(r.ok);
   EXPECT_EQ(Count("Constant buffer 16 out of range\n"), 1u);
   EXPECT_EQ(r.shader->info.declaredConstantBuffers, 0u);
   Words twice = WithBody(ZARN_PROGRAM_PIXEL, { 0x020F3018, 0x000F0000, 2, 0x020F3018,
                                                0x00030000, 2 });
   r = Translate(twice, false);
   EXPECT_EQ(Count("Constant buffer 2 already declared\n"), 1u);
   // The first declaration wins. Its upper half gives 15 as the last element, hence a size of 16;
   // the second, which would make it 4, changes nothing.
   EXPECT_EQ(r.shader->info.constantBufferSizes[2], 16u);

   r = Translate(WithBody(ZARN_PROGRAM_VERTEX, { Bare(ZARN_OP_INTERFACE_CALL) }), false);
   EXPECT_EQ(Count("Unsupported ZARN opcode: 100\n"), 1u);
   // The line count is taken before the call, since the log already holds the reports of the
   // earlier parts of this test.
   size_t lines = log.Lines().size();
   r = Translate(WithBody(ZARN_PROGRAM_VERTEX, { Bare(175), Bare(ZARN_OP_END) }), false);
   // The unknown token is stepped over by its length, so the END behind it is still reached and
   // closes the function.
   EXPECT_EQ(r.body, "void shader_fn() {\n}\n");
   EXPECT_EQ(log.Lines().size(), lines) << "skipped silently";

   /* The scanner refuses it: defined with empty texts. */
   r = Translate(WithBody(ZARN_PROGRAM_VERTEX, { Bare(175) }), true);
   // Refusal by the scanner still counts as success, with texts that exist and are empty. The
   // short header below is the other outcome: ok is FALSE and there are no texts.
   EXPECT_TRUE(r.ok);
   EXPECT_EQ(r.body, "");
   EXPECT_EQ(r.decls, "");

   /* A header shorter than two words: no texts at all. */
   Words bad = { 1, 0 };
   r = Translate(bad, false);
   EXPECT_FALSE(r.ok);
   EXPECT_EQ(r.shader->declarations, nullptr);
}


TEST_F(ShaderZarnTest, NestingLimit)
{
   struct Row {
      bool quirk;
      uint32 loops;
      uint32 switches;
      uint32 depth;            /* total nesting */
      bool blanked;
   };
   // Each pair brackets a limit. With the quirk, 23 levels pass and 24 are blanked; without it, 35
   // pass and 36 are blanked. Six loops together with five switches bring the limit back to 24
   // even without the quirk, while six loops with four switches still pass at a depth of 30.
   const Row rows[] = {
      { true, 0, 0, 23, false }, { true, 0, 0, 24, true },
      { false, 0, 0, 35, false }, { false, 0, 0, 36, true },
      { false, 6, 4, 30, false }, { false, 6, 5, 23, false }, { false, 6, 5, 24, true },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(testing::Message() << row.quirk << " " << row.loops << " " << row.switches
                                      << " " << row.depth);
      glManager.quirks.blankDeeplyNestedShaders = row.quirk;
      std::string text = "VERT\nDCL TEMP[0]\n";
      std::string close;
      int n = 0;
      // Loops go outermost, then switches, and IFs fill up the rest of the depth. Each closing
      // line is put in front of those collected so far, so the innermost block is closed first.
      // For one loop and one IF, close ends as ENDIF, ENDLOOP.
      for (uint32 i = 0; i < row.depth; i++) {
         std::string at = std::to_string(n++) + ": ";
         if (i < row.loops) {
            text += at + "BGNLOOP\n";
            close = "ENDLOOP\n" + close;
         } else if (i < row.loops + row.switches) {
            text += at + "SWITCH TEMP[0].x\n";
            close = "ENDSWITCH\n" + close;
         } else {
            text += at + "IF TEMP[0].x\n";
            close = "ENDIF\n" + close;
         }
      }
      // Splits the closing lines again to give each its number, going on from where the opening
      // ones stopped. Every line was stored with its newline, so the search cannot run past the
      // end.
      for (size_t p = 0; p < close.size();) {
         size_t e = close.find('\n', p);
         text += std::to_string(n++) + ": " + close.substr(p, e + 1 - p);
         p = e + 1;
      }
      const std::string message = "TranslateBody: Control flow stack too deep (" +
                                  std::to_string(row.depth) + "), blanking the shader.\n";
      size_t before = Count(message);
      Result r = Translate(text);
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(r.body.empty(), row.blanked) << r.body.substr(0, 200);
      EXPECT_EQ(r.decls.empty(), row.blanked);
      // The flag adds 0 or 1. Counting from before matters because the depth is part of the
      // message and 24 occurs in two blanked rows.
      EXPECT_EQ(Count(message), before + row.blanked);
   }
}


TEST_F(ShaderZarnTest, HelperOverrides)
{
   struct Row {
      uint32 glsl;
      bool bitwise;
      bool mix;
      uint32 opcode;
      const char *text;
   };
   // CMP and MOVC pick their values in opposite order: CMP takes v2 where v0 is at least zero,
   // MOVC takes v1 where v0 is set. Each is listed under the same quirks so that a swapped pair
   // shows up. The extended multiplies need GLSL 4.00, and below it UMUL gets a placeholder text.
   const Row rows[] = {
      { 0, false, false, ZARN_OP_CMP,
        "#define CMP(v0, v1, v2) mix(v1, v2, greaterThanEqual(v0, vec4(0.0f)))" },
      { 0, true, true, ZARN_OP_CMP, "b.x ? v2.x : v1.x" },
      { 0, true, true, ZARN_OP_MOVC, "b.x ? v1.x : v2.x" },
      { 0, false, true, ZARN_OP_CMP, "(mask & floatBitsToUint(v2)) | (~mask & floatBitsToUint(v1))" },
      { 0, false, true, ZARN_OP_MOVC, "(mask & floatBitsToUint(v1)) | (~mask & floatBitsToUint(v2))" },
      { 0, false, false, ZARN_OP_UMUL, "/* XXX: Needs GLSL 400 umulExtended() */" },
      { GLMANAGER_GLSL_400, false, false, ZARN_OP_UMUL, "umulExtended(floatBitsToUint(v0)" },
      { GLMANAGER_GLSL_400, false, false, ZARN_OP_IMUL, "imulExtended(floatBitsToInt(v0)" },
      { 0, true, false, ZARN_OP_AND,
        "#define AND(v0, v1) (uintBitsToFloat(max(uvec4(0),   (floatBitsToUint(v0) & "
        "floatBitsToUint(v1)))))\n" },
      { 0, true, false, ZARN_OP_XOR, "(floatBitsToUint(v0) ^ floatBitsToUint(v1)))))\n" },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.text);
      glManager.glslLevel = row.glsl;
      glManager.quirks.uintBitwiseIssue = row.bitwise;
      glManager.quirks.buggyGLSLMix = row.mix;
      // Has to come after the three fields are set: the helper texts are chosen while the tables
      // are built, and a later change to the fields would not reach them.
      GLShader_InitTables();
      std::string text = "VERT\nDCL TEMP[0..3]\n0: " +
                         std::string(ZarnParse_GetOpcodeInfo(row.opcode)->name) + " TEMP[0]";
      // TEMP[0] is already in the text, so only the remaining destinations are added. UMUL, with
      // two destinations and two sources, becomes "UMUL TEMP[0], TEMP[1], TEMP[2], TEMP[2]".
      for (uint32 i = 0; i < ZARN_OPINFO_DST_COUNT(ZarnParse_GetOpcodeInfo(row.opcode)->flags) - 1;
           i++) {
         text += ", TEMP[1]";
      }
      for (uint32 i = 0; i < ZARN_OPINFO_SRC_COUNT(ZarnParse_GetOpcodeInfo(row.opcode)->flags); i++) {
         text += ", TEMP[2]";
      }
      Result r = Translate(text + "\n");
      EXPECT_NE(r.decls.find(row.text), std::string::npos) << r.decls;
   }
   /* Both quirks: not the mask form. */
   Result r = Translate("VERT\nDCL TEMP[0..3]\n0: CMP TEMP[0], TEMP[1], TEMP[2], TEMP[3]\n");
   EXPECT_EQ(r.decls.find("uvec4 mask"), std::string::npos) << r.decls;
}


TEST_F(ShaderZarnTest, ConstantOperands)
{
   struct Row {
      bool bounds;
      bool hd3000;
      const char *program;
      const char *body;
   };
   // The first two rows are one program with and without the extra checks: a computed element
   // index goes through a helper function or straight into the array. The last shows that the
   // HD3000 setting turns off the replacement of out-of-range vertex constants by zero, so
   // CONST[9] stays C[9].
   const Row rows[] = {
      { true, false, "VERT\nDCL TEMP[0]\nDCL CB[3][0..15]\n0: MOV TEMP[0], CB[3][TEMP[0].x+1]\n",
        "R[0] = ldbounded_vc_3((1+floatBitsToInt(R[0]).x));\n" },
      { false, false, "VERT\nDCL TEMP[0]\nDCL CB[3][0..15]\n0: MOV TEMP[0], CB[3][TEMP[0].x+1]\n",
        "R[0] = vc_3[(1+floatBitsToInt(R[0]).x)];\n" },
      { false, true, "VERT\nDCL TEMP[0]\nDCL CONST[0..7]\n0: MOV TEMP[0], CONST[9]\n",
        "R[0] = C[9];\n" },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.program);
      glManager.extraConstantBufferBoundsChecks = row.bounds;
      glManager.isIntelHD3000 = row.hd3000;
      Result r = Translate(row.program);
      EXPECT_NE(r.body.find(row.body), std::string::npos) << r.body;
      // One bit per buffer slot, so slot 3 gives 0x8.
      EXPECT_EQ(r.shader->info.boundedConstantBuffers, row.bounds ? 0x8u : 0u);
   }
   // The bounds helper is named after a fixed slot, as in ldbounded_vc_3. When the slot itself is
   // computed there is no such name, so the access stays a plain one even with the checks on, and
   // the buffers are marked as dynamically indexed instead.
   glManager.extraConstantBufferBoundsChecks = 1;
   Result r = Translate("VERT\nDCL TEMP[0]\nDCL CB[3][0..15]\n0: MOV TEMP[0], CB[TEMP[0].y][5]\n");
   EXPECT_NE(r.body.find("R[0] = vc[(0+floatBitsToInt(R[0]).y)][5];\n"), std::string::npos)
      << r.body;
   EXPECT_EQ(r.shader->info.dynamicConstantBuffers, 1u);
   EXPECT_EQ(r.shader->info.boundedConstantBuffers, 0u);
}


TEST_F(ShaderZarnTest, SamplingSetsUsageBits)
{
   struct Row {
      const char *instruction;
      uint32 bit;
      const char *body;
   };
   // The sampler variable is numbered by the resource, not by the sampler: RES[1] with SAMP[2]
   // gives S1. The component chosen on the sampler operand of a gather becomes the last argument,
   // so SAMP[2].y ends in 1. Comparison forms use the Shadow variants.
   const Row rows[] = {
      { "SAMPLE TEMP[0], TEMP[1], RES[1], SAMP[2]", 2,
        "R[0] = ConvertTextureFormat1(SAMPLE_2D(R[1], S1, ivec3(0, 0, 0)));\n" },
      { "SAMPLE_B TEMP[0], TEMP[1], RES[1], SAMP[2], TEMP[2].x", 4,
        "SAMPLE_B_2D(R[1], R[2].x, S1, ivec3(0, 0, 0))" },
      { "SAMPLE_C TEMP[0], TEMP[1], RES[1], SAMP[2], TEMP[2].x", 8, "SAMPLE_C_2DShadow(" },
      { "SAMPLE_C_LZ TEMP[0], TEMP[1], RES[1], SAMP[2], TEMP[2].x", 16, "SAMPLE_C_LZ_2DShadow(" },
      { "SAMPLE_D TEMP[0], TEMP[1], RES[1], SAMP[2], TEMP[2], TEMP[3]", 32,
        "SAMPLE_D_2D(R[1], R[2], R[3], S1, ivec3(0, 0, 0))" },
      { "SAMPLE_L TEMP[0], TEMP[1], RES[1], SAMP[2], TEMP[2].x", 64, "SAMPLE_L_2D(" },
      { "GATHER4 TEMP[0], TEMP[1], RES[1], SAMP[2].y", 128,
        "ConvertTextureFormat1((GATHER4_2D(R[1], S1, ivec2(0, 0), 1)))" },
      { "GATHER4_C TEMP[0], TEMP[1], RES[1], SAMP[2].x, TEMP[2].x", 256,
        "(GATHER4_C_2DShadow(R[1], R[2].x, S1, ivec2(0, 0), 0))" },
      { "GATHER4_PO TEMP[0], TEMP[1], TEMP[3], RES[1], SAMP[2].x", 512,
        "(GATHER4_PO_2D(R[1], S1, bitfieldExtract(floatBitsToInt(R[3]).xy, 0, 6), 0))" },
      { "GATHER4_PO_C TEMP[0], TEMP[1], TEMP[3], RES[1], SAMP[2].x, TEMP[2].x", 1024,
        "GATHER4_PO_C_2DShadow(" },
      { "LOD TEMP[0], TEMP[1], RES[1], SAMP[2]", 2048, "R[0] = LOD_2D(R[1], S1);\n" },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.instruction);
      std::string text = std::string("FRAG\nDCL SAMP[2]\nDCL RES[1], 2D, FLOAT\n"
                                     "DCL TEMP[0..3]\n0: ") + row.instruction + "\n";
      Result r = Translate(text);
      // Compared for equality, so an instruction that also set the bit of some other form would
      // fail.
      EXPECT_EQ(r.shader->info.samplerUsage, row.bit);
      // The dimensions are kept per kind of sampling, indexed by the position of the usage bit:
      // 128 for GATHER4 is bit 7, so entry 7 holds the mask of dimensions used with it.
      EXPECT_EQ(r.shader->info.samplerUsageDims[std::countr_zero(row.bit)], 1u << ZARN_DIM_2D);
      EXPECT_NE(r.body.find(row.body), std::string::npos) << r.body;
   }
   // A raw buffer has no dimension to sample in. The instruction is reported and dropped, and the
   // rest of the program goes on without it.
   Result r = Translate("FRAG\nDCL SAMP[0]\nDCL RES[4], UNKNOWN, MIXED, RAW\nDCL TEMP[0..1]\n"
                        "0: SAMPLE TEMP[0], TEMP[1], RES[4], SAMP[0]\n");
   EXPECT_EQ(Count("TranslateSample: Unexpected resource type.\n"), 1u);
   EXPECT_EQ(r.body, "void shader_fn() {\n");
   r = Translate("FRAG\nDCL SAMP[0]\nDCL RES[2], 2D, SINT\nDCL TEMP[0..1]\n"
                 "0: SAMPLE TEMP[0], TEMP[1], RES[2], SAMP[0], (-1,0,7)\n");
   // An integer resource has its bits wrapped with intBitsToFloat and is not passed through the
   // format conversion. The offsets -1, 0 and 7 keep their signs in the ivec3.
   EXPECT_NE(r.body.find("R[0] = intBitsToFloat(SAMPLE_2D(R[1], S2, ivec3(-1, 0, 7)));\n"),
             std::string::npos) << r.body;
}


TEST_F(ShaderZarnTest, AtomicsAndBarriers)
{
   Result r = Translate("FRAG\nDCL UAV[0], RAW\nDCL TEMP[0..1]\n"
                        "0: ATOMIC_IMAX UAV[0].x, TEMP[0].x, TEMP[1].x\n");
   // The view is unsigned, so a signed maximum is done with a compare-and-swap loop: a is the
   // value last seen, c what the swap expects. If another invocation changed the element in
   // between, the swap returns something other than c and the loop tries again. The address is in
   // bytes, hence the division by 4. A pixel program does this only where its sample mask is not
   // empty.
   EXPECT_EQ(r.body.rfind("void shader_fn() {\n   if (gl_SampleMaskIn[0] != 0) {\n"
                          "   int p = floatBitsToInt(R[0].x)/4;\n"
                          "   int s = floatBitsToInt(R[1].x);\n"
                          "   uint c, a = G_u0(0, imageLoad(U0, p).x);\n"
                          "   do {\n      c = a;\n"
                          "      a = G_u0(0, imageAtomicCompSwap(U0, p, c, uint(max(int(c), s))));\n"
                          "   } while (a != c);\n}\n", 0), 0u) << r.body;
   r = Translate("COMP\nDCL UAV[0], RAW\nDCL TEMP[0..1]\n"
                 "0: ATOMIC_IMAX UAV[0].x, TEMP[0].x, TEMP[1].x\n");
   // gl_SampleMaskIn exists only in fragment shaders, so a compute program opens a bare block in
   // place of the if.
   EXPECT_EQ(r.body.rfind("void shader_fn() {\n   {\n   int p", 0), 0u) << r.body;

   // With this quirk an atomic at the top level is followed by barrier(), but one inside an IF is
   // not. All invocations of a work group must reach a barrier, and some may skip the IF and leave
   // the others waiting.
   glManager.quirks.barrierAfterAtomics = 1;
   r = Translate("COMP\nDCL UAV[0], RAW\nDCL TEMP[0..1]\n"
                 "0: ATOMIC_UMAX UAV[0].x, TEMP[0].x, TEMP[1].x\n"
                 "1: IF TEMP[0].x\n2: ATOMIC_OR UAV[0].x, TEMP[0].x, TEMP[1].x\n3: ENDIF\n");
   EXPECT_NE(r.body.find("G_u0( , imageAtomicMax(U0, floatBitsToInt(R[0].x)/4, "
                         "floatBitsToUint(R[1].x)));\nbarrier();\nif"), std::string::npos)
      << r.body;
   EXPECT_NE(r.body.find("G_u0( , imageAtomicOr(U0, floatBitsToInt(R[0].x)/4, "
                         "floatBitsToUint(R[1].x)));\n}\n"), std::string::npos) << r.body;

   struct Row {
      uint32 stage;
      uint8 flags;
      const char *body;
   };
   // In a compute program 0x8 alone gives barrier(), so the other three bits stand for the memory
   // barriers. A pixel program has no barrier() and gets one memoryBarrier() even with all four
   // bits set.
   const Row syncs[] = {
      { ZARN_PROGRAM_COMPUTE, 0xF, "void shader_fn() {\nmemoryBarrierImage();\n"
                                   "groupMemoryBarrier();\nmemoryBarrierShared();\nbarrier();\n" },
      { ZARN_PROGRAM_COMPUTE, 0x8, "void shader_fn() {\nbarrier();\n" },
      { ZARN_PROGRAM_PIXEL, 0xF, "void shader_fn() {\nmemoryBarrier();\n" },
   };
   for (const Row &row : syncs) {
      ZarnEmitter *b = ZarnEmit_Create(row.stage);
      ZarnInstructionExt ext = {};
      ext.hasFlags = 1;
      ext.flags = row.flags;
      ZarnEmit_Instruction(b, ZARN_OP_SYNC, 0, nullptr, 0, nullptr, ext);
      r = Translate(Finish(b));
      EXPECT_EQ(r.body, row.body);
   }
}


TEST_F(ShaderZarnTest, HostilePrograms)
{
   /* An input register beyond the slot registers: logged once, not declared. */
   Words in = Parse("VERT\nDCL IN[0], GENERIC[0]\n");
   // Two header words and three for the declaration. The check guards the next line, which
   // overwrites the word with the register range by position.
   ASSERT_EQ(in.size(), 5u);
   // The first register is in the low half and the last in the high half, so this declares 250 to
   // 300. Only 250 to 255 fit, which makes six inputs, the last of them 255.
   in[3] = 250u | 300u << 16;
   Result r = Translate(in, false);
   EXPECT_TRUE(r.ok);
   EXPECT_EQ(r.shader->info.inputCount, 6u);
   EXPECT_EQ(r.shader->info.inputs[5].reg, 255u);
   EXPECT_EQ(Count("out of range; not declared"), 1u);

   /* Function tables declare nothing: both texts, and the report. */
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_PIXEL);
   ZarnEmit_DeclareFunctionBody(b, 0);
   const uint32 bodies[1] = { 0 };
   ZarnEmit_DeclareFunctionTable(b, 0, 1, bodies);
   ZarnEmit_DeclareInterface(b, 0, 0, 1, 1, 1, bodies);
   ZarnOperand t = Temp(ZarnEmit_AllocTemps(b, 2));
   ZarnOperand s = Temp(1);
   ZarnEmit_Instruction(b, ZARN_OP_MOV, 1, &t, 1, &s, {});
   Words tables = Finish(b);
   // Both ways in are tried because the scanner sees these declarations as well and must let them
   // pass. The report comes from the walk, once for each run, hence the total of 2 below.
   for (bool scan : { true, false }) {
      r = Translate(tables, scan);
      EXPECT_TRUE(r.ok);
      EXPECT_NE(r.body.find("R[0] = R[1];\n"), std::string::npos) << r.body;
      EXPECT_NE(r.decls.find("vec4 R[2];\n"), std::string::npos) << r.decls;
   }
   EXPECT_EQ(Count("TranslateBody: Dynamically linked shaders are not implemented.\n"), 2u);
}


TEST_F(ShaderZarnTest, AddRegisterDeclaration)
{
   GLShaderZarnStageInfo info = {};
   info.stage = ZARN_PROGRAM_VERTEX;
   // A new register returns its slot, and 32 of them fill the table. Null has two meanings
   // afterwards: no room, which is logged for inputs, or merged into a slot that exists, which is
   // not.
   for (uint32 reg = 0; reg < 32; reg++) {
      ASSERT_NE(AddRegisterDeclaration(&info, GLSHADER_SLOT_INPUT, reg, 0, 0, 15, FALSE, FALSE), nullptr);
   }
   EXPECT_EQ(AddRegisterDeclaration(&info, GLSHADER_SLOT_INPUT, 40, 0, 0, 15, FALSE, FALSE), nullptr);
   EXPECT_EQ(Count("AddRegisterDeclaration: Ran out of input decl slots.\n"), 1u);
   /* Declared again: the interpolation merges, no new slot. */
   EXPECT_EQ(AddRegisterDeclaration(&info, GLSHADER_SLOT_INPUT, 3, 0, 5, 15, FALSE, FALSE), nullptr);
   EXPECT_EQ(GLSHADER_SLOT_INTERP(info.inputs[3]), 5u);
   // Merging needs no free slot, so it works although the table is full.
   EXPECT_EQ(info.inputCount, 32u);

   // Tessellation factors have a table of their own with six slots, so the 32 inputs above take no
   // room from them.
   for (uint32 reg = 0; reg < 6; reg++) {
      EXPECT_NE(AddRegisterDeclaration(&info, GLSHADER_SLOT_TESS_FACTOR, reg, 0, 0, 15, FALSE, FALSE),
                nullptr);
   }
   EXPECT_EQ(AddRegisterDeclaration(&info, GLSHADER_SLOT_TESS_FACTOR, 7, 0, 0, 15, FALSE, FALSE), nullptr);
   EXPECT_EQ(Count("AddRegisterDeclaration: Ran out of tess decl slots.\n"), 1u);

   /* Components another varying packs beside a register's take a slot of their own. */
   GLShaderZarnStageInfo ps = {};
   ps.stage = ZARN_PROGRAM_PIXEL;
   GLShaderZarnSlot *xy = AddRegisterDeclaration(&ps, GLSHADER_SLOT_INPUT, 1, 0, 0, 3, FALSE, FALSE);
   ASSERT_NE(xy, nullptr);
   // The caller fills in the component mask, which starts at bit 4. Later calls compare against
   // it, so the slot has to be completed before the same register is declared again.
   xy->maskInterp = 3 << 4;
   GLShaderZarnSlot *zw = AddRegisterDeclaration(&ps, GLSHADER_SLOT_INPUT, 1, 0, 0, 12, TRUE, FALSE);
   // Components 12 and 3 have no bit in common, so zw is not merged with xy and register 1 gets a
   // second slot.
   ASSERT_NE(zw, nullptr);
   zw->maskInterp = 12 << 4;
   /* Shared components, or the same varying again: merged into the register's slot. */
   EXPECT_EQ(AddRegisterDeclaration(&ps, GLSHADER_SLOT_INPUT, 1, 0, 2, 4, TRUE, FALSE), nullptr);
   // Mask 4 overlaps the 12 of the second slot, so the new interpolation lands there and not in
   // the first.
   EXPECT_EQ(GLSHADER_SLOT_INTERP(ps.inputs[1]), 2u);
   EXPECT_EQ(AddRegisterDeclaration(&ps, GLSHADER_SLOT_INPUT, 1, 0, 0, 4, FALSE, FALSE), nullptr);
   // This time the flag says the same varying, so the call goes to the first slot although z is
   // also in the second: 3 | 4 is 7.
   EXPECT_EQ(GLSHADER_SLOT_MASK(ps.inputs[0]), 7u);
   EXPECT_EQ(ps.inputCount, 2u);

   /* A dry run records nothing. */
   EXPECT_NE(AddRegisterDeclaration(&info, GLSHADER_SLOT_OUTPUT, 1, 0, 0, 15, FALSE, TRUE), nullptr);
   EXPECT_EQ(info.outputCount, 0u);

   /* Geometry outputs: one slot per register and stream, none logged at the limit. */
   GLShaderZarnStageInfo gs = {};
   gs.stage = ZARN_PROGRAM_GEOMETRY;
   EXPECT_NE(AddRegisterDeclaration(&gs, GLSHADER_SLOT_OUTPUT, 1, 0, 0, 15, FALSE, FALSE), nullptr);
   EXPECT_EQ(AddRegisterDeclaration(&gs, GLSHADER_SLOT_OUTPUT, 1, 0, 0, 15, FALSE, FALSE), nullptr);
   GLShaderZarnSlot *second = AddRegisterDeclaration(&gs, GLSHADER_SLOT_OUTPUT, 1, 2, 0, 15, FALSE, FALSE);
   ASSERT_NE(second, nullptr);
   EXPECT_EQ(GLSHADER_SLOT_STREAM(*second), 2u);
   // Two slots are in use, for register 1 on streams 0 and 2, so registers 2 to 31 fill the
   // remaining 30. The loop ends only because each new register does take a slot.
   for (uint32 reg = 2; gs.outputCount < 32; reg++) {
      AddRegisterDeclaration(&gs, GLSHADER_SLOT_OUTPUT, reg, 0, 0, 15, FALSE, FALSE);
   }
   EXPECT_EQ(AddRegisterDeclaration(&gs, GLSHADER_SLOT_OUTPUT, 100, 0, 0, 15, FALSE, FALSE), nullptr);
   EXPECT_EQ(Count("Ran out of output decl slots"), 0u);
}


TEST_F(ShaderZarnTest, SignaturesNameUndeclaredSemantics)
{
   SM4SignatureEntry inputs[2] = { { 0, 1, 15, 0, 0 }, { 1, 0, 3, 0, 0 } };
   SM4SignatureEntry patches[3] = { { 0, 11, 1, 0, 0 }, { 1, 0, 15, 0, 0 }, { 2, 0, 15, 0, 0 } };
   SM4Program sig = {};
   sig.inputSignatureCount = 2;
   sig.inputSignature = inputs;
   sig.patchConstantSignatureCount = 3;
   sig.patchConstantSignature = patches;
   // The text declares no semantics, so they come from the signature by register. Register 0 has
   // system value 1 and becomes a position, register 1 has none and becomes generic, and register
   // 2 has no entry and stays undeclared.
   Result r = Translate(Parse("VERT\nDCL IN[0]\nDCL IN[1].xy\nDCL IN[2]\n"), true, &sig);
   const GLShaderZarnStageInfo &info = r.shader->info;
   ASSERT_EQ(info.inputCount, 3u);
   EXPECT_EQ(GLSHADER_SLOT_SEMANTIC(info.inputs[0]), uint32(ZARN_SEMANTIC_POSITION));
   EXPECT_EQ(GLSHADER_SLOT_SEMANTIC(info.inputs[1]), uint32(ZARN_SEMANTIC_GENERIC));
   EXPECT_EQ(GLSHADER_SLOT_MASK(info.inputs[1]), 3u);
   EXPECT_EQ(GLSHADER_SLOT_SEMANTIC(info.inputs[2]), ZARN_SCAN_UNDECLARED);
   Result d = Translate(Parse("DOMA\nDCL INPUT_PATCH_CONSTANT[2].x\n"), true, &sig);
   ASSERT_EQ(d.shader->info.patchConstantCount, 1u);
   EXPECT_EQ(GLSHADER_SLOT_SEMANTIC(d.shader->info.patchConstants[0]),
             uint32(ZARN_SEMANTIC_GENERIC));
   // Generic indices count only entries without a system value: register 1 gets 0 and register 2
   // gets 1, while the first entry is passed over.
   EXPECT_EQ(d.shader->info.patchConstants[0].semanticIndex, 1u)
      << "the second entry without a system value";

   // The dump comes from malloc and not from the shader pool, so the caller releases it with free.
   // That holds for the empty string returned for a null program too.
   char *text = GLShaderZarn_DumpSignatures(&sig);
   std::string dump = text;
   free(text);
   EXPECT_EQ(Occurrences(dump, "\n"), 7u) << dump;
   EXPECT_NE(dump.find("position: registerIndex=0, semanticName= 1"), std::string::npos) << dump;
   text = GLShaderZarn_DumpSignatures(nullptr);
   EXPECT_STREQ(text, "");
   free(text);
}


TEST_F(ShaderZarnTest, HullPhases)
{
   // A fork phase run twice becomes a loop, and the return is written after its closing brace;
   // inside, it would end the function after the first instance. Without a control point phase a
   // stub hull_ctrl is still written. OUT[0] is declared and goes to patch_const, while the
   // undeclared OUT[31] goes to a per-invocation varying and adds no patch constant.
   Result r = Translate("HULL\nSECTION HS_FORK_PHASE\nPROPERTY HS_FORK_INSTANCE_COUNT 2\n"
                        "DCL OUT[0].x\nDCL TEMP[0]\n0: MOV OUT[0].x, TEMP[0].x\n"
                        "1: MOV OUT[31].x, TEMP[0].x\n2: RET\n");
   EXPECT_EQ(r.body, "void hull_ctrl() {\n/* No Ctrl Phase */\n}\n\nvoid hull_fn_0(){\n"
                     "/* hull fork phase */\n"
                     "for ( int instIndex = 0; instIndex < 2; instIndex++ ) {\n"
                     "vec4 instID = intBitsToFloat(ivec4(instIndex));\n"
                     "patch_const[0].x = R[0].xxxx.x;\n"
                     "patch_const_varying1[gl_InvocationID].x = R[0].xxxx.x;\n}\nreturn;\n}\n");
   EXPECT_EQ(r.shader->info.patchConstantCount, 1u);
   EXPECT_EQ(r.shader->info.hullPhaseCount, 1u);

   // The control point phase becomes hull_ctrl and takes no number, so the join phase is still
   // hull_fn_0. With no instance count there is no loop around it.
   r = Translate("HULL\nSECTION HS_CONTROL_POINT_PHASE\nDCL OUT[0]\nDCL TEMP[0]\n"
                 "0: MOV OUT[0], TEMP[0]\n1: RET\nSECTION HS_JOIN_PHASE\n2: RET\n");
   EXPECT_EQ(r.body, "void hull_ctrl() {\n\n/* hull ctrl pnt */\nO[0] = R[0];\nreturn;\n}\n"
                     "\nvoid hull_fn_0(){\n/* hull join phase */\nreturn;\n}\n");
}


TEST_F(ShaderZarnTest, LiteralsIgnoreTheLocale)
{
   // Under such a locale the C library prints 0.5 as "0,5", and the comma would turn one component
   // into two in a vec4. The setting stays in force until Restore, over both parsing and
   // translating.
   CommaLocale comma;
   if (comma.name == nullptr) {
      GTEST_SKIP() << "no comma-decimal locale is installed";
   }
   // The array gives 1.0 as its word, 1065353216, so that the value printed in the comment beside
   // it has a decimal point to check. The float immediate covers the literals in the body.
   Result r = Translate("VERT\nIMM ARRAY32 {\n {1065353216, 0, 0, 0} }\nIMM FLT32 {0.5, 1, 2, 3}\n"
                        "DCL TEMP[0]\n0: MOV TEMP[0], IMM[0]\n");
   comma.Restore();
   EXPECT_NE(r.decls.find("// (1.000000, 0.000000, 0.000000, 0.000000)\n"), std::string::npos)
      << r.decls;
   EXPECT_NE(r.body.find("R[0] = vec4(0.5, 1, 2, 3);\n"), std::string::npos) << r.body;
}


// Like the copy in Parse but without a null check, so a builder that may decline to make a program
// has to be tested before its result is passed here.
Words
Take(uint32 *program)
{
   Words w(program, program + (program[0] >> 8) + 2);
   ZarnEmit_FreeProgram(program);
   return w;
}


/* Every program of the built-in library translates whole and quietly. */
TEST_F(ShaderZarnTest, BuiltInPrograms)
{
   std::vector<std::pair<std::string, Words>> programs;
   for (uint32 i = 0; i < ZARN_SHADERS_TABLE_SIZE; i++) {
      programs.push_back({ "table " + std::to_string(i), Take(ZarnShaders_ConstructorTable[i]()) });
   }
   programs.push_back({ "blit vertex", Take(ZarnShaders_BuildBlitVS()) });
   programs.push_back({ "transform vertex", Take(ZarnShaders_BuildTexTransformBlitVS()) });
   const ZarnSemanticRecord records[3] = {
      { ZARN_SEMANTIC_GENERIC, 0, 0xF }, { ZARN_SEMANTIC_COLOR, 0, 0x3 },
      { ZARN_SEMANTIC_POSITION, 0, 0xF },
   };
   for (uint32 mode = 0; mode < 2; mode++) {
      programs.push_back({ "wide line", Take(ZarnShaders_BuildWideLineGS(records, 3, mode)) });
      programs.push_back({ "wide edge", Take(ZarnShaders_BuildWideEdgeGS(records, 3, mode)) });
   }
   for (uint8 src : { 68, 100, 93 }) {
      for (uint8 dst : { 68, 141, 93, 84 }) {
         uint32 *keyed = ZarnShaders_BuildKeyedBlitPS({ src, dst, 0, 1, 1, 4, 2, 0 });
         // Not every pair of formats has a program. The builder returns null for those, and they
         // are skipped.
         if (keyed != nullptr) {
            programs.push_back({ "keyed " + std::to_string(src) + " " + std::to_string(dst),
                                 Take(keyed) });
         }
      }
   }
   programs.push_back({ "coverage blend", Take(ZarnShaders_BuildCoverageBlendPS(1, 2)) });
   // The blit vertex program is the first one added after the table, so its index is the table's
   // size; nothing may be inserted between them. The words are copied because adding to the vector
   // can move its elements while the builder's argument still points at them.
   Words vs = programs[ZARN_SHADERS_TABLE_SIZE].second;
   programs.push_back({ "pass-through", Take(ZarnShaders_BuildPassThroughGS(vs.data(), 2, TRUE)) });

   // Taken after the programs are built, so only warnings from translating them count.
   size_t warnings = log.Matching("W0").size();
   for (const auto &[name, words] : programs) {
      SCOPED_TRACE(name);
      Result r = Translate(words);
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.body.rfind("void shader_fn() {\n", 0), 0u) << r.body;
      // Finds blocks left open or closed twice in any of the programs, without needing an expected
      // text for each.
      EXPECT_EQ(Occurrences(r.body, "{"), Occurrences(r.body, "}")) << r.body;
      // A source in a file that the stage's naming table leaves empty would print as nothing, and
      // this is what such an assignment would look like.
      EXPECT_EQ(r.body.find(" = ;"), std::string::npos) << r.body;
   }
   EXPECT_EQ(log.Matching("W0").size(), warnings) << log.All();

   /* The 2D blit samples slot 0 through sampler 0. */
   Result blit = Translate(Take(ZarnShaders_ConstructorTable[1]()));
   EXPECT_EQ(blit.shader->info.samplerUsage, uint32(GLSHADER_USE_SAMPLE));
   EXPECT_NE(blit.body.find("SAMPLE_2D("), std::string::npos) << blit.body;
}

} // namespace
