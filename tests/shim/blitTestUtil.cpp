/*
 * blitTestUtil.cpp --
 *
 *    The restart and the surface stand-ins of the blit tests.
 */

#include <string.h>

#include "blitTestUtil.h"

SurfaceStandIn surfaceStandIn;

namespace {

Bool
MapSurface(const SurfaceImageRef *ref, const SurfaceBox *box, uint32 flags,
           KVRSurfaceMapping *out)
{
   if (surfaceStandIn.mapFails) {
      return FALSE;
   }
   std::vector<uint8> &bytes = surfaceStandIn.bytes[ref->sid];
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
BlitTest::Restart(const ShaderTransOptions &caps, bool videoBlitter,
                  bool wideLines)
{
   Shim3D_Stop();
   hostRecorder.Reset();
   builtinRecorder.Reset();
   surfaceStandIn.Reset();
   hostRecorder.caps = caps;
   kvrConfig.kvr_shim_enableVideoBlitter = videoBlitter;
   kvrConfig.kvr_shim_wideLines = wideLines;
   table.mapSurface = MapSurface;
   table.unmapSurface = UnmapSurface;
   table.surfaceUpload = Upload;
   table.surfaceDownload = Download;
   table.surfaceStretchBlt = Shim3D_SurfaceStretchBlt;
   KVRRenderOps_Install(&table);
   Shim3D_Start(&recordingHostOps);
}


KVRSurfaceID
BlitTest::Texture(uint32 format, uint32 w, uint32 h, uint32 samples,
                  uint16 bind, uint32 arraySize)
{
   return KVRRenderOps_DefineSurface(&table, bind, 0, 2, 0, 11, format, 1,
                                     samples, 0, 0, SurfaceExtent{ w, h, 1 },
                                     arraySize, 0, NULL);
}
