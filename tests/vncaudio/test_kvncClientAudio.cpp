/*
 * test_kvncClientAudio.cpp --
 *
 *    The client audio on the sound library's file back end, paced by the
 *    fake core's poll clock: what reaches the WAVE files, streams replaced
 *    on a format change and closed once played out, the mixer's gains
 *    and mute, the back-off of failed creations, the stream limit and the
 *    settings; last the Ogg tone fixture decoded into a file end to end.
 */

#include <math.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audioTestUtil.h"
#include "kvncClientAudioInt.h"
#include "kvncDecodeAudioInt.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "logCapture.h"
#include "posixTestUtil.h"
#include "preference.h"
#include "schedTestUtil.h"
#include "soundlibInt.h"
#include "testFiles.h"

namespace {

constexpr size_t kWavHeader = 68;

/* 16-bit stereo samples of a counting pattern. */
Bytes
Pattern(uint32 frames, int16 start)
{
   Bytes b(frames * 4);
   for (uint32 i = 0; i < frames * 2; i++) {
      int16 v = (int16)(start + (int16)i);
      memcpy(&b[i * 2], &v, 2);
   }
   return b;
}

int16
SampleAt(const Bytes &b, size_t i)
{
   int16 v;
   memcpy(&v, &b[i * 2], 2);
   return v;
}


class ClientAudioTest : public testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_FALSE(dir.Path().empty());
      ASSERT_TRUE(log.AttachAlone());
      StartVirtualTime();
      KVRLock_Init();
      KVRMemMgrInitPoolData();
      Preference_Exit();
      ASSERT_TRUE(Preference_CreateStateSystemOnly());
      kvrConfig.RemoteDisplay_allowAudio = TRUE;
      kvrConfig.RemoteDisplay_disableAudioAndVideoBuffering = FALSE;
      kvrConfig.RemoteDisplay_disableAudioRecovery = FALSE;
      Set("sound.backendType", "file");
      Set("sound.fileName", dir.Path("AudioFile"));
      failures = 0;
      KVNCClientAudio_SetFailedHandler([] { failures++; });
   }

   void TearDown() override
   {
      KVNCClientAudio_PowerOff();
      KVNCClientAudio_SetFailedHandler(NULL);
      Preference_Exit();
      KVRLock_Exit();
      StopVirtualTime();
   }

   static void Set(const std::string &key, const std::string &value)
   {
      ASSERT_TRUE(Preference_SetFromString((key + "=" + value).c_str(), TRUE)) << key;
   }

   /* A chunk of the format; the client scales it in place, so it gets a copy. */
   static void Play(Bytes pcm, uint32 rate = 48000, uint32 channels = 2, uint32 size = 16,
                    uint32 container = 16, uint32 flags = 0)
   {
      KVNCClientAudioInitSoundStream(pcm.data(), (uint32)pcm.size(), rate, size, container,
                                     channels, flags, 0);
   }

   /* The data of a WAVE file the back end wrote (after power-off or a close). */
   Bytes WavData(int n)
   {
      char name[32];
      snprintf(name, sizeof name, "AudioFile%03d.wav", n);
      std::string text = ReadFile(dir.Path(name));
      if (text.size() < kWavHeader) {
         return {};
      }
      return Bytes(text.begin() + kWavHeader, text.end());
   }

   static SoundDummyStream *Current()
   {
      KVNCClientAudio &a = kvncClientAudio;
      return a.current < 0 ? nullptr : (SoundDummyStream *)a.streams[a.current].stream;
   }

   TempDir dir;
   LogCapture log;
   static int failures;
};

int ClientAudioTest::failures;


