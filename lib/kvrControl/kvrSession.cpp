/*
 * kvrSession.cpp --
 *
 *    The steps both ends of the control channel take alike: failing once,
 *    checking the fixed part of the hello, and the header step.
 */

#include "kvrControlInt.h"
#include "log.h"
#include "vm_assert.h"

namespace kvrctl {

/*
 * The first failure reports through the error slot; later ones only log.
 * The flag is exchanged atomically so that a transport failure and a
 * parse failure arriving together still make a single report.
 */
void
SessionCore::Fail(int check)
{
   Log_Warning("%s: Error: (%d)\n", prefix, check);
   if (errorFlag.exchange(1) != 0) {
      Log_Info("%s: Skipping error callback due to prior error.\n", prefix);
      return;
   }
   VERIFY(error != nullptr);
   error(clientData);
}


bool
SessionCore::CheckHelloHead(const uint8 *bytes)
{
   peerMagic = Get32(bytes);
   if (peerMagic != KVRCONTROL_MAGIC) {
      KVR_FAIL(this);
      return false;
   }
   peerVersion = Get32(bytes + 4);
   if (peerVersion != KVRCONTROL_VERSION) {
      Log_Warning("KVRControl version mismatch\n");
      KVR_FAIL(this);
      return false;
   }
   peerSandbox = bytes[8];
   if (peerSandbox != sandbox) {
      Log_Warning("KVRControl sandbox connection mismatch\n");
      KVR_FAIL(this);
      return false;
   }
   return true;
}


void
SessionCore::WriteHelloHead()
{
   uint8 head[KVRCONTROL_REPLY_SIZE];
   Put32(head, KVRCONTROL_MAGIC);
   Put32(head + 4, KVRCONTROL_VERSION);
   head[8] = sandbox;
   Write(head, sizeof head);
}


void
SessionCore::ReceiveHeader(const uint8 *bytes, uint32 count)
{
   if (!KVR_CHECK(this, count == KVRCONTROL_HEADER_SIZE)) {
      return;
   }
   memcpy(pendingHeader, bytes, KVRCONTROL_HEADER_SIZE);
   if (!KVR_CHECK(this, KVRControl_IsValidCommandLength(PendingId(), PendingLength()))) {
      return;
   }
   readMore(clientData, PendingLength() - KVRCONTROL_HEADER_SIZE);
}


void
SessionCore::FinishMessage()
{
   if (Failed()) {
      KVR_FAIL(this);   /* already reported: this only logs */
      return;
   }
   memset(pendingHeader, 0, sizeof pendingHeader);
   ReadRequest(KVRCONTROL_HEADER_SIZE);
}


void
Wipe(void *p, size_t len)
{
   explicit_bzero(p, len);
}

} // namespace kvrctl
