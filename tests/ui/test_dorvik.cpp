/*
 * test_dorvik.cpp --
 *
 *    The display program itself: its command-line faults, its panics, its
 *    log files, and whole runs driven by the user-interface harness under
 *    a private Xvfb. Every run has a private HOME and TMPDIR, so its log
 *    files and configuration stay in the test's scratch directory.
 */

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <grp.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "audioTestUtil.h"
#include "glyphCells.h"
#include "peers.h"
#include "posixTestUtil.h"
#include "rfbScript.h"
#include "soundTestPeers.h"
#include "testFiles.h"
#include "uiTestUtil.h"
#include "xvfbServer.h"

namespace {

const char kUsage[] = ": this executable should not be invoked directly.";

struct DorvikRun {
   int status = -1;
   std::string output;                      /* standard error and output */
   std::map<std::string, std::string> keys; /* the harness's key=value lines */
   std::string log;
};


class DorvikTest : public testing::Test {
protected:
   static void SetUpTestSuite()
   {
      xvfb = new XvfbServer();
      if (!xvfb->Start()) {
         problem = xvfb->Problem();
      }
   }

   static void TearDownTestSuite()
   {
      delete xvfb;
      xvfb = nullptr;
   }

   void SetUp() override
   {
      if (!problem.empty()) {
         GTEST_SKIP() << "no X server: " << problem;
      }
      ASSERT_FALSE(dir.Path().empty());
      mkdir(dir.Path("home").c_str(), 0700);
      mkdir(dir.Path("tmp").c_str(), 0700);
   }

   std::string Env() const
   {
      return "env HOME=" + Quote(dir.Path("home")) + " TMPDIR=" + Quote(dir.Path("tmp")) +
             " DISPLAY=" + Quote(xvfb->Display()) + " ";
   }

   /* The program started directly with these arguments (shell words). */
   DorvikRun Direct(const std::string &args)
   {
      DorvikRun run;
      int status = -1;
      run.output = RunShell(Env() + Quote(DORVIK_PROGRAM) + " " + args + " 2>&1", &status);
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return run;
   }

   /* The program started by the harness; extra goes to the program. */
   DorvikRun Harness(const std::string &harnessArgs, const std::string &extra = "",
               bool withLog = true, const std::string &env = "")
   {
      DorvikRun run;
      std::string logPath = dir.Path("dorvik.log");
      std::string cmd = Env() + env + "python3 " + Quote(UI_HARNESS) + " --timeout 600 --dorvik " +
                        Quote(DORVIK_PROGRAM) + " " + harnessArgs;
      if (withLog) {
         unlink(logPath.c_str());
         cmd += " --log " + Quote(logPath);
      }
      cmd += " -- -s coreDumpOnPanic=FALSE " + extra + " 2>&1";
      run.output = RunShell(cmd);
      std::istringstream lines(run.output);
      std::string line;
      while (std::getline(lines, line)) {
         size_t eq = line.find('=');
         if (eq != std::string::npos && line.find(' ') > eq) {
            run.keys[line.substr(0, eq)] = line.substr(eq + 1);
         }
      }
      run.status = run.keys.count("exit") ? atoi(run.keys["exit"].c_str()) : -1000;
      if (withLog) {
         run.log = ReadFile(logPath);
      }
      return run;
   }

   static XvfbServer *xvfb;
   static std::string problem;
   TempDir dir{"tessil-dorvik"};
};

XvfbServer *DorvikTest::xvfb = nullptr;
std::string DorvikTest::problem;


/* The position of each text in order, or npos for the first one missing. */
size_t
InOrder(const std::string &text, const std::vector<std::string> &needles)
{
   size_t at = 0;
   for (const std::string &n : needles) {
      at = text.find(n, at);
      if (at == std::string::npos) {
         ADD_FAILURE() << "missing or out of order: " << n;
         return at;
      }
   }
   return at;
}

}  // namespace


TEST_F(DorvikTest, CommandLineFaultsTakeTheUsageExit)
{
   static const struct {
      const char *args;
      int status;
   } cases[] = {
      { "--protocol 2", 1 },                              /* no -@ */
      { "-@ vm=1", 1 },                                   /* no protocol */
      { "-@ vm=1 --protocol 2 --no-such-option", 1 },
      { "-@ vm=1 --protocol 2 -H 12abc", 1 },
      { "-@ vm=1 --protocol 2 -H 57", 1 },                /* a closed descriptor */
      { "-@ vm=1 --protocol", 1 },                        /* no argument */
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.args);
      DorvikRun run = Direct(c.args);
      EXPECT_EQ(run.status, c.status) << run.output;
      EXPECT_EQ(run.output.find(std::string(DORVIK_PROGRAM) + kUsage) != std::string::npos,
                c.status == 1) << run.output;

   }
}


/* A -@ text that the role's database glue refuses ends the start-up. */
TEST_F(DorvikTest, RefusedDatabaseArgumentsFailTheStart)
{
   static const struct {
      const char *args;
      const char *line;
   } cases[] = {
      { "vm=5;gui=true", "KrVmdbPublishOnPipe failed. The handle or FD -1 is not valid\n" },
      { "vm=1;gui=true;vmdbPipeHandle=7x",
        "KrVmdbParseVmdbArgs: Invalid value for vmdbPipeHandle=7x\n" },
      { "gui=true;vmdbPipeHandle=0", "KrVmdbParseVmdbArgs: Could not parse the vmIndex name\n" },
      { "vm=a/b;gui=true", "KrVmdbParseVmdbArgs: Could not parse the vmIndex name\n" },
      /* Descriptor 0 is open, but a value holding the key is not the key. */
      { "vm=1;gui=truevmdbPipeHandle=0",
        "KrVmdbPublishOnPipe failed. The handle or FD -1 is not valid\n" },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.args);
      std::string logPath = dir.Path("a.log");
      unlink(logPath.c_str());
      DorvikRun run = Direct(std::string("-@ ") + Quote(c.args) + " --protocol 2 -H 0 "
                             "-s coreDumpOnPanic=FALSE --log " + Quote(logPath) + " </dev/null");
      EXPECT_EQ(run.status, 255) << run.output;
      EXPECT_NE(run.output.find("DORVIK: Failed to initialize Dorvik.\n"), std::string::npos);
      InOrder(ReadFile(logPath), { c.line, "Failed to initialize the KVR VMDB instance\n",
                                   "KVRRoleMain: Initialization failed.\n" });
   }
}


