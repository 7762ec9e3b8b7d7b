/*
 * GLQuery.cpp --
 *
 *    Guest queries over shared GL sample queries, the per-context event
 *    ring that resolves them in submission order, and predicated
 *    rendering (see GLQuery.h).
 *
 *    Every record that an event, the open set or the active set names is
 *    reset before it is reused or freed: reset cancels its queued events
 *    and takes it out of both sets.
 */

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#include "GLContext.h"
#include "GLManager.h"
#include "GLQuery.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "ulvo.h"
#include "vm_assert.h"

namespace {

// Draws are counted in sample segments, one GL query per kind, that all open guest queries share.
// Starting or stopping a guest query ends the running segments, and GLQuery_BeginSamples starts
// new ones for the kinds still wanted. Begins, ends, timestamps and samples go into the context's
// ring in order; GLQuery_ProcessEvents later replays it, keeping the set of active queries and
// adding each sample to those that count it. The open set thus follows submission and the active
// set follows resolution. Predication reads the state these steps leave in the record, or hands
// the last outstanding sample to GL conditional rendering.
constexpr uint32 kPoolInitialIds = 256;
// Records sit at slot id + 1 and slot 0 stays empty, so there is one id fewer than there are
// slots.
constexpr uint32 kPoolMaxIds = GLQUERY_TABLE_ENTRIES - 1;
// GL timestamps count nanoseconds, so there are 1000000000 ticks in a second.
constexpr uint64 kTimestampFrequency = 1000000000ull;
/* Cancel trims the ring only when it is this full, scanning this far. */
constexpr uint32 kCancelTrimFill = 1024;
constexpr uint32 kCancelTrimScan = 256;
uint32 poolFullCount;

constexpr uint32
StreamKinds(uint32 stream)
{
   // Each stream owns two adjacent kinds, primitives generated and then written. Stream 1 is the
   // pair of bits two places above stream 0.
   return 3u << (GLQUERY_KIND_STREAM0 + 2 * stream);
}

// With 21 kinds and statistics starting at kind 10, this is 0x1FFFFF without its low ten bits, or
// 0x1FFC00.
constexpr uint32 kStatsKinds = ((1u << GLQUERY_NUM_KINDS) - 1) & ~((1u << GLQUERY_KIND_STATS_FIRST) - 1);
constexpr uint32 kAllKinds = (1u << GLQUERY_NUM_KINDS) - 1;

// The size bounds copies to and from the caller, so it must match the guest's result layout. A
// type with no kinds takes part in no shared sample, and one that is not gpuResolved is returned
// without touching the ring.
struct TypeInfo {
   uint32 resultBytes;
   uint32 kinds;
   bool gpuResolved;
};

// Rows are indexed by query type, so their order must follow the type values. The 88 bytes of
// pipeline statistics are eleven 64-bit words.
constexpr std::array<TypeInfo, GLQUERY_NUM_TYPES> kTypes = { {
   { 4, 1u << GLQUERY_KIND_SAMPLES_PASSED, true },  /* Occlusion */
   { 8, 0, true },                                  /* Timestamp: a GL query of its own */
   { 12, 0, false },                                /* TimestampDisjoint */
   { 88, kStatsKinds, true },                       /* PipelineStats */
   { 4, 1u << GLQUERY_KIND_SAMPLES_PASSED, true },  /* OcclusionPredicate */
   { 16, StreamKinds(0), true },                    /* StreamoutputStats */
   { 4, StreamKinds(0), true },                     /* StreamOverflowPredicate */
   { 8, 1u << GLQUERY_KIND_SAMPLES_PASSED, true },  /* Occlusion64 */
   { 16, StreamKinds(0), true },
   { 16, StreamKinds(1), true },
   { 16, StreamKinds(2), true },
   { 16, StreamKinds(3), true },
   { 4, StreamKinds(0), true },
   { 4, StreamKinds(1), true },
   { 4, StreamKinds(2), true },
   { 4, StreamKinds(3), true },
} };

// Entries are indexed by kind. The four stream pairs repeat the same two targets, since the stream
// number is passed separately when the query begins.
constexpr std::array<GLenum, GLQUERY_NUM_KINDS> kKindTargets = {
   GL_SAMPLES_PASSED,
   GL_TIMESTAMP,
   GL_PRIMITIVES_GENERATED, GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN,
   GL_PRIMITIVES_GENERATED, GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN,
   GL_PRIMITIVES_GENERATED, GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN,
   GL_PRIMITIVES_GENERATED, GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN,
   GL_VERTICES_SUBMITTED_ARB,
   GL_PRIMITIVES_SUBMITTED_ARB,
   GL_VERTEX_SHADER_INVOCATIONS_ARB,
   GL_TESS_CONTROL_SHADER_PATCHES_ARB,
   GL_TESS_EVALUATION_SHADER_INVOCATIONS_ARB,
   GL_GEOMETRY_SHADER_INVOCATIONS,
   GL_GEOMETRY_SHADER_PRIMITIVES_EMITTED_ARB,
   GL_FRAGMENT_SHADER_INVOCATIONS_ARB,
   GL_COMPUTE_SHADER_INVOCATIONS_ARB,
   GL_CLIPPING_INPUT_PRIMITIVES_ARB,
   GL_CLIPPING_OUTPUT_PRIMITIVES_ARB,
};

/* The pipeline-statistics word that each statistics kind (from 10) adds to. */
constexpr std::array<uint32, GLQUERY_NUM_KINDS - GLQUERY_KIND_STATS_FIRST> kStatsWord = {
   0, 1, 2, 8, 9, 3, 4, 7, 10, 5, 6,
};

// Shared by all contexts, so the warning about too many open queries is logged once.
std::atomic<bool> tooManyOpenLogged;


bool
IsOcclusion(uint32 type)
{
   return type == GLQUERY_OCCLUSION || type == GLQUERY_OCCLUSION_PREDICATE ||
          type == GLQUERY_OCCLUSION64;
}


bool
IsOverflowPredicate(uint32 type)
{
   return type == GLQUERY_STREAM_OVERFLOW_PREDICATE ||
          (type >= GLQUERY_STREAM_OVERFLOW_PREDICATE_STREAM0 && type < GLQUERY_NUM_TYPES);
}


uint32
ResultBytes(uint32 type)
{
   // An unknown type has a size of zero, so copying its initial data or result moves nothing.
   return type < GLQUERY_NUM_TYPES ? kTypes[type].resultBytes : 0;
}


template <typename T>
T
Load(const GLQueryRecord *q, uint32 offset)
{
   // Values are copied bytewise because the result is a byte buffer that holds 32-bit and 64-bit
   // fields at varying offsets.
   T v;
   memcpy(&v, q->result + offset, sizeof v);
   return v;
}


template <typename T>
void
Store(GLQueryRecord *q, uint32 offset, T v)
{
   memcpy(q->result + offset, &v, sizeof v);
}


void
Add64(GLQueryRecord *q, uint32 offset, uint64 v)
{
   uint64 sum;
   // The sum sticks at the largest 64-bit value instead of wrapping to a small count.
   Store<uint64>(q, offset, __builtin_add_overflow(Load<uint64>(q, offset), v, &sum) ? ~0ull : sum);
}


uint64
OcclusionCount(const GLQueryRecord *q)
{
   return q->type == GLQUERY_OCCLUSION64 ? Load<uint64>(q, 0) : Load<uint32>(q, 0);
}


GLQueryContextState &
State(GLContext *context)
{
   return context->query;
}


uint32
StreamOfKind(uint32 kind)
{
   // Stream kinds are 2 to 9, so kind 7 gives (7 - 2) / 2 = stream 2. The kind must be in the
   // stream range.
   return (kind - GLQUERY_KIND_STREAM0) / 2;
}


/* Adds a sample's value to what query counts of kind. */
void
Accumulate(GLQueryRecord *q, uint32 kind, uint64 value)
{
   if (kind == GLQUERY_KIND_SAMPLES_PASSED) {
      if (q->type == GLQUERY_OCCLUSION64) {
         Add64(q, 0, value);
      } else if (q->type == GLQUERY_OCCLUSION_PREDICATE) {
         // The predicate is sticky: a nonzero sample sets it to 1, and a later zero leaves it
         // there.
         if (value != 0) {
            Store<uint32>(q, 0, 1);
         }
      } else {
         // Clamping the sample first keeps the 64-bit sum from overflowing, and the second clamp
         // saturates the 32-bit result: 0xFFFFFFF0 plus 0x20 stores 0xFFFFFFFF.
         uint64 sum = (uint64)Load<uint32>(q, 0) + std::min<uint64>(value, 0xFFFFFFFFu);
         Store<uint32>(q, 0, (uint32)std::min<uint64>(sum, 0xFFFFFFFFu));
      }
   } else if (kind >= GLQUERY_KIND_STREAM0 && kind < GLQUERY_KIND_STATS_FIRST) {
      // The first stream kind is even, so the odd kind of each pair is the written count.
      bool written = (kind & 1) != 0;
      // Overflow predicates keep both running counts at offsets of their own, since the start of
      // the result holds their 32-bit answer. Statistics types store written at 0 and needed at 8.
      uint32 offset = IsOverflowPredicate(q->type)
                         ? (written ? GLQUERY_WRITTEN_OFFSET : GLQUERY_NEEDED_OFFSET)
                         : (written ? 0 : 8);
      Add64(q, offset, value);
   } else if (q->type == GLQUERY_PIPELINE_STATS && kind >= GLQUERY_KIND_STATS_FIRST &&
              kind < GLQUERY_NUM_KINDS) {
      // Kind 13 is index 3 of the word table, so it adds to word 8, at byte 64.
      Add64(q, 8 * kStatsWord[kind - GLQUERY_KIND_STATS_FIRST], value);
   } else {
      NOT_REACHED();
   }
}


void
BeginGLQuery(uint32 kind, uint32 name)
{
   uint32 stream = kind >= GLQUERY_KIND_STREAM0 && kind < GLQUERY_KIND_STATS_FIRST
                      ? StreamOfKind(kind)
                      : 0;
   // Stream 0 is what the plain call means in GL, so the indexed entry point is needed just for
   // streams 1 to 3. EndGLQuery has to make the same choice.
   if (stream != 0) {
      ulvo_glBeginQueryIndexed(kKindTargets[kind], stream, name);
   } else {
      ulvo_glBeginQuery(kKindTargets[kind], name);
   }
}


void
EndGLQuery(uint32 kind)
{
   uint32 stream = kind >= GLQUERY_KIND_STREAM0 && kind < GLQUERY_KIND_STATS_FIRST
                      ? StreamOfKind(kind)
                      : 0;
   if (stream != 0) {
      ulvo_glEndQueryIndexed(kKindTargets[kind], stream);
   } else {
      ulvo_glEndQuery(kKindTargets[kind]);
   }
}


uint64
ReadGLQuery(uint32 name)
{
   // The 64-bit read comes with this extension; without it the count is limited to 32 bits. Either
   // way, asking for the result blocks until the GPU has it.
   if (ulvoExt_GL_ARB_timer_query.supported) {
      GLuint64 v = 0;
      ulvo_glGetQueryObjectui64v(name, GL_QUERY_RESULT, &v);
      return v;
   }
   GLuint v = 0;
   ulvo_glGetQueryObjectuiv(name, GL_QUERY_RESULT, &v);
   return v;
}


uint32
TakeSlot(uint64 *mask)
{
   // A full mask has no clear bit, and the shift by 64 that followed would be undefined.
   VERIFY(*mask != ~0ull);
   // The run of ones at the bottom ends at the lowest free slot: mask 0b1011 gives slot 2.
   uint32 slot = (uint32)std::countr_one(*mask);
   *mask |= 1ull << slot;
   return slot;
}


void
ProcessSample(GLContext *context, const GLQueryEvent &e)
{
   GLQueryContextState &s = State(context);
   uint32 kind = e.sampleKind;
   if (kind >= GLQUERY_NUM_KINDS) {
      NOT_REACHED();
   }
   /* A sample still running (reached by a full ring) ends before it is read. */
   if (s.running[kind] == e.glName) {
      GLQuery_EndSamples(context, 1u << kind);
   }
   // The active set holds queries whose begin has been replayed and whose end has not, so these
   // are exactly the ones that were open when the sample started.
   std::array<GLQueryRecord *, GLQUERY_MAX_OPEN> consumers;
   uint32 n = 0;
   for (uint64 m = s.activeMask; m != 0; m &= m - 1) {
      GLQueryRecord *q = s.active[std::countr_zero(m)];
      if (q->kindMask & (1u << kind)) {
         consumers[n++] = q;
      }
   }
   // The result is fetched only if some query counts it, which spares a blocking read for samples
   // nobody wants.
   if (n > 0) {
      uint64 value = ReadGLQuery(e.glName);
      for (uint32 i = 0; i < n; i++) {
         GLQueryRecord *q = consumers[i];
         if (q->pending > 0) {
            q->pending--;
         }
         // Pending and count must both be current before the state is updated, because the
         // decision rests on the two together.
         Accumulate(q, kind, value);
         GLQuery_UpdateFromPending(q);
      }
   }
   // Conditional rendering that still tests this sample has to end before its name is deleted.
   if (s.conditionalActive && s.conditionalQuery == e.glName) {
      GLQuery_EndConditionalRender(context);
   }
   ulvo_glDeleteQueries(1, &e.glName);
}


void
ProcessTimestamp(GLQueryRecord *q)
{
   if (q->type != GLQUERY_TIMESTAMP) {
      NOT_REACHED();
   }
   // A timestamp ended again reuses its GL name, so just the last outstanding stamp is read. After
   // two ends pending is 2: the first event lowers it to 1 and reads nothing, the second stores
   // the value and deletes the name.
   if (q->pending > 0 && --q->pending == 0) {
      GLuint64 v = 0;
      ulvo_glGetQueryObjectui64v(q->glName, GL_QUERY_RESULT, &v);
      Store<uint64>(q, 0, v);
      ulvo_glDeleteQueries(1, &q->glName);
      q->glName = 0;
   }
}


/* What the record of a query that only records its begin and end does. */
bool
BeginOnly(const GLQueryRecord *q)
{
   return q->type >= GLQUERY_NUM_TYPES || q->type == GLQUERY_TIMESTAMP ||
          q->type == GLQUERY_TIMESTAMP_DISJOINT ||
          (q->type == GLQUERY_PIPELINE_STATS &&
           !ulvoExt_GL_ARB_pipeline_statistics_query.supported);
}


void
EnsureTable(void)
{
   // The table and the id pool are checked separately, so repeated calls are harmless and either
   // is rebuilt after being freed.
   if (glManager.queryTable == nullptr) {
      glManager.queryTable = static_cast<GLQueryRecord **>(KVRMemMgr_SafeCalloc(
         KVRMEMPOOL_GLRENDERER, GLQUERY_TABLE_ENTRIES, sizeof(GLQueryRecord *)));
   }
   if (glManager.queryIds.bits == nullptr) {
      glManager.queryIds.size = kPoolInitialIds;
      glManager.queryIds.maxSize = kPoolMaxIds;
      glManager.queryIds.next = 0;
      glManager.queryIds.bits = BitVector_AllocOrPanic(kPoolInitialIds);
   }
}

} // namespace


