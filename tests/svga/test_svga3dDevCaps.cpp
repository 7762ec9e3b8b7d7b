/*
 * Checks the SVGA3D device capability code: the record's layout, access by index, the compare and
 * merge rules of each capability, the level table, renderer conversion, logging and format maps.
 * The helpers build zeroed records, index masks and log captures that the tests share, but each
 * test makes its own, so the tests can run in any order. Most tests are tables of literal cases
 * run through one loop. Values travel as uint32, with floats carried by their bit pattern. Rules
 * are often checked twice, on the per-capability operation and again through a whole record. Fatal
 * paths run as death tests.
 */
#include <gtest/gtest.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "logCapture.h"
#include "svga3dDevCaps.h"
#include "svga3dDevCapsInt.h"
#include "svga3dFormat.h"

namespace {

// Clears with memset rather than member by member, so padding is zero as well. The tests compare
// whole records with memcmp, and stray padding bytes, such as the three between has3D at 0 and
// maxLights at 4, would make equal records differ.
SVGA3dDeviceCaps
Zero()
{
   SVGA3dDeviceCaps caps;
   memset(&caps, 0, sizeof caps);
   return caps;
}

// Copies the bytes instead of casting a pointer, which would break the aliasing rules. Bits(63.0f)
// is 0x427C0000, the form in which the index accessors and the level table carry a float limit.
uint32
Bits(float f)
{
   uint32 b;
   memcpy(&b, &f, sizeof b);
   return b;
}

/* The types by index, as the capability list gives them. */
enum { U8, U32, F32 };
int
TypeOf(uint32 index)
{
   // Built once, on the first call, and kept for the whole run. An index that the list did not
   // name would keep 0, which is also U8.
   static const std::vector<int> types = [] {
      std::vector<int> t(SVGA3D_DEVCAP_COUNT);
// Turns each entry of the list into one assignment, so the order of the entries does not matter.
// The TYPE word of an entry must match one of the enumerators above.
#define SVGA3D_DEVCAP_ENTRY(index, NAME, TYPE, field) t[index] = TYPE;
#include "svga3dDevCapsList.h"
#undef SVGA3D_DEVCAP_ENTRY
      return t;
   }();
   return types[index];
}

// The vectors are given back with free(), so the default delete of unique_ptr must not be used for
// them.
struct BitVectorFree {
   void operator()(BitVector *bv) const { free(bv); }
};
typedef std::unique_ptr<BitVector, BitVectorFree> Mask;

// Returns a mask with a bit for every capability index, of which only the given ones are set. The
// caller owns it; pass get() to the functions under test and keep the Mask alive during the call.
Mask
MaskOf(std::initializer_list<uint32> indices)
{
   Mask m(BitVector_AllocOrPanic(SVGA3D_DEVCAP_COUNT));
   for (uint32 i : indices) {
      BitVector_Set(m.get(), i);
   }
   return m;
}

/* A capture of the log's lines without their prefixes. */
struct Capture {
   LogCapture log;
   Capture()
   {
      // Set before attaching, so that no line can arrive with a prefix and spoil the exact
      // comparisons.
      log.prefixFlags = 0;
      // An EXPECT, because the fatal ASSERT macros return from the function and cannot be used in
      // a constructor.
      EXPECT_TRUE(log.AttachAlone());
   }
   std::vector<std::string> Lines() { return log.Lines(); }
};

// A renderer with 3D and SM4.1. The memset leaves sm5, sm5Level, multisample8x and gl43 at zero;
// tests switch those on one by one to see which depends on which.
SVGA3dCapsSummary
Summary3D()
{
   SVGA3dCapsSummary s;
   memset(&s, 0, sizeof s);
   s.has3D = 1;
   s.baseLevel = SVGA3D_CAPS_LEVEL_DEVEL;
   s.maxPointSize = 63;
   s.maxTextureSize = 16384;
   s.maxVolumeExtent = 2048;
   s.maxAnisotropy = 16;
   s.lineStipple = 1;
   s.maxConstantBuffers = 15;
   s.provokingVertex = 1;
   s.sm41 = 1;
   s.multisample2x = 1;
   s.multisample4x = 1;
   s.logicOps = 1;
   s.msFullQuality = 1;
   s.logicBlendOps = 1;
   s.maxForcedSampleCount = 8;
   return s;
}

} // namespace


/*
 * The record: 262 fields in index order but for the block that follows
 * 243, each written by index into exactly its own bytes.
 */
TEST(SVGA3dDevCaps, LayoutAndAccessByIndex)
{
   // Pins the offsets, including the block out of order: DEAD12 has index 250 but lies at 992,
   // behind BC6H_TYPELESS with index 251 at 960. The six four-byte BC6H and BC7 fields fill 960 to
   // 983, and the one-byte flags start at 984.
   EXPECT_EQ(sizeof(SVGA3dDeviceCaps), 1008u);
   EXPECT_EQ(sizeof(SVGA3dCapsSummary), 44u);
   EXPECT_EQ(offsetof(SVGA3dDeviceCaps, has3D), 0u);
   EXPECT_EQ(offsetof(SVGA3dDeviceCaps, maxLights), 4u);
   EXPECT_EQ(offsetof(SVGA3dDeviceCaps, dxFmtBC6H_TYPELESS), 960u);
   EXPECT_EQ(offsetof(SVGA3dDeviceCaps, sm41), 984u);
   EXPECT_EQ(offsetof(SVGA3dDeviceCaps, msFullQuality), 991u);
   EXPECT_EQ(offsetof(SVGA3dDeviceCaps, dead12), 992u);
   EXPECT_EQ(offsetof(SVGA3dDeviceCaps, maxForcedSampleCount), 1000u);
   EXPECT_EQ(offsetof(SVGA3dDeviceCaps, gl43), 1004u);

   // Collects every name; a name used for two indices would leave the set smaller than the count
   // checked after the loop.
   std::set<std::string> names;
   for (uint32 i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      SCOPED_TRACE(i);
      names.insert(SVGA3dCaps_CapName(i));
      SVGA3dDeviceCaps caps = Zero();
      // All four bytes of the value differ, so a truncated or misplaced write shows. A one-byte
      // field holds only a flag, so any non-zero value reads back as 1 and not as the low byte
      // 0x78.
      SVGA3dCaps_SetValue(&caps, i, 0x12345678u);
      uint32 want = TypeOf(i) == U8 ? 1u : 0x12345678u;
      EXPECT_EQ(SVGA3dCaps_GetValue(&caps, i), want);
      /* Only this index changed. */
      for (uint32 j = 0; j < SVGA3D_DEVCAP_COUNT; j++) {
         if (j != i) {
            // Fatal, so that one stray write does not report a failure for hundreds of indices.
            ASSERT_EQ(SVGA3dCaps_GetValue(&caps, j), 0u) << j;
         }
      }
      // Writing zero must restore the record to all zero bytes. The comparison covers the padding
      // too, which no read by index can see.
      SVGA3dCaps_SetValue(&caps, i, 0);
      SVGA3dDeviceCaps zero = Zero();
      EXPECT_EQ(memcmp(&caps, &zero, sizeof caps), 0);
   }
   EXPECT_EQ(names.size(), SVGA3D_DEVCAP_COUNT);

   /* Floats by their bit pattern. */
   SVGA3dDeviceCaps caps = Zero();
   SVGA3dCaps_SetValue(&caps, SVGA3D_DEVCAP_MAX_POINT_SIZE, Bits(63.5f));
   EXPECT_EQ(caps.maxPointSize, 63.5f);
   caps.maxAaLineWidth = 2.0f;
   EXPECT_EQ(SVGA3dCaps_GetValue(&caps, SVGA3D_DEVCAP_MAX_AA_LINE_WIDTH), Bits(2.0f));

   uint32 values[SVGA3D_DEVCAP_COUNT];
   for (uint32 i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      // Gives each index its own non-zero value, so a shifted copy is noticed: index 1 gets 2,
      // index 256 gets 257 and index 260 gets 261. The flags at 0 and 261 get 1 and 262, and both
      // are stored as 1.
      values[i] = i + 1;
   }
   SVGA3dCaps_FromArray(&caps, values, SVGA3D_DEVCAP_COUNT);
   EXPECT_EQ(caps.has3D, 1);
   EXPECT_EQ(caps.maxLights, 2u);
   EXPECT_EQ(caps.dxFmtBC7_UNORM_SRGB, 257u);
   EXPECT_EQ(caps.maxForcedSampleCount, 261u);
   EXPECT_EQ(caps.gl43, 1);
}


