/*
 * glBasicShader.cpp --
 *
 *    GL Basic's ten GLSL 1.20 programs, each one vertex and one fragment
 *    shader linked once at renderer start, and the probe for hosts whose
 *    fast clears do not reach texture reads.
 *
 *    The programs read "Attr0" (clip-space position) and "Attr1" (texture
 *    coordinate) and sample "S0", "S1" and "S2" on texture units 0, 1, 2.
 */

#include <stdio.h>
#include <string.h>

#include "glBasicInt.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "vm_assert.h"

namespace {

/* Position and texture coordinate, the varying named varyingTexCoord. */
const char VERTEX_A[] =
   "#version 120\n"
   "attribute vec4 Attr0;\n"
   "attribute vec4 Attr1;\n"
   "varying vec4 varyingTexCoord;\n"
   "void main()\n"
   "{\n"
   "   gl_Position = Attr0;\n"
   "   varyingTexCoord = Attr1;\n"
   "}\n";

/* The same with the varying named texCoord. */
const char VERTEX_B[] =
   "#version 120\n"
   "attribute vec4 Attr0;\n"
   "attribute vec4 Attr1;\n"
   "varying vec4 texCoord;\n"
   "void main()\n"
   "{\n"
   "   gl_Position = Attr0;\n"
   "   texCoord = Attr1;\n"
   "}\n";

/* Position only. */
const char VERTEX_C[] =
   "#version 120\n"
   "attribute vec4 Attr0;\n"
   "void main()\n"
   "{\n"
   "   gl_Position = Attr0;\n"
   "}\n";

// The varying must carry the same name and type as in the vertex shader it is linked with, so this
// pairs with VERTEX_A and not with VERTEX_B.
const char FRAGMENT_BLIT[] =
   "#version 120\n"
   "uniform sampler2D S0;\n"
   "varying vec4 varyingTexCoord;\n"
   "void main()\n"
   "{\n"
   "   gl_FragColor = texture2D(S0, varyingTexCoord.xy);\n"
   "}\n";

// Rectangle textures are addressed in texels, not in 0 to 1, so Attr1 must hold texel coordinates
// when this program draws.
const char FRAGMENT_BLIT_RECT[] =
   "#version 120\n"
   "#extension GL_ARB_texture_rectangle : enable\n"
   "uniform sampler2DRect S0;\n"
   "varying vec4 varyingTexCoord;\n"
   "void main()\n"
   "{\n"
   "   gl_FragColor = texture2DRect(S0, varyingTexCoord.xy);\n"
   "}\n";

// Adding 1.0 to alpha makes the result opaque whatever the fourth byte of the source holds: a
// sampled alpha of 0.3 becomes 1.3, which a normalized target clamps to 1.0. The colour channels
// pass unchanged.
const char FRAGMENT_BLIT_XRGB[] =
   "#version 120\n"
   "uniform sampler2D S0;\n"
   "varying vec4 varyingTexCoord;\n"
   "void main()\n"
   "{\n"
   "   gl_FragColor = texture2D(S0, varyingTexCoord.xy) + vec4(0.0, 0.0, 0.0, 1.0);\n"
   "}\n";

// The factor scales all four channels, alpha included. With sca at 0.5, a texel of (0.8, 0.4, 0.2,
// 1.0) leaves as (0.4, 0.2, 0.1, 0.5), so blend factors have to treat the colour as already
// multiplied.
const char FRAGMENT_ALPHA_BLEND[] =
   "#version 120\n"
   "uniform sampler2D S0;\n"
   "uniform float sca;\n"
   "varying vec4 varyingTexCoord;\n"
   "void main()\n"
   "{\n"
   "   gl_FragColor = texture2D(S0, varyingTexCoord.xy) * sca;\n"
   "}\n";

// The red channel of S0 is the palette index and serves directly as the horizontal coordinate into
// the first row of S1. S0 needs nearest sampling, because a blend of two neighbouring indices
// would select an unrelated entry.
const char FRAGMENT_PALLETE_BLT[] =
   "#version 120\n"
   "uniform sampler2D S0;\n"
   "uniform sampler2D S1;\n"
   "varying vec4 varyingTexCoord;\n"
   "void main()\n"
   "{\n"
   "   vec4 srcIndex = texture2D(S0, varyingTexCoord.xy);\n"
   "   gl_FragColor = texture2D(S1, vec2(srcIndex.r, 0.0));\n"
   "}\n";

/*
 * One tap per row and per column of an 8 x 8 grid over the source
 * footprint of the destination pixel.
 */
const char FRAGMENT_WINDOW_SCALE[] =
   "#version 120\n"
   "uniform sampler2D S0;\n"
   "uniform vec2 filterSize;\n"
   "varying vec4 texCoord;\n"
   "vec4 tap(float ox, float oy)\n"
   "{\n"
   "   return texture2D(S0, texCoord.xy + filterSize.xy * vec2(ox / 8.0 - 0.5, oy / 8.0 - 0.5));\n"
   "}\n"
   "void main()\n"
   "{\n"
   "   vec4 sum = tap(6.0, 0.0) + tap(1.0, 1.0) + tap(4.0, 2.0) + tap(7.0, 3.0) +\n"
   "              tap(2.0, 4.0) + tap(5.0, 5.0) + tap(0.0, 6.0) + tap(3.0, 7.0);\n"
   "   gl_FragColor = sum / vec4(8.0) + vec4(0.0, 0.0, 0.0, 1.0);\n"
   "}\n";

// The overlay in S1 shows only where the base in S0 matches the key; other pixels are discarded
// and keep what the target holds. The three channel differences are summed and compared with half
// an 8-bit step, so a single channel off by 1/255 already fails; alpha plays no part. The overlay
// coordinate is shifted, then scaled: 0.5 with offset 0.25 and scale 2.0 samples at 0.5.
const char FRAGMENT_COLOR_KEY[] =
   "#version 120\n"
   "uniform sampler2D S0;\n"
   "uniform sampler2D S1;\n"
   "uniform vec4 colorKey;\n"
   "uniform vec2 ovlyOffset;\n"
   "uniform vec2 ovlyScale;\n"
   "varying vec4 texCoord;\n"
   "void main()\n"
   "{\n"
   "   vec4 baseColor = texture2D(S0, texCoord.xy);\n"
   "   float epsilon = 0.5 / 255.0;\n"
   "   float cdiff = dot(vec3(1.0), abs(colorKey.rgb - baseColor.rgb));\n"
   "   if (cdiff < epsilon) {\n"
   "      gl_FragColor = texture2D(S1, (texCoord.xy - ovlyOffset) * ovlyScale);\n"
   "   } else {\n"
   "      discard;\n"
   "   }\n"
   "}\n";

/* Studio-range BT.601 to RGB, shared by both video programs. */
#define GLBASIC_COLOR_CONVERT                                                  \
   "vec4 colorConvert(float Y, float Cb, float Cr)\n"                         \
   "{\n"                                                                       \
   "   const vec4 YtoRGBA = vec4(0.00456621, 0.00456621, 0.00456621, 0.0);\n"  \
   "   const vec4 CbToRGBA = vec4(0.0, -0.00153632, 0.00791071, 0.0);\n"       \
   "   const vec4 CrToRGBA = vec4(0.00625893, -0.00318811, 0.0, 0.0);\n"       \
   "   return YtoRGBA * Y + CbToRGBA * Cb + CrToRGBA * Cr + vec4(0.0, 0.0, 0.0, 1.0);\n" \
   "}\n"                                                                       \
   "void main()\n"                                                             \
   "{\n"                                                                       \
   "   vec3 yuv = videoDecode(varyingTexCoord.xy);\n"                          \
   "   OUTCOLOR = colorConvert(255.0 * yuv.x - 16.0, 255.0 * yuv.y - 128.0,\n"  \
   "                           255.0 * yuv.z - 128.0);\n"                      \
   "}\n"

// This piece has to come first in the assembled source, since #version must precede other code and
// the later pieces use these macros. UYVYSWIZ swaps the two channels of a texel, so green is read
// before red.
const char YUV_HEADER[] =
   "#version 120\n"
   "#extension GL_ARB_texture_rectangle : enable\n"
   "varying vec4 varyingTexCoord;\n"
   "#define OUTCOLOR gl_FragColor\n"
   "#define SAMPLE(_s,_t) texture2D(_s,_t)\n"
   "#define UYVYSWIZ(v) (v).gr\n";

/*
 * Packed 4:2:2: one RG texel per pixel, the pixels of a pair share their
 * chroma. The result interpolates (Y, U, V) between the pixel and its
 * right and lower neighbours.
 */
const char YUV_DECODE[] =
   "uniform sampler2D S0;\n"
   "uniform vec2 pixelSize;\n"
   "uniform bool isUYVY;\n"
   "vec4 macroPixel(vec2 t)\n"
   "{\n"
   "   vec4 m = vec4(UYVYSWIZ(SAMPLE(S0, t + pixelSize * vec2(0.5, 0.0))),\n"
   "                 UYVYSWIZ(SAMPLE(S0, t + pixelSize * vec2(1.5, 0.0))));\n"
   "   return isUYVY ? m.grab : m;\n"
   "}\n"
   "vec3 videoDecode(vec2 c)\n"
   "{\n"
   "   vec2 ps = pixelSize;\n"
   "   c += ps * -0.5;\n"
   "   vec2 frTex = mod(c, ps) / ps;\n"
   "   vec2 texel = c - mod(c, ps * vec2(2.0, 1.0));\n"
   "   bool meta = mod(c.x / ps.x, 2.0) >= 1.0;\n"
   "   vec2 nextOffset = vec2(2.0 * ps.x * (meta ? 1.0 : 0.0), 0.0);\n"
   "   vec2 row0 = vec2(0.0, 0.5 * ps.y);\n"
   "   vec2 row1 = vec2(0.0, 1.5 * ps.y);\n"
   "   vec4 uyvy_00 = macroPixel(texel + row0);\n"
   "   vec4 uyvy_10 = macroPixel(texel + nextOffset + row0);\n"
   "   vec4 uyvy_01 = macroPixel(texel + row1);\n"
   "   vec4 uyvy_11 = macroPixel(texel + nextOffset + row1);\n"
   "   vec3 yuv_00 = vec3(meta ? uyvy_00.w : uyvy_00.y, uyvy_00.x, uyvy_00.z);\n"
   "   vec3 yuv_10 = vec3(meta ? uyvy_10.y : uyvy_10.w, uyvy_10.x, uyvy_10.z);\n"
   "   vec3 yuv_01 = vec3(meta ? uyvy_01.w : uyvy_01.y, uyvy_01.x, uyvy_01.z);\n"
   "   vec3 yuv_11 = vec3(meta ? uyvy_11.y : uyvy_11.w, uyvy_11.x, uyvy_11.z);\n"
   "   return mix(mix(yuv_00, yuv_01, frTex.y), mix(yuv_10, yuv_11, frTex.y), frTex.x);\n"
   "}\n";

// The conversion text holds main() and calls videoDecode(), so it must follow a piece that defines
// that function and OUTCOLOR. Worked luma: a byte of 16 gives 0, and 235 gives 219 * 0.00456621,
// which is 1.0.
const char YUV_CONVERT[] = GLBASIC_COLOR_CONVERT;

/* Y on S0; U (S1) and V (S2) cover the whole of their textures. */
const char FRAGMENT_YV12_BLIT[] =
   "#version 120\n"
   "#define OUTCOLOR gl_FragColor\n"
   "uniform sampler2D S0;\n"
   "uniform sampler2D S1;\n"
   "uniform sampler2D S2;\n"
   "varying vec4 varyingTexCoord;\n"
   "vec3 videoDecode(vec2 c)\n"
   "{\n"
   "   float y = texture2D(S0, c).r;\n"
   "   float u = texture2D(S1, c * vec2(1.0, 3.0 / 2.0)).r;\n"
   "   float v = texture2D(S2, c * vec2(1.0, 3.0 / 2.0)).r;\n"
   "   return vec3(y, u, v);\n"
   "}\n" GLBASIC_COLOR_CONVERT;

// The colour comes only from the uniform, so this goes with the position-only VERTEX_C and needs a
// single attribute.
const char FRAGMENT_CLEAR[] =
   "#version 120\n"
   "uniform vec4 clearcolor;\n"
   "void main()\n"
   "{\n"
   "   gl_FragColor = clearcolor;\n"
   "}\n";

// Room for the three YUV pieces joined plus the terminator. snprintf cuts longer text without an
// error here, so the first sign of an overflow would be a failed compile.
constexpr size_t YUV_SOURCE_SIZE = 20000;


/* Deletes what a failed build made and logs both sources. */
GLBasicProgram *
BuildFailed(GLBasicProgram *record, const GLuint *shaders, size_t count, const char *name,
            const char *vertex, const char *fragment)
{
   // A zero entry means there is nothing to delete: either the stage was never made, or the caller
   // has already deleted it and cleared the entry.
   for (size_t i = 0; i < count; i++) {
      if (shaders[i] != 0) {
         ulvo_glDeleteShader(shaders[i]);
      }
   }
   // Deleting the program also detaches its shaders, which frees those already flagged for
   // deletion.
   if (record->program != 0) {
      ulvo_glDeleteProgram(record->program);
   }
   KVRMemMgr_Free(KVRMEMPOOL_GLBASIC, record);
   Log_Info("GLBasicShader: name=%s: vertex=%s, fragment=%s\n", name, vertex, fragment);
   // Returned so that the caller can clean up and report failure in one return statement.
   return NULL;
}


/* Creates, compiles and attaches one stage; 0 on failure (logged). */
GLuint
CompileStage(GLenum type, const char *source, GLuint program)
{
   const bool vertex = type == GL_VERTEX_SHADER;
   GLuint shader = ulvo_glCreateShader(type);
   if (shader == 0) {
      Log_Info(vertex ? "GLBasicShader: Failed to create GL vertex shader.\n"
                      : "GLBasicShader: Failed to create GL pixel shader.\n");
      return 0;
   }
   // A NULL length array tells GL that the source is NUL-terminated.
   ulvo_glShaderSource(shader, 1, &source, NULL);
   ulvo_glCompileShader(shader);
   // Starting from GL_FALSE means a query that writes nothing counts as a failed compile.
   GLint compiled = GL_FALSE;
   ulvo_glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
   if (!compiled) {
      Log_Info(vertex ? "GLBasicShader: Failed to compile GL vertex shader.\n"
                      : "GLBasicShader: Failed to compile GL pixel shader.\n");
      // The shader is not attached yet, so this frees it at once. Returning 0 keeps BuildFailed
      // from deleting it again.
      ulvo_glDeleteShader(shader);
      return 0;
   }
   ulvo_glAttachShader(program, shader);
   return shader;
}


// One build recipe. name goes into the build's own log lines, while creator appears only in the
// message CreatePrograms logs when the build fails.
struct ProgramRow {
   const char *name;
   const char *creator;
   const char *vertex;
   const char *fragment;   /* NULL: the assembled YUVBlit source */
   // How many inputs named Attr0, Attr1 and so on get fixed locations, counted from 0.
   uint32 attributes;
};

// Rows must stay in the order of the GLBASIC_PROGRAM_ enum, because the row index is also the slot
// in glBasicState.programs. Swapping two rows would still build, but would draw with the wrong
// shader.
const ProgramRow programRows[GLBASIC_NUM_PROGRAMS] = {
   { "Blit", "InitBlitShader", VERTEX_A, FRAGMENT_BLIT, 2 },
   { "BlitRect", "InitBlitRectShader", VERTEX_A, FRAGMENT_BLIT_RECT, 2 },
   { "BlitXRGB", "InitBlitXRGBShader", VERTEX_A, FRAGMENT_BLIT_XRGB, 2 },
   { "AlphaBlend", "InitAlphaBlendShader", VERTEX_A, FRAGMENT_ALPHA_BLEND, 2 },
   { "PalleteBlt", "InitPalleteBltShader", VERTEX_A, FRAGMENT_PALLETE_BLT, 2 },
   { "WindowScale", "InitWindowScaleShader", VERTEX_B, FRAGMENT_WINDOW_SCALE, 2 },
   { "ColorKey", "InitColorKeyShader", VERTEX_B, FRAGMENT_COLOR_KEY, 2 },
   { "YUVBlit", "InitYUVBlitShader", VERTEX_A, NULL, 2 },
   { "YV12Blit", "InitYV12BlitShader", VERTEX_A, FRAGMENT_YV12_BLIT, 2 },
   { "Clear", "InitClearShader", VERTEX_C, FRAGMENT_CLEAR, 1 },
};

} // namespace


