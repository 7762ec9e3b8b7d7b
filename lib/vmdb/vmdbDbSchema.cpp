/*
 * vmdbDbSchema.cpp --
 *
 *    The subtree every database declares about itself: one record per
 *    connection under /db/connection/ with its error state, kind and
 *    mount state, the command area under /db/info/, and /rmtDb/ with the
 *    command area of each remote database. Also the operations that
 *    relate a private command element to the connection it came through.
 *
 *    Nodes are readable by a publishing connection's peer and neither
 *    writable nor unsettable by it (flags 1), except the request parts of
 *    a command element (flags 7), which the peer fills.
 */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "vmdbCtxInt.h"
#include "vmdbSchema.h"
#include "vmdbUtil.h"

using namespace vmdbdb;

namespace {

constexpr uint32 kPeerRead = 1;
constexpr uint32 kPeerReadWriteUnset = 7;

#define DECL(name, type, def) \
   VmdbSchema_Declare(c, name, (uintptr_t)(type), def, __FILE__, __LINE__)
#define PUSH() VmdbSchema_Push(c, __FILE__, __LINE__)
#define POP() VmdbSchema_Pop(c, __FILE__, __LINE__)

/* A helper step run only while the declaration is going well. */
#define STEP(call)                                                   \
   do {                                                              \
      if (c->status >= 0) {                                          \
         c->status = VmdbSchema_CheckDeclError(__FILE__, __LINE__, call); \
      }                                                              \
   } while (0)

/* The command area below the current path. */
void
VmdbDbDeclInfo(VmdbSchemaDeclCtx *c)
{
   DECL("info", VMDB_TYPE_INNER, NULL);
   PUSH();
   DECL("cmdEnabled", VMDB_TYPE_BOOL, "0");
   DECL("cmd", VMDB_TYPE_INNER, NULL);
   PUSH();
   uint32 inherited = c->flags[c->depth];
   c->flags[c->depth] = kPeerReadWriteUnset;
   DECL("##", VMDB_TYPE_INNER, NULL);
   PUSH();
   DECL("op", VMDB_TYPE_ONEOF, NULL);
   PUSH();
   DECL("query", VMDB_TYPE_INNER, NULL);
   PUSH();
   DECL("in", VMDB_TYPE_INNER, NULL);
   PUSH();
   DECL("searchPath", VMDB_TYPE_STRING, NULL);
   DECL("filter", VMDB_TYPE_STRING, NULL);
   DECL("tuplePath", VMDB_TYPE_INNER, NULL);
   PUSH();
   DECL("#", VMDB_TYPE_STRING, NULL);
   POP();
   POP();
   DECL("out", VMDB_TYPE_INNER, NULL);
   PUSH();
   DECL("match", VMDB_TYPE_INNER, NULL);
   PUSH();
   DECL("#", VMDB_TYPE_INNER, NULL);
   PUSH();
   DECL("path", VMDB_TYPE_STRING, NULL);
   DECL("tupleValue", VMDB_TYPE_INNER, NULL);
   PUSH();
   DECL("#", VMDB_TYPE_STRING, NULL);
   POP();
   POP();
   POP();
   POP();
   POP();
   POP();
   c->flags[c->depth] = kPeerRead;
   DECL("user", VMDB_TYPE_STRING, NULL);
   DECL("status", VMDB_TYPE_ONEOF, NULL);
   PUSH();
   DECL("done", VMDB_TYPE_INNER, NULL);
   DECL("inProgress", VMDB_TYPE_INNER, NULL);
   PUSH();
   DECL("percentDone", VMDB_TYPE_INTEGER, "-1");
   POP();
   DECL("error", VMDB_TYPE_INNER, NULL);
   PUSH();
   DECL("errCode", VMDB_TYPE_INTEGER, "-1");
   DECL("errMsg", VMDB_TYPE_STRING, NULL);
   POP();
   POP();
   POP();
   c->flags[c->depth] = inherited;
   POP();
   POP();
}


/* The request part of a mount state, below its "mountState/". */
void
VmdbDbDeclMountReq(VmdbSchemaDeclCtx *c)
{
   DECL("req", VMDB_TYPE_INNER, NULL);
   PUSH();
   DECL("#", VMDB_TYPE_INNER, NULL);
   PUSH();
   STEP(VmdbSchema_CopySubtree(c->db, c->currentPath, "val", "../../../val"));
   DECL("status", VMDB_TYPE_ONEOF, NULL);
   PUSH();
   DECL("done", VMDB_TYPE_INNER, NULL);
   DECL("error", VMDB_TYPE_INTEGER, "0");
   POP();
   POP();
   POP();
   STEP(VmdbSchema_AddXref(c->db, c->currentPath, "new", c->flags[c->depth], "../req/#"));
}


/* "mountState/" of one kind of connection; only a subscriber has remotes. */
void
VmdbDbDeclMountState(VmdbSchemaDeclCtx *c, bool subscriber)
{
   DECL("mountState", VMDB_TYPE_INNER, NULL);
   PUSH();
   DECL("val", VMDB_TYPE_INNER, NULL);
   PUSH();
   DECL("path", VMDB_TYPE_INNER, NULL);
   PUSH();
   DECL("#", VMDB_TYPE_INNER, NULL);
   PUSH();
   DECL("present", VMDB_TYPE_BOOL, "1");
   DECL("local", VMDB_TYPE_STRING, NULL);
   if (subscriber) {
      DECL("remote", VMDB_TYPE_STRING, NULL);
      DECL("doUnset", VMDB_TYPE_BOOL, "1");
   }
   POP();
   POP();
   POP();
   VmdbDbDeclMountReq(c);
   POP();
}

#undef DECL
#undef PUSH
#undef POP
#undef STEP


/*
 * The connection id of a command path: the text after the "##" of its
 * first private component, up to a "_" within that component. Returns
 * 0, 1 when the component has no "_", -6 without such a component and
 * -16 for an overlong path. *idEnd (when given) receives the end of the
 * component.
 */
VmdbResult
CmdCnxId(const char *path, char *id, const char **componentEnd)
{
   id[0] = '\0';
   if (path == NULL) {
      return VMDB_E_INVALID_ARG;
   }
   if (strnlen(path, VMDB_MAX_PATH) > VMDB_MAX_PATH_LEN) {
      return VMDB_E_INVALID_PATH;
   }
   const char *p = path;
   while (*p != '\0' && !(p[0] == '#' && p[1] == '#')) {
      const char *slash = strchr(p, '/');
      if (slash == NULL) {
         return VMDB_E_INVALID_ARG;
      }
      p = slash + 1;
   }
   if (*p == '\0') {
      return VMDB_E_INVALID_ARG;
   }
   const char *name = p + 2;
   size_t len = strcspn(name, "/");
   if (componentEnd != NULL) {
      *componentEnd = name + len;
   }
   const char *underscore = (const char *)memchr(name, '_', len);
   if (underscore == NULL) {
      return VMDB_S_FALSE;
   }
   size_t idLen = (size_t)(underscore - name);
   memcpy(id, name, idLen);
   id[idLen] = '\0';
   return VMDB_S_OK;
}


/* "/db/connection/#<id>/" followed by suffix: 0 or -16. */
VmdbResult
CnxPath(const char *id, const char *suffix, char *out)
{
   int n = snprintf(out, VMDB_MAX_PATH, "/db/connection/#%s/%s", id, suffix);
   return n >= 0 && n < VMDB_MAX_PATH ? VMDB_S_OK : VMDB_E_INVALID_PATH;
}


/* The connection registered at the path, or NULL; under the lock. */
VmdbCnx *
FindCnx(VmdbDb *db, const char *cnxPath)
{
   StrMap cnxs;
   VmdbDbCnxs(db, &cnxs);
   StrMapNode *n = StrMap_Find(&cnxs, cnxPath);
   return n == NULL ? NULL : (VmdbCnx *)(uintptr_t)n->value;
}

} // namespace


