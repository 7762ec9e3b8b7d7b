/*
 * The read channel: its sizes, readers run back to back over what has
 * arrived, rereads, given-back bytes, failing readers, fixed channels, the
 * move of the unused tail, and exact bytes under any split of the arrivals.
 */

#include <string.h>

#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kvncReadChannel.h"
#include "kvrMemMgr.h"

namespace {

/*
 * A server stream and the channel reading it. Readers are std::functions
 * run from one trampoline; the receive function only records where the
 * channel wants bytes, and Deliver writes them there, holding them back
 * until the channel's minimum is reached.
 */
class ReadChannelTest : public testing::Test {
protected:
   using Step = std::function<KVNCStatus(uint8 *data, uint32 n)>;

   void SetUp() override
   {
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
      stream.resize(1 << 16);
      for (size_t i = 0; i < stream.size(); i++) {
         stream[i] = (uint8)(i * 131 + (i >> 8));
      }
   }

   void TearDown() override
   {
      if (channel != NULL) {
         if (channel->receive == NULL) {
            KVNCReadChannel_DestroyFixed(channel);
         } else {
            KVNCReadChannel_Destroy(channel);
         }
      }
      EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_VNCENCODE), 0u);
      EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_VNCCOMMON), 0u);
      KVRMemMgr_Exit();
   }

   static KVNCStatus Trampoline(void *ctx, uint8 *data, uint32 n)
   {
      ReadChannelTest *self = (ReadChannelTest *)ctx;
      self->readerCalls++;
      return self->step(data, n);
   }

   static void Receive(void *ctx, uint8 *buffer, uint32 minimum, uint32 space)
   {
      ReadChannelTest *self = (ReadChannelTest *)ctx;
      EXPECT_EQ(self->want, nullptr) << "a second request before the first was served";
      self->want = buffer;
      self->minimum = minimum;
      self->space = space;
      self->got = 0;
      self->receives++;
   }

   void Create(uint32 maxSize = 0)
   {
      channel = KVNCReadChannel_Create(maxSize, Receive, this, this);
      ASSERT_NE(channel, nullptr);
   }

   /* Sets the first reader and starts the channel. */
   KVNCStatus Start(uint32 n, Step first)
   {
      step = std::move(first);
      KVNCReadChannel_ReadNext(channel, n, Trampoline);
      return KVNCReadChannel_Start(channel);
   }

   /* Writes up to k more stream bytes where the channel asked; the status once it had its minimum. */
   KVNCStatus Deliver(uint32 k)
   {
      if (want == NULL) {
         ADD_FAILURE() << "the channel asked for nothing";
         return KVNC_STATUS_INTERNAL;
      }
      k = std::min<uint32>(k, space - got);
      k = std::min<uint32>(k, (uint32)(stream.size() - sent));
      memcpy(want + got, stream.data() + sent, k);
      sent += k;
      got += k;
      if (got < minimum) {
         return KVNC_STATUS_SUCCESS;
      }
      want = NULL;
      return KVNCReadChannel_BytesArrived(channel, got);
   }

   /* Checks that a reader sees the stream's bytes at offset. */
   void ExpectStream(const uint8 *data, uint32 n, size_t offset)
   {
      ASSERT_LE(offset + n, stream.size());
      EXPECT_EQ(memcmp(data, stream.data() + offset, n), 0) << "at " << offset;
   }

   std::vector<uint8> stream;
   size_t sent = 0;
   KVNCReadChannel *channel = NULL;
   Step step;
   uint8 *want = NULL;
   uint32 minimum = 0;
   uint32 space = 0;
   uint32 got = 0;
   int receives = 0;
   int readerCalls = 0;
};

} // namespace


TEST_F(ReadChannelTest, Sizes)
{
   struct Case {
      uint32 requested;
      uint32 maxSize;
      uint32 startSize;
   };
   const Case cases[] = {
      {0, 0x55555554, 2730},
      {0x7FFFFFFE, 0x55555554, 2730},
      {0xFFFFFFFF, 0x55555554, 2730},
      {0x20000, 87380, 2730},
      {6000, 4000, 4000},
      {3, 2, 2},
   };
   for (const Case &c : cases) {
      KVNCReadChannel *ch = KVNCReadChannel_Create(c.requested, Receive, this, this);
      ASSERT_NE(ch, nullptr);
      EXPECT_EQ(ch->maxSize, c.maxSize) << c.requested;
      EXPECT_EQ(ch->startSize, c.startSize) << c.requested;
      EXPECT_EQ(ch->buffer, nullptr);
      EXPECT_EQ(ch->allocated, 0u);
      KVNCReadChannel_Destroy(ch);
   }
   KVNCReadChannel_Destroy(NULL);
   KVNCReadChannel_DestroyFixed(NULL);
}


