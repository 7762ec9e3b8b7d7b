/*
 * rasterKernelsVector.h --
 *
 *    The vector forms of the raster inner loops, written once over a
 *    vector of VBYTES bytes and built twice: for SSE4.1 (16 bytes) and
 *    for AVX2 (32 bytes, each half of a register worked like a 16-byte
 *    one). The including file defines RASTER_KERNELS_TABLE, the name of
 *    the table to build, and is compiled for its instruction set.
 *
 *    Everything stays exact: 8-bit channels are widened to 16 bits, where
 *    the sums of the plain forms cannot overflow, and narrowed again.
 */

#include <immintrin.h>

#include "rasterKernelsInt.h"

namespace {

#if defined(__AVX2__)
typedef __m256i V;
const uint32 VBYTES = 32;

inline V VLoad(const uint8 *p) { return _mm256_loadu_si256((const __m256i *)p); }
inline void VStore(uint8 *p, V v) { _mm256_storeu_si256((__m256i *)p, v); }
inline V VSet32(uint32 v) { return _mm256_set1_epi32((int)v); }
inline V VSet16(uint16 v) { return _mm256_set1_epi16((short)v); }
inline V VAnd(V a, V b) { return _mm256_and_si256(a, b); }
inline V VOr(V a, V b) { return _mm256_or_si256(a, b); }
inline V VAdd16(V a, V b) { return _mm256_add_epi16(a, b); }
inline V VSub16(V a, V b) { return _mm256_sub_epi16(a, b); }
inline V VMul16(V a, V b) { return _mm256_mullo_epi16(a, b); }
inline V VMulHi16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
inline V VAddSat8(V a, V b) { return _mm256_adds_epu8(a, b); }
inline V VLo8(V a) { return _mm256_unpacklo_epi8(a, _mm256_setzero_si256()); }
inline V VHi8(V a) { return _mm256_unpackhi_epi8(a, _mm256_setzero_si256()); }
inline V VLo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
inline V VHi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
inline V VShuffle8(V a, V m) { return _mm256_shuffle_epi8(a, m); }
template <int N> inline V VShr16(V a) { return _mm256_srli_epi16(a, N); }
template <int N> inline V VShr32(V a) { return _mm256_srli_epi32(a, N); }
/* A table of 16 bytes repeated in each half. */
inline V VTable(const uint8 *t)
{
   return _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)t));
}
/*
 * Narrowing packs work per half: the 64-bit quarters of the result come
 * out as a0 b0 a1 b1 and are put back in order.
 */
inline V VPack16(V a, V b)
{
   return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}
inline V VPack32(V a, V b)
{
   return _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8);
}
/* The narrowing of VLo8 and VHi8 of one vector, which needs no reordering. */
inline V VRepack16(V lo, V hi) { return _mm256_packus_epi16(lo, hi); }
#else
typedef __m128i V;
const uint32 VBYTES = 16;

inline V VLoad(const uint8 *p) { return _mm_loadu_si128((const __m128i *)p); }
inline void VStore(uint8 *p, V v) { _mm_storeu_si128((__m128i *)p, v); }
inline V VSet32(uint32 v) { return _mm_set1_epi32((int)v); }
inline V VSet16(uint16 v) { return _mm_set1_epi16((short)v); }
inline V VAnd(V a, V b) { return _mm_and_si128(a, b); }
inline V VOr(V a, V b) { return _mm_or_si128(a, b); }
inline V VAdd16(V a, V b) { return _mm_add_epi16(a, b); }
inline V VSub16(V a, V b) { return _mm_sub_epi16(a, b); }
inline V VMul16(V a, V b) { return _mm_mullo_epi16(a, b); }
inline V VMulHi16(V a, V b) { return _mm_mulhi_epu16(a, b); }
inline V VAddSat8(V a, V b) { return _mm_adds_epu8(a, b); }
inline V VLo8(V a) { return _mm_unpacklo_epi8(a, _mm_setzero_si128()); }
inline V VHi8(V a) { return _mm_unpackhi_epi8(a, _mm_setzero_si128()); }
inline V VLo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
inline V VHi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
inline V VShuffle8(V a, V m) { return _mm_shuffle_epi8(a, m); }
template <int N> inline V VShr16(V a) { return _mm_srli_epi16(a, N); }
template <int N> inline V VShr32(V a) { return _mm_srli_epi32(a, N); }
inline V VTable(const uint8 *t) { return _mm_loadu_si128((const __m128i *)t); }
inline V VPack16(V a, V b) { return _mm_packus_epi16(a, b); }
inline V VPack32(V a, V b) { return _mm_packus_epi32(a, b); }
inline V VRepack16(V lo, V hi) { return _mm_packus_epi16(lo, hi); }
#endif

