/*
 * Tight-style rectangles of the TightPNG and JpegRect encodings played as
 * byte scripts: fills, the compact length, JPEGs made by cjpeg
 * (data/tight/makeJpegs.sh) plain, deflated, difference-coded and both,
 * corrupt JPEGs, and PNGs of every colour type made here with libpng.
 */

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <functional>

#include "hostileUpdates.h"
#include "logCapture.h"
#include "tightScripts.h"

namespace {

/* Pieces deflated with one stream, each ending on a sync flush. */
class Deflater {
public:
   // Reads the allocator fields of z, which the zero initialisation leaves null, so zlib uses its
   // own allocators. Level 6 is zlib's usual default.
   Deflater() { EXPECT_EQ(deflateInit(&z, 6), Z_OK); }
   // The stream is not ended with Z_FINISH; deflateEnd frees its state all the same.
   ~Deflater() { deflateEnd(&z); }

   // Pieces share one window, so a later piece can refer back to bytes of an earlier one. The
   // receiver has to inflate them with one stream and in the order they were made here.
   Bytes Piece(const Bytes &p)
   {
      // Room for data that does not shrink: 5000 input bytes get 5000 + 625 + 256 = 5881. deflate
      // is called once, and it would also return Z_OK with its output cut short by a full buffer,
      // so the margin matters.
      Bytes o(p.size() + p.size() / 8 + 256);
      z.next_in = (Bytef *)p.data();
      z.avail_in = (uInt)p.size();
      z.next_out = o.data();
      z.avail_out = (uInt)o.size();
      // The sync flush pushes out all pending output and ends on a byte boundary, yet keeps the
      // window. A finished stream could take no further piece.
      EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
      o.resize(o.size() - z.avail_out);
      return o;
   }

private:
   z_stream z{};
};


/*
 * Difference coding of a stream against the previous head: copies where
 * the first 1024 bytes agree with base, literals where not, the end
 * marker, then the rest of the stream.
 */
Bytes
DiffEncode(const Bytes &base, const Bytes &stream)
{
   // With a zeroed base the stream FF D8 00 becomes 02 02 FF D8, 01 01, 03: two literal bytes, one
   // copied byte, the end. base must hold at least as many bytes as the head, since it is indexed
   // without a check.
   Bytes out;
   size_t head = std::min<size_t>(stream.size(), 1024);
   size_t i = 0;
   while (i < head) {
      bool same = stream[i] == base[i];
      size_t j = i;
      // A run's length has to fit one byte, so 300 equal bytes become runs of 255 and 45. The
      // condition holds at j == i, so each round advances by at least one byte and no run is
      // empty.
      while (j < head && j - i < 255 && (stream[j] == base[j]) == same) {
         j++;
      }
      // An operation names no position: the decoder's place in the base moves along with the bytes
      // produced. A copy therefore carries only its length, a literal its length and bytes.
      out.push_back(same ? 0x01 : 0x02);
      out.push_back((uint8)(j - i));
      if (!same) {
         out.insert(out.end(), stream.begin() + i, stream.begin() + j);
      }
      i = j;
   }
   out.push_back(0x03);
   // Bytes from 1024 on are not difference-coded. For a shorter stream head equals its size and
   // nothing follows the marker.
   out.insert(out.end(), stream.begin() + head, stream.end());
   return out;
}


/* A COM segment of n bytes put behind the JPEG's start marker. */
Bytes
WithComment(const Bytes &jpeg, uint32 n)
{
   // Keeps the two bytes FF D8 in front, as a JPEG has to begin with them; the segment goes
   // between them and the rest.
   Bytes out(jpeg.begin(), jpeg.begin() + 2);
   out.push_back(0xFF);
   out.push_back(0xFE);
   // The segment's length field counts its own two bytes: 6000 comment bytes give 6002, written as
   // 17 72 in hex. n can be at most 65533.
   out.push_back((uint8)((n + 2) >> 8));
   out.push_back((uint8)(n + 2));
   for (uint32 i = 0; i < n; i++) {
      // The pattern also produces 0xFF bytes; a reader steps over the segment by its length, so
      // they are not taken for markers.
      out.push_back((uint8)(i * 7));
   }
   out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
   return out;
}


/* A PNG written by libpng from rows already in the PNG's own layout. */
struct PngLayout {
   PngLayout(uint32 w, uint32 h, int type, int bits, bool adam7 = false)
      : width(w), height(h), colorType(type), depth(bits), interlaced(adam7)
   {
   }

