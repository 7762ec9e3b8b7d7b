/*
 * test_glDeviceCaps.cpp --
 *
 *    The device caps of the development level, which the GL renderer's
 *    caps start from, against the renderer's own format tables: for every
 *    format capability the level asks nothing that the storage map, the
 *    framebuffer renderability, the GL transfer description (integer and
 *    depth formats), the draw path's vertex formats and the
 *    compressed-volume rules cannot give. No GL is needed: only pure
 *    tables are read.
 */

#include <gtest/gtest.h>

#include "GLDraw.h"
#include "GLManager.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "svga3dDevCaps.h"
#include "svga3dFormat.h"

namespace {

/*
 * What the GL renderer can do with a format, as DX format-capability
 * bits, from its storage map, renderability, transfer description and
 * the vertex formats the draw path feeds.
 */
uint32
RendererDxFormatCaps(uint32 format)
{
   if (format == SVGA3D_FORMAT_INVALID || format == SVGA3D_FORMAT_DEAD1 ||
       format == SVGA3D_FORMAT_DEAD2 || format >= SVGA3D_FORMAT_COUNT) {
      return 0;
   }
   const SVGA3dFormatDesc *fd = SVGA3dSurface_GetDesc(format);
   uint32 storage = GLSurface_StorageFormat(format, FALSE);
   const SurfaceFormatDesc &d = g_defaultSurfaceFormatDescTable[storage];
   if (d.glInternalFormat == 0 && !(fd->blockFlags & SVGA3D_BLOCK_BUFFER)) {
      return 0;
   }
   uint32 caps = SVGA3D_DXFMT_SUPPORTED;
   if (fd->blockFlags & SVGA3D_BLOCK_BUFFER) {
      return caps;
   }
   const bool typeless = (fd->blockFlags & SVGA3D_BLOCK_TYPELESS) != 0;
   /* The stencil views of the depth-stencil formats read integers as well. */
   const uint32 intBits = SVGA3D_BLOCK_UINT | SVGA3D_BLOCK_SINT;
   const bool integer = (d.typeFlags & SURFACE_GL_INTEGER) != 0 ||
                        ((fd->blockFlags & intBits) &&
                         !(fd->blockFlags & (SVGA3D_BLOCK_NORM | SVGA3D_BLOCK_DEPTH)));
   const bool depth = (d.typeFlags & SURFACE_GL_DEPTH) != 0;
   const bool planar = (fd->blockFlags & SVGA3D_BLOCK_PLANAR_YUV) != 0;
   const bool compressed = (fd->blockFlags & SVGA3D_BLOCK_COMPRESSED) != 0;

   caps |= SVGA3D_DXFMT_MIPS;
   if (!planar) {
      caps |= SVGA3D_DXFMT_ARRAY;
   }
   if (!depth && !planar && (!compressed || GLSurface_VolumeCompressionClass(format) != 0)) {
      caps |= SVGA3D_DXFMT_VOLUME;
   }
   if (!typeless && !integer) {
      caps |= SVGA3D_DXFMT_SHADER_SAMPLE;
   }
   uint32 r = GLFBO_Renderability(format);
   bool drawable = (r & GLFBO_DRAW) != 0 && !typeless;
   if (drawable && (r & GLFBO_COLOR)) {
      caps |= SVGA3D_DXFMT_RENDERTARGET;
      if (!integer) {
         caps |= SVGA3D_DXFMT_BLENDABLE;
      }
   }
   if (drawable && (r & GLFBO_DEPTH)) {
      caps |= SVGA3D_DXFMT_DEPTH_RENDERTARGET;
   }
   if (drawable && !integer && !compressed) {
      caps |= SVGA3D_DXFMT_MULTISAMPLE;
   }
   if (GLDraw_GetVertexFormat(format)->type != 0) {
      caps |= SVGA3D_DXFMT_DX_VERTEX_BUFFER;
   }
   return caps;
}

/*
 * The same as legacy format-capability bits. The restriction bits only
 * take features away, so any of them may be asked.
 */
uint32
RendererLegacyFormatCaps(uint32 format)
{
   uint32 dx = RendererDxFormatCaps(format);
   if (dx == 0) {
      return 0;
   }
   uint32 caps = SVGA3DFORMAT_OP_NOFILTER | SVGA3DFORMAT_OP_NOALPHABLEND |
                 SVGA3DFORMAT_OP_NOTEXCOORDWRAPNORMIP | SVGA3DFORMAT_OP_OFFSCREENPLAIN |
                 SVGA3DFORMAT_OP_3DACCELERATION | SVGA3DFORMAT_OP_PIXELSIZE;
   if (dx & SVGA3D_DXFMT_SHADER_SAMPLE) {
      caps |= SVGA3DFORMAT_OP_TEXTURE | SVGA3DFORMAT_OP_VERTEXTEXTURE;
      if (dx & SVGA3D_DXFMT_ARRAY) {
         caps |= SVGA3DFORMAT_OP_CUBETEXTURE;
      }
      if (dx & SVGA3D_DXFMT_VOLUME) {
         caps |= SVGA3DFORMAT_OP_VOLUMETEXTURE;
      }
   }
   if (dx & SVGA3D_DXFMT_RENDERTARGET) {
      caps |= SVGA3DFORMAT_OP_OFFSCREEN_RENDERTARGET | SVGA3DFORMAT_OP_SAME_FORMAT_RENDERTARGET |
              SVGA3DFORMAT_OP_SAME_FORMAT_UP_TO_ALPHA_RENDERTARGET;
      if (dx & SVGA3D_DXFMT_BLENDABLE) {
         caps |= SVGA3DFORMAT_OP_AUTOGENMIPMAP;
      }
      /* The 2D paths' formats: shown, converted and grouped with ARGB. */
      if (SVGA3dSurface_Get2DBitsPerPixel(format) != 0) {
         caps |= SVGA3DFORMAT_OP_DISPLAYMODE | SVGA3DFORMAT_OP_CONVERT_TO_ARGB |
                 SVGA3DFORMAT_OP_MEMBEROFGROUP_ARGB;
      }
   }
   if (dx & SVGA3D_DXFMT_DEPTH_RENDERTARGET) {
      caps |= SVGA3DFORMAT_OP_ZSTENCIL | SVGA3DFORMAT_OP_ZSTENCIL_WITH_ARBITRARY_COLOR_DEPTH;
   }
   if (SVGA3dSurface_GetDesc(format)->blockFlags & SVGA3D_BLOCK_BUMP) {
      caps |= SVGA3DFORMAT_OP_BUMPMAP;
   }
   /* Only these two get sRGB storage that sRGB views can share. */
   if (format == SVGA3D_X8R8G8B8 || format == SVGA3D_A8R8G8B8) {
      caps |= SVGA3DFORMAT_OP_SRGBREAD | SVGA3DFORMAT_OP_SRGBWRITE;
   }
   return caps;
}

} // namespace


