/*
 * kvncUtil.cpp --
 *
 *    Status texts, the encoding table and its rules, message-type names,
 *    and the RFB pixel format's validation, conversion and log lines.
 */

#include <arpa/inet.h>
#include <string.h>

#include <array>

#include "kvncUtil.h"
#include "log.h"

// Turns protocol numbers into text and answers questions about encodings and pixel formats.
// Encodings are searched by number, first in encodingTable and then in extraEncodingNames, while
// message types and subtypes index their name arrays through NameAt. For pixels,
// KVNCUtil_PixelFormatToMode turns a wire format into channel masks, and KVNCUtil_ConvertByMasks
// uses such masks to produce 32-bit pixels. The functions keep no changing state; the strings they
// return are constants, apart from KVNCUtil_FileName, which points into its argument.
static_assert(sizeof(KVNCPixelFormat) == 16, "the pixel format's wire size");

namespace {

struct NamedNumber {
   int32 number;
   const char *name;
};

// Stands in for a missing name, so the lookups return a printable string and not NULL.
constexpr const char *UNKNOWN_NAME = "[UNKNOWN]";

constexpr const char *TIGHT_QUALITY_NAMES[10] = {
   "TightQuality-0", "TightQuality-1", "TightQuality-2", "TightQuality-3",
   "TightQuality-4", "TightQuality-5", "TightQuality-6", "TightQuality-7",
   "TightQuality-8", "TightQuality-9",
};

/* Rows 30-39 are the ten Tight quality levels, numbered level - 32. */
constexpr std::array<NamedNumber, KVNC_ENCODING_ROWS> MakeEncodingTable()
{
   // These 30 entries fill rows 0 to 29. One more at the end would land in row 30 and be
   // overwritten by the loop below. Rows are positions that EncodingRow and EncodingAt hand out,
   // so an insertion also renumbers the entries behind it.
   std::array<NamedNumber, KVNC_ENCODING_ROWS> t = {{
      {KVNC_ENCODING_RAW, "RawRect"},
      {KVNC_ENCODING_COPYRECT, "CopyRect"},
      {KVNC_ENCODING_ZLIB, "ZlibRect"},
      {KVNC_ENCODING_TIGHT, "TightRect"},
      {KVNC_ENCODING_TIGHTPNG, "TightPNGRect"},
      {KVNC_ENCODING_CURSOR, "Cursor"},
      {KVNC_ENCODING_DESKTOPSIZE, "DesktopSize"},
      {KVNC_ENCODING_POINTERPOS, "PointerPos"},
      {KVNC_ENCODING_LASTRECT, "LastRect"},
      {KVNC_ENCODING_ROPFILL, "ROPFillRect"},
      {KVNC_ENCODING_JPEG, "JpegRect"},
      {KVNC_ENCODING_H264, "H264Rect"},
      {KVNC_ENCODING_H264YUV444, "H264YUV444Rect"},
      {KVNC_ENCODING_TIGHTDIFFCOMP, "TightDiffCompRect"},
      {KVNC_ENCODING_TIGHTDEFLATE, "TightDeflateRect"},
      {KVNC_ENCODING_H264MP4, "H264MP4Rect"},
      {KVNC_ENCODING_UPDATECACHE, "UpdateCache"},
      {KVNC_ENCODING_DEFINECURSOR, "DefineCursor"},
      {KVNC_ENCODING_CURSORSTATE, "CursorState"},
      {KVNC_ENCODING_CURSORPOSITION, "CursorPosition"},
      {KVNC_ENCODING_PNGCURSOR, "PNGCursor"},
      {KVNC_ENCODING_TYPEMATICINFO, "TypematicInfo"},
      {KVNC_ENCODING_LEDSTATE, "LEDState"},
      {KVNC_ENCODING_MODECHANGE, "ModeChange"},
      {KVNC_ENCODING_SERVERPUSH, "ServerPush"},
      {KVNC_ENCODING_SERVERPUSH2, "ServerPush2"},
      {KVNC_ENCODING_TSWSERVERCAPS, "TSWServerCaps"},
      {KVNC_ENCODING_TSWUNIFIEDCAPS, "TSWUnifiedCaps"},
      {KVNC_ENCODING_TSWFRAMESTAMP, "TSWFrameStamp"},
      {KVNC_ENCODING_TOPOLOGYCHANGE, "TopologyChange"},
   }};
   // Level 3, for example, goes to row 33 with the number -29.
   for (int32 level = 0; level < 10; level++) {
      t[30 + level] = {KVNC_ENCODING_TIGHT_QUALITY_0 + level, TIGHT_QUALITY_NAMES[level]};
   }
   t[40] = {KVNC_ENCODING_H264MULTIMON, "H264Multimon"};
   return t;
}

// Built by the compiler, so an index beyond KVNC_ENCODING_ROWS in the builder stops the build
// instead of writing outside the array.
constexpr std::array<NamedNumber, KVNC_ENCODING_ROWS> encodingTable = MakeEncodingTable();

/* Known numbers that the table does not carry. */
constexpr NamedNumber extraEncodingNames[] = {
   {-314, "CursorWithAlpha"},
   {-240, "XCursor"},
   {2, "RRERect"},
   {4, "CoRRERect"},
   {5, "HextileRect"},
   {8, "ZlibHexRect"},
   {15, "TRLERect"},
   {16, "ZRLERect"},
   {17, "ZYWRLERect"},
   {KVNC_ENCODING_TIGHTPNG_BASE64, "TightPNGBase64Rect"},
   {-261, "StandardLEDState"},
   {-258, "QEMUExtendedKeyEvent"},
   {-257, "QEMUPointerMotionChange"},
   {-255, "Compression"},
   {-312, "Fence"},
   {-313, "ContinuousUpdates"},
   {-308, "ExtendedDesktopSize"},
   {-307, "DesktopName"},
};

// Encodings that count as pixel data. CopyRect, which in RFB carries just a source position, is
// not among them.
constexpr int32 pixelEncodings[] = {
   KVNC_ENCODING_RAW, 2, 4, 5, KVNC_ENCODING_ZLIB, KVNC_ENCODING_TIGHT, 8, 15, 16, 17,
   KVNC_ENCODING_JPEG, KVNC_ENCODING_H264, KVNC_ENCODING_H264MP4, KVNC_ENCODING_H264YUV444,
};

/* Inclusive ranges of the product numbers this client knows as the product's. */
struct NumberRange {
   // Both ends belong to the range. If first were greater than last, the row would match nothing.
   int32 first;
   int32 last;
};

// A single number is written as a range with equal ends. A wider row, such as the one from JPEG to
// TightPNGBase64, also takes in any number between its ends, so an encoding added there counts as
// the product's without a new entry.
constexpr NumberRange productEncodings[] = {
   {KVNC_ENCODING_ROPFILL, KVNC_ENCODING_ROPFILL},
   {KVNC_ENCODING_JPEG, KVNC_ENCODING_TIGHTPNG_BASE64},
   {KVNC_ENCODING_H264MP4, KVNC_ENCODING_H264MP4},
   {KVNC_ENCODING_DEFINECURSOR, KVNC_ENCODING_MODECHANGE},
   {KVNC_ENCODING_SERVERPUSH, KVNC_ENCODING_SERVERPUSH},
   {KVNC_ENCODING_TSWSERVERCAPS, KVNC_ENCODING_TSWSERVERCAPS},
   {KVNC_ENCODING_TSWFRAMESTAMP, KVNC_ENCODING_TSWFRAMESTAMP},
   {KVNC_ENCODING_TOPOLOGYCHANGE, KVNC_ENCODING_TOPOLOGYCHANGE},
   {KVNC_ENCODING_TSWUNIFIEDCAPS, KVNC_ENCODING_TSWUNIFIEDCAPS},
};

/* Names indexed by number; NULL marks a gap. */
constexpr const char *clientSubtypeNames[] = {
   "TSWKeyEventID", "TSWPointerEventID", "TSWPointerEvent2ID", "TSWClientCapsID",
   "TSWUpdateAckID", "TSWRequestResolutionID", "TSWKeyEvent2ID", "TSWAudioAckID",
   NULL, "TSWCursorCacheFromClientID", "TSWRequestMultimonID",
   "TSWUpdateCacheInfoID", "TSWSessionCloseRequestFromClientID", "TSWTouchEventID",
   "TSWKeyboardLocalesID", "TSWRequestStreamStateID", "TSWKeyboardLEDStateID",
   "VNCTSWUnifiedCapsFromClientID",
};

// The position is the subtype number. Removing a NULL would shift the names behind it, and 3 would
// no longer give TSWAudioDataID.
constexpr const char *serverSubtypeNames[] = {
   "TSWServerCapsID", "TSWMouseModeID", NULL, "TSWAudioDataID", "TSWHeartbeatID",
   "TSWCursorCacheFromServerID", NULL, "TSWSessionCloseNotificationFromServerID",
   "TSWAudioMixerID", "TSWIncrementalAudioDataID", "TSWUnifiedCapsFromServerID",
};

constexpr const char *clientMessageNames[] = {
   "SetPixelFormat", "FixColorMapEntries", "SetEncodings", "UpdateRequest",
   "KeyEvent", "PointerEvent", "ClientCutText",
};

constexpr const char *serverMessageNames[] = {
   "FramebufferUpdate", "SetColorMapEntries", "RingBell", "ServerCutText",
};

/* The product's extension message, in both directions. */
constexpr uint32 PRODUCT_MESSAGE = 127;

// N is deduced from the array, so the bound follows when names are added. A gap and a number past
// the end give the same answer: client subtype 8 is a gap, 18 lies past the end.
template <size_t N>
const char *
NameAt(const char *const (&names)[N], uint32 index)
{
   const char *name = index < N ? names[index] : NULL;
   return name != NULL ? name : UNKNOWN_NAME;
}

} // namespace


