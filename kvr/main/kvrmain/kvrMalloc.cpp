/*
 * kvrMalloc.cpp --
 *
 *    An allocator confined to one block of memory that the caller owns:
 *    the published boundary-tag design with segregated bins. The state
 *    sits at the start of the block, the rest is one segment that the
 *    allocator never gives back and never grows.
 *
 *    Chunks carry their size in a head word (with the in-use bits of the
 *    chunk and of its predecessor) and are 16-byte aligned. Free chunks
 *    below 256 bytes live in 32 exact-size doubly linked bins, larger ones
 *    in 32 bitwise tries keyed by size; the most recently split remainder
 *    (the designated victim) and the top chunk at the end of the segment
 *    serve requests that no bin holds. Every in-use chunk's footer (the
 *    first word of the next chunk) holds its allocator's address XORed with
 *    a process-wide magic value, so a free finds the allocator from the
 *    chunk itself and a footer that decodes to no allocator is caught.
 *
 *    Each allocator has a spin lock (a test-and-set word; a waiter yields
 *    every 64 tries); a second one guards the process-wide parameters.
 */

#include <errno.h>
#include <limits.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "kvrMalloc.h"
#include "kvrMallocInt.h"
#include "kvrSpinLock.h"
#include "panic.h"

namespace {

/* Sizes and bits of chunks. */
constexpr size_t SIZE_T_SIZE = sizeof(size_t);
constexpr size_t MALLOC_ALIGNMENT = 16;
constexpr size_t CHUNK_ALIGN_MASK = MALLOC_ALIGNMENT - 1;
constexpr size_t CHUNK_OVERHEAD = 2 * SIZE_T_SIZE;   /* head and footer */
constexpr size_t PINUSE_BIT = 1;
constexpr size_t CINUSE_BIT = 2;
constexpr size_t FLAG4_BIT = 4;
constexpr size_t INUSE_BITS = PINUSE_BIT | CINUSE_BIT;
constexpr size_t FLAG_BITS = PINUSE_BIT | CINUSE_BIT | FLAG4_BIT;

constexpr size_t NSMALLBINS = 32;
constexpr size_t NTREEBINS = 32;
constexpr size_t SMALLBIN_SHIFT = 3;
constexpr size_t TREEBIN_SHIFT = 8;
constexpr size_t MIN_LARGE_SIZE = (size_t)1 << TREEBIN_SHIFT;
constexpr size_t MAX_SMALL_SIZE = MIN_LARGE_SIZE - 1;

constexpr size_t DEFAULT_GRANULARITY = 65536;
constexpr size_t DEFAULT_TRIM_THRESHOLD = 0x200000;
constexpr size_t MAX_RELEASE_CHECK_RATE = 4095;
constexpr size_t MAX_SIZE_T = ~(size_t)0;

/* Allocator flags. */
constexpr unsigned USE_LOCK_BIT = 2;
constexpr unsigned USE_NONCONTIGUOUS_BIT = 4;
constexpr unsigned EXTERN_BIT = 8;

struct Chunk {
   size_t prevFoot;   /* size of the previous chunk when it is free, else its footer */
   size_t head;       /* size and the in-use bits */
   Chunk *fd;         /* links, free chunks only */
   Chunk *bk;
};

struct TreeChunk {
   size_t prevFoot;
   size_t head;
   TreeChunk *fd;
   TreeChunk *bk;
   TreeChunk *child[2];
   TreeChunk *parent;
   uint32 index;
};

struct Segment {
   char *base;
   size_t size;
   Segment *next;
   unsigned sflags;
};

typedef uint32 BinMap;

struct State {
   BinMap smallmap;
   BinMap treemap;
   size_t dvsize;
   size_t topsize;
   char *leastAddr;
   Chunk *dv;
   Chunk *top;
   size_t trimCheck;
   size_t releaseChecks;
   size_t magic;
   Chunk *smallbins[(NSMALLBINS + 1) * 2];
   TreeChunk *treebins[NTREEBINS];
   size_t footprint;
   size_t maxFootprint;
   size_t footprintLimit;   /* 0: none */
   unsigned mflags;
   std::atomic<int> lock;
   Segment seg;
   void *extp;
   size_t exts;
};

struct Params {
   size_t magic;
   size_t pageSize;
   size_t granularity;
   size_t mmapThreshold;
   size_t trimThreshold;
   unsigned defaultMflags;
};

Params mparams;
std::atomic<bool> paramsReady{false};
std::atomic<int> paramsLock{0};

constexpr size_t PadRequest(size_t req)
{
   return (req + CHUNK_OVERHEAD + CHUNK_ALIGN_MASK) & ~CHUNK_ALIGN_MASK;
}

constexpr size_t MIN_CHUNK_SIZE = (sizeof(Chunk) + CHUNK_ALIGN_MASK) & ~CHUNK_ALIGN_MASK;
constexpr size_t MAX_REQUEST = (-MIN_CHUNK_SIZE) << 2;
constexpr size_t MIN_REQUEST = MIN_CHUNK_SIZE - CHUNK_OVERHEAD - 1;
constexpr size_t MAX_SMALL_REQUEST = MAX_SMALL_SIZE - CHUNK_ALIGN_MASK - CHUNK_OVERHEAD;
constexpr size_t STATE_SIZE = PadRequest(sizeof(State));
constexpr size_t TOP_FOOT_SIZE = PadRequest(sizeof(Segment)) + MIN_CHUNK_SIZE;

static_assert(MIN_CHUNK_SIZE == 32, "smallest chunk");
static_assert(STATE_SIZE == 960, "the state takes 960 bytes of the block");
static_assert(TOP_FOOT_SIZE == 80, "the closing record takes 80 bytes");
static_assert(STATE_SIZE + TOP_FOOT_SIZE == KVR_MALLOC_MIN_BLOCK, "smallest block");

constexpr size_t RequestToSize(size_t req)
{
   return req < MIN_REQUEST ? MIN_CHUNK_SIZE : PadRequest(req);
}


/* Failures that mean a damaged heap or a wrong pointer end the process. */
[[noreturn]] void
MallocError(void)
{
   Panic("KVRMalloc: Error in dlmalloc\n");
}


/* Chunk arithmetic. */

inline void *ChunkToMem(const void *p) { return (char *)p + 2 * SIZE_T_SIZE; }
inline Chunk *MemToChunk(const void *m) { return (Chunk *)((char *)m - 2 * SIZE_T_SIZE); }
inline size_t AlignOffset(const void *a)
{
   return ((size_t)a & CHUNK_ALIGN_MASK) == 0
             ? 0 : (MALLOC_ALIGNMENT - ((size_t)a & CHUNK_ALIGN_MASK)) & CHUNK_ALIGN_MASK;
}
inline Chunk *AlignAsChunk(char *a) { return (Chunk *)(a + AlignOffset(ChunkToMem(a))); }

inline size_t ChunkSize(const Chunk *p) { return p->head & ~FLAG_BITS; }
inline bool CInUse(const Chunk *p) { return (p->head & CINUSE_BIT) != 0; }
inline bool PInUse(const Chunk *p) { return (p->head & PINUSE_BIT) != 0; }
inline bool IsInUse(const Chunk *p) { return (p->head & INUSE_BITS) != PINUSE_BIT; }
inline Chunk *PlusOffset(const void *p, size_t s) { return (Chunk *)((char *)p + s); }
inline Chunk *MinusOffset(const void *p, size_t s) { return (Chunk *)((char *)p - s); }
inline Chunk *NextChunk(const Chunk *p) { return PlusOffset(p, ChunkSize(p)); }
inline void ClearPInUse(Chunk *p) { p->head &= ~PINUSE_BIT; }
inline void SetFoot(Chunk *p, size_t s) { PlusOffset(p, s)->prevFoot = s; }
inline void SetSizeAndPInUseOfFreeChunk(Chunk *p, size_t s)
{
   p->head = s | PINUSE_BIT;
   SetFoot(p, s);
}
inline void SetFreeWithPInUse(Chunk *p, size_t s, Chunk *n)
{
   ClearPInUse(n);
   SetSizeAndPInUseOfFreeChunk(p, s);
}

/* Footers of in-use chunks name their allocator. */
inline void MarkInUseFoot(const State *m, Chunk *p, size_t s)
{
   PlusOffset(p, s)->prevFoot = (size_t)m ^ mparams.magic;
}
inline State *StateFor(const Chunk *p)
{
   return (State *)(PlusOffset(p, ChunkSize(p))->prevFoot ^ mparams.magic);
}
inline void SetInUse(State *m, Chunk *p, size_t s)
{
   p->head = (p->head & PINUSE_BIT) | s | CINUSE_BIT;
   PlusOffset(p, s)->head |= PINUSE_BIT;
   MarkInUseFoot(m, p, s);
}
inline void SetInUseAndPInUse(State *m, Chunk *p, size_t s)
{
   p->head = s | PINUSE_BIT | CINUSE_BIT;
   PlusOffset(p, s)->head |= PINUSE_BIT;
   MarkInUseFoot(m, p, s);
}
inline void SetSizeAndPInUseOfInUseChunk(State *m, Chunk *p, size_t s)
{
   p->head = s | PINUSE_BIT | CINUSE_BIT;
   MarkInUseFoot(m, p, s);
}

/* Checks of pointers found in the heap. */
inline bool OkAddress(const State *m, const void *a) { return (const char *)a >= m->leastAddr; }
inline bool OkNext(const void *p, const void *n) { return p < n; }
inline bool OkMagic(const State *m) { return m->magic == mparams.magic; }


/* Bins and their bit maps. */

inline Chunk *SmallbinAt(State *m, size_t i) { return (Chunk *)&m->smallbins[i << 1]; }
inline TreeChunk **TreebinAt(State *m, size_t i) { return &m->treebins[i]; }
inline bool IsSmall(size_t s) { return (s >> SMALLBIN_SHIFT) < NSMALLBINS; }
inline size_t SmallIndex(size_t s) { return s >> SMALLBIN_SHIFT; }
inline size_t SmallIndexToSize(size_t i) { return i << SMALLBIN_SHIFT; }
inline BinMap IdxToBit(size_t i) { return (BinMap)1 << i; }
inline void MarkSmallmap(State *m, size_t i) { m->smallmap |= IdxToBit(i); }
inline void ClearSmallmap(State *m, size_t i) { m->smallmap &= ~IdxToBit(i); }
inline bool SmallmapIsMarked(const State *m, size_t i) { return (m->smallmap & IdxToBit(i)) != 0; }
inline void MarkTreemap(State *m, size_t i) { m->treemap |= IdxToBit(i); }
inline void ClearTreemap(State *m, size_t i) { m->treemap &= ~IdxToBit(i); }
inline bool TreemapIsMarked(const State *m, size_t i) { return (m->treemap & IdxToBit(i)) != 0; }
inline BinMap LeastBit(BinMap x) { return x & -x; }
inline BinMap LeftBits(BinMap x) { return (x << 1) | -(x << 1); }
inline uint32 BitToIndex(BinMap x) { return (uint32)__builtin_ctz(x); }

inline uint32
ComputeTreeIndex(size_t s)
{
   size_t x = s >> TREEBIN_SHIFT;
   if (x == 0) {
      return 0;
   }
   if (x > 0xFFFF) {
      return NTREEBINS - 1;
   }
   uint32 k = 31 - (uint32)__builtin_clz((uint32)x);
   return (uint32)((k << 1) + ((s >> (k + (TREEBIN_SHIFT - 1))) & 1));
}

inline uint32 LeftshiftForTreeIndex(uint32 i)
{
   return i == NTREEBINS - 1 ? 0 : (uint32)((SIZE_T_SIZE * 8 - 1) - ((i >> 1) + TREEBIN_SHIFT - 2));
}

inline TreeChunk *LeftmostChild(const TreeChunk *t)
{
   return t->child[0] != NULL ? t->child[0] : t->child[1];
}


void
InsertSmallChunk(State *m, Chunk *p, size_t s)
{
   size_t i = SmallIndex(s);
   Chunk *b = SmallbinAt(m, i);
   Chunk *f = b;
   if (!SmallmapIsMarked(m, i)) {
      MarkSmallmap(m, i);
   } else if (OkAddress(m, b->fd)) {
      f = b->fd;
   } else {
      MallocError();
   }
   b->fd = p;
   f->bk = p;
   p->fd = f;
   p->bk = b;
}


void
UnlinkSmallChunk(State *m, Chunk *p, size_t s)
{
   Chunk *f = p->fd;
   Chunk *b = p->bk;
   size_t i = SmallIndex(s);
   if (f == SmallbinAt(m, i) || (OkAddress(m, f) && f->bk == p)) {
      if (b == f) {
         ClearSmallmap(m, i);
      } else if (b == SmallbinAt(m, i) || (OkAddress(m, b) && b->fd == p)) {
         f->bk = b;
         b->fd = f;
      } else {
         MallocError();
      }
   } else {
      MallocError();
   }
}


void
UnlinkFirstSmallChunk(State *m, Chunk *b, Chunk *p, size_t i)
{
   Chunk *f = p->fd;
   if (b == f) {
      ClearSmallmap(m, i);
   } else if (OkAddress(m, f) && f->bk == p) {
      f->bk = b;
      b->fd = f;
   } else {
      MallocError();
   }
}


/* Makes p the designated victim, binning the old one. */
void
ReplaceDv(State *m, Chunk *p, size_t s)
{
   size_t dvs = m->dvsize;
   if (dvs != 0) {
      InsertSmallChunk(m, m->dv, dvs);
   }
   m->dvsize = s;
   m->dv = p;
}


void
InsertLargeChunk(State *m, TreeChunk *x, size_t s)
{
   uint32 i = ComputeTreeIndex(s);
   TreeChunk **h = TreebinAt(m, i);
   x->index = i;
   x->child[0] = x->child[1] = NULL;
   if (!TreemapIsMarked(m, i)) {
      MarkTreemap(m, i);
      *h = x;
      x->parent = (TreeChunk *)h;
      x->fd = x->bk = x;
      return;
   }
   TreeChunk *t = *h;
   size_t k = s << LeftshiftForTreeIndex(i);
   for (;;) {
      if (ChunkSize((Chunk *)t) != s) {
         TreeChunk **c = &t->child[(k >> (SIZE_T_SIZE * 8 - 1)) & 1];
         k <<= 1;
         if (*c != NULL) {
            t = *c;
         } else if (OkAddress(m, c)) {
            *c = x;
            x->parent = t;
            x->fd = x->bk = x;
            return;
         } else {
            MallocError();
         }
      } else {
         TreeChunk *f = t->fd;
         if (OkAddress(m, t) && OkAddress(m, f)) {
            t->fd = f->bk = x;
            x->fd = f;
            x->bk = t;
            x->parent = NULL;
            return;
         }
         MallocError();
      }
   }
}


void
UnlinkLargeChunk(State *m, TreeChunk *x)
{
   TreeChunk *xp = x->parent;
   TreeChunk *r;
   if (x->bk != x) {
      TreeChunk *f = x->fd;
      r = x->bk;
      if (OkAddress(m, f) && f->bk == x && r->fd == x) {
         f->bk = r;
         r->fd = f;
      } else {
         MallocError();
      }
   } else {
      TreeChunk **rp;
      if (((r = *(rp = &x->child[1])) != NULL) || ((r = *(rp = &x->child[0])) != NULL)) {
         TreeChunk **cp;
         while ((*(cp = &r->child[1]) != NULL) || (*(cp = &r->child[0]) != NULL)) {
            r = *(rp = cp);
         }
         if (OkAddress(m, rp)) {
            *rp = NULL;
         } else {
            MallocError();
         }
      }
   }
   if (xp == NULL) {
      return;
   }
   TreeChunk **h = TreebinAt(m, x->index);
   if (x == *h) {
      if ((*h = r) == NULL) {
         ClearTreemap(m, x->index);
      }
   } else if (OkAddress(m, xp)) {
      if (xp->child[0] == x) {
         xp->child[0] = r;
      } else {
         xp->child[1] = r;
      }
   } else {
      MallocError();
   }
   if (r == NULL) {
      return;
   }
   if (!OkAddress(m, r)) {
      MallocError();
   }
   r->parent = xp;
   for (int side = 0; side < 2; side++) {
      TreeChunk *c = x->child[side];
      if (c != NULL) {
         if (OkAddress(m, c)) {
            r->child[side] = c;
            c->parent = r;
         } else {
            MallocError();
         }
      }
   }
}


void
InsertChunk(State *m, Chunk *p, size_t s)
{
   if (IsSmall(s)) {
      InsertSmallChunk(m, p, s);
   } else {
      InsertLargeChunk(m, (TreeChunk *)p, s);
   }
}


void
UnlinkChunk(State *m, Chunk *p, size_t s)
{
   if (IsSmall(s)) {
      UnlinkSmallChunk(m, p, s);
   } else {
      UnlinkLargeChunk(m, (TreeChunk *)p);
   }
}


/* Locks. */

class StateLock {
public:
   explicit StateLock(State *state) : m(state)
   {
      if ((m->mflags & USE_LOCK_BIT) != 0) {
         KVRSpinAcquire(m->lock);
      }
   }
   ~StateLock()
   {
      if ((m->mflags & USE_LOCK_BIT) != 0) {
         KVRSpinRelease(m->lock);
      }
   }
   StateLock(const StateLock &) = delete;
   StateLock &operator=(const StateLock &) = delete;

private:
   State *m;
};


void
InitParams(void)
{
   if (paramsReady.load(std::memory_order_acquire)) {
      return;
   }
   KVRSpinAcquire(paramsLock);
   if (!paramsReady.load(std::memory_order_relaxed)) {
      size_t pageSize = (size_t)sysconf(_SC_PAGESIZE);
      if ((pageSize & (pageSize - 1)) != 0) {
         MallocError();
      }
      mparams.pageSize = pageSize;
      mparams.granularity = DEFAULT_GRANULARITY;
      mparams.mmapThreshold = MAX_SIZE_T;
      mparams.trimThreshold = DEFAULT_TRIM_THRESHOLD;
      mparams.defaultMflags = USE_LOCK_BIT | USE_NONCONTIGUOUS_BIT;
      size_t magic = (size_t)time(NULL) ^ (size_t)0x55555555U;
      magic |= (size_t)8U;
      magic &= ~(size_t)7U;
      mparams.magic = magic;
      paramsReady.store(true, std::memory_order_release);
   }
   KVRSpinRelease(paramsLock);
}


void
InitBins(State *m)
{
   for (size_t i = 0; i < NSMALLBINS; i++) {
      Chunk *bin = SmallbinAt(m, i);
      bin->fd = bin->bk = bin;
   }
}


void
InitTop(State *m, Chunk *p, size_t psize)
{
   size_t offset = AlignOffset(ChunkToMem(p));
   p = PlusOffset(p, offset);
   psize -= offset;
   m->top = p;
   m->topsize = psize;
   p->head = psize | PINUSE_BIT;
   PlusOffset(p, psize)->head = TOP_FOOT_SIZE;
   m->trimCheck = mparams.trimThreshold;
}


/* The one segment never grows: a request that no free space holds fails. */
void *
SysAlloc(void)
{
   errno = ENOMEM;
   return NULL;
}


/*
 * Takes nb bytes from tree chunk v, which is rsize bytes larger; the
 * remainder goes back to a bin, or becomes the designated victim.
 */
void *
TakeTreeChunk(State *m, TreeChunk *v, size_t nb, size_t rsize, bool remainderToDv)
{
   if (!OkAddress(m, v)) {
      MallocError();
   }
   Chunk *vc = (Chunk *)v;
   Chunk *r = PlusOffset(vc, nb);
   if (!OkNext(vc, r)) {
      MallocError();
   }
   UnlinkLargeChunk(m, v);
   if (rsize < MIN_CHUNK_SIZE) {
      SetInUseAndPInUse(m, vc, rsize + nb);
   } else {
      SetSizeAndPInUseOfInUseChunk(m, vc, nb);
      SetSizeAndPInUseOfFreeChunk(r, rsize);
      if (remainderToDv) {
         ReplaceDv(m, r, rsize);
      } else {
         InsertChunk(m, r, rsize);
      }
   }
   return ChunkToMem(vc);
}


/* Takes nb bytes from the smallest tree chunk that holds them. */
void *
TmallocLarge(State *m, size_t nb)
{
   TreeChunk *v = NULL;
   size_t rsize = -nb;
   TreeChunk *t;
   uint32 idx = ComputeTreeIndex(nb);
   if ((t = *TreebinAt(m, idx)) != NULL) {
      size_t sizebits = nb << LeftshiftForTreeIndex(idx);
      TreeChunk *rst = NULL;
      for (;;) {
         size_t trem = ChunkSize((Chunk *)t) - nb;
         if (trem < rsize) {
            v = t;
            if ((rsize = trem) == 0) {
               break;
            }
         }
         TreeChunk *rt = t->child[1];
         t = t->child[(sizebits >> (SIZE_T_SIZE * 8 - 1)) & 1];
         if (rt != NULL && rt != t) {
            rst = rt;
         }
         if (t == NULL) {
            t = rst;
            break;
         }
         sizebits <<= 1;
      }
   }
   if (t == NULL && v == NULL) {
      BinMap leftbits = LeftBits(IdxToBit(idx)) & m->treemap;
      if (leftbits != 0) {
         t = *TreebinAt(m, BitToIndex(LeastBit(leftbits)));
      }
   }
   while (t != NULL) {
      size_t trem = ChunkSize((Chunk *)t) - nb;
      if (trem < rsize) {
         rsize = trem;
         v = t;
      }
      t = LeftmostChild(t);
   }
   if (v == NULL || rsize >= (size_t)(m->dvsize - nb)) {
      return NULL;
   }
   return TakeTreeChunk(m, v, nb, rsize, false);
}


/* Takes a small request from the smallest tree chunk. */
void *
TmallocSmall(State *m, size_t nb)
{
   uint32 i = BitToIndex(LeastBit(m->treemap));
   TreeChunk *t = *TreebinAt(m, i);
   TreeChunk *v = t;
   size_t rsize = ChunkSize((Chunk *)t) - nb;
   while ((t = LeftmostChild(t)) != NULL) {
      size_t trem = ChunkSize((Chunk *)t) - nb;
      if (trem < rsize) {
         rsize = trem;
         v = t;
      }
   }
   return TakeTreeChunk(m, v, nb, rsize, true);
}


/* The allocation core; the caller holds the lock. */
void *
InternalMalloc(State *m, size_t bytes)
{
   size_t nb;
   void *mem;

   if (bytes <= MAX_SMALL_REQUEST) {
      nb = bytes < MIN_REQUEST ? MIN_CHUNK_SIZE : PadRequest(bytes);
      size_t idx = SmallIndex(nb);
      BinMap smallbits = m->smallmap >> idx;

      if ((smallbits & 0x3U) != 0) {
         /* An exact fit, or one 16 bytes larger. */
         idx += ~smallbits & 1;
         Chunk *b = SmallbinAt(m, idx);
         Chunk *p = b->fd;
         UnlinkFirstSmallChunk(m, b, p, idx);
         SetInUseAndPInUse(m, p, SmallIndexToSize(idx));
         return ChunkToMem(p);
      }
      if (nb > m->dvsize) {
         if (smallbits != 0) {
            /* The next non-empty small bin, split. */
            BinMap leftbits = (smallbits << idx) & LeftBits(IdxToBit(idx));
            size_t i = BitToIndex(LeastBit(leftbits));
            Chunk *b = SmallbinAt(m, i);
            Chunk *p = b->fd;
            UnlinkFirstSmallChunk(m, b, p, i);
            size_t rsize = SmallIndexToSize(i) - nb;
            if (rsize < MIN_CHUNK_SIZE) {
               SetInUseAndPInUse(m, p, SmallIndexToSize(i));
            } else {
               SetSizeAndPInUseOfInUseChunk(m, p, nb);
               Chunk *r = PlusOffset(p, nb);
               SetSizeAndPInUseOfFreeChunk(r, rsize);
               ReplaceDv(m, r, rsize);
            }
            return ChunkToMem(p);
         }
         if (m->treemap != 0 && (mem = TmallocSmall(m, nb)) != NULL) {
            return mem;
         }
      }
   } else if (bytes >= MAX_REQUEST) {
      nb = MAX_SIZE_T;   /* fails below */
   } else {
      nb = PadRequest(bytes);
      if (m->treemap != 0 && (mem = TmallocLarge(m, nb)) != NULL) {
         return mem;
      }
   }

   if (nb <= m->dvsize) {
      size_t rsize = m->dvsize - nb;
      Chunk *p = m->dv;
      if (rsize >= MIN_CHUNK_SIZE) {
         Chunk *r = m->dv = PlusOffset(p, nb);
         m->dvsize = rsize;
         SetSizeAndPInUseOfFreeChunk(r, rsize);
         SetSizeAndPInUseOfInUseChunk(m, p, nb);
      } else {
         size_t dvs = m->dvsize;
         m->dvsize = 0;
         m->dv = NULL;
         SetInUseAndPInUse(m, p, dvs);
      }
      return ChunkToMem(p);
   }
   if (nb < m->topsize) {
      size_t rsize = m->topsize -= nb;
      Chunk *p = m->top;
      Chunk *r = m->top = PlusOffset(p, nb);
      r->head = rsize | PINUSE_BIT;
      SetSizeAndPInUseOfInUseChunk(m, p, nb);
      return ChunkToMem(p);
   }
   return SysAlloc();
}


/* Frees an in-use chunk of the allocator; the caller holds the lock. */
void
InternalFree(State *fm, void *mem)
{
   Chunk *p = MemToChunk(mem);

   if (!(OkAddress(fm, p) && IsInUse(p))) {
      MallocError();
   }
   size_t psize = ChunkSize(p);
   Chunk *next = PlusOffset(p, psize);
   if (!PInUse(p)) {
      size_t prevsize = p->prevFoot;
      Chunk *prev = MinusOffset(p, prevsize);
      psize += prevsize;
      p = prev;
      if (!OkAddress(fm, prev)) {
         MallocError();
      }
      if (p != fm->dv) {
         UnlinkChunk(fm, p, prevsize);
      } else if ((next->head & INUSE_BITS) == INUSE_BITS) {
         fm->dvsize = psize;
         SetFreeWithPInUse(p, psize, next);
         return;
      }
   }
   if (!(OkNext(p, next) && PInUse(next))) {
      MallocError();
   }
   if (!CInUse(next)) {
      if (next == fm->top) {
         size_t tsize = fm->topsize += psize;
         fm->top = p;
         p->head = tsize | PINUSE_BIT;
         if (p == fm->dv) {
            fm->dv = NULL;
            fm->dvsize = 0;
         }
         return;
      }
      if (next == fm->dv) {
         size_t dsize = fm->dvsize += psize;
         fm->dv = p;
         SetSizeAndPInUseOfFreeChunk(p, dsize);
         return;
      }
      size_t nsize = ChunkSize(next);
      psize += nsize;
      UnlinkChunk(fm, next, nsize);
      SetSizeAndPInUseOfFreeChunk(p, psize);
      if (p == fm->dv) {
         fm->dvsize = psize;
         return;
      }
   } else {
      SetFreeWithPInUse(p, psize, next);
   }
   InsertChunk(fm, p, psize);
}


/* The allocator that owns mem, from its footer; a bad footer is fatal. */
State *
OwnerOf(void *mem)
{
   /*
    * A chunk that is not in use, or whose size is impossible, has no
    * footer to trust; nor does a footer that decodes to a misaligned state.
    */
   Chunk *p = MemToChunk(mem);
   if (!IsInUse(p) || ChunkSize(p) < MIN_CHUNK_SIZE) {
      MallocError();
   }
   State *fm = StateFor(p);
   if (((size_t)fm & CHUNK_ALIGN_MASK) != 0 || !OkMagic(fm)) {
      MallocError();
   }
   return fm;
}


/* Grows or shrinks p in place when it can; NULL otherwise. Lock held. */
Chunk *
TryReallocChunk(State *m, Chunk *p, size_t nb)
{
   size_t oldsize = ChunkSize(p);
   Chunk *next = PlusOffset(p, oldsize);

   if (!(OkAddress(m, p) && IsInUse(p) && OkNext(p, next) && PInUse(next))) {
      MallocError();
   }
   if (oldsize >= nb) {
      size_t rsize = oldsize - nb;
      if (rsize >= MIN_CHUNK_SIZE) {
         Chunk *r = PlusOffset(p, nb);
         SetInUse(m, p, nb);
         SetInUse(m, r, rsize);
         InternalFree(m, ChunkToMem(r));
      }
      return p;
   }
   if (next == m->top) {
      if (oldsize + m->topsize > nb) {
         size_t newsize = oldsize + m->topsize;
         size_t newtopsize = newsize - nb;
         Chunk *newtop = PlusOffset(p, nb);
         SetInUse(m, p, nb);
         newtop->head = newtopsize | PINUSE_BIT;
         m->top = newtop;
         m->topsize = newtopsize;
         return p;
      }
      return NULL;
   }
   if (next == m->dv) {
      size_t dvs = m->dvsize;
      if (oldsize + dvs >= nb) {
         size_t dsize = oldsize + dvs - nb;
         if (dsize >= MIN_CHUNK_SIZE) {
            Chunk *r = PlusOffset(p, nb);
            Chunk *n = PlusOffset(r, dsize);
            SetInUse(m, p, nb);
            SetSizeAndPInUseOfFreeChunk(r, dsize);
            ClearPInUse(n);
            m->dvsize = dsize;
            m->dv = r;
         } else {
            size_t newsize = oldsize + dvs;
            SetInUse(m, p, newsize);
            m->dvsize = 0;
            m->dv = NULL;
         }
         return p;
      }
      return NULL;
   }
   if (!CInUse(next)) {
      size_t nextsize = ChunkSize(next);
      if (oldsize + nextsize >= nb) {
         size_t rsize = oldsize + nextsize - nb;
         UnlinkChunk(m, next, nextsize);
         if (rsize < MIN_CHUNK_SIZE) {
            SetInUse(m, p, oldsize + nextsize);
         } else {
            Chunk *r = PlusOffset(p, nb);
            SetInUse(m, p, nb);
            SetInUse(m, r, rsize);
            InternalFree(m, ChunkToMem(r));
         }
         return p;
      }
   }
   return NULL;
}


void *
InternalMemalign(State *m, size_t alignment, size_t bytes)
{
   if (alignment <= MALLOC_ALIGNMENT) {
      return InternalMalloc(m, bytes);
   }
   if (alignment < MIN_CHUNK_SIZE) {
      alignment = MIN_CHUNK_SIZE;
   }
   if ((alignment & (alignment - 1)) != 0) {
      size_t a = MALLOC_ALIGNMENT << 1;
      while (a < alignment) {
         a <<= 1;
      }
      alignment = a;
   }
   if (bytes >= MAX_REQUEST - alignment) {
      errno = ENOMEM;
      return NULL;
   }
   size_t nb = RequestToSize(bytes);
   size_t req = nb + alignment + MIN_CHUNK_SIZE - CHUNK_OVERHEAD;
   char *mem = (char *)InternalMalloc(m, req);
   if (mem == NULL) {
      return NULL;
   }
   Chunk *p = MemToChunk(mem);
   if (((size_t)mem & (alignment - 1)) != 0) {
      /* Find an aligned spot inside the chunk, far enough in to free the lead. */
      char *br = (char *)MemToChunk((void *)((size_t)(mem + alignment - 1) & -alignment));
      char *pos = (size_t)(br - (char *)p) >= MIN_CHUNK_SIZE ? br : br + alignment;
      Chunk *newp = (Chunk *)pos;
      size_t leadsize = (size_t)(pos - (char *)p);
      size_t newsize = ChunkSize(p) - leadsize;
      SetInUse(m, newp, newsize);
      SetInUse(m, p, leadsize);
      InternalFree(m, ChunkToMem(p));
      p = newp;
   }
   size_t size = ChunkSize(p);
   if (size > nb + MIN_CHUNK_SIZE) {
      size_t remainderSize = size - nb;
      Chunk *remainder = PlusOffset(p, nb);
      SetInUse(m, p, nb);
      SetInUse(m, remainder, remainderSize);
      InternalFree(m, ChunkToMem(remainder));
   }
   return ChunkToMem(p);
}


/*
 * n blocks carved out of one allocation: each of elemSize (sizes NULL) or
 * of its own size, zeroed when asked; the array comes from the same
 * allocation unless the caller gives one.
 */
void **
IndependentAlloc(State *m, size_t n, const size_t *sizes, size_t elemSize, bool clear,
                 void **chunks)
{
   if (n == 0) {
      return chunks != NULL ? chunks : (void **)InternalMalloc(m, 0);
   }
   size_t arraySize = 0;
   void **marray = chunks;
   if (marray == NULL) {
      if (n > MAX_REQUEST / sizeof(void *)) {
         return NULL;
      }
      arraySize = RequestToSize(n * sizeof(void *));
   }
   size_t contentsSize = 0;
   if (sizes == NULL) {
      size_t each = RequestToSize(elemSize);
      if (elemSize >= MAX_REQUEST || __builtin_mul_overflow(each, n, &contentsSize)) {
         return NULL;
      }
   } else {
      for (size_t i = 0; i < n; i++) {
         if (sizes[i] >= MAX_REQUEST ||
             __builtin_add_overflow(contentsSize, RequestToSize(sizes[i]), &contentsSize)) {
            return NULL;
         }
      }
   }
   size_t size = contentsSize + arraySize;
   if (size < contentsSize || size >= MAX_REQUEST) {
      return NULL;
   }
   char *mem = (char *)InternalMalloc(m, size - CHUNK_OVERHEAD);
   if (mem == NULL) {
      return NULL;
   }
   Chunk *p = MemToChunk(mem);
   size_t remainderSize = ChunkSize(p);
   if (clear) {
      memset(mem, 0, remainderSize - SIZE_T_SIZE - arraySize);
   }
   if (marray == NULL) {
      Chunk *arrayChunk = PlusOffset(p, contentsSize);
      size_t arrayChunkSize = remainderSize - contentsSize;
      marray = (void **)ChunkToMem(arrayChunk);
      SetSizeAndPInUseOfInUseChunk(m, arrayChunk, arrayChunkSize);
      remainderSize = contentsSize;
   }
   for (size_t i = 0;; i++) {
      marray[i] = ChunkToMem(p);
      if (i != n - 1) {
         size_t sz = sizes != NULL ? RequestToSize(sizes[i]) : RequestToSize(elemSize);
         remainderSize -= sz;
         SetSizeAndPInUseOfInUseChunk(m, p, sz);
         p = PlusOffset(p, sz);
      } else {
         SetSizeAndPInUseOfInUseChunk(m, p, remainderSize);
         break;
      }
   }
   return marray;
}


State *
StateOf(KVRMalloc *km)
{
   if (km == NULL || km->allocator == NULL) {
      return NULL;
   }
   State *m = (State *)km->allocator;
   if (!OkMagic(m)) {
      MallocError();
   }
   return m;
}


size_t
SaturatedProduct(size_t count, size_t size)
{
   size_t product;
   return __builtin_mul_overflow(count, size, &product) ? MAX_SIZE_T : product;
}

} // namespace


