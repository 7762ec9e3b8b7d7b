/*
 * test_glDrawClear.cpp --
 *
 *    The clear host operations on llvmpipe, entered in a DX context as the
 *    shim calls them: colour, unordered-access and depth-stencil views
 *    cleared through a framebuffer (the default, glClearTexImage being
 *    off by the driver-quirk key) and by glClearTexImage, read back texel
 *    by texel; and the texel words of float clears.
 */

#include <cmath>
#include <cstring>
#include <vector>

#include "glDrawFixture.h"
#include "glShimStateFixture.h"
#include "glSurfaceImage.h"
#include "glSlotWrap.h"
#include "GLContext.h"
#include "GLDrawPath.h"
#include "GLQuery.h"
#include "GLSurface.h"

namespace {

// Runs the clear entry points on real surfaces and compares what is read back with texel words
// worked out by hand. The fixture makes a surface and a view under one surface id; the test hands
// the view to a clear as a 64-bit integer and then reads the surface by its id. The shim's state
// and dirty record last for a whole test, so a test that rebinds a target or changes the predicate
// also raises the matching dirty flag before the next clear. Tests with a parameter run once per
// clear path, and the texel conversion is tested alone, without a context.
constexpr uint32 kFill = 0x5A5A5A5Au;

// Takes the low byte as signed and divides by 127. 0x81 is -127 and gives -1.0; 0x80 is -128 and
// would give about -1.008, which the max brings back to -1.0.
float
Snorm8(uint32 byte)
{
   return std::max(-1.0f, (float)(int8)(uint8)byte / 127.0f);
}


// Owns the views its tests create: they are collected in a list and destroyed in TearDown, so a
// test never frees one itself.
class GLDrawClearFixture : public GLDrawFixture {
protected:
   /* With clearTexture, glClearTexImage clears views; without, a framebuffer does. */
   bool Start(bool clearTexture = false)
   {
      std::map<std::string, std::string> settings;
      if (clearTexture) {
         // "0" overrides the quirk, so that the extension stays reported as supported.
         settings["kvr.gl.hasBuggyClearTexture"] = "0";
      }
      if (!Begin(settings)) {
         return false;
      }
      // The host calls in these tests name context 0, so it has to exist before the first of them.
      GLContext_Define(0, SHIM_CONTEXT_DX);
      // Confirms that the requested path is really the one in force. Without this check a driver
      // lacking the extension would run the framebuffer path twice and still pass.
      return ulvoExt_GL_ARB_clear_texture.supported == (clearTexture ? 1 : 0);
   }
   void TearDown() override
   {
      // Views go first, while everything the base fixture set up still exists.
      for (GLTextureView *v : views) {
         GLTextureView_Destroy(v);
      }
      GLDrawFixture::TearDown();
   }

   /* A 4 x 4 surface of format filled with kFill, and a view of it. */
   uint64 View(uint32 sid, uint32 type, uint32 format, uint32 viewFormat = 0)
   {
      // Depth-stencil surfaces are defined without initial texels, so kFill can't be expected in
      // them; a test compares them with values it has cleared itself.
      if (type == GLVIEW_DEPTH_STENCIL) {
         GLSurface_HostDefine(sid, format, GLSURFACE_KIND_2D, 0, GLSURFACE_BIND_DEPTH_STENCIL, 0,
                              1, 0, 0, 0, 4, 4, 1, 1, 0, nullptr);
      } else {
         Surface(sid, format, 4, 4, std::vector<uint32>(16, kFill));
      }
      // A viewFormat of 0 means the surface's own format.
      GLTextureView *v = GLTextureView_CreateEx(type, sid, viewFormat ? viewFormat : format, 0,
                                                GLVIEW_DIM_2D, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0);
      // A fatal ASSERT can't be used here, because it returns without a value and this method must
      // return the handle.
      EXPECT_NE(v, nullptr);
      views.push_back(v);
      return reinterpret_cast<uint64>(v);
   }
   static SurfaceImageRef Ref(uint32 sid) { return { sid, 0, 0 }; }

