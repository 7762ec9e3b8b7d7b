/*
 * The replay file writer and the encoder's primitives: the header and the
 * device caps, compression, rotation of earlier files, the screens record,
 * buffering across flushes, size reports and write failures on small
 * tmpfs mounts. The device caps come from a test renderer's capability
 * record; the screens are the window builder's real screen list.
 */

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakeCore.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "kvrRecordOps.h"
#include "kvrRenderRecordInt.h"
#include "kvrRendererCaps.h"
#include "logCapture.h"
#include "pollLoop.h"
#include "recordTestUtil.h"
#include "posixTestUtil.h"
#include "preference.h"
#include "renderMainInt.h"
#include "replayReader.h"
#include "svga3dDevCaps.h"
#include "swb.h"
#include "swbInt.h"
#include "testFiles.h"

namespace {

// The newline is part of the text, because HeaderAndDevCaps compares whole log lines with these
// strings.
constexpr const char *openLine = "KVRRenderRecord: Opening RenderOps recording...\n";
constexpr const char *closeLine = "KVRRenderRecord: Closing RenderOps recording...\n";
constexpr const char *writeError = "KVRRenderRecord: Error writing kvr replay file.\n";

/* The capabilities of a GL-class test renderer. */
SVGA3dDeviceCaps
TestDevCaps()
{
   // Starting from zero makes every capability not set below read as absent. The function must
   // give the same answer on each call: the hook in SetUp and ExpectedStart each call it, and
   // their results are compared byte for byte.
   KVRRendererCaps caps = {};
   caps.has3D = 1;
   caps.maxPointSize = 63.0f;
   caps.maxTextureSize = 16384;
   caps.maxVolumeExtent = 2048;
   caps.maxAnisotropy = 16;
   caps.lineStipple = 1;
   caps.provokingVertex = 1;
   caps.maxConstantBuffers = 14;
   caps.sm41 = 1;
   caps.multisample2x = 1;
   caps.multisample4x = 1;
   caps.logicOps = 1;
   SVGA3dDeviceCaps dev;
   KVRCaps_ToDevCaps(&dev, &caps);
   return dev;
}

void
Put32(std::vector<uint8> *v, uint32 x)
{
   // The bytes go in as they lie in memory, so on a little-endian host 262 becomes 06 01 00 00.
   const uint8 *p = reinterpret_cast<const uint8 *>(&x);
   v->insert(v->end(), p, p + 4);
}

/* The bytes every file starts with: the header and ReplayDevCaps. */
std::vector<uint8>
ExpectedStart()
{
   SVGA3dDeviceCaps caps = TestDevCaps();
   // These are the words 0x27373842 and 16 in little-endian order, the same two that
   // RefusesBrokenStreams starts its streams with. The next words are a record head: 0 marks one
   // of the file's own records, and 3 is its type.
   std::vector<uint8> v = { 0x42, 0x38, 0x37, 0x27, 0x10, 0, 0, 0 };
   Put32(&v, 0);
   Put32(&v, 3);
   Put32(&v, 262);
   // Each index is written with its value, also where the value is zero. The start is therefore 8
   // + 8 + 4 + 262 * 8 = 2116 bytes long, and other tests use that size to find the first record
   // after it.
   for (uint32 i = 0; i < 262; i++) {
      Put32(&v, i);
      Put32(&v, SVGA3dCaps_GetValue(&caps, i));
   }
   return v;
}

// Runs the writer by itself, with no renderer installed. The tests run with the temporary
// directory as working directory, which is why they can open the replay files by their bare names.
class ReplayWriterTest : public RecordingFixture {
protected:
   ReplayWriterTest() : RecordingFixture("tessil-replay") {}

   void SetUp() override
   {
      ASSERT_NO_FATAL_FAILURE(StartCore(false));
      // Opening a recording writes the device caps, so the hook has to be in place before a test
      // body calls KVRRenderRecord_Open.
      fakeCore.hooks.getSVGA3dDevCaps = [](SVGA3dDeviceCaps *caps) {
         *caps = TestDevCaps();
      };
      kvrConfig.kvrReplay_useGzip = TRUE;
      kvrConfig.kvrReplay_aggressiveFlush = FALSE;
      ASSERT_NO_FATAL_FAILURE(StartWindows());
   }