TEST_F(ClientAudioTest, BackendTypeComesFromTheSettingInAnyCase)
{
   static const struct {
      const char *value;
      uint32 api;
      bool warned;
   } cases[] = {
      { "PULSE", 0x40, false }, { "pulse", 0x40, false }, { "File", 0x200, false },
      { "dummy", 0x2, false },  { "alsa", 0x10, false },  { "AudioDevTap", 0x800, false },
      { "speakers", 0x400, true }, { "", 0x400, true },
   };
   for (const auto &c : cases) {
      log.lines.clear();
      Set("sound.backendType", c.value);
      EXPECT_EQ(KVNCClientAudioGetBackendType(), c.api) << c.value;
      EXPECT_EQ(log.Matching(std::string("KVNCClientAudioGetBackendType: Ignoring invalid "
                                         "config option sound.backendType=") +
                             c.value + ".\n").size(), c.warned ? 1u : 0u) << c.value;
   }
   Preference_Exit();
   ASSERT_TRUE(Preference_CreateStateSystemOnly());
   EXPECT_EQ(KVNCClientAudioGetBackendType(), 0x1u);   /* physical */
}


TEST_F(ClientAudioTest, CodecCapsFollowTheSetting)
{
   EXPECT_EQ(KVNCClientAudio_GetCodecCaps(), 0u);   /* not powered */
   KVNCClientAudio_PowerOn();
   ASSERT_NE(kvncClientAudio.backend, nullptr);
   EXPECT_EQ(log.Matching("KVNCClientAudio: Powering on KVNCClientAudio\n").size(), 1u);

   static const struct {
      const char *value;
      uint32 caps;
   } cases[] = {
      { nullptr, 0x40010 }, { "default", 0x40010 }, { "opus", 0x40010 },
      { "opus_ogg", 0x10 }, { "opus_naked", 0x40000 }, { "mp3", 0 }, { "OPUS", 0 },
   };
   for (const auto &c : cases) {
      if (c.value != nullptr) {
         Set("sound.audioCodec", c.value);
      }
      EXPECT_EQ(KVNCClientAudio_GetCodecCaps(), c.caps) << (c.value ? c.value : "unset");
   }
   EXPECT_EQ(log.Matching("Unknown sound.audioCodec setting: mp3\n").size(), 1u);

   /* No back end: no audio, and none announced. */
   KVNCClientAudio_PowerOff();
   kvrConfig.RemoteDisplay_allowAudio = FALSE;
   KVNCClientAudio_PowerOn();
   EXPECT_EQ(kvncClientAudio.backend, nullptr);
   EXPECT_EQ(KVNCClientAudio_GetCodecCaps(), 0u);
   Play(Pattern(480, 0));
   EXPECT_EQ(kvncClientAudio.streamCount, 0u);

   KVNCClientAudio_PowerOff();
   kvrConfig.RemoteDisplay_allowAudio = TRUE;
   Set("sound.backendType", "audioqueue");   /* known, but no back end here serves it */
   KVNCClientAudio_PowerOn();
   EXPECT_EQ(kvncClientAudio.backend, nullptr);
   EXPECT_EQ(log.Matching("Could not create Sound Backend\n").size(), 1u);
}


TEST_F(ClientAudioTest, RingAndPeriodAreSizedFromTheFormat)
{
   static const struct {
      bool lowLatency;
      uint32 rate, size, channels;
      uint32 ring, period;
   } cases[] = {
      { false, 48000, 16, 2, 384000, 1920 },
      { true, 48000, 16, 2, 96000, 1920 },
      { false, 16000, 16, 1, 64000, 320 },
      { false, 8000, 8, 1, 16000, 80 },
      { false, 11025, 8, 1, 22050, 110 },
   };
   for (const auto &c : cases) {
      kvrConfig.RemoteDisplay_disableAudioAndVideoBuffering = c.lowLatency;
      KVNCClientAudio_PowerOn();
      Play(Bytes(64), c.rate, c.channels, c.size, c.size);
      ASSERT_NE(Current(), nullptr) << c.rate;
      uint32 queued, capacity;
      KVNCClientAudio_GetQueued(&queued, &capacity);
      EXPECT_EQ(capacity, c.ring) << c.rate << " " << c.lowLatency;
      EXPECT_EQ(queued, 64u);
      EXPECT_EQ(Current()->periodSize, c.period) << c.rate;
      EXPECT_EQ(Current()->base.state, SOUND_STREAM_RUNNING);
      KVNCClientAudio_PowerOff();
   }
   uint32 queued = 1, capacity = 1;
   KVNCClientAudio_GetQueued(&queued, &capacity);
   EXPECT_EQ(queued + capacity, 0u);
}


