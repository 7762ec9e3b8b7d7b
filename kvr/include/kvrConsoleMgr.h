/*
 * kvrConsoleMgr.h --
 *
 *    The console manager: window definitions and input settings go to the
 *    local window builder and input pipeline, or, with a console session
 *    to a peer display process, to that peer.
 */

#ifndef KVR_CONSOLE_MGR_H
#define KVR_CONSOLE_MGR_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SWBWindowInfo SWBWindowInfo;
typedef struct SWBWindow SWBWindow;
typedef struct KVRKeyBinding KVRKeyBinding;

/* Most input mappings kept for a console that has not connected yet. */
#define KVR_CONSOLE_MAX_PENDING_MAPPINGS 100

void KVRConsoleMgr_DefineWindow(const SWBWindowInfo *window);
void KVRConsoleMgr_DestroyWindow(SWBWindow *window);
void KVRConsoleMgr_SetInputMappings(const KVRKeyBinding *bindings, uint32 count);
void KVRConsoleMgr_HardUngrab(void);
/* Eight eat-key flags, one per modifier in the order of the modifier byte. */
void KVRConsoleMgr_SetEatKeys(const Bool eatKeys[8]);

#ifdef __cplusplus
}
#endif

#endif /* KVR_CONSOLE_MGR_H */
