/*
 * The memory manager: limits up the parent links, block headers, the
 * figures, resizing, reservations, the usage log and arenas.
 */

#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvrConfig.h"
#include "memMgrTestUtil.h"
#include "pollLoop.h"

namespace {

/* What a block of user size S costs its pool: allocation size plus 16. */
uint64
Charged(uint64 size, uint64 alignment)
{
   // The user size, an 8-byte header, the padding that puts the header directly before an aligned
   // block, and 16 bytes of overhead for each allocation. 100 bytes at alignment 16 cost 100 + 8 +
   // 8 + 16 = 132; 64 bytes at alignment 8 cost 88.
   return size + 8 + (alignment >= 16 ? alignment - 8 : 0) + 16;
}


TEST_F(MemMgrTest, PoolTable)
{
   EXPECT_EQ(KVRMEMPOOL_COUNT, 89);
   const struct {
      uint32 pool;
      const char *name;
      uint64 limit;
   } rows[] = {
      { KVRMEMPOOL_EMPTY, "Empty", 0 },
      { KVRMEMPOOL_COREKVR, "CoreKVR", 0x20400 },
      { KVRMEMPOOL_3D, "3D", 0xC0000000 },
      { KVRMEMPOOL_HOSTED, "Hosted", 0x100000000 },
      { KVRMEMPOOL_VNCENCODE, "VNCEncode", KVR_MEMPOOL_NO_LIMIT },
      { KVRMEMPOOL_GLRENDERER, "GLRenderer", 0x46000000 },
      { KVRMEMPOOL_RENDEROPS, "RenderOps", 0xDA3000 },
      { KVRMEMPOOL_SVGASHADERTEXT, "SVGAShaderText", 0x900000 },
   };
   for (const auto &r : rows) {
      EXPECT_STREQ(KVRMemMgr_PoolName(r.pool), r.name);
      EXPECT_EQ(KVRMemMgr_GetPoolLimit(r.pool), r.limit) << r.name;
   }
   EXPECT_EQ(KVRMEMPOOL_VNCENCODE, 25);
   EXPECT_EQ(KVRMEMPOOL_SVGASHADERTEXT, 88);
   // Valid numbers are 0 to 88, so 89 is the first one past the table. A name lookup answers
   // "Unknown" there instead of stopping the program.
   EXPECT_STREQ(KVRMemMgr_PoolName(89), "Unknown");
   EXPECT_STREQ(KVRMemMgr_PoolName(0xFFFFFFFF), "Unknown");
}


TEST_F(MemMgrTest, LimitZeroRefusesStrictAndServesForced)
{
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());

   // With a limit of 0, even a request for no bytes is refused, because the header alone needs
   // room.
   for (uint32 pool : { KVRMEMPOOL_EMPTY, KVRMEMPOOL_DEVEL, KVRMEMPOOL_SVGAHBMOBS }) {
      EXPECT_EQ(KVRMemMgr_Alloc(pool, 0), nullptr) << pool;
      EXPECT_EQ(KVRMemMgr_Realloc(pool, nullptr, 1), nullptr) << pool;
   }
   // 0x10 is the empty request: 0 bytes, 8 of header and 8 of padding. The resize asks for one
   // byte more, so its message differs and exactly one line matches.
   EXPECT_EQ(log.Matching("KVRMemMgr childPool(Empty) of pool(Empty) request size 0x10 "
                          "would exceed pool limit of 0x0\n").size(), 1u);

