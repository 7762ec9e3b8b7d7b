/*
 * A screenshot of the largest screen end to end while the server keeps
 * drawing: the program, on a scripted server that changes the size to
 * 16384 x 16383 and fills it, takes the harness's screenshot while the
 * server draws one small square after another into the corner that the
 * harness's window shows. Before the screenshot's answer comes, pings
 * sent after its request are answered and the window shows the squares
 * as they are drawn (the order of the harness's events, not a time, so
 * that a loaded machine cannot fail it); a last screenshot holds the
 * server's final pixels exactly.
 */

#include <png.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hostileUpdates.h"
#include "posixTestUtil.h"
#include "rfbScript.h"
#include "soundTestPeers.h"
#include "testFiles.h"
#include "uiTestUtil.h"
#include "xvfbServer.h"

namespace {

constexpr uint32 LARGEST_W = 16384, LARGEST_H = 16383;
constexpr uint32 SQUARE = 64;         /* the corner the server draws into, and the window */
constexpr int DRAWS = 400;            /* squares the script holds */
constexpr int START_MS = 300000;      /* the program up under the sanitizers, loaded */
constexpr int EVENT_MS = 120000;      /* one answer or change, a largest screen's included */

/* The whole screen's fill and the colour of square i. */
constexpr uint32 BACKGROUND = 0x204060;

uint32
SquareColour(int i)
{
   return 0xC00000u | (uint32)((i * 7) & 0xFF) << 8 | (uint32)((i * 13 + 1) & 0xFF);
}


hostile::Bytes
FillRect(uint32 x, uint32 y, uint32 w, uint32 h, uint32 rgb)
{
   hostile::Bytes b;
   hostile::PutRect(b, x, y, w, h, hostile::ENCODING_TIGHTPNG);
   b.insert(b.end(), { 0x80, (uint8)(rgb >> 16), (uint8)(rgb >> 8), (uint8)rgb });
   return b;
}


std::string
Send(const hostile::Bytes &bytes)
{
   return "[\"send\", \"" + RfbScriptHex(bytes) + "\"]";
}


/*
 * Whether the PNG at path is width x height with want(x, y) (0xRRGGBB)
 * everywhere, read row by row by libpng; why says where it is not.
 */
bool
PngHolds(const std::string &path, uint32 width, uint32 height,
         const std::function<uint32(uint32, uint32)> &want, std::string *why)
{
   FILE *f = fopen(path.c_str(), "rb");
   if (f == NULL) {
      *why = "no file";
      return false;
   }
   png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
   png_infop info = png_create_info_struct(png);
   std::vector<uint8> row;
   bool ok = false;
   if (setjmp(png_jmpbuf(png))) {
      *why = "libpng refused it";
      png_destroy_read_struct(&png, &info, NULL);
      fclose(f);
      return false;
   }
   png_init_io(png, f);
   png_read_info(png, info);
   png_set_strip_alpha(png);
   png_read_update_info(png, info);
   if (png_get_image_width(png, info) != width || png_get_image_height(png, info) != height ||
       png_get_bit_depth(png, info) != 8 || png_get_rowbytes(png, info) != (size_t)width * 3) {
      *why = "size or format " + std::to_string(png_get_image_width(png, info)) + "x" +
             std::to_string(png_get_image_height(png, info));
   } else {
      row.resize((size_t)width * 3);
      ok = true;
      for (uint32 y = 0; ok && y < height; y++) {
         png_read_row(png, row.data(), NULL);
         for (uint32 x = 0; x < width; x++) {
            const uint8 *p = &row[(size_t)x * 3];
            uint32 got = (uint32)p[0] << 16 | (uint32)p[1] << 8 | p[2];
            if (got != want(x, y)) {
               std::ostringstream s;
               s << "pixel (" << x << ", " << y << ") is " << std::hex << got << " not "
                 << want(x, y);
               *why = s.str();
               ok = false;
               break;
            }
         }
      }
   }
   png_destroy_read_struct(&png, &info, NULL);
   fclose(f);
   return ok;
}


class ScreenshotWhileDrawingTest : public testing::Test {
protected:
   void SetUp() override
   {
      for (const char *tool : { "/usr/bin/import" }) {
         if (access(tool, X_OK) != 0) {
            GTEST_SKIP() << tool << " is not installed";
         }
      }
      if (system("/usr/bin/python3 -c 'import Xlib' 2>/dev/null") != 0) {
         GTEST_SKIP() << "python3-xlib is not installed";
      }
      ui.SetScreen("1024x768x24");
      ASSERT_TRUE(ui.Start()) << ui.Problem();
      for (const char *d : { "home", "tmp", "shots" }) {
         mkdir(dir.Path(d).c_str(), 0700);
      }
   }

   void TearDown() override
   {
      if (harness > 0) {
         kill(harness, SIGTERM);
         waitpid(harness, NULL, 0);
      }
   }

   std::string Shots(const std::string &name) { return dir.Path("shots") + "/" + name; }

   bool HarnessRunning()
   {
      if (harness > 0 && waitpid(harness, NULL, WNOHANG) == harness) {
         harness = -1;
      }
      return harness > 0;
   }

