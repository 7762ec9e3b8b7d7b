/*
 * vmdbDump.cpp --
 *
 *    Dumps that walk a subtree through a context: the tree with its
 *    schema and values on the debug log, the values as set and unset
 *    lines on the log, and the subtree's counts.
 */

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "log.h"
#include "vmdbCtxInt.h"
#include "vmdbDebug.h"

namespace {

const char *
TypeName(uint32 type)
{
   switch (type) {
   case VMDB_TYPE_STRING:
      return "STR";
   case VMDB_TYPE_INTEGER:
      return "INT";
   case VMDB_TYPE_BOOL:
      return "BOOL";
   case VMDB_TYPE_ENUM:
      return "ENUM";
   case VMDB_TYPE_XREF:
      return "XREF";
   case VMDB_TYPE_ONEOF:
      return "ONEOF";
   default:
      return "<Unknown>";
   }
}

/* The last component of a node path, without its "/". */
std::string
Leaf(const char *path)
{
   std::string p = path;
   if (!p.empty() && p.back() == '/') {
      p.pop_back();
   }
   size_t slash = p.rfind('/');
   return slash == std::string::npos ? p : p.substr(slash + 1);
}

int
Components(const char *path)
{
   int n = 0;
   for (const char *p = path; *p != '\0'; p++) {
      n += *p == '/' && p[1] != '\0';
   }
   return n;
}

/* A copy of the schema node's fields that the dumps need, under the lock. */
struct NodeInfo {
   uint32 type;
   std::string target;
   std::vector<std::string> values;
};

VmdbResult
LookupNode(VmdbCtx *ctx, const char *path, NodeInfo *info)
{
   const MemPool *pool = &ctx->db->pool;
   vmdbctx::CtxLock lock(ctx);
   VmdbSchemaNode *node;
   VmdbResult ret = VmdbDbLookupSchema(ctx->db, path, &node);
   if (ret < 0) {
      return ret;
   }
   info->type = node->type;
   const char *target = vmdbdb::At<const char>(pool, node->xrefTarget);
   info->target = target == NULL ? "" : target;
   const MemPoolOffset *values = vmdbdb::At<const MemPoolOffset>(pool, node->enumValues);
   for (int32 i = 0; values != NULL && i < node->enumCount; i++) {
      const char *v = vmdbdb::At<const char>(pool, values[i]);
      info->values.push_back(v == NULL ? "" : v);
   }
   return VMDB_S_OK;
}

struct TreeDump {
   Bool schemaOnly;
   int baseLevel;
   int open = 0;                 /* child lists still open */
   std::vector<int> siblings;    /* per level: nodes seen so far */

