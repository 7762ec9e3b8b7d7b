/*
 * kvrInput.h --
 *
 *    The input core and the input sources. A source is one producer of
 *    input (the host keyboard, the host mouse, the seamless-mode mouse, an
 *    injected key stroke, a connected console); it keeps the full state of
 *    what it holds and posts it. The core merges each posting with the
 *    last states of the other sources of the same type, drains the merged
 *    states through the filter chain on the core thread's poll loop and
 *    hands them, each when it is due, to the role, which turns them into
 *    guest events with the dispatch operations below.
 *
 *    kvrInputLock (in the core's lock set) guards the stages, the source
 *    table and the key bindings; the chain always runs under it.
 */

#ifndef KVR_INPUT_H
#define KVR_INPUT_H

#include "kvrInputState.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Source ids. */
#define KVR_INPUT_SOURCE_HOST_KEYBOARD   0
#define KVR_INPUT_SOURCE_HOST_MOUSE      1
#define KVR_INPUT_SOURCE_FIXED_KEYBOARD  2
#define KVR_INPUT_SOURCE_FIXED_POINTER   3
#define KVR_INPUT_SOURCE_INJECTED_KEYS   4
#define KVR_INPUT_SOURCE_GRAB_POINTER    5
#define KVR_INPUT_SOURCE_OMBREL_MOUSE    6
#define KVR_INPUT_SOURCE_DYNAMIC_KEYBOARD 7   /* takes the first free id of 7-46 */
#define KVR_INPUT_SOURCE_DYNAMIC_POINTER 47   /* takes the first free id of 47-86 */
#define KVR_INPUT_SOURCE_CONSOLE_KEYBOARD 88
#define KVR_INPUT_SOURCE_CONSOLE_POINTER 89
#define KVR_INPUT_MAX_SOURCES            90

/* Queue limits. */
#define KVR_INPUT_INCOMING_MAX  2048
#define KVR_INPUT_OUTGOING_MAX  256

typedef struct KVRInputSource {
   uint32 id;
   uint32 type;            /* KVRInputType */
   KVRInputState *state;   /* the source's own state, on the heap */
} KVRInputSource;

/* What was last dispatched to the guest; the role keeps it. */
typedef struct KVRInputTracker {
   KVRInputState last;
   uint8 valid;
} KVRInputTracker;

/*
 * A filter stage: TRUE keeps the state, possibly rewritten or turned into
 * an overflow chain of several states; FALSE drops it.
 */
typedef Bool (*KVRInputStage)(KVRInputState *state);

typedef void (*KVRInputKeyCallback)(KVRKey key, Bool down);
typedef void (*KVRInputPointerCallback)(const KVRPointerEvent *event);


/* The core. Core thread, during the core thread's power-on and power-off. */
void KVRInput_PowerOn(void);
void KVRInput_PowerOff(void);

/* While paused the drain does nothing; unpausing schedules one. */
void KVRInput_SetPaused(Bool paused);

/* Merges a source's new state with the other sources' and queues it. */
void KVRInput_PostSourceState(KVRInputSource *source);

/*
 * The monotonic time in microseconds since which an incoming state has
 * waited for the drain, or 0 when none waits: the grab engine's
 * input-stall test.
 */
uint64 KVRInput_GetStallTimeUS(void);

/* The seamless-mode mouse (source 6). */
void KVRInput_CreateOmbrelMouseSource(void);
void KVRInput_DestroyOmbrelMouseSource(void);
void KVRInput_SendOmbrelMouseEvent(const KVRPointerEvent *event);

/*
 * Binding conditions. A modifier match state is one byte per pair in the
 * order Control, Shift, Alt, GUI: 0x1 the left key down (clear: up), 0x2
 * the left key does not matter, 0x4 the right key down, 0x8 the right key
 * does not matter, 0x10 left and right are interchangeable. Lock
 * conditions, for Num, Caps and Scroll Lock: 1 on, 2 off, else either.
 */
Bool KVRInput_ModifierStatesMatch(const uint8 states[4], uint8 modifiers);
Bool KVRInput_LockStatesMatch(const uint32 lockStates[3]);


/* Sources. Core thread. */

/* NULL when a dynamic range is full or the id is not a source id. */
KVRInputSource *KVRInputSource_Create(uint32 id, uint32 type);
void KVRInputSource_Destroy(KVRInputSource *source);
/* Posts a key change; withRightAlt holds Right Alt around it. */
void KVRInputSource_PostKey(KVRInputSource *source, KVRKey key, Bool down,
                            Bool withRightAlt, uint32 flags);
void KVRInputSource_PostPointer(KVRInputSource *source, const KVRPointerEvent *event,
                                uint32 deviceFlags);
/* Posts the source's state as the caller left it. */
void KVRInputSource_Post(KVRInputSource *source);

void KVRInputSource_InitTracker(KVRInputTracker *tracker);
void KVRInputSource_ResetTracker(KVRInputTracker *tracker);
/*
 * Calls back for every key change against what was sent last: releases
 * first (modifiers after the other keys), then presses, each in list
 * order. A repeat entry is always sent as a further press.
 */
void KVRInputSource_DispatchKeyChanges(KVRInputTracker *tracker, const KVRInputState *state,
                                       KVRInputKeyCallback callback);
/*
 * Calls back at most once with the pointer event of a state, taking its
 * one-shot parts out of it. A relative state gives an event only with
 * sendRelative; an absolute one only when its screen exists, in desktop
 * coordinates. The tracker is not used.
 */
void KVRInputSource_DispatchPointer(KVRInputTracker *tracker, KVRInputState *state,
                                    KVRInputPointerCallback callback, Bool sendRelative);

#ifdef __cplusplus
}
#endif

#endif /* KVR_INPUT_H */
