/*
 * test_soundAlsa.cpp --
 *
 *    The ALSA back end against the real ALSA library: streams on the null
 *    device (by name, and as the default device of the test's private
 *    configuration), paced by the fake core's poll clock so that seconds
 *    of audio take no time. Entry points of the back end's table are
 *    wrapped to see what reaches the library, and replaced where a test
 *    needs an answer that no device here gives: writes refused again and
 *    again, errors and failed recoveries.
 */

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakeCore.h"
#include "logCapture.h"
#include "pollLoop.h"
#include "preference.h"
#include "soundAlsaInt.h"
#include "soundTestPeers.h"
#include "soundlib.h"
#include "soundlibInt.h"

namespace {

/* What the wrapped entry points saw, and the answers that replace the library's. */
struct AlsaWatch {
   // The table as it was before WatchTable replaced entries; the wrappers reach the library
   // through it.
   SoundAlsaFuncs real;
   std::vector<std::string> opened;
   std::vector<snd_pcm_format_t> formats;
   // In microseconds, as requested and not as granted.
   std::vector<unsigned int> bufferTimesAsked;
   std::string written;      /* every byte the device took */
   // While one of these three is empty, the call goes to the library.
   std::function<snd_pcm_sframes_t(snd_pcm_t *, const void *, snd_pcm_uframes_t)> writei;
   std::function<snd_pcm_sframes_t(snd_pcm_t *, void *, snd_pcm_uframes_t)> readi;
   std::function<int(snd_pcm_t *, int, int)> recover;
};

// Global because the table holds plain function pointers, which leave the wrappers no argument for
// a context.
AlsaWatch watch;

int
WatchOpen(snd_pcm_t **pcm, const char *name, snd_pcm_stream_t stream, int mode)
{
   // Recorded before the call, so that opens which fail are seen as well.
   watch.opened.push_back(name);
   return watch.real.snd_pcm_open(pcm, name, stream, mode);
}

int
WatchSetFormat(snd_pcm_t *pcm, snd_pcm_hw_params_t *hw, snd_pcm_format_t format)
{
   watch.formats.push_back(format);
   return watch.real.snd_pcm_hw_params_set_format(pcm, hw, format);
}

int
WatchBufferTime(snd_pcm_t *pcm, snd_pcm_hw_params_t *hw, unsigned int *us, int *dir)
{
   // The library writes the granted time back through us, so the request has to be saved first.
   watch.bufferTimesAsked.push_back(*us);
   return watch.real.snd_pcm_hw_params_set_buffer_time_near(pcm, hw, us, dir);
}

snd_pcm_sframes_t
WatchWritei(snd_pcm_t *pcm, const void *data, snd_pcm_uframes_t frames)
{
   snd_pcm_sframes_t n = watch.writei ? watch.writei(pcm, data, frames)
                                      : watch.real.snd_pcm_writei(pcm, data, frames);
   // Only accepted frames are recorded; a negative n is an error code and must not become a size.
   if (n > 0) {
      /* 4-byte frames in every test that looks at the bytes. */
      watch.written.append((const char *)data, (size_t)n * 4);
   }
   return n;
}

snd_pcm_sframes_t
WatchReadi(snd_pcm_t *pcm, void *data, snd_pcm_uframes_t frames)
{
   return watch.readi ? watch.readi(pcm, data, frames)
                      : watch.real.snd_pcm_readi(pcm, data, frames);
}

int
WatchRecover(snd_pcm_t *pcm, int err, int silent)
{
   return watch.recover ? watch.recover(pcm, err, silent)
                        : watch.real.snd_pcm_recover(pcm, err, silent);
}

void
WatchTable(SoundAlsaFuncs *f)
{
   // The copy must come before the assignments, and f must still hold the library's own pointers,
   // or the wrappers would end up calling themselves.
   watch.real = *f;
   f->snd_pcm_open = WatchOpen;
   f->snd_pcm_hw_params_set_format = WatchSetFormat;
   f->snd_pcm_hw_params_set_buffer_time_near = WatchBufferTime;
   f->snd_pcm_writei = WatchWritei;
   f->snd_pcm_readi = WatchReadi;
   f->snd_pcm_recover = WatchRecover;
}

/* A stream owner: playback hands out a counting pattern, recording keeps what it takes. */
struct Owner {
   // The default is the largest uint64, which leaves requests uncut.
   uint64 take = ~0ull;          /* most bytes given or taken per request */
   uint64 produced = 0;
   std::string received;
   uint32 dataRequests = 0;
   std::vector<uint32> errors;   /* the argument of each error report */
};

void
OwnerCallback(uint32 request, void *argument, void *data)
{
   Owner *o = (Owner *)data;
   if (request == SOUNDLIB_REQUEST_ERROR) {
      // A report without an argument is stored as 0, which the tests can tell from the 1 they
      // expect.
      o->errors.push_back(argument != NULL ? *(uint32 *)argument : 0);
      return;
   }
   // A failure here is recorded and leaves only this callback; the test itself runs on.
   ASSERT_EQ(request, SOUNDLIB_REQUEST_DATA);
   o->dataRequests++;
   SoundLibBuffer *buf = (SoundLibBuffer *)argument;
   // The shortened length is the owner's answer: how many bytes it gave or took.
   buf->length = std::min(buf->length, o->take);
   for (uint64 i = 0; i < buf->length; i++) {
      uint8 *p = (uint8 *)buf->data + i;
      // One callback serves both directions, so each byte is saved before the pattern overwrites
      // it. Only the recording test looks at received; the cap of 1 MiB keeps long playback from
      // growing it without end.
      if (o->received.size() < (1u << 20)) {
         o->received.push_back((char)*p);
      }
      *p = (uint8)(o->produced++ * 7);
   }
}

std::string
Pattern(uint64 count)
{
   std::string s;
   for (uint64 i = 0; i < count; i++) {
      // The same sequence the owner produces. As 7 is odd, all 256 byte values occur before it
      // repeats, so a loss or shift shows unless it is a multiple of 256 bytes. Byte 37, for
      // example, is 259 mod 256 = 3.
      s.push_back((char)(uint8)(i * 7));
   }
   return s;
}

// Two 16-bit channels make the 4-byte frame that WatchWritei counts on, and 48000 frames a second
// make 192 bytes per millisecond.
const SoundFormat kPlay = { 48000, 16, 16, 2, SOUND_DIRECTION_PLAYBACK, SOUND_ENCODING_S16 };
const SoundFormat kRecord = { 48000, 16, 16, 2, SOUND_DIRECTION_RECORD, SOUND_ENCODING_S16 };

// Gives each test fresh preferences, a fake clock and an empty watch. The table hook is installed
// before a test creates its first back end, so the wrappers are in place when the first device is
// opened.
class SoundAlsaTest : public testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_TRUE(log.AttachAlone());
      Preference_Exit();
      ASSERT_TRUE(Preference_CreateStateSystemOnly());
      FakeCore_Reset();
      FakeCore_InstallPollClock();
      // Also drops replacement functions left by the previous test, whose lambdas refer to local
      // variables that are gone.
      watch = AlsaWatch();
      soundAlsaTableHook = WatchTable;
   }
   void TearDown() override
   {
      soundAlsaTableHook = NULL;
      // The environment outlives the test, so this is undone here even when an assertion ended the
      // test early.
      unsetenv("VM_GANVIK_DISABLE_ALSA");
      Poll_Shutdown();
      Preference_Exit();
   }

   SoundStream *Create(SoundBackend *b, const SoundFormat &f, MXUserRecLock *lock = NULL)
   {
      SoundStream *s = NULL;
      // Failure is read from s, which stays NULL when no stream was made.
      SoundLib_CreateSyncSoundStream(b, &f, 1920, 4, OwnerCallback, &owner, lock, &s);
      return s;
   }

   /* Runs the pump for that many of the stream's periods. */
   void Periods(SoundStream *s, uint32 count)
   {
      // Advancing by nothing runs what is already due. Right after a start that is one pump, so
      // the first Periods(s, n) makes n + 1 pumps; later calls make n.
      FakeCore_AdvanceClock(0);
      for (uint32 i = 0; i < count; i++) {
         FakeCore_AdvanceClock(((SoundAlsaStream *)s)->periodUS);
      }
   }

   LogCapture log;
   Owner owner;
};

} // namespace

