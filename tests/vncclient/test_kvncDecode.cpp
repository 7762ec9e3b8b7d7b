/*
 * The decoder's message loop after ServerInit: rectangles, colour maps,
 * cut text, the product's messages and capabilities, and the messages it
 * builds, played as byte scripts against a decoder with a recording
 * callback table.
 */

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "decodeHarness.h"
#include "hostileUpdates.h"
#include "logCapture.h"

namespace {

// Plays scripted server bytes against decoders wrapped in DecodeHarness and compares what comes
// back: the returned status, the recorded callbacks, the framebuffer's pixels and the messages
// sent to the server. A test first brings a harness through the handshake, then feeds it messages
// put together by OneRect, TSW and the Put helpers. A refused message ends a decoder for good, so
// a case that expects a refusal uses a harness that is not needed afterwards. The log capture
// belongs to the fixture and spans all harnesses of one test, so Logged finds text from any of
// them.
class DecodeTest : public testing::Test {
protected:
   void SetUp() override
   {
      DecodeTestSetUp();
      ASSERT_TRUE(capture.AttachAlone());
   }

   /* A setting for the rest of this test. */
   void Set(const std::string &key, const std::string &value)
   {
      Preference_SetFromString((key + "=" + value).c_str(), TRUE);
      // The configuration is dropped and read again, since the preference alone would not reach
      // values already read. The fixture's own harness exists before the test body runs, so the
      // tests that call this make a new DecodeHarness afterwards.
      KVRConfig_Free();
      KVRConfig_Read();
   }

   bool Logged(const std::string &text) { return !capture.Matching(text).empty(); }

   /* Fills the framebuffer with a pattern that tells every pixel apart. */
   void Paint()
   {
      for (uint32 y = 0; y < 64; y++) {
         for (uint32 x = 0; x < 64; x++) {
            // For x and y below 64 the three parts do not overlap: x + 1 sits in the top byte, y
            // in the second lowest and x in the lowest. Pixel (2, 1) becomes 0x03000102. No value
            // is 0, so a painted pixel also differs from a zeroed one.
            uint32 v = 0x01000000u * (x + 1) + y * 256 + x;
            // Rows are stepped by the stride, which can be larger than the pixels need: a 100
            // pixel wide mode further down has 416 bytes a row, not 400.
            memcpy(h.Pixels() + y * h.Stride() + 4 * x, &v, 4);
         }
      }
   }

   LogCapture capture{"capture", LOG_LEVEL_DEBUG_15};
   DecodeHarness h;
};


Bytes
Pixels32(uint32 count, uint32 seed)
{
   Bytes b;
   for (uint32 i = 0; i < count; i++) {
      // Pixel i is made of the bytes seed + i, seed + 2i, seed + 3i and 0, so neighbours differ
      // and a shifted or swapped pixel shows. With seed 10, pixel 1 is 11, 12, 13, 0.
      Put8(b, seed + i);
      Put8(b, seed + 2 * i);
      Put8(b, seed + 3 * i);
      Put8(b, 0);
   }
   return b;
}


/* A 12-byte FramebufferUpdate: one rectangle of an encoding and no payload. */
Bytes
OneRect(int32 encoding, uint32 x = 0, uint32 y = 0, uint32 w = 1, uint32 hgt = 1)
{
   Bytes b;
   // The update announces one rectangle, so whatever a caller appends behind this header is read
   // as that rectangle's payload.
   PutUpdate(b, 1);
   PutRect(b, x, y, w, hgt, encoding);
   return b;
}


TEST_F(DecodeTest, EncodingsOutsideTheTableAreRefused)
{
   // Offering an encoding to the server is separate from accepting a rectangle of it: 0x5753547B,
   // -26 and 0x5753547A are in the list that the EncodingList test checks, and are refused here.
   const int32 refused[] = { 0x5753547B, -26, 7, 0x5753547A, -224, 16 };
   for (int32 encoding : refused) {
      SCOPED_TRACE(encoding);
      DecodeHarness one;
      ASSERT_EQ(one.Handshake(), KVNC_STATUS_SUCCESS);
      EXPECT_EQ(one.Feed(OneRect(encoding)), KVNC_STATUS_INTERNAL);
      // The error callback comes exactly once for the refusal.
      EXPECT_EQ(one.errors, std::vector<KVNCStatus>{ KVNC_STATUS_INTERNAL });
      /* Nothing more runs, and later bytes answer the same status. */
      EXPECT_EQ(KVNCDecode_GetStatus(one.d), KVNC_STATUS_INTERNAL);
   }
   EXPECT_TRUE(Logged("KVNCDecodeScanAheadRectangle: received unrecognized rectangle "
                      "encoding 0x5753547b\n"));
}


TEST_F(DecodeTest, RawCopiesAndAnswers)
{
   ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
   Bytes b;
   PutUpdate(b, 1);
   PutRect(b, 3, 5, 4, 2, 0);
   Bytes px = Pixels32(8, 10);
   PutBytes(b, px);
   ASSERT_EQ(h.Feed(b, 7), KVNC_STATUS_SUCCESS);
   for (uint32 i = 0; i < 8; i++) {
      uint32 want;
      memcpy(&want, px.data() + 4 * i, 4);
      // Pixels arrive row by row: in a rectangle 4 wide at (3, 5), pixel 6 lands at (3 + 2, 5 + 1)
      // = (5, 6).
      EXPECT_EQ(h.Pixel(3 + i % 4, 5 + i / 4), want);
   }
   EXPECT_EQ(h.calls, (std::vector<std::string>{ "updateRect(3,5,4,2)", "updateDone",
                                                 "firstUpdateDone" }));
   ASSERT_EQ(h.messages.size(), 1u);
   // The answer is an RFB FramebufferUpdateRequest: type 3, incremental 1, position (0, 0), size
   // 64 x 64. It asks for the next update, so without it the server would have nothing to reply
   // to.
   EXPECT_EQ(h.messages[0], (Bytes{ 3, 1, 0, 0, 0, 0, 0, 64, 0, 64 }));

   /* An empty update is answered too; the first-update report comes once. */
   Bytes empty;
   PutUpdate(empty, 0);
   ASSERT_EQ(h.Feed(empty), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.messages.size(), 2u);
   EXPECT_EQ(std::count(h.calls.begin(), h.calls.end(), "firstUpdateDone"), 1);
}


/* Rectangles that leave the framebuffer are refused, before anything is written. */
TEST_F(DecodeTest, OutsideRectanglesAreRefused)
{
   struct Case {
      int32 encoding;
      uint32 x, y, w, hgt;
      uint32 payload;   /* bytes behind the rectangle header */
   } cases[] = {
      { 0, 61, 0, 4, 1, 16 },        { 0, 0, 64, 1, 1, 4 },  { 1, 0, 0, 65, 1, 4 },
      { 6, 0, 60, 1, 5, 4 },         { 0x57535400, 64, 0, 1, 1, 8 },
      { 0, 65535, 0, 65535, 1, 4 * 65535 },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.encoding);
      DecodeHarness one;
      ASSERT_EQ(one.Handshake(), KVNC_STATUS_SUCCESS);
      Bytes b = OneRect(c.encoding, c.x, c.y, c.w, c.hgt);
      b.resize(b.size() + c.payload, 0);
      EXPECT_EQ(one.Feed(b), KVNC_STATUS_INTERNAL);
      EXPECT_EQ(one.Pixel(63, 0), 0u);
   }
   /* A CopyRect whose source leaves the framebuffer. */
   ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
   Bytes b = OneRect(1, 0, 0, 8, 8);
   // The destination (0, 0, 8, 8) is inside, but the source spans x from 60 to 68, past the edge
   // at 64. Both ends of a copy have to be checked.
   Put16(b, 60);
   Put16(b, 0);
   EXPECT_EQ(h.Feed(b), KVNC_STATUS_INTERNAL);
}


