/*
 * kvrScreenShotMgr.cpp --
 *
 *    The screenshot manager. Requests wait in a queue of 16 until the next
 *    frame; the frame tick serves them after composition, under kvrLock
 *    and kvrScreenBufferLock, while frame watching on the screenshot slot
 *    keeps frames coming.
 *
 *    One image per screen is encoded straight from the screen's mapped
 *    surface as RGB. One image of all screens packs them together,
 *    removing the empty bands and columns between them, and is composed
 *    and encoded in strips of at most 16 MiB; it keeps its alpha channel
 *    where gaps stay transparent. Rows, strips and PNG bytes come from the
 *    Screenshot pool.
 */

#include <string.h>

#include <algorithm>
#include <vector>

#include "imageUtil.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrFrame.h"
#include "kvrMemMgr.h"
#include "kvrMemPools.h"
#include "kvrRenderOps.h"
#include "kvrScreenShotMgr.h"
#include "log.h"
#include "raster.h"
#include "svga3dFormat.h"
#include "swb.h"
#include "swbScreenComp.h"
#include "userlock.h"
#include "vm_assert.h"
#include "vmregion.h"

namespace {

constexpr uint32 BLACK = 0xFF000000;
constexpr uint32 DISABLED = 0xFFFF0000;   /* what disabled screenshots show */
constexpr uint32 GAP = 0;                 /* transparent */
constexpr uint64 STRIP_BYTES = 0x1000000;

struct Queue {
   KVRScreenShotRequest requests[KVR_SCREENSHOT_QUEUE_SIZE];
   uint32 count = 0;
};

Queue queue;


/* The PNG writer's buffer from the Screenshot pool. */

void *
PoolAlloc(void *, size_t size)
{
   return KVRMemMgr_Alloc(KVRMEMPOOL_SCREENSHOT, size);
}


void
PoolFree(void *, void *ptr)
{
   KVRMemMgr_Free(KVRMEMPOOL_SCREENSHOT, ptr);
}


void *
PoolRealloc(void *, void *ptr, size_t size)
{
   return KVRMemMgr_Realloc(KVRMEMPOOL_SCREENSHOT, ptr, size);
}


const ImageAllocator poolAllocator = { NULL, PoolAlloc, PoolFree, PoolRealloc };


bool
Disabled(void)
{
   return kvrConfig.kvr_disableScreenshots != FALSE;
}


PngWriterOptions
PngOptions(const KVRScreenShotRequest &req, bool keepAlpha)
{
   PngWriterOptions o = {};

   o.allocator = req.systemAllocator ? NULL : &poolAllocator;
   o.dropAlpha = !keepAlpha;
   if (req.fast) {
      o.setLevel = TRUE;
      o.level = 3;
      o.subFilter = TRUE;
   }
   return o;
}


void
FreePng(const KVRScreenShotRequest &req, uint8 *data)
{
   if (req.systemAllocator) {
      free(data);
   } else {
      KVRMemMgr_Free(KVRMEMPOOL_SCREENSHOT, data);
   }
}


KVRScreenShotScreen
ScreenRecord(const SWBScreenInfo &s)
{
   return { s.id, s.flags, s.width, s.height, s.x, s.y };
}


/* Formats whose pixels are four bytes, blue first: PNG rows as they are. */
bool
IsBGRX(uint32 format)
{
   return format == SVGA3D_X8R8G8B8 || format == SVGA3D_A8R8G8B8 ||
          format == SVGA3D_B8G8R8X8_UNORM || format == SVGA3D_B8G8R8A8_UNORM;
}


/*
 * Downloads the part of a screen surface that exists into a 32-bit
 * destination at (dx, dy): rows srcY.. of the screen, w × h pixels from
 * column 0. A surface smaller than the screen gives what it has.
 */
void
DownloadScreenPart(uint32 sid, const SDrawImage &dst, uint32 dx, uint32 dy, uint32 srcY,
                   uint32 w, uint32 h)
{
   const KVRSurfaceRecord *rec = KVRRenderOps_GetSurface(sid);
   if (rec == NULL || rec->format == 0 || srcY >= rec->height) {
      return;
   }
   w = std::min(w, rec->width);
   h = std::min(h, rec->height - srcY);
   if (w == 0 || h == 0) {
      return;
   }
   SurfaceImageRef ref = { sid, 0, 0 };
   SurfaceCopyBox box = { dx, dy, 0, w, h, 1, 0, srcY, 0 };
   KVRRenderOps_Download(&ref, &dst, &box);
}


/*
 * One screen, alone. Returns FALSE when the PNG could not be made; the
 * image is filled in otherwise.
 */
bool
CaptureScreen(const KVRScreenShotRequest &req, const SWBScreenInfo &s, KVRScreenShotImage *out)
{
   PngWriterOptions opts = PngOptions(req, false);
   PngWriter png;
   uint32 sid = SWBScreenComp_GetScreenSurface(s.id);
   bool haveSurface = sid != KVR_SURFACE_ID_NONE && !Disabled();

   if (!ImageUtil_PngWriterBegin32(&png, s.width, s.height, &opts)) {
      return false;
   }

   bool direct = false;
   KVRSurfaceMapping m = {};
   if (haveSurface) {
      SurfaceImageRef ref = { sid, 0, 0 };
      KVRRenderOps_MapImage(&ref, KVR_MAP_READ, &m);
      direct = m.image.data != NULL && IsBGRX(m.image.format) && m.image.width >= s.width &&
               m.image.height >= s.height && m.image.rowPitch >= (uint64)s.width * 4;
      if (direct) {
         for (uint32 y = 0; y < s.height; y++) {
            ImageUtil_PngWriterWriteRow32(&png, m.image.data + (size_t)y * m.image.rowPitch);
         }
      }
      KVRRenderOps_Unmap(&m);
   }

   if (!direct) {
      /*
       * A uniform image, or a surface that cannot be read as it is (another
       * format, or smaller than the screen): row by row through one row.
       */
      uint8 *row = (uint8 *)KVRMemMgr_Alloc(KVRMEMPOOL_SCREENSHOT, (uint64)s.width * 4);
      if (row == NULL) {
         uint8 *data;
         uint32 size;
         ImageUtil_PngWriterFinish32(&png, &data, &size);
         return false;
      }
      uint32 colour = Disabled() ? DISABLED : BLACK;
      SDrawImage dst = { SVGA3D_A8R8G8B8, s.width, 1, 1, s.width * 4, s.width * 4, row };
      Raster_FillRect(row, s.width * 4, 4, colour, 0, 0, s.width, 1);
      for (uint32 y = 0; y < s.height; y++) {
         if (haveSurface) {
            Raster_FillRect(row, s.width * 4, 4, colour, 0, 0, s.width, 1);
            DownloadScreenPart(sid, dst, 0, 0, y, s.width, 1);
         }
         ImageUtil_PngWriterWriteRow32(&png, row);
      }
      KVRMemMgr_Free(KVRMEMPOOL_SCREENSHOT, row);
   }

   uint8 *data = NULL;
   uint32 size = 0;
   if (!ImageUtil_PngWriterFinish32(&png, &data, &size)) {
      return false;
   }
   out->screen = ScreenRecord(s);
   out->desc = { s.width, s.height, 24 };
   out->data = data;
   out->size = size;
   return true;
}


/* A screen and where the packing put it. */
struct Placed {
   SWBScreenInfo screen;
   int64 x, y;     /* in the packed image */
};


/* The lengths of the uncovered runs before each start: the shift of a start. */
struct Gaps {
   std::vector<std::pair<int64, int64>> runs;   /* covered intervals, merged */

