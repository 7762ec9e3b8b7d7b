/*
 * test_zarnDump.cpp --
 *
 *    The text writer: whole programs printed line for line, the forms of
 *    operands, declarations, immediates and properties, indentation, the
 *    walker's callbacks and the log of long texts.
 */

#include <stdlib.h>

#include <bit>
#include <string>

#include <gtest/gtest.h>

#include "logCapture.h"
#include "zarnDump.h"
#include "zarnTestUtil.h"

namespace {

using DumpTest = ZarnTest;

std::string
Text(const Words &w, const ZarnSignature *sig = nullptr)
{
   char *text = ZarnDump_ProgramWithSignature(w.data(), sig);
   std::string s = text;
   free(text);
   return s;
}

void
Emit(ZarnEmitter *b, uint32 opcode, std::vector<ZarnOperand> dsts,
     std::vector<ZarnOperand> srcs, ZarnInstructionExt ext = {})
{
   ZarnEmit_Instruction(b, opcode, uint32(dsts.size()), dsts.data(), uint32(srcs.size()),
                        srcs.data(), ext);
}


TEST_F(DumpTest, VertexProgram)
{
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_VERTEX);
   ZarnOperand uv = ZarnEmit_DeclareInputRegister(b, 2, ZARN_SEMANTIC_GENERIC, 3, 0x3);
   ZarnOperand pos = ZarnEmit_DeclareInputRegister(b, 0, ZARN_SEMANTIC_POSITION, 0, 0xF);
   ZarnEmit_AllocTemps(b, 4);
   ZarnOperand t0 = Operand(ZARN_FILE_TEMP, 1, 0);
   ZarnOperand c = ZarnEmit_ConstOperand(b, 4);
   c.rel0Register = ZARN_FILE_TEMP;
   c.rel0Flags = ZARN_REL_RELATIVE | ZARN_REL_INDICES(1);
   c.rel0Index = 2;
   float values[2] = { 1.0f, 0.5f };
   ZarnOperand imm = ZarnEmit_ImmFloat(b, values, 2);
   ZarnOperand out = ZarnEmit_GetOutput(b, ZARN_SEMANTIC_POSITION, 0, 0x3);
   Emit(b, ZARN_OP_MOV, { t0 }, { c });
   ZarnOperand single = uv;
   single.swizzle = 0;
   single.single = 1;
   single.modifiers |= ZARN_MOD_TEST_NONZERO;
   Emit(b, ZARN_OP_UIF, {}, { single });
   ZarnOperand xxxx = pos;
   xxxx.swizzle = 0;
   xxxx.modifiers |= ZARN_MOD_NEGATE | ZARN_MOD_ABSOLUTE;
   t0.modifiers = 0x1 | ZARN_MOD_SATURATE;
   Emit(b, ZARN_OP_ADD, { t0 }, { xxxx, imm });
   Emit(b, ZARN_OP_ELSE, {}, {});
   Emit(b, ZARN_OP_MOV, { out }, { pos });
   Emit(b, ZARN_OP_ENDIF, {}, {});
   Emit(b, ZARN_OP_END, {}, {});
   EXPECT_EQ(Text(Finish(b)),
             "VERT\n"
             "DCL IN[2].xy, GENERIC[3]\n"
             "DCL IN[0], POSITION\n"
             "DCL OUT[0].xy, POSITION\n"
             "DCL TEMP[0..3]\n"
             "DCL CONST[4]\n"
             "IMM FLT32 {1, 0.5, 0, 0}\n"
             "  0: MOV TEMP[0], CONST[TEMP[2].x+4]\n"
             "  1: UIF_NZ IN[2].x\n"
             "  2:   ADD_SAT TEMP[0].x, -|IN[0].xxxx|, IMM[0].xyxx\n"
             "  3: ELSE\n"
             "  4:   MOV OUT[0].xy, IN[0]\n"
             "  5: ENDIF\n"
             "  6: END\n");

   Words bad = { 1, 0 };
   EXPECT_EQ(Text(bad), "");
}