/*
 * Context lifetime.
 */

void
GLQuery_InitContext(GLContext *context)
{
   GLQueryContextState &s = State(context);
   s = GLQueryContextState{};
   // This allocation may fail. The rest of the code treats a null ring as queries that do not
   // count, which leaves their initial results in place.
   s.ring = static_cast<GLQueryEvent *>(
      KVRMemMgr_Calloc(KVRMEMPOOL_GLQUERY, GLQUERY_RING_SIZE, sizeof(GLQueryEvent)));
}


void
GLQuery_DestroyContext(GLContext *context)
{
   GLQueryContextState &s = State(context);
   // Conditional rendering and running samples are ended first, since the names they use are
   // deleted next.
   GLQuery_EndConditionalRender(context);
   GLQuery_EndSamples(context, kAllKinds);
   for (uint32 i = 0; s.ring != nullptr && i < s.count; i++) {
      const GLQueryEvent &e = s.ring[(s.head + i) % GLQUERY_RING_SIZE];
      // Sample names belong to their ring events and to no record, so they are released from here.
      if (e.kind == GLQUERY_EVENT_SAMPLE) {
         ulvo_glDeleteQueries(1, &e.glName);
      }
   }
   KVRMemMgr_Free(KVRMEMPOOL_GLQUERY, s.ring);
   /* Its queries go with it: their ids name nothing afterwards. */
   for (uint32 i = 1; glManager.queryTable != nullptr && i < GLQUERY_TABLE_ENTRIES; i++) {
      GLQueryRecord *q = glManager.queryTable[i];
      if (q != nullptr && q->context == context) {
         // The slot is emptied before the record is freed, and slot i gives back id i - 1. Records
         // parked on the free list are no longer in the table and are freed by the loop below.
         glManager.queryTable[i] = nullptr;
         KVRMemMgr_Free(KVRMEMPOOL_GLQUERY, q);
         if (i - 1 < glManager.queryIds.size) {
            BitVector_Clear(glManager.queryIds.bits, i - 1);
         }
      }
   }
   while (s.freeList != nullptr) {
      GLQueryRecord *q = s.freeList;
      s.freeList = q->nextFree;
      KVRMemMgr_Free(KVRMEMPOOL_GLQUERY, q);
   }
   s = GLQueryContextState{};
}