   uint32 width;
   uint32 height;
   // One of libpng's PNG_COLOR_TYPE_ values. It must agree with what the row bytes contain,
   // because nothing converts them on the way into the PNG.
   int colorType;
   // Bits of one sample, or of one palette index, not of a whole pixel.
   int depth;
   bool interlaced;
   std::vector<png_color> palette;
   // One alpha value for each palette entry. MakePng hands it over without a transparent colour,
   // so it suits palette images only.
   Bytes trns;
};


// libpng calls this once for each portion of output; the io pointer is the byte vector given to
// png_set_write_fn.
void
PngWrite(png_structp png, png_bytep data, size_t n)
{
   Bytes *out = (Bytes *)png_get_io_ptr(png);
   out->insert(out->end(), data, data + n);
}


// rows needs one entry for each line of the picture, already packed to the layout's depth. On a
// libpng error the result is empty and the running test is marked as failed.
Bytes
MakePng(const PngLayout &s, const std::vector<Bytes> &rows)
{
   Bytes out;
   png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
   png_infop info = png_create_info_struct(png);
   // libpng reports an error by jumping back to this point, where setjmp then yields a non-zero
   // value. It has to be armed before the calls below that can fail.
   if (setjmp(png_jmpbuf(png)) != 0) {
      png_destroy_write_struct(&png, &info);
      ADD_FAILURE() << "libpng could not write the fixture";
      return {};
   }
   png_set_write_fn(png, &out, PngWrite, NULL);
   png_set_IHDR(png, info, s.width, s.height, s.depth, s.colorType,
                s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
   if (!s.palette.empty()) {
      png_set_PLTE(png, info, s.palette.data(), (int)s.palette.size());
   }
   if (!s.trns.empty()) {
      png_set_tRNS(png, info, s.trns.data(), (int)s.trns.size(), NULL);
   }
   // The pointers borrow the rows' memory, so rows must stay unchanged until png_write_png
   // returns. The cast drops const only because libpng's interface asks for it.
   std::vector<png_bytep> pointers;
   for (const Bytes &r : rows) {
      pointers.push_back((png_bytep)r.data());
   }
   png_set_rows(png, info, pointers.data());
   // No transformation is applied, so packed bits and 16-bit samples go out as the rows hold them.
   // For Adam7 libpng picks each pass out of the same full rows.
   png_write_png(png, info, PNG_TRANSFORM_IDENTITY, NULL);
   png_destroy_write_struct(&png, &info);
   return out;
}


/* A picture as 0xRRGGBB and the PNG that holds it in some colour type. */
struct PngCase {
   const char *name;
   Bytes png;
   // The colour expected at a column and row, computed from a formula and not read back from the
   // PNG, so a mistake in decoding cannot hide in the reference.
   std::function<uint32(uint32, uint32)> rgb;
};


// A test pattern wrapping at 256: (2,1) gives 74 + 11 = 85 and (7,0) gives 259 - 256 = 3.
// Neighbours differ by 37 across and 11 down, so a picture shifted by one column or row shows.
uint8
Wave(uint32 x, uint32 y)
{
   return (uint8)(x * 37 + y * 11);
}


// sample is called from left to right on a row that starts empty. Formats with several pixels in a
// byte rely on this order, because they OR later pixels into the byte an earlier one added.
PngCase
PngOf(const char *name, PngLayout layout, std::function<void(Bytes &, uint32, uint32)> sample,
      std::function<uint32(uint32, uint32)> rgb)
{
   std::vector<Bytes> rows;
   for (uint32 y = 0; y < layout.height; y++) {
      Bytes row;
      for (uint32 x = 0; x < layout.width; x++) {
         sample(row, x, y);
      }
      rows.push_back(row);
   }
   return { name, MakePng(layout, rows), rgb };
}


// CompactLengths and BadPngsAreRefused take entry 1, the 8-bit grey picture, by its index, so new
// cases belong behind it.
std::vector<PngCase>
PngCases(uint32 w, uint32 hgt)
{
   std::vector<PngCase> cases;
   auto grey = [](uint32 v) { return v << 16 | v << 8 | v; };

   /* One bit a pixel, packed eight to a byte. */
   cases.push_back(PngOf(
      "grey1", PngLayout(w, hgt, PNG_COLOR_TYPE_GRAY, 1),
      [w](Bytes &row, uint32 x, uint32 y) {
         // The leftmost pixel sits in the highest bit, and each eighth pixel opens a new byte.
         // Nine pixels of row 0 give 0x55 and 0x00; the unused low bits of the last byte stay
         // zero.
         if (x % 8 == 0) {
            row.push_back(0);
         }
         row.back() |= (uint8)(((x + y) & 1) << (7 - x % 8));
         (void)w;
      },
      [grey](uint32 x, uint32 y) { return grey(((x + y) & 1) * 255); }));
   cases.push_back(PngOf(
      "grey8", PngLayout(w, hgt, PNG_COLOR_TYPE_GRAY, 8),
      [](Bytes &row, uint32 x, uint32 y) { row.push_back(Wave(x, y)); },
      [grey](uint32 x, uint32 y) { return grey(Wave(x, y)); }));
   // Alpha changes from column to column and is 0 in the first, while the expected colour takes no
   // notice of it: the decoder has to drop alpha, not blend with it.
   cases.push_back(PngOf(
      "greyAlpha8", PngLayout(w, hgt, PNG_COLOR_TYPE_GRAY_ALPHA, 8),
      [](Bytes &row, uint32 x, uint32 y) {
         row.push_back(Wave(x, y));
         row.push_back((uint8)(x * 20));
      },
      [grey](uint32 x, uint32 y) { return grey(Wave(x, y)); }));

   PngLayout palette(w, hgt, PNG_COLOR_TYPE_PALETTE, 4);
   for (uint32 i = 0; i < 16; i++) {
      // Entry 3 is red 48, green 207, blue 21. The three channels follow different slopes, so
      // swapped channels give wrong pixels.
      palette.palette.push_back({ (uint8)(i * 16), (uint8)(255 - i * 16), (uint8)(i * 7) });
      // Half-transparent entries, expected at full colour: the tRNS chunk must not dim or blend
      // the picture.
      palette.trns.push_back(0x80);
   }
   cases.push_back(PngOf(
      "palette4Trns", palette,
      [](Bytes &row, uint32 x, uint32 y) {
         uint8 index = (uint8)((x + y) % 16);
         // Two pixels share a byte, the left one in the high half. With an odd width the last byte
         // keeps a zero low half.
         if (x % 2 == 0) {
            row.push_back((uint8)(index << 4));
         } else {
            row.back() |= index;
         }
      },
      [](uint32 x, uint32 y) {
         uint32 i = (x + y) % 16;
         return (i * 16) << 16 | (255 - i * 16) << 8 | i * 7;
      }));
   cases.push_back(PngOf(
      "rgb16", PngLayout(w, hgt, PNG_COLOR_TYPE_RGB, 16),
      [](Bytes &row, uint32 x, uint32 y) {
         // Multiplying by 257 repeats the byte, 0x55 becoming 0x5555, so the value comes back
         // exact whether the reader drops the low byte or scales the sample down.
         for (uint32 v : { (uint32)Wave(x, y), 255u - Wave(x, y), (x * 9) & 0xFFu }) {
            Put16(row, v * 257);
         }
      },
      [](uint32 x, uint32 y) {
         return (uint32)Wave(x, y) << 16 | (255u - Wave(x, y)) << 8 | ((x * 9) & 0xFF);
      }));
   cases.push_back(PngOf(
      "rgba8", PngLayout(w, hgt, PNG_COLOR_TYPE_RGB_ALPHA, 8),
      [](Bytes &row, uint32 x, uint32 y) {
         // Row 0 has alpha 0 and is still expected in full colour.
         row.insert(row.end(), { Wave(x, y), (uint8)(255 - Wave(x, y)), (uint8)(x * 9),
                                 (uint8)(y * 13) });
      },
      [](uint32 x, uint32 y) {
         return (uint32)Wave(x, y) << 16 | (255u - Wave(x, y)) << 8 | ((x * 9) & 0xFF);
      }));
   // Adam7 spreads the pixels over several passes, so a decoder that stopped after the first would
   // leave gaps for the pixel comparison to find.
   PngLayout adam7(w, hgt, PNG_COLOR_TYPE_RGB, 8, true);
   cases.push_back(PngOf(
      "rgb8Interlaced", adam7,
      [](Bytes &row, uint32 x, uint32 y) {
         row.insert(row.end(), { Wave(x, y), (uint8)(y * 5), (uint8)(x * 9) });
      },
      [](uint32 x, uint32 y) { return (uint32)Wave(x, y) << 16 | (y * 5 & 0xFF) << 8 | (x * 9 & 0xFF); }));
   return cases;
}


// h is constructed together with the fixture, before SetUp runs, and has no session yet: a test
// calls Handshake on it first. Cases played in a loop use a decoder of their own, because a
// refused rectangle ends the connection.
class TightTest : public testing::Test {
protected:
   void SetUp() override
   {
      DecodeTestSetUp();
      ASSERT_TRUE(capture.AttachAlone());
   }

   // Looks at what has been captured since capture.lines was last cleared. Loops whose cases could
   // share a message clear it first, so that an earlier case cannot satisfy a later one.
   bool Logged(const std::string &text) { return !capture.Matching(text).empty(); }

   /* Every pixel of the framebuffer set to one value. */
   void Clear(DecodeHarness &one, uint32 value)
   {
      // Needs a finished handshake, which sets the mode, and 32 bits per pixel. Rows are stride
      // bytes apart, which need not equal 4 * width.
      const KVNCMode *m = KVNCDecode_GetMode(one.d);
      for (uint32 y = 0; y < m->height; y++) {
         for (uint32 x = 0; x < m->width; x++) {
            memcpy(one.Pixels() + y * m->stride + 4 * x, &value, 4);
         }
      }
   }

   LogCapture capture{"capture", LOG_LEVEL_DEBUG_15};
   DecodeHarness h;
};


TEST_F(TightTest, FillReadsItsSixteenBytes)
{
   ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
   /* The fill's 16 bytes make the whole update; the next update follows right behind. */
   Bytes first;
   // Covers columns 2 to 5 and rows 3 to 7.
   PutFill(first, 2, 3, 4, 5, 0x123456);
   Bytes b = Update(1, first);
   // 4 bytes of update header, then the 12-byte rectangle header, the control byte and three
   // colour bytes.
   ASSERT_EQ(b.size(), 4u + 16u);
   ASSERT_EQ(h.Feed(b), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.Pixel(2, 3), 0xFF123456u);
   EXPECT_EQ(h.Pixel(5, 7), 0xFF123456u);
   // Column 6 is 2 + 4 and row 8 below is 3 + 5, the first ones outside the rectangle on its right
   // and at its bottom.
   EXPECT_EQ(h.Pixel(6, 7), 0u);
   EXPECT_EQ(h.Pixel(2, 8), 0u);
   EXPECT_EQ(h.calls, (std::vector<std::string>{ "updateRect(2,3,4,5)", "updateDone",
                                                 "firstUpdateDone" }));
   Bytes second;
   PutFill(second, 10, 10, 1, 1, 0xABCDEF);
   ASSERT_EQ(h.Feed(Update(1, second)), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.Pixel(10, 10), 0xFFABCDEFu);
   // The first update left entries 0 to 2, so the second one's updateRect is entry 3 and its
   // updateDone entry 4.
   EXPECT_EQ(h.calls[4], "updateDone");
}


TEST_F(TightTest, RefusedControlsAndLengths)
{
   // Each body is four bytes, which with the 12-byte rectangle header makes 16, so the decoder has
   // enough to judge the control byte and length. 0xA0 is refused here under the JPEG encoding,
   // while other tests play it under TightPNG.
   struct Case {
      int32 encoding;
      Bytes body;        /* control byte and what follows, 4 bytes */
   } cases[] = {
      { KVNC_ENCODING_JPEG, { 0x80, 1, 2, 3 } },
      { KVNC_ENCODING_JPEG, { 0xA0, 0x02, 0, 0 } },
      { KVNC_ENCODING_JPEG, { 0x70, 0x02, 0, 0 } },
      { KVNC_ENCODING_TIGHTPNG, { 0x90, 0x01, 0, 0 } },   /* 1 + 1 < 3 */
      { KVNC_ENCODING_TIGHTPNG, { 0x90, 0x00, 0, 0 } },
      { KVNC_ENCODING_JPEG, { 0xC0, 0x80, 0x00, 0 } },    /* 0 + 2 < 3 */
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << (int)c.body[0] << " " << (int)c.body[1]);
      DecodeHarness one;
      ASSERT_EQ(one.Handshake(), KVNC_STATUS_SUCCESS);
      Bytes b;
      PutUpdate(b, 1);
      PutRect(b, 0, 0, 4, 4, c.encoding);
      PutBytes(b, c.body);
      EXPECT_EQ(one.Feed(b), KVNC_STATUS_INTERNAL);
      EXPECT_EQ(one.errors, std::vector<KVNCStatus>{ KVNC_STATUS_INTERNAL });
      EXPECT_EQ(one.Pixel(0, 0), 0u);
   }

   /* Outside the framebuffer: the protocol error, then the rectangle's own line. */
   ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
   Bytes b;
   PutUpdate(b, 1);
   // Columns 60 to 64 of a framebuffer 64 wide: one too many. The rectangle is refused whole and
   // not clipped, so pixel (60,0) stays zero too.
   PutFill(b, 60, 0, 5, 1, 0xFFFFFF);
   EXPECT_EQ(h.Feed(b), KVNC_STATUS_INTERNAL);
   EXPECT_TRUE(Logged("KVNC Error: kvncDecodeTight:"));
   EXPECT_TRUE(Logged("KVNCDecodeTightRect: Error decoding TightRect\n"));
   EXPECT_EQ(h.Pixel(60, 0), 0u);
}


/* 0x90 with the one-byte length 2 takes exactly 16 bytes before its reader runs. */
TEST_F(TightTest, ShortestJpegIsReadAtSixteenBytes)
{
   ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
   Bytes b;
   PutUpdate(b, 1);
   // 12 bytes of rectangle header, one control byte, one length byte and two bytes of data make
   // the 16.
   PutTight(b, 0, 0, 4, 4, 0x90, { 0xFF, 0xD8 });
   ASSERT_EQ(b.size(), 4u + 16u);
   // One byte short, the decoder must simply wait; only the last byte may bring the error.
   ASSERT_EQ(h.Feed(Bytes(b.begin(), b.end() - 1)), KVNC_STATUS_SUCCESS);
   EXPECT_TRUE(h.errors.empty());
   EXPECT_EQ(h.Feed(Bytes(b.end() - 1, b.end())), KVNC_STATUS_INTERNAL);
   EXPECT_TRUE(Logged("KVNCDecodeTightRect: JPEG data ended before the image.\n"));
}


/*
 * The data is found right after lengths of one, two and three bytes,
 * also in the longer forms of small lengths; the rectangle takes exactly
 * its length, so the fill behind it lands.
 */
TEST_F(TightTest, CompactLengths)
{
   // This PNG has to stay below 128 bytes, since the first case puts its size into a single length
   // byte of seven value bits.
   PngCase grey = PngCases(5, 3)[1];
   struct Case {
      uint32 length;
      uint32 bytes;
      // Each byte carries seven bits, lowest first, with the top bit saying that more follow: 0x85
      // 0x01 is 5 + 1 * 128 = 133, and FF FF 7F is the largest value of three bytes, 2097151.
      Bytes prefix;      /* the length's expected encoding */
   } cases[] = {
      { (uint32)grey.png.size(), 1, {} },
      { (uint32)grey.png.size(), 2, {} },
      { (uint32)grey.png.size(), 3, {} },
      { 133, 2, { 0x85, 0x01 } },
      { 2097151, 3, { 0xFF, 0xFF, 0x7F } },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.length << "/" << c.bytes);
      DecodeHarness one;
      ASSERT_EQ(one.Handshake(), KVNC_STATUS_SUCCESS);
      /* Bytes after the PNG's end are never read by libpng. */
      Bytes data = grey.png;
      // Only ever lengthens the data, as each length is at least the PNG's size.
      data.resize(c.length, 0xEE);
      // Checks the script helper itself before the decoder is judged by what the helper wrote.
      Bytes length = CompactLength(c.length, c.bytes);
      ASSERT_EQ(length.size(), c.bytes);
      if (!c.prefix.empty()) {
         EXPECT_EQ(length, c.prefix);
      }
      Bytes rects;
      PutTight(rects, 1, 1, 5, 3, 0xA0, data, KVNC_ENCODING_TIGHTPNG, c.bytes);
      // This fill is understood only if the decoder consumed the padding as well; a rectangle
      // ended at the PNG's own end would have 0xEE bytes read as the next header.
      PutFill(rects, 0, 10, 1, 1, 0x010203);
      ASSERT_EQ(one.Feed(Update(2, rects)), KVNC_STATUS_SUCCESS);
      // The rectangle starts at (1,1), so pixel (3,2) is the PNG's (2,1): Wave gives 85, and the
      // pixel is 0xFF555555.
      EXPECT_EQ(one.Pixel(3, 2), 0xFF000000u | grey.rgb(2, 1));
      EXPECT_EQ(one.Pixel(0, 10), 0xFF010203u);
   }
}


