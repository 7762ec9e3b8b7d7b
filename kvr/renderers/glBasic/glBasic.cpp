/*
 * glBasic.cpp --
 *
 *    GL Basic's start and stop, its fences and its operation table, the
 *    quad blitter every drawing operation uses, the 2D operations and the
 *    present into a host window.
 *
 *    A quad maps a source box of a texture onto a destination box of a
 *    framebuffer: surface row 0 is texture row 0 and clip-space -1, so
 *    copies between surfaces keep their orientation; a present flips, so
 *    that row 0 ends at the top of the window.
 */

#include <string.h>

#include <algorithm>

#include "GLHost.h"
#include "GLManager.h"
#include "GLManagerUtil.h"
#include "glBasicInt.h"
#include "kvrConfig.h"
#include "kvrMemMgr.h"
#include "kvrRendererCaps.h"
#include "log.h"
#include "swb.h"
#include "vm_assert.h"

// Draws 2D operations with GL by turning each into one textured quad on a framebuffer object, and
// presents surfaces the same way into a host window. An operation looks up its surfaces and a
// program, QuadBlitSetup binds program, destination and source, extra uniforms and textures
// follow, and QuadBlitBoxes or QuadBlitDraw issues the draw. glBasicState holds the surface table
// and programs these steps share; they exist between GLBasic_StartRenderer and
// GLBasic_StopRenderer. Fills and stretches use GL's own clear and framebuffer blit instead, and
// several remaining operations go to software helpers that receive GLBasicOps.
GLBasicState glBasicState;


void
GLBasic_ReadCaps(KVRRendererCaps *caps)
{
   memset(caps, 0, sizeof *caps);
   // Takes an error left by earlier calls out of the way, so that it is not blamed on the query
   // below.
   ulvo_glGetError();
   GLint maxTexture = 0;
   ulvo_glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
   // If the query fails, 1024 is reported in place of a size that was never written.
   caps->maxTextureSize = ulvo_glGetError() != GL_NO_ERROR ? 1024 : (uint32)maxTexture;
}

namespace {

#define LOGPFX "GLBasic: "

// An entry can be NULL. QuadBlitSetup and QuadBlitClear check for that and draw nothing, so a
// caller may pass the result on untested.
GLBasicProgram *
Program(uint32 which)
{
   return glBasicState.programs[which];
}


// The length from one edge to the other, never negative: 10 to 50 gives 40, and 50 to 10 gives 0.
// The difference is taken in 64 bits because edges far apart, such as -2000000000 and 2000000000,
// overflow 32; the result is then capped at 0x7FFFFFFF so that it still fits a signed GL size.
uint32
RectSpan(int32 from, int32 to)
{
   if (to <= from) {
      return 0;
   }
   int64 d = (int64)to - from;
   return d > 0x7FFFFFFF ? 0x7FFFFFFFu : (uint32)d;
}


SurfaceBox
BoxOf(uint32 x, uint32 y, uint32 w, uint32 h)
{
   return SurfaceBox{ x, y, 0, w, h, 1 };
}


// Puts the caps and the surface table back to the not-started state. It makes no GL call, so a
// start that got past GLHost_Init calls ExitGL as well.
void
Fail(KVRRendererCaps *caps)
{
   GLBasicState &s = glBasicState;
   Log_Info(LOGPFX "Failed to start GLBasic\n");
   memset(caps, 0, sizeof *caps);
   KVRMemMgr_Free(KVRMEMPOOL_GLBASIC, s.surfaces);
   s.surfaces = NULL;
   s.numSurfaces = 0;
}


// The host goes first, while the GL slots are still filled. After Ulvo_UnloadGL a GL call through
// those slots would land in DLSym_Null and panic.
void
ExitGL(void)
{
   GLHost_Exit();
   Ulvo_UnloadGL();
}


// One of the three fence kinds is enough. The fence functions use the APPLE calls without a test
// when the other two are absent, so they rely on this check having passed. The flags and versions
// must have been read by Ulvo_InitContext before.
bool
MeetsRequirements(void)
{
   return Ulvo_GLVersionAtLeast(2, 1) &&
          (ulvoExt_GL_ARB_sync.supported || ulvoExt_GL_NV_fence.supported ||
           ulvoExt_GL_APPLE_fence.supported) &&
          ulvoExt_GL_ARB_framebuffer_object.supported && ulvoExt_GL_ARB_texture_rg.supported &&
          Ulvo_GLSLVersionAtLeast(120);
}


/* The quad blitter. */

void
QuadBlitResetState(void)
{
   // Earlier GL work may have left tests, clip planes or masks on that would cut into the quad.
   // Blending and the colour logic op are left alone: GLBasicBasicAlphaBlend and
   // GLBasicBasicBitBlt switch them on before the draw and must switch them off afterwards, or
   // they would affect the next quad.
   ulvo_glDisable(GL_DEPTH_TEST);
   ulvo_glDisable(GL_STENCIL_TEST);
   ulvo_glDisable(GL_SCISSOR_TEST);
   ulvo_glDisable(GL_CULL_FACE);
   for (GLenum plane = 0; plane < 6; plane++) {
      ulvo_glDisable(GL_CLIP_PLANE0 + plane);
   }
   ulvo_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
   ulvo_glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
   ulvo_glShadeModel(GL_FLAT);
}


/* Binds and checks the destination's framebuffer object. */
bool
BindDestination(const char *operation, const GLBasicSurface &dst)
{
   // GL_FRAMEBUFFER sets the read and the draw binding together. The texture is attached anew on
   // each call, and an incomplete framebuffer makes the caller give up before drawing.
   ulvo_glBindFramebuffer(GL_FRAMEBUFFER, dst.fbo);
   ulvo_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               dst.texture, 0);
   GLenum status = ulvo_glCheckFramebufferStatus(GL_FRAMEBUFFER);
   if (status != GL_FRAMEBUFFER_COMPLETE) {
      Log_Info(LOGPFX "%s: Bind draw framebuffer failed (0x%x)\n", operation, status);
      return false;
   }
   return true;
}


