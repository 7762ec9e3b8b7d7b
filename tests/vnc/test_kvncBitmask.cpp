/*
 * The tile bitmask: geometry and storage, rectangle ranges, logic,
 * iterators, the serial form against hand-made bit strings and in round
 * trips, merging across tile sizes, limiting, changed-tile narrowing and
 * the coarse summary.
 */

#include <string.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvncBitmask.h"
#include "kvrMemMgr.h"
#include "logCapture.h"

namespace {

// Fixture that keeps a list of the masks a test makes, destroys them at the end and then expects
// the encoder's memory pool to be empty. A mask made other than through Make has to be put on the
// list by the test, or the pool count will not return to zero.
class BitmaskTest : public testing::Test {
protected:
   void SetUp() override
   {
      // The pool is closed and set up anew for each test, so that the count TearDown checks
      // concerns this test's masks alone.
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
   }

   void TearDown() override
   {
      for (KVNCBitmask *m : masks) {
         KVNCBitmask_Destroy(m);
      }
      EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_VNCENCODE), 0u);
      KVRMemMgr_Exit();
   }

   KVNCBitmask *Make(uint32 w, uint32 h, uint32 tile)
   {
      // A failed creation is reported without ending the test, and the null is still listed and
      // returned. A test that reads the fields of a doubtful mask needs its own assertion first.
      KVNCBitmask *m = KVNCBitmask_Create(w, h, tile);
      EXPECT_NE(m, nullptr);
      masks.push_back(m);
      return m;
   }

   /* Sets tiles from a string of '0'/'1', in row order over the whole mask. */
   static void Fill(KVNCBitmask *m, const std::string &tiles)
   {
      // Tile i of the string lies in column i % tilesX of row i / tilesX: with 7 tiles a row,
      // index 9 is column 2 of row 1. Tiles are only ever set here, so a '0' or a string shorter
      // than the mask leaves them as they were.
      for (size_t i = 0; i < tiles.size(); i++) {
         if (tiles[i] == '1') {
            KVNCBitmask_SetTile(m, (uint32)(i % m->tilesX), (uint32)(i / m->tilesX));
         }
      }
   }

   static std::string Tiles(const KVNCBitmask *m)
   {
      // The rows follow one another without a separator, which is why the tests write the expected
      // text as adjacent literals, one to a row.
      std::string s;
      for (uint32 ty = 0; ty < m->tilesY; ty++) {
         for (uint32 tx = 0; tx < m->tilesX; tx++) {
            s += KVNCBitmask_TestTile(m, tx, ty) ? '1' : '0';
         }
      }
      return s;
   }

   std::vector<KVNCBitmask *> masks;
};


/* The source line of a statement, for the panic text that names it. */
int
SourceLine(const char *file, const char *needle)
{
   // Looking the statement up keeps the expected panic text right when lines are added above it.
   // Lines count from 1 and the first match wins; a file that cannot be opened or a missing
   // statement gives -1.
   std::ifstream src(std::string(TESSIL_SOURCE_DIR "/") + file);
   std::string line;
   for (int n = 1; std::getline(src, line); n++) {
      if (line.find(needle) != std::string::npos) {
         return n;
      }
   }
   return -1;
}

} // namespace


TEST_F(BitmaskTest, GeometryAndStorage)
{
   // A mask is a 48-byte header followed by its rows, each rounded up to whole 32-bit words. For
   // 100 x 50 in tiles of 8 that is 13 x 7 tiles, one word a row, and 48 + 7 * 4 = 76 bytes.
   struct Case {
      uint32 w, h, tile;
      uint32 tilesX, tilesY, wordsPerRow, bufferSize;
   } cases[] = {
      {100, 50, 16, 7, 4, 1, 64},
      {100, 50, 8, 13, 7, 1, 48 + 28},
      {1000, 10, 8, 125, 2, 4, 48 + 32},
      {33, 33, 32, 2, 2, 1, 56},
      {0, 0, 16, 0, 0, 0, 48},
      {0xFFFFFFFFu, 1, 32, 0x8000000u, 1, 0x400000u, 48 + 0x1000000u},
   };
   // The widest case guards the rounding up to tiles: adding 31 to 0xFFFFFFFF in 32 bits would
   // wrap to 30 and give no tiles at all. The right count is 0x8000000 tiles, which take 0x400000
   // words or 16 MiB.
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "/" << c.tile);
      EXPECT_EQ(KVNCBitmask_BufferSize(c.w, c.h, c.tile), c.bufferSize);
      KVNCBitmask *m = Make(c.w, c.h, c.tile);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->tilesX, c.tilesX);
      EXPECT_EQ(m->tilesY, c.tilesY);
      EXPECT_EQ(m->wordsPerRow, c.wordsPerRow);
      EXPECT_EQ(m->totalWords, c.wordsPerRow * c.tilesY);
      EXPECT_EQ(KVNCBitmask_BitsSize(m), 4 * m->totalWords);
      EXPECT_TRUE(KVNCBitmask_IsEmpty(m));
   }
   // The sizes 4 and 64 are powers of two on either side of the accepted 8, 16 and 32, while 12
   // lies between them but is no power of two. Creation returns null and the size comes back as 0.
   for (uint32 tile : {0u, 4u, 12u, 64u}) {
      EXPECT_EQ(KVNCBitmask_Create(100, 50, tile), nullptr);
      EXPECT_EQ(KVNCBitmask_BufferSize(100, 50, tile), 0u);
   }
   /* Bits that would not fit a 32-bit size are refused. */
   EXPECT_EQ(KVNCBitmask_Create(0xFFFFFFFFu, 0xFFFFFFFFu, 8), nullptr);
   // In tiles of 8 that area has 2^29 rows of 2^24 words, 2^55 bytes in all.
   EXPECT_EQ(KVNCBitmask_BufferSize(0xFFFFFFFFu, 0xFFFFFFFFu, 8), 0u);
}


