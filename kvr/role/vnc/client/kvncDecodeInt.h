/*
 * kvncDecodeInt.h --
 *
 *    The decoder record and the helpers its source files share: the
 *    readers of the handshake (kvncDecodeAuth.cpp), of the message loop
 *    and rectangles (kvncDecode.cpp) and the message builders
 *    (kvncDecodeBackend.cpp).
 *
 *    Every reader is called by the read channel with a pointer to its
 *    bytes; before it returns it names the next reader with
 *    KVNCDecodeReadNext (the bytes after its own) or KVNCDecodeReadAgain
 *    (counted from its own first byte). Rectangle readers thus see the
 *    12-byte rectangle header in front of their payload.
 */

#ifndef KVNC_DECODE_INT_H
#define KVNC_DECODE_INT_H

#include <zlib.h>

#include "kvncDecode.h"
#include "kvncDecodeAudio.h"
#include "kvncEncodeUtil.h"
#include "kvncReadChannel.h"
#include "vncKeymap.h"

typedef KVNCStatus (*KVNCDecodeReader)(KVNCDecode *d, uint8 *data, uint32 n);

/* Where rectangles are written: the framebuffer, or an update-cache entry. */
typedef struct KVNCFramebuffer {
   uint8 *pixels;
   uint32 stride;
   uint32 width;
   uint32 height;
   uint32 size;
} KVNCFramebuffer;

typedef struct KVNCRectHeader {
   uint16 x;
   uint16 y;
   uint16 width;
   uint16 height;
   int32 encoding;
} KVNCRectHeader;

/*
 * The scan of a FramebufferUpdate: offsets count from the update's type
 * byte; the item is the rectangle header or payload being sized.
 */
typedef struct KVNCScanAhead {
   uint32 itemStart;
   uint32 itemSize;
   uint32 needed;                   /* bytes of the update known so far */
   uint32 rectCount;
   uint32 rectIndex;
   uint64 frameStamp;               /* of a TSWFrameStamp rectangle, else 0 */
   uint32 bitsPerPixel;             /* the pixel format the next rectangle is in */
   KVNCDecodeReader step;
} KVNCScanAhead;

#define KVNC_CURSOR_CACHE_ENTRIES 100

/* A cursor the server stored under an id (its 8 bytes as received). */
typedef struct KVNCCursorCacheEntry {
   uint64 id;
   RasterCursorImage *cursor;       /* owned; NULL for no cursor */
} KVNCCursorCacheEntry;
#define KVNC_UPDATE_CACHE_ENTRIES 512
#define KVNC_UPDATE_CACHE_NO_SLOT 0xFFFFFFFFu

/*
 * A block of pixels the server keeps in the client: filled by the
 * rectangles between an UpdateCache Begin and its End, then placed on
 * the framebuffer as 16 x 16 tiles packed in raster order.
 */
typedef struct KVNCUpdateCacheEntry {
   uint8 *mask;                     /* run-length tile mask of the last End */
   uint32 maskLength;
   uint16 x;                        /* where the entry was last placed */
   uint16 y;
   uint16 width;
   uint16 height;
   KVNCFramebuffer pixels;          /* general heap; stride = bytes per pixel x width */
   uint32 bytesPerPixel;            /* of the framebuffer when the entry was opened */
   uint8 filled;                    /* an End closed it since its Begin */
} KVNCUpdateCacheEntry;

/*
 * The size changes of the update being decoded. A DesktopSize, ModeChange
 * or TopologyChange rectangle only records the mode it asks for; the mode
 * takes effect once, before the next rectangle of another kind or at the
 * update's end, so that a run of size changes costs one framebuffer and
 * one set of screens, those of the last.
 */
typedef struct KVNCPendingMode {
   uint8 set;
   KVNCMode mode;
   KVNCScreen screens[KVNC_MAX_SCREENS];
   uint16 screenCount;
   uint32 applied;                  /* size changes that took effect in this update */
} KVNCPendingMode;

/* Bytes the Tight-style difference coding rebuilds a JPEG stream's head from. */
#define KVNC_TIGHT_DIFF_SIZE 1024

typedef struct KVNCTightJpegState KVNCTightJpegState;
typedef struct KVNCTightPngState KVNCTightPngState;

/*
 * A rectangle drawn in bands across turns of the poll loop: how much of
 * it is done (rows, or bytes inflated) and, for a Zlib rectangle drawn
 * through the scratch buffer, its rows copied out.
 */
typedef struct KVNCBand {
   uint8 active;
   uint64 done;
   uint32 input;                    /* bytes of the payload inflated */
   uint32 rowsCopied;
} KVNCBand;

