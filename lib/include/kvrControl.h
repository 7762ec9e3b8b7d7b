/*
 * kvrControl.h --
 *
 *    Both ends of the control channel between the user interface and the
 *    display process. The responder (KVRResponseSession) is the display
 *    end: it checks the hello and token, receives commands and sends
 *    notifications. The initiator (KVRControlSession) is the user-interface
 *    end: it sends the hello and commands and receives notifications.
 *
 *    Neither session owns a socket. A session asks its user through slots
 *    1 to 3 of its record to read and write bytes, and the user hands each
 *    completed read back to the session's ReadComplete operation. Every
 *    message is little-endian and packed: a 6-byte header {u16 id, u32
 *    length including the header} and the body. Bad input never ends the
 *    process: the session fails once through slot 4 and reads no more.
 */

#ifndef KVR_CONTROL_H
#define KVR_CONTROL_H

#include "rect.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KVRCONTROL_MAGIC          0xf4812bb5u
#define KVRCONTROL_VERSION        54
#define KVRCONTROL_TOKEN_SIZE     40
#define KVRCONTROL_HELLO_SIZE     49
#define KVRCONTROL_REPLY_SIZE     9
#define KVRCONTROL_HEADER_SIZE    6
#define KVRCONTROL_MAX_LENGTH     0x20000000u
#define KVRCONTROL_FIRST_ID       10
#define KVRCONTROL_LAST_ID        183

#define KVRCONTROL_FLAG_SANDBOX   1      /* index of the sandbox byte in flags */

#define KVRCONTROL_MAX_DISPLAY_RPCS   16
#define KVRCONTROL_MAX_X11_AUTH       32
#define KVRCONTROL_X11_FIELD          256
#define KVRCONTROL_MAX_IM_CALLBACKS   100
#define KVRCONTROL_MAX_VNC_CLIENTS    40
#define KVRCONTROL_FENCE_QUEUE_SIZE   128
#define KVRCONTROL_MAX_TEXT_CHARS     1024
#define KVRCONTROL_MAX_WINDOWS        4096
#define KVRCONTROL_NO_WINDOW          0xFFFFFFFFu
#define KVRCONTROL_NO_GROUP           0xFFFFFFFFu
#define KVRCONTROL_OVERLAYS           4
#define KVRCONTROL_MAX_SCREENS        32
#define KVRCONTROL_SCREENSHOT_HEAD    838

