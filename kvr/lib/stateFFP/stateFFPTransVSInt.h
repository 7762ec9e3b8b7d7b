/*
 * stateFFPTransVSInt.h --
 *
 *    The working record of one run of the fixed-function vertex program
 *    generator, and its transform and lighting emitters: one
 *    vector-times-matrix product, vertex blending over up to four world
 *    or normal matrices, the position in clip and eye space, the
 *    eye-space normal, the view and reflection vectors, and per light the
 *    light vector, distance attenuation, spot factor and the three
 *    contributions added to the running sums.
 *
 *    No matrix, light or material value is written into a program: every
 *    one is read through a state reference, so one program serves every
 *    value of that state and only the key decides what is emitted. Each
 *    derived vector lives in a cache operand of the record, computed at
 *    its first request and copied afterwards; a cache's temporary stays
 *    allocated until StateFFPTransVSReleaseTemp empties it. Scratch
 *    temporaries are freed before an emitter returns.
 *
 *    The generator clears the record to zero (every cache empty) and
 *    fills its inputs before the first emitter runs. None of the emitters
 *    fails; the builder's own limits end the process.
 */

#ifndef STATE_FFP_TRANS_VS_INT_H
#define STATE_FFP_TRANS_VS_INT_H

#include "shaderTransInstInt.h"
#include "stateFFPKeys.h"
#include "zarnEmit.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STATE_FFP_VS_TEXCOORDS 8

/* Position spaces of StateFFPTransVSPosition. */
#define STATE_FFP_VS_SPACE_CLIP 0
#define STATE_FFP_VS_SPACE_EYE  1

/*
 * One run of the generator. An operand whose register file is NULL is
 * empty: an absent input, an output not requested yet, or an unfilled
 * cache. A filled cache is a whole TEMP register (identity swizzle, mask
 * xyzw).
 */
typedef struct StateFFPTransVSContext {
   /*
    * The SM1-3 layer's context, on the same builder: for the instructions
    * translated through it and their scratch temporaries.
    */
   ShaderTransContext trans;
   ZarnEmitter *emitter;
   const StateFFPVSKey *key;
   /* Inputs of the vertex declaration, by usage and index. */
   ZarnOperand inPositionT;  /* POSITIONT 0: screen position, 1/w in w */
   ZarnOperand inPosition;   /* POSITION 0 */
   ZarnOperand inNormal;     /* NORMAL 0 */
   ZarnOperand inColor0;     /* COLOR 0: the vertex diffuse colour */
   ZarnOperand inColor1;     /* COLOR 1: the vertex specular colour */
   ZarnOperand inBlendWeights; /* BLENDWEIGHT 0 */
   ZarnOperand inFog;        /* FOG 0 */
   ZarnOperand inPointSize;  /* PSIZE 0 */
   ZarnOperand inTexCoord[STATE_FFP_VS_TEXCOORDS];
   /* Float components 1-4 of each coordinate set; 0 not a float or absent. */
   uint32 texCoordComponents[STATE_FFP_VS_TEXCOORDS];
   /* Outputs. */
   ZarnOperand positionDst;  /* POSITION, or a temporary with clip planes */
   ZarnOperand positionOutput; /* POSITION while positionDst is the temporary */
   ZarnOperand outColor0;
   ZarnOperand outColor1;
   /* Caches. */
   ZarnOperand eyePosition;
   ZarnOperand clipPosition;
   ZarnOperand lightVector;  /* per light: unit vector to the light, w = 1/d */
   ZarnOperand eyeNormal;
   ZarnOperand attenuation;  /* per light: x */
   ZarnOperand spotFactor;   /* per light: x */
   ZarnOperand viewVector;   /* unit vector from the vertex to the eye */
   ZarnOperand reflection;   /* the view vector reflected about the normal */
   ZarnOperand sphereMap;
   /* The lighting sums in x, y, z, owned by the generator. */
   ZarnOperand ambientSum;
   ZarnOperand diffuseSum;
   ZarnOperand specularSum;
} StateFFPTransVSContext;


/* Transforms. */