   // The safe form logs the exceeded limit and allocates anyway.
   void *forced = KVRMemMgr_SafeMalloc(KVRMEMPOOL_EMPTY, 0);
   ASSERT_NE(forced, nullptr);
   EXPECT_EQ(log.Matching("Pool limit exceeded for pool Empty:0, with userSize=0x0, "
                          "allocSize=0x10\n").size(), 1u);
   // The allocation size of 16 plus 16 bytes of overhead: forced blocks are charged like others.
   EXPECT_EQ(Active(KVRMEMPOOL_EMPTY), 32u);
   void *zeroed = KVRMemMgr_Calloc(KVRMEMPOOL_EMPTY, 4, 4);
   ASSERT_NE(zeroed, nullptr);
   EXPECT_EQ(memcmp(zeroed, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
   KVRMemMgr_Free(KVRMEMPOOL_EMPTY, zeroed);
   KVRMemMgr_Free(KVRMEMPOOL_EMPTY, forced);
   EXPECT_EQ(Active(KVRMEMPOOL_EMPTY), 0u);
}


TEST_F(MemMgrTest, AncestorLimits)
{
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());

   /* Fits SWBWinOverlay (no limit) but not Hosted, which logs its refusals. */
   EXPECT_EQ(KVRMemMgr_Alloc(KVRMEMPOOL_SWBWINOVERLAY, 0x100000001), nullptr);
   EXPECT_EQ(log.Matching("KVRMemMgr childPool(SWBWinOverlay) of pool(Hosted) request size "
                          "0x100000009 would exceed pool limit of 0x100000000\n").size(), 1u);
   // A refused request must leave no charge behind at any level.
   EXPECT_EQ(Active(KVRMEMPOOL_HOSTED), 0u);

   /* CoreKVR does not log: a refusal it causes stays silent. */
   void *big = KVRMemMgr_SafeMalloc(KVRMEMPOOL_CLIPBOARD, 0x18000);
   ASSERT_NE(big, nullptr);
   // 0x18000 is 98304 bytes, charged as 98328. That leaves 33768 of CoreKVR's 132096: too little
   // for the 40960 bytes asked for next, but enough for 32768, charged as 32792.
   EXPECT_EQ(Active(KVRMEMPOOL_COREKVR), Charged(0x18000, 8));
   size_t before = log.Lines().size();
   // The two pools share one parent, so a block in Clipboard can make a request in WinBSOD fail.
   EXPECT_EQ(KVRMemMgr_Alloc(KVRMEMPOOL_WINBSOD, 0xA000), nullptr);
   EXPECT_EQ(log.Lines().size(), before);
   void *fits = KVRMemMgr_Alloc(KVRMEMPOOL_WINBSOD, 0x8000);
   ASSERT_NE(fits, nullptr);
   EXPECT_EQ(Active(KVRMEMPOOL_COREKVR), Charged(0x18000, 8) + Charged(0x8000, 8));
   KVRMemMgr_Free(KVRMEMPOOL_WINBSOD, fits);
   KVRMemMgr_Free(KVRMEMPOOL_CLIPBOARD, big);
   EXPECT_EQ(Active(KVRMEMPOOL_COREKVR), 0u);
}


TEST_F(MemMgrTest, SizesAlignmentsAndCharges)
{
   const struct {
      uint32 pool;
      uint64 size;
      uint64 alignment;
      uint64 effective;
   } cases[] = {
      { KVRMEMPOOL_VNCENCODE, 0, 0, 16 },
      { KVRMEMPOOL_CLIPBOARD, 0, 0, 8 },
      { KVRMEMPOOL_CLIPBOARD, 0, 4, 8 },
      { KVRMEMPOOL_CLIPBOARD, 13, 16, 16 },
      { KVRMEMPOOL_SHIM3D, 100, 4096, 4096 },
      { KVRMEMPOOL_GLSHADER, 7, 32768, 32768 },
   };
   // An alignment of 0 means the pool's default, 16 for VNCEncode and 8 for Clipboard. A request
   // for 4 is raised to 8, and larger powers of two are used as given.
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string(KVRMemMgr_PoolName(c.pool)) + " size " + std::to_string(c.size) +
                   " alignment " + std::to_string(c.alignment));
      uint8 *p = (uint8 *)KVRMemMgr_AllocAligned(c.pool, c.size, c.alignment);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ((uintptr_t)p % c.effective, 0u);
      EXPECT_EQ(Active(c.pool), Charged(c.size, c.effective));
      memset(p, 0xA5, c.size);
      KVRMemMgr_Free(c.pool, p);
      EXPECT_EQ(Active(c.pool), 0u);
   }
   /* Three levels charged at once. */
   void *p = KVRMemMgr_Alloc(KVRMEMPOOL_GLSHADER, 64);
   // 64 bytes cost 88, and the same 88 appear in the pool, its parent and its grandparent.
   EXPECT_EQ(Active(KVRMEMPOOL_GLSHADER), Charged(64, 8));
   EXPECT_EQ(Active(KVRMEMPOOL_GLRENDERER), Charged(64, 8));
   EXPECT_EQ(Active(KVRMEMPOOL_3D), Charged(64, 8));
   KVRMemMgr_Free(KVRMEMPOOL_GLSHADER, p);
   EXPECT_EQ(Active(KVRMEMPOOL_3D), 0u);
}


