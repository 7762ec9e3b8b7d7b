/*
 * glBasicInt.h --
 *
 *    GL Basic's state, its surfaces and programs, for its three files and
 *    its tests.
 */

#ifndef GL_BASIC_INT_H
#define GL_BASIC_INT_H

#include "glBasic.h"
#include "ulvo.h"

#define GLBASIC_MAX_SURFACES 162457u

/* The chroma planes of a YV12 surface. */
typedef struct GLBasicYV12Planes {
   uint32 created;
   uint32 pixelBuffer;
   uint32 uTexture;
   uint32 vTexture;
   uint8 *uData;          /* (width / 2) x (height / 2) bytes each */
   uint8 *vData;
} GLBasicYV12Planes;

typedef struct GLBasicSurface {
   uint32 width, height, depth;
   uint32 format;         /* 0: free */
   uint32 texture;
   uint32 internalFormat, pixelFormat, pixelType;
   uint32 target;         /* GL_TEXTURE_2D */
   uint32 fbo;
   GLBasicYV12Planes yv12;
} GLBasicSurface;

typedef struct GLBasicProgram {
   uint32 program;
} GLBasicProgram;

/* The programs, in the order they are built. */
enum {
   GLBASIC_PROGRAM_BLIT,
   GLBASIC_PROGRAM_BLIT_RECT,
   GLBASIC_PROGRAM_BLIT_XRGB,
   GLBASIC_PROGRAM_ALPHA_BLEND,
   GLBASIC_PROGRAM_PALLETE_BLT,
   GLBASIC_PROGRAM_WINDOW_SCALE,
   GLBASIC_PROGRAM_COLOR_KEY,
   GLBASIC_PROGRAM_YUV_BLIT,
   GLBASIC_PROGRAM_YV12_BLIT,
   GLBASIC_PROGRAM_CLEAR,
   GLBASIC_NUM_PROGRAMS
};

typedef struct GLBasicState {
   GLBasicSurface *surfaces;  /* indexed by surface id */
   uint32 numSurfaces;        /* GLBASIC_MAX_SURFACES while running, else 0 */
   GLBasicProgram *programs[GLBASIC_NUM_PROGRAMS];   /* NULL: failed to build */
   uint8 fastClearWorkaround; /* clears are drawn as quads */
   uint8 *staging;            /* the one mapping buffer */
   uint32 stagingCapacity;    /* a power of two, 0 before the first map */
} GLBasicState;

extern GLBasicState glBasicState;

struct KVRRendererCaps;
/* No 3D and no features: only the maximum texture size (1024 when GL cannot say). */
void GLBasic_ReadCaps(struct KVRRendererCaps *caps);

/* Programs (glBasicShader.cpp). */
void GLBasicShader_CreatePrograms(void);
void GLBasicShader_DestroyPrograms(void);
GLBasicProgram *GLBasicShader_CreateProgram(const char *name, const char *vertex,
                                            const char *fragment, uint32 attributes);
void GLBasicShader_UseProgram(const GLBasicProgram *program);
void GLBasicShader_DestroyProgram(GLBasicProgram *program);
/* Whether the host has the fast-clear fault, so clears must be drawn. */
Bool GLBasicCheckIntelFastClearWorkaround(void);

/* Surfaces, mappings and video planes (glBasicTexture.cpp). */
GLBasicSurface *GLBasicTexture_Get(KVRSurfaceID sid);
void GLBasicTexture_ApplyDefaultSampler(void);
/* A new texture's: nearest texels, repeat, level 0 only. */
void GLBasicTexture_SetLevel0Parameters(void);
uint8 *GLBasicTexture_GetStagingBuffer(uint32 size);
Bool GLBasic_DefineSurface(uint32 sid, uint16 bindFlags, uint32 usage, uint32 dimension,
                           uint16 miscFlags, uint32 kind, uint32 format, uint32 numMipLevels,
                           uint32 multisampleCount, uint32 multisamplePattern,
                           uint32 qualityLevel, SurfaceExtent size, uint32 arraySize,
                           uint32 bufferByteStride, void *backing);
void GLBasic_DestroySurface(uint32 sid);
Bool GLBasic_MapSurface(const SurfaceImageRef *image, const SurfaceBox *box, uint32 flags,
                        KVRSurfaceMapping *out);
void GLBasic_UnmapSurface(KVRSurfaceMapping *mapping);
Bool GLBasic_IsPlanar(uint32 format);
void GLBasic_CreateYV12Info(GLBasicYV12Planes *planes, uint32 width, uint32 height);
void GLBasic_DestroyYV12Info(GLBasicYV12Planes *planes);
void CopyUVDataYV12(const GLBasicSurface *surface);
void UpdateTextureYV12(uint32 pixelBuffer, uint32 texture, uint32 width, uint32 height,
                       const uint8 *data);

/* The GL uniform location of name in a program; -1 when it has none. */
static inline GLint
GLBasicUniform(const GLBasicProgram *program, const char *name)
{
   return ulvo_glGetUniformLocation(program->program, name);
}

#endif /* GL_BASIC_INT_H */
