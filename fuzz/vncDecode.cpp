/*
 * The RFB decoder against server bytes. The first input byte chooses
 * where the server's bytes start: at the version string (the handshake
 * readers), or after a fixed handshake that leaves a 64x64 32-bit
 * framebuffer (the message loop and rectangles). The second byte bounds
 * the size of each arrival, so that readers meet their bytes split at
 * every place. Whatever the bytes, the decoder must end with a status,
 * never a crash or a write outside its buffers; what it sends is dropped.
 * Audio messages are decoded: every chunk must be whole 16-bit frames of
 * a usable format.
 */

#include <stdint.h>

#include "fuzzUtil.h"
#include "vncFuzzDecoder.h"

namespace {

void
AudioData(void *ctx, uint8 *pcm, uint32 bytes, uint32 sampleRate, uint32 sampleSize,
          uint32 containerSize, uint32 channels, uint32 flags, uint64 tsMicros)
{
   (void)ctx;
   (void)flags;
   (void)tsMicros;
   FUZZ_CHECK(sampleRate >= 8000 && sampleRate <= 192000);
   FUZZ_CHECK(channels >= 1 && channels <= 8);
   FUZZ_CHECK(sampleSize == 16 && containerSize == 16);
   FUZZ_CHECK(bytes % (channels * 2) == 0);
   if (bytes > 0) {
      /* Touches every byte, so that a short buffer shows. */
      volatile uint8 sum = 0;
      for (uint32 i = 0; i < bytes; i++) {
         sum = (uint8)(sum + pcm[i]);
      }
   }
}


void
AudioMixer(void *ctx, uint32 channel, uint32 type, uint32 value)
{
   (void)ctx;
   (void)value;
   FUZZ_CHECK(channel < 3 && type <= 1);
}

}  // namespace


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   VncFuzzSetUp();
   FuzzPadded padded(data, size, 2);
   data = padded.Data();
   size = padded.Size();
   bool fromServerInit = (data[0] & 1) != 0;
   size_t chunk = 1 + data[1] * 37u;
   data += 2;
   size -= 2;

   VncFuzzReceiver r;
   KVNCDecodeCallbacks cb = {};
   cb.recv = VncFuzzRecv;
   cb.send = VncFuzzSend;
   cb.audioData = AudioData;
   cb.audioMixer = AudioMixer;
   KVNCDecodeConfig config = {};
   config.maxCursorSize = 64;
   config.maxCursorBytes = 0x4000;
   KVNCDecode *d = NULL;
   KVNCDecode_Create(&config, &cb, &d);
   if (KVNCDecode_Start(d, &r, "password") == KVNC_STATUS_SUCCESS) {
      bool going = true;
      if (fromServerInit) {
         going = VncFuzzFeed(d, &r, kVncFuzzHandshake, sizeof kVncFuzzHandshake, SIZE_MAX);
         FUZZ_CHECK(going);
      }
      if (going) {
         VncFuzzFeed(d, &r, data, size, chunk);
      }
   }
   KVNCDecode_Destroy(d);
   return 0;
}
