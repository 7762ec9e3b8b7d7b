/*
 * The VNC client: its event queue and error paths with the fake core, and
 * its connections against real servers on loopback: the scripted RFB
 * server, Xvnc with and without VNC authentication, x11vnc with a
 * password on Xvfb, and stunnel in front of the scripted server.
 */

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <math.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "asyncsocket.h"
#include "audioTestUtil.h"
#include "decodeHarness.h"
#include "fakeCore.h"
#include "kvncClient.h"
#include "kvncClientInt.h"
#include "kvncDecode.h"
#include "kvr.h"
#include "kvrInputState.h"
#include "logCapture.h"
#include "msg.h"
#include "peers.h"
#include "pollLoop.h"
#include "posixTestUtil.h"
#include "preference.h"
#include "rfbScript.h"
#include "screenStack.h"
#include "swb.h"
#include "swbCursor.h"
#include "ssl.h"
#include "sslVerify.h"
#include "testFiles.h"
#include "xvfbServer.h"

namespace {

int connectedCount;

void
OnConnected(const char *cookie)
{
   (void)cookie;
   connectedCount++;
}


void
RecordPost(MsgSeverity severity, const char *msgID, const char *message)
{
   (void)message;
   FakeCore_Record("Msg_Post(%u,%s)", severity, msgID);
}


int64
NowMs()
{
   return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}


std::string
Hex(const Bytes &b)
{
   return RfbScriptHex(b);
}


class ClientTest : public testing::Test {
protected:
   /* Settings read into the configuration record before power-on. */
   virtual std::vector<std::string> Settings() { return {}; }
   /* The running renderer's largest surface. */
   virtual uint32 MaxTextureSize() { return 16384; }

   void SetUp() override
   {
      dir = MakeTempDir();
      /* Played audio goes to WAV files in the test's directory, never to a device. */
      std::vector<std::string> settings = { "sound.backendType=file",
                                            "sound.fileName=" + dir + "/AudioFile" };
      for (const std::string &s : Settings()) {
         settings.push_back(s);
      }
      DecodeTestSetUp(settings);
      FakeCore_Reset();
      KVRLock_Init();
      KVRMsg_Init();
      ASSERT_TRUE(screens.Start(MaxTextureSize()));
      PollDefault_Install();
      SSL_InitDefault();
      MsgCallbackTable table{};
      table.post = RecordPost;
      Msg_InstallCallbacks(&table);
      ASSERT_TRUE(capture.AttachAlone());
      Log_SetModuleLevel(LOG_MODULE_KVNC, LOG_LEVEL_DEBUG_15);
      connectedCount = 0;
      ASSERT_TRUE(KVNCClient_PowerOn());
   }

   void TearDown() override
   {
      if (HasFailure()) {
         for (const std::string &line : capture.Lines()) {
            fprintf(stderr, "%s", line.c_str());
         }
      }
      KVRLock_AcquireGL();
      KVRLock_Acquire();
      KVNCClient_PowerOff();
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
      KVRLock_ReleaseGL();
      RunFor(50);
      screens.Stop();
      KVRMsg_Exit();
      Poll_Shutdown();
      KVRLock_Exit();
      RemoveTree(dir);
   }

   static std::string MakeTempDir()
   {
      const char *tmp = getenv("TMPDIR");
      std::string base = std::string(tmp != NULL ? tmp : "/tmp") + "/vncclient-XXXXXX";
      std::vector<char> buf(base.begin(), base.end());
      buf.push_back('\0');
      return mkdtemp(buf.data()) != NULL ? std::string(buf.data()) : std::string();
   }

   /*
    * Runs the poll loop until done() or the time is up; the default bound
    * leaves room for a peer on a loaded machine.
    */
   static bool RunUntil(const std::function<bool()> &done, int64 limitMs = 60000)
   {
      int64 end = NowMs() + limitMs;
      while (!done()) {
         if (NowMs() > end) {
            return false;
         }
         Poll_RunLoopTimed(FALSE, NULL, 0, 10000);
      }
      return true;
   }

   static void RunFor(int64 ms)
   {
      int64 end = NowMs() + ms;
      RunUntil([&] { return NowMs() > end; }, ms + 1000);
   }

   bool Logged(const std::string &text) { return !capture.Matching(text).empty(); }

   /* Powers the client off and on again, as between two sessions. */
   static void PowerCycle()
   {
      KVRLock_AcquireGL();
      KVRLock_Acquire();
      KVNCClient_PowerOff();
      KVNCClient_PowerOn();
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
      KVRLock_ReleaseGL();
   }

   static bool ExitRequested() { return FakeCore_CountCalls("KVRRoleMain_RequestExit") > 0; }

   /* Posts what the client queued for the user. */
   static void FlushMessages() { KVRMsg_Flush(); }

   /* Writes a script for the scripted server and starts it; answers its port. */
   int StartScript(PeerProcess &server, const std::vector<std::string> &steps)
   {
      std::string path = dir + "/script" + std::to_string(++scripts);
      std::string text;
      for (const std::string &s : steps) {
         text += s + "\n";
      }
      if (!WriteFile(path, text)) {
         return -1;
      }
      if (!server.Start({ "/usr/bin/python3", TESSIL_SOURCE_DIR "/tests/vnc/rfbServer.py",
                          path },
                        true)) {
         return -1;
      }
      return atoi(server.FirstLine().c_str());
   }

   /* The steps of a 3.8 handshake with security None up to ServerInit. */
   static std::vector<std::string> NoneHandshake(uint32 w = 64, uint32 h = 48)
   {
      return RfbScriptNoneHandshake(ServerInit(w, h, "scripted"));
   }

   LogCapture capture{"capture", LOG_LEVEL_DEBUG_15};
   ScreenStack screens;
   std::string dir;
   int scripts = 0;
};


TEST_F(ClientTest, QueueLimits)
{
   /* Without a connection every event waits; the 501st is one too many. */
   for (int i = 0; i < 500; i++) {
      KVNCClient_SendKeyEvent(0x1E, i % 2 == 0);
   }
   EXPECT_FALSE(ExitRequested());
   KVNCClient_SendKeyEvent(0x1E, TRUE);
   EXPECT_TRUE(Logged("KVNCClient: Maximum event queue size exceeded.\n"));
   EXPECT_TRUE(Logged("KVNCClient: protocol error: (5) Internal error\n"));
   EXPECT_EQ(FakeCore_CountCalls("KVRRoleMain_RequestExit()"), 1u);

   /* The queue was emptied: a selection just under 1 MiB fits, any event after it does not. */
   std::string big(1048576 - 48, 's');
   KVNCClient_SendSelection(big.data(), (uint32)big.size());
   EXPECT_EQ(FakeCore_CountCalls("KVRRoleMain_RequestExit()"), 1u);
   KVNCClient_SendUngrab();
   EXPECT_EQ(FakeCore_CountCalls("KVRRoleMain_RequestExit()"), 2u);
   EXPECT_TRUE(Logged("KVNCClient: handledErrorCount=1\n"));

   /* Only the first error reaches the user. */
   FlushMessages();
   EXPECT_EQ(FakeCore_CountCalls("Msg_Post(3,msg.kvr.vncClientProtocolError)"), 1u);

   /* An empty selection sends and queues nothing. */
   KVNCClient_SendSelection("", 0);
   EXPECT_TRUE(Logged("KVNCClient: selection empty, nothing to send\n"));
}


TEST_F(ClientTest, SocketErrors)
{
   struct Case {
      int error;
      int32 reported;
   } cases[] = { { ASOCK_ERR_REMOTE_DISCONNECT, 1 }, { 19, 2 }, { 20, 3 } };
   for (const Case &c : cases) {
      FakeCore_ClearCalls();
      KVNCClientSocketError(c.error, NULL, NULL);
      KVNCClientSocketError(ASOCK_ERR_GENERIC, NULL, NULL);
      EXPECT_TRUE(Logged("KVNCClient: Dropping VNC socket error due to prior unresolved "
                         "error.\n"));
      EXPECT_EQ(FakeCore_CountCalls("KVRControlMgr_NotifyRKVRDisconnected"), 1u);
      EXPECT_EQ(FakeCore_CountCalls("KVRControlMgr_NotifyRKVRDisconnected(" +
                                    std::to_string(c.error) + ")"), 1u);
      ASSERT_TRUE(RunUntil([] { return FakeCore_CountCalls("KVRRoleMain_Disconnected") > 0; }));
      EXPECT_EQ(FakeCore_CountCalls("KVRRoleMain_Disconnected(" + std::to_string(c.reported) +
                                    ")"), 1u);
   }
   EXPECT_TRUE(Logged("KVNCClient: socket closed (EOF)\n"));
   EXPECT_TRUE(Logged("KVNCClient: received socket error but vncClient.asock is NULL\n"));
}


/*
 * Input given while connecting is sent, in order, once the first update
 * has been answered; ServerInit runs the connected callback once.
 */
TEST_F(ClientTest, ScriptedServerGetsQueuedInputInOrder)
{
   PeerProcess server;
   std::string record = dir + "/received";
   std::vector<std::string> steps = NoneHandshake();
   steps.push_back("[\"send\", \"00000000\"]");   /* an update without rectangles */
   steps.push_back("[\"record\", \"" + record + "\"]");
   int port = StartScript(server, steps);
   ASSERT_GT(port, 0);

   ASSERT_TRUE(KVNCClient_ConnectVNC("127.0.0.1", (uint32)port, NULL, OnConnected));
   KVRLock_Acquire();
   KVNCClient_SendKeyEvent(0x1E, TRUE);
   KVNCClient_SendKeyEvent(0x1E, FALSE);
   KVRPointerEvent p{};
   p.absolute = 1;
   p.x = 10;
   p.y = 20;
   p.buttons = 1;
   KVNCClient_SendPointerEvent(&p);
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);