   void TearDown() override
   {
      // The recording is closed before the parts under it are shut down, since a test may have
      // stopped at a failed assertion with the file still open. The configuration is global to the
      // process, so it is put back for the next test.
      KVRRenderRecord_Close();
      SWBScreen_DestroyAll();
      SWB_Exit();
      renderMainState.maxTextureSize = 0;
      KVRMemMgr_Exit();
      Preference_Exit();
      KVRLock_Exit();
      Poll_Shutdown();
      kvrConfig.kvrReplay_useGzip = TRUE;
      kvrConfig.kvrReplay_aggressiveFlush = FALSE;
      EXPECT_EQ(chdir(oldCwd.c_str()), 0);
   }

   static void DefineScreen(uint32 id, int32 x, int32 y, uint32 w, uint32 h)
   {
      SWBScreenInfo s;
      // Clearing the whole structure gives the fields that are not set below a known value. A
      // failed assertion here leaves this helper only; the calling test runs on.
      memset(&s, 0, sizeof s);
      s.id = id;
      s.x = x;
      s.y = y;
      s.width = w;
      s.height = h;
      ASSERT_NE(SWBScreen_Define(&s), nullptr);
   }

   /* The uncompressed stream of a file, checked by zlib and by gzip. */
   std::vector<uint8> Stream(const std::string &name, bool gzip = true)
   {
      std::vector<uint8> raw = ReplayReadFile(name);
      if (!gzip) {
         return raw;
      }
      // Two decoders must agree: ReplayInflate has to reach the end of the stream, and the gzip
      // program has to produce the same bytes and accept the trailer. The checks are EXPECT
      // because a function that returns a value cannot use ASSERT.
      std::vector<uint8> bytes;
      bool complete = false;
      EXPECT_EQ(ReplayInflate(raw, &bytes, &complete), "");
      EXPECT_TRUE(complete);
      int status = -1;
      std::string viaGzip = RunShell("gzip -dc " + name, &status);
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(viaGzip == std::string(bytes.begin(), bytes.end()));
      RunShell("gzip -t " + name, &status);
      EXPECT_EQ(status, 0);
      return bytes;
   }

   std::vector<ReplayRecord> Records(const std::vector<uint8> &bytes)
   {
      // ReplayRead answers with an empty string on success. A failure does not stop the test here,
      // so callers assert the number of records before they index into them.
      std::vector<ReplayRecord> records;
      EXPECT_EQ(ReplayRead(bytes, &records), "");
      return records;
   }
};

TEST_F(ReplayWriterTest, HeaderAndDevCaps)
{
   for (bool gzip : { false, true }) {
      SCOPED_TRACE(gzip ? "gzip" : "plain");
      kvrConfig.kvrReplay_useGzip = gzip;
      log.lines.clear();
      KVRRenderRecord_Open();
      EXPECT_EQ(kvrRenderRecordState.currentState, KVR_RECORD_STATE_OPEN);
      // Fence numbers start at 1 with each opened file. A current context of 0xFFFFFFFF means none
      // has been written, so the first draw must name its context. The flush callback stays null
      // because aggressive flushing is off.
      EXPECT_EQ(kvrRenderRecordState.fenceSequence, 1u);
      EXPECT_EQ(kvrRenderRecordState.writer.currentDXContext, 0xFFFFFFFFu);
      EXPECT_EQ(kvrRenderRecordState.writer.nesting, 0u);
      EXPECT_EQ(kvrRenderRecordState.writer.write, &KVRRenderRecordWrite);
      EXPECT_EQ(kvrRenderRecordState.writer.flush, nullptr);
      KVRRenderRecord_Close();
      EXPECT_EQ(kvrRenderRecordState.currentState, KVR_RECORD_STATE_CLOSED);
      EXPECT_EQ(log.Lines(), (std::vector<std::string>{ openLine, closeLine }));

      const char *name = gzip ? "kvr-replay.gz" : "kvr-replay";
      struct stat st;
      ASSERT_EQ(stat(name, &st), 0);
      // The recording is readable and writable by its owner alone. The mask drops the file type
      // bits that st_mode also holds.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      std::vector<uint8> bytes = Stream(name, gzip);
      EXPECT_TRUE(bytes == ExpectedStart());
      std::vector<ReplayRecord> records = Records(bytes);
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].b, uint32(ReplayDevCaps));

