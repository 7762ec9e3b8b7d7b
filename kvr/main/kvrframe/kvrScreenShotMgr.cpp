/*
 * kvrScreenShotMgr.cpp --
 *
 *    The screenshot manager. Requests wait in a queue of 16 until the next
 *    frame; the frame tick captures them after composition, under kvrLock
 *    and kvrScreenBufferLock, while frame watching on the screenshot slot
 *    keeps frames coming.
 *
 *    The tick only copies pixels: one image per screen is copied from the
 *    screen's mapped surface, one image of all screens packs them
 *    together, removing the empty bands and columns between them, and is
 *    composed strip by strip (of at most 16 MiB each) into the capture;
 *    it keeps its alpha channel where gaps stay transparent. The PNG
 *    encoding, which takes a third of a second at 1080p and ten seconds
 *    at the largest screen size, runs on the screenshot thread; its end is
 *    posted back to the poll loop, and the callbacks run there, on the
 *    core thread under kvrLock, in the order the requests came.
 *
 *    One capture serves every queued request with the same options. At
 *    most two captures hold pixels at once: the one being encoded and one
 *    waiting for it; requests beyond them stay queued. A capture larger
 *    than DIRECT_BYTES is taken into a buffer that the screenshot thread
 *    has mapped and touched first, since the first writes into a fresh
 *    gigabyte take the thread most of a second. Capture buffers are
 *    mapped outside the pools (the largest screen alone fills the
 *    Screenshot pool's parent); rows of uniform images and PNG bytes come
 *    from the Screenshot pool.
 *
 *    While the role is still filling the screens' surfaces for a new
 *    layout, over several frames, they do not hold the guest's screen:
 *    captures wait for the frame that finishes them.
 *
 *    Power-off stops the encoding under way and answers every request
 *    still waiting with no image.
 */

#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "imageUtil.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrFrame.h"
#include "kvrMemMgr.h"
#include "kvrMemPools.h"
#include "kvrRenderOps.h"
#include "kvrRole.h"
#include "kvrScreenShotMgr.h"
#include "log.h"
#include "pollLoop.h"
#include "raster.h"
#include "svga3dFormat.h"
#include "swb.h"
#include "swbScreenComp.h"
#include "userlock.h"
#include "vm_assert.h"
#include "vmregion.h"
#include "vthread.h"