Bool
KVRMalloc_Create(KVRMalloc *km, void *base, size_t size)
{
   memset(km, 0, sizeof *km);
   InitParams();
   if (!(size > STATE_SIZE + TOP_FOOT_SIZE &&
         size < (size_t)-(STATE_SIZE + TOP_FOOT_SIZE + mparams.pageSize))) {
      return FALSE;
   }
   char *tbase = (char *)base;
   Chunk *msp = AlignAsChunk(tbase);
   State *m = (State *)ChunkToMem(msp);
   memset((void *)m, 0, STATE_SIZE);
   m->lock.store(0, std::memory_order_relaxed);
   msp->head = STATE_SIZE | INUSE_BITS;
   m->seg.base = m->leastAddr = tbase;
   m->seg.size = m->footprint = m->maxFootprint = size;
   m->magic = mparams.magic;
   m->releaseChecks = MAX_RELEASE_CHECK_RATE;
   m->mflags = mparams.defaultMflags | USE_LOCK_BIT;
   InitBins(m);
   Chunk *mn = NextChunk(MemToChunk(m));
   InitTop(m, mn, (size_t)((tbase + size) - (char *)mn) - TOP_FOOT_SIZE);
   m->seg.sflags = EXTERN_BIT;

   km->allocator = m;
   km->base = base;
   km->size = size;
   return TRUE;
}


