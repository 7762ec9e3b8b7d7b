#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "iovector.h"
#include "util.h"

TEST(UtilLogFixed, Values)
{
   const struct {
      uint64 x;
      uint32 log2;
   } cases[] = {
      { 0, 0xFFFF0000u },
      { 1, 0 },
      { 2, 65536 },
      { 3, 103872 },                       /* 65536 + table[128] */
      { 4, 131072 },
      { 257, 8 * 65536 + 368 },            /* table[1] */
      { 511, 8 * 65536 + 65351 },          /* table[255] */
      { 1000, 9 * 65536 + 63293 },
      { 1ull << 40, 40 * 65536 },
      { ~0ull, 63 * 65536 + 65351 },       /* no interpolation at 255 */
   };
   for (const auto &c : cases) {
      uint32 num = 1, den = 0;
      Util_Log2Fixed(c.x, &num, &den);
      EXPECT_EQ(num, c.log2) << c.x;
      EXPECT_EQ(den, 65536u);
   }

   /* Interpolated between table entries beyond 9 bits. */
   uint32 lo, hi, mid, den;
   Util_Log2Fixed(1024 + 8, &lo, &den);
   Util_Log2Fixed(1024 + 12, &hi, &den);
   Util_Log2Fixed(1024 + 10, &mid, &den);
   EXPECT_LT(lo, mid);
   EXPECT_LT(mid, hi);

   uint32 num;
   Util_Log10Fixed(1000, &num, &den);
   EXPECT_EQ(num, 653117u);
   EXPECT_EQ(den, 217705u);
}

/* Entries over one flat backing string, lengths as given. */
struct Pieces {
   std::vector<std::string> data;
   std::vector<struct iovec> iov;

   explicit Pieces(const std::vector<std::string> &parts) : data(parts)
   {
      for (std::string &d : data) {
         iov.push_back({ d.empty() ? NULL : d.data(), d.size() });
      }
   }
   std::string Joined() const
   {
      std::string out;
      for (const std::string &d : data) {
         out += d;
      }
      return out;
   }
};

TEST(IOVector, CopiesToAndFromFlatBuffers)
{
   Pieces p({ "abc", "defgh" });
   char buf[16] = {};
   IOV_CopyToBuf(p.iov.data(), 2, buf, 6);
   EXPECT_STREQ(buf, "abcdef");

   IOV_CopyFromBuf("1234567890", 10, p.iov.data(), 2);
   EXPECT_EQ(p.Joined(), "12345678");  /* stops when the entries run out */

   const struct {
      size_t offset;
      size_t len;
      const char *out;
   } reads[] = {
      { 0, 8, "12345678" }, { 2, 3, "345" }, { 3, 2, "45" },
      { 7, 5, "8" }, { 4, 0, "" }, { 8, 4, "" }, { 100, 1, "" },
   };
   for (const auto &r : reads) {
      char out[16] = {};
      EXPECT_EQ(IOV_WriteIovToBuf(p.iov.data(), 2, (uint8 *)out, r.len,
                                  r.offset), strlen(r.out)) << r.offset;
      EXPECT_STREQ(out, r.out) << r.offset;
   }

   Pieces q({ "....", "", "...." });
   EXPECT_EQ(IOV_WriteBufToIov((const uint8 *)"xyz", 3, q.iov.data(), 3, 3),
             3u);
   EXPECT_EQ(q.Joined(), "...xyz..");
   EXPECT_EQ(IOV_WriteBufToIov((const uint8 *)"x", 1, q.iov.data(), 3, 8), 0u);
}

TEST(IOVectorDeathTest, NullBuffersPanic)
{
   Pieces p({ "abc" });
   EXPECT_DEATH(IOV_CopyFromBuf(NULL, 1, p.iov.data(), 1), "bugNr=29009");
   EXPECT_DEATH(IOV_WriteIovToBuf(p.iov.data(), 1, NULL, 1, 0), "bugNr=29009");
   struct iovec holes[2] = { { NULL, 0 }, { NULL, 4 } };
   EXPECT_DEATH(IOV_WriteBufToIov((const uint8 *)"ab", 2, holes, 2, 0),
                "bugNr=33859");

   IOVector *v = IOV_Allocate(0);
   v->numBytes = 1;
   EXPECT_DEATH(IOV_Zero(v), "VERIFY .*iovector");
   IOV_Free(v);
}

