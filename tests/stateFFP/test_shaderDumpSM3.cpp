/*
 * The SM1-3 disassembler over hand-made token arrays: the header, the
 * register, modifier and swizzle forms, block indentation, declarations,
 * words after the end and arrays that stop short, and its logging.
 */

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "logCapture.h"
#include "shaderDump.h"

namespace {

using Words = std::vector<uint32_t>;

// Copies the listing into a std::string and frees the heap buffer the disassembler returns, so
// cases can compare by value. The length passed is a count of 32-bit words, not bytes.
std::string
Dis(const Words &w)
{
   char *text = ShaderDumpSM3_Disassemble(w.data(), uint32_t(w.size()));
   std::string s = text;
   free(text);
   return s;
}

// A version token has 0xFFFE for vertex or 0xFFFF for pixel in its high half, then major and minor
// in the low bytes: 0xFFFE0101 is vs_1_1.
constexpr uint32_t VS11 = 0xFFFE0101, VS20 = 0xFFFE0200, VS30 = 0xFFFE0300;
constexpr uint32_t PS14 = 0xFFFF0104, PS20 = 0xFFFF0200, END = 0xFFFF;
// The register type is split between bits 28-30 and bits 11-12, the write mask sits in bits 16-19
// and the number in the low bits. P0 has 3 in the upper part and 16 from the lower, type 19, the
// predicate.
constexpr uint32_t R0 = 0x800F0000, P0 = 0xB00F1000;
// The 0xE4 in bits 16-23 is the identity swizzle, which prints without a suffix. Cases that want a
// visible swizzle replace it, as 0x80550001 does for r1.y.
constexpr uint32_t SR1 = 0x80E40001, SR2 = 0x80E40002, SV0 = 0x90E40000;
constexpr uint32_t ST0 = 0xB0E40000, SS0 = 0xA0E40800;
constexpr uint32_t MOV = 1, IF = 40, ELSE = 42, ENDIF = 43, TEX = 66, SETP = 94, DCL = 31;

// The name in what becomes part of a test name, so two cases must still differ after their
// punctuation is replaced.
struct Case {
   const char *what;
   Words words;
   const char *text;
};

class SM3Dump : public ::testing::TestWithParam<Case> {};

TEST_P(SM3Dump, Text)
{
   EXPECT_EQ(Dis(GetParam().words), GetParam().text);
}

// In the vs_2_0 relative case, bit 13 of 0xA0E42005 announces one more word naming the address
// register: 0xB0000001 gives a1.x and 0xF0000800 gives aL. Dropping that word would make the walk
// take the next opcode for an address.
const Case kCases[] = {
   {"empty", {}, "vs_0_0\n"},
   {"after end", {VS11, END, MOV, R0, SV0}, "vs_1_1\nend\nmov r0, v0\n"},
   /* 1.x has no relative token: the next word is the next instruction. */
   {"vs_1_1 relative", {VS11, MOV, R0, 0xA0E42005, END}, "vs_1_1\nmov r0, c[a0.x+5]\nend\n"},
   {"vs_2_0 relative", {VS20, MOV, R0, 0xA0E42005, 0xB0000001, MOV, R0, 0xA0E42003, 0xF0000800},
    "vs_2_0\nmov r0, c[a1.x+5]\nmov r0, c[aL+3]\n"},
   {"texcoord dcl 2.0", {VS20, DCL, 0x80010005, 0x900F0001}, "vs_2_0\ndcl v1\n"},
   {"texcoord dcl 3.0", {VS30, DCL, 0x80010005, 0x900F0001}, "vs_3_0\ndcl_texcoord1 v1\n"},
   {"output dcl 3.0", {VS30, DCL, 0x8000000A, 0xE0030002}, "vs_3_0\ndcl_color o2.xy\n"},
   {"sampler dcl", {PS20, DCL, 0x98000000, 0xA00F0800, DCL, 0x88000000, 0xA00F0801},
    "ps_2_0\ndcl_cube s0\ndcl_??? s1\n"},
   {"swizzles", {VS20, MOV, R0, 0x80550001, MOV, R0, SR1, MOV, R0, 0x801B0001},
    "vs_2_0\nmov r0, r1.y\nmov r0, r1\nmov r0, r1.wzyx\n"},
   {"blocks", {VS20, IF, 0xE0E40800, MOV, R0, SR1, IF, 0xE0E40801, MOV, R0, SR2, ENDIF, ELSE,
               MOV, R0, SR2, ENDIF, MOV, R0, SR1},
    "vs_2_0\nif b0\n  mov r0, r1\n  if b1\n    mov r0, r2\n  endif\nelse\n  mov r0, r2\nendif\n"
    "mov r0, r1\n"},
   {"texld forms", {PS20, TEX | 1u << 16, R0, ST0, SS0, TEX | 2u << 16, R0, ST0, SS0, TEX, R0, ST0,
                    SS0},
    "ps_2_0\ntexldp r0, t0, s0\ntexldb r0, t0, s0\ntexld r0, t0, s0\n"},
   {"tex 1.4", {PS14, TEX, R0, ST0}, "ps_1_4\ntex r0, t0\n"},
   {"setp", {VS20, SETP | 1u << 16, P0, SR1, SR2, SETP | 6u << 16, P0, SR1, SR2,
             SETP, P0, SR1, SR2, MOV | 3u << 16, R0, SR1},
    "vs_2_0\nsetp_gt p0, r1, r2\nsetp_le p0, r1, r2\nsetp_??? p0, r1, r2\nmov_??? r0, r1\n"},
   {"modifiers", {PS14, MOV, 0x801F0000, 0x86E40001, MOV, 0x810F0000, 0x84E40001,
                  MOV, 0x8F080000, 0x8DE40001, MOV, 0x800F0000, 0x8CE40001},
    "ps_1_4\nmov_sat r0, 1-r1\nmov_x2 r0, r1_bx2\nmov_d2 r0.w, !r1\nmov r0, -r1_abs\n"},
   {"predicated co-issued", {VS20, MOV | 1u << 28, R0, 0xB0001000 | 0x550000, SR1,
                             MOV | 1u << 30, 0x80000000, SR1},
    "vs_2_0\n(p0.y) mov r0, r1\n+mov r0., r1\n"},
   {"registers", {VS30, MOV, 0xC00F0000, 0xA0E42001, 0xB0000000, MOV, 0xE00F2001, 0xF0000800, SR1,
                  MOV, 0x800F2000, 0xB0000000, SR1, MOV, 0xC00F0003, SR1},
    "vs_3_0\nmov oPos, c[a0.x+1]\nmov o[aL+1], r1\nmov ERROR, r1\nmov ro???, r1\n"},
   {"pixel registers", {PS20 + 0x100, MOV, 0x900F0800, 0x90E41000, MOV, 0x900F0801, 0x90E41001},
    "ps_3_0\nmov oDepth, vPos\nmov oDepth???, vFace\n"},
   {"defs", {PS20, 81, 0xA00F0003, 0x3F800000, 0x40000000, 0xBF000000, 0, 47, 0xE00F0802, 1,
             48, 0xF00F0001, 1, 0xFFFFFFFF, 3, 4},
    "ps_2_0\ndef c3, 1, 2, -0.5, 0\ndefb b2, TRUE\ndefi i1, 1, -1, 3, 4\n"},
   /* Missing words read as 0; a comment longer than the rest ends the walk. */
   {"short def", {PS20, 81, 0xA00F0000}, "ps_2_0\ndef c0, 0, 0, 0, 0\n"},
   {"short mov", {VS20, MOV}, "vs_2_0\nmov r0., r0.x\n"},
   {"long comment", {VS20, 0xFFFE | 100u << 16, MOV, R0, SR1}, "vs_2_0\n"},
   {"unknown opcode", {VS20, 200, 50, MOV, R0, SR1, 0xFFFD}, "vs_2_0\nmov r0, r1\nphase\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SM3Dump, ::testing::ValuesIn(kCases),
                         [](const auto &info) {
                            // GoogleTest accepts only letters, digits and underscores in parameter
                            // names, so "texcoord dcl 2.0" becomes "texcoord_dcl_2_0".
                            std::string n = info.param.what;
                            for (char &c : n) {
                               // The cast keeps a negative char out of isalnum, where it would be
                               // undefined behaviour.
                               if (!isalnum(static_cast<unsigned char>(c))) {
                                  c = '_';
                               }
                            }
                            return n;
                         });

TEST(SM3DumpFixtures, AssembledPrograms)
{
   const struct {
      const char *name;
      const char *text;
   } fixtures[] = {
      {"vs_3_0",
       "vs_3_0\ndcl_position v0\ndcl_texcoord v1\ndcl_position o0\ndcl_texcoord o1\n"
       "dcl_texcoord1 o2\ndef c0, 1, 0.5, 0.25, 0\ndefi i0, 2, 0, 1, 0\ndcl_2d s0\n"
       "sincos r0.xy, v1.x\ntexldl r1, v1, s0\nsetp_ne p0, r0, c0\n(p0) mov r1, c0\n"
       "mov o0, v0\nloop aL, i0\n  mov o[aL+1], r1\nendloop\nend\n"},
      {"ps_1_4",
       "ps_1_4\ndef c0, 1, 0.5, 0.25, 0\ntex r0, t0\ntexcoord r1.xyz, t1\n"
       "dp3 r2, r0, r1\nphase\ntex r3, r2\nmul r0, r3, c0\nend\n"},
   };
   for (const auto &f : fixtures) {
      // A file that cannot be opened reads as zero bytes. That passes the size check and then
      // fails on the text, because an empty array lists as vs_0_0.
      std::ifstream in(std::string(TESSIL_SOURCE_DIR) + "/tests/stateFFP/fixtures/" + f.name +
                       ".bin", std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), {});
      // This has to stop the test: with 10 bytes, w would have two words and the memcpy below
      // would write past them.
      ASSERT_EQ(bytes.size() % 4, 0u) << f.name;
      Words w(bytes.size() / 4);
      memcpy(w.data(), bytes.data(), bytes.size());
      EXPECT_EQ(Dis(w), f.text) << f.name;
   }
}

TEST(SM3DumpLog, ShortTextInOneMessageLongTextLineByLine)
{
   LogCapture capture;
   // The counts below hold only for messages that reach this capture, so nothing further runs
   // unless it attaches.
   ASSERT_TRUE(capture.AttachAlone());
   ShaderDumpSM3_Log(Words{VS20, MOV, R0, SR1, END}.data(), 5);
   ASSERT_EQ(capture.Matching("mov r0, r1").size(), 1u);
   EXPECT_EQ(capture.Matching("vs_2_0").size(), 1u);

   /* Some 40000 bytes: far over one message. */
   Words w{VS20};
   // Register numbers cycle through 0 to 31, and 4000 / 32 makes exactly 125 uses of r31, the
   // number checked below.
   for (int i = 0; i < 4000; i++) {
      w.insert(w.end(), {MOV, R0, 0x80E40000 | uint32_t(i % 32)});
   }
   w.push_back(END);
   char *text = ShaderDumpSM3_Disassemble(w.data(), uint32_t(w.size()));
   // Makes sure the text really exceeds one message; otherwise the log call below would not have
   // to split it.
   ASSERT_GT(strlen(text), size_t(Log_MaxMessageLength()));
   free(text);
   // Drops what the short program logged, so the counts that follow belong to the long one alone.
   capture.lines.clear();
   ShaderDumpSM3_Log(w.data(), uint32_t(w.size()));
   // One version line, 4000 moves and the end line: a split that lost, doubled or cut a line would
   // change this sum.
   EXPECT_EQ(capture.Lines().size(), 4002u);
   EXPECT_EQ(capture.Matching("mov r0, r31").size(), 125u);
   EXPECT_EQ(capture.Matching("end").size(), 1u);
}

}  // namespace
