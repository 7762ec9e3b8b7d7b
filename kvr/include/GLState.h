/*
 * GLState.h --
 *
 *    The GL renderer's copy of the GL state it last set: the current
 *    program, a group of enables and masks, pixel-store values, clamp
 *    colours, the bound vertex array and the buffer bound to each buffer
 *    target. All GL code of the renderer sets these pieces of state through
 *    here, so that the copy always equals the context's state and calls
 *    that would change nothing are skipped. Beside it: the fixed pipeline
 *    state block that the draw path applies in one step, and the maps from
 *    SVGA3D enumerations to GL values.
 *
 *    Core thread only, with the GL lock held and the renderer's context
 *    current. The cache is rebuilt at every renderer start.
 */

#ifndef GL_STATE_H
#define GL_STATE_H

#include "ulvo.h"

#define GLSTATE_MAX_DRAW_BUFFERS   8
#define GLSTATE_MAX_CLIP_DISTANCES 8

typedef struct GLStateCache {
   uint32 program;
   uint8 programPointSize;
   uint8 clipDistanceMask;       /* bit n: GL_CLIP_DISTANCE0 + n */
   uint8 cullFace;
   uint8 seamlessCubeMap;
   uint32 colorMasks;            /* 4 bits per draw buffer: red, green, blue, alpha */
   uint32 cullFaceMode;
   uint32 clipOrigin;
   uint32 clipDepthMode;
   float lineWidth;
   uint32 lineStippleFactor;
   uint16 lineStipplePattern;
   uint8 lineStipple;
   uint8 lineSmooth;
   uint8 primitiveRestartFixedIndex;
   uint8 provokingVertexLast;
   uint32 unpackRowLength;
   uint32 unpackImageHeight;
   uint32 packRowLength;
   uint8 texturePackFlags[2];    /* kept by the texture transfers */
   uint8 rasterization;          /* GL_RASTERIZER_DISCARD off */
   uint8 polygonOffset;          /* fill, line and point together */
   uint8 stencilTest;
   uint8 multisample;
   uint8 depthClamp;
   uint8 depthTest;
   uint8 depthWrites;
   uint8 framebufferSRGB;
   uint8 sampleAlphaToCoverage;
   uint8 scissorTest;
   uint8 blendMask;              /* bit per draw buffer */
   uint8 logicOpEnabled;
   uint32 logicOp;
   uint32 sampleMask;            /* 0xFFFFFFFF: all samples, GL_SAMPLE_MASK off */
   uint32 polygonMode;
   uint32 clampReadColor;
   uint32 clampFragmentColor;
   uint32 vertexArray;
} GLStateCache;

/* The buffer targets, in the order of the binding cache's entries. */
typedef enum GLBufferTarget {
   GLSTATE_BUFFER_ARRAY,
   GLSTATE_BUFFER_ELEMENT_ARRAY,
   GLSTATE_BUFFER_DRAW_INDIRECT,
   GLSTATE_BUFFER_DISPATCH_INDIRECT,
   GLSTATE_BUFFER_UNIFORM,
   GLSTATE_BUFFER_TEXTURE,
   GLSTATE_BUFFER_COPY_WRITE,
   GLSTATE_BUFFER_COPY_READ,
   GLSTATE_BUFFER_PIXEL_PACK,
   GLSTATE_BUFFER_PIXEL_UNPACK,
   GLSTATE_BUFFER_SHADER_STORAGE,
   GLSTATE_BUFFER_ATOMIC_COUNTER,
   GLSTATE_BUFFER_TRANSFORM_FEEDBACK,
   GLSTATE_BUFFER_QUERY,
   GLSTATE_NUM_BUFFER_TARGETS
} GLBufferTarget;

/* The element-array entry's name while the bound vertex array's is not known. */
#define GLSTATE_BUFFER_UNKNOWN 0xFFFFFFFFu

typedef struct GLBufferBinding {
   uint32 buffer;
   uint32 target;                /* the GL enumeration */
} GLBufferBinding;

typedef struct GLBufferBindingCache {
   GLBufferBinding entries[GLSTATE_NUM_BUFFER_TARGETS];
} GLBufferBindingCache;

extern GLStateCache glStateCache;
extern GLBufferBindingCache glBufferBindingCache;

/* Change-mask bits of GLStateBlock, one per group. */
#define GLSTATE_CHANGE_PROGRAM            0x001u
#define GLSTATE_CHANGE_POINT_SIZE         0x002u
#define GLSTATE_CHANGE_CLIP_DISTANCES     0x004u
#define GLSTATE_CHANGE_COLOR_MASKS        0x008u
#define GLSTATE_CHANGE_CULL_FACE          0x010u
#define GLSTATE_CHANGE_SEAMLESS_CUBE_MAP  0x020u
#define GLSTATE_CHANGE_CLIP_CONTROL       0x040u
#define GLSTATE_CHANGE_PRIMITIVE_RESTART  0x080u
#define GLSTATE_CHANGE_PROVOKING_VERTEX   0x100u
#define GLSTATE_CHANGE_LINE_WIDTH_STIPPLE 0x200u
#define GLSTATE_CHANGE_LINE_SMOOTH        0x400u
#define GLSTATE_CHANGE_ALL                0x7FFu

