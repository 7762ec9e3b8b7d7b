/*
 * GLManagerScratch.cpp --
 *
 *    The two resources the GL manager owns for the draw path: the scratch
 *    render target, which a draw without render target but with
 *    unordered-access views renders into so that it rasterises at all, and
 *    the patch buffer, which a geometry program reading a patch list takes
 *    its control points from.
 */

#include "GLManager.h"
#include "GLTextureView.h"
#include "bitvector.h"
#include "log.h"

namespace {

constexpr uint32 kScratchMinSize = 4;
constexpr uint32 kPatchElementBytes = 16; /* one RGBA32F texel */

} // namespace


void
GLManagerEnsureScratchTarget(uint32 width, uint32 height, Bool grow)
{
   if (grow) {
      if (glManager.scratchView != nullptr && width <= glManager.scratchWidth &&
          height <= glManager.scratchHeight) {
         return;
      }
      GLManagerDestroyScratchTarget();
   } else {
      if (glManager.scratchView != nullptr) {
         return;
      }
      width = height = kScratchMinSize;
   }

   uint32 sid = KVRRenderOps_AllocId(&kvrRenderOpsState.surfacePool);
   GLSurface *surface =
      GLSurface_CreateSurface(sid, SVGA3D_R8_UNORM, GLSURFACE_KIND_2D, 0,
                              GLSURFACE_BIND_RENDER_TARGET, 0, 1, 1, 0, width, height, 1, 1, 0);
   VERIFY(surface != nullptr);
   VERIFY(GLSurface_TableSet(sid, surface));
   glManager.scratchSid = sid;
   glManager.scratchView =
      GLTextureView_CreateEx(GLVIEW_RENDER_TARGET, sid, SVGA3D_R8_UNORM, 0, GLVIEW_DIM_2D, 0, 1,
                             0, 1, 0, 0, 0, 0, 0, 0, 0);
   VERIFY(glManager.scratchView != nullptr);
   glManager.scratchWidth = width;
   glManager.scratchHeight = height;
}


void
GLManagerBindScratchTarget(void)
{
   if (glManager.scratchView != nullptr) {
      GLFBO_BindView(glManager.scratchView, GL_DRAW_FRAMEBUFFER);
   }
}


void
GLManagerDestroyScratchTarget(void)
{
   if (glManager.scratchView == nullptr) {
      return;
   }
   GLTextureView_Destroy(glManager.scratchView);
   glManager.scratchView = nullptr;
   GLSurface_HostDestroy(glManager.scratchSid);
   /* The id goes back to the render dispatch, which handed it out. */
   KVRIdPool &pool = kvrRenderOpsState.surfacePool;
   if (pool.bits != nullptr && glManager.scratchSid < pool.size) {
      BitVector_Clear(pool.bits, glManager.scratchSid);
   }
   glManager.scratchWidth = glManager.scratchHeight = 0;
   glManager.dirty.flags |= GLMANAGER_DIRTY_SURFACE_DESTROYED;
}


void
GLManagerRecreatePatchBufferAndView(uint32 elements)
{
   static const char *const kCaller = "GLManagerRecreatePatchBufferAndView";
   if (glManager.patchCapacity >= elements) {
      return;
   }
   if (elements > UINT32_MAX / kPatchElementBytes) {
      /* Beyond what a buffer size can say: the buffer there is stays. */
      Log_Warning("%s: Failed to allocate patch gl buffer.\n", kCaller);
      return;
   }
   GLManagerDeletePatchBuffer();
   const uint32 bytes = elements * kPatchElementBytes;

   glManager.patchBuffer = GLSurfaceBuffer_CreateName();
   if (glManager.patchBuffer == 0) {
      Log_Warning("%s: Failed to allocate patch gl buffer.\n", kCaller);
      return;
   }
   Log_Info("%s: Creating %u size patch buffer.\n", kCaller, bytes);
   GLSurfaceBuffer_Store(glManager.patchBuffer, GLSTATE_BUFFER_TEXTURE, bytes, nullptr,
                         GL_STREAM_DRAW);

   GLuint view = 0;
   ulvo_glGenTextures(1, &view);
   if (view == 0) {
      GLState_DeleteBuffer(&glManager.patchBuffer);
      Log_Warning("%s: Failed to allocate patch gl view.\n", kCaller);
      return;
   }
   glManager.patchView = view;
   glManager.patchCapacity = elements;

   GLint previous = 0;
   ulvo_glGetIntegerv(GL_TEXTURE_BINDING_BUFFER, &previous);
   ulvo_glBindTexture(GL_TEXTURE_BUFFER, view);
   ulvo_glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, glManager.patchBuffer);
   ulvo_glBindTexture(GL_TEXTURE_BUFFER, (GLuint)previous);
}


void
GLManagerDeletePatchBuffer(void)
{
   GLState_DeleteBuffer(&glManager.patchBuffer);
   if (glManager.patchView != 0) {
      ulvo_glDeleteTextures(1, &glManager.patchView);
   }
   glManager.patchView = 0;
   glManager.patchCapacity = 0;
}
