/*
 * Loopback TCP throughput through AsyncSocket with 64 KiB receives, side
 * by side with a plain read(2) loop on the same kind of connection (the
 * physical limit here). A writer thread of this process sends 64 MiB per
 * iteration in both cases; the counters give the receiver's CPU time per
 * MiB, and the first iteration checks the bytes that arrived.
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


/* Whether len received bytes are the writer's. */
static bool
AllWritten(const char *buf, size_t len)
{
   for (size_t i = 0; i < len; i++) {
      if (buf[i] != 'v') {
         return false;
      }
   }
   return true;
}

struct AsyncReader {
   size_t received = 0;
   bool failed = false;
   bool check = false;
   bool mismatch = false;
   static void Recv(void *buf, int len, AsyncSocket *, void *data)
   {
      AsyncReader *r = (AsyncReader *)data;
      if (r->check && !AllWritten((const char *)buf, (size_t)len)) {
         r->mismatch = true;
      }
      r->received += (size_t)len;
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
   bool first = true;

   PollDefault_Install();
   for (auto _ : state) {
      int w;
      int r;
      AsyncReader reader;
      reader.check = first;
      first = false;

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
      if (reader.received != kTotal || reader.mismatch) {
         state.SkipWithError("short or changed transfer");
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
   bool first = true;
   bool mismatch = false;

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
         mismatch = mismatch || (first && !AllWritten(buf.data(), (size_t)n));
         received += (size_t)n;
      }
      first = false;
      cpu += ThreadCpuNS() - start;
      writer.join();
      close(r);
      if (received != kTotal || mismatch) {
         state.SkipWithError("short or changed transfer");
         break;
      }
   }
   Report(state, cpu);
}
BENCHMARK(BM_PlainReadLoop)->UseRealTime()->Unit(benchmark::kMillisecond);