   ASSERT_TRUE(RunUntil([] { return connectedCount > 0; }));
   RunFor(300);
   EXPECT_EQ(connectedCount, 1);
   EXPECT_FALSE(ExitRequested());
   EXPECT_EQ(FakeCore_CountCalls("KVRCursorPosition_SetGuestCursorPos(10,20,-1)"), 1u);

   KVRLock_Acquire();
   KVNCClient_SendKeyEvent(0x30, TRUE);   /* b, sent at once now */
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   const std::string last("\x04\x01\0\0\0\0\0b", 8);
   ASSERT_TRUE(RunUntil([&] {
      std::string so = ReadFile(record);
      return so.size() >= last.size() && so.compare(so.size() - last.size(), last.size(),
                                                    last) == 0;
   }));
   std::string got = ReadFile(record);
   ASSERT_GE(got.size(), 4u);
   Bytes b(got.begin(), got.end());
   size_t pos = 0;
   ASSERT_EQ(b[pos], 2);   /* SetEncodings */
   pos += 4 + 4 * KVNCGet16(&b[pos + 2]);
   const Bytes expected[] = {
      { 3, 0, 0, 0, 0, 0, 0, 64, 0, 48 },   /* the full request */
      { 3, 1, 0, 0, 0, 0, 0, 64, 0, 48 },   /* the answer to the first update */
      { 4, 1, 0, 0, 0, 0, 0, 'a' },
      { 4, 0, 0, 0, 0, 0, 0, 'a' },
      { 5, 1, 0, 10, 0, 20 },
      { 4, 1, 0, 0, 0, 0, 0, 'b' },
   };
   for (const Bytes &e : expected) {
      ASSERT_LE(pos + e.size(), b.size());
      EXPECT_EQ(Bytes(b.begin() + pos, b.begin() + pos + e.size()), e) << Hex(e);
      pos += e.size();
   }
   EXPECT_EQ(pos, b.size());
}


/* The first screen as the connection is reported, 0 x 0 without one. */
uint32 reportedWidth, reportedHeight;

void
OnConnectedRecordScreen(const char *cookie)
{
   OnConnected(cookie);
   const SWBScreenInfo *s = SWBScreen_Get(0);
   reportedWidth = s != NULL ? s->width : 0;
   reportedHeight = s != NULL ? s->height : 0;
}


/*
 * A connect while one is open replaces it; the new server's screens, of
 * another size, are defined by the time its connection is reported, as
 * the first connection's were.
 */
TEST_F(ClientTest, ReplacingConnectionDefinesItsScreensBeforeTheReport)
{
   struct Server {
      uint32 width, height;
   } servers[] = { { 64, 48 }, { 40, 30 } };
   PeerProcess peers[2];
   for (int i = 0; i < 2; i++) {
      std::vector<std::string> steps = NoneHandshake(servers[i].width, servers[i].height);
      steps.push_back("[\"record\", \"" + dir + "/received" + std::to_string(i) + "\"]");
      int port = StartScript(peers[i], steps);
      ASSERT_GT(port, 0);
      reportedWidth = reportedHeight = 0;
      ASSERT_TRUE(KVNCClient_ConnectVNC("127.0.0.1", (uint32)port, NULL,
                                        OnConnectedRecordScreen));
      ASSERT_TRUE(RunUntil([&] { return connectedCount == i + 1; }));
      EXPECT_EQ(reportedWidth, servers[i].width) << i;
      EXPECT_EQ(reportedHeight, servers[i].height) << i;
   }
   RunFor(100);
   EXPECT_EQ(connectedCount, 2);
   EXPECT_FALSE(ExitRequested());
   EXPECT_EQ(FakeCore_CountCalls("KVRControlMgr_NotifyRKVRDisconnected(0)"), 1u);
}


/* Whether needle occurs in haystack. */
bool
Contains(const Bytes &haystack, const Bytes &needle)
{
   return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
          haystack.end();
}


/*
 * The scripted server announces audio acknowledgements and asks for the
 * client's capabilities, then sends the Ogg tone a page every 60 ms, as
 * it plays, after the mixer messages given. The played samples land in
 * the file back end's first WAV file; the server keeps the connection
 * until the file holds at least wantBytes of them, which a loaded
 * machine plays later.
 */
class ClientAudioPathTest : public ClientTest {
protected:
   Bytes PlayTone(const std::vector<Bytes> &mixer, Bytes *received, size_t wantBytes)
   {
      PeerProcess server;
      std::string record = dir + "/received";
      std::string wav = dir + "/AudioFile000.wav";
      std::string played = dir + "/played";
      unlink(played.c_str());
      FakeCore_ClearCalls();
      std::vector<std::string> steps = NoneHandshake();
      steps.push_back("[\"tee\", \"" + record + "\"]");
      steps.push_back("[\"send\", \"" + Hex({ 127, 0, 0, 8, 0, 0, 0x04, 0x08 }) + "\"]");
      /* The scheduler the capabilities create drops the audio of its first second. */
      steps.push_back("[\"wait\", 1.05]");
      for (const Bytes &m : mixer) {
         steps.push_back("[\"send\", \"" + Hex(m) + "\"]");
      }
      std::vector<Bytes> pages = OggPages(AudioFixture("tone48k.opus"));
      for (size_t i = 0; i < pages.size(); i++) {
         Bytes m = i == 0 ? AudioDataMsg(48000, 2, kCodecOgg | 1, 1000000, pages[0])
                          : IncrementalMsg(pages[i]);
         steps.push_back("[\"send\", \"" + Hex(m) + "\"]");
         steps.push_back("[\"wait\", 0.06]");
      }
      steps.push_back("[\"wait\", 0.3]");
      steps.push_back("[\"waitfile\", \"" + played + "\"]");
      steps.push_back("[\"close\"]");
      int port = StartScript(server, steps);
      if (port <= 0) {
         ADD_FAILURE() << "no scripted server";
         return {};
      }
      std::atomic<bool> over{ false };
      std::thread watcher([&] {
         struct stat st;
         while (!over && (stat(wav.c_str(), &st) != 0 ||
                          (size_t)st.st_size < kWavHeader + wantBytes)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
         }
         WriteFile(played, "");
      });
      EXPECT_TRUE(KVNCClient_ConnectVNC("127.0.0.1", (uint32)port, NULL, OnConnected));
      EXPECT_TRUE(RunUntil([] { return FakeCore_CountCalls("KVRRoleMain_Disconnected") > 0; },
                           180000));
      over = true;
      watcher.join();
      EXPECT_FALSE(ExitRequested());
      std::string got = ReadFile(record);
      *received = Bytes(got.begin(), got.end());
      PowerCycle();   /* closes the stream and its file */
      std::string text = ReadFile(dir + "/AudioFile000.wav");
      return text.size() >= kWavHeader ? Bytes(text.begin() + kWavHeader, text.end()) : Bytes();
   }

   static constexpr size_t kWavHeader = 68;
};


TEST_F(ClientAudioPathTest, ScriptedServerToneIsPlayedAndMuted)
{
   Bytes reference = ReferenceDecode(RawPackets(AudioFixture("tone48k.raw")), 48000, 2);

   /*
    * Played as decoded. The stream's end stops the file, so what was still
    * queued then is not written: at least half of it on a loaded machine.
    */
   Bytes received;
   Bytes file = PlayTone({}, &received, reference.size() / 2);
   ASSERT_LE(file.size(), reference.size());
   EXPECT_GE(file.size(), reference.size() / 2);
   EXPECT_EQ(file, Bytes(reference.begin(), reference.begin() + file.size()));
   /* The client announced both Opus packagings and acknowledged the data message. */
   EXPECT_TRUE(Contains(received, { 127, 3, 0, 8, 0x02, 0x0C, 0x30, 0x11 }));
   EXPECT_TRUE(Contains(received, { 127, 7, 0, 12, 0x00, 0x0F, 0x42, 0x40, 0, 0, 0, 0 }));

   /* A mute from the mixer reaches the samples. */
   RemoveTree(dir + "/AudioFile000.wav");
   Bytes muted = PlayTone({ MixerMsg(0, 0, 1, 0) }, &received, reference.size() / 2);
   EXPECT_GE(muted.size(), reference.size() / 2);
   EXPECT_EQ(muted, Bytes(muted.size(), 0));
}


/* Makes a self-signed certificate for localhost in dir; answers its SHA-1 thumbprint. */
std::string
MakeCertificate(const std::string &dir)
{
   int rc = 0;
   RunShell("cd " + dir + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem "
            "-out cert.pem -days 2 -subj /CN=localhost 2>/dev/null", &rc);
   if (rc != 0) {
      return "";
   }
   std::string print = RunShell("openssl x509 -noout -fingerprint -sha1 -in " + dir +
                                "/cert.pem", &rc);
   std::string thumbprint = print.substr(print.find('=') + 1);
   thumbprint.erase(thumbprint.find_last_not_of("\n") + 1);
   return rc == 0 ? thumbprint : "";
}


class ClientPeerTest : public ClientTest {
protected:
   /* Connects and runs until ServerInit or the session's end. */
   void ConnectAndRun(int port, const char *password)
   {
      ASSERT_TRUE(KVNCClient_ConnectVNC("127.0.0.1", (uint32)port, password, OnConnected));
      ASSERT_TRUE(RunUntil([] { return connectedCount > 0 || ExitRequested(); }));
      RunFor(200);
   }

   /* Xvnc on a display number it picks itself (-displayfd) and a free port. */
   bool StartXvnc(PeerProcess &xvnc, const std::vector<std::string> &security, int *port,
                  const char *depth = "24")
   {
      *port = FreeLoopbackPort(AF_INET);
      if (*port <= 0) {
         return false;
      }
      std::vector<std::string> argv = { "/usr/bin/Xvnc", "-displayfd", "1", "-geometry",
                                        "320x240", "-depth", depth, "-rfbport",
                                        std::to_string(*port), "-localhost", "-nolisten",
                                        "tcp" };
      argv.insert(argv.end(), security.begin(), security.end());
      return xvnc.Start(argv, true) && !xvnc.FirstLine().empty() &&
             WaitConnectable(AF_INET, *port);
   }
};


