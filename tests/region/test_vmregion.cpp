/*
 * test_vmregion.cpp --
 *
 *    Regions: the slot order that unions and subtractions leave, the three
 *    limits, containment, copies, simplification, the dump, the capacity
 *    limit, and seeded runs checked pixel by pixel against a bitmap model.
 */

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "logCapture.h"
#include "vmregion.h"

// Drives the Region_* functions and compares the slot array they leave, mostly as an exact list in
// slot order. Add builds a region, Rects copies its slots out, and List writes the expected ones.
// The fixed cases pin down order, limits and edge cases with hand-computed coordinates. The seeded
// run at the end ignores slot order: it applies the same random operations to a Region and a
// Bitmap and compares the two after each step, stopping at the first mismatch.
static const int32 kMax = 2147483647;

/* A region that cleans up after itself. */
struct TestRegion {
   // The overloaded & and -> hand out the inner Region, so a test passes &r to the C-style calls
   // and reads fields as r->numRects.
   Region r;
   TestRegion() { memset(&r, 0, sizeof r); Region_Init(&r); }
   ~TestRegion() { Region_Cleanup(&r); }
   Region *operator&() { return &r; }
   Region *operator->() { return &r; }
};

// Returns a copy, so the result stays valid when a later call changes the region's own array.
static std::vector<Rect>
Rects(const Region *r)
{
   return std::vector<Rect>(r->rects, r->rects + r->numRects);
}

// Gives a braced list a type: a bare one cannot be deduced by EXPECT_EQ, and its commas would
// split the macro's arguments.
static std::vector<Rect>
List(std::initializer_list<Rect> l)
{
   return std::vector<Rect>(l);
}

// std::vector's comparison and gtest find this by argument-dependent lookup; without it the slot
// lists could not be compared.
static bool
operator==(const Rect &a, const Rect &b)
{
   return a.left == b.left && a.top == b.top && a.right == b.right &&
          a.bottom == b.bottom;
}

static std::ostream &
operator<<(std::ostream &os, const Rect &r)
{
   return os << "(" << r.left << "," << r.top << "," << r.right << ","
             << r.bottom << ")";
}

// Takes edges, not a size; right and bottom are exclusive, so (0, 0, 10, 10) covers 100 pixels.
static void
Add(Region *r, int32 l, int32 t, int32 rt, int32 b)
{
   Rect x = {l, t, rt, b};
   Region_UnionRect(r, &x);
}

TEST(Region, UnionAndSubtractSlotOrder)
{
   // Overlapping rectangles that form one box merge. Ones that only touch at x = 10 stay separate
   // with the newer slot first, while ones with a gap between them keep the order of adding.
   // Contained and empty rectangles change nothing.
   struct {
      std::vector<Rect> added;
      std::vector<Rect> want;
   } unions[] = {
      {List({{0, 0, 10, 10}, {5, 0, 15, 10}}), List({{0, 0, 15, 10}})},
      {List({{0, 0, 10, 10}, {0, 5, 10, 15}}), List({{0, 0, 10, 15}})},
      {List({{0, 0, 10, 10}, {10, 0, 20, 10}}),
       List({{10, 0, 20, 10}, {0, 0, 10, 10}})},
      {List({{0, 0, 10, 10}, {20, 0, 30, 10}}),
       List({{0, 0, 10, 10}, {20, 0, 30, 10}})},
      {List({{0, 0, 10, 10}, {2, 2, 8, 8}}), List({{0, 0, 10, 10}})},
      {List({{0, 0, 10, 10}, {3, 3, 3, 9}}), List({{0, 0, 10, 10}})},
   };
   for (const auto &u : unions) {
      TestRegion r;
      for (const Rect &a : u.added) {
         Region_UnionRect(&r, &a);
      }
      EXPECT_EQ(Rects(&r), u.want);
   }

   TestRegion r;
   Add(&r, 0, 0, 10, 10);
   // A one-pixel hole splits the box into four slots in this order: below, above, left and right.
   // Their areas are 40 + 50 + 5 + 4 = 99, the old 100 less the hole.
   Rect hole = {5, 5, 6, 6};
   Region_SubtractRect(&r, &hole);
   EXPECT_EQ(Rects(&r), List({{0, 6, 10, 10}, {0, 0, 10, 5}, {0, 5, 5, 6},
                              {6, 5, 10, 6}}));
   Rect bounds;
   Region_GetBounds(&r, &bounds);
   EXPECT_EQ(bounds, (Rect{0, 0, 10, 10}));

   /* Subtracting everything leaves an empty region with zero bounds. */
   Rect all = {-5, -5, 50, 50};
   Region_SubtractRect(&r, &all);
   EXPECT_EQ(r->numRects, 0u);
   Region_GetBounds(&r, &bounds);
   EXPECT_EQ(bounds, (Rect{0, 0, 0, 0}));
}

