/*
 * kvrXInput.h --
 *
 *    The X Input extension on the console display: the extension keyboards
 *    and pointers are opened when the display is, touchpads and trackpoints
 *    are told apart by their names, and the keys an extension keyboard
 *    still holds are released around keyboard grabs. Core thread.
 */

#ifndef KVR_X_INPUT_H
#define KVR_X_INPUT_H

#include "vm_basic_types.h"
#include "xlibHeaders.h"

/* Kind bits of an opened device. */
#define KVR_XINPUT_POINTER     0x1
#define KVR_XINPUT_KEYBOARD    0x2
#define KVR_XINPUT_TOUCHPAD    0x4
#define KVR_XINPUT_TRACKPOINT  0x8

/* Classes of a device-event selection. */
#define KVR_XINPUT_SELECT_POINTERS   0x1
#define KVR_XINPUT_SELECT_KEYBOARDS  0x2

/* The most event classes selected for one device. */
#define KVR_XINPUT_MAX_DEVICE_CLASSES 7

/*
 * Sets XInput up on the console display with the library handle that the
 * connection opened. FALSE, with the reason logged, when XInput is not
 * used on this connection.
 */
Bool KVRXInput_Init(Display *display, Window root, void *libXi);
void KVRXInput_Exit(Display *display);
Bool KVRXInput_IsEnabled(void);

/* TRUE when the event was a device-presence change and was consumed. */
Bool KVRXInput_FilterEvent(Display *display, XEvent *event);

/* Releases, through XTEST, every key an extension keyboard reports as held. */
void KVRXInput_ReleaseHeldKeys(Display *display);

/* The kind bits of a listed device, from its use and its name. */
uint32 KVRXInputClassifyDevice(const XDeviceInfo *info);

/*
 * Selects the device events of the opened devices of the given classes
 * on a window, and remembers the selection for a later reopening.
 */
void KVRXInputSelectEvents(Display *display, Window window, uint32 classes);

/*
 * The event classes of a device's key, button and valuator classes, at
 * most KVR_XINPUT_MAX_DEVICE_CLASSES of them (a warning names the device
 * when it has more); the number filled in.
 */
int KVRXInputBuildDeviceClasses(const XDevice *device, const char *name,
                                XEventClass classes[KVR_XINPUT_MAX_DEVICE_CLASSES]);

/* The opened devices, for diagnostics and tests. */
uint32 KVRXInputOpenedCount(void);
const char *KVRXInputOpenedName(uint32 i);
uint32 KVRXInputOpenedKind(uint32 i);

#endif /* KVR_X_INPUT_H */
