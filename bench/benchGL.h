/*
 * benchGL.h --
 *
 *    What the GL benchmarks share: Mesa on a surfaceless EGL display with
 *    the host binding's context current and the settings read.
 */

#ifndef BENCH_GL_H
#define BENCH_GL_H

#include <stdlib.h>

#include "GLHost.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "preference.h"
#include "ulvo.h"

/* False when the host has no GL to run on. */
inline bool
BenchGL_Start()
{
   setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
   setenv("EGL_PLATFORM", "surfaceless", 1);
   Preference_CreateStateSystemOnly();
   KVRMemMgrInitPoolData();
   Preference_SetFromString("kvr.gl.enableEGL=TRUE", TRUE);
   KVRConfig_Read();
   if (!GLHost_InitGL() || !GLHost_Init(TRUE)) {
      return false;
   }
   Ulvo_InitContext(FALSE, "GLRenderer: ");
   return true;
}

#endif /* BENCH_GL_H */