TEST(Region, Limits)
{
   // A tile size is rounded down to a power of two, so 100 behaves as 64 and both give a shift of
   // 6.
   for (uint32 tile : {64u, 100u}) {
      TestRegion r;
      Region_SetLimits(&r, 0, tile, NULL);
      EXPECT_TRUE(r->adjust);
      EXPECT_EQ(r->tileShift, 6u);
      Add(&r, 10, 10, 20, 20);
      EXPECT_EQ(Rects(&r), List({{0, 0, 64, 64}}));
      // Negative edges round outward too: top -70 goes down to -128, not toward zero to -64, while
      // right 0 and bottom -64 already lie on the grid and stay.
      Add(&r, -1, -70, 0, -64);
      EXPECT_EQ(r->rects[r->numRects - 1], (Rect{-64, -128, 0, -64}));
   }

   TestRegion r;
   Rect clip = {0, 0, 100, 100};
   // A tile size of 1 would change no edge, so it is stored as 0, the same as no tiling.
   Region_SetLimits(&r, 0, 1, &clip);
   EXPECT_EQ(r->tileSize, 0u);
   Add(&r, 90, 90, 200, 200);
   EXPECT_EQ(Rects(&r), List({{90, 90, 100, 100}}));
   Add(&r, 200, 200, 300, 300);
   EXPECT_EQ(Rects(&r), List({{90, 90, 100, 100}}));

   // Clearing the three limits drops the clip as well, so the rectangle that was ignored a moment
   // ago now takes a second slot.
   Region_SetLimits(&r, 0, 0, NULL);
   EXPECT_FALSE(r->adjust);
   Add(&r, 200, 200, 300, 300);
   EXPECT_EQ(r->numRects, 2u);

   /* The complexity limit keeps at most its count after each change. */
   TestRegion limited;
   // The fourth rectangle exceeds the limit of 3, and the region collapses to its bounding box,
   // which ends at 20 * 3 + 5 = 65.
   Region_SetLimits(&limited, 3, 0, NULL);
   for (int i = 0; i < 4; i++) {
      Add(&limited, 20 * i, 0, 20 * i + 5, 5);
   }
   EXPECT_EQ(Rects(&limited), List({{0, 0, 65, 5}}));
}

/*
 * At the end of the 32-bit range a grown rectangle still covers itself,
 * and the blocks of a simplification stay non-empty and cover what was
 * added.
 */
TEST(Region, TileGridAtTheEndOfTheRange)
{
   TestRegion r;
   Region_SetLimits(&r, 0, 64, NULL);
   // The tile holding these edges starts at 2^31 - 64, which is kMax - 63. Its far edge would be
   // 2^31, one more than int32 holds, so it must stop at kMax instead of wrapping negative.
   Add(&r, kMax - 10, kMax - 3, kMax, kMax);
   EXPECT_EQ(Rects(&r), List({{kMax - 63, kMax - 63, kMax, kMax}}));

   TestRegion s;
   std::vector<Rect> added;
   Region_SetLimits(&s, 4, 1024, NULL);
   for (int i = 0; i < 5; i++) {
      Rect a = {kMax - 4000 + 800 * i, 2000 * i, kMax - 3990 + 800 * i,
                2000 * i + 10};
      Region_UnionRect(&s, &a);
      added.push_back(a);
   }
   // Guards the next loop, which would pass without checking anything on an empty region.
   ASSERT_GT(s->numRects, 0u);
   for (const Rect &x : Rects(&s)) {
      EXPECT_FALSE(Rect_IsEmpty(&x)) << x;
   }
   for (Rect &a : added) {
      EXPECT_TRUE(Region_ContainsRect(&s, &a)) << a;
   }
}

