/*
 * kvrRenderRecordWriter.cpp --
 *
 *    The replay file writer. Records are gathered in a 128 KiB buffer that
 *    reaches the compressor (a gzip stream through a 132096-byte output
 *    buffer) or the file only when it is full, at close, or, with
 *    kvrReplay.aggressiveFlush, after every record. The file is written
 *    without stdio buffering, so every short write is seen where it
 *    happens and the byte total counts what reached the disk.
 *
 *    The recording state machine opens, starts, stops and closes it.
 */

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "file.h"
#include "hostinfo.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrFrame.h"
#include "kvrRenderRecordInt.h"
#include "kvrRole.h"
#include "log.h"
#include "posix.h"
#include "svga3dDevCaps.h"
#include "userlock.h"
#include "swb.h"
#include "util.h"
#include "vm_assert.h"

KVRReplayWriter kvrReplayWriter;

namespace {

constexpr int kvrReplayWindowBits = 31;  /* deflate with a gzip wrapper */
constexpr int kvrReplayMemLevel = 9;

int64
KVRRenderRecordNowUs()
{
   return Hostinfo_MonotonicTimeNS() / 1000;
}

/*
 * Writes length bytes to the file; a short write logs the warning. Only
 * the bytes that were written count towards the total.
 */
void
KVRRenderRecordWriteFile(const uint8 *bytes, size_t length)
{
   KVRReplayWriter &w = kvrReplayWriter;
   size_t written = fwrite(bytes, 1, length, w.file);
   if (written < length) {
      Log_Warning("KVRRenderRecord: Error writing kvr replay file.\n");
      clearerr(w.file);
   }
   if (w.aggressive) {
      fflush(w.file);
   }
   w.total += written;
}

/* Writes out what the compressor produced. */
void
KVRRenderRecordWriteCompressed()
{
   KVRReplayWriter &w = kvrReplayWriter;
   if (w.outUsed > 0) {
      KVRRenderRecordWriteFile(w.out, w.outUsed);
      w.outUsed = 0;
   }
}

/* One deflate call into the empty output buffer; its output written out. */
int
KVRRenderRecordDeflate(int flush)
{
   KVRReplayWriter &w = kvrReplayWriter;
   w.stream.next_out = w.out;
   w.stream.avail_out = KVR_REPLAY_OUT_BUFFER_SIZE;
   int ret = deflate(&w.stream, flush);
   w.outUsed = KVR_REPLAY_OUT_BUFFER_SIZE - w.stream.avail_out;
   return ret;
}

/*
 * Creates the file: mode 0600 (it holds guest screen contents) and never
 * through a link at its name.
 */
FILE *
KVRRenderRecordCreate(const char *name)
{
   int fd = Posix_Open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW |
                       O_CLOEXEC, 0600);
   if (fd < 0) {
      return NULL;
   }
   FILE *file = fdopen(fd, "wb");
   if (file == NULL) {
      int err = errno;
      close(fd);
      errno = err;
      return NULL;
   }
   setvbuf(file, NULL, _IONBF, 0);
   return file;
}

}  // namespace


uint64
KVRRenderRecordNextThreshold(uint64 threshold)
{
   return threshold + std::min<uint64>(threshold, KVR_REPLAY_REPORT_STEP);
}


void
KVRRenderRecordFlush(void)
{
   KVRReplayWriter &w = kvrReplayWriter;
   if (!w.open || w.used == 0) {
      return;
   }
   if (!w.compressed) {
      KVRRenderRecordWriteFile(w.buffer, w.used);
   } else {
      w.stream.next_in = w.buffer;
      w.stream.avail_in = w.used;
      const int flush = w.aggressive ? Z_SYNC_FLUSH : Z_NO_FLUSH;
      /*
       * Until deflate has taken every byte, and, after a call that filled
       * the output buffer, once more for what it still holds back.
       */
      do {
         int ret = KVRRenderRecordDeflate(flush);
         if (ret != Z_OK && !(ret == Z_BUF_ERROR && w.outUsed == 0)) {
            Log_Warning("KVRRenderRecord: Error writing to zlib stream: %d\n", ret);
         }
         const bool full = w.stream.avail_out == 0;
         KVRRenderRecordWriteCompressed();
         if (ret != Z_OK) {
            break;
         }
         if (w.stream.avail_in == 0 && !full) {
            break;
         }
      } while (true);
      w.stream.avail_in = 0;
   }

   if (w.total >= w.threshold) {
      Log_Info("KVRRenderRecord: Recorded %u MB to disk.\n", (uint32)(w.total >> 20));
      w.threshold = KVRRenderRecordNextThreshold(w.threshold);
   }
   w.used = 0;
}


