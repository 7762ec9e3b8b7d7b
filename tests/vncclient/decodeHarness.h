/*
 * decodeHarness.h --
 *
 *    A decoder with a recording callback table and no socket: the test
 *    plays the server by feeding bytes into the buffer the decoder's
 *    receive asked for, collects what the decoder sends, and reads the
 *    reports of the other callbacks as lines in call order.
 */

#ifndef DECODE_HARNESS_H
#define DECODE_HARNESS_H

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "kvncBitStream.h"
#include "kvncDecodeInt.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "preference.h"
#include "rasterCursor.h"

/* Composes server messages as byte vectors and plays them into a decoder, keeping what comes back
   for a test to compare. The Put helpers append single fields, and the larger builders are made of
   them. The decoder's receive callback only notes where bytes are wanted and how many; Feed copies
   script bytes there and calls KVNCDecode_BytesArrived, during which the decoder may ask again.
   The callbacks find their harness through the context pointer given at Start. Start or Handshake
   has to come before Feed, because until the decoder asks for bytes there is no room to copy into. */
typedef std::vector<uint8> Bytes;

/* Big-endian pieces of a byte script. */
inline void Put8(Bytes &b, uint32 v) { b.push_back((uint8)v); }
/* Put8 keeps the low 8 bits, so higher bits drop out without a mask: 0x12345 is written as 23 45. */
inline void Put16(Bytes &b, uint32 v) { Put8(b, v >> 8); Put8(b, v); }
inline void Put32(Bytes &b, uint32 v) { Put16(b, v >> 16); Put16(b, v); }
/* Least significant byte first: 0x01020304 becomes 04 03 02 01. */
inline void
Put32LE(Bytes &b, uint32 v)
{
   for (int i = 0; i < 4; i++) {
      Put8(b, v >> (8 * i));
   }
}
/* Takes strings as well as byte vectors; the cast keeps the bits of a negative char. The source
   must not be b itself, since push_back invalidates the end iterator the loop holds. */
template <typename Range>
inline void
PutRange(Bytes &b, const Range &more)
{
   b.reserve(b.size() + more.size());
   for (auto byte : more) {
      b.push_back((uint8)byte);
   }
}
inline void PutText(Bytes &b, const std::string &s) { PutRange(b, s); }
inline void PutBytes(Bytes &b, const Bytes &more) { PutRange(b, more); }

/* A 32-bit little-endian true-colour pixel format, depth 24. */
inline Bytes
PixelFormat32(uint8 depth = 24, uint8 bpp = 32, uint8 trueColor = 1)
{
   /* On the wire bits per pixel precede depth, the reverse of the parameter order. The 0 is the
      big-endian flag. */
   Bytes b = { bpp, depth, 0, trueColor };
   Put16(b, 255);
   Put16(b, 255);
   Put16(b, 255);
   /* Shifts of red, green and blue, which put a pixel at 0x00RRGGBB. The three zeros after them
      are padding that brings the structure to 16 bytes. */
   Put8(b, 16);
   Put8(b, 8);
   Put8(b, 0);
   Put8(b, 0);
   Put8(b, 0);
   Put8(b, 0);
   return b;
}

inline Bytes
ServerInit(uint32 width, uint32 height, const std::string &name = "test",
           const Bytes &pf = PixelFormat32())
{
   Bytes b;
   Put16(b, width);
   Put16(b, height);
   PutBytes(b, pf);
   /* The length counts bytes and has no terminator: with the name "test" the message is 2 + 2 + 16
      + 4 + 4 = 28 bytes. */
   Put32(b, (uint32)name.size());
   PutText(b, name);
   return b;
}

/* A rectangle header. */
inline void
PutRect(Bytes &b, uint32 x, uint32 y, uint32 w, uint32 h, int32 encoding)
{
   Put16(b, x);
   Put16(b, y);
   Put16(b, w);
   Put16(b, h);
   /* Negative encodings go out in two's complement, so -239 is sent as FF FF FF 11. */
   Put32(b, (uint32)encoding);
}

/* An update-cache tile mask: the first run's value, then the runs' lengths in Elias gamma. */
inline Bytes
UpdateCacheMask(bool first, std::initializer_list<uint32> runs)
{
   struct Sink {
      static void Flush(void *ctx, uint8 *buffer, uint32 length)
      {
         Bytes *out = (Bytes *)ctx;
         /* Appends, so that successive flushes of the small buffer join up in order. */
         out->insert(out->end(), buffer, buffer + length);
      }
   };
   Bytes out;
   uint8 buffer[64];
   KVNCBitStream s;
   KVNCBitStream_InitWriter(&s, buffer, sizeof buffer, Sink::Flush, &out);
   KVNCBitStream_WriteBits(&s, 1, first ? 1 : 0);
   for (uint32 run : runs) {
      /* Elias gamma has no code for 0, so a run must be at least 1. For true and { 3, 5 } the
         pieces are 1, 011 and 00101. */
      KVNCBitStream_WriteGamma(&s, run);
   }
   KVNCBitStream_Finish(&s);
   return out;
}

