/*
 * The screen and window compositors, run frame by frame through the fake
 * core's tick on the software renderer. The renderer's table is wrapped
 * by one that records the drawing slots and can deny features, and the
 * pixels are read back from the surfaces.
 */

#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakeCore.h"
#include "kvr.h"
#include "kvrBasicOps.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "kvrRenderOps.h"
#include "logCapture.h"
#include "pollLoop.h"
#include "preference.h"
#include "renderMainInt.h"
#include "sCompare.h"
#include "swbCursor.h"
#include "swbDoubles.h"
#include "swbInt.h"
#include "swbScreenComp.h"
#include "swbWinCompInt.h"

namespace {

/* Features the recording table denies. */
std::vector<uint32> deniedFeatures;

// A feature found in deniedFeatures answers FALSE, and the rest get the software renderer's own
// answer. The list is searched on each query, so a test can deny a feature between two ticks.
Bool
RecQueryFeature(uint32 f)
{
   if (std::find(deniedFeatures.begin(), deniedFeatures.end(), f) != deniedFeatures.end()) {
      return FALSE;
   }
   return KVRBasicOpsTable.queryFeature(f);
}


// Logs the source and destination ids, then forwards to the real slot, so the pixels still change
// and the tests can check both the call and its result. The other drawing wrappers work the same
// way.
Bool
RecSurfaceCopy(const SurfaceImageRef *src, const SurfaceImageRef *dst, const SurfaceCopyBox *b)
{
   FakeCore_Record("surfaceCopy(%u,%u)", src->sid, dst->sid);
   return KVRBasicOpsTable.surfaceCopy(src, dst, b);
}


// The ids are logged in the order source, palette, destination, which is the order the
// paletted-screen test spells out when it counts the call.
void
RecPalletBlt(const SurfaceImageRef *src, const SurfaceImageRef *pal, const SurfaceImageRef *dst,
             const SurfaceCopyRect *r)
{
   FakeCore_Record("palletBlt(%u,%u,%u)", src->sid, pal->sid, dst->sid);
   KVRBasicOpsTable.palletBlt(src, pal, dst, r);
}


void
RecColorFill(const SurfaceImageRef *image, uint32 colour, const SurfaceRect *r)
{
   FakeCore_Record("basicColorFill(%u,0x%08x)", image->sid, colour);
   KVRBasicOpsTable.basicColorFill(image, colour, r);
}


void
RecAlphaBlend(const SurfaceImageRef *src, const SurfaceImageRef *dst, const SurfaceBox *sb,
              const SurfaceBox *db)
{
   FakeCore_Record("basicAlphaBlend(%u,%u)", src->sid, dst->sid);
   KVRBasicOpsTable.basicAlphaBlend(src, dst, sb, db);
}


void
RecBitBlt(const SurfaceImageRef *src, const SurfaceImageRef *dst, uint16 rop,
          const SurfaceCopyBox *b)
{
   FakeCore_Record("basicBitBlt(%u,%u,%u)", src->sid, dst->sid, rop);
   KVRBasicOpsTable.basicBitBlt(src, dst, rop, b);
}


void
RecWindowScaleBlt(const SurfaceImageRef *src, const SurfaceImageRef *dst,
                  const SurfaceBox *sb, const SurfaceBox *db, const Rect *clip)
{
   FakeCore_Record("windowScaleBlt(%u,%u)", src->sid, dst->sid);
   KVRBasicOpsTable.windowScaleBlt(src, dst, sb, db, clip);
}


// Starts from a copy of the software table, so the slots not replaced here go straight to the
// renderer. The wrappers call KVRBasicOpsTable and not this copy, which keeps them from calling
// themselves.
KVRRenderOps
RecordingTable(void)
{
   KVRRenderOps t = KVRBasicOpsTable;
   t.queryFeature = RecQueryFeature;
   t.surfaceCopy = RecSurfaceCopy;
   t.palletBlt = RecPalletBlt;
   t.basicColorFill = RecColorFill;
   t.basicAlphaBlend = RecAlphaBlend;
   t.basicBitBlt = RecBitBlt;
   t.windowScaleBlt = RecWindowScaleBlt;
   return t;
}

/* Filled in each test's set-up: the renderer's table is another file's static data. */
KVRRenderOps recordingTable;


// The range test comes first so that an id beyond surfaceCount never indexes the array. A slot
// whose format is 0 counts as undefined.
bool
IsDefined(uint32 sid)
{
   return sid < kvrRenderOpsState.surfaceCount && kvrRenderOpsState.surfaces[sid].format != 0;
}


// One successful present: the surface handed over, the number of damage rectangles and the box
// around them. The region itself is not kept, only these values taken from it during the call.
struct Presented {
   uint32 surface;
   uint32 rects;
   Rect bounds;
};


class SWBCompTest : public testing::Test {
protected:
   // Brings the layers up from the bottom: clock and lock, preferences and configuration, memory,
   // renderer, then the window code and its compositors. Each test therefore starts with no
   // screens, no windows and an empty present record.
   void SetUp() override
   {
      FakeCore_Reset();
      FakeCore_InstallPollClock();
      FakeCore_AdvanceClock(10000000);    /* a clock well past 0 */
      KVRLock_Init();
      // Configuration left from an earlier read is freed first, so the values come from the
      // preferences created just below.
      if (kvrConfig.readOnce) {
         KVRConfig_Free();
      }
      Preference_Exit();
      ASSERT_TRUE(Preference_CreateStateSystemOnly());
      KVRConfig_Read();
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
      KVRRenderOps_PowerOn();
      recordingTable = RecordingTable();
      KVRRendererCaps caps;
      // The renderer is started through the recording table before that table is installed, so
      // surfaces are only defined on a running renderer.
      ASSERT_TRUE(recordingTable.startRenderer(&caps));
      KVRRenderOps_Install(&recordingTable);
      deniedFeatures.clear();
      renderMainState.maxTextureSize = 4096;
      renderMainState.current = KVR_RENDERER_BASIC_OPS;

      log.prefixFlags = 0;
      ASSERT_TRUE(log.AttachAlone());
      swbDoubleDrawable = 0;
      presented.clear();
      presentFails = false;
      // Stands in for the host's present. A simulated failure returns before anything is recorded,
      // so the size of presented[id] counts successes only. The lambda captures the fixture, which
      // is why TearDown clears it.
      swbDoublePresent = [this](SWBWindowInfo *w, uint32 surface, Region *damage) -> Bool {
         if (presentFails) {
            return FALSE;
         }
         Rect bounds;
         Region_GetBounds(damage, &bounds);
         presented[w->id].push_back({ surface, damage->numRects, bounds });
         return TRUE;
      };
      // With these three hooks a call to Tick reaches the real compositors, so the tests exercise
      // the frame path and not just single functions.
      fakeCore.tick.composeScreens = SWBScreenComp_ComposeScreens;
      fakeCore.tick.composeWindows = SWBWinComp_ComposeWindows;
      fakeCore.tick.clearComposedDamage = SWBScreenComp_ClearComposedDamage;

      SWB_Init();
      SWBScreenComp_PowerOn();
      SWBCursor_PowerOn();
      SWBWinComp_PowerOn();
   }

