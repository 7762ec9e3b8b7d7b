/*
 * test_shimBlit.cpp --
 *
 *    The shim's blit resources and their start and stop, the fixed blit
 *    state, the quad geometry, the upload ring, the quad blit and the
 *    video blit, on the recording host table.
 */

#include <string.h>

#include <algorithm>

#include "blitTestUtil.h"
#include "logCapture.h"
#include "zarnShaders.h"

namespace {

const uint32 NONE = SHIM_ID_NONE;

size_t
CallsContaining(const std::string &what)
{
   return std::count_if(hostRecorder.calls.begin(), hostRecorder.calls.end(),
                        [&](const std::string &c) {
                           // Matches anywhere in a line, unlike the recorder's Starting, so a
                           // surface can be found by its size although its id comes first.
                           return c.find(what) != std::string::npos;
                        });
}


ShaderTransOptions
Caps(uint8 msCopy, uint8 video = 0, uint8 noPackedYUY2 = 0)
{
   // Capabilities not named here are zero, and both line widths are 1.
   ShaderTransOptions caps = {};
   caps.msSampleCopy = msCopy;
   caps.hostVideoBlitter = video;
   caps.noPackedYUY2 = noPackedYUY2;
   caps.maxAliasedLineWidth = 1.0f;
   caps.maxSmoothLineWidth = 1.0f;
   return caps;
}


/* The four vertices last written into the ring. */
std::vector<ShimQuadVertex>
RingVertices(void)
{
   std::vector<MappingRecord> m = surfaceStandIn.Of(shim3D.blit.ring.sid);
   std::vector<ShimQuadVertex> v(4);
   // Four vertices of 48 bytes make 192; any other size means the last write was not a quad. The
   // failure is noted and four vertices are still returned, so callers may go on indexing them.
   if (m.empty() || m.back().written.size() != sizeof(ShimQuadVertex) * 4) {
      ADD_FAILURE() << "no vertices in the ring";
      return v;
   }
   memcpy(v.data(), m.back().written.data(), sizeof(ShimQuadVertex) * 4);
   return v;
}


/* The words of the keyed video program of a key, as its bytes. */
std::vector<uint32>
Keyed(std::initializer_list<uint32> bytes)
{
   // Bytes not listed stay zero, so two values describe a key whose other six bytes are 0. At most
   // eight values fit, each below 256.
   uint8 b[8] = {};
   std::copy(bytes.begin(), bytes.end(), b);
   ZarnVideoBlitKey key;
   memcpy(&key, b, sizeof key);
   return ProgramWords(ZarnShaders_BuildKeyedBlitPS(key));
}


/* The words of the pixel program draw i was given. */
const std::vector<uint32> &
DrawnPixelProgram(size_t i)
{
   // A draw index out of range throws. A shader id never defined yields an empty program, which
   // then fails the comparison with a built one.
   return hostRecorder.programs[hostRecorder.draws.at(i).shaders[SHIM_STAGE_PS].shaderId];
}


// Keeps the order of definition, so callers can compare a sequence of formats.
std::vector<ShimViewDesc>
Views(uint32 kind)
{
   std::vector<ShimViewDesc> out;
   for (const ShimViewDesc &d : hostRecorder.views) {
      if (d.kind == kind) {
         out.push_back(d);
      }
   }
   return out;
}

} // namespace


TEST_F(BlitTest, TheRingAndTheSampleConstantsFollowTheCapabilities)
{
   struct Row {
      uint8 msCopy, hostVideo;
      bool videoSwitch, made, keyed;
   } rows[] = {
      { 0, 0, false, false, false }, { 0, 1, false, false, false },
      { 0, 0, true, false, false },  { 0, 1, true, true, true },
      { 1, 0, false, true, false },  { 1, 1, true, true, true },
   };
   // The rows expect the ring and the constants when sample copying is on, or when host video and
   // its switch are both on. The keyed programs need the latter pair, so the fifth row has a ring
   // but no keyed programs.
   for (const Row &r : rows) {
      SCOPED_TRACE(testing::Message() << int(r.msCopy) << int(r.hostVideo)
                                      << r.videoSwitch);
      Restart(Caps(r.msCopy, r.hostVideo), r.videoSwitch);
      // 98304 bytes hold 512 quads of 192 bytes.
      EXPECT_EQ(CallsContaining("98304x1x1"), r.made ? 1u : 0u);
      EXPECT_EQ(CallsContaining(",0x4,0x40,1,1,0,0,64x1x1"), r.made ? 1u : 0u);
      EXPECT_EQ(shim3D.blit.keyedPrograms != NULL, r.keyed);
      // The ids are read while the shim runs, since they are needed to name the surfaces after the
      // stop.
      uint32 ring = shim3D.blit.ring.sid;
      uint32 constants = shim3D.blit.msConstants;
      EXPECT_EQ(ring != NONE, r.made);
      hostRecorder.calls.clear();
      Shim3D_Stop();
      size_t destroyed = hostRecorder.Count(
                            ("hostDestroySurface(" + std::to_string(ring) + ")").c_str()) +
                         hostRecorder.Count(
                            ("hostDestroySurface(" + std::to_string(constants) + ")").c_str());
      EXPECT_EQ(destroyed, r.made ? 2u : 0u);
      // Together with the count above this shows that nothing besides the ring and the constants
      // is destroyed.
      EXPECT_EQ(hostRecorder.Starting("hostDestroySurface").size(),
                r.made ? 2u : 0u);
      // Leaves the shim running for the next round and for the fixture's tear-down.
      Shim3D_Start(&recordingHostOps);
   }
}


