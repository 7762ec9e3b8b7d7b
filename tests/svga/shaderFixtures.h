/*
 * shaderFixtures.h --
 *
 *    The committed SM1-3 fixture programs (the .bin files under
 *    tests/stateFFP/fixtures, assembled from the .asm beside them) and a
 *    walk that records every instruction the token walker gives.
 */

#ifndef SHADER_FIXTURES_H
#define SHADER_FIXTURES_H

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "svga3dShaderTokens.h"

/* Lists the fixture programs with the version token expected of each, loads one by name into a
   token vector, and walks a token stream into a plain record that a test can inspect afterwards. A
   test takes a name from the table, passes it to the loader, and gives the tokens with their size
   in bytes to the walk. */
struct ShaderFixture {
   const char *name;
   bool pixel;
   /* The high half is 0xFFFE for a vertex and 0xFFFF for a pixel program, then come major and
      minor: ps_1_4 is 0xFFFF0104. */
   uint32 version;
};

inline const std::vector<ShaderFixture> &
ShaderFixtures()
{
   static const std::vector<ShaderFixture> fixtures = {
      { "vs_1_0", false, 0xFFFE0100 }, { "vs_1_1", false, 0xFFFE0101 },
      { "vs_2_0", false, 0xFFFE0200 }, { "vs_2_x", false, 0xFFFE0201 },
      { "vs_3_0", false, 0xFFFE0300 }, { "ps_1_0", true, 0xFFFF0100 },
      { "ps_1_1", true, 0xFFFF0101 },  { "ps_1_2", true, 0xFFFF0102 },
      { "ps_1_3", true, 0xFFFF0103 },  { "ps_1_4", true, 0xFFFF0104 },
      { "ps_2_0", true, 0xFFFF0200 },  { "ps_2_x", true, 0xFFFF0201 },
      { "ps_3_0", true, 0xFFFF0300 },
   };
   return fixtures;
}

inline std::vector<uint32>
LoadShaderFixture(const char *name)
{
   std::string path = std::string(TESSIL_SOURCE_DIR) + "/tests/stateFFP/fixtures/" +
                      name + ".bin";
   std::ifstream in(path, std::ios::binary);
   /* The extra parentheses keep this from being parsed as a function declaration. */
   std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                           std::istreambuf_iterator<char>());
   /* A file that cannot be opened reads as empty: the test is marked failed, but an empty vector
      is still returned, so the caller goes on. */
   EXPECT_FALSE(bytes.empty()) << path;
   EXPECT_EQ(bytes.size() % 4, 0u) << path;
   std::vector<uint32> tokens(bytes.size() / 4);
   memcpy(tokens.data(), bytes.data(), tokens.size() * 4);
   return tokens;
}

/* One instruction as the walker gave it, and how many tokens it took. */
struct WalkedInstruction {
   SVGA3dShaderInstruction in;
   SVGA3dShaderOpcodeInfo info;
   uint32 consumed;

   /* The low 16 bits of the first token hold the opcode. */
   uint32 Opcode() const { return in.tokens[0] & 0xFFFF; }
};

struct ShaderWalk {
   bool begun = false;
   bool error = false;
   uint32 tokensRead = 0;
   std::vector<WalkedInstruction> instructions;
};

inline ShaderWalk
WalkShader(const uint32 *tokens, uint32 byteSize, bool pixel)
{
   ShaderWalk walk;
   SVGA3dShaderTokenReader reader;
   walk.begun = SVGA3dShader_BeginTokens(tokens, byteSize, pixel, &reader);
   if (walk.begun) {
      for (;;) {
         WalkedInstruction w;
         const uint32 *before = reader.cursor;
         if (!SVGA3dShader_NextInstruction(&reader, &w.in, &w.info)) {
            break;
         }
         /* The cursor steps in tokens, not bytes, so the difference is a token count. */
         w.consumed = (uint32)(reader.cursor - before);
         walk.instructions.push_back(w);
      }
   }
   /* These two lines also run when the start was refused, so they rely on SVGA3dShader_BeginTokens
      having set the flags and the start pointer by then. The cursor's final position counts
      whatever the last, refused call moved past. */
   walk.error = (reader.readerFlags & SVGA3D_SHADER_READER_ERROR) != 0;
   walk.tokensRead = reader.start == nullptr ? 0 : (uint32)(reader.cursor - reader.start);
   return walk;
}

#endif /* SHADER_FIXTURES_H */
