/*
 * soundDummyBackend.cpp --
 *
 *    The dummy and file back ends: no device, each stream pumped from a
 *    one-shot poll-loop timer once a period (every half period while the
 *    owner runs ahead). The dummy throws playback away and records
 *    silence; with a file-name prefix each playback stream is written to
 *    the next "<prefix>NNN.wav" and a recording stream reads
 *    "<prefix>.wav".
 *
 *    File trouble never fails a stream: the file is closed and the stream
 *    goes on discarding or delivering silence. Files are opened without
 *    following a symbolic link, so a link planted under the name cannot
 *    send the audio elsewhere.
 *
 *    The pump is registered with the stream's lock, so the owner's
 *    callback runs under it, and the stop operations take it before they
 *    remove the pump: a pump is either removed or has run.
 */

#include <stdlib.h>
#include <string.h>

#include "fileIO.h"
#include "log.h"
#include "pollLoop.h"
#include "soundlib.h"
#include "soundlibInt.h"
#include "str.h"
#include "util.h"
#include "vm_assert.h"

namespace {

SoundDummyStream *
Dummy(SoundStream *stream)
{
   return (SoundDummyStream *)stream;
}


void
CloseFile(SoundDummyStream *s)
{
   if (FileIO_HasFd(&s->file)) {
      FileIO_CloseFile(&s->file);
   }
}


/* A playback file, created or emptied, positioned after the header's room. */
void
OpenPlaybackFile(SoundDummyStream *s, const char *name, const SoundFormat *format)
{
   uint8 header[SOUND_WAV_HEADER_SIZE];

   if (!SoundWavMakeHeader(format, 0, header)) {
      Log_Warning("SOUNDLIB: %s: The stream's format does not fit a WAVE file; "
                  "%s is not written.\n", __func__, name);
      return;
   }
   FileIOResult r = FileIO_OpenFileEx(&s->file, name, FILEIO_ACCESS_WRITE | FILEIO_NOFOLLOW,
                                      FILEIO_ACTION_CREATE_EMPTY, 0600);
   if (r != FILEIO_SUCCESS) {
      Log_Warning("SOUNDLIB: %s: Cannot open %s: %s\n", __func__, name,
                  FileIO_ErrorText(r));
      return;
   }
   if (FileIO_SetPosition(&s->file, SOUND_WAV_HEADER_SIZE, FILEIO_SEEK_BEGIN) !=
       SOUND_WAV_HEADER_SIZE) {
      Log_Warning("SOUNDLIB: %s: Cannot seek in %s.\n", __func__, name);
      CloseFile(s);
   }
}


/* A recording file, kept only when its header is the stream's format. */
void
OpenRecordFile(SoundDummyStream *s, const char *name, const SoundFormat *format)
{
   uint8 header[SOUND_WAV_HEADER_SIZE];

   FileIOResult r = FileIO_OpenFileEx(&s->file, name, FILEIO_ACCESS_READ | FILEIO_NOFOLLOW,
                                      FILEIO_ACTION_OPEN, 0600);
   if (r != FILEIO_SUCCESS) {
      Log_Warning("SOUNDLIB: %s: Cannot open %s: %s\n", __func__, name,
                  FileIO_ErrorText(r));
      return;
   }
   if (FileIO_ReadAll(&s->file, header, sizeof header, NULL) != FILEIO_SUCCESS ||
       !SoundWavHeaderMatches(header, format)) {
      Log_Warning("SOUNDLIB: %s: %s holds no audio of the stream's format.\n", __func__,
                  name);
      CloseFile(s);
   }
}


/* Fills the period from the file, zeros past its end or without one. */
uint64
ReadPeriod(SoundDummyStream *s)
{
   size_t got = 0;

   if (FileIO_HasFd(&s->file)) {
      FileIOResult r = FileIO_ReadAll(&s->file, s->period, s->periodSize, &got);
      if (r != FILEIO_SUCCESS && r != FILEIO_EOF) {
         Log_Warning("SOUNDLIB: %s: Cannot read %s: %s\n", __func__,
                     FileIO_GetName(&s->file), FileIO_ErrorText(r));
         CloseFile(s);
         got = 0;
      }
   }
   memset(s->period + got, 0, s->periodSize - got);
   return got;
}


/*
 * Appends what the owner returned; a WAVE file counts at most
 * SOUND_WAV_MAX_DATA bytes, so audio past that is discarded.
 */
void
WritePeriod(SoundDummyStream *s, uint64 bytes)
{
   uint64 room = SOUND_WAV_MAX_DATA - s->dataBytes;

   if (bytes > room) {
      if (!s->fullLogged) {
         Log_Warning("SOUNDLIB: %s: %s is full; the rest of the stream is not written.\n",
                     __func__, FileIO_GetName(&s->file));
         s->fullLogged = TRUE;
      }
      bytes = room;
   }
   if (bytes == 0) {
      return;
   }
   if (FileIO_WriteAll(&s->file, s->period, bytes, NULL) != FILEIO_SUCCESS) {
      Log_Warning("SOUNDLIB: %s: Cannot write %s.\n", __func__, FileIO_GetName(&s->file));
      CloseFile(s);
      return;
   }
   s->dataBytes += (uint32)bytes;
}


/* One period of audio between the owner and the file. */
void
SoundDummyPump(void *clientData)
{
   SoundDummyStream *s = (SoundDummyStream *)clientData;
   bool record = s->base.format.direction == SOUND_DIRECTION_RECORD;
   uint32 queued = 0;
   uint64 fromFile = 0;

   if (!s->pumping) {
      return;
   }
   if (record) {
      s->base.callback(SOUNDLIB_REQUEST_QUEUED, &queued, s->base.callbackData);
      fromFile = ReadPeriod(s);
   }

   SoundLibBuffer buf = { s->period, s->periodSize };
   s->base.callback(SOUNDLIB_REQUEST_DATA, &buf, s->base.callbackData);
   uint64 done = MIN(buf.length, s->periodSize);

   if (FileIO_HasFd(&s->file)) {
      if (!record) {
         WritePeriod(s, done);
      } else if (fromFile > done) {
         /* What the owner did not take is read again next time. */
         int64 back = (int64)(fromFile - done);
         if (FileIO_SetPosition(&s->file, -back, FILEIO_SEEK_CURRENT) < 0) {
            CloseFile(s);
         }
      }
   }

   bool hurry;
   if (!record) {
      s->base.callback(SOUNDLIB_REQUEST_QUEUED, &queued, s->base.callbackData);
      hurry = queued > s->highWater;
   } else {
      hurry = queued < s->highWater;
   }
   if (!s->pumping) {
      return;   /* the owner stopped the stream from its callback */
   }
   uint64 delay = hurry ? s->periodUS / 2 : s->periodUS;
   VERIFY(delay <= MAX_UINT32);
   Poll_AddRealTimeCallback(SoundDummyPump, s, (int64)delay, FALSE, s->lock);
}


/*
 * Stream operations.
 */

Bool
SoundDummyStartStream(SoundStream *stream)
{
   SoundDummyStream *s = Dummy(stream);
   const SoundFormat *f = &stream->format;
   uint64 block = (uint64)(f->containerBits / 8) * f->channels;
   uint64 bytesPerSecond = f->sampleRate * block;
   uint64 highWater = (bytesPerSecond * 100 / 1000 + block - 1) / block * block;
   uint64 periodUS = s->periodSize * 1000000 / bytesPerSecond;

   s->highWater = (uint32)MIN(highWater, (uint64)MAX_UINT32);
   /* A period shorter than a microsecond still waits one, so the pump never spins. */
   s->periodUS = (uint32)MIN(MAX(periodUS, (uint64)1), (uint64)MAX_UINT32);
   s->pumping = TRUE;
   if (Poll_AddRealTimeCallback(SoundDummyPump, s, 0, FALSE, s->lock) != POLL_OK) {
      s->pumping = FALSE;
      return FALSE;
   }
   return TRUE;
}


void
SoundDummyStopStream(SoundStream *stream)
{
   SoundDummyStream *s = Dummy(stream);

   if (s->lock != NULL) {
      MXUser_AcquireRecLock(s->lock);
   }
   s->pumping = FALSE;
   Poll_RemoveRealTimeCallback(SoundDummyPump, s, FALSE);
   if (s->lock != NULL) {
      MXUser_ReleaseRecLock(s->lock);
   }
}


void
SoundDummyDestroyStream(SoundStream *stream)
{
   SoundDummyStream *s = Dummy(stream);

   SoundDummyStopStream(stream);
   if (FileIO_HasFd(&s->file) && stream->format.direction == SOUND_DIRECTION_PLAYBACK) {
      uint8 header[SOUND_WAV_HEADER_SIZE];
      if (!SoundWavMakeHeader(&stream->format, s->dataBytes, header) ||
          FileIO_SetPosition(&s->file, 0, FILEIO_SEEK_BEGIN) != 0 ||
          FileIO_WriteAll(&s->file, header, sizeof header, NULL) != FILEIO_SUCCESS) {
         Log_Warning("SOUNDLIB: %s: Cannot write the header of %s.\n", __func__,
                     FileIO_GetName(&s->file));
      }
   }
   CloseFile(s);
   free(s->period);
   free(s);
}


void
SoundDummyDataAvailable(SoundStream *stream)
{
   (void)stream;
}


const SoundStreamOps soundDummyStreamOps = {
   SoundDummyStartStream,
   SoundDummyStopStream,
   SoundDummyStopStream,
   SoundDummyStopStream,
   SoundDummyDestroyStream,
   SoundDummyDataAvailable,
};


/*
 * Back-end operations.
 */

uint32
SoundDummyGetAPI(SoundBackend *backend)
{
   return ((SoundDummyBackend *)backend)->api;
}


SoundStream *
SoundDummyCreateSoundStream(SoundBackend *backend, const SoundFormat *format,
                            uint32 periodBytes, uint32 periodCount, MXUserRecLock *lock,
                            void *callbackData)
{
   SoundDummyBackend *b = (SoundDummyBackend *)backend;
   (void)periodCount;
   (void)callbackData;

   if (format->direction != SOUND_DIRECTION_PLAYBACK &&
       format->direction != SOUND_DIRECTION_RECORD) {
      NOT_IMPLEMENTED();
   }
   SoundDummyStream *s = (SoundDummyStream *)Util_CallocOrPanic(1, sizeof *s);
   s->base.ops = &soundDummyStreamOps;
   s->base.format = *format;
   s->lock = lock;
   s->period = (uint8 *)Util_CallocOrPanic(1, periodBytes);
   s->periodSize = periodBytes;
   FileIO_InitDescriptor(&s->file);

   if (b->prefix != NULL) {
      char *name;
      if (format->direction == SOUND_DIRECTION_PLAYBACK) {
         name = Str_AsprintfOrPanic(NULL, "%s%.3u.wav", b->prefix, b->fileCounter++);
         OpenPlaybackFile(s, name, format);
      } else {
         name = Str_AsprintfOrPanic(NULL, "%s.wav", b->prefix);
         OpenRecordFile(s, name, format);
      }
      free(name);
   }
   return &s->base;
}


void
SoundDummyDestroyBackend(SoundBackend *backend)
{
   SoundDummyBackend *b = (SoundDummyBackend *)backend;

   free(b->prefix);
   free(b);
}

} // namespace


const SoundBackendOps soundDummyBackendOps = {
   SoundDummyGetAPI,
   SoundLibQueryCommon,
   SoundLibQuery2Common,
   SoundLibFreeCommon,
   SoundDummyCreateSoundStream,
   SoundDummyDestroyBackend,
};


SoundBackend *
SoundLib_CreateDummyBackend(uint32 api, const char *filePrefix)
{
   SoundDummyBackend *b = (SoundDummyBackend *)Util_CallocOrPanic(1, sizeof *b);

   b->base.ops = &soundDummyBackendOps;
   b->prefix = filePrefix != NULL ? Util_StrdupOrPanic(filePrefix) : NULL;
   b->api = api;
   return &b->base;
}