/*
 * The harness's database side subscribes to the published subtree; the
 * control pipe's bytes reach the control manager; closing the database
 * pipe ends the process cleanly.
 */
TEST_F(DorvikTest, DatabaseIsPublishedAndItsLossEndsTheProcess)
{
   DorvikRun run = Harness("--handover none --close-database", "--wait-for-vnc");
   EXPECT_EQ(run.status, 0) << run.output;
   EXPECT_EQ(run.keys["database.version"], "1,2");
   EXPECT_EQ(run.keys["database.status"], "0");
   EXPECT_EQ(run.keys["database.remote.connected"], "0");
   EXPECT_GT(atoi(run.keys["database.schema"].c_str()), 600);
   InOrder(run.log, {
      "KVR thread is alive\n",
      "KVR: Requesting exit due to VMDB disconnect.\n",
      "KVR thread is exiting\n",
   });

   run = Harness("--handover none --control-bytes 20", "--wait-for-vnc");
   EXPECT_EQ(run.status, 255) << run.output;
   EXPECT_NE(run.output.find("DORVIK: Failed to initialize Dorvik.\n"), std::string::npos);
   InOrder(run.log, { "KrVmdbPublishOnPipe failed. Couldn't read kvrctrl pipeName.\n",
                      "KVRRoleMain: Initialization failed.\n" });
}


/* The harness's control end: hello, a screenshot request, the close. */
TEST_F(DorvikTest, ControlChannelServesTheUserInterface)
{
   DorvikRun run = Harness("--handover none --control --close-database-after-control",
                           "--wait-for-vnc");
   EXPECT_EQ(run.status, 0) << run.output;
   EXPECT_EQ(run.keys["control.hello"], "0xf4812bb5,54") << run.output;
   /* No guest screen yet: one transparent pixel's PNG after the 838-byte head. */
   EXPECT_GT(atoi(run.keys["control.screenshot"].c_str()), 838) << run.output;
   EXPECT_EQ(run.keys["control.sent"], "22");
   InOrder(run.log, {
      "KVRControlMgr: connected\n",
      "KVRScreenShotMgr: Taking a screenshot\n",
      "KVRControlMgr: KVRControl session closed by UI.\n",
      "KVRControlMgr: Cleaning up closed KVRControl session.\n",
      "KVRControlMgr: disconnected\n",
      "KVR: Requesting exit due to VMDB disconnect.\n",
   });
}


/*
 * A control peer that connects and never says its hello holds the one
 * user-interface place only for the hello time-out: the user interface,
 * connecting meanwhile and dropped, connects again and is served once the
 * time-out has closed the silent peer.
 */
TEST_F(DorvikTest, SilentControlPeerGivesThePlaceUpAfterTheHelloTimeOut)
{
   DorvikRun run = Harness("--handover none --control --control-silent "
                           "--control-retry --close-database-after-control",
                           "--wait-for-vnc");
   EXPECT_EQ(run.status, 0) << run.output;
   EXPECT_GE(atof(run.keys["control.silentHeld"].c_str()), 9.9) << run.output;
   EXPECT_GE(atoi(run.keys["control.attempts"].c_str()), 2) << run.output;
   EXPECT_EQ(run.keys["control.hello"], "0xf4812bb5,54") << run.output;
   EXPECT_GT(atoi(run.keys["control.screenshot"].c_str()), 838) << run.output;
   InOrder(run.log, {
      "KVRControlMgr: connected\n",
      "KVRControlMgr: Dropping connection attempt while already connected\n",
      "KVRControlMgr: KVRControl hello not completed within 10 s.\n",
      "KVRControlMgr: disconnected\n",
      "KVRControlMgr: connected\n",
      "KVRScreenShotMgr: Taking a screenshot\n",
      "KVRControlMgr: KVRControl session closed by UI.\n",
   });
}


/*
 * The user interface's database requests on the program's own database,
 * with a window defined over the control channel on the X server's root
 * window: grab requests that take the real keyboard and mouse and give
 * them back, a release that blocks grabs until it ends, the hot key, and
 * commands that fail.
 */
TEST_F(DorvikTest, DatabaseRequestsGrabTheRealDevices)
{
   std::string info = xvfb->Run("xwininfo -root");
   size_t at = info.find("Window id: ");
   ASSERT_NE(at, std::string::npos) << info;
   std::string root = info.substr(at + 11, info.find(' ', at + 11) - at - 11);
   /*
    * As a user interface does, each request waits for its status: the
    * program drops "new" when it has handled one, and a request set on top
    * of that before the drop has arrived would be refused as stale.
    */
   auto request = [](int n, const char *value) {
      std::string req = "grabState/req/#" + std::to_string(n) + "/";
      return " --db 'set:" + req + "val=" + value + "' --db 'set:grabState/new=/vm/#1/kvr/" +
             req + "' --db 'wait:" + req + "status=done'";
   };
   DorvikRun run = Harness(
      "--handover none --control --close-database-after-control --window " + root +
         " --db 'wait:present=1' --db 'report:hotKeyPrefix'"
         /* The window is defined once the glue records its local console. */
         " --db 'wait:consoles/local/*/uiWindow=" +
         std::to_string(std::stoul(root, nullptr, 16)) + "'" + request(1, "grabbed") +
         " --db 'wait:grabState/val=grabbed' --db 'report:grabState/req/#1/status'" +
         request(2, "ungrabbedSoft") + " --db 'wait:grabState/val=ungrabbedSoft'"
         " --db 'set:hotkey/shift=1' --db 'set:hotkey/alt=0' --db 'wait:hotKeyPrefix=Ctrl-Shift-'"
         /* Without a guest screen: one transparent pixel, the combined image. */
         " --db 'set:cmd/##c1/op=getScreenshot' --db 'wait:cmd/##c1/status=done'"
         " --db 'wait:cmd/##c1/op/getScreenshot/out/*/displayID=-1'"
         " --db 'set:cmd/##c2/op=sendMacCGEvent' --db 'wait:cmd/##c2/status=error'"
         " --db 'report:cmd/##c2/status/error/errCode'"
         " --db 'set:releaseEvent=1' --db 'wait:grabState/val=ungrabbedHard'" +
         request(3, "grabbed") +
         " --db 'waitlog:KVRGrab: Grab attempted while kvr.release is 1.  Ignored.'"
         " --db 'set:releaseEvent=0' --db 'waitlog:KVRGrab: KVR release: end'" +
         request(4, "grabbed") +
         " --db 'wait:grabState/val=grabbed'",
      "--wait-for-vnc -s loglevel.kvr=5 -s loglevel.kvrKeyboard=4");
   EXPECT_EQ(run.status, 0) << run.output;
   EXPECT_EQ(run.keys["db.steps"], "done") << run.output;
   EXPECT_EQ(run.keys.count("db.timeout"), 0u) << run.output;
   EXPECT_EQ(run.keys["db.hotKeyPrefix"], "Ctrl-Alt-");
   EXPECT_EQ(run.keys["db.grabState/req/#1/status"], "done");
   EXPECT_EQ(run.keys["db.cmd/##c2/status/error/errCode"], "-1");
   InOrder(run.log, {
      "KVR-VMDB: Powering on KVRVmdb\n",
      "KVRGrab: Notifying kvrControlMgr about the grab.\n",
      "KVRDoGrab: grab completed.\n",
      "KVRGrab: Ungrab motion\n",
      "KVR-VMDB: VMDB requested a screenshot\n",
      "KVRGrab: KVR release: start, unlocked, nesting 0\n",
      "KVRGrab: Grab attempted while kvr.release is 1.  Ignored.\n",
      "KVRGrab: KVR release: end, unlocked, nesting 0\n",
      "KVRDoGrab: grab completed.\n",
   });
   /* Both grabs took the server's keyboard. */
   size_t first = run.log.find("KVR keyboard grab succeeded\n");
   ASSERT_NE(first, std::string::npos) << run.log;
   EXPECT_NE(run.log.find("KVR keyboard grab succeeded\n", first + 1), std::string::npos);
   EXPECT_EQ(run.log.find("Failed to grab KVR"), std::string::npos) << run.log;
}


