/*
 * GLDrawHost.cpp --
 *
 *    The draw host operations: each clears the special-draw byte, sends
 *    the draw's state and, when that lets the draw go ahead, issues the
 *    memory barriers it needs, binds its index or argument buffer and
 *    makes the GL draw call; every one of them ends the operation with the
 *    bookkeeping of the views it wrote and of stream output.
 *
 *    A patch list whose geometry program loads its vertices from the
 *    patch buffer is drawn in two passes: the vertex program alone stores
 *    every vertex there, then one triangle per patch runs the geometry
 *    program once for each.
 *
 *    A stippled line strip that the stippled-line program can draw is
 *    drawn as one point: its positions go to the program's `pos` array and
 *    its geometry stage strings them together.
 */

#include <cstring>

#include "GLContext.h"
#include "GLDraw.h"
#include "GLDrawPath.h"
#include "GLManager.h"
#include "GLQuery.h"
#include "GLShaderInt.h"
#include "GLShaderInternal.h"
#include "GLShaderTypesInt.h"
#include "GLStreamOutput.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "log.h"
#include "svga3dFormat.h"
#include "svga3dRenderStates.h"
#include "ulvo.h"

namespace {

/*
 * The stippled strip's vertex buffer, made on first use, and its vertex
 * array, the manager's second.
 */
constexpr uint32 kStippleBufferSize = 4096;
constexpr uint32 kStippleVertexBytes = 8;
constexpr uint32 kPositionBytes = 12;    /* one R32G32B32_FLOAT position */
constexpr uint32 kStippleVertexArray = 1;

GLStreamBuffer stippleBuffer;

/* Bytes of the arguments of glDrawArraysIndirect and glDrawElementsIndirect. */
constexpr uint32 kArraysArgsBytes = 16;
constexpr uint32 kElementsArgsBytes = 20;

/* Declaration bits of a slot that make the stippled-line program unfit. */
constexpr uint32 kStippleUnfitSemantics =
   (1u << ZARN_SEMANTIC_PRIM_ID) | (1u << ZARN_SEMANTIC_INSTANCEID) |
   (1u << ZARN_SEMANTIC_VERTEXID) | (1u << ZARN_SEMANTIC_IS_FRONTFACE) |
   (1u << ZARN_SEMANTIC_SAMPLE) | (1u << ZARN_SEMANTIC_VIEWPORTINDEX) |
   (1u << ZARN_SEMANTIC_LAYER) | (1u << ZARN_SEMANTIC_CLIP_DISTANCE) |
   (1u << ZARN_SEMANTIC_CULL_DISTANCE) | (1u << ZARN_SEMANTIC_PSIZE);


/* The pending barrier bits of a surface that this use needs, taken off it. */
uint32
TakeBarriers(GLSurface *surface, uint32 bits)
{
   const uint32 taken = surface->pendingBarriers & bits;
   surface->pendingBarriers &= ~taken;
   return taken;
}


/* A buffer surface by id: NULL for none, one that is no buffer or one without GL buffer. */
GLSurface *
BufferSurface(uint32 sid)
{
   if (sid == SHIM_ID_NONE) {
      return nullptr;
   }
   GLSurface *surface = GLSurface_Lookup(sid);
   if (surface == nullptr || surface->kind != GLSURFACE_KIND_BUFFER || surface->glName == 0) {
      return nullptr;
   }
   return surface;
}


/* Every draw operation ends here, drawn or not. */
void
EndOperation(const ShimContextState *state)
{
   GLViewProgram program;
   GLDraw_GetViewProgram(glManager.currentProgram, &program);
   GLTextureView_EndOperation(state, &program);
   glManager.drawFlags[GLDRAW_STATE_IN_PROGRESS] = 0;
}


/* The GL mode of the state's topology for the program the state send made current. */
uint32
CurrentMode(const ShimContextState *state)
{
   const GLProgram *program = glManager.currentProgram;
   const bool domain = program != nullptr &&
                       program->key.head.shaders[ZARN_PROGRAM_DOMAIN] != nullptr;
   const bool geometry = program != nullptr &&
                         program->key.head.shaders[ZARN_PROGRAM_GEOMETRY] != nullptr;
   return GLDraw_TopologyMode(state->topology, domain, geometry);
}


/* The index buffer of an indexed draw, bound; its pending element-array barrier added. */
struct IndexBinding {
   uint32 type;
   uintptr_t offset;
};

IndexBinding
BindIndexBuffer(const ShimContextState *state, uint32 startIndex, uint32 *barriers)
{
   GLSurface *surface = BufferSurface(state->indexBuffer.sid);
   if (surface == nullptr) {
      GLState_BindBuffer(GLSTATE_BUFFER_ELEMENT_ARRAY, GLSurfaceBuffer_ZeroBuffer(1));
      return { GL_UNSIGNED_BYTE, 0 };
   }
   *barriers |= TakeBarriers(surface, GL_ELEMENT_ARRAY_BARRIER_BIT);
   GLSurface_SyncSubresource(surface, 0, 0);
   GLState_BindBuffer(GLSTATE_BUFFER_ELEMENT_ARRAY, surface->glName);
   uint32 shift = 0;
   const uint32 type = GLDraw_IndexType(state->indexBufferFormat, &shift);
   return { type, (uintptr_t)GLDraw_IndexByteOffset(startIndex, shift,
                                                    state->indexBuffer.offset) };
}


/*
 * The argument buffer of an indirect draw bound to GL_DRAW_INDIRECT_BUFFER,
 * its pending command barrier added; NULL (nothing bound) when it is no
 * buffer or the arguments do not lie inside it.
 */
GLSurface *
BindArgumentBuffer(uint32 sid, uint32 byteOffset, uint32 argsBytes, uint32 *barriers)
{
   GLSurface *surface = GLDraw_ArgumentBuffer(sid, byteOffset, argsBytes);
   if (surface == nullptr) {
      return nullptr;
   }
   *barriers |= TakeBarriers(surface, GL_COMMAND_BARRIER_BIT);
   GLSurface_SyncSubresource(surface, 0, 0);
   GLState_BindBuffer(GLSTATE_BUFFER_DRAW_INDIRECT, surface->glName);
   return surface;
}


/*
 * When the program reads its draw parameters from a storage buffer, the
 * argument range is bound at storage-buffer binding 0; TRUE when it was.
 */
bool
BindDrawParameters(GLSurface *arguments, uint32 byteOffset, bool wanted, uint32 *barriers)
{
   const GLProgram *program = glManager.currentProgram;
   if (!wanted || program == nullptr || program->drawUniforms[GLPROGRAM_DU_SSBO_PADDING] == -1) {
      return false;
   }
   *barriers |= TakeBarriers(arguments, GL_SHADER_STORAGE_BARRIER_BIT);
   GLTextureView_BindCounter(program->drawUniforms[GLPROGRAM_DU_SSBO_PADDING],
                             arguments->glName, byteOffset);
   return true;
}


void
UnbindDrawParameters(void)
{
   ulvo_glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
   glBufferBindingCache.entries[GLSTATE_BUFFER_SHADER_STORAGE].buffer = 0;
}


/*
 * An indirect draw from the arguments at byteOffset of buffer argsSid:
 * nothing but the barriers when they do not lie inside it. The draw
 * parameters go to the program's storage buffer when it asks and may
 * read them.
 */
template <typename Issue>
void
DrawIndirect(uint32 argsSid, uint32 byteOffset, uint32 argsBytes, bool parametersWanted,
             uint32 barriers, Issue &&issue)
{
   GLSurface *args = BindArgumentBuffer(argsSid, byteOffset, argsBytes, &barriers);
   if (args == nullptr) {
      GLTextureView_MemoryBarrier(barriers);
      return;
   }
   const bool parameters = BindDrawParameters(args, byteOffset, parametersWanted, &barriers);
   GLTextureView_MemoryBarrier(barriers);
   issue(reinterpret_cast<const void *>((uintptr_t)byteOffset));
   if (parameters) {
      UnbindDrawParameters();
   }
}


/*
 * Whether the draw is of patches that a geometry program reads without
 * tessellation. Their two passes need the draw's counts and starts, so
 * indirect and draw-auto draws of them go the way of a direct draw.
 */
bool
GeometryReadsPatches(const ShimContextState *state)
{
   if (state->topology < GLDRAW_TOPOLOGY_FIRST_PATCH_LIST ||
       state->topology > GLDRAW_TOPOLOGY_LAST_PATCH_LIST) {
      return false;
   }
   const GLShaderZarnShader *gs = GLShaderLookup(state->shaders[SHIM_STAGE_GS].shaderId);
   return gs != nullptr && gs->info.patchInputWithoutTess &&
          GLShaderLookup(state->shaders[ZARN_PROGRAM_HULL].shaderId) == nullptr &&
          GLShaderLookup(state->shaders[ZARN_PROGRAM_DOMAIN].shaderId) == nullptr;
}


/*
 * The arguments of an indirect draw, read back, for a draw that goes the
 * way of a direct draw: patches that a geometry program reads (their two
 * passes need its counts and starts), or indices bound at an offset (the
 * GL's indirect draw reads its first index from the buffer's start).
 * FALSE for every other draw, and when the arguments do not lie in the
 * buffer.
 */
bool
ReadDirectArguments(const ShimContextState *state, bool indexed, uint32 argsSid,
                    uint32 byteOffset, uint32 argsBytes, uint32 *args)
{
   const bool offsetIndices = indexed && state->indexBuffer.offset != 0 &&
                              BufferSurface(state->indexBuffer.sid) != nullptr;
   if (!GeometryReadsPatches(state) && !offsetIndices) {
      return false;
   }
   GLSurface *surface = GLDraw_ArgumentBuffer(argsSid, byteOffset, argsBytes);
   if (surface == nullptr) {
      return false;
   }
   const uint32 barriers = TakeBarriers(surface, GL_BUFFER_UPDATE_BARRIER_BIT);
   if (barriers != 0) {
      GLTextureView_MemoryBarrier(barriers);
   }
   GLSurface_SyncSubresource(surface, 0, 0);
   return GLSurfaceBuffer_Read(surface, byteOffset, argsBytes, args);
}


/*
 * What a patch list drawn in two passes needs of a draw: the vertices (or
 * indices) of one instance, 0 for the draws that do not know them, the
 * instances, whether the passes can place the draw's vertices, the
 * gl_VertexID of the draw's first vertex in the first pass (the start
 * vertex, or the base vertex where the GL counts it in), and the first
 * index of the draw in the index buffer.
 */
struct DrawRange {
   uint32 count;
   uint32 instances;
   bool placed;
   int32 vertexBase = 0;
   int32 indexStart = 0;
};


/*
 * The range of an indexed draw: its first index counted from the start of
 * the index buffer, which the second pass fetches from, and the base
 * vertex the first pass's gl_VertexID holds where the GL counts it in. A
 * binding offset that is no whole number of indices cannot be placed.
 */
DrawRange
IndexedRange(const ShimContextState *state, uint32 count, uint32 instances, uint32 startIndex,
             int32 baseVertex)
{
   uint32 shift = 0;
   GLDraw_IndexType(state->indexBufferFormat, &shift);
   const uint32 offset = state->indexBuffer.offset;
   const uint64 first = (uint64)startIndex + (offset >> shift);
   const bool placed = (offset & ((1u << shift) - 1)) == 0 && first <= (uint64)INT32_MAX;
   const int32 base = glManager.quirks.vertexIdIncludesBaseVertex != 0 ? baseVertex : 0;
   return { count, instances, placed, base, placed ? (int32)first : 0 };
}


/* Whether the program the state send made current loads patch vertices from the patch buffer. */
bool
RoutedPatches(void)
{
   const GLProgram *program = glManager.currentProgram;
   return program != nullptr && program->key.head.patchMode == GLSHADER_PATCH_ROUTED;
}


/* Once per process, whichever draw operation met it first. */
void
LogPatchRangeOnce(void)
{
   static bool logged;
   if (!logged) {
      logged = true;
      Log_Warning("GLDraw: Patch primitives in geometry shader are not drawn from an index "
                  "binding inside an index.\n");
   }
}


/* An integer draw uniform of the program made current, skipped when the program has none. */
void
SetDrawUniform(const GLProgram *program, GLProgramDrawUniform uniform, int32 value)
{
   const GLint location = program->drawUniforms[uniform];
   if (location != -1) {
      ulvo_glUniform1i(location, value);
   }
}


/* The sample kinds that count primitives generated and written, of streams 0 to 3. */
constexpr uint32 kStreamSampleKinds =
   ((1u << GLQUERY_KIND_STATS_FIRST) - 1) & ~((1u << GLQUERY_KIND_STREAM0) - 1);


/*
 * The two passes of a routed patch list: the first-pass program draws
 * every vertex as a point with rasterization off and stores its outputs;
 * after the image barrier the program of the draw runs one triangle per
 * patch, whose geometry stage loads the patch's vertices by primitive
 * number. A partial last patch is dropped, as the GL drops one. When
 * stream output captures the draw, the first pass (and the making of its
 * program) runs with the capture paused, so that only the second pass is
 * captured; and the queries count the primitives of the second alone.
 */
template <typename Issue>
void
DrawRoutedPatches(const ShimContextState *state, const DrawRange &range, uint32 barriers,
                  Issue &&issue)
{
   const uint32 points = state->topology - (GLDRAW_TOPOLOGY_FIRST_PATCH_LIST - 1);
   const uint32 patches = range.count / points;
   GLProgram *program = glManager.currentProgram;
   GLContext *context = GLContext_Current();
   const bool capturing = context != nullptr && context->streamOutput.active;
   const bool runs = patches != 0 && range.placed;
   const bool paused = runs && capturing && GLStreamOutput_Pause(context);
   GLProgram *capture = runs && capturing == paused ?
                           GLShader_GetPatchCaptureProgram(program) : nullptr;
   if (capture == nullptr) {
      if (!range.placed) {
         LogPatchRangeOnce();
      }
      GLState_UseProgram(program->glName);
      if (paused) {
         GLStreamOutput_Resume(context);
      }
      GLTextureView_MemoryBarrier(barriers);
      return;
   }
   const Bool rasterization = glStateCache.rasterization;
   GLState_SetToggle(GLSTATE_RASTERIZATION, FALSE);
   GLState_UseProgram(capture->glName);
   GLShader_UpdateResourceUniforms(state, capture);
   SetDrawUniform(capture, GLPROGRAM_DU_PATCH_VERTEX_BASE, range.vertexBase);
   /* Its points are no primitives of the draw's vertex streams. */
   if (context != nullptr) {
      GLQuery_EndSamples(context, kStreamSampleKinds);
   }
   issue(GL_POINTS, patches * points, 1, barriers);
   if (context != nullptr) {
      GLQuery_BeginSamples(context);
   }
   GLState_SetToggle(GLSTATE_RASTERIZATION, rasterization);
   GLState_UseProgram(program->glName);
   if (paused) {
      GLStreamOutput_Resume(context);
   }
   SetDrawUniform(program, GLPROGRAM_DU_PATCH_INDEX_START, range.indexStart);
   issue(GL_TRIANGLES, patches * 3, range.instances, GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
}


/*
 * The state send and the end of a draw around issue, which gets the GL
 * mode, the vertices of one instance, the instances and the barrier bits
 * the state send asks for and makes the GL draw. A topology without mode
 * draws nothing.
 */
template <typename Issue>
void
Draw(uint32 cid, ShimContextState *state, ShimDirtyState *dirty, Bool indexed,
     uint32 startInstance, int32 vertexIdAdjust, uint32 vertexCount, uint32 variant,
     const DrawRange &range, Issue &&issue)
{
   uint32 barriers = 0;
   if (GLDrawSendState(cid, state, dirty, indexed, startInstance, vertexIdAdjust, vertexCount,
                       variant, &barriers)) {
      const GLenum mode = CurrentMode(state);
      if (RoutedPatches()) {
         DrawRoutedPatches(state, range, barriers, issue);
      } else if (mode != GL_INVALID_ENUM) {
         issue(mode, range.count, range.instances, barriers);
      } else {
         GLTextureView_MemoryBarrier(barriers);
      }
      GLDraw_FinishDraw();
   }
   EndOperation(state);
}


/* The vertices of all instances, as far as a u32 counts them. */
uint32
AllVertices(uint32 perInstance, uint32 instances)
{
   const uint64 all = (uint64)perInstance * instances;
   return all > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32)all;
}


/* Whether a slot of the vertex shader's interface is a plain value the program can feed. */
bool
PlainSlot(const GLShaderZarnSlot &slot)
{
   const uint32 semantic = GLSHADER_SLOT_SEMANTIC(slot);
   return GLSHADER_SLOT_STREAM(slot) == 0 && GLSHADER_SLOT_INTERP(slot) == 0 &&
          (semantic >= 32 || !((kStippleUnfitSemantics >> semantic) & 1));
}


/*
 * Whether a line strip is drawn in one point by the stippled-line
 * program. Its positions are read from vertex buffer 0 only when they
 * lie inside it.
 */
bool
StippleFits(const ShimContextState *state, uint32 vertexCount, uint32 startVertex)
{
   const ShimRenderState &rs = state->renderState;
   if (state->topology != SVGA3D_PRIMITIVE_LINESTRIP || !rs.linePattern.enabled ||
       rs.linePattern.pattern == 0 || !(rs.lineWidth <= 1.0f) || vertexCount == 0 ||
       vertexCount > glManager.lineStippleVertices || startVertex != 0) {
      return false;
   }
   const ShimElementLayout *layout = state->elementLayout;
   if (layout == nullptr || layout->count != 1 ||
       layout->elements[0].format != SVGA3D_R32G32B32_FLOAT ||
       layout->elements[0].inputSlot != 0) {
      return false;
   }
   const ShimBufferBinding &vb = state->vertexBuffers[0];
   if (vb.stride != kPositionBytes) {
      return false;
   }
   const GLSurface *buffer = BufferSurface(vb.sid);
   if (buffer == nullptr || vb.offset > buffer->width ||
       (buffer->width - vb.offset) / kPositionBytes < vertexCount) {
      return false;
   }
   const GLShaderZarnShader *vs = GLShaderLookup(state->shaders[SHIM_STAGE_VS].shaderId);
   if (vs == nullptr || vs->info.inputCount == 0 || vs->info.outputCount == 0 ||
       !PlainSlot(vs->info.inputs[0]) || !PlainSlot(vs->info.outputs[0])) {
      return false;
   }
   const GLShaderZarnShader *ps = GLShaderLookup(state->shaders[SHIM_STAGE_PS].shaderId);
   return ps == nullptr || ps->info.inputCount == 0;
}


/*
 * The stippled strip as one point: the vertex count in the point, the
 * positions in the program's `pos`. FALSE when the program made current
 * is not the stippled-line one; nothing is drawn when a piece is missing.
 */
bool
DrawStippledStrip(const ShimContextState *state, uint32 vertexCount, uint32 barriers)
{
   const GLProgram *program = glManager.currentProgram;
   if (program == nullptr || !(program->key.head.drawFlags & GLDRAW_FLAG_POLYLINE)) {
      return false;
   }
   GLTextureView_MemoryBarrier(barriers);
   if (stippleBuffer.name == 0 && !GLStreamBuffer_Create(&stippleBuffer, kStippleBufferSize)) {
      return true;
   }
   const GLint pos = ulvo_glGetUniformLocation(program->glName, "pos");
   if (pos == -1) {
      return true;
   }
   uint32 offset = 0;
   auto *vertex = static_cast<float *>(
      GLStreamBuffer_Map(&stippleBuffer, kStippleVertexBytes, &offset));
   if (vertex == nullptr) {
      return true;
   }
   vertex[0] = (float)vertexCount;
   vertex[1] = 0.0f;
   GLStreamBuffer_Unmap(&stippleBuffer);

   const ShimBufferBinding &vb = state->vertexBuffers[0];
   GLSurface *buffer = BufferSurface(vb.sid);
   const void *positions =
      buffer != nullptr ? GLSurfaceBuffer_Map(buffer, vb.offset, vertexCount * kPositionBytes,
                                              GLSURFACE_MAP_READ)
                        : nullptr;
   if (positions == nullptr) {
      return true;
   }
   ulvo_glUniform3fv(pos, (GLsizei)vertexCount, static_cast<const GLfloat *>(positions));
   GLSurfaceBuffer_Unmap(buffer);

   GLVertexArray &vao = glManager.vertexArrays[kStippleVertexArray];
   if (vao.name == 0 && !GLVertexArray_Create(&vao)) {
      return true;
   }
   GLState_BindVertexArray(vao.name);
   GLState_BindBuffer(GLSTATE_BUFFER_ARRAY, stippleBuffer.name);
   ulvo_glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, kStippleVertexBytes,
                              reinterpret_cast<const void *>((uintptr_t)offset));
   if (vao.divisors[0] != 0) {
      ulvo_glVertexAttribDivisorARB(0, 0);
      vao.divisors[0] = 0;
   }
   if (vao.enabledArrays != 1) {
      for (uint32 a = 1; a < GLDRAW_MAX_VERTEX_ATTRIBS; a++) {
         if (vao.enabledArrays & (1u << a)) {
            ulvo_glDisableVertexAttribArray(a);
         }
      }
      if (!(vao.enabledArrays & 1)) {
         ulvo_glEnableVertexAttribArray(0);
      }
      vao.enabledArrays = 1;
   }
   ulvo_glDrawArrays(GL_POINTS, 0, 1);
   /* The next draw binds its own vertex array and buffers again. */
   glManager.dirty.flags |= SHIM_DIRTY_BUFFERS;
   return true;
}

} // namespace


