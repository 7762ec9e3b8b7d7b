/*
 * kvrFuzzTransport.h --
 *
 *    A transport for control sessions under the fuzzer: the input is the
 *    peer's byte stream, served to the session's read requests from one
 *    read buffer exactly as large as what the session holds, so that any
 *    read past a message shows up under AddressSanitizer.
 */

#ifndef KVR_FUZZ_TRANSPORT_H
#define KVR_FUZZ_TRANSPORT_H

#include <string.h>

#include <functional>
#include <vector>

#include "fuzzUtil.h"
#include "kvrControl.h"

struct KVRFuzzTransport {
   std::function<void(uint8 *, uint32)> complete;
   const uint8 *in = nullptr;
   size_t inLen = 0;
   std::vector<uint8> held;
   bool want = false;
   uint32 wantCount = 0;
   bool failed = false;
   volatile uint32 sink = 0;

   static KVRFuzzTransport *Of(void *cd) { return (KVRFuzzTransport *)cd; }

   /* Reads every byte of a range a slot was given. */
   static void Touch(void *cd, const void *p, size_t n)
   {
      const uint8 *b = (const uint8 *)p;
      uint32 sum = 0;
      for (size_t i = 0; i < n; i++) {
         sum += b[i];
      }
      Of(cd)->sink = Of(cd)->sink + sum;
   }
   static void TouchString(void *cd, const char *s) { Touch(cd, s, strlen(s) + 1); }

   static void ReadRequest(void *cd, uint32 n)
   {
      KVRFuzzTransport *t = Of(cd);
      FUZZ_CHECK(!t->failed);
      t->held.clear();
      t->want = true;
      t->wantCount = n;
   }
   static void ReadMore(void *cd, uint32 n)
   {
      KVRFuzzTransport *t = Of(cd);
      FUZZ_CHECK(!t->failed);
      t->want = true;
      t->wantCount = n;
   }
   static void Write(void *cd, const void *bytes, uint32 n) { Touch(cd, bytes, n); }
   static void Error(void *cd)
   {
      FUZZ_CHECK(!Of(cd)->failed);   /* reported once */
      Of(cd)->failed = true;
   }

   void Run()
   {
      while (want && inLen >= wantCount) {
         want = false;
         /* An exact-size copy: the session may read only what it holds. */
         std::vector<uint8> next(held.size() + wantCount);
         if (!held.empty()) {
            memcpy(next.data(), held.data(), held.size());
         }
         if (wantCount != 0) {
            memcpy(next.data() + held.size(), in, wantCount);
         }
         held.swap(next);
         in += wantCount;
         inLen -= wantCount;
         complete(held.data(), (uint32)held.size());
      }
   }

   template <typename Record>
   void Fill(Record *r, uint8 sandbox)
   {
      r->flags[KVRCONTROL_FLAG_SANDBOX] = sandbox;
      r->readRequest = ReadRequest;
      r->readMore = ReadMore;
      r->write = Write;
      r->error = Error;
   }
};

#endif /* KVR_FUZZ_TRANSPORT_H */
