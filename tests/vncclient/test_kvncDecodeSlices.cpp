/*
 * Rectangle work in shares: a decoder bounded to a few rows' work a turn
 * pauses inside updates and draws large rectangles in bands across its
 * pauses, and ends with the framebuffer, the callbacks in their order and
 * the answers to the server of a decoder that is not bounded. Copies that
 * overlap their source in each direction, fills, Zlib rectangles split
 * across turns on one stream, rectangles into an update-cache entry, the
 * scan of an update arriving in pieces, and a replayed update while the
 * main channel waits inside a band. The decode scheduler's replays go in
 * shares too, whether it shows its updates at once, at its ticks or when
 * a message that must follow them flushes it.
 */

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

#include "decodeHarness.h"
#include "hostileUpdates.h"
#include "testImages.h"

namespace {

constexpr uint32 W = 64, H = 64;
constexpr int32 ENC_RAW = 0, ENC_COPYRECT = 1, ENC_ZLIB = 6, ENC_TIGHTPNG = -260;
constexpr int32 ENC_ROPFILL = KVNC_ENCODING_ROPFILL, ENC_LED = KVNC_ENCODING_LEDSTATE;
constexpr int32 ENC_STAMP = KVNC_ENCODING_TSWFRAMESTAMP, ENC_CACHE = KVNC_ENCODING_UPDATECACHE;

/* A pixel of the first paint, different everywhere: 0xFF, a mix, the row, the column. */
uint32
Painted(uint32 x, uint32 y)
{
   return 0xFF000000u | ((x * 7 + y * 13) & 0xFF) << 16 | y << 8 | x;
}


void
PutPixel(Bytes &b, uint32 v)
{
   Put32LE(b, v);
}


/* A Raw update painting the whole screen. */
Bytes
PaintUpdate()
{
   Bytes b;
   PutUpdate(b, 1);
   PutRect(b, 0, 0, W, H, ENC_RAW);
   for (uint32 y = 0; y < H; y++) {
      for (uint32 x = 0; x < W; x++) {
         PutPixel(b, Painted(x, y));
      }
   }
   return b;
}


void
PutCopy(Bytes &b, uint32 dx, uint32 dy, uint32 w, uint32 h, uint32 sx, uint32 sy)
{
   PutRect(b, dx, dy, w, h, ENC_COPYRECT);
   Put16(b, sx);
   Put16(b, sy);
}


void
PutTightFill(Bytes &b, uint32 x, uint32 y, uint32 w, uint32 h, uint32 rgb)
{
   PutRect(b, x, y, w, h, ENC_TIGHTPNG);
   b.insert(b.end(), { 0x80, (uint8)(rgb >> 16), (uint8)(rgb >> 8), (uint8)rgb });
}


void
PutRopFill(Bytes &b, uint32 x, uint32 y, uint32 w, uint32 h, uint32 colour, uint32 rop)
{
   PutRect(b, x, y, w, h, ENC_ROPFILL);
   Put32(b, colour);
   Put32(b, rop);
}


/* Zlib rectangles on one stream, each ending on a sync flush; pixels from pixel(x, y). */
struct ZlibWriter {
   z_stream z{};
   ZlibWriter() { deflateInit(&z, 6); }
   ~ZlibWriter() { deflateEnd(&z); }

