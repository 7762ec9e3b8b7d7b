/*
 * swbCursor.cpp --
 *
 *    The guest cursor's shape and state. Every shape is kept as 32-bit
 *    pixels: an alpha cursor's own, or a mask cursor's AND and XOR planes
 *    converted to 32 bits one after the other. An 8-bit mask cursor also
 *    keeps its source planes, so that the VNC client can convert them
 *    again when the colour map changes.
 *
 *    Buffers come zeroed from the "SWBCursor" pool: a plane that cannot be
 *    converted shows as zero, never as earlier contents.
 */

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "kvr.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "raster.h"
#include "renderMain.h"
#include "swbCursor.h"
#include "swbListeners.h"
#include "util.h"
#include "vm_assert.h"

// Cursor definitions are checked for size and turned into one shared shape. Both kinds take the
// same path: store the size, fill the pixels, clamp the hot spot, then notify the listeners.
// Position and visibility arrive separately through SWBCursor_SetState. The image functions work
// on copies detached by SWBCursor_CopyImage, and conversion and scaling may return either their
// input or a new image, so callers must track what they have to free.
SWBCursor swbCursor;

namespace {

/* Room for size bytes in *buffer, zeroed when it is new. */
void
Reserve(uint8 **buffer, uint32 *capacity, uint32 size)
{
   // A buffer that is large enough keeps its old contents, so callers must overwrite what they
   // use. Growing frees the old block and carries nothing over.
   if (*buffer != NULL && *capacity >= size) {
      return;
   }
   KVRMemMgr_Free(KVRMEMPOOL_SWBCURSOR, *buffer);
   *buffer = (uint8 *)KVRMemMgr_SafeCalloc(KVRMEMPOOL_SWBCURSOR, 1, std::max(size, 1u));
   *capacity = size;
}


void
FreeBuffer(uint8 **buffer, uint32 *capacity)
{
   KVRMemMgr_Free(KVRMEMPOOL_SWBCURSOR, *buffer);
   *buffer = NULL;
   *capacity = 0;
}


void
LogKvrDebug(const char *text)
{
   Log_Level(LOG_LEVEL_WORD(LOG_MODULE_KVR, LOG_LEVEL_DEBUG_01), "%s", text);
}


// Limits each side as well as the total. The byte count is 64 bits wide, so a doubled mask size
// does not wrap. With maxSize 0 no cursor passes.
bool
SizeCheck(uint32 width, uint32 height, uint64 bytes)
{
   if (width < 1 || width > swbCursor.maxSize || height < 1 ||
       height > swbCursor.maxSize || bytes < 1 || bytes > SWB_CURSOR_MAX_BYTES) {
      Log_Info("KVR SWBCursor: Invalid cursor size.\n");
      return false;
   }
   return true;
}


void
ClampHotSpot(void)
{
   // Needs sides of at least 1, which SizeCheck ensures, because 0 - 1 would wrap and clamp
   // nothing. A hotX of 40 in a cursor 32 wide becomes 31.
   SWBCursorShape &s = swbCursor.shape;
   s.hotX = std::min(s.hotX, s.width - 1);
   s.hotY = std::min(s.hotY, s.height - 1);
}


void
StoreShape(uint32 type, const SWBCursorDef *def)
{
   SWBCursorShape &s = swbCursor.shape;
   s.type = type;
   s.width = def->width;
   s.height = def->height;
   s.hotX = def->hotX;
   s.hotY = def->hotY;
}


// An invalid definition clears the cursor and does not leave the former one in place. Listeners
// are told last, when pixels and hot spot are complete.
void
DefineAlpha(const SWBCursorDef *def)
{
   uint32 bytes = RasterCursor_ImageSize(def->width, def->height, 32);

   if (!SizeCheck(def->width, def->height, bytes) || def->alpha.pixels == NULL) {
      Log_Info("KVR SWBCursor: Invalid alpha cursor size.\n");
      SWBCursor_Clear();
      return;
   }
   StoreShape(RASTER_CURSOR_ALPHA, def);
   swbCursor.shape.defined = TRUE;
   swbCursor.keepsSourcePlanes = FALSE;
   Reserve(&swbCursor.shape.pixels, &swbCursor.pixelsCapacity, bytes);
   memcpy(swbCursor.shape.pixels, def->alpha.pixels, bytes);
   ClampHotSpot();
   SWBCursor_NotifyChanged();
}


void
KeepPlane(uint8 **buffer, uint32 *capacity, uint32 *bppOut, const uint8 *plane, uint32 bpp,
          uint32 size)
{
   Reserve(buffer, capacity, size);
   memcpy(*buffer, plane, size);
   *bppOut = bpp;
}


void
DefineMask(const SWBCursorDef *def)
{
   uint32 w = def->width, h = def->height;
   uint32 bpp = def->mask.bitsPerPixel;
   uint32 s = RasterCursor_ImageSize(w, h, 32);
   uint32 plane = RasterCursor_ImageSize(w, h, bpp);
   const char *failure = NULL;

   // Both planes share one buffer, so each may take half the limit. At 32 by 32 pixels, s is 4096
   // and the pair takes 8192 bytes.
   if (s > SWB_CURSOR_MAX_BYTES / 2 || !SizeCheck(w, h, 2 * (uint64)s)) {
      failure = "KVR SWBCursor: Invalid color cursor size.\n";
   } else if (plane > s || def->mask.andPlane == NULL || def->mask.xorPlane == NULL) {
      failure = "KVR SWBCursor: Invalid color cursor plane sizes.\n";
   }
   if (failure != NULL) {
      LogKvrDebug(failure);
      SWBCursor_Clear();
      return;
   }

   // Must precede the conversion, because ConvertPlane reads the size from swbCursor.shape.
   StoreShape(RASTER_CURSOR_MASK, def);
   if (bpp == 8) {
      KeepPlane(&swbCursor.andSource, &swbCursor.andCapacity, &swbCursor.andBpp,
                def->mask.andPlane, bpp, plane);
      KeepPlane(&swbCursor.xorSource, &swbCursor.xorCapacity, &swbCursor.xorBpp,
                def->mask.xorPlane, bpp, plane);
      swbCursor.keepsSourcePlanes = TRUE;
   } else {
      swbCursor.keepsSourcePlanes = FALSE;
   }
   swbCursor.shape.defined = TRUE;
   SWBCursor_ConvertMasks(def->mask.andPlane, bpp, def->mask.xorPlane, bpp);
   ClampHotSpot();
   SWBCursor_NotifyChanged();
}


/* One plane of the current size into 32 bits at dst; false when it cannot. */
bool
ConvertPlane(uint8 *dst, const uint8 *src, uint32 bpp)
{
   uint32 w = swbCursor.shape.width, h = swbCursor.shape.height;
   uint32 size = RasterCursor_ImageSize(w, h, 32);

   if (bpp == 32) {
      memcpy(dst, src, size);
      return true;
   }
   if (bpp == 1) {
      RasterCursor_BitsToPlane(w, h, 32, src, dst, size);
      return true;
   }
   // Eight-bit pixels count as palette indexes once a palette is set; without one they are checked
   // and converted as plain colour.
   Bool pseudo = bpp == 8 && swbCursor.palette != NULL;
   if (!Raster_IsValidMode(bpp, bpp, pseudo)) {
      Log_Info("KVR SWBCursor: Failed to define cursor: Unreasonable mode (depth=%d, "
               "srcBPP=%d, pseudocolor=%d).\n", (int)bpp, (int)bpp, (int)pseudo);
      // Reserve may have kept a used buffer, so earlier pixels have to be wiped here.
      memset(dst, 0, size);
      return false;
   }
   Raster_ConvertPixelsTo32(dst, 4 * w, src, RasterCursor_ImageSize(w, 1, bpp), bpp, pseudo,
                            swbCursor.palette, 0, 0, 0, 0, w, h);
   return true;
}


uint8 *
CopyBytes(const uint8 *src, uint32 size)
{
   uint8 *copy = (uint8 *)Util_MallocOrPanic(std::max(size, 1u));
   memcpy(copy, src, size);
   return copy;
}

} // namespace


