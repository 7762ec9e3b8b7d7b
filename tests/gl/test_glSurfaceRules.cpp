/*
 * test_glSurfaceRules.cpp --
 *
 *    The GL surfaces' decisions that need no GL: storage formats, binding
 *    indexes, the staging layout, zero tiles, mapping bits, buffer-view
 *    ranges and framebuffer renderability; the checks of the shim's ids,
 *    images and boxes; and the subresource tracking between surfaces and
 *    views with storage of their own.
 */

#include <memory>
#include <vector>

#include "glTest.h"
#include "GLManager.h"
#include "GLState.h"
#include "GLTextureView.h"

// Checks the rules on surface records built by hand in memory, so no context is needed. Surface()
// fills a record the way the later tests expect it, and the pure functions are then run over
// tables of inputs and results. The fixture saves the global glManager and puts it back, which
// lets a test switch capabilities freely. GLTrackingTest builds on this with a surface and a view
// that have separate storage. There, a generation number per subresource says which side is newer,
// and wrapped GL calls record the copies that bring the surface up to date.
class GLSurfaceRulesTest : public GLTest {
protected:
   // The copy is taken after the base setup, so TearDown returns to the state that setup left
   // behind. TearDown undoes things in the opposite order, with glManager first and the base class
   // last.
   void SetUp() override
   {
      GLTest::SetUp();
      saved = glManager;
   }
   void TearDown() override
   {
      glManager = saved;
      GLTest::TearDown();
   }

   /* A record described as the creation would, without GL objects. */
   static std::unique_ptr<GLSurface>
   Surface(uint32 format, uint32 kind, uint32 w, uint32 h, uint32 d, uint32 mips,
           uint32 layers, uint32 usage = 0)
   {
      // The record owns no GL object: glName stays 0 unless a test sets one. Passing the record to
      // code that calls GL needs those calls wrapped.
      auto s = std::make_unique<GLSurface>();
      *s = {};
      s->format = (uint8)format;
      // The storage format is chosen as for a surface without depth binding, while glDesc below is
      // taken from the table entry of the requested format. The format must be a valid index into
      // that table.
      s->storageFormat = (uint8)GLSurface_StorageFormat(format, FALSE);
      s->kind = (uint8)kind;
      s->usage = (uint8)usage;
      s->width = w;
      s->height = h;
      s->depth = d;
      s->numMipLevels = (uint8)mips;
      s->arraySize = (uint16)layers;
      s->glFlags = GLSURFACE_TEXTURE_BACKED;
      s->glDesc = g_defaultSurfaceFormatDescTable[format];
      return s;
   }

   GLManager saved;
};


TEST_F(GLSurfaceRulesTest, StorageFormatMap)
{
   struct Row {
      uint32 format;
      bool depthBound;
      uint32 storage;
   };
   /* By number, as the guest names them. */
   const Row rows[] = {
      { 10, false, 9 },   { 12, false, 14 },  { 29, false, 28 },  { 46, false, 122 },
      { 49, false, 50 },  { 53, false, 124 }, { 57, false, 125 }, { 60, false, 61 },
      { 62, false, 61 },  { 63, false, 61 },  { 64, false, 126 }, { 113, false, 126 },
      { 67, false, 68 },  { 72, false, 129 }, { 75, true, 76 },   { 75, false, 131 },
      { 79, false, 80 },  { 81, false, 80 },  { 82, false, 80 },  { 83, false, 84 },
      { 87, true, 134 },  { 87, false, 88 },  { 92, false, 93 },  { 101, false, 136 },
      { 103, false, 137 }, { 105, false, 138 }, { 107, false, 143 }, { 110, false, 144 },
      { 114, false, 141 }, { 116, false, 142 }, { 146, false, 147 }, { 149, false, 150 },
      { 153, false, 66 }, { 2, false, 2 },    { 2, true, 2 },     { 143, false, 143 },
   };
   size_t changed = 0;
   for (const Row &r : rows) {
      EXPECT_EQ(GLSurface_StorageFormat(r.format, r.depthBound), r.storage) << r.format;
   }
   // Sweeps every format number, so a remapping that the table does not list still changes the
   // count. It runs before the test sets es2Compatibility and thus counts under the value left by
   // SetUp.
   for (uint32 f = 1; f <= SVGA3D_FORMAT_MAX; f++) {
      changed += GLSurface_StorageFormat(f, FALSE) != f;
   }
   /* The 33 remapped formats above and 5-6-5 without native storage. */
   glManager.es2Compatibility = 0;
   EXPECT_EQ(GLSurface_StorageFormat(SVGA3D_R5G6B5, FALSE), (uint32)SVGA3D_X8R8G8B8);
   EXPECT_EQ(GLSurface_StorageFormat(SVGA3D_B5G6R5_UNORM, FALSE), (uint32)SVGA3D_X8R8G8B8);
   // The 31 are the table rows without depth binding whose storage differs from the format; the 2
   // are the 5-6-5 formats.
   EXPECT_EQ(changed, 31u + 2u);
   glManager.es2Compatibility = 1;
   EXPECT_EQ(GLSurface_StorageFormat(SVGA3D_R5G6B5, FALSE), (uint32)SVGA3D_R5G6B5);
}


