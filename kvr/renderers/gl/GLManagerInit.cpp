/*
 * GLManagerInit.cpp --
 *
 *    The GL manager's start and stop: the tables and id pools, the host's
 *    requirements, the fixed GL state the renderer relies on, and the
 *    modules that keep objects of their own, started in dependency order
 *    and stopped the other way round.
 */

#include <cstring>

#include "GLChangeMap.h"
#include "GLContext.h"
#include "GLDraw.h"
#include "GLDrawPath.h"
#include "GLHost.h"
#include "GLManager.h"
#include "GLQuery.h"
#include "GLQuirk.h"
#include "GLRenderer.h"
#include "GLSampler.h"
#include "GLShaderInt.h"
#include "GLShaderInternal.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "log.h"

namespace {

// Builds and takes down the one glManager record around the current GL context. GLManager_Init
// clears the record, allocates the tables, judges the driver, and only then sets GL state and
// starts the modules that create GL objects. A refused driver, missing capabilities or a failed
// vertex array go through Fail, which runs GLManager_Destroy on the part-built record. A context
// must be current throughout, since both directions issue GL calls.
constexpr uint32 kFramebufferCacheSize = 512;
constexpr float kCadLineWidth = 10.0f;

/* The change mask of a core profile: its lines have no width or stipple to set. */
constexpr uint32 kCoreProfileChangeMask = 0xFFFFFDFFu;


/* Fails the start after the manager took down what it had made. */
Bool
Fail(void)
{
   // The record may be only partly built here, so each step of GLManager_Destroy has to cope with
   // something that was not started. DestroyVertexArrays, for instance, skips records whose name
   // is 0.
   GLManager_Destroy();
   return FALSE;
}


bool
CreateVertexArrays(void)
{
   for (GLVertexArray &record : glManager.vertexArrays) {
      if (!GLVertexArray_Create(&record)) {
         // Arrays created before the failure stay in their records, and the teardown that Fail
         // starts deletes them.
         Log_Warning("%s: Failed to allocate GL VAO.\n", "GLManagerInitContext");
         return false;
      }
   }
   // A core profile refuses to draw without a vertex array bound, so one is bound from the start.
   GLState_BindVertexArray(glManager.vertexArrays[0].name);
   return true;
}


void
SetFixedPipelineState(void)
{
   ulvo_glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, GL_LOWER_LEFT);
   // GL takes flat-shaded values from the last vertex of a primitive by default, while Direct3D
   // takes them from the first.
   ulvo_glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
}