void
KVRMalloc_Destroy(KVRMalloc *km)
{
   State *m = StateOf(km);
   if (m != NULL) {
      /* The one segment is the caller's block: nothing goes back to the system. */
      km->allocator = NULL;
   }
}


void *
KVRMalloc_Malloc(KVRMalloc *km, size_t size)
{
   State *m = StateOf(km);
   if (m == NULL) {
      return NULL;
   }
   StateLock guard(m);
   return InternalMalloc(m, size);
}


void *
KVRMalloc_Calloc(KVRMalloc *km, size_t count, size_t size)
{
   State *m = StateOf(km);
   if (m == NULL) {
      return NULL;
   }
   size_t req = SaturatedProduct(count, size);
   void *mem;
   {
      StateLock guard(m);
      mem = InternalMalloc(m, req);
   }
   if (mem != NULL) {
      memset(mem, 0, req);
   }
   return mem;
}


/*
 * Runs f with the lock of mem's allocator held. A chunk's head word also
 * carries its neighbour's in-use bit, which the neighbour's malloc and free
 * rewrite under that lock, so the head is read only under it: km's lock is
 * taken first, and only a chunk whose footer names another allocator is
 * looked up from its footer before that one's lock.
 */
template <typename F>
static auto
WithOwnerLocked(KVRMalloc *km, void *mem, F f)
{
   State *m = StateOf(km);
   if (m != NULL) {
      StateLock guard(m);
      if (OwnerOf(mem) == m) {
         return f(m);
      }
   }
   State *fm = OwnerOf(mem);
   StateLock guard(fm);
   return f(fm);
}


