/*
 * test_glQuery.cpp --
 *
 *    Guest queries and predication on llvmpipe with real GL queries: the
 *    test draws rectangles of known pixel counts itself, starting the
 *    context's samples before each draw as the draw path does. Wrappers
 *    of the GL's query calls count reads and conditional rendering, and
 *    fake results where a count must be out of reach of a real draw.
 */

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "glTest.h"
#include "GLContext.h"
#include "GLManager.h"
#include "GLQuery.h"
#include "GLShaderInternal.h"

namespace {

constexpr char kVertex[] =
   "#version 150\n"
   "void main() {\n"
   "   vec2 p = vec2(gl_VertexID == 1 || gl_VertexID >= 4 ? 1.0 : -1.0,\n"
   "                 gl_VertexID == 2 || gl_VertexID == 3 || gl_VertexID == 5 ? 1.0 : -1.0);\n"
   "   gl_Position = vec4(p, 0.0, 1.0);\n"
   "}\n";
constexpr char kFragment[] =
   "#version 150\n"
   "out vec4 colour;\n"
   "void main() { colour = vec4(1.0); }\n";

constexpr uint32 kTargetSize = 8;

/*
 * Query results read through the slot; the cases that give a handler fix
 * the results to counts no draw of theirs on llvmpipe yields (distinct
 * counts per kind, a full ring, counts past 32 and 63 bits).
 */
using Reads = GLSlotWrap<ulvo_glGetQueryObjectui64v>;
using Conditionals = GLSlotWrap<ulvo_glBeginConditionalRender>;


class GLQueryTest : public GLTest {
protected:
   bool Begin()
   {
      if (!StartEGL() || !StartManager()) {
         return false;
      }
      GLContext_Define(0, SHIM_CONTEXT_DX);
      GLRenderer_SetCurrentContext(0, nullptr, &dirty);
      ctx = glContextTable.contexts[0];
      program = GLShader_CreateInternalProgram(kVertex, nullptr, kFragment);
      ulvo_glGenVertexArrays(1, &vertexArray);
      ulvo_glBindVertexArray(vertexArray);
      ulvo_glGenTextures(1, &texture);
      ulvo_glBindTexture(GL_TEXTURE_2D, texture);
      ulvo_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kTargetSize, kTargetSize, 0, GL_RGBA,
                        GL_UNSIGNED_BYTE, nullptr);
      ulvo_glGenFramebuffers(1, &framebuffer);
      ulvo_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
      ulvo_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                  texture, 0);
      ulvo_glUseProgram(program->glName);
      begun = true;
      return true;
   }
   void TearDown() override
   {
      if (begun) {
         ulvo_glBindFramebuffer(GL_FRAMEBUFFER, 0);
         ulvo_glDeleteFramebuffers(1, &framebuffer);
         ulvo_glDeleteTextures(1, &texture);
         ulvo_glDeleteVertexArrays(1, &vertexArray);
         GLShader_DestroyProgram(program);
      }
      GLTest::TearDown();
   }

   /* Draws a rectangle of width x height pixels (two triangles, six vertices). */
   void Draw(uint32 width, uint32 height = 1)
   {
      GLQuery_BeginSamples(ctx);
      ulvo_glViewport(0, 0, (GLsizei)width, (GLsizei)height);
      ulvo_glDrawArrays(GL_TRIANGLES, 0, 6);
   }

   uint32 Define(uint32 type, uint32 flags = 0, const void *initial = nullptr)
   {
      return GLQuery_Define(0, type, flags, initial);
   }

   template <typename T>
   T Result(uint32 id)
   {
      std::vector<uint8> bytes(GLQUERY_RESULT_BYTES);
      GLQuery_GetResult(id, bytes.data());
      T v;
      memcpy(&v, bytes.data(), sizeof v);
      return v;
   }

   /* Events of the ring that name q. */
   uint32 EventsOf(const GLQueryRecord *q) const
   {
      const GLQueryContextState &s = ctx->query;
      uint32 n = 0;
      for (uint32 i = 0; i < s.count; i++) {
         n += s.ring[(s.head + i) % GLQUERY_RING_SIZE].query == q;
      }
      return n;
   }

   GLContext *ctx = nullptr;
   ShimDirtyState dirty = {};
   GLProgram *program = nullptr;
   GLuint vertexArray = 0, texture = 0, framebuffer = 0;
   bool begun = false;
};

} // namespace


