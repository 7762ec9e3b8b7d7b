/*
 * hostileUpdates.h --
 *
 *    Well-framed FramebufferUpdates that a hostile server sends to make
 *    the client work far beyond the bytes it sent: a long run of
 *    DesktopSize rectangles, a TightPNG rectangle whose interlaced PNG
 *    declares 65535 x 65535 pixels, and a deflated JPEG rectangle whose
 *    few megabytes inflate to gigabytes of zeros. Shared by the decoder's
 *    tests and the program's tests against a scripted server.
 */

#ifndef HOSTILE_UPDATES_H
#define HOSTILE_UPDATES_H

#include <zlib.h>

#include <string>
#include <vector>

#include "vm_basic_types.h"

namespace hostile {

typedef std::vector<uint8> Bytes;

constexpr int32 ENCODING_DESKTOPSIZE = -223;
constexpr int32 ENCODING_TIGHTPNG = -260;
constexpr int32 ENCODING_JPEG = 0x57535413;
constexpr uint32 CONTROL_PNG = 0xA0;
constexpr uint32 CONTROL_JPEG_DEFLATE = 0xC0;
/* The longest compact length of a Tight-style rectangle. */
constexpr uint32 TIGHT_LARGEST = 0x3FFFFF;

inline void
Put16(Bytes &b, uint32 v)
{
   b.push_back((uint8)(v >> 8));
   b.push_back((uint8)v);
}

inline void
Put32(Bytes &b, uint32 v)
{
   Put16(b, v >> 16);
   Put16(b, v);
}

inline void
PutRect(Bytes &b, uint32 x, uint32 y, uint32 w, uint32 h, int32 encoding)
{
   Put16(b, x);
   Put16(b, y);
   Put16(b, w);
   Put16(b, h);
   Put32(b, (uint32)encoding);
}

inline void
PutUpdate(Bytes &b, uint32 count)
{
   b.push_back(0);
   b.push_back(0);
   Put16(b, count);
}


/*
 * A zlib stream of head and then zeros, about `size` bytes long and not
 * ended: each piece deflates 1 MiB of zeros after a full flush, so that
 * the pieces after the first are all alike and about 1 KiB; the whole
 * inflates to about a thousand times its size.
 */
inline Bytes
ZeroStream(size_t size, const Bytes &head = {})
{
   z_stream z{};
   deflateInit(&z, 9);
   Bytes zeros(1 << 20, 0);
   auto piece = [&](const Bytes &in) {
      Bytes out(in.size() + (1 << 16));
      z.next_in = (Bytef *)in.data();
      z.avail_in = (uInt)in.size();
      z.next_out = out.data();
      z.avail_out = (uInt)out.size();
      deflate(&z, Z_FULL_FLUSH);
      out.resize(out.size() - z.avail_out);
      return out;
   };
   Bytes stream = piece(head);
   Bytes first = piece(zeros);
   stream.insert(stream.end(), first.begin(), first.end());
   Bytes again = piece(zeros);
   deflateEnd(&z);
   while (stream.size() + again.size() <= size) {
      stream.insert(stream.end(), again.begin(), again.end());
   }
   return stream;
}


/* One update of count DesktopSize rectangles, the sizes taking turns. */
inline Bytes
DesktopSizes(uint32 count, uint32 w1, uint32 h1, uint32 w2, uint32 h2)
{
   Bytes b;
   PutUpdate(b, count);
   for (uint32 i = 0; i < count; i++) {
      bool first = i % 2 == 0;
      PutRect(b, 0, 0, first ? w1 : w2, first ? h1 : h2, ENCODING_DESKTOPSIZE);
   }
   return b;
}


inline void
PutChunk(Bytes &png, const char *kind, const Bytes &body)
{
   Put32(png, (uint32)body.size());
   size_t start = png.size();
   png.insert(png.end(), kind, kind + 4);
   png.insert(png.end(), body.begin(), body.end());
   Put32(png, (uint32)crc32(0, png.data() + start, (uInt)(png.size() - start)));
}


/* An interlaced 8-bit RGB PNG of width x height whose IDAT is a stream of zeros. */
inline Bytes
InterlacedPng(uint32 width, uint32 height, size_t idatSize)
{
   static const uint8 signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
   Bytes png(signature, signature + sizeof signature);
   Bytes ihdr;
   Put32(ihdr, width);
   Put32(ihdr, height);
   ihdr.insert(ihdr.end(), { 8, 2, 0, 0, 1 });
   PutChunk(png, "IHDR", ihdr);
   PutChunk(png, "IDAT", ZeroStream(idatSize));
   PutChunk(png, "IEND", {});
   return png;
}


/* A Tight-style rectangle: its header, control byte, compact length and data. */
inline void
PutTightRect(Bytes &b, uint32 x, uint32 y, uint32 w, uint32 h, int32 encoding, uint32 control,
             const Bytes &data)
{
   PutRect(b, x, y, w, h, encoding);
   b.push_back((uint8)control);
   uint32 n = (uint32)data.size();
   b.push_back((uint8)(0x80 | (n & 0x7F)));
   b.push_back((uint8)(0x80 | ((n >> 7) & 0x7F)));
   b.push_back((uint8)(n >> 14));
   b.insert(b.end(), data.begin(), data.end());
}


/* A whole update of one Tight-style rectangle. */
inline Bytes
TightUpdate(uint32 x, uint32 y, uint32 w, uint32 h, int32 encoding, uint32 control,
            const Bytes &data)
{
   Bytes b;
   PutUpdate(b, 1);
   PutTightRect(b, x, y, w, h, encoding, control, data);
   return b;
}


/* The PNG case: 4 MiB of PNG declaring 65535 x 65535, in a rectangle of w x h. */
inline Bytes
HugePngUpdate(uint32 w, uint32 h, size_t size = TIGHT_LARGEST)
{
   return TightUpdate(0, 0, w, h, ENCODING_TIGHTPNG, CONTROL_PNG,
                      InterlacedPng(65535, 65535, size - 64));
}


/*
 * The JPEG case: a deflated JPEG rectangle of w x h whose stream of 4
 * MiB inflates to 4 GiB of zeros, which libjpeg refuses at its first two
 * bytes; or, with a JPEG as head, that JPEG and the zeros behind it.
 */
inline Bytes
ZeroJpegUpdate(uint32 w, uint32 h, size_t size = TIGHT_LARGEST, const Bytes &head = {})
{
   return TightUpdate(0, 0, w, h, ENCODING_JPEG, CONTROL_JPEG_DEFLATE, ZeroStream(size, head));
}

}  // namespace hostile

#endif /* HOSTILE_UPDATES_H */
