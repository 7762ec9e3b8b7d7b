/*
 * benchVncSession.h --
 *
 *    Recorded sessions for the decode benchmarks: the server's bytes from
 *    ServerInit on, as bench/vnc/recordSession.py saved them from a real
 *    server. They live in TESSIL_VNC_SESSIONS, or in vnc-sessions in the
 *    build tree, where bench/vnc/recordSessions.sh records them on the
 *    first run that finds one missing.
 *
 *    Both decoders read a session from a socket pair whose other end a
 *    thread of the benchmark writes (and drains of what the client sends),
 *    and the time reported is the decoding thread's CPU time for a whole
 *    session, one untimed pass first. Each side's last framebuffer is
 *    compared with the other's.
 */

#ifndef BENCH_VNC_SESSION_H
#define BENCH_VNC_SESSION_H

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "benchVncFeeder.h"

typedef std::vector<uint8> BenchBytes;

inline uint32 BenchGet16(const uint8 *p) { return (uint32)p[0] << 8 | p[1]; }
inline uint32 BenchGet32(const uint8 *p) { return BenchGet16(p) << 16 | BenchGet16(p + 2); }


/* The session's bytes; empty when it can be neither found nor recorded. */
inline const BenchBytes &
BenchSession(const std::string &name)
{
   static std::map<std::string, BenchBytes> sessions;
   BenchBytes &s = sessions[name];
   if (!s.empty()) {
      return s;
   }
   const char *env = getenv("TESSIL_VNC_SESSIONS");
   std::string dir = env != NULL ? env : TESSIL_BINARY_DIR "/vnc-sessions";
   std::string path = dir + "/" + name + ".rfb";
   struct stat st;
   if (stat(path.c_str(), &st) != 0) {
      std::string cmd = "'" TESSIL_SOURCE_DIR "/bench/vnc/recordSessions.sh' '" + dir + "'";
      fprintf(stderr, "recording the sessions: %s\n", cmd.c_str());
      if (system(cmd.c_str()) != 0) {
         fprintf(stderr, "recording failed\n");
      }
   }
   std::ifstream f(path, std::ios::binary);
   s.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
   return s;
}


/* Where the updates begin: after ServerInit and the desktop name. */
inline size_t
BenchUpdatesStart(const BenchBytes &s)
{
   return 24 + BenchGet32(s.data() + 20);
}


struct BenchRect {
   uint32 x, y, w, h;
   int32 encoding;
   uint8 control;           /* TightPNG: the control byte's top half */
   size_t payload;          /* offset of the payload: pixels, source, data */
   uint32 length;           /* Zlib and TightPNG data: its bytes */
};


/* The session's rectangles in order, and its update count. */
inline std::vector<BenchRect>
BenchRects(const BenchBytes &s, uint32 *updates = NULL)
{
   std::vector<BenchRect> rects;
   size_t pos = BenchUpdatesStart(s);
   uint32 count = 0;
   while (pos + 4 <= s.size()) {
      uint32 n = BenchGet16(s.data() + pos + 2);
      pos += 4;
      count++;
      for (uint32 i = 0; i < n; i++) {
         const uint8 *r = s.data() + pos;
         BenchRect rect = { BenchGet16(r), BenchGet16(r + 2), BenchGet16(r + 4),
                            BenchGet16(r + 6), (int32)BenchGet32(r + 8), 0, pos + 12, 0 };
         pos += 12;
         if (rect.encoding == 0) {
            pos += (size_t)rect.w * rect.h * 4;
         } else if (rect.encoding == 1) {
            pos += 4;
         } else if (rect.encoding == 6) {
            rect.length = BenchGet32(s.data() + pos);
            rect.payload += 4;
            pos += 4 + rect.length;
         } else {
            rect.control = s[pos] >> 4;
            pos++;
            rect.payload++;
            if (rect.control == 8) {
               rect.length = 3;
            } else {
               uint32 shift = 0;
               for (int k = 0; k < 3; k++) {
                  uint8 b = s[pos++];
                  rect.payload++;
                  rect.length |= (uint32)(k < 2 ? b & 0x7F : b) << shift;
                  shift += 7;
                  if (k == 2 || (b & 0x80) == 0) {
                     break;
                  }
               }
            }
            pos += rect.length;
         }
         rects.push_back(rect);
      }
   }
   if (updates != NULL) {
      *updates = count;
   }
   return rects;
}


