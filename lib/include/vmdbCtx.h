/*
 * vmdbCtx.h --
 *
 *    Contexts of the configuration database: what every client of a
 *    database works through. A context has a current path against which
 *    relative paths are resolved, callbacks, an optional binding to a poll
 *    loop, and an optional open transaction in which reads and writes are
 *    collected until they are committed together.
 *
 *    A read answers 0 for a stored value and 1 when the value is the
 *    schema default. A write outside a transaction runs in a transaction
 *    of its own. A commit built on data that changed since it was read or
 *    written is refused with -20 (stale data).
 *
 *    Path arguments may be absolute or relative to the current path; path
 *    buffers hold VMDB_MAX_PATH (254) bytes.
 */

#ifndef VMDB_CTX_H
#define VMDB_CTX_H

#include "vmdb.h"
#include "vmdbDb.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VmdbCtxState VmdbCtxState;
typedef struct VmdbCallbackRecord VmdbCallbackRecord;
typedef struct VmdbCtx VmdbCtx;

/* Notifications of registrations; changes is NULL for plain ones. */
typedef void (*VmdbChangeCallback)(void *data, uint64 userValue, VmdbUpdate *changes,
                                   VmdbCallbackRecord *record);
/* Outcomes of asynchronous commits, for result registrations. */
typedef void (*VmdbResultCallback)(void *data, uint64 userValue, uint64 cookie,
                                   VmdbResult result);
/* Lets time pass while Vmdb_WaitUntilEqual waits; given callbackData. */
typedef void (*VmdbWaitCallback)(void *data);

/* The caller-visible context. */
struct VmdbCtx {
   VmdbDb *db;
   VmdbChangeCallback changeCallback;
   VmdbResultCallback resultCallback;
   void *callbackData;
   VmdbWaitCallback waitCallback;
   uintptr_t pollWords[2];      /* poll binding: poll object, context id */
   uint8 engineOwned;           /* freed by the release */
   VmdbCtxState *state;
};

/* Creation flags. */
#define VMDB_CTX_NO_LOCKING 0x1u   /* the caller guarantees exclusion */

/* Vmdb_DuplicateCtx flags. */
#define VMDB_DUP_USER      0x1u
#define VMDB_DUP_CALLBACKS 0x2u
#define VMDB_DUP_PATH      0x4u
#define VMDB_DUP_POLL      0x8u

/* Context parameters. */
enum {
   VMDB_CTX_PARAM_CHANGE_CALLBACK = 1,
   VMDB_CTX_PARAM_CALLBACK_DATA = 2,
   VMDB_CTX_PARAM_IGNORE_OWN = 3,
   VMDB_CTX_PARAM_WAIT_CALLBACK = 4,
   VMDB_CTX_PARAM_NAME = 5,
   VMDB_CTX_PARAM_PRIVILEGED = 6,
   VMDB_CTX_PARAM_RESULT_CALLBACK = 7,     /* set only */
};


/* Lifecycle and parameters. */

VmdbResult Vmdb_AllocCtx(VmdbDb *db, VmdbCtx **out);
VmdbResult Vmdb_AllocCtxForUser(VmdbDb *db, const char *user, VmdbCtx **out);
/* -6 without database, -7 when memory runs out. */
VmdbResult VmdbCtxCreate(VmdbDb *db, uint32 flags, const char *user, VmdbCtx **out);
/* Fills a context the caller provides; its state is made separately. */
void VmdbCtxInit(VmdbCtx *ctx, VmdbDb *db, VmdbCtxState *state, Bool engineOwned);
VmdbResult VmdbCtxStateCreate(VmdbCtx *ctx, uint32 flags, const char *user);
/*
 * Releases the context. While its dispatcher runs, or a wake-up is
 * queued for it, the dispatcher completes the release.
 */
