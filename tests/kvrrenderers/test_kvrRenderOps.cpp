/*
 * The render-operations core on a test table: installation and the
 * guarded dispatch page, the id allocator and surface table, the fence
 * ring, access synchronisation and the mapping wrappers.
 */

#include <signal.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "renderOpsTestUtil.h"

namespace {

/*
 * A renderer that records its calls. Its fences stay pending until they
 * have been polled pollsToSignal times, or until waited for.
 */
struct TestRenderer {
   std::vector<std::string> calls;
   // Renderer fence ids start at 100 while the core's stamps start at 1, so stamp n carries fence
   // 99 + n. The two numberings can't be confused in an expectation.
   uint64 nextFence = 100;
   // Compared after the count is raised, so 0 and 1 both signal on the first poll. Tests set 1000
   // to keep fences pending for their whole run.
   uint32 pollsToSignal = 1;
   std::map<uint64, uint32> polls;
   std::vector<uint64> waited;
   KVRSurfaceMapping lastMapping{};
   uint32 lastMapFlags = 0;
   uint32 lastUploadFlags = 0;
   // Written by the surface copy, the download and the region copy alike, so a test has to check
   // it before the next of those calls.
   SurfaceCopyBox lastBox{};
   SDrawImage lastImage{};
   uint32 dxAnswer = 12;           /* what dxDefineContext answers */
   SurfaceBox lastSrcBox{}, lastDstBox{};
};

// The table's entries are plain functions without a context argument, so they reach the running
// test's recorder through this pointer. It is set only between SetUp and TearDown; a callback
// outside that span would dereference null.
TestRenderer *renderer;

uint64
TestInsertFence(void)
{
   renderer->calls.push_back("insertFence");
   return renderer->nextFence++;
}

void
TestWaitFence(uint64 fence)
{
   renderer->calls.push_back("waitFence(" + std::to_string(fence) + ")");
   // Returns at once and leaves the poll count alone. The core has to note by itself that the
   // fence is done, since a later poll could still answer pending.
   renderer->waited.push_back(fence);
}

Bool
TestPollFence(uint64 fence)
{
   renderer->calls.push_back("pollFence(" + std::to_string(fence) + ")");
   // A fence not seen before starts at zero in the map, so with pollsToSignal = 2 the first poll
   // counts 1 and fails and the second counts 2 and succeeds.
   return ++renderer->polls[fence] >= renderer->pollsToSignal;
}

Bool
TestDefineSurface(uint32 sid, uint16, uint32, uint32, uint16, uint32, uint32,
                  uint32, uint32, uint32, uint32, SurfaceExtent, uint32, uint32,
                  void *)
{
   renderer->calls.push_back("defineSurface(" + std::to_string(sid) + ")");
   return TRUE;
}

void
TestDestroySurface(uint32 sid)
{
   renderer->calls.push_back("destroySurface(" + std::to_string(sid) + ")");
}

Bool
TestMapSurface(const SurfaceImageRef *ref, const SurfaceBox *box, uint32 flags,
               KVRSurfaceMapping *out)
{
   renderer->calls.push_back("mapSurface");
   *out = {};
   // The mapping was zeroed just before, so whatever isn't set here reads as zero, and tests can
   // compare the box and flags the core passed down.
   out->ref = *ref;
   out->box = *box;
   out->flags = flags;
   renderer->lastMapping = *out;
   return TRUE;
}

void
TestUnmapSurface(KVRSurfaceMapping *)
{
   renderer->calls.push_back("unmapSurface");
}

Bool
TestSurfaceCopy(const SurfaceImageRef *, const SurfaceImageRef *,
                const SurfaceCopyBox *box)
{
   renderer->calls.push_back("surfaceCopy");
   renderer->lastBox = *box;
   return TRUE;
}

void
TestStretch(const SurfaceImageRef *, const SurfaceImageRef *, const Rect *,
            const Rect *, uint32 filter)
{
   renderer->calls.push_back("basicStretchBlt(" + std::to_string(filter) + ")");
}

void
TestUpload(const SDrawImage *, const SurfaceImageRef *, uint32 flags,
           const SurfaceCopyBox *)
{
   renderer->calls.push_back("surfaceUpload");
   renderer->lastUploadFlags = flags;
}

void
TestDownload(const SurfaceImageRef *, const SDrawImage *dst,
             const SurfaceCopyBox *box)
{
   renderer->calls.push_back("surfaceDownload");
   renderer->lastImage = *dst;
   renderer->lastBox = *box;
}

void
TestDestroyContext(uint32 cid)
{
   renderer->calls.push_back("dxDestroyContext(" + std::to_string(cid) + ")");
}

uint32
TestDXDefineContext(void)
{
   renderer->calls.push_back("dxDefineContext");
   return renderer->dxAnswer;
}


void
TestPredCopyRegion(uint32 cid, DXContextState *state, DXDirtyState *dirty,
                   const SurfaceImageRef *src, const SurfaceImageRef *dst,
                   const SurfaceCopyBox *box, uint8 overlap)
{
   // The renderer must be handed the core's own state and dirty record, not copies, so the
   // addresses are compared.
   EXPECT_EQ(state, &kvrRenderOpsState.dxState);
   EXPECT_EQ(dirty, &kvrRenderOpsState.dxDirty);
   // The text holds context, source sid, destination sid and overlap, but not face or mip. Copies
   // between different images of one surface therefore read alike apart from the overlap digit.
   renderer->calls.push_back("dxPredCopyRegion(" + std::to_string(cid) + "," +
                             std::to_string(src->sid) + "," +
                             std::to_string(dst->sid) + "," +
                             std::to_string(overlap) + ")");
   renderer->lastBox = *box;
}


void
TestSurfaceStretchBlt(const SurfaceImageRef *, const SurfaceImageRef *,
                      const SurfaceBox *srcBox, const SurfaceBox *dstBox,
                      uint32 mode)
{
   renderer->calls.push_back("surfaceStretchBlt(" + std::to_string(mode) + ")");
   renderer->lastSrcBox = *srcBox;
   renderer->lastDstBox = *dstBox;
}


KVRRenderOps
MakeTestTable(void)
{
   // Slots not assigned below stay null, which gives the table a fixed content that can be
   // compared byte for byte with the installed copies.
   KVRRenderOps t = {};
   t.insertFence = TestInsertFence;
   t.waitFence = TestWaitFence;
   t.pollFence = TestPollFence;
   t.defineSurface = TestDefineSurface;
   t.destroySurface = TestDestroySurface;
   t.mapSurface = TestMapSurface;
   t.unmapSurface = TestUnmapSurface;
   t.surfaceCopy = TestSurfaceCopy;
   t.basicStretchBlt = TestStretch;
   t.surfaceUpload = TestUpload;
   t.surfaceDownload = TestDownload;
   t.dxDestroyContext = TestDestroyContext;
   t.dxDefineContext = TestDXDefineContext;
   t.dxPredCopyRegion = TestPredCopyRegion;
   t.surfaceStretchBlt = TestSurfaceStretchBlt;
   return t;
}

// Serves both as the table to install and as the explicit argument of core functions that take a
// table.
const KVRRenderOps testTable = MakeTestTable();

const void *
Slot(const KVRRenderOps *t, uint32 i)
{
   const void *slot;
   // Copies the slot's bytes out, so that function pointers of different types can all be read as
   // one pointer type. The index must stay below KVR_RENDEROPS_NUM_SLOTS.
   memcpy(&slot, reinterpret_cast<const char *>(t) + i * sizeof(void *),
          sizeof slot);
   return slot;
}


class RenderOpsCoreTest : public RenderOpsTest {
protected:
   // Googletest builds a new fixture object for each test, so calls, fence numbers and poll counts
   // start afresh.
   TestRenderer rec;

