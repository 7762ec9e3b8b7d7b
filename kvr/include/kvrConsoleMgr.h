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
void KVRConsoleMgr_SoftUngrab(void);
/* A console grab at the grab point in the window, a motion grab, a seamless grab. */
void KVRConsoleMgr_ConsoleGrab(uint32 windowId);
void KVRConsoleMgr_MotionGrab(uint32 windowId);
void KVRConsoleMgr_OmbrelGrab(void);
/* Starts (TRUE) or ends a grab release. */
void KVRConsoleMgr_Release(Bool start);
/* The hot-key prefix in binding codes, in the order Control, Shift, Alt, GUI. */
void KVRConsoleMgr_SetHotkey(const uint8 prefix[4]);
void KVRConsoleMgr_SetCursorGrabAllowed(Bool allowed);
void KVRConsoleMgr_SetAllowButtonDownMotionUngrab(Bool allowed);
/* The host cursor's scale in a seamless grab; the caller holds kvrInputLock. */
void KVRConsoleMgr_SetOmbrelHostCursorScale(double scale);
/* Preferences 3 and 7 of the control channel. */
void KVRConsoleMgr_SetAllowKeyboardUngrab(Bool allowed);
void KVRConsoleMgr_SetHostShortcutsEnabled(Bool enabled);
void KVRConsoleMgr_ReleaseAllKeys(void);
void KVRConsoleMgr_DropDelayedModKeys(void);
/* The modifier byte of eight flags in the control channel's order. */
uint8 KVRConsoleMgr_ModifierMask(const Bool flags[8]);
/* A key the user interface sends while input is grabbed; key 0 is ignored. */
void KVRConsoleMgr_KBLRSendKey(uint32 key, uint8 value);
void KVRConsoleMgr_UpdateMouseInWindow(Bool inWindow);
/* The guest's LEDs and the typematic rates in effect. */
void KVRConsoleMgr_SetLEDs(uint32 leds);
void KVRConsoleMgr_SetTypematicRates(uint32 delayUs, uint32 periodUs);
/* Eight eat-key flags, one per modifier in the order of the modifier byte. */
void KVRConsoleMgr_SetEatKeys(const Bool eatKeys[8]);

#ifdef __cplusplus
}
#endif

#endif /* KVR_CONSOLE_MGR_H */