void
QuadBlitBindSource(GLuint texture, const GLBasicProgram *program)
{
   ulvo_glActiveTexture(GL_TEXTURE0);
   ulvo_glBindTexture(GL_TEXTURE_2D, texture);
   GLBasicTexture_ApplyDefaultSampler();
   // glUniform writes to the program in use, so this one must already be current. The linker may
   // drop an unused sampler, in which case the location is negative and is skipped.
   GLint s0 = GLBasicUniform(program, "S0");
   if (s0 >= 0) {
      ulvo_glUniform1i(s0, 0);
   }
}


/*
 * Uses the program and binds the destination (none: the current draw
 * framebuffer) and the source on unit 0.
 */
bool
QuadBlitSetup(const char *operation, GLuint texture, const GLBasicSurface *dst,
              const GLBasicProgram *program)
{
   GLBasicShader_UseProgram(program);
   if (program == NULL) {
      return false;
   }
   // With no destination, the framebuffer the caller bound stays the target;
   // GLBasic_PresentSurface binds 0 for this reason.
   if (dst != NULL && !BindDestination(operation, *dst)) {
      return false;
   }
   QuadBlitBindSource(texture, program);
   return true;
}


// Extents are signed: a negative ch draws the quad from its origin downwards, which is how a
// present flips.
struct QuadCoords {
   float tx, ty, tw, th;   /* texture origin and extent */
   float cx, cy, cw, ch;   /* clip-space origin and extent */
};

// sx and sy are 1 / texture size, dx and dy 2 / target size, because texture space runs from 0 to
// 1 and clip space from -1 to 1. For a box with x 200 and w 400 on an 800 wide texture and target:
// tx = 0.25, tw = 0.5, cx = 200 * 2 / 800 - 1 = -0.5 and cw = 1, so the quad ends at 0.5.
QuadCoords
QuadBlitComputeCoords(const SurfaceBox &src, const SurfaceBox &dst, float sx, float sy,
                      float dx, float dy)
{
   return QuadCoords{ src.x * sx,      src.y * sy,      src.w * sx, src.h * sy,
                      dst.x * dx - 1,  dst.y * dy - 1,  dst.w * dx, dst.h * dy };
}


void
QuadBlitDraw(const GLBasicProgram *program, uint32 width, uint32 height, const QuadCoords &q)
{
   QuadBlitResetState();
   ulvo_glViewport(0, 0, (GLsizei)width, (GLsizei)height);
   // One corner per row, in triangle strip order: clip x and y, then texture s and t. A row is
   // four floats, hence the stride of 16 and the texture coordinates starting at the third float.
   const float v[4][4] = {
      { q.cx, q.cy, q.tx, q.ty },
      { q.cx + q.cw, q.cy, q.tx + q.tw, q.ty },
      { q.cx, q.cy + q.ch, q.tx, q.ty + q.th },
      { q.cx + q.cw, q.cy + q.ch, q.tx + q.tw, q.ty + q.th },
   };
   GLint position = ulvo_glGetAttribLocation(program->program, "Attr0");
   GLint texCoord = -1;
   // With a buffer bound, GL would take the pointers below as offsets into it. Unbound, it reads v
   // directly from memory, and glDrawArrays is done with it before v goes out of scope.
   ulvo_glBindBuffer(GL_ARRAY_BUFFER, 0);
   if (position >= 0) {
      ulvo_glVertexAttribPointer((GLuint)position, 2, GL_FLOAT, GL_FALSE, 16, &v[0][0]);
      ulvo_glEnableVertexAttribArray((GLuint)position);
   }
   // A clear passes zero texture extents and binds no source, so its quad needs only positions.
   if (q.tw > 0 || q.th > 0) {
      texCoord = ulvo_glGetAttribLocation(program->program, "Attr1");
      if (texCoord >= 0) {
         ulvo_glVertexAttribPointer((GLuint)texCoord, 2, GL_FLOAT, GL_FALSE, 16, &v[0][2]);
         ulvo_glEnableVertexAttribArray((GLuint)texCoord);
      }
   }
   ulvo_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
   // The arrays point at a local variable; left enabled, a later draw could read it after this
   // function has returned.
   if (position >= 0) {
      ulvo_glDisableVertexAttribArray((GLuint)position);
   }
   if (texCoord >= 0) {
      ulvo_glDisableVertexAttribArray((GLuint)texCoord);
   }
}


/* Draws src of a texture of tw x th onto dst of the destination surface. */
void
QuadBlitBoxes(const GLBasicProgram *program, const SurfaceBox &src, uint32 tw, uint32 th,
              const GLBasicSurface &dst, const SurfaceBox &dstBox)
{
   // The texture size is passed apart from the surface because a planar source has a texture
   // taller than its surface height.
   QuadCoords q = QuadBlitComputeCoords(src, dstBox, 1.0f / tw, 1.0f / th, 2.0f / dst.width,
                                        2.0f / dst.height);
   QuadBlitDraw(program, dst.width, dst.height, q);
}


