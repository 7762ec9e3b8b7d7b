/*
 * kvncDecode.h --
 *
 *    The RFB client state machine of one server connection. The decoder
 *    reads the server's byte stream through its read channel, runs the
 *    handshake (protocol version, security, VNC authentication,
 *    ClientInit, ServerInit), decodes the server-to-client messages with
 *    the product's extension messages and encodings, keeps the
 *    framebuffer, and reports everything through the callback table its
 *    user gives it. Outgoing messages are built by the builders below and
 *    handed to the user's send callback, which takes the buffer.
 *
 *    A decoder that meets an error stores the status, calls the error
 *    callback once and runs no further reader; every later arrival of
 *    bytes answers that status. Core thread only; nothing is locked.
 */

#ifndef KVNC_DECODE_H
#define KVNC_DECODE_H

#include "vm_basic_types.h"
#include "kvncUtil.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KVNCDecode KVNCDecode;
typedef struct RasterCursorImage RasterCursorImage;

/* A guest screen of the framebuffer, as the server lays them out. */
typedef struct KVNCScreen {
   int32 x;
   int32 y;
   uint32 width;
   uint32 height;
   uint32 flags;
} KVNCScreen;

#define KVNC_MAX_SCREENS 16

/*
 * The decoder's user. Every slot gets the context given to
 * KVNCDecode_Start first, except updateDone and preModeChange, which get
 * the decoder. An empty slot is skipped.
 */
typedef struct KVNCDecodeCallbacks {
   /* Register a receive of at least minimum, at most space bytes at buffer. */
   void (*recv)(void *ctx, uint8 *buffer, uint32 minimum, uint32 space);
   void (*recvAux)(void *ctx, uint8 *buffer, uint32 minimum, uint32 space);
   /* Send length bytes; the heap buffer passes to the callee. */
   void (*send)(void *ctx, uint8 *buffer, uint32 length);
   void (*error)(void *ctx, KVNCStatus status);
   void (*modeChange)(void *ctx, const KVNCMode *mode, const KVNCScreen *screens,
                      uint16 screenCount, uint8 *framebuffer);
   void (*reserved5)(void);
   void (*serverInit)(void *ctx, const uint8 *bytes, uint32 length);
   /* Triplets of red, green, blue for colours first to end - 1. */
   void (*colorMap)(void *ctx, const uint16 *triplets, uint32 first, uint32 end);
   void (*cursorPosition)(void *ctx, int32 x, int32 y);
   void (*defineCursor)(void *ctx, const RasterCursorImage *cursor);
   void (*cursorVisible)(void *ctx, uint8 visible);
   void (*grabPointResync)(void *ctx, uint8 flag);
   void (*mouseMode)(void *ctx, uint16 caps, uint8 absoluteHint, uint8 consoleHint,
                     uint8 extra);
   void (*typematic)(void *ctx, uint32 delay, uint32 period);
   /* The text is not terminated. */
   void (*cutText)(void *ctx, const uint8 *text, uint32 length);
   void (*ledState)(void *ctx, uint32 leds);
   /* The server's audio stream ended; what is queued plays out. */
   void (*audioStreamEnd)(void *ctx);
   /*
    * A chunk of 16-bit PCM in the format given, valid for the call; the
    * callee may scale it in place. When empty, audio is not decoded.
    */
   void (*audioData)(void *ctx, uint8 *pcm, uint32 bytes, uint32 sampleRate,
                     uint32 sampleSize, uint32 containerSize, uint32 channels, uint32 flags,
                     uint64 tsMicros);
   /* Scheduled audio has started to be heard. */
   void (*schedulerNotify)(void *ctx);
   /* Channel 0 or 1; type 0 mutes (value not 0), type 1 sets the volume (dB, 16.16). */
   void (*audioMixer)(void *ctx, uint32 channel, uint32 type, uint32 value);
   void (*frameStamp)(void *ctx, uint64 stamp);
   void (*updateRect)(void *ctx, uint32 x, uint32 y, uint32 width, uint32 height);
   void (*updateDone)(KVNCDecode *decoder, uint32 zero, void *ctx);
   void (*preModeChange)(KVNCDecode *decoder);
   void (*firstUpdateDone)(void *ctx);
   /* Starts the scheduler's periodic tick (period in microseconds); TRUE when it runs. */
   Bool (*addTimer)(void *ctx, uint32 period);
   void (*removeTimer)(void *ctx);
   /* The playback queue: bytes queued and its capacity; 0 and 0 without one. */
   void (*audioQueueState)(void *ctx, uint32 *queued, uint32 *capacity);
} KVNCDecodeCallbacks;

