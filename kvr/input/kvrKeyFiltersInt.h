/*
 * kvrKeyFiltersInt.h --
 *
 *    The key-binding stages of the filter chain as the chain's tables
 *    call them: each stage's filter and its power-on and power-off, all
 *    run under kvrInputLock. Tests drive the stages through these too.
 */

#ifndef KVR_KEY_FILTERS_INT_H
#define KVR_KEY_FILTERS_INT_H

#include "kvrInputState.h"
#include "vm_basic_types.h"

/* Stage 4, the quote chord. */
Bool KVRChordFilterStage(KVRInputState *state);
void KVRChordFilterPowerOn(void);
void KVRChordFilterPowerOff(void);

/* Stage 5, the hard-ungrab chord. */
Bool KVRHardUngrabFilterStage(KVRInputState *state);
void KVRHardUngrabFilterPowerOn(void);
void KVRHardUngrabFilterPowerOff(void);

/* Stage 6, the remapper, with its key-state lists. */
Bool KVRRemapperStage(KVRInputState *state);
void KVRRemapperPowerOn(void);
void KVRRemapperPowerOff(void);

/* Stage 7, the delayed modifiers, and stage 9, the eaten modifiers. */
Bool KVRDelayedModFilterStage(KVRInputState *state);
void KVRDelayedModFilterPowerOn(void);
void KVRDelayedModFilterPowerOff(void);
Bool KVREatKeysFilterStage(KVRInputState *state);
void KVREatKeysFilterPowerOn(void);
void KVREatKeysFilterPowerOff(void);

/* Stage 8, the key-code substitutions. */
Bool KVRInputMappingStage(KVRInputState *state);
void KVRInputMappingPowerOn(void);
void KVRInputMappingPowerOff(void);

/* Stage 12, the Caps Lock release delay. */
Bool KVRCapsLockDelayStage(KVRInputState *state);
void KVRCapsLockDelayPowerOn(void);
void KVRCapsLockDelayPowerOff(void);

/*
 * The modifiers (modifier byte) that match states require down: per pair,
 * the left key when it must be down, or when either key may be the one
 * down and the right key is not free; the right key likewise.
 */
uint8 KVRInputRequiredModifiers(const uint8 states[4]);

/* The bits of a modifier byte in binding order: Control, Shift, Alt, GUI, left before right. */
extern const uint8 kvrModifierPairOrder[8];

/* The modifier byte of the device entries (0x2/0x4) of a state that are down. */
uint8 KVRInputDeviceModifiers(const KVRInputState *state, Bool skipChord);

/* The hard-ungrab callback: a hard ungrab under kvrLock. */
void KVRHardUngrabFilterUngrab(void *data);

#endif /* KVR_KEY_FILTERS_INT_H */