void
QuadBlitClear(const GLBasicSurface &dst, const SurfaceRect &rect, float r, float g, float b,
              float a)
{
   const GLBasicProgram *program = Program(GLBASIC_PROGRAM_CLEAR);
   GLBasicShader_UseProgram(program);
   // The setup is done by hand here because QuadBlitSetup would also bind a source texture, which
   // a clear does not have.
   if (program == NULL || !BindDestination("GLBasicQuadBlit_Clear", dst)) {
      return;
   }
   GLint colour = GLBasicUniform(program, "clearcolor");
   if (colour < 0) {
      Log_Warning("%s uniform clearcolor not found\n", "GLBasicQuadBlit_Clear");
      return;
   }
   ulvo_glUniform4f(colour, r, g, b, a);
   // The rectangle goes straight to clip space. With x 100 and width 200 on a 400 wide surface,
   // the origin is 100 * 2 / 400 - 1 = -0.5 and the extent 2 * 200 / 400 = 1.
   QuadCoords q = { 0, 0, 0, 0,
                    rect.x * 2.0f / dst.width - 1,   rect.y * 2.0f / dst.height - 1,
                    2.0f * rect.width / dst.width,   2.0f * rect.height / dst.height };
   QuadBlitDraw(program, dst.width, dst.height, q);
}


/* Lifecycle. */

Bool
GLBasic_StartRenderer(KVRRendererCaps *caps)
{
   GLBasicState &s = glBasicState;

   s.surfaces = static_cast<GLBasicSurface *>(
      KVRMemMgr_Calloc(KVRMEMPOOL_GLBASIC, GLBASIC_MAX_SURFACES, sizeof(GLBasicSurface)));
   if (s.surfaces == NULL) {
      Fail(caps);
      return FALSE;
   }
   s.numSurfaces = GLBASIC_MAX_SURFACES;
   if (!GLHost_InitGL() || !GLHost_Init(FALSE)) {
      Fail(caps);
      return FALSE;
   }
   const GLubyte *renderer = ulvo_glGetString(GL_RENDERER);
   Log_Info(LOGPFX "GL Basic Renderer: Starting on \"%s\"\n",
            renderer != NULL ? (const char *)renderer : "");
   // Needs the context created just above, and fills the versions and extension flags that
   // MeetsRequirements tests below.
   Ulvo_InitContext(TRUE, LOGPFX);

   if (!kvrConfig.kvr_gl_allowSoftwareAndTessilDrivers && GLManager_IsSoftwareOrTessilDriver()) {
      Log_Info("Disabling GL due to software/Tessil card found.\n");
      ExitGL();
      Fail(caps);
      return FALSE;
   }
   if (!MeetsRequirements()) {
      ExitGL();
      Fail(caps);
      return FALSE;
   }

   QuadBlitResetState();
   GLBasicShader_CreatePrograms();

   // Read last, after the checks: a failed start has to leave the caps zeroed, which Fail takes
   // care of.
   GLBasic_ReadCaps(caps);
   s.fastClearWorkaround = GLBasicCheckIntelFastClearWorkaround();
   return TRUE;
}


void
GLBasic_StopRenderer(void)
{
   GLBasicState &s = glBasicState;

   Log_Info(LOGPFX "GL Basic Renderer: Stopping\n");
   /* The GL objects go with the context; the planes' memory is this renderer's. */
   for (uint32 sid = 0; sid < s.numSurfaces; sid++) {
      GLBasicYV12Planes &planes = s.surfaces[sid].yv12;
      // uData and vData are freed only if the planes were created. This must happen while the
      // surface table still exists, as it holds the pointers.
      if (planes.created) {
         KVRMemMgr_Free(KVRMEMPOOL_GLBASIC, planes.uData);
         KVRMemMgr_Free(KVRMEMPOOL_GLBASIC, planes.vData);
      }
   }
   // The programs are destroyed while the context and the GL slots are still there; ExitGL below
   // takes both away.
   GLBasicShader_DestroyPrograms();
   KVRMemMgr_Free(KVRMEMPOOL_GLBASIC, s.staging);
   s.staging = NULL;
   s.stagingCapacity = 0;
   s.fastClearWorkaround = 0;
   ExitGL();
   KVRMemMgr_Free(KVRMEMPOOL_GLBASIC, s.surfaces);
   s.surfaces = NULL;
   s.numSurfaces = 0;
}


Bool
GLBasic_QueryFeature(uint32 feature)
{
   // Features are numbered 0 to 9, and only 1 is supported. A larger number is a caller's mistake
   // and asserts.
   if (feature > 9) {
      NOT_REACHED();
   }
   return feature == 1;
}


void
GLBasic_Annotate(const char *)
{
}


/* Fences: ARB sync objects, else NV fences, else APPLE fences. */

uint64
GLBasic_InsertFence(void)
{
   // The handle is a sync object's pointer or a fence's name, and does not record which. Waiting,
   // polling and deleting therefore test the flags in this same order, and the flags must not
   // change while a fence is outstanding.
   uint64 handle;
   if (ulvoExt_GL_ARB_sync.supported) {
      handle = (uint64)(uintptr_t)ulvo_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
   } else if (ulvoExt_GL_NV_fence.supported) {
      GLuint fence = 0;
      ulvo_glGenFencesNV(1, &fence);
      ulvo_glSetFenceNV(fence, GL_ALL_COMPLETED_NV);
      handle = fence;
   } else {
      GLuint fence = 0;
      ulvo_glGenFencesAPPLE(1, &fence);
      ulvo_glSetFenceAPPLE(fence);
      handle = fence;
   }
   // Without the flush the fence could stay queued on the client side, and GLBasic_PollFence,
   // which in the sync path does not flush, might never see it signalled.
   ulvo_glFlush();
   return handle;
}