TEST_F(ReadChannelTest, FirstRequestDoublesFromTheStartSize)
{
   Create();
   ASSERT_EQ(Start(5000, [](uint8 *, uint32) { return KVNC_STATUS_SUCCESS; }),
             KVNC_STATUS_SUCCESS);
   EXPECT_EQ(channel->allocated, 5460u);
   EXPECT_EQ(receives, 1);
   EXPECT_EQ(want, channel->buffer);
   EXPECT_EQ(minimum, 5000u);
   EXPECT_EQ(space, 5460u);
   EXPECT_GE(KVRMemMgr_GetPoolActive(KVRMEMPOOL_VNCENCODE), 5460u);
}


TEST_F(ReadChannelTest, RequestsAboveTheMaximumOverflow)
{
   struct Case {
      uint32 maxSize;
      uint32 request;
   };
   /* The main channel, the audio channel, and growth that passes a small maximum. */
   const Case cases[] = {{0x7FFFFFFE, 0x55555555}, {0x20000, 87381}, {6000, 4001}};
   for (const Case &c : cases) {
      channel = KVNCReadChannel_Create(c.maxSize, Receive, this, this);
      ASSERT_NE(channel, nullptr);
      EXPECT_EQ(Start(c.request, [](uint8 *, uint32) { return KVNC_STATUS_SUCCESS; }),
                KVNC_STATUS_NO_MEMORY)
         << c.request;
      EXPECT_TRUE(channel->overflow);
      EXPECT_EQ(receives, 0);
      EXPECT_EQ(readerCalls, 0);
      KVNCReadChannel_Destroy(channel);
      channel = NULL;
   }
}


