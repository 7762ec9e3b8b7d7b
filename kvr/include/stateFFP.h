/*
 * stateFFP.h --
 *
 *    The parts of the fixed-function emulation that the 3D shim keeps per
 *    legacy context: the shader keys of the three generated or translated
 *    programs (stateFFPKeys.h), the state-reference block of a compiled
 *    program and the cache of derived matrices (stateRef.h), with the
 *    operations the shim calls on the keys.
 */

#ifndef STATE_FFP_H
#define STATE_FFP_H

#include "vm_basic_types.h"
#include "stateFFPKeys.h"
#include "stateRef.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stores the context id in both keys and in the geometry part. */
void StateFFP_SetKeyContext(StateFFPShaderKeys *keys, uint32 contextId);

/* Hash and equality of the three program caches. */
uint64 StateFFP_HashVSKey(const StateFFPVSKey *key);
uint64 StateFFP_HashGSKey(const StateFFPVSKey *key);
uint64 StateFFP_HashPSKey(const StateFFPPSKey *key);
Bool StateFFP_CompareVSKey(const StateFFPVSKey *a, const StateFFPVSKey *b);
Bool StateFFP_CompareGSKey(const StateFFPVSKey *a, const StateFFPVSKey *b);
Bool StateFFP_ComparePSKey(const StateFFPPSKey *a, const StateFFPPSKey *b);

#ifdef __cplusplus
}
#endif

#endif /* STATE_FFP_H */
