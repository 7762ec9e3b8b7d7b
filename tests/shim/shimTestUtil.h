/*
 * shimTestUtil.h --
 *
 *    The shim's tests run it started on the recording host table, under a
 *    test table of the shim's render-operation slots over the software
 *    renderer.
 */

#ifndef SHIM_TEST_UTIL_H
#define SHIM_TEST_UTIL_H

#include <string.h>

#include <gtest/gtest.h>

#include "hostOpsRecorder.h"
#include "kvrBasicOps.h"
#include "renderOpsTestUtil.h"
#include "shimInt.h"
#include "surfaceStandIn.h"

class ShimTest : public RenderOpsTest {
protected:
   KVRRenderOps table{};

   void SetUp() override
   {
      RenderOpsTest::SetUp();
      kvrConfig.kvr_stateFFPCacheSize = 4096;
      hostRecorder.Reset();
      surfaceStandIn.Reset();
      ShimTestStart(&table);
   }

   void TearDown() override
   {
      if (shim3D.started) {
         Shim3D_Stop();
      }
      RenderOpsTest::TearDown();
   }

   /* A legacy context, the host answering id. */
   static ShimContext *Legacy(uint32 id)
   {
      hostRecorder.contextIds.push_back(id);
      EXPECT_EQ(Shim3D_DefineContext(), id);
      return shim3D.contexts[id];
   }

   /* A surface through the shim's table: defined in the core, not stored. */
   KVRSurfaceID Surface(uint32 mips = 1, uint32 arraySize = 1)
   {
      return KVRRenderOps_DefineSurface(&table, 0x28, 1, 2, 0, 11,
                                        SVGA3D_X8R8G8B8, mips, 1, 0, 0,
                                        SurfaceExtent{ 64, 32, 1 }, arraySize,
                                        0, NULL);
   }
};

#endif /* SHIM_TEST_UTIL_H */