   // Windows and screens go while the compositors are still powered, then the modules power off in
   // the reverse of their set-up order. The renderer stops only after the test's surfaces have
   // been destroyed.
   void TearDown() override
   {
      SWBWindow_DestroyAll();
      SWBScreen_DestroyAll();
      SWBWinComp_PowerOff();
      SWBCursor_PowerOff();
      SWBScreenComp_PowerOff();
      SWB_Exit();
      // An id may already be undefined by the end of a test, so each one is checked before it is
      // destroyed.
      for (uint32 sid : surfaces) {
         if (IsDefined(sid)) {
            KVRRenderOps_DestroySurface(KVRRenderOps_Live(), sid);
         }
      }
      swbDoublePresent = nullptr;
      recordingTable.stopRenderer();
      KVRRenderOps_Install(NULL);
      KVRRenderOps_PowerOff();
      renderMainState.maxTextureSize = 0;
      renderMainState.current = KVR_RENDERER_NONE;
      KVRMemMgr_Exit();
      KVRConfig_Free();
      Preference_Exit();
      KVRLock_Exit();
      Poll_Shutdown();
   }

   // Defines a one-level, one-layer surface and remembers its id for TearDown. The caller gets the
   // contents already filled, except for format 97.
   uint32 Surface(uint32 format, uint32 w, uint32 h, uint32 colour)
   {
      SurfaceExtent size = { w, h, 1 };
      uint32 sid = KVRRenderOps_DefineSurface(KVRRenderOps_Live(), 0x28, 0, 2, 0,
                                              KVR_SURFACE_KIND_HOSTED, format, 1, 1, 0, 0,
                                              size, 1, 0, NULL);
      surfaces.push_back(sid);
      // Format 97 holds palette indices and gets no colour fill, so its caller writes the bytes
      // itself. The fill uses the software table directly and therefore leaves no entry in the
      // recorded calls.
      if (format != 97) {
         SurfaceImageRef ref = { sid, 0, 0 };
         SurfaceRect all = { 0, 0, w, h };
         KVRBasicOpsTable.basicColorFill(&ref, colour, &all);
      }
      return sid;
   }

   /* Screen id at (x, y) of w x h whose X8R8G8B8 surface is one colour. */
   uint32 Screen(uint32 id, int32 x, int32 y, uint32 w, uint32 h, uint32 colour)
   {
      SWBScreenInfo s = {};
      s.id = id;
      s.x = x;
      s.y = y;
      s.width = w;
      s.height = h;
      // The screen must exist before a surface can be attached to it by id, and the surface has
      // the screen's exact size.
      SWBScreen_Define(&s);
      uint32 sid = Surface(1, w, h, colour);
      SWBScreenComp_SetScreenSurface(id, sid);
      return sid;
   }