TEST_F(GLQueryTest, OverlappingOcclusionQueriesShareSamples)
{
   ASSERT_TRUE(Begin());
   uint32 a = Define(GLQUERY_OCCLUSION);
   uint32 b = Define(GLQUERY_OCCLUSION64);
   GLQuery_Begin(a);
   Draw(1);
   GLQuery_Begin(b);
   Draw(2);
   GLQuery_End(a);
   Draw(4);
   GLQuery_End(b);
   EXPECT_EQ(Result<uint32>(a), 3u);
   EXPECT_EQ(Result<uint64>(b), 6u);
   EXPECT_EQ(GLQuery_Lookup(a)->state, (uint32)GLQUERY_STATE_TRUE);

   /* A begin starts the count again; one GL sample query runs per kind. */
   GLSlotWrap<ulvo_glBeginQuery> begins;
   GLQuery_Begin(a);
   GLQuery_Begin(b);
   Draw(2);
   Draw(2);
   GLQuery_End(a);
   GLQuery_End(b);
   EXPECT_EQ(begins.Calls(), 1u);
   EXPECT_EQ(Result<uint32>(a), 4u);
   EXPECT_EQ(Result<uint64>(b), 4u);

   /* Without a draw: zero, decided false. */
   uint32 c = Define(GLQUERY_OCCLUSION_PREDICATE);
   GLQuery_Begin(c);
   GLQuery_End(c);
   EXPECT_EQ(Result<uint32>(c), 0u);
   EXPECT_EQ(GLQuery_Lookup(c)->state, (uint32)GLQUERY_STATE_FALSE);
   EXPECT_FALSE(GLQuery_CheckPredicate(ctx, GLQuery_Lookup(c), 0, TRUE));
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLQueryTest, TimestampsAndPipelineStatistics)
{
   ASSERT_TRUE(Begin());
   /* The disjoint word keeps its initial bytes. */
   const uint8 initial[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0 };
   uint32 disjoint = Define(GLQUERY_TIMESTAMP_DISJOINT, 0, initial);
   GLQuery_Begin(disjoint);
   GLQuery_End(disjoint);
   uint8 out[12];
   GLQuery_GetResult(disjoint, out);
   uint64 frequency;
   memcpy(&frequency, out, 8);
   EXPECT_EQ(frequency, 1000000000u);
   EXPECT_EQ(out[8], 7u);

   uint32 stamp = Define(GLQUERY_TIMESTAMP);
   GLQuery_End(stamp);
   EXPECT_NE(Result<uint64>(stamp), 0u);
   EXPECT_EQ(GLQuery_Lookup(stamp)->glName, 0u);

   ASSERT_TRUE(ulvoExt_GL_ARB_pipeline_statistics_query.supported);
   uint32 stats = Define(GLQUERY_PIPELINE_STATS);
   GLQuery_Begin(stats);
   Draw(2, 2);
   GLQuery_End(stats);
   std::vector<uint64> words(11);
   GLQuery_GetResult(stats, words.data());
   EXPECT_EQ(words[0], 6u);  /* input-assembler vertices */
   EXPECT_EQ(words[1], 2u);  /* input-assembler primitives */
   EXPECT_GE(words[2], 4u);  /* vertex-shader invocations */
   EXPECT_EQ(words[5], 2u);  /* clipper invocations */
   EXPECT_GE(words[7], 4u);  /* pixel-shader invocations */
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLQueryTest, PredicateWithOneSamplePending)
{
   ASSERT_TRUE(Begin());
   struct Row {
      uint32 value;
      Bool gpuAllowed;
      unsigned conditionals, reads;
      Bool runs;
   };
   /* One pixel passes: the decided predicate is true. */
   const Row rows[] = {
      { 0, TRUE, 1, 0, TRUE },   /* the GL decides */
      { 1, TRUE, 0, 1, FALSE },  /* waits: the result equals the value */
      { 0, FALSE, 0, 1, TRUE },  /* a copy waits */
   };
   for (const Row &r : rows) {
      uint32 q = Define(GLQUERY_OCCLUSION_PREDICATE);
      GLQuery_Begin(q);
      Draw(1);
      GLQuery_End(q);
      GLQueryRecord *rec = GLQuery_Lookup(q);
      ASSERT_EQ(rec->state, (uint32)GLQUERY_STATE_ONE_PENDING);
      Conditionals conditionals;
      Reads reads;
      EXPECT_EQ(GLQuery_CheckPredicate(ctx, rec, r.value, r.gpuAllowed), r.runs) << r.value;
      EXPECT_EQ(conditionals.Calls(), r.conditionals) << r.value;
      EXPECT_EQ(reads.Calls(), r.reads) << r.value;
      EXPECT_EQ(ctx->query.conditionalActive, r.conditionals) << r.value;
      GLQuery_Flush(ctx);
      EXPECT_EQ(ctx->query.conditionalActive, 0u);
      /* An answer that relied on conditional rendering is forgotten with it. */
      EXPECT_EQ(ctx->query.predicate == nullptr, r.conditionals == 1) << r.value;
      GLQuery_Destroy(q);
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLQueryTest, PredicationEntry)
{
   ASSERT_TRUE(Begin());
   auto state = std::make_unique<ShimContextState>();
   uint32 q = Define(GLQUERY_OCCLUSION_PREDICATE);
   GLQuery_Begin(q);
   Draw(1);

   state->predication = { GLQUERY_INVALID_ID, 0 };
   EXPECT_TRUE(GLDraw_CheckPredication(state.get(), TRUE));
   /* Never ended: the operation runs. */
   state->predication = { q, 1 };
   EXPECT_TRUE(GLDraw_CheckPredication(state.get(), TRUE));
   GLQuery_End(q);
   EXPECT_FALSE(GLDraw_CheckPredication(state.get(), TRUE));
   /* The cached answer, then a new predication forgets it. */
   Reads reads;
   EXPECT_FALSE(GLDraw_CheckPredication(state.get(), TRUE));
   glManager.dirty.flags |= SHIM_DIRTY_PREDICATION;
   state->predication.value = 0;
   EXPECT_TRUE(GLDraw_CheckPredication(state.get(), TRUE));
   EXPECT_EQ(glManager.dirty.flags & SHIM_DIRTY_PREDICATION, 0u);
   EXPECT_EQ(reads.Calls(), 0u);
   /* Without a current context a predicated operation is skipped. */
   glContextTable.current = GLCONTEXT_NONE;
   EXPECT_FALSE(GLDraw_CheckPredication(state.get(), TRUE));
}


TEST_F(GLQueryTest, StreamQueriesAndOverflow)
{
   ASSERT_TRUE(Begin());
   /* Each GL query answers by its target: 5 primitives generated, 3 written. */
   std::map<GLuint, GLenum> targets;
   GLSlotWrap<ulvo_glBeginQuery> begins([&](GLenum target, GLuint name) {
      targets[name] = target;
      GLSlotWrap<ulvo_glBeginQuery>::Real()(target, name);
   });
   GLSlotWrap<ulvo_glBeginQueryIndexed> indexed([&](GLenum target, GLuint index, GLuint name) {
      targets[name] = target;
      GLSlotWrap<ulvo_glBeginQueryIndexed>::Real()(target, index, name);
   });
   Reads reads([&](GLuint name, GLenum, GLuint64 *v) {
      *v = targets[name] == GL_PRIMITIVES_GENERATED ? 5 : 3;
   });
   struct Row {
      uint32 type;
      uint32 segments;
      std::vector<uint64> words;  /* the result's first words */
      uint32 state;
   };
   const Row rows[] = {
      { GLQUERY_STREAMOUTPUT_STATS, 1, { 3, 5 }, GLQUERY_STATE_UNDECIDED },
      { GLQUERY_STREAMOUTPUT_STATS_STREAM0 + 1, 2, { 6, 10 }, GLQUERY_STATE_UNDECIDED },
      { GLQUERY_STREAM_OVERFLOW_PREDICATE, 1, { 1 }, GLQUERY_STATE_TRUE },
      { GLQUERY_STREAM_OVERFLOW_PREDICATE_STREAM0 + 3, 1, { 1 }, GLQUERY_STATE_TRUE },
      { GLQUERY_STREAM_OVERFLOW_PREDICATE, 0, { 0 }, GLQUERY_STATE_FALSE },
   };
   for (const Row &r : rows) {
      uint32 q = Define(r.type);
      GLQuery_Begin(q);
      for (uint32 i = 0; i < r.segments; i++) {
         Draw(1);
         GLQuery_EndSamples(ctx, ~0u);
      }
      GLQuery_End(q);
      std::vector<uint64> words(GLQUERY_RESULT_BYTES / 8);
      GLQuery_GetResult(q, words.data());
      if (r.words.size() == 1) {
         words[0] &= 0xFFFFFFFFu;  /* a 4-byte answer */
      }
      words.resize(r.words.size());
      EXPECT_EQ(words, r.words) << r.type;
      EXPECT_EQ(GLQuery_Lookup(q)->state, r.state) << r.type;
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLQueryTest, FullRingProcessedBeforeTheNextEvent)
{
   ASSERT_TRUE(Begin());
   uint32 q = Define(GLQUERY_OCCLUSION64);
   GLQuery_Begin(q);
   Reads reads([](GLuint, GLenum, GLuint64 *v) { *v = 1; });
   /* The begin and 2047 samples fill the ring. */
   for (uint32 i = 1; i < GLQUERY_RING_SIZE; i++) {
      GLQuery_BeginSamples(ctx);
      GLQuery_EndSamples(ctx, 1u << GLQUERY_KIND_SAMPLES_PASSED);
   }
   ASSERT_EQ(ctx->query.count, GLQUERY_RING_SIZE);
   EXPECT_EQ(reads.Calls(), 0u);
   GLQuery_End(q);
   EXPECT_EQ(reads.Calls(), GLQUERY_RING_SIZE - 1);
   EXPECT_EQ(ctx->query.count, 1u);
   EXPECT_EQ(Result<uint64>(q), GLQUERY_RING_SIZE - 1);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLQueryTest, CountsSaturate)
{
   ASSERT_TRUE(Begin());
   uint32 narrow = Define(GLQUERY_OCCLUSION);
   uint32 wide = Define(GLQUERY_OCCLUSION64);
   GLQuery_Begin(narrow);
   GLQuery_Begin(wide);
   Reads reads([](GLuint, GLenum, GLuint64 *v) { *v = 0x8000000000000001ull; });
   for (int i = 0; i < 2; i++) {
      Draw(1);
      GLQuery_EndSamples(ctx, 1u << GLQUERY_KIND_SAMPLES_PASSED);
   }
   GLQuery_End(narrow);
   GLQuery_End(wide);
   EXPECT_EQ(Result<uint32>(narrow), 0xFFFFFFFFu);
   EXPECT_EQ(Result<uint64>(wide), 0xFFFFFFFFFFFFFFFFull);
   EXPECT_EQ(reads.Calls(), 2u);
}


TEST_F(GLQueryTest, DestroyedOpenQueryLeavesNothingQueued)
{
   ASSERT_TRUE(Begin());
   uint32 a = Define(GLQUERY_OCCLUSION);
   GLQuery_Begin(a);
   Draw(1);
   GLQueryRecord *rec = GLQuery_Lookup(a);
   ASSERT_EQ(EventsOf(rec), 1u);
   GLQuery_Destroy(a);
   EXPECT_EQ(EventsOf(rec), 0u);
   EXPECT_EQ(ctx->query.openMask, 0u);
   EXPECT_EQ(ctx->query.refCount[GLQUERY_KIND_SAMPLES_PASSED], 0u);

   /* The record comes back for the next query, which counts only its own draws. */
   uint32 b = Define(GLQUERY_OCCLUSION);
   EXPECT_EQ(GLQuery_Lookup(b), rec);
   GLQuery_Begin(b);
   Draw(2);
   GLQuery_End(b);
   EXPECT_EQ(Result<uint32>(b), 2u);

   /* Past a full free list records are freed, and the ring holds none of them. */
   std::vector<uint32> ids;
   for (uint32 i = 0; i <= GLQUERY_FREE_LIST_MAX; i++) {
      ids.push_back(Define(GLQUERY_OCCLUSION));
   }
   GLQuery_Begin(ids.back());
   Draw(1);
   for (uint32 id : ids) {
      GLQuery_Destroy(id);
   }
   EXPECT_EQ(ctx->query.freeCount, GLQUERY_FREE_LIST_MAX);
   GLQuery_ProcessEvents(ctx, nullptr, TRUE);

   /* A context's queries go with it, open or not. */
   GLContext_Define(1, SHIM_CONTEXT_DX);
   uint32 orphan = GLQuery_Define(1, GLQUERY_OCCLUSION, 0, nullptr);
   GLQuery_Begin(orphan);
   GLContext_Destroy(1);
   EXPECT_EQ(GLQuery_Lookup(orphan), nullptr);
   GLQuery_Destroy(orphan);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLQueryTest, QueriesBeyondTheLimitsKeepTheirInitialResult)
{
   ASSERT_TRUE(Begin());
   const uint32 initial = 0xABCD;
   std::vector<uint32> ids;
   for (uint32 i = 0; i < GLQUERY_MAX_OPEN + 2; i++) {
      ids.push_back(Define(GLQUERY_OCCLUSION, 0, &initial));
      GLQuery_Begin(ids.back());
   }
   EXPECT_EQ(Count("GLQuery: more than 64 queries open in one context"), 1u);
   Draw(2);
   for (uint32 id : ids) {
      GLQuery_End(id);
   }
   EXPECT_EQ(Result<uint32>(ids[0]), initial + 2);
   EXPECT_EQ(Result<uint32>(ids[GLQUERY_MAX_OPEN - 1]), initial + 2);
   EXPECT_EQ(Result<uint32>(ids[GLQUERY_MAX_OPEN]), initial);
   EXPECT_EQ(Result<uint32>(ids[GLQUERY_MAX_OPEN + 1]), initial);

   /* A context without a ring queues nothing. */
   GLQuery_DestroyContext(ctx);
   ASSERT_EQ(ctx->query.ring, nullptr);
   uint32 lone = Define(GLQUERY_OCCLUSION, 0, &initial);
   GLSlotWrap<ulvo_glGenQueries> gens;
   GLQuery_Begin(lone);
   Draw(1);
   GLQuery_End(lone);
   EXPECT_EQ(Result<uint32>(lone), initial);
   EXPECT_EQ(gens.Calls(), 0u);
   GLQuery_InitContext(ctx);
}


TEST_F(GLQueryTest, QueriesPastTheIdPoolAreRefused)
{
   ASSERT_TRUE(Begin());
   std::vector<uint32> ids;
   for (uint32 i = 0; i < GLQUERY_TABLE_ENTRIES - 1; i++) {
      ids.push_back(Define(GLQUERY_OCCLUSION));
      ASSERT_NE(ids.back(), GLQUERY_INVALID_ID) << i;
   }
   EXPECT_EQ(Define(GLQUERY_OCCLUSION), GLQUERY_INVALID_ID);
   EXPECT_EQ(Define(GLQUERY_TIMESTAMP), GLQUERY_INVALID_ID);
   EXPECT_EQ(Count("GLRenderer: Unable to create a query: all 6160 query ids are in use.\n"),
             2u);
   /* The refused id does nothing where a guest names it. */
   GLQuery_Begin(GLQUERY_INVALID_ID);
   GLQuery_End(GLQUERY_INVALID_ID);
   GLQuery_Destroy(GLQUERY_INVALID_ID);

   /* A freed id is handed out again. */
   GLQuery_Destroy(ids[100]);
   EXPECT_EQ(Define(GLQUERY_OCCLUSION), ids[100]);
   for (uint32 id : ids) {
      GLQuery_Destroy(id);
   }
}


TEST_F(GLQueryTest, CancelDropsSamplesNoQueryReads)
{
   ASSERT_TRUE(Begin());
   uint32 q = Define(GLQUERY_STREAMOUTPUT_STATS);
   GLQuery_Begin(q);
   for (uint32 i = 0; i < 600; i++) {
      GLQuery_BeginSamples(ctx);
      GLQuery_EndSamples(ctx, ~0u);
   }
   /* The begin and two samples per segment; the cancel's end comes after. */
   ASSERT_EQ(ctx->query.count, 1201u);
   GLSlotWrap<ulvo_glDeleteQueries> deletes;
   GLQuery_Cancel(q);
   EXPECT_EQ(deletes.Calls(), 255u);
   EXPECT_EQ(ctx->query.count, 1202u - 256u);
   EXPECT_EQ(EventsOf(GLQuery_Lookup(q)), 0u);
   Reads reads;
   GLQuery_ProcessEvents(ctx, nullptr, TRUE);
   EXPECT_EQ(reads.Calls(), 0u);
   EXPECT_EQ(ctx->query.count, 0u);
}