TEST_F(ReadChannelTest, ReadersOverOneArrivalRunInOneCall)
{
   Create();
   std::vector<uint32> seen;
   size_t offset = 0;
   const uint32 sizes[] = {1, 4, 8, 100};
   size_t next = 0;
   Step chain = [&](uint8 *data, uint32 n) {
      ExpectStream(data, n, offset);
      offset += n;
      seen.push_back(n);
      next++;
      KVNCReadChannel_ReadNext(channel, sizes[next], Trampoline);
      return KVNC_STATUS_SUCCESS;
   };
   ASSERT_EQ(Start(1, chain), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(receives, 1);
   ASSERT_EQ(Deliver(13), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(seen, (std::vector<uint32>{1, 4, 8}));
   /* Only after all 13 bytes is more asked for: 100 for the fourth reader. */
   EXPECT_EQ(receives, 2);
   EXPECT_EQ(minimum, 100u);
}


TEST_F(ReadChannelTest, ReadAgainRereadsAtOnceAndUnconsumeGivesBytesBack)
{
   Create();
   std::vector<std::pair<size_t, uint32>> seen;   /* stream offset, count */
   int phase = 0;
   step = [&](uint8 *data, uint32 n) {
      seen.push_back({(size_t)(data - channel->buffer), n});
      switch (phase++) {
      case 0:
         /* Header of 4; look again at the same 4 bytes. */
         KVNCReadChannel_ReadAgain(channel, 4, Trampoline);
         break;
      case 1:
         /* The same bytes, now with 12 more. */
         KVNCReadChannel_ReadAgain(channel, 16, Trampoline);
         break;
      case 2:
         EXPECT_EQ(KVNCReadChannel_SpanTail(channel, 2), data + 14);
         /* Use up only 10 of the 16. */
         KVNCReadChannel_Unconsume(channel, 6);
         EXPECT_EQ(KVNCReadChannel_SpanTail(channel, 2), data + 8);
         KVNCReadChannel_ReadNext(channel, 6, Trampoline);
         break;
      default:
         KVNCReadChannel_ReadNext(channel, 1000, Trampoline);
         break;
      }
      return KVNC_STATUS_SUCCESS;
   };
   KVNCReadChannel_ReadNext(channel, 4, Trampoline);
   ASSERT_EQ(KVNCReadChannel_Start(channel), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(Deliver(4), KVNC_STATUS_SUCCESS);
   /* The reread of 4 ran in the same call. */
   ASSERT_EQ(seen.size(), 2u);
   EXPECT_EQ(seen[0], std::make_pair((size_t)0, 4u));
   EXPECT_EQ(seen[1], std::make_pair((size_t)0, 4u));
   ASSERT_EQ(Deliver(12), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(seen.size(), 4u);
   EXPECT_EQ(seen[2], std::make_pair((size_t)0, 16u));
   /* The bytes given back start the next reader: it asked for 6 and 6 are there. */
   EXPECT_EQ(seen[3], std::make_pair((size_t)10, 6u));
}


TEST_F(ReadChannelTest, FailingReaderKeepsItsBytes)
{
   Create();
   int calls = 0;
   const uint8 *first = NULL;
   ASSERT_EQ(Start(8,
                   [&](uint8 *data, uint32 n) {
                      ExpectStream(data, n, 0);
                      if (calls++ == 0) {
                         first = data;
                         KVNCReadChannel_ReadNext(channel, 4, Trampoline);
                         return KVNC_STATUS_RETRY;
                      }
                      EXPECT_EQ(data, first);
                      KVNCReadChannel_ReadNext(channel, 1 << 12, Trampoline);
                      return KVNC_STATUS_SUCCESS;
                   }),
             KVNC_STATUS_SUCCESS);
   EXPECT_EQ(Deliver(20), KVNC_STATUS_RETRY);
   EXPECT_EQ(channel->consumed, 0u);
   EXPECT_EQ(channel->filled, 20u);
   /* The next run starts again at the failed reader's first byte. */
   EXPECT_EQ(KVNCReadChannel_Start(channel), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(calls, 2);
}


TEST_F(ReadChannelTest, FixedChannelStopsWhenItsBytesAreUsedUp)
{
   const uint32 length = 20;
   uint8 *bytes = (uint8 *)malloc(length);
   memcpy(bytes, stream.data(), length);
   channel = KVNCReadChannel_CreateFixed(bytes, length, this);
   ASSERT_NE(channel, nullptr);
   EXPECT_EQ(channel->allocated, length);
   EXPECT_EQ(channel->maxSize, length);
   EXPECT_EQ(channel->filled, length);

   std::vector<uint32> seen;
   size_t offset = 0;
   const uint32 sizes[] = {6, 10, 5};
   step = [&](uint8 *data, uint32 n) {
      ExpectStream(data, n, offset);
      offset += n;
      seen.push_back(n);
      KVNCReadChannel_ReadNext(channel, sizes[seen.size()], Trampoline);
      return KVNC_STATUS_SUCCESS;
   };
   KVNCReadChannel_ReadNext(channel, sizes[0], Trampoline);
   EXPECT_EQ(KVNCReadChannel_Start(channel), KVNC_STATUS_SUCCESS);
   /* The third reader wants 5 of the 4 left: never called, and no growth. */
   EXPECT_EQ(seen, (std::vector<uint32>{6, 10}));
   EXPECT_EQ(channel->allocated, length);
   EXPECT_FALSE(channel->overflow);
}


TEST_F(ReadChannelTest, OnlyTheUnusedTailMoves)
{
   Create();
   size_t offset = 0;
   uint8 *bufferBefore = NULL;
   std::vector<uint32> sizes = {2000, 2000, 2500, 6000};
   size_t next = 0;
   step = [&](uint8 *data, uint32 n) {
      ExpectStream(data, n, offset);
      offset += n;
      next++;
      KVNCReadChannel_ReadNext(channel, next < sizes.size() ? sizes[next] : 60000, Trampoline);
      return KVNC_STATUS_SUCCESS;
   };
   KVNCReadChannel_ReadNext(channel, sizes[0], Trampoline);
   ASSERT_EQ(KVNCReadChannel_Start(channel), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(channel->allocated, 2730u);
   bufferBefore = channel->buffer;

   /* 2730 arrive: the first reader takes 2000; the second needs 2000 of 730. */
   ASSERT_EQ(Deliver(2730), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(offset, 2000u);
   EXPECT_EQ(channel->buffer, bufferBefore);
   EXPECT_EQ(channel->consumed, 0u);
   EXPECT_EQ(channel->filled, 730u);
   EXPECT_EQ(want, channel->buffer + 730);
   EXPECT_EQ(minimum, 2000u - 730u);
   EXPECT_EQ(space, 2730u - 730u);

   /* 2000 more: the second runs; the third needs 2500 of 730 and the buffer holds them. */
   ASSERT_EQ(Deliver(2000), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(offset, 4000u);
   EXPECT_EQ(channel->filled, 730u);
   ASSERT_EQ(Deliver(space), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(offset, 6500u);

   /* The fourth needs 6000: the buffer grows, and again only the tail is kept. */
   uint32 tail = channel->filled - channel->consumed;
   EXPECT_EQ(channel->consumed, 0u);
   EXPECT_EQ(channel->allocated, 10920u);
   EXPECT_EQ(want, channel->buffer + tail);
   EXPECT_EQ(minimum, 6000u - tail);
   while (offset < 12500) {
      ASSERT_EQ(Deliver(777), KVNC_STATUS_SUCCESS);
   }
   EXPECT_EQ(offset, 12500u);
}


/* Every reader sees the stream's bytes at its offset, however they arrive. */
TEST_F(ReadChannelTest, ExactBytesUnderAnySplit)
{
   const uint32 readerSizes[] = {1, 4, 8, 3, 2730, 1, 5000, 17, 70000, 12, 9000, 2};
   const uint32 splits[] = {1, 7, 4096, 65536, 0};   /* 0: random sizes */
   stream.resize(200000);
   for (size_t i = 0; i < stream.size(); i++) {
      stream[i] = (uint8)(i * 7 + (i >> 9));
   }

   for (uint32 split : splits) {
      Create();
      sent = 0;
      want = NULL;
      std::mt19937 rng(split + 1);
      size_t offset = 0;
      size_t index = 0;
      int rereads = 0;
      step = [&](uint8 *data, uint32 n) {
         ExpectStream(data, n, offset);
         /* Every third reader first gives back its last byte, so it is read again. */
         uint32 back = (index % 3 == 2 && n > 1) ? 1 : 0;
         KVNCReadChannel_Unconsume(channel, back);
         offset += n - back;
         rereads += back;
         index++;
         KVNCReadChannel_ReadNext(channel, readerSizes[index % 12], Trampoline);
         return KVNC_STATUS_SUCCESS;
      };
      KVNCReadChannel_ReadNext(channel, readerSizes[0], Trampoline);
      ASSERT_EQ(KVNCReadChannel_Start(channel), KVNC_STATUS_SUCCESS);
      while (sent < stream.size() && !HasFailure()) {
         uint32 k = split != 0 ? split : (uint32)(rng() % 9000) + 1;
         ASSERT_EQ(Deliver(k), KVNC_STATUS_SUCCESS);
      }
      EXPECT_GT(rereads, 0);
      EXPECT_GE(offset + 70000, stream.size()) << "split " << split;
      EXPECT_LE(channel->allocated, 2730u * 64) << "split " << split;
      KVNCReadChannel_Destroy(channel);
      channel = NULL;
   }
}


TEST_F(ReadChannelTest, CallerMistakesAreFatal)
{
   Create();
   const char *where = "VERIFY kvr/role/vnc/kvncReadChannel.cpp:[0-9]+";
   step = [&](uint8 *, uint32 n) {
      KVNCReadChannel_Unconsume(channel, n + 1);
      return KVNC_STATUS_SUCCESS;
   };
   KVNCReadChannel_ReadNext(channel, 4, Trampoline);
   ASSERT_EQ(KVNCReadChannel_Start(channel), KVNC_STATUS_SUCCESS);
   EXPECT_DEATH(Deliver(4), where);
   EXPECT_DEATH(KVNCReadChannel_SpanTail(channel, 1), where);   /* no reader is running */
   EXPECT_DEATH(KVNCReadChannel_BytesArrived(channel, channel->allocated + 1), where);
}