/*
 * What the readers of an update work with. A replayed update that goes
 * on across turns keeps its own while the main channel runs, and the
 * main channel's is kept while the replay runs.
 */
typedef struct KVNCReadState {
   KVNCReadChannel *channel;
   KVNCDecodeReader next;
   KVNCRectHeader rect;
   uint32 rectsLeft;
   KVNCPendingMode pendingMode;
   KVNCFramebuffer *target;
   KVNCBand band;
   uint32 cacheOpenSlot;
   KVNCTightPngState *tightPng;
   uint32 tightControl;
   uint32 tightLengthBytes;
   uint32 tightLength;
   double decodeStarted;
   double decodeFinished;
   uint8 replaying;
   uint8 replayUpdatedRect;
} KVNCReadState;

/*
 * A replayed update that goes on at later turns: its channel over the
 * update's bytes, the state of whichever side is not running, and the
 * seconds its earlier turns took.
 */
typedef struct KVNCReplay {
   KVNCReadChannel *fixed;          /* NULL: no replay goes on */
   KVNCReadState aside;
   double spent;
} KVNCReplay;

struct KVNCDecode {
   uint32 id;
   uint32 minorVersion;
   KVNCMode mode;
   KVNCFramebuffer *target;
   KVNCFramebuffer framebuffer;
   uint64 framebufferMapped;        /* bytes of the framebuffer's mapping */
   uint32 rectsLeft;
   uint8 firstUpdateAnswered;
   double updateReceived;
   double decodeStarted;
   double decodeFinished;
   KVNCRectHeader rect;
   KVNCPendingMode pendingMode;

   uint32 serverCaps;
   Bool serverCapsReceived;
   uint64 pingCap;
   uint32 clientCapsSent;
   uint64 pingEnableSent;

   KVNCDecodeScheduler *scheduler;
   KVNCScanAhead scan;
   KVNCAudioDecodeState *audioState;
   KVNCDecodeAudioCallbacks audioCb;   /* the audio readers' view of the user's slots */

   KVNCDecodeCallbacks cb;
   KVNCDecodeConfig config;

   /* Capability flags. */
   uint8 tswPointer;
   uint8 tswKey;
   uint8 tswPointer2;
   uint8 serverReportsMouseMode;
   uint8 unifiedCaps;
   uint8 updateAck;
   uint8 audioAck;
   uint8 resolutionRequests;
   uint8 multimonRequests;
   uint8 pingsEnabled;
   uint8 leftShift;
   uint8 rightShift;
   uint8 serverControlsCursor;

   VNCKeymap *keymap;
   uint8 *pendingTopology;          /* u16 count, then count x 16 bytes */

   RasterCursorImage *cursor;
   void *ctx;

   KVNCReadChannel *mainChannel;
   KVNCReadChannel *auxChannel;
   KVNCReadChannel *channel;        /* the one readers run on now */
   uint8 replaying;
   uint8 yieldBetweenUpdates;       /* the main channel pauses after each update */
   uint64 sliceBytes;               /* pixel work between turns; 0: no bound */
   uint64 sliceWork;                /* pixel work since the last turn began */
   KVNCBand band;                   /* the rectangle drawn in bands */
   uint8 replayUpdatedRect;         /* the update being replayed wrote to the framebuffer */
   KVNCReplay replay;
   KVNCDecodeReader next;
   KVNCStatus status;
   char *password;

   uint8 cursorCacheUsed;
   KVNCCursorCacheEntry cursorCache[KVNC_CURSOR_CACHE_ENTRIES];
   uint32 cursorCacheCount;
   uint32 cursorCacheRandom;        /* the minimal-standard generator's state */

   uint8 serverInit[24];            /* ServerInit without the desktop name */
   uint32 skipLeft;                 /* of the desktop name, still to be dropped */

   uint8 unifiedCapsSent;

   /* Tight-style rectangles (kvncDecodeTight.cpp). */
   KVNCTightJpegState *tightJpeg;   /* created by the first rectangle needing JPEG */
   KVNCTightPngState *tightPng;     /* the PNG drawn in bands, between its turns */
   uint32 tightControl;             /* control byte of the current rectangle */
   uint32 tightLengthBytes;         /* 1-3: bytes of its compact length */
   uint32 tightLength;              /* bytes of its image data */
   uint8 tightDiff[KVNC_TIGHT_DIFF_SIZE];   /* head of the last JPEG stream */

   /* The update cache (kvncDecodeUpdateCache.cpp). */
   KVNCUpdateCacheEntry cacheEntries[KVNC_UPDATE_CACHE_ENTRIES];
   uint32 cacheOpenSlot;            /* KVNC_UPDATE_CACHE_NO_SLOT when none */
   uint32 updateCacheMax;           /* entries the client takes, 1-512 */
   uint32 cacheServerCount;         /* entries the server set up; 0 until Init */
   uint32 cacheServerFlags;
   uint64 cacheBytes;               /* pixels held by all entries */
   uint64 cacheByteLimit;           /* what the server's Init announced */

