/*
 * The guest screen end to end: the program, handed a connection to a real
 * RFB server (Xvnc, and x11vnc on an Xvfb) in the clear, shows the
 * server's framebuffer; the user-interface harness takes screenshots over
 * the control channel, and each must equal the server's own framebuffer
 * (ImageMagick's import of its root window) pixel for pixel after every
 * change: a solid root, an image on the root, and an xterm moved about
 * (CopyRect on Xvnc). With a window the harness defines for the guest
 * screen, the window shows the same pixels. On an 8-bit x11vnc, a colour
 * cell changed under what is shown changes the screenshot with it.
 *
 * Against a scripted server that sends hostile but well-framed updates,
 * the user interface's requests are answered while they arrive and each
 * ends as it should: the update applied, or the connection refused.
 */

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hostileUpdates.h"
#include "peers.h"
#include "posixTestUtil.h"
#include "rfbScript.h"
#include "scriptedServer.h"
#include "soundTestPeers.h"
#include "testFiles.h"
#include "uiTestUtil.h"
#include "xvfbServer.h"

/* Optimised and without a sanitizer: where the program runs at its own speed. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZED_BUILD 1
#endif
#endif
#if defined(NDEBUG) && !defined(SANITIZED_BUILD)
#define OPTIMISED_BUILD true
#else
#define OPTIMISED_BUILD false
#endif

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;

/*
 * Bounds of the waits. The program under the sanitizers on a loaded
 * machine takes minutes to start and seconds to answer: the waits end on
 * the event, and the bounds only catch a program that never gets there.
 */
constexpr int START_MS = 300000;   /* the program up and showing the guest screen */
constexpr int EVENT_MS = 60000;    /* one answer, one change shown, one peer ready */

class GuestScreenTest : public testing::Test {
protected:
   void SetUp() override
   {
      for (const char *tool : { "/usr/bin/import", "/usr/bin/compare", "/usr/bin/xdotool",
                                "/usr/bin/xterm", "/usr/bin/xsetroot" }) {
         if (access(tool, X_OK) != 0) {
            GTEST_SKIP() << tool << " is not installed";
         }
      }
      ui.SetScreen("1024x768x24");
      ASSERT_TRUE(ui.Start()) << ui.Problem();
      mkdir(dir.Path("home").c_str(), 0700);
      mkdir(dir.Path("tmp").c_str(), 0700);
      mkdir(dir.Path("shots").c_str(), 0700);
   }

   void TearDown() override
   {
      if (harness > 0) {
         kill(harness, SIGTERM);
         waitpid(harness, NULL, 0);
      }
   }

   /* Xvnc of the test's size on a free loopback port: its display, or "" when it did not start. */
   static std::string StartXvnc(PeerProcess &xvnc, int *port)
   {
      *port = FreeLoopbackPort(AF_INET);
      if (!xvnc.Start({ "/usr/bin/Xvnc", "-displayfd", "1", "-geometry",
                        std::to_string(WIDTH) + "x" + std::to_string(HEIGHT), "-depth", "24",
                        "-rfbport", std::to_string(*port), "-localhost", "-nolisten", "tcp",
                        "-SecurityTypes", "None" },
                      true) ||
          xvnc.FirstLine().empty() || !WaitConnectable(AF_INET, *port)) {
         return "";
      }
      return ":" + xvnc.FirstLine();
   }