TEST_F(GLSurfaceRulesTest, CreationChoices)
{
   // A YV12 texture is one and a half times as high as its picture. For a limit of 1024 that
   // leaves 682, since 682 * 3 / 2 = 1023, while 684 would need 1026. A height that fits is
   // returned unchanged.
   EXPECT_EQ(GLSurface_ClampYV12Height(1200, 1024), 682u);
   EXPECT_EQ(GLSurface_ClampYV12Height(682, 1024), 682u);
   EXPECT_EQ(GLSurface_ClampYV12Height(684, 1024), 682u);

   EXPECT_EQ(GLSurface_VolumeCompressionClass(SVGA3D_BC1_UNORM), 1u);
   // The class follows the format number and not the block encoding: DXT1 gives 0 although
   // BC1_UNORM gives 1.
   EXPECT_EQ(GLSurface_VolumeCompressionClass(SVGA3D_DXT1), 0u);
   EXPECT_EQ(GLSurface_VolumeCompressionClass(SVGA3D_BC3_UNORM_SRGB), 1u);
   EXPECT_EQ(GLSurface_VolumeCompressionClass(SVGA3D_BC4_UNORM), 2u);
   EXPECT_EQ(GLSurface_VolumeCompressionClass(SVGA3D_BC5_SNORM), 2u);
   EXPECT_EQ(GLSurface_VolumeCompressionClass(SVGA3D_ATI2), 0u);
   EXPECT_EQ(GLSurface_VolumeCompressionClass(SVGA3D_BC7_UNORM), 0u);

   struct Row {
      uint32 usage, bind, misc, index;
   };
   // Usages 3, 5, 6 and 7 settle the index by themselves, except that misc 0x200 turns usage 3
   // into an atomic counter. For usages 0 to 2 the bind bits decide, and combinations matter: 0x2
   // alone is an element array, 0x3 an array and 0x5 a uniform buffer.
   const Row rows[] = {
      { 3, 0x2, 0x200, GLSTATE_BUFFER_ATOMIC_COUNTER },
      { 3, 0x2, 0, GLSTATE_BUFFER_COPY_READ },
      { 5, 0, 0, GLSTATE_BUFFER_COPY_READ },
      { 6, 0x2, 0, GLSTATE_BUFFER_COPY_WRITE },
      { 7, 0, 0, GLSTATE_BUFFER_COPY_WRITE },
      { 0, 0x2, 0, GLSTATE_BUFFER_ELEMENT_ARRAY },
      { 0, 0x3, 0, GLSTATE_BUFFER_ARRAY },
      { 1, 0x6, 0, GLSTATE_BUFFER_ELEMENT_ARRAY },
      { 1, 0x5, 0, GLSTATE_BUFFER_UNIFORM },
      { 1, 0x10, 0, GLSTATE_BUFFER_TRANSFORM_FEEDBACK },
      { 1, 0x80, 0, GLSTATE_BUFFER_PIXEL_UNPACK },
      { 2, 0x1, 0, GLSTATE_BUFFER_ARRAY },
   };
   for (const Row &r : rows) {
      EXPECT_EQ(GLSurface_BufferBindingIndex(r.usage, r.bind, r.misc), r.index)
         << r.usage << " " << r.bind << " " << r.misc;
   }
   // Indexed by usage, so the nine entries have to match the bound of the loop below.
   const uint32 hints[] = { GL_DYNAMIC_DRAW, GL_STATIC_DRAW, GL_STREAM_DRAW, GL_STREAM_READ,
                            GL_DYNAMIC_COPY, GL_STREAM_DRAW, GL_STREAM_READ, GL_STREAM_READ,
                            GL_DYNAMIC_DRAW };
   for (uint32 usage = 0; usage < 9; usage++) {
      EXPECT_EQ(GLSurface_BufferUsageHint(usage), hints[usage]) << usage;
   }
}


