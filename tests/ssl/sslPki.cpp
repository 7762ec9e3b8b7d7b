/*
 * sslPki.cpp --
 *
 *    The test PKI and the peers of the TLS tests.
 */

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <openssl/pem.h>

#include "sslLibInt.h"
#include "sslPki.h"
#include "testFiles.h"

/*
 * The TLS tests trust only what each of them chooses: the library's trust
 * lookups find one certificate of no test's chain (testTrustStore.pem)
 * instead of the system's bundle, which none of them is about and whose
 * hundred and more certificates every start of the library and every
 * certificate check would parse again.
 */
static const char *const kTestCADirs[] = { NULL };
// TESSIL_SOURCE_DIR is joined to the path at compile time, so the file is found whatever directory
// the test runs in. The NULL entry ends the list.
static const char *const kTestCABundles[] = { TESSIL_SOURCE_DIR "/tests/ssl/testTrustStore.pem",
                                              NULL };
// The call runs while the program's static objects are set up, so the locations are in place
// before main and before the first test. The comma operator supplies the value true for the
// constant, which exists only to trigger the call.
[[maybe_unused]] static const bool kTestTrustStore =
   (SSLSetCALocations(kTestCADirs, kTestCABundles), true);

// Milliseconds on the monotonic clock, so a change of the wall clock neither stretches nor cuts
// the deadlines below. For example, 5 s and 250000000 ns give 5250.
static long
NowMs(void)
{
   struct timespec ts;

   clock_gettime(CLOCK_MONOTONIC, &ts);
   return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}


bool
TestPeer::Start(const std::vector<std::string> &argv, const std::string &logPath)
{
   int in[2];

   // Close-on-exec keeps both ends out of other programs started later. A copy of the write end
   // held elsewhere would keep the peer from seeing the end of its input when Stop closes ours.
   if (pipe2(in, O_CLOEXEC) != 0) {
      return false;
   }
   // Taken before the fork: if the parent dies before prctl takes effect, no death signal comes,
   // and the child notices only because getppid no longer gives this value.
   pid_t parent = getpid();

   mPid = fork();
   if (mPid == 0) {
      std::vector<char *> args;
      int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);

      /*
       * A peer never outlives its test process, even one that never stops
       * it (the PKI's HTTP server lives as long as the process).
       */
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
         _exit(127);
      }

      // The copy made by dup2 does not inherit close-on-exec, so standard input survives the exec
      // while the original descriptors close.
      dup2(in[0], STDIN_FILENO);
      if (log >= 0) {
         dup2(log, STDOUT_FILENO);
         dup2(log, STDERR_FILENO);
      }
      for (const std::string &a : argv) {
         args.push_back(const_cast<char *>(a.c_str()));
      }
      args.push_back(nullptr);
      execvp(args[0], args.data());
      // A failed exec ends the child without running the exit handlers or flushing the buffers
      // copied from the test. Start has returned true by then, so callers learn of it from
      // WaitConnectable.
      _exit(127);
   }
   close(in[0]);
   if (mPid < 0) {
      close(in[1]);
      return false;
   }
   mInput = in[1];
   return true;
}


bool
TestPeer::Input(const std::string &text)
{
   return mInput >= 0 && write(mInput, text.data(), text.size()) == (ssize_t)text.size();
}


// May be called repeatedly, or on a peer that was never started. Closing the input comes first,
// then SIGTERM with 2 s to react, then SIGKILL. The child is reaped on both paths and mPid reset,
// so a later call cannot signal a reused process id.
void
TestPeer::Stop()
{
   if (mInput >= 0) {
      close(mInput);
      mInput = -1;
   }
   // This guard matters: kill with -1 would address every process the user may signal, not one
   // child.
   if (mPid <= 0) {
      return;
   }
   kill(mPid, SIGTERM);
   for (long end = NowMs() + 2000; NowMs() < end;) {
      if (waitpid(mPid, nullptr, WNOHANG) == mPid) {
         mPid = -1;
         return;
      }
      usleep(2000);
   }
   kill(mPid, SIGKILL);
   waitpid(mPid, nullptr, 0);
   mPid = -1;
}


static int
BoundLoopbackSocket(int port)
{
   struct sockaddr_in addr = {};
   int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

   addr.sin_family = AF_INET;
   addr.sin_port = htons(port);
   addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   if (fd >= 0 && bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
      close(fd);
      fd = -1;
   }
   return fd;
}


