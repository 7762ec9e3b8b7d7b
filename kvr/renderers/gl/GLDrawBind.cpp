/*
 * GLDrawBind.cpp --
 *
 *    The steps of the draw path that feed the program: the vertex input
 *    through the input layout (with the attributes beyond the GL's limit
 *    pulled by the program from buffer textures), the patch lists that a
 *    geometry program reads itself, and the per-stage resources: constant
 *    buffers, image units with their hidden counters, textures with their
 *    samplers. The compute dispatch uses the resource steps for its stage.
 */

#include <algorithm>
#include <cstdio>
#include <cstddef>
#include <cstring>

#include "GLDraw.h"
#include "GLDrawPath.h"
#include "GLManager.h"
#include "GLSampler.h"
#include "GLShaderInt.h"
#include "GLShaderInternal.h"
#include "GLShaderTypesInt.h"
#include "GLState.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "log.h"
#include "svga3dFormat.h"
#include "zarnScan.h"

namespace {

/* An integer uniform of the program made current, skipped when the program has none. */
void
SetNamedUniform(const GLProgram *program, const char *name, int32 value)
{
   // GL reports -1 for a uniform the linked program does not use. glUniform1i writes to the
   // program in use, not to the one named here, so callers must make this program current first.
   const GLint location = ulvo_glGetUniformLocation(program->glName, name);
   if (location != -1) {
      ulvo_glUniform1i(location, value);
   }
}


/* SVGA3dInputElementDesc.inputSlotClass of per-instance data. */
constexpr uint32 kPerInstanceData = 1;
/* An element that feeds no input register. */
constexpr int32 kNoRegister = 255;
/* The divisor of data that every vertex reads in full: one element for all. */
constexpr uint32 kOneElement = 0xFFFFFFFFu;

/* The draw vertex array, made on first use when the manager's start made none. */
GLVertexArray &
DrawVertexArray(void)
{
   GLVertexArray &vao = glManager.vertexArrays[0];
   // The name doubles as the test for creation, so a vertex array that was already made is reused
   // with its mirrored divisors and enabled mask.
   if (vao.name == 0) {
      GLVertexArray_Create(&vao);
   }
   return vao;
}


/* A buffer surface of the id, NULL for none or another kind. */
GLSurface *
BufferSurface(uint32 sid)
{
   GLSurface *s = sid != SHIM_ID_NONE ? GLSurface_Lookup(sid) : nullptr;
   // A surface without a GL name counts as none, so callers need only the one null test before
   // they use glName.
   return s != nullptr && s->kind == GLSURFACE_KIND_BUFFER && s->glName != 0 ? s : nullptr;
}


/* The same for a name formatted with a register number. */
void
SetUniform(const GLProgram *program, const char *format, uint32 n, int32 value)
{
   // Registers stay below 255, so the longest result, "attr_divisor254", takes 16 bytes with its
   // terminator.
   char name[20];
   snprintf(name, sizeof name, format, n);
   SetNamedUniform(program, name, value);
}


/*
 * The buffer texture over a whole buffer surface in a format, made again
 * when the one it has is of another format: for attributes the program
 * pulls and for the indices a patch-reading geometry program fetches.
 */
GLTextureView *
WholeBufferView(GLSurface *surface, uint32 format, uint32 elements)
{
   // The reference aliases the surface's own pointer, so storing to it updates the cache.
   // Comparing the format is enough, because both callers derive the element count from the
   // surface width and the format. A buffer used in turn for pulled attributes and for indices has
   // its view rebuilt at each change.
   GLTextureView *&view = surface->u.buf.completeView;
   if (view != nullptr && view->format != format) {
      GLTextureView_Destroy(view);
      view = nullptr;
   }
   if (view == nullptr) {
      view = GLTextureView_CreateEx(GLVIEW_SHADER_RESOURCE, surface->sid, format, 0,
                                    GLVIEW_DIM_BUFFER, 0, 1, 0, 1, 0, elements, 0, 0, 0, 0, 0);
   }
   return view;
}


/*
 * An element the program pulls itself: its buffer as an R8_UINT buffer
 * texture on the unit after the sampled ones, and the uniforms that say
 * where the element's bytes are.
 */
void
PullElement(const GLProgram *program, const SVGA3dInputElementDesc &e, GLSurface *surface,
            uint32 stride, uint32 offset, uint32 divisor, uint32 limit)
{
   const uint32 reg = (uint32)e.inputRegister;
   // Pulled elements take the units just past the sampled textures, one per register beyond the
   // limit. With highest unit 4, limit 16 and register 17 the unit is 4 + 1 + 17 - 16 = 6.
   // highestTextureUnit must not change between this and the draw's use of the unit.
   const uint32 unit = glManager.highestTextureUnit + 1 + reg - limit;
   glManager.highestPullUnit = std::max(glManager.highestPullUnit, unit);
   // Without a buffer the unit is left alone, but the uniforms below are still written, so the
   // program does not run with values from an earlier draw.
   if (surface != nullptr) {
      GLTextureView *view = WholeBufferView(surface, SVGA3D_R8_UINT, surface->width);
      if (view != nullptr) {
         GLTextureView_BindUnit(unit, view);
      }
   }
   if (program == nullptr) {
      return;
   }
   SetUniform(program, "attr_S%u", reg, (int32)unit);
   SetUniform(program, "attr_stride%u", reg, (int32)stride);
   SetUniform(program, "attr_offset%u", reg, (int32)offset);
   SetUniform(program, "attr_type%u", reg, (int32)GLDraw_GetVertexPullCode(e.format));
   SetUniform(program, "attr_divisor%u", reg, (int32)divisor);
}


/* The bytes of a constant-buffer binding that lie inside its buffer; 0 binds nothing. */
uint32
ConstantBufferBytes(const ShimConstantBufferBinding &b, const GLSurface *surface)
{
   // The offset test comes first because the subtraction below is unsigned and would wrap. A
   // binding of 512 bytes at offset 768 in a buffer of 1024 yields 256.
   if (surface == nullptr || b.offset >= surface->width) {
      return 0;
   }
   return std::min(b.size, surface->width - b.offset);
}


/* The uniform-buffer bindings of a stage, as the program layer numbers its blocks. */
uint32
ConstantBufferBase(uint32 stage, uint32 perStage)
{
   // Graphics stages share one program and so one range of binding points: with 14 blocks per
   // stage, stage 2 starts at 28. Compute runs as its own program and starts at 0.
   return stage == GLPROGRAM_COMPUTE ? 0 : stage * perStage;
}


/* The sampler variables of each stage, "SV0" onwards, as the program layer names them. */
constexpr const char *kSamplerNames[GLPROGRAM_STAGES] = { "SV", "S", "SG", "STC", "STE", "SC" };

/* The program's sampler entries are the view binding's entries. */
static_assert(sizeof(GLProgramSampler) == sizeof(GLViewSamplerEntry) &&
              offsetof(GLProgramSampler, slot) == offsetof(GLViewSamplerEntry, resourceSlot) &&
              offsetof(GLProgramSampler, sampler) == offsetof(GLViewSamplerEntry, samplerSlot) &&
              offsetof(GLProgramSampler, depthCompare) ==
                 offsetof(GLViewSamplerEntry, depthComparison));

/* The textures the texture step binds, resolved by GLDraw_PrepareTextures. */
struct PreparedTextures {
   // Indexed by stage minus firstStage, not by the stage itself.
   GLStageTextureBlock block;
   // Good for one use: the bind step clears it, so textures resolved for one draw are not taken
   // for the next.
   bool ready;
   // With the stage range below, this tells whether the block matches the bind step's request. The
   // pointer is only compared, never followed.
   const GLProgram *program;
   uint32 firstStage;
   uint32 lastStage;
};
PreparedTextures prepared;


/* The last of the stages from first on that one texture block holds. */
uint32
LastBlockStage(uint32 firstStage, uint32 lastStage)
{
   // Both ends are inclusive, hence the 1 taken off the exclusive bounds. Preparing and binding
   // clamp through this same function, so their recorded ranges compare equal.
   return std::min(lastStage,
                   std::min<uint32>(SHIM_NUM_STAGES, firstStage + GLVIEW_BLOCK_STAGES) - 1);
}


bool
HasBit(const uint64 mask[2], uint32 slot)
{
   // Slot 70 is bit 6 of the second word. Slots of 128 and up have no bit and read as unchanged,
   // which also keeps the index inside the array.
   return slot < 128 && ((mask[slot / 64] >> (slot % 64)) & 1) != 0;
}


/* Whether the resource or the sampler of an entry changed. */
bool
EntryDirty(const GLProgramSampler &entry, const ShimStageDirty &dirty)
{
   return HasBit(dirty.shaderResourceMask, entry.slot) ||
          (entry.sampler < SHIM_MAX_SAMPLERS && ((dirty.samplerMask >> entry.sampler) & 1) != 0);
}


/*
 * The sampler object of an entry: the context's sampler of its sampler
 * slot, else an internal point sampler, decoding sRGB when the view is sRGB.
 */
const GLSampler *
EntrySampler(const ShimContextState *state, uint32 stage, const GLProgramSampler &entry,
             const GLTextureView *view)
{
   if (entry.sampler != ZARN_SCAN_NO_SAMPLER) {
      // Handles are pointers carried as integers. A slot out of range gives a null sampler, for
      // which the caller binds sampler object 0, leaving the texture's own sampling state in
      // force.
      const uint64 handle =
         entry.sampler < SHIM_MAX_SAMPLERS ? state->resources[stage][entry.sampler].sampler : 0;
      return reinterpret_cast<const GLSampler *>(handle);
   }
   // A null view takes the raw point sampler.
   const bool srgb = view != nullptr &&
                     ((SVGA3dSurface_GetDesc(view->format)->blockFlags & SVGA3D_BLOCK_SRGB) != 0 ||
                      view->descriptorByte != 0);
   return glInternalSamplers[srgb ? GLSAMPLER_POINT : GLSAMPLER_POINT_RAW];
}


/* A resolved texture on a unit, or nothing on it; dsa binds by unit and name. */
void
BindUnitTexture(uint32 unit, const GLStageTexture *texture, bool dsa)
{
   const uint32 name = texture != nullptr ? texture->name : 0;
   // The direct call leaves the active unit alone; the other path moves it and does not put it
   // back, which the caller makes up for once after its loops.
   if (dsa) {
      ulvo_glBindTextureUnit(unit, name);
   } else {
      ulvo_glActiveTexture(GL_TEXTURE0 + unit);
      ulvo_glBindTexture(texture != nullptr ? texture->target : GL_TEXTURE_2D, name);
   }
   if (texture == nullptr || !texture->setBaseLevel) {
      return;
   }
   // This asks for the extension itself, as dsa also depends on sampler objects and can be false
   // while the direct call exists.
   if (ulvoExt_GL_ARB_direct_state_access.supported) {
      ulvo_glTextureParameteri(name, GL_TEXTURE_BASE_LEVEL, (GLint)texture->baseLevel);
   } else {
      if (dsa) {
         ulvo_glActiveTexture(GL_TEXTURE0 + unit);
      }
      ulvo_glTexParameteri(texture->target, GL_TEXTURE_BASE_LEVEL, (GLint)texture->baseLevel);
   }
}


/*
 * A texture beyond the stage's units: its bindless handle, made resident
 * once per surface, into the stage's sampler variable of the slot.
 */
void
BindHandle(const GLProgram *program, uint32 stage, const GLProgramSampler &entry,
           const GLStageTexture &texture, const GLSampler *sampler)
{
   // A prefix of at most three letters, ten digits and the terminator fit in 14 bytes.
   char name[16];
   snprintf(name, sizeof name, "%s%u", kSamplerNames[stage], (uint32)entry.slot);
   const GLint location = ulvo_glGetUniformLocation(program->glName, name);
   if (location == -1) {
      return;
   }
   // A handle made with a sampler fixes the two together; without one the texture's own sampling
   // state applies.
   const GLuint64 handle = sampler != nullptr
                              ? ulvo_glGetTextureSamplerHandleARB(texture.name, sampler->glName)
                              : ulvo_glGetTextureHandleARB(texture.name);
   if (texture.resident != nullptr && *texture.resident == 0) {
      ulvo_glMakeTextureHandleResidentARB(handle);
      *const_cast<uint8 *>(texture.resident) = 1;
   }
   // This call names its program, so unlike SetNamedUniform it does not depend on which one is in
   // use.
   ulvo_glProgramUniformHandleui64ARB(program->glName, location, handle);
}


/* The first 4 bytes of a hidden counter, through the binding cache without direct access. */
void
WriteCounter(uint32 buffer, uint32 value)
{
   if (ulvoExt_GL_ARB_direct_state_access.supported) {
      ulvo_glNamedBufferSubData(buffer, 0, sizeof value, &value);
   } else {
      GLState_BindBuffer(GLSTATE_BUFFER_ATOMIC_COUNTER, buffer);
      ulvo_glBufferSubData(GL_ATOMIC_COUNTER_BUFFER, 0, sizeof value, &value);
   }
}

} // namespace