   uint32 pingSequence;
   uint8 zlibInUse;
   z_stream zstream;
   uint8 *zlibBuffer;
   uint32 zlibBufferSize;

   KVNCDecodeStats stats;
};

/* The reader wrappers: the next reader runs only while the status is 1. */
void KVNCDecodeReadNext(KVNCDecode *d, uint32 n, KVNCDecodeReader reader);
void KVNCDecodeReadAgain(KVNCDecode *d, uint32 n, KVNCDecodeReader reader);

/*
 * Logs the protocol-error line with this file's name and the line, stores
 * status 5 and tells the error callback; answers 5.
 */
KVNCStatus KVNCDecodeProtocolError(KVNCDecode *d, const char *file, int line);
#define KVNC_PROTOCOL_ERROR(d) KVNCDecodeProtocolError((d), __FILE__, __LINE__)
/* Stores and reports a failure; answers it. */
KVNCStatus KVNCDecodeFail(KVNCDecode *d, KVNCStatus status);

/* Hands a buffer to the user's send callback (which frees it when sent). */
void KVNCDecodeSend(KVNCDecode *d, uint8 *buffer, uint32 length);

/* The first reader: the server's version string. */
KVNCStatus KVNCDecodeReadVersion(KVNCDecode *d, uint8 *data, uint32 n);
/* ServerInit's fixed 24 bytes. */
KVNCStatus KVNCDecodeReadServerHeader(KVNCDecode *d, uint8 *data, uint32 n);
/*
 * After ServerInit: tells the user, sends SetEncodings and the first
 * update request and enters the message loop.
 */
KVNCStatus KVNCDecodeServerInitDone(KVNCDecode *d);
/* The message loop. */
KVNCStatus KVNCDecodeReadMessage(KVNCDecode *d, uint8 *data, uint32 n);
/*
 * A FramebufferUpdate's 4-byte header: sizes the whole update from its
 * rectangle headers and, once all of it is buffered, hands it to the
 * update header's reader.
 */
KVNCStatus KVNCDecodeScanAhead(KVNCDecode *d, uint8 *data, uint32 n);
/* Decodes a FramebufferUpdate from its header on. */
KVNCStatus KVNCDecodeReadUpdateHeader(KVNCDecode *d, uint8 *data, uint32 n);
/* After a rectangle: the next one, or the end of the update. */
KVNCStatus KVNCDecodeRectDone(KVNCDecode *d);

/*
 * Bands. Work is counted in bytes of pixels touched (a copy counts what
 * it reads and what it writes); once a turn's share is done the decoder
 * gives the thread back at the next rectangle, or inside one whose own
 * work is larger. Bands are drawn only on the main channel with yield
 * set, never while an update is replayed.
 */
void KVNCDecodeCharge(KVNCDecode *d, uint64 bytes);
/*
 * Draws the current rectangle's rows through draw(d, data, first row,
 * rows), rowWork bytes of work a row, bottom band first when bottomUp:
 * true once every row is drawn; false when the rest waits for the next
 * turn (the reader, given again its n bytes, then calls this again).
 */
typedef void (*KVNCDecodeBandDraw)(KVNCDecode *d, const uint8 *data, uint32 first,
                                   uint32 rows);
bool KVNCDecodeDrawBands(KVNCDecode *d, uint8 *data, uint32 n, KVNCDecodeReader reader,
                         uint64 rowWork, bool bottomUp, KVNCDecodeBandDraw draw);
/* The same over rows steps of work that are not the rectangle's rows (an image's passes). */
bool KVNCDecodeDrawRowBands(KVNCDecode *d, uint8 *data, uint32 n, KVNCDecodeReader reader,
                            uint32 rows, uint64 rowWork, bool bottomUp, KVNCDecodeBandDraw draw);

/*
 * The cursor rectangles (kvncDecodeCursor.cpp), each given its header as
 * the rectangle dispatch reads it; and the cursor cache's server message.
 */