TEST_F(ClientPeerTest, XvncWithoutSecurity)
{
   PeerProcess xvnc;
   int port;
   if (access("/usr/bin/Xvnc", X_OK) != 0) {
      GTEST_SKIP() << "Xvnc is not installed";
   }
   ASSERT_TRUE(StartXvnc(xvnc, { "-SecurityTypes", "None" }, &port));
   ConnectAndRun(port, NULL);
   EXPECT_EQ(connectedCount, 1);
   EXPECT_FALSE(ExitRequested());
   EXPECT_TRUE(Logged("VNC Client: RFB Protocol server version RFB 003.008\n"));
}


/* Bits of a 5- or 6-bit channel replicated into 8. */
uint32
Expand(uint32 v, uint32 bits)
{
   return (v << (8 - bits)) | (v >> (2 * bits - 8));
}


/* At 16 bits a pixel the flushed screen is the framebuffer in 32 bits. */
TEST_F(ClientPeerTest, XvncDepth16Screen)
{
   PeerProcess xvnc;
   int port;
   if (access("/usr/bin/Xvnc", X_OK) != 0) {
      GTEST_SKIP() << "Xvnc is not installed";
   }
   ASSERT_TRUE(StartXvnc(xvnc, { "-SecurityTypes", "None" }, &port, "16"));
   int rc = 0;
   RunShell("/usr/bin/xsetroot -display :" + xvnc.FirstLine() +
            " -mod 3 5 -fg '#c08040' -bg '#2050a0'", &rc);
   ASSERT_EQ(rc, 0);
   ConnectAndRun(port, NULL);
   ASSERT_TRUE(RunUntil([] { return vncClient.damagePending || ExitRequested(); }));
   RunFor(200);
   ASSERT_FALSE(ExitRequested());
   ASSERT_EQ(vncClient.mode.bitsPerPixel, 16u);
   ASSERT_EQ(vncClient.mode.depth, 16u);

   KVRLock_Acquire();
   KVNCClient_FlushUpdates();
   const uint8 *fb = KVNCDecode_GetFramebuffer(vncClient.decoder);
   SurfaceImageRef ref = { vncClient.surfaceIds[0], 0, 0 };
   KVRSurfaceMapping map;
   KVRRenderOps_MapImage(&ref, KVR_MAP_READ, &map);
   uint32 mismatches = 0;
   std::set<uint32> colours;
   for (uint32 y = 0; y < 240; y++) {
      for (uint32 x = 0; x < 320; x++) {
         uint16 p;
         uint32 got;
         memcpy(&p, fb + y * vncClient.stride + 2 * x, 2);
         memcpy(&got, map.image.data + y * map.image.rowPitch + 4 * x, 4);
         uint32 want = Expand(p >> 11, 5) << 16 | Expand((p >> 5) & 0x3F, 6) << 8 |
                       Expand(p & 0x1F, 5);
         mismatches += (got & 0xFFFFFF) != want;
         colours.insert(want);
      }
   }
   KVRRenderOps_Unmap(&map);
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   EXPECT_EQ(mismatches, 0u);
   EXPECT_GT(colours.size(), 1u);   /* the root pattern, not a blank screen */
}


/* Eight bits a pixel in true colour reach the decoder but no screen. */
TEST_F(ClientTest, EightBitTrueColourIsRefused)
{
   PeerProcess server;
   Bytes pf = { 8, 8, 0, 1 };
   Put16(pf, 7);
   Put16(pf, 7);
   Put16(pf, 3);
   PutBytes(pf, { 0, 3, 6, 0, 0, 0 });
   std::vector<std::string> steps = NoneHandshake();
   steps.back() = "[\"send\", \"" + Hex(ServerInit(64, 48, "eight", pf)) + "\"]";
   steps.push_back("[\"wait\", 2]");
   int port = StartScript(server, steps);
   ASSERT_GT(port, 0);
   ASSERT_TRUE(KVNCClient_ConnectVNC("127.0.0.1", (uint32)port, NULL, OnConnected));
   ASSERT_TRUE(RunUntil(ExitRequested));
   EXPECT_TRUE(Logged("KVNCClient: Invalid display depth 8bpp 8-bit\n"));
   EXPECT_TRUE(Logged("KVNCClient: protocol error: (5) "));
   EXPECT_EQ(SWBScreen_Count(), 0u);
}


/*
 * What a channel of a true-colour pixel means on an 8-bit screen: the
 * value v of maximum M is v / M of full intensity, its bits repeated
 * downwards, floor(256 v / M) at most 255 (5-bit 16 is 132, 10-bit 512
 * is 128).
 */
uint32
ChannelMeaning(uint32 pixel, uint32 max, uint32 shift)
{
   if (max == 0) {
      return 0;
   }
   uint32 v = (pixel >> shift) & max;
   return std::min(255u, (uint32)floor(v * 256.0 / max));
}


/* One pixel format a server may give, as its 16 bytes on the wire. */
struct WireFormat {
   const char *name;
   uint8 bpp, depth, bigEndian, trueColor;
   uint16 redMax, greenMax, blueMax;
   uint8 redShift, greenShift, blueShift;
   const char *refusal;   /* the log line of a format the client does not show, else NULL */

   Bytes Encode() const
   {
      Bytes b = { bpp, depth, bigEndian, trueColor };
      Put16(b, redMax);
      Put16(b, greenMax);
      Put16(b, blueMax);
      PutBytes(b, { redShift, greenShift, blueShift, 0, 0, 0 });
      return b;
   }

   /* Pixel i of the test's framebuffer: every value of every channel within 256 pixels. */
   uint32 Pixel(uint32 i) const
   {
      if (!trueColor) {
         return i & 0xFF;
      }
      return (i % (redMax + 1u)) << redShift |
             ((i * 7 + 3) % (greenMax + 1u)) << greenShift |
             ((i * 5 + 11) % (blueMax + 1u)) << blueShift;
   }

   /* The colour that pixel value means, 0x00RRGGBB; the palette's entry i is Palette(i). */
   uint32 Meaning(uint32 p) const
   {
      if (!trueColor) {
         return Palette(p & 0xFF);
      }
      return ChannelMeaning(p, redMax, redShift) << 16 |
             ChannelMeaning(p, greenMax, greenShift) << 8 |
             ChannelMeaning(p, blueMax, blueShift);
   }

   static uint32 Palette(uint32 i) { return i << 16 | (255 - i) << 8 | ((i * 7 + 1) & 0xFF); }
};


/*
 * Every pixel format a server's ServerInit may carry, played by the
 * scripted server: one Raw update of 32 x 8 pixels in which each channel
 * takes every value it has and a cursor in the format's pixels, then
 * every pixel of the screen's surface and of the cursor against what the
 * format says the pixel is. Formats the client takes
 * but cannot show, and the byte order it cannot read, end the session.
 */