VmdbResult
VmdbDbDeclSchema(VmdbDb *db)
{
   VmdbSchemaDeclCtx decl;
   VmdbSchemaDeclCtx *c = &decl;

#define DECL(name, type, def) \
   VmdbSchema_Declare(c, name, (uintptr_t)(type), def, __FILE__, __LINE__)
#define PUSH() VmdbSchema_Push(c, __FILE__, __LINE__)
#define POP() VmdbSchema_Pop(c, __FILE__, __LINE__)

   VmdbSchema_InitDeclCtx(c, db);
   c->flags[0] = kPeerRead;
   DECL("db", VMDB_TYPE_INNER, NULL);
   PUSH();
   DECL("connection", VMDB_TYPE_INNER, NULL);
   PUSH();
   DECL("#", VMDB_TYPE_INNER, NULL);
   PUSH();
   DECL("lastError", VMDB_TYPE_INTEGER, "0");
   DECL("tag", VMDB_TYPE_STRING, NULL);
   DECL("user", VMDB_TYPE_STRING, NULL);
   if (c->status >= 0) {
      c->status = VmdbSchema_CheckDeclError(
         __FILE__, __LINE__,
         VmdbSchema_AddXref(db, c->currentPath, "rmtDb", c->flags[c->depth], "/rmtDb/#/"));
   }
   DECL("type", VMDB_TYPE_ONEOF, NULL);
   PUSH();
   DECL("sub", VMDB_TYPE_INNER, NULL);
   PUSH();
   VmdbDbDeclMountState(c, true);
   POP();
   DECL("pub", VMDB_TYPE_INNER, NULL);
   PUSH();
   VmdbDbDeclMountState(c, false);
   POP();
   POP();
   POP();
   POP();
   VmdbDbDeclInfo(c);
   POP();
   DECL("rmtDb", VMDB_TYPE_INNER, NULL);
   PUSH();
   DECL("#", VMDB_TYPE_INNER, NULL);
   PUSH();
   VmdbDbDeclInfo(c);
   POP();
   POP();

#undef DECL
#undef PUSH
#undef POP

   if (c->status >= 0 && c->depth != 0) {
      c->status = VmdbSchema_CheckDeclError(__FILE__, __LINE__, VMDB_E_FAIL);
   }
   return c->status < 0 ? c->status : VMDB_S_OK;
}


