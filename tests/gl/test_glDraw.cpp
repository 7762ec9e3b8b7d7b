/*
 * test_glDraw.cpp --
 *
 *    The renderer's own drawing on llvmpipe: the rectangle draw's vertices
 *    and the state it leaves dirty, the internal programs (built on both
 *    GLSL levels, their uniforms, the reference compiler's verdict and
 *    their pixels), fences and device loss, and the small helpers of the
 *    draw module.
 */

#include <array>
#include <regex>
#include <string>
#include <vector>

#include "glShaderLinkTest.h"
#include "glDrawFixture.h"
#include "GLDraw.h"
#include "GLManager.h"
#include "GLSampler.h"
#include "GLShaderInt.h"
#include "GLShaderInternal.h"
#include "hostinfo.h"

namespace {

using Quad = std::array<float, 16>;

/* The vertices of the last rectangle, read back from the streaming buffer. */
Quad
LastQuad()
{
   // The streaming offset has already moved past the last rectangle, so its vertices start one
   // rectangle's size before it. The 16 floats are four vertices of x, y, u, v. At least one
   // rectangle must have been drawn, since with an offset of 0 the subtraction has nothing to step
   // back to.
   Quad q = {};
   ulvo_glGetNamedBufferSubData(glDrawQuad.buffer.name,
                                glDrawQuad.buffer.offset - GLDRAW_QUAD_BYTES, sizeof q,
                                q.data());
   return q;
}


// Uploads level 0 alone and leaves the texture's filter at GL's default, which expects mipmaps, so
// sampling relies on the sampler object that BindUnit adds. The caller owns the returned name and
// has to delete it.
GLuint
Texture2D(uint32 w, uint32 h, const std::vector<uint32> &rgba)
{
   /* Made on a unit the programs do not sample. */
   GLuint tex = 0;
   // Making a texture on unit 7 leaves the sources on units 0 to 2 bound, so a Target can be
   // constructed after BindUnit without replacing what the program is about to read.
   ulvo_glActiveTexture(GL_TEXTURE7);
   ulvo_glGenTextures(1, &tex);
   ulvo_glBindTexture(GL_TEXTURE_2D, tex);
   ulvo_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, (GLsizei)w, (GLsizei)h, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, rgba.data());
   ulvo_glActiveTexture(GL_TEXTURE0);
   return tex;
}


/* Binds tex on unit with the point sampler. */
void
BindUnit(uint32 unit, GLenum target, GLuint tex)
{
   // The sampler stays on the unit after the texture is deleted, and it overrides the filters of
   // whatever is bound there next. That is why the tests that call this bind sampler 0 again
   // before they end.
   ulvo_glActiveTexture(GL_TEXTURE0 + unit);
   ulvo_glBindTexture(target, tex);
   ulvo_glBindSampler(unit, glInternalSamplers[GLSAMPLER_POINT_RAW]->glName);
   ulvo_glActiveTexture(GL_TEXTURE0);
}


/* An RGBA8 render target bound for drawing. */
struct Target {
   // Owns the texture and the framebuffer until the end of its scope, so it must not be copied.
   // The constructor leaves the framebuffer bound for drawing and Draw does not bind it again: of
   // several live targets, the one made last receives the pixels.
   uint32 w, h;
   GLuint tex = 0, fbo = 0;
   Target(uint32 width, uint32 height, uint32 fill) : w(width), h(height)
   {
      tex = Texture2D(w, h, std::vector<uint32>(w * h, fill));
      ulvo_glGenFramebuffers(1, &fbo);
      ulvo_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
      ulvo_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex,
                                  0);
   }
   ~Target()
   {
      // Read leaves the framebuffer bound for reading and the constructor binds it for drawing.
      // GL_FRAMEBUFFER releases both bindings at once.
      ulvo_glBindFramebuffer(GL_FRAMEBUFFER, 0);
      ulvo_glDeleteFramebuffers(1, &fbo);
      ulvo_glDeleteTextures(1, &tex);
   }
   std::vector<uint32> Read() const
   {
      // Pixel (x, y) is at y * w + x, with row 0 at GL's y = 0. The values have the layout of
      // RGBA(), so they can be compared with it directly.
      std::vector<uint32> px(w * h);
      ulvo_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
      ulvo_glReadPixels(0, 0, (GLsizei)w, (GLsizei)h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
      return px;
   }
   // Stretches the whole source, (0, 0) 1 x 1, over the whole target, (-1, -1) 2 x 2, without a
   // scissor. The program's uniforms have to be set before this call.
   void Draw(GLInternalProgramId id, uint32 flags = 0) const
   {
      GLDraw_DrawQuad(glInternalPrograms[id], w, h, 1, nullptr, flags, 0, 0, 1, 1, -1, -1, 2,
                      2);
   }
};


constexpr uint32
RGBA(uint32 r, uint32 g, uint32 b, uint32 a)
{
   // Red is the lowest byte, which on a little-endian host matches GL_RGBA with GL_UNSIGNED_BYTE
   // in memory. RGBA(10, 20, 30, 77) is 0x4D1E140A. Nothing is masked, so a component above 255
   // would spill into the next channel.
   return r | g << 8 | b << 16 | a << 24;
}


int32
Uniform(GLInternalProgramId id, GLProgramUniform u)
{
   // Gives -1 for a uniform the program does not have. GL ignores a glUniform call on location -1
   // without an error, so a missing uniform shows up in the pixels and not in glGetError.
   return glInternalPrograms[id]->uniforms[u];
}

} // namespace


using GLDrawTest = GLDrawFixture;