   // Builds a window description without defining it, so a test can still change flags, overlays
   // or the clip. The host size is the right and bottom of dest: a dest of 0,0,600,400 gives a 600
   // x 400 host.
   static SWBWindowInfo Window(uint32 id, Rect src, Rect dest, uint32 screenId = SWB_INVALID_ID)
   {
      SWBWindowInfo w;
      SWBWindow_InitInfo(&w, id);
      w.hostWindow = 0x100 + id;
      w.srcRect = src;
      w.destRect = dest;
      w.screenId = screenId;
      w.hostWidth = (uint32)dest.right;
      w.hostHeight = (uint32)dest.bottom;
      w.flags |= SWB_WINDOW_IS_RENDERING;
      return w;
   }

   // Reads one four-byte pixel, so it suits only 32-bit formats. Rows are rowPitch bytes apart:
   // with a pitch of 32, pixel (7, 3) is at 3 * 32 + 4 * 7 = 124. There is no bounds check on x or
   // y.
   static uint32 Pixel(uint32 sid, uint32 x, uint32 y)
   {
      SDrawImage image;
      KVRBasicOps_SurfaceImage(sid, 0, 0, &image);
      uint32 v;
      memcpy(&v, image.data + (uint64)y * image.rowPitch + 4 * x, 4);
      return v;
   }

   // Gives the compositor's own record and not a copy, so what a test reads through it is the live
   // state after the latest tick.
   static SWBWinCompWindow *Rec(uint32 id)
   {
      return (SWBWinCompWindow *)DynArray_AddressOf(&swbWinComp.windows.array, id);
   }

   static void Tick() { KVRFrame_Tick(); }

   // Needs at least one recorded present for the window, because back() on an empty vector is
   // undefined. Looking up an unknown id would also add an empty entry to the map.
   const Presented &Last(uint32 window) { return presented[window].back(); }

