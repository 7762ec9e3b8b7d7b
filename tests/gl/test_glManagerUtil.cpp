/*
 * test_glManagerUtil.cpp --
 *
 *    The GL renderer's shared routines: clear-value conversions, the
 *    raster-operation map, substitute formats and format descriptions,
 *    required extensions, info logs (from Mesa and wrapped) and the
 *    staging of texture transfers.
 */

#include <math.h>
#include <string.h>

#include <functional>
#include <vector>

#include "glTest.h"
#include "GLManagerUtil.h"
#include "kvrMemMgr.h"

// Most checks here are rows of tables: a row holds inputs and expected results, a parameterised
// test runs it, and the row's name becomes the test's name. Format tests set the loader's
// extension flags and the fields of glManager by hand, so they need no GL context; tests that
// compile shaders or read info logs start EGL first. Where a driver could not be made to give a
// certain answer, a handler takes over the GL entry point. The fixture rebuilds the memory pools
// around a test and fails it if staging memory is still held at the end.
class GLManagerUtilTest : public GLTest {
protected:
   void SetUp() override
   {
      GLTest::SetUp();
      // The pools are taken down before they are set up again, so memory counted by an earlier
      // test can't upset the zero that TearDown expects.
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
   }

   void TearDown() override
   {
      // This has to be read before the memory manager exits, while the pool's count still stands.
      // It catches a GLManagerUtil_PrepareTransfer whose packed copy was not released by
      // GLManagerUtil_FinishTransfer.
      EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_GLTRANSIENT), 0u);
      KVRMemMgr_Exit();
      GLTest::TearDown();
   }
};


struct ConversionCase {
   const char *name;
   std::function<int64()> convert;
   // 64 bits hold both the signed and the unsigned results, so 0xFFFFFFFF is compared as
   // 4294967295 and can't pass for -1.
   int64 expected;
};

// Normalised values round to nearest: 0.5 * 127 = 63.5 gives 64, and 0.5 * 255 = 127.5 gives 128.
// Integer conversions cut towards zero, so -2.7 gives -2. NaN gives 0 throughout. In the packed
// format red starts at bit 0, green at bit 11 and blue at bit 22; 1.0 is 0x3C0 in the 11-bit
// fields and 0x1E0 in the 10-bit one, which add up to 0x781E03C0. Values beyond the half range
// become infinity, 0x7C0 or 0x3E0. Cutting the rounding case short would give 0x3C3 instead of
// 0x3C4.
const ConversionCase conversionCases[] = {
   { "SnormMinusOne", [] { return GLManagerUtil_FloatToSnorm(8, -1.0f); }, -127 },
   { "SnormBelowMinusOne", [] { return GLManagerUtil_FloatToSnorm(8, -5.0f); }, -127 },
   { "SnormNegativeHalf", [] { return GLManagerUtil_FloatToSnorm(8, -0.5f); }, -64 },
   { "SnormHalf", [] { return GLManagerUtil_FloatToSnorm(8, 0.5f); }, 64 },
   { "SnormAboveOne", [] { return GLManagerUtil_FloatToSnorm(16, 2.0f); }, 32767 },
   { "SnormNaN", [] { return GLManagerUtil_FloatToSnorm(8, NAN); }, 0 },
   { "UnormHalf", [] { return GLManagerUtil_FloatToUnorm(8, 0.5f); }, 128 },
   { "UnormAboveOne", [] { return GLManagerUtil_FloatToUnorm(16, 1.5f); }, 65535 },
   { "UnormNegative", [] { return GLManagerUtil_FloatToUnorm(8, -1.0f); }, 0 },
   { "UnormNaN", [] { return GLManagerUtil_FloatToUnorm(8, NAN); }, 0 },
   { "SintAboveMax", [] { return GLManagerUtil_FloatToSint(8, 300.0f); }, 127 },
   { "SintBelowMin", [] { return GLManagerUtil_FloatToSint(8, -300.0f); }, -128 },
   { "SintTruncates", [] { return GLManagerUtil_FloatToSint(16, -2.7f); }, -2 },
   { "SintWide", [] { return GLManagerUtil_FloatToSint(32, 3e9f); }, INT32_MAX },
   { "SintNaN", [] { return GLManagerUtil_FloatToSint(8, NAN); }, 0 },
   { "UintNegative", [] { return GLManagerUtil_FloatToUint(16, -3.0f); }, 0 },
   { "UintTruncates", [] { return GLManagerUtil_FloatToUint(8, 254.9f); }, 254 },
   { "UintAboveMax", [] { return GLManagerUtil_FloatToUint(8, 255.5f); }, 255 },
   { "UintWide", [] { return GLManagerUtil_FloatToUint(32, 5e9f); }, 0xFFFFFFFF },
   { "UintNaN", [] { return GLManagerUtil_FloatToUint(16, NAN); }, 0 },
   { "PackOnes", [] { const float v[3] = { 1, 1, 1 }; return GLManagerUtil_PackR11G11B10F(v); },
     0x781E03C0 },
   { "PackNegativeAndNaN",
     [] { const float v[3] = { -1, NAN, 0 }; return GLManagerUtil_PackR11G11B10F(v); }, 0 },
   { "PackBeyondHalfRange",
     [] { const float v[3] = { 1e6f, 0, 1e6f }; return GLManagerUtil_PackR11G11B10F(v); },
     0x7C0 | (0x3E0u << 22) },
   /* 1 + 63/1024 + 1/2048: the half rounds up into the kept mantissa bits. */
   { "PackRoundsUp",
     [] { const float v[3] = { 1.06201171875f, 0, 0 }; return GLManagerUtil_PackR11G11B10F(v); },
     0x3C4 },
   /* 2^-20 is the half denormal 16. */
   { "PackDenormal",
     [] { const float v[3] = { 0x1p-20f, 0, 0 }; return GLManagerUtil_PackR11G11B10F(v); },
     0x1 },
};

class GLConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(GLConversionTest, Converts)
{
   EXPECT_EQ(GetParam().convert(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(ClearValues, GLConversionTest, testing::ValuesIn(conversionCases),
                         [](const testing::TestParamInfo<ConversionCase> &i) {
                            // GoogleTest accepts only letters, digits and underscores here and
                            // needs names that are unique within the suite, so a new row must
                            // follow both rules.
                            return std::string(i.param.name);
                         });


TEST(GLManagerUtilSRGB, LinearToSRGB)
{
   // The first value sits at the end of the curve's linear part, where 12.92 * 0.0031308 =
   // 0.04045. The second must clamp to 1, and the third takes the power branch: 1.055 *
   // 0.5^(1/2.4) - 0.055 = 0.735357.
   float rgb[3] = { 0.0031308f, 2.0f, 0.5f };
   GLManagerUtil_LinearToSRGB(rgb);
   EXPECT_NEAR(rgb[0], 0.0404499f, 1e-6);
   EXPECT_EQ(rgb[1], 1.0f);
   EXPECT_NEAR(rgb[2], 0.735357f, 1e-5);
   // Negative input and NaN must both come out as exactly 0, since the result is used as a colour
   // in the range 0 to 1.
   float low[3] = { -1.0f, 0.0f, NAN };
   GLManagerUtil_LinearToSRGB(low);
   EXPECT_EQ(low[0], 0.0f);
   EXPECT_EQ(low[1], 0.0f);
   EXPECT_EQ(low[2], 0.0f);
}


struct RopCase {
   const char *name;
   // Values 1 to 6 name an operation by themselves; 7 hands the choice to rop3.
   uint32 operation;
   uint32 rop3;
   uint32 expected;
};

// A ROP3 code is a truth table in which the source is 0xCC and the destination 0xAA. So 0x44 is
// 0xCC & ~0xAA, source and not destination, which is GL_AND_REVERSE, and 0xBB is ~0xCC | 0xAA,
// which is GL_OR_INVERTED. Codes that ignore the pattern have two equal hex digits, as all the
// codes in these rows do.
const RopCase ropCases[] = {
   { "SourceCopy", 1, 0, GL_COPY },
   { "InvertDestination", 2, 0, GL_INVERT },
   { "And", 3, 0, GL_AND },
   { "Or", 4, 0, GL_OR },
   { "Xor", 5, 0, GL_XOR },
   { "Xnor", 6, 0, GL_EQUIV },
   { "Blackness", 7, 0x00, GL_CLEAR },
   { "Whiteness", 7, 0xFF, GL_SET },
   { "NotSourceCopy", 7, 0x33, GL_COPY_INVERTED },
   { "Destination", 7, 0xAA, GL_NOOP },
   { "SourceErase", 7, 0x44, GL_AND_REVERSE },
   { "MergePaint", 7, 0xBB, GL_OR_INVERTED },
};

class GLRopTest : public testing::TestWithParam<RopCase> {};

TEST_P(GLRopTest, Maps)
{
   EXPECT_EQ(MapRop3ToGlLogicOp(GetParam().operation, GetParam().rop3), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rop3, GLRopTest, testing::ValuesIn(ropCases),
                         [](const testing::TestParamInfo<RopCase> &i) {
                            return std::string(i.param.name);
                         });


/* Pattern-dependent or unknown operations are drawn as copies; the message comes once. */
TEST_F(GLManagerUtilTest, UnsupportedRopLoggedOnce)
{
   // 0xF0 is the pattern alone, so no GL logic operation matches it. This call has to come first:
   // the message is logged once, and the value checked below is the one from the first failure.
   EXPECT_EQ(MapRop3ToGlLogicOp(7, 0xF0), (uint32)GL_COPY);
   EXPECT_EQ(MapRop3ToGlLogicOp(7, 0xF0), (uint32)GL_COPY);
   // 0 and 8 lie just outside the known operations 1 to 7, and 0x1CC is wider than a byte although
   // its low byte is a plain source copy.
   EXPECT_EQ(MapRop3ToGlLogicOp(0, 0), (uint32)GL_COPY);
   EXPECT_EQ(MapRop3ToGlLogicOp(8, 0xCC), (uint32)GL_COPY);
   EXPECT_EQ(MapRop3ToGlLogicOp(7, 0x1CC), (uint32)GL_COPY);
   /* The log keeps the message's two lines apart. */
   EXPECT_EQ(Count("MapRop3ToGlLogicOp: The ROP3 is not supported!\n"), 1u);
   EXPECT_EQ(Count("\t logicOpRop3 = 0x00F0\n"), 1u);
}


/* Raw views read each format through one of the same texel size (buffers as words). */
TEST(GLManagerUtilFormats, SubstitutesKeepTexelSize)
{
   uint32 substituted = 0;
   for (uint32 f = 0; f < SVGA3D_FORMAT_COUNT; f++) {
      uint32 s = GLManagerUtil_SubstituteFormat(f);
      // A buffer is counted but its block size is not compared, because it is read as 32-bit words
      // whatever its own description says.
      if (s != f && f == SVGA3D_BUFFER) {
         substituted++;
      } else if (s != f) {
         substituted++;
         EXPECT_EQ(SVGA3dSurface_GetDesc(s)->bytesPerBlock, SVGA3dSurface_GetDesc(f)->bytesPerBlock)
            << SVGA3dUtil_FormatName(f);
      }
   }
   // The count includes the buffer. It makes a substitute that is added or lost show up here even
   // when its texel size is right.
   EXPECT_EQ(substituted, 13u);
   EXPECT_EQ(GLManagerUtil_SubstituteFormat(SVGA3D_R11G11B10_FLOAT), (uint32)SVGA3D_R32_FLOAT);
   EXPECT_EQ(GLManagerUtil_SubstituteFormat(SVGA3D_BUFFER), (uint32)SVGA3D_R32_UINT);
   EXPECT_EQ(GLManagerUtil_SubstituteFormat(SVGA3D_R8G8_SNORM), (uint32)SVGA3D_R8G8_UNORM);
}


struct FormatCase {
   const char *name;
   uint32 format;
   // The rows use 0 for plain storage, 1 for a depth surface and 2 for the data of a view.
   uint32 usage;
   bool keepLinear;
   /* The host: extension flags and manager fields. */
   bool srgbDecode, es2, nvDepth, amd, nvidia, dx10_1;
   // A substituted format starts from another row of the default table: R8_SNORM read as view data
   // starts from R8_UNORM, and desc.format must then be R8_UNORM too.
   int32 from;                     /* the row the result starts from; -1: format's own */
   uint32 internal;                /* 0: the starting row's */
   uint32 glFormat;                /* 0: the starting row's */
   // A convert of 1 demands the conversion flag; 0 expects the starting row's own flag, or none
   // where glFormat is replaced.
   uint8 srgb, convert;
};

// Many rows come in pairs that differ in one condition, so a failure points at that condition.
// D32S8OnNvidia and D32S8Elsewhere both have the NV extension, but the NV format is expected only
// with isNVIDIA set. D24X8 falls back to a plain 24-bit depth format only without DX10.1. The last
// row turns on every extension and vendor flag and still expects the table's own description.
const FormatCase formatCases[] = {
   { "X8R8G8B8Srgb", SVGA3D_X8R8G8B8, 0, false, 1, 0, 0, 0, 0, 1, -1, GL_SRGB8_ALPHA8, 0, 1, 0 },
   { "A8R8G8B8KeepLinear", SVGA3D_A8R8G8B8, 0, true, 1, 0, 0, 0, 0, 1, -1, 0, 0, 0, 0 },
   { "A8R8G8B8OnAmd", SVGA3D_A8R8G8B8, 0, false, 1, 0, 0, 1, 0, 1, -1, 0, 0, 0, 0 },
   { "X8R8G8B8NoDecode", SVGA3D_X8R8G8B8, 0, false, 0, 0, 0, 0, 0, 1, -1, 0, 0, 0, 0 },
   { "R5G6B5Native", SVGA3D_R5G6B5, 0, false, 0, 1, 0, 0, 0, 1, -1, GL_RGB565, GL_RGB, 0, 0 },
   { "R5G6B5WithoutEs2", SVGA3D_R5G6B5, 0, false, 0, 0, 0, 0, 0, 1, -1, 0, 0, 0, 0 },
   { "SnormViewData", SVGA3D_R8_SNORM, 2, false, 0, 0, 0, 0, 0, 1, SVGA3D_R8_UNORM, 0, 0, 0, 1 },
   { "SnormPlain", SVGA3D_R8_SNORM, 0, false, 0, 0, 0, 0, 0, 1, -1, 0, 0, 0, 0 },
   { "R11G11B10ViewData", SVGA3D_R11G11B10_FLOAT, 2, false, 0, 0, 0, 0, 0, 1, SVGA3D_R32_FLOAT,
     0, 0, 0, 1 },
   { "D24X8BeforeDX10_1", SVGA3D_Z_D24X8, 0, false, 0, 0, 0, 0, 0, 0, -1, GL_DEPTH_COMPONENT24,
     GL_DEPTH_COMPONENT, 0, 0 },
   { "D24X8WithDX10_1", SVGA3D_Z_D24X8, 0, false, 0, 0, 0, 0, 0, 1, -1, 0, 0, 0, 0 },
   { "D32S8OnNvidia", SVGA3D_D32_FLOAT_S8X24_UINT, 0, false, 0, 0, 1, 0, 1, 1, -1,
     GL_DEPTH32F_STENCIL8_NV, 0, 0, 0 },
   { "D32S8Elsewhere", SVGA3D_D32_FLOAT_S8X24_UINT, 0, false, 0, 0, 1, 0, 0, 1, -1, 0, 0, 0,
     0 },
   { "D32OnNvidia", SVGA3D_D32_FLOAT, 0, false, 0, 0, 1, 0, 1, 1, -1, GL_DEPTH_COMPONENT32F_NV,
     0, 0, 0 },
   { "SrgbFormat", SVGA3D_B8G8R8A8_UNORM_SRGB, 0, false, 1, 0, 0, 0, 0, 1, -1, GL_SRGB8_ALPHA8,
     0, 0, 0 },
   { "R32TypelessDepth", SVGA3D_R32_TYPELESS, 1, false, 0, 0, 0, 0, 0, 1, -1,
     GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, 0, 0 },
   { "R32TypelessDepthNvidia", SVGA3D_R32_TYPELESS, 1, false, 0, 0, 1, 0, 1, 1, -1,
     GL_DEPTH_COMPONENT32F_NV, GL_DEPTH_COMPONENT, 0, 0 },
   { "R32TypelessView", SVGA3D_R32_TYPELESS, 2, false, 0, 0, 0, 0, 0, 1, SVGA3D_R32_UINT, 0, 0,
     0, 0 },
   { "R16TypelessDepth", SVGA3D_R16_TYPELESS, 1, false, 0, 0, 0, 0, 0, 1, -1,
     GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, 0, 0 },
   { "Untouched", SVGA3D_R16G16B16A16_FLOAT, 2, false, 1, 1, 1, 1, 1, 0, -1, 0, 0, 0, 0 },
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class GLFormatDescTest : public GLManagerUtilTest,
                         public testing::WithParamInterface<FormatCase> {};

TEST_P(GLFormatDescTest, Adjusts)
{
   const FormatCase &c = GetParam();
   // All three flags are written for every row, and glManager is cleared before its fields are
   // set, so nothing carries over from the row before.
   ulvoExt_GL_EXT_texture_sRGB_decode.supported = c.srgbDecode;
   ulvoExt_GL_ARB_es2_compatibility.supported = c.es2;
   ulvoExt_GL_NV_depth_buffer_float.supported = c.nvDepth;
   glManager = {};
   glManager.isAMD = c.amd;
   glManager.isNVIDIA = c.nvidia;
   glManager.supportDX10_1 = c.dx10_1;

   SurfaceFormatDesc desc;
   GLManagerUtil_GetFormatDesc(c.format, c.usage, c.keepLinear, &desc);
   SurfaceFormatDesc start = g_defaultSurfaceFormatDescTable[c.from < 0 ? c.format : c.from];
   EXPECT_EQ(desc.format, start.format);
   EXPECT_EQ(desc.glInternalFormat, c.internal != 0 ? c.internal : start.glInternalFormat);
   EXPECT_EQ(desc.glFormat, c.glFormat != 0 ? c.glFormat : start.glFormat);
   EXPECT_EQ(desc.srgbInternal, c.srgb);
   // A replaced GL format takes the data as it is, so the starting row's conversion flag must be
   // dropped. R5G6B5 shows this: with ES2 compatibility it is stored as GL_RGB565 and the flag has
   // to be 0.
   EXPECT_EQ(desc.needsConversion, c.convert ? 1 : start.needsConversion && c.glFormat == 0);
   // A row that expects no change is compared byte for byte, which also covers the fields that
   // FormatCase has no column for.
   if (c.internal == 0 && c.glFormat == 0 && !c.convert) {
      EXPECT_EQ(memcmp(&desc, &start, sizeof desc), 0);
   }
   // A typeless colour format turned into depth must also lose its colour layout: one component,
   // and no bits in the second channel.
   if (c.glFormat == GL_DEPTH_COMPONENT) {
      EXPECT_EQ(desc.componentCount, 1u);
      EXPECT_EQ(desc.channelBits[1], 0);
   }
}

INSTANTIATE_TEST_SUITE_P(Formats, GLFormatDescTest, testing::ValuesIn(formatCases),
                         [](const testing::TestParamInfo<FormatCase> &i) {
                            return std::string(i.param.name);
                         });


TEST_F(GLManagerUtilTest, FormatDescDetails)
{
   glManager = {};
   ulvoExt_GL_ARB_es2_compatibility.supported = 1;
   SurfaceFormatDesc desc;
   GLManagerUtil_GetFormatDesc(SVGA3D_B5G6R5_UNORM, 0, FALSE, &desc);
   EXPECT_EQ(desc.glType, (uint32)GL_UNSIGNED_SHORT_5_6_5);
   // The size class is 1 for this two-byte texel and 2 for the four-byte depth texel at the end of
   // the test.
   EXPECT_EQ(desc.sizeClass, 1u);
   EXPECT_EQ(desc.componentCount, 3u);
   EXPECT_EQ(std::vector<uint8>(desc.channelBits, desc.channelBits + 4),
             (std::vector<uint8>{ 5, 6, 5, 0 }));

   // The same desc is passed again without clearing, so the call has to overwrite what the
   // previous format left in it.
   GLManagerUtil_GetFormatDesc(SVGA3D_R32_TYPELESS, 1, FALSE, &desc);
   EXPECT_EQ(desc.typeFlags, SURFACE_GL_DEPTH);
   EXPECT_EQ(desc.swizzle, nullptr);
   EXPECT_EQ(desc.channelBits[0], 32);

   // The cleared glManager has no DX10.1 support, which selects the depth-only fallback: 24 bits
   // of depth, still moved as 32-bit integers.
   GLManagerUtil_GetFormatDesc(SVGA3D_Z_D24X8, 0, FALSE, &desc);
   EXPECT_EQ(desc.glType, (uint32)GL_UNSIGNED_INT);
   EXPECT_EQ(desc.sizeClass, 2u);
   EXPECT_EQ(desc.channelBits[0], 24);
}


/* The sRGB storage follows the extension as the loader reports it. */
TEST_F(GLManagerUtilTest, SrgbStorageFollowsLoaderOverride)
{
   SurfaceFormatDesc desc;
   ASSERT_TRUE(StartEGL());
   // Cleared after the start, so that a vendor flag such as isAMD can't keep the storage linear
   // and hide what the extension flag does.
   glManager = {};
   GLManagerUtil_GetFormatDesc(SVGA3D_X8R8G8B8, 0, FALSE, &desc);
   EXPECT_EQ(desc.glInternalFormat, (uint32)GL_SRGB8_ALPHA8);
   EXPECT_EQ(desc.srgbInternal, 1);
   GLHost_Exit();

   // The option turns the extension off although the same driver offers it, so the storage must go
   // back to the default row's.
   ASSERT_TRUE(StartEGL({ { "ulvo.GL_EXT_texture_sRGB_decode", "0" } }));
   GLManagerUtil_GetFormatDesc(SVGA3D_X8R8G8B8, 0, FALSE, &desc);
   EXPECT_EQ(desc.glInternalFormat, g_defaultSurfaceFormatDescTable[SVGA3D_X8R8G8B8].glInternalFormat);
   EXPECT_EQ(desc.srgbInternal, 0);
}


TEST_F(GLManagerUtilTest, InvalidFormatsEndTheProcess)
{
   SurfaceFormatDesc desc;
   /* The child shows its log on stderr, where the parent reads it. */
   auto logToStderr = [this] {
      // The log is kept in memory, while a death test matches only what the child writes to
      // stderr; hence each new line is echoed there.
      log.onWrite = [this] { fputs(log.Lines().back().c_str(), stderr); };
   };
   // The comma expression runs the hook inside the child process, so the parent's log keeps its
   // own behaviour.
   EXPECT_DEATH((logToStderr(), GLManagerUtil_GetFormatDesc(SVGA3D_FORMAT_INVALID, 0, FALSE,
                                                             &desc)),
                "GLManager: Unsupported surface format: SVGA3D_FORMAT_INVALID \\(0\\)\n(.|\n)*NOT_IMPLEMENTED kvr/renderers/gl/GLManagerUtil.cpp");
   EXPECT_DEATH(GLManagerUtil_GetFormatDesc(SVGA3D_FORMAT_DEAD1, 0, FALSE, &desc),
                "NOT_IMPLEMENTED");
   // The count is one past the last format, so this checks the upper bound of the table.
   EXPECT_DEATH(GLManagerUtil_GetFormatDesc(SVGA3D_FORMAT_COUNT, 0, FALSE, &desc),
                "NOT_IMPLEMENTED");
}


TEST_F(GLManagerUtilTest, RequiredExtensionsListEveryMissingOne)
{
   // A NULL name ends the list. The end entry's flag is 0 as well, so the name must be looked at
   // first, or the end would be reported as a missing extension.
   const GLManagerExtensionRequirement some[] = {
      { 1, "GL_A" }, { 0, "GL_B" }, { 0, "GL_C" }, { 0, NULL },
   };
   // Both missing names must be logged, so the check may not return at the first one.
   EXPECT_FALSE(GLManagerUtil_CheckRequiredExtensions("P: ", some));
   EXPECT_EQ(Count("P: Required extension GL_B is missing.\n"), 1u);
   EXPECT_EQ(Count("P: Required extension GL_C is missing.\n"), 1u);
   EXPECT_EQ(Count("GL_A"), 0u);
   const GLManagerExtensionRequirement all[] = { { 1, "GL_A" }, { 0, NULL } };
   EXPECT_TRUE(GLManagerUtil_CheckRequiredExtensions("Q: ", all));
   EXPECT_EQ(Count("Q: "), 0u);
}


TEST_F(GLManagerUtilTest, InfoLogOfMesaShader)
{
   ASSERT_TRUE(StartEGL());
   GLuint shader = ulvo_glCreateShader(GL_FRAGMENT_SHADER);
   // Assigning to an undeclared name makes the compile fail with a message that quotes the name,
   // whatever else the compiler's wording is.
   const char *source = "#version 150\nvoid main() { undefinedThing = 1; }\n";
   ulvo_glShaderSource(shader, 1, &source, NULL);
   ulvo_glCompileShader(shader);
   GLManagerUtil_PrintInfoLog(shader, TRUE, "Compile", "frag");
   EXPECT_EQ(Count("Compile: handle " + std::to_string(shader) + ": frag\n"), 1u);
   // The number of lines is up to Mesa, so this asks for at least one line with the label in
   // front.
   EXPECT_GE(Count("frag: "), 1u);
   EXPECT_GE(Count("undefinedThing"), 1u);

   /* A program without a log: the header only. */
   GLuint program = ulvo_glCreateProgram();
   GLManagerUtil_PrintInfoLog(program, FALSE, "Link", "prog");
   EXPECT_EQ(Count("Link: handle "), 1u);
   // The header ends in "prog" and a newline, so "prog: " would match only a line of the log
   // itself.
   EXPECT_EQ(Count("prog: "), 0u);
   ulvo_glDeleteShader(shader);
   ulvo_glDeleteProgram(program);
}


TEST_F(GLManagerUtilTest, InfoLogSplitsLines)
{
   ASSERT_TRUE(StartEGL());
   // The text has an empty line in the middle and no newline at its end, the two cases where
   // splitting could drop a line. sizeof counts the terminator, as GL_INFO_LOG_LENGTH does: 19
   // stated, 18 written.
   const char text[] = "first\nsecond\n\nlast";
   /* A log of a text of the test's own, which no driver writes: the handlers give it. */
   GLSlotWrap<ulvo_glGetProgramiv> length([&](GLuint, GLenum pname, GLint *v) {
      *v = pname == GL_INFO_LOG_LENGTH ? (GLint)sizeof text : 0;
   });
   GLSlotWrap<ulvo_glGetProgramInfoLog> fetch([&](GLuint, GLsizei size, GLsizei *written,
                                                  GLchar *out) {
      ASSERT_EQ(size, (GLsizei)sizeof text);
      memcpy(out, text, sizeof text);
      *written = sizeof text - 1;
   });
   // Starting EGL may have logged already, so only the lines added after this point are compared.
   size_t before = log.Lines().size();
   // 7 names no program that was created here; both calls that would look it up are answered by
   // the handlers.
   GLManagerUtil_PrintInfoLog(7, FALSE, "F", "L");
   std::vector<std::string> lines = log.Lines();
   lines.erase(lines.begin(), lines.begin() + before);
   const char *const expected[] = { "F: handle 7: L\n", "L: first\n", "L: second\n", "L: \n",
                                    "L: last\n" };
   ASSERT_EQ(lines.size(), ARRAYSIZE(expected));
   for (size_t i = 0; i < ARRAYSIZE(expected); i++) {
      // A search, not an exact match, leaves room for a prefix that the log puts before a message.
      EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
   }
}


TEST_F(GLManagerUtilTest, InfoLogOverrunEndsTheProcess)
{
   ASSERT_TRUE(StartEGL());
   /* A log longer than its stated length, which no driver writes: the handlers give it. */
   GLSlotWrap<ulvo_glGetShaderiv> length([](GLuint, GLenum, GLint *v) { *v = 8; });
   // GL counts the written characters without the terminator, so a buffer of 8 can report at most
   // 7. Reporting 8 with no terminator must stop the process before the text is read as a string.
   GLSlotWrap<ulvo_glGetShaderInfoLog> fetch([](GLuint, GLsizei size, GLsizei *written,
                                                GLchar *out) {
      memset(out, 'x', size);
      *written = size;
   });
   EXPECT_DEATH(GLManagerUtil_PrintInfoLog(3, TRUE, "F", "L"), "VERIFY");
}


/*
 * Transfers. BC1 has 4 x 4 blocks of 8 bytes; a 16 x 16 image is 4 x 4
 * blocks, 32 bytes a block row.
 */

struct TransferCase {
   const char *name;
   uint32 format;
   uint32 width, height, rowPitch;
   // The order is x, y, z, then width, height and depth, then the source x, y and z.
   SurfaceCopyBox box;             /* texels; the level is as large as the image */
   bool repacked;
   uint32 stagingRowPitch;
   uint32 stagingSlicePitch;
   size_t dataOffset;              /* in place: the staging data's offset in the image */
};

// A box is used in place when its rows already lie as GL needs them. For BC1 that means a single
// block row, where the pitch doesn't matter, or rows as wide as the pitch; with a pitch of 40 the
// same full-width box has 8 spare bytes a row and is packed. An 8 x 8 box is 2 x 2 blocks: 16
// bytes a row, 32 a slice. The box of 100 x 100 at 8, 8 is cut to the remaining 8 x 8 texels.
// Uncompressed data keeps its pitch and starts at 2 * 4 + 3 * 64 = 200.
const TransferCase transferCases[] = {
   { "Bc1TwoRowsRepacked", SVGA3D_BC1_UNORM, 16, 16, 32, { 4, 4, 0, 8, 8, 1, 4, 4, 0 }, true,
     16, 32, 0 },
   { "Bc1OneRowInPlace", SVGA3D_BC1_UNORM, 16, 16, 32, { 4, 4, 0, 8, 4, 1, 4, 4, 0 }, false,
     16, 16, 8 + 32 },
   { "Bc1FullWidthInPlace", SVGA3D_BC1_UNORM, 16, 16, 32, { 0, 4, 0, 16, 8, 1, 0, 4, 0 }, false,
     32, 128, 32 },
   { "Bc1FullWidthPaddedRepacked", SVGA3D_BC1_UNORM, 16, 16, 40, { 0, 4, 0, 16, 8, 1, 0, 4, 0 },
     true, 32, 64, 0 },
   { "Bc1ClippedToImage", SVGA3D_BC1_UNORM, 16, 16, 32, { 8, 8, 0, 100, 100, 1, 8, 8, 0 },
     true, 16, 32, 0 },
   { "UncompressedInPlace", SVGA3D_A8R8G8B8, 16, 16, 64, { 2, 3, 0, 4, 4, 1, 2, 3, 0 }, false,
     64, 1024, 2 * 4 + 3 * 64 },
};

class GLTransferTest : public GLManagerUtilTest,
                       public testing::WithParamInterface<TransferCase> {};

TEST_P(GLTransferTest, StagesBox)
{
   const TransferCase &c = GetParam();
   std::vector<uint8> pixels(c.rowPitch * 16);
   for (size_t i = 0; i < pixels.size(); i++) {
      // Multiplying by an odd number makes any 256 bytes in a row differ, so a packed row taken
      // from the wrong column or block row doesn't match.
      pixels[i] = (uint8)(i * 7 + 1);
   }
   GLTransferRegion r = {};
   r.direction = GLMANAGER_TRANSFER_UPLOAD;
   r.levelSize = { c.width, c.height, 1 };
   // A slice is counted in block rows: 16 texel rows of BC1 are 4 block rows, 4 * 32 = 128 bytes.
   uint32 blockRows = SVGA3dSurface_GetDesc(c.format)->blockHeight == 4 ? c.height / 4 : c.height;
   r.image = { c.format, c.width, c.height, 1, c.rowPitch, c.rowPitch * blockRows, pixels.data() };
   r.layerCount = 1;
   r.box = c.box;
   GLManagerUtil_PrepareTransfer(&r, KVRMEMPOOL_GLTRANSIENT);
   EXPECT_EQ(r.repacked, c.repacked);
   EXPECT_EQ(r.staging.rowPitch, c.stagingRowPitch);
   EXPECT_EQ(r.staging.slicePitch, c.stagingSlicePitch);
   if (!c.repacked) {
      // Equal pointers show that nothing was copied and that the offset of the box is already in
      // the address.
      EXPECT_EQ(r.staging.data, pixels.data() + c.dataOffset);
   } else {
      /* Each packed row is the image's row of the box. */
      const SurfaceCopyBox &b = r.stagingBox;
      // For a packed BC1 box the staging box is in blocks: texels 4, 4 with size 8 x 8 become
      // block 1, 1 with size 2 x 2. That is why its fields are multiplied by bytes per block and
      // by the pitch of a block row.
      uint32 bpb = SVGA3dSurface_GetDesc(c.format)->bytesPerBlock;
      for (uint32 y = 0; y < b.h; y++) {
         EXPECT_EQ(memcmp(r.staging.data + y * r.staging.rowPitch,
                          pixels.data() + (b.srcy + y) * c.rowPitch + b.srcx * bpb, b.w * bpb),
                   0) << y;
      }
   }
   // Finishing applies to in-place transfers too, and it clears the repacked flag.
   GLManagerUtil_FinishTransfer(&r, KVRMEMPOOL_GLTRANSIENT);
   EXPECT_EQ(r.repacked, 0);
}

INSTANTIATE_TEST_SUITE_P(Boxes, GLTransferTest, testing::ValuesIn(transferCases),
                         [](const testing::TestParamInfo<TransferCase> &i) {
                            return std::string(i.param.name);
                         });


/* A packed download of two layers lands in both layers of the image and nowhere else. */
TEST_F(GLManagerUtilTest, RepackedDownloadCopiesBack)
{
   const uint32 rowPitch = 32, slicePitch = 128;
   std::vector<uint8> pixels(2 * slicePitch, 0);
   GLTransferRegion r = {};
   r.direction = GLMANAGER_TRANSFER_DOWNLOAD;
   r.levelSize = { 16, 16, 1 };
   r.image = { SVGA3D_BC1_UNORM, 16, 16, 1, rowPitch, slicePitch, pixels.data() };
   r.layerCount = 2;
   r.box = { 4, 4, 0, 8, 8, 1, 4, 4, 0 };
   GLManagerUtil_PrepareTransfer(&r, KVRMEMPOOL_GLTRANSIENT);
   // An assertion, because without packing the writes below would go straight into the image.
   ASSERT_EQ(r.repacked, 1);
   EXPECT_GT(KVRMemMgr_GetPoolActive(KVRMEMPOOL_GLTRANSIENT), 0u);
   /* What the GL would write: 2 layers x 2 rows x 16 bytes. */
   for (uint32 i = 0; i < 64; i++) {
      // The values run from 1 to 64, so none of them looks like the zeros the image was filled
      // with.
      r.staging.data[i] = (uint8)(i + 1);
   }
   GLManagerUtil_FinishTransfer(&r, KVRMEMPOOL_GLTRANSIENT);

   std::vector<uint8> expected(2 * slicePitch, 0);
   for (uint32 layer = 0; layer < 2; layer++) {
      for (uint32 row = 0; row < 2; row++) {
         for (uint32 byte = 0; byte < 16; byte++) {
            // Layer 1, row 1, byte 0 lands at 128 + 2 * 32 + 8 = 200 and holds 32 + 16 + 0 + 1 =
            // 49. The 1 added to the row and the 8 bytes skip the block row above the box and the
            // block to its left.
            expected[layer * slicePitch + (1 + row) * rowPitch + 8 + byte] =
               (uint8)(layer * 32 + row * 16 + byte + 1);
         }
      }
   }
   // Comparing the whole image also shows that the bytes around the box in both layers stayed
   // zero.
   EXPECT_EQ(pixels, expected);
}