TEST_F(ClientTest, EveryServerPixelFormatOnTheScreen)
{
   static const WireFormat formats[] = {
      { "palette 8", 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, NULL },
      { "bgr233 true colour 8", 8, 8, 0, 1, 7, 7, 3, 0, 3, 6,
        "KVNCClient: Invalid display depth 8bpp 8-bit\n" },
      { "rgb222 true colour 6", 8, 6, 0, 1, 3, 3, 3, 4, 2, 0,
        "KVNCClient: Invalid display depth 8bpp 6-bit\n" },
      { "rgb555", 16, 15, 0, 1, 31, 31, 31, 10, 5, 0, NULL },
      { "bgr555", 16, 15, 0, 1, 31, 31, 31, 0, 5, 10, NULL },
      { "rgb565", 16, 16, 0, 1, 31, 63, 31, 11, 5, 0, NULL },
      { "bgr565", 16, 16, 0, 1, 31, 63, 31, 0, 5, 11, NULL },
      { "rgb444 at depth 16", 16, 16, 0, 1, 15, 15, 15, 8, 4, 0, NULL },
      { "rgb565 big-endian", 16, 16, 1, 1, 31, 63, 31, 11, 5, 0,
        "KVNCClient: protocol error: (5) " },
      { "rgb888 in 24 bits", 24, 24, 0, 1, 255, 255, 255, 16, 8, 0, NULL },
      { "bgr888 in 24 bits", 24, 24, 0, 1, 255, 255, 255, 0, 8, 16, NULL },
      { "xrgb8888", 32, 24, 0, 1, 255, 255, 255, 16, 8, 0, NULL },
      { "xbgr8888", 32, 24, 0, 1, 255, 255, 255, 0, 8, 16, NULL },
      { "rgbx8888", 32, 24, 0, 1, 255, 255, 255, 24, 16, 8, NULL },
      { "rgb101010", 32, 24, 0, 1, 1023, 1023, 1023, 20, 10, 0, NULL },
      { "argb8888 depth 32", 32, 32, 0, 1, 255, 255, 255, 16, 8, 0, NULL },
      { "xrgb8888 big-endian", 32, 24, 1, 1, 255, 255, 255, 16, 8, 0,
        "KVNCClient: protocol error: (5) " },
   };
   const uint32 w = 32, h = 8;
   /* Each row starts with no screens, as the program does. */
   auto EndRow = [] {
      PowerCycle();
      KVRLock_Acquire();
      SWBScreen_DestroyAll();
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   };

   for (const WireFormat &f : formats) {
      SCOPED_TRACE(f.name);
      FakeCore_ClearCalls();
      size_t mark = capture.Lines().size();
      auto loggedHere = [&](const std::string &text) {
         std::vector<std::string> lines = capture.Lines();
         return std::any_of(lines.begin() + (long)mark, lines.end(),
                            [&](const std::string &l) { return l.find(text) != l.npos; });
      };
      PeerProcess server;
      std::vector<std::string> steps = RfbScriptNoneHandshake(ServerInit(w, h, f.name,
                                                                         f.Encode()));
      if (!f.trueColor) {
         /* The colours are 16-bit; the screen takes their high bytes. */
         Bytes map = { 1, 0 };
         Put16(map, 0);
         Put16(map, 256);
         for (uint32 i = 0; i < 256; i++) {
            uint32 c = WireFormat::Palette(i);
            Put16(map, (c >> 16) << 8 | 0x7F);
            Put16(map, ((c >> 8) & 0xFF) * 257);
            Put16(map, (c & 0xFF) << 8);
         }
         steps.push_back("[\"send\", \"" + Hex(map) + "\"]");
      }
      Bytes update;
      PutUpdate(update, 2);
      /*
       * A cursor in the format's pixels, every pixel shown; a palette
       * server's (x11vnc sends one) is read past, not fatal.
       */
      const uint32 cursorW = 4, cursorH = 2;
      auto cursorPixel = [&](uint32 i) { return f.Pixel(i * 37 + 5); };
      PutRect(update, 1, 1, cursorW, cursorH, -239);
      for (uint32 i = 0; i < cursorW * cursorH; i++) {
         for (uint32 b = 0; b < f.bpp / 8u; b++) {
            Put8(update, cursorPixel(i) >> (8 * (f.bigEndian ? f.bpp / 8u - 1 - b : b)));
         }
      }
      PutBytes(update, { 0xF0, 0xF0 });
      PutRect(update, 0, 0, w, h, 0);
      for (uint32 i = 0; i < w * h; i++) {
         uint32 p = f.Pixel(i);
         for (uint32 b = 0; b < f.bpp / 8u; b++) {
            uint32 at = f.bigEndian ? f.bpp / 8u - 1 - b : b;
            Put8(update, p >> (8 * at));
         }
      }
      steps.push_back("[\"send\", \"" + Hex(update) + "\"]");
      steps.push_back("[\"record\", \"" + dir + "/received\"]");
      int port = StartScript(server, steps);
      ASSERT_GT(port, 0);
      ASSERT_TRUE(KVNCClient_ConnectVNC("127.0.0.1", (uint32)port, NULL, OnConnected));

      if (f.refusal != NULL) {
         ASSERT_TRUE(RunUntil(ExitRequested));
         EXPECT_TRUE(loggedHere(f.refusal));
         EXPECT_EQ(SWBScreen_Count(), 0u);
         EndRow();
         continue;
      }
      /* The update is in once the whole framebuffer is damaged. */
      ASSERT_TRUE(RunUntil([&] {
         Rect all;
         Rect_SetXYWH(&all, 0, 0, w, h);
         return ExitRequested() ||
                (vncClient.damagePending && Region_ContainsRect(&vncClient.damage, &all));
      }));
      ASSERT_FALSE(ExitRequested());
      KVRLock_Acquire();
      KVNCClient_FlushUpdates();
      SurfaceImageRef ref = { vncClient.surfaceIds[0], 0, 0 };
      KVRSurfaceMapping map;
      KVRRenderOps_MapImage(&ref, KVR_MAP_READ, &map);
      uint32 wrong = 0;
      for (uint32 i = 0; i < w * h && wrong < 5; i++) {
         uint32 got;
         memcpy(&got, map.image.data + (i / w) * map.image.rowPitch + 4 * (i % w), 4);
         uint32 want = f.Meaning(f.Pixel(i));
         if ((got & 0xFFFFFF) != want) {
            ADD_FAILURE() << "pixel " << i % w << "," << i / w << " (value 0x" << std::hex
                          << f.Pixel(i) << "): got 0x" << got << ", want 0x" << want;
            wrong++;
         }
      }
      KVRRenderOps_Unmap(&map);
      if (f.trueColor) {
         const RasterCursorImage *c = vncClient.cursor;
         ASSERT_NE(c, nullptr);
         ASSERT_EQ(c->type, (uint32)RASTER_CURSOR_ALPHA);
         for (uint32 i = 0; i < cursorW * cursorH; i++) {
            uint32 got;
            memcpy(&got, c->alpha.pixels + 4 * i, 4);
            EXPECT_EQ(got, 0xFF000000u | f.Meaning(cursorPixel(i))) << "cursor pixel " << i;
         }
      } else {
         EXPECT_EQ(vncClient.cursor, nullptr);
      }
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
      EndRow();
   }
}

/* The client with exact damage: no tiles, no limit on the rectangles. */
class ClientExactDamageTest : public ClientTest {
protected:
   std::vector<std::string> Settings() override
   {
      return { "kvr.vncClient.regionTileSize=0", "kvr.vncClient.regionComplexityLimit=0" };
   }
};


/*
 * Raw rectangles of the scripted server at the edges of a framebuffer of
 * odd size: one pixel wide or tall, at the corners and edges, overlapping
 * and touching, several in one update. After each update every pixel of
 * the screen is the last rectangle's that covers it, or what it was
 * before; the server sends the next update once the test saw this one.
 * With exact damage a rectangle the decoder or the client reports short
 * leaves pixels of the update off the screen.
 */
TEST_F(ClientExactDamageTest, RawRectanglesAtEveryEdgeReachTheScreen)
{
   const uint32 w = 67, h = 37;
   struct Box {
      uint32 x, y, w, h;
   };
   const struct {
      const char *name;
      std::vector<Box> rects;
   } updates[] = {
      { "whole framebuffer", { { 0, 0, w, h } } },
      { "corner pixels", { { 0, 0, 1, 1 }, { w - 1, 0, 1, 1 }, { 0, h - 1, 1, 1 },
                           { w - 1, h - 1, 1, 1 } } },
      { "edge columns and rows", { { 0, 0, 1, h }, { w - 1, 0, 1, h }, { 0, 0, w, 1 },
                                   { 0, h - 1, w, 1 } } },
      { "odd start and end", { { 3, 5, 13, 7 } } },
      { "one pixel inside", { { 33, 18, 1, 1 } } },
      { "overlapping, the later on top", { { 10, 10, 20, 9 }, { 25, 14, 11, 15 } } },
      { "touching", { { 20, 30, 5, 3 }, { 25, 30, 4, 3 }, { 20, 33, 9, 1 } } },
      { "odd width to the right edge", { { 50, 1, 17, 35 } } },
   };
   /* Pixel of rectangle number n: distinct from every other rectangle's. */
   auto colour = [](uint32 n, uint32 x, uint32 y) {
      return ((n * 29 + x * 3) & 0xFF) << 16 | ((n * 53 + y * 7) & 0xFF) << 8 | ((n * 17) & 0xFF);
   };

   PeerProcess server;
   std::vector<std::string> steps = NoneHandshake(w, h);
   std::vector<std::vector<uint32>> states;
   std::vector<uint32> screen((size_t)w * h, 0);   /* black before the first */
   uint32 n = 0;
   for (size_t u = 0; u < std::size(updates); u++) {
      Bytes update;
      PutUpdate(update, (uint32)updates[u].rects.size());
      for (const Box &b : updates[u].rects) {
         n++;
         PutRect(update, b.x, b.y, b.w, b.h, 0);
         for (uint32 y = b.y; y < b.y + b.h; y++) {
            for (uint32 x = b.x; x < b.x + b.w; x++) {
               Put32LE(update, colour(n, x, y));
               screen[(size_t)y * w + x] = colour(n, x, y);
            }
         }
      }
      states.push_back(screen);
      steps.push_back("[\"send\", \"" + Hex(update) + "\"]");
      steps.push_back("[\"waitfile\", \"" + dir + "/seen" + std::to_string(u) + "\"]");
   }
   steps.push_back("[\"record\", \"" + dir + "/received\"]");
   int port = StartScript(server, steps);
   ASSERT_GT(port, 0);
   ASSERT_TRUE(KVNCClient_ConnectVNC("127.0.0.1", (uint32)port, NULL, OnConnected));

   for (size_t u = 0; u < std::size(updates); u++) {
      SCOPED_TRACE(updates[u].name);
      std::vector<uint32> got;
      bool same = RunUntil([&] {
         KVRLock_Acquire();
         KVNCClient_FlushUpdates();
         got.assign((size_t)w * h, 0xDEADBEEF);
         if (vncClient.surfaceIds[0] != KVR_SURFACE_ID_NONE) {
            SurfaceImageRef ref = { vncClient.surfaceIds[0], 0, 0 };
            KVRSurfaceMapping map;
            KVRRenderOps_MapImage(&ref, KVR_MAP_READ, &map);
            for (uint32 y = 0; y < h; y++) {
               for (uint32 x = 0; x < w; x++) {
                  uint32 p;
                  memcpy(&p, map.image.data + y * map.image.rowPitch + 4 * x, 4);
                  got[(size_t)y * w + x] = p & 0xFFFFFF;
               }
            }
            KVRRenderOps_Unmap(&map);
         }
         MXUser_ReleaseRecLock(kvrLocks.kvrLock);
         return got == states[u] || ExitRequested();
      }, 20000);
      if (!same) {
         int wrong = 0;
         for (size_t i = 0; i < got.size() && wrong < 4; i++) {
            if (got[i] != states[u][i]) {
               wrong++;
               ADD_FAILURE() << "pixel " << i % w << "," << i / w << ": got 0x" << std::hex
                             << got[i] << ", want 0x" << states[u][i];
            }
         }
         break;
      }
      ASSERT_FALSE(ExitRequested());
      ASSERT_TRUE(WriteFile(dir + "/seen" + std::to_string(u), ""));
   }
}

/* An X server's screenshot as xwd writes it: its layout, colour map and pixels. */
struct XwdImage {
   uint32 width = 0, height = 0, bitsPerPixel = 0, bytesPerLine = 0, byteOrder = 0;
   uint32 visualClass = 0, redMask = 0, greenMask = 0, blueMask = 0;
   std::vector<uint32> colorMap;   /* 0x00RRGGBB by pixel value */
   Bytes header;                   /* header and window name, for writing an image back */
   Bytes pixels;