void Vmdb_ReleaseCtx(VmdbCtx *ctx);
VmdbResult Vmdb_DuplicateCtx(VmdbCtx *ctx, uint32 flags, VmdbCtx **out);
VmdbResult Vmdb_ConfigureCtx(VmdbCtx *ctx, int id, uintptr_t value);
VmdbResult Vmdb_GetCtxParam(VmdbCtx *ctx, int id, uintptr_t *value);

/* Runs the context's dispatcher in poll's loop when a commit wakes it. */
VmdbResult Vmdb_AttachPoll(VmdbCtx *ctx, VmdbPoll *poll);
/* 1 when the context had no binding. */
VmdbResult Vmdb_DetachPoll(VmdbCtx *ctx);
/* The bound poll object (no new reference), or NULL. */
VmdbPoll *Vmdb_GetPoll(VmdbCtx *ctx);

VmdbDb *Vmdb_CtxDb(const VmdbCtx *ctx);
MemPoolOffset Vmdb_CtxStateOffset(const VmdbCtx *ctx);
/* A copy of the user from pool (the heap when NULL); 0 without user. */
VmdbResult Vmdb_GetCtxUser(VmdbCtx *ctx, const MemPool *pool, char **out);

/* Held notifications are dispatched when the count returns to 0. */
VmdbResult Vmdb_SuspendNotifications(VmdbCtx *ctx, Bool suspend);

/* The database lock for a run of operations: -64 held, -63 not held. */
VmdbResult Vmdb_LockCtx(VmdbCtx *ctx);
VmdbResult Vmdb_UnlockCtx(VmdbCtx *ctx);
Bool Vmdb_IsCtxUnlocked(const VmdbCtx *ctx);


/* Paths. */

/* The path must name a declared node (-2). */
VmdbResult Vmdb_SetCurrentPath(VmdbCtx *ctx, const char *path);
VmdbResult Vmdb_GetCurrentPath(VmdbCtx *ctx, char *buf);
/* The absolute path after cross references; buf may be path. */
VmdbResult Vmdb_ResolvePath(VmdbCtx *ctx, const char *path, char *buf);
VmdbResult Vmdb_MakeRelPath(VmdbCtx *ctx, const char *path, char *buf);
VmdbResult Vmdb_GetParentPath(VmdbCtx *ctx, const char *path, char *buf);
/* 0 declared, 1 not. */
VmdbResult Vmdb_IsUndeclared(VmdbCtx *ctx, const char *path);


/* Reading. */

#define VMDB_SIZE_COPY ((size_t)-1)

/*
 * size VMDB_SIZE_COPY: *(char **)out gets a copy from pool (the heap when
 * pool is NULL), or NULL without value. size 0: nothing is copied. Other
 * sizes: the value with its NUL, -23 when it does not fit.
 */
VmdbResult VmdbCtxGet(VmdbCtx *ctx, const MemPool *pool, const char *path, void *out,
                      size_t size, void *lookup);
VmdbResult Vmdb_Get(VmdbCtx *ctx, const char *path, char *buf, size_t size);
VmdbResult Vmdb_GetCopy(VmdbCtx *ctx, const MemPool *pool, const char *path, char **out);
VmdbResult Vmdb_GetULong(VmdbCtx *ctx, const char *path, unsigned long *out);
VmdbResult Vmdb_GetLong(VmdbCtx *ctx, const char *path, long *out);
VmdbResult Vmdb_GetUInt(VmdbCtx *ctx, const char *path, uint32 *out);
VmdbResult Vmdb_GetInt(VmdbCtx *ctx, const char *path, int32 *out);
VmdbResult Vmdb_GetBool(VmdbCtx *ctx, const char *path, Bool *out);
/* -23 with *size the needed length when the bytes do not fit. */
VmdbResult Vmdb_GetBinary(VmdbCtx *ctx, const char *path, void *buf, size_t *size);
/* 0 the path holds a value, 1 not. */
VmdbResult Vmdb_IsSet(VmdbCtx *ctx, const char *path);
/* 0 equal, 1 different; no value equals NULL and "". */
VmdbResult Vmdb_TestEqual(VmdbCtx *ctx, const char *path, const char *value);