      if (gzip) {
         /* The file is one deflate of those bytes with the same settings. */
         std::vector<uint8> want(compressBound(bytes.size()) + 64);
         // A single Z_FINISH call ends the stream only if the output buffer is large enough. The
         // 64 bytes over compressBound leave room for the gzip wrapping.
         z_stream zs = {};
         // Window bits of 31 are 15, a 32 KiB window, plus 16, which asks zlib for a gzip wrapper.
         // The comparison below needs equal level, memory level and strategy on both sides, and no
         // flush in the middle of the stream, as each of these can change the compressed bytes.
         ASSERT_EQ(deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 9,
                                Z_DEFAULT_STRATEGY), Z_OK);
         zs.next_in = bytes.data();
         zs.avail_in = (uInt)bytes.size();
         zs.next_out = want.data();
         zs.avail_out = (uInt)want.size();
         ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
         want.resize(zs.total_out);
         deflateEnd(&zs);
         EXPECT_TRUE(ReplayReadFile(name) == want);
      }
   }
}

TEST_F(ReplayWriterTest, LinkAtTheNameIsNotFollowed)
{
   kvrConfig.kvrReplay_useGzip = FALSE;
   ASSERT_TRUE(WriteFile(dir.Path("target"), "keep"));
   /* A dangling link: rotation moves it away, creation makes a fresh file. */
   ASSERT_EQ(symlink("elsewhere", "kvr-replay"), 0);
   KVRRenderRecord_Open();
   KVRRenderRecord_Close();
   struct stat st;
   // lstat looks at the directory entry itself. With stat, a link left under this name would be
   // followed and the test could not tell it from a regular file.
   ASSERT_EQ(lstat("kvr-replay", &st), 0);
   EXPECT_TRUE(S_ISREG(st.st_mode));
   // Had the open gone through the dangling link, creation would have made this file.
   EXPECT_FALSE(PathExists(dir.Path("elsewhere")));
   ASSERT_EQ(lstat("kvr-replay-0", &st), 0);
   EXPECT_TRUE(S_ISLNK(st.st_mode));
   EXPECT_EQ(ReadFile(dir.Path("target")), "keep");
}

TEST_F(ReplayWriterTest, Rotation)
{
   KVRRenderRecord_Open();
   KVRRenderRecord_Close();
   KVRRenderRecord_Open();
   KVRRenderRecord_Close();
   EXPECT_TRUE(PathExists("kvr-replay-0.gz"));
   EXPECT_FALSE(PathExists("kvr-replay-1.gz"));
   EXPECT_TRUE(Stream("kvr-replay.gz") == ExpectedStart());
   EXPECT_TRUE(Stream("kvr-replay-0.gz") == ExpectedStart());

   /* With -0 to -7 present, -7 goes and each moves up one. */
   for (int n = 0; n < 8; n++) {
      // The contents are plain text and not replay data, so each file can be recognised after the
      // move. This also overwrites the -0 file left by the first half of the test.
      ASSERT_TRUE(WriteFile(dir.Path("kvr-replay-" + std::to_string(n) + ".gz"),
                            "copy " + std::to_string(n)));
   }
   ASSERT_TRUE(WriteFile(dir.Path("kvr-replay.gz"), "newest"));
   KVRRenderRecord_Open();
   KVRRenderRecord_Close();
   EXPECT_EQ(ReadFile(dir.Path("kvr-replay-0.gz")), "newest");
   // After one open, -1 holds "copy 0" and -7 holds "copy 6". The text "copy 7" is gone, and no -8
   // appears.
   for (int n = 1; n < 8; n++) {
      EXPECT_EQ(ReadFile(dir.Path("kvr-replay-" + std::to_string(n) + ".gz")),
                "copy " + std::to_string(n - 1));
   }
   EXPECT_FALSE(PathExists("kvr-replay-8.gz"));

   // The uncompressed name has a series of its own. Although the gzip series is full, the plain
   // file moves to -0.
   kvrConfig.kvrReplay_useGzip = FALSE;
   ASSERT_TRUE(WriteFile(dir.Path("kvr-replay"), "plain"));
   KVRRenderRecord_Open();
   KVRRenderRecord_Close();
   EXPECT_EQ(ReadFile(dir.Path("kvr-replay-0")), "plain");
   EXPECT_TRUE(Stream("kvr-replay", false) == ExpectedStart());
}

