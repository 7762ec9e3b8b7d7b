/*
 * blitTestUtil.h --
 *
 *    The blit, sample-copy and wide-line tests start the shim again with
 *    the capabilities and switches a case needs, over a table whose
 *    mappings, uploads and downloads are recording stand-ins: a mapping
 *    hands out bytes of a buffer kept per surface and notes its box and
 *    flags.
 */

#ifndef BLIT_TEST_UTIL_H
#define BLIT_TEST_UTIL_H

#include <map>
#include <vector>

#include "shimTestUtil.h"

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

class BlitTest : public ShimTest {
protected:
   /* Starts the shim again with caps and the two switches. */
   void Restart(const ShaderTransOptions &caps, bool videoBlitter = false,
                bool wideLines = false);
   /* The shim's own context. */
   ShimContext *Own() { return shim3D.contexts[shim3D.ownContext]; }
   /* A surface of a format, size, samples and bind flags. */
   KVRSurfaceID Texture(uint32 format, uint32 w, uint32 h, uint32 samples = 1,
                        uint16 bind = 0x28, uint32 arraySize = 1);
};

#endif /* BLIT_TEST_UTIL_H */