TEST(SVGA3dDevCaps, IndexBeyondTheRecordIsNotImplemented)
{
   SVGA3dDeviceCaps caps = Zero();
   EXPECT_DEATH(SVGA3dCaps_GetValue(&caps, SVGA3D_DEVCAP_COUNT),
                "NOT_IMPLEMENTED lib/svga/svga3dDevCaps");
   // The largest index is tried as well, since a signed comparison would take it for -1 and let it
   // through.
   EXPECT_DEATH(SVGA3dCaps_SetValue(&caps, 0xFFFFFFFFu, 1),
                "NOT_IMPLEMENTED lib/svga/svga3dDevCaps");
   // One element longer than the record, so the count passed below stays within this array and
   // only the capability index is out of range.
   uint32 values[SVGA3D_DEVCAP_COUNT + 1] = {};
   EXPECT_DEATH(SVGA3dCaps_FromArray(&caps, values, SVGA3D_DEVCAP_COUNT + 1),
                "NOT_IMPLEMENTED lib/svga/svga3dDevCaps");
}


TEST(SVGA3dDevCaps, Names)
{
   EXPECT_STREQ(SVGA3dCaps_CapName(0), "3D");
   EXPECT_STREQ(SVGA3dCaps_CapName(17), "MAX_POINT_SIZE");
   EXPECT_STREQ(SVGA3dCaps_CapName(62), "MISSING62");
   EXPECT_STREQ(SVGA3dCaps_CapName(143), "DXFMT_NV12");
   EXPECT_STREQ(SVGA3dCaps_CapName(250), "DEAD12");
   EXPECT_STREQ(SVGA3dCaps_CapName(261), "GL43");
   // Looking up the name of an index past the end gives a placeholder, whereas reading or writing
   // a value there ends the process. Log messages can therefore name any index.
   EXPECT_STREQ(SVGA3dCaps_CapName(262), "DEVCAP_UNKNOWN");
   EXPECT_EQ(SVGA3D_DEVCAP_3D, 0);
   EXPECT_EQ(SVGA3D_DEVCAP_SURFACEFMT_YV12, 91);
   EXPECT_EQ(SVGA3D_DEVCAP_GL43, 261);

   // Levels above 10 are unknown, except the all-ones value, which has a name of its own. The
   // neighbour 0xFFFFFFFE makes sure that only that one value is treated so.
   const struct {
      uint32 level;
      const char *name;
   } levels[] = { { 0, "0" }, { 5, "5" }, { 9, "9" }, { 10, "Devel" },
                  { 11, "Unknown" }, { 0xFFFFFFFEu, "Unknown" },
                  { 0xFFFFFFFFu, "Invalid" } };
   for (const auto &l : levels) {
      EXPECT_STREQ(SVGA3dCaps_LevelName(l.level), l.name) << l.level;
   }
}