TEST_F(DumpTest, DeclarationsAndProperties)
{
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_PIXEL);
   ZarnEmit_GetInput(b, ZARN_SEMANTIC_COLOR, 1, ZARN_INTERP_LINEAR_SAMPLE, 0x7);
   ZarnEmit_SetPixelCenter(b, ZARN_PIXEL_CENTER_INTEGER);
   ZarnEmit_DeclareSampler(b, 0, 1);
   ZarnEmit_DeclareResource(b, 1, ZARN_DIM_2DMS, 4, 4, 4, 4, 8);
   ZarnEmit_DeclareResource(b, 2, ZARN_DIM_2D, 0, 1, 2, 3, 0);
   ZarnEmit_DeclareStructuredResource(b, 3, 16);
   ZarnEmit_DeclareRawResource(b, 4);
   ZarnEmit_DeclareTypedUAV(b, 0, ZARN_DIM_BUFFER, ZARN_RETURN_UINT, TRUE);
   ZarnEmit_DeclareStructuredUAV(b, 1, 8, FALSE, TRUE);
   ZarnEmit_DeclareConstantBuffer(b, 2, 16);
   ZarnEmit_DeclareIndexableTemp(b, 1, 4, 0x3);
   uint32 nan = 0x7FC00000, inf = 0x7F800000;
   float special[4] = { std::bit_cast<float>(nan), std::bit_cast<float>(inf), -2.5f, 1e-10f };
   ZarnEmit_ImmFloat(b, special, 4);
   ZarnEmit_ImmBool(b, 1);
   ZarnEmit_ImmDouble(b, 0.25, -3);
   uint32 ints[2] = { uint32(-7), 9 };
   ZarnEmit_ImmInt(b, ints, 2);
   uint32 icb[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
   ZarnEmit_SetImmediateConstantBuffer(b, icb, 8);
   ZarnEmit_AddIndexRangeEx(b, ZARN_FILE_IN, 0x3, 2, 1, 3);
   ZarnEmit_SpecialOutputOperand(b, ZARN_FILE_OUTDEPTH);
   EXPECT_EQ(Text(Finish(b)),
             "FRAG\n"
             "DCL IN[0].xyz, COLOR[1], LINEAR_SAMPLE\n"
             "PROPERTY FS_COORD_PIXEL_CENTER INTEGER\n"
             "DCL CB[2][0..15]\n"
             "DCL TEMPX[1][0..3].xy\n"
             "IMM FLT32 {NaN(2143289344u), Inf(2139095040u), -2.5, 1.00000001e-10}\n"
             "IMM BOOL {true, false, false, false}\n"
             "IMM DOUBLE {0.25, -3}\n"
             "IMM INT32 {-7, 9, 0, 0}\n"
             "IMM ARRAY32 {\n {1, 2, 3, 4}\n {5, 6, 7, 8} }\n"
             "DCL SAMP[0], COMPARISON\n"
             "DCL RES[1], 2DMS, 8, FLOAT\n"
             "DCL RES[2], 2D, UNORM, SNORM, SINT, UINT\n"
             "DCL RES[3], UNKNOWN, MIXED, STRUCTURED, 16\n"
             "DCL RES[4], UNKNOWN, MIXED, RAW\n"
             "DCL UAV[0], TYPED, BUFFER, UINT, GLC\n"
             "DCL UAV[1], STRUCTURED, 8, OPC\n"
             "DCL OUTDEPTH[0]\n"
             "PROPERTY INDEX_RANGE IN[1][2..4].xy\n");

   ZarnEmitter *g = ZarnEmit_Create(ZARN_PROGRAM_GEOMETRY);
   ZarnEmit_DeclareInputRegisterEx(g, 1, ZARN_SEMANTIC_GENERIC, 0, 0xF, 3);
   ZarnEmit_SetGSInputPrimitive(g, ZARN_GS_INPUT_PATCH_1 + 2);
   ZarnEmit_SetGSOutputPrimitive(g, ZARN_GS_OUTPUT_TRIANGLE_STRIP, 1);
   ZarnEmit_DeclareOutputRegisterEx(g, ZARN_SEMANTIC_PATCH_CONSTANT, 0, 0, 0xF, 2);
   EXPECT_EQ(Text(Finish(g)),
             "GEOM\n"
             "DCL IN[][3][1], GENERIC[0]\n"
             "PROPERTY GS_INPUT_PRIMITIVE PATCH_3\n"
             "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_1\n"
             "DCL OUT[0], 35, STREAM_2\n");

   ZarnEmitter *c = ZarnEmit_Create(ZARN_PROGRAM_COMPUTE);
   ZarnEmit_SetThreadGroupCount(c, 8, 8, 1);
   ZarnEmit_DeclareStructuredTGSM(c, 0, 4, 64);
   ZarnEmit_DeclareRawTGSM(c, 1, 128);
   uint32 bodies[2] = { 1, 2 };
   ZarnEmit_DeclareFunctionTable(c, 0, 2, bodies);
   ZarnEmit_DeclareInterface(c, 1, 0, 2, 2, 3, bodies);
   EXPECT_EQ(Text(Finish(c)),
             "COMP\n"
             "PROPERTY THREAD_GROUP_COUNT 8, 8, 1\n"
             "DCL THREAD_GROUP_SHARED_MEMORY[0], 4, 64\n"
             "DCL THREAD_GROUP_SHARED_MEMORY[1], 128\n"
             "DCL FUNCTION_TABLE[0] = {1, 2}\n"
             "DCL INTERFACE[0][2][3]_DI = {1, 2}\n");
}


