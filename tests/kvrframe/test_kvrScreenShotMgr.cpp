/*
 * The screenshot manager through the real frame tick: the queue, the
 * per-screen and combined images decoded back and compared with what the
 * screens' surfaces hold, packing, strips, and disabled screenshots.
 */

#include "frameFixture.h"
#include "imageUtil.h"

namespace {

/* What a callback received, copied. */
struct Shot {
   KVRScreenShotScreen screen;
   KVRScreenShotImageDesc desc;
   std::vector<uint8> png;
};

struct Served {
   int order = -1;
   bool damageComposed = false;     /* the frame's damage was still there */
   uint64 poolBytes = 0;            /* the Screenshot pool while the images were held */
   std::vector<Shot> shots;
   std::function<void()> then;
};

int servedCount;

void
Collect(const KVRScreenShotResult *result, void *data)
{
   Served *s = (Served *)data;
   s->order = servedCount++;
   s->damageComposed = SWBScreenComp_GetScreenDamage(0)->numRects != 0;
   s->poolBytes = KVRMemMgr_GetPoolActive(KVRMEMPOOL_SCREENSHOT);
   for (uint32 i = 0; i < result->numImages; i++) {
      const KVRScreenShotImage &im = result->images[i];
      s->shots.push_back({ im.screen, im.desc, std::vector<uint8>(im.data, im.data + im.size) });
   }
   if (s->then) {
      s->then();
   }
}


/* A decoded PNG, pixels as 0xAARRGGBB (alpha 0xFF without an alpha channel). */
struct Decoded {
   ImageRecord image = {};
   bool ok = false;

   explicit Decoded(const std::vector<uint8> &png)
   {
      ok = ImageUtil_ReadPngBuffer(&image, png.data(), png.size(), IMAGE_PNG_READ_KEEP_ALPHA);
   }
   ~Decoded() { ImageUtil_FreeData(&image); }

   uint32 At(uint32 x, uint32 y) const
   {
      const uint8 *p = image.data + (size_t)y * image.bytesPerLine + x * (image.bpp / 8);
      uint32 a = image.bpp == 32 ? p[3] : 0xFF;
      return a << 24 | (uint32)p[2] << 16 | (uint32)p[1] << 8 | p[0];
   }
};


class ScreenShotTest : public FrameFixture {
protected:
   /* Queues a request into served, served by the next frame. */
   static Bool Request(Served *served, bool combine, bool fast = false, bool system = false)
   {
      KVRScreenShotRequest req = {};
      req.combine = combine;
      req.fast = fast;
      req.callback = Collect;
      req.callbackData = served;
      req.format = KVR_SCREENSHOT_FORMAT_PNG;
      req.systemAllocator = system;
      return KVRScreenShotMgr_Request(&req);
   }

   /* One request served by its frame: the images. */
   static std::vector<Shot> Take(bool combine, bool fast = false)
   {
      Served served;
      EXPECT_TRUE(Request(&served, combine, fast));
      Drain();
      EXPECT_EQ(served.order, servedCount - 1);
      return served.shots;
   }

   /*
    * Every pixel of a decoded image: the screen's pattern (or colour)
    * inside each screen's packed rectangle and its surface, black in the
    * rest of the rectangle, gap elsewhere.
    */
   struct Placed {
      uint32 id;
      int32 x, y;
      uint32 w, h;
      uint32 surfaceW, surfaceH;
   };
   static void ExpectPixels(const Decoded &d, const std::vector<Placed> &placed, uint32 gap)
   {
      ASSERT_TRUE(d.ok);
      uint32 bad = 0;
      for (uint32 y = 0; y < d.image.height; y++) {
         for (uint32 x = 0; x < d.image.width; x++) {
            uint32 want = gap;
            for (const Placed &p : placed) {
               int32 lx = (int32)x - p.x, ly = (int32)y - p.y;
               if (lx >= 0 && ly >= 0 && (uint32)lx < p.w && (uint32)ly < p.h) {
                  want = (uint32)lx < p.surfaceW && (uint32)ly < p.surfaceH
                            ? Pattern(p.id, (uint32)lx, (uint32)ly)
                            : 0xFF000000u;
               }
            }
            if (d.At(x, y) != want && bad++ < 5) {
               ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << d.At(x, y)
                             << " not " << want;
            }
         }
      }
      EXPECT_EQ(bad, 0u);
   }

