/*
 * kvrKeyBindingMgrInt.h --
 *
 *    What the key-binding manager and its hooked-key reader share.
 */

#ifndef KVR_KEY_BINDING_MGR_INT_H
#define KVR_KEY_BINDING_MGR_INT_H

#include "kvrKeyBindingMgr.h"
#include "vmdbCtx.h"

/* Appends a record read from outside; FALSE, with a warning, when the list is full. */
Bool KVRKeyBindingMgrTryAdd(const KVRKeyBinding *record, uint32 list,
                            KVRKeyBindingCallback function, void *argument, Bool queued);

/*
 * The hooked keys: reads "uiHookedKeys/keylist" into list 0, with their
 * argument strings in the next bank; FreeOtherBank frees the strings of
 * the bank not in use, FreeBanks both.
 */
void KVRKeyHook_Read(VmdbCtx *ctx);
void KVRKeyHook_FreeOtherBank(void);
void KVRKeyHook_FreeBanks(void);

#define KVR_KEY_HOOK_MAX 100
#define KVR_KEY_HOOK_LIST_MAX 1000

#endif /* KVR_KEY_BINDING_MGR_INT_H */