void *
KVRMalloc_Realloc(KVRMalloc *km, void *ptr, size_t size)
{
   if (ptr == NULL) {
      return KVRMalloc_Malloc(km, size);
   }
   if (size >= MAX_REQUEST) {
      errno = ENOMEM;
      return NULL;
   }
   size_t nb = RequestToSize(size);
   Chunk *oldp = MemToChunk(ptr);
   State *m = NULL;
   size_t oc = 0;
   void *inPlace = WithOwnerLocked(km, ptr, [&](State *owner) -> void * {
      m = owner;
      Chunk *newp = TryReallocChunk(owner, oldp, nb);
      if (newp != NULL) {
         return ChunkToMem(newp);
      }
      oc = ChunkSize(oldp) - CHUNK_OVERHEAD;
      return NULL;
   });
   if (inPlace != NULL) {
      return inPlace;
   }
   void *mem;
   {
      StateLock guard(m);
      mem = InternalMalloc(m, size);
   }
   if (mem != NULL) {
      memcpy(mem, ptr, oc < size ? oc : size);
      StateLock guard(m);
      InternalFree(m, ptr);
   }
   return mem;
}


void
KVRMalloc_Free(KVRMalloc *km, void *ptr)
{
   if (ptr == NULL) {
      return;
   }
   WithOwnerLocked(km, ptr, [ptr](State *owner) { InternalFree(owner, ptr); });
}


