/*
 * test_zarnShaders.cpp --
 *
 *    The built-in shader library: the constructor table, the programs'
 *    texts against their listings, the instruction counts of the wide-line
 *    and video programs as their parameters vary, what the generators
 *    refuse, the blit layouts, and every program through the writer, the
 *    parser and the writer again.
 */

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvrMemMgr.h"
#include "logCapture.h"
#include "zarnShaders.h"
#include "zarnText.h"
#include "zarnTestUtil.h"

namespace {

using ShadersTest = ZarnTest;
using Build = std::function<uint32 *()>;

/* Takes a finished program's buffer: its words, empty for NULL. */
Words
Take(uint32 *words)
{
   // The checks take an empty vector for a refusal, so a generator that returned NULL fails on the
   // size or text check rather than on a bad read here.
   if (words == nullptr) {
      return {};
   }
   // The first word holds the header's length in words in its low byte and the body's length in
   // the bits above. For the eight-output fill it is 0x00003B02: 2 header words plus 0x3B = 59
   // body words, 61 in all.
   Words w(words, words + (words[0] & 0xFF) + (words[0] >> 8));
   // The words are copied out before the buffer goes, so callers hold a plain vector and have
   // nothing to release. The pointer handed in must not be used again.
   ZarnEmit_FreeProgram(words);
   return w;
}


// Passes no length to the dumper, which has to find the program's end from its own first word, so
// w must hold a whole program.
std::string
Text(const Words &w)
{
   char *text = ZarnDump_Program(w.data());
   std::string s = text;
   // The dumper's string belongs to the caller and comes from malloc, hence free() once the
   // std::string has its copy.
   free(text);
   return s;
}


// Taking the key by value lets a row write it as a braced list. As the loops below fill it, the
// order is source, destination, 0, parity, fetch, family, gain, 0.
uint32 *
Keyed(ZarnVideoBlitKey key)
{
   return ZarnShaders_BuildKeyedBlitPS(key);
}


/* The instruction tokens' opcodes, END included. */
std::vector<uint32>
Opcodes(const Words &w)
{
   std::vector<uint32> ops;
   for (const ZarnIterator &t : Tokens(w)) {
      // Declarations, immediates and properties share the token stream with the instructions, and
      // counting them would throw off the instruction totals the tests state.
      if (ZARN_TOKEN_KIND(t.token) == ZARN_TOKEN_INSTRUCTION) {
         ops.push_back(ZARN_INST_OPCODE(t.token));
      }
   }
   return ops;
}


// The cast gives the result the same type as the expected counts, as std::count returns a signed
// difference that would draw a sign-compare warning inside EXPECT_EQ.
size_t
Count(const std::vector<uint32> &ops, uint32 opcode)
{
   return size_t(std::count(ops.begin(), ops.end(), opcode));
}


/* GENERIC 0, COLOR 0 with mask xy, then the position. */
const ZarnSemanticRecord kRecords[3] = {
   { ZARN_SEMANTIC_GENERIC, 0, 0xF },
   { ZARN_SEMANTIC_COLOR, 0, 0x3 },
   { ZARN_SEMANTIC_POSITION, 0, 0xF },
};

// With no other semantic to copy, a generated vertex is down to its position: an ADD for xy, a MOV
// for zw and the emit.
const ZarnSemanticRecord kPositionOnly[1] = { { ZARN_SEMANTIC_POSITION, 0, 0xF } };


TEST_F(ShadersTest, ConstructorTable)
{
   // Kept by table index, since the checks after the loop compare entries with one another and
   // look into single ones.
   std::vector<Words> programs;
   for (uint32 i = 0; i < ZARN_SHADERS_TABLE_SIZE; i++) {
      programs.push_back(Take(ZarnShaders_ConstructorTable[i]()));
      // The reference holds until the next push_back, which may move the vectors, so it must not
      // outlive the iteration.
      const Words &w = programs.back();
      // Two header words and an END are the least a program can have. An entry that returned NULL
      // stops here too, before w[1] is read.
      ASSERT_GE(w.size(), 3u) << i;
      // The low four bits of the second word carry the program's type.
      EXPECT_EQ(w[1] & 0xF, uint32(ZARN_PROGRAM_PIXEL)) << i;
      std::vector<uint32> ops = Opcodes(w);
      ASSERT_FALSE(ops.empty()) << i;
      // END must be the last instruction, and with the count below it also has to be the sole one,
      // so an END emitted early is caught as well.
      EXPECT_EQ(ops.back(), uint32(ZARN_OP_END)) << i;
      EXPECT_EQ(Count(ops, ZARN_OP_END), 1u) << i;
   }
   // These pairs are table slots that must build the same words, such as the texel copy at 17 and
   // 20 and the stencil test at 25 and 26.
   for (auto [a, b] : { std::pair{ 17, 20 }, { 18, 21 }, { 19, 22 }, { 23, 24 }, { 25, 26 } }) {
      EXPECT_EQ(programs[a], programs[b]) << a << " and " << b;
   }
   // A set drops equal word vectors, so the five pairs above count once each: 27 entries less 5
   // repeats leaves 22.
   EXPECT_EQ(std::set<Words>(programs.begin(), programs.end()).size(), 22u)
      << "every other entry is a program of its own";
   // Building again must give the same words, which fails if a constructor leaves state behind
   // that a later call picks up.
   EXPECT_EQ(Take(ZarnShaders_ConstructorTable[9]()), programs[9]) << "a second call";

   /* Buffer 0 of the stencil tests: two vectors in 2D, one multisampled. */
   for (auto [entry, last] : { std::pair{ 25u, 1u }, { 15u, 0u } }) {
      // The second number is the last vector declared, not a count: entry 25 reads CB[0][0..1] and
      // entry 15 just CB[0][0].
      std::vector<ZarnIterator> cb = Dcls(programs[entry], ZARN_FILE_CB);
      // Fatal on a mismatch, because the next line indexes cb[0].
      ASSERT_EQ(cb.size(), 1u) << entry;
      EXPECT_EQ(cb[0].u.dcl.range, ZARN_DCL_RANGE(0, last)) << entry;
   }

   /* The fill: eight MOV OUT[i], CONST[0] and END in 61 words. */
   const Words &fill = programs[0];
   EXPECT_EQ(fill.size(), 61u);
   // 0x3B02 splits into a header of 2 words and a body of 59, which is the 61 of the line above.
   EXPECT_EQ(fill[0], 0x00003B02u);
   std::string text = Text(fill);
   for (uint32 i = 0; i < 8; i++) {
      // The listing right-aligns instruction numbers in three columns, so two spaces are correct
      // just for single digits; i stays below 8 here.
      std::string line = "  " + std::to_string(i) + ": MOV OUT[" + std::to_string(i) +
                         "], CONST[0]\n";
      // Searching for each line leaves the declarations out of the check, so a failure points at
      // the MOVs.
      EXPECT_NE(text.find(line), std::string::npos) << text;
   }
   // Zero outputs is accepted and leaves the smallest program: a first word of 2 + 1 words, the
   // pixel type, and END as a single word.
   EXPECT_EQ(Take(ZarnShaders_BuildFillPS(0)), (Words{ 0x00000102, 0x00000001, 0x0001700A }));

   // With nothing to do to the texel, the SAMPLE writes OUT[0] directly and no TEMP is declared.
   // The scale-and-bias form needs one, as its alpha is copied apart from its colour.
   EXPECT_EQ(Text(programs[1]), "FRAG\n"
                                "DCL IN[0], GENERIC[0], PERSPECTIVE\n"
                                "DCL OUT[0], COLOR\n"
                                "DCL SAMP[0]\n"
                                "DCL RES[0], 2D, FLOAT\n"
                                "  0: SAMPLE OUT[0], IN[0], RES[0], SAMP[0]\n"
                                "  1: END\n");

   /* The scale and bias share one immediate, the bias made first. */
   std::vector<ZarnIterator> imm;
   // Gathers the immediates to show that both constants went into one vector; a second vector
   // would cost another declaration.
   for (const ZarnIterator &t : Tokens(programs[2])) {
      if (ZARN_TOKEN_KIND(t.token) == ZARN_TOKEN_IMM) {
         imm.push_back(t);
      }
   }
   ASSERT_EQ(imm.size(), 1u);
   ASSERT_EQ(imm[0].u.imm.count, 4u);
   // The raw bits are compared, as a printed decimal is rounded. The pair gives colour = texel *
   // 2.00588226 - 0.752941191, so a texel of 0.5 comes out at about 0.25.
   EXPECT_EQ(imm[0].u.imm.values[0], 0xBF40C0C1u);
   EXPECT_EQ(imm[0].u.imm.values[1], 0x40006060u);
}


// Compares whole listings, so a change in declaration order, register numbering, swizzles or the
// packing of immediates shows up as well as a changed instruction. A deliberate change to a
// generator needs its listing here changed with it.
TEST_F(ShadersTest, ProgramTexts)
{
   // One program and its exact listing. The builder is called when the row is checked, not when
   // the table is made, so a row holds no program buffer.
   struct Row {
      const char *name;
      // A std::function, so that a row can hold either a constructor as it stands or a lambda that
      // binds the arguments of a general one.
      Build build;
      // The constants carry the arithmetic. The palette blit puts 0.5 in y to hit the middle of a
      // one-row table. The eight-tap blit adds eight samples at fractions of CONST[0], such as
      // (0.25, -0.5), and multiplies by 0.125 to average them. The block difference ORs the NE
      // masks of four taps and ANDs the result with 1.0: an all-ones mask keeps the bits of 1.0, a
      // zero mask gives 0.
      const char *text;
   };
   // The key rows discard in opposite cases. Key-match counts the channels further from CONST[0]
   // than CONST[1] allows, and DISCARDC_Z drops the pixel unless that count is 0, so matching
   // pixels stay. The colour keys AND together the channels closer than 0.00196078443, half of
   // 1/255, and DISCARDC_NZ drops the pixel when every compared channel matches.
   const Row rows[] = {
      { "scale-and-bias blit", ZarnShaders_ConstructorTable[2],
        "FRAG\n"
        "DCL IN[0], GENERIC[0], PERSPECTIVE\n"
        "DCL OUT[0], COLOR\n"
        "DCL TEMP[0]\n"
        "IMM FLT32 {-0.752941191, 2.00588226, 0, 0}\n"
        "DCL SAMP[0]\n"
        "DCL RES[0], 2D, FLOAT\n"
        "  0: SAMPLE TEMP[0], IN[0], RES[0], SAMP[0]\n"
        "  1: MAD OUT[0].xyz, TEMP[0], IMM[0].yyyy, IMM[0].xxxx\n"
        "  2: MOV OUT[0].w, TEMP[0]\n"
        "  3: END\n" },
      { "palette blit", ZarnShaders_BuildPaletteBlitPS,
        "FRAG\n"
        "DCL IN[0], GENERIC[0], PERSPECTIVE\n"
        "DCL OUT[0], COLOR\n"
        "DCL TEMP[0]\n"
        "IMM FLT32 {0.5, 0, 0, 0}\n"
        "DCL SAMP[0]\n"
        "DCL SAMP[1]\n"
        "DCL RES[0], 2D, FLOAT\n"
        "DCL RES[1], 2D, FLOAT\n"
        "  0: SAMPLE TEMP[0], IN[0], RES[0], SAMP[0]\n"
        "  1: MOV TEMP[0].yzw, IMM[0].xxyy\n"
        "  2: SAMPLE OUT[0], TEMP[0], RES[1], SAMP[1]\n"
        "  3: END\n" },
      { "eight-tap blit", ZarnShaders_BuildEightTapBlitPS,
        "FRAG\n"
        "DCL IN[0], GENERIC[0], PERSPECTIVE\n"
        "DCL OUT[0], COLOR\n"
        "DCL TEMP[0..2]\n"
        "DCL CONST[0]\n"
        "IMM FLT32 {0, 0.25, -0.5, -0.375}\n"
        "IMM FLT32 {0, -0.25, 0.375, -0.125}\n"
        "IMM FLT32 {0.125, 0, 0, 0}\n"
        "DCL SAMP[0]\n"
        "DCL RES[0], 2D, FLOAT\n"
        "  0: MOV TEMP[2], IMM[0].xxxx\n"
        "  1: MAD TEMP[0], CONST[0], IMM[0].yzxx, IN[0]\n"
        "  2: SAMPLE TEMP[1], TEMP[0], RES[0], SAMP[0]\n"
        "  3: ADD TEMP[2], TEMP[2], TEMP[1]\n"
        "  4: MAD TEMP[0], CONST[0], IMM[0].wwxx, IN[0]\n"
        "  5: SAMPLE TEMP[1], TEMP[0], RES[0], SAMP[0]\n"
        "  6: ADD TEMP[2], TEMP[2], TEMP[1]\n"
        "  7: MAD TEMP[0], CONST[0], IMM[1].xyxx, IN[0]\n"
        "  8: SAMPLE TEMP[1], TEMP[0], RES[0], SAMP[0]\n"
        "  9: ADD TEMP[2], TEMP[2], TEMP[1]\n"
        " 10: MAD TEMP[0], CONST[0], IMM[1].zwxx, IN[0]\n"
        " 11: SAMPLE TEMP[1], TEMP[0], RES[0], SAMP[0]\n"
        " 12: ADD TEMP[2], TEMP[2], TEMP[1]\n"
        " 13: MAD TEMP[0], CONST[0], IMM[1].yxxx, IN[0]\n"
        " 14: SAMPLE TEMP[1], TEMP[0], RES[0], SAMP[0]\n"
        " 15: ADD TEMP[2], TEMP[2], TEMP[1]\n"
        " 16: MAD TEMP[0], CONST[0], IMM[2].xxyy, IN[0]\n"
        " 17: SAMPLE TEMP[1], TEMP[0], RES[0], SAMP[0]\n"
        " 18: ADD TEMP[2], TEMP[2], TEMP[1]\n"
        " 19: MAD TEMP[0], CONST[0], IMM[0].zyxx, IN[0]\n"
        " 20: SAMPLE TEMP[1], TEMP[0], RES[0], SAMP[0]\n"
        " 21: ADD TEMP[2], TEMP[2], TEMP[1]\n"
        " 22: MAD TEMP[0], CONST[0], IMM[1].wzxx, IN[0]\n"
        " 23: SAMPLE TEMP[1], TEMP[0], RES[0], SAMP[0]\n"
        " 24: ADD TEMP[2], TEMP[2], TEMP[1]\n"
        " 25: MUL TEMP[2], TEMP[2], IMM[2].xxxx\n"
        " 26: MOV OUT[0], TEMP[2]\n"
        " 27: END\n" },
      { "key-match blit", ZarnShaders_BuildKeyMatchBlitPS,
        "FRAG\n"
        "DCL IN[0], GENERIC[0], PERSPECTIVE\n"
        "DCL IN[1], GENERIC[1], PERSPECTIVE\n"
        "DCL OUT[0], COLOR\n"
        "DCL TEMP[0..1]\n"
        "DCL CONST[0..1]\n"
        "IMM FLT32 {0, 0, 0, 0}\n"
        "DCL SAMP[0]\n"
        "DCL SAMP[1]\n"
        "DCL RES[1], 2D, FLOAT\n"
        "DCL RES[0], 2D, FLOAT\n"
        "  0: SAMPLE TEMP[0], IN[1], RES[1], SAMP[1]\n"
        "  1: ADD TEMP[1], TEMP[0], -CONST[0]\n"
        "  2: SLT TEMP[1], CONST[1], |TEMP[1]|\n"
        "  3: DP4 TEMP[1].x, TEMP[1], TEMP[1]\n"
        "  4: EQ TEMP[1].x, TEMP[1], IMM[0].xxxx\n"
        "  5: DISCARDC_Z TEMP[1].xxxx\n"
        "  6: SAMPLE OUT[0], IN[0], RES[0], SAMP[0]\n"
        "  7: END\n" },
      { "red and blue swapped", ZarnShaders_BuildSwapBlitPS,
        "FRAG\n"
        "DCL IN[0], GENERIC[0], PERSPECTIVE\n"
        "DCL OUT[0], COLOR\n"
        "DCL TEMP[0]\n"
        "DCL SAMP[0]\n"
        "DCL RES[0], 2D, FLOAT\n"
        "  0: SAMPLE TEMP[0], IN[0], RES[0], SAMP[0]\n"
        "  1: MOV OUT[0], TEMP[0].zyxw\n"
        "  2: END\n" },
      { "colour key on three channels", ZarnShaders_BuildColorKeyBlitPS,
        "FRAG\n"
        "DCL IN[0], GENERIC[0], PERSPECTIVE\n"
        "DCL OUT[0], COLOR\n"
        "DCL TEMP[0..2]\n"
        "DCL CONST[0]\n"
        "IMM FLT32 {0.00196078443, 0, 0, 0}\n"
        "DCL SAMP[0]\n"
        "DCL RES[0], 2D, FLOAT\n"
        "  0: SAMPLE TEMP[0], IN[0], RES[0], SAMP[0]\n"
        "  1: ADD TEMP[2], CONST[0], -TEMP[0]\n"
        "  2: LT TEMP[1], |TEMP[2]|, IMM[0].xxxx\n"
        "  3: AND TEMP[1].x, TEMP[1].xxxx, TEMP[1].yyyy\n"
        "  4: AND TEMP[1].x, TEMP[1].xxxx, TEMP[1].zzzz\n"
        "  5: DISCARDC_NZ TEMP[1].xxxx\n"
        "  6: MOV OUT[0], TEMP[0]\n"
        "  7: END\n" },
      { "colour key on four channels", ZarnShaders_BuildColorKeyAlphaBlitPS,
        "FRAG\n"
        "DCL IN[0], GENERIC[0], PERSPECTIVE\n"
        "DCL OUT[0], COLOR\n"
        "DCL TEMP[0..2]\n"
        "DCL CONST[0]\n"
        "IMM FLT32 {0.00196078443, 0, 0, 0}\n"
        "DCL SAMP[0]\n"
        "DCL RES[0], 2D, FLOAT\n"
        "  0: SAMPLE TEMP[0], IN[0], RES[0], SAMP[0]\n"
        "  1: ADD TEMP[2], CONST[0], -TEMP[0]\n"
        "  2: LT TEMP[1], |TEMP[2]|, IMM[0].xxxx\n"
        "  3: AND TEMP[1].x, TEMP[1].xxxx, TEMP[1].yyyy\n"
        "  4: AND TEMP[1].y, TEMP[1].zzzz, TEMP[1].wwww\n"
        "  5: AND TEMP[1].x, TEMP[1].xxxx, TEMP[1].yyyy\n"
        "  6: DISCARDC_NZ TEMP[1].xxxx\n"
        "  7: MOV OUT[0], TEMP[0]\n"
        "  8: END\n" },
      { "block difference", ZarnShaders_BuildBlockDiffPS,
        "FRAG\n"
        "DCL IN[0], GENERIC[0], PERSPECTIVE\n"
        "DCL OUT[0], COLOR\n"
        "DCL TEMP[0..5]\n"
        "DCL CONST[0]\n"
        "IMM FLT32 {0, 1, 0, 0}\n"
        "DCL SAMP[0]\n"
        "DCL SAMP[1]\n"
        "DCL RES[0], 2D, FLOAT\n"
        "DCL RES[1], 2D, FLOAT\n"
        "  0: MOV TEMP[5], IMM[0].xxxx\n"
        "  1: MAD TEMP[0].xy, CONST[0].zwxx, IMM[0].xxxx, IN[0]\n"
        "  2: SAMPLE TEMP[1].xyz, TEMP[0], RES[0], SAMP[0]\n"
        "  3: SAMPLE TEMP[2].xyz, TEMP[0], RES[1], SAMP[1]\n"
        "  4: NE TEMP[3].xyz, TEMP[1], TEMP[2]\n"
        "  5: MOV TEMP[4], TEMP[3]\n"
        "  6: MAD TEMP[0].xy, CONST[0].zwxx, IMM[0].xyxx, IN[0]\n"
        "  7: SAMPLE TEMP[1].xyz, TEMP[0], RES[0], SAMP[0]\n"
        "  8: SAMPLE TEMP[2].xyz, TEMP[0], RES[1], SAMP[1]\n"
        "  9: NE TEMP[3].xyz, TEMP[1], TEMP[2]\n"
        " 10: OR TEMP[4], TEMP[4], TEMP[3]\n"
        " 11: MAD TEMP[0].xy, CONST[0].zwxx, IMM[0].yxxx, IN[0]\n"
        " 12: SAMPLE TEMP[1].xyz, TEMP[0], RES[0], SAMP[0]\n"
        " 13: SAMPLE TEMP[2].xyz, TEMP[0], RES[1], SAMP[1]\n"
        " 14: NE TEMP[3].xyz, TEMP[1], TEMP[2]\n"
        " 15: OR TEMP[4], TEMP[4], TEMP[3]\n"
        " 16: MAD TEMP[0].xy, CONST[0].zwxx, IMM[0].yyxx, IN[0]\n"
        " 17: SAMPLE TEMP[1].xyz, TEMP[0], RES[0], SAMP[0]\n"
        " 18: SAMPLE TEMP[2].xyz, TEMP[0], RES[1], SAMP[1]\n"
        " 19: NE TEMP[3].xyz, TEMP[1], TEMP[2]\n"
        " 20: OR TEMP[4], TEMP[4], TEMP[3]\n"
        " 21: OR TEMP[5], TEMP[4].xxxx, TEMP[4].yyyy\n"
        " 22: OR TEMP[5].x, TEMP[5].xxxx, TEMP[4].zzzz\n"
        " 23: AND OUT[0], TEMP[5], IMM[0].yyyy\n"
        " 24: END\n" },
      { "multisample copy", ZarnShaders_ConstructorTable[7],
        "FRAG\n"
        "DCL IN[0], POSITION, PERSPECTIVE\n"
        "DCL OUT[0], COLOR\n"
        "DCL TEMP[0]\n"
        "DCL CB[0][0]\n"
        "IMM INT32 {0, 0, 0, 0}\n"
        "DCL RES[0], 2DMS, 0, SINT\n"
        "  0: F2I TEMP[0], IN[0]\n"
        "  1: MOV TEMP[0].zw, IMM[0].xxxx\n"
        "  2: LOAD_MS OUT[0], TEMP[0], RES[0], CB[0][0].xxxx\n"
        "  3: END\n" },
      { "multisample depth copy", ZarnShaders_ConstructorTable[13],
        "FRAG\n"
        "DCL IN[0], POSITION, PERSPECTIVE\n"
        "DCL TEMP[0..1]\n"
        "DCL CB[0][0]\n"
        "IMM INT32 {0, 0, 0, 0}\n"
        "DCL RES[0], 2DMS, 0, FLOAT\n"
        "DCL OUTDEPTH[0]\n"
        "  0: F2I TEMP[1], IN[0]\n"
        "  1: MOV TEMP[1].zw, IMM[0].xxxx\n"
        "  2: LOAD_MS TEMP[0], TEMP[1], RES[0].xxxx, CB[0][0].xxxx\n"
        "  3: MOV OUTDEPTH[0].x, TEMP[0].xxxx\n"
        "  4: END\n" },
      { "multisample stencil test", ZarnShaders_ConstructorTable[15],
        "FRAG\n"
        "DCL IN[0], POSITION, PERSPECTIVE\n"
        "DCL TEMP[0..1]\n"
        "DCL CB[0][0]\n"
        "IMM INT32 {0, 0, 0, 0}\n"
        "DCL RES[0], 2DMS, 0, UINT\n"
        "  0: F2I TEMP[0], IN[0]\n"
        "  1: MOV TEMP[0].zw, IMM[0].xxxx\n"
        "  2: LOAD_MS TEMP[1], TEMP[0], RES[0].yyyy, CB[0][0].xxxx\n"
        "  3: AND TEMP[1], CB[0][0].yyyy, TEMP[1].yyyy\n"
        "  4: DISCARDC_Z TEMP[1].xxxx\n"
        "  5: END\n" },
      { "texel copy", ZarnShaders_ConstructorTable[17],
        "FRAG\n"
        "DCL IN[0], POSITION, PERSPECTIVE\n"
        "DCL OUT[0], COLOR\n"
        "DCL TEMP[0]\n"
        "IMM INT32 {0, 0, 0, 0}\n"
        "DCL RES[0], 2D, SINT\n"
        "  0: F2I TEMP[0], IN[0]\n"
        "  1: MOV TEMP[0].zw, IMM[0].xxxx\n"
        "  2: LOAD OUT[0], TEMP[0], RES[0]\n"
        "  3: END\n" },
      { "depth copy", ZarnShaders_ConstructorTable[23],
        "FRAG\n"
        "DCL IN[0], POSITION, PERSPECTIVE\n"
        "DCL TEMP[0..1]\n"
        "IMM INT32 {0, 0, 0, 0}\n"
        "DCL RES[0], 2D, FLOAT\n"
        "DCL OUTDEPTH[0]\n"
        "  0: F2I TEMP[1], IN[0]\n"
        "  1: MOV TEMP[1].zw, IMM[0].xxxx\n"
        "  2: LOAD TEMP[0], TEMP[1], RES[0].xxxx\n"
        "  3: MOV OUTDEPTH[0].x, TEMP[0].xxxx\n"
        "  4: END\n" },
      { "stencil test", ZarnShaders_ConstructorTable[25],
        "FRAG\n"
        "DCL IN[0], POSITION, PERSPECTIVE\n"
        "DCL TEMP[0..1]\n"
        "DCL CB[0][0..1]\n"
        "IMM INT32 {0, 0, 0, 0}\n"
        "DCL RES[0], 2D, UINT\n"
        "  0: F2I TEMP[0], IN[0]\n"
        "  1: MOV TEMP[0].zw, IMM[0].xxxx\n"
        "  2: LOAD TEMP[1].xy, TEMP[0], RES[0]\n"
        "  3: AND TEMP[1], CB[0][0].yyyy, TEMP[1].yyyy\n"
        "  4: DISCARDC_Z TEMP[1].xxxx\n"
        "  5: END\n" },
      { "blit vertex program", ZarnShaders_BuildBlitVS,
        "VERT\n"
        "DCL IN[0], POSITION\n"
        "DCL IN[1], GENERIC[0]\n"
        "DCL IN[2], GENERIC[1]\n"
        "DCL OUT[0], POSITION\n"
        "DCL OUT[1], GENERIC[0]\n"
        "DCL OUT[2], GENERIC[1]\n"
        "  0: MOV OUT[0], IN[0]\n"
        "  1: MOV OUT[1], IN[1]\n"
        "  2: MOV OUT[2], IN[2]\n"
        "  3: END\n" },
      { "texture-transform vertex program", ZarnShaders_BuildTexTransformBlitVS,
        "VERT\n"
        "DCL IN[0].xy, POSITION\n"
        "DCL IN[1].xy, GENERIC[0]\n"
        "DCL OUT[0], POSITION\n"
        "DCL OUT[1].xy, GENERIC[0]\n"
        "DCL TEMP[0]\n"
        "DCL CONST[0..1]\n"
        "  0: MOV OUT[0], IN[0]\n"
        "  1: MAD TEMP[0].xy, IN[1], CONST[0], CONST[1]\n"
        "  2: MUL OUT[1].xy, TEMP[0], CONST[0].zwxx\n"
        "  3: END\n" },
      { "plain coverage blend", [] { return ZarnShaders_BuildCoverageBlendPS(0, 1); },
        "FRAG\n"
        "DCL IN[0], GENERIC[0], PERSPECTIVE\n"
        "DCL OUT[0], COLOR\n"
        "DCL TEMP[0..6]\n"
        "DCL CONST[0..1]\n"
        "DCL SAMP[0]\n"
        "DCL SAMP[1]\n"
        "DCL RES[0], 2D, FLOAT\n"
        "DCL RES[1], 2D, FLOAT\n"
        "  0: SAMPLE TEMP[0], IN[0], RES[0], SAMP[0]\n"
        "  1: MAD TEMP[1], IN[0], CONST[1], CONST[1].zwzw\n"
        "  2: SAMPLE TEMP[2], TEMP[1], RES[1], SAMP[1]\n"
        "  3: LT TEMP[3], TEMP[0], CONST[0]\n"
        "  4: MOVC TEMP[5], TEMP[3], TEMP[2].xxxx, TEMP[2].yyyy\n"
        "  5: ADD TEMP[6], CONST[0], -TEMP[0]\n"
        "  6: MAD TEMP[4], TEMP[6], TEMP[5], TEMP[0]\n"
        "  7: MOV OUT[0].xyz, TEMP[4]\n"
        "  8: MOV OUT[0].w, TEMP[0]\n"
        "  9: END\n" },
      { "mapped coverage blend, channel y", [] { return ZarnShaders_BuildCoverageBlendPS(1, 1); },
        "FRAG\n"
        "DCL IN[0], GENERIC[0], PERSPECTIVE\n"
        "DCL OUT[0], COLOR\n"
        "DCL TEMP[0..19]\n"
        "DCL CONST[0..3]\n"
        "IMM FLT32 {0, 1, 0, 0}\n"
        "IMM FLT32 {0.498046875, 0.0009765625, 0.500976562, 0}\n"
        "DCL SAMP[0]\n"
        "DCL SAMP[1]\n"
        "DCL SAMP[2]\n"
        "DCL RES[2], 2D, FLOAT\n"
        "DCL RES[0], 2D, FLOAT\n"
        "DCL RES[1], 2D, FLOAT\n"
        "  0: SAMPLE TEMP[0], IN[0], RES[0], SAMP[0]\n"
        "  1: MAD TEMP[1], IN[0], CONST[1], CONST[1].zwzw\n"
        "  2: SAMPLE TEMP[2], TEMP[1], RES[1], SAMP[1]\n"
        "  3: MAD TEMP[12].xyz, TEMP[0], IMM[1].xxxx, IMM[1].yyyy\n"
        "  4: MOV TEMP[13].y, CONST[3].xxxx\n"
        "  5: MOV TEMP[13].x, TEMP[12].xxxx\n"
        "  6: SAMPLE TEMP[14], TEMP[13], RES[2], SAMP[2]\n"
        "  7: MOV TEMP[15].x, TEMP[14].yyyy\n"
        "  8: MOV TEMP[13].x, TEMP[12].yyyy\n"
        "  9: SAMPLE TEMP[14], TEMP[13], RES[2], SAMP[2]\n"
        " 10: MOV TEMP[15].y, TEMP[14].yyyy\n"
        " 11: MOV TEMP[13].x, TEMP[12].zzzz\n"
        " 12: SAMPLE TEMP[14], TEMP[13], RES[2], SAMP[2]\n"
        " 13: MOV TEMP[15].z, TEMP[14].yyyy\n"
        " 14: ADD TEMP[8], CONST[0], -TEMP[15]\n"
        " 15: MAD TEMP[7], TEMP[8], TEMP[2], TEMP[15]\n"
        " 16: MAD TEMP[16].xyz, TEMP[7], IMM[1].xxxx, IMM[1].zzzz\n"
        " 17: MOV TEMP[17].y, CONST[3].xxxx\n"
        " 18: MOV TEMP[17].x, TEMP[16].xxxx\n"
        " 19: SAMPLE TEMP[18], TEMP[17], RES[2], SAMP[2]\n"
        " 20: MOV TEMP[19].x, TEMP[18].yyyy\n"
        " 21: MOV TEMP[17].x, TEMP[16].yyyy\n"
        " 22: SAMPLE TEMP[18], TEMP[17], RES[2], SAMP[2]\n"
        " 23: MOV TEMP[19].y, TEMP[18].yyyy\n"
        " 24: MOV TEMP[17].x, TEMP[16].zzzz\n"
        " 25: SAMPLE TEMP[18], TEMP[17], RES[2], SAMP[2]\n"
        " 26: MOV TEMP[19].z, TEMP[18].yyyy\n"
        " 27: EQ TEMP[9], TEMP[2], IMM[0].yyyy\n"
        " 28: MOVC TEMP[11], TEMP[9], CONST[2], TEMP[19]\n"
        " 29: EQ TEMP[10], TEMP[2], IMM[0].xxxx\n"
        " 30: MOVC OUT[0].xyz, TEMP[10], TEMP[0], TEMP[11]\n"
        " 31: MOV OUT[0].w, TEMP[0]\n"
        " 32: END\n" },
      { "packed 4:2:2 to RGB, even field", [] { return Keyed({ 68, 68, 0, 1, 1, 0, 0, 0 }); },
        "FRAG\n"
        "DCL IN[0], GENERIC[0], PERSPECTIVE\n"
        "DCL IN[1], POSITION[1], PERSPECTIVE\n"
        "DCL OUT[0], COLOR\n"
        "DCL TEMP[0..4]\n"
        "IMM INT32 {-1, -2, 1, 0}\n"
        "IMM FLT32 {1.16436303, 0, -0.391761988, 2.01723194}\n"
        "IMM FLT32 {1.59602702, -0.812968016, 0, 1}\n"
        "IMM FLT32 {0.0627451017, 0.501960814, 0, 0}\n"
        "DCL SAMP[0]\n"
        "DCL RES[0], 2D, FLOAT\n"
        "  0: F2I TEMP[2], IN[0]\n"
        "  1: AND TEMP[2], TEMP[2], IMM[0].xyxx\n"
        "  2: LOAD TEMP[0], TEMP[2], RES[0]\n"
        "  3: MOV TEMP[1].yz, TEMP[0].xywz\n"
        "  4: AND TEMP[3], IN[1], IMM[0].zzzz\n"
        "  5: USEQ TEMP[3], TEMP[3], IMM[0].wwww\n"
        "  6: MOVC TEMP[1].x, TEMP[3], TEMP[0], TEMP[0].zxyw\n"
        "  7: ADD TEMP[1], TEMP[1], -IMM[3].xyyz\n"
        "  8: MUL TEMP[4], IMM[1].xxxy, TEMP[1].xxxx\n"
        "  9: MAD TEMP[4], IMM[1].yzwy, TEMP[1].yyyy, TEMP[4]\n"
        " 10: MAD TEMP[4], IMM[2].xyzz, TEMP[1].zzzz, TEMP[4]\n"
        " 11: ADD OUT[0], TEMP[4], IMM[2].zzzw\n"
        " 12: END\n" },
      { "two-plane to chroma, odd field", [] { return Keyed({ 93, 84, 0, 0, 1, 0, 0, 0 }); },
        "FRAG\n"
        "DCL IN[0], GENERIC[0], PERSPECTIVE\n"
        "DCL OUT[0], COLOR\n"
        "DCL TEMP[0..2]\n"
        "IMM INT32 {0, 1, 0, 0}\n"
        "DCL SAMP[0]\n"
        "DCL SAMP[1]\n"
        "DCL RES[0], 2D, FLOAT\n"
        "DCL RES[1], 2D, FLOAT\n"
        "  0: F2I TEMP[2], IN[0]\n"
        "  1: OR TEMP[2], TEMP[2], IMM[0].xyxx\n"
        "  2: LOAD TEMP[0], TEMP[2], RES[0]\n"
        "  3: MOV TEMP[1], TEMP[0]\n"
        "  4: SAMPLE TEMP[0], IN[0], RES[1], SAMP[1]\n"
        "  5: MOV TEMP[1].yz, TEMP[0].zxyw\n"
        "  6: MOV OUT[0], TEMP[1].yzxw\n"
        "  7: END\n" },
      { "two-pixel to RGB, second family, gain 1", [] { return Keyed({ 100, 141, 0, 0, 0, 4, 2, 0 }); },
        "FRAG\n"
        "DCL IN[0], GENERIC[0], PERSPECTIVE\n"
        "DCL OUT[0], COLOR\n"
        "DCL TEMP[0..2]\n"
        "IMM FLT32 {1, 0, -0.187000006, 1.85599995}\n"
        "IMM FLT32 {1.57000005, -0.467000008, 0, 0}\n"
        "IMM FLT32 {0.0627451017, 0.501960814, 0, 0}\n"
        "DCL SAMP[0]\n"
        "DCL RES[0], 2D, FLOAT\n"
        "  0: SAMPLE TEMP[0], IN[0], RES[0], SAMP[0]\n"
        "  1: MOV TEMP[1], TEMP[0].yxzw\n"
        "  2: ADD TEMP[1], TEMP[1], -IMM[2].xyyz\n"
        "  3: MUL TEMP[2], IMM[0].xxxy, TEMP[1].xxxx\n"
        "  4: MAD TEMP[2], IMM[0].yzwy, TEMP[1].yyyy, TEMP[2]\n"
        "  5: MAD TEMP[2], IMM[1].xyzz, TEMP[1].zzzz, TEMP[2]\n"
        "  6: ADD OUT[0], TEMP[2], IMM[0].yyyx\n"
        "  7: END\n" },
      { "wide line, minor axis", [] { return ZarnShaders_BuildWideLineGS(kRecords, 3, 0); },
        "GEOM\n"
        "DCL IN[][2][0], GENERIC[0]\n"
        "DCL IN[][2][1].xy, COLOR\n"
        "DCL IN[][2][2], POSITION\n"
        "PROPERTY GS_INPUT_PRIMITIVE LINE\n"
        "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0\n"
        "PROPERTY GS_MAX_OUTPUT_VERTICES 4\n"
        "DCL OUT[0], GENERIC[0]\n"
        "DCL OUT[1].xy, COLOR\n"
        "DCL OUT[2], POSITION\n"
        "DCL TEMP[0..1]\n"
        "DCL CB[0][0]\n"
        "IMM FLT32 {-1, 1, 0, 0}\n"
        "  0: DIV TEMP[0].xy, IN[0][2], IN[0][2].wwww\n"
        "  1: DIV TEMP[1].xy, IN[1][2], IN[1][2].wwww\n"
        "  2: ADD TEMP[0].xy, TEMP[0], -TEMP[1]\n"
        "  3: MUL TEMP[1].xy, TEMP[0], CB[0][0].zwzw\n"
        "  4: CMP TEMP[0].xy, TEMP[0].yxzw, IMM[0].yxyy, IMM[0].xyxx\n"
        "  5: SLT TEMP[1].x, |TEMP[1]|, |TEMP[1].yyyy|\n"
        "  6: ADD TEMP[1].y, IMM[0].yyyy, -TEMP[1].xxxx\n"
        "  7: MUL TEMP[1].xy, TEMP[1], CB[0][0]\n"
        "  8: MUL TEMP[1].xy, TEMP[1], TEMP[0]\n"
        "  9: MUL TEMP[0].xy, TEMP[1], IN[0][2].wwww\n"
        " 10: MOV OUT[0], IN[0][0]\n"
        " 11: MOV OUT[1], IN[0][1]\n"
        " 12: ADD OUT[2].xy, IN[0][2], -TEMP[0]\n"
        " 13: MOV OUT[2].zw, IN[0][2]\n"
        " 14: EMIT_STREAM STREAM[0]\n"
        " 15: MOV OUT[0], IN[0][0]\n"
        " 16: MOV OUT[1], IN[0][1]\n"
        " 17: ADD OUT[2].xy, IN[0][2], TEMP[0]\n"
        " 18: MOV OUT[2].zw, IN[0][2]\n"
        " 19: EMIT_STREAM STREAM[0]\n"
        " 20: MUL TEMP[0].xy, TEMP[1], IN[1][2].wwww\n"
        " 21: MOV OUT[0], IN[1][0]\n"
        " 22: MOV OUT[1], IN[1][1]\n"
        " 23: ADD OUT[2].xy, IN[1][2], -TEMP[0]\n"
        " 24: MOV OUT[2].zw, IN[1][2]\n"
        " 25: EMIT_STREAM STREAM[0]\n"
        " 26: MOV OUT[0], IN[1][0]\n"
        " 27: MOV OUT[1], IN[1][1]\n"
        " 28: ADD OUT[2].xy, IN[1][2], TEMP[0]\n"
        " 29: MOV OUT[2].zw, IN[1][2]\n"
        " 30: EMIT_STREAM STREAM[0]\n"
        " 31: END\n" },
      { "wide line, rectangle", [] { return ZarnShaders_BuildWideLineGS(kRecords, 3, 1); },
        "GEOM\n"
        "DCL IN[][2][0], GENERIC[0]\n"
        "DCL IN[][2][1].xy, COLOR\n"
        "DCL IN[][2][2], POSITION\n"
        "PROPERTY GS_INPUT_PRIMITIVE LINE\n"
        "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0\n"
        "PROPERTY GS_MAX_OUTPUT_VERTICES 4\n"
        "DCL OUT[0], GENERIC[0]\n"
        "DCL OUT[1].xy, COLOR\n"
        "DCL OUT[2], POSITION\n"
        "DCL TEMP[0..1]\n"
        "DCL CB[0][0]\n"
        "  0: DIV TEMP[0].xy, IN[0][2], IN[0][2].wwww\n"
        "  1: DIV TEMP[1].xy, IN[1][2], IN[1][2].wwww\n"
        "  2: ADD TEMP[0].xy, TEMP[0], -TEMP[1]\n"
        "  3: MUL TEMP[0].xy, TEMP[0], CB[0][0].wzwz\n"
        "  4: DP2 TEMP[1].x, TEMP[0], TEMP[0]\n"
        "  5: RSQ TEMP[1].x, TEMP[1]\n"
        "  6: MUL TEMP[0].xy, TEMP[0], TEMP[1].xxxx\n"
        "  7: MUL TEMP[0], TEMP[0].xyyx, CB[0][0].zwxy\n"
        "  8: MUL TEMP[1], TEMP[0], IN[0][2].wwww\n"
        "  9: ADD TEMP[1].xy, IN[0][2], TEMP[1]\n"
        " 10: MOV OUT[0], IN[0][0]\n"
        " 11: MOV OUT[1], IN[0][1]\n"
        " 12: ADD OUT[2].xy, TEMP[1], -TEMP[1].zwzw\n"
        " 13: MOV OUT[2].zw, IN[0][2]\n"
        " 14: EMIT_STREAM STREAM[0]\n"
        " 15: MOV OUT[0], IN[0][0]\n"
        " 16: MOV OUT[1], IN[0][1]\n"
        " 17: ADD OUT[2].xy, TEMP[1], TEMP[1].zwzw\n"
        " 18: MOV OUT[2].zw, IN[0][2]\n"
        " 19: EMIT_STREAM STREAM[0]\n"
        " 20: MUL TEMP[1], TEMP[0], IN[1][2].wwww\n"
        " 21: ADD TEMP[1].xy, IN[1][2], -TEMP[1]\n"
        " 22: MOV OUT[0], IN[1][0]\n"
        " 23: MOV OUT[1], IN[1][1]\n"
        " 24: ADD OUT[2].xy, TEMP[1], -TEMP[1].zwzw\n"
        " 25: MOV OUT[2].zw, IN[1][2]\n"
        " 26: EMIT_STREAM STREAM[0]\n"
        " 27: MOV OUT[0], IN[1][0]\n"
        " 28: MOV OUT[1], IN[1][1]\n"
        " 29: ADD OUT[2].xy, TEMP[1], TEMP[1].zwzw\n"
        " 30: MOV OUT[2].zw, IN[1][2]\n"
        " 31: EMIT_STREAM STREAM[0]\n"
        " 32: END\n" },
   };
   for (const Row &row : rows) {
      // Take frees each program before the next is built, and the name tells which row broke, as
      // the two listings alone may look much alike.
      EXPECT_EQ(Text(Take(row.build())), row.text) << row.name;
   }
}


// Holds each fixed constructor to the general one with its arguments filled in, so that the two
// cannot drift apart. It also shows what the mode numbers select: 2 swaps red and blue, 3 keys on
// three channels and 4 on four.
TEST_F(ShadersTest, FixedConstructorsAndDimensions)
{
   struct Row {
      Build fixed;
      Build general;
   };
   const Row rows[] = {
      { ZarnShaders_BuildSingleFillPS, [] { return ZarnShaders_BuildFillPS(1); } },
      { ZarnShaders_Build3DBlitPS, [] { return ZarnShaders_BuildTexBlitPS(ZARN_DIM_3D, 0); } },
      { ZarnShaders_Build2DArrayBlitPS,
        [] { return ZarnShaders_BuildTexBlitPS(ZARN_DIM_2DARRAY, 0); } },
      { ZarnShaders_BuildSwapBlitPS, [] { return ZarnShaders_BuildTexBlitPS(ZARN_DIM_2D, 2); } },
      { ZarnShaders_BuildColorKeyBlitPS,
        [] { return ZarnShaders_BuildTexBlitPS(ZARN_DIM_2D, 3); } },
      { ZarnShaders_BuildColorKeyAlphaBlitPS,
        [] { return ZarnShaders_BuildTexBlitPS(ZARN_DIM_2D, 4); } },
   };
   for (const Row &row : rows) {
      // Words are compared rather than text, so a difference the listing does not print would
      // still count.
      EXPECT_EQ(Take(row.fixed()), Take(row.general()));
   }

   /* The dimension reaches the resource declaration and nothing else. */
   std::string plain = Text(Take(ZarnShaders_BuildTexBlitPS(ZARN_DIM_2D, 3)));
   std::string cube = Text(Take(ZarnShaders_BuildTexBlitPS(ZARN_DIM_CUBE, 3)));
   size_t at = plain.find("DCL RES[0], 2D");
   // Must be fatal: replace() throws when given npos as its position.
   ASSERT_NE(at, std::string::npos);
   // Swaps the one declaration in the 2D listing and expects the cube listing. replace() changes
   // plain itself and returns it, so plain is no longer the 2D text afterwards.
   EXPECT_EQ(cube, plain.replace(at, strlen("DCL RES[0], 2D"), "DCL RES[0], CUBE"));
}


// Checks this program by its counts, a few constants and its last lines, since a full listing
// would run to 125 instructions.
TEST_F(ShadersTest, ChangeBits)
{
   Words w = Take(ZarnShaders_BuildChangeBitsPS());
   std::vector<uint32> ops = Opcodes(w);
   /* Three clears; per group four taps of MAD, SAMPLE, MAD, then MIN, MAD and a clear. */
   EXPECT_EQ(ops.size(), 3 + 8 * (4 * 3 + 2) + 7 + 2 + 1u);
   // Eight groups of four taps take 32 samples, and each group folds its taps with one MIN.
   EXPECT_EQ(Count(ops, ZARN_OP_SAMPLE), 32u);
   EXPECT_EQ(Count(ops, ZARN_OP_MIN), 8u);
   std::string text = Text(w);
   // The weights are 1/255, 2/255 and 128/255, the first two and the last of eight doubling steps.
   // Each group thus stands for one bit of an 8-bit value, and all eight together reach 255/255 =
   // 1.
   for (const char *weight : { "0.00392156886", "0.00784313772", "0.501960814" }) {
      EXPECT_NE(text.find(weight), std::string::npos) << weight;
   }
   // Pins the end of the program: the output is cleared whole before x is written, so y, z and w
   // have defined values. END at 124 agrees with the count of 125, as numbering starts at 0.
   EXPECT_NE(text.find("122: MOV OUT[0], IMM[0].xxxx\n123: MOV OUT[0].x, TEMP[3]\n124: END\n"),
             std::string::npos) << text;
}


// Modes 0 to 4 are accepted, so 5 is the first one past the end. The generator stops the process
// rather than returning NULL, and EXPECT_DEATH runs the call in a child process to see it.
TEST_F(ShadersTest, TexBlitModeOutOfRangeDies)
{
   EXPECT_DEATH(ZarnShaders_BuildTexBlitPS(ZARN_DIM_2D, 5),
                "NOT_IMPLEMENTED kvr/lib/zarn/zarnShaders.cpp:[0-9]+\n");
}


TEST_F(ShadersTest, BlitLayouts)
{
   struct Row {
      // A plain function pointer is enough, as both creators take no arguments and differ just in
      // how many elements they fill.
      ShimElementLayout *(*create)(void);
      uint32 count;
   };
   for (const Row &row : { Row{ ZarnShaders_CreateBlitInputLayout, 3 },
                           Row{ ZarnShaders_CreateTwoElementInputLayout, 2 } }) {
      // Read before the layout exists, so that the growth and the return to this level can both be
      // measured against it.
      uint64 before = KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DCONTEXT);
      ShimElementLayout *layout = row.create();
      EXPECT_GT(KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DCONTEXT), before);
      EXPECT_EQ(layout->count, row.count);
      // Creation leaves these three fields at zero; just the count and the elements are filled in.
      EXPECT_EQ(layout->slotMask, 0u);
      EXPECT_EQ(layout->maxRegister, 0u);
      EXPECT_EQ(layout->valid, 0u);
      // Goes over all 32 slots, not just those in use, so leftovers in the unused tail are caught
      // too.
      for (uint32 i = 0; i < 32; i++) {
         const SVGA3dInputElementDesc &e = layout->elements[i];
         SVGA3dInputElementDesc expect = {};
         if (i < row.count) {
            // Elements are 16 bytes apart in slot 0 and take the register of their own index, so
            // the third has offset 32 and register 2.
            expect = { 0, 16 * i, 122, 0, 0, int32(i) };
         }
         // Compares bytes, so every field of the descriptor counts without being listed here.
         EXPECT_EQ(memcmp(&e, &expect, sizeof e), 0) << i;
      }
      // The caller owns the layout and must return it to the pool it was charged to, or the
      // balance below would not come back to its starting value.
      KVRMemMgr_Free(KVRMEMPOOL_SHIM3DCONTEXT, layout);
      EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DCONTEXT), before);
   }
}