   static uint32 Be32(const std::string &d, size_t at)
   {
      return (uint32)(uint8)d[at] << 24 | (uint32)(uint8)d[at + 1] << 16 |
             (uint32)(uint8)d[at + 2] << 8 | (uint8)d[at + 3];
   }

   bool Parse(const std::string &d)
   {
      if (d.size() < 100) {
         return false;
      }
      uint32 headerSize = Be32(d, 0);
      width = Be32(d, 16);
      height = Be32(d, 20);
      byteOrder = Be32(d, 28);
      bitsPerPixel = Be32(d, 44);
      bytesPerLine = Be32(d, 48);
      visualClass = Be32(d, 52);
      redMask = Be32(d, 56);
      greenMask = Be32(d, 60);
      blueMask = Be32(d, 64);
      uint32 colors = Be32(d, 76);
      size_t pixelsAt = headerSize + 12 * (size_t)colors;
      if (headerSize < 100 || d.size() < pixelsAt + (size_t)bytesPerLine * height) {
         return false;
      }
      header.assign(d.begin(), d.begin() + headerSize);
      colorMap.assign(256, 0);
      for (uint32 i = 0; i < colors; i++) {
         size_t at = headerSize + 12 * (size_t)i;
         uint32 pixel = Be32(d, at);
         if (pixel < 256) {
            colorMap[pixel] = (uint32)(uint8)d[at + 4] << 16 | (uint32)(uint8)d[at + 6] << 8 |
                              (uint8)d[at + 8];
         }
      }
      pixels.assign(d.begin() + (long)pixelsAt, d.end());
      return true;
   }

   uint32 Pixel(uint32 x, uint32 y) const
   {
      uint32 bytes = bitsPerPixel / 8, p = 0;
      const uint8 *at = &pixels[(size_t)y * bytesPerLine + (size_t)x * bytes];
      for (uint32 b = 0; b < bytes; b++) {
         p |= (uint32)at[b] << (8 * (byteOrder == 0 ? b : bytes - 1 - b));
      }
      return p;
   }

   void SetPixel(uint32 x, uint32 y, uint32 p)
   {
      uint32 bytes = bitsPerPixel / 8;
      uint8 *at = &pixels[(size_t)y * bytesPerLine + (size_t)x * bytes];
      for (uint32 b = 0; b < bytes; b++) {
         at[b] = (uint8)(p >> (8 * (byteOrder == 0 ? b : bytes - 1 - b)));
      }
   }

   static uint32 Channel(uint32 p, uint32 mask)
   {
      return mask == 0 ? 0 : ChannelMeaning(p, mask >> __builtin_ctz(mask), __builtin_ctz(mask));
   }

   /* What pixel value p is on this screen, 0x00RRGGBB. */
   uint32 Meaning(uint32 p) const
   {
      if (visualClass == 3 /* PseudoColor */) {
         return colorMap[p & 0xFF];
      }
      return Channel(p, redMask) << 16 | Channel(p, greenMask) << 8 | Channel(p, blueMask);
   }

   /* The image as an xwd file without a colour map, for xwud -raw. */
   std::string Write() const
   {
      Bytes h = header;
      for (size_t at : { 76, 72 }) {   /* no colour entries */
         h[at] = h[at + 1] = h[at + 2] = h[at + 3] = 0;
      }
      std::string out(h.begin(), h.end());
      out.append(pixels.begin(), pixels.end());
      return out;
   }
};


/* A value in every channel for each pixel, by the screen's own masks. */
uint32
ScreenPattern(const XwdImage &img, uint32 x, uint32 y)
{
   if (img.visualClass == 3) {
      return (x + 7 * y) & 0xFF;
   }
   auto channel = [](uint32 mask, uint32 v) {
      uint32 shift = (uint32)__builtin_ctz(mask);
      return (v % ((mask >> shift) + 1)) << shift;
   };
   return channel(img.redMask, x * 5 + y) | channel(img.greenMask, y * 9 + x * 3) |
          channel(img.blueMask, x * 2 + y * 4 + 7);
}


/*
 * Real servers at each depth they can run at: Xvnc in its pixel
 * formats with red high and with blue high, x11vnc on Xvfb at 8 bits
 * (a palette), 15, 16 and 24. The test draws a pattern on the root with
 * the server's own pixel values (xwud -raw), and every pixel of the
 * client's screen must be what the server's screenshot (xwd) says that
 * pixel is, by the screenshot's masks or colour map.
 */
TEST_F(ClientPeerTest, RealServersAtEachDepthMatchTheirScreenshots)
{
   const struct {
      const char *server;
      const char *depth;
      const char *pixelFormat;   /* Xvnc's -pixelformat */
      uint32 wantDepth, wantBpp;
   } rows[] = {
      { "Xvnc", "16", "rgb565", 16, 16 },
      { "Xvnc", "16", "bgr565", 16, 16 },
      { "Xvnc", "24", "rgb888", 24, 32 },
      { "Xvnc", "24", "bgr888", 24, 32 },
      { "x11vnc", "8", NULL, 8, 8 },
      { "x11vnc", "15", NULL, 15, 16 },
      { "x11vnc", "16", NULL, 16, 16 },
      { "x11vnc", "24", NULL, 24, 32 },
   };
   const uint32 w = 96, h = 64;
   for (const auto &r : rows) {
      SCOPED_TRACE(std::string(r.server) + " depth " + r.depth + " " +
                   (r.pixelFormat != NULL ? r.pixelFormat : ""));
      std::string tool = std::string("/usr/bin/") + r.server;
      if (access(tool.c_str(), X_OK) != 0 || access("/usr/bin/xwud", X_OK) != 0 ||
          access("/usr/bin/xwd", X_OK) != 0) {
         GTEST_SKIP() << r.server << ", xwd or xwud is not installed";
      }
      FakeCore_ClearCalls();
      connectedCount = 0;
      PeerProcess xvnc, x11vnc, xwud;
      XvfbServer xvfb;
      std::string display;
      int port = FreeLoopbackPort(AF_INET);
      if (strcmp(r.server, "Xvnc") == 0) {
         ASSERT_TRUE(xvnc.Start({ tool, "-displayfd", "1", "-geometry",
                                  std::to_string(w) + "x" + std::to_string(h), "-depth",
                                  r.depth, "-pixelformat", r.pixelFormat, "-rfbport",
                                  std::to_string(port), "-localhost", "-nolisten", "tcp",
                                  "-SecurityTypes", "None" },
                                true));
         display = ":" + xvnc.FirstLine();
      } else {
         xvfb.SetScreen(std::to_string(w) + "x" + std::to_string(h) + "x" + r.depth);
         ASSERT_TRUE(xvfb.Start()) << xvfb.Problem();
         display = xvfb.Display();
         ASSERT_TRUE(x11vnc.Start({ tool, "-display", display, "-rfbport",
                                    std::to_string(port), "-localhost", "-nopw", "-forever",
                                    "-shared", "-quiet", "-noxdamage" }));
      }
      ASSERT_TRUE(WaitConnectable(AF_INET, port));

      /* The pattern in the screen's own format, drawn by xwud at the origin. */
      std::string shot = dir + "/shot.xwd", pattern = dir + "/pattern.xwd";
      int rc = 0;
      RunShell("/usr/bin/xwd -display " + display + " -root -silent > " + shot, &rc);
      ASSERT_EQ(rc, 0);
      XwdImage img;
      ASSERT_TRUE(img.Parse(ReadFile(shot)));
      ASSERT_EQ(img.width, w);
      for (uint32 y = 0; y < h; y++) {
         for (uint32 x = 0; x < w; x++) {
            img.SetPixel(x, y, ScreenPattern(img, x, y));
         }
      }
      ASSERT_TRUE(WriteFile(pattern, img.Write()));
      ASSERT_TRUE(xwud.Start({ "/usr/bin/xwud", "-display", display, "-raw", "-in", pattern,
                               "-geometry", "+0+0" }));
      /* Drawn once the server's own screenshot shows it. */
      XwdImage ref;
      ASSERT_TRUE(RunUntil([&] {
         RunShell("/usr/bin/xwd -display " + display + " -root -silent > " + shot, &rc);
         return rc == 0 && ref.Parse(ReadFile(shot)) &&
                ref.Pixel(w / 2, h / 2) == ScreenPattern(img, w / 2, h / 2);
      }));

      ConnectAndRun(port, NULL);
      ASSERT_EQ(connectedCount, 1);
      ASSERT_EQ(vncClient.mode.depth, r.wantDepth);
      ASSERT_EQ(vncClient.mode.bitsPerPixel, r.wantBpp);
      uint32 wrong = 0;
      std::string first;
      std::set<uint32> colours;
      /* Updates may come in pieces: the screen is compared until it matches or the time is up. */
      RunUntil([&] {
         KVRLock_Acquire();
         KVNCClient_FlushUpdates();
         SurfaceImageRef ref0 = { vncClient.surfaceIds[0], 0, 0 };
         KVRSurfaceMapping map;
         KVRRenderOps_MapImage(&ref0, KVR_MAP_READ, &map);
         wrong = 0;
         colours.clear();
         for (uint32 y = 0; y < h; y++) {
            for (uint32 x = 0; x < w; x++) {
               uint32 got;
               memcpy(&got, map.image.data + y * map.image.rowPitch + 4 * x, 4);
               uint32 want = ref.Meaning(ref.Pixel(x, y));
               colours.insert(want);
               if ((got & 0xFFFFFF) != want && wrong++ == 0) {
                  char text[96];
                  snprintf(text, sizeof text, "%u,%u: got 0x%06x, want 0x%06x (pixel 0x%x)",
                           x, y, got & 0xFFFFFF, want, ref.Pixel(x, y));
                  first = text;
               }
            }
         }
         KVRRenderOps_Unmap(&map);
         MXUser_ReleaseRecLock(kvrLocks.kvrLock);
         return wrong == 0 || ExitRequested();
      }, 20000);
      EXPECT_EQ(wrong, 0u) << "first: " << first;
      EXPECT_GT(colours.size(), 64u);   /* the pattern, not a blank screen */
      EXPECT_FALSE(ExitRequested());
      PowerCycle();
      KVRLock_Acquire();
      SWBScreen_DestroyAll();
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   }
}

