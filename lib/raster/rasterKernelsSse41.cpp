/*
 * rasterKernelsSse41.cpp --
 *
 *    The raster inner loops built for SSE4.1.
 */

#define RASTER_KERNELS_TABLE rasterKernelsSse41
#define RASTER_KERNELS_NAME "SSE4.1"
#include "rasterKernelsVector.h"
