/*
 * GLDrawPath.cpp --
 *
 *    The entry step that every host operation of the draw path and of
 *    the clears and copies takes first.
 */

#include "GLContext.h"
#include "GLDrawPath.h"
#include "GLManager.h"
#include "GLQuery.h"


void
GLDraw_EnterContext(uint32 cid, ShimContextState *state, ShimDirtyState *dirty)
{
   if (glContextTable.current != (int32)cid || glContextTable.state != state) {
      GLRenderer_SetCurrentContext((int32)cid, state, &glManager.dirty);
   } else if (dirty->flags != 0) {
      Shim3D_MergeDirtyState(dirty, &glManager.dirty);
   }
   Shim3D_ResetDirtyState(dirty);
}


Bool
GLDraw_BeginHostOp(uint32 cid, ShimContextState *state, ShimDirtyState *dirty)
{
   GLDraw_EnterContext(cid, state, dirty);
   return GLDraw_CheckPredication(state, FALSE);
}
