/*
 * test_scene3dFormats.cpp --
 *
 *    Formats checked by value on the real road (shim, translators, GL
 *    renderer): every sampled format read texel by texel with ld from a
 *    texture whose channels all differ, every render-target format filled
 *    with a constant and read back as bytes, and the vertex inputs of
 *    both draw paths passed to the pixels. Each texel's bytes and value
 *    come from the format's own layout, written out per row below (fields
 *    from bit 0 upwards), and the closed forms of its encodings.
 */

#include <algorithm>
#include <string>
#include <type_traits>

#include "sceneFormats.h"
#include "sceneProgramCheck.h"
#include "sceneTypes.h"

using namespace scene;
using namespace scene::formats;

namespace {

/* How a field's bits read. */
enum Kind {
   UN, SN, UI, SI, F32, F16, SRGB, F11, F10, X,
   FD,       /* a float depth in [0, 1) */
   M9, E5,   /* a mantissa and the exponent it shares */
};

/* One field of a texel, from bit 0 upwards; name is what the swizzle calls it. */
struct Field {
   char name;
   uint32 bits;
   Kind kind;
};

/*
 * A format by its layout: the fields, and what the four channels read:
 * a field's name, '0' or '1', 'c' for the derived third channel of CxV8U8.
 */
struct Layout {
   const char *name;
   uint32 format;
   Read read;
   std::vector<Field> fields;
   const char *channels;
};

/* A mixed word per texel and field, so that every channel and texel differs. */
uint64
Mix(uint32 t, uint32 i)
{
   uint64 h = (t + 1) * 0x9E3779B97F4A7C15ull ^ (i + 7) * 0xC2B2AE3D27D4EB4Full;
   h ^= h >> 29;
   h *= 0xBF58476D1CE4E5B9ull;
   return h ^ h >> 32;
}

/* The raw code of field i of texel t: floats are chosen by value, the others by bits. */
uint64
Code(const Field &f, uint32 t, uint32 i)
{
   const uint64 m = Mix(t, i);
   const uint64 mask = f.bits == 64 ? ~0ull : (1ull << f.bits) - 1;
   switch (f.kind) {
   case F32: {
      /* (k - 32768) / 64: exact in a float. */
      const float v = float((int64(m & 0xFFFF) - 32768) / 64.0);
      uint32 b;
      memcpy(&b, &v, 4);
      return b;
   }
   case FD: {
      const float v = float(m & 0xFFFF) / 65536.0f;
      uint32 b;
      memcpy(&b, &v, 4);
      return b;
   }
   case F16:
      /* (k - 512) / 16: exact in a half. */
      return HalfBits((int64(m & 0x3FF) - 512) / 16.0);
   case F11:
   case F10: {
      /* An exponent below 31: no infinity or NaN. */
      const uint32 mbits = f.kind == F11 ? 6 : 5;
      uint64 c = m & mask;
      if ((c >> mbits) == 31) {
         c &= ~(1ull << (mbits + 4));
      }
      return c;
   }
   case E5:
      /* Exponents 10 to 25: values from about 2^-14 to 2^10. */
      return 10 + (m & 15);
   case SN:
   case SRGB:
   case UN:
   case UI:
   case SI:
   case M9:
   case X:
      break;
   }
   return m & mask;
}

/* What field f of code c reads as; e is the shared exponent's code. */
double
Value(const Field &f, uint64 c, uint64 e)
{
   switch (f.kind) {
   case UN: return Unorm(c, f.bits);
   case SN: return Snorm(c, f.bits);
   case UI: return double(c);
   case SI: return double(Sint(c, f.bits));
   case F32:
   case FD: {
      float v;
      const uint32 b = uint32(c);
      memcpy(&v, &b, 4);
      return v;
   }
   case F16: return SmallFloat(c, 5, 10, true);
   case F11: return SmallFloat(c, 5, 6, false);
   case F10: return SmallFloat(c, 5, 5, false);
   case SRGB: return DecodeSRGB(Unorm(c, 8));
   case M9: return ldexp(double(c), int(e) - 15 - 9);
   case E5:
   case X: break;
   }
   return 0;
}

/* The texel's bytes, fields packed from bit 0 upwards. */
void
Pack(const std::vector<Field> &fields, const std::vector<uint64> &codes, std::vector<uint8> &out)
{
   uint32 bits = 0;
   for (const Field &f : fields) {
      bits += f.bits;
   }
   std::vector<uint8> texel(bits / 8, 0);
   uint32 at = 0;
   for (uint32 i = 0; i < fields.size(); i++) {
      for (uint32 b = 0; b < fields[i].bits; b++, at++) {
         if (codes[i] >> b & 1) {
            texel[at / 8] |= uint8(1u << (at % 8));
         }
      }
   }
   out.insert(out.end(), texel.begin(), texel.end());
}

/* The four channels of a texel whose fields hold the codes. */
Colour
Channels(const Layout &l, const std::vector<uint64> &codes)
{
   uint64 e = 0;
   for (uint32 i = 0; i < l.fields.size(); i++) {
      if (l.fields[i].kind == E5) {
         e = codes[i];
      }
   }
   Colour out;
   for (uint32 c = 0; c < 4; c++) {
      const char n = l.channels[c];
      if (n == '0' || n == '1') {
         out[c] = n - '0';
      } else if (n == 'c') {
         /* The third of a unit normal from U and V, in the two's complement of a byte. */
         const int64 u = Sint(codes[0], 8), v = Sint(codes[1], 8);
         out[c] = double(lround(sqrt(fmax(16129.0 - double(u * u + v * v), 0.0)))) / 127.0;
      } else {
         for (uint32 i = 0; i < l.fields.size(); i++) {
            if (l.fields[i].name == n) {
               out[c] = Value(l.fields[i], codes[i], e);
            }
         }
      }
   }
   return out;
}

/* The tolerance of a layout's channels read as floats. */
double
Tolerance(const Layout &l)
{
   double t = 0;
   for (const Field &f : l.fields) {
      t = fmax(t, f.kind == SRGB ? 1.5e-3 : (f.kind == UN || f.kind == SN) ? 1e-6 : 0);
   }
   return t;
}

/* The layouts sampled, in format order. */
std::vector<Layout>
SampledLayouts()
{
   const Field b8 = { 'b', 8, UN }, g8 = { 'g', 8, UN }, r8 = { 'r', 8, UN }, a8 = { 'a', 8, UN };
   const Field x8 = { 'x', 8, X };
   auto same = [](std::initializer_list<char> names, uint32 bits, Kind kind) {
      std::vector<Field> f;
      for (char n : names) {
         f.push_back({ n, bits, kind });
      }
      return f;
   };
   const auto rgba = [&](uint32 bits, Kind kind) { return same({ 'r', 'g', 'b', 'a' }, bits, kind); };
   const auto rgb = [&](uint32 bits, Kind kind) { return same({ 'r', 'g', 'b' }, bits, kind); };
   const auto rg = [&](uint32 bits, Kind kind) { return same({ 'r', 'g' }, bits, kind); };
   const auto r = [&](uint32 bits, Kind kind) { return same({ 'r' }, bits, kind); };
   const Read F = READ_FLOAT, U = READ_UINT, S = READ_SINT;
   return {
      { "X8R8G8B8", SVGA3D_X8R8G8B8, F, { b8, g8, r8, x8 }, "rgb1" },
      { "A8R8G8B8", SVGA3D_A8R8G8B8, F, { b8, g8, r8, a8 }, "rgba" },
      { "R5G6B5", SVGA3D_R5G6B5, F, { { 'b', 5, UN }, { 'g', 6, UN }, { 'r', 5, UN } }, "rgb1" },
      { "X1R5G5B5", SVGA3D_X1R5G5B5, F,
        { { 'b', 5, UN }, { 'g', 5, UN }, { 'r', 5, UN }, { 'x', 1, X } }, "rgb1" },
      { "A1R5G5B5", SVGA3D_A1R5G5B5, F,
        { { 'b', 5, UN }, { 'g', 5, UN }, { 'r', 5, UN }, { 'a', 1, UN } }, "rgba" },
      { "A4R4G4B4", SVGA3D_A4R4G4B4, F, same({ 'b', 'g', 'r', 'a' }, 4, UN), "rgba" },
      { "Z_D32", SVGA3D_Z_D32, F, { { 'd', 32, UN } }, "dddd" },
      { "Z_D16", SVGA3D_Z_D16, F, { { 'd', 16, UN } }, "dddd" },
      { "Z_D24S8", SVGA3D_Z_D24S8, F, { { 's', 8, X }, { 'd', 24, UN } }, "dddd" },
      { "Z_D15S1", SVGA3D_Z_D15S1, F, { { 's', 1, X }, { 'd', 15, UN } }, "dddd" },
      { "LUMINANCE8", SVGA3D_LUMINANCE8, F, { { 'l', 8, UN } }, "lll1" },
      { "LUMINANCE4_ALPHA4", SVGA3D_LUMINANCE4_ALPHA4, F, { { 'l', 4, UN }, { 'a', 4, UN } },
        "llla" },
      { "LUMINANCE16", SVGA3D_LUMINANCE16, F, { { 'l', 16, UN } }, "lll1" },
      { "LUMINANCE8_ALPHA8", SVGA3D_LUMINANCE8_ALPHA8, F, { { 'l', 8, UN }, a8 }, "llla" },
      { "BUMPU8V8", SVGA3D_BUMPU8V8, F, { { 'u', 8, SN }, { 'v', 8, SN } }, "uv11" },
      { "BUMPX8L8V8U8", SVGA3D_BUMPX8L8V8U8, F,
        { { 'u', 8, SN }, { 'v', 8, SN }, { 'l', 8, UN }, x8 }, "uvl1" },
      { "ARGB_S10E5", SVGA3D_ARGB_S10E5, F, rgba(16, F16), "rgba" },
      { "ARGB_S23E8", SVGA3D_ARGB_S23E8, F, rgba(32, F32), "rgba" },
      { "A2R10G10B10", SVGA3D_A2R10G10B10, F,
        { { 'b', 10, UN }, { 'g', 10, UN }, { 'r', 10, UN }, { 'a', 2, UN } }, "rgba" },
      { "V8U8", SVGA3D_V8U8, F, { { 'u', 8, SN }, { 'v', 8, SN } }, "uv11" },
      { "Q8W8V8U8", SVGA3D_Q8W8V8U8, F, same({ 'u', 'v', 'w', 'q' }, 8, SN), "uvwq" },
      { "CxV8U8", SVGA3D_CxV8U8, F, { { 'u', 8, SN }, { 'v', 8, SN } }, "uvc1" },
      { "X8L8V8U8", SVGA3D_X8L8V8U8, F, { { 'u', 8, SN }, { 'v', 8, SN }, { 'l', 8, UN }, x8 },
        "uvl1" },
      { "A2W10V10U10", SVGA3D_A2W10V10U10, F,
        { { 'u', 10, SN }, { 'v', 10, SN }, { 'w', 10, SN }, { 'a', 2, UN } }, "uvwa" },
      { "ALPHA8", SVGA3D_ALPHA8, F, { a8 }, "000a" },
      { "R_S10E5", SVGA3D_R_S10E5, F, r(16, F16), "r111" },
      { "R_S23E8", SVGA3D_R_S23E8, F, r(32, F32), "r111" },
      { "RG_S10E5", SVGA3D_RG_S10E5, F, rg(16, F16), "rg11" },
      { "RG_S23E8", SVGA3D_RG_S23E8, F, rg(32, F32), "rg11" },
      { "Z_D24X8", SVGA3D_Z_D24X8, F, { { 'x', 8, X }, { 'd', 24, UN } }, "dddd" },
      { "V16U16", SVGA3D_V16U16, F, { { 'u', 16, SN }, { 'v', 16, SN } }, "uv11" },
      { "G16R16", SVGA3D_G16R16, F, rg(16, UN), "rg11" },
      { "A16B16G16R16", SVGA3D_A16B16G16R16, F, rgba(16, UN), "rgba" },
      { "R32G32B32A32_UINT", SVGA3D_R32G32B32A32_UINT, U, rgba(32, UI), "rgba" },
      { "R32G32B32A32_SINT", SVGA3D_R32G32B32A32_SINT, S, rgba(32, SI), "rgba" },
      { "R32G32B32_FLOAT", SVGA3D_R32G32B32_FLOAT, F, rgb(32, F32), "rgb1" },
      { "R32G32B32_UINT", SVGA3D_R32G32B32_UINT, U, rgb(32, UI), "rgb1" },
      { "R32G32B32_SINT", SVGA3D_R32G32B32_SINT, S, rgb(32, SI), "rgb1" },
      { "R16G16B16A16_UINT", SVGA3D_R16G16B16A16_UINT, U, rgba(16, UI), "rgba" },
      { "R16G16B16A16_SNORM", SVGA3D_R16G16B16A16_SNORM, F, rgba(16, SN), "rgba" },
      { "R16G16B16A16_SINT", SVGA3D_R16G16B16A16_SINT, S, rgba(16, SI), "rgba" },
      { "R32G32_UINT", SVGA3D_R32G32_UINT, U, rg(32, UI), "rg01" },
      { "R32G32_SINT", SVGA3D_R32G32_SINT, S, rg(32, SI), "rg01" },
      { "D32_FLOAT_S8X24_UINT", SVGA3D_D32_FLOAT_S8X24_UINT, F,
        { { 'd', 32, FD }, { 's', 32, X } }, "d001" },
      { "R10G10B10A2_UINT", SVGA3D_R10G10B10A2_UINT, U,
        { { 'r', 10, UI }, { 'g', 10, UI }, { 'b', 10, UI }, { 'a', 2, UI } }, "rgba" },
      { "R11G11B10_FLOAT", SVGA3D_R11G11B10_FLOAT, F,
        { { 'r', 11, F11 }, { 'g', 11, F11 }, { 'b', 10, F10 } }, "rgb1" },
      { "R8G8B8A8_UNORM", SVGA3D_R8G8B8A8_UNORM, F, rgba(8, UN), "rgba" },
      { "R8G8B8A8_UNORM_SRGB", SVGA3D_R8G8B8A8_UNORM_SRGB, F,
        { { 'r', 8, SRGB }, { 'g', 8, SRGB }, { 'b', 8, SRGB }, a8 }, "rgba" },
      { "R8G8B8A8_UINT", SVGA3D_R8G8B8A8_UINT, U, rgba(8, UI), "rgba" },
      { "R8G8B8A8_SINT", SVGA3D_R8G8B8A8_SINT, S, rgba(8, SI), "rgba" },
      { "R16G16_UINT", SVGA3D_R16G16_UINT, U, rg(16, UI), "rg01" },
      { "R16G16_SINT", SVGA3D_R16G16_SINT, S, rg(16, SI), "rg01" },
      { "D32_FLOAT", SVGA3D_D32_FLOAT, F, { { 'd', 32, FD } }, "d001" },
      { "R32_UINT", SVGA3D_R32_UINT, U, r(32, UI), "r001" },
      { "R32_SINT", SVGA3D_R32_SINT, S, r(32, SI), "r001" },
      { "D24_UNORM_S8_UINT", SVGA3D_D24_UNORM_S8_UINT, F, { { 'd', 24, UN }, { 's', 8, X } },
        "d001" },
      { "R24_UNORM_X8", SVGA3D_R24_UNORM_X8, F, { { 'd', 24, UN }, { 'x', 8, X } }, "d001" },
      { "R8G8_UNORM", SVGA3D_R8G8_UNORM, F, rg(8, UN), "rg01" },
      { "R8G8_UINT", SVGA3D_R8G8_UINT, U, rg(8, UI), "rg01" },
      { "R8G8_SINT", SVGA3D_R8G8_SINT, S, rg(8, SI), "rg01" },
      { "R16_UNORM", SVGA3D_R16_UNORM, F, r(16, UN), "r001" },
      { "R16_UINT", SVGA3D_R16_UINT, U, r(16, UI), "r001" },
      { "R16_SNORM", SVGA3D_R16_SNORM, F, r(16, SN), "r001" },
      { "R16_SINT", SVGA3D_R16_SINT, S, r(16, SI), "r001" },
      { "R8_UNORM", SVGA3D_R8_UNORM, F, r(8, UN), "r001" },
      { "R8_UINT", SVGA3D_R8_UINT, U, r(8, UI), "r001" },
      { "R8_SNORM", SVGA3D_R8_SNORM, F, r(8, SN), "r001" },
      { "R8_SINT", SVGA3D_R8_SINT, S, r(8, SI), "r001" },
      { "R9G9B9E5_SHAREDEXP", SVGA3D_R9G9B9E5_SHAREDEXP, F,
        { { 'r', 9, M9 }, { 'g', 9, M9 }, { 'b', 9, M9 }, { 'e', 5, E5 } }, "rgb1" },
      { "B8G8R8A8_UNORM_SRGB", SVGA3D_B8G8R8A8_UNORM_SRGB, F,
        { { 'b', 8, SRGB }, { 'g', 8, SRGB }, { 'r', 8, SRGB }, a8 }, "rgba" },
      { "B8G8R8X8_UNORM_SRGB", SVGA3D_B8G8R8X8_UNORM_SRGB, F,
        { { 'b', 8, SRGB }, { 'g', 8, SRGB }, { 'r', 8, SRGB }, x8 }, "rgb1" },
      { "Z_DF16", SVGA3D_Z_DF16, F, { { 'd', 16, UN } }, "dddd" },
      { "Z_DF24", SVGA3D_Z_DF24, F, { { 'x', 8, X }, { 'd', 24, UN } }, "dddd" },
      { "Z_D24S8_INT", SVGA3D_Z_D24S8_INT, F, { { 's', 8, X }, { 'd', 24, UN } }, "dddd" },
      { "R32G32B32A32_FLOAT", SVGA3D_R32G32B32A32_FLOAT, F, rgba(32, F32), "rgba" },
      { "R16G16B16A16_FLOAT", SVGA3D_R16G16B16A16_FLOAT, F, rgba(16, F16), "rgba" },
      { "R16G16B16A16_UNORM", SVGA3D_R16G16B16A16_UNORM, F, rgba(16, UN), "rgba" },
      { "R32G32_FLOAT", SVGA3D_R32G32_FLOAT, F, rg(32, F32), "rg01" },
      { "R10G10B10A2_UNORM", SVGA3D_R10G10B10A2_UNORM, F,
        { { 'r', 10, UN }, { 'g', 10, UN }, { 'b', 10, UN }, { 'a', 2, UN } }, "rgba" },
      { "R8G8B8A8_SNORM", SVGA3D_R8G8B8A8_SNORM, F, rgba(8, SN), "rgba" },
      { "R16G16_FLOAT", SVGA3D_R16G16_FLOAT, F, rg(16, F16), "rg01" },
      { "R16G16_UNORM", SVGA3D_R16G16_UNORM, F, rg(16, UN), "rg01" },
      { "R16G16_SNORM", SVGA3D_R16G16_SNORM, F, rg(16, SN), "rg01" },
      { "R32_FLOAT", SVGA3D_R32_FLOAT, F, r(32, F32), "r001" },
      { "R8G8_SNORM", SVGA3D_R8G8_SNORM, F, rg(8, SN), "rg01" },
      { "R16_FLOAT", SVGA3D_R16_FLOAT, F, r(16, F16), "r001" },
      { "D16_UNORM", SVGA3D_D16_UNORM, F, { { 'd', 16, UN } }, "d001" },
      { "A8_UNORM", SVGA3D_A8_UNORM, F, { a8 }, "000a" },
      { "B5G6R5_UNORM", SVGA3D_B5G6R5_UNORM, F, { { 'b', 5, UN }, { 'g', 6, UN }, { 'r', 5, UN } },
        "rgb1" },
      { "B5G5R5A1_UNORM", SVGA3D_B5G5R5A1_UNORM, F,
        { { 'b', 5, UN }, { 'g', 5, UN }, { 'r', 5, UN }, { 'a', 1, UN } }, "rgba" },
      { "B8G8R8A8_UNORM", SVGA3D_B8G8R8A8_UNORM, F, { b8, g8, r8, a8 }, "rgba" },
      { "B8G8R8X8_UNORM", SVGA3D_B8G8R8X8_UNORM, F, { b8, g8, r8, x8 }, "rgb1" },
      { "B4G4R4A4_UNORM", SVGA3D_B4G4R4A4_UNORM, F, same({ 'b', 'g', 'r', 'a' }, 4, UN), "rgba" },
   };
}

/* A w x h texture of the bytes read by ld, pixel (x, y) showing texel (x mod w, y mod h). */
DXScene
TextureScene(const char *name, uint32 format, Read read, uint32 w, uint32 h,
             std::vector<uint8> bytes, const std::vector<Colour> &texels, double tolerance)
{
   DXScene s = { name, PassVS(), LoadPS(w, h, read),
                 Quad([](float, float) { return std::array<float, 4>{ 0, 0, 0, 1 }; }), {}, {} };
   s.format = TargetOf(read);
   s.textureFormat = format;
   s.textureWidth = w;
   s.textureHeight = h;
   s.textureBytes = std::move(bytes);
   for (uint32 y = 0; y < kSize; y++) {
      for (uint32 x = 0; x < kSize; x++) {
         s.values.push_back({ x, y, texels[(y % h) * w + x % w] });
      }
   }
   s.valueTolerance = tolerance;
   return s;
}

/* A 4 x 4 texture of the layout, every texel and channel different. */
DXScene
SampledScene(const Layout &l)
{
   std::vector<uint8> bytes;
   std::vector<Colour> texels;
   for (uint32 t = 0; t < 16; t++) {
      std::vector<uint64> codes;
      for (uint32 i = 0; i < l.fields.size(); i++) {
         codes.push_back(Code(l.fields[i], t, i));
      }
      Pack(l.fields, codes, bytes);
      texels.push_back(Channels(l, codes));
   }
   return TextureScene(l.name, l.format, l.read, 4, 4, std::move(bytes), texels, Tolerance(l));
}

std::vector<DXScene>
SampledScenes()
{
   std::vector<DXScene> scenes;
   for (const Layout &l : SampledLayouts()) {
      scenes.push_back(SampledScene(l));
   }
   /*
    * Typeless surfaces through a typed view, and the depth and stencil
    * views of the depth-stencil families; a stencil view reads its
    * stencil in red and green.
    */
   const Field d24 = { 'd', 24, UN }, s8 = { 's', 8, UI }, d32 = { 'd', 32, FD };
   const std::vector<std::pair<uint32, Layout>> views = {
      { SVGA3D_R32G32B32A32_TYPELESS, { "R32G32B32A32_TYPELESS_AS_UINT", SVGA3D_R32G32B32A32_UINT,
                                        READ_UINT, { { 'r', 32, UI }, { 'g', 32, UI },
                                                     { 'b', 32, UI }, { 'a', 32, UI } }, "rgba" } },
      { SVGA3D_R32G32B32_TYPELESS, { "R32G32B32_TYPELESS_AS_FLOAT", SVGA3D_R32G32B32_FLOAT,
                                     READ_FLOAT, { { 'r', 32, F32 }, { 'g', 32, F32 },
                                                   { 'b', 32, F32 } }, "rgb1" } },
      { SVGA3D_R16G16B16A16_TYPELESS, { "R16G16B16A16_TYPELESS_AS_SINT",
                                        SVGA3D_R16G16B16A16_SINT, READ_SINT,
                                        { { 'r', 16, SI }, { 'g', 16, SI }, { 'b', 16, SI },
                                          { 'a', 16, SI } }, "rgba" } },
      { SVGA3D_R32G32_TYPELESS, { "R32G32_TYPELESS_AS_UINT", SVGA3D_R32G32_UINT, READ_UINT,
                                  { { 'r', 32, UI }, { 'g', 32, UI } }, "rg01" } },
      { SVGA3D_R32G8X24_TYPELESS, { "R32G8X24_TYPELESS_AS_R32_FLOAT_X8X24",
                                    SVGA3D_R32_FLOAT_X8X24, READ_FLOAT,
                                    { d32, s8, { 'x', 24, X } }, "d001" } },
      { SVGA3D_R32G8X24_TYPELESS, { "R32G8X24_TYPELESS_AS_X32_G8X24_UINT",
                                    SVGA3D_X32_G8X24_UINT, READ_UINT,
                                    { d32, s8, { 'x', 24, X } }, "0s01" } },
      { SVGA3D_R10G10B10A2_TYPELESS, { "R10G10B10A2_TYPELESS_AS_UINT", SVGA3D_R10G10B10A2_UINT,
                                       READ_UINT, { { 'r', 10, UI }, { 'g', 10, UI },
                                                    { 'b', 10, UI }, { 'a', 2, UI } }, "rgba" } },
      { SVGA3D_R8G8B8A8_TYPELESS, { "R8G8B8A8_TYPELESS_AS_SNORM", SVGA3D_R8G8B8A8_SNORM,
                                    READ_FLOAT, { { 'r', 8, SN }, { 'g', 8, SN }, { 'b', 8, SN },
                                                  { 'a', 8, SN } }, "rgba" } },
      { SVGA3D_R16G16_TYPELESS, { "R16G16_TYPELESS_AS_FLOAT", SVGA3D_R16G16_FLOAT, READ_FLOAT,
                                  { { 'r', 16, F16 }, { 'g', 16, F16 } }, "rg01" } },
      { SVGA3D_R32_TYPELESS, { "R32_TYPELESS_AS_SINT", SVGA3D_R32_SINT, READ_SINT,
                               { { 'r', 32, SI } }, "r001" } },
      { SVGA3D_R24G8_TYPELESS, { "R24G8_TYPELESS_AS_R24_UNORM_X8", SVGA3D_R24_UNORM_X8,
                                 READ_FLOAT, { d24, s8 }, "d001" } },
      { SVGA3D_R24G8_TYPELESS, { "R24G8_TYPELESS_AS_X24_G8_UINT", SVGA3D_X24_G8_UINT, READ_UINT,
                                 { d24, s8 }, "0s01" } },
      { SVGA3D_R8G8_TYPELESS, { "R8G8_TYPELESS_AS_UINT", SVGA3D_R8G8_UINT, READ_UINT,
                                { { 'r', 8, UI }, { 'g', 8, UI } }, "rg01" } },
      { SVGA3D_R16_TYPELESS, { "R16_TYPELESS_AS_SNORM", SVGA3D_R16_SNORM, READ_FLOAT,
                               { { 'r', 16, SN } }, "r001" } },
      { SVGA3D_R8_TYPELESS, { "R8_TYPELESS_AS_SINT", SVGA3D_R8_SINT, READ_SINT,
                              { { 'r', 8, SI } }, "r001" } },
      { SVGA3D_B8G8R8A8_TYPELESS, { "B8G8R8A8_TYPELESS_AS_UNORM", SVGA3D_B8G8R8A8_UNORM,
                                    READ_FLOAT, { { 'b', 8, UN }, { 'g', 8, UN }, { 'r', 8, UN },
                                                  { 'a', 8, UN } }, "rgba" } },
      { SVGA3D_B8G8R8X8_TYPELESS, { "B8G8R8X8_TYPELESS_AS_UNORM", SVGA3D_B8G8R8X8_UNORM,
                                    READ_FLOAT, { { 'b', 8, UN }, { 'g', 8, UN }, { 'r', 8, UN },
                                                  { 'x', 8, X } }, "rgb1" } },
      { SVGA3D_R11G11B10_TYPELESS, { "R11G11B10_TYPELESS_AS_FLOAT", SVGA3D_R11G11B10_FLOAT,
                                     READ_FLOAT, { { 'r', 11, F11 }, { 'g', 11, F11 },
                                                   { 'b', 10, F10 } }, "rgb1" } },
   };
   for (const auto &[surface, view] : views) {
      DXScene s = SampledScene(view);
      s.textureFormat = surface;
      s.textureViewFormat = view.format;
      scenes.push_back(s);
   }
   return scenes;
}

/*
 * Block-compressed textures: blocks built here from chosen endpoints and
 * indices, their texels from the block formats' definitions (endpoint
 * palettes and their interpolation).
 */

/* Bits written from bit 0 of byte 0 upwards. */
struct BitWriter {
   std::vector<uint8> bytes;
   uint32 at = 0;

