/*
 * soundTestPeers.cpp --
 *
 *    The sound tests' private home, PulseAudio daemons and recorders, and
 *    tone measures.
 */

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "soundTestPeers.h"
#include "testFiles.h"

namespace {

// Applies to each wait in TestChild::Stop, so a child that ignores SIGTERM can hold Stop for 3000
// ms before SIGKILL is sent.
constexpr int kStopMs = 3000;

/* Sets up the private home before any test of the process runs. */
class SoundTestEnvironment : public testing::Environment {
public:
   void SetUp() override
   {
      const std::string &home = SoundTestHome();
      ASSERT_FALSE(home.empty());
      /* The default device plays into nothing, whatever the machine has. */
      ASSERT_TRUE(WriteFile(home + "/.asoundrc", "pcm.!default { type null }\n"));
      // mkdir fails when the directory exists, so this expects a home that has not been set up
      // yet.
      ASSERT_EQ(mkdir((home + "/runtime").c_str(), 0700), 0);
      ASSERT_EQ(mkdir((home + "/.config").c_str(), 0700), 0);
      // These settings are process-wide and are inherited by forked children; PulseDaemon::Start
      // overrides four of them for its daemon.
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
      setenv("PULSE_RUNTIME_PATH", (home + "/runtime").c_str(), 1);
      setenv("PULSE_SERVER", SoundTestRefusedServer().c_str(), 1);
      unsetenv("PULSE_COOKIE");
      unsetenv("VM_GANVIK_DISABLE_ALSA");
   }
};

// The variable exists so that the registration runs during static initialisation, before main.
// googletest owns the object and deletes it.
testing::Environment *const soundTestEnvironment =
   testing::AddGlobalTestEnvironment(new SoundTestEnvironment);


bool
WaitChild(pid_t pid, int ms)
{
   return WaitFor(
      [pid]() {
         int status;
         pid_t r = waitpid(pid, &status, WNOHANG);
         // ECHILD means there is nothing left to wait for, for example because the child was
         // already reaped, so it counts as gone.
         return r == pid || (r < 0 && errno == ECHILD);
      },
      ms);
}


/* Whether a stream socket at path takes a connection. */
bool
Connects(const std::string &path)
{
   struct sockaddr_un addr = {};
   // The terminating NUL must fit too: with the 108 bytes Linux gives sun_path, 107 characters is
   // the longest path.
   if (path.size() >= sizeof addr.sun_path) {
      return false;
   }
   addr.sun_family = AF_UNIX;
   memcpy(addr.sun_path, path.c_str(), path.size() + 1);
   int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
   if (fd < 0) {
      return false;
   }
   bool ok = connect(fd, (struct sockaddr *)&addr, sizeof addr) == 0;
   close(fd);
   return ok;
}

} // namespace


const std::string &
SoundTestHome(void)
{
   // The pointer is never deleted, so the returned reference stays valid even while other static
   // objects are destroyed at exit.
   static TempDir *home = new TempDir("tessil-soundhome");   /* lives as long as the process */
   return home->Path();
}


std::string
SoundTestRefusedServer(void)
{
   return "unix:" + SoundTestHome() + "/runtime/nobody-listens";
}


long
SoundTestNowMs(void)
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   // 12 s and 345678901 ns give 12345; the nanosecond part is rounded down.
   return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}


bool
TestChild::Start(const std::vector<std::string> &argv, const std::string &outFile,
                 const std::vector<std::string> &env, const std::string &errFile)
{
   // Taken before the fork, so that the child can compare it with getppid().
   pid_t parent = getpid();

   // Ends and reaps an earlier child first, since mPid can hold only one process.
   Stop();
   // Empties the stdio buffers before fork copies them, so no pending output exists in both
   // processes.
   fflush(NULL);
   mPid = fork();
   if (mPid == 0) {
      /* A peer never outlives its test process, even one that crashed. */
      if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
         // If the parent died before prctl took effect, the death signal would never come; a
         // changed getppid() reveals that. _exit skips the exit handlers copied from the parent.
         _exit(127);
      }
      int in = open("/dev/null", O_RDONLY);
      int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Without errFile both streams share one descriptor and therefore one file offset, so they
      // interleave instead of overwriting each other. A separate errFile is appended to, which
      // keeps the errors of earlier runs.
      int err = errFile.empty() ? out
                                : open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (in < 0 || out < 0 || err < 0) {
         _exit(126);
      }
      dup2(in, STDIN_FILENO);
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      for (const std::string &e : env) {
         // putenv keeps the pointer it is given, hence the copy.
         putenv(strdup(e.c_str()));
      }
      std::vector<char *> args;
      for (const std::string &a : argv) {
         args.push_back(const_cast<char *>(a.c_str()));
      }
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
   }
   // True says only that the fork worked. A program that cannot be executed shows up later, as a
   // child that has exited.
   return mPid > 0;
}


