/*
 * test_stateFFPKeys.cpp --
 *
 *    The shader keys of legacy draws, built from legacy states made by the
 *    shim's own initialiser with fake surface queries: which changes
 *    rebuild them, what each field holds, and how long a key is for its
 *    hash and comparison.
 */

#include <string.h>

#include <bit>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "cityHash.h"
#include "kvrHostOps.h"
#include "stateFFP.h"
#include "svga3dRenderStates.h"

namespace {

// What a fake surface query answers for one surface id. Only the two properties that
// BuildShaderKeys asks for through its callbacks are modelled.
struct FakeSurface {
   uint32 kind;
   uint32 format;
};

// Shared by the two query functions and the tests, because the callbacks receive nothing but a
// surface id. SetUp replaces the whole map, so entries added by one test do not reach the next.
std::map<uint32, FakeSurface> surfaces;

uint32
SurfaceKind(uint32 sid)
{
   // A query for an id the test did not define fails the test without stopping it. The lookup
   // below then yields a zeroed entry instead of reading invalid memory.
   EXPECT_TRUE(surfaces.count(sid)) << "kind of undefined surface " << sid;
   return surfaces[sid].kind;
}

uint32
SurfaceFormat(uint32 sid)
{
   EXPECT_TRUE(surfaces.count(sid)) << "format of undefined surface " << sid;
   return surfaces[sid].format;
}

SVGA3dVertexDecl
Element(uint32 type, uint32 usage, uint32 usageIndex = 0)
{
   // The other fields stay zero, so two elements built with the same arguments are identical.
   SVGA3dVertexDecl e{};
   e.identity.type = type;
   e.identity.usage = usage;
   e.identity.usageIndex = usageIndex;
   return e;
}

// A float type's number is one less than its component count: FLOAT2 is 1 and FLOAT4 is 3. The
// declaration test relies on this when it expects widths of 2 and 4.
const uint32 FLOAT2 = 1, FLOAT3 = 2, FLOAT4 = 3;
const uint32 USAGE_POSITION = 0, USAGE_NORMAL = 3;
// Nonzero, so that finding it in a key shows it was written there and is not left over from the
// zeroed record.
const uint32 CONTEXT = 7;
const uint32 TEXTURE_SID = 30;
// Bit 8 of the change flags. Tests raise it after altering a shader id or the declaration, and the
// category test below expects it to cause a rebuild.
const uint16 CATEGORY_SHADERS = 0x100;

// Holds one context's legacy state together with the keys last built from it. The keys persist
// between calls, so a second Draw compares against the first, and `changes` tells it what to look
// at. Tests edit the state directly, and a state edit that is not also marked in `changes` may go
// unnoticed.
class ShaderKeyTest : public testing::Test {
protected:
   // Must stay declared before `state`: members are initialised in declaration order, and the
   // reference binds to the object this pointer owns.
   std::unique_ptr<LegacyContextState> owned{new LegacyContextState};
   LegacyContextState &state = *owned;
   StateFFPShaderKeys keys{};
   LegacyDirtyState changes{};
   ShaderTransOptions options{};
   // The default layout is a three-float position and a two-float coordinate set 0, hence a
   // declaration count of 2 wherever a test does not change it.
   std::vector<SVGA3dVertexDecl> decls{ Element(FLOAT3, USAGE_POSITION),
                                        Element(FLOAT2, SVGA3D_DECLUSAGE_TEXCOORD) };
   // Single version tokens. The upper half names the stage (FFFE vertex, FFFF pixel) and the lower
   // half the version, 0x0300 being 3.0.
   uint32 vs3[1] = { 0xFFFE0300 };
   uint32 ps3[1] = { 0xFFFF0300 };
   uint32 ps2[1] = { 0xFFFF0200 };

   void SetUp() override
   {
      surfaces = { { TEXTURE_SID, { SHIM_SURFACE_2D, 2 } } };
      Shim3D_InitLegacyContextState(&state);
      StateFFP_SetKeyContext(&keys, CONTEXT);
      /* A context's first draw sees every state as changed. */
      Shim3D_MarkLegacyDirtyAll(&changes);
   }

   // Returns 1 when the keys were rebuilt and 0 when the old ones still fit. It leaves `changes`
   // as it was, so a test that wants an unchanged draw has to empty it first, through NoChanges or
   // a preceding DrawAll.
   int Draw(uint32 prim = SVGA3D_PRIMITIVE_TRIANGLELIST, bool transformed = false)
   {
      return StateFFP_BuildShaderKeys(&state, static_cast<uint32>(decls.size()),
                                      decls.data(), transformed, &changes,
                                      SurfaceKind, SurfaceFormat, prim,
                                      &options, &keys);
   }

   // Goes through the same builder as a draw, but with no declaration and primitive type 0.
   int Clear()
   {
      return StateFFP_BuildShaderKeys(&state, 0, NULL, FALSE, &changes,
                                      SurfaceKind, SurfaceFormat, 0, &options,
                                      &keys);
   }

   /* The keys rebuilt as a first draw would. */
   void DrawAll(uint32 prim = SVGA3D_PRIMITIVE_TRIANGLELIST)
   {
      Shim3D_MarkLegacyDirtyAll(&changes);
      // A failed assertion here returns from this helper only. The calling test goes on, with
      // `changes` still marked.
      ASSERT_EQ(Draw(prim), 1);
      changes = {};
   }

   void NoChanges() { changes = {}; }