TEST_F(BitmaskTest, InBufferMaskUsesTheBufferAsFound)
{
   // The header is placed at the start of the buffer, hence the alignment, and 64 is the exact
   // size for this geometry: 48 bytes of header and four rows of one word.
   alignas(8) uint8 buffer[64];
   memset(buffer, 0, sizeof buffer);
   uint32 word = 0x41;   /* tiles 0 and 6 of row 0 */
   // The word is stored before the mask is created, to show that creation fills in the header but
   // leaves the bits alone. Column tx is bit 1 << tx of its row's word, so 0x41 is columns 0 and
   // 6.
   memcpy(buffer + 48, &word, 4);
   KVNCBitmask *m = KVNCBitmask_CreateInBuffer(buffer, 64, 100, 50, 16);
   ASSERT_EQ((void *)m, (void *)buffer);
   EXPECT_EQ((void *)m->bits, (void *)(buffer + 48));
   EXPECT_EQ(Tiles(m).substr(0, 7), "1000001");
   KVNCBitmask_Destroy(m);   /* the buffer's owner keeps it */
   EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_VNCENCODE), 0u);

   // The mask in the buffer is still read after its Destroy, which released nothing. The clone
   // does not come from Make, so it is put on the list by hand for TearDown.
   KVNCBitmask *clone = KVNCBitmask_Clone(m);
   masks.push_back(clone);
   EXPECT_EQ(KVNCBitmask_Compare(clone, m), 0);
   // Row 0 is now 0x01 in the clone against 0x41 in the original, so the original compares
   // greater.
   KVNCBitmask_ClearTile(clone, 6, 0);
   EXPECT_GT(KVNCBitmask_Compare(m, clone), 0);
}


TEST_F(BitmaskTest, WrongBufferSizePanicsNamingTheCheck)
{
   int line = SourceLine("kvr/role/vnc/kvncBitmask.cpp",
                         "VERIFY(size == KVNCBitmask_BufferSize(width, height, tile))");
   // The line number is part of the expected text, so the test stops here if the statement was not
   // found.
   ASSERT_GT(line, 0);
   // The array is one byte longer than the right size, so that the larger of the two wrong sizes
   // is still backed by memory. Each call dies in a child process, which leaves this one to carry
   // on.
   alignas(8) uint8 buffer[65];
   for (uint32 size : {63u, 65u}) {
      EXPECT_DEATH(KVNCBitmask_CreateInBuffer(buffer, size, 100, 50, 16),
                   "VERIFY kvr/role/vnc/kvncBitmask.cpp:" + std::to_string(line) + "\n");
   }
}


TEST_F(BitmaskTest, RectanglesCoverTheTilesTheyTouch)
{
   KVNCBitmask *m = Make(100, 50, 16);   /* 7 x 4 tiles */
   // Right and bottom edges are exclusive: 15 to 17 covers pixels 15 and 16, which lie in tiles 0
   // and 1. Parts outside the area are cut off, and empty or reversed rectangles touch nothing.
   struct Case {
      Rect r;
      const char *tiles;
   } cases[] = {
      {{0, 0, 1, 1}, "1000000" "0000000" "0000000" "0000000"},
      {{15, 15, 17, 17}, "1100000" "1100000" "0000000" "0000000"},
      {{-50, -50, 16, 16}, "1000000" "0000000" "0000000" "0000000"},
      {{90, 40, 5000, 5000}, "0000000" "0000000" "0000011" "0000011"},
      /* The width overflows and counts as 0x7FFFFFFF: it ends left of the mask. */
      {{-2147483647 - 1, 0, 2147483647, 1}, "0000000" "0000000" "0000000" "0000000"},
      {{-2147483647 - 1 + 32, 0, 2147483647, 1}, "1100000" "0000000" "0000000" "0000000"},
      {{20, 20, 20, 30}, "0000000" "0000000" "0000000" "0000000"},
      {{30, 30, 20, 20}, "0000000" "0000000" "0000000" "0000000"},
      {{200, 0, 300, 50}, "0000000" "0000000" "0000000" "0000000"},
   };
   // For the extreme rectangles, right less left does not fit 32 bits. Counted as 0x7FFFFFFF from
   // -2^31, the first ends at -1 and misses the mask. The second starts 32 further right and ends
   // at 31, so pixels 0 to 30 touch tiles 0 and 1.
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.r.left << "," << c.r.top << "," << c.r.right
                                      << "," << c.r.bottom);
      KVNCBitmask_ClearAll(m);
      KVNCBitmask_SetRect(m, &c.r);
      EXPECT_EQ(Tiles(m), c.tiles);
      // The same rectangle is then cleared from a full mask, which must leave the exact inverse:
      // setting and clearing have to agree on the tiles touched.
      KVNCBitmask_SetAll(m);
      KVNCBitmask_ClearRect(m, &c.r);
      std::string inverse = c.tiles;
      for (char &ch : inverse) {
         ch = ch == '1' ? '0' : '1';
      }
      EXPECT_EQ(Tiles(m), inverse);
   }

   /* Outside the mask: every tile of an empty range is set, none is. */
   KVNCBitmask_ClearAll(m);
   EXPECT_TRUE(KVNCBitmask_AllSet(m, 500, 500, 10, 10));
   EXPECT_FALSE(KVNCBitmask_AnySet(m, 500, 500, 10, 10));
   EXPECT_TRUE(KVNCBitmask_AllSet(m, -100, 0, 50, 10));
   EXPECT_FALSE(KVNCBitmask_AnySet(m, -100, 0, 50, 10));
   KVNCBitmask_SetTile(m, 3, 2);
   // Pixels 40-59 by 30-34 touch columns 2 and 3 of rows 1 and 2, of which just one tile is set:
   // some are, but not all.
   EXPECT_TRUE(KVNCBitmask_AnySet(m, 40, 30, 20, 5));
   EXPECT_FALSE(KVNCBitmask_AllSet(m, 40, 30, 20, 5));
   EXPECT_TRUE(KVNCBitmask_AllSet(m, 48, 32, 16, 16));
   // The set tile covers pixels 48-63 by 32-47, so this is its last pixel and x 64 is already the
   // next tile.
   EXPECT_TRUE(KVNCBitmask_TestPixel(m, 63, 47));
   EXPECT_FALSE(KVNCBitmask_TestPixel(m, 64, 47));
   // This index counts tiles without row padding, 7 to a row here, unlike the cursor of the run
   // iterators, which counts whole words.
   EXPECT_TRUE(KVNCBitmask_TestIndex(m, 2 * 7 + 3));

   /* Zero-sized clears do nothing; a zero-sized keep clears everything. */
   KVNCBitmask_SetAll(m);
   KVNCBitmask_ClearRectXYWH(m, 20, 20, 0, 30);
   EXPECT_EQ(KVNCBitmask_CountTiles(m), 28u);
   KVNCBitmask_ClearOutsideXYWH(m, 20, 20, 30, 10);   /* tiles 1-3, row 1 */
   EXPECT_EQ(Tiles(m), "0000000" "0111000" "0000000" "0000000");
   KVNCBitmask_ClearOutsideXYWH(m, 20, 20, 0, 10);
   EXPECT_TRUE(KVNCBitmask_IsEmpty(m));
   EXPECT_EQ(KVNCBitmask_CountPixels(m), 0u);
   KVNCBitmask_SetAll(m);
   // Pixels are counted by whole tiles: 28 * 256 = 7168, more than the 5000 pixels of the area,
   // because the edge tiles count in full.
   EXPECT_EQ(KVNCBitmask_CountPixels(m), 28u * 256);
}


