/*
 * kvrInputState.h --
 *
 *    The input state: the one value that travels through the input
 *    pipeline, a snapshot of what one class of device holds at one moment.
 *    A keyboard state lists the keys that are down; a pointer state lists
 *    the buttons and pen switches that are down and carries the position,
 *    the wheels, the pen pressure and up to eight touch contacts.
 *
 *    A state is a value that its embedder owns and copies. Its key list is
 *    a singly linked list threaded through 20 slots in insertion order. A
 *    state may head an overflow chain of further heap blocks that follow
 *    it logically; the chain belongs to the state that points to it and a
 *    copy never shares it.
 */

#ifndef KVR_INPUT_STATE_H
#define KVR_INPUT_STATE_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef KVR_KEY_DEFINED
#define KVR_KEY_DEFINED
/* A HID usage and its usage page, packed as (usage << 16) | page. */
typedef uint32 KVRKey;
#endif

#define KVR_INPUT_NONE          0xFFFFFFFFu  /* no index, screen or window */
#define KVR_INPUT_MAX_KEYS      20
#define KVR_INPUT_MAX_TOUCHES   8

typedef enum KVRInputType {
   KVR_INPUT_KEYBOARD = 0,
   KVR_INPUT_POINTER = 1,
} KVRInputType;

/* Entry flags and device flags share one bit space. */
#define KVR_INPUT_FLAG_DEAD           0x1u      /* removed at the next normalisation */
#define KVR_INPUT_FLAG_DEVICE         0x2u      /* posted by the host devices */
#define KVR_INPUT_FLAG_LOCAL          0x4u      /* also counts as device-originated */
#define KVR_INPUT_FLAG_OMBREL         0x40u     /* the seamless-mode mouse */
#define KVR_INPUT_FLAG_CONSOLE        0x80u     /* forwarded from a connected console */
#define KVR_INPUT_FLAG_REMAPPED       0x100u    /* a key mapping was active */
#define KVR_INPUT_FLAG_CHORD          0x200u    /* part of a watched key-binding chord */
#define KVR_INPUT_FLAG_NOT_WINDOW     0x400u    /* coordinates are desktop or screen ones */
#define KVR_INPUT_FLAG_UNGRAB_RELEASE 0x800u    /* all keys released by an ungrab */
#define KVR_INPUT_FLAG_GRAB           0x1000u   /* pointer event of a grab */
#define KVR_INPUT_FLAG_TOUCH          0x2000u   /* the state carries touch contacts */
#define KVR_INPUT_FLAG_REPEAT         0x8000u   /* typematic repeat of a held key */
#define KVR_INPUT_FLAG_PRESS          0x10000u  /* went down in this very state */

/* Touch contact flag: the primary contact. */
#define KVR_TOUCH_PRIMARY             0x20000u

/* Keys the pipeline names. */
#define KVR_KEY_PAGE_KEYBOARD 0x7u
#define KVR_KEY_PAGE_BUTTON   0x9u
#define KVR_KEY_ESCAPE        0x290007u
#define KVR_KEY_CAPS_LOCK     0x390007u
#define KVR_KEY_SCROLL_LOCK   0x470007u
#define KVR_KEY_PAUSE         0x480007u
#define KVR_KEY_NUM_LOCK      0x530007u
#define KVR_KEY_LEFT_CONTROL  0xe00007u
#define KVR_KEY_LEFT_SHIFT    0xe10007u
#define KVR_KEY_LEFT_ALT      0xe20007u
#define KVR_KEY_LEFT_GUI      0xe30007u
#define KVR_KEY_RIGHT_CONTROL 0xe40007u
#define KVR_KEY_RIGHT_SHIFT   0xe50007u
#define KVR_KEY_RIGHT_ALT     0xe60007u
#define KVR_KEY_RIGHT_GUI     0xe70007u
#define KVR_KEY_AXIS_X        0x300001u
#define KVR_KEY_AXIS_Y        0x310001u
#define KVR_KEY_WHEEL         0x380001u
#define KVR_KEY_AC_PAN        0x238000cu
#define KVR_KEY_TIP_PRESSURE  0x30000du
#define KVR_KEY_IN_RANGE      0x32000du
#define KVR_KEY_INVERT        0x3c000du

/* Mouse button n (1-16). */
#define KVR_KEY_BUTTON(n)     (((uint32)(n) << 16) | KVR_KEY_PAGE_BUTTON)

/* Whether a key is one of the eight modifiers; its bit in a modifier byte. */
#define KVR_KEY_IS_MODIFIER(k) \
   (((k) & 0xFFFFu) == KVR_KEY_PAGE_KEYBOARD && ((k) >> 16) >= 0xE0 && ((k) >> 16) <= 0xE7)
#define KVR_MODIFIER_BIT(k)   ((uint8)(1u << (((k) >> 16) - 0xE0)))

/* One key entry. */
typedef struct KVRInputKey {
   KVRKey key;
   uint32 flags;
   uint32 value;    /* 1 down; an entry whose value is 0 is dropped */
} KVRInputKey;

