/*
 * kvrControlInt.h --
 *
 *    What the two ends of the control channel share: the little-endian
 *    field access, the failing step, the hello and header checks and the
 *    per-id dispatch tables.
 */

#ifndef KVR_CONTROL_INT_H
#define KVR_CONTROL_INT_H

#include <array>
#include <atomic>
#include <string.h>

#include "kvrControl.h"

namespace kvrctl {

inline uint16 Get16(const uint8 *p) { return (uint16)(p[0] | p[1] << 8); }
inline uint32 Get32(const uint8 *p)
{
   return (uint32)p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16 | (uint32)p[3] << 24;
}
inline uint64 Get64(const uint8 *p) { return Get32(p) | (uint64)Get32(p + 4) << 32; }
inline double GetF64(const uint8 *p)
{
   uint64 bits = Get64(p);
   double d;
   memcpy(&d, &bits, sizeof d);
   return d;
}
inline void Put16(uint8 *p, uint16 v) { p[0] = (uint8)v; p[1] = (uint8)(v >> 8); }
inline void Put32(uint8 *p, uint32 v)
{
   for (int i = 0; i < 4; i++) {
      p[i] = (uint8)(v >> (8 * i));
   }
}
inline void Put64(uint8 *p, uint64 v) { Put32(p, (uint32)v); Put32(p + 4, (uint32)(v >> 32)); }
inline void PutF64(uint8 *p, double d)
{
   uint64 bits;
   memcpy(&bits, &d, sizeof bits);
   Put64(p, bits);
}

/* A fixed-size message assembled on the stack, header filled in. */
template <uint32 N>
struct FixedMsg {
   uint8 b[N] = {};
   explicit FixedMsg(uint16 id)
   {
      Put16(b, id);
      Put32(b + 2, N);
   }
};

/* Fields and steps common to both sessions. */
struct SessionCore {
   const char *prefix;                /* "KVRResponse" or "KVRControl" */
   void *clientData;
   uint8 connected;
   uint8 closing;
   std::atomic<uint32> errorFlag;
   void (*readRequest)(void *cd, uint32 count);
   void (*readMore)(void *cd, uint32 count);
   void (*write)(void *cd, const void *bytes, uint32 count);
   void (*error)(void *cd);
   uint8 sandbox;
   uint8 helloDone;
   uint32 peerMagic;
   uint32 peerVersion;
   uint8 peerSandbox;
   uint8 pendingHeader[KVRCONTROL_HEADER_SIZE];
   uint8 token[KVRCONTROL_TOKEN_SIZE];
   int busy;                          /* operations running on this session */
   bool destroyPending;               /* Destroy came while busy */

   bool Failed() const { return errorFlag.load() != 0; }
   void Fail(int check);
   void Write(const void *bytes, uint32 count) { write(clientData, bytes, count); }
   void ReadRequest(uint32 count) { readRequest(clientData, count); }
   /* Magic, version and sandbox of a hello or its reply. */
   bool CheckHelloHead(const uint8 *bytes);
   /* The header step: stores a passing header and asks for its body. */
   void ReceiveHeader(const uint8 *bytes, uint32 count);
   /* After a message or the hello: the next header, unless failed. */
   void FinishMessage();
   uint16 PendingId() const { return Get16(pendingHeader); }
   uint32 PendingLength() const { return Get32(pendingHeader + 2); }
   void WriteHelloHead();
};

/* Copies the transport slots and the sandbox flag of either record. */
template <typename Record>
void
InitCore(SessionCore *core, const char *prefix, const Record *rec, void *clientData)
{
   core->prefix = prefix;
   core->clientData = clientData;
   core->readRequest = rec->readRequest;
   core->readMore = rec->readMore;
   core->write = rec->write;
   core->error = rec->error;
   core->sandbox = rec->flags[KVRCONTROL_FLAG_SANDBOX];
}

/* Fails the session with the number of the check at the call site. */
#define KVR_FAIL(core) ((core)->Fail(__LINE__))
#define KVR_CHECK(core, cond) ((cond) ? true : ((core)->Fail(__LINE__), false))

inline bool IsFlag(uint8 v) { return v <= 1; }

/* A per-id dispatch table built at compile time from {id, handler} rows. */
template <typename Handler>
struct DispatchRow {
   uint16 id;
   Handler fn;
};

template <typename Handler, size_t N>
constexpr std::array<Handler, KVRCONTROL_LAST_ID + 1>
BuildDispatch(const DispatchRow<Handler> (&rows)[N])
{
   std::array<Handler, KVRCONTROL_LAST_ID + 1> table{};
   for (const auto &row : rows) {
      table[row.id] = row.fn;
   }
   return table;
}

template <typename Session>
using Dispatch = std::array<void (*)(Session *s, uint8 *msg, uint32 len), KVRCONTROL_LAST_ID + 1>;

/*
 * The receive steps after the hello: bytes are a header, or the whole
 * message of the pending header, which goes to its id's handler.
 */
template <typename Session>
void
ReceiveMessage(Session *s, uint8 *bytes, uint32 count, const Dispatch<Session> &dispatch)
{
   SessionCore *c = &s->core;
   if (c->PendingId() == 0) {
      c->ReceiveHeader(bytes, count);
      return;
   }
   if (!KVR_CHECK(c, count == c->PendingLength())) {
      return;
   }
   auto handler = dispatch[c->PendingId()];
   if (!KVR_CHECK(c, handler != nullptr)) {
      return;
   }
   handler(s, bytes, count);
   c->FinishMessage();
}

/*
 * Keeps a session alive while one of its operations runs: a Destroy from
 * inside a slot frees it when the outermost operation returns.
 */
template <typename Session, void (*FreeFn)(Session *)>
class Busy {
public:
   explicit Busy(Session *s) : mS(s) { mS->core.busy++; }
   ~Busy()
   {
      if (--mS->core.busy == 0 && mS->core.destroyPending) {
         FreeFn(mS);
      }
   }
   Busy(const Busy &) = delete;
   Busy &operator=(const Busy &) = delete;

   static void Destroy(Session *s)
   {
      if (s == nullptr) {
         return;
      }
      if (s->core.busy > 0) {
         s->core.destroyPending = true;
      } else {
         FreeFn(s);
      }
   }

private:
   Session *mS;
};

/* Zeroes memory the compiler may not drop as a dead store. */
void Wipe(void *p, size_t len);

} // namespace kvrctl

#endif /* KVR_CONTROL_INT_H */
