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

#include "kvrHostOps.h"
#include "vm_basic_types.h"

struct GLShaderZarnShader;
struct GLStreamOutputDecl;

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

/* Stages: vertex, pixel, geometry, hull, domain, compute. */
#define GLPROGRAM_STAGES          6u
#define GLPROGRAM_GRAPHICS_STAGES 5u
#define GLPROGRAM_COMPUTE         5u
#define GLPROGRAM_SLOTS           128u

/* The draw flags of the pipeline key, read by the GLSL generation. */
#define GLDRAW_FLAG_POINT_SPRITE     0x0001u
#define GLDRAW_FLAG_LINE_STIPPLE     0x0002u
#define GLDRAW_FLAG_WIDE_LINES       0x0004u
#define GLDRAW_FLAG_LINE_AA          0x0008u
#define GLDRAW_FLAG_CLIP_PLANES      0x0010u
#define GLDRAW_FLAG_HALF_PIXEL       0x0020u
#define GLDRAW_FLAG_ALPHA_THRESHOLD  0x0040u
#define GLDRAW_FLAG_POLYLINE         0x0080u
#define GLDRAW_FLAG_DUAL_SOURCE      0x0100u
#define GLDRAW_FLAG_SPRITE_POINTS    0x0200u
#define GLDRAW_FLAG_SPRITE_TRIANGLES 0x0400u
#define GLDRAW_FLAG_DISCARD_ALL      0x0800u

/*
 * The pipeline key: the head is compared whole, the conversion codes of a
 * stage only for the resource slots its shader uses. No padding: keys are
 * compared as bytes.
 */
typedef struct GLProgramKeyHead {
   const struct GLShaderZarnShader *shaders[GLPROGRAM_STAGES];
   const struct GLStreamOutputDecl *streamOutput;
   uint16 drawFlags;             /* GLDRAW_FLAG_* */
   uint8 baseVertexMode;
   uint8 patchMode;              /* GLSHADER_PATCH_* */
   uint8 targetCodes[8];         /* render-target conversions */
   uint32 spare1;
   uint64 vertexInputTypes;      /* 2 bits per input element: float, int, uint, other */
   uint64 uavMask;               /* unordered-access slots bound to a view */
   uint32 uavFormats[64];        /* of the bound unordered-access views */
} GLProgramKeyHead;

typedef struct GLProgramKey {
   GLProgramKeyHead head;
   uint8 codes[GLPROGRAM_STAGES][GLPROGRAM_SLOTS];
} GLProgramKey;

/* The uniforms the draw path loads into a guest program, in this order. */
#define GLSHADER_DRAW_UNIFORMS(U)                                              \
   U(PIXEL_CENTER, "PixelCenterAdjustment") U(VIEWPORT, "ViewportDimension")   \
   U(PLANES, "planeEquations") U(GAMMA, "enableGammaDecodes")                  \
   U(STIPPLE_FACTOR, "stippleFactor") U(STIPPLE_PATTERN, "stipplePattern")     \
   U(LINE_WIDTH, "lineWidth") U(VERTEX_BIAS, "vertexBias")                     \
   U(SSBO_PADDING, "ssboPadding") U(POINT_SIZE, "pointSize")                   \
   U(WINDING, "winding") U(CULL_FACE, "cullFace") U(RT_SAMPLES, "numRTSamples") \
   U(RT_PATTERN, "samplePatternRT") U(PATCH_VERTEX_BASE, "patchVertexBase")    \
   U(PATCH_INDEX_START, "patchIndexStart")

typedef enum GLProgramDrawUniform {
#define GLSHADER_DRAW_UNIFORM_ENUM(id, name) GLPROGRAM_DU_##id,
   GLSHADER_DRAW_UNIFORMS(GLSHADER_DRAW_UNIFORM_ENUM)
#undef GLSHADER_DRAW_UNIFORM_ENUM
   GLPROGRAM_NUM_DRAW_UNIFORMS
} GLProgramDrawUniform;

/* A sampler the program binds: resource slot, sampler slot, depth comparison. */
typedef struct GLProgramSampler {
   uint8 slot;
   uint8 sampler;
   int8 depthCompare;
} GLProgramSampler;

/* The constant arrays of a stage: C, CS, CI, CB. */
#define GLPROGRAM_CONST_FLOAT 0u
#define GLPROGRAM_CONST_STATE 1u
#define GLPROGRAM_CONST_INT   2u
#define GLPROGRAM_CONST_BOOL  3u

