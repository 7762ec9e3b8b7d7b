/*
 * test_vmdbDb.cpp --
 *
 *    The database handle, its schema tree and the commit path, on a small
 *    schema declared on a bare root. Update lists are built directly.
 */

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "logCapture.h"
#include "regionCheck.h"
#include "vmdbCtxTest.h"
#include "vmdbInt.h"
#include "vmdbUtil.h"

namespace {

// Commits hand-built updates to a small schema and compares return codes, log lines and stored
// tuples with fixed expectations. Most tests go through the fixture: Commit builds an update list
// in the database's pool, passes it to VmdbDbCommitUpdates and frees it again, and Tuple reads an
// entry back as sequence number, set flag and value. So 2:1:two is a set value at sequence 2, 2:0:
// an unset one, and none means no tuple. An update has to carry the stored sequence number plus
// one, so the tests build on the order of their own commits. The last two tests make their own
// database, one inside a fixed memory region and one to follow the reference count.
VmdbSchemaDecl
Decl(uint32 type, const char *def = NULL)
{
   // Zeroing the declaration leaves the enum, cross-reference and other type-specific fields
   // empty, so a test fills in just the ones its type needs.
   VmdbSchemaDecl d = {};
   // Protection 1 makes the access checks in Declarations come out as they do: asking for 1 is
   // granted, asking for 2 is denied.
   d.protection = 1;
   d.type = type;
   d.defaultValue = def;
   return d;
}

// Opens a fresh database for each test, so sequence numbers start from unset and schema nodes
// added by one test are not seen by the next.
class VmdbDbTest : public testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_EQ(VmdbDb_Create(&db), 0);
      // Parents stand before their children because declaring a node below an undeclared parent
      // fails with VMDB_E_NOT_FOUND. /ab/ shares its first letters with /a/ without lying below
      // it, which lets the subtree tests catch a plain string prefix match. Adding a row changes
      // the counts and the key list expected in SubtreeRanges.
      const struct {
         const char *path;
         uint32 type;
      } schema[] = {
         {"/a/", VMDB_TYPE_INNER},     {"/a/x/", VMDB_TYPE_STRING},
         {"/a/n/", VMDB_TYPE_INTEGER}, {"/a/b/", VMDB_TYPE_BOOL},
         {"/a/bin/", VMDB_TYPE_BINARY}, {"/a/#/", VMDB_TYPE_INNER},
         {"/a/#/v/", VMDB_TYPE_STRING}, {"/ab/", VMDB_TYPE_INNER},
      };
      for (const auto &s : schema) {
         VmdbSchemaDecl d = Decl(s.type);
         ASSERT_EQ(VmdbDb_DeclareSchema(db, s.path, &d), 0) << s.path;
      }
   }
   void TearDown() override
   {
      // The handle is still NULL if creation failed in SetUp. Release returns the references that
      // remain, so 0 shows that the test left none behind.
      if (db != NULL) {
         EXPECT_EQ(VmdbDb_Release(db), 0u);
      }
   }

   /* A list of updates, each {action, path, value, seq}. */
   struct U {
      VmdbAction action;
      const char *path;
      const char *value;
      int64 seq;
   };
   // Links the updates in the order given and returns the first, or NULL for an empty list. The
   // caller owns the result and gives it back through FreeList.
   VmdbUpdate *List(std::initializer_list<U> us)
   {
      VmdbUpdate *first = NULL;
      VmdbUpdate *last = NULL;
      for (const U &u : us) {
         VmdbUpdate *n = VmdbUtil_NewUpdate(&db->pool, u.action, u.path, u.value, u.seq,
                                            FALSE, FALSE);
         if (last == NULL) {
            first = n;
         } else {
            // Updates are linked by pool offset and not by pointer, so the address has to be
            // converted here and converted back in FreeList.
            last->next = MemPool_Offset(&db->pool, n);
         }
         last = n;
      }
      return first;
   }
   void FreeList(VmdbUpdate *u)
   {
      while (u != NULL) {
         // The link is read before the update is freed, since the memory holding it is gone
         // afterwards. The walk ends when the offset of the last update converts to NULL.
         VmdbUpdate *next = (VmdbUpdate *)MemPool_Addr(&db->pool, u->next);
         VmdbUtil_FreeUpdate(&db->pool, u);
         u = next;
      }
   }
   VmdbResult Commit(std::initializer_list<U> us, Bool *applied = NULL)
   {
      VmdbUpdate *list = List(us);
      VmdbResult r = VmdbDbCommitUpdates(db, list, NULL, NULL, 0, applied);
      // The commit leaves the list with its caller whether it succeeds or fails, so it is freed
      // here on both paths.
      FreeList(list);
      return r;
   }
   std::string Tuple(const char *path) { return TupleText(db, path); }

   VmdbDb *db = NULL;
};

}


