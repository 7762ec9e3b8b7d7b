/*
 * sDrawInt.h --
 *
 *    The two forms of the premultiplied blend, for the dispatcher and for
 *    the tests that hold them to the same bytes. Both take the arguments
 *    of SDraw_AlphaBlendRect; the SSE4.1 form runs only on a processor
 *    whose feature word has SDRAW_CPU_SSE41.
 */

#ifndef SDRAW_INT_H
#define SDRAW_INT_H

#include "sDraw.h"

void SDrawAlphaBlendRectBytes(uint8 *dstData, uint32 dstX, uint32 dstY,
                              uint32 dstPitch, const uint8 *srcData,
                              uint32 srcX, uint32 srcY, uint32 srcPitch,
                              uint32 width, uint32 height);
void SDrawAlphaBlendRectSSE41(uint8 *dstData, uint32 dstX, uint32 dstY,
                              uint32 dstPitch, const uint8 *srcData,
                              uint32 srcX, uint32 srcY, uint32 srcPitch,
                              uint32 width, uint32 height);

#endif /* SDRAW_INT_H */
