/*
 * svgaUtil.cpp --
 *
 *    Object-table entry sizes, reduced-blanking timings, mode records and
 *    a size with hysteresis.
 */

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "svgaUtil.h"
#include "vm_assert.h"

static_assert(sizeof(SVGAUtilTimings) == 40);
static_assert(sizeof(SVGAUtilModeSource) == 32);
static_assert(sizeof(SVGAUtilModeRecord) == 1064);
static_assert(offsetof(SVGAUtilModeRecord, frameBufferOffset) == 24);
static_assert(offsetof(SVGAUtilModeRecord, redMask) == 32);

uint32
SVGAUtil_OTableEntrySize(uint32 type)
{
   switch (type) {
   case 0:
   case 3:
      return 16;
   case 1:
   case 4:
      return 64;
   case 2:
   case 5:
      return 8;
   default:
      NOT_IMPLEMENTED();
   }
}

uint32
SVGAUtil_COTableEntrySize(uint32 type)
{
   static constexpr std::array<uint32, 11> sizes = {
      32, 32, 32, 1024, 128, 16, 32, 64, 2048, 16, 32,
   };
   return type < sizes.size() ? sizes[type] : 64;
}

void
SVGAUtil_CvtReducedBlankingTimings(uint32 width, uint32 height,
                                   uint32 refreshHz, SVGAUtilTimings *timings)
{
   constexpr uint64 hBlank = 80;
   constexpr uint64 minVBlankNs = 460;  /* per second of refresh: 460 us */
   constexpr uint64 minVBlank = 15;

   const uint64 blankNs = minVBlankNs * refreshHz;
   uint64 vBlank;
   if (blankNs >= 1000000000ull) {
      vBlank = 0xFFFFFFFFull;
   } else {
      const uint64 num = uint64(height) * blankNs;
      const uint64 den = 1000000000ull - blankNs;
      vBlank = std::min<uint64>(std::max((num + den - 1) / den, minVBlank),
                                0xFFFFFFFFull);
   }

   timings->pixelClockKHz =
      (uint64(width) + hBlank) * refreshHz * (uint64(height) + vBlank) / 1000;
   timings->hActive = width;
   timings->hBlank = uint32(hBlank);
   timings->hFrontPorch = 8;
   timings->hSync = 32;
   timings->vActive = height;
   timings->vBlank = uint32(vBlank);
   timings->vFrontPorch = uint32(vBlank - 14);
   timings->vSync = 8;
}

void
SVGAUtil_ModeRecordInit(const SVGAUtilModeSource *source,
                        SVGAUtilModeRecord *record)
{
   std::memset(record, 0, sizeof *record);
   record->width = source->width;
   record->height = source->height;
   record->depth = 24;
   record->bitsPerPixel = 32;
   record->bytesPerLine = source->bytesPerLine;
   record->reserved0 = 0;
   record->frameBufferOffset = source->frameBufferOffset;
   record->redMask = 0x00FF0000;
   record->greenMask = 0x000000FF;
   record->blueMask = 0x0000FF00;
}

/* Moves an allocated side toward a requested one. */
static uint32
SVGAUtilHysteresisStep(uint32 allocated, uint32 requested)
{
   constexpr uint32 step = 16;
   if (requested > allocated) {
      const uint32 grow = std::max(requested - allocated, step);
      return allocated > 0xFFFFFFFFu - grow ? 0xFFFFFFFFu : allocated + grow;
   }
   if (allocated - requested >= step) {
      return requested;
   }
   return allocated;
}

uint32
SVGAUtil_GrowWithHysteresis(const SVGAUtilSize *request,
                            SVGAUtilHysteresis *state)
{
   const uint32 width = std::max<uint32>(request->width, 4);
   const uint32 height = std::max<uint32>(request->height, 4);
   Rect_SetXYWH(&state->rect, 0, 0, width, height);
   state->allocWidth = SVGAUtilHysteresisStep(state->allocWidth, width);
   state->allocHeight = SVGAUtilHysteresisStep(state->allocHeight, height);
   return state->allocHeight;
}

void
SVGAUtil_ClearRecord(void *record)
{
   if (record != nullptr) {
      std::memset(record, 0, SVGA_UTIL_CLEAR_RECORD_SIZE);
   }
}