TEST_F(VmdbDbTest, ValueTypes)
{
   VmdbSchemaDecl e = Decl(VMDB_TYPE_ENUM);
   const char *colours[] = {"red", "green"};
   e.enumValues = colours;
   e.enumCount = 2;
   ASSERT_EQ(VmdbDb_DeclareSchema(db, "/a/colour/", &e), 0);
   // A one-of takes the name of one of its declared children as its value. With only pub declared
   // below /a/kind/, pub passes while sub and a/b are mismatches.
   VmdbSchemaDecl one = Decl(VMDB_TYPE_ONEOF);
   ASSERT_EQ(VmdbDb_DeclareSchema(db, "/a/kind/", &one), 0);
   VmdbSchemaDecl choice = Decl(VMDB_TYPE_INNER);
   ASSERT_EQ(VmdbDb_DeclareSchema(db, "/a/kind/pub/", &choice), 0);
   VmdbSchemaDecl x = Decl(VMDB_TYPE_XREF);
   // A reference value has to lead to a path of this form. From /a/ref/, ../#1f/ leads to /a/#1f/,
   // which fits /a/#/, while /a/x/ does not.
   x.xrefTarget = "/a/#/";
   ASSERT_EQ(VmdbDb_DeclareSchema(db, "/a/ref/", &x), 0);

   // The wanted code -11 is the type mismatch, as the log line checked further down shows. An
   // integer needs to start with a number, so 12abc passes and abc fails; a bool takes only 0 or
   // 1. A missing value is refused for integer and bool but accepted for binary, inner and
   // reference nodes.
   const struct {
      const char *path;
      const char *value;
      VmdbResult want;
   } cases[] = {
      {"/a/n/", "12", 0},       {"/a/n/", "12abc", 0},     {"/a/n/", "-3", 0},
      {"/a/n/", "abc", -11},    {"/a/n/", NULL, -11},      {"/a/n/", "", -11},
      {"/a/b/", "0", 0},        {"/a/b/", "1", 0},         {"/a/b/", "2", -11},
      {"/a/b/", "true", -11},   {"/a/b/", NULL, -11},      {"/a/bin/", "QUJD+/==", 0},
      {"/a/bin/", "a b", -11},  {"/a/bin/", NULL, 0},      {"/a/x/", "any", 0},
      {"/a/", NULL, 0},         {"/a/", "v", -11},         {"/a/colour/", "red", 0},
      {"/a/colour/", "blue", -11}, {"/a/kind/", "pub", 0}, {"/a/kind/", "sub", -11},
      {"/a/kind/", "a/b", -11}, {"/a/ref/", "../#1f/", 0}, {"/a/ref/", "/a/#2", 0},
      {"/a/ref/", "/a/x/", -11}, {"/a/ref/", NULL, 0},
   };
   for (const auto &c : cases) {
      // A new capture for each case keeps the count below to that case alone: one line for a
      // refused value, none for an accepted one.
      LogCapture log;
      ASSERT_TRUE(log.AttachAlone());
      VmdbSchemaNode *node;
      ASSERT_EQ(VmdbDbLookupSchema(db, c.path, &node), 0);
      EXPECT_EQ(VmdbDbCheckDataType(db, c.path, node, c.value), c.want)
         << c.path << " " << (c.value ? c.value : "(none)");
      EXPECT_EQ(log.Matching("VmdbDbCheckDataType failed").size(), c.want < 0 ? 1u : 0u);
   }

   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   EXPECT_EQ(Commit({{VMDB_ACTION_SET, "/a/n/", "abc", 1}}), VMDB_E_TYPE_MISMATCH);
   EXPECT_EQ(log.Matching("VmdbDbCheckDataType failed for path=/a/n/ and value=abc: "
                          "(-11) Type mismatch\n").size(), 1u);
   // Long values are cut in the log: of these 100 characters, 80 are printed, followed by three
   // dots.
   std::string longValue(100, 'q');
   VmdbSchemaNode *node;
   VmdbDbLookupSchema(db, "/a/n/", &node);
   VmdbDbCheckDataType(db, "/a/n/", node, longValue.c_str());
   EXPECT_EQ(log.Matching("value=" + std::string(80, 'q') + "...:").size(), 1u);

   // The type is changed in a copy, so the node in the schema tree stays valid for the teardown.
   // An unknown type has its own error, distinct from a value that does not fit.
   VmdbSchemaNode odd = *node;
   odd.type = 9;
   EXPECT_EQ(VmdbDbCheckDataType(db, "/a/n/", &odd, "1"), VMDB_E_INVALID_TYPE);
}