/* Pixels of 32 bits in one vector. */
const uint32 VPIXELS = VBYTES / 4;

void
To16(uint8 *dst, const uint8 *src, uint32 n)
{
   const V red = VSet32(0xF800), green = VSet32(0x7E0), blue = VSet32(0x1F);
   auto reduce = [&](V c) {
      return VOr(VOr(VAnd(VShr32<8>(c), red), VAnd(VShr32<5>(c), green)),
                 VAnd(VShr32<3>(c), blue));
   };
   uint32 i = 0;

   for (; i + 2 * VPIXELS <= n; i += 2 * VPIXELS) {
      V a = reduce(VLoad(src + 4 * i));
      V b = reduce(VLoad(src + 4 * i + VBYTES));
      VStore(dst + 2 * i, VPack32(a, b));
   }
   rasterKernelsScalar.to16(dst + 2 * i, src + 4 * i, n - i);
}

/*
 * d * keep / 255 for d * keep up to 255 * 255 is (d * keep * 0x8081) >> 23,
 * a high-half multiplication and a shift.
 */
void
AlphaOver(uint8 *dst, const uint8 *src, uint32 n)
{
   /* Each pixel's alpha byte under its four 16-bit channels. */
   static const uint8 alphaLo[16] = {3, 0x80, 3, 0x80, 3, 0x80, 3, 0x80,
                                     7, 0x80, 7, 0x80, 7, 0x80, 7, 0x80};
   static const uint8 alphaHi[16] = {11, 0x80, 11, 0x80, 11, 0x80, 11, 0x80,
                                     15, 0x80, 15, 0x80, 15, 0x80, 15, 0x80};
   const V lo = VTable(alphaLo), hi = VTable(alphaHi);
   const V full = VSet16(255), div = VSet16(0x8081);
   const V colour = VSet32(0x00FFFFFF), alpha = VSet32(0xFF000000);
   auto scale = [&](V d, V a) {
      return VShr16<7>(VMulHi16(VMul16(d, VSub16(full, a)), div));
   };
   uint32 i = 0;

   for (; i + VPIXELS <= n; i += VPIXELS) {
      V s = VLoad(src + 4 * i), d = VLoad(dst + 4 * i);
      V kept = VRepack16(scale(VLo8(d), VShuffle8(s, lo)),
                         scale(VHi8(d), VShuffle8(s, hi)));
      V out = VOr(VAnd(VAddSat8(kept, s), colour), VAnd(d, alpha));
      VStore(dst + 4 * i, out);
   }
   rasterKernelsScalar.alphaOver(dst + 4 * i, src + 4 * i, n - i);
}

/*
 * Bilinear columns, two at a time in 16 bytes: the two source pixels of a
 * column are adjacent, so one 8-byte load fetches both.
 */
void
LerpRow(uint8 *out, const uint8 *src, const uint32 *index,
        const RasterLerpTap *taps, uint32 n)
{
   auto pair = [&](uint32 i) {
      __m128i p = _mm_loadl_epi64((const __m128i *)(src + (size_t)index[i] * 4));
      return _mm_unpacklo_epi64(p, _mm_loadl_epi64((const __m128i *)(src + (size_t)index[i + 1] * 4)));
   };
   auto tap = [&](uint32 i) { return _mm_loadu_si128((const __m128i *)taps[i].weights); };
   auto two = [&](uint32 i) {
      __m128i p = pair(i);
      __m128i t0 = _mm_mullo_epi16(_mm_cvtepu8_epi16(p), tap(i));
      __m128i t1 = _mm_mullo_epi16(_mm_unpackhi_epi8(p, _mm_setzero_si128()), tap(i + 1));
      return _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(t0, t1),
                                          _mm_unpackhi_epi64(t0, t1)), 8);
   };
   uint32 i = 0;

   for (; i + 4 <= n; i += 4) {
      _mm_storeu_si128((__m128i *)(out + 4 * i), _mm_packus_epi16(two(i), two(i + 2)));
   }
   rasterKernelsScalar.lerpRow(out + 4 * i, src, index + i, taps + i, n - i);
}

void
LerpRows(uint8 *dst, const uint8 *a, const uint8 *b, size_t n, uint32 w)
{
   const V wb = VSet16((uint16)w), wa = VSet16((uint16)(256 - w));
   auto mix = [&](V x, V y) { return VShr16<8>(VAdd16(VMul16(x, wa), VMul16(y, wb))); };
   size_t k = 0;

   for (; k + VBYTES <= n; k += VBYTES) {
      V x = VLoad(a + k), y = VLoad(b + k);
      V lo = mix(VLo8(x), VLo8(y)), hi = mix(VHi8(x), VHi8(y));
      VStore(dst + k, VRepack16(lo, hi));
   }
   rasterKernelsScalar.lerpRows(dst + k, a + k, b + k, n - k, w);
}

