/*
 * GLDraw.cpp --
 *
 *    The renderer's own drawing (the rectangle draw and its streaming
 *    buffer), fences and device loss, and the small GL helpers of the draw
 *    module.
 *
 *    The rectangle draw sets every piece of state its programs depend on
 *    and then tells the draw path which of the guest's state it disturbed
 *    (viewport, render states, vertex buffers, blending), so that the next
 *    guest draw sets them again; it never restores anything itself.
 */

#include <array>

#include "GLDraw.h"
#include "GLManager.h"
#include "GLShaderInternal.h"
#include "GLTextureView.h"
#include "kvr.h"
#include "log.h"
#include "svga3dFormat.h"
#include "vm_assert.h"

// Draws the renderer's own rectangles from a streamed vertex buffer, and holds the fence, reset
// and pixel-format helpers. GLDraw_InitQuadBuffer fills this shared state, and each
// GLDraw_DrawQuad then maps fresh vertices, points the private vertex array at them, forces the
// fixed state, draws, and marks the disturbed guest state dirty. The enabled-array and divisor
// fields mirror what GL holds for that vertex array, so they may change only together with it. A
// fence is an integer handle that is used up by a finished wait or a successful poll.
GLDrawQuadState glDrawQuad;

namespace {

/* The state-block groups the rectangle draw applies: all but point size and lines. */
constexpr uint32 kQuadApplyMask =
   GLSTATE_CHANGE_ALL & ~(GLSTATE_CHANGE_POINT_SIZE | GLSTATE_CHANGE_LINE_WIDTH_STIPPLE |
                          GLSTATE_CHANGE_LINE_SMOOTH);

constexpr GLuint64 kFenceStepNs = 1000000;

/* The depth range of a depth-writing rectangle: everything a float depth buffer holds. */
constexpr double kQuadDepthNear = -1e31;
constexpr double kQuadDepthFar = 3.4028234663852886e38;


// Needs the rectangle's vertex array and stream buffer bound, since GL records the pointers in the
// one and takes the source from the other. A vertex is 16 bytes, two floats of position and then
// two of source coordinate, so offset 128 puts attribute 0 at byte 128 and attribute 1 at 136.
void
QuadSetAttributes(uint32 offset)
{
   for (GLuint a = 0; a < 2; a++) {
      ulvo_glVertexAttribPointer(a, 2, GL_FLOAT, GL_FALSE, 16,
                                 reinterpret_cast<const void *>((uintptr_t)(offset + a * 8)));
      if (glDrawQuad.divisors[a] != 0) {
         ulvo_glVertexAttribDivisorARB(a, 0);
         glDrawQuad.divisors[a] = 0;
      }
      if (!(glDrawQuad.enabledArrays & (1u << a))) {
         ulvo_glEnableVertexAttribArray(a);
         glDrawQuad.enabledArrays |= (uint8)(1u << a);
      }
   }
}


void
QuadSetDepth(bool depth)
{
   // GL writes depth only while the depth test is on, so a depth-writing rectangle enables the
   // test and lets every fragment pass with GL_ALWAYS. Otherwise turning the test off is enough to
   // stop depth writes too.
   if (depth) {
      GLState_SetToggle(GLSTATE_DEPTH_WRITES, TRUE);
      GLState_SetToggle(GLSTATE_DEPTH_TEST, TRUE);
      ulvo_glDepthFunc(GL_ALWAYS);
      // The NV call takes the range unclamped, which a float depth buffer needs for values outside
      // 0 to 1; plain glDepthRange clamps both ends to that interval.
      if (ulvoExt_GL_NV_depth_buffer_float.supported) {
         ulvo_glDepthRangedNV(kQuadDepthNear, kQuadDepthFar);
      } else {
         ulvo_glDepthRange(kQuadDepthNear, kQuadDepthFar);
      }
      GLState_SetToggle(GLSTATE_DEPTH_CLAMP, TRUE);
   } else {
      GLState_SetToggle(GLSTATE_DEPTH_TEST, FALSE);
   }
   GLState_SetToggle(GLSTATE_STENCIL_TEST, FALSE);
}


} // namespace