   // Passed to each host clear; the calls reset its dirty flags as they take the state over.
   ShimStateFixture shim;
   std::vector<GLTextureView *> views;
};


// The parameter goes straight to Start: true for glClearTexImage, false for the framebuffer.
class GLDrawClearTest : public GLDrawClearFixture, public ::testing::WithParamInterface<bool> {
};

} // namespace


// Integer clears store the given channel values as they are, without normalising them, whatever
// the format of the view.
TEST_P(GLDrawClearTest, UnorderedAccessIntegerClears)
{
   ASSERT_TRUE(Start(GetParam()));
   struct Row {
      uint32 format;
      uint32 values[4];
      uint32 texel;
   };
   // Channels are packed from the low bits up. For R10G10B10A2, 1023 fills bits 0 to 9 and 3 << 30
   // gives 0xC0000000, together 0xC00003FF. In the 8-bit row 300 is 0x12C and keeps its low byte
   // 0x2C, so values too large are cut off, not clamped.
   const Row rows[] = {
      { SVGA3D_R10G10B10A2_UNORM, { 1023, 0, 0, 3 }, 0xC00003FFu },
      { SVGA3D_R8_SNORM, { (uint32)-127, 0, 0, 0 }, 0x81u },
      { SVGA3D_R8G8B8A8_UINT, { 1, 2, 3, 300 }, 0x2C030201u },
      { SVGA3D_R32_UINT, { 0xDEADBEEFu, 0, 0, 0 }, 0xDEADBEEFu },
      /* 1.0 in each of the packed small floats. */
      { SVGA3D_R11G11B10_FLOAT, { 0x3C0, 0x3C0, 0x1E0, 0 }, 0x781E03C0u },
   };
   // A fresh surface per row, so that no row can pass on texels left by the one before.
   uint32 sid = 1;
   for (const Row &r : rows) {
      const uint64 v = View(sid, GLVIEW_UNORDERED, r.format);
      GLDraw_HostClearUAViewUint(0, &shim.state, &shim.dirty, v, r.values);
      const uint32 bytes = SVGA3dSurface_GetDesc(r.format)->bytesPerBlock;
      // Keeps just the bits a texel has: one byte gives 0xFF. Four bytes are handled apart because
      // shifting a 32-bit value by 32 is undefined.
      const uint32 mask = bytes >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
      EXPECT_EQ(Read(Ref(sid)), std::vector<uint32>(16, r.texel & mask)) << "format " << r.format;
      sid++;
   }
   /* A view of part of a buffer clears its elements alone. */
   const std::vector<uint32> words(16, kFill);
   GLSurface_HostDefine(sid, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0, 0x8, 0, 1, 0, 0, 0, 64, 1, 1,
                        1, 0, nullptr);
   ASSERT_TRUE(GLSurfaceBuffer_Write(GLSurface_Lookup(sid), 0, 64, words.data()));
   // Four R32 elements starting at element 4, which are bytes 16 to 31 of the 64.
   GLTextureView *part = GLTextureView_CreateEx(GLVIEW_UNORDERED, sid, SVGA3D_R32_UINT, 0,
                                                GLVIEW_DIM_BUFFER, 0, 1, 0, 1, 4, 4, 0, 0, 0, 0, 0);
   ASSERT_NE(part, nullptr);
   views.push_back(part);
   const uint32 seven[4] = { 7, 7, 7, 7 };
   GLDraw_HostClearUAViewUint(0, &shim.state, &shim.dirty, reinterpret_cast<uint64>(part), seven);
   std::vector<uint32> inBuffer(16);
   ASSERT_TRUE(GLSurfaceBuffer_Read(GLSurface_Lookup(sid), 0, 64, inBuffer.data()));
   std::vector<uint32> wantBuffer = words;
   // Words 4 to 7 change; the fill on both sides of them shows a clear that starts too early or
   // runs too far.
   std::fill(wantBuffer.begin() + 4, wantBuffer.begin() + 8, 7u);
   EXPECT_EQ(inBuffer, wantBuffer);
   sid++;

   /* The most negative SNORM value reads as -1.0 too. */
   const uint64 v = View(sid, GLVIEW_UNORDERED, SVGA3D_R8_SNORM);
   const uint32 lowest[4] = { (uint32)-128, 0, 0, 0 };
   GLDraw_HostClearUAViewUint(0, &shim.state, &shim.dirty, v, lowest);
   // Compared as a value and not as a byte, since 0x80 and 0x81 both decode to -1.0 and either may
   // be stored.
   EXPECT_EQ(Snorm8(Read(Ref(sid))[5]), -1.0f);
}


