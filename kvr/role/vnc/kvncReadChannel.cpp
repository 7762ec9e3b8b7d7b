/*
 * kvncReadChannel.cpp --
 *
 *    The buffered reader of a server stream (see kvncReadChannel.h).
 *
 *    The buffer holds [0, consumed) used-up bytes, [consumed, filled)
 *    bytes not yet used up, and [filled, allocated) free space. A reader
 *    runs over [consumed, consumed + needed) and uses up `consumption` of
 *    them when it returns. Only when the next reader needs more than
 *    filled - consumed does anything move: the unused part goes to the
 *    start of the buffer, and the buffer doubles when even then the bytes
 *    would not fit.
 */

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "kvncReadChannel.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "vm_assert.h"

namespace {

/* The largest maximum a caller may ask for, before the two-thirds cut. */
constexpr uint32 LARGEST_REQUESTED_MAX = 0x7FFFFFFE;
/* Growing starts at the maximum halved until it is at most this. */
constexpr uint32 START_SIZE_LIMIT = 4096;


KVNCReadChannel *
AllocRecord(void)
{
   void *record = KVRMemMgr_Alloc(KVRMEMPOOL_VNCCOMMON, sizeof(KVNCReadChannel));
   if (record != NULL) {
      memset(record, 0, sizeof(KVNCReadChannel));
   }
   return (KVNCReadChannel *)record;
}


/*
 * A buffer of at least minSize bytes, found by doubling from the start
 * size (or the current size, when larger); false when that passes the
 * maximum. The doubling runs in 64 bits, so it cannot wrap.
 */
bool
GrownSize(const KVNCReadChannel *c, uint64 minSize, uint32 *size)
{
   uint64 s = std::max(c->startSize, c->allocated);
   if (s == 0) {
      return false;
   }
   while (s < minSize) {
      if (s >= c->maxSize) {
         return false;
      }
      s *= 2;
   }
   if (s > c->maxSize) {
      return false;
   }
   *size = (uint32)s;
   return true;
}


/* Asks the receive function for n bytes beyond filled. */
KVNCStatus
Request(KVNCReadChannel *c, uint32 n)
{
   if (c->receive == NULL) {
      /* A fixed channel stops once its bytes are used up. */
      return KVNC_STATUS_SUCCESS;
   }
   uint64 total = (uint64)c->filled + n;
   if (total > 0xFFFFFFFFull) {
      Log_Warning("KVNCReadChannel: ReadChannel request has invalid size.\n");
      return KVNC_STATUS_INTERNAL;
   }
   if (total > c->allocated) {
      uint32 size;
      if (!GrownSize(c, total, &size)) {
         c->overflow = TRUE;
         return KVNC_STATUS_NO_MEMORY;
      }
      uint8 *grown = (uint8 *)KVRMemMgr_Alloc(KVRMEMPOOL_VNCENCODE, size);
      if (grown == NULL) {
         c->overflow = TRUE;
         return KVNC_STATUS_NO_MEMORY;
      }
      /* The unused bytes sit at the start by now: they are all that moves. */
      if (c->filled > 0) {
         memcpy(grown, c->buffer, c->filled);
      }
      KVRMemMgr_Free(KVRMEMPOOL_VNCENCODE, c->buffer);
      c->buffer = grown;
      c->allocated = size;
      c->allocations++;
   }
   c->receive(c->receiveContext, c->buffer + c->filled, n, c->allocated - c->filled);
   return KVNC_STATUS_SUCCESS;
}


/* Runs readers while their bytes are there. */
KVNCStatus
RunReaders(KVNCReadChannel *c)
{
   for (;;) {
      uint32 present = c->filled - c->consumed;
      if (c->needed > present) {
         if (c->consumed > 0) {
            if (present > 0) {
               memmove(c->buffer, c->buffer + c->consumed, present);
            }
            c->consumed = 0;
            c->filled = present;
         }
         /* Waiting for the socket gives the thread back anyway. */
         c->paused = FALSE;
         return Request(c, c->needed - present);
      }
      if (c->paused) {
         return KVNC_STATUS_SUCCESS;
      }

      VERIFY(c->reader != NULL);
      c->consumption = c->needed;
      KVNCStatus status = c->reader(c->readerContext, c->buffer + c->consumed, c->needed);
      if (status != KVNC_STATUS_SUCCESS) {
         c->consumption = 0;
         return status;
      }

      uint64 consumed = (uint64)c->consumed + c->consumption;
      c->consumption = 0;
      if (consumed > 0xFFFFFFFFull) {
         c->consumed = 0xFFFFFFFF;
         Log_Warning("KVNCReadChannel: ReadChannel request is too large.\n");
         return KVNC_STATUS_INTERNAL;
      }
      c->consumed = (uint32)consumed;
      VERIFY(c->consumed <= c->filled);
   }
}

} // namespace


