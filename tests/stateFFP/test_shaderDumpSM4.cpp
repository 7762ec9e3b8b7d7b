/*
 * The SM4/5 disassembler over programs made with the test encoder, the
 * compiled fixtures and hand-filled program records: operand, suffix and
 * declaration forms, the signature block, the fallback names and logging.
 */

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "dxbc.h"
#include "kvrMemMgr.h"
#include "logCapture.h"
#include "shaderDump.h"
#include "sm4Encoder.h"

using namespace sm4;

namespace {

// Stage numbers as they stand in the high half of a program's version token.
constexpr uint32_t kPixel = 0, kHull = 3, kCompute = 5;

// Takes ownership of a heap string, from the disassembler or from a detached DynBuf, and frees it
// after copying.
std::string
Take(char *text)
{
   std::string s = text;
   free(text);
   return s;
}

class ShaderDumpSM4Test : public ::testing::Test {
protected:
   // The parser allocates from the memory manager's pools, so these have to exist before a test
   // parses its first program.
   void SetUp() override { KVRMemMgrInitPoolData(); }

   /* The disassembly of a stream the parser must accept. */
   static std::string
   Dis(const W &w)
   {
      SM4Program prog;
      // The parser takes its length in bytes, hence the factor 4. A refused stream yields
      // "REJECTED", which no expected listing equals, so the comparison fails with a readable
      // text.
      bool ok = ShaderParseSM4_ParseProgram(w.data(), uint32_t(w.size() * 4), &prog);
      std::string text = ok ? Take(ShaderDumpSM4_Disassemble(&prog)) : "REJECTED";
      // Needed after a refusal too, since a rejected program can still hold what was allocated
      // before the error. The text has been copied by now.
      ShaderParseSM4_FreeProgram(&prog);
      return text;
   }