TEST_F(TightTest, JpegMatchesItsSource)
{
   uint32 w, hgt;
   std::vector<uint32> photo = LoadPpm("photo-24x16.ppm", &w, &hgt);
   ASSERT_EQ(photo.size(), 24u * 16u);
   struct Case {
      const char *file;
      int32 encoding;
      bool grey;
   } cases[] = {
      { "photo-24x16.jpg", KVNC_ENCODING_JPEG, false },
      { "photo-24x16.jpg", KVNC_ENCODING_TIGHTPNG, false },
      { "photo-24x16-progressive.jpg", KVNC_ENCODING_JPEG, false },
      { "grey-24x16.jpg", KVNC_ENCODING_TIGHTPNG, true },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.file);
      DecodeHarness one;
      ASSERT_EQ(one.Handshake(), KVNC_STATUS_SUCCESS);
      // A background that is not zero tells pixels left alone from pixels drawn black.
      Clear(one, 0x11111111);
      Bytes b;
      PutUpdate(b, 1);
      PutTight(b, 40, 48, w, hgt, 0x90, Load(c.file), c.encoding);
      ASSERT_EQ(one.Feed(b, 100), KVNC_STATUS_SUCCESS);
      std::vector<uint32> want = photo;
      if (c.grey) {
         for (uint32 &v : want) {
            uint32 r = v >> 16, g = (v >> 8) & 0xFF, bl = v & 0xFF;
            // The usual luma weights in integers, with 500 added to round: pure red gives (299 *
            // 255 + 500) / 1000 = 76. The weights sum to 1000, so y stays within 255.
            uint32 y = (299 * r + 587 * g + 114 * bl + 500) / 1000;
            v = y << 16 | y << 8 | y;
         }
      }
      // JPEG loses detail, so the picture is compared with its source within a tolerance of 24 and
      // not for equality.
      EXPECT_LE(MaxError(one, 40, 48, want, w, hgt), 24u);
      /* The rectangle and nothing around it. */
      EXPECT_EQ(one.Pixel(39, 48), 0x11111111u);
      EXPECT_EQ(one.Pixel(40 + w, 48), 0x11111111u);
      EXPECT_EQ(one.Pixel(40, 47), 0x11111111u);
      EXPECT_EQ(one.calls[0], "updateRect(40,48,24,16)");
   }
}


