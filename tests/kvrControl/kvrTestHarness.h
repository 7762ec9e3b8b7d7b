/*
 * kvrTestHarness.h --
 *
 *    A synchronous in-process transport for control sessions: it keeps
 *    the bytes the peer sent, serves the session's read requests from
 *    them in one read buffer, and records every request, write, error and
 *    slot call, so that tests can check exact sequences.
 */

#ifndef KVR_TEST_HARNESS_H
#define KVR_TEST_HARNESS_H

#include <stdio.h>
#include <string.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "kvrControl.h"

typedef std::vector<uint8> Bytes;

inline void
PutLE(Bytes &b, uint64 v, int width)
{
   for (int i = 0; i < width; i++) {
      b.push_back((uint8)(v >> (8 * i)));
   }
}

/* A message: header with the given length (default: the true one) and body. */
inline Bytes
Msg(uint16 id, const Bytes &body, int64 length = -1)
{
   Bytes m;
   PutLE(m, id, 2);
   PutLE(m, length >= 0 ? (uint64)length : 6 + body.size(), 4);
   m.insert(m.end(), body.begin(), body.end());
   return m;
}

inline Bytes
U32(uint32 v)
{
   Bytes b;
   PutLE(b, v, 4);
   return b;
}

inline Bytes
U64(uint64 v)
{
   Bytes b;
   PutLE(b, v, 8);
   return b;
}

inline Bytes
Cat(std::initializer_list<Bytes> parts)
{
   Bytes all;
   for (const Bytes &p : parts) {
      all.insert(all.end(), p.begin(), p.end());
   }
   return all;
}

inline Bytes
Str(const std::string &s, bool nul = true)
{
   Bytes b(s.begin(), s.end());
   if (nul) {
      b.push_back(0);
   }
   return b;
}

inline const uint8 *
TestToken(void)
{
   static uint8 token[KVRCONTROL_TOKEN_SIZE];
   for (int i = 0; i < KVRCONTROL_TOKEN_SIZE; i++) {
      token[i] = (uint8)(0xA0 + i);
   }
   return token;
}

inline Bytes
Hello(uint32 version = KVRCONTROL_VERSION, uint8 sandbox = 0,
      const uint8 *token = TestToken(), uint32 magic = KVRCONTROL_MAGIC)
{
   Bytes b;
   PutLE(b, magic, 4);
   PutLE(b, version, 4);
   b.push_back(sandbox);
   b.insert(b.end(), token, token + KVRCONTROL_TOKEN_SIZE);
   return b;
}

inline std::string
Hex(const Bytes &b)
{
   std::string s;
   char two[4];
   for (size_t i = 0; i < b.size(); i++) {
      snprintf(two, sizeof two, "%s%02x", i ? " " : "", b[i]);
      s += two;
   }
   return s;
}

/* The transport and the record of one session end. */
struct FakeEnd {
   std::function<void(uint8 *, uint32)> complete;
   std::deque<uint8> in;               /* sent by the peer, not yet read */
   Bytes buf;                          /* the read buffer */
   uint32 held = 0;
   bool want = false;
   uint32 wantCount = 0;
   bool pumping = false;
   std::vector<std::string> reads;     /* "R<n>" readRequest, "M<n>" readMore */
   std::vector<Bytes> writes;
   int errors = 0;
   std::vector<std::string> calls;     /* slot calls, in order */

   void Feed(const Bytes &bytes)
   {
      in.insert(in.end(), bytes.begin(), bytes.end());
      Pump();
   }

   void Pump()
   {
      if (pumping) {
         return;
      }
      pumping = true;
      while (want && in.size() >= wantCount) {
         want = false;
         buf.resize(held + wantCount);
         for (uint32 i = 0; i < wantCount; i++) {
            buf[held + i] = in.front();
            in.pop_front();
         }
         held += wantCount;
         complete(buf.data(), held);
      }
      pumping = false;
   }

   /* Everything written since the last call, as one byte string. */
   Bytes TakeOutput()
   {
      Bytes all;
      for (const Bytes &w : writes) {
         all.insert(all.end(), w.begin(), w.end());
      }
      writes.clear();
      return all;
   }

   static FakeEnd *Of(void *cd) { return (FakeEnd *)cd; }
   static void ReadRequest(void *cd, uint32 n)
   {
      FakeEnd *e = Of(cd);
      e->reads.push_back(std::string("R").append(std::to_string(n)));
      e->held = 0;
      e->want = true;
      e->wantCount = n;
   }
   static void ReadMore(void *cd, uint32 n)
   {
      FakeEnd *e = Of(cd);
      e->reads.push_back(std::string("M").append(std::to_string(n)));
      e->want = true;
      e->wantCount = n;
   }
   static void Write(void *cd, const void *bytes, uint32 n)
   {
      const uint8 *p = (const uint8 *)bytes;
      Of(cd)->writes.emplace_back(p, p + n);
   }
   static void Error(void *cd) { Of(cd)->errors++; }
   void Call(const std::string &what) { calls.push_back(what); }
};

/* A record with the transport slots of a FakeEnd filled in. */
template <typename Record>
Record
FakeRecord(uint8 sandbox)
{
   Record r = {};
   r.flags[KVRCONTROL_FLAG_SANDBOX] = sandbox;
   r.readRequest = FakeEnd::ReadRequest;
   r.readMore = FakeEnd::ReadMore;
   r.write = FakeEnd::Write;
   r.error = FakeEnd::Error;
   return r;
}

#endif /* KVR_TEST_HARNESS_H */
