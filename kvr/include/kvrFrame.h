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

/* The deferred-work bit whose drain runs the frame. */
#define KVR_FRAME_DEFERRED_BIT      2

/*
 * Power-on reads the rates from the core configuration; with
 * kvr.alwaysMaxFramerate a periodic callback asks for frames at the
 * maximum rate until power-off. Core thread.
 */
void KVRFrame_PowerOn(void);
void KVRFrame_PowerOff(void);

/* Asks for a frame at the current compositing rate. Any thread. */
void KVRFrame_Request(void);
/* Asks for a frame at once. */
void KVRFrame_RequestImmediate(void);
/* Turns a watcher slot on or off; the rate follows the active slots. */
void KVRFrame_SetWatching(uint32 slot, Bool on);
/* Asks for a frame after the coalescing delay, unless one is due sooner. */
void KVRFrame_RequestCoalesced(void);
/* A frame event of the host window system; ignored with kvr.ignoreHostFrames. */
void KVRFrame_HostFrame(void);
/* Whether any watcher is active (TRUE when watching checks are off); one slot. */
Bool KVRFrame_IsWatching(void);
Bool KVRFrame_IsSlotWatching(uint32 slot);

/*
 * The frame: flushes the VNC client's damage into the screens, then under
 * kvrLock composes the dirty screens, gives each active watcher its
 * per-frame step and clears the composed damage. Core thread.
 */
void KVRFrame_Tick(void);

#ifdef __cplusplus
}
#endif

#endif /* KVR_FRAME_H */