   /* The program through the harness, on the server at port, in the background. */
   void StartProgram(int port, const std::string &harnessArgs = "",
                     const std::string &programArgs = "")
   {
      /*
       * A GL renderer's stop unloads the GL library, and the suppressions of
       * Mesa's once-only allocations then match the frames below it, which
       * only the sanitizer's slow unwinder reaches. Under slow unwinding
       * llvmpipe's shader compiler deadlocks in the unwinder; softpipe
       * without the vertex compiler draws the same.
       */
      const char *asan = getenv("ASAN_OPTIONS");
      std::string driver =
         glDriverEnv && asan != NULL
            ? " ASAN_OPTIONS=" + Quote(std::string(asan) + ":fast_unwind_on_malloc=0") +
                 " GALLIUM_DRIVER=softpipe DRAW_USE_LLVM=0"
            : "";
      std::string cmd =
         "exec env" + driver + programEnv + " HOME=" + Quote(dir.Path("home")) + " TMPDIR=" + Quote(dir.Path("tmp")) +
         " DISPLAY=" + Quote(ui.Display()) + " /usr/bin/python3 " + Quote(UI_HARNESS) +
         " --timeout 800 --dorvik " + Quote(DORVIK_PROGRAM) + " --handover fd --server 127.0.0.1:" +
         std::to_string(port) + " --control --close-database-after-control --screenshot-dir " +
         Quote(dir.Path("shots")) + " --log " + Quote(dir.Path("dorvik.log")) + " " +
         harnessArgs +
         /* Without the cursor encodings unless the test asks for them. */
         " -- -s coreDumpOnPanic=FALSE --no-ssl " +
         (cursorEncodings ? ""
                          : "-s RemoteDisplay.noCursor=TRUE -s RemoteDisplay.allowXCursor=FALSE ") +
         programArgs + " > " + Quote(dir.Path("harness.out")) + " 2>&1";
      harness = fork();
      if (harness == 0) {
         execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *)NULL);
         _exit(127);
      }
      ASSERT_GT(harness, 0);
   }

   /* Asks for screenshot n; the path of its first image, or "" when none came in time. */
   std::string Screenshot(int n, int ms = EVENT_MS)
   {
      std::string base = dir.Path("shots") + "/";
      std::string done = base + "done." + std::to_string(n);
      WriteFile(base + "request." + std::to_string(n), "1");
      WaitFor([&] { return Exists(done) || !HarnessRunning(); }, ms);
      if (!Exists(done)) {
         return "";
      }
      lastRecords = ReadFile(base + "shot." + std::to_string(n) + ".txt");
      std::string png = base + "shot." + std::to_string(n) + ".0.png";
      return Exists(png) ? png : "";
   }

   /*
    * Screenshots until one shows the guest screen: the program connects
    * first, which takes a while under load.
    */
   bool WaitForScreen()
   {
      std::string want = "0 0 0 " + std::to_string(WIDTH) + " " + std::to_string(HEIGHT) + " ";
      bool shown = false;
      WaitFor([&] {
         shown = !Screenshot(++shots).empty() && lastRecords.rfind(want, 0) == 0;
         return shown || !HarnessRunning();
      }, START_MS);
      return shown;
   }

   /* Whether the harness (the program with it) still runs; reaps it once it has ended. */
   bool HarnessRunning()
   {
      if (harness > 0 && waitpid(harness, NULL, WNOHANG) == harness) {
         harness = -1;
      }
      return harness > 0;
   }

   /*
    * The window of display into png. import waits without end for a
    * window that has gone, so it is bounded.
    */
   static void Import(const std::string &display, const std::string &window,
                      const std::string &png)
   {
      RunShell("timeout 60 import -display " + Quote(display) + " -window " + window + " " +
               Quote(png));
   }

   /* Pixels that differ between two images, or -1 when they cannot be compared. */
   static long Differ(const std::string &a, const std::string &b)
   {
      std::string out = RunShell("compare -metric AE " + Quote(a) + " " + Quote(b) +
                                 " null: 2>&1");
      char *end = NULL;
      long n = strtol(out.c_str(), &end, 10);
      return end == out.c_str() ? -1 : n;
   }

   /*
    * Screenshots until one equals the server's framebuffer; the last
    * difference in pixels.
    */
   long MatchServer(const std::string &display, const std::string &what)
   {
      long diff = -1;
      auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(EVENT_MS);
      std::string ref = dir.Path("ref.png");
      while (diff != 0 && std::chrono::steady_clock::now() < end) {
         Import(display, "root", ref);
         std::string shot = Screenshot(++shots);
         if (shot.empty()) {
            break;
         }
         diff = Differ(shot, ref);
         lastShot = shot;
      }
      EXPECT_EQ(diff, 0) << what << "\n" << ReadFile(dir.Path("harness.out"));
      return diff;
   }

   /*
    * The changes of the server's screen, each matched. The pointer waits
    * in a corner that the xterm never reaches, with an empty root cursor:
    * a server that draws the cursor into what it sends draws nothing.
    */
   void ChangeAndMatch(const std::string &display)
   {
      std::string env = "DISPLAY=" + Quote(display) + " ";
      ASSERT_TRUE(WaitForScreen()) << ReadFile(dir.Path("harness.out"));
      WriteFile(dir.Path("empty.xbm"), "#define empty_width 8\n#define empty_height 8\n"
                                       "#define empty_x_hot 0\n#define empty_y_hot 0\n"
                                       "static unsigned char empty_bits[] = {\n"
                                       "   0, 0, 0, 0, 0, 0, 0, 0 };\n");
      RunShell(env + "xsetroot -cursor " + Quote(dir.Path("empty.xbm")) + " " +
               Quote(dir.Path("empty.xbm")));
      RunShell(env + "xdotool mousemove " + std::to_string(WIDTH - 1) + " " +
               std::to_string(HEIGHT - 1));
      RunShell(env + "xsetroot -solid '#336699'");
      MatchServer(display, "a solid root");
      RunShell("convert -seed 7 -size 640x480 plasma:fractal " + Quote(dir.Path("plasma.png")));
      RunShell(env + "display -window root " + Quote(dir.Path("plasma.png")));
      MatchServer(display, "an image on the root");

      PeerProcess xterm;
      ASSERT_TRUE(xterm.Start({ "/usr/bin/env", "DISPLAY=" + display, "/usr/bin/xterm",
                                "-geometry", "40x8+10+10", "-bg", "white", "-fg", "black",
                                "-e", "sleep 900" }));
      /* Found by its class; a window of its own, moved without a window manager. */
      std::string id;
      ASSERT_TRUE(WaitFor([&] {
         id = RunShell(env + "xdotool search --class xterm 2>/dev/null | head -1");
         return !id.empty();
      }, EVENT_MS));
      id.erase(id.find_last_not_of("\n") + 1);
      MatchServer(display, "an xterm");
      for (const char *to : { "200 150", "330 260", "40 300" }) {
         RunShell(env + "xdotool windowmove " + id + " " + to);
         MatchServer(display, std::string("the xterm moved to ") + to);
      }
      xterm.Stop();
   }

   /* Ends the session: the harness closes the control channel and the database. */
   std::string Stop()
   {
      WriteFile(dir.Path("shots") + "/stop", "");
      EXPECT_TRUE(HarnessEnded(EVENT_MS));
      return ReadFile(dir.Path("harness.out"));
   }

   /*
    * A scripted server on a 640 x 480 32-bit screen painted one colour,
    * that then waits for the file "go" to send message, all of it or all
    * but its last byte (which then follows "go"), and keeps the
    * connection until the file "end". The program is started on it.
    */
   void StartHostile(const hostile::Bytes &message, bool holdLastByte,
                     const std::string &programArgs = "")
   {
      hostile::Bytes last;
      hostile::Bytes body = message;
      std::vector<std::string> beforeGo;
      if (holdLastByte) {
         last.push_back(body.back());
         body.pop_back();
         beforeGo.push_back(SendStep(body));
      }
      StartScripted(beforeGo, { SendStep(holdLastByte ? last : body) }, programArgs);
   }

   static std::string SendStep(const hostile::Bytes &bytes)
   {
      return "[\"send\", \"" + RfbScriptHex(bytes) + "\"]";
   }

   /*
    * The scripted server of StartHostile with the steps given before and
    * after the file "go".
    */
   void StartScripted(const std::vector<std::string> &beforeGo,
                      const std::vector<std::string> &afterGo,
                      const std::string &programArgs = "")
   {
      hostile::Bytes init = { 0x02, 0x80, 0x01, 0xe0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255,
                              16, 8, 0, 0, 0, 0, 0, 0, 0, 4, 'h', 'o', 's', 't' };
      std::vector<std::string> steps = RfbScriptNoneHandshake(init);
      steps.push_back("[\"tee\", \"" + dir.Path("client.bytes") + "\"]");
      hostile::Bytes fill;
      hostile::PutUpdate(fill, 1);
      hostile::PutRect(fill, 0, 0, WIDTH, HEIGHT, hostile::ENCODING_TIGHTPNG);
      fill.insert(fill.end(), { 0x80, 0x33, 0x66, 0x99 });
      steps.push_back(SendStep(fill));
      steps.insert(steps.end(), beforeGo.begin(), beforeGo.end());
      steps.push_back("[\"waitfile\", \"" + dir.Path("go") + "\"]");
      steps.insert(steps.end(), afterGo.begin(), afterGo.end());
      steps.push_back("[\"waitfile\", \"" + dir.Path("end") + "\"]");
      int port = StartScriptedServer(server, dir, steps, EVENT_MS);
      ASSERT_GT(port, 0) << ReadFile(dir.Path("server.out"));
      StartProgram(port, "", programArgs);
      ASSERT_TRUE(WaitForScreen()) << ReadFile(dir.Path("harness.out"))
                                   << ReadFile(dir.Path("server.out"));
   }

   /*
    * A message that the program must refuse: a screenshot asked for while
    * it arrives is answered, and its last byte ends the connection with
    * the refusal and the protocol error.
    */
   void ExpectRefused(const hostile::Bytes &message, const std::string &refusal)
   {
      StartHostile(message, true);
      EXPECT_FALSE(Screenshot(++shots).empty()) << ReadFile(dir.Path("harness.out"));
      WriteFile(dir.Path("go"), "");
      EXPECT_TRUE(HarnessEnded(EVENT_MS)) << ReadFile(dir.Path("harness.out"));
      std::string log = ReadFile(dir.Path("dorvik.log"));
      EXPECT_NE(log.find(refusal), std::string::npos) << log;
      EXPECT_NE(log.find("KVNCClient: protocol error: (5)"), std::string::npos) << log;
      EXPECT_EQ(log.find("Not enough image data"), std::string::npos);
      WriteFile(dir.Path("end"), "");
   }

   /* Whether the harness has ended (the program with it), within ms. */
   bool HarnessEnded(int ms)
   {
      return WaitFor([&] { return !HarnessRunning(); }, ms);
   }

   std::string ShowInTheWindow(const std::string &programArgs);

   TestChild server;
   XvfbServer ui;
   bool glDriverEnv = false;   /* the program renders with GL */
   std::string programEnv;     /* " NAME=value" pairs for the program */
   TempDir dir{"guest-screen"};
   pid_t harness = -1;
   int shots = 0;
   bool cursorEncodings = false;
   std::string lastShot;
   std::string lastRecords;
};