/*
 * The query table.
 */

GLQueryRecord *
GLQuery_Lookup(uint32 queryId)
{
   // Widening first keeps id 0xFFFFFFFF from wrapping to slot 0; it becomes 0x100000000 and fails
   // the bound check.
   uint64 index = (uint64)queryId + 1;
   return glManager.queryTable != nullptr && index < GLQUERY_TABLE_ENTRIES
             ? glManager.queryTable[index]
             : nullptr;
}


void
GLQuery_TableInit(void)
{
   EnsureTable();
}


void
GLQuery_TableFree(void)
{
   if (glManager.queryTable != nullptr) {
      for (uint32 i = 0; i < GLQUERY_TABLE_ENTRIES; i++) {
         KVRMemMgr_Free(KVRMEMPOOL_GLQUERY, glManager.queryTable[i]);
      }
   }
   KVRMemMgr_Free(KVRMEMPOOL_GLRENDERER, glManager.queryTable);
   // With the table and the pool cleared, the next GLQuery_Create builds both afresh through
   // EnsureTable.
   glManager.queryTable = nullptr;
   free(glManager.queryIds.bits);
   glManager.queryIds = KVRIdPool{};
}


/*
 * Guest queries.
 */

uint32
GLQuery_Define(uint32 contextId, uint32 type, uint32 flags, const void *initial)
{
   // The id comes from the caller, so it is checked against the table's bound before it is used as
   // an index.
   GLContext *context = contextId < GLCONTEXT_MAX_IDS ? glContextTable.contexts[contextId]
                                                      : nullptr;
   if (context == nullptr) {
      return GLQUERY_INVALID_ID;
   }
   return GLQuery_Create(context, type, flags, initial);
}


