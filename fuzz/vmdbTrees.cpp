/*
 * The database's ordered maps fed with keys from the input, in a small
 * region so that allocations also fail: each line inserts ("+key"),
 * removes the first node of a key ("-key") or looks one up ("?key") in a
 * PathKeyMap and a StrMap at once. Both agree with a std::multimap of
 * what was inserted, in order and in their bounds, and destroying them
 * gives the whole region back.
 */

#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "fuzzUtil.h"
#include "rbtree.h"
#include "regionCheck.h"

namespace {

// Copies the node's key out as a string. Keys come from lines of at most 400 bytes less the
// leading character, so 512 bytes hold the longest with its NUL.
std::string
KeyOf(PathKeyMap *m, PathKeyMapNode *n)
{
   char buf[512];
   FUZZ_CHECK(PathKeyMap_NodeKey(m, n, buf, sizeof buf) >= 0);
   return buf;
}

// Walks both maps in step with the model. A multimap keeps equal keys in order of insertion, so
// comparing values as well checks the order of duplicates: "+a" twice must come out as 1, then 2.
// std::string compares bytes as unsigned, and the maps must do the same.
void
Compare(PathKeyMap *paths, StrMap *strs,
        const std::multimap<std::string, uint64> &model)
{
   auto it = model.begin();
   PathKeyMapNode *p = PathKeyMap_First(paths);
   StrMapNode *s = StrMap_First(strs);
   for (; it != model.end(); ++it) {
      FUZZ_CHECK(p != nullptr && s != nullptr);
      FUZZ_CHECK(KeyOf(paths, p) == it->first && p->value == it->second);
      FUZZ_CHECK(StrMap_NodeKey(strs, s) == it->first && s->value == it->second);
      p = PathKeyMap_Next(paths, p);
      s = StrMap_Next(strs, s);
   }
   // Both walks must end where the model does, or a map holds extra nodes.
   FUZZ_CHECK(p == nullptr && s == nullptr);
   FUZZ_CHECK(PathKeyMap_Count(paths) == model.size());
   FUZZ_CHECK(StrMap_Count(strs) == model.size());
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzPadded padded(data, size, 1);
   data = padded.Data();
   size = padded.Size();
   // Gives 1024 to 17344 bytes, always a multiple of 8, so the division below loses nothing.
   size_t regionSize = 1024 + (size_t)data[0] * 64;
   std::vector<uint64_t> mem(regionSize / 8);
   MemPool pool;
   MemPool_InitRegion(&pool, mem.data(), regionSize);
   PathKeyMap *paths = PathKeyMap_CreateInPool(&pool);
   StrMap *strs = StrMap_CreateInPool(&pool);
   FUZZ_CHECK(paths != nullptr && strs != nullptr);

   std::multimap<std::string, uint64> model;
   std::string input(reinterpret_cast<const char *>(data + 1), size - 1);
   size_t pos = 0;
   // Starts at 1 so that 0 can stand for "no node" in the lookup checks. It also rises after a
   // failed insertion, so no two nodes share a value.
   uint64 value = 1;
   while (pos < input.size()) {
      size_t nl = input.find('\n', pos);
      std::string line = input.substr(pos, nl == std::string::npos ? nl : nl - pos);
      pos = nl == std::string::npos ? input.size() : nl + 1;
      // The maps take C strings and would cut a key at a NUL that the model keeps, so such lines
      // are skipped.
      if (line.empty() || line.size() > 400 || line.find('\0') != std::string::npos) {
         continue;
      }
      std::string key = line.substr(1);
      const char *k = key.c_str();
      if (line[0] == '+') {
         PathKeyMapNode *p = PathKeyMap_Insert(paths, k, value);
         StrMapNode *s = p == nullptr ? nullptr : StrMap_Insert(strs, k, value);
         // Both maps draw on one pool, so the second insertion can fail after the first succeeded.
         // Taking the first back keeps the maps and the model equal.
         if (p != nullptr && s == nullptr) {
            PathKeyMap_Remove(paths, p);
         }
         if (s != nullptr) {
            model.emplace(key, value);
         }
         value++;
      } else if (line[0] == '-') {
         // The lower bound is the oldest of equal keys, in the maps as in the model. After "+a"
         // twice, "-a" must remove the node with value 1.
         PathKeyMapNode *p = PathKeyMap_LowerBound(paths, k);
         StrMapNode *s = StrMap_LowerBound(strs, k);
         auto it = model.lower_bound(key);
         // A lower bound may be a larger key, so the key itself has to be compared before anything
         // is removed.
         if (it == model.end() || it->first != key) {
            FUZZ_CHECK(PathKeyMap_Find(paths, k) == nullptr);
            FUZZ_CHECK(StrMap_Find(strs, k) == nullptr);
         } else {
            FUZZ_CHECK(p != nullptr && s != nullptr && p->value == it->second &&
                       s->value == it->second);
            PathKeyMap_Remove(paths, p);
            StrMap_Remove(strs, s);
            model.erase(it);
         }
      } else {
         // Any other first character means a lookup. With "a" as 1 and "c" as 2, looking up "b"
         // must give 2 for both bounds.
         auto lo = model.lower_bound(key);
         auto hi = model.upper_bound(key);
         PathKeyMapNode *pl = PathKeyMap_LowerBound(paths, k);
         PathKeyMapNode *pu = PathKeyMap_UpperBound(paths, k);
         StrMapNode *sl = StrMap_LowerBound(strs, k);
         FUZZ_CHECK((pl ? pl->value : 0) == (lo == model.end() ? 0 : lo->second));
         FUZZ_CHECK((pu ? pu->value : 0) == (hi == model.end() ? 0 : hi->second));
         FUZZ_CHECK((sl ? sl->value : 0) == (lo == model.end() ? 0 : lo->second));
      }
      FUZZ_CHECK(regioncheck::Check(mem.data()).empty());
   }
   Compare(paths, strs, model);
   PathKeyMap_Destroy(paths);
   StrMap_Destroy(strs);
   // A node or map left allocated would make this block smaller. With a region of 1024 bytes it
   // must be 992.
   FUZZ_CHECK(regioncheck::BlockAt(mem.data(), 32).size == regionSize - 32);
   return 0;
}