TEST_F(GLSurfaceRulesTest, StagingEligibilityAndLayout)
{
   struct Row {
      uint32 format, usage, misc, width;
      bool staged;
      uint8 shift;
   };
   // A compressed surface must have a width of whole 4-texel blocks: 64 passes, 62 does not. The
   // shift is the log2 of the block edge, so 2 for BC1 and 0 for plain texels.
   const Row rows[] = {
      { SVGA3D_A8R8G8B8, 5, 0, 64, true, 0 },
      { SVGA3D_A8R8G8B8, 6, 0, 64, true, 0 },
      { SVGA3D_A8R8G8B8, 4, 0, 64, false, 0 },
      { SVGA3D_A8R8G8B8, 5, GLSURFACE_MISC_MULTISAMPLE, 64, false, 0 },
      { SVGA3D_A8R8G8B8, 5, GLSURFACE_MISC_AUTOGEN_MIPS, 64, false, 0 },
      { SVGA3D_BC1_UNORM, 5, 0, 64, true, 2 },
      { SVGA3D_BC1_UNORM, 5, 0, 62, false, 0 },
      { SVGA3D_Z_D15S1, 5, 0, 64, false, 0 },   /* stored in another layout */
   };
   for (const Row &r : rows) {
      auto s = Surface(r.format, GLSURFACE_KIND_2D, r.width, 64, 1, 1, 1, r.usage);
      s->miscFlags = (uint16)r.misc;
      // No row expects 7, so an accepted surface whose shift was never written fails. After a
      // refusal the value is not checked.
      uint8 shift = 7;
      EXPECT_EQ(GLSurface_StagingAllowed(s.get(), &shift), r.staged) << r.format << " " << r.usage;
      if (r.staged) {
         EXPECT_EQ(shift, r.shift);
      }
   }
   // The same surface as in the first row is now refused, which leaves the configuration switch as
   // the only cause. The layout functions below still answer with the switch on.
   ReadConfig({ { "kvr.gl.disableStagingTexture", "TRUE" } });
   auto s = Surface(SVGA3D_A8R8G8B8, GLSURFACE_KIND_2D, 64, 64, 1, 1, 1, 5);
   uint8 shift;
   EXPECT_FALSE(GLSurface_StagingAllowed(s.get(), &shift));

   /* Two layers of a 16x8 chain of three levels: 512 + 128 + 32 bytes each. */
   auto a = Surface(SVGA3D_A8R8G8B8, GLSURFACE_KIND_2D, 16, 8, 1, 3, 2, 5);
   // With 4 bytes per texel, the levels are 16x8, 8x4 and 4x2. Both layers together take 1344
   // bytes.
   EXPECT_EQ(GLSurface_StagingSize(a.get(), 3), 2u * (512 + 128 + 32));
   EXPECT_EQ(GLSurface_StagingSize(a.get(), 1), 2u * 512);
   uint32 row, slice;
   // The index is mip * layers + layer, here 1 * 2 + 1, so the layers of one mip lie next to each
   // other. The staging memory follows the same order.
   uint32 sub = GLSurface_SubresourceIndex(a.get(), 1, 1);
   EXPECT_EQ(sub, 3u);
   // Skips both layers of mip 0 (1024) and layer 0 of mip 1 (128), then goes 3 rows down and 2
   // texels in, which makes 1256. The pitches returned are those of the 8x4 level.
   EXPECT_EQ(GLSurface_StagingOffset(a.get(), sub, 2, 3, 0, &row, &slice),
             2u * 512 + 128 + 3 * 32 + 2 * 4);
   EXPECT_EQ(row, 32u);
   EXPECT_EQ(slice, 128u);

   /* A BC1 level of 8x8 is 2x2 blocks of 8 bytes. */
   auto c = Surface(SVGA3D_BC1_UNORM, GLSURFACE_KIND_2D, 8, 8, 1, 2, 1, 5);
   // Surface() leaves the staging fields at zero, so the block shift must be set by hand before
   // the layout functions can count in blocks.
   c->u.staging.blockShift = 2;
   EXPECT_EQ(GLSurface_StagingSize(c.get(), 2), 32u + 8u);
   // Texel (4, 4) is block (1, 1): one row of two blocks is 16 bytes, plus one block of 8.
   EXPECT_EQ(GLSurface_StagingOffset(c.get(), 0, 4, 4, 0, &row, &slice), 16u + 8u);
}