/*
 * Scissor and viewport 0 of the renderer's own draws and clears.
 */

void
GLDraw_SetScissor(const SurfaceRect *scissor)
{
   if (scissor == nullptr) {
      GLState_SetToggle(GLSTATE_SCISSOR_TEST, FALSE);
   } else {
      GLState_SetToggle(GLSTATE_SCISSOR_TEST, TRUE);
      if (ulvoExt_GL_ARB_viewport_array.supported) {
         ulvo_glScissorIndexed(0, (GLint)scissor->x, (GLint)scissor->y,
                               (GLsizei)scissor->width, (GLsizei)scissor->height);
      } else {
         ulvo_glScissor((GLint)scissor->x, (GLint)scissor->y, (GLsizei)scissor->width,
                        (GLsizei)scissor->height);
      }
   }
   // The guest's own scissor 0 is now overwritten, so it is marked for setting again. The count is
   // only ever raised here, so a larger range that is already pending survives.
   glManager.dirty.flags |= SHIM_DIRTY_SCISSOR_RECTS;
   if (glManager.dirty.scissorRectCount < 1) {
      glManager.dirty.scissorRectCount = 1;
   }
}


// Unlike GLDraw_SetScissor this marks nothing dirty; the caller must do so, as GLDraw_DrawQuad
// does after its draw.
void
GLDraw_SetViewport(uint32 x, uint32 y, uint32 width, uint32 height)
{
   if (ulvoExt_GL_ARB_viewport_array.supported) {
      ulvo_glViewportIndexedf(0, (float)x, (float)y, (float)width, (float)height);
   } else {
      ulvo_glViewport((GLint)x, (GLint)y, (GLsizei)width, (GLsizei)height);
   }
}


/*
 * Streaming buffer.
 */

Bool
GLStreamBuffer_Create(GLStreamBuffer *buffer, uint32 size)
{
   *buffer = GLStreamBuffer{};
   GLuint name = 0;
   bool dsa = ulvoExt_GL_ARB_direct_state_access.supported;
   // glCreateBuffers makes the object at once, which the named-buffer calls need; a name from
   // glGenBuffers becomes an object only when it is first bound.
   if (dsa) {
      ulvo_glCreateBuffers(1, &name);
   } else {
      ulvo_glGenBuffers(1, &name);
   }
   // On failure the buffer stays zeroed, and its size of 0 makes GLStreamBuffer_Map refuse any
   // non-empty request.
   if (name == 0) {
      return FALSE;
   }
   if (dsa) {
      ulvo_glNamedBufferData(name, size, nullptr, GL_STREAM_DRAW);
   } else {
      GLState_BindBuffer(GLSTATE_BUFFER_ARRAY, name);
      ulvo_glBufferData(GL_ARRAY_BUFFER, size, nullptr, GL_STREAM_DRAW);
   }
   buffer->name = name;
   buffer->size = size;
   return TRUE;
}


// Hands out consecutive ranges and starts over at 0 when the next one does not fit. With a size of
// 65536 and an offset of 65500, a request for 64 bytes would end at 65564, so it gets offset 0
// instead. The caller must unmap the range before GL draws from it.
void *
GLStreamBuffer_Map(GLStreamBuffer *buffer, uint32 bytes, uint32 *offset)
{
   // Skipping synchronization works because bytes past the offset have not been handed out since
   // the last wrap. At the wrap the whole buffer is invalidated instead, so draws still in flight
   // keep the old contents.
   GLbitfield access = GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT;
   if ((uint64)buffer->offset + bytes > buffer->size) {
      buffer->offset = 0;
      access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT;
   }
   if (bytes > buffer->size) {
      return nullptr;
   }
   void *data;
   if (ulvoExt_GL_ARB_direct_state_access.supported) {
      data = ulvo_glMapNamedBufferRange(buffer->name, buffer->offset, bytes, access);
   } else {
      GLState_BindBuffer(GLSTATE_BUFFER_ARRAY, buffer->name);
      data = ulvo_glMapBufferRange(GL_ARRAY_BUFFER, buffer->offset, bytes, access);
   }
   if (data == nullptr) {
      return nullptr;
   }
   *offset = buffer->offset;
   // The offset advances only after a successful map, so a failed one uses up no space.
   buffer->offset += bytes;
   return data;
}


