/*
 * kvrHostKey.h --
 *
 *    Send-host-keys bindings: when the trigger fires, the binding's keys
 *    are typed into the host X server instead of the guest, optionally
 *    after releasing the grab. Each binding is a callback mapping of the
 *    remapper. Core thread.
 */

#ifndef KVR_HOST_KEY_H
#define KVR_HOST_KEY_H

#include "kvrRemapper.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KVR_HOST_KEY_MAX_BINDINGS 100

void KVRHostKey_PowerOn(void);
void KVRHostKey_PowerOff(void);
/* More than KVR_HOST_KEY_MAX_BINDINGS at once is a broken invariant. */
KVRRemapperHandle KVRHostKey_AddBinding(const uint8 modifierStates[4],
                                        const uint32 lockStates[3], KVRKey triggerKey,
                                        uint8 outModifiers, KVRKey outKey,
                                        Bool notConsuming, Bool ungrabFirst);
/* A handle that is not registered is ignored. */
void KVRHostKey_RemoveBinding(KVRRemapperHandle handle);

#ifdef __cplusplus
}
#endif

#endif /* KVR_HOST_KEY_H */
