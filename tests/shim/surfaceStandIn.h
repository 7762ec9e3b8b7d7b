/*
 * surfaceStandIn.h --
 *
 *    Recording stand-ins for the mapping, upload and download slots of a
 *    render-operations table, for surfaces the shim defines itself: a
 *    mapping hands out bytes of a buffer kept per surface and notes its
 *    box, its flags and what was written.
 *
 *    They stay stand-ins because the tests check the calls themselves:
 *    each mapping's box and flags, the bytes of each write in order (a
 *    renderer's storage holds only the last), which transfers the shim
 *    asks for and in what order, and a mapping that fails, which no
 *    renderer gives on demand.
 */

#ifndef SURFACE_STAND_IN_H
#define SURFACE_STAND_IN_H

#include <map>
#include <string>
#include <vector>

#include "kvrRenderOps.h"

struct MappingRecord {
   uint32 sid;
   uint32 x, w;
   uint32 flags;             /* as the renderer got them */
   std::vector<uint8> written; /* the bytes at unmap */
};

struct SurfaceStandIn {
   std::map<uint32, std::vector<uint8>> bytes;
   std::vector<MappingRecord> mappings;
   std::vector<std::string> transfers; /* "upload sid", "download sid" */
   bool mapFails = false;
   uint8 *mappedAt = NULL;
   void Reset() { *this = SurfaceStandIn(); }
   /* The mappings of one surface. */
   std::vector<MappingRecord> Of(uint32 sid) const
   {
      std::vector<MappingRecord> out;
      for (const MappingRecord &m : mappings) {
         if (m.sid == sid) {
            out.push_back(m);
         }
      }
      return out;
   }
};

extern SurfaceStandIn surfaceStandIn;

/* Points the table's mapping, transfer and stretch slots at the stand-ins. */
void SurfaceStandIn_Install(KVRRenderOps *table);

#endif /* SURFACE_STAND_IN_H */
