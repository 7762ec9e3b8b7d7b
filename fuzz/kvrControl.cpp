/*
 * The user-interface end of the control channel fed a peer's byte stream.
 * The first input byte picks the sandbox flag, whether a valid hello reply
 * comes first and how many DisplayRPCs are outstanding, so that answers
 * can match; every slot reads all it was given.
 */

#include "fuzzUtil.h"
#include "kvrFuzzTransport.h"

// Runs one user-interface session against an in-memory peer: the callbacks are filled in, the
// session is created and started, requests are made, and only then does Run() deliver bytes. The
// slots hand what they receive to Touch(), which reads it through, so a range that is too short
// shows up. The completion function reaches the session through gSession, which must therefore be
// set before the first Run().
typedef KVRFuzzTransport T;

static KVRControlSession *gSession;

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzPadded padded(data, size, 1);
   data = padded.Data();
   size = padded.Size();
   // For example, 0x23 turns the sandbox flag on (bit 0), plays the reply first (bit 1) and makes
   // 0x23 >> 4 = 2 rounds of requests.
   uint8 mode = data[0];
   T t;
   KVRControlCallbacks cb = {};
   t.Fill(&cb, mode & 1);
   cb.connectSuccess = [](void *cd, const uint8 *m) { T::Touch(cd, m, 7); };
   cb.displayRPCResponse = [](void *cd, uint32, const uint8 *p, uint32 n) {
      T::Touch(cd, p, n);
   };

   cb.screenChanged = [](void *cd, const KVRControlScreenDesc *d) { T::Touch(cd, d, 22); };
   cb.guestTopologyLimits = [](void *cd, const KVRControlTopologyLimits *l) {
      T::Touch(cd, l, 17);
   };
   cb.ghiResponse = [](void *cd, uint32, uint32, uint32, const uint8 *p, uint32 n) {
      T::Touch(cd, p, n);
   };
   cb.ghiUpdate = [](void *cd, uint32, const uint8 *p, uint32 n) { T::Touch(cd, p, n); };
   cb.asyncScreenshotResponse = [](void *cd, const KVRControlScreenImage *im, uint32 n) {
      // Checked before the loop, which trusts n as the length of im.
      FUZZ_CHECK(n <= KVRCONTROL_MAX_SCREENS);
      for (uint32 i = 0; i < n; i++) {
         T::Touch(cd, im[i].image, im[i].size);
      }
   };
   cb.forwardMouseEvent = [](void *cd, const KVRControlMouseEvent *e) { T::Touch(cd, e, 13); };

   gSession = KVRControl_Create(&cb, &t);
   t.complete = [](uint8 *b, uint32 n) { KVRControl_ReadComplete(gSession, b, n); };
   static const uint8 token[KVRCONTROL_TOKEN_SIZE] = {};
   KVRControl_Start(gSession, token);
   for (uint32 i = 0; i < (uint32)(mode >> 4); i++) {
      KVRControl_DisplayRPC(gSession, i, "x", 1);
      KVRControlWindowDef def = {};
      KVRControl_DefineWindow(gSession, &def);
      KVRControlInputMapping m = {4, {}};
      m.data[12] = (uint8)i;
      KVRControl_AddInputMappings(gSession, &m, 1);
   }

   uint8 reply[KVRCONTROL_REPLY_SIZE] = {0xb5, 0x2b, 0x81, 0xf4, 54, 0, 0, 0, (uint8)(mode & 1)};
   if (mode & 2) {
      t.in = reply;
      t.inLen = sizeof reply;
      t.Run();
   }
   // Padding keeps size at 1 or more, so size - 1 cannot wrap; an empty input gives mode 0 and no
   // stream. A read still pending after the reply is served from here.
   t.in = data + 1;
   t.inLen = size - 1;
   t.Run();

   Rect bounds;
   KVRControl_GetScreenBounds(gSession, &bounds);
   FUZZ_CHECK(KVRControl_GetScreenSlotCount(gSession) <= KVRCONTROL_MAX_SCREENS);
   FUZZ_CHECK(KVRControl_GetPresentScreenCount(gSession) <= KVRControl_GetScreenSlotCount(gSession));
   KVRControl_Destroy(gSession);
   gSession = nullptr;
   return 0;
}
