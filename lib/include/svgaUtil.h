/*
 * svgaUtil.h --
 *
 *    Small helpers of the virtual GPU's device interface: the entry sizes
 *    of the object tables, reduced-blanking display timings, the first
 *    fields of a display mode record, and a surface size that follows
 *    requests with hysteresis.
 */

#ifndef SVGA_UTIL_H
#define SVGA_UTIL_H

#include "rect.h"
#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The bytes of one entry of an object table: 16 for types 0 and 3, 64
 * for 1 and 4, 8 for 2 and 5. Any other type is a broken invariant and
 * ends the process.
 */
uint32 SVGAUtil_OTableEntrySize(uint32 type);

/* The bytes of one entry of a context object table; 64 past type 10. */
uint32 SVGAUtil_COTableEntrySize(uint32 type);

/* Display timings: the pixel clock, then the horizontal and vertical counts. */
typedef struct SVGAUtilTimings {
   uint64 pixelClockKHz;
   uint32 hActive;
   uint32 hBlank;
   uint32 hFrontPorch;
   uint32 hSync;
   uint32 vActive;
   uint32 vBlank;
   uint32 vFrontPorch;
   uint32 vSync;
} SVGAUtilTimings;

/*
 * Timings for width x height at refreshHz by the reduced-blanking rules
 * (version 2): 80 pixels of horizontal blanking (front porch 8, sync 32),
 * a vertical sync of 8 lines and at least 460 microseconds, and never
 * less than 15 lines, of vertical blanking. A refresh rate that leaves no
 * time for the active lines gives a vertical blanking of 0xFFFFFFFF.
 */
void SVGAUtil_CvtReducedBlankingTimings(uint32 width, uint32 height,
                                        uint32 refreshHz,
                                        SVGAUtilTimings *timings);

/* A mode as a guest describes it (32 bytes). */
typedef struct SVGAUtilModeSource {
   uint32 id;
   uint32 width;
   uint32 height;
   uint32 reserved0;
   uint32 bytesPerLine;
   uint32 reserved1;
   uint64 frameBufferOffset;
} SVGAUtilModeSource;

/* The mode record filled from it (1064 bytes, the tail all zero). */
typedef struct SVGAUtilModeRecord {
   uint32 width;
   uint32 height;
   uint32 depth;
   uint32 bitsPerPixel;
   uint32 bytesPerLine;
   uint32 reserved0;
   uint64 frameBufferOffset;
   uint32 redMask;
   uint32 greenMask;
   uint32 blueMask;
   uint8 reserved[1020];
} SVGAUtilModeRecord;

/*
 * Zeroes record and fills it from source: its size and pitch, depth 24
 * at 32 bits a pixel, its frame-buffer offset, and the masks of red,
 * blue and green in 32-bit pixels.
 */
void SVGAUtil_ModeRecordInit(const SVGAUtilModeSource *source,
                             SVGAUtilModeRecord *record);

typedef struct SVGAUtilSize {
   uint32 width;
   uint32 height;
} SVGAUtilSize;

/* The last requested rectangle and the size allocated for it. */
typedef struct SVGAUtilHysteresis {
   Rect rect;
   uint32 allocWidth;
   uint32 allocHeight;
} SVGAUtilHysteresis;

/*
 * Takes request (each side at least 4) as state's rectangle at (0, 0)
 * and moves the allocated size toward it: a larger side grows by at
 * least 16, a smaller side shrinks to the request only when it is at
 * least 16 smaller. Returns the allocated height.
 */
uint32 SVGAUtil_GrowWithHysteresis(const SVGAUtilSize *request,
                                   SVGAUtilHysteresis *state);

/* The bytes that SVGAUtil_ClearRecord zeroes. */
#define SVGA_UTIL_CLEAR_RECORD_SIZE 56u

/* Zeroes the 56 bytes at record; null is accepted. */
void SVGAUtil_ClearRecord(void *record);

#ifdef __cplusplus
}
#endif

#endif /* SVGA_UTIL_H */
