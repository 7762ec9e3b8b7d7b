/*
 * The shim's start and stop, its contexts and its caches, on the
 * recording host table.
 */

#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvrRenderRecord.h"
#include "logCapture.h"
#include "shimTestUtil.h"

namespace {

using Calls = std::vector<std::string>;

// The byte compare takes in padding as well, so a structure passes here only if it was cleared as
// a block, not field by field. An n of 0 gives true, since all_of holds for an empty range.
bool
AllZero(const void *p, size_t n)
{
   const uint8 *b = static_cast<const uint8 *>(p);
   return std::all_of(b, b + n, [](uint8 v) { return v == 0; });
}


/* Every slot of the recording table is a distinct function. */
TEST(HostOpsRecorder, FillsAllFortyNineSlots)
{
   // The cast views the table as a flat array of pointers, which works because it is made of
   // function pointers of one size with nothing between them. hostOpNames runs in the same order,
   // so a failure names its slot.
   const void *const *slots = reinterpret_cast<const void *const *>(&recordingHostOps);
   std::vector<const void *> seen;
   for (int i = 0; i < KVR_HOSTOPS_NUM_SLOTS; i++) {
      SCOPED_TRACE(hostOpNames[i]);
      EXPECT_NE(slots[i], nullptr);
      // The slot is pushed after this check, so it is compared with the earlier slots and not with
      // itself. Two slots sharing a function could not be told apart in the call log.
      EXPECT_EQ(std::count(seen.begin(), seen.end(), slots[i]), 0);
      seen.push_back(slots[i]);
   }
}


using ShimStartTest = ShimTest;

// The fixture has already started the shim, so the first half inspects what that start left
// behind. The second half stops and starts it again to see changed caps come through.
TEST_F(ShimStartTest, StartCopiesTheTableAsksForCapsAndDefinesItsOwnContext)
{
   // 392 bytes are 49 slots of 8 bytes. The table sits at the front of a whole page, and the
   // remainder of that page has to be zero.
   EXPECT_EQ(memcmp(&shim3D.host.ops, &recordingHostOps, 392), 0);
   EXPECT_TRUE(AllZero(shim3D.host.bytes + 392, SHIM_PAGE_SIZE - 392));
   EXPECT_EQ(hostRecorder.calls, (Calls{ "hostGetCaps", "hostCreateContext(1)" }));
   EXPECT_EQ(hostRecorder.Count("hostGetCaps"), 1u);
   // This 1 is the id the host handed out. The 1 in hostCreateContext(1) is an argument that asks
   // for a DX context, where a legacy context passes 0.
   EXPECT_EQ(shim3D.ownContext, 1u);
   ASSERT_NE(shim3D.contexts[1], nullptr);
   EXPECT_EQ(shim3D.contexts[1]->kind, (uint32)SHIM_CONTEXT_DX);
   EXPECT_EQ(shim3D.shaderIds.size, 256u);
   EXPECT_EQ(shim3D.shaderIds.maxSize, 16384u);
   EXPECT_EQ(shim3D.blendCache->capacity, 512u);
   EXPECT_EQ(shim3D.viewCache->capacity, 2048u);

   /* A second round logs both ends and copies what the host reports. */
   Shim3D_Stop();
   // Caps are copied during the start, so the host's answers have to change before the next start
   // to be seen.
   hostRecorder.caps.hostClipPlanes = 1;
   hostRecorder.caps.maxAliasedLineWidth = 7.0f;
   LogCapture capture;
   capture.prefixFlags = 0;
   ASSERT_TRUE(capture.AttachAlone());
   Shim3D_Start(&recordingHostOps);
   EXPECT_EQ(shim3D.caps.hostClipPlanes, 1);
   EXPECT_EQ(shim3D.caps.maxAliasedLineWidth, 7.0f);
   // Counting waits for this stop, because the capture was attached after the first one and would
   // otherwise hold no stop message.
   Shim3D_Stop();
   EXPECT_EQ(capture.Matching("Started Shim3D\n").size(), 1u);
   EXPECT_EQ(capture.Matching("Stopped Shim3D\n").size(), 1u);
}


// It lives at namespace scope because the write callback receives just bytes and a length, with no
// argument to carry a test's own buffer. It outlives a test, so whoever uses it clears it first.
std::vector<uint8> recorded;

void
RecordedWrite(const void *bytes, uint32 length)
{
   const uint8 *p = static_cast<const uint8 *>(bytes);
   // Appending joins the pieces of a record that arrives in several writes, so a size check sees
   // their sum.
   recorded.insert(recorded.end(), p, p + length);
}

// Recording is switched on while the shim is stopped, so that both the creation and the
// destruction of the own context happen under an active recorder.
TEST_F(ShimStartTest, StartedWhileRecordingItsOwnContextIsNotRecorded)
{
   Shim3D_Stop();
   recorded.clear();
   KVRRecordOpsCallbacks callbacks = { RecordedWrite, NULL };
   KVRRecordOps_Init(&kvrRenderRecordState.writer, &callbacks);
   KVRRenderOps_SetRecording(TRUE);
   hostRecorder.calls.clear();
   Shim3D_Start(&recordingHostOps);
   // The context really was created on the host; without this check an empty recording would prove
   // nothing.
   EXPECT_EQ(hostRecorder.Count("hostCreateContext(1)"), 1u);
   Shim3D_Stop();
   EXPECT_TRUE(recorded.empty());
   /* The recorder is live all the same. */
   KVRRenderOps_Live()->annotate("x");
   // An annotation with a one-letter text takes 8 + 4 + 1 = 13 bytes, which shows that the silence
   // before it came from the shim and not from a dead recorder.
   EXPECT_EQ(recorded.size(), 8u + 4 + 1);
   // Recording is global state, so it goes off before the shim is started again for the fixture.
   KVRRenderOps_SetRecording(FALSE);
   Shim3D_Start(&recordingHostOps);
}


TEST_F(ShimStartTest, StopDestroysTheOwnContextThenViewsThenBlendStates)
{
   ShimViewKey view = { SHIM_VIEW_SHADER_RESOURCE, Surface(), SVGA3D_X8R8G8B8,
                        0, 0, 1, 0, 1 };
   // One lookup in each cache creates one host object. The log is cleared after both, so it then
   // holds nothing but the calls made by the stop.
   uint64 viewHandle = ShimLookupView(&view);
   ShimBlendStateKey blend = {};
   uint64 blendHandle = ShimLookupBlendState(&blend);
   hostRecorder.calls.clear();

   Shim3D_Stop();
   char v[32], b[32];
   snprintf(v, sizeof v, "hostDestroyView(0x%llx)", (unsigned long long)viewHandle);
   snprintf(b, sizeof b, "hostDestroyBlendState(0x%llx)",
            (unsigned long long)blendHandle);
   // Comparing whole vectors checks the order too, and that no further host call was made.
   EXPECT_EQ(hostRecorder.calls, (Calls{ "hostDestroyContext(1)", v, b }));
   EXPECT_TRUE(AllZero(&shim3D, sizeof shim3D));

   /* The first page is writable again. */
   shim3D.host.bytes[0] = 1;
   // The byte goes back to zero, so the structure is again as Shim3D_Stop left it.
   shim3D.host.bytes[0] = 0;
}


using ShimStartDeathTest = ShimStartTest;

TEST_F(ShimStartDeathTest, TheHostTableIsReadOnlyWhileStarted)
{
   // The write faults in a child process, so the parent's table stays intact. The default SIGSEGV
   // action is restored first, since an installed handler could end the child in some way other
   // than the signal KilledBySignal looks for. The volatile access keeps the store from being
   // optimised away.
   EXPECT_EXIT(
      {
         signal(SIGSEGV, SIG_DFL);
         *reinterpret_cast<volatile uintptr_t *>(&shim3D.host.ops.hostDraw) = 1;
      },
      testing::KilledBySignal(SIGSEGV), "");
}


TEST_F(ShimStartTest, TheCacheSizeKeyIsClampedToOneAndTheCacheLimit)
{
   // The setting is signed and has to be clamped as such: -5 taken as unsigned would be 4294967291
   // and end at 16384, while the expected capacity is 1. At the other end 20000 comes down to
   // 16384.
   struct Row {
      int32 setting;
      uint32 capacity;
   } rows[] = { { 0, 1 }, { -5, 1 }, { 1, 1 }, { 4096, 4096 },
                { 16384, 16384 }, { 20000, 16384 } };

   for (const Row &row : rows) {
      SCOPED_TRACE(row.setting);
      // Caches are sized at start, so each new setting needs a full stop and start before it
      // shows.
      Shim3D_Stop();
      kvrConfig.kvr_stateFFPCacheSize = row.setting;
      Shim3D_Start(&recordingHostOps);
      // One setting sizes the program caches of all stages alike.
      for (LRUCache *cache : shim3D.programCaches) {
         EXPECT_EQ(cache->capacity, row.capacity);
      }
   }
}


/*
 * Contexts.
 */

using ShimContextTest = ShimTest;

TEST_F(ShimContextTest, ANewContextHoldsTheDefaults)
{
   ShimContext *ctx = Legacy(5);
   ASSERT_NE(ctx, nullptr);
   const ShimContextState &st = ctx->state;
   const ShimRenderState &rs = st.renderState;

   // The limit is one more than the highest context id in use, here 5 + 1, so a loop over contexts
   // can stop below it.
   EXPECT_EQ(shim3D.contextLimit, 6u);
   EXPECT_EQ(rs.lineWidth, 1.0f);
   EXPECT_EQ(rs.pointSize, 1.0f);
   EXPECT_EQ(rs.multiSampleMask, 0xFFFFFFFFu);
   EXPECT_EQ(std::vector<float>(rs.blendFactor, rs.blendFactor + 4),
             (std::vector<float>{ 0, 0, 0, 1.0f }));
   EXPECT_EQ(rs.pixelAtHalfInteger, 0);
   EXPECT_EQ(rs.primitiveRestartEnable, 0);
   for (const ShimShaderBinding &s : st.shaders) {
      EXPECT_EQ(s.shaderId, SHIM_ID_NONE);
   }
   for (const ShimBufferBinding &b : st.vertexBuffers) {
      EXPECT_EQ(b.sid, SHIM_ID_NONE);
   }
   EXPECT_EQ(st.indexBuffer.sid, SHIM_ID_NONE);
   for (const auto &stage : st.constantBuffers) {
      for (const ShimConstantBufferBinding &cb : stage) {
         EXPECT_EQ(cb.sid, SHIM_ID_NONE);
      }
   }
   for (uint32 sid : st.streamOutTargets) {
      EXPECT_EQ(sid, SHIM_ID_NONE);
   }
   EXPECT_EQ(st.uavSpliceIndex, SHIM_ID_NONE);
   EXPECT_EQ(st.predication.queryId, SHIM_ID_NONE);
   // The layout pointer leads into the context itself, so a new context can be read without a null
   // check. A state copied elsewhere would still point into this context.
   EXPECT_EQ(st.elementLayout, &ctx->emptyLayout);
   EXPECT_TRUE(AllZero(st.viewports, sizeof st.viewports));
   EXPECT_EQ(ctx->dirty.flags, 0u);
   // An empty range has first at its top value and last at 0. Merging takes the smaller first and
   // the larger last, so the first real entry replaces both ends.
   EXPECT_EQ(ctx->dirty.ranges[1].floats.first, 255);
   EXPECT_EQ(ctx->dirty.derivedRanges[2].first, 183);
   EXPECT_EQ(ctx->keys.vs.contextId, 5u);
   EXPECT_EQ(ctx->keys.vs.gsContextId, 5u);
   EXPECT_EQ(ctx->keys.ps.contextId, 5u);
   // 127 sets bits 0 to 6, so the matrix cache starts out dirty although the state flags above
   // start clear.
   EXPECT_EQ(ctx->matrixCache.dirty, 127u);
   EXPECT_EQ(ctx->samplerCache->capacity, 256u);
   // Program caches are shared by pointer between contexts, while the sampler cache belongs to one
   // context. That sharing is why the program keys carry a context id.
   EXPECT_EQ(ctx->programCaches, shim3D.programCaches);

   /* A DX context adds its render states and marks them. */
   hostRecorder.contextIds.push_back(7);
   // The id queued in the recorder comes back as the context's id and array index: the host
   // chooses ids, not the shim.
   EXPECT_EQ(Shim3D_DXDefineContext(), 7u);
   ShimContext *dx = shim3D.contexts[7];
   EXPECT_EQ(dx->state.renderState.pixelAtHalfInteger, 1);
   EXPECT_EQ(dx->state.renderState.primitiveRestartEnable, 1);
   EXPECT_EQ(dx->state.renderState.primitiveRestartIndex, 0xFFFFFFFFu);
   // A legacy context starts with no flags at all. The DX values differ from the common defaults,
   // so both the group flag and the bits of the single slots have to announce them.
   EXPECT_EQ(dx->dirty.flags, (uint32)SHIM_DIRTY_RENDER_STATES);
   EXPECT_EQ(dx->dirty.renderStateMask,
             (1ull << 28) | (1ull << 32) | (1ull << 33) | (1ull << 34));
   // The log was not cleared, so the own context made at start comes first, followed by the legacy
   // and the DX one.
   EXPECT_EQ(hostRecorder.Starting("hostCreateContext"),
             (Calls{ "hostCreateContext(1)", "hostCreateContext(0)",
                     "hostCreateContext(1)" }));
}


TEST_F(ShimContextTest, HostIdsBeyondTheArrayAndBadIdsAreRefused)
{
   /* 520 and above is destroyed again; ~0 names no context. */
   hostRecorder.contextIds = { 520, 0xFFFFFFFF, 519 };
   hostRecorder.calls.clear();
   EXPECT_EQ(Shim3D_DefineContext(), SHIM_ID_NONE);
   EXPECT_EQ(Shim3D_DXDefineContext(), SHIM_ID_NONE);
   EXPECT_EQ(Shim3D_DefineContext(), 519u);
   EXPECT_EQ(hostRecorder.calls,
             (Calls{ "hostCreateContext(0)", "hostDestroyContext(520)",
                     "hostCreateContext(1)", "hostCreateContext(0)" }));
   // 519 + 1 gives 520. The refused id 520 must not have raised the limit to 521.
   EXPECT_EQ(shim3D.contextLimit, 520u);

   /* Operations on no context do nothing. */
   hostRecorder.calls.clear();
   // Id 3 lies inside the array but its slot is empty, so it needs the null check; 520 is the
   // first index past the end, and the other two are far beyond it and need the range check.
   for (uint32 cid : { 3u, 520u, 4000u, 0xFFFFFFFFu }) {
      SCOPED_TRACE(cid);
      Shim3D_DestroyContext(cid);
      Shim3D_DXDestroyContext(cid);
      Shim3D_DestroyShader(cid, 1, 0);
      Shim3D_LogDirtyState(cid);
      EXPECT_EQ(ShimSelectContext(cid), nullptr);
   }
   EXPECT_TRUE(hostRecorder.calls.empty());
   EXPECT_NE(shim3D.contexts[519], nullptr);
}


TEST_F(ShimContextTest, SelectLooksProgramsUpOnlyWhenTheContextChanges)
{
   ShimContext *a = Legacy(2);
   ShimContext *b = Legacy(3);
   // The program is put into the shared cache by hand under the context's present key, so no
   // shader has to be built.
   ShimProgram *vs = ShimInsertProgram(SHIM_STAGE_VS, &a->keys.vs, 40);

   EXPECT_EQ(ShimSelectContext(2), a);
   EXPECT_EQ(a->programs[SHIM_STAGE_VS], vs);
   // A miss leaves a null entry. Selecting only looks programs up and does not create one.
   EXPECT_EQ(a->programs[SHIM_STAGE_PS], nullptr);

   /* A program cached since is not seen until the context changes. */
   ShimProgram *ps = ShimInsertProgram(SHIM_STAGE_PS, &a->keys.ps, 41);
   // Selecting the current context again skips the lookup, so code that adds a program cannot rely
   // on this call to make it visible.
   EXPECT_EQ(ShimSelectContext(2), a);
   EXPECT_EQ(a->programs[SHIM_STAGE_PS], nullptr);

   EXPECT_EQ(ShimSelectContext(3), b);
   // Both contexts hold the same default keys apart from the context id, and that id alone makes
   // this lookup miss.
   EXPECT_EQ(b->programs[SHIM_STAGE_VS], nullptr);
   EXPECT_EQ(b->programs[SHIM_STAGE_PS], nullptr);
   EXPECT_EQ(ShimSelectContext(2), a);
   EXPECT_EQ(a->programs[SHIM_STAGE_VS], vs);
   EXPECT_EQ(a->programs[SHIM_STAGE_PS], ps);
}


TEST_F(ShimContextTest, DestroyRemovesOnlyItsOwnPrograms)
{
   ShimContext *a = Legacy(2);
   ShimContext *b = Legacy(3);
   uint32 id = 100;
   // Context 2 gets ids 100 to 102 and context 3 gets 103 to 105. Geometry programs are filed
   // under the vertex key.
   for (ShimContext *ctx : { a, b }) {
      ShimInsertProgram(SHIM_STAGE_VS, &ctx->keys.vs, id++);
      ShimInsertProgram(SHIM_STAGE_PS, &ctx->keys.ps, id++);
      ShimInsertProgram(SHIM_STAGE_GS, &ctx->keys.vs, id++);
   }
   ShimSelectContext(2);
   hostRecorder.calls.clear();

   Shim3D_DestroyContext(2);
   // The context's programs go first, in stage order, and the host context last.
   EXPECT_EQ(hostRecorder.calls,
             (Calls{ "hostDestroyShader(100)", "hostDestroyShader(101)",
                     "hostDestroyShader(102)", "hostDestroyContext(2)" }));
   EXPECT_EQ(shim3D.contexts[2], nullptr);
   // Context 2 was selected. If its id stayed current, a later context with the same id would
   // count as selected already and skip its program lookup.
   EXPECT_EQ(shim3D.current, SHIM_ID_NONE);
   for (LRUCache *cache : shim3D.programCaches) {
      EXPECT_EQ(cache->count, 1u);
   }
   EXPECT_EQ(ShimSelectContext(3)->programs[SHIM_STAGE_PS]->shaderId, 104u);
}


TEST_F(ShimContextTest, DestroyShaderDropsPixelProgramsEverywhereVertexOnlyHere)
{
   ShimContext *a = Legacy(2);
   ShimContext *b = Legacy(3);
   // Both contexts use shader 9 for both stages. The host ids tell them apart: 202 and 302 belong
   // to context 2, 203 and 303 to context 3.
   for (ShimContext *ctx : { a, b }) {
      ctx->keys.vs.vsId = 9;
      ctx->keys.ps.psId = 9;
      ShimProgram *vs = ShimInsertProgram(SHIM_STAGE_VS, &ctx->keys.vs,
                                          200 + ctx->id);
      ShimProgram *ps = ShimInsertProgram(SHIM_STAGE_PS, &ctx->keys.ps,
                                          300 + ctx->id);
      ctx->state.shaders[SHIM_STAGE_VS].shaderId = vs->shaderId;
      ctx->state.shaders[SHIM_STAGE_PS].shaderId = ps->shaderId;
   }
   // Selecting context 3 fills its programs array, so the null expected at the end shows a real
   // removal.
   ShimSelectContext(3);
   hostRecorder.calls.clear();

   /* Type 0: the vertex programs of shader 9 in context 2 alone. */
   Shim3D_DestroyShader(2, 9, 0);
   EXPECT_EQ(hostRecorder.calls, (Calls{ "hostDestroyShader(202)" }));
   EXPECT_EQ(a->state.shaders[SHIM_STAGE_VS].shaderId, SHIM_ID_NONE);
   EXPECT_EQ(a->programs[SHIM_STAGE_VS], nullptr);
   EXPECT_EQ(b->state.shaders[SHIM_STAGE_VS].shaderId, 203u);

   /* Type 1: the pixel programs of shader 9 in every context. */
   hostRecorder.calls.clear();
   Shim3D_DestroyShader(2, 9, 1);
   std::vector<std::string> calls = hostRecorder.calls;
   // The order in which the cache gives up the two programs is not part of the rule, so the calls
   // are sorted before comparing.
   std::sort(calls.begin(), calls.end());
   EXPECT_EQ(calls, (Calls{ "hostDestroyShader(302)", "hostDestroyShader(303)" }));
   EXPECT_EQ(a->state.shaders[SHIM_STAGE_PS].shaderId, SHIM_ID_NONE);
   EXPECT_EQ(b->state.shaders[SHIM_STAGE_PS].shaderId, SHIM_ID_NONE);
   // Context 3 is the current one and would not look its programs up again, so the entry has to be
   // cleared at once or it would outlive the cached program.
   EXPECT_EQ(b->programs[SHIM_STAGE_PS], nullptr);
   EXPECT_EQ(shim3D.programCaches[SHIM_STAGE_VS]->count, 1u);
   EXPECT_EQ(shim3D.programCaches[SHIM_STAGE_PS]->count, 0u);

   /* Ids beyond the shader pool destroy nothing on the host. */
   hostRecorder.calls.clear();
   // 16384 is the pool's maximum size, so valid ids end at 16383 and this is the first one
   // outside.
   ShimDestroyHostShader(16384);
   EXPECT_TRUE(hostRecorder.calls.empty());
}


TEST_F(ShimContextTest, SurfacesAndShadersGoToTheirHostSlots)
{
   hostRecorder.calls.clear();
   // The values show how arguments are reordered on the way: 0x28, 3, 2, 0x4 arrive after the
   // format as 2, 3, 0x28, 0x4, and the 11 is not passed on.
   KVRSurfaceID sid = KVRRenderOps_DefineSurface(
      &table, 0x28, 3, 2, 0x4, 11, SVGA3D_X8R8G8B8, 2, 4, 1, 5,
      SurfaceExtent{ 64, 32, 1 }, 6, 16, NULL);
   // No call for this definition is expected in the log, which holds the surface's two calls
   // alone.
   table.defineShader(0, 1, 0, 4, "abcd");
   KVRRenderOps_DestroySurface(&table, sid);
   EXPECT_EQ(hostRecorder.calls,
             (Calls{ "hostDefineSurface(" + std::to_string(sid) + "," +
                        std::to_string(SVGA3D_X8R8G8B8) +
                        ",2,3,0x28,0x4,2,4,1,5,64x32x1,6,16)",
                     "hostDestroySurface(" + std::to_string(sid) + ")" }));
}


/*
 * Caches.
 */

using ShimCacheTest = ShimTest;

TEST_F(ShimCacheTest, BlendKeysWithBlendingOffAndOneDefinePerKey)
{
   LegacyContextState legacy;
   Shim3D_InitLegacyContextState(&legacy);
   legacy.renderStates[5 /* BLENDENABLE */] = 0;
   // With blending off this factor has no effect, so the key must not carry it: srcBlend comes out
   // as 2 instead of 5. States that differ only in unused factors then share one host object.
   legacy.renderStates[32 /* SRCBLEND */] = 5;
   legacy.renderStates[91 /* COLORWRITEENABLE2 */] = 3;

   ShimBlendStateKey key;
   ShimMakeBlendKey(&legacy, &key);
   EXPECT_EQ(key.blendEnable, 0);
   EXPECT_EQ((std::vector<uint32>{ key.srcBlend, key.destBlend, key.blendOp,
                                   key.srcBlendAlpha, key.destBlendAlpha,
                                   key.blendOpAlpha }),
             (std::vector<uint32>{ 2, 1, 1, 2, 1, 1 }));
   // The write mask applies with blending off too, so it is kept in the key.
   EXPECT_EQ(key.writeMask[2], 3u);

   /* Blending on without separate alpha: the alpha factors follow. */
   legacy.renderStates[5] = 1;
   // Separate alpha is still off, so this 7 is ignored and the alpha factor repeats the colour
   // factor 5.
   legacy.renderStates[94 /* SRCBLENDALPHA */] = 7;
   ShimBlendStateKey on;
   ShimMakeBlendKey(&legacy, &on);
   EXPECT_EQ(on.srcBlendAlpha, 5u);

   hostRecorder.calls.clear();
   uint64 h = ShimLookupBlendState(&key);
   // A copy at another address has to hit, so keys are compared by content.
   ShimBlendStateKey same = key;
   EXPECT_EQ(ShimLookupBlendState(&same), h);
   EXPECT_NE(ShimLookupBlendState(&on), h);
   EXPECT_EQ(hostRecorder.Starting("hostDefineBlendState").size(), 2u);
   EXPECT_EQ(hostRecorder.Starting("hostDefineBlendState(0,1,8)").size(), 2u);
   // The last definition was for the key with blending on, whose factor reaches the host
   // unchanged.
   EXPECT_EQ(hostRecorder.lastBlendTargets[0].srcBlend, 5);
}


/* Views bound to two contexts, by a texture unit of each stage and as targets. */
class ShimViewTest : public ShimCacheTest {
protected:
   ShimContext *a, *b;
   KVRSurfaceID sid;
   uint64 srv, rtv, dsv;