TEST_F(VmdbDbTest, Declarations)
{
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   VmdbSchemaDecl d = Decl(VMDB_TYPE_STRING, "dflt");
   EXPECT_EQ(VmdbDb_DeclareSchema(db, "/c/", &d), 0);
   // Repeating an identical declaration is no error but returns 1 instead of 0, so callers can
   // tell a new node from an existing one. A different default is enough to make it a mismatch.
   EXPECT_EQ(VmdbDb_DeclareSchema(db, "/c/", &d), 1);
   EXPECT_EQ(VmdbDb_VerifySchema(db, "/c/", &d), 0);
   VmdbSchemaDecl other = Decl(VMDB_TYPE_STRING, "other");
   EXPECT_EQ(VmdbDb_DeclareSchema(db, "/c/", &other), VMDB_E_SCHEMA_MISMATCH);
   EXPECT_EQ(log.Matching("VmdbAddSchema failed: path: /c/\n").size(), 1u);
   EXPECT_EQ(VmdbDb_DeclareSchema(db, "/d/e/", &d), VMDB_E_NOT_FOUND);
   EXPECT_EQ(VmdbDb_VerifySchema(db, "/d/", &d), VMDB_E_NOT_FOUND);
   // A path needs both its leading and its trailing slash; either one missing is an invalid
   // argument, reported even though the parent /d/ does not exist either.
   EXPECT_EQ(VmdbDb_DeclareSchema(db, "d/e/", &d), VMDB_E_INVALID_ARG);
   EXPECT_EQ(VmdbDb_DeclareSchema(db, "/d/e", &d), VMDB_E_INVALID_ARG);
   VmdbSchemaDecl x = Decl(VMDB_TYPE_XREF);
   EXPECT_EQ(VmdbDb_DeclareSchema(db, "/d/", &x), VMDB_E_INVALID_ARG);
   // A default is checked against the declared type like a committed value, and yes is not a bool.
   VmdbSchemaDecl badDefault = Decl(VMDB_TYPE_BOOL, "yes");
   EXPECT_EQ(VmdbDb_DeclareSchema(db, "/d/", &badDefault), VMDB_E_TYPE_MISMATCH);
   // None of the refused declarations above may leave a node behind.
   EXPECT_FALSE(VmdbDb_SchemaExists(db, "/d/"));

   /* An absolute target is kept relative to its node, without its "/". */
   x.xrefTarget = "/a/#/";
   ASSERT_EQ(VmdbDb_DeclareSchema(db, "/c/ref/", &x), 0);
   VmdbSchemaDecl got;
   ASSERT_EQ(VmdbDb_GetSchema(db, "/c/ref/", &got), 0);
   // Two steps up from /c/ref/ reach the root, and a/# leads down from there to the target /a/#/.
   EXPECT_STREQ(got.xrefTarget, "../../a/#");
   EXPECT_EQ(got.type, (uint32)VMDB_TYPE_XREF);
   // The strings in a declaration returned by VmdbDb_GetSchema have to be released this way; the
   // call also clears the pointer, so a stale one cannot be used by mistake.
   VmdbDb_FreeSchemaDecl(db, &got);
   EXPECT_EQ(got.xrefTarget, nullptr);
   PrefixMap xrefs;
   VmdbDbXrefs(db, &xrefs);
   PrefixMapNode *xn = PrefixMap_Find(&xrefs, "/c/ref/");
   ASSERT_NE(xn, nullptr);
   EXPECT_EQ(xn->value, 0u);                  /* the target has an array part */

   /* Element paths look up their schema form. */
   EXPECT_TRUE(VmdbDb_SchemaExists(db, "/a/#1f/v/"));
   EXPECT_FALSE(VmdbDb_SchemaExists(db, "/a/#1f/w/"));
   EXPECT_EQ(VmdbDb_CheckProtection(db, "/a/x/", 1), 0);
   EXPECT_EQ(VmdbDb_CheckProtection(db, "/a/x/", 2), VMDB_E_ACCESS_DENIED);
   // The new protection reaches nodes at and below /a/ but must not spill over to /ab/, which
   // keeps 1 and still denies 4.
   VmdbDb_SetSubtreeProtection(db, "/a/", 7);
   EXPECT_EQ(VmdbDb_CheckProtection(db, "/a/#/v/", 4), 0);
   EXPECT_EQ(VmdbDb_CheckProtection(db, "/ab/", 4), VMDB_E_ACCESS_DENIED);
   EXPECT_EQ(VmdbDb_CheckProtection(db, "/zz/", 1), VMDB_E_NOT_FOUND);
}