/* What the user tells a new decoder (60 bytes). */
typedef struct KVNCDecodeConfig {
   uint8 viaHandOver;                     /* connected over the handed-over descriptor */
   uint32 audioCaps;                      /* client capability bits of the audio codec */
   uint8 disabled[KVNC_ENCODING_ROWS];    /* per row of the encoding table */
   uint32 maxCursorSize;
   uint32 maxCursorBytes;
} KVNCDecodeConfig;

/* The longest password VNC authentication takes. */
#define KVNC_MAX_PASSWORD 24

/* The default SetEncodings list has this many entries. */
#define KVNC_DEFAULT_ENCODING_COUNT 26


/* Life. */

/* A zeroed decoder with copies of the configuration and callbacks. */
KVNCStatus KVNCDecode_Create(const KVNCDecodeConfig *config,
                             const KVNCDecodeCallbacks *callbacks, KVNCDecode **decoder);
/*
 * Creates the read channels and asks for the server's version string.
 * password may be NULL; a copy is kept (and wiped when replaced or freed).
 */
KVNCStatus KVNCDecode_Start(KVNCDecode *decoder, void *context, const char *password);
void KVNCDecode_Destroy(KVNCDecode *decoder);

/* n bytes arrived in the buffer last given to recv. */
KVNCStatus KVNCDecode_BytesArrived(KVNCDecode *decoder, uint32 n);
/*
 * With yield set, the decoder stops after each FramebufferUpdate that is
 * not the last of what was received, so that its user can serve other
 * work first; IsPaused says it stopped there, and Resume goes on with the
 * buffered bytes as BytesArrived would. Off by default.
 */
void KVNCDecode_SetYieldBetweenUpdates(KVNCDecode *decoder, Bool yield);
Bool KVNCDecode_IsPaused(const KVNCDecode *decoder);
KVNCStatus KVNCDecode_Resume(KVNCDecode *decoder);
/*
 * With a share of bytes set (0, the default: no bound), the decoder also
 * pauses inside an update, at the next rectangle once that many bytes of
 * pixel work (a copy counts what it reads and what it writes) were done
 * since BytesArrived, Resume or SchedulerTick began, and draws a
 * rectangle whose own work is larger in bands of rows across pauses (an
 * image in bands of its scanlines). IsDrawing says a
 * rectangle is between its first and its last band: the framebuffer then
 * holds part of it.
 */
void KVNCDecode_SetSliceBytes(KVNCDecode *decoder, uint64 bytes);
Bool KVNCDecode_IsDrawing(const KVNCDecode *decoder);
/*
 * A queued update replayed by the decode scheduler goes on across turns
 * too: Resume goes on with it, and the main channel reads nothing until
 * it ends. IsPaused says only whether the main channel stopped with its
 * next bytes there.
 */
Bool KVNCDecode_IsReplaying(const KVNCDecode *decoder);
/* Frees a buffer handed to send once it was written; answers success. */
KVNCStatus KVNCDecode_SendFreed(uint8 *buffer);
/* Stores a failure and tells the error callback. */
void KVNCDecode_ReportStatus(KVNCDecode *decoder, KVNCStatus status);
KVNCStatus KVNCDecode_GetStatus(const KVNCDecode *decoder);
/* The framebuffer mode in effect; zero before ServerInit. */
const KVNCMode *KVNCDecode_GetMode(const KVNCDecode *decoder);
uint8 *KVNCDecode_GetFramebuffer(const KVNCDecode *decoder);
/* The RFB minor version (7 or 8) once the versions were exchanged. */
uint32 KVNCDecode_GetMinorVersion(const KVNCDecode *decoder);

