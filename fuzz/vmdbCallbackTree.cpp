/*
 * The callback tree fed with paths from the input: registrations on
 * patterns with "#" and "##" wildcards, removals, and notifications of
 * changes whose paths a peer chooses. Each line of the input is one step:
 * "r<flags><pattern>" registers, "u<n>" removes the n-th live
 * registration, "s<path>" and "x<path>" notify a set or an unset. After
 * every step each node counts exactly the entries at and below it, and
 * removing every registration leaves the bare root.
 */

#include <string.h>

#include <string>
#include <vector>

#include "fuzzUtil.h"
#include "vmdbUtil.h"

namespace {

// Each input line drives the callback tree through one shared pool, and the live list remembers
// what has been registered. An entry keeps its pattern because removal needs the same text and the
// same registration that were inserted. A registration is taken out of the tree before its memory
// is freed. A second view of the tree, built by hand over the same storage, lets the counts be
// checked from the root down after a step.
struct Reg {
   VmdbRegistration *reg;
   std::string pattern;
};

// A node's count must equal the length of its own entry list plus the counts of its children: two
// entries and a child counting 3 make 5. Links are pool offsets, and a list ends where the address
// comes back null.
uint32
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
   FUZZ_CHECK(sum == PathTree_RefCount(node));
   return sum;
}

// The record and the path are reached through offsets stored in reg, so reg itself goes last.
void
FreeReg(const MemPool *pool, VmdbRegistration *reg)
{
   VmdbUtil_FreeCallbackRecord(
      pool, static_cast<VmdbCallbackRecord *>(MemPool_Addr(pool, reg->record)));
   VmdbUtil_PoolFreeOffset(pool, reg->path);
   MemPool_Free(pool, reg);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   MemPool pool;
   MemPool_InitStdHeap(&pool);
   VmdbDbState state{};
   FUZZ_CHECK(CbtreeInit(&pool, &state));
   PathTree tree;
   memset(&tree, 0, sizeof tree);
   // The view takes the pool and the record address from the live tree, so it follows later
   // inserts and removals without being rebuilt.
   tree.hdr.pool = pool;
   tree.hdr.record = MemPool_Addr(&pool, state.callbacks);

   auto *ctx = static_cast<VmdbCtxState *>(MemPool_Calloc(&pool, 1, sizeof(VmdbCtxState)));
   std::vector<Reg> live;
   std::string input(reinterpret_cast<const char *>(data), size);
   size_t pos = 0;
   int steps = 0;

   while (pos < input.size() && steps++ < 64) {
      size_t nl = input.find('\n', pos);
      std::string line = input.substr(pos, nl == std::string::npos ? nl : nl - pos);
      pos = nl == std::string::npos ? input.size() : nl + 1;
      // A skipped line still uses up one of the 64 steps, and no count check follows it.
      if (line.empty() || line.size() > 300 || line.find('\0') != std::string::npos) {
         continue;
      }
      char op = line[0];
      std::string arg = line.substr(1);

      if (op == 'r' && !arg.empty()) {
         // Only the low four bits of the character count, so '3' (0x33) gives flags 3 and 'a'
         // (0x61) gives 1. The pattern after it may be empty.
         uint32 flags = (uint32)(arg[0] & 0xF);
         std::string pattern = arg.substr(1);
         auto *reg = static_cast<VmdbRegistration *>(
            MemPool_Calloc(&pool, 1, sizeof(VmdbRegistration)));
         VmdbCallbackRecord *rec =
            VmdbUtil_NewCallbackRecord(&pool, live.size(), flags, FALSE);
         reg->record = MemPool_Offset(&pool, rec);
         reg->path = MemPool_Offset(&pool, VmdbUtil_PoolStrdup(&pool, pattern.c_str()));
         FUZZ_CHECK(CbtreeInsert(state.callbacks, &pool, pattern.c_str(), reg, ctx));
         live.push_back({reg, pattern});
      } else if (op == 'u' && !live.empty()) {
         // The index is the raw byte, not a decimal number: '1' is 49, which picks entry 1 of
         // three. Without an argument the first entry goes.
         size_t k = (size_t)(unsigned char)(arg.empty() ? 0 : arg[0]) % live.size();
         FUZZ_CHECK(CbtreeRemove(state.callbacks, &pool, live[k].pattern.c_str(),
                                 live[k].reg));
         FreeReg(&pool, live[k].reg);
         live.erase(live.begin() + (long)k);
      } else if (op == 's' || op == 'x') {
         VmdbUpdate *u = VmdbUtil_NewUpdate(&pool,
                                            op == 's' ? VMDB_ACTION_SET : VMDB_ACTION_UNSET,
                                            arg.c_str(), "v", 1, FALSE, FALSE);
         FUZZ_CHECK(CbtreeNotify(state.callbacks, &pool, u, 0) == 0);
         VmdbUtil_FreeUpdate(&pool, u);
         // The update is already freed here, so the change sets must not depend on it. Each record
         // is drained and its pending mark reset, so the next notification starts afresh.
         for (Reg &r : live) {
            auto *rec = static_cast<VmdbCallbackRecord *>(
               MemPool_Addr(&pool, r.reg->record));
            StrMap changes;
            if (VmdbUtil_ChangeSet(&pool, rec, &changes)) {
               StrMap_Clear(&changes);
            }
            rec->pending = 0;
         }
      }
      CheckCounts(&tree, PathTree_Root(&tree), &pool);
   }

   // The order of insertion is used here, while the steps above remove from anywhere in the list.
   // Afterwards one node with a count of zero must be left.
   for (Reg &r : live) {
      FUZZ_CHECK(CbtreeRemove(state.callbacks, &pool, r.pattern.c_str(), r.reg));
      FreeReg(&pool, r.reg);
   }
   FUZZ_CHECK(PathTree_Size(&tree) == 1);
   FUZZ_CHECK(PathTree_RefCount(PathTree_Root(&tree)) == 0);
   CbtreeDestroy(&pool, &state);
   MemPool_Free(&pool, ctx);
   return 0;
}
