/*
 * kvrHardUngrabFilter.h --
 *
 *    The hard-ungrab chord: pressing the hot-key prefix modifiers and
 *    letting go of them without typing anything else releases the grab.
 *    When the prefix needs no modifier down, the prefix with Escape is
 *    offered as a key binding instead.
 */

#ifndef KVR_HARD_UNGRAB_FILTER_H
#define KVR_HARD_UNGRAB_FILTER_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Takes a new hot-key prefix (modifier match states) and the core's
 * allow-keyboard-ungrab preference; sets binding list 2 to match.
 */
void KVRHardUngrabFilter_SetHotkey(const uint8 prefix[4]);

#ifdef __cplusplus
}
#endif

#endif /* KVR_HARD_UNGRAB_FILTER_H */
