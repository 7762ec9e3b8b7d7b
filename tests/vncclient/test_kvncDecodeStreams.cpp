/*
 * The decoder on real servers' bytes: recorded sessions replayed
 * in-process (Xvnc sending Raw and CopyRect, x11vnc sending Zlib), whose
 * framebuffer must equal the one the recorder's own decoding built
 * (data/recordSession.py), also with the decode statistics on; and live
 * sessions with Xvnc and with x11vnc on Xvfb, where, with the screen
 * still, the framebuffer must equal the server's screen as `xwd -root`
 * reads it, and with QEMU running the memory tester (Zlib, TightPNG, and
 * TightPNG with JPEG), where, with the guest stopped, it must equal the
 * monitor's screen dump.
 */

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "decodeHarness.h"
#include "logCapture.h"
#include "peers.h"
#include "posixTestUtil.h"
#include "qemuServer.h"
#include "testFiles.h"
#include "xvfbServer.h"

namespace {

const std::string kData = TESSIL_SOURCE_DIR "/tests/vncclient/data/";

Bytes
Load(const std::string &name)
{
   std::string text = ReadFile(kData + name);
   return Bytes(text.begin(), text.end());
}


/* The framebuffer's pixels, without row padding and with the unused top byte cleared. */
Bytes
Screen(DecodeHarness &h)
{
   const KVNCMode *m = KVNCDecode_GetMode(h.d);
   Bytes out;
   for (uint32 y = 0; y < m->height; y++) {
      const uint8 *row = h.Pixels() + y * m->stride;
      for (uint32 x = 0; x < m->width; x++) {
         out.insert(out.end(), row + 4 * x, row + 4 * x + 3);
         out.push_back(0);
      }
   }
   return out;
}


/* The root window of a display as 32-bit pixels (blue, green, red, 0), read by xwd. */
Bytes
XwdScreen(const std::string &display, const std::string &dir, uint32 width, uint32 height)
{
   std::string path = dir + "/screen.xwd";
   int rc = 0;
   RunShell("xwd -root -silent -display " + display + " > " + path, &rc);
   std::string d = ReadFile(path);
   if (rc != 0 || d.size() < 100) {
      return {};
   }
   auto field = [&](int i) { return KVNCGet32((const uint8 *)d.data() + 4 * i); };
   uint32 headerSize = field(0), byteOrder = field(7), bpp = field(11);
   uint32 bytesPerLine = field(12), colors = field(19);
   if (field(4) != width || field(5) != height || bpp != 32) {
      return {};
   }
   Bytes out;
   size_t start = headerSize + (size_t)colors * 12;
   for (uint32 y = 0; y < height; y++) {
      for (uint32 x = 0; x < width; x++) {
         const uint8 *p = (const uint8 *)d.data() + start + (size_t)y * bytesPerLine + 4 * x;
         uint32 v = byteOrder == 0 ? (uint32)p[0] | p[1] << 8 | p[2] << 16
                                   : (uint32)p[3] | p[2] << 8 | p[1] << 16;
         out.push_back((uint8)v);
         out.push_back((uint8)(v >> 8));
         out.push_back((uint8)(v >> 16));
         out.push_back(0);
      }
   }
   return out;
}


class DecodeStreamTest : public testing::Test {
protected:
   void SetUp() override
   {
      DecodeTestSetUp({ "RemoteDisplay.noCursor=TRUE", "RemoteDisplay.allowXCursor=FALSE" });
      ASSERT_TRUE(capture.AttachAlone());
   }

   void TearDown() override
   {
      if (HasFailure()) {
         for (const std::string &line : capture.Lines()) {
            fprintf(stderr, "%s", line.c_str());
         }
      }
   }