typedef enum KVRControlCommand {
   KVRCONTROL_CMD_INVALID = 0,
   KVRCONTROL_CMD_DEVEL = 10,
   KVRCONTROL_CMD_PING = 11,
   KVRCONTROL_CMD_PING_RESPONSE = 12,
   KVRCONTROL_CMD_NOTIFY_CONNECT_SUCCESS = 20,
   KVRCONTROL_CMD_REQUEST_KVR_EXIT = 21,
   KVRCONTROL_CMD_CLOSE_KVR_CONTROL = 22,
   KVRCONTROL_CMD_KVR_FENCE = 30,
   KVRCONTROL_CMD_KVR_FENCE_PASSED = 31,
   KVRCONTROL_CMD_UI_FENCE = 40,
   KVRCONTROL_CMD_UI_FENCE_PASSED = 41,
   KVRCONTROL_CMD_SET_KVR_PREFERENCE = 50,
   KVRCONTROL_CMD_SET_GAMING_MOUSE_MODE = 51,
   KVRCONTROL_CMD_DEFINE_WINDOW = 60,
   KVRCONTROL_CMD_DESTROY_WINDOW = 61,
   KVRCONTROL_CMD_MACOS_SET_IOSURFACE_SWAP_COUNTER = 62,
   KVRCONTROL_CMD_UPDATE_WINDOW_FLAGS = 63,
   KVRCONTROL_CMD_UPDATE_WINDOW_HOST_ORIGIN = 64,
   KVRCONTROL_CMD_UPDATE_WINDOW_DEST = 65,
   KVRCONTROL_CMD_UPDATE_WINDOW_SOURCE = 66,
   KVRCONTROL_CMD_UPDATE_WINDOW_PIXEL_SCALE = 67,
   KVRCONTROL_CMD_UPDATE_WINDOW_GROUP_ID = 68,
   KVRCONTROL_CMD_UPDATE_WINDOW_CLIP_REGION = 69,
   KVRCONTROL_CMD_UPDATE_WINDOW_UNGRAB_REGION = 70,
   KVRCONTROL_CMD_UPDATE_WINDOW_OVERLAY = 71,
   KVRCONTROL_CMD_MOVE_WINDOW_OVERLAY = 72,
   KVRCONTROL_CMD_CLEAR_WINDOW_OVERLAY = 73,
   KVRCONTROL_CMD_NOTIFY_HOST_WINDOW = 74,
   KVRCONTROL_CMD_REQUEST_GRAB = 80,
   KVRCONTROL_CMD_UNGRAB = 81,
   KVRCONTROL_CMD_RELEASE_GRAB = 82,
   KVRCONTROL_CMD_NOTIFY_GRAB_STATE_CHANGE = 83,
   KVRCONTROL_CMD_GH_DND_UNGRAB_ATTEMPT = 84,
   KVRCONTROL_CMD_GH_DND_UNGRAB = 85,
   KVRCONTROL_CMD_ALLOW_BUTTON_DOWN_MOTION_UNGRAB = 86,
   KVRCONTROL_CMD_SET_CURSOR_GRAB_ALLOWED = 90,
   KVRCONTROL_CMD_UPDATE_MOUSE_IN_WINDOW = 91,
   KVRCONTROL_CMD_MACOS_UPDATE_CURSOR_LOCK = 92,
   KVRCONTROL_CMD_MACOS_UPDATE_CURSOR_CONSTRAINED = 93,
   KVRCONTROL_CMD_MACOS_UPDATE_CURSOR_VISIBLE = 94,
   KVRCONTROL_CMD_MACOS_SET_CURSOR_IMAGE = 95,
   KVRCONTROL_CMD_SEND_OMBREL_MOUSE_EVENT = 96,
   KVRCONTROL_CMD_SET_OMBREL_HOST_CURSOR_SCALE = 97,
   KVRCONTROL_CMD_FORWARD_MOUSE_EVENT = 98,
   KVRCONTROL_CMD_KBLR_SEND_KEY = 100,
   KVRCONTROL_CMD_SEND_KEY_EVENT_WITH_MODIFIERS = 101,
   KVRCONTROL_CMD_SEND_TEXT_AS_KEY_SEQUENCE = 102,
   KVRCONTROL_CMD_NOTIFY_LED_CHANGE = 103,
   KVRCONTROL_CMD_SET_GUI_KEY_UP_DELAY = 104,
   KVRCONTROL_CMD_MACOS_NOTIFY_UI_SEND_RAW_EVENTS = 105,
   KVRCONTROL_CMD_SET_MACOS_EVENT_TAP_UI_PID = 106,
   KVRCONTROL_CMD_NOTIFY_HOST_LEDS_AT_GRAB = 107,
   KVRCONTROL_CMD_SET_HOTKEY = 108,
   KVRCONTROL_CMD_RELEASE_ALL_KEYS = 109,
   KVRCONTROL_CMD_DROP_DELAYED_MOD_KEYS = 110,
   KVRCONTROL_CMD_SET_EAT_KEYS = 111,
   KVRCONTROL_CMD_CLEAR_INPUT_MAPPINGS = 112,
   KVRCONTROL_CMD_ADD_INPUT_MAPPING = 113,
   KVRCONTROL_CMD_NOTIFY_IM_CALLBACK = 114,
   KVRCONTROL_CMD_FORWARD_KEY_EVENT = 115,
   KVRCONTROL_CMD_FORWARD_TYPEMATIC_INFO = 116,
   KVRCONTROL_CMD_SET_SANDBOX_LEDS = 117,
   KVRCONTROL_CMD_NOTIFY_SCREEN_CHANGE = 120,
   KVRCONTROL_CMD_NOTIFY_GUEST_TOPOLOGY_LIMITS = 121,
   KVRCONTROL_CMD_NOTIFY_WIN32_INTEGRITY = 122,
   KVRCONTROL_CMD_GHI_REQUEST = 130,
   KVRCONTROL_CMD_GHI_RESPONSE = 131,
   KVRCONTROL_CMD_GHI_UPDATE = 132,
   KVRCONTROL_CMD_DISPLAY_RPC = 140,
   KVRCONTROL_CMD_DISPLAY_RPC_RESPONSE = 141,
   KVRCONTROL_CMD_ENABLE_VNC_SERVER = 150,
   KVRCONTROL_CMD_NOTIFY_VNC_SERVER_CONNECTION = 151,
   KVRCONTROL_CMD_NOTIFY_VNC_SERVER_DISCONNECTION = 152,
   KVRCONTROL_CMD_TERMINATE_VNC_CLIENT = 153,
   KVRCONTROL_CMD_NOTIFY_VNC_SERVER_SOCKET_ERROR = 154,
   KVRCONTROL_CMD_RKVR_CONNECT_TO_VNC = 160,
   KVRCONTROL_CMD_RKVR_CONNECTED = 161,
   KVRCONTROL_CMD_RKVR_DISCONNECTED = 162,
   KVRCONTROL_CMD_RKVR_SET_WAIT_FOR_RECONNECT = 163,
   KVRCONTROL_CMD_RKVR_RECONNECT = 164,
   KVRCONTROL_CMD_ASYNC_SCREENSHOT_REQUEST = 170,
   KVRCONTROL_CMD_ASYNC_SCREENSHOT_RESPONSE = 171,
   KVRCONTROL_CMD_X11_SET_DISPLAY = 180,
   KVRCONTROL_CMD_X11_CLEAR_AUTH = 181,
   KVRCONTROL_CMD_X11_ADD_AUTH = 182,
   KVRCONTROL_CMD_MACOS_SEND_CG_EVENT = 183,
} KVRControlCommand;


