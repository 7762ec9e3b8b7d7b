/*
 * test_glViewBinding.cpp --
 *
 *    Views bound for sampling and written by shaders, on llvmpipe: what a
 *    stage's sampler entries resolve to under the targets their shaders
 *    declare, the extra GL views made for other targets, views with
 *    storage of their own written and read back through their surfaces,
 *    the barriers after unordered-access writes, and the small state
 *    operations of the draw path.
 */

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "glTest.h"
#include "glSurfaceImage.h"
#include "GLContext.h"
#include "GLDraw.h"
#include "GLManager.h"
#include "GLManagerUtil.h"
#include "GLTextureView.h"
#include "kvrMemMgr.h"
#include "zarn.h"

namespace {

std::vector<uint8>
Pattern(size_t n, uint32 seed)
{
   std::vector<uint8> bytes(n);
   for (size_t i = 0; i < n; i++) {
      bytes[i] = (uint8)(i * 5 + seed * 17);
   }
   return bytes;
}



} // namespace


class GLViewBindingTest : public GLTest {
protected:
   bool Begin(std::map<std::string, std::string> settings = {})
   {
      if (!StartEGL(settings) || !StartManager()) {
         return false;
      }
      GLContext_Define(0, SHIM_CONTEXT_DX);
      GLRenderer_SetCurrentContext(0, nullptr, &contextDirty);
      resources = std::make_unique<ShimResourceSlot[][SHIM_MAX_SHADER_RESOURCES]>(SHIM_NUM_STAGES);
      block = std::make_unique<GLStageTextureBlock>();
      program = {};
      return true;
   }

   GLSurface *Define(uint32 sid, uint32 format, uint32 kind, uint32 w, uint32 h, uint32 d,
                     uint32 mips, uint32 layers, uint32 bind = 0)
   {
      GLSurface_HostDefine(sid, format, kind, 0, (uint16)bind, 0, mips, 0, 0, 0, w, h, d, layers,
                           0, nullptr);
      return GLSurface_Lookup(sid);
   }
   static GLTextureView *View(uint32 type, uint32 sid, uint32 format, uint32 dimension,
                              uint32 firstMip, uint32 mips, uint32 firstLayer, uint32 layers)
   {
      return GLTextureView_CreateEx(type, sid, format, 0, dimension, firstMip, mips, firstLayer,
                                    layers, 0, 0, 0, 0, 0, 0, 0);
   }
   /* Binds a view at a resource slot of a stage whose shader declares the dimension there. */
   void Bind(uint32 stage, uint32 slot, GLTextureView *view, uint32 dimension)
   {
      resources[stage][slot].view = reinterpret_cast<uint64>(view);
      dims[stage][slot] = (uint8)dimension;
      program.stages[stage].resourceDims = dims[stage];
   }
   void MarkDirty(uint32 stage, uint32 slot)
   {
      glManager.dirty.stages[stage].shaderResourceMask[slot / 64] |= 1ull << (slot % 64);
   }
   void Prepare(uint32 first, uint32 end)
   {
      GLTextureView_PrepareStageTextures(resources.get(), &program, first, end, block.get());
   }
   static uint64 Generation(const GLSurface *s, uint32 mip, uint32 layer)
   {
      return s->trackGeneration[GLSurface_SubresourceIndex(s, mip, layer)];
   }

   /* A linked program of one vertex shader reading the integer uniform at location 4. */
   static GLuint CounterProgram()
   {
      const char *text = "#version 430 core\n"
                         "layout(location = 4) uniform int word;\n"
                         "void main() { gl_Position = vec4(float(word)); }\n";
      const GLuint shader = ulvo_glCreateShader(GL_VERTEX_SHADER);
      ulvo_glShaderSource(shader, 1, &text, nullptr);
      ulvo_glCompileShader(shader);
      const GLuint p = ulvo_glCreateProgram();
      ulvo_glAttachShader(p, shader);
      ulvo_glLinkProgram(p);
      ulvo_glDeleteShader(shader);
      GLint linked = 0;
      ulvo_glGetProgramiv(p, GL_LINK_STATUS, &linked);
      if (!linked) {
         ulvo_glDeleteProgram(p);
         return 0;
      }
      return p;
   }
   /* The value the GL holds for an integer uniform (the loader has no slot for the query). */
   static GLint UniformInt(GLuint p, GLint location)
   {
      auto get = reinterpret_cast<void (*)(GLuint, GLint, GLint *)>(
         ulvo_eglGetProcAddress("glGetUniformiv"));
      GLint value = -1;
      if (get != nullptr) {
         get(p, location, &value);
      }
      return value;
   }

   std::unique_ptr<ShimResourceSlot[][SHIM_MAX_SHADER_RESOURCES]> resources;
   uint8 dims[SHIM_NUM_STAGES][SHIM_MAX_SHADER_RESOURCES] = {};
   GLViewProgram program = {};
   std::unique_ptr<GLStageTextureBlock> block;
   ShimDirtyState contextDirty = {};
};


