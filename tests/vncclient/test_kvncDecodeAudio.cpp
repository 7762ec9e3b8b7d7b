/*
 * The decoder's audio messages, played as byte scripts from the message
 * loop on: audio data, incremental audio data and mixer messages reach
 * the user's slots decoded, Ogg pages may span messages, and the audio
 * acknowledgement follows the server's capability and the flags word.
 */

#include <gtest/gtest.h>

#include "audioTestUtil.h"
#include "decodeHarness.h"
#include "kvncClock.h"
#include "logCapture.h"

namespace {

double now;
double Now() { return now; }

struct Chunk {
   uint32 bytes;
   uint32 rate;
   uint32 channels;
   uint64 ts;
};

/* Records what the decoder's audio slots are given. */
struct AudioRecorder {
   std::vector<Chunk> chunks;
   Bytes pcm;
   std::vector<std::string> events;   /* stream ends and mixer messages, in order */
};

AudioRecorder *recorder;

class DecodeAudioPathTest : public testing::Test {
protected:
   void SetUp() override
   {
      DecodeTestSetUp();
      ASSERT_TRUE(capture.AttachAlone());
      now = 50;
      KVNCClock_Set(Now);
      recorder = &rec;
      h.cb.audioData = [](void *, uint8 *pcm, uint32 bytes, uint32 rate, uint32 sampleSize,
                          uint32 containerSize, uint32 channels, uint32 flags, uint64 ts) {
         (void)sampleSize;
         (void)containerSize;
         (void)flags;
         recorder->chunks.push_back({ bytes, rate, channels, ts });
         recorder->pcm.insert(recorder->pcm.end(), pcm, pcm + bytes);
      };
      h.cb.audioStreamEnd = [](void *) { recorder->events.push_back("end"); };
      h.cb.audioMixer = [](void *, uint32 channel, uint32 type, uint32 value) {
         recorder->events.push_back("mixer(" + std::to_string(channel) + "," +
                                    std::to_string(type) + "," + std::to_string(value) + ")");
      };
   }

   void TearDown() override
   {
      KVNCDecode_Destroy(h.d);
      h.d = NULL;
      recorder = NULL;
      KVNCClock_Set(NULL);
   }

   /*
    * The handshake, then ServerCaps with the audio acknowledgement bit or
    * without, and the scheduler's first second, whose audio it drops.
    */
   void Connect(uint32 serverCaps = 0x400)
   {
      ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
      Bytes caps = { 127, 0, 0, 8 };
      Put32(caps, serverCaps);
      ASSERT_EQ(h.Feed(caps), KVNC_STATUS_SUCCESS);
      ASSERT_NE(h.d->scheduler, nullptr);
      now += 1.1;
      h.messages.clear();
   }

   /* The acknowledgements among what the decoder sent. */
   std::vector<Bytes> Acks() const
   {
      std::vector<Bytes> acks;
      for (const Bytes &m : h.messages) {
         if (m.size() >= 2 && m[0] == 127 && m[1] == 7) {
            acks.push_back(m);
         }
      }
      return acks;
   }

