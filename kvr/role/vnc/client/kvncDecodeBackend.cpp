/*
 * kvncDecodeBackend.cpp --
 *
 *    Every message the client sends: the standard RFB SetEncodings,
 *    FramebufferUpdateRequest, KeyEvent, PointerEvent and ClientCutText,
 *    and the product's extension messages (type 127 with a sub-type).
 *    Each builder takes a heap buffer of exactly the message's size,
 *    fills it big-endian and hands it to the decoder's send callback; a
 *    buffer that cannot be had logs the builder's message and answers 2,
 *    and nothing is sent. Which form a message takes follows the
 *    capabilities the server announced.
 */

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>

#include "kvncDecodeInt.h"
#include "kvrConfig.h"
#include "log.h"
#include "vm_assert.h"

namespace {

// These are the values of a message's first byte. 2 to 6 are the standard RFB client messages; the
// extension messages share 127 and are told apart by their second byte.
constexpr uint8 MSG_SET_ENCODINGS = 2;
constexpr uint8 MSG_UPDATE_REQUEST = 3;
constexpr uint8 MSG_KEY = 4;
constexpr uint8 MSG_POINTER = 5;
constexpr uint8 MSG_CUT_TEXT = 6;
constexpr uint8 MSG_TSW = 127;

constexpr uint8 TSW_KEY = 0;
constexpr uint8 TSW_POINTER = 1;
constexpr uint8 TSW_POINTER2 = 2;
constexpr uint8 TSW_CLIENT_CAPS = 3;
constexpr uint8 TSW_UPDATE_ACK = 4;
constexpr uint8 TSW_REQUEST_RESOLUTION = 5;
constexpr uint8 TSW_CURSOR_CACHE = 9;
constexpr uint8 TSW_REQUEST_MULTIMON = 10;
constexpr uint8 TSW_UPDATE_CACHE_INFO = 11;
constexpr uint8 TSW_UNIFIED_CAPS = 17;
constexpr uint8 TSW_PING = 200;

constexpr uint32 UPDATE_CACHE_INFO_MAGIC = 0x1F6;
// SendKey watches for these two scan codes to know whether Shift is held when it has to produce a
// keysym itself.
constexpr uint16 SCAN_LEFT_SHIFT = 42;
constexpr uint16 SCAN_RIGHT_SHIFT = 54;

// The order matters: EncodingList keeps it, and RFB servers may read SetEncodings as a list of
// preferences, first is best. An initializer short of KVNC_DEFAULT_ENCODING_COUNT would still
// compile and leave trailing zeros, which RFB reads as Raw, so change the count together with the
// list.
constexpr std::array<int32, KVNC_DEFAULT_ENCODING_COUNT> defaultEncodings = {
   KVNC_ENCODING_ROPFILL,
   KVNC_ENCODING_PNGCURSOR,
   KVNC_ENCODING_DEFINECURSOR,
   KVNC_ENCODING_CURSOR,
   -314,                         /* CursorWithAlpha */
   -240,                         /* XCursor */
   KVNC_ENCODING_CURSORSTATE,
   KVNC_ENCODING_CURSORPOSITION,
   KVNC_ENCODING_TYPEMATICINFO,
   KVNC_ENCODING_LEDSTATE,
   KVNC_ENCODING_MODECHANGE,
   KVNC_ENCODING_SERVERPUSH2,
   KVNC_ENCODING_TOPOLOGYCHANGE,
   KVNC_ENCODING_TIGHTPNG,
   -26,                          /* TightQuality-6 */
   KVNC_ENCODING_DESKTOPSIZE,
   KVNC_ENCODING_JPEG,
   KVNC_ENCODING_COPYRECT,
   KVNC_ENCODING_UPDATECACHE,
   KVNC_ENCODING_ZLIB,
   KVNC_ENCODING_RAW,
   KVNC_ENCODING_TSWSERVERCAPS,
   KVNC_ENCODING_TSWUNIFIEDCAPS,
   KVNC_ENCODING_TSWFRAMESTAMP,
   KVNC_ENCODING_TIGHTDIFFCOMP,
   KVNC_ENCODING_TIGHTDEFLATE,
};


/* A zeroed message buffer; NULL after logging the builder's message. */
uint8 *
NewMessage(uint32 size, const char *failure)
{
   // Builders rely on the zeroing: padding and fields they do not set go out as 0, such as bytes 2
   // and 3 of a standard key event.
   uint8 *m = (uint8 *)calloc(1, size);
   if (m == NULL) {
      Log_Warning("%s", failure);
   }
   return m;
}


/* A product message with its header filled. */
uint8 *
NewTSW(uint8 subtype, uint32 size, const char *failure)
{
   // The size in the header counts the whole message, including these four header bytes, and is a
   // 16-bit field.
   uint8 *m = NewMessage(size, failure);
   if (m != NULL) {
      m[0] = MSG_TSW;
      m[1] = subtype;
      KVNCPut16(m + 2, size);
   }
   return m;
}


// Accepts the NULL of a failed NewMessage or NewTSW and turns it into a status, so builders can
// end with this call without a check of their own. After it they neither touch nor free the
// buffer.
KVNCStatus
Send(KVNCDecode *d, uint8 *m, uint32 size)
{
   if (m == NULL) {
      return KVNC_STATUS_NO_MEMORY;
   }
   KVNCDecodeSend(d, m, size);
   return KVNC_STATUS_SUCCESS;
}


/* The builders of the capability handling report their failure through the decoder. */
KVNCStatus
SendReported(KVNCDecode *d, uint8 *m, uint32 size)
{
   // Besides returning the status, a failure is passed to KVNCDecodeFail here; builders that use
   // plain Send leave that to their caller.
   KVNCStatus status = Send(d, m, size);
   if (status != KVNC_STATUS_SUCCESS) {
      KVNCDecodeFail(d, status);
   }
   return status;
}


// Decides whether one default encoding is announced under the decoder's settings and the global
// configuration. An encoding without a rule of its own is announced.
bool
EncodingWanted(const KVNCDecode *d, int32 encoding)
{
   const KVRConfig &c = kvrConfig;
   uint32 row = KVNCUtil_EncodingRow(encoding);

   // The bound is tested first because the row found for an encoding may lie outside the disabled
   // table.
   if (row < KVNC_ENCODING_ROWS && d->config.disabled[row]) {
      return false;
   }
   // For a local host, Raw is the one pixel encoding kept; encodings that carry no pixels still go
   // through the rules below.
   if (c.RemoteDisplay_optimizeForLocalHost && KVNCUtil_IsPixelEncoding(encoding) &&
       encoding != KVNC_ENCODING_RAW) {
      return false;
   }
   switch (encoding) {
   case KVNC_ENCODING_ZLIB:
      return c.RemoteDisplay_allowClientZlibRect && d->zlibInUse;
   case KVNC_ENCODING_DEFINECURSOR:
      return !c.RemoteDisplay_softwareCursor;
   case KVNC_ENCODING_SERVERPUSH:
   case KVNC_ENCODING_SERVERPUSH2:
      return !c.RemoteDisplay_noServerPush && !c.RemoteDisplay_optimizeForLocalHost;
   case -314:
      return c.RemoteDisplay_allowCursorWithAlpha;
   case -240:
      return c.RemoteDisplay_allowXCursor;
   default:
      return true;
   }
}


/* The 16-bit scaled coordinate of an absolute TSW pointer event. */
uint32
ScaleCoordinate(int32 value, uint32 size)
{
   // Without this, size - 1 would wrap to a huge limit and the division below would divide by
   // zero.
   if (size == 0) {
      return 0;
   }
   // Positions outside the framebuffer are pulled to its edge, so the result stays within 16 bits.
   uint64 v = value < 0 ? 0 : std::min<uint64>((uint64)value, size - 1);
   // With size 1920, value 960 gives (960 * 65535 + 32767) / 1920 = 32784, and the last pixel,
   // 1919, gives 65517. The product needs 64 bits, since a large framebuffer coordinate times
   // 65535 overflows 32.
   return (uint32)((v * 65535 + 32767) / size);
}

}  // namespace


