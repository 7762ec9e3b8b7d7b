/*
 * kvrFrame.h --
 *
 *    Frame-rate control: producers of screen changes ask for frames, and
 *    the core composes at most one per frame interval, at a rate chosen
 *    from the set of active frame watchers.
 */

#ifndef KVR_FRAME_H
#define KVR_FRAME_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Watcher slots. */
#define KVR_FRAME_WATCH_STOP_SCREEN 0   /* the guest stop-screen detector */
#define KVR_FRAME_WATCH_SCREENSHOT  1
#define KVR_FRAME_WATCH_WINDOWS     2   /* the window compositor */
#define KVR_FRAME_WATCH_RECORDER    3
#define KVR_FRAME_WATCH_VNC_SERVER  4
#define KVR_FRAME_WATCH_VMDB_FENCE  6   /* the database window fences */
#define KVR_FRAME_NUM_WATCHERS      9

/* Asks for a frame at the current compositing rate. */
void KVRFrame_Request(void);
/* Asks for a frame at once. */
void KVRFrame_RequestImmediate(void);
/* Turns a watcher slot on or off; the rate follows the active slots. */
void KVRFrame_SetWatching(uint32 slot, Bool on);

/*
 * The frame: under kvrLock, composes the dirty screens and gives each
 * active watcher its per-frame step, then clears the composed damage.
 * Core thread.
 */
void KVRFrame_Tick(void);

#ifdef __cplusplus
}
#endif

#endif /* KVR_FRAME_H */
