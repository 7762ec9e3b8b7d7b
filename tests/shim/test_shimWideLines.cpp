/*
 * test_shimWideLines.cpp --
 *
 *    The wide-line emulation on the recording host table: when it starts,
 *    which draws it takes over and how, the constants it writes, what it
 *    undoes, and the records of the vertex programs.
 */

#include <math.h>
#include <string.h>

#include <algorithm>

#include "blitTestUtil.h"
#include "logCapture.h"
#include "sm4Encoder.h"
#include "zarnShaders.h"

namespace {

// Draws through Shim3D_DXDraw and then reads what the host table recorded, so the tests judge the
// state handed to the host and not pixels. The fixture restarts the shim with chosen line-width
// limits, stores a record of a vertex program's outputs and makes a context with known guest
// state. A draw is emulated only if its vertex program has a record, so Record must come before
// Draw where emulation is expected. The records, the built programs and the constant buffer hang
// on shim3D.wideLines and outlive a single context, which is why several tests count how often
// things are made.
const uint32 NONE = SHIM_ID_NONE;
const uint32 LINELIST = 3, LINESTRIP = 4, TRIANGLELIST = 1, POINTLIST = 2;

class ShimWideLineTest : public BlitTest {
protected:
   DXContextState dx;
   DXDirtyState dxDirty = {};
   // Context binds this id as the vertex program. A bare number is enough while only its record is
   // looked up; the test that calls ShimDestroyHostShader puts an allocated id here first.
   uint32 vertexProgram = 40;

   void SetUp() override
   {
      BlitTest::SetUp();
      // Limits of 1 for both kinds of line switch the emulation on, so a test needs its own Start
      // only for other limits.
      Start(1.0f, 1.0f);
      Shim3D_InitContextState(&dx);
   }

   // Restarts the shim with the given host limits, since the thresholds and the size of the record
   // table are settled at start. The other fields of caps stay zero.
   void Start(float aliased, float smooth, bool wideLines = true)
   {
      ShaderTransOptions caps = {};
      caps.maxAliasedLineWidth = aliased;
      caps.maxSmoothLineWidth = smooth;
      Restart(caps, false, wideLines);
   }

   /* Outputs of five semantics numbered on, the position last. */
   static std::vector<ZarnSemanticRecord> Semantics(uint32 count)
   {
      std::vector<ZarnSemanticRecord> records(count);
      // Written as i + 1 < count because count - 1 would wrap around for a count of 0. A count of
      // 3 gives { 5, 0, 15 } and { 5, 1, 15 } here and { 0, 0, 15 } below.
      for (uint32 i = 0; i + 1 < count; i++) {
         records[i] = { 5, (uint8)i, 15 };
      }
      if (count > 0) {
         records[count - 1] = { 0, 0, 15 };
      }
      return records;
   }

   /* Three outputs: two of them, then the position. */
   void Record(uint32 id, uint32 count = 3)
   {
      std::vector<ZarnSemanticRecord> records = Semantics(count);
      // Holds 64 records, so count must not exceed 64. The copy below relies on a
      // ZarnSemanticRecord being exactly three bytes, without padding.
      uint8 semantics[64][3] = {};
      if (count > 0) {
         memcpy(semantics, records.data(), 3 * records.size());
      }
      ShimWideLinesRecord(id, count, semantics);
   }

   /* The geometry program the built-in library makes for Record's outputs. */
   static std::vector<uint32> Built(bool edges, uint32 mode, uint32 count = 3)
   {
      // Starts from the same semantics as Record, because the tests compare the result word for
      // word with the program the host received. An empty result means that the library built
      // nothing for this count.
      std::vector<ZarnSemanticRecord> r = Semantics(count);
      return ProgramWords(edges ? ZarnShaders_BuildWideEdgeGS(r.data(), count, mode)
                                : ZarnShaders_BuildWideLineGS(r.data(), count, mode));
   }

