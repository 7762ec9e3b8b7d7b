/*
 * inputDoubles.h --
 *
 *    Recording stand-ins for what the input pipeline calls outside itself
 *    and the window builder: the X11 host keyboard and mouse, the X
 *    layer's event processing, pointer warps and pointer-over-window
 *    answers, and the window builder's listeners of other modules. Each
 *    call lands in the fake core's call list.
 */

#ifndef INPUT_DOUBLES_H
#define INPUT_DOUBLES_H

#include <functional>

#include "vm_basic_types.h"

struct InputDoubles {
   bool hostPowerOn = true;          /* what the host devices' power-on answers */
   bool hostGrab = true;             /* what their grabs answer */
   bool hostUseAbsoluteMode = true;
   bool pointerOverWindow = false;   /* what KVRX_IsPointerOverWindow answers */
   bool hostCursorAccepts = true;    /* what KVRX_SetHostCursor answers for an image */
   std::function<void()> processEvents;   /* runs inside KVRX_ProcessEvents */
};

extern InputDoubles inputDoubles;

/* Back to the defaults. */
void InputDoubles_Reset(void);

#endif /* INPUT_DOUBLES_H */