uint32
GLQuery_Create(GLContext *context, uint32 type, uint32 flags, const void *initial)
{
   EnsureTable();
   uint32 id;
   if (!KVRRenderOps_TryAllocId(&glManager.queryIds, &id)) {
      Log_InfoThrottled(&poolFullCount, "GLRenderer: Unable to create a query: all %u query "
                        "ids are in use.\n", glManager.queryIds.maxSize);
      return GLQUERY_INVALID_ID;
   }
   GLQueryContextState &s = State(context);
   // Records are recycled from the context's own free list and wiped before use, so nothing from
   // the former query carries over.
   GLQueryRecord *q = s.freeList;
   if (q != nullptr) {
      s.freeList = q->nextFree;
      s.freeCount--;
   } else {
      q = static_cast<GLQueryRecord *>(
         KVRMemMgr_SafeMalloc(KVRMEMPOOL_GLQUERY, sizeof(GLQueryRecord)));
   }
   *q = GLQueryRecord{};
   q->context = context;
   q->type = type;
   if (initial != nullptr) {
      memcpy(q->initial, initial, ResultBytes(type));
   }
   // The result starts as the initial data, or zeros if none was given, so a query that cannot be
   // counted still returns something defined.
   memcpy(q->result, q->initial, sizeof q->result);
   q->flag = (flags & GLQUERY_FLAG_RUNS) ? 1 : 0;
   // A query flagged to run lets predicated work proceed without waiting until replayed events
   // settle its answer.
   q->state = q->flag ? GLQUERY_STATE_RUNS : GLQUERY_STATE_UNDECIDED;
   q->activeSlot = GLQUERY_NO_SLOT;
   q->openSlot = GLQUERY_NO_SLOT;
   glManager.queryTable[id + 1] = q;
   return id;
}