// Float clears through render target and unordered-access views must give the same texels, for the
// whole view and for a box.
TEST_P(GLDrawClearTest, ColourAndFloatClears)
{
   ASSERT_TRUE(Start(GetParam()));
   const float colour[4] = { 1.0f, 0.0f, 0.5f, 1.0f };
   // Red is the low byte. Blue 0.5 * 255 is 127.5 and is stored as 128, hence the 0x80.
   const uint32 rgba = 0xFF8000FFu;

   const uint64 target = View(1, GLVIEW_RENDER_TARGET, SVGA3D_R8G8B8A8_UNORM);
   GLDraw_HostClearRenderTargetView(0, &shim.state, &shim.dirty, target, colour);
   EXPECT_EQ(Read(Ref(1)), std::vector<uint32>(16, rgba));

   /* A box clears only its texels. */
   const uint64 boxed = View(2, GLVIEW_RENDER_TARGET, SVGA3D_R8G8B8A8_UNORM);
   // Origin (1, 2, 0) and size 2 x 1 x 1: in rows of four texels that is 2 * 4 + 1 = 9 and its
   // neighbour 10.
   const SurfaceBox box = { 1, 2, 0, 2, 1, 1 };
   GLDraw_HostClearRenderTargetViewBox(0, &shim.state, &shim.dirty, boxed, &box, colour);
   std::vector<uint32> want(16, kFill);
   want[9] = want[10] = rgba;
   EXPECT_EQ(Read(Ref(2)), want);

   const uint64 uav = View(3, GLVIEW_UNORDERED, SVGA3D_R8G8B8A8_UNORM);
   GLDraw_HostClearUAViewFloat(0, &shim.state, &shim.dirty, uav, colour);
   EXPECT_EQ(Read(Ref(3)), std::vector<uint32>(16, rgba));
   const uint64 uavBoxed = View(4, GLVIEW_UNORDERED, SVGA3D_R8G8B8A8_UNORM);
   uint32 bits[4];
   // The boxed clear takes raw words, so the float bits are copied unchanged. A conversion by
   // value would turn 0.5 into 0.
   memcpy(bits, colour, sizeof bits);
   GLDraw_HostClearUAViewBox(0, &shim.state, &shim.dirty, uavBoxed, &box, bits);
   EXPECT_EQ(Read(Ref(4)), want);

   const uint64 snorm = View(5, GLVIEW_UNORDERED, SVGA3D_R8_SNORM);
   const float negative[4] = { -1.0f, 0.0f, 0.0f, 0.0f };
   GLDraw_HostClearUAViewFloat(0, &shim.state, &shim.dirty, snorm, negative);
   EXPECT_EQ(Snorm8(Read(Ref(5))[0]), -1.0f);

   /* A typeless view has no float conversion: nothing changes, and the next clear runs. */
   const uint64 typeless = View(6, GLVIEW_UNORDERED, SVGA3D_R8G8B8A8_TYPELESS);
   GLDraw_HostClearUAViewFloat(0, &shim.state, &shim.dirty, typeless, colour);
   // Repeated to show that a refused clear leaves nothing behind that stops a later one.
   GLDraw_HostClearUAViewFloat(0, &shim.state, &shim.dirty, typeless, colour);
   EXPECT_EQ(Read(Ref(6)), std::vector<uint32>(16, kFill));
   // Surface 3 still holds the colour from above, so a clear that did nothing would show. UNORM
   // can't hold -1.0: red is clamped to 0, and the other channels, alpha included, are 0 already.
   GLDraw_HostClearUAViewFloat(0, &shim.state, &shim.dirty, uav, negative);
   EXPECT_EQ(Read(Ref(3)), std::vector<uint32>(16, 0u));

   /* No view: nothing, but the shim's record is still taken over. */
   shim.dirty.flags = SHIM_DIRTY_VIEWPORTS;
   GLDraw_HostClearUAViewFloat(0, &shim.state, &shim.dirty, 0, colour);
   EXPECT_EQ(shim.dirty.flags, 0u);
}


