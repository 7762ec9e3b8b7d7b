/*
 * swbDoubles.h --
 *
 *    What the recording stand-ins of the window builder's listeners answer.
 */

#ifndef SWB_DOUBLES_H
#define SWB_DOUBLES_H

#include <functional>

#include "swb.h"
#include "vmregion.h"

/* The drawable KVRHWinMux_GetHostWindow answers; 0: no back end. */
extern uint64 swbDoubleDrawable;
/* Run by each window listener stand-in after it records its call. */
extern std::function<void(const SWBWindowInfo *window, uint32 mask)> swbDoubleWindowHook;

/* What KVRHWinMux_Present answers after recording; TRUE when unset. */
extern std::function<Bool(SWBWindowInfo *window, uint32 surface, Region *damage)>
   swbDoublePresent;

#endif /* SWB_DOUBLES_H */
