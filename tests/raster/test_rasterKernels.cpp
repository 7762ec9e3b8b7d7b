/*
 * The vector forms of the raster inner loops against the plain ones: the
 * same bytes for every kernel on seeded random pixels of many lengths and
 * alignments, and on the seed inputs of the cursor, blit and copy-engine
 * fuzz targets taken as pixels.
 */

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "raster.h"
#include "rasterInt.h"
#include "rasterKernelsInt.h"

namespace {

typedef std::vector<uint8> Bytes;

/* Pixel data to run every kernel on. */
std::vector<Bytes>
Inputs()
{
   std::vector<Bytes> inputs;
   std::mt19937 rng(20261228);
   for (uint32 pixels : {0u, 1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 63u, 65u, 250u, 1031u}) {
      Bytes b(pixels * 4 + 3);
      for (uint8 &v : b) {
         v = (uint8)rng();
      }
      inputs.push_back(b);
      /* Only the extreme values, where saturation and rounding show. */
      for (uint8 &v : b) {
         v = (rng() & 1) ? 0xFF : (rng() & 1) ? 0 : (uint8)rng();
      }
      inputs.push_back(b);
   }
   for (const char *target : {"cursorImage", "blit2d", "svga3dCopy"}) {
      std::error_code ec;
      std::filesystem::path dir = std::filesystem::path(TESSIL_SOURCE_DIR "/fuzz/seeds") / target;
      for (auto it = std::filesystem::directory_iterator(dir, ec);
           !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
         std::ifstream f(it->path(), std::ios::binary);
         inputs.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
      }
   }
   return inputs;
}

/* One kernel run on a source of pixels, giving the bytes it wrote. */
struct KernelCase {
   const char *name;
   Bytes (*run)(const RasterKernels &k, const Bytes &src, uint32 pixels, std::mt19937 &rng);
};

/* A destination of n bytes with a marker past its end. */
Bytes
Out(size_t n)
{
   return Bytes(n + 8, 0xA5);
}

/* Source indexes a column may read up to, with the edges weighted in. */
std::vector<uint32>
Indexes(uint32 n, uint32 limit, std::mt19937 &rng)
{
   std::vector<uint32> index(n);
   for (uint32 i = 0; i < n; i++) {
      uint32 r = rng() % 4;
      index[i] = r == 0 ? 0 : r == 1 ? limit : (uint32)(rng() % (limit + 1));
   }
   return index;
}

const KernelCase kernelCases[] = {
   {"to16", [](const RasterKernels &k, const Bytes &src, uint32 n, std::mt19937 &) {
       Bytes out = Out((size_t)n * 2);
       k.to16(out.data() + 1, src.data() + 1, n);
       return out;
    }},
   {"alphaOver", [](const RasterKernels &k, const Bytes &src, uint32 n, std::mt19937 &rng) {
       Bytes out = Out((size_t)n * 4);
       for (uint8 &v : out) {
          v = (uint8)rng();
       }
       k.alphaOver(out.data() + 2, src.data() + 1, n);
       return out;
    }},
   {"lerpRow", [](const RasterKernels &k, const Bytes &src, uint32 n, std::mt19937 &rng) {
       Bytes out = Out((size_t)n * 4);
       if (n >= 2) {
          std::vector<uint32> index = Indexes(n, n - 2, rng);
          std::vector<RasterLerpTap> taps(n);
          for (RasterLerpTap &t : taps) {
             uint32 r = rng() % 4;
             uint16 w = (uint16)(r == 0 ? 0 : r == 1 ? 256 : rng() % 257);
             for (int c = 0; c < 4; c++) {
                t.weights[c] = (uint16)(256 - w);
                t.weights[4 + c] = w;
             }
          }
          k.lerpRow(out.data() + 3, src.data(), index.data(), taps.data(), n);
       }
       return out;
    }},
   {"lerpRows", [](const RasterKernels &k, const Bytes &src, uint32 n, std::mt19937 &rng) {
       Bytes out = Out((size_t)n * 2);
       size_t half = (size_t)n / 2 * 4;
       for (uint32 w : {0u, 1u, 128u, 255u, 256u, (uint32)(rng() % 257)}) {
          k.lerpRows(out.data() + 1, src.data(), src.data() + half, half, w);
          out.insert(out.end(), out.begin(), out.begin() + half + 1);
       }
       return out;
    }},
   {"pickRow", [](const RasterKernels &k, const Bytes &src, uint32 n, std::mt19937 &rng) {
       Bytes out = Out((size_t)n * 4);
       if (n >= 1) {
          /* Random columns, and columns that step through the row. */
          std::vector<uint32> index = Indexes(n, n - 1, rng);
          k.pickRow(out.data() + 1, src.data() + 2, index.data(), n, n);
          uint32 step = 1 + rng() % 3;
          for (uint32 i = 0; i < n; i++) {
             index[i] = std::min(n - 1, i * step / 2 + (rng() % 8 == 0));
          }
          out.resize(out.size() + (size_t)n * 4, 0xA5);
          k.pickRow(out.data() + out.size() - n * 4, src.data() + 2, index.data(), n, n);
       }
       return out;
    }},
   {"halveRow", [](const RasterKernels &k, const Bytes &src, uint32 n, std::mt19937 &) {
       uint32 outputs = n >= 1 ? (n - 1) / 2 : 0;
       Bytes out = Out((size_t)outputs * 4);
       k.halveRow(out.data() + 1, src.data() + 3, outputs);
       return out;
    }},
   {"halveRows", [](const RasterKernels &k, const Bytes &src, uint32 n, std::mt19937 &) {
       size_t third = (size_t)n / 3 * 4;
       Bytes out = Out(third);
       k.halveRows(out.data() + 2, src.data(), src.data() + third, src.data() + 2 * third,
                   third);
       return out;
    }},
};

void
PrintTo(const KernelCase &c, std::ostream *os)
{
   *os << c.name;
}

class RasterKernelsMatch : public testing::TestWithParam<KernelCase> {};

TEST_P(RasterKernelsMatch, VectorFormsGivePlainBytes)
{
   const RasterKernels *forms[2];
   uint32 count = RasterVectorKernels(forms);
   if (count == 0) {
      GTEST_SKIP() << "this processor has no vector form";
   }
   const KernelCase &c = GetParam();
   std::vector<Bytes> inputs = Inputs();
   for (size_t in = 0; in < inputs.size(); in++) {
      const Bytes &src = inputs[in];
      uint32 pixels = src.size() >= 3 ? (uint32)((src.size() - 3) / 4) : 0;
      for (uint32 n : {pixels, pixels > 5 ? pixels - 5 : 0}) {
         std::mt19937 rng(in * 7 + n);
         Bytes plain = c.run(rasterKernelsScalar, src, n, rng);
         for (uint32 f = 0; f < count; f++) {
            std::mt19937 same(in * 7 + n);
            ASSERT_EQ(c.run(*forms[f], src, n, same), plain)
               << forms[f]->name << " " << c.name << ", input " << in << ", " << n
               << " pixels";
         }
      }
   }
}

INSTANTIATE_TEST_SUITE_P(Kernels, RasterKernelsMatch, testing::ValuesIn(kernelCases),
                         [](const testing::TestParamInfo<KernelCase> &info) {
                            return std::string(info.param.name);
                         });

/*
 * Fills through the wide fill against the byte-by-byte copy operation, on
 * rows that start on a word and rows that do not, contiguous and not.
 */
TEST(RasterFillWords, MatchBytewiseFill)
{
   struct Row {
      uint32 bpp, colour, pitch, x, y, w, h;
   } rows[] = {
      {4, 0x11223344, 64, 0, 0, 16, 5},  /* one run over every row */
      {4, 0x11223344, 68, 1, 1, 13, 4},
      {4, 0x80FF0001, 66, 0, 0, 15, 6},  /* rows alternate word alignment */
      {4, 0x80FF0001, 63, 2, 1, 11, 5},
      {2, 0xBEEF, 32, 0, 0, 16, 4},       /* contiguous, even width */
      {2, 0xBEEF, 30, 0, 0, 15, 4},       /* contiguous, odd width */
      {2, 0x1234, 40, 1, 2, 17, 3},       /* rows starting half-way into a word */
      {2, 0x1234, 37, 3, 1, 9, 6},
   };
   for (const Row &r : rows) {
      std::vector<uint8> fast((size_t)r.pitch * (r.y + r.h) + 16, 0x5A);
      std::vector<uint8> plain = fast;
      Raster_FillRect(fast.data() + 1, r.pitch, r.bpp, r.colour, r.x, r.y, r.w, r.h);
      RasterRopFill(plain.data() + 1, r.pitch, r.bpp, r.colour, RASTER_ROP_COPY, r.x, r.y,
                    r.w, r.h);
      EXPECT_EQ(fast, plain) << r.bpp << " bytes per pixel, pitch " << r.pitch << ", at "
                             << r.x << "," << r.y << " " << r.w << "x" << r.h;
   }
}

} // namespace
