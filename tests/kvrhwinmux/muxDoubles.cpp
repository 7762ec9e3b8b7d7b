/*
 * muxDoubles.cpp --
 *
 *    Renderer selection's answer for the multiplexer's tests: the
 *    software renderer runs.
 */

#include "renderMain.h"

int32
RenderMain_GetCurrentRendererId(void)
{
   return KVR_RENDERER_BASIC_OPS;
}