void
KVRRenderRecordFlushIfAggressive(void)
{
   if (kvrReplayWriter.aggressive) {
      KVRRenderRecordFlush();
   }
}


void
KVRRenderRecordWrite(const void *bytes, uint32 length)
{
   KVRReplayWriter &w = kvrReplayWriter;
   if (!w.open) {
      return;
   }
   const uint8 *p = static_cast<const uint8 *>(bytes);
   while (length > 0) {
      if (w.used == KVR_REPLAY_BUFFER_SIZE) {
         KVRRenderRecordFlush();
      }
      uint32 n = std::min(length, KVR_REPLAY_BUFFER_SIZE - w.used);
      memcpy(w.buffer + w.used, p, n);
      w.used += n;
      p += n;
      length -= n;
   }
}


void
KVRRenderRecordWriteHeader(uint32 type)
{
   const uint32 head[2] = { 0, type };
   KVRRenderRecordWrite(head, sizeof head);
}


void
KVRRenderRecordWriteTimestamp(void)
{
   int64 delta = KVRRenderRecordNowUs() - kvrReplayWriter.originUs;
   uint64 us = delta > 0 ? (uint64)delta : 0;
   KVRRenderRecordWriteHeader(ReplayTimestamp);
   KVRRenderRecordWrite(&us, sizeof us);
   KVRRenderRecordFlushIfAggressive();
}


void
KVRRenderRecordWriteDevCaps(void)
{
   SVGA3dDeviceCaps caps;
   memset(&caps, 0, sizeof caps);
   KVRRole_GetSVGA3dDevCaps(&caps);

   uint32 body[1 + 2 * SVGA3D_DEVCAP_COUNT];
   body[0] = SVGA3D_DEVCAP_COUNT;
   for (uint32 i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      body[1 + 2 * i] = i;
      body[2 + 2 * i] = SVGA3dCaps_GetValue(&caps, i);
   }
   KVRRenderRecordWriteHeader(ReplayDevCaps);
   KVRRenderRecordWrite(body, sizeof body);
   KVRRenderRecordFlushIfAggressive();
}


void
KVRRenderRecordWriteScreens(void)
{
   uint32 iter;
   uint32 count = 0;
   SWBScreen_IterInit(&iter);
   while (SWBScreen_IterNext(&iter) != NULL) {
      count++;
   }

   struct ScreenEntry {
      uint32 id, width, height;
      int32 x, y;
   };
   static_assert(sizeof(ScreenEntry) == 20);
   std::vector<ScreenEntry> entries;
   entries.reserve(count);
   SWBScreen_IterInit(&iter);
   for (const SWBScreenInfo *s; entries.size() < count &&
                                (s = SWBScreen_IterNext(&iter)) != NULL;) {
      entries.push_back({ s->id, s->width, s->height, s->x, s->y });
   }
   count = (uint32)entries.size();

   KVRRenderRecordWriteHeader(ReplayScreens);
   KVRRenderRecordWrite(&count, sizeof count);
   if (count > 0) {
      KVRRenderRecordWrite(entries.data(), count * (uint32)sizeof(ScreenEntry));
   }
   KVRRenderRecordFlushIfAggressive();
}


void
KVRRenderRecord_Open(void)
{
   KVRReplayWriter &w = kvrReplayWriter;
   if (w.open) {
      return;
   }
   const bool compressed = kvrConfig.kvrReplay_useGzip;
   const char *name = compressed ? KVR_REPLAY_GZ_FILE_NAME : KVR_REPLAY_FILE_NAME;

   File_RotateNumbered(name, KVR_REPLAY_COPIES, FALSE, NULL);
   FILE *file = KVRRenderRecordCreate(name);
   if (file == NULL) {
      Log_Warning("KVRRenderRecord: Cannot create the replay file \"%s\": %s\n",
                  name, strerror(errno));
      return;
   }

   memset(&w, 0, sizeof w);
   w.file = file;
   w.open = TRUE;
   w.compressed = compressed;
   w.aggressive = kvrConfig.kvrReplay_aggressiveFlush;
   w.total = 0;
   w.threshold = KVR_REPLAY_FIRST_REPORT;
   w.buffer = static_cast<uint8 *>(Util_MallocOrPanic(KVR_REPLAY_BUFFER_SIZE));
   w.used = 0;
   if (compressed) {
      w.out = static_cast<uint8 *>(Util_MallocOrPanic(KVR_REPLAY_OUT_BUFFER_SIZE));
      w.outUsed = 0;
      if (deflateInit2(&w.stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED,
                       kvrReplayWindowBits, kvrReplayMemLevel,
                       Z_DEFAULT_STRATEGY) != Z_OK) {
         KVRRenderRecordNotImplemented();
      }
   }

   kvrRenderRecordState.fenceSequence = 1;
   kvrRenderRecordState.queryWarned = FALSE;
   w.originUs = KVRRenderRecordNowUs();

   const uint32 header[2] = { KVR_REPLAY_MAGIC, KVR_REPLAY_VERSION };
   KVRRenderRecordWrite(header, sizeof header);
   KVRRenderRecordWriteDevCaps();

   KVRRecordOpsCallbacks callbacks = {
      KVRRenderRecordWrite,
      w.aggressive ? KVRRenderRecordFlushIfAggressive : NULL,
   };
   KVRRecordOps_Init(&kvrRenderRecordState.writer, &callbacks);

   Log_Info("KVRRenderRecord: Opening RenderOps recording...\n");
   kvrRenderRecordState.currentState = KVR_RECORD_STATE_OPEN;
}


