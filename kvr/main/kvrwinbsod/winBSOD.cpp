/*
 * winBSOD.cpp --
 *
 *    The guest stop-screen text detector.
 *
 *    A guest's stop screen is a 640 x 480 text page, white on dark blue,
 *    in a fixed 8 x 13 font with a blank pixel row between text lines.
 *    Each frame the damaged part of the composed image is turned into a
 *    1-bit image (white set), and each damaged character cell is named by
 *    the CRC-32 of its 13 bytes, looked up in a table of the font's
 *    printable characters. Lines are logged once the text has been still
 *    for a second, and afterwards only when text already logged changes.
 *
 *    Any pixel of a third colour means the screen is not a stop screen:
 *    the first such pixel is remembered and tested first next time, so an
 *    ordinary desktop costs two pixel reads per frame until the detection
 *    gives up after its fifth failed check.
 */

#include <string.h>

#include <algorithm>
#include <array>

#include <zlib.h>

#include "kvr.h"
#include "kvrConfig.h"
#include "kvrFrame.h"
#include "kvrMemMgr.h"
#include "kvrRenderOps.h"
#include "log.h"
#include "pollLoop.h"
#include "raster.h"
#include "rect.h"
#include "swb.h"
#include "swbScreenComp.h"
#include "vmregion.h"
#include "winBSOD.h"

