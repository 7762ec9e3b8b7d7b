/*
 * blitTestUtil.cpp --
 *
 *    The restart of the blit tests.
 */

#include <string.h>

#include "blitTestUtil.h"

// Restarts the shim under test with chosen capabilities and switches, and defines surfaces through
// the same table. The caps are stored after the recorder's reset and before Shim3D_Start, and both
// installs fill the table before the start.
void
BlitTest::Restart(const ShaderTransOptions &caps, bool videoBlitter,
                  bool wideLines)
{
   Shim3D_Stop();
   hostRecorder.Reset();
   surfaceStandIn.Reset();
   hostRecorder.caps = caps;
   kvrConfig.kvr_shim_enableVideoBlitter = videoBlitter;
   kvrConfig.kvr_shim_wideLines = wideLines;
   SurfaceStandIn_Install(&table);
   KVRRenderOps_Install(&table);
   Shim3D_Start(&recordingHostOps);
}


// Goes through the table Restart filled; depth is fixed at 1.
KVRSurfaceID
BlitTest::Texture(uint32 format, uint32 w, uint32 h, uint32 samples,
                  uint16 bind, uint32 arraySize)
{
   return KVRRenderOps_DefineSurface(&table, bind, 0, 2, 0, 11, format, 1,
                                     samples, 0, 0, SurfaceExtent{ w, h, 1 },
                                     arraySize, 0, NULL);
}
