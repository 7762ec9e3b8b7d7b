/*
 * GLShaderInternal.h --
 *
 *    The GL 3D renderer's internal programs: fixed GLSL sources for
 *    copies between textures of different kinds and number classes, layer,
 *    cube-face, depth and sample copies, fills, blends, the 2D raster
 *    operations and the change map. All are built once at renderer start;
 *    the GLSL 4.00 group only on hosts with GLSL 4.00.
 *
 *    Core thread only, with the renderer's context current.
 */

#ifndef GL_SHADER_INTERNAL_H
#define GL_SHADER_INTERNAL_H

#include "vm_basic_types.h"

/* The uniforms whose locations every internal program keeps, in this order. */
#define GLSHADER_INTERNAL_UNIFORMS(U)                                          \
   U(R_BITS, "rBits") U(LAYER, "layer") U(SRC_LAYER, "srcLayer")               \
   U(DST_LAYER, "dstLayer") U(Y_PLANAR_SIZE, "yPlanarSize")                    \
   U(ACTUAL_Y_WIDTH, "actualYWidth") U(FACE, "face") U(LAYER_FACE, "layerFace") \
   U(SCA, "sca") U(TRANS_COLOR, "transColor") U(HONOR_ALPHA, "honorAlpha")     \
   U(COLOR, "color") U(COLOR2, "color2")                                       \
   U(ALPHA_TEX_COORD_SCALE, "alphaTexCoordScale")                             \
   U(ALPHA_TEX_COORD_OFFSET, "alphaTexCoordOffset")                           \
   U(GAMMA_TEX_COORD_Y, "gammaTexCoordY") U(COLOR_KEY, "colorKey")             \
   U(OVLY_OFFSET, "ovlyOffset") U(OVLY_SCALE, "ovlyScale")                     \
   U(TEX_OFFSET, "texOffset") U(TEX_SCALE, "texScale")                         \
   U(FILTER_SIZE, "filterSize") U(LEVEL, "level") U(SAMPLE_INDEX, "sampleIndex")

typedef enum GLProgramUniform {
#define GLSHADER_UNIFORM_ENUM(id, name) GLPROGRAM_U_##id,
   GLSHADER_INTERNAL_UNIFORMS(GLSHADER_UNIFORM_ENUM)
#undef GLSHADER_UNIFORM_ENUM
   GLPROGRAM_NUM_UNIFORMS
} GLProgramUniform;

/* The names of GLProgramUniform, in order. */
extern const char *const glProgramUniformNames[GLPROGRAM_NUM_UNIFORMS];

/* A linked GL program and the uniform locations the renderer loads (-1: absent). */
typedef struct GLProgram {
   uint32 glName;
   int32 uniforms[GLPROGRAM_NUM_UNIFORMS];
} GLProgram;

/* The internal programs, in creation order; the GLSL 4.00 group last. */
#define GLSHADER_INTERNAL_PROGRAMS(P)                                           \
   P(BLIT) P(BLIT_FLOAT_TO_UINT) P(BLIT_FLOAT_TO_SINT) P(BLIT_UINT_TO_FLOAT)     \
   P(BLIT_SINT_TO_FLOAT) P(COPY_UINT) P(COPY_SINT) P(BLIT_1D) P(BLIT_XRGB)       \
   P(BLIT_1D_ARRAY) P(BLIT_2D_ARRAY) P(LAYERED_BLIT_1D_ARRAY)                    \
   P(LAYERED_BLIT_2D_ARRAY) P(UYVY_TO_YUV) P(UYVY_TO_RGB) P(YUY2_TO_RGB)         \
   P(NV12_TO_YUV) P(NV12_TO_RGB) P(NV12_ARRAY_TO_RGB) P(YV12_TO_YUV)            \
   P(YV12_TO_RGB) P(CUBE_FACE_BLIT) P(COLOR_FILL) P(ALPHA_BLEND)       \
   P(TRANSPARENT_BLIT) P(CLEAR_TYPE_GAMMA) P(CLEAR_TYPE) P(COLOR_KEY)            \
   P(CHANGE_MAP_1X1) P(CHANGE_MAP_8X8) P(WINDOW_SCALE) P(PALLETE_BLT) P(DEPTH_COPY_1D)           \
   P(DEPTH_COPY_1D_ARRAY) P(DEPTH_COPY_2D) P(DEPTH_COPY_2D_ARRAY)                \
   P(DEPTH_COPY_CUBE)                                                           \
   P(BLIT_XR_BIAS) P(CUBE_ARRAY_FACE_BLIT) P(DEPTH_COPY_CUBE_ARRAY)              \
   P(COPY_SAMPLE_MS) P(COPY_SAMPLE_MS_ARRAY) P(DEPTH_COPY_SAMPLE_MS)             \
   P(DEPTH_COPY_SAMPLE_MS_ARRAY)

typedef enum GLInternalProgramId {
#define GLSHADER_PROGRAM_ENUM(id) GLPROGRAM_##id,
   GLSHADER_INTERNAL_PROGRAMS(GLSHADER_PROGRAM_ENUM)
#undef GLSHADER_PROGRAM_ENUM
   GLPROGRAM_NUM_INTERNAL
} GLInternalProgramId;

/* The first program of the GLSL 4.00 group. */
#define GLPROGRAM_FIRST_400 GLPROGRAM_BLIT_XR_BIAS

typedef struct GLInternalProgramSource {
   const char *vertex;
   const char *geometry;         /* NULL: none */
   const char *fragment;
} GLInternalProgramSource;

/*
 * The sources of a program. The ClearType gamma program reads its table
 * from the alpha channel when the host can swizzle, else from red.
 */
GLInternalProgramSource GLShader_InternalSource(GLInternalProgramId id, Bool textureSwizzle);

/* The programs built by GLShader_Init; NULL before, after GLShader_Exit, and
 * for the 4.00 group on GLSL 1.50 hosts. */
extern GLProgram *glInternalPrograms[GLPROGRAM_NUM_INTERNAL];

/*
 * Builds a program of fixed sources: attributes "Attr0"... at locations
 * 0..., samplers "S0" to "S3" on units 0 to 3, the uniform locations
 * read. Any failure ends the process: the sources are part of the build.
 */
GLProgram *GLShader_CreateInternalProgram(const char *vertex, const char *geometry,
                                          const char *fragment);
void GLShader_DestroyProgram(GLProgram *program);

/* Destroys the internal programs (GLShader_Init builds them). */
void GLShader_Exit(void);

#endif /* GL_SHADER_INTERNAL_H */
