/*
 * GLQuery.h --
 *
 *    The guest's queries and predicated rendering in the GL 3D renderer.
 *
 *    A guest query is not one GL query. Each context keeps at most one GL
 *    sample query running per sample kind that some open guest query
 *    needs; guest begins and ends cut those samples into segments. Every
 *    finished sample is queued in the context's event ring beside the
 *    guest begins and ends, and processing the ring in order adds each
 *    sample's result to every guest query that was active while it ran,
 *    so that any number of overlapping guest queries share the GL queries
 *    and results resolve in submission order.
 *
 *    Core thread only, with the renderer's context current.
 */

#ifndef GL_QUERY_H
#define GL_QUERY_H

#include "vm_basic_types.h"

struct GLContext;
struct ShimContextState;

/* Guest query types. */
typedef enum GLQueryType {
   GLQUERY_OCCLUSION = 0,
   GLQUERY_TIMESTAMP = 1,
   GLQUERY_TIMESTAMP_DISJOINT = 2,
   GLQUERY_PIPELINE_STATS = 3,
   GLQUERY_OCCLUSION_PREDICATE = 4,
   GLQUERY_STREAMOUTPUT_STATS = 5,
   GLQUERY_STREAM_OVERFLOW_PREDICATE = 6,
   GLQUERY_OCCLUSION64 = 7,
   GLQUERY_STREAMOUTPUT_STATS_STREAM0 = 8,   /* to 11 for stream 3 */
   GLQUERY_STREAM_OVERFLOW_PREDICATE_STREAM0 = 12, /* to 15 for stream 3 */
   GLQUERY_NUM_TYPES = 16
} GLQueryType;

/* GLQueryRecord.state. */
typedef enum GLQueryState {
   GLQUERY_STATE_UNDECIDED = 0,
   GLQUERY_STATE_RUNS = 1,       /* defined with GLQUERY_FLAG_RUNS: the operation runs */
   GLQUERY_STATE_TRUE = 2,       /* a non-zero count or an overflow */
   GLQUERY_STATE_FALSE = 3,
   GLQUERY_STATE_ONE_PENDING = 4 /* ended with one sample out: it can drive conditional rendering */
} GLQueryState;

/* Definition flag: operations predicated on the query run until it is decided. */
#define GLQUERY_FLAG_RUNS 0x1u

/* Internal sample kinds (one running GL query each at most). */
#define GLQUERY_KIND_SAMPLES_PASSED 0u
#define GLQUERY_KIND_TIMESTAMP      1u
/* Of stream s: primitives generated 2 + 2s, primitives written 3 + 2s. */
#define GLQUERY_KIND_STREAM0        2u
#define GLQUERY_KIND_STATS_FIRST    10u  /* to 20: the pipeline statistics */
#define GLQUERY_NUM_KINDS           21u

#define GLQUERY_RESULT_BYTES  88u
#define GLQUERY_RING_SIZE     2048u
#define GLQUERY_MAX_OPEN      64u     /* open, and so active, queries per context */
#define GLQUERY_FREE_LIST_MAX 1024u
#define GLQUERY_NO_SLOT       255u
#define GLQUERY_INVALID_ID    0xFFFFFFFFu
#define GLQUERY_TABLE_ENTRIES 6161u   /* entry N + 1 holds query id N */

/*
 * One guest query. The result starts at the beginning of result; the
 * overflow predicates keep their u64 storage needed and primitives
 * written at GLQUERY_NEEDED_OFFSET and GLQUERY_WRITTEN_OFFSET.
 */
typedef struct GLQueryRecord {
   struct GLContext *context;    /* owner */
   uint32 state;                 /* GLQueryState */
   alignas(8) uint8 result[GLQUERY_RESULT_BYTES];
   uint32 type;                  /* GLQueryType */
   uint32 glName;                /* the timestamp query, or the last samples-passed segment */
   uint32 kindMask;              /* sample kinds consumed */
   uint16 pending;               /* samples started while open, not yet processed */
   uint8 begun;
   uint8 ended;
   uint8 flag;                   /* GLQUERY_FLAG_RUNS */
   uint8 activeSlot;             /* GLQUERY_NO_SLOT: none */
   uint8 openSlot;
   alignas(8) uint8 initial[GLQUERY_RESULT_BYTES]; /* what a begin starts again from */
   struct GLQueryRecord *nextFree; /* in the context's free list */
} GLQueryRecord;

#define GLQUERY_NEEDED_OFFSET  8u
#define GLQUERY_WRITTEN_OFFSET 16u