TEST_F(ClientAudioTest, PlayedAudioReachesTheFileInOrder)
{
   KVNCClientAudio_PowerOn();
   Bytes all;
   for (int i = 0; i < 50; i++) {
      Bytes chunk = Pattern(960, (int16)(i * 1920));
      all.insert(all.end(), chunk.begin(), chunk.end());
      Play(chunk);
      AdvanceSeconds(0.02);
   }
   AdvanceSeconds(0.2);
   uint32 queued, capacity;
   KVNCClientAudio_GetQueued(&queued, &capacity);
   EXPECT_EQ(queued, 0u);
   EXPECT_EQ(kvncClientAudio.lastAttempt.retryCount, 1u);
   KVNCClientAudio_PowerOff();
   EXPECT_EQ(WavData(0), all);
}


TEST_F(ClientAudioTest, MoreThanTheRingHoldsKeepsTheNewest)
{
   kvrConfig.RemoteDisplay_disableAudioAndVideoBuffering = TRUE;   /* a 96000-byte ring */
   KVNCClientAudio_PowerOn();
   Play(Pattern(20000, 0));
   Bytes big = Pattern(30000, 7);   /* 120000 bytes */
   Play(big);
   uint32 queued, capacity;
   KVNCClientAudio_GetQueued(&queued, &capacity);
   EXPECT_EQ(queued, 96000u);
   AdvanceSeconds(1);
   KVNCClientAudio_PowerOff();
   EXPECT_EQ(WavData(0), Bytes(big.end() - 96000, big.end()));
}


TEST_F(ClientAudioTest, NewFormatReplacesTheStreamWhichClosesOncePlayedOut)
{
   KVNCClientAudio_PowerOn();
   Bytes first = Pattern(4800, 100);   /* 100 ms */
   Play(first);
   Bytes second = Pattern(1600, -50);
   Play(second, 16000, 2);
   ASSERT_EQ(kvncClientAudio.streamCount, 2u);
   EXPECT_TRUE(kvncClientAudio.streams[0].closing);
   EXPECT_EQ(kvncClientAudio.current, 1);

   /* The old one plays out, then closes itself; the new one moved into its place. */
   AdvanceSeconds(0.3);
   ASSERT_EQ(kvncClientAudio.streamCount, 1u);
   EXPECT_EQ(kvncClientAudio.current, 0);
   EXPECT_EQ(kvncClientAudio.streams[0].sampleRate, 16000u);
   EXPECT_EQ(WavData(0), first);
   Play(Pattern(1600, 9), 16000, 2);
   AdvanceSeconds(0.2);
   KVNCClientAudio_PowerOff();
   Bytes expected = second;
   Bytes more = Pattern(1600, 9);
   expected.insert(expected.end(), more.begin(), more.end());
   EXPECT_EQ(WavData(1), expected);
}


TEST_F(ClientAudioTest, EndedStreamPlaysOutRestartsAndIsReplacedAtOnce)
{
   KVNCClientAudio_PowerOn();
   Play(Pattern(480, 0));
   KVNCClientAudio_StreamEnded();
   EXPECT_EQ(Current()->base.state, SOUND_STREAM_FINISHING);
   /* The same format starts it again. */
   Play(Pattern(480, 0));
   EXPECT_EQ(Current()->base.state, SOUND_STREAM_RUNNING);
   EXPECT_EQ(kvncClientAudio.streamCount, 1u);

   /* A finished stream that nothing drains is closed when the format changes. */
   for (uint32 rate : { 16000u, 32000u, 48000u, 16000u }) {
      KVNCClientAudio_StreamEnded();
      Play(Pattern(480, 0), rate);
      EXPECT_EQ(kvncClientAudio.streamCount, 1u) << rate;
   }
}


