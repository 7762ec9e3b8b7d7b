/*
 * stateRefInt.h --
 *
 *    What the evaluation and the dump of state references share.
 */

#ifndef STATE_REF_INT_H
#define STATE_REF_INT_H

#include "stateRef.h"

/* Evaluates one reference into out by its kind. */
void StateRefEvalEntry(const StateRefEntry *entry,
                       const LegacyContextState *state,
                       const StateFFPShaderKeys *keys,
                       StateFFPMatrixCache *cache, float out[4]);

#endif /* STATE_REF_INT_H */