TEST_F(SoundAlsaTest, BufferTimeIsClampedToItsRange)
{
   // 40 and 1000 are the inclusive limits: they pass without a warning, while 10 and -3 become 40
   // and 5000 becomes 1000. The unset case has to come first, because later cases leave their
   // setting in the preferences.
   const struct {
      const char *setting;
      uint32 used;
      bool warned;
   } cases[] = {
      { NULL, 100, false }, { "10", 40, true }, { "40", 40, false },
      { "1000", 1000, false }, { "5000", 1000, true }, { "-3", 40, true },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.setting != NULL ? c.setting : "unset");
      log.lines.clear();
      watch.bufferTimesAsked.clear();
      if (c.setting != NULL) {
         ASSERT_TRUE(Preference_SetFromString(
            (std::string("sound.bufferTime=") + c.setting).c_str(), TRUE));
      }
      // Each case needs a new back end, since the setting is already fixed in bufferTimeMS once
      // creation returns.
      SoundBackend *b = SoundLib_CreateBackend(SOUNDLIB_API_ALSA, "null");
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->ops, &soundAlsaBackendOps);
      EXPECT_EQ(b->ops->getAPI(b), SOUNDLIB_API_ALSA);
      EXPECT_EQ(((SoundAlsaBackend *)b)->bufferTimeMS, c.used);
      std::string warning = "SOUNDLIB: SoundLib_CreateAlsaBackend: Ignoring invalid value of "
                            "sound.bufferTime, using clamped value of " +
                            std::to_string(c.used) + " msecs.\n";
      EXPECT_EQ(log.Matching(warning).size(), c.warned ? 1u : 0u);

      /* The device is asked for that buffer; the ring holds what it granted. */
      SoundStream *s = Create(b, kPlay);
      ASSERT_NE(s, nullptr);
      // One request in microseconds: 40 ms must arrive as 40000.
      EXPECT_EQ(watch.bufferTimesAsked, std::vector<unsigned int>{ c.used * 1000 });
      SoundAlsaStream *a = (SoundAlsaStream *)s;
      // 192 bytes per millisecond: 100 ms should give about 19200 bytes. The ten percent allows
      // for a device that grants a nearby size.
      EXPECT_NEAR((double)a->ringSize, 192.0 * c.used, 192.0 * c.used / 10);
      EXPECT_EQ(a->ringSize % 4, 0u);
      // A period is about a quarter of the buffer: for 100 ms, 25000 us, give or take 10000.
      EXPECT_NEAR((double)a->periodUS, c.used * 1000 / 4.0, c.used * 1000 / 10.0);
      SoundLib_DestroyBackend(b);
   }
}