typedef struct KVRInputKeySlot {
   uint32 index;    /* its own position 0-19 */
   uint32 next;     /* the following entry of the list, or KVR_INPUT_NONE */
   uint8 used;
   KVRInputKey key;
} KVRInputKeySlot;

typedef struct KVRTouchContact {
   uint32 flags;    /* KVR_TOUCH_PRIMARY */
   int32 x;
   int32 y;
   uint32 extra;    /* copied with the contact, not interpreted */
   uint32 id;
} KVRTouchContact;

typedef struct KVRInputState {
   uint32 head;                     /* first entry, or KVR_INPUT_NONE */
   uint32 tail;                     /* last entry, or KVR_INPUT_NONE */
   struct KVRInputState *next;      /* the overflow chain, or NULL */
   uint32 type;                     /* KVRInputType */
   uint32 deviceFlags;
   uint64 dueTimeUS;                /* monotonic; 0 at once */
   uint8 absolute;
   int32 x;
   int32 y;
   int8 wheel;
   int8 hWheel;
   uint32 tipPressure;
   KVRInputKeySlot pointerKeys[KVR_INPUT_MAX_KEYS];
   uint32 screenId;                 /* window before coordinate conversion, screen after */
   KVRInputKeySlot keyboardKeys[KVR_INPUT_MAX_KEYS];
   KVRTouchContact touches[KVR_INPUT_MAX_TOUCHES];
   int32 touchCount;
} KVRInputState;

/* Walks the key list of one block; it never follows next. */
typedef struct KVRInputStateIter {
   KVRInputState *state;
   uint32 current;
   uint32 previous;
   uint8 first;
} KVRInputStateIter;

/* A pointer event as devices report it and the role sends it on. */
typedef struct KVRPointerEvent {
   uint8 absolute;
   int32 x;
   int32 y;
   uint16 buttons;      /* bit n is button usage n + 1 */
   int8 wheel;
   int8 hWheel;
   uint32 tipPressure;
   uint8 inRange;
   uint8 invert;
} KVRPointerEvent;

void KVRInput_InitPointerEvent(KVRPointerEvent *event);

/* Records and chains. */
void KVRInputState_Init(KVRInputState *state);
KVRInputState *KVRInputState_Alloc(void);
/* Empties the key list and the one-shot fields; type, device flags and screen stay. */
void KVRInputState_Reset(KVRInputState *state);
/* Frees the chain behind state (not state itself) and clears its link. */
void KVRInputState_FreeOverflow(KVRInputState *state);
/* Frees a heap block with its chain. */
void KVRInputState_Free(KVRInputState *block);

/* TRUE when the key list is empty: motion, wheels and contacts do not count. */
Bool KVRInputState_IsEmpty(const KVRInputState *state);
uint32 KVRInputState_GetType(const KVRInputState *state);

/* Appends an entry; with all 20 slots used it is dropped with a warning. */
void KVRInputState_AddKey(KVRInputState *state, const KVRInputKey *key);
void KVRInputState_SetDeviceFlags(KVRInputState *state, uint32 bits);
void KVRInputState_ClearAbsolute(KVRInputState *state);
void KVRInputKey_Init(KVRInputKey *entry);
void KVRInputKey_SetFlags(KVRInputKey *entry, uint32 bits);
void KVRInputKey_ClearFlags(KVRInputKey *entry, uint32 bits);

/*
 * Iteration. Next answers the next entry or NULL; Remove unlinks the
 * entry Next answered last, and the walk goes on with its successor, so
 * removing during a walk never skips an entry.
 */
void KVRInputStateIter_Init(KVRInputState *state, KVRInputStateIter *iter);
KVRInputKey *KVRInputStateIter_Next(KVRInputStateIter *iter);
void KVRInputStateIter_Remove(KVRInputStateIter *iter);

/* dst becomes src without its chain, its entries packed into slots 0 to n - 1. */
void KVRInputState_Copy(KVRInputState *dst, const KVRInputState *src);
/* A state without keys becomes a copy of other; else a copy goes at the chain's end. */
void KVRInputState_Append(KVRInputState *state, const KVRInputState *other);
/*
 * dst becomes the first chain block, taking the rest of the chain with
 * it; state is left without a chain. FALSE when state has none.
 */
Bool KVRInputState_PopOverflow(KVRInputState *dst, KVRInputState *state);
/* Merges the state of one more source into dst; src's motion and flags win. */
void KVRInputState_Merge(KVRInputState *dst, const KVRInputState *src);

/* Queries. The last-press answers are {0, KVR_INPUT_FLAG_DEAD, 0} when there is none. */
Bool KVRInputState_HasKey(const KVRInputState *state, KVRKey key);
Bool KVRInputState_HasDeviceKey(const KVRInputState *state);
KVRInputKey KVRInputState_GetLastPress(const KVRInputState *state);
KVRInputKey KVRInputState_GetLastRepeat(const KVRInputState *state);

#ifdef __cplusplus
}
#endif

#endif /* KVR_INPUT_STATE_H */
