/*
 * test_glResources.cpp --
 *
 *    The GL renderer's surfaces, views and framebuffers on llvmpipe: what
 *    creation chooses, the shapes and contents of textures, buffer
 *    allocation, zeroing and mapping, the GL form each kind of view gets,
 *    the framebuffer cache, and what becomes of ids, images and boxes that
 *    do not fit and of storage the GL cannot make.
 */

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "glTest.h"
#include "glSurfaceImage.h"
#include "GLContext.h"
#include "GLManager.h"
#include "GLTextureView.h"
#include "kvrMemMgr.h"
#include "svga3dConvert.h"

namespace {

// Passed as Define's bind argument where a surface has to be usable as a depth or stencil target.
// The flag matters for typeless formats: CreationChoices expects the same R32_TYPELESS surface to
// be stored as D32_FLOAT with it and as R32_FLOAT without it.
constexpr uint32 kDS = GLSURFACE_BIND_DEPTH_STENCIL;

// Makes repeatable test bytes from a length and a seed. Because 7 is odd, i * 7 takes 256
// different values before it repeats, and the i >> 8 term shifts each further run of 256 by one,
// so data displaced by a whole run still compares unequal. With seed 1, byte 0 is 31, byte 1 is 38
// and byte 256 is 32. Different small seeds give different first bytes, which tells layers and
// mips apart.
std::vector<uint8>
Pattern(size_t n, uint32 seed)
{
   std::vector<uint8> bytes(n);
   for (size_t i = 0; i < n; i++) {
      bytes[i] = (uint8)(i * 7 + seed * 31 + (i >> 8));
   }
   return bytes;
}

// Asks the GL itself for a property of a texture level, so that a test checks the real storage and
// not the surface record. The texture stays bound to the active unit afterwards. The result starts
// at -1, a value no size or format takes, because a query that raises an error writes nothing.
GLint
LevelParameter(uint32 target, uint32 name, GLenum what, uint32 level = 0)
{
   GLint value = -1;
   ulvo_glBindTexture(target, name);
   // Level queries take a single cube face and not the cube target, so the first face stands for
   // the whole cube.
   ulvo_glGetTexLevelParameteriv(target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X
                                                               : target,
                                 level, what, &value);
   return value;
}

} // namespace

// Fixture for the surface, view and framebuffer tests. Begin has to succeed before anything else
// is called; Define then puts surfaces into the renderer's table under ids the test picks, View
// builds views on those ids, and RoundTrip, Track and Generations look at contents and write
// tracking. Surfaces are named by id in the upload and read calls, so the ids given to Define and
// to a SurfaceImageRef must agree.
class GLResourceTest : public GLTest {
protected:
   // Starts EGL, then the manager, then a context, in that order, since each step works on what
   // the one before set up. The settings are handed to StartEGL and so are in place before the
   // manager looks at the GL; tests use them to switch off GL extensions or to change renderer
   // options. A false return means nothing may be used, which is why callers wrap it in
   // ASSERT_TRUE.
   bool Begin(std::map<std::string, std::string> settings = {})
   {
      if (!StartEGL(settings) || !StartManager()) {
         return false;
      }
      /*
       * A current 3D context with an occlusion query open and its sample
       * running, which the renderer's own work ends.
       */
      GLContext_Define(0, SHIM_CONTEXT_DX);
      // contextDirty is a member and not a local, so the address handed over here stays valid for
      // the whole test.
      GLRenderer_SetCurrentContext(0, nullptr, &contextDirty);
      GLQuery_Begin(GLQuery_Create(glContextTable.contexts[0], GLQUERY_OCCLUSION, 0, nullptr));
      GLQuery_BeginSamples(glContextTable.contexts[0]);
      // Taken last, once the manager has made its own framebuffers, so that Framebuffers() counts
      // from zero for the test's own work. The difference is unsigned and holds while the
      // manager's entries stay cached; the eviction test pushes them out and therefore reads
      // GLFBO_CacheCount directly.
      managerFramebuffers = GLFBO_CacheCount();
      return true;
   }

   /* The framebuffers cached beside the manager's own (its scratch target's). */
   uint32 Framebuffers() const { return GLFBO_CacheCount() - managerFramebuffers; }

   /* Whether the current context's running sample was ended. */
   static bool Flushed()
   {
      // A running id of 0 means no sample is open. Begin opens one, so 0 shows that the renderer
      // ended it on the way. After earlier work has already ended the sample, a test has to call
      // GLQuery_BeginSamples again before this says anything about the next step.
      return glContextTable.contexts[0]->query.running[GLQUERY_KIND_SAMPLES_PASSED] == 0;
   }

   // Defines a surface through the host's entry point and returns what the table then holds, so a
   // refused definition shows up as nullptr. The defaults describe a single-sampled image with one
   // row, one slice, one mip and one layer; for a buffer, w is its size in bytes. Take care with
   // the order: usage, bind and misc come last here but early in GLSurface_HostDefine.
   GLSurface *Define(uint32 sid, uint32 format, uint32 kind, uint32 w, uint32 h = 1,
                     uint32 d = 1, uint32 mips = 1, uint32 layers = 1, uint32 usage = 0,
                     uint32 bind = 0, uint32 misc = 0, uint32 samples = 0)
   {
      GLSurface_HostDefine(sid, format, kind, usage, (uint16)bind, (uint16)misc, mips, samples,
                           0, 0, w, h, d, layers, 0, nullptr);
      return GLSurface_Lookup(sid);
   }

   // Shorthand for views that need no buffer range, unordered-access flags or initial count: those
   // arguments go in as 0. Tests that do need them call GLTextureView_CreateEx themselves. A range
   // or id that does not fit gives nullptr.
   static GLTextureView *View(uint32 type, uint32 sid, uint32 format, uint32 dimension,
                              uint32 firstMip, uint32 mips, uint32 firstLayer, uint32 layers)
   {
      return GLTextureView_CreateEx(type, sid, format, 0, dimension, firstMip, mips, firstLayer,
                                    layers, 0, 0, 0, 0, 0, 0, 0);
   }

   /* Uploads bytes as the image (w x h x d, tight rows) into (face, mip) and reads the level. */
   static std::vector<uint8> RoundTrip(uint32 sid, uint32 format, uint32 face, uint32 mip,
                                       uint32 layers, uint32 w, uint32 h, uint32 d,
                                       uint32 bytesPerPixel, const std::vector<uint8> &bytes,
                                       uint32 readHeight)
   {
      // The slice pitch is the size of one w x h image, so the layers of an array upload follow
      // one another tightly in bytes. A 1D array of three 16-texel layers thus takes 3 x 64 = 192
      // bytes, passed with layers = 3 and a box of one slice.
      SDrawImage image = { format, w, h, d, w * bytesPerPixel, w * bytesPerPixel * h,
                           const_cast<uint8 *>(bytes.data()) };
      SurfaceCopyBox box = { 0, 0, 0, w, h, d, 0, 0, 0 };
      SurfaceImageRef ref = { sid, face, mip };
      GLSurfaceTexture_Upload(&ref, layers, nullptr, 0, &image, &box);
      // Filled with 0xEE so that bytes the read leaves out do not pass for uploaded ones. The size
      // is that of the input, which covers every layer when a whole array level is read.
      std::vector<uint8> out(bytes.size(), 0xEE);
      uint32 rowPitch = w * bytesPerPixel;
      if (!GLSurfaceTextureReadImage(&ref, out.data(), rowPitch, rowPitch * readHeight,
                                     out.size(), nullptr)) {
         // An empty result cannot equal the non-empty input, so a failed read fails the caller's
         // comparison without a check of its own.
         out.clear();
      }
      return out;
   }

   /* Gives a surface the tracking arrays a view with storage of its own would. */
   static void Track(GLSurface *s)
   {
      // Attaching a throwaway view for mip 0, layer 0 makes the surface allocate its tracking
      // arrays, and they stay when the view is detached. The probe lives on the stack, so it has
      // to be detached before this returns. Tests that call this expect each generation to read 1
      // afterwards.
      GLTextureView probe = {};
      probe.surface = s;
      GLTextureView_AttachTracking(&probe, s, 0, 1, 0, 1);
      GLTextureView_DetachTracking(&probe, FALSE);
   }
   /* The generation of every layer (or slice) of each mip. */
   static std::vector<std::vector<uint64>> Generations(const GLSurface *s)
   {
      // Reads trackGeneration without a null check, so Track or a view with storage must have come
      // first. The inner size follows the mip: an array keeps its layer count at each level, while
      // a volume of 8 slices gives rows of 8, 4 and 2.
      std::vector<std::vector<uint64>> g(s->numMipLevels);
      for (uint32 m = 0; m < s->numMipLevels; m++) {
         for (uint32 l = 0; l < GLSurface_LayersOfMip(s, m); l++) {
            g[m].push_back(s->trackGeneration[GLSurface_SubresourceIndex(s, m, l)]);
         }
      }
      return g;
   }

   ShimDirtyState contextDirty = {};
   // Framebuffers that were in the cache when Begin finished; the base that Framebuffers()
   // subtracts.
   uint32 managerFramebuffers = 0;
};


// Checks which kind of storage each definition leads to: a pixel buffer for a staging surface, an
// array or a native volume for block-compressed volumes, and a depth or colour format for a
// typeless one. The choice is read from the surface's flags and from the usage hint that reaches
// the GL.
TEST_F(GLResourceTest, CreationChoices)
{
   ASSERT_TRUE(Begin());
   std::vector<GLenum> hints;
   // A GLSlotWrap puts the handler in the place of one GL entry point for as long as the object
   // lives. The handler has to forward through Real(), or the buffer would have a name but no
   // storage and the steps after it would fail.
   GLSlotWrap<ulvo_glNamedBufferData> data([&hints](GLuint b, GLsizeiptr n, const void *d,
                                                    GLenum usage) {
      hints.push_back(usage);
      GLSlotWrap<ulvo_glNamedBufferData>::Real()(b, n, d, usage);
   });
   // Usage 5 is the value that makes this 2D surface a staging one here: a pixel-unpack buffer of
   // 64 x 64 x 4 = 16384 bytes instead of a texture.
   GLSurface *staged = Define(1, SVGA3D_A8R8G8B8, GLSURFACE_KIND_2D, 64, 64, 1, 1, 1, 5);
   ASSERT_NE(staged, nullptr);
   EXPECT_EQ(staged->glFlags & (GLSURFACE_STAGING | GLSURFACE_TEXTURE_BACKED), GLSURFACE_STAGING);
   EXPECT_EQ(staged->u.staging.bindingIndex, GLSTATE_BUFFER_PIXEL_UNPACK);
   EXPECT_EQ(staged->u.staging.target, GL_PIXEL_UNPACK_BUFFER);
   EXPECT_EQ(staged->u.staging.size, 64u * 64 * 4);
   EXPECT_NE(staged->glName, 0u);
   EXPECT_EQ(hints, std::vector<GLenum>{ GL_STREAM_DRAW });
   /* Its views exist, with nothing a framebuffer could attach. */
   GLTextureView *sv = View(GLVIEW_RENDER_TARGET, 1, SVGA3D_A8R8G8B8, GLVIEW_DIM_2D, 0, 1, 0, 1);
   ASSERT_NE(sv, nullptr);
   Bool unusable = FALSE;
   // There is no texture behind the view, so the attachment is reported through the flag and not
   // by a GL error. The flag starts as FALSE so that a TRUE can come from this call alone.
   GLTextureView_SetAttachment(sv, GLFBO_SLOT_COLOR0, &unusable);
   EXPECT_TRUE(unusable);
   uint32 name, target, level, layer, layers;
   EXPECT_FALSE(GLTextureView_GetAttachment(sv, &name, &target, &level, &layer, &layers));
   GLTextureView_SetAttachment(nullptr, GLFBO_SLOT_COLOR0, &unusable);
   GLTextureView_Destroy(sv);

   // One definition and the choice expected for it. vtc is written over the extension's support
   // flag before the definition; storage is the expected storage format, with 0 meaning that it is
   // not checked.
   struct Row {
      uint32 format, kind, bind;
      bool vtc;
      uint8 volumeFlags;
      uint32 storage;
   };
   // A BC1 volume is kept natively where the VTC extension exists and as a 2D array otherwise. BC4
   // stays an array in both cases, because that extension covers the S3TC formats and BC4 is not
   // one of them. An uncompressed volume needs neither flag.
   const Row rows[] = {
      { SVGA3D_BC1_UNORM, GLSURFACE_KIND_VOLUME, 0, false, GLSURFACE_VOLUME_AS_ARRAY, 0 },
      { SVGA3D_BC1_UNORM, GLSURFACE_KIND_VOLUME, 0, true, GLSURFACE_NATIVE_VTC, 0 },
      { SVGA3D_BC4_UNORM, GLSURFACE_KIND_VOLUME, 0, false, GLSURFACE_VOLUME_AS_ARRAY, 0 },
      { SVGA3D_BC4_UNORM, GLSURFACE_KIND_VOLUME, 0, true, GLSURFACE_VOLUME_AS_ARRAY, 0 },
      { SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_VOLUME, 0, false, 0, 0 },
      { SVGA3D_R32_TYPELESS, GLSURFACE_KIND_2D, kDS, false, 0, SVGA3D_D32_FLOAT },
      { SVGA3D_R32_TYPELESS, GLSURFACE_KIND_2D, 0, false, 0, SVGA3D_R32_FLOAT },
   };
   // The support flags are global to the process, so the value found is kept and put back after
   // the loop; later tests would otherwise see the last row's setting.
   const uint8 savedVtc = ulvoExt_GL_NV_texture_compression_vtc.supported;
   uint32 sid = 10;
   for (const Row &r : rows) {
      ulvoExt_GL_NV_texture_compression_vtc.supported = r.vtc;
      GLSurface *s = Define(sid++, r.format, r.kind, 16, 16, r.kind == GLSURFACE_KIND_VOLUME ? 4 : 1,
                            1, 1, 0, r.bind);
      ASSERT_NE(s, nullptr) << r.format;
      EXPECT_EQ(s->glFlags & (GLSURFACE_VOLUME_AS_ARRAY | GLSURFACE_NATIVE_VTC), r.volumeFlags)
         << r.format << " " << r.vtc;
      if (r.storage != 0) {
         EXPECT_EQ(s->storageFormat, r.storage) << r.bind;
      }
   }
   ulvoExt_GL_NV_texture_compression_vtc.supported = savedVtc;
}


// The definition that gives a pixel buffer in CreationChoices has to give an ordinary texture once
// the setting is on, with the texture's width read back from the GL.
TEST_F(GLResourceTest, StagingCanBeSwitchedOff)
{
   ASSERT_TRUE(Begin({ { "kvr.gl.disableStagingTexture", "TRUE" } }));
   GLSurface *s = Define(1, SVGA3D_A8R8G8B8, GLSURFACE_KIND_2D, 64, 64, 1, 1, 1, 5);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->glFlags & (GLSURFACE_STAGING | GLSURFACE_TEXTURE_BACKED), GLSURFACE_TEXTURE_BACKED);
   EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, s->glName, GL_TEXTURE_WIDTH), 64);
}


TEST_F(GLResourceTest, YV12HeightIsClampedOnce)
{
   // The clamp message is logged once per process, so the count is only meaningful in a process
   // where no other test has caused it. The body reports by text, an empty string meaning success,
   // because it runs apart from the checks of the parent.
   ExpectInFreshProcess({}, [this]() -> std::string {
      if (!Begin()) {
         return "context\n";
      }
      std::string failures;
      // Lowered so that a small surface already passes the limit. YV12 keeps its planes under each
      // other, 3/2 of the image height, so 1200 rows would need 1800. The largest height that fits
      // is 1024 x 2 / 3 = 682, which takes 1023 rows.
      glManager.maxTextureSize = 1024;
      // Three definitions, each of which has to be clamped to 682 while the message comes once.
      for (uint32 sid = 1; sid <= 3; sid++) {
         GLSurface *s = Define(sid, SVGA3D_YV12, GLSURFACE_KIND_2D, 64, 1200);
         if (s == nullptr || s->height != 682) {
            failures += "height " + std::to_string(s ? s->height : 0) + "\n";
         }
      }
      if (Count("GLSurface_CreateSurface: Clamping YV12 surface height.\n") != 1) {
         failures += "message not once\n";
      }
      return failures;
   });
}


TEST_F(GLResourceTest, TextureShapes)
{
   ASSERT_TRUE(Begin());
   struct Row {
      uint32 format;
      GLint width, height;
   };
   // Texture sizes expected for a 64 x 64 image. YV12 stacks two quarter-size chroma planes under
   // the luma, giving 96 rows. YUY2 packs two pixels into one four-byte texel, giving half the
   // width. NV12 keeps luma at full size and puts the chroma pairs into a second texture of 32 x
   // 32.
   const Row rows[] = {
      { SVGA3D_YV12, 64, 96 },
      { SVGA3D_YUY2, 32, 64 },
      { SVGA3D_NV12, 64, 64 },
   };
   uint32 sid = 1;
   for (const Row &r : rows) {
      GLSurface *s = Define(sid++, r.format, GLSURFACE_KIND_2D, 64, 64);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, s->glName, GL_TEXTURE_WIDTH), r.width) << r.format;
      EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, s->glName, GL_TEXTURE_HEIGHT), r.height) << r.format;
      if (r.format == SVGA3D_NV12) {
         EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, s->u.tex.chromaName, GL_TEXTURE_WIDTH), 32);
         EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, s->u.tex.chromaName, GL_TEXTURE_HEIGHT), 32);
         EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, s->u.tex.chromaName, GL_TEXTURE_INTERNAL_FORMAT),
                   GL_RG8);
      }
   }
}


// Without immutable storage each face and level is allocated by a glTexImage2D call of its own,
// and the order is part of what is checked: all six faces of a level before the next level.
TEST_F(GLResourceTest, CubeWithoutTextureStorageAllocatesFacesInOrder)
{
   ASSERT_TRUE(Begin({ { "ulvo.GL_ARB_texture_storage", "0" } }));
   std::vector<std::pair<GLenum, GLint>> calls;
   GLSlotWrap<ulvo_glTexImage2D> image([&calls](GLenum target, GLint level, GLint internal,
                                                GLsizei w, GLsizei h, GLint border, GLenum format,
                                                GLenum type, const void *data) {
      calls.push_back({ target, level });
      GLSlotWrap<ulvo_glTexImage2D>::Real()(target, level, internal, w, h, border, format, type,
                                            data);
   });
   GLSurface *s = Define(1, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_CUBE, 16, 16, 1, 3, 6);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->u.tex.immutable, 0);
   ASSERT_EQ(calls.size(), 18u);
   // Three mips of six faces make 18 calls with the face running fastest. Call 7, for instance, is
   // face 7 % 6 = 1, the negative X one, of level 7 / 6 = 1.
   for (uint32 i = 0; i < calls.size(); i++) {
      EXPECT_EQ(calls[i].first, GL_TEXTURE_CUBE_MAP_POSITIVE_X + i % 6) << i;
      EXPECT_EQ(calls[i].second, (GLint)(i / 6)) << i;
   }
   // The GL keeps an error until it is asked for, so one check at the end also catches an error
   // raised by an earlier step that nobody read.
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


