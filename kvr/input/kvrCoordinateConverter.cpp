/*
 * kvrCoordinateConverter.cpp --
 *
 *    The last placement of a pointer state: its window-relative or
 *    desktop position becomes a guest screen and a point on it, and the
 *    wheels follow the scroll-inversion settings.
 */

#include "kvrConfig.h"
#include "kvrHostCursor.h"
#include "log.h"
#include "swb.h"

namespace {

const uint32 LOG_CONVERT_DEBUG4 = LOG_LEVEL_WORD(LOG_MODULE_KVR_INPUT, LOG_LEVEL_DEBUG + 4);


/*
 * Places one point: id is the window on entry (or the screen when flags
 * say the point is not window-relative) and the screen on return. FALSE
 * when the point has no screen.
 */
bool
ConvertPoint(int32 *x, int32 *y, uint32 *id, uint32 *flags)
{
   Point in = { *x, *y };
   Point out;
   SWBScreenInfo screen;

   if (*flags & KVR_INPUT_FLAG_NOT_WINDOW) {
      if (*id != SWB_INVALID_ID) {
         return true;
      }
      if (!SWB_FindScreenAtPoint(&in, TRUE, &out, &screen)) {
         return false;
      }
   } else {
      if (*id == SWB_INVALID_ID) {
         if (*flags & KVR_INPUT_FLAG_GRAB) {
            Log_Level(LOG_CONVERT_DEBUG4,
                      "KVRCoordinateConverter: Mouse Grab Event on invalid window\n");
         }
         return false;
      }
      if (!SWB_WindowPointToScreen(*id, &in, TRUE, &screen, &out)) {
         return false;
      }
      *flags |= KVR_INPUT_FLAG_NOT_WINDOW;
   }
   *id = screen.id;
   *x = out.x;
   *y = out.y;
   return true;
}


void
Empty(KVRInputState *state)
{
   uint32 type = state->type;

   KVRInputState_Reset(state);
   state->type = type;
}

} // namespace


void KVRCoordinateConverter_PowerOn(void) {}
void KVRCoordinateConverter_PowerOff(void) {}


Bool
KVRCoordinateConverter_Stage(KVRInputState *state)
{
   if (state->type != KVR_INPUT_POINTER) {
      return TRUE;
   }
   if (!(state->deviceFlags & KVR_INPUT_FLAG_TOUCH)) {
      if (state->absolute &&
          !ConvertPoint(&state->x, &state->y, &state->screenId, &state->deviceFlags)) {
         Empty(state);
         return TRUE;
      }
      if (kvrConfig.kvr_mouse_invertScrolling) {
         state->wheel = (int8)-state->wheel;
      }
      if (kvrConfig.kvr_mouse_invertHScrolling) {
         state->hWheel = (int8)-state->hWheel;
      }
      return TRUE;
   }
   if (!state->absolute || state->touchCount < 1) {
      return TRUE;
   }
   uint32 window = state->screenId;
   KVRTouchContact &first = state->touches[0];
   if (!ConvertPoint(&first.x, &first.y, &state->screenId, &first.flags)) {
      Empty(state);
      return TRUE;
   }
   state->deviceFlags = first.flags;
   for (int32 i = 1; i < state->touchCount && i < KVR_INPUT_MAX_TOUCHES; i++) {
      KVRTouchContact &c = state->touches[i];
      uint32 scratch = window;

      if (!ConvertPoint(&c.x, &c.y, &scratch, &c.flags)) {
         Empty(state);
         return TRUE;
      }
   }
   return TRUE;
}
