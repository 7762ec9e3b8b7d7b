/*
 * test_kvncClientAudioPulse.cpp --
 *
 *    The client audio on the PulseAudio back end with a private daemon,
 *    whose null sink's monitor parec records: a tone played in real time
 *    across format changes, a stream end and a close of a played-out
 *    stream, while PulseAudio's thread pulls from the rings. PulseAudio
 *    calls the client with its main-loop lock held and the client's
 *    callback takes the audio lock, so a client that held the audio lock
 *    around a stream operation would hang here.
 */

#include <time.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvncClientAudioInt.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "logCapture.h"
#include "preference.h"
#include "schedTestUtil.h"
#include "soundTestPeers.h"
#include "testFiles.h"

namespace {

class ClientAudioPulseTest : public testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_TRUE(log.AttachAlone());
      StartVirtualTime();
      KVRLock_Init();
      KVRMemMgrInitPoolData();
      Preference_Exit();
      ASSERT_TRUE(Preference_CreateStateSystemOnly());
      ASSERT_TRUE(Preference_SetFromString("sound.backendType=pulse", TRUE));
      kvrConfig.RemoteDisplay_allowAudio = TRUE;
      kvrConfig.RemoteDisplay_disableAudioAndVideoBuffering = FALSE;
      kvrConfig.RemoteDisplay_disableAudioRecovery = FALSE;
      ASSERT_TRUE(daemon.Start()) << daemon.Problem();
      setenv("PULSE_SERVER", daemon.Server().c_str(), 1);
      recording = daemon.Dir().Path("monitor.raw");
      ASSERT_TRUE(parec.Start({ "parec", "-d", "null.monitor", "--raw", "--format=s16le",
                                "--rate=48000", "--channels=2", "--latency-msec=20" },
                              recording, { "PULSE_SERVER=" + daemon.Server() },
                              daemon.Dir().Path("parec.log")));
   }

   void TearDown() override
   {
      KVNCClientAudio_PowerOff();
      setenv("PULSE_SERVER", SoundTestRefusedServer().c_str(), 1);
      parec.Stop();
      daemon.Stop();
      Preference_Exit();
      KVRLock_Exit();
      StopVirtualTime();
   }

   /* 20 ms of the tone at a rate, as the decoder would hand it over. */
   void Chunk(ToneSource &tone)
   {
      std::vector<uint8> pcm(tone.rate / 50 * tone.channels * 2);
      tone.Fill(pcm.data(), pcm.size());
      KVNCClientAudioInitSoundStream(pcm.data(), (uint32)pcm.size(), tone.rate, 16, 16,
                                     tone.channels, 0, 0);
      struct timespec pause = { 0, 20 * 1000 * 1000 };
      nanosleep(&pause, nullptr);
      FakeCore_AdvanceClock(20000);   /* runs the client's closing callbacks */
   }

   LogCapture log;
   PulseDaemon daemon;
   TestChild parec;
   std::string recording;
};


TEST_F(ClientAudioPulseTest, PlaysAToneAcrossFormatChanges)
{
   KVNCClientAudio_PowerOn();
   ASSERT_NE(kvncClientAudio.backend, nullptr);
   EXPECT_EQ(kvncClientAudio.backend->ops->getAPI(kvncClientAudio.backend), 0x40u);

   ToneSource stereo48;
   ToneSource mono16;
   mono16.rate = 16000;
   mono16.channels = 1;
   for (int i = 0; i < 25; i++) {
      Chunk(stereo48);
   }
   /* A new format: the old stream plays out and closes while the new one plays. */
   for (int i = 0; i < 25; i++) {
      Chunk(mono16);
   }
   EXPECT_TRUE(WaitFor([&]() {
      FakeCore_AdvanceClock(0);
      return kvncClientAudio.streamCount == 1;
   }, 60000));
   /* The stream ends, plays out, and the same format starts it again. */
   KVNCClientAudio_StreamEnded();
   for (int i = 0; i < 25; i++) {
      Chunk(mono16);
   }
   /* Back to the first format while the second still plays. */
   for (int i = 0; i < 25; i++) {
      Chunk(stereo48);
   }
   ASSERT_TRUE(WaitFor([&]() {
      return MeasureTone(ChannelSamples(ReadFile(recording), 2, 0), 48000, 1000).windows >= 20;
   }, 120000)) << ReadFile(daemon.Dir().Path("parec.log"));
   KVNCClientAudio_PowerOff();
   EXPECT_EQ(kvncClientAudio.streamCount, 0u);

   parec.Stop();
   /* Streams overlap where one plays out beside the next, so the median stays below 1. */
   std::vector<int16> left = ChannelSamples(ReadFile(recording), 2, 0);
   EXPECT_GT(MeasureTone(left, 48000, 1000).share, 0.5);
   EXPECT_LT(MeasureTone(left, 48000, 1500).share, 0.1);
   EXPECT_EQ(log.Matching("Error condition in sound backend").size(), 0u);
}

} // namespace