KVNCStatus
KVNCDecodeBackend_EncodingList(KVNCDecode *d, int32 *list, uint32 room, uint32 *count)
{
   // The room must hold the full default list even if the filter would leave fewer entries. When
   // it does not, count receives the size to provide and list is left untouched.
   if (room < defaultEncodings.size()) {
      *count = (uint32)defaultEncodings.size();
      return KVNC_STATUS_BUFFER_TOO_SMALL;
   }
   uint32 n = 0;
   for (int32 encoding : defaultEncodings) {
      if (EncodingWanted(d, encoding)) {
         list[n++] = encoding;
      }
   }
   *count = n;
   return KVNC_STATUS_SUCCESS;
}


KVNCStatus
KVNCDecodeBackend_SendEncodings(KVNCDecode *d)
{
   int32 list[KVNC_DEFAULT_ENCODING_COUNT];
   uint32 count;
   KVNCStatus status = KVNCDecodeBackend_EncodingList(d, list, KVNC_DEFAULT_ENCODING_COUNT,
                                                      &count);
   // Cannot fail as long as the array above has room for the full default list, which is the one
   // condition EncodingList checks.
   VERIFY(status == KVNC_STATUS_SUCCESS);

   // Type, one padding byte and a 16-bit count make four bytes, then four per encoding: 20
   // encodings take 84 bytes.
   uint32 size = 4 + 4 * count;
   uint8 *m = NewMessage(size, "KVNCDecodeBackend: failed to allocate memory for encodings\n");
   if (m != NULL) {
      m[0] = MSG_SET_ENCODINGS;
      KVNCPut16(m + 2, count);
      for (uint32 i = 0; i < count; i++) {
         // Negative encodings travel as two's complement, so -26 is sent as 0xFFFFFFE6.
         KVNCPut32(m + 4 + 4 * i, (uint32)list[i]);
      }
   }
   return Send(d, m, size);
}