Bool
KVRMalloc_Contains(const KVRMalloc *km, const void *ptr)
{
   const char *p = (const char *)ptr;
   const char *base = (const char *)km->base;
   return base != NULL && p >= base && p < base + km->size;
}


namespace {

[[noreturn]] void
AllocationFailure(const char *file, int line)
{
   if (file != NULL) {
      Panic("Unrecoverable memory allocation failure at %s:%d\n", file, line);
   }
   Panic("Unrecoverable memory allocation failure\n");
}

} // namespace


void *
KVRMalloc_MallocOrPanicAt(KVRMalloc *km, size_t size, const char *file, int line)
{
   void *mem = KVRMalloc_Malloc(km, size);
   if (mem == NULL && size != 0) {
      AllocationFailure(file, line);
   }
   return mem;
}


void *
KVRMalloc_ReallocOrPanicAt(KVRMalloc *km, void *ptr, size_t size, const char *file,
                           int line)
{
   void *mem = KVRMalloc_Realloc(km, ptr, size);
   if (mem == NULL && size != 0) {
      AllocationFailure(file, line);
   }
   return mem;
}


void *
KVRMalloc_CallocOrPanicAt(KVRMalloc *km, size_t count, size_t size, const char *file,
                          int line)
{
   void *mem = KVRMalloc_Calloc(km, count, size);
   if (mem == NULL && size != 0) {
      AllocationFailure(file, line);
   }
   return mem;
}