/* Records carried in message bodies, packed as on the wire. */
#pragma pack(push, 1)

typedef struct KVRControlMouseEvent {
   uint8 absolute;
   int32 x;
   int32 y;
   uint16 buttons;
   int8 wheel;
   int8 hwheel;
} KVRControlMouseEvent;

/*
 * The body of AddInputMapping: byte 0 the kind (1 to 5), the rest laid out
 * by kind. Bytes a kind does not use are zero.
 */
typedef struct KVRControlInputMapping {
   uint8 kind;
   uint8 data[26];
} KVRControlInputMapping;

typedef struct KVRControlScreenDesc {
   uint32 index;
   int32 x;
   int32 y;
   uint32 width;
   uint32 height;
   uint8 present;
   uint8 spare;
} KVRControlScreenDesc;

/* Where a window is drawn on the host. */
typedef struct KVRControlHostDest {
   uint64 hostWindow;
   uint64 hostSurface;
   uint32 unchecked[3];
   uint8 flag;                 /* 0 or 1 */
   char name[100];             /* NUL-terminated; the last byte is 0 */
} KVRControlHostDest;

/*
 * A window definition, the body of DefineWindow. The rectangles are
 * packed: copy them out before handing them to the Rect operations.
 */
typedef struct KVRControlWindowDef {
   uint32 windowId;            /* 0 to 4095; 0xFFFFFFFF: undefined */
   uint8 flags;                /* bits 0-3; the two low bits never 2 */
   uint32 groupId;             /* 0 to 4095, or 0xFFFFFFFF for none */
   Rect source;                /* area of the guest desktop */
   uint32 sourceScreenId;
   int32 hostOrigin[2];        /* x, y */
   uint32 pixelScale;          /* 1 or 2 */
   Rect dest;                  /* in units the pixel scale multiplies */
   KVRControlHostDest hostDest;
} KVRControlWindowDef;

/* The 17 bytes of guest topology limits, in the display core's order. */
typedef struct KVRControlTopologyLimits {
   uint32 values[4];
   uint8 flag;
} KVRControlTopologyLimits;

#pragma pack(pop)

/* A window's clip or ungrab region, owned by the session. */
typedef struct KVRControlRegion {
   Rect *rects;                /* NULL when count is 0 */
   uint32 count;
   uint32 generation;          /* starts at 1, one more on every change */
} KVRControlRegion;

/* One overlay bitmap of a window: width × height pixels of 4 bytes. */
typedef struct KVRControlOverlay {
   uint8 *bitmap;
   int32 x;
   int32 y;
   uint32 width;
   uint32 height;
   uint32 generation;          /* unique across the session's overlay states */
} KVRControlOverlay;

/* One screen of an AsyncScreenshotResponse, as the display end sends it. */
typedef struct KVRControlScreenshot {
   KVRControlScreenDesc screen;
   const void *image;
   uint32 size;
} KVRControlScreenshot;

/* One stored X11 authorisation entry: NUL-terminated name and data. */
typedef struct KVRControlX11Auth {
   char name[KVRCONTROL_X11_FIELD];
   char data[KVRCONTROL_X11_FIELD];
} KVRControlX11Auth;


