/*
 * rasterKernelsAvx2.cpp --
 *
 *    The raster inner loops built for AVX2.
 */

#define RASTER_KERNELS_TABLE rasterKernelsAvx2
#define RASTER_KERNELS_NAME "AVX2"
#include "rasterKernelsVector.h"