TEST_F(BlitTest, EveryRowBindsTheBlitProgramsAndItsFixedState)
{
   Restart(Caps(0));
   auto in = [](uint32 row, std::initializer_list<uint32> rows) {
      return std::find(rows.begin(), rows.end(), row) != rows.end();
   };

   // The second round repeats the rows on programs already made, so the totals after the loops
   // show that nothing is defined twice.
   for (int round = 0; round < 2; round++) {
      for (uint32 row = 0; row < SHIM_BLIT_ROWS; row++) {
         SCOPED_TRACE(testing::Message() << "row " << row << " round " << round);
         // A fresh state for each row keeps values set by the previous row from satisfying the
         // checks.
         ShimContextState st = {};
         ShimInitShimContextState(&st);
         ShimDirtyState d = {};
         ASSERT_TRUE(ShimSetBlitState(row, &st, &d));
         const ShimRenderState &rs = st.renderState;
         bool stencil = in(row, { 15, 16, 25, 26 });
         bool depth = in(row, { 13, 14, 23, 24 });
         // Taken together these are rows 7 to 26; rows 0 to 6 get no quad buffer and leave the
         // vertex source to the caller.
         bool quad = stencil || depth || (row >= 7 && row <= 12) ||
                     (row >= 17 && row <= 22);

         EXPECT_EQ(st.shaders[SHIM_STAGE_VS].shaderId, shim3D.blit.vertexProgram);
         EXPECT_EQ(st.shaders[SHIM_STAGE_PS].shaderId,
                   shim3D.blit.pixelPrograms[row]);
         EXPECT_NE(shim3D.blit.pixelPrograms[row], NONE);
         // Bits 0 and 1 are the vertex and pixel stages, the two whose programs were bound.
         EXPECT_EQ(d.stageMask & 3, 3);
         ASSERT_NE(shim3D.blit.inputLayout, nullptr);
         EXPECT_EQ(st.elementLayout, shim3D.blit.inputLayout);
         EXPECT_EQ(d.flags & SHIM_DIRTY_ELEMENT_LAYOUT, SHIM_DIRTY_ELEMENT_LAYOUT);
         // The stride is set even in rows that bind no buffer, so a caller adding its own needs
         // vertices of 48 bytes.
         EXPECT_EQ(st.vertexBuffers[0].stride, 48u);
         EXPECT_EQ(d.vertexBufferCount, 1);
         // Row 0 marks all eight render targets as changed, the other rows only the first.
         EXPECT_EQ(d.renderTargetCount, row == 0 ? 8 : 1);
         EXPECT_EQ(st.topology, 5u);
         EXPECT_EQ(rs.pixelAtHalfInteger, 1);
         EXPECT_EQ(rs.fillMode, 3);
         EXPECT_EQ(rs.cullMode, 1);
         EXPECT_EQ(rs.frontWinding, 2);
         EXPECT_EQ(rs.multiSampleMask, 0xFFFFFFFFu);
         EXPECT_EQ(rs.multiSampleAA, 1);
         EXPECT_EQ(st.vertexBuffers[0].sid,
                   quad ? shim3D.blit.quadBuffer : NONE);
         if (quad) {
            EXPECT_NE(shim3D.blit.quadBuffer, NONE);
            EXPECT_EQ(st.indexBuffer.sid, NONE);
            EXPECT_EQ(d.flags & SHIM_DIRTY_BUFFERS, SHIM_DIRTY_BUFFERS);
         }
         EXPECT_EQ(rs.stencilEnable, stencil ? 1 : 0);
         if (stencil) {
            EXPECT_EQ(rs.stencilMask, 255u);
            EXPECT_EQ(rs.stencilWriteMask, 255u);
            EXPECT_EQ(rs.stencilRef, 255u);
            for (uint8 v : { rs.stencilFail, rs.stencilZFail, rs.ccwStencilFail,
                             rs.ccwStencilZFail }) {
               EXPECT_EQ(v, 1);
            }
            EXPECT_EQ(rs.stencilPass, 3);
            EXPECT_EQ(rs.ccwStencilPass, 3);
            EXPECT_EQ(rs.stencilFunc, 8);
            EXPECT_EQ(rs.ccwStencilFunc, 8);
            // The mask is 64 bits wide, so the shifted one must be too.
            EXPECT_TRUE(d.renderStateMask & (1ull << SHIM_RS_STENCILWRITEMASK));
         }
         EXPECT_EQ(rs.zEnable, depth ? 1 : 0);
         EXPECT_EQ(rs.zWriteEnable, depth ? 1 : 0);
         EXPECT_EQ(rs.zFunc, depth ? 8 : 0);
         /* The row's program is the built-in one of its row. */
         EXPECT_EQ(hostRecorder.programs[shim3D.blit.pixelPrograms[row]],
                   ProgramWords(ZarnShaders_ConstructorTable[row]()));
      }
   }
   /* One vertex program, one program per row, one quad buffer. */
   EXPECT_EQ(hostRecorder.programs[shim3D.blit.vertexProgram],
             ProgramWords(ZarnShaders_BuildBlitVS()));
   // 27 rows over two rounds still give 27 pixel programs, and the vertex program is shared by
   // them.
   EXPECT_EQ(hostRecorder.Starting("hostDefineShader(1,").size(), 27u);
   EXPECT_EQ(hostRecorder.Starting("hostDefineShader(0,").size(), 1u);
   EXPECT_EQ(CallsContaining("192x1x1"), 1u);

   std::vector<MappingRecord> fill = surfaceStandIn.Of(shim3D.blit.quadBuffer);
   // A single mapping shows that the quad is written once and then reused.
   ASSERT_EQ(fill.size(), 1u);
   ASSERT_EQ(fill[0].written.size(), 192u);
   ShimQuadVertex quad[4];
   memcpy(quad, fill[0].written.data(), sizeof quad);
   const float corners[4][2] = { { -1, 1 }, { 1, 1 }, { -1, -1 }, { 1, -1 } };
   for (int i = 0; i < 4; i++) {
      EXPECT_EQ(quad[i].position[0], corners[i][0]);
      EXPECT_EQ(quad[i].position[1], corners[i][1]);
      EXPECT_EQ(quad[i].position[2], 0.0f);
      EXPECT_EQ(quad[i].position[3], 1.0f);
      EXPECT_EQ(quad[i].tex0[0] + quad[i].tex0[1] + quad[i].tex1[0], 0.0f);
   }

   /* The stop destroys what was made. */
   hostRecorder.calls.clear();
   Shim3D_Stop();
   // 27 pixel programs and the one vertex program make 28.
   EXPECT_EQ(hostRecorder.Starting("hostDestroyShader").size(), 28u);
   // The only surface is the quad buffer, as these capabilities call for no ring.
   EXPECT_EQ(hostRecorder.Starting("hostDestroySurface").size(), 1u);
   Shim3D_Start(&recordingHostOps);
}


