/*
 * test_soundDummy.cpp --
 *
 *    The dummy and file back ends, paced by the fake core's poll clock so
 *    that seconds of audio take no time: the pump's timing against the
 *    high-water mark, WAVE files checked byte by byte and by sox, files
 *    refused for their header or for being links, and recording from a
 *    file with owners that take all, part or none of a period.
 */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakeCore.h"
#include "logCapture.h"
#include "pollLoop.h"
#include "posixTestUtil.h"
#include "soundlib.h"
#include "soundlibInt.h"
#include "testFiles.h"

namespace {

const SoundFormat kPlay48k = { 48000, 16, 16, 2, SOUND_DIRECTION_PLAYBACK,
                               SOUND_ENCODING_S16 };
const SoundFormat kRecord48k = { 48000, 16, 16, 2, SOUND_DIRECTION_RECORD,
                                 SOUND_ENCODING_S16 };
constexpr uint32 kPeriod = 1920;   /* 10 ms of kPlay48k */

void
Put(std::string &s, size_t at, uint64 v, int bytes)
{
   for (int i = 0; i < bytes; i++) {
      s[at + i] = (char)(v >> (8 * i));
   }
}

/* The header the table of the file format gives, built here field by field. */
std::string
ExpectedHeader(uint32 rate, uint32 bits, uint32 container, uint32 channels, uint32 data)
{
   std::string h(68, '\0');
   uint32 block = container / 8 * channels;
   memcpy(&h[0], "RIFF", 4);
   Put(h, 4, data + 60, 4);
   memcpy(&h[8], "WAVEfmt ", 8);
   Put(h, 16, 40, 4);
   Put(h, 20, 0xFFFE, 2);
   Put(h, 22, channels, 2);
   Put(h, 24, rate, 4);
   Put(h, 28, rate * block, 4);
   Put(h, 32, block, 2);
   Put(h, 34, container, 2);
   Put(h, 36, 22, 2);
   Put(h, 38, bits, 2);
   Put(h, 40, 0xFFFFFFFF, 4);
   const uint8 guid[16] = { 0x01, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B,
                            0x71 };
   memcpy(&h[44], guid, 16);
   memcpy(&h[60], "data", 4);
   Put(h, 64, data, 4);
   return h;
}

/*
 * A stream owner: playback hands out a counting byte pattern, recording
 * keeps what it takes; both note the clock at each data request.
 */
struct Owner {
   uint32 queued = 0;
   uint64 take = ~0ull;          /* most bytes given or taken per request */
   uint64 produced = 0;
   std::string received;
   std::vector<uint64> dataTimes;
   uint32 queryCount = 0;
};

void
OwnerCallback(uint32 request, void *argument, void *data)
{
   Owner *o = (Owner *)data;
   if (request == SOUNDLIB_REQUEST_QUEUED) {
      o->queryCount++;
      *(uint32 *)argument = o->queued;
      return;
   }
   ASSERT_EQ(request, SOUNDLIB_REQUEST_DATA);
   SoundLibBuffer *buf = (SoundLibBuffer *)argument;
   o->dataTimes.push_back(FakeCore_Now());
   buf->length = std::min(buf->length, o->take);
   for (uint64 i = 0; i < buf->length; i++) {
      uint8 *p = (uint8 *)buf->data + i;
      if (o->received.size() < (1u << 20)) {
         o->received.push_back((char)*p);   /* what a recording owner reads */
      }
      *p = (uint8)(o->produced++ * 7);      /* what a playback owner writes */
   }
}

std::string
Pattern(uint64 from, uint64 count)
{
   std::string s;
   for (uint64 i = from; i < from + count; i++) {
      s.push_back((char)(uint8)(i * 7));
   }
   return s;
}

std::string
SoxInfo(const std::string &option, const std::string &path)
{
   std::string cmd = "sox --i " + option + " '" + path + "' 2>&1";
   FILE *p = popen(cmd.c_str(), "r");
   std::string out;
   char buf[256];
   while (p != NULL && fgets(buf, sizeof buf, p) != NULL) {
      out += buf;
   }
   if (p != NULL) {
      pclose(p);
   }
   while (!out.empty() && out.back() == '\n') {
      out.pop_back();
   }
   return out;
}

class SoundDummyTest : public testing::Test {
protected:
   void SetUp() override
   {
      ASSERT_FALSE(dir.Path().empty());
      ASSERT_TRUE(log.AttachAlone());
      FakeCore_Reset();
      FakeCore_InstallPollClock();
   }
   void TearDown() override { Poll_Shutdown(); }