void
DeleteFence(uint64 handle)
{
   if (ulvoExt_GL_ARB_sync.supported) {
      ulvo_glDeleteSync((GLsync)(uintptr_t)handle);
   } else {
      GLuint fence = (GLuint)handle;
      if (ulvoExt_GL_NV_fence.supported) {
         ulvo_glDeleteFencesNV(1, &fence);
      } else {
         ulvo_glDeleteFencesAPPLE(1, &fence);
      }
   }
}


void
GLBasic_WaitFence(uint64 handle)
{
   if (ulvoExt_GL_ARB_sync.supported) {
      GLsync sync = (GLsync)(uintptr_t)handle;
      constexpr GLuint64 STEP_NS = 1000000;   /* 1 ms */
      // Waits in steps until the fence is done. Any result other than a timeout ends the loop, an
      // error included, so a failed wait does not hang.
      while (ulvo_glClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, STEP_NS) ==
             GL_TIMEOUT_EXPIRED) {
      }
   } else if (ulvoExt_GL_NV_fence.supported) {
      ulvo_glFinishFenceNV((GLuint)handle);
   } else {
      ulvo_glFinishFenceAPPLE((GLuint)handle);
   }
   // The handle is used up by the wait; it must not be polled or waited on again.
   DeleteFence(handle);
}


Bool
GLBasic_PollFence(uint64 handle)
{
   bool signalled;
   if (ulvoExt_GL_ARB_sync.supported) {
      GLint status = GL_UNSIGNALED;
      ulvo_glGetSynciv((GLsync)(uintptr_t)handle, GL_SYNC_STATUS, 1, NULL, &status);
      signalled = status == GL_SIGNALED;
   } else if (ulvoExt_GL_NV_fence.supported) {
      signalled = ulvo_glTestFenceNV((GLuint)handle);
   } else {
      signalled = ulvo_glTestFenceAPPLE((GLuint)handle);
   }
   // A TRUE answer also deletes the fence, so the caller must drop the handle then. After FALSE it
   // stays valid for another poll or a wait.
   if (signalled) {
      DeleteFence(handle);
   }
   return signalled;
}


/* Clears. */

void
GLBasic_ZeroSurface(uint32 sid)
{
   static bool logged;
   const GLBasicSurface &s = *GLBasicTexture_Get(sid);
   ulvo_glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
   ulvo_glClearColor(0, 0, 0, 0);
   ulvo_glClear(GL_COLOR_BUFFER_BIT);
   // Under the workaround the whole surface is drawn over with zeros after the clear. The static
   // flag keeps the log to one line however often this runs.
   if (glBasicState.fastClearWorkaround) {
      if (!logged) {
         logged = true;
         Log_Info(LOGPFX "Use draw for clearing framebuffer\n");
      }
      QuadBlitClear(s, SurfaceRect{ 0, 0, s.width, s.height }, 0, 0, 0, 0);
   }
}


void
GLBasic_BasicColorFill(const SurfaceImageRef *image, uint32 colour, const SurfaceRect *rect)
{
   static bool logged;
   const GLBasicSurface &s = *GLBasicTexture_Get(image->sid);
   // The colour is packed as A, R, G, B from the top byte down. 0xFF336699 gives r 0.2, g 0.4, b
   // 0.6 and a 1.0.
   float r = ((colour >> 16) & 0xFF) / 255.0f;
   float g = ((colour >> 8) & 0xFF) / 255.0f;
   float b = (colour & 0xFF) / 255.0f;
   float a = ((colour >> 24) & 0xFF) / 255.0f;

   // Here the draw replaces the clear, whereas GLBasic_ZeroSurface does both.
   if (glBasicState.fastClearWorkaround) {
      if (!logged) {
         logged = true;
         Log_Info(LOGPFX "Use draw for clearing framebuffer\n");
      }
      QuadBlitClear(s, *rect, r, g, b, a);
      return;
   }
   ulvo_glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
   ulvo_glClearColor(r, g, b, a);
   // glClear ignores the viewport; only the scissor confines it to rect. It is switched off again
   // because GLBasic_ZeroSurface does not reset it, and its clear would otherwise cover just this
   // rectangle.
   ulvo_glEnable(GL_SCISSOR_TEST);
   ulvo_glScissor((GLint)rect->x, (GLint)rect->y, (GLsizei)rect->width, (GLsizei)rect->height);
   ulvo_glClear(GL_COLOR_BUFFER_BIT);
   ulvo_glDisable(GL_SCISSOR_TEST);
}


/* Copies and blits. */

/* BlitXRGB for an X8R8G8B8 source, else Blit. */
const GLBasicProgram *
XRGBProgram(uint32 format)
{
   return Program(format == SVGA3D_X8R8G8B8 ? GLBASIC_PROGRAM_BLIT_XRGB : GLBASIC_PROGRAM_BLIT);
}

// Wider than XRGBProgram: formats that are bit compatible with X8R8G8B8 get the XRGB program too,
// not just that format itself.
const GLBasicProgram *
CopyProgram(uint32 format)
{
   return Program(SVGA3dSurface_IsBitCompatible(format, SVGA3D_X8R8G8B8)
                     ? GLBASIC_PROGRAM_BLIT_XRGB : GLBASIC_PROGRAM_BLIT);
}


