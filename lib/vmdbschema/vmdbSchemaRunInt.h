/*
 * vmdbSchemaRunInt.h --
 *
 *    The schema interpreter. Every declaration function of the tree is a
 *    table of steps compiled from a listing (genSchema.py); the function
 *    hands its table to VmdbSchemaRun, which makes the declaration calls
 *    in order. A step carries the listing's line, which the error message
 *    of a failing declaration names.
 */

#ifndef VMDB_SCHEMA_RUN_INT_H
#define VMDB_SCHEMA_RUN_INT_H

#include "vmdbSchema.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum VmdbSchemaStepKind {
   VMDB_SCHEMA_STEP_DECLARE,      /* a node: name, type, default, values */
   VMDB_SCHEMA_STEP_PUSH,         /* enter the node declared last */
   VMDB_SCHEMA_STEP_POP,          /* back to its parent */
   VMDB_SCHEMA_STEP_FLAGS,        /* overwrite the current depth's flags word */
   VMDB_SCHEMA_STEP_CALL,         /* another declaration function */
   VMDB_SCHEMA_STEP_COPY,         /* name a copy of the subtree at text */
   VMDB_SCHEMA_STEP_XREF,         /* name a cross reference to text */
   VMDB_SCHEMA_STEP_FLAGS_KEEP,   /* keep the current depth's word, then overwrite it */
   VMDB_SCHEMA_STEP_FLAGS_BACK,   /* write the word kept at this depth back */
   VMDB_SCHEMA_STEP_SET_PATH,     /* move the current path by text; the depth stays */
} VmdbSchemaStepKind;

/*
 * A run keeps one word per depth, from its calling depth down to this
 * many levels minus one below it; genSchema.py refuses a deeper group.
 */
#define VMDB_SCHEMA_MAX_KEPT_DEPTH 16

typedef struct VmdbSchemaStep {
   uint8 kind;                    /* VmdbSchemaStepKind */
   uint8 type;                    /* node type of a declaration */
   uint16 line;                   /* in the listing */
   uint32 flags;                  /* the word a FLAGS or FLAGS_KEEP step writes */
   const char *name;
   const char *text;              /* default, cross-reference target, copy source or move */
   const char *const *values;     /* an enumeration's values, NULL-terminated */
   void (*call)(VmdbSchemaDeclCtx *ctx);
} VmdbSchemaStep;

typedef struct VmdbSchemaBlock {
   const char *name;              /* the declaration function */
   const char *listing;           /* path of the listing in the source tree */
   Bool restoresFlags;            /* a function gives its caller's flags word back */
   uint32 count;
   const VmdbSchemaStep *steps;
} VmdbSchemaBlock;

void VmdbSchemaRun(VmdbSchemaDeclCtx *ctx, const VmdbSchemaBlock *block);

/*
 * The primitive calls of a run, as the interpreter makes them, for tests
 * and benchmarks that look at or repeat a run. The path is the context's
 * current path before the call, valid only during the trace call; name,
 * text, file, function and an enumeration's typeOrList point into the
 * compiled listings and stay valid (typeOrList is the static value list,
 * not the context's scratch copy).
 */
typedef enum VmdbSchemaCallKind {
   VMDB_SCHEMA_CALL_DECLARE,      /* VmdbSchema_Declare */
   VMDB_SCHEMA_CALL_PUSH,         /* VmdbSchema_Push */
   VMDB_SCHEMA_CALL_POP,          /* VmdbSchema_Pop */
   VMDB_SCHEMA_CALL_SET_FLAGS,    /* flags[depth] = flags */
   VMDB_SCHEMA_CALL_COPY,         /* VmdbSchema_CopySubtree, then SetSubtreeFlags */
   VMDB_SCHEMA_CALL_XREF,         /* VmdbSchema_AddXref */
   VMDB_SCHEMA_CALL_SET_PATH,     /* VmdbSchema_SetPath by text */
} VmdbSchemaCallKind;

typedef struct VmdbSchemaCall {
   VmdbSchemaCallKind kind;
   const char *path;
   const char *name;
   uintptr_t typeOrList;
   const char *text;
   uint32 flags;
   int32 depth;
   const char *file;
   int line;
   const char *function;          /* the declaration function whose step it is */
} VmdbSchemaCall;

typedef void (*VmdbSchemaTraceFn)(void *data, const VmdbSchemaCall *call);

/* Installs (or with NULL removes) the observer of every primitive call. */
void VmdbSchemaRunSetTrace(VmdbSchemaTraceFn fn, void *data);

/*
 * A copy and a cross reference as a declaration function makes them
 * itself: nothing once the status is negative, else the name becomes the
 * last name and the result the status, reported when negative. The copy's
 * nodes then take the flags word of the current depth.
 */
void VmdbSchemaDeclareCopy(VmdbSchemaDeclCtx *ctx, const char *name, const char *source,
                           const char *file, int line);
void VmdbSchemaDeclareXref(VmdbSchemaDeclCtx *ctx, const char *name, const char *target,
                           const char *file, int line);

/*
 * A path move as a declaration function makes it: nothing once the
 * status is negative, else the current path moves by relative (depth and
 * flags stay), the result becomes the status, reported when negative,
 * and the last name is cleared. A failed move leaves the path as it was.
 */
void VmdbSchemaDeclareSetPath(VmdbSchemaDeclCtx *ctx, const char *relative, const char *file,
                              int line);

#ifdef __cplusplus
}
#endif

#endif /* VMDB_SCHEMA_RUN_INT_H */