// Walks the layout's elements, points each GL attribute at its buffer, and leaves registers past
// the limit to PullElement. Arrays are enabled and disabled after the walk in one pass. The return
// value is FALSE only for a stride above the limit; the enabled mask is then untouched and still
// agrees with GL. It must run before GLDraw_SetupPatchInput, which reads vertexPulling.
Bool
GLDraw_SetupVertexInput(const ShimContextState *state, uint32 startInstance)
{
   GLVertexArray &vao = DrawVertexArray();
   GLState_BindVertexArray(vao.name);
   const ShimElementLayout *layout = state->elementLayout;
   const GLProgram *program = glManager.currentProgram;
   if (program != nullptr && program->glName != 0) {
      GLState_UseProgram(program->glName);
   } else {
      // From here on null stands for no usable program; the attributes are still set up, and only
      // the uniform writes are skipped.
      program = nullptr;
   }
   const uint32 limit = std::min(glManager.maxVertexAttribs, GLDRAW_MAX_VERTEX_ATTRIBS);
   const bool baseInstance = ulvoExt_GL_ARB_base_instance.supported != 0;
   const uint32 count = layout != nullptr ? std::min<uint32>(layout->count, 32) : 0;
   uint32 enabled = 0;
   bool pulled = false;

   for (uint32 i = 0; i < count; i++) {
      const SVGA3dInputElementDesc &e = layout->elements[i];
      if (e.inputRegister < 0 || e.inputRegister >= kNoRegister) {
         continue;
      }
      const uint32 reg = (uint32)e.inputRegister;
      const ShimBufferBinding *binding =
         e.inputSlot < SHIM_MAX_VERTEX_BUFFERS ? &state->vertexBuffers[e.inputSlot] : nullptr;
      GLSurface *surface = binding != nullptr ? BufferSurface(binding->sid) : nullptr;
      // An element with no usable buffer reads from this one, so its attribute still has a source.
      uint32 buffer = GLSurfaceBuffer_ZeroBuffer(0);
      if (surface != nullptr) {
         GLSurface_SyncSubresource(surface, 0, 0);
         buffer = surface->glName;
      }
      const uint32 stride = binding != nullptr ? binding->stride : 0;
      if (stride > glManager.maxVertexAttribStride) {
         // Only the message is limited to once; each such draw is still refused.
         static bool logged;
         if (!logged) {
            logged = true;
            Log_Warning("GLDraw: stride (%u) is larger than the HW limit(%d)!\n", stride,
                        (int)glManager.maxVertexAttribStride);
         }
         return FALSE;
      }
      // The sum is 64 bits wide because two 32-bit offsets can exceed 32 bits.
      uint64 offset = (uint64)(binding != nullptr ? binding->offset : 0) + e.alignedByteOffset;
      const bool perInstance = e.inputSlotClass == kPerInstanceData;
      uint32 divisor = 0;
      if (perInstance) {
         // In GL a divisor of 0 means per-vertex data, so a step rate of 0 cannot be passed on.
         // The largest divisor keeps the instances of a draw on one element instead.
         divisor = e.instanceDataStepRate != 0 ? e.instanceDataStepRate : kOneElement;
      }
      // GL reads a stride of 0 as tightly packed and would step through the buffer. The huge
      // divisor holds the draw on a single element, for per-vertex data as well.
      if (stride == 0) {
         divisor = kOneElement;
      }
      if (!baseInstance && perInstance && e.instanceDataStepRate != 0) {
         offset += (uint64)(startInstance / e.instanceDataStepRate) * stride;
      }

      if (reg >= limit) {
         PullElement(program, e, surface, stride, (uint32)offset, divisor, limit);
         pulled = true;
         continue;
      }
      const GLDrawVertexFormat *format = GLDraw_GetVertexFormat(e.format);
      // A format without a GL type is skipped before its bit is set, so the pass below leaves its
      // array disabled.
      if (format->type == 0) {
         continue;
      }
      // glVertexAttribPointer takes its source from the buffer bound to GL_ARRAY_BUFFER at the
      // time of the call, so the bind has to come first.
      GLState_BindBuffer(GLSTATE_BUFFER_ARRAY, buffer);
      const void *pointer = reinterpret_cast<const void *>((uintptr_t)offset);
      const uint32 inputType = format->inputType[GLDraw_VertexInputMode(layout, e.format)];
      if (inputType == GL_FLOAT) {
         ulvo_glVertexAttribPointer(reg, (GLint)format->size, format->type,
                                    format->normalized ? GL_TRUE : GL_FALSE, (GLsizei)stride,
                                    pointer);
      } else {
         ulvo_glVertexAttribIPointer(reg, (GLint)format->size, format->type, (GLsizei)stride,
                                     pointer);
      }
      if (vao.divisors[reg] != divisor) {
         vao.divisors[reg] = divisor;
         ulvo_glVertexAttribDivisorARB(reg, divisor);
      }
      enabled |= 1u << reg;
   }

   // Only differing bits lead to a GL call: an old mask of 0101 and a new one of 0111 leave 0010,
   // so just attribute 1 is enabled. The test on limit avoids a shift by 32, which C++ leaves
   // undefined.
   uint32 changed = (enabled ^ vao.enabledArrays) & (limit < 32 ? (1u << limit) - 1 : ~0u);
   while (changed != 0) {
      const uint32 reg = (uint32)__builtin_ctz(changed);
      changed &= changed - 1;
      if ((enabled >> reg) & 1) {
         ulvo_glEnableVertexAttribArray(reg);
      } else {
         ulvo_glDisableVertexAttribArray(reg);
      }
   }
   vao.enabledArrays = enabled;

   glManager.vertexPulling = pulled;
   if (pulled) {
      // Pulled per-instance data needs the first instance. The extension offers it to shaders as a
      // built-in, so the uniform is written only where that is missing.
      if (program != nullptr && !ulvoExt_GL_ARB_shader_draw_parameters.supported) {
         const GLint location = ulvo_glGetUniformLocation(program->glName, "baseInstance");
         if (location != -1) {
            ulvo_glUniform1i(location, (GLint)startInstance);
         }
      }
      static bool logged;
      if (!logged) {
         logged = true;
         Log_Warning("GLDraw: Shader has %d attributes, supported %d attributes!\n", (int)count,
                     (int)limit);
      }
   }
   return TRUE;
}