TEST_F(TightTest, JpegOfAnotherSizeOrDepthIsRefused)
{
   Bytes jpeg = Load("photo-24x16.jpg");
   struct Case {
      // The rectangle's size, to be compared with a JPEG that is 24x16 in each case. The third
      // case has the right size and differs in depth only.
      uint32 w, hgt;
      uint32 bpp;
      const char *line;
   } cases[] = {
      { 25, 16, 32, "output: 24x16@32bpp, decoder: 25x16@32bpp\n" },
      { 24, 15, 32, "output: 24x16@32bpp, decoder: 24x15@32bpp\n" },
      { 24, 16, 16, "output: 24x16@32bpp, decoder: 24x16@16bpp\n" },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.line);
      capture.lines.clear();
      DecodeHarness one;
      ASSERT_EQ(one.Handshake(64, 64, c.bpp == 32 ? PixelFormat32() : PixelFormat32(16, 16)),
                KVNC_STATUS_SUCCESS);
      Bytes b;
      PutUpdate(b, 1);
      PutTight(b, 0, 0, c.w, c.hgt, 0x90, jpeg);
      EXPECT_EQ(one.Feed(b), KVNC_STATUS_INTERNAL);
      EXPECT_TRUE(Logged(std::string("KVNCDecodeTightRect: JPEG dimensions do not match: ") +
                         c.line));
      // Goes by bytes and not by pixels because one case has 16 bits per pixel. The check for a
      // match has to come before the first row is written.
      for (uint32 i = 0; i < 64 * one.Stride(); i++) {
         ASSERT_EQ(one.Pixels()[i], 0) << "drawn at byte " << i;
      }
   }
}


