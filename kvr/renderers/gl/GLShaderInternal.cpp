/*
 * GLShaderInternal.cpp --
 *
 *    The renderer's internal programs: their fixed sources, the builder
 *    and their life from renderer start to stop.
 */

#include <string>

#include "GLShaderInternal.h"
#include "GLShaderInt.h"
#include "GLManager.h"
#include "GLManagerUtil.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "vm_assert.h"

// Turns a table of fixed GLSL sources into linked programs at renderer start and destroys them at
// exit. GLShaderBuildInternalPrograms walks the ids, GLShader_InternalSource picks the sources for
// each, and GLShader_CreateInternalProgram compiles, links, assigns texture units and looks up the
// uniforms named here. The sources are joined from string macros, so a fragment source has to
// declare the inputs its partner vertex or geometry source in kSources writes. Table order is the
// id order, and the programs that need GLSL 400 come last so that a lower level can stop before
// them.
const char *const glProgramUniformNames[GLPROGRAM_NUM_UNIFORMS] = {
#define GLSHADER_UNIFORM_NAME(id, name) name,
   GLSHADER_INTERNAL_UNIFORMS(GLSHADER_UNIFORM_NAME)
#undef GLSHADER_UNIFORM_NAME
};

// Indexed by GLInternalProgramId. Entries from GLPROGRAM_FIRST_400 on stay null when the GL
// manager's level is below 400, so a user of those programs has to check the level or the pointer.
GLProgram *glInternalPrograms[GLPROGRAM_NUM_INTERNAL];