TEST_F(DecodeTest, OverlappingCopyRectInFourDirections)
{
   // Each shift is smaller than the 20 x 12 rectangle, so source and destination overlap. Copying
   // in the wrong row or byte order would read pixels that the same copy had already overwritten.
   const int dirs[4][2] = { { 3, 0 }, { -3, 0 }, { 0, 2 }, { 0, -2 } };
   for (const auto &dir : dirs) {
      DecodeHarness one;
      ASSERT_EQ(one.Handshake(), KVNC_STATUS_SUCCESS);
      // Paint writes through the fixture's harness, so that one borrows this decoder for the call.
      // The pointer is cleared again right after, so that two harnesses do not hold the same
      // decoder when they are destroyed.
      h.d = one.d;
      Paint();
      h.d = NULL;
      std::vector<uint32> before(64 * 64);
      for (uint32 i = 0; i < 64 * 64; i++) {
         before[i] = one.Pixel(i % 64, i / 64);
      }
      uint32 sx = 10, sy = 10, w = 20, hgt = 12;
      // A negative shift is added in unsigned arithmetic, which wraps back to the right value: 10
      // + (-3) gives 7.
      uint32 dx = sx + dir[0], dy = sy + dir[1];
      Bytes b = OneRect(1, dx, dy, w, hgt);
      Put16(b, sx);
      Put16(b, sy);
      ASSERT_EQ(one.Feed(b), KVNC_STATUS_SUCCESS);
      for (uint32 y = 0; y < 64; y++) {
         for (uint32 x = 0; x < 64; x++) {
            bool inside = x >= dx && x < dx + w && y >= dy && y < dy + hgt;
            // Inside the destination the old pixel at the same offset in the source is expected:
            // for the shift (3, 0), pixel (13, 10) must hold what (10, 10) held before. Outside it
            // nothing may change.
            uint32 want = inside ? before[(y - dy + sy) * 64 + (x - dx + sx)]
                                 : before[y * 64 + x];
            ASSERT_EQ(one.Pixel(x, y), want) << x << "," << y;
         }
      }
   }
}


/* Deflates pieces with one stream, each ending on a sync flush. */
std::vector<Bytes>
DeflatePieces(const std::vector<Bytes> &pieces)
{
   z_stream z{};
   EXPECT_EQ(deflateInit(&z, 6), Z_OK);
   std::vector<Bytes> out;
   for (const Bytes &p : pieces) {
      // The 256 spare bytes leave room for zlib's overhead on data that does not shrink. The
      // buffer is cut to the bytes really produced afterwards.
      Bytes o(p.size() + 256);
      z.next_in = (Bytef *)p.data();
      z.avail_in = (uInt)p.size();
      z.next_out = o.data();
      z.avail_out = (uInt)o.size();
      // A sync flush brings out all input given so far and ends on a byte boundary, so each piece
      // can be sent as one rectangle. The window carries over, so a later piece can only be
      // inflated after the earlier ones. As Z_FINISH is never used, the stream has no end marker.
      EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
      o.resize(o.size() - z.avail_out);
      out.push_back(o);
   }
   deflateEnd(&z);
   return out;
}


TEST_F(DecodeTest, ZlibStreamSpansRectangles)
{
   ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
   Bytes a = Pixels32(16 * 4, 1);
   Bytes c = Pixels32(8 * 8, 99);
   std::vector<Bytes> z = DeflatePieces({ a, c });
   Bytes b;
   PutUpdate(b, 2);
   PutRect(b, 0, 0, 16, 4, 6);
   // A zlib rectangle carries a 32-bit length and then that many compressed bytes.
   Put32(b, (uint32)z[0].size());
   PutBytes(b, z[0]);
   PutRect(b, 40, 40, 8, 8, 6);
   Put32(b, (uint32)z[1].size());
   PutBytes(b, z[1]);
   ASSERT_EQ(h.Feed(b, 5), KVNC_STATUS_SUCCESS);
   uint32 v;
   // Pixel 17 of a rectangle 16 wide is column 1 of row 1. Below, pixel 63 of the 8 x 8 one is its
   // last, at (40 + 7, 40 + 7). The second rectangle only comes out right if the inflate state
   // survives from the first.
   memcpy(&v, a.data() + 4 * 17, 4);
   EXPECT_EQ(h.Pixel(1, 1), v);
   memcpy(&v, c.data() + 4 * 63, 4);
   EXPECT_EQ(h.Pixel(47, 47), v);
   EXPECT_EQ(h.calls[1], "updateRect(40,40,8,8)");

   /* A corrupt stream, and one whose data is short of the rectangle. */
   for (int corrupt = 0; corrupt < 2; corrupt++) {
      DecodeHarness one;
      ASSERT_EQ(one.Handshake(), KVNC_STATUS_SUCCESS);
      Bytes bad = DeflatePieces({ a })[0];
      if (corrupt == 0) {
         // The first byte belongs to the zlib header, so inflate rejects the stream before it
         // reaches any data.
         bad[0] ^= 0xFF;
      }
      Bytes m;
      PutUpdate(m, 1);
      // The second case announces 16 x 5 pixels with data for 16 x 4: the stream is sound, but 64
      // bytes are missing at its end.
      PutRect(m, 0, 0, 16, corrupt == 0 ? 4 : 5, 6);
      Put32(m, (uint32)bad.size());
      PutBytes(m, bad);
      EXPECT_EQ(one.Feed(m), KVNC_STATUS_INTERNAL);
   }
   EXPECT_TRUE(Logged("KVNCDecode: Error inflating zlibRect: ("));

   /* A length that cannot be buffered is refused before anything is read. */
   DecodeHarness huge;
   ASSERT_EQ(huge.Handshake(), KVNC_STATUS_SUCCESS);
   Bytes m = OneRect(6, 0, 0, 1, 1);
   Put32(m, 0x7FFFFFEF);
   EXPECT_EQ(huge.Feed(m), KVNC_STATUS_INTERNAL);
}


