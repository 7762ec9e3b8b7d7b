/*
 * GLManagerUtilKey.cpp --
 *
 *    The key of a colour-key blit as a colour of the base image's format.
 *    Kept alone so that GL Basic links it without the rest of the GL
 *    renderer.
 */

#include "GLManagerUtil.h"


void
GLManagerUtil_KeyColour(uint32 format, uint32 key, float out[4])
{
   switch (format) {
   case SVGA3D_P8:
      out[0] = (key & 0xFF) / 255.0f;
      out[1] = out[2] = 0;
      out[3] = 1;
      break;
   case SVGA3D_R5G6B5:
      out[0] = ((key >> 8) & 0xF8) / 255.0f;
      out[1] = ((key >> 3) & 0xFC) / 255.0f;
      out[2] = ((key << 3) & 0xFF) / 255.0f;
      out[3] = 1;
      break;
   case SVGA3D_X1R5G5B5:
   case SVGA3D_A1R5G5B5:
      out[0] = ((key >> 7) & 0xF8) / 255.0f;
      out[1] = ((key >> 2) & 0xF8) / 255.0f;
      out[2] = ((key << 3) & 0xFF) / 255.0f;
      out[3] = format == SVGA3D_X1R5G5B5 ? 1.0f : (float)((key >> 15) & 1);
      break;
   default:
      out[0] = ((key >> 16) & 0xFF) / 255.0f;
      out[1] = ((key >> 8) & 0xFF) / 255.0f;
      out[2] = (key & 0xFF) / 255.0f;
      out[3] = ((key >> 24) & 0xFF) / 255.0f;
      break;
   }
}