TEST_F(DorvikTest, WrongProtocolPanicsAfterRoleInitialisation)
{
   DorvikRun run = Direct("-@ vm=1 --protocol 3 -s coreDumpOnPanic=FALSE --log " +
                    Quote(dir.Path("p.log")));
   EXPECT_EQ(run.status, 255) << run.output;
   EXPECT_NE(run.output.find("DORVIK: Invalid protocol specified.\n"), std::string::npos);
   InOrder(ReadFile(dir.Path("p.log")),
           { "KVRRoleMain: Initializing KVR\n", "PANIC: DORVIK: Invalid protocol specified.\n",
             "Backtrace", "Exiting\n" });
}


TEST_F(DorvikTest, FullStartPowersOnAndOffAndEndsCleanly)
{
   DorvikRun run = Harness("--handover fd --host vm.example.test --thumbprint AB:CD:EF:01 "
                     "--ticket ticket-42 --peer-close");
   EXPECT_EQ(run.status, 0) << run.output;
   ASSERT_TRUE(run.keys.count("port")) << run.output;
   InOrder(run.log, {
      "KVRRoleMain: Initializing Dorvik...\n",
      "KVRRoleMain: Initializing Sig\n",
      "KVRRoleMain: Initializing KVR\n",
      "KVRRoleMain: Powering on.\n",
      "KVR PowerOn\n",
      "KVR thread is alive\n",
      /* The real input devices, the software renderer and the screen compositor. */
      "KVR Mouse: Powering on KVRMouse\n",
      "KVR Keyboard: Powering on KVRKeyboard\n",
      "KVR-RenderMain: Started KVRBasicOps\n",
      "SWBScreenComp: Powering on SWBScreenComp\n",
      "KVRRoleMain: PowerOn finished.\n",
      "DORVIK: Powering on VNC Client\n",
      "KVNCClient: Powering on KVNCClient\n",
      /* The server end is gone: the TLS handshake on the handed-over socket fails. */
      "KVNCClient: SSL connect failed on SSL socket\n",
      "DORVIK: Failed to connect to VNC client: authd\n",
      "KVR-RoleRemote: Disconnected from server with error code 1.\n",
      "DORVIK: Powering off VNC Client\n",
      "KVRRoleMain: Powering off KVR\n",
      "KVR/SVGA threads are stopped\n",
      "KVR-RenderMain: Stopped KVRBasicOps\n",
      "KVR PowerOff\n",
      "KVR thread is exiting\n",
      "KVRRoleMain: Exiting KVR\n",
      "KVRRoleMain: Exiting Log\n",
   });
   EXPECT_EQ(run.log.find("msg.kvr.powerOnFailed"), std::string::npos);
}


TEST_F(DorvikTest, RefusedHandOversPanic)
{
   static const struct {
      const char *handover;
      const char *options;
      const char *warning;
      const char *panic;
   } cases[] = {
      { "twofds", "", "DORVIK: Couldn't receive socket fd, invalid control message\n",
        "DORVIK: Failed to receive socket.\n" },
      { "nofd", "", "DORVIK: Couldn't receive socket fd, invalid control message\n",
        "DORVIK: Failed to receive socket.\n" },
      { "close", "", "DORVIK: Couldn't receive socket fd, invalid control message\n",
        "DORVIK: Failed to receive socket.\n" },
      { "url-nonul", "--websocket", "DORVIK: Server URL message without its terminators\n",
        "DORVIK: Failed to retrieve URL from pipe. \n" },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.handover);
      DorvikRun run = Harness(std::string("--handover ") + c.handover, c.options);
      EXPECT_EQ(run.status, 255) << run.output;
      EXPECT_NE(run.output.find(c.panic), std::string::npos) << run.output;
      InOrder(run.log, { c.warning, std::string("PANIC: ") + c.panic, "Exiting\n" });
      /* The panic's message waited for the user interface's answer. */
      EXPECT_EQ(run.keys["database.event"], "#_kvr1,error,ok,msg.panic.response");
      EXPECT_EQ(run.keys["database.answerStatus"], "0");
      EXPECT_EQ(run.log.find("KVRRoleMain: Powering on."), std::string::npos);
   }
}