   /* A DX context drawing with the given state, the vertex program recorded. */
   ShimContext *Context(uint32 topology, uint8 fill, uint8 cull, float width,
                        uint8 lineMode = 0, uint8 winding = 2)
   {
      // Each call defines a new context, so nothing that an earlier draw left in a context can
      // carry over.
      ShimContext *ctx = ShimGetContext(Shim3D_DXDefineContext());
      ShimContextState *st = &ctx->state;
      st->shaders[SHIM_STAGE_VS].shaderId = vertexProgram;
      st->topology = topology;
      // The sides differ so that a mix-up of width and height shows in the constants.
      st->viewports[0] = { 0, 0, 200, 100, 0, 1 };
      // A guest buffer in slot 0, the slot the emulation borrows for its own constants. The offset
      // is not 0, so a restore that brought back only the surface id would be noticed.
      st->constantBuffers[SHIM_STAGE_GS][0] = { 77, 16, 32 };
      ShimRenderState *rs = &st->renderState;
      rs->fillMode = fill;
      rs->cullMode = cull;
      rs->lineWidth = width;
      rs->lineMode = lineMode;
      rs->frontWinding = winding;
      // Must come last: the tests read the dirty flags after the draw and want only those that the
      // draw itself raised.
      ctx->dirty = {};
      return ctx;
   }

   void Draw(ShimContext *ctx)
   {
      Shim3D_DXDraw(ctx->id, &dx, &dxDirty, 2, 0);
   }

   /* The four floats of each write into the constants. */
   std::vector<std::vector<float>> Constants() const
   {
      std::vector<std::vector<float>> out;
      // One entry for each recorded mapping of the constant surface, in order, so the size of the
      // result is the number of writes. Each mapping must hold at least 16 bytes.
      for (const MappingRecord &m : surfaceStandIn.Of(shim3D.wideLines.constants)) {
         std::vector<float> v(4);
         memcpy(v.data(), m.written.data(), 16);
         out.push_back(v);
      }
      return out;
   }
};

} // namespace


// The threshold is the host's limit or a fixed floor, whichever is larger: an aliased limit of 2
// stays 2, while 1 is raised to just under 1.5. An aliased limit of 9.9 still starts the emulation
// and 10 does not, even with a smooth limit of 1. When it is off, the thresholds and the capacity
// are 0.
TEST_F(ShimWideLineTest, StartsOnlyWithTheSwitchAndANarrowHost)
{
   struct Row {
      bool wideLines;
      float aliased, smooth;
      bool enabled;
      float aliasedThreshold, smoothThreshold;
   } rows[] = {
      { true, 1.0f, 1.0f, true, 1.49999988f, 2.99999976f },
      { true, 2.0f, 4.0f, true, 2.0f, 4.0f },
      { true, 9.9f, 1.0f, true, 9.9f, 2.99999976f },
      { true, 10.0f, 1.0f, false, 0, 0 },
      { false, 1.0f, 1.0f, false, 0, 0 },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(testing::Message() << r.wideLines << " " << r.aliased);
      Start(r.aliased, r.smooth, r.wideLines);
      const ShimWideLines &wl = shim3D.wideLines;
      EXPECT_EQ(wl.enabled != 0, r.enabled);
      // Compared exactly. The floors are the floats right below 1.5 and 3, so widths of exactly
      // 1.5 and 3.0 lie above them.
      EXPECT_EQ(wl.aliasedThreshold, r.aliasedThreshold);
      EXPECT_EQ(wl.smoothThreshold, r.smoothThreshold);
      EXPECT_EQ(wl.capacity, r.enabled ? 512u : 0u);
   }
}


