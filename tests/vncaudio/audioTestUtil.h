/*
 * audioTestUtil.h --
 *
 *    Audio messages and fixtures for the audio tests: the committed Ogg
 *    Opus files and raw packet lists, their pages and packets, the
 *    reference decode of a packet list, and builders of the server's
 *    audio messages.
 */

#ifndef AUDIO_TEST_UTIL_H
#define AUDIO_TEST_UTIL_H

#include <string>
#include <vector>

#include "vm_basic_types.h"

typedef std::vector<uint8> Bytes;

/* A fixture of tests/vncaudio/fixtures ("tone48k.opus", "silence16k.raw" ...). */
Bytes AudioFixture(const std::string &name);

/* The packets of a raw payload (each behind its 16-bit length). */
std::vector<Bytes> RawPackets(const Bytes &raw);
/* A raw payload of packets. */
Bytes RawPayload(const std::vector<Bytes> &packets);

/* The pages of an Ogg stream, each whole. */
std::vector<Bytes> OggPages(const Bytes &ogg);
/* The page with another serial number and its checksum made again. */
Bytes OggWithSerial(const Bytes &page, uint32 serial);
Bytes Concat(const std::vector<Bytes> &parts);

/* What a fresh Opus decoder makes of the packets, as 16-bit PCM bytes. */
Bytes ReferenceDecode(const std::vector<Bytes> &packets, uint32 rate, uint32 channels);

/* Codec bits of the flags word. */
constexpr uint32 kCodecOgg = 3u << 24;
constexpr uint32 kCodecRaw = 7u << 24;

/* An audio data message: the 36-byte header (of size headerSize) and the payload. */
Bytes AudioDataMsg(uint32 rate, uint32 channels, uint32 flags, uint64 ts, const Bytes &payload,
                   uint32 sampleSize = 16, uint32 containerSize = 16, uint16 headerSize = 36);
Bytes IncrementalMsg(const Bytes &payload);
Bytes MixerMsg(uint32 channelId, uint32 type, uint32 data, uint32 data2);

#endif /* AUDIO_TEST_UTIL_H */
