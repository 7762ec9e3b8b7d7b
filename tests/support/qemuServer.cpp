/*
 * qemuServer.cpp --
 *
 *    QEMU for the tests. The emulator sets up its VNC server before its
 *    main loop accepts monitor connections, so a monitor that answers is
 *    also the sign that the VNC server listens. A TCP port is picked free
 *    a moment before the emulator binds it; losing that race ends the
 *    emulator at once, and the start is tried again on another port.
 */

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <algorithm>
#include <unistd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include "qemuServer.h"
#include "testFiles.h"

namespace {

// Runs QEMU as a child process, waits until its monitor prompts, and drives it through that one
// monitor connection. Start makes a scratch folder and hands the time left to StartOnce, which
// forks the emulator and polls for its exit or its monitor socket. From then on Monitor writes a
// line and ReadPrompt reads up to the next prompt; Screendump uses them to have a picture written,
// which ReadPpm parses. mPid and mMonitorFd say what is live, and Stop resets both.
const char *const QEMU_PROGRAM = "/usr/bin/qemu-system-x86_64";
/* The memory tester's image in the Linux boot format, which -kernel loads. */
const char *const MEMTEST_IMAGE = "/boot/memtest86+x64.bin";
/* VNC display N listens on port 5900 + N. */
constexpr int VNC_PORT_BASE = 5900;
constexpr int START_TRIES = 3;
constexpr int STOP_MS = 3000;
const char *const PROMPT = "(qemu) ";


long
NowMs(void)
{
   // The monotonic clock keeps deadlines right when the system time is changed. 12 s and 345678901
   // ns give 12345.
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}


/* Waits up to ms for the child to end; TRUE when it did. */
bool
WaitChild(pid_t pid, int ms)
{
   long deadline = NowMs() + ms;
   do {
      int status;
      pid_t r = waitpid(pid, &status, WNOHANG);
      // ECHILD means there is no such child left to wait for, so it counts as ended too.
      if (r == pid || (r < 0 && errno == ECHILD)) {
         return true;
      }
      usleep(5000);
   } while (NowMs() < deadline);
   return false;
}


int
ConnectUnix(const std::string &path)
{
   struct sockaddr_un un = {};
   // The name must leave room for its closing zero, which the zeroed struct supplies: of Linux's
   // 108 bytes, 107 can be used.
   if (path.size() >= sizeof un.sun_path) {
      return -1;
   }
   un.sun_family = AF_UNIX;
   memcpy(un.sun_path, path.c_str(), path.size());
   int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (fd >= 0 && connect(fd, (struct sockaddr *)&un, sizeof un) != 0) {
      close(fd);
      fd = -1;
   }
   return fd;
}


int
ConnectTcp(int port)
{
   struct sockaddr_in in = {};
   in.sin_family = AF_INET;
   in.sin_port = htons((uint16_t)port);
   in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (fd >= 0 && connect(fd, (struct sockaddr *)&in, sizeof in) != 0) {
      close(fd);
      fd = -1;
   }
   return fd;
}


/* A loopback TCP port above the VNC base that was free a moment ago, or -1. */
int
FreeVncPort(void)
{
   for (int i = 0; i < 20; i++) {
      struct sockaddr_in in = {};
      socklen_t len = sizeof in;
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int port = -1;
      // Port 0 in the zeroed address lets the kernel choose a port, getsockname tells which, and
      // the close below frees it for the emulator.
      if (fd >= 0 && bind(fd, (struct sockaddr *)&in, len) == 0 &&
          getsockname(fd, (struct sockaddr *)&in, &len) == 0) {
         port = ntohs(in.sin_port);
      }
      if (fd >= 0) {
         close(fd);
      }
      // The caller subtracts the base to get the display number, so port 40123 becomes display
      // 34223; a port at or below the base is dropped and another one asked for.
      if (port > VNC_PORT_BASE) {
         return port;
      }
   }
   return -1;
}

} // namespace


std::string
QemuVncServer::Missing()
{
   if (access(QEMU_PROGRAM, X_OK) != 0) {
      return std::string(QEMU_PROGRAM) + " is not installed";
   }
   if (access(MEMTEST_IMAGE, R_OK) != 0) {
      return std::string(MEMTEST_IMAGE) + " is not installed";
   }
   return "";
}


bool
QemuVncServer::Start(int timeoutMs)
{
   // An earlier machine has its sockets in the old folder, so it ends before mDir is replaced.
   Stop();
   mProblem = Missing();
   if (!mProblem.empty()) {
      return false;
   }
   mDir = std::make_unique<TempDir>("qemu");
   if (mDir->Path().empty()) {
      mProblem = "no scratch folder";
      return false;
   }
   // One deadline covers all tries; a retry gets only the time that is left.
   long deadline = NowMs() + timeoutMs;
   for (int tries = 0; tries < START_TRIES; tries++) {
      long left = deadline - NowMs();
      if (left <= 0) {
         break;
      }
      if (StartOnce((int)left)) {
         return true;
      }
      if (!mTcp) {
         break;   /* no port race to lose: another try would fail alike */
      }
   }
   return false;
}