/*
 * dst = src x the MATRIX item's matrix. full: the whole 4x4 product;
 * otherwise the upper 3x3 part, with src's w copied where dst writes w
 * (row 3 is not read then).
 */
void StateFFPTransVSTransform(ZarnEmitter **builder, uint32 item, Bool full,
                              ZarnOperand dst, ZarnOperand src);

/*
 * dst = src x a blend of the key's vertex-blend weight count n + 1 of the
 * four matrices, weighed by the blend-weight input's x, y, z and, for the
 * last matrix, 1 minus their sum. Without a blend-weight input, item0
 * alone.
 */
void StateFFPTransVSBlend(StateFFPTransVSContext *ctx, uint32 item0,
                          uint32 item1, uint32 item2, uint32 item3, Bool full,
                          ZarnOperand dst, ZarnOperand src);

/*
 * The position in clip space (STATE_FFP_VS_SPACE_CLIP, with cache
 * clipPosition) or eye space (any other space, with cache eyePosition).
 */
void StateFFPTransVSPosition(ZarnOperand *out, StateFFPTransVSContext *ctx,
                             uint32 space, ZarnOperand *cache);

/* The eye-space normal; the immediate (0, 0, 1, 0) without a normal input. */
void StateFFPTransVSNormal(ZarnOperand *out, StateFFPTransVSContext *ctx);

/*
 * The unit vector from the vertex towards the eye; the immediate
 * (0, 0, -1, 0) without a local viewer.
 */
void StateFFPTransVSViewVector(ZarnOperand *out, StateFFPTransVSContext *ctx);

/* 2 (N . V) N - V in x, y, z and 1 in w. */
void StateFFPTransVSReflection(ZarnOperand *out, StateFFPTransVSContext *ctx);

/* Frees a filled cache's temporary and empties the cache. */
void StateFFPTransVSReleaseTemp(ZarnEmitter **builder, ZarnOperand *op);


/*
 * Lighting. Light types are the SVGA3D numbers 1 point, 3 spot with two
 * cones and 4 directional; the light index runs over point, then spot,
 * then directional lights as the key counts them.
 */

/*
 * A material colour: the vertex's first colour for source 1, its second
 * for source 2, when the input exists; otherwise the DERIVED item.
 */
void StateFFPTransVSMaterialColor(ZarnOperand *out, StateFFPTransVSContext *ctx,
                                  uint32 source, uint32 item);

/* The unit vector from the vertex towards the light, 1 / distance in w. */
void StateFFPTransVSLightVector(ZarnOperand *out, StateFFPTransVSContext *ctx,
                                uint32 type, uint32 light);

/*
 * 1 / (a0 + a1 d + a2 d^2) closer than the light's range, 0 at or beyond
 * it, in every lane.
 */
void StateFFPTransVSAttenuation(ZarnOperand *out, StateFFPTransVSContext *ctx,
                                uint32 type, uint32 light);

/*
 * value (destination and first source, under its own mask) times the
 * light's attenuation and, for a spot light, its spot factor; nothing for
 * a directional light.
 */
void StateFFPTransVSAttenuate(StateFFPTransVSContext *ctx, uint32 type,
                              uint32 light, ZarnOperand value);

/*
 * Adds one light's ambient, diffuse and Blinn specular terms to the
 * sums, then empties the per-light caches.
 */
void StateFFPTransVSLight(StateFFPTransVSContext *ctx, uint32 type, uint32 light);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <initializer_list>

/* Operand helpers of the generator's sections. */
namespace stateFFPTransVS {

/* The operand's c-th lane in all four. */
inline ZarnOperand
Lane(ZarnOperand op, uint32 c)
{
   return ZarnOperand_Replicate(op, c);
}

/* A float immediate of one to four values. */
inline ZarnOperand
Vector(ZarnEmitter *builder, std::initializer_list<float> values)
{
   return ZarnEmit_ImmFloat(builder, values.begin(), uint32(values.size()));
}

} // namespace stateFFPTransVS
#endif

#endif /* STATE_FFP_TRANS_VS_INT_H */
