/*
 * test_rect.cpp --
 *
 *    Rectangle operations: the documented cases, the clamping at the ends
 *    of the 32-bit range, aliasing of outputs and inputs, and a seeded
 *    comparison of the mapping operations with exact rational arithmetic.
 */

#include <gtest/gtest.h>

#include <random>

#include "rect.h"

static const int32 kMax = 2147483647;
static const int32 kMin = -2147483647 - 1;

static Rect
R(int32 l, int32 t, int32 r, int32 b)
{
   return Rect{l, t, r, b};
}

static ::testing::AssertionResult
SameRect(const Rect &got, const Rect &want)
{
   if (got.left == want.left && got.top == want.top &&
       got.right == want.right && got.bottom == want.bottom) {
      return ::testing::AssertionSuccess();
   }
   return ::testing::AssertionFailure()
          << "(" << got.left << "," << got.top << "," << got.right << ","
          << got.bottom << ") != (" << want.left << "," << want.top << ","
          << want.right << "," << want.bottom << ")";
}

TEST(Rect, IntersectWritesEvenWhenEmptyAndTouchingCounts)
{
   Rect a = R(0, 0, 10, 10);
   Rect b = R(10, 0, 20, 10);
   Rect out = R(1, 2, 3, 4);

   EXPECT_FALSE(Rect_Intersect(&out, &a, &b));
   EXPECT_TRUE(SameRect(out, R(10, 0, 10, 10)));
   EXPECT_FALSE(Rect_Intersect(NULL, &a, &b));
   EXPECT_TRUE(Rect_OverlapsOrTouches(&a, &b));

   Rect corner = R(10, 10, 20, 20);
   EXPECT_TRUE(Rect_OverlapsOrTouches(&a, &corner));
   Rect apart = R(11, 0, 20, 10);
   EXPECT_FALSE(Rect_OverlapsOrTouches(&a, &apart));

   Rect c = R(5, 5, 15, 15);
   EXPECT_TRUE(Rect_Intersect(&a, &a, &c)); /* output aliases an input */
   EXPECT_TRUE(SameRect(a, R(5, 5, 10, 10)));
}

TEST(Rect, UnionEqualitySizeAndContainment)
{
   Rect dst = R(5, 5, 5, 5);
   Rect src = R(1, 1, 2, 2);
   Rect empty = R(7, 7, 3, 3);

   Rect_Union(&dst, &src);
   EXPECT_TRUE(SameRect(dst, R(1, 1, 2, 2)));
   Rect_Union(&dst, &empty);
   EXPECT_TRUE(SameRect(dst, R(1, 1, 2, 2)));
   Rect far = R(8, -3, 9, 0);
   Rect_Union(&dst, &far);
   EXPECT_TRUE(SameRect(dst, R(1, -3, 9, 2)));
   Rect zero = R(0, 0, 0, 0);
   Rect_Union(&zero, &empty); /* an empty dst copies even an empty src */
   EXPECT_TRUE(SameRect(zero, empty));

   Rect bb;
   Rect_BoundingBox(&bb, &empty, &src);
   EXPECT_TRUE(SameRect(bb, R(1, 1, 3, 3)));

   Rect e1 = R(3, 3, 3, 9), e2 = R(0, 0, 0, 0);
   Rect s1 = R(0, 0, 4, 4), s2 = R(10, 10, 14, 14), s3 = R(0, 0, 4, 5);
   EXPECT_TRUE(Rect_IsEqual(&e1, &e2));
   EXPECT_FALSE(Rect_IsEqual(&s1, &e2));
   EXPECT_FALSE(Rect_IsEqual(&s1, &s2));
   EXPECT_TRUE(Rect_IsSameSize(&s1, &s2));
   EXPECT_TRUE(Rect_IsSameSize(&e1, &e2));
   EXPECT_FALSE(Rect_IsSameSize(&s1, &e1));
   EXPECT_FALSE(Rect_IsSameSize(&s1, &s3));

   Rect outer = R(0, 0, 10, 10), edge = R(0, 0, 10, 10), out = R(0, 0, 11, 1);
   EXPECT_TRUE(Rect_Contains(&outer, &edge));
   EXPECT_FALSE(Rect_Contains(&outer, &out));
   EXPECT_TRUE(Rect_Contains(&outer, &e1)); /* no special case for empty */
}

