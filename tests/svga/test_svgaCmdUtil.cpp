/*
 * Names of the SVGA3D values, flag words as text and the command tables.
 */

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "svgaCmdUtil.h"

namespace {

struct EnumRow {
   const char *(*name)(uint32);
   uint32 last;
   const char *lastName;
   uint32 outside;
   const char *outsideName;
};

/* Every enumeration: its last value and the first value outside it. */
const EnumRow enumRows[] = {
   { SVGA3dUtil_StretchBltModeName, 1, "SVGA3D_STRETCH_BLT_LINEAR", 2, "SVGA3D_STRETCH_BLT_UNKNOWN" },
   { SVGA3dUtil_TransformName, 14, "SVGA3D_TRANSFORM_WORLD3", 15, "SVGA3D_TRANSFORM_UNKNOWN" },
   { SVGA3dUtil_RenderTargetName, 9, "SVGA3D_RT_COLOR7", 10, "SVGA3D_TRANSFORM_UNKNOWN" },
   { SVGA3dUtil_ShaderTypeName, 6, "CS", 7, "UNKNOWN" },
   { SVGA3dUtil_ShaderConstTypeName, 2, "BOOL", 3, "UNKNOWN" },
   { SVGA3dUtil_PrimitiveName, 42, "SVGA3D_PRIMITIVE_32_CONTROL_POINT_PATCH", 43, "SVGA3D_PRIMITIVE_UNKNOWN" },
   { SVGA3dUtil_BlendEquationName, 5, "SVGA3D_BLENDEQ_MAXIMUM", 6, "SVGA3D_BLENDEQ_UNKNOWN" },
   { SVGA3dUtil_ComparisonName, 8, "ALWAYS", 9, "SVGA3D_COMPARISON_UNKNOWN" },
   { SVGA3dUtil_StencilOpName, 8, "DECR", 9, "SVGA3D_STENCILOP_UNKNOWN" },
   { SVGA3dUtil_ShadeModeName, 3, "SVGA3D_SHADEMODE_PHONG", 4, "UNKNOWN" },
   { SVGA3dUtil_TexCoordGenName, 4, "SVGA3D_TEXCOORD_GEN_SPHERE", 5, "UNKNOWN" },
   { SVGA3dUtil_BlendOpName, 19, "SVGA3D_BLENDOP_INVBLENDFACTORALPHA", 20, "UNKNOWN" },
   { SVGA3dUtil_TexAddressName, 6, "SVGA3D_TEX_ADDRESS_EDGE", 7, "UNKNOWN" },
   { SVGA3dUtil_LightTypeName, 4, "SVGA3D_LIGHTTYPE_DIRECTIONAL", 5, "UNKNOWN" },
   { SVGA3dUtil_TextureCombinerName, 26, "SVGA3D_TC_LERP", 27, "UNKNOWN" },
   { SVGA3dUtil_CoordinateName, 2, "SVGA3D_COORDINATE_RIGHTHANDED", 3, "UNKNOWN" },
   { SVGA3dUtil_FrontWindingName, 2, "SVGA3D_FRONTWINDING_CCW", 3, "UNKNOWN" },
   { SVGA3dUtil_FaceName, 4, "SVGA3D_FACE_FRONT_BACK", 5, "UNKNOWN" },
   { SVGA3dUtil_TransparencyAntialiasName, 2, "SVGA3D_TRANSPARENCYANTIALIAS_SUPERSAMPLE", 3, "UNKNOWN" },
   { SVGA3dUtil_TexFilterName, 7, "SVGA3D_TEX_FILTER_GAUSSIANQUAD", 8, "UNKNOWN" },
   { SVGA3dUtil_VertexMaterialName, 2, "SVGA3D_VERTEXMATERIAL_SPECULAR", 3, "UNKNOWN" },
   { SVGA3dUtil_TextureArgName, 6, "SVGA3D_TA_CONSTANT", 7, "UNKNOWN" },
   { SVGA3dUtil_QueryTypeName, 15, "StreamOverflowPredicateStream3", 16, "QueryTypeUnknown" },
};

TEST(SVGA3dUtilNames, EveryEnumerationEndsAtItsLastValue)
{
   for (const EnumRow &row : enumRows) {
      SCOPED_TRACE(row.lastName);
      EXPECT_STREQ(row.name(row.last), row.lastName);
      EXPECT_STREQ(row.name(row.outside), row.outsideName);
      EXPECT_STRNE(row.name(0), row.outsideName);
      /* Values between the two never fall outside. */
      for (uint32 v = 0; v <= row.last; v++) {
         EXPECT_STRNE(row.name(v), row.outsideName) << v;
      }
   }
}

TEST(SVGA3dUtilNames, SingleValues)
{
   struct Row {
      const char *(*name)(uint32);
      uint32 value;
      const char *text;
   } rows[] = {
      /* Only the low byte counts for these four. */
      { SVGA3dUtil_PrimitiveName, 0x101, "SVGA3D_PRIMITIVE_TRIANGLELIST" },
      { SVGA3dUtil_PrimitiveName, 11, "SVGA3D_PRIMITIVE_1_CONTROL_POINT_PATCH" },
      { SVGA3dUtil_PrimitiveName, 0xFFFFFF0A, "SVGA3D_PRIMITIVE_TRIANGLESTRIP_ADJ" },
      { SVGA3dUtil_BlendEquationName, 0x201, "SVGA3D_BLENDEQ_ADD" },
      { SVGA3dUtil_ComparisonName, 0x104, "LESS_EQUAL" },
      { SVGA3dUtil_StencilOpName, 0x300, "INVALID" },
      /* The others look at the whole word. */
      { SVGA3dUtil_ShadeModeName, 0x101, "UNKNOWN" },
      { SVGA3dUtil_RenderTargetName, 0xFFFFFFFF, "SVGA3D_RT_INVALID" },
      { SVGA3dUtil_RenderTargetName, 0xFFFFFFFE, "SVGA3D_TRANSFORM_UNKNOWN" },
      { SVGA3dUtil_RenderTargetName, 2, "SVGA3D_RT_COLOR0" },
      { SVGA3dUtil_TransformName, 4, "SVGA3D_TRANSFORM_TEXTURE0" },
      { SVGA3dUtil_TransformName, 11, "SVGA3D_TRANSFORM_TEXTURE7" },
      { SVGA3dUtil_TransformName, 12, "SVGA3D_TRANSFORM_WORLD1" },
      { SVGA3dUtil_TextureCombinerName, 20, "SVGA3D_TC_MODULATEALPHA_ADDCOLOR" },
      { SVGA3dUtil_QueryTypeName, 8, "StreamoutputStatsStream0" },
      { SVGA3dUtil_QueryTypeName, 12, "StreamOverflowPredicateStream0" },
      { SVGA3dUtil_BlendOpName, 11, "SVGA3D_BLENDOP_SRCALPHASAT" },
   };
   for (const Row &row : rows) {
      EXPECT_STREQ(row.name(row.value), row.text) << std::hex << row.value;
   }
}

struct FlagRow {
   char *(*format)(uint32, char *, size_t);
   uint32 value;
   const char *text;
};

TEST(SVGA3dUtilFlags, Words)
{
   const FlagRow rows[] = {
      { SVGA3dUtil_ClearFlagsString, 0, "NONE" },
      { SVGA3dUtil_ClearFlagsString, 0x3, "COLOR|DEPTH" },
      { SVGA3dUtil_ClearFlagsString, 0x11, "COLOR|UNKNOWN" },
      { SVGA3dUtil_ClearFlagsString, 0x10, "UNKNOWN" },
      { SVGA3dUtil_ClearFlagsString, 0xF, "COLOR|DEPTH|STENCIL|COLORFILL" },
      { SVGA3dUtil_VertexBlendString, 3, "SVGA3D_VBLEND_1WEIGHT|SVGA3D_VBLEND_2WEIGHT" },
      { SVGA3dUtil_VertexBlendString, 0, "NONE" },
      { SVGA3dUtil_WrapCoordFlagsString, 0xF,
        "SVGA3D_WRAPCOORD_0|SVGA3D_WRAPCOORD_1|SVGA3D_WRAPCOORD_2|SVGA3D_WRAPCOORD_3" },
      { SVGA3dUtil_TexTransformFlagsString, 0x8001, "SVGA3D_TEX_TRANSFORM_S|SVGA3D_TEX_PROJECTED" },
      { SVGA3dUtil_TexTransformFlagsString, 0, "NONE" },
      { SVGA3dUtil_ClipPlaneFlagsString, 0x21, "SVGA3D_CLIPPLANE_0|SVGA3D_CLIPPLANE_5" },
      { SVGA3dUtil_ClipPlaneFlagsString, 0x40, "UNKNOWN" },
      { SVGA3dUtil_MirrorFlagsString, 0x2, "MIRROR_Y" },
      { SVGA3dUtil_HonorAlphaFlagsString, 0x1, "HONOR_ALPHA" },
      { SVGA3dUtil_SrcAlphaFlagsString, 0x3, "SRC_HAS_ALPHA|UNKNOWN" },
   };
   for (const FlagRow &row : rows) {
      char buffer[128] = "left over";
      EXPECT_EQ(row.format(row.value, buffer, sizeof buffer), buffer);
      EXPECT_STREQ(buffer, row.text) << std::hex << row.value;
   }
}

TEST(SVGA3dUtilFlags, SurfaceFlagsAreSixtyFourBits)
{
   const struct {
      uint64 value;
      const char *text;
   } rows[] = {
      { 0x1, "UNKNOWN" },
      { 0x8000, "UNKNOWN" },
      { 0x10000000000ull, "STAGING_COPY" },
      { 0x100000000ull | 0x2, "HINT_STATIC|MULTISAMPLE" },
      { 0x8001, "UNKNOWN" },
      { 0x4000 | 0x40000, "RT_LOCAKBLE|1D" },
      { 0x20000000000ull, "UNKNOWN" },
   };
   for (const auto &row : rows) {
      char buffer[64];
      EXPECT_STREQ(SVGA3dUtil_SurfaceFlagsString(row.value, buffer, sizeof buffer), row.text);
   }

   /* Every one of the 39 named bits prints as one name, the others as UNKNOWN. */
   uint32 named = 0;
   for (uint32 bit = 0; bit < 64; bit++) {
      char buffer[64];
      std::string text = SVGA3dUtil_SurfaceFlagsString(1ull << bit, buffer, sizeof buffer);
      EXPECT_EQ(text.find('|'), std::string::npos) << bit;
      named += text != "UNKNOWN";
   }
   EXPECT_EQ(named, 39u);

   /* All of them at once, in table order, fit in a buffer of their size. */
   char all[1024];
   std::string text = SVGA3dUtil_SurfaceFlagsString(~0ull, all, sizeof all);
   EXPECT_EQ(text.rfind("HINT_STATIC|HINT_DYNAMIC|", 0), 0u);
   EXPECT_NE(text.find("|RESOURCE_CLAMP|STAGING_COPY|UNKNOWN"), std::string::npos);
}

TEST(SVGA3dUtilFlags, FormatFlagsAppends)
{
   const SVGA3dFlagName table[] = { { 0, "ZERO" }, { 0x6, "BOTH" }, { 0x2, "LATE" } };
   char buffer[32] = "x=";
   SVGA3dUtil_FormatFlags(0x2, table, 3, buffer, sizeof buffer);
   /* The first entry that meets the bits takes them; a zero entry never matches. */
   EXPECT_STREQ(buffer, "x=BOTH");
}

TEST(SVGA3dUtilFlagsDeathTest, TooSmallABufferEndsTheProcess)
{
   char buffer[8];
   EXPECT_DEATH(SVGA3dUtil_ClearFlagsString(0x3, buffer, sizeof buffer),
                "Buffer too small");
   char exact[12];
   EXPECT_STREQ(SVGA3dUtil_ClearFlagsString(0x3, exact, sizeof exact), "COLOR|DEPTH");
   char oneShort[11];
   EXPECT_DEATH(SVGA3dUtil_ClearFlagsString(0x3, oneShort, sizeof oneShort),
                "Buffer too small");
}

TEST(SVGA3dUtilCommands, Names)
{
   const struct {
      uint32 id;
      const char *name;
   } rows[] = {
      { 0, "InvalidCmd" }, { 1, "Update" }, { 2, "UnknownCommand" },
      { 3, "RectCopy" }, { 32, "UnknownCommand" }, { 33, "Escape" },
      { 45, "Nop_2D" }, { 46, "NopError_2D" }, { 47, "UnknownCommand" },
      { 1039, "UnknownCommand" }, { 1040, "DefineSurface" },
      { 1050, "SetRenderTarget" }, { 1060, "DestroyShader" },
      { 1070, "DefineSurface_v2" }, { 1079, "Dead11" }, { 1080, "ActivateSurface" },
      { 1090, "Dead17" }, { 1100, "CondBindGBSurface" }, { 1110, "ReadbackGBContext" },
      { 1120, "EnableGart" }, { 1130, "SetGBShaderConstsInline" },
      { 1140, "SetVertexDivisors" }, { 1150, "DXSetShader" }, { 1160, "DXSetTopology" },
      { 1170, "DXQueryEnd" }, { 1180, "DXPresentBlt" },
      { 1190, "DXDestroyDepthStencilView" }, { 1200, "DXDestroySamplerState" },
      { 1210, "DXTransferFromBuffer" }, { 1220, "DXSetVSConstantBufferOffset" },
      { 1225, "DXSetCSConstantBufferOffset" }, { 1230, "VideoDefineProcessor" },
      { 1240, "DXResolveCopy" }, { 1250, "DXSetUAViews" }, { 1260, "LogicOpsTransBlt" },
      { 1270, "DXClearRenderTargetViewBox" }, { 1279, "VideoBlt" },
      { 1280, "MobCmdProcessingFence" }, { 1290, "DXPredStagingConvert" },
      { 1293, "IntraSurfaceCopyAndReadback" }, { 1294, "UnknownCommand" },
      { 0xFFFFFFFF, "UnknownCommand" },
   };
   for (const auto &row : rows) {
      EXPECT_STREQ(SVGA3dUtil_CommandName(row.id), row.name) << row.id;
   }

   /* 23 2D names and 254 3D names, nothing elsewhere. */
   uint32 named2d = 0, named3d = 0;
   for (uint32 id = 0; id < 4096; id++) {
      bool named = std::string(SVGA3dUtil_CommandName(id)) != "UnknownCommand";
      (id < 1040 ? named2d : named3d) += named;
   }
   EXPECT_EQ(named2d, 23u);
   EXPECT_EQ(named3d, 254u);
}

TEST(SVGA3dUtilCommands, BodySizesOf2dCommands)
{
   const struct {
      uint32 id, size;
   } sized[] = {
      { 1, 16 }, { 3, 24 }, { 14, 28 }, { 19, 28 }, { 22, 20 }, { 25, 20 },
      { 29, 24 }, { 30, 4 }, { 33, 8 }, { 34, 4 }, { 35, 4 }, { 36, 16 },
      { 37, 28 }, { 38, 28 }, { 39, 4 }, { 40, 12 }, { 41, 8 }, { 42, 16 },
      { 43, 16 }, { 44, 8 },
   };
   std::set<uint32> withSize;
   for (const auto &row : sized) {
      EXPECT_EQ(SVGA2dUtil_CommandBodySize(row.id), row.size) << row.id;
      withSize.insert(row.id);
   }
   for (uint32 id = 0; id < 2000; id++) {
      if (withSize.count(id) == 0) {
         EXPECT_EQ(SVGA2dUtil_CommandBodySize(id), 0u) << id;
      }
   }
   EXPECT_EQ(SVGA2dUtil_CommandBodySize(45), 0u);
   EXPECT_EQ(SVGA2dUtil_CommandBodySize(0xFFFFFFFF), 0u);
}

TEST(SVGA3dUtilCommands, Retired2dCommands)
{
   const std::set<uint32> retired = { 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16,
                                      17, 18, 20, 21, 23, 24, 26, 27, 28, 31, 32 };
   for (uint32 id = 0; id < 2000; id++) {
      EXPECT_EQ(SVGA2dUtil_IsRetiredCommand(id) != 0, retired.count(id) == 1) << id;
   }
   EXPECT_FALSE(SVGA2dUtil_IsRetiredCommand(0xFFFFFFFF));
}

} // namespace
