/*
 * The VNC layer's data paths. The read channel takes a server stream of
 * Raw rectangles (one 1920x1080x32 frame in strips of 64 rows) in 64 KiB
 * arrivals, each copied into the space the channel offers as a socket
 * receive would, with readers of the message header, the rectangle
 * headers and the payloads; beside it the bare copy of the same bytes in
 * the same pieces, the physical limit. The bit reader decodes a generated
 * mask stream of gamma and Rice codes.
 */

#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "kvncBitStream.h"
#include "kvncReadChannel.h"
#include "kvrMemMgr.h"
#include "kvrRole.h"

void KVRRole_CheckHostEvents(Bool) {}
Bool KVRRole_AllowUnsafeFeatures(void) { return FALSE; }

namespace {

constexpr uint32 WIDTH = 1920;
constexpr uint32 HEIGHT = 1080;
constexpr uint32 STRIP = 64;
constexpr size_t ARRIVAL = 64 * 1024;

void
Put16(std::vector<uint8> &v, uint32 x)
{
   v.push_back((uint8)(x >> 8));
   v.push_back((uint8)x);
}


/* One FramebufferUpdate of Raw strips. */
const std::vector<uint8> &
RawFrame()
{
   static std::vector<uint8> stream = [] {
      std::vector<uint8> v;
      uint32 rects = (HEIGHT + STRIP - 1) / STRIP;
      v.push_back(0);
      v.push_back(0);
      Put16(v, rects);
      std::mt19937 rng(1);
      for (uint32 y = 0; y < HEIGHT; y += STRIP) {
         uint32 h = std::min(STRIP, HEIGHT - y);
         Put16(v, 0);
         Put16(v, y);
         Put16(v, WIDTH);
         Put16(v, h);
         for (int i = 0; i < 4; i++) {
            v.push_back(0);   /* encoding 0, Raw */
         }
         size_t start = v.size();
         v.resize(start + (size_t)WIDTH * h * 4);
         for (size_t i = start; i < v.size(); i += 4) {
            uint32 px = rng();
            memcpy(&v[i], &px, 4);
         }
      }
      return v;
   }();
   return stream;
}


/* A decoder's skeleton: message header, rectangle headers, payloads. */
struct Decoder {
   KVNCReadChannel *channel;
   uint32 rectsLeft = 0;
   uint64 payloadBytes = 0;
   uint64 frames = 0;

   static uint32 Be16(const uint8 *p) { return (uint32)p[0] << 8 | p[1]; }

   static KVNCStatus Message(void *ctx, uint8 *data, uint32)
   {
      Decoder *d = (Decoder *)ctx;
      d->rectsLeft = Be16(data + 2);
      KVNCReadChannel_ReadNext(d->channel, 12, RectHeader);
      return KVNC_STATUS_SUCCESS;
   }

   static KVNCStatus RectHeader(void *ctx, uint8 *data, uint32)
   {
      Decoder *d = (Decoder *)ctx;
      uint32 bytes = Be16(data + 4) * Be16(data + 6) * 4;
      KVNCReadChannel_ReadNext(d->channel, bytes, Payload);
      return KVNC_STATUS_SUCCESS;
   }

   static KVNCStatus Payload(void *ctx, uint8 *data, uint32 n)
   {
      Decoder *d = (Decoder *)ctx;
      benchmark::DoNotOptimize(data[n - 1]);
      d->payloadBytes += n;
      if (--d->rectsLeft > 0) {
         KVNCReadChannel_ReadNext(d->channel, 12, RectHeader);
      } else {
         d->frames++;
         KVNCReadChannel_ReadNext(d->channel, 4, Message);
      }
      return KVNC_STATUS_SUCCESS;
   }
};


/* Where the channel wants bytes; the socket fills it from its arrivals. */
struct Socket {
   uint8 *want = NULL;
   uint32 minimum = 0;
   uint32 space = 0;
   uint32 got = 0;