/* The test of each kind of capability, want against have. */
TEST(SVGA3dDevCaps, Tests)
{
   // For legacy formats the bits 0x8, 0x10 and 0x100 count as one render-target feature: want 0x8
   // is met by 0x10, while want 0x9 fails against 0x10 because 0x1 is missing. Restriction bits
   // such as 0x40000 work the other way round and fail when only the have side carries them. A
   // want of nothing but restrictions, 0x40000, asks for no feature and passes.
   const struct {
      uint32 index;
      uint32 want, have;
      bool met;
   } cases[] = {
      /* Booleans. */
      { SVGA3D_DEVCAP_3D, 0, 0, true },
      { SVGA3D_DEVCAP_3D, 1, 0, false },
      { SVGA3D_DEVCAP_SM5, 1, 1, true },
      /* Limits. */
      { SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 8192, 8192, true },
      { SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 8193, 8192, false },
      { SVGA3D_DEVCAP_MAX_FORCED_SAMPLE_COUNT, 16, 8, false },
      /* Float limits. */
      { SVGA3D_DEVCAP_MAX_POINT_SIZE, Bits(63.0f), Bits(63.5f), true },
      { SVGA3D_DEVCAP_MAX_POINT_SIZE, Bits(64.0f), Bits(63.5f), false },
      { SVGA3D_DEVCAP_MAX_LINE_WIDTH, Bits(-1.0f), Bits(0.0f), true },
      /* Bit sets. */
      { SVGA3D_DEVCAP_TEXTURE_OPS, 0x5, 0x7, true },
      { SVGA3D_DEVCAP_TEXTURE_OPS, 0x9, 0x7, false },
      { SVGA3D_DEVCAP_DXFMT_BC7_UNORM, 0x1, 0x3, true },
      /* Legacy formats: any render-target bit stands for all three. */
      { SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, 0x8, 0x10, true },
      { SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, 0x100, 0x8, true },
      { SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, 0x9, 0x10, false },
      /* A restriction of the have that the want lacks fails ... */
      { SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, 0x1, 0x40001, false },
      { SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, 0x1, 0x1000001, false },
      /* ... unless the want has it too, or wants nothing. */
      { SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, 0x40001, 0x40001, true },
      { SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, 0x40000, 0x240000, true },
      { SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, 0x0, 0x240000, true },
      /* The unnamed bits are never wanted. */
      { SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, 0x221, 0x1, true },
      /* sRGB is granted where it is not needed ... */
      { SVGA3D_DEVCAP_SURFACEFMT_A2R10G10B10, 0x108001, 0x1, true },
      { SVGA3D_DEVCAP_SURFACEFMT_A4R4G4B4, 0x8001, 0x1, true },
      { SVGA3D_DEVCAP_SURFACEFMT_A8R8G8B8, 0x8001, 0x1, false },
      /* ... and render targets for LUMINANCE8_ALPHA8. */
      { SVGA3D_DEVCAP_SURFACEFMT_LUMINANCE8_ALPHA8, 0x9, 0x1, true },
      { SVGA3D_DEVCAP_SURFACEFMT_LUMINANCE16, 0x9, 0x1, false },
      /* Vertex textures: more than three satisfy any want. */
      { SVGA3D_DEVCAP_MAX_VERTEX_SHADER_TEXTURES, 8, 4, true },
      { SVGA3D_DEVCAP_MAX_VERTEX_SHADER_TEXTURES, 3, 2, false },
      { SVGA3D_DEVCAP_MAX_VERTEX_SHADER_TEXTURES, 2, 2, true },
      /* Unused capabilities always pass. */
      { SVGA3D_DEVCAP_DEAD10, 5, 0, true },
      { SVGA3D_DEVCAP_DEAD11, 5, 0, true },
      { SVGA3D_DEVCAP_DXFMT_FORMAT_DEAD2, 5, 0, true },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << SVGA3dCaps_CapName(c.index) << " want 0x"
                                      << std::hex << c.want << " have 0x" << c.have);
      // Tests the operation alone first, then the same pair through whole records. Every other
      // index is zero on both sides there, so the row's capability alone decides the result.
      EXPECT_EQ(g_svga3dCapOps[c.index].test(c.want, c.have), c.met);
      SVGA3dDeviceCaps want = Zero(), have = Zero();
      SVGA3dCaps_SetValue(&want, c.index, c.want);
      SVGA3dCaps_SetValue(&have, c.index, c.have);
      EXPECT_EQ(SVGA3dCaps_HasUnmet(&want, &have), !c.met);
      Mask only = MaskOf({ c.index });
      // A mask without the row's index must hide its failure. Index 0 serves for this, and index 1
      // where the row is itself about index 0.
      Mask other = MaskOf({ c.index == 0 ? 1u : 0u });
      EXPECT_EQ(SVGA3dCaps_HasUnmetMasked(&want, &have, only.get()), !c.met);
      EXPECT_FALSE(SVGA3dCaps_HasUnmetMasked(&want, &have, other.get()));
   }
}


TEST(SVGA3dDevCaps, Merges)
{
   // Format merges keep the features both sides have and the restrictions of either: 0x40019 with
   // 0x1000011 shares 0x11, and adding 0x40000 and 0x1000000 gives 0x1040011. A merge can also
   // drop bits both sides have: LUMINANCE8_ALPHA8 loses its render-target bits, so 0x119 with
   // itself gives 0x1. DEAD11 takes the smaller number, so 5 and 3 give 3 and not the common bit
   // 1.
   const struct {
      uint32 index;
      uint32 a, b, merged;
   } cases[] = {
      { SVGA3D_DEVCAP_3D, 1, 1, 1 },
      { SVGA3D_DEVCAP_3D, 1, 0, 0 },
      { SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 8192, 4096, 4096 },
      { SVGA3D_DEVCAP_MAX_POINT_SIZE, Bits(189.0f), Bits(63.0f), Bits(63.0f) },
      { SVGA3D_DEVCAP_MAX_POINT_SIZE, Bits(2.0f), Bits(10.0f), Bits(2.0f) },
      { SVGA3D_DEVCAP_TEXTURE_OPS, 0x3FFFFFF, 0x1817FFF, 0x1817FFF },
      /* Common features, with either side's restrictions kept. */
      { SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, 0x40019, 0x1000011, 0x1040011 },
      /* Nothing in common: nothing, restrictions included. */
      { SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, 0x40001, 0x2, 0 },
      { SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, 0x220, 0x220, 0 },
      { SVGA3D_DEVCAP_SURFACEFMT_A2R10G10B10, 0x108001, 0x108001, 0x1 },
      { SVGA3D_DEVCAP_SURFACEFMT_LUMINANCE8_ALPHA8, 0x119, 0x119, 0x1 },
      { SVGA3D_DEVCAP_MAX_VERTEX_SHADER_TEXTURES, 8, 4, 4 },
      { SVGA3D_DEVCAP_DEAD10, 5, 5, 0 },
      { SVGA3D_DEVCAP_DEAD11, 5, 3, 3 },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(SVGA3dCaps_CapName(c.index));
      EXPECT_EQ(g_svga3dCapOps[c.index].merge(c.a, c.b), c.merged);
      SVGA3dDeviceCaps a = Zero(), b = Zero();
      SVGA3dCaps_SetValue(&a, c.index, c.a);
      SVGA3dCaps_SetValue(&b, c.index, c.b);
      // The result goes into the first record, which is the one read back.
      SVGA3dCaps_Merge(&a, &b);
      EXPECT_EQ(SVGA3dCaps_GetValue(&a, c.index), c.merged);
   }
}


