/*
 * The decoder's cursor rectangles and its cursor cache, played as byte
 * scripts: the standard Cursor, XCursor and CursorWithAlpha, the
 * product's DefineCursor, CursorState, CursorPosition and PNGCursor
 * (PNG images built here with zlib), and the cache's store, eviction,
 * recall and miss.
 */

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "decodeHarness.h"
#include "logCapture.h"

namespace {

class CursorTest : public testing::Test {
protected:
   void SetUp() override
   {
      DecodeTestSetUp();
      ASSERT_TRUE(capture.AttachAlone());
      ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
   }

   bool Logged(const std::string &text) { return !capture.Matching(text).empty(); }

   /* One update holding one rectangle with its payload. */
   KVNCStatus Send(int32 encoding, uint32 x, uint32 y, uint32 w, uint32 hgt, const Bytes &rest)
   {
      Bytes b;
      PutUpdate(b, 1);
      PutRect(b, x, y, w, hgt, encoding);
      PutBytes(b, rest);
      h.calls.clear();
      h.messages.clear();
      return h.Feed(b);
   }

   /* A cursor-cache message from the server. */
   KVNCStatus Cache(uint8 operation, uint64 id)
   {
      Bytes b = { 127, 5, 0, 13, operation };
      for (int i = 0; i < 8; i++) {
         Put8(b, id >> (8 * i));
      }
      h.calls.clear();
      h.messages.clear();
      return h.Feed(b);
   }

   uint32 CursorPixel(uint32 x, uint32 y)
   {
      uint32 v;
      memcpy(&v, h.cursor->alpha.pixels + 4 * (y * h.cursor->width + x), 4);
      return v;
   }