/* Broken JPEGs end the connection with 5, their messages in the log; the process lives on. */
TEST_F(TightTest, CorruptJpegsAreRefused)
{
   Bytes good = Load("photo-24x16.jpg");
   Bytes notJpeg = good;
   // Turns the start marker FF D8 into FF 00.
   notJpeg[1] = 0x00;
   Bytes badTable = good;
   /* The first quantisation table's index: 15 is no table. */
   const uint8 dqtMarker[] = { 0xFF, 0xDB };
   auto dqt = std::search(badTable.begin(), badTable.end(), dqtMarker, dqtMarker + 2);
   ASSERT_NE(dqt, badTable.end());
   // Behind the marker come two length bytes, then a byte with the precision in its high half and
   // the table's index in its low half. JPEG allows indexes 0 to 3.
   dqt[4] = 0x0F;
   // The expected message needs this cut to fall before the picture's own data; a fixture with
   // more image data could move the middle of the file past its headers.
   Bytes headerOnly(good.begin(), good.begin() + good.size() / 2);
   // The headers stay whole, so decoding starts and then runs out of data between scanlines.
   Bytes truncated(good.begin(), good.end() - 60);
   struct Case {
      const char *name;
      Bytes data;
      const char *line;
   } cases[] = {
      { "header cut", headerOnly, "KVNCDecodeTightRect: JPEG data ended before the image.\n" },
      { "not a JPEG", notJpeg, "KVNCDecodeTightRect: libjpeg: Not a JPEG file" },
      { "bad table", badTable, "KVNCDecodeTightRect: libjpeg: Bogus DQT index 15" },
      { "truncated", truncated, "KVNCDecodeTightRect: Cannot read JPEG scanline (" },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      capture.lines.clear();
      Bytes b;
      PutTight(b, 0, 0, 24, 16, 0x90, c.data, KVNC_ENCODING_JPEG);
      EXPECT_EQ(PlayFresh(1, b), KVNC_STATUS_INTERNAL);
      EXPECT_TRUE(Logged(c.line));
   }
}


/* The decoder's difference buffer as the test follows it: a stream's head replaces its start. */
void
Follow(Bytes &base, const Bytes &stream)
{
   // A stream shorter than 1024 bytes leaves the rest of base as earlier streams made it: after
   // 700 bytes, positions 700 to 1023 are still the old ones. base itself must be 1024 bytes long.
   std::copy(stream.begin(), stream.begin() + std::min<size_t>(stream.size(), 1024),
             base.begin());
}


