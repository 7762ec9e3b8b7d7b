/*
 * glSurfaceImage.h --
 *
 *    The bytes of one image of a GL surface, as the renderer's own read
 *    gives them: empty when the image cannot be read.
 */

#ifndef GL_SURFACE_IMAGE_H
#define GL_SURFACE_IMAGE_H

#include <vector>

#include "GLSurface.h"
#include "kvrMemMgr.h"

inline std::vector<uint8>
GLTestSerializedImage(uint32 sid, uint32 layer = 0, uint32 mip = 0)
{
   const SurfaceImageRef ref = { sid, layer, mip };
   uint32 size = 0;
   uint8 *image = GLSurface_SerializeImage(&ref, &size);
   std::vector<uint8> out;
   if (image != nullptr) {
      out.assign(image, image + size);
      KVRMemMgr_Free(KVRMEMPOOL_GLTRANSIENT, image);
   }
   return out;
}

#endif /* GL_SURFACE_IMAGE_H */