TEST_F(BlitTest, TheGuestReachesNeitherTheBlitProgramsNorTheirLayout)
{
   Restart(Caps(0));
   LogCapture capture;
   capture.prefixFlags = 0;
   ASSERT_TRUE(capture.AttachAlone());
   ShimContextState st = {};
   ShimInitShimContextState(&st);
   ShimDirtyState d = {};
   ASSERT_TRUE(ShimSetBlitState(1, &st, &d));
   // The layout and the program ids are noted now so that the end of the test can show the guest's
   // actions left them unchanged.
   const ShimElementLayout *layout = shim3D.blit.inputLayout;
   const uint32 vertexProgram = shim3D.blit.vertexProgram;
   const uint32 pixelProgram = shim3D.blit.pixelPrograms[1];

   /* Every layout id is the guest's own; none of them is the blit layout. */
   const SVGA3dInputElementDesc element = {};
   // Fills the whole layout table. Getting exactly id i each time shows that the blit layout takes
   // up no entry.
   for (uint32 i = 0; i < std::size(shim3D.elementLayouts); i++) {
      ASSERT_EQ(Shim3D_DXDefineElementLayout(&element, 1), i);
      EXPECT_NE(reinterpret_cast<const ShimElementLayout *>(shim3D.elementLayouts[i]), layout);
   }
   for (uint32 i = 0; i < std::size(shim3D.elementLayouts); i++) {
      Shim3D_DXDestroyElementLayout(i);
   }

   /* The blit programs' ids are refused to the guest's destroy and binds. */
   hostRecorder.calls.clear();
   Shim3D_DXDestroyShader(vertexProgram);
   Shim3D_DXDestroyShader(pixelProgram);
   EXPECT_TRUE(hostRecorder.Starting("hostDestroyShader").empty());
   // Two refusals are logged, one for each program, while the host sees no destroy.
   EXPECT_EQ(capture.Matching("Shim3D: Refused a command with shader id").size(), 2u);
   const uint32 cid = Shim3D_DXDefineContext();
   ASSERT_NE(cid, NONE);
   DXContextState in = {};
   Shim3D_InitContextState(&in);
   // The guest names the blit programs in its own state; the translation must turn both ids into
   // NONE instead of binding them.
   in.stages[SHIM_STAGE_VS].shaderId = vertexProgram;
   in.stages[SHIM_STAGE_PS].shaderId = pixelProgram;
   DXDirtyState inDirty = {};
   inDirty.flags = DX_DIRTY_SHADERS;
   // Marks both stages as changed, matching the two ids set above.
   inDirty.stageMask = 3;
   ShimTranslateDXState(shim3D.contexts[cid], &in, &inDirty);
   EXPECT_EQ(shim3D.contexts[cid]->state.shaders[SHIM_STAGE_VS].shaderId, NONE);
   EXPECT_EQ(shim3D.contexts[cid]->state.shaders[SHIM_STAGE_PS].shaderId, NONE);
   Shim3D_DXDestroyContext(cid);

   /* The blits go on with the same programs and layout. */
   ShimInitShimContextState(&st);
   d = {};
   // Asks for the same row again after the attempts above, so a program destroyed or replaced in
   // between would show as a new id.
   ASSERT_TRUE(ShimSetBlitState(1, &st, &d));
   EXPECT_EQ(st.elementLayout, layout);
   EXPECT_EQ(st.shaders[SHIM_STAGE_VS].shaderId, vertexProgram);
   EXPECT_EQ(st.shaders[SHIM_STAGE_PS].shaderId, pixelProgram);
}


TEST_F(BlitTest, AQuadBufferThatCannotBeFilledIsWarnedAboutAndMadeAgainLater)
{
   Restart(Caps(0));
   LogCapture capture;
   capture.prefixFlags = 0;
   ASSERT_TRUE(capture.AttachAlone());
   ShimContextState st;
   ShimInitShimContextState(&st);
   ShimDirtyState d = {};

   surfaceStandIn.mapFails = true;
   // Row 7 is the first that needs the quad buffer, so the failing mapping stops it.
   EXPECT_FALSE(ShimSetBlitState(7, &st, &d));
   EXPECT_EQ(capture.Matching("Unable to create quad blit vertex buffer!\n").size(), 1u);
   EXPECT_EQ(shim3D.blit.quadBuffer, NONE);
   // The surface had been defined before the mapping failed, and it is destroyed again instead of
   // being left behind.
   EXPECT_EQ(hostRecorder.Starting("hostDestroySurface").size(), 1u);
   /* A row without the quad buffer does not need it. */
   EXPECT_TRUE(ShimSetBlitState(1, &st, &d));

   surfaceStandIn.mapFails = false;
   // The failure is not remembered: the next request tries once more and succeeds.
   EXPECT_TRUE(ShimSetBlitState(7, &st, &d));
   EXPECT_NE(shim3D.blit.quadBuffer, NONE);
}