TEST_F(DumpTest, InstructionForms)
{
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_COMPUTE);
   ZarnOperand cb = Operand(ZARN_FILE_CB, 2, 3);
   cb.index1 = 1;
   ZarnOperand cbRel = cb;
   cbRel.rel1Register = ZARN_FILE_TEMPX | 3 << 6;
   cbRel.rel1Flags = ZARN_REL_RELATIVE | ZARN_REL_INDICES(2);
   cbRel.rel1Index = 5;
   cbRel.rel1Outer = 2;
   cbRel.index1 = 2;
   ZarnOperand t = Operand(ZARN_FILE_TEMP, 1, 1);
   ZarnOperand dstRel = Operand(ZARN_FILE_TEMPX, 2, uint32(-2));
   dstRel.index1 = 4;
   dstRel.rel0Register = ZARN_FILE_TEMP | 1 << 6;
   dstRel.rel0Flags = ZARN_REL_RELATIVE | ZARN_REL_INDICES(1);
   dstRel.rel0Index = 0;
   Emit(b, ZARN_OP_MOV, { dstRel }, { cb });
   Emit(b, ZARN_OP_MOV, { t }, { cbRel });
   ZarnInstructionExt ext = {};
   ext.texelOffsets[0] = -1;
   ext.texelOffsets[2] = 7;
   ext.hasDimension = 1;
   ext.dimension = ZARN_DIM_2DARRAY;
   ext.hasReturnTypes = 1;
   ext.returnTypes = 0x4444;
   Emit(b, ZARN_OP_SAMPLE, { t }, { t, Operand(ZARN_FILE_RES, 1, 0), Operand(ZARN_FILE_SAMP, 1, 0) },
        ext);
   ZarnInstructionExt sync = {};
   sync.hasFlags = 1;
   sync.flags = 0x9;
   Emit(b, ZARN_OP_SYNC, {}, {}, sync);
   uint32 call = ZarnEmit_BeginInstruction(b, ZARN_OP_CALLC, FALSE, FALSE, 0, 1, kNoExt);
   ZarnEmitLabelWord(b, call, 12);
   ZarnEmit_SrcOperand(b, t);
   ZarnEmit_EndInstruction(b, call);
   ZarnInstructionExt body = {};
   body.functionBody = 1;
   Emit(b, ZARN_OP_BGNSUB, {}, { Operand(ZARN_FILE_FUNCTION_BODY, 1, 3) }, body);
   Emit(b, ZARN_OP_ENDSUB, {}, {});
   Emit(b, ZARN_OP_BREAKC, {}, { t });
   for (uint32 i = 8; i < 123; i++) {
      Emit(b, ZARN_OP_RET, {}, {});
   }
   Emit(b, ZARN_OP_END, {}, {});
   std::string text = Text(Finish(b));
   std::vector<std::string> lines;
   for (size_t at = 0, next; (next = text.find('\n', at)) != std::string::npos; at = next + 1) {
      lines.push_back(text.substr(at, next - at));
   }
   ASSERT_EQ(lines.size(), 125u);
   EXPECT_EQ(lines[0], "COMP");
   EXPECT_EQ(lines[1], "  0: MOV TEMPX[4][TEMP[0].y-2], CB[1][3]");
   EXPECT_EQ(lines[2], "  1: MOV TEMP[1], CB[TEMPX[2][5].w+2][3]");
   EXPECT_EQ(lines[3], "  2: SAMPLE TEMP[1], TEMP[1], RES[0], SAMP[0], (-1,0,7), 2DARRAY, "
                       "FLOAT, FLOAT, FLOAT, FLOAT");
   EXPECT_EQ(lines[4], "  3: SYNC_UGLOBAL_T");
   EXPECT_EQ(lines[5], "  4: CALLC TEMP[1] :12");
   EXPECT_EQ(lines[6], "  5: BGNSUB_FUNCTION_BODY FUNCTION_BODY[3]");
   EXPECT_EQ(lines[7], "  6: ENDSUB");
   EXPECT_EQ(lines[8], "  7: BREAKC_Z TEMP[1]");
   EXPECT_EQ(lines[124], "123: END");
}