TEST_F(SoundAlsaTest, DeviceNames)
{
   // Names that begin with "default" open plug:default and lose their suffix; other names are
   // passed on unchanged. The hw:0,0 case presumes a machine where that device cannot be opened.
   const struct {
      const char *name;
      const char *opened;
      bool works;
   } cases[] = {
      { "default", "plug:default", true },
      { NULL, "plug:default", true },
      { "", "plug:default", true },
      { "default:CARD=0", "plug:default", true },   /* the first seven characters decide */
      { "null", "null", true },
      { "plug:null", "plug:null", true },
      { "hw:0,0", "hw:0,0", false },
      { "nosuchdevice", "nosuchdevice", false },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name != NULL ? c.name : "NULL");
      log.lines.clear();
      watch.opened.clear();
      SoundBackend *b = SoundLib_CreateAlsaBackend(c.name);
      // Even a name that cannot work yields a back end; the device is first opened when a stream
      // is created.
      ASSERT_NE(b, nullptr);
      SoundStream *s = Create(b, kPlay);
      EXPECT_EQ(s != NULL, c.works);
      // Exactly one open also shows that a failed name is not retried under another one.
      EXPECT_EQ(watch.opened, std::vector<std::string>{ c.opened });
      if (!c.works) {
         EXPECT_EQ(log.Matching(std::string("SOUNDLIB: SoundAlsaConfigureDevice: Failed to "
                                            "open ALSA sound device: ") +
                                c.opened + ": ").size(), 1u);
         EXPECT_EQ(log.Matching("SOUNDLIB: SoundLib_CreateSyncSoundStream: Failed to create "
                                "sound stream.\n").size(), 1u);
      }
      SoundLib_DestroyBackend(b);
   }
   /* What the library itself reports reaches the log through the back end's handler. */
   EXPECT_FALSE(log.Matching("ALSA lib ").empty());
   // The log was last cleared at the start of the nosuchdevice case, so that case has to stay last
   // in the table.
   EXPECT_FALSE(log.Matching("nosuchdevice").empty());
}