   void Put(Bytes &b, uint32 x, uint32 y, uint32 w, uint32 h,
            const std::function<uint32(uint32, uint32)> &pixel)
   {
      Bytes raw;
      for (uint32 j = 0; j < h; j++) {
         for (uint32 i = 0; i < w; i++) {
            PutPixel(raw, pixel(i, j));
         }
      }
      Bytes out(raw.size() + 1024);
      z.next_in = raw.data();
      z.avail_in = (uInt)raw.size();
      z.next_out = out.data();
      z.avail_out = (uInt)out.size();
      deflate(&z, Z_SYNC_FLUSH);
      out.resize(out.size() - z.avail_out);
      PutRect(b, x, y, w, h, ENC_ZLIB);
      Put32(b, (uint32)out.size());
      PutBytes(b, out);
   }
};


/* A PNG pixel of the tests, 0xRRGGBB. */
uint32
PngPixel(uint32 x, uint32 y)
{
   return (x * 5 & 0xFF) << 16 | (y * 3 & 0xFF) << 8 | ((x ^ y) & 0xFF);
}


/* PngPixel's picture as rows of 8-bit RGB samples. */
void
PictureRow(uint32 y, uint8 *samples, uint32 w)
{
   for (uint32 x = 0; x < w; x++) {
      uint32 v = PngPixel(x, y);
      samples[3 * x] = (uint8)(v >> 16);
      samples[3 * x + 1] = (uint8)(v >> 8);
      samples[3 * x + 2] = (uint8)v;
   }
}


/* A Tight PNG rectangle of PngPixel's picture, Adam7-interlaced or not. */
void
PutPng(Bytes &b, uint32 x, uint32 y, uint32 w, uint32 h, bool interlaced)
{
   Bytes png = TestImage_Png(w, h, interlaced,
                             [w](uint32 j, uint8 *row) { PictureRow(j, row, w); });
   hostile::PutTightRect(b, x, y, w, h, ENC_TIGHTPNG, 0xA0, png);
}


/* A decoder painted with Painted, bounded to share bytes of work a turn (0: unbounded). */
struct SliceRun {
   DecodeHarness h;
   bool ticks = false;             /* the scheduler shows its updates at its ticks */
   uint32 pauses = 0;
   uint32 drawingPauses = 0;       /* pauses inside a banded rectangle */
   uint32 replayPauses = 0;        /* pauses while a replayed update goes on */
   size_t sentWhileDrawing = 0;    /* messages sent by then, at the last such pause */
   std::vector<std::vector<uint32>> frames;   /* the framebuffer at each pause */

   /*
    * scheduled: the server's capabilities start the decode scheduler
    * first, its tick with withTicks (run by Play once the bytes are in).
    */
   bool Start(uint64 share, bool scheduled = false, bool withTicks = false)
   {
      if (withTicks) {
         h.cb.addTimer = [](void *, uint32) -> Bool { return TRUE; };
      }
      ticks = withTicks;
      if (h.Handshake(W, H) != KVNC_STATUS_SUCCESS) {
         return false;
      }
      KVNCDecode_SetYieldBetweenUpdates(h.d, TRUE);
      KVNCDecode_SetSliceBytes(h.d, 0);
      bool ok = Play(PaintUpdate()) == KVNC_STATUS_SUCCESS;
      if (ok && scheduled) {
         ok = Play({ 127, 0, 0, 8, 0, 0, 0, 0 }) == KVNC_STATUS_SUCCESS &&
              h.d->scheduler != NULL;
      }
      KVNCDecode_SetSliceBytes(h.d, share);
      h.calls.clear();
      h.messages.clear();
      pauses = drawingPauses = replayPauses = 0;
      frames.clear();
      return ok;
   }

   std::vector<uint32> Frame()
   {
      std::vector<uint32> f(W * H);
      for (uint32 i = 0; i < W * H; i++) {
         f[i] = h.Pixel(i % W, i / W);
      }
      return f;
   }