TEST_F(TightTest, DifferenceCodedJpegsChain)
{
   Bytes a = Load("photo-64x48.jpg");
   Bytes c = Load("photo2-24x16.jpg");
   Bytes d = Load("photo-24x16.jpg");
   uint32 w, hgt;
   std::vector<uint32> photoA = LoadPpm("photo-64x48.ppm", &w, &hgt);
   std::vector<uint32> photoC = LoadPpm("photo2-24x16.ppm", &w, &hgt);
   std::vector<uint32> photoD = LoadPpm("photo-24x16.ppm", &w, &hgt);
   // Makes sure the first stream fills the whole buffer and also has a tail behind the end marker.
   ASSERT_GT(a.size(), 1024u);

   ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
   /*
    * Against the zeroed buffer, then against the first one's head, then
    * deflated against the second one's: each decodes only against the
    * head the one before it left.
    */
   Bytes base(1024, 0);
   Bytes rects;
   PutTight(rects, 0, 0, 64, 48, 0xB0, DiffEncode(base, a), KVNC_ENCODING_JPEG);
   // base has to be moved on between two rectangles, in the order they are sent; otherwise the
   // next encoding would copy from bytes the decoder no longer holds.
   Follow(base, a);
   PutTight(rects, 0, 48, 24, 16, 0xB0, DiffEncode(base, c), KVNC_ENCODING_JPEG);
   Follow(base, c);
   Deflater z;
   // Difference coding comes first and deflating second, so the decoder has to inflate before it
   // applies the operations.
   PutTight(rects, 40, 48, 24, 16, 0xD0, z.Piece(DiffEncode(base, d)));
   ASSERT_EQ(h.Feed(Update(3, rects), 333), KVNC_STATUS_SUCCESS);
   EXPECT_LE(MaxError(h, 0, 0, photoA, 64, 48), 24u);
   EXPECT_LE(MaxError(h, 0, 48, photoC, 24, 16), 24u);
   EXPECT_LE(MaxError(h, 40, 48, photoD, 24, 16), 24u);
   EXPECT_EQ(h.calls, (std::vector<std::string>{ "updateRect(0,0,64,48)", "updateRect(0,48,24,16)",
                                                 "updateRect(40,48,24,16)", "updateDone",
                                                 "firstUpdateDone" }));

   /* The same second rectangle against the zeroed buffer draws no picture. */
   DecodeHarness fresh;
   ASSERT_EQ(fresh.Handshake(), KVNC_STATUS_SUCCESS);
   Bytes other = Load("photo-24x16.jpg");
   // DiffEncode reads up to 1024 bytes of its base, so this one is cut or padded to that size.
   other.resize(1024, 0);
   Bytes alone;
   // Both JPEGs begin with FF D8, so the encoding opens with a copy. A fresh decoder copies zeros
   // there, and what it rebuilds does not start as a JPEG.
   PutTight(alone, 0, 0, 24, 16, 0xB0, DiffEncode(other, c), KVNC_ENCODING_JPEG);
   fresh.Feed(Update(1, alone));
   EXPECT_EQ(fresh.errors, std::vector<KVNCStatus>{ KVNC_STATUS_INTERNAL });
}


TEST_F(TightTest, MalformedDifferenceData)
{
   Bytes jpeg = Load("photo-24x16.jpg");
   Bytes tooLong;
   // Four copies reach 1020 bytes, and the fifth would run to 1275.
   for (int i = 0; i < 5; i++) {
      tooLong.insert(tooLong.end(), { 0x01, 0xFF });    /* 1275 bytes > 1024 */
   }
   tooLong.push_back(0x03);
   // With 5000 of them the end marker lies beyond the first 4096 bytes, which is what separates
   // the deflated case from the undeflated one.
   Bytes skipped(5000, 0x00);                           /* bytes that are no operation */
   skipped.push_back(0x03);
   skipped.insert(skipped.end(), jpeg.begin(), jpeg.end());
   struct Case {
      const char *name;
      uint32 control;
      // The short scripts fail in different places: a literal whose three bytes use up the data
      // and leave no end marker, two complete copies with nothing behind them, and a literal
      // operation without its length byte.
      Bytes data;
   } cases[] = {
      { "copy past 1024 bytes", 0xB0, tooLong },
      { "literal up to the end", 0xB0, { 0x02, 0x03, 0xFF, 0xD8, 0xFF } },
      { "no end marker", 0xB0, { 0x01, 0x10, 0x01, 0x10 } },
      { "literal length missing", 0xB0, { 0x01, 0x10, 0x02 } },
      /* The operations run past the first inflated chunk of 4096 bytes. */
      { "deflated, past the first chunk", 0xD0, Deflater().Piece(skipped) },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      capture.lines.clear();
      Bytes b;
      PutTight(b, 0, 0, 24, 16, c.control, c.data);
      EXPECT_EQ(PlayFresh(1, b), KVNC_STATUS_INTERNAL);
      EXPECT_TRUE(Logged("KVNCDecodeTightRect: Cannot decode TightDiff buffer.\n"));
   }
   /* The same skipped bytes undeflated are fine: the operations end in the data. */
   Bytes b;
   PutUpdate(b, 1);
   PutTight(b, 0, 0, 24, 16, 0xB0, skipped);
   ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
   // No operation produced any bytes, so the picture comes entirely from the JPEG behind the end
   // marker.
   EXPECT_EQ(h.Feed(b), KVNC_STATUS_SUCCESS);
}


