/*
 * swbCursor.h --
 *
 *    The guest cursor: its shape as the VNC client received it (an AND/XOR
 *    mask cursor of any depth, or a 32-bit cursor with alpha), kept in one
 *    32-bit form, and its state (visible, position, screen). Shape and
 *    state changes are announced to the window compositor, which draws the
 *    software cursor, and to the input stages that decide how the host
 *    shows it. Copies of the shape, their mask-to-alpha conversion and
 *    their scaling by a window's factors serve those users.
 *
 *    Core thread only.
 */

#ifndef SWB_CURSOR_H
#define SWB_CURSOR_H

#include "vm_basic_types.h"
#include "rasterCursor.h"
#include "swb.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The shape the VNC client passes in: a mask cursor's planes have the
 * record's bitsPerPixel (its depth is not read), an alpha cursor's
 * pixels are 32-bit ARGB rows of 4 * width bytes.
 */
typedef RasterCursorImage SWBCursorDef;

#define SWB_CURSOR_MAX_SIZE   4096u
#define SWB_CURSOR_MAX_BYTES  0x800000u

typedef struct SWBCursorState {
   uint8 visible;
   int32 x, y;
   uint32 screenId;      /* SWB_INVALID_ID: x and y are desktop coordinates */
} SWBCursorState;

/* The current shape, as SWBCursor_CopyImage reads it. */
typedef struct SWBCursorShape {
   uint8 defined;
   uint32 type;          /* RASTER_CURSOR_MASK or RASTER_CURSOR_ALPHA */
   uint32 width, height;
   uint32 hotX, hotY;
   /*
    * Alpha: the ARGB pixels. Mask: the AND plane in 32 bits, then the XOR
    * plane, each RasterCursor_ImageSize(width, height, 32) bytes.
    */
   uint8 *pixels;
} SWBCursorShape;

typedef struct SWBCursor {
   uint8 poweredOn;
   SWBCursorState state;
   SWBCursorShape shape;
   uint32 pixelsCapacity;
   const uint32 *palette;   /* 256 entries 0x00RRGGBB in pseudo-colour modes, or NULL */
   uint8 keepsSourcePlanes; /* an 8-bit mask cursor's planes are kept for re-conversion */
   uint32 andBpp;
   uint8 *andSource;
   uint32 andCapacity;
   uint32 xorBpp;
   uint8 *xorSource;
   uint32 xorCapacity;
   uint32 maxSize;          /* largest width and height */
} SWBCursor;

/* Read by the VNC client for the kept planes; written only here. */
extern SWBCursor swbCursor;

void SWBCursor_PowerOn(void);
void SWBCursor_PowerOff(void);

/* A mask or alpha cursor from the VNC client; another type ends the process. */
void SWBCursor_Define(const SWBCursorDef *def);
/* Forgets the shape and announces it. */
void SWBCursor_Clear(void);
/*
 * Converts two mask planes of the current size into the 32-bit form;
 * FALSE when a plane's mode cannot be converted (that half is zero then).
 */
Bool SWBCursor_ConvertMasks(const uint8 *andPlane, uint32 andBpp, const uint8 *xorPlane,
                            uint32 xorBpp);
/* The colour map of pseudo-colour modes (kept by reference), or NULL. */
void SWBCursor_SetPalette(const uint32 *palette);
void SWBCursor_NotifyChanged(void);
void SWBCursor_SetState(const SWBCursorState *state);

Bool SWBCursor_IsDefined(void);
const SWBCursorShape *SWBCursor_GetCurrent(void);
void SWBCursor_GetState(SWBCursorState *out);
/* Defined, not empty, shown, and on the desktop or a defined screen. */
Bool SWBCursor_IsVisible(void);
uint32 SWBCursor_GetMaxSize(void);
uint32 SWBCursor_GetMaxBytes(void);

/*
 * Copies. SWBCursor_CopyImage frees *copy and makes a new one (NULL for
 * an empty shape); SWBCursor_FreeImage frees a copy with its buffers.
 */
void SWBCursor_CopyImage(const SWBCursorShape *shape, RasterCursorImage **copy);
/*
 * An alpha copy of a mask copy, *converted TRUE; the input itself (and
 * FALSE) when it is an alpha copy, or when a pixel would need the lossy
 * conversion and allowLossy is FALSE.
 */
RasterCursorImage *SWBCursor_ToAlpha(RasterCursorImage *copy, Bool allowLossy,
                                     Bool *converted);
/*
 * A copy scaled by sx and sy, with *freeAfter set when it is new; the
 * input itself when there is nothing to scale or scaling is switched off.
 */
RasterCursorImage *SWBCursor_Scale(RasterCursorImage *copy, Bool *freeAfter, double sx,
                                   double sy);
/* Pixel destination size over source size; 1.0 and 1.0 without one. */
void SWBCursor_WindowScale(const SWBWindowInfo *window, double *sx, double *sy);
void SWBCursor_FreeImage(RasterCursorImage *copy);

#ifdef __cplusplus
}
#endif

#endif /* SWB_CURSOR_H */