void
GLStreamBuffer_Unmap(GLStreamBuffer *buffer)
{
   if (ulvoExt_GL_ARB_direct_state_access.supported) {
      ulvo_glUnmapNamedBuffer(buffer->name);
   } else {
      GLState_BindBuffer(GLSTATE_BUFFER_ARRAY, buffer->name);
      ulvo_glUnmapBuffer(GL_ARRAY_BUFFER);
   }
}


void
GLStreamBuffer_Destroy(GLStreamBuffer *buffer)
{
   GLState_DeleteBuffer(&buffer->name);
   buffer->size = 0;
   buffer->offset = 0;
}


/*
 * The rectangle draw.
 */

void
GLDraw_InitQuadBuffer(void)
{
   // Both objects are made only when absent, so a repeated call keeps them and a failed buffer
   // creation is tried again. The state block is set up anew each time.
   if (glDrawQuad.buffer.name == 0) {
      GLStreamBuffer_Create(&glDrawQuad.buffer, GLDRAW_QUAD_BUFFER_SIZE);
   }
   if (glDrawQuad.vertexArray == 0) {
      ulvo_glGenVertexArrays(1, &glDrawQuad.vertexArray);
      // A new vertex array has no enabled arrays and zero divisors, and the mirror has to start
      // out the same.
      glDrawQuad.enabledArrays = 0;
      glDrawQuad.divisors[0] = glDrawQuad.divisors[1] = 0;
   }
   GLStateBlock_Init(&glDrawQuad.block);
   glDrawQuad.block.changeMask = kQuadApplyMask;
}


void
GLDraw_DestroyQuadBuffer(void)
{
   GLStreamBuffer_Destroy(&glDrawQuad.buffer);
   if (glDrawQuad.vertexArray != 0) {
      // Deleting a bound vertex array makes GL fall back to 0. Binding 0 through the cache first
      // keeps the cache from holding a dead name, which GL may hand out again and the cache would
      // then take for already bound.
      if (glStateCache.vertexArray == glDrawQuad.vertexArray) {
         GLState_BindVertexArray(0);
      }
      ulvo_glDeleteVertexArrays(1, &glDrawQuad.vertexArray);
   }
   glDrawQuad = GLDrawQuadState{};
}