// Checks which of the two aspects a clear touches, for a format with depth alone and for one that
// packs depth and stencil.
TEST_P(GLDrawClearTest, DepthStencilViewClears)
{
   ASSERT_TRUE(Start(GetParam()));
   /* A depth-only view takes flags 2 | 4 as depth alone. */
   const uint64 depth = View(1, GLVIEW_DEPTH_STENCIL, SVGA3D_D32_FLOAT);
   GLDraw_HostClearDepthStencilView(0, &shim.state, &shim.dirty, depth,
                                    GLDRAW_CLEAR_DEPTH | GLDRAW_CLEAR_STENCIL, 9, 0.25f);
   float d;
   // The texel comes back as a 32-bit word, so its bits are copied into a float. 0.25 is exact in
   // binary, which allows an exact comparison.
   const uint32 word = Read(Ref(1))[7];
   memcpy(&d, &word, sizeof d);
   EXPECT_EQ(d, 0.25f);

   const uint64 packed = View(2, GLVIEW_DEPTH_STENCIL, SVGA3D_D24_UNORM_S8_UINT);
   GLDraw_HostClearDepthStencilView(0, &shim.state, &shim.dirty, packed,
                                    GLDRAW_CLEAR_DEPTH | GLDRAW_CLEAR_STENCIL, 7, 0.5f);
   /* 24 bits of depth over the stencil byte. */
   EXPECT_EQ(Read(Ref(2)), std::vector<uint32>(16, 0x80000007u));
   // The depth argument 1.0 differs from the stored 0.5 on purpose: the upper 24 bits must stay
   // 0x800000 while the low byte goes from 7 to 3.
   GLDraw_HostClearDepthStencilView(0, &shim.state, &shim.dirty, packed, GLDRAW_CLEAR_STENCIL,
                                    3, 1.0f);
   const std::vector<uint32> stencilOnly(16, 0x80000003u);
   EXPECT_EQ(Read(Ref(2)), stencilOnly);

   /* Neither flag clears nothing. */
   GLDraw_HostClearDepthStencilView(0, &shim.state, &shim.dirty, packed, 0, 1, 0.0f);
   EXPECT_EQ(Read(Ref(2)), stencilOnly);
}


// Runs the parameterised tests on both paths; the name suffix tells which one failed.
INSTANTIATE_TEST_SUITE_P(Paths, GLDrawClearTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                            return info.param ? "ClearTexImage" : "Framebuffer";
                         });