KVNCStatus
KVNCDecodeBackend_RequestUpdate(KVNCDecode *d, Bool incremental)
{
   uint8 *m = NewMessage(10, "KVNCDecodeBackend: failed to allocate memory for update "
                             "request\n");
   if (m != NULL) {
      m[0] = MSG_UPDATE_REQUEST;
      m[1] = incremental ? 1 : 0;
      // The x and y fields at bytes 2 to 5 stay zero, so the request covers the whole current
      // mode.
      KVNCPut16(m + 6, d->mode.width);
      KVNCPut16(m + 8, d->mode.height);
   }
   return Send(d, m, 10);
}


// Answers a framebuffer update in one of two ways: with an acknowledgement carrying the time when
// updateAck is set, otherwise by requesting the next incremental update.
KVNCStatus
KVNCDecodeBackend_AnswerUpdate(KVNCDecode *d, double seconds)
{
   KVNCStatus status;
   if (d->updateAck) {
      double units = seconds * 10000;
      // The unit is a tenth of a millisecond: 0.25 s becomes 2500, and anything above 6.5535 s is
      // sent as 65535. The limits are applied before the cast because converting an out-of-range
      // double to an integer is undefined.
      uint32 value = units < 0 ? 0 : units > 65535 ? 65535 : (uint32)units;
      uint8 *m = NewTSW(TSW_UPDATE_ACK, 8, "KVNCDecodeBackend: failed to allocate memory for "
                                           "ack\n");
      if (m != NULL) {
         KVNCPut16(m + 6, value);
      }
      status = Send(d, m, 8);
   } else {
      status = KVNCDecodeBackend_RequestUpdate(d, TRUE);
   }
   // A failed send leaves the flag clear, so a later successful answer still reports the first
   // update. The flag is set before the callback runs, so a nested call cannot report it twice.
   if (status == KVNC_STATUS_SUCCESS && !d->firstUpdateAnswered) {
      d->firstUpdateAnswered = TRUE;
      if (d->cb.firstUpdateDone != NULL) {
         d->cb.firstUpdateDone(d->ctx);
      }
   }
   return status;
}