/*
 * The responder's handler record. Every slot but flags is called with the
 * session's clientData first; an empty slot is skipped, except error (4),
 * which must be set, and asyncScreenshotRequest (41), whose absence fails
 * the session when a request arrives. Messages are passed as pointers to
 * the whole message (header included) inside the read buffer, valid only
 * during the call.
 */
typedef struct KVRControlHandlers {
   uint8 flags[8];                                             /* 0 */
   void (*readRequest)(void *cd, uint32 count);                /* 1 */
   void (*readMore)(void *cd, uint32 count);                   /* 2 */
   void (*write)(void *cd, const void *bytes, uint32 count);   /* 3 */
   void (*error)(void *cd);                                    /* 4 */
   void (*spare5)(void *cd);                                   /* 5 */
   void (*uiFencePassed)(void *cd, uint64 fence);              /* 6 */
   void (*connected)(void *cd);                                /* 7 */
   void (*pingResponse)(void *cd, uint32 seqNum);              /* 8 */
   void (*terminateVNCClient)(void *cd, uint64 clientId);      /* 9 */
   void (*windowsChanged)(void *cd);                           /* 10 */
   void (*processWindow)(void *cd, uint32 windowId);           /* 11 */
   void (*setPreference)(void *cd, uint8 pref, uint32 value);  /* 12 */
   void (*setGamingMouseMode)(void *cd, uint8 mode);           /* 13 */
   void (*setGUIKeyUpDelay)(void *cd, uint32 delay);           /* 14 */
   void (*releaseAllKeys)(void *cd, const uint8 *msg);         /* 15 */
   void (*dropDelayedModKeys)(void *cd, const uint8 *msg);     /* 16 */
   void (*setEatKeys)(void *cd, const uint8 *eatKeys);         /* 17: 8 bytes */
   void (*clearInputMappings)(void *cd, const uint8 *msg);     /* 18 */
   void (*addInputMapping)(void *cd, const KVRControlInputMapping *m); /* 19 */
   void (*requestExit)(void *cd, const uint8 *msg);            /* 20 */
   void (*sessionClosed)(void *cd, const uint8 *msg);          /* 21 */
   void (*requestGrab)(void *cd, uint32 window, uint8 motion, uint8 ombrel); /* 22 */
   void (*ungrab)(void *cd, uint8 hard);                       /* 23 */
   void (*releaseGrab)(void *cd, uint8 released);              /* 24 */
   void (*setCursorGrabAllowed)(void *cd, uint8 allowed);      /* 25 */
   void (*updateMouseInWindow)(void *cd, uint8 inWindow);      /* 26 */
   void (*allowButtonDownMotionUngrab)(void *cd, uint8 allowed); /* 27 */
   void (*ghiRequest)(void *cd, uint32 a, uint32 b, const char *name,
                      const uint8 *data, uint32 dataLen);      /* 28 */
   void (*displayRPC)(void *cd, uint32 requestId, const uint8 *payload,
                      uint32 payloadLen);                      /* 29 */
   void (*kblrSendKey)(void *cd, uint32 key, uint8 down);      /* 30 */
   void (*sendOmbrelMouseEvent)(void *cd, const KVRControlMouseEvent *ev); /* 31 */
   void (*setOmbrelHostCursorScale)(void *cd, double scale);   /* 32 */
   void (*sendKeyEventWithModifiers)(void *cd, uint32 key, uint32 modifiers); /* 33 */
   void (*sendTextAsKeySequence)(void *cd, const char *text);  /* 34 */
   void (*enableVNCServer)(void *cd, int8 a, uint16 b, const uint8 *key,
                           uint32 keyLen);                     /* 35 */
   void (*spare36)(void *cd);                                  /* 36 */
   void (*setHotkey)(void *cd, const uint8 *hotkey);           /* 37: 4 bytes */
   void (*rkvrConnectToVNC)(void *cd, const char *host, uint32 port,
                            const char *secret);               /* 38 */
   void (*rkvrSetWaitForReconnect)(void *cd, uint8 wait);      /* 39 */
   void (*rkvrReconnect)(void *cd, uint8 value);               /* 40 */
   void (*asyncScreenshotRequest)(void *cd, uint8 value);      /* 41 */
   void (*spare42)(void *cd);                                  /* 42 */
   void (*forwardTypematicInfo)(void *cd, uint32 a, uint32 b); /* 43 */
   void (*setSandboxLEDs)(void *cd, uint32 leds);              /* 44 */
} KVRControlHandlers;