TEST_F(ClientAudioTest, MixerGainsAndMuteReachTheSamples)
{
   KVNCClientAudio_PowerOn();
   Bytes loud(4 * 480);
   for (size_t i = 0; i < 960; i++) {
      int16 v = (int16)((i % 2 == 0) ? 20000 : -1000);
      memcpy(&loud[i * 2], &v, 2);
   }
   /* 20 log10(2) dB on the left: twice as loud, saturating; the right halved. */
   KVNCClientAudioMixer(0, 1, (uint32)(int32)lround(20 * log10(2.0) * 65536));
   KVNCClientAudioMixer(1, 1, (uint32)(int32)lround(20 * log10(0.5) * 65536));
   EXPECT_NEAR(kvncClientAudio.gain[0], 2.0, 1e-4);
   Play(loud);
   KVNCClientAudioMixer(0, 0, 1);
   Play(loud);
   KVNCClientAudioMixer(0, 0, 0);
   KVNCClientAudioMixer(0, 1, 0);
   KVNCClientAudioMixer(1, 1, 0);
   Play(loud);
   KVNCClientAudioMixer(2, 1, 0);
   EXPECT_EQ(log.Matching("Ignoring audio mixer message for an unsupported channel Id#2, "
                          "msgType=1, data=0. Only 2 channels are supported as of now.\n")
                .size(), 1u);
   AdvanceSeconds(0.2);
   KVNCClientAudio_PowerOff();

   Bytes file = WavData(0);
   ASSERT_EQ(file.size(), 3 * loud.size());
   EXPECT_EQ(SampleAt(file, 0), 32767);
   EXPECT_NEAR(SampleAt(file, 1), -500, 1);
   EXPECT_EQ(SampleAt(file, 960), 0);      /* muted */
   EXPECT_EQ(SampleAt(file, 961), 0);
   EXPECT_EQ(SampleAt(file, 1920), 20000);  /* back to unchanged */
   EXPECT_EQ(SampleAt(file, 1921), -1000);
}


/*
 * The mixer's volumes reach the played samples of every sample size and
 * channel count: each row plays the ends and the middle of the sample's
 * range through the file back end and compares every sample with its
 * scaling by 10^(volume / 20) for its channel: s x g rounded to the
 * nearest, halves up (8-bit samples about 128), and held to the sample's
 * range, neutral gains copying and silent ones silencing; 24-bit samples
 * are only muted or silenced, never scaled. The left volume scales the
 * even channels of each frame, the right the odd ones, whatever the
 * channel count. Each size reaches the sound library as its sample
 * encoding.
 */