   /*
    * The scripted server: a 640 x 480 screen, then after "go" the largest
    * size filled with BACKGROUND and square 0, then square i after each
    * file draw.i.
    */
   int StartServer()
   {
      hostile::Bytes init = { 0x02, 0x80, 0x01, 0xe0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255,
                              16, 8, 0, 0, 0, 0, 0, 0, 0, 4, 'h', 'o', 's', 't' };
      std::vector<std::string> steps = RfbScriptNoneHandshake(init);
      steps.push_back("[\"tee\", \"" + dir.Path("client.bytes") + "\"]");
      hostile::Bytes first;
      hostile::PutUpdate(first, 1);
      hostile::Bytes r = FillRect(0, 0, 640, 480, 0x336699);
      first.insert(first.end(), r.begin(), r.end());
      steps.push_back(Send(first));
      steps.push_back("[\"waitfile\", \"" + dir.Path("go") + "\"]");
      hostile::Bytes largest;
      hostile::PutUpdate(largest, 3);
      hostile::PutRect(largest, 0, 0, LARGEST_W, LARGEST_H, hostile::ENCODING_DESKTOPSIZE);
      for (const hostile::Bytes &rect : { FillRect(0, 0, LARGEST_W, LARGEST_H, BACKGROUND),
                                          FillRect(0, 0, SQUARE, SQUARE, SquareColour(0)) }) {
         largest.insert(largest.end(), rect.begin(), rect.end());
      }
      steps.push_back(Send(largest));
      for (int i = 1; i <= DRAWS; i++) {
         steps.push_back("[\"waitfile\", \"" + Shots("draw." + std::to_string(i)) + "\"]");
         hostile::Bytes u;
         hostile::PutUpdate(u, 1);
         hostile::Bytes sq = FillRect(0, 0, SQUARE, SQUARE, SquareColour(i));
         u.insert(u.end(), sq.begin(), sq.end());
         steps.push_back(Send(u));
      }
      steps.push_back("[\"waitfile\", \"" + dir.Path("end") + "\"]");
      std::string script;
      for (const std::string &step : steps) {
         script += step + "\n";
      }
      EXPECT_TRUE(WriteFile(dir.Path("script"), script));
      std::string out = dir.Path("server.out");
      EXPECT_TRUE(server.Start({ "/usr/bin/python3", TESSIL_SOURCE_DIR "/tests/vnc/rfbServer.py",
                                 dir.Path("script"), "--timeout", "1200" }, out));
      int port = 0;
      EXPECT_TRUE(WaitFor([&] { return (port = atoi(ReadFile(out).c_str())) > 0; }, EVENT_MS));
      return port;
   }

   void StartProgram(int port)
   {
      std::string cmd =
         "exec env HOME=" + Quote(dir.Path("home")) + " TMPDIR=" + Quote(dir.Path("tmp")) +
         " DISPLAY=" + Quote(ui.Display()) + " /usr/bin/python3 " + Quote(UI_HARNESS) +
         " --timeout 1200 --dorvik " + Quote(DORVIK_PROGRAM) +
         " --handover fd --server 127.0.0.1:" + std::to_string(port) +
         " --control --close-database-after-control --screenshot-dir " + Quote(dir.Path("shots")) +
         " --log " + Quote(dir.Path("dorvik.log")) + " --define-window " +
         std::to_string(SQUARE) + "x" + std::to_string(SQUARE) +
         " -- -s coreDumpOnPanic=FALSE --no-ssl -s RemoteDisplay.noCursor=TRUE"
         " -s RemoteDisplay.allowXCursor=FALSE > " + Quote(dir.Path("harness.out")) + " 2>&1";
      harness = fork();
      if (harness == 0) {
         execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *)NULL);
         _exit(127);
      }
      ASSERT_GT(harness, 0);
   }

   /* The window's colour as 0xRRGGBB from its middle, or -1 when it cannot be read. */
   int64 WindowColour(const std::string &window)
   {
      std::string out = RunShell("timeout 60 import -display " + Quote(ui.Display()) +
                                 " -window " + window + " -crop 1x1+32+32 -depth 8 txt:- 2>/dev/null");
      /* After the enumeration's header line: "0,0: (r,g,b)  #RRGGBB  srgb(...)". */
      size_t at = out.find('#', out.find('\n'));
      if (at == std::string::npos || at + 7 > out.size()) {
         return -1;
      }
      return strtoll(out.substr(at + 1, 6).c_str(), NULL, 16);
   }

   /* The line numbers of the harness's events. */
   std::vector<std::string> Events() const
   {
      std::vector<std::string> lines;
      std::istringstream in(ReadFile(dir.Path("shots") + "/events"));
      for (std::string l; std::getline(in, l);) {
         lines.push_back(l);
      }
      return lines;
   }

   int64 lastColour = -1;
   TestChild server;
   XvfbServer ui;
   TempDir dir{"screenshot-drawing"};
   pid_t harness = -1;
};