TEST_F(SoundAlsaTest, SampleFormats)
{
   // Both sizes matter: 24 bits in a 24-bit container use the packed three-byte format, while 24
   // bits in a 32-bit container are opened as S32. The last three rows pair sizes that have no
   // accepted format.
   const struct {
      uint32 sampleBits, containerBits;
      bool works;
      snd_pcm_format_t format;
   } cases[] = {
      { 8, 8, true, SND_PCM_FORMAT_U8 },
      { 16, 16, true, SND_PCM_FORMAT_S16_LE },
      { 20, 24, true, SND_PCM_FORMAT_S20_3LE },
      { 24, 24, true, SND_PCM_FORMAT_S24_3LE },
      { 24, 32, true, SND_PCM_FORMAT_S32_LE },
      { 32, 32, true, SND_PCM_FORMAT_S32_LE },
      { 12, 16, false, SND_PCM_FORMAT_UNKNOWN },
      { 16, 24, false, SND_PCM_FORMAT_UNKNOWN },
      { 8, 16, false, SND_PCM_FORMAT_UNKNOWN },
   };
   SoundBackend *b = SoundLib_CreateBackend(SOUNDLIB_API_ALSA, "null");
   ASSERT_NE(b, nullptr);
   for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.sampleBits << "/" << c.containerBits);
      log.lines.clear();
      watch.formats.clear();
      watch.opened.clear();
      SoundStream *s = Create(b, { 44100, c.sampleBits, c.containerBits, 2, 1, 5 });
      EXPECT_EQ(s != NULL, c.works);
      char refusal[128];
      snprintf(refusal, sizeof refusal, "SOUNDLIB: Unsupported sample format: sample size = "
               "%u-bit, container size = %u-bit.\n", c.sampleBits, c.containerBits);
      // The text carries both sizes, so a message about another pair would not match.
      EXPECT_EQ(log.Matching(refusal).size(), c.works ? 0u : 1u);
      if (c.works) {
         EXPECT_EQ(watch.formats, std::vector<snd_pcm_format_t>{ c.format });
         // The container sets the frame size, not the sample: 20 bits in 24 on two channels is 24
         // / 8 * 2 = 6 bytes.
         EXPECT_EQ(((SoundAlsaStream *)s)->frameSize, c.containerBits / 8 * 2);
         // The back end is shared by all cases, so each stream is destroyed on its own.
         SoundLib_DestroyStream(s);
      } else {
         EXPECT_TRUE(watch.opened.empty());   /* refused before any device is opened */
      }
   }
   SoundLib_DestroyBackend(b);
}

TEST_F(SoundAlsaTest, SecondsOfPlaybackReachTheDeviceInOrder)
{
   /* Owners that fill every request, and ones that give odd pieces, parts of frames too. */
   for (uint64 take : { ~0ull, 1001ull, 3ull }) {
      SCOPED_TRACE(take);
      // The owner's counters and the written bytes must be reset together, because both are
      // compared with a pattern that starts at byte 0.
      owner = Owner();
      owner.take = take;
      watch.written.clear();
      MXUserRecLock *lock = MXUser_CreateRecLock("soundAlsaTestLock", 1999);
      // The name resolves through the private home's .asoundrc, which makes the default device a
      // null device.
      SoundBackend *b = SoundLib_CreateBackend(SOUNDLIB_API_ALSA, "default");
      SoundStream *s = Create(b, kPlay, lock);
      ASSERT_NE(s, nullptr);
      ASSERT_TRUE(SoundLib_StartStream(s));
      SoundAlsaStream *a = (SoundAlsaStream *)s;
      // With a period of 25000 us this is 120 periods.
      uint32 periods = 3000000 / a->periodUS;   /* three seconds */
      Periods(s, periods);

      EXPECT_TRUE(owner.errors.empty());
      EXPECT_GE(owner.dataRequests, periods);
      /* Everything the owner gave went to the device, whole frames in order. */
      EXPECT_EQ(a->refusals, 0u);
      // The device takes whole frames only: had the owner produced 1001 bytes, 1000 would be
      // written.
      EXPECT_EQ(watch.written.size(), owner.produced / 4 * 4);
      EXPECT_TRUE(watch.written == Pattern(watch.written.size()));
      // The rest of an unfinished frame waits in the ring: 1 byte in the case of 1001.
      EXPECT_EQ(a->fill, owner.produced % 4);

      SoundLib_StopStreamDrain(s);
      EXPECT_EQ(FakeCore_PollCallbackCount(), 0u);
      // The count is taken after the drain, so that a further second of clock time must bring no
      // new request.
      uint32 asked = owner.dataRequests;
      FakeCore_AdvanceClock(1000000);
      EXPECT_EQ(owner.dataRequests, asked);
      SoundLib_DestroyBackend(b);
      // The stream was given this lock, so it is destroyed only after the back end.
      MXUser_DestroyRecLock(lock);
   }
   // The log is not cleared between rounds, so this covers all three kinds of owner.
   EXPECT_TRUE(log.Matching("SOUNDLIB: SoundAlsa").empty());
}