/* A FramebufferUpdate header announcing count rectangles. */
inline void
PutUpdate(Bytes &b, uint32 count)
{
   Put8(b, 0);
   Put8(b, 0);
   /* The count is cut to 16 bits, and the caller must append that many rectangles itself. */
   Put16(b, count);
}

/* Start hands out this object's address and the destructor destroys d, so a started harness must
   not be copied or moved. */
struct DecodeHarness {
   KVNCDecode *d = NULL;
   KVNCDecodeCallbacks cb{};
   KVNCDecodeConfig config{};
   uint8 *recvBuffer = NULL;
   /* Recorded for tests to look at; Feed does not hold its pieces to this minimum. */
   uint32 recvMinimum = 0;
   uint32 recvSpace = 0;
   uint32 recvCount = 0;
   Bytes sent;                        /* everything the decoder sent, in order */
   std::vector<Bytes> messages;       /* the same, one entry per send */
   std::vector<std::string> calls;    /* reports of the other callbacks */
   std::vector<KVNCStatus> errors;
   Bytes cutText;
   std::vector<uint16> colors;
   KVNCMode mode{};
   uint32 modeChanges = 0;
   std::vector<KVNCScreen> screens;
   const RasterCursorImage *cursor = NULL;   /* the decoder's, as last defined */

   static DecodeHarness *Of(void *ctx) { return (DecodeHarness *)ctx; }

   DecodeHarness()
   {
      cb.recv = [](void *ctx, uint8 *buffer, uint32 minimum, uint32 space) {
         DecodeHarness *h = Of(ctx);
         h->recvBuffer = buffer;
         h->recvMinimum = minimum;
         h->recvSpace = space;
         h->recvCount++;
      };
      /* The bytes are copied twice before KVNCDecode_SendFreed gives the buffer back, so nothing
         reads it afterwards. */
      cb.send = [](void *ctx, uint8 *buffer, uint32 length) {
         DecodeHarness *h = Of(ctx);
         h->sent.insert(h->sent.end(), buffer, buffer + length);
         h->messages.emplace_back(buffer, buffer + length);
         KVNCDecode_SendFreed(buffer);
      };
      cb.error = [](void *ctx, KVNCStatus status) { Of(ctx)->errors.push_back(status); };
      cb.modeChange = [](void *ctx, const KVNCMode *m, const KVNCScreen *s, uint16 count,
                         uint8 *fb) {
         DecodeHarness *h = Of(ctx);
         (void)fb;
         h->mode = *m;
         h->modeChanges++;
         h->screens.assign(s, s + count);
      };
      cb.serverInit = [](void *ctx, const uint8 *, uint32 length) {
         Of(ctx)->calls.push_back("serverInit(" + std::to_string(length) + ")");
      };
      cb.colorMap = [](void *ctx, const uint16 *t, uint32 first, uint32 end) {
         DecodeHarness *h = Of(ctx);
         /* Three values an entry, with end exclusive: first 2 and end 5 copy 9 values. colors[0]
            belongs to entry first, not to entry 0. */
         h->colors.assign(t, t + 3 * (end - first));
         h->calls.push_back("colorMap(" + std::to_string(first) + "," + std::to_string(end) +
                            ")");
      };
      cb.mouseMode = [](void *ctx, uint16 caps, uint8 a, uint8 c, uint8 e) {
         Of(ctx)->calls.push_back("mouseMode(" + std::to_string(caps) + "," +
                                  std::to_string(a) + "," + std::to_string(c) + "," +
                                  std::to_string(e) + ")");
      };
      cb.typematic = [](void *ctx, uint32 delay, uint32 period) {
         Of(ctx)->calls.push_back("typematic(" + std::to_string(delay) + "," +
                                  std::to_string(period) + ")");
      };
      cb.cutText = [](void *ctx, const uint8 *text, uint32 length) {
         Of(ctx)->cutText.assign(text, text + length);
         Of(ctx)->calls.push_back("cutText(" + std::to_string(length) + ")");
      };
      cb.ledState = [](void *ctx, uint32 leds) {
         Of(ctx)->calls.push_back("ledState(" + std::to_string(leds) + ")");
      };
      cb.frameStamp = [](void *ctx, uint64 stamp) {
         char text[40];
         /* The longest text is 13 + 16 + 1 characters and a terminator, 31 bytes, which fits. */
         snprintf(text, sizeof text, "frameStamp(0x%llx)", (unsigned long long)stamp);
         Of(ctx)->calls.push_back(text);
      };
      cb.updateRect = [](void *ctx, uint32 x, uint32 y, uint32 w, uint32 h) {
         Of(ctx)->calls.push_back("updateRect(" + std::to_string(x) + "," + std::to_string(y) +
                                  "," + std::to_string(w) + "," + std::to_string(h) + ")");
      };
      cb.defineCursor = [](void *ctx, const RasterCursorImage *c) {
         Of(ctx)->cursor = c;
         Of(ctx)->calls.push_back(c == NULL ? std::string("defineCursor(none)")
                                            : "defineCursor(" + std::to_string(c->type) + "," +
                                                 std::to_string(c->width) + "x" +
                                                 std::to_string(c->height) + ")");
      };
      cb.cursorVisible = [](void *ctx, uint8 visible) {
         Of(ctx)->calls.push_back("cursorVisible(" + std::to_string(visible) + ")");
      };
      cb.cursorPosition = [](void *ctx, int32 x, int32 y) {
         Of(ctx)->calls.push_back("cursorPosition(" + std::to_string(x) + "," +
                                  std::to_string(y) + ")");
      };
      cb.grabPointResync = [](void *ctx, uint8 flag) {
         Of(ctx)->calls.push_back("grabPointResync(" + std::to_string(flag) + ")");
      };
      /* Here the context comes last, unlike in the other callbacks. */
      cb.updateDone = [](KVNCDecode *, uint32, void *ctx) {
         Of(ctx)->calls.push_back("updateDone");
      };
      cb.firstUpdateDone = [](void *ctx) { Of(ctx)->calls.push_back("firstUpdateDone"); };
      config.maxCursorSize = 64;
      config.maxCursorBytes = 0x4000;
   }