// Checks how the programs grow with n records. A vertex takes n + 2 instructions: n - 1 MOVs for
// the other records, an ADD and a MOV for the position, and the emit. The line has four vertices
// and the edges twelve, which gives 4n + 20 and 12n + 65 for mode 0, and 4n + 21 and 12n + 68 for
// mode 1. With n = 3 that is 32, 101, 33 and 104.
TEST_F(ShadersTest, WideProgramSizes)
{
   using Gen = uint32 *(*)(const ZarnSemanticRecord *, uint32, uint32);
   std::vector<ZarnSemanticRecord> four(kRecords, kRecords + 3);
   // Goes in at the front, so position stays last but moves from register 2 to 3. The rows below
   // keep four.data(), so the vector must not grow after this.
   four.insert(four.begin(), { ZARN_SEMANTIC_GENERIC, 1, 0x1 });
   struct Row {
      const char *name;
      Gen gen;
      const ZarnSemanticRecord *records;
      uint32 n;
      uint32 mode;
      size_t instructions;
      // Each vertex has one MOV per record, the position's being for zw. That is 4n for the line;
      // the edges have 12n and two more outside the vertices, so 38 for three records.
      size_t movs;
   };
   const Row rows[] = {
      { "line, minor axis", ZarnShaders_BuildWideLineGS, kRecords, 3, 0, 32, 12 },
      { "line, rectangle", ZarnShaders_BuildWideLineGS, kRecords, 3, 1, 33, 12 },
      { "edges, minor axis", ZarnShaders_BuildWideEdgeGS, kRecords, 3, 0, 101, 38 },
      { "edges, rectangle", ZarnShaders_BuildWideEdgeGS, kRecords, 3, 1, 104, 38 },
      { "line, four records", ZarnShaders_BuildWideLineGS, four.data(), 4, 0, 36, 16 },
      { "edges, four records", ZarnShaders_BuildWideEdgeGS, four.data(), 4, 1, 116, 50 },
      { "line, position only", ZarnShaders_BuildWideLineGS, kPositionOnly, 1, 0, 24, 4 },
      { "edges, position only", ZarnShaders_BuildWideEdgeGS, kPositionOnly, 1, 1, 80, 14 },
   };
   for (const Row &row : rows) {
      Words w = Take(row.gen(row.records, row.n, row.mode));
      std::vector<uint32> ops = Opcodes(w);
      EXPECT_EQ(ops.size(), row.instructions) << row.name;
      EXPECT_EQ(Count(ops, ZARN_OP_MOV), row.movs) << row.name;
      // The generator's address tells the two shapes apart, so the rows need no flag of their own.
      bool edges = row.gen == ZarnShaders_BuildWideEdgeGS;
      // Four vertices make one widened line; a triangle has three edges, hence 12.
      EXPECT_EQ(Count(ops, ZARN_OP_EMIT_STREAM), edges ? 12u : 4u) << row.name;
      // Cuts come between strips, and none follows the last, so three strips need two. The line is
      // a single strip and needs none.
      EXPECT_EQ(Count(ops, ZARN_OP_CUT_STREAM), edges ? 2u : 0u) << row.name;
      EXPECT_EQ(w[1] & 0xF, uint32(ZARN_PROGRAM_GEOMETRY));

      std::string text = Text(w);
      // Held as one block so the search also proves that the properties stand together and in this
      // order. The output limit has to match the number of emits above, as vertices past it would
      // be lost.
      const char *props = edges ? "PROPERTY GS_INPUT_PRIMITIVE TRIANGLE\n"
                                  "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0\n"
                                  "PROPERTY GS_MAX_OUTPUT_VERTICES 12\n"
                                : "PROPERTY GS_INPUT_PRIMITIVE LINE\n"
                                  "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0\n"
                                  "PROPERTY GS_MAX_OUTPUT_VERTICES 4\n";
      EXPECT_NE(text.find(props), std::string::npos) << row.name << "\n" << text;
      std::vector<ZarnIterator> cb = Dcls(w, ZARN_FILE_CB);
      ASSERT_EQ(cb.size(), 1u) << row.name;
      // Both modes get by with one constant vector. In the line listings its xy scales the
      // sideways offset and its zw scales the direction before it is measured, and the offset is
      // multiplied by w to undo the division by w at the start.
      EXPECT_EQ(cb[0].u.dcl.range, ZARN_DCL_RANGE(0, 0)) << row.name;
   }

   /* The edge program's strips: four vertices, a cut, four, a cut, four. */
   std::vector<uint32> ops = Opcodes(Take(ZarnShaders_BuildWideEdgeGS(kRecords, 3, 0)));
   std::string order;
   for (uint32 op : ops) {
      // Spells the strip structure as a string: e for an emit, a bar for a cut, nothing for other
      // opcodes. The totals in the table would not notice a cut in the wrong place.
      order += op == ZARN_OP_EMIT_STREAM ? "e" : op == ZARN_OP_CUT_STREAM ? "|" : "";
   }
   EXPECT_EQ(order, "eeee|eeee|eeee");

   // One record more than the generators take, so the same list serves for 33 (refused) and 32
   // (accepted).
   std::vector<ZarnSemanticRecord> many(33, ZarnSemanticRecord{ ZARN_SEMANTIC_GENERIC, 0, 15 });
   for (uint32 i = 0; i < many.size(); i++) {
      // Gives each record an index of its own, since equal semantics would make the list invalid
      // for a reason other than its length.
      many[i].semanticIndex = uint8(i);
   }
   for (Gen gen : { ZarnShaders_BuildWideLineGS, ZarnShaders_BuildWideEdgeGS }) {
      // A count out of range returns NULL with no program to free, so the result can be compared
      // without Take. Zero is refused like 33.
      EXPECT_EQ(gen(many.data(), 33, 0), nullptr);
      EXPECT_EQ(gen(many.data(), 0, 0), nullptr);
      Words w32 = Take(gen(many.data(), 32, 1));
      // At the limit each record still gets its own input declaration; none is dropped or merged.
      EXPECT_EQ(Dcls(w32, ZARN_FILE_IN).size(), 32u);
   }
}