// Vertices come as bottom left, bottom right, top left, top right. With source (0.25, 0.125) 0.5 x
// 0.75, u runs from 0.25 to 0.75 and v from 0.125 to 0.875. The mirror flags swap the ends of u or
// v and leave the positions alone.
TEST_F(GLDrawTest, QuadVerticesAndDirtyState)
{
   ASSERT_TRUE(Begin());
   struct Row {
      uint32 flags;
      Quad vertices;
      uint64 mask;
   };
   /* Destination (-1, -0.5) 1.5 x 1; source (0.25, 0.125) 0.5 x 0.75. */
   const Row rows[] = {
      { 0, { -1, -0.5f, 0.25f, 0.125f, 0.5f, -0.5f, 0.75f, 0.125f,
             -1, 0.5f, 0.25f, 0.875f, 0.5f, 0.5f, 0.75f, 0.875f }, GLDRAW_QUAD_RS_MASK },
      { GLDRAW_QUAD_MIRROR_X,
        { -1, -0.5f, 0.75f, 0.125f, 0.5f, -0.5f, 0.25f, 0.125f,
          -1, 0.5f, 0.75f, 0.875f, 0.5f, 0.5f, 0.25f, 0.875f }, GLDRAW_QUAD_RS_MASK },
      { GLDRAW_QUAD_MIRROR_Y | GLDRAW_QUAD_DEPTH,
        { -1, -0.5f, 0.25f, 0.875f, 0.5f, -0.5f, 0.75f, 0.875f,
          -1, 0.5f, 0.25f, 0.125f, 0.5f, 0.5f, 0.75f, 0.125f }, GLDRAW_QUAD_RS_MASK_DEPTH },
   };
   Target target(8, 8, 0);
   for (const Row &r : rows) {
      SCOPED_TRACE(r.flags);
      // Cleared for each row, because the draw adds bits to the dirty state: without this the
      // depth row's mask could contain bits left by the rows before it.
      glManager.dirty = {};
      std::vector<GLenum> depthFuncs;
      std::vector<std::pair<double, double>> ranges;
      // The handlers record the arguments and then call the real function, so the GL state queried
      // after the draw is still what the draw set.
      GLSlotWrap<ulvo_glDepthFunc> depthFunc([&depthFuncs](GLenum f) {
         depthFuncs.push_back(f);
         GLSlotWrap<ulvo_glDepthFunc>::Real()(f);
      });
      GLSlotWrap<ulvo_glDepthRange> depthRange([&ranges](GLdouble n, GLdouble f) {
         ranges.emplace_back(n, f);
         GLSlotWrap<ulvo_glDepthRange>::Real()(n, f);
      });
      GLSlotWrap<ulvo_glDrawArrays> draws;
      GLDraw_DrawQuad(glInternalPrograms[GLPROGRAM_BLIT], 8, 8, 1, nullptr, r.flags, 0.25f,
                      0.125f, 0.5f, 0.75f, -1, -0.5f, 1.5f, 1);
      EXPECT_EQ(draws.Calls(), 1u);
      EXPECT_EQ(LastQuad(), r.vertices);
      EXPECT_EQ(glManager.dirty.renderStateMask, r.mask);
      EXPECT_EQ(glManager.dirty.flags,
                SHIM_DIRTY_VIEWPORTS | SHIM_DIRTY_SCISSOR_RECTS | SHIM_DIRTY_RENDER_STATES |
                   SHIM_DIRTY_BUFFERS | SHIM_DIRTY_BLEND_STATE);
      EXPECT_EQ(glManager.dirty.viewportCount, 1);
      EXPECT_EQ(glManager.dirty.scissorRectCount, 1);
      bool depth = r.flags & GLDRAW_QUAD_DEPTH;
      // GL writes depth only while the depth test is enabled. A rectangle that must store its
      // depth whatever the buffer holds therefore needs the test on with GL_ALWAYS, not the test
      // off.
      EXPECT_EQ(ulvo_glIsEnabled(GL_DEPTH_TEST), depth);
      if (depth) {
         EXPECT_EQ(depthFuncs, std::vector<GLenum>{ GL_ALWAYS });
         ASSERT_EQ(ranges.size(), 1u);
         // The recorded arguments are compared because GL clamps the depth range to 0..1 when it
         // stores it, so reading the state back could not show these values.
         EXPECT_EQ(ranges[0].first, -1e31);
         EXPECT_EQ(ranges[0].second, 3.4028234663852886e38);
         EXPECT_TRUE(ulvo_glIsEnabled(GL_DEPTH_CLAMP));
      } else {
         EXPECT_TRUE(ranges.empty());
      }
   }
   EXPECT_TRUE(glDrawQuad.srgbRecheck);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLDrawTest, QuadStateAndScissor)
{
   ASSERT_TRUE(Begin());
   Target target(4, 4, RGBA(0, 0, 0, 255));
   GLState_UseProgram(glInternalPrograms[GLPROGRAM_COLOR_FILL]->glName);
   ulvo_glUniform4f(Uniform(GLPROGRAM_COLOR_FILL, GLPROGRAM_U_COLOR), 1, 0, 0, 1);
   // Left on purpose for the draw to undo. If XOR stayed active, red over the opaque black target
   // would give alpha 255 ^ 255 = 0, and the pixel check below would fail as well as the state
   // check.
   GLState_SetToggle(GLSTATE_LOGIC_OP, TRUE);
   GLState_SetLogicOp(GL_XOR);
   // Position (1, 1), size 2 x 1: only pixels (1, 1) and (2, 1) may turn red, and the other 14
   // keep the fill colour.
   SurfaceRect scissor = { 1, 1, 2, 1 };
   GLDraw_DrawQuad(glInternalPrograms[GLPROGRAM_COLOR_FILL], 4, 4, 1, &scissor,
                   GLDRAW_QUAD_BLEND, 0, 0, 1, 1, -1, -1, 2, 2);
   /* Without the keep flag the logic operation is off; blending follows flag 4. */
   EXPECT_FALSE(ulvo_glIsEnabled(GL_COLOR_LOGIC_OP));
   EXPECT_TRUE(ulvo_glIsEnabled(GL_BLEND));
   EXPECT_TRUE(ulvo_glIsEnabled(GL_SCISSOR_TEST));
   EXPECT_FALSE(ulvo_glIsEnabled(GL_STENCIL_TEST));
   GLint viewport[4] = {};
   ulvo_glGetIntegerv(GL_VIEWPORT, viewport);
   EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{ 0, 0, 4, 4 }));
   std::vector<uint32> px = target.Read();
   for (uint32 y = 0; y < 4; y++) {
      for (uint32 x = 0; x < 4; x++) {
         bool inside = y == 1 && (x == 1 || x == 2);
         EXPECT_EQ(px[y * 4 + x], inside ? RGBA(255, 0, 0, 255) : RGBA(0, 0, 0, 255))
            << x << "," << y;
      }
   }
   /* No scissor: the whole target. */
   GLState_UseProgram(glInternalPrograms[GLPROGRAM_COLOR_FILL]->glName);
   // glUniform writes to the program in use, so the program is selected first. Green instead of
   // red proves that this second draw, and not the first, covered the target.
   ulvo_glUniform4f(Uniform(GLPROGRAM_COLOR_FILL, GLPROGRAM_U_COLOR), 0, 1, 0, 1);
   target.Draw(GLPROGRAM_COLOR_FILL);
   EXPECT_FALSE(ulvo_glIsEnabled(GL_SCISSOR_TEST));
   EXPECT_EQ(target.Read(), std::vector<uint32>(16, RGBA(0, 255, 0, 255)));
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


