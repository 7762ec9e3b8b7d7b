/*
 * kvncDecodeScheduler.h --
 *
 *    The decode scheduler keeps screen updates and audio in step. The
 *    decoder hands it whole FramebufferUpdates with the server's frame
 *    stamp; it keeps their bytes and replays them through the decoder
 *    when the audio of the same moment is being heard. Audio chunks pass
 *    through it too: it collects them before playback starts, trims them
 *    so that the client's audio queue stays near a latency target, and
 *    estimates from that queue what the listener hears now. A 10 ms tick,
 *    which the decoder's user runs, decides which queued update to show.
 *
 *    Times are seconds of the VNC clock (kvncClock.h); server stamps are
 *    microseconds. Everything runs on the core thread; the scheduler takes
 *    no lock of its own.
 *
 *    The scheduler reaches its decoder only through the table of
 *    KVNCDecodeSchedulerCallbacks given at creation: the decoder's user's
 *    audio, notice, timer and queue callbacks, and the decoder's own
 *    replay and answer of an update. An empty slot is skipped.
 */

#ifndef KVNC_DECODE_SCHEDULER_H
#define KVNC_DECODE_SCHEDULER_H

#include "vm_basic_types.h"
#include "kvncUtil.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KVNCDecode KVNCDecode;
typedef struct KVNCDecodeScheduler KVNCDecodeScheduler;

/* Most updates queued at once. */
#define KVNC_SCHED_MAX_FRAMES 20
/* Room a queued update keeps for the server messages appended to it. */
#define KVNC_SCHED_APPEND_ROOM 1024
/* Period of the tick the scheduler asks for, in microseconds. */
#define KVNC_SCHED_TICK_US 10000

/* What replaying an update reports. */
typedef struct KVNCDecodeSchedulerReplay {
   double decodeSeconds;   /* the decoder's update end minus update start */
   Bool updatedRect;       /* the update changed a framebuffer rectangle */
   /*
    * The decoder goes on with the update at later turns and tells
    * KVNCDecodeScheduler_ReplayDone when it ends; nothing else is
    * replayed until then.
    */
   Bool unfinished;
} KVNCDecodeSchedulerReplay;

typedef struct KVNCDecodeSchedulerCallbacks {
   /*
    * Plays a chunk of PCM in the format given (the user's audioData). The
    * bytes stay the caller's after the call; the callee may scale them
    * in place. bytes may be 0.
    */
   void (*audioData)(KVNCDecode *decoder, uint8 *pcm, uint32 bytes, uint32 sampleRate,
                     uint32 sampleSize, uint32 containerSize, uint32 channels,
                     uint32 flags, uint64 tsMicros);
   /* Scheduled audio has started to be heard (the user's schedulerNotify). */
   void (*schedulerNotify)(KVNCDecode *decoder);
   /* After a replayed update that changed the screen (the user's preModeChange). */
   void (*preModeChange)(KVNCDecode *decoder);
   /*
    * Starts the periodic tick, which calls KVNCDecodeScheduler_NotifyPoll
    * every periodUs; TRUE when it runs (the user's addTimer).
    */
   Bool (*addTimer)(KVNCDecode *decoder, uint32 periodUs);
   void (*removeTimer)(KVNCDecode *decoder);
   /* The client's audio queue: bytes queued and its capacity, 0 and 0 for none. */
   void (*audioQueueState)(KVNCDecode *decoder, uint32 *queuedBytes,
                           uint32 *capacityBytes);
   /*
    * Decodes a stored update, from its type byte, without answering it.
    * The bytes (from malloc) become the decoder's, which frees them.
    */
   void (*replayUpdate)(KVNCDecode *decoder, uint8 *bytes, uint32 size,
                        KVNCDecodeSchedulerReplay *result);
   /* Acknowledges an update to the server with the seconds it waited. */
   void (*answerUpdate)(KVNCDecode *decoder, double seconds);
} KVNCDecodeSchedulerCallbacks;


/* Creation and teardown. */

/*
 * A scheduler for decoder, reading kvr.RemoteDisplay.maxAudioTargetMS;
 * syncAudio (server capability bit 20) schedules audio, else audio goes
 * straight to audioData. The table is copied. NULL when it cannot be
 * allocated.
 */