TEST_F(BitmaskTest, LogicKeepsRowPaddingClear)
{
   KVNCBitmask *m = Make(320, 24, 8);   /* 40 x 3 tiles, 2 words a row */
   // Forty columns take one full word and 8 bits of a second. The other 24 bits are padding and
   // must stay clear, or counts and comparisons made on words would see tiles that do not exist;
   // an inversion is where they could be set.
   KVNCBitmask_Invert(m);
   EXPECT_EQ(KVNCBitmask_CountTiles(m), 120u);
   for (uint32 ty = 0; ty < 3; ty++) {
      EXPECT_EQ(m->bits[2 * ty], 0xFFFFFFFFu);
      EXPECT_EQ(m->bits[2 * ty + 1], 0xFFu);
   }
   KVNCBitmask_SetTileBits16(m, 32, 0, 0xFFFF);   /* tiles 40-47 do not exist */
   EXPECT_EQ(m->bits[1], 0xFFu);

   KVNCBitmask *a = Make(320, 24, 8);
   KVNCBitmask *b = Make(320, 24, 8);
   // Tile (35, 2) is shared and (1, 1) is in a alone. AndNot leaves a with (1, 1), Or brings back
   // both, And leaves (35, 2), which equals b, and the inversion of that one tile sets the other
   // 119.
   KVNCBitmask_SetTile(a, 1, 1);
   KVNCBitmask_SetTile(a, 35, 2);
   KVNCBitmask_SetTile(b, 35, 2);
   EXPECT_TRUE(KVNCBitmask_ContainsMask(a, b));
   EXPECT_FALSE(KVNCBitmask_ContainsMask(b, a));
   EXPECT_TRUE(KVNCBitmask_Intersects(a, b));
   KVNCBitmask_AndNot(a, b);
   EXPECT_FALSE(KVNCBitmask_Intersects(a, b));
   KVNCBitmask_Or(a, b);
   EXPECT_EQ(KVNCBitmask_CountTiles(a), 2u);
   KVNCBitmask_And(a, b);
   EXPECT_EQ(KVNCBitmask_Compare(a, b), 0);
   KVNCBitmask_Invert(a);
   EXPECT_EQ(KVNCBitmask_CountTiles(a), 119u);
}


