/*
 * tightScripts.h --
 *
 *    Pieces of byte scripts for Tight-style rectangles: the JPEG fixtures
 *    of data/tight with their source pictures, the compact length, and
 *    fill and image rectangles.
 */

#ifndef TIGHT_SCRIPTS_H
#define TIGHT_SCRIPTS_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decodeHarness.h"
#include "testFiles.h"

const std::string kTightData = TESSIL_SOURCE_DIR "/tests/vncclient/data/tight/";

inline Bytes
Load(const std::string &name)
{
   std::string text = ReadFile(kTightData + name);
   return Bytes(text.begin(), text.end());
}


/* A binary PPM's pixels as 0xRRGGBB. */
inline std::vector<uint32>
LoadPpm(const std::string &name, uint32 *width, uint32 *height)
{
   Bytes b = Load(name);
   unsigned w = 0, hgt = 0, max = 0;
   int used = 0;
   std::string head(b.begin(), b.begin() + std::min<size_t>(b.size(), 32));
   EXPECT_EQ(sscanf(head.c_str(), "P6 %u %u %u%n", &w, &hgt, &max, &used), 3);
   std::vector<uint32> px;
   for (size_t i = used + 1; i + 2 < b.size() && px.size() < (size_t)w * hgt; i += 3) {
      px.push_back((uint32)b[i] << 16 | b[i + 1] << 8 | b[i + 2]);
   }
   *width = w;
   *height = hgt;
   return px;
}


/* The compact length of n, in the fewest bytes or in exactly `bytes` of them. */
inline Bytes
CompactLength(uint32 n, uint32 bytes = 0)
{
   if (bytes == 0) {
      bytes = n < 0x80 ? 1 : n < 0x4000 ? 2 : 3;
   }
   Bytes b;
   if (bytes == 1) {
      b = { (uint8)(n & 0x7F) };
   } else if (bytes == 2) {
      b = { (uint8)(0x80 | (n & 0x7F)), (uint8)((n >> 7) & 0x7F) };
   } else {
      b = { (uint8)(0x80 | (n & 0x7F)), (uint8)(0x80 | ((n >> 7) & 0x7F)), (uint8)(n >> 14) };
   }
   return b;
}


/* A Tight-style rectangle with image data behind its compact length. */
inline void
PutTight(Bytes &b, uint32 x, uint32 y, uint32 w, uint32 hgt, uint32 control, const Bytes &data,
         int32 encoding = KVNC_ENCODING_TIGHTPNG, uint32 lengthBytes = 0)
{
   PutRect(b, x, y, w, hgt, encoding);
   Put8(b, control);
   PutBytes(b, CompactLength((uint32)data.size(), lengthBytes));
   PutBytes(b, data);
}


inline void
PutFill(Bytes &b, uint32 x, uint32 y, uint32 w, uint32 hgt, uint32 rgb)
{
   PutRect(b, x, y, w, hgt, KVNC_ENCODING_TIGHTPNG);
   Put8(b, 0x80);
   Put8(b, rgb >> 16);
   Put8(b, rgb >> 8);
   Put8(b, rgb);
}


/* One update of the given rectangles' bytes. */
inline Bytes
Update(uint32 count, const Bytes &rects)
{
   Bytes b;
   PutUpdate(b, count);
   PutBytes(b, rects);
   return b;
}



/* A fresh decoder after the handshake plays one update; answers its status. */
inline KVNCStatus
PlayFresh(uint32 count, const Bytes &rects, const Bytes &pf = PixelFormat32())
{
   DecodeHarness one;
   KVNCStatus status = one.Handshake(64, 64, pf);
   return status == KVNC_STATUS_SUCCESS ? one.Feed(Update(count, rects)) : status;
}


/* The largest difference of a channel between the framebuffer at (x0, y0) and a picture. */
inline uint32
MaxError(DecodeHarness &h, uint32 x0, uint32 y0, const std::vector<uint32> &rgb, uint32 w,
         uint32 hgt)
{
   uint32 worst = 0;
   for (uint32 y = 0; y < hgt; y++) {
      for (uint32 x = 0; x < w; x++) {
         uint32 got = h.Pixel(x0 + x, y0 + y);
         uint32 want = rgb[y * w + x];
         for (int shift = 0; shift < 24; shift += 8) {
            int a = (int)((got >> shift) & 0xFF), b = (int)((want >> shift) & 0xFF);
            worst = std::max<uint32>(worst, (uint32)abs(a - b));
         }
      }
   }
   return worst;
}

#endif /* TIGHT_SCRIPTS_H */