/* The table as generated: sorted, within the record, its telling rows. */
TEST(SVGA3dDevCaps, LevelTable)
{
   // Fatal, because the checks of the last rows below count back from this number.
   ASSERT_EQ(g_svga3dCapLevelCount, 429u);
   std::set<uint32> indices;
   for (uint32 i = 0; i < g_svga3dCapLevelCount; i++) {
      const SVGA3dCapLevelRow &row = g_svga3dCapLevels[i];
      EXPECT_GE(row.level, 1u);
      EXPECT_LE(row.level, SVGA3D_CAPS_LEVEL_DEVEL);
      EXPECT_LT(row.index, SVGA3D_DEVCAP_COUNT);
      // Levels may repeat but must not go down; the first row has no predecessor to compare with.
      if (i > 0) {
         EXPECT_GE(row.level, g_svga3dCapLevels[i - 1].level);
      }
      indices.insert(row.index);
   }
   // The 262 indices less the two that have no row. Most indices have a single row, and the others
   // get a new one wherever a level changes their value.
   EXPECT_EQ(indices.size(), 260u);
   /* The two dead DX formats are the indices without a row. */
   EXPECT_EQ(indices.count(SVGA3D_DEVCAP_DXFMT_FORMAT_DEAD1), 0u);
   EXPECT_EQ(indices.count(SVGA3D_DEVCAP_DXFMT_FORMAT_DEAD2), 0u);
   // Points at the third row from the end, so last[0] to last[2] are the final three rows in
   // order.
   const SVGA3dCapLevelRow *last = &g_svga3dCapLevels[g_svga3dCapLevelCount - 3];
   EXPECT_EQ(last[0].level, 9u);
   EXPECT_EQ(last[0].index, 259u);
   EXPECT_EQ(last[0].value, 1u);
   EXPECT_EQ(last[1].level, 10u);
   EXPECT_EQ(last[1].index, 260u);
   EXPECT_EQ(last[1].value, 16u);
   EXPECT_EQ(last[2].level, 10u);
   EXPECT_EQ(last[2].index, 261u);
   EXPECT_EQ(last[2].value, 1u);

   // A level's value comes from the latest row at or below that level. MAX_TEXTURE_WIDTH is 4096
   // at level 1, 8192 from level 3 and 32768 from level 8. Where no row has come yet the value is
   // 0, as for DXCONTEXT at level 3.
   const struct {
      uint32 level;
      uint32 index;
      uint32 value;
   } rows[] = {
      { 1, SVGA3D_DEVCAP_3D, 1 },
      { 1, SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 4096 },
      { 2, SVGA3D_DEVCAP_MAX_TEXTURE_HEIGHT, 4096 },
      { 3, SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 8192 },
      { 7, SVGA3D_DEVCAP_MAX_TEXTURE_HEIGHT, 8192 },
      { 8, SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 32768 },
      { 1, SVGA3D_DEVCAP_MAX_VOLUME_EXTENT, 256 },
      { 3, SVGA3D_DEVCAP_MAX_VOLUME_EXTENT, 1024 },
      { 5, SVGA3D_DEVCAP_MAX_VOLUME_EXTENT, 2048 },
      { 8, SVGA3D_DEVCAP_MAX_VOLUME_EXTENT, 32768 },
      { 1, SVGA3D_DEVCAP_MAX_POINT_SIZE, Bits(63.0f) },
      { 8, SVGA3D_DEVCAP_MAX_POINT_SIZE, Bits(189.0f) },
      { 1, SVGA3D_DEVCAP_MAX_TEXTURE_ANISOTROPY, 16 },
      { 5, SVGA3D_DEVCAP_MAX_PRIMITIVE_COUNT, 0xFFFFF },
      { 6, SVGA3D_DEVCAP_MAX_PRIMITIVE_COUNT, 0x1FFFFF },
      { 6, SVGA3D_DEVCAP_TEXTURE_OPS, 0x1817FFF },
      { 7, SVGA3D_DEVCAP_TEXTURE_OPS, 0x3FFFFFF },
      { 1, SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8, 0x18EC1F },
      { 8, SVGA3D_DEVCAP_MULTISAMPLE_8X, 0 },
      { 9, SVGA3D_DEVCAP_MULTISAMPLE_8X, 1 },
      { 9, SVGA3D_DEVCAP_GL43, 0 },
      { 10, SVGA3D_DEVCAP_GL43, 1 },
      { 10, SVGA3D_DEVCAP_MAX_FORCED_SAMPLE_COUNT, 16 },
      /* The DX context and its formats, blending, multisampling, BC6H and BC7. */
      { 3, SVGA3D_DEVCAP_DXCONTEXT, 0 },
      { 4, SVGA3D_DEVCAP_DXCONTEXT, 1 },
      { 4, SVGA3D_DEVCAP_DXFMT_R8G8B8A8_UNORM, 0x1E7 },
      { 5, SVGA3D_DEVCAP_DXFMT_R8G8B8A8_UNORM, 0x1F7 },
      { 7, SVGA3D_DEVCAP_DXFMT_R8G8B8A8_UNORM, 0x3F7 },
      { 8, SVGA3D_DEVCAP_DXFMT_D24_UNORM_S8_UINT, 0x6B },
      { 9, SVGA3D_DEVCAP_DXFMT_D24_UNORM_S8_UINT, 0x26B },
      { 8, SVGA3D_DEVCAP_DXFMT_BC7_UNORM, 0 },
      { 9, SVGA3D_DEVCAP_DXFMT_BC7_UNORM, 0x63 },
      { 10, SVGA3D_DEVCAP_DXFMT_R32G32B32A32_UINT, 0x1E5 },
      { 10, SVGA3D_DEVCAP_SURFACEFMT_A8R8G8B8, 0x18EC1F },
      { 10, SVGA3D_DEVCAP_DX_MAX_VERTEXBUFFERS, 32 },
      { 10, SVGA3D_DEVCAP_MAX_SIMULTANEOUS_RENDER_TARGETS, 8 },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(testing::Message() << "level " << r.level << " "
                                      << SVGA3dCaps_CapName(r.index));
      SVGA3dDeviceCaps caps;
      SVGA3dCaps_ForLevel(&caps, r.level);
      EXPECT_EQ(SVGA3dCaps_GetValue(&caps, r.index), r.value);
   }

   SVGA3dDeviceCaps caps;
   // Starts from garbage to prove that level 0 clears the whole record, padding included, rather
   // than leaving alone what it has no row for.
   memset(&caps, 0xAB, sizeof caps);
   EXPECT_EQ(SVGA3dCaps_ForLevel(&caps, 0), 0u);
   SVGA3dDeviceCaps zero = Zero();
   EXPECT_EQ(memcmp(&caps, &zero, sizeof caps), 0);
   // The result is not a number of rows, of which there are 429 in all. For levels 9 and 10 it is
   // one more than the index of that level's last row: 259 gives 260 and 261 gives 262.
   EXPECT_EQ(SVGA3dCaps_ForLevel(&caps, 1), 258u);
   EXPECT_EQ(SVGA3dCaps_ForLevel(&caps, 8), 259u);
   EXPECT_EQ(SVGA3dCaps_ForLevel(&caps, 9), 260u);
   EXPECT_EQ(SVGA3dCaps_ForLevel(&caps, SVGA3D_CAPS_LEVEL_DEVEL), 262u);
}



