/*
 * test_stateFFPCompile.cpp --
 *
 *    The compile entry points of the legacy programs: which translator or
 *    generator a pixel key and version token pick, the record a failed
 *    build leaves, finishing a vertex program with its semantic tables,
 *    freeing a record twice, the pools after the frees; and the sRGB
 *    conversion of clear colours.
 */

#include <bit>
#include <cmath>

#include "postProcessTestUtil.h"
#include "shaderTrans.h"
#include "stateFFPTransTSSInt.h"
#include "svga3dRenderStates.h"

namespace {

// The entry points are called without an emitter from outside, so the one made by the base set-up
// is dropped and b starts as null.
class CompileTest : public ShaderTransTest {
protected:
   StateFFPVSKey vkey{};
   StateFFPPSKey pkey{};
   ShaderTransOptions options{};
   uint64 statePoolBefore = 0;

   void SetUp() override
   {
      ShaderTransTest::SetUp();
      ZarnEmit_Destroy(b);
      b = nullptr;
      // Read after the base set-up and after the emitter is gone, so that the comparison in
      // TearDown sees just what the test itself leaves behind.
      statePoolBefore = KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3D);
      // Turns the colour operation off in all eight stages, so that a test sets up just the stages
      // it needs.
      for (uint32 s = 0; s < 8; s++) {
         pkey.stage[s][0] = SVGA3D_TC_DISABLE;
      }
   }

   void TearDown() override
   {
      // The base class releases its own things first. Counting before that could report them as
      // leaks.
      ShaderTransTest::TearDown();
      EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3D), statePoolBefore);
   }

   // The length comes from the first word: the low byte counts the header words and the upper 24
   // bits the rest. For 0x00001402 that is 2 + 20 = 22 words.
   static Words WordsOf(const ZarnCompiledProgram &p)
   {
      return Words(p.words, p.words + (p.words[0] & 0xFF) + (p.words[0] >> 8));
   }
};


// Compiles through the entry point, then calls the expected translator directly and compares the
// two programs word for word, so a wrong choice shows as different output.
TEST_F(CompileTest, PixelEntryPicksTheTranslator)
{
   enum Which { PS1X, PS, TSS };
   struct Row {
      const char *fixture;
      uint32 version;
      Which which;
   } rows[] = {
      { "ps_1_4", 0xFFFF0104, PS1X },
      { "ps_2_0", 0xFFFF0200, PS },
      { "ps_3_0", 0xFFFF0300, PS },
      { nullptr, 0, TSS },
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.fixture ? row.fixture : "texture stages");
      Words tokens;
      // This id means that no pixel shader is bound, and the program is then built from the
      // texture stages.
      pkey.psId = 0xFFFFFFFF;
      if (row.fixture != nullptr) {
         tokens = SM3Fixture(row.fixture);
         ASSERT_EQ(tokens.at(0), row.version);
         pkey.psId = 7;
      }
      ZarnCompiledProgram out;
      // Filled with junk so that a field the entry point fails to write does not pass as zero by
      // luck.
      memset(&out, 0xA5, sizeof out);
      ASSERT_TRUE(StateFFP_CompilePixelProgram(&vkey, &pkey, uint32(tokens.size()),
                                               tokens.data(), &out, &options));

      // Has to come before the direct call, because b is still null from the set-up.
      Fresh();
      Bool direct = row.which == PS1X ?
                    ShaderTransPS_TranslatePS1x(b, &vkey, &pkey, uint32(tokens.size()),
                                                tokens.data()) :
                    row.which == PS ?
                    ShaderTransPS_TranslatePS(b, &vkey, &pkey, uint32(tokens.size()),
                                              tokens.data(), &options) :
                    StateFFPTransTSS_Translate(b, &vkey, &pkey);
      ASSERT_TRUE(direct);
      FinishedProgram expected;
      expected.Take(&b);
      EXPECT_EQ(WordsOf(out), expected.words);
      EXPECT_EQ(out.stateRefs.count, expected.refs.count);
      StateFFP_FreePixelProgram(&out);
      EXPECT_EQ(out.words, nullptr);
      // The second free must do nothing. The first one cleared the words pointer, as just checked.
      StateFFP_FreePixelProgram(&out);
   }
}


TEST_F(CompileTest, FailedBuildLeavesTheRecordEmpty)
{
   struct Row {
      uint32 psId;
      Words tokens;
   } rows[] = {
      { 0xFFFFFFFF, {} },                      /* a stage argument naming no source */
      { 7, {} },                               /* a shader without tokens */
      { 7, { 0xFFFF0105, 0x0000FFFF } },       /* no such ps_1_x version */
   };
   // Sets a modulate whose first argument is diffuse and whose second is 12, which names no
   // source. That makes the first row fail; the other two have a shader id and fail on their
   // tokens.
   pkey.stage[0][0] = SVGA3D_TC_MODULATE | SVGA3D_TA_DIFFUSE << 11 | 12u << 17;
   for (const Row &row : rows) {
      SCOPED_TRACE(row.tokens.size());
      pkey.psId = row.psId;
      ZarnCompiledProgram out;
      memset(&out, 0xA5, sizeof out);
      EXPECT_FALSE(StateFFP_CompilePixelProgram(&vkey, &pkey, uint32(row.tokens.size()),
                                                row.tokens.empty() ? nullptr : row.tokens.data(),
                                                &out, &options));
      EXPECT_EQ(out.words, nullptr);
      EXPECT_EQ(out.stateRefs.count, 0u);
      StateFFP_FreePixelProgram(&out);
      StateFFP_FreePixelProgram(&out);
   }
}