TEST_F(GLViewBindingTest, EmulatedViewWritesReachTheSurfaceWithTheirGenerations)
{
   ASSERT_TRUE(Begin({ { "ulvo.GL_ARB_texture_storage", "0" } }));
   const uint32 rgba = SVGA3D_R8G8B8A8_UNORM;
   GLSurface *s = Define(1, rgba, GLSURFACE_KIND_2D, 8, 8, 1, 1, 3);
   ASSERT_NE(s, nullptr);
   std::vector<uint8> layers[3];
   for (uint32 l = 0; l < 3; l++) {
      layers[l] = Pattern(8 * 8 * 4, l);
      SDrawImage image = { rgba, 8, 8, 1, 32, 256, layers[l].data() };
      const SurfaceCopyBox all = { 0, 0, 0, 8, 8, 1, 0, 0, 0 };
      const SurfaceImageRef ref = { 1, l, 0 };
      GLSurfaceTexture_Upload(&ref, 1, nullptr, 0, &image, &all);
   }
   /* Layers 1 and 2 in storage of the view's own, taken from the surface. */
   GLTextureView *v = View(GLVIEW_SHADER_RESOURCE, 1, rgba, GLVIEW_DIM_2D, 0, 1, 1, 2);
   ASSERT_NE(v, nullptr);
   ASSERT_NE(v->storage, nullptr);
   GLTextureView_SyncForUse(v, FALSE);

   /* A shader writes layer 1 through the view. */
   const std::vector<uint8> written = Pattern(8 * 8 * 4, 9);
   ulvo_glBindTexture(GL_TEXTURE_2D_ARRAY, v->storage->glName);
   ulvo_glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, 0, 8, 8, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                        written.data());
   GLTextureView_MarkWritten(v, 0);
   for (uint32 l : { 1u, 2u }) {
      const uint32 i = GLSurface_SubresourceIndex(s, 0, l);
      EXPECT_EQ(s->trackOwner[i].owner, v) << l;
      EXPECT_EQ(s->trackOwner[i].state, GLSURFACE_TRACK_VIEW) << l;
      EXPECT_EQ(v->generation[i], 2u) << l;
      EXPECT_EQ(Generation(s, 0, l), 1u) << l;
   }
   /* Written again, the owner's generation moves on from the view's own. */
   GLTextureView_MarkWritten(v, 0);
   EXPECT_EQ(v->generation[GLSurface_SubresourceIndex(s, 0, 1)], 3u);

   /* Reading the surface copies back what the view holds, with its generations. */
   GLSlotWrap<ulvo_glCopyImageSubData> copies;
   EXPECT_EQ(GLTestSerializedImage(1, 1, 0), written);
   const unsigned copied = copies.Calls();
   EXPECT_GE(copied, 1u);
   EXPECT_EQ(Generation(s, 0, 1), 3u);
   EXPECT_EQ(GLTestSerializedImage(1, 2, 0), layers[2]);
   EXPECT_EQ(Generation(s, 0, 2), 3u);
   EXPECT_EQ(GLTestSerializedImage(1, 0, 0), layers[0]);
   EXPECT_EQ(Generation(s, 0, 0), 1u);
   /* Read again: nothing is stale, nothing is copied. */
   EXPECT_EQ(GLTestSerializedImage(1, 1, 0), written);
   EXPECT_EQ(copies.Calls(), copied);

   /* An explicit copy back of one layer copies it alone and gives it the view's generation. */
   GLTextureView_MarkWritten(v, 0);
   GLTextureView_CopyToSurface(v, 0, 2, 1);
   EXPECT_EQ(copies.Calls(), copied + 1);
   EXPECT_EQ(Generation(s, 0, 2), 4u);
   EXPECT_EQ(Generation(s, 0, 1), 3u);
   /* The next read takes back only layer 1, which is still stale. */
   EXPECT_EQ(GLTestSerializedImage(1, 2, 0), layers[2]);
   EXPECT_EQ(copies.Calls(), copied + 2);
   EXPECT_EQ(Generation(s, 0, 1), 4u);
   GLTextureView_Destroy(v);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLViewBindingTest, EntriesResolveUnderTheTargetTheShaderDeclares)
{
   ASSERT_TRUE(Begin());
   const uint32 rgba = SVGA3D_R8G8B8A8_UNORM;
   GLSurface *cube = Define(1, rgba, GLSURFACE_KIND_CUBE, 8, 8, 1, 1, 6);
   GLSurface *volume = Define(2, rgba, GLSURFACE_KIND_VOLUME, 8, 8, 4, 1, 1);
   ASSERT_TRUE(cube != nullptr && volume != nullptr);
   GLTextureView *cubeView = View(GLVIEW_SHADER_RESOURCE, 1, rgba, GLVIEW_DIM_CUBE, 0, 1, 0, 6);
   GLTextureView *volumeView =
      View(GLVIEW_SHADER_RESOURCE, 2, rgba, GLVIEW_DIM_VOLUME, 0, 1, 0, 4);
   ASSERT_TRUE(cubeView != nullptr && volumeView != nullptr);
   ASSERT_TRUE(GLTextureView_IsTrivial(cubeView));

   /* Pixel stage: a cube map read as a cube array, a volume read as 2D. */
   const GLViewSamplerEntry entries[2] = { { 3, 0, 0 }, { 7, 1, 0 } };
   program.stages[SHIM_STAGE_PS].samplers = entries;
   program.stages[SHIM_STAGE_PS].samplerCount = 2;
   Bind(SHIM_STAGE_PS, 3, cubeView, ZARN_DIM_CUBEARRAY);
   Bind(SHIM_STAGE_PS, 7, volumeView, ZARN_DIM_2D);
   MarkDirty(SHIM_STAGE_PS, 3);
   MarkDirty(SHIM_STAGE_PS, 7);

   GLSlotWrap<ulvo_glTextureView> views;
   Prepare(0, glManager.graphicsStageCount);
   EXPECT_EQ(views.Calls(), 1u);
   EXPECT_EQ(block->masks[SHIM_STAGE_PS], 0x3u);
   EXPECT_EQ(block->masks[SHIM_STAGE_VS], 0u);
   const GLStageTexture &c = block->textures[SHIM_STAGE_PS][0];
   EXPECT_EQ(c.target, (uint32)GL_TEXTURE_CUBE_MAP_ARRAY);
   EXPECT_EQ(c.unmatchedTarget, 0u);
   ASSERT_EQ(cubeView->extraCount, 1u);
   EXPECT_EQ(cubeView->extraTargets[0], (uint32)GL_TEXTURE_CUBE_MAP_ARRAY);
   EXPECT_EQ(c.name, cubeView->extraNames[0]);
   EXPECT_NE(c.name, cube->glName);
   EXPECT_EQ(c.setBaseLevel, 0);
   EXPECT_EQ(c.resident, &cube->u.tex.bindlessResident);
   GLint layers = 0;
   ulvo_glBindTexture(GL_TEXTURE_CUBE_MAP_ARRAY, c.name);
   ulvo_glGetTexParameteriv(GL_TEXTURE_CUBE_MAP_ARRAY, GL_TEXTURE_VIEW_NUM_LAYERS, &layers);
   EXPECT_EQ(layers, 6);

   const GLStageTexture &v = block->textures[SHIM_STAGE_PS][1];
   EXPECT_EQ(v.target, (uint32)GL_TEXTURE_3D);
   EXPECT_EQ(v.name, volume->glName);
   EXPECT_EQ(v.unmatchedTarget, (uint32)GL_TEXTURE_2D);
   EXPECT_EQ(volumeView->extraCount, 0u);

   /* The next draw finds the cube-array view again; a clean stage is left alone. */
   const uint32 name = c.name;
   Prepare(0, glManager.graphicsStageCount);
   EXPECT_EQ(views.Calls(), 1u);
   EXPECT_EQ(block->textures[SHIM_STAGE_PS][0].name, name);
   EXPECT_EQ(cubeView->extraCount, 1u);
   glManager.dirty.stages[SHIM_STAGE_PS] = {};
   Prepare(0, glManager.graphicsStageCount);
   EXPECT_EQ(block->masks[SHIM_STAGE_PS], 0u);

   GLTextureView_Destroy(cubeView);
   GLTextureView_Destroy(volumeView);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLViewBindingTest, MultisampledViewsGetOneSingleSampleRecordFor2D)
{
   ASSERT_TRUE(Begin());
   const uint32 rgba = SVGA3D_R8G8B8A8_UNORM;
   GLSurface_HostDefine(1, rgba, GLSURFACE_KIND_2D, 0, 0x28, GLSURFACE_MISC_MULTISAMPLE, 1, 4, 0,
                        0, 8, 8, 1, 1, 0, nullptr);
   GLSurface *s = GLSurface_Lookup(1);
   ASSERT_NE(s, nullptr);
   ASSERT_TRUE(GLSurface_IsMultisampled(s));
   GLTextureView *view = View(GLVIEW_SHADER_RESOURCE, 1, rgba, GLVIEW_DIM_2D, 0, 1, 0, 1);
   ASSERT_NE(view, nullptr);
   EXPECT_EQ(GLTextureView_Target(view), (uint32)GL_TEXTURE_2D_MULTISAMPLE);

   GLTextureView *record = GLTextureView_MultiViewAdd(view, GL_TEXTURE_2D);
   ASSERT_NE(record, nullptr);
   EXPECT_EQ(view->next, record);
   EXPECT_EQ(view->extraDone, 1);
   EXPECT_EQ(record->next, nullptr);
   EXPECT_EQ(record->glName, 0u);
   ASSERT_NE(record->storage, nullptr);
   EXPECT_FALSE(GLSurface_IsMultisampled(record->storage));
   EXPECT_EQ(GLTextureView_Target(record), (uint32)GL_TEXTURE_2D);
   EXPECT_NE(record->generation, view->generation);
   EXPECT_EQ(GLTextureView_MultiViewAdd(view, GL_TEXTURE_2D), record);
   EXPECT_EQ(record->next, nullptr);

   GLViewTexture t;
   GLTextureView *found = nullptr;
   GLTextureView_GetTextureForTarget(view, FALSE, GL_TEXTURE_2D, &t, &found);
   EXPECT_EQ(found, record);
   EXPECT_EQ(t.name, record->storage->glName);
   EXPECT_EQ(t.target, (uint32)GL_TEXTURE_2D);
   EXPECT_EQ(t.setBaseLevel, 0);
   /* Under its own target the view still binds the surface, without a base level. */
   GLTextureView_GetTextureForTarget(view, FALSE, GL_TEXTURE_2D_MULTISAMPLE, &t, &found);
   EXPECT_EQ(found, nullptr);
   EXPECT_EQ(t.name, s->glName);
   EXPECT_EQ(t.setBaseLevel, 0);
   GLTextureView_Destroy(view);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLViewBindingTest, ExtraComputeSamplersFollowTheComputeUnits)
{
   ASSERT_TRUE(Begin());
   const uint32 rgba = SVGA3D_R8G8B8A8_UNORM;
   GLSurface *s = Define(1, rgba, GLSURFACE_KIND_2D, 4, 4, 1, 1, 1);
   ASSERT_NE(s, nullptr);
   GLTextureView *view = View(GLVIEW_SHADER_RESOURCE, 1, rgba, GLVIEW_DIM_2D, 0, 1, 0, 1);
   ASSERT_NE(view, nullptr);
   glManager.textureUnits[GLMANAGER_UNITS_VERTEX] = 32;
   glManager.textureUnits[GLMANAGER_UNITS_COMPUTE] = 16;
   const GLViewSamplerEntry first[1] = { { 0, 0, 0 } };
   const GLViewSamplerEntry extra[2] = { { 5, 2, 0 }, { 9, 3, 0 } };
   GLViewProgramStage &cs = program.stages[5];
   cs.samplers = first;
   cs.samplerCount = 1;
   cs.extra = extra;
   cs.extraCount = 2;
   for (uint32 slot : { 0u, 5u, 9u }) {
      Bind(5, slot, view, ZARN_DIM_2D);
   }
   /* Dirty samplers select the entries as well as dirty resources do (the start marked all). */
   glManager.dirty.stages[5] = {};
   glManager.dirty.stages[5].samplerMask = 0x8;
   MarkDirty(5, 0);
   Prepare(5, 6);
   EXPECT_EQ(block->masks[0], (1ull << 0) | (1ull << 17));
   glManager.dirty.stages[5].samplerMask = 0x4;
   Prepare(5, 6);
   EXPECT_EQ(block->masks[0], (1ull << 0) | (1ull << 16));
   EXPECT_EQ(block->textures[0][16].name, s->glName);
   EXPECT_EQ(block->textures[0][16].target, (uint32)GL_TEXTURE_2D);
   EXPECT_EQ(block->textures[0][16].setBaseLevel, 1);
   EXPECT_EQ(block->textures[0][16].baseLevel, 0u);
   GLTextureView_Destroy(view);
}