TEST_F(SoundAlsaTest, ADeviceThatTakesNothingIsReportedOnce)
{
   // The replacement writei captures this by reference, so the test can switch refusal on and off
   // while the stream runs.
   bool refuse = true;
   int answer = 0;
   watch.writei = [&](snd_pcm_t *pcm, const void *data, snd_pcm_uframes_t frames) {
      if (refuse) {
         answer++;
         // Alternates the two forms of refusal, 0 first and then -EAGAIN, to show that both add to
         // the same run of refusals.
         return (snd_pcm_sframes_t)(answer % 2 == 0 ? -EAGAIN : 0);
      }
      return watch.real.snd_pcm_writei(pcm, data, frames);
   };
   SoundBackend *b = SoundLib_CreateBackend(SOUNDLIB_API_ALSA, "null");
   SoundStream *s = Create(b, kPlay);
   ASSERT_TRUE(SoundLib_StartStream(s));
   SoundAlsaStream *a = (SoundAlsaStream *)s;
   const char *report = "SOUNDLIB: SoundAlsaPlayPollCB: ALSA sound stream not accepting "
                        "sound bytes.\n";

   /* One attempt a period: the 400th in a row is reported, no later one. */
   Periods(s, 398);
   // 398 periods and the pump at the start make 399 attempts, one short of the report.
   EXPECT_EQ(answer, 399);
   EXPECT_TRUE(owner.errors.empty());
   Periods(s, 1);
   EXPECT_EQ(owner.errors, std::vector<uint32>{ 1 });
   // Takes the run to 1000 refusals, so a report at every 400th would show up here as a second
   // one.
   Periods(s, 600);
   EXPECT_EQ(owner.errors.size(), 1u);
   EXPECT_EQ(log.Matching(report).size(), 1u);
   EXPECT_EQ(a->fill, a->ringSize);   /* nothing was lost meanwhile */

   /* A write that goes through starts the count again. */
   refuse = false;
   Periods(s, 1);
   EXPECT_EQ(a->refusals, 0u);
   refuse = true;
   // No extra pump this time, as the stream is already running: these are refusals 1 to 399 of the
   // new run, and the next period brings the 400th.
   Periods(s, 399);
   EXPECT_EQ(owner.errors.size(), 1u);
   Periods(s, 1);
   EXPECT_EQ(owner.errors.size(), 2u);
   SoundLib_DestroyBackend(b);
}

