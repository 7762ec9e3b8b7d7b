/*
 * A recording stream of the file back end reading an outside WAVE file.
 * The stream's format is taken from the file's own header fields, so
 * that headers which match are reached as well as those which do not.
 * A stand-in poll implementation keeps the one pump registered and the
 * target runs it period by period with an owner that takes a varying
 * share of each period. What the owner receives must be the file's data
 * after its header, read in order, then zeros; or only zeros when the
 * header is not exactly the stream's format.
 */

#include <string.h>
#include <unistd.h>

#include <string>

#include "fuzzUtil.h"
#include "log.h"
#include "pollLoop.h"
#include "soundlib.h"
#include "soundlibInt.h"

namespace {

PollerFunction pumpFunc;
void *pumpData;

void Nothing(void) {}
void NoLoop(Bool, Bool *, int, int) {}

int
Add(PollClassSet, uint32, PollerFunction f, void *data, PollCallbackType, int64,
    MXUserRecLock *)
{
   pumpFunc = f;
   pumpData = data;
   return POLL_OK;
}

Bool
Remove(PollClassSet, uint32, PollerFunction f, void *data, PollCallbackType)
{
   if (pumpFunc != f || pumpData != data) {
      return FALSE;
   }
   pumpFunc = NULL;
   return TRUE;
}

Bool
RemoveByFunction(PollClassSet, uint32, PollerFunction, PollCallbackType, void **)
{
   return FALSE;
}

Bool Locking(void) { return TRUE; }
void Wake(PollClassSet) {}

const PollImpl oneTimer = { Nothing, Nothing, NoLoop, Add, Remove, RemoveByFunction,
                            Locking, Wake };

struct Owner {
   const uint8_t *takes;
   size_t takeCount;
   size_t calls;
   std::string received;
};

void
OwnerCallback(uint32 request, void *argument, void *data)
{
   Owner *o = (Owner *)data;
   if (request == SOUNDLIB_REQUEST_QUEUED) {
      *(uint32 *)argument = 0;
      return;
   }
   SoundLibBuffer *buf = (SoundLibBuffer *)argument;
   uint64 take = o->takeCount == 0 ? buf->length : o->takes[o->calls % o->takeCount] % 80;
   buf->length = take < buf->length ? take : buf->length;
   o->received.append((const char *)buf->data, buf->length);
   o->calls++;
}

uint32
Field(const uint8_t *data, size_t size, size_t at, int bytes, uint32 fallback)
{
   if (size < at + bytes) {
      return fallback;
   }
   uint32 v = 0;
   for (int i = 0; i < bytes; i++) {
      v |= (uint32)data[at + i] << (8 * i);
   }
   return v;
}

std::string dir;

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (dir.empty()) {
      char templ[] = "/tmp/fuzz-soundwav-XXXXXX";
      if (mkdtemp(templ) == NULL) {
         abort();
      }
      dir = templ;
      Log_SetModuleStderrLevel(0, -1);
      Poll_InstallImpl(&oneTimer);
   }
   std::string prefix = dir + "/in";
   FILE *f = fopen((prefix + ".wav").c_str(), "wb");
   if (f == NULL || fwrite(data, 1, size, f) != size || fclose(f) != 0) {
      abort();
   }

   SoundFormat format = {
      Field(data, size, 24, 4, 48000), Field(data, size, 38, 2, 16),
      Field(data, size, 34, 2, 16), Field(data, size, 22, 2, 2),
      SOUND_DIRECTION_RECORD, SOUND_ENCODING_S16,
   };
   /* Figures in range are kept, so a well-formed header is the stream's own. */
   if (format.channels < 1 || format.channels > 16) {
      format.channels = format.channels % 16 + 1;
   }
   if (format.containerBits % 8 != 0 || format.containerBits < 8 || format.containerBits > 40) {
      format.containerBits = (format.containerBits % 5 + 1) * 8;
   }
   if (format.sampleBits < 1 || format.sampleBits > format.containerBits) {
      format.sampleBits = format.sampleBits % format.containerBits + 1;
   }
   if (format.sampleRate < 1 || format.sampleRate > 200000) {
      format.sampleRate = format.sampleRate % 200000 + 1;
   }

   bool matches = size >= SOUND_WAV_HEADER_SIZE && SoundWavHeaderMatches(data, &format);
   Owner owner = { size > 68 ? data + 68 : NULL, size > 68 ? (size - 68) % 7 : 0, 0, "" };
   SoundBackend *b = SoundLib_CreateBackend(SOUNDLIB_API_FILE, prefix.c_str());
   SoundStream *s = NULL;
   FUZZ_CHECK(SoundLib_CreateSoundStream(b, &format, 64, 2, OwnerCallback, &owner, &s));
   FUZZ_CHECK(SoundLib_StartStream(s));
   for (int i = 0; i < 12 && pumpFunc != NULL; i++) {
      PollerFunction pump = pumpFunc;
      pumpFunc = NULL;
      pump(pumpData);
   }
   SoundLib_DestroyBackend(b);

   std::string want;
   if (matches) {
      want.assign((const char *)data + SOUND_WAV_HEADER_SIZE, size - SOUND_WAV_HEADER_SIZE);
   }
   if (want.size() > owner.received.size()) {
      want.resize(owner.received.size());
   }
   want.resize(owner.received.size(), '\0');
   /* The file's data in order, then zeros. */
   FUZZ_CHECK(owner.received == want);
   return 0;
}
