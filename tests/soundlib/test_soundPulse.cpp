/*
 * test_soundPulse.cpp --
 *
 *    The PulseAudio back end against a private PulseAudio daemon per test:
 *    a null sink whose monitor parec records, pactl to see the streams,
 *    and the back end's own recording streams. Entry points of the back
 *    end's table are wrapped to see every write and every wait on the main
 *    loop. The library hidden behind an unusable libpulse.so, a server
 *    that refuses the connection, and a stream whose format changes ten
 *    times a second while its owner's callbacks run complete the cases.
 */

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <math.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <linux/mount.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logCapture.h"
#include "posixTestUtil.h"
#include "preference.h"
#include "soundPulseInt.h"
#include "soundTestPeers.h"
#include "soundlib.h"
#include "soundlibInt.h"
#include "testFiles.h"

namespace {

/* What passed through the wrapped entry points. */
struct PulseWatch {
   SoundPulseFuncs real;
   std::atomic<int> waits{ 0 };
   std::mutex mutex;
   std::vector<std::string> writes;
};

PulseWatch *watch;

void
WatchWait(pa_threaded_mainloop *m)
{
   watch->waits++;
   watch->real.pa_threaded_mainloop_wait(m);
}

int
WatchWrite(pa_stream *p, const void *data, size_t n, pa_free_cb_t freeCb, int64_t offset,
           pa_seek_mode_t seek)
{
   {
      std::lock_guard<std::mutex> guard(watch->mutex);
      if (watch->writes.size() < 64) {
         watch->writes.emplace_back((const char *)data, n);
      }
   }
   return watch->real.pa_stream_write(p, data, n, freeCb, offset, seek);
}

void
WatchTable(SoundPulseFuncs *f)
{
   watch->real = *f;
   f->pa_threaded_mainloop_wait = WatchWait;
   f->pa_stream_write = WatchWrite;
}

/*
 * A stream owner, called on PulseAudio's thread: playback supplies a tone
 * (at most `supply` bytes a request), recording keeps what it gets.
 */
struct PulseOwner {
   std::mutex mutex;
   ToneSource tone;
   uint64 supply = ~0ull;
   uint64 left = ~0ull;   /* what playback supplies in all */
   std::vector<uint64> requested;
   uint64 bytes = 0;
   std::string received;
   bool maskSeen = false;
   sigset_t mask;