// Sends known bytes into each texture shape and expects the same bytes from a whole-level read.
// Array levels go up and come back with all layers in one call, cube faces one at a time, and a
// volume as one image with depth.
TEST_F(GLResourceTest, UploadsAndWholeLevelReadsAreExact)
{
   ASSERT_TRUE(Begin());
   const uint32 rgba = SVGA3D_R8G8B8A8_UNORM;
   /* 1D array of 3 layers: one image per layer, all layers at once. */
   ASSERT_NE(Define(1, rgba, GLSURFACE_KIND_1D, 16, 1, 1, 1, 3), nullptr);
   auto a1 = Pattern(16 * 4 * 3, 1);
   EXPECT_EQ(RoundTrip(1, rgba, 0, 0, 3, 16, 1, 1, 4, a1, 1), a1);

   ASSERT_NE(Define(2, rgba, GLSURFACE_KIND_2D, 16, 8, 1, 2, 3), nullptr);
   auto a2 = Pattern(16 * 8 * 4 * 3, 2);
   EXPECT_EQ(RoundTrip(2, rgba, 0, 0, 3, 16, 8, 1, 4, a2, 8), a2);
   // Mip 1 of the 16 x 8 array is 8 x 4 with the same three layers: mips shrink the image and
   // leave the layer count alone.
   auto a2mip = Pattern(8 * 4 * 4 * 3, 3);
   EXPECT_EQ(RoundTrip(2, rgba, 0, 1, 3, 8, 4, 1, 4, a2mip, 4), a2mip);

   ASSERT_NE(Define(3, rgba, GLSURFACE_KIND_CUBE, 8, 8, 1, 1, 6), nullptr);
   // Each face gets its own seed, so a read that returned another face would not match.
   for (uint32 face = 0; face < 6; face++) {
      auto f = Pattern(8 * 8 * 4, 10 + face);
      EXPECT_EQ(RoundTrip(3, rgba, face, 0, 1, 8, 8, 1, 4, f, 8), f) << face;
   }

   ASSERT_NE(Define(4, rgba, GLSURFACE_KIND_VOLUME, 8, 8, 4), nullptr);
   auto v = Pattern(8 * 8 * 4 * 4, 4);
   EXPECT_EQ(RoundTrip(4, rgba, 0, 0, 1, 8, 8, 4, 4, v, 8), v);

   /* NV12: 64 rows of luma, then 32 rows of chroma pairs. */
   GLSurface *nv12 = Define(5, SVGA3D_NV12, GLSURFACE_KIND_2D, 64, 64);
   ASSERT_NE(nv12, nullptr);
   // 64 x 96 bytes: 4096 of luma and then 2048 of interleaved chroma. The surface height passed on
   // is still 64; the chroma rows are implied by the format.
   auto yuv = Pattern(64 * 96, 5);
   EXPECT_EQ(RoundTrip(5, SVGA3D_NV12, 0, 0, 1, 64, 64, 1, 1, yuv, 64), yuv);
   // The joined read above could hide planes that were swapped or misplaced in both directions, so
   // the chroma texture is also read by itself. Its 32 x 32 pairs have to equal the input from
   // byte 4096 on.
   std::vector<uint8> chroma(32 * 32 * 2);
   ulvo_glBindTexture(GL_TEXTURE_2D, nv12->u.tex.chromaName);
   ulvo_glGetTexImage(GL_TEXTURE_2D, 0, GL_RG, GL_UNSIGNED_BYTE, chroma.data());
   EXPECT_TRUE(std::equal(chroma.begin(), chroma.end(), yuv.begin() + 64 * 64));
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


// The minimum LOD is kept within the levels the surface has. With four levels the last is 3, so a
// request for 9.5 is stored as 3.0.
TEST_F(GLResourceTest, LodClampStopsAtTheLastLevel)
{
   ASSERT_TRUE(Begin());
   GLSurface *s = Define(1, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 64, 64, 1, 4, 1, 0, 0,
                         GLSURFACE_MISC_LOD_CLAMP);
   ASSERT_NE(s, nullptr);
   GLSurfaceTexture_SetMinLOD(s, 9.5f);
   EXPECT_EQ(s->u.tex.lodClamp, 3.0f);
   GLint base = -1;
   // glGetTexParameteriv reads from the bound texture. Both base-level queries rely on this one
   // binding, so the second SetMinLOD has to leave the texture bound.
   GLSurfaceTexture_Bind(s);
   ulvo_glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, &base);
   EXPECT_EQ(base, 0);
   // The clamp keeps its fraction, 2.5, while the base level is a whole number and becomes 2.
   GLSurfaceTexture_SetMinLOD(s, 2.5f);
   ulvo_glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, &base);
   EXPECT_EQ(base, 2);
   EXPECT_EQ(s->u.tex.lodClamp, 2.5f);
}


// With the clear-texture extension off, zeros have to be uploaded from a buffer of limited size. A
// row is 256 x 4 = 1024 bytes, so 4096 bytes hold four rows and the 256 rows take 64 full-width
// tiles.
TEST_F(GLResourceTest, ZeroingUploadsTilesThatFitTheBuffer)
{
   ASSERT_TRUE(Begin({ { "kvr.gl.maxClearAllocationSize", "4096" },
                       { "ulvo.GL_ARB_clear_texture", "0" } }));
   GLSurface *s = Define(1, SVGA3D_A8R8G8B8, GLSURFACE_KIND_2D, 256, 256);
   ASSERT_NE(s, nullptr);
   // Non-zero contents go in first; otherwise a zeroing that did nothing could pass on fresh
   // memory that happens to be zero.
   auto bytes = Pattern(256 * 256 * 4, 6);
   SDrawImage image = { SVGA3D_A8R8G8B8, 256, 256, 1, 1024, 1024 * 256, bytes.data() };
   SurfaceCopyBox box = { 0, 0, 0, 256, 256, 1, 0, 0, 0 };
   SurfaceImageRef ref = { 1, 0, 0 };
   GLSurfaceTexture_Upload(&ref, 1, nullptr, 0, &image, &box);

   // The sample opened by Begin may have ended during the upload, so a new one is started to see
   // whether the zeroing itself ends it.
   GLQuery_BeginSamples(glContextTable.contexts[0]);
   std::vector<std::pair<GLint, GLsizei>> tiles;
   {
      // Wrapped in a scope of its own so that the pattern upload above and the read below are not
      // counted as tiles.
      GLSlotWrap<ulvo_glTexSubImage2D> sub([&tiles](GLenum t, GLint l, GLint x, GLint y,
                                                    GLsizei w, GLsizei h, GLenum f, GLenum ty,
                                                    const void *p) {
         EXPECT_EQ(w, 256);
         tiles.push_back({ y, h });
         GLSlotWrap<ulvo_glTexSubImage2D>::Real()(t, l, x, y, w, h, f, ty, p);
      });
      GLSurface_Zero(s);
   }
   EXPECT_TRUE(Flushed());
   ASSERT_EQ(tiles.size(), 64u);
   for (uint32 i = 0; i < tiles.size(); i++) {
      EXPECT_EQ(tiles[i].first, (GLint)(i * 4));
      EXPECT_EQ(tiles[i].second, 4);
   }
   std::vector<uint8> out(bytes.size(), 0xEE);
   ASSERT_TRUE(GLSurfaceTextureReadImage(&ref, out.data(), 1024, 1024 * 256, out.size(), nullptr));
   EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8 b) { return b == 0; }));
}


// Without the clear-buffer extension a buffer is zeroed by writes of at most 16 MiB. 40 MiB thus
// becomes 16, 16 and 8, at offsets 0, 16 and 32 MiB.
TEST_F(GLResourceTest, BufferZeroingWritesSixteenMegabyteChunks)
{
   ASSERT_TRUE(Begin({ { "ulvo.GL_ARB_clear_buffer_object", "0" } }));
   GLSurface *s = Define(1, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 40u << 20);
   ASSERT_NE(s, nullptr);
   struct Write {
      GLintptr offset;
      GLsizeiptr size;
      const void *data;
   };
   std::vector<Write> writes;
   GLSlotWrap<ulvo_glNamedBufferSubData> sub([&writes](GLuint b, GLintptr o, GLsizeiptr n,
                                                       const void *d) {
      writes.push_back({ o, n, d });
      GLSlotWrap<ulvo_glNamedBufferSubData>::Real()(b, o, n, d);
   });
   GLSurface_Zero(s);
   ASSERT_EQ(writes.size(), 3u);
   const GLsizeiptr sizes[] = { 16 << 20, 16 << 20, 8 << 20 };
   for (uint32 i = 0; i < 3; i++) {
      EXPECT_EQ(writes[i].offset, (GLintptr)i * (16 << 20));
      EXPECT_EQ(writes[i].size, sizes[i]);
      // The same source pointer each time: one block of zeros serves all writes, and the last one
      // uses just its first 8 MiB.
      EXPECT_EQ(writes[i].data, writes[0].data);
   }
}


// Follows one buffer from its usage hint through mappings with glMapNamedBufferRange to the older
// glMapBuffer. The second half changes glManager.canMapBufferRange, so the checks of range mapping
// have to come first.
TEST_F(GLResourceTest, BufferAllocationAndMappings)
{
   ASSERT_TRUE(Begin());
   std::vector<GLenum> hints;
   {
      GLSlotWrap<ulvo_glNamedBufferData> data([&hints](GLuint b, GLsizeiptr n, const void *d,
                                                       GLenum usage) {
         hints.push_back(usage);
         GLSlotWrap<ulvo_glNamedBufferData>::Real()(b, n, d, usage);
      });
      ASSERT_NE(Define(1, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 4096, 1, 1, 1, 1, 4), nullptr);
   }
   EXPECT_EQ(hints, std::vector<GLenum>{ GL_DYNAMIC_COPY });
   GLSurface *s = GLSurface_Lookup(1);

   std::vector<GLbitfield> access;
   {
      GLSlotWrap<ulvo_glMapNamedBufferRange> map([&access](GLuint b, GLintptr o, GLsizeiptr n,
                                                           GLbitfield a) {
         access.push_back(a);
         return GLSlotWrap<ulvo_glMapNamedBufferRange>::Real()(b, o, n, a);
      });
      // A discarding write invalidates the whole buffer. A read reaches the GL with the read bit
      // alone, whatever else is in the flags, because the GL refuses to map a range for reading
      // together with the invalidate or unsynchronized bits.
      const uint32 flags[] = { GLSURFACE_MAP_WRITE | GLSURFACE_MAP_DISCARD_ALL,
                               GLSURFACE_MAP_READ | 0x1C };
      for (uint32 f : flags) {
         void *p = GLSurfaceBuffer_Map(s, 0, 4096, f);
         EXPECT_NE(p, nullptr);
         GLSurfaceBuffer_EndMap(s, f);
      }
      // 4000 + 200 passes the end at 4096. The access list still has two entries afterwards, so
      // the range is refused before the GL is called.
      EXPECT_EQ(GLSurfaceBuffer_Map(s, 4000, 200, GLSURFACE_MAP_READ), nullptr);
   }
   EXPECT_EQ(access, (std::vector<GLbitfield>{ GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT,
                                              GL_MAP_READ_BIT }));

   /* Without range mapping a discarding write orphans the store first. */
   glManager.canMapBufferRange = 0;
   std::vector<std::string> order;
   // The new store has the full 4096 bytes although just 64 are mapped: glBufferData replaces the
   // whole buffer, and a smaller size would shrink it.
   GLSlotWrap<ulvo_glBufferData> orphan([&order](GLenum t, GLsizeiptr n, const void *d, GLenum u) {
      order.push_back("orphan " + std::to_string(n));
      GLSlotWrap<ulvo_glBufferData>::Real()(t, n, d, u);
   });
   GLSlotWrap<ulvo_glMapBuffer> map([&order](GLenum t, GLenum a) {
      order.push_back(a == GL_WRITE_ONLY ? "map write" : "map other");
      return GLSlotWrap<ulvo_glMapBuffer>::Real()(t, a);
   });
   auto *p = static_cast<uint8 *>(
      GLSurfaceBuffer_Map(s, 16, 64, GLSURFACE_MAP_WRITE | GLSURFACE_MAP_DISCARD_ALL));
   ASSERT_NE(p, nullptr);
   // glMapBuffer maps from the start of the buffer, so the pointer returned has to be moved on by
   // the requested offset already. Reading 64 bytes back at offset 16 below confirms that the
   // write landed there.
   memset(p, 0xAB, 64);
   GLSurfaceBuffer_EndMap(s, GLSURFACE_MAP_WRITE);
   EXPECT_EQ(order, (std::vector<std::string>{ "orphan 4096", "map write" }));
   uint8 back[64];
   ulvo_glGetNamedBufferSubData(s->glName, 16, 64, back);
   EXPECT_TRUE(std::all_of(std::begin(back), std::end(back), [](uint8 b) { return b == 0xAB; }));
}


// Shows the forms a view of an immutable texture can take: one that covers the whole surface in
// its own format uses the surface's GL name, a partial one gets a GL texture view, and neither
// needs storage. Impossible ranges give no view.
TEST_F(GLResourceTest, ViewForms)
{
   ASSERT_TRUE(Begin());
   GLSurface *s = Define(1, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 16, 16, 1, 4, 3);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->u.tex.immutable, 1);
   GLTextureView *all = View(GLVIEW_SHADER_RESOURCE, 1, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_2D, 0,
                             4, 0, 3);
   ASSERT_NE(all, nullptr);
   // Trivial means that the view stands for the surface itself, so the attachment reported is the
   // surface's texture name with its array target.
   EXPECT_TRUE(GLTextureView_IsTrivial(all));
   uint32 name, target, level, layer, layers;
   EXPECT_TRUE(GLTextureView_GetAttachment(all, &name, &target, &level, &layer, &layers));
   EXPECT_EQ(name, s->glName);
   EXPECT_EQ(target, GL_TEXTURE_2D_ARRAY);

   // Mips 1 to 3 of the surface. Levels in a GL texture view count from its first mip, so its
   // level 0 is the surface's level 1, which is 16 / 2 = 8 wide.
   GLTextureView *mips = View(GLVIEW_SHADER_RESOURCE, 1, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_2D, 1,
                              3, 0, 3);
   ASSERT_NE(mips, nullptr);
   EXPECT_NE(mips->glName, 0u);
   EXPECT_EQ(mips->storage, nullptr);
   EXPECT_EQ(LevelParameter(GL_TEXTURE_2D_ARRAY, mips->glName, GL_TEXTURE_WIDTH), 8);

   /* Ranges past the surface make no view. */
   EXPECT_EQ(View(GLVIEW_SHADER_RESOURCE, 1, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_2D, 2, 3, 0, 3),
             nullptr);
   // Layers count from 0, so 3 is the first one past an array of three. The view after this one
   // names an id that was not defined.
   EXPECT_EQ(View(GLVIEW_RENDER_TARGET, 1, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_2D, 0, 1, 3, 1),
             nullptr);
   EXPECT_EQ(View(GLVIEW_SHADER_RESOURCE, 2, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_2D, 0, 1, 0, 1),
             nullptr);
   GLTextureView_Destroy(all);
   GLTextureView_Destroy(mips);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


// A GL texture view can be made from immutable textures alone. With texture storage switched off,
// a partial view therefore gets a surface of its own to hold a copy, shaped like the range it
// covers: three mips starting at 8 texels, three layers.
TEST_F(GLResourceTest, MutableTexturesGetViewsWithStorage)
{
   ASSERT_TRUE(Begin({ { "ulvo.GL_ARB_texture_storage", "0" } }));
   GLSurface *s = Define(1, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 16, 16, 1, 4, 3);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->u.tex.immutable, 0);
   GLTextureView *mips = View(GLVIEW_SHADER_RESOURCE, 1, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_2D, 1,
                              3, 0, 3);
   ASSERT_NE(mips, nullptr);
   EXPECT_EQ(mips->glName, 0u);
   ASSERT_NE(mips->storage, nullptr);
   EXPECT_EQ(mips->storage->width, 8u);
   EXPECT_EQ(mips->storage->numMipLevels, 3u);
   EXPECT_EQ(mips->storage->arraySize, 3u);
   // Once a view holds copies, the surface has to know who has the newest contents of each
   // subresource. The tracking arrays for that appear with the view.
   ASSERT_NE(s->trackOwner, nullptr);
   ASSERT_NE(mips->generation, nullptr);
   GLTextureView_Destroy(mips);
   // After the view is gone the surface owns subresource 0 again; an owner entry that still named
   // the view would point at freed memory.
   EXPECT_EQ(s->trackOwner[0].owner, s);
}