void
GLDraw_SetupPatchInput(const ShimContextState *state, Bool indexed, uint32 vertexCount)
{
   // Pulled attributes and the index texture below both start at the unit after the sampled
   // textures, so the two cannot be used in one draw. The return leaves the patch buffer, units
   // and uniforms as they were.
   if (glManager.vertexPulling) {
      Log_Warning("GLDraw: More than %d vertex attributes can't be handled with patch "
                  "primitives in geometry shader.", (int)glManager.maxVertexAttribs);
      return;
   }
   static bool logged;
   if (!logged) {
      logged = true;
      Log_Info("GLDraw: Patch primitives are used in geometry shader.\n");
   }
   const GLProgram *program = glManager.currentProgram;
   if (program != nullptr && program->glName == 0) {
      program = nullptr;
   }
   const GLShaderZarnShader *vs =
      program != nullptr ? program->key.head.shaders[ZARN_PROGRAM_VERTEX] : nullptr;
   const uint32 outputs = vs != nullptr ? vs->info.outputRegisters : 0;
   // Any real count asks for at least 0x100000: 1000 vertices with 8 output registers come to 8000
   // and are raised to 1048576, while 300000 vertices give 2400000. The product is formed in 64
   // bits and capped below, so it cannot wrap to a small size.
   const uint64 wanted = vertexCount == 0 ? 1024u
                                          : std::max<uint64>((uint64)vertexCount * outputs,
                                                             0x100000u);
   GLManagerRecreatePatchBufferAndView((uint32)std::min<uint64>(wanted, UINT32_MAX));

   // Takes the first unit past the bound images, so the image step has to come first. With no
   // image bound the highest unit reads 0 and this is unit 1.
   const uint32 imageUnit = glManager.highestImageUnit + 1;
   if (glManager.patchView != 0) {
      ulvo_glBindImageTexture(imageUnit, glManager.patchView, 0, GL_FALSE, 0, GL_READ_WRITE,
                              GL_RGBA32F);
   }
   const uint32 textureUnit = glManager.highestTextureUnit + 1;
   GLSurface *indices = indexed ? BufferSurface(state->indexBuffer.sid) : nullptr;
   if (indices != nullptr) {
      const uint32 format = state->indexBufferFormat;
      // Turns bytes into an index count: a 4096-byte buffer holds 1024 indices of 32 bits or 2048
      // of 16 bits.
      const uint32 shift = format == SVGA3D_R32_UINT ? 2 : format == SVGA3D_R16_UINT ? 1 : 0;
      GLTextureView *view = WholeBufferView(indices, format, indices->width >> shift);
      if (view != nullptr) {
         GLTextureView_BindUnit(textureUnit, view);
      }
   }
   if (program == nullptr) {
      return;
   }
   /* The first pass of a routed patch list stores into the same image. */
   const GLProgram *capture = program->key.head.patchMode == GLSHADER_PATCH_ROUTED ?
                                 GLShader_GetPatchCaptureProgram(program) : nullptr;
   if (capture != nullptr) {
      GLState_UseProgram(capture->glName);
      SetNamedUniform(capture, "outputImg", (int32)imageUnit);
   }
   // The capture pass may have made its own program current, and SetNamedUniform writes to the
   // current one, so the drawing program is selected again before its uniforms.
   GLState_UseProgram(program->glName);
   SetNamedUniform(program, "inputImg", (int32)imageUnit);
   SetNamedUniform(program, "outputImg", (int32)imageUnit);
   // This follows the surface found, not the indexed argument: an indexed draw without a usable
   // index buffer reports 0.
   SetNamedUniform(program, "indexedDraw", indices != nullptr);
   SetNamedUniform(program, "indexBuffer", (int32)textureUnit);
}