   uint64 Bytes()
   {
      std::lock_guard<std::mutex> guard(mutex);
      return bytes;
   }
};

void
PulseOwnerCallback(uint32 request, void *argument, void *data)
{
   PulseOwner *o = (PulseOwner *)data;
   std::lock_guard<std::mutex> guard(o->mutex);
   if (!o->maskSeen) {
      pthread_sigmask(SIG_BLOCK, NULL, &o->mask);
      o->maskSeen = true;
   }
   if (request != SOUNDLIB_REQUEST_DATA) {
      return;
   }
   SoundLibBuffer *buf = (SoundLibBuffer *)argument;
   o->requested.push_back(buf->length);
   if (o->supply == 0 && o->received.size() < (8u << 20)) {   /* a recording owner */
      o->received.append((const char *)buf->data, buf->length);
   } else if (o->supply != 0) {
      buf->length = std::min({ (uint64)buf->length, o->supply, o->left });
      o->left -= buf->length;
      o->tone.Fill((uint8 *)buf->data, buf->length);
   }
   o->bytes += buf->length;
}

const SoundFormat kPlay = { 48000, 16, 16, 2, SOUND_DIRECTION_PLAYBACK, SOUND_ENCODING_S16 };

bool
Has(const std::string &text, const std::string &needle)
{
   return text.find(needle) != std::string::npos;
}

/* The sound library's complaints in the log. */
std::vector<std::string>
Trouble(LogCapture &log)
{
   std::vector<std::string> out;
   for (const std::string &line : log.Matching("SOUNDLIB: ")) {
      if (Has(line, "ailed") || Has(line, "rror") || Has(line, "unimplemented")) {
         out.push_back(line);
      }
   }
   return out;
}

/* The tone in the first channel of interleaved stereo bytes. */
ToneMeasure
Heard(const std::string &raw, double freq = 1000)
{
   return MeasureTone(ChannelSamples(raw, 2, 0), 48000, freq);
}

class SoundPulseTest : public testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_TRUE(log.AttachAlone());
      Preference_Exit();
      ASSERT_TRUE(Preference_CreateStateSystemOnly());
      watch = new PulseWatch;
      soundPulseTableHook = WatchTable;
      ASSERT_TRUE(daemon.Start()) << daemon.Problem();
      setenv("PULSE_SERVER", daemon.Server().c_str(), 1);
      /*
       * A listener on the monitor that asks for little latency: the null
       * sink then plays in small steps, as a sound card does, instead of
       * taking seconds of audio at once.
       */
      ASSERT_TRUE(listener.Start({ "parec", "-d", "null.monitor", "--raw", "--latency-msec=10" },
                                 "/dev/null", { "PULSE_SERVER=" + daemon.Server() },
                                 daemon.Dir().Path("listener.log")));
      ASSERT_TRUE(WaitFor([&]() { return SourceOutputs() == 1; }, 60000))
         << ReadFile(daemon.Dir().Path("listener.log"));
   }
   void TearDown() override
   {
      setenv("PULSE_SERVER", SoundTestRefusedServer().c_str(), 1);
      soundPulseTableHook = NULL;
      listener.Stop();
      daemon.Stop();
      delete watch;
      watch = NULL;
      Preference_Exit();
   }

   SoundStream *Create(SoundBackend *b, const SoundFormat &f, PulseOwner *o,
                       MXUserRecLock *lock = NULL)
   {
      SoundStream *s = NULL;
      EXPECT_TRUE(SoundLib_CreateSyncSoundStream(b, &f, 1920, 4, PulseOwnerCallback, o,
                                                 lock, &s));
      return s;
   }

   /* Waits until the daemon shows that many playing streams. */
   bool SinkInputsBecome(size_t count, long ms = 60000)
   {
      return WaitFor([&]() { return daemon.SinkInputs().size() == count; }, ms);
   }

   /* parec records the null sink's monitor into the file once it listens. */
   bool RecordTheMonitor(TestChild &parec, const std::string &recording)
   {
      if (!parec.Start({ "parec", "-d", "null.monitor", "--raw", "--format=s16le",
                         "--rate=48000", "--channels=2", "--latency-msec=20" },
                       recording, { "PULSE_SERVER=" + daemon.Server() },
                       daemon.Dir().Path("parec.log"))) {
         return false;
      }
      bool listening = WaitFor([&]() { return SourceOutputs() == 2; }, 60000);
      EXPECT_TRUE(listening) << ReadFile(daemon.Dir().Path("parec.log"));
      return listening;
   }

   size_t SourceOutputs()
   {
      std::string all = daemon.Run("pactl list short source-outputs 2>/dev/null");
      return (size_t)std::count(all.begin(), all.end(), '\n');
   }

   LogCapture log;
   PulseDaemon daemon;
   TestChild listener;
};

} // namespace

TEST_F(SoundPulseTest, PlaysToTheNullSink)
{
   TestChild parec;
   std::string recording = daemon.Dir().Path("monitor.raw");
   ASSERT_TRUE(RecordTheMonitor(parec, recording));

   SoundBackend *b = SoundLib_CreateBackend(SOUNDLIB_API_PULSE, NULL);
   ASSERT_NE(b, nullptr);
   EXPECT_EQ(b->ops, &soundPulseBackendOps);
   EXPECT_EQ(b->ops->getAPI(b), SOUNDLIB_API_PULSE);
   int waitsOfCreation = watch->waits;

   MXUserRecLock *lock = MXUser_CreateRecLock("soundPulseTestLock", 1999);
   PulseOwner owner;
   SoundStream *s = Create(b, kPlay, &owner, lock);
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(log.Matching("SOUNDLIB: SoundPulseCreateSoundStream: Creating Pulseaudio sound "
                          "stream ").size(), 1u);
   ASSERT_TRUE(SoundLib_StartStream(s));
   ASSERT_TRUE(WaitFor([&]() { return owner.Bytes() >= 96000; }, 60000));

   std::vector<std::string> inputs = daemon.SinkInputs();
   ASSERT_EQ(inputs.size(), 1u);
   EXPECT_TRUE(Has(inputs[0], "media.name = \"stream\"")) << inputs[0];
   EXPECT_TRUE(Has(inputs[0], "application.name = \"Tessil\"")) << inputs[0];
   EXPECT_TRUE(Has(inputs[0], "Corked: no")) << inputs[0];

   /*
    * Eight windows of the pure tone at its level: on a loaded machine
    * underruns break others, which makes this take longer.
    */
   EXPECT_TRUE(WaitFor([&]() { return Heard(ReadFile(recording)).clean >= 8; }, 120000));
   parec.Stop();
   std::string heard = ReadFile(recording);
   EXPECT_LT(Heard(heard, 1500).share, 0.02);
   EXPECT_NEAR(Heard(heard).cleanRms, 8000 / sqrt(2.0), 600);

   SoundLib_StopStreamDrain(s);
   SoundLib_DestroyStream(s);
   EXPECT_TRUE(SinkInputsBecome(0));
   /* Streaming and stopping never waited on the main loop. */
   EXPECT_EQ(watch->waits, waitsOfCreation);
   SoundLib_DestroyBackend(b);
   MXUser_DestroyRecLock(lock);
   EXPECT_EQ(Trouble(log), std::vector<std::string>{});
}

