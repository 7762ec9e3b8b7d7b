/*
 * test_kvncDecodeAudio.cpp --
 *
 *    The audio message readers against a recording decoder: raw and Ogg
 *    Opus from the committed fixtures compared with libopus's own decode
 *    of the same packets, payloads split across messages, stream ends and
 *    format changes, timestamps, acknowledgements, the mixer, refused
 *    formats, and the chunks handed to a real decode scheduler.
 */

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audioTestUtil.h"
#include "kvncDecodeAudioInt.h"
#include "kvrConfig.h"
#include "logCapture.h"
#include "schedTestUtil.h"

namespace {

// One audioData call as the readers made it. The PCM is a copy, so a test can compare it after the
// call has returned.
struct Chunk {
   Bytes pcm;
   uint32 rate;
   uint32 channels;
   uint32 flags;
   uint64 ts;
};

/* The decoder as the audio readers see it, recording every call in order. */
struct AudioRec {
   std::vector<std::string> events;
   std::vector<Chunk> chunks;
   std::vector<Bytes> sent;
   std::vector<std::vector<uint32>> mixer;
   // The readers create, replace and clear the state through the address that Link() hands them,
   // so it lasts from one message to the next. Assigning a new AudioRec only forgets the pointer,
   // so a test destroys the state before that.
   KVNCAudioDecodeState *state = nullptr;
   // While this is null, chunks go straight to AudioData. Once it is set they go to the scheduler
   // instead and "chunks" stays empty.
   KVNCDecodeScheduler *scheduler = nullptr;
   bool ackEnabled = true;
   bool withAudioData = true;

   // Built anew for each message, so a change to scheduler, ackEnabled or withAudioData takes
   // effect with the next message, while the state carries over. The link points into this object
   // and must not outlive it.
   KVNCDecodeAudioLink Link();

   /* Every chunk's PCM, in order. */
   Bytes Pcm() const
   {
      Bytes all;
      for (const Chunk &c : chunks) {
         all.insert(all.end(), c.pcm.begin(), c.pcm.end());
      }
      return all;
   }

   size_t Count(const std::string &event) const
   {
      size_t n = 0;
      for (const std::string &e : events) {
         // The comparison adds 1 for an equal name and 0 otherwise; only whole names match.
         n += e == event;
      }
      return n;
   }
};

// Undoes the cast in AudioRec::Link(): the decoder pointer the readers pass back is the recorder
// itself. Nothing here may use it as a real KVNCDecode.
AudioRec *
Rec(KVNCDecode *decoder)
{
   return (AudioRec *)decoder;
}

// Checks on every chunk that samples are 16 bits in 16-bit containers, which is why Chunk keeps
// neither size. A call with 0 bytes is recorded too, as a chunk with empty PCM.
void
AudioData(KVNCDecode *decoder, uint8 *pcm, uint32 bytes, uint32 rate, uint32 sampleSize,
          uint32 containerSize, uint32 channels, uint32 flags, uint64 ts)
{
   EXPECT_EQ(sampleSize, 16u);
   EXPECT_EQ(containerSize, 16u);
   Rec(decoder)->events.push_back("chunk");
   Rec(decoder)->chunks.push_back({ Bytes(pcm, pcm + bytes), rate, channels, flags, ts });
}

// Records the end of a stream as "end", in the same list as the chunks, so a test can check that
// an old stream ended before the new one's first chunk.
void
AudioReset(KVNCDecode *decoder)
{
   Rec(decoder)->events.push_back("end");
}

void
AudioMixer(KVNCDecode *decoder, uint32 channelId, uint32 type, uint32 data, uint32 data2)
{
   Rec(decoder)->events.push_back("mixer");
   Rec(decoder)->mixer.push_back({ channelId, type, data, data2 });
}

// The callback owns the buffer: it copies the bytes and then frees them, so a sender must pass
// memory from malloc and not touch it afterwards.
void
Send(KVNCDecode *decoder, uint8 *buffer, uint32 length)
{
   Rec(decoder)->events.push_back("send");
   Rec(decoder)->sent.emplace_back(buffer, buffer + length);
   free(buffer);
}

const KVNCDecodeAudioCallbacks kCallbacks = { AudioData, AudioReset, AudioMixer, Send };
// Differs from kCallbacks only in the null audioData, for a user who takes no audio but still gets
// resets, mixer messages and sends.
const KVNCDecodeAudioCallbacks kNoAudioData = { NULL, AudioReset, AudioMixer, Send };

KVNCDecodeAudioLink
AudioRec::Link()
{
   return { (KVNCDecode *)this, withAudioData ? &kCallbacks : &kNoAudioData, &state, scheduler,
            ackEnabled };
}


// Feeds messages to the readers through a fresh link each time and keeps the results in rec.
// Data() and Mixer() take a complete message, while Incremental() takes only the payload and adds
// the header itself.
class DecodeAudioTest : public testing::Test {
protected:
   void SetUp() override { ASSERT_TRUE(log.AttachAlone()); }