// The source format picks the path: YV12 needs two extra plane textures, the packed YUV formats
// need uniforms about their layout, and the rest is a plain blit. Source and destination boxes
// have the same size, so nothing is scaled.
Bool
GLBasicSurfaceCopy(const SurfaceImageRef *srcRef, const SurfaceImageRef *dstRef,
                   const SurfaceCopyBox *box)
{
   static const char op[] = "GLBasicSurfaceCopy";
   GLBasicSurface &src = *GLBasicTexture_Get(srcRef->sid);
   const GLBasicSurface &dst = *GLBasicTexture_Get(dstRef->sid);
   SurfaceBox srcBox = BoxOf(box->srcx, box->srcy, box->w, box->h);
   SurfaceBox dstBox = BoxOf(box->x, box->y, box->w, box->h);
   // A planar texture holds the chroma rows below the luma rows: a surface 480 high has a texture
   // of 720 rows. Source coordinates must be divided by 720, or the quad would sample the wrong
   // rows.
   const uint32 textureHeight = GLBasic_IsPlanar(src.format) ? src.height * 3 / 2 : src.height;
   const GLBasicProgram *program;

   if (src.format == SVGA3D_YV12) {
      GLBasic_CreateYV12Info(&src.yv12, src.width, src.height);
      program = Program(GLBASIC_PROGRAM_YV12_BLIT);
      if (!QuadBlitSetup(op, src.texture, &dst, program)) {
         return FALSE;
      }
      GLint s1 = GLBasicUniform(program, "S1");
      GLint s2 = GLBasicUniform(program, "S2");
      // The sampler units can be set only now, since QuadBlitSetup has just made the program
      // current.
      ulvo_glUniform1i(s1, 1);
      ulvo_glUniform1i(s2, 2);
      CopyUVDataYV12(&src);
      ulvo_glActiveTexture(GL_TEXTURE1);
      UpdateTextureYV12(src.yv12.pixelBuffer, src.yv12.uTexture, src.width, src.height,
                        src.yv12.uData);
      ulvo_glActiveTexture(GL_TEXTURE2);
      UpdateTextureYV12(src.yv12.pixelBuffer, src.yv12.vTexture, src.width, src.height,
                        src.yv12.vData);
      // The uploads leave texture unit 2 active, so the source is bound again, with unit 0 active,
      // before the draw.
      QuadBlitBindSource(src.texture, program);
   } else if (src.format == SVGA3D_UYVY || src.format == SVGA3D_YUY2) {
      program = Program(GLBASIC_PROGRAM_YUV_BLIT);
      // The program is made current early because the two uniforms below are written to whichever
      // program is in use. They belong to the program and keep their values when QuadBlitSetup
      // selects it again.
      GLBasicShader_UseProgram(program);
      if (program == NULL) {
         return FALSE;
      }
      ulvo_glUniform1i(GLBasicUniform(program, "isUYVY"), src.format == SVGA3D_UYVY);
      ulvo_glUniform2f(GLBasicUniform(program, "pixelSize"), 1.0f / src.width,
                       1.0f / textureHeight);
      if (!QuadBlitSetup(op, src.texture, &dst, program)) {
         return FALSE;
      }
   } else {
      program = CopyProgram(src.format);
      if (!QuadBlitSetup(op, src.texture, &dst, program)) {
         return FALSE;
      }
   }
   QuadBlitBoxes(program, srcBox, src.width, textureHeight, dst, dstBox);
   return TRUE;
}


void
GLBasic_BasicStretchBlt(const SurfaceImageRef *srcRef, const SurfaceImageRef *dstRef,
                        const Rect *srcRect, const Rect *dstRect, uint32 filter)
{
   const GLBasicSurface &src = *GLBasicTexture_Get(srcRef->sid);
   const GLBasicSurface &dst = *GLBasicTexture_Get(dstRef->sid);
   uint32 sw = RectSpan(srcRect->left, srcRect->right);
   uint32 sh = RectSpan(srcRect->top, srcRect->bottom);
   uint32 dw = RectSpan(dstRect->left, dstRect->right);
   uint32 dh = RectSpan(dstRect->top, dstRect->bottom);

   // Source and destination are bound to separate targets, as glBlitFramebuffer reads from one and
   // writes to the other. No program or quad is involved.
   ulvo_glBindFramebuffer(GL_READ_FRAMEBUFFER, src.fbo);
   ulvo_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst.fbo);
   // The far edges are rebuilt from the clamped spans. A rectangle from 50 to 20 has span 0 and
   // becomes 50 to 50, so nothing is drawn; passed as it stands, GL would mirror the image.
   ulvo_glBlitFramebuffer(srcRect->left, srcRect->top, (GLint)(srcRect->left + sw),
                          (GLint)(srcRect->top + sh), dstRect->left, dstRect->top,
                          (GLint)(dstRect->left + dw), (GLint)(dstRect->top + dh),
                          GL_COLOR_BUFFER_BIT, filter ? GL_LINEAR : GL_NEAREST);
}


/*
 * A window-scale blit's program and setup; without either it logs and
 * takes the generic scale, a linear stretch through this table.
 */
bool
WindowScaleSetup(const char *op, const GLBasicProgram *program, const SurfaceImageRef *srcRef,
                 const SurfaceImageRef *dstRef, const SurfaceBox *srcBox,
                 const SurfaceBox *dstBox)
{
   // Returning true means the caller still has to draw. False means the stretch has already been
   // handed the whole job, so the caller must just return.
   if (program == NULL) {
      Log_Warning("%s: WindowScale shader is NULL\n", op);
   } else if (!QuadBlitSetup(op, GLBasicTexture_Get(srcRef->sid)->texture,
                             GLBasicTexture_Get(dstRef->sid), program)) {
      Log_Warning("%s: QuadBlitSetup failed\n", op);
   } else {
      return true;
   }
   KVRRenderOps_ScaleBltByStretch(&GLBasicOps, srcRef, dstRef, srcBox, dstBox);
   return false;
}