KVNCStatus
KVNCDecodeBackend_SendKey(KVNCDecode *d, uint16 scanCode, Bool down)
{
   KVNCDecode_InputActivity(d, 1);
   // Shift is tracked before the message form is chosen, so the state is current for the keysym
   // lookup below, even when the key is Shift itself.
   if (scanCode == SCAN_LEFT_SHIFT) {
      d->leftShift = down ? 1 : 0;
   } else if (scanCode == SCAN_RIGHT_SHIFT) {
      d->rightShift = down ? 1 : 0;
   }
   // The extension event carries the raw scan code, so the keymap is not consulted.
   if (d->tswKey) {
      uint8 *m = NewTSW(TSW_KEY, 8, "KVNCDecodeBackend: failed to allocate memory for key "
                                    "event\n");
      if (m != NULL) {
         KVNCPut16(m + 4, scanCode);
         m[6] = down ? 1 : 0;
      }
      return Send(d, m, 8);
   }
   uint32 keysym = VNCKeymap_ScancodeToKeysym(d->keymap, scanCode,
                                              d->leftShift || d->rightShift);
   // A key with no keysym in this keymap is dropped and counts as success, not as a connection
   // error.
   if (keysym == 0) {
      return KVNC_STATUS_SUCCESS;
   }
   uint8 *m = NewMessage(8, "KVNCDecodeBackend: failed to allocate memory for vnc key "
                            "event\n");
   if (m != NULL) {
      m[0] = MSG_KEY;
      m[1] = down ? 1 : 0;
      KVNCPut32(m + 4, keysym);
   }
   return Send(d, m, 8);
}


/* The TSW PointerEvent: 24 bytes. */
static KVNCStatus
SendTSWPointer(KVNCDecode *d, uint32 x, uint32 y, int32 dx, int32 dy, int32 wheel,
               uint32 buttons, const char *failure)
{
   uint8 *m = NewTSW(TSW_POINTER, 24, failure);
   if (m != NULL) {
      KVNCPut32(m + 4, x);
      KVNCPut32(m + 8, y);
      KVNCPut32(m + 12, (uint32)dx);
      KVNCPut32(m + 16, (uint32)dy);
      // The wheel is cut to a signed 16-bit value, so -1 goes out as 0xFFFF.
      KVNCPut16(m + 20, (uint32)(uint16)(int16)wheel);
      KVNCPut16(m + 22, buttons);
   }
   return Send(d, m, 24);
}


// Tries the richest form first: the second extension event, then the first, then the standard RFB
// PointerEvent. The forms differ in button order, wheel sign and coordinate scale, so a change to
// one does not carry over to the others.
KVNCStatus
KVNCDecodeBackend_SendPointer(KVNCDecode *d, const KVNCPointerState *s)
{
   static const char tswFailure[] =
      "KVNCDecodeBackend: failed to allocate memory for pointer event\n";

   // Plain movement passes 0 here; a held button or a wheel step passes 1, as a key does.
   KVNCDecode_InputActivity(d, s->buttons != 0 || s->wheel != 0 || s->hWheel != 0);
   // This form sends buttons and coordinates as they are in the state, without swap or scaling,
   // and is the one that carries the horizontal wheel.
   if (d->tswPointer2) {
      uint8 *m = NewTSW(TSW_POINTER2, 19, tswFailure);
      if (m != NULL) {
         m[4] = s->absolute;
         KVNCPut32(m + 5, (uint32)s->x);
         KVNCPut32(m + 9, (uint32)s->y);
         KVNCPut32(m + 13, s->buttons);
         m[17] = (uint8)s->wheel;
         m[18] = s->hWheel;
      }
      return Send(d, m, 19);
   }

   /* Left stays bit 0; the middle and right buttons trade places. */
   uint32 buttons = (s->buttons & 1) | (s->buttons & 4) >> 1 | (s->buttons & 2) << 1;
   if (d->tswPointer) {
      if (s->absolute) {
         // Absolute positions are scaled to the 16-bit range of the mode, and the wheel sign is
         // reversed.
         return SendTSWPointer(d, ScaleCoordinate(s->x, d->mode.width),
                               ScaleCoordinate(s->y, d->mode.height), 1, -1, -s->wheel,
                               buttons, tswFailure);
      }
      // Relative motion leaves the position at zero and uses the delta fields, with y and the
      // wheel negated.
      return SendTSWPointer(d, 0, 0, s->x, -s->y, -s->wheel, buttons, tswFailure);
   }
   // The standard event can express positions but no deltas, so relative motion is dropped without
   // an error.
   if (!s->absolute) {
      return KVNC_STATUS_SUCCESS;
   }
   uint8 *m = NewMessage(6, "KVNCDecodeBackend: failed to allocate memory for vnc pointer "
                            "event\n");
   if (m != NULL) {
      m[0] = MSG_POINTER;
      // Only the wheel's sign counts here: state buttons 5 become 3 after the swap, and with a
      // wheel of 1 or of 3 the byte is 0x0B.
      m[1] = (uint8)(buttons | (s->wheel > 0 ? 0x08 : 0) | (s->wheel < 0 ? 0x10 : 0));
      KVNCPut16(m + 2, (uint32)s->x);
      KVNCPut16(m + 4, (uint32)s->y);
   }
   return Send(d, m, 6);
}