bool
QemuVncServer::StartOnce(int timeoutMs)
{
   std::string monitorPath = mDir->Path("monitor.sock");
   std::string vnc;
   if (mTcp) {
      mVncPort = FreeVncPort();
      if (mVncPort < 0) {
         mProblem = "no free TCP port";
         return false;
      }
      vnc = "127.0.0.1:" + std::to_string(mVncPort - VNC_PORT_BASE);
   } else {
      mVncPath = mDir->Path("vnc.sock");
      vnc = "unix:" + mVncPath;
   }
   for (const std::string &option : mVncOptions) {
      vnc += "," + option;
   }
   std::vector<std::string> args = {
      QEMU_PROGRAM, "-machine", "pc", "-accel", "tcg", "-m", "64", "-nodefaults",
      "-no-user-config", "-vga", "std", "-nic", "none", "-display", "none",
      "-kernel", MEMTEST_IMAGE, "-vnc", vnc,
      "-monitor", "unix:" + monitorPath + ",server=on,wait=off",
   };
   args.insert(args.end(), mExtraArgs.begin(), mExtraArgs.end());
   std::vector<char *> argv;
   // argv points into the strings of args, so args must be complete by now: a later insertion
   // could move them and leave the pointers dangling.
   for (std::string &a : args) {
      argv.push_back(a.data());
   }
   argv.push_back(nullptr);
   std::string logPath = mDir->Path("qemu.log");
   // The tries of one Start share the folder, so an earlier emulator's socket file may still have
   // this name.
   unlink(monitorPath.c_str());

   // Taken before the fork. The death signal does not report a parent that died before prctl ran;
   // the child notices that case because getppid() no longer matches.
   pid_t parent = getpid();
   pid_t pid = fork();
   if (pid < 0) {
      mProblem = "fork failed";
      return false;
   }
   if (pid == 0) {
      /* The machine never outlives its test process, even one that crashed. */
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
         _exit(127);
      }
      int null = open("/dev/null", O_RDWR);
      // Truncated on each try, so that a failure message quotes only the output of the emulator it
      // is about.
      int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (null >= 0) {
         dup2(null, STDIN_FILENO);
      }
      if (log >= 0) {
         dup2(log, STDOUT_FILENO);
         dup2(log, STDERR_FILENO);
      }
      execv(QEMU_PROGRAM, argv.data());
      // Reached only when execv failed. _exit leaves the exit handlers and stdio buffers copied
      // from the test process alone.
      _exit(127);
   }
   mPid = pid;

   long deadline = NowMs() + timeoutMs;
   while (NowMs() < deadline) {
      int status;
      // This also reaps the child, hence mPid is cleared at once and Stop has nothing to signal.
      // The message shows the raw wait status: exit code 1 reads as 256.
      if (waitpid(pid, &status, WNOHANG) == pid) {
         mPid = -1;
         mProblem = "qemu ended with status " + std::to_string(status) + ": " +
                    ReadFile(logPath);
         return false;
      }
      int fd = ConnectUnix(monitorPath);
      // Connecting fails until the emulator has created its monitor socket; the loop then tries
      // again 10 ms later.
      if (fd >= 0) {
         mMonitorFd = fd;
         std::string banner;
         if (ReadPrompt(&banner, (int)std::max(1L, deadline - NowMs()))) {
            return true;
         }
         break;
      }
      usleep(10000);
   }
   std::string problem = "qemu did not come up in time: " + ReadFile(logPath);
   Stop();
   // Set last, so that it replaces what a failed ReadPrompt left there with the emulator's own
   // log.
   mProblem = problem;
   return false;
}


void
QemuVncServer::Stop()
{
   if (mMonitorFd >= 0) {
      close(mMonitorFd);
      mMonitorFd = -1;
   }
   // The check matters beyond repeated calls: kill() with -1 would signal every process the test
   // may signal. Each wait is bounded, so Stop takes about 6 seconds at worst.
   if (mPid > 0) {
      kill(mPid, SIGTERM);
      if (!WaitChild(mPid, STOP_MS)) {
         kill(mPid, SIGKILL);
         WaitChild(mPid, STOP_MS);
      }
      mPid = -1;
   }
}


int
QemuVncServer::ConnectVnc() const
{
   if (mPid <= 0) {
      return -1;
   }
   // Each call opens a new connection, which the caller must close.
   return mTcp ? ConnectTcp(mVncPort) : ConnectUnix(mVncPath);
}