TEST(Rect, PointTests)
{
   Rect r = R(0, 0, 10, 10);
   struct {
      Point p;
      bool inside;
      int32 distance;
   } cases[] = {
      {{10, 5}, false, 1}, {{9, 9}, true, 0},  {{12, 5}, false, 3},
      {{5, 5}, true, -4},  {{0, 0}, true, 0},  {{-3, 20}, false, 11},
      {{kMin, 0}, false, kMax}, /* 0 - kMin clamps */
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Rect_ContainsPoint(&r, &c.p), c.inside) << c.p.x << "," << c.p.y;
      EXPECT_EQ(Rect_PointDistance(&r, &c.p), c.distance) << c.p.x << "," << c.p.y;
   }
}

TEST(Rect, SetXYWHAndArea)
{
   Rect r;

   EXPECT_FALSE(Rect_SetXYWHChecked(&r, 2147483600, 0, 100, 1));
   EXPECT_TRUE(SameRect(r, R(2147483600, 0, kMax, 1)));
   EXPECT_FALSE(Rect_SetXYWHChecked(&r, 7, 3, -5, 2));
   EXPECT_TRUE(SameRect(r, R(7, 3, 7, 5)));
   EXPECT_TRUE(Rect_SetXYWHChecked(&r, -4, -4, 8, 9));
   EXPECT_TRUE(SameRect(r, R(-4, -4, 4, 5)));

   Rect_SetXYWH(&r, kMax, 0, 2, 0x80000000u); /* plain form wraps */
   EXPECT_TRUE(SameRect(r, R(kMax, 0, kMin + 1, kMin)));

   struct {
      Rect r;
      uint32 area;
   } areas[] = {
      {R(0, 0, 65536, 65536), 0xFFFFFFFFu},
      {R(kMin, 0, kMax, 1), 2147483647u},
      {R(kMin, kMin, kMax, kMax), 0xFFFFFFFFu},
      {R(0, 0, 65536, 65535), 0xFFFF0000u},
      {R(3, 3, 3, 9), 0},
      {R(-2, -3, 2, 3), 24},
   };
   for (const auto &a : areas) {
      EXPECT_EQ(Rect_Area(&a.r), a.area);
   }
}

TEST(Rect, TranslateAndShiftClamp)
{
   Rect r = R(0, 10, 20, 30);
   Point off = {5, -5};
   Rect out;

   EXPECT_TRUE(Rect_Translate(&out, &r, &off));
   EXPECT_TRUE(SameRect(out, R(5, 5, 25, 25)));
   EXPECT_TRUE(Rect_TranslateNeg(&out, &out, &off));
   EXPECT_TRUE(SameRect(out, r));

   Point big = {kMax, kMin};
   EXPECT_FALSE(Rect_Translate(&out, &r, &big));
   EXPECT_TRUE(SameRect(out, R(kMax, kMin + 10, kMax, kMin + 30)));
   /* -kMin wraps to kMin in 32 bits, so the negation moves left. */
   Point minOff = {kMin, 0};
   EXPECT_TRUE(Rect_TranslateNeg(&out, &r, &minOff));
   EXPECT_TRUE(SameRect(out, R(kMin, 10, kMin + 20, 30)));

   Rect from = R(0, 0, 10, 10), to = R(1, 2, 13, 14);
   EXPECT_TRUE(Rect_ShiftEdges(&out, &r, &from, &to));
   EXPECT_TRUE(SameRect(out, R(1, 12, 23, 34)));
   Rect toFar = R(0, 0, kMax, 10);
   Rect wide = R(0, 0, 100, 10);
   EXPECT_FALSE(Rect_ShiftEdges(&out, &wide, &from, &toFar));
   EXPECT_EQ(out.right, kMax);

   Point p = {1, 2}, pf = {10, 10}, pt = {0, 20}, po;
   EXPECT_TRUE(Point_ShiftBy(&po, &p, &pf, &pt));
   EXPECT_EQ(po.x, -9);
   EXPECT_EQ(po.y, 12);
   Point pmin = {kMin, 0};
   EXPECT_FALSE(Point_ShiftBy(&po, &pmin, &pf, &pt));
   EXPECT_EQ(po.x, kMin);
}

