/*
 * benchGLManager.h --
 *
 *    What the GL renderer's resource benchmarks share: Mesa started as
 *    benchGL.h does, with the fake core under it and the GL manager, its
 *    caches and its internal programs up as at a renderer start.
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
#include "kvrXlib.h"

/* False when the host has no GL to run on or lacks what the renderer needs. */
inline bool
BenchGL_StartManager()
{
   KVRLock_Init();
   KVRXlib_Init();
   FakeCore_Reset();
   if (!BenchGL_Start()) {
      return false;
   }
   glManager = {};
   GLManagerSetVendorFlags();
   if (!GLManagerCheckCaps()) {
      return false;
   }
   GLState_Init();
   GLQuirk_Check();
   GLFBO_Init();
   GLTextureView_CacheInit();
   GLSampler_InitCache();
   GLDraw_InitQuadBuffer();
   GLShader_Init();
   return true;
}

#endif /* BENCH_GL_MANAGER_H */