namespace {

/*
 * Vertex sources.
 */

#define VS_BODY                                                                \
   "in vec4 Attr0;\n"                                                          \
   "in vec4 Attr1;\n"                                                          \
   "smooth out vec4 texCoord;\n"                                               \
   "void main()\n"                                                             \
   "{\n"                                                                       \
   "   gl_Position = Attr0;\n"                                                 \
   "   texCoord = Attr1;\n"                                                    \
   "}\n"

// Passes position and texture coordinate through unchanged, so the caller supplies clip-space
// corners. The output name texCoord is the one FS_150 and its integer variants read.
constexpr const char kV1[] = "#version 150\n" VS_BODY;
// The same body under the version of the fragment sources that start with FS_400 or FS_DEPTH_400,
// which it is paired with in kSources.
constexpr const char kV7[] = "#version 400\n" VS_BODY;

/* Layered copies: one instance per layer, routed by the geometry stage. */
constexpr const char kV2[] =
   "#version 150\n"
   "in vec4 Attr0;\n"
   "in vec4 Attr1;\n"
   "smooth out vec4 texCoordGS;\n"
   "flat out int layerGS;\n"
   "void main()\n"
   "{\n"
   "   gl_Position = Attr0;\n"
   "   texCoordGS = Attr1;\n"
   "   layerGS = gl_InstanceID;\n"
   "}\n";

// Draws one triangle per input triangle into the layer given by its instance number. A version 150
// vertex shader cannot write gl_Layer, so kV2 hands gl_InstanceID on as layerGS. With srcLayer 2
// and dstLayer 5, instance 1 reads layer 3 and writes layer 6; the instance count of the draw is
// therefore the number of layers copied.
constexpr const char kG1[] =
   "#version 150\n"
   "layout(triangles) in;\n"
   "layout(triangle_strip, max_vertices = 3) out;\n"
   "uniform int srcLayer;\n"
   "uniform int dstLayer;\n"
   "smooth in vec4 texCoordGS[];\n"
   "flat in int layerGS[];\n"
   "smooth out vec4 texCoordFS;\n"
   "flat out float layerFS;\n"
   "void main()\n"
   "{\n"
   "   for (int i = 0; i < 3; i++) {\n"
   "      gl_Position = gl_in[i].gl_Position;\n"
   "      gl_Layer = layerGS[i] + dstLayer;\n"
   "      layerFS = float(layerGS[i] + srcLayer);\n"
   "      texCoordFS = texCoordGS[i];\n"
   "      EmitVertex();\n"
   "   }\n"
   "   EndPrimitive();\n"
   "}\n";

// Position alone, for kColorFill, which reads no texture coordinate.
constexpr const char kV3[] =
   "#version 150\n"
   "in vec4 Attr0;\n"
   "void main()\n"
   "{\n"
   "   gl_Position = Attr0;\n"
   "}\n";

// Scales Attr1 by texScale.xy, adds texOffset, then multiplies by texScale.zw, which the change
// map sources also use as the size of one texel step. For example 0.5 with scale 64, offset 8 and
// step 1/128 gives (32 + 8) / 128 = 0.3125.
constexpr const char kV4[] =
   "#version 150\n"
   "in vec4 Attr0;\n"
   "in vec4 Attr1;\n"
   "uniform vec2 texOffset;\n"
   "uniform vec4 texScale;\n"
   "smooth out vec4 texCoord;\n"
   "void main()\n"
   "{\n"
   "   gl_Position = Attr0;\n"
   "   texCoord = Attr1;\n"
   "   texCoord.xy = ((Attr1.xy) * texScale.xy + texOffset) * texScale.zw;\n"
   "}\n";

// Gives the same result as kV1; its output matches the texCoord input declared in CLEAR_TYPE_HEAD.
constexpr const char kV6[] =
   "#version 150\n"
   "#define IN in\n"
   "#define OUT smooth out\n"
   "IN vec4 Attr0;\n"
   "IN vec4 Attr1;\n"
   "OUT vec4 texCoord;\n"
   "void main()\n"
   "{\n"
   "   gl_Position = Attr0;\n"
   "   texCoord = Attr1;\n"
   "}\n";

/*
 * Fragment sources.
 */

#define FS_150 "#version 150\nsmooth in vec4 texCoord;\nout vec4 outColor;\n"
// Needed by sources that use fma, cube map arrays or gl_SampleMask, which version 150 does not
// offer by itself.
#define FS_400 "#version 400\nsmooth in vec4 texCoord;\nout vec4 outColor;\n"
// An unsigned integer colour buffer needs an unsigned shader output; writing a vec4 to it would
// leave undefined values.
#define FS_150_UINT "#version 150\nsmooth in vec4 texCoord;\nout uvec4 outColor;\n"
// The signed counterpart: ivec4 for signed integer colour buffers.
#define FS_150_SINT "#version 150\nsmooth in vec4 texCoord;\nout ivec4 outColor;\n"
// The body may be several adjacent string literals. Commas inside them do not split the macro
// argument, but a comma between literals would.
#define MAIN(body) "void main()\n{\n" body "}\n"

/* (s * 2 - 1, t * 2 - 1, 1) to the direction of cube face 0 to 5, columns in order. */
#define TRANS_MATS                                                             \
   "const mat3 transMats[6] = mat3[6](\n"                                      \
   "   mat3(0.0, 0.0, -1.0, 0.0, -1.0, 0.0, 1.0, 0.0, 0.0),\n"                 \
   "   mat3(0.0, 0.0, 1.0, 0.0, -1.0, 0.0, -1.0, 0.0, 0.0),\n"                 \
   "   mat3(1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 1.0, 0.0),\n"                   \
   "   mat3(1.0, 0.0, 0.0, 0.0, 0.0, -1.0, 0.0, -1.0, 0.0),\n"                 \
   "   mat3(1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 1.0),\n"                  \
   "   mat3(-1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, -1.0));\n"
// Maps texCoord from 0..1 to -1..1 on the plane at distance 1 and turns it towards the face. For
// face 0 the centre (0.5, 0.5) becomes (0, 0, 1), which picks the third matrix column, (1, 0, 0),
// the +X direction. The argument m is a string holding a GLSL matrix expression.
#define FACE_DIR(m) "(" m " * vec3(texCoord.xy * 2.0 - 1.0, 1.0))"

// Filtering is left to the bound sampler, so the same program serves point and linear copies.
constexpr const char kBlit[] =
   FS_150 "uniform sampler2D S0;\n" MAIN("   outColor = texture(S0, texCoord.xy);\n");
// Scales normalised values to integers of rBits bits, the same width for all four channels. With
// rBits 8 the factor is 255, and 0.5 becomes 127.5, which the uvec4 conversion truncates to 127.
constexpr const char kBlitFloatToUint[] =
   FS_150_UINT "uniform sampler2D S0;\nuniform int rBits;\n"
   MAIN("   outColor = uvec4(texture(S0, texCoord.xy) * float((1 << rBits) - 1));\n");
// Uses the same factor as the unsigned form but keeps the sign: with rBits 7 the factor is 127, so
// -1.0 becomes -127. The conversion to ivec4 truncates towards zero.
constexpr const char kBlitFloatToSint[] =
   FS_150_SINT "uniform sampler2D S0;\nuniform int rBits;\n"
   MAIN("   outColor = ivec4(texture(S0, texCoord.xy) * float((1 << rBits) - 1));\n");
constexpr const char kBlitUintToFloat[] =
   FS_150 "uniform usampler2D S0;\nuniform int rBits;\n"
   MAIN("   outColor = vec4(texture(S0, texCoord.xy) / uint((1 << rBits) - 1));\n");
constexpr const char kBlitSintToFloat[] =
   FS_150 "uniform isampler2D S0;\nuniform int rBits;\n"
   MAIN("   outColor = vec4(texture(S0, texCoord.xy) / int((1 << rBits) - 1));\n");
// Integers go through without conversion, so values arrive exactly. GL does not filter integer
// textures linearly, so the sampler or texture state in effect has to use nearest filtering.
constexpr const char kCopyUint[] =
   FS_150_UINT "uniform usampler2D S0;\n" MAIN("   outColor = texture(S0, texCoord.xy);\n");
// A signed texture needs an isampler2D and a signed output; the nearest filtering rule of
// kCopyUint holds here too.
constexpr const char kCopySint[] =
   FS_150_SINT "uniform isampler2D S0;\n" MAIN("   outColor = texture(S0, texCoord.xy);\n");
// A one-dimensional sampler takes a single coordinate, so texCoord.y has no influence and each row
// of the target gets the same texels.
constexpr const char kBlit1D[] =
   FS_150 "uniform sampler1D S0;\n" MAIN("   outColor = texture(S0, texCoord.x);\n");
// Forces alpha to 1.0, so whatever the source holds in its fourth channel does not reach the
// target.
constexpr const char kBlitXRGB[] =
   FS_150 "uniform sampler2D S0;\n"
   MAIN("   outColor = vec4(texture(S0, texCoord.xy).rgb, 1.0);\n");
// The layer is the second coordinate of a 1D array and is not normalised: 3.0 means layer 3. This
// uniform is a float here but an int in the depth and multisample copies, and GL raises an error
// if it is set with the wrong glUniform type.
constexpr const char kBlit1DArray[] =
   FS_150 "uniform sampler1DArray S0;\nuniform float layer;\n"
   MAIN("   outColor = texture(S0, vec2(texCoord.x, layer));\n");
// Here the layer is the third coordinate, again a float layer number. The target layer is not
// chosen by the shader; it depends on the framebuffer the caller has bound.
constexpr const char kBlit2DArray[] =
   FS_150 "uniform sampler2DArray S0;\nuniform float layer;\n"
   MAIN("   outColor = texture(S0, vec3(texCoord.xy, layer));\n");

// The inputs are the outputs of kG1, not of a vertex source, so these programs cannot be linked
// with kV1. layerFS is flat because a layer number must not be interpolated across the triangle.
#define FS_LAYERED "#version 150\nsmooth in vec4 texCoordFS;\nflat in float layerFS;\n" \
                   "out vec4 outColor;\n"
// Reads the layer that kG1 computed for this instance, so one instanced draw copies a range of
// layers.
constexpr const char kLayeredBlit1DArray[] =
   FS_LAYERED "uniform sampler1DArray S0;\n"
   MAIN("   outColor = texture(S0, vec2(texCoordFS.x, layerFS));\n");
// Differs from kBlit2DArray in where the layer comes from: per triangle from kG1 instead of from a
// uniform set before each draw.
constexpr const char kLayeredBlit2DArray[] =
   FS_LAYERED "uniform sampler2DArray S0;\n"
   MAIN("   outColor = texture(S0, vec3(texCoordFS.xy, layerFS));\n");

/*
 * Video programs: a decoder gives (Y, U, V) in 0 to 1 of one pixel at
 * integer coordinates clamped to the picture; the main function mixes the
 * four pixels around the sample point, converted to RGB or not.
 */

#define VIDEO_HEAD                                                             \
   "#version 150\n"                                                            \
   "smooth in vec4 varyingTexCoord;\n"                                         \
   "out vec4 OUTCOLOR;\n"                                                      \
   "#define SAMPLE(_s,_t) texture(_s,_t)\n"                                    \
   "#define SAMPLE_RECT(_s,_t) texture(_s,_t)\n"                               \
   "uniform ivec2 yPlanarSize;\n"                                              \
   "ivec2 clampPixel(ivec2 p)\n"                                               \
   "{\n"                                                                       \
   "   return clamp(p, ivec2(0), yPlanarSize - 1);\n"                          \
   "}\n"

/* Packed 4:2:2 in RG8, one texel per pixel: (U, Y0) at even x, (V, Y1) at odd x. */
#define DECODE_UYVY                                                            \
   "uniform sampler2D S0;\n"                                                   \
   "vec3 videoDecode(ivec2 p)\n"                                               \
   "{\n"                                                                       \
   "   p = clampPixel(p);\n"                                                   \
   "   int even = p.x & ~1;\n"                                                 \
   "   float y = texelFetch(S0, p, 0).g;\n"                                    \
   "   float u = texelFetch(S0, ivec2(even, p.y), 0).r;\n"                     \
   "   float v = texelFetch(S0, ivec2(min(even + 1, yPlanarSize.x - 1), p.y), 0).r;\n" \
   "   return vec3(y, u, v);\n"                                                \
   "}\n"

/* Packed 4:2:2 in RGBA8, one texel per pixel pair: texel.grab is (U, Y0, V, Y1). */
#define DECODE_YUY2                                                            \
   "uniform sampler2D S0;\n"                                                   \
   "vec3 videoDecode(ivec2 p)\n"                                               \
   "{\n"                                                                       \
   "   p = clampPixel(p);\n"                                                   \
   "   vec4 t = texelFetch(S0, ivec2(p.x >> 1, p.y), 0).grab;\n"               \
   "   return vec3(t.y, t.x, t.z);\n"                                          \
   "}\n"                                                                       \
   "vec3 videoDecode1(ivec2 p)\n"                                              \
   "{\n"                                                                       \
   "   p = clampPixel(p);\n"                                                   \
   "   vec4 t = texelFetch(S0, ivec2(p.x >> 1, p.y), 0).grab;\n"               \
   "   return vec3(t.w, t.x, t.z);\n"                                          \
   "}\n"

/* Y in R8 on S0, UV in a half-size RG8 texture on S1. */
#define DECODE_NV12                                                            \
   "uniform sampler2D S0;\n"                                                   \
   "uniform sampler2D S1;\n"                                                   \
   "vec3 videoDecode(ivec2 p)\n"                                               \
   "{\n"                                                                       \
   "   p = clampPixel(p);\n"                                                   \
   "   vec2 uv = texelFetch(S1, p >> 1, 0).rg;\n"                              \
   "   return vec3(texelFetch(S0, p, 0).r, uv);\n"                             \
   "}\n"

/* One R8 layer: Y rows, then interleaved UV rows below them. */
#define DECODE_NV12_ARRAY                                                      \
   "uniform sampler2DArray S0;\n"                                              \
   "uniform float layer;\n"                                                    \
   "vec3 videoDecode(ivec2 p)\n"                                               \
   "{\n"                                                                       \
   "   p = clampPixel(p);\n"                                                   \
   "   int l = int(layer);\n"                                                  \
   "   ivec2 c = ivec2(p.x & ~1, (p.y >> 1) + yPlanarSize.y);\n"               \
   "   float y = texelFetch(S0, ivec3(p, l), 0).r;\n"                          \
   "   float u = texelFetch(S0, ivec3(c, l), 0).r;\n"                          \
   "   float v = texelFetch(S0, ivec3(c.x + 1, c.y, l), 0).r;\n"               \
   "   return vec3(y, u, v);\n"                                                \
   "}\n"

/*
 * One R8 texture of the Y width: Y rows, then the V plane and the U plane
 * of (width / 2) x (height / 2) bytes each, laid out in rows of the Y width.
 */
#define DECODE_YV12                                                            \
   "uniform sampler2D S0;\n"                                                   \
   "float planeByte(int offset)\n"                                             \
   "{\n"                                                                       \
   "   int w = yPlanarSize.x;\n"                                               \
   "   return texelFetch(S0, ivec2(offset % w, yPlanarSize.y + offset / w), 0).r;\n" \
   "}\n"                                                                       \
   "vec3 videoDecode(ivec2 p)\n"                                               \
   "{\n"                                                                       \
   "   p = clampPixel(p);\n"                                                   \
   "   int halfWidth = yPlanarSize.x / 2;\n"                                        \
   "   int block = (p.x >> 1) + (p.y >> 1) * halfWidth;\n"                          \
   "   float v = planeByte(block);\n"                                          \
   "   float u = planeByte(halfWidth * (yPlanarSize.y / 2) + block);\n"             \
   "   return vec3(texelFetch(S0, p, 0).r, u, v);\n"                           \
   "}\n"

/* Studio-range BT.601. */
#define YUV_TO_RGBA                                                            \
   "vec4 YUVtoRGBA(vec3 yuv)\n"                                                \
   "{\n"                                                                       \
   "   vec3 c = yuv * 255.0 + vec3(-16.0, -128.0, -128.0);\n"                  \
   "   return vec4(0.00456621 * c.x + 0.00625893 * c.z,\n"                     \
   "               0.00456621 * c.x - 0.00153632 * c.y - 0.00318811 * c.z,\n"   \
   "               0.00456621 * c.x + 0.00791071 * c.y,\n"                     \
   "               1.0);\n"                                                    \
   "}\n"

// Filters by hand, because a hardware filter would blend packed or planar bytes before they are
// decoded. Subtracting 0.5 puts pixel centres on whole numbers: with width 4 and coordinate 0.5,
// tc.x is 1.5, so pixels 1 and 2 are mixed half and half. At coordinate 0, floor gives -1, which
// the decoders clamp back to pixel 0. Both arguments are strings naming GLSL functions; convert
// must take a vec3 and return a vec4.
#define VIDEO_MIX(decode, convert)                                             \
   "void main()\n"                                                             \
   "{\n"                                                                       \
   "   vec2 tc = varyingTexCoord.xy * vec2(yPlanarSize) - 0.5;\n"              \
   "   ivec2 p = ivec2(floor(tc));\n"                                          \
   "   vec2 f = fract(tc);\n"                                                  \
   "   vec4 a = mix(" convert "(" decode "(p)), " convert "(" decode "(p + ivec2(1, 0))), f.x);\n" \
   "   vec4 b = mix(" convert "(" decode "(p + ivec2(0, 1))), " convert "(" decode "(p + ivec2(1, 1))), f.x);\n" \
   "   OUTCOLOR = mix(a, b, f.y);\n"                                           \
   "}\n"

// Has to follow the decoder in the joined source, since GLSL requires a function to be declared
// before main calls it.
#define VIDEO_RGB(decode) YUV_TO_RGBA VIDEO_MIX(decode, "YUVtoRGBA")
// Keeps the decoded values as they are: red, green and blue of the target receive Y, U and V, with
// alpha 1.0.
#define VIDEO_YUV(decode) "vec4 asYUV(vec3 yuv)\n{\n   return vec4(yuv, 1.0);\n}\n" \
                          VIDEO_MIX(decode, "asYUV")

/* YUY2: the even and odd pixel of each texel pair come from its two Y values. */
#define YUY2_MAIN                                                              \
   YUV_TO_RGBA                                                                 \
   "vec3 decodePixel(ivec2 p)\n"                                               \
   "{\n"                                                                       \
   "   return (clampPixel(p).x & 1) == 0 ? videoDecode(p) : videoDecode1(p);\n" \
   "}\n"                                                                       \
   VIDEO_MIX("decodePixel", "YUVtoRGBA")

// For pixel 5 the decoder takes Y from green of texel 5, U from red of texel 4 and V from red of
// texel 5, so a pair of pixels shares its chroma. The min in the V fetch keeps it inside the
// picture.
constexpr const char kUYVYToYUV[] = VIDEO_HEAD DECODE_UYVY VIDEO_YUV("videoDecode");
// In the conversion, Y 16 with U and V at 128 gives 0.0, and Y 235 gives 219 * 0.00456621, about
// 1.0, so studio black and white fill the full output range.
constexpr const char kUYVYToRGB[] = VIDEO_HEAD DECODE_UYVY VIDEO_RGB("videoDecode");
// Pixel 5 lies in texel 2 and is odd, so videoDecode1 returns its second Y. decodePixel clamps
// before testing the parity: at the left edge pixel -1 becomes 0 and takes the first Y, while an
// unclamped -1 would count as odd.
constexpr const char kYUY2ToRGB[] = VIDEO_HEAD DECODE_YUY2 YUY2_MAIN;
// Shifting the clamped position right by one gives four Y pixels one UV texel: pixels (4, 2) to
// (5, 3) all read UV texel (2, 1). S0 and S1 must both be bound.
constexpr const char kNV12ToYUV[] = VIDEO_HEAD DECODE_NV12 VIDEO_YUV("videoDecode");
// Colour conversion happens per pixel before the four are mixed, so the filter works on RGB
// values.
constexpr const char kNV12ToRGB[] = VIDEO_HEAD DECODE_NV12 VIDEO_RGB("videoDecode");
// Y and UV share one layer, so yPlanarSize has to be the size of the Y part and not of the
// texture. With a height of 8, pixel (5, 3) finds U at (4, 9) and V at (5, 9). The layer uniform
// is a float that is truncated, so it should hold a whole number.
constexpr const char kNV12ArrayToRGB[] = VIDEO_HEAD DECODE_NV12_ARRAY VIDEO_RGB("videoDecode");
// The chroma planes are addressed as byte offsets wrapped at the Y width. In an 8 x 4 picture,
// pixel (5, 3) is in block 2 + 1 * 4 = 6: V is at offset 6, texel (6, 4), and U at 4 * 2 + 6 = 14,
// texel (6, 5).
constexpr const char kYV12ToYUV[] = VIDEO_HEAD DECODE_YV12 VIDEO_YUV("videoDecode");
// Reads the same layout as kYV12ToYUV; since planeByte divides by yPlanarSize.x, that uniform has
// to be set before a draw.
constexpr const char kYV12ToRGB[] = VIDEO_HEAD DECODE_YV12 VIDEO_RGB("videoDecode");

// Does what kV1 does under the output name varyingTexCoord, which VIDEO_HEAD declares as its
// input.
constexpr const char kV5[] =
   "#version 150\n"
   "in vec4 Attr0;\n"
   "in vec4 Attr1;\n"
   "smooth out vec4 varyingTexCoord;\n"
   "void main()\n"
   "{\n"
   "   gl_Position = Attr0;\n"
   "   varyingTexCoord = Attr1;\n"
   "}\n";

// The face uniform indexes transMats directly, so it has to lie in 0 to 5. A cube map cannot be
// sampled by face and position, hence the detour through a direction vector.
constexpr const char kCubeFaceBlit[] =
   FS_150 "uniform samplerCube S0;\nuniform int face;\n" TRANS_MATS
   MAIN("   outColor = texture(S0, " FACE_DIR("transMats[face]") ");\n");
// Writes the uniform as given, without reading a texture; the covered area comes from the vertices
// alone.
constexpr const char kColorFill[] =
   "#version 150\nout vec4 outColor;\nuniform vec4 color;\n" MAIN("   outColor = color;\n");
// The factor applies to alpha as well as colour: with sca 0.5, (1.0, 0.5, 0.0, 1.0) becomes (0.5,
// 0.25, 0.0, 0.5). Combining this with the target is left to the blend state of the draw.
constexpr const char kAlphaBlend[] =
   FS_150 "uniform sampler2D S0;\nuniform float sca;\n"
   MAIN("   outColor = texture(S0, texCoord.xy) * sca;\n");
/*
 * The texel and the key are compared as the bytes they came from: a GL's
 * conversion of a texel to float need not round exactly as the key's did.
 */
constexpr const char kTransparentBlit[] =
   FS_150 "uniform sampler2D S0;\nuniform vec4 transColor;\nuniform float honorAlpha;\n"
   MAIN("   vec4 srcColor = texture(S0, texCoord.xy);\n"
        "   vec4 mask = vec4(1.0, 1.0, 1.0, honorAlpha);\n"
        "   vec4 srcBytes = floor(srcColor * 255.0 + 0.5);\n"
        "   vec4 keyBytes = floor(transColor * 255.0 + 0.5);\n"
        "   if (all(equal(srcBytes * mask, keyBytes * mask))) {\n"
        "      discard;\n"
        "   }\n"
        "   outColor = srcColor;\n");

// Common to the gamma and plain text programs. S0 is the surface under the text and S1 the glyph
// coverage, which is addressed through its own scale and offset because it need not have the size
// or origin of S0.
#define CLEAR_TYPE_HEAD                                                        \
   "#version 150\n"                                                            \
   "#define IN smooth in\n"                                                    \
   "#define SAMPLE(_s, _t) texture(_s, _t)\n"                                  \
   "#define EQUAL0(_v) equal(_v, vec3(0.0f))\n"                                \
   "#define EQUAL1(_v) equal(_v, vec3(1.0f))\n"                                \
   "#define GTE(_v1, _v2) greaterThanEqual(_v1, _v2)\n"                        \
   "out vec4 OUTCOLOR;\n"                                                      \
   "IN vec4 texCoord;\n"                                                       \
   "uniform sampler2D S0;\n"                                                   \
   "uniform sampler2D S1;\n"                                                   \
   "uniform vec4 color;\n"                                                     \
   "uniform vec4 color2;\n"                                                    \
   "uniform vec2 alphaTexCoordScale;\n"                                        \
   "uniform vec2 alphaTexCoordOffset;\n"

// S2 is a table 512 texels wide: the left half converts to the blending space and the right half
// back. The added 0.5 and 256.5 hit texel centres, so 1.0 reads texel 255 in gamma and texel 511
// in invGamma. The mix uses color, which must therefore already be converted, while color2 is
// written directly at full coverage. Where coverage is 0 the source colour is kept as it was, so a
// round trip through the table cannot alter pixels outside the glyphs. GAMMA names the channel
// read and must be defined before this text.
#define CLEAR_TYPE_GAMMA_BODY                                                   \
   "uniform sampler2D S2;\n"                                                   \
   "uniform float gammaTexCoordY;\n"                                           \
   "float gamma(float v)\n"                                                    \
   "{\n"                                                                       \
   "   return SAMPLE(S2, vec2((v * 255.0 + 0.5) / 512.0, gammaTexCoordY)).GAMMA;\n" \
   "}\n"                                                                       \
   "float invGamma(float v)\n"                                                 \
   "{\n"                                                                       \
   "   return SAMPLE(S2, vec2((v * 255.0 + 256.5) / 512.0, gammaTexCoordY)).GAMMA;\n" \
   "}\n"                                                                       \
   MAIN("   vec4 srcColor = SAMPLE(S0, texCoord.xy);\n"                        \
        "   vec3 coverage = SAMPLE(S1, texCoord.xy * alphaTexCoordScale +\n"   \
        "                              alphaTexCoordOffset).rgb;\n"             \
        "   vec3 tmp = vec3(gamma(srcColor.r), gamma(srcColor.g), gamma(srcColor.b));\n" \
        "   tmp += (color.rgb - tmp) * coverage;\n"                            \
        "   vec3 blend = vec3(invGamma(tmp.r), invGamma(tmp.g), invGamma(tmp.b));\n" \
        "   vec3 rgb = mix(blend, srcColor.rgb, vec3(EQUAL0(coverage)));\n"    \
        "   rgb = mix(rgb, color2.rgb, vec3(EQUAL1(coverage)));\n"             \
        "   OUTCOLOR = vec4(rgb, srcColor.a);\n")

// Reads the table from alpha; GLShader_InternalSource selects this form when textures are
// swizzled, so that a table in an alpha format delivers its value there.
constexpr const char kClearTypeGammaAlpha[] =
   CLEAR_TYPE_HEAD "#define GAMMA a\n" CLEAR_TYPE_GAMMA_BODY;
// Reads the table from red, and is the form listed in kSources for hosts without texture swizzle.
constexpr const char kClearTypeGammaRed[] =
   CLEAR_TYPE_HEAD "#define GAMMA r\n" CLEAR_TYPE_GAMMA_BODY;
// Blends without a gamma table by using two coverage values per texel: green for a channel where
// the text is darker than the surface, red otherwise. With surface 1.0, text 0.2 and coverage
// green 0.5, the result is 1.0 - 0.8 * 0.5 = 0.6. Source alpha is kept.
constexpr const char kClearType[] =
   CLEAR_TYPE_HEAD
   MAIN("   vec4 srcColor = SAMPLE(S0, texCoord.xy);\n"
        "   vec3 coverage = SAMPLE(S1, texCoord.xy * alphaTexCoordScale +\n"
        "                              alphaTexCoordOffset).rgb;\n"
        "   vec3 blendFactor = mix(coverage.rrr, coverage.ggg,\n"
        "                          vec3(lessThan(color.rgb, srcColor.rgb)));\n"
        "   OUTCOLOR = vec4(srcColor.rgb + (color.rgb - srcColor.rgb) * blendFactor,\n"
        "                   srcColor.a);\n");

constexpr const char kColorKey[] =
   FS_150 "uniform sampler2D S0;\nuniform sampler2D S1;\nuniform vec4 colorKey;\n"
   "uniform vec2 ovlyOffset;\nuniform vec2 ovlyScale;\n"
   MAIN("   vec4 baseColor = texture(S0, texCoord.xy);\n"
        "   float cdiff = dot(vec3(1.0), abs(colorKey.rgb - baseColor.rgb));\n"
        "   if (cdiff < 0.5 / 255.0) {\n"
        "      outColor = texture(S1, (texCoord.xy - ovlyOffset) * ovlyScale);\n"
        "   } else {\n"
        "      discard;\n"
        "   }\n");

/* 1.0 where any pixel of a 2 x 2 square differs in rgb between the two surfaces. */
constexpr const char kChangeMap1x1[] =
   "#version 150\nsmooth in vec4 texCoord;\nout vec4 ChangeMap;\n"
   "uniform sampler2D S0;\nuniform sampler2D S1;\nuniform vec4 texScale;\n"
   MAIN("   bool changed = false;\n"
        "   for (int i = 0; i < 4; i++) {\n"
        "      vec2 at = texCoord.xy + vec2(i >> 1, i & 1) * texScale.zw;\n"
        "      changed = changed || any(notEqual(texture(S0, at).rgb, texture(S1, at).rgb));\n"
        "   }\n"
        "   ChangeMap = changed ? vec4(1.0) : vec4(0.0);\n");

/*
 * Eight 8 x 8 blocks side by side per output texel: each block's 16
 * stage-1 texels through four bilinear samples at their shared corners.
 */
constexpr const char kChangeMap8x8[] =
   "#version 150\nsmooth in vec4 texCoord;\nout float ChangeMap;\n"
   "uniform sampler2D S0;\nuniform vec4 texScale;\n"
   MAIN("   float bits = 0.0;\n"
        "   for (int k = 0; k < 8; k++) {\n"
        "      float sum = 0.0;\n"
        "      for (int i = 0; i < 4; i++) {\n"
        "         vec2 offset = vec2(float(4 * k + (i & 1) * 2), float((i >> 1) * 2));\n"
        "         sum += texture(S0, texCoord.xy + offset * texScale.zw).r;\n"
        "      }\n"
        "      bits += min(256.0 * sum, 1.0) * exp2(float(k));\n"
        "   }\n"
        "   ChangeMap = bits / 255.0;\n");

/* Eight taps spread over the source footprint of one destination pixel. */
constexpr const char kWindowScale[] =
   FS_150 "uniform sampler2D S0;\nuniform vec2 filterSize;\n"
   "vec4 tap(float ox, float oy)\n"
   "{\n"
   "   return texture(S0, texCoord.xy + filterSize.xy * vec2(ox / 8.0 - 0.5, oy / 8.0 - 0.5));\n"
   "}\n"
   MAIN("   vec4 sum = tap(6.0, 0.0) + tap(1.0, 1.0) + tap(4.0, 2.0) + tap(7.0, 3.0) +\n"
        "              tap(2.0, 4.0) + tap(5.0, 5.0) + tap(0.0, 6.0) + tap(3.0, 7.0);\n"
        "   outColor = sum / 8.0;\n");

// Uses red of S0 as index into the first row of the palette S1. Index byte i arrives as i / 255,
// which in a palette of 256 texels falls inside texel i: 254 lands at 254.996. Byte 255 lands at
// exactly 1.0, so the palette needs clamping to the edge, and nearest filtering to avoid mixing
// neighbouring colours.
constexpr const char kPalleteBlt[] =
   FS_150 "uniform sampler2D S0;\nuniform sampler2D S1;\n"
   MAIN("   outColor = texture(S1, vec2(texture(S0, texCoord.xy).r, 0.0));\n");

// Declares no colour output because these programs write gl_FragDepth. GL writes depth only while
// the depth test is enabled, so the caller has to enable it, with a function that lets the copied
// values pass.
#define FS_DEPTH_150 "#version 150\nsmooth in vec4 texCoord;\n"
// Used by the depth copies from cube arrays and multisample textures.
#define FS_DEPTH_400 "#version 400\nsmooth in vec4 texCoord;\n"
// The level is explicit in the depth copies through textureLod, so the size ratio between source
// and target does not influence which mip level is read.
constexpr const char kDepthCopy1D[] =
   FS_DEPTH_150 "uniform sampler1D S0;\nuniform float level;\n"
   MAIN("   gl_FragDepth = textureLod(S0, texCoord.x, level).x;\n");
// The layer uniform is an int in this source and converted here, unlike the float of kBlit1DArray.
constexpr const char kDepthCopy1DArray[] =
   FS_DEPTH_150 "uniform sampler1DArray S0;\nuniform float level;\nuniform int layer;\n"
   MAIN("   gl_FragDepth = textureLod(S0, vec2(texCoord.x, float(layer)), level).x;\n");
// Reads depth as an ordinary value, so the sampler or texture state must have its compare mode
// off: a plain sampler2D with comparison on gives undefined results.
constexpr const char kDepthCopy2D[] =
   FS_DEPTH_150 "uniform sampler2D S0;\nuniform float level;\n"
   MAIN("   gl_FragDepth = textureLod(S0, texCoord.xy, level).x;\n");
// Copies one layer per draw; level and layer select the source image, and the target layer is up
// to the framebuffer.
constexpr const char kDepthCopy2DArray[] =
   FS_DEPTH_150 "uniform sampler2DArray S0;\nuniform float level;\nuniform int layer;\n"
   MAIN("   gl_FragDepth = textureLod(S0, vec3(texCoord.xy, float(layer)), level).x;\n");
// Takes the face as a uniform from 0 to 5 and reads it through the same direction matrices as
// kCubeFaceBlit, at an explicit level.
constexpr const char kDepthCopyCube[] =
   FS_DEPTH_150 "uniform samplerCube S0;\nuniform float level;\nuniform int face;\n" TRANS_MATS
   MAIN("   gl_FragDepth = textureLod(S0, " FACE_DIR("transMats[face]") ", level).x;\n");

// Decodes the biased 10-bit colour channels as (x - 384) / 510, with x from 0 to 1023: 384 becomes
// 0.0, 894 becomes 1.0, and 1023 about 1.25. Results can leave the 0 to 1 range, so the target
// format decides whether they survive. Alpha has no bias and is passed on.
constexpr const char kBlitXRBias[] =
   FS_400 "uniform sampler2D S0;\n"
   MAIN("   vec4 texel = texture(S0, texCoord.xy);\n"
        "   outColor = vec4(fma(texel.rgb, vec3(1023.0 / 510.0), vec3(-384.0 / 510.0)),\n"
        "                   texel.a);\n");
// Takes layer and face as one number, six faces to a cube: layerFace 13 is face 1 of cube 2. The
// cube index becomes the fourth coordinate.
constexpr const char kCubeArrayFaceBlit[] =
   FS_400 "uniform samplerCubeArray S0;\nuniform int layerFace;\n" TRANS_MATS
   MAIN("   outColor = texture(S0, vec4(" FACE_DIR("transMats[layerFace % 6]") ",\n"
        "                               float(layerFace / 6)));\n");
// Splits layerFace as kCubeArrayFaceBlit does and takes the mip level from the level uniform.
constexpr const char kDepthCopyCubeArray[] =
   FS_DEPTH_400 "uniform samplerCubeArray S0;\nuniform float level;\nuniform int layerFace;\n"
   TRANS_MATS
   MAIN("   gl_FragDepth = textureLod(S0, vec4(" FACE_DIR("transMats[layerFace % 6]") ",\n"
        "                                      float(layerFace / 6)), level).x;\n");
// Copies one sample per draw. The texture coordinates must be in pixels, not 0 to 1, since they
// are truncated to a texel position: a pixel centre at 7.5 reads texel 7. The mask limits the
// write to the same sample, so a 4-sample surface takes four draws with masks 1, 2, 4 and 8.
constexpr const char kCopySampleMS[] =
   FS_400 "uniform sampler2DMS S0;\nuniform int sampleIndex;\n"
   MAIN("   outColor = texelFetch(S0, ivec2(texCoord.xy), sampleIndex);\n"
        "   gl_SampleMask[0] = 1 << sampleIndex;\n");
// Adds a source layer to kCopySampleMS; layer is an int uniform, and one draw covers one sample of
// one layer.
constexpr const char kCopySampleMSArray[] =
   FS_400 "uniform sampler2DMSArray S0;\nuniform int layer;\nuniform int sampleIndex;\n"
   MAIN("   outColor = texelFetch(S0, ivec3(ivec2(texCoord.xy), layer), sampleIndex);\n"
        "   gl_SampleMask[0] = 1 << sampleIndex;\n");
// The mask restricts the depth write just as it does a colour write, so the other samples keep the
// depth they already had.
constexpr const char kDepthCopySampleMS[] =
   FS_DEPTH_400 "uniform sampler2DMS S0;\nuniform int sampleIndex;\n"
   MAIN("   gl_FragDepth = texelFetch(S0, ivec2(texCoord.xy), sampleIndex).x;\n"
        "   gl_SampleMask[0] = 1 << sampleIndex;\n");
// Needs one draw for each pair of layer and sample; the draws do not depend on each other, as each
// writes a different sample or layer.
constexpr const char kDepthCopySampleMSArray[] =
   FS_DEPTH_400 "uniform sampler2DMSArray S0;\nuniform int layer;\nuniform int sampleIndex;\n"
   MAIN("   gl_FragDepth = texelFetch(S0, ivec3(ivec2(texCoord.xy), layer), sampleIndex).x;\n"
        "   gl_SampleMask[0] = 1 << sampleIndex;\n");

/* In GLInternalProgramId order; the gamma row is chosen at run time. */
constexpr GLInternalProgramSource kSources[GLPROGRAM_NUM_INTERNAL] = {
   { kV1, nullptr, kBlit },
   { kV1, nullptr, kBlitFloatToUint },
   { kV1, nullptr, kBlitFloatToSint },
   { kV1, nullptr, kBlitUintToFloat },
   { kV1, nullptr, kBlitSintToFloat },
   { kV1, nullptr, kCopyUint },
   { kV1, nullptr, kCopySint },
   { kV1, nullptr, kBlit1D },
   { kV1, nullptr, kBlitXRGB },
   { kV1, nullptr, kBlit1DArray },
   { kV1, nullptr, kBlit2DArray },
   { kV2, kG1, kLayeredBlit1DArray },
   { kV2, kG1, kLayeredBlit2DArray },
   { kV5, nullptr, kUYVYToYUV },
   { kV5, nullptr, kUYVYToRGB },
   { kV5, nullptr, kYUY2ToRGB },
   { kV5, nullptr, kNV12ToYUV },
   { kV5, nullptr, kNV12ToRGB },
   { kV5, nullptr, kNV12ArrayToRGB },
   { kV5, nullptr, kYV12ToYUV },
   { kV5, nullptr, kYV12ToRGB },
   { kV1, nullptr, kCubeFaceBlit },
   { kV3, nullptr, kColorFill },
   { kV1, nullptr, kAlphaBlend },
   { kV1, nullptr, kTransparentBlit },
   { kV6, nullptr, kClearTypeGammaRed },
   { kV6, nullptr, kClearType },
   { kV1, nullptr, kColorKey },
   { kV4, nullptr, kChangeMap1x1 },
   { kV4, nullptr, kChangeMap8x8 },
   { kV1, nullptr, kWindowScale },
   { kV1, nullptr, kPalleteBlt },
   { kV1, nullptr, kDepthCopy1D },
   { kV1, nullptr, kDepthCopy1DArray },
   { kV1, nullptr, kDepthCopy2D },
   { kV1, nullptr, kDepthCopy2DArray },
   { kV1, nullptr, kDepthCopyCube },
   { kV7, nullptr, kBlitXRBias },
   { kV7, nullptr, kCubeArrayFaceBlit },
   { kV7, nullptr, kDepthCopyCubeArray },
   { kV7, nullptr, kCopySampleMS },
   { kV7, nullptr, kCopySampleMSArray },
   { kV7, nullptr, kDepthCopySampleMS },
   { kV7, nullptr, kDepthCopySampleMSArray },
};


// Does not look at the compile status: a source that fails to compile makes the link fail, and
// GLShader_CreateInternalProgram checks for that.
void
CompileAttach(GLuint program, GLenum type, const char *source)
{
   GLuint shader = ulvo_glCreateShader(type);
   VERIFY(shader != 0);
   // With no length array given, GL reads the source up to its terminating zero.
   ulvo_glShaderSource(shader, 1, &source, nullptr);
   ulvo_glCompileShader(shader);
   // Attaching comes before the delete below; a shader deleted while unattached would be gone at
   // once.
   ulvo_glAttachShader(program, shader);
   /* Deleted now, freed with the program. */
   ulvo_glDeleteShader(shader);
}

} // namespace