TEST_F(SoundAlsaTest, DeviceErrorsAndRecovery)
{
   // recoverAnswer replaces the result of snd_pcm_recover and retryAnswer that of the second
   // transfer. Each direction has the same three outcomes: recovered, recovery failed, and
   // recovered but the retry failed.
   const struct {
      const char *name;
      const SoundFormat *format;
      int recoverAnswer;             /* 0: the library's own */
      snd_pcm_sframes_t retryAnswer; /* 0: the library's own */
      const char *logged;            /* NULL: recovered silently */
   } cases[] = {
      { "write recovered", &kPlay, 0, 0, NULL },
      { "write recovery failed", &kPlay, -EIO, 0,
        "SOUNDLIB: SoundAlsaPlayPollCB: Failed recovering from ALSA device error: "
        "Input/output error.\n" },
      { "write retry failed", &kPlay, 0, -EIO,
        "SOUNDLIB: SoundAlsaPlayPollCB: Failed writing to ALSA sound device, error: "
        "Input/output error.\n" },
      { "read recovered", &kRecord, 0, 0, NULL },
      { "read recovery failed", &kRecord, -ENODEV, 0,
        "SOUNDLIB: SoundAlsaRecordPollCB: Failed recovering from ALSA device error: "
        "No such device.\n" },
      { "read retry failed", &kRecord, 0, -EIO,
        "SOUNDLIB: SoundAlsaRecordPollCB: Failed recording from ALSA sound device, error: "
        "Input/output error.\n" },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      log.lines.clear();
      owner = Owner();
      int calls = 0;
      int recoveries = 0;
      /* The first transfer fails with an underrun; the retry answers as the case says. */
      auto answer = [&](auto realCall) -> snd_pcm_sframes_t {
         calls++;
         // The underrun is made up here and the device is not called, so the real recovery runs on
         // a device that had no error.
         if (calls == 1) {
            return -EPIPE;
         }
         // Where recovery succeeds, the second call is the retry. In the cases with a failed
         // recovery retryAnswer is 0, so their later calls go to the library.
         if (calls == 2 && c.retryAnswer != 0) {
            return c.retryAnswer;
         }
         return realCall();
      };
      // The lambdas refer to variables of this round of the loop, so they are assigned anew before
      // each back end is created.
      watch.writei = [&](snd_pcm_t *pcm, const void *data, snd_pcm_uframes_t frames) {
         return answer([&]() { return watch.real.snd_pcm_writei(pcm, data, frames); });
      };
      watch.readi = [&](snd_pcm_t *pcm, void *data, snd_pcm_uframes_t frames) {
         return answer([&]() { return watch.real.snd_pcm_readi(pcm, data, frames); });
      };
      watch.recover = [&](snd_pcm_t *pcm, int err, int silent) {
         recoveries++;
         // The back end must hand on the code it got from the transfer, and ask the library to
         // stay quiet.
         EXPECT_EQ(err, -EPIPE);
         EXPECT_EQ(silent, 1);
         return c.recoverAnswer != 0 ? c.recoverAnswer
                                     : watch.real.snd_pcm_recover(pcm, err, silent);
      };
      SoundBackend *b = SoundLib_CreateBackend(SOUNDLIB_API_ALSA, "null");
      SoundStream *s = Create(b, *c.format);
      ASSERT_NE(s, nullptr);
      ASSERT_TRUE(SoundLib_StartStream(s));
      Periods(s, 4);
      // A retry that fails with -EIO must not set off a second recovery.
      EXPECT_EQ(recoveries, 1);
      // Each failing case makes exactly one error report, with the argument 1; a recovered
      // underrun stays hidden from the owner.
      EXPECT_EQ(owner.errors, c.logged != NULL ? std::vector<uint32>{ 1 }
                                               : std::vector<uint32>{});
      if (c.logged != NULL) {
         EXPECT_EQ(log.Matching(c.logged).size(), 1u);
      }
      /* Either way the stream goes on. */
      EXPECT_GT(calls, 3);
      EXPECT_GT(owner.dataRequests, 3u);
      SoundLib_DestroyBackend(b);
   }
}