   void SetUp() override
   {
      FrameFixture::SetUp();
      servedCount = 0;
   }
};


TEST_F(ScreenShotTest, TheQueueHoldsSixteenServedInOrderAfterComposition)
{
   PowerOn();
   Screen(0, 0, 0, 64, 48);
   Served served[KVR_SCREENSHOT_QUEUE_SIZE + 2];
   for (uint32 i = 0; i < KVR_SCREENSHOT_QUEUE_SIZE; i++) {
      ASSERT_TRUE(Request(&served[i], false));
   }
   EXPECT_TRUE(KVRFrame_IsSlotWatching(KVR_FRAME_WATCH_SCREENSHOT));
   EXPECT_EQ(Count("KVRFrame: Started watching frames\n"), 1u);
   EXPECT_FALSE(Request(&served[KVR_SCREENSHOT_QUEUE_SIZE], false));
   EXPECT_EQ(Count("KVRScreenShotMgr:  Failed to Take Screenshot, Queue FULL\n"), 1u);

   /* One made while the queue is served waits for the next frame, which the drain runs. */
   served[KVR_SCREENSHOT_QUEUE_SIZE - 1].then = [&] {
      EXPECT_TRUE(Request(&served[KVR_SCREENSHOT_QUEUE_SIZE + 1], true));
   };
   EXPECT_EQ(servedCount, 0);
   SWBScreenComp_DamageScreen(0);
   served[KVR_SCREENSHOT_QUEUE_SIZE + 1].then = [] {
      EXPECT_EQ(Ticks(), 2u);
      EXPECT_TRUE(KVRFrame_IsSlotWatching(KVR_FRAME_WATCH_SCREENSHOT));
   };
   Drain();
   EXPECT_EQ(Ticks(), 2u);
   for (int i = 0; i < KVR_SCREENSHOT_QUEUE_SIZE; i++) {
      EXPECT_EQ(served[i].order, i);
      EXPECT_TRUE(served[i].damageComposed) << i;
      EXPECT_EQ(served[i].shots.size(), 1u);
   }
   EXPECT_EQ(served[KVR_SCREENSHOT_QUEUE_SIZE].order, -1);
   EXPECT_EQ(served[KVR_SCREENSHOT_QUEUE_SIZE + 1].order, KVR_SCREENSHOT_QUEUE_SIZE);
   EXPECT_EQ(Count("KVRScreenShotMgr: Taking a screenshot\n"), 17u);
   EXPECT_FALSE(KVRFrame_IsSlotWatching(KVR_FRAME_WATCH_SCREENSHOT));
   EXPECT_EQ(Count("KVRFrame: Stopped watching frames\n"), 1u);
   Drain();
   EXPECT_EQ(Ticks(), 2u);
}


TEST_F(ScreenShotTest, OneImagePerScreenIsItsSurfaceAsRGB)
{
   PowerOn();
   Screen(0, 0, 0, 64, 48, SWB_SCREEN_PRIMARY);
   Screen(1, 100, -20, 32, 16, 4);
   Screen(2, 0, 48, 40, 30, 0, 0, 16, 10);   /* a surface smaller than its screen */
   SWBScreenInfo bare = { 3, 0, 8, 4, 200, 0, 0 };
   SWBScreen_Define(&bare);                  /* no surface at all */

   for (bool fast : { false, true }) {
      SCOPED_TRACE(fast);
      std::vector<Shot> shots = Take(false, fast);
      ASSERT_EQ(shots.size(), 4u);
      const struct { KVRScreenShotScreen screen; uint32 surfaceW, surfaceH; } want[] = {
         { { 0, SWB_SCREEN_PRIMARY, 64, 48, 0, 0 }, 64, 48 },
         { { 1, 4, 32, 16, 100, -20 }, 32, 16 },
         { { 2, 0, 40, 30, 0, 48 }, 16, 10 },
         { { 3, 0, 8, 4, 200, 0 }, 0, 0 },
      };
      for (uint32 i = 0; i < 4; i++) {
         const KVRScreenShotScreen &s = shots[i].screen;
         const KVRScreenShotScreen &w = want[i].screen;
         EXPECT_EQ(memcmp(&s, &w, sizeof s), 0) << i;
         EXPECT_EQ(shots[i].desc.width, w.width);
         EXPECT_EQ(shots[i].desc.height, w.height);
         EXPECT_EQ(shots[i].desc.bitsPerPixel, 24u);
         Decoded d(shots[i].png);
         ASSERT_TRUE(d.ok);
         EXPECT_EQ(d.image.bpp, 24u);
         EXPECT_EQ(d.image.width, w.width);
         EXPECT_EQ(d.image.height, w.height);
         ExpectPixels(d, { { w.id, 0, 0, w.width, w.height, want[i].surfaceW, want[i].surfaceH } },
                      0);
      }
   }

   /* The pool holds the PNG bytes while the callback runs, unless malloc was asked for. */
   Served pool, system;
   Request(&pool, false);
   Request(&system, false, false, true);
   Drain();
   EXPECT_GT(pool.poolBytes, 0u);
   EXPECT_EQ(system.poolBytes, 0u);
   ASSERT_EQ(system.shots.size(), 4u);
   EXPECT_EQ(system.shots[0].png, pool.shots[0].png);
}


TEST_F(ScreenShotTest, ASingleScreenIsNeverCombined)
{
   PowerOn();
   Screen(0, 30, 40, 24, 16);
   std::vector<Shot> shots = Take(true);
   ASSERT_EQ(shots.size(), 1u);
   EXPECT_EQ(shots[0].screen.id, 0u);
   EXPECT_EQ(shots[0].screen.x, 30);
   ExpectPixels(Decoded(shots[0].png), { { 0, 0, 0, 24, 16, 24, 16 } }, 0);
}


TEST_F(ScreenShotTest, TheCombinedImagePacksTheScreens)
{
   struct Case {
      const char *what;
      std::vector<SWBScreenInfo> screens;
      uint32 width, height;
      bool alpha;
      std::vector<Placed> placed;    /* where each lands */
   };
   const Case cases[] = {
      { "a 100-pixel gap between two screens side by side",
        { { 0, 2, 64, 48, 0, 0, 0 }, { 1, 0, 32, 48, 164, 0, 0 } }, 96, 48, false,
        { { 0, 0, 0, 64, 48, 64, 48 }, { 1, 64, 0, 32, 48, 32, 48 } } },
      { "screens touching at a corner",
        { { 0, 2, 40, 30, 0, 0, 0 }, { 1, 0, 20, 10, 40, 30, 0 } }, 60, 40, true,
        { { 0, 0, 0, 40, 30, 40, 30 }, { 1, 40, 30, 20, 10, 20, 10 } } },
      { "an empty band above, at negative positions",
        { { 0, 2, 30, 20, -50, -100, 0 }, { 1, 0, 30, 20, -50, 0, 0 } }, 30, 40, false,
        { { 0, 0, 0, 30, 20, 30, 20 }, { 1, 0, 20, 30, 20, 30, 20 } } },
      { "bands and columns at once, overlapping screens",
        { { 0, 2, 20, 10, 0, 0, 0 }, { 1, 0, 20, 10, 10, 5, 0 }, { 2, 0, 10, 10, 100, 100, 0 } },
        40, 25, true,
        { { 0, 0, 0, 20, 10, 20, 10 }, { 1, 10, 5, 20, 10, 20, 10 },
          { 2, 30, 15, 10, 10, 10, 10 } } },
   };
   PowerOn();
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      for (const SWBScreenInfo &s : c.screens) {
         Screen(s.id, s.x, s.y, s.width, s.height, s.flags);
      }
      std::vector<Shot> shots = Take(true);
      ASSERT_EQ(shots.size(), 1u);
      const KVRScreenShotScreen want = { KVR_SCREENSHOT_COMBINED_ID, 2, c.width, c.height, 0, 0 };
      EXPECT_EQ(memcmp(&shots[0].screen, &want, sizeof want), 0);
      EXPECT_EQ(shots[0].desc.bitsPerPixel, c.alpha ? 32u : 24u);
      Decoded d(shots[0].png);
      ASSERT_TRUE(d.ok);
      EXPECT_EQ(d.image.bpp, c.alpha ? 32u : 24u);
      EXPECT_EQ(d.image.width, c.width);
      EXPECT_EQ(d.image.height, c.height);
      /* Later screens are drawn over earlier ones. */
      ExpectPixels(d, c.placed, 0);
      SWBScreen_DestroyAll();
   }

