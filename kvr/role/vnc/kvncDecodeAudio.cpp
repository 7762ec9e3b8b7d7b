/*
 * kvncDecodeAudio.cpp --
 *
 *    Audio stream decoding (see kvncDecodeAudio.h).
 *
 *    The server's format drives every size here, so a format is checked
 *    before any state is made from it: 8000-192000 Hz, 1-8 channels and,
 *    since both Opus packagings decode to 16-bit samples, 16-bit samples
 *    in 16-bit containers. opus_decode is never asked for more samples
 *    than the decode buffer holds for the format's channels.
 *
 *    Opus or Ogg trouble never fails the connection: a packet that
 *    decodes to nothing is skipped, and an Opus decoder that cannot be
 *    made leaves the payload undecoded for the next one to try again.
 */

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "kvncDecodeAudioInt.h"
#include "log.h"
#include "vm_assert.h"

namespace {

// The smallest size AppendPcm allocates, so that the first few short packets share one allocation.
constexpr uint32 kPcmMinCapacity = 4096;

// Set through exchange, which returns the old value, so that each notice is logged once per
// process even if two threads get there together.
std::atomic<bool> mixerChannelLogged{false};
std::atomic<bool> mixerTypeLogged{false};
uint32 badFormatThrottle;
uint32 noMemoryThrottle;


uint32
Be32(const uint8 *p)
{
   // The casts come before the shifts: a bare byte promotes to int, and 0x80 or more shifted by 24
   // would reach its sign bit. The bytes 00 00 BB 80 give 48000.
   return (uint32)p[0] << 24 | (uint32)p[1] << 16 | (uint32)p[2] << 8 | p[3];
}


uint32
Be16(const uint8 *p)
{
   return (uint32)p[0] << 8 | p[1];
}


bool
FormatUsable(const KVNCAudioFormat *f)
{
   // CreateState relies on this check having passed. A nonzero rate, channel count and sample size
   // also keep the divisions in DecodePacket and Deliver away from zero.
   return f->sampleRate >= 8000 && f->sampleRate <= 192000 && f->channels >= 1 &&
          f->channels <= 8 && f->sampleSize == 16 && f->containerSize == 16;
}


// Clearing opusCreated is what lets the next packet or header page make a new decoder. It may be
// called when there is none.
void
DestroyOpus(KVNCAudioDecodeState *st)
{
   if (st->opus != NULL) {
      opus_decoder_destroy(st->opus);
      st->opus = NULL;
   }
   st->opusCreated = FALSE;
}


void
ClearOgg(KVNCAudioDecodeState *st)
{
   if (st->streamInit) {
      ogg_stream_clear(&st->stream);
      st->streamInit = FALSE;
   }
   // Bytes of an unfinished page are thrown away with the sync state, which is made ready again at
   // once because DecodeOgg writes to it without checking.
   ogg_sync_clear(&st->sync);
   ogg_sync_init(&st->sync);
}


/* The stream ends: the user and the scheduler learn of it. */
void
ReportEnd(KVNCAudioDecodeState *st)
{
   if (st->callbacks->audioReset != NULL) {
      st->callbacks->audioReset(st->decoder);
   }
}


// The state starts zeroed, so there is no PCM buffer, no Opus decoder and no Ogg stream yet; those
// are made when the first payload needs them. Only the Ogg sync state is set up here, which is why
// KVNCDecodeAudio_Destroy clears it unconditionally.
KVNCAudioDecodeState *
CreateState(const KVNCDecodeAudioLink *link, const KVNCAudioFormat *format)
{
   KVNCAudioDecodeState *st = (KVNCAudioDecodeState *)calloc(1, sizeof *st);

   if (st == NULL) {
      return NULL;
   }
   st->decoder = link->decoder;
   st->callbacks = link->callbacks;
   st->format = *format;
   ogg_sync_init(&st->sync);
   return st;
}


/* A new Opus decoder for the stream; FALSE when libopus refuses the format. */
bool
CreateOpus(KVNCAudioDecodeState *st)
{
   int error = OPUS_OK;

   // libopus takes fewer formats than FormatUsable does: six channels pass there and are refused
   // here.
   st->opus = opus_decoder_create((opus_int32)st->format.sampleRate,
                                  (int)st->format.channels, &error);
   if (error != OPUS_OK || st->opus == NULL) {
      st->opus = NULL;
      return false;
   }
   st->opusCreated = TRUE;

   /* The look-ahead, when the library reports one, is dropped from the start. */
   opus_int32 lookahead = (opus_int32)st->skip;
   // If the query fails, skip keeps the value it had; the decoder is still used.
   if (opus_decoder_ctl(st->opus, OPUS_GET_LOOKAHEAD(&lookahead)) == OPUS_OK &&
       lookahead >= 0) {
      st->skip = (uint32)lookahead;
   }
   return true;
}


// Adds all n bytes or none. On failure the old buffer and what it holds stay as they were, so the
// PCM gathered earlier can still be delivered.
bool
AppendPcm(KVNCAudioDecodeState *st, const uint8 *bytes, uint32 n)
{
   // pcmUsed never exceeds pcmCapacity, so the subtraction cannot wrap.
   if (n > st->pcmCapacity - st->pcmUsed) {
      uint64 needed = (uint64)st->pcmUsed + n;
      // Growing to at least twice what is in use keeps reallocations rare. With 4000 bytes used of
      // 4096 and 3840 to add, 7840 are needed and 8000 are allocated. The sums are 64-bit so that
      // the comparison with MAX_UINT32 means something.
      uint64 capacity = std::max<uint64>({ kPcmMinCapacity, 2ull * st->pcmUsed, needed });
      uint8 *grown = capacity <= MAX_UINT32 ? (uint8 *)realloc(st->pcm, capacity) : NULL;
      if (grown == NULL) {
         Log_WarningThrottled(&noMemoryThrottle,
                              "KVNCDecodeAudio: no memory for %u bytes of PCM; dropped.\n",
                              (unsigned)needed);
         return false;
      }
      st->pcm = grown;
      st->pcmCapacity = (uint32)capacity;
   }
   memcpy(st->pcm + st->pcmUsed, bytes, n);
   st->pcmUsed += n;
   return true;
}


/* Decodes one Opus packet and keeps what follows the look-ahead. */
void
DecodePacket(KVNCAudioDecodeState *st, const uint8 *packet, uint32 n)
{
   uint32 channels = st->format.channels;
   // The limit is in samples per channel. Stereo has room for 4096 and is held to 1500; six
   // channels have room for 16384 / 12 = 1365, and eight for 1024.
   int maxSamples = (int)std::min<uint32>(KVNC_AUDIO_MAX_PACKET_SAMPLES,
                                          KVNC_AUDIO_DECODE_BUFFER_SIZE / (channels * 2));
   int s = opus_decode(st->opus, packet, (opus_int32)n, st->decodeBuffer, maxSamples, 0);

   // Negative values are libopus errors. The packet is dropped and skip is left alone, since no
   // samples came out.
   if (s <= 0) {
      return;
   }
   // With 312 samples to skip, a 960-sample packet keeps its last 648, which is 2592 bytes of
   // stereo. A 120-sample packet is dropped whole and leaves 192 to skip in the next one.
   if ((uint32)s > st->skip) {
      uint32 keep = (uint32)s - st->skip;
      AppendPcm(st, (const uint8 *)(st->decodeBuffer + st->skip * channels),
                keep * channels * 2);
      st->skip = 0;
   } else {
      st->skip -= (uint32)s;
   }
}


/* Hands the PCM decoded so far on, with its stream time, and empties the buffer. */
void
Deliver(const KVNCDecodeAudioLink *link, KVNCAudioDecodeState *st)
{
   const KVNCAudioFormat &f = st->format;

   if (st->incremental) {
      /*
       * Every chunk of an incremental message counts toward the stream
       * time; the message's chunks all carry the time of its first.
       */
      st->incrementalBytes += st->pcmUsed;
      if (st->ts == 0) {
         // At 48000 Hz stereo a second is 192000 bytes, so 3840 bytes counted since the last data
         // message put the stamp 20000 microseconds after baseTs. Once ts is set, later chunks of
         // the message keep it.
         uint64 bytesPerSecond = (uint64)f.channels * (f.sampleSize / 8) * f.sampleRate;
         st->ts = st->incrementalBytes * 1000000 / bytesPerSecond + st->baseTs;
      }
   }
   if (link->scheduler != NULL) {
      KVNCDecodeScheduler_QueueAudio(link->scheduler, st->pcm, st->pcmUsed, f.sampleRate,
                                     f.sampleSize, f.containerSize, f.channels, f.flags,
                                     st->ts);
   } else {
      link->callbacks->audioData(link->decoder, st->pcm, st->pcmUsed, f.sampleRate,
                                 f.sampleSize, f.containerSize, f.channels, f.flags, st->ts);
   }
   // Only the count is reset. The memory stays with the state for the next packets, so a receiver
   // must not keep the pointer.
   st->pcmUsed = 0;
}


// The payload is a row of packets, each behind a 16-bit big-endian length. Everything decoded from
// one payload is delivered as a single chunk.
void
DecodeRaw(const KVNCDecodeAudioLink *link, KVNCAudioDecodeState *st, const uint8 *payload,
          uint32 length)
{
   // No room for even one length word: the chunk handed on is empty, but the receiver still gets
   // the call with the format and time.
   if (length < 2) {
      Deliver(link, st);
      return;
   }
   for (uint32 pos = 0; pos + 2 <= length;) {
      // A length that reaches past the payload is cut to what is there: in a 10-byte payload a
      // first length of 100 gives 8. This also keeps pos from passing length.
      uint32 n = std::min(Be16(payload + pos), length - pos - 2);
      if (!st->opusCreated && !CreateOpus(st)) {
         return;
      }
      DecodePacket(st, payload + pos + 2, n);
      pos += 2 + n;
   }
   Deliver(link, st);
}


void
DecodeOgg(const KVNCDecodeAudioLink *link, KVNCAudioDecodeState *st, const uint8 *payload,
          uint32 length)
{
   // libogg lends the memory to write into, and learns how much was filled from ogg_sync_wrote. A
   // page may be split over several payloads; its first part waits in the sync state between
   // calls.
   char *buffer = ogg_sync_buffer(&st->sync, (long)length);

   if (buffer == NULL) {
      ClearOgg(st);
      return;
   }
   memcpy(buffer, payload, length);
   ogg_sync_wrote(&st->sync, (long)length);

   for (;;) {
      int r = ogg_sync_pageout(&st->sync, &st->page);
      if (r == 0) {
         // Zero means that no complete page is left; the rest must come with a later payload.
         return;
      }
      // A negative result means bytes were passed over to find a page start, so the next call may
      // well succeed. Pages of other serial numbers belong to other streams.
      if (r < 0 || ogg_page_serialno(&st->page) != KVNC_AUDIO_OGG_SERIAL) {
         continue;
      }
      ogg_packet packet;

      if (!st->opusCreated) {
         /* The identification header starts the stream; anything before it is dropped. */
         if (st->streamInit) {
            ogg_stream_clear(&st->stream);
         }
         ogg_stream_init(&st->stream, KVNC_AUDIO_OGG_SERIAL);
         st->streamInit = TRUE;
         ogg_stream_pagein(&st->stream, &st->page);
         // The header packet only triggers the decoder and is not decoded; rate and channels come
         // from the message's format. If no packet comes out or libopus refuses, opusCreated stays
         // unset and the next page is tried as the header.
         if (ogg_stream_packetout(&st->stream, &packet) == 1) {
            CreateOpus(st);
         }
         continue;
      }

      ogg_stream_pagein(&st->stream, &st->page);
      int p;
      // A negative result marks a gap in the packets, not the end, so the loop goes on until zero.
      while ((p = ogg_stream_packetout(&st->stream, &packet)) != 0) {
         if (p > 0 && packet.bytes >= 0 && (uint64)packet.bytes <= MAX_UINT32) {
            DecodePacket(st, packet.packet, (uint32)packet.bytes);
         }
      }
      Deliver(link, st);
      // The PCM of the last page was delivered just above, so the end is reported after it. The
      // state and its format survive, and a later header page can start a new stream in them.
      if (ogg_page_eos(&st->page)) {
         ReportEnd(st);
         ClearOgg(st);
         DestroyOpus(st);
         return;   /* the rest of the payload belongs to no stream */
      }
   }
}


void
Decode(const KVNCDecodeAudioLink *link, const KVNCAudioFormat *format, const uint8 *payload,
       uint32 length, uint64 ts, bool incremental)
{
   KVNCAudioDecodeState *st = *link->state;

   if (link->callbacks->audioData == NULL) {
      return;
   }
   // The comparison covers the flags too, so a change of codec or of any other flag ends the old
   // stream and starts a new one. The struct is five uint32 fields without padding, which makes
   // memcmp valid.
   if (st == NULL || memcmp(&st->format, format, sizeof *format) != 0) {
      KVNCDecodeAudio_Destroy(st);
      *link->state = st = NULL;
      // A rate of 0 is how the server ends the stream: the old state is gone and no new one is
      // made.
      if (format->sampleRate == 0) {
         return;
      }
      if (!FormatUsable(format)) {
         Log_WarningThrottled(&badFormatThrottle,
                              "KVNCDecodeAudio: dropping audio of an unusable format: %u Hz, "
                              "%u channels, %u-bit samples in %u bits.\n",
                              format->sampleRate, format->channels, format->sampleSize,
                              format->containerSize);
         return;
      }
      *link->state = st = CreateState(link, format);
      if (st == NULL) {
         return;
      }
   }
   st->ts = ts;
   st->incremental = incremental;

   switch (KVNC_AUDIO_CODEC(format->flags)) {
   case KVNC_AUDIO_CODEC_RAW_OPUS:
      DecodeRaw(link, st, payload, length);
      break;
   case KVNC_AUDIO_CODEC_OGG_OPUS:
      DecodeOgg(link, st, payload, length);
      break;
   default:
      break;
   }
}

} // namespace