const char *
KVNCStatus_Text(KVNCStatus status)
{
   // One text for each status, in numeric order from KVNC_STATUS_SUCCESS to
   // KVNC_STATUS_CURSOR_ENCODE. The lookup relies on the codes having no gaps, so a new status
   // needs its text at the matching position and may move the upper bound below.
   static const char *const texts[] = {
      "Success",
      "Out of memory",
      "The supplied buffer is not large enough for this operation",
      "Recoverable error, will retry",
      "Internal error",
      "Unable to allocate room in cache for update",
      "Cursor failed to encode with available formats",
   };
   if (status < KVNC_STATUS_SUCCESS || status > KVNC_STATUS_CURSOR_ENCODE) {
      return "Unknown error";
   }
   return texts[status - KVNC_STATUS_SUCCESS];
}


// A caller can list the table by counting row up from 0 until FALSE comes back; the outputs are
// left untouched then.
Bool
KVNCUtil_EncodingAt(uint32 row, int32 *number, const char **name)
{
   if (row >= KVNC_ENCODING_ROWS) {
      return FALSE;
   }
   *number = encodingTable[row].number;
   *name = encodingTable[row].name;
   return TRUE;
}


// KVNC_ENCODING_ROWS, one past the last row, stands for "not found". Callers have to compare
// before they index, as EncodingName does.
uint32
KVNCUtil_EncodingRow(int32 number)
{
   for (uint32 row = 0; row < KVNC_ENCODING_ROWS; row++) {
      if (encodingTable[row].number == number) {
         return row;
      }
   }
   return KVNC_ENCODING_ROWS;
}


