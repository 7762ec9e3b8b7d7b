/*
 * The update cache played as byte scripts: Init and its limits, entries
 * filled between Begin and End by ordinary rectangles, their tiles placed
 * by run-length masks, Restore and Save, and every bound a server could
 * break.
 */

#include <gtest/gtest.h>

#include "kvncBitStream.h"
#include "logCapture.h"
#include "tightScripts.h"

namespace {

constexpr int32 kCache = KVNC_ENCODING_UPDATECACHE;

enum : uint8 { INIT = 0, BEGIN = 1, END = 2, RESTORE = 3, SAVE = 6 };

/* A mask: the first run's value, then the runs' lengths in Elias gamma. */
Bytes
Mask(bool first, std::initializer_list<uint32> runs)
{
   return UpdateCacheMask(first, runs);
}


void
PutCache(Bytes &b, uint32 x, uint32 y, uint32 w, uint32 hgt, uint8 op, uint32 slot,
         const Bytes &payload)
{
   PutRect(b, x, y, w, hgt, kCache);
   Put8(b, op);
   Put16(b, slot);
   Put16(b, (uint32)payload.size());
   PutBytes(b, payload);
}


Bytes
InitPayload(uint32 count, uint32 sizeKB = 1024, uint32 flags = 0)
{
   Bytes p = { 0xAA, 0xBB, 0xCC, 0xDD };
   Put32(p, flags);
   Put16(p, count);
   Put32(p, sizeKB);
   return p;
}


/* A Raw rectangle whose pixel (i, j) is 0xFF000000 | seed << 16 | j << 8 | i. */
void
PutRaw(Bytes &b, uint32 x, uint32 y, uint32 w, uint32 hgt, uint32 seed)
{
   PutRect(b, x, y, w, hgt, KVNC_ENCODING_RAW);
   for (uint32 j = 0; j < hgt; j++) {
      for (uint32 i = 0; i < w; i++) {
         Put8(b, i);
         Put8(b, j);
         Put8(b, seed);
         Put8(b, 0xFF);
      }
   }
}


uint32
RawPixel(uint32 i, uint32 j, uint32 seed)
{
   return 0xFF000000u | seed << 16 | j << 8 | i;
}


class UpdateCacheTest : public testing::Test {
protected:
   void SetUp() override
   {
      DecodeTestSetUp();
      ASSERT_TRUE(capture.AttachAlone());
      ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
   }

   bool Logged(const std::string &text) { return !capture.Matching(text).empty(); }

   /*
    * Sets the cache up and fills slot `slot` with an entry of w x hgt
    * whose pixels are RawPixel(i, j, seed), leaving it open.
    */
   Bytes OpenFilled(uint32 slot, uint32 w, uint32 hgt, uint32 seed, uint32 *count)
   {
      Bytes rects;
      PutCache(rects, 0, 0, 0, 0, INIT, 0, InitPayload(8));
      PutCache(rects, 0, 0, w, hgt, BEGIN, slot, Mask(false, { 8 }));
      PutRaw(rects, 0, 0, w, hgt, seed);
      *count = 3;
      return rects;
   }

   /* Whether the framebuffer at (x, y) shows w x hgt of the entry from its pixel (i, j). */
   void ExpectTile(uint32 x, uint32 y, uint32 i, uint32 j, uint32 w, uint32 hgt, uint32 seed,
                   DecodeHarness *one = NULL)
   {
      DecodeHarness &on = one != NULL ? *one : h;
      for (uint32 dy = 0; dy < hgt; dy++) {
         for (uint32 dx = 0; dx < w; dx++) {
            ASSERT_EQ(on.Pixel(x + dx, y + dy), RawPixel(i + dx, j + dy, seed))
               << "at " << x + dx << "," << y + dy;
         }
      }
   }