/*
 * Nearest columns, eight at a time: when they come from eight (or sixteen)
 * neighbouring source pixels, as they do unless the row is reduced more
 * than twice, those are loaded whole and permuted into place; otherwise
 * they are gathered.
 */
void
PickRow(uint8 *out, const uint8 *src, const uint32 *index, uint32 n, uint32 srcPixels)
{
   uint32 i = 0;
#if defined(__AVX2__)
   const __m256i within8 = _mm256_set1_epi32(~7), within16 = _mm256_set1_epi32(~15);
   const __m256i seven = _mm256_set1_epi32(7);
   for (; i + 8 <= n; i += 8) {
      __m256i at = _mm256_loadu_si256((const __m256i *)(index + i));
      uint32 base = index[i];
      const uint8 *from = src + (size_t)base * 4;
      __m256i off = _mm256_sub_epi32(at, _mm256_set1_epi32((int)base));
      __m256i v;
      if (base + 8 <= srcPixels && _mm256_testz_si256(off, within8)) {
         v = _mm256_permutevar8x32_epi32(VLoad(from), off);
      } else if (base + 16 <= srcPixels && _mm256_testz_si256(off, within16)) {
         /* Reductions read the rows faster than the prefetcher expects. */
         _mm_prefetch((const char *)from + 1024, _MM_HINT_T0);
         __m256i lo = _mm256_permutevar8x32_epi32(VLoad(from), off);
         __m256i hi = _mm256_permutevar8x32_epi32(VLoad(from + 32), off);
         v = _mm256_blendv_epi8(lo, hi, _mm256_cmpgt_epi32(off, seven));
      } else {
         v = _mm256_i32gather_epi32((const int *)src, at, 4);
      }
      VStore(out + 4 * i, v);
   }
#endif
   rasterKernelsScalar.pickRow(out + 4 * i, src, index + i, n - i, srcPixels);
}

/*
 * Halving. With x the pixels 2i to 2i + 3 and y those from 2i + 2, each
 * widened pixel a 64-bit quarter, output i is x0 + y0 + 2 x1 and output
 * i + 1 is x2 + y2 + 2 x3.
 */
void
HalveRow(uint8 *out, const uint8 *src, uint32 n)
{
   const V round = VSet16(2);
   auto two = [&](V x, V y) {
      V xl = VLo8(x), xh = VHi8(x);
      V ends = VLo64(VAdd16(xl, VLo8(y)), VAdd16(xh, VHi8(y)));
      V mid = VHi64(xl, xh);
      return VShr16<2>(VAdd16(VAdd16(ends, VAdd16(mid, mid)), round));
   };
   uint32 i = 0;

   /* A step makes VPIXELS outputs from source pixels 2i to 2i + 2 VPIXELS + 1. */
   for (; 2 * i + 2 * VPIXELS + 1 <= 2 * n; i += VPIXELS) {
      const uint8 *p = src + (size_t)i * 8;
      V a = two(VLoad(p), VLoad(p + 8));
      V b = two(VLoad(p + VBYTES), VLoad(p + VBYTES + 8));
      VStore(out + 4 * i, VPack16(a, b));
   }
   rasterKernelsScalar.halveRow(out + 4 * i, src + (size_t)i * 8, n - i);
}

void
HalveRows(uint8 *dst, const uint8 *a, const uint8 *b, const uint8 *c, size_t n)
{
   const V round = VSet16(2);
   auto sum = [&](V x, V y, V z) {
      return VShr16<2>(VAdd16(VAdd16(x, z), VAdd16(VAdd16(y, y), round)));
   };
   size_t k = 0;

   for (; k + VBYTES <= n; k += VBYTES) {
      V x = VLoad(a + k), y = VLoad(b + k), z = VLoad(c + k);
      V lo = sum(VLo8(x), VLo8(y), VLo8(z)), hi = sum(VHi8(x), VHi8(y), VHi8(z));
      VStore(dst + k, VRepack16(lo, hi));
   }
   rasterKernelsScalar.halveRows(dst + k, a + k, b + k, c + k, n - k);
}

} // namespace

extern const RasterKernels RASTER_KERNELS_TABLE = {
   RASTER_KERNELS_NAME, To16, AlphaOver, LerpRow, LerpRows, PickRow, HalveRow, HalveRows,
};
