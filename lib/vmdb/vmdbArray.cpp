/*
 * vmdbArray.cpp --
 *
 *    Arrays, walks and waiting on contexts: element indices, enumeration
 *    of elements and declared children, the depth-first walk over
 *    declared nodes, waiting until a value reaches a state, operations on
 *    whole subtrees and the statistics dump.
 *
 *    Elements are found in key order: the keys of an element's subtree
 *    lie between the element path and its "0"-terminated bound, so the
 *    next element is the first key past that bound that still lies below
 *    the array's parent.
 */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "log.h"
#include "vmdbCtxInt.h"
#include "vmdbUtil.h"

using namespace vmdbdb;
using namespace vmdbctx;

namespace {

/* The component of key that follows prefix, with its "/", or "". */
std::string
ComponentAfter(const char *key, size_t prefixLen)
{
   const char *start = key + prefixLen;
   const char *slash = strchr(start, '/');
   return slash == NULL ? std::string() : std::string(start, slash - start + 1);
}

/* The last component of an absolute path, without its "/". */
std::string
Leaf(const char *path)
{
   char leaf[VMDB_MAX_PATH];
   return VmdbUtil_SplitPath(path, NULL, leaf) ? std::string(leaf) : std::string();
}

bool
IsWildcard(const char *path)
{
   std::string leaf = Leaf(path);
   return leaf == "#" || leaf == "##";
}

/* parent + component into out: false when it does not fit. */
bool
Concat(const char *parent, const std::string &component, char *out)
{
   size_t n = strlen(parent);
   if (n + component.size() > VMDB_MAX_PATH_LEN) {
      return false;
   }
   memmove(out, parent, n);
   memcpy(out + n, component.c_str(), component.size() + 1);
   return true;
}

/*
 * The first element after the subtree of path (an element or the
 * array's wildcard) below parent, from the transaction's pending sets
 * and from the tuples; "" when none. Lock held.
 */
std::string
NextElementIn(VmdbCtx *ctx, const char *path, const char *parent, const char *prefix)
{
   const MemPool *pool = Pool(ctx);
   char end[VMDB_MAX_PATH];
   char parentEnd[VMDB_MAX_PATH];
   char key[VMDB_MAX_PATH + 2];
   size_t parentLen = strlen(parent);
   size_t prefixLen = strlen(prefix);

   if (VmdbUtil_SubtreeEndKey(path, end) == NULL ||
       VmdbUtil_SubtreeEndKey(parent, parentEnd) == NULL) {
      return std::string();
   }
   auto element = [&](const char *k) {
      std::string c = ComponentAfter(k, parentLen);
      if (c.compare(0, prefixLen, prefix) != 0 ||
          (prefixLen == 1 && c.compare(0, 2, "##") == 0)) {
         return std::string();
      }
      return std::string(parent) + c;
   };

   std::string fromPending;
   if (!Vmdb_IsOutsideTransaction(ctx)) {
      PathKeyMap pending;
      Pending(ctx, &pending);
      PathKeyMapNode *stop = PathKeyMap_LowerBound(&pending, parentEnd);
      for (PathKeyMapNode *n = PathKeyMap_LowerBound(&pending, end); n != stop;
           n = PathKeyMap_Next(&pending, n)) {
         if (At<VmdbPending>(pool, n->value)->action == VMDB_ACTION_SET &&
             PathKeyMap_NodeKey(&pending, n, key, sizeof key) >= 0) {
            fromPending = element(key);
            break;
         }
      }
   }

   std::string fromTuples;
   PathKeyMap tuples;
   VmdbDbTuples(ctx->db, &tuples);
   PathKeyMapNode *stop = PathKeyMap_LowerBound(&tuples, parentEnd);
   PathKeyMapNode *n = PathKeyMap_LowerBound(&tuples, end);
   while (n != stop && PathKeyMap_NodeKey(&tuples, n, key, sizeof key) >= 0) {
      std::string e = element(key);
      if (e.empty()) {
         break;
      }
      VmdbPending *p = NULL;
      if (!Vmdb_IsOutsideTransaction(ctx)) {
         PathKeyMap pending;
         Pending(ctx, &pending);
         PathKeyMapNode *pn = PathKeyMap_Find(&pending, e.c_str());
         p = pn == NULL ? NULL : At<VmdbPending>(pool, pn->value);
      }
      if (p == NULL || p->action != VMDB_ACTION_UNSET) {
         fromTuples = e;
         break;
      }
      /* The transaction unsets this element: pass over its subtree. */
      char eEnd[VMDB_MAX_PATH];
      if (VmdbUtil_SubtreeEndKey(e.c_str(), eEnd) == NULL) {
         break;
      }
      n = PathKeyMap_LowerBound(&tuples, eEnd);
   }

   if (fromPending.empty()) {
      return fromTuples;
   }
   if (fromTuples.empty()) {
      return fromPending;
   }
   return fromPending < fromTuples ? fromPending : fromTuples;
}

/*
 * The elements of a copy of a template: the template's next element
 * after the one corresponding to path, mapped back into the copy; "".
 */
std::string
NextTemplateElement(VmdbCtx *ctx, const char *path, const char *parent, const char *prefix)
{
   const MemPool *pool = Pool(ctx);
   VmdbSchemaNode *node;
   if (VmdbDbLookupSchema(ctx->db, path, &node) < 0 || node->templateBase == 0) {
      return std::string();
   }
   char tplBase[VMDB_MAX_PATH];
   char copyBase[VMDB_MAX_PATH];
   if (VmdbUtil_MakeAbsPath(path, At<const char>(pool, node->templateBase), tplBase) < 0 ||
       VmdbUtil_MakeAbsPath(path, At<const char>(pool, node->copyBase), copyBase) < 0) {
      return std::string();
   }
   size_t copyLen = strlen(copyBase);
   if (strncmp(path, copyBase, copyLen) != 0 || strncmp(parent, copyBase, copyLen) != 0) {
      return std::string();
   }
   std::string tplPath = std::string(tplBase) + (path + copyLen);
   std::string tplParent = std::string(tplBase) + (parent + copyLen);
   if (tplPath.size() > VMDB_MAX_PATH_LEN) {
      return std::string();
   }
   std::string next = NextElementIn(ctx, tplPath.c_str(), tplParent.c_str(), prefix);
   if (next.empty()) {
      return next;
   }
   std::string mapped = std::string(copyBase) + next.substr(strlen(tplBase));
   return mapped.size() > VMDB_MAX_PATH_LEN ? std::string() : mapped;
}

/* The next element of an element or wildcard path: 0 with out, or 1. */
VmdbResult
NextElementAbs(VmdbCtx *ctx, const char *abs, char *out)
{
   char parent[VMDB_MAX_PATH];
   if (VmdbUtil_ParentPath(abs, parent) == NULL) {
      return VMDB_E_INVALID_PATH;
   }
   const char *prefix = Leaf(abs).compare(0, 2, "##") == 0 ? "##" : "#";
   CtxLock lock(ctx);
   std::string next = NextElementIn(ctx, abs, parent, prefix);
   std::string tpl = NextTemplateElement(ctx, abs, parent, prefix);
   if (!tpl.empty() && (next.empty() || tpl < next)) {
      next = tpl;
   }
   if (next.empty()) {
      return VMDB_S_FALSE;
   }
   return CopyPath(next.c_str(), out);
}

/* The next declared sibling of any path, mapped onto its parent: 0 or 1. */
VmdbResult
NextSiblingAbs(VmdbCtx *ctx, const char *abs, char *out)
{
   char schemaPath[VMDB_MAX_PATH];
   char schemaParent[VMDB_MAX_PATH];
   char parent[VMDB_MAX_PATH];
   char end[VMDB_MAX_PATH];
   char parentEnd[VMDB_MAX_PATH];
   char key[VMDB_MAX_PATH + 2];

   if (VmdbUtil_SchemaPath(abs, schemaPath) == NULL ||
       VmdbUtil_ParentPath(schemaPath, schemaParent) == NULL ||
       VmdbUtil_ParentPath(abs, parent) == NULL ||
       VmdbUtil_SubtreeEndKey(schemaPath, end) == NULL ||
       VmdbUtil_SubtreeEndKey(schemaParent, parentEnd) == NULL) {
      return VMDB_E_INVALID_PATH;
   }
   CtxLock lock(ctx);
   PathKeyMap schema;
   VmdbDbSchema(ctx->db, &schema);
   PathKeyMapNode *n = PathKeyMap_LowerBound(&schema, end);
   if (n == NULL || n == PathKeyMap_LowerBound(&schema, parentEnd) ||
       PathKeyMap_NodeKey(&schema, n, key, sizeof key) < 0) {
      return VMDB_S_FALSE;
   }
   return Concat(parent, ComponentAfter(key, strlen(schemaParent)), out)
             ? VMDB_S_OK
             : VMDB_E_INVALID_PATH;
}

/* The first declared child of abs: 0 with out, or 1. */
VmdbResult
FirstChildAbs(VmdbCtx *ctx, const char *abs, char *out)
{
   char schemaPath[VMDB_MAX_PATH];
   char end[VMDB_MAX_PATH];
   char key[VMDB_MAX_PATH + 2];

   if (VmdbUtil_SchemaPath(abs, schemaPath) == NULL ||
       VmdbUtil_SubtreeEndKey(schemaPath, end) == NULL) {
      return VMDB_E_INVALID_PATH;
   }
   CtxLock lock(ctx);
   PathKeyMap schema;
   VmdbDbSchema(ctx->db, &schema);
   PathKeyMapNode *n = PathKeyMap_UpperBound(&schema, schemaPath);
   if (n == NULL || n == PathKeyMap_LowerBound(&schema, end) ||
       PathKeyMap_NodeKey(&schema, n, key, sizeof key) < 0) {
      return VMDB_S_FALSE;
   }
   return Concat(abs, ComponentAfter(key, strlen(schemaPath)), out) ? VMDB_S_OK
                                                                    : VMDB_E_INVALID_PATH;
}

struct Walk {
   VmdbCtx *ctx;
   VmdbWalkFn fn;
   void *data;
   bool postOrder;