void
SetTessellationState(void)
{
   if (ulvoExt_GL_ARB_tessellation_shader.supported) {
      glManager.seamlessFollowsContext = 1;
   } else {
      glManager.seamlessFollowsContext = !glManager.isNVIDIA;
   }
   // GL_POINT_SPRITE is not a valid capability in a core profile, where point sprites are always
   // on, and enabling it there would raise a GL error.
   if (glManager.compatProfile) {
      ulvo_glEnable(GL_POINT_SPRITE);
   }
   // GL uses the default levels for patches drawn without a tessellation control shader; levels of
   // 1 leave such patches undivided. The enums need the extension.
   if (ulvoExt_GL_ARB_tessellation_shader.supported) {
      static const GLfloat ones[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
      ulvo_glPatchParameterfv(GL_PATCH_DEFAULT_OUTER_LEVEL, ones);
      ulvo_glPatchParameterfv(GL_PATCH_DEFAULT_INNER_LEVEL, ones);
   }
}


void
InitStateBlock(void)
{
   GLState_Init();
   GLStateBlock &block = glManager.stateBlock;
   GLStateBlock_Init(&block);
   // Follows GLStateBlock_Init so that it overrides the block's initial values. Without the
   // extension the clip conventions cannot be changed, and the block keeps what it was given.
   if (ulvoExt_GL_ARB_clip_control.supported) {
      block.clipOrigin = GL_UPPER_LEFT;
      block.clipDepthMode = GL_ZERO_TO_ONE;
   }
   if (!glManager.compatProfile) {
      // The mask clears bit 9 alone and leaves the other change bits as they were.
      block.changeMask &= kCoreProfileChangeMask;
   }
   glManager.es2Compatibility = ulvoExt_GL_ARB_es2_compatibility.supported;
   glManager.textureSwizzle =
      ulvoExt_GL_EXT_texture_swizzle.supported || ulvoExt_GL_ARB_texture_swizzle.supported;
   glManager.srgbDecode = ulvoExt_GL_EXT_texture_sRGB_decode.supported;
   glManager.stencilTexturing = ulvoExt_GL_ARB_stencil_texturing.supported;
}


void
DestroyShaders(void)
{
   // Ids stop one short of the table size because GLManager_DestroyShader looks at entry id + 1.
   // It returns early for empty entries and for a missing table, so this loop needs no tests of
   // its own.
   for (uint32 id = 0; id + 1 < GLMANAGER_SHADER_TABLE_ENTRIES; id++) {
      GLManager_DestroyShader(id);
   }
}


void
DestroyVertexArrays(void)
{
   for (GLVertexArray &record : glManager.vertexArrays) {
      if (record.name == 0) {
         continue;
      }
      // GL drops the binding by itself when a bound array is deleted, but the cached name would
      // remain, and a new array given the same name could then be taken for bound already.
      if (glStateCache.vertexArray == record.name) {
         GLState_BindVertexArray(0);
      }
      ulvo_glDeleteVertexArrays(1, &record.name);
      record = {};
   }
}


/*
 * Whether the current context was made to report a reset: only then does
 * a fence wait ask for the reset status.
 */
bool
GLManagerLosesContextOnReset()
{
   if (!ulvoExt_GL_ARB_robustness.supported) {
      return false;
   }
   // The variable starts with the harmless strategy, so a query that writes nothing counts as no
   // reset reporting.
   GLint strategy = GL_NO_RESET_NOTIFICATION_ARB;
   ulvo_glGetIntegerv(GL_RESET_NOTIFICATION_STRATEGY_ARB, &strategy);
   return strategy == GL_LOSE_CONTEXT_ON_RESET_ARB;
}

} // namespace


Bool
GLManager_IsSoftwareOrTessilDriver(void)
{
   // Vendor and renderer must match as a pair: a Tessil vendor string with some other renderer is
   // not caught, nor is Mesa on a renderer without "Software" in its name.
   return (Ulvo_VendorContains("Tessil") &&
           (Ulvo_RendererContains("SVGA3D") || Ulvo_RendererContains("llvmpipe"))) ||
          (Ulvo_VendorContains("Mesa") && Ulvo_RendererContains("Software"));
}