/* One image of an AsyncScreenshotResponse, as the initiator hands it on. */
typedef struct KVRControlScreenImage {
   KVRControlScreenDesc screen;
   const uint8 *image;
   uint32 size;
} KVRControlScreenImage;

/* The initiator's callback record; the same conventions. */
typedef struct KVRControlCallbacks {
   uint8 flags[8];                                             /* 0 */
   void (*readRequest)(void *cd, uint32 count);                /* 1 */
   void (*readMore)(void *cd, uint32 count);                   /* 2 */
   void (*write)(void *cd, const void *bytes, uint32 count);   /* 3 */
   void (*error)(void *cd);                                    /* 4 */
   void (*pingResponse)(void *cd, uint32 seqNum);              /* 5 */
   void (*kvrFencePassed)(void *cd, uint64 fence);             /* 6 */
   void (*screenChanged)(void *cd, const KVRControlScreenDesc *screen); /* 7 */
   void (*connectSuccess)(void *cd, const uint8 *msg);         /* 8 */
   void (*grabStateChanged)(void *cd, uint32 state);           /* 9 */
   void (*spare10)(void *cd);                                  /* 10 */
   void (*spare11)(void *cd);                                  /* 11 */
   void (*spare12)(void *cd);                                  /* 12 */
   void (*spare13)(void *cd);                                  /* 13 */
   void (*ghDnDUngrabAttempt)(void *cd, uint32 x, uint32 y);   /* 14 */
   void (*ghDnDUngrab)(void *cd, const uint8 *msg);            /* 15 */
   void (*spare16)(void *cd);                                  /* 16 */
   void (*spare17)(void *cd);                                  /* 17 */
   void (*spare18)(void *cd);                                  /* 18 */
   void (*guestTopologyLimits)(void *cd, const KVRControlTopologyLimits *limits); /* 19 */
   void (*ghiResponse)(void *cd, uint32 a, uint32 b, uint32 c,
                       const uint8 *data, uint32 dataLen);     /* 20 */
   void (*ghiUpdate)(void *cd, uint32 a, const uint8 *data, uint32 dataLen); /* 21 */
   void (*displayRPCResponse)(void *cd, uint32 requestId, const uint8 *payload,
                              uint32 payloadLen);              /* 22 */
   void (*spare23)(void *cd);                                  /* 23 */
   void (*ledChanged)(void *cd, uint8 a, uint8 b, uint8 c);    /* 24 */
   void (*imCallback)(void *cd, uint32 callbackId);            /* 25 */
   void (*vncServerSocketError)(void *cd, uint32 error);       /* 26 */
   void (*vncServerConnected)(void *cd, uint64 clientId);      /* 27 */
   void (*vncServerDisconnected)(void *cd, uint64 clientId);   /* 28 */
   void (*rkvrConnected)(void *cd, const uint8 *msg);          /* 29 */
   void (*rkvrDisconnected)(void *cd, uint32 error);           /* 30 */
   void (*asyncScreenshotResponse)(void *cd, const KVRControlScreenImage *images,
                                   uint32 count);              /* 31 */
   void (*hostWindow)(void *cd, uint32 window, uint64 uiWindow,
                      uint64 kvrWindow);                       /* 32 */
   void (*forwardMouseEvent)(void *cd, const KVRControlMouseEvent *ev); /* 33 */
   void (*forwardKeyEvent)(void *cd, uint32 key, uint8 down);  /* 34 */
} KVRControlCallbacks;


/* Command vocabulary. */

/* The command's name, "InvalidCmd" for 0 and "UnknownCmd" for the rest. */
const char *KVRControl_CommandName(uint32 id);
Bool KVRControl_IsKnownCommand(uint32 id);
/* Whether a message of this id may have this length (header included). */
Bool KVRControl_IsValidCommandLength(uint32 id, uint32 length);


/*
 * The responder session.
 *
 * Destroy may be called at any time, also from inside a slot: a session
 * destroyed while one of its operations runs is freed when that returns.
 */
typedef struct KVRResponseSession KVRResponseSession;

KVRResponseSession *KVRResponse_Create(const KVRControlHandlers *handlers,
                                       void *clientData);
void KVRResponse_Destroy(KVRResponseSession *s);
/* Copies the 40-byte token and asks for the hello. */
void KVRResponse_Start(KVRResponseSession *s, const uint8 *token);
/*
 * The user's completed read: count bytes from the start of the read
 * buffer. The session may overwrite secrets in the buffer with zeros.
 */
