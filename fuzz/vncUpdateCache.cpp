/*
 * Update-cache sequences against a decoder after a fixed handshake that
 * leaves a 64x64 32-bit framebuffer. The first input byte bounds the size
 * of each arrival; then records, each opened by a kind byte (modulo 6):
 *
 *    0  an UpdateCache rectangle: operation, slot, x, y, width, height,
 *       payload length n (one byte each) and n payload bytes;
 *    1  an Init with a well-formed payload: entry count, size in units of
 *       64 KiB, and a flags byte shifted left by one;
 *    2  a solid fill (TightPNG 0x80): x, y, width, height, red, green, blue;
 *    3  a Raw rectangle: x, y, width % 9, height % 9, a pattern seed;
 *    4  a ModeChange to 64x64 at 16 (odd byte) or 32 bits per pixel;
 *    5  the end of the current update (the next records start another).
 *
 * Entries are opened, filled, placed, restored and saved in any order
 * the bytes say, across updates and pixel sizes; whatever they say, the
 * decoder ends with a status and writes inside its buffers only.
 */

#include "kvncUtil.h"
#include "fuzzUtil.h"
#include "vncFuzzDecoder.h"

namespace {

typedef VncFuzzBytes Bytes;

/* One FramebufferUpdate being collected. */
struct Update {
   Bytes rects;
   uint32 count = 0;

   void AppendTo(Bytes &out) const
   {
      out.insert(out.end(), { 0, 0 });
      VncFuzzPut16(out, count);
      out.insert(out.end(), rects.begin(), rects.end());
   }
};

}  // namespace


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   VncFuzzSetUp();
   FuzzPadded padded(data, size, 1);
   data = padded.Data();
   size = padded.Size();
   const uint8 *end = data + size;
   const uint8 *p = data;
   size_t chunk = 1 + *p++ * 41u;

   Bytes stream;
   Update u;
   auto take = [&](size_t n) -> const uint8 * {
      if ((size_t)(end - p) < n) {
         return NULL;
      }
      const uint8 *at = p;
      p += n;
      return at;
   };
   while (p < end && u.count < 0xFFFF) {
      uint8 kind = *p++ % 6;
      const uint8 *a;
      if (kind == 0 && (a = take(7)) != NULL) {
         VncFuzzPutRect(u.rects, a[2], a[3], a[4], a[5], KVNC_ENCODING_UPDATECACHE);
         u.rects.push_back(a[0]);
         VncFuzzPut16(u.rects, a[1]);
         size_t n = std::min<size_t>(a[6], end - p);
         VncFuzzPut16(u.rects, (uint32)n);
         u.rects.insert(u.rects.end(), p, p + n);
         p += n;
      } else if (kind == 1 && (a = take(3)) != NULL) {
         VncFuzzPutRect(u.rects, 0, 0, 0, 0, KVNC_ENCODING_UPDATECACHE);
         u.rects.push_back(0);
         VncFuzzPut16(u.rects, 0);
         VncFuzzPut16(u.rects, 14);
         VncFuzzPut32(u.rects, 0);
         VncFuzzPut32(u.rects, (uint32)a[2] << 1);
         VncFuzzPut16(u.rects, a[0]);
         VncFuzzPut32(u.rects, (uint32)a[1] * 64);
      } else if (kind == 2 && (a = take(7)) != NULL) {
         VncFuzzPutRect(u.rects, a[0], a[1], a[2], a[3], KVNC_ENCODING_TIGHTPNG);
         u.rects.insert(u.rects.end(), { 0x80, a[4], a[5], a[6] });
      } else if (kind == 3 && (a = take(5)) != NULL) {
         uint32 w = a[2] % 9, h = a[3] % 9;
         VncFuzzPutRect(u.rects, a[0], a[1], w, h, KVNC_ENCODING_RAW);
         for (uint32 i = 0; i < w * h; i++) {
            VncFuzzPut32(u.rects, a[4] * 0x01010101u + i);
         }
      } else if (kind == 4 && (a = take(1)) != NULL) {
         VncFuzzPutRect(u.rects, 0, 0, 64, 64, KVNC_ENCODING_MODECHANGE);
         const uint8 *pf = (a[0] & 1) != 0 ? kVncFuzzFormat16 : kVncFuzzFormat32;
         u.rects.insert(u.rects.end(), pf, pf + 16);
      } else if (kind == 5) {
         u.AppendTo(stream);
         u = Update();
         continue;
      } else {
         break;
      }
      u.count++;
   }
   u.AppendTo(stream);

   VncFuzzPlayAfterHandshake(stream.data(), stream.size(), chunk);
   return 0;
}
