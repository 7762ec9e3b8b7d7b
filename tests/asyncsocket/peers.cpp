/*
 * peers.cpp --
 *
 *    Starting and stopping the real peers of the socket tests.
 */

#include "peers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

// Spawns helper programs as child processes and waits until they are ready for the socket tests.
// The starters build a command line, hand it to PeerProcess::Start, which forks and executes it,
// and then return only once the peer answers a connection or has printed its port. The wait loops
// share one shape: try, sleep 10 ms, give up after PEER_START_MS. Stop, which the destructor also
// runs, ends and reaps the child. ListensOn and OpenFdCount read /proc for sockets and
// descriptors.
static void
SleepMS(int ms)
{
   struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
   nanosleep(&ts, NULL);
}


// Monotonic time, so that setting the system clock neither cuts short nor stretches the deadlines
// computed from it.
static long
NowMS(void)
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}


/*
 * How long a peer may take to print its line or to listen: it does either
 * at once, but a loaded machine can be slow to start it.
 */
static const int PEER_START_MS = 60000;


// Without readLine, true means only that the fork worked: a program that cannot be executed exits
// with 127 and shows up later, when the wait loop finds no listener. Start overwrites mPid and
// appends to mLine, so use one object per child.
bool
PeerProcess::Start(const std::vector<std::string> &argv, bool readLine)
{
   int out[2] = {-1, -1};

   // Close-on-exec keeps both pipe ends out of the new program; the copy dup2 makes on descriptor
   // 1 does not inherit the flag.
   if (readLine && pipe2(out, O_CLOEXEC) != 0) {
      return false;
   }
   // Read before the fork: a parent that dies before the child's prctl call sends no death signal,
   // and the child notices only because getppid() differs.
   pid_t parent = getpid();

   mPid = fork();
   if (mPid < 0) {
      return false;
   }
   if (mPid == 0) {
      std::vector<char *> args;

      /* A peer never outlives the test that started it. */
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
         // _exit skips the exit handlers and stdio buffers copied from the test program.
         _exit(127);
      }
      int devnull = open("/dev/null", O_RDWR);

      for (const std::string &a : argv) {
         args.push_back(const_cast<char *>(a.c_str()));
      }
      args.push_back(NULL);
      dup2(devnull, 0);
      dup2(readLine ? out[1] : devnull, 1);
      dup2(devnull, 2);
      execvp(args[0], args.data());
      _exit(127);
   }
   if (readLine) {
      // While the parent held this end open, a peer that dies without printing would never give
      // end of file.
      close(out[1]);
      struct pollfd p = {out[0], POLLIN, 0};
      char c;

      // Reads byte by byte up to the newline, which is dropped. The time limit starts anew for
      // each byte.
      while (poll(&p, 1, PEER_START_MS) == 1 && read(out[0], &c, 1) == 1 && c != '\n') {
         mLine += c;
      }
      close(out[0]);
      return !mLine.empty();
   }
   return true;
}


// Allows about 2 s (200 waits of 10 ms) after SIGTERM before SIGKILL. Reaping leaves no zombie,
// and mPid = -1 makes a repeated call harmless to a reused process id.
void
PeerProcess::Stop()
{
   if (mPid <= 0) {
      return;
   }
   kill(mPid, SIGTERM);
   for (int i = 0; i < 200; i++) {
      if (waitpid(mPid, NULL, WNOHANG) == mPid) {
         mPid = -1;
         return;
      }
      SleepMS(10);
   }
   kill(mPid, SIGKILL);
   waitpid(mPid, NULL, 0);
   mPid = -1;
}


// Fills ss and returns the length bind and connect need for it. The port is in host order; 0 lets
// the kernel choose.
static socklen_t
LoopbackAddr(int family, int port, struct sockaddr_storage *ss)
{
   memset(ss, 0, sizeof *ss);
   if (family == AF_INET6) {
      struct sockaddr_in6 *a = (struct sockaddr_in6 *)ss;
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(port);
      a->sin6_addr = in6addr_loopback;
      return sizeof *a;
   }
   struct sockaddr_in *a = (struct sockaddr_in *)ss;
   a->sin_family = AF_INET;
   a->sin_port = htons(port);
   a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   return sizeof *a;
}


// Binds port 0 and reads back the kernel's choice; -1 on failure. The port is not reserved once
// the socket is closed.
int
FreeLoopbackPort(int family)
{
   struct sockaddr_storage ss;
   socklen_t len = LoopbackAddr(family, 0, &ss);
   int fd = socket(family, SOCK_STREAM, 0);
   int port = -1;

   if (fd >= 0 && bind(fd, (struct sockaddr *)&ss, len) == 0 &&
       getsockname(fd, (struct sockaddr *)&ss, &len) == 0) {
      port = family == AF_INET6 ? ntohs(((struct sockaddr_in6 *)&ss)->sin6_port)
                                : ntohs(((struct sockaddr_in *)&ss)->sin_port);
   }
   if (fd >= 0) {
      close(fd);
   }
   return port;
}


bool
HaveIPv6Loopback(void)
{
   return FreeLoopbackPort(AF_INET6) > 0;
}


int
ConnectLoopback(int family, int port)
{
   struct sockaddr_storage ss;
   socklen_t len = LoopbackAddr(family, port, &ss);
   int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);

   // Tests compare errno after a -1, so nothing added here may overwrite what connect left.
   if (fd >= 0 && connect(fd, (struct sockaddr *)&ss, len) != 0) {
      close(fd);
      fd = -1;
   }
   return fd;
}


// The probe is a real connection that the peer accepts, so this does not suit a server that serves
// just one.
bool
WaitConnectable(int family, int port)
{
   for (long end = NowMS() + PEER_START_MS; NowMS() < end;) {
      int fd = ConnectLoopback(family, port);
      if (fd >= 0) {
         close(fd);
         return true;
      }
      SleepMS(10);
   }
   return false;
}


