/*
 * The state records: shim dirty records, the DX and legacy blocks of the
 * render operations, and the dirty-state dump.
 */

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logCapture.h"
#include "shimTestUtil.h"

namespace {

// Flattens the ranges into 24 numbers: for each of three stages the first and last of floats, ints
// and bools, then the three derived ranges. The two tables below follow this order, and one
// comparison covers them all.
std::vector<int32>
Ranges(const ShimDirtyState &d)
{
   std::vector<int32> out;
   for (const ShimStageRanges &r : d.ranges) {
      for (const ShimRange *x : { &r.floats, &r.ints, &r.bools }) {
         out.push_back(x->first);
         out.push_back(x->last);
      }
   }
   for (const ShimRange &r : d.derivedRanges) {
      out.push_back(r.first);
      out.push_back(r.last);
   }
   return out;
}

// Each pair has first at the top and last at 0. Such an inverted pair is the empty range, since a
// pair of zeros would already mean that entry 0 is dirty.
const std::vector<int32> emptyRanges = {
   255, 0, 15, 0, 15, 0, 255, 0, 15, 0, 15, 0, 255, 0, 15, 0, 15, 0,
   183, 0, 183, 0, 183, 0,
};
// Both ends are inclusive, so 0 to 255 covers 256 registers.
const std::vector<int32> fullRanges = {
   0, 255, 0, 15, 0, 15, 0, 255, 0, 15, 0, 15, 0, 255, 0, 15, 0, 15,
   0, 183, 0, 183, 0, 183,
};

// Gathers the slot counts in one fixed order; the expected lists below depend on it.
std::vector<uint32>
Counts(const ShimDirtyState &d)
{
   return { d.vertexBufferCount, d.renderTargetCount, d.uaViewCount,
            d.viewportCount, d.scissorRectCount, d.csUAViewCount };
}


TEST(ShimDirty, MarkAllAndResetWithAndWithoutConstants)
{
   ShimDirtyState d = {};
   Shim3D_MarkAllDirty(&d);
   // 0x7ffff is 19 group flags. The render-state mask has 39 bits, for slots 0 to 38, and the
   // stage mask 6.
   EXPECT_EQ(d.flags, 0x7ffffu);
   EXPECT_EQ(d.renderStateMask, 0x7fffffffffull);
   EXPECT_EQ(d.stageMask, 0x3f);
   EXPECT_EQ(Counts(d), (std::vector<uint32>{ 32, 8, 64, 16, 16, 64 }));
   EXPECT_EQ(Ranges(d), fullRanges);
   EXPECT_EQ(d.stages[5].constantBufferMask, 0xFFFF);
   EXPECT_EQ(d.stages[5].shaderResourceMask[1], ~0ull);

   /* Without 0x40 (and the stage bits) the ranges and masks stay. */
   d.flags = SHIM_DIRTY_VIEWPORTS;
   // The reset reads the flags to decide what to clear, so they must still be set when it is
   // called. Flags, counts and the render-state mask go in any case; clearing the flags beforehand
   // would leave old ranges and stage masks behind.
   Shim3D_ResetDirtyState(&d);
   EXPECT_EQ(d.flags, 0u);
   EXPECT_EQ(d.stageMask, 0);
   EXPECT_EQ(d.renderStateMask, 0u);
   EXPECT_EQ(Counts(d), (std::vector<uint32>(6, 0)));
   EXPECT_EQ(Ranges(d), fullRanges);
   EXPECT_EQ(d.stages[0].samplerMask, 0xFFFF);

   // The first reset cleared the flags, so they are set again by hand to reach the parts it left
   // alone.
   d.flags = SHIM_DIRTY_CONSTANTS | SHIM_DIRTY_SAMPLERS;
   Shim3D_ResetDirtyState(&d);
   EXPECT_EQ(Ranges(d), emptyRanges);
   EXPECT_EQ(d.stages[0].samplerMask, 0);
   // The shader-resource mask is cleared as well, although its own flag was not set.
   EXPECT_EQ(d.stages[3].shaderResourceMask[0], 0u);
}


TEST(ShimDirty, MergeTakesRangesOnlyFromASourceWithConstants)
{
   ShimDirtyState target = {};
   ShimDirtyState source = {};
   // Zeroed memory is not an empty range, so both records need this call before merging, or entry
   // 0 would join every result.
   ShimEmptyRanges(&target);
   ShimEmptyRanges(&source);
   target.flags = SHIM_DIRTY_CONSTANTS;
   target.ranges[0].floats = { 10, 20 };
   target.vertexBufferCount = 5;
   target.csUAViewCount = 9;
   source.flags = SHIM_DIRTY_SHADERS;
   source.stageMask = 0x4;
   source.renderStateMask = 1ull << 38;
   // This range covers everything but is stale, because the source's constants flag is off. The
   // merge must ignore it.
   source.ranges[0].floats = { 0, 255 };
   source.vertexBufferCount = 3;
   source.csUAViewCount = 12;
   source.stages[2].samplerMask = 0x8;

   /* The target's own 0x40 does not let the source's ranges in. */
   Shim3D_MergeDirtyState(&source, &target);
   EXPECT_EQ(target.flags, SHIM_DIRTY_CONSTANTS | SHIM_DIRTY_SHADERS);
   EXPECT_EQ(target.stageMask, 0x4);
   EXPECT_EQ(target.renderStateMask, 1ull << 38);
   EXPECT_EQ(target.ranges[0].floats.first, 10);
   EXPECT_EQ(target.ranges[0].floats.last, 20);
   // No stage bit is set in the source, so its sampler mask stays behind although it is not zero.
   EXPECT_EQ(target.stages[2].samplerMask, 0);
   // Counts merge to the larger one: 5 against 3 stays 5, and 9 against 12 becomes 12.
   EXPECT_EQ(target.vertexBufferCount, 5);
   EXPECT_EQ(target.csUAViewCount, 12);

   source.flags = SHIM_DIRTY_CONSTANTS | SHIM_DIRTY_SAMPLERS;
   source.ranges[0].floats = { 4, 12 };
   source.derivedRanges[1] = { 7, 90 };
   Shim3D_MergeDirtyState(&source, &target);
   // The union of 10 to 20 and 4 to 12 is 4 to 20, the smaller first with the larger last.
   EXPECT_EQ(target.ranges[0].floats.first, 4);
   EXPECT_EQ(target.ranges[0].floats.last, 20);
   EXPECT_EQ(target.derivedRanges[1].first, 7);
   EXPECT_EQ(target.derivedRanges[1].last, 90);
   // Merging two empty ranges gives an empty one again, since the smaller of 255 and 255 is still
   // 255.
   EXPECT_EQ(target.ranges[1].floats.first, 255);
   EXPECT_EQ(target.stages[2].samplerMask, 0x8);
}


// Slots are read as the raw 32 bits of a field whatever its type, so one reader serves integers,
// floats and packed values.
TEST(ShimDirty, RenderStateSlotsRead)
{
   ShimRenderState rs = {};
   rs.zEnable = -1;
   rs.linePattern = { 1, 3, 0xF0F0 };
   rs.lineWidth = 2.5f;
   rs.primitiveRestartIndex = 0xFFFF;
   rs.forcedSampleCount = 4;

   EXPECT_EQ(Shim3D_ReadRenderStateSlot(&rs, SHIM_RS_ZENABLE), 0xFFFFFFFFu);
   // The pattern fills the upper half and the lower half reads 4 where 3 was stored, which gives
   // 0xF0F00004.
   EXPECT_EQ(Shim3D_ReadRenderStateSlot(&rs, SHIM_RS_LINEPATTERN),
             4u | 0xF0F0u << 16);
   // These are the bits of the float 2.5, not the number converted to an integer.
   EXPECT_EQ(Shim3D_ReadRenderStateSlot(&rs, SHIM_RS_LINEWIDTH), 0x40200000u);
   EXPECT_EQ(Shim3D_ReadRenderStateSlot(&rs, SHIM_RS_PRIMITIVERESTARTINDEX),
             0xFFFFu);
   EXPECT_EQ(Shim3D_ReadRenderStateSlot(&rs, 38), 4u);
   // Slot 39 has no bit in the full render-state mask and reads as 0; only from 40 on does the
   // reader stop the program.
   EXPECT_EQ(Shim3D_ReadRenderStateSlot(&rs, 39), 0u);
   rs.linePattern.enabled = 0;
   // A disabled pattern reads as 0 although its other fields still hold their values.
   EXPECT_EQ(Shim3D_ReadRenderStateSlot(&rs, SHIM_RS_LINEPATTERN), 0u);
}


TEST(ShimDirtyDeathTest, ASlotAboveThirtyNineIsNotReached)
{
   ShimRenderState rs = {};
   // The call ends the process, so it runs in a child, and the message has to name the source
   // file.
   EXPECT_DEATH(Shim3D_ReadRenderStateSlot(&rs, 40),
                "NOT_REACHED kvr/hostops/shim/shimState.cpp");
}


/*
 * The state blocks of the render operations.
 */

TEST(ShimBlocks, InitContextStateSetsEveryIdToNone)
{
   DXContextState *st = new DXContextState;
   // The block is filled with a non-zero pattern first, so a field the initialiser leaves out
   // keeps 0x5a bytes and fails a check.
   memset(st, 0x5a, sizeof *st);
   Shim3D_InitContextState(st);

   // All ids go into one list and are compared by count. One wrong id makes the count fall short
   // of the list's size.
   std::vector<uint32> ids;
   for (int s = 0; s < SHIM_NUM_STAGES; s++) {
      ids.push_back(st->stages[s].shaderId);
      for (int i = 0; i < 16; i++) {
         ids.push_back(st->stages[s].constantBuffers[i].sid);
         ids.push_back(st->stages[s].samplerIds[i]);
      }
      for (int i = 0; i < 128; i++) {
         ids.push_back(st->stages[s].shaderResourceViewIds[i]);
      }
   }
   for (int i = 0; i < 32; i++) {
      ids.push_back(st->vertexBuffers[i].sid);
   }
   for (int i = 0; i < 8; i++) {
      ids.push_back(st->renderTargetViewIds[i]);
   }
   for (int i = 0; i < 64; i++) {
      ids.push_back(st->uaViewIds[i]);
      ids.push_back(st->csUAViewIds[i]);
   }
   for (int i = 0; i < 4; i++) {
      ids.push_back(st->streamOutTargets[i]);
   }
   // uavSpliceIndex is an index and not an id, but it uses the same value for none.
   for (uint32 id : { st->elementLayoutId, st->indexBuffer.sid,
                      st->blendStateId, st->depthStencilStateId,
                      st->rasterizerStateId, st->depthStencilViewId,
                      st->uavSpliceIndex, st->streamOutputId,
                      (uint32)st->predication.queryId }) {
      ids.push_back(id);
   }
   EXPECT_EQ(std::count(ids.begin(), ids.end(), SHIM_ID_NONE),
             (std::ptrdiff_t)ids.size());
   uint32 format = st->indexBufferFormat, topology = st->topology;
   uint32 sampleMask = st->sampleMask, stride = st->indexBuffer.stride;
   // These fields hold plain values and not ids, so they start at 0 instead of SHIM_ID_NONE.
   EXPECT_EQ(format, 0u);
   EXPECT_EQ(topology, 0u);
   EXPECT_EQ(sampleMask, 0u);
   EXPECT_EQ(stride, 0u);
   delete st;
}


TEST(ShimBlocks, MarkAllDirtyCompactAndReset)
{
   DXDirtyState d = {};
   Shim3D_MarkAllDirtyCompact(&d);
   // This record has 18 flags where the shim's own has 19, and its stage mask has 8 bits where the
   // other has 6, so masks cannot be copied from one to the other unchanged.
   EXPECT_EQ(d.flags, 0x3ffffu);
   EXPECT_EQ(d.stageMask, 0xff);
   EXPECT_EQ((std::vector<uint32>{ d.vertexBufferCount, d.renderTargetCount,
                                   d.viewportCount, d.scissorRectCount,
                                   d.uaViewCount, d.csUAViewCount }),
             (std::vector<uint32>{ 32, 8, 16, 16, 64, 64 }));
   EXPECT_EQ(d.stages[4].shaderResourceMask[1], ~0ull);

   d.flags = DX_DIRTY_SHADERS;
   Shim3D_ResetDXDirtyState(&d);
   EXPECT_EQ(d.flags, 0u);
   EXPECT_EQ(d.vertexBufferCount, 0);
   // The shaders flag does not reach the stage masks; they wait for a reset with a flag such as
   // the samplers one.
   EXPECT_EQ(d.stages[4].samplerMask, 0xFFFF);
   d.flags = DX_DIRTY_SAMPLERS;
   Shim3D_ResetDXDirtyState(&d);
   EXPECT_EQ(d.stages[4].samplerMask, 0);
}


// The tables are large, so the rows below sample them and a count guards the remainder.
TEST(ShimBlocks, ANewLegacyBlockHoldsTheDefaultTables)
{
   LegacyContextState *st = new LegacyContextState;
   memset(st, 0x5a, sizeof *st);
   Shim3D_InitLegacyContextState(st);

   // Values are raw 32-bit words. Floats appear as their bits: 0x3f800000 is 1.0 and 0x42800000 is
   // 64.0. The rows with value 0 check entries that have no default.
   struct Row {
      uint32 index;
      uint32 value;
   } renderStates[] = {
      { 1, 1 }, { 14, 0xFFFFFFFF }, { 19, 0x3f800000 }, { 21, 0x42800000 },
      { 28, 0x1010003 }, { 29, 0x20003 }, { 35, 3 }, { 36, 4 },
      { 47, 15 }, { 53, 0xFFFFFFFF }, { 65, 0x3f800000 }, { 86, 0xFFFFFFFF },
      { 92, 15 }, { 98, 0x3f800000 }, { 0, 0 }, { 99, 0 }, { 45, 0 },
   };
   for (const Row &r : renderStates) {
      SCOPED_TRACE(r.index);
      EXPECT_EQ(st->renderStates[r.index], r.value);
   }
   // The rows above name only some entries. Counting the non-zero ones catches a default that is
   // missing or stray among the others.
   int nonZero = std::count_if(st->renderStates, st->renderStates + 100,
                               [](uint32 v) { return v != 0; });
   EXPECT_EQ(nonZero, 50);

   Row stages[] = { { 1, 0xFFFFFFFF }, { 2, 1 }, { 8, 3 }, { 11, 2 },
                    { 25, 0x3f800000 }, { 30, 0xFFFFFFFF }, { 10, 0 } };
   // The first, a middle and the last unit stand for all 32.
   for (uint32 unit : { 0u, 7u, 31u }) {
      for (const Row &r : stages) {
         EXPECT_EQ(st->textureStages[unit][r.index], r.value);
      }
      // This entry is the one checked here that depends on the unit: unit 7 starts with 7, so each
      // unit reads its own coordinate set.
      EXPECT_EQ(st->textureStages[unit][14 /* TEXCOORDINDEX */], unit);
   }
   for (const LegacyRenderTarget &rt : st->renderTargets) {
      EXPECT_EQ(rt.sid, SHIM_ID_NONE);
      EXPECT_EQ(rt.face, 0u);
   }
   for (int m = 0; m < 15; m++) {
      for (int i = 0; i < 16; i++) {
         // Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so every matrix starts as the
         // identity.
         EXPECT_EQ(st->matrices[m][i], i % 5 == 0 ? 1.0f : 0.0f);
      }
   }
   const uint8 *light = reinterpret_cast<const uint8 *>(&st->lights[3]);
   uint32 type;
   float at104;
   // The light is read by byte offset, which checks the layout along with the values. memcpy
   // avoids an unaligned or mistyped read.
   memcpy(&type, light + 4, 4);
   memcpy(&at104, light + 104, 4);
   EXPECT_EQ(type, 1u);
   EXPECT_EQ(at104, 1.0f);
   EXPECT_EQ(st->face, 2u);
   EXPECT_EQ(st->shininess, 0.0f);
   EXPECT_EQ(st->vertexShader.id, SHIM_ID_NONE);
   EXPECT_EQ(st->thirdShader.bytecode, nullptr);
   // The last array element shows that the loop in the initialiser runs to the end.
   EXPECT_EQ(st->trailing[31].id, SHIM_ID_NONE);
   EXPECT_EQ(st->constants[2].floats[255][3], 0.0f);
   delete st;
}


TEST(ShimBlocks, LegacyDirtyMarkAllAndReset)
{
   LegacyDirtyState d = {};
   Shim3D_MarkLegacyDirtyAll(&d);
   EXPECT_EQ(d.flags, 0xffff);
   EXPECT_EQ(d.flagBytes[0], 0xff);
   EXPECT_EQ(d.flagBytes[1], 0xff);
   EXPECT_EQ(d.extra, 0xff);
   EXPECT_EQ(d.textureUnitMask, 0xFFFFFFFFu);
   EXPECT_EQ(d.renderStateMask[0], ~0ull);
   // 64 bits in the first word and 35 in the second make 99 render states, 0 to 98. Each
   // texture-stage mask has 33 bits, for 0 to 32.
   EXPECT_EQ(d.renderStateMask[1], 0x7ffffffffull);
   EXPECT_EQ(d.textureStageMask[31], 0x1ffffffffull);
   EXPECT_EQ(d.ranges[1].floats.last, 255);
   EXPECT_EQ(d.ranges[1].bools.last, 15);

   /* Without 0x1000 the ranges stay; the masks follow their own bits. */
   d.flags = LEGACY_DIRTY_RENDER_STATES;
   Shim3D_ResetLegacyDirtyState(&d);
   EXPECT_EQ(d.flags, 0);
   EXPECT_EQ(d.flagBytes[0], 0);
   EXPECT_EQ(d.textureUnitMask, 0u);
   // The unit mask, the flag bytes and this field are cleared whichever flags were set.
   EXPECT_EQ(d.extra, 0);
   EXPECT_EQ(d.renderStateMask[1], 0u);
   // Old stage bits remain although the unit mask is already 0, so a set bit here means nothing
   // unless the matching flag is set too.
   EXPECT_EQ(d.textureStageMask[0], 0x1ffffffffull);
   EXPECT_EQ(d.ranges[0].floats.first, 0);
   EXPECT_EQ(d.ranges[0].floats.last, 255);

   d.flags = LEGACY_DIRTY_TEXTURE_STAGES | LEGACY_DIRTY_CONSTANTS;
   Shim3D_ResetLegacyDirtyState(&d);
   EXPECT_EQ(d.textureStageMask[0], 0u);
   EXPECT_EQ(d.ranges[0].floats.first, 255);
   EXPECT_EQ(d.ranges[1].ints.first, 15);
   EXPECT_EQ(d.ranges[1].ints.last, 0);
}


/*
 * The dirty-state dump: every section, in order.
 */

using ShimDumpTest = ShimTest;

TEST_F(ShimDumpTest, TheDirtyDumpCoversEverySection)
{
   // The values written below differ from each other as far as possible, so a swapped field shows
   // in the text.
   ShimContext *ctx = Legacy(4);
   ShimContextState &st = ctx->state;
   ShimDirtyState &d = ctx->dirty;
   KVRSurfaceID sid = Surface(4, 1);
   // First mip 1 and a count of 2 print as levels 1..2, the last level being 1 + 2 - 1.
   ShimViewKey k = { SHIM_VIEW_SHADER_RESOURCE, sid, SVGA3D_X8R8G8B8, 1,
                     1, 2, 0, 1 };
   uint64 srv = ShimLookupView(&k);

   // Marking everything makes the section headings appear. The counts and masks are then cut down
   // so that a section prints one or two entries.
   Shim3D_MarkAllDirty(&d);
   d.stageMask = 0x3;
   d.vertexBufferCount = 2;
   d.renderTargetCount = 1;
   d.uaViewCount = 1;
   d.viewportCount = 1;
   d.scissorRectCount = 1;
   // One integer and one float state are chosen, because the dump prints the raw word and then the
   // value in its own type: 1.5 is 0x3fc00000.
   d.renderStateMask = (1ull << SHIM_RS_ZFUNC) | (1ull << SHIM_RS_LINEWIDTH);
   // The full masks would print every slot of all stages, so they are emptied before single bits
   // are set.
   for (ShimStageDirty &s : d.stages) {
      s = {};
   }
   d.stages[SHIM_STAGE_PS].constantBufferMask = 0x2;
   d.stages[SHIM_STAGE_PS].shaderResourceMask[0] = 0x1;
   d.stages[SHIM_STAGE_VS].samplerMask = 0x1;
   st.shaders[0].shaderId = 7;
   st.constantBuffers[1][1] = { 12, 256, 64 };
   st.resources[SHIM_STAGE_PS][0].view = srv;
   st.resources[SHIM_STAGE_VS][0].sampler = 0;
   st.indexBuffer = { 9, 2, 4, 0 };
   st.indexBufferFormat = SVGA3D_R16_UINT;
   // The count of 2 covers slots 0 and 1. Slot 0 has no buffer and prints nothing.
   st.vertexBuffers[1] = { 10, 16, 0, 0 };
   // The context keeps a pointer to this layout and lives on until the fixture is torn down, after
   // the body has returned, so the layout must not be a plain local.
   static ShimElementLayout layout = {};
   layout.count = 1;
   layout.elements[0] = { 1, 8, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 3 };
   st.elementLayout = &layout;
   st.renderState.zFunc = 4;
   st.renderState.lineWidth = 1.5f;
   st.topology = 1;
   st.renderTargetViews[0] = 0;
   // No lookup returned this handle, so there is no description to print and the dump shows just
   // the number, in hex.
   st.depthStencilView = 0x1234;
   st.uaViews[0] = 0;
   st.viewports[0] = { 0, 0, 640, 480, 0, 1 };
   st.scissorRects[0] = { 1, 2, 3, 4 };

   LogCapture capture;
   capture.prefixFlags = 0;
   ASSERT_TRUE(capture.AttachAlone());
   Shim3D_LogDirtyState(4);
   std::string text;
   // Joining the lines makes the comparison independent of how the dump splits its text into log
   // calls.
   for (const std::string &line : capture.Lines()) {
      text += line;
   }
   std::string formatName = SVGA3dUtil_FormatName(SVGA3D_X8R8G8B8);
   // The unset pixel shader prints as -1, since SHIM_ID_NONE is shown as a signed number. The
   // constant ranges and the csUAViews are marked dirty too, yet no text is expected for them.
   std::string expected =
      "dirtyState:\n"
      "  shaders:\n"
      "    VS.shaderId = 7\n"
      "    PS.shaderId = -1\n"
      "  shaderconstbuffers:\n"
      "    PS:\n"
      "      constantBuffers[1].sid = 12, offset = 256 size = 64\n"
      "  shaderResources:\n"
      "    PS:\n"
      "      shaderResources[0]:\n"
      "        resource sid " + std::to_string(sid) + " = 64x32 " + formatName + "\n"
      "        forceSrgb = 1\n"
      "        levels = 1..2\n"
      "  samplers:\n"
      "    VS:\n"
      "      samplers[0] = 0\n"
      "  inputAssembly:\n"
      "    indexBuffer = { buffer: 9, stride: 2, offset: 4}\n"
      "    indexBufferFormat = " + SVGA3dUtil_FormatName(SVGA3D_R16_UINT) + "\n"
      "    vertexBuffers[1] = { buffer: 10, stride: 16, offset: 0}\n"
      "  elementLayout:\n"
      "    vertexElements[0]:\n"
      "      inputSlot: 1\n"
      "      alignedByteOffset: 8\n"
      "      format: " + SVGA3dUtil_FormatName(SVGA3D_R32G32B32A32_FLOAT) + "\n"
      "      inputSlotClass: 0\n"
      "      instanceDataStepRate: 0\n"
      "      inputRegister: 3\n"
      "  renderStates:\n"
      "                   zFunc = 0x00000004 4\n"
      "               lineWidth = 0x3fc00000 1.5\n"
      "  blendState: = 0\n"
      "  topology: TRIANGLELIST\n"
      "  renderTargetViews[0]:\n"
      "        view = NULL\n"
      "  depthStencilView:\n"
      "        view = 1234\n"
      "  uaViews[0]:\n"
      "        view = NULL\n"
      "  viewports[0]\n"
      "    x = 0.000000\n"
      "    y = 0.000000\n"
      "    width = 640.000000\n"
      "    height = 480.000000\n"
      "    minDepth = 0.000000\n"
      "    maxDepth = 1.000000\n"
      "  scissorRects[0]\n"
      "    left = 1\n"
      "    top = 2\n"
      "    right = 3\n"
      "    bottom = 4\n"
      "  streamOut\n"
      "   predication\n";
   EXPECT_EQ(text, expected);
}


TEST_F(ShimDumpTest, TheSurfaceDumpNamesKindsAndFlags)
{
   // Each flag word mixes known bits with one that has no name. The dump joins the names and adds
   // the unnamed remainder in hex, so 0x41 | 0x1000 ends in 0x1000 and no bit is lost.
   KVRSurfaceID sid = KVRRenderOps_DefineSurface(
      &table, 0x28 | 0x400, 2, 4, 0x41 | 0x1000, 11, SVGA3D_X8R8G8B8, 3, 1, 0,
      0, SurfaceExtent{ 16, 16, 1 }, 6, 0, NULL);
   LogCapture capture;
   capture.prefixFlags = 0;
   ASSERT_TRUE(capture.AttachAlone());
   Shim3D_LogSurface(sid);
   std::string text;
   for (const std::string &line : capture.Lines()) {
      text += line;
   }
   EXPECT_EQ(text,
             "--> kvrType = TYPE_SHIM\n    usage = USAGE_DYNAMIC\n"
             "    dimension = DIM_TEXTURECUBE\n    format = " +
                std::string(SVGA3dUtil_FormatName(SVGA3D_X8R8G8B8)) + " (" +
                std::to_string(SVGA3D_X8R8G8B8) + ")\n"
             "    numMipLevels = 3\n    multisampleCount = 1\n"
             "    size = {16 16 1}\n    arraySize = 6\n"
             "    bindFlags = BIND_SR | BIND_RT | 0x400\n"
             "    miscFlags = AUTOGEN | SHIM_MS | 0x1000\n");
}

} // namespace