GLSurface *
GLDraw_ArgumentBuffer(uint32 sid, uint32 byteOffset, uint32 argsBytes)
{
   GLSurface *surface = BufferSurface(sid);
   if (surface == nullptr || byteOffset % 4 != 0 || byteOffset > surface->width ||
       surface->width - byteOffset < argsBytes) {
      return nullptr;
   }
   return surface;
}


uint32
GLDraw_TopologyMode(uint32 topology, Bool domainProgram, Bool geometryProgram)
{
   static constexpr uint32 kModes[] = {
      GL_INVALID_ENUM, GL_TRIANGLES, GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLE_STRIP,
      GL_TRIANGLE_FAN, GL_LINES_ADJACENCY, GL_LINE_STRIP_ADJACENCY, GL_TRIANGLES_ADJACENCY,
      GL_TRIANGLE_STRIP_ADJACENCY,
   };
   /* Patch lists of one to six points read by a geometry program alone. */
   static constexpr uint32 kPatchModes[] = {
      GL_POINTS, GL_LINES, GL_TRIANGLES, GL_LINES_ADJACENCY, GL_PATCHES, GL_TRIANGLES_ADJACENCY,
   };
   if (topology < GLDRAW_TOPOLOGY_FIRST_PATCH_LIST) {
      return kModes[topology];
   }
   if (topology > GLDRAW_TOPOLOGY_LAST_PATCH_LIST) {
      return GL_INVALID_ENUM;
   }
   const uint32 points = topology - (GLDRAW_TOPOLOGY_FIRST_PATCH_LIST - 1);
   if (domainProgram) {
      return GL_PATCHES;
   }
   if (geometryProgram) {
      return points <= 6 ? kPatchModes[points - 1] : GL_PATCHES;
   }
   return GL_POINTS;
}


