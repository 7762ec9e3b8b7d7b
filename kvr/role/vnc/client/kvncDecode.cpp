/*
 * kvncDecode.cpp --
 *
 *    The decoder's life, its reader wrappers, the framebuffer mode, and
 *    the server-to-client messages after ServerInit: FramebufferUpdate
 *    with its rectangles, SetColorMapEntries, Bell, ServerCutText and the
 *    product's extension messages (type 127).
 *
 *    Every size that comes from the server is checked against the target
 *    before any payload is asked for, and products of server numbers are
 *    computed in 64 bits: a rectangle that leaves the framebuffer or a
 *    payload length that cannot be buffered ends the connection with
 *    status 5, never with a write outside a buffer.
 *
 *    The work of an update stays within the bytes it brings and the
 *    pixels it draws, since the thread that decodes also serves the user
 *    interface: size changes of one update take effect once, before what
 *    needs them, and a server that keeps the framebuffer changing within
 *    one update is refused.
 */

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

#include <algorithm>

#include "kvncClock.h"
#include "kvncDecodeInt.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "raster.h"
#include "rasterCursor.h"
#include "vm_assert.h"

namespace {

uint32 nextDecoderId;

/* The read channel's largest request, and the largest message it takes. */
constexpr uint32 MAIN_CHANNEL_MAX = 0x7FFFFFFE;
constexpr uint32 AUX_CHANNEL_MAX = 0x20000;
constexpr uint32 AUX_FIRST_READ = 36;
constexpr uint32 LARGEST_READ = 0x7FFFFFFE;
constexpr uint64 LARGEST_FRAMEBUFFER = 0x40000000;
constexpr uint32 CUT_TEXT_MAX = 0xFFFF8;
constexpr uint32 RECT_HEADER = 12;
/* Work counted for every rectangle beside its pixels: its header, dispatch and report. */
constexpr uint64 RECT_WORK = 64;
/*
 * Size changes that may take effect in one update. A run of them takes
 * effect once; a server that puts other rectangles between more of them
 * than this is refused, since each costs a framebuffer and the screens'
 * surfaces.
 */
constexpr uint32 MODES_PER_UPDATE = 4;

constexpr uint8 MSG_FRAMEBUFFER_UPDATE = 0;
constexpr uint8 MSG_COLOR_MAP = 1;
constexpr uint8 MSG_BELL = 2;
constexpr uint8 MSG_CUT_TEXT = 3;
constexpr uint8 MSG_TSW = 127;

/* Sub-types of the product's server messages. */
constexpr uint8 TSW_SERVER_CAPS = 0;
constexpr uint8 TSW_MOUSE_MODE = 1;
constexpr uint8 TSW_AUDIO_DATA = 3;
constexpr uint8 TSW_CURSOR_CACHE = 5;
constexpr uint8 TSW_AUDIO_MIXER = 8;
constexpr uint8 TSW_AUDIO_INCREMENTAL = 9;
constexpr uint8 TSW_UNIFIED_CAPS = 10;
constexpr uint8 TSW_PING = 200;

/* Server capability bits. */
constexpr uint32 CAP_TSW_POINTER = 0x1;
constexpr uint32 CAP_TSW_KEY = 0x2;
constexpr uint32 CAP_TSW_POINTER2 = 0x4;
constexpr uint32 CAP_CLIENT_CAPS = 0x8;
constexpr uint32 CAP_MOUSE_MODE = 0x10;
constexpr uint32 CAP_UPDATE_ACK = 0x20;
constexpr uint32 CAP_RESOLUTION = 0x80;
constexpr uint32 CAP_AUDIO_ACK = 0x400;
constexpr uint32 CAP_MULTIMON = 0x1000;
constexpr uint32 CAP_UPDATE_CACHE = 0x2000;
constexpr uint32 CAP_AV_SYNC = 0x100000;

/* Client capability bits beside the audio codec's. */
constexpr uint32 CLIENT_CAP_AUDIO_ACK = 0x1000;
constexpr uint32 CLIENT_CAP_FIXED = 0x2080001;
constexpr uint32 CLIENT_CAP_CURSOR_CACHE = 0x2000;

/* Unified capability ids. */
constexpr uint32 UCAP_SERVER_CAPS = 1;
constexpr uint32 UCAP_CLIENT_CAPS = 2;
constexpr uint32 UCAP_MAX_CURSOR_SIZE = 200;
constexpr uint32 UCAP_MAX_CURSOR_BYTES = 201;
constexpr uint32 UCAP_PING = 202;
constexpr uint32 UCAP_PING_ENABLE = 203;


/* The channel's reader: the decoder's current reader, while the status is 1. */
KVNCStatus
RunReader(void *readerContext, uint8 *data, uint32 n)
{
   KVNCDecode *d = (KVNCDecode *)readerContext;
   if (d->status != KVNC_STATUS_SUCCESS) {
      return d->status;
   }
   if (d->replay.fixed != NULL && d->channel == d->mainChannel) {
      /* A replayed update goes on at the next turn: what follows waits for it. */
      KVNCReadChannel_ReadAgain(d->mainChannel, n, RunReader);
      KVNCReadChannel_Pause(d->mainChannel);
      return KVNC_STATUS_SUCCESS;
   }
   return d->next(d, data, n);
}


uint32
BytesPerPixel(const KVNCDecode *d)
{
   return d->mode.bitsPerPixel / 8;
}


/* Whether a rectangle lies inside the current target. */
bool
InsideTarget(const KVNCDecode *d, uint32 x, uint32 y, uint32 w, uint32 h)
{
   return (uint64)x + w <= d->target->width && (uint64)y + h <= d->target->height;
}


void
ReportUpdate(KVNCDecode *d, const KVNCRectHeader &r)
{
   if (d->target != &d->framebuffer) {
      return;
   }
   d->replayUpdatedRect = TRUE;
   if (d->cb.updateRect != NULL) {
      d->cb.updateRect(d->ctx, r.x, r.y, r.width, r.height);
   }
}


KVNCStatus ReadRectHeader(KVNCDecode *d, uint8 *data, uint32 n);
KVNCStatus MakeMode(KVNCDecode *d, const KVNCMode &base, uint32 width, uint32 height,
                    const KVNCPixelFormat *pixelFormat, KVNCMode *out);
KVNCStatus UseMode(KVNCDecode *d, const KVNCMode &mode, const KVNCScreen *screens,
                   uint16 screenCount);


bool
IsSizeChange(int32 encoding)
{
   return encoding == KVNC_ENCODING_DESKTOPSIZE || encoding == KVNC_ENCODING_MODECHANGE ||
          encoding == KVNC_ENCODING_TOPOLOGYCHANGE;
}


/*
 * A size change rectangle: checked against the mode an earlier one of the
 * same update asked for, and kept until the update needs it.
 */
KVNCStatus
QueueMode(KVNCDecode *d, const KVNCPixelFormat *pixelFormat, const KVNCScreen *screens,
          uint16 screenCount)
{
   KVNCPendingMode &p = d->pendingMode;
   KVNCMode mode;
   KVNCStatus status = MakeMode(d, p.set ? p.mode : d->mode, d->rect.width, d->rect.height,
                                pixelFormat, &mode);
   if (status != KVNC_STATUS_SUCCESS) {
      return status;
   }
   p.set = TRUE;
   p.mode = mode;
   memcpy(p.screens, screens, sizeof *screens * screenCount);
   p.screenCount = screenCount;
   return KVNC_STATUS_SUCCESS;
}


/* The size change the update asked for takes effect, before what needs it. */
KVNCStatus
ApplyQueuedMode(KVNCDecode *d)
{
   KVNCPendingMode &p = d->pendingMode;
   if (!p.set) {
      return KVNC_STATUS_SUCCESS;
   }
   p.set = FALSE;
   if (++p.applied > MODES_PER_UPDATE) {
      Log_Warning("KVNCDecode: The server changed the framebuffer size too often in one "
                  "update.\n");
      return KVNC_PROTOCOL_ERROR(d);
   }
   if (d->cb.preModeChange != NULL) {
      d->cb.preModeChange(d);
   }
   return UseMode(d, p.mode, p.screens, p.screenCount);
}


/* The update is decoded: tell the user and answer the server. */
KVNCStatus
UpdateFinished(KVNCDecode *d)
{
   KVNCStatus status = ApplyQueuedMode(d);
   if (status != KVNC_STATUS_SUCCESS) {
      return status;
   }
   if (d->cb.updateDone != NULL) {
      d->cb.updateDone(d, 0, d->ctx);
   }
   d->decodeFinished = KVNCDecodeNow();
   KVNCDecodeReadNext(d, 1, KVNCDecodeReadMessage);
   if (d->replaying) {
      return KVNC_STATUS_SUCCESS;
   }
   if (d->yieldBetweenUpdates) {
      /* Updates already buffered wait until the user resumes. */
      KVNCReadChannel_Pause(d->mainChannel);
   }
   return KVNCDecodeBackend_AnswerUpdate(d, d->decodeFinished - d->decodeStarted);
}


/* Whether rectangle work is bounded per turn now. */
bool
Slicing(const KVNCDecode *d)
{
   return d->sliceBytes != 0;
}


/* After a rectangle: the next one, or the end of the update. */
KVNCStatus
NextRect(KVNCDecode *d)
{
   if (d->status != KVNC_STATUS_SUCCESS) {
      return d->status;
   }
   d->sliceWork += RECT_WORK;
   if (--d->rectsLeft == 0) {
      return UpdateFinished(d);
   }
   KVNCDecodeReadNext(d, RECT_HEADER, ReadRectHeader);
   if (Slicing(d) && d->sliceWork >= d->sliceBytes) {
      /* This turn's share is done: the next rectangle waits for the next turn. */
      KVNCReadChannel_Pause(d->channel);
   }
   return KVNC_STATUS_SUCCESS;
}


/*
 * Bytes of output the current rectangle may produce in this turn, of the
 * left bytes still to come at work units each: all of them when the
 * whole rectangle's work fits one turn or nothing is bounded, else what
 * fits the rest of the turn's share, at least one unit.
 */
uint64
BandShare(KVNCDecode *d, uint64 left, uint64 total, uint64 unitWork)
{
   unitWork = std::max<uint64>(unitWork, 1);
   if (left == 0) {
      return 0;
   }
   if (!Slicing(d) || (!d->band.active && total * unitWork <= d->sliceBytes)) {
      return left;
   }
   uint64 room = d->sliceBytes > d->sliceWork ? d->sliceBytes - d->sliceWork : 0;
   return std::clamp<uint64>(room / unitWork, 1, left);
}


/*
 * The rest of a banded rectangle waits for the next turn: its reader gets
 * its bytes again then. A finished banded rectangle ends its turn, so
 * that a frame sees it whole before the next one starts.
 */
void
BandWaits(KVNCDecode *d, uint32 n, KVNCDecodeReader reader)
{
   d->band.active = TRUE;
   KVNCDecodeReadAgain(d, n, reader);
   KVNCReadChannel_Pause(d->channel);
}


void
BandFinished(KVNCDecode *d)
{
   if (d->band.active) {
      d->sliceWork = std::max(d->sliceWork, d->sliceBytes);
   }
   d->band = {};
}


/* Rows of packed pixels into the target at the rectangle's place. */
void
CopyRows(KVNCDecode *d, const KVNCRectHeader &r, const uint8 *src)
{
   uint32 bpp = BytesPerPixel(d);
   Raster_CopyRect(d->target->pixels, d->target->stride, src, (uint32)r.width * bpp, bpp, 0,
                   0, r.x, r.y, r.width, r.height);
}


KVNCStatus
ReadRaw(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   CopyRows(d, d->rect, data + RECT_HEADER);
   d->sliceWork += 2ull * d->rect.width * d->rect.height * BytesPerPixel(d);
   ReportUpdate(d, d->rect);
   return NextRect(d);
}


void
CopyBand(KVNCDecode *d, const uint8 *data, uint32 first, uint32 rows)
{
   const KVNCRectHeader &r = d->rect;
   uint32 sx = KVNCGet16(data + 12);
   uint32 sy = KVNCGet16(data + 14);
   Raster_CopyRect(d->target->pixels, d->target->stride, d->target->pixels,
                   d->target->stride, BytesPerPixel(d), sx, sy + first, r.x, r.y + first,
                   r.width, rows);
}


KVNCStatus
ReadCopyRect(KVNCDecode *d, uint8 *data, uint32 n)
{
   const KVNCRectHeader &r = d->rect;
   uint32 sx = KVNCGet16(data + 12);
   uint32 sy = KVNCGet16(data + 14);
   if (!InsideTarget(d, sx, sy, r.width, r.height)) {
      return KVNC_PROTOCOL_ERROR(d);
   }
   /* A copy onto itself changes nothing. */
   if (sx != r.x || sy != r.y) {
      /*
       * Bands of a copy down are drawn from the bottom, as its rows are:
       * no source row is read after it was written.
       */
      uint64 rowWork = 2ull * r.width * BytesPerPixel(d);
      if (!KVNCDecodeDrawBands(d, data, n, ReadCopyRect, rowWork, sy < r.y, CopyBand)) {
         return KVNC_STATUS_SUCCESS;
      }
   }
   ReportUpdate(d, r);
   return NextRect(d);
}


KVNCStatus
InflateError(KVNCDecode *d, int code)
{
   Log_Warning("KVNCDecode: Error inflating zlibRect: (%d) %s (avail_in=%d, avail_out=%d)\n",
               code, d->zstream.msg != NULL ? d->zstream.msg : "", (int)d->zstream.avail_in,
               (int)d->zstream.avail_out);
   return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
}


KVNCStatus
ReadZlibBody(KVNCDecode *d, uint8 *data, uint32 n)
{
   const KVNCRectHeader &r = d->rect;
   uint32 length = n - 16;
   uint64 rowBytes = (uint64)r.width * BytesPerPixel(d);
   uint64 raw = rowBytes * r.height;

   if (raw > 0xFFFFFFFFull) {
      return KVNC_PROTOCOL_ERROR(d);
   }
   if (raw == 0 && length == 0) {
      return NextRect(d);
   }
   /*
    * A rectangle whose rows lie back to back in the target (as wide as the
    * framebuffer) is inflated straight into it. Any other is inflated into
    * the scratch buffer and copied: inflating row by row would leave
    * zlib's fast loop at the end of every row, which costs more than the copy.
    */
   size_t stride = d->target->stride;
   uint8 *direct = raw != 0 && stride == rowBytes ? d->target->pixels + (size_t)r.y * stride
                                                  : NULL;
   KVNCBand &band = d->band;
   if (!band.active && direct == NULL && raw > d->zlibBufferSize) {
      uint8 *grown = (uint8 *)KVRMemMgr_Alloc(KVRMEMPOOL_REMOTEKVR, raw);
      if (grown == NULL) {
         return KVNCDecodeFail(d, KVNC_STATUS_NO_MEMORY);
      }
      KVRMemMgr_Free(KVRMEMPOOL_REMOTEKVR, d->zlibBuffer);
      d->zlibBuffer = grown;
      d->zlibBufferSize = (uint32)raw;
   }
   /*
    * A large rectangle is inflated a share a turn, its finished rows
    * copied out as they come; the stream keeps its state between turns.
    * Inflating counts its output twice (it reads back what it repeats),
    * a copy what it reads and writes.
    */
   uint64 unitWork = direct != NULL ? 2 : 4;
   uint64 share = BandShare(d, raw - band.done, raw, unitWork);
   d->zstream.next_in = data + 16 + band.input;
   d->zstream.avail_in = length - band.input;
   d->zstream.next_out = (direct != NULL ? direct : d->zlibBuffer) + band.done;
   d->zstream.avail_out = (uInt)share;
   int code = inflate(&d->zstream, Z_SYNC_FLUSH);
   band.input = length - d->zstream.avail_in;
   band.done += share - d->zstream.avail_out;
   d->sliceWork += (share - d->zstream.avail_out) * unitWork;
   bool last = band.done == raw;
   if ((code != Z_OK && code != Z_STREAM_END) || d->zstream.avail_out != 0 ||
       (last && d->zstream.avail_in != 0) || (!last && code == Z_STREAM_END)) {
      band = {};
      return InflateError(d, code);
   }
   if (direct == NULL && rowBytes != 0) {
      uint32 rows = (uint32)(band.done / rowBytes);
      KVNCRectHeader part = r;
      part.y = (uint16)(r.y + band.rowsCopied);
      part.height = (uint16)(rows - band.rowsCopied);
      CopyRows(d, part, d->zlibBuffer + band.rowsCopied * rowBytes);
      band.rowsCopied = rows;
   }
   if (!last) {
      BandWaits(d, n, ReadZlibBody);
      return KVNC_STATUS_SUCCESS;
   }
   BandFinished(d);
   if (code == Z_STREAM_END) {
      /* The server's stream ended with the rectangle; the next one starts a new stream. */
      inflateReset(&d->zstream);
   }
   ReportUpdate(d, r);
   return NextRect(d);
}


KVNCStatus
ReadZlibHeader(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   uint64 total = 16 + (uint64)KVNCGet32(data + 12);
   if (!d->zlibInUse || total > LARGEST_READ) {
      return KVNC_PROTOCOL_ERROR(d);
   }
   KVNCDecodeReadAgain(d, (uint32)total, ReadZlibBody);
   return KVNC_STATUS_SUCCESS;
}


void
RopFillBand(KVNCDecode *d, const uint8 *data, uint32 first, uint32 rows)
{
   const KVNCRectHeader &r = d->rect;
   Raster_RopFillRect(d->target->pixels, d->target->stride, BytesPerPixel(d),
                      KVNCGet32(data + 12) | 0xFF000000u, KVNCGet32(data + 16), r.x,
                      r.y + first, r.width, rows);
}


KVNCStatus
ReadRopFill(KVNCDecode *d, uint8 *data, uint32 n)
{
   uint32 rop = KVNCGet32(data + 16);
   if (rop >= 16) {
      return KVNC_PROTOCOL_ERROR(d);
   }
   const KVNCRectHeader &r = d->rect;
   /* Counted as read and written, as most operations read what they replace. */
   if (!KVNCDecodeDrawBands(d, data, n, ReadRopFill, 2ull * r.width * BytesPerPixel(d), false,
                            RopFillBand)) {
      return KVNC_STATUS_SUCCESS;
   }
   ReportUpdate(d, r);
   return NextRect(d);
}


KVNCStatus
ReadDesktopSize(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)data;
   (void)n;
   KVNCScreen screen = { 0, 0, d->rect.width, d->rect.height, 0 };
   KVNCStatus status = QueueMode(d, NULL, &screen, 1);
   return status == KVNC_STATUS_SUCCESS ? NextRect(d) : status;
}