// Returns a record the caller releases with GLBasicShader_DestroyProgram, or NULL once everything
// made so far has been undone by BuildFailed. A current GL context is required.
GLBasicProgram *
GLBasicShader_CreateProgram(const char *name, const char *vertex, const char *fragment,
                            uint32 attributes)
{
   GLBasicProgram *record = static_cast<GLBasicProgram *>(
      KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLBASIC, 1, sizeof *record));
   GLuint shaders[2] = { 0, 0 };

   record->program = ulvo_glCreateProgram();
   if (record->program == 0) {
      Log_Info("GLBasicShader: Failed to create GL program (%s).\n", name);
      return BuildFailed(record, shaders, 2, name, vertex, fragment);
   }
   shaders[0] = CompileStage(GL_VERTEX_SHADER, vertex, record->program);
   if (shaders[0] == 0) {
      return BuildFailed(record, shaders, 2, name, vertex, fragment);
   }
   // Deleting an attached shader only flags it; GL frees it when the program goes. Clearing the
   // entry afterwards stops a later failure from deleting the same name twice.
   ulvo_glDeleteShader(shaders[0]);   /* the program keeps it */
   shaders[0] = 0;
   shaders[1] = CompileStage(GL_FRAGMENT_SHADER, fragment, record->program);
   if (shaders[1] == 0) {
      return BuildFailed(record, shaders, 2, name, vertex, fragment);
   }
   ulvo_glDeleteShader(shaders[1]);
   shaders[1] = 0;

   // Locations take effect at the next link, so this loop must run before glLinkProgram. With
   // attributes at 2, Attr0 gets location 0 and Attr1 location 1, which lets vertex setup use
   // fixed indices for all programs.
   for (uint32 i = 0; i < attributes; i++) {
      char attr[16];
      // Even a ten-digit index fits: 4 letters, 10 digits and the terminator take 15 of the 16
      // bytes.
      snprintf(attr, sizeof attr, "Attr%u", i);
      ulvo_glBindAttribLocation(record->program, i, attr);
   }
   ulvo_glLinkProgram(record->program);
   GLint linked = GL_FALSE;
   ulvo_glGetProgramiv(record->program, GL_LINK_STATUS, &linked);
   if (!linked) {
      Log_Info("GLBasicShader: Failed to link GL shaders.\n");
      return BuildFailed(record, shaders, 2, name, vertex, fragment);
   }
   return record;
}