TEST_F(CompileTest, FinishVertexProgramFillsTablesAndMoves)
{
   /* A ps_3_0 program with defined constants holds a list in pool 11. */
   Words tokens = SM3Fixture("ps_3_0");
   pkey.psId = 7;
   ZarnCompiledProgram pixel;
   ASSERT_TRUE(StateFFP_CompilePixelProgram(&vkey, &pkey, uint32(tokens.size()), tokens.data(),
                                            &pixel, &options));

   ZarnEmitter *vb = ZarnEmit_Create(ZARN_PROGRAM_VERTEX);
   // Register 2 carries generic semantic 3. The two numbers differ on purpose of the check below,
   // which looks up the input list by register.
   ZarnOperand in = ZarnEmit_DeclareInputRegister(vb, 2, ZARN_SEMANTIC_GENERIC, 3, 0x3);
   ZarnEmit_Mov(vb, ZarnEmit_GetOutput(vb, ZARN_SEMANTIC_POSITION, 0, 0xF),
                ZarnEmit_StateRefDerived(vb, DERIVED_TEXTUREFACTOR));
   ZarnEmit_Mov(vb, ZarnEmit_GetOutput(vb, ZARN_SEMANTIC_COLOR, 1, 0x7), in);
   ZarnEmit_End(vb);
   ZarnSemanticRecord inputs[ZARN_EMIT_INPUT_LIST_SIZE];
   ZarnOutputList outputs;
   // Filled with a pattern so that an entry left unwritten cannot match the expected values.
   memset(inputs, 0xEE, sizeof inputs);
   memset(&outputs, 0xEE, sizeof outputs);
   ZarnCompiledProgram out;
   memset(&out, 0, sizeof out);
   // The reference block is initialised before the program is finished into the record.
   StateRef_Init(&out.stateRefs);
   StateFFP_FinishVertexProgram(vb, &out, inputs, &outputs);
   // The emitter goes away before the results are read, so the record and the tables must not
   // point into it.
   ZarnEmit_Destroy(vb);

   ASSERT_NE(out.words, nullptr);
   EXPECT_GE(out.capacity, (out.words[0] & 0xFF) + (out.words[0] >> 8));
   EXPECT_EQ(inputs[2].semantic, ZARN_SEMANTIC_GENERIC);
   EXPECT_EQ(inputs[2].semanticIndex, 3u);
   // Outputs are packed in the order they were asked for, position first and colour second, while
   // inputs are indexed by register.
   ASSERT_EQ(outputs.count, 2u);
   EXPECT_EQ(outputs.records[1].semantic, ZARN_SEMANTIC_COLOR);
   EXPECT_EQ(outputs.records[1].semanticIndex, 1u);
   EXPECT_EQ(outputs.records[1].mask, 0x7u);
   ASSERT_EQ(out.stateRefs.count, 1u);
   EXPECT_EQ(out.stateRefs.entries[0].item, uint32(DERIVED_TEXTUREFACTOR));

   /* The cache takes the references over: freeing then frees the tokens only. */
   StateRefBlock cached;
   // The target is not initialised beforehand, so the move has to fill it completely.
   StateRef_Move(&pixel.stateRefs, &cached);
   StateFFP_FreePixelProgram(&pixel);
   // The pixel record is already freed, so what still counts in the pool is the list that cached
   // now owns. Freeing cached below brings the pool back to the level that TearDown expects.
   EXPECT_NE(KVRMemMgr_GetPoolActive(KVRMEMPOOL_SHIM3D), statePoolBefore)
      << "the moved list lives on";
   StateRef_Free(&cached);
   StateFFP_FreeVertexProgram(&out);
   StateFFP_FreeVertexProgram(&out);
   EXPECT_EQ(out.words, nullptr);
}


TEST(LinearToSRGB, Values)
{
   // The row 0.003 lies on the straight part of the curve, below about 0.0031, and gives 0.003 *
   // 12.92 = 0.03876. The row 0.5 uses the power part: 1.055 * 0.5^(1/2.4) - 0.055 = 0.73536. For
   // 1.0 the tolerance is one float step below 1.
   struct Row {
      float in, out, tolerance;
   } rows[] = {
      { 0.0f, 0.0f, 0.0f },
      { 0.003f, 0.03876f, 1e-5f },
      { 0.5f, 0.73536f, 1e-5f },
      { 1.0f, 1.0f, 1.0f - 0.99999994f },
   };
   for (const Row &row : rows) {
      float rgba[4] = { row.in, row.in, row.in, 0.25f };
      StateFFP_LinearToSRGB(rgba);
      for (int c = 0; c < 3; c++) {
         EXPECT_NEAR(rgba[c], row.out, row.tolerance) << row.in;
      }
      EXPECT_EQ(rgba[3], 0.25f) << "the fourth float is untouched";
   }
   /* The exponent is the float nearest 1/2.4: a value where the two differ. */
   float x[3] = { 0.2f, 0.2f, 0.2f };
   // The array has just three floats, so the conversion must not touch a fourth.
   StateFFP_LinearToSRGB(x);
   // An exact comparison, unlike the rows above: the bits 0x3ED55555 are about 0.4166667, and an
   // exponent that is off by one step would change the result.
   EXPECT_EQ(x[0], 1.055f * powf(0.2f, std::bit_cast<float>(0x3ED55555u)) - 0.055f);
}

} // namespace