TEST_F(GLSurfaceRulesTest, ShapesAndZeroTiles)
{
   auto yv12 = Surface(SVGA3D_YV12, GLSURFACE_KIND_2D, 64, 64, 1, 1, 1);
   // The level size is that of the texture and not of the picture. YV12 adds half the height for
   // its two chroma planes, YUY2 halves the width because a texel holds two pixels, and NV12 keeps
   // the size.
   SurfaceExtent e = GLSurface_TextureLevelSize(yv12.get(), 0);
   EXPECT_EQ(e.width, 64u);
   EXPECT_EQ(e.height, 96u);
   auto yuy2 = Surface(SVGA3D_YUY2, GLSURFACE_KIND_2D, 64, 64, 1, 1, 1);
   e = GLSurface_TextureLevelSize(yuy2.get(), 0);
   EXPECT_EQ(e.width, 32u);
   EXPECT_EQ(e.height, 64u);
   auto nv12 = Surface(SVGA3D_NV12, GLSURFACE_KIND_2D, 64, 64, 1, 1, 1);
   e = GLSurface_TextureLevelSize(nv12.get(), 0);
   EXPECT_EQ(e.width, 64u);
   EXPECT_EQ(e.height, 64u);

   struct Row {
      uint32 bpb, wide, high, slices;
      uint64 buffer;
      GLSurfaceZeroTile tile;
   };
   // The tile grows by blocks first, then by rows, then by slices, as far as the buffer allows. In
   // the first row, 256 blocks of 4 bytes are 1024 per row, so 4096 bytes hold 4 rows. In the
   // fourth, a slice is 1024 bytes and 4 of the 8 slices fit. In the last, the tile of one block
   // is 16 bytes although the buffer was given as 8.
   const Row rows[] = {
      { 4, 256, 256, 1, 4096, { 256, 4, 1 } },     /* 64 tiles of 4 rows */
      { 4, 256, 256, 1, 262144, { 256, 256, 1 } },
      { 4, 2048, 4, 1, 4096, { 1024, 1, 1 } },     /* a row does not fit */
      { 4, 16, 16, 8, 4096, { 16, 16, 4 } },       /* slices of a volume */
      { 16, 4, 4, 1, 8, { 1, 1, 1 } },             /* never less than a block */
   };
   for (const Row &r : rows) {
      GLSurfaceZeroTile t = GLSurface_ZeroTile(r.bpb, r.wide, r.high, r.slices, r.buffer);
      EXPECT_EQ(t.blocksWide, r.tile.blocksWide) << r.wide << " " << r.buffer;
      EXPECT_EQ(t.blocksHigh, r.tile.blocksHigh) << r.wide << " " << r.buffer;
      EXPECT_EQ(t.slices, r.tile.slices) << r.wide << " " << r.buffer;
   }
}


TEST_F(GLSurfaceRulesTest, MappingBitsAndBufferRanges)
{
   struct Row {
      uint32 flags, bits;
   };
   // Flag 0x10 wins over 0x08 when both are set. Once 0x1 asks for reading, the bits of 0x1C are
   // dropped, because GL rejects invalidating or unsynchronized mappings that also read.
   const Row rows[] = {
      { 0x2 | 0x10, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT },
      { 0x2 | 0x18, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT },
      { 0x2 | 0x08, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT },
      { 0x2 | 0x04, GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT },
      { 0x1 | 0x1C, GL_MAP_READ_BIT },
      { 0x3 | 0x1C, GL_MAP_READ_BIT | GL_MAP_WRITE_BIT },
   };
   for (const Row &r : rows) {
      EXPECT_EQ(GLSurfaceBuffer_AccessBits(r.flags), r.bits) << r.flags;
   }

   struct Range {
      uint32 offset, size, element, alignment;
      bool haveRange;
      GLTextureViewRange range;
   };
   // The start is rounded down to the alignment, and the size grows to keep the same end. With 40,
   // 40 and alignment 16 the range starts at 32, runs 48 bytes to 80, and the view begins (40 -
   // 32) / 4 = 2 elements in. Start 36 would round to 32, but the 4 bytes left over are no whole
   // 12-byte element, so the range starts at 0 and skips 3 elements. Without range support the
   // size stays 0 and the element offset carries the whole distance.
   const Range ranges[] = {
      { 40, 40, 4, 256, true, { 0, 80, 10 } },    /* elements 10-19 of R32_UINT */
      { 40, 40, 4, 16, true, { 32, 48, 2 } },
      { 36, 24, 12, 16, true, { 0, 60, 3 } },     /* the remainder is not whole elements */
      { 40, 40, 4, 16, false, { 0, 0, 10 } },
   };
   for (const Range &r : ranges) {
      GLTextureViewRange got =
         GLTextureView_BufferRange(r.offset, r.size, r.element, r.alignment, r.haveRange);
      EXPECT_EQ(got.offset, r.range.offset) << r.offset << " " << r.alignment;
      EXPECT_EQ(got.size, r.range.size) << r.offset << " " << r.alignment;
      EXPECT_EQ(got.elementOffset, r.range.elementOffset) << r.offset << " " << r.alignment;
   }
}


