/*
 * sDrawTestUtil.h --
 *
 *    An image with its own zeroed storage, for the pixel-access, font and
 *    comparison tests.
 */

#ifndef SDRAW_TEST_UTIL_H
#define SDRAW_TEST_UTIL_H

#include <cstring>
#include <vector>

#include "svga3dSurface.h"

/* Couples an image record with a zeroed vector that holds its texels, so a test can build, copy
   and poke an image in a line or two. The pitches are worked out first because the vector's size
   follows from them, and the record's data pointer is set last. Word and SetWord go through Row,
   count x in 4-byte steps whatever the format is, and check no bounds. */
struct TestImage {
   std::vector<uint8> bytes;
   SDrawImage image;

   /* rowPitch 0: the format's minimum pitch. */
   TestImage(uint32 format, uint32 width, uint32 height, uint32 depth = 1,
             uint32 rowPitch = 0)
   {
      const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(format);
      SurfaceExtent extent = { width, height, depth };
      if (rowPitch == 0) {
         rowPitch = SVGA3dSurface_MinPitch(desc, &extent);
      }
      image = { format, width, height, depth, rowPitch, 0, nullptr };
      image.slicePitch = SVGA3dSurface_SlicePitch(desc, &extent, rowPitch);
      /* A depth of 0 still gets one slice of storage. The 16 bytes after the image stay part of
         the vector, so a test that fills and scans the whole vector sees a write just past the
         end. */
      bytes.assign((size_t)image.slicePitch * (depth == 0 ? 1 : depth) + 16, 0);
      image.data = bytes.data();
   }

   TestImage(const TestImage &other) : bytes(other.bytes), image(other.image)
   {
      /* Without this the copy would read and write the source image's texels. */
      image.data = bytes.data();
   }
   TestImage &operator=(const TestImage &) = delete;

   const SDrawImage *Get() const { return &image; }

   uint8 *Row(uint32 y, uint32 z = 0)
   {
      return image.data + (size_t)z * image.slicePitch + (size_t)y * image.rowPitch;
   }

   uint32 Word(uint32 x, uint32 y, uint32 z = 0)
   {
      uint32 w;
      /* Copying the four bytes needs no alignment, so an odd pitch works too. */
      memcpy(&w, Row(y, z) + 4 * (size_t)x, 4);
      return w;
   }

   void SetWord(uint32 x, uint32 y, uint32 value, uint32 z = 0)
   {
      memcpy(Row(y, z) + 4 * (size_t)x, &value, 4);
   }
};

#endif /* SDRAW_TEST_UTIL_H */