TEST_F(ClientPeerTest, XvncVncAuth)
{
   if (access("/usr/bin/Xvnc", X_OK) != 0 || access("/usr/bin/vncpasswd", X_OK) != 0) {
      GTEST_SKIP() << "Xvnc or vncpasswd is not installed";
   }
   std::string file = dir + "/passwd";
   int rc = 0;
   RunShell("echo right-pw | /usr/bin/vncpasswd -f > " + file, &rc);
   ASSERT_EQ(rc, 0);
   for (const char *password : { "right-pw", "wrong-pw" }) {
      SCOPED_TRACE(password);
      FakeCore_ClearCalls();
      connectedCount = 0;
      PeerProcess xvnc;
      int port;
      ASSERT_TRUE(StartXvnc(xvnc, { "-SecurityTypes", "VncAuth", "-PasswordFile", file },
                            &port));
      ConnectAndRun(port, password);
      bool right = strcmp(password, "right-pw") == 0;
      EXPECT_EQ(connectedCount, right ? 1 : 0);
      EXPECT_EQ(ExitRequested(), !right);
      PowerCycle();
   }
   EXPECT_TRUE(Logged("VNC Client: Authentication denied by server.\n"));
   EXPECT_TRUE(Logged("KVNCDecodeAuth: Server Authentication Failure Reason: "));
}


TEST_F(ClientPeerTest, X11vncPassword)
{
   if (access("/usr/bin/x11vnc", X_OK) != 0) {
      GTEST_SKIP() << "x11vnc is not installed";
   }
   XvfbServer xvfb;
   xvfb.SetScreen("320x240x24");
   ASSERT_TRUE(xvfb.Start()) << xvfb.Problem();
   int port = FreeLoopbackPort(AF_INET);
   PeerProcess x11vnc;
   ASSERT_TRUE(x11vnc.Start({ "/usr/bin/x11vnc", "-display", xvfb.Display(), "-rfbport",
                              std::to_string(port), "-localhost", "-passwd", "sesame",
                              "-forever", "-shared", "-quiet", "-noxdamage" }));
   ASSERT_TRUE(WaitConnectable(AF_INET, port));
   ConnectAndRun(port, "sesame");
   EXPECT_EQ(connectedCount, 1);
   EXPECT_FALSE(ExitRequested());
}


/*
 * The hand-over descriptor through stunnel: the right thumbprint
 * connects and the ticket reaches the server first, unterminated; a
 * wrong one fails the connect.
 */
TEST_F(ClientPeerTest, HandOverThroughStunnel)
{
   if (access("/usr/bin/stunnel4", X_OK) != 0) {
      GTEST_SKIP() << "stunnel4 is not installed";
   }
   std::string thumbprint = MakeCertificate(dir);
   ASSERT_FALSE(thumbprint.empty());

   for (bool right : { true, false }) {
      SCOPED_TRACE(right);
      FakeCore_ClearCalls();
      connectedCount = 0;
      PeerProcess server;
      std::vector<std::string> steps = { "[\"expecttext\", \"TICKET-42\"]" };
      std::vector<std::string> handshake = NoneHandshake();
      steps.insert(steps.end(), handshake.begin(), handshake.end());
      steps.push_back("[\"wait\", 2]");
      int serverPort = StartScript(server, steps);
      ASSERT_GT(serverPort, 0);
      int tlsPort = FreeLoopbackPort(AF_INET);
      std::string conf = dir + "/stunnel.conf";
      ASSERT_TRUE(WriteFile(conf, "foreground = yes\npid =\n[vnc-tls]\naccept = 127.0.0.1:" +
                                      std::to_string(tlsPort) + "\nconnect = 127.0.0.1:" +
                                      std::to_string(serverPort) + "\ncert = " + dir +
                                      "/cert.pem\nkey = " + dir + "/key.pem\n"));
      PeerProcess stunnel;
      ASSERT_TRUE(stunnel.Start({ "/usr/bin/stunnel4", conf }));
      ASSERT_TRUE(WaitConnectable(AF_INET, tlsPort));

      int fd = ConnectLoopback(AF_INET, tlsPort);
      ASSERT_GE(fd, 0);
      SSLVerifyParam params{};
      snprintf(params.hostName, sizeof params.hostName, "localhost");
      snprintf(params.thumbprint, sizeof params.thumbprint, "%s",
               right ? thumbprint.c_str() : "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:"
                                            "FF:00:11:22:33");
      KVRLock_Acquire();
      Bool ok = KVNCClient_ConnectFd(fd, TRUE, &params, "TICKET-42", OnConnected);
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
      EXPECT_EQ(ok, right ? TRUE : FALSE);
      if (right) {
         ASSERT_TRUE(RunUntil([] { return connectedCount > 0 || ExitRequested(); }));
         EXPECT_EQ(connectedCount, 1);
         EXPECT_FALSE(ExitRequested());
      } else {
         EXPECT_TRUE(Logged("KVNCClient: SSL connect failed on SSL socket\n"));
         FlushMessages();
         EXPECT_EQ(FakeCore_CountCalls("Msg_Post(3,msg.kvr.sslConnectFailed)"), 1u);
      }
      PowerCycle();
   }
}

/*
 * WebSocket connects, in the clear and with TLS, directly and through an
 * HTTP proxy, reach ServerInit of the scripted server behind a relay that
 * takes the client's sub-protocol.
 */
TEST_F(ClientPeerTest, WebSocketThroughRelay)
{
   if (access("/usr/bin/tinyproxy", X_OK) != 0) {
      GTEST_SKIP() << "tinyproxy is not installed";
   }
   std::string thumbprint = MakeCertificate(dir);
   ASSERT_FALSE(thumbprint.empty());
   struct Case {
      bool tls;
      bool proxy;
   } cases[] = { { false, false }, { true, false }, { false, true } };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(c.tls) + std::to_string(c.proxy));
      FakeCore_ClearCalls();
      connectedCount = 0;
      PeerProcess server;
      std::vector<std::string> steps = NoneHandshake();
      steps.push_back("[\"wait\", 2]");
      int serverPort = StartScript(server, steps);
      ASSERT_GT(serverPort, 0);
      PeerProcess relay;
      std::vector<std::string> argv = { "/usr/bin/python3",
                                        TESSIL_SOURCE_DIR "/tests/vncclient/wsRelay.py",
                                        std::to_string(serverPort),
                                        KVNC_CLIENT_WEBSOCKET_PROTOCOL };
      if (c.tls) {
         argv.push_back(dir + "/cert.pem");
         argv.push_back(dir + "/key.pem");
      }
      ASSERT_TRUE(relay.Start(argv, true));
      int relayPort = atoi(relay.FirstLine().c_str());
      ASSERT_GT(relayPort, 0);

      PeerProcess tinyproxy;
      std::string proxy;
      if (c.proxy) {
         int proxyPort = FreeLoopbackPort(AF_INET);
         std::string conf = dir + "/tinyproxy.conf";
         ASSERT_TRUE(WriteFile(conf, "Port " + std::to_string(proxyPort) +
                                         "\nListen 127.0.0.1\nAllow 127.0.0.1\nConnectPort " +
                                         std::to_string(relayPort) + "\nTimeout 30\n"));
         ASSERT_TRUE(tinyproxy.Start({ "/usr/bin/tinyproxy", "-d", "-c", conf }));
         ASSERT_TRUE(WaitConnectable(AF_INET, proxyPort));
         proxy = "http://127.0.0.1:" + std::to_string(proxyPort);
      }

      SSLVerifyParam params{};
      snprintf(params.hostName, sizeof params.hostName, "localhost");
      snprintf(params.thumbprint, sizeof params.thumbprint, "%s", thumbprint.c_str());
      std::string url = std::string(c.tls ? "wss" : "ws") + "://127.0.0.1:" +
                        std::to_string(relayPort) + "/";
      ASSERT_TRUE(KVNCClient_ConnectWebSocket(url.c_str(), &params,
                                              proxy.empty() ? NULL : proxy.c_str(), NULL,
                                              OnConnected, NULL));
      ASSERT_TRUE(RunUntil([] { return connectedCount > 0 || ExitRequested(); }));
      EXPECT_EQ(connectedCount, 1);
      EXPECT_FALSE(ExitRequested());
      PowerCycle();
   }
}


/*
 * The console proxy (websockify, no sub-protocol) in front of a server
 * that greets: the right greeting gets the target path, then RFB runs; a
 * wrong one ends the session.
 */
