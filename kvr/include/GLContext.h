/*
 * GLContext.h --
 *
 *    The GL 3D renderer's table of guest 3D contexts: one reference-counted
 *    record per context id, the id of the context whose state the draw path
 *    last applied, and the host operations that create and destroy contexts
 *    for the 3D shim. Ids come from the GL manager's context id pool, which
 *    starts with 16 ids and grows to at most GLCONTEXT_MAX_IDS.
 *
 *    Core thread only, with the GL lock held.
 */

#ifndef GL_CONTEXT_H
#define GL_CONTEXT_H

#include "GLQuery.h"
#include "kvrHostOps.h"
#include "GLStreamOutput.h"

#define GLCONTEXT_MAX_IDS     520u
#define GLCONTEXT_INITIAL_IDS 16u
#define GLCONTEXT_NONE        (-1)

/* One guest 3D context, zeroed from the context memory group. */
typedef struct GLContext {
   uint32 refCount;
   uint8 flag;                   /* the kind the shim created it with */
   uint8 storageWritten;         /* written through views since the last barrier */
   uint8 framebufferBarrierPending;
   GLQueryContextState query;
   GLStreamOutputContextState streamOutput;
} GLContext;

typedef struct GLContextTable {
   int32 current;                /* GLCONTEXT_NONE when none */
   ShimContextState *state;      /* the shim state of the current context */
   GLContext *contexts[GLCONTEXT_MAX_IDS];
   uint32 count;                 /* one more than the highest id holding a record */
} GLContextTable;

extern GLContextTable glContextTable;

/*
 * The table.
 */

/* Empties the table without freeing anything: no current context, count 0. */
void GLContextTable_Init(void);
/* Destroys every context that holds a record. */
void GLContextTable_DestroyAll(void);

/*
 * Records. Defining an id that holds a record replaces it, dropping the
 * old record's reference. Destroying the current context leaves none
 * current. id must be below GLCONTEXT_MAX_IDS.
 */
void GLContext_Define(uint32 id, uint8 flag);
void GLContext_Destroy(uint32 id);
/* Tears down a record whose last reference was dropped and frees it. */
void GLContext_Free(GLContext *context);

/*
 * The current context. Switching flushes the one current before, marks
 * dirty all of the caller's dirty record and clears the per-draw flags
 * that belong to a context.
 */
void GLRenderer_SetCurrentContext(int32 id, ShimContextState *state, ShimDirtyState *dirty);
/* The current context's record, NULL when none is current. */
GLContext *GLContext_Current(void);
/* GLRenderer_FlushCurrentContext is declared with the surfaces (GLSurface.h). */

/*
 * The host operations hostCreateContext and hostDestroyContext. Creation
 * answers 0xFFFFFFFF, with a warning, when every context id is in use.
 */
uint32 GLManager_CreateContext(uint32 flag);
void GLManager_DestroyContext(uint32 id);

/* The GL manager's context id pool: made by the manager's start, freed by its stop. */
void GLManagerInitContextIds(void);
void GLManagerFreeContextIds(void);

#endif /* GL_CONTEXT_H */
