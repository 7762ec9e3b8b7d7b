/*
 * test_soundlib.cpp --
 *
 *    The sound library's front end and multiplexer against a recording
 *    back end that writes every slot call it receives into one list:
 *    refused parameters and APIs, the stream states and which of them
 *    reach the back end, the order in which a back end is torn down, and
 *    what the multiplexer's consumers see.
 */

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostinfo.h"
#include "logCapture.h"
#include "soundlib.h"
#include "soundlibInt.h"

namespace {

/* The recording back end. */

struct RecStream {
   // Has to stay the first member: the library only sees SoundStream pointers, and the slots below
   // cast them straight back to RecStream.
   SoundStream base;
   int id;
};

// Doubles as the SoundBackend handed to the library and the log the tests read. The fixture holds
// it by value, so its destroy slot frees nothing.
struct RecBackend {
   SoundBackend base = {};
   std::vector<std::string> calls;
   int nextId = 1;
   // Both refuse flags take effect after the call has been recorded, so a refused create or start
   // still appears in calls.
   bool refuseStreams = false;
   bool refuseStart = false;
   // In creation order and not owning. A destroyed stream leaves a NULL in its place, so the
   // indexes of the others do not shift.
   std::vector<RecStream *> created;
};

// Valid because base is the first member of RecBackend.
RecBackend *
Rec(SoundBackend *b)
{
   return (RecBackend *)b;
}

// Captures the state as it is during the slot call, which lets a test tell whether the front end
// changes it before or after calling down. For example, "start#1 state 2" means the stream already
// counted as running when start was entered.
std::string
Named(const char *what, SoundStream *s)
{
   return std::string(what) + "#" + std::to_string(((RecStream *)s)->id) + " state " +
          std::to_string(s->state);
}

Bool
RecStart(SoundStream *s)
{
   Rec(s->backend)->calls.push_back(Named("start", s));
   return !Rec(s->backend)->refuseStart;
}

void
RecFinish(SoundStream *s)
{
   Rec(s->backend)->calls.push_back(Named("finish", s));
}

void
RecStopDrain(SoundStream *s)
{
   Rec(s->backend)->calls.push_back(Named("stopDrain", s));
}

void
RecStopFlush(SoundStream *s)
{
   Rec(s->backend)->calls.push_back(Named("stopFlush", s));
}

void
RecDestroy(SoundStream *s)
{
   // The back end pointer, the id and the state all live in the stream, so they are read before
   // the delete at the end.
   RecBackend *b = Rec(s->backend);
   b->calls.push_back(Named("destroy", s));
   for (RecStream *&r : b->created) {
      if (r == (RecStream *)s) {
         r = NULL;
      }
   }
   delete (RecStream *)s;
}

void
RecDataAvailable(SoundStream *s)
{
   Rec(s->backend)->calls.push_back(Named("dataAvailable", s));
}

// Filled by position. The stop slots share one signature, so swapping them would still compile and
// would only show up as wrong names in the recorded calls.
const SoundStreamOps recStreamOps = {
   RecStart, RecFinish, RecStopDrain, RecStopFlush, RecDestroy, RecDataAvailable,
};

uint32
RecGetAPI(SoundBackend *b)
{
   Rec(b)->calls.push_back("getAPI");
   // A fixed bit that the multiplexer test expects to get back unchanged through the wrapper.
   return 0x2;
}

void
RecQuery(SoundBackend *b, SoundBackendQuery *out)
{
   Rec(b)->calls.push_back("query");
   SoundLibQueryCommon(b, out);
}

Bool
RecQuery2(SoundBackend *b, uint32 *v0, uint32 *v1)
{
   Rec(b)->calls.push_back("query2");
   return SoundLibQuery2Common(b, v0, v1);
}

void
RecFree(SoundBackend *b, void *block)
{
   Rec(b)->calls.push_back("free");
   SoundLibFreeCommon(b, block);
}

// Records the request as text, for example "createStream 48000 1920x2 locked", where the last word
// appears only if a lock was passed. The final argument is ignored.
SoundStream *
RecCreateStream(SoundBackend *b, const SoundFormat *f, uint32 periodBytes,
                uint32 periodCount, MXUserRecLock *lock, void *)
{
   RecBackend *rb = Rec(b);
   rb->calls.push_back("createStream " + std::to_string(f->sampleRate) + " " +
                       std::to_string(periodBytes) + "x" + std::to_string(periodCount) +
                       (lock != NULL ? " locked" : ""));
   if (rb->refuseStreams) {
      return NULL;
   }
   // Value-initialised, so every field not set here starts as zero or NULL.
   RecStream *s = new RecStream{};
   s->base.ops = &recStreamOps;
   s->base.backend = b;   /* so that start can find its back end before the front end says so */
   // Ids start at 1 and are used up only by streams that were really made; a refused create does
   // not consume one.
   s->id = rb->nextId++;
   rb->created.push_back(s);
   return &s->base;
}

void
RecDestroyBackend(SoundBackend *b)
{
   Rec(b)->calls.push_back("destroyBackend");
}

const SoundBackendOps recBackendOps = {
   RecGetAPI, RecQuery, RecQuery2, RecFree, RecCreateStream, RecDestroyBackend,
};

// One frame is 2 channels of 2 bytes, so the 1920 byte period used throughout holds 480 frames, or
// 10 ms at 48000 Hz.
const SoundFormat kFormat = { 48000, 16, 16, 2, SOUND_DIRECTION_PLAYBACK,
                              SOUND_ENCODING_S16 };

/* An owner that fills each data request with a counting pattern. */
struct Owner {
   std::vector<uint32> requests;
   // The most bytes one data request will be answered with; tests change it between requests.
   uint64 fill = 100;
   uint32 queued = 7;
};

// The meaning of argument depends on the request. For data it is a SoundLibBuffer whose length is
// the room on entry and the bytes written on return: 1920 of room with a fill of 100 comes back as
// 100. For the queued request it is a uint32 to fill in.
void
OwnerCallback(uint32 request, void *argument, void *data)
{
   Owner *o = (Owner *)data;
   o->requests.push_back(request);
   if (request == SOUNDLIB_REQUEST_DATA) {
      SoundLibBuffer *buf = (SoundLibBuffer *)argument;
      buf->length = std::min(buf->length, o->fill);
      for (uint64 i = 0; i < buf->length; i++) {
         ((uint8 *)buf->data)[i] = (uint8)i;
      }
   } else if (request == SOUNDLIB_REQUEST_QUEUED) {
      *(uint32 *)argument = o->queued;
   }
}

class SoundLibTest : public testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_TRUE(log.AttachAlone());
      // The front end reaches the back end only through this table, so it must be set before any
      // stream is created.
      backend.base.ops = &recBackendOps;
   }

   // Makes an unlocked stream owned by the fixture's Owner. A failed create is reported but not
   // fatal here, and the caller then gets whatever the library left in s, which starts as NULL.
   SoundStream *Create(const SoundFormat &f = kFormat)
   {
      SoundStream *s = NULL;
      EXPECT_TRUE(SoundLib_CreateSyncSoundStream(&backend.base, &f, 1920, 2, OwnerCallback,
                                                 &owner, NULL, &s));
      return s;
   }

   LogCapture log;
   RecBackend backend;
   Owner owner;
};

} // namespace