TEST_F(DorvikTest, UrlHandOverConnectsThroughTheConsoleProxy)
{
   DorvikRun run = Harness("--handover url --url wss://127.0.0.1:9/ws --target /console/vm-7 "
                     "--proxy http://127.0.0.1:3128 --thumbprint AA:BB",
                     "--websocket");
   EXPECT_EQ(run.status, 0) << run.output;
   InOrder(run.log, {
      "DORVIK: expected thumbprint for remote display: AA:BB\n",
      /* Nothing listens at the proxy's port. */
      "KVNCClient: received socket error 6: ",
      "KVR-RoleRemote: Disconnected from server with error code 1.\n",
      "DORVIK: Powering off VNC Client\n",
   });
}


/*
 * End to end: the handed-over socket leads to a real server (Xvnc, in the
 * clear with --no-ssl); the program's VNC client runs the handshake on it
 * in the core thread's loop until the test ends the session.
 */
namespace {

/* A loopback TCP port that was free a moment ago, or -1. */
int
FreePort(void)
{
   int sock = socket(AF_INET, SOCK_STREAM, 0);
   struct sockaddr_in addr = {};
   addr.sin_family = AF_INET;
   addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t len = sizeof addr;
   int port = -1;
   if (bind(sock, (struct sockaddr *)&addr, sizeof addr) == 0 &&
       getsockname(sock, (struct sockaddr *)&addr, &len) == 0) {
      port = ntohs(addr.sin_port);
   }
   close(sock);
   return port;
}


/* Waits, at most five seconds, until something accepts connections at the port. */
bool
WaitAccepting(int port)
{
   struct sockaddr_in addr = {};
   addr.sin_family = AF_INET;
   addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   addr.sin_port = htons((uint16_t)port);
   /* A loaded machine may be slow to start a peer: up to 60 s. */
   auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
   while (std::chrono::steady_clock::now() < deadline) {
      int c = socket(AF_INET, SOCK_STREAM, 0);
      bool up = connect(c, (struct sockaddr *)&addr, sizeof addr) == 0;
      close(c);
      if (up) {
         return true;
      }
      usleep(10000);
   }
   return false;
}


/*
 * Xvnc on a loopback port, with a display number it picks itself and the
 * caller's further arguments; stopped by its process id when it goes.
 */
class XvncPeer {
public:
   XvncPeer() = default;
   ~XvncPeer()
   {
      if (mPid > 0) {
         kill(mPid, SIGTERM);
         waitpid(mPid, NULL, 0);
      }
      if (mDisplayPipe >= 0) {
         close(mDisplayPipe);
      }
   }
   XvncPeer(const XvncPeer &) = delete;
   XvncPeer &operator=(const XvncPeer &) = delete;

   /*
    * Starts it and waits, bounded, until it accepts connections; its
    * messages go to logPath when one is given.
    */
   bool Start(const std::vector<std::string> &extra, const std::string &logPath = "")
   {
      mPort = FreePort();
      if (mPort < 0) {
         return false;
      }
      /* Xvnc writes the display number it took to the pipe. */
      int displayPipe[2];
      if (pipe(displayPipe) != 0) {
         return false;
      }
      std::vector<std::string> args = { "Xvnc", "-displayfd", std::to_string(displayPipe[1]),
                                        "-geometry", "320x240", "-depth", "24", "-rfbport",
                                        std::to_string(mPort), "-localhost", "-nolisten",
                                        "tcp" };
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char *> argv;
      for (std::string &a : args) {
         argv.push_back(a.data());
      }
      argv.push_back(nullptr);
      mPid = fork();
      if (mPid == 0) {
         close(displayPipe[0]);
         int null = open("/dev/null", O_RDWR);
         int out = logPath.empty() ? null
                                   : open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         dup2(null, STDOUT_FILENO);
         dup2(out, STDERR_FILENO);
         execv("/usr/bin/Xvnc", argv.data());
         _exit(127);
      }
      close(displayPipe[1]);
      mDisplayPipe = displayPipe[0];
      return mPid > 0 && WaitAccepting(mPort);
   }

   int Port() const { return mPort; }

   /* The display it took (":N"), or "" when it did not say within 30 seconds. */
   std::string Display()
   {
      std::string number;
      struct pollfd pfd = { mDisplayPipe, POLLIN, 0 };
      char c;
      while (poll(&pfd, 1, 30000) == 1 && read(mDisplayPipe, &c, 1) == 1 && c != '\n') {
         number += c;
      }
      return number.empty() ? "" : ":" + number;
   }

private:
   pid_t mPid = -1;
   int mPort = -1;
   int mDisplayPipe = -1;
};


const char kXvncSettings[] = "-s loglevel.kvnc=2";

}  // namespace


TEST_F(DorvikTest, HandOverToXvncReachesServerInit)
{
   if (access("/usr/bin/Xvnc", X_OK) != 0) {
      GTEST_SKIP() << "Xvnc is not installed";
   }
   XvncPeer xvnc;
   ASSERT_TRUE(xvnc.Start({ "-SecurityTypes", "None" }));
   DorvikRun run = Harness("--handover fd --server 127.0.0.1:" + std::to_string(xvnc.Port()) +
                           " --stop-on-log 'KVNCDecodeReadServerHeader' --stop-delay 1",
                           std::string("--no-ssl ") + kXvncSettings);
   EXPECT_EQ(run.keys["stopped"], "SIGTERM") << run.output;
   InOrder(run.log, { "DORVIK: Powering on VNC Client\n", "VNC: Starting VNC decoder.\n",
                      "VNC Client: RFB Protocol server version RFB 003.008\n",
                      "KVNCDecode: KVNCDecodeReadServerHeader\n" });
   EXPECT_EQ(run.log.find("KVNCClient: protocol error"), std::string::npos) << run.log;
}


/*
 * The user interface learns of the connection and of the server's screen
 * over the control channel: after a hand-over to Xvnc, in the clear and
 * through stunnel with the certificate's thumbprint, and in a generic
 * session that it connects itself with RKVRConnectToVNC, whose secret is
 * the server's password.
 */