// Reads the first 8 bytes of the header. Lengths of 36 and 1000 add up to 1036; a sum beyond 32
// bits is held at MAX_UINT32 rather than wrapping to a small size.
uint32
KVNCDecodeAudio_DataMessageSize(const uint8 *header)
{
   uint64 size = (uint64)Be16(header + 2) + Be32(header + 4);
   return (uint32)std::min<uint64>(size, MAX_UINT32);
}


// Checks the first 4 bytes before the rest of the message is read. The size is set only on
// success, and is never below what the handler for that subtype requires.
KVNCStatus
KVNCDecodeAudio_AuxHeader(const uint8 *header, uint32 *size)
{
   uint32 subtype = header[1];
   uint32 length = Be16(header + 2);

   if (header[0] != 127 || (subtype != KVNC_AUDIO_SUBTYPE_DATA &&
                            subtype != KVNC_AUDIO_SUBTYPE_INCREMENTAL)) {
      Log_Warning("KVNCDecodeAudio: Received invalid audio message from server.\n");
      return KVNC_STATUS_INTERNAL;
   }
   uint32 minimum = subtype == KVNC_AUDIO_SUBTYPE_DATA ? KVNC_AUDIO_DATA_HEADER_SIZE
                                                       : KVNC_AUDIO_INCREMENTAL_MIN_SIZE;
   if (length < minimum) {
      Log_Warning("KVNCDecodeAudio: Received audio message has invalid size.\n");
      return KVNC_STATUS_INTERNAL;
   }
   *size = length;
   return KVNC_STATUS_SUCCESS;
}