   VmdbResult Visit(const char *path)
   {
      VmdbResult ret;
      if (!postOrder && (ret = fn(ctx, path, data)) < 0) {
         return ret;
      }
      if ((ret = Children(path)) < 0) {
         return ret;
      }
      return postOrder ? MIN(fn(ctx, path, data), VMDB_S_OK) : VMDB_S_OK;
   }

   VmdbResult Children(const char *path)
   {
      char child[VMDB_MAX_PATH];
      char next[VMDB_MAX_PATH];
      VmdbResult ret;

      /* Below a one-of node only the branch its value names. */
      VmdbSchemaNode *node;
      const char *value = NULL;
      std::string chosen;
      {
         CtxLock lock(ctx);
         if (VmdbDbLookupSchema(ctx->db, path, &node) == VMDB_S_OK &&
             node->type == VMDB_TYPE_ONEOF) {
            Peek(ctx, path, &value);
            if (value == NULL || value[0] == '\0') {
               return VMDB_S_OK;
            }
            chosen = value;
         }
      }
      if (!chosen.empty()) {
         if (!Concat(path, chosen + "/", child)) {
            return VMDB_E_INVALID_PATH;
         }
         return Vmdb_IsUndeclared(ctx, child) == VMDB_S_OK ? Visit(child) : VMDB_S_OK;
      }

      if ((ret = FirstChildAbs(ctx, path, child)) != VMDB_S_OK) {
         return MIN(ret, VMDB_S_OK);
      }
      for (;;) {
         if (IsWildcard(child)) {
            /* The array's elements stand in for its wildcard node. */
            char element[VMDB_MAX_PATH];
            strcpy(element, child);
            while ((ret = NextElementAbs(ctx, element, next)) == VMDB_S_OK) {
               if ((ret = Visit(next)) < 0) {
                  return ret;
               }
               strcpy(element, next);
            }
            if (ret < 0) {
               return ret;
            }
         } else if ((ret = Visit(child)) < 0) {
            return ret;
         }
         if ((ret = NextSiblingAbs(ctx, child, next)) != VMDB_S_OK) {
            return MIN(ret, VMDB_S_OK);
         }
         strcpy(child, next);
      }
   }
};

/* The array wildcard path of an element or wildcard path, or -6. */
VmdbResult
WildcardOf(const char *abs, char *out)
{
   char parent[VMDB_MAX_PATH];
   std::string leaf = Leaf(abs);
   if (leaf.empty() || leaf[0] != '#' || VmdbUtil_ParentPath(abs, parent) == NULL) {
      return VMDB_E_INVALID_ARG;
   }
   return Concat(parent, leaf.compare(0, 2, "##") == 0 ? "##/" : "#/", out)
             ? VMDB_S_OK
             : VMDB_E_INVALID_PATH;
}

}