// Calls the conversion directly on views filled in by hand. It needs the view's format and storage
// format alone, so no surface or GL context is made.
TEST(GLDrawClearTexel, FloatColourWords)
{
   struct Row {
      uint32 format, storageFormat;
      float colour[4];
      // The GL component type the conversion returns, or 0 when the format has none.
      uint32 type;
      uint32 words[4];
   };
   // SNORM channels scale by their largest positive value: in 16 bits 1.0 is 0x7FFF and -1.0 is
   // 0x8001, packed as 0x80017FFF, and in 8 bits 0.5 * 127 = 63.5 becomes 64, or 0x40. Channels
   // the format lacks are ignored. For A8 the alpha bits, 0x3E800000 for 0.25, are expected in the
   // first word as well as the fourth.
   const Row rows[] = {
      { SVGA3D_R16G16_SNORM, SVGA3D_R16G16_SINT, { 1.0f, -1.0f, 0.5f, 0.5f }, GL_UNSIGNED_SHORT,
        { 0x80017FFFu, 0, 0, 0 } },
      { SVGA3D_R8G8B8A8_SNORM, SVGA3D_R8G8B8A8_SINT, { 1.0f, -1.0f, 0.0f, 0.5f },
        GL_UNSIGNED_BYTE, { 0x4000817Fu, 0, 0, 0 } },
      { SVGA3D_R8_SNORM, SVGA3D_R8_SINT, { -1.0f, 1.0f, 1.0f, 1.0f }, GL_UNSIGNED_BYTE,
        { 0x81u, 0, 0, 0 } },
      { SVGA3D_R10G10B10A2_UNORM, SVGA3D_R32_UINT, { 1.0f, 0.0f, 0.0f, 1.0f }, GL_FLOAT,
        { 0xC00003FFu, 0, 0, 0 } },
      { SVGA3D_R11G11B10_FLOAT, SVGA3D_R32_UINT, { 1.0f, 1.0f, 1.0f, 0.0f }, GL_FLOAT,
        { 0x781E03C0u, 0, 0, 0 } },
      { SVGA3D_A8_UNORM, SVGA3D_A8_UNORM, { 0.0f, 0.0f, 0.0f, 0.25f }, GL_FLOAT,
        { 0x3E800000u, 0, 0, 0x3E800000u } },
      /* A typeless format has no conversion. */
      { SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_UNORM, { 1.0f, 1.0f, 1.0f, 1.0f }, 0,
        { 0, 0, 0, 0 } },
   };
   for (const Row &r : rows) {
      GLTextureView view = {};
      view.format = r.format;
      view.storageFormat = r.storageFormat;
      // Starts at 1 so that a word the conversion fails to write can't pass for an expected 0.
      uint32 words[4] = { 1, 1, 1, 1 };
      EXPECT_EQ(GLDraw_ClearColorToTexel(&view, r.colour, words), r.type) << r.format;
      // After a refusal the words mean nothing, so they are not compared.
      if (r.type != 0) {
         EXPECT_EQ(std::vector<uint32>(words, words + 4), std::vector<uint32>(r.words, r.words + 4))
            << r.format;
      }
   }
}