// One failed build does not stop the rest: its slot stays NULL and the loop goes on. Slots are
// overwritten without being released, so GLBasicShader_DestroyPrograms must run before a second
// call.
void
GLBasicShader_CreatePrograms(void)
{
   // Static storage keeps 20000 bytes off the stack. GL copies shader source when it is handed
   // over, so the buffer may be rewritten later.
   static char yuvSource[YUV_SOURCE_SIZE];
   snprintf(yuvSource, sizeof yuvSource, "%s%s%s", YUV_HEADER, YUV_DECODE, YUV_CONVERT);

   for (uint32 i = 0; i < GLBASIC_NUM_PROGRAMS; i++) {
      const ProgramRow &row = programRows[i];
      // Only the YUVBlit row has a NULL fragment, as its source exists only after the join above.
      const char *fragment = row.fragment != NULL ? row.fragment : yuvSource;
      glBasicState.programs[i] =
         GLBasicShader_CreateProgram(row.name, row.vertex, fragment, row.attributes);
      if (glBasicState.programs[i] == NULL) {
         Log_Info("%s: Create program failed!\n", row.creator);
      }
   }
}


// NULL is accepted because slots of failed builds hold it. The caller's own pointer is left as it
// was and must not be used afterwards.
void
GLBasicShader_DestroyProgram(GLBasicProgram *program)
{
   if (program == NULL) {
      return;
   }
   if (program->program != 0) {
      ulvo_glDeleteProgram(program->program);
   }
   KVRMemMgr_Free(KVRMEMPOOL_GLBASIC, program);
}