KVNCStatus
KVNCDecodeBackend_SendGrab(KVNCDecode *d, int32 x, int32 y)
{
   // The standard protocol has no grab message, so there is nothing to send and that is success.
   if (!d->tswPointer) {
      return KVNC_STATUS_SUCCESS;
   }
   // The grab is marked by 0x0010 in the buttons field, which cannot clash with a pointer event
   // from SendPointer, whose swapped buttons use bits 0 to 2.
   return SendTSWPointer(d, (uint32)x, (uint32)y, 0, 0, 0, 0x0010,
                         "KVNCDecodeBackend: failed to allocate memory for grab event\n");
}


KVNCStatus
KVNCDecodeBackend_SendUngrab(KVNCDecode *d)
{
   if (!d->tswPointer) {
      return KVNC_STATUS_SUCCESS;
   }
   // The position (-100, -100) is sent as 0xFFFFFF9C twice; 0x0020 marks the ungrab.
   return SendTSWPointer(d, (uint32)-100, (uint32)-100, 0, 0, 0, 0x0020,
                         "KVNCDecodeBackend: failed to allocate memory for ungrab event\n");
}


KVNCStatus
KVNCDecodeBackend_SendCutText(KVNCDecode *d, const char *text, uint32 length)
{
   if (!kvrConfig.RemoteDisplay_allowSendSelection || length == 0) {
      return KVNC_STATUS_SUCCESS;
   }
   // Added in 64 bits, because a length of 0xFFFFFFFC plus 8 would wrap to 4 in 32 bits and the
   // copy would run far past the buffer.
   uint64 size = 8 + (uint64)length;
   if (size > 0xFFFFFFFFull) {
      return KVNC_STATUS_INTERNAL;
   }
   uint8 *m = NewMessage((uint32)size, "KVNCDecodeBackend: failed to allocate memory for "
                                       "selection buffer\n");
   if (m != NULL) {
      m[0] = MSG_CUT_TEXT;
      KVNCPut32(m + 4, length);
      memcpy(m + 8, text, length);
   }
   return Send(d, m, (uint32)size);
}


/* Width or height of a request rectangle: 0 when not positive, saturated when too large. */
static uint32
Extent(int32 low, int32 high)
{
   // The difference is taken in 64 bits, as opposite int32 extremes would overflow. An extent from
   // -2147483648 to 2147483647 is 4294967295 and is returned as 0x7FFFFFFF.
   int64 e = (int64)high - low;
   return e <= 0 ? 0 : e > 0x7FFFFFFF ? 0x7FFFFFFFu : (uint32)e;
}


