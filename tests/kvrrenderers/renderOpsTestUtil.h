/*
 * renderOpsTestUtil.h --
 *
 *    What the render-operations tests share: a fresh memory manager and
 *    render-operations core per test.
 */

#ifndef RENDER_OPS_TEST_UTIL_H
#define RENDER_OPS_TEST_UTIL_H

#include <string.h>

#include <gtest/gtest.h>

#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "kvrRenderOps.h"

class RenderOpsTest : public testing::Test {
protected:
   void SetUp() override
   {
      KVRMemMgr_Exit();
      if (kvrConfig.readOnce) {
         KVRConfig_Free();
      }
      memset(&kvrConfig, 0, sizeof kvrConfig);
      kvrConfig.kvr_allowApplyColorKeyFallbackMultimap = TRUE;
      KVRMemMgrInitPoolData();
      KVRRenderOps_PowerOn();
   }

   void TearDown() override
   {
      KVRRenderOps_Install(NULL);
      KVRRenderOps_PowerOff();
      KVRMemMgr_Exit();
   }

   /* A plain 2D surface of the given format through a table. */
   static KVRSurfaceID Define(const KVRRenderOps *table, uint32 format,
                              uint32 width, uint32 height, uint32 kind = 1,
                              void *backing = NULL)
   {
      return KVRRenderOps_DefineSurface(table, 0x28, 0, 2, 0, kind, format, 1,
                                        1, 0, 0,
                                        SurfaceExtent{ width, height, 1 }, 1, 0,
                                        backing);
   }
};

#endif /* RENDER_OPS_TEST_UTIL_H */
