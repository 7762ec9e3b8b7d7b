/*
 * kvncDecodeSchedulerInt.h --
 *
 *    The decode scheduler's record, for its own source and its tests.
 */

#ifndef KVNC_DECODE_SCHEDULER_INT_H
#define KVNC_DECODE_SCHEDULER_INT_H

#include "kvncDecodeScheduler.h"

/* A queued update. */
typedef struct KVNCSchedFrame {
   uint8 *bytes;           /* the copy, from malloc */
   uint32 capacity;        /* update size + KVNC_SCHED_APPEND_ROOM */
   uint32 used;
   double ts;              /* server time, seconds */
   double arrival;
   double ackedAt;         /* when it was acknowledged to the server */
   uint8 acked;
} KVNCSchedFrame;

/* The presentation delay, moving linearly from `from` to `to`. */
typedef struct KVNCSchedRamp {
   double upRate;          /* seconds of delay per second, upward */
   double downRate;
   double from;
   double to;
   double duration;
   double start;
} KVNCSchedRamp;

typedef struct KVNCSchedFormat {
   uint32 sampleRate;
   uint32 channels;
   uint32 sampleSize;
   uint32 containerSize;
   uint32 flags;
} KVNCSchedFormat;

struct KVNCDecodeScheduler {
   KVNCDecode *decoder;
   KVNCDecodeSchedulerCallbacks callbacks;
   KVNCSchedFrame frames[KVNC_SCHED_MAX_FRAMES];   /* oldest first */
   uint8 polling;
   uint32 frameCount;
   KVNCSchedFrame replayed;    /* the one whose replay goes on; its bytes the decoder's */
   uint8 replaying;            /* a replay goes on at later turns */
   uint8 flushing;             /* every queued update is shown as replays end */
   double lastPoll;
   double target;              /* audio latency target */
   double maxTarget;
   double lastTargetDecay;
   double lastHousekeeping;
   double holdUntil;
   double maxTargetConfigured;
   double createdAt;
   double secondsPerByte;
   double audioQueued;         /* estimated audio waiting in the client */
   double hwCapacity;
   double queuedPeak;
   double queuedLow;
   double dryAt;
   double clockOffset;         /* local time minus server time, smoothed */
   double maxTs;               /* highest server time seen, frames or audio */
   double startNoticeAt;
   uint8 startNoticePending;
   uint8 syncAudio;
   uint8 prebuffering;
   double prebufferDeadline;
   uint32 prebufferCapacity;
   uint32 prebufferUsed;
   uint8 *prebuffer;
   double lastAudioTs;
   double lastAudioArrival;
   double decodeTime;
   uint32 hwQueuedBytes;
   uint32 hwCapacityBytes;
   uint8 drain;
   KVNCSchedRamp ramp;
   double hwQueued;
   double written;             /* audio written and not yet played, by own count */
   double lastClockUpdate;
   double extraLatency;
   uint8 avActive;
   double lastFrameArrival;
   double maxFrameTs;
   KVNCSchedFormat format;
   uint8 audioEnded;
   uint8 audioDisabled;
   uint8 quiescent;
   uint8 badFormatLogged;
};

/* The target bounded by maxTarget and the decode time, at least 0.2. */
double KVNCDecodeSchedulerClampTarget(const KVNCDecodeScheduler *s, double value);
/* The ramp's value at time t. */
double KVNCDecodeSchedulerRampValue(const KVNCSchedRamp *ramp, double t);
/* Starts a ramp from value toward goal at time t. */
void KVNCDecodeSchedulerStartRamp(KVNCSchedRamp *ramp, double value, double goal, double t);

#endif /* KVNC_DECODE_SCHEDULER_INT_H */