/* A death-test pattern that matches text exactly, wherever it stands. */
std::string
Literal(const std::string &text)
{
   std::string out;
   for (char ch : text) {
      // Newlines are left out of the pattern, so the expected texts can be written just as they
      // are logged, with their line ends.
      if (ch == '\n') {
         continue;
      }
      // Puts a backslash before punctuation that a regular expression could interpret, so "(136)"
      // becomes "\(136\)". The cast is needed because isalnum is undefined for negative char
      // values.
      if (!isalnum((unsigned char)ch) && ch != ' ' && ch != '_' && ch != ':' && ch != '=' &&
          ch != ',') {
         out += '\\';
      }
      out += ch;
   }
   return out;
}


/*
 * Rows for the self-check: MAX_LIGHTS grows by one per level up to 9, so
 * that every level adds to the base caps and level 10 adds nothing.
 */
std::vector<SVGA3dCapLevelRow>
GrowingLevels()
{
   std::vector<SVGA3dCapLevelRow> rows;
   // Stops before level 10, which therefore inherits the 9 of level 9. This is the smallest set of
   // rows that the check accepts, and the fault cases each disturb it in one place.
   for (uint32 l = 1; l < SVGA3D_CAPS_LEVEL_DEVEL; l++) {
      rows.push_back({ l, SVGA3D_DEVCAP_MAX_LIGHTS, l });
   }
   return rows;
}


// Takes the rows by value and sorts its own copy, so callers can append rows in any order. The
// sort is stable: rows of the same level keep the order in which they were given.
void
CheckRows(std::vector<SVGA3dCapLevelRow> rows)
{
   std::stable_sort(rows.begin(), rows.end(),
                    [](const SVGA3dCapLevelRow &a, const SVGA3dCapLevelRow &b) {
                       return a.level < b.level;
                    });
   SVGA3dCapsCheckLevelRows(rows.data(), (uint32)rows.size());
}


/* The table's own check passes; every level is at least the one below. */
TEST(SVGA3dDevCaps, LevelTableSelfCheck)
{
   SVGA3dCaps_CheckLevelTable();
   for (uint32 l = 1; l <= SVGA3D_CAPS_LEVEL_DEVEL; l++) {
      SVGA3dDeviceCaps below, caps;
      // For level 1 the level below is 0, the empty record, so the first comparison is still
      // valid.
      SVGA3dCaps_ForLevel(&below, l - 1);
      SVGA3dCaps_ForLevel(&caps, l);
      // The arguments are want and have: each level must meet everything the one below asks for.
      // The reverse check further down must fail, which shows that the level really adds
      // something.
      EXPECT_FALSE(SVGA3dCaps_HasUnmet(&below, &caps)) << l;
      if (l < SVGA3D_CAPS_LEVEL_DEVEL) {
         EXPECT_TRUE(SVGA3dCaps_HasUnmet(&caps, &below)) << l;
      }
   }
   // A fault in the rows ends the process, so coming back from this call is the pass. It also
   // shows that the unmodified rows are valid, without which the death tests would prove nothing.
   CheckRows(GrowingLevels());
}


TEST(SVGA3dDevCaps, LevelTableSelfCheckFaults)
{
   // One way to break the growing rows: rows to add, a level to drop, and the exact message with
   // which the check must die.
   struct Case {
      const char *what;
      std::vector<SVGA3dCapLevelRow> add;
      uint32 dropLevel;   /* the growing row of this level goes (0: none) */
      const char *panic;
   };
   // Without its row, level 4 equals level 3, so 3 is already enough for it. With a row at level
   // 10, the base caps of level 9 no longer reach 10, so it provides just 9. In the format cases a
   // bit lies outside the limit: 0x5 has 0x4, which 0xE3 lacks, and 0x100 is not in 0x26B.
   const Case cases[] = {
      { "a limit outside the base mask shrinks",
        { { 5, SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 100 }, { 6, SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 50 } },
        0, "SVGA3dClamp: Compat level 6 is less capable than 5!\n" },
      { "a restriction appears",
        { { 2, SVGA3D_DEVCAP_SURFACEFMT_A8R8G8B8, SVGA3DFORMAT_OP_TEXTURE },
          { 3, SVGA3D_DEVCAP_SURFACEFMT_A8R8G8B8,
            SVGA3DFORMAT_OP_TEXTURE | SVGA3DFORMAT_OP_NOFILTER } },
        0, "SVGA3dClamp: Compat level 3 is less capable than 2!\n" },
      { "a level adds nothing", {}, 4,
        "SVGA3dClamp: Compat level 4 requires an unexpected baseCapsLevel=3\n" },
      { "level 10 adds to the base caps", { { 10, SVGA3D_DEVCAP_MAX_LIGHTS, 10 } }, 0,
        "SVGA3dClamp: Compat level 9 provides an unexpected baseCapsLevel=9\n" },
      { "a compressed format renders",
        { { 9, SVGA3D_DEVCAP_DXFMT_BC1_UNORM,
            SVGA3D_DXFMT_SUPPORTED | SVGA3D_DXFMT_RENDERTARGET } },
        0, "SVGA3dClamp: Surface Format SVGA3D_BC1_UNORM (136): Limit caps mismatch: "
           "limit=0xE3, table=0x5\n" },
      { "a depth format is a vertex buffer",
        { { 4, SVGA3D_DEVCAP_DXFMT_D16_UNORM, SVGA3D_DXFMT_DX_VERTEX_BUFFER } },
        0, "SVGA3dClamp: Surface Format SVGA3D_D16_UNORM (134): Limit caps mismatch: "
           "limit=0x26B, table=0x100\n" },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<SVGA3dCapLevelRow> rows;
      for (const SVGA3dCapLevelRow &r : GrowingLevels()) {
         // The growing rows start at level 1, so a dropLevel of 0 matches none of them and all are
         // kept.
         if (r.level != c.dropLevel) {
            rows.push_back(r);
         }
      }
      rows.insert(rows.end(), c.add.begin(), c.add.end());
      // The statement runs in a child process, so the panic of one case does not stop the cases
      // after it.
      EXPECT_DEATH(CheckRows(rows), Literal(c.panic));
   }
}


