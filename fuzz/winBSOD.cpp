/*
 * The stop-screen text detector over a guest screen the input draws: font
 * cells, raw cells, stray pixels, damage rectangles anywhere (also
 * outside the screen), frames, clock steps and screen changes, through
 * the real window builder, screen compositor and software renderer.
 * Whatever the guest shows, only the screen is read, every log line has
 * the fixed form, and power-off leaves no memory and no poll callback.
 */

#include <string.h>

#include <string>

#include "fakeCore.h"
#include "fuzzUtil.h"
#include "glyphCells.h"
#include "kvr.h"
#include "kvrBasicOps.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "kvrRenderOps.h"
#include "logCapture.h"
#include "pollLoop.h"
#include "preference.h"
#include "renderMainInt.h"
#include "swb.h"
#include "swbScreenComp.h"
#include "winBSOD.h"

namespace {

/* Characters of the font: space, letters, digits and punctuation. */
const uint32 glyphs[] = {
   0x0F744682, 0x3FCBF596, 0xF015B65A, 0x72B9BE42, 0x2D0E19B3, 0xE928C4C4, 0x8052143B,
   0x5032A3C8, 0xCE108DD7, 0x89095C27,
};

// DrawCell takes entry 0 for set bits and entry 1 for clear ones, and each run starts with entry 1
// over the whole surface. Entries 2 and 4 equal entries 0 and 1 except for the top byte, so stray
// pixels also cover colours that differ in nothing else.
const uint32 colours[] = { 0xFFFFFFFF, 0xFF000082, 0x00FFFFFF, 0xFFFF0000, 0x80000082 };

LogCapture *capture;
uint32 surface;

// Runs once per process, so the surface, the log capture and the tick hooks are shared by all
// inputs. The preferences are set before KVRConfig_Read so that the read can see them.
void
Setup(void)
{
   FakeCore_Reset();
   FakeCore_InstallPollClock();
   KVRLock_Init();
   Preference_CreateStateSystemOnly();
   Preference_SetFromString("kvr.winbsod.enableWinBSODDetection=TRUE", TRUE);
   Preference_SetFromString("kvr.winbsod.requireVGA=FALSE", TRUE);
   KVRConfig_Read();
   KVRMemMgrInitPoolData();
   KVRRenderOps_PowerOn();
   KVRRendererCaps caps;
   FUZZ_CHECK(KVRBasicOpsTable.startRenderer(&caps));
   KVRRenderOps_Install(&KVRBasicOpsTable);
   renderMainState.maxTextureSize = 4096;
   renderMainState.current = KVR_RENDERER_BASIC_OPS;
   capture = new LogCapture("capture", LOG_LEVEL_INFO);
   capture->prefixFlags = 0;
   FUZZ_CHECK(capture->AttachAlone());
   fakeCore.tick.composeScreens = SWBScreenComp_ComposeScreens;
   fakeCore.tick.stopScreen = WinBSOD_Update;
   fakeCore.tick.clearComposedDamage = SWBScreenComp_ClearComposedDamage;
   SWB_Init();
   SWBScreenComp_PowerOn();
   SurfaceExtent size = { WINBSOD_WIDTH, WINBSOD_HEIGHT, 1 };
   surface = KVRRenderOps_DefineSurface(KVRRenderOps_Live(), 0x28, 0, 2, 0,
                                        KVR_SURFACE_KIND_HOSTED, 1, 1, 1, 0, 0, size, 1, 0,
                                        NULL);
}


// Does no range check: callers keep x and y inside the surface. It reports no damage either, so a
// pixel from op 2 changes the surface without telling the compositor.
void
SetPixel(uint32 x, uint32 y, uint32 colour)
{
   SDrawImage image;
   KVRBasicOps_SurfaceImage(surface, 0, 0, &image);
   memcpy(image.data + (size_t)y * image.rowPitch + 4 * x, &colour, 4);
}


// Cells lie 8 pixels apart across and 14 down, but 13 rows are drawn, so the 14th keeps its old
// pixels. Bit 0 is the leftmost pixel. For r = 2 and c = 3 the damage is left 24, top 28, right
// 32, bottom 41, with right and bottom exclusive.
void
DrawCell(uint32 r, uint32 c, const GlyphCell &cell)
{
   for (uint32 k = 0; k < 13; k++) {
      for (uint32 b = 0; b < 8; b++) {
         SetPixel(8 * c + b, 14 * r + k, (cell[k] >> b) & 1 ? colours[0] : colours[1]);
      }
   }
   Rect rect = { (int32)(8 * c), (int32)(14 * r), (int32)(8 * c + 8), (int32)(14 * r + 13) };
   SWBScreenComp_AddDamage(0, &rect);
}


SWBScreenInfo
ScreenInfo(uint32 id, uint32 w, uint32 h)
{
   SWBScreenInfo s = {};
   s.id = id;
   s.x = (int32)(id * 1000);
   s.width = w;
   s.height = h;
   return s;
}


/* Screen 0 at 640 x 480 on the surface, as the client shows it. */
void
DefineScreen0(void)
{
   SWBScreenInfo s = ScreenInfo(0, WINBSOD_WIDTH, WINBSOD_HEIGHT);
   SWBScreen_Define(&s);
   SWBScreenComp_SetScreenSurface(0, surface);
}


// Each case leaves screen 0 defined and bound to the surface, which is why the default case can
// destroy it without a lookup check.
void
ScreenChange(uint32 what)
{
   SWBScreenInfo s;
   switch (what % 4) {
   case 0:                                    /* resized away and back */
      s = ScreenInfo(0, 800, 600);
      SWBScreen_Define(&s);
      DefineScreen0();
      break;
   case 1:                                    /* a second screen */
      s = ScreenInfo(1, WINBSOD_WIDTH, WINBSOD_HEIGHT);
      SWBScreen_Define(&s);
      break;
   case 2:                                    /* the second screen goes */
      // The input may ask for this before it has made a second screen, or twice in a row.
      if (SWBScreen_Get(1) != NULL) {
         SWBScreen_Destroy(SWBScreen_Get(1));
      }
      break;
   default:                                   /* screen 0 goes and comes back */
      SWBScreen_Destroy(SWBScreen_Get(0));
      DefineScreen0();
      break;
   }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool ready = (Setup(), true);
   (void)ready;

   SurfaceImageRef ref = { surface, 0, 0 };
   SurfaceRect all = { 0, 0, WINBSOD_WIDTH, WINBSOD_HEIGHT };
   // The surface outlives an input, so cells left by the previous one are painted over before the
   // detector starts.
   KVRBasicOpsTable.basicColorFill(&ref, colours[1], &all);
   DefineScreen0();
   WinBSOD_PowerOn();

   FuzzByteReader in = { data, size };
   for (uint32 steps = 0; in.n > 0 && steps < 2000; steps++) {
      uint32 op = in.Byte();
      // One byte serves twice: its remainder picks the step, and in case 0 the whole value also
      // goes to GlyphCell_Forge. Bytes 0, 7 and 14 all draw a font cell, each with a different
      // second argument.
      switch (op % 7) {
      case 0: {
         uint32 r = in.Byte() % WINBSOD_LINES, c = in.Byte() % WINBSOD_COLUMNS;
         DrawCell(r, c, GlyphCell_Forge(glyphs[in.Byte() % 10], (uint8)op));
         break;
      }
      case 1: {
         uint32 r = in.Byte() % WINBSOD_LINES, c = in.Byte() % WINBSOD_COLUMNS;
         GlyphCell cell;
         for (uint8 &b : cell) {
            b = (uint8)in.Byte();
         }
         DrawCell(r, c, cell);
         break;
      }
      case 2: {
         uint32 x = (in.Byte() << 8 | in.Byte()) % WINBSOD_WIDTH;
         uint32 y = (in.Byte() << 8 | in.Byte()) % WINBSOD_HEIGHT;
         SetPixel(x, y, colours[in.Byte() % 5]);
         break;
      }
      case 3: {
         Rect rect;
         // The cast makes coordinates signed, so 0xFFFF becomes -1. Nothing orders the edges, so
         // inverted and empty rectangles occur too.
         rect.left = (int16)(in.Byte() << 8 | in.Byte());
         rect.top = (int16)(in.Byte() << 8 | in.Byte());
         rect.right = (int16)(in.Byte() << 8 | in.Byte());
         rect.bottom = (int16)(in.Byte() << 8 | in.Byte());
         SWBScreenComp_AddDamage(0, &rect);
         break;
      }
      case 4:
         KVRFrame_Tick();
         break;
      case 5:
         FakeCore_AdvanceClock((uint64)in.Byte() * 100000);
         break;
      default:
         ScreenChange(in.Byte());
         break;
      }
   }

   // The detector stops while the screens still exist. The pool and callback checks wait until the
   // whole teardown is done.
   WinBSOD_PowerOff();
   SWBScreen_DestroyAll();
   SWBScreenComp_ClearComposedDamage();
   FakeCore_AdvanceClock(0);
   FUZZ_CHECK(KVRMemMgr_GetPoolActive(KVRMEMPOOL_WINBSOD) == 0);
   FUZZ_CHECK(FakeCore_PollCallbackCount() == 0);
   for (const std::string &line : capture->Matching("WinBSOD: ")) {
      // The 97 characters are the 10 of the prefix, 2 at offset 10, 3 at offset 12, 80 of text
      // from offset 15 to 94, and the closing quote and newline at 95.
      FUZZ_CHECK(line.size() == 97 && line.compare(0, 10, "WinBSOD: (") == 0 &&
                 line.compare(12, 3, ") '") == 0 && line.compare(95, 2, "'\n") == 0);
   }
   // The capture lives on, so lines kept here would be checked again with the next input.
   capture->lines.clear();
   return 0;
}