void *
KVRMalloc_MallocOrPanic(KVRMalloc *km, size_t size)
{
   return KVRMalloc_MallocOrPanicAt(km, size, NULL, 0);
}


void *
KVRMalloc_ReallocOrPanic(KVRMalloc *km, void *ptr, size_t size)
{
   return KVRMalloc_ReallocOrPanicAt(km, ptr, size, NULL, 0);
}


void *
KVRMalloc_CallocOrPanic(KVRMalloc *km, size_t count, size_t size)
{
   return KVRMalloc_CallocOrPanicAt(km, count, size, NULL, 0);
}


void *
KVRMalloc_Memalign(KVRMalloc *km, size_t alignment, size_t size)
{
   State *m = StateOf(km);
   if (m == NULL) {
      return NULL;
   }
   StateLock guard(m);
   return InternalMemalign(m, alignment, size);
}


void *
KVRMalloc_ReallocInPlace(KVRMalloc *km, void *ptr, size_t size)
{
   if (ptr == NULL || size >= MAX_REQUEST) {
      if (ptr != NULL) {
         errno = ENOMEM;
      }
      return NULL;
   }
   Chunk *oldp = MemToChunk(ptr);
   return WithOwnerLocked(km, ptr, [&](State *owner) -> void * {
      return TryReallocChunk(owner, oldp, RequestToSize(size)) == oldp ? ptr : NULL;
   });
}


