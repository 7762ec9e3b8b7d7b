/*
 * test_glSurfaceBlits.cpp --
 *
 *    The GL renderer's GPU blits on llvmpipe: the conversion flags of
 *    format pairs, the program and uniforms the shader blit draws with and
 *    the pixels it leaves, the filter of framebuffer blits, whole
 *    block-compressed levels written into compressed destinations, the
 *    depth copies that only a draw does exactly, a copy that an error
 *    left from before does not send down another method, and the
 *    presentation of a surface in a window.
 */

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "glDrawFixture.h"
#include "glSurfaceImage.h"
#include "GLTextureView.h"
#include "GLSurface.h"

namespace {

constexpr uint32 kRenderBind = 0x28;
constexpr uint32 kDepthBind = GLSURFACE_BIND_DEPTH_STENCIL;

} // namespace

// Surfaces are addressed by id, and a test may define the same id again for the next table row.
// Pointers returned by Define are therefore used only within the row that made them.
class GLSurfaceBlitTest : public GLDrawFixture {
protected:
   // The tests wrap this in ASSERT_TRUE, because a failed start has to end the test before it
   // reaches a GL entry point.
   bool Start() { return Begin(); }

   // Gives back what the lookup finds afterwards, not a result of the define itself, which is why
   // callers check the pointer. The multisample flag goes in only with a nonzero sample count, so
   // the default of 0 makes a plain surface.
   static GLSurface *Define(uint32 sid, uint32 format, uint32 w, uint32 h, uint32 bind = kRenderBind,
                            uint32 samples = 0)
   {
      GLSurface_HostDefine(sid, format, GLSURFACE_KIND_2D, 0, (uint16)bind,
                           samples ? GLSURFACE_MISC_MULTISAMPLE : 0, 1, samples, 0, 0, w, h, 1, 1,
                           0, nullptr);
      return GLSurface_Lookup(sid);
   }

   // Fills the whole first level. The id must be defined already, because size and format are read
   // from its record. rowPitch is in bytes per row of texels, or per row of blocks for a
   // compressed format: a BC3 level 8 wide has 2 blocks of 16 bytes in a row, hence 32.
   static void Upload(uint32 sid, const std::vector<uint8> &bytes, uint32 rowPitch)
   {
      GLSurface *s = GLSurface_Lookup(sid);
      SDrawImage image = { s->format, s->width, s->height, 1, rowPitch,
                           (uint32)bytes.size(), const_cast<uint8 *>(bytes.data()) };
      SurfaceCopyBox box = { 0, 0, 0, s->width, s->height, 1, 0, 0, 0 };
      SurfaceImageRef ref = { sid, 0, 0 };
      GLSurfaceTexture_Upload(&ref, 1, nullptr, 0, &image, &box);
   }
};