namespace {

constexpr uint32 kPitch = WINBSOD_WIDTH / 8;             /* bitmap bytes a pixel row */
constexpr uint32 kBitmapBytes = kPitch * WINBSOD_HEIGHT;
constexpr uint32 kLineBytes = WINBSOD_COLUMNS + 1;
constexpr uint32 kCellWidth = 8;
constexpr uint32 kCellHeight = 13;
constexpr uint32 kLinePitch = 14;                        /* pixel rows from line to line */
constexpr uint32 kWhite = 0xFFFFFF;
constexpr uint32 kDarkBlue = 0x000082;
constexpr uint32 kRetries = 4;

/* The poll registration of the tick: the main class, periodic, owned. */
constexpr PollClassSet kTickClasses = POLL_CS_MAIN;
constexpr uint32 kTickFlags = POLL_FLAG_PERIODIC | POLL_FLAG_SHORTCUT | POLL_FLAG_OWNER;
constexpr int64 kTickPeriodUs = 1000000;

/* The events that matter: defined, destroyed, resized. */
constexpr uint32 kScreenEvents =
   SWB_SCREEN_EVENT_DEFINED | SWB_SCREEN_EVENT_DESTROYED | SWB_SCREEN_EVENT_RESIZED;

enum class State : uint32 { Idle = 0, Armed = 1, Scanning = 2 };

struct Glyph {
   uint32 crc;
   char ch;
};

/* The font's printable characters by the CRC-32 of their cell, most frequent first. */
constexpr Glyph kGlyphs[] = {
   { 0x0F744682, ' ' }, { 0x3FCBF596, 'e' }, { 0xEFAD4922, 'o' }, { 0xC9F583EE, 'r' },
   { 0x5032A3C8, 't' }, { 0xB7B8DD02, 's' }, { 0xF62ECF4A, 'a' }, { 0x34BFBFC6, 'n' },
   { 0x5689347E, 'i' }, { 0x1DFA2842, 'd' }, { 0xB00846B5, 'p' }, { 0xA78389AE, 'm' },
   { 0x747F4B0E, 'c' }, { 0xFDCA240E, 'u' }, { 0xE0B42DD3, 'h' }, { 0x405F6925, 'l' },
   { 0xC35FB827, 'y' }, { 0x978477E7, 'f' }, { 0x4EC09119, 'w' }, { 0x2D0E19B3, '0' },
   { 0xEA2D8087, ',' }, { 0x8052143B, '.' }, { 0xE9D0A9B4, 'g' }, { 0xBBBF0360, 'b' },
   { 0x72B9BE42, 'S' }, { 0xF1BAD798, 'I' }, { 0xF9E99487, 'v' }, { 0x5B902303, 'x' },
   { 0xF015B65A, 'A' }, { 0x2CC7D047, 'B' }, { 0x126AD603, 'C' }, { 0x5171C44E, 'k' },
   { 0xAE5B245E, 'F' }, { 0x1F9C976C, '2' }, { 0xC13465B2, '8' }, { 0xE928C4C4, ':' },
   { 0xB943074C, 'D' }, { 0x4B582513, 'O' }, { 0xCE108DD7, '*' }, { 0x8FB23B7A, 'E' },
   { 0x11A6FBFB, 'P' }, { 0xF478C511, '6' }, { 0x8E25421F, '1' }, { 0x1050C5BF, '9' },
   { 0x2E3F8090, '7' }, { 0x625B7327, 'W' }, { 0xC6102346, 'M' }, { 0x063B0C95, '3' },
   { 0xF2D26856, '4' }, { 0x333CB6CA, 'T' }, { 0x07F8C645, '5' }, { 0xE9B80254, '\'' },
   { 0x62874421, '(' }, { 0x32317A40, ')' }, { 0x8DE0ADC5, '@' }, { 0x596F7813, '`' },
   { 0x7729FE5A, '+' }, { 0x1625931D, ';' }, { 0x3D365D88, 'K' }, { 0xEB2B8AEB, '[' },
   { 0x7B8CCC7F, '{' }, { 0xA565DD2C, '&' }, { 0xAB723A84, 'V' }, { 0x3E0A4EE8, '!' },
   { 0x51C17B33, '"' }, { 0xC875397D, 'Q' }, { 0xB06394A3, 'q' }, { 0xD9ACCDA9, '<' },
   { 0x14493468, 'L' }, { 0x72A75D69, '\\' }, { 0x7EE08F99, '|' }, { 0xA9A9540D, 'G' },
   { 0x5CEB1D7D, 'R' }, { 0xB323EDF4, '-' }, { 0x8786A991, '=' }, { 0x49EF9A8A, '#' },
   { 0x8838F58A, ']' }, { 0x88C70758, '}' }, { 0xD08BCDBA, 'H' }, { 0xECCDCD8F, 'X' },
   { 0x35FDFD34, 'z' }, { 0x76973F74, '>' }, { 0xC6F6230E, 'N' }, { 0xA4945456, '^' },
   { 0x17230949, '~' }, { 0x70BFD0C8, 'Y' }, { 0x6D18A06E, '$' }, { 0x4CB9FA6E, '/' },
   { 0xEAE3D116, '?' }, { 0xB1EC726F, '_' }, { 0xA0C84F7E, 'J' }, { 0xE3BCBB44, 'Z' },
   { 0xE7D5A858, 'j' }, { 0xF8B52056, '%' }, { 0x89095C27, 'U' }, { 0, '\0' },
};

static_assert(sizeof kGlyphs / sizeof kGlyphs[0] == 96, "95 characters and the end mark");

/* A set of text lines, bit r for line r. */
using LineSet = uint64;

constexpr LineSet
Line(uint32 r)
{
   return (LineSet)1 << r;
}


struct WinBSOD {
   Bool enabled;
   uint32 screenCount;
   State state;
   uint32 trackedScreen;
   uint32 retries;
   uint8 *bitmap;             /* kBitmapBytes, white pixels set */
   char *text;                /* WINBSOD_LINES lines of kLineBytes */
   LineSet pendingLines;      /* new text not yet logged */
   LineSet seenLines;         /* changed in this detection, or logged after a logged line */
   Rect pendingRect;          /* damage not yet converted into the bitmap */
   Rect scanRect;             /* damage not yet scanned for text */
   uint32 probeX, probeY;     /* the pixel tested first */
   Bool changed;              /* a letter appeared since the last flush */
   Bool tickSeen;
   Bool flushed;
   Bool callbackRegistered;
};

WinBSOD winBSOD;


char *
TextLine(uint32 r)
{
   return winBSOD.text + (size_t)r * kLineBytes;
}


void
ResetText(void)
{
   for (uint32 r = 0; r < WINBSOD_LINES; r++) {
      memset(TextLine(r), ' ', WINBSOD_COLUMNS);
      TextLine(r)[WINBSOD_COLUMNS] = '\0';
   }
   winBSOD.pendingLines = 0;
   winBSOD.seenLines = 0;
}


void
LogLine(uint32 r)
{
   Log_Info("WinBSOD: (%2d) '%s'\n", (int)r, TextLine(r));
}


/* The character of a cell's CRC-32, or NUL when the font has none. */
char
GlyphOf(uint32 crc)
{
   for (const Glyph *g = kGlyphs; g->ch != '\0'; g++) {
      if (g->crc == crc) {
         return g->ch;
      }
   }
   return '\0';
}


uint32
CellCrc(uint32 r, uint32 c)
{
   uint8 cell[kCellHeight];

   for (uint32 k = 0; k < kCellHeight; k++) {
      cell[k] = winBSOD.bitmap[(size_t)(kLinePitch * r + k) * kPitch + c];
   }
   return (uint32)crc32(0, cell, kCellHeight);
}


bool
IsLetter(char ch)
{
   return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
}


/*
 * Lines logged as text appears: line r after line r - 1 was logged in
 * the same pass, unless r changed itself in this detection, so that a
 * reader sees where the text of a logged line ends.
 */
void
LogFollowingLine(uint32 r, LineSet loggedNow)
{
   if (r >= 1 && (loggedNow & Line(r - 1)) != 0 && (winBSOD.seenLines & Line(r)) == 0) {
      winBSOD.seenLines |= Line(r);
      LogLine(r);
      winBSOD.pendingLines &= ~Line(r);
   }
}


void
Flush(void)
{
   LineSet logged = 0;

   for (uint32 r = 0; r < WINBSOD_LINES; r++) {
      if ((winBSOD.pendingLines & Line(r)) != 0) {
         LogLine(r);
         winBSOD.pendingLines &= ~Line(r);
         logged |= Line(r);
      } else {
         LogFollowingLine(r, logged);
      }
   }
   winBSOD.flushed = TRUE;
   winBSOD.callbackRegistered = FALSE;
   Poll_RemoveCallback(kTickClasses, kTickFlags, WinBSOD_Tick, NULL, POLL_REALTIME);
}


void
FreeBitmap(void)
{
   if (winBSOD.bitmap != NULL) {
      KVRMemMgr_Free(KVRMEMPOOL_WINBSOD, winBSOD.bitmap);
      winBSOD.bitmap = NULL;
   }
}


void
Stop(void)
{
   if (winBSOD.changed && !winBSOD.flushed) {
      Flush();
   }
   winBSOD.changed = FALSE;
   winBSOD.tickSeen = FALSE;
   winBSOD.flushed = FALSE;
   FreeBitmap();
   ResetText();
   winBSOD.state = State::Idle;
   KVRFrame_SetWatching(KVR_FRAME_WATCH_STOP_SCREEN, FALSE);
}


void
Start(const SWBScreenInfo *screen)
{
   FreeBitmap();
   winBSOD.bitmap = (uint8 *)KVRMemMgr_Calloc(KVRMEMPOOL_WINBSOD, 1, kBitmapBytes);
   winBSOD.pendingRect = Rect{ 0, 0, 0, 0 };
   winBSOD.scanRect = Rect{ 0, 0, 0, 0 };
   winBSOD.probeX = 0;
   winBSOD.probeY = 0;
   winBSOD.state = State::Armed;
   winBSOD.trackedScreen = screen->id;
   winBSOD.retries = kRetries;
   ResetText();
   KVRFrame_SetWatching(KVR_FRAME_WATCH_STOP_SCREEN, TRUE);
}


bool
Qualifies(const SWBScreenInfo *screen)
{
   return screen->width == WINBSOD_WIDTH && screen->height == WINBSOD_HEIGHT &&
          (!kvrConfig.kvr_winbsod_requireVGA || (screen->flags & WINBSOD_SCREEN_VGA) != 0);
}


/*
 * The defined screen left after the destroyed one (which power-off's
 * replay still finds defined).
 */
const SWBScreenInfo *
RemainingScreen(const SWBScreenInfo *destroyed)
{
   uint32 iter;
   SWBScreenInfo *s;

   SWBScreen_IterInit(&iter);
   while ((s = SWBScreen_IterNext(&iter)) != NULL) {
      if (s->id != destroyed->id) {
         return s;
      }
   }
   return NULL;
}


void
ForEachScreen(uint32 event)
{
   uint32 iter;
   SWBScreenInfo *s;

   SWBScreen_IterInit(&iter);
   while ((s = SWBScreen_IterNext(&iter)) != NULL) {
      WinBSOD_ScreenChanged(s, event);
   }
}


bool
IsStopColour(uint32 pixel)
{
   pixel &= 0xFFFFFF;
   return pixel == kWhite || pixel == kDarkBlue;
}


uint32
PixelAt(const SDrawImage &image, uint32 x, uint32 y)
{
   uint32 v;

   memcpy(&v, image.data + (size_t)y * image.rowPitch + (size_t)x * 4, 4);
   return v;
}


/* The rectangle clipped to the screen, with its size (0 when empty). */
void
ClipToScreen(const Rect &r, Rect *out, uint32 *w, uint32 *h)
{
   const Rect screen = { 0, 0, WINBSOD_WIDTH, WINBSOD_HEIGHT };

   Rect_Intersect(out, &r, &screen);
   *w = out->right > out->left ? (uint32)(out->right - out->left) : 0;
   *h = out->bottom > out->top ? (uint32)(out->bottom - out->top) : 0;
}


/*
 * Tests the probe pixel and the bottom-right pixel, then converts the
 * pending damage into the bitmap. FALSE when a pixel of another colour
 * was found (it becomes the probe) or the image cannot be read.
 */
bool
ConvertPending(uint32 surface)
{
   SurfaceImageRef ref = { surface, 0, 0 };
   KVRSurfaceMapping map;
   bool ok = false;

   memset(&map, 0, sizeof map);
   KVRRenderOps_MapImage(&ref, KVR_MAP_READ, &map);
   const SDrawImage &image = map.image;
   /* A surface smaller than the screen, or unmapped, is never read past its end. */
   if (image.data != NULL && image.width >= WINBSOD_WIDTH && image.height >= WINBSOD_HEIGHT &&
       image.rowPitch >= WINBSOD_WIDTH * 4) {
      if (IsStopColour(PixelAt(image, winBSOD.probeX, winBSOD.probeY)) &&
          IsStopColour(PixelAt(image, WINBSOD_WIDTH - 1, WINBSOD_HEIGHT - 1))) {
         Rect r;
         uint32 w, h, x, y;

         ClipToScreen(winBSOD.pendingRect, &r, &w, &h);
         if (w == 0 || h == 0 ||
             Raster_PixelsToBits(image.data, image.rowPitch, winBSOD.bitmap, kPitch,
                                 (uint32)r.left, (uint32)r.top, w, h, kWhite, kDarkBlue,
                                 NULL, &x, &y)) {
            winBSOD.pendingRect = Rect{ 0, 0, 0, 0 };
            ok = true;
         } else {
            winBSOD.probeX = x;
            winBSOD.probeY = y;
         }
      }
   }
   KVRRenderOps_Unmap(&map);
   return ok;
}


/* Reads the damaged cells; true when a letter appeared. */
bool
ScanText(void)
{
   bool letterSeen = false;
   LineSet loggedNow = 0;
   Rect area;
   uint32 w, h;

   ClipToScreen(winBSOD.scanRect, &area, &w, &h);
   for (uint32 r = 0; r < WINBSOD_LINES; r++) {
      Rect band;
      Rect_SetXYWH(&band, 0, (int32)(kLinePitch * r), WINBSOD_WIDTH, kCellHeight);
      if (w != 0 && h != 0 && Rect_Intersect(NULL, &band, &area)) {
         uint32 first = (uint32)area.left / kCellWidth;
         uint32 last = std::min<uint32>(((uint32)area.right - 1) / kCellWidth,
                                        WINBSOD_COLUMNS - 1);
         char *line = TextLine(r);

         for (uint32 c = first; c <= last; c++) {
            char ch = GlyphOf(CellCrc(r, c));
            char old = line[c];

            if (ch == '\0' || ch == old) {
               continue;
            }
            letterSeen = letterSeen || IsLetter(ch);
            winBSOD.seenLines |= Line(r);
            if (old == ' ') {
               winBSOD.pendingLines |= Line(r);
            } else if (ch != ' ') {
               LogLine(r);
               winBSOD.pendingLines |= Line(r);
               loggedNow |= Line(r);
            } else if ((winBSOD.pendingLines & Line(r)) != 0) {
               LogLine(r);
               winBSOD.pendingLines &= ~Line(r);
               loggedNow |= Line(r);
            }
            line[c] = ch;
         }
      }
      LogFollowingLine(r, loggedNow);
   }
   return letterSeen;
}

} // namespace