/* Reads until the monitor's prompt ends what arrived; the text before it in *out. */
bool
QemuVncServer::ReadPrompt(std::string *out, int timeoutMs)
{
   long deadline = NowMs() + timeoutMs;
   std::string text;
   const size_t promptLen = strlen(PROMPT);
   // Tested on all the text so far, as a prompt may arrive split over two reads. The size check
   // comes first because the subtraction would wrap around on a shorter text.
   while (text.size() < promptLen || text.compare(text.size() - promptLen, promptLen, PROMPT) != 0) {
      // Counted from the one deadline, so output that trickles in does not extend the wait.
      long left = deadline - NowMs();
      struct pollfd p = { mMonitorFd, POLLIN, 0 };
      if (left <= 0 || poll(&p, 1, (int)left) <= 0) {
         mProblem = "the monitor did not answer in time: " + text;
         return false;
      }
      char buffer[4096];
      ssize_t n = read(mMonitorFd, buffer, sizeof buffer);
      if (n <= 0) {
         mProblem = "the monitor closed: " + text;
         return false;
      }
      text.append(buffer, (size_t)n);
   }
   text.resize(text.size() - promptLen);
   *out = text;
   return true;
}


bool
QemuVncServer::Monitor(const std::string &command, std::string *output, int timeoutMs)
{
   // Relies on the previous prompt having been consumed, by StartOnce at first and by the
   // preceding command later; otherwise the text read would belong to an older command.
   if (mMonitorFd < 0) {
      mProblem = "no monitor";
      return false;
   }
   std::string line = command + "\n";
   if (write(mMonitorFd, line.data(), line.size()) != (ssize_t)line.size()) {
      mProblem = "the monitor cannot be written";
      return false;
   }
   std::string text;
   if (!ReadPrompt(&text, timeoutMs)) {
      return false;
   }
   // For "info status" the text is the echo, "\r\n", then "VM status: running\r\n"; what follows
   // the first line end is kept. Without a line end the output is empty.
   if (output != nullptr) {
      /* The monitor echoes the command with line-editing codes up to its end of line. */
      size_t end = text.find("\r\n");
      *output = end == std::string::npos ? "" : text.substr(end + 2);
   }
   return true;
}


QemuScreen
QemuVncServer::Screendump()
{
   // The counter gives each dump a new name, so an older picture cannot pass for this one.
   std::string path = mDir ? mDir->Path("screen" + std::to_string(mDumps++) + ".ppm") : "";
   // The path goes unquoted into the command line, where a blank, quote or backslash would change
   // its meaning.
   if (path.empty() || path.find_first_of(" \"\\") != std::string::npos) {
      return {};
   }
   /* The monitor prints nothing when the dump was written, else why not. */
   std::string answer;
   if (!Monitor("screendump " + path, &answer)) {
      return {};
   }
   QemuScreen screen = ReadPpm(path);
   // Monitor succeeds as soon as the prompt returns, even after an error, so only the file shows
   // whether the dump worked.
   if (screen.width == 0) {
      mProblem = "screendump failed: " + answer;
   }
   return screen;
}


QemuScreen
ReadPpm(const std::string &path)
{
   std::string d = ReadFile(path);
   QemuScreen s;
   size_t pos = 0;
   auto number = [&](uint32_t *value) {
      while (pos < d.size() && (isspace((unsigned char)d[pos]) || d[pos] == '#')) {
         if (d[pos] == '#') {
            pos = d.find('\n', pos);
            if (pos == std::string::npos) {
               return false;
            }
         }
         pos++;
      }
      size_t start = pos;
      uint64_t v = 0;
      // Stopping once v reaches 100000 rules out overflow: 99999 is accepted, 100000 is refused
      // below.
      while (pos < d.size() && isdigit((unsigned char)d[pos]) && v < 100000) {
         v = v * 10 + (uint64_t)(d[pos++] - '0');
      }
      *value = (uint32_t)v;
      return pos > start && v < 100000;
   };
   uint32_t width, height, maximum;
   if (d.compare(0, 2, "P6") != 0) {
      return s;
   }
   pos = 2;
   // A maximum of 255 means one byte per sample. Just one whitespace byte ends the header;
   // skipping more could eat pixels whose value happens to be a blank or '#'.
   if (!number(&width) || !number(&height) || !number(&maximum) || maximum != 255 ||
       pos >= d.size() || !isspace((unsigned char)d[pos])) {
      return s;
   }
   pos++;
   size_t size = (size_t)width * height * 3;
   // For 720x400 exactly 864000 bytes must follow the header; a truncated file or trailing data is
   // refused.
   if (d.size() - pos != size) {
      return s;
   }
   s.width = width;
   s.height = height;
   s.rgb.assign(d.begin() + (long)pos, d.end());
   return s;
}