TEST_F(SoundPulseTest, ShortfallPlaysAsSilence)
{
   const struct {
      SoundFormat format;
      char silence;
   } cases[] = {
      { kPlay, '\0' },
      { { 22050, 8, 8, 1, SOUND_DIRECTION_PLAYBACK, SOUND_ENCODING_U8 }, '\x80' },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.format.sampleBits);
      SoundBackend *b = SoundLib_CreateBackend(SOUNDLIB_API_PULSE, NULL);
      ASSERT_NE(b, nullptr);
      {
         std::lock_guard<std::mutex> guard(watch->mutex);
         watch->writes.clear();
      }
      PulseOwner owner;
      owner.supply = 500;
      SoundStream *s = Create(b, c.format, &owner);
      ASSERT_TRUE(SoundLib_StartStream(s));
      /* Six requests the owner falls short of. */
      ASSERT_TRUE(WaitFor([&]() {
         std::lock_guard<std::mutex> guard(watch->mutex);
         return std::count_if(watch->writes.begin(), watch->writes.end(),
                              [](const std::string &w) { return w.size() > 500; }) >= 6;
      }, 120000));
      SoundLib_StopStreamFlush(s);

      {
         /*
          * Both locks are let go before the stream is destroyed: PulseAudio's
          * thread takes them under its loop lock, which destroying takes.
          */
         std::lock_guard<std::mutex> ownerGuard(owner.mutex);
         std::lock_guard<std::mutex> guard(watch->mutex);
         ToneSource tone;
         size_t checked = 0;
         for (size_t i = 0; i < watch->writes.size() && i < owner.requested.size(); i++) {
            const std::string &w = watch->writes[i];
            SCOPED_TRACE(i);
            /*
             * Every write is as long as the request, the owner's bytes (500 at
             * most) first. A loaded server may ask for less than the minimum
             * request (seen: 240 bytes): then the owner fills it all.
             */
            ASSERT_EQ(w.size(), owner.requested[i]);
            size_t supplied = std::min<size_t>(w.size(), 500);
            std::string expected(supplied, '\0');
            tone.Fill((uint8 *)&expected[0], supplied);
            EXPECT_TRUE(w.substr(0, supplied) == expected);
            EXPECT_TRUE(w.substr(supplied) == std::string(w.size() - supplied, c.silence));
            checked += w.size() > 500;
         }
         EXPECT_GE(checked, 6u);
      }
      SoundLib_DestroyStream(s);
      SoundLib_DestroyBackend(b);
   }
}

