/*
 * Context operations on paths and values a peer could send: the input is
 * a list of operations, each an operation byte followed by a path and a
 * value ended by NUL bytes, run on a schema with arrays, a one-of node
 * and static, dynamic and circular cross references. Whatever the list,
 * nothing crashes or leaks, every value in the tuple table fits the type
 * of its schema node, and a path a walk visits can be read.
 */

#include <string.h>

#include <string>
#include <vector>

#include "fuzzUtil.h"
#include "vmdbCtx.h"
#include "vmdbInt.h"

namespace {

// Builds a fresh database for each input, so nothing stored by one run reaches the next. The
// caller owns the result and releases it.
VmdbDb *
NewDb()
{
   // Each parent stands before its children, and the loop below declares the rows in this order.
   // "/a/loop/" names itself as its target, so following it never arrives at a value.
   static const struct {
      const char *path;
      uint32 type;
      const char *def;
      const char *target;
   } schema[] = {
      {"/a/", VMDB_TYPE_INNER, NULL, NULL},
      {"/a/x/", VMDB_TYPE_STRING, "d", NULL},
      {"/a/n/", VMDB_TYPE_INTEGER, "0", NULL},
      {"/a/b/", VMDB_TYPE_BOOL, NULL, NULL},
      {"/a/bin/", VMDB_TYPE_BINARY, NULL, NULL},
      {"/a/sel/", VMDB_TYPE_ONEOF, NULL, NULL},
      {"/a/sel/b/", VMDB_TYPE_INNER, NULL, NULL},
      {"/a/sel/b/x/", VMDB_TYPE_STRING, NULL, NULL},
      {"/a/sel/c/", VMDB_TYPE_INNER, NULL, NULL},
      {"/a/#/", VMDB_TYPE_INNER, NULL, NULL},
      {"/a/#/v/", VMDB_TYPE_STRING, NULL, NULL},
      {"/a/#/#/", VMDB_TYPE_INNER, NULL, NULL},
      {"/a/#/#/w/", VMDB_TYPE_INTEGER, NULL, NULL},
      {"/a/loop/", VMDB_TYPE_XREF, NULL, "/a/loop"},
      {"/a/dyn/", VMDB_TYPE_XREF, NULL, "/a/#"},
      {"/a/stat/", VMDB_TYPE_XREF, NULL, "/a/sel/"},
      {"/p/", VMDB_TYPE_INNER, NULL, NULL},
      {"/p/##/", VMDB_TYPE_INNER, NULL, NULL},
      {"/p/##/v/", VMDB_TYPE_STRING, NULL, NULL},
   };
   VmdbDb *db;
   if (VmdbDb_Create(&db) < 0) {
      abort();
   }
   for (const auto &s : schema) {
      // Cleared on every pass, so fields not assigned below are zero.
      VmdbSchemaDecl d = {};
      d.protection = 7;
      d.type = s.type;
      d.defaultValue = s.def;
      d.xrefTarget = s.target;
      FUZZ_CHECK(VmdbDb_DeclareSchema(db, s.path, &d) == 0);
   }
   return db;
}

// The low four bits of code pick the operation and the top bit picks the context; the bits between
// are ignored. Code 0x83 starts a transaction on the second context.
struct Op {
   uint8_t code;
   std::string path;
   std::string value;
};

// Splits the input into at most 64 operations and ignores what follows. The bytes 00 "/a/x/" 00
// "hi" 00 give code 0, path "/a/x/" and value "hi". Input that ends early leaves the path or value
// short or empty.
std::vector<Op>
Parse(const uint8_t *data, size_t size)
{
   std::vector<Op> ops;
   size_t i = 0;
   while (i < size && ops.size() < 64) {
      Op op;
      op.code = data[i++];
      while (i < size && data[i] != 0) {
         op.path += (char)data[i++];
      }
      // Steps over the NUL. At the end of the input i moves past size, which the i < size tests
      // still take as the end.
      i++;
      while (i < size && data[i] != 0) {
         op.value += (char)data[i++];
      }
      i++;
      ops.push_back(op);
   }
   return ops;
}

// Callback for VmdbCtxWalk. It accepts other errors from the read and returns 0 whatever the read
// gave.
VmdbResult
ReadVisited(VmdbCtx *ctx, const char *path, void *)
{
   char buf[VMDB_MAX_PATH];
   VmdbResult r = Vmdb_Get(ctx, path, buf, sizeof buf);
   FUZZ_CHECK(r != VMDB_E_NOT_FOUND);
   return 0;
}

}


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   VmdbDb *db = NewDb();
   VmdbCtx *ctx;
   VmdbCtx *other;
   // Two contexts share one database, so operations in one can meet an open transaction of the
   // other.
   FUZZ_CHECK(Vmdb_AllocCtx(db, &ctx) == 0 && Vmdb_AllocCtx(db, &other) == 0);

   char out[VMDB_MAX_PATH];
   for (const Op &op : Parse(data, size)) {
      const char *p = op.path.c_str();
      const char *v = op.value.c_str();
      VmdbCtx *c = op.code & 0x80 ? other : ctx;
      // Most results are ignored because the input may well ask for something that is refused.
      // Codes 13 to 15 all reach the default case.
      switch (op.code & 0x0f) {
      case 0:
         Vmdb_Set(c, p, v);
         break;
      case 1: {
         char small[8];
         VmdbResult r = Vmdb_Get(c, p, small, sizeof small);
         // The sign is tested first, so strlen does not run on a buffer that a failed read may not
         // have filled. On success at most 7 characters and the NUL fit.
         FUZZ_CHECK(r < 0 || strlen(small) < sizeof small);
         break;
      }
      case 2:
         Vmdb_Unset(c, p);
         break;
      case 3:
         Vmdb_StartTransaction(c);
         break;
      case 4:
         // An empty value passes true as the flag, here and in the walk and the local array unset
         // below.
         Vmdb_FinishTransaction(c, op.value.empty());
         break;
      case 5:
         Vmdb_SetCurrentPath(c, p);
         break;
      case 6:
         if (Vmdb_NewArrayIndex(c, p, out) == 0) {
            FUZZ_CHECK(strlen(out) <= VMDB_MAX_PATH_LEN);
         }
         break;
      case 7:
         if (Vmdb_NextElement(c, p, out) == 0) {
            FUZZ_CHECK(strlen(out) <= VMDB_MAX_PATH_LEN);
         }
         break;
      case 8:
         VmdbCtxWalk(c, p, ReadVisited, NULL, op.value.empty());
         break;
      case 9: {
         uint32 count;
         Vmdb_CountArrayElements(c, p, &count);
         break;
      }
      case 10:
         Vmdb_IsSet(c, p);
         Vmdb_ResolvePath(c, p, out);
         break;
      case 11:
         Vmdb_LocalArrayUnset(c, p, op.value.empty());
         break;
      case 12:
         // The value serves as a second path here.
         Vmdb_CopySubtree(c, p, v);
         break;
      default: {
         Bool changed;
         Vmdb_SetIfModified(c, p, v, &changed);
         break;
      }
      }
   }

   /* Every stored value fits its node. */
   PathKeyMap tuples;
   // Reads the database's own map while both contexts are alive; the list may have left a
   // transaction open.
   VmdbDbTuples(db, &tuples);
   char key[VMDB_MAX_PATH + 2];
   for (PathKeyMapNode *n = PathKeyMap_First(&tuples); n != NULL;
        n = PathKeyMap_Next(&tuples, n)) {
      // The map holds a pool reference, not a pointer, so it has to go through MemPool_Addr, as
      // t->value does below.
      VmdbTuple *t = (VmdbTuple *)MemPool_Addr(&db->pool, n->value);
      FUZZ_CHECK(PathKeyMap_NodeKey(&tuples, n, key, sizeof key) >= 0);
      VmdbSchemaNode *node;
      FUZZ_CHECK(VmdbDbLookupSchema(db, key, &node) == 0);
      // A tuple that is not set has no value to check, but its key must still have a schema node.
      if (t->isSet) {
         FUZZ_CHECK(VmdbDbCheckDataType(db, key, node,
                                        (const char *)MemPool_Addr(&db->pool, t->value)) ==
                    0);
      }
   }

   // Both contexts are released before the database, whose own release must then return 0.
   Vmdb_ReleaseCtx(ctx);
   Vmdb_ReleaseCtx(other);
   FUZZ_CHECK(VmdbDb_Release(db) == 0);
   return 0;
}