const char *
KVNCUtil_EncodingName(int32 number)
{
   // The table is asked first, so its name wins should a number appear in both lists.
   uint32 row = KVNCUtil_EncodingRow(number);
   if (row < KVNC_ENCODING_ROWS) {
      return encodingTable[row].name;
   }
   for (const NamedNumber &extra : extraEncodingNames) {
      if (extra.number == number) {
         return extra.name;
      }
   }
   return UNKNOWN_NAME;
}


Bool
KVNCUtil_IsPixelEncoding(int32 number)
{
   for (int32 pixel : pixelEncodings) {
      if (pixel == number) {
         return TRUE;
      }
   }
   return FALSE;
}


Bool
KVNCUtil_IsProductEncoding(int32 number)
{
   for (const NumberRange &range : productEncodings) {
      if (number >= range.first && number <= range.last) {
         return TRUE;
      }
   }
   return FALSE;
}


// Tests the numeric span between the two constants, ends included, so the answer depends on how
// the cursor encodings are numbered.
Bool
KVNCUtil_IsProductCursorEncoding(int32 number)
{
   return number >= KVNC_ENCODING_DEFINECURSOR && number <= KVNC_ENCODING_CURSORPOSITION;
}


const char *
KVNCUtil_ClientMessageName(uint32 type)
{
   return type == PRODUCT_MESSAGE ? "TSWCliMessage" : NameAt(clientMessageNames, type);
}


const char *
KVNCUtil_ServerMessageName(uint32 type)
{
   return type == PRODUCT_MESSAGE ? "TSWSrvMessage" : NameAt(serverMessageNames, type);
}