TEST_F(GLSurfaceBlitTest, ConversionFlagsOfFormatPairs)
{
   // As a destination, the invalid format stands for a window.
   const uint32 window = SVGA3D_FORMAT_INVALID;
   // The last two rows of the table differ only in exact: UNORM into sRGB gives 0 without it and
   // 0x4000 with it.
   struct Row {
      uint32 src, dst;
      bool exact;
      uint16 flags;
   };
   const Row rows[] = {
      /* Presentation: YUV sources with their planes. */
      { SVGA3D_YV12, window, false, 0x0001 | 0x0002 | 0x0010 },
      { SVGA3D_NV12, window, false, 0x0001 | 0x0002 | 0x0008 },
      { SVGA3D_YUY2, window, false, 0x0001 | 0x0002 },
      { SVGA3D_R8G8_B8G8_UNORM, window, false, 0x0001 | 0x0002 },
      { SVGA3D_B8G8R8A8_UNORM_SRGB, window, false, 0 },
      /* Between surfaces. */
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM, true, 0 },
      { SVGA3D_NV12, SVGA3D_NV12, false, 0x0002 | 0x0008 | 0x0020 | 0x0100 },
      { SVGA3D_NV12, SVGA3D_R8G8_UINT, false, 0x0001 | 0x0002 | 0x0008 | 0x0040 },
      { SVGA3D_R8_UINT, SVGA3D_NV12, false, 0x0004 | 0x0020 | 0x0100 },
      /* A destination with alpha is not YUV: decoded, and kept as YUV with alpha. */
      { SVGA3D_YUY2, SVGA3D_AYUV, false, 0x0001 | 0x0002 | 0x0080 },
      { SVGA3D_R8G8B8A8_UNORM_SRGB, SVGA3D_R8G8B8A8_UNORM, false, 0x2000 },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM_SRGB, false, 0 },
      { SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM_SRGB, true, 0x4000 },
   };
   // The whole mask is compared, so an extra bit fails a row just as a missing one does. No
   // context is started here, so the flags have to come from the arguments alone.
   for (const Row &r : rows) {
      EXPECT_EQ(GLSurface_BlitFlags(r.src, r.dst, r.exact), r.flags)
         << SVGA3dUtil_FormatName(r.src) << " " << SVGA3dUtil_FormatName(r.dst);
   }
}


TEST_F(GLSurfaceBlitTest, ShaderBlitsPickTheirProgramAndUniforms)
{
   ASSERT_TRUE(Start());
   /* Uniform values by location; a program without a uniform gets a stand-in location. */
   constexpr GLint kStandIn = 0x7F00;
   std::map<GLint, GLint> ints;
   using Uniform1i = GLSlotWrap<ulvo_glUniform1i>;
   // Records every value but forwards only real locations. A made-up location passed on to GL
   // would raise an error and fail the check at the end of the row. A location of -1 may go
   // through, since GL ignores it silently.
   Uniform1i wrap([&](GLint location, GLint value) {
      ints[location] = value;
      if (location < kStandIn) {
         Uniform1i::Real()(location, value);
      }
   });
   // GLPROGRAM_NUM_UNIFORMS in the uniform column means that the row has no uniform to check. For
   // rows with drawn false, the program column is not looked at.
   struct Row {
      uint32 src, sw, sh, dst, dw, dh;
      SurfaceBox srcBox;
      bool drawn;
      GLInternalProgramId program;
      GLProgramUniform uniform;
      GLint value;
   };
   // YUY2 packs two pixels into a texel, so 64 pixels give a width of 32. The two NV12 rows differ
   // only in the source box: a box 1912 wide, as wide as the destination, reports 1912, while one
   // 1900 wide reports the full 1920.
   const Row rows[] = {
      { SVGA3D_R8_UNORM, 4, 4, SVGA3D_R8_UINT, 4, 4, { 0, 0, 0, 4, 4, 1 }, true,
        GLPROGRAM_BLIT_FLOAT_TO_UINT, GLPROGRAM_U_R_BITS, 8 },
      { SVGA3D_R8_UINT, 4, 4, SVGA3D_R8_UINT, 4, 4, { 0, 0, 0, 4, 4, 1 }, true,
        GLPROGRAM_COPY_UINT, GLPROGRAM_NUM_UNIFORMS, 0 },
      { SVGA3D_R8_UINT, 4, 4, SVGA3D_R8_UNORM, 4, 4, { 0, 0, 0, 4, 4, 1 }, false,
        GLPROGRAM_BLIT, GLPROGRAM_NUM_UNIFORMS, 0 },
      { SVGA3D_YUY2, 64, 2, SVGA3D_B8G8R8A8_UNORM, 64, 2, { 0, 0, 0, 64, 2, 1 }, true,
        GLPROGRAM_YUY2_TO_RGB, GLPROGRAM_U_ACTUAL_Y_WIDTH, 32 },
      /* A picture padded to 1920 wide is drawn without its padding. */
      { SVGA3D_NV12, 1920, 1088, SVGA3D_B8G8R8A8_UNORM, 1912, 1088, { 0, 0, 0, 1912, 1088, 1 },
        true, GLPROGRAM_NV12_TO_RGB, GLPROGRAM_U_ACTUAL_Y_WIDTH, 1912 },
      { SVGA3D_NV12, 1920, 1088, SVGA3D_B8G8R8A8_UNORM, 1912, 1088, { 0, 0, 0, 1900, 1088, 1 },
        true, GLPROGRAM_NV12_TO_RGB, GLPROGRAM_U_ACTUAL_Y_WIDTH, 1920 },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(testing::Message() << SVGA3dUtil_FormatName(r.src) << " "
                                      << SVGA3dUtil_FormatName(r.dst) << " " << r.srcBox.w);
      GLSurface *s = Define(1, r.src, r.sw, r.sh);
      ASSERT_NE(s, nullptr);
      ASSERT_NE(Define(2, r.dst, r.dw, r.dh), nullptr);
      const SurfaceImageRef a = { 1, 0, 0 }, b = { 2, 0, 0 };
      EXPECT_EQ(GLSurface_CanShaderBlit(s, &b), (Bool)r.drawn);
      // A pair that the shader blit refuses has no program to inspect, so the row ends with the
      // refusal.
      if (!r.drawn) {
         continue;
      }
      GLProgram *p = glInternalPrograms[r.program];
      GLint saved = 0;
      // A negative location means that the linked program lacks the uniform. Missing uniforms
      // share that value, so the recorded number could not be told apart from theirs without a
      // location of its own.
      if (r.uniform != GLPROGRAM_NUM_UNIFORMS && p->uniforms[r.uniform] < 0) {
         saved = p->uniforms[r.uniform];
         p->uniforms[r.uniform] = kStandIn;
      }
      // Drops the values of earlier rows. Reading a location that was not set then yields 0, which
      // matches none of the expected values.
      ints.clear();
      const SurfaceBox dstBox = { 0, 0, 0, r.dw, r.dh, 1 };
      EXPECT_TRUE(GLSurface_GpuStretch(&a, &b, &r.srcBox, &dstBox, 0));
      // The state cache still holds the program of the last draw, which identifies the shader
      // without wrapping the draw call.
      EXPECT_EQ(glStateCache.program, p->glName);
      if (r.uniform != GLPROGRAM_NUM_UNIFORMS) {
         EXPECT_EQ(ints[p->uniforms[r.uniform]], r.value);
         // The internal programs are shared, so the made-up location must not outlive the row.
         // Only EXPECT checks stand between setting it and this point, so a failed check cannot
         // skip the restore.
         if (p->uniforms[r.uniform] == kStandIn) {
            p->uniforms[r.uniform] = saved;
         }
      }
      EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
   }
}