void
GLDraw_DrawQuad(const GLProgram *program, uint32 width, uint32 height, uint32 instanceCount,
                const SurfaceRect *scissor, uint32 flags, float srcX, float srcY, float srcW,
                float srcH, float dstX, float dstY, float dstW, float dstH)
{
   // The block is shared by all rectangle draws, so the program is put in before each apply.
   glDrawQuad.block.program = program->glName;
   GLStateBlock_Apply(&glDrawQuad.block);
   /* The current context's sample queries and predication end: the rectangle is neither. */
   GLRenderer_FlushCurrentContext();

   uint32 offset = 0;
   float *v = static_cast<float *>(
      GLStreamBuffer_Map(&glDrawQuad.buffer, GLDRAW_QUAD_BYTES, &offset));
   if (v == nullptr) {
      return;
   }
   // Mirroring swaps source edges only and leaves the target in place: srcX 0 and srcW 64 give
   // left 64 and right 0 under GLDRAW_QUAD_MIRROR_X.
   float left = srcX, right = srcX + srcW, top = srcY, bottom = srcY + srcH;
   if (flags & GLDRAW_QUAD_MIRROR_X) {
      std::swap(left, right);
   }
   if (flags & GLDRAW_QUAD_MIRROR_Y) {
      std::swap(top, bottom);
   }
   // The corners go left to right and then down, the order in which a four-vertex strip forms two
   // triangles covering the rectangle.
   const std::array<float, 16> vertices = {
      dstX,        dstY,        left,  top,
      dstX + dstW, dstY,        right, top,
      dstX,        dstY + dstH, left,  bottom,
      dstX + dstW, dstY + dstH, right, bottom,
   };
   std::copy(vertices.begin(), vertices.end(), v);
   GLStreamBuffer_Unmap(&glDrawQuad.buffer);

   GLState_BindVertexArray(glDrawQuad.vertexArray);
   GLState_BindBuffer(GLSTATE_BUFFER_ARRAY, glDrawQuad.buffer.name);
   QuadSetAttributes(offset);

   bool depth = (flags & GLDRAW_QUAD_DEPTH) != 0;
   QuadSetDepth(depth);
   GLDraw_SetScissor(scissor);
   GLState_SetToggle(GLSTATE_FRAMEBUFFER_SRGB, (flags & GLDRAW_QUAD_SRGB) != 0);
   GLState_SetBlendMask((flags & GLDRAW_QUAD_BLEND) ? 0xFF : 0);
   // Logic op is only ever turned off here; with GLDRAW_QUAD_LOGIC_OP the setting in force is left
   // as it is.
   if (!(flags & GLDRAW_QUAD_LOGIC_OP)) {
      GLState_SetToggle(GLSTATE_LOGIC_OP, FALSE);
   }
   GLDraw_SetViewport(0, 0, width, height);
   GLState_SetPolygonMode(GL_FILL);
   GLState_SetSampleMask(0xFFFFFFFFu);

   // A count of 0 also draws the rectangle once.
   if (instanceCount <= 1) {
      ulvo_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
   } else {
      ulvo_glDrawArraysInstancedARB(GL_TRIANGLE_STRIP, 0, 4, (GLsizei)instanceCount);
   }

   glDrawQuad.srgbRecheck = 1;
   // Depth rectangles disturb more render states than plain ones, hence the separate mask. These
   // marks are what makes the next guest draw undo the state forced above.
   glManager.dirty.renderStateMask |= depth ? GLDRAW_QUAD_RS_MASK_DEPTH : GLDRAW_QUAD_RS_MASK;
   if (glManager.dirty.viewportCount < 1) {
      glManager.dirty.viewportCount = 1;
   }
   glManager.dirty.flags |= SHIM_DIRTY_VIEWPORTS | SHIM_DIRTY_RENDER_STATES |
                            SHIM_DIRTY_BUFFERS | SHIM_DIRTY_BLEND_STATE;
   GLFBO_MarkDrawTargetsWritten();
}


/*
 * Fences and device loss.
 */

uint64
GLDraw_InsertFence(void)
{
   GLsync sync = ulvo_glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
   // GLDraw_PollFence never flushes, so without this the fence could sit in the command queue and
   // never be seen as signaled.
   ulvo_glFlush();
   return (uint64)(uintptr_t)sync;
}


void
GLDraw_WaitFence(uint64 fence)
{
   GLsync sync = reinterpret_cast<GLsync>((uintptr_t)fence);
   // Waits in steps of 1 ms and repeats only on a timeout, so a failed wait ends the loop as well.
   // The fence is deleted afterwards and its handle must not be used again.
   while (ulvo_glClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, kFenceStepNs) ==
          GL_TIMEOUT_EXPIRED) {
   }
   ulvo_glDeleteSync(sync);
   GLDraw_CheckDeviceLost();
}


Bool
GLDraw_PollFence(uint64 fence)
{
   GLsync sync = reinterpret_cast<GLsync>((uintptr_t)fence);
   // Starting from unsignaled makes a query that writes nothing count as not finished. On TRUE the
   // fence is deleted, so the caller must drop the handle; on FALSE it stays valid.
   GLint status = GL_UNSIGNALED;
   GLsizei length = 0;
   ulvo_glGetSynciv(sync, GL_SYNC_STATUS, 1, &length, &status);
   if (status != GL_SIGNALED) {
      return FALSE;
   }
   ulvo_glDeleteSync(sync);
   return TRUE;
}


