/*
 * replayReader.cpp --
 *
 *    Walks replay streams record by record.
 */

#include "replayReader.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include <zlib.h>

#include "kvrRenderRecord.h"
#include "svgaCmdUtil.h"

namespace {

// Splits a replay stream into records and unpacks gzip data. ReplayRead steps a Cursor over the
// caller's bytes: it reads two framing words, derives the body length from them or from a field
// inside the body, checks that the whole body is there and copies it into a ReplayRecord. The
// state kept between records is the map from query id to type, because a query result does not
// carry its own size. ReplayInflate and ReplayReadFile produce byte vectors of the kind the walk
// takes and share no state with it.
constexpr uint32 firstCommandId = 1041;
constexpr uint32 lastCommandId = 1288;

// Borrows the byte vector, which must outlive the cursor. pos moves forward only after Has has
// agreed, so it stays at or below the size and the subtraction in Has cannot wrap.
struct Cursor {
   const std::vector<uint8> &bytes;
   size_t pos;

   bool Has(size_t n) const { return bytes.size() - pos >= n; }
   // Does no bounds check, so Has must cover at + 4 bytes first. The copy through memcpy matters
   // because records need not start on a multiple of four: a shader definition has 14 bytes before
   // its data.
   uint32 Peek(size_t at) const
   {
      uint32 v;
      std::memcpy(&v, bytes.data() + pos + at, 4);
      return v;
   }
};

std::string
At(size_t offset, const std::string &what)
{
   return what + " at offset " + std::to_string(offset);
}

}  // namespace

// Takes an index in words and answers 0 past the end, so a missing word looks like a stored zero.
// In a 14-byte body Word(2) reads bytes 8 to 11, while Word(3) would need 16 bytes and gives 0.
uint32
ReplayRecord::Word(size_t i) const
{
   uint32 v = 0;
   if (4 * i + 4 <= body.size()) {
      std::memcpy(&v, body.data() + 4 * i, 4);
   }
   return v;
}

// Unlike Word, this takes a byte offset, so 64-bit fields that are not 8-byte aligned can be read
// too.
uint64
ReplayRecord::Quad(size_t byteOffset) const
{
   uint64 v = 0;
   if (byteOffset + 8 <= body.size()) {
      std::memcpy(&v, body.data() + byteOffset, 8);
   }
   return v;
}

