/*
 * The region allocator under a sequence of requests whose sizes come
 * from the input, as a region in shared memory would see them from its
 * users: allocations, frees, reallocations and zeroed allocations. After
 * every step the region's invariants hold, every live payload keeps its
 * bytes, and at the end the whole region is one free block again.
 */

#include <string.h>

#include <vector>

#include "fuzzUtil.h"
#include "memPool.h"
#include "regionCheck.h"

namespace {

struct Live {
   uint8_t *p;
   size_t n;
   uint8_t fill;
};

bool
Intact(const Live &l)
{
   for (size_t i = 0; i < l.n; i++) {
      if (l.p[i] != l.fill) {
         return false;
      }
   }
   return true;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzPadded padded(data, size, 2);
   data = padded.Data();
   size = padded.Size();
   size_t regionSize = 64 + ((size_t)data[0] | (size_t)data[1] << 8) % 16384;
   std::vector<uint64_t> mem(regionSize / 8 + 1);
   MemPool pool;
   MemPool_InitRegion(&pool, mem.data(), regionSize);
   if (regionSize <= 64) {
      FUZZ_CHECK(MemRegion_Format(mem.data(), regionSize) == -1);
      return 0;
   }

   std::vector<Live> live;
   uint8_t fill = 1;
   for (size_t i = 2; i + 3 <= size; i += 3) {
      size_t arg = (size_t)data[i + 1] | (size_t)data[i + 2] << 8;
      switch (data[i] % 5) {
      case 0: {
         auto *p = static_cast<uint8_t *>(MemPool_Alloc(&pool, arg));
         if (p != nullptr) {
            FUZZ_CHECK((uintptr_t)p % 8 == 0);
            memset(p, fill, arg);
            live.push_back({p, arg, fill++});
         }
         break;
      }
      case 1:
         if (!live.empty()) {
            size_t k = arg % live.size();
            FUZZ_CHECK(Intact(live[k]));
            MemPool_Free(&pool, live[k].p);
            live.erase(live.begin() + (long)k);
         }
         break;
      case 2:
         if (!live.empty()) {
            Live &l = live[data[i + 1] % live.size()];
            size_t n = data[i + 2] * (size_t)7;
            auto *q = static_cast<uint8_t *>(MemPool_Realloc(&pool, l.p, n));
            if (n == 0) {
               FUZZ_CHECK(q == nullptr);
               live.erase(live.begin() + (&l - live.data()));
               break;
            }
            if (q != nullptr) {
               l.p = q;
               l.n = n < l.n ? n : l.n;
            }
            FUZZ_CHECK(Intact(l));
            memset(l.p, l.fill, l.n);
         }
         break;
      case 3: {
         auto *p = static_cast<uint8_t *>(
            MemPool_Calloc(&pool, data[i + 1], data[i + 2]));
         size_t n = (size_t)data[i + 1] * data[i + 2];
         if (p != nullptr) {
            for (size_t j = 0; j < n; j++) {
               FUZZ_CHECK(p[j] == 0);
            }
            memset(p, fill, n);
            live.push_back({p, n, fill++});
         }
         break;
      }
      default:
         /* Requests past any region fail without harm. */
         FUZZ_CHECK(MemPool_Alloc(&pool, SIZE_MAX - arg) == nullptr);
         FUZZ_CHECK(MemPool_Calloc(&pool, SIZE_MAX / 2 + arg, 3) == nullptr);
         break;
      }
      if (fill == 0) {
         fill = 1;
      }
      FUZZ_CHECK(regioncheck::Check(mem.data()).empty());
   }
   for (const Live &l : live) {
      FUZZ_CHECK(Intact(l));
      MemPool_Free(&pool, l.p);
   }
   FUZZ_CHECK(regioncheck::Check(mem.data()).empty());
   FUZZ_CHECK(regioncheck::BlockAt(mem.data(), 32).size == regionSize - 32);
   return 0;
}
