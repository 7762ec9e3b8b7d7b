/*
 * The JSON dumps of DX10-level and DX9-level context state, the token
 * array text and the name tables, over state records filled by the
 * shim's own initialisers and by hand.
 */

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kvrHostOps.h"
#include "shaderDump.h"

namespace {

// Takes ownership of a text allocated with malloc: copies it, then frees it. The pointer must not
// be null, since the string is built straight from it.
std::string
Take(char *text)
{
   std::string s = text;
   free(text);
   return s;
}

// The search moves on by one character after a hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t
Count(const std::string &text, const std::string &needle)
{
   size_t n = 0;
   for (size_t pos = text.find(needle); pos != std::string::npos;
        pos = text.find(needle, pos + 1)) {
      n++;
   }
   return n;
}

/* The text between the first "[" after key and its "]", split at ", ". */
size_t
ListLength(const std::string &text, const std::string &key)
{
   // The key must be present and must include the blank before the bracket. Just the first match
   // is measured, and the first "]" ends it, so the list must not hold nested lists.
   size_t start = text.find(key + "[");
   size_t end = text.find(']', start);
   std::string list = text.substr(start + key.size() + 1, end - start - key.size() - 1);
   // Separators are one fewer than elements, so "0, 0, 0" has two and gives 3. An empty list is
   // handled apart, as it would otherwise count as 1.
   return list.empty() ? 0 : Count(list, ", ") + 1;
}

// Fills a few slots with values that differ from their neighbours, so that a swapped field or
// stage shows up in the text.
TEST(StateDumpDX10, JsonOfAContext)
{
   DXContextState state;
   // A zeroed id prints as 0. Just SHIM_ID_NONE prints as null, so both forms are seen below.
   memset(&state, 0, sizeof state);
   // The shader id is the exception: the same SHIM_ID_NONE prints as the number 4294967295 here,
   // not as null.
   state.stages[0].shaderId = SHIM_ID_NONE;
   // Slot 3 is hull and slot 4 domain, yet the text lists DS before HS. The two distinct ids show
   // that each name goes with the right slot.
   state.stages[3].shaderId = 33; /* hull */
   state.stages[4].shaderId = 44; /* domain */
   state.stages[1].constantBuffers[0] = {SHIM_ID_NONE, 16, 256};
   // The members map to buffer, stride and offset in that order: null, 16 and 4 in the text.
   state.vertexBuffers[0] = {SHIM_ID_NONE, 16, 4, 0};
   state.vertexBuffers[1] = {7, 0, 0, 0};
   state.indexBufferFormat = 154;
   // The value prints in full as 260 while the name is that of a line strip, so the 0x100 bit must
   // not take part in the name lookup.
   state.topology = 0x104;
   state.blendFactor[0] = 0.5f;
   state.blendFactor[1] = 1.0f;
   state.blendFactor[2] = 0.25f;
   state.renderTargetViewIds[0] = SHIM_ID_NONE;
   state.renderTargetViewIds[1] = 3;
   state.streamOutputId = SHIM_ID_NONE;
   // Two counts packed in one field: the low byte 2 comes out as numViewports and the next byte 3
   // as numScissorRects.
   state.spare0 = 0x0302;
   // Slot 15 lies far beyond the counts of 2 and 3, so finding it in the text shows that the
   // counts do not cut the lists short.
   state.viewports[15].width = 640.5f;
   state.scissorRects[15].left = -2;
   state.predication.queryId = SHIM_ID_NONE;
   state.predication.value = 1;
   std::string json = Take(StateDumpDX10_ToJSON(&state));

   // Position 0 is demanded rather than just a match, which pins the start of the text.
   EXPECT_EQ(json.find("{ \"shader\": { \"VS\": { \"shaderId\": 4294967295, \"constantBuffers\": "
                       "[{ \"sid\": 0, \"offsetInBytes\": 0, \"sizeInBytes\": 0 }, "),
             0u);
   size_t at[] = {json.find("\"VS\": "), json.find("\"PS\": { \"shaderId\": 0, \"constantBuffers\": "
                                                   "[{ \"sid\": null, \"offsetInBytes\": 16, "
                                                   "\"sizeInBytes\": 256 }"),
                  json.find("\"GS\": "), json.find("\"DS\": { \"shaderId\": 44"),
                  json.find("\"HS\": { \"shaderId\": 33"), json.find("\"CS\": ")};
   // Checks the order of the six stages pair by pair. The loop starts at 1, but a missing VS is
   // caught as well: npos is the largest value, so it cannot be less than at[1].
   for (size_t i = 1; i < 6; i++) {
      ASSERT_NE(at[i], std::string::npos) << i;
      EXPECT_LT(at[i - 1], at[i]) << i;
   }
   EXPECT_NE(json.find("\"samplers\": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], "
                       "\"codeSize\": 0 }, \"PS\""),
             std::string::npos);
   EXPECT_NE(json.find("}, \"inputAssembly\": { \"layout\": 0, \"vertexBuffers\": "
                       "[{ \"buffer\": null, \"stride\": 16, \"offset\": 4 }, "
                       "{ \"buffer\": 7, \"stride\": 0, \"offset\": 0 }, "),
             std::string::npos);
   EXPECT_NE(json.find("\"indexBuffer\": { \"buffer\": 0, \"stride\": 0, \"offset\": 0 }, "
                       "\"indexBufferFormat\": { \"value\": 154, \"text\": "
                       "\"SVGA3D_FORMAT_UNKNOWN\" }, \"topology\": { \"value\": 260, "
                       "\"text\": \"SVGA3D_PRIMITIVE_LINESTRIP\" } }, \"renderState\": "
                       "{ \"blend\": 0, \"blendFactor\": [0.5, 1, 0.25, 0], \"sampleMask\": 0, "
                       "\"depthStencil\": 0, \"stencilRef\": 0, \"rasterizer\": 0, "
                       "\"depthStencilView\": 0, \"renderTargetViews\": "
                       "[null, 3, 0, 0, 0, 0, 0, 0] }, \"streamOut\": "
                       "{ \"targets\": [0, 0, 0, 0], \"soid\": null }, \"viewports\": "
                       "[{ \"x\": 0, \"y\": 0, \"width\": 0, \"height\": 0, \"minDepth\": 0, "
                       "\"maxDepth\": 0 }, "),
             std::string::npos);
   EXPECT_NE(json.find("\"width\": 640.5, \"height\": 0, \"minDepth\": 0, \"maxDepth\": 0 }], "
                       "\"numViewports\": 2, \"numScissorRects\": 3, \"scissorRects\": "
                       "[{ \"left\": 0, "),
             std::string::npos);
   const std::string tail = "{ \"left\": -2, \"top\": 0, \"right\": 0, \"bottom\": 0 }], "
                            "\"predication\": { \"queryId\": null, \"predicateValue\": 1 } }";
   // Compares the last characters of the text, so nothing may follow the closing brace.
   EXPECT_EQ(json.substr(json.size() - tail.size()), tail);

   /* Every slot prints, whatever the counts. */
   EXPECT_EQ(Count(json, "{ \"x\": "), 16u);
   EXPECT_EQ(Count(json, "{ \"left\": "), 16u);
   // 32 vertex buffers and the one index buffer, which prints with the same first key.
   EXPECT_EQ(Count(json, "{ \"buffer\": "), 33u);
   // Six stages with 16 constant buffers each.
   EXPECT_EQ(Count(json, "{ \"sid\": "), 96u);
   EXPECT_EQ(Count(json, "\"shaderResources\": ["), 6u);
   EXPECT_EQ(ListLength(json, "\"shaderResources\": "), 128u);
   // The whole dump is a single line, unlike the D3D9 one, which is indented.
   EXPECT_EQ(json.find('\n'), std::string::npos);
}

TEST(StateDumpDX10, TokensAsArrayText)
{
   // Six words go on a row. Seven words therefore start a second row, six must not leave an empty
   // one, and none gives just the frame, even with a null pointer.
   const uint32 words[] = {0x40, 1, 2, 3, 4, 5, 0xDEADBEEF};
   EXPECT_EQ(Take(StateDumpDX10_TokensAsArrayText(words, 7)),
             "binary\n[] = {\n   0x00000040, 0x00000001, 0x00000002, 0x00000003, 0x00000004, "
             "0x00000005,\n   0xdeadbeef,\n};\n");
   EXPECT_EQ(Take(StateDumpDX10_TokensAsArrayText(words, 6)),
             "binary\n[] = {\n   0x00000040, 0x00000001, 0x00000002, 0x00000003, 0x00000004, "
             "0x00000005,\n};\n");
   EXPECT_EQ(Take(StateDumpDX10_TokensAsArrayText(nullptr, 0)), "binary\n[] = {\n};\n");
}

// Gives each test a fresh legacy state with the shim's defaults and a few recognisable values on
// top.
class StateDumpD3D9 : public ::testing::Test {
protected:
   void SetUp() override
   {
      // Has to come first, as it would overwrite the values set after it. The tests also rely on
      // its defaults, such as the identity world matrix.
      Shim3D_InitLegacyContextState(&state);
      state.viewport = {1, 2, 640, 480};
      state.scissor = {0, 0, 320, 240};
      state.maxZ = 1.0f;
   }
   // The whole cycle of snapshot, text and free. The check is an EXPECT because an ASSERT returns
   // without a value, which a function returning a string cannot do.
   std::string Json()
   {
      StateDumpD3D9Snapshot snap;
      EXPECT_TRUE(StateDumpD3D9_TakeSnapshot(&state, &snap));
      std::string text = Take(StateDumpD3D9_ToJSON(&snap));
      StateDumpD3D9_FreeSnapshot(&snap);
      return text;
   }
   LegacyContextState state;
};

TEST_F(StateDumpD3D9, LayoutWithoutShaders)
{
   state.renderStates[1] = 7;
   // Render states print as raw integers, so the bits of 1.0f come out as 1065353216. States 1 and
   // 98 are the first and last ones printed.
   state.renderStates[98] = 0x3F800000;
   // The last boolean of the vertex shader's set, so the list must run through all 16 and must not
   // leak into the fragment shader's.
   state.constants[0].bools[15] = 1;
   std::string json = Json();
   EXPECT_EQ(json.find("{\n"
                       "    \"zero\" : 0,\n"
                       "    \"viewport\" : [1, 2, 640, 480],\n"
                       "    \"scissorRect\" : [0, 0, 320, 240],\n"
                       "    \"zRange\" : [0, 1],\n"
                       "    \"renderStates\" : {\n"
                       "        \"SVGA3D_RS_ZENABLE\" : 7,\n"),
             0u);
   EXPECT_NE(json.find("        \"SVGA3D_RS_LINEWIDTH\" : 1065353216\n"
                       "    },\n"
                       "    \"numTextureStages\" : 8,\n"
                       "    \"textureStages\" : [\n"
                       "        {\n"
                       "            \"SVGA3D_TS_BIND_TEXTURE\" : "),
             std::string::npos);
   EXPECT_NE(json.find("\n        },\n        {\n            \"SVGA3D_TS_BIND_TEXTURE\""),
             std::string::npos);
   EXPECT_NE(json.find("    \"face\" : 2,\n"
                       "    \"material\" : {\n"
                       "        \"diffuse\" : [0, 0, 0, 0],\n"),
             std::string::npos);
   EXPECT_NE(json.find("    \"matrices\" : {\n"
                       "        \"SVGA3D_TRANSFORM_WORLD\" : [\n"
                       "            [1, 0, 0, 0],\n"
                       "            [0, 1, 0, 0],\n"
                       "            [0, 0, 1, 0],\n"
                       "            [0, 0, 0, 1]\n"
                       "        ],\n"),
             std::string::npos);
   EXPECT_NE(json.find("    \"numLights\" : 8,\n    \"lights\" : [\n        {\n"
                       "            \"enabled\" : 0,\n            \"type\" : 1,\n"),
             std::string::npos);
   EXPECT_NE(json.find("    \"shaderConsts\" : {\n"
                       "        \"vertexShader\" : {\n"
                       "            \"fValues\" : [\n"
                       "                [0, 0, 0, 0],\n"),
             std::string::npos);
   EXPECT_NE(json.find("            \"bValues\" : [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1]\n"
                       "        },\n"
                       "        \"fragmentShader\" : {\n"),
             std::string::npos);
   // With no shader bound the token counts are 0 and the texts are empty strings, but the keys
   // still print.
   const std::string tail = "    \"pixelShaderNumTokens\" : 0,\n"
                            "    \"pixelShaderTokens\" :\n\"\",\n"
                            "    \"vertexShaderNumTokens\" : 0,\n"
                            "    \"vertexShaderTokens\" :\n\"\"\n"
                            "}\n";
   EXPECT_EQ(json.substr(json.size() - tail.size()), tail);

   /* Render states 1-98, texture-stage states 1-32 of 8 stages, transforms 1-14. */
   EXPECT_EQ(Count(json, "\"SVGA3D_RS_"), 98u);
   EXPECT_EQ(Count(json, "\"SVGA3D_TS_"), 8u * 32u);
   EXPECT_EQ(Count(json, "\"SVGA3D_TRANSFORM_"), 14u);
   // These names exist in the lookup tables but stand for no real state, so the dump has to skip
   // them.
   for (const char *absent : {"SVGA3D_RS_INVALID", "SVGA3D_RS_MAX", "SVGA3D_TS_INVALID",
                              "SVGA3D_TRANSFORM_INVALID"}) {
      EXPECT_EQ(json.find(absent), std::string::npos) << absent;
   }
   // For both shader types, 256 float and 16 integer constants, 544 rows in all. The indent is
   // part of the needle: matrix rows sit at 12 blanks and so are not counted.
   EXPECT_EQ(Count(json, "                [0, 0, 0, 0]"), 2u * 256u + 2u * 16u);
}

TEST_F(StateDumpD3D9, SnapshotOwnsItsTokens)
{
   uint32 ps[] = {0xFFFF0200, 1, 0x800F0800, 0x80E40000, 0xFFFF};
   // The members are the id, the size in bytes and the bytecode: 20 bytes here, reported as 5
   // tokens.
   state.pixelShader = {5, sizeof ps, ps};
   /* A bound id without bytecode copies nothing. */
   state.vertexShader = {6, 64, nullptr};
   StateDumpD3D9Snapshot snap;
   ASSERT_TRUE(StateDumpD3D9_TakeSnapshot(&state, &snap));
   // Changes the bound bytecode after the snapshot was taken, turning opcode 1 (mov) into 2 (add).
   // The text below must still say mov, which proves that the snapshot holds a copy.
   ps[1] = 2;
   EXPECT_EQ(snap.pixelShaderId, 5u);
   EXPECT_EQ(snap.vertexShaderId, 6u);
   EXPECT_EQ(snap.vertexShaderNumTokens, 0u);
   std::string json = Take(StateDumpD3D9_ToJSON(&snap));
   EXPECT_NE(json.find("    \"pixelShaderNumTokens\" : 5,\n"
                       "    \"pixelShaderTokens\" :\n\"ps_2_0\nmov oC0, r0\nend\n\",\n"),
             std::string::npos);
   StateDumpD3D9_FreeSnapshot(&snap);
   // Freeing also clears the pointer and the count, so the snapshot does not keep a dangling
   // pointer.
   EXPECT_EQ(snap.pixelShaderTokens, nullptr);
   EXPECT_EQ(snap.pixelShaderNumTokens, 0u);
}

TEST(StateDumpD3D9Names, LookupsBothWays)
{
   // The rows member is the number of ids, which run from 0 to rows - 1. The probe is one of them
   // whose name is known.
   const struct {
      const char *(*name)(uint32, Bool *);
      uint32 (*value)(const char *, Bool *);
      uint32 rows;
      uint32 probe;
      const char *probeName;
   } tables[] = {
      {StateDumpD3D9_RenderStateName, StateDumpD3D9_RenderStateFromName, 100, 99, "SVGA3D_RS_MAX"},
      {StateDumpD3D9_TextureStateName, StateDumpD3D9_TextureStateFromName, 34, 32,
       "SVGA3D_TS_COLOR_KEY"},
      {StateDumpD3D9_TransformName, StateDumpD3D9_TransformFromName, 16, 12,
       "SVGA3D_TRANSFORM_WORLD1"},
   };
   for (const auto &t : tables) {
      Bool found = FALSE;
      EXPECT_STREQ(t.name(t.probe, &found), t.probeName);
      EXPECT_TRUE(found);
      // The first id past the end gives null and clears found, which was TRUE from the lookup
      // before.
      EXPECT_EQ(t.name(t.rows, &found), nullptr);
      EXPECT_FALSE(found);
      // The found argument is optional in both directions. The round trip below passes null as
      // well.
      EXPECT_EQ(t.name(t.rows, nullptr), nullptr);
      EXPECT_EQ(t.value(t.probeName, &found), t.probe);
      EXPECT_TRUE(found);
      std::string lower = t.probeName;
      for (char &c : lower) {
         c = char(tolower(c));
      }
      // Names match by exact case. A failed lookup returns 0, which is also the value of the first
      // row, so just found tells the two apart.
      EXPECT_EQ(t.value(lower.c_str(), &found), 0u);
      EXPECT_FALSE(found);
      EXPECT_EQ(t.value(nullptr, &found), 0u);
      EXPECT_FALSE(found);
      // Takes each id to its name and back. Two rows with the same name would fail here, as would
      // a gap in the table.
      for (uint32 v = 0; v < t.rows; v++) {
         EXPECT_EQ(t.value(t.name(v, nullptr), nullptr), v);
      }
   }
   // Spot checks from inside the tables, which catch rows that are shifted against their ids. The
   // round trip alone would not notice that.
   EXPECT_STREQ(StateDumpD3D9_RenderStateName(68, nullptr), "SVGA3D_RS_CLIPPING");
   EXPECT_STREQ(StateDumpD3D9_RenderStateName(84, nullptr), "SVGA3D_RS_WRAP15");
   EXPECT_STREQ(StateDumpD3D9_TransformName(11, nullptr), "SVGA3D_TRANSFORM_TEXTURE7");
}

}  // namespace
