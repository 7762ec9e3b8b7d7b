/*
 * Tight-style rectangles (TightPNG and JpegRect) against server bytes,
 * after a fixed handshake that leaves a 64x64 32-bit framebuffer. The
 * input is a flags byte (bit 0: change to 16 bits per pixel first; the
 * rest bounds the size of each arrival) and a list of rectangles, all
 * sent in one update:
 *
 *    x, y, width, height (one byte each), kind, control byte, then
 *    - for kind bit 1 (as is): u16 n little-endian and n bytes that follow
 *      the control byte unchanged;
 *    - for control 0x80: three colour bytes;
 *    - else u16 n and n bytes of image data, behind their compact length.
 *
 * Kind bit 0 sends the rectangle as JpegRect. Sequences reach the JPEG
 * state, the difference buffer and the inflate stream that rectangles
 * share. Whatever the bytes, the decoder ends with a status.
 */

#include "kvncUtil.h"
#include "fuzzUtil.h"
#include "vncFuzzDecoder.h"

namespace {

typedef VncFuzzBytes Bytes;

void
PutCompactLength(Bytes &b, uint32 n)
{
   if (n < 0x80) {
      b.push_back((uint8)n);
   } else if (n < 0x4000) {
      b.push_back((uint8)(0x80 | (n & 0x7F)));
      b.push_back((uint8)(n >> 7));
   } else {
      b.push_back((uint8)(0x80 | (n & 0x7F)));
      b.push_back((uint8)(0x80 | ((n >> 7) & 0x7F)));
      b.push_back((uint8)(n >> 14));
   }
}


/* A ModeChange rectangle to 64x64 at 16 bits per pixel. */
void
PutMode16(Bytes &b)
{
   VncFuzzPutRect(b, 0, 0, 64, 64, KVNC_ENCODING_MODECHANGE);
   b.insert(b.end(), kVncFuzzFormat16, kVncFuzzFormat16 + 16);
}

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
   uint8 flags = *p++;
   size_t chunk = 1 + (flags >> 1) * 53u;

   Bytes rects;
   uint32 count = 0;
   if ((flags & 1) != 0) {
      PutMode16(rects);
      count++;
   }
   while (end - p >= 6 && count < 0xFFFF) {
      uint32 x = p[0], y = p[1], w = p[2], h = p[3];
      uint8 kind = p[4];
      uint8 control = p[5];
      p += 6;
      VncFuzzPutRect(rects, x, y, w, h,
              (kind & 1) != 0 ? KVNC_ENCODING_JPEG : KVNC_ENCODING_TIGHTPNG);
      rects.push_back(control);
      size_t n;
      if ((kind & 2) == 0 && control == 0x80) {
         n = std::min<size_t>(3, end - p);
      } else {
         n = end - p >= 2 ? (size_t)(p[0] | p[1] << 8) : 0;
         p += std::min<ptrdiff_t>(2, end - p);
         n = std::min<size_t>(n, end - p);
         if ((kind & 2) == 0) {
            PutCompactLength(rects, (uint32)n);
         }
      }
      rects.insert(rects.end(), p, p + n);
      p += n;
      count++;
   }

   Bytes update = { 0, 0 };
   VncFuzzPut16(update, count);
   update.insert(update.end(), rects.begin(), rects.end());

   VncFuzzPlayAfterHandshake(update.data(), update.size(), chunk);
   return 0;
}
