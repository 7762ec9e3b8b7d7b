/*
 * vncFuzzDecoder.h --
 *
 *    A decoder for the VNC fuzz targets: a receive callback that takes
 *    whatever buffer the decoder offers, a send callback that drops what
 *    it builds, the bytes of a fixed handshake that leaves a 64x64 32-bit
 *    framebuffer (3.8, security None, depth 24), and a feed that hands
 *    bytes over in arrivals of at most a given size.
 */

#ifndef VNC_FUZZ_DECODER_H
#define VNC_FUZZ_DECODER_H

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "kvncDecode.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"

struct VncFuzzReceiver {
   uint8 *buffer = NULL;
   uint32 space = 0;
};


inline void
VncFuzzRecv(void *ctx, uint8 *buffer, uint32 minimum, uint32 space)
{
   (void)minimum;
   VncFuzzReceiver *r = (VncFuzzReceiver *)ctx;
   r->buffer = buffer;
   r->space = space;
}


inline void
VncFuzzSend(void *ctx, uint8 *buffer, uint32 length)
{
   (void)ctx;
   (void)length;
   KVNCDecode_SendFreed(buffer);
}


/* A 3.8 handshake with security None and ServerInit of 64x64 at 32 bits, depth 24. */
inline const uint8 kVncFuzzHandshake[] = {
   'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n',
   1, 1,
   0, 0, 0, 0,
   0, 64, 0, 64, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0,
   0, 0, 0, 0,
};


/* The memory pools and the configuration, once per process. */
inline void
VncFuzzSetUp(void)
{
   static bool ready = false;
   if (!ready) {
      KVRMemMgrInitPoolData();
      KVRConfig_Read();
      ready = true;
   }
}


/* A started decoder with the fuzz callbacks; NULL when it cannot start. */
inline KVNCDecode *
VncFuzzDecoder(VncFuzzReceiver *r)
{
   KVNCDecodeCallbacks cb = {};
   cb.recv = VncFuzzRecv;
   cb.send = VncFuzzSend;
   KVNCDecodeConfig config = {};
   config.maxCursorSize = 64;
   config.maxCursorBytes = 0x4000;
   KVNCDecode *d = NULL;
   KVNCDecode_Create(&config, &cb, &d);
   if (KVNCDecode_Start(d, r, "password") != KVNC_STATUS_SUCCESS) {
      KVNCDecode_Destroy(d);
      return NULL;
   }
   return d;
}


/* Feeds bytes in arrivals of at most chunk; false once the decoder stopped. */
inline bool
VncFuzzFeed(KVNCDecode *d, VncFuzzReceiver *r, const uint8 *data, size_t size, size_t chunk)
{
   size_t pos = 0;
   while (pos < size) {
      uint32 n = (uint32)std::min<size_t>({ size - pos, r->space, chunk });
      if (n == 0) {
         return false;
      }
      uint8 *at = r->buffer;
      r->buffer += n;
      r->space -= n;
      memcpy(at, data + pos, n);
      pos += n;
      if (KVNCDecode_BytesArrived(d, n) != KVNC_STATUS_SUCCESS) {
         return false;
      }
   }
   return true;
}



/*
 * A decoder after the fixed handshake is given bytes in arrivals of at
 * most chunk, and destroyed; whatever the bytes, it must end with a
 * status.
 */
inline void
VncFuzzPlayAfterHandshake(const uint8 *bytes, size_t size, size_t chunk)
{
   VncFuzzReceiver r;
   KVNCDecode *d = VncFuzzDecoder(&r);
   if (d == NULL) {
      return;
   }
   if (VncFuzzFeed(d, &r, kVncFuzzHandshake, sizeof kVncFuzzHandshake, SIZE_MAX)) {
      VncFuzzFeed(d, &r, bytes, size, chunk);
   } else {
      abort();   /* the fixed handshake must always pass */
   }
   KVNCDecode_Destroy(d);
}


/* Big-endian pieces of the server's bytes. */
typedef std::vector<uint8> VncFuzzBytes;

inline void
VncFuzzPut16(VncFuzzBytes &b, uint32 v)
{
   b.push_back((uint8)(v >> 8));
   b.push_back((uint8)v);
}


inline void
VncFuzzPut32(VncFuzzBytes &b, uint32 v)
{
   VncFuzzPut16(b, v >> 16);
   VncFuzzPut16(b, v);
}


inline void
VncFuzzPutRect(VncFuzzBytes &b, uint32 x, uint32 y, uint32 w, uint32 h, int32 encoding)
{
   VncFuzzPut16(b, x);
   VncFuzzPut16(b, y);
   VncFuzzPut16(b, w);
   VncFuzzPut16(b, h);
   VncFuzzPut32(b, (uint32)encoding);
}


/* The pixel formats of 16 (depth 16, 5-6-5) and 32 bits (depth 24) a pixel. */
inline const uint8 kVncFuzzFormat16[16] = { 16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0 };
inline const uint8 kVncFuzzFormat32[16] = { 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0 };

#endif /* VNC_FUZZ_DECODER_H */