TEST_F(ReplayWriterTest, Screens)
{
   kvrConfig.kvrReplay_useGzip = FALSE;
   KVRRenderRecord_Open();
   KVRRenderRecordWriteScreens();
   // Screen 3 is defined before screen 1, yet the record must list 1 first, so the order of
   // definition is not the order in the file.
   DefineScreen(3, 1024, -10, 640, 480);
   DefineScreen(1, 0, 0, 1024, 768);
   KVRRenderRecordWriteScreens();
   KVRRenderRecordWriteTimestamp();
   KVRRenderRecord_Close();

   std::vector<uint8> bytes = Stream("kvr-replay", false);
   std::vector<ReplayRecord> records = Records(bytes);
   ASSERT_EQ(records.size(), 4u);
   const size_t start = ExpectedStart().size();
   /* No screen: the two header words and a count of 0. */
   std::vector<uint8> empty(bytes.begin() + start, bytes.begin() + start + 12);
   EXPECT_TRUE(empty == std::vector<uint8>(12, 0));
   const ReplayRecord &two = records[2];
   EXPECT_EQ(two.b, uint32(ReplayScreens));
   // A count is followed by five words for each screen: id, width, height, x and y. Two screens
   // make 4 + 2 * 20 = 44 bytes, and the negative y is stored as its 32-bit two's complement.
   ASSERT_EQ(two.body.size(), 4u + 2 * 20);
   const uint32 want[] = { 2, 1, 1024, 768, 0, 0, 3, 640, 480, 1024, uint32(-10) };
   for (size_t i = 0; i < 11; i++) {
      EXPECT_EQ(two.Word(i), want[i]) << i;
   }
   EXPECT_EQ(records[3].b, uint32(ReplayTimestamp));
   EXPECT_LT(records[3].Quad(0), 60ull * 1000 * 1000);
}

TEST_F(ReplayWriterTest, LargeRecordCrossesTheBuffer)
{
   for (bool gzip : { false, true }) {
      SCOPED_TRACE(gzip ? "gzip" : "plain");
      kvrConfig.kvrReplay_useGzip = gzip;
      KVRRenderRecord_Open();
      const size_t start = ExpectedStart().size();
      /* A 300 KiB upload: 48-byte header, then the pixels. */
      std::vector<uint8> pixels(300 * 1024);
      // The term i * 7 alone repeats every 256 bytes, so a block written at the wrong multiple of
      // 256 would go unnoticed. Adding i >> 11 changes the pattern every 2048 bytes.
      for (size_t i = 0; i < pixels.size(); i++) {
         pixels[i] = uint8(i * 7 + (i >> 11));
      }
      // The sizes have to fit together for the reader to find the end of the record: 640 pixels of
      // 4 bytes give a pitch of 2560, and 120 rows give 307200 bytes, which is the 300 KiB of
      // pixels.
      const uint32 head[12] = { 5, 0, 0, 0, 0, 0, 0, 640, 120, 1, 2560,
                                uint32(pixels.size()) };
      KVRRenderRecordWriteHeader(ReplaySurfaceUpload);
      KVRRenderRecordWrite(head, sizeof head);
      uint64 before = kvrReplayWriter.total;
      KVRRenderRecordWrite(pixels.data(), uint32(pixels.size()));
      /* Two flushes during the write, the rest still buffered. */
      const uint64 all = start + 8 + sizeof head + pixels.size();
      EXPECT_EQ(kvrReplayWriter.used, all - 2 * KVR_REPLAY_BUFFER_SIZE);
      // The total counts bytes as they reach the file. Without compression that is exactly two
      // buffers; with gzip the number depends on zlib, so the test asks only that it grew.
      if (!gzip) {
         EXPECT_EQ(kvrReplayWriter.total, 2 * KVR_REPLAY_BUFFER_SIZE);
      }
      EXPECT_GT(kvrReplayWriter.total, before);
      KVRRenderRecord_Close();

      std::vector<uint8> bytes = Stream(gzip ? "kvr-replay.gz" : "kvr-replay", gzip);
      ASSERT_EQ(bytes.size(), all);
      std::vector<ReplayRecord> records = Records(bytes);
      ASSERT_EQ(records.size(), 2u);
      EXPECT_EQ(records[1].b, uint32(ReplaySurfaceUpload));
      EXPECT_TRUE(std::vector<uint8>(records[1].body.begin() + 48, records[1].body.end()) ==
                  pixels);
   }
}