/*
 * A rectangle as wide as the framebuffer inflates straight into it,
 * between narrower ones that go through the scratch buffer, all on one
 * stream; a short one is refused with the bytes still missing reported.
 */
TEST_F(DecodeTest, ZlibFullWidthRectangles)
{
   ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
   Bytes wide = Pixels32(64 * 3, 5), narrow = Pixels32(8 * 2, 77), wide2 = Pixels32(64 * 2, 9);
   std::vector<Bytes> z = DeflatePieces({ wide, narrow, wide2 });
   Bytes b;
   PutUpdate(b, 3);
   // The narrow rectangle lies on rows 11 and 12 of the first wide one and covers columns 3 to 10
   // there. The last wide one fills rows 62 and 63, up to the very end of the framebuffer, where
   // an overrun would leave it.
   const uint32 places[3][4] = { { 0, 10, 64, 3 }, { 3, 11, 8, 2 }, { 0, 62, 64, 2 } };
   for (int i = 0; i < 3; i++) {
      PutRect(b, places[i][0], places[i][1], places[i][2], places[i][3], 6);
      Put32(b, (uint32)z[i].size());
      PutBytes(b, z[i]);
   }
   ASSERT_EQ(h.Feed(b, 7), KVNC_STATUS_SUCCESS);
   auto pixel = [](const Bytes &p, uint32 i) {
      uint32 v;
      memcpy(&v, p.data() + 4 * i, 4);
      return v;
   };
   EXPECT_EQ(h.Pixel(0, 10), pixel(wide, 0));
   // These four probes stand on both sides of the narrow rectangle's edges: columns 2 and 11 must
   // still show the wide pixels, columns 3 and 10 the narrow ones.
   EXPECT_EQ(h.Pixel(2, 11), pixel(wide, 64 + 2));
   EXPECT_EQ(h.Pixel(3, 11), pixel(narrow, 0));
   EXPECT_EQ(h.Pixel(10, 12), pixel(narrow, 8 + 7));
   EXPECT_EQ(h.Pixel(11, 12), pixel(wide, 128 + 11));
   EXPECT_EQ(h.Pixel(63, 63), pixel(wide2, 127));

   DecodeHarness one;
   ASSERT_EQ(one.Handshake(), KVNC_STATUS_SUCCESS);
   Bytes shortData = DeflatePieces({ wide })[0];
   Bytes m;
   PutUpdate(m, 1);
   PutRect(m, 0, 0, 64, 4, 6);
   Put32(m, (uint32)shortData.size());
   PutBytes(m, shortData);
   EXPECT_EQ(one.Feed(m), KVNC_STATUS_INTERNAL);
   // The data holds three rows and the rectangle wants four: all input is used up, and one row of
   // 64 * 4 = 256 bytes is still to be written.
   EXPECT_TRUE(Logged("KVNCDecode: Error inflating zlibRect: (0)  (avail_in=0, avail_out=256)"));
}


/*
 * A server whose stream ends with a rectangle, each rectangle a zlib
 * stream of its own: the rectangle is whole, and the next one starts the
 * stream anew.
 */
TEST_F(DecodeTest, ZlibStreamEndingAtTheLastPixel)
{
   ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
   Bytes b;
   PutUpdate(b, 2);
   for (uint32 i = 0; i < 2; i++) {
      Bytes pixels = Pixels32(8 * 4, 7 + 50 * i);
      Bytes whole(compressBound((uLong)pixels.size()));
      uLongf size = (uLongf)whole.size();
      // Unlike DeflatePieces, compress writes a finished stream with its end marker. The size goes
      // in as the buffer's capacity and comes back as the length written, hence the resize.
      ASSERT_EQ(compress(whole.data(), &size, pixels.data(), (uLong)pixels.size()), Z_OK);
      whole.resize(size);
      PutRect(b, 8 * i, 0, 8, 4, 6);
      Put32(b, (uint32)whole.size());
      PutBytes(b, whole);
   }
   ASSERT_EQ(h.Feed(b), KVNC_STATUS_SUCCESS);
   // The second rectangle was made with seed 7 + 50 = 57. Its last pixel, column 7 of row 3, lies
   // at x = 8 + 7 = 15.
   Bytes second = Pixels32(8 * 4, 57);
   uint32 v;
   memcpy(&v, second.data() + 4 * (3 * 8 + 7), 4);
   EXPECT_EQ(h.Pixel(15, 3), v);
   EXPECT_EQ(h.calls, (std::vector<std::string>{ "updateRect(0,0,8,4)", "updateRect(8,0,8,4)",
                                                 "updateDone", "firstUpdateDone" }));
   EXPECT_FALSE(Logged("Error inflating zlibRect"));
}


