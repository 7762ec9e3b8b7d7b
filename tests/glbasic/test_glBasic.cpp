/*
 * test_glBasic.cpp --
 *
 *    GL Basic on Mesa's software renderer through an EGL context: start and
 *    stop, its refusals, the 2D operations and mappings read back through
 *    its own map, the video programs and the window-scale paths.
 */

#include <stdlib.h>
#include <string.h>

#include <cmath>
#include <vector>

#include "glBasicTest.h"
#include "kvrRendererCaps.h"
#include "ulvoInt.h"


void
GLBasicTest::SetUpTestSuite()
{
   /*
    * With the sanitizer's slow unwinding of every allocation, llvmpipe's
    * shader compiler deadlocks in the unwinder once it has registered the
    * unwind tables of the code it made. Mesa's softpipe without the vertex
    * compiler draws the same pixels and makes no code.
    */
   const char *asan = getenv("ASAN_OPTIONS");
   if (asan != NULL && strstr(asan, "fast_unwind_on_malloc=0") != NULL) {
      setenv("GALLIUM_DRIVER", "softpipe", 1);
      setenv("DRAW_USE_LLVM", "0", 1);
   }
   GLTest::SetUpTestSuite();
}


void
GLBasicTest::SetUp()
{
   GLTest::SetUp();
   KVRRenderOps_PowerOn();
}


void
GLBasicTest::TearDown()
{
   if (started) {
      GLBasicOps.stopRenderer();
      started = false;
   }
   KVRRenderOps_PowerOff();
   GLTest::TearDown();
}


bool
GLBasicTest::StartBasic(std::map<std::string, std::string> settings)
{
   settings.emplace("kvr.gl.enableEGL", "TRUE");
   ReadConfig(settings);
   started = GLBasicOps.startRenderer(&caps);
   if (started) {
      PinLibraries();   /* the stop unloads them */
   }
   return started;
}


KVRSurfaceID
GLBasicTest::Define(uint32 format, uint32 width, uint32 height)
{
   return KVRRenderOps_DefineSurface(&GLBasicOps, 0x28, 0, 2, 0, 1, format, 1, 1, 0, 0,
                                     SurfaceExtent{ width, height, 1 }, 1, 0, NULL);
}


std::vector<uint8>
GLBasicTest::Read(KVRSurfaceID sid)
{
   const GLBasicSurface &s = *GLBasicTexture_Get(sid);
   KVRSurfaceMapping m;
   SurfaceImageRef ref = { sid, 0, 0 };
   SurfaceBox box = { 0, 0, 0, s.width, s.height, 1 };
   EXPECT_TRUE(GLBasicOps.mapSurface(&ref, &box, KVR_MAP_READ, &m));
   std::vector<uint8> out(m.image.data, m.image.data + m.image.slicePitch);
   GLBasicOps.unmapSurface(&m);
   return out;
}


void
GLBasicTest::Write(KVRSurfaceID sid, const std::vector<uint8> &bytes)
{
   const GLBasicSurface &s = *GLBasicTexture_Get(sid);
   KVRSurfaceMapping m;
   SurfaceImageRef ref = { sid, 0, 0 };
   SurfaceBox box = { 0, 0, 0, s.width, s.height, 1 };
   ASSERT_TRUE(GLBasicOps.mapSurface(&ref, &box, KVR_MAP_WRITE | KVR_MAP_DISCARD, &m));
   ASSERT_EQ(bytes.size(), m.image.slicePitch);
   memcpy(m.image.data, bytes.data(), bytes.size());
   GLBasicOps.unmapSurface(&m);
}


std::vector<uint8>
GLBasicTest::Pixels(uint32 value, size_t count)
{
   std::vector<uint8> out;
   for (size_t i = 0; i < count; i++) {
      for (int b = 0; b < 4; b++) {
         out.push_back((uint8)(value >> (8 * b)));
      }
   }
   return out;
}