TEST_F(GLViewBindingTest, UnorderedWritesMarkTheirMipAndIssueBarriers)
{
   ASSERT_TRUE(Begin());
   const uint32 rgba = SVGA3D_R8G8B8A8_UNORM;
   struct Row {
      uint32 bind;
      uint8 counters;
      uint32 barrier;
      uint32 pending;
   };
   const Row rows[] = {
      { 0, 0, 0x03A0, 0xFFFF },
      { 0, 1, 0x13A0, 0xFFFF },
      { GLSURFACE_BIND_CONSTANT, 0, 0x03A4, 0xFFFF },
      { GLSURFACE_BIND_SHADER_RESOURCE, 0, 0x03A8, 0xFFF7 },
   };
   uint32 sid = 1;
   for (const Row &r : rows) {
      GLSurface *s = Define(sid, rgba, GLSURFACE_KIND_2D, 16, 16, 1, 3, 1, r.bind);
      ASSERT_NE(s, nullptr);
      GLTextureView *uav = View(GLVIEW_UNORDERED, sid, rgba, GLVIEW_DIM_2D, 2, 1, 0, 1);
      ASSERT_NE(uav, nullptr);
      ASSERT_TRUE(GLTextureView_IsTrivial(uav));
      GLTextureView probe = {};
      probe.surface = s;
      GLTextureView_AttachTracking(&probe, s, 0, 1, 0, 1);
      GLTextureView_DetachTracking(&probe, FALSE);

      std::vector<uint32> barriers;
      /*
       * The barrier goes to the GL, which refuses a bit it does not know (the error
       * checked at the end); the bits are recorded, for no pixel tells a barrier
       * that llvmpipe does not need.
       */
      using Barrier = GLSlotWrap<ulvo_glMemoryBarrier>;
      Barrier wrap([&](GLbitfield bits) {
         barriers.push_back(bits);
         Barrier::Real()(bits);
      });
      std::unique_ptr<ShimContextState> state(new ShimContextState{});
      state->uavSpliceIndex = 1;
      /* The list starts at slot 1: entry 0 is slot 1, which the program does not write. */
      state->uaViews[0] = reinterpret_cast<uint64>(uav);
      state->uaViews[3] = reinterpret_cast<uint64>(uav);   /* slot 4 */
      program.atomicCounters = r.counters;

      /* A program that writes no view issues nothing. */
      program.uavMask = 0;
      GLTextureView_EndOperation(state.get(), &program);
      EXPECT_TRUE(barriers.empty());
      EXPECT_EQ(Generation(s, 2, 0), 1u);

      GLContext *context = glContextTable.contexts[0];
      EXPECT_EQ(context->storageWritten, 0);
      program.uavMask = 0x11;
      GLTextureView_EndOperation(state.get(), &program);
      EXPECT_EQ(barriers, std::vector<uint32>{ r.barrier }) << r.bind;
      EXPECT_EQ(s->pendingBarriers, r.pending) << r.bind;
      EXPECT_EQ(context->storageWritten, 1);
      EXPECT_EQ(context->framebufferBarrierPending, 1);
      context->storageWritten = context->framebufferBarrierPending = 0;
      EXPECT_EQ(Generation(s, 2, 0), 2u) << "marked once";
      EXPECT_EQ(Generation(s, 1, 0), 1u);
      EXPECT_EQ(Generation(s, 0, 0), 1u);
      GLTextureView_Destroy(uav);
      sid++;
   }
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLViewBindingTest, DrawStateOperations)
{
   ASSERT_TRUE(Begin());

   /* Stencil: the reference loses its top bit. */
   std::vector<std::vector<uint32>> funcs;
   {
      GLSlotWrap<ulvo_glStencilFuncSeparate> wrap([&](GLenum face, GLenum func, GLint ref,
                                                      GLuint mask) {
         funcs.push_back({ face, func, (uint32)ref, mask });
         GLSlotWrap<ulvo_glStencilFuncSeparate>::Real()(face, func, ref, mask);
      });
      GLTextureView_SetStencilState(GL_BACK, GL_KEEP, GL_INCR, GL_REPLACE, 0x0F, GL_EQUAL,
                                    0x80000005u, 0xF0);
   }
   EXPECT_EQ(funcs, (std::vector<std::vector<uint32>>{ { GL_BACK, GL_EQUAL, 5, 0xF0 } }));
   auto get = [](GLenum what) {
      GLint value = -1;
      ulvo_glGetIntegerv(what, &value);
      return value;
   };
   EXPECT_EQ(get(GL_STENCIL_BACK_FUNC), GL_EQUAL);
   EXPECT_EQ(get(GL_STENCIL_BACK_VALUE_MASK), 0xF0);
   EXPECT_EQ(get(GL_STENCIL_BACK_WRITEMASK), 0x0F);
   EXPECT_EQ(get(GL_STENCIL_BACK_FAIL), GL_KEEP);
   EXPECT_EQ(get(GL_STENCIL_BACK_PASS_DEPTH_FAIL), GL_INCR);
   EXPECT_EQ(get(GL_STENCIL_BACK_PASS_DEPTH_PASS), GL_REPLACE);
   EXPECT_NE(get(GL_STENCIL_FUNC), GL_EQUAL);

   /* A vertex-array record starts zeroed with a GL vertex array of its own. */
   GLVertexArray record;
   memset(&record, 0xFF, sizeof record);
   ASSERT_TRUE(GLVertexArray_Create(&record));
   EXPECT_NE(record.name, 0u);
   EXPECT_EQ(record.enabledArrays, 0u);
   EXPECT_EQ(record.divisors[GLDRAW_MAX_VERTEX_ATTRIBS - 1], 0u);
   ulvo_glBindVertexArray(record.name);
   EXPECT_EQ(get(GL_VERTEX_ARRAY_BINDING), (GLint)record.name);
   ulvo_glBindVertexArray(glStateCache.vertexArray);
   ulvo_glDeleteVertexArrays(1, &record.name);

   /* A counter range starts at the aligned offset below it; the rest goes to the shader. */
   glManager.ssboOffsetAlignment = 256;
   uint32 buffer = GLSurfaceBuffer_CreateName();
   ASSERT_NE(buffer, 0u);
   GLSurfaceBuffer_Store(buffer, GLSTATE_BUFFER_SHADER_STORAGE, 1024, nullptr, GL_DYNAMIC_DRAW);
   std::vector<std::pair<GLint, GLint>> uniforms;
   std::vector<std::vector<int64>> ranges;
   /* A program whose integer uniform at location 4 the counter's first word goes to. */
   const GLuint counterProgram = CounterProgram();
   ASSERT_NE(counterProgram, 0u);
   ulvo_glUseProgram(counterProgram);
   {
      using Uniform = GLSlotWrap<ulvo_glUniform1i>;
      Uniform wrap([&](GLint location, GLint value) {
         uniforms.emplace_back(location, value);
         Uniform::Real()(location, value);
      });
      GLSlotWrap<ulvo_glBindBufferRange> range(
         [&](GLenum target, GLuint index, GLuint name, GLintptr offset, GLsizeiptr bytes) {
            ranges.push_back({ target, index, name, offset, bytes });
            GLSlotWrap<ulvo_glBindBufferRange>::Real()(target, index, name, offset, bytes);
         });
      GLTextureView_BindCounter(4, buffer, 300);
   }
   EXPECT_EQ(uniforms, (std::vector<std::pair<GLint, GLint>>{ { 4, 11 } }));
   EXPECT_EQ(UniformInt(counterProgram, 4), 11);
   ulvo_glUseProgram(0);
   ulvo_glDeleteProgram(counterProgram);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
   EXPECT_EQ(ranges, (std::vector<std::vector<int64>>{
                        { GL_SHADER_STORAGE_BUFFER, 0, buffer, 256, 60 } }));
   EXPECT_EQ(get(GL_SHADER_STORAGE_BUFFER_BINDING), (GLint)buffer);
   EXPECT_EQ(glBufferBindingCache.entries[GLSTATE_BUFFER_SHADER_STORAGE].buffer, buffer);
   GLState_DeleteBuffer(&buffer);

   /* A view of a later mip binds the surface's texture from that level on. */
   GLSurface *s = Define(1, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 16, 16, 1, 4, 1, 0x20);
   ASSERT_NE(s, nullptr);
   GLTextureView *rt =
      View(GLVIEW_RENDER_TARGET, 1, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_2D, 2, 1, 0, 1);
   ASSERT_NE(rt, nullptr);
   GLTextureView_BindUnit(3, rt);
   ulvo_glActiveTexture(GL_TEXTURE3);
   EXPECT_EQ(get(GL_TEXTURE_BINDING_2D), (GLint)s->glName);
   GLint base = -1;
   ulvo_glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, &base);
   EXPECT_EQ(base, 2);
   ulvo_glActiveTexture(GL_TEXTURE0);
   GLTextureView_Destroy(rt);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST(GLViewClearColor, ChannelsConvertByTheViewsClass)
{
   struct Row {
      uint32 format;
      uint8 integerRender;
      float colour[4];
      uint32 type;
      uint32 words[4];   /* bits of floats for GL_FLOAT */
   };
   auto f = [](float v) {
      uint32 w;
      memcpy(&w, &v, sizeof w);
      return w;
   };
   float srgb[3] = { 0.5f, 0.0f, 1.0f };
   GLManagerUtil_LinearToSRGB(srgb);
   const Row rows[] = {
      { SVGA3D_R8G8B8A8_UNORM, 0, { 0.25f, 0.5f, 0.75f, 1 }, GL_FLOAT,
        { f(0.25f), f(0.5f), f(0.75f), f(1) } },
      { SVGA3D_R8G8B8A8_UNORM_SRGB, 0, { 0.5f, 0, 1, 0.5f }, GL_FLOAT,
        { f(srgb[0]), f(srgb[1]), f(srgb[2]), f(0.5f) } },
      { SVGA3D_B8G8R8X8_UNORM_SRGB, 0, { 0.5f, 0, 1, 0.5f }, GL_FLOAT,
        { f(srgb[0]), f(srgb[1]), f(srgb[2]), f(0.5f) } },
      { SVGA3D_A8_UNORM, 0, { 0.1f, 0.2f, 0.3f, 0.9f }, GL_FLOAT,
        { f(0.9f), f(0.2f), f(0.3f), f(0.9f) } },
      { SVGA3D_LUMINANCE8_ALPHA8, 0, { 0.1f, 0.2f, 0.3f, 0.4f }, GL_FLOAT,
        { f(0.4f), f(0.2f), f(0.3f), f(0.4f) } },
      { SVGA3D_R16G16_FLOAT, 0, { -2, 3, 0, 0 }, GL_FLOAT, { f(-2), f(3), 0, 0 } },
      { SVGA3D_R8G8B8A8_UINT, 0, { 300, 2.7f, -1, 255 }, GL_UNSIGNED_INT, { 255, 2, 0, 255 } },
      { SVGA3D_R32_UINT, 0, { 4e9f, 1, 1, 1 }, GL_UNSIGNED_INT, { 4000000000u, 0, 0, 0 } },
      { SVGA3D_R16G16_SINT, 0, { 40000, -40000, 5, 0 }, GL_INT,
        { 32767, (uint32)-32768, 0, 0 } },
      /* A signed-normalised view rendered through its signed-integer twin. */
      { SVGA3D_R8G8B8A8_SINT, 1, { 1, -1, 0.5f, 0 }, GL_INT, { 127, (uint32)-127, 64, 0 } },
      { SVGA3D_R8G8B8A8_SINT, 0, { 1, -1, 0.5f, -300 }, GL_INT,
        { 1, (uint32)-1, 0, (uint32)-128 } },
   };
   for (const Row &r : rows) {
      GLTextureView view = {};
      view.format = r.format;
      view.storageFormat = GLSurface_StorageFormat(r.format, FALSE);
      view.glDesc = g_defaultSurfaceFormatDescTable[r.format];
      view.integerRender = r.integerRender;
      uint32 words[4] = { 0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD };
      EXPECT_EQ(GLTextureView_ConvertClearColor(&view, r.colour, words), r.type) << r.format;
      EXPECT_EQ(std::vector<uint32>(words, words + 4), std::vector<uint32>(r.words, r.words + 4))
         << r.format;
   }
}