TEST_F(SoundPulseTest, NamesStopsAndRestarts)
{
   SoundBackend *b = SoundLib_CreateBackend(SOUNDLIB_API_PULSE, NULL);
   ASSERT_NE(b, nullptr);
   PulseOwner first, second, idle;
   SoundStream *plain = Create(b, kPlay, &first);
   ASSERT_TRUE(Preference_SetFromString("displayName=Office desktop", TRUE));
   SoundStream *named = Create(b, kPlay, &second);
   SoundStream *never = Create(b, kPlay, &idle);
   ASSERT_TRUE(SoundLib_StartStream(plain));
   ASSERT_TRUE(SoundLib_StartStream(named));
   ASSERT_TRUE(SinkInputsBecome(2));
   std::vector<std::string> inputs = daemon.SinkInputs();
   std::string both = inputs[0] + inputs[1];
   EXPECT_TRUE(Has(both, "media.name = \"stream\"")) << both;
   EXPECT_TRUE(Has(both, "media.name = \"Office desktop\"")) << both;

   /* A stream that never started is released at once, without a wait. */
   int waits = watch->waits;
   SoundLib_DestroyStream(never);
   EXPECT_EQ(watch->waits, waits);
   EXPECT_EQ(idle.Bytes(), 0u);

   /* A stopped stream plays again when it is started again. */
   SoundLib_StopStreamFlush(plain);
   ASSERT_TRUE(SinkInputsBecome(1));
   uint64 before = first.Bytes();
   ASSERT_TRUE(SoundLib_StartStream(plain));
   ASSERT_TRUE(WaitFor([&]() { return first.Bytes() > before + 48000; }, 60000));
   EXPECT_TRUE(SinkInputsBecome(2));

   /* Finishing corks once the owner has nothing left: the stream stays. */
   {
      std::lock_guard<std::mutex> guard(second.mutex);
      second.left = 4800;
   }
   SoundLib_FinishStream(named);
   ASSERT_TRUE(WaitFor([&]() {
      for (const std::string &in : daemon.SinkInputs()) {
         if (Has(in, "Office desktop") && Has(in, "Corked: yes")) {
            return true;
         }
      }
      return false;
   }, 60000));
   EXPECT_EQ(watch->waits, waits);
   SoundLib_DestroyBackend(b);
   EXPECT_TRUE(SinkInputsBecome(0));
}

/*
 * A finished stream plays what its owner still holds before it corks,
 * and a start after that plays again: the end of a server's audio
 * stream is heard, not held back until the next one.
 */
TEST_F(SoundPulseTest, FinishingPlaysOutWhatTheOwnerHolds)
{
   TestChild parec;
   std::string recording = daemon.Dir().Path("monitor.raw");
   ASSERT_TRUE(RecordTheMonitor(parec, recording));
   SoundBackend *b = SoundLib_CreateBackend(SOUNDLIB_API_PULSE, NULL);
   ASSERT_NE(b, nullptr);
   auto corked = [&]() {
      std::vector<std::string> inputs = daemon.SinkInputs();
      return inputs.size() == 1 && Has(inputs[0], "Corked: yes");
   };

   /* Half a second of tone, finished as soon as the first of it is taken. */
   PulseOwner owner;
   owner.left = 96000;
   SoundStream *s = Create(b, kPlay, &owner);
   ASSERT_TRUE(SoundLib_StartStream(s));
   ASSERT_TRUE(WaitFor([&]() { return owner.Bytes() > 0; }, 120000));
   SoundLib_FinishStream(s);
   ASSERT_TRUE(WaitFor(corked, 120000));
   EXPECT_EQ(owner.Bytes(), 96000u);
   ASSERT_TRUE(WaitFor([&]() { return Heard(ReadFile(recording)).windows >= 9; }, 120000))
      << Heard(ReadFile(recording)).windows;

   /* Started again with more to play, it plays it. */
   {
      std::lock_guard<std::mutex> guard(owner.mutex);
      owner.left = 96000;
   }
   ASSERT_TRUE(SoundLib_StartStream(s));
   ASSERT_TRUE(WaitFor([&]() { return owner.Bytes() == 192000; }, 120000));
   ASSERT_TRUE(WaitFor([&]() { return Heard(ReadFile(recording)).windows >= 18; }, 120000))
      << Heard(ReadFile(recording)).windows;
   parec.Stop();
   EXPECT_LT(Heard(ReadFile(recording), 1500).share, 0.02);

   SoundLib_StopStreamDrain(s);
   SoundLib_DestroyStream(s);
   EXPECT_TRUE(SinkInputsBecome(0));
   SoundLib_DestroyBackend(b);
   EXPECT_EQ(Trouble(log), std::vector<std::string>{});
}