TEST_F(ShadersTest, KeyedBlitPrograms)
{
   struct Row {
      uint8 src;
      // For source 68 the 11 instructions grow to 13 with fetch set, which is the length of the
      // packed 4:2:2 listing above.
      size_t rgb;            /* instructions to RGB, END included, sampling */
      // Four fewer than to RGB for each source, as a plane needs no colour matrix.
      size_t plane;          /* to a luma or chroma plane */
   };
   // Source 100 is shortest, as one sample and a swizzle fill the working register. 68 has to
   // choose between two texel channels by the pixel's column, and 93 reads a second texture for
   // its chroma.
   const Row rows[] = { { 68, 11, 7 }, { 100, 8, 4 }, { 93, 10, 6 } };
   for (const Row &row : rows) {
      for (uint8 dst : { 68, 141, 93, 84 }) {
         // 68 and 141 are both RGB targets, while 93 and 84 each name a plane. 68 and 93 also
         // occur as sources, so the same number means different work on each side of the key.
         bool rgb = dst == 68 || dst == 141;
         for (uint8 fetch : { 0, 1 }) {
            Words w = Take(Keyed({ row.src, dst, 0, 0, fetch, 0, 0, 0 }));
            // Fetch swaps the first SAMPLE for a LOAD, which needs whole texel coordinates: one
            // F2I to convert them and one AND or OR to settle the row's low bit.
            size_t n = (rgb ? row.rgb : row.plane) + (fetch != 0 ? 2 : 0);
            EXPECT_EQ(Opcodes(w).size(), n) << int(row.src) << " " << int(dst) << " " << int(fetch);
            // The bits of 0.0627451017 and 0.501960814, that is 16/255 and 128/255, the offsets
            // taken from luma and chroma before the matrix. With neutral chroma and a gain of
            // 1.16436303, a luma of 235/255 becomes (235 - 16)/255 * 1.16436303, about 1.
            static const uint32 kOffset[2] = { 0x3D808081u, 0x3F008081u };
            // Looks for the two words side by side, as they share one immediate. Either alone
            // could match an unrelated word of the program.
            bool offsets = std::search(w.begin(), w.end(), std::begin(kOffset),
                                       std::end(kOffset)) != w.end();
            // The offsets belong to the conversion to RGB, so finding them in a plane program
            // would mean that its values were being shifted.
            EXPECT_EQ(offsets, rgb) << int(row.src) << " " << int(dst);
         }
         // The RGB destination's number must not reach the program. The key uses other settings
         // than the loops around it, including a parity of 3, so the match does not rest on the
         // defaults.
         EXPECT_EQ(Take(Keyed({ row.src, 68, 0, 3, 1, 4, 2, 0 })),
                   Take(Keyed({ row.src, 141, 0, 3, 1, 4, 2, 0 })));
      }
   }

   /* Every key of known values: 54 programs. */
   std::set<Words> distinct;
   for (uint8 src : { 68, 100, 93 }) {
      for (uint8 dst : { 68, 141, 93, 84 }) {
         // Parity takes effect with fetch set. In the listings 1 clears the row's low bit, so row
         // 5 reads row 4, and 0 sets it, so row 4 reads row 5.
         for (uint8 parity : { 0, 1, 2 }) {
            for (uint8 fetch : { 0, 1 }) {
               // Family picks the matrix and gain the luma factor: family 0 with gain 0 has
               // 1.16436303 in the listings, family 4 with gain 2 has 1.
               for (uint8 family : { 0, 4 }) {
                  for (uint8 gain : { 0, 2 }) {
                     distinct.insert(Take(Keyed({ src, dst, 0, parity, fetch, family, gain, 0 })));
                  }
               }
            }
         }
      }
   }
   // The loops try 288 keys. The 54 come from 3 sources, times 3 ways to read (sampled, loaded
   // from even rows, loaded from odd rows), times 6 outputs: two planes, and RGB under two
   // families and two gains.
   EXPECT_EQ(distinct.size(), 54u);
}


