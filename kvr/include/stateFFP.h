/*
 * stateFFP.h --
 *
 *    The parts of the fixed-function emulation that the 3D shim keeps per
 *    legacy context: the shader keys of the three generated or translated
 *    programs (stateFFPKeys.h), the state-reference block of a compiled
 *    program and the cache of derived matrices (stateRef.h), with the
 *    operations the shim calls on the keys, the DX depth-stencil and
 *    rasterizer state objects and the sRGB conversion of clear colours.
 */

#ifndef STATE_FFP_H
#define STATE_FFP_H

#include "vm_basic_types.h"
#include "stateFFPKeys.h"
#include "kvrHostOps.h"
#include "kvrRenderOps.h"
#include "shaderTransOptions.h"
#include "stateRef.h"
#include "zarnEmit.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Shader keys. */

/* Surface queries of the key builder: kind (SHIM_SURFACE_*), format. */
typedef uint32 (*StateFFPSurfaceQuery)(uint32 sid);

/*
 * Brings the keys of a legacy context up to date before a draw (with its
 * declaration, transformed flag and first primitive type) or a clear (no
 * declaration, primitive type 0). Returns 1 when the keys were rebuilt,
 * whether or not a byte changed, and 0 when the change record holds
 * nothing that a key depends on and the draw matches the keys. Every
 * bound texture id must name a defined surface.
 */
int StateFFP_BuildShaderKeys(const LegacyContextState *state, uint32 declCount,
                             const SVGA3dVertexDecl *decls, Bool transformed,
                             const LegacyDirtyState *changes,
                             StateFFPSurfaceQuery getSurfaceKind,
                             StateFFPSurfaceQuery getSurfaceFormat,
                             uint32 primitiveType,
                             const ShaderTransOptions *options,
                             StateFFPShaderKeys *keys);

/* Stores the context id in both keys and in the geometry part. */
void StateFFP_SetKeyContext(StateFFPShaderKeys *keys, uint32 contextId);
/* Stores a primitive class (STATE_FFP_CLASS_*, taken & 3). */
void StateFFP_SetKeyPrimitiveClass(StateFFPShaderKeys *keys, uint32 primClass);

/*
 * Hash and equality of the three program caches, used in pairs. Each key
 * covers the bytes that its own ids say the program depends on.
 */
uint64 StateFFP_HashVSKey(const StateFFPVSKey *key);
/* The geometry part's hash plus h (wrapping). */
uint64 StateFFP_HashGSKeyPart(const StateFFPVSKey *key, uint64 h);
uint64 StateFFP_HashGSKey(const StateFFPVSKey *key);
uint64 StateFFP_HashPSKey(const StateFFPPSKey *key);
Bool StateFFP_CompareVSKey(const StateFFPVSKey *a, const StateFFPVSKey *b);
Bool StateFFP_CompareGSKey(const StateFFPVSKey *a, const StateFFPVSKey *b);
Bool StateFFP_ComparePSKey(const StateFFPPSKey *a, const StateFFPPSKey *b);

/* The width (0-4) of stage's transformed texture coordinate. */
uint32 StateFFP_TexTransformComponentCount(const StateFFPVSKey *key,
                                           uint32 stage);


/* DX depth-stencil and rasterizer state objects. */

#define STATE_FFP_MAX_STATE_OBJECTS 1024

/* Laid out as the depth-stencil block at the start of ShimRenderState. */
typedef struct StateFFPDepthStencilState {
   uint8 zEnable;
   uint8 zWriteEnable;
   uint8 zFunc;
   uint8 stencilEnable;
   uint32 stencilMask;       /* 0-255 */
   uint32 stencilWriteMask;  /* 0-255 */
   uint8 stencilFail;
   uint8 stencilZFail;
   uint8 stencilPass;
   uint8 stencilFunc;
   uint8 ccwStencilFail;
   uint8 ccwStencilZFail;
   uint8 ccwStencilPass;
   uint8 ccwStencilFunc;
} StateFFPDepthStencilState;

/* All but the last field laid out as ShimRenderState's rasterizer block. */
typedef struct StateFFPRasterizerState {
   uint8 fillMode;
   uint8 cullMode;
   uint8 frontWinding;       /* SVGA3D_FRONTWINDING_CW or _CCW */
   uint8 provokingVertexLast;
   uint8 depthClipEnable;
   uint8 scissorTestEnable;
   uint8 spare0[2];
   float depthBias;
   float depthBiasClamp;
   float slopeScaleDepthBias;
   float lineWidth;
   struct {
      uint8 enabled;
      uint8 factor;
      uint16 pattern;
   } linePattern;
   uint8 forcedSampleCount;
   uint8 lineMode;           /* 1 multisampled, 2 antialiased, 0 neither */
   uint8 multisampleEnable;  /* as defined; not part of the block */
} StateFFPRasterizerState;

/*
 * Defines an object in the first free slot of its table and returns its
 * id, or SHIM_ID_NONE when all 1024 are in use. A disabled face gets the
 * operations KEEP, KEEP, KEEP and the function ALWAYS.
 */
uint32 StateFFP_DefineDepthStencilState(uint8 zEnable, uint8 zWriteEnable,
                                        uint8 zFunc, uint8 stencilEnable,
                                        Bool frontEnable, Bool backEnable,
                                        uint32 stencilReadMask,
                                        uint32 stencilWriteMask,
                                        uint8 frontFail, uint8 frontZFail,
                                        uint8 frontPass, uint8 frontFunc,
                                        uint8 backFail, uint8 backZFail,
                                        uint8 backPass, uint8 backFunc);
