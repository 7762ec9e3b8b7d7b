/*
 * muxDoubles.cpp --
 *
 *    Renderer selection's answer for the multiplexer's tests: the
 *    software renderer runs unless a case says otherwise.
 */

#include "renderMain.h"

int32 muxDoublesRendererId = KVR_RENDERER_BASIC_OPS;

int32
RenderMain_GetCurrentRendererId(void)
{
   return muxDoublesRendererId;
}