VmdbResult
Vmdb_NewArrayIndex(VmdbCtx *ctx, const char *arrayPath, char *out)
{
   char abs[VMDB_MAX_PATH];
   char parent[VMDB_MAX_PATH];
   char candidate[VMDB_MAX_PATH];
   VmdbResult ret = Resolve(ctx, arrayPath, abs);

   if (ret >= 0) {
      std::string leaf = Leaf(abs);
      if (leaf.empty() || leaf[0] != '#' || VmdbUtil_ParentPath(abs, parent) == NULL) {
         ret = VMDB_E_INVALID_ARG;
      }
      const char *prefix = leaf.compare(0, 2, "##") == 0 ? "##" : "#";
      CtxLock lock(ctx);
      while (ret >= 0) {
         uint64 index = ++ctx->db->state->lastArrayIndex;
         int n = snprintf(candidate, sizeof candidate, "%s%s%lx/", parent, prefix,
                          (unsigned long)index);
         if (n < 0 || n > VMDB_MAX_PATH_LEN) {
            ret = VMDB_E_INVALID_PATH;
         } else if (!ElementPresent(ctx, candidate)) {
            break;
         }
      }
   }
   if (ret >= 0) {
      ret = Relative(ctx, candidate, out);
   }
   if (ret < 0) {
      Log_Warning("Vmdb_NewArrayIndex failed: %s (%s)\n",
                  arrayPath == NULL ? "" : arrayPath, Vmdb_ResultText(ret));
   }
   return ret;
}