TEST(ShimQuadGeometry, PositionsTextureCoordinatesAndRotations)
{
   // The rectangles hold x, y, width, height and the size of the whole image. In x the destination
   // runs from 2 * 16 / 64 - 1 = -0.5 to 2 * 48 / 64 - 1 = 0.5, and y is turned over, so 8 of 32
   // rows gives 0.5. The source runs from 4 / 16 = 0.25 to 12 / 16 = 0.75.
   ShimBlitRect dst = { 16, 8, 32, 16, 64, 32 };
   ShimBlitRect src = { 4, 2, 8, 4, 16, 8 };
   ShimBlitRect src2 = { 0, 0, 16, 8, 16, 8 };
   const float pos[4][2] = { { -0.5f, 0.5f }, { 0.5f, 0.5f },
                             { -0.5f, -0.5f }, { 0.5f, -0.5f } };
   const float uv[4][2] = { { 0.25f, 0.25f }, { 0.75f, 0.25f },
                            { 0.25f, 0.75f }, { 0.75f, 0.75f } };
   const float uv2[4][2] = { { 0, 0 }, { 1, 0 }, { 0, 1 }, { 1, 1 } };
   // Each row lists which unrotated corner a vertex samples. With rotation 1 the top-left vertex
   // takes corner 2, the bottom-left, a quarter turn clockwise. Rotation 4 is expected to act as
   // 0.
   const uint8 turns[5][4] = { { 0, 1, 2, 3 }, { 2, 0, 3, 1 }, { 3, 2, 1, 0 },
                               { 1, 3, 0, 2 }, { 0, 1, 2, 3 } };

   for (uint32 rotation = 0; rotation < 5; rotation++) {
      SCOPED_TRACE(rotation);
      ShimQuadVertex v[4];
      ShimQuadGeometry(&dst, &src, &src2, 0.5f, rotation, v);
      for (int i = 0; i < 4; i++) {
         EXPECT_FLOAT_EQ(v[i].position[0], pos[i][0]);
         EXPECT_FLOAT_EQ(v[i].position[1], pos[i][1]);
         EXPECT_EQ(v[i].position[2], 0.5f);
         EXPECT_EQ(v[i].position[3], 1.0f);
         int from = turns[rotation][i];
         EXPECT_FLOAT_EQ(v[i].tex0[0], uv[from][0]);
         EXPECT_FLOAT_EQ(v[i].tex0[1], uv[from][1]);
         EXPECT_FLOAT_EQ(v[i].tex1[0], uv2[from][0]);
         EXPECT_FLOAT_EQ(v[i].tex1[1], uv2[from][1]);
      }
   }
   ShimQuadVertex v[4];
   // Without a second source its coordinates are expected to be zero.
   ShimQuadGeometry(&dst, &src, NULL, 0.0f, 0, v);
   EXPECT_EQ(v[3].tex1[0] + v[3].tex1[1], 0.0f);
}


TEST(ShimQuadGeometry, CubeFaceDirections)
{
   /* (s, t) = (0.75, 0.25): s' = 0.5, t' = -0.5. */
   const float expected[7][3] = {
      { 1, 0.5f, -0.5f }, { -1, 0.5f, 0.5f }, { 0.5f, 1, -0.5f },
      { 0.5f, -1, 0.5f }, { 0.5f, 0.5f, 1 },  { -0.5f, 0.5f, -1 },
      { 1, 0.5f, -0.5f },
   };
   for (uint32 face = 0; face < 7; face++) {
      float d[3];
      // The last round passes face 9, outside the six faces, and expects the direction of face 0.
      ShimCubeDirection(face == 6 ? 9 : face, 0.75f, 0.25f, d);
      for (int c = 0; c < 3; c++) {
         EXPECT_FLOAT_EQ(d[c], expected[face][c]) << "face " << face << " " << c;
      }
   }
}


TEST_F(BlitTest, TheRingWritesOnUntilItWrapsWithADiscard)
{
   Restart(Caps(1));
   uint8 data[12];
   for (uint8 i = 0; i < sizeof data; i++) {
      data[i] = (uint8)(i + 1);
   }

   // Six bytes advance the offset to 8, so the next upload starts on a multiple of four; twelve
   // more bring it to 20.
   EXPECT_EQ(ShimRingUpload(data, 6), 0u);
   EXPECT_EQ(shim3D.blit.ring.offset, 8u);
   EXPECT_EQ(ShimRingUpload(data, 12), 8u);
   EXPECT_EQ(shim3D.blit.ring.offset, 20u);
   // Only four bytes are left, so an upload of eight does not fit and starts again at 0.
   shim3D.blit.ring.offset = SHIM_RING_SIZE - 4;
   EXPECT_EQ(ShimRingUpload(data, 8), 0u);
   EXPECT_EQ(shim3D.blit.ring.offset, 8u);
   // Data larger than the ring can never fit. It is refused before a mapping is made, which is why
   // only three are counted below.
   EXPECT_EQ(ShimRingUpload(data, SHIM_RING_SIZE + 1), NONE);

   std::vector<MappingRecord> m = surfaceStandIn.Of(shim3D.blit.ring.sid);
   ASSERT_EQ(m.size(), 3u);
   // While the ring moves forward, both flags are passed because earlier data may still be in use.
   // The wrap passes the write flag alone, so the old contents can be dropped.
   const uint32 noOverwrite = KVR_MAP_WRITE | KVR_MAP_SECONDARY;
   EXPECT_EQ(m[0].x, 0u);
   EXPECT_EQ(m[0].flags, noOverwrite);
   EXPECT_EQ(m[1].x, 8u);
   EXPECT_EQ(m[1].flags, noOverwrite);
   EXPECT_EQ(m[2].x, 0u);
   EXPECT_EQ(m[2].flags, (uint32)KVR_MAP_WRITE);
   EXPECT_EQ(m[1].written, std::vector<uint8>(data, data + 12));
}