TEST_F(VmdbDbTest, SubtreeRanges)
{
   // TRUE counts schema nodes, FALSE counts stored tuples. The seven are /a/ itself and the six
   // nodes below it; /ab/ is not among them.
   EXPECT_EQ(VmdbDb_CountEntries(db, "/a/", TRUE), 7u);
   /* The root's count includes the database's own subtree. */
   uint32 own = VmdbDb_CountEntries(db, "/db/", TRUE) + VmdbDb_CountEntries(db, "/rmtDb/", TRUE);
   // Nine is the root, the seven nodes of the /a/ subtree and /ab/.
   EXPECT_EQ(VmdbDb_CountEntries(db, "/", TRUE), 9u + own);
   std::vector<std::string> keys;
   VmdbDbForEach(db, "/a/", TRUE,
                 [](void *data, const char *, const char *key, void *) -> VmdbResult {
                    ((std::vector<std::string> *)data)->push_back(key);
                    return VMDB_S_OK;
                 },
                 &keys);
   // Keys arrive in byte order: # sorts before the letters, and /a/b/ comes before /a/bin/ because
   // the slash sorts before i.
   EXPECT_EQ(keys, (std::vector<std::string>{"/a/", "/a/#/", "/a/#/v/", "/a/b/",
                                              "/a/bin/", "/a/n/", "/a/x/"}));
   /* A negative answer stops the walk. */
   int calls = 0;
   // The callback fails on its second call, and the walk hands that same code back to its caller
   // without visiting a third node.
   EXPECT_EQ(VmdbDbForEach(db, "/", TRUE,
                           [](void *data, const char *, const char *, void *) -> VmdbResult {
                              return ++*(int *)data == 2 ? VMDB_E_FAIL : VMDB_S_OK;
                           },
                           &calls),
             VMDB_E_FAIL);
   EXPECT_EQ(calls, 2);
}


