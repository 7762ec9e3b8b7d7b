/*
 * winBSOD.h --
 *
 *    The guest stop-screen text detector.
 */

#ifndef WIN_BSOD_H
#define WIN_BSOD_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SWBScreenInfo SWBScreenInfo;

/* The detector's screen listener: a screen was defined, changed or removed. */
void WinBSOD_ScreenChanged(const SWBScreenInfo *screen, uint32 event);

#ifdef __cplusplus
}
#endif

#endif /* WIN_BSOD_H */