TEST_F(ReplayWriterTest, AggressiveFlushLeavesWholeRecords)
{
   kvrConfig.kvrReplay_aggressiveFlush = TRUE;
   KVRRenderRecord_Open();
   EXPECT_EQ(kvrRenderRecordState.writer.flush, &KVRRenderRecordFlushIfAggressive);
   auto check = [&](size_t wantRecords) {
      std::vector<uint8> bytes;
      // Starts as true so that the check below fails unless ReplayInflate reports the stream as
      // unfinished. The file is read while still open, before the close has written the end of the
      // gzip stream.
      bool complete = true;
      ASSERT_EQ(ReplayInflate(ReplayReadFile("kvr-replay.gz"), &bytes, &complete), "");
      EXPECT_FALSE(complete);
      std::vector<ReplayRecord> records;
      ASSERT_EQ(ReplayRead(bytes, &records), "");
      EXPECT_EQ(records.size(), wantRecords);
   };
   check(1);
   KVRRenderRecordWriteScreens();
   check(2);
   DefineScreen(0, 0, 0, 800, 600);
   KVRRenderRecordWriteScreens();
   check(3);
   const uint32 body[2] = { 1, 2 };
   // This record comes from the encoder, which reaches the file through the writer's write and
   // flush callbacks.
   KVRRecordOpsEmit(&kvrRenderRecordState.writer, 1152, body, sizeof body);
   check(4);
   KVRRenderRecordWriteTimestamp();
   check(5);
   KVRRenderRecord_Close();
   EXPECT_EQ(Records(Stream("kvr-replay.gz")).size(), 5u);
}

TEST_F(ReplayWriterTest, SizeReports)
{
   kvrConfig.kvrReplay_useGzip = FALSE;
   KVRRenderRecord_Open();
   /* Through real writes: one report at 1 MiB. */
   std::vector<uint8> chunk(64 * 1024, 0x11);
   KVRRenderRecordWriteHeader(ReplayAnnotate);
   // This is 1.5 MiB, written as 24 chunks of 64 KiB. It passes the 1 MiB mark and stays below 2
   // MiB, hence the single report.
   const uint32 length = 3 * 1024 * 1024 / 2;
   KVRRenderRecordWrite(&length, 4);
   for (uint32 done = 0; done < length; done += uint32(chunk.size())) {
      KVRRenderRecordWrite(chunk.data(), std::min<uint32>(length - done, uint32(chunk.size())));
   }
   KVRRenderRecordFlush();
   EXPECT_EQ(log.Matching("Recorded"),
             (std::vector<std::string>{ "KVRRenderRecord: Recorded 1 MB to disk.\n" }));
   EXPECT_EQ(kvrReplayWriter.threshold, 2ull << 20);

   /* One flush from 0.9 MiB to past 3 MiB: one report, the threshold to 2 MiB only. */
   log.lines.clear();
   // The counters are set by hand to avoid writing megabytes. A flush reports at most once and
   // moves the threshold one step, so a total of about 3 MiB needs two flushes to get from 1 over
   // 2 to 4 MiB, and the third flush is silent.
   kvrReplayWriter.total = 3 * (1ull << 20) + 1000;
   kvrReplayWriter.threshold = 1ull << 20;
   KVRRenderRecordWrite(chunk.data(), 16);
   KVRRenderRecordFlush();
   EXPECT_EQ(log.Matching("Recorded").size(), 1u);
   EXPECT_EQ(kvrReplayWriter.threshold, 2ull << 20);
   KVRRenderRecordWrite(chunk.data(), 16);
   KVRRenderRecordFlush();
   EXPECT_EQ(log.Matching("Recorded").size(), 2u);
   EXPECT_EQ(kvrReplayWriter.threshold, 4ull << 20);
   KVRRenderRecordWrite(chunk.data(), 16);
   KVRRenderRecordFlush();
   EXPECT_EQ(log.Matching("Recorded").size(), 2u);
   /* An empty buffer flushes nothing and reports nothing. */
   kvrReplayWriter.total = 100ull << 20;
   KVRRenderRecordFlush();
   EXPECT_EQ(log.Matching("Recorded").size(), 2u);
   kvrReplayWriter.total = 0;
   KVRRenderRecord_Close();

   /* The threshold steps: doubling to 1 GiB, then every 512 MiB. */
   const uint64 MiB = 1ull << 20;
   // Each pair is a threshold and the one after it. At 1024 MiB the rule changes: doubling would
   // give 2048, while the fixed step gives 1536.
   const uint64 steps[][2] = {
      { 1 * MiB, 2 * MiB }, { 2 * MiB, 4 * MiB }, { 4 * MiB, 8 * MiB },
      { 256 * MiB, 512 * MiB }, { 512 * MiB, 1024 * MiB },
      { 1024 * MiB, 1536 * MiB }, { 1536 * MiB, 2048 * MiB },
      { 4096 * MiB, 4608 * MiB },
   };
   for (const auto &s : steps) {
      EXPECT_EQ(KVRRenderRecordNextThreshold(s[0]), s[1]) << (s[0] >> 20);
   }
}

