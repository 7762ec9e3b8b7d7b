/*
 * convertTestUtil.h --
 *
 *    Images that own their bytes, for the copy engine's tests: exactly as
 *    large as the format says, so that a read or write past the image
 *    shows under the address sanitizer.
 */

#ifndef CONVERT_TEST_UTIL_H
#define CONVERT_TEST_UTIL_H

#include <cstring>
#include <random>
#include <vector>

#include "svga3dSurface.h"

/* Gives a test an image whose heap block ends at the last byte the format needs, and short helpers
   to fill it and to reach single texels. The constructor settles the row pitch, then the slice
   pitch, then the allocation, and last points the view at the bytes; each step needs the one
   before. The view borrows from the vector, so it is valid only while the object lives and the
   vector is not resized. The accessors check no bounds. */
struct ExactImage {
   std::vector<uint8> bytes;
   SDrawImage view;

   /* A pitch of 0 is the minimum pitch. */
   ExactImage(uint32 format, uint32 width, uint32 height, uint32 depth = 1,
             uint32 pitch = 0)
   {
      const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(format);
      SurfaceExtent extent = { width, height, depth };
      view = SDrawImage{ format, width, height, depth,
                         pitch != 0 ? pitch : SVGA3dSurface_MinPitch(desc, &extent),
                         0, nullptr };
      SVGA3dSurface_FillSlicePitch(&view);
      /* For a planar YUV format one slice pitch is allocated whatever the depth; other formats get
         one slice pitch for each slice. */
      bool planar = (desc->blockFlags & SVGA3D_BLOCK_PLANAR_YUV) != 0;
      bytes.assign((size_t)view.slicePitch * (planar ? 1 : depth), 0);
      view.data = bytes.data();
   }
   ExactImage(const ExactImage &other) : bytes(other.bytes), view(other.view)
   {
      /* The copied view still points into the other image's bytes, so it is aimed at this object's
         own copy. */
      view.data = bytes.data();
   }
   ExactImage &operator=(const ExactImage &) = delete;

   void Fill(uint32 seed)
   {
      /* The same seed gives the same bytes, row padding included. */
      std::mt19937 rng(seed);
      for (uint8 &b : bytes) {
         b = (uint8)rng();
      }
   }
   uint8 *At(uint32 x, uint32 y, uint32 bytesPerTexel, uint32 z = 0) const
   {
      /* The casts keep the products from wrapping at 32 bits. With a row pitch of 16 and a slice
         pitch of 32, the 4-byte texel (2, 1, 1) is at 32 + 16 + 8 = 56. */
      return view.data + (size_t)z * view.slicePitch + (size_t)y * view.rowPitch +
             (size_t)x * bytesPerTexel;
   }
   uint32 Get32(uint32 x, uint32 y, uint32 z = 0) const
   {
      uint32 v;
      std::memcpy(&v, At(x, y, 4, z), 4);
      return v;
   }
   void Put32(uint32 x, uint32 y, uint32 v, uint32 z = 0)
   {
      std::memcpy(At(x, y, 4, z), &v, 4);
   }
   uint32 Get16(uint32 x, uint32 y) const
   {
      uint16 v;
      std::memcpy(&v, At(x, y, 2), 2);
      return v;
   }
   void Put16(uint32 x, uint32 y, uint32 v)
   {
      uint16 w = (uint16)v;
      std::memcpy(At(x, y, 2), &w, 2);
   }
};

/* Builds a box one slice deep at z 0 on both sides: CopyBox(1, 2, 3, 4, 5, 6) is { 1, 2, 0, 3, 4,
   1, 5, 6, 0 }. */
inline SurfaceCopyBox
CopyBox(uint32 x, uint32 y, uint32 w, uint32 h, uint32 srcx, uint32 srcy)
{
   SurfaceCopyBox b = { x, y, 0, w, h, 1, srcx, srcy, 0 };
   return b;
}

#endif /* CONVERT_TEST_UTIL_H */
