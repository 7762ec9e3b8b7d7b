/*
 * GLShaderFormats.cpp --
 *
 *    The per-format conversion codes the GLSL generation reads to turn a
 *    texel of a bound view into what the guest's shader expects: formats
 *    whose channels the GL keeps elsewhere (luminance, alpha, two-channel
 *    bump formats, depth) and, for views through a substitute format, the
 *    signed-normalised and packed formats decoded by hand. Without texture
 *    swizzle the first group is swizzled in the shader; with it the
 *    texture swizzles itself.
 */

#include <array>
#include <utility>

#include "GLShaderInt.h"
#include "GLDraw.h"
#include "GLManager.h"
#include "svga3dFormat.h"

static_assert(SVGA3D_FORMAT_COUNT == 154);
std::array<uint8, 154> glShaderConversionCodes[2];
std::array<uint8, 154> glShaderVertexInputTypes[2];

namespace {

using Code = std::pair<uint32, uint8>;

/* Codes of the swizzled formats; 0 when the host swizzles textures. */
constexpr Code kSwizzled[] = {
   { SVGA3D_X8R8G8B8, 3 }, { SVGA3D_X1R5G5B5, 3 }, { SVGA3D_CxV8U8, 3 },
   { SVGA3D_B8G8R8X8_TYPELESS, 3 }, { SVGA3D_B8G8R8X8_UNORM_SRGB, 3 },
   { SVGA3D_LUMINANCE8, 6 }, { SVGA3D_LUMINANCE16, 6 },
   { SVGA3D_LUMINANCE4_ALPHA4, 8 }, { SVGA3D_LUMINANCE8_ALPHA8, 8 },
   { SVGA3D_V8U8, 5 }, { SVGA3D_RG_S10E5, 5 }, { SVGA3D_RG_S23E8, 5 }, { SVGA3D_V16U16, 5 },
   { SVGA3D_G16R16, 5 }, { SVGA3D_ALPHA8, 7 },
   { SVGA3D_R_S10E5, 4 }, { SVGA3D_R_S23E8, 4 }, { SVGA3D_ATI1, 4 }, { SVGA3D_ATI2, 10 },
};

/* Codes of both rows whatever the host. */
constexpr Code kAlways[] = {
   { SVGA3D_Z_D32, 11 }, { SVGA3D_Z_D16, 11 }, { SVGA3D_Z_D24S8, 11 }, { SVGA3D_Z_D15S1, 11 },
   { SVGA3D_Z_D24X8, 11 }, { SVGA3D_Z_DF16, 11 }, { SVGA3D_Z_DF24, 11 },
   { SVGA3D_Z_D24S8_INT, 11 }, { SVGA3D_BUMPX8L8V8U8, 2 }, { SVGA3D_X8L8V8U8, 2 },
   { SVGA3D_A2W10V10U10, 1 }, { SVGA3D_X32_G8X24_UINT, 16 }, { SVGA3D_X24_G8_UINT, 16 },
};

/* Codes of the view through the substitute format only. */
constexpr Code kSubstituted[] = {
   { SVGA3D_R16G16B16A16_SNORM, 12 }, { SVGA3D_R16_SNORM, 12 }, { SVGA3D_R16G16_SNORM, 12 },
   { SVGA3D_R8_SNORM, 13 }, { SVGA3D_R8G8B8A8_SNORM, 13 }, { SVGA3D_R8G8_SNORM, 13 },
   { SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, 14 }, { SVGA3D_R10G10B10A2_UNORM, 14 },
   { SVGA3D_R11G11B10_FLOAT, 15 }, { SVGA3D_R10G10B10A2_UINT, 17 },
};

} // namespace


void
GLShaderBuildFormatTables(void)
{
   for (auto &row : glShaderConversionCodes) {
      row.fill(0);
   }
   for (const auto &[format, code] : kSwizzled) {
      uint8 value = glManager.textureSwizzle ? 0 : code;
      glShaderConversionCodes[0][format] = glShaderConversionCodes[1][format] = value;
   }
   for (const auto &[format, code] : kAlways) {
      glShaderConversionCodes[0][format] = glShaderConversionCodes[1][format] = code;
   }
   for (const auto &[format, code] : kSubstituted) {
      glShaderConversionCodes[1][format] = code;
   }
}


void
GLShaderBuildVertexInputTypes(void)
{
   for (uint32 mode : { GLDRAW_INPUT_PLAIN, GLDRAW_INPUT_INTEGER_KEPT }) {
      for (uint32 format = 0; format < SVGA3D_FORMAT_COUNT; format++) {
         switch (GLDraw_GetVertexFormat(format)->inputType[mode]) {
         case GL_FLOAT:
            glShaderVertexInputTypes[mode][format] = GLSHADER_INPUT_FLOAT;
            break;
         case GL_INT:
            glShaderVertexInputTypes[mode][format] = GLSHADER_INPUT_SINT;
            break;
         case GL_UNSIGNED_INT:
            glShaderVertexInputTypes[mode][format] = GLSHADER_INPUT_UINT;
            break;
         default:
            glShaderVertexInputTypes[mode][format] = GLSHADER_INPUT_OTHER;
            break;
         }
      }
   }
}


uint64
GLShaderVertexInputTypeMask(const ShimElementLayout *layout)
{
   uint64 mask = 0;
   if (layout == nullptr) {
      return 0;
   }
   for (uint32 i = 0; i < layout->count && i < 32; i++) {
      uint32 format = layout->elements[i].format;
      const auto &types = glShaderVertexInputTypes[GLDraw_VertexInputMode(layout, format)];
      uint64 type = format < types.size() ? types[format] & 3u : GLSHADER_INPUT_OTHER;
      mask |= type << (2 * i);
   }
   return mask;
}