TEST_F(GLSurfaceRulesTest, Renderability)
{
   // Both capabilities are fixed before counting, because the SNORM formats and Z_D24X8 give other
   // results with them on.
   glManager.gl44 = 0;
   glManager.supportDX10_1 = 0;
   uint32 counts[16] = {};
   for (uint32 f = 0; f < SVGA3D_FORMAT_COUNT; f++) {
      counts[GLFBO_Renderability(f)]++;
   }
   // The totals cover formats that are not named below, so a changed classification shows here
   // even if no single check mentions the format.
   EXPECT_EQ(counts[12], 67u);
   EXPECT_EQ(counts[3], 6u);
   EXPECT_EQ(counts[9], 5u);
   EXPECT_EQ(counts[11], 7u);
   EXPECT_EQ(GLFBO_Renderability(SVGA3D_NV12), 4u);
   EXPECT_EQ(GLFBO_Renderability(SVGA3D_YV12), 4u);
   EXPECT_EQ(GLFBO_Renderability(SVGA3D_R8G8B8A8_TYPELESS), 4u);
   EXPECT_EQ(GLFBO_Renderability(SVGA3D_R32_TYPELESS), 4u);
   EXPECT_EQ(GLFBO_Renderability(SVGA3D_R24G8_TYPELESS), 3u);
   EXPECT_EQ(GLFBO_Renderability(SVGA3D_X24_G8_UINT), 3u);
   EXPECT_EQ(GLFBO_Renderability(SVGA3D_BC1_TYPELESS), 0u);
   EXPECT_EQ(GLFBO_Renderability(SVGA3D_V8U8), 0u);
   EXPECT_EQ(GLFBO_Renderability(SVGA3D_YUY2), 0u);
   EXPECT_EQ(GLFBO_Renderability(SVGA3D_BC1_UNORM), 0u);
   EXPECT_EQ(GLFBO_Renderability(SVGA3D_R8G8B8A8_SNORM), 0u);
   EXPECT_EQ(GLFBO_Renderability(SVGA3D_A8R8G8B8), 12u);
   EXPECT_EQ(GLFBO_Renderability(SVGA3D_R32G32B32A32_SINT), 12u);
   EXPECT_EQ(GLFBO_Renderability(SVGA3D_B8G8R8A8_UNORM_SRGB), 12u);
   EXPECT_EQ(GLFBO_Renderability(SVGA3D_Z_D24X8), 9u);
   // A number past the last format must give 0 and not read beyond a table.
   EXPECT_EQ(GLFBO_Renderability(SVGA3D_FORMAT_MAX + 1), 0u);

   // With both on, the SNORM formats go from 0 to 12, and Z_D24X8 goes from 9 to 11 as it gains
   // stencil.
   glManager.gl44 = 1;
   glManager.supportDX10_1 = 1;
   for (uint32 f : { SVGA3D_R16G16B16A16_SNORM, SVGA3D_R16G16_SNORM, SVGA3D_R16_SNORM,
                     SVGA3D_R8G8B8A8_SNORM, SVGA3D_R8G8_SNORM, SVGA3D_R8_SNORM }) {
      EXPECT_EQ(GLFBO_Renderability(f), 12u) << f;
   }
   EXPECT_EQ(GLFBO_Renderability(SVGA3D_Z_D24X8), 11u);

   struct Row {
      uint32 format;
      bool dx101;
      uint32 mask, bits;
   };
   const Row rows[] = {
      { SVGA3D_D16_UNORM, false, 1, GL_DEPTH_BUFFER_BIT },
      { SVGA3D_Z_DF24, false, 1, GL_DEPTH_BUFFER_BIT },
      { SVGA3D_D24_UNORM_S8_UINT, false, 3, GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT },
      { SVGA3D_Z_D24X8, false, 1, GL_DEPTH_BUFFER_BIT },
      { SVGA3D_Z_D24X8, true, 3, GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT },
      { SVGA3D_R8G8B8A8_UNORM, false, 4, GL_COLOR_BUFFER_BIT },
   };
   // The capability is set anew for each row. Z_D24X8 is listed twice to show that it alone moves
   // the mask from 1 to 3 and adds the stencil bit.
   for (const Row &r : rows) {
      glManager.supportDX10_1 = r.dx101;
      uint32 bits = 0;
      EXPECT_EQ(GLFBO_SlotMask(r.format, &bits), r.mask) << r.format;
      EXPECT_EQ(bits, r.bits) << r.format;
   }
}