void **
KVRMalloc_IndependentCalloc(KVRMalloc *km, size_t n, size_t elemSize, void **chunks)
{
   State *m = StateOf(km);
   if (m == NULL) {
      return NULL;
   }
   StateLock guard(m);
   return IndependentAlloc(m, n, NULL, elemSize, true, chunks);
}


void **
KVRMalloc_IndependentComalloc(KVRMalloc *km, size_t n, const size_t *sizes, void **chunks)
{
   State *m = StateOf(km);
   if (m == NULL) {
      return NULL;
   }
   StateLock guard(m);
   return IndependentAlloc(m, n, sizes, 0, false, chunks);
}


size_t
KVRMalloc_BulkFree(KVRMalloc *km, void **array, size_t n)
{
   State *m = StateOf(km);
   size_t unfreed = 0;
   if (m == NULL) {
      return n;
   }
   StateLock guard(m);
   for (size_t i = 0; i < n; i++) {
      void *mem = array[i];
      if (mem == NULL) {
         continue;
      }
      if (StateFor(MemToChunk(mem)) != m) {
         unfreed++;
         continue;
      }
      array[i] = NULL;
      InternalFree(m, mem);
   }
   return unfreed;
}


Bool
KVRMalloc_Trim(KVRMalloc *km, size_t pad)
{
   (void)pad;
   State *m = StateOf(km);
   if (m != NULL) {
      StateLock guard(m);
      m->trimCheck = MAX_SIZE_T;   /* an external segment is never released */
   }
   return FALSE;
}


size_t
KVRMalloc_Footprint(KVRMalloc *km)
{
   State *m = StateOf(km);
   return m != NULL ? m->footprint : 0;
}


size_t
KVRMalloc_MaxFootprint(KVRMalloc *km)
{
   State *m = StateOf(km);
   return m != NULL ? m->maxFootprint : 0;
}


size_t
KVRMalloc_FootprintLimit(KVRMalloc *km)
{
   State *m = StateOf(km);
   if (m == NULL) {
      return 0;
   }
   return m->footprintLimit == 0 ? MAX_SIZE_T : m->footprintLimit;
}


size_t
KVRMalloc_SetFootprintLimit(KVRMalloc *km, size_t bytes)
{
   State *m = StateOf(km);
   if (m == NULL) {
      return 0;
   }
   size_t result;
   if (bytes == MAX_SIZE_T) {
      result = 0;
   } else {
      result = (bytes + mparams.granularity - 1) & ~(mparams.granularity - 1);
   }
   StateLock guard(m);
   m->footprintLimit = result;
   return result;
}