// The mask keeps the low byte: 0x109 is looked up as 9 and gives TSWCursorCacheFromClientID.
const char *
KVNCUtil_ClientSubtypeName(uint32 subtype)
{
   return NameAt(clientSubtypeNames, subtype & 0xFF);
}


const char *
KVNCUtil_ServerSubtypeName(uint32 subtype)
{
   return NameAt(serverSubtypeNames, subtype & 0xFF);
}


// The depth selects the rule, which then asks for a matching pixel size and colour kind. Byte
// order plays no part here; KVNCUtil_PixelFormatToMode refuses big-endian formats.
Bool
KVNCUtil_PixelFormatSupported(const KVNCPixelFormat *pf)
{
   switch (pf->depth) {
   case 6:
   case 8:
      if (pf->bitsPerPixel != 8) {
         return FALSE;
      }
      // Without true colour the pixel is a palette index, which is accepted at depth 8 but not at
      // depth 6.
      if (!pf->trueColor) {
         return pf->depth == 8;
      }
      // The two small layouts run in opposite directions: at depth 8 red is in the lowest bits and
      // blue starts at bit 6, at depth 6 blue is lowest and red starts at bit 4.
      if (pf->depth == 8) {
         return pf->redShift == 0 && pf->greenShift == 3 && pf->blueShift == 6;
      }
      return pf->redShift == 4 && pf->greenShift == 2 && pf->blueShift == 0;
   case 15:
   case 16:
      return pf->bitsPerPixel == 16 && pf->trueColor;
   case 24:
      // 24 bits of colour may come packed in 3 bytes or within a 4-byte pixel.
      return (pf->bitsPerPixel == 24 || pf->bitsPerPixel == 32) && pf->trueColor;
   case 32:
      return pf->bitsPerPixel == 32 && pf->trueColor;
   default:
      return FALSE;
   }
}


/*
 * A maximum (network byte order) moved to its shift. Shifts come from the
 * server: one of 32 or more, or a mask past 32 bits, has no meaning and is
 * refused instead of being evaluated.
 */
static bool
ChannelMask(uint16 networkMax, uint8 shift, uint32 *mask)
{
   if (shift >= 32) {
      return false;
   }
   // A maximum of 31 at shift 10 gives 0x7C00. The 64-bit value keeps the bits that 32 would lose:
   // 0xFFFF at shift 17 is 0x1FFFE0000 and is refused.
   uint64 wide = (uint64)ntohs(networkMax) << shift;
   if (wide > 0xFFFFFFFFull) {
      return false;
   }
   *mask = (uint32)wide;
   return true;
}


// Writes to mode after the checks have passed, so a refused format leaves it unchanged.
Bool
KVNCUtil_PixelFormatToMode(const KVNCPixelFormat *pf, KVNCMode *mode)
{
   uint32 red;
   uint32 green;
   uint32 blue;

   if (pf->bigEndian) {
      return FALSE;
   }
   if (pf->trueColor) {
      if (!ChannelMask(pf->redMax, pf->redShift, &red) ||
          !ChannelMask(pf->greenMax, pf->greenShift, &green) ||
          !ChannelMask(pf->blueMax, pf->blueShift, &blue)) {
         return FALSE;
      }
   } else if (pf->depth == 8) {
      // A palette pixel has no separate channels; each mask covers the whole 8-bit index.
      red = green = blue = 255;
   } else {
      return FALSE;
   }
   mode->bitsPerPixel = pf->bitsPerPixel;
   mode->depth = pf->depth;
   mode->colorKind = pf->trueColor ? KVNC_COLOR_TRUECOLOR : KVNC_COLOR_PALETTE;
   mode->redMask = red;
   mode->greenMask = green;
   mode->blueMask = blue;
   return TRUE;
}


Bool
KVNCUtil_ModeHasStandardLayout(const KVNCMode *mode)
{
   static const struct {
      uint32 depth, red, green, blue;
   } layouts[] = {
      { 15, 0x7C00, 0x03E0, 0x001F },
      { 16, 0xF800, 0x07E0, 0x001F },
      { 24, 0xFF0000, 0x00FF00, 0x0000FF },
      { 32, 0xFF0000, 0x00FF00, 0x0000FF },
   };
   // Masks that are all zero pass at any depth, before the table is consulted.
   if (mode->redMask == 0 && mode->greenMask == 0 && mode->blueMask == 0) {
      return TRUE;
   }
   for (const auto &l : layouts) {
      if (l.depth == mode->depth) {
         return mode->redMask == l.red && mode->greenMask == l.green &&
                mode->blueMask == l.blue;
      }
   }
   // Reached for a depth without a row, such as 8, when at least one mask is set.
   return FALSE;
}