// Clears whatever the shim state has bound, and counts the GL calls to see which route was taken.
// Each block makes its own wrappers, so a count covers one clear.
TEST_F(GLDrawClearFixture, LegacyClearOfTheBoundTargets)
{
   ASSERT_TRUE(Start());
   using Clears = GLSlotWrap<ulvo_glClear>;
   using IndexedScissors = GLSlotWrap<ulvo_glScissorIndexed>;
   using Scissors = GLSlotWrap<ulvo_glScissor>;
   using IntegerClears = GLSlotWrap<ulvo_glClearBufferuiv>;
   const float green[4] = { 0.0f, 1.0f, 0.0f, 1.0f };
   const uint32 w = 1024, h = 768;

   GLSurface_HostDefine(1, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 0, 0x28, 0, 1, 0, 0, 0, w, h,
                        1, 1, 0, nullptr);
   GLSurface_HostDefine(2, SVGA3D_D24_UNORM_S8_UINT, GLSURFACE_KIND_2D, 0,
                        GLSURFACE_BIND_DEPTH_STENCIL, 0, 1, 0, 0, 0, w, h, 1, 1, 0, nullptr);
   // Unlike View, this wraps a surface that is already defined, at any size; TearDown still
   // destroys the view.
   auto view = [&](uint32 type, uint32 sid, uint32 format) {
      GLTextureView *v = GLTextureView_CreateEx(type, sid, format, 0, GLVIEW_DIM_2D, 0, 1, 0, 1, 0,
                                                0, 0, 0, 0, 0, 0);
      EXPECT_NE(v, nullptr);
      views.push_back(v);
      return reinterpret_cast<uint64>(v);
   };
   shim.state.renderTargetViews[0] = view(GLVIEW_RENDER_TARGET, 1, SVGA3D_R8G8B8A8_UNORM);
   shim.state.depthStencilView = view(GLVIEW_DEPTH_STENCIL, 2, SVGA3D_D24_UNORM_S8_UINT);

   {
      Clears clears;
      IndexedScissors indexed;
      Scissors scissors;
      // A single rectangle that covers the target needs no scissor, so one plain glClear is
      // enough.
      const SurfaceRect whole = { 0, 0, w, h };
      GLDraw_HostClear(0, &shim.state, &shim.dirty, GLDRAW_CLEAR_COLOR | GLDRAW_CLEAR_DEPTH, green,
                       0, 0.5f, 1, &whole);
      EXPECT_EQ(clears.Calls(), 1u);
      // The two scissor entry points are added up because either may be used.
      EXPECT_EQ(indexed.Calls() + scissors.Calls(), 0u);
      EXPECT_FALSE(glStateCache.scissorTest);
      /* The context's scissor test is off as well: nothing to send again. */
      const uint64 scissorBit = 1ull << SHIM_RS_SCISSORTESTENABLE;
      EXPECT_EQ(glManager.dirty.renderStateMask & scissorBit, 0u);
      // glClear obeys the depth write mask, so clearing depth disturbs that state and it must be
      // marked for sending again.
      EXPECT_NE(glManager.dirty.renderStateMask & (1ull << SHIM_RS_ZWRITEENABLE), 0u);
   }
   const std::vector<uint32> all = Read(Ref(1));
   EXPECT_EQ(all.front(), 0xFF00FF00u);
   EXPECT_EQ(all.back(), 0xFF00FF00u);

   {
      Clears clears;
      IndexedScissors indexed;
      Scissors scissors;
      // Rectangles are x, y, width and height. Neither covers the target, so each costs one
      // scissor call and one clear.
      const SurfaceRect two[2] = { { 0, 0, 2, 1 }, { 10, 20, 3, 3 } };
      const float red[4] = { 1.0f, 0.0f, 0.0f, 1.0f };
      GLDraw_HostClear(0, &shim.state, &shim.dirty, GLDRAW_CLEAR_COLOR | GLDRAW_CLEAR_DEPTH, red, 0,
                       0.5f, 2, two);
      EXPECT_EQ(clears.Calls(), 2u);
      EXPECT_EQ(indexed.Calls() + scissors.Calls(), 2u);
      EXPECT_TRUE(glStateCache.scissorTest);
      // The clear replaced the shim's scissor rectangles, so they must be sent again before the
      // next draw.
      EXPECT_TRUE(glManager.dirty.flags & SHIM_DIRTY_SCISSOR_RECTS);
   }
   const std::vector<uint32> parts = Read(Ref(1));
   EXPECT_EQ(parts[0], 0xFF0000FFu);
   EXPECT_EQ(parts[1], 0xFF0000FFu);
   // Texel 2 is the first one right of the two-texel rectangle. Below, row 21 is tested at column
   // 11, inside columns 10 to 12, and at column 13, just outside.
   EXPECT_EQ(parts[2], 0xFF00FF00u);
   EXPECT_EQ(parts[21 * w + 11], 0xFF0000FFu);
   EXPECT_EQ(parts[21 * w + 13], 0xFF00FF00u);

   /* A quantised clear of a 16-bit target: green 0.5 stores 32 of 63. */
   GLSurface_HostDefine(3, SVGA3D_R5G6B5, GLSURFACE_KIND_2D, 0, 0x28, 0, 1, 0, 0, 0, 4, 4, 1, 1, 0,
                        nullptr);
   shim.state.renderTargetViews[0] = view(GLVIEW_RENDER_TARGET, 3, SVGA3D_R5G6B5);
   shim.state.depthStencilView = 0;
   // The new binding is announced through the record, as earlier calls have already taken over the
   // previous flags.
   shim.dirty.flags |= SHIM_DIRTY_RENDER_TARGETS;
   const float half[4] = { 0.0f, 0.5f, 0.0f, 1.0f };
   GLDraw_HostClear(0, &shim.state, &shim.dirty, GLDRAW_CLEAR_COLOR | 0x8u, half, 0, 1.0f, 0,
                    nullptr);
   const std::vector<uint8> bytes = GLTestSerializedImage(3);
   // Sixteen texels of two bytes; the copy below would read past a shorter image.
   ASSERT_GE(bytes.size(), 32u);
   std::vector<uint16> texels(16);
   memcpy(texels.data(), bytes.data(), 32);
   // Green lies above the five blue bits, so 32 is shifted by 5 and the other channels are 0.
   EXPECT_EQ(texels, std::vector<uint16>(16, 32u << 5));

   /* An integer target is cleared by glClearBufferuiv, not glClear. */
   GLSurface_HostDefine(4, SVGA3D_R8G8B8A8_UINT, GLSURFACE_KIND_2D, 0, 0x28, 0, 1, 0, 0, 0, 4, 4, 1,
                        1, 0, nullptr);
   shim.state.renderTargetViews[0] = view(GLVIEW_RENDER_TARGET, 4, SVGA3D_R8G8B8A8_UINT);
   shim.dirty.flags |= SHIM_DIRTY_RENDER_TARGETS;
   {
      Clears clears;
      IntegerClears integers;
      // The floats become integers by truncation: 3.9 is stored as 3, giving the bytes 1, 2, 3, 4
      // from the low end.
      const float values[4] = { 1.0f, 2.0f, 3.9f, 4.0f };
      GLDraw_HostClear(0, &shim.state, &shim.dirty, GLDRAW_CLEAR_COLOR, values, 0, 1.0f, 0,
                       nullptr);
      // The result of glClear on an integer colour buffer is undefined in OpenGL, hence the count
      // of 0.
      EXPECT_EQ(clears.Calls(), 0u);
      EXPECT_EQ(integers.Calls(), 1u);
   }
   EXPECT_EQ(Read(Ref(4)), std::vector<uint32>(16, 0x04030201u));
}