/*
 * The guest screen in screenshots and in the window the harness defines,
 * with the program's further arguments; the program's log.
 */
std::string
GuestScreenTest::ShowInTheWindow(const std::string &programArgs)
{
   int port = -1;
   PeerProcess xvnc;
   std::string display = StartXvnc(xvnc, &port);
   EXPECT_FALSE(display.empty());
   if (display.empty()) {
      return "";
   }

   StartProgram(port, "--define-window " + std::to_string(WIDTH) + "x" + std::to_string(HEIGHT),
                programArgs);
   ChangeAndMatch(display);
   EXPECT_EQ(lastRecords, "0 0 0 640 480 1 " + std::to_string(ReadFile(lastShot).size()) + "\n");

   /* The window the harness defined shows the same pixels. */
   std::string window;
   bool shown = WaitFor([&] {
      std::string out = ReadFile(dir.Path("harness.out"));
      size_t at = out.find("window=");
      if (at != std::string::npos) {
         window = out.substr(at + 7, out.find('\n', at) - at - 7);
      }
      return !window.empty();
   }, EVENT_MS);
   EXPECT_TRUE(shown);
   if (!shown) {
      return "";
   }
   std::string ref = dir.Path("ref.png"), shownPng = dir.Path("window.png");
   long diff = -1;
   WaitFor([&] {
      Import(display, "root", ref);
      Import(ui.Display(), window, shownPng);
      diff = Differ(shownPng, ref);
      /* The window goes with the harness. */
      return diff == 0 || !HarnessRunning();
   }, EVENT_MS);
   EXPECT_EQ(diff, 0);

   std::string out = Stop();
   EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
   std::string log = ReadFile(dir.Path("dorvik.log"));
   EXPECT_NE(log.find("KVRScreenShotMgr: Taking a screenshot\n"), std::string::npos);
   EXPECT_EQ(log.find("protocol error"), std::string::npos) << log;
   return log;
}