   LogCapture log{ "capture", LOG_LEVEL_DEBUG_15 };
   std::vector<uint32> surfaces;
   std::map<uint32, std::vector<Presented>> presented;
   bool presentFails = false;
};


// Turns a rectangle into text such as "0,0,64,32", so one comparison covers four edges and a
// failure prints them all.
std::string
RectText(const Rect &r)
{
   return std::to_string(r.left) + "," + std::to_string(r.top) + "," +
          std::to_string(r.right) + "," + std::to_string(r.bottom);
}


/*
 * The screen compositor.
 */

TEST_F(SWBCompTest, PresentableScreenIsNotCopied)
{
   uint32 sid = Screen(0, 0, 0, 64, 32, 0xFF112233);
   FakeCore_ClearCalls();
   // Attaching the surface has already damaged the whole screen, so this first composition reports
   // one screen with something new.
   EXPECT_EQ(SWBScreenComp_ComposeScreens(), 1u);
   EXPECT_EQ(SWBScreenComp_GetScreenSurface(0), sid);
   EXPECT_EQ(FakeCore_CountCalls("surfaceCopy"), 0u);
   EXPECT_EQ(FakeCore_CountCalls("palletBlt"), 0u);
   Rect bounds;
   Region_GetBounds(SWBScreenComp_GetScreenDamage(0), &bounds);
   EXPECT_EQ(RectText(bounds), "0,0,64,32");
   SWBScreenComp_ClearComposedDamage();

   /* Damage outside the screen adds nothing; a merge of nothing changes nothing. */
   Rect outside = { 64, 0, 80, 10 };
   // The rectangle starts at x = 64, the first column past a screen 64 wide, because right and
   // bottom edges are exclusive. Clipping leaves nothing of it.
   SWBScreenComp_AddDamage(0, &outside);
   EXPECT_EQ(SWBScreenComp_ComposeScreens(), 0u);
   EXPECT_EQ(SWBScreenComp_GetScreenDamage(0)->numRects, 0u);
   // A composition that found no damage still sets composing, and it stays set until the composed
   // damage is cleared. Each composition is therefore paired with a clear.
   EXPECT_TRUE(screenComp.composing);
   SWBScreenComp_ClearComposedDamage();
   EXPECT_FALSE(screenComp.composing);
}


TEST_F(SWBCompTest, PalettedScreenGetsAPrivateSurface)
{
   SWBScreenInfo s = {};
   s.id = 1;
   s.width = 8;
   s.height = 4;
   SWBScreen_Define(&s);
   uint32 p8 = Surface(97, 8, 4, 0);
   SDrawImage image;
   KVRBasicOps_SurfaceImage(p8, 0, 0, &image);
   // Filled row by row because rowPitch may be larger than the 8 bytes of pixels in a row.
   for (uint32 y = 0; y < 4; y++) {
      memset(image.data + y * image.rowPitch, 7, 8);
   }
   SWBScreenComp_SetScreenSurface(1, p8);

   /* Without a palette surface the image stays unconverted, logged once. */
   SWBScreenComp_ComposeScreens();
   SWBScreenComp_ComposeScreens();
   EXPECT_EQ(log.Matching("has an 8-bit image and no palette").size(), 1u);
   EXPECT_EQ(FakeCore_CountCalls("palletBlt"), 0u);

   // A palette is a surface of 256 x 1 pixels, one for each index. Only entry 7 is given a colour,
   // as the image holds nothing but index 7.
   uint32 palette = Surface(2, 256, 1, 0);
   KVRBasicOps_SurfaceImage(palette, 0, 0, &image);
   ((uint32 *)image.data)[7] = 0xFFABCDEF;
   // The palette is put straight into the compositor's state, and the conversion then happens at
   // the next composition.
   screenComp.screens[1].paletteSurface = palette;
   FakeCore_ClearCalls();
   SWBScreenComp_ComposeScreens();
   uint32 priv = SWBScreenComp_GetScreenSurface(1);
   // A different id shows that the compositor drew into a surface of its own and left the 8-bit
   // one as the source.
   ASSERT_NE(priv, p8);
   const KVRSurfaceRecord *rec = KVRRenderOps_GetSurface(priv);
   EXPECT_EQ(rec->kind, 8u);
   EXPECT_EQ(rec->format, 1u);
   EXPECT_EQ(rec->bindFlags, 0x28);
   EXPECT_EQ(rec->miscFlags, 12);
   EXPECT_EQ(FakeCore_CountCalls("palletBlt(" + std::to_string(p8) + "," +
                                 std::to_string(palette) + "," + std::to_string(priv) + ")"),
             1u);
   // The top byte is masked off because it carries no colour in X8R8G8B8: 0xFFABCDEF is compared
   // as 0xABCDEF.
   EXPECT_EQ(Pixel(priv, 7, 3) & 0xFFFFFF, 0xABCDEFu);

   /* Back to X8R8G8B8: the private surface goes at the next composition. */
   uint32 x8 = Surface(1, 8, 4, 0xFF000001);
   SWBScreenComp_SetScreenSurface(1, x8);
   // Setting a new source does not switch at once. The converted surface is still the one handed
   // out until the next composition, which then destroys it.
   EXPECT_EQ(SWBScreenComp_GetScreenSurface(1), priv);
   SWBScreenComp_ComposeScreens();
   EXPECT_EQ(SWBScreenComp_GetScreenSurface(1), x8);
   EXPECT_FALSE(IsDefined(priv));
   SWBScreenComp_ClearComposedDamage();
}


TEST_F(SWBCompTest, ResizeDropsSurfacesAndMoveChangesNothing)
{
   uint32 sid = Screen(0, 0, 0, 100, 50, 0xFF000000);
   SWBScreenComp_ComposeScreens();
   SWBScreenComp_ClearComposedDamage();

   SWBScreenInfo s;
   ASSERT_TRUE(SWBScreen_GetInfo(0, &s));
   s.x = 30;
   SWBScreen_Define(&s);
   // A move from x = 0 to x = 30 keeps the size, so the surface stays attached and nothing needs
   // drawing again.
   EXPECT_EQ(SWBScreenComp_GetScreenSurface(0), sid);
   EXPECT_EQ(screenComp.screens[0].pendingDamage.numRects, 0u);

   s.width = 120;
   SWBScreen_Define(&s);
   // A change of width from 100 to 120 makes the old surface unfit, so it is detached and its
   // format forgotten until a new one is set.
   EXPECT_EQ(SWBScreenComp_GetScreenSurface(0), KVR_SURFACE_ID_NONE);
   EXPECT_EQ(screenComp.screens[0].sourceFormat, 0u);
   Rect pending;
   Region_GetBounds(&screenComp.screens[0].pendingDamage, &pending);
   // Damage is kept in the screen's own coordinates: the left edge is 0 although the screen now
   // stands at x = 30.
   EXPECT_EQ(RectText(pending), "0,0,120,50");
   EXPECT_EQ(RectText(screenComp.screens[0].localRect), "0,0,120,50");

   SWBScreen_Destroy(SWBScreen_Get(0));
   EXPECT_FALSE(SWBScreenComp_IsScreenEnabled(0));
}


TEST_F(SWBCompTest, ComplexPendingDamageMergesEarlyOnce)
{
   Screen(0, 0, 0, 2048, 1024, 0xFF000000);
   SWBScreenComp_ComposeScreens();
   SWBScreenComp_ClearComposedDamage();
   size_t before = FakeCore_PollCallbackCount();

   auto add = [](uint32 i) {
      // Places 4 x 4 squares on a grid 128 apart, 16 to a row, so that no two touch and the region
      // cannot join them. For example, i = 65 gives column 1 of row 4, at (128, 512).
      Rect r = { (int32)(i % 16) * 128, (int32)(i / 16) * 128, 0, 0 };
      r.right = r.left + 4;
      r.bottom = r.top + 4;
      SWBScreenComp_AddDamage(0, &r);
   };
   // With 65 rectangles no merge is scheduled yet. The next one, the 66th, crosses the limit and
   // queues one callback.
   for (uint32 i = 0; i < 65; i++) {
      add(i);
   }
   EXPECT_EQ(FakeCore_PollCallbackCount(), before);
   EXPECT_EQ(screenComp.screens[0].pendingDamage.numRects, 65u);
   add(65);
   EXPECT_EQ(FakeCore_PollCallbackCount(), before + 1);
   // While a merge is waiting, more damage is added to the pending region without queuing a second
   // callback.
   add(66);
   add(67);
   EXPECT_EQ(FakeCore_PollCallbackCount(), before + 1);

   // Advancing by 0 runs the callback that is already due without letting time pass.
   FakeCore_AdvanceClock(0);
   EXPECT_FALSE(screenComp.mergeScheduled);
   EXPECT_EQ(screenComp.screens[0].pendingDamage.numRects, 0u);
   // The merge moves the lot, including what came after it was scheduled: 65 + 1 + 2 = 68
   // rectangles.
   EXPECT_EQ(screenComp.screens[0].composedDamage.numRects, 68u);
   SWBScreenComp_ClearComposedDamage();
}


/*
 * The window compositor.
 */

TEST_F(SWBCompTest, WholeScreenWindowIsPresentedDirectly)
{
   // Source, destination and screen all have the same size, so the window can show the screen's
   // surface as it is and needs no copy.
   uint32 sid = Screen(0, 0, 0, 64, 48, 0xFF224466);
   SWBWindowInfo w = Window(1, { 0, 0, 64, 48 }, { 0, 0, 64, 48 }, 0);
   SWBWindow_Define(&w);
   EXPECT_TRUE(fakeCore.watching[KVR_FRAME_WATCH_WINDOWS]);
   FakeCore_ClearCalls();
   Tick();
   ASSERT_EQ(presented[1].size(), 1u);
   EXPECT_EQ(Last(1).surface, sid);
   EXPECT_EQ(FakeCore_CountCalls("surfaceCopy"), 0u);
   EXPECT_FALSE(Rec(1)->ownImage);

   /* The software cursor needs an image of its own, redrawn whole. */
   SWBWinComp_SetSoftCursor(TRUE, 1);
   Tick();
   EXPECT_TRUE(Rec(1)->ownImage);
   EXPECT_EQ(Last(1).surface, Rec(1)->windowSurface);
   // Nothing on the screen changed between the ticks. The new image starts without contents, so
   // the switch itself must damage the whole window.
   EXPECT_EQ(RectText(Last(1).bounds), "0,0,64,48");
   EXPECT_EQ(Pixel(Rec(1)->windowSurface, 63, 47), 0xFF224466u);
   const KVRSurfaceRecord *rec = KVRRenderOps_GetSurface(Rec(1)->windowSurface);
   EXPECT_EQ(rec->format, 2u);
   EXPECT_EQ(rec->kind, 9u);
   EXPECT_EQ(rec->miscFlags, 8);

   /* Back to direct: the whole window is presented once more from the screen. */
   SWBWinComp_SetSoftCursor(FALSE, SWB_INVALID_ID);
   Tick();
   EXPECT_EQ(Last(1).surface, sid);
   EXPECT_EQ(RectText(Last(1).bounds), "0,0,64,48");
}


TEST_F(SWBCompTest, UncoveredPartsAreBlackAndOutsideTheClipTransparent)
{
   Screen(0, 0, 0, 50, 40, 0xFF00FF00);
   /* The desktop from x = 0 to 100: its right half has no screen. */
   SWBWindowInfo w = Window(1, { 0, 0, 100, 40 }, { 0, 0, 100, 40 });
   SWBWindow_Define(&w);
   Tick();
   uint32 image = Rec(1)->windowSurface;
   EXPECT_EQ(Pixel(image, 10, 10), 0xFF00FF00u);
   EXPECT_EQ(Pixel(image, 60, 10), 0xFF000000u);
   EXPECT_EQ(Pixel(image, 99, 39), 0xFF000000u);

   /* A clip region: only its rectangles are drawn, the rest stays transparent. */
   SWBClip *clip = SWBClip_Parse("0 0 20 20  30 30 50 40");
   w.clipRegion = clip;
   SWBWindow_Define(&w);
   Tick();
   // The surface id is read again after the window is redefined, since the compositor may have put
   // another surface in its place.
   image = Rec(1)->windowSurface;
   EXPECT_EQ(Pixel(image, 5, 5), 0xFF00FF00u);
   EXPECT_EQ(Pixel(image, 40, 35), 0xFF00FF00u);
   // Both points lie on the green screen but in neither clip rectangle. They read 0, with zero
   // alpha, unlike the opaque black of an area that no screen covers.
   EXPECT_EQ(Pixel(image, 25, 5), 0x00000000u);
   EXPECT_EQ(Pixel(image, 45, 10), 0x00000000u);

   /* Without the clip again the whole window is drawn. */
   w.clipRegion = NULL;
   SWBWindow_Define(&w);
   Tick();
   // The same two points turn green, which shows that dropping the clip redraws what was left out
   // and not only the former rectangles.
   EXPECT_EQ(Pixel(image, 25, 5), 0xFF00FF00u);
   EXPECT_EQ(Pixel(image, 45, 10), 0xFF00FF00u);
   SWBWindow_Destroy(SWBWindow_Get(1));
   SWBClip_Release(clip);
}


TEST_F(SWBCompTest, MovingTheCursorRedrawsItsOldPlace)
{
   Screen(0, 0, 0, 64, 64, 0xFF0000FF);
   SWBWindowInfo w = Window(1, { 0, 0, 64, 64 }, { 0, 0, 64, 64 }, 0);
   SWBWindow_Define(&w);
   // 4 x 4 pixels of four bytes, each 0xFF: opaque white, which stands out against the blue
   // screen.
   std::vector<uint8> white(4 * 4 * 4, 0xFF);
   SWBCursorDef def = {};
   def.type = RASTER_CURSOR_ALPHA;
   def.width = def.height = 4;
   def.alpha.pixels = white.data();
   SWBCursor_Define(&def);
   SWBCursorState st = { 1, 10, 10, SWB_INVALID_ID };
   SWBCursor_SetState(&st);
   SWBWinComp_SetSoftCursor(TRUE, SWB_INVALID_ID);
   Tick();
   uint32 image = Rec(1)->windowSurface;
   EXPECT_EQ(Pixel(image, 10, 10), 0xFFFFFFFFu);
   EXPECT_EQ(Pixel(image, 13, 13), 0xFFFFFFFFu);
   EXPECT_EQ(Pixel(image, 30, 30), 0xFF0000FFu);
   // The rectangle is the position plus the cursor's size, 10 + 4 = 14. It is remembered so that
   // the next frame knows which part to restore.
   EXPECT_EQ(RectText(Rec(1)->cursorRect), "10,10,14,14");

   st.x = st.y = 30;
   SWBCursor_SetState(&st);
   // No screen damage is added before this tick, so the blue that comes back at the old place is
   // due to the cursor's move alone.
   Tick();
   EXPECT_EQ(Pixel(image, 10, 10), 0xFF0000FFu);
   EXPECT_EQ(Pixel(image, 13, 13), 0xFF0000FFu);
   EXPECT_EQ(Pixel(image, 30, 30), 0xFFFFFFFFu);
   EXPECT_EQ(RectText(Rec(1)->cursorRect), "30,30,34,34");

   /* A mask cursor is drawn with AND, then XOR. */
   std::vector<uint8> andBits(4 * 4, 0), xorBits(4 * 4, 0xFF);
   // With AND bits of 0 the destination is cleared, and XOR bits of 1 then turn it white. Each row
   // of the 1-bit planes takes 4 bytes, so the four rows need 16.
   def.type = RASTER_CURSOR_MASK;
   def.mask.bitsPerPixel = 1;
   def.mask.andPlane = andBits.data();
   def.mask.xorPlane = xorBits.data();
   SWBCursor_Define(&def);
   FakeCore_ClearCalls();
   Tick();
   // One blit for each plane. Blending is not used for this kind of cursor.
   EXPECT_EQ(FakeCore_CountCalls("basicBitBlt"), 2u);
   EXPECT_EQ(Pixel(image, 31, 31) & 0xFFFFFF, 0xFFFFFFu);
}


TEST_F(SWBCompTest, RefreshLimitAndFractionalScale)
{
   EXPECT_EQ(swbWinComp.minPresentIntervalUs, 200000);
   Screen(0, 0, 0, 100, 100, 0xFF101010);
   SWBWindowInfo w = Window(1, { 0, 0, 100, 100 }, { 0, 0, 100, 100 }, 0);
   w.flags |= SWB_WINDOW_LIMIT_REFRESH_RATE;
   SWBWindow_Define(&w);
   Tick();
   ASSERT_EQ(presented[1].size(), 1u);

   // Only 30000 microseconds have passed since the first present, less than the 200000 allowed
   // between two, so the next tick must hold the window back.
   FakeCore_AdvanceClock(30000);
   Rect r = { 0, 0, 5, 5 };
   SWBScreenComp_AddDamage(0, &r);
   uint32 frames = fakeCore.frameRequests;
   Tick();
   EXPECT_EQ(presented[1].size(), 1u);
   // The held-back tick asks for another frame. Without that request the waiting damage might not
   // be shown until something else changed.
   EXPECT_EQ(fakeCore.frameRequests, frames + 1);
   // 30000 + 250000 = 280000 microseconds since the last present, which is past the limit.
   FakeCore_AdvanceClock(250000);
   Tick();
   EXPECT_EQ(presented[1].size(), 2u);
   SWBWindow_Destroy(SWBWindow_Get(1));

   /* 1.5 times the source width: the damage keeps its rectangles with feature 2. */
   SWBScreen_Destroy(SWBScreen_Get(0));
   Screen(0, 0, 0, 400, 400, 0xFF101010);
   w = Window(2, { 0, 0, 400, 400 }, { 0, 0, 600, 400 }, 0);
   SWBWindow_Define(&w);
   EXPECT_TRUE(Rec(2)->fractionalScale);
   EXPECT_TRUE(Rec(2)->scaled);
   Tick();
   // Two small squares in opposite corners, so a region that keeps its parts has 2 rectangles,
   // while one reduced to its bounds has 1 that covers nearly the whole image.
   Rect a = { 0, 0, 4, 4 }, b = { 300, 300, 304, 304 };
   SWBScreenComp_AddDamage(0, &a);
   SWBScreenComp_AddDamage(0, &b);
   FakeCore_ClearCalls();
   Tick();
   EXPECT_EQ(Last(2).rects, 2u);
   EXPECT_GT(FakeCore_CountCalls("windowScaleBlt"), 0u);
   // The last pixel of the 600 x 400 image has the screen's colour, so the scaled picture reaches
   // the far edges.
   EXPECT_EQ(Pixel(Rec(2)->windowSurface, 599, 399), 0xFF101010u);

   // The same damage as before, now without feature 2, is presented as a single rectangle. The
   // denial takes effect at the next tick without redefining the window.
   deniedFeatures = { 2 };
   SWBScreenComp_AddDamage(0, &a);
   SWBScreenComp_AddDamage(0, &b);
   Tick();
   EXPECT_EQ(Last(2).rects, 1u);

   /* A failed present keeps the damage and asks for another frame. */
   presentFails = true;
   SWBScreenComp_AddDamage(0, &a);
   frames = fakeCore.frameRequests;
   Tick();
   EXPECT_EQ(fakeCore.frameRequests, frames + 1);
   // Damage is dropped only after a successful present. The retry below adds none of its own and
   // still empties the region.
   EXPECT_NE(Rec(2)->presentDamage.numRects, 0u);
   presentFails = false;
   Tick();
   EXPECT_EQ(Rec(2)->presentDamage.numRects, 0u);
}


TEST_F(SWBCompTest, OverlaysAroundTheCursorAndDebugText)
{
   Screen(0, 0, 0, 256, 64, 0xFF000000);
   /* Bitmap 5 is 4 x 4 opaque red, bitmap 6 4 x 4 opaque green. */
   fakeCore.hooks.getWindowOverlay = [](SWBWinOverlayBitmap *b) {
      // Reserves 4 x 4 x 4 = 64 bytes before data is written, and the pitch below is 4 pixels x 4
      // bytes = 16.
      ASSERT_TRUE(SWBWinOverlay_ReserveBitmap(b, 64));
      b->width = b->height = 4;
      b->pitch = 16;
      b->imageSize = 64;
      uint32 colour = b->id == 5 ? 0xFFFF0000u : 0xFF00FF00u;
      for (uint32 i = 0; i < 16; i++) {
         memcpy(b->data + 4 * i, &colour, 4);
      }
   };
   SWBWindowInfo w = Window(1, { 0, 0, 256, 64 }, { 0, 0, 256, 64 }, 0);
   w.overlays[0] = { 5, 255, 0, { 10, 10, 14, 14 } };    /* below the cursor */
   w.overlays[1] = { 6, 255, 1, { 20, 20, 24, 24 } };    /* above it */
   w.overlays[2] = { 5, 255, 1, { 40, 40, 48, 48 } };    /* 8 x 8: never scaled */
   w.overlays[3] = { 6, 255, 1, { 254, 62, 258, 66 } };  /* outside the host */
   SWBWindow_Define(&w);

   std::vector<uint8> white(4 * 16 * 16, 0xFF);
   SWBCursorDef def = {};
   def.type = RASTER_CURSOR_ALPHA;
   def.width = def.height = 16;
   def.alpha.pixels = white.data();
   SWBCursor_Define(&def);
   // The 16 x 16 cursor at (8, 8) covers 8 to 24 both ways, so it overlaps the first two overlays
   // and the drawing order shows in the pixels.
   SWBCursorState st = { 1, 8, 8, SWB_INVALID_ID };
   SWBCursor_SetState(&st);
   SWBWinComp_SetSoftCursor(TRUE, SWB_INVALID_ID);
   FakeCore_ClearCalls();
   Tick();

   SWBWinCompWindow *r = Rec(1);
   uint32 image = r->windowSurface;
   std::vector<std::string> blends;
   for (const std::string &c : FakeCore_Calls()) {
      // Searching backwards from position 0 can match only at the start of the string, so this is
      // a prefix test.
      if (c.rfind("basicAlphaBlend(", 0) == 0) {
         blends.push_back(c);
      }
   }
   auto blend = [&](uint32 src) {
      return "basicAlphaBlend(" + std::to_string(src) + "," + std::to_string(image) + ")";
   };
   // The whole list is compared, so the order is checked and also that overlays 2 and 3 caused no
   // blend.
   EXPECT_EQ(blends, (std::vector<std::string>{ blend(r->overlays[0].surface),
                                                blend(r->cursorAlphaSurface),
                                                blend(r->overlays[1].surface) }));
   EXPECT_EQ(Pixel(image, 11, 11), 0xFFFFFFFFu);     /* under the cursor */
   EXPECT_EQ(Pixel(image, 21, 21), 0xFF00FF00u);     /* over it */
   EXPECT_EQ(Pixel(image, 41, 41), 0xFF000000u);
   EXPECT_TRUE(r->overlays[0].drawn);
   EXPECT_FALSE(r->overlays[2].drawn);

   /* The debug text from the glyph atlas. */
   kvrConfig.kvr_enableDebugTextOverlay = TRUE;
   SWBCursor_Clear();
   Tick();
   ASSERT_NE(swbWinComp.fontSurface, KVR_SURFACE_ID_NONE);
   const KVRSurfaceRecord *font = KVRRenderOps_GetSurface(swbWinComp.fontSurface);
   // 256 glyphs side by side, 8 pixels wide each, make 2048, so a character's code times 8 is the
   // left edge of its glyph.
   EXPECT_EQ(font->width, 2048u);
   EXPECT_EQ(font->height, 8u);
   const char *text = "Renderer: KVRBasicOps";
   for (uint32 i = 0; text[i] != '\0'; i++) {
      SCOPED_TRACE(i);
      for (uint32 y = 0; y < 8; y++) {
         for (uint32 x = 0; x < 8; x++) {
            // Compares each text cell with its glyph pixel by pixel. 'R' is code 82, so its glyph
            // starts at x = 656. The cast keeps a character above 127 from becoming a negative
            // offset.
            ASSERT_EQ(Pixel(image, 8 * i + x, y),
                      Pixel(swbWinComp.fontSurface, 8 * (uint8)text[i] + x, y));
         }
      }
   }
   // The text has 21 characters of 8 pixels, which gives the right edge of 168.
   EXPECT_EQ(RectText(r->debugTextRect), "0,0,168,8");
   uint32 whiteCount = 0;
   // Walks the 64 pixels of the first cell, with i % 8 as the column and i / 8 as the row. Some
   // but not all must be white, which rules out an empty or a solid glyph matching itself.
   for (uint32 i = 0; i < 64; i++) {
      whiteCount += Pixel(image, i % 8, i / 8) == 0xFFFFFFFFu;
   }
   EXPECT_GT(whiteCount, 0u);     /* 'R' in white on black */
   EXPECT_LT(whiteCount, 64u);
   kvrConfig.kvr_enableDebugTextOverlay = FALSE;
}


TEST_F(SWBCompTest, BackendSwitchPresentsTheSamePixels)
{
   uint32 sid = Screen(0, 0, 0, 40, 30, 0xFF345678);
   // The 40 x 30 screen is shown at 80 x 60, so the window needs an image of its own, and that
   // image has to be drawn again after the release.
   SWBWindowInfo w = Window(1, { 0, 0, 40, 30 }, { 0, 0, 80, 60 }, 0);
   SWBWindow_Define(&w);
   Tick();
   uint32 before = Rec(1)->windowSurface;
   SDrawImage a;
   KVRBasicOps_SurfaceImage(before, 0, 0, &a);
   // The bytes are copied out because the release below gives up the surface that a.data points
   // into. The sizes in a stay usable afterwards, but its data pointer does not.
   std::vector<uint8> saved(a.data, a.data + a.rowPitch * a.height);

   SWBScreenComp_ReleaseSurfaces();
   SWBWinComp_ReleaseAll();
   // The window's record outlives the release and is only marked inactive, which lets
   // SWBWinComp_RecreateAll bring it back.
   EXPECT_FALSE(Rec(1)->active);
   EXPECT_EQ(SWBScreenComp_GetScreenSurface(0), KVR_SURFACE_ID_NONE);
   // The release only detached the screen's surface, so the same id can be attached again. Screens
   // are restored before windows because window images are drawn from them.
   SWBScreenComp_SetScreenSurface(0, sid);
   SWBScreenComp_RestoreSurfaces();
   SWBWinComp_RecreateAll();
   Tick();

   SDrawImage b;
   KVRBasicOps_SurfaceImage(Rec(1)->windowSurface, 0, 0, &b);
   ASSERT_EQ(a.rowPitch * a.height, b.rowPitch * b.height);
   EXPECT_EQ(memcmp(saved.data(), b.data, saved.size()), 0);
   // Both copies describe the images by their layout. The saved one is then pointed at the kept
   // bytes, so the comparison does not touch the released surface.
   SDrawImage savedImage = a, now = b;
   savedImage.data = saved.data();
   savedImage.format = now.format = 1;     /* compared as X8R8G8B8 */
   EXPECT_EQ(SCompare_ImageError(&savedImage, &now), 0.0);
   EXPECT_EQ(Last(1).surface, Rec(1)->windowSurface);
}

} // namespace
