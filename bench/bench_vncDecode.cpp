/*
 * The RFB decoder on sessions recorded from real servers (see
 * benchVncSession.h): Xvnc sending Raw under a changing photo and two
 * xterms, Xvnc sending CopyRect and Raw for windows moved every 0.1 s,
 * x11vnc sending Zlib, QEMU sending TightPNG lossless and with JPEG. Each
 * session is decoded whole from a socket pair by our decoder and by
 * libvncclient (which decodes no PNG: not the TightPNG sessions), in the
 * server's pixel format, and beside them the floor
 * does the same rectangles' bare work from memory: memmove of the pixels
 * (Raw from the stream, CopyRect in place), bare inflate into one buffer,
 * bare libpng and libjpeg-turbo into BGRX rows and row fills. Times are
 * the decoding thread's CPU time; bytes are the decoded pixels' bytes.
 * The floor's framebuffer must equal ours (but for Zlib, which it
 * inflates into one buffer).
 */

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "benchVncSession.h"

namespace {

const char *const kSessions[] = { "xvnc-raw", "xvnc-copyrect", "x11vnc-zlib", "qemu-tightpng",
                                  "qemu-tightpng-jpeg" };


/* Shared by each pass: one untimed pass, then the timed ones. */
template <typename Pass>
void
RunPasses(benchmark::State &state, const std::string &name, Pass pass)
{
   const char *error = BenchCheckSession(name);
   if (error != NULL) {
      state.SkipWithError(error);
      return;
   }
   const BenchBytes &s = BenchSession(name);
   if (!pass()) {
      state.SkipWithError("the warm-up pass failed");
      return;
   }
   for (auto _ : state) {
      double start = BenchThreadSeconds();
      bool ok = pass();
      state.SetIterationTime(BenchThreadSeconds() - start);
      if (!ok) {
         state.SkipWithError("a pass failed");
         break;
      }
   }
   state.SetBytesProcessed((int64)(state.iterations() * BenchPixelBytes(BenchRects(s))));
}


void
BM_Ours(benchmark::State &state, std::string name)
{
   const BenchBytes &s = BenchSession(name);
   RunPasses(state, name, [&] { return BenchDecodeSession(s, NULL); });
}


void
BM_LibVncClient(benchmark::State &state, std::string name)
{
   const BenchBytes &s = BenchSession(name);
   if (s.size() >= 24 && !BenchLibVncDecodes(s)) {
      state.SkipWithError("libvncclient decodes no PNG");
      return;
   }
   BenchBytes all = BenchWithHandshake(s);
   uint32 updates = 0;
   BenchRects(s, &updates);
   RunPasses(state, name, [&] { return BenchLibVncSession(all, updates, NULL); });
}


/* Bare libpng: a PNG into BGRX rows. */
bool
PngInto(const uint8 *data, size_t size, uint8 *const *rows)
{
   BenchPngInput in = { data, size, 0 };
   png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
   png_infop info = png_create_info_struct(png);
   if (setjmp(png_jmpbuf(png)) != 0) {
      png_destroy_read_struct(&png, &info, NULL);
      return false;
   }
   png_set_read_fn(png, &in, BenchPngRead);
   png_read_info(png, info);
   /* QEMU's PNGs are mostly palette images: libpng expands them, as for the decoder. */
   int colorType = png_get_color_type(png, info);
   if (colorType == PNG_COLOR_TYPE_PALETTE) {
      png_set_palette_to_rgb(png);
   }
   if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
      png_set_gray_to_rgb(png);
   }
   if ((colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS)) {
      png_set_strip_alpha(png);
   }
   png_set_strip_16(png);
   png_set_bgr(png);
   png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
   png_read_update_info(png, info);
   png_read_image(png, (png_bytepp)rows);
   png_read_end(png, NULL);
   png_destroy_read_struct(&png, &info, NULL);
   return true;
}