uint32
GLDraw_IndexType(uint32 format, uint32 *shift)
{
   switch (format) {
   case SVGA3D_R16_UINT:
      *shift = 1;
      return GL_UNSIGNED_SHORT;
   case SVGA3D_R32_UINT:
      *shift = 2;
      return GL_UNSIGNED_INT;
   default:
      *shift = 0;
      return GL_UNSIGNED_BYTE;
   }
}


uint64
GLDraw_IndexByteOffset(uint32 startIndex, uint32 shift, uint32 bindingOffset)
{
   return ((uint64)startIndex << shift) + bindingOffset;
}


int32
GLDraw_IndexedVertexIdAdjust(int32 baseVertex)
{
   const bool includes = glManager.quirks.vertexIdIncludesBaseVertex != 0;
   if (ulvoExt_GL_ARB_shader_draw_parameters.supported && glManager.quirks.baseVertexCorrect) {
      return includes ? 0 : -baseVertex;
   }
   return includes ? baseVertex : 0;
}


void
GLDraw_DestroyHostObjects(void)
{
   GLStreamBuffer_Destroy(&stippleBuffer);
}


void
GLDraw_HostDraw(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                uint32 vertexCount, uint32 startVertex)
{
   if ((int32)startVertex < 0) {
      return;
   }
   glManager.specialDraw = StippleFits(state, vertexCount, startVertex) ? 1 : 0;
   const bool special = glManager.specialDraw != 0;
   Draw(cid, state, dirty, FALSE, 0, (int32)startVertex, vertexCount, GLDRAW_VARIANT_DIRECT,
        { vertexCount, 1, true, (int32)startVertex },
        [&](GLenum mode, uint32 count, uint32, uint32 barriers) {
           if (special && DrawStippledStrip(state, vertexCount, barriers)) {
              return;
           }
           GLTextureView_MemoryBarrier(barriers);
           ulvo_glDrawArrays(mode, (GLint)startVertex, (GLsizei)count);
        });
   glManager.specialDraw = 0;
}


