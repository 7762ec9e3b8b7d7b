/*
 * vmdbUtil.h --
 *
 *    Path and record helpers of the configuration database.
 *
 *    A path is "/"-separated; an absolute path begins with "/", the root
 *    is "/", and a node path ends with "/" (every path these helpers build
 *    does). A component "#<hex>" is an array element, "##<name>" a private
 *    element; "#" and "##" standing alone mean every element (schema paths
 *    and callback patterns). The schema path of a data path has every
 *    element component reduced to "#" or "##".
 *
 *    Path buffers hold VMDB_MAX_PATH (254) bytes. The helpers never read
 *    more than that of an argument: a longer one is refused like a path
 *    whose result would not fit.
 */

#ifndef VMDBUTIL_H
#define VMDBUTIL_H

#include "vmdb.h"
#include "vmdbInt.h"
#include "rbtree.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Joining and relative forms. */

/*
 * path joined to base: an absolute path stands alone; leading ".."
 * components climb one level each. The result ends in "/": out, or path
 * itself when it is absolute and already ends in "/". NULL when the result
 * would exceed 253 characters or ".." climbs above the root. No path gives
 * base with a final "/"; neither gives the empty string.
 */
const char *VmdbUtil_JoinPath(const char *base, const char *path, char *out);
/* The join into out (which may be either argument): 0, or -16. */
VmdbResult VmdbUtil_MakeAbsPath(const char *base, const char *path,
                                char *out);
/*
 * path relative to base ("../" for each component of base that path does
 * not share); path itself when either is NULL or path is not absolute;
 * NULL when the result exceeds 253 characters. The KeepLast form leaves
 * at least the last component of path.
 */
const char *VmdbUtil_MakeRelPath(const char *path, const char *base,
                                 char *out);
const char *VmdbUtil_MakeRelPathKeepLast(const char *path, const char *base,
                                         char *out);
/* The relative form written into baseOut: 0, or -16. */
VmdbResult VmdbUtil_MakeRelPathInPlace(const char *path, char *baseOut);
/* second relative to first, each joined to base first; NULL on failure. */
const char *VmdbUtil_RelBetween(const char *first, const char *second,
                                const char *base, char *out);

/* Parts of a path. */

/* The schema path (out may be path); NULL for a NULL or overlong path. */
char *VmdbUtil_SchemaPath(const char *path, char *out);
VmdbResult VmdbUtil_GetSchemaPath(const char *path, char *out);
/*
 * The parent (with its final "/") and the last component (without it);
 * either output may be NULL. FALSE for NULL, "", "/" or an overlong path.
 */
Bool VmdbUtil_SplitPath(const char *path, char *parent, char *leaf);
VmdbResult VmdbUtil_GetLeaf(const char *path, char *out);
char *VmdbUtil_ParentPath(const char *path, char *out);
VmdbResult VmdbUtil_GetParent(const char *path, char *out);
/*
 * The node path with its final "/" replaced by "0": since "0" sorts right
 * after "/", it bounds the keys of the node's subtree in a sorted map.
 */
char *VmdbUtil_SubtreeEndKey(const char *path, char *out);

/* Tests. */

/* 1 when no component begins with "#" (also for NULL or ""), else 0. */
int VmdbUtil_HasNoIndex(const char *path);
/* 0 when a component is exactly "#" or "##" (or the path is overlong). */
int VmdbUtil_IsValidPath(const char *path);
Bool VmdbUtil_IsElementPath(const char *path);
Bool VmdbUtil_IsPrivateElementPath(const char *path);
/* Just after the first "##" that follows a "/", or NULL. */
const char *VmdbUtil_FindPrivateMark(const char *path);
/*
 * 1 when path and pattern agree component by component as far as both
 * go, a "#" (or "##") component of the pattern matching any component
 * that begins with "#" (or "##"); *reachedEnd tells whether the pattern
 * was used up.
 */
int VmdbUtil_MatchPattern(const char *path, const char *pattern,
                          Bool *reachedEnd);
/*
 * out = pattern with its "#" and "##" components taken from the
 * corresponding components of path: 0, -6 when the two differ, -16 when
 * the result does not fit.
 */
VmdbResult VmdbUtil_ApplyIndices(const char *pattern, const char *path,
                                 char *out);
/* The entry whose key is a prefix of path (not longer than it), or NULL. */
PrefixMapNode *VmdbUtil_FindMount(const PrefixMap *map, const char *path);
/* Equal ignoring one final "/". */
Bool VmdbUtil_PathEqual(const char *a, const char *b);
/* Equal, both NULL, or one NULL and the other "". */
Bool VmdbUtil_StrEqual(const char *a, const char *b);

/* Sequence numbers as text ("%lx"). */
#define VMDB_SEQ_TEXT 17
char *VmdbUtil_FormatSeq(int64 seq, char *buf, size_t size);
/* FALSE for anything but 1 to 16 hexadecimal digits. */
Bool VmdbUtil_ParseSeq(const char *text, int64 *seq);

/* Schema declaration steps: name entered below, or leaving, the path. */
VmdbResult VmdbUtil_EnterPath(char *path, const char *name);
VmdbResult VmdbUtil_LeavePath(char *path);

/* Pool strings. */
char *VmdbUtil_PoolStrdup(const MemPool *pool, const char *s);
void VmdbUtil_PoolFree(const MemPool *pool, void *ptr);
void VmdbUtil_PoolFreeOffset(const MemPool *pool, MemPoolOffset offset);

/* Records in the pool. */

/* An update with copies of path and value; NULL when memory runs out. */
VmdbUpdate *VmdbUtil_NewUpdate(const MemPool *pool, VmdbAction action,
                               const char *path, const char *value,
                               int64 seq, Bool isLocal, Bool testAndSet);
/* Frees the update with its path and value; NULL is ignored. */
void VmdbUtil_FreeUpdate(const MemPool *pool, VmdbUpdate *update);

/*
 * A callback record. isResult adds VMDB_CB_COLLECT; with that flag the
 * record gets an empty change set. NULL when memory runs out.
 */
VmdbCallbackRecord *VmdbUtil_NewCallbackRecord(const MemPool *pool,
                                               uint64 userValue,
                                               uint32 flags, Bool isResult);
/* Frees the record with its change set; NULL is ignored. */
void VmdbUtil_FreeCallbackRecord(const MemPool *pool,
                                 VmdbCallbackRecord *record);
/*
 * Fills map for the record's change set (values are VmdbChange offsets,
 * freed with their value copies on removal); FALSE without a change set.
 */
Bool VmdbUtil_ChangeSet(const MemPool *pool, const VmdbCallbackRecord *record,
                        StrMap *map);
/*
 * Records a notification: marks the record pending and, for a collecting
 * record, stores the update as the last change of its path. 0, or -7.
 */
VmdbResult VmdbUtil_CollectValue(const MemPool *pool,
                                 VmdbCallbackRecord *record,
                                 const char *registeredPath,
                                 const VmdbUpdate *update);

/* A schema node from a declaration, every string copied: 0, or -7. */
VmdbResult VmdbUtil_CopySchemaNode(const MemPool *pool,
                                   const VmdbSchemaDecl *decl,
                                   VmdbSchemaNode *node);
/* Frees the node's strings and list and zeroes it. */
void VmdbUtil_FreeSchemaNode(const MemPool *pool, VmdbSchemaNode *node);

#ifdef __cplusplus
}
#endif

#endif /* VMDBUTIL_H */