   static void Receive(void *ctx, uint8 *buffer, uint32 minimum, uint32 space)
   {
      Socket *s = (Socket *)ctx;
      s->want = buffer;
      s->minimum = minimum;
      s->space = space;
      s->got = 0;
   }
};


void
BM_ReadChannelRawFrame(benchmark::State &state)
{
   const std::vector<uint8> &stream = RawFrame();
   KVRMemMgrInitPoolData();
   Socket socket;
   Decoder decoder;
   decoder.channel = KVNCReadChannel_Create(0x7FFFFFFE, Socket::Receive, &socket, &decoder);
   KVNCReadChannel_ReadNext(decoder.channel, 4, Decoder::Message);
   KVNCReadChannel_Start(decoder.channel);

   for (auto _ : state) {
      for (size_t off = 0; off < stream.size(); off += ARRIVAL) {
         size_t left = std::min(ARRIVAL, stream.size() - off);
         const uint8 *src = stream.data() + off;
         /* One arrival: copied in as often as the offered space takes it. */
         while (left > 0) {
            size_t k = std::min<size_t>(left, socket.space - socket.got);
            memcpy(socket.want + socket.got, src, k);
            socket.got += (uint32)k;
            src += k;
            left -= k;
            if (socket.got >= socket.minimum) {
               KVNCReadChannel_BytesArrived(decoder.channel, socket.got);
            }
         }
      }
   }
   if ((int64_t)decoder.frames != (int64_t)state.iterations()) {
      state.SkipWithError("frames lost");
   }
   state.SetBytesProcessed((int64_t)(stream.size() * state.iterations()));
   state.counters["bufferKiB"] = decoder.channel->allocated / 1024.0;
   KVNCReadChannel_Destroy(decoder.channel);
   KVRMemMgr_Exit();
}
BENCHMARK(BM_ReadChannelRawFrame)->Unit(benchmark::kMillisecond);


/* The same bytes in the same pieces into a buffer as large as the channel's. */
void
BM_MemcpyRawFrame(benchmark::State &state)
{
   const std::vector<uint8> &stream = RawFrame();
   std::vector<uint8> dest(698880);
   for (auto _ : state) {
      size_t at = 0;
      for (size_t off = 0; off < stream.size(); off += ARRIVAL) {
         size_t left = std::min(ARRIVAL, stream.size() - off);
         const uint8 *src = stream.data() + off;
         while (left > 0) {
            size_t k = std::min(left, dest.size() - at);
            memcpy(dest.data() + at, src, k);
            benchmark::DoNotOptimize(dest.data());
            at = (at + k) % dest.size();
            src += k;
            left -= k;
         }
      }
      benchmark::ClobberMemory();
   }
   state.SetBytesProcessed((int64_t)(stream.size() * state.iterations()));
}
BENCHMARK(BM_MemcpyRawFrame)->Unit(benchmark::kMillisecond);


/* Run lengths and tile values as a mask coder writes them. */
struct MaskStream {
   std::vector<uint8> bytes;
   size_t codes = 0;
};

void
Collect(void *ctx, uint8 *buffer, uint32 length)
{
   std::vector<uint8> *out = (std::vector<uint8> *)ctx;
   out->insert(out->end(), buffer, buffer + length);
}

const MaskStream &
GeneratedMasks()
{
   static MaskStream masks = [] {
      MaskStream m;
      std::mt19937 rng(3);
      std::geometric_distribution<uint32> runs(0.15);
      std::geometric_distribution<uint32> values(0.3);
      uint8 buffer[4096];
      KVNCBitStream w;
      KVNCBitStream_InitWriter(&w, buffer, sizeof buffer, Collect, &m.bytes);
      for (int i = 0; i < 1 << 20; i++) {
         KVNCBitStream_WriteGamma(&w, runs(rng) + 1);
         /*
          * Rice, k 2, max 255: the quotient in unary ended by a 1, past 16
          * zeros as an exp-Golomb rest; then 2 bits.
          */
         uint32 v = std::min(values(rng), 255u);
         uint32 q = v >> 2;
         if (q < 16) {
            KVNCBitStream_WriteBits(&w, q + 1, 1);
         } else {
            KVNCBitStream_WriteBits(&w, 16, 0);
            KVNCBitStream_WriteGamma(&w, q - 16 + 1);
         }
         KVNCBitStream_WriteBits(&w, 2, v & 3);
         m.codes += 2;
      }
      KVNCBitStream_Finish(&w);
      return m;
   }();
   return masks;
}


void
BM_BitReaderGammaRice(benchmark::State &state)
{
   const MaskStream &m = GeneratedMasks();
   for (auto _ : state) {
      KVNCBitStream r;
      KVNCBitStream_InitReader(&r, m.bytes.data(), (uint32)m.bytes.size());
      uint64 sum = 0;
      for (size_t i = 0; i < m.codes; i += 2) {
         sum += KVNCBitStream_ReadGamma(&r);
         sum += KVNCBitStream_ReadRice(&r, 255, 2);
      }
      benchmark::DoNotOptimize(sum);
   }
   state.SetItemsProcessed((int64_t)(m.codes * state.iterations()));
   state.SetBytesProcessed((int64_t)(m.bytes.size() * state.iterations()));
}
BENCHMARK(BM_BitReaderGammaRice)->Unit(benchmark::kMillisecond);

} // namespace