void
GLDraw_HostDrawInstanced(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                         uint32 vertexCountPerInstance, uint32 instanceCount,
                         uint32 startVertex, uint32 startInstance)
{
   if ((int32)startVertex < 0) {
      return;
   }
   glManager.specialDraw = 0;
   const uint32 vertices = AllVertices(vertexCountPerInstance, instanceCount);
   Draw(cid, state, dirty, FALSE, startInstance, (int32)startVertex, vertices,
        GLDRAW_VARIANT_DIRECT,
        { vertexCountPerInstance, instanceCount, true, (int32)startVertex },
        [&](GLenum mode, uint32 count, uint32 instances, uint32 barriers) {
           GLTextureView_MemoryBarrier(barriers);
           if (ulvoExt_GL_ARB_base_instance.supported) {
              ulvo_glDrawArraysInstancedBaseInstance(mode, (GLint)startVertex, (GLsizei)count,
                                                     (GLsizei)instances, startInstance);
           } else {
              ulvo_glDrawArraysInstancedARB(mode, (GLint)startVertex, (GLsizei)count,
                                            (GLsizei)instances);
           }
        });
}


void
GLDraw_HostDrawIndexed(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                       uint32 indexCount, uint32 startIndex, int32 baseVertex)
{
   glManager.specialDraw = 0;
   Draw(cid, state, dirty, TRUE, 0, GLDraw_IndexedVertexIdAdjust(baseVertex), indexCount,
        GLDRAW_VARIANT_DIRECT, IndexedRange(state, indexCount, 1, startIndex, baseVertex),
        [&](GLenum mode, uint32 count, uint32, uint32 barriers) {
           const IndexBinding index = BindIndexBuffer(state, startIndex, &barriers);
           GLTextureView_MemoryBarrier(barriers);
           ulvo_glDrawElementsBaseVertex(mode, (GLsizei)count, index.type,
                                         reinterpret_cast<const void *>(index.offset),
                                         baseVertex);
        });
}