void
GLQuery_Reset(GLQueryRecord *q)
{
   GLQueryContextState &s = State(q->context);
   if (q->activeSlot != GLQUERY_NO_SLOT) {
      s.active[q->activeSlot] = nullptr;
      s.activeMask &= ~(1ull << q->activeSlot);
      q->activeSlot = GLQUERY_NO_SLOT;
   }
   if (q->openSlot != GLQUERY_NO_SLOT) {
      s.open[q->openSlot] = nullptr;
      s.openMask &= ~(1ull << q->openSlot);
      q->openSlot = GLQUERY_NO_SLOT;
      // Dropping the references keeps BeginSamples from starting samples on behalf of a query that
      // is no longer open.
      for (uint32 m = q->kindMask; m != 0; m &= m - 1) {
         s.refCount[std::countr_zero(m)]--;
      }
   }
   for (uint32 i = 0; s.ring != nullptr && i < s.count; i++) {
      GLQueryEvent &e = s.ring[(s.head + i) % GLQUERY_RING_SIZE];
      // Events are cancelled in place, which keeps the ring's order intact. Samples carry no
      // record and so stay queued, because other queries may count them.
      if (e.query == q) {
         e.kind = GLQUERY_EVENT_CANCELLED;
         e.query = nullptr;
      }
   }
   // Just a timestamp owns its GL name. An occlusion query borrows the name of a sample, whose
   // event deletes it.
   if (q->type == GLQUERY_TIMESTAMP && q->glName != 0) {
      ulvo_glDeleteQueries(1, &q->glName);
   }
   // The record may be reused for another query, so an answer cached for it must not survive.
   if (s.predicate == q) {
      s.predicate = nullptr;
   }
   memcpy(q->result, q->initial, sizeof q->result);
   q->pending = 0;
   q->begun = 0;
   q->ended = 0;
   q->glName = 0;
   q->state = q->flag ? GLQUERY_STATE_RUNS : GLQUERY_STATE_UNDECIDED;
}


void
GLQuery_Begin(uint32 queryId)
{
   GLQueryRecord *q = GLQuery_Lookup(queryId);
   if (q == nullptr) {
      return;
   }
   // A query that was used before starts over, with its old events cancelled and its initial
   // result restored.
   if (q->begun || q->ended) {
      GLQuery_Reset(q);
   }
   q->kindMask = q->type < GLQUERY_NUM_TYPES ? kTypes[q->type].kinds : 0;
   GLContext *context = q->context;
   GLQueryContextState &s = State(context);
   q->begun = 1;
   if (BeginOnly(q) || s.ring == nullptr) {
      return;
   }
   // All 64 slots are taken. The query stays marked as begun without a slot, so GLQuery_End finds
   // nothing to close and just marks it ended.
   if (s.openMask == ~0ull) {
      if (!tooManyOpenLogged.exchange(true)) {
         Log_Warning("GLQuery: more than %u queries open in one context; the query "
                     "keeps its initial result.\n", GLQUERY_MAX_OPEN);
      }
      return;
   }
   GLQueryEvent begin = { GLQUERY_EVENT_BEGIN, 0, 0, q };
   // The begin goes in ahead of the samples that follow, and those already queued stay outside
   // this query. With one query open over sample A, a second begin ends A; the next sample B comes
   // after both begins and counts for both.
   GLQuery_PushEvent(context, &begin);
   q->openSlot = (uint8)TakeSlot(&s.openMask);
   s.open[q->openSlot] = q;
   /* The next draw starts fresh segments that this query sees whole. */
   GLQuery_EndSamples(context, q->kindMask);
   for (uint32 m = q->kindMask; m != 0; m &= m - 1) {
      s.refCount[std::countr_zero(m)]++;
   }
}


