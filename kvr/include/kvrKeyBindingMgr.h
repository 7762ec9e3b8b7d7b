/*
 * kvrKeyBindingMgr.h --
 *
 *    The key-binding manager decides which key and mouse-button
 *    combinations do something other than reach the guest. Bindings come
 *    from the display process's database, or, when its binding tree is
 *    absent, from the user interface's hooked-key list with a built-in set
 *    of hot-key bindings, or, once the user interface has taken over, from
 *    binding records sent over the control channel. They are kept as
 *    27-byte records in three lists, handed to the console manager, and,
 *    when they run locally, installed into the stages of the input chain.
 *
 *    Core thread.
 */

#ifndef KVR_KEY_BINDING_MGR_H
#define KVR_KEY_BINDING_MGR_H

#include "kvrInputState.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The binding record, as the control channel and a connected console
 * carry it: 27 bytes, little-endian. Byte 0 is the type; the rest by type:
 *
 *   type 1 (substitution): from key at 1, to key at 5, trigger device at 9.
 *   types 2, 3, 4: modifier conditions at 1-4 (control, alt, shift, gui),
 *      lock conditions at 5-7 (Num, Caps, Scroll Lock), trigger key at 8,
 *      trigger device at 12. Types 2 and 3: output modifiers at 13-20 (left
 *      and right Control, Alt, Shift, GUI; non-zero down), output key at 21,
 *      allow-delay at 25, and for type 3 ungrab-first at 26. Type 4: the
 *      binding id at 13, allow-delay at 17.
 *   type 5 (quote chord): modifier conditions at 1-4, key at 5.
 *
 * Unused bytes are 0.
 */
#define KVR_KEY_BINDING_SIZE 27

typedef struct KVRKeyBinding {
   uint8 bytes[KVR_KEY_BINDING_SIZE];
} KVRKeyBinding;

typedef enum KVRKeyBindingType {
   KVR_BINDING_SUBSTITUTION = 1,    /* "oneToOneKeyBindings" */
   KVR_BINDING_GUEST_KEYS = 2,      /* "sendGuestKeys" */
   KVR_BINDING_HOST_KEYS = 3,       /* "sendHostKeys" */
   KVR_BINDING_CALLBACK = 4,        /* "notifyUI" */
   KVR_BINDING_QUOTE = 5,           /* "setQuote" */
} KVRKeyBindingType;

#define KVR_BINDING_DEVICE_KEYBOARD 1
#define KVR_BINDING_DEVICE_MOUSE    2

/* Record lock conditions. */
#define KVR_BINDING_LOCK_ON        1
#define KVR_BINDING_LOCK_OFF       2
#define KVR_BINDING_LOCK_DONT_CARE 3

#define KVR_BINDING_NUM_LISTS      3
#define KVR_BINDING_LIST_MAX       100
/* List 0: database, hooked-key, built-in and user-interface bindings; list 2 the hard ungrab. */
#define KVR_BINDING_LIST_MAIN      0
#define KVR_BINDING_LIST_UNGRAB    2

typedef void (*KVRKeyBindingCallback)(void *data);

/* Byte fields of a record. */
static inline uint32
KVRKeyBinding_GetU32(const KVRKeyBinding *b, uint32 offset)
{
   return (uint32)b->bytes[offset] | (uint32)b->bytes[offset + 1] << 8 |
          (uint32)b->bytes[offset + 2] << 16 | (uint32)b->bytes[offset + 3] << 24;
}

static inline void
KVRKeyBinding_SetU32(KVRKeyBinding *b, uint32 offset, uint32 value)
{
   for (uint32 i = 0; i < 4; i++) {
      b->bytes[offset + i] = (uint8)(value >> (8 * i));
   }
}

/*
 * The match state (bits 0x1 left down, 0x2 left any, 0x4 right down, 0x8
 * right any, 0x10 interchangeable) of a modifier condition number 1-12;
 * FALSE for another number.
 */
Bool KVRKeyBindingMgr_ConditionToMatchState(uint8 condition, uint8 *state);


/* Power. Core thread, last of the core thread's power-on. */
Bool KVRKeyBindingMgr_PowerOn(void);
void KVRKeyBindingMgr_PowerOff(void);

/* The hot-key prefix or the hooked-key list changed. */
void KVRKeyBindingMgr_Rebuild(void);

/* Control commands: add-input-mapping and clear-input-mappings. */
void KVRKeyBindingMgr_AddInputMapping(const KVRKeyBinding *record);
void KVRKeyBindingMgr_ClearInputMappings(void);

/* Empties a list and applies the bindings again. */
void KVRKeyBindingMgr_ClearList(uint32 list);
/*
 * Appends a record to a list, the second with a callback, whose id it
 * writes into the record. More than 100 records or callbacks in a list
 * is a broken invariant for these internal callers.
 */
void KVRKeyBindingMgr_AddBinding(const KVRKeyBinding *record, uint32 list);
void KVRKeyBindingMgr_AddCallbackBinding(KVRKeyBinding *record, uint32 list,
                                         KVRKeyBindingCallback function, void *argument,
                                         Bool queued);
/* Installs every list locally again and hands the records to the console manager. */
void KVRKeyBindingMgr_Apply(void);

/*
 * Runs the callback of a binding by id (list = id / 100, index = id %
 * 100), as a connected console reports it; an id naming no callback is
 * ignored with a log line.
 */
void KVRKeyBindingMgr_InvokeCallback(uint32 id);
/* Deferred work: the queued binding actions, in order. */
void KVRKeyBindingMgr_RunQueuedActions(void);

/* Installs records locally; the console manager's local path. */
void KVRKeyBindingMgr_ApplyRecords(const KVRKeyBinding *records, uint32 count);

/* Computes the modifiers the delay stage may hold back. */
void KVRKeyBindingMgr_UpdateDelayableMods(void);

#ifdef __cplusplus
}
#endif

#endif /* KVR_KEY_BINDING_MGR_H */