TEST_F(ClientAudioTest, VolumesOfEverySampleSizeAndChannelCount)
{
   const struct {
      uint32 bits, channels;
      uint32 encoding;   /* what the sound library is given for the size */
   } formats[] = { { 8, 1, 1 },  { 8, 2, 1 },  { 8, 3, 1 },  { 16, 1, 3 }, { 16, 2, 3 },
                   { 16, 3, 3 }, { 16, 5, 3 }, { 16, 6, 3 }, { 24, 2, 5 }, { 32, 1, 6 },
                   { 32, 2, 6 }, { 32, 7, 6 } };
   const struct {
      const char *name;
      double leftDb, rightDb;
      bool mute;
   } volumes[] = {
      { "unchanged", 0, 0, false },
      { "twice and half", 20 * log10(2.0), 20 * log10(0.5), false },
      { "middle", -3, -12, false },
      { "left almost silent", -200, 0, false },
      { "both almost silent", -200, -200, false },
      { "muted at full volume", 0, 0, true },
   };
   const std::vector<double> ends16 = { -32768, -32767, -1001, -3, -1, 0, 1, 3, 1000, 16384,
                                        32766, 32767 };
   const std::vector<double> ends8 = { 0, 1, 64, 127, 128, 129, 200, 254, 255 };
   const std::vector<double> ends24 = { -8388608, -8388607, -3, -1, 0, 1, 3, 4194304, 8388606,
                                        8388607 };
   const std::vector<double> ends32 = { -2147483648.0, -2147483647.0, -3, -1, 0, 1, 3,
                                        1073741824.0, 2147483646.0, 2147483647.0 };
   for (const auto &f : formats) {
      const std::vector<double> &ends = f.bits == 8    ? ends8
                                        : f.bits == 16 ? ends16
                                        : f.bits == 24 ? ends24
                                                       : ends32;
      const double lo = f.bits == 8 ? 0 : -ldexp(1, (int)f.bits - 1);
      const double hi = f.bits == 8 ? 255 : ldexp(1, (int)f.bits - 1) - 1;
      const double silence = f.bits == 8 ? 128 : 0;
      const uint32 bytes = f.bits / 8;
      /* Every value in every channel: the list once per channel. */
      std::vector<double> samples;
      for (uint32 c = 0; c < f.channels; c++) {
         samples.insert(samples.end(), ends.begin(), ends.end());
      }
      samples.resize(samples.size() / f.channels * f.channels);
      Bytes pcm(samples.size() * bytes);
      for (size_t i = 0; i < samples.size(); i++) {
         int64 v = (int64)samples[i];
         memcpy(&pcm[i * bytes], &v, bytes);   /* little-endian: the low bytes */
      }

      for (const auto &v : volumes) {
         SCOPED_TRACE(testing::Message() << f.bits << "-bit, " << f.channels << " channel(s), "
                                         << v.name);
         KVNCClientAudio_PowerOn();
         int32 left = (int32)lround(v.leftDb * 65536), right = (int32)lround(v.rightDb * 65536);
         KVNCClientAudioMixer(0, 1, (uint32)left);
         KVNCClientAudioMixer(1, 1, (uint32)right);
         KVNCClientAudioMixer(0, 0, v.mute ? 1 : 0);
         Play(pcm, 8000, f.channels, f.bits, f.bits);
         ASSERT_NE(Current(), nullptr);
         EXPECT_EQ(Current()->base.format.encoding, f.encoding);
         AdvanceSeconds(0.5);
         KVNCClientAudio_PowerOff();

         double gains[2] = { pow(10.0, left / 65536.0 / 20), pow(10.0, right / 65536.0 / 20) };
         uint32 scaled = std::min(f.channels, 2u);
         bool neutral = true, silent = true;
         for (uint32 c = 0; c < scaled; c++) {
            neutral = neutral && fabs(gains[c] - 1) <= 1e-8;
            silent = silent && fabs(gains[c]) <= 1e-8;
         }
         /* Each power-on's back end writes its first stream to the first file again. */
         std::string text = ReadFile(dir.Path("AudioFile000.wav"));
         unlink(dir.Path("AudioFile000.wav").c_str());
         ASSERT_GE(text.size(), pcm.size());
         const uint8 *played = (const uint8 *)text.data() + text.size() - pcm.size();
         int wrong = 0;
         for (size_t i = 0; i < samples.size() && wrong < 4; i++) {
            double want;
            if (v.mute || silent) {
               want = silence;
            } else if (neutral || f.bits == 24) {
               want = samples[i];   /* 24-bit samples have no scaling: played as they came */
            } else {
               want = floor((samples[i] - silence) * gains[i % f.channels % 2] + 0.5 + silence);
               want = std::min(hi, std::max(lo, want));
            }
            int64 got = 0;
            memcpy(&got, played + i * bytes, bytes);
            if (f.bits != 8 && ((got >> (f.bits - 1)) & 1) != 0) {
               got -= (int64)1 << f.bits;   /* sign of the signed sizes */
            }
            if ((double)got != want) {
               wrong++;
               ADD_FAILURE() << "sample " << i << " (" << samples[i] << "): got " << got
                             << ", want " << want;
            }
         }
      }
   }
}