int
FreeLoopbackPort(void)
{
   struct sockaddr_in addr = {};
   socklen_t len = sizeof addr;
   // Port 0 lets the kernel choose, and getsockname then tells which port it was. Closing the
   // socket frees the port for the caller's program, but also for others, which is why StartServer
   // tries more than once.
   int fd = BoundLoopbackSocket(0);
   int port = -1;

   if (fd >= 0 && getsockname(fd, (struct sockaddr *)&addr, &len) == 0) {
      port = ntohs(addr.sin_port);
   }
   if (fd >= 0) {
      close(fd);
   }
   return port;
}


int
ConnectLoopback(int port)
{
   struct sockaddr_in addr = {};
   int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

   addr.sin_family = AF_INET;
   addr.sin_port = htons(port);
   addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   if (fd >= 0 && connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
      close(fd);
      fd = -1;
   }
   return fd;
}


// Every probe is a real connection that is closed at once, so the server sees one client that
// sends nothing.
bool
WaitConnectable(int port)
{
   for (long end = NowMs() + 60000; NowMs() < end;) {
      int fd = ConnectLoopback(port);

      if (fd >= 0) {
         close(fd);
         return true;
      }
      usleep(5000);
   }
   return false;
}


TestPki &
TestPki::Get()
{
   // Initialized once, even with concurrent first calls. The object is never deleted, so the HTTP
   // server ends by its parent-death signal and not by Stop.
   static TestPki *pki = new TestPki();   /* lives as long as the process */
   return *pki;
}


TestPki::TestPki()
{
   int silentPort;

   if (mDir.Path().empty()) {
      mProblem = "no scratch directory";
      return;
   }
   /* A listener that takes connections into its backlog and never answers. */
   mSilentFd = BoundLoopbackSocket(0);
   if (mSilentFd < 0 || listen(mSilentFd, 16) != 0) {
      mProblem = "no silent listener";
      return;
   }
   struct sockaddr_in addr = {};
   socklen_t len = sizeof addr;
   getsockname(mSilentFd, (struct sockaddr *)&addr, &len);
   silentPort = ntohs(addr.sin_port);

   // Chosen before the script runs because the script and the HTTP server must be given the same
   // port.
   mCrlPort = FreeLoopbackPort();
   std::string cmd = std::string("sh ") + SSL_TEST_PKI_SCRIPT + " " + mDir.Path() + " " +
                     std::to_string(mCrlPort) + " " + std::to_string(silentPort);
   if (system(cmd.c_str()) != 0) {
      mProblem = "makePki.sh failed: " + ReadFile(mDir.Path("pki.log"));
      return;
   }
   if (!mHttp.Start({"/usr/bin/python3", "-m", "http.server", "-b", "127.0.0.1",
                     "-d", mDir.Path(), std::to_string(mCrlPort)},
                    mDir.Path("http.log")) ||
       !WaitConnectable(mCrlPort)) {
      mProblem = "python3 http.server did not start: " + ReadFile(mDir.Path("http.log"));
      return;
   }
   mOk = true;
}


std::string
TestPki::Pem(const std::string &name) const
{
   return ReadFile(Path(name + ".pem"));
}


X509 *
TestPki::Cert(const std::string &name) const
{
   std::string pem = Pem(name);
   // The BIO reads straight from the string's memory, so pem must outlive it. The first
   // certificate in the text is returned, or null if none can be read.
   BIO *bio = BIO_new_mem_buf(pem.data(), (int)pem.size());
   X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);

   BIO_free(bio);
   return cert;
}


bool
TestPki::StartServer(TestPeer &peer, const std::string &name, int *port,
                     const std::vector<std::string> &extra)
{
   std::vector<std::string> argv = {"openssl", "s_server", "-accept", "",
                                    "-cert", Path(name + ".pem"), "-key", Path(name + ".key")};

   // The chain file's existence only selects the option; the certificates sent along come from
   // inter.pem.
   if (PathExists(Path(name + ".chain.pem"))) {
      argv.insert(argv.end(), {"-cert_chain", Path("inter.pem")});
   }

   argv.insert(argv.end(), extra.begin(), extra.end());
   for (int attempt = 0; attempt < 3; attempt++) {
      *port = FreeLoopbackPort();
      // Fills the empty fourth element, the value of -accept, anew for each attempt.
      argv[3] = "127.0.0.1:" + std::to_string(*port);
      if (peer.Start(argv, Path("s_server-" + name + ".log")) && WaitConnectable(*port)) {
         return true;
      }
      // Reaps the failed child and closes its pipe before the next Start overwrites both members.
      peer.Stop();
   }
   return false;
}
