/*
 * stateFFPKeys.h --
 *
 *    The shader keys of a legacy 3D context: compact records of exactly
 *    the state that its generated or translated vertex, geometry and
 *    pixel programs depend on. The shim keeps the vertex key (whose last
 *    16 bytes are the geometry part) directly followed by the pixel key;
 *    both are zero when the context is created. Keys are hashed and
 *    compared as byte strings over the length they state themselves, so
 *    every byte not named stays zero. Multi-byte fields are little-endian.
 */

#ifndef STATE_FFP_KEYS_H
#define STATE_FFP_KEYS_H

#include <stddef.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The vertex key (200 bytes); its last 16 bytes are the geometry part. */
typedef struct StateFFPVSKey {
   uint8 flags;              /* fog, specular, projective fog, pixel fog mode */
   uint8 projectedMask;      /* bit s: stage s's coordinates are projected */
   uint8 spare0[2];
   uint32 ffpBits;           /* generated vertex programs only */
   uint8 texCoordStageMask;
   uint8 lightTypeCounts;    /* bits 0-3 point lights, 4-7 point + spot2 */
   uint8 clipFlags;          /* bit 0 transformed, bits 1-6 clip planes */
   uint8 spare1;
   uint32 vsId;              /* ~0: generated */
   uint32 contextId;
   uint32 stageTexCoord[8];
   uint32 declElement[31];
   uint8 spare2[8];
   /* Geometry part. */
   uint64 wrapMask;
   uint8 gsFlags;            /* primitive class, point sprite, point expand */
   uint8 spare3[3];
   uint32 gsContextId;
} StateFFPVSKey;

/* The pixel key, packed to 116 bytes: psBits at 0, then 32-bit words. */
typedef struct __attribute__((packed, aligned(4))) StateFFPPSKey {
   uint64 psBits;
   uint32 psId;              /* ~0: generated */
   uint32 contextId;
   uint32 vsFlags;
   uint32 stage[8][3];       /* ops and arguments; third word: colour-key format */
} StateFFPPSKey;

/* The key context of one legacy context: the vertex key, then the pixel key. */
typedef struct StateFFPShaderKeys {
   StateFFPVSKey vs;
   StateFFPPSKey ps;
} StateFFPShaderKeys;

#define STATE_FFP_VS_KEY_GS_OFFSET 184
#define STATE_FFP_VS_KEY_GS_SIZE   16
#define STATE_FFP_KEY_SHORT_SIZE   20   /* the length with a shader bound */
#define STATE_FFP_MAX_DECL_ELEMENTS 31  /* elements a vertex key holds */

/* StateFFPVSKey.flags (copied into StateFFPPSKey.vsFlags). */
#define STATE_FFP_VS_FOG_ENABLE      0x1u
#define STATE_FFP_VS_SPECULAR_ENABLE 0x2u
#define STATE_FFP_VS_FOG_PROJECTIVE  0x4u  /* fog depth from w, not z */
#define STATE_FFP_VS_PIXEL_FOG_SHIFT 3     /* two bits: the fog code */

/* Fog codes of the fog-mode fields. */
#define STATE_FFP_FOG_NONE   0
#define STATE_FFP_FOG_LINEAR 1
#define STATE_FFP_FOG_EXP    2
#define STATE_FFP_FOG_EXP2   3

/* StateFFPVSKey.ffpBits, kept only for generated vertex programs. */
#define STATE_FFP_DECL_COUNT_MASK      0x1Fu
#define STATE_FFP_VERTEX_FOG_SHIFT     5
#define STATE_FFP_VERTEX_BLEND_SHIFT   7
#define STATE_FFP_LIGHTING             (1u << 9)
#define STATE_FFP_NORMALIZE_NORMALS    (1u << 10)
#define STATE_FFP_LOCAL_VIEWER         (1u << 11)
#define STATE_FFP_POINT_SCALE          (1u << 12)
#define STATE_FFP_LIGHT_COUNT_SHIFT    13  /* four bits */
#define STATE_FFP_AMBIENT_SOURCE_SHIFT 17  /* two bits each */
#define STATE_FFP_DIFFUSE_SOURCE_SHIFT 19
#define STATE_FFP_SPECULAR_SOURCE_SHIFT 21
#define STATE_FFP_EMISSIVE_SOURCE_SHIFT 23
/*
 * The declaration had more elements than the key holds: the first 31 are
 * keyed, and the vertex program generator refuses the key.
 */
#define STATE_FFP_DECL_OVERFLOW        (1u << 25)

/* StateFFPVSKey.clipFlags. */
#define STATE_FFP_TRANSFORMED       0x1u
#define STATE_FFP_CLIP_PLANE_SHIFT  1   /* six bits */

/* StateFFPVSKey.stageTexCoord[s]. */
#define STATE_FFP_TEXCOORD_INDEX_MASK 0x7u
#define STATE_FFP_TEXTRANSFORM_SHIFT  3  /* four bits */
#define STATE_FFP_TEXCOORDGEN_SHIFT   7  /* three bits */

/* StateFFPVSKey.gsFlags. */
#define STATE_FFP_PRIMITIVE_CLASS_MASK 0x3u
#define STATE_FFP_POINT_SPRITE         0x4u
#define STATE_FFP_POINT_EXPAND         0x8u

/* Primitive classes. */
#define STATE_FFP_CLASS_NONE      0
#define STATE_FFP_CLASS_POINTS    1
#define STATE_FFP_CLASS_LINES     2
#define STATE_FFP_CLASS_TRIANGLES 3

/* StateFFPPSKey.psBits. */
#define STATE_FFP_ALPHA_FUNC_MASK    0x7ull
#define STATE_FFP_GAMMA_OUTPUT       0x8ull
#define STATE_FFP_FLAT_SHADE         0x10ull
#define STATE_FFP_SAMPLER_KIND_SHIFT 5   /* three bits per sampler, 16 */
#define STATE_FFP_STAGE_COUNT_SHIFT  53  /* four bits */
#define STATE_FFP_PS_SAMPLERS        16

/* Sampler kinds. */
#define STATE_FFP_SAMPLER_NONE   0
#define STATE_FFP_SAMPLER_2D     1
#define STATE_FFP_SAMPLER_VOLUME 2
#define STATE_FFP_SAMPLER_CUBE   3
#define STATE_FFP_SAMPLER_DEPTH  4   /* sampled with comparison */

/*
 * StateFFPPSKey.stage[s]: word 0 the colour operation and its arguments
 * with the alpha operation, word 1 the alpha arguments and the colour-key
 * enable, word 2 the colour-key surface format.
 */
#define STATE_FFP_STAGE_COLOROP_SHIFT   0   /* five bits */
#define STATE_FFP_STAGE_COLORARG0_SHIFT 5   /* six bits each */
#define STATE_FFP_STAGE_COLORARG1_SHIFT 11
#define STATE_FFP_STAGE_COLORARG2_SHIFT 17
#define STATE_FFP_STAGE_ALPHAOP_SHIFT   23  /* five bits */
#define STATE_FFP_STAGE_ALPHAARG0_SHIFT 0   /* word 1, six bits each */
#define STATE_FFP_STAGE_ALPHAARG1_SHIFT 6
#define STATE_FFP_STAGE_ALPHAARG2_SHIFT 12
#define STATE_FFP_STAGE_COLOR_KEY       (1u << 18)  /* word 1 */

#ifdef __cplusplus
}
#endif

#endif /* STATE_FFP_KEYS_H */
