/*
 * kvrControlMgr.h --
 *
 *    The control manager: the display core's side of the control channel
 *    to the user interface. The notifications send nothing while the user
 *    interface is not connected.
 */

#ifndef KVR_CONTROL_MGR_H
#define KVR_CONTROL_MGR_H

#include "kvrControl.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SWBScreenInfo SWBScreenInfo;
typedef struct SWBWinOverlayBitmap SWBWinOverlayBitmap;

/* Size of one X authorisation entry: the name in bytes 0-255, the data after. */
#define KVR_CONTROL_X11_AUTH_SIZE 512

/*
 * The life of the manager: initialisation and exit on the main thread,
 * power-on (the listening socket, in the user's checked directory) and
 * power-off on the core thread. An unusable directory or socket name
 * ends the process.
 */
Bool KVRControlMgr_Init(void);
void KVRControlMgr_Exit(void);
void KVRControlMgr_PowerOn(void);
void KVRControlMgr_PowerOff(void);
/* Powered on, with a user interface whose hello was accepted. */
Bool KVRControlMgr_IsConnected(void);

/* Notifications; nothing is sent while no user interface is connected. */
void KVRControlMgr_NotifyScreenChange(const SWBScreenInfo *screen, uint32 event);
void KVRControlMgr_NotifyGrabState(void);
/* The guest's LEDs (bit 0 Scroll, 1 Num, 2 Caps Lock), kept for the next connection. */
void KVRControlMgr_NotifyLEDChange(uint32 leds);
/* Kept and sent again to every user interface that connects. */
void KVRControlMgr_NotifyGuestTopologyLimits(const KVRControlTopologyLimits *limits);
void KVRControlMgr_NotifyVNCServerSocketError(uint32 code);
void KVRControlMgr_RemoveVNCConnection(uint64 id);
/*
 * The server connection is lost: the notice waits for a user interface,
 * then a fence behind it, which the exit may wait for.
 */
void KVRControlMgr_NotifyRKVRDisconnected(uint32 error);
void KVRControlMgr_NotifyHostWindow(uint32 windowId, uint64 hostWindow, uint64 nativeHandle);
/* The host lock-key states at a grab. */
void KVRControlMgr_NotifyHostLEDsAtGrab(Bool caps, Bool num, Bool scroll);
/* The value of a notify-UI key binding. */
void KVRControlMgr_NotifyIMCallback(uint32 value);
/* A guest-to-host drag-and-drop ungrab attempt at a desktop point, and its end; deferred. */
void KVRControlMgr_NotifyGHDnDUngrabAttempt(int32 x, int32 y);
void KVRControlMgr_NotifyGHDnDUngrab(void);

/*
 * Fills an overlay bitmap, named by its id, from the overlays the user
 * interface sent, or else from the database.
 */
void KVRControlMgr_GetWindowOverlay(SWBWinOverlayBitmap *bitmap);

/* The X display string the user interface sent, or NULL. */
const char *KVRControlMgr_GetX11Display(void);
/* The X authorisation entries received, and one of them (NULL past the end). */
uint32 KVRControlMgr_GetX11AuthCount(void);
const uint8 *KVRControlMgr_GetX11Auth(uint32 index);

/* Hands a stored hot-key prefix back out in the order of the control channel. */
void KVRControlMgr_ConvertHotkeyPrefix(const uint8 prefix[4], uint8 out[4]);
/*
 * Lock-key conditions of the input stages (num, caps, scroll lock; 1 on,
 * 2 off, 0 either) in the control channel's form (caps, num, scroll lock;
 * 1 on, 2 either, 3 off).
 */
void KVRControlMgr_ConvertLockKeyStates(const uint32 conditions[3], uint8 out[3]);

/*
 * The control socket's file name and the connection token that the user
 * interface sent through the control pipe. Main thread, before power-on.
 */
void KVRControlMgr_SetSocketName(const char *name);
void KVRControlMgr_SetToken(const uint8 token[40]);

/* Whether a user interface has connected since start, and is connected now. */
Bool KVRControlMgr_HasBeenConnected(void);
Bool KVRControlMgr_IsUIConnected(void);
/* A disconnection notice is waiting to be sent or to pass its fence. */
Bool KVRControlMgr_IsDisconnectPending(void);
/* The server connection is up. */
void KVRControlMgr_NotifyRKVRConnected(void);
/* Bytes held by the receive buffer: the largest message received so far. */
uint64 KVRControlMgr_GetReadBufferSize(void);

#ifdef __cplusplus
}
#endif

#endif /* KVR_CONTROL_MGR_H */
