/*
 * kvncClock.h --
 *
 *    The one clock of the VNC client's timing: the decoder's update
 *    times, the decode scheduler and the client audio's back-off all read
 *    it, in seconds as a double. It is the monotonic clock; a test puts a
 *    virtual clock in its place so that timing runs without sleeping.
 */

#ifndef KVNC_CLOCK_H
#define KVNC_CLOCK_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef double (*KVNCClockFunc)(void);

/* Seconds of the monotonic clock (nanoseconds x 1e-9), or of the clock set. */
double KVNCClock_Now(void);

/* Reads time from clock from now on; NULL goes back to the monotonic clock. */
void KVNCClock_Set(KVNCClockFunc clock);

#ifdef __cplusplus
}
#endif

#endif /* KVNC_CLOCK_H */
