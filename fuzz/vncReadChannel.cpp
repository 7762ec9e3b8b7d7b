/*
 * The VNC read channel against a model of the stream. The input chooses
 * the channel (a growing one with some maximum, or a fixed one), the size
 * of every arrival, and what each reader does: ReadNext or ReadAgain with
 * a count, Unconsume, SpanTail, or a failing status. The model checks
 * that every reader sees exactly the stream's bytes at its offset, that
 * the channel asks for bytes only where its free space starts, and that a
 * request above what the buffer can grow to ends with status 2 and the
 * overflow flag, never a crash.
 */

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "fuzzUtil.h"
#include "kvncReadChannel.h"
#include "kvrMemMgr.h"

namespace {

/* The byte at a stream offset. */
inline uint8
StreamByte(uint64 offset)
{
   return (uint8)(offset * 131 + (offset >> 8) + (offset >> 16));
}


struct Input {
   const uint8_t *data;
   size_t size;
   size_t pos = 0;

   bool Empty() const { return pos >= size; }
   uint8 Byte() { return pos < size ? data[pos++] : 0; }
   uint32 U16() { return (uint32)Byte() << 8 | Byte(); }
};


struct Model {
   Input in;
   KVNCReadChannel *channel = NULL;
   bool fixed = false;
   uint64 fixedLength = 0;
   uint64 largestBuffer = 0;    /* the largest size doubling can reach */
   uint64 spanStart = 0;        /* stream offset of the next reader's first byte */
   uint64 sent = 0;             /* stream bytes written into the channel */
   bool stopped = false;        /* the input is used up: readers fail */
   bool expectOverflow = false;
   bool nextOverflows = false;   /* the count the last reader set is past largestBuffer */
   uint64 checked = 0;           /* bytes compared so far, bounded per input */

   /* What the channel last asked for. */
   uint8 *want = NULL;
   uint32 minimum = 0;
   uint32 space = 0;
   uint32 got = 0;
};


/* A count for the next reader: mostly small, sometimes past the maximum. */
uint32
NextCount(Model &m)
{
   uint8 kind = m.in.Byte();
   switch (kind >> 5) {
   case 0:
   case 1:
   case 2:
      return kind & 31;
   case 3:
   case 4:
      return m.in.Byte();
   case 5:
      return m.in.U16() & 0x3FFF;
   case 6:
      /* Up to the channel's own maximum, when that is small enough to allocate. */
      return m.channel->maxSize <= (1u << 20) ? m.in.U16() * 17 % (m.channel->maxSize + 2) : 100;
   default: {
      static const uint32 huge[] = {0x55555555, 0xFFFFFFFF, 0x7FFFFFFF, 0x55555554};
      uint8 which = m.in.Byte();
      if (which & 4) {
         return (uint32)std::min<uint64>(m.largestBuffer + 1 + (which >> 3), 0xFFFFFFFF);
      }
      return huge[which & 3];
   }
   }
}


KVNCStatus
Reader(void *ctx, uint8 *data, uint32 n)
{
   Model &m = *(Model *)ctx;
   KVNCReadChannel *c = m.channel;

   FUZZ_CHECK(data == c->buffer + c->consumed);
   FUZZ_CHECK(c->consumption == n);
   for (uint32 i = 0; i < n; i++) {
      FUZZ_CHECK(data[i] == StreamByte(m.spanStart + i));
   }
   m.checked += n;
   if (m.in.Empty() || m.checked > (64u << 20)) {
      m.stopped = true;
      return KVNC_STATUS_RETRY;
   }

   uint8 op = m.in.Byte();
   if (op & 0x10) {
      uint32 k = n == 0 ? 0 : m.in.Byte() % (n + 1);
      FUZZ_CHECK(KVNCReadChannel_SpanTail(c, k) == data + n - k);
      KVNCReadChannel_Unconsume(c, k);
   }
   if ((op & 0x0F) == 0x0F) {
      /* A failing reader: its bytes stay for the next run, which asks for count. */
      uint32 count = NextCount(m);
      KVNCReadChannel_ReadNext(c, count, Reader);
      m.nextOverflows = !m.fixed && count > m.largestBuffer;
      return KVNC_STATUS_RETRY + (op >> 7);
   }

   uint32 count = NextCount(m);
   if (op & 0x20) {
      KVNCReadChannel_ReadAgain(c, count, Reader);
   } else {
      KVNCReadChannel_ReadNext(c, count, Reader);
      m.spanStart += c->consumption;
   }
   m.expectOverflow = !m.fixed && count > m.largestBuffer;
   return KVNC_STATUS_SUCCESS;
}


void
Receive(void *ctx, uint8 *buffer, uint32 minimum, uint32 space)
{
   Model &m = *(Model *)ctx;
   KVNCReadChannel *c = m.channel;

   FUZZ_CHECK(m.want == NULL);
   FUZZ_CHECK(buffer == c->buffer + c->filled);
   FUZZ_CHECK(space == c->allocated - c->filled);
   FUZZ_CHECK(minimum >= 1 && minimum <= space);
   /* Asked only when the next reader's bytes are short, after the tail moved to the start. */
   FUZZ_CHECK(c->consumed == 0 && c->filled + minimum == c->needed);
   FUZZ_CHECK(!m.expectOverflow);
   m.want = buffer;
   m.minimum = minimum;
   m.space = space;
   m.got = 0;
}


/* Checks what a run of readers answered; false when the channel is done. */
bool
CheckStatus(Model &m, KVNCStatus status)
{
   if (m.expectOverflow) {
      FUZZ_CHECK(status == KVNC_STATUS_NO_MEMORY && m.channel->overflow);
      return false;
   }
   FUZZ_CHECK(!m.channel->overflow);
   if (m.stopped) {
      FUZZ_CHECK(status == KVNC_STATUS_RETRY);
      return false;
   }
   if (status != KVNC_STATUS_SUCCESS) {
      FUZZ_CHECK(status == KVNC_STATUS_RETRY || status == KVNC_STATUS_RETRY + 1);
      m.expectOverflow = m.nextOverflows;
      return true;
   }
   if (m.fixed) {
      /* A fixed channel stops only when the next reader wants more than is left. */
      FUZZ_CHECK(m.spanStart + m.channel->needed > m.fixedLength);
      return false;
   }
   FUZZ_CHECK(m.want != NULL);
   return true;
}


/* Largest size reached by doubling from the start size within the maximum. */
uint64
LargestBuffer(const KVNCReadChannel *c)
{
   if (c->startSize == 0) {
      return 0;
   }
   uint64 s = c->startSize;
   while (s * 2 <= c->maxSize) {
      s *= 2;
   }
   return s;
}

} // namespace


extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   KVRMemMgrInitPoolData();
   return 0;
}


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   Model m;
   m.in = {data, size};

   uint8 kind = m.in.Byte();
   if (kind & 0x80) {
      /* A fixed channel over a buffer of the stream's first bytes. */
      m.fixed = true;
      m.fixedLength = m.in.U16();
      uint8 *bytes = (uint8 *)malloc(std::max<uint64>(m.fixedLength, 1));
      for (uint64 i = 0; i < m.fixedLength; i++) {
         bytes[i] = StreamByte(i);
      }
      m.channel = KVNCReadChannel_CreateFixed(bytes, (uint32)m.fixedLength, &m);
      FUZZ_CHECK(m.channel != NULL);
   } else {
      static const uint32 maxima[] = {0, 0x20000, 0x7FFFFFFE, 3, 64, 4096, 10000, 1 << 20};
      m.channel = KVNCReadChannel_Create(maxima[kind & 7], Receive, &m, &m);
      FUZZ_CHECK(m.channel != NULL);
   }
   m.largestBuffer = LargestBuffer(m.channel);

   KVNCReadChannel_ReadNext(m.channel, NextCount(m), Reader);
   if (!m.fixed && m.channel->needed > m.largestBuffer) {
      m.expectOverflow = true;
   }
   bool going = CheckStatus(m, KVNCReadChannel_Start(m.channel));

   while (going) {
      if (m.fixed || m.want == NULL) {
         /* A reader failed: run again over the same bytes. */
         going = CheckStatus(m, KVNCReadChannel_Start(m.channel));
         continue;
      }
      if (m.in.Empty()) {
         break;
      }
      uint32 k = std::min<uint32>(m.in.U16() % 4097 + 1, m.space - m.got);
      for (uint32 i = 0; i < k; i++) {
         m.want[m.got + i] = StreamByte(m.sent + i);
      }
      m.sent += k;
      m.got += k;
      if (m.got >= m.minimum) {
         uint32 arrived = m.got;
         m.want = NULL;
         going = CheckStatus(m, KVNCReadChannel_BytesArrived(m.channel, arrived));
      }
   }

   if (!m.fixed) {
      FUZZ_CHECK(m.channel->allocated <= m.channel->maxSize || m.channel->allocated == 0);
      KVNCReadChannel_Destroy(m.channel);
   } else {
      KVNCReadChannel_DestroyFixed(m.channel);
   }
   return 0;
}