TEST_F(SoundPulseTest, FatalSignalsAreUnblockedOnPulseAudiosThread)
{
   sigset_t block, saved;
   sigemptyset(&block);
   for (int sig : { SIGILL, SIGBUS, SIGFPE, SIGSEGV, SIGUSR2 }) {
      sigaddset(&block, sig);
   }
   /* The main loop's thread starts with the mask of the thread that makes it. */
   ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &saved), 0);
   SoundBackend *b = SoundLib_CreateBackend(SOUNDLIB_API_PULSE, NULL);
   ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &saved, NULL), 0);
   ASSERT_NE(b, nullptr);

   PulseOwner owner;
   SoundStream *s = Create(b, kPlay, &owner);
   ASSERT_TRUE(SoundLib_StartStream(s));
   ASSERT_TRUE(WaitFor([&]() { return owner.Bytes() > 0; }, 60000));
   {
      std::lock_guard<std::mutex> guard(owner.mutex);
      ASSERT_TRUE(owner.maskSeen);
      for (int sig : { SIGILL, SIGBUS, SIGFPE, SIGSEGV }) {
         EXPECT_FALSE(sigismember(&owner.mask, sig)) << sig;
      }
      EXPECT_TRUE(sigismember(&owner.mask, SIGUSR2));
   }
   SoundLib_DestroyBackend(b);
   EXPECT_TRUE(log.Matching("function called from the wrong context").empty());
   EXPECT_TRUE(log.Matching("failed to update signal mask").empty());
}

TEST_F(SoundPulseTest, RecordingTheOutputAndTheDefaultSource)
{
   SoundBackend *b = SoundLib_CreateBackend(SOUNDLIB_API_PULSE, NULL);
   ASSERT_NE(b, nullptr);
   PulseOwner player, monitor, source;
   monitor.supply = 0;
   source.supply = 0;
   SoundStream *play = Create(b, kPlay, &player);
   SoundFormat f = kPlay;
   f.direction = SOUND_DIRECTION_RECORD_MONITOR;
   SoundStream *recMonitor = Create(b, f, &monitor);
   f.direction = SOUND_DIRECTION_RECORD;
   SoundStream *recSource = Create(b, f, &source);
   ASSERT_TRUE(SoundLib_StartStream(play));
   ASSERT_TRUE(SoundLib_StartStream(recMonitor));
   ASSERT_TRUE(SoundLib_StartStream(recSource));

   /*
    * Four windows of the pure tone each: on a loaded machine underruns and
    * overruns break others, which makes this take longer.
    */
   for (PulseOwner *o : { &monitor, &source }) {
      EXPECT_TRUE(WaitFor([&]() {
         std::lock_guard<std::mutex> guard(o->mutex);
         return Heard(o->received).clean >= 4;
      }, 120000));
   }
   /* The output's recording found the default sink's monitor. */
   EXPECT_STREQ(((SoundPulseStream *)recMonitor)->monitorSource, "null.monitor");
   EXPECT_EQ(SourceOutputs(), 3u);   /* the two and the listener */
   SoundLib_DestroyBackend(b);
   EXPECT_TRUE(WaitFor([&]() { return SourceOutputs() == 1; }, 60000));
}

TEST_F(SoundPulseTest, FormatsTheServerCannotTakeAreRefused)
{
   const struct {
      uint32 sampleBits, containerBits, channels;
      bool works;
   } cases[] = {
      { 8, 8, 1, true },
      { 24, 24, 2, true },
      { 24, 32, 2, true },
      { 16, 16, 32, true },
      { 20, 24, 2, false },    /* no such samples in PulseAudio */
      { 16, 16, 33, false },   /* more channels than it has */
      { 16, 16, 258, false },  /* would be 2 channels if the count wrapped */
   };
   SoundBackend *b = SoundLib_CreateBackend(SOUNDLIB_API_PULSE, NULL);
   ASSERT_NE(b, nullptr);
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.sampleBits << "/" << c.containerBits << " x"
                                      << c.channels);
      log.lines.clear();
      PulseOwner owner;
      SoundStream *s = NULL;
      SoundFormat f = { 48000, c.sampleBits, c.containerBits, c.channels,
                        SOUND_DIRECTION_PLAYBACK, SOUND_ENCODING_S16 };
      EXPECT_EQ(SoundLib_CreateSoundStream(b, &f, 1920, 4, PulseOwnerCallback, &owner, &s),
                c.works);
      EXPECT_EQ(log.Matching("SOUNDLIB: Unsupported sample format: sample size = 20-bit, "
                             "container size = 24-bit.\n").size(),
                c.sampleBits == 20 ? 1u : 0u);
      if (s != NULL) {
         SoundLib_DestroyStream(s);
      }
   }
   SoundLib_DestroyBackend(b);
   EXPECT_TRUE(SinkInputsBecome(0));
}