/*
 * One channel of a pixel brought to 8 bits: its bits repeated downwards,
 * and a maximum that is no run of ones scaled with rounding.
 */
static uint32
ChannelTo8(uint32 pixel, uint32 mask)
{
   // Counting the trailing zeros of 0 is undefined, so an absent channel has to leave here.
   if (mask == 0) {
      return 0;
   }
   uint32 shift = (uint32)__builtin_ctz(mask);
   uint32 max = mask >> shift;
   uint32 v = (pixel & mask) >> shift;
   uint32 bits = 32 - (uint32)__builtin_clz(max);

   // A run of ones shares no bit with its successor: 31 & 32 is 0. A maximum of 5 fails this test
   // and is scaled: v = 1 gives (255 + 2) / 5 = 51, v = 5 gives 255.
   if ((max & (max + 1)) != 0) {
      return (uint32)(((uint64)v * 255 + max / 2) / max);
   }
   if (bits >= 8) {
      return v >> (bits - 8);
   }
   uint32 out = 0;
   // With 5 bits and v = 22 the copies at 3 and -2 give 176 | 5 = 181. The next position, -7,
   // would add nothing and ends the loop. Filling the low bits this way turns the full value 31
   // into 255, where a plain shift would give 248.
   for (int32 at = 8 - (int32)bits; at > -(int32)bits; at -= (int32)bits) {
      out |= at >= 0 ? v << at : v >> -at;
   }
   return out & 0xFF;
}


// The output takes 4 bytes per pixel whatever the source uses, so dstPitch has to cover 4 * w.
void
KVNCUtil_ConvertByMasks(uint8 *dst, uint32 dstPitch, const uint8 *src, uint32 srcPitch,
                        const KVNCMode *mode, uint32 w, uint32 h)
{
   uint32 bytes = mode->bitsPerPixel / 8;

   for (uint32 row = 0; row < h; row++) {
      const uint8 *in = src + (size_t)row * srcPitch;
      uint8 *out = dst + (size_t)row * dstPitch;
      for (uint32 col = 0; col < w; col++) {
         uint32 p = 0;
         // Pixels of 2 or 3 bytes fill part of p, so the rest must be 0 beforehand. bitsPerPixel
         // must not exceed 32, or the copy would run past p.
         memcpy(&p, in + (size_t)col * bytes, bytes);
         // The result is 0xFFRRGGBB as a 32-bit word. With the 16-bit masks 0xF800, 0x07E0 and
         // 0x001F, pixel 0xF800 becomes 0xFFFF0000.
         uint32 c = 0xFF000000u | ChannelTo8(p, mode->redMask) << 16 |
                    ChannelTo8(p, mode->greenMask) << 8 | ChannelTo8(p, mode->blueMask);
         memcpy(out + 4 * (size_t)col, &c, 4);
      }
   }
}

void
KVNCUtil_LogPixelFormat(const KVNCPixelFormat *pf)
{
   if (pf == NULL) {
      Log_Info("KVNCUtil: pixelFormat=(null)\n");
      return;
   }
   Log_Info("KVNCUtil: pixelFormat: bpp=%d, depth=%d, bigEndian=%d, trueColor=%d\n",
            pf->bitsPerPixel, pf->depth, pf->bigEndian, pf->trueColor);
   // The maxima are held in network byte order and are swapped here so that the log shows their
   // real values.
   Log_Info("KVNCUtil: pixelFormat: redMax=%d, greenMax=%d, blueMax=%d\n",
            ntohs(pf->redMax), ntohs(pf->greenMax), ntohs(pf->blueMax));
   Log_Info("KVNCUtil: pixelFormat: redShift=%d, greenShift=%d, blueShift=%d\n",
            pf->redShift, pf->greenShift, pf->blueShift);
}


// Nothing is allocated: the result points into path and lives as long as it does. Both separators
// count, even mixed. A path without one comes back whole, and one that ends in a separator gives
// an empty string.
const char *
KVNCUtil_FileName(const char *path)
{
   const char *name = path;
   for (const char *p = path; *p != '\0'; p++) {
      if (*p == '/' || *p == '\\') {
         name = p + 1;
      }
   }
   return name;
}
