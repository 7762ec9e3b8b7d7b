/*
 * audioTestUtil.cpp --
 *
 *    Fixtures and message builders of the audio tests (audioTestUtil.h).
 */

#include <string.h>

#include <algorithm>

#include <ogg/ogg.h>
#include <opus/opus.h>

#include "audioTestUtil.h"
#include "testFiles.h"

namespace {

// Stores the low bytes of v from index at, most significant first, so 0x1234 in two bytes becomes
// 12 34. It overwrites in place and drops higher bits, so b must already reach at + bytes.
void
PutBe(Bytes &b, size_t at, uint64 v, int bytes)
{
   for (int i = 0; i < bytes; i++) {
      b[at + i] = (uint8)(v >> (8 * (bytes - 1 - i)));
   }
}

} // namespace


Bytes
AudioFixture(const std::string &name)
{
   std::string text = ReadFile(std::string(TESSIL_SOURCE_DIR) + "/tests/vncaudio/fixtures/" +
                               name);
   return Bytes(text.begin(), text.end());
}


std::vector<Bytes>
RawPackets(const Bytes &raw)
{
   std::vector<Bytes> packets;
   for (size_t pos = 0; pos + 2 <= raw.size();) {
      // The length is big-endian and leaves out its own two bytes: 01 02 means 258 bytes of
      // packet, and pos then moves on by 260.
      size_t n = (size_t)raw[pos] << 8 | raw[pos + 1];
      packets.emplace_back(raw.begin() + pos + 2, raw.begin() + pos + 2 + n);
      pos += 2 + n;
   }
   return packets;
}


Bytes
RawPayload(const std::vector<Bytes> &packets)
{
   Bytes out;
   for (const Bytes &p : packets) {
      // Two bytes hold the length, so a packet can have at most 65535 bytes; 300 is written as 01
      // 2C.
      out.push_back((uint8)(p.size() >> 8));
      out.push_back((uint8)p.size());
      out.insert(out.end(), p.begin(), p.end());
   }
   return out;
}


std::vector<Bytes>
OggPages(const Bytes &ogg)
{
   std::vector<Bytes> pages;
   for (size_t pos = 0; pos + 27 <= ogg.size();) {
      size_t segments = ogg[pos + 26];
      // A page is a 27-byte header, a table of segment lengths and the segments. With two segments
      // of 255 and 10 bytes the size is 27 + 2 + 265 = 294.
      size_t size = 27 + segments;
      for (size_t i = 0; i < segments; i++) {
         size += ogg[pos + 27 + i];
      }
      pages.emplace_back(ogg.begin() + pos, ogg.begin() + pos + size);
      pos += size;
   }
   return pages;
}


Bytes
OggWithSerial(const Bytes &page, uint32 serial)
{
   Bytes out = page;
   for (int i = 0; i < 4; i++) {
      // Ogg stores the serial little-endian, unlike the big-endian fields of the audio messages.
      out[14 + i] = (uint8)(serial >> (8 * i));
   }
   size_t header = 27 + out[26];
   // The header and body pointers lead into out, so the checksum is written straight into the
   // copy. This has to follow the serial change, because the checksum covers those bytes.
   ogg_page og = { out.data(), (long)header, out.data() + header, (long)(out.size() - header) };
   ogg_page_checksum_set(&og);
   return out;
}


Bytes
Concat(const std::vector<Bytes> &parts)
{
   Bytes out;
   for (const Bytes &p : parts) {
      out.insert(out.end(), p.begin(), p.end());
   }
   return out;
}


Bytes
ReferenceDecode(const std::vector<Bytes> &packets, uint32 rate, uint32 channels)
{
   int error = 0;
   OpusDecoder *d = opus_decoder_create((opus_int32)rate, (int)channels, &error);
   Bytes out;
   std::vector<opus_int16> pcm(5760 * channels);

   // One decoder takes all the packets, and its state carries over, so their order affects the
   // PCM.
   for (const Bytes &p : packets) {
      int s = opus_decode(d, p.data(), (opus_int32)p.size(), pcm.data(), 1500, 0);
      // Errors are negative and add no output. The result counts samples per channel: 960 in
      // stereo gives 960 * 2 * 2 = 3840 bytes.
      if (s > 0) {
         const uint8 *b = (const uint8 *)pcm.data();
         out.insert(out.end(), b, b + (size_t)s * channels * 2);
      }
   }
   opus_decoder_destroy(d);
   return out;
}


Bytes
AudioDataMsg(uint32 rate, uint32 channels, uint32 flags, uint64 ts, const Bytes &payload,
             uint32 sampleSize, uint32 containerSize, uint16 headerSize)
{
   Bytes m(36, 0);
   m[0] = 127;
   m[1] = 3;
   // headerSize only fills this field; the header built here is 36 bytes whatever it says.
   PutBe(m, 2, headerSize, 2);
   PutBe(m, 4, payload.size(), 4);
   PutBe(m, 8, rate, 4);
   PutBe(m, 12, channels, 4);
   PutBe(m, 16, sampleSize, 4);
   PutBe(m, 20, containerSize, 4);
   // The low half of the timestamp goes first, though each half is big-endian: 1000000 gives 00 0F
   // 42 40, then four zero bytes.
   PutBe(m, 24, ts & 0xFFFFFFFF, 4);
   PutBe(m, 28, ts >> 32, 4);
   PutBe(m, 32, flags, 4);
   size_t at = m.size();
   m.resize(at + payload.size());
   std::copy(payload.begin(), payload.end(), m.begin() + at);
   return m;
}


Bytes
IncrementalMsg(const Bytes &payload)
{
   Bytes m(4, 0);
   m[0] = 127;
   m[1] = 9;
   // Unlike the size in AudioDataMsg, this one includes the 4-byte header: a payload of 100 bytes
   // is written as 104.
   PutBe(m, 2, payload.size() + 4, 2);
   size_t at = m.size();
   m.resize(at + payload.size());
   std::copy(payload.begin(), payload.end(), m.begin() + at);
   return m;
}


Bytes
MixerMsg(uint32 channelId, uint32 type, uint32 data, uint32 data2)
{
   Bytes m(20, 0);
   m[0] = 127;
   m[1] = 8;
   PutBe(m, 2, 20, 2);
   PutBe(m, 4, channelId, 4);
   PutBe(m, 8, type, 4);
   PutBe(m, 12, data, 4);
   PutBe(m, 16, data2, 4);
   return m;
}