TEST_F(MemMgrTest, InvalidRequests)
{
   // 24 and 3 are not powers of two; 65536 is one but is too large, while 32768 is still served.
   // The strict form answers with NULL.
   for (uint64 alignment : { 24ull, 65536ull, 3ull }) {
      EXPECT_EQ(KVRMemMgr_AllocAligned(KVRMEMPOOL_VNCENCODE, 10, alignment), nullptr);
   }
   EXPECT_EQ(KVRMemMgr_Alloc(KVRMEMPOOL_VNCENCODE, KVR_MEMMGR_MAX_USER_SIZE + 1), nullptr);
   EXPECT_EQ(Active(KVRMEMPOOL_VNCENCODE), 0u);
   /* The calloc forms are forced: a saturated count x size is fatal. */
   EXPECT_DEATH(KVRMemMgr_Calloc(KVRMEMPOOL_VNCENCODE, 1ull << 32, 1ull << 32),
                "KVR-MEMMGR: Invalid request for pool VNCEncode:25");

   // The pattern is matched against stderr, so the log is echoed there too. An invalid alignment
   // shows up as an allocation size with all bits set, which no pool accepts.
   EXPECT_DEATH(
      {
         EchoedLog log;
         KVRMemMgr_SafeMallocAligned(KVRMEMPOOL_VNCENCODE, 10, 24);
      },
      "Pool limit exceeded for pool VNCEncode:25, with userSize=0xa, "
      "allocSize=0xffffffffffffffff\n.*"
      "KVR-MEMMGR: Invalid request for pool VNCEncode:25, userSize=0xa, "
      "allocSize=0xffffffffffffffff, alignmentRequested=0x18\n");
   EXPECT_DEATH(KVRMemMgr_SafeMallocAligned(KVRMEMPOOL_VNCENCODE, 10, 65536),
                "alignmentRequested=0x10000\n");
   // 2^33 times 2^33 also saturates. The pool has no limit, yet a request equal to that all-ones
   // value is still refused.
   EXPECT_DEATH(
      {
         EchoedLog log;
         KVRMemMgr_SafeCalloc(KVRMEMPOOL_VNCENCODE, 1ull << 33, 1ull << 33);
      },
      "KVRMemMgr childPool\\(VNCEncode\\) of pool\\(VNCEncode\\) request size "
      "0xffffffffffffffff would exceed pool limit of 0xffffffffffffffff\n.*"
      "Pool limit exceeded for pool VNCEncode:25, with userSize=0xffffffffffffffff, "
      "allocSize=0xffffffffffffffff\n.*"
      "KVR-MEMMGR: Invalid request for pool VNCEncode:25, userSize=0xffffffffffffffff");
}


/*
 * The cookie of a pool, read back from a fresh block's header, whose plain
 * form is known: pool number, offset, size 0 and the alignment.
 */
uint64
CookieOf(uint32 pool, uint64 alignment)
{
   void *p = KVRMemMgr_AllocAligned(pool, 0, alignment);
   uint64 word;
   // The header word lies in the 8 bytes directly before the block and has to be read before the
   // block is freed.
   memcpy(&word, (uint8 *)p - 8, sizeof word);
   // Pool number in the low byte, offset in the next one, and the power of two of the alignment
   // from bit 60. For pool 25 at alignment 16 this gives 0x4000000000001019. The size is 0 and
   // adds nothing.
   uint64 plain = pool | (alignment == 16 ? 16u : 8u) << 8 | (uint64)(alignment == 16 ? 4 : 3) << 60;
   KVRMemMgr_Free(pool, p);
   // The stored word is the plain form XORed with the cookie, so a second XOR leaves the cookie.
   return word ^ plain;
}