size_t
KVRMalloc_UsableSize(const void *ptr)
{
   if (ptr == NULL) {
      return 0;
   }
   const Chunk *p = MemToChunk(ptr);
   return IsInUse(p) ? ChunkSize(p) - CHUNK_OVERHEAD : 0;
}


int
KVRMalloc_TrackLargeChunks(KVRMalloc *km, int enable)
{
   (void)km;
   (void)enable;
   return 1;
}


KVRMallocInfo
KVRMalloc_Info(KVRMalloc *km)
{
   KVRMallocInfo info = {};
   State *m = StateOf(km);
   if (m == NULL || m->top == NULL) {
      return info;
   }
   StateLock guard(m);
   size_t nfree = 1;   /* top */
   size_t mfree = m->topsize + TOP_FOOT_SIZE;
   size_t sum = mfree;
   Chunk *q = AlignAsChunk(m->seg.base);
   while ((char *)q >= m->seg.base && (char *)q < m->seg.base + m->seg.size &&
          q != m->top && q->head != TOP_FOOT_SIZE) {
      size_t sz = ChunkSize(q);
      sum += sz;
      if (!IsInUse(q)) {
         mfree += sz;
         nfree++;
      }
      q = NextChunk(q);
   }
   info.arena = sum;
   info.ordblks = nfree;
   info.hblkhd = m->footprint - sum;
   info.usmblks = m->maxFootprint;
   info.uordblks = m->footprint - mfree;
   info.fordblks = mfree;
   info.keepcost = m->topsize;
   return info;
}


void
KVRMalloc_PrintStats(KVRMalloc *km)
{
   State *m = StateOf(km);
   size_t maxfp = 0;
   size_t fp = 0;
   size_t used = 0;
   if (m != NULL) {
      KVRMallocInfo info = KVRMalloc_Info(km);
      maxfp = m->maxFootprint;
      fp = m->footprint;
      used = info.uordblks;
   }
   fprintf(stderr, "max system bytes = %10lu\n", (unsigned long)maxfp);
   fprintf(stderr, "system bytes     = %10lu\n", (unsigned long)fp);
   fprintf(stderr, "in use bytes     = %10lu\n", (unsigned long)used);
}


namespace {
int KVRMallocSetParamLocked(int param, int value);
}


int
KVRMalloc_SetParam(int param, int value)
{
   InitParams();
   KVRSpinAcquire(paramsLock);
   int accepted = KVRMallocSetParamLocked(param, value);
   KVRSpinRelease(paramsLock);
   return accepted;
}


namespace {

int
KVRMallocSetParamLocked(int param, int value)
{
   size_t val = value == -1 ? MAX_SIZE_T : (size_t)value;
   switch (param) {
   case KVR_MALLOC_TRIM_THRESHOLD:
      mparams.trimThreshold = val;
      return 1;
   case KVR_MALLOC_GRANULARITY:
      if (val >= mparams.pageSize && (val & (val - 1)) == 0) {
         mparams.granularity = val;
         return 1;
      }
      return 0;
   case KVR_MALLOC_MMAP_THRESHOLD:
      mparams.mmapThreshold = val;
      return 1;
   default:
      return 0;
   }
}

} // namespace


/*
 * Walks every chunk of the segment and checks the boundary tags, the
 * footers of in-use chunks and the free space against the bins. FALSE at
 * the first inconsistency.
 */
Bool
KVRMallocCheckHeap(KVRMalloc *km, size_t *inUseBytes, size_t *freeBytes)
{
   State *m = StateOf(km);
   if (m == NULL) {
      return FALSE;
   }
   StateLock guard(m);
   size_t used = 0;
   size_t free = 0;
   Chunk *q = NextChunk(MemToChunk(m));
   bool prevInUse = true;
   while (q != m->top) {
      if ((char *)q < m->seg.base || (char *)q >= m->seg.base + m->seg.size ||
          ChunkSize(q) < MIN_CHUNK_SIZE || PInUse(q) != prevInUse) {
         return FALSE;
      }
      size_t sz = ChunkSize(q);
      Chunk *next = NextChunk(q);
      if (IsInUse(q)) {
         if (StateFor(q) != m) {
            return FALSE;
         }
         used += sz;
         prevInUse = true;
      } else {
         if (!prevInUse || next->prevFoot != sz) {
            return FALSE;   /* two free neighbours, or a wrong footer */
         }
         free += sz;
         prevInUse = false;
      }
      q = next;
   }
   if (PInUse(m->top) != prevInUse || PlusOffset(m->top, m->topsize)->head != TOP_FOOT_SIZE) {
      return FALSE;
   }
   free += m->topsize;

   size_t binned = m->dvsize;
   for (size_t i = 0; i < NSMALLBINS; i++) {
      /* An unmarked bin's links are stale: emptying a bin only clears its bit. */
      if (!SmallmapIsMarked(m, i)) {
         continue;
      }
      Chunk *b = SmallbinAt(m, i);
      if (b->fd == b) {
         return FALSE;
      }
      for (Chunk *c = b->fd; c != b; c = c->fd) {
         if (c->fd->bk != c || ChunkSize(c) != SmallIndexToSize(i) || IsInUse(c)) {
            return FALSE;
         }
         binned += ChunkSize(c);
      }
   }
   /* Tree chunks: walk each trie and every ring hanging off it. */
   for (size_t i = 0; i < NTREEBINS; i++) {
      TreeChunk *root = *TreebinAt(m, i);
      if ((root != NULL) != TreemapIsMarked(m, i)) {
         return FALSE;
      }
      TreeChunk *stack[256];
      size_t depth = 0;
      if (root != NULL) {
         stack[depth++] = root;
      }
      while (depth > 0) {
         TreeChunk *t = stack[--depth];
         TreeChunk *u = t;
         do {
            if (ComputeTreeIndex(ChunkSize((Chunk *)u)) != i || IsInUse((Chunk *)u)) {
               return FALSE;
            }
            binned += ChunkSize((Chunk *)u);
            u = u->fd;
         } while (u != t);
         for (TreeChunk *c : t->child) {
            if (c != NULL) {
               if (depth == sizeof stack / sizeof stack[0]) {
                  return FALSE;
               }
               stack[depth++] = c;
            }
         }
      }
   }
   if (binned + m->topsize != free) {
      return FALSE;
   }
   if (inUseBytes != NULL) {
      *inUseBytes = used;
   }
   if (freeBytes != NULL) {
      *freeBytes = free;
   }
   return TRUE;
}