KVNCDecodeScheduler *KVNCDecodeScheduler_Create(KVNCDecode *decoder,
                                                const KVNCDecodeSchedulerCallbacks *callbacks,
                                                Bool syncAudio);
/* Frees the queued updates and the audio buffer and stops the tick; NULL is ignored. */
void KVNCDecodeScheduler_Destroy(KVNCDecodeScheduler *s);


/* Updates, from the scan-ahead. */

/*
 * Quiescent or not, decided only while nothing is queued: quiescent when
 * the update carries no stamp (0), input held the delay low until less
 * than 0.5 s ago, or the last update came more than 0.25 s ago. Quiescent
 * updates are shown at the next tick.
 */
void KVNCDecodeScheduler_UpdateQuiescence(KVNCDecodeScheduler *s, double now,
                                          uint64 tsMicros);
/*
 * Queues a copy of a whole update (from its type byte) with its frame
 * stamp. With 20 queued the oldest is shown first. When the tick cannot
 * be started the update is shown at once. KVNC_STATUS_NO_MEMORY, nothing
 * queued, when the copy cannot be allocated.
 */
KVNCStatus KVNCDecodeScheduler_QueueFrame(KVNCDecodeScheduler *s, const uint8 *bytes,
                                          uint32 size, uint64 tsMicros, double now);
/* Clock bookkeeping of an update decoded at once (video buffering off). */
void KVNCDecodeScheduler_NoteFrameTime(KVNCDecodeScheduler *s, uint64 tsMicros,
                                       double now);


/* Other server messages while updates are queued, from the message reader. */

Bool KVNCDecodeScheduler_IsEmpty(const KVNCDecodeScheduler *s);
/* Whether n more bytes fit behind the last queued update. */
Bool KVNCDecodeScheduler_HasRoom(const KVNCDecodeScheduler *s, uint32 n);
/* Appends a message to the last queued update; FALSE when it does not fit. */
Bool KVNCDecodeScheduler_Append(KVNCDecodeScheduler *s, const uint8 *bytes, uint32 n);
/* Shows every queued update now. */
void KVNCDecodeScheduler_Flush(KVNCDecodeScheduler *s);
/* Shows the queued updates one a tick without waiting for the audio. */
void KVNCDecodeScheduler_Drain(KVNCDecodeScheduler *s);
/*
 * A replay that answered unfinished ended: the update is answered and
 * the screen told as after a replay done at once, and a flush goes on
 * with the next queued update.
 */
void KVNCDecodeScheduler_ReplayDone(KVNCDecodeScheduler *s,
                                    const KVNCDecodeSchedulerReplay *result);
/* Whether a replay goes on at later turns. */
Bool KVNCDecodeScheduler_IsReplaying(const KVNCDecodeScheduler *s);

/*
 * Input or cursor activity holds the delay low: strong activity (keys,
 * buttons, wheel) for 0.3 s and moves the delay toward the target.
 */
void KVNCDecodeScheduler_NoteActivity(KVNCDecodeScheduler *s, Bool strong);


/* Audio. */

/*
 * A decoded chunk with its stream time. Chunks in the scheduler's first
 * second, while audio is disabled, and empty ones are ignored; a format
 * with a rate other than 0 outside 8000-192000 Hz, channels outside 1-8
 * or a sample size other than 8, 16, 24 or 32 is dropped (logged once).
 */
void KVNCDecodeScheduler_QueueAudio(KVNCDecodeScheduler *s, uint8 *pcm, uint32 bytes,
                                    uint32 sampleRate, uint32 sampleSize,
                                    uint32 containerSize, uint32 channels, uint32 flags,
                                    uint64 tsMicros);
/* The audio stream ended: buffered start-up audio is dropped. */
void KVNCDecodeScheduler_AudioEnded(KVNCDecodeScheduler *s);
/* Audio failed for good: it is ignored from now on. */
void KVNCDecodeScheduler_AudioFailed(KVNCDecodeScheduler *s);


/* The tick. */

/* Every 10 ms while the tick runs: audio start, target and which update to show. */
void KVNCDecodeScheduler_NotifyPoll(KVNCDecodeScheduler *s);

#ifdef __cplusplus
}
#endif

#endif /* KVNC_DECODE_SCHEDULER_H */