class MemMgrWrongPool : public MemMgrTest {
protected:
   // If the low bytes of the two cookies differ by exactly the XOR of the two pool numbers, a
   // VNCEncode header read with VNCCommon's cookie shows VNCCommon's number. The wrong pool would
   // then go unnoticed and the death tests would fail by chance.
   void SetUp() override
   {
      MemMgrTest::SetUp();
      /* Draw cookies again in the rare case the two pools' low bytes collide. */
      while (((CookieOf(KVRMEMPOOL_VNCENCODE, 16) ^ CookieOf(KVRMEMPOOL_VNCCOMMON, 16)) & 0xFF) ==
             (KVRMEMPOOL_VNCENCODE ^ KVRMEMPOOL_VNCCOMMON)) {
         MemMgrTest::SetUp();
      }
   }
};


TEST_F(MemMgrWrongPool, FreeAndResizeCheckThePool)
{
   void *p = KVRMemMgr_SafeMalloc(KVRMEMPOOL_VNCENCODE, 40);
   // The calls that die run in a child process, so p stays valid here and is freed at the end
   // through its right pool.
   EXPECT_DEATH(KVRMemMgr_Free(KVRMEMPOOL_VNCCOMMON, p),
                "^KVRMemMgr pool \\(VNCCommon\\) not found on free!\n");
   EXPECT_DEATH(KVRMemMgr_Realloc(KVRMEMPOOL_VNCCOMMON, p, 80),
                "^KVRMemMgr pool \\(VNCCommon\\) not found on realloc!\n");
   EXPECT_DEATH(KVRMemMgr_SafeRealloc(KVRMEMPOOL_VNCCOMMON, p, 80),
                "^KVRMemMgr pool \\(VNCCommon\\) not found on realloc!\n");
   // Freeing NULL does nothing, as with free.
   KVRMemMgr_Free(KVRMEMPOOL_VNCENCODE, nullptr);
   KVRMemMgr_Free(KVRMEMPOOL_VNCENCODE, p);
}


TEST_F(MemMgrTest, Resize)
{
   /* NULL allocates, size 0 frees. */
   char *p = (char *)KVRMemMgr_Realloc(KVRMEMPOOL_VNCENCODE, nullptr, 100);
   ASSERT_NE(p, nullptr);
   EXPECT_EQ(Active(KVRMEMPOOL_VNCENCODE), Charged(100, 16));
   // NULL is the expected answer to size 0 and does not mean failure; the block is gone and the
   // charge is back to 0.
   EXPECT_EQ(KVRMemMgr_Realloc(KVRMEMPOOL_VNCENCODE, p, 0), nullptr);
   EXPECT_EQ(Active(KVRMEMPOOL_VNCENCODE), 0u);

   /* A resize moves active by the difference and never raises the peak. */
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   p = (char *)KVRMemMgr_SafeMalloc(KVRMEMPOOL_VNCENCODE, 100);
   memcpy(p, "contents", 9);
   // Goes from 132 to 82 bytes, and the parent pool follows by the same difference.
   p = (char *)KVRMemMgr_SafeRealloc(KVRMEMPOOL_VNCENCODE, p, 50);
   EXPECT_EQ(Active(KVRMEMPOOL_VNCENCODE), Charged(50, 16));
   EXPECT_EQ(Active(KVRMEMPOOL_VNC), Charged(50, 16));
   p = (char *)KVRMemMgr_Realloc(KVRMEMPOOL_VNCENCODE, p, 100000);
   ASSERT_NE(p, nullptr);
   EXPECT_STREQ(p, "contents");
   EXPECT_EQ(Active(KVRMEMPOOL_VNCENCODE), Charged(100000, 16));
   // Power-off writes the usage table only when this is set, and that table is used here to read
   // the peak.
   kvrConfig.kvr_logMemMgrUsage = TRUE;
   KVRMemMgr_PowerOff();
   /* The peak is still that of the first block: 100 bytes. */
   EXPECT_EQ(log.Matching("KVR-MEMMGR: pool: VNCEncode              100032(  0.1MB),"
                          "      132(  0.0MB),      max\n").size(), 1u) << log.All();
   KVRMemMgr_Free(KVRMEMPOOL_VNCENCODE, p);

   /* A refused strict resize leaves the block as it was. */
   char *small = (char *)KVRMemMgr_Alloc(KVRMEMPOOL_WINBSOD, 100);
   ASSERT_NE(small, nullptr);
   memset(small, 'x', 100);
   uint64 active = Active(KVRMEMPOOL_WINBSOD);
   EXPECT_EQ(KVRMemMgr_Realloc(KVRMEMPOOL_WINBSOD, small, 0xA400), nullptr);
   // The charge tried for the larger size must not remain.
   EXPECT_EQ(Active(KVRMEMPOOL_WINBSOD), active);
   for (int i = 0; i < 100; i++) {
      ASSERT_EQ(small[i], 'x');
   }
   small = (char *)KVRMemMgr_Realloc(KVRMEMPOOL_WINBSOD, small, 200);
   ASSERT_NE(small, nullptr);
   EXPECT_EQ(small[99], 'x');
   KVRMemMgr_Free(KVRMEMPOOL_WINBSOD, small);
   EXPECT_EQ(Active(KVRMEMPOOL_WINBSOD), 0u);
}