TEST_F(DorvikTest, ControlChannelReportsTheVncConnection)
{
   for (const char *program : { "/usr/bin/Xvnc", "/usr/bin/vncpasswd", "/usr/bin/stunnel4" }) {
      if (access(program, X_OK) != 0) {
         GTEST_SKIP() << program << " is not installed";
      }
   }
   int rc = 0;
   RunShell("echo s3cret | vncpasswd -f > " + Quote(dir.Path("passwd")), &rc);
   ASSERT_EQ(rc, 0);
   XvncPeer plain, locked;
   ASSERT_TRUE(plain.Start({ "-SecurityTypes", "None" }));
   ASSERT_TRUE(locked.Start({ "-SecurityTypes", "VncAuth", "-PasswordFile", dir.Path("passwd") }));

   /* stunnel in front of the plain server, with a certificate of its own. */
   RunShell("cd " + Quote(dir.Path()) + " && openssl req -x509 -newkey rsa:2048 -nodes "
            "-keyout key.pem -out cert.pem -days 2 -subj /CN=localhost 2>/dev/null", &rc);
   ASSERT_EQ(rc, 0);
   std::string print = RunShell("openssl x509 -noout -fingerprint -sha1 -in " +
                                Quote(dir.Path("cert.pem")), &rc);
   ASSERT_EQ(rc, 0);
   std::string thumbprint = print.substr(print.find('=') + 1);
   thumbprint.erase(thumbprint.find_last_not_of("\n") + 1);
   int tlsPort = FreePort();
   ASSERT_GT(tlsPort, 0);
   ASSERT_TRUE(WriteFile(dir.Path("stunnel.conf"),
                         "foreground = yes\npid =\n[vnc-tls]\naccept = 127.0.0.1:" +
                            std::to_string(tlsPort) + "\nconnect = 127.0.0.1:" +
                            std::to_string(plain.Port()) + "\ncert = " + dir.Path("cert.pem") +
                            "\nkey = " + dir.Path("key.pem") + "\n"));
   pid_t stunnel = fork();
   if (stunnel == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl("/usr/bin/stunnel4", "stunnel4", dir.Path("stunnel.conf").c_str(), (char *)NULL);
      _exit(127);
   }
   ASSERT_GT(stunnel, 0);
   bool up = WaitAccepting(tlsPort);

   struct Case {
      const char *name;
      std::string harness;
      std::string program;
   } cases[] = {
      { "hand-over", "--handover fd --server 127.0.0.1:" + std::to_string(plain.Port()),
        "--no-ssl" },
      { "TLS hand-over", "--handover fd --host localhost --thumbprint " + thumbprint +
                            " --server 127.0.0.1:" + std::to_string(tlsPort),
        "" },
      { "connect command",
        "--handover none --control-connect 127.0.0.1:" + std::to_string(locked.Port()) +
           ":s3cret",
        "--wait-for-vnc" },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      if (!up) {
         ADD_FAILURE() << "stunnel did not come up";
         break;
      }
      DorvikRun run = Harness(c.harness + " --control --control-await-connected "
                                          "--close-database-after-control",
                              c.program + " " + kXvncSettings);
      EXPECT_EQ(run.keys["control.connected"], "1") << run.output;
      EXPECT_EQ(run.keys.count("control.disconnected"), 0u) << run.output;
      /* The server's screen is defined at ServerInit, ahead of the connection report. */
      EXPECT_GE(atoi(run.keys["control.screenChanges"].c_str()), 1) << run.output;
      EXPECT_EQ(run.keys["control.sent"], "22") << run.output;
      EXPECT_EQ(run.status, 0) << run.output;
      InOrder(run.log, { "VNC Client: RFB Protocol server version RFB 003.008\n",
                         "KVRControlMgr: KVRControl session closed by UI.\n" });
      EXPECT_EQ(run.log.find("KVNCClient: protocol error"), std::string::npos) << run.log;
   }
   kill(stunnel, SIGTERM);
   waitpid(stunnel, NULL, 0);
}


/*
 * Two connect commands in a row: the first connection is closed before the
 * second starts and its end reaches the user interface; the program keeps
 * one server connection, the second's.
 */
TEST_F(DorvikTest, SecondConnectCommandClosesTheFirstConnection)
{
   if (access("/usr/bin/Xvnc", X_OK) != 0) {
      GTEST_SKIP() << "Xvnc is not installed";
   }
   XvncPeer first, second;
   std::string firstLog = dir.Path("first.log");
   ASSERT_TRUE(first.Start({ "-SecurityTypes", "None" }, firstLog));
   ASSERT_TRUE(second.Start({ "-SecurityTypes", "None" }));
   DorvikRun run = Harness("--handover none --control-connect 127.0.0.1:" +
                              std::to_string(first.Port()) + ": --control-connect 127.0.0.1:" +
                              std::to_string(second.Port()) +
                              ": --control --control-await-connected --report-tcp "
                              "--close-database-after-control",
                           std::string("--wait-for-vnc ") + kXvncSettings);
   EXPECT_EQ(run.status, 0) << run.output;
   EXPECT_EQ(run.keys["control.connected"], "1") << run.output;
   EXPECT_EQ(run.keys.count("control.disconnected"), 1u) << run.output;
   EXPECT_EQ(run.keys["dorvik.tcpPeers"], std::to_string(second.Port())) << run.output;
   EXPECT_NE(InOrder(run.log, { "KVRControlMgr: Connecting to VNC server 127.0.0.1:" +
                         std::to_string(first.Port()),
                      "KVRControlMgr: Connecting to VNC server 127.0.0.1:" +
                         std::to_string(second.Port()),
                      "KVNCClient: Closing the open connection before connecting again.\n",
                      "KVNCClient: Destroying VNC Client socket.\n",
                      "VNC Client: RFB Protocol server version RFB 003.008\n" }),
             std::string::npos) << run.log;
}


/*
 * A whole session against Xvnc at 1024 x 768: the user interface hears of
 * the connection and of the guest screen, and Raw and CopyRect updates
 * (counted by Xvnc itself when the connection closes) reach the program
 * while a window moves, without a protocol error.
 */