void
GLDraw_HostDrawIndexedInstanced(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                                uint32 indexCountPerInstance, uint32 instanceCount,
                                uint32 startIndex, int32 baseVertex, uint32 startInstance)
{
   glManager.specialDraw = 0;
   const uint32 indices = AllVertices(indexCountPerInstance, instanceCount);
   Draw(cid, state, dirty, TRUE, startInstance, GLDraw_IndexedVertexIdAdjust(baseVertex),
        indices, GLDRAW_VARIANT_DIRECT,
        IndexedRange(state, indexCountPerInstance, instanceCount, startIndex, baseVertex),
        [&](GLenum mode, uint32 count, uint32 instances, uint32 barriers) {
           const IndexBinding index = BindIndexBuffer(state, startIndex, &barriers);
           GLTextureView_MemoryBarrier(barriers);
           const void *offset = reinterpret_cast<const void *>(index.offset);
           if (ulvoExt_GL_ARB_base_instance.supported) {
              ulvo_glDrawElementsInstancedBaseVertexBaseInstance(
                 mode, (GLsizei)count, index.type, offset, (GLsizei)instances, baseVertex,
                 startInstance);
           } else {
              ulvo_glDrawElementsInstancedBaseVertex(mode, (GLsizei)count, index.type, offset,
                                                     (GLsizei)instances, baseVertex);
           }
        });
}