/* Sends a ping request when the server enabled pings. */
KVNCStatus KVNCDecode_KeepAlive(KVNCDecode *decoder);

/*
 * Hooks of the audio and video scheduling. Without a scheduler the tick,
 * the activity and the restart do nothing.
 */
/* The scheduler's tick, from the user's timer. */
void KVNCDecode_SchedulerTick(KVNCDecode *decoder);
/* Input went to the server; activity not 0 is strong (keys, buttons, wheel). */
void KVNCDecode_InputActivity(KVNCDecode *decoder, uint8 activity);
/* The audio stream ended: audioStreamEnd, and the scheduler drops its start-up audio. */
void KVNCDecode_AudioReset(KVNCDecode *decoder);
/* Playback failed for good: the scheduler ignores audio from now on. */
void KVNCDecode_AudioRestarted(KVNCDecode *decoder);

/*
 * Counting of the decoder's rectangles by encoding: enabling twice
 * answers KVNC_STATUS_INTERNAL; the dump logs the table (nothing while
 * counting is off) and switches counting off. Counting costs one test
 * per rectangle while off.
 */
KVNCStatus KVNCDecode_EnableStatistics(KVNCDecode *decoder);
KVNCStatus KVNCDecode_DumpStatistics(KVNCDecode *decoder);


/* Client-to-server messages; each answers 2 when its buffer cannot be had. */

/* The 19-byte pointer state of the pointer builder. */
typedef struct KVNCPointerState {
   uint8 reserved[4];
   uint8 absolute;
   int32 x;
   int32 y;
   uint32 buttons;        /* bit 0 left, 1 right, 2 middle */
   int8 wheel;
   uint8 hWheel;
} KVNCPointerState;

/*
 * The default encoding list filtered by the configuration and the
 * decoder's switches, into room for `room` entries: 3 with *count 26 when
 * that is fewer than the default list.
 */
KVNCStatus KVNCDecodeBackend_EncodingList(KVNCDecode *decoder, int32 *list, uint32 room,
                                          uint32 *count);
KVNCStatus KVNCDecodeBackend_SendEncodings(KVNCDecode *decoder);
KVNCStatus KVNCDecodeBackend_RequestUpdate(KVNCDecode *decoder, Bool incremental);
KVNCStatus KVNCDecodeBackend_AnswerUpdate(KVNCDecode *decoder, double seconds);
KVNCStatus KVNCDecodeBackend_SendKey(KVNCDecode *decoder, uint16 scanCode, Bool down);
KVNCStatus KVNCDecodeBackend_SendPointer(KVNCDecode *decoder, const KVNCPointerState *state);
KVNCStatus KVNCDecodeBackend_SendGrab(KVNCDecode *decoder, int32 x, int32 y);
KVNCStatus KVNCDecodeBackend_SendUngrab(KVNCDecode *decoder);
KVNCStatus KVNCDecodeBackend_SendCutText(KVNCDecode *decoder, const char *text,
                                         uint32 length);
/* Rectangles of 16 bytes {s32 left, top, right, bottom}. */
KVNCStatus KVNCDecodeBackend_SendTopology(KVNCDecode *decoder, uint16 count,
                                          const int32 *rectangles);
KVNCStatus KVNCDecodeBackend_SendClientCaps(KVNCDecode *decoder, uint32 bits);
KVNCStatus KVNCDecodeBackend_SendUnifiedCap(KVNCDecode *decoder, uint32 id, uint64 value);
KVNCStatus KVNCDecodeBackend_SendUpdateCacheInfo(KVNCDecode *decoder);
KVNCStatus KVNCDecodeBackend_SendPing(KVNCDecode *decoder, uint8 type, uint32 sequence);
KVNCStatus KVNCDecodeCursor_SendCacheMessage(KVNCDecode *decoder, uint8 operation,
                                             const uint8 id[8]);

#ifdef __cplusplus
}
#endif

#endif /* KVNC_DECODE_H */