void
WindowScaleMagnifyBlit(const SurfaceImageRef *srcRef, const SurfaceImageRef *dstRef,
                       const SurfaceBox *srcBox, const SurfaceBox *dstBox)
{
   static const char op[] = "WindowScaleMagnifyBlit";
   const GLBasicSurface &src = *GLBasicTexture_Get(srcRef->sid);
   const GLBasicSurface &dst = *GLBasicTexture_Get(dstRef->sid);
   const GLBasicProgram *program = XRGBProgram(src.format);

   if (!WindowScaleSetup(op, program, srcRef, dstRef, srcBox, dstBox)) {
      return;
   }
   // Set after the setup, which applies the default sampler to this texture. Linear filtering
   // smooths the enlarged image, and clamping keeps the opposite edge from bleeding in at the
   // borders.
   ulvo_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
   ulvo_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
   ulvo_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
   ulvo_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
   QuadBlitBoxes(program, *srcBox, src.width, src.height, dst, *dstBox);
}


void
WindowScaleMinifyBlit(const SurfaceImageRef *srcRef, const SurfaceImageRef *dstRef,
                      const SurfaceBox *srcBox, const SurfaceBox *dstBox, const Rect *clip)
{
   static const char op[] = "WindowScaleMinifyBlit";
   (void)clip;   /* the generic scale draws the whole box */

   // The minifying program is used only when both sides shrink. 1600 x 1200 onto 800 x 1200 goes
   // to the linear blit, since the height stays the same.
   if (srcBox->h <= dstBox->h || srcBox->w <= dstBox->w) {
      WindowScaleMagnifyBlit(srcRef, dstRef, srcBox, dstBox);
      return;
   }
   const GLBasicSurface &src = *GLBasicTexture_Get(srcRef->sid);
   const GLBasicSurface &dst = *GLBasicTexture_Get(dstRef->sid);
   const GLBasicProgram *program = Program(GLBASIC_PROGRAM_WINDOW_SCALE);
   if (!WindowScaleSetup(op, program, srcRef, dstRef, srcBox, dstBox)) {
      return;
   }
   // The size of one destination pixel in source texture coordinates. A 1600 wide box drawn 800
   // wide from a 2048 wide texture gives 1600 / (800 * 2048) = 2 / 2048, the width of two texels.
   ulvo_glUniform2f(GLBasicUniform(program, "filterSize"),
                    (float)srcBox->w / ((float)dstBox->w * src.width),
                    (float)srcBox->h / ((float)dstBox->h * src.height));
   QuadBlitBoxes(program, *srcBox, src.width, src.height, dst, *dstBox);
}


void
GLBasicPalletBlt(const SurfaceImageRef *srcRef, const SurfaceImageRef *paletteRef,
                 const SurfaceImageRef *dstRef, const SurfaceCopyRect *rect)
{
   static const char op[] = "GLBasicPalletBlt";
   const GLBasicSurface &src = *GLBasicTexture_Get(srcRef->sid);
   const GLBasicSurface &palette = *GLBasicTexture_Get(paletteRef->sid);
   const GLBasicSurface &dst = *GLBasicTexture_Get(dstRef->sid);
   const GLBasicProgram *program = Program(GLBASIC_PROGRAM_PALLETE_BLT);

   // Without a program, or if the setup fails, the software version does the conversion, so the
   // operation is still carried out.
   if (program == NULL) {
      Log_Warning("%s: Pallete BLT shader is NULL\n", op);
      KVRRenderOps_SoftPalletBlt(&GLBasicOps, srcRef, paletteRef, dstRef, rect);
      return;
   }
   if (!QuadBlitSetup(op, src.texture, &dst, program)) {
      Log_Warning("%s: QuadBlitSetup failed\n", op);
      KVRRenderOps_SoftPalletBlt(&GLBasicOps, srcRef, paletteRef, dstRef, rect);
      return;
   }
   // The palette goes on unit 1, next to the indexed source that the setup has put on unit 0.
   ulvo_glActiveTexture(GL_TEXTURE1);
   ulvo_glBindTexture(GL_TEXTURE_2D, palette.texture);
   GLBasicTexture_ApplyDefaultSampler();
   ulvo_glUniform1i(GLBasicUniform(program, "S1"), 1);
   QuadBlitBoxes(program, BoxOf(rect->srcx, rect->srcy, rect->width, rect->height), src.width,
                 src.height, dst, BoxOf(rect->x, rect->y, rect->width, rect->height));
   // Unit 0 is made active again so that later texture calls do not change the palette's binding
   // by accident.
   ulvo_glActiveTexture(GL_TEXTURE0);
}


void
GLBasicBasicBitBlt(const SurfaceImageRef *srcRef, const SurfaceImageRef *dstRef, uint16 rop,
                   const SurfaceCopyBox *box)
{
   static const char op[] = "GLBasicBasicBitBlt";
   const GLBasicSurface &src = *GLBasicTexture_Get(srcRef->sid);
   const GLBasicSurface &dst = *GLBasicTexture_Get(dstRef->sid);
   GLenum logicOp;

   switch (rop) {
   case 1: logicOp = GL_COPY; break;
   case 3: logicOp = GL_AND; break;
   case 4: logicOp = GL_OR; break;
   case 5: logicOp = GL_XOR; break;
   // Any other code is logged and drawn as a plain copy, not dropped.
   default:
      Log_Info(LOGPFX "%s: Unsupported BitBlt OP = %d\n", op, (int)rop);
      logicOp = GL_COPY;
      break;
   }
   const GLBasicProgram *program = XRGBProgram(src.format);
   if (!QuadBlitSetup(op, src.texture, &dst, program)) {
      return;
   }
   // On only for this one draw. The op works on the stored bits: with XOR, drawing a pixel over an
   // equal one gives 0.
   ulvo_glEnable(GL_COLOR_LOGIC_OP);
   ulvo_glLogicOp(logicOp);
   QuadBlitBoxes(program, BoxOf(box->srcx, box->srcy, box->w, box->h), src.width, src.height,
                 dst, BoxOf(box->x, box->y, box->w, box->h));
   ulvo_glDisable(GL_COLOR_LOGIC_OP);
}