TEST_F(SoundPulseTest, ApisThatChoosePulseAudio)
{
   SoundMux_Init(0, 2000);
   for (uint32 api : { SOUNDLIB_API_PHYSICAL, SOUNDLIB_API_PULSE, SOUNDLIB_API_LOCAL }) {
      SCOPED_TRACE(api);
      SoundBackend *b = SoundLib_CreateBackend(api, NULL);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->ops, api == SOUNDLIB_API_LOCAL ? &soundPulseBackendOps
                                                  : &soundMuxBackendOps);
      EXPECT_EQ(b->ops->getAPI(b), SOUNDLIB_API_PULSE);
      SoundLib_DestroyBackend(b);
   }
   SoundMux_Exit(0);
}

namespace {

/* A server that takes each connection and closes it at once, before any greeting. */
class ClosingServer {
public:
   explicit ClosingServer(const std::string &path)
   {
      struct sockaddr_un addr = {};
      addr.sun_family = AF_UNIX;
      snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
      mFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (mFd < 0 || bind(mFd, (struct sockaddr *)&addr, sizeof addr) != 0 ||
          listen(mFd, 4) != 0) {
         return;
      }
      mThread = std::thread([this]() {
         int c;
         while ((c = accept(mFd, NULL, NULL)) >= 0) {
            close(c);
         }
      });
   }
   ~ClosingServer()
   {
      if (mFd >= 0) {
         shutdown(mFd, SHUT_RDWR);
      }
      if (mThread.joinable()) {
         mThread.join();
      }
      if (mFd >= 0) {
         close(mFd);
      }
   }
   bool Ok() const { return mThread.joinable(); }

private:
   int mFd = -1;
   std::thread mThread;
};

} // namespace

/* Without a server that answers, the APIs that prefer PulseAudio get ALSA. */
TEST(SoundPulseRefusedTest, FallsBackToAlsa)
{
   LogCapture log;
   ASSERT_TRUE(log.AttachAlone());
   ASSERT_EQ(getenv("PULSE_SERVER"), SoundTestRefusedServer());

   TempDir dir("tessil-pulse-refused");
   ClosingServer closing(dir.Path("native"));
   ASSERT_TRUE(closing.Ok());
   const struct {
      std::string server;
      const char *logged;
   } servers[] = {
      /* Nobody listens: the connection fails at once. */
      { SoundTestRefusedServer(),
        "SOUNDLIB: SoundLib_CreatePulseBackend: failed to connect to PA context "
        "(Connection refused)\n" },
      /* The connection is made, then fails while the back end waits for it. */
      { "unix:" + dir.Path("native"),
        "SOUNDLIB: SoundLib_CreatePulseBackend: failed to connect to Pulse server\n" },
   };
   for (const auto &c : servers) {
      SCOPED_TRACE(c.server);
      log.lines.clear();
      setenv("PULSE_SERVER", c.server.c_str(), 1);
      EXPECT_EQ(SoundLib_CreatePulseBackend(NULL), nullptr);
      EXPECT_EQ(log.Matching(c.logged).size(), 1u);
      EXPECT_EQ(log.Matching("SOUNDLIB: Connection failure: ").size(), 1u);

      SoundMux_Init(0, 2000);
      for (uint32 api : { SOUNDLIB_API_PHYSICAL, SOUNDLIB_API_PULSE, SOUNDLIB_API_LOCAL }) {
         SCOPED_TRACE(api);
         SoundBackend *b = SoundLib_CreateBackend(api, "null");
         ASSERT_NE(b, nullptr);
         EXPECT_EQ(b->ops, api == SOUNDLIB_API_LOCAL ? &soundAlsaBackendOps
                                                     : &soundMuxBackendOps);
         EXPECT_EQ(b->ops->getAPI(b), SOUNDLIB_API_ALSA);
         SoundLib_DestroyBackend(b);
      }
      SoundMux_Exit(0);

      setenv("VM_GANVIK_DISABLE_ALSA", "1", 1);
      for (uint32 api : { SOUNDLIB_API_PHYSICAL, SOUNDLIB_API_PULSE, SOUNDLIB_API_LOCAL }) {
         EXPECT_EQ(SoundLib_CreateBackend(api, "null"), nullptr) << api;
      }
      unsetenv("VM_GANVIK_DISABLE_ALSA");
   }
   setenv("PULSE_SERVER", SoundTestRefusedServer().c_str(), 1);
}