KVNCStatus KVNCDecodeReadCursor(KVNCDecode *d, uint8 *data, uint32 n);
KVNCStatus KVNCDecodeReadXCursor(KVNCDecode *d, uint8 *data, uint32 n);
KVNCStatus KVNCDecodeReadCursorWithAlpha(KVNCDecode *d, uint8 *data, uint32 n);
KVNCStatus KVNCDecodeReadDefineCursor(KVNCDecode *d, uint8 *data, uint32 n);
KVNCStatus KVNCDecodeReadPngCursor(KVNCDecode *d, uint8 *data, uint32 n);
KVNCStatus KVNCDecodeReadCursorState(KVNCDecode *d, uint8 *data, uint32 n);
KVNCStatus KVNCDecodeReadCursorPosition(KVNCDecode *d, uint8 *data, uint32 n);
KVNCStatus KVNCDecodeReadCursorCache(KVNCDecode *d, uint8 *data, uint32 n);
/*
 * Makes cursor (NULL for none) the current one, freeing the one before,
 * and tells the user; also that the cursor shows, unless the server
 * controls its visibility.
 */
void KVNCDecodePublishCursor(KVNCDecode *d, RasterCursorImage *cursor);
void KVNCDecodeFreeCursorCache(KVNCDecode *d);

/*
 * Sets the framebuffer to width x height with a pixel format (NULL keeps
 * the current one) and the screens; protocol errors report 5, a
 * framebuffer that cannot be had 2.
 */
KVNCStatus KVNCDecodeSetMode(KVNCDecode *d, uint32 width, uint32 height,
                             const KVNCPixelFormat *pixelFormat, const KVNCScreen *screens,
                             uint16 screenCount);

/*
 * For the rectangle readers of other files: whether a rectangle lies
 * inside the current target, and an update report (only while the
 * target is the framebuffer).
 */
bool KVNCDecodeInsideTarget(const KVNCDecode *d, uint32 x, uint32 y, uint32 w, uint32 h);
void KVNCDecodeReportRect(KVNCDecode *d, uint32 x, uint32 y, uint32 w, uint32 h);

/*
 * Tight-style rectangles (TightPNG and JpegRect): the reader of their
 * first 16 bytes, and the release of the JPEG state.
 */
KVNCStatus KVNCDecodeTightRect_Start(KVNCDecode *d, uint8 *data, uint32 n);
void KVNCDecodeTightRect_Destroy(KVNCDecode *d);
/* Bytes the deflated JPEG rectangles' stream has inflated so far. */
uint64 KVNCDecodeTightRect_InflatedBytes(const KVNCDecode *d);

/*
 * UpdateCache rectangles: the reader of their 17-byte header, and the
 * release of every entry.
 */
KVNCStatus KVNCDecodeUpdateCache_Read(KVNCDecode *d, uint8 *data, uint32 n);
void KVNCDecodeUpdateCache_Destroy(KVNCDecode *d);

/* The server's capability bits, and the client's answer to them. */
KVNCStatus KVNCDecodeApplyServerCaps(KVNCDecode *d, uint32 bits);

/* Big-endian stores and loads. */
static inline uint16 KVNCGet16(const uint8 *p) { return (uint16)(p[0] << 8 | p[1]); }
static inline uint32
KVNCGet32(const uint8 *p)
{
   return (uint32)p[0] << 24 | (uint32)p[1] << 16 | (uint32)p[2] << 8 | p[3];
}
static inline uint64 KVNCGet64(const uint8 *p)
{
   return (uint64)KVNCGet32(p) << 32 | KVNCGet32(p + 4);
}
/* The product's few little-endian fields. */
static inline uint32
KVNCGet32LE(const uint8 *p)
{
   return (uint32)p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16 | (uint32)p[3] << 24;
}
static inline void KVNCPut16(uint8 *p, uint32 v) { p[0] = (uint8)(v >> 8); p[1] = (uint8)v; }
static inline void
KVNCPut32(uint8 *p, uint32 v)
{
   p[0] = (uint8)(v >> 24);
   p[1] = (uint8)(v >> 16);
   p[2] = (uint8)(v >> 8);
   p[3] = (uint8)v;
}
static inline void KVNCPut64(uint8 *p, uint64 v)
{
   KVNCPut32(p, (uint32)(v >> 32));
   KVNCPut32(p + 4, (uint32)v);
}

/* Seconds of the VNC client's clock (kvncClock.h). */
double KVNCDecodeNow(void);

/*
 * Decodes an update that the scheduler kept (from its type byte, with the
 * messages appended to it) through a read channel over its bytes, without
 * answering it; the bytes (from malloc) are freed. What the main channel
 * was in the middle of is kept. With work bounded a turn, a replay larger
 * than the turn's share answers unfinished and goes on at the next
 * Resume; until it ends the main channel's next reader waits (so that a
 * message that flushed the queue takes effect after it), and the
 * scheduler is told (KVNCDecodeScheduler_ReplayDone) when it does.
 */
void KVNCDecodeBackend_ReplayUpdate(KVNCDecode *d, uint8 *bytes, uint32 size,
                                    KVNCDecodeSchedulerReplay *result);

#endif /* KVNC_DECODE_INT_H */
