/*
 * kvrRemapper.h --
 *
 *    The two filter stages that carry out installed key bindings. The
 *    remapper turns a trigger key, pressed under given modifier and
 *    lock-key conditions, into other keys (a one-to-one mapping) or into a
 *    callback, hides the trigger and, when asked, the modifiers it needs
 *    from the guest while the trigger is held, and restores those
 *    modifiers afterwards. The key-code substitution list replaces one key
 *    code by another in every state.
 *
 *    Everything here is guarded by kvrInputLock; the functions below take
 *    it themselves.
 */

#ifndef KVR_REMAPPER_H
#define KVR_REMAPPER_H

#include "kvrInputState.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The remapper's working form of a state: one record per event. */
typedef enum KVRInputActionType {
   KVR_ACTION_END_OF_STATE = 1,   /* closes one state */
   KVR_ACTION_PRESS = 2,          /* a press event; value 0 a release event */
   KVR_ACTION_HELD = 3,
   KVR_ACTION_REPEAT = 4,         /* keyboard only */
   KVR_ACTION_REL_AXIS = 5,
   KVR_ACTION_ABS_AXIS = 6,
   KVR_ACTION_WHEEL = 7,
   KVR_ACTION_TIP_PRESSURE = 8,
} KVRInputActionType;

typedef struct KVRInputAction {
   uint32 type;
   uint32 stateType;          /* KVRInputType */
   uint32 flags;              /* entry flags, or device flags for axes and the end */
   uint32 screenId;
   KVRKey key;
   uint32 value;
   int32 touchCount;
   KVRTouchContact touches[KVR_INPUT_MAX_TOUCHES];
} KVRInputAction;

/* A callback of a binding; it runs outside the input lock. */
typedef void (*KVRRemapperCallback)(void *data);

/* Identifies an installed mapping; 0 is never handed out. */
typedef uint32 KVRRemapperHandle;

/*
 * Installs a mapping that, while the trigger is held under the
 * conditions, hides it and the modifiers it needs and holds outModifiers
 * (a modifier byte) and outKey down instead; the trigger's repeats become
 * repeats of outKey.
 */
KVRRemapperHandle KVRRemapper_AddOneToOneMapping(const uint8 modifierStates[4],
                                                 const uint32 lockStates[3],
                                                 KVRKey triggerKey, uint32 stateType,
                                                 uint8 outModifiers, KVRKey outKey);
/*
 * Installs a mapping that calls back once per press of its trigger: from
 * deferred work when queued, else from the poll loop. With consume the
 * trigger and the modifiers it needs are hidden from the guest.
 */
KVRRemapperHandle KVRRemapper_AddCallbackMapping(const uint8 modifierStates[4],
                                                 const uint32 lockStates[3],
                                                 KVRKey triggerKey, uint32 stateType,
                                                 Bool queued, KVRRemapperCallback callback,
                                                 void *callbackData, Bool consume);
void KVRRemapper_RemoveMapping(KVRRemapperHandle handle);
/* Deferred work: runs the queued callbacks in order, without the input lock. */
void KVRRemapper_RunQueuedCallbacks(void);

/*
 * Substitutes to for from in every state of the type; to equal to from
 * removes the substitution.
 */
void KVRInputMapping_Set(uint32 stateType, KVRKey from, KVRKey to);

#ifdef __cplusplus
}
#endif

#endif /* KVR_REMAPPER_H */