VmdbResult
Vmdb_NextElement(VmdbCtx *ctx, const char *path, char *out)
{
   char abs[VMDB_MAX_PATH];
   char next[VMDB_MAX_PATH];
   VmdbResult ret = Resolve(ctx, path, abs);
   if (ret < 0) {
      return ret;
   }
   ret = Leaf(abs).compare(0, 1, "#") == 0 ? NextElementAbs(ctx, abs, next)
                                           : NextSiblingAbs(ctx, abs, next);
   return ret == VMDB_S_OK ? Relative(ctx, next, out) : ret;
}


VmdbResult
Vmdb_IsLastElement(VmdbCtx *ctx, const char *path, Bool *isLast)
{
   char abs[VMDB_MAX_PATH];
   char next[VMDB_MAX_PATH];
   VmdbResult ret = Resolve(ctx, path, abs);
   if (ret < 0) {
      return ret;
   }
   if (Leaf(abs).compare(0, 1, "#") != 0) {
      return VMDB_E_INVALID_ARG;
   }
   ret = NextElementAbs(ctx, abs, next);
   if (ret >= 0) {
      *isLast = ret == VMDB_S_FALSE;
   }
   return MIN(ret, VMDB_S_OK);
}


VmdbResult
Vmdb_CountArrayElements(VmdbCtx *ctx, const char *path, uint32 *count)
{
   char abs[VMDB_MAX_PATH];
   char cur[VMDB_MAX_PATH];
   char next[VMDB_MAX_PATH];
   VmdbResult ret = Resolve(ctx, path, abs);

   *count = 0;
   if (ret < 0 || (ret = WildcardOf(abs, cur)) < 0) {
      return ret;
   }
   while ((ret = NextElementAbs(ctx, cur, next)) == VMDB_S_OK) {
      if (Leaf(next).compare(0, 1, "#") == 0) {
         (*count)++;
      }
      strcpy(cur, next);
   }
   return MIN(ret, VMDB_S_OK);
}