Bool
GLManager_Init(void)
{
   // Wipes the whole record, so nothing may be stored in glManager before this line and expected
   // to last.
   glManager = {};
   // A single byte tests whether the pool can give anything at all. Nothing has been built yet, so
   // this failure returns without a teardown.
   void *probe = KVRMemMgr_Alloc(KVRMEMPOOL_GLRENDERER, 1);
   if (probe == nullptr) {
      Log_Warning("GLManager: Unable to start: Insufficient memory reservation\n");
      return FALSE;
   }
   KVRMemMgr_Free(KVRMEMPOOL_GLRENDERER, probe);

   glManager.initialised = 1;
   glManager.resetRecovery =
      ulvoExt_GL_ARB_robustness.supported && kvrConfig.kvr_gl_useResetRecovery;
   glManager.robustContext = GLManagerLosesContextOnReset() ? 1 : 0;
   GLContextTable_Init();
   glManager.framebufferCacheSize = kFramebufferCacheSize;

   glManager.surfaceTable = static_cast<GLSurface **>(KVRMemMgr_SafeCalloc(
      KVRMEMPOOL_GLRENDERER, GLMANAGER_SURFACE_TABLE_ENTRIES, sizeof(GLSurface *)));
   glManager.shaderTable = static_cast<GLShaderZarnShader **>(KVRMemMgr_SafeCalloc(
      KVRMEMPOOL_GLRENDERER, GLMANAGER_SHADER_TABLE_ENTRIES, sizeof(GLShaderZarnShader *)));
   GLQuery_TableInit();
   GLManagerInitContextIds();

   GLManagerSetVendorFlags();
   // The tables exist by now, so a refusal has to leave through Fail rather than by a plain
   // return.
   if (!kvrConfig.kvr_gl_allowSoftwareAndTessilDrivers && GLManager_IsSoftwareOrTessilDriver()) {
      Log_Warning("Disabling GL due to software/Tessil card found.\n");
      return Fail();
   }
   if (!GLManagerCheckCaps()) {
      return Fail();
   }

   Shim3D_MarkAllDirty(&glManager.dirty);
   GLFBO_Init();
   GLTextureView_CacheInit();
   GLShader_ResetBoundShaders();
   SetFixedPipelineState();
   if (!CreateVertexArrays()) {
      return Fail();
   }
   SetTessellationState();
   InitStateBlock();

   GLDraw_InitQuadBuffer();
   GLChangeMap_Init();
   GLSurface_TransferInit();
   GLSurfaceBuffer_CreateZeroBuffers();
   GLSampler_InitCache();

   // This must come before GLDraw_DrainErrors, which would swallow the very error looked for. One
   // check stands for all the buffers and objects created above.
   if (ulvo_glGetError() == GL_OUT_OF_MEMORY) {
      /* The renderer stop destroys what there is. */
      Log_Warning("GLManager: Unable to start: out of memory.\n");
      return FALSE;
   }
   GLDraw_DrainErrors("GLManager_Init");

   glManager.cadLines = kvrConfig.kvr_gl_cadLines ? 1 : 0;
   const float width = glManager.cadLines ? kCadLineWidth : 1.0f;
   // Both limits take the same value, 10 with CAD lines and 1 without, and GLManager_GetHostCaps
   // passes them on as the aliased and smooth maxima.
   glManager.lineWidthLimits[0] = glManager.lineWidthLimits[1] = width;

   GLQuirk_Check();
   // With grow FALSE the sizes given are ignored and a 4x4 target is made, which is then bound as
   // the draw framebuffer.
   GLManagerEnsureScratchTarget(0, 0, FALSE);
   GLManagerBindScratchTarget();
   GLShader_Init();
   GLState_ResetBufferBindings();
   return TRUE;
}


void
GLManager_Destroy(void)
{
   GLShader_Exit();
   // Shaders are found through shaderTable, so they must go before the table is freed further
   // down.
   DestroyShaders();
   GLChangeMap_Exit();
   GLDraw_DestroyQuadBuffer();
   GLDraw_DestroyHostObjects();
   GLSurface_TransferExit();
   GLSurfaceBuffer_ReleaseZeroBuffers();
   GLSampler_ExitCache();
   // The scratch target is an ordinary view on a surface in the surface table, so it goes while
   // that table and the view cache still stand.
   GLManagerDestroyScratchTarget();
   if (glManager.patchBuffer != 0 || glManager.patchView != 0) {
      GLManagerDeletePatchBuffer();
   }
   /*
    * The contexts go before the surfaces and queries: their stream-output
    * targets and pending queries still name them.
    */
   GLContextTable_DestroyAll();
   GLSurface_TableClear();
   KVRMemMgr_Free(KVRMEMPOOL_GLRENDERER, glManager.shaderTable);
   glManager.shaderTable = nullptr;
   GLQuery_TableFree();
   GLManagerFreeContextIds();
   GLTextureView_CacheExit();
   GLFBO_Exit();
   DestroyVertexArrays();
   glManager.initialised = 0;
}
