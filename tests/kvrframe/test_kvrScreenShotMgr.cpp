/*
 * The screenshot manager through the real frame tick and its screenshot
 * thread: the queue, the per-screen and combined images decoded back and
 * compared with what the screens' surfaces hold, packing, strips,
 * disabled screenshots, the PNG bytes against libpng's own encoding of
 * the same pixels, the order of the answers, the bound on captures and
 * power-off with an encoding under way.
 */

#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "frameFixture.h"
#include "libpngReference.h"
#include "hostinfo.h"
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
   int calls = 0;
   uint64 poolBytes = 0;            /* the Screenshot pool while the images were held */
   const uint8 *firstData = NULL;   /* where the first image's bytes were */
   std::vector<Shot> shots;
   std::function<void()> then;
};

int servedCount;

void
Collect(const KVRScreenShotResult *result, void *data)
{
   Served *s = (Served *)data;
   s->order = servedCount++;
   s->calls++;
   s->poolBytes = KVRMemMgr_GetPoolActive(KVRMEMPOOL_SCREENSHOT);
   s->firstData = result->numImages > 0 ? result->images[0].data : NULL;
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

   /*
    * Runs what is due until pred holds: the answers come from the
    * screenshot thread through the poll loop. A generous bound for a
    * loaded machine.
    */
   static bool WaitFor(const std::function<bool()> &pred)
   {
      int64 end = Hostinfo_MonotonicTimeNS() + 120 * 1000000000ll;
      for (;;) {
         Drain();
         if (pred()) {
            return true;
         }
         if (Hostinfo_MonotonicTimeNS() > end) {
            return false;
         }
         std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
   }

   /* One request served by its frame: the images. */
   static std::vector<Shot> Take(bool combine, bool fast = false)
   {
      Served served;
      EXPECT_TRUE(Request(&served, combine, fast));
      EXPECT_TRUE(WaitFor([&] { return served.order >= 0; }));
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

   /* Screens, the combined image's size and alpha, and where each screen lands in it. */
   struct Layout {
      const char *what;
      std::vector<SWBScreenInfo> screens;
      uint32 width, height;
      bool alpha;
      std::vector<Placed> placed;
   };

   void SetUp() override
   {
      FrameFixture::SetUp();
      servedCount = 0;
   }
};


TEST_F(ScreenShotTest, TheQueueHoldsSixteenServedInOrderByOneCapture)
{
   PowerOn();
   uint32 sid = Screen(0, 0, 0, 64, 48);
   Served served[KVR_SCREENSHOT_QUEUE_SIZE + 2];
   for (uint32 i = 0; i < KVR_SCREENSHOT_QUEUE_SIZE; i++) {
      ASSERT_TRUE(Request(&served[i], false));
   }
   EXPECT_TRUE(KVRFrame_IsSlotWatching(KVR_FRAME_WATCH_SCREENSHOT));
   EXPECT_EQ(Count("KVRFrame: Started watching frames\n"), 1u);
   EXPECT_FALSE(Request(&served[KVR_SCREENSHOT_QUEUE_SIZE], false));
   EXPECT_EQ(Count("KVRScreenShotMgr:  Failed to Take Screenshot, Queue FULL\n"), 1u);

   /*
    * The frame copied the pixels: what the last callback draws is not in
    * the sixteen images, and is in the one it asks for, which waits for a
    * later frame.
    */
   served[KVR_SCREENSHOT_QUEUE_SIZE - 1].then = [&] {
      SDrawImage image;
      KVRBasicOps_SurfaceImage(sid, 0, 0, &image);
      for (uint32 row = 0; row < 48; row++) {
         uint32 *p = (uint32 *)(image.data + (size_t)row * image.rowPitch);
         std::fill(p, p + 64, 0xFF123456u);
      }
      EXPECT_TRUE(Request(&served[KVR_SCREENSHOT_QUEUE_SIZE + 1], true));
   };
   EXPECT_EQ(servedCount, 0);
   Drain();
   EXPECT_GE(Count("KVRScreenShotMgr: Taking a screenshot\n"), KVR_SCREENSHOT_QUEUE_SIZE);
   ASSERT_TRUE(WaitFor([&] { return served[KVR_SCREENSHOT_QUEUE_SIZE + 1].order >= 0; }));
   for (int i = 0; i < KVR_SCREENSHOT_QUEUE_SIZE; i++) {
      EXPECT_EQ(served[i].order, i);
      EXPECT_EQ(served[i].calls, 1);
      ASSERT_EQ(served[i].shots.size(), 1u);
      /* One capture, one encoding: every request was handed the same bytes. */
      EXPECT_EQ(served[i].firstData, served[0].firstData) << i;
      Decoded d(served[i].shots[0].png);
      ASSERT_TRUE(d.ok);
      EXPECT_EQ(d.At(63, 47), Pattern(0, 63, 47)) << i;
   }
   EXPECT_EQ(served[KVR_SCREENSHOT_QUEUE_SIZE].order, -1);
   EXPECT_EQ(served[KVR_SCREENSHOT_QUEUE_SIZE + 1].order, KVR_SCREENSHOT_QUEUE_SIZE);
   EXPECT_EQ(Decoded(served[KVR_SCREENSHOT_QUEUE_SIZE + 1].shots[0].png).At(0, 0), 0xFF123456u);
   EXPECT_EQ(Count("KVRScreenShotMgr: Taking a screenshot\n"), 17u);
   EXPECT_FALSE(KVRFrame_IsSlotWatching(KVR_FRAME_WATCH_SCREENSHOT));
   /* Watching stops once the queue is empty and starts again for the callback's request. */
   EXPECT_EQ(Count("KVRFrame: Started watching frames\n"), 2u);
   EXPECT_EQ(Count("KVRFrame: Stopped watching frames\n"), 2u);
   size_t ticks = Ticks();
   Drain();
   EXPECT_EQ(Ticks(), ticks);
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
   ASSERT_TRUE(WaitFor([&] { return system.order >= 0; }));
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


/*
 * A process that exits while powered on, its screenshot thread waiting
 * for work, exits: nothing left at exit waits on what the thread holds.
 */
TEST_F(ScreenShotTest, AProcessExitsWithItsScreenshotThreadWaiting)
{
   PowerOn();
   Screen(0, 0, 0, 24, 16);
   ASSERT_EQ(Take(false).size(), 1u);   /* the thread runs and waits for the next */
   fflush(NULL);
   pid_t child = fork();
   ASSERT_GE(child, 0);
   if (child == 0) {
      exit(0);
   }
   int status = 0;
   const int64 end = Hostinfo_MonotonicTimeNS() + 120 * 1000000000ll;
   pid_t got;
   while ((got = waitpid(child, &status, WNOHANG)) == 0 && Hostinfo_MonotonicTimeNS() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
   }
   if (got == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "the process did not exit";
   }
   ASSERT_TRUE(WIFEXITED(status)) << status;
   EXPECT_EQ(WEXITSTATUS(status), 0);
}


TEST_F(ScreenShotTest, TheCombinedImagePacksTheScreens)
{
   const Layout cases[] = {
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
   for (const Layout &c : cases) {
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


/* The pixels of a PNG as 0xAARRGGBB, read by libpng itself; empty when it refuses. */
std::vector<uint32>
LibpngDecode(const std::vector<uint8> &png, uint32 *width, uint32 *height, bool *alpha)
{
   png_image image = {};
   image.version = PNG_IMAGE_VERSION;
   if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
      return {};
   }
   *alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
   image.format = PNG_FORMAT_BGRA;   /* little-endian 0xAARRGGBB words */
   std::vector<uint32> pixels((size_t)image.width * image.height);
   if (!png_image_finish_read(&image, NULL, pixels.data(), 0, NULL)) {
      return {};
   }
   *width = image.width;
   *height = image.height;
   return pixels;
}


/*
 * The encoding on the screenshot thread gives the bytes libpng gives for
 * the same pixels, whose values come back from libpng's decoding as the
 * screens' patterns (and transparent gaps) placed by hand.
 */
TEST_F(ScreenShotTest, TheThreadEncodesTheBytesLibpngWritesForThePixels)
{
   const Layout layouts[] = {
      { "one screen", { { 0, 2, 37, 23, 5, 7, 0 } }, 37, 23, false,
        { { 0, 0, 0, 37, 23, 37, 23 } } },
      { "screens touching at a corner, transparent gaps",
        { { 0, 2, 40, 30, 0, 0, 0 }, { 1, 0, 20, 10, 40, 30, 0 } }, 60, 40, true,
        { { 0, 0, 0, 40, 30, 40, 30 }, { 1, 40, 30, 20, 10, 20, 10 } } },
      { "screens side by side, covered",
        { { 0, 2, 30, 20, 0, 0, 0 }, { 1, 0, 25, 20, 30, 0, 0 } }, 55, 20, false,
        { { 0, 0, 0, 30, 20, 30, 20 }, { 1, 30, 0, 25, 20, 25, 20 } } },
   };
   PowerOn();
   for (const Layout &l : layouts) {
      for (bool fast : { false, true }) {
         SCOPED_TRACE(std::string(l.what) + (fast ? ", fast" : ", libpng defaults"));
         for (const SWBScreenInfo &sc : l.screens) {
            Screen(sc.id, sc.x, sc.y, sc.width, sc.height, sc.flags);
         }
         std::vector<Shot> shots = Take(true, fast);
         ASSERT_EQ(shots.size(), 1u);
         std::vector<uint32> want((size_t)l.width * l.height, 0);
         for (const Placed &p : l.placed) {
            for (uint32 y = 0; y < p.h; y++) {
               for (uint32 x = 0; x < p.w; x++) {
                  want[(size_t)(p.y + y) * l.width + p.x + x] = Pattern(p.id, x, y);
               }
            }
         }
         uint32 w = 0, h = 0;
         bool alpha = false;
         std::vector<uint32> got = LibpngDecode(shots[0].png, &w, &h, &alpha);
         EXPECT_EQ(w, l.width);
         EXPECT_EQ(h, l.height);
         EXPECT_EQ(alpha, l.alpha);
         EXPECT_TRUE(got == want);
         EXPECT_TRUE(shots[0].png == LibpngEncode(want, l.width, l.height, l.alpha, fast))
            << shots[0].png.size() << " bytes";
         SWBScreen_DestroyAll();
      }
   }
}


/*
 * Captures while two hold pixels wait in the queue, and count against
 * it; the answers keep the order of the requests whatever capture served
 * them. The frames run here directly, so no answer is taken between them.
 */
TEST_F(ScreenShotTest, AtMostTwoCapturesHoldPixelsAndAnswersKeepRequestOrder)
{
   PowerOn();
   Screen(0, 0, 0, 64, 48, SWB_SCREEN_PRIMARY);
   Screen(1, 64, 0, 32, 48);
   Served a, b, c, more[KVR_SCREENSHOT_QUEUE_SIZE], refused;

   ASSERT_TRUE(Request(&a, false));           /* one image per screen */
   KVRFrame_Tick();
   ASSERT_TRUE(Request(&b, true));            /* combined: another capture */
   KVRFrame_Tick();
   ASSERT_TRUE(Request(&c, false, true));     /* fast: no room for a third */
   KVRFrame_Tick();
   EXPECT_EQ(Count("KVRScreenShotMgr: Taking a screenshot\n"), 2u);
   EXPECT_TRUE(KVRFrame_IsSlotWatching(KVR_FRAME_WATCH_SCREENSHOT));

   /* c waits in the queue: fifteen more fit, a sixteenth is refused. */
   for (uint32 i = 0; i < KVR_SCREENSHOT_QUEUE_SIZE - 1; i++) {
      ASSERT_TRUE(Request(&more[i], i % 2 == 0, i % 3 == 0)) << i;
   }
   Mark();
   EXPECT_FALSE(Request(&refused, false));
   EXPECT_EQ(Count("KVRScreenShotMgr:  Failed to Take Screenshot, Queue FULL\n"), 1u);

   ASSERT_TRUE(WaitFor([&] { return more[KVR_SCREENSHOT_QUEUE_SIZE - 2].order >= 0; }));
   EXPECT_EQ(a.order, 0);
   EXPECT_EQ(b.order, 1);
   EXPECT_EQ(c.order, 2);
   for (uint32 i = 0; i < KVR_SCREENSHOT_QUEUE_SIZE - 1; i++) {
      EXPECT_EQ(more[i].order, (int)(3 + i)) << i;
      EXPECT_EQ(more[i].shots.size(), i % 2 == 0 ? 1u : 2u) << i;
   }
   EXPECT_EQ(refused.order, -1);
   EXPECT_EQ(a.shots.size(), 2u);
   ASSERT_EQ(b.shots.size(), 1u);
   EXPECT_EQ(b.shots[0].screen.width, 96u);
   EXPECT_EQ(c.shots.size(), 2u);
   ASSERT_EQ(c.shots.size(), 2u);
   ExpectPixels(Decoded(c.shots[1].png), { { 1, 0, 0, 32, 48, 32, 48 } }, 0);
   EXPECT_FALSE(KVRFrame_IsSlotWatching(KVR_FRAME_WATCH_SCREENSHOT));
}


/*
 * Power-off with an encoding under way and a request queued: each is
 * answered once with no image, by the power-off itself; nothing comes
 * after, a request made by those answers is refused, no byte of the pool
 * stays taken, and a new power-on serves again.
 */
TEST_F(ScreenShotTest, PowerOffAnswersWhatWaitsOnceWithNoImageAndNothingAfter)
{
   PowerOn();
   Screen(0, 0, 0, 2048, 2048, SWB_SCREEN_PRIMARY);
   Served encoding, queued, late;
   Bool lateTaken = TRUE;
   ASSERT_TRUE(Request(&encoding, false));
   /* Its buffer is made ready by the thread first, then the frame after captures. */
   ASSERT_TRUE(WaitFor([&] { return Count("KVRScreenShotMgr: Taking a screenshot\n") == 1; }));
   ASSERT_TRUE(Request(&queued, false, true));
   encoding.then = [&] { lateTaken = Request(&late, false); };

   KVRScreenShotMgr_PowerOff();
   EXPECT_EQ(encoding.calls, 1);
   EXPECT_EQ(queued.calls, 1);
   EXPECT_EQ(encoding.order, 0);
   EXPECT_EQ(queued.order, 1);
   EXPECT_TRUE(encoding.shots.empty());
   EXPECT_TRUE(queued.shots.empty());
   EXPECT_FALSE(lateTaken);
   EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_SCREENSHOT), 0u);
   EXPECT_FALSE(KVRFrame_IsSlotWatching(KVR_FRAME_WATCH_SCREENSHOT));
   for (int i = 0; i < 50; i++) {
      Drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
   }
   EXPECT_EQ(encoding.calls, 1);
   EXPECT_EQ(queued.calls, 1);
   EXPECT_EQ(late.calls, 0);

   KVRScreenShotMgr_PowerOn();
   std::vector<Shot> again = Take(false);
   ASSERT_EQ(again.size(), 1u);
   Decoded d(again[0].png);
   ASSERT_TRUE(d.ok);
   EXPECT_EQ(d.At(2047, 2047), Pattern(0, 2047, 2047));
}


/*
 * While the screens' surfaces are still being filled for a new layout
 * they do not hold the guest's screen: frames come and capture nothing
 * until the fill has ended, and the image then shows the filled surface.
 */
TEST_F(ScreenShotTest, TheCaptureWaitsForTheSurfacesToBeFilled)
{
   PowerOn();
   uint32 sid = Screen(0, 0, 0, 64, 48, SWB_SCREEN_PRIMARY);
   fakeCore.screensFilled = false;
   Served served;
   ASSERT_TRUE(Request(&served, false));
   for (int i = 0; i < 5; i++) {
      Frame();
   }
   EXPECT_GE(Ticks(), 5u);
   EXPECT_EQ(Count("KVRScreenShotMgr: Taking a screenshot\n"), 0u);
   EXPECT_EQ(served.order, -1);
   EXPECT_TRUE(KVRFrame_IsSlotWatching(KVR_FRAME_WATCH_SCREENSHOT));

   SDrawImage image;
   KVRBasicOps_SurfaceImage(sid, 0, 0, &image);
   for (uint32 row = 0; row < 48; row++) {
      uint32 *p = (uint32 *)(image.data + (size_t)row * image.rowPitch);
      std::fill(p, p + 64, 0xFF336699u);
   }
   fakeCore.screensFilled = true;
   Frame();
   ASSERT_TRUE(WaitFor([&] { return served.order >= 0; }));
   ASSERT_EQ(served.shots.size(), 1u);
   Decoded d(served.shots[0].png);
   ASSERT_TRUE(d.ok);
   EXPECT_EQ(d.At(0, 0), 0xFF336699u);
   EXPECT_EQ(d.At(63, 47), 0xFF336699u);
}

} // namespace