KVNCStatus
KVNCDecodeAudioData(const KVNCDecodeAudioLink *link, const uint8 *msg, uint32 n)
{
   VERIFY(n >= KVNC_AUDIO_DATA_HEADER_SIZE);

   KVNCAudioFormat format = { Be32(msg + 8), Be32(msg + 12), Be32(msg + 16), Be32(msg + 20),
                              Be32(msg + 32) };
   // The low half of the stamp comes first, although each half is big-endian.
   uint64 ts = (uint64)Be32(msg + 28) << 32 | Be32(msg + 24);

   // The acknowledgement goes out before decoding, so it does not depend on whether the audio was
   // usable.
   if (link->ackEnabled && (format.flags == 0 || (format.flags & KVNC_AUDIO_FLAG_ACK))) {
      uint8 *ack = (uint8 *)malloc(KVNC_AUDIO_ACK_SIZE);
      if (ack == NULL) {
         Log_Info("KVNCDecodeAudio: failed to allocate memory for ack\n");
         return KVNC_STATUS_NO_MEMORY;
      }
      ack[0] = 127;
      ack[1] = KVNC_AUDIO_SUBTYPE_ACK;
      ack[2] = 0;
      ack[3] = KVNC_AUDIO_ACK_SIZE;
      // The stamp is echoed byte for byte, with its halves in the order they came. The block then
      // passes to the send callback; nothing here frees it.
      memcpy(ack + 4, msg + 24, 8);
      link->callbacks->send(link->decoder, ack, KVNC_AUDIO_ACK_SIZE);
   }

   Decode(link, &format, msg + KVNC_AUDIO_DATA_HEADER_SIZE, n - KVNC_AUDIO_DATA_HEADER_SIZE,
          ts, false);
   // Read again because Decode may have replaced or dropped the state. The stamp becomes the base
   // from which incremental messages count their time.
   if (*link->state != NULL) {
      (*link->state)->baseTs = ts;
      (*link->state)->incrementalBytes = 0;
   }
   return KVNC_STATUS_SUCCESS;
}


