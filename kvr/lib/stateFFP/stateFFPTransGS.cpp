/*
 * stateFFPTransGS.cpp --
 *
 *    The conversion of a linear colour to sRGB on the processor, which the
 *    shim applies to the clear colour when the pixel program converts its
 *    output.
 */

#include <bit>
#include <math.h>

#include "stateFFP.h"


void
StateFFP_LinearToSRGB(float rgb[3])
{
   const float exponent = std::bit_cast<float>(0x3ED55555u); /* nearest to 1 / 2.4 */
   for (int i = 0; i < 3; i++) {
      float x = rgb[i];
      rgb[i] = x < 0.0031308f ? x * 12.92f : 1.055f * powf(x, exponent) - 0.055f;
   }
}
