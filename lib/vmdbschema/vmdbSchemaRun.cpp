/*
 * vmdbSchemaRun.cpp --
 *
 *    The schema interpreter: runs the step table of one declaration
 *    function, making the declaration calls that the listing describes.
 *    The tables are compiled in, so a run reads nothing; its only work is
 *    the calls into the database.
 *
 *    Flags follow the listing: a FLAGS step overwrites the word of the
 *    current depth; a FLAGS_KEEP step does the same after keeping the
 *    word it replaces, which the FLAGS_BACK step closing its group writes
 *    back. A function gives its caller's word back when it returns, and a
 *    fragment leaves the word as its last step set it. A SET_PATH step
 *    moves the current path below nodes a called function declared and
 *    back again, without changing the depth and so its word.
 */

#include <string.h>

#include "vmdbSchemaRunInt.h"
#include "vmdbUtil.h"

namespace {

VmdbSchemaTraceFn traceFn;
void *traceData;

/* The flags word of a depth, or NULL when a failed step left none. */
uint32 *
FlagsAt(VmdbSchemaDeclCtx *ctx, int32 depth)
{
   return depth >= 0 && depth < VMDB_SCHEMA_MAX_DEPTH ? &ctx->flags[depth] : NULL;
}


void
Trace(const VmdbSchemaDeclCtx *ctx, const VmdbSchemaBlock *block, VmdbSchemaCallKind kind,
      const char *name, uintptr_t typeOrList, const char *text, int line, uint32 flags = 0,
      int32 depth = -1)
{
   if (traceFn != NULL) {
      VmdbSchemaCall call = {kind, ctx->currentPath, name, typeOrList, text,
                             flags, depth < 0 ? ctx->depth : depth, block->listing, line,
                             block->name};
      traceFn(traceData, &call);
   }
}


void
WriteFlags(VmdbSchemaDeclCtx *ctx, const VmdbSchemaBlock *block, int32 depth, uint32 flags,
           int line)
{
   uint32 *word = FlagsAt(ctx, depth);
   if (word != NULL) {
      Trace(ctx, block, VMDB_SCHEMA_CALL_SET_FLAGS, NULL, 0, NULL, line, flags, depth);
      *word = flags;
   }
}


/* The declaration's type word: the node type, or the enumeration list. */
uintptr_t
TypeWord(VmdbSchemaDeclCtx *ctx, const VmdbSchemaStep *s)
{
   if (s->values == NULL) {
      return s->type;
   }
   int n = 0;
   while (s->values[n] != NULL && n < VMDB_SCHEMA_MAX_ENUM - 1) {
      ctx->enumList[n] = s->values[n];
      n++;
   }
   ctx->enumList[n] = NULL;
   return (uintptr_t)ctx->enumList;
}

} // namespace


void
VmdbSchemaRunSetTrace(VmdbSchemaTraceFn fn, void *data)
{
   traceFn = fn;
   traceData = data;
}


void
VmdbSchemaDeclareCopy(VmdbSchemaDeclCtx *ctx, const char *name, const char *source,
                      const char *file, int line)
{
   if (ctx->status < 0) {
      return;
   }
   ctx->lastName = name;
   ctx->status = VmdbSchema_CheckDeclError(
      file, line, VmdbSchema_CopySubtree(ctx->db, ctx->currentPath, name, source));
   uint32 *word = FlagsAt(ctx, ctx->depth);
   if (ctx->status >= 0 && word != NULL) {
      VmdbSchema_SetSubtreeFlags(ctx->db, ctx->currentPath, name, *word);
   }
}


void
VmdbSchemaDeclareXref(VmdbSchemaDeclCtx *ctx, const char *name, const char *target,
                      const char *file, int line)
{
   uint32 *word = FlagsAt(ctx, ctx->depth);
   if (ctx->status < 0 || word == NULL) {
      return;
   }
   ctx->lastName = name;
   ctx->status = VmdbSchema_CheckDeclError(
      file, line, VmdbSchema_AddXref(ctx->db, ctx->currentPath, name, *word, target));
}