/* Writing. */

VmdbResult Vmdb_Set(VmdbCtx *ctx, const char *path, const char *value);
VmdbResult Vmdb_SetLong(VmdbCtx *ctx, const char *path, long value);
VmdbResult Vmdb_SetULong(VmdbCtx *ctx, const char *path, unsigned long value);
VmdbResult Vmdb_SetInt(VmdbCtx *ctx, const char *path, int32 value);
VmdbResult Vmdb_SetUInt(VmdbCtx *ctx, const char *path, uint32 value);
VmdbResult Vmdb_SetBool(VmdbCtx *ctx, const char *path, Bool value);
VmdbResult Vmdb_SetBinary(VmdbCtx *ctx, const char *path, const void *data, size_t size);
/* A self-opened transaction is finished in the asynchronous commit mode. */
VmdbResult Vmdb_SetInOwnTransaction(VmdbCtx *ctx, const char *path, const char *value);
/* Writes only when the value differs (a default counts as different). */
VmdbResult Vmdb_SetIfModified(VmdbCtx *ctx, const char *path, const char *value,
                              Bool *changed);
VmdbResult Vmdb_SetLongIfModified(VmdbCtx *ctx, const char *path, long value,
                                  Bool *changed);
VmdbResult Vmdb_SetIntIfModified(VmdbCtx *ctx, const char *path, int32 value,
                                 Bool *changed);
VmdbResult Vmdb_SetBoolIfModified(VmdbCtx *ctx, const char *path, Bool value,
                                  Bool *changed);
/* Unsets the path with its subtree. */
VmdbResult Vmdb_Unset(VmdbCtx *ctx, const char *path);
/* Unsets a private element locally only ("##name_..." unless force). */
VmdbResult Vmdb_LocalArrayUnset(VmdbCtx *ctx, const char *path, Bool force);


/* Callbacks. */

/*
 * Registers userValue on the path (joined to the current path, cross
 * references not followed), which must be declared (-2). Commits that
 * change the path notify it; the dispatcher delivers the notification to
 * changeCallback in the poll loop the context is bound to. flags are
 * VmdbCallbackFlags.
 */
VmdbResult Vmdb_RegisterCallback(VmdbCtx *ctx, const char *path, uint32 flags,
                                 uint64 userValue);
/* The same with VMDB_CB_COLLECT, delivered to resultCallback. */
VmdbResult Vmdb_RegisterResultCallback(VmdbCtx *ctx, const char *path, uint32 flags,
                                       uint64 userValue);
/*
 * 0 removed, 1 no such registration, -16 invalid path. While the
 * context's dispatcher runs, the registration only stops being delivered
 * and is freed when the dispatcher ends.
 */
VmdbResult Vmdb_UnregisterCallback(VmdbCtx *ctx, const char *path, uint64 userValue);
VmdbResult Vmdb_UnregisterResultCallback(VmdbCtx *ctx, const char *path,
                                         uint64 userValue);


/*
 * Private command elements and their connections. A command element that
 * a peer wrote through a connection is named "##" + connection id + "_"
 * + the peer's own name, and the connection's record is
 * "/db/connection/#" + id + "/". Id buffers hold VMDB_MAX_PATH bytes.
 */

typedef struct VmdbCmdAuthInfo {
   char *authInfo;   /* the connection's authorisation string, or NULL */
   char *user;       /* the command's "user" value, or NULL */
} VmdbCmdAuthInfo;

/*
 * The id of the first component that begins with "##": 0; 1 when that
 * component has no "_" (id empty); -6 when there is no such component.
 */