/* A small tmpfs as the working directory in a private mount namespace. */
std::string
MountSmallTmpfs(const std::string &where, const char *options, bool readOnly)
{
   // The mount must stay in a namespace of its own, so this belongs in a child process. An empty
   // string means success; any other text says which step failed.
   std::string err = PrivateMountNamespace();
   if (!err.empty()) {
      return err;
   }
   // The result is not looked at because the directory may exist already: FullFileSystem comes
   // here twice with the same path, and the first child leaves the directory behind. A real
   // failure shows up in the mount.
   mkdir(where.c_str(), 0700);
   if (mount("tessil-replay", where.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0,
             options) != 0) {
      return std::string("mount: ") + strerror(errno);
   }
   // The writer creates its file by a relative name, so the mount has an effect only once it is
   // the working directory.
   return chdir(where.c_str()) == 0 ? "" : "chdir";
}

TEST_F(ReplayWriterTest, ReadOnlyDirectory)
{
   SKIP_WITHOUT_MOUNT_NAMESPACE();
   std::string where = dir.Path("ro");
   // The mount, the changed directory and the changed recording state all end with the child. The
   // parent gets back a string, which is empty when every check held.
   std::string result = RunInChild([&]() -> std::string {
      CHILD_CHECK(MountSmallTmpfs(where, "size=64k", true).empty(), "mount");
      log.lines.clear();
      KVRRenderRecord_Open();
      CHILD_CHECK(kvrRenderRecordState.currentState == KVR_RECORD_STATE_CLOSED, "state");
      CHILD_CHECK(!kvrReplayWriter.open, "open");
      /* Rotation complains too; the writer says one thing. */
      std::vector<std::string> lines = log.Matching("KVRRenderRecord");
      CHILD_CHECK(lines.size() == 1, "one line: " + log.All());
      CHILD_CHECK(lines[0] == "KVRRenderRecord: Cannot create the replay file "
                              "\"kvr-replay.gz\": Read-only file system\n",
                  lines[0]);
      /* Nothing was written; a later request tries again. */
      KVRRenderRecordWriteScreens();
      KVRRenderRecord_Close();
      CHILD_CHECK(log.Matching("KVRRenderRecord").size() == 1, "more lines");
      KVRRenderRecord_Open();
      // A failed open is not remembered: the second request tries the file again and logs its own
      // line.
      CHILD_CHECK(log.Matching("KVRRenderRecord: Cannot create").size() == 2, "no second try");
      CHILD_CHECK(kvrRenderRecordState.currentState == KVR_RECORD_STATE_CLOSED, "state");
      return "";
   });
   EXPECT_EQ(result, "");
}

