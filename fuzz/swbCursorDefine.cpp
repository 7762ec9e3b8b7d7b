/*
 * Guest cursor shapes as the VNC client hands them to the window builder:
 * type, size, hot spot, bits per pixel and a palette switch come from the
 * input, the rest is plane or pixel data. Whatever the sizes, a shape is
 * refused or stored, converted again, copied, turned into alpha and
 * scaled without touching memory outside the buffers; the clip-list text
 * parser takes the same input as text.
 */

#include <string.h>

#include <string>
#include <vector>

#include "fakeCore.h"
#include "fuzzUtil.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "preference.h"
#include "renderMainInt.h"
#include "swbCursor.h"

namespace {

const uint32 bpps[] = { 1, 8, 15, 16, 24, 32, 4, 64 };

void
Setup(void)
{
   FakeCore_Reset();
   KVRLock_Init();
   Preference_CreateStateSystemOnly();
   KVRConfig_Read();
   KVRMemMgrInitPoolData();
   renderMainState.maxTextureSize = 256;
   SWB_Init();
   SWBCursor_PowerOn();
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static bool ready = (Setup(), true);
   (void)ready;

   std::string text((const char *)data, size);
   SWBClip_Release(SWBClip_Parse(text.c_str()));

   FuzzByteReader in = { data, size };
   SWBCursorDef def;
   memset(&def, 0, sizeof def);
   def.type = in.Byte() & 1;
   def.width = in.Byte() % 80;
   def.height = in.Byte() % 80;
   def.hotX = in.Byte();
   def.hotY = in.Byte();
   uint32 bpp = bpps[in.Byte() % 8];
   bool palette = in.Byte() & 1;
   double scale = 0.25 + (in.Byte() % 12) * 0.25;

   /* The planes as large as the size says, filled from the rest of the input. */
   uint32 plane = RasterCursor_ImageSize(def.width, def.height, def.type ? 32 : bpp);
   std::vector<uint8> a(plane), x(plane);
   for (uint32 i = 0; i < plane; i++) {
      a[i] = (uint8)in.Byte();
      x[i] = (uint8)in.Byte();
   }
   static uint32 colours[256];
   for (uint32 i = 0; i < 256; i++) {
      colours[i] = i * 0x010101u;
   }
   SWBCursor_SetPalette(palette ? colours : NULL);
   if (def.type == RASTER_CURSOR_ALPHA) {
      def.alpha.pixels = a.data();
   } else {
      def.mask.bitsPerPixel = bpp;
      def.mask.andPlane = a.data();
      def.mask.xorPlane = x.data();
   }
   SWBCursor_Define(&def);
   if (swbCursor.keepsSourcePlanes) {
      SWBCursor_ConvertMasks(swbCursor.andSource, swbCursor.andBpp, swbCursor.xorSource,
                             swbCursor.xorBpp);
   }

   RasterCursorImage *copy = NULL;
   SWBCursor_CopyImage(SWBCursor_GetCurrent(), &copy);
   Bool converted = FALSE;
   RasterCursorImage *alpha = SWBCursor_ToAlpha(copy, TRUE, &converted);
   if (converted) {
      SWBCursor_FreeImage(alpha);
   }
   Bool freeAfter = FALSE;
   RasterCursorImage *scaled = SWBCursor_Scale(copy, &freeAfter, scale, 1 / scale);
   if (freeAfter) {
      SWBCursor_FreeImage(scaled);
   }
   SWBCursor_FreeImage(copy);
   FakeCore_ClearCalls();
   return 0;
}