void
TestChild::Stop()
{
   if (mPid <= 0) {
      return;
   }
   kill(mPid, SIGTERM);
   if (!WaitChild(mPid, kStopMs)) {
      kill(mPid, SIGKILL);
      WaitChild(mPid, kStopMs);
   }
   mPid = -1;
}


bool
TestChild::Alive()
{
   if (mPid <= 0) {
      return false;
   }
   int status;
   // This reaps the child, after which the kernel may reuse its id; clearing mPid keeps a later
   // Stop from signalling a stranger.
   if (waitpid(mPid, &status, WNOHANG) == mPid) {
      mPid = -1;
      return false;
   }
   return true;
}


bool
PulseDaemon::Start(int timeoutMs)
{
   if (mDir.Path().empty()) {
      mProblem = "no scratch directory";
      return false;
   }
   std::string runtime = mDir.Path("runtime");
   // The result is not checked, so a second Start on the same object carries on with the
   // directories already there.
   mkdir(runtime.c_str(), 0700);
   mkdir(mDir.Path(".config").c_str(), 0700);
   /* Its own home, runtime and configuration folders; clients need no cookie. */
   std::vector<std::string> env = {
      "HOME=" + mDir.Path(),
      "XDG_RUNTIME_DIR=" + runtime,
      "XDG_CONFIG_HOME=" + mDir.Path(".config"),
      "PULSE_RUNTIME_PATH=" + runtime,
   };
   // With -n the default script is not loaded, so the two -L modules make up the whole setup. The
   // sink's rate and channel count match ToneSource's defaults.
   std::vector<std::string> argv = {
      "pulseaudio", "--daemonize=no", "--system=false", "--exit-idle-time=-1",
      "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--disable-shm=yes",
      "-n", "--log-target=stderr",
      "-L", "module-null-sink sink_name=null rate=48000 channels=2",
      "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + mDir.Path("native"),
   };
   if (!mDaemon.Start(argv, mDir.Path("log"), env)) {
      mProblem = "fork failed";
      return false;
   }
   std::string socketPath = mDir.Path("native");
   // The wait also ends when the daemon dies, so a failed start need not use up the timeout. The
   // second Alive() tells that case from a successful connection.
   if (!WaitFor([&]() { return !mDaemon.Alive() || Connects(socketPath); }, timeoutMs) ||
       !mDaemon.Alive()) {
      mProblem = "pulseaudio did not come up: " + Log();
      mDaemon.Stop();
      return false;
   }
   return true;
}


void
PulseDaemon::Stop()
{
   mDaemon.Stop();
}


std::string
PulseDaemon::Run(const std::string &command, int *status) const
{
   // The shell applies the assignment to the first command only: in a pipeline, the client has to
   // come first.
   return RunShell("PULSE_SERVER='" + Server() + "' " + command, status);
}


std::vector<std::string>
PulseDaemon::SinkInputs() const
{
   std::string all = Run("pactl list sink-inputs 2>/dev/null");
   std::vector<std::string> inputs;
   size_t at = 0;
   while ((at = all.find("Sink Input #", at)) != std::string::npos) {
      size_t next = all.find("Sink Input #", at + 1);
      inputs.push_back(all.substr(at, next == std::string::npos ? std::string::npos
                                                                 : next - at));
      // Steps past the header just handled, or find would return the same one again.
      at = at + 1;
   }
   return inputs;
}


std::string
PulseDaemon::Log() const
{
   return ReadFile(mDir.Path("log"));
}


