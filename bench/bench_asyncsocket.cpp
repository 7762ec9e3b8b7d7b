/*
 * Loopback TCP throughput through AsyncSocket with 64 KiB receives, side
 * by side with a plain read(2) loop on the same kind of connection (the
 * physical limit here) and with socat receiving the same bytes. A writer
 * thread of this process sends 64 MiB per iteration in every case; the
 * counters give the receiver's CPU time per MiB.
 */

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "asyncsocket.h"
#include "pollLoop.h"
#include "benchLoopback.h"

static const size_t kTotal = 64u << 20;
static const int kRecvSize = 64 << 10;
static const double kMiB = (double)kTotal / (1 << 20);

static int
Connect127(int port)
{
   struct sockaddr_in a = {};
   int fd = socket(AF_INET, SOCK_STREAM, 0);

   a.sin_family = AF_INET;
   a.sin_port = htons(port);
   a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   if (connect(fd, (struct sockaddr *)&a, sizeof a) != 0) {
      close(fd);
      return -1;
   }
   return fd;
}

/* A connected loopback TCP pair: the writer's end and the reader's end. */
static bool
TcpPair(int *writer, int *reader)
{
   int port = 0;
   int l = Listen127(&port);

   if (l < 0) {
      return false;
   }
   *writer = Connect127(port);
   *reader = accept(l, NULL, NULL);
   close(l);
   return *writer >= 0 && *reader >= 0;
}

/* Writes kTotal bytes from one buffer, then closes the descriptor. */
static void
WriteAll(int fd)
{
   static std::vector<char> chunk(256 << 10, 'v');
   size_t done = 0;

   while (done < kTotal) {
      ssize_t n = send(fd, chunk.data(), std::min(chunk.size(), kTotal - done),
                       MSG_NOSIGNAL);
      if (n <= 0) {
         break;
      }
      done += (size_t)n;
   }
   close(fd);
}

static void
Report(benchmark::State &state, int64_t cpuNS)
{
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kTotal);
   state.counters["cpu_us_per_MiB"] =
      benchmark::Counter((double)cpuNS / 1000.0 / kMiB / (double)state.iterations());
}


struct AsyncReader {
   size_t received = 0;
   bool failed = false;
   static void Recv(void *, int len, AsyncSocket *, void *data)
   {
      ((AsyncReader *)data)->received += (size_t)len;
   }
   static void Error(int, AsyncSocket *, void *data)
   {
      ((AsyncReader *)data)->failed = true;
   }
};

/* The receiver is an AsyncSocket in the poll loop, with 64 KiB receives. */
static void
BM_AsyncSocketRecv(benchmark::State &state)
{
   std::vector<char> buf(kRecvSize);
   int64_t cpu = 0;

   PollDefault_Install();
   for (auto _ : state) {
      int w;
      int r;
      AsyncReader reader;

      state.PauseTiming();
      if (!TcpPair(&w, &r)) {
         state.SkipWithError("no loopback connection");
         break;
      }
      AsyncSocket *asock = AsyncSocket_AdoptFd(r, NULL, NULL);
      AsyncSocket_SetErrorCallback(asock, AsyncReader::Error, &reader);
      AsyncSocket_Recv(asock, buf.data(), kRecvSize, AsyncReader::Recv, &reader);
      state.ResumeTiming();

      int64_t start = ThreadCpuNS();
      std::thread writer(WriteAll, w);
      while (reader.received < kTotal && !reader.failed) {
         Poll_RunLoopTimed(FALSE, NULL, 0, 100000);
      }
      cpu += ThreadCpuNS() - start;
      writer.join();
      AsyncSocket_Close(asock);
      if (reader.received != kTotal) {
         state.SkipWithError("short transfer");
         break;
      }
   }
   Poll_Shutdown();
   Report(state, cpu);
}
BENCHMARK(BM_AsyncSocketRecv)->UseRealTime()->Unit(benchmark::kMillisecond);


/* The limit: a blocking read(2) loop with the same buffer size. */
static void
BM_PlainReadLoop(benchmark::State &state)
{
   std::vector<char> buf(kRecvSize);
   int64_t cpu = 0;

   for (auto _ : state) {
      int w;
      int r;
      size_t received = 0;

      state.PauseTiming();
      if (!TcpPair(&w, &r)) {
         state.SkipWithError("no loopback connection");
         break;
      }
      state.ResumeTiming();

      int64_t start = ThreadCpuNS();
      std::thread writer(WriteAll, w);
      ssize_t n;
      while (received < kTotal && (n = read(r, buf.data(), buf.size())) > 0) {
         received += (size_t)n;
      }
      cpu += ThreadCpuNS() - start;
      writer.join();
      close(r);
      if (received != kTotal) {
         state.SkipWithError("short transfer");
         break;
      }
   }
   Report(state, cpu);
}
BENCHMARK(BM_PlainReadLoop)->UseRealTime()->Unit(benchmark::kMillisecond);


/* socat receives the same bytes with a 64 KiB buffer and drops them. */
static void
BM_SocatRecv(benchmark::State &state)
{
   int64_t cpu = 0;

   for (auto _ : state) {
      state.PauseTiming();
      int port = 0;
      int probe = Listen127(&port);
      close(probe);
      std::string listen = "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1";
      pid_t pid = fork();
      if (pid == 0) {
         execlp("socat", "socat", "-u", "-b", "65536", listen.c_str(), "OPEN:/dev/null",
                (char *)NULL);
         _exit(127);
      }
      int w = -1;
      for (int i = 0; i < 2000 && w < 0; i++) {
         w = Connect127(port);
         if (w < 0) {
            usleep(1000);
         }
      }
      if (w < 0) {
         kill(pid, SIGKILL);
         waitpid(pid, NULL, 0);
         state.SkipWithError("socat did not start");
         break;
      }
      state.ResumeTiming();

      WriteAll(w);
      int status = 0;
      struct rusage ru = {};
      wait4(pid, &status, 0, &ru);
      cpu += (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000000LL +
             (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1000LL;
   }
   Report(state, cpu);
}
BENCHMARK(BM_SocatRecv)->UseRealTime()->Unit(benchmark::kMillisecond);