/* Whether the process holds a socket listening on the loopback port. */
static bool
ListensOn(pid_t pid, int family, int port)
{
   std::string proc = "/proc/" + std::to_string(pid);
   std::vector<std::string> inodes;
   if (DIR *dir = opendir((proc + "/fd").c_str())) {
      while (struct dirent *e = readdir(dir)) {
         char link[64];
         ssize_t n = readlinkat(dirfd(dir), e->d_name, link, sizeof link - 1);
         // The link reads like "socket:[4711]": 13 characters less the 9 around the number leave 4
         // digits. readlinkat adds no terminator, hence the explicit length.
         if (n > 9 && strncmp(link, "socket:[", 8) == 0) {
            inodes.emplace_back(link + 8, size_t(n) - 9);
         }
      }
      closedir(dir);
   }
   // This table covers the process's whole network namespace, so a matching port counts only with
   // an inode from the list above.
   FILE *f = fopen((proc + (family == AF_INET6 ? "/net/tcp6" : "/net/tcp")).c_str(), "r");
   if (f == NULL) {
      return false;
   }
   bool found = false;
   char line[512];
   while (!found && fgets(line, sizeof line, f) != NULL) {
      char local[64], remote[64], st[8];
      unsigned long inode;
      unsigned int localPort;
      /* sl local rem st tx:rx tr:when retrnsmt uid timeout inode */
      if (sscanf(line, "%*s %63s %63s %7s %*s %*s %*s %*s %*s %lu", local, remote, st,
                 &inode) != 4) {
         // The title row ends up here, since its words do not convert to a number.
         continue;
      }
      // The port is the hexadecimal part after the last colon: "0100007F:1F90" is port 8080. State
      // 0A is a listening socket.
      const char *colon = strrchr(local, ':');
      found = colon != NULL && sscanf(colon + 1, "%x", &localPort) == 1 &&
              (int)localPort == port && strcmp(st, "0A") == 0 &&
              std::find(inodes.begin(), inodes.end(), std::to_string(inode)) != inodes.end();
   }
   fclose(f);
   return found;
}


bool
WaitListening(const PeerProcess &peer, int family, int port)
{
   for (long end = NowMS() + PEER_START_MS; NowMS() < end;) {
      // Signal 0 only tests that the process exists. An ended child not yet reaped still passes,
      // hence the state check below.
      if (peer.Pid() <= 0 || kill(peer.Pid(), 0) != 0) {
         return false;
      }
      if (ListensOn(peer.Pid(), family, port)) {
         return true;
      }
      /* A peer that could not bind has ended, or ends. */
      char state = 0;
      if (FILE *f = fopen(("/proc/" + std::to_string(peer.Pid()) + "/stat").c_str(), "r")) {
         // For "123 (socat) S ..." this skips the id and the name and stores 'S'.
         if (fscanf(f, "%*d (%*[^)]) %c", &state) != 1) {
            state = 0;
         }
         fclose(f);
      }
      if (state == 'Z') {
         return false;
      }
      SleepMS(10);
   }
   return false;
}


bool
WaitConnectableUnix(const std::string &path)
{
   struct sockaddr_un un = {};

   un.sun_family = AF_UNIX;
   strncpy(un.sun_path, path.c_str(), sizeof un.sun_path - 1);
   for (long end = NowMS() + PEER_START_MS; NowMS() < end;) {
      // Each attempt uses a fresh socket rather than one whose connect has failed.
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      bool ok = connect(fd, (struct sockaddr *)&un, sizeof un) == 0;
      close(fd);
      if (ok) {
         return true;
      }
      SleepMS(10);
   }
   return false;
}


bool
StartTcpEcho(PeerProcess &peer, int family, int *port)
{
   *port = FreeLoopbackPort(family);
   if (*port <= 0) {
      return false;
   }
   // "fork" serves each connection in its own process, so the probe connection does not use up the
   // listener.
   std::string listen = family == AF_INET6
      ? "TCP6-LISTEN:" + std::to_string(*port) + ",bind=[::1],reuseaddr,fork"
      : "TCP4-LISTEN:" + std::to_string(*port) + ",bind=127.0.0.1,reuseaddr,fork";
   return peer.Start({"socat", listen, "PIPE"}) && WaitConnectable(family, *port);
}


bool
StartUnixEcho(PeerProcess &peer, const std::string &path)
{
   return peer.Start({"socat", "UNIX-LISTEN:" + path + ",fork", "PIPE"}) &&
          WaitConnectableUnix(path);
}


// The peer binds port 0 itself and prints the number after listen, so no probe is needed; one
// would take the single accept.
bool
StartNonReader(PeerProcess &peer, int *port)
{
   // The receive buffer is shrunk before listen so that the accepted socket inherits it and a
   // sender soon blocks.
   static const char script[] =
      "import socket, time\n"
      "s = socket.socket()\n"
      "s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)\n"
      "s.bind(('127.0.0.1', 0))\n"
      "s.listen(1)\n"
      "print(s.getsockname()[1], flush=True)\n"
      "c, _ = s.accept()\n"
      "time.sleep(60)\n";

   if (!peer.Start({"/usr/bin/python3", "-c", script}, true)) {
      return false;
   }
   *port = atoi(peer.FirstLine().c_str());
   return *port > 0;
}


int
OpenFdCount(void)
{
   DIR *d = opendir("/proc/self/fd");
   int n = 0;

   if (d == NULL) {
      return -1;
   }
   while (readdir(d) != NULL) {
      n++;
   }
   closedir(d);
   return n - 3;   /* ".", ".." and the directory's own descriptor */
}