TEST_F(BitmaskTest, SerialFormBits)
{
   // The serial form is one bit for the value of the first tile and then the run lengths as gamma
   // codes, the value flipping after each run. "1101" gives 1, then runs 2, 1, 1 as 010, 1, 1: the
   // bits 101011, padded with zeros to 0xAC.
   struct Case {
      const char *tiles;
      std::vector<uint8> bytes;
   } cases[] = {
      {"00000", {0x14}},               /* 0, 00101 */
      {"11111", {0x94}},               /* 1, 00101 */
      {"1101", {0xAC}},                /* 1, 010, 1, 1 */
      {"0", {0x40}},                   /* 0, 1 */
      {"1000000000000000", {0xC7, 0x80}},  /* 1, 1, 0001111 */
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.tiles);
      uint32 n = (uint32)strlen(c.tiles);
      KVNCBitmask *m = Make(8 * n, 8, 8);
      Fill(m, c.tiles);
      std::vector<uint8> buffer(KVNCBitmask_MaxSerialSizeOf(m));
      uint32 written = KVNCBitmask_Serialize(m, buffer.data(), (uint32)buffer.size());
      ASSERT_EQ(written, c.bytes.size());
      EXPECT_EQ(std::vector<uint8>(buffer.begin(), buffer.begin() + written), c.bytes);
      // The mask has a single row, so its words can be serialized directly as n bits and must give
      // the same bytes.
      EXPECT_EQ(KVNCBitmask_SerializeBits(m->bits, n, buffer.data(), (uint32)buffer.size()),
                written);
      EXPECT_EQ(std::vector<uint8>(buffer.begin(), buffer.begin() + written), c.bytes);

      KVNCBitmask *back = Make(8 * n, 8, 8);
      // Starting from a full mask shows that reading also clears tiles and does not merely set
      // them.
      KVNCBitmask_SetAll(back);
      EXPECT_EQ(KVNCBitmask_Deserialize(back, c.bytes.data(), (uint32)c.bytes.size()),
                (int32)written);
      EXPECT_EQ(Tiles(back), c.tiles);
      /* A buffer below the bound is refused rather than overrun. */
      EXPECT_EQ(KVNCBitmask_Serialize(m, buffer.data(), (uint32)buffer.size() - 1), 0u);
   }
   /* An empty range still carries the first bit. */
   KVNCBitmask *none = Make(0, 0, 8);
   uint8 one[9];
   EXPECT_EQ(KVNCBitmask_Serialize(none, one, sizeof one), 1u);
   EXPECT_EQ(one[0], 0u);
   EXPECT_EQ(KVNCBitmask_Deserialize(none, one, 1), 1);
   // These sizes fit a worst case of runs of 2, which cost 3 bits for two tiles. For 1000 tiles
   // that is 1 + 1500 bits, or 188 bytes, and 8 more make 196.
   EXPECT_EQ(KVNCBitmask_MaxSerialSize(0), 9u);
   EXPECT_EQ(KVNCBitmask_MaxSerialSize(5), 10u);
   EXPECT_EQ(KVNCBitmask_MaxSerialSize(1000), 196u);
}


TEST_F(BitmaskTest, ReadingBadOrShortStreams)
{
   KVNCBitmask *m = Make(40, 8, 8);   /* 5 tiles */
   const uint8 tooLong[] = {0x0C};     /* 0, 00110: a run of 6 */
   EXPECT_EQ(KVNCBitmask_Deserialize(m, tooLong, sizeof tooLong), -1);
   const uint8 splitTooLong[] = {0x5A};   /* 0, 1, 011, 010: runs 1, 3, 2 */
   // Runs 1 and 3 fill four tiles, and the run of 2 exceeds the one that remains. It is refused
   // and not shortened, so a caller that gets -1 holds a partly rewritten mask.
   EXPECT_EQ(KVNCBitmask_Deserialize(m, splitTooLong, sizeof splitTooLong), -1);
   EXPECT_EQ(Tiles(m), "01110");   /* what was read stays */

   /* Past its end the stream reads as runs of 1. */
   const uint8 first[] = {0x80};
   // After the first bit, 1, the seven zeros hold no complete gamma code. Each length then reads
   // as 1, and the tiles alternate, beginning with a set one.
   EXPECT_EQ(KVNCBitmask_Deserialize(m, first, sizeof first), 1);
   EXPECT_EQ(Tiles(m), "10101");
   /* Bytes that are not there are never counted as read. */
   EXPECT_EQ(KVNCBitmask_Deserialize(m, NULL, 0), 0);
   // With no data the first bit reads as 0, so the alternation begins with a clear tile.
   EXPECT_EQ(Tiles(m), "01010");

   /* Only the rectangle's tiles are cleared and rewritten. */
   KVNCBitmask *big = Make(100, 50, 16);
   KVNCBitmask_SetAll(big);
   const uint8 fourClear[] = {0x10};  /* 0, 00100 */
   // The rectangle covers columns 1 and 2 of rows 1 and 2. Its tiles form one sequence in row
   // order, so a single run of 4 passes from the first row into the second.
   EXPECT_EQ(KVNCBitmask_DeserializeRect(big, 16, 16, 32, 32, fourClear, 1), 1);
   EXPECT_EQ(Tiles(big), "1111111" "1001111" "1001111" "1111111");
   /* An empty range reads nothing but the first bit. */
   EXPECT_EQ(KVNCBitmask_DeserializeRect(big, 16, 16, 0, 32, fourClear, 1), 1);
}