   SoundStream *Create(SoundBackend *b, const SoundFormat &f, MXUserRecLock *lock = NULL)
   {
      SoundStream *s = NULL;
      EXPECT_TRUE(SoundLib_CreateSyncSoundStream(b, &f, kPeriod, 2, OwnerCallback, &owner,
                                                 lock, &s));
      return s;
   }

   std::string Prefix() const { return dir.Path("AudioFile"); }

   TempDir dir{ "tessil-sound" };
   LogCapture log;
   Owner owner;
};

} // namespace

TEST_F(SoundDummyTest, PumpPacedByPeriodAndHighWaterMark)
{
   SoundBackend *b = SoundLib_CreateBackend(SOUNDLIB_API_DUMMY, NULL);
   MXUserRecLock *lock = MXUser_CreateRecLock("soundDummyTestLock", 1999);
   SoundStream *s = Create(b, kPlay48k, lock);
   ASSERT_TRUE(SoundLib_StartStream(s));
   SoundDummyStream *d = (SoundDummyStream *)s;
   EXPECT_EQ(d->highWater, 19200u);   /* 100 ms of 4-byte frames at 192000 bytes a second */
   EXPECT_EQ(d->periodUS, 10000u);

   /* The first period is pulled at once, then one a period. */
   FakeCore_AdvanceClock(0);
   FakeCore_AdvanceClock(25000);
   EXPECT_EQ(owner.dataTimes, (std::vector<uint64>{ 0, 10000, 20000 }));

   /* More than the high-water mark queued: every half period. */
   owner.queued = 19201;
   FakeCore_AdvanceClock(20000);   /* to 45000, which still hurries */
   owner.queued = 19200;
   FakeCore_AdvanceClock(20000);   /* to 65000 */
   EXPECT_EQ(owner.dataTimes,
             (std::vector<uint64>{ 0, 10000, 20000, 30000, 35000, 40000, 45000, 50000, 60000 }));
   EXPECT_EQ(owner.queryCount, owner.dataTimes.size());

   /* A stop removes the pump; the dummy wrote nothing. */
   SoundLib_StopStreamDrain(s);
   EXPECT_EQ(FakeCore_PollCallbackCount(), 0u);
   FakeCore_AdvanceClock(100000);
   EXPECT_EQ(owner.dataTimes.size(), 9u);
   SoundLib_DestroyBackend(b);
   MXUser_DestroyRecLock(lock);
   EXPECT_FALSE(PathExists(Prefix() + "000.wav"));
}

TEST_F(SoundDummyTest, RecordingHurriesBelowTheHighWaterMark)
{
   SoundBackend *b = SoundLib_CreateBackend(SOUNDLIB_API_DUMMY, NULL);
   SoundStream *s = Create(b, kRecord48k);
   owner.queued = 19199;
   ASSERT_TRUE(SoundLib_StartStream(s));
   FakeCore_AdvanceClock(10000);
   owner.queued = 19200;
   FakeCore_AdvanceClock(20000);
   EXPECT_EQ(owner.dataTimes, (std::vector<uint64>{ 0, 5000, 10000, 15000, 25000 }));
   /* Without a file the dummy records silence. */
   EXPECT_EQ(owner.received, std::string(5 * kPeriod, '\0'));
   SoundLib_DestroyBackend(b);
}

