/*
 * soundTestPeers.h --
 *
 *    What the sound tests run beside the library: a private home for the
 *    whole test process, private PulseAudio daemons with a null sink,
 *    child processes stopped by their process id (the recorders on the
 *    sink's monitor), and the measure of a tone in recorded samples.
 *
 *    Every test of the folder runs with HOME, XDG_RUNTIME_DIR,
 *    XDG_CONFIG_HOME and the PulseAudio variables pointing into a scratch
 *    directory, so no test reaches the user's own sound server or files.
 *    PULSE_SERVER names a socket nobody listens on unless a test points
 *    it at its own daemon, and the home's ALSA configuration makes the
 *    default device the null device.
 */

#ifndef SOUND_TEST_PEERS_H
#define SOUND_TEST_PEERS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "posixTestUtil.h"
#include "vm_basic_types.h"

/* The private home of this test process. */
const std::string &SoundTestHome(void);
/* A PULSE_SERVER value that refuses every connection. */
std::string SoundTestRefusedServer(void);

/* A child process of the test, ended by its process id. */
class TestChild {
public:
   TestChild() = default;
   ~TestChild() { Stop(); }
   TestChild(const TestChild &) = delete;
   TestChild &operator=(const TestChild &) = delete;

   /*
    * Runs argv with the test's environment plus env ("NAME=value"), its
    * output into outFile (and errors into errFile, or outFile). It dies
    * with the test process.
    */
   bool Start(const std::vector<std::string> &argv, const std::string &outFile,
              const std::vector<std::string> &env = {}, const std::string &errFile = "");
   /* SIGTERM, then SIGKILL when it has not gone within a few seconds. */
   void Stop();
   /* Whether it is still running. */
   bool Alive();
   pid_t Pid() const { return mPid; }

private:
   pid_t mPid = -1;
};

/* A PulseAudio daemon of its own, with a null sink "null", on a private socket. */
class PulseDaemon {
public:
   PulseDaemon() = default;
   ~PulseDaemon() { Stop(); }

   /* Starts it and waits, at most timeoutMs, until it takes connections. */
   bool Start(int timeoutMs = 10000);
   void Stop();
   const std::string &Problem() const { return mProblem; }

   /* The PULSE_SERVER value that reaches it. */
   std::string Server() const { return "unix:" + mDir.Path("native"); }
   /* Runs a shell command (pactl, parec) against it; its standard output. */
   std::string Run(const std::string &command, int *status = nullptr) const;
   /* The streams playing into it, as `pactl list sink-inputs` describes them. */
   std::vector<std::string> SinkInputs() const;
   /* The daemon's own log. */
   std::string Log() const;
   const TempDir &Dir() const { return mDir; }

private:
   TempDir mDir{ "tessil-pulse" };
   TestChild mDaemon;
   std::string mProblem;
};

/* Milliseconds of the monotonic clock. */
long SoundTestNowMs(void);

/* Waits, at most ms, for cond, polling every few milliseconds; its last answer. */
template <typename Cond>
bool
WaitFor(Cond cond, long ms)
{
   long deadline = SoundTestNowMs() + ms;
   for (;;) {
      if (cond()) {
         return true;
      }
      if (SoundTestNowMs() >= deadline) {
         return false;
      }
      struct timespec pause = { 0, 5 * 1000 * 1000 };
      nanosleep(&pause, nullptr);
   }
}

/* Signed 16-bit samples of one channel of interleaved little-endian bytes. */
std::vector<int16> ChannelSamples(const std::string &bytes, uint32 channels, uint32 channel);
/*
 * The share, 0 to 1, of the samples' energy that lies at freq: 1 for a
 * pure tone at freq over a whole number of its cycles, near 0 for silence
 * or other frequencies.
 */
double ToneShare(const std::vector<int16> &samples, uint32 rate, double freq);
/* The root mean square of the samples. */
double Rms(const std::vector<int16> &samples);

/*
 * A recording cut into windows of 50 ms: the number of windows that are
 * not silent, and the median of their shares at freq and of their RMS.
 * A median stands up to the odd window that a busy machine's underrun
 * broke; the count of clean windows, to a machine that breaks most.
 */
struct ToneMeasure {
   size_t windows;
   double share;
   double rms;
   size_t clean;      /* windows whose share at freq is above 0.9 */
   double cleanRms;   /* the median RMS of those */
};
ToneMeasure MeasureTone(const std::vector<int16> &samples, uint32 rate, double freq);

/* A sine tone generator of signed 16-bit interleaved frames. */
struct ToneSource {
   uint32 rate = 48000;
   uint32 channels = 2;
   double freq = 1000;
   double amplitude = 8000;
   uint64 bytes = 0;   /* produced so far */
   /* The next len bytes of the tone, which may end inside a frame. */
   void Fill(uint8 *out, uint64 len);
};

#endif /* SOUND_TEST_PEERS_H */