std::vector<int16>
ChannelSamples(const std::string &bytes, uint32 channels, uint32 channel)
{
   std::vector<int16> out;
   // For channel 1 of 2 the frame is 4 bytes and samples start at 2, 6, 10 and so on. channels
   // must be at least 1, or the offset would never advance.
   size_t frame = 2 * channels;
   for (size_t at = 2 * channel; at + 1 < bytes.size(); at += frame) {
      // The uint8 casts stop sign extension of the low byte from spoiling the high one: bytes 0x00
      // 0x80 give -32768.
      out.push_back((int16)((uint8)bytes[at] | ((uint8)bytes[at + 1] << 8)));
   }
   return out;
}


double
ToneShare(const std::vector<int16> &samples, uint32 rate, double freq)
{
   /* The Goertzel filter's power at freq against the total energy. */
   double w = 2 * M_PI * freq / rate;
   double coeff = 2 * cos(w);
   double s1 = 0, s2 = 0, energy = 0;
   for (int16 x : samples) {
      double s0 = x + coeff * s1 - s2;
      s2 = s1;
      s1 = s0;
      energy += (double)x * x;
   }
   if (samples.empty() || energy == 0) {
      return 0;
   }
   double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
   // Scales a pure tone to 1. For 2400 samples of amplitude 8000, power is (8000 * 1200)^2 =
   // 9.216e13 and energy 7.68e10, so 1.8432e14 / 1.8432e14 = 1.
   return 2 * power / (samples.size() * energy);
}


double
Rms(const std::vector<int16> &samples)
{
   double sum = 0;
   for (int16 x : samples) {
      sum += (double)x * x;
   }
   return samples.empty() ? 0 : sqrt(sum / samples.size());
}


ToneMeasure
MeasureTone(const std::vector<int16> &samples, uint32 rate, double freq)
{
   // At 48000 Hz a window is 2400 samples, which holds 50 whole cycles of a 1000 Hz tone. A rate
   // below 20 gives an empty window and skips the loop; a last partial window is dropped.
   size_t window = rate / 20;
   std::vector<double> shares, levels;
   for (size_t at = 0; window > 0 && at + window <= samples.size(); at += window) {
      std::vector<int16> part(samples.begin() + at, samples.begin() + at + window);
      double rms = Rms(part);
      // A sine's RMS is its amplitude divided by the square root of 2, so amplitude 8000 gives
      // about 5657 and passes easily.
      if (rms > 500) {
         shares.push_back(ToneShare(part, rate, freq));
         levels.push_back(rms);
      }
   }
   if (shares.empty()) {
      return { 0, 0, 0, 0, 0 };
   }
   std::vector<double> cleanLevels;
   for (size_t i = 0; i < shares.size(); i++) {
      if (shares[i] > 0.9) {
         cleanLevels.push_back(levels[i]);
      }
   }
   // Sorting must wait until cleanLevels is filled, because that loop pairs shares[i] with
   // levels[i] by index.
   std::sort(shares.begin(), shares.end());
   std::sort(levels.begin(), levels.end());
   std::sort(cleanLevels.begin(), cleanLevels.end());
   // With an even count this takes the upper of the two middle values: index 2 of 4.
   return { shares.size(), shares[shares.size() / 2], levels[levels.size() / 2],
            cleanLevels.size(), cleanLevels.empty() ? 0 : cleanLevels[cleanLevels.size() / 2] };
}


void
ToneSource::Fill(uint8 *out, uint64 len)
{
   uint64 frameBytes = 2 * channels;
   for (uint64 i = 0; i < len; i++) {
      // Counting from the start of the tone lets calls split it anywhere, even inside a sample,
      // without a jump in phase.
      uint64 pos = bytes + i;
      uint64 f = pos / frameBytes;
      // Every channel of a frame gets the same value. With the defaults, frame 12 is a quarter
      // cycle in: the value is 8000, or 0x1F40, and bytes 48 to 51 are 40 1F 40 1F.
      int16 v = (int16)lround(amplitude * sin(2 * M_PI * freq * (double)f / rate));
      out[i] = (uint8)((pos % 2 == 0) ? (v & 0xFF) : ((uint16)v >> 8));
   }
   bytes += len;
}