/*
 * The renderer that renders the guest screen and the back end that
 * presents it: the software renderer with the X11 back end, and with
 * accelerated renderers allowed GL Basic or the forced GL renderer with
 * the GL back end.
 */
struct RendererCase {
   const char *name;
   const char *programArgs;
   bool gl;                      /* the program renders with GL */
   std::vector<const char *> logged;
};

const RendererCase rendererCases[] = {
   { "KVRBasicOps", "", false,
     { "KVR-RenderMain: Found Full Renderer: KVRBasicOps\n",
       "KVR-HWinMux: Started X11 presentation backend.\n" } },
   { "GLBasic", "-s kvr.allowAcceleratedRenderers=1 -s kvr.gl.allowUnsupportedDrivers=TRUE ", true,
     { "KVR-RenderMain: Found Full Renderer: GLBasic\n",
       "GLWindow: successfully started by HWinMux to do window composition.\n",
       "KVR-HWinMux: Started GL presentation backend.\n" } },
   { "GLRenderer",
     "-s kvr.forceRenderer=GLRenderer -s kvr.allowAcceleratedRenderers=1 "
     "-s kvr.gl.allowUnsupportedDrivers=TRUE ",
     true,
     { "KVR-RenderMain: Found Full Renderer: GLRenderer\n",
       "GL Renderer: Starting on ",
       "GLWindow: successfully started by HWinMux to do window composition.\n",
       "KVR-HWinMux: Started GL presentation backend.\n" } },
};

class GuestScreenRendererTest : public GuestScreenTest,
                                public testing::WithParamInterface<RendererCase> {};


TEST_P(GuestScreenRendererTest, XvncFramebufferInScreenshotsAndTheWindow)
{
   if (access("/usr/bin/Xvnc", X_OK) != 0) {
      GTEST_SKIP() << "Xvnc is not installed";
   }
   const RendererCase &c = GetParam();
   glDriverEnv = c.gl;
   std::string log = ShowInTheWindow(c.programArgs);
   for (const char *line : c.logged) {
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
   }
}

INSTANTIATE_TEST_SUITE_P(Renderers, GuestScreenRendererTest, testing::ValuesIn(rendererCases),
                         [](const testing::TestParamInfo<RendererCase> &i) {
                            return std::string(i.param.name);
                         });


TEST_F(GuestScreenTest, X11vncFramebufferInScreenshots)
{
   if (access("/usr/bin/x11vnc", X_OK) != 0) {
      GTEST_SKIP() << "x11vnc is not installed";
   }
   XvfbServer guest;
   guest.SetScreen(std::to_string(WIDTH) + "x" + std::to_string(HEIGHT) + "x24");
   ASSERT_TRUE(guest.Start()) << guest.Problem();
   int port = FreeLoopbackPort(AF_INET);
   PeerProcess x11vnc;
   ASSERT_TRUE(x11vnc.Start({ "/usr/bin/x11vnc", "-display", guest.Display(), "-rfbport",
                              std::to_string(port), "-localhost", "-nopw", "-forever",
                              "-shared", "-quiet", "-noxdamage", "-nocursor" }));
   ASSERT_TRUE(WaitConnectable(AF_INET, port));

   StartProgram(port);
   ChangeAndMatch(guest.Display());
   std::string out = Stop();
   EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
}


/*
 * 65535 DesktopSize rectangles in one update, the size taking turns: a
 * screenshot asked for as it arrives is answered, and the screens follow
 * the last size.
 */