TEST_F(BitmaskTest, SerialRoundTripsOfRandomMasks)
{
   std::mt19937 rng(63);
   const uint32 tiles[] = {8, 16, 32};
   for (int iter = 0; iter < 200; iter++) {
      // Width and height can come out as 0, so empty masks take part as well.
      uint32 w = rng() % 700, h = rng() % 300, tile = tiles[rng() % 3];
      KVNCBitmask *m = Make(w, h, tile);
      uint32 density = rng() % 100;
      for (uint32 ty = 0; ty < m->tilesY; ty++) {
         for (uint32 tx = 0; tx < m->tilesX; tx++) {
            if (rng() % 100 < density) {
               KVNCBitmask_SetTile(m, tx, ty);
            }
         }
      }
      // The rectangle can start up to 50 pixels outside the area, reach past its far edges or be
      // empty. Something is written even then, since the first bit is there, so the length checked
      // below is above 0.
      int32 x = (int32)(rng() % 800) - 50, y = (int32)(rng() % 400) - 50;
      int32 rw = (int32)(rng() % 800), rh = (int32)(rng() % 400);
      std::vector<uint8> buffer(KVNCBitmask_MaxSerialSizeOf(m));
      uint32 written = KVNCBitmask_SerializeRect(m, x, y, rw, rh, buffer.data(),
                                                 (uint32)buffer.size());
      ASSERT_GT(written, 0u);
      KVNCBitmask *back = Make(w, h, tile);
      // Inverting the new, empty mask sets all its tiles, so a tile wrongly touched outside the
      // rectangle would show as cleared.
      KVNCBitmask_Invert(back);
      ASSERT_EQ(KVNCBitmask_DeserializeRect(back, x, y, rw, rh, buffer.data(), written),
                (int32)written);
      /* Inside the rectangle the copy matches; outside it keeps its own (all set). */
      KVNCBitmask *expected = KVNCBitmask_Clone(m);
      masks.push_back(expected);
      // The expected mask is built from two halves: the original's tiles inside the rectangle, and
      // a full mask with that same rectangle cut out. This relies on both clears rounding to tiles
      // as the serial form does.
      KVNCBitmask_ClearOutsideXYWH(expected, x, y, rw, rh);
      KVNCBitmask *outside = Make(w, h, tile);
      KVNCBitmask_SetAll(outside);
      KVNCBitmask_ClearRectXYWH(outside, x, y, rw, rh);
      KVNCBitmask_Or(expected, outside);
      ASSERT_EQ(Tiles(back), Tiles(expected)) << w << "x" << h << "/" << tile;

      written = KVNCBitmask_Serialize(m, buffer.data(), (uint32)buffer.size());
      KVNCBitmask_ClearAll(back);
      ASSERT_EQ(KVNCBitmask_Deserialize(back, buffer.data(), written), (int32)written);
      ASSERT_EQ(KVNCBitmask_Compare(back, m), 0);
   }
}


TEST_F(BitmaskTest, RunsAndTiles)
{
   KVNCBitmask *m = Make(320, 16, 8);   /* 40 x 2 tiles */
   // The ten tiles occupy the top two bits of one word and the low eight of the next, and must
   // still come back as a single run.
   Rect r = {30 * 8, 0, 40 * 8, 8};    /* row 0, tiles 30-39, across a word */
   KVNCBitmask_SetRect(m, &r);
   KVNCBitmask_SetTile(m, 0, 1);
   KVNCBitmask_SetTile(m, 2, 1);

   struct Run {
      uint32 column, row, length;
   } expected[] = {{30, 0, 10}, {0, 1, 1}, {2, 1, 1}};
   uint32 cursor = KVNC_BITMASK_START;
   uint32 column, row, length;
   for (const Run &e : expected) {
      ASSERT_TRUE(KVNCBitmask_NextRun(m, &cursor, &column, &row, &length));
      EXPECT_EQ(column, e.column);
      EXPECT_EQ(row, e.row);
      EXPECT_EQ(length, e.length);
      // The cursor stays on the last tile returned, counted in bits with 64 to a row of two words:
      // 39 after the first run, then 64 and 66. The next call searches behind it, so one cursor
      // has to be carried through the whole walk.
      EXPECT_EQ(cursor, row * 64 + column + length - 1);
   }
   EXPECT_FALSE(KVNCBitmask_NextRun(m, &cursor, &column, &row, &length));

   Rect out;
   cursor = KVNC_BITMASK_START;
   // A run longer than the limit is handed out in parts: tiles 30-33 end at pixel 272, and the
   // next call goes on from tile 34.
   ASSERT_TRUE(KVNCBitmask_NextRunLimited(m, 32, &cursor, &out));   /* 4 tiles */
   EXPECT_EQ(out.left, 240);
   EXPECT_EQ(out.right, 272);
   ASSERT_TRUE(KVNCBitmask_NextRunLimited(m, 8, &cursor, &out));    /* 1 tile */
   EXPECT_EQ(out.left, 272);
   EXPECT_EQ(out.right, 280);

   uint32 x, y, tx, ty;
   cursor = KVNC_BITMASK_START;
   // The count includes the tile that is returned. Row 0 holds ten set tiles, so the eleventh is
   // the first of row 1, given in pixels as (0, 8); NextTileCoords below answers in tiles instead.
   ASSERT_TRUE(KVNCBitmask_SkipTiles(m, &cursor, 11, &x, &y));
   EXPECT_EQ(x, 0u);
   EXPECT_EQ(y, 8u);
   ASSERT_TRUE(KVNCBitmask_NextTileCoords(m, &cursor, &tx, &ty));
   EXPECT_EQ(tx, 2u);
   EXPECT_EQ(ty, 1u);
   EXPECT_FALSE(KVNCBitmask_NextTile(m, &cursor, &x, &y));

   // The bounds join the rows: row 0 supplies the right edge and row 1 the left, although neither
   // row spans the full width.
   ASSERT_TRUE(KVNCBitmask_Bounds(m, &out));
   EXPECT_EQ(out.left, 0);
   EXPECT_EQ(out.top, 0);
   EXPECT_EQ(out.right, 320);
   EXPECT_EQ(out.bottom, 16);
   KVNCBitmask_ClearAll(m);
   EXPECT_FALSE(KVNCBitmask_Bounds(m, &out));
   EXPECT_EQ(out.right, 0);

   /* A run at the right edge of an area that is not a tile multiple is capped. */
   KVNCBitmask *odd = Make(100, 50, 16);
   KVNCBitmask_SetTile(odd, 6, 3);
   cursor = KVNC_BITMASK_START;
   ASSERT_TRUE(KVNCBitmask_NextRunRect(odd, &cursor, &out));
   EXPECT_EQ(out.left, 96);
   EXPECT_EQ(out.right, 100);
   EXPECT_EQ(out.top, 48);
   EXPECT_EQ(out.bottom, 50);
}