   void Close(int level)
   {
      while (open > level) {
         open--;
         VmdbDebugLog("%*s}\n", 2 * open, "");
      }
   }
};

VmdbResult
DumpNode(VmdbCtx *ctx, const char *path, void *data)
{
   TreeDump *d = (TreeDump *)data;
   int level = Components(path) - d->baseLevel - 1;
   d->Close(level);
   /* Deeper counters start again below each new node. */
   d->siblings.resize(level + 1, 0);
   int index = d->siblings[level]++;

   std::string name = Leaf(path);
   NodeInfo info;
   VmdbResult ret = LookupNode(ctx, path, &info);
   if (ret < 0) {
      VmdbDebugLog("(%02d/%02d)%*s(%s:error=%d[%s])\n", level, index, 2 * level, "",
                   name.c_str(), ret, Vmdb_ResultText(ret));
      return VMDB_S_OK;
   }
   std::string line;
   bool inner = info.type == VMDB_TYPE_INNER || info.type == VMDB_TYPE_ONEOF;
   line += name[0] == '#' ? "{" + name + "}" : inner ? "[" + name + "]" : "<" + name + ">";
   line += ", ";
   line += TypeName(info.type);
   if (info.type == VMDB_TYPE_ENUM) {
      line += ":{";
      for (size_t i = 0; i < info.values.size(); i++) {
         line += (i == 0 ? "" : ", ") + info.values[i];
      }
      line += "}";
   } else if (info.type == VMDB_TYPE_XREF) {
      line += ":" + info.target;
   }
   if (!d->schemaOnly && info.type != VMDB_TYPE_INNER) {
      char *value = NULL;
      ret = Vmdb_GetCopy(ctx, NULL, path, &value);
      if (ret < 0) {
         line += ", error=" + std::to_string(ret) + "[" + Vmdb_ResultText(ret) + "]";
      } else {
         std::string v = value == NULL ? "" : value;
         switch (info.type) {
         case VMDB_TYPE_STRING:
            line += ", \"" + v + "\"";
            break;
         case VMDB_TYPE_BOOL:
            line += v == "1" ? ", true" : ", false";
            break;
         case VMDB_TYPE_INTEGER:
         case VMDB_TYPE_ENUM:
         case VMDB_TYPE_XREF:
         case VMDB_TYPE_ONEOF:
         case VMDB_TYPE_BINARY:
            line += ", " + v;
            break;
         default:
            line += " <unknown type>)";
            break;
         }
         if (Vmdb_IsSet(ctx, path) != VMDB_S_OK) {
            line += "@@";
         }
      }
      free(value);
   }
   VmdbDebugLog("(%02d/%02d)%*s%s%s\n", level, index, 2 * level, "", line.c_str(),
                inner ? " {" : "");
   if (inner) {
      d->open = level + 1;
   }
   return VMDB_S_OK;
}

struct Counter {
   uint32 *counts;
};

VmdbResult
CountNode(VmdbCtx *ctx, const char *path, void *data)
{
   uint32 *counts = ((Counter *)data)->counts;
   NodeInfo info;
   VmdbResult ret = LookupNode(ctx, path, &info);
   if (ret < 0) {
      return ret;
   }
   counts[VMDB_COUNT_NODES]++;
   counts[VMDB_COUNT_ELEMENTS] += Leaf(path).compare(0, 1, "#") == 0;
   if (info.type != VMDB_TYPE_INNER && Vmdb_IsSet(ctx, path) == VMDB_S_OK) {
      char *value = NULL;
      ret = Vmdb_GetCopy(ctx, NULL, path, &value);
      if (ret < 0) {
         return ret;
      }
      counts[VMDB_COUNT_VALUES]++;
      counts[VMDB_COUNT_BYTES] += value == NULL ? 0 : (uint32)strlen(value);
      free(value);
   }
   return VMDB_S_OK;
}

VmdbResult
LogNode(VmdbCtx *ctx, const char *path, void *)
{
   NodeInfo info;
   if (LookupNode(ctx, path, &info) < 0 || info.type == VMDB_TYPE_INNER) {
      return VMDB_S_OK;
   }
   char *value = NULL;
   VmdbResult ret = Vmdb_GetCopy(ctx, NULL, path, &value);
   if (ret < 0) {
      return ret;
   }
   bool set = Vmdb_IsSet(ctx, path) == VMDB_S_OK;
   Log_Warning("%s(%s, %s)\n", set ? "  SET" : "UNSET", path, value == NULL ? "" : value);
   free(value);
   return VMDB_S_OK;
}

} // namespace


void
VmdbUtil_DumpTree(VmdbCtx *ctx, const char *path, Bool schemaOnly)
{
   char abs[VMDB_MAX_PATH];

   VmdbDebugLog(schemaOnly
                   ? "====================VMDB=SCHEMA=BEGIN======================\n"
                   : "=======================VMDB=BEGIN==========================\n");
   VmdbResult ret = Vmdb_ResolvePath(ctx, path, abs);
   if (ret < 0) {
      VmdbDebugLog("error = %d\n", ret);
   } else {
      TreeDump d;
      d.schemaOnly = schemaOnly;
      d.baseLevel = Components(abs);
      ret = VmdbCtxWalk(ctx, abs, DumpNode, &d, FALSE);
      d.Close(0);
      if (ret < 0) {
         VmdbDebugLog("error = %d\n", ret);
      }
      VmdbDebugLog(";\n");
   }
   VmdbDebugLog("========================VMDB=END===========================\n");
}


void
VmdbUtil_LogSubtreeUpdates(VmdbCtx *ctx, const char *path)
{
   VmdbCtxWalk(ctx, path, LogNode, NULL, FALSE);
}


VmdbResult
VmdbUtil_CountSubtree(VmdbCtx *ctx, const char *path, uint32 counts[4])
{
   memset(counts, 0, 4 * sizeof counts[0]);
   Counter c = {counts};
   return VmdbCtxWalk(ctx, path, CountNode, &c, FALSE);
}
