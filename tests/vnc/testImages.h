/*
 * testImages.h --
 *
 *    JPEG and PNG images written by the system's libraries for the tests
 *    and benchmarks of the decoder's image rectangles, each row's samples
 *    from the caller.
 */

#ifndef TEST_IMAGES_H
#define TEST_IMAGES_H

#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "vm_basic_types.h"

/* Fills the samples of row y; they hold the last row's, which may stay. */
typedef std::function<void(uint32 y, uint8 *samples)> TestImageRow;


/* A baseline JPEG of w x h, grey (components 1) or RGB (3), at quality 1-100. */
inline std::vector<uint8>
TestImage_Jpeg(uint32 w, uint32 h, int components, int quality, const TestImageRow &row)
{
   jpeg_compress_struct c{};
   jpeg_error_mgr err{};
   c.err = jpeg_std_error(&err);
   jpeg_create_compress(&c);
   unsigned char *mem = NULL;
   unsigned long size = 0;
   jpeg_mem_dest(&c, &mem, &size);
   c.image_width = w;
   c.image_height = h;
   c.input_components = components;
   c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
   jpeg_set_defaults(&c);
   jpeg_set_quality(&c, quality, TRUE);
   jpeg_start_compress(&c, TRUE);
   std::vector<uint8> samples((size_t)w * components);
   while (c.next_scanline < h) {
      row(c.next_scanline, samples.data());
      JSAMPROW p = samples.data();
      jpeg_write_scanlines(&c, &p, 1);
   }
   jpeg_finish_compress(&c);
   std::vector<uint8> out(mem, mem + size);
   jpeg_destroy_compress(&c);
   free(mem);
   return out;
}


/* An 8-bit RGB PNG of w x h, Adam7-interlaced or not, its rows filtered against the row above. */
inline std::vector<uint8>
TestImage_Png(uint32 w, uint32 h, bool interlaced, const TestImageRow &row)
{
   std::vector<uint8> out;
   png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
   png_infop info = png_create_info_struct(png);
   png_set_write_fn(png, &out, [](png_structp p, png_bytep data, size_t n) {
      std::vector<uint8> *o = (std::vector<uint8> *)png_get_io_ptr(p);
      o->insert(o->end(), data, data + n);
   }, NULL);
   png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB,
                interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
   png_set_filter(png, 0, PNG_FILTER_UP);
   png_write_info(png, info);
   /* Every pass is handed whole rows; libpng takes each pass's pixels from them. */
   int passes = png_set_interlace_handling(png);
   std::vector<uint8> samples((size_t)w * 3);
   for (int pass = 0; pass < passes; pass++) {
      for (uint32 y = 0; y < h; y++) {
         row(y, samples.data());
         png_write_row(png, samples.data());
      }
   }
   png_write_end(png, NULL);
   png_destroy_write_struct(&png, &info);
   return out;
}

#endif /* TEST_IMAGES_H */