// Returns a copy of the table row, so the change for the gamma program leaves kSources as it is.
// The swizzle setting is a parameter rather than read from glManager, so sources can be obtained
// for either setting.
GLInternalProgramSource
GLShader_InternalSource(GLInternalProgramId id, Bool textureSwizzle)
{
   VERIFY(id < GLPROGRAM_NUM_INTERNAL);
   GLInternalProgramSource source = kSources[id];
   if (id == GLPROGRAM_CLEAR_TYPE_GAMMA && textureSwizzle) {
      source.fragment = kClearTypeGammaAlpha;
   }
   return source;
}


GLProgram *
GLShader_CreateInternalProgram(const char *vertex, const char *geometry, const char *fragment)
{
   // Zero-filled memory gives the fields not set in this function a defined value.
   GLProgram *program =
      static_cast<GLProgram *>(KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLSHADER, 1, sizeof *program));
   GLuint name = ulvo_glCreateProgram();
   if (name == 0) {
      Log_Warning("GLShader: Failed to allocate GL program object for internal program.\n");
      VERIFY(name != 0);
   }
   program->glName = name;
   CompileAttach(name, GL_VERTEX_SHADER, vertex);
   if (geometry != nullptr) {
      CompileAttach(name, GL_GEOMETRY_SHADER, geometry);
   }
   CompileAttach(name, GL_FRAGMENT_SHADER, fragment);
   // Attribute locations take effect at the next link, so they must be bound before glLinkProgram.
   // Binding a name the program lacks, as Attr1 with kV3, is allowed and has no effect.
   ulvo_glBindAttribLocation(name, 0, "Attr0");
   ulvo_glBindAttribLocation(name, 1, "Attr1");
   ulvo_glLinkProgram(name);
   GLint linked = GL_FALSE;
   ulvo_glGetProgramiv(name, GL_LINK_STATUS, &linked);
   // A compile error in any of the stages also ends up here. The sources are fixed, so a failure
   // is treated as fatal after the log has been printed.
   if (!linked) {
      GLManagerUtil_PrintInfoLog(name, FALSE, "GLShader_CreateInternalProgram",
                                 "Shader link error");
      NOT_IMPLEMENTED();
   }

   // glUniform1i acts on the current program, so this one has to be in use first. It stays current
   // on return.
   GLState_UseProgram(name);
   // Units are handed out in the order names are found, S0 to S3 and then SV0 to SV3, and unit
   // does not advance for a missing name. A program with S0, S1 and S2 gets units 0, 1 and 2,
   // which is what the code binding the textures has to follow.
   uint32 unit = 0;
   for (const char *prefix : { "S", "SV" }) {
      for (uint32 i = 0; i < 4; i++) {
         std::string sampler = prefix + std::to_string(i);
         GLint location = ulvo_glGetUniformLocation(name, sampler.c_str());
         // The location is -1 when the program has no such sampler, or when the linker dropped it
         // because it does not affect the output.
         if (location != -1) {
            ulvo_glUniform1i(location, (GLint)unit++);
         }
      }
   }
   // Names a program does not use give -1, and GL ignores a glUniform call with that location, so
   // callers can set a uniform without knowing which program uses it.
   for (uint32 u = 0; u < GLPROGRAM_NUM_UNIFORMS; u++) {
      program->uniforms[u] = ulvo_glGetUniformLocation(name, glProgramUniformNames[u]);
   }
   return program;
}


void
GLShaderBuildInternalPrograms(void)
{
   // Below level 400 the loop stops before the first program that needs it; compiling those
   // sources there would end in the fatal link check.
   uint32 count = glManager.glslLevel == GLMANAGER_GLSL_400 ? GLPROGRAM_NUM_INTERNAL
                                                             : GLPROGRAM_FIRST_400;
   for (uint32 id = 0; id < count; id++) {
      GLInternalProgramSource s =
         GLShader_InternalSource((GLInternalProgramId)id, glManager.textureSwizzle);
      // Overwrites the slot without destroying what it held, so GLShader_Exit has to run between
      // two builds.
      glInternalPrograms[id] = GLShader_CreateInternalProgram(s.vertex, s.geometry, s.fragment);
   }
}


void
GLShader_Exit(void)
{
   // Covers the whole array, including entries that were not built, and iterates by reference so
   // that the null is stored in the array itself. A later start at a lower GLSL level then finds
   // null instead of stale pointers in the entries it skips.
   for (GLProgram *&program : glInternalPrograms) {
      GLShader_DestroyProgram(program);
      program = nullptr;
   }
}