void KVRResponse_ReadComplete(KVRResponseSession *s, uint8 *bytes, uint32 count);
/* The transport failed: the session fails as for bad input. */
void KVRResponse_ReportError(KVRResponseSession *s);
Bool KVRResponse_IsConnected(const KVRResponseSession *s);
Bool KVRResponse_IsClosing(const KVRResponseSession *s);

void KVRResponse_SendPing(KVRResponseSession *s, uint32 seqNum);
/* Sends the next UI fence and returns its number. */
uint64 KVRResponse_SendUIFence(KVRResponseSession *s);
/* TRUE while the peer has not passed beyond fence n. */
Bool KVRResponse_UIFenceAtMost(const KVRResponseSession *s, uint64 n);
/* Answers one DisplayRPC; the outstanding count drops by one. */
void KVRResponse_SendDisplayRPCResponse(KVRResponseSession *s, uint32 requestId,
                                        const void *payload, uint32 length);

/*
 * Windows. Changes are batched: slot 10 reports that something changed,
 * and ProcessWindows then calls slot 11 once per changed window and
 * answers the fences held back by the changes.
 */
void KVRResponse_ProcessWindows(KVRResponseSession *s);
/* The record of window id (below 4096). */
const KVRControlWindowDef *KVRResponse_GetWindow(const KVRResponseSession *s, uint32 id);
const Rect *KVRResponse_GetWindowClipRegion(const KVRResponseSession *s, uint32 id,
                                            uint32 *count, uint32 *generation);
const Rect *KVRResponse_GetWindowUngrabRegion(const KVRResponseSession *s, uint32 id,
                                              uint32 *count, uint32 *generation);
/* Overlay index of window id when it has a bitmap, else NULL. */
const KVRControlOverlay *KVRResponse_GetWindowOverlay(const KVRResponseSession *s,
                                                      uint32 id, uint32 index);

/* Notifications to the user interface. */
void KVRResponse_SendNotifyHostWindow(KVRResponseSession *s, uint32 window,
                                      uint64 uiWindow, uint64 kvrWindow);
/* ungrabHard is sent as 0 while grabbed. */
void KVRResponse_SendNotifyGrabStateChange(KVRResponseSession *s, uint8 grabbed,
                                           uint8 ungrabHard, uint8 ombrelGrab);
void KVRResponse_SendNotifyHostLEDsAtGrab(KVRResponseSession *s, uint8 a, uint8 b, uint8 c);
void KVRResponse_SendNotifyLEDChange(KVRResponseSession *s, uint8 a, uint8 b, uint8 c);
void KVRResponse_SendGHDnDUngrabAttempt(KVRResponseSession *s, uint32 x, uint32 y);
void KVRResponse_SendGHDnDUngrab(KVRResponseSession *s);
void KVRResponse_SendNotifyIMCallback(KVRResponseSession *s, uint32 callbackId);
void KVRResponse_SendForwardKeyEvent(KVRResponseSession *s, uint32 key, uint8 down);
void KVRResponse_SendForwardMouseEvent(KVRResponseSession *s, const KVRControlMouseEvent *ev);
void KVRResponse_SendNotifyScreenChange(KVRResponseSession *s, const KVRControlScreenDesc *d);
void KVRResponse_SendNotifyGuestTopologyLimits(KVRResponseSession *s,
                                               const KVRControlTopologyLimits *limits);
/*
 * At most 32 screens; completes the oldest screenshot request. Images too
 * large for one message are left out (all sizes 0), with a warning.
 */
void KVRResponse_SendAsyncScreenshotResponse(KVRResponseSession *s,
                                             const KVRControlScreenshot *screens,
                                             uint32 count);
void KVRResponse_SendGHIResponse(KVRResponseSession *s, uint32 a, uint32 b, uint32 c,
                                 const void *data, uint32 length);
void KVRResponse_SendGHIUpdate(KVRResponseSession *s, uint32 a, const void *data,
                               uint32 length);
/* Lists the id (at most 40 ids; a 41st is neither listed nor sent). */
void KVRResponse_SendNotifyVNCServerConnection(KVRResponseSession *s, uint64 id);
void KVRResponse_SendNotifyVNCServerDisconnection(KVRResponseSession *s, uint64 id);
void KVRResponse_SendNotifyVNCServerSocketError(KVRResponseSession *s, uint32 error);
void KVRResponse_SendRKVRConnected(KVRResponseSession *s);
void KVRResponse_SendRKVRDisconnected(KVRResponseSession *s, uint32 error);