void
SWBCursor_PowerOn(void)
{
   Log_Level(LOG_LEVEL_WORD(LOG_MODULE_KVR, LOG_LEVEL_DEBUG_01),
             "KVR SWBCursor: Powering on SWBCursor\n");
   // Drops buffer pointers without freeing them, so SWBCursor_PowerOff must come before a second
   // power-on.
   memset(&swbCursor, 0, sizeof swbCursor);
   swbCursor.maxSize = std::min(RenderMain_GetMaxTextureSize(), SWB_CURSOR_MAX_SIZE);
   // SWBCursor_IsVisible skips the screen lookup for this id; the 0 left by memset would make it
   // look up screen 0.
   swbCursor.state.screenId = SWB_INVALID_ID;
   swbCursor.poweredOn = TRUE;
}


void
SWBCursor_PowerOff(void)
{
   swbCursor.poweredOn = FALSE;
   FreeBuffer(&swbCursor.shape.pixels, &swbCursor.pixelsCapacity);
   FreeBuffer(&swbCursor.andSource, &swbCursor.andCapacity);
   FreeBuffer(&swbCursor.xorSource, &swbCursor.xorCapacity);
   swbCursor.palette = NULL;
}


void
SWBCursor_Define(const SWBCursorDef *def)
{
   switch (def->type) {
   case RASTER_CURSOR_MASK:
      DefineMask(def);
      break;
   case RASTER_CURSOR_ALPHA:
      DefineAlpha(def);
      break;
   default:
      VERIFY(FALSE);
   }
}