VmdbResult
Vmdb_GetCmdCnxId(const char *path, char *id)
{
   return CmdCnxId(path, id, NULL);
}


VmdbResult
Vmdb_IsUnqualifiedPrivatePath(const char *path)
{
   char id[VMDB_MAX_PATH];
   VmdbResult ret = CmdCnxId(path, id, NULL);
   if (ret < 0) {
      return ret;
   }
   return ret == VMDB_S_FALSE ? 1 : 0;
}


VmdbResult
Vmdb_GetCmdCnxTagPath(const char *path, char *out)
{
   char id[VMDB_MAX_PATH];
   out[0] = '\0';
   VmdbResult ret = CmdCnxId(path, id, NULL);
   if (ret != VMDB_S_OK) {
      return ret;
   }
   return CnxPath(id, "tag/", out);
}


VmdbResult
Vmdb_GetCmdCnxTag(VmdbCtx *ctx, const char *path, char **out)
{
   char tagPath[VMDB_MAX_PATH];
   VmdbResult ret = Vmdb_GetCmdCnxTagPath(path, tagPath);
   if (ret != VMDB_S_OK) {
      return ret;
   }
   return Vmdb_GetCopy(ctx, NULL, tagPath, out);
}


VmdbResult
Vmdb_SetCmdCnxTag(VmdbCtx *ctx, const char *path, const char *value)
{
   char tagPath[VMDB_MAX_PATH];
   VmdbResult ret = Vmdb_GetCmdCnxTagPath(path, tagPath);
   if (ret != VMDB_S_OK) {
      return ret;
   }
   return Vmdb_Set(ctx, tagPath, value);
}