namespace {

using GLBasicOpsTest = GLBasicTest;


TEST_F(GLBasicOpsTest, StartsOnLlvmpipeAndStops)
{
   ASSERT_TRUE(StartBasic());
   std::string renderer = (const char *)ulvo_glGetString(GL_RENDERER);
   EXPECT_NE(renderer.find(getenv("GALLIUM_DRIVER") != NULL ? "softpipe" : "llvmpipe"),
             std::string::npos);
   EXPECT_EQ(Count("GLBasic: GL Basic Renderer: Starting on \"" + renderer + "\"\n"), 1u);
   EXPECT_GE(Count("GLBasic: OpenGL Renderer: "), 1u);   /* the loader's verbose facts */
   EXPECT_EQ(glBasicState.numSurfaces, 162457u);
   for (const GLBasicProgram *p : glBasicState.programs) {
      ASSERT_NE(p, nullptr);
      EXPECT_NE(p->program, 0u);
   }
   KVRRendererCaps expected;
   memset(&expected, 0, sizeof expected);
   expected.maxTextureSize = 16384;   /* llvmpipe's and softpipe's */
   EXPECT_EQ(memcmp(&caps, &expected, sizeof caps), 0);
   EXPECT_EQ(glBasicState.fastClearWorkaround, 0);
   EXPECT_FALSE(GLBasicCheckIntelFastClearWorkaround());

   /* A driver that cannot say its maximum keeps a safe one. */
   {
      GLSlotWrap<ulvo_glGetIntegerv> ints([](GLenum, GLint *out) {
         GLSlotWrap<ulvo_glGetIntegerv>::Real()(0xFFFF, out);   /* GL_INVALID_ENUM */
      });
      KVRRendererCaps c;
      GLBasic_ReadCaps(&c);
      EXPECT_EQ(c.maxTextureSize, 1024u);
   }

   GLBasicOps.stopRenderer();
   started = false;
   EXPECT_EQ(Count("GLBasic: GL Basic Renderer: Stopping\n"), 1u);
   EXPECT_FALSE(GLHost_IsInitialized());
   EXPECT_FALSE(ulvoState.initialized);
   EXPECT_EQ(glBasicState.surfaces, nullptr);
   EXPECT_EQ(glBasicState.numSurfaces, 0u);
   for (const GLBasicProgram *p : glBasicState.programs) {
      EXPECT_EQ(p, nullptr);
   }
}


TEST_F(GLBasicOpsTest, Refusals)
{
   struct Row {
      const char *name;
      std::map<std::string, std::string> settings;
      bool softwareDriver;   /* GL_VENDOR "Mesa", GL_RENDERER "Software" */
      bool starts;
      const char *logged;    /* NULL: nothing beyond the failure */
   };
   const Row rows[] = {
      { "NoTextureRG", { { "ulvo.GL_ARB_texture_rg", "0" } }, false, false, NULL },
      { "SoftwareAllowed", {}, true, true, NULL },
      { "SoftwareRefused", { { "kvr.gl.allowSoftwareAndTessilDrivers", "FALSE" } }, true,
        false, "Disabling GL due to software/Tessil card found.\n" },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      const size_t disabled = Count("Disabling GL due to software/Tessil card found.\n");
      const size_t failed = Count("GLBasic: Failed to start GLBasic\n");
      /* Settings stay until set again: each row sets every key it may change. */
      std::map<std::string, std::string> settings = r.settings;
      settings.emplace("kvr.gl.enableEGL", "TRUE");
      settings.emplace("ulvo.GL_ARB_texture_rg", "-1");
      settings.emplace("kvr.gl.allowSoftwareAndTessilDrivers", "TRUE");
      ReadConfig(settings);
      /* Loaded once, so that the strings can be wrapped before the start reads them. */
      ASSERT_TRUE(GLHost_InitGL());
      PinLibraries();
      using Strings = GLSlotWrap<ulvo_glGetString>;
      Strings strings([&r](GLenum name) -> const GLubyte * {
         if (r.softwareDriver && name == GL_VENDOR) {
            return (const GLubyte *)"Mesa";
         }
         if (r.softwareDriver && name == GL_RENDERER) {
            return (const GLubyte *)"Software";
         }
         return Strings::Real()(name);
      });
      memset(&caps, 0xAB, sizeof caps);
      started = GLBasicOps.startRenderer(&caps);
      EXPECT_EQ(started, r.starts);
      EXPECT_EQ(Count("Disabling GL due to software/Tessil card found.\n") - disabled,
                r.logged != NULL ? 1u : 0u);
      if (r.starts) {
         GLBasicOps.stopRenderer();
         started = false;
         continue;
      }
      EXPECT_EQ(Count("GLBasic: Failed to start GLBasic\n") - failed, 1u);
      KVRRendererCaps zero;
      memset(&zero, 0, sizeof zero);
      EXPECT_EQ(memcmp(&caps, &zero, sizeof caps), 0);
      EXPECT_EQ(glBasicState.surfaces, nullptr);
      EXPECT_FALSE(GLHost_IsInitialized());
      EXPECT_FALSE(ulvoState.initialized);
   }
}


TEST_F(GLBasicOpsTest, FillZeroAndReadBack)
{
   ASSERT_TRUE(StartBasic());
   KVRSurfaceID sid = Define(SVGA3D_A8R8G8B8, 8, 4);
   SurfaceImageRef ref = { sid, 0, 0 };
   SurfaceRect all = { 0, 0, 8, 4 };
   GLBasicOps.basicColorFill(&ref, 0x80FF0000, &all);
   std::vector<uint8> bytes = Read(sid);
   ASSERT_EQ(bytes.size(), 8u * 4 * 4);
   for (size_t i = 0; i < bytes.size(); i += 4) {
      ASSERT_EQ(std::vector<uint8>(bytes.begin() + i, bytes.begin() + i + 4),
                (std::vector<uint8>{ 0x00, 0x00, 0xFF, 0x80 })) << i;
   }

   /* A fill of part of the surface leaves the rest alone. */
   SurfaceRect part = { 2, 1, 3, 2 };
   GLBasicOps.basicColorFill(&ref, 0xFF0000FF, &part);
   bytes = Read(sid);
   for (uint32 y = 0; y < 4; y++) {
      for (uint32 x = 0; x < 8; x++) {
         bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
         uint32 v;
         memcpy(&v, &bytes[(y * 8 + x) * 4], 4);
         EXPECT_EQ(v, inside ? 0xFF0000FFu : 0x80FF0000u) << x << "," << y;
      }
   }

   GLBasicOps.zeroSurface(sid);
   EXPECT_EQ(Read(sid), std::vector<uint8>(8 * 4 * 4, 0));
   KVRRenderOps_DestroySurface(&GLBasicOps, sid);
}


/* With the fast-clear fault, clears are drawn: the same pixels, one log line each. */
TEST_F(GLBasicOpsTest, ClearsAreDrawnUnderTheFastClearWorkaround)
{
   ASSERT_TRUE(StartBasic());
   glBasicState.fastClearWorkaround = 1;
   KVRSurfaceID sid = Define(SVGA3D_A8R8G8B8, 8, 4);
   SurfaceImageRef ref = { sid, 0, 0 };
   SurfaceRect part = { 2, 1, 3, 2 };
   for (int i = 0; i < 2; i++) {
      GLBasicOps.zeroSurface(sid);
      EXPECT_EQ(Read(sid), std::vector<uint8>(8 * 4 * 4, 0));
      GLBasicOps.basicColorFill(&ref, 0x80FF0000, &part);
      std::vector<uint8> bytes = Read(sid);
      for (uint32 y = 0; y < 4; y++) {
         for (uint32 x = 0; x < 8; x++) {
            bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            uint32 v;
            memcpy(&v, &bytes[(y * 8 + x) * 4], 4);
            EXPECT_EQ(v, inside ? 0x80FF0000u : 0u) << x << "," << y;
         }
      }
   }
   /* The zero and the fill each say it once. */
   EXPECT_EQ(Count("GLBasic: Use draw for clearing framebuffer\n"), 2u);
}


TEST_F(GLBasicOpsTest, MappingsShareOneStagingBuffer)
{
   ASSERT_TRUE(StartBasic());
   KVRSurfaceID a = Define(SVGA3D_A8R8G8B8, 4, 4);
   KVRSurfaceID b = Define(SVGA3D_A8R8G8B8, 4, 4);
   Write(a, Pixels(0x11223344, 16));
   Write(b, Pixels(0x55667788, 16));
   SurfaceImageRef ra = { a, 0, 0 };
   SurfaceImageRef rb = { b, 0, 0 };
   SurfaceBox box = { 0, 0, 0, 4, 4, 1 };
   KVRSurfaceMapping ma, mb;
   ASSERT_TRUE(GLBasicOps.mapSurface(&ra, &box, KVR_MAP_READ, &ma));
   EXPECT_EQ(std::vector<uint8>(ma.image.data, ma.image.data + 64), Pixels(0x11223344, 16));
   ASSERT_TRUE(GLBasicOps.mapSurface(&rb, &box, KVR_MAP_READ, &mb));
   EXPECT_EQ(ma.image.data, mb.image.data);
   EXPECT_EQ(std::vector<uint8>(ma.image.data, ma.image.data + 64), Pixels(0x55667788, 16));
   GLBasicOps.unmapSurface(&mb);
   EXPECT_EQ(glBasicState.stagingCapacity, 64u);
}


/*
 * Only level 0 exists: a map of another level is refused and logged once;
 * a box past the surface is clipped for the data pointer and the upload.
 */
TEST_F(GLBasicOpsTest, MapRefusesOtherLevelsAndClipsTheBox)
{
   ASSERT_TRUE(StartBasic());
   KVRSurfaceID sid = Define(SVGA3D_A8R8G8B8, 4, 4);
   Write(sid, Pixels(0x01010101, 16));
   SurfaceImageRef mip1 = { sid, 0, 1 };
   SurfaceBox box = { 0, 0, 0, 2, 2, 1 };
   KVRSurfaceMapping m;
   for (int i = 0; i < 2; i++) {
      EXPECT_FALSE(GLBasicOps.mapSurface(&mip1, &box, KVR_MAP_READ, &m));
      EXPECT_EQ(m.image.data, nullptr);
      GLBasicOps.unmapSurface(&m);   /* nothing to upload */
   }
   EXPECT_EQ(Count("GLBasic: GLBasic_MapSurface: Refusing to map mip level 1"), 1u);

   struct Row {
      SurfaceBox box;
      uint32 flags;
      SurfaceBox clipped;
   };
   const Row rows[] = {
      { { 2, 3, 0, 100, 100, 1 }, KVR_MAP_WRITE | KVR_MAP_DISCARD, { 2, 3, 0, 2, 1, 1 } },
      { { 3, 1, 0, 0xFFFFFFF0u, 2, 1 }, KVR_MAP_READ | KVR_MAP_WRITE, { 3, 1, 0, 1, 2, 1 } },
      { { 9, 9, 0, 4, 4, 1 }, KVR_MAP_WRITE | KVR_MAP_DISCARD, { 4, 4, 0, 0, 0, 1 } },
   };
   SurfaceImageRef ref = { sid, 0, 0 };
   for (const Row &r : rows) {
      Write(sid, Pixels(0x01010101, 16));
      ASSERT_TRUE(GLBasicOps.mapSurface(&ref, &r.box, r.flags, &m));
      EXPECT_EQ(memcmp(&m.box, &r.clipped, sizeof m.box), 0) << r.box.x;
      /* Write every row of the mapped box as the mapping describes it. */
      for (uint32 y = 0; y < r.clipped.h; y++) {
         memset(m.image.data + (size_t)y * m.image.rowPitch, 0xEE, r.clipped.w * 4);
      }
      GLBasicOps.unmapSurface(&m);
      std::vector<uint8> bytes = Read(sid);
      for (uint32 y = 0; y < 4; y++) {
         for (uint32 x = 0; x < 4; x++) {
            bool inside = x >= r.clipped.x && x < r.clipped.x + r.clipped.w &&
                          y >= r.clipped.y && y < r.clipped.y + r.clipped.h;
            EXPECT_EQ(bytes[(y * 4 + x) * 4], inside ? 0xEE : 0x01) << x << "," << y;
         }
      }
   }
}


/*
 * A YV12 surface is one R8 texture of its Y, V and U planes; a map of a
 * box away from the origin writes into the box alone, and its unmap
 * uploads the whole texture from the staging buffer, never past it.
 */
TEST_F(GLBasicOpsTest, YV12MapsAtAnOffsetWriteTheirBoxAlone)
{
   ASSERT_TRUE(StartBasic());
   const uint32 w = 16, h = 16, bytes = w * h * 3 / 2;
   KVRSurfaceID sid = Define(SVGA3D_YV12, w, h);
   std::vector<uint8> image(bytes);
   for (uint32 i = 0; i < bytes; i++) {
      image[i] = (uint8)(i * 7 + 3);
   }
   struct Row {
      SurfaceBox box;
      uint32 flags;
   };
   /* The last box sits far enough down that an upload from it would leave the buffer. */
   const Row rows[] = {
      { { 4, 6, 0, 2, 2, 1 }, KVR_MAP_READ | KVR_MAP_WRITE },
      { { 8, 14, 0, 3, 2, 1 }, KVR_MAP_WRITE },
      { { 8, 14, 0, 3, 2, 1 }, KVR_MAP_WRITE | KVR_MAP_DISCARD },
   };
   SurfaceImageRef ref = { sid, 0, 0 };
   for (const Row &r : rows) {
      SCOPED_TRACE(testing::Message() << r.box.x << "," << r.box.y << " flags " << r.flags);
      Write(sid, image);
      KVRSurfaceMapping m;
      ASSERT_TRUE(GLBasicOps.mapSurface(&ref, &r.box, r.flags, &m));
      EXPECT_EQ(m.image.width, w);
      EXPECT_EQ(m.image.rowPitch, w);
      EXPECT_EQ(m.image.data, glBasicState.staging + r.box.y * w + r.box.x);
      for (uint32 y = 0; y < r.box.h; y++) {
         memset(m.image.data + (size_t)y * m.image.rowPitch, 0xAA, r.box.w);
      }
      if (r.flags & KVR_MAP_DISCARD) {
         /* What a discarding map leaves outside its box is undefined: keep the image there. */
         for (uint32 i = 0; i < bytes; i++) {
            uint32 x = i % w, y = i / w;
            bool inside = y >= r.box.y && y < r.box.y + r.box.h && x >= r.box.x &&
                          x < r.box.x + r.box.w;
            if (!inside) {
               glBasicState.staging[i] = image[i];
            }
         }
      }
      GLBasicOps.unmapSurface(&m);
      std::vector<uint8> expected = image;
      for (uint32 y = r.box.y; y < r.box.y + r.box.h; y++) {
         memset(expected.data() + y * w + r.box.x, 0xAA, r.box.w);
      }
      EXPECT_EQ(Read(sid), expected);
   }
}


/*
 * A surface the GL cannot draw into, even in RGBA, is refused: its id is
 * free again and nothing of it stays; a planar one is not tried in RGBA.
 * The GL's answer is faked: llvmpipe completes every size it allocates.
 */
TEST_F(GLBasicOpsTest, SurfacesTheGLCannotDrawIntoAreRefused)
{
   ASSERT_TRUE(StartBasic());
   using CheckStatus = GLSlotWrap<ulvo_glCheckFramebufferStatus>;
   uint32 checks = 0;
   CheckStatus status([&checks](GLenum target) -> GLenum {
      GLint width = 0;
      ulvo_glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
      checks++;
      return width > 64 ? GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT : CheckStatus::Real()(target);
   });
   struct Row {
      uint32 format;
      uint32 checks;    /* the format's own, then RGBA but for a planar one */
   };
   for (const Row &r : { Row{ SVGA3D_X8R8G8B8, 2 }, Row{ SVGA3D_YV12, 1 } }) {
      SCOPED_TRACE(r.format);
      checks = 0;
      const size_t before = Count("GLBasic: the GL cannot draw into a 128x32 surface");
      EXPECT_EQ(Define(r.format, 128, 32), KVR_SURFACE_ID_NONE);
      EXPECT_EQ(checks, r.checks);
      EXPECT_EQ(Count("GLBasic: the GL cannot draw into a 128x32 surface"), before + 1);
      /* The next surface takes the refused one's id and works. */
      KVRSurfaceID sid = Define(SVGA3D_A8R8G8B8, 4, 4);
      ASSERT_NE(sid, KVR_SURFACE_ID_NONE);
      EXPECT_EQ(KVRRenderOps_FindSurface(sid + 1), nullptr);
      Write(sid, Pixels(0x11223344, 16));
      EXPECT_EQ(Read(sid), Pixels(0x11223344, 16));
      KVRRenderOps_DestroySurface(&GLBasicOps, sid);
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLBasicOpsTest, BitBltLogicOperations)
{
   ASSERT_TRUE(StartBasic());
   const uint32 src = 0x0FF0AA55;
   const uint32 dst = 0x3C3C3CC3;
   struct Row {
      uint16 op;
      uint32 expected;
   };
   const Row rows[] = {
      { 1, src }, { 3, src & dst }, { 4, src | dst }, { 5, src ^ dst },
      { 2, src },   /* unsupported: logged, drawn as a copy */
   };
   KVRSurfaceID s = Define(SVGA3D_A8R8G8B8, 4, 4);
   KVRSurfaceID d = Define(SVGA3D_A8R8G8B8, 4, 4);
   Write(s, Pixels(src, 16));
   SurfaceImageRef rs = { s, 0, 0 };
   SurfaceImageRef rd = { d, 0, 0 };
   for (const Row &r : rows) {
      Write(d, Pixels(dst, 16));
      SurfaceCopyBox box = { 1, 1, 0, 2, 2, 1, 0, 0, 0 };
      GLBasicOps.basicBitBlt(&rs, &rd, r.op, &box);
      std::vector<uint8> bytes = Read(d);
      uint32 inside, outside;
      memcpy(&inside, &bytes[(1 * 4 + 1) * 4], 4);
      memcpy(&outside, &bytes[0], 4);
      EXPECT_EQ(inside, r.expected) << r.op;
      EXPECT_EQ(outside, dst) << r.op;
   }
   EXPECT_EQ(Count("GLBasic: GLBasicBasicBitBlt: Unsupported BitBlt OP = 2\n"), 1u);
   EXPECT_FALSE(ulvo_glIsEnabled(GL_COLOR_LOGIC_OP));
}


TEST_F(GLBasicOpsTest, FeaturesAndForbiddenSlots)
{
   ASSERT_TRUE(StartBasic());
   EXPECT_TRUE(GLBasicOps.queryFeature(1));
   EXPECT_FALSE(GLBasicOps.queryFeature(0));
   EXPECT_FALSE(GLBasicOps.queryFeature(9));
   EXPECT_DEATH(GLBasicOps.queryFeature(10), "NOT_REACHED kvr/renderers/glBasic/");
   EXPECT_DEATH(GLBasicOps.reserved32(), "VERIFY kvr/renderers/glBasic/");
   EXPECT_DEATH(GLBasicOps.reserved33(), "VERIFY kvr/renderers/glBasic/");
   EXPECT_DEATH(GLBasicOps.reserved35(), "VERIFY kvr/renderers/glBasic/");
   EXPECT_DEATH(GLBasicOps.defineSurface(162457, 0, 0, 2, 0, 1, SVGA3D_A8R8G8B8, 1, 1, 0, 0,
                                         SurfaceExtent{ 4, 4, 1 }, 1, 0, NULL),
                "VERIFY kvr/renderers/glBasic/");
   EXPECT_EQ(reinterpret_cast<uint32 (*)(void)>(GLBasicOps.reserved36)(), 1u);
   EXPECT_EQ(GLBasicOps.surfaceStretchBlt, nullptr);
   EXPECT_EQ(GLBasicOps.defineContext, nullptr);
}


TEST_F(GLBasicOpsTest, FencesSignal)
{
   ASSERT_TRUE(StartBasic());
   uint64 a = GLBasicOps.insertFence();
   uint64 b = GLBasicOps.insertFence();
   EXPECT_NE(a, 0u);
   GLBasicOps.waitFence(a);
   ulvo_glFinish();
   EXPECT_TRUE(GLBasicOps.pollFence(b));
}

} // namespace