   // Marks a state as changed without touching its value, and drops every other mark. State 70,
   // for example, sets bit 6 of the second mask word.
   void ChangeRenderState(uint32 rs)
   {
      changes = {};
      changes.flags = LEGACY_DIRTY_RENDER_STATES;
      changes.renderStateMask[rs / 64] = 1ull << (rs % 64);
   }

   // Render states are stored as 32-bit words, so a float goes in by its bit pattern: 1.0f becomes
   // 0x3F800000, not 1.
   void SetFloat(uint32 rs, float f) { state.renderStates[rs] = std::bit_cast<uint32>(f); }

   // The shader keeps a pointer to the caller's tokens, which therefore have to outlive the draws;
   // the fixture's arrays do. The size covers the version token alone.
   void Bind(LegacyShader &shader, uint32 id, uint32 *tokens)
   {
      shader.id = id;
      shader.bytecode = tokens;
      shader.size = sizeof(uint32);
   }

   // Sets the colour half of a stage only. The alpha operation and its arguments keep their
   // values.
   void SetStage(uint32 s, uint32 op, uint32 arg1, uint32 arg2 = SVGA3D_TA_DIFFUSE)
   {
      state.textureStages[s][SVGA3D_TS_COLOROP] = op;
      state.textureStages[s][SVGA3D_TS_COLORARG1] = arg1;
      state.textureStages[s][SVGA3D_TS_COLORARG2] = arg2;
   }

