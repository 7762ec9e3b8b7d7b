/*
 * soundAlsaInt.h --
 *
 *    The ALSA back end's records and its table of the ALSA library's
 *    entry points. The back end reaches the library only through this
 *    table, loaded at run time, so that tests can put answers of their own
 *    between it and the library.
 */

#ifndef SOUND_ALSA_INT_H
#define SOUND_ALSA_INT_H

#include <alsa/asoundlib.h>

#include "soundlib.h"

/*
 * The entry points in the order they are resolved: REQ for the required
 * ones, OPT for the one a library may lack.
 */
#define SOUND_ALSA_ENTRY_POINTS(REQ, OPT)          \
   REQ(snd_asoundlib_version)                      \
   REQ(snd_strerror)                               \
   REQ(snd_lib_error_set_handler)                  \
   REQ(snd_pcm_open)                               \
   REQ(snd_pcm_drop)                               \
   REQ(snd_pcm_close)                              \
   REQ(snd_pcm_poll_descriptors)                   \
   REQ(snd_pcm_prepare)                            \
   REQ(snd_pcm_delay)                              \
   REQ(snd_pcm_avail_update)                       \
   REQ(snd_pcm_hwsync)                             \
   REQ(snd_pcm_state)                              \
   REQ(snd_pcm_readi)                              \
   REQ(snd_pcm_writei)                             \
   REQ(snd_pcm_recover)                            \
   REQ(snd_pcm_wait)                               \
   REQ(snd_pcm_hw_params_sizeof)                   \
   REQ(snd_pcm_hw_params)                          \
   REQ(snd_pcm_hw_params_any)                      \
   REQ(snd_pcm_hw_params_set_access)               \
   REQ(snd_pcm_hw_params_set_buffer_size_near)     \
   REQ(snd_pcm_hw_params_set_buffer_time_near)     \
   REQ(snd_pcm_hw_params_get_buffer_size)          \
   REQ(snd_pcm_hw_params_set_period_time_near)     \
   REQ(snd_pcm_hw_params_set_period_size_near)     \
   REQ(snd_pcm_hw_params_get_period_size)          \
   REQ(snd_pcm_hw_params_set_channels)             \
   REQ(snd_pcm_hw_params_set_format)               \
   REQ(snd_pcm_hw_params_set_rate_near)            \
   REQ(snd_pcm_sw_params_sizeof)                   \
   REQ(snd_pcm_sw_params)                          \
   REQ(snd_pcm_sw_params_current)                  \
   REQ(snd_pcm_sw_params_get_boundary)             \
   REQ(snd_pcm_sw_params_set_stop_threshold)       \
   REQ(snd_pcm_sw_params_set_start_threshold)      \
   REQ(snd_pcm_sw_params_set_avail_min)            \
   REQ(snd_pcm_sw_params_set_period_event)         \
   REQ(snd_device_name_hint)                       \
   REQ(snd_device_name_get_hint)                   \
   REQ(snd_device_name_free_hint)                  \
   OPT(snd_pcm_avail)

#define SOUND_ALSA_FIELD(name) decltype(&::name) name;

struct SoundAlsaFuncs {
   SOUND_ALSA_ENTRY_POINTS(SOUND_ALSA_FIELD, SOUND_ALSA_FIELD)
};

#undef SOUND_ALSA_FIELD

/*
 * Called with the table each time the library has been loaded and every
 * entry point resolved; tests replace entry points here. NULL normally.
 */
extern void (*soundAlsaTableHook)(SoundAlsaFuncs *funcs);

/* Bounds of sound.bufferTime, in milliseconds. */
#define SOUND_ALSA_MIN_BUFFER_MS 40
#define SOUND_ALSA_MAX_BUFFER_MS 1000
/* Consecutive refused writes after which the owner hears of it. */
#define SOUND_ALSA_MAX_REFUSALS 400

struct SoundAlsaBackend {
   SoundBackend base;
   char *deviceName;
   uint32 bufferTimeMS;
};

/*
 * A stream keeps one device buffer of audio in its ring: playback fills
 * it from the owner and writes it to the device, recording the other way
 * round.
 */
struct SoundAlsaStream {
   SoundStream base;
   MXUserRecLock *lock;
   snd_pcm_t *pcm;
   uint8 *ring;
   uint64 ringSize;
   uint32 readPos;
   uint32 fill;
   uint32 periodUS;
   uint32 refusals;       /* consecutive writes the device took nothing of */
   uint32 frameSize;
   Bool pumping;
};

#endif /* SOUND_ALSA_INT_H */