KVNCReadChannel *
KVNCReadChannel_Create(uint32 maxSize, KVNCReceiveFunc receive, void *receiveContext,
                       void *readerContext)
{
   KVNCReadChannel *c = AllocRecord();
   if (c == NULL) {
      return NULL;
   }
   /* Two thirds of the request, so that doubling stays well inside 32 bits. */
   c->maxSize = maxSize == 0 ? KVNC_READ_CHANNEL_MAX_SIZE
                             : std::min(maxSize, LARGEST_REQUESTED_MAX) / 3 * 2;
   c->startSize = c->maxSize;
   while (c->startSize > START_SIZE_LIMIT) {
      c->startSize >>= 1;
   }
   c->receive = receive;
   c->receiveContext = receiveContext;
   c->readerContext = readerContext;
   return c;
}


KVNCReadChannel *
KVNCReadChannel_CreateFixed(uint8 *buffer, uint32 length, void *readerContext)
{
   KVNCReadChannel *c = AllocRecord();
   if (c == NULL) {
      return NULL;
   }
   c->buffer = buffer;
   c->allocated = length;
   c->startSize = length;
   c->maxSize = length;
   c->filled = length;
   c->readerContext = readerContext;
   return c;
}


void
KVNCReadChannel_Destroy(KVNCReadChannel *c)
{
   if (c == NULL) {
      return;
   }
   KVRMemMgr_Free(KVRMEMPOOL_VNCENCODE, c->buffer);
   KVRMemMgr_Free(KVRMEMPOOL_VNCCOMMON, c);
}


void
KVNCReadChannel_DestroyFixed(KVNCReadChannel *c)
{
   if (c == NULL) {
      return;
   }
   free(c->buffer);
   KVRMemMgr_Free(KVRMEMPOOL_VNCCOMMON, c);
}


void
KVNCReadChannel_ReadNext(KVNCReadChannel *c, uint32 n, KVNCReadFunc reader)
{
   c->needed = n;
   c->reader = reader;
}


void
KVNCReadChannel_ReadAgain(KVNCReadChannel *c, uint32 n, KVNCReadFunc reader)
{
   c->consumption = 0;
   c->needed = n;
   c->reader = reader;
}


void
KVNCReadChannel_Unconsume(KVNCReadChannel *c, uint32 k)
{
   VERIFY(k <= c->consumption);
   c->consumption -= k;
}


uint8 *
KVNCReadChannel_SpanTail(KVNCReadChannel *c, uint32 k)
{
   VERIFY(k <= c->consumption);
   return c->buffer + c->consumed + (c->consumption - k);
}


KVNCStatus
KVNCReadChannel_BytesArrived(KVNCReadChannel *c, uint32 n)
{
   VERIFY((uint64)c->filled + n <= c->allocated);
   c->filled += n;
   VERIFY(c->consumed <= c->filled);
   return RunReaders(c);
}


KVNCStatus
KVNCReadChannel_Start(KVNCReadChannel *c)
{
   return RunReaders(c);
}


void
KVNCReadChannel_Pause(KVNCReadChannel *c)
{
   c->paused = TRUE;
}


Bool
KVNCReadChannel_IsPaused(const KVNCReadChannel *c)
{
   return c->paused;
}


KVNCStatus
KVNCReadChannel_Resume(KVNCReadChannel *c)
{
   if (!c->paused) {
      return KVNC_STATUS_SUCCESS;
   }
   c->paused = FALSE;
   return RunReaders(c);
}