void
GLDraw_HostDrawInstancedIndirect(uint32 cid, ShimContextState *state, ShimDirtyState *dirty,
                                 uint32 argsSid, uint32 byteOffset)
{
   uint32 a[kArraysArgsBytes / 4];
   if (ReadDirectArguments(state, false, argsSid, byteOffset, kArraysArgsBytes, a)) {
      GLDraw_HostDrawInstanced(cid, state, dirty, a[0], a[1], a[2], a[3]);
      return;
   }
   glManager.specialDraw = 0;
   Draw(cid, state, dirty, FALSE, 0, 0, 0, GLDRAW_VARIANT_INDIRECT, {},
        [&](GLenum mode, uint32, uint32, uint32 barriers) {
           DrawIndirect(argsSid, byteOffset, kArraysArgsBytes, true, barriers,
                        [&](const void *args) { ulvo_glDrawArraysIndirect(mode, args); });
        });
}


void
GLDraw_HostDrawIndexedInstancedIndirect(uint32 cid, ShimContextState *state,
                                        ShimDirtyState *dirty, uint32 argsSid,
                                        uint32 byteOffset)
{
   uint32 a[kElementsArgsBytes / 4];
   if (ReadDirectArguments(state, true, argsSid, byteOffset, kElementsArgsBytes, a)) {
      GLDraw_HostDrawIndexedInstanced(cid, state, dirty, a[0], a[1], a[2], (int32)a[3], a[4]);
      return;
   }
   glManager.specialDraw = 0;
   Draw(cid, state, dirty, TRUE, 0, 0, 0, GLDRAW_VARIANT_INDEXED_INDIRECT, {},
        [&](GLenum mode, uint32, uint32, uint32 barriers) {
           const IndexBinding index = BindIndexBuffer(state, 0, &barriers);
           DrawIndirect(argsSid, byteOffset, kElementsArgsBytes,
                        !ulvoExt_GL_ARB_shader_draw_parameters.supported, barriers,
                        [&](const void *args) {
                           ulvo_glDrawElementsIndirect(mode, index.type, args);
                        });
        });
}


void
GLDraw_HostDrawAuto(uint32 cid, ShimContextState *state, ShimDirtyState *dirty)
{
   if (GeometryReadsPatches(state)) {
      GLDraw_HostDraw(cid, state, dirty, GLStreamOutput_AutoVertexCount(state), 0);
      return;
   }
   glManager.specialDraw = 0;
   Draw(cid, state, dirty, FALSE, 0, 0, 0, GLDRAW_VARIANT_DIRECT, {},
        [&](GLenum mode, uint32, uint32, uint32 barriers) {
           GLTextureView_MemoryBarrier(barriers);
           GLContext *context = GLContext_Current();
           if (context != nullptr) {
              GLStreamOutput_DrawAuto(context, state, mode);
           }
        });
}
