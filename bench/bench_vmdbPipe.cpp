/*
 * The database pipe's framing and stream pipes, each beside the plain
 * code that moves the same bytes: a std::string append with a memchr
 * scan, and a write/read loop on the same socket pair.
 */

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "vmdbPipe.h"

namespace {

// Measures message framing in memory and a request and answer over a socket pair, for the pipe
// code and for plain code doing the same job. Fields() makes the contents for all of them. In
// memory, a writer's bytes go straight into a reader, which splits them into fields again; on
// sockets, one thread plays both ends in turn, so each message has to fit in the socket's buffer
// before the other end reads it.
std::vector<std::string>
Fields(int count, size_t size)
{
   std::vector<std::string> fields;
   for (int i = 0; i < count; i++) {
      std::string f = "/vm/#" + std::to_string(i) + "/kvr/";
      // Pads with 'v' to the exact size, and would cut a longer prefix. "/vm/#0/kvr/" has 11
      // characters, so a size of 16 adds five.
      f.resize(size, 'v');
      fields.push_back(f);
   }
   return fields;
}

/* Writes the fields as one message and reads them back. */
void
PipeBufRoundTrip(benchmark::State &state, const std::vector<std::string> &fields,
                 size_t readSize)
{
   // readSize must be at least one more than the longest field, to leave room for the terminating
   // zero.
   std::vector<char> field(readSize);
   size_t bytes = 0;
   for (auto _ : state) {
      VmdbPipeBuf *w = VmdbPipeBuf_Create(TRUE, FALSE);
      for (const std::string &f : fields) {
         VmdbPipeBuf_WriteStr(w, f.c_str());
      }
      VmdbPipeBuf_EndMessage(w);
      VmdbPipeBuf *r = VmdbPipeBuf_Create(FALSE, FALSE);
      // The writer's unread bytes become the reader's input directly, with no descriptor between
      // them. Nothing has been read from w, so its remaining count is the length of the whole
      // message.
      VmdbPipeBuf_AppendReceived(r, VmdbPipeBuf_ReadPtr(w), VmdbPipeBuf_Remaining(w));
      bytes += VmdbPipeBuf_Remaining(w);
      size_t n = 0;
      // A result of 0 means a field was read; any other result, such as at the end of the message,
      // stops the loop.
      while (VmdbPipeBuf_ReadStr(r, field.data(), field.size()) == 0) {
         n++;
      }
      benchmark::DoNotOptimize(n);
      VmdbPipeBuf_Destroy(w);
      VmdbPipeBuf_Destroy(r);
   }
   state.SetBytesProcessed(bytes);
}

/* The same bytes appended to a std::string and split with memchr. */
void
PlainRoundTrip(benchmark::State &state, const std::vector<std::string> &fields,
               size_t readSize)
{
   std::vector<char> field(readSize);
   size_t bytes = 0;
   for (auto _ : state) {
      std::string w;
      char head[24];
      for (const std::string &f : fields) {
         // A field is framed as its length in hex, a space and its bytes. A field of 24 bytes
         // becomes "18 " plus the bytes, 27 in all.
         int n = snprintf(head, sizeof head, "%zx ", f.size());
         w.append(head, n);
         w.append(f);
      }
      w.push_back('\0');
      // The copy stands for the transfer from writer to reader.
      std::string r(w);
      bytes += r.size();
      const char *p = r.data();
      const char *end = p + r.size();
      size_t n = 0;
      // A zero byte where a length would start marks the end of the message.
      while (p < end && *p != '\0') {
         const char *space = (const char *)memchr(p, ' ', end - p);
         // strtoul stops at the space by itself; memchr is needed to know where the field's bytes
         // begin.
         size_t len = strtoul(p, NULL, 16);
         memcpy(field.data(), space + 1, len);
         field[len] = '\0';
         p = space + 1 + len;
         n++;
      }
      benchmark::DoNotOptimize(n);
   }
   state.SetBytesProcessed(bytes);
}

const std::vector<std::string> &
ShortFields()
{
   static const std::vector<std::string> f = Fields(100000, 24);
   return f;
}

const std::vector<std::string> &
LargeFields()
{
   static const std::vector<std::string> f = Fields(4, 1 << 20);
   return f;
}

void
BM_PipeBufShortFields(benchmark::State &state)
{
   PipeBufRoundTrip(state, ShortFields(), 64);
}

void
BM_PlainShortFields(benchmark::State &state)
{
   PlainRoundTrip(state, ShortFields(), 64);
}

void
BM_PipeBufLargeFields(benchmark::State &state)
{
   // The extra byte holds the terminating zero of a field of 1 << 20 characters. The plain version
   // gets the same size.
   PipeBufRoundTrip(state, LargeFields(), (1 << 20) + 1);
}

void
BM_PlainLargeFields(benchmark::State &state)
{
   PlainRoundTrip(state, LargeFields(), (1 << 20) + 1);
}


/* One message of 64 fields there and a one-field answer back. */
void
BM_StreamPipeRoundTrip(benchmark::State &state)
{
   int sv[2];
   if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
      state.SkipWithError("socketpair");
      return;
   }
   VmdbPipe *a = VmdbPipeStreams_Create((uintptr_t)sv[0], FALSE);
   VmdbPipe *b = VmdbPipeStreams_Create((uintptr_t)sv[1], FALSE);
   // The reference taken here on each pipe is given back by the Release calls after the loop.
   a->ops->AddRef(a);
   b->ops->AddRef(b);
   std::vector<std::string> fields = Fields(64, 16);
   char buf[64];
   for (auto _ : state) {
      for (const std::string &f : fields) {
         a->ops->WriteStr(a, f.c_str());
      }
      a->ops->Send(a, VMDB_PIPE_SEND_NOWAIT);
      b->ops->Wait(b, VMDB_PIPE_DIR_RECV, 1000);
      // Reads until the message has no more fields, while the answer below is a single field and
      // takes one read.
      while (b->ops->ReadStr(b, buf, sizeof buf) == 0) {
      }
      b->ops->WriteStr(b, "0");
      b->ops->Send(b, VMDB_PIPE_SEND_NOWAIT);
      a->ops->Wait(a, VMDB_PIPE_DIR_RECV, 1000);
      a->ops->ReadStr(a, buf, sizeof buf);
   }
   a->ops->Release(a);
   b->ops->Release(b);
}