TEST_F(DecodeTest, RopFill)
{
   struct Case {
      uint32 rop;
      uint32 expect;     /* over 0x00FF00F0 with colour 0x0000FF0F */
   } cases[] = {
      { 3, 0xFF00FF0F },
      { 6, 0xFFFFFFFF },
      { 0, 0x00000000 },
   };
   for (const Case &c : cases) {
      DecodeHarness one;
      ASSERT_EQ(one.Handshake(), KVNC_STATUS_SUCCESS);
      for (uint32 y = 0; y < 64; y++) {
         for (uint32 x = 0; x < 64; x++) {
            uint32 v = 0x00FF00F0;
            memcpy(one.Pixels() + y * one.Stride() + 4 * x, &v, 4);
         }
      }
      Bytes b = OneRect(0x57535400, 2, 2, 3, 3);
      Put32(b, 0x0000FF0F);
      Put32(b, c.rop);
      ASSERT_EQ(one.Feed(b), KVNC_STATUS_SUCCESS);
      EXPECT_EQ(one.Pixel(3, 3), c.expect) << c.rop;
      // The fill covers 2 to 4 in both directions, so (5, 5) is the first pixel beyond its corner.
      EXPECT_EQ(one.Pixel(5, 5), 0x00FF00F0u);
   }
   ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
   Bytes b = OneRect(0x57535400, 0, 0, 1, 1);
   Put32(b, 0);
   // Two operands allow sixteen bitwise operations, numbered 0 to 15; 16 is the first number
   // outside them.
   Put32(b, 16);
   EXPECT_EQ(h.Feed(b), KVNC_STATUS_INTERNAL);
}


TEST_F(DecodeTest, PseudoRectangles)
{
   ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
   Bytes b;
   PutUpdate(b, 3);
   PutRect(b, 0, 0, 0, 0, 0x57535467);
   Put16(b, 0);
   // The period comes first on the wire, while the callback gets the delay first, as the expected
   // typematic(250000,33333) shows.
   Put32(b, 33333);     /* period */
   Put32(b, 250000);    /* delay */
   PutRect(b, 0, 0, 0, 0, 0x57535468);
   Put32(b, 5);
   PutRect(b, 0, 0, 0, 0, 0x5753547C);
   for (int i = 1; i <= 8; i++) {
      // The stamp is put together with its first byte lowest: bytes 1 to 8 become
      // 0x0807060504030201.
      Put8(b, i);
   }
   ASSERT_EQ(h.Feed(b), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.calls, (std::vector<std::string>{ "typematic(250000,33333)", "ledState(5)",
                                                 "frameStamp(0x807060504030201)", "updateDone",
                                                 "firstUpdateDone" }));
}