/*
 * Views whose storage the GL's image copy refuses to pair with their
 * surface, with the image copy present and hidden: a depth-comparison view
 * of red floats samples the surface's values as depth, a 32-bit depth view
 * of a 16-bit depth surface gives the surface what was drawn through it,
 * a volume of compressed blocks kept as an array samples as the blocks'
 * colours, and the single-sample record of a multisampled surface samples
 * what was drawn into the surface, each after a write through the other
 * side.
 */
TEST_F(GLViewBindingTest, EmulatedStorageCopiesWhateverTheImageCopyTakes)
{
   ASSERT_TRUE(Begin());
   const uint8 imageCopy = ulvoExt_GL_ARB_copy_image.supported;
   ASSERT_TRUE(imageCopy);
   /* The texels of a level as the GL reads them back. */
   auto texels = [](const GLViewTexture &t, GLenum format, GLenum type, size_t count) {
      std::vector<uint32> words(count, 0xDEADBEEFu);
      ulvo_glBindTexture(t.target, t.name);
      ulvo_glGetTexImage(t.target, 0, format, type, words.data());
      return words;
   };
   uint32 sid = 40;
   for (uint8 hidden : { 0, 1 }) {
      SCOPED_TRACE(hidden ? "no image copy" : "image copy");
      ulvoExt_GL_ARB_copy_image.supported = hidden ? 0 : imageCopy;

      /* Red floats k / 16, read by a comparison as depth. */
      ASSERT_NE(Define(sid, SVGA3D_R32_FLOAT, GLSURFACE_KIND_2D, 4, 4, 1, 1, 1,
                       GLSURFACE_BIND_SHADER_RESOURCE), nullptr);
      std::vector<float> reds(16);
      for (uint32 k = 0; k < 16; k++) {
         reds[k] = (float)k / 16.0f;
      }
      const SurfaceCopyBox all = { 0, 0, 0, 4, 4, 1, 0, 0, 0 };
      const SurfaceImageRef red = { sid, 0, 0 };
      SDrawImage image = { SVGA3D_R32_FLOAT, 4, 4, 1, 16, 64,
                           reinterpret_cast<uint8 *>(reds.data()) };
      GLSurfaceTexture_Upload(&red, 1, nullptr, 0, &image, &all);
      GLTextureView *v = View(GLVIEW_SHADER_RESOURCE, sid, SVGA3D_R32_FLOAT, GLVIEW_DIM_2D, 0, 1,
                              0, 1);
      ASSERT_NE(v, nullptr);
      GLViewTexture t;
      GLTextureView_GetTexture(v, TRUE, &t);
      ASSERT_NE(v->depthView, nullptr);
      ASSERT_NE(v->depthView->storage, nullptr);
      GLTextureView_SyncForUse(v, TRUE);
      std::vector<uint32> depth = texels(t, GL_DEPTH_COMPONENT, GL_FLOAT, 16);
      EXPECT_EQ(memcmp(depth.data(), reds.data(), 64), 0);
      /* The guest writes the surface again: the next use samples the new values. */
      std::reverse(reds.begin(), reds.end());
      GLSurfaceTexture_Upload(&red, 1, nullptr, 0, &image, &all);
      GLSurface_MarkWritten(GLSurface_Lookup(sid), 0, 0);
      GLTextureView_SyncForUse(v, TRUE);
      depth = texels(t, GL_DEPTH_COMPONENT, GL_FLOAT, 16);
      EXPECT_EQ(memcmp(depth.data(), reds.data(), 64), 0);
      GLTextureView_Destroy(v);
      sid++;

      /* 0.75 cleared through a 32-bit view reaches the 16-bit surface as 0.75 x 65535. */
      ASSERT_NE(Define(sid, SVGA3D_Z_D16, GLSURFACE_KIND_2D, 4, 4, 1, 1, 1,
                       GLSURFACE_BIND_DEPTH_STENCIL | GLSURFACE_BIND_SHADER_RESOURCE),
                nullptr);
      GLTextureView *d32 = View(GLVIEW_DEPTH_STENCIL, sid, SVGA3D_Z_D32, GLVIEW_DIM_2D, 0, 1, 0,
                                1);
      ASSERT_NE(d32, nullptr);
      ASSERT_NE(d32->storage, nullptr);
      GLTextureView_SyncForUse(d32, FALSE);
      ASSERT_NE(GLFBO_BindView(d32, GL_DRAW_FRAMEBUFFER), nullptr);
      GLState_SetToggle(GLSTATE_DEPTH_WRITES, TRUE);
      GLState_SetToggle(GLSTATE_SCISSOR_TEST, FALSE);
      const GLfloat threeQuarters = 0.75f;
      ulvo_glClearBufferfv(GL_DEPTH, 0, &threeQuarters);
      GLTextureView_MarkWritten(d32, 0);
      const std::vector<uint8> d16 = GLTestSerializedImage(sid);
      ASSERT_EQ(d16.size(), 32u);
      for (uint32 i = 0; i < 16; i++) {
         const uint32 value = d16[2 * i] | d16[2 * i + 1] << 8;
         EXPECT_NEAR(value, 0.75 * 65535.0, 1.0) << i;
      }
      GLTextureView_Destroy(d32);
      sid++;

      /* Slices of one block each: red, then blue, in 5-6-5 with all indices 0. */
      ASSERT_NE(Define(sid, SVGA3D_BC1_UNORM, GLSURFACE_KIND_VOLUME, 4, 4, 2, 1, 1,
                       GLSURFACE_BIND_SHADER_RESOURCE), nullptr);
      ASSERT_TRUE(GLSurface_Lookup(sid)->glFlags & GLSURFACE_VOLUME_AS_ARRAY);
      const uint32 blocks[4] = { 0x0000F800u, 0, 0x0000001Fu, 0 };
      const SurfaceCopyBox slices = { 0, 0, 0, 4, 4, 2, 0, 0, 0 };
      const SurfaceImageRef volume = { sid, 0, 0 };
      SDrawImage compressed = { SVGA3D_BC1_UNORM, 4, 4, 2, 8, 8,
                                reinterpret_cast<uint8 *>(const_cast<uint32 *>(blocks)) };
      GLSurfaceTexture_Upload(&volume, 1, nullptr, 0, &compressed, &slices);
      GLTextureView *vol = View(GLVIEW_SHADER_RESOURCE, sid, SVGA3D_BC1_UNORM, GLVIEW_DIM_VOLUME, 0,
                                1, 0, 1);
      ASSERT_NE(vol, nullptr);
      ASSERT_NE(vol->storage, nullptr);
      GLTextureView_SyncForUse(vol, FALSE);
      GLTextureView_GetTexture(vol, FALSE, &t);
      EXPECT_EQ(t.target, GLenum(GL_TEXTURE_3D));
      std::vector<uint32> want(32, 0xFF0000FFu);
      std::fill(want.begin() + 16, want.end(), 0xFFFF0000u);
      EXPECT_EQ(texels(t, GL_RGBA, GL_UNSIGNED_BYTE, 32), want);
      GLTextureView_Destroy(vol);
      sid++;

      /* (1, 0.6, 0.2, 1) cleared into four samples: bytes 255, 153, 51, 255 in every texel. */
      GLSurface_HostDefine(sid, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 0,
                           GLSURFACE_BIND_RENDER_TARGET | GLSURFACE_BIND_SHADER_RESOURCE,
                           GLSURFACE_MISC_MULTISAMPLE, 1, 4, 0, 0, 4, 4, 1, 1, 0, nullptr);
      GLSurface *ms = GLSurface_Lookup(sid);
      ASSERT_NE(ms, nullptr);
      GLTextureView *drawn =
         GLTextureView_GetInternal(GLVIEW_RENDER_TARGET, ms, 0, 0, FALSE, FALSE);
      ASSERT_NE(drawn, nullptr);
      ASSERT_NE(GLFBO_BindView(drawn, GL_DRAW_FRAMEBUFFER), nullptr);
      GLState_SetColorMasks(glStateCache.colorMasks | 0xFu);
      const GLfloat colour[4] = { 1.0f, 0.6f, 0.2f, 1.0f };
      ulvo_glClearBufferfv(GL_COLOR, 0, colour);
      GLSurface_MarkWritten(ms, 0, 0);
      GLTextureView *sampled = View(GLVIEW_SHADER_RESOURCE, sid, SVGA3D_R8G8B8A8_UNORM,
                                    GLVIEW_DIM_2D, 0, 1, 0, 1);
      ASSERT_NE(sampled, nullptr);
      GLTextureView *record = GLTextureView_MultiViewAdd(sampled, GL_TEXTURE_2D);
      ASSERT_NE(record, nullptr);
      GLTextureView_SyncForUse(record, FALSE);
      GLTextureView *found = nullptr;
      GLTextureView_GetTextureForTarget(sampled, FALSE, GL_TEXTURE_2D, &t, &found);
      ASSERT_EQ(found, record);
      EXPECT_EQ(texels(t, GL_RGBA, GL_UNSIGNED_BYTE, 16), std::vector<uint32>(16, 0xFF3399FFu));
      GLTextureView_Destroy(sampled);
      sid++;
      EXPECT_EQ(ulvo_glGetError(), GLenum(GL_NO_ERROR));
   }
   ulvoExt_GL_ARB_copy_image.supported = imageCopy;
}