/* The same bytes with write(2) and read(2) until the zero byte. */
void
BM_PlainSocketRoundTrip(benchmark::State &state)
{
   int sv[2];
   if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
      state.SkipWithError("socketpair");
      return;
   }
   std::string msg;
   char head[24];
   for (const std::string &f : Fields(64, 16)) {
      int n = snprintf(head, sizeof head, "%zx ", f.size());
      msg.append(head, n);
      msg.append(f);
   }
   msg.push_back('\0');
   // A complete message of four bytes: length 1, a space, the character "0", and the array's own
   // zero byte, which sizeof counts and which ends the message.
   const char reply[] = "1 0";
   char buf[4096];
   for (auto _ : state) {
      // The message is 64 * (3 + 16) + 1 = 1217 bytes, so buf can take it whole.
      ssize_t sent = write(sv[0], msg.data(), msg.size());
      benchmark::DoNotOptimize(sent);
      size_t got = 0;
      // A stream may deliver the message in pieces, so reading goes on until the closing zero byte
      // has arrived or all bytes are counted.
      while (got < msg.size()) {
         ssize_t n = read(sv[1], buf, sizeof buf);
         got += n > 0 ? n : 0;
         if (n > 0 && memchr(buf, '\0', n) != NULL) {
            break;
         }
      }
      ssize_t answered = write(sv[1], reply, sizeof reply);
      ssize_t back = read(sv[0], buf, sizeof buf);
      benchmark::DoNotOptimize(answered + back);
   }
   close(sv[0]);
   close(sv[1]);
}

}

BENCHMARK(BM_PipeBufShortFields)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainShortFields)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipeBufLargeFields)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLargeFields)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamPipeRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainSocketRoundTrip)->Unit(benchmark::kMicrosecond);