TEST_F(DecodeTest, ModesAndTopology)
{
   ASSERT_EQ(h.Handshake(1023, 10), KVNC_STATUS_SUCCESS);
   // Rows are rounded up to a multiple of 32 bytes: 1023 * 4 = 4092 becomes 4096. In the same way
   // 100 * 4 = 400 becomes 416, and 10 pixels of 2 bytes become 32.
   EXPECT_EQ(h.mode.stride, 4096u);
   EXPECT_EQ(h.mode.width, 1023u);

   /* DesktopSize keeps the format. */
   ASSERT_EQ(h.Feed(OneRect(-223, 0, 0, 100, 50)), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.mode.width, 100u);
   EXPECT_EQ(h.mode.bitsPerPixel, 32u);
   EXPECT_EQ(h.mode.stride, 416u);

   /* ModeChange to 16 bits. */
   Bytes pf16 = { 16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0 };
   Bytes m = OneRect(0x57535469, 0, 0, 10, 10);
   PutBytes(m, pf16);
   ASSERT_EQ(h.Feed(m), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.mode.bitsPerPixel, 16u);
   EXPECT_EQ(h.mode.stride, 32u);

   /* Two screens. */
   Bytes t = OneRect(0x57535480, 0, 0, 200, 100);
   PutBytes(t, PixelFormat32());
   // After the pixel format comes a 16-bit count and then 20 bytes for each screen: x, y, width,
   // height and flags.
   Put16(t, 2);
   for (uint32 i = 0; i < 2; i++) {
      Put32(t, 100 * i);
      Put32(t, 0);
      Put32(t, 100);
      Put32(t, 100);
      Put32(t, i);
   }
   ASSERT_EQ(h.Feed(t), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(h.screens.size(), 2u);
   EXPECT_EQ(h.screens[1].x, 100);
   EXPECT_EQ(h.screens[1].flags, 1u);

   /* Seventeen screens; a framebuffer above 1 GiB; a big-endian format. */
   DecodeHarness many;
   ASSERT_EQ(many.Handshake(), KVNC_STATUS_SUCCESS);
   Bytes t17 = OneRect(0x57535480, 0, 0, 10, 10);
   PutBytes(t17, PixelFormat32());
   Put16(t17, 17);
   t17.resize(t17.size() + 17 * 20, 0);
   EXPECT_EQ(many.Feed(t17), KVNC_STATUS_INTERNAL);
   EXPECT_TRUE(Logged("KVNCDecode: The server's topology has too many screens.\n"));

   DecodeHarness big;
   ASSERT_EQ(big.Handshake(), KVNC_STATUS_SUCCESS);
   // 16384 * 16385 * 4 bytes is 1 GiB plus one row of 64 KiB, and is refused. 16384 x 16384 below
   // is exactly 1 GiB and still allowed.
   EXPECT_EQ(big.Feed(OneRect(-223, 0, 0, 16384, 16385)), KVNC_STATUS_INTERNAL);
   DecodeHarness justFits;
   ASSERT_EQ(justFits.Handshake(), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(justFits.Feed(OneRect(-223, 0, 0, 16384, 16384)), KVNC_STATUS_SUCCESS);

   DecodeHarness endian;
   ASSERT_EQ(endian.Handshake(), KVNC_STATUS_SUCCESS);
   Bytes be = PixelFormat32();
   // Byte 2 of the pixel format is the big-endian flag.
   be[2] = 1;
   Bytes e = OneRect(0x57535469, 0, 0, 10, 10);
   PutBytes(e, be);
   EXPECT_EQ(endian.Feed(e), KVNC_STATUS_INTERNAL);
}


/*
 * Size changes of one update take effect once, before the first rectangle
 * that needs the framebuffer, in the last size asked for; a server that
 * puts other rectangles between more of them than the few an update may
 * hold is refused.
 */
TEST_F(DecodeTest, SizeChangesOfOneUpdateTakeEffectOnce)
{
   /* The hostile run: 65535 rectangles, the size taking turns. */
   ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
   // The count is compared as a difference, so that mode changes made by the handshake do not
   // matter.
   uint32 before = h.modeChanges;
   ASSERT_EQ(h.Feed(hostile::DesktopSizes(65535, 320, 200, 640, 480)), KVNC_STATUS_SUCCESS);
   // With an odd number of rectangles the run ends on the size it began with, so 320 x 200 is the
   // last one asked for. Acting on each would clear a framebuffer 65535 times.
   EXPECT_EQ(h.modeChanges - before, 1u);
   EXPECT_EQ(h.mode.width, 320u);
   EXPECT_EQ(h.mode.height, 200u);
   ASSERT_EQ(h.screens.size(), 1u);
   EXPECT_EQ(h.screens[0].width, 320u);
   EXPECT_EQ(h.calls, (std::vector<std::string>{ "updateDone", "firstUpdateDone" }));
   EXPECT_EQ(h.messages.size(), 1u);   /* the update is answered */

   /* ModeChange, DesktopSize, then pixels in the new size: one change, both kept. */
   DecodeHarness one;
   ASSERT_EQ(one.Handshake(), KVNC_STATUS_SUCCESS);
   Bytes b;
   PutUpdate(b, 3);
   PutRect(b, 0, 0, 10, 10, 0x57535469);
   PutBytes(b, { 16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0 });
   PutRect(b, 0, 0, 100, 50, -223);
   // This rectangle ends exactly at (100, 50). It fits neither the 64 x 64 framebuffer before the
   // update nor the 10 x 10 of the ModeChange, so it is accepted only if the last size is in
   // force. Its 200 bytes of payload are right only at 16 bits per pixel.
   PutRect(b, 90, 40, 10, 10, 0);
   b.resize(b.size() + 10 * 10 * 2, 0x5A);
   before = one.modeChanges;
   ASSERT_EQ(one.Feed(b), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(one.modeChanges - before, 1u);
   EXPECT_EQ(one.mode.bitsPerPixel, 16u);
   EXPECT_EQ(one.mode.width, 100u);
   EXPECT_EQ(one.calls[0], "updateRect(90,40,10,10)");

   /* Size changes kept apart by other rectangles: four take effect, the fifth is refused. */
   DecodeHarness apart;
   ASSERT_EQ(apart.Handshake(), KVNC_STATUS_SUCCESS);
   Bytes c;
   PutUpdate(c, 20);
   for (uint32 i = 0; i < 10; i++) {
      PutRect(c, 0, 0, 64 + i, 64, -223);
      // This rectangle draws nothing, yet it ends a run of size changes, so the size before it
      // takes effect by itself.
      PutRect(c, 0, 0, 0, 0, 0x57535468);
      Put32(c, i);
   }
   before = apart.modeChanges;
   EXPECT_EQ(apart.Feed(c), KVNC_STATUS_INTERNAL);
   EXPECT_EQ(apart.modeChanges - before, 4u);
   // The changes for i = 0 to 3 went through, so the width stays at 64 + 3 = 67. The first one
   // counts although it asks for the 64 x 64 already in force.
   EXPECT_EQ(apart.mode.width, 67u);
   EXPECT_TRUE(Logged("KVNCDecode: The server changed the framebuffer size too often in one "
                      "update.\n"));
}


/*
 * With yield on, the decoder stops after an update that more bytes follow,
 * asking nothing of the socket, and goes on at Resume. A size change that
 * fits in the framebuffer keeps it, zeroed again.
 */
TEST_F(DecodeTest, YieldsBetweenUpdatesAndKeepsTheFramebufferZeroed)
{
   ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
   KVNCDecode_SetYieldBetweenUpdates(h.d, TRUE);
   Bytes b;
   PutUpdate(b, 1);
   PutRect(b, 5, 5, 1, 1, 0);
   PutBytes(b, Pixels32(1, 9));
   PutBytes(b, OneRect(-223, 0, 0, 32, 32));
   PutBytes(b, OneRect(-223, 0, 0, 64, 64));
   auto updates = [&] { return std::count(h.calls.begin(), h.calls.end(), "updateDone"); };

   // The script holds three whole updates. While the decoder is paused with bytes left over, this
   // count must not move, because asking the socket for more would let it run on.
   uint32 recvs = h.recvCount;
   ASSERT_EQ(h.Feed(b), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(updates(), 1);
   EXPECT_TRUE(KVNCDecode_IsPaused(h.d));
   EXPECT_EQ(h.recvCount, recvs);
   EXPECT_EQ(h.Pixel(5, 5), 0x00090909u);   /* the raw bytes 09 09 09 00 */
   uint8 *pixels = h.Pixels();

   ASSERT_EQ(KVNCDecode_Resume(h.d), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(updates(), 2);
   EXPECT_TRUE(KVNCDecode_IsPaused(h.d));
   EXPECT_EQ(h.mode.width, 32u);
   // 32 x 32 fits in the memory of the 64 x 64 framebuffer, so the same address stays in use, also
   // when the size grows back below.
   EXPECT_EQ(h.Pixels(), pixels);
   EXPECT_EQ(h.recvCount, recvs);

   /* The last update: the decoder waits for the socket again. */
   ASSERT_EQ(KVNCDecode_Resume(h.d), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(updates(), 3);
   EXPECT_FALSE(KVNCDecode_IsPaused(h.d));
   EXPECT_EQ(h.recvCount, recvs + 1);
   EXPECT_EQ(h.mode.width, 64u);
   EXPECT_EQ(h.Pixels(), pixels);
   for (uint32 y = 0; y < 64; y++) {
      for (uint32 x = 0; x < 64; x++) {
         // The update before the size changes drew (5, 5); it must be zero again although the
         // memory was kept.
         ASSERT_EQ(h.Pixel(x, y), 0u) << x << "," << y;
      }
   }
   /* Not paused, a resume does nothing. */
   EXPECT_EQ(KVNCDecode_Resume(h.d), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.recvCount, recvs + 1);
   EXPECT_TRUE(h.errors.empty());
}


TEST_F(DecodeTest, ColorMapAndCutText)
{
   ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
   Bytes b = { 1, 0 };
   // The message gives the first entry and a count; the callback gets the first entry and the end,
   // which is exclusive: 7 + 2 = 9.
   Put16(b, 7);
   Put16(b, 2);
   for (uint32 v : { 0x1234u, 0xFFFFu, 0x00FFu, 0xAB00u, 0x0100u, 0x8000u }) {
      Put16(b, v);
   }
   Put8(b, 2);   /* Bell */
   ASSERT_EQ(h.Feed(b), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.calls, std::vector<std::string>{ "colorMap(7,9)" });
   // The 16-bit components are reduced to their high byte, without rounding: 0x1234 becomes 0x12,
   // and 0x00FF becomes 0.
   EXPECT_EQ(h.colors, (std::vector<uint16>{ 0x12, 0xFF, 0x00, 0xAB, 0x01, 0x80 }));

   // Together with the message's 8-byte header the first length makes exactly 1 MiB and is
   // accepted; one byte more is refused.
   for (uint32 length : { 1048568u, 1048569u }) {
      DecodeHarness one;
      ASSERT_EQ(one.Handshake(), KVNC_STATUS_SUCCESS);
      Bytes c = { 3, 0, 0, 0 };
      Put32(c, length);
      c.resize(c.size() + length, 'q');
      KVNCStatus status = one.Feed(c);
      if (length == 1048568) {
         EXPECT_EQ(status, KVNC_STATUS_SUCCESS);
         EXPECT_EQ(one.cutText.size(), length);
      } else {
         EXPECT_EQ(status, KVNC_STATUS_INTERNAL);
         EXPECT_TRUE(Logged("KVNCDecode: The server sent a CutText buffer that was too "
                            "large.\n"));
      }
   }
}


/* A product message: header, then the body. */
Bytes
TSW(uint8 subtype, const Bytes &body)
{
   Bytes b = { 127, subtype };
   // The length counts the 4-byte header as well as the body, so a single 32-bit word makes 8.
   Put16(b, (uint32)(4 + body.size()));
   PutBytes(b, body);
   return b;
}


Bytes
U32(uint32 v)
{
   Bytes b;
   Put32(b, v);
   return b;
}


TEST_F(DecodeTest, ServerCapsAndClientCaps)
{
   ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
   // The configured audio bits turn up as 0x40 in the client's answer below, so they have to be in
   // place before the server's capabilities arrive.
   h.d->config.audioCaps = 0x40;
   ASSERT_EQ(h.Feed(TSW(0, U32(0x20 | 0x8 | 0x400))), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(h.messages.size(), 1u);
   Bytes caps = { 127, 3, 0, 8 };
   PutBytes(caps, U32(0x40 | 0x1000 | 0x2080001 | 0x2000));
   EXPECT_EQ(h.messages[0], caps);
   /* The same bits again change nothing. */
   ASSERT_EQ(h.Feed(TSW(0, U32(0x20 | 0x8 | 0x400))), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.messages.size(), 1u);

   /* Acknowledgements carry the decode time in 0.1 ms. */
   h.messages.clear();
   // The time is given in seconds: 0.010 becomes 100 units. 7.0 would be 70000, past 16 bits, and
   // is held at 65535; a negative time becomes 0.
   ASSERT_EQ(KVNCDecodeBackend_AnswerUpdate(h.d, 0.010), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(KVNCDecodeBackend_AnswerUpdate(h.d, 7.0), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(KVNCDecodeBackend_AnswerUpdate(h.d, -1.0), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(h.messages.size(), 3u);
   EXPECT_EQ(h.messages[0], (Bytes{ 127, 4, 0, 8, 0, 0, 0, 100 }));
   EXPECT_EQ(h.messages[1], (Bytes{ 127, 4, 0, 8, 0, 0, 0xFF, 0xFF }));
   EXPECT_EQ(h.messages[2], (Bytes{ 127, 4, 0, 8, 0, 0, 0, 0 }));
}


TEST_F(DecodeTest, UnifiedCapsAndPing)
{
   ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
   Bytes ping = { 0 };
   PutBytes(ping, U32(77));
   DecodeHarness early;
   ASSERT_EQ(early.Handshake(), KVNC_STATUS_SUCCESS);
   // A ping is refused until the capabilities have been exchanged; the same bytes are answered
   // further down, after the other harness has been through that exchange.
   EXPECT_EQ(early.Feed(TSW(200, ping)), KVNC_STATUS_INTERNAL);
   EXPECT_TRUE(Logged("KVNCDecode: TSWPing not enabled\n"));

   /* The first unified capability: 200, 201 and 203 go out; server caps ask for client caps. */
   Bytes u = U32(1);
   PutBytes(u, U32(0));
   PutBytes(u, U32(0x8));
   ASSERT_EQ(h.Feed(TSW(10, u)), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(h.messages.size(), 4u);
   Bytes clientCaps = { 127, 17, 0, 16 };
   PutBytes(clientCaps, U32(2));
   PutBytes(clientCaps, U32(0));
   PutBytes(clientCaps, U32(0x2080001 | 0x2000));
   EXPECT_EQ(h.messages[0], clientCaps);
   const uint32 ids[3] = { 200, 201, 203 };
   for (uint32 i = 0; i < 3; i++) {
      EXPECT_EQ(KVNCGet32(h.messages[1 + i].data() + 4), ids[i]);
   }
   EXPECT_EQ(KVNCGet32(h.messages[1].data() + 12), 64u);
   EXPECT_EQ(KVNCGet32(h.messages[3].data() + 12), 1u);

   h.messages.clear();
   ASSERT_EQ(h.Feed(TSW(200, ping)), KVNC_STATUS_SUCCESS);
   // The reply has type 1 in place of 0 and returns the number 77 unchanged. Its length is 4 + 1 +
   // 4 = 9.
   Bytes reply = { 127, 200, 0, 9, 1 };
   PutBytes(reply, U32(77));
   EXPECT_EQ(h.messages, std::vector<Bytes>{ reply });
   Bytes bad = { 5 };
   PutBytes(bad, U32(1));
   EXPECT_EQ(h.Feed(TSW(200, bad)), KVNC_STATUS_INTERNAL);
   EXPECT_TRUE(Logged("KVNCDecode: Unknown TSWPing type=5\n"));

   /* Heartbeat, session close and unknown sub-types; a length below the minimum. */
   for (uint8 subtype : { 4, 7, 6, 99 }) {
      DecodeHarness one;
      ASSERT_EQ(one.Handshake(), KVNC_STATUS_SUCCESS);
      EXPECT_EQ(one.Feed(TSW(subtype, U32(0))), KVNC_STATUS_INTERNAL) << (int)subtype;
   }
   DecodeHarness shortCaps;
   ASSERT_EQ(shortCaps.Handshake(), KVNC_STATUS_SUCCESS);
   // Two bytes of body make a length of 6, less than the 8 that the header and the capability word
   // take.
   EXPECT_EQ(shortCaps.Feed(TSW(0, { 0, 0 })), KVNC_STATUS_INTERNAL);
}


TEST_F(DecodeTest, MouseModeAndAudioMessages)
{
   ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(h.Feed(TSW(1, { 2, 1, 0, 5 })), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(h.Feed(TSW(1, { 7, 9, 0, 1 })), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.calls, (std::vector<std::string>{ "mouseMode(5,2,1,0)", "mouseMode(1,0,0,8)" }));

   /*
    * Audio data, mixer and incremental messages are read whole; without an
    * audioData slot nothing is decoded.
    */
   Bytes audio = { 127, 3, 0, 36 };
   PutBytes(audio, U32(5));
   // The length field says 36 and leaves out the 5 data bytes announced in the first word, so 41
   // bytes must be consumed. A decoder trusting the length alone would take the data for new
   // messages.
   audio.resize(36 + 5, 0);
   Bytes mixer = TSW(8, Bytes(16, 0));
   Bytes incremental = TSW(9, Bytes(3, 0));
   Bytes all = audio;
   PutBytes(all, mixer);
   PutBytes(all, incremental);
   Put8(all, 2);
   ASSERT_EQ(h.Feed(all), KVNC_STATUS_SUCCESS);
   // Back at a message boundary, the decoder asks for no more than the next type byte. A
   // miscounted length in one of the messages before would leave it waiting for something else.
   EXPECT_EQ(h.recvMinimum, 1u);
}


TEST_F(DecodeTest, EncodingList)
{
   ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
   int32 list[26];
   uint32 count = 0;
   // Room for the whole table of 26 rows is demanded, even though the list filled in below has
   // only 25 entries. The count comes back with the size needed.
   EXPECT_EQ(KVNCDecodeBackend_EncodingList(h.d, list, 25, &count),
             KVNC_STATUS_BUFFER_TOO_SMALL);
   EXPECT_EQ(count, 26u);
   ASSERT_EQ(KVNCDecodeBackend_EncodingList(h.d, list, 26, &count), KVNC_STATUS_SUCCESS);
   const std::vector<int32> all = {
      0x57535400, 0x5753547D, 0x57535464, -239, -314, -240, 0x57535465, 0x57535466,
      0x57535467, 0x57535468, 0x57535469, 0x5753547B, 0x57535480, -260, -26, -223,
      0x57535413, 1, 0x5753547F, 6, 0, 0x5753547A, 0x57535482, 0x5753547C, 0x57535416,
      0x57535417,
   };
   /* CursorWithAlpha is off by default. */
   std::vector<int32> want = all;
   want.erase(std::find(want.begin(), want.end(), -314));
   EXPECT_EQ(std::vector<int32>(list, list + count), want);

   Set("RemoteDisplay.allowCursorWithAlpha", "TRUE");
   DecodeHarness withAlpha;
   ASSERT_EQ(withAlpha.Handshake(), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(KVNCDecodeBackend_EncodingList(withAlpha.d, list, 26, &count),
             KVNC_STATUS_SUCCESS);
   EXPECT_EQ(std::vector<int32>(list, list + count), all);

   /* A row's switch drops that row only. */
   DecodeHarness noZlib;
   // The switch has to be set before the handshake. It is indexed by the encoding's row in the
   // table, not by its number.
   noZlib.config.disabled[KVNCUtil_EncodingRow(6)] = 1;
   ASSERT_EQ(noZlib.Handshake(), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(KVNCDecodeBackend_EncodingList(noZlib.d, list, 26, &count), KVNC_STATUS_SUCCESS);
   // The cursor setting made above still holds, so the expected list starts from all 26 entries.
   std::vector<int32> withoutZlib = all;
   withoutZlib.erase(std::find(withoutZlib.begin(), withoutZlib.end(), 6));
   EXPECT_EQ(std::vector<int32>(list, list + count), withoutZlib);

   Set("RemoteDisplay.optimizeForLocalHost", "TRUE");
   DecodeHarness local;
   ASSERT_EQ(local.Handshake(), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(KVNCDecodeBackend_EncodingList(local.d, list, 26, &count), KVNC_STATUS_SUCCESS);
   std::vector<int32> got(list, list + count);
   // For a local server one pixel encoding is left, and the next check shows that it is raw,
   // number 0.
   EXPECT_EQ(std::count_if(got.begin(), got.end(), KVNCUtil_IsPixelEncoding), 1);
   EXPECT_NE(std::find(got.begin(), got.end(), 0), got.end());
   EXPECT_EQ(std::find(got.begin(), got.end(), 0x5753547B), got.end());

   /* The SetEncodings message itself, sent after ServerInit. */
   DecodeHarness sent;
   ASSERT_EQ(sent.Start(), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(sent.Feed(ServerInit(8, 8, "")), KVNC_STATUS_SUCCESS);
   ASSERT_GE(sent.messages.size(), 1u);
   EXPECT_EQ(sent.messages[0][0], 2);
   // The message has a 4-byte head with the count at offset 2, followed by 4 bytes for each
   // encoding.
   EXPECT_EQ(KVNCGet16(sent.messages[0].data() + 2), (sent.messages[0].size() - 4) / 4);
}


TEST_F(DecodeTest, PointerMessages)
{
   ASSERT_EQ(h.Handshake(1024, 768), KVNC_STATUS_SUCCESS);
   KVNCPointerState s{};

   /* RFB only: absolute with the mask, relative sends nothing. */
   s.absolute = 1;
   s.x = 300;
   s.y = 200;
   s.buttons = 0x2 | 0x4;   /* right and middle */
   s.wheel = -1;
   ASSERT_EQ(KVNCDecodeBackend_SendPointer(h.d, &s), KVNC_STATUS_SUCCESS);
   // A wheel step of -1 goes out as an extra button bit, 0x10. The position is two 16-bit numbers:
   // 300 is 0x012C.
   EXPECT_EQ(h.messages.back(), (Bytes{ 5, 0x06 | 0x10, 0x01, 0x2C, 0, 200 }));
   s.absolute = 0;
   ASSERT_EQ(KVNCDecodeBackend_SendPointer(h.d, &s), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.messages.size(), 1u);
   EXPECT_EQ(KVNCDecodeBackend_SendGrab(h.d, 1, 2), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.messages.size(), 1u);

   /* TSW pointer events: x scaled to 16 bits over the framebuffer width. */
   ASSERT_EQ(h.Feed(TSW(0, U32(0x1 | 0x2))), KVNC_STATUS_SUCCESS);
   struct Case {
      int32 x;
      uint32 scaled;
   } cases[] = { { 0, 31 }, { 1023, 65503 }, { 5000, 65503 }, { -7, 31 } };
   // The expected values are those of the pixel's middle, rounded down: 0.5 * 65535 / 1024 gives
   // 31 and 1023.5 * 65535 / 1024 gives 65503. Positions outside are first held to 0 and 1023, so
   // 5000 and -7 give the same results.
   for (const Case &c : cases) {
      h.messages.clear();
      s = {};
      s.absolute = 1;
      s.x = c.x;
      s.buttons = 1;
      s.wheel = 2;
      ASSERT_EQ(KVNCDecodeBackend_SendPointer(h.d, &s), KVNC_STATUS_SUCCESS);
      ASSERT_EQ(h.messages.size(), 1u);
      const Bytes &m = h.messages[0];
      EXPECT_EQ(m.size(), 24u);
      EXPECT_EQ(KVNCGet32(m.data() + 4), c.scaled) << c.x;
      EXPECT_EQ((int32)KVNCGet32(m.data() + 12), 1);
      EXPECT_EQ((int32)KVNCGet32(m.data() + 16), -1);
      // The wheel's sign is reversed in this message: 2 is sent as -2.
      EXPECT_EQ((int16)KVNCGet16(m.data() + 20), -2);
      EXPECT_EQ(KVNCGet16(m.data() + 22), 1u);
   }
   h.messages.clear();
   ASSERT_EQ(KVNCDecodeBackend_SendUngrab(h.d), KVNC_STATUS_SUCCESS);
   EXPECT_EQ((int32)KVNCGet32(h.messages[0].data() + 4), -100);
   EXPECT_EQ(KVNCGet16(h.messages[0].data() + 22), 0x20u);

   /* TSW keys carry the scan code; with RFB keys a scan code without keysym sends nothing. */
   h.messages.clear();
   ASSERT_EQ(KVNCDecodeBackend_SendKey(h.d, 0x1E, TRUE), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.messages[0], (Bytes{ 127, 0, 0, 8, 0, 0x1E, 1, 0 }));
   DecodeHarness rfb;
   ASSERT_EQ(rfb.Handshake(), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(KVNCDecodeBackend_SendKey(rfb.d, 42, TRUE), KVNC_STATUS_SUCCESS);   /* shift */
   ASSERT_EQ(KVNCDecodeBackend_SendKey(rfb.d, 0x1E, TRUE), KVNC_STATUS_SUCCESS);  /* a */
   ASSERT_EQ(rfb.messages.size(), 2u);
   // RFB keys are sent as keysyms, so the decoder has to remember the shift pressed before: the
   // scan code of a becomes 'A', not 'a'.
   EXPECT_EQ(rfb.messages[1], (Bytes{ 4, 1, 0, 0, 0, 0, 0, 'A' }));
   rfb.messages.clear();
   ASSERT_EQ(KVNCDecodeBackend_SendKey(rfb.d, 0x7F0, TRUE), KVNC_STATUS_SUCCESS);
   EXPECT_TRUE(rfb.messages.empty());
}


TEST_F(DecodeTest, TopologyWaitsForCapabilities)
{
   ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
   const int32 one[4] = { 0, 0, 800, 600 };
   // Each screen is given by its left, top, right and bottom edge, while the message carries
   // position and size: 1824 - 800 = 1024 wide.
   const int32 two[8] = { 0, 0, 800, 600, 800, 0, 1824, 768 };
   ASSERT_EQ(KVNCDecodeBackend_SendTopology(h.d, 1, one), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(KVNCDecodeBackend_SendTopology(h.d, 2, two), KVNC_STATUS_SUCCESS);
   EXPECT_TRUE(h.messages.empty());
   ASSERT_EQ(h.Feed(TSW(0, U32(0x1000))), KVNC_STATUS_SUCCESS);
   // Both topologies came before the capability; the later one replaces the earlier, and only it
   // is sent.
   ASSERT_EQ(h.messages.size(), 1u);
   const Bytes &m = h.messages[0];
   EXPECT_EQ(m.size(), 6u + 40u);
   EXPECT_EQ(m[1], 10);
   EXPECT_EQ(KVNCGet16(m.data() + 4), 2u);
   // Screens take 20 bytes each behind a 6-byte head, so the second one starts at 26, with its
   // width at 34 and its height at 38.
   EXPECT_EQ(KVNCGet32(m.data() + 26), 800u);
   EXPECT_EQ(KVNCGet32(m.data() + 34), 1024u);
   EXPECT_EQ(KVNCGet32(m.data() + 38), 768u);
   /* Sent once: new capabilities send nothing more. */
   ASSERT_EQ(h.Feed(TSW(0, U32(0x1080))), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.messages.size(), 1u);

   /* Resolution requests take one screen only. */
   DecodeHarness res;
   ASSERT_EQ(res.Handshake(), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(res.Feed(TSW(0, U32(0x80))), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(KVNCDecodeBackend_SendTopology(res.d, 2, two), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(KVNCDecodeBackend_SendTopology(res.d, 1, one), KVNC_STATUS_SUCCESS);
   // The request for two screens sends nothing. The one for a single screen carries just its size:
   // 0x0320 is 800 and 0x0258 is 600.
   EXPECT_EQ(res.messages, std::vector<Bytes>{ (Bytes{ 127, 5, 0, 8, 0x03, 0x20, 0x02, 0x58 }) });
}

}  // namespace