   // Destroying a state with a live stream calls AudioReset on rec, so this runs while rec still
   // exists. The state is null if the test made none; a test that destroyed its own must have
   // cleared the pointer, or it would be destroyed twice here.
   void TearDown() override
   {
      KVNCDecodeAudio_Destroy(rec.state);
      rec.state = nullptr;
   }

   KVNCStatus Data(const Bytes &m)
   {
      KVNCDecodeAudioLink link = rec.Link();
      return KVNCDecodeAudioData(&link, m.data(), (uint32)m.size());
   }

   KVNCStatus Incremental(const Bytes &payload)
   {
      Bytes m = IncrementalMsg(payload);
      KVNCDecodeAudioLink link = rec.Link();
      return KVNCDecodeAudioIncremental(&link, m.data(), (uint32)m.size());
   }

   KVNCStatus Mixer(const Bytes &m)
   {
      KVNCDecodeAudioLink link = rec.Link();
      return KVNCDecodeAudioMixer(&link, m.data(), (uint32)m.size());
   }

   AudioRec rec;
   LogCapture log;
};


// The name is the stem of two fixtures, ".raw" and ".opus", that hold the same audio; rate and
// channels are what both are decoded with.
struct FixtureFormat {
   const char *name;
   uint32 rate;
   uint32 channels;
};

const FixtureFormat kFormats[] = {
   { "tone48k", 48000, 2 }, { "silence48k", 48000, 2 },
   { "tone16k", 16000, 1 }, { "silence16k", 16000, 1 },
};


TEST_F(DecodeAudioTest, HeaderFieldsAndMessageSize)
{
   Bytes m = AudioDataMsg(48000, 2, kCodecRaw, 0x0000000200000001ull, {});
   // The stamp fills bytes 24 to 31 with its low 32-bit word first, each word big-endian. For
   // 0x0000000200000001 the low word 1 ends at byte 27 and the high word 2 at byte 31.
   EXPECT_EQ(m[27], 1);
   EXPECT_EQ(m[31], 2);
   EXPECT_EQ(KVNCDecodeAudio_DataMessageSize(m.data()), 36u);
   EXPECT_EQ(Data(m), KVNC_STATUS_SUCCESS);
   /* A header alone delivers an empty chunk with the header's stamp. */
   ASSERT_EQ(rec.chunks.size(), 1u);
   EXPECT_TRUE(rec.chunks[0].pcm.empty());
   EXPECT_EQ(rec.chunks[0].ts, 0x0000000200000001ull);
   EXPECT_EQ(rec.chunks[0].rate, 48000u);
   EXPECT_EQ(rec.chunks[0].flags, kCodecRaw);

   // The header size 0xFFFF plus a payload length of 0xFFFFFFFF would wrap to 0xFFFE in 32 bits.
   // The result must stay at the largest value instead, or a huge message would pass for a short
   // one.
   Bytes big = AudioDataMsg(48000, 2, kCodecRaw, 1, {}, 16, 16, 0xFFFF);
   big[4] = big[5] = big[6] = big[7] = 0xFF;
   EXPECT_EQ(KVNCDecodeAudio_DataMessageSize(big.data()), 0xFFFFFFFFu);
   // The header size comes from the message and not from a constant: 40 stated bytes and 100 of
   // payload make 140.
   big = AudioDataMsg(48000, 2, kCodecRaw, 1, Bytes(100), 16, 16, 40);
   EXPECT_EQ(KVNCDecodeAudio_DataMessageSize(big.data()), 140u);
}


TEST_F(DecodeAudioTest, RawOpusDecodesAsLibopusDoes)
{
   for (const FixtureFormat &f : kFormats) {
      std::vector<Bytes> packets = RawPackets(AudioFixture(std::string(f.name) + ".raw"));
      ASSERT_GE(packets.size(), 10u) << f.name;
      Bytes reference = ReferenceDecode(packets, f.rate, f.channels);

      /* All packets in one message. */
      rec = AudioRec();
      // Packets that share a message are joined into one chunk, so the whole fixture arrives as a
      // single audioData call.
      ASSERT_EQ(Data(AudioDataMsg(f.rate, f.channels, kCodecRaw, 1000, RawPayload(packets))),
                KVNC_STATUS_SUCCESS);
      ASSERT_EQ(rec.chunks.size(), 1u) << f.name;
      EXPECT_EQ(rec.chunks[0].pcm, reference) << f.name;
      EXPECT_EQ(rec.chunks[0].channels, f.channels);
      KVNCDecodeAudio_Destroy(rec.state);

      /* One packet a message: the first in a data message, the rest incremental. */
      rec = AudioRec();
      uint64 base = 7000000;
      ASSERT_EQ(Data(AudioDataMsg(f.rate, f.channels, kCodecRaw, base,
                                  RawPayload({ packets[0] }))), KVNC_STATUS_SUCCESS);
      // Counts the PCM of the incremental messages only, since the data message's own chunk
      // carries the base stamp. The sum is divided as a whole, so rounding does not pile up: after
      // two chunks of 3840 bytes at 48 kHz stereo the stamp is base + 7680 * 1000000 / 192000 =
      // base + 40000.
      uint64 bytes = 0;
      for (size_t i = 1; i < packets.size(); i++) {
         ASSERT_EQ(Incremental(RawPayload({ packets[i] })), KVNC_STATUS_SUCCESS);
         bytes += rec.chunks.back().pcm.size();
         EXPECT_EQ(rec.chunks.back().ts, base + bytes * 1000000 / (f.rate * f.channels * 2));
      }
      EXPECT_EQ(rec.Pcm(), reference) << f.name;
      EXPECT_EQ(rec.Count("end"), 0u);
      // Raw packets carry no end mark, so the stream is still open here and destroying the state
      // is what reports its end.
      KVNCDecodeAudio_Destroy(rec.state);
      EXPECT_EQ(rec.Count("end"), 1u);
      rec.state = nullptr;
   }
}


TEST_F(DecodeAudioTest, IncrementalChunksOfTwentyMillisecondsAdvanceTheStamp)
{
   std::vector<Bytes> packets = RawPackets(AudioFixture("tone48k.raw"));
   // Needs more than 32 bits, so a stamp that lost its high word would show.
   const uint64 t = 0x123456789ull;

   ASSERT_EQ(Data(AudioDataMsg(48000, 2, kCodecRaw, t, RawPayload({ packets[0] }))), 1u);
   Incremental(RawPayload({ packets[1] }));
   Incremental(RawPayload({ packets[2] }));
   ASSERT_EQ(rec.chunks.size(), 3u);
   EXPECT_EQ(rec.chunks[1].pcm.size(), 3840u);
   EXPECT_EQ(rec.chunks[1].ts, t + 20000);
   EXPECT_EQ(rec.chunks[2].ts, t + 40000);

   /* A new data message is the new base. */
   Data(AudioDataMsg(48000, 2, kCodecRaw, t + 1000000, RawPayload({ packets[3] })));
   Incremental(RawPayload({ packets[4] }));
   EXPECT_EQ(rec.chunks.back().ts, t + 1020000);
}


TEST_F(DecodeAudioTest, LookAheadIsDroppedAcrossPackets)
{
   std::vector<Bytes> packets = RawPackets(AudioFixture("tone48k.raw"));
   Bytes reference = ReferenceDecode({ packets[0], packets[1], packets[2] }, 48000, 2);

   /* A state without a decoder yet, told to skip more than a packet's 960 samples. */
   ASSERT_EQ(Data(AudioDataMsg(48000, 2, kCodecRaw, 5, {})), 1u);
   ASSERT_NE(rec.state, nullptr);
   EXPECT_FALSE(rec.state->opusCreated);
   rec.state->skip = 1200;
   Data(AudioDataMsg(48000, 2, kCodecRaw, 6, RawPayload({ packets[0] })));
   EXPECT_TRUE(rec.chunks.back().pcm.empty());
   // The first packet uses up 960 of the 1200 samples and leaves 240. The next message drops those
   // from packet 1 and plays the rest.
   EXPECT_EQ(rec.state->skip, 240u);
   Data(AudioDataMsg(48000, 2, kCodecRaw, 7, RawPayload({ packets[1], packets[2] })));
   EXPECT_EQ(rec.state->skip, 0u);
   // A stereo frame of 16-bit samples is 4 bytes, so 1200 skipped samples are 4800 bytes of the
   // reference.
   EXPECT_EQ(rec.Pcm(), Bytes(reference.begin() + 1200 * 4, reference.end()));
}


TEST_F(DecodeAudioTest, BrokenRawPayloadsNeverReadPastTheMessage)
{
   std::vector<Bytes> packets = RawPackets(AudioFixture("tone48k.raw"));
   Bytes payload = RawPayload({ packets[0] });

   /* A length past the end is cut to what is there; a lone byte is no packet. */
   payload.push_back(0x40);
   payload.push_back(0x00);
   payload.push_back(0xFC);
   EXPECT_EQ(Data(AudioDataMsg(48000, 2, kCodecRaw, 1, payload)), 1u);
   payload = { 0x00 };
   EXPECT_EQ(Data(AudioDataMsg(48000, 2, kCodecRaw, 2, payload)), 1u);
   // The lone byte still yields a chunk, though an empty one. Without it, back() would be the
   // first message's chunk, which has PCM.
   EXPECT_TRUE(rec.chunks.back().pcm.empty());
   // The packet that was cut to the single byte 0xFC is still decoded, so the reference has to
   // include it.
   EXPECT_EQ(rec.chunks[0].pcm, ReferenceDecode({ packets[0], { 0xFC } }, 48000, 2));
}


TEST_F(DecodeAudioTest, OggOpusDecodesPageByPageAcrossMessages)
{
   for (const FixtureFormat &f : kFormats) {
      Bytes ogg = AudioFixture(std::string(f.name) + ".opus");
      Bytes reference = ReferenceDecode(RawPackets(AudioFixture(std::string(f.name) + ".raw")),
                                        f.rate, f.channels);
      std::vector<Bytes> pages = OggPages(ogg);
      ASSERT_GE(pages.size(), 5u);

      /* The whole file at once: one chunk per audio page, then the stream's end. */
      rec = AudioRec();
      ASSERT_EQ(Data(AudioDataMsg(f.rate, f.channels, kCodecOgg, 1000, ogg)), 1u);
      EXPECT_EQ(rec.Pcm(), reference) << f.name;
      // The first header page gives no chunk, while the tags page gives an empty one.
      EXPECT_EQ(rec.chunks.size(), pages.size() - 1) << f.name;   /* the tags page too */
      EXPECT_EQ(rec.events.back(), "end");
      // The last page closes the Opus decoder but keeps the state, so a later page can start a new
      // stream in it.
      EXPECT_FALSE(rec.state->opusCreated);
      KVNCDecodeAudio_Destroy(rec.state);

      /* In pieces of 77 bytes, the first in the data message. */
      rec = AudioRec();
      // Pieces of 77 bytes ignore the page borders, so the readers must keep an unfinished page
      // from one message to the next. The last piece is cut to what is left of the file.
      Data(AudioDataMsg(f.rate, f.channels, kCodecOgg, 1000, Bytes(ogg.begin(), ogg.begin() + 77)));
      for (size_t pos = 77; pos < ogg.size(); pos += 77) {
         size_t end = std::min(ogg.size(), pos + 77);
         Incremental(Bytes(ogg.begin() + pos, ogg.begin() + end));
      }
      EXPECT_EQ(rec.Pcm(), reference) << f.name;
      EXPECT_EQ(rec.Count("end"), 1u);
      KVNCDecodeAudio_Destroy(rec.state);
      rec.state = nullptr;
   }
}


TEST_F(DecodeAudioTest, OggStreamOfAnotherSerialIsIgnored)
{
   std::vector<Bytes> pages = OggPages(AudioFixture("tone48k.opus"));
   std::vector<Bytes> other;
   for (const Bytes &p : pages) {
      other.push_back(OggWithSerial(p, 5));
   }
   // Pages of stream 5 start no decoder even when they come first, but the message still leaves a
   // state behind for the incremental message below to continue.
   Data(AudioDataMsg(48000, 2, kCodecOgg, 1, Concat(other)));
   EXPECT_TRUE(rec.chunks.empty());
   EXPECT_FALSE(rec.state->opusCreated);

   /* Pages of stream 5 between those of stream 3 change nothing. */
   std::vector<Bytes> mixed;
   for (size_t i = 0; i < pages.size(); i++) {
      mixed.push_back(pages[i]);
      mixed.push_back(other[i]);
   }
   Incremental(Concat(mixed));
   EXPECT_EQ(rec.Pcm(), ReferenceDecode(RawPackets(AudioFixture("tone48k.raw")), 48000, 2));
}


TEST_F(DecodeAudioTest, EndOfStreamEndsTheDecoderAndTheNextPageStartsOne)
{
   Bytes tone = AudioFixture("tone48k.opus");
   Bytes silence = AudioFixture("silence48k.opus");

   /* After the end-of-stream page the rest of the payload is dropped. */
   Data(AudioDataMsg(48000, 2, kCodecOgg, 1, Concat({ tone, silence })));
   Bytes toneRef = ReferenceDecode(RawPackets(AudioFixture("tone48k.raw")), 48000, 2);
   EXPECT_EQ(rec.Pcm(), toneRef);
   EXPECT_EQ(rec.events.back(), "end");

   size_t before = rec.chunks.size();
   // The silence file begins with its own header pages, so an incremental message is enough to
   // start a decoder after the end of the tone; no new data message is needed.
   Incremental(silence);
   Bytes silenceRef = ReferenceDecode(RawPackets(AudioFixture("silence48k.raw")), 48000, 2);
   Bytes all = rec.Pcm();
   EXPECT_EQ(Bytes(all.begin() + toneRef.size(), all.end()), silenceRef);
   EXPECT_GT(rec.chunks.size(), before);
   EXPECT_EQ(rec.Count("end"), 2u);
}


TEST_F(DecodeAudioTest, FormatChangeEndsTheOldStreamFirst)
{
   std::vector<Bytes> p48 = RawPackets(AudioFixture("tone48k.raw"));
   std::vector<Bytes> p16 = RawPackets(AudioFixture("tone16k.raw"));

   Data(AudioDataMsg(48000, 2, kCodecRaw, 1, RawPayload({ p48[0] })));
   Data(AudioDataMsg(16000, 1, kCodecRaw, 2, RawPayload({ p16[0] })));
   /* Only the acknowledgement bit differs: a new stream too. */
   Data(AudioDataMsg(16000, 1, kCodecRaw | 1, 3, RawPayload({ p16[1] })));
   // The acknowledgement of the third message goes out before the old stream ends. The second
   // message has bit 0 clear and so sends none.
   EXPECT_EQ(rec.events, (std::vector<std::string>{ "chunk", "end", "chunk", "send", "end",
                                                    "chunk" }));
   EXPECT_EQ(rec.chunks[1].rate, 16000u);
   /* A fresh decoder decodes the second packet as libopus does from the start. */
   EXPECT_EQ(rec.chunks[2].pcm, ReferenceDecode({ p16[1] }, 16000, 1));

   /* A rate of 0 ends the stream and keeps no state. */
   Data(AudioDataMsg(0, 1, kCodecRaw, 4, RawPayload({ p16[2] })));
   EXPECT_EQ(rec.state, nullptr);
   EXPECT_EQ(rec.Count("end"), 3u);
   EXPECT_EQ(rec.chunks.size(), 3u);
   Incremental(RawPayload({ p16[3] }));   /* nothing to continue */
   EXPECT_EQ(rec.chunks.size(), 3u);
}


TEST_F(DecodeAudioTest, OtherCodecsAndUnusableFormatsAreDropped)
{
   std::vector<Bytes> packets = RawPackets(AudioFixture("tone48k.raw"));
   Bytes payload = RawPayload({ packets[0] });
   // The codec sits in the bits of flags from 24 up. Rates from 8000 to 192000 and 1 to 8 channels
   // count as usable; the last two cases pass that check and fail only because libopus takes
   // neither 44100 Hz nor 3 channels.
   static const struct {
      uint32 rate, channels, sampleSize, containerSize, flags;
   } cases[] = {
      { 48000, 2, 16, 16, 5u << 24 },          /* neither Ogg nor raw */
      { 48000, 2, 16, 16, 0 },
      { 48000, 2, 16, 16, 0x3Fu << 24 },
      { 7999, 2, 16, 16, kCodecRaw },
      { 192001, 2, 16, 16, kCodecRaw },
      { 48000, 0, 16, 16, kCodecRaw },
      { 48000, 9, 16, 16, kCodecRaw },
      { 48000, 2, 24, 24, kCodecRaw },         /* Opus decodes to 16-bit samples */
      { 48000, 2, 16, 32, kCodecRaw },
      { 48000, 2, 8, 8, kCodecRaw },
      { 44100, 2, 16, 16, kCodecRaw },         /* usable, but not a rate of libopus */
      { 48000, 3, 16, 16, kCodecRaw },
   };
   // Keeps acknowledgements out of the way, as a message with flags 0 would otherwise be answered.
   rec.ackEnabled = false;
   for (const auto &c : cases) {
      Data(AudioDataMsg(c.rate, c.channels, c.flags, 1, payload, c.sampleSize, c.containerSize));
      EXPECT_TRUE(rec.chunks.empty()) << c.rate << " " << c.channels << " " << c.flags;
   }
   // One line for each case from 7999 Hz to the 8-bit samples. The three unknown codecs and the
   // two formats only libopus refuses are dropped without this message.
   EXPECT_EQ(log.Matching("KVNCDecodeAudio: dropping audio of an unusable format").size(), 7u);

   /* Without an audioData callback nothing is decoded and no state is made. */
   KVNCDecodeAudio_Destroy(rec.state);
   rec = AudioRec();
   rec.withAudioData = false;
   Data(AudioDataMsg(48000, 2, kCodecRaw | 1, 1, payload));
   EXPECT_EQ(rec.state, nullptr);
   EXPECT_TRUE(rec.events.size() == 1 && rec.events[0] == "send");
}


TEST_F(DecodeAudioTest, AcknowledgementsEchoTheStampBytes)
{
   // With acknowledgements enabled, bit 0 asks for one, and flags of exactly 0 count as asking
   // too. Disabled, nothing is sent whatever the flags say.
   static const struct {
      bool enabled;
      uint32 flags;
      bool acked;
   } cases[] = {
      { true, 0, true },
      { true, 1, true },
      { true, kCodecRaw, false },       /* bit 0 clear, other bits set */
      { true, kCodecRaw | 1, true },
      { false, 0, false },
      { false, kCodecRaw | 1, false },
   };
   for (const auto &c : cases) {
      rec = AudioRec();
      rec.ackEnabled = c.enabled;
      Bytes m = AudioDataMsg(48000, 2, c.flags, 0x0102030405060708ull, {});
      EXPECT_EQ(Data(m), KVNC_STATUS_SUCCESS);
      ASSERT_EQ(rec.sent.size(), c.acked ? 1u : 0u) << c.enabled << " " << c.flags;
      if (c.acked) {
         // The answer is 12 bytes: a 4-byte header with the message type 7 and a big-endian size,
         // then the 8 stamp bytes copied from the message in their original order.
         Bytes expected = { 127, 7, 0, 12 };
         expected.insert(expected.end(), m.begin() + 24, m.begin() + 32);
         EXPECT_EQ(rec.sent[0], expected);
         EXPECT_EQ(rec.events.front(), "send");   /* before anything is decoded */
      }
      KVNCDecodeAudio_Destroy(rec.state);
      rec.state = nullptr;
   }
}


TEST_F(DecodeAudioTest, MixerMessagesReachTheUserOrAreLoggedOnce)
{
   EXPECT_EQ(Mixer(MixerMsg(0, 1, 0xFFFA0000, 9)), 1u);
   EXPECT_EQ(Mixer(MixerMsg(1, 0, 1, 0)), 1u);
   ASSERT_EQ(rec.mixer.size(), 2u);
   EXPECT_EQ(rec.mixer[0], (std::vector<uint32>{ 0, 1, 0xFFFA0000, 9 }));
   EXPECT_EQ(rec.mixer[1], (std::vector<uint32>{ 1, 0, 1, 0 }));

   // Two messages with an unsupported channel and two with an unsupported type. None reaches the
   // callback, and only the first of each kind is logged.
   Mixer(MixerMsg(3, 1, 5, 0));
   Mixer(MixerMsg(4, 0, 6, 0));
   Mixer(MixerMsg(2, 2, 7, 0));
   Mixer(MixerMsg(0, 9, 8, 0));
   EXPECT_EQ(rec.mixer.size(), 2u);
   EXPECT_EQ(log.Matching("Ignoring audio mixer message for an unsupported channelId=3, "
                          "msgType=1, data=5").size(), 1u);
   EXPECT_EQ(log.Matching("unsupported channelId").size(), 1u);
   EXPECT_EQ(log.Matching("Ignoring audio mixer message for an unsupported msgType=2, "
                          "channelId=2, data=7.").size(), 1u);
   EXPECT_EQ(log.Matching("unsupported msgType").size(), 1u);
}


TEST_F(DecodeAudioTest, AudioChannelHeadersAreChecked)
{
   // A header is 127, the type and a big-endian 16-bit size, so { 1, 0 } means 256. Type 3 needs
   // at least its 36-byte header and type 9 at least 4; on an error the size stays 0.
   static const struct {
      Bytes header;
      KVNCStatus status;
      uint32 size;
      const char *warning;
   } cases[] = {
      { { 127, 3, 0, 36 }, KVNC_STATUS_SUCCESS, 36, nullptr },
      { { 127, 3, 1, 0 }, KVNC_STATUS_SUCCESS, 256, nullptr },
      { { 127, 9, 0, 4 }, KVNC_STATUS_SUCCESS, 4, nullptr },
      { { 127, 3, 0, 35 }, KVNC_STATUS_INTERNAL, 0, "has invalid size" },
      { { 127, 9, 0, 3 }, KVNC_STATUS_INTERNAL, 0, "has invalid size" },
      { { 127, 8, 0, 20 }, KVNC_STATUS_INTERNAL, 0, "invalid audio message" },
      { { 0, 3, 0, 36 }, KVNC_STATUS_INTERNAL, 0, "invalid audio message" },
   };
   for (const auto &c : cases) {
      uint32 size = 0;
      // Drops the lines of earlier cases, so each count below covers one header.
      log.lines.clear();
      EXPECT_EQ(KVNCDecodeAudio_AuxHeader(c.header.data(), &size), c.status);
      EXPECT_EQ(size, c.size);
      // Where no warning is expected, the search is for the common prefix instead, so any line
      // from these readers fails the case.
      EXPECT_EQ(log.Matching(c.warning != nullptr ? c.warning : "KVNCDecodeAudio").size(),
                c.warning != nullptr ? 1u : 0u);
   }
}


TEST_F(DecodeAudioTest, IncrementalMessageOfSeveralPagesCountsThemAll)
{
   std::vector<Bytes> pages = OggPages(AudioFixture("tone48k.opus"));
   const uint64 t = 50000000;

   /* The header pages, then two audio pages in one message and one in the next. */
   Data(AudioDataMsg(48000, 2, kCodecOgg, t, Concat({ pages[0], pages[1] })));
   // The tags page has already produced an empty chunk, so the audio chunks are counted from here.
   size_t first = rec.chunks.size();
   Incremental(Concat({ pages[2], pages[3] }));
   Incremental(pages[4]);
   ASSERT_EQ(rec.chunks.size(), first + 3);
   uint64 a = rec.chunks[first].pcm.size();
   uint64 b = rec.chunks[first + 1].pcm.size();
   uint64 c = rec.chunks[first + 2].pcm.size();
   // The product is above 0 only if none of the three chunks is empty; equal stamps would prove
   // nothing if one were.
   ASSERT_GT(a * b * c, 0u);
   /* Both chunks of a message carry the first's stamp; the next counts both. */
   EXPECT_EQ(rec.chunks[first].ts, t + a * 1000000 / 192000);
   EXPECT_EQ(rec.chunks[first + 1].ts, rec.chunks[first].ts);
   // The byte count moves on for every page, but the stamp is worked out once a message. If each
   // page held 20 ms, the stamps would be t + 20000 twice and then t + 60000.
   EXPECT_EQ(rec.chunks[first + 2].ts, t + (a + b + c) * 1000000 / 192000);
}


// Adds a real scheduler on the virtual clock. The target limit is set before a test creates the
// scheduler, because it is read at creation.
class DecodeAudioSchedTest : public DecodeAudioTest {
protected:
   void SetUp() override
   {
      DecodeAudioTest::SetUp();
      StartVirtualTime();
      kvrConfig.kvr_RemoteDisplay_maxAudioTargetMS = 400;
   }

