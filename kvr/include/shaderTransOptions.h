/*
 * shaderTransOptions.h --
 *
 *    What the host renderer does itself, as the shader translators, the
 *    fixed-function emulation and the 3D shim read it. Every flag says
 *    that the host does something, so that the generated programs need
 *    not: a set flag removes emulation code, a clear one makes the
 *    translators emulate the feature. The shim owns the one instance,
 *    which the renderer's capabilities operation fills when the shim
 *    starts; it is read-only from then on. A flag is set when not 0.
 */

#ifndef SHADER_TRANS_OPTIONS_H
#define SHADER_TRANS_OPTIONS_H

#include <stddef.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ShaderTransOptions {
   uint8 hostGammaOutput;       /* 0: no sRGB output conversion in programs */
   uint8 hostAlphaTest;         /* 1 */
   uint8 geometryPrograms;      /* 2: generated geometry programs may be bound */
   uint8 hostClipCullDistances; /* 3 */
   uint8 hostPointSprites;      /* 4 */
   uint8 hostPointFill;         /* 5 */
   uint8 hostFrontFaceBool;     /* 6 */
   uint8 hostClipPlanes;        /* 7 */
   uint8 msSampleCopy;          /* 8: multisample surfaces take the sample-copy path */
   uint8 identifyKnownShaders;  /* 9 */
   uint8 packedRegisters;       /* 10 */
   uint8 hostVideoBlitter;      /* 11: the host can run the video blitter */
   uint8 noPackedYUY2;          /* 12: YUY2 sources are viewed as RGBA8 at half width */
   uint8 spare[3];
   float maxAliasedLineWidth;   /* 16 */
   float maxSmoothLineWidth;    /* 20 */
} ShaderTransOptions;

#ifdef __cplusplus
}
#endif

#endif /* SHADER_TRANS_OPTIONS_H */