inline uint64
BenchPixelBytes(const std::vector<BenchRect> &rects)
{
   uint64 n = 0;
   for (const BenchRect &r : rects) {
      n += (uint64)r.w * r.h * 4;
   }
   return n;
}


/* The decoding thread's CPU time. */
inline double
BenchThreadSeconds()
{
   timespec t;
   clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
   return (double)t.tv_sec + t.tv_nsec * 1e-9;
}


/*
 * A socket pair: a thread writes the bytes into one end and reads and
 * drops whatever the client writes there, until all are written and the
 * client closed its end or Stop is called.
 */
struct BenchSocketFeed {
   int fds[2] = { -1, -1 };
   std::thread writer;
   std::atomic<bool> stop{false};

   bool Start(const BenchBytes &bytes)
   {
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
         return false;
      }
      fcntl(fds[1], F_SETFL, O_NONBLOCK);
      writer = std::thread([this, &bytes] {
         size_t done = 0;
         uint8 sink[4096];
         while (!stop) {
            pollfd p = { fds[1], (short)(POLLIN | (done < bytes.size() ? POLLOUT : 0)), 0 };
            if (poll(&p, 1, 100) <= 0) {
               continue;
            }
            if ((p.revents & POLLIN) != 0) {
               ssize_t k = read(fds[1], sink, sizeof sink);
               if (k == 0) {
                  break;
               }
            }
            if ((p.revents & POLLOUT) != 0 && done < bytes.size()) {
               ssize_t k = write(fds[1], bytes.data() + done, bytes.size() - done);
               if (k > 0) {
                  done += (size_t)k;
               }
            }
            if ((p.revents & (POLLHUP | POLLERR)) != 0) {
               break;
            }
         }
      });
      return true;
   }

   /* The client's end. */
   int Fd() const { return fds[0]; }

   ~BenchSocketFeed()
   {
      stop = true;
      if (fds[0] >= 0) {
         shutdown(fds[0], SHUT_RDWR);
      }
      if (writer.joinable()) {
         writer.join();
      }
      for (int fd : fds) {
         if (fd >= 0) {
            close(fd);
         }
      }
   }
};


/* A framebuffer's pixels without padding, the unused top byte cleared. */
inline BenchBytes
BenchScreen(const uint8 *fb, uint32 width, uint32 height, size_t stride)
{
   BenchBytes out((size_t)width * height * 4);
   for (uint32 y = 0; y < height; y++) {
      for (uint32 x = 0; x < width; x++) {
         const uint8 *p = fb + y * stride + 4 * x;
         uint8 *q = &out[((size_t)y * width + x) * 4];
         q[0] = p[0];
         q[1] = p[1];
         q[2] = p[2];
      }
   }
   return out;
}


/* Our decoder over a whole session from the socket; its screen when screen is not NULL. */
inline bool
BenchDecodeSession(const BenchBytes &s, BenchBytes *screen)
{
   BenchVncSetup();
   BenchSocketFeed feed;
   if (!feed.Start(s)) {
      return false;
   }
   BenchVncFeeder f;
   f.Create();
   /* As the client does: reads gather at least the minimum asked for, then arrive at once. */
   size_t left = s.size();
   bool ok = true;
   while (left > 0 && ok) {
      uint32 got = 0;
      while (ok && got < f.minimum && got < left) {
         ssize_t k = read(feed.Fd(), f.buffer + got, std::min<size_t>(f.space - got, left - got));
         if (k < 0 && errno == EINTR) {
            continue;
         }
         ok = k > 0;
         got += ok ? (uint32)k : 0;
      }
      left -= got;
      ok = ok && KVNCDecode_BytesArrived(f.d, got) == KVNC_STATUS_SUCCESS;
   }
   if (ok && screen != NULL) {
      const KVNCMode *m = KVNCDecode_GetMode(f.d);
      *screen = BenchScreen(KVNCDecode_GetFramebuffer(f.d), m->width, m->height, m->stride);
   }
   KVNCDecode_Destroy(f.d);
   return ok;
}


