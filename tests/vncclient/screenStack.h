/*
 * screenStack.h --
 *
 *    The display side under the VNC client in its tests: the
 *    render-operations core with the software renderer installed, the
 *    window builder's screens, the screen compositor and the cursor
 *    module, as the program powers them on, with a chosen texture limit;
 *    or another renderer's table in the software renderer's place.
 */

#ifndef SCREEN_STACK_H
#define SCREEN_STACK_H

#include "kvrBasicOps.h"
#include "kvrRenderOps.h"
#include "kvrRendererCaps.h"
#include "renderMainInt.h"
#include "swb.h"
#include "swbCursor.h"
#include "swbScreenComp.h"

struct ScreenStack {
   bool started = false;
   const KVRRenderOps *ops = &KVRBasicOpsTable;

   bool Start(uint32 maxTextureSize = 16384, const KVRRenderOps *table = &KVRBasicOpsTable,
              KVRRendererType renderer = KVR_RENDERER_BASIC_OPS)
   {
      KVRRenderOps_PowerOn();
      KVRRendererCaps caps;
      ops = table;
      if (!ops->startRenderer(&caps)) {
         KVRRenderOps_PowerOff();
         return false;
      }
      KVRRenderOps_Install(ops);
      renderMainState.current = renderer;
      renderMainState.maxTextureSize = maxTextureSize;
      SWB_Init();
      SWBScreenComp_PowerOn();
      SWBCursor_PowerOn();
      started = true;
      return true;
   }

   void Stop()
   {
      if (!started) {
         return;
      }
      SWBScreen_DestroyAll();
      SWBCursor_PowerOff();
      SWBScreenComp_PowerOff();
      SWB_Exit();
      KVRRenderOps_Uninstall();
      ops->stopRenderer();
      renderMainState.current = KVR_RENDERER_NONE;
      renderMainState.maxTextureSize = 0;
      KVRRenderOps_PowerOff();
      started = false;
   }
};

#endif /* SCREEN_STACK_H */