TEST_F(TightTest, DeflatedJpegsContinueOneStream)
{
   Bytes a = Load("photo-24x16.jpg");
   Bytes c = Load("photo2-24x16.jpg");
   uint32 w, hgt;
   std::vector<uint32> photoA = LoadPpm("photo-24x16.ppm", &w, &hgt);
   std::vector<uint32> photoC = LoadPpm("photo2-24x16.ppm", &w, &hgt);

   /* A comment of 6000 bytes makes libjpeg skip across inflated chunks. */
   Deflater z;
   Bytes rects;
   PutTight(rects, 0, 0, 24, 16, 0xC0, z.Piece(WithComment(a, 6000)), KVNC_ENCODING_JPEG);
   PutTight(rects, 24, 0, 24, 16, 0xC0, z.Piece(c), KVNC_ENCODING_JPEG);
   Bytes next;
   // The pieces are deflated in the order the decoder meets them. This one goes into a second
   // update, so the inflate state has to outlive the first.
   PutTight(next, 0, 16, 24, 16, 0xC0, z.Piece(a), KVNC_ENCODING_JPEG);
   ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(h.Feed(Update(2, rects)), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(h.Feed(Update(1, next)), KVNC_STATUS_SUCCESS);
   EXPECT_LE(MaxError(h, 0, 0, photoA, 24, 16), 24u);
   EXPECT_LE(MaxError(h, 24, 0, photoC, 24, 16), 24u);
   EXPECT_LE(MaxError(h, 0, 16, photoA, 24, 16), 24u);

   /* A second rectangle that starts a stream of its own is not the continuation. */
   DecodeHarness one;
   ASSERT_EQ(one.Handshake(), KVNC_STATUS_SUCCESS);
   Bytes two;
   PutTight(two, 0, 0, 24, 16, 0xC0, Deflater().Piece(a), KVNC_ENCODING_JPEG);
   // A separate Deflater begins with a zlib header of its own, which is not valid in the middle of
   // the stream the first rectangle opened.
   PutTight(two, 24, 0, 24, 16, 0xC0, Deflater().Piece(c), KVNC_ENCODING_JPEG);
   EXPECT_EQ(one.Feed(Update(2, two)), KVNC_STATUS_INTERNAL);
   // The first rectangle was drawn and reported; the update itself did not complete, so there is
   // no updateDone.
   EXPECT_EQ(one.calls, (std::vector<std::string>{ "updateRect(0,0,24,16)" }));

   /* Data that is no deflate stream. */
   capture.lines.clear();
   DecodeHarness bad;
   ASSERT_EQ(bad.Handshake(), KVNC_STATUS_SUCCESS);
   Bytes junk;
   // A zlib stream's first byte has 8 in its low half, so 0xFF is already refused as a header.
   PutTight(junk, 0, 0, 24, 16, 0xC0, Bytes(64, 0xFF));
   EXPECT_EQ(bad.Feed(Update(1, junk)), KVNC_STATUS_INTERNAL);
   EXPECT_TRUE(Logged("zlib inflate() failed: "));
}


/*
 * Every PNG colour type arrives as blue, green, red, 0xFF; also up to the
 * framebuffer's corner and smaller than its rectangle, and refused beyond
 * the framebuffer.
 */
TEST_F(TightTest, PngColourTypesAndPlacement)
{
   struct Placement {
      const char *name;
      // The PNG's own size is what must fit the framebuffer. With 9 columns at x = 56 it ends at
      // 65 and is refused, although its rectangle of 8 columns ends at 64.
      uint32 pngW, pngH;
      uint32 x, y, w, hgt;        /* the rectangle */
      uint32 drawnW, drawnH;      /* 0 x 0: refused, nothing drawn */
   } placements[] = {
      { "exact", 9, 7, 3, 4, 9, 7, 9, 7 },
      { "reaching the framebuffer's corner", 8, 6, 56, 58, 8, 6, 8, 6 },
      { "larger than the rest of the framebuffer", 12, 9, 56, 58, 8, 6, 0, 0 },
      { "one column too wide", 9, 6, 56, 58, 8, 6, 0, 0 },
      { "smaller than its rectangle", 9, 7, 20, 20, 16, 16, 9, 7 },
   };
   for (const Placement &p : placements) {
      // Seven colour types at each placement, each made anew in the placement's size.
      for (const PngCase &c : PngCases(p.pngW, p.pngH)) {
         SCOPED_TRACE(testing::Message() << p.name << ": " << c.name);
         DecodeHarness one;
         ASSERT_EQ(one.Handshake(), KVNC_STATUS_SUCCESS);
         Clear(one, 0x22222222);
         Bytes b;
         PutUpdate(b, 1);
         PutTight(b, p.x, p.y, p.w, p.hgt, 0xA0, c.png);
         bool refused = p.drawnW == 0;
         ASSERT_EQ(one.Feed(b, 50), refused ? KVNC_STATUS_INTERNAL : KVNC_STATUS_SUCCESS);
         for (uint32 y = 0; y < 64; y++) {
            for (uint32 x = 0; x < 64; x++) {
               // A refused placement has a drawn size of zero, so this is false everywhere and the
               // whole framebuffer must still show the background.
               bool drawn = x >= p.x && x < p.x + p.drawnW && y >= p.y && y < p.y + p.drawnH;
               uint32 want = drawn ? 0xFF000000u | c.rgb(x - p.x, y - p.y) : 0x22222222u;
               ASSERT_EQ(one.Pixel(x, y), want) << x << "," << y;
            }
         }
         if (refused) {
            // The position can be written out because both refused placements lie at 56,58.
            EXPECT_TRUE(Logged("KVNCDecodeTightRect: PNG of " + std::to_string(p.pngW) + "x" +
                               std::to_string(p.pngH) +
                               " does not fit the framebuffer at 56,58.\n"));
            EXPECT_TRUE(one.calls.empty());
            continue;
         }
         // The size reported is the PNG's, not the rectangle's: 9x7 inside a rectangle of 16x16.
         EXPECT_EQ(one.calls[0], "updateRect(" + std::to_string(p.x) + "," +
                                    std::to_string(p.y) + "," + std::to_string(p.drawnW) +
                                    "," + std::to_string(p.drawnH) + ")");
      }
   }
}


/* Patches a PNG's IHDR width and mends the chunk's CRC. */
Bytes
WithWidth(Bytes png, uint32 width)
{
   // Steps over the 8-byte signature. From here the chunk has its length at 0, its type at 4, the
   // width at 8 and the checksum at 21, behind 13 bytes of data.
   uint8 *ihdr = png.data() + 8;
   KVNCPut32(ihdr + 8, width);
   // The checksum covers the type and the data, 4 + 13 = 17 bytes, but not the length.
   uint32 crc = (uint32)crc32(0, ihdr + 4, 17);
   // With the old checksum libpng would stop there and never get to judge the width.
   KVNCPut32(ihdr + 21, crc);
   return png;
}


TEST_F(TightTest, BadPngsAreRefused)
{
   Bytes good = PngCases(5, 3)[1].png;
   Bytes badSignature = good;
   badSignature[1] = 'Q';
   Bytes badCrc = good;
   // Byte 20 is the top byte of the height: 8 of signature, 4 of length, 4 of type and 4 of width
   // come before it. The checksum is left as it was and so no longer matches.
   badCrc[20] ^= 0x40;
   // Removes the closing IEND chunk of 12 bytes and the last 8 bytes of the image data chunk.
   Bytes truncated(good.begin(), good.begin() + good.size() - 20);
   struct Case {
      const char *name;
      Bytes data;
      bool bits16;
      // Text to look for anywhere in a captured line, so the last case can give just a part of
      // libpng's message.
      const char *line;
   } cases[] = {
      { "seven bytes", Bytes(good.begin(), good.begin() + 7), false,
        "KVNCDecodeTightRect: PNG update below minimum size.\n" },
      { "signature", badSignature, false,
        "KVNCDecodeTightRect: Trying to decode a PNG update, but the signature does not "
        "match.\n" },
      { "16 bits per pixel", good, true,
        "KVNCDecodeTightRect: PNG updates need 32 bits per pixel, not 16.\n" },
      { "header CRC", badCrc, false, "KVNCDecodeTightRect: libpng error\n" },
      { "truncated", truncated, false, "KVNCDecodeTightRect: libpng: PNG data ends early\n" },
      { "wider than 65535", WithWidth(good, 65536), false, "exceeds user limit" },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      capture.lines.clear();
      Bytes b;
      PutTight(b, 0, 0, 5, 3, 0xA0, c.data);
      EXPECT_EQ(PlayFresh(1, b, c.bits16 ? PixelFormat32(16, 16) : PixelFormat32()),
                KVNC_STATUS_INTERNAL);
      EXPECT_TRUE(Logged(c.line));
   }
}

}  // namespace