TEST_F(MemMgrTest, MisuseIsFatal)
{
   /* A block of another alignment would come back at another offset. */
   void *aligned = KVRMemMgr_AllocAligned(KVRMEMPOOL_VNCENCODE, 100, 4096);
   // Blocks with a larger alignment keep their contents at another distance from the start of the
   // allocation, so resizing them is stopped by a check instead of returning shifted data.
   EXPECT_DEATH(KVRMemMgr_SafeRealloc(KVRMEMPOOL_VNCENCODE, aligned, 200),
                "VERIFY kvr/main/kvrmain/kvrMemMgr.cpp:[0-9]+\n");
   KVRMemMgr_Free(KVRMEMPOOL_VNCENCODE, aligned);
   // 89 is the first invalid pool number. Unlike the name lookup, calls that use a pool's figures
   // stop the program on it.
   EXPECT_DEATH(KVRMemMgr_Alloc(KVRMEMPOOL_COUNT, 8), "VERIFY kvr/main/kvrmain/kvrMemMgr.cpp:[0-9]+\n");
   EXPECT_DEATH(KVRMemMgr_GetPoolActive(255), "VERIFY kvr/main/kvrmain/kvrMemMgr.cpp:[0-9]+\n");
}


TEST_F(MemMgrTest, Strings)
{
   EXPECT_EQ(KVRMemMgr_SafeStrdup(KVRMEMPOOL_XCONNECTION, nullptr), nullptr);
   EXPECT_EQ(KVRMemMgr_SafeStrndup(KVRMEMPOOL_XCONNECTION, nullptr, 4), nullptr);
   char *s = KVRMemMgr_SafeStrdup(KVRMEMPOOL_XCONNECTION, ":0.0");
   EXPECT_STREQ(s, ":0.0");
   // Four characters and the terminator make 5 bytes, charged as 29.
   EXPECT_EQ(Active(KVRMEMPOOL_XCONNECTION), Charged(5, 8));
   // Copies at most three characters and adds a terminator of its own.
   char *t = KVRMemMgr_SafeStrndup(KVRMEMPOOL_XCONNECTION, "display", 3);
   EXPECT_STREQ(t, "dis");
   KVRMemMgr_Free(KVRMEMPOOL_XCONNECTION, s);
   KVRMemMgr_Free(KVRMEMPOOL_XCONNECTION, t);
}