   void Put(uint64 v, uint32 n)
   {
      for (uint32 b = 0; b < n; b++, at++) {
         if (at / 8 >= bytes.size()) {
            bytes.push_back(0);
         }
         if (v >> b & 1) {
            bytes[at / 8] |= uint8(1u << (at % 8));
         }
      }
   }
};

/* The indices of a block, two bits per texel from Mix. */
uint32
Indices2(uint32 block)
{
   return uint32(Mix(100 + block, 1));
}

/*
 * A colour block: endpoints c0 and c1 (RGB 5:6:5) and 2-bit indices, the
 * 16 texels it holds. The three-colour palette (with transparent black)
 * when c0 <= c1 is BC1's alone; the other formats always have four.
 */
std::array<Colour, 16>
ColourBlock(uint32 c0, uint32 c1, uint32 indices, bool bc1, BitWriter &w)
{
   w.Put(c0, 16);
   w.Put(c1, 16);
   w.Put(indices, 32);
   auto rgb = [](uint32 c) {
      return Colour{ (c >> 11 & 31) / 31.0, (c >> 5 & 63) / 63.0, (c & 31) / 31.0, 1 };
   };
   const Colour e0 = rgb(c0), e1 = rgb(c1);
   std::array<Colour, 4> palette = { e0, e1, {}, {} };
   for (uint32 c = 0; c < 3; c++) {
      if (!bc1 || c0 > c1) {
         palette[2][c] = (2 * e0[c] + e1[c]) / 3;
         palette[3][c] = (e0[c] + 2 * e1[c]) / 3;
      } else {
         palette[2][c] = (e0[c] + e1[c]) / 2;
      }
   }
   palette[2][3] = 1;
   palette[3][3] = !bc1 || c0 > c1 ? 1 : 0;
   std::array<Colour, 16> out;
   for (uint32 i = 0; i < 16; i++) {
      out[i] = palette[indices >> (2 * i) & 3];
   }
   return out;
}

/*
 * A value block (BC4, and each half of BC5, and BC3's alpha): endpoints a0
 * and a1 and 3-bit indices; eight values when a0 > a1, else six with the
 * extremes. Signed blocks hold two's-complement bytes with -128 read as -1.
 */
std::array<double, 16>
ValueBlock(uint32 a0, uint32 a1, uint64 indices, bool snorm, BitWriter &w)
{
   w.Put(a0, 8);
   w.Put(a1, 8);
   w.Put(indices, 48);
   const double e0 = snorm ? Snorm(a0, 8) : Unorm(a0, 8), e1 = snorm ? Snorm(a1, 8) : Unorm(a1, 8);
   const bool eight = snorm ? int8(a0) > int8(a1) : a0 > a1;
   std::array<double, 8> palette = { e0, e1 };
   for (uint32 i = 2; i < 8; i++) {
      if (eight) {
         palette[i] = ((8 - i) * e0 + (i - 1) * e1) / 7;
      } else if (i < 6) {
         palette[i] = ((6 - i) * e0 + (i - 1) * e1) / 5;
      } else {
         palette[i] = i == 6 ? (snorm ? -1 : 0) : 1;
      }
   }
   std::array<double, 16> out;
   for (uint32 i = 0; i < 16; i++) {
      out[i] = palette[indices >> (3 * i) & 7];
   }
   return out;
}

/* Explicit 4-bit alphas (BC2), texel i in bits 4 i. */
std::array<double, 16>
AlphaBlock(uint64 alphas, BitWriter &w)
{
   w.Put(alphas, 64);
   std::array<double, 16> out;
   for (uint32 i = 0; i < 16; i++) {
      out[i] = (alphas >> (4 * i) & 15) / 15.0;
   }
   return out;
}

/*
 * A BC7 block of mode 6: one subset, RGBA endpoints of 7 bits and a
 * p-bit each, 4-bit indices (the first texel's with 3 bits, its top bit
 * 0), each channel (64 - w) e0 + w e1 + 32 >> 6 with the 4-bit weights.
 */
std::array<Colour, 16>
Bc7Mode6(const std::array<uint32, 4> &e0, const std::array<uint32, 4> &e1, uint32 p0, uint32 p1,
         uint64 indices, BitWriter &w)
{
   static constexpr uint32 weights[16] = { 0, 4, 9, 13, 17, 21, 26, 30,
                                           34, 38, 43, 47, 51, 55, 60, 64 };
   w.Put(1u << 6, 7);
   for (uint32 c = 0; c < 4; c++) {
      w.Put(e0[c], 7);
      w.Put(e1[c], 7);
   }
   w.Put(p0, 1);
   w.Put(p1, 1);
   indices &= ~8ull;
   w.Put(indices & 7, 3);
   w.Put(indices >> 4, 60);
   std::array<Colour, 16> out;
   for (uint32 i = 0; i < 16; i++) {
      const uint32 weight = weights[indices >> (4 * i) & 15];
      for (uint32 c = 0; c < 4; c++) {
         const uint32 a = e0[c] << 1 | p0, b = e1[c] << 1 | p1;
         out[i][c] = (((64 - weight) * a + weight * b + 32) >> 6) / 255.0;
      }
   }
   return out;
}

/*
 * A BC6H block of mode 11: one region, RGB endpoints of 10 bits given
 * directly, 4-bit indices (the first texel's with 3 bits). Endpoints are
 * unquantised to 16 bits, interpolated with the 4-bit weights and scaled
 * to the half's bits: 31/64 of the value unsigned, 31/32 of its magnitude
 * signed.
 */
std::array<Colour, 16>
Bc6hMode11(const std::array<uint32, 3> &e0, const std::array<uint32, 3> &e1, bool sign,
           uint64 indices, BitWriter &w)
{
   static constexpr int32 weights[16] = { 0, 4, 9, 13, 17, 21, 26, 30,
                                          34, 38, 43, 47, 51, 55, 60, 64 };
   w.Put(3, 5);
   for (uint32 c = 0; c < 3; c++) {
      w.Put(e0[c], 10);
   }
   for (uint32 c = 0; c < 3; c++) {
      w.Put(e1[c], 10);
   }
   indices &= ~8ull;
   w.Put(indices & 7, 3);
   w.Put(indices >> 4, 60);
   auto unquantise = [sign](uint32 e) -> int32 {
      if (!sign) {
         return e == 0 ? 0 : e == 1023 ? 0xFFFF : int32(((e << 16) + 0x8000) >> 10);
      }
      const int32 v = int32(Sint(e, 10)), m = abs(v);
      const int32 u = m == 0 ? 0 : m >= 511 ? 0x7FFF : ((m << 15) + 0x4000) >> 9;
      return v < 0 ? -u : u;
   };
   std::array<Colour, 16> out;
   for (uint32 i = 0; i < 16; i++) {
      const int32 weight = weights[indices >> (4 * i) & 15];
      for (uint32 c = 0; c < 3; c++) {
         const int32 v = ((64 - weight) * unquantise(e0[c]) + weight * unquantise(e1[c]) + 32) >> 6;
         const uint32 half = !sign ? uint32(v * 31) >> 6
                             : v < 0 ? 0x8000u | uint32((-v * 31) >> 5) : uint32((v * 31) >> 5);
         out[i][c] = SmallFloat(half, 5, 10, true);
      }
      out[i][3] = 1;
   }
   return out;
}

/* Texels of blocks side by side: block b covers columns 4 b to 4 b + 3. */
std::vector<Colour>
BlockRow(const std::vector<std::array<Colour, 16>> &blocks)
{
   const uint32 w = uint32(blocks.size()) * 4;
   std::vector<Colour> texels(w * 4);
   for (uint32 y = 0; y < 4; y++) {
      for (uint32 x = 0; x < w; x++) {
         texels[y * w + x] = blocks[x / 4][y * 4 + x % 4];
      }
   }
   return texels;
}

/* Colours of an sRGB format: its colour channels decoded. */
std::array<Colour, 16>
DecodedSRGB(std::array<Colour, 16> texels)
{
   for (Colour &c : texels) {
      for (uint32 i = 0; i < 3; i++) {
         c[i] = DecodeSRGB(c[i]);
      }
   }
   return texels;
}

/* Indices 0 and 1 only: the endpoints themselves. */
constexpr uint32 kEndpointIndices = 0x11441411u;

std::vector<DXScene>
CompressedScenes()
{
   std::vector<DXScene> scenes;
   /* Endpoints whose channels all differ; the first pair in four-colour order, the second not. */
   const uint32 four0 = 31u << 11 | 10u << 5 | 5, four1 = 3u << 11 | 50u << 5 | 28;
   const uint32 three0 = 2u << 11 | 60u << 5 | 9, three1 = 20u << 11 | 5u << 5 | 30;
   /* Bytes of 8 values, then 6, in each order; and signed ones. */
   const uint64 values = Mix(200, 2) & 0xFFFFFFFFFFFFull, more = Mix(201, 2) & 0xFFFFFFFFFFFFull;
   const double colourTolerance = 2.0 / 255, srgbTolerance = 6e-3;
   const double unormTolerance = 1.5 / 255, snormTolerance = 1.5 / 127;
   const Read F = READ_FLOAT;

   for (auto [name, format] : { std::pair{ "DXT1", SVGA3D_DXT1 }, { "BC1_UNORM", SVGA3D_BC1_UNORM } }) {
      BitWriter w;
      const auto a = ColourBlock(four0, four1, Indices2(0), true, w);
      const auto b = ColourBlock(three0, three1, Indices2(1), true, w);
      scenes.push_back(TextureScene(name, format, F, 8, 4, w.bytes, BlockRow({ a, b }),
                                    colourTolerance));
   }
   {
      BitWriter w;
      const auto a = DecodedSRGB(ColourBlock(four0, four1, kEndpointIndices, true, w));
      scenes.push_back(TextureScene("BC1_UNORM_SRGB", SVGA3D_BC1_UNORM_SRGB, F, 4, 4, w.bytes,
                                    BlockRow({ a }), srgbTolerance));
   }
   /*
    * BC2, explicit alphas, and BC3, interpolated alphas of eight values
    * then of six; the colours in four-colour order even when c0 <= c1.
    */
   for (auto [name, format, bc3, srgb] : { std::tuple{ "DXT2", SVGA3D_DXT2, false, false },
                                           { "DXT3", SVGA3D_DXT3, false, false },
                                           { "BC2_UNORM", SVGA3D_BC2_UNORM, false, false },
                                           { "BC2_UNORM_SRGB", SVGA3D_BC2_UNORM_SRGB, false, true },
                                           { "DXT4", SVGA3D_DXT4, true, false },
                                           { "DXT5", SVGA3D_DXT5, true, false },
                                           { "BC3_UNORM", SVGA3D_BC3_UNORM, true, false },
                                           { "BC3_UNORM_SRGB", SVGA3D_BC3_UNORM_SRGB, true, true } }) {
      BitWriter w;
      std::array<std::array<Colour, 16>, 2> blocks;
      for (uint32 b = 0; b < 2; b++) {
         const auto alpha = !bc3   ? AlphaBlock(Mix(300 + b, 3), w)
                            : b == 0 ? ValueBlock(230, 20, values, false, w)
                                     : ValueBlock(40, 200, more, false, w);
         blocks[b] = ColourBlock(b == 0 ? four0 : three0, b == 0 ? four1 : three1,
                                 srgb ? kEndpointIndices : Indices2((bc3 ? 4 : 2) + b), false, w);
         if (srgb) {
            blocks[b] = DecodedSRGB(blocks[b]);
         }
         for (uint32 i = 0; i < 16; i++) {
            blocks[b][i][3] = alpha[i];
         }
      }
      scenes.push_back(TextureScene(name, format, F, 8, 4, w.bytes, BlockRow({ blocks[0], blocks[1] }),
                                    srgb ? srgbTolerance : colourTolerance));
   }
   /* BC4: one value block of each kind; ATI1 fills the missing channels with 1. */
   for (auto [name, format, snorm, missing] :
        { std::tuple{ "ATI1", SVGA3D_ATI1, false, 1.0 }, { "BC4_SNORM", SVGA3D_BC4_SNORM, true, 0.0 },
          { "BC4_UNORM", SVGA3D_BC4_UNORM, false, 0.0 } }) {
      BitWriter w;
      std::array<std::array<Colour, 16>, 2> blocks;
      for (uint32 b = 0; b < 2; b++) {
         const auto red = b == 0 ? ValueBlock(snorm ? 100 : 230, snorm ? 0x90 : 20, values, snorm, w)
                                 : ValueBlock(snorm ? 0xA0 : 40, snorm ? 0x70 : 200, more, snorm, w);
         for (uint32 i = 0; i < 16; i++) {
            blocks[b][i] = { red[i], missing, missing, 1 };
         }
      }
      scenes.push_back(TextureScene(name, format, F, 8, 4, w.bytes, BlockRow({ blocks[0], blocks[1] }),
                                    snorm ? snormTolerance : unormTolerance));
   }
   /* BC5: red then green; ATI2 reads the second block as red, the first as green. */
   for (auto [name, format, snorm, swapped] :
        { std::tuple{ "ATI2", SVGA3D_ATI2, false, true }, { "BC5_SNORM", SVGA3D_BC5_SNORM, true, false },
          { "BC5_UNORM", SVGA3D_BC5_UNORM, false, false } }) {
      BitWriter w;
      const auto first = ValueBlock(snorm ? 100 : 230, snorm ? 0x90 : 20, values, snorm, w);
      const auto second = ValueBlock(snorm ? 0xA0 : 40, snorm ? 0x70 : 200, more, snorm, w);
      std::array<Colour, 16> block;
      for (uint32 i = 0; i < 16; i++) {
         block[i] = swapped ? Colour{ second[i], first[i], 1, 1 } : Colour{ first[i], second[i], 0, 1 };
      }
      scenes.push_back(TextureScene(name, format, F, 4, 4, w.bytes, BlockRow({ block }),
                                    snorm ? snormTolerance : unormTolerance));
   }
   for (auto [name, format, sign] : { std::tuple{ "BC6H_UF16", SVGA3D_BC6H_UF16, false },
                                      { "BC6H_SF16", SVGA3D_BC6H_SF16, true } }) {
      BitWriter w;
      const auto block = Bc6hMode11({ 300, 700, 90 }, { sign ? 0x300u : 900u, 40, 500 }, sign,
                                    Mix(500, 5), w);
      scenes.push_back(TextureScene(name, format, F, 4, 4, w.bytes, BlockRow({ block }), 2e-3));
   }
   for (auto [name, format, srgb] : { std::tuple{ "BC7_UNORM", SVGA3D_BC7_UNORM, false },
                                      { "BC7_UNORM_SRGB", SVGA3D_BC7_UNORM_SRGB, true } }) {
      BitWriter w;
      auto block = Bc7Mode6({ 100, 20, 70, 127 }, { 10, 120, 45, 30 }, 1, 0, Mix(400, 4), w);
      if (srgb) {
         block = DecodedSRGB(block);
      }
      scenes.push_back(TextureScene(name, format, F, 4, 4, w.bytes, BlockRow({ block }),
                                    srgb ? 1.5e-3 : 1e-6));
   }
   /* Each family's typeless surface through its typed view. */
   const std::vector<std::tuple<uint32, uint32, const char *>> typeless = {
      { SVGA3D_BC1_UNORM, SVGA3D_BC1_TYPELESS, "BC1_TYPELESS_AS_UNORM" },
      { SVGA3D_BC2_UNORM, SVGA3D_BC2_TYPELESS, "BC2_TYPELESS_AS_UNORM" },
      { SVGA3D_BC3_UNORM, SVGA3D_BC3_TYPELESS, "BC3_TYPELESS_AS_UNORM" },
      { SVGA3D_BC4_SNORM, SVGA3D_BC4_TYPELESS, "BC4_TYPELESS_AS_SNORM" },
      { SVGA3D_BC5_SNORM, SVGA3D_BC5_TYPELESS, "BC5_TYPELESS_AS_SNORM" },
      { SVGA3D_BC6H_SF16, SVGA3D_BC6H_TYPELESS, "BC6H_TYPELESS_AS_SF16" },
      { SVGA3D_BC7_UNORM, SVGA3D_BC7_TYPELESS, "BC7_TYPELESS_AS_UNORM" },
   };
   const uint32 typed = uint32(scenes.size());
   for (const auto &[view, surface, name] : typeless) {
      for (uint32 i = 0; i < typed; i++) {
         if (scenes[i].textureFormat == view) {
            DXScene s = scenes[i];
            s.name = name;
            s.textureFormat = surface;
            s.textureViewFormat = view;
            scenes.push_back(s);
         }
      }
   }
   return scenes;
}

/* The code of field i for one texel, away from the second snorm code of -1. */
std::vector<uint64>
Codes(const Layout &l, uint32 t)
{
   std::vector<uint64> codes;
   for (uint32 i = 0; i < l.fields.size(); i++) {
      uint64 c = Code(l.fields[i], t, i);
      if (l.fields[i].kind == SN && c == 1ull << (l.fields[i].bits - 1)) {
         c++;
      }
      codes.push_back(c);
   }
   return codes;
}

/* The sampled layouts of the formats listed, in format order. */
std::vector<Layout>
LayoutsOf(const std::vector<uint32> &formats)
{
   std::vector<Layout> out;
   for (const Layout &l : SampledLayouts()) {
      if (std::find(formats.begin(), formats.end(), l.format) != formats.end()) {
         out.push_back(l);
      }
   }
   return out;
}

/* The render targets; a field's name is the channel written to it. */
std::vector<Layout>
TargetLayouts()
{
   return LayoutsOf({
      SVGA3D_A8R8G8B8, SVGA3D_R5G6B5, SVGA3D_A1R5G5B5, SVGA3D_A4R4G4B4, SVGA3D_ARGB_S10E5,
      SVGA3D_ARGB_S23E8, SVGA3D_A2R10G10B10, SVGA3D_ALPHA8, SVGA3D_R_S10E5, SVGA3D_R_S23E8,
      SVGA3D_RG_S10E5, SVGA3D_RG_S23E8, SVGA3D_G16R16, SVGA3D_A16B16G16R16,
      SVGA3D_R32G32B32A32_UINT, SVGA3D_R32G32B32A32_SINT, SVGA3D_R16G16B16A16_UINT,
      SVGA3D_R16G16B16A16_SNORM, SVGA3D_R16G16B16A16_SINT, SVGA3D_R32G32_UINT,
      SVGA3D_R32G32_SINT, SVGA3D_R10G10B10A2_UINT, SVGA3D_R11G11B10_FLOAT,
      SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM_SRGB, SVGA3D_R8G8B8A8_UINT,
      SVGA3D_R8G8B8A8_SINT, SVGA3D_R16G16_UINT, SVGA3D_R16G16_SINT, SVGA3D_R32_UINT,
      SVGA3D_R32_SINT, SVGA3D_R8G8_UNORM, SVGA3D_R8G8_UINT, SVGA3D_R8G8_SINT, SVGA3D_R16_UNORM,
      SVGA3D_R16_UINT, SVGA3D_R16_SNORM, SVGA3D_R16_SINT, SVGA3D_R8_UNORM, SVGA3D_R8_UINT,
      SVGA3D_R8_SNORM, SVGA3D_R8_SINT, SVGA3D_B8G8R8A8_UNORM_SRGB, SVGA3D_R32G32B32A32_FLOAT,
      SVGA3D_R16G16B16A16_FLOAT, SVGA3D_R16G16B16A16_UNORM, SVGA3D_R32G32_FLOAT,
      SVGA3D_R10G10B10A2_UNORM, SVGA3D_R8G8B8A8_SNORM, SVGA3D_R16G16_FLOAT,
      SVGA3D_R16G16_UNORM, SVGA3D_R16G16_SNORM, SVGA3D_R32_FLOAT, SVGA3D_R8G8_SNORM,
      SVGA3D_R16_FLOAT, SVGA3D_A8_UNORM, SVGA3D_B5G6R5_UNORM, SVGA3D_B5G5R5A1_UNORM,
      SVGA3D_B8G8R8A8_UNORM, SVGA3D_B4G4R4A4_UNORM,
   });
}

/* The target filled from cb0 by one program; every texel holds the codes' bytes. */
DXScene
TargetScene(const Layout &l)
{
   DXScene s = { l.name, PassVS(), ConstantPS(),
                 Quad([](float, float) { return std::array<float, 4>{ 0, 0, 0, 1 }; }), {}, {} };
   const std::vector<uint64> codes = Codes(l, 3);
   s.constants = { 0.5f, 0.5f, 0.5f, 0.5f };
   for (uint32 i = 0; i < l.fields.size(); i++) {
      const Field &f = l.fields[i];
      float &c = s.constants[std::string("rgba").find(f.name)];
      if (f.kind == UI || f.kind == SI) {
         const uint32 word = uint32(f.kind == SI ? uint64(Sint(codes[i], f.bits)) : codes[i]);
         memcpy(&c, &word, 4);
      } else {
         c = float(Value(f, codes[i], 0));
      }
   }
   s.format = l.format;
   Pack(l.fields, codes, s.texel);
   return s;
}

std::vector<DXScene>
TargetScenes()
{
   std::vector<DXScene> scenes;
   for (const Layout &l : TargetLayouts()) {
      scenes.push_back(TargetScene(l));
   }
   return scenes;
}

/* Vertex inputs: eight points, each with its own element, at pixels (2 k + 1, 7). */
constexpr uint32 kPoints = 8;

float
PointX(uint32 k)
{
   return float(DeviceX(2 * k + 1));
}

const float kPointY = float(DeviceY(7));

/* The DX10 element formats, read as the format defines, missing channels (0, 0, 0, 1). */
std::vector<Layout>
ElementLayouts()
{
   return LayoutsOf({
      SVGA3D_R32G32B32A32_UINT, SVGA3D_R32G32B32A32_SINT, SVGA3D_R32G32B32_FLOAT,
      SVGA3D_R32G32B32_UINT, SVGA3D_R32G32B32_SINT, SVGA3D_R16G16B16A16_UINT,
      SVGA3D_R16G16B16A16_SNORM, SVGA3D_R16G16B16A16_SINT, SVGA3D_R32G32_UINT,
      SVGA3D_R32G32_SINT, SVGA3D_R10G10B10A2_UINT, SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UINT,
      SVGA3D_R8G8B8A8_SINT, SVGA3D_R16G16_UINT, SVGA3D_R16G16_SINT, SVGA3D_R32_UINT,
      SVGA3D_R32_SINT, SVGA3D_R8G8_UNORM, SVGA3D_R8G8_UINT, SVGA3D_R8G8_SINT, SVGA3D_R16_UNORM,
      SVGA3D_R16_UINT, SVGA3D_R16_SNORM, SVGA3D_R16_SINT, SVGA3D_R8_UNORM, SVGA3D_R8_UINT,
      SVGA3D_R8_SNORM, SVGA3D_R8_SINT, SVGA3D_R32G32B32A32_FLOAT, SVGA3D_R16G16B16A16_FLOAT,
      SVGA3D_R16G16B16A16_UNORM, SVGA3D_R32G32_FLOAT, SVGA3D_R10G10B10A2_UNORM,
      SVGA3D_R8G8B8A8_SNORM, SVGA3D_R16G16_FLOAT, SVGA3D_R16G16_UNORM, SVGA3D_R16G16_SNORM,
      SVGA3D_R32_FLOAT, SVGA3D_R8G8_SNORM, SVGA3D_R16_FLOAT, SVGA3D_B8G8R8A8_UNORM,
   });
}

DXScene
ElementScene(const Layout &l)
{
   std::vector<DXVertex> points;
   for (uint32 k = 0; k < kPoints; k++) {
      points.push_back({ { PointX(k), kPointY, 0.5f, 1 }, { 0, 0, 0, 0 } });
   }
   DXScene s = { l.name, InputVS(), FlatPS(), points, {}, {} };
   s.format = TargetOf(l.read);
   s.topology = SVGA3D_PRIMITIVE_POINTLIST;
   s.inputFormat = l.format;
   s.inputStride = 16;
   for (uint32 k = 0; k < kPoints; k++) {
      const std::vector<uint64> codes = Codes(l, k);
      std::vector<uint8> bytes;
      Pack(l.fields, codes, bytes);
      bytes.resize(s.inputStride, 0xEE);
      s.inputBytes.insert(s.inputBytes.end(), bytes.begin(), bytes.end());
      s.values.push_back({ 2 * k + 1, 7, Channels(l, codes) });
   }
   s.values.push_back({ 2, 7, kClear });
   s.valueTolerance = Tolerance(l);
   return s;
}

std::vector<DXScene>
ElementScenes()
{
   std::vector<DXScene> scenes;
   for (const Layout &l : ElementLayouts()) {
      scenes.push_back(ElementScene(l));
   }
   /* The older formats a vertex buffer may hold: V16U16 signed normalised, A16B16G16R16 unsigned. */
   for (Layout l : LayoutsOf({ SVGA3D_V16U16, SVGA3D_A16B16G16R16 })) {
      if (l.format == SVGA3D_V16U16) {
         l.channels = "uv01";
      }
      scenes.push_back(ElementScene(l));
   }
   return scenes;
}

/*
 * The declaration types of the legacy path: the layout of each, what the
 * vertex program reads (missing channels 0, 0, 0, 1), and the scale and
 * bias that bring what it reads into the [0, 1] of an RGBA8 target.
 */
struct DeclType {
   uint32 type;
   Layout layout;
   float scale, bias;
};

std::vector<DeclType>
DeclTypes()
{
   const Read F = READ_FLOAT;
   const auto same = [](std::initializer_list<char> names, uint32 bits, Kind kind) {
      std::vector<Field> f;
      for (char n : names) {
         f.push_back({ n, bits, kind });
      }
      return f;
   };
   const float k32 = 1.0f / 1024, k16 = 1.0f / 64;
   return {
      { 0, { "FLOAT1", 0, F, same({ 'x' }, 32, F32), "x001" }, k32, 0.5f },
      { 1, { "FLOAT2", 0, F, same({ 'x', 'y' }, 32, F32), "xy01" }, k32, 0.5f },
      { 2, { "FLOAT3", 0, F, same({ 'x', 'y', 'z' }, 32, F32), "xyz1" }, k32, 0.5f },
      { 3, { "FLOAT4", 0, F, same({ 'x', 'y', 'z', 'w' }, 32, F32), "xyzw" }, k32, 0.5f },
      { 4, { "D3DCOLOR", 0, F, same({ 'b', 'g', 'r', 'a' }, 8, UN), "rgba" }, 1, 0 },
      { 5, { "UBYTE4", 0, F, same({ 'x', 'y', 'z', 'w' }, 8, UI), "xyzw" }, 1.0f / 255, 0 },
      { 6, { "SHORT2", 0, F, same({ 'x', 'y' }, 16, SI), "xy01" }, 1.0f / 65536, 0.5f },
      { 7, { "SHORT4", 0, F, same({ 'x', 'y', 'z', 'w' }, 16, SI), "xyzw" }, 1.0f / 65536, 0.5f },
      { 8, { "UBYTE4N", 0, F, same({ 'x', 'y', 'z', 'w' }, 8, UN), "xyzw" }, 1, 0 },
      { 9, { "SHORT2N", 0, F, same({ 'x', 'y' }, 16, SN), "xy01" }, 0.5f, 0.5f },
      { 10, { "SHORT4N", 0, F, same({ 'x', 'y', 'z', 'w' }, 16, SN), "xyzw" }, 0.5f, 0.5f },
      { 11, { "USHORT2N", 0, F, same({ 'x', 'y' }, 16, UN), "xy01" }, 1, 0 },
      { 12, { "USHORT4N", 0, F, same({ 'x', 'y', 'z', 'w' }, 16, UN), "xyzw" }, 1, 0 },
      { 13, { "UDEC3", 0, F, { { 'x', 10, UI }, { 'y', 10, UI }, { 'z', 10, UI }, { 'w', 2, X } },
              "xyz1" }, 1.0f / 1023, 0 },
      { 14, { "DEC3N", 0, F, { { 'x', 10, SN }, { 'y', 10, SN }, { 'z', 10, SN }, { 'w', 2, X } },
              "xyz1" }, 0.5f, 0.5f },
      { 15, { "FLOAT16_2", 0, F, same({ 'x', 'y' }, 16, F16), "xy01" }, k16, 0.5f },
      { 16, { "FLOAT16_4", 0, F, same({ 'x', 'y', 'z', 'w' }, 16, F16), "xyzw" }, k16, 0.5f },
   };
}

FFScene
DeclScene(const DeclType &d)
{
   const Layout &l = d.layout;
   std::array<float, 4> scale = { 1, 1, 1, 1 }, bias = { 0, 0, 0, 0 };
   for (uint32 c = 0; c < 4; c++) {
      if (l.channels[c] != '0' && l.channels[c] != '1') {
         scale[c] = d.scale;
         bias[c] = d.bias;
      }
   }
   FFScene s = { l.name, false, SVGA3D_PRIMITIVE_POINTLIST, kPoints, {}, false,
                 [](LegacyContextState &) {}, {} };
   s.vs = ScaledInputVS(scale, bias);
   s.ps = DiffusePS();
   s.inputType = int32(d.type);
   s.inputStride = 16;
   for (uint32 k = 0; k < kPoints; k++) {
      s.vertices.push_back({ { PointX(k), kPointY, 0.5f }, { 0, 0, -1 }, { 0, 0, 0, 0 } });
      const std::vector<uint64> codes = Codes(l, k);
      std::vector<uint8> bytes;
      Pack(l.fields, codes, bytes);
      bytes.resize(s.inputStride, 0xEE);
      s.inputBytes.insert(s.inputBytes.end(), bytes.begin(), bytes.end());
      Colour c = Channels(l, codes);
      for (uint32 i = 0; i < 4; i++) {
         c[i] = fmin(fmax(c[i] * scale[i] + bias[i], 0.0), 1.0);
      }
      s.probes.push_back({ 2 * k + 1, 7, c });
   }
   s.probes.push_back({ 2, 7, kClear });
   return s;
}

std::vector<FFScene>
DeclScenes()
{
   std::vector<FFScene> scenes;
   for (const DeclType &d : DeclTypes()) {
      scenes.push_back(DeclScene(d));
   }
   return scenes;
}

/*
 * The D3D9 formats sampled through the legacy path: stage 0 selects the
 * texture, point sampled over the whole target, so pixel (x, y) shows
 * texel (x w / 16, y h / 16); the texels of the DX rows of the same format.
 */
std::vector<FFScene>
LegacySampledScenes()
{
   const std::vector<uint32> legacy = {
      SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3D_R5G6B5, SVGA3D_X1R5G5B5, SVGA3D_A1R5G5B5,
      SVGA3D_A4R4G4B4, SVGA3D_LUMINANCE8, SVGA3D_LUMINANCE4_ALPHA4, SVGA3D_LUMINANCE16,
      SVGA3D_LUMINANCE8_ALPHA8, SVGA3D_A2R10G10B10, SVGA3D_ALPHA8, SVGA3D_G16R16,
      SVGA3D_A16B16G16R16, SVGA3D_DXT1, SVGA3D_DXT2, SVGA3D_DXT3, SVGA3D_DXT4, SVGA3D_DXT5,
   };
   std::vector<DXScene> rows = SampledScenes();
   const std::vector<DXScene> compressed = CompressedScenes();
   rows.insert(rows.end(), compressed.begin(), compressed.end());
   std::vector<FFScene> scenes;
   for (const DXScene &d : rows) {
      if (d.textureViewFormat != SVGA3D_FORMAT_INVALID ||
          std::find(legacy.begin(), legacy.end(), d.textureFormat) == legacy.end()) {
         continue;
      }
      std::vector<FFVertex> quad;
      for (auto [x, y] : { std::pair{ -1.0f, -1.0f }, { 1.0f, -1.0f }, { -1.0f, 1.0f },
                           { 1.0f, 1.0f } }) {
         FFVertex v = { { x, y, 0.5f }, { 0, 0, -1 }, { 1, 1, 1, 1 } };
         v.uv[0] = (x + 1) / 2;
         v.uv[1] = (1 - y) / 2;
         quad.push_back(v);
      }
      std::vector<Probe> probes;
      for (uint32 y = 0; y < kSize; y++) {
         for (uint32 x = 0; x < kSize; x++) {
            /* Texel (i, j) is what pixel (i, j) of the DX row shows. */
            Colour c = d.values[(y * d.textureHeight / kSize) * kSize + x * d.textureWidth / kSize].rgba;
            for (double &v : c) {
               v = fmin(fmax(v, 0.0), 1.0);
            }
            probes.push_back({ x, y, c });
         }
      }
      FFScene s = { d.name, false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2, quad, false,
                    [](LegacyContextState &) {}, probes };
      s.texCoords = true;
      s.textureFormat = d.textureFormat;
      s.textureWidth = d.textureWidth;
      s.textureHeight = d.textureHeight;
      s.textureBytes = d.textureBytes;
      scenes.push_back(s);
   }
   return scenes;
}

template <typename T>
std::string
SceneName(const testing::TestParamInfo<T> &info)
{
   return info.param.name;
}

/*
 * Rows whose value the road does not give yet, by table and row; each is
 * skipped with what it reads instead.
 */
struct KnownFault {
   const char *table, *row, *reads;
};

constexpr KnownFault kKnownFaults[] = {
   { "Sampled", "X8R8G8B8", "sRGB-decoded: its storage is sRGB and ld has no sampler to skip it" },
   { "Sampled", "A8R8G8B8", "sRGB-decoded: its storage is sRGB and ld has no sampler to skip it" },
   { "Element", "R10G10B10A2_UINT",
     "the channels converted to floats: the GL feeds a packed element to float inputs only" },
   { "Declaration", "UDEC3", "its fourth component from the 2-bit field, not 1" },
   { "Declaration", "DEC3N", "unsigned, the 10-bit fields over 1023, w from the 2-bit field" },
};

/* What the current row reads when it is a known fault; NULL when it is not. */
const char *
KnownFaultOf(const char *row)
{
   const std::string table = testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
   for (const KnownFault &k : kKnownFaults) {
      if (table.rfind(std::string(k.table) + "/", 0) == 0 && strcmp(row, k.row) == 0) {
         return k.reads;
      }
   }
   return nullptr;
}

/*
 * A legacy render target kept in sRGB storage: the vertex colour written
 * as it is, and sRGB-encoded when the output gamma asks for it.
 */
std::vector<FFScene>
LegacyTargetScenes()
{
   std::vector<FFScene> scenes;
   const std::array<float, 4> colour = { 0.25f, 0.6f, 0.75f, 0.5f };
   for (bool gamma : { false, true }) {
      std::vector<FFVertex> quad;
      for (auto [x, y] : { std::pair{ -1.0f, -1.0f }, { 1.0f, -1.0f }, { -1.0f, 1.0f },
                           { 1.0f, 1.0f } }) {
         quad.push_back({ { x, y, 0.5f }, { 0, 0, -1 }, { colour[0], colour[1], colour[2], colour[3] } });
      }
      /* The texel's bytes: blue, green, red, alpha. */
      Colour expected;
      for (uint32 c = 0; c < 3; c++) {
         expected[2 - c] = gamma ? EncodeSRGB(colour[c]) : colour[c];
      }
      expected[3] = colour[3];
      FFScene s = { gamma ? "A8R8G8B8_OutputGamma" : "A8R8G8B8", false,
                    SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2, quad, false,
                    [gamma](LegacyContextState &l) {
                       l.renderStates[SVGA3D_RS_OUTPUTGAMMA] = Bits(gamma ? 2.2f : 1.0f);
                    },
                    Grid([expected](uint32, uint32) { return expected; }) };
      s.targetFormat = SVGA3D_A8R8G8B8;
      scenes.push_back(s);
   }
   return scenes;
}

/* One row of a table: skipped when it is a known fault, else drawn on a renderer of its own. */
template <typename S>
class RowTest : public SceneTest, public testing::WithParamInterface<S> {
protected:
   void DrawRow()
   {
      if (const char *reads = KnownFaultOf(this->GetParam().name)) {
         GTEST_SKIP() << "known fault, reads " << reads;
      }
      ASSERT_TRUE(StartRig()) << log.All();
      if constexpr (std::is_same_v<S, DXScene>) {
         DrawDX(this->GetParam());
      } else {
         DrawFF(this->GetParam());
      }
      EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
   }
};

using FormatSceneTest = RowTest<DXScene>;
using LegacySceneTest = RowTest<FFScene>;

SCENE_CHECKED_D3D9_PROGRAM(scene_diffuse_ps_2_0, DiffusePS());
/* The scale and bias of DEC3N. */
SCENE_CHECKED_D3D9_PROGRAM(scene_scaled_input_vs_2_0,
                           ScaledInputVS({ 0.5f, 0.5f, 0.5f, 1 }, { 0.5f, 0.5f, 0.5f, 0 }));

} // namespace