TEST_F(VmdbDbTest, SequenceNumbers)
{
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   Bool applied = FALSE;
   // An unset path counts as sequence 0, so its first set has to carry 1.
   EXPECT_EQ(Commit({{VMDB_ACTION_SET, "/a/x/", "one", 1}}, &applied), 0);
   EXPECT_TRUE(applied);
   EXPECT_EQ(Tuple("/a/x/"), "1:1:one");
   EXPECT_EQ(Commit({{VMDB_ACTION_SET, "/a/x/", "two", 2}}), 0);
   /* Built on 1 after the other writer committed 2. */
   EXPECT_EQ(Commit({{VMDB_ACTION_SET, "/a/x/", "late", 2}}, &applied), VMDB_E_STALE);
   // The flag still holds TRUE from the first commit, so this also proves that a failed commit
   // writes it.
   EXPECT_FALSE(applied);
   EXPECT_EQ(log.Matching("[Vmdb_Set] Stale data for path: /a/x/ (current value 'two' -> "
                          "new value 'late') [2->2]\n").size(), 1u);
   EXPECT_EQ(Tuple("/a/x/"), "2:1:two");
   // Gets are checked by the same rule as sets: with 2 stored, a get carrying 2 is stale and one
   // carrying 3 passes.
   EXPECT_EQ(Commit({{VMDB_ACTION_GET, "/a/x/", NULL, 2}}), VMDB_E_STALE);
   EXPECT_EQ(Commit({{VMDB_ACTION_GET, "/a/x/", NULL, 3}}), 0);
   EXPECT_EQ(Tuple("/a/x/"), "2:1:two");      /* a get changes nothing */

   EXPECT_EQ(Commit({{VMDB_ACTION_SET, "/nope/", "v", 1}}), VMDB_E_NOT_FOUND);
   EXPECT_EQ(log.Matching("[Vmdb_Set] Setting unknown path: /nope/ to v\n").size(), 1u);
   EXPECT_EQ(Commit({{VMDB_ACTION_SET, "/a/n/", "5", 4}}), VMDB_E_STALE);
   EXPECT_EQ(log.Matching("[Vmdb_Set] Stale data for path: /a/n/ (current value is unset "
                          "-> new value '5') [0->4]\n").size(), 1u);
   // A failed commit also logs the update it was given, with its value and sequence number.
   EXPECT_EQ(log.Matching("1 /a/n/ = 5 [4]\n").size(), 1u);

   /* A failing update anywhere leaves the whole list unapplied. */
   EXPECT_EQ(Commit({{VMDB_ACTION_SET, "/a/n/", "5", 1}, {VMDB_ACTION_SET, "/a/b/", "x", 1}}),
             VMDB_E_TYPE_MISMATCH);
   // The integer update was valid by itself and came first in the list, yet no tuple for it
   // exists.
   EXPECT_EQ(Tuple("/a/n/"), "none");
}