   void Build(std::vector<std::pair<int64, int64>> spans)
   {
      std::sort(spans.begin(), spans.end());
      for (const auto &s : spans) {
         if (!runs.empty() && s.first <= runs.back().second) {
            runs.back().second = std::max(runs.back().second, s.second);
         } else {
            runs.push_back(s);
         }
      }
   }
   /* Where a covered coordinate lands once every gap is removed. */
   int64 Map(int64 v) const
   {
      int64 packed = 0;
      for (const auto &r : runs) {
         if (v < r.second) {
            return packed + (v - r.first);
         }
         packed += r.second - r.first;
      }
      return packed;
   }
   int64 Length() const { return Map(runs.empty() ? 0 : runs.back().second); }
};


/*
 * All screens in one image: packed, then composed strip by strip. FALSE
 * leaves the result empty.
 */
void
CaptureCombined(const KVRScreenShotRequest &req, KVRScreenShotResult *result)
{
   std::vector<Placed> placed;
   std::vector<std::pair<int64, int64>> rows, cols;
   uint32 iter;

   SWBScreen_IterInit(&iter);
   for (SWBScreenInfo *s; (s = SWBScreen_IterNext(&iter)) != NULL;) {
      if (s->width == 0 || s->height == 0) {
         continue;
      }
      placed.push_back({ *s, 0, 0 });
      rows.emplace_back(s->y, (int64)s->y + s->height);
      cols.emplace_back(s->x, (int64)s->x + s->width);
   }
   Gaps rowGaps, colGaps;
   rowGaps.Build(rows);
   colGaps.Build(cols);
   for (Placed &p : placed) {
      p.x = colGaps.Map(p.screen.x);
      p.y = rowGaps.Map(p.screen.y);
   }
   int64 width = placed.empty() ? 1 : colGaps.Length();
   int64 height = placed.empty() ? 1 : rowGaps.Length();

   /* Alpha only when some part of the box stays uncovered. */
   bool covered = false;
   if (!placed.empty()) {
      Region region = {};
      Region_Init(&region);
      for (const Placed &p : placed) {
         Rect r;
         Rect_SetXYWH(&r, (int32)p.x, (int32)p.y, p.screen.width, p.screen.height);
         Region_UnionRect(&region, &r);
      }
      Rect box;
      Rect_SetXYWH(&box, 0, 0, (uint32)width, (uint32)height);
      covered = Region_ContainsRect(&region, &box) != FALSE;
      Region_Cleanup(&region);
   }

   const bool disabled = Disabled();
   PngWriterOptions opts = PngOptions(req, !covered);
   uint32 stripRows = (uint32)std::max<int64>(1, std::min<int64>(height,
                                                   (int64)STRIP_BYTES / (width * 4)));
   uint64 stripBytes = (uint64)stripRows * width * 4;
   uint8 *strip = NULL;
   PngWriter png;
   bool ok = false;

   if (width > MAX_INT32 || height > MAX_INT32) {
      /* Far beyond what a PNG writer takes: refused like a failed encoding. */
   } else if ((strip = (uint8 *)KVRMemMgr_Alloc(KVRMEMPOOL_SCREENSHOT, stripBytes)) == NULL) {
      Log_Warning("KVRScreenShotMgr: Failed to allocate memory for screenshot (bytes=%d)\n",
                  (int)std::min<uint64>(stripBytes, MAX_INT32));
   } else if (ImageUtil_PngWriterBegin32(&png, (uint32)width, (uint32)height, &opts)) {
      uint32 pitch = (uint32)width * 4;
      for (uint32 top = 0; top < (uint32)height; top += stripRows) {
         uint32 n = std::min<uint32>(stripRows, (uint32)height - top);
         SDrawImage dst = { SVGA3D_A8R8G8B8, (uint32)width, n, 1, pitch, pitch * n, strip };
         Raster_FillRect(strip, pitch, 4, disabled ? DISABLED : GAP, 0, 0, (uint32)width, n);
         for (const Placed &p : placed) {
            int64 y0 = std::max<int64>(p.y, top);
            int64 y1 = std::min<int64>(p.y + p.screen.height, (int64)top + n);
            if (y0 >= y1) {
               continue;
            }
            uint32 x = (uint32)p.x, y = (uint32)(y0 - top), h = (uint32)(y1 - y0);
            Raster_FillRect(strip, pitch, 4, disabled ? DISABLED : BLACK, x, y,
                            p.screen.width, h);
            uint32 sid = SWBScreenComp_GetScreenSurface(p.screen.id);
            if (!disabled && sid != KVR_SURFACE_ID_NONE) {
               DownloadScreenPart(sid, dst, x, y, (uint32)(y0 - p.y), p.screen.width, h);
               Raster_SetAlphaRect(strip, pitch, 0xFF, x, y, p.screen.width, h);
            }
         }
         for (uint32 r = 0; r < n; r++) {
            ImageUtil_PngWriterWriteRow32(&png, strip + (size_t)r * pitch);
         }
      }
      uint8 *data = NULL;
      uint32 size = 0;
      if (ImageUtil_PngWriterFinish32(&png, &data, &size)) {
         KVRScreenShotImage &im = result->images[0];
         im.screen = { KVR_SCREENSHOT_COMBINED_ID, KVR_SCREENSHOT_COMBINED_FLAGS,
                       (uint32)width, (uint32)height, 0, 0 };
         im.desc = { (uint32)width, (uint32)height, covered ? 24u : 32u };
         im.data = data;
         im.size = size;
         result->numImages = 1;
         ok = true;
      }
   }
   if (!ok) {
      Log_Warning("KVRScreenShotMgr: Failed to encode PNG\n");
      Log_Warning("KVRScreenShotMgr: Failed to capture bounding box screenshot wh=(%d, %d)\n",
                  (int)std::min<int64>(width, MAX_INT32), (int)std::min<int64>(height, MAX_INT32));
   }
   KVRMemMgr_Free(KVRMEMPOOL_SCREENSHOT, strip);
}


void
Capture(const KVRScreenShotRequest &req, KVRScreenShotResult *result)
{
   uint32 count = SWBScreen_Count();

   if (count == 0 || (count >= 2 && req.combine)) {
      CaptureCombined(req, result);
      return;
   }
   uint32 iter;
   SWBScreen_IterInit(&iter);
   for (SWBScreenInfo *s; (s = SWBScreen_IterNext(&iter)) != NULL;) {
      if (result->numImages == KVR_SCREENSHOT_MAX_IMAGES) {
         break;
      }
      if (!CaptureScreen(req, *s, &result->images[result->numImages])) {
         Log_Warning("KVRScreenShotMgr: Failed to capture screen %d\n", (int)s->id);
         continue;
      }
      result->numImages++;
   }
}


void
Release(const KVRScreenShotRequest &req, KVRScreenShotResult *result)
{
   for (uint32 i = 0; i < result->numImages; i++) {
      FreePng(req, result->images[i].data);
      result->images[i].data = NULL;
   }
   result->numImages = 0;
}

} // namespace