// Binds the changed slots of the stages first, then refreshes the buffer sizes that the current
// program keeps in uniforms. Both stage bounds are inclusive.
void
GLDraw_BindConstantBuffers(const ShimContextState *state, uint32 firstStage, uint32 lastStage,
                           Bool refreshSizes)
{
   lastStage = std::min<uint32>(lastStage, SHIM_NUM_STAGES - 1);
   bool bound = false;
   if (glManager.dirty.flags & SHIM_DIRTY_CONSTANT_BUFFERS) {
      const uint32 perStage =
         std::min<uint32>(glManager.maxVertexUniformBlocks, SHIM_MAX_CONSTANT_BUFFERS);
      for (uint32 stage = firstStage; stage <= lastStage; stage++) {
         uint32 mask = glManager.dirty.stages[stage].constantBufferMask;
         // Slots from perStage up are dropped, since their index would fall into the next stage's
         // range.
         mask &= perStage < 32 ? (1u << perStage) - 1 : ~0u;
         while (mask != 0) {
            const uint32 slot = (uint32)__builtin_ctz(mask);
            mask &= mask - 1;
            const ShimConstantBufferBinding &b = state->constantBuffers[stage][slot];
            const GLSurface *surface = BufferSurface(b.sid);
            const uint32 bytes = ConstantBufferBytes(b, surface);
            const uint32 index = ConstantBufferBase(stage, perStage) + slot;
            // When no bytes lie inside the buffer the point is cleared, so the program does not go
            // on reading an earlier binding.
            const uint32 buffer = bytes != 0 ? surface->glName : 0;
            if (bytes != 0) {
               ulvo_glBindBufferRange(GL_UNIFORM_BUFFER, index, buffer, b.offset, bytes);
            } else {
               ulvo_glBindBufferBase(GL_UNIFORM_BUFFER, index, 0);
            }
            // Indexed binds also replace the general GL_UNIFORM_BUFFER binding. Without this the
            // cache could skip a later bind that is in fact needed.
            glBufferBindingCache.entries[GLSTATE_BUFFER_UNIFORM].buffer = buffer;
            bound = true;
         }
      }
   }
   GLProgram *program = glManager.currentProgram;
   // A new program has its own uniforms even when no buffer changed; refreshSizes lets the caller
   // ask for them in that case.
   if ((!bound && !refreshSizes) || program == nullptr || program->glName == 0) {
      return;
   }
   for (uint32 i = 0; i < program->counterCount; i++) {
      GLProgramCounterUniform &u = program->counters[i];
      if (u.stage < firstStage || u.stage > lastStage || u.slot >= SHIM_MAX_CONSTANT_BUFFERS) {
         continue;
      }
      const ShimConstantBufferBinding &b = state->constantBuffers[u.stage][u.slot];
      // The size is passed in whole 16-byte units: 256 bytes give 16, and 40 bytes give 2.
      const uint32 value = ConstantBufferBytes(b, BufferSurface(b.sid)) >> 4;
      // Uniform values stay with their program, so the last value kept beside the location is
      // enough to skip repeats. The program is made current only when something has to be written.
      if (value != u.last) {
         u.last = value;
         GLState_UseProgram(program->glName);
         ulvo_glUniform1ui(u.location, value);
      }
   }
}