TEST_F(ShadersTest, KeyedBlitRefusesUnknownFormats)
{
   LogCapture log;
   // Must come before the calls below, or their messages would be missed. Fatal, as the count at
   // the end means nothing without the capture.
   ASSERT_TRUE(log.AttachAlone());
   EXPECT_EQ(Keyed({ 2, 68, 0, 0, 0, 0, 0, 0 }), nullptr);
   EXPECT_EQ(Keyed({ 68, 2, 0, 0, 0, 0, 0, 0 }), nullptr);
   // 100 is known as a source but not as a destination, so each side of the key has its own list
   // of formats.
   EXPECT_EQ(Keyed({ 93, 100, 0, 0, 0, 0, 0, 0 }), nullptr);
   // The three refusals together leave one matching message, so a caller must go by the NULL
   // result and not by the log.
   EXPECT_EQ(log.Matching("no video conversion").size(), 1u) << log.All();
}


// The first argument turns the lookups through the third texture on, the second picks the channel
// read from it.
TEST_F(ShadersTest, CoverageBlendChannels)
{
   Words mapped = Take(ZarnShaders_BuildCoverageBlendPS(1, 0));
   EXPECT_EQ(Opcodes(mapped).size(), 33u);
   // These are 255/512, 0.5/512 and 256.5/512. The first lookup maps 0..1 to 0.5/512..255.5/512,
   // and the second to 256.5/512..511.5/512, so each lands on texel centres in its own half of a
   // row of 512.
   for (uint32 word : { 0x3EFF0000u, 0x3A800000u, 0x3F004000u }) {
      EXPECT_NE(std::find(mapped.begin(), mapped.end(), word), mapped.end()) << std::hex << word;
   }
   // A channel past w falls back to x instead of being refused, so 4 and 200 build the same
   // program as 0.
   EXPECT_EQ(Take(ZarnShaders_BuildCoverageBlendPS(1, 4)), mapped) << "above 3 reads x";
   // Any nonzero first argument counts as on; the value itself is not written into the program.
   EXPECT_EQ(Take(ZarnShaders_BuildCoverageBlendPS(7, 200)), mapped);
   // Guards the limit from the other side: 3 is still a channel of its own and must not fall back
   // to x.
   EXPECT_NE(Take(ZarnShaders_BuildCoverageBlendPS(1, 3)), mapped);
   Words plain = Take(ZarnShaders_BuildCoverageBlendPS(0, 0));
   EXPECT_EQ(Opcodes(plain).size(), 10u);
   // Without the lookups there is no channel to pick, so the second argument must leave the
   // program unchanged.
   EXPECT_EQ(Take(ZarnShaders_BuildCoverageBlendPS(0, 3)), plain);
}