TEST_F(GuestScreenTest, HostileRunOfSizeChangesIsAppliedOnce)
{
   StartHostile(hostile::DesktopSizes(65535, 800, 600, 320, 200), false);
   WriteFile(dir.Path("go"), "");
   EXPECT_FALSE(Screenshot(++shots).empty()) << ReadFile(dir.Path("harness.out"));
   EXPECT_TRUE(WaitFor([&] {
      return !Screenshot(++shots).empty() && lastRecords.rfind("0 0 0 800 600 ", 0) == 0;
   }, EVENT_MS)) << lastRecords;
   WriteFile(dir.Path("end"), "");
   std::string out = Stop();
   EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
   EXPECT_EQ(ReadFile(dir.Path("dorvik.log")).find("protocol error"), std::string::npos);
}


/*
 * Under GL Basic, a size the GL cannot draw into (faked by a libGL in
 * front of the system's that calls every framebuffer wider than 700
 * incomplete): the server's change to 800 x 600 leaves the screen out
 * with a warning, and the connection goes on until the server ends it.
 */
TEST_F(GuestScreenTest, ASizeTheGLCannotDrawIsLeftOutAndTheConnectionGoesOn)
{
   glDriverEnv = true;
   programEnv = " TESSIL_TEST_FRAMEBUFFER_MAX_WIDTH=700";
   StartHostile(hostile::DesktopSizes(1, 800, 600, 0, 0), false,
                "-s kvr.allowAcceleratedRenderers=1 -s kvr.gl.allowUnsupportedDrivers=TRUE "
                "-s ulvo.libGL=" + Quote(INCOMPLETE_FRAMEBUFFER_GL) + " ");
   const std::string refusal =
      "KVNCClient: Screen 0, video mode 800x600 cannot be drawn; it is left out.\n";
   const size_t before = ReadFile(dir.Path("client.bytes")).size();
   WriteFile(dir.Path("go"), "");
   EXPECT_TRUE(WaitFor([&] {
      return ReadFile(dir.Path("dorvik.log")).find(refusal) != std::string::npos;
   }, EVENT_MS)) << ReadFile(dir.Path("harness.out"));
   /* Still connected: it asks the server for updates after the refusal. */
   EXPECT_TRUE(WaitFor([&] {
      return ReadFile(dir.Path("client.bytes")).size() > before;
   }, EVENT_MS));
   EXPECT_TRUE(HarnessRunning());
   WriteFile(dir.Path("end"), "");
   std::string out = Stop();
   EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
   std::string log = ReadFile(dir.Path("dorvik.log"));
   EXPECT_NE(log.find("KVR-RenderMain: Found Full Renderer: GLBasic\n"), std::string::npos)
      << log;
   EXPECT_NE(log.find("GLBasic: the GL cannot draw into a 800x600 surface of format "),
             std::string::npos)
      << log;
   EXPECT_EQ(log.find("protocol error"), std::string::npos) << log;
}


/*
 * A TightPNG rectangle of 4 MiB whose interlaced PNG declares 65535 x
 * 65535, and a deflated JPEG rectangle of 4 MiB that inflates to 4 GiB:
 * a screenshot asked for while each arrives is answered, and once the
 * last byte is there the connection ends with the protocol error, the
 * PNG refused at its header and the JPEG at libjpeg's first error.
 */
TEST_F(GuestScreenTest, HostilePngIsRefusedAtItsHeader)
{
   ExpectRefused(hostile::HugePngUpdate(64, 48),
                 "KVNCDecodeTightRect: PNG of 65535x65535 does not fit the framebuffer at 0,0.\n");
}


TEST_F(GuestScreenTest, HostileDeflatedJpegEndsAtItsFirstError)
{
   ExpectRefused(hostile::ZeroJpegUpdate(64, 48), "KVNCDecodeTightRect: libjpeg: ");
}


/*
 * Runs of size changes that cost the server a few bytes each: four in one
 * update at the largest size the decoder takes (16384 x 16383 at 32 bits,
 * just under a gigabyte), as many as one update may hold; 20 updates
 * taking turns between 640 x 480 and the largest size; 500 updates taking
 * turns between 4096 x 2160 and 640 x 480 in one write; and 500 size
 * changes 20 ms apart. A cut text behind them, which the program logs
 * without a window, tells when the last was decoded.
 *
 * Pings on the control channel, one after the other from the moment the
 * server starts sending until a while after the last change, are each
 * answered within one second, and the guest screen ends at the server's
 * last size. The second holds in optimised builds; the sanitizers and
 * unoptimised code make every step many times slower, so there the bound
 * only catches a program that holds the channel for the whole run.
 */
struct SizeRun {
   const char *name;
   std::vector<std::vector<hostile::Bytes>> writes;   /* each write: its updates */
   double apartSeconds;                               /* between writes */
   uint32 lastWidth, lastHeight;

   friend void PrintTo(const SizeRun &run, std::ostream *os) { *os << run.name; }
};

constexpr uint32 LARGEST_W = 16384, LARGEST_H = 16383;

hostile::Bytes
SizeUpdate(uint32 w, uint32 h)
{
   hostile::Bytes b;
   hostile::PutUpdate(b, 1);
   hostile::PutRect(b, 0, 0, w, h, hostile::ENCODING_DESKTOPSIZE);
   return b;
}


