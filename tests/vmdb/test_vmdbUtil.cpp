/*
 * test_vmdbUtil.cpp --
 *
 *    Result texts, the path helpers and the pool records.
 */

#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "regionCheck.h"
#include "vmdbUtil.h"

namespace {

// Shown for a null pointer, so that a refused result cannot pass for an empty text when strings
// are compared.
const char *kNone = "(none)";

std::string
Show(const char *s)
{
   return s == nullptr ? kNone : s;
}

TEST(VmdbResult, Texts)
{
   // The entries sit on the edges of the known codes: 2 and 3 above, -62 and -63 below, and the
   // gaps at -25 and -59. INT32_MIN cannot be negated, so a lookup must check the range before
   // turning the code into an index.
   struct {
      VmdbResult code;
      const char *text;
   } cases[] = {
      {2, "Schema path not found"},
      {1, "False"},
      {0, "OK"},
      {-1, "VMDB failure"},
      {-16, "Invalid path"},
      {-24, "Not in transaction"},
      {-25, "Unrecognized VMDB error code"},
      {-26, "Pipe: Would block"},
      {-58, "HOQ file is corrupt"},
      {-59, "Unrecognized VMDB error code"},
      {-60, "The virtual machine appears to be in use"},
      {-62, "Peer launch failed due to host resource limits."},
      {3, "Unrecognized VMDB error code"},
      {-63, "Unrecognized VMDB error code"},
      {INT32_MIN, "Unrecognized VMDB error code"},
      {INT32_MAX, "Unrecognized VMDB error code"},
   };
   for (auto &c : cases) {
      EXPECT_STREQ(c.text, Vmdb_ResultText(c.code)) << c.code;
   }
}

// Gives exactly n characters. The length before cutting is 1 + 8k, so 249 = 1 + 31 * 8 ends in "/"
// while 252 ends within a name.
std::string
LongPath(size_t n)
{
   std::string s = "/";
   while (s.size() < n) {
      s += "abcdefg/";
   }
   s.resize(n);
   return s;
}

TEST(VmdbUtil, JoinPath)
{
   // 253 characters including the final "/" is the longest path accepted. p254 lacks that slash
   // and would grow to 255.
   std::string p253 = LongPath(252) + "/";
   std::string p249 = LongPath(249);
   std::string p249xyz = p249 + "xyz/";
   std::string p254 = p253 + "x";
   // The limit cases count on this slash: 249 + "xyz/" gives 253 and fits, 249 + "xyzw/" gives 254
   // and does not. Without it the join would add one more character.
   ASSERT_EQ('/', p249.back());
   // A null path counts as empty, and the result gets a final "/" if it has none. Only a whole
   // ".." component climbs, so "..x" is an ordinary name. Climbing above the root gives null.
   struct {
      const char *base, *path, *want;
   } cases[] = {
      {"/a/b/", "../c", "/a/c/"},
      {"/a/b/", "../../c/", "/c/"},
      {"/a/", "../..", kNone},
      {"/a/", "..", "/"},
      {"/a/b", "..", "/a/"},
      {"/a", "", "/a/"},
      {"/a", nullptr, "/a/"},
      {nullptr, nullptr, ""},
      {"/a/", "x/y", "/a/x/y/"},
      {"/a/", "..x", "/a/..x/"},
      {"/a/b/", "../..x/", "/a/..x/"},
      {"/a/", "/q", "/q/"},
      {"/", "../", kNone},
      {p249.c_str(), "xyz", p249xyz.c_str()},
      {p249.c_str(), "xyzw", kNone},
      {"/a/", p253.c_str(), p253.c_str()},
      {"/a/", p254.c_str(), kNone},
      {p254.c_str(), "x", kNone},
   };
   for (auto &c : cases) {
      char out[VMDB_MAX_PATH];
      EXPECT_EQ(Show(c.want), Show(VmdbUtil_JoinPath(c.base, c.path, out)))
         << Show(c.base) << " + " << Show(c.path);
   }

   /* The absolute path that already ends in "/" is returned as it is. */
   char out[VMDB_MAX_PATH];
   const char *abs = "/x/y/";
   // The result need not be in out, so callers must use the returned pointer and not the buffer.
   EXPECT_EQ(abs, VmdbUtil_JoinPath("/a/", abs, out));

   char buf[VMDB_MAX_PATH] = "/a/b/";
   // Base and output may be the same buffer.
   EXPECT_EQ(0, VmdbUtil_MakeAbsPath(buf, "../c", buf));
   EXPECT_STREQ("/a/c/", buf);
   // A refused path leaves the buffer alone: it still holds /a/c/ when "d" is entered next.
   EXPECT_EQ(-16, VmdbUtil_MakeAbsPath("/", "..", buf));
   EXPECT_EQ(0, VmdbUtil_EnterPath(buf, "d"));
   EXPECT_STREQ("/a/c/d/", buf);
   EXPECT_EQ(0, VmdbUtil_LeavePath(buf));
   EXPECT_EQ(0, VmdbUtil_LeavePath(buf));
   EXPECT_STREQ("/a/", buf);
}

TEST(VmdbUtil, RelativePaths)
{
   // Shared components are dropped whole, so /a/bc/ and /a/b/ share just /a/. The keep-last form
   // writes the path's last component even when it is shared: from /a/b/c/ to /a/ it climbs three
   // levels and adds a/, instead of climbing two.
   struct {
      const char *path, *base, *want, *wantKeepLast;
   } cases[] = {
      {"/a/x/y/", "/a/b/c/", "../../x/y/", "../../x/y/"},
      {"/a/b/", "/a/b/", "", "../b/"},
      {"/a/b/c/", "/a/", "b/c/", "b/c/"},
      {"/a/", "/a/b/c/", "../../", "../../../a/"},
      {"/a/bc/", "/a/b/", "../bc/", "../bc/"},
      {"/x/", "/", "x/", "x/"},
      {"rel/", "/a/", "rel/", "rel/"},
   };
   for (auto &c : cases) {
      char out[VMDB_MAX_PATH];
      EXPECT_EQ(c.want, Show(VmdbUtil_MakeRelPath(c.path, c.base, out)))
         << c.path << " from " << c.base;
      EXPECT_EQ(c.wantKeepLast,
                Show(VmdbUtil_MakeRelPathKeepLast(c.path, c.base, out)))
         << c.path << " from " << c.base;
   }
   char out[VMDB_MAX_PATH];
   const char *rel = "q/";
   // A path that is already relative comes back as the same pointer, and null stays null.
   EXPECT_EQ(rel, VmdbUtil_MakeRelPath(rel, "/a/", out));
   EXPECT_EQ(nullptr, VmdbUtil_MakeRelPath(nullptr, "/a/", out));

   /* 126 components to climb do not fit. */
   std::string deep = "/";
   // The base has 1 + 126 * 2 = 253 characters and is itself within the limit, but 126 times "../"
   // needs 378.
   for (int i = 0; i < 126; i++) {
      deep += "a/";
   }
   EXPECT_EQ(nullptr, VmdbUtil_MakeRelPath("/bb/", deep.c_str(), out));

   char base[VMDB_MAX_PATH] = "/a/b/c/";
   // base is both the input and the place of the result.
   EXPECT_EQ(0, VmdbUtil_MakeRelPathInPlace("/a/x/y/", base));
   EXPECT_STREQ("../../x/y/", base);
   // Both paths are first taken from /a/, then the way from /a/b/ to /a/x/ is written.
   EXPECT_EQ("../x/", Show(VmdbUtil_RelBetween("b/", "x/", "/a/", out)));
}

TEST(VmdbUtil, PartsOfPaths)
{
   char out[VMDB_MAX_PATH];
   // An index is replaced up to the next "/" or the end of the text. A # inside a name, as in b#1,
   // is kept.
   EXPECT_EQ("/vm/#/dev/##/",
             Show(VmdbUtil_SchemaPath("/vm/#1f/dev/##ab_3/", out)));
   EXPECT_EQ("#/x/##", Show(VmdbUtil_SchemaPath("#12/x/##y", out)));
   EXPECT_EQ("/a/b#1/", Show(VmdbUtil_SchemaPath("/a/b#1/", out)));
   strcpy(out, "/vm/#2/##z/");
   // Working in place is possible because the schema path is no longer than its source.
   EXPECT_EQ(0, VmdbUtil_GetSchemaPath(out, out));
   EXPECT_STREQ("/vm/#/##/", out);
   EXPECT_EQ(-16, VmdbUtil_GetSchemaPath(nullptr, out));

   // A null parent marks input that must be refused: null, empty and the root have no leaf. A bare
   // name does split, with an empty parent.
   struct {
      const char *path, *parent, *leaf;
   } splits[] = {
      {"/a/b/", "/a/", "b"},
      {"/a/b", "/a/", "b"},
      {"/a/", "/", "a"},
      {"leaf", "", "leaf"},
      {"", nullptr, nullptr},
      {"/", nullptr, nullptr},
      {nullptr, nullptr, nullptr},
   };
   for (auto &s : splits) {
      char parent[VMDB_MAX_PATH], leaf[VMDB_MAX_PATH];
      Bool ok = VmdbUtil_SplitPath(s.path, parent, leaf);
      EXPECT_EQ(s.parent != nullptr, (bool)ok) << Show(s.path);
      if (ok) {
         EXPECT_STREQ(s.parent, parent);
         EXPECT_STREQ(s.leaf, leaf);
      }
   }
   EXPECT_EQ(0, VmdbUtil_GetLeaf("/a/#3/", out));
   EXPECT_STREQ("#3", out);
   EXPECT_EQ(-16, VmdbUtil_GetParent("/", out));
   // The final "/" becomes "0", the next character in ASCII. Keys that begin with /a/b/ therefore
   // sort before this one, which makes it the upper bound of a scan over the subtree.
   EXPECT_EQ("/a/b0", Show(VmdbUtil_SubtreeEndKey("/a/b/", out)));
}

TEST(VmdbUtil, PathTests)
{
   // A bare # or ## is an index without an id, so the path is a pattern and not valid as a real
   // one. A # within a name, as in b#, is no index. Element tests look at the last component only,
   // and null behaves like an empty path.
   struct {
      const char *path;
      int hasNoIndex, valid;
      bool element, privateElement;
   } cases[] = {
      {"/a/#/b/", 0, 0, false, false},
      {"/a/##/", 0, 0, true, true},
      {"/a/#0/", 0, 1, true, false},
      {"/a/##x/", 0, 1, true, true},
      {"/a/b#/", 1, 1, false, false},
      {"#1", 0, 1, true, false},
      {"", 1, 1, false, false},
      {nullptr, 1, 1, false, false},
   };
   for (auto &c : cases) {
      EXPECT_EQ(c.hasNoIndex, VmdbUtil_HasNoIndex(c.path)) << Show(c.path);
      EXPECT_EQ(c.valid, VmdbUtil_IsValidPath(c.path)) << Show(c.path);
      EXPECT_EQ(c.element, (bool)VmdbUtil_IsElementPath(c.path)) << Show(c.path);
      EXPECT_EQ(c.privateElement, (bool)VmdbUtil_IsPrivateElementPath(c.path))
         << Show(c.path);
   }
   EXPECT_EQ(0, VmdbUtil_IsValidPath(LongPath(260).c_str()));

   const char *p = "/a/b##/##c_1/";
   // The pointer lands behind the mark, on the "c" at offset 9. The ## at offset 4 is skipped
   // because it does not start a component.
   EXPECT_EQ(p + 9, VmdbUtil_FindPrivateMark(p));
   EXPECT_EQ(nullptr, VmdbUtil_FindPrivateMark("/a/b##/"));

   EXPECT_TRUE(VmdbUtil_PathEqual("/a/b/", "/a/b"));
   // A single final "/" is ignored, a second one is not.
   EXPECT_FALSE(VmdbUtil_PathEqual("/a/b//", "/a/b"));
   EXPECT_TRUE(VmdbUtil_StrEqual(nullptr, ""));
   EXPECT_TRUE(VmdbUtil_StrEqual(nullptr, nullptr));
   EXPECT_FALSE(VmdbUtil_StrEqual(nullptr, "x"));
   EXPECT_FALSE(VmdbUtil_StrEqual("x", "y"));
}

TEST(VmdbUtil, PatternsAndIndices)
{
   // The match runs until either side ends, and reachedEnd tells whether the whole pattern was
   // used. /a/#1/ against /a/#/b/ matches as far as it goes, but leaves b/ open. Elements with #
   // and ## do not match each other.
   struct {
      const char *path, *pattern;
      int match;
      bool reachedEnd;
   } cases[] = {
      {"/a/#1/b/", "/a/#/b/", 1, true},
      {"/a/#1/b/c/", "/a/#/b/", 1, true},
      {"/a/#1/", "/a/#/b/", 1, false},
      {"/a/x/b/", "/a/#/b/", 0, false},
      {"/a/##p_1/", "/a/##/", 1, true},
      {"/a/#1/", "/a/##/", 0, false},
   };
   for (auto &c : cases) {
      // The value 2 converts to true, so the cases expecting false fail if the call leaves it
      // unwritten.
      Bool end = 2;
      EXPECT_EQ(c.match, VmdbUtil_MatchPattern(c.path, c.pattern, &end))
         << c.path << " ~ " << c.pattern;
      EXPECT_EQ(c.reachedEnd, (bool)end) << c.path << " ~ " << c.pattern;
   }

   char out[VMDB_MAX_PATH];
   // Indices are taken by position from the second path, and what lies beyond it, here c/, is kept
   // as it is.
   EXPECT_EQ(0, VmdbUtil_ApplyIndices("/a/#/b/##/c/", "/a/#7/b/##q/", out));
   EXPECT_STREQ("/a/#7/b/##q/c/", out);
   // A differing name gives -6, and so does a name where the pattern expects an index.
   EXPECT_EQ(-6, VmdbUtil_ApplyIndices("/a/#/b/", "/x/#7/", out));
   EXPECT_EQ(-6, VmdbUtil_ApplyIndices("/a/#/", "/a/b/", out));

   PrefixMap *mounts = PrefixMap_Create();
   // The node pointer is used after another insert, so the test relies on nodes staying in place.
   PrefixMapNode *vm = PrefixMap_Insert(mounts, "/vm/#1/", 1);
   PrefixMap_Insert(mounts, "/host/", 2);
   EXPECT_EQ(vm, VmdbUtil_FindMount(mounts, "/vm/#1/a/b/"));
   EXPECT_EQ(vm, VmdbUtil_FindMount(mounts, "/vm/#1/"));
   /* /vm/ would compare equal to /vm/#1/, but is shorter than that key. */
   EXPECT_EQ(nullptr, VmdbUtil_FindMount(mounts, "/vm/"));
   EXPECT_EQ(nullptr, VmdbUtil_FindMount(mounts, "/other/"));
   PrefixMap_Destroy(mounts);
}

TEST(VmdbUtil, SequenceText)
{
   char buf[VMDB_SEQ_TEXT];
   // Sequence numbers are written in lower-case hexadecimal without a prefix, so 31 becomes 1f.
   EXPECT_STREQ("1f", VmdbUtil_FormatSeq(31, buf, sizeof buf));
   int64 seq = 0;
   EXPECT_TRUE(VmdbUtil_ParseSeq("1f", &seq));
   EXPECT_EQ(31, seq);
   EXPECT_TRUE(VmdbUtil_ParseSeq("ffffffffffffff", &seq));
   EXPECT_EQ(0xffffffffffffffll, seq);
   // Signs and leading blanks, which strtoll would take, are refused, as is a text of 17 digits.
   for (const char *bad : {"", "1g", "-1", " 1", "12345678901234567"}) {
      EXPECT_FALSE(VmdbUtil_ParseSeq(bad, &seq)) << bad;
   }
}

// Pool records refer to one another by offset, with 0 for null, and MemPool_Addr turns an offset
// into a pointer. There is no TearDown, so each test frees its own records.
class VmdbRecords : public testing::Test {
protected:
   void SetUp() override { MemPool_InitStdHeap(&pool); }
   MemPool pool;
};

TEST_F(VmdbRecords, CollectKeepsTheLastChangeOfEachPath)
{
   // A field that changes a record's size stops the compilation here.
   static_assert(sizeof(VmdbUpdate) == 80);
   static_assert(sizeof(VmdbChange) == 32);
   static_assert(sizeof(VmdbCallbackRecord) == 24);

   VmdbCallbackRecord *plain = VmdbUtil_NewCallbackRecord(&pool, 7, 1, FALSE);
   // The last argument marks a result record and adds the collect flag to the flags given.
   VmdbCallbackRecord *result = VmdbUtil_NewCallbackRecord(&pool, 8, 1, TRUE);
   EXPECT_EQ(0u, plain->changes);
   EXPECT_EQ(1u | VMDB_CB_COLLECT, result->flags);
   EXPECT_EQ(1, result->isResult);

   VmdbUpdate *u1 = VmdbUtil_NewUpdate(&pool, VMDB_ACTION_SET, "/a/#1/x/", "v1",
                                       5, FALSE, FALSE);
   VmdbUpdate *u2 = VmdbUtil_NewUpdate(&pool, VMDB_ACTION_UNSET, "/a/#1/x/",
                                       nullptr, 6, FALSE, TRUE);
   VmdbUpdate *u3 = VmdbUtil_NewUpdate(&pool, VMDB_ACTION_SET, "/a/#2/x/", "w",
                                       1, TRUE, FALSE);
   // Cookie and result are no arguments of VmdbUtil_NewUpdate, so they are filled in afterwards
   // and must still reach the collected change.
   u2->cookie = 99;
   u2->result = -20;
   EXPECT_EQ(6, u2->seq);
   EXPECT_EQ(1, u2->testAndSet);

   // A record without the collect flag is still marked as pending.
   EXPECT_EQ(0, VmdbUtil_CollectValue(&pool, plain, "/a/#/", u1));
   EXPECT_EQ(1, plain->pending);
   // u1 and u2 have the same path, so three updates leave two changes, and the first carries the
   // data of u2: sequence 6, cookie 99, result -20 and no value.
   for (VmdbUpdate *u : {u1, u2, u3}) {
      EXPECT_EQ(0, VmdbUtil_CollectValue(&pool, result, "/a/#/", u));
   }
   StrMap changes;
   ASSERT_TRUE(VmdbUtil_ChangeSet(&pool, result, &changes));
   ASSERT_EQ(2u, StrMap_Count(&changes));
   StrMapNode *first = StrMap_First(&changes);
   EXPECT_STREQ("/a/#1/x/", StrMap_NodeKey(&changes, first));
   auto *c = static_cast<VmdbChange *>(MemPool_Addr(&pool, first->value));
   EXPECT_EQ(0u, c->value);
   EXPECT_EQ(6, c->seq);
   EXPECT_EQ(99u, c->cookie);
   EXPECT_EQ(-20, c->result);
   EXPECT_EQ((uint32)VMDB_ACTION_UNSET, c->action);
   c = static_cast<VmdbChange *>(
      MemPool_Addr(&pool, StrMap_Next(&changes, first)->value));
   EXPECT_STREQ("w", (char *)MemPool_Addr(&pool, c->value));

   for (VmdbUpdate *u : {u1, u2, u3}) {
      VmdbUtil_FreeUpdate(&pool, u);
   }
   VmdbUtil_FreeCallbackRecord(&pool, plain);
   VmdbUtil_FreeCallbackRecord(&pool, result);
   // Both free functions accept null.
   VmdbUtil_FreeCallbackRecord(&pool, nullptr);
   VmdbUtil_FreeUpdate(&pool, nullptr);
}

TEST_F(VmdbRecords, SchemaNodeCopiesEveryString)
{
   const char *values[] = {"sub", "pub", nullptr};
   // The count of 3 includes the null entry, which is copied as offset 0.
   VmdbSchemaDecl decl = {1, VMDB_TYPE_ENUM, "sub", nullptr, values, 3,
                          "../../val", nullptr};
   VmdbSchemaNode node;
   ASSERT_EQ(0, VmdbUtil_CopySchemaNode(&pool, &decl, &node));
   EXPECT_EQ(1u, node.protection);
   EXPECT_EQ((uint32)VMDB_TYPE_ENUM, node.type);
   EXPECT_STREQ("sub", (char *)MemPool_Addr(&pool, node.defaultValue));
   // The address must differ, as the node keeps its own copy of the text.
   EXPECT_NE(decl.defaultValue, MemPool_Addr(&pool, node.defaultValue));
   EXPECT_EQ(0u, node.xrefTarget);
   EXPECT_STREQ("../../val", (char *)MemPool_Addr(&pool, node.templateBase));
   ASSERT_EQ(3, node.enumCount);
   auto *list = static_cast<MemPoolOffset *>(MemPool_Addr(&pool, node.enumValues));
   EXPECT_STREQ("pub", (char *)MemPool_Addr(&pool, list[1]));
   EXPECT_EQ(0u, list[2]);
   // Freeing also resets the fields, and node is filled again below.
   VmdbUtil_FreeSchemaNode(&pool, &node);
   EXPECT_EQ(0u, node.enumValues);
   EXPECT_EQ(0, node.enumCount);

   /* Out of region memory: -7 and nothing left behind. */
   uint64 mem[20];
   MemPool region;
   MemPool_InitRegion(&region, mem, sizeof mem);
   EXPECT_EQ(-7, VmdbUtil_CopySchemaNode(&region, &decl, &node));
   EXPECT_EQ(0u, node.defaultValue);
   EXPECT_EQ("", regioncheck::Check(mem));
   EXPECT_EQ(sizeof mem - 32, regioncheck::BlockAt(mem, 32).size);
}

} // namespace