TEST_F(ShadersTest, PassThroughGS)
{
   // The outputs are out of order (3, 1, 7), leave gaps and include a partial mask, so a generator
   // that renumbered, sorted or widened them would be caught.
   uint32 *vs = ZarnText_ParseProgram("VERT\n"
                                      "DCL OUT[3].xy, GENERIC[2]\n"
                                      "DCL OUT[1], POSITION\n"
                                      "DCL OUT[7], COLOR\n"
                                      "DCL TEMP[0]\n"
                                      "  0: MOV OUT[1], TEMP[0]\n"
                                      "  1: END\n",
                                      nullptr, nullptr);
   // Fatal, since each generator call below reads this program.
   ASSERT_NE(vs, nullptr);
   // The second argument is the primitive: 0 for points, 1 for lines, 2 for triangles. TRUE adds
   // the primitive ID as an output in register 8, one past the highest register in use, 7.
   std::string triangle = Text(Take(ZarnShaders_BuildPassThroughGS(vs, 2, TRUE)));
   std::string expect = "GEOM\n"
                        "DCL IN[][3][3].xy, GENERIC[2]\n"
                        "DCL IN[][3][1], POSITION\n"
                        "DCL IN[][3][7], COLOR\n"
                        "PROPERTY GS_INPUT_PRIMITIVE TRIANGLE\n"
                        "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0\n"
                        "PROPERTY GS_MAX_OUTPUT_VERTICES 3\n"
                        "DCL OUT[3].xy, GENERIC[2]\n"
                        "DCL OUT[1], POSITION\n"
                        "DCL OUT[7], COLOR\n"
                        "DCL OUT[8].x, PRIM_ID\n"
                        "DCL PRIMID[0]\n";
   for (uint32 v = 0; v < 3; v++) {
      std::string n = std::to_string(v);
      // A vertex takes five instructions: three copies, the primitive ID and the emit. Vertex 2
      // therefore starts at 10, and END has number 15.
      uint32 base = 5 * v;
      auto line = [&](uint32 i, const std::string &s) {
         std::string ord = std::to_string(base + i);
         // Right-aligns the number in three columns as the dumper does. The highest number passed
         // in is 14, so the subtraction cannot wrap.
         return std::string(3 - ord.size(), ' ') + ord + ": " + s + "\n";
      };
      // The primitive ID is written again for each vertex, because a geometry program's outputs
      // are undefined after an emit.
      expect += line(0, "MOV OUT[3], IN[" + n + "][3]") + line(1, "MOV OUT[1], IN[" + n + "][1]") +
                line(2, "MOV OUT[7], IN[" + n + "][7]") + line(3, "MOV OUT[8].x, PRIMID[0]") +
                line(4, "EMIT_STREAM STREAM[0]");
   }
   expect += " 15: END\n";
   EXPECT_EQ(triangle, expect);

   // FALSE leaves out the primitive ID, so a point is three copies, one emit and END.
   std::vector<uint32> point = Opcodes(Take(ZarnShaders_BuildPassThroughGS(vs, 0, FALSE)));
   EXPECT_EQ(point, (std::vector<uint32>{ ZARN_OP_MOV, ZARN_OP_MOV, ZARN_OP_MOV,
                                          ZARN_OP_EMIT_STREAM, ZARN_OP_END }));
   std::string line = Text(Take(ZarnShaders_BuildPassThroughGS(vs, 1, FALSE)));
   // Strip type and vertex limit both follow from the primitive, so they are looked for together.
   EXPECT_NE(line.find("PROPERTY GS_OUTPUT_PRIMITIVE LINE_STRIP, STREAM_0\n"
                       "PROPERTY GS_MAX_OUTPUT_VERTICES 2\n"), std::string::npos) << line;
   // The generators read the program without taking it over, so it is freed here, after its last
   // use.
   ZarnEmit_FreeProgram(vs);

   // A bare header, 2 words and no body. It declares no outputs, so the result has three emits
   // with nothing copied, and its pixel type shows that the generator does not insist on a vertex
   // program.
   const uint32 empty[] = { 0x00000002, ZARN_PROGRAM_PIXEL };
   EXPECT_EQ(Opcodes(Take(ZarnShaders_BuildPassThroughGS(empty, 2, FALSE))),
             (std::vector<uint32>{ ZARN_OP_EMIT_STREAM, ZARN_OP_EMIT_STREAM,
                                   ZARN_OP_EMIT_STREAM, ZARN_OP_END }));
   // The low byte gives a header of 1 word where a program has 2, and the generator answers that
   // with NULL instead of stopping.
   const uint32 refused[] = { 0x00000001, ZARN_PROGRAM_VERTEX };
   EXPECT_EQ(ZarnShaders_BuildPassThroughGS(refused, 2, TRUE), nullptr);

   // 3 is the first value past triangles. An unknown primitive stops the process, unlike the
   // malformed header above.
   EXPECT_DEATH(ZarnShaders_BuildPassThroughGS(empty, 3, FALSE),
                "NOT_IMPLEMENTED kvr/lib/zarn/zarnShaders.cpp:[0-9]+\n");
   // A hull program with one body word, 0x0000001C. It ends in NOT_REACHED and not
   // NOT_IMPLEMENTED, so the two patterns tell which check stopped it.
   const uint32 sections[] = { 0x00000102, ZARN_PROGRAM_HULL, 0x0000001C };
   EXPECT_DEATH(ZarnShaders_BuildPassThroughGS(sections, 2, FALSE),
                "NOT_REACHED kvr/lib/zarn/zarnShaders.cpp:[0-9]+\n");
}