TEST_F(ReplayWriterTest, FullFileSystem)
{
   SKIP_WITHOUT_MOUNT_NAMESPACE();
   std::string where = dir.Path("full");
   for (bool gzip : { false, true }) {
      SCOPED_TRACE(gzip ? "gzip" : "plain");
      std::string result = RunInChild([&]() -> std::string {
         CHILD_CHECK(MountSmallTmpfs(where, "size=256k", false).empty(), "mount");
         kvrConfig.kvrReplay_useGzip = gzip;
         log.lines.clear();
         KVRRenderRecord_Open();
         CHILD_CHECK(kvrRenderRecordState.currentState == KVR_RECORD_STATE_OPEN, "open");
         /* Incompressible bytes well past the mount's size. */
         std::vector<uint8> noise(64 * 1024);
         // A fixed seed gives the same bytes on each run. The top byte is used because the low
         // bits of such a generator repeat after a short period.
         uint32 x = 12345;
         for (uint8 &b : noise) {
            x = x * 1103515245 + 12345;
            b = uint8(x >> 24);
         }
         KVRRenderRecordWriteHeader(ReplayAnnotate);
         // Sixteen blocks of 64 KiB make 1 MiB for a mount of 256 KiB. The blocks are identical,
         // but deflate looks back 32 KiB at most, so gzip cannot shrink the repeats and also fills
         // the mount.
         const uint32 length = 16 * uint32(noise.size());
         KVRRenderRecordWrite(&length, 4);
         for (int i = 0; i < 16; i++) {
            KVRRenderRecordWrite(noise.data(), uint32(noise.size()));
         }
         KVRRenderRecordFlush();
         // Taken before the timestamp and the close. Comparing it with the final file size shows
         // that neither of them added bytes after the write error.
         const uint64 total = kvrReplayWriter.total;
         KVRRenderRecordWriteTimestamp();
         KVRRenderRecord_Close();
         CHILD_CHECK(kvrRenderRecordState.currentState == KVR_RECORD_STATE_CLOSED, "closed");
         CHILD_CHECK(!log.Matching(writeError).empty(), "no write error");
         CHILD_CHECK(!log.Matching(closeLine).empty(), "no close line");
         struct stat st;
         CHILD_CHECK(stat(gzip ? "kvr-replay.gz" : "kvr-replay", &st) == 0, "stat");
         /* Only the bytes that reached the disk were counted. */
         CHILD_CHECK(uint64(st.st_size) == total, "total " + std::to_string(total) +
                     " size " + std::to_string(st.st_size));
         CHILD_CHECK(total <= 256 * 1024, "total past the mount");
         return "";
      });
      EXPECT_EQ(result, "");
   }
}

/* The encoder's primitives on a writer that keeps what it is given. */
std::vector<uint8> primBytes;
// The encoder's callbacks take no context argument, so what they collect has to live outside the
// test. Each test that uses them clears it first.
int primFlushes;

void
PrimWrite(const void *bytes, uint32 length)
{
   const uint8 *p = static_cast<const uint8 *>(bytes);
   primBytes.insert(primBytes.end(), p, p + length);
}

void
PrimFlush(void)
{
   primFlushes++;
}

std::vector<uint32>
PrimWords()
{
   // Bytes after the last whole word are dropped. Copying with memcpy avoids reading the byte
   // buffer through a word pointer.
   std::vector<uint32> w(primBytes.size() / 4);
   memcpy(w.data(), primBytes.data(), w.size() * 4);
   return w;
}