   uint32 DeclCount() const { return keys.vs.ffpBits & STATE_FFP_DECL_COUNT_MASK; }
   uint32 StageCount() const
   {
      return static_cast<uint32>(keys.ps.psBits >> STATE_FFP_STAGE_COUNT_SHIFT) & 0xF;
   }
   uint32 SamplerKindOf(uint32 s) const
   {
      // Each sampler takes three bits, so sampler 15 lies 45 bits above sampler 0. The shift has
      // to happen in 64 bits, before the cast narrows the result.
      return static_cast<uint32>(keys.ps.psBits >> (STATE_FFP_SAMPLER_KIND_SHIFT + 3 * s)) & 7;
   }
   /* Pixel-key words, copied out of the packed record. */
   uint32 StageWord(uint32 s, uint32 w) const { return keys.ps.stage[s][w]; }
   // EXPECT_EQ takes its operands by reference, so a value is returned instead of the packed
   // member itself.
   uint32 VSFlags() const { return keys.ps.vsFlags; }
   uint32 PixelFog() const { return keys.vs.flags >> STATE_FFP_VS_PIXEL_FOG_SHIFT & 3; }
   uint32 VertexFog() const { return keys.vs.ffpBits >> STATE_FFP_VERTEX_FOG_SHIFT & 3; }
   // No mask is applied after the shift, so a stray bit above the six planes would show up in a
   // comparison.
   uint32 ClipPlanes() const { return keys.vs.clipFlags >> STATE_FFP_CLIP_PLANE_SHIFT; }
};


// Follows one key from a bound shader to a generated program and on to the geometry part, checking
// at each step how many bytes count. Hash and comparison have to agree on that length, or equal
// programs would be looked up as different ones.
TEST_F(ShaderKeyTest, ABoundVertexShaderKeysTwentyBytesAndAGeneratedOneItsDeclaration)
{
   state.vertexShader.id = 5;
   DrawAll();
   EXPECT_EQ(keys.vs.vsId, 5u);
   EXPECT_EQ(keys.vs.ffpBits, 0u);
   EXPECT_EQ(StateFFP_HashVSKey(&keys.vs), CityHash64(&keys.vs, 20));

   /* Another declaration: rebuilt, yet the same program. */
   StateFFPVSKey before = keys.vs;
   decls.push_back(Element(FLOAT3, USAGE_NORMAL));
   // DrawAll has emptied `changes`, so this is the only category marked. The draw must rebuild
   // because of it, although the resulting key compares equal.
   changes.flags = CATEGORY_SHADERS;
   ASSERT_EQ(Draw(), 1);
   EXPECT_TRUE(StateFFP_CompareVSKey(&before, &keys.vs));
   EXPECT_EQ(StateFFP_HashVSKey(&before), StateFFP_HashVSKey(&keys.vs));

   /* Generated: 52 bytes and a word per element. */
   state.vertexShader.id = SHIM_ID_NONE;
   DrawAll();
   before = keys.vs;
   EXPECT_EQ(DeclCount(), 3u);
   // Three elements give 52 + 12 = 64 bytes; after the pop_back below, two give 60.
   EXPECT_EQ(StateFFP_HashVSKey(&keys.vs), CityHash64(&keys.vs, 52 + 4 * 3));
   decls.pop_back();
   changes.flags = CATEGORY_SHADERS;
   ASSERT_EQ(Draw(), 1);
   EXPECT_EQ(StateFFP_HashVSKey(&keys.vs), CityHash64(&keys.vs, 52 + 4 * 2));
   EXPECT_FALSE(StateFFP_CompareVSKey(&before, &keys.vs));

   /* The geometry key adds its part's hash to the vertex key's. */
   keys.vs.wrapMask = 0x51;
   // The geometry part is the sixteen bytes that start at wrapMask. The vertex key's hash does not
   // cover them, so the two hashes can simply be added.
   EXPECT_EQ(StateFFP_HashGSKey(&keys.vs),
             CityHash64(&keys.vs.wrapMask, 16) + StateFFP_HashVSKey(&keys.vs));
   // The 9 stands in for a vertex hash computed earlier: the function adds whatever it is given.
   EXPECT_EQ(StateFFP_HashGSKeyPart(&keys.vs, 9), CityHash64(&keys.vs.wrapMask, 16) + 9);
   before = keys.vs;
   // The flag lies in the geometry part, so flipping it must separate the geometry keys while the
   // vertex keys still match.
   keys.vs.gsFlags ^= STATE_FFP_POINT_SPRITE;
   EXPECT_TRUE(StateFFP_CompareVSKey(&before, &keys.vs));
   EXPECT_FALSE(StateFFP_CompareGSKey(&before, &keys.vs));
}


// An element's word is index << 16 | usage << 8 | width. Coordinate set 3 as FLOAT2 gives 3 << 16
// | 5 << 8 | 2 = 0x030502. The width is filled in for coordinates alone and is 0 for a type beyond
// the four float ones.
TEST_F(ShaderKeyTest, DeclarationElementsAreKeyedByUsageIndexAndTexCoordWidth)
{
   struct Case {
      uint32 type, usage, usageIndex, word;
   } cases[] = {
      { 0, SVGA3D_DECLUSAGE_TEXCOORD, 0, 0x0501 },      /* float1 .. float4 */
      { FLOAT2, SVGA3D_DECLUSAGE_TEXCOORD, 3, 0x030502 },
      { FLOAT4, SVGA3D_DECLUSAGE_TEXCOORD, 7, 0x070504 },
      { 4, SVGA3D_DECLUSAGE_TEXCOORD, 0, 0x0500 },      /* not a float type */
      { FLOAT2, USAGE_NORMAL, 1, 0x010300 },            /* not a coordinate */
      { FLOAT3, 13, 0x1FF, 0xFF0D00 },                  /* index's low byte */
      { FLOAT3, 14, 0, 0x0E00 },                        /* beyond 13: 14 */
      { FLOAT3, 20, 2, 0x020E00 },
   };
   // The default elements are dropped so that declElement[i] belongs to cases[i].
   decls.clear();
   for (const Case &c : cases) {
      decls.push_back(Element(c.type, c.usage, c.usageIndex));
   }
   DrawAll();
   ASSERT_EQ(DeclCount(), std::size(cases));
   for (size_t i = 0; i < std::size(cases); i++) {
      EXPECT_EQ(keys.vs.declElement[i], cases[i].word) << i;
   }
}


// The key has room for 31 element words. A longer declaration keeps the first 31 and sets an
// overflow bit, so it cannot be mistaken for one that really has 31.
TEST_F(ShaderKeyTest, ThirtyTwoElementsKeepThirtyOneAndMarkTheKeyRefused)
{
   decls.assign(32, Element(FLOAT3, USAGE_POSITION));
   decls[31] = Element(FLOAT2, SVGA3D_DECLUSAGE_PSIZE);
   DrawAll(SVGA3D_PRIMITIVE_POINTLIST);
   EXPECT_EQ(DeclCount(), 31u);
   EXPECT_NE(keys.vs.ffpBits & STATE_FFP_DECL_OVERFLOW, 0u);
   EXPECT_EQ(StateFFP_HashVSKey(&keys.vs), CityHash64(&keys.vs, 52 + 4 * 31));
   // The dropped element must not spill into the reserved words.
   EXPECT_EQ(keys.vs.spare2[0], 0u);
   /* The same draw again matches its key; 31 elements do not. */
   EXPECT_EQ(Draw(SVGA3D_PRIMITIVE_POINTLIST), 0);
   // Dropping the last element leaves the same count and the same 31 words. The overflow bit alone
   // tells the two keys apart, so this draw has to rebuild.
   decls.pop_back();
   EXPECT_EQ(Draw(SVGA3D_PRIMITIVE_POINTLIST), 1);
   EXPECT_EQ(keys.vs.ffpBits & STATE_FFP_DECL_OVERFLOW, 0u);
}


TEST_F(ShaderKeyTest, OnlyRelevantRenderStatesAndCategoriesRebuild)
{
   // One bit per render state, in two words. The second word has bits 1 and 5 to 20 set, which
   // stand for states 65 and 69 to 84.
   const uint64 relevant[2] = { 0x405F002878081EC8ull, 0x1FFFE2ull };
   DrawAll();
   for (uint32 rs = 0; rs < 128; rs++) {
      ChangeRenderState(rs);
      /* Nothing changes, yet a relevant state rebuilds. */
      EXPECT_EQ(Draw(), static_cast<int>(relevant[rs / 64] >> (rs % 64) & 1)) << rs;
   }
   for (uint32 bit = 0; bit < 16; bit++) {
      changes = {};
      changes.flags = static_cast<uint16>(1u << bit);
      // Marks only irrelevant states, so the render-state category does not cause a rebuild when
      // its own bit comes up in this loop.
      changes.renderStateMask[0] = ~relevant[0];
      // Each of these four categories rebuilds by itself, without a relevant render state.
      bool rebuilds = bit == 5 || bit == 8 || bit == 9 || bit == 10;
      EXPECT_EQ(Draw(), rebuilds ? 1 : 0) << bit;
   }
   /* Relevant bits without the render-state category are not read. */
   changes = {};
   changes.renderStateMask[0] = relevant[0];
   EXPECT_EQ(Draw(), 0);
}


// With nothing marked as changed, the builder still compares what each draw passes in: the
// declaration, the primitive class and the transformed flag. Each of them can force a rebuild on
// its own.
TEST_F(ShaderKeyTest, AnUnchangedDrawMatchesItsDeclarationClassAndTransformedBit)
{
   DrawAll();
   NoChanges();
   EXPECT_EQ(Draw(), 0);
   EXPECT_EQ(Draw(SVGA3D_PRIMITIVE_TRIANGLEFAN), 0);   /* the same class */

   // Nothing is marked, so the difference must be found by comparing the declaration with the
   // words already in the key.
   decls[1].identity.usageIndex = 1;
   EXPECT_EQ(Draw(), 1);
   EXPECT_EQ(keys.vs.declElement[1], 0x010502u);
   EXPECT_EQ(Draw(), 0);

   EXPECT_EQ(Draw(SVGA3D_PRIMITIVE_LINELIST), 1);
   EXPECT_EQ(keys.vs.gsFlags & STATE_FFP_PRIMITIVE_CLASS_MASK, STATE_FFP_CLASS_LINES);
   EXPECT_EQ(Draw(SVGA3D_PRIMITIVE_LINELIST, true), 1);
   EXPECT_EQ(keys.vs.clipFlags & STATE_FFP_TRANSFORMED, STATE_FFP_TRANSFORMED);

   /* A bound shader's draws do not compare the declaration. */
   state.vertexShader.id = 4;
   changes.flags = CATEGORY_SHADERS;
   ASSERT_EQ(Draw(), 1);
   NoChanges();
   // With a bound shader the key holds no element words, so the new usage changes nothing.
   decls[0].identity.usage = USAGE_NORMAL;
   EXPECT_EQ(Draw(), 0);
   /* Pre-transformed vertices are drawn with a generated program. */
   EXPECT_EQ(Draw(SVGA3D_PRIMITIVE_TRIANGLELIST, true), 1);
   // The state still names shader 4. The transformed flag overrides it in the key, which is why
   // the declaration matters again in the next draw.
   EXPECT_EQ(keys.vs.vsId, SHIM_ID_NONE);
   decls[0].identity.usage = USAGE_POSITION;
   EXPECT_EQ(Draw(SVGA3D_PRIMITIVE_TRIANGLELIST, true), 1);
}


// A clear passes no vertices, so differences in declaration, class or transformed flag must not
// count as changes. Otherwise every clear between two draws would cost two rebuilds.
TEST_F(ShaderKeyTest, AClearRebuildsOnlyForARelevantChange)
{
   state.textureStages[0][SVGA3D_TS_BIND_TEXTURE] = TEXTURE_SID;
   Shim3D_MarkLegacyDirtyAll(&changes);
   ASSERT_EQ(Draw(SVGA3D_PRIMITIVE_TRIANGLELIST, true), 1);
   ASSERT_EQ(SamplerKindOf(0), STATE_FFP_SAMPLER_2D);

   NoChanges();
   EXPECT_EQ(Clear(), 0);
   // The previous draw's key is left whole, transformed bit included.
   EXPECT_EQ(keys.vs.clipFlags & STATE_FFP_TRANSFORMED, STATE_FFP_TRANSFORMED);

   ChangeRenderState(SVGA3D_RS_FOGENABLE);
   EXPECT_EQ(Clear(), 1);
   EXPECT_EQ(keys.vs.clipFlags & STATE_FFP_TRANSFORMED, 0u);
   EXPECT_EQ(DeclCount(), 0u);
   EXPECT_EQ(keys.vs.gsFlags & STATE_FFP_PRIMITIVE_CLASS_MASK, STATE_FFP_CLASS_NONE);
   // The texture is still bound to stage 0, yet a key built for a clear records no sampler.
   for (uint32 s = 0; s < 16; s++) {
      EXPECT_EQ(SamplerKindOf(s), 0u) << s;
   }
}


// One model 3 version token, in either stream, is enough to drop all fixed-function fog bits from
// the key.
TEST_F(ShaderKeyTest, ShaderModelThreeDoesItsOwnFog)
{
   struct Case {
      uint32 *vs, *ps;
      bool fog;
   } cases[] = {
      { nullptr, nullptr, true },
      { nullptr, ps2, true },
      { nullptr, ps3, false },
      { vs3, nullptr, false },
      { ps3, nullptr, false },   /* either version in either stream */
   };
   state.renderStates[SVGA3D_RS_FOGENABLE] = 1;
   // Makes the fog projective, so that the projective bit can be seen to vanish along with the
   // enable bit.
   state.matrices[SVGA3D_TRANSFORM_PROJECTION][11] = 1.0f;
   for (const Case &c : cases) {
      SCOPED_TRACE(&c - cases);
      for (uint32 type : { 1u, 2u }) {
         // The upper half selects where fog is computed, 1 for vertex and 2 for pixel; the lower
         // half is the function, here 1.
         state.renderStates[SVGA3D_RS_FOGMODE] = type << 16 | 1;
         Bind(state.vertexShader, c.vs ? 1 : SHIM_ID_NONE, c.vs);
         Bind(state.pixelShader, c.ps ? 2 : SHIM_ID_NONE, c.ps);
         DrawAll();
         uint32 fogBits = STATE_FFP_VS_FOG_ENABLE | STATE_FFP_VS_FOG_PROJECTIVE;
         EXPECT_EQ(keys.vs.flags & fogBits, c.fog ? fogBits : 0u);
         EXPECT_EQ(PixelFog(), c.fog && type == 2 ? STATE_FFP_FOG_EXP : 0u);
         // Vertex fog also needs a generated vertex program, since a bound shader's key has no
         // fixed-function bits.
         EXPECT_EQ(VertexFog(), c.fog && type == 1 && !c.vs ? STATE_FFP_FOG_EXP : 0u);
         // The pixel key carries the vertex key's flags in its low byte and the projected-texture
         // mask above them, so a change to either also gives another pixel key.
         EXPECT_EQ(VSFlags(), keys.vs.flags | keys.vs.projectedMask << 8u);
      }
   }
}


TEST_F(ShaderKeyTest, FogModesProjectiveFogAndOutputGamma)
{
   state.renderStates[SVGA3D_RS_FOGENABLE] = 1;
   // Indexed by the state's fog function. The key numbers them differently: function 1 becomes 2,
   // 2 becomes 3, 3 becomes 1, and the out-of-range 4 becomes 0.
   const uint32 codes[] = { 0, 2, 3, 1, 0 };
   for (uint32 fn = 0; fn < 5; fn++) {
      state.renderStates[SVGA3D_RS_FOGMODE] = 0x10000 | fn;
      DrawAll();
      EXPECT_EQ(VertexFog(), codes[fn]) << fn;
      state.renderStates[SVGA3D_RS_FOGMODE] = 0x20000 | fn;
      DrawAll();
      EXPECT_EQ(PixelFog(), codes[fn]) << fn;
      EXPECT_EQ(VertexFog(), 0u);
   }
   EXPECT_EQ(keys.vs.flags & STATE_FFP_VS_FOG_PROJECTIVE, 0u);
   // Element 15 alone is enough here, just as element 11 is in the shader model 3 test.
   state.matrices[SVGA3D_TRANSFORM_PROJECTION][15] = 0.5f;
   DrawAll();
   EXPECT_EQ(keys.vs.flags & STATE_FFP_VS_FOG_PROJECTIVE, STATE_FFP_VS_FOG_PROJECTIVE);

   // Only a positive gamma other than 1 asks for a conversion, so 2.2 and 0.5 set the bit and the
   // other three do not.
   for (float gamma : { 2.2f, 1.0f, 0.0f, -1.0f, 0.5f }) {
      SetFloat(SVGA3D_RS_OUTPUTGAMMA, gamma);
      DrawAll();
      EXPECT_EQ((keys.ps.psBits & STATE_FFP_GAMMA_OUTPUT) != 0, gamma > 0 && gamma != 1.0f)
         << gamma;
   }
}


// A stage's word is index | flags << 3 | generator << 7. For index 9, flags 7 and generator 1 that
// is 1 | 56 | 128 = 185. The width is not a count of flag bits: flags 1 give 2, while flags 2 give
// 1.
TEST_F(ShaderKeyTest, TextureCoordinatesAndTransformWidths)
{
   struct Case {
      uint32 index, flags, gen, word, width;
   } cases[] = {
      { 1, SVGA3D_TEX_TRANSFORM_S, 0, 1 | 1 << 3, 2 },
      { 2, SVGA3D_TEX_TRANSFORM_T, 4, 2 | 2 << 3 | 4 << 7, 1 },
      { 3, 3, 7, 3 | 3 << 3, 2 },                      /* generator 7: 0 */
      { 9, 7, 1, 1 | 7 << 3 | 1 << 7, 3 },             /* index & 7 */
      { 0, 15 | SVGA3D_TEX_PROJECTED, 0, 15 << 3, 4 },
      { 0, 0, 0, 0, 0 },
   };
   for (uint32 s = 0; s < std::size(cases); s++) {
      state.textureStages[s][SVGA3D_TS_TEXCOORDINDEX] = cases[s].index;
      state.textureStages[s][SVGA3D_TS_TEXTURETRANSFORMFLAGS] = cases[s].flags;
      state.textureStages[s][SVGA3D_TS_TEXCOORDGEN] = cases[s].gen;
   }
   DrawAll();
   for (uint32 s = 0; s < std::size(cases); s++) {
      EXPECT_EQ(keys.vs.stageTexCoord[s], cases[s].word) << s;
      EXPECT_EQ(StateFFP_TexTransformComponentCount(&keys.vs, s), cases[s].width) << s;
   }
   // The projected flag is kept out of the stage word and recorded here, one bit per stage; only
   // stage 4 asked for it.
   EXPECT_EQ(keys.vs.projectedMask, 1u << 4);

   /* Stages not marked as changed keep their words. */
   state.textureStages[0][SVGA3D_TS_TEXCOORDINDEX] = 5;
   state.textureStages[1][SVGA3D_TS_TEXCOORDINDEX] = 5;
   changes.flags = LEGACY_DIRTY_TEXTURE_STAGES;
   // Both stages were edited but only stage 1 is marked, so stage 0 has to show its old index.
   changes.textureUnitMask = 1u << 1;
   ASSERT_EQ(Draw(), 1);
   EXPECT_EQ(keys.vs.stageTexCoord[0], cases[0].word);
   EXPECT_EQ(keys.vs.stageTexCoord[1] & STATE_FFP_TEXCOORD_INDEX_MASK, 5u);
}


// A cube or volume surface is keyed by its kind whatever its format: format 8 is a depth sampler
// on a 2D surface but not on a volume.
TEST_F(ShaderKeyTest, SamplerKindsComeFromTheSurfaceKindThenItsFormat)
{
   struct Case {
      uint32 kind, format, samplerKind;
   } cases[] = {
      { SHIM_SURFACE_CUBE, 2, STATE_FFP_SAMPLER_CUBE },
      { SHIM_SURFACE_VOLUME, 8, STATE_FFP_SAMPLER_VOLUME },
      { SHIM_SURFACE_2D, 8, STATE_FFP_SAMPLER_DEPTH },
      { SHIM_SURFACE_2D, 9, STATE_FFP_SAMPLER_DEPTH },
      { SHIM_SURFACE_1D, 38, STATE_FFP_SAMPLER_DEPTH },
      { SHIM_SURFACE_2D, 2, STATE_FFP_SAMPLER_2D },
      { SHIM_SURFACE_2D, 120, STATE_FFP_SAMPLER_2D },
   };
   for (uint32 s = 0; s < std::size(cases); s++) {
      surfaces[100 + s] = { cases[s].kind, cases[s].format };
      // Cases take the even stages, so the odd ones in between show that an unbound stage stays 0
      // and that no kind runs into its neighbour's bits.
      state.textureStages[2 * s][SVGA3D_TS_BIND_TEXTURE] = 100 + s;
   }
   DrawAll();
   for (uint32 s = 0; s < 16; s++) {
      EXPECT_EQ(SamplerKindOf(s), s % 2 == 0 && s / 2 < std::size(cases) ?
                                  cases[s / 2].samplerKind : 0u) << s;
   }
   EXPECT_EQ(keys.ps.psBits >> 57, 0u);
}


// Word 0 holds the colour operation in five bits, three six-bit colour arguments and then the
// alpha operation from bit 23. Word 1 holds the alpha arguments with the colour-key flag at bit
// 18, and word 2 the texture's format. Over-wide inputs such as 0x3F and 0x41 show that each field
// is masked before it is placed.
TEST_F(ShaderKeyTest, StageRecordsCarryOperationsArgumentsAndColourKeys)
{
   state.textureStages[1][SVGA3D_TS_COLOROP] = 0x3F;      /* & 0x1F */
   state.textureStages[1][SVGA3D_TS_COLORARG0] = 0x41;    /* & 0x3F */
   state.textureStages[1][SVGA3D_TS_COLORARG1] = 0x22;
   state.textureStages[1][SVGA3D_TS_COLORARG2] = 0x13;
   state.textureStages[1][SVGA3D_TS_ALPHAOP] = SVGA3D_TC_LERP;
   state.textureStages[1][SVGA3D_TS_ALPHAARG0] = 0x05;
   state.textureStages[1][SVGA3D_TS_ALPHAARG1] = 0x36;
   state.textureStages[1][SVGA3D_TS_ALPHAARG2] = 0x21;
   state.textureStages[1][SVGA3D_TS_COLOR_KEY_ENABLE] = 1;
   state.textureStages[1][SVGA3D_TS_BIND_TEXTURE] = TEXTURE_SID;
   state.textureStages[2][SVGA3D_TS_COLOR_KEY_ENABLE] = 1;  /* no texture */
   DrawAll();
   EXPECT_EQ(StageWord(1, 0), 0x1Fu | 0x01u << 5 | 0x22u << 11 | 0x13u << 17 |
                                  SVGA3D_TC_LERP << 23);
   EXPECT_EQ(StageWord(1, 1), 0x05u | 0x36u << 6 | 0x21u << 12 | 1u << 18);
   EXPECT_EQ(StageWord(1, 2), 2u);
   EXPECT_EQ(StageWord(2, 1) & STATE_FFP_STAGE_COLOR_KEY, STATE_FFP_STAGE_COLOR_KEY);
   // With no texture bound there is no format to record, although the colour-key flag is still
   // set.
   EXPECT_EQ(StageWord(2, 2), 0u);
}


TEST_F(ShaderKeyTest, APixelKeyCoversItsActiveStagesOnly)
{
   for (uint32 s = 0; s < 3; s++) {
      state.textureStages[s][SVGA3D_TS_BIND_TEXTURE] = TEXTURE_SID;
      SetStage(s, SVGA3D_TC_MODULATE, SVGA3D_TA_TEXTURE, SVGA3D_TA_PREVIOUS);
   }
   // The first disabled stage ends the count, so stage 4 is inactive even though it has an
   // operation.
   SetStage(3, SVGA3D_TC_DISABLE, SVGA3D_TA_DIFFUSE);
   SetStage(4, SVGA3D_TC_SELECTARG1, SVGA3D_TA_DIFFUSE);
   DrawAll();
   ASSERT_EQ(StageCount(), 3u);
   EXPECT_EQ(keys.vs.texCoordStageMask, 7u);
   // 20 bytes plus 12 for each of the three active stages.
   EXPECT_EQ(StateFFP_HashPSKey(&keys.ps), CityHash64(&keys.ps, 56));

   StateFFPPSKey before = keys.ps;
   uint64 hash = StateFFP_HashPSKey(&keys.ps);
   // Garbage in the inactive stages must not matter. The edits pile up from one pass to the next
   // and the key still has to match.
   for (uint32 s = 3; s < 8; s++) {
      keys.ps.stage[s][0] ^= 0x7FFu;
      keys.ps.stage[s][2] = 9;
      EXPECT_EQ(StateFFP_HashPSKey(&keys.ps), hash) << s;
      EXPECT_TRUE(StateFFP_ComparePSKey(&before, &keys.ps)) << s;
   }
   keys.ps.stage[2][0] ^= 1;
   EXPECT_FALSE(StateFFP_ComparePSKey(&before, &keys.ps));

   /* With a pixel shader: 20 bytes, and every stage's mask bit. */
   state.pixelShader.id = 6;
   DrawAll();
   EXPECT_EQ(keys.vs.texCoordStageMask, 0xFFu);
   EXPECT_EQ(StageCount(), 0u);
   EXPECT_EQ(StateFFP_HashPSKey(&keys.ps), CityHash64(&keys.ps, 20));
}


// A bound pixel shader ignores the stages' operations, but the colour-key test is appended to it
// too. The key therefore has to change with the colour-key flag and with the format, which sets
// the epsilons.
TEST_F(ShaderKeyTest, AShaderKeyIncludesTheStagesColourKeys)
{
   state.pixelShader.id = 6;
   state.textureStages[2][SVGA3D_TS_BIND_TEXTURE] = TEXTURE_SID;
   DrawAll();
   StateFFPPSKey plain = keys.ps;

   /* Other stage state is no part of a shader's key. */
   keys.ps.stage[2][0] ^= 0x1F;
   EXPECT_TRUE(StateFFP_ComparePSKey(&plain, &keys.ps));
   EXPECT_EQ(StateFFP_HashPSKey(&plain), StateFFP_HashPSKey(&keys.ps));

   state.textureStages[2][SVGA3D_TS_COLOR_KEY_ENABLE] = 1;
   DrawAll();
   StateFFPPSKey keyed = keys.ps;
   EXPECT_FALSE(StateFFP_ComparePSKey(&plain, &keyed));
   // Compared both ways round, so the result cannot depend on which side has the colour key.
   EXPECT_FALSE(StateFFP_ComparePSKey(&keyed, &plain));
   EXPECT_NE(StateFFP_HashPSKey(&plain), StateFFP_HashPSKey(&keyed));

   // The surface id stays the same; the format reaches the key because the rebuild queries it
   // again.
   surfaces[TEXTURE_SID].format = 3;
   DrawAll();
   EXPECT_FALSE(StateFFP_ComparePSKey(&keyed, &keys.ps));
   EXPECT_NE(StateFFP_HashPSKey(&keyed), StateFFP_HashPSKey(&keys.ps));
}


TEST_F(ShaderKeyTest, OptionsForceTheFieldsTheHostDoesItself)
{
   state.renderStates[SVGA3D_RS_CLIPPLANEENABLE] = 0x7F;
   state.renderStates[SVGA3D_RS_ALPHATESTENABLE] = 1;
   state.renderStates[SVGA3D_RS_ALPHAFUNC] = 0xD;         /* & 7 */
   SetFloat(SVGA3D_RS_OUTPUTGAMMA, 2.2f);
   DrawAll();
   EXPECT_EQ(ClipPlanes(), 0x3Fu);
   // 0xD is masked to 5, and the gamma bit sits just above the three function bits.
   EXPECT_EQ(keys.ps.psBits & 0xF, 5u | STATE_FFP_GAMMA_OUTPUT);
   // A test that always passes is keyed as 0, the same as no test, so both share one program.
   state.renderStates[SVGA3D_RS_ALPHAFUNC] = SVGA3D_CMP_ALWAYS;
   DrawAll();
   EXPECT_EQ(keys.ps.psBits & STATE_FFP_ALPHA_FUNC_MASK, 0u);

   /* One program serves draws with and without clip planes. */
   options.hostClipPlanes = 1;
   options.hostGammaOutput = 1;
   options.hostAlphaTest = 1;
   state.renderStates[SVGA3D_RS_ALPHAFUNC] = 5;
   DrawAll();
   StateFFPShaderKeys clipped = keys;
   state.renderStates[SVGA3D_RS_CLIPPLANEENABLE] = 0;
   DrawAll();
   EXPECT_EQ(ClipPlanes(), 0u);
   EXPECT_TRUE(StateFFP_CompareVSKey(&clipped.vs, &keys.vs));
   // The state still asks for function 5 and gamma 2.2. The options clear both fields, as the host
   // does that work.
   EXPECT_EQ(clipped.ps.psBits & 0xF, 0u);
}


// Sprites are left to the program unless the host draws them. Point-filled triangles are expanded
// unless the host can fill with points, and even then when the size is not 1 and the host lacks
// sprites. Point lists are expanded only for a size other than 1.
TEST_F(ShaderKeyTest, PointExpansionAndSprites)
{
   struct Case {
      uint32 fill, prim;
      uint8 hostSprites, hostFill;
      float size;
      bool expand, sprite;
   } cases[] = {
      /* Triangles in point fill. */
      { 1, SVGA3D_PRIMITIVE_TRIANGLELIST, 0, 0, 1.0f, true, true },
      { 1, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 1, 0, 1.0f, true, false },
      { 0x30001, SVGA3D_PRIMITIVE_TRIANGLEFAN, 0, 1, 1.0f, false, true },
      { 1, SVGA3D_PRIMITIVE_TRIANGLELIST, 0, 1, 4.0f, true, true },
      { 1, SVGA3D_PRIMITIVE_TRIANGLELIST, 1, 1, 4.0f, false, false },
      { 1, SVGA3D_PRIMITIVE_LINELIST, 0, 0, 4.0f, false, false },
      /* Point lists in any fill mode. */
      { 3, SVGA3D_PRIMITIVE_POINTLIST, 0, 0, 4.0f, true, true },
      { 3, SVGA3D_PRIMITIVE_POINTLIST, 0, 0, 1.0f, false, true },
      { 3, SVGA3D_PRIMITIVE_POINTLIST, 1, 0, 4.0f, false, false },
      { 3, SVGA3D_PRIMITIVE_TRIANGLELIST, 0, 0, 4.0f, false, false },
   };
   state.renderStates[SVGA3D_RS_POINTSPRITEENABLE] = 1;
   for (const Case &c : cases) {
      SCOPED_TRACE(&c - cases);
      // Only the lower half is the fill mode: 0x30001 behaves as 1.
      state.renderStates[SVGA3D_RS_FILLMODE] = c.fill;
      SetFloat(SVGA3D_RS_POINTSIZE, c.size);
      options.hostPointSprites = c.hostSprites;
      options.hostPointFill = c.hostFill;
      DrawAll(c.prim);
      EXPECT_EQ((keys.vs.gsFlags & STATE_FFP_POINT_EXPAND) != 0, c.expand);
      EXPECT_EQ((keys.vs.gsFlags & STATE_FFP_POINT_SPRITE) != 0, c.sprite);
   }

   /* The size: a PSIZE element of a generated program, then the scale. */
   decls.push_back(Element(0, SVGA3D_DECLUSAGE_PSIZE));
   state.renderStates[SVGA3D_RS_POINTSCALEENABLE] = 1;
   SetFloat(SVGA3D_RS_POINTSIZE, 4.0f);
   DrawAll(SVGA3D_PRIMITIVE_POINTLIST);
   EXPECT_NE(keys.vs.gsFlags & STATE_FFP_POINT_EXPAND, 0u);
   // The size of 4 and the scale are unchanged, yet the same point list is not expanded once a
   // shader is bound.
   state.vertexShader.id = 3;
   DrawAll(SVGA3D_PRIMITIVE_POINTLIST);
   EXPECT_EQ(keys.vs.gsFlags & STATE_FFP_POINT_EXPAND, 0u);

   // The class is masked to two bits, 6 & 3 = 2, and the sprite flag beside it survives.
   StateFFP_SetKeyPrimitiveClass(&keys, 6);
   EXPECT_EQ(keys.vs.gsFlags & 0xF, STATE_FFP_POINT_SPRITE | 2u);
}


TEST_F(ShaderKeyTest, GeneratedProgramBitsLightsAndWrap)
{
   state.renderStates[SVGA3D_RS_VERTEXBLEND] = 6;             /* & 3 */
   state.renderStates[SVGA3D_RS_NORMALIZENORMALS] = 1;
   state.renderStates[SVGA3D_RS_AMBIENTMATERIALSOURCE] = 1;
   state.renderStates[SVGA3D_RS_EMISSIVEMATERIALSOURCE] = 7;  /* & 3 */
   // Light 7 is disabled and type 0 is no light, so of the eight only lights 0, 2, 3, 4 and 6 are
   // lit. That is the 5 at bit 13 of ffpBits.
   const uint32 types[8] = { 1, 2, 3, 4, 1, 0, 3, 1 };
   for (uint32 n = 0; n < 8; n++) {
      state.lights[n].enabled = n != 7;
      state.lights[n].type = types[n];
   }
   for (uint32 k = 0; k < 16; k++) {
      // Only the low four bits of each wrap state are kept, so state k leaves the digit k in
      // nibble k of the mask.
      state.renderStates[SVGA3D_RS_WRAP0 + k] = 0x10 | k;
   }
   DrawAll();
   EXPECT_EQ(keys.vs.ffpBits,
             2u | 2u << 7 | STATE_FFP_LIGHTING | STATE_FFP_NORMALIZE_NORMALS |
             STATE_FFP_LOCAL_VIEWER | 5u << 13 | 1u << 17 | 1u << 19 |
             2u << 21 | 3u << 23);
   /* Point lights: 2; point and two-cone spot: 4; one-cone spots unlit. */
   EXPECT_EQ(keys.vs.lightTypeCounts, 2u | 4u << 4);
   EXPECT_EQ(keys.vs.wrapMask, 0xFEDCBA9876543210ull);

   state.renderStates[SVGA3D_RS_VERTEXMATERIALENABLE] = 0;
   state.renderStates[SVGA3D_RS_WRAP0 + 2] = 0;
   state.renderStates[SVGA3D_RS_WRAP0 + 3] = 0;
   // Only wrap state 2 is marked, so nibble 3 keeps its old 3 although its state is now 0. The
   // program bits are rebuilt as a whole, and the unmarked material change does show.
   ChangeRenderState(SVGA3D_RS_WRAP0 + 2);
   ASSERT_EQ(Draw(), 1);
   EXPECT_EQ(keys.vs.ffpBits >> 17, 0u);
   EXPECT_EQ(keys.vs.wrapMask, 0xFEDCBA9876543010ull);

   /* None of it with a bound shader, whose key is 20 bytes. */
   state.vertexShader.id = 2;
   DrawAll();
   EXPECT_EQ(keys.vs.ffpBits, 0u);
   EXPECT_EQ(keys.vs.lightTypeCounts, 0u);
   EXPECT_EQ(keys.vs.gsContextId, CONTEXT);
   EXPECT_EQ(keys.ps.contextId, CONTEXT);
}

} // namespace