TEST_F(ClientAudioTest, FailedCreationsBackOffAndStopAfterTen)
{
   KVNCClientAudio_PowerOn();
   const std::string failed = "KVNCClientAudio: Audio stream could not be created.\n";

   /* A container the sound library refuses; a chunk every half second for ten minutes. */
   for (int i = 0; i < 1200; i++) {
      Play(Bytes(64), 48000, 2, 16, 17);
      AdvanceSeconds(0.5);
   }
   EXPECT_EQ(log.Matching(failed).size(), 10u);
   EXPECT_EQ(kvncClientAudio.lastAttempt.retryCount, 512u);
   EXPECT_EQ(kvncClientAudio.streamCount, 0u);
   EXPECT_EQ(failures, 0);

   /* Another format may still try; a successful write resets the back-off. */
   Play(Bytes(64));
   EXPECT_EQ(kvncClientAudio.lastAttempt.retryCount, 1u);
   Play(Bytes(64), 48000, 2, 16, 17);
   EXPECT_EQ(log.Matching(failed).size(), 11u);
   EXPECT_EQ(kvncClientAudio.lastAttempt.retryCount, 2u);

   /* Told to give up on audio, the client tells its decoder. */
   kvrConfig.RemoteDisplay_disableAudioRecovery = TRUE;
   AdvanceSeconds(2);
   Play(Bytes(64), 48000, 2, 16, 17);
   EXPECT_EQ(log.Matching(failed).size(), 12u);
   EXPECT_EQ(failures, 1);
}


TEST_F(ClientAudioTest, UnusableFormatsMakeNoStream)
{
   KVNCClientAudio_PowerOn();
   static const struct {
      uint32 rate, channels, size, container;
   } cases[] = {
      { 7999, 2, 16, 16 }, { 192001, 2, 16, 16 }, { 48000, 0, 16, 16 }, { 48000, 9, 16, 16 },
      { 48000, 2, 20, 24 }, { 48000, 2, 16, 8 }, { 48000, 2, 0, 16 },
   };
   for (const auto &c : cases) {
      Play(Bytes(64), c.rate, c.channels, c.size, c.container);
   }
   EXPECT_EQ(kvncClientAudio.streamCount, 0u);
   EXPECT_EQ(log.Matching("KVNCClientAudio: dropping audio of an unusable format").size(),
             7u);
   /* A rate of 0 stops: no current stream. */
   Play(Bytes(64));
   Play(Bytes(64), 0);
   EXPECT_EQ(kvncClientAudio.current, -1);
}


TEST_F(ClientAudioTest, AtMostAHundredStreams)
{
   KVNCClientAudio_PowerOn();
   /* The clock stands still, so no stream plays out and closes. */
   for (uint32 i = 0; i < 101; i++) {
      Play(Bytes(64), 8000 + i * 100);
   }
   EXPECT_EQ(kvncClientAudio.streamCount, 100u);
   EXPECT_EQ(kvncClientAudio.current, -1);
   EXPECT_EQ(log.Matching("KVNCClientAudio: Hit active audio stream max.\n").size(), 1u);
   EXPECT_EQ(kvncClientAudio.nextStreamId, 100u);
}


TEST_F(ClientAudioTest, SoundLibraryRequests)
{
   KVNCClientAudio_PowerOn();
   Play(Pattern(100, 0));
   uint64 id = kvncClientAudio.streams[0].id;
   void *data = (void *)(uintptr_t)id;

   MXUser_AcquireRecLock(kvncClientAudio.lock);
   uint32 queued = 0;
   KVNCClientAudioSoundLibCB(SOUNDLIB_REQUEST_QUEUED, &queued, data);
   EXPECT_EQ(queued, 400u);
   uint8 out[100];
   SoundLibBuffer buf = { out, sizeof out };
   KVNCClientAudioSoundLibCB(SOUNDLIB_REQUEST_DATA, &buf, data);
   EXPECT_EQ(buf.length, 100u);
   EXPECT_EQ(kvncClientAudio.streams[0].queued, 300u);
   KVNCClientAudioSoundLibCB(SOUNDLIB_REQUEST_DATA, &buf, (void *)(uintptr_t)(id + 7));
   KVNCClientAudioSoundLibCB(9, &buf, data);
   KVNCClientAudioSoundLibCB(SOUNDLIB_REQUEST_ERROR, NULL, data);
   MXUser_ReleaseRecLock(kvncClientAudio.lock);

   EXPECT_EQ(log.Matching("KVNCClientAudio: Spurious Soundlib callback\n").size(), 1u);
   EXPECT_EQ(log.Matching("KVNCClientAudioSoundLibCB: Unhandled soundlib callback "
                          "request: 9.\n").size(), 1u);
   EXPECT_EQ(log.Matching("Error condition in sound backend.\n").size(), 1u);

   /* The failed stream is replaced by the next chunk, once the back-off allows. */
   Play(Pattern(100, 0));
   EXPECT_EQ(kvncClientAudio.streamCount, 0u);
   AdvanceSeconds(1);
   Play(Pattern(100, 0));
   EXPECT_EQ(kvncClientAudio.streamCount, 1u);
   EXPECT_EQ(kvncClientAudio.streams[0].id, id + 1);
   EXPECT_TRUE(PathExists(dir.Path("AudioFile001.wav")));
}