TEST_F(SoundAlsaTest, RecordingDeliversWhatTheDeviceCaptured)
{
   SoundBackend *b = SoundLib_CreateBackend(SOUNDLIB_API_ALSA, "null");
   SoundStream *s = Create(b, kRecord);
   ASSERT_NE(s, nullptr);
   SoundAlsaStream *a = (SoundAlsaStream *)s;
   // Bytes captured so far. It carries the pattern on from one read to the next, so the stream has
   // no seams.
   uint64 captured = 0;
   watch.readi = [&](snd_pcm_t *pcm, void *data, snd_pcm_uframes_t frames) {
      // The real read decides how many frames arrive, and only their contents are replaced.
      snd_pcm_sframes_t n = watch.real.snd_pcm_readi(pcm, data, frames);
      if (n > 0) {
         /* A recognisable pattern instead of the null device's silence. */
         for (uint64 i = 0; i < (uint64)n * 4; i++) {
            ((uint8 *)data)[i] = (uint8)((captured + i) * 7);
         }
         captured += (uint64)n * 4;
      }
      return n;
   };
   /* An owner that takes a little at a time leaves the rest in the ring for later. */
   owner.take = 1000;
   ASSERT_TRUE(SoundLib_StartStream(s));
   Periods(s, 40);
   EXPECT_GT(captured, 0u);
   EXPECT_TRUE(owner.errors.empty());
   /* 1000 bytes a pump, and more where the ring wraps: the owner took all of the piece before. */
   EXPECT_GE(owner.received.size(), 41u * 1000);
   // 40 periods and the pump at the start are 41 pumps, each allowed less than two pieces of 1000
   // bytes on average.
   EXPECT_LT(owner.received.size(), 41u * 2000);
   // Equality with the pattern from byte 0 shows that nothing was lost, repeated or reordered,
   // even across the ring's wrap.
   EXPECT_TRUE(owner.received == Pattern(owner.received.size()));
   // What was captured but not yet taken must still be in the ring. The sum relies on received
   // staying below its 1 MiB cap, which the limit of 82000 bytes ensures.
   EXPECT_EQ(captured - owner.received.size(), a->fill);
   EXPECT_LE(a->fill, a->ringSize);
   SoundLib_DestroyBackend(b);
}

TEST_F(SoundAlsaTest, MonitorRecordingIsRefused)
{
   SoundBackend *b = SoundLib_CreateBackend(SOUNDLIB_API_ALSA, "null");
   // Only the direction differs from a format that works, so the refusal can come from nothing
   // else.
   SoundFormat monitor = kPlay;
   monitor.direction = SOUND_DIRECTION_RECORD_MONITOR;
   EXPECT_EQ(Create(b, monitor), nullptr);
   EXPECT_EQ(log.Matching("SOUNDLIB: SoundAlsaCreateSoundStream: ALSA doesn't support "
                          "RECORD_MONITOR mode\n").size(), 1u);
   EXPECT_TRUE(watch.opened.empty());
   SoundLib_DestroyBackend(b);
}

TEST_F(SoundAlsaTest, TheLibraryIsSharedAndCanBeTurnedOff)
{
   const char *version = "SOUNDLIB: ALSA user-space library version: ";
   SoundBackend *one = SoundLib_CreateBackend(SOUNDLIB_API_ALSA, "null");
   SoundBackend *two = SoundLib_CreateBackend(SOUNDLIB_API_ALSA, "null");
   ASSERT_NE(one, nullptr);
   ASSERT_NE(two, nullptr);
   // The version line serves as a count of library loads: two back ends at once cause a single
   // load.
   EXPECT_EQ(log.Matching(version).size(), 1u);
   SoundLib_DestroyBackend(one);
   SoundLib_DestroyBackend(two);
   /* The last back end closed it; the next one loads it again. */
   SoundLib_DestroyBackend(SoundLib_CreateBackend(SOUNDLIB_API_ALSA, "null"));
   // The log has not been cleared since the start, so the total of 2 means one further load.
   EXPECT_EQ(log.Matching(version).size(), 2u);

   // Being set is what turns ALSA off, whatever the value says: "no" disables it just as "1" does.
   for (const char *value : { "", "1", "no" }) {
      SCOPED_TRACE(value);
      log.lines.clear();
      setenv("VM_GANVIK_DISABLE_ALSA", value, 1);
      EXPECT_EQ(SoundLib_CreateAlsaBackend("null"), nullptr);
      EXPECT_EQ(SoundLib_CreateBackend(SOUNDLIB_API_ALSA, "null"), nullptr);
      /* Without PulseAudio either, no device back end is left. */
      EXPECT_EQ(SoundLib_CreateBackend(SOUNDLIB_API_PHYSICAL, "null"), nullptr);
      // One line for each of the three attempts above, the one for SOUNDLIB_API_PHYSICAL included,
      // so a refused load is tried afresh each time.
      EXPECT_EQ(log.Matching(std::string("SOUNDLIB: SoundLoadAlsa: Not loading ALSA library: ") +
                             value + "\n").size(), 3u);
      EXPECT_EQ(log.Matching("SOUNDLIB: SoundLib_CreateAlsaBackend: Failed loading ALSA sound "
                             "library.\n").size(), 3u);
      EXPECT_TRUE(log.Matching(version).empty());
   }
}