void
KVRRenderRecord_Close(void)
{
   KVRReplayWriter &w = kvrReplayWriter;
   if (!w.open) {
      return;
   }
   KVRRenderRecordFlush();

   if (w.compressed) {
      w.stream.next_in = NULL;
      w.stream.avail_in = 0;
      for (;;) {
         int ret = KVRRenderRecordDeflate(Z_FINISH);
         if (ret != Z_OK && ret != Z_STREAM_END) {
            Log_Warning("KVRRenderRecord: Error closing stream: %d\n", ret);
            KVRRenderRecordWriteCompressed();
            break;
         }
         KVRRenderRecordWriteCompressed();
         if (ret == Z_STREAM_END) {
            break;
         }
      }
      deflateEnd(&w.stream);
   }

   if (fclose(w.file) != 0) {
      Log_Warning("KVRRenderRecord: Error writing kvr replay file.\n");
   }
   w.file = NULL;
   w.open = FALSE;
   free(w.buffer);
   w.buffer = NULL;
   free(w.out);
   w.out = NULL;
   KVRRecordOps_Exit(&kvrRenderRecordState.writer);

   Log_Info("KVRRenderRecord: Closing RenderOps recording...\n");
   kvrRenderRecordState.currentState = KVR_RECORD_STATE_CLOSED;
}


/*
 * The state machine.
 */

namespace {

/* Open to recording: the recorder goes live and the screens are written. */
void
Start()
{
   KVRRenderOps_SetRecording(TRUE);
   KVRLock_Acquire();
   KVRRenderRecordWriteScreens();
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
   KVRFrame_SetWatching(KVR_RECORD_FRAME_WATCHER, TRUE);
   kvrRenderRecordState.active = TRUE;
   Log_Warning("KVRRenderRecord: Starting RenderOps recording...\n");
   kvrRenderRecordState.currentState = KVR_RECORD_STATE_RECORDING;
}

/* Recording to open: the renderer is live again and the period ends. */
void
Stop()
{
   KVRRenderOps_SetRecording(FALSE);
   KVRRenderRecordWriteTimestamp();
   kvrRenderRecordState.active = FALSE;
   KVRFrame_SetWatching(KVR_RECORD_FRAME_WATCHER, FALSE);
   Log_Warning("KVRRenderRecord: Stopping RenderOps recording...\n");
   kvrRenderRecordState.currentState = KVR_RECORD_STATE_OPEN;
}

} // namespace


void
KVRRenderRecord_ApplyRequestedState(void)
{
   KVRRenderRecordState &r = kvrRenderRecordState;
   switch (r.requestedState) {
   case KVR_RECORD_STATE_OPEN:
      if (r.currentState == KVR_RECORD_STATE_RECORDING) {
         Stop();
      }
      if (r.currentState == KVR_RECORD_STATE_CLOSED) {
         KVRRenderRecord_Open();
      }
      break;
   case KVR_RECORD_STATE_RECORDING:
      if (r.currentState == KVR_RECORD_STATE_CLOSED) {
         KVRRenderRecord_Open();
      }
      if (r.currentState == KVR_RECORD_STATE_OPEN) {
         Start();
      }
      break;
   default:
      if (r.currentState == KVR_RECORD_STATE_RECORDING) {
         Stop();
      }
      if (r.currentState == KVR_RECORD_STATE_OPEN) {
         KVRRenderRecord_Close();
      }
      break;
   }
}
