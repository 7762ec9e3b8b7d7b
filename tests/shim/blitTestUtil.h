/*
 * blitTestUtil.h --
 *
 *    The blit, sample-copy and wide-line tests start the shim again with
 *    the capabilities and switches a case needs, over a table whose
 *    mappings, uploads and downloads are the recording stand-ins.
 */

#ifndef BLIT_TEST_UTIL_H
#define BLIT_TEST_UTIL_H

#include "shimTestUtil.h"
#include "surfaceStandIn.h"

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