// Leaves pixels, size and hot spot in place, so readers must go by the defined flag.
void
SWBCursor_Clear(void)
{
   swbCursor.shape.defined = FALSE;
   swbCursor.keepsSourcePlanes = FALSE;
   SWBCursor_NotifyChanged();
}


// Puts the AND plane at offset 0 and the XOR plane at offset s, where SWBCursor_CopyImage expects
// them. The shape's size must be set already, and the source planes must not lie in shape.pixels,
// which Reserve may free. It does not notify the listeners.
Bool
SWBCursor_ConvertMasks(const uint8 *andPlane, uint32 andBpp, const uint8 *xorPlane,
                       uint32 xorBpp)
{
   uint32 s = RasterCursor_ImageSize(swbCursor.shape.width, swbCursor.shape.height, 32);

   VERIFY(s <= SWB_CURSOR_MAX_BYTES / 2);
   Reserve(&swbCursor.shape.pixels, &swbCursor.pixelsCapacity, 2 * s);
   bool andOk = ConvertPlane(swbCursor.shape.pixels, andPlane, andBpp);
   // Runs even if the AND plane failed, so that neither half keeps earlier pixels.
   bool xorOk = ConvertPlane(swbCursor.shape.pixels + s, xorPlane, xorBpp);
   return andOk && xorOk;
}


// Stores the pointer alone, so the table must stay valid while set. Pixels already converted
// change when SWBCursor_ConvertMasks runs again.
void
SWBCursor_SetPalette(const uint32 *palette)
{
   swbCursor.palette = palette;
}


// Takes kvrInputLock itself, so callers must not hold it.
void
SWBCursor_NotifyChanged(void)
{
   SWBWinComp_OnCursorChanged();
   MXUser_AcquireExclLock(kvrLocks.kvrInputLock);
   KVRGamingMouse_OnCursorChange();
   KVRHostCursor_OnCursorDefine();
   MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);
}


void
SWBCursor_SetState(const SWBCursorState *state)
{
   SWBCursorState &cur = swbCursor.state;

   // An unchanged state ends here, without the lock or a notification.
   if (cur.visible == state->visible && cur.screenId == state->screenId &&
       cur.x == state->x && cur.y == state->y) {
      return;
   }
   // Stored before the callbacks, so that they find the new state.
   cur = *state;
   MXUser_AcquireExclLock(kvrLocks.kvrInputLock);
   KVRGamingMouse_OnCursorChange();
   KVRHostCursor_OnCursorStateChange();
   MXUser_ReleaseExclLock(kvrLocks.kvrInputLock);
}