void
GLBasicBasicAlphaBlend(const SurfaceImageRef *srcRef, const SurfaceImageRef *dstRef,
                       const SurfaceBox *srcBox, const SurfaceBox *dstBox)
{
   const GLBasicSurface &src = *GLBasicTexture_Get(srcRef->sid);
   const GLBasicSurface &dst = *GLBasicTexture_Get(dstRef->sid);
   const GLBasicProgram *program = Program(GLBASIC_PROGRAM_ALPHA_BLEND);

   if (!QuadBlitSetup("GLBasicBasicAlphaBlend", src.texture, &dst, program)) {
      return;
   }
   ulvo_glEnable(GL_BLEND);
   // The source colour is added as it is, so it must already be multiplied by its alpha. A value
   // of 0.5 with alpha 0.5 over 0.4 gives 0.5 + 0.4 * (1 - 0.5) = 0.7.
   ulvo_glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
   ulvo_glBlendColor(0, 0, 0, 1);
   ulvo_glUniform1f(GLBasicUniform(program, "sca"), 1.0f);
   QuadBlitBoxes(program, *srcBox, src.width, src.height, dst, *dstBox);
   ulvo_glDisable(GL_BLEND);
}


GLint
RequireUniform(const GLBasicProgram *program, const char *name)
{
   // A missing uniform is only reported. The location of -1 goes on to glUniform, which ignores
   // it, and the draw still takes place.
   GLint location = GLBasicUniform(program, name);
   if (location < 0) {
      Log_Warning("%s uniform %s not found\n", "GLBasicApplyColorKey", name);
   }
   return location;
}


void
GLBasicApplyColorKey(const SurfaceImageRef *dstRef, const SurfaceImageRef *baseRef,
                     const SurfaceImageRef *overlayRef, uint32 key, const uint32 point[2],
                     const Rect *rect)
{
   static const char op[] = "GLBasicApplyColorKey";
   const GLBasicSurface &dst = *GLBasicTexture_Get(dstRef->sid);
   const GLBasicSurface &base = *GLBasicTexture_Get(baseRef->sid);
   const GLBasicSurface &overlay = *GLBasicTexture_Get(overlayRef->sid);
   const GLBasicProgram *program = Program(GLBASIC_PROGRAM_COLOR_KEY);

   if (program == NULL) {
      Log_Warning("%s: ColorKey BLT shader is NULL\n", op);
      return;
   }
   if (!QuadBlitSetup(op, base.texture, &dst, program)) {
      return;
   }
   ulvo_glActiveTexture(GL_TEXTURE1);
   ulvo_glBindTexture(GL_TEXTURE_2D, overlay.texture);
   GLBasicTexture_ApplyDefaultSampler();
   ulvo_glUniform1i(RequireUniform(program, "S1"), 1);
   float colour[4];
   // The key is in the base surface's pixel format; the shader needs it as four colour components.
   GLManagerUtil_KeyColour(base.format, key, colour);
   ulvo_glUniform4f(RequireUniform(program, "colorKey"), colour[0], colour[1], colour[2],
                    colour[3]);
   // The point arrives as unsigned words but holds signed coordinates: 0xFFFFFFF6 means -10, an
   // overlay starting left of or above the origin. The subtraction below is done in 64 bits so
   // that it cannot overflow.
   const int32 px = (int32)point[0];
   const int32 py = (int32)point[1];
   // The rectangle's corner relative to the point, as a fraction of the base size. With left 100,
   // a point at 40 and a base 800 wide, it is 60 / 800 = 0.075.
   ulvo_glUniform2f(RequireUniform(program, "ovlyOffset"),
                    (float)((int64)rect->left - px) / base.width,
                    (float)((int64)rect->top - py) / base.height);
   // Relates the two textures' sizes: a base 800 wide and an overlay 400 wide give 2.
   ulvo_glUniform2f(RequireUniform(program, "ovlyScale"), (float)base.width / overlay.width,
                    (float)base.height / overlay.height);
   SurfaceBox box = BoxOf((uint32)rect->left, (uint32)rect->top,
                          RectSpan(rect->left, rect->right), RectSpan(rect->top, rect->bottom));
   // The same box serves as source and destination, so the base image lands where it came from, at
   // its own size.
   QuadBlitBoxes(program, box, base.width, base.height, dst, box);
   ulvo_glActiveTexture(GL_TEXTURE0);
}


/* The generic operations, through this table's map and unmap. */

void
GLBasic_WriteZeroSurface(uint32 sid)
{
   KVRRenderOps_SoftWriteZeroSurface(&GLBasicOps, sid);
}

void
GLBasic_FillSurfaceOnes(const SurfaceImageRef *image)
{
   KVRRenderOps_SoftFillSurfaceOnes(&GLBasicOps, image);
}

