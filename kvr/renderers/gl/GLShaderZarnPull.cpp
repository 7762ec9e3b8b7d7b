/*
 * GLShaderZarnPull.cpp --
 *
 *    Vertex pulling: a vertex program with more inputs than the context
 *    has vertex attributes reads the extra registers from buffer textures
 *    of bytes. main() fetches the 16 bytes of the element into attr_values
 *    and the row of the format table that attr_type<n> names (1..42, set
 *    by the draw path) turns them into the register's value. Missing
 *    components are 0 and alpha 1.
 */

#include <stdio.h>

#include "GLShaderZarnInt.h"

/* The row number + 1 is the attr_type value. */
constexpr GLShaderZarnPullFormat kPullFormats[GLSHADER_PULL_FORMATS] = {
   /* 1: B8G8R8A8 unsigned normalised */
   { "attrValue = vec4(PULL8(2), PULL8(1), PULL8(0), PULL8(3)) / 255.0;\n", 0 },
   /* 2-4: R8G8B8A8, R8G8, R8 unsigned normalised */
   { "attrValue = vec4(PULL8(0), PULL8(1), PULL8(2), PULL8(3)) / 255.0;\n", 0 },
   { "attrValue = vec4(vec2(PULL8(0), PULL8(1)) / 255.0, 0.0, 1.0);\n", 0 },
   { "attrValue = vec4(PULL8(0) / 255.0, 0.0, 0.0, 1.0);\n", 0 },
   /* 5-7: unsigned integer */
   { "uintAttrValue = uvec4(PULL8(0), PULL8(1), PULL8(2), PULL8(3));\n", 2 },
   { "uintAttrValue = uvec4(PULL8(0), PULL8(1), 0u, 1u);\n", 2 },
   { "uintAttrValue = uvec4(PULL8(0), 0u, 0u, 1u);\n", 2 },
   /* 8-10: signed normalised */
   { "attrValue = max(vec4(SEXT8(0), SEXT8(1), SEXT8(2), SEXT8(3)) / 127.0, vec4(-1.0));\n", 0 },
   { "attrValue = vec4(max(vec2(SEXT8(0), SEXT8(1)) / 127.0, vec2(-1.0)), 0.0, 1.0);\n", 0 },
   { "attrValue = vec4(max(float(SEXT8(0)) / 127.0, -1.0), 0.0, 0.0, 1.0);\n", 0 },
   /* 11-13: signed integer */
   { "intAttrValue = ivec4(SEXT8(0), SEXT8(1), SEXT8(2), SEXT8(3));\n", 1 },
   { "intAttrValue = ivec4(SEXT8(0), SEXT8(1), 0, 1);\n", 1 },
   { "intAttrValue = ivec4(SEXT8(0), 0, 0, 1);\n", 1 },
   /* 14-16: R16G16B16A16, R16G16, R16 unsigned normalised */
   { "attrValue = vec4(PULL16(0), PULL16(2), PULL16(4), PULL16(6)) / 65535.0;\n", 0 },
   { "attrValue = vec4(vec2(PULL16(0), PULL16(2)) / 65535.0, 0.0, 1.0);\n", 0 },
   { "attrValue = vec4(float(PULL16(0)) / 65535.0, 0.0, 0.0, 1.0);\n", 0 },
   /* 17-19: unsigned integer */
   { "uintAttrValue = uvec4(PULL16(0), PULL16(2), PULL16(4), PULL16(6));\n", 2 },
   { "uintAttrValue = uvec4(PULL16(0), PULL16(2), 0u, 1u);\n", 2 },
   { "uintAttrValue = uvec4(PULL16(0), 0u, 0u, 1u);\n", 2 },
   /* 20-22: signed normalised */
   { "attrValue = max(vec4(SEXT16(0), SEXT16(2), SEXT16(4), SEXT16(6)) / 32767.0, vec4(-1.0));\n",
     0 },
   { "attrValue = vec4(max(vec2(SEXT16(0), SEXT16(2)) / 32767.0, vec2(-1.0)), 0.0, 1.0);\n", 0 },
   { "attrValue = vec4(max(float(SEXT16(0)) / 32767.0, -1.0), 0.0, 0.0, 1.0);\n", 0 },
   /* 23-25: signed integer */
   { "intAttrValue = ivec4(SEXT16(0), SEXT16(2), SEXT16(4), SEXT16(6));\n", 1 },
   { "intAttrValue = ivec4(SEXT16(0), SEXT16(2), 0, 1);\n", 1 },
   { "intAttrValue = ivec4(SEXT16(0), 0, 0, 1);\n", 1 },
   /* 26-29: R32G32B32A32, R32G32B32, R32G32, R32 unsigned integer */
   { "uintAttrValue = uvec4(PULL32(0), PULL32(4), PULL32(8), PULL32(12));\n", 2 },
   { "uintAttrValue = uvec4(PULL32(0), PULL32(4), PULL32(8), 1u);\n", 2 },
   { "uintAttrValue = uvec4(PULL32(0), PULL32(4), 0u, 1u);\n", 2 },
   { "uintAttrValue = uvec4(PULL32(0), 0u, 0u, 1u);\n", 2 },
   /* 30-33: signed integer */
   { "intAttrValue = ivec4(uvec4(PULL32(0), PULL32(4), PULL32(8), PULL32(12)));\n", 1 },
   { "intAttrValue = ivec4(uvec4(PULL32(0), PULL32(4), PULL32(8), 1u));\n", 1 },
   { "intAttrValue = ivec4(uvec4(PULL32(0), PULL32(4), 0u, 1u));\n", 1 },
   { "intAttrValue = ivec4(uvec4(PULL32(0), 0u, 0u, 1u));\n", 1 },
   /* 34, 35: R10G10B10A2 unsigned normalised and unsigned integer */
   { "attrValue = vec4(vec3(PULL32(0) & 1023u, (PULL32(0) >> 10) & 1023u, (PULL32(0) >> 20) & "
     "1023u) / 1023.0, float(PULL32(0) >> 30) / 3.0);\n", 0 },
   { "uintAttrValue = uvec4(PULL32(0) & 1023u, (PULL32(0) >> 10) & 1023u, (PULL32(0) >> 20) & "
     "1023u, PULL32(0) >> 30);\n", 2 },
   /* 36-38: R16G16B16A16, R16G16, R16 half float */
   { "attrValue = vec4(halfToFloat(PULL16(0)), halfToFloat(PULL16(2)), halfToFloat(PULL16(4)), "
     "halfToFloat(PULL16(6)));\n", 0 },
   { "attrValue = vec4(halfToFloat(PULL16(0)), halfToFloat(PULL16(2)), 0.0, 1.0);\n", 0 },
   { "attrValue = vec4(halfToFloat(PULL16(0)), 0.0, 0.0, 1.0);\n", 0 },
   /* 39-42: R32G32B32A32, R32G32B32, R32G32, R32 float */
   { "attrValue = uintBitsToFloat(uvec4(PULL32(0), PULL32(4), PULL32(8), PULL32(12)));\n", 0 },
   { "attrValue = vec4(uintBitsToFloat(uvec3(PULL32(0), PULL32(4), PULL32(8))), 1.0);\n", 0 },
   { "attrValue = vec4(uintBitsToFloat(uvec2(PULL32(0), PULL32(4))), 0.0, 1.0);\n", 0 },
   { "attrValue = vec4(uintBitsToFloat(PULL32(0)), 0.0, 0.0, 1.0);\n", 0 },
};