// A view with storage holds copies that go stale when the surface is written. This follows the
// copies made at each sync: all layers the first time, none while nothing has changed, and just
// the newer layer after one upload.
TEST_F(GLResourceTest, ViewsWithStorageTakeWhatIsNewerBeforeUse)
{
   ASSERT_TRUE(Begin({ { "ulvo.GL_ARB_texture_storage", "0" } }));
   const uint32 rgba = SVGA3D_R8G8B8A8_UNORM;
   GLSurface *s = Define(1, rgba, GLSURFACE_KIND_2D, 8, 8, 1, 2, 3);
   ASSERT_NE(s, nullptr);
   // Uploads one image into the surface and returns its bytes, so that the level table can follow
   // what the surface holds at present.
   auto upload = [](uint32 layer, uint32 mip, uint32 seed) {
      const uint32 w = 8 >> mip;
      auto bytes = Pattern(w * w * 4, seed);
      SDrawImage image = { SVGA3D_R8G8B8A8_UNORM, w, w, 1, w * 4, w * w * 4, bytes.data() };
      const SurfaceCopyBox all = { 0, 0, 0, w, w, 1, 0, 0, 0 };
      SurfaceImageRef ref = { 1, layer, mip };
      GLSurfaceTexture_Upload(&ref, 1, nullptr, 0, &image, &all);
      return bytes;
   };
   // Reads the view's own texture through the GL, past the renderer, so that looking at it cannot
   // start a sync. Layer and mip count within the view: the width is worked out from firstMip +
   // mip, while the GL level is mip itself.
   auto storageLevel = [](GLTextureView *v, uint32 layer, uint32 mip) {
      const uint32 w = 8 >> (v->firstMip + mip);
      std::vector<uint8> all(w * w * 4 * v->storage->arraySize);
      ulvo_glBindTexture(GL_TEXTURE_2D_ARRAY, v->storage->glName);
      ulvo_glGetTexImage(GL_TEXTURE_2D_ARRAY, mip, GL_RGBA, GL_UNSIGNED_BYTE, all.data());
      return std::vector<uint8>(all.begin() + layer * w * w * 4,
                                all.begin() + (layer + 1) * w * w * 4);
   };
   std::vector<uint8> level[3][2];
   for (uint32 layer = 0; layer < 3; layer++) {
      for (uint32 mip = 0; mip < 2; mip++) {
         // The seeds 60 to 65 differ for each image, so a copy from the wrong layer or mip would
         // show.
         level[layer][mip] = upload(layer, mip, 60 + layer * 2 + mip);
      }
   }
   /* Layers 1 and 2 of both mips, in storage of the view's own. */
   GLTextureView *v = View(GLVIEW_SHADER_RESOURCE, 1, rgba, GLVIEW_DIM_2D, 0, 2, 1, 2);
   ASSERT_NE(v, nullptr);
   ASSERT_NE(v->storage, nullptr);

   // Installed after the view was created, so the count covers the syncs alone.
   GLSlotWrap<ulvo_glCopyImageSubData> copies;
   GLTextureView_SyncForUse(v, FALSE);
   EXPECT_EQ(copies.Calls(), 2u);   /* one run of two layers per mip */
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
   for (uint32 mip = 0; mip < 2; mip++) {
      for (uint32 layer = 0; layer < 2; layer++) {
         EXPECT_EQ(storageLevel(v, layer, mip), level[1 + layer][mip]) << mip << " " << layer;
      }
   }
   /* Nothing changed: nothing is copied. */
   GLTextureView_SyncForUse(v, FALSE);
   EXPECT_EQ(copies.Calls(), 2u);
   /* A newer layer 2 of mip 1 is copied alone. */
   level[2][1] = upload(2, 1, 70);
   // The mip counts within the view; as the view starts at mip 0, this is the surface's mip 1 too.
   // Layer 1 of that mip has not changed, so a third call in total shows that layers are compared
   // one by one.
   GLTextureView_SyncMip(v, 1);
   EXPECT_EQ(copies.Calls(), 3u);
   EXPECT_EQ(storageLevel(v, 1, 1), level[2][1]);
   EXPECT_EQ(storageLevel(v, 0, 1), level[1][1]);
   GLTextureView_Destroy(v);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


// The GL takes buffer-texture ranges at aligned offsets only, so a view may have to start earlier
// than asked, with the difference kept in elementOffset for whoever reads through it.
TEST_F(GLResourceTest, PartialBufferViewsBindAlignedRanges)
{
   ASSERT_TRUE(Begin());
   GLSurface *b = Define(1, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 256);
   ASSERT_NE(b, nullptr);
   struct Row {
      uint32 alignment;
      GLintptr offset;
      GLsizeiptr size;
      uint32 elementOffset;
   };
   // The view covers elements 10 to 19 of four bytes, bytes 40 to 80. With an alignment of 256 the
   // range starts at 0, spans 80 bytes and the view's first element is number 10. With 16 it
   // starts at 32, spans 48 bytes, and the 8 extra bytes make the first element number 2.
   const Row rows[] = { { 256, 0, 80, 10 }, { 16, 32, 48, 2 } };
   for (const Row &r : rows) {
      glManager.textureBufferOffsetAlignment = r.alignment;
      std::vector<std::pair<GLintptr, GLsizeiptr>> ranges;
      GLSlotWrap<ulvo_glTexBufferRange> wrap([&ranges](GLenum t, GLenum f, GLuint buf,
                                                       GLintptr o, GLsizeiptr n) {
         ranges.push_back({ o, n });
         GLSlotWrap<ulvo_glTexBufferRange>::Real()(t, f, buf, o, n);
      });
      GLTextureView *v = GLTextureView_CreateEx(GLVIEW_SHADER_RESOURCE, 1, SVGA3D_R32_UINT, 0,
                                                GLVIEW_DIM_BUFFER, 0, 1, 0, 1, 10, 10, 0, 0, 0,
                                                0, 0);
      ASSERT_NE(v, nullptr);
      ASSERT_EQ(ranges.size(), 1u);
      EXPECT_EQ(ranges[0].first, r.offset) << r.alignment;
      EXPECT_EQ(ranges[0].second, r.size) << r.alignment;
      EXPECT_EQ(v->elementOffset, r.elementOffset);
      EXPECT_EQ(v->partialRange, 1);
      GLTextureView_Destroy(v);
   }
   // 60 + 5 = 65 elements, one more than the 64 in a 256-byte buffer, so no view is made.
   EXPECT_EQ(GLTextureView_CreateEx(GLVIEW_SHADER_RESOURCE, 1, SVGA3D_R32_UINT, 0,
                                    GLVIEW_DIM_BUFFER, 0, 1, 0, 1, 60, 5, 0, 0, 0, 0, 0),
             nullptr);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


// With the flags given here an unordered view has a counter in a small buffer of its own. An
// initial count of 0xFFFFFFFF is not taken as a number: the new counter starts at 0, while 5
// starts it at 5.
TEST_F(GLResourceTest, CounterViewsStartAtTheirInitialCount)
{
   ASSERT_TRUE(Begin());
   ASSERT_NE(Define(1, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 256, 1, 1, 1, 1, 0, 0,
                    GLSURFACE_MISC_STRUCTURED),
             nullptr);
   const std::pair<uint32, uint32> rows[] = { { 0xFFFFFFFFu, 0 }, { 5, 5 } };
   for (const auto &r : rows) {
      GLTextureView *v = GLTextureView_CreateEx(GLVIEW_UNORDERED, 1, SVGA3D_R32_UINT, 0,
                                                GLVIEW_DIM_BUFFER, 0, 1, 0, 1, 0, 64, 0x2,
                                                r.first, 0, 0, 0);
      ASSERT_NE(v, nullptr);
      ASSERT_NE(v->counterBuffer, 0u);
      // A value neither row expects, so that a query which writes nothing is noticed.
      uint32 count = 0xDEAD;
      ulvo_glGetNamedBufferSubData(v->counterBuffer, 0, 4, &count);
      EXPECT_EQ(count, r.second);
      GLTextureView_Destroy(v);
   }
}


TEST_F(GLResourceTest, PartialVolumeUAVsAreReportedOnce)
{
   // Needs its own process because the message is given once per process and the count must be
   // exactly one.
   ExpectInFreshProcess({}, [this]() -> std::string {
      if (!Begin()) {
         return "context\n";
      }
      if (Define(1, SVGA3D_R32_UINT, GLSURFACE_KIND_VOLUME, 8, 8, 8) == nullptr) {
         return "surface\n";
      }
      std::string failures;
      for (int i = 0; i < 2; i++) {
         // Slices 2 and 3 of eight. An image binding in the GL takes either all layers or a single
         // one, so a range of two cannot be bound as asked. The view is still made, twice, and the
         // message comes the first time.
         GLTextureView *v = View(GLVIEW_UNORDERED, 1, SVGA3D_R32_UINT, GLVIEW_DIM_VOLUME, 0, 1, 2, 2);
         if (v == nullptr || !GLTextureView_IsTrivial(v)) {
            failures += "view\n";
         }
         GLTextureView_Destroy(v);
      }
      if (Count("3D UAV with a non-single partial slice range, only the first slice will be "
                "bound.\n") != 1) {
         failures += "message not once\n";
      }
      return failures;
   });
}


// Checks which sets of views make a framebuffer and that refused ones leave nothing in the cache.
// NV12 can be read from but not drawn to, and attachments with different sample counts do not go
// together.
TEST_F(GLResourceTest, FramebufferValidation)
{
   ASSERT_TRUE(Begin());
   ASSERT_NE(Define(1, SVGA3D_NV12, GLSURFACE_KIND_2D, 64, 64), nullptr);
   GLTextureView *nv12 = View(GLVIEW_RENDER_TARGET, 1, SVGA3D_NV12, GLVIEW_DIM_2D, 0, 1, 0, 1);
   ASSERT_NE(nv12, nullptr);
   // A key is an array with one view per slot, null where nothing is attached. It must start out
   // empty, as each slot is part of what the cache compares.
   GLTextureView *key[GLFBO_NUM_SLOTS] = {};
   key[GLFBO_SLOT_COLOR0] = nv12;
   EXPECT_EQ(GLFBOCreateFBO(key, FALSE, GL_DRAW_FRAMEBUFFER), nullptr);
   GLFramebuffer *read = GLFBO_BindView(nv12, GL_READ_FRAMEBUFFER);
   ASSERT_NE(read, nullptr);
   EXPECT_EQ(GLFBO_BoundRead(), read);
   EXPECT_EQ(read->width, 64u);

   ASSERT_NE(Define(2, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 16, 16, 1, 1, 1, 0, 0,
                    GLSURFACE_MISC_MULTISAMPLE, 4),
             nullptr);
   ASSERT_NE(Define(3, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 16, 16), nullptr);
   GLTextureView *ms = View(GLVIEW_RENDER_TARGET, 2, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_2D, 0, 1, 0, 1);
   GLTextureView *ss = View(GLVIEW_RENDER_TARGET, 3, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_2D, 0, 1, 0, 1);
   ASSERT_NE(ms, nullptr);
   ASSERT_NE(ss, nullptr);
   GLTextureView *mixed[GLFBO_NUM_SLOTS] = {};
   mixed[GLFBO_SLOT_COLOR0] = ms;
   mixed[GLFBO_SLOT_COLOR0 + 1] = ss;
   EXPECT_EQ(GLFBOCreateFBO(mixed, FALSE, GL_DRAW_FRAMEBUFFER), nullptr);
   // Without the single-sampled view the same key is acceptable, and the mask has one bit, for
   // colour slot 0.
   mixed[GLFBO_SLOT_COLOR0 + 1] = nullptr;
   GLFramebuffer *draw = GLFBOCreateFBO(mixed, FALSE, GL_DRAW_FRAMEBUFFER);
   ASSERT_NE(draw, nullptr);
   EXPECT_EQ(draw->colorMask, 1);
   // An equal key has to give back the same object and not a second framebuffer.
   EXPECT_EQ(GLFBOCreateFBO(mixed, FALSE, GL_DRAW_FRAMEBUFFER), draw);
   GLTextureView *none[GLFBO_NUM_SLOTS] = {};
   EXPECT_EQ(GLFBOCreateFBO(none, TRUE, GL_DRAW_FRAMEBUFFER), nullptr);
   // The read framebuffer of the NV12 view and the multisampled draw one. The refused attempts and
   // the repeated key added none.
   EXPECT_EQ(Framebuffers(), 2u);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
   for (GLTextureView *v : { nv12, ms, ss }) {
      GLTextureView_Destroy(v);
   }
   // Destroying a view takes along the framebuffers that have it attached.
   EXPECT_EQ(Framebuffers(), 0u);
}


// Fills the cache past its limit and finds out who was dropped by counting glGenFramebuffers
// calls: a hit makes none and a miss makes one.
TEST_F(GLResourceTest, CacheEvictsTheLeastRecentlyUsedFramebuffer)
{
   ASSERT_TRUE(Begin());
   /* The manager's scratch target's framebuffer is the oldest: it goes first. */
   const uint32 n = GLFBO_DEFAULT_CACHE_SIZE + 1;
   // One layer per framebuffer, so each view gives a different key while all of them count on the
   // same surface.
   GLSurface *s = Define(1, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 4, 4, 1, 1, n);
   ASSERT_NE(s, nullptr);
   std::vector<GLTextureView *> views;
   GLTextureView *key[GLFBO_NUM_SLOTS] = {};
   for (uint32 layer = 0; layer < n; layer++) {
      views.push_back(View(GLVIEW_RENDER_TARGET, 1, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_2D, 0, 1,
                           layer, 1));
      ASSERT_NE(views.back(), nullptr);
      key[GLFBO_SLOT_COLOR0] = views.back();
      ASSERT_NE(GLFBOCreateFBO(key, FALSE, GL_DRAW_FRAMEBUFFER), nullptr) << layer;
      if (layer == 0) {
         /* Use the first one again so that the second is the oldest. */
         continue;
      }
      // Using view 0 again right after view 1 was added puts view 1 ahead of it in age. With the
      // manager's entry the loop makes GLFBO_DEFAULT_CACHE_SIZE + 2 framebuffers, so two are
      // dropped: the manager's and that of view 1.
      if (layer == 1) {
         key[GLFBO_SLOT_COLOR0] = views[0];
         GLFBOCreateFBO(key, FALSE, GL_DRAW_FRAMEBUFFER);
      }
   }
   EXPECT_EQ(GLFBO_CacheCount(), GLFBO_DEFAULT_CACHE_SIZE);
   EXPECT_EQ(s->fboRefCount, GLFBO_DEFAULT_CACHE_SIZE);
   // Counting starts after the fill. View 0 was used more recently and is still there, while
   // asking for view 1 has to build it again.
   GLSlotWrap<ulvo_glGenFramebuffers> gen;
   key[GLFBO_SLOT_COLOR0] = views[0];
   GLFBOCreateFBO(key, FALSE, GL_DRAW_FRAMEBUFFER);
   EXPECT_EQ(gen.Calls(), 0u);
   key[GLFBO_SLOT_COLOR0] = views[1];
   GLFBOCreateFBO(key, FALSE, GL_DRAW_FRAMEBUFFER);
   EXPECT_EQ(gen.Calls(), 1u);
   for (GLTextureView *v : views) {
      GLTextureView_Destroy(v);
   }
   // The total is checked, not the count beside the manager's, because the manager's own
   // framebuffer has been evicted by now.
   EXPECT_EQ(GLFBO_CacheCount(), 0u);
   EXPECT_EQ(s->fboRefCount, 0u);
}


// Three framebuffers over two surfaces: {a}, {b} and {b, a}. Destroying a surface has to drop
// those it is attached to and lower the count of any other surface they used.
TEST_F(GLResourceTest, DestroyingASurfaceRemovesExactlyItsFramebuffers)
{
   ASSERT_TRUE(Begin());
   ASSERT_NE(Define(1, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 16, 16), nullptr);
   GLSurface *b = Define(2, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 16, 16);
   ASSERT_NE(b, nullptr);
   GLSurface *c = Define(3, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 16, 16);
   ASSERT_NE(c, nullptr);
   GLTextureView *va = View(GLVIEW_RENDER_TARGET, 1, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_2D, 0, 1, 0, 1);
   GLTextureView *vb = View(GLVIEW_RENDER_TARGET, 2, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_2D, 0, 1, 0, 1);
   GLTextureView *keys[3][GLFBO_NUM_SLOTS] = {};
   keys[0][GLFBO_SLOT_COLOR0] = va;
   keys[1][GLFBO_SLOT_COLOR0] = vb;
   keys[2][GLFBO_SLOT_COLOR0] = vb;
   keys[2][GLFBO_SLOT_COLOR0 + 1] = va;
   for (auto &key : keys) {
      ASSERT_NE(GLFBOCreateFBO(key, FALSE, GL_DRAW_FRAMEBUFFER), nullptr);
   }
   EXPECT_EQ(b->fboRefCount, 2u);
   GLSurface_HostDestroy(3);   /* never attached */
   EXPECT_EQ(Framebuffers(), 3u);
   // Surface 1 is in the first and third framebuffer, so one stays and surface 2 drops from two
   // references to one.
   GLSurface_HostDestroy(1);
   EXPECT_EQ(Framebuffers(), 1u);
   EXPECT_EQ(b->fboRefCount, 1u);
   // This view outlives its surface, which has already been destroyed, so its destruction has to
   // cope without one.
   GLTextureView_Destroy(va);
   GLTextureView_Destroy(vb);
   EXPECT_EQ(Framebuffers(), 0u);
   EXPECT_EQ(b->fboRefCount, 0u);
   // The third framebuffer was the last one made for drawing, and it went with surface 1; the
   // record of what is bound must not keep pointing at it.
   EXPECT_EQ(GLFBO_BoundDraw(), nullptr);
}


TEST_F(GLResourceTest, IntegerTargetsGetA32BitDepthView)
{
   ASSERT_TRUE(Begin());
   glManager.quirks.intColorWithD16Unsupported = 1;
   ASSERT_NE(Define(1, SVGA3D_R32_UINT, GLSURFACE_KIND_2D, 16, 16), nullptr);
   ASSERT_NE(Define(2, SVGA3D_D16_UNORM, GLSURFACE_KIND_2D, 16, 16, 1, 1, 1, 0, kDS), nullptr);
   GLTextureView *color = View(GLVIEW_RENDER_TARGET, 1, SVGA3D_R32_UINT, GLVIEW_DIM_2D, 0, 1, 0, 1);
   GLTextureView *depth = View(GLVIEW_DEPTH_STENCIL, 2, SVGA3D_D16_UNORM, GLVIEW_DIM_2D, 0, 1, 0, 1);
   ASSERT_NE(color, nullptr);
   ASSERT_NE(depth, nullptr);
   for (int i = 0; i < 2; i++) {
      GLTextureView *key[GLFBO_NUM_SLOTS] = {};
      key[GLFBO_SLOT_DEPTH] = depth;
      key[GLFBO_SLOT_COLOR0] = color;
      GLFBO_UpdateRenderableViews(key);
      ASSERT_NE(depth->depth32View, nullptr);
      EXPECT_EQ(key[GLFBO_SLOT_DEPTH], depth->depth32View);
      EXPECT_EQ(depth->depth32View->storageFormat, (uint32)SVGA3D_Z_D32);
      EXPECT_NE(depth->depth32View->storage, nullptr);
      EXPECT_NE(GLFBOCreateFBO(key, FALSE, GL_DRAW_FRAMEBUFFER), nullptr);
   }
   EXPECT_EQ(Count("GLFBO_UpdateRenderableViews: Created 32-bit emulated view for 16-bit depth "
                   "surface.\n"), 1u);
   GLTextureView_Destroy(color);
   GLTextureView_Destroy(depth);
   EXPECT_EQ(Framebuffers(), 0u);
}


TEST_F(GLResourceTest, ImagesAndBoxesOutsideTheSurfaceDoNothing)
{
   ASSERT_TRUE(Begin());
   ASSERT_NE(Define(1, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 16, 16, 1, 2, 2), nullptr);
   auto bytes = Pattern(32 * 32 * 4, 9);
   // The image is larger than every sensible box in the table, so a refusal comes from the
   // surface's limits and not from a lack of source data.
   SDrawImage image = { SVGA3D_R8G8B8A8_UNORM, 32, 32, 1, 128, 128 * 32, bytes.data() };
   // One reference with a layer count and a box. readable differs from the upload's outcome in one
   // case: two layers from layer 1 on do not fit, but layer 1 alone can be read.
   struct Row {
      SurfaceImageRef ref;
      uint32 layers;
      SurfaceCopyBox box;
      bool readable;      /* the single image and box are fine */
   };
   // In the fifth row x + w is 8 + 0xFFFFFFF8, which wraps to 0 in 32 bits. A check that adds the
   // two would accept it, so the limit has to be tested without that sum.
   const Row rows[] = {
      { { 1, 0, 2 }, 1, { 0, 0, 0, 1, 1, 1, 0, 0, 0 }, false },     /* mip past the chain */
      { { 1, 2, 0 }, 1, { 0, 0, 0, 1, 1, 1, 0, 0, 0 }, false },     /* layer past the array */
      { { 1, 1, 0 }, 2, { 0, 0, 0, 1, 1, 1, 0, 0, 0 }, true },      /* layers past the array */
      { { 1, 0, 1 }, 1, { 0, 0, 0, 9, 8, 1, 0, 0, 0 }, false },     /* box past the level */
      { { 1, 0, 0 }, 1, { 8, 8, 0, 0xFFFFFFF8u, 8, 1, 0, 0, 0 }, false },
      { { 2, 0, 0 }, 1, { 0, 0, 0, 1, 1, 1, 0, 0, 0 }, false },     /* no such surface */
   };
   // A 2D array is uploaded with the 3D call and a plain 2D texture with the 2D one, so both are
   // counted.
   GLSlotWrap<ulvo_glTexSubImage2D> sub2;
   GLSlotWrap<ulvo_glTexSubImage3D> sub3;
   for (const Row &r : rows) {
      GLSurfaceTexture_Upload(&r.ref, r.layers, nullptr, 0, &image, &r.box);
      SurfaceBox box = { r.box.x, r.box.y, r.box.z, r.box.w, r.box.h, r.box.d };
      std::vector<uint8> out(16);
      EXPECT_EQ(GLSurfaceTextureReadImage(&r.ref, out.data(), 4, 4, out.size(), &box), r.readable)
         << r.ref.face << " " << r.ref.mipmap << " " << r.box.x;
   }
   EXPECT_EQ(sub2.Calls() + sub3.Calls(), 0u);
   /* A destination smaller than the level is not written. */
   SurfaceImageRef whole = { 1, 0, 0 };
   // 1024 bytes hold one 16 x 16 layer, but a whole-level read of this array gives both layers and
   // needs 2048. The read has to fail rather than fill the buffer in part.
   std::vector<uint8> small(16 * 16 * 4);
   EXPECT_FALSE(GLSurfaceTextureReadImage(&whole, small.data(), 64, 64 * 16, small.size(),
                                          nullptr));
   EXPECT_GE(Count("GLRenderer: GLSurfaceTexture_Upload:"), 5u);
}


// Plays a GL that runs out of memory, for a buffer, a texture and a staging surface, and checks
// that the id is left without a surface and that later calls on it are refused.
TEST_F(GLResourceTest, StorageTheGLCannotMakeLeavesTheIdUndefined)
{
   ASSERT_TRUE(Begin());
   bool armed = false, arming = false;
   // Reports out-of-memory once and then the GL's real state again. The real error is fetched
   // first in either case, so none is left over for a later check.
   GLSlotWrap<ulvo_glGetError> error([&armed]() -> GLenum {
      GLenum real = GLSlotWrap<ulvo_glGetError>::Real()();
      if (armed) {
         armed = false;
         return GL_OUT_OF_MEMORY;
      }
      return real;
   });
   // The allocation really takes place, and the error is set up just after it, as a real failure
   // would be noticed by the next glGetError. arming decides whether that happens, so the first
   // definition of each row succeeds.
   GLSlotWrap<ulvo_glNamedBufferData> data([&](GLuint b, GLsizeiptr n, const void *d, GLenum u) {
      GLSlotWrap<ulvo_glNamedBufferData>::Real()(b, n, d, u);
      armed = arming;
   });
   GLSlotWrap<ulvo_glTexStorage2D> storage([&](GLenum t, GLsizei l, GLenum f, GLsizei w,
                                               GLsizei h) {
      GLSlotWrap<ulvo_glTexStorage2D>::Real()(t, l, f, w, h);
      armed = arming;
   });
   struct Row {
      uint32 format, kind, usage;
      const char *line;
   };
   const Row rows[] = {
      { SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0,
        "GLRenderer: GL_OUT_OF_MEMORY trying to allocate buffer.\n" },
      { SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 0,
        "GLRenderer: GL_OUT_OF_MEMORY trying to allocate texture.\n" },
      { SVGA3D_A8R8G8B8, GLSURFACE_KIND_2D, 5,
        "GLRenderer: GL_OUT_OF_MEMORY trying to allocate staging-texture.\n" },
   };
   for (const Row &r : rows) {
      // A working surface first, so that the failed redefinition also shows what becomes of the
      // old one: it is gone, and the id names nothing.
      ASSERT_NE(Define(7, r.format, r.kind, 64, 64, 1, 1, 1, r.usage), nullptr) << r.line;
      arming = true;
      EXPECT_EQ(Define(7, r.format, r.kind, 64, 64, 1, 1, 1, r.usage), nullptr) << r.line;
      arming = false;
      EXPECT_EQ(GLSurface_Lookup(7), nullptr);
      EXPECT_EQ(GLSurface_HostGetKind(7), 0u);
      EXPECT_EQ(Count(r.line), 1u) << r.line;
      EXPECT_EQ(View(GLVIEW_SHADER_RESOURCE, 7, r.format, GLVIEW_DIM_2D, 0, 1, 0, 1), nullptr);
      SurfaceImageRef ref = { 7, 0, 0 };
      uint8 out[16];
      EXPECT_FALSE(GLSurfaceTextureReadImage(&ref, out, 4, 4, sizeof out, nullptr));
   }
   EXPECT_EQ(Count("could not be created; it stays undefined"), 3u);
}


// Formats, kinds and sizes that the renderer cannot hold are refused before any GL storage is
// made. Each row starts from a good surface under the same id, which the refused definition leaves
// undefined.
TEST_F(GLResourceTest, DefinitionsTheRendererDoesNotKnowAreRefused)
{
   ASSERT_TRUE(Begin());
   struct Row {
      uint32 format, kind, w, d, mips, layers;
      const char *line;
   };
   const char *format = "which the renderer does not know; it stays undefined";
   const char *many = "more subresources than the renderer keeps; it stays undefined";
   // The last two counts would both read as 1 if cut, 0x101 to eight bits and 0x10001 to sixteen,
   // and would then pass as ordinary surfaces. The row before them has two mips of the largest
   // number of layers, twice what is kept.
   const Row rows[] = {
      { SVGA3D_FORMAT_INVALID, GLSURFACE_KIND_2D, 4, 1, 1, 1, format },
      { SVGA3D_FORMAT_DEAD1, GLSURFACE_KIND_2D, 4, 1, 1, 1, format },
      { SVGA3D_FORMAT_COUNT, GLSURFACE_KIND_2D, 4, 1, 1, 1, format },
      { 0xFFFFFFFFu, GLSURFACE_KIND_BUFFER, 64, 1, 1, 1, format },
      { SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_CUBE + 1, 4, 1, 1, 1, format },
      { SVGA3D_R8G8B8A8_UNORM, 0xFFFFFFFFu, 4, 1, 1, 1, format },
      /* 2 x 2^31 x 1 wraps to 0 in 32 bits; 3 x (2^32 / 3 + 1) x 1 to 1. */
      { SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 4, 0x80000000u, 2, 1, many },
      { SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_VOLUME, 4, 0x55555556u, 3, 1, many },
      { SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 4, 1, 2, GLSURFACE_MAX_SUBRESOURCES, many },
      /* Counts the record's fields would cut short. */
      { SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 4, 1, 0x101, 1, many },
      { SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 4, 1, 1, 0x10001, many },
   };
   GLSlotWrap<ulvo_glTexStorage2D> storage2;
   GLSlotWrap<ulvo_glTexStorage3D> storage3;
   // One counter for each of the two messages. The comparison with many is of pointers, which
   // works because the rows hold the very pointers declared above.
   size_t expected[2] = {};
   for (const Row &r : rows) {
      SCOPED_TRACE(testing::Message() << r.format << " kind " << r.kind << " depth " << r.d
                                      << " mips " << r.mips << " layers " << r.layers);
      ASSERT_NE(Define(7, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 4, 4), nullptr);
      EXPECT_EQ(Define(7, r.format, r.kind, r.w, 4, r.d, r.mips, r.layers), nullptr);
      EXPECT_EQ(GLSurface_HostGetKind(7), 0u);
      expected[r.line == many]++;
      EXPECT_EQ(Count(r.line), expected[r.line == many]);
   }
   // One immutable 2D allocation per row, from the good definition; the refused ones made none in
   // either shape.
   EXPECT_EQ(storage2.Calls(), std::size(rows));
   EXPECT_EQ(storage3.Calls(), 0u);

   /* A view names a format the renderer does not know. */
   ASSERT_NE(Define(8, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 4, 4), nullptr);
   // A format that is known to be dead, the first value past the list, and a very large one. The
   // surface is valid, so the view's own format is what is refused.
   for (uint32 f : { uint32(SVGA3D_FORMAT_DEAD1), SVGA3D_FORMAT_COUNT, 0x7FFFFFFFu }) {
      EXPECT_EQ(View(GLVIEW_SHADER_RESOURCE, 8, f, GLVIEW_DIM_2D, 0, 1, 0, 1), nullptr) << f;
   }
   EXPECT_EQ(Count("GLTextureView_CreateEx: view format"), 3u);
}


/*
 * A view of no format is a structured or raw view of a buffer, whose
 * buffer texture reads 32-bit words; a typed view of a buffer or a view of
 * a texture with no format is refused with the unknown-format line.
 */
TEST_F(GLResourceTest, ViewsOfNoFormatAreStructuredOrRawBufferViews)
{
   ASSERT_TRUE(Begin());
   const uint32 none = SVGA3D_FORMAT_INVALID;
   ASSERT_NE(Define(1, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 4, 4), nullptr);
   ASSERT_NE(Define(2, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 64), nullptr);
   // Called directly because Define passes 0 for the second-last argument, and the structured
   // buffer here is given 8.
   GLSurface_HostDefine(3, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0, 0, GLSURFACE_MISC_STRUCTURED,
                        1, 0, 0, 0, 64, 1, 1, 1, 8, nullptr);
   ASSERT_NE(GLSurface_Lookup(3), nullptr);
   struct Row {
      const char *what;
      uint32 type, sid, dimension, uavFlags, bufferFlags;
      bool defined;
   };
   // The type of buffer access decides. Structured access comes from the surface's misc flag, raw
   // access from the unordered-view flag or the buffer-view flag; the last three rows have neither
   // and are refused.
   const Row rows[] = {
      { "structured resource view", GLVIEW_SHADER_RESOURCE, 3, GLVIEW_DIM_BUFFER, 0, 0, true },
      { "structured unordered view", GLVIEW_UNORDERED, 3, GLVIEW_DIM_BUFFER, 0, 0, true },
      { "raw resource view", GLVIEW_SHADER_RESOURCE, 2, GLVIEW_DIM_EXBUFFER, 0, 1, true },
      { "raw unordered view", GLVIEW_UNORDERED, 2, GLVIEW_DIM_BUFFER, GLVIEW_UAV_RAW, 0, true },
      { "typed resource view", GLVIEW_SHADER_RESOURCE, 2, GLVIEW_DIM_BUFFER, 0, 0, false },
      { "typed extended view", GLVIEW_SHADER_RESOURCE, 2, GLVIEW_DIM_EXBUFFER, 0, 0, false },
      { "texture view", GLVIEW_SHADER_RESOURCE, 1, GLVIEW_DIM_2D, 0, 0, false },
   };
   size_t refused = 0;
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      const bool buffer = r.dimension != GLVIEW_DIM_2D;
      GLTextureView *v = GLTextureView_CreateEx(r.type, r.sid, none, 0, r.dimension, 0, 1, 0, 1,
                                                0, buffer ? 8 : 0, r.uavFlags, 0, 0, 0,
                                                r.bufferFlags);
      // Follows how many refusals should have been logged so far. It is compared after accepted
      // rows too, so a message for a good view would be noticed.
      refused += !r.defined;
      EXPECT_EQ(Count("GLTextureView_CreateEx: view format 0 of surface"), refused);
      if (!r.defined) {
         EXPECT_EQ(v, nullptr);
         continue;
      }
      ASSERT_NE(v, nullptr);
      EXPECT_NE(v->glName, 0u);
      EXPECT_EQ(v->glDesc.glInternalFormat, (GLenum)GL_R32UI);
      // The format is read from the GL as well as from the record: glDesc states the choice, and
      // the query shows that the buffer texture was made with it.
      GLint format = 0;
      ulvo_glBindTexture(GL_TEXTURE_BUFFER, v->glName);
      ulvo_glGetTexLevelParameteriv(GL_TEXTURE_BUFFER, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
      EXPECT_EQ(format, GL_R32UI);
      GLTextureView_Destroy(v);
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLResourceTest, IncompleteFramebuffersAreReportedOnceAndNotMade)
{
   // Runs in its own process because the failure is reported once per process. 0x8CDD in the
   // message is GL_FRAMEBUFFER_UNSUPPORTED, the status the handler returns.
   ExpectInFreshProcess({}, [this]() -> std::string {
      if (!Begin()) {
         return "context\n";
      }
      if (Define(1, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 16, 16) == nullptr) {
         return "surface\n";
      }
      /* A refusal llvmpipe never gives for this target: the handler stands in. */
      GLSlotWrap<ulvo_glCheckFramebufferStatus> status(
         [](GLenum) -> GLenum { return GL_FRAMEBUFFER_UNSUPPORTED; });
      std::string failures;
      GLTextureView *v = View(GLVIEW_RENDER_TARGET, 1, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_2D, 0, 1, 0, 1);
      // Two attempts, so that the second shows both that no half-made framebuffer was cached and
      // that the message is not repeated.
      for (int i = 0; i < 2; i++) {
         if (GLFBO_BindView(v, GL_DRAW_FRAMEBUFFER) != nullptr) {
            failures += "framebuffer made\n";
         }
      }
      if (Count("GLRenderer: GLFBOCreateFBO: FBO assembly failed! status = 0x8CDD\n") != 1) {
         failures += "message not once\n";
      }
      // The surface's reference count has to be back at 0 as well, or it would count a framebuffer
      // that does not exist.
      if (Framebuffers() != 0 || GLSurface_Lookup(1)->fboRefCount != 0) {
         failures += "cache or count\n";
      }
      GLTextureView_Destroy(v);
      return failures;
   });
}


// A buffer cannot be a framebuffer attachment, so a render-target view of one draws into a texture
// that holds the buffer's elements. The bytes are copied into it before use and back afterwards,
// and this checks both ways.
TEST_F(GLResourceTest, BufferViewStorageTakesAndGivesBackTheBytes)
{
   ASSERT_TRUE(Begin());
   GLSurface *b = Define(1, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 256);
   ASSERT_NE(b, nullptr);
   GLTextureView *v = GLTextureView_CreateEx(GLVIEW_RENDER_TARGET, 1, SVGA3D_R32_UINT, 0,
                                             GLVIEW_DIM_BUFFER, 0, 1, 0, 1, 16, 32, 0, 0, 0, 0, 0);
   ASSERT_NE(v, nullptr);
   ASSERT_NE(v->storage, nullptr);
   // 256 bytes of four-byte elements give 64 texels. The view's own range, 16 and 32, is kept
   // separately in byteOffset and byteSize.
   EXPECT_EQ(v->storage->width, 64u);   /* the whole buffer in elements */
   EXPECT_EQ(v->byteOffset, 16u);
   EXPECT_EQ(v->byteSize, 32u);
   EXPECT_EQ(v->partialRange, 1);
   uint32 name, target, level, layer, layers;
   EXPECT_TRUE(GLTextureView_GetAttachment(v, &name, &target, &level, &layer, &layers));
   EXPECT_EQ(name, v->storage->glName);
   EXPECT_EQ(target, GL_TEXTURE_1D);

   auto bytes = Pattern(256, 12);
   ulvo_glNamedBufferSubData(b->glName, 0, 256, bytes.data());
   // The view's range is 32 bytes, yet the texture has to match all 256: the whole buffer is
   // carried over.
   GLSurfaceBuffer_UploadToView(v);
   std::vector<uint8> texels(256);
   ulvo_glBindTexture(GL_TEXTURE_1D, v->storage->glName);
   ulvo_glGetTexImage(GL_TEXTURE_1D, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, texels.data());
   EXPECT_EQ(texels, bytes);

   // The buffer is overwritten with zeros first, so the pattern found in it afterwards can have
   // come from the view's texture alone.
   std::vector<uint8> zeros(256, 0), back(256, 0xEE);
   ulvo_glNamedBufferSubData(b->glName, 0, 256, zeros.data());
   GLSurfaceBuffer_ReadFromView(v);
   ulvo_glGetNamedBufferSubData(b->glName, 0, 256, back.data());
   EXPECT_EQ(back, bytes);
   GLTextureView_Destroy(v);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLResourceTest, MultisampledTexturesTakeTheirSwizzleAndStencilMode)
{
   ASSERT_TRUE(Begin());
   ASSERT_TRUE(glManager.textureSwizzle);
   // Binds and reads one parameter; -1 is what a failed query leaves behind. Multisampled targets
   // accept fewer parameters than others, so a wrong one would also raise an error and be seen by
   // the check at the end.
   auto parameter = [](uint32 target, uint32 name, GLenum pname) {
      GLint v = -1;
      ulvo_glBindTexture(target, name);
      ulvo_glGetTexParameteriv(target, pname, &v);
      return v;
   };
   /* One 8-bit channel shown as grey, alpha one. */
   GLSurface *grey = Define(1, SVGA3D_LUMINANCE8, GLSURFACE_KIND_2D, 8, 8, 1, 1, 1, 0,
                            GLSURFACE_BIND_RENDER_TARGET | GLSURFACE_BIND_SHADER_RESOURCE,
                            GLSURFACE_MISC_MULTISAMPLE, 4);
   ASSERT_NE(grey, nullptr);
   ASSERT_EQ(GLSurface_Target(grey), GL_TEXTURE_2D_MULTISAMPLE);
   const GLenum swizzle[4] = { GL_TEXTURE_SWIZZLE_R, GL_TEXTURE_SWIZZLE_G, GL_TEXTURE_SWIZZLE_B,
                               GL_TEXTURE_SWIZZLE_A };
   // The single stored channel is red. Showing it in red, green and blue gives grey, and alpha is
   // a constant one as the format has none.
   const GLint expected[4] = { GL_RED, GL_RED, GL_RED, GL_ONE };
   for (int c = 0; c < 4; c++) {
      EXPECT_EQ(parameter(GL_TEXTURE_2D_MULTISAMPLE, grey->glName, swizzle[c]), expected[c]) << c;
   }

   /* A stencil-only view of a multisampled depth-stencil surface samples its stencil. */
   GLSurface *ds = Define(2, SVGA3D_D24_UNORM_S8_UINT, GLSURFACE_KIND_2D, 8, 8, 1, 1, 1, 0,
                          GLSURFACE_BIND_DEPTH_STENCIL | GLSURFACE_BIND_SHADER_RESOURCE,
                          GLSURFACE_MISC_MULTISAMPLE, 4);
   ASSERT_NE(ds, nullptr);
   GLTextureView *stencil =
      View(GLVIEW_SHADER_RESOURCE, 2, SVGA3D_X24_G8_UINT, GLVIEW_DIM_2D, 0, 1, 0, 1);
   ASSERT_NE(stencil, nullptr);
   // The view has a GL name of its own, so its stencil mode is set on that name and does not
   // change how the surface's texture is sampled.
   ASSERT_NE(stencil->glName, 0u);
   ASSERT_EQ(GLTextureView_Target(stencil), (uint32)GL_TEXTURE_2D_MULTISAMPLE);
   EXPECT_EQ(parameter(GL_TEXTURE_2D_MULTISAMPLE, stencil->glName,
                       GL_DEPTH_STENCIL_TEXTURE_MODE),
             GL_STENCIL_INDEX);
   GLTextureView_Destroy(stencil);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


// A multisampled texture cannot be uploaded to or read back directly, so the renderer keeps a
// single-sampled surface beside it. It is made on the first request and the same one is returned
// afterwards.
TEST_F(GLResourceTest, MultisampledSurfacesHaveOneSingleSampleCompanion)
{
   ASSERT_TRUE(Begin());
   GLSurface *s = Define(1, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 32, 16, 1, 1, 1, 0, 0,
                         GLSURFACE_MISC_MULTISAMPLE, 4);
   ASSERT_NE(s, nullptr);
   EXPECT_TRUE(GLSurface_IsMultisampled(s));
   EXPECT_EQ(GLSurface_Target(s), GL_TEXTURE_2D_MULTISAMPLE);
   GLSurface *c = GLSurfaceTexture_GetCompanion(s);
   ASSERT_NE(c, nullptr);
   EXPECT_EQ(GLSurfaceTexture_GetCompanion(s), c);
   EXPECT_FALSE(GLSurface_IsMultisampled(c));
   // The companion lives outside the guest's id table and carries the reserved id instead of one a
   // guest could use.
   EXPECT_EQ(c->sid, GLSURFACE_INTERNAL_SID);
   EXPECT_EQ(LevelParameter(GL_TEXTURE_2D, c->glName, GL_TEXTURE_WIDTH), 32);
   uint32 span = 0;
   // One 32 x 16 image of four bytes a pixel is 2048 bytes, with no padding, both as the result
   // and as the span.
   EXPECT_EQ(GLSurface_SubresourceSpan(c, 0, &span), 32u * 16 * 4);
   EXPECT_EQ(span, 32u * 16 * 4);
   /* Uploads into a multisampled surface land in its companion. */
   auto bytes = Pattern(32 * 16 * 4, 14);
   SDrawImage image = { SVGA3D_R8G8B8A8_UNORM, 32, 16, 1, 128, 128 * 16, bytes.data() };
   SurfaceCopyBox box = { 0, 0, 0, 32, 16, 1, 0, 0, 0 };
   SurfaceImageRef ref = { 1, 0, 0 };
   GLSurfaceTexture_Upload(&ref, 1, nullptr, 0, &image, &box);
   std::vector<uint8> out(bytes.size());
   ulvo_glBindTexture(GL_TEXTURE_2D, c->glName);
   ulvo_glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
   EXPECT_EQ(out, bytes);
   GLSurface_Zero(s);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


// GLFBO_BindPair attaches one image for reading and one for drawing and says which buffers a blit
// may copy. A colour source with a depth destination is refused.
TEST_F(GLResourceTest, PairsOfImagesCopyThroughFramebuffers)
{
   ASSERT_TRUE(Begin());
   const uint32 rgba = SVGA3D_R8G8B8A8_UNORM;
   ASSERT_NE(Define(1, rgba, GLSURFACE_KIND_2D, 8, 8, 1, 1, 2), nullptr);
   ASSERT_NE(Define(2, rgba, GLSURFACE_KIND_CUBE, 8, 8, 1, 1, 6), nullptr);
   ASSERT_NE(Define(3, SVGA3D_D24_UNORM_S8_UINT, GLSURFACE_KIND_2D, 8, 8, 1, 1, 1, 0, kDS),
             nullptr);
   auto bytes = Pattern(8 * 8 * 4, 13);
   SDrawImage image = { rgba, 8, 8, 1, 32, 256, bytes.data() };
   SurfaceCopyBox box = { 0, 0, 0, 8, 8, 1, 0, 0, 0 };
   // Layer 1 of the array and face 4 of the cube, and not the first ones, so that an attachment
   // which ignored the layer would copy the wrong image.
   SurfaceImageRef src = { 1, 1, 0 }, dst = { 2, 4, 0 }, depth = { 3, 0, 0 };
   GLSurfaceTexture_Upload(&src, 1, nullptr, 0, &image, &box);

   GLFramebuffer *read, *draw;
   uint32 bits = 0;
   EXPECT_FALSE(GLFBO_BindPair(&src, &read, &depth, &draw, &bits, FALSE));
   // read has no value before the call, so null here is written by the refusal; callers can rely
   // on the output.
   EXPECT_EQ(read, nullptr);
   ASSERT_TRUE(GLFBO_BindPair(&src, &read, &dst, &draw, &bits, FALSE));
   EXPECT_EQ(bits, (uint32)GL_COLOR_BUFFER_BIT);
   EXPECT_EQ(GLFBO_BoundRead(), read);
   EXPECT_EQ(GLFBO_BoundDraw(), draw);
   // The blit names no framebuffer: it uses the pair that was just bound, which ties the records
   // checked above to what the GL really has bound.
   ulvo_glBlitFramebuffer(0, 0, 8, 8, 0, 0, 8, 8, GL_COLOR_BUFFER_BIT, GL_NEAREST);
   std::vector<uint8> out(bytes.size(), 0xEE);
   ASSERT_TRUE(GLSurfaceTextureReadImage(&dst, out.data(), 32, 256, out.size(), nullptr));
   EXPECT_EQ(out, bytes);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


/*
 * Transfers between staging buffers and textures. A box of a filled
 * texture goes into a staging surface of the same shape and from there
 * into a zeroed texture; every image of that texture must then hold the
 * box's blocks and zeros elsewhere.
 */
namespace {

// One transfer to run. Sizes and the box are in texels, blockDim is the block's edge (1 when
// uncompressed). Array layers and cube faces are given by firstLayer and layerCount, while slices
// of a volume are part of the box through z and d.
struct StagingRow {
   const char *name;
   uint32 format, kind, w, h, d, layers;
   uint32 blockDim, bytesPerBlock;
   uint32 firstLayer, layerCount;
   SurfaceBox box;
   bool partialCompressed;       /* only the sub-image path can read it */
};

// Each texture shape with a range that does not start at 0 where that is possible, plus whole
// levels. The two BC1 rows differ in whether the box is partial, which matters when no sub-image
// read exists.
const StagingRow kStagingRows[] = {
   { "2D box", SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 16, 8, 1, 1, 1, 4, 0, 1,
     { 4, 2, 0, 8, 4, 1 }, false },
   { "2D whole", SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 16, 8, 1, 1, 1, 4, 0, 1,
     { 0, 0, 0, 16, 8, 1 }, false },
   { "2D array layers 1-2", SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 8, 8, 1, 4, 1, 4, 1, 2,
     { 2, 0, 0, 4, 8, 1 }, false },
   { "cube faces 2-3", SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_CUBE, 8, 8, 1, 6, 1, 4, 2, 2,
     { 0, 0, 0, 8, 8, 1 }, false },
   { "volume slices 1-2", SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_VOLUME, 8, 8, 4, 1, 1, 4, 0, 1,
     { 2, 2, 1, 4, 4, 2 }, false },
   { "1D array layers 1-2", SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_1D, 16, 1, 1, 3, 1, 4, 1, 2,
     { 4, 0, 0, 8, 1, 1 }, false },
   { "BC1 box", SVGA3D_BC1_UNORM, GLSURFACE_KIND_2D, 16, 16, 1, 1, 4, 8, 0, 1,
     { 4, 4, 0, 8, 8, 1 }, true },
   { "BC1 whole", SVGA3D_BC1_UNORM, GLSURFACE_KIND_2D, 16, 16, 1, 1, 4, 8, 0, 1,
     { 0, 0, 0, 16, 16, 1 }, false },
};

/* Bytes of one image of the row's level 0, and the pattern of a layer. */
uint32
ImageBytes(const StagingRow &r)
{
   // Counts in blocks: 16 x 16 of BC1 is 4 x 4 blocks of 8 bytes, 128 in all. The height is held
   // at one block row at least, so an image lower than a block does not come out as 0 bytes.
   return r.w / r.blockDim * std::max(1u, r.h / r.blockDim) * r.d * r.bytesPerBlock;
}

std::vector<uint8>
LayerPattern(const StagingRow &r, uint32 layer)
{
   // The source upload and the expected result both call this with the same layer number, so they
   // agree without passing the bytes around.
   return Pattern(ImageBytes(r), 20 + layer);
}

/* What an image of the destination holds: the box's blocks, zeros elsewhere. */
std::vector<uint8>
ExpectedImage(const StagingRow &r, uint32 layer, bool moved)
{
   std::vector<uint8> image(ImageBytes(r), 0);
   // Layers outside the range stay zero even when the transfer works; that catches a copy that
   // spills into a neighbour.
   const bool inLayers = layer >= r.firstLayer && layer < r.firstLayer + r.layerCount;
   if (!moved || !inLayers) {
      return image;
   }
   const std::vector<uint8> src = LayerPattern(r, layer);
   const uint32 wide = r.w / r.blockDim, high = std::max(1u, r.h / r.blockDim);
   for (uint32 z = r.box.z; z < r.box.z + r.box.d; z++) {
      // The end is rounded up to a whole block row. For the BC1 box with y 4 and h 8 the rows run
      // from 1 up to (4 + 8 + 3) / 4 = 3, so rows 1 and 2 are copied.
      for (uint32 by = r.box.y / r.blockDim; by < (r.box.y + r.box.h + r.blockDim - 1) / r.blockDim;
           by++) {
         const size_t row = ((size_t)z * high + by) * wide;
         // Byte position of the box's first block in this row. For the BC1 box at (4, 4), block
         // row 1 of a 4-block-wide image gives (4 + 1) x 8 = 40, and 16 bytes are copied from
         // there.
         const size_t first = (row + r.box.x / r.blockDim) * r.bytesPerBlock;
         const size_t bytes = (size_t)r.box.w / r.blockDim * r.bytesPerBlock;
         std::copy_n(src.begin() + first, bytes, image.begin() + first);
      }
   }
   return image;
}

} // namespace

// Adds one routine that runs a StagingRow from texture to staging buffer to texture. The tests
// differ in the extensions they switch off before running the same table.
class GLStagingTest : public GLResourceTest {
protected:
   /* Runs a row; moved says whether the box is expected to arrive. */
   void Run(const StagingRow &r, bool moved)
   {
      // Names the row in failure messages, since one test runs the whole table.
      SCOPED_TRACE(r.name);
      GLSurface *src = Define(1, r.format, r.kind, r.w, r.h, r.d, 1, r.layers);
      // Usage 6 is what makes the middle surface a staging one here; the assertion below confirms
      // it, as the rest makes no sense with a texture.
      GLSurface *staging = Define(2, r.format, r.kind, r.w, r.h, r.d, 1, r.layers, 6);
      GLSurface *dst = Define(3, r.format, r.kind, r.w, r.h, r.d, 1, r.layers);
      ASSERT_TRUE(src != nullptr && staging != nullptr && dst != nullptr);
      ASSERT_TRUE(staging->glFlags & GLSURFACE_STAGING);
      const uint32 rowPitch = r.w / r.blockDim * r.bytesPerBlock;
      const uint32 slicePitch = rowPitch * std::max(1u, r.h / r.blockDim);
      for (uint32 layer = 0; layer < r.layers; layer++) {
         std::vector<uint8> bytes = LayerPattern(r, layer);
         SDrawImage image = { r.format, r.w, r.h, r.d, rowPitch, slicePitch, bytes.data() };
         SurfaceCopyBox all = { 0, 0, 0, r.w, r.h, r.d, 0, 0, 0 };
         SurfaceImageRef ref = { 1, layer, 0 };
         GLSurfaceTexture_Upload(&ref, 1, nullptr, 0, &image, &all);
      }
      // New texture memory has no defined contents, and the comparison expects zeros outside the
      // box.
      GLSurface_Zero(dst);

      GLSurfaceStagingLayout layout;
      GLSurfaceBlockExtent blocks;
      // The layout says where the box starts in the staging buffer and with which pitches; blocks
      // is the box measured in blocks. Both are computed once and used for the pack and for the
      // unpack, so the two sides agree on the addresses.
      ASSERT_TRUE(GLSurface_StagingLayout(staging, r.firstLayer, &r.box, &layout, &blocks));
      EXPECT_EQ(layout.buffer, staging->glName);
      EXPECT_EQ(blocks.wide, r.box.w / r.blockDim);
      GLSurfaceTexture_PackToPtr(&layout, src, r.firstLayer, r.layerCount, &r.box, &blocks);
      if (moved) {
         /* The box's first block row sits at the layout's offset. */
         std::vector<uint8> row(blocks.wide * r.bytesPerBlock);
         ulvo_glGetNamedBufferSubData(staging->glName, (GLintptr)layout.offset,
                                      (GLsizeiptr)row.size(), row.data());
         const std::vector<uint8> want = ExpectedImage(r, r.firstLayer, true);
         // layout.offset counts from the start of the buffer, the expected image from its own
         // start, so the image's offset is taken off. For layers 1-2 of the array with x = 2 this
         // leaves 2 x 4 = 8 bytes.
         const size_t at = layout.offset - layout.imageOffset;
         EXPECT_TRUE(std::equal(row.begin(), row.end(), want.begin() + at));
      }
      GLSurfaceTexture_UnpackFromPtr(&layout, dst, r.firstLayer, r.layerCount, &r.box, &blocks);
      for (uint32 layer = 0; layer < r.layers; layer++) {
         SurfaceImageRef ref = { 3, layer, 0 };
         uint32 size = 0;
         // The image comes back as memory from the transient pool, which the caller has to free;
         // it is copied into a vector first so that the comparison can come after the release.
         uint8 *image = GLSurface_SerializeImage(&ref, &size);
         ASSERT_NE(image, nullptr);
         std::vector<uint8> got(image, image + size);
         KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, image);
         EXPECT_EQ(got, ExpectedImage(r, layer, moved)) << "layer " << layer;
      }
      EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
      for (uint32 sid = 1; sid <= 3; sid++) {
         // Frees ids 1 to 3 for the next row, which defines them again with another shape.
         GLSurface_HostDestroy(sid);
      }
   }
};


// The normal case: with sub-image reads available all boxes arrive, including the partial
// compressed one, and no row takes the slow fallback.
TEST_F(GLStagingTest, BoxesGoThroughStagingBuffers)
{
   ASSERT_TRUE(Begin());
   for (const StagingRow &r : kStagingRows) {
      Run(r, true);
   }
   EXPECT_TRUE(Flushed());
   EXPECT_EQ(Count("slow fallback"), 0u);
}


// Without sub-image reads, whole levels and whole cube faces can still be read directly. Partial
// uncompressed boxes take a slower path, and a partial compressed box is not transferred at all,
// so its destination stays zero.
TEST_F(GLStagingTest, WithoutSubImageReadsWholeLevelsOrLayerByLayer)
{
   ASSERT_TRUE(Begin({ { "ulvo.GL_ARB_get_texture_sub_image", "0" } }));
   for (const StagingRow &r : kStagingRows) {
      Run(r, !r.partialCompressed);
   }
   EXPECT_EQ(Count("GLSurfaceTexture_PackToPtr: Partial downloads of compressed textures not "
                   "supported."), 1u);
   /* The 2D box, the partial array layers, the volume box and the 1D array layers. */
   EXPECT_EQ(Count("GLSurfaceTexture_PackToPtr: slow fallback with"), 4u);
   // The two array rows and the volume row, whose two slices are counted as layers here. The 2D
   // box is the fourth fallback and has a single layer.
   EXPECT_EQ(Count("slow fallback with 2 layers(s)."), 3u);
}


// Rows inside a compressed buffer layout are described to the GL by the compressed pixel-storage
// parameters. Without that extension a BC1 staging surface has no usable layout, while an
// uncompressed one is not affected.
TEST_F(GLStagingTest, BlockLayoutsNeedCompressedPixelStorage)
{
   ASSERT_TRUE(Begin({ { "ulvo.GL_ARB_compressed_texture_pixel_storage", "0" } }));
   GLSurface *bc1 = Define(1, SVGA3D_BC1_UNORM, GLSURFACE_KIND_2D, 16, 16, 1, 1, 1, 6);
   GLSurface *rgba = Define(2, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 16, 16, 1, 1, 1, 6);
   ASSERT_TRUE(bc1 != nullptr && rgba != nullptr);
   GLSurfaceStagingLayout layout;
   GLSurfaceBlockExtent blocks;
   const SurfaceBox box = { 0, 0, 0, 16, 16, 1 };
   EXPECT_FALSE(GLSurface_StagingLayout(bc1, 0, &box, &layout, &blocks));
   EXPECT_FALSE(GLSurface_StagingLayout(bc1, 0, &box, &layout, &blocks));
   // Asked twice and logged once.
   EXPECT_EQ(Count("need GL_ARB_compressed_texture_pixel_storage"), 1u);
   EXPECT_TRUE(GLSurface_StagingLayout(rgba, 0, &box, &layout, &blocks));
   // rowLength is in texels and rowPitch in bytes: 16 texels of four bytes are 64.
   EXPECT_EQ(layout.rowLength, 16u);
   EXPECT_EQ(layout.rowPitch, 64u);
   /* Subresources and boxes outside the surface have no layout. */
   const SurfaceBox wide = { 8, 0, 0, 16, 16, 1 };
   EXPECT_FALSE(GLSurface_StagingLayout(rgba, 0, &wide, &layout, &blocks));
   // The surface has one mip and one layer, so 0 is its last subresource and 1 is already outside;
   // the box before it ends at 8 + 16 = 24 of 16.
   EXPECT_FALSE(GLSurface_StagingLayout(rgba, 1, &box, &layout, &blocks));
}


// GLSurface_SerializeImage must return the bytes of the named image and no more, even where the GL
// reads a whole level with all its layers.
TEST_F(GLResourceTest, SerializedImagesHoldExactlyTheirImage)
{
   ASSERT_TRUE(Begin());
   const uint32 rgba = SVGA3D_R8G8B8A8_UNORM;
   /* One layer of an array, though a whole-level read gives all four. */
   ASSERT_NE(Define(1, rgba, GLSURFACE_KIND_2D, 8, 4, 1, 1, 4), nullptr);
   // Four layers of 8 x 4 x 4 = 128 bytes. Layer 2 therefore lies at bytes 256 to 384, the part
   // compared below.
   auto layers = Pattern(8 * 4 * 4 * 4, 30);
   SDrawImage image = { rgba, 8, 4, 1, 32, 128, layers.data() };
   SurfaceCopyBox box = { 0, 0, 0, 8, 4, 1, 0, 0, 0 };
   SurfaceImageRef ref = { 1, 0, 0 };
   GLSurfaceTexture_Upload(&ref, 4, nullptr, 0, &image, &box);
   EXPECT_EQ(GLTestSerializedImage(1, 2, 0), std::vector<uint8>(layers.begin() + 256, layers.begin() + 384));

   /* A BC4 volume is kept as an array of all 8 slices at every level; mip 1 has 4. */
   GLSurface *v = Define(2, SVGA3D_BC4_UNORM, GLSURFACE_KIND_VOLUME, 8, 8, 8, 2);
   ASSERT_NE(v, nullptr);
   ASSERT_TRUE(v->glFlags & GLSURFACE_VOLUME_AS_ARRAY);
   // Mip 1 is 4 x 4 x 4, one 8-byte block in each of four slices, so 32 bytes. The array behind it
   // has 8 layers at this level too; returning them all would give 64 bytes, and the comparison
   // would fail.
   auto slices = Pattern(4 * 8, 31);
   SDrawImage mip1 = { SVGA3D_BC4_UNORM, 4, 4, 4, 8, 8, slices.data() };
   SurfaceCopyBox box1 = { 0, 0, 0, 4, 4, 4, 0, 0, 0 };
   SurfaceImageRef ref1 = { 2, 0, 1 };
   GLSurfaceTexture_Upload(&ref1, 1, nullptr, 0, &mip1, &box1);
   EXPECT_EQ(GLTestSerializedImage(2, 0, 1), slices);

   /* Nothing for images that do not exist or have no texture to read. */
   ASSERT_NE(Define(3, rgba, GLSURFACE_KIND_2D, 8, 8, 1, 1, 1, 6), nullptr);
   EXPECT_TRUE(GLTestSerializedImage(3, 0, 0).empty());
   // Id 9 was not defined, and layer 4 is one past the last of the four layers of surface 1.
   EXPECT_TRUE(GLTestSerializedImage(9, 0, 0).empty());
   EXPECT_TRUE(GLTestSerializedImage(1, 4, 0).empty());
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


// A download can go to a buffer at an offset or to plain memory, for a whole level or a box, and
// from a multisampled surface by way of its resolved companion. The same GLSurfaceTransfer record
// describes each destination.
TEST_F(GLResourceTest, DownloadsFillTransferMemory)
{
   ASSERT_TRUE(Begin());
   const uint32 rgba = SVGA3D_R8G8B8A8_UNORM;
   ASSERT_NE(Define(1, rgba, GLSURFACE_KIND_2D, 16, 16), nullptr);
   GLSurface *buffer = Define(2, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 4096, 1, 1, 1, 1, 6);
   ASSERT_NE(buffer, nullptr);
   auto bytes = Pattern(16 * 16 * 4, 40);
   SDrawImage image = { rgba, 16, 16, 1, 64, 1024, bytes.data() };
   SurfaceCopyBox all = { 0, 0, 0, 16, 16, 1, 0, 0, 0 };
   SurfaceImageRef ref = { 1, 0, 0 };
   GLSurfaceTexture_Upload(&ref, 1, nullptr, 0, &image, &all);

   /* A whole level into a transfer buffer at an offset. */
   GLSurfaceTransfer t = {};
   // Either buffer or data names the destination; offset and size give the part that may be
   // written. The size is the exact need of the level, 16 rows of 64 bytes.
   t.buffer = buffer;
   t.offset = 512;
   t.size = 1024;
   t.rowPitch = 64;
   t.slicePitch = 1024;
   t.format = rgba;
   ASSERT_TRUE(GLSurfaceTextureDownload(&ref, &t, nullptr));
   std::vector<uint8> out(1024);
   ulvo_glGetNamedBufferSubData(buffer->glName, 512, 1024, out.data());
   EXPECT_EQ(out, bytes);
   EXPECT_TRUE(Flushed());
   /* Past the end of the buffer, or too small for the level: nothing. */
   t.offset = 3584;
   // 3584 + 1024 = 4608 passes the buffer's 4096 bytes. The next offset, 8192, lies beyond the end
   // altogether, where the room left would wrap if it were worked out as an unsigned difference
   // first.
   EXPECT_FALSE(GLSurfaceTextureDownload(&ref, &t, nullptr));
   t.offset = 8192;
   EXPECT_FALSE(GLSurfaceTextureDownload(&ref, &t, nullptr));

   /* A box into plain memory, with its rows at the record's pitch. */
   std::vector<uint8> plain(4 * 16, 0xEE);
   GLSurfaceTransfer p = {};
   p.data = plain.data();
   p.size = (uint32)plain.size();
   p.rowPitch = 16;
   p.slicePitch = 64;
   const SurfaceBox box = { 4, 2, 0, 4, 4, 1 };
   ASSERT_TRUE(GLSurfaceTextureDownload(&ref, &p, &box));
   for (uint32 row = 0; row < 4; row++) {
      // The box starts at (4, 2) of a level with 64-byte rows, so its row 0 is at 2 x 64 + 16 =
      // 144 in the source and at 0 in the destination.
      EXPECT_TRUE(std::equal(plain.begin() + row * 16, plain.begin() + row * 16 + 16,
                             bytes.begin() + (2 + row) * 64 + 16)) << row;
   }

   /* A multisampled surface is resolved into its companion and read from there. */
   GLSurface *ms = Define(3, rgba, GLSURFACE_KIND_2D, 8, 8, 1, 1, 1, 0, 0,
                          GLSURFACE_MISC_MULTISAMPLE, 4);
   ASSERT_NE(ms, nullptr);
   GLTextureView *rt = GLTextureView_GetInternal(GLVIEW_RENDER_TARGET, ms, 0, 0, FALSE, FALSE);
   // Binds the multisampled surface for drawing so that the clear below writes its samples. The
   // companion is not touched by it, so the colour can be found only if the download resolves
   // first.
   ASSERT_NE(GLFBO_BindView(rt, GL_DRAW_FRAMEBUFFER), nullptr);
   const GLfloat color[4] = { 1.0f, 0.0f, 1.0f, 1.0f };
   ulvo_glClearBufferfv(GL_COLOR, 0, color);
   std::vector<uint8> resolved(8 * 8 * 4, 0);
   GLSurfaceTransfer m = {};
   m.data = resolved.data();
   m.size = (uint32)resolved.size();
   m.rowPitch = 32;
   m.slicePitch = 256;
   SurfaceImageRef msRef = { 3, 0, 0 };
   ASSERT_TRUE(GLSurfaceTextureDownload(&msRef, &m, nullptr));
   for (uint32 i = 0; i < resolved.size(); i += 4) {
      // Packs red, green and blue into one number to compare the texel at once; alpha is left out.
      ASSERT_EQ(resolved[i] << 16 | resolved[i + 1] << 8 | resolved[i + 2], 0xFF00FF) << i;
   }
   /* A box of it too: samples cannot be read, the resolved image can. */
   std::fill(resolved.begin(), resolved.end(), 0);
   const SurfaceBox corner = { 6, 6, 0, 2, 2, 1 };
   m.rowPitch = 8;
   m.slicePitch = 16;
   // The pitches now describe the 2 x 2 box: 8 bytes a row and 16 in all. The rest of the vector
   // stays as it was, so just the first 16 bytes are compared.
   ASSERT_TRUE(GLSurfaceTextureDownload(&msRef, &m, &corner));
   EXPECT_EQ(std::vector<uint8>(resolved.begin(), resolved.begin() + 16),
             (std::vector<uint8>{ 255, 0, 255, 255, 255, 0, 255, 255, 255, 0, 255, 255, 255, 0,
                                  255, 255 }));
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


// An upload can take its bytes from a transfer instead of an image. The extra offset then says
// where in the transfer the box's first texel is, on top of the transfer's own offset, and each
// range is checked before anything is uploaded.
TEST_F(GLResourceTest, UploadsTakeTransfersFromTheirExtraOffset)
{
   ASSERT_TRUE(Begin());
   const uint32 rgba = SVGA3D_R8G8B8A8_UNORM;
   ASSERT_NE(Define(1, rgba, GLSURFACE_KIND_2D, 16, 16), nullptr);
   GLSurface *buffer = Define(2, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 4096, 1, 1, 1, 1, 5);
   ASSERT_NE(buffer, nullptr);
   SurfaceImageRef ref = { 1, 0, 0 };
   // Reads the whole level again at each call, so the same check serves after each upload,
   // including those that must change nothing.
   auto level = [&] {
      std::vector<uint8> out(1024);
      EXPECT_TRUE(GLSurfaceTextureReadImage(&ref, out.data(), 64, 1024, out.size(), nullptr));
      return out;
   };

   /* A whole level held by a transfer buffer at an offset: straight from the buffer. */
   auto bytes = Pattern(1024, 41);
   ulvo_glNamedBufferSubData(buffer->glName, 512, 1024, bytes.data());
   GLSurfaceTransfer t = {};
   t.buffer = buffer;
   t.offset = 512;
   t.size = 1024;
   t.rowPitch = 64;
   t.slicePitch = 1024;
   t.format = rgba;
   const SurfaceCopyBox all = { 0, 0, 0, 16, 16, 1, 0, 0, 0 };
   // The image is null because the transfer supplies the data together with its format and
   // pitches.
   GLSurfaceTexture_Upload(&ref, 1, &t, 0, nullptr, &all);
   EXPECT_EQ(level(), bytes);

   /* A box of a whole-level transfer in plain memory, its first texel at the extra offset. */
   auto plain = Pattern(1024, 42);
   // Starts as a copy so that the pitches and format stay; buffer has to be cleared and offset set
   // to 0, as the data now begins at the pointer.
   GLSurfaceTransfer p = t;
   p.buffer = nullptr;
   p.offset = 0;
   p.data = plain.data();
   const SurfaceCopyBox box = { 4, 2, 0, 4, 4, 1, 0, 0, 0 };
   // 2 x 64 + 4 x 4 = 144 is texel (4, 2) of the level held in plain memory. Rows of the box are
   // still 64 bytes apart there, the pitch of the whole level.
   GLSurfaceTexture_Upload(&ref, 1, &p, 2 * 64 + 4 * 4, nullptr, &box);
   auto expected = bytes;
   for (uint32 row = 2; row < 6; row++) {
      std::copy_n(plain.begin() + row * 64 + 16, 16, expected.begin() + row * 64 + 16);
   }
   EXPECT_EQ(level(), expected);

   /*
    * Offsets past the transfer, a transfer outside its buffer, and a box
    * that would read past the transfer's end upload nothing.
    */
   GLSurfaceTexture_Upload(&ref, 1, &p, 1025, nullptr, &all);
   // 3584 + 1024 leaves the 4096-byte buffer. Together with the extra offset of 1025 in a
   // 1024-byte transfer it makes two messages of the same kind.
   t.offset = 3584;
   GLSurfaceTexture_Upload(&ref, 1, &t, 0, nullptr, &all);
   EXPECT_EQ(Count("does not hold offset"), 2u);
   // The start at 144 is inside the transfer, but a whole level from there needs 1024 bytes and
   // 880 are left.
   GLSurfaceTexture_Upload(&ref, 1, &p, 2 * 64 + 4 * 4, nullptr, &all);
   t.offset = 512;
   // The last three numbers are the source position. Starting at row 1 and taking 16 rows would
   // need 17 x 64 = 1088 bytes of 1024.
   const SurfaceCopyBox wide = { 0, 0, 0, 16, 16, 1, 0, 1, 0 };
   GLSurfaceTexture_Upload(&ref, 1, &t, 0, nullptr, &wide);
   EXPECT_EQ(Count("does not hold the box"), 2u);
   EXPECT_EQ(level(), expected);

   /*
    * A block-compressed box narrower than the transfer's rows has to be
    * repacked on the CPU: it is read through a mapping of the buffer.
    */
   ASSERT_NE(Define(3, SVGA3D_BC1_UNORM, GLSURFACE_KIND_2D, 8, 8), nullptr);
   SurfaceImageRef bc1 = { 3, 0, 0 };
   auto blocks = Pattern(32, 43);
   ulvo_glNamedBufferSubData(buffer->glName, 0, 32, blocks.data());
   GLSurfaceTransfer c = {};
   c.buffer = buffer;
   c.size = 32;
   c.rowPitch = 16;
   c.slicePitch = 32;
   c.format = SVGA3D_BC1_UNORM;
   const SurfaceCopyBox zero = { 0, 0, 0, 8, 8, 1, 0, 0, 0 };
   std::vector<uint8> zeros(32, 0);
   SDrawImage z = { SVGA3D_BC1_UNORM, 8, 8, 1, 16, 32, zeros.data() };
   GLSurfaceTexture_Upload(&bc1, 1, nullptr, 0, &z, &zero);
   // The right-hand column of blocks. The rows in the buffer are two blocks, 16 bytes, apart while
   // the box is one block wide; the extra offset of 8 steps over the left block.
   const SurfaceCopyBox right = { 4, 0, 0, 4, 8, 1, 0, 0, 0 };
   GLSurfaceTexture_Upload(&bc1, 1, &c, 8, nullptr, &right);
   std::vector<uint8> out(32, 0xEE);
   ASSERT_TRUE(GLSurfaceTextureReadImage(&bc1, out.data(), 16, 32, out.size(), nullptr));
   std::vector<uint8> want(32, 0);
   // The box covers the second block of each block row, at bytes 8 and 24 of the tight 32-byte
   // image. The left column keeps the zeros uploaded before.
   std::copy_n(blocks.begin() + 8, 8, want.begin() + 8);
   std::copy_n(blocks.begin() + 24, 8, want.begin() + 24);
   EXPECT_EQ(out, want);
   GLint mapped = -1;
   // Bound to the copy-read target so that looking at the buffer does not change the unpack
   // binding, which is checked next. A buffer left mapped could not be used by the GL, and one
   // left bound for unpacking would turn later client pointers into offsets.
   ulvo_glBindBuffer(GL_COPY_READ_BUFFER, buffer->glName);
   ulvo_glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_MAPPED, &mapped);
   EXPECT_EQ(mapped, GL_FALSE);
   GLint unpack = -1;
   ulvo_glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack);
   EXPECT_EQ(unpack, 0);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


// A read mapping of a small box should fetch as little as possible: just its blocks with sub-image
// reads, the whole level where those are broken. The caller sees the same block either way and has
// to step by the pitch it is given.
TEST_F(GLResourceTest, TextureMappingsReadOnlyWhatTheyNeed)
{
   ASSERT_TRUE(Begin());
   ASSERT_NE(Define(1, SVGA3D_BC1_UNORM, GLSURFACE_KIND_2D, 16, 16), nullptr);
   auto blocks = Pattern(128, 44);   /* 4 x 4 blocks of 8 bytes */
   SDrawImage image = { SVGA3D_BC1_UNORM, 16, 16, 1, 32, 128, blocks.data() };
   const SurfaceCopyBox all = { 0, 0, 0, 16, 16, 1, 0, 0, 0 };
   SurfaceImageRef ref = { 1, 0, 0 };
   GLSurfaceTexture_Upload(&ref, 1, nullptr, 0, &image, &all);
   // The box at (4, 4) is block column 1 of block row 1. With four blocks to a row that is block
   // 5, bytes 40 to 48.
   const std::vector<uint8> block(blocks.begin() + 5 * 8, blocks.begin() + 6 * 8);
   const SurfaceBox box = { 4, 4, 0, 4, 4, 1 };

   /* With sub-image reads only the box's block row comes back. */
   std::vector<GLsizei> reads;
   // Records the size of the destination given to the GL, which for a single BC1 block is 8 bytes.
   GLSlotWrap<ulvo_glGetCompressedTextureSubImage> sub(
      [&reads](GLuint t, GLint l, GLint x, GLint y, GLint z, GLsizei w, GLsizei h, GLsizei d,
               GLsizei n, void *p) {
         reads.push_back(n);
         GLSlotWrap<ulvo_glGetCompressedTextureSubImage>::Real()(t, l, x, y, z, w, h, d, n, p);
      });
   GLSlotWrap<ulvo_glGetCompressedTexImage> whole;
   KVRSurfaceMapping m;
   GLSurface_MapSurface(&ref, &box, GLSURFACE_MAP_READ, &m);
   ASSERT_NE(m.image.data, nullptr);
   EXPECT_EQ(reads, (std::vector<GLsizei>{ 8 }));
   EXPECT_EQ(std::vector<uint8>(m.image.data, m.image.data + 8), block);
   GLSurface_UnmapSurface(&m);

   /* Where sub-image reads are broken, the level is read and the pointer offset into it. */
   glManager.quirks.getTextureSubImageBroken = 1;
   GLSurface_MapSurface(&ref, &box, GLSURFACE_MAP_READ, &m);
   ASSERT_NE(m.image.data, nullptr);
   EXPECT_EQ(whole.Calls(), 1u);
   // The mapping points into a copy of the whole level, so its rows are four blocks of 8 bytes
   // apart.
   EXPECT_EQ(m.image.rowPitch, 32u);
   EXPECT_EQ(std::vector<uint8>(m.image.data, m.image.data + 8), block);
   GLSurface_UnmapSurface(&m);
   // Put back so that the checks below run under normal conditions, and so that other code reading
   // the global quirks is not affected.
   glManager.quirks.getTextureSubImageBroken = 0;
   EXPECT_EQ(reads.size(), 1u);

   /* A reference or box outside the surface maps nothing. */
   const SurfaceBox outside = { 12, 12, 0, 8, 8, 1 };
   GLSurface_MapSurface(&ref, &outside, GLSURFACE_MAP_READ, &m);
   EXPECT_EQ(m.image.data, nullptr);
   const SurfaceImageRef badMip = { 1, 0, 3 };
   GLSurface_MapSurface(&badMip, &box, GLSURFACE_MAP_READ, &m);
   EXPECT_EQ(m.image.data, nullptr);
   // The manager keeps a record of the mapping in progress. A refused request must leave it clear,
   // or a later mapping would find one still open.
   EXPECT_FALSE(glManager.mapping.active);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


// Write mappings hand out memory and upload it when they are unmapped. The parts check a
// discarding box, the shared upload ring, a transfer larger than the ring, and a mip hidden by a
// LOD clamp.
TEST_F(GLResourceTest, WriteMappingsGoBackOnUnmap)
{
   ASSERT_TRUE(Begin());
   const uint32 rgba = SVGA3D_R8G8B8A8_UNORM;
   ASSERT_NE(Define(1, rgba, GLSURFACE_KIND_2D, 16, 16), nullptr);
   auto bytes = Pattern(1024, 45);
   SDrawImage image = { rgba, 16, 16, 1, 64, 1024, bytes.data() };
   const SurfaceCopyBox all = { 0, 0, 0, 16, 16, 1, 0, 0, 0 };
   SurfaceImageRef ref = { 1, 0, 0 };
   GLSurfaceTexture_Upload(&ref, 1, nullptr, 0, &image, &all);
   auto level = [](uint32 sid, uint32 mip, size_t n) {
      std::vector<uint8> out(n);
      SurfaceImageRef r = { sid, 0, mip };
      // Finds the pitch from the byte count, which works for square levels of four-byte texels:
      // 1024 bytes are 256 texels, 16 a side, 64 bytes a row.
      uint32 pitch = (uint32)std::lround(std::sqrt(n / 4.0)) * 4;
      EXPECT_TRUE(GLSurfaceTextureReadImage(&r, out.data(), pitch, (uint32)n, n, nullptr));
      return out;
   };

   /* A discarding write mapping reads nothing back and uploads its box on unmap. */
   {
      GLSlotWrap<ulvo_glGetTextureSubImage> sub;
      GLSlotWrap<ulvo_glGetTexImage> whole;
      const SurfaceBox box = { 2, 2, 0, 4, 4, 1 };
      KVRSurfaceMapping m;
      GLSurface_MapSurface(&ref, &box, GLSURFACE_MAP_WRITE | GLSURFACE_MAP_DISCARD_RANGE, &m);
      ASSERT_NE(m.image.data, nullptr);
      // A discarding write promises to fill the box, so reading the old texels would be wasted;
      // neither kind of read may happen, on mapping or on unmapping.
      EXPECT_EQ(sub.Calls() + whole.Calls(), 0u);
      EXPECT_EQ(m.image.rowPitch, 16u);
      for (uint32 row = 0; row < 4; row++) {
         memset(m.image.data + row * m.image.rowPitch, 0xA0 + row, 16);
      }
      GLSurface_UnmapSurface(&m);
      EXPECT_EQ(sub.Calls() + whole.Calls(), 0u);
   }
   auto expected = bytes;
   for (uint32 row = 0; row < 4; row++) {
      // Row 0 of the box is row 2 of the level, and x = 2 is 8 bytes in. Everything else keeps the
      // first upload's bytes.
      memset(expected.data() + (2 + row) * 64 + 8, 0xA0 + row, 16);
   }
   EXPECT_EQ(level(1, 0, 1024), expected);
   EXPECT_FALSE(glManager.mapping.active);

   /*
    * Uploads share a ring: two 6 MiB transfers follow each other, and a
    * third that would pass the end of the 16 MiB buffer starts again at 0,
    * discarding the whole buffer.
    */
   GLSurface_TransferExit();
   // Starting the transfer buffers afresh puts the ring at offset 0, so the offsets below do not
   // depend on what the test uploaded earlier.
   GLSurface_TransferInit();
   ASSERT_NE(Define(2, rgba, GLSURFACE_KIND_2D, 1024, 1536), nullptr);
   SurfaceImageRef big = { 2, 0, 0 };
   const SurfaceBox bigBox = { 0, 0, 0, 1024, 1536, 1 };
   std::vector<std::pair<GLintptr, GLbitfield>> maps;
   GLSlotWrap<ulvo_glMapNamedBufferRange> mapRange(
      [&maps](GLuint b, GLintptr o, GLsizeiptr n, GLbitfield access) {
         maps.emplace_back(o, access);
         return GLSlotWrap<ulvo_glMapNamedBufferRange>::Real()(b, o, n, access);
      });
   // Each box is 1024 x 1536 x 4 bytes, 6 MiB. They start at 0 and 6 MiB; a third at 12 MiB would
   // end at 18, past the 16 MiB buffer, and so goes back to 0.
   for (uint32 i = 0; i < 3; i++) {
      KVRSurfaceMapping m;
      GLSurface_MapSurface(&big, &bigBox, GLSURFACE_MAP_WRITE | GLSURFACE_MAP_DISCARD_RANGE, &m);
      ASSERT_NE(m.image.data, nullptr);
      memset(m.image.data, 0x10 * (i + 1), 16);
      GLSurface_UnmapSurface(&m);
   }
   ASSERT_EQ(maps.size(), 3u);
   EXPECT_EQ(glManager.transferSlots[1].capacity, 0x1000000u);
   EXPECT_EQ(maps[0].first, 0);
   EXPECT_TRUE(maps[0].second & GL_MAP_INVALIDATE_BUFFER_BIT);
   EXPECT_EQ(maps[1].first, 6 * 1024 * 1024);
   // The second range has not been used since the buffer was last discarded, so it can be mapped
   // without waiting for the GL. Invalidating the buffer here would lose the first transfer's
   // bytes.
   EXPECT_TRUE(maps[1].second & GL_MAP_UNSYNCHRONIZED_BIT);
   EXPECT_FALSE(maps[1].second & GL_MAP_INVALIDATE_BUFFER_BIT);
   EXPECT_EQ(maps[2].first, 0);
   EXPECT_TRUE(maps[2].second & GL_MAP_INVALIDATE_BUFFER_BIT);
   // Just the first 16 bytes of each mapping were written, so those alone are compared. 0x30 is
   // the third fill: the wrapped transfer arrived last and whole.
   std::vector<uint8> corner(16);
   SurfaceImageRef bigRef = { 2, 0, 0 };
   const SurfaceBox first = { 0, 0, 0, 4, 1, 1 };
   ASSERT_TRUE(GLSurfaceTextureReadImage(&bigRef, corner.data(), 16, 16, 16, &first));
   EXPECT_EQ(corner, std::vector<uint8>(16, 0x30));
   GLSurface_HostDestroy(2);

   /* A slot grown past 16 MiB lives only as long as its mapping. */
   ASSERT_NE(Define(3, rgba, GLSURFACE_KIND_2D, 2048, 2304), nullptr);
   SurfaceImageRef huge = { 3, 0, 0 };
   const SurfaceBox hugeBox = { 0, 0, 0, 2048, 2304, 1 };
   KVRSurfaceMapping m;
   GLSurface_MapSurface(&huge, &hugeBox, GLSURFACE_MAP_WRITE | GLSURFACE_MAP_DISCARD_RANGE, &m);
   ASSERT_NE(m.image.data, nullptr);
   // 2048 x 2304 x 4 is 18 MiB, more than the ring's usual 16. The buffer is made as large as this
   // one transfer needs and let go at the unmap.
   EXPECT_EQ(glManager.transferSlots[1].capacity, 2048u * 2304 * 4);
   GLSurface_UnmapSurface(&m);
   EXPECT_EQ(glManager.transferSlots[1].buffer, nullptr);
   GLSurface_HostDestroy(3);

   /* Under a LOD clamp of 2, a write mapping of mip 0 changes nothing. */
   GLSurface *clamped = Define(4, rgba, GLSURFACE_KIND_2D, 16, 16, 1, 3, 1, 0, 0,
                               GLSURFACE_MISC_LOD_CLAMP);
   ASSERT_NE(clamped, nullptr);
   SurfaceImageRef c0 = { 4, 0, 0 };
   GLSurfaceTexture_Upload(&c0, 1, nullptr, 0, &image, &all);
   // The contents go in before the clamp is set, as an upload to mip 0 may be dropped afterwards.
   // The mapping still has to return memory the caller can write to; its bytes are then thrown
   // away.
   GLSurfaceTexture_SetMinLOD(clamped, 2.0f);
   const SurfaceBox whole = { 0, 0, 0, 16, 16, 1 };
   GLSurface_MapSurface(&c0, &whole, GLSURFACE_MAP_WRITE | GLSURFACE_MAP_DISCARD_RANGE, &m);
   ASSERT_NE(m.image.data, nullptr);
   memset(m.image.data, 0, 1024);
   GLSurface_UnmapSurface(&m);
   EXPECT_EQ(level(4, 0, 1024), bytes);

   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


// The caller of a mapping sees the guest's form of a pixel although the texture holds another. The
// write is converted on unmap and the read converted back, and the 64 values have to survive both.
TEST_F(GLResourceTest, MappingsConvertFormatsTheGLKeepsWider)
{
   ASSERT_TRUE(Begin());
   /* Luminance-alpha 4:4 is kept as two bytes a pixel. */
   GLSurface *s = Define(1, SVGA3D_LUMINANCE4_ALPHA4, GLSURFACE_KIND_2D, 8, 8);
   ASSERT_NE(s, nullptr);
   ASSERT_TRUE(s->glDesc.needsConversion);
   SurfaceImageRef ref = { 1, 0, 0 };
   const SurfaceBox box = { 0, 0, 0, 8, 8, 1 };
   KVRSurfaceMapping m;
   GLSurface_MapSurface(&ref, &box, GLSURFACE_MAP_WRITE | GLSURFACE_MAP_DISCARD_RANGE, &m);
   ASSERT_NE(m.image.data, nullptr);
   // Eight pixels of one byte: the pitch belongs to the guest's format and not to the stored one,
   // whose rows take 16 bytes.
   EXPECT_EQ(m.image.rowPitch, 8u);
   for (uint32 i = 0; i < 64; i++) {
      // The lower four bits run through all 16 values while the upper four stay set, so a mix-up
      // of the two halves would be seen.
      m.image.data[i] = (uint8)(0xF0 | (i & 0xF));
   }
   GLSurface_UnmapSurface(&m);
   GLSurface_MapSurface(&ref, &box, GLSURFACE_MAP_READ, &m);
   ASSERT_NE(m.image.data, nullptr);
   for (uint32 i = 0; i < 64; i++) {
      ASSERT_EQ(m.image.data[i], (uint8)(0xF0 | (i & 0xF))) << i;
   }
   GLSurface_UnmapSurface(&m);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


// The direct paths skip the mapping when a transfer takes few GL calls and no conversion. A false
// return means that nothing was done and that the caller has to use the mapping path.
TEST_F(GLResourceTest, DirectTransfersDeclineWhatTheyCannotDoInFewCalls)
{
   ASSERT_TRUE(Begin());
   const uint32 rgba = SVGA3D_R8G8B8A8_UNORM;
   GLSurface *staging = Define(1, rgba, GLSURFACE_KIND_2D, 64, 64, 1, 1, 1, 6);
   ASSERT_NE(staging, nullptr);
   ASSERT_TRUE(staging->glFlags & GLSURFACE_STAGING);
   SurfaceImageRef ref = { 1, 0, 0 };
   auto bytes = Pattern(64 * 64 * 4, 46);
   SDrawImage image = { rgba, 64, 64, 1, 256, 256 * 64, bytes.data() };
   GLSlotWrap<ulvo_glNamedBufferSubData> writes;

   /* 40 rows narrower than the surface would take 40 writes: declined. */
   const SurfaceCopyBox narrow = { 0, 0, 0, 32, 40, 1, 0, 0, 0 };
   // Each row would leave a gap of 32 texels in the staging buffer, so rows cannot be joined into
   // one write. The count of 0 shows that the refusal comes before the first write.
   EXPECT_FALSE(GLSurface_UploadDirect(&image, staging, &ref, &narrow));
   EXPECT_EQ(writes.Calls(), 0u);
   /* 40 full rows with the staging pitch are one write. */
   const SurfaceCopyBox full = { 0, 8, 0, 64, 40, 1, 0, 8, 0 };
   // The rows are as wide as the surface and their pitch of 256 is the same on both sides, so 40
   // rows form one run of 10240 bytes.
   EXPECT_TRUE(GLSurface_UploadDirect(&image, staging, &ref, &full));
   EXPECT_EQ(writes.Calls(), 1u);
   uint32 rowPitch = 0, slicePitch = 0;
   // Asks the renderer where row 8 lies in the staging buffer, so that the check does not assume a
   // layout of its own.
   const uint64 at = GLSurface_StagingOffset(staging, 0, 0, 8, 0, &rowPitch, &slicePitch);
   std::vector<uint8> got(40 * 256);
   ulvo_glGetNamedBufferSubData(staging->glName, (GLintptr)at, (GLsizeiptr)got.size(),
                                got.data());
   EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 8 * 256));

   /* A texture of a format the GL keeps in another form needs the mapping path. */
   GLSurface *converted = Define(2, SVGA3D_LUMINANCE4_ALPHA4, GLSURFACE_KIND_2D, 8, 8);
   ASSERT_NE(converted, nullptr);
   SurfaceImageRef cref = { 2, 0, 0 };
   std::vector<uint8> la(64, 0x5A);
   SDrawImage laImage = { SVGA3D_LUMINANCE4_ALPHA4, 8, 8, 1, 8, 64, la.data() };
   const SurfaceCopyBox laBox = { 0, 0, 0, 8, 8, 1, 0, 0, 0 };
   // A direct copy would store the guest's one-byte pixels as they are, while the texture holds
   // two bytes for each.
   EXPECT_FALSE(GLSurface_UploadDirect(&laImage, converted, &cref, &laBox));
   EXPECT_FALSE(GLSurface_DownloadDirect(converted, &cref, &laImage, &laBox));

   /* A plain texture goes straight both ways. */
   GLSurface *tex = Define(3, rgba, GLSURFACE_KIND_2D, 64, 64);
   SurfaceImageRef tref = { 3, 0, 0 };
   // The source and the destination are both at (4, 4), so the same box serves the upload and the
   // download.
   const SurfaceCopyBox box = { 4, 4, 0, 8, 8, 1, 4, 4, 0 };
   EXPECT_TRUE(GLSurface_UploadDirect(&image, tex, &tref, &box));
   std::vector<uint8> back(64 * 64 * 4, 0);
   SDrawImage out = { rgba, 64, 64, 1, 256, 256 * 64, back.data() };
   EXPECT_TRUE(GLSurface_DownloadDirect(tex, &tref, &out, &box));
   for (uint32 row = 4; row < 12; row++) {
      // Eight texels from x = 4 are bytes 16 to 48 of a 256-byte row.
      EXPECT_TRUE(std::equal(back.begin() + row * 256 + 16, back.begin() + row * 256 + 48,
                             bytes.begin() + row * 256 + 16)) << row;
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


// A copy uses glCopyImageSubData where the two layouts allow it, can be sent through transfer
// memory, and is given up with one message where no conversion exists.
TEST_F(GLResourceTest, TextureCopiesTakeTheCheapestPath)
{
   ASSERT_TRUE(Begin());
   /* 16-byte texels against 16-byte blocks of the same grid: copy-image. */
   ASSERT_NE(Define(1, SVGA3D_R32G32B32A32_UINT, GLSURFACE_KIND_2D, 4, 4), nullptr);
   // 16 x 16 of BC2 is 4 x 4 blocks of 16 bytes, the same grid as the 4 x 4 texels of surface 1.
   // The box is given in that grid, and the bytes are copied without being interpreted.
   ASSERT_NE(Define(2, SVGA3D_BC2_UNORM, GLSURFACE_KIND_2D, 16, 16), nullptr);
   auto bytes = Pattern(256, 47);
   SDrawImage image = { SVGA3D_R32G32B32A32_UINT, 4, 4, 1, 64, 256, bytes.data() };
   const SurfaceCopyBox all = { 0, 0, 0, 4, 4, 1, 0, 0, 0 };
   SurfaceImageRef a = { 1, 0, 0 }, b = { 2, 0, 0 };
   GLSurfaceTexture_Upload(&a, 1, nullptr, 0, &image, &all);
   {
      GLSlotWrap<ulvo_glCopyImageSubData> copies;
      GLSurface_CopyRegion(&a, &b, &all);
      EXPECT_EQ(copies.Calls(), 1u);
   }
   uint32 size = 0;
   uint8 *out = GLSurface_SerializeImage(&b, &size);
   ASSERT_NE(out, nullptr);
   EXPECT_EQ(std::vector<uint8>(out, out + size), bytes);
   KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, out);

   /* Layouts copy-image cannot take go through transfer memory. */
   ASSERT_NE(Define(3, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 8, 8), nullptr);
   ASSERT_NE(Define(4, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 8, 8), nullptr);
   auto rgba = Pattern(256, 48);
   SDrawImage ri = { SVGA3D_R8G8B8A8_UNORM, 8, 8, 1, 32, 256, rgba.data() };
   const SurfaceCopyBox whole = { 0, 0, 0, 8, 8, 1, 0, 0, 0 };
   SurfaceImageRef c = { 3, 0, 0 }, d = { 4, 0, 0 };
   GLSurfaceTexture_Upload(&c, 1, nullptr, 0, &ri, &whole);
   // The first three numbers are the destination and the last three the source, so the upper left
   // quarter goes into the lower right one.
   const SurfaceCopyBox part = { 4, 4, 0, 4, 4, 1, 0, 0, 0 };
   GLSurfaceTexture_CopyViaTransfer(&c, &d, 1, &part);
   std::vector<uint8> got(256, 0xEE);
   ASSERT_TRUE(GLSurfaceTextureReadImage(&d, got.data(), 32, 256, 256, nullptr));
   // The rest of surface 4 was not written and has no defined contents, so just the box is
   // compared.
   for (uint32 row = 0; row < 4; row++) {
      EXPECT_TRUE(std::equal(got.begin() + (4 + row) * 32 + 16, got.begin() + (4 + row) * 32 + 32,
                             rgba.begin() + row * 32)) << row;
   }

   /*
    * A pair of formats that nothing converts, neither a draw nor the CPU (a
    * compressed image into depth), leaves the destination as it was,
    * reported once, and the process runs on.
    */
   const uint32 from = SVGA3D_BC4_UNORM, to = SVGA3D_D32_FLOAT;
   // Makes sure that the pair really has no conversion; with one, the checks below would be about
   // something else.
   ASSERT_FALSE(SVGA3dSurface_CanConvertFormats(from, to));
   ASSERT_NE(Define(5, from, GLSURFACE_KIND_2D, 8, 8), nullptr);
   ASSERT_NE(Define(6, to, GLSURFACE_KIND_2D, 8, 8, 1, 1, 1, 0, kDS), nullptr);
   SurfaceImageRef e = { 5, 0, 0 }, f = { 6, 0, 0 };
   // Gives the destination known contents, so that being left as it was can be checked as all
   // zeros.
   GLSurface_Zero(GLSurface_Lookup(6));
   GLSurface_Copy(&e, &f, &whole);
   GLSurface_Copy(&e, &f, &whole);
   out = GLSurface_SerializeImage(&f, &size);
   ASSERT_NE(out, nullptr);
   // Counts zero bytes and compares with the size, which covers the whole image in one step.
   EXPECT_EQ(std::count(out, out + size, 0), (long)size);
   KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, out);
   EXPECT_EQ(Count("GLManager: Unhandled blt: srcFormat="), 1u);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


// Copies of whole surfaces, between textures and staging buffers in each direction used below, and
// from one part of a level to another.
TEST_F(GLResourceTest, WholeStagingAndInPlaceCopies)
{
   ASSERT_TRUE(Begin());
   const uint32 rgba = SVGA3D_R8G8B8A8_UNORM;
   /* Every level of every layer. */
   GLSurface *a = Define(1, rgba, GLSURFACE_KIND_2D, 8, 8, 1, 2, 2);
   GLSurface *b = Define(2, rgba, GLSURFACE_KIND_2D, 8, 8, 1, 2, 2);
   ASSERT_TRUE(a != nullptr && b != nullptr);
   for (uint32 layer = 0; layer < 2; layer++) {
      for (uint32 mip = 0; mip < 2; mip++) {
         const uint32 w = 8 >> mip;
         // Each of the four images has its own seed from 50 to 53, so a copy that mixed layers and
         // mips would differ.
         auto bytes = Pattern(w * w * 4, 50 + layer * 2 + mip);
         SDrawImage image = { rgba, w, w, 1, w * 4, w * w * 4, bytes.data() };
         const SurfaceCopyBox all = { 0, 0, 0, w, w, 1, 0, 0, 0 };
         SurfaceImageRef ref = { 1, layer, mip };
         GLSurfaceTexture_Upload(&ref, 1, nullptr, 0, &image, &all);
      }
   }
   GLSurface_CopyWhole(a, b);
   for (uint32 layer = 0; layer < 2; layer++) {
      for (uint32 mip = 0; mip < 2; mip++) {
         EXPECT_EQ(GLTestSerializedImage(2, layer, mip), GLTestSerializedImage(1, layer, mip))
            << layer << " " << mip;
      }
   }

   /* Texture to staging, staging to staging, staging to texture. */
   GLSurface *s1 = Define(3, rgba, GLSURFACE_KIND_2D, 8, 8, 1, 1, 1, 6);
   GLSurface *s2 = Define(4, rgba, GLSURFACE_KIND_2D, 8, 8, 1, 1, 1, 6);
   ASSERT_NE(Define(5, rgba, GLSURFACE_KIND_2D, 8, 8), nullptr);
   ASSERT_TRUE(s1 != nullptr && s2 != nullptr && (s1->glFlags & GLSURFACE_STAGING));
   const SurfaceCopyBox box = { 0, 0, 0, 8, 8, 1, 0, 0, 0 };
   const SurfaceImageRef tex = { 1, 0, 0 }, st1 = { 3, 0, 0 }, st2 = { 4, 0, 0 }, out = { 5, 0, 0 };
   GLSurface_Copy(&tex, &st1, &box);
   // Buffer to buffer, between two texture copies. The final comparison of surface 5 with surface
   // 1 checks all three steps, as an error in any one would carry through.
   GLSurface_Copy(&st1, &st2, &box);
   GLSurface_Copy(&st2, &out, &box);
   EXPECT_EQ(GLTestSerializedImage(5, 0, 0), GLTestSerializedImage(1, 0, 0));

   /* A box moved inside one level. */
   const SurfaceCopyBox move = { 4, 4, 0, 4, 4, 1, 0, 0, 0 };
   // Taken before the copy, because source and destination are the same level and the original
   // cannot be read afterwards.
   const std::vector<uint8> before = GLTestSerializedImage(5, 0, 0);
   GLSurface_CopyWithin(GLSurface_Lookup(5), 0, &move);
   const std::vector<uint8> after = GLTestSerializedImage(5, 0, 0);
   for (uint32 row = 0; row < 8; row++) {
      for (uint32 x = 0; x < 8; x++) {
         const bool moved = row >= 4 && x >= 4;
         // from is meant for texels inside the moved quarter. Elsewhere the unsigned subtraction
         // wraps, which does no harm because the value is then not used.
         const uint32 at = row * 32 + x * 4, from = (row - 4) * 32 + (x - 4) * 4;
         EXPECT_TRUE(std::equal(after.begin() + at, after.begin() + at + 4,
                                before.begin() + (moved ? from : at))) << row << " " << x;
      }
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


// A buffer transfer to a volume goes up in one call when its slices follow each other without
// gaps, and slice by slice otherwise. Either way the same texels have to arrive.
TEST_F(GLResourceTest, BufferTransfersUploadInOneCallWhenSlicesAreTight)
{
   ASSERT_TRUE(Begin());
   const uint32 rgba = SVGA3D_R8G8B8A8_UNORM;
   ASSERT_NE(Define(1, rgba, GLSURFACE_KIND_VOLUME, 8, 8, 4), nullptr);
   GLSurface *buffer = Define(2, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 8192, 1, 1, 1, 1, 5);
   ASSERT_NE(buffer, nullptr);
   SurfaceImageRef ref = { 1, 0, 0 };
   const SurfaceBox box = { 0, 0, 0, 8, 8, 4 };
   struct Row {
      uint32 slicePitch;
      unsigned uploads;
   };
   // A slice is 8 rows of 32 bytes, 256. The first pitch is exactly that; the second adds 64 bytes
   // of padding, so four slices take four calls.
   for (const Row &r : { Row{ 8 * 32, 1 }, Row{ 8 * 32 + 64, 4 } }) {
      SCOPED_TRACE(r.slicePitch);
      auto bytes = Pattern(8192, r.slicePitch);
      ulvo_glNamedBufferSubData(buffer->glName, 0, 8192, bytes.data());
      GLSlotWrap<ulvo_glTexSubImage3D> uploads;
      GLSurface_TransferFromBuffer(buffer, 128, 32, r.slicePitch, &ref, &box);
      EXPECT_EQ(uploads.Calls(), r.uploads);
      std::vector<uint8> got(1024);
      ASSERT_TRUE(GLSurfaceTextureReadImage(&ref, got.data(), 32, 256, got.size(), nullptr));
      for (uint32 z = 0; z < 4; z++) {
         // The padding must not be uploaded: slice z starts at 128 + z x slicePitch in the buffer
         // and at z x 256 in the tight read-back.
         EXPECT_TRUE(std::equal(got.begin() + z * 256, got.begin() + z * 256 + 256,
                                bytes.begin() + 128 + z * r.slicePitch)) << z;
      }
   }
   /* A box that would read past the buffer's end uploads nothing. */
   GLSlotWrap<ulvo_glTexSubImage3D> uploads;
   // The box needs 4 x 256 bytes from 8000 on and would end at 9024, past the buffer's 8192.
   GLSurface_TransferFromBuffer(buffer, 8000, 32, 256, &ref, &box);
   EXPECT_EQ(uploads.Calls(), 0u);
   EXPECT_EQ(Count("the box leaves the buffer"), 1u);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


/*
 * The conversions between the guest's and the GL's forms of a pixel, both
 * ways, each row a guest value and the stored one.
 */
struct ConversionRow {
   uint32 format;
   // Bytes a pixel takes in the guest's form and in the stored one. Where they differ the
   // conversion changes the length of the data, so buffers have to be sized for the larger form.
   uint32 guestBytes, storedBytes;
   // Both are little-endian values; a format of one or two bytes uses the low ones.
   uint32 guest, stored;
   uint32 backToGuest;   /* what the stored value converts back into */
};

// The conversions work on plain memory, so this needs no context or fixture. It sets an extension
// flag itself instead of asking the GL.
TEST(GLStorageConversion, BothWays)
{
   // In D15S1 the lowest bit is the stencil, widened to 0xFF, and the 15 depth bits fill 24.
   // Signed channels move by half their range: a 10-bit 0 becomes 0x200, and the byte 0x78 becomes
   // 0xF8. CxV8U8 gains the third component, full at u = v = 0. D24S8 moves its stencil from the
   // top byte to the bottom.
   const ConversionRow rows[] = {
      { SVGA3D_Z_D15S1, 2, 4, 0xFFFF, 0xFFFFFFFF, 0xFFFF },
      { SVGA3D_Z_D15S1, 2, 4, 0x0000, 0x00000000, 0x0000 },
      { SVGA3D_Z_D15S1, 2, 4, 0x0001, 0x000000FF, 0x0001 },
      { SVGA3D_CxV8U8, 2, 4, 0x0000, 0x007F0000, 0x0000 },
      { SVGA3D_CxV8U8, 2, 4, 0x007F, 0x0000007F, 0x007F },   /* u = 1: no third channel */
      { SVGA3D_LUMINANCE4_ALPHA4, 1, 2, 0xF1, 0xFF11, 0xF1 },
      { SVGA3D_A2W10V10U10, 4, 4, 0x00000000, 0x20080200, 0x00000000 },
      { SVGA3D_X8L8V8U8, 4, 4, 0x00FF8000, 0x00FF0080, 0x00FF8000 },
      { SVGA3D_BUMPX8L8V8U8, 4, 4, 0x12345678, 0x1234D6F8, 0x12345678 },
      { SVGA3D_D24_UNORM_S8_UINT, 4, 4, 0xAB123456, 0x123456AB, 0xAB123456 },
      { SVGA3D_R5G6B5, 2, 4, 0xF81F, 0x00FF00FF, 0xF81F },
      { SVGA3D_R8G8B8A8_UNORM, 4, 4, 0x11223344, 0x11223344, 0x11223344 },
   };
   // Without this extension the GL is not taken to have a 5-6-5 format, and such pixels are
   // widened to four bytes. The flag is global, so the old value is put back at the end.
   const uint8 saved = ulvoExt_GL_ARB_es2_compatibility.supported;
   ulvoExt_GL_ARB_es2_compatibility.supported = 0;
   for (const ConversionRow &r : rows) {
      SCOPED_TRACE(SVGA3dUtil_FormatName(r.format));
      /* Three pixels, so that the in-place order of the widening ones counts. */
      uint8 buffer[12] = {};
      for (uint32 i = 0; i < 3; i++) {
         memcpy(buffer + i * r.guestBytes, &r.guest, r.guestBytes);
      }
      // The data grows in place. Going from two to four bytes, writing pixel 0 first would cover
      // guest pixel 1 before it is read, so the work has to run from the last pixel back.
      // Shrinking needs the other direction.
      GLSurface_ConvertToStorage(r.format, buffer, 3);
      for (uint32 i = 0; i < 3; i++) {
         // Cleared first because fewer than four bytes may be copied into it.
         uint32 v = 0;
         memcpy(&v, buffer + i * r.storedBytes, r.storedBytes);
         EXPECT_EQ(v, r.stored) << i;
      }
      GLSurface_ConvertFromStorage(r.format, buffer, 3);
      for (uint32 i = 0; i < 3; i++) {
         uint32 v = 0;
         memcpy(&v, buffer + i * r.guestBytes, r.guestBytes);
         EXPECT_EQ(v, r.backToGuest) << i;
      }
   }

   /* Every 5-6-5 value comes back unchanged after one round trip. */
   std::vector<uint8> all(65536 * 4);
   for (uint32 v = 0; v < 65536; v++) {
      const uint16 w = (uint16)v;
      memcpy(all.data() + 2 * v, &w, 2);
   }
   // Widening 5 or 6 bits to 8 and cutting back has to give the old value for all 65536 inputs, or
   // a mapping that is read and written again would slowly change the image.
   GLSurface_ConvertToStorage(SVGA3D_B5G6R5_UNORM, all.data(), 65536);
   GLSurface_ConvertFromStorage(SVGA3D_B5G6R5_UNORM, all.data(), 65536);
   uint32 changed = 0;
   for (uint32 v = 0; v < 65536; v++) {
      uint16 w;
      memcpy(&w, all.data() + 2 * v, 2);
      changed += w != v;
   }
   EXPECT_EQ(changed, 0u);

   /* Where the GL keeps 5-6-5 itself, the data stays as it is. */
   ulvoExt_GL_ARB_es2_compatibility.supported = 1;
   // One pixel and two bytes after it. A widening would write over 0xAA and 0xBB, so all four
   // bytes have to stay.
   uint8 native[4] = { 0x1F, 0xF8, 0xAA, 0xBB };
   GLSurface_ConvertToStorage(SVGA3D_R5G6B5, native, 1);
   EXPECT_EQ(std::vector<uint8>(native, native + 4), (std::vector<uint8>{ 0x1F, 0xF8, 0xAA, 0xBB }));
   ulvoExt_GL_ARB_es2_compatibility.supported = saved;
}


// Covers how mips are made for each filter value and how write tracking follows. Blits are
// recorded to see which path was taken, and generations show which images count as written.
TEST_F(GLResourceTest, MipGenerationByFilter)
{
   ASSERT_TRUE(Begin());
   const uint32 rgba = SVGA3D_R8G8B8A8_UNORM;
   GLSurface *s = Define(1, rgba, GLSURFACE_KIND_2D, 16, 16, 1, 5, 2);
   ASSERT_NE(s, nullptr);
   // A single colour keeps its value under any averaging, so the last level can be compared
   // exactly whatever filter the GL uses.
   std::vector<uint8> red(16 * 16 * 4 * 2);
   for (size_t i = 0; i < red.size(); i += 4) {
      red[i] = 0xFF;
      red[i + 3] = 0xFF;
   }
   SDrawImage image = { rgba, 16, 16, 1, 64, 1024, red.data() };
   SurfaceCopyBox all = { 0, 0, 0, 16, 16, 1, 0, 0, 0 };
   SurfaceImageRef ref = { 1, 0, 0 };
   GLSurfaceTexture_Upload(&ref, 2, nullptr, 0, &image, &all);
   GLTextureView *srv = View(GLVIEW_SHADER_RESOURCE, 1, rgba, GLVIEW_DIM_2D, 0, 5, 0, 2);
   ASSERT_NE(srv, nullptr);
   // Done after the upload, so the generations start at 1 and later changes come from the mip
   // generation alone.
   Track(s);
   /* Both layers of mip 0 at generation 1, of the further mips at g. */
   auto generated = [](uint64 g) {
      std::vector<std::vector<uint64>> want(5, std::vector<uint64>(2, g));
      want[0] = { 1, 1 };
      return want;
   };

   /* Framebuffer blits, recorded as (source rectangle, destination rectangle, filter). */
   std::vector<std::vector<GLint>> blits;
   using Blits = GLSlotWrap<ulvo_glBlitFramebuffer>;
   Blits wrap([&](GLint x0, GLint y0, GLint x1, GLint y1, GLint u0, GLint v0, GLint u1, GLint v1,
                  GLbitfield mask, GLenum filter) {
      blits.push_back({ x0, y0, x1, y1, u0, v0, u1, v1, (GLint)filter });
      Blits::Real()(x0, y0, x1, y1, u0, v0, u1, v1, mask, filter);
   });

   /* Filters 0 and 4 do nothing. */
   for (uint32 filter : { 0u, 4u }) {
      GLSurfaceTexture_GenerateMips(srv, s, filter);
   }
   EXPECT_EQ(Generations(s), generated(1));
   EXPECT_TRUE(blits.empty());

   /* Filter 1 blits every layer with nearest filtering, level from level. */
   GLSurfaceTexture_GenerateMips(srv, s, 1);
   // Four further mips of two layers give eight blits. The layer runs faster than the level: blits
   // 2 and 3 both go from 8 x 8 to 4 x 4.
   ASSERT_EQ(blits.size(), 8u);
   for (uint32 i = 0; i < blits.size(); i++) {
      const GLint from = 16 >> (i / 2), to = 16 >> (1 + i / 2);
      EXPECT_EQ(blits[i], (std::vector<GLint>{ 0, 0, from, from, 0, 0, to, to, GL_NEAREST }))
         << i;
   }
   /* Each further mip is written by its blits, then marked for the view. */
   EXPECT_EQ(Generations(s), generated(3));
   // Mip 4 is a single texel, and the array read returns it for both layers, eight bytes.
   std::vector<uint8> texel(4 * 2);
   ulvo_glBindTexture(GL_TEXTURE_2D_ARRAY, s->glName);
   ulvo_glGetTexImage(GL_TEXTURE_2D_ARRAY, 4, GL_RGBA, GL_UNSIGNED_BYTE, texel.data());
   EXPECT_EQ(texel, (std::vector<uint8>{ 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF }));

   /* Filter 2 makes the GL build the levels, and the base level stays. */
   GLSurfaceTexture_GenerateMips(srv, s, 2);
   // One step more than before, not two: the GL writes the levels itself, so there is the view's
   // mark but no blit to count.
   EXPECT_EQ(Generations(s), generated(4));
   // Clears the red left from the first read, so that a query which wrote nothing could not pass.
   texel.assign(texel.size(), 0);
   ulvo_glBindTexture(GL_TEXTURE_2D_ARRAY, s->glName);
   ulvo_glGetTexImage(GL_TEXTURE_2D_ARRAY, 4, GL_RGBA, GL_UNSIGNED_BYTE, texel.data());
   EXPECT_EQ(texel, (std::vector<uint8>{ 0xFF, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF }));
   GLint base = -1;
   // glGenerateMipmap builds from the base level, so the renderer may move it for the call. It has
   // to be 0 again, or sampling would start at a smaller mip.
   ulvo_glGetTexParameteriv(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_BASE_LEVEL, &base);
   EXPECT_EQ(base, 0);

   /* A volume goes to the GL whatever the filter, every slice of a mip written. */
   GLSurface *v = Define(2, rgba, GLSURFACE_KIND_VOLUME, 8, 8, 8, 3);
   ASSERT_NE(v, nullptr);
   GLTextureView *vsrv = View(GLVIEW_SHADER_RESOURCE, 2, rgba, GLVIEW_DIM_VOLUME, 0, 3, 0, 8);
   ASSERT_NE(vsrv, nullptr);
   Track(v);
   blits.clear();
   GLSurfaceTexture_GenerateMips(vsrv, v, 1);
   EXPECT_TRUE(blits.empty());
   // Mips of a volume halve in depth as well, so 8, 4 and 2 slices are tracked, and all slices
   // below the base count as written once.
   EXPECT_EQ(Generations(v), (std::vector<std::vector<uint64>>{
                                std::vector<uint64>(8, 1), { 2, 2, 2, 2 }, { 2, 2 } }));
   GLTextureView_Destroy(vsrv);
   GLTextureView_Destroy(srv);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


// After a draw each attached image has to be counted as newer, once, even when the same view sits
// in more than one slot.
TEST_F(GLResourceTest, DrawTargetsAreMarkedWrittenOnce)
{
   ASSERT_TRUE(Begin());
   const uint32 rgba = SVGA3D_R8G8B8A8_UNORM;
   ASSERT_NE(Define(1, rgba, GLSURFACE_KIND_2D, 8, 8), nullptr);
   ASSERT_NE(Define(2, rgba, GLSURFACE_KIND_2D, 8, 8), nullptr);
   ASSERT_NE(Define(3, SVGA3D_D24_UNORM_S8_UINT, GLSURFACE_KIND_2D, 8, 8, 1, 1, 1, 0, kDS),
             nullptr);
   GLTextureView *a = View(GLVIEW_RENDER_TARGET, 1, rgba, GLVIEW_DIM_2D, 0, 1, 0, 1);
   GLTextureView *b = View(GLVIEW_RENDER_TARGET, 2, rgba, GLVIEW_DIM_2D, 0, 1, 0, 1);
   GLTextureView *ds = View(GLVIEW_DEPTH_STENCIL, 3, SVGA3D_D24_UNORM_S8_UINT, GLVIEW_DIM_2D, 0,
                            1, 0, 1);
   ASSERT_TRUE(a != nullptr && b != nullptr && ds != nullptr);
   for (uint32 sid : { 1u, 2u, 3u }) {
      Track(GLSurface_Lookup(sid));
   }
   auto generations = [] {
      std::vector<uint64> g;
      for (uint32 sid : { 1u, 2u, 3u }) {
         g.push_back(GLSurface_Lookup(sid)->trackGeneration[0]);
      }
      return g;
   };
   // No draw framebuffer has been bound by this test yet, so the call finds nothing to mark and
   // the generations stay at 1.
   GLFBO_MarkDrawTargetsWritten();
   EXPECT_EQ(generations(), (std::vector<uint64>{ 1, 1, 1 }));
   /* The depth-stencil view fills two slots and is written once. */
   GLTextureView *key[GLFBO_NUM_SLOTS] = { ds, ds, a, nullptr, b };
   // Making the framebuffer for drawing also makes it the bound one, which the next call takes its
   // attachments from. The empty slot between the two colour targets has to be passed over.
   ASSERT_NE(GLFBOCreateFBO(key, FALSE, GL_DRAW_FRAMEBUFFER), nullptr);
   GLFBO_MarkDrawTargetsWritten();
   // Depth and stencil share one view; marking it per slot would give 3 for surface 3.
   EXPECT_EQ(generations(), (std::vector<uint64>{ 2, 2, 2 }));
   for (GLTextureView *v : { a, b, ds }) {
      GLTextureView_Destroy(v);
   }
}


// With the quirk set, attaching a cube face through a GL texture view has to be remembered by
// slot, so that the read-back can deal with it. Views that attach the surface's own texture, and
// views of plain arrays, are not noted.
TEST_F(GLResourceTest, CubeFaceViewsAreNotedForTheReadBack)
{
   ASSERT_TRUE(Begin());
   ASSERT_NE(Define(1, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_CUBE, 8, 8, 1, 1, 6), nullptr);
   ASSERT_NE(Define(2, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 8, 8, 1, 1, 2), nullptr);
   /* An sRGB face view needs a GL texture view; a face in the surface's format does not. */
   GLTextureView *own = View(GLVIEW_RENDER_TARGET, 1, SVGA3D_R8G8B8A8_UNORM_SRGB, GLVIEW_DIM_2D,
                             0, 1, 1, 1);
   GLTextureView *face = View(GLVIEW_RENDER_TARGET, 1, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_2D, 0,
                              1, 1, 1);
   GLTextureView *layer = View(GLVIEW_RENDER_TARGET, 2, SVGA3D_R8G8B8A8_UNORM_SRGB,
                               GLVIEW_DIM_2D, 0, 1, 1, 1);
   ASSERT_TRUE(own != nullptr && face != nullptr && layer != nullptr);
   // The two names settle which case each view stands for: own has a GL object, and face uses the
   // cube's texture directly.
   ASSERT_NE(own->glName, 0u);
   ASSERT_EQ(face->glName, 0u);
   // mask is the expected set of noted slots, one bit each: slot 3 gives 1 << 3 = 8. The first two
   // rows differ in the quirk alone.
   struct Row {
      bool quirk;
      GLTextureView *view;
      uint32 slot;
      uint16 mask;
   } rows[] = {
      { true, own, 3, 1u << 3 }, { false, own, 3, 0 }, { true, face, 2, 0 },
      { true, layer, 2, 0 },
   };
   for (const Row &r : rows) {
      glManager.quirks.cubeMapTextureViewBug = r.quirk;
      // Cleared for each row so that a bit from the row before is not taken for this one's.
      glManager.cubeViewAttachments = 0;
      Bool unusable = FALSE;
      GLTextureView_SetAttachment(r.view, r.slot, &unusable);
      EXPECT_EQ(glManager.cubeViewAttachments, r.mask) << r.quirk << " " << r.slot;
      EXPECT_FALSE(unusable);
      // Empties the slot again, so that no row starts with the attachment of the one before and no
      // view is destroyed while attached.
      GLTextureView_SetAttachment(nullptr, r.slot, &unusable);
   }
   glManager.quirks.cubeMapTextureViewBug = 0;
   glManager.cubeViewAttachments = 0;
   for (GLTextureView *v : { own, face, layer }) {
      GLTextureView_Destroy(v);
   }
}


// A label goes to the GL object behind a surface, and each function accepts just its own kind of
// surface. Both the calls and the names the GL then holds are checked.
TEST_F(GLResourceTest, DebugLabelsNameTexturesAndBuffers)
{
   ASSERT_TRUE(Begin());
   ASSERT_TRUE(ulvoExt_GL_KHR_debug.supported);
   using Call = std::tuple<GLenum, GLuint, GLsizei, std::string>;
   std::vector<Call> calls;
   using Label = GLSlotWrap<ulvo_glObjectLabel>;
   Label label([&calls](GLenum what, GLuint name, GLsizei length, const GLchar *text) {
      calls.emplace_back(what, name, length, text);
      Label::Real()(what, name, length, text);
   });
   /* The label the GL holds for an object (the loader has no slot for the query). */
   auto held = [](GLenum what, GLuint name) {
      // Fetched by name at run time, with the signature the extension defines. If it is missing,
      // the text stays empty and the comparison fails.
      auto get = reinterpret_cast<void (*)(GLenum, GLuint, GLsizei, GLsizei *, GLchar *)>(
         ulvo_eglGetProcAddress("glGetObjectLabel"));
      GLchar text[64] = {};
      GLsizei length = 0;
      if (get != nullptr) {
         get(what, name, sizeof text, &length, text);
      }
      return std::string(text, size_t(length));
   };
   GLSurface *t = Define(1, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 8, 8);
   GLSurface *b = Define(2, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 64);
   ASSERT_TRUE(t != nullptr && b != nullptr);
   // The last two calls pass a buffer to the texture function and the reverse; they have to do
   // nothing, since the object's name would be looked up in the wrong namespace.
   auto labelAll = [t, b] {
      GLSurfaceTexture_SetLabel(t, "guest 1");
      GLSurfaceBuffer_SetLabel(b, "vb");
      GLSurfaceTexture_SetLabel(b, "not a texture");
      GLSurfaceBuffer_SetLabel(t, "not a buffer");
   };
   labelAll();
   // The length passed includes the closing zero: 8 for the seven letters of "guest 1" and 3 for
   // "vb".
   EXPECT_EQ(calls, (std::vector<Call>{ { GL_TEXTURE, t->glName, 8, "guest 1" },
                                        { GL_BUFFER, b->glName, 3, "vb" } }));
   EXPECT_EQ(held(GL_TEXTURE, t->glName), "guest 1");
   EXPECT_EQ(held(GL_BUFFER, b->glName), "vb");
   EXPECT_EQ(ulvo_glGetError(), GLenum(GL_NO_ERROR));
   /* Without the extension nothing is labelled. */
   calls.clear();
   // Cleared for the one repeat and then set again, as the assertion at the top showed it was on.
   ulvoExt_GL_KHR_debug.supported = 0;
   labelAll();
   ulvoExt_GL_KHR_debug.supported = 1;
   EXPECT_TRUE(calls.empty());
}


// The highest usable id works and makes the table just large enough, while the next one and those
// near the end of the 32-bit range are refused. For 0xFFFFFFFF, sid + 1 would wrap to 0 and look
// small.
TEST_F(GLResourceTest, SurfaceIdsPastTheTableStayUndefined)
{
   ASSERT_TRUE(Begin());
   const uint32 last = GLMANAGER_SURFACE_TABLE_ENTRIES - 2;
   EXPECT_NE(Define(last, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 4, 4), nullptr);
   EXPECT_EQ(GLSurface_TableSize(), last + 1);
   for (uint32 sid : { last + 1, 0xFFFFFFFEu, 0xFFFFFFFFu }) {
      EXPECT_EQ(Define(sid, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 4, 4), nullptr) << sid;
      EXPECT_EQ(GLSurface_HostGetKind(sid), 0u);
      // Destroying an id that was refused has to be harmless, because a guest may still send the
      // command.
      GLSurface_HostDestroy(sid);
   }
   EXPECT_EQ(Count("is out of range; it stays undefined."), 3u);
   // The refused ids must not have disturbed the last valid entry.
   EXPECT_EQ(GLSurface_HostGetKind(last), (uint32)GLSURFACE_KIND_2D);
}


/*
 * The driver's compressed-volume layout against whole slices: each row the
 * slices (tight) and the same blocks in that layout.
 */
TEST(GLVolumeLayout, GroupsOfFourSlicesKeepEachPositionsBlocksTogether)
{
   // Sizes are in bytes: rowBytes is one row of blocks, rows the number of block rows in a slice.
   // slices and driver hold the same blocks in the two orders.
   struct Row {
      uint32 bytesPerBlock, rowBytes, rows, depth;
      std::vector<uint8> slices, driver;
   };
   // Slices are taken in groups of four, the last group with what is left. Within a group of n
   // slices, the block at position p of slice z lies at p x n + z. In the first row, 0x01 is
   // position 1 of slice 0 and so moves to place 4.
   const Row rows[] = {
      /* Two positions, one group. */
      { 1, 2, 1, 4,
        { 0x00, 0x01, 0x10, 0x11, 0x20, 0x21, 0x30, 0x31 },
        { 0x00, 0x10, 0x20, 0x30, 0x01, 0x11, 0x21, 0x31 } },
      /* Two block rows in a group of two slices. */
      { 1, 1, 2, 2,
        { 0x00, 0x04, 0x10, 0x14 },
        { 0x00, 0x10, 0x04, 0x14 } },
      /* Blocks keep their bytes; a fifth slice is a group of its own. */
      { 2, 4, 1, 5,
        { 0x00, 0x01, 0x02, 0x03, 0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23,
          0x30, 0x31, 0x32, 0x33, 0x40, 0x41, 0x42, 0x43 },
        { 0x00, 0x01, 0x10, 0x11, 0x20, 0x21, 0x30, 0x31, 0x02, 0x03, 0x12, 0x13,
          0x22, 0x23, 0x32, 0x33, 0x40, 0x41, 0x42, 0x43 } },
      /* The last group of two slices interleaves two. */
      { 1, 2, 1, 6,
        { 0x00, 0x01, 0x10, 0x11, 0x20, 0x21, 0x30, 0x31, 0x40, 0x41, 0x50, 0x51 },
        { 0x00, 0x10, 0x20, 0x30, 0x01, 0x11, 0x21, 0x31, 0x40, 0x50, 0x41, 0x51 } },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.depth);
      const uint32 slice = r.rowBytes * r.rows;
      std::vector<uint8> data = r.slices;
      // TRUE goes from slices to the driver's order and FALSE back, both in the same memory.
      // Running one after the other has to restore the input.
      GLSurface_VolumeLayoutRearrange(data.data(), r.bytesPerBlock, r.rowBytes, r.rows, r.depth,
                                      TRUE);
      EXPECT_EQ(data, r.driver);
      GLSurface_VolumeLayoutRearrange(data.data(), r.bytesPerBlock, r.rowBytes, r.rows, r.depth,
                                      FALSE);
      EXPECT_EQ(data, r.slices);

      /* Slices with padded rows and slices: the padding is neither read nor written. */
      const uint32 rowPitch = r.rowBytes + 3, slicePitch = rowPitch * r.rows + 5;
      // The 0xEE marks the padding. It must not turn up in the driver's data and must still be
      // there after the way back.
      std::vector<uint8> padded(slicePitch * r.depth, 0xEE);
      for (uint32 z = 0; z < r.depth; z++) {
         for (uint32 y = 0; y < r.rows; y++) {
            std::copy_n(r.slices.begin() + z * slice + y * r.rowBytes, r.rowBytes,
                        padded.begin() + z * slicePitch + y * rowPitch);
         }
      }
      std::vector<uint8> driver(r.driver.size(), 0xEE);
      GLSurface_VolumeLayoutCopy(padded.data(), rowPitch, slicePitch, driver.data(),
                                 r.bytesPerBlock, r.rowBytes, r.rows, r.depth, TRUE);
      EXPECT_EQ(driver, r.driver);
      std::vector<uint8> back(padded.size(), 0xEE);
      GLSurface_VolumeLayoutCopy(back.data(), rowPitch, slicePitch, driver.data(),
                                 r.bytesPerBlock, r.rowBytes, r.rows, r.depth, FALSE);
      // Compares padding too: back started as all 0xEE, so any write between the rows or slices
      // would show.
      EXPECT_EQ(back, padded);
   }
}


// Follows a volume in the interleaved layout through upload, read mapping, write mapping and
// direct upload. Each has to convert between whole slices and the stored order, or decline.
TEST_F(GLResourceTest, VolumesInTheCompressedVolumeLayoutAreRearrangedOnTheWay)
{
   ASSERT_TRUE(Begin());
   /*
    * llvmpipe keeps no volume in that layout: an uncompressed volume marked
    * as kept so shows every step with blocks of one texel.
    */
   const uint32 rgba = SVGA3D_R8G8B8A8_UNORM;
   GLSurface *v = Define(1, rgba, GLSURFACE_KIND_VOLUME, 2, 2, 6);
   ASSERT_NE(v, nullptr);
   // Set by hand after creation, so the GL sees an ordinary 3D texture and the renderer alone
   // treats its contents as interleaved. That makes the stored order readable with a plain
   // glGetTexImage.
   v->glFlags |= GLSURFACE_NATIVE_VTC;
   GLSurface *buffer = Define(2, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 1024, 1, 1, 1, 1, 5);
   ASSERT_NE(buffer, nullptr);
   // Each texel carries its own coordinates, so any texel found in the wrong place says where it
   // came from.
   auto texel = [](uint32 x, uint32 y, uint32 z) { return 0xFF000000u | z << 16 | y << 8 | x; };

   /* The guest's slices: rows 12 bytes apart, slices 32, from offset 64. */
   std::vector<uint8> guest(1024, 0xEE);
   for (uint32 z = 0; z < 6; z++) {
      for (uint32 y = 0; y < 2; y++) {
         for (uint32 x = 0; x < 2; x++) {
            const uint32 t = texel(x, y, z);
            // A row holds 8 bytes of texels and 4 of padding, and a slice two rows, 24 bytes, and
            // 8 more of padding.
            memcpy(&guest[64 + z * 32 + y * 12 + x * 4], &t, 4);
         }
      }
   }
   ulvo_glNamedBufferSubData(buffer->glName, 0, (GLsizeiptr)guest.size(), guest.data());
   const SurfaceImageRef ref = { 1, 0, 0 };
   const SurfaceBox all = { 0, 0, 0, 2, 2, 6 };
   GLSurface_TransferFromBuffer(buffer, 64, 12, 32, &ref, &all);
   std::vector<uint8> after(guest.size());
   // The guest's buffer is read back whole: the rearranging must work on a copy and leave the
   // source bytes as they were.
   ASSERT_TRUE(GLSurfaceBuffer_Read(buffer, 0, (uint32)after.size(), after.data()));
   EXPECT_EQ(after, guest);
   // Reads the texture as the GL holds it, without the conversion the renderer's own reads would
   // apply.
   auto raw = [v]() {
      std::vector<uint32> texels(2 * 2 * 6);
      ulvo_glBindTexture(GL_TEXTURE_3D, v->glName);
      ulvo_glGetTexImage(GL_TEXTURE_3D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
      return texels;
   };
   /* A group's slices one after another at each position; the last group holds two. */
   std::vector<uint32> stored = raw();
   EXPECT_EQ(stored[1], texel(0, 0, 1));
   EXPECT_EQ(stored[4], texel(1, 0, 0));
   // Slices 0 to 3 fill 16 texels, four for each position: (1, 1) is position 3, and slice 3 makes
   // 3 x 4 + 3 = 15. The last group starts at 16 with two texels for each position, so (1, 0, 4)
   // is at 16 + 1 x 2 = 18.
   EXPECT_EQ(stored[15], texel(1, 1, 3));
   EXPECT_EQ(stored[17], texel(0, 0, 5));
   EXPECT_EQ(stored[18], texel(1, 0, 4));

   /* A read mapping across the two groups sees whole slices. */
   KVRSurfaceMapping m;
   const SurfaceBox middle = { 0, 0, 3, 2, 2, 3 };
   // Slices 3 to 5 take the last slice of the first group and both of the second, so the read has
   // to handle groups of different depth in one box.
   GLSurface_MapSurface(&ref, &middle, GLSURFACE_MAP_READ, &m);
   ASSERT_NE(m.image.data, nullptr);
   for (uint32 z = 0; z < 3; z++) {
      for (uint32 y = 0; y < 2; y++) {
         for (uint32 x = 0; x < 2; x++) {
            uint32 t;
            memcpy(&t, m.image.data + z * m.image.slicePitch + y * m.image.rowPitch + x * 4, 4);
            EXPECT_EQ(t, texel(x, y, 3 + z)) << x << y << z;
         }
      }
   }
   GLSurface_UnmapSurface(&m);

   /* A discarding write of one texel goes back into its place and leaves the rest. */
   const SurfaceBox one = { 1, 1, 4, 1, 1, 1 };
   // One texel is not a run the interleaved layout can replace as a slice, so the neighbours in
   // its group have to be kept even though the mapping discards its own range.
   GLSurface_MapSurface(&ref, &one, GLSURFACE_MAP_WRITE | GLSURFACE_MAP_DISCARD_RANGE, &m);
   ASSERT_NE(m.image.data, nullptr);
   const uint32 written = 0xFF0A0B0Cu;
   memcpy(m.image.data, &written, 4);
   GLSurface_UnmapSurface(&m);
   // Slice 4 is the first of the last group, and (1, 1) is position 3, which gives 16 + 3 x 2 =
   // 22.
   stored[16 + 3 * 2] = written;
   EXPECT_EQ(raw(), stored);

   /* Rows shorter than their texels would read past the mapped range: nothing is uploaded. */
   GLSurface_TransferFromBuffer(buffer, 64, 4, 32, &ref, &all);
   // A row holds two texels, 8 bytes, but the pitch given is 4. The raw contents afterwards show
   // that nothing was changed by the refused call.
   EXPECT_EQ(Count("the rows overlap"), 1u);
   EXPECT_EQ(raw(), stored);

   /* The direct upload, which knows only whole slices, declines. */
   SDrawImage image = { rgba, 2, 2, 6, 8, 16, after.data() };
   const SurfaceCopyBox box = { 0, 0, 0, 2, 2, 6, 0, 0, 0 };
   EXPECT_FALSE(GLSurface_UploadDirect(&image, v, &ref, &box));
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


// Where the driver has no compressed volumes, the slices are layers of a 2D array. Transfers and
// mappings still speak of a volume, with z and depth in the box, and have to map those to layers.
TEST_F(GLResourceTest, CompressedVolumesKeptAsArraysRoundTrip)
{
   ASSERT_TRUE(Begin());
   /* 8 x 8 x 3 of BC1: two by two blocks of 8 bytes in each slice. */
   GLSurface *v = Define(1, SVGA3D_BC1_UNORM, GLSURFACE_KIND_VOLUME, 8, 8, 3);
   ASSERT_NE(v, nullptr);
   ASSERT_TRUE(v->glFlags & GLSURFACE_VOLUME_AS_ARRAY);
   GLSurface *buffer = Define(2, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 1024, 1, 1, 1, 1, 5);
   ASSERT_NE(buffer, nullptr);
   const std::vector<uint8> guest = Pattern(1024, 9);
   ulvo_glNamedBufferSubData(buffer->glName, 0, (GLsizeiptr)guest.size(), guest.data());
   const SurfaceImageRef ref = { 1, 0, 0 };
   const SurfaceBox all = { 0, 0, 0, 8, 8, 3 };
   /* Rows of blocks 16 bytes apart, slices 48 (16 bytes of padding). */
   GLSurface_TransferFromBuffer(buffer, 32, 16, 48, &ref, &all);
   // The whole volume, and then the right column of blocks in slices 1 and 2, which tests the
   // offset in x and in z together.
   for (const SurfaceBox &box : { all, SurfaceBox{ 4, 0, 1, 4, 8, 2 } }) {
      SCOPED_TRACE(box.x);
      KVRSurfaceMapping m;
      GLSurface_MapSurface(&ref, &box, GLSURFACE_MAP_READ, &m);
      ASSERT_NE(m.image.data, nullptr);
      for (uint32 z = 0; z < box.d; z++) {
         for (uint32 row = 0; row < box.h / 4; row++) {
            const uint8 *got = m.image.data + z * m.image.slicePitch + row * m.image.rowPitch;
            // Where the guest's block lies: past the start at 32, then by slice, block row and
            // block column. For the second box the first one is at 32 + 48 + 8 = 88.
            const auto want = guest.begin() + 32 + (box.z + z) * 48 + row * 16 + box.x / 4 * 8;
            EXPECT_TRUE(std::equal(got, got + box.w / 4 * 8, want)) << z << " " << row;
         }
      }
      GLSurface_UnmapSurface(&m);
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}