// When the vertices cannot be written, the rectangle is dropped before glDrawArrays, and the
// offset stays at 0 because a failed map uses up no space in the buffer.
TEST_F(GLDrawTest, QuadDrawsNothingWithoutBuffer)
{
   ASSERT_TRUE(Begin());
   /* A map the GL refuses, which llvmpipe never does: the handler stands in. */
   GLSlotWrap<ulvo_glMapNamedBufferRange> map(
      [](GLuint, GLintptr, GLsizeiptr, GLbitfield) -> void * { return nullptr; });
   GLSlotWrap<ulvo_glDrawArrays> draws;
   Target target(2, 2, 0);
   target.Draw(GLPROGRAM_BLIT);
   EXPECT_EQ(draws.Calls(), 0u);
   EXPECT_EQ(glDrawQuad.buffer.offset, 0u);
}


TEST_F(GLDrawTest, StreamBufferWraps)
{
   ASSERT_TRUE(Begin());
   GLStreamBuffer buffer;
   ASSERT_TRUE(GLStreamBuffer_Create(&buffer, 100));
   std::vector<GLbitfield> access;
   // Passes the call on to the real function, so the mapping works while the access flags are
   // collected for the comparison below.
   GLSlotWrap<ulvo_glMapNamedBufferRange> map(
      [&access](GLuint b, GLintptr o, GLsizeiptr n, GLbitfield a) {
         access.push_back(a);
         return GLSlotWrap<ulvo_glMapNamedBufferRange>::Real()(b, o, n, a);
      });
   uint32 offsets[3] = {};
   for (uint32 &o : offsets) {
      ASSERT_NE(GLStreamBuffer_Map(&buffer, 40, &o), nullptr);
      GLStreamBuffer_Unmap(&buffer);
   }
   // Pieces of 40 in a buffer of 100 bytes: the first takes 0 to 40, the second 40 to 80, and the
   // third would end at 120, so it starts again at 0. The first two touch bytes not yet handed out
   // and need no synchronisation. The wrap invalidates the whole buffer instead, so that draws
   // still reading the old contents are not overwritten.
   EXPECT_EQ(offsets[0], 0u);
   EXPECT_EQ(offsets[1], 40u);
   EXPECT_EQ(offsets[2], 0u);
   EXPECT_EQ(access, (std::vector<GLbitfield>{
                        GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT,
                        GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT,
                        GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT }));
   /* A piece larger than the buffer is refused. */
   uint32 o = 7;
   // 101 bytes do not fit even from offset 0, so wrapping cannot help. The refusal comes without a
   // GL call that fails, as the error check at the end confirms.
   EXPECT_EQ(GLStreamBuffer_Map(&buffer, 101, &o), nullptr);
   GLStreamBuffer_Destroy(&buffer);
   EXPECT_EQ(buffer.name, 0u);
   EXPECT_EQ(buffer.size, 0u);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLDrawTest, InternalProgramsAndUniforms)
{
   ASSERT_TRUE(Begin());
   // The loop below expects a program for each id, which holds only at this level: at GLSL 150 the
   // ids from GLPROGRAM_FIRST_400 on stay null, as ThreeTwoHost checks.
   ASSERT_EQ(glManager.glslLevel, GLMANAGER_GLSL_400);
   for (uint32 id = 0; id < GLPROGRAM_NUM_INTERNAL; id++) {
      SCOPED_TRACE(id);
      const GLProgram *p = glInternalPrograms[id];
      ASSERT_NE(p, nullptr);
      EXPECT_NE(p->glName, 0u);
      GLInternalProgramSource s = GLShader_InternalSource((GLInternalProgramId)id, FALSE);
      std::string all = std::string(s.vertex) + (s.geometry ? s.geometry : "") + s.fragment;
      for (uint32 u = 0; u < GLPROGRAM_NUM_UNIFORMS; u++) {
         /* Declared and read: a uniform the program never reads has no location. */
         std::regex word(std::string("\\b") + glProgramUniformNames[u] + "\\b");
         // One match is just the declaration, so two or more mean the uniform is also read. The
         // word boundaries keep a name from being counted inside a longer one that contains it.
         auto uses = std::distance(std::sregex_iterator(all.begin(), all.end(), word),
                                   std::sregex_iterator());
         bool declared = uses >= 2;
         EXPECT_EQ(p->uniforms[u] != -1, declared) << glProgramUniformNames[u];
      }
   }
   // The slots must be null after the exit, so that nothing can pick up the name of a deleted
   // program.
   GLShader_Exit();
   for (GLProgram *p : glInternalPrograms) {
      EXPECT_EQ(p, nullptr);
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


// Works on the source texts alone and so needs no GL context. The number that opens a Stage is 0
// for vertex, 1 for fragment and 2 for geometry, and the id beside it names the program when a
// stage is refused.
TEST(GLInternalSources, ReferenceCompilerAccepts)
{
   /* One run of the compiler for all; each stage alone only when that run fails. */
   std::vector<std::pair<uint32, Stage>> stages;
   for (uint32 id = 0; id < GLPROGRAM_NUM_INTERNAL; id++) {
      // The swizzle setting is an input of the source text, so both variants of each program are
      // compiled, whichever one the current host would use.
      for (Bool swizzle : { FALSE, TRUE }) {
         GLInternalProgramSource s = GLShader_InternalSource((GLInternalProgramId)id, swizzle);
         stages.push_back({ id, { 0, s.vertex, "", "" } });
         if (s.geometry != nullptr) {
            stages.push_back({ id, { 2, s.geometry, "", "" } });
         }
         stages.push_back({ id, { 1, s.fragment, "", "" } });
      }
   }
   std::vector<Stage> all;
   for (const auto &s : stages) {
      all.push_back(s.second);
   }
   if (!ReferenceAll(all).empty()) {
      for (const auto &[id, stage] : stages) {
         EXPECT_EQ(Reference(stage), "") << id;
      }
   }
}


TEST_F(GLDrawTest, ThreeTwoHost)
{
   // Mesa reads these overrides from the environment when it sets up a context, so they need a
   // process of their own. The body collects its failures as text, and an empty string means
   // success.
   ExpectInFreshProcess(
      { { "MESA_GL_VERSION_OVERRIDE", "3.2" }, { "MESA_GLSL_VERSION_OVERRIDE", "150" } },
      [this]() -> std::string {
         if (!Begin()) {
            return "no 3.2 context";
         }
         std::string failures;
         if (glManager.glslLevel != GLMANAGER_GLSL_150) {
            failures += "GLSL level\n";
         }
         for (uint32 id = 0; id < GLPROGRAM_NUM_INTERNAL; id++) {
            bool built = glInternalPrograms[id] != nullptr;
            // Program ids are ordered by need: those below GLPROGRAM_FIRST_400 must build on GLSL
            // 150, the rest must stay null. A new program that needs GLSL 400 has to be placed
            // after that mark.
            if (built != (id < GLPROGRAM_FIRST_400)) {
               failures += "program " + std::to_string(id) + "\n";
            }
         }
         Bool converted = FALSE;
         if (GLDraw_SnormRenderFormat(SVGA3D_R8_SNORM, &converted) != SVGA3D_R8_SINT ||
             !converted) {
            failures += "R8_SNORM\n";
         }
         if (ulvo_glGetError() != GL_NO_ERROR) {
            failures += "GL error\n";
         }
         return failures;
      });
}


TEST_F(GLDrawTest, SnormRenderFormat)
{
   ASSERT_TRUE(Begin());
   struct Row {
      uint32 format, substitute;
   };
   // The last row is its own substitute: a format that is not signed normalised must pass through
   // unchanged whatever the host can render.
   const Row rows[] = {
      { SVGA3D_R16G16B16A16_SNORM, SVGA3D_R16G16B16A16_SINT },
      { SVGA3D_R16_SNORM, SVGA3D_R16_SINT },
      { SVGA3D_R16G16_SNORM, SVGA3D_R16G16_SINT },
      { SVGA3D_R8_SNORM, SVGA3D_R8_SINT },
      { SVGA3D_R8G8B8A8_SNORM, SVGA3D_R8G8B8A8_SINT },
      { SVGA3D_R8G8_SNORM, SVGA3D_R8G8_SINT },
      { SVGA3D_A8R8G8B8, SVGA3D_A8R8G8B8 },
   };
   EXPECT_TRUE(glManager.snormRenderable);
   for (Bool renderable : { TRUE, FALSE }) {
      glManager.snormRenderable = renderable;
      for (const Row &r : rows) {
         // Starts as TRUE so that the call has to write FALSE itself when nothing changes.
         // R8_SNORM, for example, comes back as itself with FALSE on a host that renders it, and
         // as R8_SINT with TRUE on one that does not.
         Bool converted = TRUE;
         uint32 f = GLDraw_SnormRenderFormat(r.format, &converted);
         bool change = !renderable && r.format != r.substitute;
         EXPECT_EQ(f, change ? r.substitute : r.format) << r.format;
         EXPECT_EQ(converted, change) << r.format;
      }
   }
}


TEST_F(GLDrawTest, ImagePixelPacking)
{
   ASSERT_TRUE(Begin());
   struct Row {
      uint32 format, width, rowPitch, slicePitch, direction;
      GLint rowLength, imageHeight;
   };
   // Row length is the pitch in texels and image height is the slice pitch over the row pitch. For
   // the first row, 64 / 4 = 16 and 640 / 64 = 10. YUY2 counts 4-byte pairs of pixels, 16 / 4 = 4.
   // DXT1 counts 8-byte blocks four texels wide, 40 / 8 * 4 = 20.
   const Row rows[] = {
      { SVGA3D_A8R8G8B8, 10, 64, 640, GLDRAW_PIXELS_UNPACK, 16, 10 },
      /* A pitch that is no whole number of texels: the image's own minimum. */
      { SVGA3D_A8R8G8B8, 10, 41, 410, GLDRAW_PIXELS_UNPACK, 10, 10 },
      { SVGA3D_YUY2, 8, 16, 64, GLDRAW_PIXELS_UNPACK, 4, 4 },
      { SVGA3D_NV12, 8, 12, 120, GLDRAW_PIXELS_UNPACK, 12, 10 },
      { SVGA3D_DXT1, 16, 40, 160, GLDRAW_PIXELS_UNPACK, 20, 4 },
      { SVGA3D_A8R8G8B8, 10, 48, 0, GLDRAW_PIXELS_PACK, 12, 0 },
      /* An empty image does not divide by its zero pitch. */
      { SVGA3D_A8R8G8B8, 0, 0, 0, GLDRAW_PIXELS_UNPACK, 0, 0 },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(testing::Message() << r.format << " pitch " << r.rowPitch);
      // Back to zero before each row, so a value left by the previous one cannot pass for this
      // one's result. The pack row depends on it: it expects the unpack image height to be still
      // 0.
      GLState_SetUnpackLayout(0, 0);
      GLState_SetPackRowLength(0);
      SDrawImage image = { r.format, r.width, 4, 1, r.rowPitch, r.slicePitch, nullptr };
      // GL accepts 1, 2, 4 or 8 here, so 9999 raises an error and leaves the alignment as it was.
      ulvo_glPixelStorei(GL_UNPACK_ALIGNMENT, 9999);   /* a pending error, drained */
      GLManagerUtil_SetupImagePixelPacking(&image, r.direction);
      EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
      GLint rowLength = -1, imageHeight = -1;
      bool unpack = r.direction == GLDRAW_PIXELS_UNPACK;
      ulvo_glGetIntegerv(unpack ? GL_UNPACK_ROW_LENGTH : GL_PACK_ROW_LENGTH, &rowLength);
      ulvo_glGetIntegerv(GL_UNPACK_IMAGE_HEIGHT, &imageHeight);
      EXPECT_EQ(rowLength, r.rowLength);
      EXPECT_EQ(imageHeight, r.imageHeight);
   }
   ulvo_glPixelStorei(GL_UNPACK_ALIGNMENT, 9999);
   ulvo_glPixelStorei(GL_PACK_ALIGNMENT, 9999);
   // The result tells whether an error was waiting. The first call must empty the queue
   // completely, or the second would return TRUE too.
   EXPECT_TRUE(GLDraw_DrainErrors("test"));
   EXPECT_FALSE(GLDraw_DrainErrors("test"));
}


TEST_F(GLDrawTest, FencePollsUntilSignalled)
{
   ASSERT_TRUE(Begin());
   // The fence is a handle that belongs to the caller until a poll returns TRUE or a wait returns.
   // Both delete the sync object, so the handle must not be used after that.
   uint64 fence = GLDraw_InsertFence();
   ASSERT_NE(fence, 0u);
   {
      /* The first poll sees the fence before the GPU reaches it. */
      /* (llvmpipe may be past it at once: the handler gives the status.) */
      GLSlotWrap<ulvo_glGetSynciv> status(
         [](GLsync, GLenum, GLsizei, GLsizei *length, GLint *values) {
            *length = 1;
            *values = GL_UNSIGNALED;
         });
      // An unsignalled poll must keep the fence alive, since the loop below polls the same one
      // again. The handler goes away with this scope, so that loop sees the real status.
      EXPECT_FALSE(GLDraw_PollFence(fence));
   }
   GLSlotWrap<ulvo_glDeleteSync> deletes;
   bool signalled = false;
   // Sixty seconds in nanoseconds. The limit turns a fence that never signals into a failed test
   // instead of a hang.
   int64 deadline = Hostinfo_MonotonicTimeNS() + 60 * 1000000000ll;
   while (!signalled && Hostinfo_MonotonicTimeNS() < deadline) {
      signalled = GLDraw_PollFence(fence);
   }
   EXPECT_TRUE(signalled);
   EXPECT_EQ(deletes.Calls(), 1u);

   GLDraw_WaitFence(GLDraw_InsertFence());
   EXPECT_EQ(deletes.Calls(), 2u);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLDrawTest, DeviceLossReportedOnce)
{
   /* A context made without reset notification never asks. */
   ASSERT_TRUE(Begin({ { "kvr.gl.useArbRobustness", "FALSE" } }));
   EXPECT_EQ(glManager.robustContext, 0);
   {
      GLSlotWrap<ulvo_glGetGraphicsResetStatus> reset;
      GLDraw_WaitFence(GLDraw_InsertFence());
      EXPECT_EQ(reset.Calls(), 0u);
   }
   // Set by hand, because this context was made without robustness and the wait would otherwise
   // skip the reset query.
   glManager.robustContext = 1;
   /* A reset, which llvmpipe never has: the handler reports it. */
   GLSlotWrap<ulvo_glGetGraphicsResetStatus> reset(
      []() -> GLenum { return GL_GUILTY_CONTEXT_RESET; });
   GLDraw_WaitFence(GLDraw_InsertFence());
   EXPECT_EQ(reset.Calls(), 1u);
   // GL_GUILTY_CONTEXT_RESET is 0x8253, so the message prints the status in hexadecimal without a
   // prefix.
   EXPECT_EQ(Count("-- OpenGL Device Lost: (8253) -- \n"), 1u);
   EXPECT_EQ(FakeCore_CountCalls("KVR_ScheduleDeferredWork(1)"), 1u);
   EXPECT_TRUE(glManager.deviceLost);
   // Once deviceLost is set, a further wait neither asks for the status again nor logs or
   // schedules anything, so all the counts stay at 1.
   GLDraw_WaitFence(GLDraw_InsertFence());
   EXPECT_EQ(reset.Calls(), 1u);
   EXPECT_EQ(Count("OpenGL Device Lost"), 1u);
   EXPECT_EQ(FakeCore_CountCalls("KVR_ScheduleDeferredWork(1)"), 1u);
}


TEST_F(GLDrawTest, ProgramPixels)
{
   ASSERT_TRUE(Begin());
   /* CubeFaceBlit face 4 at the centre looks along +z. */
   {
      GLuint cube = 0;
      ulvo_glGenTextures(1, &cube);
      ulvo_glActiveTexture(GL_TEXTURE7);
      ulvo_glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
      for (uint32 f = 0; f < 6; f++) {
         // Gives each face its own colour, so a wrong face is visible in the result. Face 4, +z in
         // GL's order, holds (4 * 40, 255 - 160, 4) = (160, 95, 4), and the largest value, 5 * 40
         // = 200, still fits a byte.
         uint32 texel = RGBA(f * 40, 255 - f * 40, f, 255);
         ulvo_glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, GL_RGBA8, 1, 1, 0, GL_RGBA,
                           GL_UNSIGNED_BYTE, &texel);
      }
      ulvo_glActiveTexture(GL_TEXTURE0);
      BindUnit(0, GL_TEXTURE_CUBE_MAP, cube);
      GLState_UseProgram(glInternalPrograms[GLPROGRAM_CUBE_FACE_BLIT]->glName);
      ulvo_glUniform1i(Uniform(GLPROGRAM_CUBE_FACE_BLIT, GLPROGRAM_U_FACE), 4);
      Target t(1, 1, 0);
      t.Draw(GLPROGRAM_CUBE_FACE_BLIT);
      EXPECT_EQ(t.Read()[0], RGBA(160, 95, 4, 255));
      ulvo_glDeleteTextures(1, &cube);
   }

   /* TransparentBlit: honorAlpha 0 drops an rgb match whatever its alpha. */
   {
      // The first texel has the transparent colour's rgb but alpha 7 instead of 255. Ignoring
      // alpha it matches and the background stays; honouring alpha it does not match and is
      // written. The second texel differs in rgb and is drawn both times.
      GLuint src = Texture2D(2, 1, { RGBA(10, 20, 30, 7), RGBA(40, 50, 60, 255) });
      BindUnit(0, GL_TEXTURE_2D, src);
      struct Row {
         float honorAlpha;
         uint32 first;
      };
      const uint32 background = RGBA(0, 0, 255, 255);
      for (const Row &r : { Row{ 0.0f, background }, Row{ 1.0f, RGBA(10, 20, 30, 7) } }) {
         GLState_UseProgram(glInternalPrograms[GLPROGRAM_TRANSPARENT_BLIT]->glName);
         ulvo_glUniform4f(Uniform(GLPROGRAM_TRANSPARENT_BLIT, GLPROGRAM_U_TRANS_COLOR),
                          10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 1.0f);
         ulvo_glUniform1f(Uniform(GLPROGRAM_TRANSPARENT_BLIT, GLPROGRAM_U_HONOR_ALPHA),
                          r.honorAlpha);
         Target t(2, 1, background);
         t.Draw(GLPROGRAM_TRANSPARENT_BLIT);
         EXPECT_EQ(t.Read(), (std::vector<uint32>{ r.first, RGBA(40, 50, 60, 255) }))
            << r.honorAlpha;
      }
      ulvo_glDeleteTextures(1, &src);
   }

   /* ClearTypeGamma with full coverage writes color2 exactly, keeping alpha. */
   {
      GLuint dst = Texture2D(1, 1, { RGBA(200, 100, 50, 77) });
      GLuint coverage = Texture2D(1, 1, { RGBA(255, 255, 255, 255) });
      std::vector<uint32> table(512 * 16);
      for (uint32 i = 0; i < table.size(); i++) {
         // 512 is twice 256, so each of the 16 rows holds the same ramp, 0 to 255 twice over, in
         // red and alpha.
         table[i] = RGBA(i % 256, 0, 0, i % 256);
      }
      GLuint gamma = Texture2D(512, 16, table);
      BindUnit(0, GL_TEXTURE_2D, dst);
      BindUnit(1, GL_TEXTURE_2D, coverage);
      BindUnit(2, GL_TEXTURE_2D, gamma);
      GLInternalProgramId id = GLPROGRAM_CLEAR_TYPE_GAMMA;
      GLState_UseProgram(glInternalPrograms[id]->glName);
      ulvo_glUniform4f(Uniform(id, GLPROGRAM_U_COLOR), 1, 1, 1, 1);
      ulvo_glUniform4f(Uniform(id, GLPROGRAM_U_COLOR2), 10 / 255.0f, 20 / 255.0f,
                       30 / 255.0f, 1);
      ulvo_glUniform2f(Uniform(id, GLPROGRAM_U_ALPHA_TEX_COORD_SCALE), 1, 1);
      ulvo_glUniform2f(Uniform(id, GLPROGRAM_U_ALPHA_TEX_COORD_OFFSET), 0, 0);
      // The table has 16 rows, each 1 / 16 = 0.0625 high, so half of that, 0.03125, is the centre
      // of the first row.
      ulvo_glUniform1f(Uniform(id, GLPROGRAM_U_GAMMA_TEX_COORD_Y), 0.5f * 0.0625f);
      Target t(1, 1, 0);
      t.Draw(id);
      // The target starts as 0 and the destination is read as a texture, so alpha 77 can only have
      // come from the texture on unit 0.
      EXPECT_EQ(t.Read()[0], RGBA(10, 20, 30, 77));
      for (GLuint tex : { dst, coverage, gamma }) {
         ulvo_glDeleteTextures(1, &tex);
      }
   }
   for (uint32 unit = 0; unit < 3; unit++) {
      ulvo_glBindSampler(unit, 0);
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


/* Black (Y 16) and white (Y 235) with neutral chroma through each video program. */
TEST_F(GLDrawTest, VideoPrograms)
{
   ASSERT_TRUE(Begin());
   // Rows are uploaded without padding. Each layout used below has rows of 4 or 8 bytes, which
   // suits GL's default unpack alignment of 4; a picture of another width might not.
   auto texture = [](GLenum target, GLenum internal, GLenum format, uint32 w, uint32 h,
                     const std::vector<uint8> &bytes) {
      GLuint tex = 0;
      ulvo_glActiveTexture(GL_TEXTURE7);
      ulvo_glGenTextures(1, &tex);
      ulvo_glBindTexture(target, tex);
      if (target == GL_TEXTURE_2D_ARRAY) {
         ulvo_glTexImage3D(target, 0, internal, (GLsizei)w, (GLsizei)h, 1, 0, format,
                           GL_UNSIGNED_BYTE, bytes.data());
      } else {
         ulvo_glTexImage2D(target, 0, internal, (GLsizei)w, (GLsizei)h, 0, format,
                           GL_UNSIGNED_BYTE, bytes.data());
      }
      ulvo_glActiveTexture(GL_TEXTURE0);
      return tex;
   };
   auto repeat = [](std::initializer_list<uint8> unit, size_t n) {
      std::vector<uint8> v;
      for (size_t i = 0; i < n; i++) {
         v.insert(v.end(), unit);
      }
      return v;
   };
   // Video luma runs from 16 to 235, so (y - 16) * 255 / 219 gives exactly 0 and 255. Chroma 128
   // adds no colour, which leaves r, g and b equal.
   for (uint8 y : { 16, 235 }) {
      uint8 rgb = y == 16 ? 0 : 255;
      struct Row {
         GLInternalProgramId id;
         bool yuv;
      };
      const Row rows[] = {
         { GLPROGRAM_UYVY_TO_YUV, true },  { GLPROGRAM_UYVY_TO_RGB, false },
         { GLPROGRAM_YUY2_TO_RGB, false }, { GLPROGRAM_NV12_TO_YUV, true },
         { GLPROGRAM_NV12_TO_RGB, false }, { GLPROGRAM_NV12_ARRAY_TO_RGB, false },
         { GLPROGRAM_YV12_TO_YUV, true },  { GLPROGRAM_YV12_TO_RGB, false },
      };
      for (const Row &r : rows) {
         SCOPED_TRACE(testing::Message() << "Y " << int(y) << " program " << r.id);
         std::vector<GLuint> textures;
         GLenum target = GL_TEXTURE_2D;
         /* A 4 x 2 picture in each layout. */
         switch (r.id) {
         case GLPROGRAM_UYVY_TO_YUV:
         case GLPROGRAM_UYVY_TO_RGB:
            textures = { texture(target, GL_RG8, GL_RG, 4, 2, repeat({ 128, y }, 8)) };
            break;
         case GLPROGRAM_YUY2_TO_RGB:
            // A texel holds two pixels as Y, U, Y, V, so two texels across make the four pixels.
            // The UYVY case above uses one two-channel texel per pixel instead, with chroma first.
            textures = { texture(target, GL_RGBA8, GL_RGBA, 2, 2, repeat({ y, 128, y, 128 }, 4)) };
            break;
         case GLPROGRAM_NV12_TO_YUV:
         case GLPROGRAM_NV12_TO_RGB:
            textures = { texture(target, GL_R8, GL_RED, 4, 2, repeat({ y }, 8)),
                         texture(target, GL_RG8, GL_RG, 2, 1, repeat({ 128, 128 }, 2)) };
            break;
         case GLPROGRAM_NV12_ARRAY_TO_RGB: {
            target = GL_TEXTURE_2D_ARRAY;
            std::vector<uint8> bytes = repeat({ y }, 8);
            // The 8 luma bytes fill two rows, and growing to 12 adds a third row of 128: the two
            // interleaved chroma pairs of a 4 x 2 picture, in the same plane as the luma.
            bytes.resize(12, 128);
            textures = { texture(target, GL_R8, GL_RED, 4, 3, bytes) };
            break;
         }
         default: {
            // YV12 has the same size: its two separate chroma planes are 2 x 1 each and together
            // fill the third row.
            std::vector<uint8> bytes = repeat({ y }, 8);
            bytes.resize(12, 128);
            textures = { texture(target, GL_R8, GL_RED, 4, 3, bytes) };
            break;
         }
         }
         for (uint32 u = 0; u < textures.size(); u++) {
            BindUnit(u, target, textures[u]);
         }
         GLState_UseProgram(glInternalPrograms[r.id]->glName);
         const GLint size[2] = { 4, 2 };
         ulvo_glUniform2iv(Uniform(r.id, GLPROGRAM_U_Y_PLANAR_SIZE), 1, size);
         if (Uniform(r.id, GLPROGRAM_U_LAYER) != -1) {
            ulvo_glUniform1f(Uniform(r.id, GLPROGRAM_U_LAYER), 0.0f);
         }
         // The fill matches none of the expected colours, so a pixel the program leaves out is
         // noticed.
         Target t(4, 2, 0x12345678);
         t.Draw(r.id);
         uint32 want = r.yuv ? RGBA(y, 128, 128, 255) : RGBA(rgb, rgb, rgb, 255);
         EXPECT_EQ(t.Read(), std::vector<uint32>(8, want));
         for (GLuint tex : textures) {
            ulvo_glDeleteTextures(1, &tex);
         }
      }
   }
   for (uint32 unit = 0; unit < 2; unit++) {
      ulvo_glBindSampler(unit, 0);
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST(GLShaderFormatTables, Rows)
{
   struct Row {
      uint32 format;
      uint8 direct, substituted;
   };
   const Row rows[] = {
      { SVGA3D_X8R8G8B8, 3, 3 },   { SVGA3D_LUMINANCE8, 6, 6 }, { SVGA3D_ALPHA8, 7, 7 },
      { SVGA3D_ATI2, 10, 10 },     { SVGA3D_Z_D24S8, 11, 11 },  { SVGA3D_A2W10V10U10, 1, 1 },
      { SVGA3D_R8_SNORM, 0, 13 },  { SVGA3D_R11G11B10_FLOAT, 0, 15 },
      { SVGA3D_R10G10B10A2_UINT, 0, 17 }, { SVGA3D_A8R8G8B8, 0, 0 },
   };
   // The tables are built from the global manager, so it is zeroed first to keep other tests'
   // settings out, and again at the end.
   glManager = {};
   for (uint8 swizzle : { 0, 1 }) {
      glManager.textureSwizzle = swizzle;
      GLShaderBuildFormatTables();
      for (const Row &r : rows) {
         /* Only the formats the texture could swizzle itself depend on the host. */
         bool swizzled = r.format != SVGA3D_Z_D24S8 && r.format != SVGA3D_A2W10V10U10 &&
                         r.direct != 0;
         uint8 direct = swizzle && swizzled ? 0 : r.direct;
         uint8 substituted = swizzle && swizzled ? 0 : r.substituted;
         EXPECT_EQ(glShaderConversionCodes[0][r.format], direct) << r.format << " " << int(swizzle);
         EXPECT_EQ(glShaderConversionCodes[1][r.format], substituted) << r.format;
      }
      size_t nonZero = 0;
      for (const auto &row : glShaderConversionCodes) {
         for (uint8 c : row) {
            nonZero += c != 0;
         }
      }
      // That is 74 codes without swizzling and 36 with it, over both tables. The totals catch
      // formats the rows do not list, so they have to change whenever a format gains or loses a
      // code.
      EXPECT_EQ(nonZero, swizzle ? 2u * 13 + 10 : 2u * 32 + 10);
   }
   glManager = {};
}


/* The window scale averages its eight taps and keeps the source's alpha. */
TEST_F(GLDrawTest, WindowScaleAverages)
{
   ASSERT_TRUE(Begin());
   /* White around four of the eight tap points (texel corners 2 * offset), black elsewhere. */
   std::vector<uint32> checker(16 * 16, RGBA(0, 0, 0, 128));
   for (auto [ox, oy] : { std::pair{ 6, 0 }, { 1, 1 }, { 4, 2 }, { 7, 3 } }) {
      // A tap on the corner where four texels meet may resolve to any of them, so all four are
      // painted. Offset (1, 1) covers x and y from 1 to 2. Offset (6, 0) would start at y = -1,
      // which the test below skips.
      for (int y = 2 * oy - 1; y <= 2 * oy; y++) {
         for (int x = 2 * ox - 1; x <= 2 * ox; x++) {
            if (x >= 0 && y >= 0) {
               checker[y * 16 + x] = RGBA(255, 255, 255, 128);
            }
         }
      }
   }
   GLuint src = Texture2D(16, 16, checker);
   BindUnit(0, GL_TEXTURE_2D, src);
   GLState_UseProgram(glInternalPrograms[GLPROGRAM_WINDOW_SCALE]->glName);
   /* One destination pixel covers the whole source. */
   ulvo_glUniform2f(Uniform(GLPROGRAM_WINDOW_SCALE, GLPROGRAM_U_FILTER_SIZE), 1.0f, 1.0f);
   Target t(1, 1, 0);
   t.Draw(GLPROGRAM_WINDOW_SCALE);
   uint32 px = t.Read()[0];
   // Four white taps out of eight give 255 * 4 / 8 = 127.5, and the tolerance covers rounding.
   // Alpha is 128 in every texel, so it must come out exact.
   EXPECT_NEAR((int)(px & 0xFF), 128, 2);
   EXPECT_EQ(px >> 24, 128u);
   ulvo_glDeleteTextures(1, &src);
   ulvo_glBindSampler(0, 0);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}