/* What a record provides and requires, by walk, and how it is logged. */
TEST(SVGA3dDevCaps, LevelHelpers)
{
   for (uint32 l = 0; l <= SVGA3D_CAPS_LEVEL_DEVEL; l++) {
      SCOPED_TRACE(l);
      SVGA3dDeviceCaps caps;
      SVGA3dCaps_ForLevel(&caps, l);
      // The provided level is the highest whose demands the record meets; the required level is
      // the lowest that covers the record. Level 10 adds nothing to the base caps, so a level 9
      // record already provides 10, and a level 10 record requires only 9.
      EXPECT_EQ(SVGA3dCaps_ProvidedLevel(&caps, SVGA3D_CAPS_WALK_BASE),
                l < 9 ? l : SVGA3D_CAPS_LEVEL_DEVEL);
      EXPECT_EQ(SVGA3dCaps_RequiredLevel(&caps, SVGA3D_CAPS_WALK_BASE), l < 10 ? l : 9u);
      EXPECT_EQ(SVGA3dCaps_ProvidedLevel(&caps, SVGA3D_CAPS_WALK_ALL), l);
      EXPECT_EQ(SVGA3dCaps_RequiredLevel(&caps, SVGA3D_CAPS_WALK_ALL), l);
      /* BC6H and BC7 come at level 9 and are all the BC67 walk sees. */
      EXPECT_EQ(SVGA3dCaps_ProvidedLevel(&caps, SVGA3D_CAPS_WALK_BC67),
                l < 9 ? 8u : SVGA3D_CAPS_LEVEL_DEVEL);
      EXPECT_EQ(SVGA3dCaps_RequiredLevel(&caps, SVGA3D_CAPS_WALK_BC67), l < 9 ? 0u : 9u);
   }

   /*
    * A renderer without SM5: the base of level 10, no BC6H or BC7; with
    * more constant buffers than any level has, no level satisfies it all.
    */
   SVGA3dCapsSummary s = Summary3D();
   SVGA3dDeviceCaps caps;
   SVGA3dCaps_FromRendererCaps(&caps, &s);
   // Attached only now, so that nothing logged during the conversion can get into the compared
   // lines.
   Capture capture;
   // Each line gives one of the three levels and, in brackets, the other two in the order BC67,
   // base, clamp. The clamp level is 7 because level 8 asks for 32768 wide textures and the
   // renderer has 16384. The required clamp level reads Devel although even that level does not
   // cover the record.
   SVGA3dCaps_LogLevels("Renderer", &caps);
   std::vector<std::string> want = {
      "SVGA3dClamp: Renderer Provides     BC67Level:     8 (Devel,     7)\n",
      "SVGA3dClamp: Renderer Provides BaseCapsLevel: Devel (    8,     7)\n",
      "SVGA3dClamp: Renderer Provides    ClampLevel:     7 (    8, Devel)\n",
      "SVGA3dClamp: Renderer Requires     BC67Level:     0 (    9, Devel)\n",
      "SVGA3dClamp: Renderer Requires BaseCapsLevel:     9 (    0, Devel)\n",
      "SVGA3dClamp: Renderer Requires    ClampLevel: Devel (    0,     9)\n",
   };
   EXPECT_EQ(capture.Lines(), want);
}


/* What a format's layout allows, whatever renderer keeps it. */
TEST(SVGA3dDevCaps, FormatLimitCaps)
{
   // The limit is the set of bits a format may ever have, and the check of the level table panics
   // on a bit outside it. R8G8B8A8_UNORM reaches its full limit 0x3F7 at level 7, while BC7_UNORM
   // has 0x63 at level 9, within 0xE3. The UINT format lacks 0x2 and 0x10 of the UNORM limit. A
   // format without a DX capability gives 0.
   const struct {
      uint32 format;
      uint32 limit;
   } rows[] = {
      { SVGA3D_A8R8G8B8, 0x3F7 },          /* everything but a depth target */
      { SVGA3D_R8G8B8A8_UINT, 0x3E5 },     /* no filtered sampling or blending */
      { SVGA3D_R8G8B8A8_UNORM, 0x3F7 },
      { SVGA3D_R8G8B8A8_TYPELESS, 0x2E1 }, /* a typed view samples and renders */
      { SVGA3D_D24_UNORM_S8_UINT, 0x26B },
      { SVGA3D_BC7_UNORM, 0xE3 },
      { SVGA3D_NV12, 0x277 },
      { SVGA3D_BUFFER, 0x101 },
      { SVGA3D_B4G4R4A4_UNORM, 0 },         /* no DX capability */
      { SVGA3D_FORMAT_INVALID, 0 },
   };
   for (const auto &r : rows) {
      EXPECT_EQ(SVGA3dCaps_FormatLimitCaps(r.format), r.limit) << r.format;
   }
}

TEST(SVGA3dDevCaps, ApplyAndIntersectLevels)
{
   /* ApplyLevel replaces only what the mask holds, zeros included. */
   SVGA3dDeviceCaps caps = Zero();
   caps.maxTextureWidth = 1;
   caps.maxTextureHeight = 2;
   caps.maxLights = 3;
   // DXCONTEXT first appears at level 4, so applying level 3 has to clear this 1: the level's
   // zeros are written too.
   SVGA3dCaps_SetValue(&caps, SVGA3D_DEVCAP_DXCONTEXT, 1);
   Mask mask = MaskOf({ SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, SVGA3D_DEVCAP_MAX_LIGHTS,
                        SVGA3D_DEVCAP_DXCONTEXT });
   SVGA3dCaps_ApplyLevel(&caps, 3, mask.get());
   EXPECT_EQ(caps.maxTextureWidth, 8192u);
   EXPECT_EQ(caps.maxTextureHeight, 2u);
   EXPECT_EQ(caps.maxLights, 8u);
   EXPECT_EQ(SVGA3dCaps_GetValue(&caps, SVGA3D_DEVCAP_DXCONTEXT), 0u);

   /* The base clamp leaves the indices a renderer decides alone. */
   caps = Zero();
   caps.maxTextureWidth = 7;
   caps.maxPointSize = 5.0f;
   caps.textureOps = 1;
   // Level 8 has a width of 32768 and a point size of 189, yet 7 and 5.0 survive, and has3D stays
   // 0. Only indices of the base set, such as textureOps, take the level's value, even where that
   // raises them.
   SVGA3dCaps_ClampBase(&caps, 8);
   EXPECT_EQ(caps.maxTextureWidth, 7u);
   EXPECT_EQ(caps.maxPointSize, 5.0f);
   EXPECT_EQ(caps.textureOps, 0x3FFFFFFu);
   EXPECT_EQ(caps.maxPrimitiveCount, 0x1FFFFFu);
   EXPECT_EQ(caps.has3D, 0);

   caps = Zero();
   caps.dxFmtBC6H_UF16 = 9;
   caps.dxFmtBC5_UNORM = 9;
   // Level 0 has no BC6H, so that field is cleared; BC5 is outside the set and keeps its 9.
   SVGA3dCaps_ClampBC67(&caps, 0);
   EXPECT_EQ(caps.dxFmtBC6H_UF16, 0u);
   EXPECT_EQ(caps.dxFmtBC5_UNORM, 9u);

   /* Intersection with a level: the smaller limits, the common bits. */
   caps = Zero();
   caps.has3D = 1;
   caps.maxTextureWidth = 16384;
   caps.maxVolumeExtent = 512;
   caps.textureOps = 0xF;
   // Unlike applying a level, this never raises a value: the width falls from 16384 to 8192, while
   // the extent of 512 stays below the level's 1024.
   SVGA3dCaps_IntersectWithLevel(&caps, 3);
   EXPECT_EQ(caps.has3D, 1);
   EXPECT_EQ(caps.maxTextureWidth, 8192u);
   EXPECT_EQ(caps.maxVolumeExtent, 512u);
   EXPECT_EQ(caps.textureOps, 0xFu);
   // Level 0 is empty, so intersecting with it leaves nothing of any field.
   SVGA3dCaps_IntersectWithLevel(&caps, 0);
   SVGA3dDeviceCaps zero = Zero();
   EXPECT_EQ(memcmp(&caps, &zero, sizeof caps), 0);
}