/* The stored X11 display name or NULL, and the authorisation entries. */
const char *KVRResponse_GetX11Display(const KVRResponseSession *s);
uint32 KVRResponse_GetX11AuthCount(const KVRResponseSession *s);
const KVRControlX11Auth *KVRResponse_GetX11Auth(const KVRResponseSession *s, uint32 n);


/* The initiator session; Destroy behaves as the responder's. */
typedef struct KVRControlSession KVRControlSession;

KVRControlSession *KVRControl_Create(const KVRControlCallbacks *callbacks,
                                     void *clientData);
void KVRControl_Destroy(KVRControlSession *s);
/* Writes the hello with the 40-byte token and asks for the reply. */
void KVRControl_Start(KVRControlSession *s, const uint8 *token);
void KVRControl_ReadComplete(KVRControlSession *s, uint8 *bytes, uint32 count);
void KVRControl_ReportError(KVRControlSession *s);
Bool KVRControl_IsConnected(const KVRControlSession *s);
/* Writes CloseKVRControl. */
void KVRControl_Close(KVRControlSession *s);
void KVRControl_SendPing(KVRControlSession *s, uint32 seqNum);
uint64 KVRControl_SendKVRFence(KVRControlSession *s);
/* TRUE while the peer has not passed beyond fence n. */
Bool KVRControl_KVRFenceAtMost(const KVRControlSession *s, uint64 n);

/* Windows: ids are allocated here; 0xFFFFFFFF when all 4096 are in use. */
uint32 KVRControl_DefineWindow(KVRControlSession *s, KVRControlWindowDef *def);
void KVRControl_DestroyWindow(KVRControlSession *s, uint32 id);
void KVRControl_UpdateWindowFlags(KVRControlSession *s, uint32 id, uint8 flags);
void KVRControl_UpdateWindowHostOrigin(KVRControlSession *s, uint32 id, int32 x, int32 y);
void KVRControl_UpdateWindowDest(KVRControlSession *s, uint32 id, const Rect *dest,
                                 const KVRControlHostDest *hostDest);
void KVRControl_UpdateWindowSource(KVRControlSession *s, uint32 id, const Rect *source,
                                   uint32 screenId);
void KVRControl_UpdateWindowPixelScale(KVRControlSession *s, uint32 id, uint32 scale);
void KVRControl_UpdateWindowGroupId(KVRControlSession *s, uint32 id, uint32 groupId);
void KVRControl_UpdateWindowClipRegion(KVRControlSession *s, uint32 id, const Rect *rects,
                                       uint32 n);
void KVRControl_UpdateWindowUngrabRegion(KVRControlSession *s, uint32 id, const Rect *rects,
                                         uint32 n);
/* Without a bitmap the overlay is cleared; pitch is the bitmap's row step. */
void KVRControl_UpdateWindowOverlay(KVRControlSession *s, uint32 id, uint32 overlay,
                                    const void *bitmap, uint32 pitch, int32 x, int32 y,
                                    uint32 width, uint32 height);
void KVRControl_MoveWindowOverlay(KVRControlSession *s, uint32 id, uint32 overlay,
                                  int32 x, int32 y);
void KVRControl_ClearWindowOverlay(KVRControlSession *s, uint32 id, uint32 overlay);
void KVRControl_ClearWindowOverlays(KVRControlSession *s, uint32 id);

/* What the display end reported. */
void KVRControl_GetScreenBounds(const KVRControlSession *s, Rect *bounds);
uint32 KVRControl_GetPresentScreenCount(const KVRControlSession *s);
uint32 KVRControl_GetScreenSlotCount(const KVRControlSession *s);
Bool KVRControl_GetScreen(const KVRControlSession *s, uint32 n, KVRControlScreenDesc *out);
/* Copies the listed ids (up to 40) and returns their number. */
uint32 KVRControl_GetVNCClients(const KVRControlSession *s, uint64 *ids);
Bool KVRControl_GetHostLEDsAtGrab(const KVRControlSession *s, uint8 *a, uint8 *b, uint8 *c);
Bool KVRControl_IsGrabbed(const KVRControlSession *s);
Bool KVRControl_IsOmbrelGrabbed(const KVRControlSession *s);
Bool KVRControl_IsUngrabbed(const KVRControlSession *s);
uint32 KVRControl_GetGrabState(const KVRControlSession *s);