TEST_F(BitmaskTest, RectanglesOfSetTiles)
{
   KVNCBitmask *m = Make(64, 64, 8);
   Rect block = {8, 8, 48, 40};   /* tiles 1-5, rows 1-4 */
   KVNCBitmask_SetRect(m, &block);

   /* A maximum of two tiles yields single tiles, every one once. */
   uint32 cursor = KVNC_BITMASK_START, n = 0;
   Rect out;
   // A call clears the tiles it returns. The count of 20 and the empty mask together show that
   // none was skipped or given twice, and the block has to be set again for the next walk.
   while (KVNCBitmask_NextRect(m, &cursor, 16, &out)) {
      EXPECT_EQ(out.right - out.left, 8);
      EXPECT_EQ(out.bottom - out.top, 8);
      n++;
   }
   EXPECT_EQ(n, 20u);
   EXPECT_TRUE(KVNCBitmask_IsEmpty(m));

   /* A maximum of four tiles yields rectangles at most three tiles a side. */
   KVNCBitmask_SetRect(m, &block);
   cursor = KVNC_BITMASK_START;
   ASSERT_TRUE(KVNCBitmask_NextRect(m, &cursor, 32, &out));
   EXPECT_EQ(out.left, 8);
   EXPECT_EQ(out.top, 8);
   EXPECT_EQ(out.right, 32);
   EXPECT_EQ(out.bottom, 32);
   // The first rectangle took 3 x 3 tiles; the others add their areas, at 64 pixels a tile, until
   // the 20 of the block are accounted for.
   uint32 covered = 9;
   while (KVNCBitmask_NextRect(m, &cursor, 32, &out)) {
      EXPECT_LE(out.right - out.left, 24);
      EXPECT_LE(out.bottom - out.top, 24);
      covered += (uint32)((out.right - out.left) * (out.bottom - out.top)) / 64;
   }
   EXPECT_EQ(covered, 20u);

   /*
    * Ordered rectangles: the direction and the end of the row they start
    * from, and the alignment rule that stops a column where the next row's
    * first or last set tile lies elsewhere.
    */
   const char *hook = "01101000" "01100000";
   // Going down from the last run, tiles 1-2, the next row also ends at tile 2, so the column
   // grows over both rows. Going down from the first run, the next row starts at tile 0 and not 1,
   // so the rectangle stops after one row.
   const char *step = "01100000" "11100000";
   struct Case {
      const char *shape;
      uint32 flags;
      Rect first;
   } cases[] = {
      {hook, 0, {8, 0, 24, 16}},
      {hook, KVNC_BITMASK_LAST_ALIGN, {8, 8, 24, 16}},
      {hook, KVNC_BITMASK_TOP_DOWN, {32, 0, 40, 8}},
      {hook, KVNC_BITMASK_TOP_DOWN | KVNC_BITMASK_FIRST, {8, 0, 24, 16}},
      {step, KVNC_BITMASK_TOP_DOWN, {8, 0, 24, 16}},
      {step, KVNC_BITMASK_TOP_DOWN | KVNC_BITMASK_FIRST, {8, 0, 24, 8}},
   };
   // In the hook, going up from row 1 takes tiles 1-2 of both rows, but with LAST_ALIGN it stops
   // at once, because row 0 ends at tile 4 and not 2. Going down, the last run of row 0 is tile 4
   // alone, with nothing set below it, while FIRST starts at tiles 1-2 and continues.
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.shape << " flags " << c.flags);
      KVNCBitmask_ClearAll(m);
      Fill(m, c.shape);
      uint32 total = KVNCBitmask_CountTiles(m);
      uint32 c0 = KVNC_BITMASK_START;
      ASSERT_TRUE(KVNCBitmask_NextRectOrdered(m, c.flags, &c0, &out));
      EXPECT_EQ(out.left, c.first.left);
      EXPECT_EQ(out.top, c.first.top);
      EXPECT_EQ(out.right, c.first.right);
      EXPECT_EQ(out.bottom, c.first.bottom);
      uint32 tiles = (uint32)((out.right - out.left) * (out.bottom - out.top)) / 64;
      while (KVNCBitmask_NextRectOrdered(m, c.flags, &c0, &out)) {
         tiles += (uint32)((out.right - out.left) * (out.bottom - out.top)) / 64;
      }
      EXPECT_EQ(tiles, total);
      // The walk ends with the cursor back at its start value and the mask used up.
      EXPECT_EQ(c0, KVNC_BITMASK_START);
      EXPECT_TRUE(KVNCBitmask_IsEmpty(m));
   }
}