TEST_F(GLSurfaceBlitTest, ShaderBlitsConvertNumberClasses)
{
   ASSERT_TRUE(Start());
   struct Row {
      uint32 src, dst;
      std::vector<uint32> texels, expect;
   };
   // UNORM to UINT keeps the stored number: 0x80 is read as 128/255 and scaled by 255 back to 128.
   // The last pair is the one GLSurface_CanShaderBlit turns down in the test above, yet
   // GLSurface_Copy must still deliver the same bytes.
   const Row rows[] = {
      { SVGA3D_R8_UNORM, SVGA3D_R8_UINT, { 0xFF, 0x00, 0x80, 0x01 }, { 255, 0, 128, 1 } },
      { SVGA3D_R8_UINT, SVGA3D_R8_UINT, { 200, 7, 0, 255 }, { 200, 7, 0, 255 } },
      { SVGA3D_R8_UINT, SVGA3D_R8_UNORM, { 255, 0, 128, 1 }, { 255, 0, 128, 1 } },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(testing::Message() << SVGA3dUtil_FormatName(r.src) << " "
                                      << SVGA3dUtil_FormatName(r.dst));
      const SurfaceImageRef a = Surface(1, r.src, 2, 2, r.texels);
      // The value 9 is in no expected result, so a texel that the copy missed shows up.
      const SurfaceImageRef b = Surface(2, r.dst, 2, 2, { 9, 9, 9, 9 });
      const SurfaceCopyBox box = { 0, 0, 0, 2, 2, 1, 0, 0, 0 };
      GLSurface_Copy(&a, &b, &box);
      EXPECT_EQ(Read(b), r.expect);
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLSurfaceBlitTest, FramebufferBlitFilters)
{
   ASSERT_TRUE(Start());
   // The scaled resolve filters are valid only with this extension, so the expected filters depend
   // on the driver.
   const bool scaled = ulvoExt_GL_EXT_framebuffer_multisample_blit_scaled.supported;
   std::vector<GLenum> filters;
   using Blits = GLSlotWrap<ulvo_glBlitFramebuffer>;
   // Notes the filter and still performs the blit, so that GL itself can object to a wrong
   // combination.
   Blits wrap([&](GLint x0, GLint y0, GLint x1, GLint y1, GLint u0, GLint v0, GLint u1, GLint v1,
                  GLbitfield mask, GLenum filter) {
      filters.push_back(filter);
      Blits::Real()(x0, y0, x1, y1, u0, v0, u1, v1, mask, filter);
   });
   struct Row {
      uint32 format, bind, samples, mode, size;
      GLenum filter;
   };
   // Mode 1 asks for filtering and mode 0 does not. GL raises an error for a depth blit with any
   // filter but GL_NEAREST, so the 8 to 4 depth reduction must stay on it even with mode 1.
   const Row rows[] = {
      /* Depth is never filtered. */
      { SVGA3D_Z_D24S8, kDepthBind, 0, 1, 4, GL_NEAREST },
      { SVGA3D_Z_D24S8, kDepthBind, 0, 0, 4, GL_NEAREST },
      /* Resolves into one sample scale with the resolve filters. */
      { SVGA3D_R8G8B8A8_UNORM, kRenderBind, 4, 1, 8,
        scaled ? (GLenum)GL_SCALED_RESOLVE_NICEST_EXT : (GLenum)GL_LINEAR },
      { SVGA3D_R8G8B8A8_UNORM, kRenderBind, 4, 0, 8,
        scaled ? (GLenum)GL_SCALED_RESOLVE_FASTEST_EXT : (GLenum)GL_NEAREST },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(testing::Message() << SVGA3dUtil_FormatName(r.format) << " " << r.mode);
      ASSERT_NE(Define(1, r.format, 8, 8, r.bind, r.samples), nullptr);
      ASSERT_NE(Define(2, r.format, r.size, r.size, r.bind), nullptr);
      const SurfaceImageRef a = { 1, 0, 0 }, b = { 2, 0, 0 };
      const SurfaceBox from = { 0, 0, 0, 8, 8, 1 }, to = { 0, 0, 0, r.size, r.size, 1 };
      filters.clear();
      EXPECT_TRUE(GLSurface_GpuStretch(&a, &b, &from, &to, r.mode));
      // Comparing with a list of one entry also checks that the stretch took exactly one
      // framebuffer blit.
      EXPECT_EQ(filters, std::vector<GLenum>{ r.filter });
      EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
   }
}


TEST_F(GLSurfaceBlitTest, WholeCompressedLevelsGoIntoCompressedDestinations)
{
   ASSERT_TRUE(Start());
   const uint32 bc3 = SVGA3D_BC3_UNORM;
   ASSERT_NE(Define(1, bc3, 8, 8, 0), nullptr);
   // An 8x8 BC3 level is 2x2 blocks of 16 bytes. The pattern gives 64 different bytes, so swapped
   // or shifted blocks cannot pass unnoticed.
   std::vector<uint8> blocks(64);
   for (size_t i = 0; i < blocks.size(); i++) {
      blocks[i] = (uint8)(i * 5 + 1);
   }
   Upload(1, blocks, 32);
   struct Row {
      SurfaceCopyBox box;
      bool ok;
      unsigned writes;
   };
   // The box starts with the destination position, then the size, then the source position. The
   // first row puts the whole source at x = 8, two blocks in; x = 6 falls inside a block.
   const Row rows[] = {
      { { 8, 0, 0, 8, 8, 1, 0, 0, 0 }, true, 1 },
      /* Off the block grid: nothing written, and nothing to fall back to. */
      { { 6, 0, 0, 8, 8, 1, 0, 0, 0 }, true, 0 },
      /* Not the whole source level. */
      { { 8, 0, 0, 4, 4, 1, 0, 0, 0 }, false, 0 },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.box.x);
      ASSERT_NE(Define(2, bc3, 16, 16, 0), nullptr);
      // Blocks outside the copy are later compared with zero, so the destination has to start out
      // cleared.
      GLSurface_Zero(GLSurface_Lookup(2));
      const SurfaceImageRef a = { 1, 0, 0 }, b = { 2, 0, 0 };
      // Created after the clear, so only writes made by the copy are counted.
      GLSlotWrap<ulvo_glCompressedTexSubImage2D> writes;
      EXPECT_EQ(GLSurface_GpuCopy(&a, &b, &r.box), (Bool)r.ok);
      EXPECT_EQ(writes.Calls(), r.writes);
      /* Destination rows of blocks: 4 blocks of 16 bytes each. */
      const std::vector<uint8> out = GLTestSerializedImage(2);
      ASSERT_EQ(out.size(), 256u);
      std::vector<uint8> expect(256, 0);
      if (r.writes == 1) {
         // Two block columns to the right is 32 bytes into a 64-byte destination row. Source bytes
         // 32 to 63, the second row of blocks, therefore land at 96 to 127.
         for (uint32 row = 0; row < 2; row++) {
            std::copy(blocks.begin() + row * 32, blocks.begin() + row * 32 + 32,
                      expect.begin() + row * 64 + 32);
         }
      }
      EXPECT_EQ(out, expect);
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLSurfaceBlitTest, DepthConversionsCopyByDrawingExactDepths)
{
   ASSERT_TRUE(Start());
   // Both ends of the range, the middle and an uneven value, so that a rounding or scaling slip
   // shows in at least one texel.
   const std::vector<uint16> d16 = { 0, 0x1234, 0x8000, 0xFFFF };
   struct Row {
      uint32 from, to;
      GLenum toInternal;
   };
   const Row rows[] = {
      { SVGA3D_D16_UNORM, SVGA3D_D32_FLOAT, GL_DEPTH_COMPONENT32F },
      { SVGA3D_D16_UNORM, SVGA3D_Z_D32, GL_DEPTH_COMPONENT32 },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(SVGA3dUtil_FormatName(r.to));
      GLSurface *s = Define(1, r.from, 2, 2, kDepthBind);
      GLSurface *d = Define(2, r.to, 2, 2, kDepthBind);
      ASSERT_NE(s, nullptr);
      ASSERT_NE(d, nullptr);
      // Pins the storage on both sides. If the two internal formats were the same, a plain image
      // copy would do and the test would prove nothing.
      ASSERT_EQ(s->glDesc.glInternalFormat, (uint32)GL_DEPTH_COMPONENT16);
      ASSERT_EQ(d->glDesc.glInternalFormat, (uint32)r.toInternal);
      std::vector<uint8> bytes(8);
      memcpy(bytes.data(), d16.data(), bytes.size());
      Upload(1, bytes, 4);
      const SurfaceImageRef a = { 1, 0, 0 }, b = { 2, 0, 0 };
      const SurfaceCopyBox box = { 0, 0, 0, 2, 2, 1, 0, 0, 0 };
      GLSlotWrap<ulvo_glCopyImageSubData> copies;
      GLSlotWrap<ulvo_glDrawArrays> draws;
      GLSurface_CopyRegion(&a, &b, &box);
      EXPECT_EQ(copies.Calls(), 0u);
      EXPECT_EQ(draws.Calls(), 1u);
      // No depth is negative, so a read that fails leaves a value that cannot match.
      std::vector<float> depths(4, -1.0f);
      ulvo_glBindTexture(GL_TEXTURE_2D, d->glName);
      ulvo_glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
      for (size_t i = 0; i < d16.size(); i++) {
         // A 16-bit depth d stands for d / 65535: 0x8000 has to arrive as 32768 / 65535, about
         // 0.500008, and not as 0.5.
         EXPECT_FLOAT_EQ(depths[i], (float)d16[i] / 65535.0f) << i;
      }
      EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
   }
}


TEST_F(GLSurfaceBlitTest, AnEarlierErrorDoesNotSendAnImageCopyDownAnotherMethod)
{
   ASSERT_TRUE(Start());
   ASSERT_NE(Define(1, SVGA3D_R8G8B8A8_UNORM, 2, 2), nullptr);
   ASSERT_NE(Define(2, SVGA3D_R8G8B8A8_UNORM, 2, 2), nullptr);
   std::vector<uint8> texels(16);
   for (size_t i = 0; i < texels.size(); i++) {
      texels[i] = (uint8)(i * 13 + 7);
   }
   Upload(1, texels, 8);
   GLSurface_Zero(GLSurface_Lookup(2));
   const SurfaceImageRef a = { 1, 0, 0 }, b = { 2, 0, 0 };
   const SurfaceCopyBox box = { 0, 0, 0, 2, 2, 1, 0, 0, 0 };
   // The three wraps cover the image copy and the two methods that could replace it. All of them
   // also count calls from the setup, so they are created after it.
   GLSlotWrap<ulvo_glCopyImageSubData> copies;
   GLSlotWrap<ulvo_glBlitFramebuffer> blits;
   GLSlotWrap<ulvo_glDrawArrays> draws;
   /* An error some earlier call left unread. */
   ulvo_glEnable(GL_NONE);
   GLSurface_CopyRegion(&a, &b, &box);
   EXPECT_EQ(copies.Calls(), 1u);
   EXPECT_EQ(blits.Calls(), 0u);
   EXPECT_EQ(draws.Calls(), 0u);
   EXPECT_EQ(GLTestSerializedImage(2), texels);
   // GL keeps an error flag until it is read. A clean result here means that the error raised on
   // purpose was consumed on the way and not left for the next caller.
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLSurfaceBlitTest, PresentsIntoTheWindowTopRowAtTheTop)
{
   ASSERT_TRUE(Start());
   constexpr uint32 kW = 16, kH = 8;
   XDoubles_DefineWindow(0, 0x1234, 0, Rect{ 0, 0, (int)kW, (int)kH });
   SWBWindowInfo *info = &SWBWindow_Get(0)->info;
   ASSERT_TRUE(GLHost_CreateHostWindow(info, GLHOST_WINDOW_CREATE));

   /* Every texel its own colour. */
   std::vector<uint32> texels(kW * kH);
   for (uint32 y = 0; y < kH; y++) {
      for (uint32 x = 0; x < kW; x++) {
         // The row goes into red and the column into green, so a wrong texel tells where it came
         // from: x = 3, y = 2 is 0xFF403040. The largest values, 7 * 0x20 and 15 * 0x10, stay
         // within their 8 bits.
         texels[y * kW + x] = 0xFF000000u | (y * 0x20u) << 16 | (x * 0x10u) << 8 | 0x40u;
      }
   }
   const SurfaceImageRef ref = Surface(1, SVGA3D_X8R8G8B8, kW, kH, texels);
   const SurfaceBox box = { 0, 0, 0, kW, kH, 1 };
   // Framebuffer 0 belongs to the current window, so the window must be current before presenting
   // and reading back.
   ASSERT_TRUE(GLHost_MakeWindowCurrent(info));
   for (uint32 flags : { 0u, GLSURFACE_BLIT_FLIP }) {
      SCOPED_TRACE(flags);
      ASSERT_TRUE(GLSurface_PresentToWindow(&ref, &box, &box, kW, kH, flags, GL_NEAREST));
      /* The window's rows from the top: the GL reads them from the bottom. */
      std::vector<uint32> shown(kW * kH);
      ulvo_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
      ulvo_glReadPixels(0, 0, kW, kH, GL_BGRA, GL_UNSIGNED_BYTE, shown.data());
      // The read framebuffer was bound directly in GL, behind the renderer's back, so its
      // remembered bindings no longer hold and the next blit must bind afresh.
      GLFBO_ForgetBindings();
      std::vector<uint32> fromTop(kW * kH);
      for (uint32 y = 0; y < kH; y++) {
         // Turns the rows over: for y = 0 it takes row 7 of the read-back, entries 112 to 127.
         std::copy(shown.begin() + (kH - 1 - y) * kW, shown.begin() + (kH - y) * kW,
                   fromTop.begin() + y * kW);
      }
      /* Unflipped, the surface's first row is the window's last. */
      EXPECT_EQ(flags != 0 ? fromTop : shown, texels);
   }

   /* A three-plane video source is drawn by its decoding program. */
   GLSurface_HostDefine(2, SVGA3D_YV12, GLSURFACE_KIND_2D, 0, 0, 0, 1, 0, 0, 0, kW, kH, 1, 1, 0,
                        nullptr);
   const SurfaceImageRef video = { 2, 0, 0 };
   EXPECT_TRUE(GLSurface_PresentToWindow(&video, &box, &box, kW, kH, 0, GL_NEAREST));
   EXPECT_EQ(glStateCache.program, glInternalPrograms[GLPROGRAM_YV12_TO_RGB]->glName);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
   GLHost_DestroyHostWindow(info);
}


TEST_F(GLSurfaceBlitTest, WindowScaleBltFiltersIntoTheDestinationBox)
{
   ASSERT_TRUE(Start());
   /* Stripes of two colours are mixed to about their mean; outside the box nothing changes. */
   std::vector<uint32> stripes(8 * 8);
   // The width is even, so the parity of the index is the parity of the column and the stripes run
   // vertically.
   for (size_t i = 0; i < stripes.size(); i++) {
      stripes[i] = (i % 2) ? 0xFF000000u : 0xFFC08040u;
   }
   const SurfaceImageRef a = Surface(1, SVGA3D_A8R8G8B8, 8, 8, stripes);
   const SurfaceImageRef b = Surface(2, SVGA3D_A8R8G8B8, 4, 4, std::vector<uint32>(16, 0xFF0000FFu));
   // Each destination texel in the box covers 4x4 source texels, two columns of each colour.
   const SurfaceBox from = { 0, 0, 0, 8, 8, 1 }, to = { 2, 2, 0, 2, 2, 1 };
   GLSurface_WindowScaleBlt(&a, &b, &from, &to);
   const std::vector<uint32> out = Read(b);
   for (uint32 i = 0; i < 16; i++) {
      // Texels 10, 11, 14 and 15 are inside the box.
      const bool inside = i % 4 >= 2 && i / 4 >= 2;
      if (!inside) {
         EXPECT_EQ(out[i], 0xFF0000FFu) << i;
         continue;
      }
      const uint32 p = out[i];
      // The means are half of 0xC0, 0x80 and 0x40. The tolerances leave room for uneven filter
      // weights but not for picking a single texel, which would give 0xC0 or 0 in red.
      EXPECT_NEAR((int)((p >> 16) & 0xFF), 0x60, 16) << i;
      EXPECT_NEAR((int)((p >> 8) & 0xFF), 0x40, 12) << i;
      EXPECT_NEAR((int)(p & 0xFF), 0x20, 8) << i;
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}