const GLShaderZarnPullFormat (&GLShaderZarnPullFormats)[GLSHADER_PULL_FORMATS] = kPullFormats;


const char GLShaderZarnPullHelpers[] =
   "#define PULL8(i) float(attr_values[i])\n"
   "#define PULL16(i) (attr_values[i] | (attr_values[(i) + 1] << 8))\n"
   "#define PULL32(i) (PULL16(i) | (PULL16((i) + 2) << 16))\n"
   "#define SEXT8(i) (int(attr_values[i] << 24) >> 24)\n"
   "#define SEXT16(i) (int(PULL16(i) << 16) >> 16)\n"
   "float halfToFloat(uint h) {\n"
   "   uint e = (h >> 10) & 31u;\n"
   "   float m = float(h & 1023u);\n"
   "   float s = (h & 32768u) != 0u ? -1.0 : 1.0;\n"
   "   if (e == 0u) {\n"
   "      return s * m * exp2(-24.0);\n"
   "   }\n"
   "   if (e == 31u) {\n"
   "      return m == 0.0 ? s * uintBitsToFloat(0x7F800000u) : uintBitsToFloat(0x7FC00000u);\n"
   "   }\n"
   "   return s * exp2(float(e) - 15.0) * (1.0 + m / 1024.0);\n"
   "}\n";


void
GLShaderZarnPullConversions(std::string &out, int reg, uint32 componentType)
{
   static const char *const kToFloat[3][3] = {
      /* float, signed and unsigned inputs; the rows by the format's kind */
      { "", "attrValue = vec4(intAttrValue);\n", "attrValue = vec4(uintAttrValue);\n" },
      { "", "attrValue = intBitsToFloat(intAttrValue);\n",
        "attrValue = intBitsToFloat(ivec4(uintAttrValue));\n" },
      { "", "attrValue = uintBitsToFloat(uvec4(intAttrValue));\n",
        "attrValue = uintBitsToFloat(uintAttrValue);\n" },
   };
   char line[64];
   for (uint32 i = 0; i < GLSHADER_PULL_FORMATS; i++) {
      snprintf(line, sizeof line, "if (attr_type%d == %u) {\n", reg, i + 1);
      out += line;
      out += kPullFormats[i].text;
      out += kToFloat[componentType < 3 ? componentType : 0][kPullFormats[i].kind];
      out += "}\n";
   }
}