void
GLQuery_End(uint32 queryId)
{
   GLQueryRecord *q = GLQuery_Lookup(queryId);
   if (q == nullptr) {
      return;
   }
   GLContext *context = q->context;
   GLQueryContextState &s = State(context);
   if (q->type == GLQUERY_TIMESTAMP_DISJOINT) {
      // The clock frequency fills the first 8 of the 12 bytes; the last 4 keep their initial
      // value.
      Store<uint64>(q, 0, kTimestampFrequency);
   } else if (q->type == GLQUERY_TIMESTAMP) {
      if (s.ring != nullptr) {
         // A name still in use by an earlier stamp is kept, and pending counts how many events
         // refer to it.
         if (q->pending == 0 && q->glName == 0) {
            ulvo_glGenQueries(1, &q->glName);
         }
         ulvo_glQueryCounter(q->glName, GL_TIMESTAMP);
         q->pending++;
         GLQueryEvent stamp = { GLQUERY_EVENT_TIMESTAMP, 0, 0, q };
         GLQuery_PushEvent(context, &stamp);
      }
   } else if (q->openSlot != GLQUERY_NO_SLOT) {
      // Samples stop before the end event is queued, so work submitted after the end cannot add to
      // this query.
      GLQuery_EndSamples(context, q->kindMask);
      for (uint32 m = q->kindMask; m != 0; m &= m - 1) {
         s.refCount[std::countr_zero(m)]--;
      }
      s.open[q->openSlot] = nullptr;
      s.openMask &= ~(1ull << q->openSlot);
      q->openSlot = GLQUERY_NO_SLOT;
      if (IsOcclusion(q->type)) {
         // This is the last segment the query saw. If it is the only one left to resolve, GL can
         // test it directly for conditional rendering.
         q->glName = s.lastEnded[GLQUERY_KIND_SAMPLES_PASSED];
      }
      GLQueryEvent end = { GLQUERY_EVENT_END, 0, 0, q };
      GLQuery_PushEvent(context, &end);
      // Marked before the update, because a zero count is final only for an ended query.
      q->ended = 1;
      GLQuery_UpdateFromPending(q);
   }
   // Queries without an open slot, such as those that only record their begin and end, are marked
   // here.
   q->ended = 1;
}


void
GLQuery_GetResult(uint32 queryId, void *result)
{
   GLQueryRecord *q = GLQuery_Lookup(queryId);
   if (q == nullptr) {
      return;
   }
   /* A timestamp is only ended. */
   if ((q->begun || q->ended) && q->type < GLQUERY_NUM_TYPES && kTypes[q->type].gpuResolved) {
      // Samples must not be running when their results are read.
      GLQuery_Flush(q->context);
      // Replay stops at this query's end event and leaves later events queued. A timestamp has no
      // end event, so for it the whole ring is drained.
      GLQuery_ProcessEvents(q->context, q, TRUE);
   }
   // The caller's buffer has to hold the result size of the query's type.
   memcpy(result, q->result, ResultBytes(q->type));
}


void
GLQuery_Destroy(uint32 queryId)
{
   GLQueryRecord *q = GLQuery_Lookup(queryId);
   if (q == nullptr) {
      return;
   }
   // The reset has to come first: queued events and the open and active sets may still point at
   // the record about to be recycled or freed.
   GLQuery_Reset(q);
   glManager.queryTable[(uint64)queryId + 1] = nullptr;
   GLQueryContextState &s = State(q->context);
   if (s.freeCount < GLQUERY_FREE_LIST_MAX) {
      q->nextFree = s.freeList;
      s.freeList = q;
      s.freeCount++;
   } else {
      KVRMemMgr_Free(KVRMEMPOOL_GLQUERY, q);
   }
   // The id is released last, once its table slot is empty.
   if (queryId < glManager.queryIds.size) {
      BitVector_Clear(glManager.queryIds.bits, queryId);
   }
}


void
GLQuery_Cancel(uint32 queryId)
{
   GLQueryRecord *q = GLQuery_Lookup(queryId);
   if (q == nullptr) {
      return;
   }
   // An open query is ended first, so its samples stop as in a normal end; the reset then cancels
   // the events just queued.
   if (q->begun && !q->ended) {
      GLQuery_End(queryId);
   }
   GLQuery_Reset(q);
   GLQueryContextState &s = State(q->context);
   if (s.ring == nullptr) {
      return;
   }
   /*
    * With nothing active, samples ahead of the first begin count for no
    * query: they go without being read.
    */
   if (s.count >= kCancelTrimFill && s.activeMask == 0) {
      for (uint32 i = 0; i < kCancelTrimScan; i++) {
         GLQueryEvent &e = s.ring[(s.head + i) % GLQUERY_RING_SIZE];
         if (e.kind == GLQUERY_EVENT_BEGIN) {
            break;
         }
         // A sample still running keeps its name, since GL is counting into it.
         if (e.kind == GLQUERY_EVENT_SAMPLE && s.running[e.sampleKind] != e.glName) {
            ulvo_glDeleteQueries(1, &e.glName);
            e.kind = GLQUERY_EVENT_CANCELLED;
         }
      }
   }
   // Cancelled events at the head are dropped at once, so repeated cancels do not fill the ring.
   while (s.count > 0 && s.ring[s.head].kind == GLQUERY_EVENT_CANCELLED) {
      s.head = (s.head + 1) % GLQUERY_RING_SIZE;
      s.count--;
   }
}


