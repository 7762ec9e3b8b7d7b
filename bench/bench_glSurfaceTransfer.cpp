/*
 * Pixels moving between the CPU and the GL renderer's textures on llvmpipe
 * (EGL, surfaceless; one run measures every path):
 *
 *  - surfaceUpload of a 1920 x 1080 BGRX frame, whole and as 64 x 64
 *    tiles: the direct transfer, a mapping of a format the GL keeps in
 *    another form (X8L8V8U8, converted on the CPU on the way), a mapping
 *    of BGRX itself (the mapping's own cost), and memcpy of the same
 *    bytes into memory;
 *  - surfaceDownload of the frame by the same paths;
 *  - a 1920 x 1080 RGBA8 copy between two textures by glCopyImageSubData
 *    and by the round trip through transfer memory (download and upload).
 *
 * The mapping paths are what a surface upload and download do when the
 * direct transfer declines: map the box, convert or copy into it, unmap.
 * Each path runs once before measuring, its result read back and compared
 * with the source. Every iteration of a GL path ends with glFinish, so the
 * GL's work is inside the time, and the time is the wall clock's: the
 * rasteriser's threads do part of the work.
 */

#include <benchmark/benchmark.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "benchGLManager.h"
#include "GLSurface.h"
#include "glSlotWrap.h"
#include "svga3dConvert.h"
#include "ulvo.h"

namespace {

constexpr uint32 kW = 1920, kH = 1080, kTile = 64;
constexpr uint32 kPitch = kW * 4, kFrameBytes = kPitch * kH;

/* Surface ids: the BGRX and converted upload targets, the copy pair. */
constexpr uint32 kBGRX = 1, kConverted = 2, kCopySrc = 3, kCopyDst = 4;
constexpr uint32 kConvertedFormat = SVGA3D_X8L8V8U8;

enum Path { kDirect, kMapped, kMemcpy };

struct Env {
   bool ready = false;
   std::vector<uint32> frame;   /* the source pixels */

   Env()
   {
      if (!BenchGL_StartManager()) {
         return;
      }
      std::mt19937 rng(95);
      frame.resize((size_t)kW * kH);
      for (uint32 &p : frame) {
         p = rng() | 0xFF000000u;   /* X is read back as all ones */
      }
      const uint32 formats[] = { SVGA3D_X8R8G8B8, kConvertedFormat, SVGA3D_R8G8B8A8_UNORM,
                                 SVGA3D_R8G8B8A8_UNORM };
      for (uint32 sid = kBGRX; sid <= kCopyDst; sid++) {
         GLSurface_HostDefine(sid, formats[sid - 1], GLSURFACE_KIND_2D, 0, 0x28, 0, 1, 0, 0, 0, kW,
                              kH, 1, 1, 0, nullptr);
         if (GLSurface_Lookup(sid) == nullptr || GLSurface_Lookup(sid)->glName == 0) {
            return;
         }
      }
      ready = GLSurface_Lookup(kConverted)->glDesc.needsConversion;
   }

   SDrawImage Image(uint32 sid, uint8 *data) const
   {
      return { GLSurface_Lookup(sid)->format, kW, kH, 1, kPitch, kFrameBytes, data };
   }