/* GLQueryEvent.kind. */
typedef enum GLQueryEventKind {
   GLQUERY_EVENT_BEGIN = 0,
   GLQUERY_EVENT_END = 1,
   GLQUERY_EVENT_TIMESTAMP = 2,
   GLQUERY_EVENT_SAMPLE = 3,
   GLQUERY_EVENT_CANCELLED = 4
} GLQueryEventKind;

typedef struct GLQueryEvent {
   uint32 kind;                  /* GLQueryEventKind */
   uint32 glName;                /* sample events */
   uint32 sampleKind;            /* sample events */
   GLQueryRecord *query;         /* begin, end and timestamp events */
} GLQueryEvent;

/* The query and predication state of one GL 3D context. */
typedef struct GLQueryContextState {
   GLQueryEvent *ring;           /* GLQUERY_RING_SIZE entries; NULL queues nothing */
   uint32 head;
   uint32 count;
   uint16 refCount[GLQUERY_NUM_KINDS];  /* open queries consuming the kind */
   uint32 running[GLQUERY_NUM_KINDS];   /* the running GL query, 0 none */
   uint32 lastEnded[GLQUERY_NUM_KINDS];
   GLQueryRecord *open[GLQUERY_MAX_OPEN];   /* between their begin and end calls */
   uint64 openMask;
   GLQueryRecord *active[GLQUERY_MAX_OPEN]; /* between their begin and end events */
   uint64 activeMask;
   GLQueryRecord *freeList;
   uint32 freeCount;
   GLQueryRecord *predicate;     /* the last predicate decided, NULL none */
   uint8 conditionalActive;      /* glBeginConditionalRender issued */
   uint32 conditionalQuery;      /* on this GL query */
   uint8 cachedAnswer;
} GLQueryContextState;


/* Context lifetime: the ring is allocated, and torn down with the context's queries and free list. */
void GLQuery_InitContext(struct GLContext *context);
void GLQuery_DestroyContext(struct GLContext *context);

/*
 * Guest queries by id. Define answers GLQUERY_INVALID_ID for a context id
 * that names no context. initial holds the type's result bytes (NULL:
 * zeros); a query never begun, or one the renderer could not follow,
 * answers them.
 */
uint32 GLQuery_Define(uint32 contextId, uint32 type, uint32 flags, const void *initial);
uint32 GLQuery_Create(struct GLContext *context, uint32 type, uint32 flags, const void *initial);
void GLQuery_Begin(uint32 queryId);
void GLQuery_End(uint32 queryId);
/* Resolves the query, waiting for the GL, and copies its result bytes. */
void GLQuery_GetResult(uint32 queryId, void *result);
/* Ends or cancels an open query first, so that nothing names its record afterwards. */
void GLQuery_Destroy(uint32 queryId);
/* Ends a begun query, resets it and drops what it no longer needs from the ring. */
void GLQuery_Cancel(uint32 queryId);
GLQueryRecord *GLQuery_Lookup(uint32 queryId);
/* The manager's start: makes the query table and the query id pool unless they exist. */
void GLQuery_TableInit(void);
/* The manager's stop, after every context is destroyed: the table, its records and the ids go. */
void GLQuery_TableFree(void);

/* Back to the defined state: out of both sets, its queued events cancelled. */
void GLQuery_Reset(GLQueryRecord *query);

/*
 * The running samples: BeginSamples before every draw and dispatch starts
 * the samples some open query needs; EndSamples ends those of kindMask.
 * Flush ends every running sample and conditional rendering, before the
 * renderer's own work and before another context becomes current.
 */
void GLQuery_BeginSamples(struct GLContext *context);
void GLQuery_EndSamples(struct GLContext *context, uint32 kindMask);
void GLQuery_Flush(struct GLContext *context);

/*
 * The event ring. PushEvent processes the whole ring first when it is
 * full. ProcessEvents takes events in order, up to query's end event
 * (query NULL: all); without wait it stops after a sample once query is
 * no longer undecided.
 */
void GLQuery_PushEvent(struct GLContext *context, const GLQueryEvent *event);
void GLQuery_ProcessEvents(struct GLContext *context, GLQueryRecord *query, Bool wait);
/* Decides an ended query where its counts and pending samples allow. */
void GLQuery_UpdateFromPending(GLQueryRecord *query);

/*
 * Predication: whether an operation predicated on query with value runs.
 * gpuAllowed lets an occlusion predicate with one sample out start GL
 * conditional rendering instead of waiting.
 */
Bool GLQuery_CheckPredicate(struct GLContext *context, GLQueryRecord *query, uint32 value,
                            Bool gpuAllowed);
void GLQuery_EndConditionalRender(struct GLContext *context);
/* The entry of draws, dispatches, clears and copies, on the current context. */
Bool GLDraw_CheckPredication(const struct ShimContextState *state, Bool gpuAllowed);

#endif /* GL_QUERY_H */