   LogCapture capture{"capture", LOG_LEVEL_DEBUG_15};
   DecodeHarness h;
};


void
PutChunk(Bytes &png, const char *type, const Bytes &body)
{
   Bytes typed(type, type + 4);
   PutBytes(typed, body);
   Put32(png, (uint32)body.size());
   PutBytes(png, typed);
   Put32(png, (uint32)crc32(0, typed.data(), (uInt)typed.size()));
}


/* A PNG of 8-bit RGBA (colourType 6) or RGB (2) rows, without filtering. */
Bytes
MakePng(uint32 w, uint32 hgt, uint8 colourType, const Bytes &pixels)
{
   Bytes png = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
   Bytes ihdr;
   Put32(ihdr, w);
   Put32(ihdr, hgt);
   PutBytes(ihdr, { 8, colourType, 0, 0, 0 });
   PutChunk(png, "IHDR", ihdr);
   uint32 channels = colourType == 6 ? 4 : 3;
   Bytes raw;
   for (uint32 y = 0; y < hgt; y++) {
      Put8(raw, 0);
      raw.insert(raw.end(), pixels.begin() + y * w * channels,
                 pixels.begin() + (y + 1) * w * channels);
   }
   Bytes packed(compressBound(raw.size()));
   uLongf size = packed.size();
   compress(packed.data(), &size, raw.data(), raw.size());
   packed.resize(size);
   PutChunk(png, "IDAT", packed);
   PutChunk(png, "IEND", {});
   return png;
}


/* Only the signature and the header of a PNG of that size. */
Bytes
PngHeader(uint32 w, uint32 hgt)
{
   Bytes png = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
   Bytes ihdr;
   Put32(ihdr, w);
   Put32(ihdr, hgt);
   PutBytes(ihdr, { 8, 6, 0, 0, 0 });
   PutChunk(png, "IHDR", ihdr);
   return png;
}


/* The PNGCursor body: the two lengths, then the images. */
Bytes
PngBody(const Bytes &first, const Bytes &second)
{
   Bytes b;
   Put32LE(b, (uint32)first.size());
   Put32LE(b, (uint32)second.size());
   PutBytes(b, first);
   PutBytes(b, second);
   return b;
}


TEST_F(CursorTest, CursorMaskBitsGiveAlpha)
{
   /* 3 x 2 at 32 bits, then the mask, one byte a row: 101 and 010. */
   Bytes b;
   for (uint32 i = 0; i < 6; i++) {
      PutBytes(b, { (uint8)(0x10 + i), 0x20, 0x30, 0x77 });
   }
   PutBytes(b, { 0xA0, 0x40 });
   ASSERT_EQ(Send(KVNC_ENCODING_CURSOR, 1, 1, 3, 2, b), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.calls[0], "defineCursor(1,3x2)");
   EXPECT_EQ(h.calls[1], "cursorVisible(1)");
   ASSERT_NE(h.cursor, nullptr);
   EXPECT_EQ(h.cursor->hotX, 1u);
   EXPECT_EQ(CursorPixel(0, 0), 0xFF302010u);
   EXPECT_EQ(CursorPixel(1, 0), 0u);
   EXPECT_EQ(CursorPixel(2, 0), 0xFF302012u);
   EXPECT_EQ(CursorPixel(0, 1), 0u);
   EXPECT_EQ(CursorPixel(1, 1), 0xFF302014u);

   /* An empty one takes the cursor away. */
   ASSERT_EQ(Send(KVNC_ENCODING_CURSOR, 0, 0, 0, 0, {}), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.calls, (std::vector<std::string>{ "defineCursor(none)", "cursorVisible(1)",
                                                 "updateDone" }));
}


TEST_F(CursorTest, XCursorReadsItsMaskBehindTheBitmap)
{
   /* 40 x 20: a 5 x 20-byte bitmap with column 0 set, then a mask of rows 0-9. */
   Bytes b = { 0xFF, 0, 0, 0, 0, 0xFF };
   for (uint32 y = 0; y < 20; y++) {
      PutBytes(b, { 0x80, 0, 0, 0, 0 });
   }
   for (uint32 y = 0; y < 20; y++) {
      uint8 m = y < 10 ? 0xFF : 0;
      PutBytes(b, { m, m, m, m, m });
   }
   ASSERT_EQ(Send(-240, 2, 3, 40, 20, b), KVNC_STATUS_SUCCESS);
   ASSERT_NE(h.cursor, nullptr);
   EXPECT_EQ(h.cursor->width, 40u);
   EXPECT_EQ(CursorPixel(0, 0), 0xFFFF0000u);    /* primary */
   EXPECT_EQ(CursorPixel(39, 9), 0xFF0000FFu);   /* secondary */
   EXPECT_EQ(CursorPixel(0, 10), 0u);            /* masked out */
   EXPECT_EQ(CursorPixel(39, 19), 0u);
}


TEST_F(CursorTest, CursorWithAlphaPixelsKeepTheirColours)
{
   /* Each pixel arrives as red, green, blue and alpha bytes. */
   const struct {
      uint8 wire[4];
      uint32 pixel;
   } cases[] = {
      { { 0xFF, 0x00, 0x00, 0xFF }, 0xFFFF0000u },  /* red */
      { { 0x00, 0xFF, 0x00, 0xFF }, 0xFF00FF00u },  /* green */
      { { 0x00, 0x00, 0xFF, 0xFF }, 0xFF0000FFu },  /* blue */
      { { 0x80, 0x00, 0x00, 0x80 }, 0x80800000u },  /* red at half alpha, premultiplied */
   };
   for (const auto &c : cases) {
      Bytes b = { 0, 0, 0, 0 };
      PutBytes(b, Bytes(c.wire, c.wire + 4));
      ASSERT_EQ(Send(-314, 0, 0, 1, 1, b), KVNC_STATUS_SUCCESS);
      ASSERT_NE(h.cursor, nullptr);
      ASSERT_EQ(h.cursor->type, (uint32)RASTER_CURSOR_ALPHA);
      EXPECT_EQ(CursorPixel(0, 0), c.pixel) << std::hex << c.pixel;
   }
}


TEST_F(CursorTest, CursorWithAlphaAndDefineCursor)
{
   Bytes b = { 0, 0, 0, 0 };
   PutBytes(b, { 0x40, 0x20, 0x10, 0x80 });
   Put32LE(b, 0xFFFFFFFF);
   ASSERT_EQ(Send(-314, 0, 0, 2, 1, b), KVNC_STATUS_SUCCESS);
   ASSERT_NE(h.cursor, nullptr);
   EXPECT_EQ(CursorPixel(0, 0), 0x80402010u);
   EXPECT_EQ(CursorPixel(1, 0), 0xFFFFFFFFu);

   /* DefineCursor type 1: an alpha image. */
   b = { 1, 0 };
   Put32LE(b, 0x11223344);
   ASSERT_EQ(Send(KVNC_ENCODING_DEFINECURSOR, 0, 0, 1, 1, b), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(CursorPixel(0, 0), 0x11223344u);

   /* Type 0: the AND plane, then the XOR plane, at the framebuffer's format. */
   b = { 0, 0 };
   Put32LE(b, 0x00FFFFFF);
   Put32LE(b, 0);
   Put32LE(b, 0);
   Put32LE(b, 0x00123456);
   ASSERT_EQ(Send(KVNC_ENCODING_DEFINECURSOR, 1, 0, 2, 1, b), KVNC_STATUS_SUCCESS);
   ASSERT_NE(h.cursor, nullptr);
   EXPECT_EQ(h.cursor->type, (uint32)RASTER_CURSOR_MASK);
   EXPECT_EQ(h.cursor->mask.bitsPerPixel, 32u);
   EXPECT_EQ(h.cursor->mask.depth, 24u);
   uint32 v;
   memcpy(&v, h.cursor->mask.xorPlane + 4, 4);
   EXPECT_EQ(v, 0x00123456u);

   /* Another type is a protocol error; too large a size is warned first. */
   DecodeHarness other;
   ASSERT_EQ(other.Handshake(), KVNC_STATUS_SUCCESS);
   Bytes bad;
   PutUpdate(bad, 1);
   PutRect(bad, 0, 0, 1, 1, KVNC_ENCODING_DEFINECURSOR);
   PutBytes(bad, { 2, 0 });
   EXPECT_EQ(other.Feed(bad), KVNC_STATUS_INTERNAL);
}


TEST_F(CursorTest, PngCursors)
{
   Bytes rgba = { 255, 0, 0, 255, 0, 0, 255, 128 };
   ASSERT_EQ(Send(KVNC_ENCODING_PNGCURSOR, 1, 0, 1, 0, PngBody(MakePng(2, 1, 6, rgba), {})),
             KVNC_STATUS_SUCCESS);
   ASSERT_NE(h.cursor, nullptr);
   EXPECT_EQ(h.cursor->type, (uint32)RASTER_CURSOR_ALPHA);
   EXPECT_EQ(h.cursor->hotX, 1u);
   EXPECT_EQ(CursorPixel(0, 0), 0xFFFF0000u);
   EXPECT_EQ(CursorPixel(1, 0), 0x80000080u);    /* premultiplied */

   /* Width 0: the XOR plane's image, then the AND plane's. */
   Bytes xorRgb = { 1, 2, 3, 4, 5, 6 }, andRgb = { 255, 255, 255, 0, 0, 0 };
   ASSERT_EQ(Send(KVNC_ENCODING_PNGCURSOR, 0, 0, 0, 0,
                  PngBody(MakePng(2, 1, 2, xorRgb), MakePng(2, 1, 2, andRgb))),
             KVNC_STATUS_SUCCESS);
   ASSERT_NE(h.cursor, nullptr);
   EXPECT_EQ(h.cursor->type, (uint32)RASTER_CURSOR_MASK);
   uint32 x0, a1;
   memcpy(&x0, h.cursor->mask.xorPlane, 4);
   memcpy(&a1, h.cursor->mask.andPlane + 4, 4);
   EXPECT_EQ(x0 & 0xFFFFFF, 0x010203u);
   EXPECT_EQ(a1 & 0xFFFFFF, 0u);

   /* Both lengths 0: no cursor. */
   ASSERT_EQ(Send(KVNC_ENCODING_PNGCURSOR, 0, 0, 1, 0, PngBody({}, {})), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.calls[0], "defineCursor(none)");

   struct Refused {
      uint32 width;
      Bytes body;
      const char *warning;
   } refused[] = {
      { 2, PngBody(MakePng(2, 1, 6, rgba), {}), "KVNCDecodeCursor: Invalid PNG cursor received.\n" },
      { 0, PngBody(MakePng(2, 1, 2, xorRgb), {}),
        "KVNCDecodeCursor: Invalid PNG Cursor received.\n" },
      { 1, PngBody(PngHeader(4096, 4096), {}),
        "KVNCDecodeCursor: Server sent a cursor that is too large.\n" },
      { 1, PngBody(Bytes(30, 7), {}), "KVNCDecodeCursor: Invalid PNG cursor received.\n" },
   };
   for (const Refused &r : refused) {
      DecodeHarness one;
      ASSERT_EQ(one.Handshake(), KVNC_STATUS_SUCCESS);
      size_t before = capture.Matching(r.warning).size();
      Bytes b;
      PutUpdate(b, 1);
      PutRect(b, 0, 0, r.width, 0, KVNC_ENCODING_PNGCURSOR);
      PutBytes(b, r.body);
      EXPECT_EQ(one.Feed(b), KVNC_STATUS_INTERNAL);
      EXPECT_EQ(capture.Matching(r.warning).size(), before + 1) << r.warning;
   }
}


TEST_F(CursorTest, CursorStateAndPosition)
{
   ASSERT_EQ(Send(KVNC_ENCODING_CURSORSTATE, 0, 0, 0, 0, { 0, 0x07 }), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(std::vector<std::string>(h.calls.begin(), h.calls.begin() + 3),
             (std::vector<std::string>{ "mouseMode(1,1,2,0)", "cursorVisible(1)",
                                        "grabPointResync(1)" }));
   ASSERT_EQ(Send(KVNC_ENCODING_CURSORSTATE, 0, 0, 0, 0, { 0, 0 }), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.calls[0], "mouseMode(2,1,2,0)");
   EXPECT_EQ(h.calls[1], "cursorVisible(0)");

   /* The server controls visibility now: a new cursor is only defined. */
   ASSERT_EQ(Send(KVNC_ENCODING_CURSOR, 0, 0, 0, 0, {}), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.calls[0], "defineCursor(none)");
   EXPECT_EQ(h.calls[1], "updateDone");

   ASSERT_EQ(Send(KVNC_ENCODING_CURSORPOSITION, 17, 23, 0, 0, {}), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.calls[0], "cursorPosition(17,23)");

   /* A server that reports the mouse mode itself. */
   ASSERT_EQ(h.Feed(Bytes{ 127, 0, 0, 8, 0, 0, 0, 0x10 }), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(Send(KVNC_ENCODING_CURSORSTATE, 0, 0, 0, 0, { 0, 0x02 }), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.calls[0], "cursorVisible(0)");
}


TEST_F(CursorTest, CacheStoresEvictsAndRecalls)
{
   /* A 1 x 1 cursor to store. */
   Bytes one = { 1, 2, 3, 0, 0x80 };
   ASSERT_EQ(Send(KVNC_ENCODING_CURSOR, 0, 0, 1, 1, one), KVNC_STATUS_SUCCESS);
   for (uint64 id = 1000; id < 1100; id++) {
      ASSERT_EQ(Cache(2, id), KVNC_STATUS_SUCCESS);
      ASSERT_TRUE(h.messages.empty());
   }
   EXPECT_EQ(h.d->cursorCacheCount, 100u);

   /* The 101st: the minimal-standard generator from 0 picks index 1, then 7. */
   ASSERT_EQ(Cache(2, 5000), KVNC_STATUS_SUCCESS);
   Bytes evict = { 127, 9, 0, 13, 1 };   /* the client's cursor-cache message */
   for (int i = 0; i < 8; i++) {
      Put8(evict, (uint64)1001 >> (8 * i));
   }
   EXPECT_EQ(h.messages, std::vector<Bytes>{ evict });
   ASSERT_EQ(Cache(2, 5001), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(h.messages.size(), 1u);
   EXPECT_EQ(h.messages[0][5], (uint8)(1007 & 0xFF));
   EXPECT_EQ(h.d->cursorCacheCount, 100u);

   /* An unknown id is a miss: operation 4 with id 0, and the cursor stays. */
   const RasterCursorImage *current = h.cursor;
   ASSERT_EQ(Cache(3, 1001), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.messages, (std::vector<Bytes>{ { 127, 9, 0, 13, 4, 0, 0, 0, 0, 0, 0, 0, 0 } }));
   EXPECT_EQ(h.cursor, current);
   EXPECT_TRUE(h.calls.empty());

   /* A known id brings back a copy. */
   ASSERT_EQ(Cache(3, 5000), KVNC_STATUS_SUCCESS);
   EXPECT_TRUE(h.messages.empty());
   EXPECT_EQ(h.calls[0], "defineCursor(1,1x1)");
   EXPECT_NE(h.cursor, current);
   EXPECT_EQ(CursorPixel(0, 0), 0xFF030201u);

   /* Removing and freeing. */
   ASSERT_EQ(Cache(1, 5000), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.d->cursorCacheCount, 99u);
   ASSERT_EQ(Cache(0, 0), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.d->cursorCacheCount, 0u);
   EXPECT_EQ(Cache(5, 0), KVNC_STATUS_INTERNAL);
}

} // namespace
