/*
 * vmdbDb.cpp --
 *
 *    The database handle, its shared state, the five tables and the
 *    schema tree. The state and the tables live in the database's pool
 *    and hold only offsets; the process-local tree objects are rebuilt
 *    from the stored record offsets for each use, with the free hooks
 *    that discard their values.
 *
 *    Every key is an absolute path ending in "/"; the keys of the subtree
 *    of P are exactly those from P up to P with its final "/" replaced by
 *    "0", so every subtree walk is one range of a sorted map.
 */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "base64.h"
#include "log.h"
#include "vm_assert.h"
#include "vmdbDbInt.h"
#include "vmdbUtil.h"
#include "wqpool.h"

using namespace vmdbdb;

namespace {

// The hook receives only the tree object and the stored offset, so the pool is taken from the
// MemPoolObject the tree begins with. The value string goes first, because its offset is kept in
// the tuple that is freed next.
void
FreeTuple(void *tree, uint64 value)
{
   const MemPool *pool = &((MemPoolObject *)tree)->pool;
   VmdbTuple *t = At<VmdbTuple>(pool, value);
   if (t != NULL) {
      VmdbUtil_PoolFreeOffset(pool, t->value);
      MemPool_Free(pool, t);
   }
}

// What the node refers to is released before the node itself, since those offsets can be read only
// while the node exists. VmdbAddSchemaLocked relies on this hook when it takes a node back out of
// the map.
void
FreeSchemaNodeValue(void *tree, uint64 value)
{
   const MemPool *pool = &((MemPoolObject *)tree)->pool;
   VmdbSchemaNode *n = At<VmdbSchemaNode>(pool, value);
   if (n != NULL) {
      VmdbUtil_FreeSchemaNode(pool, n);
      MemPool_Free(pool, n);
   }
}

// The stored value is the offset of the target string itself, with no record in between, so one
// free is enough.
void
FreeXrefTarget(void *tree, uint64 value)
{
   VmdbUtil_PoolFreeOffset(&((MemPoolObject *)tree)->pool, value);
}

}


// Makes *out a view of the shared tuple table. The hook is a function pointer of the local object,
// not part of the shared record, so it is set again on each attach; a removal through a view
// without it would leave the tuple and its value allocated.
void
VmdbDbTuples(const VmdbDb *db, PathKeyMap *out)
{
   PathKeyMap_Attach(out, &db->pool, db->state->tuples);
   PathKeyMap_SetFreeValueEx(out, FreeTuple);
}


void
VmdbDbSchema(const VmdbDb *db, PathKeyMap *out)
{
   PathKeyMap_Attach(out, &db->pool, db->state->schema);
   PathKeyMap_SetFreeValueEx(out, FreeSchemaNodeValue);
}


void
VmdbDbXrefs(const VmdbDb *db, PrefixMap *out)
{
   PrefixMap_Attach(out, &db->pool, db->state->xrefs);
   PrefixMap_SetFreeValueEx(out, FreeXrefTarget);
}


// No hook is set here, unlike for the three tables above: destroying this map through the view
// does not release what its values refer to.
void
VmdbDbSubs(const VmdbDb *db, PrefixMap *out)
{
   PrefixMap_Attach(out, &db->pool, db->state->subs);
}


// The values are addresses of connection objects cast to integers, as
// VmdbDbNoteSchemaToConnections reads them, and not pool offsets. No hook is set for them.
void
VmdbDbCnxs(const VmdbDb *db, StrMap *out)
{
   StrMap_Attach(out, &db->pool, db->state->cnxs);
}


/* Lifetime. */

/* A new empty tree's record in the pool, or 0. */
template <typename T, Bool (*Init)(T *, void *)>
static MemPoolOffset
VmdbDbNewTable(const MemPool *pool)
{
   // The tree object is only a vehicle for Init: it is dropped on return, and the record Init made
   // in the pool stays behind, reachable by its offset.
   T tree = {};
   tree.hdr.pool = *pool;
   if (!Init(&tree, NULL)) {
      return 0;
   }
   return MemPool_Offset(pool, tree.hdr.record);
}

// The template parameter wants one function type, Bool (*)(T *, void *), for all the trees. This
// wrapper and the two below give the Init functions that shape and pass on no argument.
static Bool
PathKeyMapInitAny(PathKeyMap *t, void *)
{
   return PathKeyMap_Init(t, NULL);
}

static Bool
PrefixMapInitAny(PrefixMap *t, void *)
{
   return PrefixMap_Init(t, NULL);
}

static Bool
StrMapInitAny(StrMap *t, void *)
{
   return StrMap_Init(t, NULL);
}