/*
 * Samples.
 */

void
GLQuery_BeginSamples(GLContext *context)
{
   GLQueryContextState &s = State(context);
   uint32 need = 0;
   for (uint32 k = 0; k < GLQUERY_NUM_KINDS; k++) {
      // A kind needs a new sample if some open query counts it and none is running, so calling
      // this before every draw costs little.
      if (s.refCount[k] != 0 && s.running[k] == 0) {
         need |= 1u << k;
      }
   }
   uint32 n = (uint32)std::popcount(need);
   if (n == 0 || s.ring == nullptr) {
      return;
   }
   /* Room for all of them first, so that no new sample is processed as it starts. */
   if (s.count + n > GLQUERY_RING_SIZE) {
      GLQuery_ProcessEvents(context, nullptr, TRUE);
   }
   std::array<GLuint, GLQUERY_NUM_KINDS> names = {};
   ulvo_glGenQueries((GLsizei)n, names.data());
   uint32 i = 0;
   for (uint32 m = need; m != 0; m &= m - 1) {
      uint32 kind = (uint32)std::countr_zero(m);
      uint32 name = names[i++];
      if (name == 0) {
         NOT_REACHED();
      }
      GLQueryEvent sample = { GLQUERY_EVENT_SAMPLE, name, kind, nullptr };
      GLQuery_PushEvent(context, &sample);
      s.running[kind] = name;
      BeginGLQuery(kind, name);
      // Each open query that counts this kind now waits for one more sample; ProcessSample takes
      // it off again.
      for (uint64 o = s.openMask; o != 0; o &= o - 1) {
         GLQueryRecord *q = s.open[std::countr_zero(o)];
         if (q->kindMask & (1u << kind)) {
            q->pending++;
         }
      }
   }
}


void
GLQuery_EndSamples(GLContext *context, uint32 kindMask)
{
   GLQueryContextState &s = State(context);
   for (uint32 m = kindMask & kAllKinds; m != 0; m &= m - 1) {
      uint32 kind = (uint32)std::countr_zero(m);
      if (s.running[kind] != 0) {
         EndGLQuery(kind);
         // The name is remembered for GLQuery_End. The sample itself stays in the ring until it is
         // replayed or trimmed.
         s.lastEnded[kind] = s.running[kind];
         s.running[kind] = 0;
      }
   }
}


void
GLQuery_Flush(GLContext *context)
{
   // This ends what is running and issues no GL flush of its own.
   GLQuery_EndSamples(context, kAllKinds);
   GLQuery_EndConditionalRender(context);
}


/*
 * The event ring.
 */

void
GLQuery_PushEvent(GLContext *context, const GLQueryEvent *event)
{
   GLQueryContextState &s = State(context);
   if (s.ring == nullptr) {
      return;
   }
   if (s.count == GLQUERY_RING_SIZE) {
      // A full ring is drained completely, blocking on the GPU, so there is room for the new
      // event.
      GLQuery_ProcessEvents(context, nullptr, TRUE);
   }
   s.ring[(s.head + s.count) % GLQUERY_RING_SIZE] = *event;
   s.count++;
}


void
GLQuery_ProcessEvents(GLContext *context, GLQueryRecord *query, Bool wait)
{
   GLQueryContextState &s = State(context);
   while (s.ring != nullptr && s.count > 0) {
      // The event is copied and removed before it is handled, so the ring is already consistent
      // when a handler calls back into this file.
      GLQueryEvent e = s.ring[s.head];
      s.head = (s.head + 1) % GLQUERY_RING_SIZE;
      s.count--;
      switch (e.kind) {
      case GLQUERY_EVENT_BEGIN:
         // Replay repeats the order in which queries were opened and closed, so the active set
         // also fits in 64 slots.
         e.query->activeSlot = (uint8)TakeSlot(&s.activeMask);
         s.active[e.query->activeSlot] = e.query;
         break;
      case GLQUERY_EVENT_END: {
         GLQueryRecord *q = e.query;
         if (q->activeSlot != GLQUERY_NO_SLOT) {
            s.active[q->activeSlot] = nullptr;
            s.activeMask &= ~(1ull << q->activeSlot);
            q->activeSlot = GLQUERY_NO_SLOT;
         }
         /* Its samples all came before: nothing it counts is still out. */
         q->pending = 0;
         GLQuery_UpdateFromPending(q);
         if (q == query) {
            return;
         }
         break;
      }
      case GLQUERY_EVENT_TIMESTAMP:
         ProcessTimestamp(e.query);
         break;
      case GLQUERY_EVENT_SAMPLE:
         ProcessSample(context, e);
         // Without wait, replay stops as soon as the query has any state but undecided. That
         // includes one sample pending, which leaves that sample queued for GL to test.
         if (!wait && query != nullptr && query->state != GLQUERY_STATE_UNDECIDED) {
            return;
         }
         break;
      case GLQUERY_EVENT_CANCELLED:
         break;
      default:
         NOT_REACHED();
      }
   }
}