   LogCapture capture{"capture", LOG_LEVEL_DEBUG_15};
   DecodeHarness h;
};


TEST_F(UpdateCacheTest, InitLimits)
{
   struct Case {
      const char *name;
      Bytes payload;
      bool accepted;
   } cases[] = {
      { "400 entries, every known flag", InitPayload(400, 102400, 0x1F6), true },
      { "401 entries", InitPayload(401), false },
      { "a flag outside 0x1F6", InitPayload(10, 1024, 0x1), false },
      { "more KiB than the setting", InitPayload(10, 102401), false },
      { "13 bytes", Bytes(13, 0), false },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Bytes b;
      PutCache(b, 0, 0, 0, 0, INIT, 0, c.payload);
      EXPECT_EQ(PlayFresh(1, b), c.accepted ? KVNC_STATUS_SUCCESS : KVNC_STATUS_INTERNAL);
   }

   /* A refused Init frees the old entries first. */
   uint32 count;
   Bytes rects = OpenFilled(2, 16, 16, 1, &count);
   PutCache(rects, 0, 0, 16, 16, END, 2, Mask(true, { 1 }));
   ASSERT_EQ(h.Feed(Update(count + 1, rects)), KVNC_STATUS_SUCCESS);
   ASSERT_NE(h.d->cacheEntries[2].pixels.pixels, nullptr);
   Bytes refused;
   PutCache(refused, 0, 0, 0, 0, INIT, 0, InitPayload(401));
   EXPECT_EQ(h.Feed(Update(1, refused)), KVNC_STATUS_INTERNAL);
   EXPECT_EQ(h.d->cacheEntries[2].pixels.pixels, nullptr);
   EXPECT_EQ(h.d->cacheServerCount, 0u);
}


TEST(UpdateCacheSettings, EntriesAreClampedTo512)
{
   DecodeTestSetUp({ "RemoteDisplay.updateCacheSizeEntries=600" });
   for (uint32 count : { 512u, 513u }) {
      Bytes b;
      PutCache(b, 0, 0, 0, 0, INIT, 0, InitPayload(count));
      EXPECT_EQ(PlayFresh(1, b), count <= 512 ? KVNC_STATUS_SUCCESS : KVNC_STATUS_INTERNAL);
   }
   DecodeTestSetUp();
}


TEST_F(UpdateCacheTest, BeginAndEndOutOfTurn)
{
   struct Case {
      const char *name;
      std::vector<std::pair<uint8, uint32>> ops;   /* after an Init of 8 entries */
      const char *line;
   } cases[] = {
      { "Begin while another slot is open", { { BEGIN, 1 }, { BEGIN, 2 } },
        "KVNCDecode: Bad UpdateCacheBegin message received.\n" },
      { "Begin past the count", { { BEGIN, 8 } },
        "KVNCDecode: Bad UpdateCacheBegin message received.\n" },
      { "End for another slot", { { BEGIN, 1 }, { END, 2 } },
        "KVNCDecode: Bad UpdateCacheEnd mesage received.\n" },
      { "End with no slot open", { { END, 0 } },
        "KVNCDecode: Bad UpdateCacheEnd mesage received.\n" },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      capture.lines.clear();
      Bytes b;
      PutCache(b, 0, 0, 0, 0, INIT, 0, InitPayload(8));
      for (const auto &op : c.ops) {
         PutCache(b, 0, 0, 16, 16, op.first, op.second, Mask(false, { 8 }));
      }
      EXPECT_EQ(PlayFresh(1 + (uint32)c.ops.size(), b), KVNC_STATUS_INTERNAL);
      EXPECT_TRUE(Logged(c.line));
   }

   /* Begin before any Init. */
   capture.lines.clear();
   Bytes b;
   PutCache(b, 0, 0, 16, 16, BEGIN, 0, {});
   EXPECT_EQ(h.Feed(Update(1, b)), KVNC_STATUS_INTERNAL);
   EXPECT_TRUE(Logged("KVNCDecode: Bad UpdateCacheBegin message received.\n"));
}


/* 3 x 2 tiles, all under one 1-run of 6, from a 48 x 32 entry: two blocks of three. */
TEST_F(UpdateCacheTest, EndPlacesTilesInBlocks)
{
   uint32 count;
   Bytes rects = OpenFilled(0, 48, 32, 7, &count);
   PutCache(rects, 8, 16, 48, 32, END, 0, Mask(true, { 6 }));
   ASSERT_EQ(h.Feed(Update(count + 1, rects), 9), KVNC_STATUS_SUCCESS);
   /* The Raw rectangle went into the entry: no report, nothing on the framebuffer. */
   EXPECT_EQ(h.calls, (std::vector<std::string>{ "updateRect(8,16,48,16)",
                                                 "updateRect(8,32,48,16)", "updateDone",
                                                 "firstUpdateDone" }));
   ExpectTile(8, 16, 0, 0, 48, 32, 7);
   EXPECT_EQ(h.Pixel(7, 16), 0u);
   EXPECT_EQ(h.Pixel(8, 48), 0u);
}


/* Tiles under 1-runs come packed from the entry; rows of both sides cut the blocks. */
TEST_F(UpdateCacheTest, EndUnpacksAndClips)
{
   /* A 64 x 32 place (4 x 2 tiles) over a 32 x 32 entry (2 x 2 packed tiles). */
   uint32 count;
   Bytes rects = OpenFilled(3, 32, 32, 9, &count);
   PutCache(rects, 0, 0, 64, 32, END, 3, Mask(false, { 3, 4, 1 }));
   ASSERT_EQ(h.Feed(Update(count + 1, rects)), KVNC_STATUS_SUCCESS);
   /* Place tiles 3-6 hold packed tiles 0-3: cut by the place's row, then by the entry's. */
   EXPECT_EQ(h.calls[0], "updateRect(48,0,16,16)");
   EXPECT_EQ(h.calls[1], "updateRect(0,16,16,16)");
   EXPECT_EQ(h.calls[2], "updateRect(16,16,32,16)");
   ExpectTile(48, 0, 0, 0, 16, 16, 9);
   ExpectTile(0, 16, 16, 0, 16, 16, 9);
   ExpectTile(16, 16, 0, 16, 32, 16, 9);
   EXPECT_EQ(h.Pixel(0, 0), 0u);
   EXPECT_EQ(h.Pixel(48, 16), 0u);

   /* A place of partial tiles at the framebuffer's edge: 40 x 20 at (24, 44). */
   DecodeHarness edge;
   ASSERT_EQ(edge.Handshake(), KVNC_STATUS_SUCCESS);
   Bytes more = OpenFilled(0, 48, 32, 5, &count);
   PutCache(more, 24, 44, 40, 20, END, 0, Mask(true, { 6 }));
   ASSERT_EQ(edge.Feed(Update(count + 1, more)), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(edge.calls[0], "updateRect(24,44,40,16)");
   EXPECT_EQ(edge.calls[1], "updateRect(24,60,40,4)");
   ExpectTile(24, 44, 0, 0, 40, 20, 5, &edge);
}


TEST_F(UpdateCacheTest, MasksBeyondTheEntryAreRefused)
{
   struct Case {
      const char *name;
      uint32 entryW, entryH;
      uint32 placeW, placeH;
      Bytes mask;
   } cases[] = {
      { "8 tiles from an entry of 6", 48, 32, 64, 32, Mask(true, { 8 }) },
      { "an entry narrower than a tile", 15, 64, 16, 16, Mask(true, { 1 }) },
      /* Past its end a mask reads as runs of 1: 0, 1, 0, 1, ... over 8 tiles. */
      { "an empty mask over 8 tiles from an entry of 2", 32, 16, 64, 32, {} },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      DecodeHarness one;
      ASSERT_EQ(one.Handshake(), KVNC_STATUS_SUCCESS);
      uint32 count;
      Bytes rects = OpenFilled(0, c.entryW, c.entryH, 3, &count);
      PutCache(rects, 0, 0, c.placeW, c.placeH, END, 0, c.mask);
      EXPECT_EQ(one.Feed(Update(count + 1, rects)), KVNC_STATUS_INTERNAL);
      EXPECT_EQ(one.Pixel(0, 0), 0u);
      EXPECT_EQ(one.Pixel(16, 0), 0u);
   }
}


TEST_F(UpdateCacheTest, RestoreAndSave)
{
   uint32 count;
   Bytes rects = OpenFilled(1, 48, 32, 4, &count);
   PutCache(rects, 0, 0, 48, 32, END, 1, Mask(true, { 6 }));
   ASSERT_EQ(h.Feed(Update(count + 1, rects)), KVNC_STATUS_SUCCESS);

   /* Paint over the place, then restore packed tiles 0, 2 and 3 only. */
   Bytes paint;
   PutRaw(paint, 0, 0, 48, 32, 0x77);
   PutCache(paint, 0, 0, 0, 0, RESTORE, 1, Mask(true, { 1, 1, 2, 2 }));
   h.calls.clear();
   ASSERT_EQ(h.Feed(Update(2, paint)), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.calls[1], "updateRect(0,0,16,16)");
   EXPECT_EQ(h.calls[2], "updateRect(32,0,16,16)");
   EXPECT_EQ(h.calls[3], "updateRect(0,16,16,16)");
   ExpectTile(0, 0, 0, 0, 16, 16, 4);
   EXPECT_EQ(h.Pixel(16, 0), RawPixel(16, 0, 0x77));
   ExpectTile(32, 0, 32, 0, 16, 16, 4);
   ExpectTile(0, 16, 0, 16, 16, 16, 4);
   EXPECT_EQ(h.Pixel(16, 16), RawPixel(16, 16, 0x77));

   /* Save the framebuffer into the entry, paint again, restore all. */
   Bytes save;
   PutRaw(save, 0, 0, 48, 32, 0x55);
   PutCache(save, 0, 0, 0, 0, SAVE, 1, Mask(true, { 6 }));
   PutRaw(save, 0, 0, 48, 32, 0x66);
   PutCache(save, 0, 0, 0, 0, RESTORE, 1, Mask(true, { 6 }));
   ASSERT_EQ(h.Feed(Update(4, save)), KVNC_STATUS_SUCCESS);
   ExpectTile(0, 0, 0, 0, 48, 32, 0x55);
}


TEST_F(UpdateCacheTest, RestoreOrSaveOfAnEmptySlotIsRefused)
{
   for (uint8 op : { RESTORE, SAVE }) {
      for (bool begun : { false, true }) {
         SCOPED_TRACE(testing::Message() << (int)op << (begun ? " begun, never ended" : ""));
         DecodeHarness one;
         ASSERT_EQ(one.Handshake(), KVNC_STATUS_SUCCESS);
         Bytes first;
         PutCache(first, 0, 0, 0, 0, INIT, 0, InitPayload(8));
         if (begun) {
            PutCache(first, 0, 0, 16, 16, BEGIN, 4, Mask(false, { 8 }));
         }
         ASSERT_EQ(one.Feed(Update(begun ? 2 : 1, first)), KVNC_STATUS_SUCCESS);
         Bytes b;
         PutCache(b, 0, 0, 0, 0, op, 4, Mask(true, { 1 }));
         EXPECT_EQ(one.Feed(Update(1, b)), KVNC_STATUS_INTERNAL);
      }
   }
}


/* Rectangles inside an open entry are held to the entry; Tight-style ones land in it. */
TEST_F(UpdateCacheTest, RectanglesIntoAnOpenEntry)
{
   Bytes outside;
   PutCache(outside, 0, 0, 0, 0, INIT, 0, InitPayload(8));
   PutCache(outside, 0, 0, 16, 16, BEGIN, 0, Mask(false, { 8 }));
   PutRaw(outside, 0, 0, 20, 4, 1);      /* inside the framebuffer, not the entry */
   EXPECT_EQ(h.Feed(Update(3, outside)), KVNC_STATUS_INTERNAL);

   /*
    * A fill and a 24 x 16 JPEG into a 32 x 16 entry, the JPEG up to the
    * entry's last byte; the entry's two tiles placed at (8, 8).
    */
   uint32 w, hgt;
   std::vector<uint32> photo = LoadPpm("photo-24x16.ppm", &w, &hgt);
   DecodeHarness one;
   ASSERT_EQ(one.Handshake(), KVNC_STATUS_SUCCESS);
   Bytes rects;
   PutCache(rects, 0, 0, 0, 0, INIT, 0, InitPayload(8));
   PutCache(rects, 0, 0, 32, 16, BEGIN, 0, Mask(false, { 8 }));
   PutFill(rects, 0, 0, 16, 16, 0x123456);
   PutTight(rects, 8, 0, 24, 16, 0x90, Load("photo-24x16.jpg"), KVNC_ENCODING_JPEG);
   PutCache(rects, 8, 8, 32, 16, END, 0, Mask(true, { 2 }));
   ASSERT_EQ(one.Feed(Update(5, rects)), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(one.calls[0], "updateRect(8,8,32,16)");
   EXPECT_EQ(one.Pixel(8, 8), 0xFF123456u);
   EXPECT_EQ(one.Pixel(15, 23), 0xFF123456u);
   EXPECT_LE(MaxError(one, 16, 8, photo, w, hgt), 24u);
}


TEST_F(UpdateCacheTest, EntriesStayWithinTheirPixelSizeAndTheCache)
{
   /* Filled at 32 bits, restored after a change to 16 bits. */
   uint32 count;
   Bytes rects = OpenFilled(0, 16, 16, 1, &count);
   PutCache(rects, 0, 0, 16, 16, END, 0, Mask(true, { 1 }));
   ASSERT_EQ(h.Feed(Update(count + 1, rects)), KVNC_STATUS_SUCCESS);
   Bytes change;
   PutRect(change, 0, 0, 64, 64, KVNC_ENCODING_MODECHANGE);
   PutBytes(change, { 16, 16, 0, 1, 0, 31, 0, 63, 0, 31, 11, 5, 0, 0, 0, 0 });
   PutCache(change, 0, 0, 0, 0, RESTORE, 0, Mask(true, { 1 }));
   EXPECT_EQ(h.Feed(Update(2, change)), KVNC_STATUS_INTERNAL);

   /* An entry larger than the cache the server announced. */
   DecodeHarness small;
   ASSERT_EQ(small.Handshake(), KVNC_STATUS_SUCCESS);
   Bytes b;
   PutCache(b, 0, 0, 0, 0, INIT, 0, InitPayload(8, 4));
   PutCache(b, 0, 0, 32, 32, BEGIN, 0, Mask(false, { 8 }));   /* exactly 4 KiB */
   PutCache(b, 0, 0, 32, 32, END, 0, Mask(false, { 8 }));
   PutCache(b, 0, 0, 1, 1, BEGIN, 1, Mask(false, { 8 }));     /* one byte too many */
   EXPECT_EQ(small.Feed(Update(4, b)), KVNC_STATUS_INTERNAL);
   EXPECT_NE(small.d->cacheEntries[0].pixels.pixels, nullptr);
}


/* An Init while a slot is open frees it and returns the target to the framebuffer. */
TEST_F(UpdateCacheTest, InitClosesTheOpenSlot)
{
   Bytes rects;
   PutCache(rects, 0, 0, 0, 0, INIT, 0, InitPayload(8));
   PutCache(rects, 0, 0, 16, 16, BEGIN, 0, Mask(false, { 8 }));
   PutCache(rects, 0, 0, 0, 0, INIT, 0, InitPayload(8));
   PutRaw(rects, 0, 0, 8, 8, 3);
   ASSERT_EQ(h.Feed(Update(4, rects)), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(h.Pixel(7, 7), RawPixel(7, 7, 3));
   EXPECT_EQ(h.calls[0], "updateRect(0,0,8,8)");
}


TEST(UpdateCacheDisabled, EveryRectangleIsAProtocolError)
{
   DecodeTestSetUp();
   DecodeHarness one;
   one.config.disabled[KVNCUtil_EncodingRow(kCache)] = 1;
   ASSERT_EQ(one.Handshake(), KVNC_STATUS_SUCCESS);
   Bytes b;
   PutCache(b, 0, 0, 0, 0, INIT, 0, InitPayload(8));
   EXPECT_EQ(one.Feed(Update(1, b)), KVNC_STATUS_INTERNAL);
}


TEST_F(UpdateCacheTest, UnknownOperationsAreRefused)
{
   for (uint8 op : { 4, 5, 7, 255 }) {
      Bytes b;
      PutCache(b, 0, 0, 0, 0, INIT, 0, InitPayload(8));
      PutCache(b, 0, 0, 0, 0, op, 0, {});
      EXPECT_EQ(PlayFresh(2, b), KVNC_STATUS_INTERNAL) << (int)op;
   }
}

}  // namespace