   // The base set-up runs first, since contexts and lookups need a started shim. The three views
   // differ only in kind, which is enough to give three cache entries. They are bound by writing
   // the state directly, which sets no dirty bits.
   void SetUp() override
   {
      ShimCacheTest::SetUp();
      a = Legacy(2);
      b = Legacy(3);
      sid = Surface();
      ShimViewKey k = { SHIM_VIEW_SHADER_RESOURCE, sid, SVGA3D_X8R8G8B8, 0,
                        0, 1, 0, 1 };
      srv = ShimLookupView(&k);
      k.kind = SHIM_VIEW_RENDER_TARGET;
      rtv = ShimLookupView(&k);
      k.kind = SHIM_VIEW_DEPTH_STENCIL;
      dsv = ShimLookupView(&k);
      for (ShimContext *ctx : { a, b }) {
         ctx->state.resources[SHIM_STAGE_PS][3].view = srv;
         ctx->state.resources[SHIM_STAGE_PS][16].view = srv; /* beyond 0-15 */
         // Legacy texture units number the pixel slots 0 to 15 first and the vertex slots 0 to 3
         // after them, so vertex slot 1 is unit 16 + 1 = 17.
         ctx->state.resources[SHIM_STAGE_VS][1].view = srv;  /* unit 17 */
         ctx->state.resources[SHIM_STAGE_VS][5].view = srv;  /* beyond 0-3 */
         ctx->state.renderTargetViews[2] = rtv;
         ctx->state.depthStencilView = dsv;
      }
      hostRecorder.calls.clear();
   }

