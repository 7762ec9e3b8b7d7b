/*
 * The GPU change map of a 1920 x 1080 screen against the software path it
 * replaces, on llvmpipe (EGL, surfaceless): the GPU computes the block
 * bitmap and reads back the dirty tiles; the software side reads both
 * surfaces back whole, compares them block by block and copies the dirty
 * tiles. Both produce the same bitmap and BGRX buffer, checked before
 * measuring. Also the internal programs' build, which every renderer
 * start pays.
 */

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include "benchGLManager.h"
#include "GLChangeMap.h"
#include "GLShaderInternal.h"
#include "ulvo.h"

namespace {

constexpr uint32 kW = 1920, kH = 1080;
// The bitmap holds one bit per 8 x 8 block, so a byte spans 64 pixels across. That gives 30 bytes
// a row and 135 rows, 4050 bytes in all. Both divisions are exact at this size; a width not a
// multiple of 64 would lose its right edge.
constexpr uint32 kBytesPerRow = kW / 64, kBlockRows = kH / 8;

struct Env {
   bool ready = false;

   Env()
   {
      ready = BenchGL_StartManager();
   }
};


Env &
TheEnv()
{
   // Built on first use and then shared, so the manager is started once and a failed start is
   // remembered.
   static Env env;
   return env;
}


// The pixels must hold kW * kH tightly packed texels, since the pitch and slice size are derived
// from the screen size and not from the vector.
SurfaceImageRef
Screen(uint32 sid, std::vector<uint32> &pixels)
{
   GLSurface_HostDefine(sid, SVGA3D_A8R8G8B8, GLSURFACE_KIND_2D, 0, 0x28, 0, 1, 0, 0, 0, kW, kH,
                        1, 1, 0, nullptr);
   SurfaceImageRef ref = { sid, 0, 0 };
   SDrawImage image = { SVGA3D_A8R8G8B8, kW, kH, 1, kW * 4, kW * kH * 4,
                        reinterpret_cast<uint8 *>(pixels.data()) };
   SurfaceCopyBox box = { 0, 0, 0, kW, kH, 1, 0, 0, 0 };
   GLSurfaceTexture_Upload(&ref, 1, nullptr, 0, &image, &box);
   return ref;
}


/* A screen pair whose given percentage of blocks differ in one pixel each. */
struct Pair {
   SurfaceImageRef reference, current;