TEST_F(DorvikTest, XvncSessionWithAMovingWindow)
{
   for (const char *program : { "/usr/bin/Xvnc", "/usr/bin/xlogo", "/usr/bin/xdotool" }) {
      if (access(program, X_OK) != 0) {
         GTEST_SKIP() << program << " is not installed";
      }
   }
   XvncPeer xvnc;
   std::string xvncLog = dir.Path("xvnc.log");
   ASSERT_TRUE(xvnc.Start({ "-SecurityTypes", "None", "-geometry", "1024x768" }, xvncLog));
   std::string display = xvnc.Display();
   ASSERT_FALSE(display.empty());

   /*
    * xlogo, moved by xdotool every 100 ms for three seconds once the session
    * is up; the session ends five seconds after the last move.
    */
   std::string moved = dir.Path("moved");
   pid_t mover = fork();
   if (mover == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      std::string script = "export DISPLAY=" + display + "; xlogo -geometry 120x120+20+20 & "
                           "logo=$!; for i in $(seq 3000); do grep -qs "
                           "KVNCDecodeReadServerHeader " + Quote(dir.Path("dorvik.log")) +
                           " && break; sleep 0.1; done; for i in $(seq 30); do xdotool search "
                           "--class xlogo windowmove %@ $((20 + i * 15)) $((20 + i * 8)); "
                           "sleep 0.1; done; : > " + Quote(moved) + "; kill $logo";
      execl("/bin/sh", "sh", "-c", script.c_str(), (char *)NULL);
      _exit(127);
   }
   ASSERT_GT(mover, 0);
   DorvikRun run = Harness("--handover fd --server 127.0.0.1:" + std::to_string(xvnc.Port()) +
                              " --control --control-await-connected --stop-on-file " +
                              Quote(moved) + " --stop-delay 5",
                           std::string("--no-ssl ") + kXvncSettings);
   waitpid(mover, NULL, 0);
   EXPECT_EQ(run.keys["control.connected"], "1") << run.output;
   EXPECT_EQ(run.keys["control.screen"], "0:0,0,1024x768:1") << run.output;
   EXPECT_EQ(run.log.find("KVNCClient: protocol error"), std::string::npos) << run.log;

   /* Xvnc reports what it sent once the program's connection is gone. */
   std::string sent;
   WaitFor([&]() {
      sent = ReadFile(xvncLog);
      return sent.find("Connections: closed") != std::string::npos;
   }, 60000);
   EXPECT_NE(sent.find("EncodeManager:   Raw:"), std::string::npos) << sent;
   EXPECT_NE(sent.find("EncodeManager:   CopyRect:"), std::string::npos) << sent;
}


/*
 * End to end: a scripted RFB server behind the hand-over sends the Ogg
 * Opus tone, a page every 60 ms as it plays; the program decodes it and
 * plays it through PulseAudio into a private daemon's null sink, whose
 * monitor parec records. What is heard is the 1 kHz tone.
 */