void
WinBSOD_PowerOn(void)
{
   winBSOD.text = (char *)KVRMemMgr_Calloc(KVRMEMPOOL_WINBSOD, WINBSOD_LINES, kLineBytes);
   winBSOD.state = State::Idle;
   winBSOD.screenCount = 0;
   winBSOD.bitmap = NULL;
   winBSOD.changed = FALSE;
   winBSOD.tickSeen = FALSE;
   winBSOD.flushed = FALSE;
   winBSOD.callbackRegistered = FALSE;
   winBSOD.enabled = kvrConfig.kvr_winbsod_enableWinBSODDetection == 1;
   ForEachScreen(SWB_SCREEN_EVENT_DEFINED | SWB_SCREEN_EVENT_ALL);
}


void
WinBSOD_PowerOff(void)
{
   if (winBSOD.text == NULL) {
      return;
   }
   ForEachScreen(SWB_SCREEN_EVENT_DESTROYED | SWB_SCREEN_EVENT_ALL);
   if (winBSOD.changed && !winBSOD.flushed) {
      Flush();
   }
   if (winBSOD.state != State::Idle) {
      Stop();
   }
   /* No tick may outlive the text it reads. */
   if (winBSOD.callbackRegistered) {
      Poll_RemoveCallback(kTickClasses, kTickFlags, WinBSOD_Tick, NULL, POLL_REALTIME);
      winBSOD.callbackRegistered = FALSE;
   }
   KVRMemMgr_Free(KVRMEMPOOL_WINBSOD, winBSOD.text);
   winBSOD.text = NULL;
   winBSOD.enabled = FALSE;
}


