/*
 * soundPulseBackend.cpp --
 *
 *    The PulseAudio back end. It is not built yet: no back end is made,
 *    which callers take as PulseAudio being unavailable.
 */

#include <stddef.h>

#include "soundlib.h"

SoundBackend *
SoundLib_CreatePulseBackend(const char *deviceName)
{
   (void)deviceName;
   return NULL;
}