   void SetUp() override
   {
      RenderOpsTest::SetUp();
      // Set before the install, so the recorder is in place by the time the live table can lead to
      // a callback.
      renderer = &rec;
      KVRRenderOps_Install(&testTable);
   }

   void TearDown() override
   {
      // The base teardown runs while the recorder is still reachable; clearing the pointer first
      // would crash a callback made during it.
      RenderOpsTest::TearDown();
      renderer = NULL;
   }

   KVRSurfaceID DefineOne(uint32 width = 64, uint32 height = 32)
   {
      return Define(&testTable, SVGA3D_X8R8G8B8, width, height);
   }

   /* Makes the next id the pool hands out 'id', the pool covering 'size'. */
   static void PoolNext(uint32 id, uint32 size)
   {
      KVRIdPool &pool = kvrRenderOpsState.surfacePool;
      // The bit vector is enlarged before the pool claims the new size, so that size never exceeds
      // the bits behind it. A failed ASSERT here leaves only this helper, not the calling test.
      ASSERT_TRUE(BitVector_Resize(&pool.bits, size));
      pool.size = size;
      // The search starts at this id, so it is handed out only if its bit is still clear.
      pool.next = id;
   }

   size_t Count(const std::string &call) const
   {
      // Matches whole strings, arguments included: "insertFence" can be counted as it is, but a
      // stretch needs its mode, as in "surfaceStretchBlt(3)".
      return std::count(rec.calls.begin(), rec.calls.end(), call);
   }
};

using RenderOpsCoreDeathTest = RenderOpsCoreTest;


TEST_F(RenderOpsCoreTest, InstallCopiesEverySlotAndNullClearsThem)
{
   // Fetched once and used again after the second install, which must rewrite the live table in
   // place for this pointer to show the cleared slots.
   const KVRRenderOps *live = KVRRenderOps_Live();
   EXPECT_EQ(memcmp(live, &testTable, sizeof testTable), 0);
   EXPECT_EQ(memcmp(&kvrRenderOpsState.dispatch.shadow, &testTable,
                    sizeof testTable), 0);
   EXPECT_EQ(kvrRenderOpsState.dispatch.installed, &testTable);

   KVRRenderOps_Install(NULL);
   for (uint32 i = 0; i < KVR_RENDEROPS_NUM_SLOTS; i++) {
      EXPECT_EQ(Slot(live, i), nullptr) << "live slot " << i;
      EXPECT_EQ(Slot(&kvrRenderOpsState.dispatch.shadow, i), nullptr)
         << "shadow slot " << i;
   }
   EXPECT_EQ(kvrRenderOpsState.dispatch.installed, nullptr);
}

TEST_F(RenderOpsCoreDeathTest, TheDispatchPageIsReadOnlyAfterInstall)
{
   // The write happens in a child process, so neither the changed signal handler nor the crash
   // touches the test process. The volatile access keeps the compiler from dropping a store nobody
   // reads.
   EXPECT_EXIT(
      {
         /* The kernel's own reaction, not a sanitizer's report. */
         signal(SIGSEGV, SIG_DFL);
         *reinterpret_cast<volatile uintptr_t *>(
            &kvrRenderOpsState.dispatch.live.annotate) = 1;
      },
      testing::KilledBySignal(SIGSEGV), "");
}

TEST_F(RenderOpsCoreTest, UninstallDestroysThePrivateContextFirst)
{
   // Planted by hand, with no define call, so the destroy call is the only one recorded.
   kvrRenderOpsState.dxCid = 7;
   KVRRenderOps_Uninstall();
   EXPECT_EQ(rec.calls, std::vector<std::string>{ "dxDestroyContext(7)" });
   EXPECT_EQ(kvrRenderOpsState.dxCid, KVR_SURFACE_ID_NONE);
   // The slot is null by now, so the destroy call recorded above must have gone out before the
   // table was cleared.
   EXPECT_EQ(KVRRenderOps_Live()->dxDestroyContext, nullptr);
}


/*
 * Ids and the surface table.
 */

TEST_F(RenderOpsCoreTest, PoolGrowsOnlyWhenFullAndReusesFreedIdsAfterWrapping)
{
   for (uint32 i = 0; i < 256; i++) {
      ASSERT_EQ(DefineOne(), i);
   }
   EXPECT_EQ(kvrRenderOpsState.surfacePool.size, 256u);
   // Ids 0 to 255 fill the pool exactly; the 257th request finds no clear bit, doubles the pool to
   // 512 and gets the first new id.
   EXPECT_EQ(DefineOne(), 256u);
   EXPECT_EQ(kvrRenderOpsState.surfacePool.size, 512u);
   EXPECT_EQ(kvrRenderOpsState.surfacePool.bits->numBits, 512u);

   /* A small pool shows the wrap: a freed id waits until the search wraps. */
   KVRIdPool pool = { 4, 8, BitVector_AllocOrPanic(4), 0 };
   EXPECT_EQ(KVRRenderOps_AllocId(&pool), 0u);
   EXPECT_EQ(KVRRenderOps_AllocId(&pool), 1u);
   EXPECT_EQ(KVRRenderOps_AllocId(&pool), 2u);
   BitVector_Clear(pool.bits, 1);
   // Id 1 is free again, but the search goes on from 3. Only the following request wraps round and
   // finds 1.
   EXPECT_EQ(KVRRenderOps_AllocId(&pool), 3u);
   EXPECT_EQ(KVRRenderOps_AllocId(&pool), 1u);
   EXPECT_EQ(pool.size, 4u);
   // Ids 0 to 3 are all taken again, so the pool doubles from 4 to its limit of 8 and continues
   // with 4.
   EXPECT_EQ(KVRRenderOps_AllocId(&pool), 4u);
   EXPECT_EQ(pool.size, 8u);
   // Freed through the pool, whose pointer is the current one after the growth.
   free(pool.bits);
}

TEST_F(RenderOpsCoreTest, SurfaceCountGrowsInFixedSteps)
{
   ASSERT_EQ(DefineOne(), 0u);
   EXPECT_EQ(kvrRenderOpsState.surfaceCount, 256u);

   // Each sid lies at or past the count reached before it, so each row forces a growth. A count of
   // 31385 covers ids 0 to 31384, which makes 31385 itself the first id needing the next step.
   const struct { uint32 sid, count; } steps[] = {
      { 300, 1024 }, { 20000, 31385 }, { 31385, 32768 }, { 40000, 162457 },
   };
   for (const auto &s : steps) {
      // A pool of 65536 already covers all the sids in the rows, so only the surface table grows
      // here.
      PoolNext(s.sid, 65536);
      ASSERT_EQ(DefineOne(), s.sid);
      EXPECT_EQ(kvrRenderOpsState.surfaceCount, s.count) << s.sid;
   }
   /* Records newly covered are free; defined ones hold their values. */
   EXPECT_EQ(kvrRenderOpsState.surfaces[1000].format, 0u);
   // Surface 20000 was defined two growths earlier, so its width shows that growing keeps the old
   // records.
   EXPECT_EQ(kvrRenderOpsState.surfaces[20000].width, 64u);
}

TEST_F(RenderOpsCoreTest, DefineStoresTheRecordAndDestroyFreesIt)
{
   KVRSurfaceID sid = KVRRenderOps_DefineSurface(
      &testTable, 0x28, 3, 2, 0xC, 8, SVGA3D_A8R8G8B8, 2, 4, 1, 5,
      SurfaceExtent{ 640, 480, 1 }, 6, 12, NULL);
   const KVRSurfaceRecord *s = KVRRenderOps_GetSurface(sid);
   const KVRSurfaceRecord want = { SVGA3D_A8R8G8B8, 640, 480, 1, 2, 6, 12, 8,
                                   0x28, 0xC, 3, 2, 4, 1, 5, 0, 0, 0, 0 };
   // Compares the whole record. The arguments arrive in a different order from the record's
   // fields, so a value stored in the wrong field shows up here.
   EXPECT_EQ(memcmp(s, &want, sizeof want), 0);
   EXPECT_EQ(rec.calls.back(), "defineSurface(" + std::to_string(sid) + ")");

   KVRRenderOps_DestroySurface(&testTable, sid);
   EXPECT_EQ(rec.calls.back(), "destroySurface(" + std::to_string(sid) + ")");
   // A format of zero marks a free record; the id's bit is cleared with it, so the pool can hand
   // the id out again.
   EXPECT_EQ(kvrRenderOpsState.surfaces[sid].format, 0u);
   EXPECT_FALSE(BitVector_Test(kvrRenderOpsState.surfacePool.bits, sid));
}

TEST_F(RenderOpsCoreDeathTest, BrokenInvariantsEndTheProcess)
{
   KVRSurfaceID sid = DefineOne();
   KVRRenderOps_DestroySurface(&testTable, sid);
   KVRSurfaceMapping m;
   SurfaceImageRef ref = { sid, 0, 0 };
   // Only one surface was defined, so the table covers 256 records and 5000 lies outside it,
   // whereas ref names a covered but freed record.
   SurfaceImageRef far = { 5000, 0, 0 };

   // Each of these statements runs in its own child process, so the parent's state stays as set up
   // and the checks can follow one another.
   EXPECT_EXIT(KVRRenderOps_DestroySurface(&testTable, sid),
               testing::ExitedWithCode(255), "VERIFY kvr/renderers/kvrRenderOps");
   EXPECT_EXIT(KVRRenderOps_MapImage(&ref, KVR_MAP_READ, &m),
               testing::ExitedWithCode(255), "VERIFY kvr/renderers/kvrRenderOps");
   EXPECT_EXIT(KVRRenderOps_MapImage(&far, KVR_MAP_READ, &m),
               testing::ExitedWithCode(255), "VERIFY kvr/renderers/kvrRenderOps");
   EXPECT_EXIT(KVRRenderOps_SyncForAccess(sid, KVR_MAP_READ),
               testing::ExitedWithCode(255), "VERIFY kvr/renderers/kvrRenderOps");
   EXPECT_EXIT(Define(&testTable, SVGA3D_X8R8G8B8, 4, 4, 14),
               testing::ExitedWithCode(255),
               "NOT_REACHED kvr/renderers/kvrRenderOps");
}

TEST_F(RenderOpsCoreDeathTest, TheSurfaceAfterTheLastIdEndsTheProcess)
{
   // The loop makes one surface more than the table holds: the last valid id is
   // KVR_SURFACE_TABLE_SIZE - 1, and the request after it must end the process. The child does all
   // the defining, so the parent's table stays small.
   EXPECT_EXIT(
      {
         for (uint32 i = 0; i <= KVR_SURFACE_TABLE_SIZE; i++) {
            DefineOne(1, 1);
         }
      },
      testing::ExitedWithCode(255),
      "^KVRRenderOps: Unable to assign new ID: reached maxSize=162457\n");

   // Size and limit are both 2, so the third request can neither find a clear bit nor grow the
   // pool.
   KVRIdPool pool = { 2, 2, BitVector_AllocOrPanic(2), 0 };
   KVRRenderOps_AllocId(&pool);
   KVRRenderOps_AllocId(&pool);
   EXPECT_EXIT(KVRRenderOps_AllocId(&pool), testing::ExitedWithCode(255),
               "reached maxSize=2\n");
   free(pool.bits);
}


/*
 * Fences.
 */

TEST_F(RenderOpsCoreTest, AFullRingWaitsForTheOldestBeforeInserting)
{
   for (uint64 i = 1; i <= KVR_FENCE_RING_SIZE; i++) {
      ASSERT_EQ(KVRRenderOps_InsertFence(), i);
   }
   EXPECT_TRUE(rec.waited.empty());
   // Stamps 1 to 256 hold renderer fences 100 to 355. The next insert has no free slot, so it
   // waits for fence 100 and retires stamp 1; new fence 356 then takes slot 0 and the pending
   // count is back at 256.
   EXPECT_EQ(KVRRenderOps_InsertFence(), 257u);
   EXPECT_EQ(rec.waited, std::vector<uint64>{ 100 });
   EXPECT_EQ(kvrRenderOpsState.fences.retired, 1u);
   EXPECT_EQ(kvrRenderOpsState.fences.pending, 256u);
   EXPECT_EQ(kvrRenderOpsState.fences.ring[0], 356u);
}

TEST_F(RenderOpsCoreTest, PollingRetiresSignalledFencesAndNeverInserts)
{
   rec.pollsToSignal = 2;
   for (int i = 0; i < 3; i++) {
      KVRRenderOps_InsertFence();
   }
   // Drops the three inserts, so the later count of zero proves that polling made none.
   rec.calls.clear();

   EXPECT_FALSE(KVRRenderOps_PollForSeq(2));   /* fence 1: first poll */
   EXPECT_EQ(kvrRenderOpsState.fences.retired, 0u);
   EXPECT_FALSE(KVRRenderOps_PollForSeq(2));   /* 1 signals, 2 does not yet */
   EXPECT_EQ(kvrRenderOpsState.fences.retired, 1u);
   EXPECT_TRUE(KVRRenderOps_PollForSeq(2));
   EXPECT_EQ(kvrRenderOpsState.fences.retired, 2u);
   EXPECT_TRUE(KVRRenderOps_PollForSeq(1));    /* already retired: no poll */
   EXPECT_EQ(Count("insertFence"), 0u);
   EXPECT_EQ(rec.calls, (std::vector<std::string>{
                           "pollFence(100)", "pollFence(100)",
                           "pollFence(101)", "pollFence(101)" }));
   EXPECT_TRUE(rec.waited.empty());

   /* Every signalled fence on the way to the stamp is retired. */
   rec.pollsToSignal = 0;
   // Only stamp 3 is still pending. It signals and is retired, but stamp 9 has no fence yet, so
   // the answer is false and no fence is inserted for it.
   EXPECT_FALSE(KVRRenderOps_PollForSeq(9));
   EXPECT_EQ(kvrRenderOpsState.fences.retired, 3u);
   EXPECT_EQ(kvrRenderOpsState.fences.pending, 0u);
   EXPECT_FALSE(KVRRenderOps_PollForSeq(4));   /* nothing pending */
}

/* Each row's stamps: g0, g1, c0, c1 under fences 1 to 8 that never signal. */
struct SyncCase {
   const char *name;
   uint32 flags;
   uint32 result;
   uint64 retired;                    /* the largest stamp waited for */
   // Points to the one stamp in the record that the access must update.
   uint64 KVRSurfaceRecord::*stamped;
};

// The test plants gpuReadSeq 5, gpuWriteSeq 3, cpuSeq 2 and cpuAltSeq 6, all different, so the
// retired number tells which stamp decided the wait. A row with 2 waited for cpuSeq and for none
// of the later stamps; a row with 5 ignored cpuAltSeq.
const SyncCase syncCases[] = {
   { "ReadWaitsForWrites", KVR_MAP_READ, KVR_MAP_READ, 6,
     &KVRSurfaceRecord::cpuSeq },
   { "SecondaryReadStampsTheAlternate", KVR_MAP_READ | KVR_MAP_SECONDARY,
     KVR_MAP_READ, 6, &KVRSurfaceRecord::cpuAltSeq },
   { "WriteAloneBecomesReadWrite", KVR_MAP_WRITE,
     KVR_MAP_READ | KVR_MAP_WRITE, 6, &KVRSurfaceRecord::cpuSeq },
   { "SecondaryWriteAloneLosesSecondary", KVR_MAP_WRITE | KVR_MAP_SECONDARY,
     KVR_MAP_READ | KVR_MAP_WRITE, 6, &KVRSurfaceRecord::cpuSeq },
   { "SecondaryReadWriteWaitsForTheCpu",
     KVR_MAP_READ | KVR_MAP_WRITE | KVR_MAP_SECONDARY,
     KVR_MAP_READ | KVR_MAP_WRITE | KVR_MAP_SECONDARY, 2,
     &KVRSurfaceRecord::cpuAltSeq },
   { "SecondaryDiscardWaitsForTheCpu",
     KVR_MAP_WRITE | KVR_MAP_DISCARD | KVR_MAP_SECONDARY,
     KVR_MAP_WRITE | KVR_MAP_SECONDARY | KVR_MAP_DISCARD, 2,
     &KVRSurfaceRecord::cpuAltSeq },
   { "DiscardWaitsForTheRendererOnly", KVR_MAP_WRITE | KVR_MAP_DISCARD,
     KVR_MAP_WRITE | KVR_MAP_SECONDARY | KVR_MAP_DISCARD, 5,
     &KVRSurfaceRecord::cpuSeq },
   { "OtherBitsPassThrough", KVR_MAP_READ | 0x100, KVR_MAP_READ | 0x100, 6,
     &KVRSurfaceRecord::cpuSeq },
};

class SyncForAccessTest : public RenderOpsCoreTest,
                          public testing::WithParamInterface<SyncCase> {};

TEST_P(SyncForAccessTest, WaitsResultsAndStamps)
{
   const SyncCase &c = GetParam();
   // No fence signals by polling within the test, so stamps can be retired only by waiting.
   rec.pollsToSignal = 1000;
   KVRSurfaceID sid = DefineOne();
   // Eight fences cover every stamp planted below, so the sync needs no new fence and the current
   // stamp is 9.
   for (int i = 0; i < 8; i++) {
      KVRRenderOps_InsertFence();
   }
   KVRSurfaceRecord *s = KVRRenderOps_GetSurface(sid);
   s->gpuReadSeq = 5;
   s->gpuWriteSeq = 3;
   s->cpuSeq = 2;
   s->cpuAltSeq = 6;
   KVRSurfaceRecord before = *s;

   EXPECT_EQ(KVRRenderOps_SyncForAccess(sid, c.flags), c.result);
   EXPECT_EQ(kvrRenderOpsState.fences.retired, c.retired);
   // Fences are waited for one by one from the oldest: reaching stamp 6 takes six waits, not one.
   EXPECT_EQ(rec.waited.size(), c.retired);
   EXPECT_EQ(s->*c.stamped, 9u);
   // Applies the one expected change to the earlier copy, so the comparison fails if any other
   // field of the record moved.
   before.*c.stamped = 9;
   EXPECT_EQ(memcmp(s, &before, sizeof before), 0) << "one stamp changes";
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncForAccessTest, testing::ValuesIn(syncCases),
                         [](const testing::TestParamInfo<SyncCase> &info) {
                            // Googletest accepts only letters, digits and underscores in these
                            // names, and each must be unique.
                            return std::string(info.param.name);
                         });

TEST_F(RenderOpsCoreTest, AnUnfencedStampGetsAFenceAndTheStampFollowsTheWait)
{
   KVRSurfaceID sid = DefineOne();
   KVRSurfaceRecord *s = KVRRenderOps_GetSurface(sid);
   s->gpuWriteSeq = KVRRenderOps_CurrentStamp();   /* 1, with no fence yet */
   rec.pollsToSignal = 1000;

   // Stamp 1 has no fence to wait for, so the sync must insert one first, which becomes renderer
   // fence 100, and then wait for it.
   KVRRenderOps_SyncForAccess(sid, KVR_MAP_READ);
   EXPECT_EQ(Count("insertFence"), 1u);
   EXPECT_EQ(rec.waited, std::vector<uint64>{ 100 });
   // The insert moved the current stamp on to 2. A stamp taken before the wait would be 1, already
   // retired, and a later access would not wait for this one.
   EXPECT_EQ(s->cpuSeq, 2u);
}

TEST_F(RenderOpsCoreTest, AnUntouchedSurfaceMapsWithoutFences)
{
   KVRSurfaceID sid = DefineOne(64, 32);
   rec.calls.clear();
   // Face 0, mip 1: the 64 by 32 surface halves to 32 by 16, which is the box the whole-image
   // mapping must work out.
   SurfaceImageRef ref = { sid, 0, 1 };
   KVRSurfaceMapping m;

   KVRRenderOps_MapImage(&ref, KVR_MAP_WRITE, &m);
   EXPECT_EQ(rec.calls, std::vector<std::string>{ "mapSurface" })
      << "no wait and no fence";
   const SurfaceBox level1 = { 0, 0, 0, 32, 16, 1 };
   EXPECT_EQ(memcmp(&m.box, &level1, sizeof level1), 0);
   // A write without discard may leave old pixels in place, so it comes back widened to read and
   // write.
   EXPECT_EQ(m.flags, KVR_MAP_READ | KVR_MAP_WRITE);
   KVRRenderOps_Unmap(&m);
   EXPECT_EQ(rec.calls.back(), "unmapSurface");

   /* The next access waits for the one before, which had no fence yet. */
   SurfaceBox box = { 1, 2, 0, 3, 4, 1 };
   KVRRenderOps_MapBox(&ref, &box, KVR_MAP_READ, &m);
   EXPECT_EQ(memcmp(&m.box, &box, sizeof box), 0);
   EXPECT_EQ(m.flags, KVR_MAP_READ);
   EXPECT_EQ(Count("insertFence"), 1u);
}

TEST_F(RenderOpsCoreTest, UploadDownloadAndBlitGoThroughTheLiveTable)
{
   KVRSurfaceID a = DefineOne(64, 32);
   KVRSurfaceID b = DefineOne(64, 32);
   SurfaceImageRef ra = { a, 0, 0 }, rb = { b, 0, 0 };
   SDrawImage img = {};
   SurfaceCopyBox box = {};

   KVRRenderOps_Upload(&img, &ra, 0x100, &box);
   // The caller's own bit 0x100 passes through, joined by the flags that a discarding write gets
   // from the sync.
   EXPECT_EQ(rec.lastUploadFlags,
             0x100u | KVR_MAP_WRITE | KVR_MAP_SECONDARY | KVR_MAP_DISCARD);

   uint32 pixels[64 * 32];
   // The pitch is 64 pixels of 4 bytes. The recorder only stores the image description, so the
   // uninitialised pixels are never read.
   KVRRenderOps_DownloadImage(&rb, pixels, 256);
   EXPECT_EQ(rec.lastImage.data, reinterpret_cast<uint8 *>(pixels));
   EXPECT_EQ(rec.lastImage.rowPitch, 256u);
   EXPECT_EQ(rec.lastImage.format, (uint32)SVGA3D_X8R8G8B8);
   const SurfaceCopyBox whole = { 0, 0, 0, 64, 32, 1, 0, 0, 0 };
   EXPECT_EQ(memcmp(&rec.lastBox, &whole, sizeof whole), 0);

   Rect src = { 1, 2, 11, 22 }, dst = { 5, 6, 15, 26 };
   // Both rectangles are 10 by 20, so a plain copy will do. Its box holds the destination corner
   // 5,6, then the size, then the source corner 1,2.
   KVRRenderOps_BlitRect(&ra, &rb, &src, &dst, 1);
   EXPECT_EQ(rec.calls.back(), "surfaceCopy");
   const SurfaceCopyBox copy = { 5, 6, 0, 10, 20, 1, 1, 2, 0 };
   EXPECT_EQ(memcmp(&rec.lastBox, &copy, sizeof copy), 0);
   Rect big = { 0, 0, 20, 40 };
   // The target is now 20 by 40, twice the source, so the blit must take the stretch path and hand
   // on the filter.
   KVRRenderOps_BlitRect(&ra, &rb, &src, &big, 1);
   EXPECT_EQ(rec.calls.back(), "basicStretchBlt(1)");
   uint64 stamp = KVRRenderOps_CurrentStamp();
   EXPECT_EQ(KVRRenderOps_GetSurface(a)->gpuReadSeq, stamp);
   EXPECT_EQ(KVRRenderOps_GetSurface(b)->gpuWriteSeq, stamp);
   // Surface a was the target of the upload and the source of the blits, yet neither marks it as
   // written in this field.
   EXPECT_EQ(KVRRenderOps_GetSurface(a)->gpuWriteSeq, 0u);
}


/*
 * Region copies through the private DX context, and stretches by boxes.
 */

TEST_F(RenderOpsCoreTest, RegionCopiesDefineThePrivateContextOnceAllDirty)
{
   // These ids are never defined in the surface table; the copy only passes the references to the
   // renderer.
   const SurfaceImageRef a = { 3, 0, 0 }, b = { 4, 0, 0 };
   const SurfaceImageRef aFace1 = { 3, 1, 0 }, aMip1 = { 3, 0, 1 };
   // The source covers 0 to 16 on both axes and the destination 8 to 24, so they share 8 to 16. In
   // the next box the destination starts at x = 32, clear of the source.
   const SurfaceCopyBox overlapping = { 8, 8, 0, 16, 16, 1, 0, 0, 0 };
   const SurfaceCopyBox apart = { 32, 0, 0, 16, 16, 1, 0, 0, 0 };

   KVRRenderOps_CopyRegionViaDXContext(&testTable, &a, &b, &overlapping);
   EXPECT_EQ(kvrRenderOpsState.dxCid, 12u);
   DXDirtyState &dirty = kvrRenderOpsState.dxDirty;
   // A new context knows none of the state, so everything is marked dirty for it, and the index
   // buffer starts with no surface.
   EXPECT_EQ(dirty.flags, (uint32)DX_DIRTY_ALL);
   EXPECT_EQ(dirty.stageMask, 0xff);
   uint32 indexSid = kvrRenderOpsState.dxState.indexBuffer.sid;
   EXPECT_EQ(indexSid, SHIM_ID_NONE);

   /* Overlap only for one image and a box that overlaps itself. */
   KVRRenderOps_CopyRegionViaDXContext(&testTable, &a, &a, &overlapping);
   KVRRenderOps_CopyRegionViaDXContext(&testTable, &a, &a, &apart);
   KVRRenderOps_CopyRegionViaDXContext(&testTable, &a, &aFace1, &overlapping);
   KVRRenderOps_CopyRegionViaDXContext(&testTable, &a, &aMip1, &overlapping);
   EXPECT_EQ(rec.calls,
             (std::vector<std::string>{ "dxDefineContext",
                                        "dxPredCopyRegion(12,3,4,0)",
                                        "dxPredCopyRegion(12,3,3,1)",
                                        "dxPredCopyRegion(12,3,3,0)",
                                        "dxPredCopyRegion(12,3,3,0)",
                                        "dxPredCopyRegion(12,3,3,0)" }));

   /* The context lives until it is destroyed; then a copy defines another. */
   KVRRenderOps_DestroyPrivateDXContext();
   rec.calls.clear();
   // A different answer shows that the second copy uses the newly defined context and not the
   // remembered 12.
   rec.dxAnswer = 13;
   KVRRenderOps_CopyRegionViaDXContext(&testTable, &a, &b, &apart);
   EXPECT_EQ(rec.calls, (std::vector<std::string>{ "dxDefineContext",
                                                   "dxPredCopyRegion(13,3,4,0)" }));
}


TEST_F(RenderOpsCoreDeathTest, ARendererWithoutAContextForTheCopyIsAVerify)
{
   const SurfaceImageRef a = { 3, 0, 0 }, b = { 4, 0, 0 };
   const SurfaceCopyBox box = { 0, 0, 0, 1, 1, 1, 0, 0, 0 };
   // This answer means that no context was made; the core must stop there and not pass the id on
   // to the copy.
   rec.dxAnswer = KVR_SURFACE_ID_NONE;
   EXPECT_DEATH(KVRRenderOps_CopyRegionViaDXContext(&testTable, &a, &b, &box),
                "VERIFY kvr/renderers/kvrRenderOps.cpp");
}


TEST_F(RenderOpsCoreTest, StretchByBoxesMakesRectanglesIntoBoxes)
{
   const SurfaceImageRef a = { 3, 0, 0 }, b = { 4, 0, 0 };
   struct Row {
      Rect rect;
      SurfaceBox box;
   } rows[] = {
      { { 2, 3, 12, 23 }, { 2, 3, 0, 10, 20, 1 } },
      { { 10, 5, 4, 5 }, { 10, 5, 0, 0, 0, 1 } },        /* negative, empty */
      { { -0x7FFFFFFF - 1, 0, 0x7FFFFFFF, 1 },
        { 0x80000000u, 0, 0, 0x7FFFFFFF, 1, 1 } },       /* saturated */
   };

   for (const Row &row : rows) {
      // Width is right minus left: 12 - 2 gives 10, while 4 - 10 is negative and becomes 0. In the
      // last row the difference is 0xFFFFFFFF, too big for a signed 32-bit value, so it is held at
      // 0x7FFFFFFF, and the left edge keeps its bits as 0x80000000.
      KVRRenderOps_StretchBltByBoxes(&testTable, &a, &b, &row.rect, &row.rect, 3);
      EXPECT_EQ(memcmp(&rec.lastSrcBox, &row.box, sizeof row.box), 0);
      EXPECT_EQ(memcmp(&rec.lastDstBox, &row.box, sizeof row.box), 0);
   }
   EXPECT_EQ(Count("surfaceStretchBlt(3)"), 3u);
}

} // namespace
