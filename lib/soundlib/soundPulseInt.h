/*
 * soundPulseInt.h --
 *
 *    The PulseAudio back end's records and its table of the PulseAudio
 *    client library's entry points. The back end reaches the library only
 *    through this table, loaded at run time, so that tests can watch or
 *    replace what passes between the two.
 */

#ifndef SOUND_PULSE_INT_H
#define SOUND_PULSE_INT_H

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include "soundlib.h"

/* The entry points, all required, in the order they are resolved. */
#define SOUND_PULSE_ENTRY_POINTS(X)        \
   X(pa_threaded_mainloop_new)             \
   X(pa_threaded_mainloop_get_api)         \
   X(pa_threaded_mainloop_start)           \
   X(pa_threaded_mainloop_stop)            \
   X(pa_threaded_mainloop_free)            \
   X(pa_threaded_mainloop_wait)            \
   X(pa_threaded_mainloop_signal)          \
   X(pa_threaded_mainloop_lock)            \
   X(pa_threaded_mainloop_unlock)          \
   X(pa_threaded_mainloop_in_thread)       \
   X(pa_context_new)                       \
   X(pa_context_set_state_callback)        \
   X(pa_context_connect)                   \
   X(pa_context_disconnect)                \
   X(pa_context_drain)                     \
   X(pa_context_errno)                     \
   X(pa_context_get_state)                 \
   X(pa_context_unref)                     \
   X(pa_context_get_source_info_by_index)  \
   X(pa_context_get_sink_info_by_name)     \
   X(pa_context_get_server_info)           \
   X(pa_stream_new)                        \
   X(pa_stream_get_context)                \
   X(pa_stream_set_write_callback)         \
   X(pa_stream_set_read_callback)          \
   X(pa_stream_set_event_callback)         \
   X(pa_stream_set_state_callback)         \
   X(pa_stream_connect_playback)           \
   X(pa_stream_connect_record)             \
   X(pa_stream_write)                      \
   X(pa_stream_peek)                       \
   X(pa_stream_drop)                       \
   X(pa_stream_cork)                       \
   X(pa_stream_get_state)                  \
   X(pa_stream_disconnect)                 \
   X(pa_stream_drain)                      \
   X(pa_stream_flush)                      \
   X(pa_stream_unref)                      \
   X(pa_stream_is_corked)                  \
   X(pa_stream_writable_size)              \
   X(pa_stream_set_name)                   \
   X(pa_stream_get_time)                   \
   X(pa_stream_get_latency)                \
   X(pa_stream_get_device_index)           \
   X(pa_stream_set_moved_callback)         \
   X(pa_stream_update_timing_info)         \
   X(pa_context_rttime_restart)            \
   X(pa_rtclock_now)                       \
   X(pa_context_rttime_new)                \
   X(pa_operation_unref)                   \
   X(pa_operation_cancel)                  \
   X(pa_sample_spec_valid)                 \
   X(pa_channel_map_init_extend)           \
   X(pa_strerror)                          \
   X(pa_proplist_to_string_sep)            \
   X(pa_xfree)                             \
   X(pa_operation_get_state)

#define SOUND_PULSE_FIELD(name) decltype(&::name) name;

struct SoundPulseFuncs {
   SOUND_PULSE_ENTRY_POINTS(SOUND_PULSE_FIELD)
};

#undef SOUND_PULSE_FIELD

/*
 * Called with the table each time the library has been loaded and every
 * entry point resolved; tests replace entry points here. NULL normally.
 */
extern void (*soundPulseTableHook)(SoundPulseFuncs *funcs);

/* Playback buffer attributes: the target length and the smallest request, in bytes. */
#define SOUND_PULSE_TARGET_LENGTH 6000
#define SOUND_PULSE_MIN_REQUEST 2000

/* What a recording of the output stores when the default sink has no monitor. */
#define SOUND_PULSE_NO_MONITOR "(NULL)"

struct SoundPulseBackend {
   SoundBackend base;
   pa_threaded_mainloop *mainloop;
   pa_mainloop_api *api;
   pa_context *context;
   Bool started;              /* the main loop's thread runs */
};

struct SoundPulseLookup;

struct SoundPulseStream {
   SoundStream base;
   MXUserRecLock *lock;
   SoundPulseBackend *backend;
   pa_stream *stream;         /* NULL once a stop has handed it back */
   pa_channel_map *channelMap;
   pa_sample_spec spec;
   uint32 kind;               /* 1 playback, 2 recording */
   char *monitorSource;       /* recording of the output only */
   Bool stopped;
   Bool connected;
   Bool running;              /* between a start and the next finish or stop */
   Bool finishing;            /* finished: plays what its owner still has, then corks */
   pa_operation *playOut;     /* a finished stream's last audio being played out */
   SoundPulseLookup *lookup;  /* the monitor source's lookup in flight */
   uint8 *buffer;             /* what the write and read callbacks move */
   size_t bufferSize;
};

#endif /* SOUND_PULSE_INT_H */