/* libvncclient over the same session after a 3.8 handshake without security. */
inline bool
BenchLibVncSession(const BenchBytes &handshake, uint32 updates,
                   BenchBytes *screen)
{
   BenchSocketFeed feed;
   if (!feed.Start(handshake)) {
      return false;
   }
   rfbClientLog = rfbClientErr = BenchQuietLog;
   rfbClient *client = rfbGetClient(8, 3, 4);
   client->sock = feed.Fd();
   bool ok = InitialiseRFBConnection(client);
   if (ok) {
      client->width = client->si.framebufferWidth;
      client->height = client->si.framebufferHeight;
      client->format = client->si.format;
      ok = client->MallocFrameBuffer(client);
   }
   for (uint32 i = 0; ok && i < updates; i++) {
      ok = HandleRFBServerMessage(client);
   }
   if (ok && screen != NULL) {
      *screen = BenchScreen(client->frameBuffer, client->width, client->height,
                            (size_t)client->width * 4);
   }
   client->sock = RFB_INVALID_SOCKET;
   free(client->frameBuffer);
   client->frameBuffer = NULL;
   rfbClientCleanup(client);
   return ok;
}


/* The handshake and the session, as libvncclient reads them. */
inline BenchBytes
BenchWithHandshake(const BenchBytes &s)
{
   static const uint8 handshake[] = { 'R', 'F', 'B', ' ', '0', '0', '3', '.', '0',
                                      '0', '8', '\n', 1, 1, 0, 0, 0, 0 };
   BenchBytes b(sizeof handshake + s.size());
   memcpy(b.data(), handshake, sizeof handshake);
   memcpy(b.data() + sizeof handshake, s.data(), s.size());
   return b;
}


/* libvncclient decodes no PNG: TightPNG sessions are compared with the floor alone. */
inline bool
BenchLibVncDecodes(const BenchBytes &s)
{
   for (const BenchRect &r : BenchRects(s)) {
      if (r.encoding == -260) {
         return false;
      }
   }
   return true;
}


/*
 * Both decoders' screens after the session, once per session; an error
 * text when either fails or they differ.
 */
inline const char *
BenchCheckSession(const std::string &name)
{
   static std::map<std::string, std::string> checked;
   auto it = checked.find(name);
   if (it != checked.end()) {
      return it->second.empty() ? NULL : it->second.c_str();
   }
   std::string &error = checked[name];
   const BenchBytes &s = BenchSession(name);
   uint32 updates = 0;
   BenchBytes ours, theirs;
   if (s.size() < 24) {
      error = "no recorded session";
   } else if ((BenchRects(s, &updates), !BenchDecodeSession(s, &ours))) {
      error = "decoding failed";
   } else if (!BenchLibVncDecodes(s)) {
      /* Only the floor's framebuffer is there to compare with. */
   } else if (!BenchLibVncSession(BenchWithHandshake(s), updates, &theirs)) {
      error = "libvncclient failed";
   } else if (ours != theirs) {
      size_t differ = 0;
      for (size_t i = 0; i < ours.size() && i < theirs.size(); i++) {
         differ += ours[i] != theirs[i];
      }
      error = "framebuffers differ in " + std::to_string(differ) + " bytes";
   }
   return error.empty() ? NULL : error.c_str();
}

#endif /* BENCH_VNC_SESSION_H */
