/*
 * winBSOD.h --
 *
 *    The guest stop-screen text detector. While a single 640 x 480 screen
 *    is defined it watches the composed image for a full-screen page of
 *    white text on dark blue, reads its 8 x 13 character cells and writes
 *    the text into the log, line by line. It never changes the screen,
 *    the guest or the connection, and is off unless
 *    kvr.winbsod.enableWinBSODDetection is TRUE.
 *
 *    Core thread only; its one-second poll callback takes kvrLock.
 */

#ifndef WIN_BSOD_H
#define WIN_BSOD_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SWBScreenInfo SWBScreenInfo;

/* Lines of text, columns of a line, and the pixel size the detector reads. */
#define WINBSOD_LINES        33
#define WINBSOD_COLUMNS      80
#define WINBSOD_WIDTH        640
#define WINBSOD_HEIGHT       480

/* The screen flag of a screen in VGA mode. */
#define WINBSOD_SCREEN_VGA   0x1u

/*
 * Power-on reads the configuration and replays every defined screen as
 * defined; power-off replays them as destroyed, flushes text not yet
 * logged and ends a detection.
 */
void WinBSOD_PowerOn(void);
void WinBSOD_PowerOff(void);

/* The detector's screen listener: a screen was defined, changed or removed. */
void WinBSOD_ScreenChanged(const SWBScreenInfo *screen, uint32 event);

/*
 * The frame step of the stop-screen watcher: called after composition for
 * each screen whose composed image changed, lowest id first.
 */
void WinBSOD_Update(uint32 screenId);

/* The one-second poll callback: flushes the text a second after it settled. */
void WinBSOD_Tick(void *clientData);

#ifdef __cplusplus
}
#endif

#endif /* WIN_BSOD_H */
