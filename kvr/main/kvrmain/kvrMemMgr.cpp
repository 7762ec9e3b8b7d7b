/*
 * kvrMemMgr.cpp --
 *
 *    The display process's named memory pools: limits charged up the
 *    parent links, scrambled block headers, up-front reservations and the
 *    usage log.
 *
 *    Every renderer and VNC allocation passes here, so the figures of the
 *    pools (active, peak) and the totals do not wait on
 *    "kvrMemMgr.writeLock": they change under a lock of their own, held
 *    for a few additions however many pools are charged, and are atomics
 *    that the limit checks and the queries read without any lock. The
 *    limit check of a request runs before its charge, as it always did.
 *    The write lock still serialises what changes the shape of the table
 *    (parent links and limits through a reservation, the power-on
 *    settings, the making of an arena) and the usage log.
 */

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "kvrConfig.h"
#include "kvrMalloc.h"
#include "kvrMemMgr.h"
#include "kvrSpinLock.h"
#include "log.h"
#include "panic.h"
#include "pollLoop.h"
#include "random.h"
#include "str.h"
#include "userlock.h"
#include "util.h"
#include "vm_assert.h"

namespace {

constexpr uint64 SATURATED = ~0ull;
constexpr uint64 HEADER_SIZE = 8;
/* What a block costs its pool beyond its allocation size. */
constexpr uint64 CHARGE_EXTRA = 16;
constexpr uint32 NUM_POOLS = KVRMEMPOOL_COUNT;

struct PoolRow {
   const char *name;
   uint32 parent;
   uint64 limit;
   uint32 alignment;
   uint32 flags;
};

constexpr PoolRow poolRows[] = {
#define KVR_MEMPOOL_ROW(id, name, parent, limit, align, flags) \
   { name, KVRMEMPOOL_##parent, limit, align, flags },
   KVR_MEMPOOL_LIST(KVR_MEMPOOL_ROW)
#undef KVR_MEMPOOL_ROW
};
static_assert(sizeof poolRows / sizeof poolRows[0] == 89, "89 pools");

} // namespace

/*
 * One pool. The fields that allocations read without the lock are
 * atomics; the others change only under the lock or at initialisation.
 */
struct KVRMemPool {
   uint32 number;
   std::atomic<uint32> parent;       /* changes while the pool is reserved */
   uint32 homeParent;
   bool logsRefusals;
   bool align16;
   bool reservable;
   bool reserved;
   bool hasArena;
   std::atomic<bool> arenaMade;
   KVRMalloc arena;
   void *arenaBlock;
   uint64 cookie;
   std::atomic<uint64> limit;
   std::atomic<uint64> active;
   std::atomic<uint64> peak;
   uint64 lastActive;
   uint64 lastPeak;
   uint64 lastLimit;
   uint32 logCounter;                /* of the throttled limit messages */
};

namespace {

/*
 * The pools start with their table values, so that the few blocks taken
 * before initialisation are still checked against the limits.
 */
KVRMemPool pools[NUM_POOLS] = {
#define KVR_MEMPOOL_RECORD(id, name, parentId, limitBytes, align, flags)     \
   { .number = KVRMEMPOOL_##id, .parent = KVRMEMPOOL_##parentId,             \
     .homeParent = KVRMEMPOOL_##parentId,                                    \
     .logsRefusals = ((flags) & KVR_MEMPOOL_LOGS) != 0,                      \
     .align16 = (align) == 16, .reservable = ((flags) & KVR_MEMPOOL_RESERVABLE) != 0, \
     .reserved = ((flags) & KVR_MEMPOOL_UNRESERVED) == 0, .hasArena = false, \
     .arenaMade = false, .arena = {}, .arenaBlock = NULL, .cookie = 0,       \
     .limit = limitBytes, .active = 0, .peak = 0, .lastActive = 0,           \
     .lastPeak = 0, .lastLimit = 0, .logCounter = 0 },
   KVR_MEMPOOL_LIST(KVR_MEMPOOL_RECORD)
#undef KVR_MEMPOOL_RECORD
};

/*
 * Each pool's charge path, read in one load: the pool's number and those
 * of its ancestors along the parent links, one a byte from the lowest,
 * the bytes after the last KVRMEMPOOL_NONE. Rewritten from the parent
 * links whenever one changes, under the write lock.
 */
constexpr uint64 NO_CHAIN = ~0ull;

constexpr uint64
ChainOf(uint32 pool, uint32 (*parentOf)(uint32))
{
   uint64 chain = NO_CHAIN;
   for (uint32 shift = 0; pool != KVRMEMPOOL_NONE && shift < 64; shift += 8) {
      chain = (chain & ~(0xFFull << shift)) | (uint64)pool << shift;
      pool = parentOf(pool);
   }
   return chain;
}

constexpr uint32
TableParent(uint32 pool)
{
   return poolRows[pool].parent;
}

constexpr std::array<uint64, NUM_POOLS>
TableChains()
{
   std::array<uint64, NUM_POOLS> table{};
   for (uint32 i = 0; i < NUM_POOLS; i++) {
      table[i] = ChainOf(i, TableParent);
   }
   return table;
}

/* Set at compile time, so that blocks taken before initialisation are charged right. */
constinit std::array<uint64, NUM_POOLS> chains = TableChains();


/* The pool's chain as it stands. */
inline uint64
ChainFrom(uint32 pool)
{
   return std::atomic_ref<uint64>(chains[pool]).load(std::memory_order_relaxed);
}

static_assert(ChainOf(KVRMEMPOOL_GLSHADER, TableParent) ==
                 (0xFFFFFFFFFF000000ull | KVRMEMPOOL_3D << 16 |
                  KVRMEMPOOL_GLRENDERER << 8 | KVRMEMPOOL_GLSHADER),
              "a pool's chain runs up its parent links");


uint32
CurrentParent(uint32 pool)
{
   return pools[pool].parent.load(std::memory_order_relaxed);
}


/* After a parent link changed. */
void
RewriteChains()
{
   for (uint32 i = 0; i < NUM_POOLS; i++) {
      std::atomic_ref<uint64>(chains[i]).store(ChainOf(i, CurrentParent),
                                               std::memory_order_relaxed);
   }
}


/* The next pool of a chain, and the chain after it. */
inline uint32
ChainPool(uint64 chain)
{
   return (uint32)(chain & 0xFF);
}

inline uint64
ChainNext(uint64 chain)
{
   return chain >> 8 | 0xFFull << 56;
}


struct Totals {
   std::atomic<uint64> totalSize{0};
   std::atomic<uint64> totalMax{0};
   std::atomic<uint64> overheadSize{0};
   std::atomic<uint64> overheadMax{0};
   std::atomic<uint64> numAllocations{0};
};

MXUserExclLock *writeLock;
std::atomic<bool> initialised{false};
uint64 logThreshold;
Totals totals;
/* The throttle counters of the limit messages may be hit by any thread. */
std::mutex throttleMutex;


/* Takes the write lock for a scope; nothing when there is none yet. */
class WriteLockGuard {
public:
   WriteLockGuard() : lock(writeLock)
   {
      if (lock != NULL) {
         MXUser_AcquireExclLock(lock);
      }
   }
   ~WriteLockGuard()
   {
      if (lock != NULL) {
         MXUser_ReleaseExclLock(lock);
      }
   }
   WriteLockGuard(const WriteLockGuard &) = delete;
   WriteLockGuard &operator=(const WriteLockGuard &) = delete;

private:
   MXUserExclLock *lock;
};


KVRMemPool &
Pool(uint32 pool)
{
   VERIFY(pool < NUM_POOLS);
   return pools[pool];
}


uint64
DefaultAlignment(const KVRMemPool &pool)
{
   return pool.align16 ? 16 : 8;
}


/*
 * The figures change under one lock of their own, held for a few
 * additions: one atomic exchange per allocation or free however many
 * pools are charged, and a peak that is exact. The lock is a spin lock
 * whose waiters yield their processor, so a holder that loses its
 * processor soon gets it back. The figures stay atomics so that the limit
 * checks and the queries read them without the lock.
 */
std::atomic<int> figuresLock{0};

class FiguresGuard {
public:
   FiguresGuard() { KVRSpinAcquire(figuresLock); }
   ~FiguresGuard() { KVRSpinRelease(figuresLock); }
   FiguresGuard(const FiguresGuard &) = delete;
   FiguresGuard &operator=(const FiguresGuard &) = delete;
};


/* The updates below run under FiguresGuard. */
uint64
FigureAdd(std::atomic<uint64> &value, uint64 amount)
{
   uint64 now = value.load(std::memory_order_relaxed) + amount;
   value.store(now, std::memory_order_relaxed);
   return now;
}


void
FigureMax(std::atomic<uint64> &value, uint64 candidate)
{
   if (value.load(std::memory_order_relaxed) < candidate) {
      value.store(candidate, std::memory_order_relaxed);
   }
}


/* value -= amount, never below 0. */
void
FigureSubFloor(std::atomic<uint64> &value, uint64 amount)
{
   uint64 cur = value.load(std::memory_order_relaxed);
   value.store(cur > amount ? cur - amount : 0, std::memory_order_relaxed);
}


uint64
AbsDiff(uint64 a, uint64 b)
{
   return a > b ? a - b : b - a;
}


double
Megabytes(uint64 bytes)
{
   return (double)bytes / (1024.0 * 1024.0);
}


/* A request of user size S with alignment A (0: the pool's default). */
struct Request {
   uint64 userSize;
   uint64 alignmentRequested;
   uint64 alignment;       /* effective */
   uint64 allocSize;       /* SATURATED when the request is invalid */
   bool invalid;
};


/*
 * S + 8, plus A - 8 when A is 16 or more: S + A, the effective alignment
 * being 8 at least.
 */
inline uint64
AllocSize(uint64 userSize, uint64 alignment)
{
   return userSize + alignment;
}


inline Request
MakeRequest(const KVRMemPool &pool, uint64 userSize, uint64 alignment)
{
   Request r;
   r.userSize = userSize;
   r.alignmentRequested = alignment;
   r.alignment = std::max(alignment, DefaultAlignment(pool));
   r.invalid = UNLIKELY(userSize > KVR_MEMMGR_MAX_USER_SIZE ||
                        alignment > KVR_MEMMGR_MAX_ALIGNMENT ||
                        (alignment & (alignment - 1)) != 0);
   r.allocSize = r.invalid ? SATURATED : AllocSize(userSize, r.alignment);
   return r;
}


/*
 * The first of the pool and its ancestors that size more bytes would take
 * over its limit, or KVRMEMPOOL_NONE when they fit. Reads the figures
 * without the lock.
 */
inline uint32
FailingPool(uint32 poolNumber, uint64 size)
{
   if (poolNumber != KVRMEMPOOL_NONE && UNLIKELY(size == SATURATED)) {
      return poolNumber;
   }
   uint64 chain = poolNumber == KVRMEMPOOL_NONE ? NO_CHAIN : ChainFrom(poolNumber);
   for (; ChainPool(chain) != KVRMEMPOOL_NONE; chain = ChainNext(chain)) {
      uint32 p = ChainPool(chain);
      uint64 active = pools[p].active.load(std::memory_order_relaxed);
      uint64 limit = pools[p].limit.load(std::memory_order_relaxed);
      if (UNLIKELY(active + size < active || active + size > limit)) {
         return p;
      }
   }
   return KVRMEMPOOL_NONE;
}


/* Logs a refusal when asked to or when the failing pool logs its refusals. */
__attribute__((noinline, cold)) void
LogRefusal(uint32 poolNumber, uint32 failing, uint64 size, bool logAlways)
{
   KVRMemPool &f = pools[failing];
   if (logAlways || f.logsRefusals) {
      std::lock_guard<std::mutex> guard(throttleMutex);
      Log_InfoThrottled(&f.logCounter,
                        "KVRMemMgr childPool(%s) of pool(%s) request size 0x%lx "
                        "would exceed pool limit of 0x%lx\n",
                        poolRows[poolNumber].name, poolRows[failing].name, size,
                        f.limit.load(std::memory_order_relaxed));
   }
}


/*
 * Whether size more bytes fit the pool and every ancestor. A refusal is
 * logged when asked to or when the failing pool logs its refusals. No
 * figure changes.
 */
inline bool
CheckLimit(uint32 poolNumber, uint64 size, bool logAlways)
{
   uint32 failing = FailingPool(poolNumber, size);
   if (LIKELY(failing == KVRMEMPOOL_NONE)) {
      return true;
   }
   LogRefusal(poolNumber, failing, size, logAlways);
   return false;
}


/* The forced request's part of a failed limit check: log, or end for an invalid one. */
__attribute__((noinline, cold)) void
ForcedOverLimit(KVRMemPool &pool, const Request &r, bool fits)
{
   if (!fits) {
      std::lock_guard<std::mutex> guard(throttleMutex);
      Log_InfoThrottled(&pool.logCounter,
                        "Pool limit exceeded for pool %s:%d, with userSize=0x%lx, "
                        "allocSize=0x%lx\n",
                        poolRows[pool.number].name, (int)pool.number, r.userSize,
                        r.allocSize);
   }
   if (r.invalid) {
      Panic("KVR-MEMMGR: Invalid request for pool %s:%d, userSize=0x%lx, "
            "allocSize=0x%lx, alignmentRequested=0x%lx\n",
            poolRows[pool.number].name, (int)pool.number, r.userSize, SATURATED,
            r.alignmentRequested);
   }
}


/* Strict requests over a limit are refused; forced ones are logged and served. */
inline bool
CheckRequest(KVRMemPool &pool, const Request &r, bool forced)
{
   bool fits = CheckLimit(pool.number, r.allocSize, forced);

   if (!forced) {
      return fits;
   }
   if (UNLIKELY(!fits)) {
      ForcedOverLimit(pool, r, fits);
   }
   return true;
}


/*
 * The pool's arena, made on first use from a block of exactly its limit.
 * A limit too small for the allocator's own records leaves the arena
 * without an allocator: every arena request then fails and the safe forms
 * use the heap.
 */
KVRMalloc *
Arena(KVRMemPool &pool)
{
   if (!pool.arenaMade.load(std::memory_order_acquire)) {
      WriteLockGuard guard;
      if (!pool.arenaMade.load(std::memory_order_relaxed)) {
         uint64 size = pool.limit.load(std::memory_order_relaxed);
         if (size > KVR_MALLOC_MIN_BLOCK && size != KVR_MEMPOOL_NO_LIMIT) {
            pool.arenaBlock = Util_MallocOrPanic(size);
            KVRMalloc_Create(&pool.arena, pool.arenaBlock, size);
         }
         pool.arenaMade.store(true, std::memory_order_release);
      }
   }
   return &pool.arena;
}


inline bool
InArena(const KVRMemPool &pool, const void *block)
{
   return pool.arenaMade.load(std::memory_order_acquire) &&
          KVRMalloc_Contains(&pool.arena, block);
}


inline void *
AllocUnderlying(KVRMemPool &pool, uint64 size, bool zero, bool safe)
{
   if (UNLIKELY(pool.hasArena)) {
      KVRMalloc *arena = Arena(pool);
      void *block = zero ? KVRMalloc_Calloc(arena, 1, size) : KVRMalloc_Malloc(arena, size);
      if (block != NULL || !safe) {
         return block;
      }
   }
   if (safe) {
      return zero ? Util_CallocOrPanic(1, size) : Util_MallocOrPanic(size);
   }
   return zero ? calloc(1, size) : malloc(size);
}


/* The block header: bytes 0 pool, 1-2 offset, 3-6 and the low half of 7 size, high half log2 alignment. */
struct Header {
   uint32 pool;
   uint64 offset;
   uint64 userSize;
   uint64 alignment;
};


inline uint32
Log2(uint64 value)
{
   return 63 - (uint32)__builtin_clzll(value);
}


/* The user size fits 36 bits, so bytes 3-6 and the low half of 7 take it whole. */
inline uint8 *
StampBlock(const KVRMemPool &pool, void *block, uint64 userSize, uint64 alignment)
{
   uintptr_t b = (uintptr_t)block;
   uintptr_t p = (b + alignment + 7) & ~(uintptr_t)(alignment - 1);
   uint64 word = (uint64)pool.number | (uint64)(p - b) << 8 | userSize << 24 |
                 (uint64)Log2(alignment) << 60;
   word ^= pool.cookie;
   memcpy((void *)(p - HEADER_SIZE), &word, sizeof word);
   return (uint8 *)p;
}


inline uint64
ReadHeaderWord(const void *ptr)
{
   uint64 word;
   memcpy(&word, (const uint8 *)ptr - HEADER_SIZE, sizeof word);
   return word;
}


inline void
WriteHeaderWord(void *ptr, uint64 word)
{
   memcpy((uint8 *)ptr - HEADER_SIZE, &word, sizeof word);
}


inline Header
DecodeHeader(const KVRMemPool &pool, uint64 word)
{
   word ^= pool.cookie;
   Header h;
   h.pool = (uint32)(word & 0xFF);
   h.offset = (word >> 8) & 0xFFFF;
   h.userSize = (word >> 24) & KVR_MEMMGR_MAX_USER_SIZE;
   h.alignment = 1ull << (word >> 60);
   return h;
}


/* Charges a new block to the pool and its ancestors, and to the totals. */
inline void
AccountAlloc(const KVRMemPool &pool, const Request &r)
{
   uint64 charged = r.allocSize + CHARGE_EXTRA;
   uint64 first = ChainFrom(pool.number);
   FiguresGuard guard;
   for (uint64 chain = first; ChainPool(chain) != KVRMEMPOOL_NONE; chain = ChainNext(chain)) {
      KVRMemPool &p = pools[ChainPool(chain)];
      FigureMax(p.peak, FigureAdd(p.active, charged));
   }
   FigureMax(totals.overheadMax, FigureAdd(totals.overheadSize, r.allocSize - r.userSize));
   FigureMax(totals.totalMax, FigureAdd(totals.totalSize, r.allocSize));
   FigureAdd(totals.numAllocations, 1);
}


__attribute__((always_inline)) inline void *
MemMgrAlloc(uint32 poolNumber, uint64 userSize, uint64 alignment, bool forced,
            bool zero, bool safe)
{
   KVRMemPool &pool = Pool(poolNumber);
   Request r = MakeRequest(pool, userSize, alignment);

   if (!CheckRequest(pool, r, forced)) {
      return NULL;
   }
   void *block = AllocUnderlying(pool, r.allocSize, zero, safe);
   if (UNLIKELY(block == NULL)) {
      return NULL;
   }
   uint8 *p = StampBlock(pool, block, userSize, r.alignment);
   if (LIKELY(initialised.load(std::memory_order_acquire))) {
      AccountAlloc(pool, r);
   }
   return p;
}


uint64
SaturatedProduct(uint64 count, uint64 size)
{
   uint64 product;
   return __builtin_mul_overflow(count, size, &product) ? SATURATED : product;
}


/*
 * Moves a forced resize of an arena block that cannot grow in place: the
 * data goes to a heap block of the new size, and back into a fresh arena
 * block when one can be had.
 */
void *
ResizeOutOfArena(KVRMemPool &pool, void *block, uint64 oldSize, uint64 newSize)
{
   uint64 keep = std::min(oldSize, newSize);
   void *heap = Util_MallocOrPanic(newSize);

   memcpy(heap, block, keep);
   KVRMalloc_Free(&pool.arena, block);
   void *fresh = KVRMalloc_Malloc(&pool.arena, newSize);
   if (fresh == NULL) {
      return heap;
   }
   memcpy(fresh, heap, keep);
   free(heap);
   return fresh;
}


void *
MemMgrRealloc(uint32 poolNumber, void *ptr, uint64 size, bool forced)
{
   if (ptr == NULL) {
      return forced ? KVRMemMgr_SafeMalloc(poolNumber, size)
                    : KVRMemMgr_Alloc(poolNumber, size);
   }
   if (size == 0) {
      KVRMemMgr_Free(poolNumber, ptr);
      return NULL;
   }

   KVRMemPool &pool = Pool(poolNumber);
   Request r = MakeRequest(pool, size, 0);
   if (!CheckRequest(pool, r, forced)) {
      return NULL;
   }

   uint64 word = ReadHeaderWord(ptr);
   Header old = DecodeHeader(pool, word);
   if (old.pool != poolNumber) {
      Panic("KVRMemMgr pool (%s) not found on realloc!\n", poolRows[poolNumber].name);
   }
   /* A block of another alignment would come back at another offset. */
   VERIFY(old.alignment == DefaultAlignment(pool));
   uint64 oldAllocSize = AllocSize(old.userSize, old.alignment);
   WriteHeaderWord(ptr, 0);
   void *block = (uint8 *)ptr - old.offset;
   bool inArena = InArena(pool, block);
   void *moved;

   if (!forced) {
      moved = inArena ? KVRMalloc_Realloc(&pool.arena, block, r.allocSize)
                      : realloc(block, r.allocSize);
      if (moved == NULL) {
         WriteHeaderWord(ptr, word);
         return NULL;
      }
   } else if (inArena) {
      moved = KVRMalloc_Realloc(&pool.arena, block, r.allocSize);
      if (moved == NULL) {
         moved = ResizeOutOfArena(pool, block, oldAllocSize, r.allocSize);
      }
   } else {
      moved = Util_ReallocOrPanic(block, r.allocSize);
   }

   uint8 *p = StampBlock(pool, moved, size, r.alignment);
   if (initialised.load(std::memory_order_acquire)) {
      uint64 delta = r.allocSize - oldAllocSize;   /* two's complement when it shrank */
      uint64 first = ChainFrom(poolNumber);
      FiguresGuard guard;
      for (uint64 chain = first; ChainPool(chain) != KVRMEMPOOL_NONE;
           chain = ChainNext(chain)) {
         FigureAdd(pools[ChainPool(chain)].active, delta);
      }
      FigureMax(totals.totalMax, FigureAdd(totals.totalSize, delta));
   }
   return p;
}


void
LogUsageCallback(void *clientData)
{
   (void)clientData;
   KVRMemMgr_LogUsage();
}


void
ResetPool(uint32 i)
{
   const PoolRow &row = poolRows[i];
   KVRMemPool &pool = pools[i];

   pool.number = i;
   pool.parent.store(row.parent, std::memory_order_relaxed);
   pool.homeParent = row.parent;
   pool.logsRefusals = (row.flags & KVR_MEMPOOL_LOGS) != 0;
   pool.align16 = row.alignment == 16;
   pool.reservable = (row.flags & KVR_MEMPOOL_RESERVABLE) != 0;
   pool.reserved = (row.flags & KVR_MEMPOOL_UNRESERVED) == 0;
   /* An arena, once made, stays for the life of the process. */
   pool.hasArena = (row.flags & KVR_MEMPOOL_ARENA) != 0 && kvrConfig.kvr_enableKVRMalloc;
   pool.limit.store(row.limit, std::memory_order_relaxed);
   pool.active.store(0, std::memory_order_relaxed);
   pool.peak.store(0, std::memory_order_relaxed);
   pool.lastActive = 0;
   pool.lastPeak = 0;
   pool.lastLimit = 0;
   pool.logCounter = 0;
   if (!Random_Crypto(sizeof pool.cookie, &pool.cookie)) {
      Panic("KVR-MEMMGR: KVRMemMgrInitPoolData: Random_Crypto failed.\n");
   }
}

} // namespace


void
KVRMemMgrInitPoolData(void)
{
   writeLock = MXUser_CreateExclLock("kvrMemMgr.writeLock", 0);
   WriteLockGuard guard;

   for (uint32 i = 0; i < NUM_POOLS; i++) {
      ResetPool(i);
   }
   RewriteChains();
   totals.totalSize = 0;
   totals.totalMax = 0;
   totals.overheadSize = 0;
   totals.overheadMax = 0;
   totals.numAllocations = 0;
   logThreshold = 0;
   initialised.store(true, std::memory_order_release);
}


void
KVRMemMgr_PowerOn(void)
{
   Log_Level(LOG_LEVEL_WORD(LOG_MODULE_KVR, LOG_LEVEL_DEBUG_01),
             "KVR-MEMMGR: Powering on KVRMemMgr\n");
   WriteLockGuard guard;

   pools[KVRMEMPOOL_LLVM].limit.store((uint64)(int64)kvrConfig.kvr_sw_llvmMemory,
                                      std::memory_order_relaxed);
   logThreshold = (uint64)(int64)kvrConfig.kvr_logMemMgrUsageDelta;
   if (kvrConfig.kvr_logMemMgrUsage) {
      Poll_AddCallback(POLL_CS_MAIN, POLL_FLAG_PERIODIC | POLL_FLAG_SHORTCUT | POLL_FLAG_OWNER,
                       LogUsageCallback, NULL, POLL_REALTIME,
                       (int64)kvrConfig.kvr_logMemMgrUsageFrequency * 1000000, NULL);
   }
}


void
KVRMemMgr_PowerOff(void)
{
   if (kvrConfig.kvr_logMemMgrUsage) {
      WriteLockGuard guard;
      logThreshold = 0;
      KVRMemMgr_LogUsage();
   }
}


void
KVRMemMgr_Exit(void)
{
   if (!initialised.load(std::memory_order_acquire)) {
      return;
   }
   MXUserExclLock *lock = writeLock;
   MXUser_AcquireExclLock(lock);
   initialised.store(false, std::memory_order_release);
   writeLock = NULL;
   MXUser_ReleaseExclLock(lock);
   MXUser_DestroyExclLock(lock);
}


void *
KVRMemMgr_AllocAligned(uint32 pool, uint64 size, uint64 alignment)
{
   return MemMgrAlloc(pool, size, alignment, false, false, false);
}


void *
KVRMemMgr_Alloc(uint32 pool, uint64 size)
{
   return MemMgrAlloc(pool, size, 0, false, false, false);
}


void *
KVRMemMgr_Calloc(uint32 pool, uint64 count, uint64 size)
{
   return MemMgrAlloc(pool, SaturatedProduct(count, size), 0, true, true, false);
}


void *
KVRMemMgr_SafeMallocAligned(uint32 pool, uint64 size, uint64 alignment)
{
   return MemMgrAlloc(pool, size, alignment, true, false, true);
}


void *
KVRMemMgr_SafeMalloc(uint32 pool, uint64 size)
{
   return MemMgrAlloc(pool, size, 0, true, false, true);
}


void *
KVRMemMgr_SafeCalloc(uint32 pool, uint64 count, uint64 size)
{
   return MemMgrAlloc(pool, SaturatedProduct(count, size), 0, true, true, true);
}


char *
KVRMemMgr_SafeStrndup(uint32 pool, const char *s, uint64 n)
{
   if (s == NULL) {
      return NULL;
   }
   size_t len = strnlen(s, n);
   char *copy = (char *)KVRMemMgr_SafeMalloc(pool, len + 1);
   memcpy(copy, s, len);
   copy[len] = '\0';
   return copy;
}


char *
KVRMemMgr_SafeStrdup(uint32 pool, const char *s)
{
   return s == NULL ? NULL : KVRMemMgr_SafeStrndup(pool, s, strlen(s));
}


void *
KVRMemMgr_Realloc(uint32 pool, void *ptr, uint64 size)
{
   return MemMgrRealloc(pool, ptr, size, false);
}


void *
KVRMemMgr_SafeRealloc(uint32 pool, void *ptr, uint64 size)
{
   return MemMgrRealloc(pool, ptr, size, true);
}


void
KVRMemMgr_Free(uint32 poolNumber, void *ptr)
{
   if (ptr == NULL) {
      return;
   }
   KVRMemPool &pool = Pool(poolNumber);
   Header h = DecodeHeader(pool, ReadHeaderWord(ptr));
   if (UNLIKELY(h.pool != poolNumber)) {
      Panic("KVRMemMgr pool (%s) not found on free!\n", poolRows[poolNumber].name);
   }
   if (LIKELY(initialised.load(std::memory_order_acquire))) {
      uint64 allocSize = AllocSize(h.userSize, h.alignment);
      uint64 first = ChainFrom(poolNumber);
      FiguresGuard guard;
      for (uint64 chain = first; ChainPool(chain) != KVRMEMPOOL_NONE;
           chain = ChainNext(chain)) {
         FigureSubFloor(pools[ChainPool(chain)].active, allocSize + CHARGE_EXTRA);
      }
      FigureSubFloor(totals.numAllocations, 1);
      FigureSubFloor(totals.totalSize, allocSize);
      FigureSubFloor(totals.overheadSize, allocSize - h.userSize);
   }
   WriteHeaderWord(ptr, 0);
   void *block = (uint8 *)ptr - h.offset;
   if (InArena(pool, block)) {
      KVRMalloc_Free(&pool.arena, block);
   } else {
      free(block);
   }
}


const char *
KVRMemMgr_PoolName(uint32 pool)
{
   return pool < NUM_POOLS ? poolRows[pool].name : "Unknown";
}


uint64
KVRMemMgr_GetPoolActive(uint32 pool)
{
   return Pool(pool).active.load(std::memory_order_relaxed);
}


uint64
KVRMemMgr_GetPoolLimit(uint32 pool)
{
   return Pool(pool).limit.load(std::memory_order_relaxed);
}


void
KVRMemMgr_SetPoolReserved(uint32 poolNumber, Bool on)
{
   KVRMemPool &pool = Pool(poolNumber);
   WriteLockGuard guard;
   bool want = on != FALSE;

   if (pool.reserved == want) {
      return;
   }
   pool.reserved = want;
   if (!pool.reservable) {
      return;
   }

   KVRMemPool &home = Pool(pool.homeParent);
   uint64 limit = pool.limit.load(std::memory_order_relaxed);
   if (want) {
      if (!CheckLimit(pool.homeParent, limit, true)) {
         logThreshold = 0;
         KVRMemMgr_LogUsage();
         Panic("KVR-MEMMGR: Unable to reserve pool %s:%d up-front.\n",
               poolRows[poolNumber].name, (int)poolNumber);
      }
      pool.parent.store(KVRMEMPOOL_NONE, std::memory_order_relaxed);
      RewriteChains();
      home.limit.fetch_sub(limit, std::memory_order_relaxed);
   } else {
      pool.parent.store(pool.homeParent, std::memory_order_relaxed);
      RewriteChains();
      home.limit.fetch_add(limit - pool.active.load(std::memory_order_relaxed),
                           std::memory_order_relaxed);
   }
}


void
KVRMemMgr_LogUsage(void)
{
   WriteLockGuard guard;
   bool any = false;

   for (KVRMemPool &pool : pools) {
      uint64 active = pool.active.load(std::memory_order_relaxed);
      uint64 peak = pool.peak.load(std::memory_order_relaxed);
      uint64 limit = pool.limit.load(std::memory_order_relaxed);
      uint64 moved = std::max({ AbsDiff(peak, pool.lastPeak), AbsDiff(active, pool.lastActive),
                                AbsDiff(limit, pool.lastLimit) });

      if (moved < logThreshold) {
         continue;
      }
      pool.lastActive = active;
      pool.lastPeak = peak;
      pool.lastLimit = limit;
      if (!any) {
         Log_Info("KVR-MEMMGR: pool:                            active             max"
                  "          limit\n");
         any = true;
      }
      const char *name = poolRows[pool.number].name;
      if ((limit == 0 || limit == KVR_MEMPOOL_NO_LIMIT) && active == 0 && peak == 0) {
         continue;
      }
      if (limit == KVR_MEMPOOL_NO_LIMIT) {
         Log_Info("KVR-MEMMGR: %s %-20s %8lu(%5.1fMB), %8lu(%5.1fMB), %8s\n", "pool:", name,
                  active, Megabytes(active), peak, Megabytes(peak), "max");
      } else {
         Log_Info("KVR-MEMMGR: %s %-20s %8lu(%5.1fMB), %8lu(%5.1fMB), %8lu(%5.1fMB)\n",
                  "pool:", name, active, Megabytes(active), peak, Megabytes(peak), limit,
                  Megabytes(limit));
      }
   }
   if (any) {
      uint64 totalSize = totals.totalSize.load(std::memory_order_relaxed);
      uint64 totalMax = totals.totalMax.load(std::memory_order_relaxed);
      uint64 overheadSize = totals.overheadSize.load(std::memory_order_relaxed);
      uint64 overheadMax = totals.overheadMax.load(std::memory_order_relaxed);
      Log_Info("KVR-MEMMGR: Totals: totalSize=%lu (%.1fMB) totalMax=%lu (%.1fMB)\n",
               totalSize, Megabytes(totalSize), totalMax, Megabytes(totalMax));
      Log_Info("KVR-MEMMGR: KVRMM : overheadSize=%lu (%.1fMB) overheadMax=%lu (%.1fMB) "
               "numAllocations=%lu\n",
               overheadSize, Megabytes(overheadSize), overheadMax, Megabytes(overheadMax),
               totals.numAllocations.load(std::memory_order_relaxed));
   }
}