TEST_F(GLSurfaceRulesTest, ShimInputIsChecked)
{
   auto s = Surface(SVGA3D_A8R8G8B8, GLSURFACE_KIND_2D, 64, 32, 1, 3, 4);
   const uint32 sid = 7;
   // The table holds a plain pointer to a record that this test owns, so the entry is cleared
   // before the record goes away.
   GLSurface_TableSet(sid, s.get());
   struct Row {
      SurfaceImageRef ref;
      SurfaceBox box;
      bool ok;
   };
   // The reference is id, layer, mip. The first row covers mip 2 exactly, 64 >> 2 by 32 >> 2, and
   // the second ends exactly at the far corner, 60 + 4 and 30 + 2. In the wrapping row, 0xFFFFFFF0
   // + 0x20 is 0x10 in 32 bits, which would look like a box inside the level if the sum were
   // trusted.
   const Row rows[] = {
      { { sid, 3, 2 }, { 0, 0, 0, 16, 8, 1 }, true },
      { { sid, 0, 0 }, { 60, 30, 0, 4, 2, 1 }, true },
      { { sid, 0, 3 }, { 0, 0, 0, 1, 1, 1 }, false },          /* mip past the chain */
      { { sid, 4, 0 }, { 0, 0, 0, 1, 1, 1 }, false },          /* layer past the array */
      { { sid, 0, 1 }, { 0, 0, 0, 33, 1, 1 }, false },         /* box past the level */
      { { sid, 0, 0 }, { 0xFFFFFFF0u, 0, 0, 0x20, 1, 1 }, false }, /* wrapping box */
      { { sid, 0, 0 }, { 0, 0, 1, 1, 1, 1 }, false },          /* slice past the depth */
      { { sid + 1, 0, 0 }, { 0, 0, 0, 1, 1, 1 }, false },      /* not defined */
      { { 0xFFFFFFFFu, 0, 0 }, { 0, 0, 0, 1, 1, 1 }, false },
   };
   for (const Row &r : rows) {
      EXPECT_EQ(GLSurface_CheckImage("test", &r.ref, &r.box) != nullptr, r.ok)
         << r.ref.sid << " " << r.ref.face << " " << r.ref.mipmap << " " << r.box.x;
   }
   // Layers 2 and 3 are the last two of four; starting at 3 would need a fifth.
   EXPECT_TRUE(GLSurface_LayersFit("test", s.get(), 2, 2));
   EXPECT_FALSE(GLSurface_LayersFit("test", s.get(), 3, 2));
   // Seven refused rows and one refused layer range: a refusal logs one line, and accepted input
   // logs none.
   EXPECT_EQ(Count("GLRenderer: test:"), 8u);
   GLSurface_TableSet(sid, nullptr);
   EXPECT_EQ(GLSurface_Lookup(sid), nullptr);
   GLSurface_TableFree();
}


/* One copy of layers from a view's storage back into the surface. */
struct GLCopyBackCall {
   // The layer is counted in the surface and not in the view's storage.
   uint32 mip, firstLayer, count;
   // Lets whole lists be compared, which checks the order and the number of copies as well as
   // their contents.
   bool operator==(const GLCopyBackCall &) const = default;
};


/*
 * A view with storage of its own over mips 0-1, layers 1-3 of a 2D
 * array; the image copies back into the surface are recorded, not made.
 */
class GLTrackingTest : public GLSurfaceRulesTest {
protected:
   using Copies = GLSlotWrap<ulvo_glCopyImageSubData>;