void
GLQuery_UpdateFromPending(GLQueryRecord *q)
{
   // True and false are final; later samples cannot change them.
   if (q->state == GLQUERY_STATE_TRUE || q->state == GLQUERY_STATE_FALSE) {
      return;
   }
   if (IsOcclusion(q->type)) {
      // One nonzero sample settles the answer even while others are outstanding. The borrowed name
      // is dropped, as no conditional render will need it.
      if (OcclusionCount(q) != 0) {
         q->state = GLQUERY_STATE_TRUE;
         q->glName = 0;
      } else if (q->ended && q->pending == 0) {
         q->state = GLQUERY_STATE_FALSE;
      } else if (q->ended && q->pending == 1) {
         q->state = GLQUERY_STATE_ONE_PENDING;
      }
   } else if (IsOverflowPredicate(q->type)) {
      // Fewer primitives written than needed means that the stream overflowed: 90 of 100 gives 1.
      // Equal counts settle as 0 only once the query has ended and no sample is pending.
      if (Load<uint64>(q, GLQUERY_WRITTEN_OFFSET) < Load<uint64>(q, GLQUERY_NEEDED_OFFSET)) {
         q->state = GLQUERY_STATE_TRUE;
         Store<uint32>(q, 0, 1);
      } else if (q->ended && q->pending == 0) {
         q->state = GLQUERY_STATE_FALSE;
         Store<uint32>(q, 0, 0);
      }
   }
}


/*
 * Predication.
 */

void
GLQuery_EndConditionalRender(GLContext *context)
{
   GLQueryContextState &s = State(context);
   if (s.conditionalActive) {
      ulvo_glEndConditionalRender();
      s.conditionalActive = 0;
      s.conditionalQuery = 0;
      /* The cached answer relied on it. */
      s.predicate = nullptr;
   }
}


Bool
GLQuery_CheckPredicate(GLContext *context, GLQueryRecord *q, uint32 value, Bool gpuAllowed)
{
   GLQueryContextState &s = State(context);
   if (!gpuAllowed) {
      GLQuery_EndConditionalRender(context);
   }
   // A query that has not ended has no answer yet, so the work runs.
   if (!q->ended) {
      return TRUE;
   }
   // The value is not compared here; the cached answer holds until GLDraw_CheckPredication sees
   // the dirty flag, the query is reset or conditional rendering ends.
   if (q == s.predicate) {
      return s.cachedAnswer;
   }
   if (q->state == GLQUERY_STATE_UNDECIDED) {
      // If the GPU may decide, replay can stop with one sample pending; otherwise it has to reach
      // the query's end event.
      GLQuery_ProcessEvents(q->context, q, !gpuAllowed);
   } else if (q->state == GLQUERY_STATE_ONE_PENDING && (value != 0 || !gpuAllowed)) {
      /* The GL skips work only on a zero count: anything else needs the result. */
      GLQuery_ProcessEvents(q->context, q, TRUE);
   }
   Bool run = TRUE;
   if (q->state == GLQUERY_STATE_ONE_PENDING && value == 0 && gpuAllowed) {
      GLQuery_EndConditionalRender(context);
      // A query flagged to run lets GL draw when the result is late; the others make GL wait for
      // it.
      ulvo_glBeginConditionalRender(q->glName, q->flag ? GL_QUERY_NO_WAIT : GL_QUERY_WAIT);
      s.conditionalActive = 1;
      s.conditionalQuery = q->glName;
   } else if (q->state == GLQUERY_STATE_TRUE || q->state == GLQUERY_STATE_FALSE) {
      // Work is skipped when the query's answer equals value. True with value 0 gives false !=
      // true, so it runs; false with value 0 gives true != true, so it is skipped; value 1
      // reverses both.
      run = (q->state != GLQUERY_STATE_TRUE) != (value == 0);
   }
   s.predicate = q;
   s.cachedAnswer = run;
   return run;
}


Bool
GLDraw_CheckPredication(const ShimContextState *state, Bool gpuAllowed)
{
   GLContext *context = GLContext_Current();
   // The predicate changed, so conditional rendering and the cached answer for the old one are
   // dropped before the new one is looked up.
   if (glManager.dirty.flags & SHIM_DIRTY_PREDICATION) {
      if (context != nullptr) {
         GLQuery_EndConditionalRender(context);
         context->query.predicate = nullptr;
      }
      glManager.dirty.flags &= ~SHIM_DIRTY_PREDICATION;
   }
   GLQueryRecord *q = GLQuery_Lookup(state->predication.queryId);
   // With no predicate set, or one whose query is gone, work is not predicated and runs.
   if (q == nullptr) {
      return TRUE;
   }
   // Without a current context the predicate cannot be resolved, and the work is skipped.
   if (context == nullptr) {
      return FALSE;
   }
   return GLQuery_CheckPredicate(context, q, state->predication.value, gpuAllowed);
}