TEST_F(VmdbDbTest, Unsets)
{
   ASSERT_EQ(Commit({{VMDB_ACTION_SET, "/a/x/", "v", 1},
                     {VMDB_ACTION_SET, "/a/#3/", NULL, 1},
                     {VMDB_ACTION_SET, "/a/#3/v/", "e", 1},
                     {VMDB_ACTION_SET, "/a/#30/v/", "f", 1}}), 0);
   EXPECT_EQ(Commit({{VMDB_ACTION_UNSET, "/a/x/", NULL, 2}}), 0);
   // Unsetting a plain value keeps its tuple and advances the sequence number, so the next writer
   // continues with 3 and a writer that still builds on 1 is found stale.
   EXPECT_EQ(Tuple("/a/x/"), "2:0:");
   EXPECT_EQ(Commit({{VMDB_ACTION_SET, "/a/x/", "back", 3}}), 0);

   // Unsetting an array element is different: the tuples of the element and of the nodes below it
   // disappear instead of staying as unset ones.
   EXPECT_EQ(Commit({{VMDB_ACTION_UNSET, "/a/#3/", NULL, 2}}), 0);
   EXPECT_EQ(Tuple("/a/#3/"), "none");
   EXPECT_EQ(Tuple("/a/#3/v/"), "none");
   EXPECT_EQ(Tuple("/a/#30/v/"), "1:1:f");    /* not below /a/#3/ */

   ASSERT_EQ(Commit({{VMDB_ACTION_SET, "/a/n/", "7", 1}}), 0);
   ASSERT_EQ(Commit({{VMDB_ACTION_UNSET, "/a/n/", NULL, 2}}), 0);
   // Applied directly to an inner node, an unset resets the sequence numbers below it to 0 but
   // keeps set values. The tuple of /a/n/, already unset at sequence 2, is dropped, which leaves
   // the two counted below.
   EXPECT_EQ(VmdbDbApplyUpdate(db, VMDB_ACTION_UNSET, "/a/", 0, NULL), 0);
   EXPECT_EQ(Tuple("/a/x/"), "0:1:back");
   EXPECT_EQ(Tuple("/a/#30/v/"), "0:1:f");
   EXPECT_EQ(Tuple("/a/n/"), "none");
   EXPECT_EQ(VmdbDb_CountEntries(db, "/", FALSE), 2u);
   // Applying a get returns 1, although a commit made of a get returns 0.
   EXPECT_EQ(VmdbDbApplyUpdate(db, VMDB_ACTION_GET, "/a/x/", 1, NULL), 1);
}


TEST_F(VmdbDbTest, UpdatesBelowTwoMountsAreRefused)
{
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   VmdbSchemaDecl d = Decl(VMDB_TYPE_STRING);
   ASSERT_EQ(VmdbDb_DeclareSchema(db, "/m/", &d), 0);
   ASSERT_EQ(VmdbDb_DeclareSchema(db, "/m/one/", &d), 0);
   ASSERT_EQ(VmdbDb_DeclareSchema(db, "/m/two/", &d), 0);
   /* Two mounts as a connection would enter them; no connection is called. */
   PrefixMap subs;
   VmdbDbSubs(db, &subs);
   int fakeA, fakeB;
   // The map stores a mount as a plain number, so the address of a local variable is enough to
   // tell the two mounts apart.
   ASSERT_NE(PrefixMap_Insert(&subs, "/m/one/", (uint64)(uintptr_t)&fakeA), nullptr);
   ASSERT_NE(PrefixMap_Insert(&subs, "/m/two/", (uint64)(uintptr_t)&fakeB), nullptr);
   EXPECT_EQ(Commit({{VMDB_ACTION_SET, "/m/one/", "a", 1}, {VMDB_ACTION_SET, "/m/two/", "b", 1}}),
             VMDB_E_DISTRIBUTED_COMMIT);
   EXPECT_EQ(log.Matching("Distributed commit between /m/one/ and /m/two/\n").size(), 1u);
   // A path outside the mounts counts as a separate place too, so mixing it with a mounted one is
   // refused in the same way.
   EXPECT_EQ(Commit({{VMDB_ACTION_SET, "/m/one/", "a", 1}, {VMDB_ACTION_SET, "/a/x/", "b", 1}}),
             VMDB_E_DISTRIBUTED_COMMIT);
   // The entries point to local variables that are gone when TearDown releases the database, so
   // they have to be removed here.
   PrefixMap_Clear(&subs);
}