TEST_F(SoundLibTest, StreamParametersAreChecked)
{
   // Each format lists rate, sample bits, container bits, channels, direction and encoding. A
   // sample may be narrower than its container, as with 20 bits in 24, but not wider, and the
   // container must be whole bytes.
   const struct {
      SoundFormat format;
      uint32 periodBytes, periodCount;
      bool valid;
   } cases[] = {
      {{48000, 16, 16, 2, 1, 3}, 1920, 2, true},
      {{44100, 20, 24, 1, 2, 4}, 1, 1, true},
      {{8000, 24, 32, 8, 1, 5}, 64, 4, true},
      {{48000, 12, 12, 2, 1, 3}, 1920, 2, false},   /* not whole bytes */
      {{48000, 24, 16, 2, 1, 3}, 1920, 2, false},   /* the sample does not fit */
      {{0, 16, 16, 2, 1, 3}, 1920, 2, false},
      {{48000, 0, 16, 2, 1, 3}, 1920, 2, false},
      {{48000, 16, 0, 2, 1, 3}, 1920, 2, false},
      {{48000, 16, 16, 0, 1, 3}, 1920, 2, false},
      {{48000, 16, 16, 2, 0, 3}, 1920, 2, false},
      {{48000, 16, 16, 2, 1, 0}, 1920, 2, false},
      {{48000, 16, 16, 2, 1, 3}, 0, 2, false},
      {{48000, 16, 16, 2, 1, 3}, 1920, 0, false},
   };
   // Counts the invalid rows, 10 of the 13, so that the log can be checked for exactly one message
   // per refusal.
   size_t refused = 0;
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.format.sampleRate << " " << c.format.sampleBits
                                      << "/" << c.format.containerBits << " period "
                                      << c.periodBytes << "x" << c.periodCount);
      SoundStream *s = NULL;
      backend.calls.clear();
      Bool ok = SoundLib_CreateSoundStream(&backend.base, &c.format, c.periodBytes,
                                           c.periodCount, OwnerCallback, &owner, &s);
      EXPECT_EQ(ok, c.valid);
      // A refused row must record no call at all, which shows the check happens before the back
      // end is asked.
      EXPECT_EQ(backend.calls.size(), c.valid ? 1u : 0u);
      refused += !c.valid;
      if (ok) {
         EXPECT_EQ(s->state, SOUND_STREAM_CREATED);
         EXPECT_EQ(s->backend, &backend.base);
         EXPECT_EQ(memcmp(&s->format, &c.format, sizeof c.format), 0);
         // Unlinks the stream again, so the check at the end that the list is empty speaks only
         // for the refused create.
         SoundLib_DestroyStream(s);
      } else {
         EXPECT_EQ(s, nullptr);
      }
   }
   EXPECT_EQ(log.Matching("SOUNDLIB: SoundLib_CreateSyncSoundStream: Invalid sound stream "
                          "parameters.\n").size(), refused);

   // The parameters are good this time and the back end says no, which gives a different message
   // and must leave nothing on the stream list.
   backend.refuseStreams = true;
   SoundStream *s = NULL;
   EXPECT_FALSE(SoundLib_CreateSyncSoundStream(&backend.base, &kFormat, 1920, 2,
                                               OwnerCallback, &owner, NULL, &s));
   EXPECT_EQ(log.Matching("SOUNDLIB: SoundLib_CreateSyncSoundStream: Failed to create "
                          "sound stream.\n").size(), 1u);
   EXPECT_EQ(backend.base.streams, nullptr);
}

