/*
 * GLDrawVertexFormat.cpp --
 *
 *    How the draw path feeds a vertex element of each SVGA3D format: the
 *    GL attribute layout (component type, count, normalisation) with the
 *    shader input type in both modes of an input layout (integer inputs
 *    read as floats, or kept as integers), and the decoding code of the
 *    generated program for elements it pulls from a buffer itself. Formats
 *    not listed take no vertex input: type 0 and code 0.
 */

#include <array>

#include "GLDraw.h"
#include "svga3dFormat.h"

namespace {

struct Row {
   uint32 format;
   GLenum type;
   GLint size;
   bool normalized;
   GLenum plain;                 /* shader input type, integers read as floats */
   GLenum kept;                  /* shader input type, integers kept */
   uint8 pullCode;               /* attr_type of a pulled element */
};

constexpr GLenum F = GL_FLOAT;
constexpr GLenum I = GL_INT;
constexpr GLenum U = GL_UNSIGNED_INT;
constexpr GLenum UB = GL_UNSIGNED_BYTE;
constexpr GLenum B = GL_BYTE;
constexpr GLenum US = GL_UNSIGNED_SHORT;
constexpr GLenum S = GL_SHORT;
constexpr GLenum H = GL_HALF_FLOAT;
constexpr GLenum P = GL_UNSIGNED_INT_2_10_10_10_REV;

constexpr Row kRows[] = {
   { SVGA3D_A8R8G8B8, UB, GL_BGRA, true, F, F, 1 },
   { SVGA3D_B8G8R8A8_UNORM, UB, GL_BGRA, true, F, F, 1 },
   { SVGA3D_B8G8R8X8_UNORM, UB, GL_BGRA, true, F, F, 1 },
   { SVGA3D_ARGB_S10E5, H, 4, false, F, F, 36 },
   { SVGA3D_R16G16B16A16_FLOAT, H, 4, false, F, F, 36 },
   { SVGA3D_ARGB_S23E8, F, 4, false, F, F, 39 },
   { SVGA3D_R32G32B32A32_FLOAT, F, 4, false, F, F, 39 },
   { SVGA3D_A2R10G10B10, P, 4, true, F, F, 34 },
   { SVGA3D_R10G10B10A2_UNORM, P, 4, true, F, F, 34 },
   { SVGA3D_R10G10B10A2_UINT, P, 4, false, F, U, 35 },
   { SVGA3D_R_S23E8, F, 1, false, F, F, 42 },
   { SVGA3D_R32_FLOAT, F, 1, false, F, F, 42 },
   { SVGA3D_RG_S10E5, H, 2, false, F, F, 37 },
   { SVGA3D_R16G16_FLOAT, H, 2, false, F, F, 37 },
   { SVGA3D_R16_FLOAT, H, 1, true, F, F, 38 },
   { SVGA3D_RG_S23E8, F, 2, false, F, F, 41 },
   { SVGA3D_R32G32_FLOAT, F, 2, false, F, F, 41 },
   { SVGA3D_G16R16, US, 2, true, F, F, 15 },
   { SVGA3D_R16G16_UNORM, US, 2, true, F, F, 15 },
   { SVGA3D_R16G16B16A16_UINT, US, 4, false, U, U, 17 },
   { SVGA3D_A16B16G16R16, US, 4, true, F, F, 14 },
   { SVGA3D_R16G16B16A16_UNORM, US, 4, true, F, F, 14 },
   { SVGA3D_R16G16B16A16_SNORM, S, 4, true, F, F, 20 },
   { SVGA3D_R16G16B16A16_SINT, S, 4, false, F, I, 23 },
   { SVGA3D_R32G32B32A32_UINT, U, 4, false, U, U, 26 },
   { SVGA3D_R32G32B32_UINT, U, 3, false, U, U, 27 },
   { SVGA3D_R32G32_UINT, U, 2, false, U, U, 28 },
   { SVGA3D_R32_UINT, U, 1, false, U, U, 29 },
   { SVGA3D_R32G32B32A32_SINT, I, 4, false, I, I, 30 },
   { SVGA3D_R32G32B32_SINT, I, 3, false, I, I, 31 },
   { SVGA3D_R32G32_SINT, I, 2, false, I, I, 32 },
   { SVGA3D_R32_SINT, I, 1, false, I, I, 33 },
   { SVGA3D_R32G32B32_FLOAT, F, 3, false, F, F, 40 },
   { SVGA3D_R8G8B8A8_UNORM, UB, 4, true, F, F, 2 },
   { SVGA3D_R8G8_UNORM, UB, 2, true, F, F, 3 },
   { SVGA3D_R8_UNORM, UB, 1, true, F, F, 4 },
   { SVGA3D_R8G8B8A8_UINT, UB, 4, false, F, U, 5 },
   { SVGA3D_R8G8_UINT, UB, 2, false, U, U, 6 },
   { SVGA3D_R8_UINT, UB, 1, false, U, U, 7 },
   { SVGA3D_R8G8B8A8_SNORM, B, 4, true, F, F, 8 },
   { SVGA3D_R8G8_SNORM, B, 2, true, F, F, 9 },
   { SVGA3D_R8_SNORM, B, 1, true, F, F, 10 },
   { SVGA3D_R8G8B8A8_SINT, B, 4, false, I, I, 11 },
   { SVGA3D_R8G8_SINT, B, 2, false, I, I, 12 },
   { SVGA3D_R8_SINT, B, 1, false, I, I, 13 },
   { SVGA3D_R16G16_UINT, US, 2, false, U, U, 18 },
   { SVGA3D_R16_UINT, US, 1, false, U, U, 19 },
   { SVGA3D_R16G16_SINT, S, 2, false, F, I, 24 },
   { SVGA3D_V16U16, S, 2, true, F, F, 21 },
   { SVGA3D_R16G16_SNORM, S, 2, true, F, F, 21 },
   { SVGA3D_R16_SNORM, S, 1, true, F, F, 22 },
   { SVGA3D_R16_UNORM, US, 1, true, F, F, 16 },
   { SVGA3D_R16_SINT, S, 1, false, I, I, 25 },
};

struct Tables {
   std::array<GLDrawVertexFormat, SVGA3D_FORMAT_COUNT> formats{};
   std::array<uint8, SVGA3D_FORMAT_COUNT> pullCodes{};
};

constexpr Tables kTables = [] {
   Tables t;
   for (const Row &r : kRows) {
      t.formats[r.format] = { r.type, (uint32)r.size, r.normalized, { r.plain, r.kept } };
      t.pullCodes[r.format] = r.pullCode;
   }
   return t;
}();

} // namespace


const GLDrawVertexFormat *
GLDraw_GetVertexFormat(uint32 format)
{
   return &kTables.formats[format < SVGA3D_FORMAT_COUNT ? format : (uint32)SVGA3D_FORMAT_INVALID];
}


uint32
GLDraw_VertexInputMode(const ShimElementLayout *layout, uint32 format)
{
   return layout->integersKept && GLDraw_GetVertexFormat(format)->type != P
             ? GLDRAW_INPUT_INTEGER_KEPT
             : GLDRAW_INPUT_PLAIN;
}


uint32
GLDraw_GetVertexPullCode(uint32 format)
{
   return format < SVGA3D_FORMAT_COUNT ? kTables.pullCodes[format] : 0;
}