TEST_F(BlitTest, WithoutARingNothingIsUploaded)
{
   Restart(Caps(0));
   uint8 data[4] = {};
   // Even four bytes are refused, and no mapping is attempted.
   EXPECT_EQ(ShimRingUpload(data, 4), NONE);
   EXPECT_TRUE(surfaceStandIn.mappings.empty());
}


TEST_F(BlitTest, TheQuadBlitPicksItsRowMirrorsAndViews)
{
   Restart(Caps(1));
   KVRSurfaceID src = Texture(SVGA3D_B8G8R8A8_UNORM, 64, 32);
   KVRSurfaceID cube = Texture(SVGA3D_B8G8R8A8_UNORM, 32, 32, 1, 0x28, 6);
   KVRSurfaceID dst = Texture(SVGA3D_B8G8R8A8_UNORM, 128, 64);
   // The host answers 2D for surfaces it was not told about, so the cube must be registered before
   // the blit asks for its kind.
   hostRecorder.surfaceKinds[cube] = SHIM_SURFACE_CUBE;
   SurfaceBox srcBox = { 0, 0, 0, 32, 32, 1 };
   SurfaceBox dstBox = { 0, 0, 0, 64, 64, 1 };
   SurfaceImageRef dstRef = { dst, 0, 0 };

   struct Row {
      uint32 flags;
      bool cube;
      uint32 row;
      uint32 targetFormat;
   } rows[] = {
      { 0, false, 1, SVGA3D_B8G8R8A8_UNORM },
      { SHIM_QUAD_SCALE_BIAS, false, 2, SVGA3D_B8G8R8A8_UNORM },
      { SHIM_QUAD_SCALE_BIAS, true, 2, SVGA3D_B8G8R8A8_UNORM },
      { 0, true, 3, SVGA3D_B8G8R8A8_UNORM },
      { SHIM_QUAD_MIRROR_X, false, 1, SVGA3D_B8G8R8A8_UNORM },
      { SHIM_QUAD_MIRROR_Y | SHIM_QUAD_LINEAR, false, 1, SVGA3D_B8G8R8A8_UNORM },
      { SHIM_QUAD_SRGB, false, 1, SVGA3D_B8G8R8A8_UNORM_SRGB },
   };
   // Scale and bias select row 2 whether or not the source is a cube; otherwise a cube takes row 3
   // and a flat source row 1. Mirroring, filtering and sRGB leave the row alone.
   for (const Row &r : rows) {
      SCOPED_TRACE(testing::Message() << "flags " << r.flags << " cube " << r.cube);
      hostRecorder.draws.clear();
      hostRecorder.views.clear();
      SurfaceImageRef srcRef = { r.cube ? cube : src, r.cube ? 4u : 0u, 0 };
      ShimQuadBlit(&srcRef, &dstRef, &srcBox, &dstBox, NULL, r.flags);
      ASSERT_EQ(hostRecorder.draws.size(), 1u);
      const DrawSnapshot &draw = hostRecorder.draws[0];
      EXPECT_EQ(draw.shaders[SHIM_STAGE_PS].shaderId,
                shim3D.blit.pixelPrograms[r.row]);
      EXPECT_EQ(draw.vertexBuffer.sid, shim3D.blit.ring.sid);
      // The viewport spans the whole 128-wide target, not the 64-wide destination box; the
      // vertices place the box inside it.
      EXPECT_EQ(draw.viewport.width, 128.0f);
      EXPECT_EQ(draw.renderState.scissorTestEnable, 0);
      EXPECT_EQ(hostRecorder.calls.back(),
                "hostDraw(" + std::to_string(shim3D.ownContext) + ",4,0)");
      for (const ShimViewDesc &v : Views(SHIM_VIEW_RENDER_TARGET)) {
         // The sRGB request shows up here, as a different format for the target's view.
         EXPECT_EQ(v.format, r.targetFormat);
      }
      for (const ShimViewDesc &v : Views(SHIM_VIEW_SHADER_RESOURCE)) {
         // A cube is viewed with its six faces even though only face 4 is the source.
         EXPECT_EQ(v.layerCount, r.cube ? 6u : 1u);
      }

      std::vector<ShimQuadVertex> v = RingVertices();
      EXPECT_EQ(v[0].position[2], 0.5f);
      if (r.cube) {
         /* Face 4 at the top-left corner of the face: (-1, 1, 1). */
         EXPECT_FLOAT_EQ(v[0].tex0[0], -1.0f);
         EXPECT_FLOAT_EQ(v[0].tex0[1], 1.0f);
         EXPECT_FLOAT_EQ(v[0].tex0[2], 1.0f);
         // The checks below are for flat coordinates, which a direction does not have.
         continue;
      }
      bool mirrorX = (r.flags & SHIM_QUAD_MIRROR_X) != 0;
      bool mirrorY = (r.flags & SHIM_QUAD_MIRROR_Y) != 0;
      // The box covers 32 of 64 columns, so u runs from 0 to 0.5, and mirroring swaps the two
      // ends. It covers all 32 rows, so v runs from 0 to 1.
      EXPECT_EQ(v[0].tex0[0], mirrorX ? 0.5f : 0.0f);
      EXPECT_EQ(v[1].tex0[0], mirrorX ? 0.0f : 0.5f);
      EXPECT_EQ(v[0].tex0[1], mirrorY ? 1.0f : 0.0f);
      EXPECT_EQ(v[2].tex0[1], mirrorY ? 0.0f : 1.0f);
      if (r.flags & SHIM_QUAD_LINEAR) {
         EXPECT_EQ(hostRecorder.lastSampler.magFilter, 2);
         EXPECT_EQ(hostRecorder.lastSampler.minFilter, 2);
         EXPECT_EQ(hostRecorder.lastSampler.addressU, 3u);
      }
   }

   /* A clip rectangle becomes scissor 0. */
   hostRecorder.draws.clear();
   ShimScissorRect clip = { 1, 2, 30, 40 };
   SurfaceImageRef srcRef = { src, 0, 0 };
   ShimQuadBlit(&srcRef, &dstRef, &srcBox, &dstBox, &clip, 0);
   ASSERT_EQ(hostRecorder.draws.size(), 1u);
   // Passing no clip above left the test off; passing one turns it on.
   EXPECT_EQ(hostRecorder.draws[0].renderState.scissorTestEnable, 1);
   EXPECT_EQ(hostRecorder.draws[0].scissor.right, 30);
}


