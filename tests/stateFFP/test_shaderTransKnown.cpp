/*
 * The known pixel programs: the rows' word counts and kinds, that every
 * listed program is one the parser or the token walker accepts, and the
 * exact-match rule of the recognition.
 */

#include <gtest/gtest.h>

#include <vector>

#include "kvrMemMgr.h"
#include "shaderDump.h"
#include "shaderParseSM4.h"
#include "shaderTransKnownInt.h"
#include "svga3dShaderTokens.h"

namespace {

// The expected length of one listed program, in 32-bit words, and the kind the recognition returns
// for it.
struct Row {
   uint32 words, kind;
};

// These rows follow the order of the shader lists, because the test compares them index by index.
const Row kSM4[] = {{25, 7}, {37, 6}, {37, 4}, {42, 5}, {186, 1}, {222, 2}, {190, 3}};
const Row kPS20[] = {{15, 7}, {24, 6}, {27, 6}, {22, 4}, {32, 4},
                     {22, 5}, {124, 1}, {151, 2}, {79, 3}};

TEST(ShaderTransKnown, RowsAreValidProgramsOfTheirCountsAndKinds)
{
   KVRMemMgrInitPoolData();
   // The counts are asserted, not just expected, because the loops below index both lists up to a
   // fixed 7 and 9.
   ASSERT_EQ(shaderTransKnownSM4Count, 7u);
   ASSERT_EQ(shaderTransKnownPS20Count, 9u);
   uint32 total = 0;
   for (uint32 i = 0; i < 7; i++) {
      const ShaderTransKnownShader &r = shaderTransKnownSM4[i];
      EXPECT_EQ(r.wordCount, kSM4[i].words) << i;
      EXPECT_EQ(r.kind, kSM4[i].kind) << i;
      EXPECT_EQ(r.tokens[0], 0x40u) << i;
      EXPECT_TRUE(ShaderParseSM4_CheckProgram(SM4_PROGRAM_PIXEL, r.tokens, r.wordCount * 4, 0))
         << i;
      total += r.wordCount;
   }
   for (uint32 i = 0; i < 9; i++) {
      const ShaderTransKnownShader &r = shaderTransKnownPS20[i];
      EXPECT_EQ(r.wordCount, kPS20[i].words) << i;
      EXPECT_EQ(r.kind, kPS20[i].kind) << i;
      EXPECT_EQ(r.tokens[0], 0xFFFF0200u) << i;
      SVGA3dShaderTokenReader reader;
      ASSERT_TRUE(SVGA3dShader_BeginTokens(r.tokens, r.wordCount * 4, TRUE, &reader)) << i;
      SVGA3dShaderInstruction inst;
      SVGA3dShaderOpcodeInfo info;
      uint32 n = 0;
      while (SVGA3dShader_NextInstruction(&reader, &inst, &info)) {
         n++;
      }
      EXPECT_EQ(reader.readerFlags & SVGA3D_SHADER_READER_ERROR, 0) << i;
      // The loop ends on a false return, so the error flag and the cursor are checked as well: the
      // walk must have used up every word.
      EXPECT_EQ(reader.cursor, reader.end) << i;
      EXPECT_GE(n, 2u) << i;
      total += r.wordCount;
   }
   // The sum over both lists: 739 SM4 words plus 496 ps_2_0 words.
   EXPECT_EQ(total, 1235u);
}

TEST(ShaderTransKnown, OnlyAnExactCopyInItsOwnListMatches)
{
   for (Bool ps20 : {FALSE, TRUE}) {
      const ShaderTransKnownShader *rows = ps20 ? shaderTransKnownPS20 : shaderTransKnownSM4;
      uint32 count = ps20 ? shaderTransKnownPS20Count : shaderTransKnownSM4Count;
      for (uint32 i = 0; i < count; i++) {
         std::vector<uint32> w(rows[i].tokens, rows[i].tokens + rows[i].wordCount);
         EXPECT_EQ(ShaderTrans_IdentifyKnownShader(w.data(), uint32(w.size()), ps20),
                   rows[i].kind);
         // The flag selects the list, so a program looked up in the other list gives 0, the value
         // for no match.
         EXPECT_EQ(ShaderTrans_IdentifyKnownShader(w.data(), uint32(w.size()), !ps20), 0u);
         w.push_back(0);
         EXPECT_EQ(ShaderTrans_IdentifyKnownShader(w.data(), uint32(w.size()), ps20), 0u);
         w.pop_back();
         // Flipping one bit of the last word keeps the length right, so only a comparison that
         // reaches the final word can reject this copy.
         w.back() ^= 0x100;
         EXPECT_EQ(ShaderTrans_IdentifyKnownShader(w.data(), uint32(w.size()), ps20), 0u);
         // Passing one word less cuts off the altered word. What remains is an exact prefix of the
         // row, and it must not match either.
         EXPECT_EQ(ShaderTrans_IdentifyKnownShader(w.data(), uint32(w.size()) - 1, ps20), 0u);
      }
   }
   EXPECT_EQ(ShaderTrans_IdentifyKnownShader(nullptr, 0, TRUE), 0u);
}

}  // namespace