TEST_F(ScreenshotWhileDrawingTest, TheLargestScreenIsTakenWhileRequestsAndFramesGoOn)
{
   int port = StartServer();
   ASSERT_GT(port, 0);
   StartProgram(port);
   std::string window;
   ASSERT_TRUE(WaitFor([&] {
      std::string out = ReadFile(dir.Path("harness.out"));
      size_t at = out.find("window=");
      if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
         window = out.substr(at + 7, out.find('\n', at) - at - 7);
      }
      return (!window.empty() && (lastColour = WindowColour(window)) == 0x336699) ||
             !HarnessRunning();
   }, START_MS)) << std::hex << lastColour << "\n" << ReadFile(dir.Path("harness.out"));
   ASSERT_FALSE(window.empty());

   /* The largest size, shown: its corner in the window. */
   WriteFile(dir.Path("go"), "");
   ASSERT_TRUE(WaitFor([&] {
      return ReadFile(Shots("screen")) == "0:0,0,16384x16383:1\n" &&
             WindowColour(window) == SquareColour(0);
   }, START_MS)) << ReadFile(Shots("screen")) << ReadFile(dir.Path("harness.out"));

   /*
    * The screenshot; then square after square, each with a ping, for as
    * long as its answer has not come. The capture waits for the frame that
    * ends the fill of the new surface: what counts comes after the capture
    * (its log line), a square when the window showed it before the answer.
    */
   WriteFile(Shots("request.1"), "1");
   const std::string done = Shots("done.1");
   int drawn = 0, shownBefore = 0, firstAfterCapture = 0;
   while (!Exists(done) && drawn < DRAWS && HarnessRunning()) {
      if (firstAfterCapture == 0 &&
          ReadFile(dir.Path("dorvik.log")).find("KVRScreenShotMgr: Taking a screenshot") !=
             std::string::npos) {
         firstAfterCapture = drawn + 1;
      }
      drawn++;
      WriteFile(Shots("draw." + std::to_string(drawn)), "");
      WriteFile(Shots("ping." + std::to_string(drawn)), "");
      bool shown = false;
      WaitFor([&] {
         shown = WindowColour(window) == SquareColour(drawn);
         return (shown && Exists(Shots("pong." + std::to_string(drawn)))) || Exists(done) ||
                !HarnessRunning();
      }, EVENT_MS);
      shownBefore += firstAfterCapture != 0 && shown && !Exists(done);
   }
   ASSERT_TRUE(WaitFor([&] { return Exists(done) || !HarnessRunning(); }, START_MS))
      << ReadFile(dir.Path("harness.out"));
   ASSERT_TRUE(Exists(done)) << ReadFile(dir.Path("harness.out"));
   EXPECT_EQ(ReadFile(Shots("shot.1.txt")).rfind("0 0 0 16384 16383 1 ", 0), 0u)
      << ReadFile(Shots("shot.1.txt"));

   /* The pings sent after the capture whose answers came before the screenshot's. */
   std::vector<std::string> events = Events();
   int answeredBefore = 0;
   for (const std::string &e : events) {
      if (e == "done 1") {
         break;
      }
      if (firstAfterCapture != 0 && e.rfind("pong ", 0) == 0 &&
          atoi(e.c_str() + 5) >= firstAfterCapture) {
         answeredBefore++;
      }
   }
   std::string all;
   for (const std::string &e : events) {
      all += e + ", ";
   }
   RecordProperty("pingsAnsweredBefore", answeredBefore);
   RecordProperty("squaresShownBefore", shownBefore);
   EXPECT_GE(answeredBefore, 2) << "the capture before ping " << firstAfterCapture << ": " << all;
   EXPECT_GE(shownBefore, 2) << drawn << " squares drawn, the capture before square "
                             << firstAfterCapture << "; events: " << all;

   /* The rest of the squares, and the server's last pixels exactly. */
   for (int i = drawn + 1; i <= DRAWS; i++) {
      WriteFile(Shots("draw." + std::to_string(i)), "");
   }
   /* The updates come in order: the last square shown, all are in the framebuffer. */
   ASSERT_TRUE(WaitFor([&] { return WindowColour(window) == SquareColour(DRAWS); }, START_MS));
   WriteFile(Shots("request.2"), "1");
   ASSERT_TRUE(WaitFor([&] { return Exists(Shots("done.2")) || !HarnessRunning(); }, START_MS));
   std::string why;
   EXPECT_TRUE(PngHolds(Shots("shot.2.0.png"), LARGEST_W, LARGEST_H,
                        [](uint32 x, uint32 y) {
                           return x < SQUARE && y < SQUARE ? SquareColour(DRAWS) : BACKGROUND;
                        },
                        &why))
      << why;

   WriteFile(Shots("stop"), "");
   EXPECT_TRUE(WaitFor([&] { return !HarnessRunning(); }, EVENT_MS));
   WriteFile(dir.Path("end"), "");
   std::string out = ReadFile(dir.Path("harness.out"));
   EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
   EXPECT_EQ(ReadFile(dir.Path("dorvik.log")).find("protocol error"), std::string::npos);
}

} // namespace
