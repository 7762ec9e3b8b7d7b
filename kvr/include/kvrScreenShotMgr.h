/*
 * kvrScreenShotMgr.h --
 *
 *    The screenshot manager: PNG images of the guest screens for the user
 *    interface. Requests are queued and captured on the next frame, after
 *    the screens have been composed; the images are encoded on a thread of
 *    their own, and each request's callback receives them on the core
 *    thread once they are ready, in request order. Nothing is ever
 *    written to a file.
 */

#ifndef KVR_SCREEN_SHOT_MGR_H
#define KVR_SCREEN_SHOT_MGR_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KVR_SCREENSHOT_QUEUE_SIZE  16
#define KVR_SCREENSHOT_MAX_IMAGES  16
#define KVR_SCREENSHOT_FORMAT_PNG  1

/* The screen record of the combined image of all screens. */
#define KVR_SCREENSHOT_COMBINED_ID    0xFFFFFFFFu
#define KVR_SCREENSHOT_COMBINED_FLAGS 0x2u   /* primary */

/* Which screen an image shows: the window builder's screen record. */
typedef struct KVRScreenShotScreen {
   uint32 id;
   uint32 flags;      /* bit 1: primary */
   uint32 width;
   uint32 height;
   int32 x;
   int32 y;
} KVRScreenShotScreen;

/* The pixels the PNG holds. */
typedef struct KVRScreenShotImageDesc {
   uint32 width;
   uint32 height;
   uint32 bitsPerPixel;   /* 24: RGB; 32: RGBA, with transparent gaps */
} KVRScreenShotImageDesc;

typedef struct KVRScreenShotImage {
   KVRScreenShotScreen screen;
   KVRScreenShotImageDesc desc;
   uint8 *data;           /* the PNG bytes, owned by the manager */
   uint32 size;
} KVRScreenShotImage;

typedef struct KVRScreenShotResult {
   uint32 numImages;
   KVRScreenShotImage images[KVR_SCREENSHOT_MAX_IMAGES];
} KVRScreenShotResult;

/*
 * Receives the images on the core thread, under kvrLock, from a poll
 * callback after the frame that captured them (at power-off, from
 * KVRScreenShotMgr_PowerOff, with no image). The result and its bytes are
 * released when the callback returns; callbackData belongs to the
 * callback.
 */
typedef void (*KVRScreenShotCallback)(const KVRScreenShotResult *result, void *callbackData);

typedef struct KVRScreenShotRequest {
   uint8 combine;          /* one image of all screens packed together */
   uint8 fast;             /* zlib level 3 and the Sub filter */
   KVRScreenShotCallback callback;
   void *callbackData;
   uint32 format;          /* KVR_SCREENSHOT_FORMAT_PNG */
   uint8 systemAllocator;  /* PNG bytes from malloc instead of the screenshot pool */
} KVRScreenShotRequest;

/*
 * Queues a copy of the request and asks for a frame at once; FALSE when
 * KVR_SCREENSHOT_QUEUE_SIZE requests wait already (the callback is then
 * never called). Core thread, kvrLock held.
 */
Bool KVRScreenShotMgr_Request(const KVRScreenShotRequest *request);
/*
 * The frame step of the screenshot watcher: captures for the queued
 * requests in order, as long as fewer than two captures hold pixels.
 */
void KVRScreenShotMgr_RunQueue(void);
/* Empties the queue. */
void KVRScreenShotMgr_PowerOn(void);
/*
 * Stops the encoding under way (the screenshot thread is joined) and
 * answers every request not yet answered with no image; nothing is
 * answered later. Core thread, kvrLock held.
 */
void KVRScreenShotMgr_PowerOff(void);

#ifdef __cplusplus
}
#endif

#endif /* KVR_SCREEN_SHOT_MGR_H */