/* Frees whatever of the state was made, then the state. */
static void
VmdbDbStateFree(VmdbDb *db)
{
   VmdbDbState *state = db->state;
   const MemPool *pool = &db->pool;

   if (state == NULL) {
      return;
   }
   CbtreeDestroy(pool, state);
   // The state is allocated zeroed, so a zero offset marks a part that was not made; that is how a
   // half-built state can be torn down here too. The attach functions are used for their hooks,
   // which let Destroy discard the values with the entries.
   if (state->tuples != 0) {
      PathKeyMap t;
      VmdbDbTuples(db, &t);
      PathKeyMap_Destroy(&t);
   }
   if (state->schema != 0) {
      PathKeyMap t;
      VmdbDbSchema(db, &t);
      PathKeyMap_Destroy(&t);
   }
   if (state->xrefs != 0) {
      PrefixMap t;
      VmdbDbXrefs(db, &t);
      PrefixMap_Destroy(&t);
   }
   if (state->subs != 0) {
      PrefixMap t;
      VmdbDbSubs(db, &t);
      PrefixMap_Destroy(&t);
   }
   if (state->cnxs != 0) {
      StrMap t;
      VmdbDbCnxs(db, &t);
      StrMap_Destroy(&t);
   }
   // Only the pool state's offset is stored, so a handle for it is put together on the stack for
   // the one call.
   if (state->waitPool != 0) {
      WQPool wait = {};
      wait.pool = *pool;
      wait.state = At<WQPoolState>(pool, state->waitPool);
      WQPoolDestroy(&wait);
   }
   VmdbUtil_PoolFreeOffset(pool, state->name);
   MXUser_DestroyRecLock(state->lock);
   MemPool_Free(pool, state);
   // Clearing the pointer makes a repeated call return at the test on top.
   db->state = NULL;
}


/* The state with its tables, callback tree and wait pool, or -7. */
static VmdbResult
VmdbDbStateCreate(VmdbDb *db, const char *name)
{
   const MemPool *pool = &db->pool;
   // The zeroing matters: VmdbDbStateFree takes a nonzero offset as something to destroy.
   VmdbDbState *state = (VmdbDbState *)MemPool_Calloc(pool, 1, sizeof *state);

   if (state == NULL) {
      return VMDB_E_NO_MEMORY;
   }
   // Set before anything else is built, because the failure path finds the partial state through
   // db->state.
   db->state = state;
   state->tuples = VmdbDbNewTable<PathKeyMap, PathKeyMapInitAny>(pool);
   state->schema = VmdbDbNewTable<PathKeyMap, PathKeyMapInitAny>(pool);
   state->xrefs = VmdbDbNewTable<PrefixMap, PrefixMapInitAny>(pool);
   state->subs = VmdbDbNewTable<PrefixMap, PrefixMapInitAny>(pool);
   state->cnxs = VmdbDbNewTable<StrMap, StrMapInitAny>(pool);
   // The five results are tested together rather than one by one, as a missing table is simply a
   // zero offset. CbtreeInit runs only once all five exist.
   bool ok = state->tuples != 0 && state->schema != 0 && state->xrefs != 0 &&
             state->subs != 0 && state->cnxs != 0 && CbtreeInit(pool, state);
   if (ok) {
      WQPool wait = {};
      wait.pool = *pool;
      ok = WQPoolInit(&wait, NULL) == VMDB_S_OK;
      state->waitPool = MemPool_Offset(pool, wait.state);
   }
   if (ok && name != NULL) {
      char *copy = VmdbUtil_PoolStrdup(pool, name);
      ok = copy != NULL;
      state->name = MemPool_Offset(pool, copy);
   }
   if (!ok) {
      VmdbDbStateFree(db);
      return VMDB_E_NO_MEMORY;
   }
   state->commitMode = 1;
   return VMDB_S_OK;
}


VmdbResult
VmdbDbInit(VmdbDb *db, const char *name)
{
   VmdbResult ret = VmdbDbStateCreate(db, name);

   if (ret < 0) {
      return ret;
   }
   // The lock has to exist before the first VmdbAddSchema, which takes it. It is recursive because
   // calls nest: VmdbDb_DeclareCopy, for one, holds it while VmdbDbForEach and VmdbDb_GetSchema
   // take it again.
   db->state->lock = MXUser_CreateRecLock("vmdbDbLock", 0xf0005550);

   VmdbSchemaDecl root = {};
   root.protection = 1;
   root.type = VMDB_TYPE_INNER;
   // The root comes before any other declaration, since VmdbAddSchemaLocked refuses a node whose
   // parent is missing and exempts "/" alone.
   ret = VmdbAddSchema(db, "/", &root, FALSE);
   if (ret >= 0) {
      ret = VmdbDbDeclSchema(db);
   }
   if (ret < 0) {
      VmdbDbStateFree(db);
      return ret;
   }
   // The fetch returns the old value, so with a counter that starts at zero the handles are
   // numbered 0, 1, 2 and so on.
   db->handleId = __atomic_fetch_add(&db->state->nextHandleId, 1, __ATOMIC_RELAXED);
   return VMDB_S_OK;
}


// Fills in a handle, either for a state that exists already or, with state 0, for one that
// VmdbDbInit will make. In the first case the handle counts as a reference and gets its own id
// here; in the second both are left to VmdbDb_CreateInPool and VmdbDbInit. The pool is copied by
// value, so the caller's MemPool may go away afterwards.
void
VmdbDbInitHandle(VmdbDb *db, const MemPool *pool, VmdbDbGuard *guard,
                 MemPoolOffset state, Bool ownsPool)
{
   db->pool = *pool;
   db->guard = guard;
   db->ownsPool = ownsPool ? 1 : 0;
   db->state = At<VmdbDbState>(pool, state);
   if (guard != NULL) {
      guard->attach(guard, pool, db->state, ownsPool);
   }
   if (db->state != NULL) {
      VmdbDb_Ref(db);
      db->handleId = __atomic_fetch_add(&db->state->nextHandleId, 1, __ATOMIC_RELAXED);
   }
}


