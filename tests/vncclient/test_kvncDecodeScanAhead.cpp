/*
 * The scan that sizes a whole FramebufferUpdate before it is decoded:
 * every encoding's size from its header, updates that arrive byte by
 * byte, the refusals with their messages, and sizes that would wrap.
 */

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>

#include "decodeHarness.h"
#include "logCapture.h"

namespace {

class ScanAheadTest : public testing::Test {
protected:
   void SetUp() override
   {
      DecodeTestSetUp();
      ASSERT_TRUE(capture.AttachAlone());
      ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
   }

   bool Logged(const std::string &text) { return !capture.Matching(text).empty(); }

   LogCapture capture{"capture", LOG_LEVEL_DEBUG_15};
   DecodeHarness h;
};


/* A rectangle header, the header bytes behind it, and filler up to total bytes. */
Bytes
Rect(int32 encoding, uint32 w, uint32 hgt, const Bytes &more, uint32 total)
{
   Bytes b;
   PutRect(b, 1, 2, w, hgt, encoding);
   PutBytes(b, more);
   b.resize(std::max<size_t>(total, b.size()), 0);
   return b;
}


struct SizeCase {
   const char *what;
   int32 encoding;
   uint32 w, h;
   Bytes more;        /* header bytes behind the first 12 */
   uint32 total;      /* the rectangle's bytes, header included */
};


/*
 * Every update is sized exactly: one byte short the scan waits for the
 * rest, and nothing of the update has been decoded; with the last byte
 * it hands the update to the decoder.
 */
TEST_F(ScanAheadTest, EveryEncodingIsSizedFromItsHeader)
{
   Bytes png;
   Put32LE(png, 10);
   Put32LE(png, 5);
   const SizeCase cases[] = {
      { "Raw", 0, 2, 2, {}, 12 + 16 },
      { "CopyRect", 1, 2, 2, {}, 16 },
      { "Zlib", 6, 2, 2, { 0, 0, 0, 5 }, 16 + 5 },
      { "ROPFill", KVNC_ENCODING_ROPFILL, 2, 2, {}, 20 },
      { "TightPNG fill", KVNC_ENCODING_TIGHTPNG, 2, 2, { 0x80 }, 16 },
      { "Jpeg two-byte length", KVNC_ENCODING_JPEG, 2, 2, { 0x90, 0x81, 0x01 }, 13 + 2 + 129 },
      { "Jpeg three-byte length", KVNC_ENCODING_JPEG, 2, 2, { 0x90, 0x80, 0x80, 0x01 },
        13 + 3 + 0x4000 },
      { "H264", KVNC_ENCODING_H264, 2, 2, { 0, 0, 0, 0, 0, 0, 0, 3 }, 20 + 3 },
      { "H264YUV444", KVNC_ENCODING_H264YUV444, 2, 2, { 0, 0, 0, 0, 0, 0, 0, 3 }, 20 + 3 },
      { "DefineCursor alpha", KVNC_ENCODING_DEFINECURSOR, 8, 8, { 1 }, 14 + 256 },
      { "DefineCursor masks", KVNC_ENCODING_DEFINECURSOR, 3, 2, { 0 }, 14 + 2 * 24 },
      { "CursorState", KVNC_ENCODING_CURSORSTATE, 0, 0, {}, 14 },
      { "CursorPosition", KVNC_ENCODING_CURSORPOSITION, 0, 0, {}, 12 },
      { "TypematicInfo", KVNC_ENCODING_TYPEMATICINFO, 0, 0, {}, 22 },
      { "LEDState", KVNC_ENCODING_LEDSTATE, 0, 0, {}, 16 },
      { "ModeChange", KVNC_ENCODING_MODECHANGE, 64, 64, {}, 28 },
      { "TSWFrameStamp", KVNC_ENCODING_TSWFRAMESTAMP, 0, 0, {}, 20 },
      { "PNGCursor", KVNC_ENCODING_PNGCURSOR, 1, 0, png, 20 + 15 },
      { "UpdateCache", KVNC_ENCODING_UPDATECACHE, 0, 0, { 1, 0, 0, 0, 7 }, 17 + 7 },
      { "TopologyChange", KVNC_ENCODING_TOPOLOGYCHANGE, 64, 64,
        { 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0, 0, 2 }, 30 + 40 },
      { "XCursor 64x64", -240, 64, 64, {}, 1042 },
      { "XCursor 40x20", -240, 40, 20, {}, 18 + 2 * 5 * 20 },
      { "Cursor", KVNC_ENCODING_CURSOR, 10, 10, {}, 12 + 400 + 20 },
      { "DesktopSize", KVNC_ENCODING_DESKTOPSIZE, 64, 64, {}, 12 },
      { "CursorWithAlpha 182x180", -314, 182, 180, { 0, 0, 0, 0 }, 16 + 131040 },
   };
   for (const SizeCase &c : cases) {
      SCOPED_TRACE(c.what);
      DecodeHarness one;
      ASSERT_EQ(one.Handshake(), KVNC_STATUS_SUCCESS);
      Bytes b;
      PutUpdate(b, 1);
      PutBytes(b, Rect(c.encoding, c.w, c.h, c.more, c.total));
      ASSERT_EQ(b.size(), 4u + c.total);
      Bytes last(b.end() - 1, b.end());
      b.pop_back();
      ASSERT_EQ(one.Feed(b, 4096), KVNC_STATUS_SUCCESS);
      EXPECT_TRUE(one.errors.empty());
      EXPECT_TRUE(one.calls.empty());
      EXPECT_EQ(one.d->scan.needed, 4u + c.total);
      one.Feed(last);
      EXPECT_EQ(one.d->scan.rectCount, 0u);   /* handed to the decoder */
   }
}


/* The rectangles behind a new pixel format are sized in it. */
TEST_F(ScanAheadTest, ModeChangeSetsThePixelSizeForWhatFollows)
{
   Bytes b;
   PutUpdate(b, 3);
   PutRect(b, 0, 0, 8, 4, KVNC_ENCODING_MODECHANGE);
   PutBytes(b, PixelFormat32(16, 16));
   PutRect(b, 0, 0, 8, 4, KVNC_ENCODING_RAW);
   b.resize(b.size() + 8 * 4 * 2, 0x11);
   PutRect(b, 0, 0, 0, 0, KVNC_ENCODING_TSWFRAMESTAMP);
   PutBytes(b, { 8, 7, 6, 5, 4, 3, 2, 1 });
   ASSERT_EQ(h.Feed(b), KVNC_STATUS_SUCCESS);
   EXPECT_TRUE(h.errors.empty());
   EXPECT_EQ(KVNCDecode_GetMode(h.d)->bitsPerPixel, 16u);
   EXPECT_NE(std::find(h.calls.begin(), h.calls.end(), "updateRect(0,0,8,4)"), h.calls.end());
   EXPECT_NE(std::find(h.calls.begin(), h.calls.end(), "frameStamp(0x102030405060708)"),
             h.calls.end());
}


TEST_F(ScanAheadTest, FrameStampIsKeptForTheWholeUpdate)
{
   Bytes b;
   PutUpdate(b, 2);
   PutRect(b, 0, 0, 0, 0, KVNC_ENCODING_TSWFRAMESTAMP);
   PutBytes(b, { 0x11, 0x22, 0, 0, 0, 0, 0, 0 });
   PutRect(b, 0, 0, 1, 1, KVNC_ENCODING_RAW);
   PutBytes(b, { 1, 2, 3 });   /* one byte short */
   ASSERT_EQ(h.Feed(b), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.d->scan.frameStamp, 0x2211u);
   EXPECT_TRUE(h.calls.empty());
}


/* A large Zlib rectangle last in its update: nothing is decoded before its last byte. */
TEST_F(ScanAheadTest, LargeZlibRectangleArrivingByteByByte)
{
   std::mt19937 random(7);
   Bytes raw(160 * 160 * 4);
   for (uint8 &v : raw) {
      v = (uint8)random();
   }
   /* A stream that stays open, as servers keep it, flushed behind the rectangle. */
   Bytes packed(compressBound(raw.size()) + 64);
   z_stream z{};
   ASSERT_EQ(deflateInit(&z, 0), Z_OK);
   z.next_in = raw.data();
   z.avail_in = (uInt)raw.size();
   z.next_out = packed.data();
   z.avail_out = (uInt)packed.size();
   ASSERT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
   packed.resize(packed.size() - z.avail_out);
   deflateEnd(&z);
   ASSERT_GE(packed.size(), 100u * 1024);

   DecodeHarness big;
   ASSERT_EQ(big.Handshake(256, 256), KVNC_STATUS_SUCCESS);
   Bytes b;
   PutUpdate(b, 2);
   PutRect(b, 200, 200, 1, 1, KVNC_ENCODING_RAW);
   PutBytes(b, { 9, 9, 9, 0 });
   PutRect(b, 0, 0, 160, 160, KVNC_ENCODING_ZLIB);
   Put32(b, (uint32)packed.size());
   PutBytes(b, packed);
   Bytes last(b.end() - 1, b.end());
   b.pop_back();
   ASSERT_EQ(big.Feed(b, 1), KVNC_STATUS_SUCCESS);
   EXPECT_TRUE(big.calls.empty());
   EXPECT_TRUE(big.messages.empty());
   ASSERT_EQ(big.Feed(last), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(big.calls,
             (std::vector<std::string>{ "updateRect(200,200,1,1)", "updateRect(0,0,160,160)",
                                        "updateDone", "firstUpdateDone" }));
   EXPECT_EQ(big.Pixel(200, 200), 0x00090909u);
   EXPECT_EQ(memcmp(big.Pixels() + 159 * big.Stride(), raw.data() + 159 * 640, 640), 0);
   EXPECT_EQ(big.messages.size(), 1u);
}


/* An update the scan cannot take, and what it logs. */
struct RefusalCase {
   const char *what;
   Bytes rect;
   const char *warning;
};


TEST_F(ScanAheadTest, Refusals)
{
   Bytes zlibHuge;
   PutRect(zlibHuge, 0, 0, 1, 1, KVNC_ENCODING_ZLIB);
   Put32(zlibHuge, 0xFFFFFFF0);
   Bytes pngHuge;
   PutRect(pngHuge, 0, 0, 1, 0, KVNC_ENCODING_PNGCURSOR);
   Put32LE(pngHuge, 0xFFFFFFFF);
   Put32LE(pngHuge, 2);
   const RefusalCase cases[] = {
      { "unknown encoding", Rect(0x57535499, 1, 1, {}, 12),
        "KVNCDecodeScanAheadRectangle: received unrecognized rectangle encoding 0x57535499\n" },
      { "LastRect", Rect(-224, 0, 0, {}, 12),
        "KVNCDecodeScanAheadRectangle: received unrecognized rectangle encoding 0xffffff20\n" },
      { "CursorWithAlpha 182x181", Rect(-314, 182, 181, { 0, 0, 0, 0 }, 16),
        "KVNCDecodeScanAhead: Cursor image is too large\n" },
      { "CursorWithAlpha encoding", Rect(-314, 1, 1, { 0, 0, 0, 2 }, 16),
        "KVNCDecodeScanAhead: Unknown CursorWithAlpha encoding: 0x2\n" },
      { "Cursor with its mask", Rect(KVNC_ENCODING_CURSOR, 180, 182, {}, 12),
        "KVNCDecodeScanAhead: Cursor image is too large\n" },
      { "XCursor", Rect(-240, 182, 181, {}, 18),
        "KVNCDecodeScanAhead: Cursor image is too large\n" },
      { "Raw", Rect(0, 65535, 65535, {}, 12), "KVNCDecode: Raw rect is too large.\n" },
      { "Zlib length past the channel", zlibHuge, "is too large.\n" },
      { "PNGCursor lengths", pngHuge, NULL },
      { "DefineCursor type", Rect(KVNC_ENCODING_DEFINECURSOR, 1, 1, { 2 }, 14), NULL },
      { "DefineCursor size", Rect(KVNC_ENCODING_DEFINECURSOR, 255, 255, { 1 }, 14), NULL },
   };
   for (const RefusalCase &c : cases) {
      SCOPED_TRACE(c.what);
      DecodeHarness one;
      ASSERT_EQ(one.Handshake(), KVNC_STATUS_SUCCESS);
      size_t before = c.warning != NULL ? capture.Matching(c.warning).size() : 0;
      Bytes b;
      PutUpdate(b, 1);
      PutBytes(b, c.rect);
      EXPECT_EQ(one.Feed(b), KVNC_STATUS_INTERNAL);
      EXPECT_EQ(one.errors, std::vector<KVNCStatus>{ KVNC_STATUS_INTERNAL });
      if (c.warning != NULL) {
         EXPECT_EQ(capture.Matching(c.warning).size(), before + 1);
      }
   }
}


/* H264 can be sized, so it passes the scan; the decoder refuses it. */
TEST_F(ScanAheadTest, H264PassesTheScanAndIsRefused)
{
   Bytes b;
   PutUpdate(b, 1);
   PutBytes(b, Rect(KVNC_ENCODING_H264, 2, 2, { 0, 0, 0, 0, 0, 0, 0, 3 }, 23));
   Bytes last(b.end() - 1, b.end());
   b.pop_back();
   ASSERT_EQ(h.Feed(b), KVNC_STATUS_SUCCESS);
   EXPECT_TRUE(h.errors.empty());
   EXPECT_EQ(h.Feed(last), KVNC_STATUS_INTERNAL);
   EXPECT_TRUE(Logged("KVNCDecode: Unsupported rectangle encoding"));
}


/* A Tight-style length too short to size: logged once, and the update is decoded at once. */
TEST_F(ScanAheadTest, UnparsableTightLengthIsLoggedOnce)
{
   for (int i = 0; i < 2; i++) {
      DecodeHarness one;
      ASSERT_EQ(one.Handshake(), KVNC_STATUS_SUCCESS);
      Bytes b;
      PutUpdate(b, 1);
      PutBytes(b, Rect(KVNC_ENCODING_TIGHTPNG, 2, 2, { 0x90, 0x01 }, 16));
      one.Feed(b);
      EXPECT_EQ(one.d->scan.rectCount, 0u);
   }
   EXPECT_EQ(capture.Matching("KVNCDecodeScanAheadFail: disabling a/v sync on unparsable "
                              "update\n").size(),
             1u);
}

} // namespace


/*
 * A long session of Raw updates of every size, up to the whole screen,
 * arriving in pieces of up to 64 KiB: the read channel keeps its buffer
 * across updates, so it is allocated no more often than doubling from
 * its start size to the largest update takes, and every pixel lands.
 */
TEST(ScanAheadSession, ReadChannelIsAllocatedABoundedNumberOfTimes)
{
   DecodeTestSetUp();
   constexpr uint32 W = 320, H = 240;
   DecodeHarness h;
   ASSERT_EQ(h.Handshake(W, H), KVNC_STATUS_SUCCESS);
   std::mt19937 random(76);
   std::vector<uint32> screen((size_t)W * H, 0);
   uint64 largest = 0;
   for (int update = 0; update < 300; update++) {
      uint32 count = 1 + random() % 12;
      Bytes b;
      PutUpdate(b, count);
      for (uint32 i = 0; i < count; i++) {
         uint32 w = 1 + random() % (update % 50 == 0 ? W : W / 3);
         uint32 hgt = 1 + random() % (update % 50 == 0 ? H : H / 3);
         uint32 x = random() % (W - w + 1), y = random() % (H - hgt + 1);
         PutRect(b, x, y, w, hgt, KVNC_ENCODING_RAW);
         for (uint32 j = 0; j < hgt; j++) {
            for (uint32 k = 0; k < w; k++) {
               uint32 v = random() & 0xFFFFFF;
               Put32LE(b, v);
               screen[(size_t)(y + j) * W + x + k] = v;
            }
         }
      }
      largest = std::max<uint64>(largest, b.size());
      ASSERT_EQ(h.Feed(b, 65536), KVNC_STATUS_SUCCESS) << "update " << update;
   }
   uint32 bound = 1;
   for (uint64 size = h.d->channel->startSize; size < largest; size *= 2) {
      bound++;
   }
   EXPECT_LE(h.d->channel->allocations, bound);
   EXPECT_GE(h.d->channel->allocated, largest);
   size_t differ = 0;
   for (uint32 y = 0; y < H; y++) {
      for (uint32 x = 0; x < W; x++) {
         differ += (h.Pixel(x, y) & 0xFFFFFF) != screen[(size_t)y * W + x];
      }
   }
   EXPECT_EQ(differ, 0u);
}