VmdbResult
Vmdb_SetCmdAuthInfo(VmdbCtx *ctx, const char *cmdPath, const char *authInfo)
{
   char id[VMDB_MAX_PATH];
   char cnxPath[VMDB_MAX_PATH];
   const MemPool *pool = &ctx->db->pool;

   VmdbResult ret = CmdCnxId(cmdPath, id, NULL);
   if (ret >= 0) {
      ret = CnxPath(id, "", cnxPath);
   }
   if (ret < 0) {
      return ret;
   }
   vmdbctx::CtxLock lock(ctx);
   VmdbCnx *cnx = FindCnx(ctx->db, cnxPath);
   if (cnx == NULL) {
      Log_Warning("[Vmdb_SetCmdAuthInfo] No connection\n");
      return VMDB_E_NOT_FOUND;
   }
   char *authCopy = VmdbUtil_PoolStrdup(pool, authInfo);
   char *userCopy = VmdbUtil_PoolStrdup(pool, authInfo);
   if (authInfo != NULL && (authCopy == NULL || userCopy == NULL)) {
      VmdbUtil_PoolFree(pool, authCopy);
      VmdbUtil_PoolFree(pool, userCopy);
      return VMDB_E_NO_MEMORY;
   }
   MemPoolOffset *stored = VmdbCnxAuthInfo(cnx);
   VmdbUtil_PoolFreeOffset(pool, *stored);
   *stored = MemPool_Offset(pool, authCopy);
   VmdbCtxState *cs = VmdbCnxCtx(cnx)->state;
   VmdbUtil_PoolFreeOffset(pool, cs->user);
   cs->user = MemPool_Offset(pool, userCopy);
   cs->guardCache = 0;
   return VMDB_S_OK;
}


VmdbResult
Vmdb_GetCmdAuthInfo(VmdbCtx *ctx, const MemPool *pool, const char *cmdPath,
                    VmdbCmdAuthInfo *out)
{
   char id[VMDB_MAX_PATH];
   char cnxPath[VMDB_MAX_PATH];
   char userPath[VMDB_MAX_PATH];
   const char *componentEnd;

   out->authInfo = NULL;
   out->user = NULL;
   VmdbResult ret = CmdCnxId(cmdPath, id, &componentEnd);
   if (ret < 0) {
      return ret;
   }
   int n = snprintf(userPath, sizeof userPath, "%.*s/user",
                    (int)(componentEnd - cmdPath), cmdPath);
   if (n < 0 || n >= (int)sizeof userPath || CnxPath(id, "", cnxPath) < 0) {
      return VMDB_E_INVALID_PATH;
   }
   ret = Vmdb_GetCopy(ctx, pool, userPath, &out->user);
   if (ret < 0) {
      return ret;
   }

   vmdbctx::CtxLock lock(ctx);
   VmdbCnx *cnx = FindCnx(ctx->db, cnxPath);
   if (cnx == NULL) {
      Log_Warning("[Vmdb_GetCmdAuthInfo] No connection\n");
      return VMDB_S_NOT_FOUND;
   }
   const char *auth = At<const char>(&ctx->db->pool, *VmdbCnxAuthInfo(cnx));
   if (auth != NULL) {
      out->authInfo = pool != NULL ? VmdbUtil_PoolStrdup(pool, auth) : strdup(auth);
      if (out->authInfo == NULL) {
         if (pool != NULL) {
            VmdbUtil_PoolFree(pool, out->user);
         } else {
            free(out->user);
         }
         out->user = NULL;
         return VMDB_E_NO_MEMORY;
      }
   }
   return VMDB_S_OK;
}