/* Two writers built on the same data: exactly one commit goes through. */
TEST_F(VmdbDbTest, ConcurrentWritersOneWins)
{
   ASSERT_EQ(Commit({{VMDB_ACTION_SET, "/a/x/", "base", 1}}), 0);
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   for (int round = 0; round < 50; round++) {
      // One commit wins in each round, so the stored number grows by one: after the base commit at
      // 1, round 0 needs 2 and round 49 needs 51.
      int64 seq = round + 2;
      VmdbUpdate *l1 = List({{VMDB_ACTION_SET, "/a/x/", "first", seq}});
      VmdbUpdate *l2 = List({{VMDB_ACTION_SET, "/a/x/", "second", seq}});
      // Both threads spin on this flag, so that their commits start as close together as possible
      // and not in the order of thread creation.
      std::atomic<int> go{0};
      VmdbResult r1, r2;
      std::thread t1([&] {
         while (go == 0) {
         }
         r1 = VmdbDbCommitUpdates(db, l1, NULL, NULL, 0, NULL);
      });
      std::thread t2([&] {
         while (go == 0) {
         }
         r2 = VmdbDbCommitUpdates(db, l2, NULL, NULL, 0, NULL);
      });
      go = 1;
      // Both results are written by the threads and may be read only after the joins; the lists
      // must not be freed earlier either.
      t1.join();
      t2.join();
      EXPECT_TRUE((r1 == 0 && r2 == VMDB_E_STALE) || (r2 == 0 && r1 == VMDB_E_STALE))
         << r1 << " " << r2;
      EXPECT_EQ(Tuple("/a/x/"), std::to_string(seq) + ":1:" + (r1 == 0 ? "first" : "second"));
      FreeList(l1);
      FreeList(l2);
   }
   // One stale line for the loser of each of the 50 rounds.
   EXPECT_EQ(log.Matching("Stale data for path: /a/x/").size(), 50u);
}


TEST_F(VmdbDbTest, DeclareCopy)
{
   VmdbSchemaDecl d = Decl(VMDB_TYPE_INNER);
   VmdbSchemaDecl s = Decl(VMDB_TYPE_STRING, "x");
   ASSERT_EQ(VmdbDb_DeclareSchema(db, "/t/", &d), 0);
   ASSERT_EQ(VmdbDb_DeclareSchema(db, "/t/val/", &d), 0);
   ASSERT_EQ(VmdbDb_DeclareSchema(db, "/t/val/name/", &s), 0);
   ASSERT_EQ(VmdbDb_DeclareSchema(db, "/c/", &d), 0);
   ASSERT_EQ(VmdbDb_DeclareCopy(db, "/c/copy/", "/t/val/"), 0);
   VmdbSchemaDecl got;
   ASSERT_EQ(VmdbDb_GetSchema(db, "/c/copy/name/", &got), 0);
   EXPECT_STREQ(got.defaultValue, "x");
   // Both bases are relative to the copied node. Three steps up from /c/copy/name/ reach the root
   // and then /t/val/, the source; one step up reaches /c/copy/, the top of the copy.
   EXPECT_STREQ(got.templateBase, "../../../t/val/");
   EXPECT_STREQ(got.copyBase, "../");
   VmdbDb_FreeSchemaDecl(db, &got);
   EXPECT_TRUE(VmdbDb_SchemaExists(db, "/c/copy/"));
}