/* One update of four size changes to the largest size, each needed by a one-pixel fill. */
hostile::Bytes
FourLargestInOneUpdate(void)
{
   hostile::Bytes b;
   hostile::PutUpdate(b, 8);
   for (int i = 0; i < 4; i++) {
      hostile::PutRect(b, 0, 0, LARGEST_W, LARGEST_H, hostile::ENCODING_DESKTOPSIZE);
      hostile::PutRect(b, (uint32)i, 0, 1, 1, hostile::ENCODING_TIGHTPNG);
      b.insert(b.end(), { 0x80, 0x10, 0x20, 0x30 });
   }
   return b;
}


/* count updates, sizes taking turns, a or b first. */
std::vector<hostile::Bytes>
Alternating(int count, uint32 aw, uint32 ah, uint32 bw, uint32 bh)
{
   std::vector<hostile::Bytes> updates;
   for (int i = 0; i < count; i++) {
      updates.push_back(i % 2 == 0 ? SizeUpdate(aw, ah) : SizeUpdate(bw, bh));
   }
   return updates;
}


std::vector<SizeRun>
SizeRuns(void)
{
   std::vector<SizeRun> runs;
   runs.push_back({ "FourInOneUpdateAtTheLargestSize", { { FourLargestInOneUpdate() } }, 0,
                    LARGEST_W, LARGEST_H });
   runs.push_back({ "TwentyUpdatesToAndFromTheLargestSize",
                    { Alternating(20, 640, 480, LARGEST_W, LARGEST_H) }, 0, LARGEST_W,
                    LARGEST_H });
   runs.push_back({ "FiveHundredUpdatesInOneWrite", { Alternating(500, 4096, 2160, 640, 480) },
                    0, 640, 480 });
   SizeRun paced = { "FiveHundredChanges20msApart", {}, 0.02, 640, 480 };
   for (const hostile::Bytes &u : Alternating(500, 4096, 2160, 640, 480)) {
      paced.writes.push_back({ u });
   }
   runs.push_back(paced);
   return runs;
}

class GuestScreenSizeRunTest : public GuestScreenTest,
                               public testing::WithParamInterface<SizeRun> {
protected:
   /* Ping n's round trip in seconds, or -1 when none came within the wait. */
   double Ping(int n)
   {
      std::string pong = dir.Path("shots") + "/pong." + std::to_string(n);
      WriteFile(dir.Path("shots") + "/ping." + std::to_string(n), "");
      if (!WaitFor([&] { return Exists(pong) || !HarnessRunning(); }, EVENT_MS) ||
          !Exists(pong)) {
         return -1;
      }
      return atof(ReadFile(pong).c_str());
   }
};


