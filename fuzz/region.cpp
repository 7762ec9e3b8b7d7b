/*
 * Region operations driven by outside rectangles (guest damage, window
 * clip lists): after every operation the rectangles are non-empty and
 * pairwise disjoint and the cached bounds are their bounding box; without
 * limits a union covers what was added and a subtraction leaves nothing
 * of what was removed; with small coordinates the pixels are compared
 * with a bitmap, exactly without limits and as a lower bound with them
 * (or after an explicit simplification).
 *
 * Input: one byte of options (bit 0 limits, bit 1 small coordinates),
 * then records of one operation byte and four 32-bit coordinates.
 */

#include <string.h>

#include <vector>

#include "fuzzUtil.h"
#include "vmregion.h"

static const int kLo = -8, kSize = 64;

struct Model {
   std::vector<uint8_t> px = std::vector<uint8_t>(kSize * kSize, 0);
   uint8_t &At(int x, int y) { return px[(y - kLo) * kSize + (x - kLo)]; }
   void Set(Rect r, const Rect *clip, bool keepOnly, uint8_t v)
   {
      for (int y = kLo; y < kLo + kSize; y++) {
         for (int x = kLo; x < kLo + kSize; x++) {
            Point p = {x, y};
            bool in = Rect_ContainsPoint(&r, &p) &&
                      (clip == NULL || Rect_ContainsPoint(clip, &p));
            if (keepOnly ? !in : in) {
               At(x, y) = v;
            }
         }
      }
   }
};

static int32
Coord(const uint8_t *p, bool small)
{
   int32 v;
   memcpy(&v, p, 4);
   return small ? kLo + (int32)((uint32)v % kSize) : v;
}

static void
CheckShape(Region *region, Model *model, bool exact, bool small)
{
   Rect box = {0, 0, 0, 0};
   Rect bounds;

   for (uint32 i = 0; i < region->numRects; i++) {
      const Rect *a = &region->rects[i];
      FUZZ_CHECK(!Rect_IsEmpty(a));
      for (uint32 j = 0; j < i; j++) {
         FUZZ_CHECK(!Rect_Intersect(NULL, a, &region->rects[j]));
      }
      Rect_Union(&box, a);
   }
   Region_GetBounds(region, &bounds);
   FUZZ_CHECK(memcmp(&bounds, &box, sizeof box) == 0);

   if (!small) {
      return;
   }
   std::vector<uint8_t> seen(kSize * kSize, 0);
   for (uint32 i = 0; i < region->numRects; i++) {
      const Rect *a = &region->rects[i];
      FUZZ_CHECK(a->left >= kLo && a->top >= kLo && a->right <= kLo + kSize &&
                 a->bottom <= kLo + kSize);
      for (int y = a->top; y < a->bottom; y++) {
         for (int x = a->left; x < a->right; x++) {
            seen[(y - kLo) * kSize + (x - kLo)] = 1;
         }
      }
   }
   for (size_t i = 0; i < seen.size(); i++) {
      FUZZ_CHECK(exact ? seen[i] == model->px[i] : seen[i] >= model->px[i]);
   }
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzPadded padded(data, size, 1);
   data = padded.Data();
   size = padded.Size();
   bool limits = (data[0] & 1) != 0;
   bool small = (data[0] & 2) != 0;
   Rect clip = {-4, -2, 50, 52};
   Region region;
   Model model;
   bool exact = !limits;

   memset(&region, 0, sizeof region);
   Region_Init(&region);
   if (limits) {
      Region_SetLimits(&region, 8, small ? 4 : 64, small ? &clip : NULL);
   }

   size_t ops = 0;
   for (const uint8_t *p = data + 1; p + 17 <= data + size && ops < 64;
        p += 17, ops++) {
      Rect r = {Coord(p + 1, small), Coord(p + 5, small), Coord(p + 9, small),
                Coord(p + 13, small)};
      switch (p[0] % 5) {
      case 0:
         Region_UnionRect(&region, &r);
         if (!limits) {
            FUZZ_CHECK(Rect_IsEmpty(&r) || Region_ContainsRect(&region, &r));
         }
         if (small) {
            model.Set(r, limits ? &clip : NULL, false, 1);
         }
         break;
      case 1:
         Region_SubtractRect(&region, &r);
         if (!limits) {
            for (uint32 i = 0; i < region.numRects; i++) {
               FUZZ_CHECK(!Rect_Intersect(NULL, &region.rects[i], &r));
            }
         }
         if (small) {
            model.Set(r, NULL, false, 0);
         }
         break;
      case 2:
         Region_ClipToRect(&region, &r);
         if (small) {
            model.Set(r, NULL, true, 0);
         }
         break;
      case 3: {
         /* A union with a region of two rectangles: no tile grid or clip. */
         Region other;
         Rect r2 = {r.left / 2, r.top / 2, r.right / 2 + 3, r.bottom / 2 + 3};
         memset(&other, 0, sizeof other);
         Region_Init(&other);
         Region_UnionRect(&other, &r);
         Region_UnionRect(&other, &r2);
         Region_Union(&region, &other);
         /*
          * A union of several rectangles skips the clip, but a later
          * simplification into the bounding box clips again: only the
          * pixels inside the clip are sure to stay.
          */
         if (small) {
            model.Set(r, limits ? &clip : NULL, false, 1);
            model.Set(r2, limits ? &clip : NULL, false, 1);
         }
         Region_Cleanup(&other);
         break;
      }
      default:
         Region_Simplify(&region, p[1] % 16);
         exact = false;
         break;
      }
      CheckShape(&region, &model, exact, small);
   }
   Region_Cleanup(&region);
   return 0;
}