   /* The text after the lines of the base program. */
   static std::string
   After(const W &w, size_t baseLines)
   {
      // Steps over baseLines newlines. If the text has fewer, as "REJECTED" does, the whole text
      // comes back and shows up in the failure message.
      std::string text = Dis(w);
      size_t pos = 0;
      for (size_t i = 0; i < baseLines && pos != std::string::npos; i++) {
         pos = text.find('\n', pos);
         pos = pos == std::string::npos ? pos : pos + 1;
      }
      return pos == std::string::npos ? text : text.substr(pos);
   }
};

/* ps_4_0 with v1.xy and v2 in, o0 out, two temps and a dynamically indexed cb0[8]. */
Program
Base(uint32_t version = 0x40)
{
   // These declarations print as four lines below the version line, which is why callers pass 5 to
   // After. A declaration added here changes that number and kBaseText.
   Program p(kPixel, version);
   p.I(DCL_INPUT_PS | 2u << 11, Dst(INPUT, 1, 0x3))
    .I(DCL_OUTPUT, Dst(OUTPUT, 0))
    .I(DCL_TEMPS, {2})
    .I(DCL_CB | 1u << 11, Src2(CB, 0, 8));
   return p;
}

// Must match the listing of Base line for line, without the final ret that the tests append.
constexpr const char *kBaseText =
   "ps_4_0\n"
   "dcl_input_ps v[1].xy, linear\n"
   "dcl_output o[0].xyzw\n"
   "dcl_temps 2\n"
   "dcl_constantBuffer cb[0][8].xyzw, dynamicIndexed\n";

TEST_F(ShaderDumpSM4Test, ProgramLineAndDeclarations)
{
   EXPECT_EQ(Dis(Base().I(RET).Words()), std::string(kBaseText) + "ret\n");
   // A program without instructions still prints its version line.
   EXPECT_EQ(Dis(Program(kPixel, 0x50).Words()), "ps_5_0\n");
}

TEST_F(ShaderDumpSM4Test, Operands)
{
   /* Instructions as {opcode token, body} after the base program, and their text. */
   const struct {
      std::vector<W> insts;
      // Immediates print by the type of the instruction: 0x3FC00000 is 1.5 in add, while
      // 0xFFFFFFFF is -1 in iadd and 4294967295 in mov. Modifier 1 negates, 2 takes the absolute
      // value and 3 does both.
      const char *text;
   } cases[] = {
      {{W{MOV} + Dst(TEMP, 0, 0x3) + Src(INPUT, 1, XXXX)}, "mov r[0].xy, v[1].xxxx\n"},
      {{W{MOV} + Dst(TEMP, 0) + Mod(Src(TEMP, 1), 3)}, "mov r[0].xyzw, -|r[1].xyzw|\n"},
      {{W{MOV} + Dst(TEMP, 0) + Mod(Src(TEMP, 1), 1)}, "mov r[0].xyzw, -r[1].xyzw\n"},
      {{W{MOV} + Dst(TEMP, 0, 0x9) + Mod(Sel(TEMP, 1, 2), 2)}, "mov r[0].xw, |r[1].z|\n"},
      {{W{MOV} + Dst(TEMP, 0) + SrcCbRel(0, 4, 1)}, "mov r[0].xyzw, cb[0][r[1].x + 4].xyzw\n"},
      {{W{ADD | 1u << 13} + Dst(TEMP, 0, 1) + Sel(TEMP, 1) + Imm(0x3FC00000)},
       "add_sat r[0].x, r[1].x, 1.5\n"},
      {{W{ADD} + Dst(TEMP, 0) + Src(TEMP, 1) + Imm4(0x3F800000, 0, 0xBF800000, 0x40000000)},
       "add r[0].xyzw, r[1].xyzw, {1, 0, -1, 2}\n"},
      {{W{MOV} + Dst(TEMP, 0) + Imm4(1, 2, 0xFFFFFFFF, 4)},
       "mov r[0].xyzw, {1, 2, 4294967295, 4}\n"},
      {{W{30} + Dst(TEMP, 0, 1) + Sel(TEMP, 1) + Imm(0xFFFFFFFF)}, "iadd r[0].x, r[1].x, -1\n"},
      {{W{IF | 1u << 18} + Sel(TEMP, 0), W{ENDIF}, W{IF} + Sel(TEMP, 1, 3), W{ENDIF}},
       "if_nz r[0].x\nendif\nif_z r[1].w\nendif\n"},
   };
   for (const auto &c : cases) {
      // Each case starts from a fresh base, so the instructions of one never show up in the text
      // of the next.
      Program p = Base();
      for (const W &inst : c.insts) {
         p.I(inst[0], W(inst.begin() + 1, inst.end()));
      }
      EXPECT_EQ(After(p.I(RET).Words(), 5), std::string(c.text) + "ret\n");
   }
}

TEST_F(ShaderDumpSM4Test, Version50ExtendedTokensAndDeclarations)
{
   /* Offsets (1, -2, 0), dimension texture2d, return types float. */
   W ext{0x80000001u | 1u << 9 | 14u << 13, 0x80000002u | 3u << 6, 3u | 0x5555u << 6};
   // Bit 31 of a token announces another one, so the first two words of ext carry it and the last
   // does not. Offsets are four-bit two's complement fields: 14 in the second field reads as 14 -
   // 16 = -2.
   Program p(kPixel, 0x50);
   // Return types take four bits per component from the low end: 0x3215 reads 5, 1, 2, 3, that is
   // float, unorm, snorm, sint. The indexable temp body is register, size and component count, so
   // {0, 4, 2} prints x[0][4].xy.
   p.I(DCL_SAMPLER, Res(SAMPLER, 0))
    .I(DCL_RESOURCE | 4u << 11 | 4u << 16, Res(RESOURCE, 0) + W{0x5555})
    .I(DCL_RESOURCE | 3u << 11, Res(RESOURCE, 1) + W{0x3215})
    .I(DCL_INPUT_PS | 2u << 11, Dst(INPUT, 1, 0x3))
    .I(DCL_OUTPUT, Dst(OUTPUT, 0))
    .I(DCL_INDEXABLE_TEMP, {0, 4, 2})
    .I(106 | 0xFu << 11)
    .I(SAMPLE | 0x80000000u, ext + Dst(OUTPUT, 0) + Src(INPUT, 1, XYXY) + Src(RESOURCE, 1) +
                               Res(SAMPLER, 0))
    .I(RET);
   EXPECT_EQ(Dis(p.Words()),
             "ps_5_0\n"
             "dcl_sampler s[0], default\n"
             "dcl_resource t[0], texture2dms(4), {float, float, float, float}\n"
             "dcl_resource t[1], texture2d, {float, unorm, snorm, sint}\n"
             "dcl_input_ps v[1].xy, linear\n"
             "dcl_output o[0].xyzw\n"
             "dcl_indexableTemp x[0][4].xy\n"
             "dcl_globalFlags refactoringAllowed enableDoublePrecisionFloatOps "
             "forceEarlyDepthStencil enableRawAndStructuredBuffers\n"
             "sample_AOFFIMMI(1, -2, 0) o[0].xyzw, v[1].xyxy, t[1].xyzw, s[0], texture2d, "
             "{float, float, float, float}\n"
             "ret\n");
}

TEST_F(ShaderDumpSM4Test, HullAndComputeDeclarations)
{
   // Control values such as the domain sit in the opcode token from bit 11 up, whereas the maximum
   // tessellation factor is a body word holding a float: 0x41200000 is 10.
   Program hull(kHull, 0x50);
   hull.I(HS_DECLS)
       .I(DCL_ICP_COUNT | 3u << 11)
       .I(DCL_OCP_COUNT | 3u << 11)
       .I(149 | 2u << 11)
       .I(150 | 3u << 11)
       .I(151 | 4u << 11)
       .I(152, {0x41200000})
       .I(HS_CP_PHASE)
       .I(RET);
   EXPECT_EQ(Dis(hull.Words()),
             "hs_5_0\nhs_decls\ndcl_input_control_point_count 3\n"
             "dcl_output_control_point_count 3\ndcl_tess_domain tri\n"
             "dcl_tess_partitioning fractional_odd\n"
             "dcl_tess_output_primitive output_triangle_ccw\ndcl_hs_max_tessfactor 10\n"
             "hs_control_point_phase\nret\n");

   Program cs(kCompute, 0x50);
   // Doubles in the dmov immediate are stored low word first, so 0 and 0x3FF80000 make 1.5. On the
   // UAV declarations bit 16 prints as _glc and bit 23 as _opc. Four equal return types, 0x4444,
   // print as one {uint}.
   cs.I(106 | 1u << 12)
     .I(155, {8, 4, 1})
     .I(DCL_TEMPS, {1})
     .I(DCL_TGSM_RAW, Res(TGSM, 0) + W{64})
     .I(160, Res(TGSM, 1) + W{16, 4})
     .I(156 | 3u << 11 | 1u << 16, Res(UAV, 0) + W{0x4444})
     .I(157 | 1u << 16, Res(UAV, 1))
     .I(158 | 1u << 23, Res(UAV, 2) + W{16})
     .I(162, Res(RESOURCE, 0) + W{8})
     .I(190 | 0xFu << 11)
     .I(190 | 1u << 11)
     .I(199, Dst(TEMP, 0, 0x3) + W{2u | IMM64 << 12, 0, 0x3FF80000, 0, 0xC0000000})
     .I(RET);
   EXPECT_EQ(Dis(cs.Words()),
             "cs_5_0\ndcl_globalFlags enableDoublePrecisionFloatOps\n"
             "dcl_thread_group 8 4 1\ndcl_temps 1\n"
             "dcl_tgsm_raw g[0], 64\ndcl_tgsm_structured g[1], 16, 4\n"
             "dcl_uav_typed u[0]_glc, texture2d, {uint}\ndcl_uav_raw u[1]_glc\n"
             "dcl_uav_structured u[2]_opc, 16\ndcl_resource_structured t[0], 8\n"
             "sync_uglobal_ugroup_g_t\nsync_t\ndmov r[0].xy, {1.5, -2}\nret\n");
}

TEST_F(ShaderDumpSM4Test, ImmediateConstantBufferWordsSixteenToALine)
{
   // Custom data keeps its length in its second word, counting both header words: 22 = 2 + 20. It
   // therefore goes in through Raw.
   W icb{53u | 3u << 11, 22};
   for (uint32_t i = 0; i < 20; i++) {
      icb.push_back(i);
   }
   // The 20 values break into a line of 16 and one of 4; every value is followed by a comma, the
   // last on a line too.
   std::string text = After(Base().Raw(icb).I(RET).Words(), 5);
   EXPECT_EQ(text,
             "customdata dcl_immediateConstantBuffer\n"
             "00000000,00000001,00000002,00000003,00000004,00000005,00000006,00000007,"
             "00000008,00000009,0000000a,0000000b,0000000c,0000000d,0000000e,0000000f,\n"
             "00000010,00000011,00000012,00000013,\n"
             "ret\n");
}

TEST_F(ShaderDumpSM4Test, SignatureBlock)
{
   // The five numbers of an entry are register, semantic, mask, component type and minimum
   // precision, in the order they print.
   W w = Base().I(RET).Words(Signatures({{1, 0, 0x3, 0, 0}}, {{0, 0, 0xF, 0, 0}}));
   std::string text = Dis(w);
   // The signature block precedes the version line, so cutting at "ps_4_0" isolates it.
   EXPECT_EQ(text.substr(0, text.find("ps_4_0")),
             "input signatures:\n"
             "                            undefined: registerIndex=1, semanticName= 0, "
             "mask=0x3, componentType=0, minPrecision=0\n"
             "output signatures:\n"
             "                            undefined: registerIndex=0, semanticName= 0, "
             "mask=0xf, componentType=0, minPrecision=0\n");

   /* The renderer's own use, on a record the parser never made. */
   SM4SignatureEntry patch[] = {{0, 11, 0x1, 0, 0}, {2, 23, 0xF, 3, 1}};
   // Zeroing leaves the input and output lists empty, and an empty list prints no heading, so only
   // the patch constants appear.
   SM4Program prog = {};
   prog.patchConstantSignature = patch;
   prog.patchConstantSignatureCount = 2;
   // PrintSignatures appends to a buffer its caller owns. Detaching the string hands the memory to
   // Take, which frees it, so nothing is left to destroy here.
   DynBuf buf;
   DynBuf_Init(&buf);
   ShaderDumpSM4_PrintSignatures(&buf, &prog);
   EXPECT_EQ(Take(DynBuf_DetachString(&buf)),
             "patch constant signatures:\n"
             "          finalQuadUeq0EdgeTessFactor: registerIndex=0, semanticName=11, "
             "mask=0x1, componentType=0, minPrecision=0\n"
             "               UNKNOWN_SYSTEM_NAME_23: registerIndex=2, semanticName=23, "
             "mask=0xf, componentType=3, minPrecision=1\n");
}

TEST_F(ShaderDumpSM4Test, ValuesWithoutNamesPrintUnknownForms)
{
   SM4Instruction inst[4] = {};
   inst[0].opcode = 250;
   inst[1].opcode = 88; /* dcl_resource */
   inst[1].value[0] = 20;
   inst[1].value[2] = 12;
   inst[1].srcCount = 1;
   inst[1].src[0].type = 60;
   inst[1].src[0].modifier = 7;
   inst[1].src[0].numComponents = 2;
   inst[1].src[0].selectionMode = 1;
   // With selection mode 1 the four component numbers are printed in turn; 5 has no letter and the
   // others are 0, which gives .x?xx.
   inst[1].src[0].component[1] = 5;
   inst[2].opcode = 31; /* if */
   inst[2].value[0] = 4;
   inst[2].srcCount = 1;
   inst[2].src[0].indexDimension = 1;
   inst[2].src[0].index[0].representation = 1;
   inst[2].src[0].numComponents = 2;
   inst[2].src[0].selectionMode = 3;
   inst[3].opcode = 53; /* customdata */
   inst[3].value[0] = 9;
   SM4Program prog = {};
   prog.programType = 9;
   // Versions are stored as major times ten plus minor, so 41 prints as 4_1.
   prog.version = 41;
   prog.instructions = inst;
   prog.instructionCount = 4;
   EXPECT_EQ(Take(ShaderDumpSM4_Disassemble(&prog)),
             "_UNKNOWN_SHADER_TYPE_9_4_1\n"
             "UNKNOWN_OPCODE_250\n"
             "dcl_resource (UNKNOWN_MODIFIER_7)UNKNOWN_OPERAND_60.x?xx, UNKNOWN_DIMENSION_20, "
             "{UNKNOWN_RETURN_TYPE_12, ???, ???, ???}\n"
             "if_UNKNOWN_TEST_4 r[UNKNOWN_REPRESENTATION_1].UNEXPECTED_SELECTION_3\n"
             "customdata UNKNOWN_CLASS_9\n");
}

TEST_F(ShaderDumpSM4Test, CompiledFixtures)
{
   namespace fs = std::filesystem;
   const fs::path dir = fs::path(TESSIL_SOURCE_DIR) / "tests/stateFFP/fixtures";
   std::ifstream in(dir / "sm4_ps_4_0.bin", std::ios::binary);
   W words = dxbc::Unwrap(dxbc::Bytes(std::istreambuf_iterator<char>(in), {}));
   // Without any program words the searches below would say nothing useful, so the test ends here.
   ASSERT_FALSE(words.empty());
   std::string text = Dis(words);
   // Only excerpts are compared, which leaves the signature lines and the rest of the body open.
   // The full text is added to the message on failure.
   EXPECT_NE(text.find("ps_4_0\n"
                       "dcl_constantBuffer cb[0][1].xyzw, immediateIndexed\n"
                       "dcl_sampler s[0], default\n"
                       "dcl_resource t[0], texture2d, {float, float, float, float}\n"
                       "dcl_input_ps v[1].xy, linear\n"),
             std::string::npos)
      << text;
   EXPECT_NE(text.find("sample r[0].xyzw, r[0].xyxx, t[0].xyzw, s[0]\n"), std::string::npos)
      << text;
}

TEST_F(ShaderDumpSM4Test, LogSplitsOnlyLongTexts)
{
   LogCapture capture;
   ASSERT_TRUE(capture.AttachAlone());
   SM4Program prog;
   W small = Base().I(RET).Words();
   ASSERT_TRUE(ShaderParseSM4_ParseProgram(small.data(), uint32_t(small.size() * 4), &prog));
   ShaderDumpSM4_Log(&prog);
   ShaderParseSM4_FreeProgram(&prog);
   // Five lines of the base program and the ret.
   EXPECT_EQ(capture.Lines().size(), 6u);
   EXPECT_EQ(capture.Matching("dcl_constantBuffer cb[0][8].xyzw, dynamicIndexed").size(), 1u);

   /* About 45000 bytes of text. */
   Program big = Base();
   big.Repeat(1500, MOV, Dst(TEMP, 0, 0x3) + Src(INPUT, 1, XXXX)).I(RET);
   W w = big.Words();
   ASSERT_TRUE(ShaderParseSM4_ParseProgram(w.data(), uint32_t(w.size() * 4), &prog));
   char *text = ShaderDumpSM4_Disassemble(&prog);
   // Proves that the text is too long for one message before the split is tested.
   ASSERT_GT(strlen(text), size_t(Log_MaxMessageLength()));
   free(text);
   // The small program also logged a ret, which would spoil the count of one below.
   capture.lines.clear();
   ShaderDumpSM4_Log(&prog);
   ShaderParseSM4_FreeProgram(&prog);
   EXPECT_EQ(capture.Matching("mov r[0].xy, v[1].xxxx").size(), 1500u);
   // The last line must arrive once: neither lost at the end of the split nor sent again.
   EXPECT_EQ(capture.Matching("ret").size(), 1u);
}

}  // namespace