std::string
ReplayRead(const std::vector<uint8> &bytes, std::vector<ReplayRecord> *records,
           bool withHeader)
{
   Cursor c{ bytes, 0 };
   // Records parsed before an error stay in the vector, so a caller can see how far the walk came.
   records->clear();
   if (withHeader) {
      if (!c.Has(8)) {
         return "no header";
      }
      if (c.Peek(0) != KVR_REPLAY_MAGIC || c.Peek(4) != KVR_REPLAY_VERSION) {
         return "bad header";
      }
      c.pos = 8;
   }

   // Filled by query definitions and read by query results. A later definition of the same id
   // replaces the type, and destroying a query leaves its entry in place.
   std::map<uint32, uint32> queryTypes;   /* query id -> type */
   while (c.pos < bytes.size()) {
      const size_t start = c.pos;
      if (!c.Has(8)) {
         return At(start, "a record head cut short");
      }
      const uint32 a = c.Peek(0), b = c.Peek(4);
      c.pos += 8;

      /* Body length: fixed, or from fields at a fixed place in the body. */
      size_t fixed = 0;        /* bytes needed before the length is known */
      size_t length = 0;
      auto need = [&](size_t n) { return c.Has(n); };
      if (a != 0) {
         if (a < firstCommandId || a > lastCommandId) {
            return At(start, "command id " + std::to_string(a) + " never written");
         }
         // Widened before the multiplication, since 0x40000000 words times 4 would wrap to 0 in 32
         // bits.
         length = size_t(b) * 4;
      } else {
         switch (b) {
         case ReplayScreens:
            fixed = 4;
            // Leaving the switch here keeps length at 0, but fixed is already set, so the check
            // after the switch reports the record as cut short.
            if (!need(fixed)) break;
            // The count itself is part of the body: two screens give 4 + 2 * 20 = 44 bytes.
            length = 4 + size_t(c.Peek(0)) * 20;
            break;
         case ReplayDevCaps:
            fixed = 4;
            if (!need(fixed)) break;
            length = 4 + size_t(c.Peek(0)) * 8;
            break;
         case ReplaySurfaceWrite:
            fixed = 60;
            if (!need(fixed)) break;
            length = 60 + size_t(c.Peek(56));
            break;
         case ReplayTimestamp: length = 8; break;
         case ReplayFenceInsert:
         case ReplayFenceDone:
         case ReplayDXDestroyShader:
         case ReplaySetDXContext:
         case ReplayDXDestroyQuery:
         case ReplayZeroSurface: length = 4; break;
         case ReplayDXDefineShader:
            fixed = 14;
            if (!need(fixed)) break;
            length = 14 + size_t(c.Peek(10));
            break;
         case ReplayDXDefineQuery:
            fixed = 16;
            if (!need(fixed)) break;
            queryTypes[c.Peek(4)] = c.Peek(8);
            length = 16 + SVGA3dUtil_QueryResultSize(c.Peek(8));
            break;
         case ReplayStreamOutputBufferState: length = 20; break;
         case ReplayAnnotate:
            fixed = 4;
            if (!need(fixed)) break;
            length = 4 + size_t(c.Peek(0));
            break;
         case ReplaySurfaceRead: length = 36; break;
         case ReplayPalletBlt: length = 60; break;
         case ReplayStreamOutputTargets: length = 16; break;
         case ReplaySurfaceUploadSamples:
            fixed = 20;
            if (!need(fixed)) break;
            length = 20 + size_t(c.Peek(16));
            break;
         case ReplaySurfaceDownloadSamples: length = 12; break;
         case ReplayBasicColorFill: length = 32; break;
         case ReplayBasicBitBlt: length = 64; break;
         case ReplayBasicAlphaBlend: length = 76; break;
         case ReplayApplyColorKey: length = 64; break;
         case ReplayDXDefineStreamOutput: length = 8224; break;
         case ReplayDXGetStructureCount: length = 8; break;
         case ReplayBasicStretchBlt: length = 60; break;
         case ReplayDXGetQueryResult: {
            fixed = 4;
            if (!need(fixed)) break;
            auto it = queryTypes.find(c.Peek(0));
            if (it == queryTypes.end()) {
               return At(start, "a result of query " + std::to_string(c.Peek(0)) +
                         " that was never defined");
            }
            length = 4 + SVGA3dUtil_QueryResultSize(it->second);
            break;
         }
         case ReplaySurfaceUpload:
            fixed = 48;
            if (!need(fixed)) break;
            length = 48 + size_t(c.Peek(44));
            break;
         case ReplayWindowScaleBlt: length = 88; break;
         case ReplayCopySubresourceRegion: length = 52; break;
         case ReplayChangeMapBltToBGRX: length = 52; break;
         default:
            return At(start, "record type " + std::to_string(b) + " never written");
         }
      }
      // Both tests are needed: the first catches a body too short to hold its own length field,
      // the second one whose variable part is missing.
      if (!need(fixed) || !c.Has(length)) {
         return At(start, "a record cut short");
      }
      ReplayRecord r;
      r.a = a;
      r.b = b;
      r.offset = start;
      r.body.assign(bytes.begin() + c.pos, bytes.begin() + c.pos + length);
      c.pos += length;
      records->push_back(std::move(r));
   }
   return "";
}

std::string
ReplayInflate(const std::vector<uint8> &gz, std::vector<uint8> *out, bool *complete)
{
   out->clear();
   if (complete != nullptr) {
      *complete = false;
   }
   z_stream zs;
   std::memset(&zs, 0, sizeof zs);
   // 31 is the largest window, 15 bits, plus 16, which makes zlib expect a gzip header and trailer
   // instead of its own format.
   if (inflateInit2(&zs, 31) != Z_OK) {
      return "inflateInit2 failed";
   }
   zs.next_in = const_cast<uint8 *>(gz.data());
   zs.avail_in = (uInt)gz.size();
   std::vector<uint8> chunk(1 << 16);
   int ret;
   do {
      zs.next_out = chunk.data();
      zs.avail_out = (uInt)chunk.size();
      ret = inflate(&zs, Z_NO_FLUSH);
      // Appends just the part of the chunk that this call filled, which may be nothing.
      out->insert(out->end(), chunk.data(), chunk.data() + (chunk.size() - zs.avail_out));
   } while (ret == Z_OK && (zs.avail_in > 0 || zs.avail_out == 0));
   inflateEnd(&zs);
   if (ret == Z_STREAM_END) {
      if (complete != nullptr) {
         *complete = true;
      }
      return zs.avail_in == 0 ? "" : "bytes after the end of the stream";
   }
   // Z_BUF_ERROR means that no progress was possible, as with empty input or when the last output
   // ended exactly on a full chunk. Neither is an error here; *complete stays false.
   if (ret == Z_OK || ret == Z_BUF_ERROR) {
      return "";   /* the stream goes on: what came so far */
   }
   return "inflate: " + std::to_string(ret);
}

std::vector<uint8>
ReplayReadFile(const std::string &path)
{
   std::ifstream f(path, std::ios::binary);
   return std::vector<uint8>(std::istreambuf_iterator<char>(f), {});
}
