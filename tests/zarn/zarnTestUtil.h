/*
 * zarnTestUtil.h --
 *
 *    Programs built by the builder as word vectors, operands made by hand,
 *    and a fixture that checks pool Shim3DEmit is back to where it started
 *    after every case.
 */

#ifndef ZARN_TEST_UTIL_H
#define ZARN_TEST_UTIL_H

#include <vector>

#include <gtest/gtest.h>

#include "kvrMemMgr.h"
#include "zarnEmit.h"
#include "zarnParse.h"

using Words = std::vector<uint32>;

class ZarnTest : public testing::Test {
protected:
   uint64 poolBefore = 0;

   void SetUp() override
   {
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
      poolBefore = KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DEMIT);
   }

   void TearDown() override
   {
      EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DEMIT), poolBefore);
   }
};

/* Finishes and destroys the builder; answers the program's words. */
inline Words
Finish(ZarnEmitter *b, ZarnSemanticRecord *inputs = nullptr, ZarnOutputList *outputs = nullptr)
{
   ZarnCompiledProgram prog;
   ZarnEmit_Finish(b, &prog, inputs, outputs);
   ZarnEmit_Destroy(b);
   uint32 length = (prog.words[0] & 0xFF) + (prog.words[0] >> 8);
   Words words(prog.words, prog.words + length);
   ZarnEmit_FreeProgram(prog.words);
   StateRef_Free(&prog.stateRefs);
   return words;
}

/* The body of a finished program. */
inline Words
Body(const Words &w)
{
   return Words(w.begin() + 2, w.end());
}

inline ZarnOperand
Operand(uint32 file, uint32 indices, uint32 index0)
{
   ZarnOperand op = {};
   op.swizzle = ZARN_SWIZZLE_IDENTITY;
   op.file = uint8(file | ZARN_OPERAND_INDICES(indices));
   op.modifiers = 0xF;
   op.index0 = index0;
   return op;
}

inline constexpr ZarnInstructionExt kNoExt = {};

/* The tokens of a program, each with its decoded record. */
inline std::vector<ZarnIterator>
Tokens(const Words &w)
{
   std::vector<ZarnIterator> tokens;
   ZarnIterator it;
   if (!ZarnParse_Begin(&it, w.data())) {
      return tokens;
   }
   while (!ZarnParse_Done(&it)) {
      ZarnParse_Next(&it);
      tokens.push_back(it);
   }
   ZarnParse_End(&it);
   return tokens;
}

/* The DCL tokens of one register file. */
inline std::vector<ZarnIterator>
Dcls(const Words &w, uint32 file)
{
   std::vector<ZarnIterator> dcls;
   for (const ZarnIterator &t : Tokens(w)) {
      if (ZARN_TOKEN_KIND(t.token) == ZARN_TOKEN_DCL && ZARN_DCL_FILE(t.token) == file) {
         dcls.push_back(t);
      }
   }
   return dcls;
}

#endif /* ZARN_TEST_UTIL_H */