// Line lists and strips are taken over with fill 2 and fill 3, triangles only with fill 2, and
// points not at all. Cull mode 3 is kept for the emulated draw, while 1, 2 and 4 become 1. Line
// mode 2 selects the smooth threshold, so a width of 2.9 is left alone there although it is well
// above the aliased one.
TEST_F(ShimWideLineTest, WhichDrawsAreEmulatedAndHow)
{
   struct Row {
      uint32 topology;
      uint8 fill, cull, lineMode;
      float width;
      // The first letter picks the line or the edge builder and the character at index 5 is the
      // mode, so "edge 0" stands for Built(true, 0).
      const char *build;     /* NULL: drawn unchanged */
      uint8 cullDrawn;
      // Expected bits out of 0x8028. Among the emulated rows, 0x8 is set just where the drawn fill
      // or cull mode differs from the guest's: a line list with fill 3 and cull 1 gives 0x8020, a
      // strip with cull 2 gives 0x8028.
      uint32 dirty;
   } rows[] = {
      { LINELIST, 3, 1, 0, 1.4f, NULL, 1, 0 },
      { LINELIST, 3, 1, 0, 1.5f, "line 0", 1, 0x8020 },
      { LINESTRIP, 3, 2, 0, 4.0f, "line 0", 1, 0x8028 },
      { LINELIST, 2, 4, 0, 4.0f, "line 0", 1, 0x8028 },
      { LINELIST, 3, 3, 0, 4.0f, "line 0", 3, 0x8020 },
      { TRIANGLELIST, 3, 1, 0, 8.0f, NULL, 1, 0 },
      { TRIANGLELIST, 2, 3, 0, 8.0f, "edge 0", 3, 0x8028 },
      { POINTLIST, 2, 1, 0, 8.0f, NULL, 1, 0 },
      { LINELIST, 3, 1, 2, 2.9f, NULL, 1, 0 },
      { LINELIST, 3, 1, 2, 3.0f, "line 1", 1, 0x8020 },
   };
   LogCapture capture;
   capture.prefixFlags = 0;
   ASSERT_TRUE(capture.AttachAlone());
   Record(vertexProgram);

   for (const Row &r : rows) {
      SCOPED_TRACE(testing::Message() << r.topology << " fill " << int(r.fill)
                                      << " width " << r.width);
      // Both logs are emptied for each row, so that draws[0] is this row's draw and the defines
      // counted below are this row's alone.
      hostRecorder.draws.clear();
      hostRecorder.calls.clear();
      ShimContext *ctx = Context(r.topology, r.fill, r.cull, r.width, r.lineMode);
      Draw(ctx);

      ASSERT_EQ(hostRecorder.draws.size(), 1u);
      const DrawSnapshot &d = hostRecorder.draws[0];
      EXPECT_EQ(d.renderState.cullMode, r.cullDrawn);
      EXPECT_EQ(ctx->dirty.flags & 0x8028, r.dirty);
      if (r.build == NULL) {
         EXPECT_EQ(d.shaders[SHIM_STAGE_GS].shaderId, NONE);
         EXPECT_EQ(d.renderState.fillMode, r.fill);
         EXPECT_EQ(d.gsConstants.sid, 77u);
         continue;
      }
      /* The variant's program, built once: one built before is not built again. */
      EXPECT_LE(hostRecorder.Starting("hostDefineShader(2,").size(), 1u);
      EXPECT_NE(d.shaders[SHIM_STAGE_GS].shaderId, NONE);
      EXPECT_EQ(hostRecorder.programs[d.shaders[SHIM_STAGE_GS].shaderId],
                Built(r.build[0] == 'e', uint32(r.build[5] - '0')));
      EXPECT_EQ(d.renderState.fillMode, 3);
      EXPECT_EQ(d.gsConstants.sid, shim3D.wideLines.constants);
      EXPECT_EQ(d.gsConstants.offset, 0u);
      EXPECT_EQ(d.gsConstants.size, 16u);
      EXPECT_TRUE(ctx->dirty.stageMask & (1u << SHIM_STAGE_GS));
      EXPECT_TRUE(ctx->dirty.stages[SHIM_STAGE_GS].constantBufferMask & 1u);
      // Both bits are expected even if the value drawn equals the guest's, as with fill 3 and cull
      // 1.
      EXPECT_TRUE(ctx->dirty.renderStateMask & (1ull << SHIM_RS_FILLMODE));
      EXPECT_TRUE(ctx->dirty.renderStateMask & (1ull << SHIM_RS_CULLMODE));

      /* All undone after the draw. */
      const ShimContextState &st = ctx->state;
      EXPECT_EQ(st.shaders[SHIM_STAGE_GS].shaderId, NONE);
      EXPECT_EQ(st.renderState.fillMode, r.fill);
      EXPECT_EQ(st.renderState.cullMode, r.cull);
      EXPECT_EQ(st.constantBuffers[SHIM_STAGE_GS][0].sid, 77u);
      EXPECT_EQ(st.constantBuffers[SHIM_STAGE_GS][0].offset, 16u);
   }
   // One message for all rows, although each row has its own context: the contexts share a single
   // constant buffer.
   EXPECT_EQ(capture.Matching("ShimWideLines: Created KVRSurfaceID: " +
                              std::to_string(shim3D.wideLines.constants) + ".").size(),
             1u);
}


