/*
 * kvncClientAudio.h --
 *
 *    The VNC client's audio playback: one sound back end from power-on to
 *    power-off, chosen by sound.backendType, and a playback stream for
 *    each audio format with a ring of PCM that the sound library drains.
 *    A stream whose format was replaced plays out and then closes; one
 *    whose back end failed is replaced by the next chunk. Creation
 *    failures back off for 1, 2, 4 ... 256 seconds per format and then
 *    stop trying it; any successful write resets the back-off.
 *
 *    Audio arrives on the core thread; the sound library calls back from
 *    its own context (PulseAudio's thread) holding kvncClientAudioLock,
 *    which guards all state here. The client never calls into the sound
 *    library while it holds that lock, so the order is always back end,
 *    then audio lock; and kvrLock before the audio lock.
 *
 *    The decoder's user routes three callbacks here: audioData to
 *    KVNCClientAudioInitSoundStream, audioStreamEnd to
 *    KVNCClientAudio_StreamEnded and audioQueueState to
 *    KVNCClientAudio_GetQueued; its audioMixer to KVNCClientAudioMixer.
 */

#ifndef KVNC_CLIENT_AUDIO_H
#define KVNC_CLIENT_AUDIO_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Most playback streams open at once. */
#define KVNC_CLIENT_AUDIO_MAX_STREAMS 100

/* Codec bits announced to the server. */
#define KVNC_CLIENT_AUDIO_CAP_OGG_OPUS  0x10u
#define KVNC_CLIENT_AUDIO_CAP_RAW_OPUS  0x40000u

/* Power, from the client's own power-on and power-off. */
void KVNCClientAudio_PowerOn(void);
void KVNCClientAudio_PowerOff(void);

/*
 * Called, outside the audio lock, when a stream cannot be created and
 * RemoteDisplay.disableAudioRecovery is set: the client tells its decoder
 * that audio failed. NULL: nobody is told.
 */
typedef void (*KVNCClientAudioFailedFunc)(void);
void KVNCClientAudio_SetFailedHandler(KVNCClientAudioFailedFunc handler);

/*
 * The Opus packagings to announce, by sound.audioCodec: 0 without a back
 * end or for an unknown setting.
 */
uint32 KVNCClientAudio_GetCodecCaps(void);

/*
 * A chunk of decoded audio (the decoder's audioData). The chunk is scaled
 * in place by the mixer's gains. The stamp is not used.
 */
void KVNCClientAudioInitSoundStream(uint8 *pcm, uint32 bytes, uint32 sampleRate,
                                    uint32 sampleSize, uint32 containerSize,
                                    uint32 channels, uint32 flags, uint64 tsMicros);

/* The server's audio stream ended: the running stream plays out what it has. */
void KVNCClientAudio_StreamEnded(void);

/* The current stream's queued bytes and ring size; 0 and 0 without one. */
void KVNCClientAudio_GetQueued(uint32 *queued, uint32 *capacity);

/*
 * A mixer message for channel 0 or 1: type 1 sets the channel's volume
 * (decibels in 16.16 fixed point) and with it its gain, type 0 mutes
 * (value not 0) or unmutes. Other channels are refused with a warning,
 * other types ignored.
 */
void KVNCClientAudioMixer(uint32 channel, uint32 type, uint32 value);

#ifdef __cplusplus
}
#endif

#endif /* KVNC_CLIENT_AUDIO_H */
