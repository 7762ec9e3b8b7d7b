/*
 * test_cbtree.cpp --
 *
 *    The callback tree, with registrations, callback records and context
 *    states made directly in a heap pool. Every record collects, so the
 *    change sets show which registrations a change reached.
 */

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "log.h"
#include "regionCheck.h"
#include "vmdbUtil.h"

namespace {

class CbtreeTest : public testing::Test {
protected:
   void SetUp() override
   {
      MemPool_InitStdHeap(&pool);
      ASSERT_TRUE(CbtreeInit(&pool, &state));
      root = state.callbacks;
      ctxA = NewCtx(false);
      ctxB = NewCtx(false);
      ctxSelf = NewCtx(true);
   }

   void TearDown() override
   {
      CbtreeDestroy(&pool, &state);
      EXPECT_EQ(0u, state.callbacks);
      for (auto &[name, reg] : regs) {
         VmdbUtil_FreeCallbackRecord(
            &pool, static_cast<VmdbCallbackRecord *>(MemPool_Addr(&pool, reg->record)));
         VmdbUtil_PoolFreeOffset(&pool, reg->path);
         MemPool_Free(&pool, reg);
      }
      for (VmdbCtxState *c : {ctxA, ctxB, ctxSelf}) {
         MemPool_Free(&pool, c);
      }
   }

   VmdbCtxState *NewCtx(bool ignoreOwn)
   {
      auto *c = static_cast<VmdbCtxState *>(MemPool_Calloc(&pool, 1, sizeof(VmdbCtxState)));
      c->ignoreOwnChanges = ignoreOwn;
      return c;
   }

   VmdbRegistration *Register(const std::string &name, const char *path,
                              uint32 flags, VmdbCtxState *ctx)
   {
      auto *reg = static_cast<VmdbRegistration *>(
         MemPool_Calloc(&pool, 1, sizeof(VmdbRegistration)));
      VmdbCallbackRecord *rec = VmdbUtil_NewCallbackRecord(
         &pool, regs.size(), flags | VMDB_CB_COLLECT, FALSE);
      reg->record = MemPool_Offset(&pool, rec);
      reg->path = MemPool_Offset(&pool, VmdbUtil_PoolStrdup(&pool, path));
      reg->pathLength = (uint32)strlen(path);
      regs[name] = reg;
      EXPECT_TRUE(CbtreeInsert(root, &pool, path, reg, ctx));
      return reg;
   }

   VmdbCallbackRecord *Record(const std::string &name)
   {
      return static_cast<VmdbCallbackRecord *>(MemPool_Addr(&pool, regs[name]->record));
   }

   VmdbResult Notify(VmdbAction action, const char *path, VmdbCtxState *origin)
   {
      VmdbUpdate *u = VmdbUtil_NewUpdate(&pool, action, path, "v", 1, FALSE, FALSE);
      VmdbResult r = CbtreeNotify(root, &pool, u, MemPool_Offset(&pool, origin));
      VmdbUtil_FreeUpdate(&pool, u);
      return r;
   }

   /* Which registrations recorded a change, and of which paths; clears them. */
   std::map<std::string, std::set<std::string>> TakeNotified()
   {
      std::map<std::string, std::set<std::string>> out;
      for (auto &[name, reg] : regs) {
         VmdbCallbackRecord *rec = Record(name);
         StrMap changes;
         EXPECT_TRUE(VmdbUtil_ChangeSet(&pool, rec, &changes));
         for (StrMapNode *n = StrMap_First(&changes); n; n = StrMap_Next(&changes, n)) {
            out[name].insert(StrMap_NodeKey(&changes, n));
         }
         EXPECT_EQ(rec->pending != 0, out.count(name) != 0) << name;
         StrMap_Clear(&changes);
         rec->pending = 0;
      }
      return out;
   }