uint32 StateFFP_DefineRasterizerState(uint8 fillMode, uint8 cullMode,
                                      Bool frontCounterClockwise,
                                      uint8 provokingVertexLast,
                                      int32 depthBias, uint8 depthClipEnable,
                                      uint8 scissorEnable,
                                      uint8 multisampleEnable,
                                      uint8 antialiasedLineEnable,
                                      uint8 lineStippleEnable,
                                      uint8 lineStippleFactor,
                                      uint16 lineStipplePattern,
                                      uint8 forcedSampleCount,
                                      float depthBiasClamp,
                                      float slopeScaleDepthBias,
                                      float lineWidth);

/* Frees an object; an id that names none is ignored. */
void StateFFP_DestroyDepthStencilState(uint32 id);
void StateFFP_DestroyRasterizerState(uint32 id);

/*
 * Copies a bound object into a context's host render state and returns
 * the bits (SHIM_RS_*) of the fields that may have changed. An id that
 * names no object (SHIM_ID_NONE among them) changes nothing: 0.
 */
uint64 StateFFP_ApplyDepthStencilState(uint32 id, uint32 stencilRef,
                                       ShimRenderState *rs);
uint64 StateFFP_ApplyRasterizerState(uint32 id, ShimRenderState *rs);

/*
 * The programs of a legacy context. The shim creates the vertex builder
 * and runs the vertex translator or generator itself; the rest builds and
 * finishes the programs into ZarnProgram records, which their
 * free operations release once the host has the program.
 */
struct ZarnEmitter;
struct ZarnProgram;

/* flagsKey gives the fog flags and projected stages, key the rest. */
Bool StateFFPTransVS_Translate(struct ZarnEmitter *builder,
                               const StateFFPVSKey *flagsKey,
                               const StateFFPVSKey *key);
/* inputs: 16 records of 3 bytes; outputs: a u32 count, then 3-byte records. */
void StateFFP_FinishVertexProgram(struct ZarnEmitter *builder,
                                  struct ZarnProgram *out,
                                  void *inputs, void *outputs);
Bool StateFFP_CompileGeometryProgram(const StateFFPVSKey *key,
                                     const StateFFPVSKey *geometryKey,
                                     struct ZarnProgram *out,
                                     const void *vertexOutputs);
Bool StateFFP_CompilePixelProgram(const StateFFPVSKey *key,
                                  const StateFFPPSKey *pixelKey,
                                  uint32 tokenCount, const uint32 *tokens,
                                  struct ZarnProgram *out,
                                  const struct ShaderTransOptions *options);
void StateFFP_FreeVertexProgram(struct ZarnProgram *program);
void StateFFP_FreeGeometryProgram(struct ZarnProgram *program);
void StateFFP_FreePixelProgram(struct ZarnProgram *program);

/*
 * Pixel-stage post-processing. The colour-key discard compares the texel
 * with the key per component within epsilon and discards the pixel when
 * all four match (discardWhenNonZero bit 0 set) or when any does not
 * (bit 0 clear). It takes one temporary and releases it.
 */
void StateFFP_EmitColorKeyDiscard(ZarnEmitter *builder, uint8 discardWhenNonZero,
                                  ZarnOperand texel, ZarnOperand key,
                                  ZarnOperand epsilon);

/*
 * The other steps, which a pixel program appends to its colour output in
 * this order: alpha test, fog (with the specular addition), linear to
 * sRGB. Whenever an alpha comparison, fog or the conversion applies, the
 * colour is a temporary that the program copies to its output afterwards.
 * fogFlags is the fog byte of the vertex key (STATE_FFP_VS_*).
 */
/* The alpha function asks for a comparison (never is not one). */
Bool StateFFP_AlphaTestNeedsCompare(const StateFFPPSKey *key);
/* Fog or the specular addition is to be applied. */
Bool StateFFP_FogEnabled(const uint8 *fogFlags);
void StateFFP_EmitAlphaTest(ZarnEmitter *builder, const StateFFPPSKey *key,
                            ZarnOperand colour);
/*
 * Discards the pixel when the texel matches the key within half a
 * quantisation step of the colour-key surface format; an unknown format
 * is logged and matches exact colours only.
 */
void StateFFP_EmitColorKeyTest(ZarnEmitter *builder, uint32 format,
                               ZarnOperand texel, ZarnOperand key);
/*
 * The fog factor of mode 1-3 (STATE_FFP_FOG_*) into factor's mask,
 * saturated, from coordSource's w (useW) or the absolute value of its z.
 */
void StateFFP_EmitFogFactor(ZarnEmitter *builder, uint32 mode, Bool useW,
                            ZarnOperand factor, ZarnOperand coordSource);
void StateFFP_EmitFog(ZarnEmitter *builder, const uint8 *fogFlags,
                      ZarnOperand colour, ZarnOperand specular);
void StateFFP_EmitLinearToSRGB(ZarnEmitter *builder, const StateFFPPSKey *key,
                               ZarnOperand colour);

/*
 * The distances of position to the enabled user clip planes (bit p of
 * planeMask: plane p, 0-5; bits 6 and 7 name no plane and are ignored),
 * in increasing plane order into the components of CLIP_DISTANCE outputs
 * 0 and 1, four each. The planes are the per-draw references
 * DERIVED_UCP_0-5. Nothing is declared when no plane is enabled.
 */
void StateFFP_EmitClipPlaneDistance(ZarnEmitter *builder, uint8 planeMask,
                                    ZarnOperand position);

/* Converts three linear colour components to sRGB in place. */
void StateFFP_LinearToSRGB(float rgb[3]);

#ifdef __cplusplus
}
#endif

#endif /* STATE_FFP_H */