TEST_F(ShimWideLineTest, AConstantBufferThatTakesNothingIsGivenUp)
{
   LogCapture capture;
   capture.prefixFlags = 0;
   ASSERT_TRUE(capture.AttachAlone());
   Record(vertexProgram);
   surfaceStandIn.mapFails = true;
   // Cleared before the loop, so the counts at the end span all three draws; the draw log is
   // cleared in each pass instead.
   hostRecorder.calls.clear();
   for (int draw = 0; draw < 3; draw++) {
      SCOPED_TRACE(draw);
      hostRecorder.draws.clear();
      // A new context in each pass shows that the shim as a whole remembers the failure, not the
      // context that met it.
      ShimContext *ctx = Context(LINELIST, 3, 1, 4.0f);
      Draw(ctx);
      /* Drawn as it came: no geometry program, the guest's constants. */
      ASSERT_EQ(hostRecorder.draws.size(), 1u);
      EXPECT_EQ(hostRecorder.draws[0].shaders[SHIM_STAGE_GS].shaderId, NONE);
      EXPECT_EQ(hostRecorder.draws[0].gsConstants.sid, 77u);
      EXPECT_EQ(hostRecorder.draws[0].renderState.fillMode, 3);
      EXPECT_EQ(shim3D.wideLines.constants, NONE);
   }
   /* Made once, destroyed once, reported once. */
   const std::vector<std::string> defines = hostRecorder.Starting("hostDefineSurface");
   ASSERT_EQ(defines.size(), 1u);
   // 16 by 1 by 1 is just the room for the four floats of one write.
   EXPECT_NE(defines[0].find(",16x1x1"), std::string::npos) << defines[0];
   EXPECT_EQ(hostRecorder.Starting("hostDestroySurface").size(), 1u);
   EXPECT_EQ(capture.Matching("ShimWideLines: the constant buffer could not be made").size(),
             1u);
   // 4294967295 is how a uint32 with all bits set prints. No message may show it as if it were a
   // surface id.
   EXPECT_TRUE(capture.Matching("4294967295").empty());
}


TEST_F(ShimWideLineTest, TheConstantsAreWrittenOnlyWhenTheyChange)
{
   Record(vertexProgram);
   ShimContext *ctx = Context(LINELIST, 3, 1, 1.6f);
   Draw(ctx);
   // Nothing has changed since the draw before, so this one must not write. Width 1.6 rounds to 2,
   // and the single write holds 2 / 200, 2 / 100 and then the viewport's sides.
   Draw(ctx);
   std::vector<std::vector<float>> c = Constants();
   ASSERT_EQ(c.size(), 1u);
   EXPECT_EQ(c[0], (std::vector<float>{ 2 / 200.0f, 2 / 100.0f, 200, 100 }));

   /* A clockwise front face turns the width; so does the viewport. */
   ctx->state.renderState.frontWinding = 1;
   Draw(ctx);
   ctx->state.viewports[0].width = 400;
   Draw(ctx);
   // Smooth lines use another layout: the first float has the opposite sign to the width, and the
   // last two are the reciprocals of the viewport's sides.
   ctx->state.renderState.lineMode = 2;
   ctx->state.renderState.lineWidth = 3.3f;
   Draw(ctx);
   // The repeat adds no write, which leaves four writes for the six draws so far.
   Draw(ctx);
   c = Constants();
   ASSERT_EQ(c.size(), 4u);
   EXPECT_EQ(c[1], (std::vector<float>{ -2 / 200.0f, -2 / 100.0f, 200, 100 }));
   EXPECT_EQ(c[2], (std::vector<float>{ -2 / 400.0f, -2 / 100.0f, 400, 100 }));
   /* Smooth, clockwise: w = -trunc((3.3 + 0.875) * 8) / 8 = -4.125. */
   EXPECT_EQ(c[3], (std::vector<float>{ 4.125f / 400, -4.125f / 100,
                                        1 / 400.0f, 1 / 100.0f }));

   /* Aliased 4 and smooth 3.125 are both 4 wide, with other constants. */
   ctx->state.renderState.lineMode = 0;
   ctx->state.renderState.lineWidth = 4.0f;
   Draw(ctx);
   ctx->state.renderState.lineMode = 2;
   // (3.125 + 0.875) * 8 is 32, and 32 / 8 is 4, the same width as the aliased draw before. A
   // check that compared only widths would skip this write and leave constants in the wrong
   // layout.
   ctx->state.renderState.lineWidth = 3.125f;
   Draw(ctx);
   c = Constants();
   ASSERT_EQ(c.size(), 6u);
   EXPECT_EQ(c[4], (std::vector<float>{ -4 / 400.0f, -4 / 100.0f, 400, 100 }));
   EXPECT_EQ(c[5], (std::vector<float>{ 4 / 400.0f, -4 / 100.0f, 1 / 400.0f, 1 / 100.0f }));
}