void
VmdbSchemaDeclareSetPath(VmdbSchemaDeclCtx *ctx, const char *relative, const char *file,
                         int line)
{
   if (ctx->status < 0) {
      return;
   }
   ctx->status =
      VmdbSchema_CheckDeclError(file, line, VmdbSchema_SetPath(ctx->currentPath, relative));
   ctx->lastName = NULL;
}


void
VmdbSchemaRun(VmdbSchemaDeclCtx *ctx, const VmdbSchemaBlock *block)
{
   const char *file = block->listing;
   const int32 depth = ctx->depth;
   const uint32 *entry = FlagsAt(ctx, depth);   /* none only after a failure */
   const uint32 saved = entry != NULL ? *entry : 0;
   uint32 kept[VMDB_SCHEMA_MAX_KEPT_DEPTH] = {};   /* per depth below the calling one */

   for (uint32 i = 0; i < block->count; i++) {
      const VmdbSchemaStep *s = &block->steps[i];
      switch (s->kind) {
      case VMDB_SCHEMA_STEP_DECLARE: {
         Trace(ctx, block, VMDB_SCHEMA_CALL_DECLARE, s->name,
               s->values != NULL ? (uintptr_t)s->values : s->type, s->text, s->line);
         VmdbSchema_Declare(ctx, s->name, TypeWord(ctx, s), s->text, file, s->line);
         break;
      }
      case VMDB_SCHEMA_STEP_PUSH:
         Trace(ctx, block, VMDB_SCHEMA_CALL_PUSH, NULL, 0, NULL, s->line);
         VmdbSchema_Push(ctx, file, s->line);
         break;
      case VMDB_SCHEMA_STEP_POP:
         Trace(ctx, block, VMDB_SCHEMA_CALL_POP, NULL, 0, NULL, s->line);
         VmdbSchema_Pop(ctx, file, s->line);
         break;
      case VMDB_SCHEMA_STEP_FLAGS:
         WriteFlags(ctx, block, ctx->depth, s->flags, s->line);
         break;
      case VMDB_SCHEMA_STEP_FLAGS_KEEP:
      case VMDB_SCHEMA_STEP_FLAGS_BACK: {
         /* A failed step can leave the depth anywhere: no slot, no write. */
         const int32 level = ctx->depth - depth;
         const uint32 *word = FlagsAt(ctx, ctx->depth);
         if (level < 0 || level >= VMDB_SCHEMA_MAX_KEPT_DEPTH || word == NULL) {
            break;
         }
         if (s->kind == VMDB_SCHEMA_STEP_FLAGS_KEEP) {
            kept[level] = *word;
            WriteFlags(ctx, block, ctx->depth, s->flags, s->line);
         } else {
            WriteFlags(ctx, block, ctx->depth, kept[level], s->line);
         }
         break;
      }
      case VMDB_SCHEMA_STEP_CALL:
         s->call(ctx);
         break;
      case VMDB_SCHEMA_STEP_COPY:
         Trace(ctx, block, VMDB_SCHEMA_CALL_COPY, s->name, 0, s->text, s->line);
         VmdbSchemaDeclareCopy(ctx, s->name, s->text, file, s->line);
         break;
      case VMDB_SCHEMA_STEP_XREF:
         Trace(ctx, block, VMDB_SCHEMA_CALL_XREF, s->name, 0, s->text, s->line);
         VmdbSchemaDeclareXref(ctx, s->name, s->text, file, s->line);
         break;
      case VMDB_SCHEMA_STEP_SET_PATH:
         Trace(ctx, block, VMDB_SCHEMA_CALL_SET_PATH, NULL, 0, s->text, s->line);
         VmdbSchemaDeclareSetPath(ctx, s->text, file, s->line);
         break;
      }
   }
   if (block->restoresFlags && entry != NULL) {
      WriteFlags(ctx, block, depth, saved, 0);
   }
}


VmdbResult
VmdbSchema_RunDeclaration(VmdbSchemaDeclCtx *ctx, VmdbDb *db, VmdbSchemaDeclFn declare,
                          const char *file, int line)
{
   VmdbSchema_InitDeclCtx(ctx, db);
   declare(ctx);
   if (ctx->depth != 0) {
      ctx->status = VmdbSchema_CheckDeclError(file, line, VMDB_E_FAIL);
   }
   return ctx->status;
}
