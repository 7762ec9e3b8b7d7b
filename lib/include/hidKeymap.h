/*
 * hidKeymap.h --
 *
 *    HID usages and PC scan codes: the keys of the input pipeline and what
 *    the product's key message carries to the guest. Scan codes are set 1
 *    values; a code sent with the E0 prefix is 0x100 | code, and the Pause
 *    key is 0x100.
 *
 *    The tables are built once at initialisation and read without a lock.
 */

#ifndef HID_KEYMAP_H
#define HID_KEYMAP_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef KVR_KEY_DEFINED
#define KVR_KEY_DEFINED
/* A HID usage and its usage page, packed as (usage << 16) | page. */
typedef uint32 KVRKey;
#endif

#define HID_PAGE_SYSTEM   1
#define HID_PAGE_KEYBOARD 7
#define HID_PAGE_CONSUMER 12

#define HID_MAKE_KEY(usage, page) ((KVRKey)(((uint32)(usage) << 16) | (uint32)(page)))
#define HID_KEY_USAGE(key)   ((uint32)(key) >> 16)
#define HID_KEY_PAGE(key)    ((uint32)(key) & 0xFFFF)

/* Builds the usage and scan code tables; HIDKeymap_InitCharMap the US character map. */
void HIDKeymap_Init(void);
void HIDKeymap_InitCharMap(void);

/* The scan code of a key, 0 for none. */
uint16 HIDKeymap_UsageToScancode(KVRKey key);
/* The key of a scan code (1 to 511), 0 for none. */
KVRKey HIDKeymap_ScancodeToUsage(uint32 scancode);
/*
 * The key that types an ASCII character on a US keyboard, and whether it
 * needs shift (shift may be NULL). FALSE for a code above 0x7F or a
 * character no key types.
 */
Bool HIDKeymap_CharToUsage(uint8 c, KVRKey *key, Bool *shift);

#ifdef __cplusplus
}
#endif

#endif /* HID_KEYMAP_H */
