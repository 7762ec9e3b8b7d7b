/*
 * libpngReference.h --
 *
 *    libpng alone encoding 32-bit pixels with the settings screenshots
 *    use, for the screenshot tests to compare bytes with and for the
 *    benchmark to set beside the manager.
 */

#ifndef LIBPNG_REFERENCE_H
#define LIBPNG_REFERENCE_H

#include <png.h>

#include <vector>

#include "vm_basic_types.h"

inline void
LibpngReferenceWrite(png_structp png, png_bytep data, png_size_t length)
{
   std::vector<uint8> *out = (std::vector<uint8> *)png_get_io_ptr(png);
   out->insert(out->end(), data, data + length);
}


inline void LibpngReferenceFlush(png_structp) {}


/*
 * The pixels (0xAARRGGBB) encoded by libpng with the settings screenshots
 * use: 8-bit RGB or RGBA from blue-first words, the library's defaults,
 * or zlib level 3 and the Sub filter when fast. Empty when libpng fails.
 */
inline std::vector<uint8>
LibpngEncode(const std::vector<uint32> &pixels, uint32 width, uint32 height, bool alpha,
             bool fast)
{
   std::vector<uint8> out;
   png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
   png_infop info = png_create_info_struct(png);
   if (setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      return {};
   }
   png_set_write_fn(png, &out, LibpngReferenceWrite, LibpngReferenceFlush);
   png_set_IHDR(png, info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
   if (fast) {
      png_set_compression_level(png, 3);
   }
   png_set_bgr(png);
   if (fast) {
      png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
   }
   png_write_info(png, info);
   if (!alpha) {
      png_set_filler(png, 0, PNG_FILLER_AFTER);
   }
   for (uint32 y = 0; y < height; y++) {
      png_write_row(png, (png_const_bytep)(pixels.data() + (size_t)y * width));
   }
   png_write_end(png, info);
   png_destroy_write_struct(&png, &info);
   return out;
}

#endif /* LIBPNG_REFERENCE_H */