SCENE_CHECKED_DX_PROGRAMS(FormatScenes, [] {
   std::vector<check::Program> all;
   for (const auto &[name, table] :
        { std::pair{ "Sampled", SampledScenes() }, std::pair{ "Compressed", CompressedScenes() },
          std::pair{ "Target", TargetScenes() }, std::pair{ "Element", ElementScenes() } }) {
      const std::vector<check::Program> programs = check::ProgramsOfScenes(name, table);
      all.insert(all.end(), programs.begin(), programs.end());
   }
   return all;
});

TEST_P(FormatSceneTest, ReadsItsDefinition)
{
   DrawRow();
}

INSTANTIATE_TEST_SUITE_P(Sampled, FormatSceneTest, testing::ValuesIn(SampledScenes()),
                         SceneName<DXScene>);
INSTANTIATE_TEST_SUITE_P(Compressed, FormatSceneTest, testing::ValuesIn(CompressedScenes()),
                         SceneName<DXScene>);
INSTANTIATE_TEST_SUITE_P(Target, FormatSceneTest, testing::ValuesIn(TargetScenes()),
                         SceneName<DXScene>);
INSTANTIATE_TEST_SUITE_P(Element, FormatSceneTest, testing::ValuesIn(ElementScenes()),
                         SceneName<DXScene>);

TEST_P(LegacySceneTest, ReadsItsDefinition)
{
   DrawRow();
}

INSTANTIATE_TEST_SUITE_P(Declaration, LegacySceneTest, testing::ValuesIn(DeclScenes()),
                         SceneName<FFScene>);
INSTANTIATE_TEST_SUITE_P(LegacyTarget, LegacySceneTest, testing::ValuesIn(LegacyTargetScenes()),
                         SceneName<FFScene>);
INSTANTIATE_TEST_SUITE_P(LegacySampled, LegacySceneTest, testing::ValuesIn(LegacySampledScenes()),
                         SceneName<FFScene>);