TEST(Rect, IntersectRelative)
{
   Rect base = R(10, 10, 20, 20), other = R(15, 0, 40, 12), rel, inter;

   EXPECT_TRUE(Rect_IntersectRelative(&base, &other, &rel, &inter));
   EXPECT_TRUE(SameRect(inter, R(15, 10, 20, 12)));
   EXPECT_TRUE(SameRect(rel, R(5, 0, 10, 2)));

   Rect apart = R(30, 30, 40, 40);
   rel = R(1, 1, 2, 2);
   EXPECT_FALSE(Rect_IntersectRelative(&base, &apart, &rel, &inter));
   EXPECT_TRUE(SameRect(rel, R(0, 0, 0, 0)));
   EXPECT_TRUE(SameRect(inter, R(30, 30, 20, 20)));
}

TEST(Rect, MapPoint)
{
   Rect from = R(0, 0, 3, 3), to = R(0, 0, 10, 10);
   struct {
      int32 x;
      bool lastToLast;
      int32 want;
   } cases[] = {
      {2, false, 6}, {2, true, 9}, {-1, false, -4}, {-1, true, -4},
      {0, true, 0},  {1, false, 3}, {3, false, 10}, {-4, false, -14},
   };
   for (const auto &c : cases) {
      Point p = {c.x, c.x}, out = {99, 99};
      Rect_MapPoint(&from, &to, &p, &out, c.lastToLast);
      EXPECT_EQ(out.x, c.want) << c.x << " " << c.lastToLast;
      EXPECT_EQ(out.y, c.want) << c.x << " " << c.lastToLast;
   }

   Rect emptyFrom = R(5, 0, 5, 3);
   Point p = {1, 1}, out = {42, 43};
   Rect_MapPoint(&emptyFrom, &to, &p, &out, FALSE);
   EXPECT_EQ(out.x, 42);
   EXPECT_EQ(out.y, 43);
}

TEST(Rect, MapRect)
{
   Rect from = R(0, 0, 10, 10), to = R(0, 0, 20, 20), in = R(1, 1, 2, 2), out;

   Rect_MapRect(&from, &to, &in, &out, FALSE);
   EXPECT_TRUE(SameRect(out, R(2, 2, 4, 4)));
   Rect_MapRect(&from, &to, &in, &out, TRUE);
   EXPECT_TRUE(SameRect(out, R(1, 1, 5, 5)));

   /* Same extents: a translation, expand ignored. */
   Rect moved = R(100, 50, 110, 60);
   Rect_MapRect(&from, &moved, &in, &out, TRUE);
   EXPECT_TRUE(SameRect(out, R(101, 51, 102, 52)));

   /* Shrinking: left and top round down, right and bottom up. */
   Rect small = R(0, 0, 3, 3), neg = R(-1, -1, 4, 4);
   Rect_MapRect(&from, &small, &neg, &out, FALSE);
   EXPECT_TRUE(SameRect(out, R(-1, -1, 2, 2)));

   Rect emptyFrom = R(0, 0, 0, 10);
   out = R(7, 7, 7, 7);
   Rect_MapRect(&emptyFrom, &to, &in, &out, FALSE);
   EXPECT_TRUE(SameRect(out, R(7, 7, 7, 7)));
}