VmdbResult
Vmdb_FirstChild(VmdbCtx *ctx, const char *path, char *out)
{
   char abs[VMDB_MAX_PATH];
   char child[VMDB_MAX_PATH];
   VmdbResult ret = Resolve(ctx, path, abs);
   if (ret < 0) {
      return ret;
   }
   ret = FirstChildAbs(ctx, abs, child);
   return ret == VMDB_S_OK ? Relative(ctx, child, out) : ret;
}


VmdbResult
VmdbCtxWalk(VmdbCtx *ctx, const char *path, VmdbWalkFn fn, void *data, Bool postOrder)
{
   char abs[VMDB_MAX_PATH];
   VmdbResult ret = Resolve(ctx, path, abs);
   if (ret < 0) {
      return ret;
   }
   Walk walk = {ctx, fn, data, postOrder != 0};
   return walk.Children(abs);
}


/* A mounted value will not change any more: its connection is gone or failed. */
static bool
ConnectionLost(VmdbCtx *ctx, const std::string &record)
{
   int32 lastError = 0;
   return Vmdb_IsSet(ctx, (record + "type").c_str()) != VMDB_S_OK ||
          (Vmdb_GetInt(ctx, (record + "lastError").c_str(), &lastError) >= 0 &&
           lastError < 0);
}


VmdbResult
Vmdb_WaitUntilEqual(VmdbCtx *ctx, const char *path, const char *value, Bool untilEqual,
                    Bool repeat)
{
   char abs[VMDB_MAX_PATH];

   if (ctx->waitCallback == NULL) {
      return VMDB_E_NO_CALLBACK;
   }
   VmdbResult ret = Join(ctx, path, abs);
   if (ret < 0) {
      return ret;
   }
   std::string saved;
   std::string cnxRecord;   /* the record of the connection a mount belongs to */
   {
      CtxLock lock(ctx);
      saved = CurrentPath(ctx);
      ctx->state->waiting = 1;
      PrefixMap subs;
      VmdbDbSubs(ctx->db, &subs);
      PrefixMapNode *mount = VmdbUtil_FindMount(&subs, abs);
      if (mount != NULL) {
         cnxRecord = VmdbCnxPath((VmdbCnx *)(uintptr_t)mount->value);
      }
   }
   /* Each comparison takes the lock alone, so others can commit meanwhile. */
   for (;;) {
      ret = Vmdb_TestEqual(ctx, abs, value);
      if (ret < 0) {
         break;
      }
      if ((ret == VMDB_S_OK) == (untilEqual != 0)) {
         ret = VMDB_S_OK;
         break;
      }
      ctx->waitCallback(ctx->callbackData);
      if (!cnxRecord.empty() && ConnectionLost(ctx, cnxRecord)) {
         ret = VMDB_E_PIPE_BROKEN;
         break;
      }
      if (!repeat) {
         ret = VMDB_S_FALSE;
         break;
      }
   }
   CtxLock lock(ctx);
   ctx->state->waiting = 0;
   if (saved != CurrentPath(ctx) && SetCurrentPathCopy(ctx, saved.c_str()) < 0 &&
       ret >= 0) {
      ret = VMDB_E_NO_MEMORY;
   }
   return ret;
}


VmdbResult
Vmdb_ReadSubtree(VmdbCtx *ctx, const char *path)
{
   if (Vmdb_IsOutsideTransaction(ctx)) {
      return VMDB_E_NOT_IN_TRANSACTION;
   }
   return VmdbCtxWalk(ctx, path,
                      [](VmdbCtx *c, const char *p, void *) -> VmdbResult {
                         return MIN(VmdbCtxGet(c, NULL, p, NULL, 0, NULL), VMDB_S_OK);
                      },
                      NULL, FALSE);
}