TEST_F(DorvikTest, ServerAudioIsHeardThroughPulseAudio)
{
   PulseDaemon daemon;
   if (!daemon.Start()) {
      GTEST_SKIP() << daemon.Problem();
   }
   /*
    * A low-latency listener makes the null sink play in small steps, as a
    * sound card does; the recorder keeps what it hears.
    */
   TestChild listener;
   ASSERT_TRUE(listener.Start({ "parec", "-d", "null.monitor", "--raw", "--latency-msec=10" },
                              "/dev/null", { "PULSE_SERVER=" + daemon.Server() },
                              dir.Path("listener.log")));
   TestChild parec;
   std::string recording = dir.Path("monitor.raw");
   ASSERT_TRUE(parec.Start({ "parec", "-d", "null.monitor", "--raw", "--format=s16le",
                             "--rate=48000", "--channels=2", "--latency-msec=20" },
                           recording, { "PULSE_SERVER=" + daemon.Server() },
                           dir.Path("parec.log")));
   ASSERT_TRUE(WaitFor([&]() {
      std::string outputs = daemon.Run("pactl list short source-outputs 2>/dev/null");
      return std::count(outputs.begin(), outputs.end(), '\n') == 2;
   }, 60000)) << ReadFile(dir.Path("parec.log"));

   /* ServerInit: 64x48, 32 bits, depth 24, true colour, named "tone". */
   std::vector<std::string> steps = RfbScriptNoneHandshake(
      { 0, 64, 0, 48, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0, 0, 0, 0, 4, 't',
        'o', 'n', 'e' });
   /* The tone four times over, each an Ogg stream of its own. */
   std::vector<Bytes> pages = OggPages(AudioFixture("tone48k.opus"));
   for (int round = 0; round < 4; round++) {
      for (size_t i = 0; i < pages.size(); i++) {
         Bytes m = round == 0 && i == 0
                      ? AudioDataMsg(48000, 2, kCodecOgg, 1000000, pages[0])
                      : IncrementalMsg(pages[i]);
         steps.push_back("[\"send\", \"" + RfbScriptHex(m) + "\"]");
         steps.push_back("[\"wait\", 0.06]");
      }
   }
   /*
    * The session stays until as much of the tone has been heard as the
    * test asks for below: a loaded machine plays it later, and ending the
    * session would cut it off.
    */
   std::string heardFlag = dir.Path("heard");
   steps.push_back("[\"waitfile\", \"" + heardFlag + "\"]");
   steps.push_back("[\"wait\", 0.5]");
   steps.push_back("[\"close\"]");
   std::string script;
   for (const std::string &step : steps) {
      script += step + "\n";
   }
   ASSERT_TRUE(WriteFile(dir.Path("script"), script));

   TestChild server;
   std::string serverOut = dir.Path("server.out");
   /* A loaded machine may take long to start the program under the sanitizers. */
   ASSERT_TRUE(server.Start({ "/usr/bin/python3", TESSIL_SOURCE_DIR "/tests/vnc/rfbServer.py",
                              dir.Path("script"), "--timeout", "600" },
                            serverOut));
   std::string port;
   ASSERT_TRUE(WaitFor([&]() {
      std::string out = ReadFile(serverOut);
      size_t eol = out.find('\n');
      port = eol == std::string::npos ? "" : out.substr(0, eol);
      return !port.empty();
   }, 60000));

   auto heardNow = [&]() {
      return MeasureTone(ChannelSamples(ReadFile(recording), 2, 0), 48000, 1000);
   };
   std::atomic<bool> sessionOver{ false };
   std::thread watcher([&]() {
      while (!sessionOver && heardNow().windows < 6) {
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      WriteFile(heardFlag, "");
   });
   DorvikRun run = Harness("--handover fd --server 127.0.0.1:" + port +
                           " --stop-on-log 'KVNCClient: socket closed (EOF)' --stop-delay 0.3",
                           "--no-ssl -s sound.backendType=pulse -s loglevel.kvnc=2",
                           true, "PULSE_SERVER=" + Quote(daemon.Server()) + " ");
   sessionOver = true;
   watcher.join();
   parec.Stop();
   listener.Stop();
   server.Stop();
   /* The program ends with the session, or the harness stops it. */
   EXPECT_TRUE(run.keys["exit"] == "0" || run.keys["stopped"] == "SIGTERM") << run.output;
   EXPECT_NE(ReadFile(serverOut).find("DONE"), std::string::npos) << ReadFile(serverOut);
   EXPECT_EQ(run.log.find("KVNCClient: protocol error"), std::string::npos) << run.log;
   EXPECT_NE(run.log.find("KVNCClientAudio: Powering on KVNCClientAudio"), std::string::npos);

   /* Most of the 1.2 s of tone is heard; each stream's end may keep its last page. */
   ToneMeasure heard = heardNow();
   EXPECT_GE(heard.windows, 6u) << run.log;
   /*
    * The energy is at 1 kHz. A loaded machine's underruns break windows
    * and lower the share at 1 kHz, so it is held against the share at
    * other frequencies in the same windows, which stays near 0.
    */
   std::vector<int16> samples = ChannelSamples(ReadFile(recording), 2, 0);
   double elsewhere = std::max(MeasureTone(samples, 48000, 600).share,
                               MeasureTone(samples, 48000, 1500).share);
   EXPECT_GT(heard.share, 0.2);
   EXPECT_GT(heard.share, 5 * elsewhere) << elsewhere;
   EXPECT_GT(heard.rms, 1000);
}


/*
 * A stop screen from a scripted server: one 640 x 480 Raw update of white
 * text on dark blue, in cells forged to the font's CRC-32s, after a 3.8
 * handshake without security. With the detector enabled and no VGA flag
 * required, the program's log lists the text lines and the line after
 * them once the detector's wait has passed.
 */
namespace {

/*
 * The hex of a whole-screen Raw FramebufferUpdate in the server's format
 * (32 bits, little endian, red at bit 16): dark blue with text at the
 * given lines and columns of 8 x 14 cells, leftmost pixel in bit 0.
 */
std::string
StopScreenUpdate(const std::vector<std::tuple<uint32, uint32, std::string>> &texts)
{
   const uint32 w = 640, h = 480;
   std::vector<bool> white(w * h, false);
   for (const auto &[row, col, text] : texts) {
      for (size_t i = 0; i < text.size(); i++) {
         uint32 crc = GlyphCell_FontCrc(text[i]);
         EXPECT_NE(crc, 0u) << "no glyph for " << text[i];
         GlyphCell cell = GlyphCell_Forge(crc, (uint8)text[i]);
         for (uint32 k = 0; k < 13; k++) {
            for (uint32 b = 0; b < 8; b++) {
               white[(14 * row + k) * w + 8 * (col + (uint32)i) + b] = (cell[k] >> b) & 1;
            }
         }
      }
   }
   /* An update of one rectangle: 0, 0, 640 x 480, Raw. */
   std::string hex = "00000001" "0000" "0000" "0280" "01e0" "00000000";
   hex.reserve(hex.size() + 8 * white.size());
   for (bool on : white) {
      hex += on ? "ffffff00" : "82000000";
   }
   return hex;
}


std::string
TextLine(int row, uint32 col, const std::string &text)
{
   char head[32];
   snprintf(head, sizeof head, "WinBSOD: (%2d) '", row);
   std::string line = std::string(col, ' ') + text;
   return head + line + std::string(80 - line.size(), ' ') + "'\n";
}

}  // namespace


TEST_F(DorvikTest, ScriptedStopScreenIsLoggedAsText)
{
   std::string script = dir.Path("stopScreen.script");
   std::string serverInit = "028001e0" "2018000100ff00ff00ff100800000000" "00000004" +
                            std::string("73746f70");  /* "stop" */
   std::string steps =
      "[\"sendtext\", \"RFB 003.008\\n\"]\n"
      "[\"expecttext\", \"RFB 003.008\\n\"]\n"
      "[\"send\", \"0101\"]\n"
      "[\"expect\", \"01\"]\n"
      "[\"send\", \"00000000\"]\n"
      "[\"expect\", \"01\"]\n"
      "[\"send\", \"" + serverInit + "\"]\n"
      "[\"send\", \"" + StopScreenUpdate({ { 2, 0, "A problem" }, { 3, 4, "STOP: 0x0*" } }) +
      "\"]\n"
      "[\"record\", \"" + dir.Path("client.bytes") + "\"]\n";
   ASSERT_TRUE(WriteFile(script, steps));
   PeerProcess server;
   ASSERT_TRUE(server.Start({ "/usr/bin/python3", TESSIL_SOURCE_DIR "/tests/vnc/rfbServer.py",
                              script }, true));
   int port = atoi(server.FirstLine().c_str());
   ASSERT_GT(port, 0) << server.FirstLine();

   /*
    * The text comes one to two seconds after the update; the harness polls
    * the log for it within the run's bound, which also covers a slow start.
    */
   DorvikRun run = Harness("--handover fd --server 127.0.0.1:" + std::to_string(port) +
                              " --stop-on-log 'WinBSOD: ( 4)'",
                           "--no-ssl -s kvr.winbsod.enableWinBSODDetection=TRUE "
                           "-s kvr.winbsod.requireVGA=FALSE");
   EXPECT_EQ(run.keys["stopped"], "SIGTERM") << run.output << run.log;
   InOrder(run.log, { "VNC Client: RFB Protocol server version RFB 003.008\n",
                      TextLine(2, 0, "A problem"), TextLine(3, 4, "STOP: 0x0*"),
                      TextLine(4, 0, "") });
   EXPECT_EQ(run.log.find("WinBSOD: ( 1)"), std::string::npos) << run.log;
   EXPECT_EQ(run.log.find("KVNCClient: protocol error"), std::string::npos) << run.log;
}


/* Nothing is taken from the hand-over, and nothing ends the core's loop. */
TEST_F(DorvikTest, GenericSessionStaysInTheCoreLoop)
{
   DorvikRun run = Harness("--handover none --stop-on-log 'DORVIK: Powering on VNC Client' "
                           "--stop-delay 1.5", "--wait-for-vnc --wait-for-kvrControl");
   EXPECT_EQ(run.keys["stopped"], "SIGTERM") << run.output;
   EXPECT_NE(run.status, 0) << run.output;
   InOrder(run.log, { "KVR thread is alive\n", "KVRRoleMain: PowerOn finished.\n",
                      "DORVIK: Powering on VNC Client\n", "Caught signal 15" });
   EXPECT_EQ(run.log.find("KVNCClient: Destroying"), std::string::npos);
   EXPECT_EQ(run.log.find("DORVIK: Powering off VNC Client"), std::string::npos);
}


/* Dead processes' logs of this naming beyond the kept number go; others stay. */
TEST_F(DorvikTest, StaleLogsOfDeadProcessesGo)
{
   static const struct {
      const char *maxLogs;
      size_t kept;
   } cases[] = {
      { "0", 49 },
      { "3", 2 },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.maxLogs);
      std::string logDir = dir.Path("tmp") + "/tessil-" + getpwuid(geteuid())->pw_name;
      RemoveTree(logDir);
      ASSERT_EQ(mkdir(logDir.c_str(), 0700), 0);
      /* Process ids from the top of the range, checked to be unused. */
      std::vector<int> dead;
      for (int pid = 4194000; dead.size() < 52 && pid > 4000000; pid--) {
         if (kill(pid, 0) != 0 && errno == ESRCH) {
            dead.push_back(pid);
         }
      }
      ASSERT_EQ(dead.size(), 52u);
      for (size_t i = 0; i < dead.size(); i++) {
         std::string name = logDir + "/tessil-" + std::to_string(100 + i % 3) + "-kvr-" +
                            std::to_string(dead[i]) + ".log";
         ASSERT_TRUE(WriteFile(name, "old\n"));
         struct timespec times[2] = { { (time_t)(1000000 + i), 0 }, { (time_t)(1000000 + i), 0 } };
         utimensat(AT_FDCWD, name.c_str(), times, 0);
      }
      ASSERT_TRUE(WriteFile(logDir + "/tessil-7-vnc-1.log", "other\n"));
      ASSERT_TRUE(WriteFile(logDir + "/tessil-7-kvr-" + std::to_string(getpid()) + ".log",
                            "a live process\n"));

      /*
       * The start removes the logs; the server end closes at once, so the
       * TLS handshake fails there and then rather than after its time-out,
       * and the program ends as it does whenever the connection fails.
       */
      DorvikRun run = Harness("--handover fd --peer-close",
                              std::string("--parent-pid 4242 --max-logs ") + c.maxLogs, false);
      EXPECT_EQ(run.status, 0) << run.output;

      size_t staleLeft = 0;
      bool oldestGone = true;
      for (size_t i = 0; i < dead.size(); i++) {
         std::string name = logDir + "/tessil-" + std::to_string(100 + i % 3) + "-kvr-" +
                            std::to_string(dead[i]) + ".log";
         if (PathExists(name)) {
            staleLeft++;
            if (i < dead.size() - c.kept) {
               oldestGone = false;
            }
         }
      }
      EXPECT_EQ(staleLeft, c.kept);
      EXPECT_TRUE(oldestGone);
      EXPECT_TRUE(PathExists(logDir + "/tessil-7-vnc-1.log"));
      EXPECT_TRUE(PathExists(logDir + "/tessil-7-kvr-" + std::to_string(getpid()) + ".log"));
      std::string own = RunShell("ls " + Quote(logDir) + " | grep -c '^tessil-4242-kvr-'");
      EXPECT_EQ(own, "1\n");
   }
}