void
GLBasicShader_DestroyPrograms(void)
{
   // The loop variable is a reference to the slot, so storing NULL clears the array itself and a
   // repeated call does nothing.
   for (GLBasicProgram *&program : glBasicState.programs) {
      GLBasicShader_DestroyProgram(program);
      program = NULL;
   }
}


// With a NULL record the previously bound program stays current, and the caller gets no result to
// tell it so. A zero handle is logged but still passed on, which leaves no program bound.
void
GLBasicShader_UseProgram(const GLBasicProgram *program)
{
   if (program == NULL) {
      Log_Info("GLBasicShader_UseProgram: Program object is NULL.\n");
      return;
   }
   if (program->program == 0) {
      Log_Info("GLBasicShader_UseProgram: Program handle is 0.\n");
   }
   ulvo_glUseProgram(program->program);
}


// Clears a small texture through a framebuffer, uploads a different colour over it and reads it
// back. TRUE means the upload did not show in the readback. FALSE also covers the cases where the
// test could not run: no memory or an incomplete framebuffer.
Bool
GLBasicCheckIntelFastClearWorkaround(void)
{
   static const char fn[] = "GLBasicCheckIntelFastClearWorkaround";
   constexpr uint32 PIXELS = 16;
   const uint32 reference = 0x00FF0000;   /* bytes 00 00 FF 00 */
   uint32 *readBack = static_cast<uint32 *>(
      KVRMemMgr_Alloc(KVRMEMPOOL_GLBASIC, PIXELS * sizeof(uint32)));
   // Nothing has been created in GL at this point, so there is nothing to undo.
   if (readBack == NULL) {
      return FALSE;
   }
   uint32 pixels[PIXELS];
   for (uint32 &p : pixels) {
      p = reference;
   }

   GLuint texture = 0;
   GLuint fbo = 0;
   Bool result = FALSE;
   ulvo_glGenTextures(1, &texture);
   ulvo_glActiveTexture(GL_TEXTURE0);
   ulvo_glBindTexture(GL_TEXTURE_2D, texture);
   // The NULL data pointer reserves a 16 x 1 texture without filling it. This holds only while no
   // pixel unpack buffer is bound, as GL would otherwise read the pointer as an offset.
   ulvo_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, PIXELS, 1, 0, GL_BGRA,
                     GL_UNSIGNED_INT_8_8_8_8_REV, NULL);
   GLBasicTexture_SetLevel0Parameters();

   ulvo_glGenFramebuffers(1, &fbo);
   ulvo_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
   ulvo_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
   if (ulvo_glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      Log_Info("%s: Framebuffer incomplete.\n", fn);
   } else {
      // Green differs from the reference, which is red in this BGRA layout. A lost upload
      // therefore reads back as 0x0000FF00 (65280) instead of 0x00FF0000 (16711680).
      ulvo_glClearColor(0.0f, 1.0f, 0.0f, 0.0f);
      ulvo_glClear(GL_COLOR_BUFFER_BIT);
      ulvo_glActiveTexture(GL_TEXTURE0);
      ulvo_glBindTexture(GL_TEXTURE_2D, texture);
      // The upload must follow the clear, with no draw between them, since that sequence is what
      // the probe tests.
      ulvo_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, PIXELS, 1, GL_BGRA,
                           GL_UNSIGNED_INT_8_8_8_8_REV, pixels);
      // Writes 16 pixels of 4 bytes, exactly the size of readBack; a larger PIXELS enlarges both
      // together.
      ulvo_glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, readBack);
      if (readBack[0] != pixels[0]) {
         Log_Info("%s: readback value, %u, is inconsistent with the original value, %u. "
                  "The host has Intel fast clear bug. Will apply its workaround.\n",
                  fn, readBack[0], pixels[0]);
         result = TRUE;
      }
   }
   // Both outcomes of the framebuffer check arrive here. Bindings and clear colour are set to
   // zero, not to their earlier values, so a caller that depends on its own must set them again.
   ulvo_glBindTexture(GL_TEXTURE_2D, 0);
   ulvo_glBindFramebuffer(GL_FRAMEBUFFER, 0);
   ulvo_glDeleteFramebuffers(1, &fbo);
   ulvo_glDeleteTextures(1, &texture);
   ulvo_glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
   KVRMemMgr_Free(KVRMEMPOOL_GLBASIC, readBack);
   return result;
}