namespace {

/*
 * Mounts src over the link at dst itself, not over what it points to (a
 * bind mount would follow the link to the shared library's real file).
 */
std::string
MountOverLink(const std::string &src, const std::string &dst)
{
   int tree = (int)syscall(SYS_open_tree, AT_FDCWD, src.c_str(),
                           OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC);
   if (tree < 0) {
      return std::string("open_tree: ") + strerror(errno);
   }
   long r = syscall(SYS_move_mount, tree, "", AT_FDCWD, dst.c_str(),
                    MOVE_MOUNT_F_EMPTY_PATH);
   int err = errno;
   close(tree);
   return r == 0 ? std::string() : std::string("move_mount: ") + strerror(err);
}

/* The names under which loaded objects containing "libpulse.so" were loaded. */
std::vector<std::string>
LoadedPulseNames(void)
{
   std::vector<std::string> names;
   dl_iterate_phdr(
      [](struct dl_phdr_info *info, size_t, void *data) {
         std::string name = info->dlpi_name != NULL ? info->dlpi_name : "";
         if (name.find("/libpulse.so") != std::string::npos) {
            ((std::vector<std::string> *)data)->push_back(name);
         }
         return 0;
      },
      &names);
   return names;
}

} // namespace

TEST_F(SoundPulseTest, LoadsTheVersionedLibraryWhenTheLinkIsUnusable)
{
   SKIP_WITHOUT_MOUNT_NAMESPACE();
   if (!LoadedPulseNames().empty()) {
      GTEST_SKIP() << "an earlier test of this process left the library loaded";
   }
   std::string result = RunInChild([&]() -> std::string {
      std::string link;
      for (const char *dir : { "/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu",
                               "/usr/lib64", "/usr/lib" }) {
         struct stat st;
         std::string path = std::string(dir) + "/libpulse.so";
         if (link.empty() && lstat(path.c_str(), &st) == 0) {
            link = path;
         }
      }
      CHILD_CHECK(!link.empty(), "no libpulse.so here");
      std::string err = PrivateMountNamespace();
      CHILD_CHECK(err.empty(), err);
      std::string empty = daemon.Dir().Path("empty");
      CHILD_CHECK(WriteFile(empty, ""), "cannot write " + empty);
      err = MountOverLink(empty, link);
      CHILD_CHECK(err.empty(), err);
      void *h = dlopen("libpulse.so", RTLD_NOW);
      CHILD_CHECK(h == NULL, "libpulse.so still loads");

      SoundBackend *b = SoundLib_CreatePulseBackend(NULL);
      CHILD_CHECK(b != NULL, "no back end");
      std::vector<std::string> names = LoadedPulseNames();
      CHILD_CHECK(names.size() == 1, std::to_string(names.size()) + " libpulse objects");
      CHILD_CHECK(names[0].size() >= 14 &&
                  names[0].compare(names[0].size() - 14, 14, "/libpulse.so.0") == 0,
                  names[0]);
      SoundLib_DestroyBackend(b);
      CHILD_CHECK(log.Matching("Failed to load PulseAudio sound library").empty(),
                  "logged a failure");
      return std::string();
   });
   EXPECT_EQ(result, "");
}


namespace {

/* Ends the process when a test does not finish in time, instead of hanging the run. */
class Watchdog {
public:
   Watchdog(int seconds, const char *what)
      : mThread([this, seconds, what]() {
           std::unique_lock<std::mutex> lock(mMutex);
           if (!mDone.wait_for(lock, std::chrono::seconds(seconds), [this] { return mEnded; })) {
              fprintf(stderr, "watchdog: %s did not end within %d s\n", what, seconds);
              abort();
           }
        })
   {
   }
   ~Watchdog()
   {
      {
         std::lock_guard<std::mutex> guard(mMutex);
         mEnded = true;
      }
      mDone.notify_all();
      mThread.join();
   }

private:
   std::mutex mMutex;
   std::condition_variable mDone;
   bool mEnded = false;
   std::thread mThread;
};

} // namespace