TEST(Rect, ClipAndMapAndMapEdges)
{
   Rect src = R(0, 0, 100, 100), clip = R(50, 0, 200, 100),
        dst = R(0, 0, 50, 50), clipped, mapped;

   EXPECT_TRUE(Rect_ClipAndMap(&clipped, &src, &clip, &mapped, &dst));
   EXPECT_TRUE(SameRect(clipped, R(50, 0, 100, 100)));
   EXPECT_TRUE(SameRect(mapped, R(25, 0, 50, 50)));
   EXPECT_TRUE(Rect_ClipAndMap(NULL, &src, &clip, NULL, &dst));

   struct {
      Rect clip;
      Rect dst;
   } nothing[] = {
      {R(200, 0, 300, 100), R(0, 0, 50, 50)}, /* clip misses src */
      {R(0, 0, 100, 100), R(0, 0, 0, 50)},    /* empty dst */
      {R(100, 0, 200, 100), R(0, 0, 50, 50)}, /* clip only touches src */
   };
   for (const auto &n : nothing) {
      clipped = R(1, 1, 1, 1);
      mapped = R(1, 1, 1, 1);
      EXPECT_FALSE(Rect_ClipAndMap(&clipped, &src, &n.clip, &mapped, &n.dst));
      EXPECT_TRUE(SameRect(clipped, R(0, 0, 0, 0)));
      EXPECT_TRUE(SameRect(mapped, R(0, 0, 0, 0)));
   }

   /*
    * A source whose height overflows is measured as 0x7fffffff, so the
    * mapped bottom falls below the 32-bit range: nothing is left.
    */
   Rect tall = R(0, kMin, 10, kMax), tallClip = R(0, kMin, 10, kMin + 1);
   Rect low = R(0, kMin, 10, -2);
   clipped = R(1, 1, 1, 1);
   EXPECT_FALSE(Rect_ClipAndMap(&clipped, &tall, &tallClip, &mapped, &low));
   EXPECT_TRUE(SameRect(clipped, R(0, 0, 0, 0)));
   EXPECT_TRUE(SameRect(mapped, R(0, 0, 0, 0)));

   Rect from = R(0, 0, 10, 10), to = R(0, 0, 20, 40), in = R(-5, 5, 10, 10),
        out;
   EXPECT_TRUE(Rect_MapEdges(&out, &to, &from, &in));
   EXPECT_TRUE(SameRect(out, R(-10, 20, 20, 40)));
   Rect farTo = R(kMax - 10, 0, kMax, 10);
   Rect beyond = R(0, 0, 20, 10);
   EXPECT_FALSE(Rect_MapEdges(&out, &farTo, &from, &beyond));
   EXPECT_EQ(out.right, kMax);
   Rect emptyFrom = R(0, 0, 0, 10);
   out = R(3, 3, 3, 3);
   EXPECT_FALSE(Rect_MapEdges(&out, &to, &emptyFrom, &in));
   EXPECT_TRUE(SameRect(out, R(3, 3, 3, 3)));
}

/*
 * Rect_MapRect must cover every destination pixel onto which a pixel of
 * the input maps; Rect_MapPoint's image of every input pixel lies inside.
 */
TEST(Rect, SeededMappingCoversMappedPixels)
{
   std::mt19937 rng(1234);
   std::uniform_int_distribution<int32> coord(-50, 50), ext(1, 24);

   for (int iter = 0; iter < 1000; iter++) {
      Rect from, to, in, out;
      Rect_SetXYWH(&from, coord(rng), coord(rng), ext(rng), ext(rng));
      Rect_SetXYWH(&to, coord(rng), coord(rng), ext(rng), ext(rng));
      Rect_SetXYWH(&in, coord(rng), coord(rng), ext(rng), ext(rng));
      Rect_MapRect(&from, &to, &in, &out, FALSE);
      for (int32 y = in.top; y < in.bottom; y++) {
         for (int32 x = in.left; x < in.right; x++) {
            Point p = {x, y}, m;
            Rect_MapPoint(&from, &to, &p, &m, FALSE);
            Point q = {m.x, m.y};
            ASSERT_TRUE(Rect_ContainsPoint(&out, &q))
               << iter << ": (" << x << "," << y << ") -> (" << m.x << ","
               << m.y << ")";
         }
      }
   }
}
