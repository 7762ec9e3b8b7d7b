/*
 * vmdbDebug.cpp --
 *
 *    The engine's debug log file and the text dumps of the database.
 *
 *    The debug log lives in a directory every user may write to, so it is
 *    created, never opened: a file or link that someone else planted at
 *    its name makes the log go to standard error instead of truncating or
 *    writing through the planted name.
 */

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "log.h"
#include "vmdbCtxInt.h"
#include "vmdbDebug.h"
#include "vmdbUtil.h"
#include "vthread.h"

using namespace vmdbdb;

namespace {

std::mutex gDebugLogMutex;
FILE *gDebugLog;
bool gDebugLogOpened;

/* Opens the log on first use; under gDebugLogMutex. */
FILE *
DebugLogStream()
{
   if (gDebugLogOpened) {
      return gDebugLog != NULL ? gDebugLog : stderr;
   }
   gDebugLogOpened = true;
   const char *dir = getenv("TMPDIR");
   std::string name = std::string(dir != NULL ? dir : "/tmp/") + "vmdb-" +
                      std::to_string((unsigned long)VThread_HostThreadID()) + ".log";
   int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
   if (fd >= 0) {
      gDebugLog = fdopen(fd, "w+");
      if (gDebugLog == NULL) {
         close(fd);
      }
   }
   if (gDebugLog == NULL) {
      Log_Warning("Failed to open VMDB Log file: %s\n", name.c_str());
      return stderr;
   }
   Log_Info("VMDB Log file: %s\n", name.c_str());
   return gDebugLog;
}

const char *
ActionName(const VmdbUpdate *u)
{
   switch (u->action) {
   case VMDB_ACTION_GET:
      return "GET";
   case VMDB_ACTION_SET:
      return "SET";
   case VMDB_ACTION_UNSET:
      return u->isLocal ? "LOCAL_UNSET" : "UNSET";
   default:
      return "?";
   }
}

} // namespace


void
VmdbDebugLog(const char *format, ...)
{
   std::lock_guard<std::mutex> guard(gDebugLogMutex);
   FILE *out = DebugLogStream();
   va_list args;
   va_start(args, format);
   vfprintf(out, format, args);
   va_end(args);
   fflush(out);
}


void
VmdbUtil_DumpValues(FILE *stream, VmdbDb *db, const char *path)
{
   struct Out {
      FILE *stream;
      const MemPool *pool;
   } out = {stream, &db->pool};
   VmdbDbForEach(
      db, path, FALSE,
      [](void *data, const char *, const char *key, void *record) -> VmdbResult {
         Out *o = (Out *)data;
         const VmdbTuple *t = (const VmdbTuple *)record;
         const char *value = At<const char>(o->pool, t->value);
         fprintf(o->stream, "%s = %s (%ld)%s\n", key, value == NULL ? "" : value,
                 (long)t->seq, t->isSet ? "" : " not set");
         return VMDB_S_OK;
      },
      &out);
}


void
VmdbUtil_TraceUpdates(FILE *stream, const VmdbUpdate *list, const MemPool *pool)
{
   for (const VmdbUpdate *u = list; u != NULL; u = At<const VmdbUpdate>(pool, u->next)) {
      const char *path = At<const char>(pool, u->path);
      const char *value = At<const char>(pool, u->value);
      fprintf(stream, "%s %s -> %s (%ld) (%d)\n", ActionName(u), path == NULL ? "" : path,
              value == NULL ? "" : value, (long)u->seq, (int)u->skip);
   }
}


/* Calls fn for every registration of every context; under the lock. */
template <typename Fn>
static void
VmdbDebugForEachRegistration(VmdbDb *db, Fn fn)
{
   const MemPool *pool = &db->pool;
   for (VmdbCtxState *s = At<VmdbCtxState>(pool, db->state->contexts); s != NULL;
        s = At<VmdbCtxState>(pool, s->next)) {
      for (VmdbRegistration *r = At<VmdbRegistration>(pool, s->registrations); r != NULL;
           r = At<VmdbRegistration>(pool, r->next)) {
         fn(s, r, At<VmdbCallbackRecord>(pool, r->record));
      }
   }
}


void
VmdbUtil_DumpCallbacks(VmdbDb *db)
{
   DbLock lock(db);
   const MemPool *pool = &db->pool;
   int total = 0;
   const VmdbCtxState *current = NULL;

   Log_Warning("Call back list : \n");
   VmdbDebugForEachRegistration(
      db, [&](VmdbCtxState *s, VmdbRegistration *r, VmdbCallbackRecord *rec) {
         if (s != current) {
            Log_Warning("On context %p : \n", (void *)s);
            current = s;
         }
         Log_Warning("CB %d : %s (%x) \n", ++total, At<const char>(pool, r->path),
                     rec->flags);
      });
   Log_Warning("Total number of callbacks = %d\n", total);
}


uint32
VmdbUtil_CountCallbacks(VmdbDb *db)
{
   DbLock lock(db);
   uint32 n = 0;
   VmdbDebugForEachRegistration(
      db, [&](VmdbCtxState *, VmdbRegistration *, VmdbCallbackRecord *) { n++; });
   return n;
}


void
VmdbUtil_DumpMounts(FILE *stream, VmdbDb *db)
{
   DbLock lock(db);
   PrefixMap subs;
   VmdbDbSubs(db, &subs);
   for (PrefixMapNode *n = PrefixMap_First(&subs); n != NULL; n = PrefixMap_Next(&subs, n)) {
      VmdbCnx *cnx = (VmdbCnx *)(uintptr_t)n->value;
      fprintf(stream, "%s -> %p (%s)\n", PrefixMap_NodeKey(&subs, n), (void *)cnx,
              VmdbCnxPath(cnx));
   }
}


Bool
VmdbUtil_SchemaPathIs(VmdbCtx *ctx, const char *path, const char *expected)
{
   char resolved[VMDB_MAX_PATH];
   size_t pathLen = path == NULL ? 0 : strnlen(path, VMDB_MAX_PATH);
   size_t expectedLen = expected == NULL ? 0 : strnlen(expected, VMDB_MAX_PATH);

   if (pathLen == 0 || expectedLen == 0 || pathLen > VMDB_MAX_PATH_LEN ||
       path[pathLen - 1] != '/' || expected[expectedLen - 1] != '/') {
      return FALSE;
   }
   if (ctx != NULL) {
      if (Vmdb_ResolvePath(ctx, path, resolved) < 0) {
         return FALSE;
      }
   } else {
      memcpy(resolved, path, pathLen + 1);
   }
   return VmdbUtil_SchemaPath(resolved, resolved) != NULL && strcmp(resolved, expected) == 0;
}


Bool
VmdbUtil_IsUsablePath(VmdbCtx *ctx, const char *path)
{
   char resolved[VMDB_MAX_PATH];
   VmdbSchemaNode *node;

   if (Vmdb_ResolvePath(ctx, path, resolved) < 0) {
      return FALSE;
   }
   uint32 type;
   {
      vmdbctx::CtxLock lock(ctx);
      if (VmdbDbLookupSchema(ctx->db, resolved, &node) < 0) {
         return FALSE;
      }
      type = node->type;
   }
   return type != VMDB_TYPE_XREF || Vmdb_IsSet(ctx, resolved) == VMDB_S_OK;
}