TEST(IOVector, SplitAtSectorBoundaries)
{
   /* One 2048-byte entry, four 512-byte sectors, split after one. */
   std::vector<uint8> data(2048);
   IOVector *v = IOV_Allocate(1);
   v->startSector = 10;
   v->numSectors = 4;
   v->numBytes = 2048;
   v->numEntries = 1;
   v->read = TRUE;
   v->entries[0] = { data.data(), 2048 };

   IOVector *head = IOV_Split(v, 1, 512);
   EXPECT_EQ(head->startSector, 10u);
   EXPECT_EQ(head->numSectors, 1u);
   EXPECT_EQ(head->numBytes, 512u);
   ASSERT_EQ(head->numEntries, 1u);
   EXPECT_EQ(head->entries[0].iov_base, data.data());
   EXPECT_EQ(head->entries[0].iov_len, 512u);
   EXPECT_TRUE(head->read);
   EXPECT_EQ(v->startSector, 11u);
   EXPECT_EQ(v->numSectors, 3u);
   EXPECT_EQ(v->numBytes, 1536u);
   ASSERT_EQ(v->numEntries, 1u);
   EXPECT_EQ(v->entries[0].iov_base, data.data() + 512);
   EXPECT_EQ(v->entries[0].iov_len, 1536u);
   IOV_Free(head);

   /* Entries of 256, 512 and 768 bytes split after 1 sector: exact. */
   IOVector *w = IOV_Allocate(3);
   w->numSectors = 3;
   w->numBytes = 1536;
   w->numEntries = 3;
   w->entries[0] = { data.data(), 256 };
   w->entries[1] = { data.data() + 256, 512 };
   w->entries[2] = { data.data() + 768, 768 };
   head = IOV_Split(w, 1, 512);
   EXPECT_EQ(head->numEntries, 2u);
   EXPECT_EQ(head->entries[1].iov_len, 256u);
   EXPECT_EQ(w->numEntries, 2u);  /* the split entry stays */
   EXPECT_EQ(w->entries[0].iov_base, data.data() + 512);
   EXPECT_EQ(w->entries[0].iov_len, 256u);
   EXPECT_EQ(w->numBytes, 1024u);
   IOV_Free(head);

   /* The whole rest: everything moves. */
   head = IOV_Split(w, 2, 512);
   EXPECT_EQ(head->numEntries, 2u);
   EXPECT_EQ(head->numBytes, 1024u);
   EXPECT_EQ(w->numEntries, 0u);
   EXPECT_EQ(w->numBytes, 0u);
   EXPECT_EQ(w->numSectors, 0u);
   EXPECT_EQ(w->startSector, 3u);
   IOV_Free(head);
   IOV_Free(w);

   /* Data not held in memory keeps its one marker entry. */
   IOVector *none = IOV_Allocate(1);
   none->numSectors = 8;
   none->numBytes = 4096;
   none->numEntries = 1;
   none->entries[0] = { IOV_NO_DATA_BASE, 0 };
   head = IOV_Split(none, 2, 512);
   EXPECT_EQ(head->numEntries, 1u);
   EXPECT_EQ(head->entries[0].iov_base, IOV_NO_DATA_BASE);
   EXPECT_EQ(head->numBytes, 1024u);
   EXPECT_EQ(none->numBytes, 3072u);
   EXPECT_EQ(none->startSector, 2u);
   IOV_Free(head);
   IOV_Free(none);
   IOV_Free(v);
}

TEST(IOVector, DuplicatesZeroAndOverlap)
{
   std::vector<uint8> a(1024, 0xAA), b(1024, 0);
   IOVector *src = IOV_Allocate(2);
   src->startSector = 2;
   src->numSectors = 2;
   src->numBytes = 1024;
   src->numEntries = 2;
   src->entries[0] = { a.data(), 300 };
   src->entries[1] = { a.data() + 300, 724 };
   for (int i = 0; i < 1024; i++) {
      a[i] = (uint8)i;
   }

   IOVector *dup = IOV_Duplicate(src);
   EXPECT_NE(dup->entries, src->entries);
   EXPECT_EQ(dup->entries[1].iov_len, 724u);
   EXPECT_EQ(dup->allocEntries, nullptr);

   struct iovec small[1];
   IOVector copy;
   IOV_DuplicateStatic(src, 1, small, &copy);
   EXPECT_NE(copy.entries, small);  /* did not fit */
   EXPECT_EQ(copy.entries, copy.allocEntries);
   free(copy.allocEntries);
   struct iovec room[4];
   IOV_DuplicateStatic(src, 4, room, &copy);
   EXPECT_EQ(copy.entries, room);
   EXPECT_EQ(copy.allocEntries, nullptr);

   /* Sectors 3..4 of the destination overlap sector 3 of the source. */
   struct iovec single;
   IOVector dst;
   IOV_MakeSingle(&dst, &single, 3, 2, 512, b.data(), TRUE);
   EXPECT_EQ(dst.numBytes, 1024u);
   EXPECT_EQ(dst.allocEntries, &single);
   EXPECT_EQ(IOV_WriteIovToIov(src, &dst, 9), 512u);
   EXPECT_EQ(memcmp(b.data(), a.data() + 512, 512), 0);
   EXPECT_EQ(b[512], 0);

   IOVector far = dst;
   far.startSector = 100;
   EXPECT_EQ(IOV_WriteIovToIov(src, &far, 9), 0u);

   EXPECT_FALSE(IOV_IsZero(dup));
   IOV_Zero(dup);
   EXPECT_TRUE(IOV_IsZero(dup));
   EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](uint8 x) { return x == 0; }));
   a[1023] = 1;  /* a trailing byte after the words */
   EXPECT_FALSE(IOV_IsZero(dup));

   IOV_Log(dup);
   IOV_Log(NULL);
   IOV_Free(dup);
   IOV_Free(src);
}
