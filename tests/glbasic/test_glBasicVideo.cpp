/*
 * test_glBasicVideo.cpp --
 *
 *    GL Basic's programs: the sources against the reference compiler, the
 *    video conversions of packed and planar YUV, and the window-scale
 *    paths with and without their program.
 */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "glBasicTest.h"

namespace {

using GLBasicProgramsTest = GLBasicTest;

/* BGRA bytes of pixel (x, y) of a 32-bit surface read back. */
std::vector<int>
PixelAt(const std::vector<uint8> &bytes, uint32 width, uint32 x, uint32 y)
{
   // Rows are taken as tightly packed, four bytes a pixel. With width 8, pixel (7, 0) starts at
   // byte 28 and pixel (0, 1) at byte 32. The cast to size_t makes the index arithmetic 64-bit on
   // a 64-bit host.
   const uint8 *p = &bytes[((size_t)y * width + x) * 4];
   return { p[0], p[1], p[2], p[3] };
}


void
ExpectNear(const std::vector<int> &got, const std::vector<int> &want, int slack,
           const std::string &what)
{
   // The length of want sets how many channels are compared, so got must hold at least as many.
   // EXPECT rather than ASSERT lets one call report each channel that is off.
   for (size_t i = 0; i < want.size(); i++) {
      EXPECT_LE(std::abs(got[i] - want[i]), slack) << what << " channel " << i;
   }
}


/* The studio-range conversion as BGRA bytes. */
std::vector<int>
Convert(int y, int u, int v)
{
   // Luma black sits at 16 and neutral chroma at 128, so both offsets come off before the matrix.
   // For (128, 128, 200), Y is 112 and Cr is 72: red is 245, green 72 and blue 130, returned as {
   // 130, 72, 245, 255 }.
   double Y = y - 16.0, Cb = u - 128.0, Cr = v - 128.0;
   double r = 1.164 / 255 * Y + 1.596 / 255 * Cr;
   double g = 1.164 / 255 * Y - 0.391 / 255 * Cb - 0.813 / 255 * Cr;
   double b = 1.164 / 255 * Y + 2.018 / 255 * Cb;
   // The clamp is needed because many YUV triples lie outside RGB. For (90, 60, 180) blue comes to
   // about -51 on the byte scale and must end as 0.
   auto byte = [](double c) { return (int)std::lround(std::clamp(c, 0.0, 1.0) * 255); };
   return { byte(b), byte(g), byte(r), 255 };
}


/* Copies the whole of a video surface into a new 32-bit one and reads it. */
std::vector<uint8>
ConvertToRGB(KVRSurfaceID video, uint32 width, uint32 height)
{
   KVRSurfaceID dst = GLBasicTest::Define(SVGA3D_A8R8G8B8, width, height);
   SurfaceImageRef src = { video, 0, 0 };
   SurfaceImageRef out = { dst, 0, 0 };
   // Both offsets are zero and the depth is 1, so the box spans the full image. Source and
   // destination have the same size, and no scaling mixes neighbouring pixels into the result.
   SurfaceCopyBox box = { 0, 0, 0, width, height, 1, 0, 0, 0 };
   EXPECT_TRUE(GLBasicOps.surfaceCopy(&src, &out, &box));
   return GLBasicTest::Read(dst);
}


/* Bytes of a packed 4:2:2 image from (Y0, Y1, U, V) per pixel pair. */
std::vector<uint8>
Packed(uint32 format, const std::vector<std::vector<uint8>> &pairs)
{
   std::vector<uint8> out;
   for (const std::vector<uint8> &p : pairs) {
      // The pair { 81, 145, 90, 240 } becomes 90, 81, 240, 145 in UYVY and 81, 90, 145, 240
      // otherwise. A format other than UYVY is laid out as YUY2.
      if (format == SVGA3D_UYVY) {
         out.insert(out.end(), { p[2], p[0], p[3], p[1] });
      } else {
         out.insert(out.end(), { p[0], p[2], p[1], p[3] });
      }
   }
   return out;
}


/* A YV12 image: the Y plane, then V, then U. */
std::vector<uint8>
Planar(uint32 width, uint32 height, uint8 y, uint8 u, uint8 v)
{
   // Each chroma plane is half the width and half the height, a quarter of the luma size. A 4x4
   // image takes 16 + 4 + 4 = 24 bytes. Width and height must be even for the division to match
   // the planes.
   size_t luma = (size_t)width * height;
   std::vector<uint8> out(luma, y);
   out.insert(out.end(), luma / 4, v);
   out.insert(out.end(), luma / 4, u);
   return out;
}


TEST_F(GLBasicProgramsTest, SourcesPassTheReferenceCompiler)
{
   ASSERT_TRUE(StartBasic());
   std::vector<std::pair<GLenum, std::string>> sources;
   std::map<GLuint, GLenum> types;
   // glShaderSource is given a shader name but no stage, so the stage is remembered here when the
   // shader is created. The real call still runs, since the programs have to build.
   GLSlotWrap<ulvo_glCreateShader> create([&types](GLenum type) {
      GLuint s = GLSlotWrap<ulvo_glCreateShader>::Real()(type);
      types[s] = type;
      return s;
   });
   using Source = GLSlotWrap<ulvo_glShaderSource>;
   Source source([&](GLuint s, GLsizei n, const GLchar *const *text, const GLint *len) {
      // Only text[0] is recorded, which relies on each source being handed over as a single
      // null-terminated string.
      sources.push_back({ types[s], text[0] });
      Source::Real()(s, n, text, len);
   });
   // StartBasic ran before the hooks were in place, so the programs are dropped and built again to
   // send their sources through them.
   GLBasicShader_DestroyPrograms();
   GLBasicShader_CreatePrograms();
   // An exact count keeps the loop below from passing on an empty or partial list.
   ASSERT_EQ(sources.size(), 20u);

   const char *tmp = getenv("TMPDIR") != NULL ? getenv("TMPDIR") : "/tmp";
   std::string dir = std::string(tmp) + "/glBasicSources.XXXXXX";
   // mkdtemp overwrites the trailing X characters in place, which is why it gets the string's own
   // buffer. From here on dir holds the real name.
   ASSERT_NE(mkdtemp(&dir[0]), nullptr);
   for (size_t i = 0; i < sources.size(); i++) {
      // The validator picks the shader stage from the file extension, so the recorded type has to
      // choose between .vert and .frag.
      std::string file = dir + "/program" + std::to_string(i) +
                         (sources[i].first == GL_VERTEX_SHADER ? ".vert" : ".frag");
      FILE *f = fopen(file.c_str(), "w");
      ASSERT_NE(f, nullptr);
      fputs(sources[i].second.c_str(), f);
      fclose(f);
      std::string cmd = "glslangValidator '" + file + "' > '" + file + ".log' 2>&1";
      EXPECT_EQ(system(cmd.c_str()), 0) << sources[i].second;
      remove((file + ".log").c_str());
      remove(file.c_str());
   }
   // rmdir removes only an empty directory, so each source and log is deleted inside the loop
   // first.
   rmdir(dir.c_str());
}


TEST_F(GLBasicProgramsTest, PackedFormatsGiveTheSameColours)
{
   ASSERT_TRUE(StartBasic());
   const std::vector<std::vector<uint8>> pairs = {
      { 16, 235, 128, 128 }, { 81, 145, 90, 240 }, { 41, 210, 240, 110 }, { 170, 106, 166, 16 },
      { 235, 16, 16, 146 },  { 120, 60, 200, 50 },  { 90, 90, 54, 34 },   { 200, 30, 128, 220 },
   };
   // Eight pairs make sixteen pixels, exactly one 8x2 image. Both surfaces get the same samples
   // and differ only in byte order.
   KVRSurfaceID yuy2 = Define(SVGA3D_YUY2, 8, 2);
   KVRSurfaceID uyvy = Define(SVGA3D_UYVY, 8, 2);
   Write(yuy2, Packed(SVGA3D_YUY2, pairs));
   Write(uyvy, Packed(SVGA3D_UYVY, pairs));
   std::vector<uint8> a = ConvertToRGB(yuy2, 8, 2);
   std::vector<uint8> b = ConvertToRGB(uyvy, 8, 2);
   EXPECT_EQ(a, b);
   // Equality alone would also hold if both copies read back as one repeated byte, for instance
   // all zeros.
   EXPECT_NE(a, std::vector<uint8>(a.size(), a[0]));   /* not one flat colour */
}


TEST_F(GLBasicProgramsTest, StudioRangeBlackAndWhite)
{
   ASSERT_TRUE(StartBasic());
   struct Row {
      uint32 format;
      uint8 y;
      std::vector<int> bgra;
   };
   // Neutral chroma cancels the colour terms, leaving luma at the two ends of its range. For Y 235
   // the scale gives 1.164 * 219 = 254.9, which rounds to 255.
   const Row rows[] = {
      { SVGA3D_YUY2, 16, { 0, 0, 0, 255 } },    { SVGA3D_YUY2, 235, { 255, 255, 255, 255 } },
      { SVGA3D_UYVY, 16, { 0, 0, 0, 255 } },    { SVGA3D_UYVY, 235, { 255, 255, 255, 255 } },
      { SVGA3D_YV12, 16, { 0, 0, 0, 255 } },    { SVGA3D_YV12, 235, { 255, 255, 255, 255 } },
   };
   for (const Row &r : rows) {
      KVRSurfaceID sid = Define(r.format, 4, 4);
      if (r.format == SVGA3D_YV12) {
         Write(sid, Planar(4, 4, r.y, 128, 128));
      } else {
         // Eight equal pairs cover the sixteen pixels of the 4x4 surface.
         Write(sid, Packed(r.format, std::vector<std::vector<uint8>>(8, { r.y, r.y, 128, 128 })));
      }
      std::vector<uint8> rgb = ConvertToRGB(sid, 4, 4);
      for (uint32 y = 0; y < 4; y++) {
         for (uint32 x = 0; x < 4; x++) {
            ExpectNear(PixelAt(rgb, 4, x, y), r.bgra, 1,
                       "format " + std::to_string(r.format) + " Y " + std::to_string(r.y));
         }
      }
   }
}


TEST_F(GLBasicProgramsTest, YV12IsOneTextureAndItsCopyDecodesBothChromaPlanes)
{
   ASSERT_TRUE(StartBasic());
   KVRSurfaceID sid = Define(SVGA3D_YV12, 64, 64);
   const GLBasicSurface &s = *GLBasicTexture_Get(sid);
   ulvo_glBindTexture(GL_TEXTURE_2D, s.texture);
   GLint w = 0, h = 0, format = 0;
   // These queries read the texture bound just above. The 64 luma rows are followed by 32 rows'
   // worth of bytes for the two chroma planes, hence a height of 96 in one single-channel texture.
   ulvo_glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
   ulvo_glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
   ulvo_glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
   EXPECT_EQ(w, 64);
   EXPECT_EQ(h, 96);
   EXPECT_EQ(format, GL_R8);
   EXPECT_TRUE(s.yv12.created);

   struct Row {
      uint8 y, u, v;
   };
   // The first two rows move one chroma value each away from 128, so swapped planes cannot go
   // unnoticed: (128, 128, 200) would turn from { 130, 72, 245 } into { 255, 102, 130 } in BGR
   // order. The third moves both and drives blue below zero.
   const Row rows[] = { { 128, 128, 200 }, { 128, 200, 128 }, { 90, 60, 180 } };
   for (const Row &r : rows) {
      Write(sid, Planar(64, 64, r.y, r.u, r.v));
      std::vector<uint8> rgb = ConvertToRGB(sid, 64, 64);
      // Both corners of the diagonal and a pixel near the middle are sampled, so a plane addressed
      // with a wrong offset or stride has several places to show.
      for (uint32 p : { 0u, 31u, 63u }) {
         ExpectNear(PixelAt(rgb, 64, p, p), Convert(r.y, r.u, r.v), 2,
                    "u " + std::to_string(r.u) + " v " + std::to_string(r.v));
      }
   }
   KVRRenderOps_DestroySurface(&GLBasicOps, sid);
}


/* Which program each window-scale blit uses, and what it draws. */
TEST_F(GLBasicProgramsTest, WindowScalePaths)
{
   ASSERT_TRUE(StartBasic());
   GLuint used = 0;
   using Use = GLSlotWrap<ulvo_glUseProgram>;
   // The hook keeps the last program name passed to glUseProgram and forwards the call, so the
   // blit still draws with it.
   Use use([&used](GLuint p) {
      used = p;
      Use::Real()(p);
   });
   struct Row {
      uint32 sw, sh, dw, dh;
      uint32 program;
   };
   const Row rows[] = {
      { 8, 8, 8, 8, GLBASIC_PROGRAM_BLIT },          /* equal: bilinear */
      { 8, 8, 4, 8, GLBASIC_PROGRAM_BLIT },          /* one dimension shrunk */
      { 8, 8, 8, 4, GLBASIC_PROGRAM_BLIT },
      { 8, 8, 4, 4, GLBASIC_PROGRAM_WINDOW_SCALE },  /* both shrunk: eight taps */
   };
   KVRSurfaceID src = Define(SVGA3D_A8R8G8B8, 8, 8);
   Write(src, Pixels(0xFF336699, 64));
   SurfaceImageRef rs = { src, 0, 0 };
   for (const Row &r : rows) {
      KVRSurfaceID dst = Define(SVGA3D_A8R8G8B8, 8, 8);
      SurfaceImageRef rd = { dst, 0, 0 };
      // Clearing first gives the pixels outside the destination box a known value for the check
      // further down.
      GLBasicOps.zeroSurface(dst);
      SurfaceBox sb = { 0, 0, 0, r.sw, r.sh, 1 };
      SurfaceBox db = { 0, 0, 0, r.dw, r.dh, 1 };
      // The clip spans the full destination surface, so the drawn extent comes from db alone.
      Rect clip = { 0, 0, 8, 8 };
      GLBasicOps.windowScaleBlt(&rs, &rd, &sb, &db, &clip);
      // This is checked straight after the blit, before Read and the destroy can make GL calls of
      // their own.
      EXPECT_EQ(used, glBasicState.programs[r.program]->program) << r.dw << "x" << r.dh;
      std::vector<uint8> bytes = Read(dst);
      // The sampled pixel is the last one inside the box, (3, 7) for the 4x8 row. 0xFF336699 is
      // stored as bytes 99 66 33 FF.
      ExpectNear(PixelAt(bytes, 8, r.dw - 1, r.dh - 1), { 0x99, 0x66, 0x33, 0xFF }, 1,
                 "inside " + std::to_string(r.dw));
      // With a width of 4, pixel (7, 0) lies outside the box and must still be zero. With a width
      // of 8 it is inside, also for the 8x4 row, so the check does not apply.
      if (r.dw < 8) {
         EXPECT_EQ(PixelAt(bytes, 8, 7, 0), (std::vector<int>{ 0, 0, 0, 0 }));
      }
      KVRRenderOps_DestroySurface(&GLBasicOps, dst);
   }
}


TEST_F(GLBasicProgramsTest, MissingWindowScaleFallsBackToTheGenericScale)
{
   ASSERT_TRUE(StartBasic());
   /* The sixth link of a rebuild fails: WindowScale. */
   uint32 links = 0;
   using LinkStatus = GLSlotWrap<ulvo_glGetProgramiv>;
   {
      // The enclosing braces limit the hook to the rebuild, so later status queries get the
      // driver's own answer.
      LinkStatus status([&links](GLuint p, GLenum what, GLint *out) {
         LinkStatus::Real()(p, what, out);
         // The real result is fetched first and then overwritten. The short-circuit means that
         // only link-status queries advance the counter; other queries pass through uncounted.
         if (what == GL_LINK_STATUS && ++links == 6) {
            *out = GL_FALSE;
         }
      });
      GLBasicShader_DestroyPrograms();
      GLBasicShader_CreatePrograms();
   }
   EXPECT_EQ(glBasicState.programs[GLBASIC_PROGRAM_WINDOW_SCALE], nullptr);
   // One failed link must cost exactly one program: the loop requires a null entry at WindowScale
   // and a non-null one at each other index.
   for (uint32 i = 0; i < GLBASIC_NUM_PROGRAMS; i++) {
      EXPECT_EQ(glBasicState.programs[i] == nullptr, i == GLBASIC_PROGRAM_WINDOW_SCALE) << i;
   }
   EXPECT_EQ(Count("GLBasicShader: Failed to link GL shaders.\n"), 1u);
   EXPECT_EQ(Count("InitWindowScaleShader: Create program failed!\n"), 1u);
   EXPECT_EQ(Count("GLBasicShader: name=WindowScale: vertex=#version 120"), 1u);

   // Given no function of its own, the wrapper serves here to count calls.
   GLSlotWrap<ulvo_glBlitFramebuffer> blits;
   KVRSurfaceID src = Define(SVGA3D_A8R8G8B8, 8, 8);
   KVRSurfaceID dst = Define(SVGA3D_A8R8G8B8, 8, 8);
   Write(src, Pixels(0xFF336699, 64));
   SurfaceImageRef rs = { src, 0, 0 };
   SurfaceImageRef rd = { dst, 0, 0 };
   SurfaceBox sb = { 0, 0, 0, 8, 8, 1 };
   // Shrinking 8x8 to 4x4 in both dimensions is the case that would normally select the
   // WindowScale program, so it has to reach the fallback.
   SurfaceBox db = { 0, 0, 0, 4, 4, 1 };
   Rect clip = { 0, 0, 8, 8 };
   GLBasicOps.windowScaleBlt(&rs, &rd, &sb, &db, &clip);
   EXPECT_EQ(Count("WindowScaleMinifyBlit: WindowScale shader is NULL\n"), 1u);
   EXPECT_EQ(blits.Calls(), 1u);
   // Pixel (3, 3) is the last one of the 4x4 box, so the fallback must have filled the box to its
   // far corner.
   ExpectNear(PixelAt(Read(dst), 8, 3, 3), { 0x99, 0x66, 0x33, 0xFF }, 1, "generic");
}

} // namespace