TEST_F(BlitTest, AQuadBlitBetweenFormatsItCannotConvertEndsTheProcess)
{
   Restart(Caps(1));
   KVRSurfaceID src = Texture(SVGA3D_R32_UINT, 16, 16);
   KVRSurfaceID dst = Texture(SVGA3D_B8G8R8A8_UNORM, 16, 16);
   SurfaceImageRef srcRef = { src, 0, 0 };
   SurfaceImageRef dstRef = { dst, 0, 0 };
   SurfaceBox box = { 0, 0, 0, 16, 16, 1 };

   // The blit runs in a child process, so the abort does not end the test run and nothing it
   // records reaches this process. The text is matched against what the child writes to its error
   // output.
   EXPECT_DEATH(ShimQuadBlit(&srcRef, &dstRef, &box, &box, NULL, 0),
                "NOT_IMPLEMENTED kvr/hostops/shim/shimQuadBlit");
}


TEST(ShimColour, PaletteIndicesAndTexels)
{
   float c[4];
   // Only the low byte of a palette index counts: 0x133 gives 0x33, or 51 / 255 = 0.2, with alpha
   // 1.
   ShimColourToFloats(SVGA3D_P8, 0x133, c);
   EXPECT_FLOAT_EQ(c[0], 0x33 / 255.0f);
   EXPECT_EQ(c[3], 1.0f);
   // The packed colour has alpha in its top byte and then red, while the result is ordered red,
   // green, blue, alpha: 0x80 ends up as 128 / 255 in the last place.
   ShimColourToFloats(SVGA3D_B8G8R8A8_UNORM, 0x80FF0000, c);
   EXPECT_FLOAT_EQ(c[0], 1.0f);
   EXPECT_FLOAT_EQ(c[1], 0.0f);
   EXPECT_FLOAT_EQ(c[3], 128 / 255.0f);
   EXPECT_EQ(ShimSrgbTwin(SVGA3D_BC1_UNORM), (uint32)SVGA3D_BC1_UNORM_SRGB);
   // A format without an sRGB twin is returned unchanged.
   EXPECT_EQ(ShimSrgbTwin(SVGA3D_R32_UINT), (uint32)SVGA3D_R32_UINT);
}


/* The video blit. */

namespace {

// Builds the arguments of a video blit as the raw records the call takes. Tests set further fields
// by writing bytes at their offsets before calling Run.
struct VideoRequest {
   uint32 dst[4] = { 0, 0, 0, 1 };
   uint8 source[56] = {};
   // Two records of 84 bytes lie back to back, so the address of the first byte serves as a
   // pointer to both.
   uint8 regions[2][84] = {};
   uint32 count = 1;

   VideoRequest(uint32 dstSid, uint32 srcSid, uint32 planes = 1)
   {
      dst[0] = dstSid;
      // Both records name the same source, so a test may raise the count without filling in the
      // second. The id sits at byte 8 and the plane count at byte 20.
      for (auto &r : regions) {
         memcpy(r + 8, &srcSid, 4);
         memcpy(r + 20, &planes, 4);
      }
   }
   void Rect(uint8 *record, uint32 flag, int32 x, int32 y, int32 w, int32 h)
   {
      // A rectangle is one flag byte followed directly by four 32-bit values, which are therefore
      // unaligned and must be copied as bytes. With the flag at 41 they fill bytes 42 to 57, and
      // the rotation follows at 58.
      const int32 v[4] = { x, y, w, h };
      record[flag] = 1;
      memcpy(record + flag + 1, v, sizeof v);
   }
   void Run() { Shim3D_VideoBlt(dst, 0, source, count, &regions[0][0]); }
};

} // namespace


TEST_F(BlitTest, TheVideoBlitDoesNothingWhileSwitchedOff)
{
   Restart(Caps(0, 1), false);
   KVRSurfaceID src = Texture(SVGA3D_NV12, 64, 32);
   KVRSurfaceID dst = Texture(SVGA3D_B8G8R8A8_UNORM, 64, 32);
   // Restarting and making the textures leave lines of their own, so the log is emptied just
   // before the request.
   hostRecorder.calls.clear();
   VideoRequest(dst, src, 2).Run();
   EXPECT_TRUE(hostRecorder.calls.empty());
}