Bool
SWBCursor_IsDefined(void)
{
   return swbCursor.shape.defined;
}


// Points at the live shape: the next definition may change it and free its pixels.
const SWBCursorShape *
SWBCursor_GetCurrent(void)
{
   return &swbCursor.shape;
}


void
SWBCursor_GetState(SWBCursorState *out)
{
   *out = swbCursor.state;
}


Bool
SWBCursor_IsVisible(void)
{
   const SWBCursorShape &s = swbCursor.shape;
   const SWBCursorState &st = swbCursor.state;

   // A cursor with SWB_INVALID_ID needs no screen. Other ids are capped at INT32_MAX, so that the
   // cast cannot make them negative.
   return s.defined && (s.width != 0 || s.height != 0) && st.visible &&
          (st.screenId == SWB_INVALID_ID ||
           SWBScreen_Get((int32)std::min<uint32>(st.screenId, INT32_MAX)) != NULL);
}


uint32
SWBCursor_GetMaxSize(void)
{
   return swbCursor.maxSize;
}


uint32
SWBCursor_GetMaxBytes(void)
{
   return SWB_CURSOR_MAX_BYTES;
}


// The old *copy is freed first, so it must be NULL or a valid image on entry. It ends as NULL when
// there are no pixels; otherwise the caller owns it. The defined flag is not consulted.
void
SWBCursor_CopyImage(const SWBCursorShape *shape, RasterCursorImage **copy)
{
   SWBCursor_FreeImage(*copy);
   *copy = NULL;
   if ((shape->width == 0 && shape->height == 0) || shape->pixels == NULL) {
      return;
   }
   uint32 s = RasterCursor_ImageSize(shape->width, shape->height, 32);
   RasterCursorImage *c = (RasterCursorImage *)Util_CallocOrPanic(1, sizeof *c);

   c->type = shape->type;
   c->hotX = shape->hotX;
   c->hotY = shape->hotY;
   c->width = shape->width;
   c->height = shape->height;
   switch (shape->type) {
   case RASTER_CURSOR_MASK:
      c->mask.depth = 24;
      c->mask.bitsPerPixel = 32;
      c->mask.andPlane = CopyBytes(shape->pixels, s);
      c->mask.xorPlane = CopyBytes(shape->pixels + s, s);
      break;
   case RASTER_CURSOR_ALPHA:
      c->alpha.pixels = CopyBytes(shape->pixels, s);
      break;
   default:
      NOT_IMPLEMENTED();
   }
   *copy = c;
}


