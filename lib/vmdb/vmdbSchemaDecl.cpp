/*
 * vmdbSchemaDecl.cpp --
 *
 *    The schema declaration helpers: a context that keeps the current
 *    path, depth and per-depth flags for straight-line declaring code and
 *    stops at the first failing step.
 */

#include <string.h>

#include "log.h"
#include "vmdbSchema.h"
#include "vmdbUtil.h"

namespace {

/* base joined with rel into out: 0 or -16. */
VmdbResult
JoinBase(const char *base, const char *rel, char *out)
{
   return VmdbUtil_MakeAbsPath(base, rel, out);
}

bool
Stopped(const VmdbSchemaDeclCtx *ctx)
{
   return ctx->status < 0;
}


/*
 * What a declaration without a default gets: integer, Bool and
 * enumeration nodes need one, since reading an unset node must give a
 * value of its type, and no type above binary exists. The database
 * itself checks only the defaults it is given, and takes such nodes
 * without one from its other callers.
 */
VmdbResult
AbsentDefault(uint32 type)
{
   switch (type) {
   case VMDB_TYPE_INTEGER:
   case VMDB_TYPE_BOOL:
   case VMDB_TYPE_ENUM:
      return VMDB_E_TYPE_MISMATCH;
   default:
      return type > VMDB_TYPE_BINARY ? VMDB_E_INVALID_TYPE : VMDB_S_OK;
   }
}

} // namespace


void
VmdbSchema_InitDeclCtx(VmdbSchemaDeclCtx *ctx, VmdbDb *db)
{
   memset(ctx, 0, sizeof *ctx);
   strcpy(ctx->currentPath, "/");
   ctx->flags[0] = 1;
   ctx->db = db;
}


VmdbResult
VmdbSchema_CheckDeclError(const char *file, int line, VmdbResult result)
{
   if (result < 0) {
      Log_Warning("%s:%d: Schema declaration error: %d, %s\n", file, line, result,
                  Vmdb_ResultText(result));
   }
   return result;
}


VmdbResult
VmdbSchema_SetPath(char *path, const char *relative)
{
   return VmdbUtil_MakeAbsPath(path, relative, path);
}


VmdbResult
VmdbSchema_DeclareNode(VmdbDb *db, const char *basePath, const char *name, uint32 flags,
                       uintptr_t typeOrList, const char *defaultValue)
{
   char path[VMDB_MAX_PATH];
   VmdbResult ret = JoinBase(basePath, name, path);
   if (ret < 0) {
      return ret;
   }
   VmdbSchemaDecl decl = {};
   decl.protection = flags;
   decl.defaultValue = defaultValue;
   if (typeOrList <= VMDB_SCHEMA_MAX_TYPE_WORD) {
      decl.type = (uint32)typeOrList;
   } else {
      decl.type = VMDB_TYPE_ENUM;
      decl.enumValues = (const char **)typeOrList;
      while (decl.enumValues[decl.enumCount] != NULL) {
         decl.enumCount++;
      }
   }
   ret = defaultValue == NULL ? AbsentDefault(decl.type) : VMDB_S_OK;
   if (ret < 0) {
      Log_Warning("VmdbDbCheckDataType failed for path=%s and value=: (%d) %s\n", path, ret,
                  Vmdb_ResultText(ret));
      return ret;
   }
   return VmdbDb_DeclareSchema(db, path, &decl);
}


VmdbResult
VmdbSchema_AddXref(VmdbDb *db, const char *basePath, const char *relPath, uint32 flags,
                   const char *target)
{
   char path[VMDB_MAX_PATH];
   VmdbResult ret = JoinBase(basePath, relPath, path);
   if (ret < 0) {
      return ret;
   }
   VmdbSchemaDecl decl = {};
   decl.protection = flags;
   decl.type = VMDB_TYPE_XREF;
   decl.xrefTarget = target;
   return VmdbDb_DeclareSchema(db, path, &decl);
}


VmdbResult
VmdbSchema_CopySubtree(VmdbDb *db, const char *basePath, const char *relPath,
                       const char *source)
{
   char copy[VMDB_MAX_PATH];
   char from[VMDB_MAX_PATH];
   VmdbResult ret = JoinBase(basePath, relPath, copy);
   if (ret >= 0) {
      ret = JoinBase(copy, source, from);
   }
   if (ret < 0) {
      return ret;
   }
   /*
    * A node the database refuses ends the copy there and is logged by
    * the database; the declaration goes on with the copy incomplete.
    */
   (void)VmdbDb_DeclareCopy(db, copy, from);
   return VMDB_S_OK;
}


void
VmdbSchema_SetSubtreeFlags(VmdbDb *db, const char *basePath, const char *relPath,
                           uint32 flags)
{
   char path[VMDB_MAX_PATH];
   if (JoinBase(basePath, relPath, path) >= 0) {
      VmdbDb_SetSubtreeProtection(db, path, flags);
   }
}


void
VmdbSchema_Declare(VmdbSchemaDeclCtx *ctx, const char *name, uintptr_t typeOrList,
                   const char *defaultValue, const char *file, int line)
{
   if (Stopped(ctx)) {
      return;
   }
   ctx->lastName = name;
   ctx->status = VmdbSchema_DeclareNode(ctx->db, ctx->currentPath, name,
                                        ctx->flags[ctx->depth], typeOrList, defaultValue);
   VmdbSchema_CheckDeclError(file, line, ctx->status);
}


void
VmdbSchema_Push(VmdbSchemaDeclCtx *ctx, const char *file, int line)
{
   if (Stopped(ctx)) {
      return;
   }
   if (ctx->depth + 1 >= VMDB_SCHEMA_MAX_DEPTH) {
      ctx->status = VMDB_E_FAIL;
      VmdbSchema_CheckDeclError(file, line, ctx->status);
      return;
   }
   if (ctx->lastName != NULL) {
      ctx->status = VmdbUtil_EnterPath(ctx->currentPath, ctx->lastName);
      VmdbSchema_CheckDeclError(file, line, ctx->status);
   }
   ctx->depth++;
   ctx->flags[ctx->depth] = ctx->flags[ctx->depth - 1];
}


void
VmdbSchema_Pop(VmdbSchemaDeclCtx *ctx, const char *file, int line)
{
   if (Stopped(ctx)) {
      return;
   }
   ctx->lastName = NULL;
   if (ctx->depth <= 0) {
      /* Leaving the starting node: there is no parent to return to. */
      ctx->depth--;
      ctx->status = VMDB_E_FAIL;
      VmdbSchema_CheckDeclError(file, line, ctx->status);
      return;
   }
   ctx->status = VmdbUtil_LeavePath(ctx->currentPath);
   VmdbSchema_CheckDeclError(file, line, ctx->status);
   ctx->depth--;
}