TEST(Region, GrowthAndCapacityLimit)
{
   TestRegion r;
   // Gaps of two pixels keep the rectangles apart, so ten of them fill ten slots and the eleventh
   // doubles the capacity.
   for (int i = 0; i < 10; i++) {
      Add(&r, 3 * i, 0, 3 * i + 1, 1);
   }
   EXPECT_EQ(r->capacity, 10u);
   Add(&r, 100, 0, 101, 1);
   EXPECT_EQ(r->numRects, 11u);
   EXPECT_EQ(r->capacity, 20u);

   /*
    * A source that would need more than 0x7ffffffe slots stops the process
    * before anything is read or allocated.
    */
   EXPECT_DEATH(
      {
         TestRegion dst;
         Region huge;
         memset(&huge, 0, sizeof huge);
         huge.numRects = 0x7fffffff;
         huge.boundsValid = FALSE;
         Region_Union(&dst, &huge);
      },
      "VERIFY lib/region/vmregion.cpp:[0-9]+");
}

TEST(Region, ContainsRect)
{
   TestRegion r;
   Add(&r, 0, 0, 10, 10);
   Add(&r, 10, 0, 20, 10);

   // The two slots only touch, so a probe such as (5, 0, 15, 10) has to be pieced together from
   // both. Row 10 is outside, which makes the same probe with bottom 11 fail. An empty probe is
   // not contained, even at a point inside.
   struct {
      Rect probe;
      bool contained;
   } cases[] = {
      {{5, 0, 15, 10}, true},   {{5, 0, 15, 11}, false},
      {{0, 0, 20, 10}, true},   {{10, 0, 20, 10}, true},
      {{3, 3, 3, 3}, false},    {{0, 0, 0, 0}, false},
      {{21, 0, 22, 1}, false},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Region_ContainsRect(&r, &c.probe), c.contained) << c.probe;
   }

   /* Without valid bounds the walk alone decides. */
   Rect clip = {0, 0, 15, 10};
   Region_ClipToRect(&r, &clip);
   Rect gone = {14, 0, 16, 1};
   EXPECT_FALSE(Region_ContainsRect(&r, &gone));
   Rect kept = {10, 0, 15, 10};
   EXPECT_TRUE(Region_ContainsRect(&r, &kept));
}

TEST(Region, ClipCopyAndUnion)
{
   TestRegion r;
   Add(&r, 0, 0, 10, 10);
   Add(&r, 20, 20, 30, 30);
   Rect outside = {100, 100, 200, 200};
   Region_ClipToRect(&r, &outside);
   EXPECT_EQ(r->numRects, 0u);
   EXPECT_FALSE(r->boundsValid);

   TestRegion one, two, tiled;
   Add(&one, 10, 10, 20, 20);
   Add(&two, 10, 10, 20, 20);
   Add(&two, 100, 100, 110, 110);
   Region_SetLimits(&tiled, 0, 64, NULL);
   // Copying a single rectangle applies the destination's own limits, here growing it to a tile;
   // copying two takes them over unchanged.
   Region_Copy(&tiled, &one);
   EXPECT_EQ(Rects(&tiled), List({{0, 0, 64, 64}}));
   Region_Copy(&tiled, &two);
   EXPECT_EQ(Rects(&tiled), Rects(&two));
   Rect bounds;
   // The bounds must follow the second copy; those left from the first would still be (0, 0, 64,
   // 64).
   Region_GetBounds(&tiled, &bounds);
   EXPECT_EQ(bounds, (Rect{10, 10, 110, 110}));
   Region_Copy(&tiled, &tiled);
   EXPECT_EQ(Rects(&tiled), Rects(&two));

   /* A union keeps what dst had and adds only src's new pixels. */
   TestRegion dst;
   Add(&dst, 0, 0, 15, 15);
   // Of the source's (10, 10, 20, 20), the 5 x 5 corner is already covered. The remaining 75
   // pixels arrive as a 10 x 5 strip below and a 5 x 5 piece on the right, which lands in the last
   // slot.
   Region_Union(&dst, &two);
   EXPECT_EQ(Rects(&dst), List({{0, 0, 15, 15}, {10, 15, 20, 20},
                                {100, 100, 110, 110}, {15, 10, 20, 15}}));
   Region_GetBounds(&dst, &bounds);
   EXPECT_EQ(bounds, (Rect{0, 0, 110, 110}));
}

