/*
 * kvrModifierFilters.h --
 *
 *    The stages that decide when modifier keys reach the guest: the quote
 *    chord, which marks the keys typed after a chord so that no binding
 *    acts on them; the modifier delay, which holds back modifiers that
 *    bindings use until it is clear whether a binding takes them; the same
 *    delay for eaten modifiers, which are swallowed when pressed and
 *    released on their own; and the Caps Lock release delay.
 *
 *    All of it is guarded by kvrInputLock; the setters take it.
 */

#ifndef KVR_MODIFIER_FILTERS_H
#define KVR_MODIFIER_FILTERS_H

#include "kvrInputState.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the quote chord (modifier match states and key), or turns it off. */
void KVRChordFilter_SetChord(Bool enable, const uint8 states[4], KVRKey key);

/* The modifiers (modifier byte) the delay stage may hold back. */
void KVRDelayedModFilter_SetDelayableMods(uint8 mask);
/* The eaten modifiers (modifier byte). */
void KVRDelayedModFilter_SetEatKeys(uint8 mask);
/*
 * The modifiers held back now are never sent: a shortcut of the user
 * interface took them. They stay out until released or pressed again.
 */
void KVRDelayedModFilter_DropDelayedModKeys(void);

#ifdef __cplusplus
}
#endif

#endif /* KVR_MODIFIER_FILTERS_H */