TEST_F(SoundLibTest, ApisAndTheQueryContract)
{
   // None of these bits is in the supported mask checked further down, and zero names no API. The
   // log prints the value in hex, so 0x20 appears as 20.
   for (uint32 api : { 0x20u, 0x4u, 0x800u, 0x1000u, 0u }) {
      EXPECT_EQ(SoundLib_CreateBackend(api, NULL), nullptr) << api;
   }
   EXPECT_EQ(log.Matching("SOUNDLIB: SoundLib_CreateBackendMulti: API: 20 is not "
                          "supported.\n").size(), 1u);
   EXPECT_EQ(log.Matching("is not supported").size(), 5u);

   /*
    * With ALSA turned off and no PulseAudio server that answers (the test
    * process's PULSE_SERVER refuses), no device back end can be made; nor
    * can a mix of API bits.
    */
   setenv("VM_GANVIK_DISABLE_ALSA", "1", 1);
   // Every bit here is a supported one, including those in the mixes 0x3 and 0x202. These requests
   // therefore fail later than the ones above, and the count of "is not supported" messages stays
   // at 5.
   for (uint32 api : { 0x1u, 0x10u, 0x40u, 0x400u, 0x3u, 0x202u }) {
      EXPECT_EQ(SoundLib_CreateBackend(api, "default"), nullptr) << api;
   }
   // The environment belongs to the whole process, so the switch is removed before it can affect
   // later tests.
   unsetenv("VM_GANVIK_DISABLE_ALSA");
   EXPECT_EQ(log.Matching("is not supported").size(), 5u);

   uint32 bits = 0;
   EXPECT_TRUE(SoundLib_GetSupportedAPIs(&bits));
   // 0x653 is 0x400 + 0x200 + 0x40 + 0x10 + 0x2 + 0x1.
   EXPECT_EQ(bits, 0x653u);
   EXPECT_FALSE(SoundLib_GetSupportedAPIs(NULL));
   EXPECT_EQ(log.Matching("SOUNDLIB: SoundLib_GetSupportedAPIs: Invalid bit map.\n").size(),
             1u);

   for (uint32 api : { SOUNDLIB_API_DUMMY, SOUNDLIB_API_FILE }) {
      SoundBackend *b = SoundLib_CreateBackend(api, "unused");
      ASSERT_NE(b, nullptr);
      // The dummy and file back ends share one slot table, so the answer has to come from the back
      // end object and not from the table.
      EXPECT_EQ(b->ops->getAPI(b), api);
      SoundBackendQuery q;
      // Prefilled with a value that is neither 0 nor 1, so a byte that query fails to write is
      // caught. The 5s given to query2 below serve the same end.
      memset(&q, 0xEE, sizeof q);
      b->ops->query(b, &q);
      for (int i = 0; i < SOUNDLIB_QUERY_SIZE; i++) {
         EXPECT_EQ(q.bytes[i], i == SOUNDLIB_QUERY_FLAG_BYTE ? 1 : 0) << i;
      }
      uint32 v0 = 5, v1 = 5;
      EXPECT_TRUE(b->ops->query2(b, &v0, &v1));
      EXPECT_EQ(v0, 0u);
      EXPECT_EQ(v1, 0u);
      // The block passes to the back end, which releases it; the test must not free it as well.
      b->ops->free(b, malloc(16));
      SoundLib_DestroyBackend(b);
   }
}