TEST_F(BlitTest, APlainVideoBlitIsAStretchBlt)
{
   Restart(Caps(0, 1), true);
   KVRSurfaceID src = Texture(SVGA3D_B8G8R8A8_UNORM, 64, 32);
   KVRSurfaceID dst = Texture(SVGA3D_B8G8R8A8_UNORM, 64, 32);
   hostRecorder.calls.clear();
   VideoRequest(dst, src).Run();
   // Comparing the whole log shows that the copy is the only host call and that no view, sampler
   // or draw is made.
   EXPECT_EQ(hostRecorder.calls,
             std::vector<std::string>{ "hostSurfaceCopyUnbound(1)" });

   /*
    * A rotation is not plain: it is drawn, and the conversions read only
    * video sources, so an RGB source is drawn from nothing.
    */
   hostRecorder.calls.clear();
   VideoRequest rotated(dst, src);
   rotated.regions[0][58] = 1;
   rotated.Run();
   EXPECT_EQ(hostRecorder.Count("hostSurfaceCopyUnbound(1)"), 0u);
   EXPECT_EQ(hostRecorder.draws.size(), 0u);
   // The same rotation on a video source does draw, so it was the source format that held back the
   // draw above.
   KVRSurfaceID yuy2 = Texture(SVGA3D_YUY2, 64, 32);
   VideoRequest rotatedVideo(dst, yuy2);
   rotatedVideo.regions[0][58] = 1;
   rotatedVideo.Run();
   EXPECT_EQ(hostRecorder.Count("hostSurfaceCopyUnbound(1)"), 0u);
   EXPECT_EQ(hostRecorder.draws.size(), 1u);

   /* An image the surfaces do not have is refused. */
   hostRecorder.calls.clear();
   VideoRequest beyond(dst, src);
   beyond.dst[2] = 3;
   beyond.Run();
   VideoRequest face(dst, src);
   // Byte 12 comes right after the source's surface id and selects a face that a flat texture does
   // not have.
   face.regions[0][12] = 1;
   face.Run();
   EXPECT_TRUE(hostRecorder.calls.empty());
}


TEST_F(BlitTest, VideoSourcesAreViewedByTheirPlanes)
{
   struct Row {
      uint32 format;
      uint8 noPackedYUY2;
      std::vector<uint32> views;
      float texelWidth;
   } rows[] = {
      { SVGA3D_NV12, 0, { SVGA3D_R8_UNORM, SVGA3D_R8G8_UNORM }, 64 },
      { SVGA3D_YUY2, 0, { SVGA3D_G8R8_G8B8_UNORM }, 64 },
      { SVGA3D_YUY2, 1, { SVGA3D_R8G8B8A8_UNORM }, 32 },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(testing::Message() << r.format << " " << int(r.noPackedYUY2));
      Restart(Caps(0, 1, r.noPackedYUY2), true);
      KVRSurfaceID src = Texture(r.format, 64, 32);
      KVRSurfaceID dst = Texture(SVGA3D_B8G8R8A8_UNORM, 64, 32);
      VideoRequest req(dst, src, r.format == SVGA3D_NV12 ? 2 : 1);
      // The option bytes are given different values so that the key check below shows where each
      // one lands.
      req.source[0] = 1;           /* texel coordinates */
      req.source[18] = 7;          /* option 1 */
      req.regions[0][59] = 5;      /* option 2 */
      req.regions[0][60] = 6;      /* option 3 */
      req.Run();

      std::vector<uint32> formats;
      for (const ShimViewDesc &v : Views(SHIM_VIEW_SHADER_RESOURCE)) {
         EXPECT_EQ(v.sid, src);
         formats.push_back(v.format);
      }
      EXPECT_EQ(formats, r.views);
      ASSERT_EQ(hostRecorder.draws.size(), 1u);
      // Byte 0 of the key is the format of the first view. The region's 5 and 6 go to bytes 3 and
      // 5, and the source's 7 to byte 6.
      EXPECT_EQ(DrawnPixelProgram(0), Keyed({ r.views[0], 141, 0, 5, 1, 6, 7, 0 }));
      EXPECT_EQ(hostRecorder.calls.back(),
                "hostDraw(" + std::to_string(shim3D.ownContext) + ",4,0)");
      EXPECT_EQ(hostRecorder.Count("hostClearRenderTargetView"), 0u);
      std::vector<ShimQuadVertex> v = RingVertices();
      // Coordinates are in texels of the view. Seen as four-channel texels, packed YUY2 holds two
      // pixels in each, so 64 pixels become 32, while the height stays 32.
      EXPECT_EQ(v[3].tex0[0], r.texelWidth);
      EXPECT_EQ(v[3].tex0[1], 32.0f);
      EXPECT_EQ(v[3].tex1[0], r.texelWidth);
   }
}