TEST(Region, Simplify)
{
   TestRegion r;
   for (int i = 0; i < 5; i++) {
      Add(&r, 10 * i, 3 * i, 10 * i + 2, 3 * i + 2);
   }
   TestRegion copy;
   // Copied before the first simplification, because that call rewrites r in place.
   Region_Copy(&copy, &r);
   Region_Simplify(&r, 3);
   EXPECT_EQ(Rects(&r), List({{0, 0, 42, 14}}));

   /* Nothing to do at or above the count. */
   Region_Simplify(&copy, 5);
   EXPECT_EQ(copy->numRects, 5u);

   /*
    * Limit 4: a 2 x 4 grid of 21 x 4 cells over the bounds (0,0,42,14),
    * occupied at (row 0, col 0), (1, 0), (1, 1), (2, 1), (3, 1); runs grow
    * downward, and the last block is cut to the bounds.
    */
   Region_Simplify(&copy, 4);
   // Column 0 is occupied in rows 0 and 1, giving y 0 to 8. Column 1 is occupied in rows 1 to 3,
   // giving y 4 to 16, cut to 14.
   EXPECT_EQ(Rects(&copy), List({{0, 0, 21, 8}, {21, 4, 42, 14}}));
}

TEST(Region, Dump)
{
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   TestRegion r;
   Region_Dump(&r, "damage");
   Add(&r, 0, 0, 10, 10);
   Add(&r, 10, 0, 20, 5);
   Region_Dump(&r, "damage");

   std::vector<std::string> lines = log.Matching("region damage");
   // One line for the empty region, then one for the bounds and one per slot for the second dump.
   ASSERT_EQ(lines.size(), 4u);
   // Drops whatever the log puts in front of the message, so only the text itself is compared.
   auto text = [](const std::string &l) { return l.substr(l.find("region")); };
   EXPECT_EQ(text(lines[0]), "region damage> empty\n");
   EXPECT_EQ(text(lines[1]), "region damage bbox> xywh(0, 0, 20, 10) "
                             "ltrb(0, 0, 20, 10)\n");
   EXPECT_EQ(text(lines[2]), "region damage> xywh(10, 0, 10, 5) "
                             "ltrb(10, 0, 20, 5)\n");
   EXPECT_EQ(text(lines[3]), "region damage> xywh(0, 0, 10, 10) "
                             "ltrb(0, 0, 10, 10)\n");
}

/*
 * Seeded runs against a bitmap of the area [-8, 56) x [-8, 56): after
 * every operation the rectangles are non-empty, pairwise disjoint, inside
 * the area and, without limits, cover exactly the model's pixels; with
 * limits they cover at least the model's pixels (the model clips what a
 * single rectangle adds, as the region does).
 */
class RegionModel : public ::testing::TestWithParam<int> {};

static const int kLo = -8, kSize = 64;

// At does no range check, so callers must stay inside the area: (-8, -8) is index 0 and (55, 55)
// is index 4095.
struct Bitmap {
   std::vector<uint8_t> px = std::vector<uint8_t>(kSize * kSize, 0);
   uint8_t &At(int x, int y) { return px[(y - kLo) * kSize + (x - kLo)]; }
   void Fill(const Rect &r, uint8_t v, const Rect *clip = NULL)
   {
      Rect c = r;
      if (clip != NULL) {
         Rect_Intersect(&c, &c, clip);
      }
      for (int y = c.top; y < c.bottom; y++) {
         for (int x = c.left; x < c.right; x++) {
            At(x, y) = v;
         }
      }
   }
   // Walks the whole area rather than r, since r may reach past the area's edge.
   void Keep(const Rect &r)
   {
      for (int y = kLo; y < kLo + kSize; y++) {
         for (int x = kLo; x < kLo + kSize; x++) {
            Point p = {x, y};
            if (!Rect_ContainsPoint(&r, &p)) {
               At(x, y) = 0;
            }
         }
      }
   }
};