TEST(ShimWideLineWidth, AliasedAndSmoothWidths)
{
   struct Row {
      float width;
      bool smooth;
      float sign, expected;
   } rows[] = {
      { 1.5f, false, 1, 2 },    { 2.5f, false, 1, 3 },   { 2.4f, false, -1, -2 },
      { 1.0f, true, 1, 1.875f }, { 0.5f, true, 1, 1.875f }, { 2.3f, true, 1, 3.125f },
      { 4.0f, true, 1, 4.875f }, { 4.2f, true, -1, -5.0f },
   };
   for (const Row &r : rows) {
      EXPECT_EQ(ShimWideLineWidth(r.width, r.smooth, r.sign), r.expected)
         << r.width << " " << r.smooth;
   }
}


TEST_F(ShimWideLineTest, DrawsItCannotTakeOverStayUnchanged)
{
   LogCapture capture;
   capture.prefixFlags = 0;
   ASSERT_TRUE(capture.AttachAlone());

   /* A bound geometry program without stream output, warned about once. */
   Record(vertexProgram);
   ShimContext *ctx = Context(LINELIST, 3, 1, 4.0f);
   ctx->state.shaders[SHIM_STAGE_GS].shaderId = 90;
   Draw(ctx);
   Draw(ctx);
   EXPECT_EQ(capture.Matching("Wide lines not supported for a state combination "
                              "at draw time.\n").size(), 1u);
   for (const DrawSnapshot &d : hostRecorder.draws) {
      EXPECT_EQ(d.shaders[SHIM_STAGE_GS].shaderId, 90u);
   }
   /* With stream output it is replaced. */
   ctx->state.streamOutput = 0x55;
   Draw(ctx);
   EXPECT_NE(hostRecorder.draws.back().shaders[SHIM_STAGE_GS].shaderId, 90u);
   // The replacement lasts for the draw only; the guest's own program is bound again afterwards.
   EXPECT_EQ(ctx->state.shaders[SHIM_STAGE_GS].shaderId, 90u);

   /* A vertex program without a record, or one whose build fails. */
   hostRecorder.draws.clear();
   ShimContext *other = Context(LINELIST, 3, 1, 4.0f);
   other->state.shaders[SHIM_STAGE_VS].shaderId = 41;
   Draw(other);
   hostRecorder.calls.clear();
   // One output more than the builder accepts. The record itself is stored, so the draw gets as
   // far as the build and has to fall back from there.
   Record(42, ZARN_SHADERS_WIDE_MAX_RECORDS + 1);
   other->state.shaders[SHIM_STAGE_VS].shaderId = 42;
   Draw(other);
   EXPECT_TRUE(Built(false, 0, ZARN_SHADERS_WIDE_MAX_RECORDS + 1).empty());
   EXPECT_TRUE(hostRecorder.Starting("hostDefineShader").empty());
   for (const DrawSnapshot &d : hostRecorder.draws) {
      EXPECT_EQ(d.shaders[SHIM_STAGE_GS].shaderId, NONE);
   }
}