void
GLDraw_CheckDeviceLost(void)
{
   // Once deviceLost is set the check returns early, so a loss is logged and its deferred work
   // scheduled a single time.
   if (!glManager.robustContext || glManager.deviceLost) {
      return;
   }
   GLenum status = ulvo_glGetGraphicsResetStatus();
   if (status == GL_GUILTY_CONTEXT_RESET || status == GL_INNOCENT_CONTEXT_RESET ||
       status == GL_UNKNOWN_CONTEXT_RESET) {
      GLDraw_DrainErrors("GLDraw_CheckDeviceLost");
      Log_Warning("-- OpenGL Device Lost: (%x) -- \n", status);
      KVR_ScheduleDeferredWork(GLDRAW_DEFERRED_LOST_RENDERER);
      glManager.deviceLost = 1;
   }
}


/*
 * Helpers.
 */

Bool
GLDraw_DrainErrors(const char *)
{
   bool any = false;
   while (ulvo_glGetError() != GL_NO_ERROR) {
      any = true;
   }
   return any;
}


uint32
GLDraw_SnormRenderFormat(uint32 format, Bool *converted)
{
   static constexpr std::pair<uint32, uint32> substitutes[] = {
      { SVGA3D_R16G16B16A16_SNORM, SVGA3D_R16G16B16A16_SINT },
      { SVGA3D_R16_SNORM, SVGA3D_R16_SINT },
      { SVGA3D_R16G16_SNORM, SVGA3D_R16G16_SINT },
      { SVGA3D_R8_SNORM, SVGA3D_R8_SINT },
      { SVGA3D_R8G8B8A8_SNORM, SVGA3D_R8G8B8A8_SINT },
      { SVGA3D_R8G8_SNORM, SVGA3D_R8G8_SINT },
   };
   *converted = FALSE;
   // With native support the format passes through. Otherwise a listed format becomes the signed
   // integer format of the same layout and converted tells the caller so; a format outside the
   // table comes back unchanged with converted FALSE.
   if (glManager.snormRenderable) {
      return format;
   }
   for (const auto &[snorm, sint] : substitutes) {
      if (format == snorm) {
         *converted = TRUE;
         return sint;
      }
   }
   return format;
}


void
GLManagerUtil_SetupImagePixelPacking(const SDrawImage *image, uint32 direction)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(image->format);
   uint32 pitch = image->rowPitch;
   uint32 rowLength;
   if (desc->blockFlags & SVGA3D_BLOCK_PLANAR_YUV) {
      rowLength = pitch;
   } else {
      if (desc->bytesPerBlock == 0) {
         rowLength = 0;
      } else {
         // GL takes the row length in texels, so a pitch that is not a whole number of blocks
         // cannot be expressed and the minimum pitch replaces it. For 4-texel blocks of 8 bytes, a
         // pitch of 512 gives 4 * 512 / 8 = 256 texels.
         if (pitch % desc->bytesPerBlock != 0) {
            SurfaceExtent extent = { image->width, image->height, image->depth };
            pitch = SVGA3dSurface_MinPitch(desc, &extent);
         }
         rowLength = image->format == SVGA3D_YUY2
                        ? pitch / 4
                        : desc->blockWidth * pitch / desc->bytesPerBlock;
      }
   }
   if (direction == GLDRAW_PIXELS_UNPACK) {
      /* A zero pitch (an empty image) leaves the image height at its default. */
      GLState_SetUnpackLayout(rowLength, pitch != 0 ? image->slicePitch / pitch : 0);
   } else {
      GLState_SetPackRowLength(rowLength);
   }
   GLDraw_DrainErrors("GLManagerUtil_SetupImagePixelPacking");
}