void
WinBSOD_ScreenChanged(const SWBScreenInfo *screen, uint32 event)
{
   if (!winBSOD.enabled || (event & kScreenEvents) == 0) {
      return;
   }
   if ((event & SWB_SCREEN_EVENT_DEFINED) != 0) {
      winBSOD.screenCount++;
   } else if ((event & SWB_SCREEN_EVENT_DESTROYED) != 0 && winBSOD.screenCount > 0) {
      winBSOD.screenCount--;
   }

   /*
    * A destroyed screen that leaves one behind: the one left is what may
    * qualify, and what is watched.
    */
   const SWBScreenInfo *candidate = screen;
   if ((event & SWB_SCREEN_EVENT_DESTROYED) != 0 && winBSOD.screenCount == 1) {
      candidate = RemainingScreen(screen);
   }
   if (winBSOD.screenCount == 1 && candidate != NULL && Qualifies(candidate)) {
      if (winBSOD.state == State::Idle || winBSOD.trackedScreen != candidate->id) {
         Start(candidate);
      }
   } else if (winBSOD.state != State::Idle) {
      Stop();
   }
}


void
WinBSOD_Update(uint32 screenId)
{
   if (winBSOD.text == NULL || screenId >= SWB_MAX_SCREENS) {
      return;
   }
   Rect box;
   Region_GetBounds(SWBScreenComp_GetScreenDamage(screenId), &box);
   Rect_Union(&winBSOD.pendingRect, &box);
   Rect_Union(&winBSOD.scanRect, &box);

   if (winBSOD.state == State::Idle) {
      return;
   }
   uint32 surface = SWBScreenComp_GetScreenSurface(winBSOD.trackedScreen);
   if (surface == KVR_SURFACE_ID_NONE) {
      return;
   }
   if (winBSOD.state == State::Armed) {
      if (box.right != WINBSOD_WIDTH || box.bottom != WINBSOD_HEIGHT) {
         return;
      }
      winBSOD.state = State::Scanning;
   }

   if (!ConvertPending(surface)) {
      if (winBSOD.retries > 0) {
         winBSOD.retries--;
         winBSOD.state = State::Armed;
      } else {
         Stop();
      }
      return;
   }

   if (ScanText()) {
      winBSOD.changed = TRUE;
      if (!winBSOD.callbackRegistered) {
         Poll_AddCallback(kTickClasses, kTickFlags, WinBSOD_Tick, NULL, POLL_REALTIME,
                          kTickPeriodUs, NULL);
         winBSOD.callbackRegistered = TRUE;
      }
      winBSOD.tickSeen = FALSE;
   }
   winBSOD.scanRect = Rect{ 0, 0, 0, 0 };
}


void
WinBSOD_Tick(void *clientData)
{
   (void)clientData;
   KVRLock_Acquire();
   if (!winBSOD.tickSeen) {
      winBSOD.tickSeen = TRUE;
   } else if (winBSOD.changed && !winBSOD.flushed && winBSOD.text != NULL) {
      Flush();
   }
   MXUser_ReleaseRecLock(kvrLocks.kvrLock);
}