TEST_F(MemMgrTest, ReservationMovesLimitsAndKeepsFiguresApart)
{
   KVRMemMgr_SetPoolReserved(KVRMEMPOOL_GLRENDERER, TRUE);
   // Reserving takes the child's whole limit out of its parent's: 0xC0000000 - 0x46000000 =
   // 0x7A000000.
   EXPECT_EQ(KVRMemMgr_GetPoolLimit(KVRMEMPOOL_3D), 0x7A000000u);
   KVRMemMgr_SetPoolReserved(KVRMEMPOOL_GLTRANSIENT, TRUE);
   EXPECT_EQ(KVRMemMgr_GetPoolLimit(KVRMEMPOOL_GLRENDERER), 0x6000000u);
   // A second reservation must not take the limit away twice.
   KVRMemMgr_SetPoolReserved(KVRMEMPOOL_GLTRANSIENT, TRUE);   /* no change */
   EXPECT_EQ(KVRMemMgr_GetPoolLimit(KVRMEMPOOL_GLRENDERER), 0x6000000u);

   void *transient = KVRMemMgr_Alloc(KVRMEMPOOL_GLTRANSIENT, 1000);
   EXPECT_EQ(Active(KVRMEMPOOL_GLTRANSIENT), Charged(1000, 16));
   // The limit was already handed over, so charges in a reserved pool stop there and do not reach
   // the parent.
   EXPECT_EQ(Active(KVRMEMPOOL_GLRENDERER), 0u);
   void *shader = KVRMemMgr_Alloc(KVRMEMPOOL_GLSHADER, 10);
   EXPECT_EQ(Active(KVRMEMPOOL_GLRENDERER), Charged(10, 8));
   // GLRenderer is reserved as well, so the 34 bytes of the shader block stop there and 3D sees
   // none.
   EXPECT_EQ(Active(KVRMEMPOOL_3D), 0u);

   /* Live transient blocks keep GLRenderer's limit lower by their charge. */
   KVRMemMgr_SetPoolReserved(KVRMEMPOOL_GLTRANSIENT, FALSE);
   // The 1000-byte block still alive costs 1032, so that much of the limit is not given back.
   EXPECT_EQ(KVRMemMgr_GetPoolLimit(KVRMEMPOOL_GLRENDERER), 0x46000000u - Charged(1000, 16));
   /* Its blocks were never charged to GLRenderer: the free stops at 0. */
   KVRMemMgr_Free(KVRMEMPOOL_GLSHADER, shader);
   // The transient pool is linked to its parent again, so this free is also applied to GLRenderer,
   // which holds nothing by now.
   KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, transient);
   EXPECT_EQ(Active(KVRMEMPOOL_GLRENDERER), 0u);
   EXPECT_EQ(Active(KVRMEMPOOL_GLTRANSIENT), 0u);
   KVRMemMgr_SetPoolReserved(KVRMEMPOOL_GLRENDERER, FALSE);
   // GLRenderer's own limit was 1032 bytes short when it was released, so 3D gets back that much
   // less, although the block has since been freed.
   EXPECT_EQ(KVRMemMgr_GetPoolLimit(KVRMEMPOOL_3D), 0xC0000000u - Charged(1000, 16));

   /* A pool that cannot be reserved only records the switch. */
   KVRMemMgr_SetPoolReserved(KVRMEMPOOL_KVRBASICOPS, TRUE);
   // Shows that the switch left the limit of Screen alone.
   EXPECT_EQ(KVRMemMgr_GetPoolLimit(KVRMEMPOOL_SCREEN), 0x40000000u);
}


TEST_F(MemMgrTest, ReservationThatDoesNotFitPanicsAfterAFullLog)
{
   EXPECT_DEATH(
      {
         EchoedLog log;
         /* Address space only: the block is never touched. */
         void *big = KVRMemMgr_Alloc(KVRMEMPOOL_3D, 0x7A000000);
         if (big != nullptr) {
            KVRMemMgr_SetPoolReserved(KVRMEMPOOL_GLRENDERER, TRUE);
         }
      },
      "KVRMemMgr childPool\\(3D\\) of pool\\(3D\\) request size 0x46000000 would exceed "
      "pool limit of 0xc0000000\n.*"
      "KVR-MEMMGR: pool:                            active             max          limit\n.*"
      "KVR-MEMMGR: pool: CoreKVR .*"
      "KVR-MEMMGR: pool: 3D                   2046820384\\(1952.0MB\\), 2046820384\\(1952.0MB\\),"
      " 3221225472\\(3072.0MB\\)\n.*"
      "KVR-MEMMGR: Totals: .*"
      "KVR-MEMMGR: Unable to reserve pool GLRenderer:46 up-front.\n");
}


