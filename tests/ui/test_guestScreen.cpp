/*
 * The guest screen end to end: the program, handed a connection to a real
 * RFB server (Xvnc, and x11vnc on an Xvfb) in the clear, shows the
 * server's framebuffer; the user-interface harness takes screenshots over
 * the control channel, and each must equal the server's own framebuffer
 * (ImageMagick's import of its root window) pixel for pixel after every
 * change: a solid root, an image on the root, and an xterm moved about
 * (CopyRect on Xvnc). With a window the harness defines for the guest
 * screen, the window shows the same pixels.
 */

#include <signal.h>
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

#include "peers.h"
#include "posixTestUtil.h"
#include "testFiles.h"
#include "xvfbServer.h"

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;

std::string
Quote(const std::string &s)
{
   std::string q = "'";
   for (char c : s) {
      q += c == '\'' ? std::string("'\\''") : std::string(1, c);
   }
   return q + "'";
}


bool
Exists(const std::string &path)
{
   struct stat st;
   return stat(path.c_str(), &st) == 0;
}


/* Waits, bounded, until pred holds. */
bool
WaitFor(const std::function<bool()> &pred, int ms)
{
   auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
   while (!pred()) {
      if (std::chrono::steady_clock::now() > end) {
         return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
   }
   return true;
}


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

   /* The program through the harness, on the server at port, in the background. */
   void StartProgram(int port, const std::string &harnessArgs = "")
   {
      std::string cmd =
         "exec env HOME=" + Quote(dir.Path("home")) + " TMPDIR=" + Quote(dir.Path("tmp")) +
         " DISPLAY=" + Quote(ui.Display()) + " /usr/bin/python3 " + Quote(UI_HARNESS) +
         " --timeout 150 --dorvik " + Quote(DORVIK_PROGRAM) + " --handover fd --server 127.0.0.1:" +
         std::to_string(port) + " --control --close-database-after-control --screenshot-dir " +
         Quote(dir.Path("shots")) + " --log " + Quote(dir.Path("dorvik.log")) + " " +
         harnessArgs +
         /* The servers' cursor rectangles are not decoded by this client yet. */
         " -- -s coreDumpOnPanic=FALSE --no-ssl -s RemoteDisplay.noCursor=TRUE"
         " -s RemoteDisplay.allowXCursor=FALSE > " + Quote(dir.Path("harness.out")) + " 2>&1";
      harness = fork();
      if (harness == 0) {
         execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *)NULL);
         _exit(127);
      }
      ASSERT_GT(harness, 0);
   }

   /* Asks for screenshot n; the path of its first image, or "" when none came in time. */
   std::string Screenshot(int n)
   {
      std::string base = dir.Path("shots") + "/";
      WriteFile(base + "request." + std::to_string(n), "1");
      if (!WaitFor([&] { return Exists(base + "done." + std::to_string(n)); }, 5000)) {
         return "";
      }
      lastRecords = ReadFile(base + "shot." + std::to_string(n) + ".txt");
      std::string png = base + "shot." + std::to_string(n) + ".0.png";
      return Exists(png) ? png : "";
   }

   /*
    * Screenshots until one shows the guest screen: the program connects
    * first, which takes a while under load. At most 60 s.
    */
   bool WaitForScreen()
   {
      std::string want = "0 0 0 " + std::to_string(WIDTH) + " " + std::to_string(HEIGHT) + " ";
      return WaitFor([&] {
         return !Screenshot(++shots).empty() && lastRecords.rfind(want, 0) == 0;
      }, 60000);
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
    * Screenshots until one equals the server's framebuffer, at most 10 s;
    * the last difference in pixels.
    */
   long MatchServer(const std::string &display, const std::string &what)
   {
      long diff = -1;
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      std::string ref = dir.Path("ref.png");
      while (diff != 0 && std::chrono::steady_clock::now() < end) {
         RunShell("import -display " + Quote(display) + " -window root " + Quote(ref));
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
                                "-e", "sleep 60" }));
      /* Found by its class; a window of its own, moved without a window manager. */
      std::string id;
      ASSERT_TRUE(WaitFor([&] {
         id = RunShell(env + "xdotool search --class xterm 2>/dev/null | head -1");
         return !id.empty();
      }, 5000));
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
      int status = -1;
      bool ended = WaitFor([&] { return waitpid(harness, &status, WNOHANG) == harness; }, 20000);
      if (ended) {
         harness = -1;
      }
      EXPECT_TRUE(ended);
      return ReadFile(dir.Path("harness.out"));
   }

   XvfbServer ui;
   TempDir dir{"guest-screen"};
   pid_t harness = -1;
   int shots = 0;
   std::string lastShot;
   std::string lastRecords;
};


TEST_F(GuestScreenTest, XvncFramebufferInScreenshotsAndTheWindow)
{
   if (access("/usr/bin/Xvnc", X_OK) != 0) {
      GTEST_SKIP() << "Xvnc is not installed";
   }
   int port = FreeLoopbackPort(AF_INET);
   PeerProcess xvnc;
   ASSERT_TRUE(xvnc.Start({ "/usr/bin/Xvnc", "-displayfd", "1", "-geometry",
                            std::to_string(WIDTH) + "x" + std::to_string(HEIGHT), "-depth",
                            "24", "-rfbport", std::to_string(port), "-localhost", "-nolisten",
                            "tcp", "-SecurityTypes", "None" },
                          true));
   ASSERT_FALSE(xvnc.FirstLine().empty());
   ASSERT_TRUE(WaitConnectable(AF_INET, port));
   std::string display = ":" + xvnc.FirstLine();

   StartProgram(port, "--define-window " + std::to_string(WIDTH) + "x" + std::to_string(HEIGHT));
   ChangeAndMatch(display);
   EXPECT_EQ(lastRecords, "0 0 0 640 480 1 " + std::to_string(ReadFile(lastShot).size()) + "\n");

   /* The window the harness defined shows the same pixels. */
   std::string window;
   ASSERT_TRUE(WaitFor([&] {
      std::string out = ReadFile(dir.Path("harness.out"));
      size_t at = out.find("window=");
      if (at != std::string::npos) {
         window = out.substr(at + 7, out.find('\n', at) - at - 7);
      }
      return !window.empty();
   }, 1000));
   std::string ref = dir.Path("ref.png"), shown = dir.Path("window.png");
   long diff = -1;
   WaitFor([&] {
      RunShell("import -display " + Quote(display) + " -window root " + Quote(ref));
      RunShell("import -display " + Quote(ui.Display()) + " -window " + window + " " +
               Quote(shown));
      diff = Differ(shown, ref);
      return diff == 0;
   }, 10000);
   EXPECT_EQ(diff, 0);

   std::string out = Stop();
   EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
   std::string log = ReadFile(dir.Path("dorvik.log"));
   EXPECT_NE(log.find("KVRScreenShotMgr: Taking a screenshot\n"), std::string::npos);
   EXPECT_EQ(log.find("protocol error"), std::string::npos) << log;
}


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

} // namespace