   LogCapture capture{"capture", LOG_LEVEL_DEBUG_15};
};


TEST_F(DecodeStreamTest, RecordedSessionsRebuildTheScreen)
{
   for (const char *name : { "xvnc-copyrect", "x11vnc-zlib" }) {
      SCOPED_TRACE(name);
      DecodeHarness h;
      ASSERT_EQ(h.Start(), KVNC_STATUS_SUCCESS);
      Bytes stream = Load(std::string(name) + ".rfb");
      ASSERT_GT(stream.size(), 24u);
      /* The recording starts at ServerInit: the first 12 bytes are no version string. */
      ASSERT_EQ(h.Feed(stream, 1000), KVNC_STATUS_SUCCESS);
      EXPECT_EQ(KVNCDecode_GetStatus(h.d), KVNC_STATUS_SUCCESS);
      EXPECT_TRUE(h.errors.empty());
      Bytes got = Screen(h), want = Load(std::string(name) + ".fb");
      ASSERT_EQ(got.size(), want.size());
      size_t differ = 0;
      for (size_t i = 0; i < got.size(); i++) {
         differ += got[i] != want[i];
      }
      EXPECT_EQ(differ, 0u);
   }
}


TEST_F(DecodeStreamTest, StatisticsOfARecordedSession)
{
   DecodeHarness h;
   ASSERT_EQ(h.Start(), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(KVNCDecode_DumpStatistics(h.d), KVNC_STATUS_SUCCESS);   /* off: logs nothing */
   EXPECT_TRUE(capture.Matching("VNC Encoding").empty());
   ASSERT_EQ(KVNCDecode_EnableStatistics(h.d), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(KVNCDecode_EnableStatistics(h.d), KVNC_STATUS_INTERNAL);

   Bytes stream = Load("xvnc-copyrect.rfb");
   ASSERT_EQ(h.Feed(stream), KVNC_STATUS_SUCCESS);

   /* Count the recording's rectangles and pixels by encoding, as a reference. */
   uint32 counts[2] = {};
   uint64 pixels[2] = {};
   size_t pos = 24 + KVNCGet32(stream.data() + 20);
   while (pos < stream.size()) {
      uint32 n = KVNCGet16(stream.data() + pos + 2);
      pos += 4;
      for (uint32 i = 0; i < n; i++) {
         const uint8 *r = stream.data() + pos;
         uint32 w = KVNCGet16(r + 4), hgt = KVNCGet16(r + 6);
         int32 e = (int32)KVNCGet32(r + 8);
         ASSERT_TRUE(e == 0 || e == 1);
         counts[e]++;
         pixels[e] += (uint64)w * hgt;
         pos += 12 + (e == 0 ? (size_t)w * hgt * 4 : 4);
      }
   }
   ASSERT_GT(counts[0], 0u);
   ASSERT_GT(counts[1], 0u);

   capture.lines.clear();
   ASSERT_EQ(KVNCDecode_DumpStatistics(h.d), KVNC_STATUS_SUCCESS);
   char line[128];
   std::vector<std::string> want;
   snprintf(line, sizeof line, "%40s  %8s %14s\n", "VNC Encoding", "Count", "Total pixels");
   want.push_back(line);
   snprintf(line, sizeof line, "%40s  %8s %14s\n", "------------", "-----", "------------");
   want.push_back(line);
   snprintf(line, sizeof line, "%40s: %8d %14zu\n", "RawRect", counts[0], (size_t)pixels[0]);
   want.push_back(line);
   snprintf(line, sizeof line, "%40s: %8d %14zu\n", "CopyRect", counts[1], (size_t)pixels[1]);
   want.push_back(line);
   want.push_back(want[1]);
   std::vector<std::string> got;
   for (const std::string &l : capture.Lines()) {
      got.push_back(l.substr(l.find(": ") + 2));   /* after the line prefix */
   }
   EXPECT_EQ(got, want);

   /* The dump switched counting off: the next one logs nothing, enabling works again. */
   capture.lines.clear();
   EXPECT_EQ(KVNCDecode_DumpStatistics(h.d), KVNC_STATUS_SUCCESS);
   EXPECT_TRUE(capture.Lines().empty());
   EXPECT_EQ(KVNCDecode_EnableStatistics(h.d), KVNC_STATUS_SUCCESS);
}


/* A decoder on a blocking loopback socket: what it sends is written to the server. */
struct SocketDecoder : DecodeHarness {
   int fd = -1;

   SocketDecoder()
   {
      /* The servers' cursor rectangles are not decoded by this client yet. */
      config.disabled[KVNCUtil_EncodingRow(KVNC_ENCODING_CURSOR)] = 1;
      cb.send = [](void *ctx, uint8 *buffer, uint32 length) {
         SocketDecoder *s = (SocketDecoder *)ctx;
         size_t done = 0;
         while (done < length) {
            ssize_t n = write(s->fd, buffer + done, length - done);
            if (n <= 0) {
               break;
            }
            done += (size_t)n;
         }
         s->messages.emplace_back(buffer, buffer + length);
         KVNCDecode_SendFreed(buffer);
      };
   }

   ~SocketDecoder()
   {
      if (fd >= 0) {
         close(fd);
      }
   }

   /*
    * Reads and decodes until the server has been quiet for quietMs, until
    * limitMs passed, or, given one, until done() holds after some input.
    */
   KVNCStatus Pump(int quietMs, int limitMs, const std::function<bool()> &done = nullptr)
   {
      auto now = [] {
         return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
      };
      int64 end = now() + limitMs;
      KVNCStatus status = KVNC_STATUS_SUCCESS;
      while (status == KVNC_STATUS_SUCCESS && now() < end) {
         struct pollfd p = { fd, POLLIN, 0 };
         if (poll(&p, 1, quietMs) <= 0) {
            break;
         }
         ssize_t n = read(fd, recvBuffer, recvSpace);
         if (n <= 0) {
            return KVNC_STATUS_INTERNAL;
         }
         recvBuffer += n;
         recvSpace -= (uint32)n;
         status = KVNCDecode_BytesArrived(d, (uint32)n);
         if (done && done()) {
            break;
         }
      }
      return status;
   }
};


class DecodeLiveTest : public DecodeStreamTest {
protected:
   /* Runs a session with the server at port until the screen is still, then compares. */
   void Compare(int port, const std::string &display, uint32 width, uint32 height,
                int32 wantEncoding)
   {
      SocketDecoder s;
      s.fd = ConnectLoopback(AF_INET, port);
      ASSERT_GE(s.fd, 0);
      ASSERT_EQ(s.Start(), KVNC_STATUS_SUCCESS);
      ASSERT_EQ(KVNCDecode_EnableStatistics(s.d), KVNC_STATUS_SUCCESS);
      ASSERT_EQ(s.Pump(1000, 20000), KVNC_STATUS_SUCCESS);
      EXPECT_EQ(KVNCDecode_GetStatus(s.d), KVNC_STATUS_SUCCESS);
      EXPECT_TRUE(s.errors.empty());
      EXPECT_TRUE(Screen(s) == XwdScreen(display, dir.Path(), width, height));
      capture.lines.clear();
      KVNCDecode_DumpStatistics(s.d);
      EXPECT_FALSE(capture.Matching(KVNCUtil_EncodingName(wantEncoding)).empty());
   }

   TempDir dir{"vncclient-live"};
};


TEST_F(DecodeLiveTest, XvncRawAndCopyRect)
{
   if (access("/usr/bin/Xvnc", X_OK) != 0) {
      GTEST_SKIP() << "Xvnc is not installed";
   }
   int port = FreeLoopbackPort(AF_INET);
   PeerProcess xvnc;
   ASSERT_TRUE(xvnc.Start({ "/usr/bin/Xvnc", "-displayfd", "1", "-geometry", "160x120",
                            "-depth", "24", "-rfbport", std::to_string(port), "-localhost",
                            "-nolisten", "tcp", "-SecurityTypes", "None" },
                          true));
   ASSERT_FALSE(xvnc.FirstLine().empty());
   ASSERT_TRUE(WaitConnectable(AF_INET, port));
   std::string d = ":" + xvnc.FirstLine();
   RunShell("DISPLAY=" + d + " xsetroot -solid '#336699'");
   Compare(port, d, 160, 120, KVNC_ENCODING_RAW);
}


/*
 * A window moved on Xvnc's display without a window manager is sent as
 * CopyRect: the moves go one at a time, each once the updates of the last
 * have stopped, and the screen must match at the end.
 */
TEST_F(DecodeLiveTest, XvncCopyRectOfAMovedWindow)
{
   for (const char *program : { "/usr/bin/Xvnc", "/usr/bin/xlogo", "/usr/bin/xdotool" }) {
      if (access(program, X_OK) != 0) {
         GTEST_SKIP() << program << " is not installed";
      }
   }
   int port = FreeLoopbackPort(AF_INET);
   PeerProcess xvnc;
   ASSERT_TRUE(xvnc.Start({ "/usr/bin/Xvnc", "-displayfd", "1", "-geometry", "160x120",
                            "-depth", "24", "-rfbport", std::to_string(port), "-localhost",
                            "-nolisten", "tcp", "-SecurityTypes", "None" },
                          true));
   ASSERT_FALSE(xvnc.FirstLine().empty());
   ASSERT_TRUE(WaitConnectable(AF_INET, port));
   std::string d = ":" + xvnc.FirstLine();
   std::string env = "DISPLAY=" + d + " ";
   RunShell(env + "xsetroot -solid '#336699'");
   PeerProcess logo;
   ASSERT_TRUE(logo.Start({ "/usr/bin/xlogo", "-display", d, "-geometry", "40x30+10+10" }));
   std::string window =
      RunShell(env + "timeout 5 xdotool search --sync --onlyvisible --class xlogo | head -1");
   window.erase(window.find_last_not_of("\n") + 1);
   ASSERT_FALSE(window.empty());

   SocketDecoder s;
   s.fd = ConnectLoopback(AF_INET, port);
   ASSERT_GE(s.fd, 0);
   ASSERT_EQ(s.Start(), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(KVNCDecode_EnableStatistics(s.d), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(s.Pump(300, 10000), KVNC_STATUS_SUCCESS);
   for (auto [x, y] : { std::pair{ 30, 20 }, { 50, 40 }, { 20, 50 }, { 60, 10 } }) {
      int rc = 0;
      RunShell(env + "xdotool windowmove " + window + " " + std::to_string(x) + " " +
                  std::to_string(y),
               &rc);
      ASSERT_EQ(rc, 0);
      ASSERT_EQ(s.Pump(300, 5000), KVNC_STATUS_SUCCESS);
   }
   EXPECT_EQ(KVNCDecode_GetStatus(s.d), KVNC_STATUS_SUCCESS);
   EXPECT_TRUE(s.errors.empty());
   Bytes got = Screen(s), want = XwdScreen(d, dir.Path(), 160, 120);
   ASSERT_EQ(got.size(), want.size());
   std::string differ;
   for (size_t i = 0; i < got.size(); i += 4) {
      if (memcmp(&got[i], &want[i], 4) != 0) {
         differ += " (" + std::to_string(i / 4 % 160) + "," + std::to_string(i / 4 / 160) + ")";
      }
   }
   EXPECT_EQ(differ, "") << "pixels differing from the server's screen";
   capture.lines.clear();
   KVNCDecode_DumpStatistics(s.d);
   EXPECT_FALSE(capture.Matching(KVNCUtil_EncodingName(KVNC_ENCODING_COPYRECT)).empty());
}


TEST_F(DecodeLiveTest, X11vncZlib)
{
   if (access("/usr/bin/x11vnc", X_OK) != 0) {
      GTEST_SKIP() << "x11vnc is not installed";
   }
   XvfbServer xvfb;
   xvfb.SetScreen("160x120x24");
   ASSERT_TRUE(xvfb.Start()) << xvfb.Problem();
   xvfb.Run("xsetroot -solid '#884422'");
   int port = FreeLoopbackPort(AF_INET);
   PeerProcess x11vnc;
   ASSERT_TRUE(x11vnc.Start({ "/usr/bin/x11vnc", "-display", xvfb.Display(), "-rfbport",
                              std::to_string(port), "-localhost", "-nopw", "-forever",
                              "-shared", "-quiet", "-noxdamage", "-nocursor" }));
   ASSERT_TRUE(WaitConnectable(AF_INET, port));
   Compare(port, xvfb.Display(), 160, 120, KVNC_ENCODING_ZLIB);
}


/* The screen dump's RGB pixels in the framebuffer's form (blue, green, red, 0). */
Bytes
DumpPixels(const QemuScreen &screen)
{
   Bytes out;
   for (size_t i = 0; i + 2 < screen.rgb.size(); i += 3) {
      out.insert(out.end(), { screen.rgb[i + 2], screen.rgb[i + 1], screen.rgb[i], 0 });
   }
   return out;
}


/*
 * How the client meets QEMU: with TightPNG off it gets Zlib; with it on,
 * PNG and fill rectangles; with the server's lossy compression on (the
 * client asks for Tight quality 6) also JPEG rectangles, so that the
 * screen then only comes near the dump.
 */
struct QemuCase {
   const char *name;
   bool tightPng;
   bool lossy;
   int32 encoding;
};

class QemuLiveTest : public DecodeLiveTest, public testing::WithParamInterface<QemuCase> {};


TEST_P(QemuLiveTest, MemtestScreen)
{
   SKIP_WITHOUT_QEMU();
   const QemuCase &c = GetParam();
   QemuVncServer qemu;
   if (c.lossy) {
      qemu.SetVncOptions({ "lossy=on" });
   }
   ASSERT_TRUE(qemu.Start()) << qemu.Problem();

   SocketDecoder s;
   s.config.disabled[KVNCUtil_EncodingRow(KVNC_ENCODING_TIGHTPNG)] = !c.tightPng;
   s.fd = qemu.ConnectVnc();
   ASSERT_GE(s.fd, 0);
   ASSERT_EQ(s.Start(), KVNC_STATUS_SUCCESS);
   ASSERT_EQ(KVNCDecode_EnableStatistics(s.d), KVNC_STATUS_SUCCESS);

   /*
    * Updates until the memory tester's text screen is up (its blue
    * background replaces the firmware's black one), and with lossy
    * compression until a JPEG rectangle came (it made the JPEG state),
    * then the guest is stopped mid-run.
    */
   auto testerScreen = [&] {
      const KVNCMode *m = KVNCDecode_GetMode(s.d);
      return m->width == 720 && m->height == 400 &&
             std::count(s.calls.begin(), s.calls.end(), "updateDone") >= 1 &&
             (s.Pixel(700, 200) & 0xFFFFFF) == 0x0000A8 &&
             (!c.lossy || s.d->tightJpeg != NULL);
   };
   ASSERT_EQ(s.Pump(120000, 300000, testerScreen), KVNC_STATUS_SUCCESS);
   ASSERT_TRUE(testerScreen()) << "the memory tester's screen did not arrive";
   ASSERT_TRUE(qemu.Monitor("stop")) << qemu.Problem();
   QemuScreen dump = qemu.Screendump();
   ASSERT_EQ(dump.width, 720u) << qemu.Problem();
   ASSERT_EQ(dump.height, 400u);

   /* What changed before the stop reaches the client; then the server is quiet. */
   ASSERT_EQ(s.Pump(500, 10000), KVNC_STATUS_SUCCESS);
   EXPECT_EQ(KVNCDecode_GetStatus(s.d), KVNC_STATUS_SUCCESS);
   EXPECT_TRUE(s.errors.empty());
   Bytes got = Screen(s), want = DumpPixels(dump);
   ASSERT_EQ(got.size(), want.size());
   size_t differ = 0, far = 0;
   for (size_t i = 0; i < got.size(); i += 4) {
      int worst = 0;
      for (int k = 0; k < 3; k++) {
         worst = std::max(worst, abs((int)got[i + k] - (int)want[i + k]));
      }
      differ += worst != 0;
      far += worst > 64;
   }
   if (c.lossy) {
      /* JPEG rectangles are small parts of a text screen. */
      EXPECT_LT(differ, got.size() / 4 / 50) << "pixels differing from the screen dump";
      EXPECT_LT(far, got.size() / 4 / 500) << "pixels far from the screen dump";
   } else {
      EXPECT_EQ(differ, 0u) << "pixels differing from the screen dump";
      EXPECT_EQ(s.d->tightJpeg, nullptr);
   }
   capture.lines.clear();
   KVNCDecode_DumpStatistics(s.d);
   EXPECT_FALSE(capture.Matching(KVNCUtil_EncodingName(c.encoding)).empty());
   std::string status;
   EXPECT_TRUE(qemu.Monitor("cont") && qemu.Monitor("info status", &status));
   EXPECT_NE(status.find("running"), std::string::npos) << status;
}

INSTANTIATE_TEST_SUITE_P(Encodings, QemuLiveTest,
                         testing::Values(QemuCase{ "Zlib", false, false, KVNC_ENCODING_ZLIB },
                                         QemuCase{ "TightPNG", true, false,
                                                   KVNC_ENCODING_TIGHTPNG },
                                         QemuCase{ "TightPNGLossy", true, true,
                                                   KVNC_ENCODING_TIGHTPNG }),
                         [](const testing::TestParamInfo<QemuCase> &info) {
                            return std::string(info.param.name);
                         });

}  // namespace