/* Fixed pipeline state that the draw path applies in one step. */
typedef struct GLStateBlock {
   uint32 changeMask;            /* GLSTATE_CHANGE_* */
   uint32 program;
   uint8 programPointSize;
   uint8 clipDistanceMask;
   uint8 cullFace;
   uint8 seamlessCubeMap;
   uint32 colorMasks;
   uint32 cullFaceMode;
   uint32 clipOrigin;
   uint32 clipDepthMode;
   float lineWidth;
   uint32 lineStippleFactor;
   uint16 lineStipplePattern;
   uint8 lineStipple;
   uint8 lineSmooth;
   uint8 primitiveRestartFixedIndex;
   uint8 provokingVertexLast;
} GLStateBlock;

/*
 * Start and the state block.
 */

/* Reads the context into the cache and forces the renderer's defaults. */
void GLState_Init(void);
/* Every group marked changed; program 0, everything off, all colours written. */
void GLStateBlock_Init(GLStateBlock *block);
/* Applies the groups the change mask names that differ; the mask stays. */
void GLStateBlock_Apply(const GLStateBlock *block);

/*
 * Setters: each compares with the cache first.
 */

void GLState_UseProgram(uint32 program);
/* Unbinds program when it is the current one (before it is deleted). */
void GLState_ForgetProgram(uint32 program);
void GLState_SetColorMasks(uint32 masks);
void GLState_SetPackRowLength(uint32 rowLength);
void GLState_SetUnpackLayout(uint32 rowLength, uint32 imageHeight);
void GLState_BindVertexArray(uint32 vertexArray);
void GLState_BindBuffer(GLBufferTarget target, uint32 buffer);
/* Cached switches other than the state block's. */
typedef enum GLStateToggle {
   GLSTATE_RASTERIZATION,        /* on: GL_RASTERIZER_DISCARD off */
   GLSTATE_POLYGON_OFFSET,       /* fill, line and point */
   GLSTATE_STENCIL_TEST,
   GLSTATE_MULTISAMPLE,
   GLSTATE_DEPTH_CLAMP,
   GLSTATE_DEPTH_TEST,
   GLSTATE_DEPTH_WRITES,
   GLSTATE_FRAMEBUFFER_SRGB,
   GLSTATE_SAMPLE_ALPHA_TO_COVERAGE,
   GLSTATE_SCISSOR_TEST,
   GLSTATE_LOGIC_OP,             /* GL_COLOR_LOGIC_OP; marks the blend state dirty */
   GLSTATE_NUM_TOGGLES
} GLStateToggle;

void GLState_SetToggle(GLStateToggle toggle, Bool on);
/* Blending per draw buffer (0xFF all); marks the blend state dirty. */
void GLState_SetBlendMask(uint8 mask);
/* Marks the blend state dirty. */
void GLState_SetLogicOp(uint32 op);
/* For GL_FRONT_AND_BACK. */
void GLState_SetPolygonMode(uint32 mode);
/* Sample mask word 0; 0xFFFFFFFF switches GL_SAMPLE_MASK off. */
void GLState_SetSampleMask(uint32 mask);
/* GL_CLAMP_READ_COLOR or GL_CLAMP_FRAGMENT_COLOR. */
void GLState_SetClampColor(uint32 target, uint32 clamp);
/* Deletes *buffer (nothing for 0), zeroes it and every entry that held it. */
void GLState_DeleteBuffer(uint32 *buffer);
/* Vertex array 0 and buffer 0 on every target the context has. */
void GLState_ResetBufferBindings(void);

/*
 * SVGA3D enumerations to GL values.
 */

uint32 GlMapCmpFunc(uint32 func);
uint32 GlMapFillMode(uint32 mode);
/* 0xFFFFFFFF: no culling. */
uint32 GlMapCullMode(uint32 mode);
uint32 GlMapFrontFace(uint32 winding);
uint32 GlMapBlendFactor(uint32 factor);
/* For a render target without alpha, whose destination alpha is 1. */
uint32 GlMapBlendFactorNoDstAlpha(uint32 glFactor);
/* For an alpha-only render target that keeps its alpha in the red channel. */
uint32 GlMapBlendFactorAlphaOnly(uint32 glFactor);
uint32 GlMapBlendEquation(uint32 equation);
uint32 GlMapLogicOp(uint32 op);
Bool GlIsDualSourceBlendFactor(uint32 glFactor);
uint32 GlMapTexAddress(uint32 mode);
uint32 GlMapStencilOp(uint32 op);
/*
 * kind: the shim's surface kinds (SHIM_SURFACE_*, kvrHostOps.h) and
 * GLSTATE_SURFACE_BUFFER_EX, a buffer as well.
 */
#define GLSTATE_SURFACE_BUFFER_EX 5u
uint32 GlMapTextureTarget(uint32 kind, uint32 arraySize, Bool multisampled);

#endif /* GL_STATE_H */