KVNCStatus
ReadModeChange(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   KVNCPixelFormat pf;
   memcpy(&pf, data + 12, sizeof pf);
   KVNCScreen screen = { 0, 0, d->rect.width, d->rect.height, 0 };
   KVNCStatus status = QueueMode(d, &pf, &screen, 1);
   return status == KVNC_STATUS_SUCCESS ? NextRect(d) : status;
}


KVNCStatus
ReadTopologyBody(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   KVNCPixelFormat pf;
   KVNCScreen screens[KVNC_MAX_SCREENS];
   uint16 count = KVNCGet16(data + 28);

   memcpy(&pf, data + 12, sizeof pf);
   for (uint16 i = 0; i < count; i++) {
      const uint8 *s = data + 30 + 20 * i;
      screens[i] = { (int32)KVNCGet32(s), (int32)KVNCGet32(s + 4), KVNCGet32(s + 8),
                     KVNCGet32(s + 12), KVNCGet32(s + 16) };
   }
   KVNCStatus status = QueueMode(d, &pf, screens, count);
   return status == KVNC_STATUS_SUCCESS ? NextRect(d) : status;
}


KVNCStatus
ReadTopologyHeader(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   uint16 count = KVNCGet16(data + 28);
   if (count > KVNC_MAX_SCREENS) {
      Log_Warning("KVNCDecode: The server's topology has too many screens.\n");
      return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   KVNCDecodeReadAgain(d, 30 + 20 * (uint32)count, ReadTopologyBody);
   return KVNC_STATUS_SUCCESS;
}


KVNCStatus
ReadTypematic(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   uint32 period = KVNCGet32(data + 14);
   uint32 delay = KVNCGet32(data + 18);
   if (d->cb.typematic != NULL) {
      d->cb.typematic(d->ctx, delay, period);
   }
   return NextRect(d);
}


KVNCStatus
ReadLedState(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   if (d->cb.ledState != NULL) {
      d->cb.ledState(d->ctx, KVNCGet32(data + 12));
   }
   return NextRect(d);
}


KVNCStatus
ReadFrameStamp(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   uint64 stamp = 0;
   for (int i = 7; i >= 0; i--) {
      stamp = stamp << 8 | data[12 + i];
   }
   if (d->cb.frameStamp != NULL) {
      d->cb.frameStamp(d->ctx, stamp);
   }
   return NextRect(d);
}


/* How a rectangle's bytes are read: its header size and its reader. */
struct RectRow {
   int32 encoding;
   uint32 size;            /* bytes from the rectangle header's first byte */
   KVNCDecodeReader reader;
   bool bounded;           /* must lie inside the target */
};

constexpr RectRow rectRows[] = {
   { KVNC_ENCODING_COPYRECT, 16, ReadCopyRect, true },
   { KVNC_ENCODING_ZLIB, 16, ReadZlibHeader, true },
   { KVNC_ENCODING_TIGHTPNG, 16, KVNCDecodeTightRect_Start, false },
   { KVNC_ENCODING_JPEG, 16, KVNCDecodeTightRect_Start, false },
   { KVNC_ENCODING_CURSOR, 12, KVNCDecodeReadCursor, false },
   { -240 /* XCursor */, 18, KVNCDecodeReadXCursor, false },
   { -314 /* CursorWithAlpha */, 16, KVNCDecodeReadCursorWithAlpha, false },
   { KVNC_ENCODING_DEFINECURSOR, 14, KVNCDecodeReadDefineCursor, false },
   { KVNC_ENCODING_CURSORSTATE, 14, KVNCDecodeReadCursorState, false },
   { KVNC_ENCODING_CURSORPOSITION, 12, KVNCDecodeReadCursorPosition, false },
   { KVNC_ENCODING_PNGCURSOR, 20, KVNCDecodeReadPngCursor, false },
   { KVNC_ENCODING_DESKTOPSIZE, 12, ReadDesktopSize, false },
   { KVNC_ENCODING_MODECHANGE, 28, ReadModeChange, false },
   { KVNC_ENCODING_TOPOLOGYCHANGE, 30, ReadTopologyHeader, false },
   { KVNC_ENCODING_ROPFILL, 20, ReadRopFill, true },
   { KVNC_ENCODING_UPDATECACHE, 17, KVNCDecodeUpdateCache_Read, false },
   { KVNC_ENCODING_TYPEMATICINFO, 22, ReadTypematic, false },
   { KVNC_ENCODING_LEDSTATE, 16, ReadLedState, false },
   { KVNC_ENCODING_TSWFRAMESTAMP, 20, ReadFrameStamp, false },
};


KVNCStatus
ReadRectHeader(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   KVNCRectHeader &r = d->rect;
   r.x = KVNCGet16(data);
   r.y = KVNCGet16(data + 2);
   r.width = KVNCGet16(data + 4);
   r.height = KVNCGet16(data + 6);
   r.encoding = (int32)KVNCGet32(data + 8);
   KVNCDecodeStats_Count(&d->stats, r.encoding, r.width, r.height);

   if (!IsSizeChange(r.encoding)) {
      KVNCStatus status = ApplyQueuedMode(d);
      if (status != KVNC_STATUS_SUCCESS) {
         return status;
      }
   }
   if (r.encoding == KVNC_ENCODING_RAW) {
      if (!InsideTarget(d, r.x, r.y, r.width, r.height)) {
         return KVNC_PROTOCOL_ERROR(d);
      }
      uint64 count = (uint64)r.width * r.height * BytesPerPixel(d);
      if (count > 0xFFFFFFFFull || RECT_HEADER + count > LARGEST_READ) {
         Log_Warning("KVNCDecode: Raw rect is too large.\n");
         return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
      }
      KVNCDecodeReadAgain(d, RECT_HEADER + (uint32)count, ReadRaw);
      return KVNC_STATUS_SUCCESS;
   }
   for (const RectRow &row : rectRows) {
      if (row.encoding == r.encoding) {
         if (row.bounded && !InsideTarget(d, r.x, r.y, r.width, r.height)) {
            return KVNC_PROTOCOL_ERROR(d);
         }
         KVNCDecodeReadAgain(d, row.size, row.reader);
         return KVNC_STATUS_SUCCESS;
      }
   }
   Log_Warning("KVNCDecode: Unsupported rectangle encoding %d (%s).\n", r.encoding,
               KVNCUtil_EncodingName(r.encoding));
   return KVNC_PROTOCOL_ERROR(d);
}


/* SetColorMapEntries. */

KVNCStatus
ReadColorMapBody(KVNCDecode *d, uint8 *data, uint32 n)
{
   uint32 first = KVNCGet16(data + 2);
   uint32 count = KVNCGet16(data + 4);
   if (n != 6 + 6 * count) {
      return KVNC_PROTOCOL_ERROR(d);
   }
   if (count > 0 && d->cb.colorMap != NULL) {
      uint16 *triplets = (uint16 *)malloc(sizeof(uint16) * 3 * count);
      if (triplets == NULL) {
         return KVNCDecodeFail(d, KVNC_STATUS_NO_MEMORY);
      }
      for (uint32 i = 0; i < 3 * count; i++) {
         triplets[i] = data[6 + 2 * i];   /* the most significant byte */
      }
      d->cb.colorMap(d->ctx, triplets, first, first + count);
      free(triplets);
   }
   KVNCDecodeReadNext(d, 1, KVNCDecodeReadMessage);
   return KVNC_STATUS_SUCCESS;
}


KVNCStatus
ReadColorMapHeader(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   KVNCDecodeReadAgain(d, 6 + 6 * (uint32)KVNCGet16(data + 4), ReadColorMapBody);
   return KVNC_STATUS_SUCCESS;
}


/* ServerCutText. */

KVNCStatus
ReadCutTextBody(KVNCDecode *d, uint8 *data, uint32 n)
{
   if (d->cb.cutText != NULL) {
      d->cb.cutText(d->ctx, data + 8, n - 8);
   }
   KVNCDecodeReadNext(d, 1, KVNCDecodeReadMessage);
   return KVNC_STATUS_SUCCESS;
}


KVNCStatus
ReadCutTextHeader(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   uint32 length = KVNCGet32(data + 4);
   if (length > CUT_TEXT_MAX) {
      Log_Warning("KVNCDecode: The server sent a CutText buffer that was too large.\n");
      return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   KVNCDecodeReadAgain(d, 8 + length, ReadCutTextBody);
   return KVNC_STATUS_SUCCESS;
}


/* The product's server messages. */

KVNCStatus
TSWDone(KVNCDecode *d)
{
   KVNCDecodeReadNext(d, 1, KVNCDecodeReadMessage);
   return KVNC_STATUS_SUCCESS;
}


KVNCStatus
ReadServerCaps(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   KVNCStatus status = KVNCDecodeApplyServerCaps(d, KVNCGet32(data + 4));
   return status == KVNC_STATUS_SUCCESS ? TSWDone(d) : status;
}


uint8
MouseHint(uint8 value)
{
   return value == 1 || value == 2 ? value : 0;
}


KVNCStatus
ReadMouseMode(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   if (d->cb.mouseMode != NULL) {
      d->cb.mouseMode(d->ctx, KVNCGet16(data + 6), MouseHint(data[4]), MouseHint(data[5]),
                      (uint8)(data[5] - 1));
   }
   return TSWDone(d);
}


/* The audio readers' view of this decoder, for one call. */
KVNCDecodeAudioLink
AudioLink(KVNCDecode *d)
{
   return { d, &d->audioCb, &d->audioState, d->scheduler, d->audioAck != 0 };
}


/* Runs one of the audio readers on a whole message, then the next message. */
template <KVNCStatus (*Reader)(const KVNCDecodeAudioLink *, const uint8 *, uint32)>
KVNCStatus
ReadAudio(KVNCDecode *d, uint8 *data, uint32 n)
{
   KVNCDecodeAudioLink link = AudioLink(d);
   KVNCStatus status = Reader(&link, data, n);
   if (status != KVNC_STATUS_SUCCESS) {
      return KVNCDecodeFail(d, status);
   }
   return TSWDone(d);
}


/* An audio data message's header: its length counts the header alone. */
KVNCStatus
ReadAudioDataHeader(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   uint32 total = KVNCDecodeAudio_DataMessageSize(data);
   if (total > LARGEST_READ) {
      return KVNC_PROTOCOL_ERROR(d);
   }
   KVNCDecodeReadAgain(d, total, ReadAudio<KVNCDecodeAudioData>);
   return KVNC_STATUS_SUCCESS;
}


/* What the audio readers call: the user's slots with its context. */
void
AudioDataToUser(KVNCDecode *d, uint8 *pcm, uint32 bytes, uint32 sampleRate, uint32 sampleSize,
                uint32 containerSize, uint32 channels, uint32 flags, uint64 tsMicros)
{
   if (d->cb.audioData != NULL) {
      d->cb.audioData(d->ctx, pcm, bytes, sampleRate, sampleSize, containerSize, channels,
                      flags, tsMicros);
   }
}


void
AudioMixerToUser(KVNCDecode *d, uint32 channelId, uint32 type, uint32 data, uint32 data2)
{
   (void)data2;
   d->cb.audioMixer(d->ctx, channelId, type, data);
}


void
AudioSend(KVNCDecode *d, uint8 *buffer, uint32 length)
{
   KVNCDecodeSend(d, buffer, length);
}


/* What the scheduler calls: the user's slots with its context, and the replay. */
void
SchedulerNotify(KVNCDecode *d)
{
   if (d->cb.schedulerNotify != NULL) {
      d->cb.schedulerNotify(d->ctx);
   }
}


void
SchedulerPreModeChange(KVNCDecode *d)
{
   if (d->cb.preModeChange != NULL) {
      d->cb.preModeChange(d);
   }
}


Bool
SchedulerAddTimer(KVNCDecode *d, uint32 periodUs)
{
   return d->cb.addTimer != NULL && d->cb.addTimer(d->ctx, periodUs);
}


void
SchedulerRemoveTimer(KVNCDecode *d)
{
   if (d->cb.removeTimer != NULL) {
      d->cb.removeTimer(d->ctx);
   }
}


void
SchedulerQueueState(KVNCDecode *d, uint32 *queued, uint32 *capacity)
{
   *queued = 0;
   *capacity = 0;
   if (d->cb.audioQueueState != NULL) {
      d->cb.audioQueueState(d->ctx, queued, capacity);
   }
}


void
SchedulerAnswer(KVNCDecode *d, double seconds)
{
   KVNCStatus status = KVNCDecodeBackend_AnswerUpdate(d, seconds);
   if (status != KVNC_STATUS_SUCCESS && d->status == KVNC_STATUS_SUCCESS) {
      KVNCDecodeFail(d, status);
   }
}


constexpr KVNCDecodeSchedulerCallbacks schedulerCallbacks = {
   AudioDataToUser,     SchedulerNotify,   SchedulerPreModeChange,
   SchedulerAddTimer,   SchedulerRemoveTimer, SchedulerQueueState,
   KVNCDecodeBackend_ReplayUpdate, SchedulerAnswer,
};


/*
 * With updates queued, a message of the server that must take effect
 * after them is appended to the last one; one that does not fit flushes
 * the queue and is read again from its type byte.
 */
KVNCStatus
ReadAppended(KVNCDecode *d, uint8 *data, uint32 n)
{
   if (KVNCDecodeScheduler_Append(d->scheduler, data, n)) {
      return TSWDone(d);
   }
   KVNCDecodeScheduler_Flush(d->scheduler);
   KVNCDecodeReadAgain(d, 1, KVNCDecodeReadMessage);
   return d->status;
}


/* Whether a message waits behind the queued updates; it is then appended. */
bool
AppendToQueuedUpdates(KVNCDecode *d, uint8 subtype, uint32 length)
{
   static const char fn[] = "KVNCDecodeReadTSWSrvMessageHeader";

   if (d->scheduler == NULL || d->replaying || KVNCDecodeScheduler_IsEmpty(d->scheduler) ||
       (subtype != TSW_SERVER_CAPS && subtype != TSW_UNIFIED_CAPS &&
        subtype != TSW_CURSOR_CACHE)) {
      return false;
   }
   if (subtype != TSW_CURSOR_CACHE) {
      Log_Info("%s: drain scheduler for msg %d\n", fn, subtype);
      KVNCDecodeScheduler_Drain(d->scheduler);
   }
   if (KVNCDecodeScheduler_HasRoom(d->scheduler, length)) {
      KVNCDecodeReadAgain(d, length, ReadAppended);
      return true;
   }
   Log_Info("%s: flushing scheduler on full append buf, msg %d\n", fn, subtype);
   KVNCDecodeScheduler_Flush(d->scheduler);
   return false;
}


KVNCStatus
SendFirstUnifiedCaps(KVNCDecode *d)
{
   if (d->unifiedCapsSent) {
      return KVNC_STATUS_SUCCESS;
   }
   d->unifiedCapsSent = TRUE;
   uint64 pingEnable = kvrConfig.RemoteDisplay_allowTSWPing ? 1 : 0;
   KVNCStatus status = KVNCDecodeBackend_SendUnifiedCap(d, UCAP_MAX_CURSOR_SIZE,
                                                        d->config.maxCursorSize);
   if (status == KVNC_STATUS_SUCCESS) {
      status = KVNCDecodeBackend_SendUnifiedCap(d, UCAP_MAX_CURSOR_BYTES,
                                                d->config.maxCursorBytes);
   }
   if (status == KVNC_STATUS_SUCCESS) {
      status = KVNCDecodeBackend_SendUnifiedCap(d, UCAP_PING_ENABLE, pingEnable);
      d->pingEnableSent = pingEnable;
   }
   return status;
}


KVNCStatus
ReadUnifiedCaps(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   uint32 id = KVNCGet32(data + 4);
   uint64 value = KVNCGet64(data + 8);
   KVNCStatus status = KVNC_STATUS_SUCCESS;

   d->unifiedCaps = TRUE;
   if (id == UCAP_SERVER_CAPS) {
      status = KVNCDecodeApplyServerCaps(d, (uint32)value);
   } else if (id == UCAP_PING) {
      d->pingCap = value;
      if ((value & 1) != 0 && kvrConfig.RemoteDisplay_allowTSWPing) {
         d->pingsEnabled = TRUE;
      }
   }
   if (status == KVNC_STATUS_SUCCESS) {
      status = SendFirstUnifiedCaps(d);
   }
   return status == KVNC_STATUS_SUCCESS ? TSWDone(d) : status;
}


KVNCStatus
ReadPing(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   if ((d->pingEnableSent & 1) == 0) {
      Log_Warning("KVNCDecode: TSWPing not enabled\n");
      return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   uint8 type = data[4];
   if (type == 0) {
      KVNCStatus status = KVNCDecodeBackend_SendPing(d, 1, KVNCGet32(data + 5));
      if (status != KVNC_STATUS_SUCCESS) {
         return status;
      }
   } else if (type != 1) {
      Log_Warning("KVNCDecode: Unknown TSWPing type=%d\n", type);
      return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   return TSWDone(d);
}


struct TSWRow {
   uint8 subtype;
   uint32 minimum;
   KVNCDecodeReader reader;
};

constexpr TSWRow tswRows[] = {
   { TSW_SERVER_CAPS, 8, ReadServerCaps },
   { TSW_MOUSE_MODE, 8, ReadMouseMode },
   { TSW_AUDIO_DATA, 36, NULL },
   { TSW_CURSOR_CACHE, 13, KVNCDecodeReadCursorCache },
   { TSW_AUDIO_MIXER, 20, ReadAudio<KVNCDecodeAudioMixer> },
   { TSW_AUDIO_INCREMENTAL, 4, ReadAudio<KVNCDecodeAudioIncremental> },
   { TSW_UNIFIED_CAPS, 16, ReadUnifiedCaps },
   { TSW_PING, 9, ReadPing },
};


KVNCStatus
ReadTSWHeader(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   uint8 subtype = data[1];
   uint32 length = KVNCGet16(data + 2);

   for (const TSWRow &row : tswRows) {
      if (row.subtype != subtype) {
         continue;
      }
      if (length < row.minimum) {
         return KVNC_PROTOCOL_ERROR(d);
      }
      if (AppendToQueuedUpdates(d, subtype, length)) {
         return KVNC_STATUS_SUCCESS;
      }
      if (d->status != KVNC_STATUS_SUCCESS) {
         return d->status;   /* a flushed update failed */
      }
      if (subtype == TSW_AUDIO_DATA) {
         KVNCDecodeReadAgain(d, 36, ReadAudioDataHeader);
      } else {
         KVNCDecodeReadAgain(d, length, row.reader);
      }
      return KVNC_STATUS_SUCCESS;
   }
   Log_Warning("KVNCDecode: Unsupported server message 127 sub-type %d (%s).\n", subtype,
               KVNCUtil_ServerSubtypeName(subtype));
   return KVNC_PROTOCOL_ERROR(d);
}

}  // namespace


KVNCStatus
KVNCDecodeRectDone(KVNCDecode *d)
{
   return NextRect(d);
}


void
KVNCDecodeCharge(KVNCDecode *d, uint64 bytes)
{
   d->sliceWork += bytes;
}


bool
KVNCDecodeDrawBands(KVNCDecode *d, uint8 *data, uint32 n, KVNCDecodeReader reader,
                    uint64 rowWork, bool bottomUp, KVNCDecodeBandDraw draw)
{
   return KVNCDecodeDrawRowBands(d, data, n, reader, d->rect.height, rowWork, bottomUp, draw);
}


bool
KVNCDecodeDrawRowBands(KVNCDecode *d, uint8 *data, uint32 n, KVNCDecodeReader reader,
                       uint32 rows, uint64 rowWork, bool bottomUp, KVNCDecodeBandDraw draw)
{
   uint32 done = (uint32)d->band.done;
   uint32 left = rows - done;
   uint32 k = (uint32)BandShare(d, left, rows, rowWork);
   if (k > 0) {
      draw(d, data, bottomUp ? left - k : done, k);
   }
   d->sliceWork += k * rowWork;
   if (k < left) {
      d->band.done = done + k;
      BandWaits(d, n, reader);
      return false;
   }
   BandFinished(d);
   return true;
}


KVNCStatus
KVNCDecodeReadUpdateHeader(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   d->target = &d->framebuffer;
   d->cacheOpenSlot = KVNC_UPDATE_CACHE_NO_SLOT;
   d->pendingMode.set = FALSE;
   d->pendingMode.applied = 0;
   d->rectsLeft = KVNCGet16(data + 2);
   if (d->rectsLeft == 0) {
      return UpdateFinished(d);
   }
   KVNCDecodeReadNext(d, RECT_HEADER, ReadRectHeader);
   return KVNC_STATUS_SUCCESS;
}


double
KVNCDecodeNow(void)
{
   return KVNCClock_Now();
}


namespace {

/* The state of the side that is not running changes places with the running one's. */
void
SwapReadState(KVNCDecode *d, KVNCReadState &o)
{
   std::swap(d->channel, o.channel);
   std::swap(d->next, o.next);
   std::swap(d->rect, o.rect);
   std::swap(d->rectsLeft, o.rectsLeft);
   std::swap(d->pendingMode, o.pendingMode);
   std::swap(d->target, o.target);
   std::swap(d->band, o.band);
   std::swap(d->cacheOpenSlot, o.cacheOpenSlot);
   std::swap(d->tightPng, o.tightPng);
   std::swap(d->tightControl, o.tightControl);
   std::swap(d->tightLengthBytes, o.tightLengthBytes);
   std::swap(d->tightLength, o.tightLength);
   std::swap(d->decodeStarted, o.decodeStarted);
   std::swap(d->decodeFinished, o.decodeFinished);
   std::swap(d->replaying, o.replaying);
   std::swap(d->replayUpdatedRect, o.replayUpdatedRect);
}


/*
 * After a turn of the replay, its state in place: the main channel's
 * comes back, and the replay's is kept aside when it goes on at the next
 * turn, else its channel is freed and the result filled in.
 */
void
EndReplayTurn(KVNCDecode *d, KVNCStatus status, KVNCDecodeSchedulerReplay *result)
{
   KVNCReplay &r = d->replay;
   if (status == KVNC_STATUS_SUCCESS && d->status == KVNC_STATUS_SUCCESS &&
       KVNCReadChannel_IsPaused(d->channel)) {
      r.spent += KVNCDecodeNow() - d->decodeStarted;
      SwapReadState(d, r.aside);
      result->unfinished = TRUE;
      return;
   }
   result->decodeSeconds = r.spent + std::max(0.0, d->decodeFinished - d->decodeStarted);
   result->updatedRect = d->replayUpdatedRect;
   SwapReadState(d, r.aside);
   KVNCReadChannel_DestroyFixed(r.fixed);
   r = {};
   if (status != KVNC_STATUS_SUCCESS && d->status == KVNC_STATUS_SUCCESS) {
      KVNCDecodeFail(d, status);
   }
}


/* The next turn of a replay that goes on; the scheduler hears when it ends. */
void
ContinueReplay(KVNCDecode *d)
{
   SwapReadState(d, d->replay.aside);
   d->decodeStarted = KVNCDecodeNow();
   KVNCDecodeSchedulerReplay result = {};
   EndReplayTurn(d, KVNCReadChannel_Resume(d->channel), &result);
   if (!result.unfinished && d->status == KVNC_STATUS_SUCCESS && d->scheduler != NULL) {
      KVNCDecodeScheduler_ReplayDone(d->scheduler, &result);
   }
}

}  // namespace


void
KVNCDecodeBackend_ReplayUpdate(KVNCDecode *d, uint8 *bytes, uint32 size,
                               KVNCDecodeSchedulerReplay *result)
{
   *result = {};
   if (d->status != KVNC_STATUS_SUCCESS || d->replaying) {
      free(bytes);
      return;
   }
   /* The scheduler hands on one update at a time. */
   VERIFY(d->replay.fixed == NULL);
   KVNCReadChannel *fixed = KVNCReadChannel_CreateFixed(bytes, size, d);
   if (fixed == NULL) {
      free(bytes);
      KVNCDecodeFail(d, KVNC_STATUS_NO_MEMORY);
      return;
   }

   /* The main channel may be inside an update of its own: its state is kept aside. */
   KVNCReplay &r = d->replay;
   r.fixed = fixed;
   r.spent = 0;
   r.aside = {};
   r.aside.channel = fixed;
   r.aside.target = &d->framebuffer;
   r.aside.cacheOpenSlot = KVNC_UPDATE_CACHE_NO_SLOT;
   r.aside.replaying = TRUE;
   r.aside.decodeStarted = r.aside.decodeFinished = KVNCDecodeNow();
   SwapReadState(d, r.aside);
   KVNCDecodeReadNext(d, 4, KVNCDecodeReadUpdateHeader);
   if (Slicing(d) && d->sliceWork >= d->sliceBytes) {
      /* This turn's share is spent (by the updates shown before it): it starts at the next. */
      KVNCReadChannel_Pause(fixed);
   }
   EndReplayTurn(d, KVNCReadChannel_Start(fixed), result);
}


bool
KVNCDecodeInsideTarget(const KVNCDecode *d, uint32 x, uint32 y, uint32 w, uint32 h)
{
   return InsideTarget(d, x, y, w, h);
}


void
KVNCDecodeReportRect(KVNCDecode *d, uint32 x, uint32 y, uint32 w, uint32 h)
{
   ReportUpdate(d, { (uint16)x, (uint16)y, (uint16)w, (uint16)h, 0 });
}


void
KVNCDecodeReadNext(KVNCDecode *d, uint32 n, KVNCDecodeReader reader)
{
   d->next = reader;
   KVNCReadChannel_ReadNext(d->channel, n, RunReader);
}


void
KVNCDecodeReadAgain(KVNCDecode *d, uint32 n, KVNCDecodeReader reader)
{
   d->next = reader;
   KVNCReadChannel_ReadAgain(d->channel, n, RunReader);
}


KVNCStatus
KVNCDecodeFail(KVNCDecode *d, KVNCStatus status)
{
   KVNCDecode_ReportStatus(d, status);
   return status;
}


KVNCStatus
KVNCDecodeProtocolError(KVNCDecode *d, const char *file, int line)
{
   const char *name = KVNCUtil_FileName(file);
   int len = (int)strcspn(name, ".");
   Log_Warning("KVNC Error: %.*s:%d: VNC Protocol Error\n", len, name, line);
   return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
}


void
KVNCDecodeSend(KVNCDecode *d, uint8 *buffer, uint32 length)
{
   if (d->cb.send != NULL) {
      d->cb.send(d->ctx, buffer, length);
   } else {
      free(buffer);
   }
}


KVNCStatus
KVNCDecodeServerInitDone(KVNCDecode *d)
{
   if (d->cb.serverInit != NULL) {
      d->cb.serverInit(d->ctx, d->serverInit, sizeof d->serverInit);
   }
   KVNCStatus status = KVNCDecodeBackend_SendEncodings(d);
   if (status == KVNC_STATUS_SUCCESS) {
      status = KVNCDecodeBackend_RequestUpdate(d, FALSE);
   }
   if (status != KVNC_STATUS_SUCCESS) {
      return KVNCDecodeFail(d, status);
   }
   KVNCDecodeReadNext(d, 1, KVNCDecodeReadMessage);
   return KVNC_STATUS_SUCCESS;
}


KVNCStatus
KVNCDecodeReadMessage(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   uint8 type = data[0];
   if (d->scheduler != NULL && !d->replaying && type != MSG_FRAMEBUFFER_UPDATE &&
       type != MSG_BELL && type != MSG_CUT_TEXT && type != MSG_TSW) {
      /* What it changes must follow the updates that came before it. */
      Log_Info("KVNCDecode: %s: flushing scheduler on msg %d\n", "KVNCDecodeReadMessage",
               type);
      KVNCDecodeScheduler_Flush(d->scheduler);
      if (d->status != KVNC_STATUS_SUCCESS) {
         return d->status;
      }
   }
   switch (type) {
   case MSG_FRAMEBUFFER_UPDATE:
      d->updateReceived = KVNCDecodeNow();
      KVNCDecodeReadAgain(d, 4, KVNCDecodeScanAhead);
      return KVNC_STATUS_SUCCESS;
   case MSG_COLOR_MAP:
      KVNCDecodeReadAgain(d, 6, ReadColorMapHeader);
      return KVNC_STATUS_SUCCESS;
   case MSG_BELL:
      KVNCDecodeReadNext(d, 1, KVNCDecodeReadMessage);
      return KVNC_STATUS_SUCCESS;
   case MSG_CUT_TEXT:
      KVNCDecodeReadAgain(d, 8, ReadCutTextHeader);
      return KVNC_STATUS_SUCCESS;
   case MSG_TSW:
      KVNCDecodeReadAgain(d, 4, ReadTSWHeader);
      return KVNC_STATUS_SUCCESS;
   default:
      Log_Warning("KVNCDecode: Unknown server message type %d.\n", data[0]);
      return KVNC_PROTOCOL_ERROR(d);
   }
}


KVNCStatus
KVNCDecodeSetMode(KVNCDecode *d, uint32 width, uint32 height,
                  const KVNCPixelFormat *pixelFormat, const KVNCScreen *screens,
                  uint16 screenCount)
{
   if (d->cb.preModeChange != NULL) {
      d->cb.preModeChange(d);
   }
   KVNCMode mode;
   KVNCStatus status = MakeMode(d, d->mode, width, height, pixelFormat, &mode);
   if (status != KVNC_STATUS_SUCCESS) {
      return status;
   }
   return UseMode(d, mode, screens, screenCount);
}


namespace {

/* The mode of width x height in the pixel format given, else in base's. */
KVNCStatus
MakeMode(KVNCDecode *d, const KVNCMode &base, uint32 width, uint32 height,
         const KVNCPixelFormat *pixelFormat, KVNCMode *out)
{
   KVNCMode mode = base;

   if (pixelFormat != NULL) {
      if (Log_IsLevelEnabled(LOG_LEVEL_WORD(LOG_MODULE_KVNC, LOG_LEVEL_DEBUG_01))) {
         Log_Info("KVNCDecode: KVNCDecodeSetMode\n");
         KVNCUtil_LogPixelFormat(pixelFormat);
      }
      if (!KVNCUtil_PixelFormatSupported(pixelFormat) ||
          !KVNCUtil_PixelFormatToMode(pixelFormat, &mode)) {
         return KVNC_PROTOCOL_ERROR(d);
      }
   }
   if (mode.bitsPerPixel == 0) {
      /* A size change before any pixel format was set. */
      return KVNC_PROTOCOL_ERROR(d);
   }
   mode.width = (uint16)width;
   mode.height = (uint16)height;
   uint64 rowBytes = (uint64)mode.width * mode.bitsPerPixel / 8;
   mode.stride = rowBytes + 31 > 0xFFFFFFFFull ? 0x20000000u
                                                : (uint32)((rowBytes + 31) & ~31ull);
   if ((uint64)mode.height * mode.stride > LARGEST_FRAMEBUFFER) {
      return KVNC_PROTOCOL_ERROR(d);
   }
   *out = mode;
   return KVNC_STATUS_SUCCESS;
}


/*
 * The framebuffer's pages come straight from the system, zeroed as it
 * hands them out and never cleared here: a size change costs what the
 * server drew before it, not the size. The mapping is kept while the
 * next size fits in it; its pages are given back, so that the next
 * mode too starts out zeroed.
 */
void
FreeFramebuffer(KVNCDecode *d)
{
   if (d->framebuffer.pixels != NULL) {
      munmap(d->framebuffer.pixels, d->framebufferMapped);
   }
   d->framebuffer = {};
   d->framebufferMapped = 0;
}


uint8 *
ZeroedFramebuffer(KVNCDecode *d, uint64 size)
{
   uint64 bytes = std::max<uint64>(size, 1);
   if (d->framebuffer.pixels != NULL && bytes <= d->framebufferMapped &&
       madvise(d->framebuffer.pixels, d->framebufferMapped, MADV_DONTNEED) == 0) {
      return d->framebuffer.pixels;
   }
   FreeFramebuffer(d);
   void *pixels = mmap(NULL, (size_t)bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
   if (pixels == MAP_FAILED) {
      return NULL;
   }
   d->framebufferMapped = bytes;
   return (uint8 *)pixels;
}


/* A zeroed framebuffer for a checked mode, and the user told. */
KVNCStatus
UseMode(KVNCDecode *d, const KVNCMode &mode, const KVNCScreen *screens, uint16 screenCount)
{
   uint64 size = (uint64)mode.height * mode.stride;

   /* Nothing of an earlier mode, or of the process, shows before the server paints. */
   uint8 *pixels = ZeroedFramebuffer(d, size);
   if (pixels == NULL) {
      Log_Warning("KVNCDecode: Can't allocate new framebuffer\n");
      return KVNCDecodeFail(d, KVNC_STATUS_NO_MEMORY);
   }
   d->mode = mode;
   d->framebuffer = { pixels, mode.stride, mode.width, mode.height, (uint32)size };
   d->target = &d->framebuffer;
   if (d->cb.modeChange != NULL) {
      d->cb.modeChange(d->ctx, &d->mode, screens, screenCount, pixels);
   }
   return KVNC_STATUS_SUCCESS;
}

}  // namespace


KVNCStatus
KVNCDecodeApplyServerCaps(KVNCDecode *d, uint32 bits)
{
   if (d->serverCapsReceived && bits == d->serverCaps) {
      return KVNC_STATUS_SUCCESS;
   }
   d->serverCapsReceived = TRUE;
   d->serverCaps = bits;

   const KVRConfig &c = kvrConfig;
   d->tswPointer = (bits & CAP_TSW_POINTER) != 0 && c.RemoteDisplay_allowTSWPointerEvent;
   d->tswKey = (bits & CAP_TSW_KEY) != 0 && c.RemoteDisplay_allowTSWKeyEvent;
   d->tswPointer2 = (bits & CAP_TSW_POINTER2) != 0 && c.RemoteDisplay_allowTSWPointerEvent2;
   if (d->tswPointer || d->tswPointer2) {
      d->serverControlsCursor = TRUE;
   }
   d->serverReportsMouseMode = (bits & CAP_MOUSE_MODE) != 0;
   d->updateAck = (bits & CAP_UPDATE_ACK) != 0 && c.RemoteDisplay_allowTSWUpdateAck;
   d->resolutionRequests = (bits & CAP_RESOLUTION) != 0;
   d->audioAck = (bits & CAP_AUDIO_ACK) != 0 && c.RemoteDisplay_allowTSWAudioAck;
   d->multimonRequests = (bits & CAP_MULTIMON) != 0;

   KVNCStatus status = KVNC_STATUS_SUCCESS;
   if ((bits & CAP_UPDATE_CACHE) != 0 &&
       !d->config.disabled[KVNCUtil_EncodingRow(KVNC_ENCODING_UPDATECACHE)]) {
      status = KVNCDecodeBackend_SendUpdateCacheInfo(d);
   }
   if (c.RemoteDisplay_disableAudioAndVideoBuffering) {
      Log_Info("KVNCDecodeBackend: A/V scheduling disabled by config option\n");
   } else if (d->scheduler == NULL) {
      d->scheduler = KVNCDecodeScheduler_Create(d, &schedulerCallbacks,
                                                (bits & CAP_AV_SYNC) != 0);
   }
   if (status == KVNC_STATUS_SUCCESS && (bits & CAP_CLIENT_CAPS) != 0) {
      uint32 caps = d->config.audioCaps | CLIENT_CAP_FIXED;
      if (d->audioAck) {
         caps |= CLIENT_CAP_AUDIO_ACK;
      }
      if (c.RemoteDisplay_allowTSWCursorCache) {
         caps |= CLIENT_CAP_CURSOR_CACHE;
      }
      d->clientCapsSent = caps;
      status = d->unifiedCaps ? KVNCDecodeBackend_SendUnifiedCap(d, UCAP_CLIENT_CAPS, caps)
                              : KVNCDecodeBackend_SendClientCaps(d, caps);
   }
   if (status == KVNC_STATUS_SUCCESS && d->pendingTopology != NULL) {
      uint8 *pending = d->pendingTopology;
      d->pendingTopology = NULL;
      if (d->resolutionRequests || d->multimonRequests) {
         uint16 count;
         memcpy(&count, pending, sizeof count);
         status = KVNCDecodeBackend_SendTopology(d, count, (const int32 *)(pending + 4));
      }
      free(pending);
   }
   return status;
}


/* Life. */

KVNCStatus
KVNCDecode_Create(const KVNCDecodeConfig *config, const KVNCDecodeCallbacks *callbacks,
                  KVNCDecode **decoder)
{
   KVNCDecode *d = (KVNCDecode *)calloc(1, sizeof *d);
   VERIFY(d != NULL);
   d->id = ++nextDecoderId;
   d->config = *config;
   d->cb = *callbacks;
   d->status = KVNC_STATUS_SUCCESS;
   if (config->viaHandOver) {
      d->serverControlsCursor = TRUE;
      d->tswPointer = kvrConfig.RemoteDisplay_allowTSWPointerEvent;
      d->tswKey = kvrConfig.RemoteDisplay_allowTSWKeyEvent;
   }
   d->keymap = VNCKeymap_CreateDefault();
   VERIFY(d->keymap != NULL);
   d->updateCacheMax = (uint32)std::clamp<int32>(kvrConfig.RemoteDisplay_updateCacheSizeEntries,
                                                 1, KVNC_UPDATE_CACHE_ENTRIES);
   d->cacheOpenSlot = KVNC_UPDATE_CACHE_NO_SLOT;
   d->target = &d->framebuffer;
   d->audioCb.audioData = d->cb.audioData != NULL ? AudioDataToUser : NULL;
   d->audioCb.audioReset = KVNCDecode_AudioReset;
   d->audioCb.audioMixer = d->cb.audioMixer != NULL ? AudioMixerToUser : NULL;
   d->audioCb.send = AudioSend;
   if (inflateInit2(&d->zstream, 47) == Z_OK) {
      d->zlibInUse = TRUE;
   } else {
      Log_Info("KVNCDecode: Unable to initialize zlib, disabling zlibRect support.\n");
   }
   *decoder = d;
   return KVNC_STATUS_SUCCESS;
}


static void
WipeFree(char *text)
{
   if (text != NULL) {
      explicit_bzero(text, strlen(text));
      free(text);
   }
}


KVNCStatus
KVNCDecode_Start(KVNCDecode *d, void *context, const char *password)
{
   d->ctx = context;
   WipeFree(d->password);
   d->password = password != NULL ? strdup(password) : NULL;
   if (password != NULL && d->password == NULL) {
      return KVNC_STATUS_NO_MEMORY;
   }
   d->mainChannel = KVNCReadChannel_Create(MAIN_CHANNEL_MAX, d->cb.recv, context, d);
   if (d->mainChannel == NULL) {
      return KVNC_STATUS_NO_MEMORY;
   }
   if (d->cb.recvAux != NULL) {
      d->auxChannel = KVNCReadChannel_Create(AUX_CHANNEL_MAX, d->cb.recvAux, context, d);
      if (d->auxChannel == NULL) {
         return KVNC_STATUS_NO_MEMORY;
      }
      /* Its readers belong to the audio decoding; until then the channel only drains. */
      KVNCReadChannel_ReadNext(d->auxChannel, AUX_FIRST_READ, RunReader);
   }
   Log_Info("VNC: Starting VNC decoder.\n");
   d->rectsLeft = 0;
   d->channel = d->mainChannel;
   KVNCDecodeReadNext(d, 12, KVNCDecodeReadVersion);
   KVNCStatus status = KVNC_STATUS_SUCCESS;
   if (d->auxChannel != NULL) {
      status = KVNCReadChannel_Start(d->auxChannel);
   }
   if (status == KVNC_STATUS_SUCCESS) {
      status = KVNCReadChannel_Start(d->mainChannel);
   }
   return status;
}


void
KVNCDecode_Destroy(KVNCDecode *d)
{
   if (d == NULL) {
      return;
   }
   if (d->zlibInUse) {
      inflateEnd(&d->zstream);
   }
   KVRMemMgr_Free(KVRMEMPOOL_REMOTEKVR, d->zlibBuffer);
   KVNCDecodeScheduler_Destroy(d->scheduler);
   d->scheduler = NULL;
   /* Ends the audio stream for the user; the scheduler is gone already. */
   KVNCDecodeAudio_Destroy(d->audioState);
   d->audioState = NULL;
   KVNCDecodeFreeCursorCache(d);
   if (d->cursor != NULL) {
      KVNCUtil_FreeCursorDef(d->cursor);
   }
   KVNCDecodeUpdateCache_Destroy(d);
   KVNCReadChannel_Destroy(d->mainChannel);
   KVNCReadChannel_Destroy(d->auxChannel);
   KVNCReadChannel_DestroyFixed(d->replay.fixed);
   WipeFree(d->password);
   KVNCDecodeTightRect_Destroy(d);
   FreeFramebuffer(d);
   VNCKeymap_Destroy(d->keymap);
   free(d->pendingTopology);
   KVRMemMgr_Free(KVRMEMPOOL_VNCCOMMON, d->stats.table);
   free(d);
}


static KVNCStatus
ChannelStatus(KVNCDecode *d, KVNCStatus status)
{
   if (status != KVNC_STATUS_SUCCESS && d->status == KVNC_STATUS_SUCCESS) {
      /* The channel itself refused (a request it cannot buffer). */
      d->status = status;
   }
   return status;
}


KVNCStatus
KVNCDecode_BytesArrived(KVNCDecode *d, uint32 n)
{
   d->sliceWork = 0;
   return ChannelStatus(d, KVNCReadChannel_BytesArrived(d->mainChannel, n));
}


void
KVNCDecode_SetSliceBytes(KVNCDecode *d, uint64 bytes)
{
   d->sliceBytes = bytes;
}


Bool
KVNCDecode_IsDrawing(const KVNCDecode *d)
{
   return d->band.active || (d->replay.fixed != NULL && d->replay.aside.band.active);
}


Bool
KVNCDecode_IsReplaying(const KVNCDecode *d)
{
   return d->replay.fixed != NULL;
}


void
KVNCDecode_SetYieldBetweenUpdates(KVNCDecode *d, Bool yield)
{
   d->yieldBetweenUpdates = yield != FALSE;
}


Bool
KVNCDecode_IsPaused(const KVNCDecode *d)
{
   return d->mainChannel != NULL && KVNCReadChannel_IsPaused(d->mainChannel);
}


KVNCStatus
KVNCDecode_Resume(KVNCDecode *d)
{
   if (d->mainChannel == NULL) {
      return KVNC_STATUS_SUCCESS;
   }
   d->sliceWork = 0;
   if (d->replay.fixed != NULL) {
      /* A replayed update goes on first; the main channel waits until it ends. */
      ContinueReplay(d);
      if (d->status != KVNC_STATUS_SUCCESS || d->replay.fixed != NULL) {
         return d->status;
      }
   }
   return ChannelStatus(d, KVNCReadChannel_Resume(d->mainChannel));
}


KVNCStatus
KVNCDecode_SendFreed(uint8 *buffer)
{
   free(buffer);
   return KVNC_STATUS_SUCCESS;
}


void
KVNCDecode_ReportStatus(KVNCDecode *d, KVNCStatus status)
{
   d->status = status;
   if (d->cb.error != NULL) {
      d->cb.error(d->ctx, status);
   }
}


KVNCStatus
KVNCDecode_GetStatus(const KVNCDecode *d)
{
   return d->status;
}


const KVNCMode *
KVNCDecode_GetMode(const KVNCDecode *d)
{
   return &d->mode;
}


uint8 *
KVNCDecode_GetFramebuffer(const KVNCDecode *d)
{
   return d->framebuffer.pixels;
}


uint32
KVNCDecode_GetMinorVersion(const KVNCDecode *d)
{
   return d->minorVersion;
}


KVNCStatus
KVNCDecode_KeepAlive(KVNCDecode *d)
{
   if (!d->pingsEnabled) {
      return KVNC_STATUS_SUCCESS;
   }
   return KVNCDecodeBackend_SendPing(d, 0, ++d->pingSequence);
}


void
KVNCDecode_SchedulerTick(KVNCDecode *d)
{
   /* The tick is a turn of its own: a replay it starts has a whole share. */
   d->sliceWork = 0;
   if (d->scheduler != NULL) {
      KVNCDecodeScheduler_NotifyPoll(d->scheduler);
   }
}


void
KVNCDecode_InputActivity(KVNCDecode *d, uint8 activity)
{
   if (d->scheduler != NULL) {
      KVNCDecodeScheduler_NoteActivity(d->scheduler, activity != 0);
   }
}


void
KVNCDecode_AudioReset(KVNCDecode *d)
{
   if (d->cb.audioStreamEnd != NULL) {
      d->cb.audioStreamEnd(d->ctx);
   }
   if (d->scheduler != NULL) {
      KVNCDecodeScheduler_AudioEnded(d->scheduler);
   }
}


void
KVNCDecode_AudioRestarted(KVNCDecode *d)
{
   if (d->scheduler != NULL) {
      KVNCDecodeScheduler_AudioFailed(d->scheduler);
   }
}


KVNCStatus
KVNCDecode_EnableStatistics(KVNCDecode *d)
{
   return KVNCDecodeStats_Enable(&d->stats);
}


KVNCStatus
KVNCDecode_DumpStatistics(KVNCDecode *d)
{
   return KVNCDecodeStats_Dump(&d->stats);
}
