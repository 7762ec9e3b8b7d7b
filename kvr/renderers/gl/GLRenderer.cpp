/*
 * GLRenderer.cpp --
 *
 *    The GL 3D renderer's start and stop and its capability record.
 */

#include <cstring>

#include "GLContext.h"
#include "GLHost.h"
#include "GLManager.h"
#include "GLQuery.h"
#include "GLSurface.h"
#include "GLRenderer.h"
#include "kvr.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "log.h"
#include "vm_assert.h"

namespace {

/* The GL host layer was initialised by a start; the shim was started. */
bool loaded = false;
bool started = false;

constexpr uint32 kConstantBuffers = 14;
constexpr uint32 kForcedSamples = 4;
constexpr uint32 kDefaultVolumeExtent = 256;
constexpr uint32 kDefaultAnisotropy = 2;


void
SetReservations(Bool on)
{
   if (on) {
      KVRMemMgr_SetPoolReserved(KVRMEMPOOL_GLRENDERER, TRUE);
      KVRMemMgr_SetPoolReserved(KVRMEMPOOL_GLTRANSIENT, TRUE);
   } else {
      KVRMemMgr_SetPoolReserved(KVRMEMPOOL_GLTRANSIENT, FALSE);
      KVRMemMgr_SetPoolReserved(KVRMEMPOOL_GLRENDERER, FALSE);
   }
}


/* The start's steps after the reservations; the reason of a failure, or NULL. */
const char *
StartSteps(KVRRendererCaps *caps)
{
   if (!GLHost_ReserveGPUResources()) {
      return "GLWindow: Unable to reserve host GPU resources\n";
   }
   if (!GLHost_InitGL()) {
      /* Nothing is loaded, so the stop will not give the reservation back. */
      GLHost_ReleaseGPUResources();
      return "GLWindow: GLHost_InitGL failed\n";
   }
   loaded = true;
   if (!GLHost_Init(TRUE)) {
      return "GLWindow: GLHost init failed\n";
   }
   Ulvo_InitContext(TRUE, "GLRenderer: ");
   if (!GLManager_Init()) {
      return "GLWindow: GLManager alloc failed\n";
   }
   const GLubyte *renderer = ulvo_glGetString(GL_RENDERER);
   Log_Info("GL Renderer: Starting on \"%s\"\n",
            renderer != nullptr ? reinterpret_cast<const char *>(renderer) : "");
   GLRenderer_GetCaps(caps);
   Shim3D_Start(&GLRendererHostOps);
   started = true;
   return nullptr;
}


} // namespace


Bool
GLRenderer_Start(KVRRendererCaps *caps)
{
   KVRLockGuard lock;
   SetReservations(TRUE);
   const char *failure = StartSteps(caps);
   if (failure == nullptr) {
      return TRUE;
   }
   Log_Warning("%s", failure);
   GLRenderer_Stop();
   return FALSE;
}


void
GLRenderer_Stop(void)
{
   KVRLockGuard lock;
   if (loaded) {
      if (started) {
         Log_Info("GL Renderer: Stopping\n");
         Shim3D_Stop();
         started = false;
      }
      if (glManager.initialised) {
         GLManager_Destroy();
      }
      GLHost_Exit();
      Ulvo_UnloadGL();
      GLHost_ReleaseGPUResources();
      loaded = false;
   }
   SetReservations(FALSE);
}


/*
 * The GL host calls this whenever it gives the GL context up, which also
 * brings this renderer, with its tables, into every program that links
 * the GL host.
 */
void
GLRenderer_FlushCurrentContext(void)
{
   if (GLContext *context = GLContext_Current()) {
      GLQuery_Flush(context);
   }
}


Bool
GLRenderer_IsStarted(void)
{
   return started;
}


void
GLRenderer_GetCaps(KVRRendererCaps *caps)
{
   ulvo_glGetError();
   memset(caps, 0, sizeof *caps);
   caps->has3D = 1;

   GLfloat pointSizes[2] = { 1.0f, 1.0f };
   ulvo_glGetFloatv(GL_POINT_SIZE_RANGE, pointSizes);
   caps->maxPointSize = ulvo_glGetError() == GL_NO_ERROR ? pointSizes[1] : 1.0f;
   caps->maxTextureSize = glManager.maxTextureSize;

   GLint volume = 0;
   ulvo_glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &volume);
   caps->maxVolumeExtent = ulvo_glGetError() == GL_NO_ERROR && volume > 0
                              ? (uint32)volume : kDefaultVolumeExtent;
   caps->maxAnisotropy = kDefaultAnisotropy;
   if (ulvoExt_GL_EXT_texture_filter_anisotropic.supported) {
      GLfloat anisotropy = 0.0f;
      ulvo_glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
      if (ulvo_glGetError() == GL_NO_ERROR && anisotropy >= 1.0f) {
         caps->maxAnisotropy = (uint32)anisotropy;
      }
   }
   caps->lineStipple = glManager.cadLines;
   caps->provokingVertex = 1;
   caps->maxConstantBuffers = kConstantBuffers;
   if (glManager.supportDX10_1 && glManager.maxSamples > 1) {
      caps->sm41 = 1;
      caps->sm5 = glManager.supportDX11;
      caps->multisample2x = 1;
      caps->multisample4x = 1;
      caps->msFullQuality = 1;
   }
   caps->logicOps = kvrConfig.kvr_gl_useLogicOps ? 1 : 0;
   caps->logicBlendOps = 1;
   caps->maxForcedSampleCount = kForcedSamples;
   caps->gl43 = caps->sm5;
}