// Fills a view of the program without copying its sampler lists: the pointers lead into the
// program's own arrays, so the result must not outlive it. The casts rest on the layout assertion
// above. A null program gives an empty result.
void
GLDraw_GetViewProgram(const GLProgram *program, GLViewProgram *out)
{
   *out = {};
   if (program == nullptr) {
      return;
   }
   for (uint32 stage = 0; stage < GLPROGRAM_STAGES; stage++) {
      const GLShaderZarnShader *shader = program->key.head.shaders[stage];
      if (shader == nullptr) {
         continue;
      }
      const GLProgramStage &ps = program->stages[stage];
      GLViewProgramStage &vs = out->stages[stage];
      vs.resourceDims = shader->info.resourceDims;
      vs.samplers = reinterpret_cast<const GLViewSamplerEntry *>(ps.samplers);
      // A count without an array would make a reader follow null, so it is forced to 0.
      vs.samplerCount = ps.samplers != nullptr ? ps.boundCount : 0;
      vs.extra = reinterpret_cast<const GLViewSamplerEntry *>(ps.overflow);
      vs.extraCount = ps.overflow != nullptr ? ps.overflowCount : 0;
      // View declarations are merged over the stages, as image units are shared by the whole
      // program.
      out->uavMask |= shader->info.declaredViews;
      out->atomicCounters |= shader->scan.counterViews != 0;
   }
}