   // Unbinding walks the legacy texture units and the targets. The slots outside those units keep
   // their handle, which is why two checks still expect srv.
   void ExpectUnbound(ShimContext *ctx)
   {
      EXPECT_EQ(ctx->state.resources[SHIM_STAGE_PS][3].view, 0u);
      EXPECT_EQ(ctx->state.resources[SHIM_STAGE_VS][1].view, 0u);
      EXPECT_EQ(ctx->state.resources[SHIM_STAGE_PS][16].view, srv);
      EXPECT_EQ(ctx->state.resources[SHIM_STAGE_VS][5].view, srv);
      EXPECT_EQ(ctx->state.renderTargetViews[2], 0u);
      EXPECT_EQ(ctx->state.depthStencilView, 0u);
   }
};


TEST_F(ShimViewTest, ASurfaceDestroyUnbindsItsViewsWithDXDirtyBitsFirst)
{
   KVRRenderOps_DestroySurface(&table, sid);
   // Three view destroys come before the surface's own; the order among the views is left open.
   ASSERT_EQ(hostRecorder.calls.size(), 4u);
   EXPECT_EQ(hostRecorder.calls.back(),
             "hostDestroySurface(" + std::to_string(sid) + ")");
   for (ShimContext *ctx : { a, b }) {
      ExpectUnbound(ctx);
      // The depth-stencil view has no flag of its own here and is covered by the render-target
      // one.
      EXPECT_EQ(ctx->dirty.flags,
                SHIM_DIRTY_SHADER_RESOURCES | SHIM_DIRTY_RENDER_TARGETS);
      EXPECT_EQ(ctx->dirty.stages[SHIM_STAGE_PS].shaderResourceMask[0], 1ull << 3);
      EXPECT_EQ(ctx->dirty.stages[SHIM_STAGE_VS].shaderResourceMask[0], 1ull << 1);
      // The count covers all 8 targets although just slot 2 changed.
      EXPECT_EQ(ctx->dirty.renderTargetCount, 8);
      EXPECT_EQ(ctx->pendingLegacyFlags, 0);
   }
   EXPECT_EQ(shim3D.viewCache->count, 0u);
}


TEST_F(ShimViewTest, AnEvictedViewTellsTheLegacyPath)
{
   // Three views are cached, so three evictions empty the cache whatever their order.
   for (int i = 0; i < 3; i++) {
      LRUCache_EvictOldest(shim3D.viewCache);
   }
   EXPECT_EQ(hostRecorder.Starting("hostDestroyView").size(), 3u);
   for (ShimContext *ctx : { a, b }) {
      ExpectUnbound(ctx);
      EXPECT_EQ(ctx->dirty.flags, 0u);
      EXPECT_EQ(ctx->pendingLegacyFlags,
                SHIM_PENDING_TEXTURES | SHIM_PENDING_TARGETS);
      EXPECT_EQ(ctx->pendingTextureUnits, (1u << 3) | (1u << 17));
      // In a unit's change mask 0x2 stands for a changed view; a changed sampler sets 0x100
      // instead.
      EXPECT_EQ(ctx->unitChanges[3], 0x2ull);
      EXPECT_EQ(ctx->unitChanges[17], 0x2ull);
      EXPECT_EQ(ctx->unitChanges[4], 0u);
   }
}


TEST_F(ShimViewTest, EqualKeysDefineOnceAndTheHostSeesTheDescription)
{
   // The four numbers differ, so a swapped field would show. The -1 reaches the host as 1.
   ShimViewKey k = { SHIM_VIEW_SHADER_RESOURCE, sid, SVGA3D_X8R8G8B8, -1,
                     1, 2, 3, 4 };
   // The dimension is not in the key. It comes from the host's answer about the surface, so it is
   // set before the lookup.
   hostRecorder.surfaceKinds[sid] = SHIM_SURFACE_CUBE;
   uint64 h = ShimLookupView(&k);
   EXPECT_EQ(ShimLookupView(&k), h);
   EXPECT_EQ(hostRecorder.Starting("hostDefineView").size(), 1u);
   const ShimViewDesc &d = hostRecorder.lastView;
   EXPECT_EQ(d.forceSrgb, 1);
   EXPECT_EQ(d.dimension, (uint32)SHIM_SURFACE_CUBE);
   EXPECT_EQ((std::vector<uint32>{ d.firstMip, d.mipCount, d.firstLayer,
                                   d.layerCount }),
             (std::vector<uint32>{ 1, 2, 3, 4 }));

   /* A failed creation is cached like any other handle. */
   k.firstMip = 0;
   // The changed firstMip makes a new key; the old one would return its cached handle and never
   // ask the host.
   hostRecorder.viewAnswer = 0;
   EXPECT_EQ(ShimLookupView(&k), 0u);
   EXPECT_EQ(ShimLookupView(&k), 0u);
}


TEST_F(ShimViewTest, AnEvictedSamplerLeavesItsSlotsForTheLegacyPath)
{
   ShimSamplerDesc desc = {};
   uint8 key[SHIM_SAMPLER_KEY_SIZE] = { 1 };
   uint64 s = ShimLookupSampler(a, key, &desc);
   EXPECT_EQ(ShimLookupSampler(a, key, &desc), s);
   a->state.resources[SHIM_STAGE_PS][0].sampler = s;
   a->state.resources[SHIM_STAGE_VS][3].sampler = s;  /* unit 19 */
   // The sampler came from the cache of the other context, so an eviction has to search all
   // contexts and not just the cache's owner.
   b->state.resources[SHIM_STAGE_PS][15].sampler = s;

   LRUCache_EvictOldest(a->samplerCache);
   EXPECT_EQ(a->state.resources[SHIM_STAGE_PS][0].sampler, 0u);
   EXPECT_EQ(a->state.resources[SHIM_STAGE_VS][3].sampler, 0u);
   EXPECT_EQ(b->state.resources[SHIM_STAGE_PS][15].sampler, 0u);
   EXPECT_EQ(a->pendingTextureUnits, (1u << 0) | (1u << 19));
   EXPECT_EQ(b->pendingTextureUnits, 1u << 15);
   EXPECT_EQ(a->unitChanges[19], 0x100ull);
   EXPECT_EQ(b->pendingLegacyFlags, SHIM_PENDING_TEXTURES);
}


TEST_F(ShimCacheTest, TrimmingLeavesTwentySamplerAndTwentyNineViewPlaces)
{
   ShimContext *ctx = Legacy(2);
   ShimSamplerDesc desc = {};
   // Each index goes into the first key bytes, giving 256 distinct keys, exactly the cache's
   // capacity.
   for (uint32 i = 0; i < 256; i++) {
      uint8 key[SHIM_SAMPLER_KEY_SIZE] = {};
      memcpy(key, &i, sizeof i);
      ShimLookupSampler(ctx, key, &desc);
   }
   KVRSurfaceID sid = Surface();
   for (uint32 i = 0; i < 2048; i++) {
      ShimViewKey k = { SHIM_VIEW_SHADER_RESOURCE, sid, SVGA3D_X8R8G8B8, 0,
                        i, 1, 0, 1 };
      ShimLookupView(&k);
   }
   ASSERT_EQ(ctx->samplerCache->count, 256u);
   ASSERT_EQ(shim3D.viewCache->count, 2048u);

   ShimTrimCaches(ctx);
   // 256 - 20 leaves 236 samplers and 2048 - 29 leaves 2019 views. That many new entries fit
   // before an insertion has to evict one and unbind it.
   EXPECT_EQ(ctx->samplerCache->count, 256u - 20);
   EXPECT_EQ(shim3D.viewCache->count, 2048u - 29);
   ShimTrimCaches(ctx);
   // The places are already free, so a second trim removes nothing more.
   EXPECT_EQ(ctx->samplerCache->count, 256u - 20);
   EXPECT_EQ(hostRecorder.Starting("hostDestroySampler").size(), 20u);
   EXPECT_EQ(hostRecorder.Starting("hostDestroyView").size(), 29u);
}

} // namespace