/* The set tuples below from, as (path relative to from, value). Lock held. */
static std::vector<std::pair<std::string, std::string>>
VmdbCtxSetTuples(VmdbCtx *ctx, const char *from)
{
   std::vector<std::pair<std::string, std::string>> out;
   char end[VMDB_MAX_PATH];
   char key[VMDB_MAX_PATH + 2];
   if (VmdbUtil_SubtreeEndKey(from, end) == NULL) {
      return out;
   }
   size_t fromLen = strlen(from);
   PathKeyMap tuples;
   VmdbDbTuples(ctx->db, &tuples);
   PathKeyMapNode *stop = PathKeyMap_LowerBound(&tuples, end);
   for (PathKeyMapNode *n = PathKeyMap_LowerBound(&tuples, from); n != stop;
        n = PathKeyMap_Next(&tuples, n)) {
      VmdbTuple *t = At<VmdbTuple>(Pool(ctx), n->value);
      if (t->isSet && PathKeyMap_NodeKey(&tuples, n, key, sizeof key) >= 0) {
         const char *v = At<const char>(Pool(ctx), t->value);
         out.emplace_back(key + fromLen, v == NULL ? "" : v);
      }
   }
   return out;
}


VmdbResult
Vmdb_CopySubtree(VmdbCtx *ctx, const char *from, const char *to)
{
   char absFrom[VMDB_MAX_PATH];
   char absTo[VMDB_MAX_PATH];
   const MemPool *pool = Pool(ctx);
   VmdbResult ret;

   if (!Vmdb_IsOutsideTransaction(ctx)) {
      return VMDB_E_IN_TRANSACTION;
   }
   if ((ret = Resolve(ctx, from, absFrom)) < 0 || (ret = Resolve(ctx, to, absTo)) < 0) {
      return ret;
   }
   CtxLock lock(ctx);
   UpdateList list;
   PathKeyMap tuples;
   VmdbDbTuples(ctx->db, &tuples);
   for (const auto &[rel, value] : VmdbCtxSetTuples(ctx, absFrom)) {
      std::string target = std::string(absTo) + rel;
      if (target.size() > VMDB_MAX_PATH_LEN) {
         ret = VMDB_E_INVALID_PATH;
         break;
      }
      PathKeyMapNode *n = PathKeyMap_Find(&tuples, target.c_str());
      int64 seq = n == NULL ? 1 : VmdbSeq56(At<VmdbTuple>(pool, n->value)->seq + 1);
      VmdbUpdate *u = VmdbUtil_NewUpdate(pool, VMDB_ACTION_SET, target.c_str(),
                                         value.c_str(), seq, FALSE, FALSE);
      if (u == NULL) {
         ret = VMDB_E_NO_MEMORY;
         break;
      }
      list.Append(pool, u);
   }
   if (ret >= 0) {
      ret = VmdbDbCommitUpdates(ctx->db, list.first, ctx->state, NULL, 0, NULL);
   }
   list.Free(pool);
   return ret;
}


VmdbResult
Vmdb_CopySubtreeToCtx(VmdbCtx *fromCtx, VmdbCtx *toCtx, const char *from, const char *to)
{
   char absFrom[VMDB_MAX_PATH];
   char absTo[VMDB_MAX_PATH];
   VmdbResult ret;

   if ((ret = Resolve(fromCtx, from, absFrom)) < 0 || (ret = Resolve(toCtx, to, absTo)) < 0) {
      return ret;
   }
   std::vector<std::pair<std::string, std::string>> values;
   {
      CtxLock lock(fromCtx);
      values = VmdbCtxSetTuples(fromCtx, absFrom);
   }
   CtxLock lock(toCtx);
   for (const auto &[rel, value] : values) {
      std::string target = std::string(absTo) + rel;
      if (target.size() > VMDB_MAX_PATH_LEN) {
         return VMDB_E_INVALID_PATH;
      }
      if ((ret = PendingSet(toCtx, target.c_str(), value.c_str(), 1)) < 0) {
         return ret;
      }
   }
   return VMDB_S_OK;
}


VmdbResult
Vmdb_HasOnlyPrivateEntries(VmdbCtx *ctx, const char *path)
{
   char abs[VMDB_MAX_PATH];
   char end[VMDB_MAX_PATH];
   char key[VMDB_MAX_PATH + 2];
   VmdbResult ret = Join(ctx, path, abs);

   if (ret < 0) {
      return ret;
   }
   if (VmdbUtil_HasNoIndex(abs) || VmdbUtil_SubtreeEndKey(abs, end) == NULL) {
      return VMDB_S_OK;
   }
   CtxLock lock(ctx);
   PathKeyMap tuples;
   VmdbDbTuples(ctx->db, &tuples);
   PathKeyMapNode *stop = PathKeyMap_LowerBound(&tuples, end);
   for (PathKeyMapNode *n = PathKeyMap_LowerBound(&tuples, abs); n != stop;
        n = PathKeyMap_Next(&tuples, n)) {
      if (PathKeyMap_NodeKey(&tuples, n, key, sizeof key) < 0 ||
          strstr(key, "/##") == NULL) {
         return VMDB_S_OK;
      }
   }
   return VMDB_S_FALSE;
}