/* Bare libjpeg-turbo: a JPEG into BGRX rows. */
void
JpegInto(jpeg_decompress_struct *c, const uint8 *data, size_t size, uint8 *const *rows)
{
   jpeg_mem_src(c, data, size);
   jpeg_read_header(c, TRUE);
   c->out_color_space = JCS_EXT_BGRX;
   jpeg_start_decompress(c);
   while (c->output_scanline < c->output_height) {
      jpeg_read_scanlines(c, (JSAMPARRAY)rows + c->output_scanline,
                          c->output_height - c->output_scanline);
   }
   jpeg_finish_decompress(c);
}



void
BM_Floor(benchmark::State &state, std::string name)
{
   const BenchBytes &s = BenchSession(name);
   if (s.size() < 24) {
      state.SkipWithError("no recorded session");
      return;
   }
   std::vector<BenchRect> rects = BenchRects(s);
   uint32 width = BenchGet16(s.data()), height = BenchGet16(s.data() + 2);
   size_t stride = (size_t)width * 4;
   BenchBytes fb(stride * height), scratch(stride * height);
   std::vector<uint8 *> rows(height);
   jpeg_decompress_struct c;
   jpeg_error_mgr err;
   c.err = jpeg_std_error(&err);
   jpeg_create_decompress(&c);
   auto pass = [&] {
      z_stream z = {};
      inflateInit(&z);
      bool ok = true;
      for (const BenchRect &r : rects) {
         const uint8 *p = s.data() + r.payload;
         uint8 *at = fb.data() + r.y * stride + r.x * 4;
         size_t row = (size_t)r.w * 4;
         if (r.encoding == 0) {
            for (uint32 j = 0; j < r.h; j++) {
               memcpy(at + j * stride, p + j * row, row);
            }
         } else if (r.encoding == 1) {
            const uint8 *from = fb.data() + BenchGet16(p + 2) * stride + BenchGet16(p) * 4;
            bool up = from < at;
            for (uint32 k = 0; k < r.h; k++) {
               uint32 j = up ? r.h - 1 - k : k;
               memmove(at + j * stride, from + j * stride, row);
            }
         } else if (r.encoding == 6) {
            z.next_in = (Bytef *)p;
            z.avail_in = r.length;
            z.next_out = scratch.data();
            z.avail_out = (uInt)(row * r.h);
            ok = ok && inflate(&z, Z_SYNC_FLUSH) != Z_STREAM_ERROR;
         } else if (r.control == 8) {
            uint32 pixel = (uint32)p[0] << 16 | (uint32)p[1] << 8 | p[2];
            for (uint32 j = 0; j < r.h; j++) {
               std::fill_n((uint32 *)(void *)(at + j * stride), r.w, pixel);
            }
         } else {
            for (uint32 j = 0; j < r.h; j++) {
               rows[j] = at + j * stride;
            }
            if (r.control == 10) {
               ok = ok && PngInto(p, r.length, rows.data());
            } else {
               JpegInto(&c, p, r.length, rows.data());
            }
         }
      }
      inflateEnd(&z);
      benchmark::DoNotOptimize(fb.data());
      return ok;
   };
   RunPasses(state, name, pass);
   jpeg_destroy_decompress(&c);
   if (name != "x11vnc-zlib") {
      BenchBytes ours;
      if (!BenchDecodeSession(s, &ours) || ours != BenchScreen(fb.data(), width, height, stride)) {
         state.SkipWithError("the floor's framebuffer differs from the decoder's");
      }
   }
}


int registered = [] {
   for (const char *name : kSessions) {
      for (auto [label, fn] : { std::pair{ "BM_Ours/", &BM_Ours },
                                std::pair{ "BM_LibVncClient/", &BM_LibVncClient },
                                std::pair{ "BM_Floor/", &BM_Floor } }) {
         benchmark::RegisterBenchmark((label + std::string(name)).c_str(), fn, name)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
      }
   }
   return 0;
}();

}  // namespace