// Each screen takes four values in rects: low x, low y, high x, high y. Depending on the
// capabilities, the request is stored, sent as a multi-monitor request, or sent as a plain
// resolution.
KVNCStatus
KVNCDecodeBackend_SendTopology(KVNCDecode *d, uint16 count, const int32 *rects)
{
   if (!d->resolutionRequests && !d->multimonRequests) {
      /* Kept until the server's capabilities say what it takes. */
      uint8 *copy = (uint8 *)malloc(4 + 16 * (size_t)count);
      if (copy == NULL) {
         return KVNC_STATUS_NO_MEMORY;
      }
      // The stored block holds the count in host byte order in its first two bytes and the
      // rectangles from offset 4, which keeps them aligned for int32.
      memcpy(copy, &count, sizeof count);
      memcpy(copy + 4, rects, 16 * (size_t)count);
      // The older request is freed only once the new copy is complete: a failed allocation keeps
      // it, and rects may even point into it. Just the latest request survives.
      free(d->pendingTopology);
      d->pendingTopology = copy;
      return KVNC_STATUS_SUCCESS;
   }
   // Preferred when the server offers both forms, since it carries positions and several screens.
   if (d->multimonRequests) {
      // Six bytes of header and count plus 20 per screen: two screens take 46.
      uint32 size = 6 + 20 * (uint32)count;
      uint8 *m = NewTSW(TSW_REQUEST_MULTIMON, size, "KVNCDecodeBackend: failed to allocate "
                                                    "memory for multimon request\n");
      if (m != NULL) {
         KVNCPut16(m + 4, count);
         for (uint32 i = 0; i < count; i++) {
            const int32 *r = rects + 4 * i;
            uint8 *p = m + 6 + 20 * i;
            KVNCPut32(p, (uint32)r[0]);
            KVNCPut32(p + 4, (uint32)r[1]);
            // Corners become sizes: {1920, 0, 3840, 1080} is sent as position 1920, 0 and size
            // 1920 by 1080. The last four bytes of each entry stay zero.
            KVNCPut32(p + 8, Extent(r[0], r[2]));
            KVNCPut32(p + 12, Extent(r[1], r[3]));
         }
      }
      return Send(d, m, size);
   }
   if (count != 1) {
      /* Only a single screen can be asked for as a resolution. */
      return KVNC_STATUS_SUCCESS;
   }
   uint8 *m = NewTSW(TSW_REQUEST_RESOLUTION, 8, "KVNCDecodeBackend: failed to allocate "
                                                "memory for resolution request\n");
   if (m != NULL) {
      // Only the size is sent; the rectangle's position has no field in this message.
      KVNCPut16(m + 4, Extent(rects[0], rects[2]) & 0xFFFF);
      KVNCPut16(m + 6, Extent(rects[1], rects[3]) & 0xFFFF);
   }
   return Send(d, m, 8);
}


static const char eventFailure[] = "KVNCDecodeBackend: failed to allocate memory for event\n";

KVNCStatus
KVNCDecodeBackend_SendClientCaps(KVNCDecode *d, uint32 bits)
{
   uint8 *m = NewTSW(TSW_CLIENT_CAPS, 8, eventFailure);
   if (m != NULL) {
      KVNCPut32(m + 4, bits);
   }
   return SendReported(d, m, 8);
}


KVNCStatus
KVNCDecodeBackend_SendUnifiedCap(KVNCDecode *d, uint32 id, uint64 value)
{
   uint8 *m = NewTSW(TSW_UNIFIED_CAPS, 16, eventFailure);
   if (m != NULL) {
      KVNCPut32(m + 4, id);
      KVNCPut64(m + 8, value);
   }
   return SendReported(d, m, 16);
}


KVNCStatus
KVNCDecodeBackend_SendUpdateCacheInfo(KVNCDecode *d)
{
   uint8 *m = NewTSW(TSW_UPDATE_CACHE_INFO, 14, eventFailure);
   if (m != NULL) {
      KVNCPut32(m + 4, UPDATE_CACHE_INFO_MAGIC);
      // The field has 16 bits, so a larger maximum is sent as 65535 instead of losing its high
      // bits.
      KVNCPut16(m + 8, std::min<uint32>(d->updateCacheMax, 0xFFFF));
      // A negative configured size is sent as 0; cast directly, it would turn into a huge unsigned
      // number.
      KVNCPut32(m + 10, (uint32)std::max<int32>(kvrConfig.RemoteDisplay_updateCacheSizeKB, 0));
   }
   return SendReported(d, m, 14);
}


KVNCStatus
KVNCDecodeBackend_SendPing(KVNCDecode *d, uint8 type, uint32 sequence)
{
   uint8 *m = NewTSW(TSW_PING, 9, "KVNCDecodeBackend: failed to allocate memory for "
                                  "TSWPing\n");
   if (m != NULL) {
      m[4] = type;
      KVNCPut32(m + 5, sequence);
   }
   return SendReported(d, m, 9);
}


KVNCStatus
KVNCDecodeCursor_SendCacheMessage(KVNCDecode *d, uint8 operation, const uint8 id[8])
{
   uint8 *m = NewTSW(TSW_CURSOR_CACHE, 13, "KVNCDecodeCursor: failed to allocate memory for "
                                           "TSWCursorCache outMsg\n");
   if (m != NULL) {
      m[4] = operation;
      // The id is copied as eight raw bytes with no change of byte order, so it reaches the server
      // exactly as the caller holds it.
      memcpy(m + 5, id, 8);
   }
   return Send(d, m, 13);
}