void
KVRScreenShotMgr_PowerOn(void)
{
   queue.count = 0;
}


Bool
KVRScreenShotMgr_Request(const KVRScreenShotRequest *request)
{
   if (request->callback == NULL || request->format != KVR_SCREENSHOT_FORMAT_PNG) {
      return FALSE;
   }
   if (queue.count == KVR_SCREENSHOT_QUEUE_SIZE) {
      Log_Warning("KVRScreenShotMgr:  Failed to Take Screenshot, Queue FULL\n");
      return FALSE;
   }
   queue.requests[queue.count++] = *request;
   KVRFrame_SetWatching(KVR_FRAME_WATCH_SCREENSHOT, TRUE);
   KVRFrame_RequestImmediate();
   return TRUE;
}


void
KVRScreenShotMgr_RunQueue(void)
{
   /*
    * The requests served now leave the queue first: one that a callback
    * makes waits for the next frame, and keeps the watch on.
    */
   Queue serving = queue;
   queue.count = 0;

   for (uint32 i = 0; i < serving.count; i++) {
      const KVRScreenShotRequest &req = serving.requests[i];
      KVRScreenShotResult result;
      memset(&result, 0, sizeof result);

      MXUser_AcquireExclLock(kvrLocks.kvrScreenBufferLock);
      Log_Info("KVRScreenShotMgr: Taking a screenshot\n");
      Capture(req, &result);
      req.callback(&result, req.callbackData);
      Release(req, &result);
      MXUser_ReleaseExclLock(kvrLocks.kvrScreenBufferLock);
   }
   if (queue.count == 0) {
      KVRFrame_SetWatching(KVR_FRAME_WATCH_SCREENSHOT, FALSE);
   }
}