   MemPool pool;
   VmdbDbState state{};
   MemPoolOffset root;
   VmdbCtxState *ctxA, *ctxB, *ctxSelf;
   std::map<std::string, VmdbRegistration *> regs;
};

using Notified = std::map<std::string, std::set<std::string>>;

TEST_F(CbtreeTest, ChangesReachTheRegistrationsTheyConcern)
{
   Register("plain", "/a/b/", 0, ctxA);
   Register("subtree", "/a/b/", VMDB_CB_SUBTREE, ctxA);
   Register("wild", "/a/#/b/", 0, ctxB);
   Register("private", "/p/", VMDB_CB_SUBTREE, ctxA);
   Register("privateUnsets", "/p/", VMDB_CB_SUBTREE | VMDB_CB_PRIVATE_UNSETS, ctxB);
   Register("own", "/o/", 0, ctxSelf);
   Register("other", "/o/", 0, ctxB);

   struct {
      VmdbAction action;
      const char *path;
      VmdbCtxState *origin;
      Notified want;
   } cases[] = {
      {VMDB_ACTION_SET, "/a/b/", ctxA,
       {{"plain", {"/a/b/"}}, {"subtree", {"/a/b/"}}}},
      {VMDB_ACTION_SET, "/a/b/c/", ctxA, {{"subtree", {"/a/b/c/"}}}},
      {VMDB_ACTION_SET, "/a/bc/", ctxA, {}},
      /* No node #5 exists: the wildcard node answers. */
      {VMDB_ACTION_SET, "/a/#5/b/", ctxA, {{"wild", {"/a/#5/b/"}}}},
      {VMDB_ACTION_SET, "/a/#5/b/x/", ctxA, {}},
      {VMDB_ACTION_UNSET, "/p/x/", ctxA,
       {{"private", {"/p/x/"}}, {"privateUnsets", {"/p/x/"}}}},
      {VMDB_ACTION_UNSET, "/p/##q_1/", ctxA, {{"privateUnsets", {"/p/##q_1/"}}}},
      {VMDB_ACTION_SET, "/p/##q_1/", ctxA,
       {{"private", {"/p/##q_1/"}}, {"privateUnsets", {"/p/##q_1/"}}}},
      {VMDB_ACTION_SET, "/o/", ctxSelf, {{"other", {"/o/"}}}},
      {VMDB_ACTION_SET, "/o/", ctxA, {{"own", {"/o/"}}, {"other", {"/o/"}}}},
   };
   for (auto &c : cases) {
      EXPECT_EQ(0, Notify(c.action, c.path, c.origin)) << c.path;
      EXPECT_EQ(c.want, TakeNotified()) << c.path;
   }

   /* hasNotifications marks the contexts reached. */
   ctxA->hasNotifications = ctxB->hasNotifications = ctxSelf->hasNotifications = 0;
   Notify(VMDB_ACTION_SET, "/o/", ctxSelf);
   EXPECT_EQ(0, ctxSelf->hasNotifications);
   EXPECT_EQ(1, ctxB->hasNotifications);
   EXPECT_EQ(0, ctxA->hasNotifications);
   TakeNotified();
}

TEST_F(CbtreeTest, WildcardRegistrationReachesExistingAndLaterInstances)
{
   Register("one", "/a/#1/b/", 0, ctxA);
   Register("wild", "/a/#/b/", 0, ctxB);
   Register("five", "/a/#5/c/", 0, ctxA);

   EXPECT_EQ(0, Notify(VMDB_ACTION_SET, "/a/#1/b/", ctxA));
   EXPECT_EQ(0, Notify(VMDB_ACTION_SET, "/a/#5/b/", ctxA));
   EXPECT_EQ(0, Notify(VMDB_ACTION_SET, "/a/#9/b/", ctxA));
   EXPECT_EQ((Notified{{"one", {"/a/#1/b/"}},
                       {"wild", {"/a/#1/b/", "/a/#5/b/", "/a/#9/b/"}}}),
             TakeNotified());

   /* Removing the pattern takes its copies with it. */
   EXPECT_TRUE(CbtreeRemove(root, &pool, "/a/#/b/", regs["wild"]));
   EXPECT_EQ(0, Notify(VMDB_ACTION_SET, "/a/#5/b/", ctxA));
   EXPECT_EQ(0, Notify(VMDB_ACTION_SET, "/a/#1/b/", ctxA));
   EXPECT_EQ((Notified{{"one", {"/a/#1/b/"}}}), TakeNotified());
}

/*
 * An instance made while "#" and "##" stand side by side copies the
 * wildcard's entries; removing the registration removes those copies too,
 * so no entry outlives its registration.
 */
TEST_F(CbtreeTest, RemovalReachesCopiesPastPrivateSiblings)
{
   Register("priv", "/a/##/", 0, ctxA);
   VmdbRegistration *wild = Register("wild", "/a/#/b/", 0, ctxB);
   Register("one", "/a/#1/c/", 0, ctxA);
   EXPECT_EQ(0, Notify(VMDB_ACTION_SET, "/a/#1/b/", ctxA));
   EXPECT_EQ((Notified{{"wild", {"/a/#1/b/"}}}), TakeNotified());

   EXPECT_TRUE(CbtreeRemove(root, &pool, "/a/#/b/", wild));
   VmdbUtil_FreeCallbackRecord(
      &pool, static_cast<VmdbCallbackRecord *>(MemPool_Addr(&pool, wild->record)));
   VmdbUtil_PoolFreeOffset(&pool, wild->path);
   MemPool_Free(&pool, wild);
   regs.erase("wild");

   EXPECT_EQ(0, Notify(VMDB_ACTION_SET, "/a/#1/b/", ctxA));
   EXPECT_EQ(0, Notify(VMDB_ACTION_SET, "/a/#1/c/", ctxA));
   EXPECT_EQ((Notified{{"one", {"/a/#1/c/"}}}), TakeNotified());
}

TEST_F(CbtreeTest, RemovalTwiceChangesNothingTheSecondTime)
{
   PathTree tree;
   memset(&tree, 0, sizeof tree);
   tree.hdr.pool = pool;
   tree.hdr.record = MemPool_Addr(&pool, root);

   VmdbRegistration *a = Register("a", "/x/y/", 0, ctxA);
   Register("b", "/x/y/", 0, ctxB);
   uint32 size = PathTree_Size(&tree);
   EXPECT_EQ(3u, size);

   EXPECT_TRUE(CbtreeRemove(root, &pool, "/x/y/", a));
   EXPECT_EQ(size, PathTree_Size(&tree));
   EXPECT_EQ(1u, PathTree_RefCount(PathTree_Root(&tree)));
   EXPECT_TRUE(CbtreeRemove(root, &pool, "/x/y/", a));
   EXPECT_EQ(size, PathTree_Size(&tree));
   EXPECT_EQ(1u, PathTree_RefCount(PathTree_Root(&tree)));
   EXPECT_EQ(0, Notify(VMDB_ACTION_SET, "/x/y/", ctxA));
   EXPECT_EQ((Notified{{"b", {"/x/y/"}}}), TakeNotified());

   /* A context's whole list goes at once. */
   Register("c", "/x/#/", VMDB_CB_SUBTREE, ctxB);
   regs["c"]->next = MemPool_Offset(&pool, regs["b"]);
   CbtreeRemoveAll(root, &pool, MemPool_Offset(&pool, regs["c"]));
   EXPECT_EQ(1u, PathTree_Size(&tree));
   EXPECT_EQ(0u, PathTree_RefCount(PathTree_Root(&tree)));
}

TEST_F(CbtreeTest, ListCopyIsReversed)
{
   PathTree tree;
   memset(&tree, 0, sizeof tree);
   tree.hdr.pool = pool;

   uint64 list = 0;
   for (uint64 r = 3; r >= 1; r--) {
      CbEntry *t = CbListNewEntry(&pool, r, r * 10);
      ASSERT_TRUE(CbListAdd(&tree, list, MemPool_Offset(&pool, t), &list));
      MemPool_Free(&pool, t);
   }
   uint64 same = 7;
   EXPECT_TRUE(CbListAdd(&tree, list, 0, &same));
   EXPECT_EQ(list, same);

   auto regsOf = [&](uint64 l) {
      std::vector<uint64> out;
      for (auto *e = static_cast<CbEntry *>(MemPool_Addr(&pool, l)); e;
           e = static_cast<CbEntry *>(MemPool_Addr(&pool, e->next))) {
         out.push_back(e->registration);
         EXPECT_EQ(e->registration * 10, e->context);
      }
      return out;
   };
   EXPECT_EQ((std::vector<uint64>{1, 2, 3}), regsOf(list));
   uint64 copy = 99;
   ASSERT_TRUE(CbListCopy(&tree, list, &copy));
   EXPECT_EQ((std::vector<uint64>{3, 2, 1}), regsOf(copy));
   uint64 empty = 99;
   ASSERT_TRUE(CbListCopy(&tree, 0, &empty));
   EXPECT_EQ(0u, empty);

   uint64 out = 0;
   EXPECT_TRUE(CbListRemove(&tree, list, 2, &out));
   EXPECT_EQ((std::vector<uint64>{1, 3}), regsOf(out));
   EXPECT_FALSE(CbListRemove(&tree, out, 2, &out));
   EXPECT_FALSE(CbListRemove(&tree, out, 0, &out));
   EXPECT_FALSE(CbListRemove(&tree, 0, 1, &out));
   CbListFree(&tree, out);
   CbListFree(&tree, copy);
}

/* A node's count is its own entries plus its children's counts. */
static uint32
CheckCounts(const PathTree *tree, const PathTreeNode *node, const MemPool *pool)
{
   uint32 sum = 0;
   for (auto *e = static_cast<CbEntry *>(MemPool_Addr(pool, node->value)); e;
        e = static_cast<CbEntry *>(MemPool_Addr(pool, e->next))) {
      sum++;
   }
   for (uint32 i = 0; i < PathTree_ChildCount(tree, node); i++) {
      sum += CheckCounts(tree, PathTree_ChildAt(tree, node, i), pool);
   }
   EXPECT_EQ(sum, PathTree_RefCount(node)) << PathTree_NodeName(tree, node);
   return PathTree_RefCount(node);
}

/*
 * Random registrations and removals on patterns with wildcards keep the
 * counts right, and removing everything leaves the bare root.
 */
TEST_F(CbtreeTest, RandomRegistrationsKeepCountsAndCleanUp)
{
   static const char *patterns[] = {
      "/a/#/b/", "/a/#1/b/", "/a/#2/c/", "/a/##/d/", "/a/##p_1/d/",
      "/a/#/", "/a/x/", "/a/#1/b/e/", "/a/#/b/e/", "/q/",
   };
   PathTree tree;
   memset(&tree, 0, sizeof tree);
   tree.hdr.pool = pool;
   tree.hdr.record = MemPool_Addr(&pool, root);

   std::mt19937 rng(17);
   std::vector<std::pair<VmdbRegistration *, const char *>> live;
   for (int step = 0; step < 600; step++) {
      if (live.empty() || rng() % 5 < 3) {
         const char *p = patterns[rng() % ARRAYSIZE(patterns)];
         live.push_back({Register(std::string("r").append(std::to_string(step)), p, 0, ctxA), p});
      } else {
         size_t k = rng() % live.size();
         ASSERT_TRUE(CbtreeRemove(root, &pool, live[k].second, live[k].first));
         live.erase(live.begin() + (long)k);
      }
      CheckCounts(&tree, PathTree_Root(&tree), &pool);
   }
   for (auto &[reg, p] : live) {
      CbtreeRemove(root, &pool, p, reg);
   }
   EXPECT_EQ(1u, PathTree_Size(&tree));
   EXPECT_EQ(0u, PathTree_RefCount(PathTree_Root(&tree)));
}

/* Running out of memory while recording is passed on at once. */
TEST(Cbtree, RecordingFailureStopsTheWalk)
{
   std::vector<uint64> mem(1024);
   MemPool pool;
   MemPool_InitRegion(&pool, mem.data(), mem.size() * 8);
   VmdbDbState state{};
   ASSERT_TRUE(CbtreeInit(&pool, &state));

   VmdbRegistration *regs[2];
   VmdbCallbackRecord *recs[2];
   for (int i = 0; i < 2; i++) {
      recs[i] = VmdbUtil_NewCallbackRecord(&pool, i, VMDB_CB_COLLECT, FALSE);
      regs[i] = static_cast<VmdbRegistration *>(
         MemPool_Calloc(&pool, 1, sizeof(VmdbRegistration)));
      ASSERT_NE(nullptr, regs[i]);
      regs[i]->record = MemPool_Offset(&pool, recs[i]);
      ASSERT_TRUE(CbtreeInsert(state.callbacks, &pool, "/n/", regs[i], nullptr));
   }
   VmdbUpdate *u = VmdbUtil_NewUpdate(&pool, VMDB_ACTION_SET, "/n/", "v", 1,
                                      FALSE, FALSE);
   ASSERT_NE(nullptr, u);
   std::vector<void *> filler;
   for (void *p; (p = MemPool_Alloc(&pool, 8)) != nullptr;) {
      filler.push_back(p);
   }

   /* The newest registration is visited first, and alone. */
   EXPECT_EQ(-7, CbtreeNotify(state.callbacks, &pool, u, 0));
   EXPECT_EQ(1, recs[1]->pending);
   EXPECT_EQ(0, recs[0]->pending);

   for (void *p : filler) {
      MemPool_Free(&pool, p);
   }
   EXPECT_EQ(0, CbtreeNotify(state.callbacks, &pool, u, 0));
   EXPECT_EQ(1, recs[0]->pending);
   CbtreeDestroy(&pool, &state);
   VmdbUtil_FreeUpdate(&pool, u);
   for (int i = 0; i < 2; i++) {
      VmdbUtil_FreeCallbackRecord(&pool, recs[i]);
      MemPool_Free(&pool, regs[i]);
   }
   EXPECT_EQ(mem.size() * 8 - 32, regioncheck::BlockAt(mem.data(), 32).size);
}

TEST_F(CbtreeTest, DumpShowsNodesEntriesAndSize)
{
   Register("b", "/a/b/", 0, ctxA);
   int32 saved = Log_GetModuleStderrLevel(0);
   Log_SetModuleStderrLevel(0, LOG_LEVEL_INFO);
   testing::internal::CaptureStderr();
   CbtreeDump(root, &pool);
   std::string out = testing::internal::GetCapturedStderr();
   Log_SetModuleStderrLevel(0, saved);
   EXPECT_NE(std::string::npos, out.find("  a(1) ")) << out;
   EXPECT_NE(std::string::npos, out.find("    b(1) ")) << out;
   EXPECT_NE(std::string::npos, out.find(" [ /a/b/,")) << out;
   EXPECT_NE(std::string::npos, out.find("Size = 3")) << out;
}

} // namespace