   // The audio state goes before the scheduler it was linked to, and the clock stops last because
   // the scheduler's tick runs on it.
   void TearDown() override
   {
      DecodeAudioTest::TearDown();
      KVNCDecodeScheduler_Destroy(sched.s);
      StopVirtualTime();
   }

   SchedRecorder sched;
};


TEST_F(DecodeAudioSchedTest, ChunksGoThroughTheScheduler)
{
   std::vector<Bytes> packets = RawPackets(AudioFixture("tone48k.raw"));
   Bytes reference = ReferenceDecode(packets, 48000, 2);
   // 48 kHz stereo at 16 bits is 192000 bytes a second, so the client queue holds two seconds.
   sched.SetClientQueue(2 * 192000, 192000);
   rec.scheduler = sched.Create(TRUE);
   // The scheduler drops audio that arrives in its first second, so the stream starts after it.
   AdvanceSeconds(1);

   /* One 20 ms packet a message, as they would come. */
   Data(AudioDataMsg(48000, 2, kCodecRaw, 9000000, RawPayload({ packets[0] })));
   for (size_t i = 1; i < packets.size(); i++) {
      AdvanceSeconds(0.02);
      Incremental(RawPayload({ packets[i] }));
   }
   AdvanceSeconds(1);
   EXPECT_TRUE(rec.chunks.empty());    /* the scheduler holds the user's audioData */

   /* It played the stream from the point its start-up buffer allowed. */
   Bytes played;
   for (const SchedPlayed &p : sched.played) {
      played.insert(played.end(), p.pcm.begin(), p.pcm.end());
      EXPECT_EQ(p.rate, 48000u);
      EXPECT_EQ(p.channels, 2u);
   }
   ASSERT_GT(played.size(), reference.size() / 2);
   ASSERT_LE(played.size(), reference.size());
   // Compared from the end: audio may be missing only at the start, and a gap or a repeat anywhere
   // later would shift the bytes and fail.
   EXPECT_EQ(played, Bytes(reference.end() - played.size(), reference.end()));
}

} // namespace