/* A notification that cannot be recorded fails the commit with -7. */
TEST(VmdbDbRegion, UnrecordedNotificationFailsTheCommit)
{
   // 16384 words of 8 bytes give a region of 131072 bytes; using uint64 keeps its start aligned.
   std::vector<uint64> block(1 << 14);
   MemPool pool;
   ASSERT_TRUE(MemPool_InitRegion(&pool, block.data(), block.size() * 8));
   VmdbDb *db;
   ASSERT_EQ(VmdbDb_CreateInPool(&pool, "region", &db), 0);
   VmdbSchemaDecl d = {};
   d.type = VMDB_TYPE_STRING;
   ASSERT_EQ(VmdbDb_DeclareSchema(db, "/s/", &d), 0);
   VmdbUpdate *u = VmdbUtil_NewUpdate(&pool, VMDB_ACTION_SET, "/s/", "", 1, FALSE, FALSE);
   ASSERT_EQ(VmdbDbCommitUpdates(db, u, NULL, NULL, 0, NULL), 0);
   // The first commit created the tuple while memory was left. The same update is used again with
   // the next sequence number, so the second commit needs no new update from the exhausted region.
   u->seq = 2;

   /* A context with a collecting registration on /s/. */
   VmdbCtxState *ctx = (VmdbCtxState *)MemPool_Calloc(&pool, 1, sizeof *ctx);
   ctx->waiting = 1;                          /* as while it waits for a value */
   db->state->contexts = MemPool_Offset(&pool, ctx);
   VmdbRegistration *reg = (VmdbRegistration *)MemPool_Calloc(&pool, 1, sizeof *reg);
   VmdbCallbackRecord *rec = VmdbUtil_NewCallbackRecord(&pool, 0, VMDB_CB_COLLECT, FALSE);
   reg->record = MemPool_Offset(&pool, rec);
   reg->path = MemPool_Offset(&pool, VmdbUtil_PoolStrdup(&pool, "/s/"));
   reg->pathLength = 3;
   ASSERT_TRUE(CbtreeInsert(db->state->callbacks, &pool, "/s/", reg, ctx));

   /* Use up the region. */
   std::vector<void *> held;
   // Each size is allocated until it fails before going to half of it, so the smaller requests
   // fill the gaps the larger ones left.
   for (size_t size = 4096; size >= 8; size /= 2) {
      while (void *p = MemPool_Alloc(&pool, size)) {
         held.push_back(p);
      }
   }
   EXPECT_EQ(VmdbDbCommitUpdates(db, u, NULL, NULL, 0, NULL), VMDB_E_NO_MEMORY);
   PathKeyMap tuples;
   VmdbDbTuples(db, &tuples);
   VmdbTuple *t = (VmdbTuple *)MemPool_Addr(&pool,
                                            PathKeyMap_Find(&tuples, "/s/")->value);
   EXPECT_EQ(t->seq, 2);                      /* the change stays applied */
   EXPECT_EQ(ctx->wakePending, 1);            /* and the contexts were woken */

   for (void *p : held) {
      MemPool_Free(&pool, p);
   }
   // The registration leaves the callback tree before its memory is freed, and the context list is
   // cleared before the context is. Both have to happen before the release below, which would
   // otherwise meet freed memory.
   CbtreeRemove(db->state->callbacks, &pool, "/s/", reg);
   VmdbUtil_FreeCallbackRecord(&pool, rec);
   VmdbUtil_PoolFreeOffset(&pool, reg->path);
   MemPool_Free(&pool, reg);
   db->state->contexts = 0;
   MemPool_Free(&pool, ctx);
   VmdbUtil_FreeUpdate(&pool, u);
   EXPECT_EQ(VmdbDb_Release(db), 0u);

   /* Releasing the last reference gave the whole region back. */
   uint64 freeBytes = 0;
   EXPECT_EQ(regioncheck::Check(block.data(), &freeBytes), "");
   // The expected size subtracts a single block header, so the freed blocks must have merged into
   // one block that spans the region.
   EXPECT_EQ(freeBytes, block.size() * 8 - MEMREGION_HEADER_SIZE - MEMREGION_BLOCK_HEADER_SIZE);
}


TEST(VmdbDbLifetime, ReferencesKeepTheDatabase)
{
   VmdbDb *db;
   ASSERT_EQ(VmdbDb_Create(&db), 0);
   EXPECT_EQ(VmdbDb_Ref(db), 2u);             /* a context's reference */
   // Ref and Release both return the count after the change, and the database has to stay usable
   // until that count is 0.
   EXPECT_EQ(VmdbDb_Release(db), 1u);
   EXPECT_TRUE(VmdbDb_SchemaExists(db, "/"));
   EXPECT_EQ(VmdbDb_SetCtxHook(db, [](int, void *, void *) {}, NULL), 0);
   // The hook can be set once; a second attempt is refused even with a similar function.
   EXPECT_EQ(VmdbDb_SetCtxHook(db, [](int, void *, void *) {}, NULL), VMDB_E_BAD_STATE);
   EXPECT_EQ(VmdbDb_GetCommitMode(db), 1u);
   EXPECT_EQ(VmdbDb_GetHandleId(db), 0u);
   EXPECT_EQ(VmdbDb_Release(db), 0u);         /* LeakSanitizer checks the rest */
}