TEST_P(GuestScreenSizeRunTest, ControlChannelIsServedWhileTheSizeChanges)
{
   const double bound = OPTIMISED_BUILD ? 1.0 : 20.0;
   const SizeRun &run = GetParam();
   const std::string marker = "sizes done";
   std::vector<std::string> afterGo;
   for (size_t i = 0; i < run.writes.size(); i++) {
      hostile::Bytes write;
      for (const hostile::Bytes &u : run.writes[i]) {
         write.insert(write.end(), u.begin(), u.end());
      }
      if (i + 1 == run.writes.size()) {
         write.insert(write.end(), { 3, 0, 0, 0 });
         hostile::Put32(write, (uint32)marker.size());
         write.insert(write.end(), marker.begin(), marker.end());
      }
      afterGo.push_back(SendStep(write));
      if (run.apartSeconds > 0 && i + 1 < run.writes.size()) {
         afterGo.push_back("[\"wait\", " + std::to_string(run.apartSeconds) + "]");
      }
   }
   StartScripted({}, afterGo);

   const std::string last = "0:0,0," + std::to_string(run.lastWidth) + "x" +
                            std::to_string(run.lastHeight) + ":1\n";
   const std::string decoded = "KVR set host selection: host GUI not available?!";
   auto done = [&] {
      return ReadFile(dir.Path("dorvik.log")).find(decoded) != std::string::npos &&
             ReadFile(dir.Path("shots") + "/screen") == last;
   };
   WriteFile(dir.Path("go"), "");
   int pings = 0;
   double slowest = 0;
   auto probeUntil = [&](const std::function<bool()> &until) {
      while (!until() && HarnessRunning()) {
         double rtt = Ping(++pings);
         ASSERT_GE(rtt, 0) << "ping " << pings << " unanswered\n"
                           << ReadFile(dir.Path("harness.out"));
         slowest = std::max(slowest, rtt);
      }
   };
   auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(START_MS);
   probeUntil([&] { return done() || std::chrono::steady_clock::now() > end; });
   ASSERT_TRUE(done()) << ReadFile(dir.Path("shots") + "/screen")
                       << ReadFile(dir.Path("harness.out"));
   /* The surfaces of the last size are filled over the next frames: probed too. */
   auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
   probeUntil([&] { return std::chrono::steady_clock::now() > settled; });
   RecordProperty("slowestPingMs", (int)(slowest * 1000));
   EXPECT_LT(slowest, bound) << pings << " pings";
   EXPECT_GT(pings, 1);

   WriteFile(dir.Path("end"), "");
   std::string out = Stop();
   EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
   EXPECT_EQ(ReadFile(dir.Path("dorvik.log")).find("protocol error"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(SizeRuns, GuestScreenSizeRunTest, testing::ValuesIn(SizeRuns()),
                         [](const testing::TestParamInfo<SizeRun> &i) {
                            return std::string(i.param.name);
                         });


/*
 * x11vnc on an 8-bit Xvfb: a window in a read/write colour cell, whose
 * colour changes three times with XStoreColors while no pixel changes;
 * after each change the screenshot equals the server's screen.
 */
TEST_F(GuestScreenTest, X11vncColourCellChangesReachTheScreenshot)
{
   if (access("/usr/bin/x11vnc", X_OK) != 0) {
      GTEST_SKIP() << "x11vnc is not installed";
   }
   if (system("/usr/bin/python3 -c 'import Xlib' 2>/dev/null") != 0) {
      GTEST_SKIP() << "python3-xlib is not installed";
   }
   XvfbServer guest;
   guest.SetScreen(std::to_string(WIDTH) + "x" + std::to_string(HEIGHT) + "x8");
   ASSERT_TRUE(guest.Start()) << guest.Problem();
   /* Kept after the tool exits, so that each change is a run of its own. */
   WriteFile(dir.Path("cell.py"),
             "import sys\n"
             "from Xlib import X, display\n"
             "d = display.Display(sys.argv[1])\n"
             "s = d.screen()\n"
             "cmap = s.default_colormap\n"
             "flags = X.DoRed | X.DoGreen | X.DoBlue\n"
             "if sys.argv[2] == 'new':\n"
             "    d.set_close_down_mode(X.RetainPermanent)\n"
             "    pixel = cmap.alloc_color_cells(False, 1, 0).pixels[0]\n"
             "    cmap.store_colors([(pixel, 0x3333, 0x6666, 0x9999, flags)])\n"
             "    w = s.root.create_window(40, 30, 500, 400, 0, s.root_depth,\n"
             "                             background_pixel=pixel)\n"
             "    w.map()\n"
             "    print(pixel)\n"
             "else:\n"
             "    r, g, b = (int(v, 16) * 0x101 for v in sys.argv[4:7])\n"
             "    cmap.store_colors([(int(sys.argv[3]), r, g, b, flags)])\n"
             "d.sync()\n");
   std::string tool = "/usr/bin/python3 " + Quote(dir.Path("cell.py")) + " " +
                      Quote(guest.Display()) + " ";
   int port = FreeLoopbackPort(AF_INET);
   PeerProcess x11vnc;
   ASSERT_TRUE(x11vnc.Start({ "/usr/bin/x11vnc", "-display", guest.Display(), "-rfbport",
                              std::to_string(port), "-localhost", "-nopw", "-forever",
                              "-shared", "-quiet", "-noxdamage", "-nocursor" }));
   ASSERT_TRUE(WaitConnectable(AF_INET, port));

   StartProgram(port);
   ASSERT_TRUE(WaitForScreen()) << ReadFile(dir.Path("harness.out"));
   std::string pixel = RunShell(tool + "new");
   pixel.erase(pixel.find_last_not_of("\n") + 1);
   ASSERT_FALSE(pixel.empty());
   MatchServer(guest.Display(), "the window in its first colour");
   for (const char *rgb : { "cc 22 11", "10 e0 40", "ff ff 00" }) {
      RunShell(tool + "set " + pixel + " " + rgb);
      MatchServer(guest.Display(), std::string("the colour cell changed to ") + rgb);
   }
}


/*
 * Screenshots hold the guest screen as the server sends it: with the
 * cursor encodings on and the pointer still over an xterm, consecutive
 * screenshots are identical, and they differ from the server's own image
 * of its root window (which never shows the pointer) at most inside the
 * cursor's box at the pointer, where the server draws its cursor into the
 * framebuffer. The program adds no cursor of its own.
 */
TEST_F(GuestScreenTest, XvncCursorWithThePointerStillIsTheSameInEveryScreenshot)
{
   if (access("/usr/bin/Xvnc", X_OK) != 0) {
      GTEST_SKIP() << "Xvnc is not installed";
   }
   int port = -1;
   PeerProcess xvnc;
   std::string display = StartXvnc(xvnc, &port);
   ASSERT_FALSE(display.empty());
   std::string env = "DISPLAY=" + Quote(display) + " ";

   cursorEncodings = true;
   StartProgram(port);
   ASSERT_TRUE(WaitForScreen()) << ReadFile(dir.Path("harness.out"));
   RunShell(env + "xsetroot -solid '#336699'");
   PeerProcess xterm;
   ASSERT_TRUE(xterm.Start({ "/usr/bin/env", "DISPLAY=" + display, "/usr/bin/xterm",
                             "-geometry", "60x20+0+0", "-bg", "white", "-fg", "black", "-e",
                             "sleep 900" }));
   ASSERT_TRUE(WaitFor([&] {
      return !RunShell(env + "xdotool search --onlyvisible --class xterm 2>/dev/null").empty();
   }, EVENT_MS));
   constexpr int PX = 200, PY = 150;
   RunShell(env + "xdotool mousemove " + std::to_string(PX) + " " + std::to_string(PY));

   /* The screen as the server has it, once the xterm is drawn. */
   std::string ref = dir.Path("ref.png");
   std::string first;
   ASSERT_TRUE(WaitFor([&] {
      Import(display, "root", ref);
      first = Screenshot(++shots);
      long d = first.empty() ? -1 : Differ(first, ref);
      return d >= 0 && d < 1000;
   }, EVENT_MS)) << ReadFile(dir.Path("harness.out"));

   /* Screenshots for more than two seconds, across the server's own one-second steps. */
   auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
   int taken = 0;
   while (std::chrono::steady_clock::now() < until || taken < 10) {
      std::string shot = Screenshot(++shots);
      ASSERT_FALSE(shot.empty()) << ReadFile(dir.Path("harness.out"));
      EXPECT_EQ(Differ(shot, first), 0) << "screenshot " << shots;
      taken++;
   }
   /* Where the first differs from the server's image: the box of the differing pixels. */
   std::string box = RunShell("compare " + Quote(first) + " " + Quote(ref) +
                              " -compose src -highlight-color white -lowlight-color black "
                              + Quote(dir.Path("diff.png")) + " 2>/dev/null; convert " +
                              Quote(dir.Path("diff.png")) + " -trim -format '%w %h %X %Y' info:");
   int w = 0, h = 0, x = 0, y = 0;
   if (Differ(first, ref) > 0) {
      ASSERT_EQ(sscanf(box.c_str(), "%d %d %d %d", &w, &h, &x, &y), 4) << box;
      EXPECT_GE(x, PX - 32) << box;
      EXPECT_GE(y, PY - 32) << box;
      EXPECT_LE(x + w, PX + 32) << box;
      EXPECT_LE(y + h, PY + 32) << box;
   }
   xterm.Stop();
   std::string out = Stop();
   EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
}


/*
 * The server killed in the middle of a session while an xterm moves. With
 * --wait-for-kvrControl the user interface hears RKVRDisconnected and then
 * its fence, and the database's remote/connected reads 0, before the
 * process exits; without it the process exits at once on the loss.
 */
TEST_F(GuestScreenTest, KilledXvncReachesTheUserInterfaceBeforeTheExit)
{
   if (access("/usr/bin/Xvnc", X_OK) != 0) {
      GTEST_SKIP() << "Xvnc is not installed";
   }
   for (bool wait : { true, false }) {
      SCOPED_TRACE(wait ? "--wait-for-kvrControl" : "without the wait");
      int port = -1;
      PeerProcess xvnc;
      std::string display = StartXvnc(xvnc, &port);
      ASSERT_FALSE(display.empty());
      std::string shotDir = dir.Path("shots");
      RunShell("rm -f " + Quote(shotDir) + "/*");
      shots = 0;

      StartProgram(port, "--db wait:remote/connected=1 --db wait:remote/connected=0",
                   wait ? "--wait-for-kvrControl" : "");
      ASSERT_TRUE(WaitForScreen()) << ReadFile(dir.Path("harness.out"));

      /* An xterm moved without pause; the server dies once it has moved a while. */
      std::string moves = dir.Path("moves");
      unlink(moves.c_str());
      PeerProcess xterm, mover;
      ASSERT_TRUE(xterm.Start({ "/usr/bin/env", "DISPLAY=" + display, "/usr/bin/xterm",
                                "-geometry", "40x8+10+10", "-e", "top -d 0.1" }));
      ASSERT_TRUE(mover.Start({ "/bin/sh", "-c",
                                "export DISPLAY=" + display + "; w=$(xdotool search --sync "
                                "--class xterm | head -1); i=0; while xdotool windowmove $w "
                                "$((10 + i % 300)) $((10 + i % 200)); do i=$((i + 1)); "
                                "echo $i > " + Quote(moves) + "; done" }));
      ASSERT_TRUE(WaitFor([&] { return atoi(ReadFile(moves).c_str()) >= 20; }, EVENT_MS));
      kill(xvnc.Pid(), SIGKILL);

      ASSERT_TRUE(HarnessEnded(2 * EVENT_MS));
      std::string out = ReadFile(dir.Path("harness.out"));
      std::string log = ReadFile(dir.Path("dorvik.log"));
      EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
      size_t lost = log.find("KVRRoleMain: Disconnected from server.\n");
      EXPECT_NE(lost, std::string::npos) << log;
      EXPECT_LT(lost, log.find("KVRRoleMain: Exiting...\n")) << log;
      if (wait) {
         size_t disconnected = out.find("control.disconnected=");
         ASSERT_NE(disconnected, std::string::npos) << out;
         EXPECT_NE(out.find("control.fence=", disconnected), std::string::npos) << out;
         EXPECT_NE(out.find("db.steps=done"), std::string::npos) << out;
         EXPECT_EQ(out.find("db.timeout"), std::string::npos) << out;
      }
      mover.Stop();
      xterm.Stop();
   }
}

} // namespace
