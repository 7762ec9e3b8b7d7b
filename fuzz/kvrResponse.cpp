/*
 * The display end of the control channel fed a peer's byte stream. The
 * first input byte picks the sandbox flag and whether a valid hello comes
 * first (the token could not be guessed otherwise); every slot reads all
 * it was given, and DisplayRPCs are answered at once.
 */

#include "fuzzUtil.h"
#include "kvrFuzzTransport.h"

// Drives one display-end session from a byte stream held in memory. Run() feeds the session, whose
// handlers read through what they are given and, for some requests, call straight back into the
// session through gSession. That pointer must therefore be set before the first Run() and stay
// valid through the final window pass. After the stream ends, the windows and X11 settings
// gathered so far are read as well.
typedef KVRFuzzTransport T;

static KVRResponseSession *gSession;

static const uint8 kToken[KVRCONTROL_TOKEN_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8};

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzPadded padded(data, size, 1);
   data = padded.Data();
   size = padded.Size();
   uint8 mode = data[0];
   T t;
   KVRControlHandlers h = {};
   t.Fill(&h, mode & 1);
   // One function serves all five slots; each gets a message of which 7 bytes are read.
   h.releaseAllKeys = h.dropDelayedModKeys = h.clearInputMappings = h.requestExit =
      h.sessionClosed = [](void *cd, const uint8 *m) { T::Touch(cd, m, 7); };
   h.setEatKeys = [](void *cd, const uint8 *p) { T::Touch(cd, p, 8); };
   h.setHotkey = [](void *cd, const uint8 *p) { T::Touch(cd, p, 4); };
   h.addInputMapping = [](void *cd, const KVRControlInputMapping *m) { T::Touch(cd, m, 27); };
   h.sendOmbrelMouseEvent = [](void *cd, const KVRControlMouseEvent *e) {
      T::Touch(cd, e, sizeof *e);
   };
   h.sendTextAsKeySequence = [](void *cd, const char *s) { T::TouchString(cd, s); };
   h.ghiRequest = [](void *cd, uint32, uint32, const char *name, const uint8 *d, uint32 n) {
      T::TouchString(cd, name);
      // A null pointer must come with a zero length, so the Touch() below never dereferences it.
      FUZZ_CHECK((d == nullptr) == (n == 0));
      T::Touch(cd, d, n);
   };
   h.displayRPC = [](void *cd, uint32 id, const uint8 *p, uint32 n) {
      T::Touch(cd, p, n);
      // Echoes the request's own bytes under the same id, from inside the handler, so the session
      // has to cope with a send while it is still delivering.
      KVRResponse_SendDisplayRPCResponse(gSession, id, p, n);
   };
   h.enableVNCServer = [](void *cd, int8, uint16, const uint8 *key, uint32 n) {
      // With a key, 128 bytes are read although n must be 32; without one, nothing is read and n
      // must be 0.
      T::Touch(cd, key, key != nullptr ? 128 : 0);
      FUZZ_CHECK(n == (key != nullptr ? 32u : 0u));
   };
   h.rkvrConnectToVNC = [](void *cd, const char *host, uint32, const char *secret) {
      T::TouchString(cd, host);
      T::TouchString(cd, secret);
   };
   h.asyncScreenshotRequest = [](void *, uint8) {
      KVRResponse_SendAsyncScreenshotResponse(gSession, nullptr, 0);
   };
   h.processWindow = [](void *cd, uint32 id) {
      FUZZ_CHECK(id < KVRCONTROL_MAX_WINDOWS);
      const KVRControlWindowDef *d = KVRResponse_GetWindow(gSession, id);
      T::Touch(cd, d, sizeof *d);
      uint32 n = 0;
      const Rect *r = KVRResponse_GetWindowClipRegion(gSession, id, &n, nullptr);
      FUZZ_CHECK((r == nullptr) == (n == 0));
      // 16 bytes per rectangle: a count of 3 reads 48 bytes, and a count of 0 leaves the null
      // pointer alone.
      T::Touch(cd, r, 16 * (size_t)n);
      r = KVRResponse_GetWindowUngrabRegion(gSession, id, &n, nullptr);
      T::Touch(cd, r, 16 * (size_t)n);
      for (uint32 i = 0; i < KVRCONTROL_OVERLAYS; i++) {
         const KVRControlOverlay *o = KVRResponse_GetWindowOverlay(gSession, id, i);
         if (o != nullptr) {
            // The cast comes first so that the whole product is computed as size_t; a 10 by 5
            // overlay reads 200 bytes.
            T::Touch(cd, o->bitmap, (size_t)o->width * o->height * 4);
         }
      }
   };

   gSession = KVRResponse_Create(&h, &t);
   t.complete = [](uint8 *b, uint32 n) { KVRResponse_ReadComplete(gSession, b, n); };
   KVRResponse_Start(gSession, kToken);

   uint8 hello[KVRCONTROL_HELLO_SIZE] = {0xb5, 0x2b, 0x81, 0xf4, 54, 0, 0, 0, (uint8)(mode & 1)};
   // The token follows the nine leading bytes, the last of which repeats the sandbox bit given to
   // Fill().
   memcpy(hello + 9, kToken, sizeof kToken);
   if (mode & 2) {
      t.in = hello;
      t.inLen = sizeof hello;
      t.Run();
   }
   t.in = data + 1;
   t.inLen = size - 1;
   t.Run();

   KVRResponse_ProcessWindows(gSession);
   // TouchString() calls strlen, so a missing display name has to be skipped.
   if (KVRResponse_GetX11Display(gSession) != nullptr) {
      T::TouchString(&t, KVRResponse_GetX11Display(gSession));
   }
   for (uint32 i = 0; i < KVRResponse_GetX11AuthCount(gSession); i++) {
      T::TouchString(&t, KVRResponse_GetX11Auth(gSession, i)->name);
      T::TouchString(&t, KVRResponse_GetX11Auth(gSession, i)->data);
   }
   KVRResponse_Destroy(gSession);
   gSession = nullptr;
   return 0;
}