/*
 * Started set-user-id root by another user, the program keeps none of the
 * rights it was started with: real, effective and saved ids are all the
 * user's, the group ids likewise.
 */
TEST_F(DorvikTest, GivesUpTheRightsItWasStartedWith)
{
   SKIP_WITHOUT_ROOT();
   const uid_t nobody = 65534;
   std::string run = dir.Path("run");
   std::string program = run + "/tessil-dorvik";
   std::string logPath = run + "/ids.log";
   ASSERT_EQ(mkdir(run.c_str(), 0777), 0);
   ASSERT_EQ(chmod(run.c_str(), 0777), 0);
   ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
   int status = -1;
   RunShell("cp " + Quote(DORVIK_PROGRAM) + " " + Quote(program) + " && chmod 4755 " +
            Quote(program), &status);
   ASSERT_EQ(status, 0);
   if (RunShell("findmnt -no OPTIONS -T " + Quote(program)).find("nosuid") != std::string::npos) {
      GTEST_SKIP() << "the scratch directory is mounted nosuid";
   }

   int sv[2];
   int db[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, db), 0);
   std::string vmdbArgs = "vm=1;gui=true;vmdbPipeHandle=" + std::to_string(db[0]);
   pid_t pid = fork();
   if (pid == 0) {
      std::string fd = std::to_string(sv[0]);
      std::string home = "HOME=" + run;
      std::string tmp = "TMPDIR=" + run;
      char *envp[] = { home.data(), tmp.data(), nullptr };
      if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
          setresuid(nobody, nobody, nobody) != 0) {
         _exit(126);
      }
      execle(program.c_str(), program.c_str(), "-@", vmdbArgs.c_str(), "--protocol", "2", "-H",
             fd.c_str(), "--log", logPath.c_str(), "-s", "coreDumpOnPanic=FALSE",
             (char *)nullptr, envp);
      _exit(127);
   }
   close(sv[0]);
   close(db[0]);

   /* Once it logs, main has run: it now waits for the hand-over. */
   std::string ids;
   WaitFor([&]() {
      return ReadFile(logPath).find("KVRRoleMain: Initializing KVR") != std::string::npos;
   }, 300000);
   std::string proc = ReadFile("/proc/" + std::to_string(pid) + "/status");
   kill(pid, SIGKILL);
   waitpid(pid, &status, 0);
   close(sv[1]);
   close(db[1]);

   ASSERT_NE(ReadFile(logPath).find("KVRRoleMain: Initializing KVR"), std::string::npos);
   EXPECT_NE(proc.find("\nUid:\t65534\t65534\t65534\t65534\n"), std::string::npos) << proc;
   EXPECT_NE(proc.find("\nGid:\t65534\t65534\t65534\t65534\n"), std::string::npos) << proc;
}