/* Commands to the display process. */
void KVRControl_RequestKVRExit(KVRControlSession *s);
void KVRControl_SendSetKVRPreference(KVRControlSession *s, uint8 pref, Bool value);
void KVRControl_SetGamingMouseMode(KVRControlSession *s, uint8 mode);
void KVRControl_SetGUIKeyUpDelay(KVRControlSession *s, uint32 delay);
void KVRControl_SetCursorGrabAllowed(KVRControlSession *s, uint8 allowed);
void KVRControl_UpdateMouseInWindow(KVRControlSession *s, uint8 inWindow);
void KVRControl_AllowButtonDownMotionUngrab(KVRControlSession *s, uint8 allowed);
void KVRControl_RequestConsoleGrab(KVRControlSession *s, uint32 window);
void KVRControl_RequestMotionGrab(KVRControlSession *s, uint32 window);
void KVRControl_RequestOmbrelGrab(KVRControlSession *s);
void KVRControl_HardUngrab(KVRControlSession *s);
void KVRControl_Ungrab(KVRControlSession *s);
/* Nested: only the outermost pair writes ReleaseGrab {1} and {0}. */
uint32 KVRControl_ReleaseGrab(KVRControlSession *s);
void KVRControl_EndReleaseGrab(KVRControlSession *s);
Bool KVRControl_IsGrabReleased(const KVRControlSession *s);
void KVRControl_KBLRSendKey(KVRControlSession *s, uint32 key, uint8 down);
void KVRControl_SendKeyEventWithModifiers(KVRControlSession *s, uint32 key,
                                          uint32 modifiers);
/* At most 1024 bytes of text are sent, cut at a UTF-8 character boundary. */
void KVRControl_SendTextAsKeySequence(KVRControlSession *s, const char *text);
void KVRControl_SetHotkey(KVRControlSession *s, const uint8 *hotkey);
void KVRControl_ReleaseAllKeys(KVRControlSession *s);
void KVRControl_DropDelayedModKeys(KVRControlSession *s);
void KVRControl_SetEatKeys(KVRControlSession *s, const uint8 *eatKeys);
/* ClearInputMappings followed by a KVRFence that marks the clear. */
void KVRControl_ClearInputMappings(KVRControlSession *s);
void KVRControl_AddInputMappings(KVRControlSession *s,
                                 const KVRControlInputMapping *mappings, uint32 count);
void KVRControl_ForwardTypematicInfo(KVRControlSession *s, uint32 a, uint32 b);
void KVRControl_SetSandboxLEDs(KVRControlSession *s, uint32 leds);
void KVRControl_SendOmbrelMouseEvent(KVRControlSession *s, const KVRControlMouseEvent *ev);
void KVRControl_SetOmbrelHostCursorScale(KVRControlSession *s, double scale);
void KVRControl_AsyncScreenshotRequest(KVRControlSession *s, uint8 value);
/* Messages whose length would pass the protocol's limit are not written. */
void KVRControl_GHIRequest(KVRControlSession *s, uint32 a, uint32 b, const char *name,
                           const void *data, uint32 dataLen);
/* FALSE, writing nothing, while 16 requests are outstanding. */
Bool KVRControl_DisplayRPC(KVRControlSession *s, uint32 requestId, const void *payload,
                           uint32 length);
/* key: 128 bytes, or NULL. */
void KVRControl_EnableVNCServer(KVRControlSession *s, uint8 a, uint16 b, const uint8 *key);
void KVRControl_TerminateVNCClient(KVRControlSession *s, uint64 clientId);
Bool KVRControl_RKVRConnectToVNC(KVRControlSession *s, const char *host, uint32 port,
                                 const char *secret);
void KVRControl_RKVRSetWaitForReconnect(KVRControlSession *s, uint8 wait);
void KVRControl_RKVRReconnect(KVRControlSession *s, uint8 value);
void KVRControl_SetX11Display(KVRControlSession *s, const char *name);
void KVRControl_SetX11Auth(KVRControlSession *s, const KVRControlX11Auth *entries,
                           uint32 count);
void KVRControl_SetMacOsEventTapUIPID(KVRControlSession *s, uint32 pid);
void KVRControl_MacOSSendCGEvent(KVRControlSession *s, uint32 a, const void *data,
                                 uint32 length);

#ifdef __cplusplus
}
#endif

#endif /* KVR_CONTROL_H */