static Rect
RandomRect(std::mt19937 &rng)
{
   // Sizes start at 0, so empty rectangles are part of the run. A corner at 55 with size 24 would
   // end at 79 and is trimmed to 56 to keep bitmap accesses in range.
   std::uniform_int_distribution<int> c(kLo, kLo + kSize - 1), e(0, 24);
   Rect r;
   Rect_SetXYWH(&r, c(rng), c(rng), e(rng), e(rng));
   r.right = MIN(r.right, kLo + kSize);
   r.bottom = MIN(r.bottom, kLo + kSize);
   return r;
}

TEST_P(RegionModel, SeededRunMatchesBitmap)
{
   // Odd seeds run with limits and even ones without, so seeds 1 to 8 give four runs of each.
   const bool limits = GetParam() % 2 == 1;
   std::mt19937 rng(GetParam());
   std::uniform_int_distribution<int> op(0, 9);
   Rect clip = {-4, -2, 50, 52};
   Bitmap model;
   TestRegion r;

   if (limits) {
      // The area's edges -8 and 56 are multiples of the tile size 4, so growing to tiles cannot
      // leave the area.
      Region_SetLimits(&r, 8, 4, &clip);
   }
   for (int step = 0; step < 400; step++) {
      int kind = op(rng);
      Rect a = RandomRect(rng);
      if (kind < 5) {
         Region_UnionRect(&r, &a);
         model.Fill(a, 1, limits ? &clip : NULL);
      } else if (kind < 8) {
         Region_SubtractRect(&r, &a);
         model.Fill(a, 0);
      } else if (kind == 8) {
         TestRegion src;
         Rect b = RandomRect(rng);
         Region_UnionRect(&src, &a);
         Region_UnionRect(&src, &b);
         Region_Union(&r, &src);
         // A source that ended up as one rectangle is clipped on its way in, while several are
         // taken unclipped, so the model has to choose the same way.
         bool single = src->numRects == 1;
         model.Fill(a, 1, limits && single ? &clip : NULL);
         model.Fill(b, 1, limits && single ? &clip : NULL);
      } else {
         // Widened to at least 30 x 30, as a draw of size 0 would wipe out the region.
         a.right = MAX(a.right, a.left + 30);
         a.bottom = MAX(a.bottom, a.top + 30);
         Region_ClipToRect(&r, &a);
         model.Keep(a);
      }

      Bitmap seen;
      Rect box = {0, 0, 0, 0};
      for (uint32 i = 0; i < r->numRects; i++) {
         const Rect &x = r->rects[i];
         ASSERT_FALSE(Rect_IsEmpty(&x)) << "step " << step;
         ASSERT_TRUE(x.left >= kLo && x.top >= kLo && x.right <= kLo + kSize &&
                     x.bottom <= kLo + kSize) << "step " << step << " " << x;
         for (int y = x.top; y < x.bottom; y++) {
            for (int xx = x.left; xx < x.right; xx++) {
               // The count before the increment must be 0; a 1 means an earlier slot already
               // covered this pixel.
               ASSERT_EQ(seen.At(xx, y)++, 0) << "overlap at step " << step;
            }
         }
         // The box starts empty and must take on the first slot as it is, not stretch from (0, 0),
         // to match the region's bounds.
         Rect_Union(&box, &x);
      }
      for (size_t i = 0; i < model.px.size(); i++) {
         if (limits) {
            // Tiles and simplification may cover extra pixels, even ones just subtracted, so only
            // missing pixels count as errors.
            ASSERT_GE(seen.px[i], model.px[i]) << "lost pixel at step " << step;
         } else {
            ASSERT_EQ(seen.px[i], model.px[i]) << "pixel at step " << step;
         }
      }
      Rect bounds;
      Region_GetBounds(&r, &bounds);
      ASSERT_EQ(bounds, box) << "step " << step;
   }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RegionModel, ::testing::Range(1, 9));