TEST_F(SoundLibTest, StatesAndWhatReachesTheBackEnd)
{
   SoundStream *s = Create();
   ASSERT_NE(s, nullptr);
   // Drops the createStream entry, leaving only what the state changes produce.
   backend.calls.clear();

   EXPECT_TRUE(SoundLib_StartStream(s));
   EXPECT_TRUE(SoundLib_StartStream(s));   /* already running: no second start */
   SoundLib_FinishStream(s);
   EXPECT_EQ(s->state, SOUND_STREAM_FINISHING);
   SoundLib_StopStreamDrain(s);            /* no longer running: only the state */
   EXPECT_EQ(s->state, SOUND_STREAM_STOPPED);
   EXPECT_TRUE(SoundLib_StartStream(s));
   SoundLib_StopStreamDrain(s);
   // The drain above already stopped the stream, so this flush does not reach the back end.
   SoundLib_StopStreamFlush(s);
   EXPECT_TRUE(SoundLib_StartStream(s));
   SoundLib_StopStreamFlush(s);
   // Nine front end calls give six slot calls. The second start, the drain after finish and the
   // flush after the drain are missing, because those slots are called only when the stream's
   // state calls for it.
   EXPECT_EQ(backend.calls,
             (std::vector<std::string>{ "start#1 state 2", "finish#1 state 3",
                                        "start#1 state 2", "stopDrain#1 state 4",
                                        "start#1 state 2", "stopFlush#1 state 4" }));

   /* A failed start leaves the stream stopped; destroying a stopped one stops nothing. */
   backend.refuseStart = true;
   backend.calls.clear();
   // The slot still sees state 2, since the state is set before the call; the front end then moves
   // it to stopped when start returns false.
   EXPECT_FALSE(SoundLib_StartStream(s));
   EXPECT_EQ(s->state, SOUND_STREAM_STOPPED);
   SoundLib_DestroyStream(s);
   EXPECT_EQ(backend.calls,
             (std::vector<std::string>{ "start#1 state 2", "destroy#1 state 0" }));
   EXPECT_EQ(backend.base.streams, nullptr);

   /* Destroying a running or finishing stream flushes it first. */
   backend.refuseStart = false;
   // Ids 2 and 3, as the first stream of this test took 1.
   SoundStream *running = Create(), *finishing = Create();
   SoundLib_StartStream(running);
   SoundLib_StartStream(finishing);
   SoundLib_FinishStream(finishing);
   backend.calls.clear();
   SoundLib_DestroyStream(running);
   SoundLib_DestroyStream(finishing);
   // Only the running stream reaches the stopFlush slot. The finishing one is no longer running,
   // so the back end sees nothing but its destroy.
   EXPECT_EQ(backend.calls,
             (std::vector<std::string>{ "stopFlush#2 state 4", "destroy#2 state 0",
                                        "destroy#3 state 0" }));
}