/* The energy of samples at a frequency (Goertzel), per sample. */
double
Energy(const std::vector<double> &x, double frequency, double rate)
{
   double w = 2 * M_PI * frequency / rate;
   double c = 2 * cos(w), s1 = 0, s2 = 0;
   for (double v : x) {
      double s0 = v + c * s1 - s2;
      s2 = s1;
      s1 = s0;
   }
   return (s1 * s1 + s2 * s2 - c * s1 * s2) / (double)x.size();
}


void
ClientAudioData(KVNCDecode *, uint8 *pcm, uint32 bytes, uint32 rate, uint32 size,
                uint32 container, uint32 channels, uint32 flags, uint64 ts)
{
   KVNCClientAudioInitSoundStream(pcm, bytes, rate, size, container, channels, flags, ts);
}

void
ClientStreamEnd(KVNCDecode *)
{
   KVNCClientAudio_StreamEnded();
}

void
DropSend(KVNCDecode *, uint8 *buffer, uint32)
{
   free(buffer);
}


TEST_F(ClientAudioTest, OggToneDecodesIntoTheFileAtOneKilohertz)
{
   KVNCClientAudio_PowerOn();
   const KVNCDecodeAudioCallbacks callbacks = { ClientAudioData, ClientStreamEnd, NULL,
                                                DropSend };
   KVNCAudioDecodeState *state = NULL;
   KVNCDecodeAudioLink link = { NULL, &callbacks, &state, NULL, TRUE };

   /*
    * A page a message, as fast as they play. The file back end stops at
    * the stream's end, so the last page's audio, still queued, is not
    * written.
    */
   std::vector<Bytes> pages = OggPages(AudioFixture("tone48k.opus"));
   Bytes first = AudioDataMsg(48000, 2, kCodecOgg | 1, 1000000, pages[0]);
   ASSERT_EQ(KVNCDecodeAudioData(&link, first.data(), (uint32)first.size()), 1u);
   for (size_t i = 1; i < pages.size(); i++) {
      Bytes m = IncrementalMsg(pages[i]);
      AdvanceSeconds(0.06);
      ASSERT_EQ(KVNCDecodeAudioIncremental(&link, m.data(), (uint32)m.size()), 1u);
   }
   AdvanceSeconds(1);
   KVNCDecodeAudio_Destroy(state);
   KVNCClientAudio_PowerOff();

   Bytes reference = ReferenceDecode(RawPackets(AudioFixture("tone48k.raw")), 48000, 2);
   Bytes file = WavData(0);
   ASSERT_LE(file.size(), reference.size());
   EXPECT_GE(file.size(), reference.size() - 11520);   /* all but the last 60 ms at most */
   EXPECT_EQ(file, Bytes(reference.begin(), reference.begin() + file.size()));

   /* Past the encoder's start-up, the left channel is a 1 kHz tone. */
   std::vector<double> left;
   for (size_t i = 2 * 960; i + 1 < file.size() / 2; i += 2) {
      left.push_back(SampleAt(file, i));
   }
   ASSERT_GT(left.size(), 8000u);
   double tone = Energy(left, 1000, 48000);
   EXPECT_GT(tone, 100 * Energy(left, 500, 48000));
   EXPECT_GT(tone, 100 * Energy(left, 2000, 48000));
   EXPECT_GT(tone, 1e6);
}

} // namespace
