/*
 * kvncDecodeScanAhead.cpp --
 *
 *    Sizing of a whole FramebufferUpdate before any of it is decoded. The
 *    scan walks the rectangle headers in the read channel's buffer,
 *    computing each rectangle's byte count from its header alone, until
 *    the last rectangle has arrived; only then is the update decoded, so
 *    that no rectangle is decoded from a partly received update. It reads
 *    headers only and never copies: every step reads again from the
 *    update's type byte up to the bytes needed so far.
 *
 *    A ModeChange or TopologyChange rectangle carries a new pixel format,
 *    in which the rectangles behind it in the same update are sent; the
 *    scan sizes them at that format's pixel size, not the framebuffer's.
 *
 *    All sizes come from the server. Offsets and sums are computed in 64
 *    bits and an update that would need more than the read channel can
 *    buffer is refused with status 5, so that nothing wraps on the way to
 *    the channel.
 */

#include <string.h>

#include <algorithm>

#include "kvncDecodeInt.h"
#include "kvrConfig.h"
#include "log.h"
#include "rasterCursor.h"

namespace {

constexpr uint32 UPDATE_HEADER = 4;
constexpr uint32 RECT_HEADER = 12;
constexpr uint32 RAW_LARGEST = 0x7FFFFFFE;
constexpr uint64 CURSOR_LARGEST = 0x20000;

constexpr int32 ENCODING_XCURSOR = -240;
constexpr int32 ENCODING_CURSOR_WITH_ALPHA = -314;

/* What sizing a rectangle's payload found. */
enum class Payload {
   SIZED,        /* *extra holds the bytes behind the header */
   UNPARSABLE,   /* a Tight-style length that cannot be sized */
   REFUSED,      /* the status is stored */
};

typedef Payload (*PayloadFn)(KVNCDecode *d, const uint8 *rect, uint64 *extra);


Payload
Refuse(KVNCDecode *d, const char *warning)
{
   if (warning != NULL) {
      Log_Warning("%s", warning);
   }
   KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   return Payload::REFUSED;
}


Payload
CursorTooLarge(KVNCDecode *d)
{
   return Refuse(d, "KVNCDecodeScanAhead: Cursor image is too large\n");
}


uint32 Width(const uint8 *rect) { return KVNCGet16(rect + 4); }
uint32 Height(const uint8 *rect) { return KVNCGet16(rect + 6); }
uint64 MaskBytes(const uint8 *rect) { return (uint64)(Width(rect) + 7) / 8 * Height(rect); }


/*
 * JpegRect and TightPNGRect: the control byte at 12; a fill (0x80) has
 * nothing behind the header, anything else a compact length at 13 (7 bits
 * from each of the first two bytes, whose top bit announces another byte,
 * 8 bits from a third), of which the header holds the first 3 bytes.
 */
Payload
TightLength(KVNCDecode *d, const uint8 *rect, uint64 *extra)
{
   (void)d;
   if (rect[12] == 0x80) {
      *extra = 0;
      return Payload::SIZED;
   }
   const uint8 *c = rect + 13;
   uint64 length = c[0] & 0x7F;
   uint32 lengthBytes = 1;
   if ((c[0] & 0x80) != 0) {
      length |= (uint64)(c[1] & 0x7F) << 7;
      lengthBytes = 2;
      if ((c[1] & 0x80) != 0) {
         length |= (uint64)c[2] << 14;
         lengthBytes = 3;
      }
   }
   if (lengthBytes + length < 3) {
      return Payload::UNPARSABLE;
   }
   *extra = lengthBytes + length - 3;
   return Payload::SIZED;
}


Payload
DefineCursorImage(KVNCDecode *d, const uint8 *rect, uint64 *extra)
{
   uint32 type = rect[12];
   uint64 size;
   if (type == 1) {
      size = RasterCursor_ImageSize(Width(rect), Height(rect), 32);
   } else if (type == 0) {
      size = 2 * (uint64)RasterCursor_ImageSize(Width(rect), Height(rect),
                                                d->scan.bitsPerPixel);
   } else {
      return Refuse(d, NULL);
   }
   if (size > CURSOR_LARGEST) {
      return Refuse(d, NULL);
   }
   *extra = size;
   return Payload::SIZED;
}


/* Two PNG images of little-endian lengths A at 12 and B at 16. */
Payload
PngCursorImages(KVNCDecode *d, const uint8 *rect, uint64 *extra)
{
   uint64 size = (uint64)KVNCGet32LE(rect + 12) + KVNCGet32LE(rect + 16);
   if (size > CURSOR_LARGEST) {
      return Refuse(d, NULL);
   }
   *extra = size;
   return Payload::SIZED;
}


/* A bitmap and a mask of one bit a pixel, rows of whole bytes. */
Payload
XCursorPlanes(KVNCDecode *d, const uint8 *rect, uint64 *extra)
{
   if ((uint64)Width(rect) * Height(rect) * 4 > CURSOR_LARGEST) {
      return CursorTooLarge(d);
   }
   *extra = 2 * MaskBytes(rect);
   return Payload::SIZED;
}


/* Pixels of the framebuffer's format, then a mask of one bit a pixel. */
Payload
CursorPixelsAndMask(KVNCDecode *d, const uint8 *rect, uint64 *extra)
{
   uint64 size = (uint64)Width(rect) * Height(rect) * (d->scan.bitsPerPixel / 8) +
                 MaskBytes(rect);
   if (size > CURSOR_LARGEST) {
      return CursorTooLarge(d);
   }
   *extra = size;
   return Payload::SIZED;
}


Payload
CursorWithAlphaPixels(KVNCDecode *d, const uint8 *rect, uint64 *extra)
{
   uint32 encoding = KVNCGet32(rect + 12);
   if (encoding != 0) {
      Log_Warning("KVNCDecodeScanAhead: Unknown CursorWithAlpha encoding: 0x%X\n", encoding);
      KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
      return Payload::REFUSED;
   }
   uint64 size = (uint64)Width(rect) * Height(rect) * 4;
   if (size > CURSOR_LARGEST) {
      return CursorTooLarge(d);
   }
   *extra = size;
   return Payload::SIZED;
}


/*
 * Each known encoding's header size (header included) and what lies
 * behind the header: nothing, a big-endian length in the header (times a
 * unit), or what a function finds.
 */
struct ScanRow {
   int32 encoding;
   uint32 header;
   uint8 lengthAt;       /* offset of the length, 0 for none */
   uint8 lengthBytes;    /* 2 or 4 */
   uint8 unit;           /* bytes per length unit */
   PayloadFn payload;    /* when there is no length */
};

constexpr ScanRow scanRows[] = {
   { KVNC_ENCODING_COPYRECT, 16, 0, 0, 0, NULL },
   { KVNC_ENCODING_ZLIB, 16, 12, 4, 1, NULL },
   { KVNC_ENCODING_ROPFILL, 20, 0, 0, 0, NULL },
   { KVNC_ENCODING_JPEG, 16, 0, 0, 0, TightLength },
   { KVNC_ENCODING_TIGHTPNG, 16, 0, 0, 0, TightLength },
   { KVNC_ENCODING_H264, 20, 16, 4, 1, NULL },
   { KVNC_ENCODING_H264YUV444, 20, 16, 4, 1, NULL },
   { KVNC_ENCODING_DEFINECURSOR, 14, 0, 0, 0, DefineCursorImage },
   { KVNC_ENCODING_CURSORSTATE, 14, 0, 0, 0, NULL },
   { KVNC_ENCODING_CURSORPOSITION, 12, 0, 0, 0, NULL },
   { KVNC_ENCODING_TYPEMATICINFO, 22, 0, 0, 0, NULL },
   { KVNC_ENCODING_LEDSTATE, 16, 0, 0, 0, NULL },
   { KVNC_ENCODING_MODECHANGE, 28, 0, 0, 0, NULL },
   { KVNC_ENCODING_TSWFRAMESTAMP, 20, 0, 0, 0, NULL },
   { KVNC_ENCODING_PNGCURSOR, 20, 0, 0, 0, PngCursorImages },
   { KVNC_ENCODING_UPDATECACHE, 17, 15, 2, 1, NULL },
   { KVNC_ENCODING_TOPOLOGYCHANGE, 30, 28, 2, 20, NULL },
   { ENCODING_XCURSOR, 18, 0, 0, 0, XCursorPlanes },
   { KVNC_ENCODING_CURSOR, 12, 0, 0, 0, CursorPixelsAndMask },
   { KVNC_ENCODING_DESKTOPSIZE, 12, 0, 0, 0, NULL },
   { ENCODING_CURSOR_WITH_ALPHA, 16, 0, 0, 0, CursorWithAlphaPixels },
};


const ScanRow *
FindRow(int32 encoding)
{
   for (const ScanRow &row : scanRows) {
      if (row.encoding == encoding) {
         return &row;
      }
   }
   return NULL;
}


KVNCStatus ScanRectHeader(KVNCDecode *d, uint8 *data, uint32 n);
KVNCStatus ScanRectBody(KVNCDecode *d, uint8 *data, uint32 n);
KVNCStatus ScanRectPayload(KVNCDecode *d, uint8 *data, uint32 n);


/* Reads again from the update's type byte up to needed, which must fit the channel. */
KVNCStatus
ScanReadAgain(KVNCDecode *d, uint64 needed, KVNCDecodeReader step)
{
   if (needed > d->channel->maxSize) {
      Log_Warning("KVNCDecodeScanAhead: update of %llu bytes is too large.\n",
                  (unsigned long long)needed);
      return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
   }
   d->scan.needed = (uint32)needed;
   d->scan.step = step;
   KVNCDecodeReadAgain(d, (uint32)needed, step);
   return KVNC_STATUS_SUCCESS;
}


void
ClearScan(KVNCDecode *d)
{
   d->scan = {};
   d->scan.bitsPerPixel = d->mode.bitsPerPixel;
}


/* The update header goes to the decoder with none of the update's bytes used up. */
KVNCStatus
DecodeNow(KVNCDecode *d, double now)
{
   d->decodeStarted = now;
   ClearScan(d);
   KVNCDecodeReadAgain(d, UPDATE_HEADER, KVNCDecodeReadUpdateHeader);
   return KVNC_STATUS_SUCCESS;
}


/*
 * The whole update is buffered at update (from its type byte). A decode
 * scheduler is told that a frame with d->scan.frameStamp arrived now and,
 * unless video buffering is disabled, takes the update's d->scan.needed
 * bytes to decode them later in step with the audio; the read channel
 * uses them up. Without a scheduler, or when it cannot keep a copy, the
 * update is decoded at once.
 */
KVNCStatus
ScanComplete(KVNCDecode *d, const uint8 *update)
{
   double now = KVNCDecodeNow();
   KVNCDecodeScheduler *s = d->scheduler;
   if (s == NULL || d->replaying) {
      return DecodeNow(d, now);
   }
   uint64 stamp = d->scan.frameStamp;
   KVNCDecodeScheduler_UpdateQuiescence(s, now, stamp);
   if (kvrConfig.RemoteDisplay_disableVideoBuffering) {
      KVNCDecodeScheduler_NoteFrameTime(s, stamp, now);
      return DecodeNow(d, now);
   }
   uint32 size = d->scan.needed;
   /* The scheduler may replay queued updates through the decoder before it returns. */
   ClearScan(d);
   KVNCDecodeReadNext(d, 1, KVNCDecodeReadMessage);
   if (KVNCDecodeScheduler_QueueFrame(s, update, size, stamp, now) != KVNC_STATUS_SUCCESS) {
      return DecodeNow(d, now);
   }
   return d->status;
}


/* A Tight-style length that cannot be sized ends audio and video sync. */
KVNCStatus
ScanUnparsable(KVNCDecode *d)
{
   static bool logged;
   if (!logged) {
      logged = true;
      Log_Info("%s: disabling a/v sync on unparsable update\n", "KVNCDecodeScanAheadFail");
   }
   if (d->scheduler != NULL && !d->replaying) {
      KVNCDecodeScheduler_Flush(d->scheduler);
   }
   return DecodeNow(d, KVNCDecodeNow());
}


KVNCStatus
NextRect(KVNCDecode *d, const uint8 *update)
{
   if (++d->scan.rectIndex == d->scan.rectCount) {
      return ScanComplete(d, update);
   }
   d->scan.itemStart = d->scan.needed;
   d->scan.itemSize = RECT_HEADER;
   return ScanReadAgain(d, (uint64)d->scan.needed + RECT_HEADER, ScanRectHeader);
}


KVNCStatus
ScanRectHeader(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   const uint8 *rect = data + d->scan.itemStart;
   int32 encoding = (int32)KVNCGet32(rect + 8);
   uint64 header;

   if (encoding == KVNC_ENCODING_RAW) {
      uint64 count = (uint64)Width(rect) * Height(rect) * (d->scan.bitsPerPixel / 8);
      if (count > 0xFFFFFFFFull || RECT_HEADER + count > RAW_LARGEST) {
         Log_Warning("KVNCDecode: Raw rect is too large.\n");
         return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
      }
      header = RECT_HEADER + count;
   } else {
      const ScanRow *row = FindRow(encoding);
      if (row == NULL) {
         Log_Warning("%s: received unrecognized rectangle encoding 0x%x\n",
                     "KVNCDecodeScanAheadRectangle", (uint32)encoding);
         return KVNCDecodeFail(d, KVNC_STATUS_INTERNAL);
      }
      header = row->header;
   }
   d->scan.itemSize = (uint32)header;
   return ScanReadAgain(d, (uint64)d->scan.itemStart + header, ScanRectBody);
}


KVNCStatus
ScanRectBody(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   const uint8 *rect = data + d->scan.itemStart;
   int32 encoding = (int32)KVNCGet32(rect + 8);
   const ScanRow *row = encoding == KVNC_ENCODING_RAW ? NULL : FindRow(encoding);

   if (encoding == KVNC_ENCODING_MODECHANGE || encoding == KVNC_ENCODING_TOPOLOGYCHANGE) {
      d->scan.bitsPerPixel = rect[12];   /* the new pixel format's first byte */
   } else if (encoding == KVNC_ENCODING_TSWFRAMESTAMP) {
      uint64 stamp = 0;
      for (int i = 7; i >= 0; i--) {
         stamp = stamp << 8 | rect[12 + i];
      }
      d->scan.frameStamp = stamp;
   }
   uint64 extra = 0;
   if (row != NULL && row->lengthAt != 0) {
      const uint8 *at = rect + row->lengthAt;
      extra = (uint64)row->unit * (row->lengthBytes == 2 ? KVNCGet16(at) : KVNCGet32(at));
   } else if (row != NULL && row->payload != NULL) {
      switch (row->payload(d, rect, &extra)) {
      case Payload::SIZED:
         break;
      case Payload::UNPARSABLE:
         return ScanUnparsable(d);
      case Payload::REFUSED:
         return d->status;
      }
   }
   if (extra == 0) {
      return NextRect(d, data);
   }
   d->scan.itemStart = d->scan.needed;
   d->scan.itemSize = extra > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32)extra;
   return ScanReadAgain(d, d->scan.needed + extra, ScanRectPayload);
}


KVNCStatus
ScanRectPayload(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)data;
   (void)n;
   return NextRect(d, data);
}

} // namespace


KVNCStatus
KVNCDecodeScanAhead(KVNCDecode *d, uint8 *data, uint32 n)
{
   (void)n;
   ClearScan(d);
   d->scan.rectCount = KVNCGet16(data + 2);
   if (d->scan.rectCount == 0) {
      d->scan.needed = UPDATE_HEADER;
      return ScanComplete(d, data);
   }
   d->scan.itemStart = UPDATE_HEADER;
   d->scan.itemSize = RECT_HEADER;
   return ScanReadAgain(d, UPDATE_HEADER + RECT_HEADER, ScanRectHeader);
}