TEST_F(ShimWideLineTest, RecordsGrowAndGoWithTheirVertexProgram)
{
   ShimWideLines &wl = shim3D.wideLines;
   Record(600);
   // Id 600 lies past the first 512 entries, and the table grows to one and a half times the id:
   // 600 * 3 / 2 = 900. For 16383 that would be 24574, so the cap of 16384 applies.
   EXPECT_EQ(wl.capacity, 900u);
   Record(16383);
   EXPECT_EQ(wl.capacity, 16384u);
   // Growing must carry the old entries over, and -1 must still mark their variants as not built.
   ASSERT_NE(wl.records[600], nullptr);
   EXPECT_EQ(wl.records[600]->outputCount, 3);
   EXPECT_EQ(wl.records[600]->geometryProgramIds[0], -1);
   // The first id beyond the capped table; it must not make the table grow.
   Record(16384);
   EXPECT_EQ(wl.capacity, 16384u);
   /* A program without outputs keeps no record. */
   Record(601, 0);
   EXPECT_EQ(wl.records[601], nullptr);

   /* Two variants built, both destroyed with the vertex program. */
   vertexProgram = ShimAllocShaderId();
   Record(vertexProgram);
   // A line list builds the plain line variant and a triangle list with fill 2 the edge variant,
   // so the record ends up holding two program ids.
   Draw(Context(LINELIST, 3, 1, 4.0f));
   Draw(Context(TRIANGLELIST, 2, 1, 4.0f));
   ShimWideLineRecord *record = wl.records[vertexProgram];
   ASSERT_NE(record, nullptr);
   std::vector<uint32> built;
   // The ids are copied out now, because the record must not be read once its vertex program is
   // destroyed. Negative entries are variants never built.
   for (int16 id : record->geometryProgramIds) {
      if (id >= 0) {
         built.push_back((uint32)id);
      }
   }
   ASSERT_EQ(built.size(), 2u);
   hostRecorder.calls.clear();
   ShimDestroyHostShader(vertexProgram);
   EXPECT_EQ(wl.records[vertexProgram], nullptr);
   for (uint32 id : built) {
      EXPECT_EQ(hostRecorder.Count(("hostDestroyShader(" + std::to_string(id) + ")").c_str()),
                1u);
      // The ids must also be free for reuse, not just destroyed on the host.
      EXPECT_FALSE(BitVector_Test(shim3D.shaderIds.bits, id));
   }
}


TEST_F(ShimWideLineTest, DefinedVertexProgramsAreRecorded)
{
   /* o0.xy a generic output, o1 the position: the position is listed last. */
   sm4::W vs = sm4::Program(1, 0x40)
                  .I(sm4::DCL_OUTPUT, sm4::Dst(sm4::OUTPUT, 0, 0x3))
                  .I(sm4::DCL_OUTPUT_SIV, sm4::operator+(sm4::Dst(sm4::OUTPUT, 1), sm4::W{ 1 }))
                  .Words();
   // The define call numbers the program types the other way round from the token stream: vertex
   // is 0 here but 1 in sm4::Program, and pixel is 1 here but 0 there. The length is in bytes,
   // hence the factor of 4.
   uint32 id = Shim3D_DXDefineShader(0, (uint32)vs.size() * 4, vs.data());
   ASSERT_NE(id, NONE);
   // Has to hold before the next line uses id as an index into the table.
   ASSERT_LT(id, shim3D.wideLines.capacity);
   const ShimWideLineRecord *record = shim3D.wideLines.records[id];
   ASSERT_NE(record, nullptr);
   EXPECT_EQ(record->outputCount, 2);
   // Three bytes for each output: semantic, index and component mask. The two written components
   // of o0 give 0x3, and the position has all four, 0xF.
   const uint8 want[6] = { ZARN_SEMANTIC_GENERIC, 0, 0x3, ZARN_SEMANTIC_POSITION, 0, 0xF };
   EXPECT_EQ(memcmp(record->semantics, want, sizeof want), 0);

   /* A program without a position keeps none. */
   sm4::W noPosition = sm4::Program(1, 0x40)
                          .I(sm4::DCL_OUTPUT, sm4::Dst(sm4::OUTPUT, 0, 0x3))
                          .Words();
   uint32 second =
      Shim3D_DXDefineShader(0, (uint32)noPosition.size() * 4, noPosition.data());
   ASSERT_NE(second, NONE);
   EXPECT_EQ(shim3D.wideLines.records[second], nullptr);
   /* Pixel programs keep none either. */
   sm4::W ps = sm4::Program(0, 0x40).Words();
   uint32 pixel = Shim3D_DXDefineShader(1, (uint32)ps.size() * 4, ps.data());
   ASSERT_NE(pixel, NONE);
   EXPECT_EQ(shim3D.wideLines.records[pixel], nullptr);
}