TEST_F(ClientPeerTest, ConsoleProxy)
{
   if (access("/usr/bin/websockify", X_OK) != 0) {
      GTEST_SKIP() << "websockify is not installed";
   }
   for (bool right : { true, false }) {
      SCOPED_TRACE(right);
      FakeCore_ClearCalls();
      connectedCount = 0;
      PeerProcess server;
      std::vector<std::string> steps = {
         std::string("[\"sendtext\", \"") + (right ? "connect info hoq" : "connect info hog") +
            "\\n\"]",
      };
      if (right) {
         steps.push_back("[\"expecttext\", \"/console/vm-7\"]");
         std::vector<std::string> handshake = NoneHandshake();
         steps.insert(steps.end(), handshake.begin(), handshake.end());
      }
      steps.push_back("[\"wait\", 2]");
      int serverPort = StartScript(server, steps);
      ASSERT_GT(serverPort, 0);
      int proxyPort = FreeLoopbackPort(AF_INET);
      PeerProcess websockify;
      ASSERT_TRUE(websockify.Start({ "/usr/bin/websockify", "127.0.0.1:" +
                                                                std::to_string(proxyPort),
                                     "127.0.0.1:" + std::to_string(serverPort) }));
      ASSERT_TRUE(WaitConnectable(AF_INET, proxyPort));

      SSLVerifyParam params{};
      std::string url = "ws://127.0.0.1:" + std::to_string(proxyPort) + "/";
      ASSERT_TRUE(KVNCClient_ConnectConsoleProxy(url.c_str(), &params, NULL, "/console/vm-7",
                                                 OnConnected));
      ASSERT_TRUE(RunUntil([] { return connectedCount > 0 || ExitRequested(); }));
      if (right) {
         EXPECT_EQ(connectedCount, 1);
         EXPECT_TRUE(Logged("KVNCClient: QTN ConsoleProxy handshake complete\n"));
      } else {
         EXPECT_TRUE(ExitRequested());
         EXPECT_TRUE(Logged("KVNCClient: QTN ConsoleProxy unexpected handshake connect info "
                            "hog\n"));
         EXPECT_TRUE(Logged("KVNCClient: Authentication failed.\n"));
      }
      PowerCycle();
   }
}

/* The servers' own cursors: Xvnc's Cursor or CursorWithAlpha, x11vnc's. */
class ClientCursorPeerTest : public ClientPeerTest {
protected:
   static void Set(const std::string &setting)
   {
      Preference_SetFromString(setting.c_str(), TRUE);
      KVRConfig_Free();
      KVRConfig_Read();
   }

   /* Runs until the server has defined a cursor image, or the session ended. */
   void WaitForCursor()
   {
      ASSERT_TRUE(RunUntil([] { return vncClient.cursorImageDefined || ExitRequested(); }));
      RunFor(100);
      ASSERT_FALSE(ExitRequested());
      ASSERT_TRUE(SWBCursor_IsDefined());
   }

   /*
    * An 8 x 8 X bitmap with its hot spot at (1, 1), whose rows are all one
    * byte (least significant bit leftmost).
    */
   static std::string Xbm(const std::string &name, uint8 row)
   {
      std::string text = "#define " + name + "_width 8\n#define " + name + "_height 8\n" +
                         "#define " + name + "_x_hot 1\n#define " + name + "_y_hot 1\n" +
                         "static unsigned char " + name + "_bits[] = {";
      char byte[8];
      snprintf(byte, sizeof byte, "0x%02x", row);
      for (int i = 0; i < 8; i++) {
         text += std::string(i == 0 ? "\n   " : ", ") + byte;
      }
      return text + "};\n";
   }

   /* Whether every pixel of the host cursor is opaque. */
   static bool AllOpaque()
   {
      const SWBCursorShape *s = SWBCursor_GetCurrent();
      for (uint64 i = 0; i < (uint64)s->width * s->height; i++) {
         uint32 p;
         memcpy(&p, s->pixels + 4 * i, 4);
         if (p >> 24 != 0xFF) {
            return false;
         }
      }
      return true;
   }
};


TEST_F(ClientCursorPeerTest, XvncCursors)
{
   if (access("/usr/bin/Xvnc", X_OK) != 0) {
      GTEST_SKIP() << "Xvnc is not installed";
   }
   /* Cursor (-239) without the alpha encoding, CursorWithAlpha (-314) with it. */
   for (const char *setting : { "RemoteDisplay.allowCursorWithAlpha=FALSE",
                                "RemoteDisplay.allowCursorWithAlpha=TRUE" }) {
      SCOPED_TRACE(setting);
      Set(setting);
      PowerCycle();
      FakeCore_ClearCalls();
      connectedCount = 0;
      PeerProcess xvnc;
      int port;
      ASSERT_TRUE(StartXvnc(xvnc, { "-SecurityTypes", "None" }, &port));
      /* A bitmap root cursor, 8 x 8 with its hot spot at (1, 1), red left and blue right. */
      std::string bits = dir + "/cursor.xbm", mask = dir + "/mask.xbm";
      ASSERT_TRUE(WriteFile(bits, Xbm("cur", 0x0F)));
      ASSERT_TRUE(WriteFile(mask, Xbm("msk", 0xFF)));
      int rc = 0;
      RunShell("/usr/bin/xsetroot -display :" + xvnc.FirstLine() + " -fg red -bg blue -cursor " +
               bits + " " + mask, &rc);
      ASSERT_EQ(rc, 0);
      ConnectAndRun(port, NULL);
      /* The server draws the cursor itself until the client moves the pointer. */
      KVRLock_Acquire();
      KVRPointerEvent p{};
      p.absolute = 1;
      p.x = 40;
      p.y = 30;
      KVNCClient_SendPointerEvent(&p);
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
      WaitForCursor();
      const SWBCursorShape *shape = SWBCursor_GetCurrent();
      EXPECT_EQ(shape->type, (uint32)RASTER_CURSOR_ALPHA);
      EXPECT_EQ(shape->width, 8u);
      EXPECT_EQ(shape->height, 8u);
      EXPECT_EQ(shape->hotX, 1u);
      EXPECT_EQ(shape->hotY, 1u);
      EXPECT_TRUE(AllOpaque()) << "the mask covers the whole cursor";
      uint32 left, right;
      memcpy(&left, shape->pixels, 4);
      memcpy(&right, shape->pixels + 4 * 7, 4);
      EXPECT_EQ(left, 0xFFFF0000u) << std::hex << left;
      EXPECT_EQ(right, 0xFF0000FFu) << std::hex << right;
      EXPECT_FALSE(Logged("KVNCClient: protocol error"));
   }
}


/* x11vnc sends its own cursor shape as a Cursor rectangle with its mask. */
TEST_F(ClientCursorPeerTest, X11vncCursor)
{
   if (access("/usr/bin/x11vnc", X_OK) != 0) {
      GTEST_SKIP() << "x11vnc is not installed";
   }
   XvfbServer xvfb;
   xvfb.SetScreen("320x240x24");
   ASSERT_TRUE(xvfb.Start()) << xvfb.Problem();
   int port = FreeLoopbackPort(AF_INET);
   PeerProcess x11vnc;
   ASSERT_TRUE(x11vnc.Start({ "/usr/bin/x11vnc", "-display", xvfb.Display(), "-rfbport",
                              std::to_string(port), "-localhost", "-nopw", "-forever",
                              "-shared", "-quiet", "-noxdamage" }));
   ASSERT_TRUE(WaitConnectable(AF_INET, port));
   ConnectAndRun(port, NULL);
   WaitForCursor();
   const SWBCursorShape *shape = SWBCursor_GetCurrent();
   ASSERT_EQ(shape->type, (uint32)RASTER_CURSOR_ALPHA);
   bool opaque = false, clear = false;
   for (uint64 i = 0; i < (uint64)shape->width * shape->height; i++) {
      uint32 p;
      memcpy(&p, shape->pixels + 4 * i, 4);
      opaque |= p >> 24 == 0xFF;
      clear |= p == 0;
   }
   EXPECT_TRUE(opaque);
   EXPECT_TRUE(clear);
}


/*
 * The client's input as a scripted server receives it on the socket, for
 * a plain RFB server and for one that announces the product's key and
 * pointer messages: every button of the role's pointer event, each wheel
 * direction on both axes, and a modifier with a letter. The received
 * stream is split into messages by their layouts; the key and pointer
 * messages are compared with the layouts filled in here.
 */