TEST_F(SoundLibTest, DestroyingABackEndEndsEveryStreamFirst)
{
   // These get ids 1, 2 and 3 in this order, which the expected calls below rely on.
   SoundStream *a = Create(), *b = Create(), *c = Create();
   SoundLib_StartStream(a);
   SoundLib_StartStream(c);
   /* Streams go in at the head of the list. */
   EXPECT_EQ(backend.base.streams, c);
   EXPECT_EQ(c->next, b);
   EXPECT_EQ(b->next, a);
   // The list is a ring: the last stream links back to the head.
   EXPECT_EQ(a->next, c);
   // Takes out the middle one, so both neighbours have to be joined to each other.
   SoundLib_DestroyStream(b);
   EXPECT_EQ(c->next, a);
   EXPECT_EQ(a->prev, c);

   backend.calls.clear();
   SoundLib_DestroyBackend(&backend.base);
   // Teardown goes from the head, newest first, and finishes each stream before the next. The back
   // end's own destroy comes last, because the stream slots still use it.
   EXPECT_EQ(backend.calls,
             (std::vector<std::string>{ "stopFlush#3 state 4", "destroy#3 state 0",
                                        "stopFlush#1 state 4", "destroy#1 state 0",
                                        "destroyBackend" }));
   EXPECT_EQ(backend.base.streams, nullptr);
}


/* The multiplexer. */

struct Seen {
   uint32 rate, sampleBits, containerBits, channels;
   uint64 timeUS;
   // Only the address is kept, not the bytes, so it is good for comparing and not for reading
   // later.
   const void *buffer;
   uint64 length;
};

void
Consume(void *data, uint32 rate, uint32 sampleBits, uint32 containerBits, uint32 channels,
        uint64 timeUS, const void *buffer, uint64 length)
{
   ((std::vector<Seen> *)data)->push_back(
      { rate, sampleBits, containerBits, channels, timeUS, buffer, length });
}

// Adds a multiplexer on channel 0 to the fixture, so SoundLib_CreateBackend returns wrapped back
// ends in these tests.
class SoundMuxTest : public SoundLibTest {
protected:
   void SetUp() override
   {
      SoundLibTest::SetUp();
      SoundMux_Init(0, 2000);
   }
   void TearDown() override { SoundMux_Exit(0); }
};

TEST_F(SoundMuxTest, BackEndsComeWrappedOnlyWhileTheChannelIsSetUp)
{
   SoundBackend *wrapped = SoundLib_CreateBackend(SOUNDLIB_API_DUMMY, NULL);
   ASSERT_NE(wrapped, nullptr);
   EXPECT_EQ(wrapped->ops, &soundMuxBackendOps);
   EXPECT_EQ(wrapped->ops->getAPI(wrapped), SOUNDLIB_API_DUMMY);
   SoundLib_DestroyBackend(wrapped);

   /* Channel 1 was never set up. */
   SoundBackend *plain = SoundLib_CreateBackendMulti(1, SOUNDLIB_API_FILE, NULL);
   ASSERT_NE(plain, nullptr);
   EXPECT_EQ(plain->ops, &soundDummyBackendOps);
   SoundLib_DestroyBackend(plain);

   SoundMux_Exit(0);
   plain = SoundLib_CreateBackend(SOUNDLIB_API_DUMMY, NULL);
   EXPECT_EQ(plain->ops, &soundDummyBackendOps);
   SoundLib_DestroyBackend(plain);
   // Restores what SetUp left, so TearDown again has a channel to exit. It works only after the
   // exit above, as a second init of a live channel ends the process.
   SoundMux_Init(0, 2000);
}

