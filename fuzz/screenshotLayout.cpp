/*
 * Screenshots of guest screen layouts the input makes: up to sixteen
 * screens of any position (overlapping, apart, at negative coordinates),
 * with surfaces of their size, smaller, or none, taken one image per
 * screen or all combined, through the real window builder, screen
 * compositor and software renderer. Every image decodes to the size its
 * record gives, no combined image is larger than the screens' total
 * extent, and the Screenshot pool is empty afterwards. The images are
 * encoded on the screenshot thread; each input waits for its answer.
 */

#include <string.h>
#include <unistd.h>

#include <vector>

#include "fakeCore.h"
#include "fuzzUtil.h"
#include "hostinfo.h"
#include "imageUtil.h"
#include "kvr.h"
#include "kvrBasicOps.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "kvrMemPools.h"
#include "kvrRenderOps.h"
#include "kvrScreenShotMgr.h"
#include "logCapture.h"
#include "pollLoop.h"
#include "preference.h"
#include "renderMainInt.h"
#include "svga3dFormat.h"
#include "swb.h"
#include "swbScreenComp.h"

namespace {

LogCapture *capture;

void
Setup(void)
{
   FakeCore_Reset();
   FakeCore_InstallPollClock();
   KVRLock_Init();
   Preference_CreateStateSystemOnly();
   KVRConfig_Read();
   KVRMemMgrInitPoolData();
   KVRRenderOps_PowerOn();
   KVRRendererCaps caps;
   FUZZ_CHECK(KVRBasicOpsTable.startRenderer(&caps));
   KVRRenderOps_Install(&KVRBasicOpsTable);
   renderMainState.maxTextureSize = 4096;
   renderMainState.current = KVR_RENDERER_BASIC_OPS;
   capture = new LogCapture("capture", LOG_LEVEL_INFO);
   FUZZ_CHECK(capture->AttachAlone());
   SWB_Init();
   SWBScreenComp_PowerOn();
   KVRScreenShotMgr_PowerOn();
}


struct Expect {
   uint64 sumW = 0, sumH = 0;
   uint32 screens = 0;
   bool checked = false;
};


void
Check(const KVRScreenShotResult *result, void *data)
{
   Expect *e = (Expect *)data;
   e->checked = true;
   FUZZ_CHECK(result->numImages <= KVR_SCREENSHOT_MAX_IMAGES);
   for (uint32 i = 0; i < result->numImages; i++) {
      const KVRScreenShotImage &im = result->images[i];
      FUZZ_CHECK(im.desc.width == im.screen.width && im.desc.height == im.screen.height);
      if (im.screen.id == KVR_SCREENSHOT_COMBINED_ID) {
         FUZZ_CHECK(result->numImages == 1);
         FUZZ_CHECK(im.screen.x == 0 && im.screen.y == 0);
         FUZZ_CHECK(im.desc.width <= (e->sumW == 0 ? 1 : e->sumW));
         FUZZ_CHECK(im.desc.height <= (e->sumH == 0 ? 1 : e->sumH));
      }
      ImageRecord image = {};
      FUZZ_CHECK(ImageUtil_ReadPngBuffer(&image, im.data, im.size, IMAGE_PNG_READ_KEEP_ALPHA));
      FUZZ_CHECK(image.width == im.desc.width && image.height == im.desc.height);
      FUZZ_CHECK(image.bpp == im.desc.bitsPerPixel);
      ImageUtil_FreeData(&image);
   }
}

} // namespace


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool ready = (Setup(), true);
   (void)ready;
   FuzzByteReader in = { data, size };
   std::vector<uint32> surfaces;
   Expect expect;

   uint32 flags = in.Byte();
   uint32 count = in.Byte() % (SWB_MAX_SCREENS + 1);
   for (uint32 i = 0; i < count; i++) {
      SWBScreenInfo s = {};
      s.id = in.Byte() % SWB_MAX_SCREENS;
      /* Positions over a wide range, in steps that make gaps, overlaps and corners. */
      s.x = (int32)(int16)(in.Byte() << 8 | in.Byte()) * 16;
      s.y = (int32)(int16)(in.Byte() << 8 | in.Byte()) * 16;
      s.width = in.Byte() % 48;
      s.height = in.Byte() % 48;
      s.flags = in.Byte() & SWB_SCREEN_PRIMARY;
      uint32 surfaceKind = in.Byte() % 4;   /* 0 none, 1 its size, 2 smaller, 3 larger */
      if (s.width == 0 || s.height == 0) {
         continue;
      }
      SWBScreen_Define(&s);
      if (surfaceKind == 0) {
         continue;
      }
      uint32 w = surfaceKind == 2 ? 1 + s.width / 2 : surfaceKind == 3 ? s.width + 7 : s.width;
      uint32 h = surfaceKind == 2 ? 1 + s.height / 3 : surfaceKind == 3 ? s.height + 5 : s.height;
      SurfaceExtent extent = { w, h, 1 };
      uint32 sid = KVRRenderOps_DefineSurface(KVRRenderOps_Live(), 0x28, 0, 2, 0,
                                              KVR_SURFACE_KIND_HOSTED, SVGA3D_X8R8G8B8, 1, 1,
                                              0, 0, extent, 1, 0, NULL);
      surfaces.push_back(sid);
      SDrawImage image;
      KVRBasicOps_SurfaceImage(sid, 0, 0, &image);
      for (uint32 y = 0; y < h; y++) {
         memset(image.data + (size_t)y * image.rowPitch, (int)(in.Byte() | 1), w * 4);
      }
      SWBScreenComp_SetScreenSurface(s.id, sid);
   }
   uint32 iter;
   SWBScreen_IterInit(&iter);
   for (SWBScreenInfo *s; (s = SWBScreen_IterNext(&iter)) != NULL;) {
      expect.sumW += s->width;
      expect.sumH += s->height;
      expect.screens++;
   }

   kvrConfig.kvr_disableScreenshots = (flags & 4) != 0;
   KVRScreenShotRequest req = {};
   req.combine = (flags & 1) != 0;
   req.fast = (flags & 2) != 0;
   req.callback = Check;
   req.callbackData = &expect;
   req.format = KVR_SCREENSHOT_FORMAT_PNG;
   KVRLock_Acquire();
   FUZZ_CHECK(KVRScreenShotMgr_Request(&req));
   KVRScreenShotMgr_RunQueue();
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   /* The image is encoded on the screenshot thread and answered through the poll loop. */
   const int64 end = Hostinfo_MonotonicTimeNS() + 60 * 1000000000ll;
   while (!expect.checked && Hostinfo_MonotonicTimeNS() < end) {
      FakeCore_AdvanceClock(0);
      if (!expect.checked) {
         usleep(200);
      }
   }
   FUZZ_CHECK(expect.checked);

   SWBScreen_DestroyAll();
   for (uint32 sid : surfaces) {
      KVRRenderOps_DestroySurface(KVRRenderOps_Live(), sid);
   }
   FUZZ_CHECK(KVRMemMgr_GetPoolActive(KVRMEMPOOL_SCREENSHOT) == 0);
   FakeCore_ClearCalls();
   return 0;
}