VmdbResult
VmdbDb_CreateInPool(const MemPool *pool, const char *name, VmdbDb **out)
{
   *out = NULL;
   VmdbDb *db = (VmdbDb *)MemPool_Calloc(pool, 1, sizeof *db);
   if (db == NULL) {
      return VMDB_E_NO_MEMORY;
   }
   VmdbDbInitHandle(db, pool, NULL, 0, TRUE);
   // On failure VmdbDbInit has already freed the state, which leaves just the handle to release
   // here.
   VmdbResult ret = VmdbDbInit(db, name);
   if (ret < 0) {
      MemPool copy = *pool;
      MemPool_Free(&copy, db);
      return ret;
   }
   // The zeroed count becomes 1, the creator's own reference, which VmdbDb_Release gives back.
   VmdbDb_Ref(db);
   *out = db;
   return VMDB_S_OK;
}


VmdbResult
VmdbDb_Create(VmdbDb **out)
{
   // A local is enough, because the handle keeps its own copy of the pool description.
   MemPool heap;

   MemPool_InitStdHeap(&heap);
   return VmdbDb_CreateInPool(&heap, NULL, out);
}


uint32
VmdbDb_Ref(VmdbDb *db)
{
   return __atomic_add_fetch(&db->state->refCount, 1, __ATOMIC_ACQ_REL);
}