   LogCapture capture{"capture", LOG_LEVEL_DEBUG_15};
   AudioRecorder rec;
   DecodeHarness h;
};


TEST_F(DecodeAudioPathTest, RawOpusDataIncrementalAndMixerReachTheUser)
{
   Connect();
   std::vector<Bytes> packets = RawPackets(AudioFixture("tone48k.raw"));
   ASSERT_GE(packets.size(), 6u);
   std::vector<Bytes> first(packets.begin(), packets.begin() + 3);
   std::vector<Bytes> rest(packets.begin() + 3, packets.end());
   const uint64 t = 0x0000000200000001ull;

   Bytes script = AudioDataMsg(48000, 2, kCodecRaw | 1, t, RawPayload(first));
   PutBytes(script, IncrementalMsg(RawPayload(rest)));
   PutBytes(script, MixerMsg(1, 1, 0xFFFA0000u, 0));
   PutBytes(script, MixerMsg(0, 0, 1, 0));
   Put8(script, 2);   /* a bell: the loop goes on */
   /* In pieces of 7 bytes, so that every message is reassembled from several reads. */
   ASSERT_EQ(h.Feed(script, 7), KVNC_STATUS_SUCCESS);
   EXPECT_TRUE(h.errors.empty());
   EXPECT_EQ(h.recvMinimum, 1u);

   EXPECT_EQ(rec.pcm, ReferenceDecode(packets, 48000, 2));
   ASSERT_EQ(rec.chunks.size(), 2u);
   EXPECT_EQ(rec.chunks[0].ts, t);
   EXPECT_EQ(rec.chunks[0].rate, 48000u);
   EXPECT_EQ(rec.chunks[0].channels, 2u);
   /* The incremental chunk's stamp counts its own PCM after the base stamp. */
   EXPECT_EQ(rec.chunks[1].ts, t + (uint64)rec.chunks[1].bytes * 1000000 / (48000 * 4));
   EXPECT_EQ(rec.events, (std::vector<std::string>{ "mixer(1,1,4294574080)", "mixer(0,0,1)" }));

   /* One acknowledgement, for the data message, with its stamp bytes. */
   std::vector<Bytes> acks = Acks();
   ASSERT_EQ(acks.size(), 1u);
   EXPECT_EQ(acks[0], (Bytes{ 127, 7, 0, 12, 0, 0, 0, 1, 0, 0, 0, 2 }));

   /* The decoder's end ends the stream for the user. */
   KVNCDecode_Destroy(h.d);
   h.d = NULL;
   EXPECT_EQ(rec.events.back(), "end");
}


TEST_F(DecodeAudioPathTest, OggPagesSpanMessagesAndTheStreamEnds)
{
   Connect();
   Bytes ogg = AudioFixture("tone48k.opus");
   /* The first 300 bytes in the data message, the rest in incremental pieces of 333. */
   Bytes script = AudioDataMsg(48000, 2, kCodecOgg, 1000, Bytes(ogg.begin(), ogg.begin() + 300));
   for (size_t at = 300; at < ogg.size(); at += 333) {
      size_t end = std::min(ogg.size(), at + 333);
      PutBytes(script, IncrementalMsg(Bytes(ogg.begin() + at, ogg.begin() + end)));
   }
   ASSERT_EQ(h.Feed(script), KVNC_STATUS_SUCCESS);
   EXPECT_TRUE(h.errors.empty());
   EXPECT_EQ(rec.pcm, ReferenceDecode(RawPackets(AudioFixture("tone48k.raw")), 48000, 2));
   /* The last page ends the logical stream. */
   ASSERT_FALSE(rec.events.empty());
   EXPECT_EQ(rec.events.back(), "end");
   for (size_t i = 1; i < rec.chunks.size(); i++) {
      EXPECT_GE(rec.chunks[i].ts, rec.chunks[i - 1].ts);
   }
}


TEST_F(DecodeAudioPathTest, AcknowledgementsFollowTheCapabilityAndTheFlags)
{
   struct Case {
      uint32 serverCaps;
      const char *setting;   /* RemoteDisplay.allowTSWAudioAck */
      uint32 flags;
      bool ack;
   };
   const Case cases[] = {
      { 0x400, "TRUE", 0, true },
      { 0x400, "TRUE", 1, true },
      { 0x400, "TRUE", kCodecRaw | 1, true },
      { 0x400, "TRUE", kCodecRaw, false },        /* bit 0 clear, other bits set */
      { 0x400, "TRUE", 0x80, false },
      { 0, "TRUE", kCodecRaw | 1, false },        /* the server offered none */
      { 0x400, "FALSE", kCodecRaw | 1, false },   /* refused by the setting */
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.serverCaps << " " << c.setting << " " << c.flags);
      DecodeTestSetUp({ std::string("RemoteDisplay.allowTSWAudioAck=") + c.setting });
      DecodeHarness fresh;
      fresh.cb = h.cb;
      ASSERT_EQ(fresh.Handshake(), KVNC_STATUS_SUCCESS);
      Bytes caps = { 127, 0, 0, 8 };
      Put32(caps, c.serverCaps);
      Bytes script = caps;
      PutBytes(script, AudioDataMsg(48000, 2, c.flags, 0x0102030405060708ull, Bytes()));
      fresh.messages.clear();
      ASSERT_EQ(fresh.Feed(script), KVNC_STATUS_SUCCESS);
      size_t acks = 0;
      for (const Bytes &m : fresh.messages) {
         if (m.size() >= 2 && m[0] == 127 && m[1] == 7) {
            acks++;
            EXPECT_EQ(m, (Bytes{ 127, 7, 0, 12, 5, 6, 7, 8, 1, 2, 3, 4 }));
         }
      }
      EXPECT_EQ(acks, c.ack ? 1u : 0u);
   }
}


TEST_F(DecodeAudioPathTest, EmptyChunkKeepsItsStampAndAFormatChangeEndsTheStream)
{
   /* No capabilities, so no scheduler, which would drop the empty chunk. */
   ASSERT_EQ(h.Handshake(), KVNC_STATUS_SUCCESS);
   /* A 36-byte header with no payload delivers an empty chunk with its stamp. */
   ASSERT_EQ(h.Feed(AudioDataMsg(48000, 2, kCodecRaw, 77, Bytes())), KVNC_STATUS_SUCCESS);
   std::vector<Bytes> packets = RawPackets(AudioFixture("tone16k.raw"));
   ASSERT_EQ(h.Feed(AudioDataMsg(16000, 1, kCodecRaw, 78, RawPayload({ packets[0] }))),
             KVNC_STATUS_SUCCESS);
   EXPECT_TRUE(h.errors.empty());
   ASSERT_EQ(rec.chunks.size(), 2u);
   EXPECT_EQ(rec.chunks[0].bytes, 0u);
   EXPECT_EQ(rec.chunks[0].ts, 77u);
   EXPECT_EQ(rec.chunks[1].ts, 78u);
   EXPECT_EQ(rec.chunks[1].rate, 16000u);
   EXPECT_EQ(rec.events, (std::vector<std::string>{ "end" }));   /* the format changed */
}


TEST_F(DecodeAudioPathTest, ShortOrHugeMessagesEndTheConnection)
{
   struct Case {
      const char *name;
      Bytes message;
   };
   Bytes shortData = { 127, 3, 0, 35 };
   shortData.resize(40, 0);
   Bytes hugeData = { 127, 3, 0, 36 };
   Put32(hugeData, 0xFFFFFFF0u);
   hugeData.resize(36, 0);
   const Case cases[] = {
      { "audio data header below 36", shortData },
      { "payload beyond any read", hugeData },
      { "mixer below 20", Bytes{ 127, 8, 0, 19 } },
      { "incremental below 4", Bytes{ 127, 9, 0, 3 } },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      DecodeHarness fresh;
      fresh.cb = h.cb;
      ASSERT_EQ(fresh.Handshake(), KVNC_STATUS_SUCCESS);
      EXPECT_EQ(fresh.Feed(c.message), KVNC_STATUS_INTERNAL);
      EXPECT_EQ(fresh.errors, (std::vector<KVNCStatus>{ KVNC_STATUS_INTERNAL }));
   }
}

}  // namespace