VmdbResult Vmdb_GetCmdCnxId(const char *path, char *id);
/* 1 when the first "##" component has no "_", 0 when it has, or -6. */
VmdbResult Vmdb_IsUnqualifiedPrivatePath(const char *path);
/* "/db/connection/#<id>/tag/" into out, or the id's answer. */
VmdbResult Vmdb_GetCmdCnxTagPath(const char *path, char *out);
VmdbResult Vmdb_GetCmdCnxTag(VmdbCtx *ctx, const char *path, char **out);
VmdbResult Vmdb_SetCmdCnxTag(VmdbCtx *ctx, const char *path, const char *value);
/* Stores authInfo with the command's connection: -2 without connection. */
VmdbResult Vmdb_SetCmdAuthInfo(VmdbCtx *ctx, const char *cmdPath, const char *authInfo);
/*
 * The copies come from pool (the heap when NULL). 2 when the command's
 * connection is gone (authInfo NULL).
 */
VmdbResult Vmdb_GetCmdAuthInfo(VmdbCtx *ctx, const MemPool *pool, const char *cmdPath,
                               VmdbCmdAuthInfo *out);


/* Transactions. */

/* -21 when one is open. */
VmdbResult Vmdb_StartTransaction(VmdbCtx *ctx);
/* Commits (or discards) the open transaction. */
VmdbResult Vmdb_FinishTransaction(VmdbCtx *ctx, Bool commit);
/* mode 0 discard, 1 commit, 2 commit asynchronously with cookie. */
VmdbResult VmdbCtxEndTransaction(VmdbCtx *ctx, int mode, uint64 cookie);
Bool Vmdb_IsOutsideTransaction(const VmdbCtx *ctx);


/* Arrays, walks and waiting. */

/* A free element of an array path such as /x/# or /x/##. */
VmdbResult Vmdb_NewArrayIndex(VmdbCtx *ctx, const char *arrayPath, char *out);
/* 0 with the next element or declared sibling, 1 none. */
VmdbResult Vmdb_NextElement(VmdbCtx *ctx, const char *path, char *out);
VmdbResult Vmdb_IsLastElement(VmdbCtx *ctx, const char *path, Bool *isLast);
VmdbResult Vmdb_CountArrayElements(VmdbCtx *ctx, const char *path, uint32 *count);
/* 0 with the first declared child, 1 none. */
VmdbResult Vmdb_FirstChild(VmdbCtx *ctx, const char *path, char *out);

/* Called with each visited absolute path; a negative answer stops. */
typedef VmdbResult (*VmdbWalkFn)(VmdbCtx *ctx, const char *path, void *data);
VmdbResult VmdbCtxWalk(VmdbCtx *ctx, const char *path, VmdbWalkFn fn, void *data,
                       Bool postOrder);

/*
 * Calls the wait callback until the path's value equals (or, with
 * untilEqual FALSE, differs from) value: 0. With repeat FALSE the callback
 * runs once and the answer is 1 when the wait did not end. -40 without a
 * wait callback.
 */
VmdbResult Vmdb_WaitUntilEqual(VmdbCtx *ctx, const char *path, const char *value,
                               Bool untilEqual, Bool repeat);

/* Records a read of every declared value of the subtree (-24 outside). */
VmdbResult Vmdb_ReadSubtree(VmdbCtx *ctx, const char *path);
/* Commits copies of the values below from at to (-21 in a transaction). */
VmdbResult Vmdb_CopySubtree(VmdbCtx *ctx, const char *from, const char *to);
VmdbResult Vmdb_CopySubtreeToCtx(VmdbCtx *fromCtx, VmdbCtx *toCtx, const char *from,
                                 const char *to);
/* 1 when every tuple below the element path is private. */
VmdbResult Vmdb_HasOnlyPrivateEntries(VmdbCtx *ctx, const char *path);
VmdbResult Vmdb_CheckAccess(VmdbCtx *ctx, const char *path, uint32 action);
void Vmdb_DumpStats(VmdbDb *db, Bool verbose);
void Vmdb_SetDebugLevel(VmdbCtx *ctx, uint32 level);
void Vmdb_SetDebugHook(VmdbCtx *ctx, void (*hook)(VmdbDb *db));

#ifdef __cplusplus
}
#endif

#endif /* VMDB_CTX_H */
