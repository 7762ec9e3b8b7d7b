/*
 * soundAlsaBackend.cpp --
 *
 *    The ALSA back end. It is not built yet: no back end is made, which
 *    callers take as ALSA being unavailable.
 */

#include <stddef.h>

#include "soundlib.h"

SoundBackend *
SoundLib_CreateAlsaBackend(const char *deviceName)
{
   (void)deviceName;
   return NULL;
}