TEST_F(BitmaskTest, FindersAndLimits)
{
   // The search begins behind the cursor, so bit 32 leads to 63 and 63 to 68. The start value
   // makes bit 0 eligible and also serves as the answer for nothing found, as it does from 95, the
   // last bit of the three words.
   const uint32 words[] = {0, 0x80000001u, 0x10};
   EXPECT_EQ(KVNCBitmask_FindNextBit(words, 3, KVNC_BITMASK_START), 32u);
   EXPECT_EQ(KVNCBitmask_FindNextBit(words, 3, 32), 63u);
   EXPECT_EQ(KVNCBitmask_FindNextBit(words, 3, 63), 68u);
   EXPECT_EQ(KVNCBitmask_FindNextBit(words, 3, 68), KVNC_BITMASK_START);
   EXPECT_EQ(KVNCBitmask_FindNextBit(words, 3, 95), KVNC_BITMASK_START);
   // Within one row the flag picks the lowest set bit and its absence the highest. The result
   // counts from the start of the array, so row 1 gives 32 and 63 and not 0 and 31.
   EXPECT_EQ(KVNCBitmask_FindRowBit(1, words, KVNC_BITMASK_FIRST, 1), 32u);
   EXPECT_EQ(KVNCBitmask_FindRowBit(1, words, 0, 1), 63u);
   EXPECT_EQ(KVNCBitmask_FindRowBit(1, words, 0, 0), KVNC_BITMASK_START);

   KVNCBitmask *m = Make(64, 64, 8);
   KVNCBitmask_SetAll(m);
   EXPECT_TRUE(KVNCBitmask_LimitPixels(m, 64 * 64));
   // 703 pixels hold ten whole tiles of 64, and the remaining 63 are not enough for another. The
   // tiles kept are the first in row order, and false reports that some were dropped.
   EXPECT_FALSE(KVNCBitmask_LimitPixels(m, 10 * 64 + 63));
   EXPECT_EQ(KVNCBitmask_CountTiles(m), 10u);
   EXPECT_EQ(Tiles(m).substr(0, 16), "1111111111000000");
   EXPECT_TRUE(KVNCBitmask_LimitPixels(m, 10 * 64));
}


TEST_F(BitmaskTest, MergingAcrossTileSizes)
{
   KVNCBitmask *coarse = Make(64, 64, 32);
   KVNCBitmask *fine = Make(64, 64, 8);
   KVNCBitmask_SetTile(coarse, 1, 0);
   // The coarse tile covers pixels 32-63 by 0-31, which is 4 x 4 tiles of 8.
   KVNCBitmask_OrFromMask(fine, coarse, 0, 0, 64, 64);
   EXPECT_EQ(KVNCBitmask_CountTiles(fine), 16u);
   EXPECT_TRUE(KVNCBitmask_AllSet(fine, 32, 0, 32, 32));

   /* Only the rectangle's tiles take the source. */
   KVNCBitmask_ClearAll(fine);
   KVNCBitmask_OrFromMask(fine, coarse, 40, 8, 8, 8);
   EXPECT_EQ(KVNCBitmask_CountTiles(fine), 1u);
   EXPECT_TRUE(KVNCBitmask_TestTile(fine, 5, 1));

   KVNCBitmask_ClearAll(coarse);
   KVNCBitmask_ClearAll(fine);
   KVNCBitmask_SetTile(fine, 7, 4);
   KVNCBitmask_OrFromMask(coarse, fine, 0, 0, 64, 64);
   // In the other direction one fine tile is enough: pixels 56-63 by 32-39 lie in coarse tile (1,
   // 1), which is set as a whole.
   EXPECT_EQ(Tiles(coarse), "0001");
   KVNCBitmask_ClearAll(coarse);
   KVNCBitmask_OrFromMask(coarse, fine, 0, 0, 32, 64);
   // The rectangle ends at pixel 32, so the right-hand column, where the set tile lies, takes no
   // part.
   EXPECT_TRUE(KVNCBitmask_IsEmpty(coarse));
}


TEST_F(BitmaskTest, KeepChangedTiles)
{
   const uint32 W = 24, H = 16;
   KVNCBitmask *m = Make(W, H, 8);   /* 3 x 2 tiles */
   KVNCBitmask_SetAll(m);
   KVNCBitmask_ClearTile(m, 2, 1);
   std::vector<uint32> ref(W * H), img(W * H);
   for (uint32 i = 0; i < W * H; i++) {
      // Every pixel gets its own value, so that a copy from the wrong place would be noticed.
      ref[i] = img[i] = 0x00102030u + i;
   }
   for (uint32 y = 0; y < 8; y++) {
      for (uint32 x = 0; x < 8; x++) {
         // The top byte takes no part in the comparison, so this tile counts as unchanged and
         // leaves the mask.
         img[y * W + x] |= 0xFF000000u;   /* tile (0,0): top byte only */
      }
      ref[y * W + 8] |= 0xAA000000u;     /* tile (1,0): marks above the change */
   }
   img[3 * W + 12] ^= 0x1;               /* tile (1,0): row 3 differs */
   img[9 * W + 20] ^= 0x100;             /* tile (2,1): not in the mask */
   img[15 * W + 7] ^= 0x10000;           /* tile (0,1): last pixel row */

   // The call narrows the mask to tiles whose pixels differ and brings ref up to date. In a
   // changed tile the rows are copied from the first one that differs: row 3 of tile (1, 0), so
   // the marks in rows 0-2 survive and those from row 3 on are overwritten.
   ASSERT_TRUE(KVNCBitmask_KeepChangedTiles(m, (uint8 *)ref.data(), W * 4,
                                            (const uint8 *)img.data(), W * 4, 0, 0, W, H));
   EXPECT_EQ(Tiles(m), "010" "100");
   EXPECT_EQ(ref[2 * W + 8], 0xAA102030u + 2 * W + 8);   /* above the change: kept */
   EXPECT_EQ(ref[3 * W + 8], 0x00102030u + 3 * W + 8);   /* from the change on: copied */
   EXPECT_EQ(ref[3 * W + 12], img[3 * W + 12]);
   // Tile (2, 1) was not in the mask, so its difference is neither reported nor copied to ref.
   EXPECT_EQ(ref[9 * W + 20], 0x00102030u + 9 * W + 20);
   EXPECT_EQ(ref[15 * W + 7], img[15 * W + 7]);

   /* A rectangle inside the area, with the images addressed from its corner. */
   KVNCBitmask_SetAll(m);
   std::vector<uint32> ref2(ref), img2(ref);
   img2[(5 + 1) * W + (17 + 2)] ^= 0x1;   /* pixel (19, 6): tile (2, 0) */
   // Both image pointers are advanced to pixel (2, 1), the rectangle's corner, while tiles are
   // still counted from the mask's own origin.
   ASSERT_TRUE(KVNCBitmask_KeepChangedTiles(m, (uint8 *)(ref2.data() + 1 * W + 2), W * 4,
                                            (const uint8 *)(img2.data() + 1 * W + 2), W * 4,
                                            2, 1, 20, 14));
   EXPECT_EQ(Tiles(m), "001" "000");
   EXPECT_EQ(ref2[6 * W + 19], img2[6 * W + 19]);
   // The first call copied the difference into ref2, so a repeat finds nothing changed, empties
   // the mask and returns false.
   EXPECT_FALSE(KVNCBitmask_KeepChangedTiles(m, (uint8 *)(ref2.data() + 1 * W + 2), W * 4,
                                             (const uint8 *)(img2.data() + 1 * W + 2), W * 4,
                                             2, 1, 20, 14));
   EXPECT_TRUE(KVNCBitmask_IsEmpty(m));
}


