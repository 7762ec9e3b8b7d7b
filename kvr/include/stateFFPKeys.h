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

#ifdef __cplusplus
}
#endif

#endif /* STATE_FFP_KEYS_H */