/* Every program the library builds, written, parsed and written again. */
TEST_F(ShadersTest, TextRoundTrip)
{
   // Collected first and run in one loop, so each program goes through the same steps and a
   // failure is named by its place in this list.
   std::vector<Build> builds;
   for (ZarnShadersConstructor c : ZarnShaders_ConstructorTable) {
      builds.push_back(c);
   }
   // The explicit element type is needed: function pointers and lambdas have no common type from
   // which the list could be deduced.
   for (Build b : std::initializer_list<Build>{
           ZarnShaders_BuildBlockDiffPS, ZarnShaders_BuildChangeBitsPS,
           ZarnShaders_BuildSingleFillPS, ZarnShaders_Build3DBlitPS,
           ZarnShaders_Build2DArrayBlitPS, ZarnShaders_BuildSwapBlitPS,
           ZarnShaders_BuildColorKeyBlitPS, ZarnShaders_BuildColorKeyAlphaBlitPS,
           ZarnShaders_BuildBlitVS, ZarnShaders_BuildTexTransformBlitVS,
           [] { return ZarnShaders_BuildCoverageBlendPS(0, 0); },
           [] { return ZarnShaders_BuildCoverageBlendPS(1, 2); },
           [] { return Keyed({ 68, 68, 0, 1, 1, 4, 2, 0 }); },
           [] { return Keyed({ 100, 93, 0, 0, 0, 0, 0, 0 }); },
           [] { return Keyed({ 93, 141, 0, 2, 1, 0, 2, 0 }); },
           [] { return Keyed({ 93, 84, 0, 0, 0, 0, 0, 0 }); },
        }) {
      builds.push_back(b);
   }
   for (uint32 mode = 0; mode < 2; mode++) {
      // mode is captured by value, because the lambda runs after this loop has ended and a
      // reference would dangle.
      builds.push_back([mode] { return ZarnShaders_BuildWideLineGS(kRecords, 3, mode); });
      builds.push_back([mode] { return ZarnShaders_BuildWideEdgeGS(kRecords, 3, mode); });
   }
   // A header with no body: the pass-through program then has the primitive ID as its sole output,
   // a case the listings above do not cover.
   const uint32 vs[] = { 0x00000002, ZARN_PROGRAM_VERTEX };
   // Captures the array by reference, which holds because the builders run in this same function
   // while vs is still in scope.
   builds.push_back([&vs] { return ZarnShaders_BuildPassThroughGS(vs, 1, TRUE); });

   for (size_t i = 0; i < builds.size(); i++) {
      Words w = Take(builds[i]());
      std::string text = Text(w);
      uint32 *parsed = ZarnText_ParseProgram(text.c_str(), nullptr, nullptr);
      // Fatal, since Take would turn NULL into an empty program and Text would then have nothing
      // to read.
      ASSERT_NE(parsed, nullptr) << i << "\n" << text;
      Words back = Take(parsed);
      // Checked before the words, as a difference between two listings is easier to read than one
      // between two word arrays.
      EXPECT_EQ(Text(back), text) << i;
      // The stricter of the two: the words must match bit for bit, so the text may drop nothing.
      // Floats are printed with up to nine significant digits, as in 0.00196078443, which is
      // enough to restore each 32-bit value exactly.
      EXPECT_EQ(back, w) << i << "\n" << text;
   }
}

} // namespace
