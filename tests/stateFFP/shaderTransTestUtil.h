/*
 * shaderTransTestUtil.h --
 *
 *    What the translators' tests share: a fixture with a fresh builder and
 *    translation context that checks pool Shim3DEmit is back where it
 *    started, the finished program's words and the statements of its
 *    text form, the committed fixtures, and operands made by hand.
 */

#ifndef SHADER_TRANS_TEST_UTIL_H
#define SHADER_TRANS_TEST_UTIL_H

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvrMemMgr.h"
#include "shaderTransInstInt.h"
#include "zarnDump.h"

using Words = std::vector<uint32>;

class ShaderTransTest : public testing::Test {
protected:
   ZarnEmitter *b = nullptr;
   ShaderTransContext ctx = {};
   uint64 poolBefore = 0;

   virtual uint32 ProgramType() const { return ZARN_PROGRAM_PIXEL; }

   void SetUp() override
   {
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
      poolBefore = KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DEMIT);
      Fresh();
   }

   /* A new builder and a cleared context, for the next case of a table. */
   void Fresh()
   {
      if (b != nullptr) {
         ZarnEmit_Destroy(b);
      }
      b = ZarnEmit_Create(ProgramType());
      ctx = {};
      ctx.builder = b;
   }

   void TearDown() override
   {
      if (b != nullptr) {
         ZarnEmit_Destroy(b);
      }
      EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DEMIT), poolBefore);
   }

   /* Appends END, finishes and destroys the builder; the program's words. */
   Words Finish()
   {
      ZarnEmit_End(b);
      ZarnCompiledProgram prog;
      ZarnEmit_Finish(b, &prog, nullptr, nullptr);
      ZarnEmit_Destroy(b);
      b = nullptr;
      uint32 length = (prog.words[0] & 0xFF) + (prog.words[0] >> 8);
      Words words(prog.words, prog.words + length);
      ZarnEmit_FreeProgram(prog.words);
      StateRef_Free(&prog.stateRefs);
      return words;
   }

   ZarnOperand In(uint32 reg) { return ZarnEmit_DeclareInputRegister(b, reg, ZARN_SEMANTIC_GENERIC, reg, 0xF); }
   ZarnOperand Out(uint32 index) { return ZarnEmit_GetOutput(b, ZARN_SEMANTIC_GENERIC, index, 0xF); }
};

inline std::string
ProgramText(const Words &w)
{
   char *text = ZarnDump_Program(w.data());
   std::string s = text;
   free(text);
   return s;
}

/* The instruction lines of the text form, without ordinals and indentation. */
inline std::string
Statements(const Words &w)
{
   std::istringstream in(ProgramText(w));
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

/* The words of a committed fixture, fixtures/<name>.bin. */
inline std::vector<uint32>
SM3Fixture(const char *name)
{
   std::string path = std::string(TESSIL_SOURCE_DIR) + "/tests/stateFFP/fixtures/" + name + ".bin";
   std::ifstream in(path, std::ios::binary);
   std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   EXPECT_EQ(bytes.size() % 4, 0u) << path;
   std::vector<uint32> words(bytes.size() / 4);
   memcpy(words.data(), bytes.data(), words.size() * 4);
   return words;
}

/* The register of the input whose declaration reads "DCL IN[n], <what>\n". */
inline uint32
InputRegister(const std::string &text, const std::string &what)
{
   size_t at = text.find("], " + what + "\n");
   EXPECT_NE(at, std::string::npos) << what << "\n" << text;
   if (at == std::string::npos) {
      return 0;
   }
   size_t open = text.rfind('[', at);
   return uint32(std::stoul(text.substr(open + 1, at - open - 1)));
}


inline ZarnOperand
WithSwizzle(ZarnOperand op, uint8 swizzle)
{
   op.swizzle = swizzle;
   return op;
}

inline ZarnOperand
WithMask(ZarnOperand op, uint32 mask)
{
   op.modifiers = uint8((op.modifiers & ~ZARN_MOD_MASK) | mask);
   return op;
}

inline ZarnOperand
WithModifiers(ZarnOperand op, uint8 set)
{
   op.modifiers |= set;
   return op;
}

#endif /* SHADER_TRANS_TEST_UTIL_H */