void
GLBasic_IntraSurfaceCopy(const SurfaceImageRef *image, const SurfaceCopyBox *box)
{
   KVRRenderOps_SoftIntraSurfaceCopy(&GLBasicOps, image, box);
}

void
GLBasic_ChangeMapBltToBGRX(KVRSurfaceID reference, KVRSurfaceID src, Region *changed,
                           const int32 *kind, void *out, uint32 capacity, uint32 *outLength,
                           uint8 *bgrx, uint32 unused, uint32 bgrxPitch)
{
   KVRRenderOps_SoftChangeMapBltToBGRX(&GLBasicOps, reference, src, changed, kind, out,
                                       capacity, outLength, bgrx, unused, bgrxPitch);
}

void
GLBasic_SurfaceUpload(const SDrawImage *src, const SurfaceImageRef *dst, uint32 flags,
                      const SurfaceCopyBox *box)
{
   KVRRenderOps_SoftSurfaceUpload(&GLBasicOps, src, dst, flags, box);
}

void
GLBasic_SurfaceDownload(const SurfaceImageRef *src, const SDrawImage *dst,
                        const SurfaceCopyBox *box)
{
   KVRRenderOps_SoftSurfaceDownload(&GLBasicOps, src, dst, box);
}


/* Slots 32, 33 and 35 exist for other renderers only. */
void
GLBasic_Unsupported(void)
{
   // The slots are filled so that a stray call stops at an assertion instead of jumping through a
   // null pointer.
   VERIFY(FALSE);
}

uint32
GLBasic_Reserved36(void)
{
   return 1;
}

void
GLBasic_Reserved37(void)
{
}


KVRRenderOps
MakeTable(void)
{
   // Starts out zeroed, so a slot not assigned below stays NULL.
   KVRRenderOps t = {};
   t.startRenderer = GLBasic_StartRenderer;
   t.stopRenderer = GLBasic_StopRenderer;
   t.queryFeature = GLBasic_QueryFeature;
   t.annotate = GLBasic_Annotate;
   t.insertFence = GLBasic_InsertFence;
   t.waitFence = GLBasic_WaitFence;
   t.pollFence = GLBasic_PollFence;
   t.defineSurface = GLBasic_DefineSurface;
   t.destroySurface = GLBasic_DestroySurface;
   t.zeroSurface = GLBasic_ZeroSurface;
   t.writeZeroSurface = GLBasic_WriteZeroSurface;
   t.fillSurfaceOnes = GLBasic_FillSurfaceOnes;
   t.surfaceCopy = GLBasicSurfaceCopy;
   t.intraSurfaceCopy = GLBasic_IntraSurfaceCopy;
   t.basicStretchBlt = GLBasic_BasicStretchBlt;
   // The minifying version is the single entry for both directions; it passes enlargements on to
   // WindowScaleMagnifyBlit itself.
   t.windowScaleBlt = WindowScaleMinifyBlit;
   t.palletBlt = GLBasicPalletBlt;
   t.basicBitBlt = GLBasicBasicBitBlt;
   t.basicColorFill = GLBasic_BasicColorFill;
   t.basicAlphaBlend = GLBasicBasicAlphaBlend;
   t.applyColorKey = GLBasicApplyColorKey;
   t.changeMapBltToBGRX = GLBasic_ChangeMapBltToBGRX;
   t.surfaceUpload = GLBasic_SurfaceUpload;
   t.surfaceDownload = GLBasic_SurfaceDownload;
   t.mapSurface = GLBasic_MapSurface;
   t.unmapSurface = GLBasic_UnmapSurface;
   t.reserved32 = GLBasic_Unsupported;
   t.reserved33 = GLBasic_Unsupported;
   t.reserved35 = GLBasic_Unsupported;
   t.reserved36 = reinterpret_cast<KVRRenderOpsReservedFn>(GLBasic_Reserved36);
   t.reserved37 = GLBasic_Reserved37;
   return t;
}

} // namespace


// Filled by a function call at program start. Functions above may hold its address, but a static
// initialiser in another source must not read its slots, as it might run earlier.
const KVRRenderOps GLBasicOps = MakeTable();


// Draws box of the surface onto the same box of the window's back buffer, without scaling.
// Swapping is left to the caller, which should do it only after TRUE.
Bool
GLBasic_PresentSurface(KVRSurfaceID sid, const SWBWindowInfo *window, const SurfaceBox *box,
                       Bool flip)
{
   if (!GLHost_MakeWindowCurrent(window)) {
      return FALSE;
   }
   const GLBasicSurface &s = *GLBasicTexture_Get(sid);
   const GLBasicProgram *program = XRGBProgram(s.format);
   // Framebuffer 0 is the window itself. It must be bound before the setup, which is given no
   // destination and keeps the current one.
   ulvo_glBindFramebuffer(GL_FRAMEBUFFER, 0);
   if (!QuadBlitSetup("GLBasic_PresentSurface", s.texture, NULL, program)) {
      return FALSE;
   }
   const uint32 scale = std::max<uint32>(window->pixelScale, 1);
   const uint32 width = window->hostWidth * scale;
   const uint32 height = window->hostHeight * scale;
   QuadCoords q = QuadBlitComputeCoords(*box, *box, 1.0f / s.width, 1.0f / s.height,
                                        2.0f / width, 2.0f / height);
   // Negating both turns the quad upside down. For a full window, cy goes from -1 to 1 and ch from
   // 2 to -2, so surface row 0 starts at the top edge and later rows run downwards.
   if (flip) {
      q.cy = -q.cy;
      q.ch = -q.ch;
   }
   QuadBlitDraw(program, width, height, q);
   ulvo_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
   return TRUE;
}