   /* Feeds bytes in pieces of chunk, resuming at each pause as the client does. */
   KVNCStatus Play(const Bytes &bytes, size_t chunk = SIZE_MAX)
   {
      size_t pos = 0;
      KVNCStatus status = KVNC_STATUS_SUCCESS;
      while (status == KVNC_STATUS_SUCCESS) {
         if (KVNCDecode_IsPaused(h.d) || KVNCDecode_IsReplaying(h.d)) {
            pauses++;
            replayPauses += KVNCDecode_IsReplaying(h.d) ? 1 : 0;
            if (KVNCDecode_IsDrawing(h.d)) {
               drawingPauses++;
               sentWhileDrawing = h.messages.size();
            }
            frames.push_back(Frame());
            status = KVNCDecode_Resume(h.d);
            continue;
         }
         if (pos == bytes.size()) {
            if (ticks && h.d->scheduler != NULL &&
                !KVNCDecodeScheduler_IsEmpty(h.d->scheduler)) {
               KVNCDecode_SchedulerTick(h.d);
               status = h.d->status;
               continue;
            }
            break;
         }
         uint32 n = (uint32)std::min<size_t>({ bytes.size() - pos, h.recvSpace, chunk });
         if (n == 0) {
            return KVNC_STATUS_INTERNAL;
         }
         memcpy(h.recvBuffer, bytes.data() + pos, n);
         h.recvBuffer += n;
         h.recvSpace -= n;
         pos += n;
         status = KVNCDecode_BytesArrived(h.d, n);
      }
      return status;
   }
};


/* Work of a copy row across the screen: read and written. */
constexpr uint64 COPY_ROW = 2ull * W * 4;

struct SliceCase {
   std::string name;
   uint32 rects;
   std::function<void(Bytes &)> put;
   uint64 share;           /* bytes of work a turn */
   size_t chunk;           /* arrivals of the server's bytes */
   std::function<uint32(uint32, uint32)> expect;   /* the final pixel, or empty */
   friend void PrintTo(const SliceCase &c, std::ostream *os) { *os << c.name; }
};


/* What k copies of the whole screen but a row, each one row down, leave: the rows shifted. */
uint32
ShiftedDown(uint32 x, uint32 y, uint32 k)
{
   return Painted(x, y >= k ? y - k : 0);
}


std::vector<SliceCase>
SliceCases()
{
   auto inside = [](uint32 x, uint32 y, uint32 l, uint32 t, uint32 w, uint32 h) {
      return x >= l && x < l + w && y >= t && y < t + h;
   };
   std::vector<SliceCase> cases;
   /* Copies overlapping their source, one row's work or three a turn, each way. */
   const int moves[][2] = { { 0, 4 }, { 0, -4 }, { 3, 0 }, { -3, 0 }, { 5, 7 }, { -5, -7 },
                            { 6, -2 }, { -6, 2 } };
   for (const auto &m : moves) {
      for (uint64 rows : { 1ull, 3ull }) {
         int dx = m[0], dy = m[1];
         uint32 w = W - (uint32)std::abs(dx), hgt = H - (uint32)std::abs(dy);
         uint32 sx = dx < 0 ? (uint32)-dx : 0, sy = dy < 0 ? (uint32)-dy : 0;
         uint32 tx = sx + dx, ty = sy + dy;
         cases.push_back({ "copy by " + std::to_string(dx) + "," + std::to_string(dy) + ", " +
                              std::to_string(rows) + " rows a turn",
                           1,
                           [=](Bytes &b) { PutCopy(b, tx, ty, w, hgt, sx, sy); },
                           rows * COPY_ROW, SIZE_MAX,
                           [=](uint32 x, uint32 y) {
                              return inside(x, y, tx, ty, w, hgt)
                                        ? Painted(x - tx + sx, y - ty + sy)
                                        : Painted(x, y);
                           } });
      }
   }
   cases.push_back({ "40 copies a row down, in one update", 40,
                     [](Bytes &b) {
                        for (int i = 0; i < 40; i++) {
                           PutCopy(b, 0, 1, W, H - 1, 0, 0);
                        }
                     },
                     5 * COPY_ROW, SIZE_MAX, [](uint32 x, uint32 y) { return ShiftedDown(x, y, 40); } });
   cases.push_back({ "Tight fills of the screen and of a part", 2,
                     [](Bytes &b) {
                        PutTightFill(b, 0, 0, W, H, 0x336699);
                        PutTightFill(b, 3, 5, 50, 40, 0x102030);
                     },
                     3 * W * 4, SIZE_MAX,
                     [=](uint32 x, uint32 y) {
                        return inside(x, y, 3, 5, 50, 40) ? 0xFF102030u : 0xFF336699u;
                     } });
   /* Each within a share: the pauses fall between them. */
   cases.push_back({ "28 fills of a quarter share each", 28,
                     [](Bytes &b) {
                        for (uint32 i = 0; i < 28; i++) {
                           PutTightFill(b, 0, i * 2, W, 8, 0x010101 * (i + 1));
                        }
                     },
                     4 * 8 * W * 4, SIZE_MAX,
                     [=](uint32 x, uint32 y) {
                        /* The last fill over a row wins: rows 2i to 2i + 7 are fill i's. */
                        return y < 62 ? 0xFF000000u | 0x010101u * (std::min(27u, y / 2) + 1)
                                      : Painted(x, y);
                     } });
   cases.push_back({ "a raster-operation fill (xor) of most of the screen", 1,
                     [](Bytes &b) { PutRopFill(b, 1, 2, 60, 61, 0x00A5A5A5, 6); },
                     2 * COPY_ROW, SIZE_MAX,
                     [=](uint32 x, uint32 y) {
                        /* The colour's alpha is forced to 0xFF, and xored too. */
                        return inside(x, y, 1, 2, 60, 61) ? Painted(x, y) ^ 0xFFA5A5A5u
                                                          : Painted(x, y);
                     } });
   cases.push_back({ "Zlib straight into the framebuffer and through the scratch buffer", 3,
                     [](Bytes &b) {
                        ZlibWriter z;
                        z.Put(b, 0, 0, W, H, [](uint32 i, uint32 j) { return 0xFF000000u | j * 3 << 8 | i; });
                        z.Put(b, 2, 4, 60, 50, [](uint32 i, uint32 j) { return 0xFF800000u | j << 8 | i * 2; });
                        z.Put(b, 0, 60, W, 4, [](uint32 i, uint32 j) { return 0xFF0000FFu | (i + j) << 8; });
                     },
                     700, 97,
                     [=](uint32 x, uint32 y) {
                        if (y >= 60) {
                           return 0xFF0000FFu | (x + y - 60) << 8;
                        }
                        if (inside(x, y, 2, 4, 60, 50)) {
                           return 0xFF800000u | (y - 4) << 8 | (x - 2) * 2;
                        }
                        return 0xFF000000u | y * 3 << 8 | x;
                     } });
   /* PNG rows count three times their output bytes: a share of 2 rows, of 14 across passes. */
   for (bool interlaced : { false, true }) {
      cases.push_back({ interlaced ? "an interlaced PNG in bands of its passes' rows"
                                   : "a PNG in bands of its rows",
                        2,
                        [=](Bytes &b) {
                           PutPng(b, 3, 2, 58, 60, interlaced);
                           PutTightFill(b, 0, 0, 8, 4, 0x0000FF);
                        },
                        2 * 3 * 58 * 4, 300,
                        [=](uint32 x, uint32 y) {
                           if (x < 8 && y < 4) {
                              return 0xFF0000FFu;
                           }
                           return inside(x, y, 3, 2, 58, 60) ? 0xFF000000u | PngPixel(x - 3, y - 2)
                                                             : Painted(x, y);
                        } });
   }
   /*
    * JPEG scanlines count twice their output bytes: a share of 3 of them.
    * The second image is deflated, on the stream the first deflated one
    * started; the picture is lossy, so the whole decode is the reference.
    */
   cases.push_back({ "JPEG images, plain and deflated, in bands of scanlines", 3,
                     [](Bytes &b) {
                        Bytes jpeg = TestImage_Jpeg(48, 40, 3, 90, [](uint32 j, uint8 *row) {
                           PictureRow(j, row, 48);
                        });
                        hostile::PutTightRect(b, 4, 6, 48, 40, ENC_TIGHTPNG, 0x90, jpeg);
                        z_stream z{};
                        deflateInit(&z, 6);
                        Bytes out(jpeg.size() + 1024);
                        z.next_in = jpeg.data();
                        z.avail_in = (uInt)jpeg.size();
                        z.next_out = out.data();
                        z.avail_out = (uInt)out.size();
                        deflate(&z, Z_SYNC_FLUSH);
                        out.resize(out.size() - z.avail_out);
                        deflateEnd(&z);
                        hostile::PutTightRect(b, 10, 20, 48, 40, ENC_TIGHTPNG, 0xC0, out);
                        PutTightFill(b, 0, 0, 4, 4, 0x00FF00);
                     },
                     3 * 2 * 48 * 4, 500, {} });
   cases.push_back({ "copies, fills and pseudo-rectangles in their order", 6,
                     [](Bytes &b) {
                        PutRect(b, 0, 0, 0, 0, ENC_LED);
                        Put32(b, 5);
                        PutCopy(b, 0, 2, W, H - 2, 0, 0);
                        PutTightFill(b, 0, 0, W, 2, 0x0000FF);
                        PutRect(b, 0, 0, 0, 0, ENC_STAMP);
                        Put32LE(b, 0x11223344);
                        Put32LE(b, 0);
                        PutRopFill(b, 10, 10, 20, 20, 0x00FF0000, 3);
                        PutRect(b, 0, 0, 0, 0, ENC_LED);
                        Put32(b, 2);
                     },
                     2 * COPY_ROW, 50, [=](uint32 x, uint32 y) {
                        if (inside(x, y, 10, 10, 20, 20)) {
                           return 0xFFFF0000u;
                        }
                        return y < 2 ? 0xFF0000FFu : Painted(x, y - 2);
                     } });
   cases.push_back({ "an update-cache entry filled by a banded fill and copy, then placed", 5,
                     [](Bytes &b) {
                        auto cache = [&](uint32 w, uint32 hgt, uint8 op, const Bytes &payload) {
                           PutRect(b, 0, 0, w, hgt, ENC_CACHE);
                           Put8(b, op);
                           Put16(b, 0);
                           Put16(b, (uint32)payload.size());
                           PutBytes(b, payload);
                        };
                        Bytes init = { 0xAA, 0xBB, 0xCC, 0xDD };
                        Put32(init, 0);
                        Put16(init, 8);
                        Put32(init, 1024);
                        cache(0, 0, 0, init);
                        cache(W, H, 1, UpdateCacheMask(false, { 16 }));
                        PutTightFill(b, 0, 0, W, H, 0x445566);
                        PutTightFill(b, 0, 0, W, 8, 0x778899);
                        cache(W, H, 2, UpdateCacheMask(true, { 16 }));
                     },
                     3 * W * 4, SIZE_MAX, {} });
   return cases;
}


class SliceTest : public testing::TestWithParam<SliceCase> {
protected:
   void SetUp() override { DecodeTestSetUp(); }
};


TEST_P(SliceTest, BandedEqualsUnbanded)
{
   const SliceCase &c = GetParam();
   Bytes update;
   PutUpdate(update, c.rects);
   c.put(update);
   /* A message after the update, to see that it waits for the update's end. */
   Bytes message = update;
   PutBytes(message, { 3, 0, 0, 0, 0, 0, 0, 2, 'o', 'k' });

   SliceRun whole, banded;
   ASSERT_TRUE(whole.Start(0));
   ASSERT_TRUE(banded.Start(c.share));
   ASSERT_EQ(whole.Play(message, c.chunk), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(banded.Play(message, c.chunk), KVNC_STATUS_SUCCESS);
   EXPECT_TRUE(whole.h.errors.empty());
   EXPECT_TRUE(banded.h.errors.empty());

   EXPECT_GT(banded.pauses, whole.pauses + 1) << "the work was not divided";
   EXPECT_EQ(banded.Frame(), whole.Frame());
   EXPECT_EQ(banded.h.calls, whole.h.calls);
   EXPECT_EQ(banded.h.messages, whole.h.messages);
   if (banded.drawingPauses > 0) {
      /* Nothing answers the update while it is drawn. */
      EXPECT_EQ(banded.sentWhileDrawing, 0u);
   }
   EXPECT_FALSE(KVNCDecode_IsDrawing(banded.h.d));
   if (c.expect) {
      std::vector<uint32> f = banded.Frame();
      for (uint32 i = 0; i < W * H; i++) {
         ASSERT_EQ(f[i], c.expect(i % W, i / W)) << "at " << i % W << "," << i / W;
      }
   }
   EXPECT_EQ(std::string(banded.h.cutText.begin(), banded.h.cutText.end()), "ok");
}

INSTANTIATE_TEST_SUITE_P(Cases, SliceTest, testing::ValuesIn(SliceCases()),
                         [](const testing::TestParamInfo<SliceCase> &i) {
                            std::string n;
                            for (char ch : i.param.name) {
                               n += isalnum((unsigned char)ch) ? ch : '_';
                            }
                            return n;
                         });


/*
 * A copy larger than a turn's share is drawn in bands, each pause inside
 * it says so; a copy down is drawn from its bottom band up, so that the
 * framebuffer at each pause holds the new rows below and the old ones
 * above. A copy within one share is drawn whole, the pause after it.
 */
TEST(Slices, BandsOfACopyFollowItsDirection)
{
   DecodeTestSetUp();
   SliceRun run;
   ASSERT_TRUE(run.Start(4 * COPY_ROW));
   Bytes b;
   PutUpdate(b, 2);
   PutCopy(b, 0, 8, W, H - 8, 0, 0);
   PutCopy(b, 0, 0, W, 4, 0, 60);
   ASSERT_EQ(run.Play(b), KVNC_STATUS_SUCCESS);
   /* 56 rows in bands of 4: 13 pauses inside the copy, and one after it. */
   EXPECT_EQ(run.drawingPauses, 13u);
   ASSERT_EQ(run.pauses, 14u);
   for (uint32 p = 0; p < 13; p++) {
      uint32 drawnFrom = H - 4 * (p + 1);   /* rows at and below are copied */
      const std::vector<uint32> &f = run.frames[p];
      for (uint32 y = 0; y < H; y++) {
         uint32 want = y >= drawnFrom ? Painted(0, y - 8) : Painted(0, y);
         ASSERT_EQ(f[y * W], want) << "pause " << p << " row " << y;
      }
   }
   /* The small copy after: whole, from rows the big copy left. */
   for (uint32 y = 0; y < 4; y++) {
      EXPECT_EQ(run.h.Pixel(0, y), Painted(0, 52 + y));
   }
}


/*
 * The scheduler's replay decodes its update on its own channel while the
 * main channel waits inside a band: in bands of its own at the turns
 * that follow, the main channel's rectangle staying where it stopped
 * until the replay ends, and then going on.
 */
TEST(Slices, ReplayWhileTheMainChannelWaitsInABand)
{
   DecodeTestSetUp();
   SliceRun run;
   ASSERT_TRUE(run.Start(2 * W * 4));
   Bytes b;
   PutUpdate(b, 1);
   PutTightFill(b, 0, 0, W, 40, 0x010203);
   ASSERT_EQ(run.h.Feed(b), KVNC_STATUS_SUCCESS);
   ASSERT_TRUE(KVNCDecode_IsPaused(run.h.d));
   ASSERT_TRUE(KVNCDecode_IsDrawing(run.h.d));

   Bytes replayed;
   PutUpdate(replayed, 1);
   PutTightFill(replayed, 0, 48, W, 16, 0x0A0B0C);
   uint8 *copy = (uint8 *)malloc(replayed.size());
   memcpy(copy, replayed.data(), replayed.size());
   uint32 mainRows = 0;
   while (mainRows < 40 && run.h.Pixel(9, mainRows) == 0xFF010203u) {
      mainRows++;
   }
   /* The replay comes at a turn of its own, as the scheduler's tick starts it. */
   KVNCDecode_SchedulerTick(run.h.d);
   KVNCDecodeSchedulerReplay result;
   KVNCDecodeBackend_ReplayUpdate(run.h.d, copy, (uint32)replayed.size(), &result);
   EXPECT_TRUE(result.unfinished);
   EXPECT_TRUE(KVNCDecode_IsReplaying(run.h.d));
   EXPECT_TRUE(KVNCDecode_IsPaused(run.h.d));
   EXPECT_TRUE(KVNCDecode_IsDrawing(run.h.d));
   /* The replay's first band: two rows of its sixteen. */
   EXPECT_EQ(run.h.Pixel(5, 48), 0xFF0A0B0Cu);
   EXPECT_EQ(run.h.Pixel(5, 63), Painted(5, 63));

   while (KVNCDecode_IsReplaying(run.h.d)) {
      ASSERT_EQ(KVNCDecode_Resume(run.h.d), KVNC_STATUS_SUCCESS);
      if (KVNCDecode_IsReplaying(run.h.d)) {
         EXPECT_EQ(run.h.Pixel(9, mainRows), Painted(9, mainRows)) << "the main band went on";
      }
   }
   EXPECT_EQ(run.h.Pixel(5, 63), 0xFF0A0B0Cu);
   ASSERT_EQ(run.Play({}), KVNC_STATUS_SUCCESS);
   EXPECT_TRUE(run.h.errors.empty());
   for (uint32 y = 0; y < H; y++) {
      uint32 want = y < 40 ? 0xFF010203u : y >= 48 ? 0xFF0A0B0Cu : Painted(9, y);
      ASSERT_EQ(run.h.Pixel(9, y), want) << y;
   }
}


/*
 * Updates through the decode scheduler: replayed in shares, whether it
 * shows them as they come (no tick), at its ticks, or all at once when
 * a message that must follow them (a colour map) arrives; the same
 * framebuffer, callbacks and answers, in the same order, as replays
 * done whole, and the message after the updates it follows.
 */
struct ReplayCase {
   std::string name;
   bool ticks;
   bool colourMap;         /* a SetColourMapEntries after the updates */
   friend void PrintTo(const ReplayCase &c, std::ostream *os) { *os << c.name; }
};

class ReplaySliceTest : public testing::TestWithParam<ReplayCase> {
protected:
   void SetUp() override { DecodeTestSetUp(); }
};


TEST_P(ReplaySliceTest, BandedEqualsWhole)
{
   const ReplayCase &c = GetParam();
   Bytes script;
   PutUpdate(script, 40);
   for (int i = 0; i < 40; i++) {
      PutCopy(script, 0, 1, W, H - 1, 0, 0);
   }
   PutUpdate(script, 3);
   PutTightFill(script, 0, 0, W, 20, 0x336699);
   ZlibWriter z;
   z.Put(script, 2, 24, 60, 30, [](uint32 i, uint32 j) { return 0xFF800000u | j << 8 | i * 2; });
   PutCopy(script, 0, 56, W, 8, 0, 0);
   if (c.colourMap) {
      PutBytes(script, { 1, 0, 0, 0, 0, 1, 0x12, 0, 0x34, 0, 0x56, 0 });
   }
   PutBytes(script, { 3, 0, 0, 0, 0, 0, 0, 2, 'o', 'k' });

   SliceRun whole, banded;
   ASSERT_TRUE(whole.Start(0, true, c.ticks));
   ASSERT_TRUE(banded.Start(3 * COPY_ROW, true, c.ticks));
   ASSERT_EQ(whole.Play(script), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(banded.Play(script), KVNC_STATUS_SUCCESS);
   EXPECT_TRUE(whole.h.errors.empty());
   EXPECT_TRUE(banded.h.errors.empty());
   EXPECT_EQ(whole.replayPauses, 0u);
   EXPECT_GT(banded.replayPauses, 20u) << "the replays were not divided";
   EXPECT_GT(banded.drawingPauses, 0u);
   EXPECT_FALSE(KVNCDecode_IsReplaying(banded.h.d));
   EXPECT_TRUE(KVNCDecodeScheduler_IsEmpty(banded.h.d->scheduler));

   EXPECT_EQ(banded.Frame(), whole.Frame());
   EXPECT_EQ(banded.h.calls, whole.h.calls);
   EXPECT_EQ(banded.h.messages, whole.h.messages);
   /* Both updates end before the colour map, which comes before the text. */
   std::vector<std::string> order;
   for (const std::string &call : banded.h.calls) {
      if (call == "updateDone" || call.rfind("colorMap", 0) == 0 || call.rfind("cutText", 0) == 0) {
         order.push_back(call);
      }
   }
   std::vector<std::string> want = { "updateDone", "updateDone" };
   if (c.colourMap) {
      want.push_back("colorMap(0,1)");
   }
   want.push_back("cutText(2)");
   if (!c.ticks || c.colourMap) {
      EXPECT_EQ(order, want);
   }
   std::vector<uint32> f = banded.Frame();
   for (uint32 i = 0; i < W * H; i++) {
      uint32 x = i % W, y = i / W;
      uint32 want = y >= 56   ? 0xFF336699u
                    : y < 20  ? 0xFF336699u
                    : y >= 24 && y < 54 && x >= 2 && x < 62
                       ? 0xFF800000u | (y - 24) << 8 | (x - 2) * 2
                       : ShiftedDown(x, y, 40);
      ASSERT_EQ(f[i], want) << "at " << x << "," << y;
   }
   EXPECT_EQ(std::string(banded.h.cutText.begin(), banded.h.cutText.end()), "ok");
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplaySliceTest,
                         testing::Values(ReplayCase{ "shown_as_they_come", false, false },
                                         ReplayCase{ "shown_as_they_come_then_a_colour_map",
                                                     false, true },
                                         ReplayCase{ "shown_at_the_ticks", true, false },
                                         ReplayCase{ "flushed_by_a_colour_map", true, true }),
                         [](const testing::TestParamInfo<ReplayCase> &i) { return i.param.name; });


/*
 * Queued updates flushed by a message that must follow them, each a
 * share's work: one a turn, a replay starting only once the turn's share
 * is not spent by the ones before it, with the whole replays' results.
 */
TEST(Slices, FlushedReplaysEachWithinAShareTakeATurnEach)
{
   DecodeTestSetUp();
   Bytes script;
   for (uint32 i = 0; i < 12; i++) {
      PutUpdate(script, 1);
      /* A fill's work is a write of its rows: six rows are three copy rows. */
      PutTightFill(script, 0, i * 5, W, 6, 0x010101 * (i + 1));
   }
   PutBytes(script, { 1, 0, 0, 0, 0, 1, 0x12, 0, 0x34, 0, 0x56, 0 });
   SliceRun whole, banded;
   ASSERT_TRUE(whole.Start(0, true, true));
   ASSERT_TRUE(banded.Start(3 * COPY_ROW, true, true));
   ASSERT_EQ(whole.Play(script), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(banded.Play(script), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(banded.drawingPauses, 0u);
   EXPECT_GE(banded.replayPauses, 11u) << "replays shared a turn";
   EXPECT_EQ(banded.Frame(), whole.Frame());
   EXPECT_EQ(banded.h.calls, whole.h.calls);
   EXPECT_EQ(banded.h.messages, whole.h.messages);
   for (uint32 y = 0; y < H; y++) {
      /* Fill i covers rows 5i to 5i + 5; the later one wins the row they share. */
      uint32 want = y < 61 ? 0xFF000000u | 0x010101u * (std::min(11u, y / 5) + 1) : Painted(7, y);
      ASSERT_EQ(banded.h.Pixel(7, y), want) << y;
   }
}


/* A Zlib rectangle whose stream breaks in a later band is refused as the whole one is. */
TEST(Slices, BrokenZlibStreamIsRefusedInItsBand)
{
   DecodeTestSetUp();
   for (uint64 share : { 0ull, 600ull }) {
      SCOPED_TRACE(share);
      SliceRun run;
      ASSERT_TRUE(run.Start(share));
      Bytes ok;
      ZlibWriter z;
      z.Put(ok, 0, 0, W, H, [](uint32 i, uint32 j) { return i * 77 + j * 1001; });
      /* Short of its last pixels: the stream's flush moved into the middle. */
      Bytes b;
      PutUpdate(b, 1);
      PutBytes(b, Bytes(ok.begin(), ok.begin() + 12));
      uint32 length = KVNCGet32(ok.data() + 12);
      Put32(b, length - 8);
      PutBytes(b, Bytes(ok.begin() + 16, ok.end() - 8));
      EXPECT_EQ(run.Play(b), KVNC_STATUS_INTERNAL);
      EXPECT_FALSE(run.h.errors.empty());
      EXPECT_FALSE(KVNCDecode_IsDrawing(run.h.d));
   }
}

}  // namespace