TEST_F(MemMgrTest, PowerOnAndOffWithUsageLogging)
{
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   Log_SetModuleLevel(LOG_MODULE_KVR, LOG_LEVEL_DEBUG_01);

   /* Logging off: nothing at power-off. */
   kvrConfig.kvr_sw_llvmMemory = 0x1000;
   kvrConfig.kvr_logMemMgrUsageDelta = 0x400000;
   KVRMemMgr_PowerOn();
   EXPECT_EQ(KVRMemMgr_GetPoolLimit(KVRMEMPOOL_LLVM), 0x1000u);
   EXPECT_EQ(log.Matching("KVR-MEMMGR: Powering on KVRMemMgr\n").size(), 1u);
   KVRMemMgr_PowerOff();
   EXPECT_TRUE(log.Matching("KVR-MEMMGR: pool:").empty());

   /* Logging on: a periodic poll callback, and a full log at power-off. */
   PollDefault_Install();
   kvrConfig.kvr_logMemMgrUsage = TRUE;
   // With no delay between logs the callback is due at once, so one pass without waiting runs it.
   kvrConfig.kvr_logMemMgrUsageFrequency = 0;
   kvrConfig.kvr_sw_llvmMemory = -1;   /* read as a 32-bit value, sign-extended */
   KVRMemMgr_PowerOn();
   // -1 widens to 64 bits with all bits set, which is the value for no limit.
   EXPECT_EQ(KVRMemMgr_GetPoolLimit(KVRMEMPOOL_LLVM), KVR_MEMPOOL_NO_LIMIT);
   Poll_RunLoopTimed(FALSE, NULL, 0, 0);
   EXPECT_EQ(log.Matching("KVR-MEMMGR: Totals: totalSize=0 (0.0MB) totalMax=0 (0.0MB)\n").size(),
             1u) << log.All();
   Poll_Shutdown();

   void *p = KVRMemMgr_SafeMalloc(KVRMEMPOOL_VNCENCODE, 1000);
   // Drops the earlier output, so that what is found below was written by this power-off.
   log.lines.clear();
   KVRMemMgr_PowerOff();
   std::string all = log.All();
   // CoreKVR is listed although nothing is allocated in it; 132096 is its limit of 0x20400.
   EXPECT_NE(all.find("KVR-MEMMGR: pool: CoreKVR                     0(  0.0MB),        0(  0.0MB),"
                      "   132096(  0.1MB)\n"), std::string::npos) << all;
   // 1000 bytes plus 32, and the peak is the same since this was the only block.
   EXPECT_NE(all.find("KVR-MEMMGR: pool: VNCEncode                1032(  0.0MB),     1032(  0.0MB),"
                      "      max\n"), std::string::npos) << all;
   // Some pools are left out of the table, Empty and SWRenderer among them.
   EXPECT_EQ(all.find("pool: Empty"), std::string::npos);
   EXPECT_EQ(all.find("pool: SWRenderer"), std::string::npos);
   EXPECT_NE(all.find("KVR-MEMMGR: KVRMM : overheadSize=16 (0.0MB) overheadMax=16 (0.0MB) "
                      "numAllocations=1\n"), std::string::npos) << all;
   KVRMemMgr_Free(KVRMEMPOOL_VNCENCODE, p);
   Log_SetModuleLevel(LOG_MODULE_KVR, -1);
}


TEST_F(MemMgrTest, BlocksOutsideTheInitialisedManagerChangeNoFigure)
{
   // From here on the block is still served, but it is counted neither when allocated nor when
   // freed.
   KVRMemMgr_Exit();
   void *p = KVRMemMgr_Alloc(KVRMEMPOOL_VNCENCODE, 64);
   ASSERT_NE(p, nullptr);
   EXPECT_EQ(Active(KVRMEMPOOL_VNCENCODE), 0u);
   /* Limits still hold. */
   EXPECT_EQ(KVRMemMgr_Alloc(KVRMEMPOOL_EMPTY, 1), nullptr);
   KVRMemMgr_Free(KVRMEMPOOL_VNCENCODE, p);
}