TEST(RecordOps, Primitives)
{
   primBytes.clear();
   primFlushes = 0;
   KVRRecordOpsWriter writer;
   // Filling the writer with a pattern shows that KVRRecordOps_Init sets the fields itself and
   // does not rely on cleared memory.
   memset(&writer, 0xCC, sizeof writer);
   KVRRecordOpsCallbacks callbacks = { PrimWrite, PrimFlush };
   KVRRecordOps_Init(&writer, &callbacks);
   EXPECT_EQ(writer.currentDXContext, 0xFFFFFFFFu);
   EXPECT_EQ(writer.nesting, 0u);

   const uint32 body[3] = { 7, 8, 9 };
   KVRRecordOpsEmit(&writer, 1253, body, sizeof body);
   // A command record is its id, the body length in words and the body: 12 bytes give a length of
   // 3.
   EXPECT_EQ(PrimWords(), (std::vector<uint32>{ 1253, 3, 7, 8, 9 }));
   EXPECT_EQ(primFlushes, 1);

   /* Inside a compound record nothing flushes. */
   primBytes.clear();
   writer.nesting = 1;
   KVRRecordOpsEmit(&writer, 1041, body, 4);
   KVRRecordOpsFlushRecord(&writer);
   EXPECT_EQ(PrimWords(), (std::vector<uint32>{ 1041, 1, 7 }));
   EXPECT_EQ(primFlushes, 1);
   writer.nesting = 0;

   primBytes.clear();
   // Setting the context writes a record of the file's own and remembers the value, but does not
   // flush. The command that follows it does that.
   KVRRecordOpsSetDXContext(&writer, 42);
   EXPECT_EQ(PrimWords(), (std::vector<uint32>{ 0, 15, 42 }));
   EXPECT_EQ(writer.currentDXContext, 42u);
   EXPECT_EQ(primFlushes, 1);

   primBytes.clear();
   // This writes only the two head words. The caller adds the body through the write callback and
   // then calls KVRRecordOpsFlushRecord, so that a flush does not fall between head and body.
   KVRRecordOpsEmitPrivate(&writer, ReplayZeroSurface);
   writer.write(&body[0], 4);
   EXPECT_EQ(primFlushes, 1);
   KVRRecordOpsFlushRecord(&writer);
   EXPECT_EQ(PrimWords(), (std::vector<uint32>{ 0, 50, 7 }));
   EXPECT_EQ(primFlushes, 2);
   std::vector<ReplayRecord> records;
   // The false tells the reader that these bytes do not begin with the file header.
   EXPECT_EQ(ReplayRead(primBytes, &records, false), "");
   ASSERT_EQ(records.size(), 1u);

   /* Without a flush callback nothing flushes. */
   KVRRecordOpsCallbacks noFlush = { PrimWrite, nullptr };
   KVRRecordOps_Init(&writer, &noFlush);
   KVRRecordOpsEmit(&writer, 1253, body, sizeof body);
   EXPECT_EQ(primFlushes, 2);
   KVRRecordOps_Exit(&writer);
}

TEST(ReplayReader, RefusesBrokenStreams)
{
   auto words = [](std::vector<uint32> w) {
      std::vector<uint8> v(w.size() * 4);
      memcpy(v.data(), w.data(), v.size());
      return v;
   };
   struct Row {
      std::vector<uint32> stream;
      const char *error;   /* "" when it reads */
   };
   // Offsets count bytes from the start of the stream. The two header words take 8, so the first
   // record is at 8; a 1152 record with two body words takes 16 more, which puts the next head at
   // 24.
   const Row rows[] = {
      { { 0x27373842, 16 }, "" },
      { { 0x27373842, 15 }, "bad header" },
      { { 0x27373842, 16, 0, 5, 1, 0 }, "" },
      { { 0x27373842, 16, 0, 5, 1 }, "a record cut short at offset 8" },
      { { 0x27373842, 16, 0, 1 }, "record type 1 never written at offset 8" },
      { { 0x27373842, 16, 0, 25, 0 }, "record type 25 never written at offset 8" },
      { { 0x27373842, 16, 0, 49, 0 }, "record type 49 never written at offset 8" },
      { { 0x27373842, 16, 1040, 0 }, "command id 1040 never written at offset 8" },
      { { 0x27373842, 16, 1152, 2, 1 }, "a record cut short at offset 8" },
      { { 0x27373842, 16, 1152, 2, 1, 2, 0 }, "a record head cut short at offset 24" },
      { { 0x27373842, 16, 0, 16, 1, 9, 3, 0 }, "a record cut short at offset 8" },
      { { 0x27373842, 16, 0, 33, 9, 0, 0 }, "a result of query 9 that was never defined at offset 8" },
   };
   for (const Row &row : rows) {
      std::vector<ReplayRecord> records;
      EXPECT_EQ(ReplayRead(words(row.stream), &records), row.error);
   }

   /* A query's result is as long as its type's result. */
   std::vector<uint32> s = { 0x27373842, 16, 0, 16, 1, 9, 3, 0 };
   // The 22 added words are 88 bytes, the room the definition of a type 3 query keeps for its
   // result. The same four body words without that room are refused as cut short in the table
   // above.
   s.resize(s.size() + 22, 0);
   s.insert(s.end(), { 0, 33, 9 });
   // The result record names query 9 and then carries the same 88 bytes. The reader can only know
   // this length from the definition it read earlier.
   s.resize(s.size() + 22, 0);
   std::vector<ReplayRecord> records;
   EXPECT_EQ(ReplayRead(words(s), &records), "");
   ASSERT_EQ(records.size(), 2u);
   EXPECT_EQ(records[1].body.size(), 4u + 88);
}

}  // namespace