TEST(SVGA3dDevCaps, FromRendererCaps)
{
   /* Without 3D nothing is applied. */
   SVGA3dCapsSummary s = Summary3D();
   s.has3D = 0;
   SVGA3dDeviceCaps caps;
   // Garbage again, to show that a renderer without 3D yields a cleared record and not an
   // untouched one.
   memset(&caps, 0xAB, sizeof caps);
   SVGA3dCaps_FromRendererCaps(&caps, &s);
   SVGA3dDeviceCaps zero = Zero();
   EXPECT_EQ(memcmp(&caps, &zero, sizeof caps), 0);

   /* SM4.1 without SM5: no SM5, 8x multisampling, GL43 or BC6H/BC7. */
   s = Summary3D();
   // Both are offered by the renderer but must be dropped, because sm5 is still 0.
   s.multisample8x = 1;
   s.gl43 = 1;
   SVGA3dCaps_FromRendererCaps(&caps, &s);
   EXPECT_EQ(caps.has3D, 1);
   EXPECT_EQ(caps.maxPointSize, 63.0f);
   // The single maxTextureSize of the summary supplies four limits: width, height, repeat and
   // aspect ratio.
   EXPECT_EQ(caps.maxTextureWidth, 16384u);
   EXPECT_EQ(caps.maxTextureHeight, 16384u);
   EXPECT_EQ(caps.maxTextureRepeat, 16384u);
   EXPECT_EQ(caps.maxTextureAspectRatio, 16384u);
   EXPECT_EQ(caps.maxVolumeExtent, 2048u);
   EXPECT_EQ(caps.maxTextureAnisotropy, 16u);
   EXPECT_EQ(caps.lineStipple, 1);
   EXPECT_EQ(caps.dxProvokingVertex, 1);
   EXPECT_EQ(caps.dxMaxConstantBuffers, 15u);
   EXPECT_EQ(caps.sm41, 1);
   EXPECT_EQ(caps.multisample2x, 1);
   EXPECT_EQ(caps.multisample4x, 1);
   EXPECT_EQ(caps.msFullQuality, 1);
   EXPECT_EQ(caps.logicops, 1);
   EXPECT_EQ(caps.logicBlendops, 1);
   EXPECT_EQ(caps.maxForcedSampleCount, 8u);
   EXPECT_EQ(caps.sm5, 0);
   EXPECT_EQ(caps.multisample8x, 0);
   EXPECT_EQ(caps.gl43, 0);
   // Runs over the six BC6H and BC7 formats, whose indices are consecutive. They stay at zero
   // without SM5, although the rest of the formats take the values of the development level.
   for (uint32 i = SVGA3D_DEVCAP_DXFMT_BC6H_TYPELESS; i <= SVGA3D_DEVCAP_DXFMT_BC7_UNORM_SRGB; i++) {
      EXPECT_EQ(SVGA3dCaps_GetValue(&caps, i), 0u) << i;
   }
   /* The base values of the development level. */
   EXPECT_EQ(caps.textureOps, 0x3FFFFFFu);
   EXPECT_EQ(caps.maxPrimitiveCount, 0x1FFFFFu);
   EXPECT_EQ(caps.surfaceFmtX8R8G8B8, 0x18EC1Fu);
   EXPECT_EQ(caps.dead3, 0u);
   EXPECT_EQ(caps.dead11, 0u);

   /* Without SM4.1 the multisample flags stay off. */
   s = Summary3D();
   s.sm41 = 0;
   // SM5 is claimed without SM4.1 beneath it and must be refused, along with the multisample
   // flags. The logic operations do not depend on either and stay on.
   s.sm5 = 1;
   s.multisample8x = 1;
   SVGA3dCaps_FromRendererCaps(&caps, &s);
   EXPECT_EQ(caps.sm41, 0);
   EXPECT_EQ(caps.sm5, 0);
   EXPECT_EQ(caps.multisample2x, 0);
   EXPECT_EQ(caps.multisample8x, 0);
   EXPECT_EQ(caps.logicops, 1);

   /* SM5 brings 8x multisampling and GL43. */
   s = Summary3D();
   // The same two features as in the SM4.1 case above, now kept because sm5 is set on top of sm41.
   s.sm5 = 1;
   s.sm5Level = 9;
   s.multisample8x = 1;
   s.gl43 = 1;
   SVGA3dCaps_FromRendererCaps(&caps, &s);
   EXPECT_EQ(caps.sm5, 1);
   EXPECT_EQ(caps.multisample8x, 1);
   EXPECT_EQ(caps.gl43, 1);
}