TEST_F(ClientTest, InputReachesTheScriptedServerInEachMode)
{
   struct PointerRow {
      uint16 buttons;
      int8 wheel, hWheel;
   };
   std::vector<PointerRow> pointers;
   for (int b = 0; b < 16; b++) {
      pointers.push_back({ (uint16)(1u << b), 0, 0 });
   }
   pointers.push_back({ 0, 1, 0 });
   pointers.push_back({ 0, -1, 0 });
   pointers.push_back({ 0, 0, 1 });
   pointers.push_back({ 0, 0, -1 });
   pointers.push_back({ 0x7, -1, 1 });
   const std::pair<uint16, bool> keys[] = {
      { 0x36, true }, { 0x1E, true }, { 0x1E, false }, { 0x36, false },   /* right shift, a */
      { 0x15C, true }, { 0x15C, false },                                   /* right GUI */
   };
   const uint8 marker[] = { 0x01, 0x00 };   /* Escape, the end of a session's input */

   for (uint32 caps : { 0u, 0x7u }) {
      SCOPED_TRACE(caps ? "product input messages" : "standard messages");
      PeerProcess server;
      std::string record = dir + "/input" + std::to_string(caps);
      std::vector<std::string> steps = NoneHandshake(640, 480);
      if (caps != 0) {
         steps.push_back("[\"send\", \"" + Hex({ 127, 0, 0, 8, 0, 0, 0, (uint8)caps }) + "\"]");
      }
      steps.push_back("[\"send\", \"00000000\"]");   /* an update without rectangles */
      steps.push_back("[\"record\", \"" + record + "\"]");
      int port = StartScript(server, steps);
      ASSERT_GT(port, 0);
      int before = connectedCount;
      ASSERT_TRUE(KVNCClient_ConnectVNC("127.0.0.1", (uint32)port, NULL, OnConnected));
      ASSERT_TRUE(RunUntil([&] { return connectedCount > before; }));

      /* What the server must receive, in order. */
      std::vector<Bytes> want;
      KVRLock_Acquire();
      int32 x = 10;
      for (const PointerRow &r : pointers) {
         KVRPointerEvent p{};
         p.absolute = 1;
         p.x = x;
         p.y = 479 - x;
         p.buttons = r.buttons;
         p.wheel = r.wheel;
         p.hWheel = r.hWheel;
         KVNCClient_SendPointerEvent(&p);
         Bytes m;
         if (caps != 0) {
            /* PointerEvent2: absolute, s32 x, s32 y, u32 buttons, s8 wheel, u8 horizontal wheel. */
            m = { 127, 2, 0, 19, 1 };
            Put32(m, (uint32)x);
            Put32(m, (uint32)(479 - x));
            Put32(m, r.buttons);
            m.push_back((uint8)r.wheel);
            m.push_back((uint8)r.hWheel);
         } else {
            /* Left, middle, right, wheel up, wheel down; nothing else travels. */
            uint8 mask = (r.buttons & 1 ? 0x01 : 0) | (r.buttons & 4 ? 0x02 : 0) |
                         (r.buttons & 2 ? 0x04 : 0) | (r.wheel > 0 ? 0x08 : 0) |
                         (r.wheel < 0 ? 0x10 : 0);
            m = { 5, mask };
            Put16(m, (uint32)x);
            Put16(m, (uint32)(479 - x));
         }
         want.push_back(m);
         x += 7;
      }
      for (auto [scan, down] : keys) {
         KVNCClient_SendKeyEvent(scan, down);
      }
      KVNCClient_SendKeyEvent(marker[0], marker[1]);
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
      if (caps != 0) {
         for (auto [scan, down] : keys) {
            want.push_back({ 127, 0, 0, 8, (uint8)(scan >> 8), (uint8)scan, (uint8)down, 0 });
         }
         want.push_back({ 127, 0, 0, 8, 0, marker[0], marker[1], 0 });
      } else {
         const uint32 keysyms[] = { 0xFFE2, 'A', 'A', 0xFFE2, 0xFFD3, 0xFFD3 };
         for (size_t i = 0; i < 6; i++) {
            Bytes m = { 4, (uint8)keys[i].second, 0, 0 };
            Put32(m, keysyms[i]);
            want.push_back(m);
         }
         want.push_back({ 4, 0, 0, 0, 0, 0, 0xFF, 0x1B });
      }

      /* Split the stream; keep the key and pointer messages. */
      std::vector<Bytes> got;
      auto split = [&]() {
         got.clear();
         std::string so = ReadFile(record);
         Bytes b(so.begin(), so.end());
         size_t at = 0;
         while (at < b.size()) {
            size_t len = 0;
            switch (b[at]) {
            case 2: len = at + 4 <= b.size() ? 4 + 4 * KVNCGet16(&b[at + 2]) : 0; break;
            case 3: len = 10; break;
            case 4: len = 8; break;
            case 5: len = 6; break;
            case 6: len = at + 8 <= b.size() ? 8 + KVNCGet32(&b[at + 4]) : 0; break;
            case 127: len = at + 4 <= b.size() ? KVNCGet16(&b[at + 2]) : 0; break;
            default: ADD_FAILURE() << "unknown message type " << (int)b[at]; return true;
            }
            if (len == 0 || at + len > b.size()) {
               return false;
            }
            Bytes m(b.begin() + at, b.begin() + at + len);
            if (m[0] == 4 || m[0] == 5 || (m[0] == 127 && (m[1] == 0 || m[1] == 1 || m[1] == 2))) {
               got.push_back(m);
            }
            at += len;
         }
         return got.size() >= want.size();
      };
      ASSERT_TRUE(RunUntil(split)) << got.size() << " of " << want.size();
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); i++) {
         EXPECT_EQ(Hex(got[i]), Hex(want[i])) << "message " << i;
      }
   }
   EXPECT_FALSE(ExitRequested());
}


/*
 * The events an X client sees on a real server, Xvnc, that the client's
 * standard messages make: xev on Xvnc's root window lists each button
 * press and release with its position and each key with its keysym. The
 * RFB button mask's bits 0 to 4 are X buttons 1 to 5 (left, middle,
 * right, wheel up, wheel down), and each keysym is pressed as sent; the
 * horizontal wheel has no standard bit and makes no event.
 */
TEST_F(ClientPeerTest, XvncSeesEachButtonAndKeyAsSent)
{
   for (const char *program : { "/usr/bin/Xvnc", "/usr/bin/xev" }) {
      if (access(program, X_OK) != 0) {
         GTEST_SKIP() << program << " is not installed";
      }
   }
   PeerProcess xvnc;
   int port;
   ASSERT_TRUE(StartXvnc(xvnc, { "-SecurityTypes", "None" }, &port));
   std::string events = dir + "/xev";
   PeerProcess xev;
   ASSERT_TRUE(xev.Start({ "/bin/sh", "-c", "DISPLAY=:" + xvnc.FirstLine() +
                           " exec /usr/bin/xev -root -event button -event keyboard > " +
                           events }));
   ASSERT_TRUE(KVNCClient_ConnectVNC("127.0.0.1", (uint32)port, NULL, OnConnected));
   ASSERT_TRUE(RunUntil([] { return connectedCount > 0 || ExitRequested(); }));
   ASSERT_FALSE(ExitRequested());

   /* The xev lines of the events so far: "down BUTTON 2 at 10,20", "up KEY Shift_L". */
   auto seen = [&]() {
      std::vector<std::string> out;
      std::istringstream in(ReadFile(events));
      std::string line, kind;
      while (std::getline(in, line)) {
         for (const char *k : { "ButtonPress", "ButtonRelease", "KeyPress", "KeyRelease" }) {
            if (line.rfind(k, 0) == 0) {
               kind = k;
            }
         }
         size_t at;
         if (!kind.empty() && (at = line.find("root:(")) != std::string::npos) {
            kind += " at " + line.substr(at + 6, line.find(')', at) - at - 6);
         }
         if (!kind.empty() && (at = line.find(", button ")) != std::string::npos) {
            std::string way = kind.rfind("ButtonPress", 0) == 0 ? "down" : "up";
            out.push_back(way + " button " + std::to_string(atoi(line.c_str() + at + 9)) +
                          kind.substr(kind.find(" at")));
            kind.clear();
         } else if (!kind.empty() && (at = line.find("(keysym 0x")) != std::string::npos) {
            size_t comma = line.find(", ", at);
            out.push_back(std::string(kind.rfind("KeyPress", 0) == 0 ? "down" : "up") +
                          " key " + line.substr(comma + 2, line.find(')', comma) - comma - 2));
            kind.clear();
         }
      }
      return out;
   };
   auto key = [](uint16 scan) {
      KVRLock_Acquire();
      KVNCClient_SendKeyEvent(scan, TRUE);
      KVNCClient_SendKeyEvent(scan, FALSE);
      MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   };
   auto contains = [&](const std::string &e) {
      std::vector<std::string> s = seen();
      return std::find(s.begin(), s.end(), e) != s.end();
   };
   /* xev selects its events a moment after it starts: F12 until it is seen. */
   ASSERT_TRUE(RunUntil([&] {
      key(0x58);
      RunFor(100);
      return contains("up key F12");
   }));
   size_t start = seen().size();

   struct PointerRow {
      uint16 buttons;
      int8 wheel, hWheel;
      int button;   /* the X button, 0 for none */
   };
   const PointerRow pointers[] = {
      { 0x1, 0, 0, 1 }, { 0x4, 0, 0, 2 }, { 0x2, 0, 0, 3 }, { 0, 1, 0, 4 }, { 0, -1, 0, 5 },
      { 0, 0, 1, 0 },   { 0, 0, -1, 0 },  { 0x8, 0, 0, 0 },
   };
   std::vector<std::string> want;
   KVRLock_Acquire();
   int32 x = 20;
   for (const PointerRow &r : pointers) {
      KVRPointerEvent p{};
      p.absolute = 1;
      p.x = x;
      p.y = 200 - x;
      p.buttons = r.buttons;
      p.wheel = r.wheel;
      p.hWheel = r.hWheel;
      KVNCClient_SendPointerEvent(&p);
      p.buttons = 0;
      p.wheel = p.hWheel = 0;
      KVNCClient_SendPointerEvent(&p);
      if (r.button != 0) {
         std::string at = " at " + std::to_string(x) + "," + std::to_string(200 - x);
         want.push_back("down button " + std::to_string(r.button) + at);
         want.push_back("up button " + std::to_string(r.button) + at);
      }
      x += 11;
   }
   /* Right shift and a, left control, right control, left alt, return, num lock, F1. */
   const std::pair<uint16, const char *> presses[] = {
      { 0x36, "Shift_R" }, { 0x1E, "A" },    { 0x1D, "Control_L" }, { 0x11D, "Control_R" },
      { 0x38, "Alt_L" },   { 0x1C, "Return" }, { 0x3B, "F1" },
   };
   KVNCClient_SendKeyEvent(0x36, TRUE);
   KVNCClient_SendKeyEvent(0x1E, TRUE);
   KVNCClient_SendKeyEvent(0x1E, FALSE);
   KVNCClient_SendKeyEvent(0x36, FALSE);
   want.insert(want.end(), { "down key Shift_R", "down key A", "up key A", "up key Shift_R" });
   for (size_t i = 2; i < sizeof presses / sizeof presses[0]; i++) {
      KVNCClient_SendKeyEvent(presses[i].first, TRUE);
      KVNCClient_SendKeyEvent(presses[i].first, FALSE);
      want.push_back(std::string("down key ") + presses[i].second);
      want.push_back(std::string("up key ") + presses[i].second);
   }
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   key(0x57);   /* F11: the end */
   want.insert(want.end(), { "down key F11", "up key F11" });
   ASSERT_TRUE(RunUntil([&] { return contains("up key F11"); }));
   std::vector<std::string> got = seen();
   got.erase(got.begin(), got.begin() + (ptrdiff_t)start);
   /* Retried probes that xev saw late stay out of the rows. */
   while (!got.empty() && got.front().find("key F12") != std::string::npos) {
      got.erase(got.begin());
   }
   EXPECT_EQ(got, want);
   EXPECT_FALSE(ExitRequested());
}

}  // namespace