class GLDeviceCapsTest : public testing::Test {
protected:
   /* The renderer's tables as on a host with none of the optional features. */
   void SetUp() override
   {
      saved = glManager;
      glManager = {};
   }
   void TearDown() override { glManager = saved; }

   GLManager saved;
};


/*
 * Level 10 is what the renderer does: every DX format capability exactly
 * the renderer's, every legacy one set and within it.
 */
TEST_F(GLDeviceCapsTest, DevelLevelIsWhatTheRendererDoes)
{
   SVGA3dDeviceCaps devel;
   SVGA3dCaps_ForLevel(&devel, SVGA3D_CAPS_LEVEL_DEVEL);
   uint32 dxCount = 0, legacyCount = 0;
   for (uint32 f = SVGA3D_FORMAT_MIN; f <= SVGA3D_FORMAT_MAX; f++) {
      SCOPED_TRACE(SVGA3dUtil_FormatName(f));
      uint32 dx = SVGA3dCaps_FormatToDXCap(f);
      if (dx != 0xFFFFFFFFu) {
         uint32 asked = SVGA3dCaps_GetValue(&devel, dx);
         EXPECT_EQ(asked & ~RendererDxFormatCaps(f), 0u);
         EXPECT_EQ(asked, RendererDxFormatCaps(f));
         dxCount++;
      }
      int32 legacy = SVGA3dCaps_FormatToLegacyCap(f);
      if (legacy >= 0) {
         uint32 asked = SVGA3dCaps_GetValue(&devel, (uint32)legacy);
         EXPECT_EQ(asked & ~RendererLegacyFormatCaps(f), 0u);
         EXPECT_NE(asked, 0u);
         legacyCount++;
      }
   }
   EXPECT_EQ(dxCount, 150u);
   EXPECT_EQ(legacyCount, 42u);
}


/* The rules behind the derivation, on the formats that tell them apart. */
TEST_F(GLDeviceCapsTest, RendererFormatCaps)
{
   const struct {
      uint32 format;
      uint32 caps;
   } rows[] = {
      { SVGA3D_R8G8B8A8_UNORM, 0x3F7 },         /* everything but depth */
      { SVGA3D_R8G8B8A8_UNORM_SRGB, 0x2F7 },    /* no vertex fetch */
      { SVGA3D_R8G8B8A8_UINT, 0x1E5 },          /* no filtering, blending, multisampling */
      { SVGA3D_R8G8B8A8_SNORM, 0x1E3 },         /* no target before GL 4.4 */
      { SVGA3D_R8G8B8A8_TYPELESS, 0xE1 },
      { SVGA3D_D24_UNORM_S8_UINT, 0x26B },
      { SVGA3D_X24_G8_UINT, 0x61 },             /* the stencil view reads integers */
      { SVGA3D_R10G10B10A2_UINT, 0x1E5 },       /* a packed vertex input */
      { SVGA3D_A8R8G8B8, 0x3F7 },               /* read as GL_BGRA */
      { SVGA3D_LUMINANCE8, 0x2F7 },             /* no vertex input */
      { SVGA3D_BC1_UNORM, 0xE3 },               /* compressed volumes are kept */
      { SVGA3D_BC7_UNORM, 0x63 },               /* ... but not BC6H and BC7 ones */
      { SVGA3D_NV12, 0x23 },
      { SVGA3D_BUFFER, 0x1 },
      { SVGA3D_FORMAT_DEAD2, 0 },
   };
   for (const auto &r : rows) {
      EXPECT_EQ(RendererDxFormatCaps(r.format), r.caps) << SVGA3dUtil_FormatName(r.format);
   }
   EXPECT_EQ(RendererLegacyFormatCaps(SVGA3D_X8R8G8B8) & 0x18EC1Fu, 0x18EC1Fu);
   EXPECT_EQ(RendererLegacyFormatCaps(SVGA3D_A4R4G4B4) & SVGA3DFORMAT_OP_SRGBREAD, 0u);

   /* On a GL 4.4 host the signed normalised formats render as well. */
   glManager.gl44 = TRUE;
   EXPECT_EQ(RendererDxFormatCaps(SVGA3D_R8G8B8A8_SNORM), 0x3F7u);
}