   /* Without a screen: one transparent pixel. */
   std::vector<Shot> none = Take(false);
   ASSERT_EQ(none.size(), 1u);
   EXPECT_EQ(none[0].screen.width, 1u);
   Decoded d(none[0].png);
   ASSERT_TRUE(d.ok);
   EXPECT_EQ(d.image.bpp, 32u);
   EXPECT_EQ(d.At(0, 0), 0u);
}


TEST_F(ScreenShotTest, AWideCombinedImageIsComposedInStripsOf16MiB)
{
   static std::vector<std::pair<uint32, uint32>> downloads;   /* (y, h) in the strip */
   downloads.clear();
   ops.surfaceDownload = [](const SurfaceImageRef *src, const SDrawImage *dst,
                            const SurfaceCopyBox *box) {
      downloads.emplace_back(box->srcy, box->h);
      KVRBasicOpsTable.surfaceDownload(src, dst, box);
   };
   KVRRenderOps_Install(&ops);
   PowerOn();
   Screen(0, 0, 0, 10000, 1000, SWB_SCREEN_PRIMARY, 0xFF102030);
   Screen(1, 10000, 0, 10000, 1000, 0, 0xFF405060);
   std::vector<Shot> shots = Take(true, true);
   ASSERT_EQ(shots.size(), 1u);
   EXPECT_EQ(shots[0].screen.width, 20000u);
   EXPECT_EQ(shots[0].screen.height, 1000u);
   std::vector<std::pair<uint32, uint32>> want;
   for (uint32 y = 0; y < 1000; y += 209) {
      want.emplace_back(y, std::min(209u, 1000 - y));
      want.emplace_back(y, std::min(209u, 1000 - y));
   }
   EXPECT_EQ(downloads, want);
   Decoded d(shots[0].png);
   ASSERT_TRUE(d.ok);
   EXPECT_EQ(d.At(0, 0), 0xFF102030u);
   EXPECT_EQ(d.At(9999, 999), 0xFF102030u);
   EXPECT_EQ(d.At(10000, 208), 0xFF405060u);
   EXPECT_EQ(d.At(19999, 209), 0xFF405060u);
}


TEST_F(ScreenShotTest, DisabledScreenshotsAreUniformRed)
{
   PowerOn({ "kvr.disableScreenshots=TRUE" });
   Screen(0, 0, 0, 16, 8, SWB_SCREEN_PRIMARY);
   Screen(1, 50, 20, 8, 4);
   std::vector<Shot> each = Take(false);
   std::vector<Shot> combined = Take(true);
   ASSERT_EQ(each.size(), 2u);
   ASSERT_EQ(combined.size(), 1u);
   EXPECT_EQ(combined[0].screen.width, 24u);
   EXPECT_EQ(combined[0].screen.height, 12u);
   for (const Shot &s : { each[0], each[1], combined[0] }) {
      Decoded d(s.png);
      ASSERT_TRUE(d.ok);
      EXPECT_EQ(d.image.width, s.screen.width);
      for (uint32 y = 0; y < d.image.height; y++) {
         for (uint32 x = 0; x < d.image.width; x++) {
            ASSERT_EQ(d.At(x, y), 0xFFFF0000u) << x << "," << y;
         }
      }
   }
}

} // namespace