// View clears obey the predicate: they are skipped when the query's result equals the predicate
// value.
TEST_F(GLDrawClearFixture, PredicateSkipsViewClears)
{
   ASSERT_TRUE(Start());
   const uint64 target = View(1, GLVIEW_RENDER_TARGET, SVGA3D_R8G8B8A8_UNORM);
   const uint64 depth = View(2, GLVIEW_DEPTH_STENCIL, SVGA3D_D32_FLOAT);
   // The query calls below take no shim state, so the context has to be entered beforehand.
   GLDraw_EnterContext(0, &shim.state, &shim.dirty);
   /* A predicate that saw no samples decides false: value 0 skips. */
   const uint32 q = GLQuery_Define(0, GLQUERY_OCCLUSION_PREDICATE, 0, nullptr);
   // Nothing is drawn between begin and end, which leaves zero samples.
   GLQuery_Begin(q);
   GLQuery_End(q);
   shim.state.predication = { q, 0 };
   shim.dirty.flags |= SHIM_DIRTY_PREDICATION;
   const float colour[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
   GLDraw_HostClearRenderTargetView(0, &shim.state, &shim.dirty, target, colour);
   GLDraw_HostClearDepthStencilView(0, &shim.state, &shim.dirty, depth, GLDRAW_CLEAR_DEPTH, 0,
                                    0.75f);
   EXPECT_EQ(Read(Ref(1)), std::vector<uint32>(16, kFill));
   float d;
   const uint32 word = Read(Ref(2))[0];
   memcpy(&d, &word, sizeof d);
   // The depth surface has no known initial content, so all that can be said is that 0.75 did not
   // arrive.
   EXPECT_NE(d, 0.75f);

   // The result is still false and no longer equals the value, so the same clear now runs and
   // turns the target white.
   shim.state.predication.value = 1;
   shim.dirty.flags |= SHIM_DIRTY_PREDICATION;
   GLDraw_HostClearRenderTargetView(0, &shim.state, &shim.dirty, target, colour);
   EXPECT_EQ(Read(Ref(1)), std::vector<uint32>(16, 0xFFFFFFFFu));
}