TEST_F(SoundPulseTest, FormatChangesEveryTenthOfASecondNeitherDeadlockNorLeak)
{
   constexpr long kLoopMs = 30000;
   Watchdog dog(60, "the format-change loop");
   const SoundFormat formats[] = {
      { 48000, 16, 16, 2, SOUND_DIRECTION_PLAYBACK, SOUND_ENCODING_S16 },
      { 44100, 8, 8, 1, SOUND_DIRECTION_PLAYBACK, SOUND_ENCODING_U8 },
      { 22050, 24, 24, 2, SOUND_DIRECTION_PLAYBACK, SOUND_ENCODING_S24 },
      { 32000, 24, 32, 1, SOUND_DIRECTION_PLAYBACK, SOUND_ENCODING_S24 },
      { 48000, 32, 32, 6, SOUND_DIRECTION_PLAYBACK, SOUND_ENCODING_S32 },
      { 8000, 16, 16, 1, SOUND_DIRECTION_PLAYBACK, SOUND_ENCODING_S16 },
   };
   /* One lock for every stream, as a client gives all its streams. */
   MXUserRecLock *lock = MXUser_CreateRecLock("soundPulseOwnerLock", 1999);
   SoundBackend *b = SoundLib_CreateBackend(SOUNDLIB_API_PULSE, NULL);
   ASSERT_NE(b, nullptr);
   int waits = watch->waits;

   /* A stream that plays throughout keeps the lock busy on PulseAudio's thread. */
   PulseOwner steadyOwner;
   SoundStream *steady = Create(b, kPlay, &steadyOwner, lock);
   ASSERT_TRUE(SoundLib_StartStream(steady));

   std::vector<std::unique_ptr<PulseOwner>> owners;
   size_t mostInputs = 0;
   long end = SoundTestNowMs() + kLoopMs;
   for (uint32 i = 0; SoundTestNowMs() < end; i++) {
      owners.push_back(std::make_unique<PulseOwner>());
      PulseOwner *o = owners.back().get();
      o->tone.rate = formats[i % 6].sampleRate;
      SoundStream *s = Create(b, formats[i % 6], o, lock);
      ASSERT_NE(s, nullptr);
      ASSERT_TRUE(SoundLib_StartStream(s));

      /* The client's side meanwhile: it takes the owner's lock, never around an operation. */
      for (int k = 0; k < 10; k++) {
         MXUser_AcquireRecLock(lock);
         o->tone.amplitude = 4000 + 100 * k;
         MXUser_ReleaseRecLock(lock);
         struct timespec pause = { 0, 10 * 1000 * 1000 };
         nanosleep(&pause, NULL);
      }
      switch (i % 4) {
      case 0:
         SoundLib_StopStreamDrain(s);
         break;
      case 1:
         SoundLib_StopStreamFlush(s);
         break;
      case 2:
         SoundLib_FinishStream(s);
         break;
      default:
         break;   /* destroyed while running */
      }
      SoundLib_DestroyStream(s);
      if (i % 10 == 0) {
         mostInputs = std::max(mostInputs, daemon.SinkInputs().size());
      }
   }
   SoundLib_DestroyStream(steady);
   /* Every stream handed back is gone from the server soon after. */
   EXPECT_TRUE(SinkInputsBecome(0));
   EXPECT_EQ(b->streams, nullptr);
   /*
    * The steady one and those still playing out: a drain takes up to the
    * server's buffer, 375 ms of 8 kHz mono. Their number does not grow with
    * the streams made.
    */
   EXPECT_LE(mostInputs, 8u);
   EXPECT_EQ(watch->waits, waits);

   size_t fed = 0;
   for (const auto &o : owners) {
      fed += o->Bytes() > 0;
   }
   /* Sanity on a busy machine: the loop ran, and the streams were fed. */
   EXPECT_GE(owners.size(), 100u);
   EXPECT_GE(fed, owners.size() / 2);
   EXPECT_GT(steadyOwner.Bytes(), (uint64)kLoopMs * 192 / 4);
   SoundLib_DestroyBackend(b);
   MXUser_DestroyRecLock(lock);
   EXPECT_TRUE(log.Matching("Stream failed").empty());
}