   explicit Pair(uint32 percent)
   {
      // Seeding with the percentage gives the GPU and software runs of one argument the same
      // screens.
      std::mt19937 rng(percent);
      std::vector<uint32> a(kW * kH);
      for (uint32 &p : a) {
         p = rng() | 0xFF000000;
      }
      std::vector<uint32> b = a;
      for (uint32 by = 0; by < kBlockRows; by++) {
         for (uint32 bx = 0; bx < kW / 8; bx++) {
            if (rng() % 100 < percent) {
               // Flips the lowest bit of the three colour channels and leaves alpha alone, the
               // smallest change that the 0xFFFFFF mask in Software still sees.
               b[(by * 8 + rng() % 8) * kW + bx * 8 + rng() % 8] ^= 0x00010101;
            }
         }
      }
      reference = Screen(1, a);
      current = Screen(2, b);
   }
   // The surface ids are fixed at 1 and 2, so only one Pair may be alive at a time.
   ~Pair()
   {
      GLSurface_HostDestroy(1);
      GLSurface_HostDestroy(2);
   }
};


uint64
Gpu(const Pair &p, std::vector<uint8> &bitmap, std::vector<uint32> &bgrx)
{
   uint32 size = 0;
   if (!GLChangeMap_GetChangeMap(&p.reference, &p.current, KVR_CHANGE_MAP_TILES, 0, 0,
                                 (uint32)bitmap.size(), &size, bitmap.data())) {
      return 0;
   }
   // Has to follow the change map call, whose bitmap and size select what is copied.
   GLChangeMap_ChangeMapBltToBGRX(&p.current, bitmap.data(), size, KVR_CHANGE_MAP_TILES,
                                  reinterpret_cast<uint8 *>(bgrx.data()), kW * 4);
   GLChangeMapEntry *e = nullptr;
   GLChangeMap_FindEntry(kH, kW, &e);
   uint32 tiles = GLChangeMap_ForEachChangedRect(
      kH, kW, e, bitmap.data(), [](uint32, uint32, uint32, uint32, uint32, void *) {}, nullptr);
   return size + tiles;
}


uint64
Software(const Pair &p, std::vector<uint8> &bitmap, std::vector<uint32> &bgrx,
         std::vector<uint32> &a, std::vector<uint32> &b)
{
   GLSurfaceTextureReadImage(&p.reference, reinterpret_cast<uint8 *>(a.data()), kW * 4,
                             kW * kH * 4, a.size() * 4, nullptr);
   GLSurfaceTextureReadImage(&p.current, reinterpret_cast<uint8 *>(b.data()), kW * 4,
                             kW * kH * 4, b.size() * 4, nullptr);
   // Bits are only ORed in below, so those of an earlier iteration would otherwise remain set.
   std::fill(bitmap.begin(), bitmap.end(), 0);
   for (uint32 y = 0; y < kH; y++) {
      const uint32 *ra = &a[y * kW], *rb = &b[y * kW];
      for (uint32 x = 0; x < kW; x++) {
         if ((ra[x] ^ rb[x]) & 0xFFFFFF) {
            // For x = 100, y = 20 this is byte 2 * 30 + 1 = 61, and block 12 across gives bit 4,
            // or 0x10.
            bitmap[(y / 8) * kBytesPerRow + x / 64] |= (uint8)(1u << ((x / 8) % 8));
         }
      }
   }
   for (uint32 ty = 0; ty < kH; ty += 64) {
      for (uint32 tx = 0; tx < kBytesPerRow; tx++) {
         bool dirty = false;
         // A 64 x 64 tile is one byte wide and eight block rows high. The last tile row starts at
         // y = 1024 and has only rows 128 to 134, hence the second bound; the copy below likewise
         // stops after 56 lines.
         for (uint32 r = ty / 8; r < ty / 8 + 8 && r < kBlockRows; r++) {
            dirty = dirty || bitmap[r * kBytesPerRow + tx] != 0;
         }
         if (dirty) {
            for (uint32 y = ty; y < ty + 64 && y < kH; y++) {
               memcpy(&bgrx[y * kW + tx * 64], &b[y * kW + tx * 64], 64 * 4);
            }
         }
      }
   }
   return 2ull * kW * kH * 4;
}


void
ChangeMap(benchmark::State &state, bool gpu)
{
   if (!TheEnv().ready) {
      state.SkipWithError("no GL context");
      return;
   }
   Pair pair((uint32)state.range(0));
   std::vector<uint8> bitmap(kBytesPerRow * kBlockRows), bitmap2(bitmap.size());
   // Both outputs start zeroed and clean tiles are not written by Software, so the comparison
   // below also shows a tile that only one path copied.
   std::vector<uint32> bgrx(kW * kH), bgrx2(kW * kH), a(kW * kH), b(kW * kH);
   if (Gpu(pair, bitmap, bgrx) == 0) {
      state.SkipWithError("the GPU path declined");
      return;
   }
   Software(pair, bitmap2, bgrx2, a, b);
   if (bitmap != bitmap2 || bgrx != bgrx2) {
      state.SkipWithError("the two paths differ");
      return;
   }
   uint64 bytes = 0;
   for (auto _ : state) {
      bytes = gpu ? Gpu(pair, bitmap, bgrx) : Software(pair, bitmap, bgrx, a, b);
      benchmark::DoNotOptimize(bitmap.data());
   }
   state.counters["readBack"] = (double)bytes;
}


void
BM_ChangeMapGPU(benchmark::State &state)
{
   ChangeMap(state, true);
}
BENCHMARK(BM_ChangeMapGPU)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);


void
BM_ChangeMapSoftware(benchmark::State &state)
{
   ChangeMap(state, false);
}
BENCHMARK(BM_ChangeMapSoftware)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);


/* The internal programs' build and teardown, as at every renderer start and stop. */
void
BM_GLShaderInit(benchmark::State &state)
{
   if (!TheEnv().ready) {
      state.SkipWithError("no GL context");
      return;
   }
   // The loop has to begin with the programs torn down, so that each pass times a full build.
   GLShader_Exit();
   for (auto _ : state) {
      GLShader_Init();
      // Waits for the queued GL work, so that its cost falls inside the measured pass.
      ulvo_glFinish();
      GLShader_Exit();
   }
   // Leaves the programs built again, because the environment is shared with the other benchmarks
   // in the process.
   GLShader_Init();
}
BENCHMARK(BM_GLShaderInit)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
