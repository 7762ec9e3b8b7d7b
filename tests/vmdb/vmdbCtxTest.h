/*
 * vmdbCtxTest.h --
 *
 *    A database with a small schema and one context, for the context
 *    tests.
 */

#ifndef VMDB_CTX_TEST_H
#define VMDB_CTX_TEST_H

#include <gtest/gtest.h>

#include <string>

#include "vmdbCtx.h"
#include "vmdbInt.h"

/* "<seq>:<set>:<value>" of a tuple, or "none". */
inline std::string
TupleText(VmdbDb *db, const char *path)
{
   /* Tuples are found by full path. An unset tuple is still found and shows its sequence number:
      set once and then unset, it reads "2:0:" if its value is null. */
   PathKeyMap t;
   VmdbDbTuples(db, &t);
   PathKeyMapNode *n = PathKeyMap_Find(&t, path);
   if (n == NULL) {
      return "none";
   }
   VmdbTuple *tu = (VmdbTuple *)MemPool_Addr(&db->pool, n->value);
   /* The value is held as a pool offset. A null value prints as empty text, so it looks the same
      as "". */
   const char *v = (const char *)MemPool_Addr(&db->pool, tu->value);
   return std::to_string(tu->seq) + ":" + std::to_string(tu->isSet) + ":" +
          (v == NULL ? "" : v);
}

/* SetUp builds the database, the schema and then the context that the context tests share. */
class VmdbCtxFixture : public testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_EQ(VmdbDb_Create(&db), 0);
      /* Parents stand before their children. The three references differ on purpose: loop leads to
         itself, dyn needs a value to pick an element, and stat has a fixed target. */
      const struct {
         const char *path;
         uint32 type;
         const char *def;
         const char *target;
      } schema[] = {
         {"/a/", VMDB_TYPE_INNER, NULL, NULL},
         {"/a/x/", VMDB_TYPE_STRING, "dflt", NULL},
         {"/a/n/", VMDB_TYPE_INTEGER, NULL, NULL},
         {"/a/b/", VMDB_TYPE_BOOL, NULL, NULL},
         {"/a/bin/", VMDB_TYPE_BINARY, NULL, NULL},
         {"/a/sel/", VMDB_TYPE_ONEOF, NULL, NULL},
         {"/a/sel/b/", VMDB_TYPE_INNER, NULL, NULL},
         {"/a/sel/b/x/", VMDB_TYPE_STRING, NULL, NULL},
         {"/a/sel/b/#/", VMDB_TYPE_INNER, NULL, NULL},
         {"/a/sel/b/#/w/", VMDB_TYPE_STRING, NULL, NULL},
         {"/a/sel/c/", VMDB_TYPE_INNER, NULL, NULL},
         {"/a/sel/c/y/", VMDB_TYPE_STRING, NULL, NULL},
         {"/a/#/", VMDB_TYPE_INNER, NULL, NULL},
         {"/a/#/v/", VMDB_TYPE_STRING, NULL, NULL},
         {"/a/loop/", VMDB_TYPE_XREF, NULL, "/a/loop"},
         {"/a/dyn/", VMDB_TYPE_XREF, NULL, "/a/#"},
         {"/a/stat/", VMDB_TYPE_XREF, NULL, "/t/"},
         {"/t/", VMDB_TYPE_INNER, NULL, NULL},
         {"/t/k/", VMDB_TYPE_STRING, NULL, NULL},
         {"/p/", VMDB_TYPE_INNER, NULL, NULL},
         {"/p/##/", VMDB_TYPE_INNER, NULL, NULL},
         {"/p/##/v/", VMDB_TYPE_STRING, NULL, NULL},
      };
      for (const auto &s : schema) {
         /* Zeroing leaves the enum list and template fields empty for each entry. */
         VmdbSchemaDecl d = {};
         /* 7 sets the three lowest protection bits on each of these nodes. */
         d.protection = 7;
         d.type = s.type;
         d.defaultValue = s.def;
         d.xrefTarget = s.target;
         ASSERT_EQ(VmdbDb_DeclareSchema(db, s.path, &d), 0) << s.path;
      }
      ASSERT_EQ(Vmdb_AllocCtx(db, &ctx), 0);
   }
   void TearDown() override
   {
      /* A failed assertion in SetUp may leave either pointer null, and TearDown still runs. The
         context is released before its database. */
      if (ctx != NULL) {
         Vmdb_ReleaseCtx(ctx);
      }
      if (db != NULL) {
         /* A result other than 0 fails the test that has just run. */
         EXPECT_EQ(VmdbDb_Release(db), 0u);
      }
   }

   VmdbDb *db = NULL;
   VmdbCtx *ctx = NULL;
};

#endif /* VMDB_CTX_TEST_H */