TEST_F(MemMgrTest, ThreadsShareThePools)
{
   constexpr int THREADS = 8;
   constexpr int ROUNDS = 2000;
   std::vector<std::thread> threads;
   for (int t = 0; t < THREADS; t++) {
      threads.emplace_back([t]() {
         // Even threads work three levels deep, under GLRenderer and 3D; odd ones work under VNC.
         // Four threads thus compete for each chain of figures.
         uint32 pool = t % 2 == 0 ? KVRMEMPOOL_GLSHADER : KVRMEMPOOL_VNCENCODE;
         std::vector<void *> held;
         for (int i = 0; i < ROUNDS; i++) {
            void *p = KVRMemMgr_SafeMalloc(pool, (uint64)(i % 300));
            memset(p, t, (size_t)(i % 300));
            held.push_back(p);
            // Keeps the 16 newest blocks and frees the oldest, so allocations and frees of
            // different sizes overlap between threads.
            if (held.size() > 16) {
               KVRMemMgr_Free(pool, held.front());
               held.erase(held.begin());
            }
         }
         for (void *p : held) {
            KVRMemMgr_Free(pool, p);
         }
      });
   }
   for (std::thread &t : threads) {
      t.join();
   }
   // An update lost at any level would leave that level above or below 0.
   for (uint32 pool : { KVRMEMPOOL_GLSHADER, KVRMEMPOOL_GLRENDERER, KVRMEMPOOL_3D,
                        KVRMEMPOOL_VNCENCODE, KVRMEMPOOL_VNC }) {
      EXPECT_EQ(Active(pool), 0u) << KVRMemMgr_PoolName(pool);
   }
   /* No update of the totals was lost either. */
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   // The totals are kept apart from the figures of the pools, so they need a check of their own.
   // The peaks depend on how the threads ran and are left open.
   KVRMemMgr_LogUsage();
   std::string all = log.All();
   EXPECT_NE(all.find("KVR-MEMMGR: Totals: totalSize=0 (0.0MB) totalMax="), std::string::npos)
      << all;
   EXPECT_NE(all.find("KVR-MEMMGR: KVRMM : overheadSize=0 (0.0MB) overheadMax="),
             std::string::npos) << all;
   EXPECT_NE(all.find(" numAllocations=0\n"), std::string::npos) << all;
}


class MemMgrArenaTest : public MemMgrTest {
protected:
   // Serves these tests from arenas, so that a full arena and the heap behind it can both be
   // reached.
   bool Arenas() const override { return true; }
};


TEST_F(MemMgrArenaTest, ArenaBlocksAndTheirFallback)
{
   /* Nearly the whole arena in one block. */
   uint8 *p = (uint8 *)KVRMemMgr_Alloc(KVRMEMPOOL_SWBCLIP, 0x3F000);
   ASSERT_NE(p, nullptr);
   memset(p, 0x5A, 0x3F000);
   /* Within the limit, but the arena has no room: strict gives NULL. */
   EXPECT_EQ(KVRMemMgr_Alloc(KVRMEMPOOL_SWBCLIP, 0xC00), nullptr);
   /* The safe form falls back to the heap. */
   uint8 *q = (uint8 *)KVRMemMgr_SafeMalloc(KVRMEMPOOL_SWBCLIP, 0xC00);
   memset(q, 1, 0xC00);

   /* A strict resize that cannot be had keeps the block. */
   EXPECT_EQ(KVRMemMgr_Realloc(KVRMEMPOOL_SWBCLIP, p, 0x3FF00), nullptr);
   // The last byte of the old 0x3F000, which shows that the block was neither cut nor freed.
   EXPECT_EQ(p[0x3EFFF], 0x5A);

   /* A forced one moves the block out of the arena, whole. */
   p = (uint8 *)KVRMemMgr_SafeRealloc(KVRMEMPOOL_SWBCLIP, p, 0x3FF00);
   ASSERT_NE(p, nullptr);
   EXPECT_EQ(p[0], 0x5A);
   EXPECT_EQ(p[0x3EFFF], 0x5A);
   memset(p, 0x33, 0x3FF00);
   KVRMemMgr_Free(KVRMEMPOOL_SWBCLIP, p);
   // This block came from the heap and p was moved there, yet both are freed through the same call
   // and pool.
   KVRMemMgr_Free(KVRMEMPOOL_SWBCLIP, q);
   EXPECT_EQ(Active(KVRMEMPOOL_SWBCLIP), 0u);

   /* The arena is whole again. */
   p = (uint8 *)KVRMemMgr_Calloc(KVRMEMPOOL_SWBCLIP, 1, 0x3F000);
   ASSERT_NE(p, nullptr);
   // The arena was filled with 0x5A earlier, so zeroed memory cannot be taken for granted here.
   EXPECT_EQ(p[0x1000], 0);
   p = (uint8 *)KVRMemMgr_SafeRealloc(KVRMEMPOOL_SWBCLIP, p, 0x100);
   KVRMemMgr_Free(KVRMEMPOOL_SWBCLIP, p);

   /* A pool whose limit leaves no room for an arena serves forced requests from the heap. */
   void *h = KVRMemMgr_SafeMalloc(KVRMEMPOOL_SVGAHBMOBS, 64);
   ASSERT_NE(h, nullptr);
   KVRMemMgr_Free(KVRMEMPOOL_SVGAHBMOBS, h);
}

} // namespace