KVNCStatus
KVNCDecodeAudioIncremental(const KVNCDecodeAudioLink *link, const uint8 *msg, uint32 n)
{
   VERIFY(n >= KVNC_AUDIO_INCREMENTAL_MIN_SIZE);

   // An incremental message carries no format, so without a stream to continue it is ignored and
   // still counts as handled.
   KVNCAudioDecodeState *st = *link->state;
   if (st != NULL) {
      // A copy, so that Decode compares against memory that does not belong to the state it may
      // destroy. Being equal, it keeps the stream going.
      KVNCAudioFormat format = st->format;
      Decode(link, &format, msg + KVNC_AUDIO_INCREMENTAL_MIN_SIZE,
             n - KVNC_AUDIO_INCREMENTAL_MIN_SIZE, 0, true);
   }
   return KVNC_STATUS_SUCCESS;
}


KVNCStatus
KVNCDecodeAudioMixer(const KVNCDecodeAudioLink *link, const uint8 *msg, uint32 n)
{
   VERIFY(n >= KVNC_AUDIO_MIXER_MIN_SIZE);

   uint32 channelId = Be32(msg + 4);
   uint32 type = Be32(msg + 8);
   uint32 data = Be32(msg + 12);

   // Channels 0 to 2 and types 0 and 1 are passed on. Anything else is ignored with success, so
   // that an unknown mixer message does not end the connection.
   if (channelId >= 3) {
      if (!mixerChannelLogged.exchange(true)) {
         Log_Info("Ignoring audio mixer message for an unsupported channelId=%d, "
                  "msgType=%d, data=%d", (int)channelId, (int)type, (int)data);
      }
   } else if (type == 0 || type == 1) {
      if (link->callbacks->audioMixer != NULL) {
         link->callbacks->audioMixer(link->decoder, channelId, type, data, Be32(msg + 16));
      }
   } else if (!mixerTypeLogged.exchange(true)) {
      Log_Info("Ignoring audio mixer message for an unsupported msgType=%d, channelId=%d, "
               "data=%d.", (int)type, (int)channelId, (int)data);
   }
   return KVNC_STATUS_SUCCESS;
}


void
KVNCDecodeAudio_Destroy(KVNCAudioDecodeState *st)
{
   if (st == NULL) {
      return;
   }
   // Reported while the state is still whole, because the callback is reached through it.
   ReportEnd(st);
   DestroyOpus(st);
   if (st->streamInit) {
      ogg_stream_clear(&st->stream);
   }
   ogg_sync_clear(&st->sync);
   free(st->pcm);
   free(st);
}