   void SetUp() override
   {
      GLSurfaceRulesTest::SetUp();
      // Two mips of four layers make 8 subresources. The storage below has only three layers, so
      // its layer 0 is layer 1 of the surface.
      surface = Surface(SVGA3D_A8R8G8B8, GLSURFACE_KIND_2D, 16, 16, 1, 2, 4);
      // The names 5 and 6 belong to no GL texture. They only let the wrapped copy tell source from
      // destination.
      surface->glName = 5;
      surface->glFlags |= GLSURFACE_TEXTURE_BACKED;
      surface->u.tex.immutable = 1;
      storage = Surface(SVGA3D_A8R8G8B8, GLSURFACE_KIND_2D, 16, 16, 1, 2, 3);
      storage->glName = 6;
      storage->glFlags |= GLSURFACE_TEXTURE_BACKED;
      storage->u.tex.immutable = 1;
      view = {};
      view.surface = surface.get();
      view.storage = storage.get();
      GLTextureView_AttachTracking(&view, surface.get(), 1, 3, 0, 2);
      copyImage = ulvoExt_GL_ARB_copy_image.supported;
      // Forced on so that copies back go through glCopyImageSubData, the call that is recorded,
      // whatever the machine supports.
      ulvoExt_GL_ARB_copy_image.supported = 1;
      copies = std::make_unique<Copies>([this](auto src, auto, auto srcMip, auto, auto, auto srcZ,
                                               auto dst, auto, GLint mip, auto, auto, GLint z,
                                               auto, auto, GLsizei d) {
         // Copies must run from the storage to the surface; the opposite direction would overwrite
         // the view's newer texels.
         EXPECT_EQ(src, 6u);
         EXPECT_EQ(dst, 5u);
         EXPECT_EQ(srcMip, mip);
         EXPECT_EQ(srcZ, z - 1);   /* the storage starts at layer 1 */
         copyBacks.push_back({ (uint32)mip, (uint32)z, (uint32)d });
      });
      /* No GL runs here: every recorded copy succeeds. */
      errors = std::make_unique<GLSlotWrap<ulvo_glGetError>>([]() -> GLenum {
         return GL_NO_ERROR;
      });
   }
   void TearDown() override
   {
      // The wraps go first, so nothing after this point may copy through GL. That is why the
      // storage is cleared and the detach is told not to copy.
      copies.reset();
      errors.reset();
      ulvoExt_GL_ARB_copy_image.supported = copyImage;
      view.storage = nullptr;
      GLTextureView_DetachTracking(&view, FALSE);
      // Freed only after the detach, which still writes to the tracking arrays. A test may have
      // detached already, so the detach here can be the second one.
      KVRMemMgr_Free(KVRMEMPOOL_GLSURFACE, surface->trackOwner);
      KVRMemMgr_Free(KVRMEMPOOL_GLSURFACE, surface->trackGeneration);
      GLSurfaceRulesTest::TearDown();
   }

   /* What the view-binding code does when the view renders into a subresource. */
   void ViewWrites(uint32 mip, uint32 layer)
   {
      uint32 i = GLSurface_SubresourceIndex(surface.get(), mip, layer);
      // Set relative to the surface's generation and not counted up, so two writes in a row leave
      // the same value: 2 while the surface is at 1.
      view.generation[i] = surface->trackGeneration[i] + 1;
      surface->trackOwner[i] = { &view, GLSURFACE_TRACK_VIEW };
   }
   uint64 Generation(uint32 mip, uint32 layer)
   {
      return surface->trackGeneration[GLSurface_SubresourceIndex(surface.get(), mip, layer)];
   }

   std::unique_ptr<GLSurface> surface;
   std::unique_ptr<GLSurface> storage;
   GLTextureView view;
   // The extension flag is global, so its value from before the test is kept here for TearDown.
   uint8 copyImage = 0;
   std::unique_ptr<Copies> copies;
   std::unique_ptr<GLSlotWrap<ulvo_glGetError>> errors;
   std::vector<GLCopyBackCall> copyBacks;
};


TEST_F(GLTrackingTest, AttachStartsEverySubresourceAtTheSurface)
{
   ASSERT_NE(surface->trackOwner, nullptr);
   for (uint32 i = 0; i < GLSurface_SubresourceCount(surface.get()); i++) {
      EXPECT_EQ(surface->trackOwner[i].owner, surface.get());
      EXPECT_EQ(surface->trackOwner[i].state, GLSURFACE_TRACK_SURFACE);
      // The surface starts at 1 and the view at 0, so the view counts as older everywhere,
      // including layer 0, which it does not cover.
      EXPECT_EQ(surface->trackGeneration[i], 1u);
      EXPECT_EQ(view.generation[i], 0u);
   }
   EXPECT_EQ(view.firstLayer, 1u);
   EXPECT_EQ(view.layerCount, 3u);
   EXPECT_EQ(view.mipCount, 2u);
}


TEST_F(GLTrackingTest, SurfaceWritesMoveGenerationsOn)
{
   GLSurface_MarkWritten(surface.get(), 0, 2);
   EXPECT_EQ(Generation(0, 2), 2u);
   // The view reaches generation 2 while the surface stays at 1. The surface's own write must then
   // go past the newer of the two, to 3, or the view would still pass as up to date.
   ViewWrites(1, 1);
   ViewWrites(1, 1);
   GLSurface_MarkWritten(surface.get(), 1, 1);
   EXPECT_EQ(Generation(1, 1), 3u);   /* the view's generation 2, plus one */
   EXPECT_EQ(surface->trackOwner[GLSurface_SubresourceIndex(surface.get(), 1, 1)].owner,
             surface.get());
   GLSurface_MarkMipWritten(surface.get(), 0);
   // Layer 2 was written once before and goes from 2 to 3; the other layers go from 1 to 2.
   for (uint32 s = 0; s < 4; s++) {
      EXPECT_EQ(Generation(0, s), s == 2 ? 3u : 2u) << s;
   }
   // Marking a write only moves the numbers and the owner; it does not fetch the view's texels.
   EXPECT_TRUE(copyBacks.empty());
}