TEST_F(BitmaskTest, PixelCopiesAndHighlight)
{
   const uint32 W = 32, H = 16;
   KVNCBitmask *m = Make(W, H, 16);
   KVNCBitmask_SetTile(m, 1, 0);
   std::vector<uint32> src(W * H, 0x40404040u), dst(W * H, 0);
   KVNCBitmask_CopyRuns(m, (uint8 *)dst.data(), W * 4, (const uint8 *)src.data(), W * 4);
   EXPECT_EQ(dst[0], 0u);
   EXPECT_EQ(dst[16], 0x40404040u);
   EXPECT_EQ(dst[15 * W + 31], 0x40404040u);

   Rect r = {8, 0, 24, 1};
   // The image pointers start at the rectangle's corner, pixel 8. Pixels 16-23 lie in the set tile
   // and are blended; 8-15 lie in a clear tile and are copied from the source as they are.
   KVNCBitmask_Highlight(m, &r, 0xFF0000C0u, (const uint8 *)(src.data() + 8), W * 4,
                         (uint8 *)(dst.data() + 8), W * 4, 0.5f);
   /*
    * a = 127: 0x40 + ((0xFF - 0x40) * 127 >> 8) = 0x9E, 0x40 + ((0 - 0x40) *
    * 127 >> 8) = 0x20 (the shift rounds down), 0x40 + (0x80 * 127 >> 8) = 0x7F.
    */
   EXPECT_EQ(dst[8], 0x40404040u);
   EXPECT_EQ(dst[16], 0x9E20207Fu);
   EXPECT_EQ(dst[23], 0x9E20207Fu);
   EXPECT_EQ(dst[24], 0x40404040u);   /* past the rectangle: the earlier copy */
}


TEST_F(BitmaskTest, CoarseSummaryCellsOverThePixelArea)
{
   // The summary lays 8 x 8 cells over the pixel area, with bit row * 8 + column for a cell. A set
   // tile marks the cells it touches, so the corner tile of the 100 x 50 area, cut off at its
   // edges, gives bit 63.
   struct Case {
      uint32 w, h, tile;
      Rect set;
      uint64 summary;
   } cases[] = {
      {64, 64, 8, {0, 0, 1, 1}, 1ull},
      {64, 64, 8, {56, 56, 64, 64}, 1ull << 63},
      {100, 50, 16, {96, 48, 100, 50}, 1ull << 63},
      {128, 128, 16, {0, 0, 128, 16}, 0xFFull},
      /* One 32-pixel tile of a 64-wide area touches half the cells of its rows. */
      {64, 64, 32, {0, 32, 1, 33}, 0x0F0F0F0F00000000ull},
      {1000, 8, 8, {0, 0, 1000, 8}, 0xFFFFFFFFFFFFFFFFull},
      {64, 64, 8, {0, 0, 0, 0}, 0},
   };
   // In the 1000 x 8 case a single row of tiles spans the height of the area, so it marks all
   // eight rows of cells.
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "/" << c.tile);
      KVNCBitmask *m = Make(c.w, c.h, c.tile);
      KVNCBitmask_SetRect(m, &c.set);
      EXPECT_EQ(KVNCBitmask_CoarseSummary(m), c.summary);
   }
}


TEST_F(BitmaskTest, LogDrawsOneLinePerTileRow)
{
   KVNCBitmask *m = Make(24, 16, 8);
   Fill(m, "101" "011");
   LogCapture capture;
   // The log lines are collected by the capture, so it must be attached before anything is logged.
   ASSERT_TRUE(capture.AttachAlone());
   KVNCBitmask_Log(m, "dirty");
   std::string all = capture.All();
   EXPECT_NE(all.find("-------------------------------------"), std::string::npos) << all;
   EXPECT_NE(all.find("[dirty]*.*\n"), std::string::npos) << all;
   EXPECT_NE(all.find("[dirty].**\n"), std::string::npos) << all;
   KVNCBitmask_Log(m, NULL);
   // A null name leaves the brackets empty. The capture still holds the earlier lines, and the
   // empty brackets tell the new ones from them.
   EXPECT_NE(capture.All().find("[]*.*\n"), std::string::npos);
}
