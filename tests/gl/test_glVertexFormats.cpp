/*
 * test_glVertexFormats.cpp --
 *
 *    The vertex input of each SVGA3D format: the GL attribute layout, the
 *    code of the generated program's decoding for pulled elements, and
 *    the shader input types the program key reads, in both modes of an
 *    input layout.
 */

#include <set>

#include <gtest/gtest.h>

#include "GLDraw.h"
#include "GLShaderInt.h"
#include "GLShaderZarnInt.h"
#include "svga3dFormat.h"


// Walks every format value below SVGA3D_FORMAT_COUNT and checks that the attribute layout and the
// pull code agree on which formats take vertex input. A layout type of 0 and a code of 0 both mean
// that the format has none, so one without the other fails.
TEST(GLDrawVertexFormat, FiftyThreeFormatsTakeVertexInputAndEachHasItsPullCode)
{
   // A set, because formats may share a pull code: 53 formats take input but use only 42 different
   // codes.
   std::set<uint32> codes;
   uint32 formats = 0;
   for (uint32 f = 0; f < SVGA3D_FORMAT_COUNT; f++) {
      const GLDrawVertexFormat *v = GLDraw_GetVertexFormat(f);
      const uint32 code = GLDraw_GetVertexPullCode(f);
      EXPECT_EQ(v->type != 0, code != 0) << SVGA3dUtil_FormatName(f);
      // Codes start at 1, so code 0 has to be skipped before the table lookup below, where code -
      // 1 would wrap round to 0xFFFFFFFF.
      if (code == 0) {
         continue;
      }
      formats++;
      codes.insert(code);
      /* The generated program decodes the code into the kind the integer-kept input has. */
      const uint32 kind = GLShaderZarnPullFormats[code - 1].kind;
      const uint32 kept = v->inputType[GLDRAW_INPUT_INTEGER_KEPT];
      EXPECT_EQ(kept, kind == 0 ? GL_FLOAT : kind == 1 ? GL_INT : GL_UNSIGNED_INT)
         << SVGA3dUtil_FormatName(f);
   }
   EXPECT_EQ(formats, 53u);
   EXPECT_EQ(codes.size(), 42u);
   // The set is ordered, so a smallest code of 1, a largest of 42 and a size of 42 together prove
   // that the codes run from 1 to 42 without a gap.
   EXPECT_EQ(*codes.begin(), 1u);
   EXPECT_EQ(*codes.rbegin(), 42u);

   struct Row {
      uint32 format;
      GLDrawVertexFormat want;
      uint32 code;
   };
   // In the first row GL_BGRA stands in the size field, where GL takes it in place of a component
   // count. The last pair in each layout is the input type in plain mode, then in integer-kept
   // mode: R16G16_SINT is read as floats in the first and as ints in the second, while
   // R32G32B32_SINT stays GL_INT in both.
   const Row rows[] = {
      { SVGA3D_A8R8G8B8, { GL_UNSIGNED_BYTE, GL_BGRA, 1, { GL_FLOAT, GL_FLOAT } }, 1 },
      { SVGA3D_R10G10B10A2_UINT,
        { GL_UNSIGNED_INT_2_10_10_10_REV, 4, 0, { GL_FLOAT, GL_UNSIGNED_INT } }, 35 },
      { SVGA3D_R16G16_SINT, { GL_SHORT, 2, 0, { GL_FLOAT, GL_INT } }, 24 },
      { SVGA3D_R16_FLOAT, { GL_HALF_FLOAT, 1, 1, { GL_FLOAT, GL_FLOAT } }, 38 },
      { SVGA3D_A16B16G16R16, { GL_UNSIGNED_SHORT, 4, 1, { GL_FLOAT, GL_FLOAT } }, 14 },
      { SVGA3D_V16U16, { GL_SHORT, 2, 1, { GL_FLOAT, GL_FLOAT } }, 21 },
      { SVGA3D_R32G32B32_SINT, { GL_INT, 3, 0, { GL_INT, GL_INT } }, 31 },
      { SVGA3D_X8R8G8B8, { 0, 0, 0, { 0, 0 } }, 0 },
      { 154, { 0, 0, 0, { 0, 0 } }, 0 },
      { 0xFFFFFFFF, { 0, 0, 0, { 0, 0 } }, 0 },
   };
   // The lookup result is dereferenced for the out-of-range formats 154 and 0xFFFFFFFF too, so
   // these rows need a zeroed layout back, not a null pointer.
   for (const Row &r : rows) {
      const GLDrawVertexFormat *v = GLDraw_GetVertexFormat(r.format);
      EXPECT_EQ(v->type, r.want.type) << r.format;
      EXPECT_EQ(v->size, r.want.size) << r.format;
      EXPECT_EQ(v->normalized, r.want.normalized) << r.format;
      EXPECT_EQ(v->inputType[0], r.want.inputType[0]) << r.format;
      EXPECT_EQ(v->inputType[1], r.want.inputType[1]) << r.format;
      EXPECT_EQ(GLDraw_GetVertexPullCode(r.format), r.code) << r.format;
   }
}


TEST(GLDrawVertexFormat, TheShaderInputTypesFollowBothLookupModes)
{
   // This has to run before the counts and rows below, which read the types it builds.
   GLShaderBuildVertexInputTypes();
   uint32 others[2] = {};
   for (uint32 mode = 0; mode < 2; mode++) {
      for (uint8 type : glShaderVertexInputTypes[mode]) {
         others[mode] += type == GLSHADER_INPUT_OTHER;
      }
   }
   // Each mode must leave 154 - 53 = 101 entries as GLSHADER_INPUT_OTHER, which ties this table to
   // the 53 formats counted in the test above.
   EXPECT_EQ(others[0], 154u - 53u);
   EXPECT_EQ(others[1], 154u - 53u);

   struct Row {
      uint32 format;
      uint8 plain, kept;
   };
   // Only some integer formats change with the mode: R16G16B16A16_SINT goes from float to signed,
   // but R32_SINT and R8G8_UINT are integers in both.
   const Row rows[] = {
      { SVGA3D_R10G10B10A2_UINT, GLSHADER_INPUT_FLOAT, GLSHADER_INPUT_UINT },
      { SVGA3D_R16G16B16A16_SINT, GLSHADER_INPUT_FLOAT, GLSHADER_INPUT_SINT },
      { SVGA3D_R32_SINT, GLSHADER_INPUT_SINT, GLSHADER_INPUT_SINT },
      { SVGA3D_R8G8_UINT, GLSHADER_INPUT_UINT, GLSHADER_INPUT_UINT },
      { SVGA3D_B8G8R8A8_UNORM, GLSHADER_INPUT_FLOAT, GLSHADER_INPUT_FLOAT },
      { SVGA3D_X8R8G8B8, GLSHADER_INPUT_OTHER, GLSHADER_INPUT_OTHER },
   };
   for (const Row &r : rows) {
      EXPECT_EQ(glShaderVertexInputTypes[GLDRAW_INPUT_PLAIN][r.format], r.plain) << r.format;
      EXPECT_EQ(glShaderVertexInputTypes[GLDRAW_INPUT_INTEGER_KEPT][r.format], r.kept)
         << r.format;
   }
}