TEST_F(SoundMuxTest, ConsumersSeeStartBuffersAndStop)
{
   std::vector<Seen> playback, record;
   SoundMuxConsumer *cp = SoundMux_AddConsumer(Consume, &playback, SOUND_DIRECTION_PLAYBACK);
   SoundMuxConsumer *cr = SoundMux_AddConsumer(Consume, &record, SOUND_DIRECTION_RECORD);
   SoundBackend *mux = SoundMux_WrapBackend(0, &backend.base);
   // A different pointer shows that a wrapper was really made; from here on the tests drive mux
   // and watch backend.
   ASSERT_NE(mux, &backend.base);

   MXUserRecLock *lock = MXUser_CreateRecLock("soundTestLock", 1999);
   SoundStream *s = NULL;
   ASSERT_TRUE(SoundLib_CreateSyncSoundStream(mux, &kFormat, 1920, 2, OwnerCallback, &owner,
                                              lock, &s));
   EXPECT_EQ(backend.calls, (std::vector<std::string>{ "createStream 48000 1920x2 locked" }));
   ASSERT_EQ(backend.created.size(), 1u);
   // The mux stream s is backed by this second stream on the recording back end. It is made
   // through the front end too, so it has its own state and its own place on a list.
   SoundStream *inner = &backend.created[0]->base;
   EXPECT_EQ(inner->state, SOUND_STREAM_CREATED);
   EXPECT_EQ(backend.base.streams, inner);

   // Nanoseconds to microseconds, the unit of timeUS.
   uint64 before = (uint64)Hostinfo_MonotonicTimeNS() / 1000;
   EXPECT_TRUE(SoundLib_StartStream(s));
   EXPECT_EQ(inner->state, SOUND_STREAM_RUNNING);
   ASSERT_EQ(playback.size(), 1u);
   EXPECT_EQ(playback[0].rate, 48000u);
   EXPECT_EQ(playback[0].sampleBits, 16u);
   EXPECT_EQ(playback[0].containerBits, 16u);
   EXPECT_EQ(playback[0].channels, 2u);
   EXPECT_GE(playback[0].timeUS, before);
   // A start is announced with the real format but a NULL buffer and zero length.
   EXPECT_EQ(playback[0].buffer, nullptr);
   EXPECT_EQ(playback[0].length, 0u);

   /* The inner back end pulls through the tap: the owner answers, then the consumers see it. */
   uint8 data[1920];
   // A fill of 0 still reaches the consumers with a non-NULL buffer, which is what sets an empty
   // data block apart from a start.
   for (uint64 fill : { 100u, 0u, 1920u }) {
      owner.fill = fill;
      SoundLibBuffer buf = { data, sizeof data };
      inner->callback(SOUNDLIB_REQUEST_DATA, &buf, inner->callbackData);
      EXPECT_EQ(buf.length, fill);
      EXPECT_EQ(playback.back().buffer, data);
      EXPECT_EQ(playback.back().length, fill);
      EXPECT_EQ(playback.back().rate, 48000u);
   }
   uint32 queued = 0;
   inner->callback(SOUNDLIB_REQUEST_QUEUED, &queued, inner->callbackData);
   EXPECT_EQ(queued, 7u);
   // One start and three buffers. The queued request is answered by the owner but not shown to
   // consumers.
   EXPECT_EQ(playback.size(), 4u);
   EXPECT_EQ(owner.requests, (std::vector<uint32>{ 0, 0, 0, 1 }));
   EXPECT_GE(playback[3].timeUS, playback[0].timeUS);

   s->ops->dataAvailable(s);
   SoundLib_FinishStream(s);
   EXPECT_TRUE(SoundLib_StartStream(s));
   /* A flush of the mux stream drains the inner one, then the consumers see a zero format. */
   SoundLib_StopStreamFlush(s);
   // The second start and the stop are added to the four seen before; dataAvailable and finish are
   // not passed on to consumers.
   ASSERT_EQ(playback.size(), 6u);
   EXPECT_EQ(playback[5].rate, 0u);
   EXPECT_EQ(playback[5].channels, 0u);
   EXPECT_EQ(playback[5].buffer, nullptr);
   EXPECT_EQ(playback[5].length, 0u);
   // A consumer hears only streams of the direction it registered for.
   EXPECT_TRUE(record.empty());

   SoundMux_RemoveConsumer(0, cp);
   SoundLib_StartStream(s);
   EXPECT_EQ(playback.size(), 6u);

   backend.calls.clear();
   // The stream is running again, so this also covers stopping it. The mux stream takes its inner
   // stream down first, then the wrapped back end is destroyed along with the wrapper.
   SoundLib_DestroyBackend(mux);
   EXPECT_EQ(backend.calls,
             (std::vector<std::string>{ "stopDrain#1 state 4", "destroy#1 state 0",
                                        "destroyBackend" }));
   SoundMux_RemoveConsumer(0, cr);
   // The stream was given this lock, so it is destroyed only after the stream is gone.
   MXUser_DestroyRecLock(lock);
}

