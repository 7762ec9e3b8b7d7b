/*
 * surfaceStandIn.cpp --
 *
 *    The recording mappings, uploads and downloads.
 */

#include <string.h>

#include <algorithm>

#include "kvrHostOps.h"
#include "surfaceStandIn.h"

// Backs mappings with a byte buffer per surface and logs them, while uploads and downloads only
// leave a line of text.
SurfaceStandIn surfaceStandIn;

namespace {

Bool
MapSurface(const SurfaceImageRef *ref, const SurfaceBox *box, uint32 flags,
           KVRSurfaceMapping *out)
{
   // A refused mapping leaves no record.
   if (surfaceStandIn.mapFails) {
      return FALSE;
   }
   std::vector<uint8> &bytes = surfaceStandIn.bytes[ref->sid];
   // The buffer only grows, so earlier bytes survive: x 8 and width 12 need 20 bytes.
   bytes.resize(std::max<size_t>(bytes.size(), box->x + box->w));
   surfaceStandIn.mappings.push_back({ ref->sid, box->x, box->w, flags, {} });
   memset(out, 0, sizeof *out);
   out->ref = *ref;
   out->box = *box;
   out->flags = flags;
   out->image.data = bytes.data() + box->x;
   return TRUE;
}

void
UnmapSurface(KVRSurfaceMapping *mapping)
{
   // The last record is taken to be the one being unmapped, so mappings must be unmapped before
   // the next is made.
   MappingRecord &m = surfaceStandIn.mappings.back();
   m.written.assign(mapping->image.data, mapping->image.data + mapping->box.w);
}

void
Upload(const SDrawImage *, const SurfaceImageRef *dst, uint32, const SurfaceCopyBox *)
{
   surfaceStandIn.transfers.push_back("upload " + std::to_string(dst->sid));
}

void
Download(const SurfaceImageRef *src, const SDrawImage *, const SurfaceCopyBox *)
{
   surfaceStandIn.transfers.push_back("download " + std::to_string(src->sid));
}

} // namespace


void
SurfaceStandIn_Install(KVRRenderOps *table)
{
   table->mapSurface = MapSurface;
   table->unmapSurface = UnmapSurface;
   table->surfaceUpload = Upload;
   table->surfaceDownload = Download;
   table->surfaceStretchBlt = Shim3D_SurfaceStretchBlt;
}