TEST_F(SoundDummyTest, TenSecondsMakeOneWaveFile)
{
   SoundBackend *b = SoundLib_CreateBackend(SOUNDLIB_API_FILE, Prefix().c_str());
   ASSERT_NE(b, nullptr);
   SoundStream *s = Create(b, kPlay48k);
   ASSERT_TRUE(SoundLib_StartStream(s));
   FakeCore_AdvanceClock(10000000 - 1);   /* 1000 periods of 10 ms */
   SoundLib_DestroyStream(s);

   std::string file = ReadFile(Prefix() + "000.wav");
   ASSERT_EQ(file.size(), 68u + 1920000u);
   EXPECT_EQ(file.substr(0, 68), ExpectedHeader(48000, 16, 16, 2, 1920000));
   EXPECT_EQ(file.substr(4, 4), std::string("\x3C\x4C\x1D\x00", 4));   /* 1920060 */
   EXPECT_TRUE(file.substr(68) == Pattern(0, 1920000));
   struct stat st;
   ASSERT_EQ(stat((Prefix() + "000.wav").c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0600u);

   EXPECT_EQ(SoxInfo("-c", Prefix() + "000.wav"), "2");
   EXPECT_EQ(SoxInfo("-r", Prefix() + "000.wav"), "48000");
   EXPECT_EQ(SoxInfo("-b", Prefix() + "000.wav"), "16");
   EXPECT_EQ(SoxInfo("-s", Prefix() + "000.wav"), "480000");   /* samples per channel */

   /* The next playback stream writes the next file; destroying the back end ends it. */
   SoundStream *next = Create(b, { 8000, 8, 8, 1, 1, 1 });
   ASSERT_TRUE(SoundLib_StartStream(next));
   FakeCore_AdvanceClock(0);
   SoundLib_DestroyBackend(b);
   file = ReadFile(Prefix() + "001.wav");
   EXPECT_EQ(file, ExpectedHeader(8000, 8, 8, 1, kPeriod) + Pattern(1920000, kPeriod));
   EXPECT_EQ(SoxInfo("-r", Prefix() + "001.wav"), "8000");
}

TEST_F(SoundDummyTest, DefaultNamesInTheCurrentDirectory)
{
   char *cwd = getcwd(NULL, 0);
   ASSERT_EQ(chdir(dir.Path().c_str()), 0);
   SoundBackend *b = SoundLib_CreateBackend(SOUNDLIB_API_FILE, NULL);
   SoundLib_DestroyStream(Create(b, kPlay48k));
   SoundLib_DestroyStream(Create(b, { 44100, 24, 24, 6, 1, 5 }));
   SoundLib_DestroyBackend(b);
   ASSERT_EQ(chdir(cwd), 0);
   free(cwd);

   EXPECT_EQ(ReadFile(dir.Path("AudioFile000.wav")), ExpectedHeader(48000, 16, 16, 2, 0));
   EXPECT_EQ(ReadFile(dir.Path("AudioFile001.wav")), ExpectedHeader(44100, 24, 24, 6, 0));
   EXPECT_EQ(SoxInfo("-c", dir.Path("AudioFile001.wav")), "6");
   EXPECT_EQ(SoxInfo("-b", dir.Path("AudioFile001.wav")), "24");
}

TEST_F(SoundDummyTest, LinksAreNotFollowed)
{
   std::string victim = dir.Path("victim");
   ASSERT_TRUE(WriteFile(victim, "keep me"));
   ASSERT_EQ(symlink(victim.c_str(), (Prefix() + "000.wav").c_str()), 0);
   ASSERT_EQ(symlink(victim.c_str(), (Prefix() + ".wav").c_str()), 0);

   SoundBackend *b = SoundLib_CreateBackend(SOUNDLIB_API_FILE, Prefix().c_str());
   SoundStream *play = Create(b, kPlay48k);
   SoundStream *rec = Create(b, kRecord48k);
   owner.queued = 19200;   /* neither stream hurries */
   ASSERT_TRUE(SoundLib_StartStream(play));
   ASSERT_TRUE(SoundLib_StartStream(rec));
   FakeCore_AdvanceClock(15000);
   SoundLib_DestroyBackend(b);

   /* Both streams ran without their files, and the link's target is untouched. */
   EXPECT_EQ(owner.dataTimes.size(), 4u);
   EXPECT_EQ(ReadFile(victim), "keep me");
   EXPECT_EQ(log.Matching("SOUNDLIB: OpenPlaybackFile: Cannot open").size(), 1u);
   EXPECT_EQ(log.Matching("SOUNDLIB: OpenRecordFile: Cannot open").size(), 1u);
}

TEST_F(SoundDummyTest, RecordingFromAFile)
{
   std::string pcm = Pattern(5, 5000);
   const struct {
      const char *name;
      std::string file;
      std::vector<uint64> takes;   /* per period; the last repeats */
      std::string want;
   } cases[] = {
      /* Another rate: refused, so the stream records silence. */
      {"44100 Hz", ExpectedHeader(44100, 16, 16, 2, 5000) + pcm, {kPeriod},
       std::string(4 * kPeriod, '\0')},
      {"24 bits", ExpectedHeader(48000, 24, 24, 2, 5000) + pcm, {kPeriod},
       std::string(4 * kPeriod, '\0')},
      {"short header", ExpectedHeader(48000, 16, 16, 2, 5000).substr(0, 40), {kPeriod},
       std::string(4 * kPeriod, '\0')},
      /* The data, then zeros at its end; the sizes in the header are not checked. */
      {"matching", ExpectedHeader(48000, 16, 16, 2, 0) + pcm, {kPeriod},
       pcm + std::string(4 * kPeriod - 5000, '\0')},
      /* An owner that takes part of a period reads the rest the next time. */
      {"partial", ExpectedHeader(48000, 16, 16, 2, 5000) + pcm, {1000, 0, 1900},
       pcm.substr(0, 1000) + pcm.substr(1000, 2 * 1900)},
      /* Nothing taken at the end of the file does not go back into it. */
      {"idle at end", ExpectedHeader(48000, 16, 16, 2, 5000) + pcm,
       {kPeriod, kPeriod, kPeriod, 0, 0, kPeriod},
       pcm + std::string(3 * kPeriod - 5000, '\0') + std::string(kPeriod, '\0')},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(WriteFile(Prefix() + ".wav", c.file));
      owner = Owner();
      SoundBackend *b = SoundLib_CreateBackend(SOUNDLIB_API_FILE, Prefix().c_str());
      SoundStream *s = Create(b, kRecord48k);
      owner.queued = 1u << 20;   /* not hungry: one period at a time */
      ASSERT_TRUE(SoundLib_StartStream(s));
      size_t periods = std::max<size_t>(c.takes.size(), 4);
      for (size_t i = 0; i < periods; i++) {
         owner.take = c.takes[std::min(i, c.takes.size() - 1)];
         FakeCore_AdvanceClock(i == 0 ? 0 : 10000);
      }
      EXPECT_EQ(owner.dataTimes.size(), periods);
      EXPECT_TRUE(owner.received == c.want) << owner.received.size() << " bytes";
      SoundLib_DestroyBackend(b);
      /* A recording file is only read. */
      EXPECT_EQ(ReadFile(Prefix() + ".wav"), c.file);
   }
   EXPECT_EQ(log.Matching("holds no audio of the stream's format").size(), 3u);
}

TEST_F(SoundDummyTest, AFullFileStopsGrowing)
{
   SoundBackend *b = SoundLib_CreateBackend(SOUNDLIB_API_FILE, Prefix().c_str());
   SoundStream *s = Create(b, kPlay48k);
   SoundDummyStream *d = (SoundDummyStream *)s;
   /* As if hours had been written: room for 100 more bytes. */
   d->dataBytes = SOUND_WAV_MAX_DATA - 100;
   ASSERT_TRUE(SoundLib_StartStream(s));
   FakeCore_AdvanceClock(20000);
   EXPECT_EQ(owner.dataTimes.size(), 3u);
   SoundLib_DestroyBackend(b);

   std::string file = ReadFile(Prefix() + "000.wav");
   ASSERT_EQ(file.size(), 68u + 100u);
   EXPECT_EQ(file.substr(0, 68), ExpectedHeader(48000, 16, 16, 2, SOUND_WAV_MAX_DATA));
   EXPECT_EQ(file.substr(4, 4), "\xFF\xFF\xFF\xFF");
   EXPECT_EQ(file.substr(68), Pattern(0, 100));
   EXPECT_EQ(log.Matching("is full; the rest of the stream is not written.\n").size(), 1u);
}

TEST_F(SoundDummyTest, FormatsAWaveHeaderCannotHold)
{
   SoundBackend *b = SoundLib_CreateBackend(SOUNDLIB_API_FILE, Prefix().c_str());
   /* 70000 channels overflow the header's 16-bit fields. */
   SoundStream *s = Create(b, { 8000, 8, 8, 70000, 1, 1 });
   ASSERT_TRUE(SoundLib_StartStream(s));
   FakeCore_AdvanceClock(0);
   SoundLib_DestroyBackend(b);
   EXPECT_EQ(owner.dataTimes.size(), 1u);
   EXPECT_FALSE(PathExists(Prefix() + "000.wav"));
   EXPECT_EQ(log.Matching("does not fit a WAVE file").size(), 1u);
}

using SoundDummyDeathTest = SoundDummyTest;

TEST_F(SoundDummyDeathTest, OtherDirectionsAreNotImplemented)
{
   SoundBackend *b = SoundLib_CreateBackend(SOUNDLIB_API_DUMMY, NULL);
   SoundFormat monitor = kPlay48k;
   monitor.direction = SOUND_DIRECTION_RECORD_MONITOR;
   SoundStream *s = NULL;
   EXPECT_EXIT(SoundLib_CreateSoundStream(b, &monitor, kPeriod, 2, OwnerCallback, &owner, &s),
               testing::ExitedWithCode(255), "NOT_IMPLEMENTED lib/soundlib/soundDummyBackend.cpp:");
   SoundLib_DestroyBackend(b);
}
