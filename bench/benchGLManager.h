/*
 * benchGLManager.h --
 *
 *    What the GL renderer's resource benchmarks share: Mesa started as
 *    benchGL.h does, with the fake core under it and the GL manager started
 *    whole, as at a renderer start.
 */

#ifndef BENCH_GL_MANAGER_H
#define BENCH_GL_MANAGER_H

#include "benchGL.h"
#include "GLDraw.h"
#include "GLManager.h"
#include "GLQuirk.h"
#include "GLSampler.h"
#include "GLShaderInt.h"
#include "GLTextureView.h"
#include "fakeCore.h"
#include "kvr.h"
#include "kvrMemMgr.h"
#include "kvrRenderOps.h"
#include "kvrXlib.h"

/*
 * False when the host has no GL to run on or lacks what the renderer needs.
 * The render operations are powered (the scratch target takes its surface
 * id from their pool) and the renderer's memory reserved before the start;
 * the benchmarks keep the manager until the process ends.
 */
inline bool
BenchGL_StartManager()
{
   KVRLock_Init();
   KVRXlib_Init();
   FakeCore_Reset();
   if (!BenchGL_Start()) {
      return false;
   }
   KVRRenderOps_PowerOn();
   KVRMemMgr_SetPoolReserved(KVRMEMPOOL_GLRENDERER, TRUE);
   KVRMemMgr_SetPoolReserved(KVRMEMPOOL_GLTRANSIENT, TRUE);
   return GLManager_Init();
}

#endif /* BENCH_GL_MANAGER_H */