TEST_F(DumpTest, SignatureAndLines)
{
   ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_HULL);
   ZarnEmit_BeginSection(b, ZARN_SECTION_HS_CONTROL_POINT_PHASE);
   Words w = Finish(b);
   ZarnSignatureEntry in[1] = { { 0, ZARN_SV_POSITION, 0xF, 0, 0 } };
   ZarnSignatureEntry out[2] = { { 1, 0, 0x3, 0, 0 }, { 2, 99, 0, 0, 0 } };
   ZarnSignatureEntry pc[1] = { { 3, ZARN_SV_FINAL_TRI_INSIDE_TESSFACTOR, 0x1, 0, 0 } };
   ZarnSignature sig = { 1, 2, 1, in, out, pc };
   EXPECT_EQ(Text(w, &sig),
             "HULL\n"
             "SIG IN[0], POSITION\n"
             "SIG PC[3].x, FINAL_TRI_INSIDE_TESSFACTOR\n"
             "SIG OUT[1].xy\n"
             "SIG OUT[2]., 99\n"
             "SECTION HS_CONTROL_POINT_PHASE\n");

   /* One line at a time, from the writer's state. */
   ZarnWalkCallbacks state = {};
   DynBuf_Init(&state.text);
   std::vector<ZarnIterator> tokens = Tokens(w);
   ASSERT_EQ(tokens.size(), 1u);
   EXPECT_STREQ(ZarnDump_SectionLine(&state, &tokens[0]), "SECTION HS_CONTROL_POINT_PHASE\n");
   EXPECT_STREQ(ZarnDump_SectionLine(&state, &tokens[0]), "SECTION HS_CONTROL_POINT_PHASE\n");
   DynBuf_Destroy(&state.text);

   /* A callback that stops the walk. */
   ZarnWalkCallbacks stop = {};
   stop.section = [](ZarnWalkCallbacks *, const ZarnIterator *) -> Bool { return FALSE; };
   EXPECT_FALSE(ZarnDump_Walk(w.data(), &stop));
   stop.section = nullptr;
   stop.end = [](ZarnWalkCallbacks *) -> Bool { return FALSE; };
   EXPECT_FALSE(ZarnDump_Walk(w.data(), &stop));
   stop.end = nullptr;
   EXPECT_TRUE(ZarnDump_Walk(w.data(), &stop));
   EXPECT_EQ(stop.programType, ZARN_PROGRAM_HULL);
}


TEST_F(DumpTest, LongTextsAreLoggedLineByLine)
{
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   for (uint32 instructions : { 10u, 2000u }) {
      SCOPED_TRACE(instructions);
      ZarnEmitter *b = ZarnEmit_Create(ZARN_PROGRAM_PIXEL);
      for (uint32 i = 0; i < instructions; i++) {
         Emit(b, ZARN_OP_MOV, { Operand(ZARN_FILE_TEMP, 1, i) }, { Operand(ZARN_FILE_TEMP, 1, 0) });
      }
      Words w = Finish(b);
      char *text = ZarnDump_Program(w.data());
      size_t length = strlen(text);
      free(text);
      size_t before = log.Lines().size();
      ZarnDump_Log(w.data());
      std::vector<std::string> lines = log.Lines();
      lines.erase(lines.begin(), lines.begin() + long(before));
      /* The log marks the lines that continue a message with "+". */
      size_t continued = 0;
      for (const std::string &line : lines) {
         continued += line.find("I005+ ") != std::string::npos;
      }
      ASSERT_EQ(lines.size(), instructions + 1);
      if (length > LOG_MAX_MESSAGE_LENGTH) {
         EXPECT_EQ(continued, 0u) << "one message per line";
      } else {
         EXPECT_EQ(continued, instructions) << "one message";
      }
      EXPECT_NE(lines[10].find("  9: MOV TEMP[9], TEMP[0]"), std::string::npos);
   }
}

} // namespace