TEST_F(BlitTest, APartialVideoDestinationIsClearedFirst)
{
   Restart(Caps(0, 1), true);
   KVRSurfaceID src = Texture(SVGA3D_NV12, 64, 32);
   KVRSurfaceID dst = Texture(SVGA3D_B8G8R8A8_UNORM, 64, 32);
   VideoRequest req(dst, src, 2);
   const float background[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
   // The background occupies bytes 2 to 17 of the source record, again unaligned.
   memcpy(req.source + 2, background, sizeof background);
   // A 16 by 16 rectangle at (8, 8) leaves most of the 64 by 32 target uncovered, which makes the
   // clear necessary.
   req.Rect(req.regions[0], 41, 8, 8, 16, 16);

   hostRecorder.calls.clear();
   req.Run();
   std::vector<std::string> clears = hostRecorder.Starting("hostClear");
   ASSERT_EQ(clears.size(), 1u);
   EXPECT_EQ(clears[0].rfind("hostClearRenderTargetView(", 0), 0u);
   // Both searches give positions in the log, so the clear must come before the draw or it would
   // wipe the picture.
   EXPECT_LT(std::find(hostRecorder.calls.begin(), hostRecorder.calls.end(), clears[0]),
             std::find(hostRecorder.calls.begin(), hostRecorder.calls.end(),
                       "hostDraw(" + std::to_string(shim3D.ownContext) + ",4,0)"));

   /* With a clip the clear stays inside it, and so does the draw. */
   hostRecorder.calls.clear();
   hostRecorder.draws.clear();
   req.Rect(req.source, 22, 4, 4, 20, 20);
   req.Run();
   // The clear now goes through the call that takes a box, so pixels outside the clip are left
   // alone.
   EXPECT_EQ(hostRecorder.Starting("hostClearRenderTargetViewBox").size(), 1u);
   ASSERT_EQ(hostRecorder.draws.size(), 1u);
   EXPECT_EQ(hostRecorder.draws[0].renderState.scissorTestEnable, 1);
   // The record holds a width, the scissor an edge: 4 + 20 = 24.
   EXPECT_EQ(hostRecorder.draws[0].scissor.right, 24);

   /* A clip reaching past 32 bits ends at the largest coordinate. */
   hostRecorder.draws.clear();
   // Left plus width would be twice INT32_MAX and top plus height twice INT32_MIN. The edges must
   // stop at the two limits; wrapped sums would give other values.
   req.Rect(req.source, 22, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN);
   req.Run();
   ASSERT_EQ(hostRecorder.draws.size(), 1u);
   EXPECT_EQ(hostRecorder.draws[0].scissor.right, INT32_MAX);
   EXPECT_EQ(hostRecorder.draws[0].scissor.bottom, INT32_MIN);
}


TEST_F(BlitTest, AnNV12DestinationGetsAHalvedChromaPass)
{
   Restart(Caps(0, 1), true);
   KVRSurfaceID src = Texture(SVGA3D_YUY2, 64, 32);
   KVRSurfaceID dst = Texture(SVGA3D_NV12, 64, 32);
   VideoRequest req(dst, src);
   // Odd values show the rounding: halving 3, 5, 31 and 17 gives 1, 2, 15 and 8 for the chroma
   // plane.
   req.Rect(req.regions[0], 41, 3, 5, 31, 17);
   req.Run();

   ASSERT_EQ(hostRecorder.draws.size(), 2u);
   EXPECT_EQ(hostRecorder.draws[0].viewport.width, 64.0f);
   // The chroma plane has half the size each way, so the second viewport is 32 by 16.
   EXPECT_EQ(hostRecorder.draws[1].viewport.width, 32.0f);
   EXPECT_EQ(hostRecorder.draws[1].viewport.height, 16.0f);
   std::vector<uint32> targets;
   for (const ShimViewDesc &v : Views(SHIM_VIEW_RENDER_TARGET)) {
      targets.push_back(v.format);
   }
   // The order matters here: the luma plane is drawn first, then the chroma plane.
   EXPECT_EQ(targets, (std::vector<uint32>{ SVGA3D_R8_UNORM, SVGA3D_R8G8_UNORM }));
   /* The two-pixel view of the packed source, into the luma, then the chroma plane. */
   EXPECT_EQ(DrawnPixelProgram(0), Keyed({ SVGA3D_G8R8_G8B8_UNORM, SVGA3D_R8_UNORM }));
   EXPECT_EQ(DrawnPixelProgram(1), Keyed({ SVGA3D_G8R8_G8B8_UNORM, SVGA3D_R8G8_UNORM }));
   /* The halved rectangle (1, 2, 15, 8) of 32 x 16: x0 = 2/32 - 1. */
   std::vector<ShimQuadVertex> v = RingVertices();
   EXPECT_FLOAT_EQ(v[0].position[0], 2.0f / 32.0f - 1.0f);
   // The ring's last write belongs to the chroma pass. Its right edge is 2 * (1 + 15) / 32 - 1 =
   // 0.
   EXPECT_FLOAT_EQ(v[1].position[0], 2.0f / 32.0f - 1.0f + 30.0f / 32.0f);
}


TEST_F(BlitTest, AVideoBlitWhoseProgramCannotBeBuiltDrawsNothing)
{
   Restart(Caps(0, 1), true);
   /* No conversion reads a source of 16-bit float channels. */
   KVRSurfaceID half = Texture(SVGA3D_R16G16B16A16_FLOAT, 64, 32);
   KVRSurfaceID src = Texture(SVGA3D_NV12, 64, 32);
   KVRSurfaceID dst = Texture(SVGA3D_B8G8R8A8_UNORM, 64, 32);
   VideoRequest(dst, half, 2).Run();
   EXPECT_TRUE(hostRecorder.draws.empty());
   // The request ends before a pixel program is defined on the host.
   EXPECT_TRUE(hostRecorder.Starting("hostDefineShader(1,").empty());

   /* A key built once is cached; more than two regions read only two. */
   VideoRequest req(dst, src, 2);
   // The request has room for two records only, so reading a third would run past them.
   req.count = 3;
   req.Run();
   req.Run();
   EXPECT_EQ(hostRecorder.Starting("hostDefineShader(1,").size(), 1u);
   // Each run draws once, its regions together, and the second run reuses the program defined by
   // the first.
   EXPECT_EQ(hostRecorder.draws.size(), 2u);
   EXPECT_EQ(DrawnPixelProgram(0), Keyed({ 93, 141 }));
   EXPECT_EQ(DrawnPixelProgram(1), DrawnPixelProgram(0));
}