void
GLDraw_PrepareTextures(const ShimContextState *state, uint32 firstStage, uint32 lastStage)
{
   GLViewProgram program;
   GLDraw_GetViewProgram(glManager.currentProgram, &program);
   lastStage = LastBlockStage(firstStage, lastStage);
   // This call takes an exclusive end, while the range recorded below stays inclusive.
   GLTextureView_PrepareStageTextures(state->resources, &program, firstStage, lastStage + 1,
                                      &prepared.block);
   prepared.ready = true;
   prepared.program = glManager.currentProgram;
   prepared.firstStage = firstStage;
   prepared.lastStage = lastStage;
}


void
GLDraw_BindTexturesAndSamplers(const ShimContextState *state, uint32 firstStage,
                               uint32 lastStage)
{
   const GLProgram *program = glManager.currentProgram;
   if (program == nullptr || program->glName == 0) {
      // A block prepared earlier is dropped here too, so it cannot be matched by a later call.
      prepared.ready = false;
      return;
   }
   lastStage = LastBlockStage(firstStage, lastStage);
   // Preparing ahead is optional: a block for another program or stage range, or none at all, is
   // resolved now.
   if (!prepared.ready || prepared.program != program || prepared.firstStage != firstStage ||
       prepared.lastStage != lastStage) {
      GLDraw_PrepareTextures(state, firstStage, lastStage);
   }
   prepared.ready = false;
   const bool dsa = ulvoExt_GL_ARB_direct_state_access.supported &&
                    ulvoExt_GL_ARB_sampler_objects.supported;
   const bool samplers = ulvoExt_GL_ARB_sampler_objects.supported != 0;
   bool activeMoved = false;
   for (uint32 stage = firstStage; stage <= lastStage; stage++) {
      const GLProgramStage &ps = program->stages[stage];
      if (program->key.head.shaders[stage] == nullptr || ps.samplers == nullptr) {
         continue;
      }
      const ShimStageDirty &dirty = glManager.dirty.stages[stage];
      const uint64 mask = prepared.block.masks[stage - firstStage];
      const GLStageTexture *textures = prepared.block.textures[stage - firstStage];
      for (uint32 i = 0; i < ps.boundCount && i < GLVIEW_STAGE_ENTRIES; i++) {
         const GLProgramSampler &entry = ps.samplers[i];
         // An entry whose resource and sampler are both unchanged keeps what its unit already
         // holds.
         if (!EntryDirty(entry, dirty)) {
            continue;
         }
         // Units follow the entry's place in the list, not its resource slot: with firstUnit 16
         // the third entry is on unit 18, whichever slot it reads.
         const uint32 unit = ps.firstUnit + i;
         glManager.highestTextureUnit = std::max(glManager.highestTextureUnit, unit);
         // A clear mask bit means that nothing was resolved for the entry, and its unit is emptied
         // rather than left with an old texture.
         const GLStageTexture *texture = ((mask >> i) & 1) ? &textures[i] : nullptr;
         BindUnitTexture(unit, texture, dsa);
         activeMoved = activeMoved || !dsa || !ulvoExt_GL_ARB_direct_state_access.supported;
         if (!samplers) {
            continue;
         }
         const auto *view = reinterpret_cast<const GLTextureView *>(
            entry.slot < SHIM_MAX_SHADER_RESOURCES ? state->resources[stage][entry.slot].view : 0);
         const GLSampler *sampler = EntrySampler(state, stage, entry, view);
         ulvo_glBindSampler(unit, sampler != nullptr ? sampler->glName : 0);
         // Some pairings need sampler settings on the texture itself. The copy works through the
         // active unit, so that has to be reset afterwards.
         if (texture != nullptr && view != nullptr &&
             GLSampler_NeedsTextureState(view, texture->target, sampler)) {
            GLSampler_CopyToTexture(sampler, texture->target, unit);
            activeMoved = true;
         }
      }
      const uint32 units = glManager.textureUnits[stage];
      for (uint32 j = 0; ps.overflow != nullptr && j < ps.overflowCount; j++) {
         const GLProgramSampler &entry = ps.overflow[j];
         // Entries beyond the units follow the stage's unit count in the same block: with 16 units
         // the fourth overflow entry is bit 19.
         const uint32 bit = units + j;
         if (bit >= GLVIEW_STAGE_ENTRIES || !EntryDirty(entry, dirty) || ((mask >> bit) & 1) == 0) {
            continue;
         }
         const auto *view = reinterpret_cast<const GLTextureView *>(
            entry.slot < SHIM_MAX_SHADER_RESOURCES ? state->resources[stage][entry.slot].view : 0);
         // An entry without a sampler passes null, so its handle uses the texture's own state; the
         // internal point samplers serve only entries bound to units.
         const GLSampler *sampler =
            entry.sampler != ZARN_SCAN_NO_SAMPLER ? EntrySampler(state, stage, entry, view)
                                                  : nullptr;
         BindHandle(program, stage, entry, textures[bit], sampler);
      }
   }
   // Brings GL back to unit 0 once, instead of after each bind, for later code that binds without
   // choosing a unit.
   if (activeMoved) {
      ulvo_glActiveTexture(GL_TEXTURE0);
   }
   // Starts the image count over for GLDraw_BindImageUnits, which only raises it. Textures
   // therefore have to be bound before images, or the patch image would land on a unit already
   // taken.
   glManager.highestImageUnit = 0;
}