typedef struct GLProgramStage {
   uint32 firstUnit;
   uint32 samplerCount;
   GLProgramSampler *samplers;   /* bound below the stage's unit limit */
   uint32 boundCount;
   GLProgramSampler *overflow;   /* beyond the limit, with bindless textures */
   uint32 overflowCount;
   uint64 samplerSlots[2];       /* resource slots that samplers use */
   int32 constants[4];           /* GLPROGRAM_CONST_* locations */
   struct GLProgram *next;       /* the next program of this stage's shader */
} GLProgramStage;

/* An offset uniform: "tbd_%c%d" (stage and slot) or "U%u_st" (slot). */
typedef struct GLProgramOffsetUniform {
   int32 location;
   uint32 last;
   uint8 stage;
   uint8 slot;
} GLProgramOffsetUniform;

typedef struct GLProgramOffsetList {
   GLProgramOffsetUniform inlined[4];
   GLProgramOffsetUniform *entries; /* inlined, or allocated beyond four */
   uint32 count;
   uint32 capacity;
} GLProgramOffsetList;

/*
 * "cnt_%cc_%d": the element count of a bounds-checked constant buffer,
 * with the count last loaded (0, the GL's initial value, after the link).
 */
typedef struct GLProgramCounterUniform {
   int16 location;
   uint8 slot;
   uint8 stage;
   uint32 last;
} GLProgramCounterUniform;

/*
 * A linked GL program and the uniform locations the renderer loads (-1:
 * absent). Internal programs use glName and uniforms only; guest
 * programs carry their key and bindings, glName 0 when they failed.
 */
typedef struct GLProgram {
   uint32 glName;
   int32 uniforms[GLPROGRAM_NUM_UNIFORMS];

   GLProgramKey key;
   uint8 pixelFlags[3];          /* early tests, depth output, output coverage */
   uint8 targetMask;             /* render targets the pixel shader writes */
   uint8 usesPrimitiveId;
   uint8 isCompute;
   GLProgramStage stages[GLPROGRAM_STAGES];
   GLProgramOffsetList typedBuffers;
   GLProgramOffsetList uavOffsets;
   GLProgramCounterUniform countersInline[3];
   GLProgramCounterUniform *counters;
   uint32 counterCount;
   int32 drawUniforms[GLPROGRAM_NUM_DRAW_UNIFORMS];
   ShimViewport lastViewport;
   uint32 lastGammaMask;
   int32 lastBaseVertex;
   /*
    * The generated geometry stage turns lines or points into triangles
    * (and culls point-filled triangles itself): the GL must not cull them.
    */
   uint8 disablesCulling;
} GLProgram;

/* What program selection reports besides the record. */
typedef struct GLProgramSelection {
   uint32 glName;
   uint8 usesPrimitiveId;
} GLProgramSelection;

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

/*
 * Guest programs. Selection keys the bound shaders and the draw state
 * that changes their GLSL, finds or builds the program and makes it
 * current; NULL when no program can draw (none bound, or its link failed).
 * baseVertexMode is GLSHADER_BASE_VERTEX_*.
 */
GLProgram *GLShader_GetProgramForDraw(const ShimContextState *state, GLProgramSelection *out,
                                      uint32 baseVertexMode);
GLProgram *GLShader_GetProgramForCompute(const ShimContextState *state,
                                         GLProgramSelection *out);
/* The per-draw uniforms of the current program. */
void GLShader_UpdateDrawUniforms(const ShimContextState *state, GLProgram *program,
                                 int32 baseVertex);
/* The dirty float constants of a stage, at most count of them. */
void GLShader_LoadFloatConstants(const ShimContextState *state, GLProgram *program, uint32 count,
                                 uint32 stage);
/* The typed-buffer and unordered-access offset uniforms. */
void GLShader_UpdateResourceUniforms(const ShimContextState *state, GLProgram *program);
/* The GL primitive mode that transform feedback captures for a draw topology. */
uint32 GLShader_StreamOutPrimitiveMode(const ShimContextState *state, uint32 topology);
/* Destroys every program of the shader, then frees its texts; NULL does nothing. */
void GLShader_DestroyShaderPrograms(struct GLShaderZarnShader *shader);
/* Forgets the shaders that selection last took. */
void GLShader_ResetBoundShaders(void);

/* Destroys the internal programs (GLShader_Init builds them). */
void GLShader_Exit(void);

#endif /* GL_SHADER_INTERNAL_H */
