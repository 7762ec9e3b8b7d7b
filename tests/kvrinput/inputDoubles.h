/*
 * inputDoubles.h --
 *
 *    Recording stand-ins for what the input devices call outside the
 *    input pipeline: the X11 host keyboard and mouse, the gaming-mouse
 *    mode and the cursor-position stage's absolute-pointer entries (not
 *    built yet), the X layer's event processing, and the window builder's
 *    point conversions over one fixed screen and window, so that the
 *    tests need neither an X server nor the window builder's listeners.
 *    Each recording call lands in the fake core's call list.
 */

#ifndef INPUT_DOUBLES_H
#define INPUT_DOUBLES_H

#include <functional>

#include "vm_basic_types.h"

struct InputDoubles {
   bool hostPowerOn = true;          /* what the host devices' power-on answers */
   bool hostGrab = true;             /* what their grabs answer */
   bool hostUseAbsoluteMode = true;
   bool gamingMouseAbsolute = true;
   std::function<void()> processEvents;   /* runs inside KVRX_ProcessEvents */
};

extern InputDoubles inputDoubles;

/* Back to the defaults. */
void InputDoubles_Reset(void);

#endif /* INPUT_DOUBLES_H */