VmdbResult
Vmdb_CheckAccess(VmdbCtx *ctx, const char *path, uint32 action)
{
   VmdbDbGuard *guard = VmdbDb_GetGuard(ctx->db);
   char abs[VMDB_MAX_PATH];
   VmdbResult ret = Resolve(ctx, path, abs);

   if (ret < 0 || guard == NULL) {
      return MIN(ret, VMDB_S_OK);
   }
   /* The value is read by a privileged context, so the guard sees it. */
   VmdbCtx *reader;
   char *value = NULL;
   if ((ret = VmdbCtxCreate(ctx->db, 0, NULL, &reader)) < 0) {
      return ret;
   }
   reader->state->options |= 1;
   ret = Vmdb_GetCopy(reader, NULL, abs, &value);
   Vmdb_ReleaseCtx(reader);
   if (ret >= 0) {
      ret = guard->checkAccess(guard, At<const char>(Pool(ctx), ctx->state->user), abs,
                               action, value, &ctx->state->guardCache, 0);
   }
   free(value);
   if (ret != VMDB_S_OK && ret != VMDB_E_ACCESS_DENIED) {
      Log_Warning("Unexpected error while checking access: %d\n", ret);
   }
   return ret;
}


void
Vmdb_DumpStats(VmdbDb *db, Bool verbose)
{
   const MemPool *pool = &db->pool;
   DbLock lock(db);
   PathKeyMap tuples, schema;
   PrefixMap xrefs, subs;
   StrMap cnxs;
   VmdbDbTuples(db, &tuples);
   VmdbDbSchema(db, &schema);
   VmdbDbXrefs(db, &xrefs);
   VmdbDbSubs(db, &subs);
   VmdbDbCnxs(db, &cnxs);

   Log_Warning("\n*********************************************************\n");
   Log_Warning("Vmdb tuples=%d schema=%d xrefs=%d subs=%d cnxs=%d\n",
               (int)PathKeyMap_Count(&tuples), (int)PathKeyMap_Count(&schema),
               (int)PrefixMap_Count(&xrefs), (int)PrefixMap_Count(&subs),
               (int)StrMap_Count(&cnxs));
   int number = 1;
   for (VmdbCtxState *s = At<VmdbCtxState>(pool, db->state->contexts); s != NULL;
        s = At<VmdbCtxState>(pool, s->next), number++) {
      PathKeyMap pending;
      PathKeyMap_Attach(&pending, pool, s->pending);
      const char *name = At<const char>(pool, s->name);
      Log_Warning("Context(%2d)=%p stmts=%-8d name=%s\n", number, (void *)s,
                  (int)PathKeyMap_Count(&pending), name == NULL ? "(null)" : name);
      for (VmdbRegistration *r = At<VmdbRegistration>(pool, s->registrations); r != NULL;
           r = At<VmdbRegistration>(pool, r->next)) {
         StrMap changes;
         uint32 count = 0;
         if (VmdbUtil_ChangeSet(pool, At<VmdbCallbackRecord>(pool, r->record), &changes)) {
            count = StrMap_Count(&changes);
         }
         if (verbose || count != 0) {
            Log_Warning("   updates=%-8d path=%s\n", (int)count,
                        At<const char>(pool, r->path));
         }
      }
   }
}


void
Vmdb_SetDebugLevel(VmdbCtx *ctx, uint32 level)
{
   VmdbDb_SetDebugLevel(ctx->db, level);
}


void
Vmdb_SetDebugHook(VmdbCtx *ctx, void (*hook)(VmdbDb *db))
{
   VmdbDb_SetDebugHook(ctx->db, hook);
}