namespace {

constexpr uint32 BLACK = 0xFF000000;
constexpr uint32 DISABLED = 0xFFFF0000;   /* what disabled screenshots show */
constexpr uint32 GAP = 0;                 /* transparent */
constexpr uint64 STRIP_BYTES = 0x1000000;

/*
 * Captures up to this size are mapped by the tick itself; the first
 * writes into the 8 MB of a 1080p screen alone take milliseconds.
 */
constexpr uint64 DIRECT_BYTES = 1u << 20;
/* The most one capture holds: two screens of the largest size. */
constexpr uint64 MAX_CAPTURE_BYTES = 2ull * 16384 * 16384 * 4;
/* Captures holding pixels at once: one being encoded, one waiting. */
constexpr uint32 MAX_BUFFERS = 2;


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


bool
SameOptions(const KVRScreenShotRequest &a, const KVRScreenShotRequest &b)
{
   return a.combine == b.combine && a.fast == b.fast && a.systemAllocator == b.systemAllocator;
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


/* Capture buffers: anonymous mappings, touched first when asked. */

struct Buffer {
   uint8 *data = NULL;
   uint64 size = 0;
};


Buffer
MapBuffer(uint64 size, bool touch)
{
   void *p = mmap(NULL, size, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | (touch ? MAP_POPULATE : 0), -1, 0);
   if (p == MAP_FAILED) {
      return {};
   }
   return { (uint8 *)p, size };
}


void
UnmapBuffer(Buffer *b)
{
   if (b->data != NULL) {
      munmap(b->data, b->size);
   }
   *b = {};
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
 * One image of a capture: where its pixels are (width × 4 bytes a row),
 * or the colour of a uniform one.
 */
struct Image {
   KVRScreenShotScreen screen;
   bool combined = false;
   bool keepAlpha = false;
   bool failed = false;      /* the pixels could not be had */
   int64 width = 0, height = 0;
   uint64 offset = 0;        /* of the pixels in the capture buffer */
   bool uniform = false;
   uint32 colour = 0;
   /* What the tick needs to copy the pixels. */
   uint32 sid = KVR_SURFACE_ID_NONE;
   std::vector<Placed> placed;
};


/* What a capture holds: its images, planned before any pixel is copied. */
struct Plan {
   std::vector<Image> images;
   uint64 bytes = 0;
};


/*
 * All screens in one image: packed, one image of the packed size whose
 * pixels the tick composes.
 */
void
PlanCombined(Plan *plan)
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
   Image im;
   im.combined = true;
   im.width = placed.empty() ? 1 : colGaps.Length();
   im.height = placed.empty() ? 1 : rowGaps.Length();

   /* Alpha only when some part of the box stays uncovered. */
   bool covered = false;
   if (!placed.empty() && im.width <= MAX_INT32 && im.height <= MAX_INT32) {
      Region region = {};
      Region_Init(&region);
      for (const Placed &p : placed) {
         Rect r;
         Rect_SetXYWH(&r, (int32)p.x, (int32)p.y, p.screen.width, p.screen.height);
         Region_UnionRect(&region, &r);
      }
      Rect box;
      Rect_SetXYWH(&box, 0, 0, (uint32)im.width, (uint32)im.height);
      covered = Region_ContainsRect(&region, &box) != FALSE;
      Region_Cleanup(&region);
   }
   im.keepAlpha = !covered;
   im.screen = { KVR_SCREENSHOT_COMBINED_ID, KVR_SCREENSHOT_COMBINED_FLAGS,
                 (uint32)std::min<int64>(im.width, MAX_UINT32),
                 (uint32)std::min<int64>(im.height, MAX_UINT32), 0, 0 };
   im.placed = std::move(placed);
   if (im.width > MAX_INT32 || im.height > MAX_INT32) {
      /* Far beyond what a PNG writer takes: refused like a failed encoding. */
      im.failed = true;
   } else {
      plan->bytes = (uint64)im.width * im.height * 4;
   }
   plan->images.push_back(std::move(im));
}


/* One image per screen: a copy of each surface, or a uniform image. */
void
PlanScreens(Plan *plan)
{
   uint32 iter;

   SWBScreen_IterInit(&iter);
   for (SWBScreenInfo *s; (s = SWBScreen_IterNext(&iter)) != NULL;) {
      if (plan->images.size() == KVR_SCREENSHOT_MAX_IMAGES) {
         break;
      }
      Image im;
      im.screen = ScreenRecord(*s);
      im.width = s->width;
      im.height = s->height;
      im.sid = SWBScreenComp_GetScreenSurface(s->id);
      if (im.sid == KVR_SURFACE_ID_NONE || Disabled()) {
         im.uniform = true;
         im.colour = Disabled() ? DISABLED : BLACK;
      } else {
         im.offset = plan->bytes;
         plan->bytes += (uint64)s->width * s->height * 4;
      }
      plan->images.push_back(std::move(im));
   }
}


Plan
MakePlan(const KVRScreenShotRequest &req)
{
   Plan plan;
   uint32 count = SWBScreen_Count();

   if (count == 0 || (count >= 2 && req.combine)) {
      PlanCombined(&plan);
   } else {
      PlanScreens(&plan);
   }
   return plan;
}


/* Copies one screen's surface into its rows of the buffer. */
void
CopyScreen(Image &im, uint8 *pixels)
{
   uint32 w = (uint32)im.width, h = (uint32)im.height;
   uint64 pitch = (uint64)w * 4;
   bool direct = false;
   KVRSurfaceMapping m = {};
   SurfaceImageRef ref = { im.sid, 0, 0 };

   KVRRenderOps_MapImage(&ref, KVR_MAP_READ, &m);
   direct = m.image.data != NULL && IsBGRX(m.image.format) && m.image.width >= w &&
            m.image.height >= h && m.image.rowPitch >= pitch;
   if (direct) {
      for (uint32 y = 0; y < h; y++) {
         memcpy(pixels + y * pitch, m.image.data + (size_t)y * m.image.rowPitch, pitch);
      }
   }
   KVRRenderOps_Unmap(&m);
   if (!direct) {
      /* Another format, or smaller than the screen: what it has over black. */
      SDrawImage dst = { SVGA3D_A8R8G8B8, w, h, 1, (uint32)pitch, (uint32)(pitch * h), pixels };
      Raster_FillRect(pixels, (uint32)pitch, 4, BLACK, 0, 0, w, h);
      DownloadScreenPart(im.sid, dst, 0, 0, 0, w, h);
   }
}


/* Composes the combined image strip by strip, as many rows as 16 MiB hold. */
void
ComposeCombined(Image &im, uint8 *pixels)
{
   const bool disabled = Disabled();
   uint32 width = (uint32)im.width, height = (uint32)im.height;
   uint32 pitch = width * 4;
   uint32 stripRows = (uint32)std::max<int64>(1, std::min<int64>(height,
                                                   (int64)STRIP_BYTES / ((int64)width * 4)));

   for (uint32 top = 0; top < height; top += stripRows) {
      uint32 n = std::min<uint32>(stripRows, height - top);
      uint8 *strip = pixels + (uint64)top * pitch;
      SDrawImage dst = { SVGA3D_A8R8G8B8, width, n, 1, pitch, pitch * n, strip };
      Raster_FillRect(strip, pitch, 4, disabled ? DISABLED : GAP, 0, 0, width, n);
      for (const Placed &p : im.placed) {
         int64 y0 = std::max<int64>(p.y, top);
         int64 y1 = std::min<int64>(p.y + p.screen.height, (int64)top + n);
         if (y0 >= y1) {
            continue;
         }
         uint32 x = (uint32)p.x, y = (uint32)(y0 - top), h = (uint32)(y1 - y0);
         Raster_FillRect(strip, pitch, 4, disabled ? DISABLED : BLACK, x, y, p.screen.width, h);
         uint32 sid = SWBScreenComp_GetScreenSurface(p.screen.id);
         if (!disabled && sid != KVR_SURFACE_ID_NONE) {
            DownloadScreenPart(sid, dst, x, y, (uint32)(y0 - p.y), p.screen.width, h);
            Raster_SetAlphaRect(strip, pitch, 0xFF, x, y, p.screen.width, h);
         }
      }
   }
}


/* The pixels of every image of the plan into the buffer (NULL: none could be had). */
void
CopyPixels(Plan &plan, uint8 *buffer)
{
   for (Image &im : plan.images) {
      if (im.failed || im.uniform) {
         continue;
      }
      if (buffer == NULL) {
         im.failed = true;
         if (im.combined) {
            Log_Warning("KVRScreenShotMgr: Failed to allocate memory for screenshot "
                        "(bytes=%d)\n", (int)std::min<uint64>(plan.bytes, MAX_INT32));
         }
      } else if (im.combined) {
         ComposeCombined(im, buffer);
      } else {
         CopyScreen(im, buffer + im.offset);
      }
   }
}


/*
 * One capture: the requests it serves share their options; its images
 * are encoded by the screenshot thread into the result.
 */
struct Job {
   KVRScreenShotRequest options;
   std::vector<Image> images;
   Buffer buffer;
   KVRScreenShotResult result;
   bool counted = false;     /* its buffer is one of the manager's buffers */
   bool encoded = false;
   uint32 waiting = 0;       /* requests still to be answered with the result */
};


/* A request accepted and not yet answered; job is NULL while it is queued. */
struct Entry {
   KVRScreenShotRequest request;
   Job *job;
};


/* What the screenshot thread is asked to do, and what it hands back. */
struct Task {
   enum Kind { PREPARE, ENCODE } kind;
   uint64 bytes;     /* PREPARE: the buffer's size */
   Job *job;         /* ENCODE */
};

struct Done {
   Task::Kind kind;
   Buffer buffer;    /* PREPARE: the touched buffer, empty when none could be had */
   Job *job;
};


struct Manager {
   /* Core thread, kvrLock held. */
   std::deque<Entry> entries;     /* in request order */
   uint32 queued = 0;             /* entries not yet captured */
   std::vector<Job *> jobs;       /* every job not yet answered in full */
   Buffer spare;                  /* a touched buffer, ready for the next capture */
   bool preparing = false;
   bool prepareFailed = false;    /* the thread could not map the last buffer asked for */
   bool closing = false;          /* power-off answers what waits; nothing new is taken */
   uint32 buffers = 0;            /* capture buffers mapped or asked for */
   bool threadStarted = false;
   VThreadID thread = 0;

   /* Shared with the screenshot thread. */
   std::mutex mutex;
   std::condition_variable wake;
   std::deque<Task> tasks;
   std::vector<Done> done;
   bool posted = false;           /* the poll callback that takes done is registered */
   bool stop = false;
   std::atomic<bool> abandon{false};
};

/*
 * Never destroyed: a process that exits while powered on (its pipe to the
 * user interface lost, say) still has the screenshot thread waiting on the
 * condition variable, and destroying a condition variable that a thread
 * waits on blocks the exit for ever.
 */
Manager &mgr = *new Manager;


/* Encoding, on the screenshot thread. */

bool
Abandoned(void)
{
   return mgr.abandon.load(std::memory_order_relaxed);
}


/* Writes rows and finishes; FALSE when any step failed or the job was abandoned. */
bool
WriteRows(PngWriter *png, const uint8 *pixels, uint64 pitch, uint32 height, uint8 **data,
          uint32 *size)
{
   bool ok = true;
   for (uint32 y = 0; ok && y < height; y++) {
      ok = !Abandoned() && ImageUtil_PngWriterWriteRow32(png, pixels + y * pitch);
   }
   if (!ImageUtil_PngWriterFinish32(png, data, size)) {
      return false;
   }
   if (!ok) {
      /* Abandoned after the last row: the finished bytes are not wanted. */
      return false;
   }
   return true;
}


bool
EncodeScreen(const Job &job, const Image &im, KVRScreenShotImage *out)
{
   PngWriterOptions opts = PngOptions(job.options, false);
   PngWriter png;
   uint32 w = (uint32)im.width, h = (uint32)im.height;
   uint8 *data = NULL;
   uint32 size = 0;

   if (im.failed || !ImageUtil_PngWriterBegin32(&png, w, h, &opts)) {
      return false;
   }
   if (im.uniform) {
      uint8 *row = (uint8 *)KVRMemMgr_Alloc(KVRMEMPOOL_SCREENSHOT, (uint64)w * 4);
      if (row == NULL) {
         ImageUtil_PngWriterFinish32(&png, &data, &size);
         return false;
      }
      Raster_FillRect(row, w * 4, 4, im.colour, 0, 0, w, 1);
      bool ok = WriteRows(&png, row, 0, h, &data, &size);
      KVRMemMgr_Free(KVRMEMPOOL_SCREENSHOT, row);
      if (!ok) {
         FreePng(job.options, data);
         return false;
      }
   } else if (!WriteRows(&png, job.buffer.data + im.offset, (uint64)w * 4, h, &data, &size)) {
      FreePng(job.options, data);
      return false;
   }
   out->screen = im.screen;
   out->desc = { w, h, 24 };
   out->data = data;
   out->size = size;
   return true;
}


void
EncodeCombined(Job &job, const Image &im)
{
   PngWriterOptions opts = PngOptions(job.options, im.keepAlpha);
   PngWriter png;
   uint8 *data = NULL;
   uint32 size = 0;
   bool ok = false;

   if (!im.failed && ImageUtil_PngWriterBegin32(&png, (uint32)im.width, (uint32)im.height,
                                                &opts)) {
      ok = WriteRows(&png, job.buffer.data, (uint64)im.width * 4, (uint32)im.height, &data,
                     &size);
      if (!ok) {
         FreePng(job.options, data);
      }
   }
   if (ok) {
      KVRScreenShotImage &out = job.result.images[0];
      out.screen = im.screen;
      out.desc = { (uint32)im.width, (uint32)im.height, im.keepAlpha ? 32u : 24u };
      out.data = data;
      out.size = size;
      job.result.numImages = 1;
   } else if (!Abandoned()) {
      Log_Warning("KVRScreenShotMgr: Failed to encode PNG\n");
      Log_Warning("KVRScreenShotMgr: Failed to capture bounding box screenshot wh=(%d, %d)\n",
                  (int)std::min<int64>(im.width, MAX_INT32),
                  (int)std::min<int64>(im.height, MAX_INT32));
   }
}


void
Encode(Job &job)
{
   for (const Image &im : job.images) {
      if (Abandoned()) {
         break;
      }
      if (im.combined) {
         EncodeCombined(job, im);
      } else if (EncodeScreen(job, im, &job.result.images[job.result.numImages])) {
         job.result.numImages++;
      } else if (!Abandoned()) {
         Log_Warning("KVRScreenShotMgr: Failed to capture screen %d\n", (int)im.screen.id);
      }
   }
   /* The pixels are no longer needed: the next capture may have their room. */
   UnmapBuffer(&job.buffer);
}


void TakeDone(void *clientData);


/* Hands a finished task back to the core thread. Screenshot thread. */
void
Post(const Done &d)
{
   std::lock_guard<std::mutex> guard(mgr.mutex);
   mgr.done.push_back(d);
   if (!mgr.posted) {
      mgr.posted = true;
      Poll_AddRealTimeCallback(TakeDone, NULL, 0, FALSE, NULL);
   }
}


void
ThreadMain(void *clientData)
{
   (void)clientData;
   for (;;) {
      Task task;
      {
         std::unique_lock<std::mutex> lock(mgr.mutex);
         mgr.wake.wait(lock, [] { return mgr.stop || !mgr.tasks.empty(); });
         if (mgr.stop) {
            return;
         }
         task = mgr.tasks.front();
         mgr.tasks.pop_front();
      }
      if (task.kind == Task::PREPARE) {
         Post({ Task::PREPARE, MapBuffer(task.bytes, true), NULL });
      } else {
         Encode(*task.job);
         Post({ Task::ENCODE, {}, task.job });
      }
   }
}


bool
Hand(const Task &task)
{
   if (!mgr.threadStarted) {
      if (!VThread_Create(ThreadMain, NULL, "screenshot", 0, &mgr.thread)) {
         return false;
      }
      mgr.threadStarted = true;
   }
   std::lock_guard<std::mutex> guard(mgr.mutex);
   mgr.tasks.push_back(task);
   mgr.wake.notify_one();
   return true;
}


/* Answering, on the core thread. */

void
ReleaseResult(Job *job)
{
   for (uint32 i = 0; i < job->result.numImages; i++) {
      FreePng(job->options, job->result.images[i].data);
      job->result.images[i].data = NULL;
   }
   job->result.numImages = 0;
}


void
DeleteJob(Job *job)
{
   ReleaseResult(job);
   UnmapBuffer(&job->buffer);
   mgr.jobs.erase(std::find(mgr.jobs.begin(), mgr.jobs.end(), job));
   delete job;
}


/* Answers the requests at the head whose images are ready, in request order. */
void
Answer(void)
{
   while (!mgr.entries.empty() && mgr.entries.front().job != NULL &&
          mgr.entries.front().job->encoded) {
      Entry e = mgr.entries.front();
      mgr.entries.pop_front();
      e.request.callback(&e.job->result, e.request.callbackData);
      if (--e.job->waiting == 0) {
         DeleteJob(e.job);
      }
   }
}


/* The screenshot thread's finished tasks. Poll callback on the core thread. */
void
TakeDone(void *clientData)
{
   (void)clientData;
   std::vector<Done> finished;

   KVRLock_Acquire();
   {
      std::lock_guard<std::mutex> guard(mgr.mutex);
      finished.swap(mgr.done);
      mgr.posted = false;
   }
   for (Done &d : finished) {
      if (d.kind == Task::PREPARE) {
         mgr.preparing = false;
         if (d.buffer.data == NULL) {
            mgr.buffers--;
            mgr.prepareFailed = true;
         } else {
            mgr.spare = d.buffer;
         }
      } else {
         d.job->encoded = true;
         mgr.buffers -= d.job->counted ? 1 : 0;
      }
   }
   Answer();
   if (mgr.queued > 0) {
      /* A buffer is ready, or room for one: the next frame captures. */
      KVRFrame_RequestImmediate();
   }
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}


/*
 * The buffer for a capture of that many bytes: the spare one when it is
 * large enough, a fresh mapping when it is small; false when the capture
 * must wait for one (the screenshot thread is asked to prepare it).
 * An empty buffer with true means no pixels could be had.
 */
bool
TakeBuffer(uint64 bytes, Buffer *out)
{
   *out = {};
   if (bytes == 0) {
      return true;
   }
   if (mgr.spare.data != NULL && mgr.spare.size >= bytes) {
      *out = mgr.spare;
      mgr.spare = {};
      return true;
   }
   if (mgr.spare.data != NULL) {
      /* Taken for a smaller layout. */
      UnmapBuffer(&mgr.spare);
      mgr.buffers--;
   }
   if (bytes > MAX_CAPTURE_BYTES || mgr.prepareFailed) {
      mgr.prepareFailed = false;
      return true;
   }
   if (mgr.preparing || mgr.buffers >= MAX_BUFFERS) {
      return false;
   }
   if (bytes <= DIRECT_BYTES) {
      *out = MapBuffer(bytes, false);
      mgr.buffers += out->data != NULL;
      return true;
   }
   if (!Hand({ Task::PREPARE, bytes, NULL })) {
      return true;
   }
   mgr.preparing = true;
   mgr.buffers++;
   return false;
}


/*
 * Captures for the first queued request, and for every queued one with
 * its options; FALSE when it has to wait for a buffer.
 */
bool
CaptureNext(void)
{
   auto first = std::find_if(mgr.entries.begin(), mgr.entries.end(),
                             [](const Entry &e) { return e.job == NULL; });
   const KVRScreenShotRequest options = first->request;
   Plan plan = MakePlan(options);
   Buffer buffer;

   if (!TakeBuffer(plan.bytes, &buffer)) {
      return false;
   }
   Job *job = new Job();
   job->options = options;
   memset(&job->result, 0, sizeof job->result);
   MXUser_AcquireExclLock(kvrLocks.kvrScreenBufferLock);
   for (Entry &e : mgr.entries) {
      if (e.job == NULL && SameOptions(e.request, options)) {
         Log_Info("KVRScreenShotMgr: Taking a screenshot\n");
         e.job = job;
         job->waiting++;
         mgr.queued--;
      }
   }
   CopyPixels(plan, buffer.data);
   MXUser_ReleaseExclLock(kvrLocks.kvrScreenBufferLock);
   job->images = std::move(plan.images);
   job->buffer = buffer;
   job->counted = buffer.data != NULL;
   mgr.jobs.push_back(job);
   if (!Hand({ Task::ENCODE, 0, job })) {
      /* No thread: encoded here, as a last resort. */
      Encode(*job);
      job->encoded = true;
      mgr.buffers -= job->counted ? 1 : 0;
   }
   return true;
}

} // namespace


void
KVRScreenShotMgr_PowerOn(void)
{
   mgr.entries.clear();
   mgr.queued = 0;
   mgr.abandon = false;
   mgr.stop = false;
}


void
KVRScreenShotMgr_PowerOff(void)
{
   if (mgr.threadStarted) {
      {
         std::lock_guard<std::mutex> guard(mgr.mutex);
         mgr.stop = true;
         mgr.abandon = true;
         mgr.wake.notify_one();
      }
      VThread_Destroy(mgr.thread);
      mgr.threadStarted = false;
      mgr.thread = 0;
   }
   if (mgr.posted) {
      Poll_RemoveRealTimeCallback(TakeDone, NULL, FALSE);
      mgr.posted = false;
   }
   for (Done &d : mgr.done) {
      UnmapBuffer(&d.buffer);
   }
   mgr.done.clear();
   mgr.tasks.clear();
   UnmapBuffer(&mgr.spare);
   mgr.preparing = false;
   mgr.prepareFailed = false;
   mgr.buffers = 0;

   /*
    * Every request still waiting is answered as a failed one; one that a
    * callback makes now is refused.
    */
   mgr.closing = true;
   KVRScreenShotResult none;
   memset(&none, 0, sizeof none);
   while (!mgr.entries.empty()) {
      Entry e = mgr.entries.front();
      mgr.entries.pop_front();
      e.request.callback(&none, e.request.callbackData);
   }
   while (!mgr.jobs.empty()) {
      DeleteJob(mgr.jobs.back());
   }
   mgr.queued = 0;
   mgr.closing = false;
   mgr.abandon = false;
   mgr.stop = false;
   KVRFrame_SetWatching(KVR_FRAME_WATCH_SCREENSHOT, FALSE);
}


Bool
KVRScreenShotMgr_Request(const KVRScreenShotRequest *request)
{
   if (request->callback == NULL || request->format != KVR_SCREENSHOT_FORMAT_PNG ||
       mgr.closing) {
      return FALSE;
   }
   if (mgr.queued == KVR_SCREENSHOT_QUEUE_SIZE) {
      Log_Warning("KVRScreenShotMgr:  Failed to Take Screenshot, Queue FULL\n");
      return FALSE;
   }
   mgr.entries.push_back({ *request, NULL });
   mgr.queued++;
   KVRFrame_SetWatching(KVR_FRAME_WATCH_SCREENSHOT, TRUE);
   KVRFrame_RequestImmediate();
   return TRUE;
}


void
KVRScreenShotMgr_RunQueue(void)
{
   /*
    * Surfaces still being filled for a new layout do not hold the guest's
    * screen yet: the capture waits for the frame that finishes them.
    */
   while (mgr.queued > 0 && KVRRole_ScreensFilled() && CaptureNext()) {
   }
   /* Images encoded here, without a thread, are answered at once. */
   Answer();
   if (mgr.queued == 0) {
      KVRFrame_SetWatching(KVR_FRAME_WATCH_SCREENSHOT, FALSE);
   }
}
