/*
 * stateFFPTransVSTestUtil.h --
 *
 *    What the tests of the fixed-function vertex emitters share: a fixture
 *    with a fresh vertex-program builder, a cleared generator record and
 *    key and the position input, inputs declared on fixed registers, and
 *    the finished program with its state references and the statements
 *    of its text form.
 */

#ifndef STATE_FFP_TRANS_VS_TEST_UTIL_H
#define STATE_FFP_TRANS_VS_TEST_UTIL_H

#include <string.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvrMemMgr.h"
#include "shaderTransTestUtil.h"
#include "stateFFPTransVSInt.h"
#include "svga3dRenderStates.h"


/* State references as {kind, item, index}. */
using Ref = std::array<uint32, 3>;
using Refs = std::vector<Ref>;

/* Input registers of the fixture's declaration. */
inline constexpr uint32 kRegPosition = 0, kRegNormal = 1, kRegWeights = 2,
                 kRegColor0 = 3, kRegColor1 = 4;

inline constexpr uint32 kPoint = SVGA3D_LIGHTTYPE_POINT, kSpot = SVGA3D_LIGHTTYPE_SPOT2,
                 kDirectional = SVGA3D_LIGHTTYPE_DIRECTIONAL;

/* The finished program: words, references and the instruction lines. */
struct Program {
   Words words;
   StateRefBlock refs;
   std::string text;
   std::string statements;

   Refs References() const
   {
      Refs out;
      for (uint32 i = 0; i < refs.count; i++) {
         out.push_back({ refs.entries[i].kind, refs.entries[i].item, refs.entries[i].index });
      }
      return out;
   }
};

/* n occurrences of what in text. */
inline size_t
Count(const std::string &text, const std::string &what)
{
   size_t n = 0;
   for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      n++;
   }
   return n;
}

inline Refs
MatrixRows(uint32 item, uint32 rows = 4)
{
   Refs refs;
   for (uint32 r = 0; r < rows; r++) {
      refs.push_back({ MATRIX, item, r });
   }
   return refs;
}

inline Refs
operator+(Refs a, const Refs &b)
{
   a.insert(a.end(), b.begin(), b.end());
   return a;
}

inline bool
IsEmpty(const ZarnOperand &op)
{
   return ZARN_OPERAND_FILE(op.file) == ZARN_FILE_NULL;
}


class TransVSTest : public testing::Test {
protected:
   StateFFPVSKey key{};
   StateFFPTransVSContext ctx{};
   ZarnEmitter *b = nullptr;
   uint64 poolBefore = 0;

   void SetUp() override
   {
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
      poolBefore = KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DEMIT);
      Fresh();
   }

   void TearDown() override
   {
      if (b != nullptr) {
         ZarnEmit_Destroy(b);
      }
      EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3DEMIT), poolBefore);
      KVRMemMgr_Exit();
   }

   /* A new builder, a cleared record and key, and the position input. */
   void Fresh(uint32 ffpBits = 0)
   {
      if (b != nullptr) {
         ZarnEmit_Destroy(b);
      }
      b = ZarnEmit_Create(ZARN_PROGRAM_VERTEX);
      key = {};
      key.ffpBits = ffpBits;
      ctx = {};
      ctx.trans.builder = b;
      ctx.emitter = b;
      ctx.key = &key;
      ctx.inPosition = ZarnEmit_DeclareInputRegister(b, kRegPosition, ZARN_SEMANTIC_POSITION, 0, 0xF);
   }

   void AddNormal()
   {
      ctx.inNormal = ZarnEmit_DeclareInputRegister(b, kRegNormal, ZARN_SEMANTIC_NORMAL, 0, 0xF);
   }

   void AddWeights()
   {
      ctx.inBlendWeights = ZarnEmit_DeclareInputRegister(b, kRegWeights,
                                                         ZARN_SEMANTIC_BLENDWEIGHT, 0, 0xF);
   }

   void AddColors()
   {
      ctx.inColor0 = ZarnEmit_DeclareInputRegister(b, kRegColor0, ZARN_SEMANTIC_COLOR, 0, 0xF);
      ctx.inColor1 = ZarnEmit_DeclareInputRegister(b, kRegColor1, ZARN_SEMANTIC_COLOR, 1, 0xF);
   }

   /* The three sums as the generator sets them up before its lights. */
   void StartSums()
   {
      ctx.ambientSum = ZarnEmit_NewTemp(b);
      ctx.diffuseSum = ZarnEmit_NewTemp(b);
      ctx.specularSum = ZarnEmit_NewTemp(b);
   }

   /* Appends END, finishes and destroys the builder. */
   Program Finish()
   {
      ZarnEmit_End(b);
      ZarnCompiledProgram prog;
      ZarnEmit_Finish(b, &prog, nullptr, nullptr);
      ZarnEmit_Destroy(b);
      b = nullptr;
      Program p;
      uint32 length = (prog.words[0] & 0xFF) + (prog.words[0] >> 8);
      p.words.assign(prog.words, prog.words + length);
      ZarnEmit_FreeProgram(prog.words);
      p.refs = prog.stateRefs;
      StateRef_Free(&prog.stateRefs);
      p.refs.definedConsts = nullptr;
      p.text = ProgramText(p.words);
      p.statements = Statements(p.words);
      return p;
   }

   ZarnOperand Position(uint32 space)
   {
      ZarnOperand out;
      StateFFPTransVSPosition(&out, &ctx, space,
                              space == STATE_FFP_VS_SPACE_CLIP ? &ctx.clipPosition : &ctx.eyePosition);
      return out;
   }

   ZarnOperand Normal()
   {
      ZarnOperand out;
      StateFFPTransVSNormal(&out, &ctx);
      return out;
   }

   ZarnOperand ViewVector()
   {
      ZarnOperand out;
      StateFFPTransVSViewVector(&out, &ctx);
      return out;
   }

   ZarnOperand Reflection()
   {
      ZarnOperand out;
      StateFFPTransVSReflection(&out, &ctx);
      return out;
   }
};


/* The opcode of each instruction line, one space apart. */
inline std::string
Opcodes(const std::string &statements)
{
   std::istringstream in(statements);
   std::string line, out;
   while (std::getline(in, line)) {
      if (!out.empty()) {
         out += ' ';
      }
      out += line.substr(0, line.find(' '));
   }
   return out;
}


#endif /* STATE_FFP_TRANS_VS_TEST_UTIL_H */