TEST(SVGA3dDevCaps, Log)
{
   SVGA3dDeviceCaps caps = Zero();
   caps.has3D = 1;
   caps.maxPointSize = 63.5f;
   caps.maxTextureWidth = 32768;
   caps.surfaceFmtX8R8G8B8 = 0x80000011; /* TEXTURE, SAME_FORMAT_RENDERTARGET, bit 31 */
   caps.dxFmtA8R8G8B8 = 0x3;

   {
      // Each part has its own block, so its capture ends before the next one attaches and the
      // lines do not mix.
      Capture capture;
      // With no mask every index is considered, and this mode leaves out those with a zero value.
      // Format bits are not spelled out here.
      SVGA3dCaps_Log(&caps, NULL, SVGA3D_CAPS_LOG_NONZERO);
      std::vector<std::string> want = {
         "  cap[  0]: 0x00000001 (3D)\n",
         "  cap[ 17]:  63.500000 (MAX_POINT_SIZE)\n",
         "  cap[ 19]: 0x00008000 (MAX_TEXTURE_WIDTH)\n",
         "  cap[ 32]: 0x80000011 (SURFACEFMT_X8R8G8B8)\n",
         "  cap[101]: 0x00000003 (DXFMT_A8R8G8B8)\n",
      };
      EXPECT_EQ(capture.Lines(), want);
   }
   {
      Capture capture;
      // The mask chooses the lines, so the zero values at 89 and 261 are printed too. In this mode
      // the bits of a format follow by name: 0x80000011 gives 0x1, 0x10 and, for bit 31, UNKNOWN.
      // Float capabilities print as numbers and not as bit patterns.
      Mask mask = MaskOf({ 17, 32, 89, 101, 261 });
      SVGA3dCaps_Log(&caps, mask.get(), SVGA3D_CAPS_LOG_BITS);
      std::vector<std::string> want = {
         "  cap[ 17]:  63.500000 (MAX_POINT_SIZE)\n",
         "  cap[ 32]: 0x80000011 (SURFACEFMT_X8R8G8B8)\n",
         "            TEXTURE\n",
         "            SAME_FORMAT_RENDERTARGET\n",
         "            UNKNOWN\n",
         "  cap[ 89]:   0.000000 (MAX_LINE_WIDTH)\n",
         "  cap[101]: 0x00000003 (DXFMT_A8R8G8B8)\n",
         "            SUPPORTED\n",
         "            SHADER_SAMPLE\n",
         "  cap[261]: 0x00000000 (GL43)\n",
      };
      EXPECT_EQ(capture.Lines(), want);
   }
   {
      Capture capture;
      SVGA3dCaps_Log(&caps, NULL, SVGA3D_CAPS_LOG_ALL);
      // One line for each index and no more, so this mode does not list the bits of the two
      // formats that are set.
      EXPECT_EQ(capture.Lines().size(), SVGA3D_DEVCAP_COUNT);
   }
}


TEST(SVGA3dDevCaps, LogDifferences)
{
   SVGA3dDeviceCaps want = Zero(), have = Zero();
   want.maxTextureWidth = 8192;
   have.maxTextureWidth = 4096;
   want.maxPointSize = 64.0f;
   have.maxPointSize = 63.0f;
   want.surfaceFmtA8R8G8B8 = 0x1;
   have.surfaceFmtA8R8G8B8 = 0x40001;       /* NOFILTER */
   want.dxFmtR5G6B5 = 0x5;
   have.dxFmtR5G6B5 = 0x1;
   want.maxLights = 1;                      /* met */
   have.maxLights = 8;

   Capture capture;
   // Only unmet capabilities are listed, so maxLights, where 8 covers 1, has no line. For a legacy
   // format the differing bits are printed as well: 0x1 against 0x40001 gives 0x40000, a
   // restriction of the have side. The DX format names the bit it misses, 0x4 of 0x5.
   SVGA3dCaps_LogDifferences(&want, &have);
   std::vector<std::string> lines = {
      "  cap[ 17]: want  64.000000, have  63.000000 (MAX_POINT_SIZE)\n",
      "  cap[ 19]: want 0x00002000, have 0x00001000 (MAX_TEXTURE_WIDTH)\n",
      "  cap[ 33]: want 0x00000001, have 0x00040001, diff 0x00040000 (SURFACEFMT_A8R8G8B8)\n",
      "            NOFILTER\n",
      "  cap[102]: want 0x00000005, have 0x00000001 (DXFMT_R5G6B5)\n",
      "            RENDERTARGET\n",
   };
   EXPECT_EQ(capture.Lines(), lines);
}


TEST(SVGA3dDevCaps, FormatCapabilityMaps)
{
   uint32 legacy = 0;
   // Runs two past the last format, so values that are no format are put through both maps as
   // well.
   for (uint32 f = 0; f < SVGA3D_FORMAT_COUNT + 2; f++) {
      SCOPED_TRACE(SVGA3dUtil_FormatName(f));
      int32 index = SVGA3dCaps_FormatToLegacyCap(f);
      if (index >= 0) {
         legacy++;
         // The map must lead back to the same format, which also shows that no two formats share a
         // legacy capability.
         EXPECT_EQ(SVGA3dCaps_LegacyCapToFormat((uint32)index), f);
         /* SURFACEFMT_F belongs to SVGA3D_F. */
         EXPECT_EQ(std::string("SVGA3D_") + (SVGA3dCaps_CapName(index) + strlen("SURFACEFMT_")),
                   SVGA3dUtil_FormatName(f));
      }
      uint32 dx = SVGA3dCaps_FormatToDXCap(f);
      // DX capabilities follow the format numbers in two runs: formats 1 to 144 are indices 100 to
      // 243, and 146 to 151 are 251 to 256. Format 145 has none, and indices 244 to 250 between
      // the runs belong to no format. Note that this map reports no capability as all ones, the
      // legacy map as -1.
      if ((f >= 1 && f <= 144) || (f >= 146 && f <= 151)) {
         EXPECT_EQ(dx, f <= 144 ? f + 99 : f + 105);
         EXPECT_EQ(SVGA3dCaps_DXCapToFormat(dx), f);
         EXPECT_EQ(std::string("SVGA3D_") + (SVGA3dCaps_CapName(dx) + strlen("DXFMT_")),
                   SVGA3dUtil_FormatName(f));
      } else {
         EXPECT_EQ(dx, 0xFFFFFFFFu);
      }
   }
   EXPECT_EQ(legacy, 42u);
   EXPECT_EQ(SVGA3dCaps_FormatToLegacyCap(SVGA3D_X8R8G8B8), SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8);
   EXPECT_EQ(SVGA3dCaps_FormatToLegacyCap(SVGA3D_YV12), SVGA3D_DEVCAP_SURFACEFMT_YV12);
   EXPECT_EQ(SVGA3dCaps_FormatToLegacyCap(SVGA3D_R8G8B8A8_UNORM), -1);
   EXPECT_EQ(SVGA3dCaps_FormatToLegacyCap(0xFFFFFFFFu), -1);
   // Indices at the edges of the format ranges and between them, such as 99 just before the first
   // DX format and 257 just after the last. Both reverse maps answer 0 for no format, even for
   // 262, which lies past the record.
   for (uint32 index : { 0u, 31u, 62u, 99u, 244u, 250u, 257u, 261u, 262u }) {
      EXPECT_EQ(SVGA3dCaps_LegacyCapToFormat(index), 0u) << index;
      EXPECT_EQ(SVGA3dCaps_DXCapToFormat(index), 0u) << index;
   }
}