TEST_F(SoundMuxTest, BackEndSlotsAndRefusedInnerStreams)
{
   SoundBackend *mux = SoundMux_WrapBackend(0, &backend.base);
   SoundBackendQuery q;
   uint32 v0, v1;
   EXPECT_EQ(mux->ops->getAPI(mux), 0x2u);
   mux->ops->query(mux, &q);
   EXPECT_TRUE(mux->ops->query2(mux, &v0, &v1));
   // The slot forwards even a NULL block; the recorded "free" below proves it.
   mux->ops->free(mux, NULL);
   EXPECT_EQ(backend.calls,
             (std::vector<std::string>{ "getAPI", "query", "query2", "free" }));

   backend.refuseStreams = true;
   SoundStream *s = NULL;
   EXPECT_FALSE(SoundLib_CreateSoundStream(mux, &kFormat, 1920, 2, OwnerCallback, &owner, &s));
   EXPECT_EQ(log.Matching("SOUNDLIB: SoundMuxCreateSoundStream: Failed to create underlying "
                          "sound stream.\n").size(), 1u);
   // The front end runs once for the mux stream and once for the inner one, and each reports the
   // failure. The multiplexer's own message says "underlying sound stream", so it does not match
   // this text.
   EXPECT_EQ(log.Matching("Failed to create sound stream.\n").size(), 2u);   /* inner and mux */
   EXPECT_EQ(mux->streams, nullptr);
   SoundLib_DestroyBackend(mux);
}

using SoundMuxDeathTest = SoundMuxTest;

// The DeathTest suffix makes GoogleTest run this suite ahead of the ordinary ones. Each
// EXPECT_EXIT runs its statement in a child process, so the failed inits leave this process's
// channels as they were.
TEST_F(SoundMuxDeathTest, InitRefusesBadAndRepeatedChannels)
{
   // Channel numbers run from 0 to 7: 8 is refused here and 7 is accepted below.
   EXPECT_EXIT(SoundMux_Init(8, 2000), testing::ExitedWithCode(255),
               "VERIFY lib/soundlib/soundMux.cpp:");
   // SetUp has already initialised channel 0, so this is the repeated case.
   EXPECT_EXIT(SoundMux_Init(0, 2000), testing::ExitedWithCode(255),
               "VERIFY lib/soundlib/soundMux.cpp:");
   SoundMux_Init(7, 2000);
   SoundMux_Exit(7);
   SoundMux_Exit(7);   /* a channel that is not set up */
}