   SDrawImage Source(uint32 sid)
   {
      return Image(sid, reinterpret_cast<uint8 *>(frame.data()));
   }
};


Env &
TheEnv()
{
   static Env env;
   return env;
}


bool
Ready(benchmark::State &state)
{
   if (!TheEnv().ready) {
      state.SkipWithError("no GL context on llvmpipe, or X8L8V8U8 is kept as it comes");
      return false;
   }
   return true;
}


/* The frame whole, or its 64 x 64 tiles (the bottom row 56 high); source and destination alike. */
std::vector<SurfaceCopyBox>
Boxes(bool tiles)
{
   if (!tiles) {
      return { { 0, 0, 0, kW, kH, 1, 0, 0, 0 } };
   }
   std::vector<SurfaceCopyBox> boxes;
   for (uint32 y = 0; y < kH; y += kTile) {
      for (uint32 x = 0; x < kW; x += kTile) {
         const uint32 w = std::min(kTile, kW - x), h = std::min(kTile, kH - y);
         boxes.push_back({ x, y, 0, w, h, 1, x, y, 0 });
      }
   }
   return boxes;
}


/* The box's rows from one frame-sized buffer into another at the same place. */
void
CopyRows(const uint8 *from, uint8 *to, const SurfaceCopyBox &box)
{
   const size_t offset = (size_t)box.y * kPitch + (size_t)box.x * 4;
   if (box.w == kW) {
      memcpy(to + offset, from + offset, (size_t)box.h * kPitch);
      return;
   }
   for (uint32 r = 0; r < box.h; r++) {
      memcpy(to + offset + (size_t)r * kPitch, from + offset + (size_t)r * kPitch, box.w * 4);
   }
}


/* The level in the guest's form, independent of the transfer code. */
std::vector<uint32>
ReadBack(uint32 sid)
{
   std::vector<uint32> out((size_t)kW * kH, 0);
   const SurfaceImageRef ref = { sid, 0, 0 };
   GLSurfaceTextureReadImage(&ref, reinterpret_cast<uint8 *>(out.data()), kPitch, kFrameBytes,
                             kFrameBytes, nullptr);
   const GLSurface *s = GLSurface_Lookup(sid);
   if (s->glDesc.needsConversion) {
      GLSurface_ConvertFromStorage(s->format, out.data(), kW * kH);
   }
   return out;
}


/* The level set to a value no path produces, through the texture upload alone. */
void
Clear(uint32 sid)
{
   std::vector<uint32> zero((size_t)kW * kH, 0);
   const SDrawImage image = TheEnv().Image(sid, reinterpret_cast<uint8 *>(zero.data()));
   const SurfaceImageRef ref = { sid, 0, 0 };
   const SurfaceCopyBox box = { 0, 0, 0, kW, kH, 1, 0, 0, 0 };
   GLSurfaceTexture_Upload(&ref, 1, nullptr, 0, &image, &box);
}


/*
 * The upload of a client image's box through a mapping, as a surface
 * upload does it when the direct transfer declines.
 */
bool
MappedUpload(const SurfaceImageRef &ref, const SDrawImage &image, const SurfaceCopyBox &box)
{
   const SurfaceBox to = { box.x, box.y, box.z, box.w, box.h, box.d };
   KVRSurfaceMapping m;
   GLSurface_MapSurface(&ref, &to, GLSURFACE_MAP_WRITE | GLSURFACE_MAP_DISCARD_RANGE, &m);
   if (m.image.data == nullptr) {
      return false;
   }
   const SurfaceCopyBox local = { 0, 0, 0, box.w, box.h, box.d, box.srcx, box.srcy, box.srcz };
   SVGA3dSurface_CopyBoxConvert(&image, &m.image, &local);
   GLSurface_UnmapSurface(&m);
   return true;
}


/* The download of a box into a client image through a mapping. */
bool
MappedDownload(const SurfaceImageRef &ref, const SDrawImage &image, const SurfaceCopyBox &box)
{
   const SurfaceBox from = { box.srcx, box.srcy, box.srcz, box.w, box.h, box.d };
   KVRSurfaceMapping m;
   GLSurface_MapSurface(&ref, &from, GLSURFACE_MAP_READ, &m);
   if (m.image.data == nullptr) {
      return false;
   }
   const SurfaceCopyBox local = { box.x, box.y, box.z, box.w, box.h, box.d, 0, 0, 0 };
   SVGA3dSurface_CopyBoxConvert(&m.image, &image, &local);
   GLSurface_UnmapSurface(&m);
   return true;
}


/* One pass of the path over the boxes; false when a GL path declined. */
bool
Upload(Path path, uint32 sid, const std::vector<SurfaceCopyBox> &boxes, std::vector<uint32> &memory)
{
   Env &env = TheEnv();
   const SDrawImage image = env.Source(sid);
   const SurfaceImageRef ref = { sid, 0, 0 };
   GLSurface *s = GLSurface_Lookup(sid);
   for (const SurfaceCopyBox &box : boxes) {
      bool ok = true;
      switch (path) {
      case kDirect:
         ok = GLSurface_UploadDirect(&image, s, &ref, &box);
         break;
      case kMapped:
         ok = MappedUpload(ref, image, box);
         break;
      case kMemcpy:
         CopyRows(image.data, reinterpret_cast<uint8 *>(memory.data()), box);
         break;
      }
      if (!ok) {
         return false;
      }
   }
   if (path != kMemcpy) {
      ulvo_glFinish();
   }
   return true;
}


bool
Download(Path path, uint32 sid, const std::vector<SurfaceCopyBox> &boxes, std::vector<uint32> &out)
{
   Env &env = TheEnv();
   SDrawImage image = env.Image(sid, reinterpret_cast<uint8 *>(out.data()));
   const SurfaceImageRef ref = { sid, 0, 0 };
   GLSurface *s = GLSurface_Lookup(sid);
   for (const SurfaceCopyBox &box : boxes) {
      bool ok = true;
      switch (path) {
      case kDirect:
         ok = GLSurface_DownloadDirect(s, &ref, &image, &box);
         break;
      case kMapped:
         ok = MappedDownload(ref, image, box);
         break;
      case kMemcpy:
         CopyRows(reinterpret_cast<const uint8 *>(env.frame.data()), image.data, box);
         break;
      }
      if (!ok) {
         return false;
      }
   }
   return true;
}


void
Counters(benchmark::State &state, size_t boxes)
{
   state.SetBytesProcessed((int64_t)state.iterations() * kFrameBytes);
   state.counters["box"] = benchmark::Counter(double(state.iterations() * boxes),
                                              benchmark::Counter::kIsRate |
                                                 benchmark::Counter::kInvert);
}


void
BM_SurfaceUpload(benchmark::State &state, Path path, uint32 sid, bool tiles)
{
   if (!Ready(state)) {
      return;
   }
   const std::vector<SurfaceCopyBox> boxes = Boxes(tiles);
   std::vector<uint32> memory((size_t)kW * kH, 0);
   if (path != kMemcpy) {
      Clear(sid);
   }
   if (!Upload(path, sid, boxes, memory)) {
      state.SkipWithError("the path declined the upload");
      return;
   }
   if ((path == kMemcpy ? memory : ReadBack(sid)) != TheEnv().frame) {
      state.SkipWithError("the uploaded level differs from the source");
      return;
   }
   for (auto _ : state) {
      benchmark::DoNotOptimize(Upload(path, sid, boxes, memory));
      benchmark::ClobberMemory();
   }
   Counters(state, boxes.size());
}


void
BM_SurfaceDownload(benchmark::State &state, Path path, uint32 sid)
{
   if (!Ready(state)) {
      return;
   }
   const std::vector<SurfaceCopyBox> boxes = Boxes(false);
   std::vector<uint32> out((size_t)kW * kH, 0);
   if (!Upload(kDirect, sid, boxes, out) && !Upload(kMapped, sid, boxes, out)) {
      state.SkipWithError("the frame could not be uploaded");
      return;
   }
   if (!Download(path, sid, boxes, out)) {
      state.SkipWithError("the path declined the download");
      return;
   }
   if (out != TheEnv().frame) {
      state.SkipWithError("the downloaded frame differs from the source");
      return;
   }
   for (auto _ : state) {
      benchmark::DoNotOptimize(Download(path, sid, boxes, out));
      benchmark::ClobberMemory();
   }
   Counters(state, boxes.size());
}


/*
 * The RGBA8 copy: each method copies the whole source level into the
 * destination through the texture-to-texture interface it belongs to.
 */
enum CopyMethod { kCopyImage, kShaderBlit, kTransferRoundTrip };

bool
Copy(CopyMethod method)
{
   const SurfaceImageRef src = { kCopySrc, 0, 0 }, dst = { kCopyDst, 0, 0 };
   const SurfaceCopyBox box = { 0, 0, 0, kW, kH, 1, 0, 0, 0 };
   bool ok = true;
   switch (method) {
   case kCopyImage:
      GLSurfaceTexture_CopyImage(&src, &dst, 1, &box);
      break;
   case kShaderBlit: {
      /* The shader blit between the same two images, unscaled, with point filtering. */
      const SurfaceBox whole = { 0, 0, 0, kW, kH, 1 };
      ok = GLSurfaceShaderBlit(&src, &dst, &whole, &whole, 1, GL_NEAREST, 0);
      break;
   }
   case kTransferRoundTrip:
      GLSurfaceTexture_CopyViaTransfer(&src, &dst, 1, &box);
      break;
   }
   ulvo_glFinish();
   return ok;
}


void
BM_SurfaceCopy(benchmark::State &state, CopyMethod method)
{
   if (!Ready(state)) {
      return;
   }
   if (method == kCopyImage && !ulvoExt_GL_ARB_copy_image.supported) {
      state.SkipWithError("no glCopyImageSubData");
      return;
   }
   std::vector<uint32> memory;
   if (!Upload(kDirect, kCopySrc, Boxes(false), memory)) {
      state.SkipWithError("the source could not be uploaded");
      return;
   }
   Clear(kCopyDst);
   GLSlotWrap<ulvo_glCopyImageSubData> copies;
   if (!Copy(method)) {
      state.SkipWithError("the copy declined");
      return;
   }
   if ((copies.Calls() == 1) != (method == kCopyImage)) {
      state.SkipWithError("the copy did not take its own path");
      return;
   }
   if (ReadBack(kCopyDst) != TheEnv().frame) {
      state.SkipWithError("the copied level differs from the source");
      return;
   }
   for (auto _ : state) {
      benchmark::DoNotOptimize(Copy(method));
   }
   Counters(state, 1);
}

/* The paths measured, registered in this order. */
struct TransferCase {
   const char *name;
   Path path;
   uint32 sid;
};

constexpr TransferCase kTransfers[] = {
   { "Direct", kDirect, kBGRX },
   { "MappedConverted", kMapped, kConverted },
   { "MappedBGRX", kMapped, kBGRX },
   { "Memcpy", kMemcpy, kBGRX },
};

struct CopyCase {
   const char *name;
   CopyMethod method;
};

constexpr CopyCase kCopies[] = {
   { "copyImage", kCopyImage },
   { "shaderBlit", kShaderBlit },
   { "transferRoundTrip", kTransferRoundTrip },
};

int
Register()
{
   for (bool tiles : { false, true }) {
      for (const TransferCase &c : kTransfers) {
         const std::string name =
            std::string("surfaceUpload/") + (tiles ? "tiles" : "frame") + c.name;
         benchmark::RegisterBenchmark(name.c_str(), BM_SurfaceUpload, c.path, c.sid, tiles)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
   }
   for (const TransferCase &c : kTransfers) {
      const std::string name = std::string("surfaceDownload/frame") + c.name;
      benchmark::RegisterBenchmark(name.c_str(), BM_SurfaceDownload, c.path, c.sid)
         ->Unit(benchmark::kMillisecond)
         ->UseRealTime();
   }
   for (const CopyCase &c : kCopies) {
      const std::string name = std::string("surfaceCopy/") + c.name;
      benchmark::RegisterBenchmark(name.c_str(), BM_SurfaceCopy, c.method)
         ->Unit(benchmark::kMillisecond)
         ->UseRealTime();
   }
   return 0;
}

const int registered = Register();

} // namespace