TEST_F(GLTrackingTest, SyncCopiesBackRunsOfStaleLayers)
{
   ViewWrites(0, 1);
   ViewWrites(0, 2);
   ViewWrites(0, 3);
   ViewWrites(1, 3);
   // Only the named subresource is brought back, so the three stale layers of mip 0 are still
   // waiting for the next call.
   GLSurface_SyncSubresource(surface.get(), 1, 3);
   GLSurface_SyncMip(surface.get(), 0);
   GLSurface_SyncAll(surface.get());   /* nothing stale is left */
   // Neighbouring stale layers are joined: layers 1 to 3 of mip 0 take one copy of three layers,
   // and layer 0, which the view cannot write, is left out.
   const std::vector<GLCopyBackCall> want = { { 1, 3, 1 }, { 0, 1, 3 } };
   EXPECT_EQ(copyBacks, want);
   // The sync raises the surface to the view's generation and not beyond it, so both now count as
   // equal.
   EXPECT_EQ(Generation(0, 2), 2u);
   /* The view still owns what it wrote; it is simply no longer newer. */
   EXPECT_EQ(surface->trackOwner[GLSurface_SubresourceIndex(surface.get(), 0, 2)].owner, &view);
}


TEST_F(GLTrackingTest, DetachReturnsOwnershipAndCopiesOnlyWhatChanged)
{
   ViewWrites(0, 1);
   ViewWrites(0, 3);
   ViewWrites(1, 2);
   // Brings this subresource level with the view, so the detach has no reason to copy it again.
   GLSurface_SyncSubresource(surface.get(), 1, 2);   /* already copied back */
   copyBacks.clear();
   GLTextureView_DetachTracking(&view, TRUE);
   // Layer 2 of mip 0 was not written, so it splits the run and layers 1 and 3 are copied
   // separately.
   const std::vector<GLCopyBackCall> want = { { 0, 1, 1 }, { 0, 3, 1 } };
   EXPECT_EQ(copyBacks, want);
   EXPECT_EQ(view.generation, nullptr);
   for (uint32 i = 0; i < GLSurface_SubresourceCount(surface.get()); i++) {
      EXPECT_EQ(surface->trackOwner[i].owner, surface.get()) << i;
      EXPECT_EQ(surface->trackOwner[i].state, GLSURFACE_TRACK_SURFACE) << i;
   }
   // The copied subresource and the one synced earlier both end at the generation the view had
   // reached.
   EXPECT_EQ(Generation(0, 1), 2u);
   EXPECT_EQ(Generation(1, 2), 2u);
}


TEST_F(GLTrackingTest, ImagesAreMarkedAndSyncedByReference)
{
   GLSurface_TableSet(3, surface.get());
   ViewWrites(1, 2);
   // The two references differ only in the layer. Syncing layer 1, which the view did not write,
   // must not pull layer 2 along.
   const SurfaceImageRef ref = { 3, 2, 1 }, other = { 3, 1, 1 };
   GLSurface_SyncImage(&other);
   EXPECT_TRUE(copyBacks.empty());
   GLSurface_SyncImage(&ref);
   EXPECT_EQ(copyBacks, (std::vector<GLCopyBackCall>{ { 1, 2, 1 } }));
   GLSurface_MarkImageWritten(&ref);
   // From 1, the sync raised it to the view's 2 and the marked write made it 3.
   EXPECT_EQ(Generation(1, 2), 3u);
   EXPECT_EQ(surface->trackOwner[GLSurface_SubresourceIndex(surface.get(), 1, 2)].owner,
             surface.get());
   // The fixture owns the surface, so its entry is taken out before the table is freed.
   GLSurface_TableSet(3, nullptr);
   GLSurface_TableFree();
}


TEST_F(GLTrackingTest, DetachOfAViewThatNeverWroteChangesNothing)
{
   std::vector<uint64> before(surface->trackGeneration,
                              surface->trackGeneration + GLSurface_SubresourceCount(surface.get()));
   // Copying is allowed here, but the view's generations are still 0 against the surface's 1, so
   // nothing counts as stale.
   GLTextureView_DetachTracking(&view, TRUE);
   EXPECT_TRUE(copyBacks.empty());
   EXPECT_EQ(std::vector<uint64>(surface->trackGeneration,
                                 surface->trackGeneration + before.size()),
             before);
}