   ~DecodeHarness() { KVNCDecode_Destroy(d); }

   /* Meant to be called once per harness: a second call would overwrite d, and the destructor
      destroys only the last decoder. */
   KVNCStatus Start(const char *password = NULL)
   {
      KVNCDecode_Create(&config, &cb, &d);
      return KVNCDecode_Start(d, this, password);
   }

   /* Feeds bytes as the server would, in pieces of at most chunk bytes. */
   KVNCStatus Feed(const Bytes &bytes, size_t chunk = SIZE_MAX)
   {
      size_t pos = 0;
      KVNCStatus status = KVNC_STATUS_SUCCESS;
      while (pos < bytes.size() && status == KVNC_STATUS_SUCCESS) {
         /* With 10 bytes left, room for 4 and a chunk of 3, this takes 3. A chunk of 0 also ends
            in the error below. */
         uint32 n = (uint32)std::min<size_t>({ bytes.size() - pos, recvSpace, chunk });
         if (n == 0) {
            return KVNC_STATUS_INTERNAL;   /* nothing asked for: the test's script is off */
         }
         uint8 *at = recvBuffer;
         /* Room and position move on before KVNCDecode_BytesArrived, because the decoder may call
            recv from inside it and set both anew. If it does not, the next piece continues right
            behind this one. */
         recvSpace -= n;
         recvBuffer += n;
         memcpy(at, bytes.data() + pos, n);
         pos += n;
         status = KVNCDecode_BytesArrived(d, n);
      }
      /* After a failure the rest of the bytes stay unfed; an empty script succeeds without
         reaching the decoder. */
      return status;
   }

   KVNCStatus Feed(const std::string &text) { return Feed(Bytes(text.begin(), text.end())); }

   /* A 3.8 handshake with security None up to the message loop. */
   KVNCStatus Handshake(uint32 width = 64, uint32 height = 64,
                        const Bytes &pf = PixelFormat32())
   {
      Bytes b;
      PutText(b, "RFB 003.008\n");
      /* One security type on offer, type 1 (None), then a 32-bit result of 0 for success. */
      Put8(b, 1);
      Put8(b, 1);
      Put32(b, 0);
      PutBytes(b, ServerInit(width, height, "desk", pf));
      KVNCStatus status = Start();
      if (status == KVNC_STATUS_SUCCESS) {
         status = Feed(b);
      }
      /* Tests then see only what follows the handshake. The mode, modeChanges, screens, errors and
         recvCount keep what it left. */
      messages.clear();
      sent.clear();
      calls.clear();
      return status;
   }

   uint8 *Pixels() { return KVNCDecode_GetFramebuffer(d); }
   uint32 Stride() { return KVNCDecode_GetMode(d)->stride; }
   /* Valid for 4-byte pixels inside the framebuffer only, as nothing is checked. With a stride of
      256, pixel (3, 2) is read at 2 * 256 + 12 = 524. */
   uint32 Pixel(uint32 x, uint32 y)
   {
      uint32 v;
      memcpy(&v, Pixels() + y * Stride() + 4 * x, 4);
      return v;
   }
};

/*
 * Memory pools, and the configuration record at its defaults (the system
 * layers only) with settings on top.
 */
inline void
DecodeTestSetUp(const std::vector<std::string> &settings = {})
{
   KVRMemMgr_Exit();
   KVRMemMgrInitPoolData();
   Preference_Exit();
   Preference_CreateStateSystemOnly();
   /* Settings go in after the fresh preference state, which would otherwise replace them, and
      before KVRConfig_Read, so that the record is read with them in place. */
   for (const std::string &s : settings) {
      Preference_SetFromString(s.c_str(), TRUE);
   }
   KVRConfig_Free();
   KVRConfig_Read();
}

#endif /* DECODE_HARNESS_H */