// Drops one reference and returns how many are left; 0 means that the state is gone and, if
// ownsPool was set, the handle's memory as well.
uint32
VmdbDb_Release(VmdbDb *db)
{
   VmdbDbState *state = db->state;
   uint32 count = __atomic_load_n(&state->refCount, __ATOMIC_ACQUIRE);

   /* The last reference stays counted while the database is torn down. */
   while (count > 1) {
      // A failed exchange stores the current count in count, so the loop condition is tested
      // against a fresh value. With three references, count is 3, 2 is written and 2 is returned.
      // A count of 1 leaves the loop without being lowered.
      if (__atomic_compare_exchange_n(&state->refCount, &count, count - 1, TRUE,
                                      __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
         return count - 1;
      }
   }
   // Holds unless there were more releases than references.
   VERIFY(count == 1);

   // The guard pointer changes only under the state lock, which is what the second check in
   // VmdbDb_Lock depends on. The guard itself is released after the lock is let go.
   MXUser_AcquireRecLock(state->lock);
   VmdbDbGuard *guard = db->guard;
   __atomic_store_n(&db->guard, NULL, __ATOMIC_RELEASE);
   MXUser_ReleaseRecLock(state->lock);
   if (guard != NULL) {
      guard->release(guard);
   }
   VmdbDbStateFree(db);
   if (db->ownsPool) {
      // The pool description sits inside the handle that is cleared and freed, so the free has to
      // work from a copy on the stack.
      MemPool copy = db->pool;
      memset(db, 0, sizeof *db);
      MemPool_Free(&copy, db);
   }
   return 0;
}


void
VmdbDb_SetGuard(VmdbDb *db, VmdbDbGuard *guard)
{
   // Same order as in VmdbDb_Lock, guard first and state lock second; the reverse order here could
   // deadlock with a thread that is locking the database.
   guard->lock(guard, TRUE);
   MXUser_AcquireRecLock(db->state->lock);
   // A database takes one guard at a time, and a second one is not swapped in. A thread that read
   // NULL before this point and is waiting for the state lock will notice the new guard and start
   // over.
   VERIFY(db->guard == NULL);
   guard->attach(guard, &db->pool, db->state, db->ownsPool);
   __atomic_store_n(&db->guard, guard, __ATOMIC_RELEASE);
   MXUser_ReleaseRecLock(db->state->lock);
   guard->lock(guard, FALSE);
}


VmdbResult
VmdbDb_SetCtxHook(VmdbDb *db, VmdbCtxHook hook, void *data)
{
   // The hook can be set once per handle; a later call is refused and leaves the first hook and
   // its data in place.
   if (db->ctxHook != NULL) {
      return VMDB_E_BAD_STATE;
   }
   db->ctxHook = hook;
   db->ctxHookData = data;
   return VMDB_S_OK;
}


VmdbDbGuard *
VmdbDb_GetGuard(const VmdbDb *db)
{
   return db->guard;
}


// This is the offset VmdbDbInitHandle expects as its state argument when another handle is opened
// on the same database.
MemPoolOffset
VmdbDb_GetStateOffset(const VmdbDb *db)
{
   return MemPool_Offset(&db->pool, db->state);
}


uint32
VmdbDb_GetHandleId(const VmdbDb *db)
{
   return db->handleId;
}


void
VmdbDb_SetDebugLevel(VmdbDb *db, uint32 level)
{
   Log_Info("Debug level changing: Old: %d : New: %d\n", (int)db->state->debugLevel,
            (int)level);
   // The level lives in the state, not in the handle, so it changes for all handles of this
   // database.
   db->state->debugLevel = level;
}


void
VmdbDb_SetDebugHook(VmdbDb *db, void (*hook)(VmdbDb *db))
{
   db->state->debugHook = hook;
}


uint32
VmdbDb_GetCommitMode(const VmdbDb *db)
{
   return db->state->commitMode;
}


void
VmdbDb_SetCommitMode(VmdbDb *db, uint32 mode)
{
   db->state->commitMode = mode;
}


Bool
VmdbDb_IsWaitPoolOwner(VmdbDb *db, const void *pollEntry)
{
   // The handle id is part of the match, so two handles on the same state are told apart although
   // they share one wait pool.
   return WQPoolEntryMatches(At<WQPoolState>(&db->pool, db->state->waitPool),
                             db->handleId, (const WQPollEntry *)pollEntry);
}


void
VmdbDb_Lock(VmdbDb *db)
{
   for (;;) {
      // The guard is read without any lock held, as it must be locked before the state lock. The
      // value is therefore provisional until the comparison below.
      VmdbDbGuard *guard = __atomic_load_n(&db->guard, __ATOMIC_ACQUIRE);
      if (guard != NULL) {
         guard->lock(guard, TRUE);
      }
      MXUser_AcquireRecLock(db->state->lock);
      // Guard changes need the state lock, so a match here stays true for as long as the lock is
      // held. Example: NULL is read, VmdbDb_SetGuard then installs a guard, the comparison fails,
      // and the next round takes the guard and then the lock.
      if (db->guard == guard) {
         return;
      }
      /* A guard came or went meanwhile: take the locks in order again. */
      MXUser_ReleaseRecLock(db->state->lock);
      if (guard != NULL) {
         guard->lock(guard, FALSE);
      }
   }
}


void
VmdbDb_Unlock(VmdbDb *db)
{
   // Read while the state lock is still held; once it is released the pointer may change, and the
   // guard unlocked would not be the one that was locked.
   VmdbDbGuard *guard = db->guard;

   MXUser_ReleaseRecLock(db->state->lock);
   if (guard != NULL) {
      guard->lock(guard, FALSE);
   }
}


/* Schema. */

VmdbResult
VmdbDbLookupSchema(VmdbDb *db, const char *path, VmdbSchemaNode **out)
{
   // The caller holds the database lock, because *out points at the live node in the pool and not
   // at a copy. It stays NULL on failure.
   char schemaPath[VMDB_MAX_PATH];

   *out = NULL;
   if (path == NULL || VmdbUtil_SchemaPath(path, schemaPath) == NULL) {
      return VMDB_E_INVALID_PATH;
   }
   PathKeyMap schema;
   VmdbDbSchema(db, &schema);
   PathKeyMapNode *node = PathKeyMap_Find(&schema, schemaPath);
   if (node == NULL) {
      return VMDB_E_NOT_FOUND;
   }
   *out = At<VmdbSchemaNode>(&db->pool, node->value);
   return VMDB_S_OK;
}


/* Whether the value names the node's cross-reference target. */
static bool
VmdbDbXrefMatches(VmdbDb *db, const char *path, const VmdbSchemaNode *node,
                  const char *value)
{
   const char *target = At<const char>(&db->pool, node->xrefTarget);
   char rel[VMDB_MAX_PATH];
   char schemaForm[VMDB_MAX_PATH];

   // VmdbAddSchemaLocked stores targets relative to their node, so an absolute value is first made
   // relative to path; otherwise the two could not be compared.
   if (value[0] == '/') {
      if (VmdbUtil_MakeRelPath(value, path, rel) == NULL) {
         return false;
      }
      value = rel;
   }
   return VmdbUtil_SchemaPath(value, schemaForm) != NULL &&
          VmdbUtil_PathEqual(schemaForm, target);
}


// Checks value against the node's type. NULL passes for inner, string, one-of and binary nodes and
// for a cross reference that has a target; integer, boolean and enum nodes refuse it.
static VmdbResult
VmdbDbCheckValue(VmdbDb *db, const char *path, const VmdbSchemaNode *node,
                 const char *value)
{
   switch (node->type) {
   // An inner node carries no value at all, so even an empty string is a mismatch.
   case VMDB_TYPE_INNER:
      return value == NULL ? VMDB_S_OK : VMDB_E_TYPE_MISMATCH;
   case VMDB_TYPE_STRING:
      return VMDB_S_OK;
   case VMDB_TYPE_INTEGER: {
      long n;
      // sscanf returns 1 only when it has read a number: "abc" gives 0 and "" gives EOF, and both
      // are mismatches.
      return value != NULL && sscanf(value, "%ld", &n) == 1 ? VMDB_S_OK
                                                             : VMDB_E_TYPE_MISMATCH;
   }
   case VMDB_TYPE_BOOL:
      // The two texts are compared exactly, so "true" or "01" is refused.
      return value != NULL && (strcmp(value, "0") == 0 || strcmp(value, "1") == 0)
                ? VMDB_S_OK
                : VMDB_E_TYPE_MISMATCH;
   case VMDB_TYPE_ENUM: {
      if (value == NULL) {
         return VMDB_E_TYPE_MISMATCH;
      }
      const MemPoolOffset *values = At<const MemPoolOffset>(&db->pool, node->enumValues);
      for (int32 i = 0; values != NULL && i < node->enumCount; i++) {
         const char *e = At<const char>(&db->pool, values[i]);
         // The match is exact and case-sensitive. Absent entries are skipped, and a missing list
         // lets nothing through.
         if (e != NULL && strcmp(e, value) == 0) {
            return VMDB_S_OK;
         }
      }
      return VMDB_E_TYPE_MISMATCH;
   }
   case VMDB_TYPE_XREF:
      // Without a target there is nothing a value could match, so even NULL is refused.
      if (node->xrefTarget == 0) {
         return VMDB_E_TYPE_MISMATCH;
      }
      return value == NULL || VmdbDbXrefMatches(db, path, node, value)
                ? VMDB_S_OK
                : VMDB_E_TYPE_MISMATCH;
   case VMDB_TYPE_ONEOF: {
      if (value == NULL) {
         return VMDB_S_OK;
      }
      char joined[VMDB_MAX_PATH];
      VmdbSchemaNode *found;
      // The value names a direct child of path, so it may not contain a separator. For path "/a/"
      // and value "b" the lookup below is for "/a/b/", and the value is valid if the schema has
      // that node.
      if (strchr(value, '/') != NULL) {
         return VMDB_E_TYPE_MISMATCH;
      }
      /* A joined path longer than a path names no node. */
      int len = snprintf(joined, sizeof joined, "%s%s%s/", path,
                         path[strlen(path) - 1] == '/' ? "" : "/", value);
      if (len < 0 || (size_t)len >= sizeof joined) {
         return VMDB_E_TYPE_MISMATCH;
      }
      return VmdbDbLookupSchema(db, joined, &found) == VMDB_S_OK ? VMDB_S_OK
                                                                 : VMDB_E_TYPE_MISMATCH;
   }
   case VMDB_TYPE_BINARY:
      return value == NULL || Base64_IsValid(value, strlen(value)) ? VMDB_S_OK
                                                                   : VMDB_E_TYPE_MISMATCH;
   default:
      return VMDB_E_INVALID_TYPE;
   }
}


VmdbResult
VmdbDbCheckDataType(VmdbDb *db, const char *path, const VmdbSchemaNode *node,
                    const char *value)
{
   VmdbResult ret = VmdbDbCheckValue(db, path, node, value);

   if (ret < 0) {
      // Cut turns NULL into an empty string and limits the length, so the log call always has a
      // text to print.
      CutValue v = Cut(value);
      Log_Warning("VmdbDbCheckDataType failed for path=%s and value=%.*s%s: (%d) %s\n",
                  path, v.len, v.text, v.more, ret, Vmdb_ResultText(ret));
   }
   return ret;
}


/* Two node strings are equal; an absent one equals an empty one. */
static bool
VmdbDbSameString(const VmdbDb *db, MemPoolOffset stored, const char *given)
{
   return VmdbUtil_StrEqual(At<const char>(&db->pool, stored), given);
}


/* Whether an existing node has the fields of the declaration. */
static bool
VmdbDbSameNode(const VmdbDb *db, const VmdbSchemaNode *n, const VmdbSchemaDecl *d)
{
   // Protection is not compared: a declaration that differs from the node in its protection alone
   // still counts as the same.
   if (n->type != d->type || !VmdbDbSameString(db, n->defaultValue, d->defaultValue) ||
       !VmdbDbSameString(db, n->templateBase, d->templateBase) ||
       !VmdbDbSameString(db, n->copyBase, d->copyBase) ||
       !VmdbDbSameString(db, n->xrefTarget, d->xrefTarget)) {
      return false;
   }
   // Running to the longer count catches lists of different length, as the shorter one reads as
   // NULL past its end. {"a"} against {"a","b"} fails at index 1, while {"a"} against {"a",""} is
   // equal, because NULL and empty are the same here. The order of the values matters.
   int32 count = MAX(n->enumCount, d->enumCount);
   const MemPoolOffset *values = At<const MemPoolOffset>(&db->pool, n->enumValues);
   for (int32 i = 0; i < count; i++) {
      const char *stored =
         i < n->enumCount && values != NULL ? At<const char>(&db->pool, values[i]) : NULL;
      const char *given = i < d->enumCount && d->enumValues != NULL ? d->enumValues[i]
                                                                   : NULL;
      if (!VmdbUtil_StrEqual(stored, given)) {
         return false;
      }
   }
   return true;
}


/* Whether a target path has a component that starts with "#". */
static bool
VmdbDbHasArrayComponent(const char *target)
{
   return !VmdbUtil_HasNoIndex(target);
}


/*
 * Tells every publishing connection whose subscription covers the new
 * node. Connections are not registered yet, so the table is empty.
 */
static void
VmdbDbNoteSchemaToConnections(VmdbDb *db, const char *path)
{
   StrMap cnxs;
   VmdbDbCnxs(db, &cnxs);
   for (StrMapNode *n = StrMap_First(&cnxs); n != NULL; n = StrMap_Next(&cnxs, n)) {
      VmdbCnx *cnx = (VmdbCnx *)(uintptr_t)n->value;
      if (VmdbCnxIsPublisher(cnx)) {
         VmdbCnxNoteSchema(cnx, path);
      }
   }
}


// Declares or verifies one node; path is in schema form and the lock is held. An equal node that
// exists already gives VMDB_S_FALSE, or VMDB_S_OK when only verifying, and a different one gives
// VMDB_E_SCHEMA_MISMATCH. Verifying never adds a node.
static VmdbResult
VmdbAddSchemaLocked(VmdbDb *db, const char *path, const VmdbSchemaDecl *given,
                    Bool verifyOnly)
{
   const MemPool *pool = &db->pool;
   // A copy, because xrefTarget may be redirected to the local buffer below and the caller's
   // declaration has to stay as it is.
   VmdbSchemaDecl decl = *given;
   char target[VMDB_MAX_PATH];

   if (decl.type == VMDB_TYPE_XREF) {
      if (decl.xrefTarget == NULL || decl.xrefTarget[0] == '\0') {
         return VMDB_E_INVALID_ARG;
      }
      // Targets are kept relative to the node. Bringing an absolute one into that form also lets
      // VmdbDbSameNode recognise a repeated declaration whichever way its target was written.
      if (decl.xrefTarget[0] == '/') {
         if (VmdbUtil_MakeRelPath(decl.xrefTarget, path, target) == NULL) {
            return VMDB_E_INVALID_ARG;
         }
      } else if (strlen(decl.xrefTarget) >= sizeof target) {
         return VMDB_E_INVALID_ARG;
      } else {
         strcpy(target, decl.xrefTarget);
      }
      size_t len = strlen(target);
      // The final slash is dropped, so "../x/" and "../x" are stored alike; a lone "/" is kept.
      if (len > 1 && target[len - 1] == '/') {
         target[len - 1] = '\0';
      }
      decl.xrefTarget = target;
   }

   PathKeyMap schema;
   VmdbDbSchema(db, &schema);
   PathKeyMapNode *existing = PathKeyMap_Find(&schema, path);
   if (existing != NULL) {
      if (!VmdbDbSameNode(db, At<VmdbSchemaNode>(pool, existing->value), &decl)) {
         return VMDB_E_SCHEMA_MISMATCH;
      }
      return verifyOnly ? VMDB_S_OK : VMDB_S_FALSE;
   }
   if (verifyOnly) {
      return VMDB_E_NOT_FOUND;
   }
   // Requiring the parent keeps the schema free of gaps: every node below the root has all its
   // ancestors, so declarations have to go from the top down.
   if (strcmp(path, "/") != 0) {
      char parent[VMDB_MAX_PATH];
      if (VmdbUtil_ParentPath(path, parent) == NULL ||
          PathKeyMap_Find(&schema, parent) == NULL) {
         return VMDB_E_NOT_FOUND;
      }
   }

   VmdbSchemaNode *node = (VmdbSchemaNode *)MemPool_Calloc(pool, 1, sizeof *node);
   if (node == NULL) {
      return VMDB_E_NO_MEMORY;
   }
   // The copy comes before the check of the default, because VmdbDbCheckDataType reads the enum
   // values and the cross-reference target from the node in the pool. The node is inserted only
   // when both have succeeded.
   VmdbResult ret = VmdbUtil_CopySchemaNode(pool, &decl, node);
   if (ret == VMDB_S_OK && decl.defaultValue != NULL) {
      ret = VmdbDbCheckDataType(db, path, node, decl.defaultValue);
   }
   if (ret == VMDB_S_OK &&
       PathKeyMap_Insert(&schema, path, MemPool_Offset(pool, node)) == NULL) {
      ret = VMDB_E_NO_MEMORY;
   }
   // The map does not hold the node yet, so no hook will free it and it is released by hand.
   if (ret < 0) {
      VmdbUtil_FreeSchemaNode(pool, node);
      MemPool_Free(pool, node);
      return ret;
   }

   if (decl.type == VMDB_TYPE_XREF) {
      PrefixMap xrefs;
      VmdbDbXrefs(db, &xrefs);
      char *copy = NULL;
      bool ok = true;
      // A target with an array component gets an entry too, but without a target string; copy
      // stays NULL and ok stays true.
      if (!VmdbDbHasArrayComponent(target)) {
         copy = VmdbUtil_PoolStrdup(pool, target);
         ok = copy != NULL;
      }
      // Once inserted, the string belongs to the map and is freed by its hook. Until then it is
      // freed here.
      if (ok && PrefixMap_Insert(&xrefs, path, MemPool_Offset(pool, copy)) == NULL) {
         VmdbUtil_PoolFree(pool, copy);
         ok = false;
      }
      if (!ok) {
         // Undoes the insertion above, so that no cross-reference node is left without its entry.
         // The hook set by VmdbDbSchema frees the node, which is why it is not freed again.
         PathKeyMap_Remove(&schema, PathKeyMap_Find(&schema, path));
         return VMDB_E_NO_MEMORY;
      }
   }
   VmdbDbNoteSchemaToConnections(db, path);
   return VMDB_S_OK;
}


VmdbResult
VmdbAddSchema(VmdbDb *db, const char *path, const VmdbSchemaDecl *decl, Bool verifyOnly)
{
   size_t len = path == NULL ? 0 : strnlen(path, VMDB_MAX_PATH);
   char schemaPath[VMDB_MAX_PATH];

   // The order of the tests counts: a NULL path has length 0 and is refused before path[0] is
   // read. "/a/" is accepted, "/a" and "a/" are not. strnlen keeps the scan within the size of a
   // path buffer.
   if (len == 0 || len > VMDB_MAX_PATH_LEN || path[0] != '/' || path[len - 1] != '/' ||
       VmdbUtil_SchemaPath(path, schemaPath) == NULL || decl == NULL) {
      return VMDB_E_INVALID_ARG;
   }
   VmdbResult ret;
   {
      // The lock covers the change only; the scope ends before the failure is logged.
      DbLock lock(db);
      ret = VmdbAddSchemaLocked(db, schemaPath, decl, verifyOnly);
   }
   if (ret < 0) {
      Log_Info("VmdbAddSchema failed: path: %s\n", schemaPath);
   }
   return ret;
}


VmdbResult
VmdbDb_DeclareSchema(VmdbDb *db, const char *path, const VmdbSchemaDecl *decl)
{
   return VmdbAddSchema(db, path, decl, FALSE);
}


VmdbResult
VmdbDb_VerifySchema(VmdbDb *db, const char *path, const VmdbSchemaDecl *decl)
{
   return VmdbAddSchema(db, path, decl, TRUE);
}


Bool
VmdbDb_SchemaExists(VmdbDb *db, const char *path)
{
   DbLock lock(db);
   VmdbSchemaNode *node;
   // A path that cannot be brought into schema form also reports FALSE.
   return VmdbDbLookupSchema(db, path, &node) == VMDB_S_OK;
}


/* A pool copy of a stored string, or NULL. */
static char *
VmdbDbCopyOut(VmdbDb *db, MemPoolOffset s, bool *ok)
{
   const char *text = At<const char>(&db->pool, s);
   if (text == NULL) {
      return NULL;
   }
   char *copy = VmdbUtil_PoolStrdup(&db->pool, text);
   // The flag is only ever cleared, never set, so one flag can collect the outcome of several
   // copies. A string that is absent returned earlier and is no failure.
   if (copy == NULL) {
      *ok = false;
   }
   return copy;
}


// Fills *out with copies, which stay valid after the lock is released; the caller gives them back
// with VmdbDb_FreeSchemaDecl. After a failure *out is all zero and there is nothing to free.
VmdbResult
VmdbDb_GetSchema(VmdbDb *db, const char *path, VmdbSchemaDecl *out)
{
   DbLock lock(db);
   VmdbSchemaNode *node;

   memset(out, 0, sizeof *out);
   VmdbResult ret = VmdbDbLookupSchema(db, path, &node);
   if (ret < 0) {
      return ret;
   }
   bool ok = true;
   out->protection = node->protection;
   out->type = node->type;
   out->defaultValue = VmdbDbCopyOut(db, node->defaultValue, &ok);
   out->xrefTarget = VmdbDbCopyOut(db, node->xrefTarget, &ok);
   out->templateBase = VmdbDbCopyOut(db, node->templateBase, &ok);
   out->copyBase = VmdbDbCopyOut(db, node->copyBase, &ok);
   if (node->enumCount > 0) {
      const char **values =
         (const char **)MemPool_Calloc(&db->pool, node->enumCount, sizeof *values);
      const MemPoolOffset *stored = At<const MemPoolOffset>(&db->pool, node->enumValues);
      // Set before the entries are filled, so that a failure part of the way leaves a list
      // VmdbDb_FreeSchemaDecl can find. Entries not copied are NULL from the zeroed allocation.
      out->enumValues = values;
      out->enumCount = node->enumCount;
      ok = ok && values != NULL;
      for (int32 i = 0; values != NULL && i < node->enumCount; i++) {
         values[i] = VmdbDbCopyOut(db, stored[i], &ok);
      }
   }
   if (!ok) {
      VmdbDb_FreeSchemaDecl(db, out);
      return VMDB_E_NO_MEMORY;
   }
   return VMDB_S_OK;
}


// For declarations filled by VmdbDb_GetSchema, whose strings come from this pool; one that points
// at literals or stack buffers must not be passed in.
void
VmdbDb_FreeSchemaDecl(VmdbDb *db, VmdbSchemaDecl *decl)
{
   const MemPool *pool = &db->pool;

   MemPool_Free(pool, (void *)decl->defaultValue);
   MemPool_Free(pool, (void *)decl->xrefTarget);
   MemPool_Free(pool, (void *)decl->templateBase);
   MemPool_Free(pool, (void *)decl->copyBase);
   // The strings go before the array that holds their addresses. The list may be absent even with
   // a count above zero, when its allocation failed.
   for (int32 i = 0; decl->enumValues != NULL && i < decl->enumCount; i++) {
      MemPool_Free(pool, (void *)decl->enumValues[i]);
   }
   MemPool_Free(pool, (void *)decl->enumValues);
   memset(decl, 0, sizeof *decl);
}


VmdbResult
VmdbDb_CheckProtection(VmdbDb *db, const char *path, uint32 bits)
{
   DbLock lock(db);
   VmdbSchemaNode *node;
   VmdbResult ret = VmdbDbLookupSchema(db, path, &node);

   if (ret < 0) {
      return ret;
   }
   // One matching bit is enough: protection 1 passes for bits 3. With bits 0 the answer is always
   // VMDB_E_ACCESS_DENIED.
   return (node->protection & bits) != 0 ? VMDB_S_OK : VMDB_E_ACCESS_DENIED;
}


// Calls fn for the node at path and all nodes below it, in key order, with the lock held
// throughout. A negative result from fn ends the walk and is returned; other results are ignored.
VmdbResult
VmdbDbForEach(VmdbDb *db, const char *path, Bool inSchema, VmdbDbForEachFn fn,
              void *data)
{
   char end[VMDB_MAX_PATH];
   char key[256];

   // For "/a/" the end key is "/a0". Since "0" directly follows "/" in ASCII, "/a/" and "/a/b/"
   // lie before it, while "/ab/" sorts after it.
   if (VmdbUtil_SubtreeEndKey(path, end) == NULL) {
      return VMDB_E_INVALID_PATH;
   }
   DbLock lock(db);
   PathKeyMap map;
   if (inSchema) {
      VmdbDbSchema(db, &map);
   } else {
      VmdbDbTuples(db, &map);
   }
   // Found once, before the walk, so the callback must leave the first entry behind the subtree in
   // place.
   PathKeyMapNode *stop = PathKeyMap_LowerBound(&map, end);
   for (PathKeyMapNode *n = PathKeyMap_LowerBound(&map, path); n != stop;) {
      /* The callback may remove the node it was given. */
      PathKeyMapNode *next = PathKeyMap_Next(&map, n);
      if (PathKeyMap_NodeKey(&map, n, key, sizeof key) < 0) {
         return VMDB_E_INVALID_PATH;
      }
      VmdbResult ret = fn(data, path, key, MemPool_Addr(&db->pool, n->value));
      if (ret < 0) {
         return ret;
      }
      n = next;
   }
   return VMDB_S_OK;
}


uint32
VmdbDb_CountEntries(VmdbDb *db, const char *path, Bool inSchema)
{
   DbLock lock(db);
   PathKeyMap map;

   if (inSchema) {
      VmdbDbSchema(db, &map);
   } else {
      VmdbDbTuples(db, &map);
   }
   // All keys start with "/", so the whole map is the subtree and its own count saves the walk.
   if (strcmp(path, "/") == 0) {
      return PathKeyMap_Count(&map);
   }
   char end[VMDB_MAX_PATH];
   if (VmdbUtil_SubtreeEndKey(path, end) == NULL) {
      // A path with no end key counts as having no entries; the caller gets no error.
      return 0;
   }
   uint32 count = 0;
   PathKeyMapNode *stop = PathKeyMap_LowerBound(&map, end);
   for (PathKeyMapNode *n = PathKeyMap_LowerBound(&map, path); n != stop;
        n = PathKeyMap_Next(&map, n)) {
      count++;
   }
   return count;
}


void
VmdbDb_SetSubtreeProtection(VmdbDb *db, const char *path, uint32 bits)
{
   // The lambda captures nothing, so that it converts to a plain function pointer; the bits reach
   // it through data. It writes to the live nodes, under the lock VmdbDbForEach holds.
   VmdbDbForEach(db, path, TRUE,
                 [](void *data, const char *, const char *, void *record) -> VmdbResult {
                    ((VmdbSchemaNode *)record)->protection = *(uint32 *)data;
                    return VMDB_S_OK;
                 },
                 &bits);
}


/* One node of a template, copied out before the copy is declared. */
namespace {
// decl owns pool strings that VmdbDb_DeclareCopy frees at its end. Copying this struct, as
// push_back does, shares those pointers and does not duplicate them.
struct TemplateNode {
   std::string path;
   VmdbSchemaDecl decl;
   // Empty when the node has no cross reference.
   std::string xrefAbs;
};
}


VmdbResult
VmdbDb_DeclareCopy(VmdbDb *db, const char *basePath, const char *templatePath)
{
   std::vector<TemplateNode> nodes;
   std::vector<std::string> keys;
   VmdbResult ret;

   {
      // One lock spans the walk and the reads, so no other thread can change the template between
      // collecting the keys and copying the nodes.
      DbLock lock(db);
      ret = VmdbDbForEach(db, templatePath, TRUE,
                          [](void *data, const char *, const char *key, void *) -> VmdbResult {
                             ((std::vector<std::string> *)data)->push_back(key);
                             return VMDB_S_OK;
                          },
                          &keys);
      if (ret < 0) {
         return ret;
      }
      for (const std::string &key : keys) {
         TemplateNode t;
         t.path = key;
         ret = VmdbDb_GetSchema(db, key.c_str(), &t.decl);
         if (ret < 0) {
            // Leaves with ret negative, which also stops the declaring loop below before its first
            // node; the copies taken so far are still freed at the end.
            break;
         }
         if (t.decl.xrefTarget != NULL) {
            char abs[VMDB_MAX_PATH];
            // The stored target is relative to the template's node and would lead elsewhere from
            // the new place, so it is made absolute while the original key is at hand.
            if (VmdbUtil_JoinPath(key.c_str(), t.decl.xrefTarget, abs) != NULL) {
               t.xrefAbs = abs;
            }
         }
         nodes.push_back(t);
      }
   }

   size_t baseLen = strlen(templatePath);
   for (TemplateNode &t : nodes) {
      if (ret < 0) {
         break;
      }
      // With template "/t/", base "/d/" and node "/t/x/", the remainder from position 3 is "x/"
      // and the new path "/d/x/". Both arguments must end in "/". The keys come sorted, so a
      // parent is declared before its children, as VmdbAddSchemaLocked demands.
      std::string newPath = std::string(basePath) + t.path.substr(baseLen);
      if (newPath.size() > VMDB_MAX_PATH_LEN) {
         ret = VMDB_E_INVALID_PATH;
         break;
      }
      char templateRel[VMDB_MAX_PATH];
      char copyRel[VMDB_MAX_PATH];
      // A shallow copy whose fields may point at the local buffers; t.decl keeps the pool pointers
      // that have to be freed later.
      VmdbSchemaDecl d = t.decl;
      d.templateBase = VmdbUtil_MakeRelPath(templatePath, newPath.c_str(), templateRel);
      d.copyBase = VmdbUtil_MakeRelPath(basePath, newPath.c_str(), copyRel);
      if (!t.xrefAbs.empty()) {
         d.xrefTarget = t.xrefAbs.c_str();    /* made relative to the new node */
      }
      ret = VmdbAddSchema(db, newPath.c_str(), &d, FALSE);
      // An equal node that is already there is fine, so the same copy can be declared twice. Nodes
      // declared before a failure stay in the schema.
      if (ret == VMDB_S_FALSE) {
         ret = VMDB_S_OK;
      }
   }
   // Runs after failures as well, since each collected node holds its own pool copies.
   for (TemplateNode &t : nodes) {
      VmdbDb_FreeSchemaDecl(db, &t.decl);
   }
   return ret;
}