// Sets *converted when it returns a new image and otherwise returns its input. The input is not
// freed, so after a conversion the caller has two images to free.
RasterCursorImage *
SWBCursor_ToAlpha(RasterCursorImage *copy, Bool allowLossy, Bool *converted)
{
   *converted = FALSE;
   if (copy == NULL || copy->type != RASTER_CURSOR_MASK) {
      return copy;
   }
   uint32 n = copy->width * copy->height;
   const uint32 *andPixels = (const uint32 *)copy->mask.andPlane;
   const uint32 *xorPixels = (const uint32 *)copy->mask.xorPlane;
   uint32 *out = (uint32 *)Util_CallocOrPanic(std::max(n, 1u), 4);

   for (uint32 i = 0; i < n; i++) {
      uint32 a = andPixels[i] & 0xFFFFFF;
      uint32 x = xorPixels[i] & 0xFFFFFF;

      // A mask cursor shows (screen AND a) XOR x. White AND with black XOR leaves the screen as it
      // is, hence transparent; a zero AND leaves just x, hence opaque.
      if (x == 0 && a == 0xFFFFFF) {
         out[i] = 0;
      } else if (a == 0) {
         out[i] = x | 0xFF000000u;
      } else if (x == 0xFFFFFF && a == 0xFFFFFF) {
         out[i] = 0xFF808080u;      /* inverting: opaque grey */
      } else if (!allowLossy) {
         // One pixel outside the three cases above gives up the whole conversion when loss is not
         // allowed.
         free(out);
         return copy;
      } else {
         /* Partly transparent: the AND value's mean sets the transparency. */
         uint32 alpha = 255 - ((a & 0xFF) + ((a >> 8) & 0xFF) + (a >> 16)) / 3;
         uint32 pixel = alpha << 24;
         for (uint32 shift = 0; shift < 24; shift += 8) {
            uint32 c = (x >> shift) & 0xFF;
            // The colour is scaled between about half and full as alpha rises. With a = 0x808080
            // and x = 0xC8C8C8, alpha is 127, the factor 63 + 128 = 191, each channel 200 * 191 /
            // 255 = 149, and the pixel 0x7F959595.
            pixel |= (c * (alpha / 2 + 128) / 255) << shift;
         }
         out[i] = pixel;
      }
   }
   RasterCursorImage *c = (RasterCursorImage *)Util_CallocOrPanic(1, sizeof *c);
   c->type = RASTER_CURSOR_ALPHA;
   c->hotX = copy->hotX;
   c->hotY = copy->hotY;
   c->width = copy->width;
   c->height = copy->height;
   c->alpha.pixels = (uint8 *)out;
   *converted = TRUE;
   return c;
}


// Writes *freeAfter just when it scales, so the caller must set it to FALSE beforehand. Enlarging
// one side while shrinking the other needs both settings.
RasterCursorImage *
SWBCursor_Scale(RasterCursorImage *copy, Bool *freeAfter, double sx, double sy)
{
   auto usable = [](double f) {
      /* What the raster scaler accepts: normal, positive, within 2^16 either way. */
      return isnormal(f) && f > 0 && f < 65536 && 1 / f < 65536;
   };

   if (copy == NULL || !usable(sx) || !usable(sy) || (sx == 1.0 && sy == 1.0) ||
       ((sx > 1 || sy > 1) && !kvrConfig.kvr_allowCursorScaleUp) ||
       ((sx < 1 || sy < 1) && !kvrConfig.kvr_allowCursorScaleDown)) {
      return copy;
   }
   RasterCursorImage *src = copy;
   Bool converted = FALSE;
   if (kvrConfig.kvr_convertANDXORCursor) {
      // Loss is not allowed, so a mask with partly transparent pixels comes back unchanged. The
      // converted flag then stays FALSE, which keeps the caller's copy from being freed below.
      src = SWBCursor_ToAlpha(copy, FALSE, &converted);
   }
   *freeAfter = TRUE;
   RasterCursorImage *scaled = RasterCursor_Scale(src, sx, sy);
   if (converted) {
      SWBCursor_FreeImage(src);
   }
   return scaled;
}


void
SWBCursor_WindowScale(const SWBWindowInfo *window, double *sx, double *sy)
{
   *sx = 1.0;
   *sy = 1.0;
   // Leaves both scales at 1.0, and keeps an empty source from becoming a zero divisor.
   if (window == NULL || Rect_IsEmpty(&window->srcRect) || Rect_IsEmpty(&window->destRect)) {
      return;
   }
   Rect pixels;
   // The scale uses the destination in pixels: a source 800 wide shown over 1200 pixels gives 1.5.
   SWBWindow_GetPixelDestRect(window, &pixels);
   *sx = ((double)pixels.right - pixels.left) /
         ((double)window->srcRect.right - window->srcRect.left);
   *sy = ((double)pixels.bottom - pixels.top) /
         ((double)window->srcRect.bottom - window->srcRect.top);
}


void
SWBCursor_FreeImage(RasterCursorImage *copy)
{
   // Accepting NULL lets SWBCursor_CopyImage start from an empty pointer.
   if (copy != NULL) {
      RasterCursor_Free(copy);
   }
}