// Binds each view in the mask to the unit of its slot, with its counter on the same index. FALSE
// means that a view had no texture or lacked a needed counter buffer; lower slots are already
// bound by then, so the caller must not assume that nothing changed.
Bool
GLDraw_BindImageUnits(uint64 viewMask, uint64 counterMask, uint32 startSlot, const uint64 *views)
{
   /* The program declares image U<slot> on unit <slot>; lower slots come first. */
   uint64 pending = viewMask;
   while (pending != 0) {
      const uint32 slot = (uint32)__builtin_ctzll(pending);
      pending &= pending - 1;
      const uint32 unit = slot;
      auto *view = const_cast<GLTextureView *>(GLShaderUAViewAt(views, startSlot, slot));
      if (view == nullptr) {
         continue;
      }
      glManager.highestImageUnit = std::max(glManager.highestImageUnit, unit);
      GLTextureView_SyncForUse(view, FALSE);
      GLViewTexture texture;
      GLTextureView_GetTexture(view, FALSE, &texture);
      if (texture.name == 0) {
         return FALSE;
      }
      if ((counterMask >> slot) & 1) {
         if (view->counterBuffer == 0) {
            return FALSE;
         }
         // counterOffset holds a start value still to be written, and 0xFFFFFFFF means there is
         // none. It is cleared after the write, so later binds keep the count that shaders have
         // reached.
         if (view->counterOffset != 0xFFFFFFFFu) {
            WriteCounter(view->counterBuffer, view->counterOffset);
            view->counterOffset = 0xFFFFFFFFu;
         }
         ulvo_glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, unit, view->counterBuffer);
         glBufferBindingCache.entries[GLSTATE_BUFFER_ATOMIC_COUNTER].buffer = view->counterBuffer;
      }
      // A view with its own texture or storage is addressed from level 0 and layer 0. Otherwise
      // the surface's texture is bound, and the view's first mip and layer select the part:
      // firstLayer 3 with layerCount 1 binds layer 3 alone.
      const bool own = view->glName != 0 || view->storage != nullptr;
      const uint32 level = own ? 0 : view->firstMip;
      const uint32 layer = own ? 0 : view->firstLayer;
      const bool layered = layer == 0 && view->layerCount != 1;
      const bool buffer = view->dimension == GLVIEW_DIM_BUFFER ||
                          view->dimension == GLVIEW_DIM_EXBUFFER;
      // A typed buffer view with a raw format is bound in that one; other views use the internal
      // format of their GL description.
      const uint32 format = buffer && view->format != SVGA3D_BUFFER &&
                                  view->format != SVGA3D_R32_TYPELESS && view->rawFormat != 0
                               ? view->rawFormat
                               : view->glDesc.glInternalFormat;
      ulvo_glBindImageTexture(unit, texture.name, (GLint)level, layered ? GL_TRUE : GL_FALSE,
                              (GLint)layer, GL_READ_WRITE, format);
   }
   return TRUE;
}