/*
 * What a hostile server declares costs nothing beyond what its rectangle
 * can draw: a PNG declaring 65535 x 65535 interlaced pixels is refused at
 * its header, and a deflated JPEG whose 4 MiB inflate to 4 GiB stops
 * being inflated at libjpeg's error, or once it holds more than its
 * rectangle can draw.
 */
TEST_F(TightTest, HostileDeclarationsCostOnlyWhatTheRectangleDraws)
{
   DecodeHarness png;
   ASSERT_EQ(png.Handshake(), KVNC_STATUS_SUCCESS);
   Clear(png, 0x22222222);
   EXPECT_EQ(png.Feed(hostile::HugePngUpdate(64, 64)), KVNC_STATUS_INTERNAL);
   EXPECT_TRUE(Logged("KVNCDecodeTightRect: PNG of 65535x65535 does not fit the framebuffer "
                      "at 0,0.\n"));
   // This libpng message would mean that the decoder had gone past the header and begun to read
   // rows.
   EXPECT_FALSE(Logged("Not enough image data"));
   EXPECT_TRUE(png.calls.empty());
   EXPECT_EQ(png.Pixel(0, 0), 0x22222222u);

   DecodeHarness zeros;
   ASSERT_EQ(zeros.Handshake(), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(zeros.Feed(hostile::ZeroJpegUpdate(64, 64)), KVNC_STATUS_INTERNAL);
   // Inflated zeros do not begin with a JPEG start marker, so libjpeg fails on the first bytes it
   // is given.
   EXPECT_TRUE(Logged("KVNCDecodeTightRect: libjpeg: "));
   /* The first chunk only; the rest of the 4 GiB is never inflated. */
   EXPECT_LE(KVNCDecodeTightRect_InflatedBytes(zeros.d), 4096u);

   /* A good JPEG with the zeros behind it: inflating stops at the rectangle's bound. */
   capture.lines.clear();
   DecodeHarness tail;
   ASSERT_EQ(tail.Handshake(), KVNC_STATUS_SUCCESS);
   // The rectangle has exactly the JPEG's 24x16; with another size the refusal for mismatched
   // dimensions would come first and the bound would not be tested.
   EXPECT_EQ(tail.Feed(hostile::ZeroJpegUpdate(24, 16, hostile::TIGHT_LARGEST,
                                               Load("photo-24x16.jpg"))),
             KVNC_STATUS_INTERNAL);
   EXPECT_TRUE(Logged("KVNCDecodeTightRect: Deflated JPEG data is larger than its rectangle "
                      "can hold.\n"));
   // 6144 + 262144 + 4096 = 272384 bytes, the last term allowing for one inflated chunk that
   // crosses the bound.
   EXPECT_LE(KVNCDecodeTightRect_InflatedBytes(tail.d), 24u * 16 * 16 + 0x40000 + 4096);
   // The JPEG in front is good, yet the rectangle is not reported as updated once the data behind
   // it is refused.
   EXPECT_TRUE(tail.calls.empty());
}
