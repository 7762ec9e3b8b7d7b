/*
 * Tight-style rectangles through the decoder in-process, beside the bare
 * libraries on the same data: JpegRect rectangles against libjpeg-turbo
 * decoding the same JPEGs into BGRX, TightPNG PNG rectangles against
 * libpng reading the same PNGs into BGRX, and TightPNG fills against
 * memset of the same rows. The pictures are generated: a 1024x768 screen
 * of smooth colour with fine detail, cut into 256x256 rectangles, as
 * JPEGs with 4:2:0 (argument 0) and 4:4:4 (argument 1) sampling. Bytes
 * are the decoded pixels' bytes.
 */

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include "benchVncFeeder.h"

namespace {

// The sizes divide evenly: 1024 x 768 gives 4 x 3 = 12 tiles and 32 x 24 = 768 fills, so
// rectangles cover the screen exactly. A TILE that did not divide WIDTH and HEIGHT would make
// Tiles() read past the screen's edges.
constexpr uint32 WIDTH = 1024;
constexpr uint32 HEIGHT = 768;
constexpr uint32 TILE = 256;
constexpr uint32 FILL = 32;

typedef std::vector<uint8> Bytes;

/* The screen as RGB bytes. */
const Bytes &
Screen()
{
   // Generated on the first call and kept, so each benchmark compresses the same pixels. An empty
   // vector marks "not generated yet".
   static Bytes rgb;
   if (rgb.empty()) {
      rgb.resize((size_t)WIDTH * HEIGHT * 3);
      // A fixed seed makes the picture the same in each run. The generator wraps modulo 2^32, and
      // only its top bits are used, because the low bits of such a generator repeat quickly.
      uint32 noise = 12345;
      for (uint32 y = 0; y < HEIGHT; y++) {
         for (uint32 x = 0; x < WIDTH; x++) {
            noise = noise * 1103515245u + 12345u;
            uint8 *p = &rgb[((size_t)y * WIDTH + x) * 3];
            // Red stays within 27 to 242: the sine term spans 27 to 227 and noise >> 28 adds 0 to
            // 15. Green adds at most 7, so neither wraps in the cast.
            p[0] = (uint8)(127 + 100 * std::sin(x / 37.0) + (noise >> 28));
            p[1] = (uint8)(127 + 100 * std::cos(y / 23.0 + x / 71.0) + (noise >> 29));
            p[2] = (uint8)((x + y) / 7 + ((x / 8 + y / 8) % 2) * 20);
         }
      }
   }
   return rgb;
}


// x and y are the top left corner in screen pixels. data is a complete PNG or JPEG stream, without
// the control byte and length that ImageUpdate() puts in front.
struct Tile {
   uint32 x, y;
   Bytes data;
};


// libpng hands over its output in many pieces, so each is appended to the vector registered
// through png_set_write_fn.
void
PngWrite(png_structp png, png_bytep data, size_t n)
{
   Bytes *out = (Bytes *)png_get_io_ptr(png);
   out->insert(out->end(), data, data + n);
}


/* Every 256x256 rectangle of the screen compressed as PNG or as JPEG, 4:2:0 or 4:4:4. */
const std::vector<Tile> &
Tiles(bool png, bool full = false)
{
   // One cache per kind: 0 for 4:2:0, 1 for 4:4:4, 2 for PNG, where full has no effect.
   // Compression happens once, ahead of the timed loops, and the decoder and the bare library get
   // identical bytes.
   static std::vector<Tile> tiles[3];
   std::vector<Tile> &t = tiles[png ? 2 : full ? 1 : 0];
   if (!t.empty()) {
      return t;
   }
   const Bytes &rgb = Screen();
   for (uint32 y = 0; y < HEIGHT; y += TILE) {
      for (uint32 x = 0; x < WIDTH; x += TILE) {
         // Pointers into the screen, not copies: each row is TILE * 3 bytes long, but rows lie
         // WIDTH * 3 apart. For the tile at x = 256, y = 0, row 1 starts at byte (1024 + 256) * 3
         // = 3840.
         std::vector<const uint8 *> rows;
         for (uint32 j = 0; j < TILE; j++) {
            rows.push_back(&rgb[((size_t)(y + j) * WIDTH + x) * 3]);
         }
         Tile tile = { x, y, {} };
         if (png) {
            png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
            png_infop info = png_create_info_struct(p);
            png_set_write_fn(p, &tile.data, PngWrite, NULL);
            png_set_IHDR(p, info, TILE, TILE, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            // libpng keeps only the row pointers here and reads the pixels in png_write_png, so
            // rows has to stay alive until then.
            png_set_rows(p, info, (png_bytepp)rows.data());
            png_write_png(p, info, PNG_TRANSFORM_IDENTITY, NULL);
            png_destroy_write_struct(&p, &info);
         } else {
            jpeg_compress_struct c;
            jpeg_error_mgr err;
            // The standard handler ends the process on a fatal error, so the calls below have no
            // error path.
            c.err = jpeg_std_error(&err);
            jpeg_create_compress(&c);
            // Starting from NULL and 0 makes jpeg_mem_dest allocate and grow the buffer itself.
            // out and size are final only after jpeg_finish_compress.
            unsigned char *out = NULL;
            unsigned long size = 0;
            jpeg_mem_dest(&c, &out, &size);
            c.image_width = TILE;
            c.image_height = TILE;
            c.input_components = 3;
            c.in_color_space = JCS_RGB;
            // The defaults depend on in_color_space, so that is set first. They also overwrite
            // quality and sampling, so those are set afterwards.
            jpeg_set_defaults(&c);
            jpeg_set_quality(&c, 80, TRUE);
            if (full) {
               // For RGB input the defaults give luma factors of 2 x 2 and chroma 1 x 1, which is
               // 4:2:0. Setting all of them to 1 gives 4:4:4, and has to be done before
               // jpeg_start_compress.
               for (int i = 0; i < c.num_components; i++) {
                  c.comp_info[i].h_samp_factor = 1;
                  c.comp_info[i].v_samp_factor = 1;
               }
            }
            jpeg_start_compress(&c, TRUE);
            jpeg_write_scanlines(&c, (JSAMPARRAY)rows.data(), TILE);
            jpeg_finish_compress(&c);
            tile.data.assign(out, out + size);
            jpeg_destroy_compress(&c);
            // Destroying the compressor does not release the memory destination's buffer; it
            // belongs to the caller.
            free(out);
         }
         t.push_back(tile);
      }
   }
   return t;
}


// Writes 7, 7 and 8 bits, low bits first, in three bytes whatever the value, which holds for n
// below 2^22. 20000 becomes A0 9C 01. AsTight() relies on this fixed width when it steps over
// rectangles.
void
PutCompactLength(Bytes &b, uint32 n)
{
   b.push_back((uint8)(0x80 | (n & 0x7F)));
   b.push_back((uint8)(0x80 | ((n >> 7) & 0x7F)));
   b.push_back((uint8)(n >> 14));
}


/* ServerInit of the 1024x768 32-bit screen, after a 3.8 handshake with security None. */
Bytes
Handshake()
{
   // 12 version bytes, one security type (1, None), and a four-byte result of 0: 18 bytes in all,
   // the part LibVncClientUpdates() skips.
   Bytes b = { 'R', 'F', 'B', ' ', '0', '0', '3', '.', '0', '0', '8', '\n', 1, 1, 0, 0, 0, 0 };
   BenchVncPut16(b, WIDTH);
   BenchVncPut16(b, HEIGHT);
   // 32 bits per pixel, depth 24, little-endian true colour, maxima 255, shifts 16, 8 and 0. In
   // memory that is B, G, R, X, the layout the bare libraries are asked for too.
   const uint8 pf[] = { 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0 };
   b.insert(b.end(), pf, pf + sizeof pf);
   BenchVncPut32(b, 0);
   return b;
}


/* One update of every tile, as JpegRect 0x90 or TightPNG 0xA0 rectangles. */
Bytes
ImageUpdate(bool png, bool full = false)
{
   const std::vector<Tile> &tiles = Tiles(png, full);
   // Message type 0 and a padding byte; with the 16-bit count that follows, the first rectangle
   // starts at offset 4.
   Bytes b = { 0, 0 };
   BenchVncPut16(b, (uint32)tiles.size());
   for (const Tile &t : tiles) {
      BenchVncPutRect(b, t.x, t.y, TILE, TILE,
                      png ? KVNC_ENCODING_TIGHTPNG : KVNC_ENCODING_JPEG);
      b.push_back(png ? 0xA0 : 0x90);
      PutCompactLength(b, (uint32)t.data.size());
      b.insert(b.end(), t.data.begin(), t.data.end());
   }
   return b;
}


/* One update of 32x32 fills over the whole screen. */
Bytes
FillUpdate()
{
   Bytes b = { 0, 0 };
   BenchVncPut16(b, (WIDTH / FILL) * (HEIGHT / FILL));
   for (uint32 y = 0; y < HEIGHT; y += FILL) {
      for (uint32 x = 0; x < WIDTH; x += FILL) {
         BenchVncPutRect(b, x, y, FILL, FILL, KVNC_ENCODING_TIGHTPNG);
         // Control byte 0x80, then three colour bytes. The casts keep the low eight bits: x = 256,
         // y = 32 gives 0, 32, 32.
         b.insert(b.end(), { 0x80, (uint8)x, (uint8)y, (uint8)(x + y) });
      }
   }
   return b;
}


// The handshake is fed once, before timing. Each iteration then feeds the same complete update to
// the same connection, so only decoding is measured; failure is reported, but pixels are not
// compared.
void
DecodeUpdates(benchmark::State &state, const Bytes &update)
{
   BenchVncSetup();
   Bytes hello = Handshake();
   BenchVncFeeder f;
   f.Create();
   if (!f.Feed(hello.data(), hello.size())) {
      state.SkipWithError("handshake refused");
      return;
   }
   for (auto _ : state) {
      if (!f.Feed(update.data(), update.size())) {
         state.SkipWithError("decoding failed");
         break;
      }
   }
   // One update covers the screen once: 1024 * 768 * 4 = 3145728 bytes. The cast comes first so
   // that the product is computed in 64 bits.
   state.SetBytesProcessed((int64)state.iterations() * WIDTH * HEIGHT * 4);
   KVNCDecode_Destroy(f.d);
}


/* Argument 0: 4:2:0 JPEGs; 1: 4:4:4. */
void
BM_DecodeJpegRect(benchmark::State &state)
{
   DecodeUpdates(state, ImageUpdate(false, state.range(0) != 0));
}
BENCHMARK(BM_DecodeJpegRect)->Arg(0)->Arg(1);


/* libjpeg-turbo alone: the same JPEGs from memory into a BGRX screen. */
void
BM_LibjpegTurboBGRX(benchmark::State &state)
{
   const std::vector<Tile> &tiles = Tiles(false, state.range(0) != 0);
   Bytes fb((size_t)WIDTH * HEIGHT * 4);
   jpeg_decompress_struct c;
   jpeg_error_mgr err;
   c.err = jpeg_std_error(&err);
   // One object serves all tiles: jpeg_finish_decompress returns it to its idle state, ready for
   // the next jpeg_mem_src.
   jpeg_create_decompress(&c);
   std::vector<JSAMPROW> rows(TILE);
   for (auto _ : state) {
      for (const Tile &t : tiles) {
         jpeg_mem_src(&c, t.data.data(), t.data.size());
         jpeg_read_header(&c, TRUE);
         // jpeg_read_header sets a default output format, so this has to come after it and before
         // jpeg_start_decompress.
         c.out_color_space = JCS_EXT_BGRX;
         jpeg_start_decompress(&c);
         // The rows point straight into the screen buffer, so pixels are decoded in place with no
         // further copy.
         for (uint32 j = 0; j < TILE; j++) {
            rows[j] = &fb[((size_t)(t.y + j) * WIDTH + t.x) * 4];
         }
         // jpeg_read_scanlines may return fewer rows than asked for, so the loop continues from
         // output_scanline.
         while (c.output_scanline < c.output_height) {
            jpeg_read_scanlines(&c, rows.data() + c.output_scanline,
                                c.output_height - c.output_scanline);
         }
         jpeg_finish_decompress(&c);
      }
      benchmark::DoNotOptimize(fb.data());
   }
   jpeg_destroy_decompress(&c);
   state.SetBytesProcessed((int64)state.iterations() * WIDTH * HEIGHT * 4);
}
BENCHMARK(BM_LibjpegTurboBGRX)->Arg(0)->Arg(1);


void
BM_DecodeTightPNG(benchmark::State &state)
{
   DecodeUpdates(state, ImageUpdate(true));
}
BENCHMARK(BM_DecodeTightPNG);


/* libpng alone: the same PNGs from memory into a BGRX screen. */
void
BM_LibpngBGRX(benchmark::State &state)
{
   const std::vector<Tile> &tiles = Tiles(true);
   Bytes fb((size_t)WIDTH * HEIGHT * 4);
   std::vector<png_bytep> rows(TILE);
   for (auto _ : state) {
      for (const Tile &t : tiles) {
         BenchPngInput in = { t.data.data(), t.data.size(), 0 };
         png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
         png_infop info = png_create_info_struct(png);
         // libpng reports errors by jumping back here, so the jump target is set for each new
         // png_struct before any reading.
         if (setjmp(png_jmpbuf(png)) != 0) {
            png_destroy_read_struct(&png, &info, NULL);
            state.SkipWithError("libpng failed");
            return;
         }
         png_set_read_fn(png, &in, BenchPngRead);
         png_read_info(png, info);
         // Swapping to BGR and adding 0xFF after each pixel turns three bytes into four. Both are
         // requested before png_read_update_info, which puts them into effect for the rows.
         png_set_bgr(png);
         png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
         png_read_update_info(png, info);
         for (uint32 j = 0; j < TILE; j++) {
            rows[j] = &fb[((size_t)(t.y + j) * WIDTH + t.x) * 4];
         }
         png_read_image(png, rows.data());
         png_read_end(png, NULL);
         png_destroy_read_struct(&png, &info, NULL);
      }
      benchmark::DoNotOptimize(fb.data());
   }
   state.SetBytesProcessed((int64)state.iterations() * WIDTH * HEIGHT * 4);
}
BENCHMARK(BM_LibpngBGRX);


void
BM_DecodeTightFill(benchmark::State &state)
{
   DecodeUpdates(state, FillUpdate());
}
BENCHMARK(BM_DecodeTightFill);


/* The same 32x32 rectangles' rows set with memset. */
void
BM_MemsetFill(benchmark::State &state)
{
   Bytes fb((size_t)WIDTH * HEIGHT * 4);
   for (auto _ : state) {
      for (uint32 y = 0; y < HEIGHT; y += FILL) {
         for (uint32 x = 0; x < WIDTH; x += FILL) {
            // Visits the rectangles in FillUpdate()'s order, 32 rows of 128 bytes each. memset
            // keeps only the low byte of x + y, so all four bytes of a pixel are equal.
            for (uint32 j = 0; j < FILL; j++) {
               memset(&fb[((size_t)(y + j) * WIDTH + x) * 4], (int)(x + y), FILL * 4);
            }
         }
      }
      benchmark::DoNotOptimize(fb.data());
   }
   state.SetBytesProcessed((int64)state.iterations() * WIDTH * HEIGHT * 4);
}
BENCHMARK(BM_MemsetFill);

}  // namespace


/*
 * libvncclient beside them on the payloads its Tight decoder shares with
 * ours (JPEG 0x90 and fill 0x80, sent as Tight rectangles). It reads from
 * a socket; its column includes those reads.
 */
namespace {

// Takes the update by value and edits that copy. It understands just the two payload forms built
// above: fills, and data behind a three-byte length.
Bytes
AsTight(Bytes update)
{
   /* The same rectangles under the Tight encoding number. */
   size_t pos = 4;
   uint32 count = (uint32)update[2] << 8 | update[3];
   for (uint32 i = 0; i < count; i++) {
      // The encoding number is the big-endian word after x, y, width and height of two bytes each;
      // 7 is Tight.
      update[pos + 8] = 0;
      update[pos + 9] = 0;
      update[pos + 10] = 0;
      update[pos + 11] = 7;
      uint8 control = update[pos + 12];
      size_t length = 3;
      if (control != 0x80) {
         // Undoes PutCompactLength(): A0 9C 01 gives 32 + (28 << 7) + (1 << 14) = 20000. The 3
         // added afterwards covers the length bytes themselves; a fill keeps 3 for its colour.
         length = update[pos + 13] & 0x7F;
         length |= (size_t)(update[pos + 14] & 0x7F) << 7;
         length |= (size_t)update[pos + 15] << 14;
         length += 3;
      }
      pos += 13 + length;
   }
   return update;
}


void
LibVncClientUpdates(benchmark::State &state, const Bytes &update)
{
   Bytes hello = Handshake();
   // The client is opened on ServerInit alone, so version, security types and result are left out:
   // 12 + 2 + 4 bytes.
   const size_t versionAndSecurity = 18;
   BenchLibVncClient c;
   if (!c.Open(hello.data() + versionAndSecurity, hello.size() - versionAndSecurity)) {
      state.SkipWithError("libvncclient refused ServerInit");
      return;
   }
   for (auto _ : state) {
      if (!c.Feed(update.data(), update.size())) {
         state.SkipWithError("libvncclient refused the update");
         break;
      }
   }
   state.SetBytesProcessed((int64)state.iterations() * WIDTH * HEIGHT * 4);
}


void
BM_LibVncClientTightJpeg(benchmark::State &state)
{
   LibVncClientUpdates(state, AsTight(ImageUpdate(false)));
}
BENCHMARK(BM_LibVncClientTightJpeg);


void
BM_LibVncClientTightFill(benchmark::State &state)
{
   LibVncClientUpdates(state, AsTight(FillUpdate()));
}
BENCHMARK(BM_LibVncClientTightFill);

}  // namespace
