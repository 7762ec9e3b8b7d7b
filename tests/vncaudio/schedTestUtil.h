/*
 * schedTestUtil.h --
 *
 *    What the audio tests share: the VNC clock on the fake core's poll
 *    clock, and a recording stand-in for the decoder behind the decode
 *    scheduler's callback table, with a model of the client's audio
 *    queue that plays out in virtual time.
 */

#ifndef SCHED_TEST_UTIL_H
#define SCHED_TEST_UTIL_H

#include <algorithm>
#include <string>
#include <vector>

#include "fakeCore.h"
#include "kvncClock.h"
#include "kvncDecodeSchedulerInt.h"
#include "pollLoop.h"

/*
 * Seconds of the poll clock, divided so that whole fractions of a power
 * of two come out exact.
 */
inline double
VirtualSeconds(void)
{
   return (double)FakeCore_Now() / 1e6;
}

/* Moves the poll clock, running the timers on the way. */
inline void
AdvanceSeconds(double seconds)
{
   FakeCore_AdvanceClock((uint64)(seconds * 1e6 + 0.5));
}

/*
 * Starts the fake core with the poll clock at start seconds (the
 * monotonic clock is never near 0) and the VNC clock on it.
 */
inline void
StartVirtualTime(double start = 1000)
{
   FakeCore_Reset();
   FakeCore_InstallPollClock();
   KVNCClock_Set(VirtualSeconds);
   AdvanceSeconds(start);
}

inline void
StopVirtualTime(void)
{
   KVNCClock_Set(NULL);
   Poll_Shutdown();
}


/* A chunk the scheduler handed to audioData. */
struct SchedPlayed {
   double at;
   uint32 bytes;
   uint32 rate;
   uint32 channels;
   uint64 ts;
   std::vector<uint8> pcm;
};

/* A replayed update: its first byte after the header names it. */
struct SchedReplayed {
   double at;
   uint8 id;
   uint32 size;
};

struct SchedRecorder {
   KVNCDecodeScheduler *s = nullptr;
   std::vector<std::string> calls;
   std::vector<SchedPlayed> played;
   std::vector<SchedReplayed> replayed;
   std::vector<double> answers;        /* waiting times, in order */
   std::vector<double> ticks;

   /* The client's queue: none when capacity is 0. */
   uint32 capacityBytes = 0;
   double bytesPerSecond = 0;
   double queuedBytes = 0;
   double lastDrain = 0;

   double decodeSeconds = 0.001;
   bool updatedRect = false;
   bool refuseTimer = false;
   bool timerRunning = false;

   /* A queue of capacity bytes that plays bytesPerSecond. */
   void SetClientQueue(uint32 capacity, double rate)
   {
      capacityBytes = capacity;
      bytesPerSecond = rate;
   }

   void Drain()
   {
      double now = VirtualSeconds();
      if (queuedBytes > 0) {
         queuedBytes = std::max(0.0, queuedBytes - (now - lastDrain) * bytesPerSecond);
      }
      lastDrain = now;
   }

   size_t Count(const std::string &name) const
   {
      size_t n = 0;
      for (const std::string &c : calls) {
         n += c == name;
      }
      return n;
   }

   /* The bytes of every non-empty chunk played. */
   uint64 PlayedBytes() const
   {
      uint64 n = 0;
      for (const SchedPlayed &p : played) {
         n += p.bytes;
      }
      return n;
   }

   KVNCDecodeScheduler *Create(Bool syncAudio);
};

const KVNCDecodeSchedulerCallbacks *SchedRecorderCallbacks(void);

/* An update of size bytes whose byte 4 is id (after a zero-rectangle header). */
std::vector<uint8> SchedUpdate(uint8 id, uint32 size = 16);

#endif /* SCHED_TEST_UTIL_H */
