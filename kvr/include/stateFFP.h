/*
 * stateFFP.h --
 *
 *    The parts of the fixed-function emulation that the 3D shim keeps per
 *    legacy context: the shader keys of the three generated or translated
 *    programs, the state-reference block of a compiled program and the
 *    cache of derived matrices, with the operations the shim calls on
 *    them. Keys are hashed and compared as byte strings over the length
 *    they state themselves, so every byte not named stays zero.
 */

#ifndef STATE_FFP_H
#define STATE_FFP_H

#include <stddef.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The vertex key; its last 16 bytes are the geometry part. */
typedef struct StateFFPVSKey {
   uint8 flags;              /* fog, specular, projective fog, pixel fog mode */
   uint8 projectedMask;
   uint8 spare0[2];
   uint32 ffpBits;           /* generated vertex programs only */
   uint8 texCoordStageMask;
   uint8 lightTypeCounts;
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

/* Packed to 116 bytes: psBits sits at 0, the rest are 32-bit words. */
typedef struct __attribute__((packed, aligned(4))) StateFFPPSKey {
   uint64 psBits;
   uint32 psId;              /* ~0: generated */
   uint32 contextId;
   uint32 vsFlags;
   uint32 stage[8][3];
} StateFFPPSKey;

/* The key context of one legacy context: the vertex key, then the pixel key. */
typedef struct StateFFPShaderKeys {
   StateFFPVSKey vs;
   StateFFPPSKey ps;
} StateFFPShaderKeys;

#define STATE_FFP_VS_KEY_GS_OFFSET 184

/* The derived matrices of a context; dirty bit i: matrix i is stale. */
typedef struct StateFFPMatrixCache {
   uint32 dirty;
   float matrices[7][16];    /* WV, VP, WVP, NORMAL, NORMAL1-3 */
} StateFFPMatrixCache;

#define STATE_REF_MAX_ENTRIES 184

typedef struct StateRefEntry {
   uint32 kind;
   uint32 item;
   uint32 index;
} StateRefEntry;

typedef struct StateRefDefinedConst {
   uint32 reg;
   float value[4];
} StateRefDefinedConst;

/* The state references of one program and the guest constants it reads. */
typedef struct StateRefBlock {
   StateRefEntry entries[STATE_REF_MAX_ENTRIES];
   uint32 count;
   uint32 nextSlot;
   uint32 floatMin, floatMax;
   uint32 slotMin, slotMax;
   uint32 intMin, intMax;
   uint32 boolMin, boolMax;
   uint32 usage;
   uint32 definedCount;
   StateRefDefinedConst *definedConsts;
} StateRefBlock;

/* Stores the context id in both keys and in the geometry part. */
void StateFFP_SetKeyContext(StateFFPShaderKeys *keys, uint32 contextId);

/* Hash and equality of the three program caches. */
uint64 StateFFP_HashVSKey(const StateFFPVSKey *key);
uint64 StateFFP_HashGSKey(const StateFFPVSKey *key);
uint64 StateFFP_HashPSKey(const StateFFPPSKey *key);
Bool StateFFP_CompareVSKey(const StateFFPVSKey *a, const StateFFPVSKey *b);
Bool StateFFP_CompareGSKey(const StateFFPVSKey *a, const StateFFPVSKey *b);
Bool StateFFP_ComparePSKey(const StateFFPPSKey *a, const StateFFPPSKey *b);

/* Zeroes the cache and marks all seven matrices stale; answers 0. */
int StateRef_InitMatrixCache(StateFFPMatrixCache *cache);
/* Releases the defined-constant list, if any. */
void StateRef_Free(StateRefBlock *block);

#ifdef __cplusplus
}
#endif

#endif /* STATE_FFP_H */
