/*
 * The draw host operations: the GL mode of every topology, the index
 * types and where an indexed draw starts, and the vertex-id adjustment
 * of an indexed draw's base vertex; then draws on llvmpipe (GLX, core
 * profile) through the operations themselves, with shim state as the
 * shim fills it, read back or counted through the loader's slots.
 */

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "glDrawCalls.h"
#include "glPixelSource.h"
#include "glShaderLinkTest.h"
#include "glShimStateFixture.h"
#include "glSlotWrap.h"
#include "GLContext.h"
#include "GLDraw.h"
#include "GLDrawPath.h"
#include "GLManager.h"
#include "GLQuery.h"
#include "GLRenderer.h"
#include "GLSampler.h"
#include "GLStreamOutput.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "stateRef.h"
#include "svga3dFormat.h"
#include "svga3dRenderStates.h"
#include "ulvo.h"

namespace {

TEST(GLDrawHostModes, EveryTopologyHasItsMode)
{
   struct Row {
      uint32 topology;
      bool domain, geometry;
      uint32 mode;
   };
   const Row rows[] = {
      { 0, false, false, GL_INVALID_ENUM },
      { 1, false, false, GL_TRIANGLES },
      { 2, false, false, GL_POINTS },
      { 3, false, false, GL_LINES },
      { 4, false, false, GL_LINE_STRIP },
      { 5, false, false, GL_TRIANGLE_STRIP },
      { 6, false, false, GL_TRIANGLE_FAN },
      { 7, false, false, GL_LINES_ADJACENCY },
      { 8, false, false, GL_LINE_STRIP_ADJACENCY },
      { 9, false, false, GL_TRIANGLES_ADJACENCY },
      { 10, true, true, GL_TRIANGLE_STRIP_ADJACENCY },
      /* Patch lists of 1 to 32 points. */
      { 11, true, false, GL_PATCHES },
      { 42, true, true, GL_PATCHES },
      { 11, false, true, GL_POINTS },
      { 12, false, true, GL_LINES },
      { 13, false, true, GL_TRIANGLES },
      { 14, false, true, GL_LINES_ADJACENCY },
      { 15, false, true, GL_PATCHES },
      { 16, false, true, GL_TRIANGLES_ADJACENCY },
      { 17, false, true, GL_PATCHES },
      { 42, false, true, GL_PATCHES },
      { 13, false, false, GL_POINTS },
      { 42, false, false, GL_POINTS },
      /* Beyond the last patch list. */
      { 43, true, true, GL_INVALID_ENUM },
      { 0xFFFFFFFF, false, false, GL_INVALID_ENUM },
   };
   for (const Row &r : rows) {
      EXPECT_EQ(GLDraw_TopologyMode(r.topology, r.domain, r.geometry), r.mode)
         << r.topology << " domain " << r.domain << " geometry " << r.geometry;
   }
}


TEST(GLDrawHostModes, IndexedDrawsStartWhereTheirFormatSays)
{
   struct Row {
      uint32 format;
      uint32 type, shift;
      uint32 start, bindingOffset;
      uint64 offset;
   };
   const Row rows[] = {
      { SVGA3D_R16_UINT, GL_UNSIGNED_SHORT, 1, 5, 8, 18 },
      { SVGA3D_R32_UINT, GL_UNSIGNED_INT, 2, 5, 0, 20 },
      { SVGA3D_R8_UINT, GL_UNSIGNED_BYTE, 0, 5, 0, 5 },
      { SVGA3D_FORMAT_INVALID, GL_UNSIGNED_BYTE, 0, 1234, 0, 1234 },
      { SVGA3D_R8_UINT, GL_UNSIGNED_BYTE, 0, 7, 3, 10 },
      /* No wrap past 4 GiB. */
      { SVGA3D_R32_UINT, GL_UNSIGNED_INT, 2, 0xFFFFFFFF, 0xFFFFFFFF,
        (0xFFFFFFFFull << 2) + 0xFFFFFFFFull },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.format);
      uint32 shift = 99;
      EXPECT_EQ(GLDraw_IndexType(r.format, &shift), r.type);
      EXPECT_EQ(shift, r.shift);
      EXPECT_EQ(GLDraw_IndexByteOffset(r.start, shift, r.bindingOffset), r.offset);
   }
}


TEST(GLDrawHostModes, BaseVertexAdjustsTheVertexIdAsTheGLCountsIt)
{
   const GLQuirkInfo savedQuirks = glManager.quirks;
   const uint8 savedParameters = ulvoExt_GL_ARB_shader_draw_parameters.supported;
   struct Row {
      uint8 drawParameters, baseVertexCorrect, includes;
      int32 adjust;
   };
   const Row rows[] = {
      { 1, 1, 1, 0 },
      { 1, 1, 0, -7 },
      { 1, 0, 1, 7 },
      { 1, 0, 0, 0 },
      { 0, 1, 1, 7 },
      { 0, 1, 0, 0 },
   };
   for (const Row &r : rows) {
      ulvoExt_GL_ARB_shader_draw_parameters.supported = r.drawParameters;
      glManager.quirks.baseVertexCorrect = r.baseVertexCorrect;
      glManager.quirks.vertexIdIncludesBaseVertex = r.includes;
      EXPECT_EQ(GLDraw_IndexedVertexIdAdjust(7), r.adjust)
         << int(r.drawParameters) << int(r.baseVertexCorrect) << int(r.includes);
   }
   glManager.quirks = savedQuirks;
   ulvoExt_GL_ARB_shader_draw_parameters.supported = savedParameters;
}


constexpr uint32 kCid = 1;
constexpr uint32 kTargetSid = 10;
constexpr uint32 kVertexSid = 11;
constexpr uint32 kIndexSid = 12;
constexpr uint32 kSize = 8;
constexpr uint8 kCullNone = 1;
constexpr uint8 kFillSolid = 3;

const char kVS[] = "VERT\nDCL IN[0]\nDCL OUT[0], POSITION\n0: MOV OUT[0], IN[0]\n1: END\n";
const char kPS[] = "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {0.25, 0.5, 0.75, 1}\n"
                   "0: MOV OUT[0], IMM[0]\n1: END\n";

/* One element of the layout at register 0, from vertex buffer 0. */
ShimElementLayout
Layout(uint32 format)
{
   ShimElementLayout layout = {};
   layout.elements[0] = { 0, 0, format, 0, 0, 0 };
   layout.slotMask = 1;
   layout.count = 1;
   layout.valid = 1;
   return layout;
}


/*
 * A DX context drawing with a pass-through vertex program and a pixel
 * program of one colour into an 8 x 8 RGBA target, from a vertex buffer
 * of float4 positions as a triangle strip over the whole target.
 */
class DrawHostTest : public GLTest {
protected:
   ShimStateFixture shim;
   std::vector<std::unique_ptr<Shader>> shaders;
   ShimElementLayout layout = Layout(SVGA3D_R32G32B32A32_FLOAT);
   GLTextureView *target = nullptr;

   void SetUp() override
   {
      GLTest::SetUp();
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
      ASSERT_TRUE(StartGLX({ { "kvr.gl.allowCompatProfile", "FALSE" } }));
      ASSERT_TRUE(StartManager());
      ASSERT_FALSE(glManager.compatProfile);
      GLContext_Define(kCid, SHIM_CONTEXT_DX);

      Define(1, kVS);
      Define(2, kPS);
      shim.BindShader(SHIM_STAGE_VS, 1);
      shim.BindShader(SHIM_STAGE_PS, 2);
      GLSurface_HostDefine(kTargetSid, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 0, 0x28, 0, 1,
                           0, 0, 0, kSize, kSize, 1, 1, 0, nullptr);
      target = GLTextureView_CreateEx(GLVIEW_RENDER_TARGET, kTargetSid, SVGA3D_R8G8B8A8_UNORM, 0,
                                      GLVIEW_DIM_2D, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0);
      ASSERT_NE(target, nullptr);
      shim.state.renderTargetViews[0] = reinterpret_cast<uint64>(target);
      shim.state.viewports[0] = { 0, 0, float(kSize), float(kSize), 0, 1 };
      /* The rasterizer state a guest binds: solid, no culling, depth clipped. */
      shim.state.renderState.fillMode = kFillSolid;
      shim.state.renderState.cullMode = kCullNone;
      shim.state.renderState.depthClipEnable = 1;
      const std::vector<float> strip = { -1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1 };
      VertexBuffer(strip, 16);
      shim.state.elementLayout = &layout;
      shim.SetTopology(SVGA3D_PRIMITIVE_TRIANGLESTRIP);
   }

   void TearDown() override
   {
      ReleaseShaders(shaders);
      if (target != nullptr) {
         GLTextureView_Destroy(target);
      }
      GLTest::TearDown();
   }

   void Define(uint32 id, const char *text) { Define(id, Parse(text)); }

   void Define(uint32 id, const Words &words)
   {
      shaders.push_back(std::make_unique<Shader>(words));
      glManager.shaderTable[id + 1] = &shaders.back()->rec;
   }

   /* Vertex buffer 0 holding floats, bound with stride at offset 0. */
   void VertexBuffer(const std::vector<float> &floats, uint32 stride, uint32 bytes = 0)
   {
      const uint32 size = bytes != 0 ? bytes : uint32(floats.size() * sizeof(float));
      GLSurface_HostDefine(kVertexSid, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0,
                           GLSURFACE_BIND_VERTEX_BUFFER, 0, 1, 0, 0, 0, size, 1, 1, 1, 0,
                           nullptr);
      GLSurface *buffer = GLSurface_Lookup(kVertexSid);
      ASSERT_NE(buffer, nullptr);
      ASSERT_TRUE(GLSurfaceBuffer_Write(buffer, 0, std::min<uint64>(size, floats.size() * 4),
                                        floats.data()));
      shim.state.vertexBuffers[0] = { kVertexSid, stride, 0, 0 };
      shim.dirty.flags |= SHIM_DIRTY_BUFFERS;
      shim.dirty.vertexBufferCount = 1;
   }

   /* A 4 x 4 texture surface of a 32-bit format, every texel the same. */
   static void Texture(uint32 sid, uint32 format, uint32 texel)
   {
      GLSurface_HostDefine(sid, format, GLSURFACE_KIND_2D, 0, GLSURFACE_BIND_SHADER_RESOURCE, 0,
                           1, 0, 0, 0, 4, 4, 1, 1, 0, nullptr);
      std::vector<uint32> texels(16, texel);
      SurfaceImageRef ref = { sid, 0, 0 };
      SDrawImage image = { format, 4, 4, 1, 16, 64, reinterpret_cast<uint8 *>(texels.data()) };
      SurfaceCopyBox box = { 0, 0, 0, 4, 4, 1, 0, 0, 0 };
      GLSurfaceTexture_Upload(&ref, 1, nullptr, 0, &image, &box);
   }

   std::vector<uint32> Texels()
   {
      std::vector<uint32> texels(kSize * kSize);
      SurfaceImageRef ref = { kTargetSid, 0, 0 };
      EXPECT_TRUE(GLSurfaceTextureReadImage(&ref, reinterpret_cast<uint8 *>(texels.data()),
                                            kSize * 4, kSize * kSize * 4, kSize * kSize * 4,
                                            nullptr));
      return texels;
   }
};


/* The values the GL holds for the first vectors of a vec3 array uniform of a program. */
std::vector<float>
UniformFloats(GLuint program, const char *name, uint32 count)
{
   auto get = reinterpret_cast<void (*)(GLuint, GLint, GLfloat *)>(
      ulvo_glXGetProcAddress(reinterpret_cast<const GLubyte *>("glGetUniformfv")));
   std::vector<float> values;
   for (uint32 i = 0; get != nullptr && i < count; i++) {
      const std::string element = std::string(name) + "[" + std::to_string(i) + "]";
      const GLint location = ulvo_glGetUniformLocation(program, element.c_str());
      float v[3] = { -99, -99, -99 };
      if (location != -1) {
         get(program, location, v);
      }
      values.insert(values.end(), v, v + 3);
   }
   return values;
}



TEST_F(DrawHostTest, DrawFillsTheTargetWithTheProgramsColour)
{
   GLSlotWrap<ulvo_glDrawArrays> arrays;
   GLDraw_HostDraw(kCid, &shim.state, &shim.dirty, 4, 0);
   EXPECT_EQ(arrays.Calls(), 1u);
   EXPECT_EQ(glManager.drawFlags[GLDRAW_STATE_IN_PROGRESS], 0);
   const std::vector<uint32> texels = Texels();
   for (uint32 i = 0; i < texels.size(); i++) {
      ASSERT_EQ(texels[i], 0xFFBF8040u) << i;
   }
}


TEST_F(DrawHostTest, DrawsWithoutVerticesOrModeDrawNothing)
{
   GLSlotWrap<ulvo_glDrawArrays> arrays;
   GLSlotWrap<ulvo_glDrawArraysInstancedBaseInstance> instanced;
   GLSlotWrap<ulvo_glDrawArraysInstancedARB> instancedPlain;
   GLSlotWrap<ulvo_glUseProgram> programs;
   /* A negative start vertex does nothing at all, not even the state send. */
   GLDraw_HostDraw(kCid, &shim.state, &shim.dirty, 4, uint32(-1));
   GLDraw_HostDrawInstanced(kCid, &shim.state, &shim.dirty, 4, 2, 0x80000000u, 0);
   EXPECT_EQ(arrays.Calls() + instanced.Calls() + instancedPlain.Calls() + programs.Calls(), 0u);
   EXPECT_NE(shim.dirty.flags, 0u);

   /* A topology without GL mode sends the state and ends the operation undrawn. */
   shim.SetTopology(SVGA3D_PRIMITIVE_INVALID);
   GLDraw_HostDraw(kCid, &shim.state, &shim.dirty, 4, 0);
   EXPECT_EQ(shim.dirty.flags, 0u);
   EXPECT_EQ(arrays.Calls(), 0u);
   EXPECT_EQ(glManager.drawFlags[GLDRAW_STATE_IN_PROGRESS], 0);
   EXPECT_EQ(ulvo_glGetError(), GLenum(GL_NO_ERROR));
}


TEST_F(DrawHostTest, IndirectDrawsReadArgumentsOnlyInsideTheirBuffer)
{
   constexpr uint32 kArgsSid = 13;
   GLSurface_HostDefine(kArgsSid, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0, 0, 0, 1, 0, 0, 0, 64,
                        1, 1, 1, 0, nullptr);
   const GLSurface *args = GLSurface_Lookup(kArgsSid);
   ASSERT_NE(args, nullptr);
   /*
    * At 44 the indexed draw's five words: 4 indices, 4 instances, from index 1, base vertex
    * and instance 0. At 48 the draw's four: 4 vertices, 1 instance, from vertex 0.
    */
   const uint32 words[] = { 4, 4, 1, 0, 0 };
   ASSERT_TRUE(GLSurfaceBuffer_Write(GLSurface_Lookup(kArgsSid), 44, sizeof words, words));
   GLSurface_HostDefine(kIndexSid, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0,
                        GLSURFACE_BIND_INDEX_BUFFER, 0, 1, 0, 0, 0, 8, 1, 1, 1, 0, nullptr);
   shim.state.indexBufferFormat = SVGA3D_R8_UINT;

   std::vector<uintptr_t> arrays, elements;
   using Arrays = GLSlotWrap<ulvo_glDrawArraysIndirect>;
   using Elements = GLSlotWrap<ulvo_glDrawElementsIndirect>;
   Arrays a([&](GLenum mode, const void *offset) {
      EXPECT_EQ(glBufferBindingCache.entries[GLSTATE_BUFFER_DRAW_INDIRECT].buffer, args->glName);
      arrays.push_back(reinterpret_cast<uintptr_t>(offset));
      Arrays::Real()(mode, offset);
   });
   Elements e([&](GLenum mode, GLenum type, const void *offset) {
      EXPECT_EQ(type, GLenum(GL_UNSIGNED_BYTE));
      elements.push_back(reinterpret_cast<uintptr_t>(offset));
      Elements::Real()(mode, type, offset);
   });
   auto filled = [this](uint32 texel) {
      const std::vector<uint32> texels = Texels();
      return std::all_of(texels.begin(), texels.end(), [texel](uint32 t) { return t == texel; });
   };
   ASSERT_TRUE(filled(0));
   /* The first offsets whose arguments do not fit, unaligned, no buffer: nothing drawn. */
   GLDraw_HostDrawInstancedIndirect(kCid, &shim.state, &shim.dirty, kArgsSid, 52);
   GLDraw_HostDrawIndexedInstancedIndirect(kCid, &shim.state, &shim.dirty, kArgsSid, 48);
   GLDraw_HostDrawInstancedIndirect(kCid, &shim.state, &shim.dirty, kArgsSid, 18);
   GLDraw_HostDrawInstancedIndirect(kCid, &shim.state, &shim.dirty, 99, 0);
   GLDraw_HostDrawInstancedIndirect(kCid, &shim.state, &shim.dirty, kArgsSid, 0xFFFFFFF0u);
   EXPECT_TRUE(filled(0));
   /*
    * The last offsets whose arguments fit: each draws the strip over the whole target. The
    * indexed draw's indices from index 1 of the binding on name the strip's four vertices,
    * the bytes before them none of them. Bound at an offset, which the GL's indirect draw
    * cannot add, the arguments are read and the draw goes the way of a direct one.
    */
   const uint32 black[4] = {};
   for (uint32 bindingOffset : { 0u, 3u }) {
      SCOPED_TRACE(bindingOffset);
      uint8 indices[8] = { 9, 9, 9, 9, 9, 9, 9, 9 };
      memcpy(&indices[bindingOffset + 1], "\0\1\2\3", 4);
      ASSERT_TRUE(
         GLSurfaceBuffer_Write(GLSurface_Lookup(kIndexSid), 0, sizeof indices, indices));
      shim.state.indexBuffer = { kIndexSid, 0, bindingOffset, 0 };
      shim.dirty.flags |= SHIM_DIRTY_BUFFERS;
      ulvo_glClearTexImage(GLSurface_Lookup(kTargetSid)->glName, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                           black);
      elements.clear();
      GLDraw_HostDrawIndexedInstancedIndirect(kCid, &shim.state, &shim.dirty, kArgsSid, 44);
      EXPECT_TRUE(filled(0xFFBF8040u));
      EXPECT_EQ(elements, bindingOffset == 0 ? std::vector<uintptr_t>{ 44 }
                                             : std::vector<uintptr_t>{});
   }
   ulvo_glClearTexImage(GLSurface_Lookup(kTargetSid)->glName, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                        black);
   ASSERT_TRUE(filled(0));
   GLDraw_HostDrawInstancedIndirect(kCid, &shim.state, &shim.dirty, kArgsSid, 48);
   EXPECT_TRUE(filled(0xFFBF8040u));
   EXPECT_EQ(arrays, std::vector<uintptr_t>{ 48 });
   EXPECT_EQ(glManager.drawFlags[GLDRAW_STATE_IN_PROGRESS], 0);
   EXPECT_EQ(ulvo_glGetError(), GLenum(GL_NO_ERROR));
}


TEST_F(DrawHostTest, IdenticalSecondDrawMakesOnlyTheDrawCall)
{
   GLDraw_HostDraw(kCid, &shim.state, &shim.dirty, 4, 0);
   GLDrawStateCalls state;
   GLSlotWrap<ulvo_glDrawArrays> arrays;
   GLSlotWrap<ulvo_glLinkProgram> links;
   GLDraw_HostDraw(kCid, &shim.state, &shim.dirty, 4, 0);
   EXPECT_EQ(arrays.Calls(), 1u);
  EXPECT_EQ(GLDrawStateCalls::Calls(), 0u);
   EXPECT_EQ(links.Calls(), 0u);
}


/* A dispatch binds the same GL units: the draw after it binds the graphics stages again. */
TEST_F(DrawHostTest, DrawAfterADispatchRebindsTheGraphicsStages)
{
   constexpr uint32 kConstantsSid = 14;
   GLSurface_HostDefine(kConstantsSid, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0,
                        GLSURFACE_BIND_CONSTANT, 0, 1, 0, 0, 0, 64, 1, 1, 1, 0, nullptr);
   const GLSurface *constants = GLSurface_Lookup(kConstantsSid);
   ASSERT_NE(constants, nullptr);
   shim.state.constantBuffers[SHIM_STAGE_PS][0] = { kConstantsSid, 0, 64 };
   Define(4, "COMP\nPROPERTY THREAD_GROUP_COUNT 1, 1, 1\n0: END\n");
   shim.BindShader(GLPROGRAM_COMPUTE, 4);
   GLDraw_HostDraw(kCid, &shim.state, &shim.dirty, 4, 0);

   std::vector<GLuint> bound;
   using Ranges = GLSlotWrap<ulvo_glBindBufferRange>;
   Ranges ranges([&](GLenum target, GLuint index, GLuint buffer, GLintptr offset,
                     GLsizeiptr size) {
      if (target == GL_UNIFORM_BUFFER && buffer == constants->glName) {
         bound.push_back(index);
      }
      Ranges::Real()(target, index, buffer, offset, size);
   });
   GLDraw_HostDraw(kCid, &shim.state, &shim.dirty, 4, 0);
   EXPECT_TRUE(bound.empty());

   GLDraw_HostDispatch(kCid, &shim.state, &shim.dirty, 1, 1, 1);
   bound.clear();
   GLDraw_HostDraw(kCid, &shim.state, &shim.dirty, 4, 0);
   EXPECT_EQ(bound, std::vector<GLuint>{ SHIM_STAGE_PS * glManager.maxVertexUniformBlocks });
   EXPECT_EQ(Texels()[0], 0xFFBF8040u);
}


TEST_F(DrawHostTest, IndexedDrawsBindTheirIndicesAndStartWhereTheFormatSays)
{
   struct Call {
      GLenum mode, type;
      uintptr_t offset;
      GLint baseVertex;
      GLuint elementBuffer;
   };
   std::vector<Call> calls;
   using Elements = GLSlotWrap<ulvo_glDrawElementsBaseVertex>;
   Elements elements([&](GLenum mode, GLsizei n, GLenum type, const void *offset, GLint base) {
      calls.push_back({ mode, type, reinterpret_cast<uintptr_t>(offset), base,
                        glBufferBindingCache.entries[GLSTATE_BUFFER_ELEMENT_ARRAY].buffer });
      Elements::Real()(mode, n, type, offset, base);
   });

   /* No index buffer: the dummy one, bytes from 0. */
   GLDraw_HostDrawIndexed(kCid, &shim.state, &shim.dirty, 4, 9, 0);
   ASSERT_EQ(calls.size(), 1u);
   EXPECT_EQ(calls[0].mode, GLenum(GL_TRIANGLE_STRIP));
   EXPECT_EQ(calls[0].type, GLenum(GL_UNSIGNED_BYTE));
   EXPECT_EQ(calls[0].offset, 0u);
   EXPECT_EQ(calls[0].elementBuffer, GLSurfaceBuffer_ZeroBuffer(1));

   GLSurface_HostDefine(kIndexSid, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0,
                        GLSURFACE_BIND_INDEX_BUFFER, 0, 1, 0, 0, 0, 64, 1, 1, 1, 0, nullptr);
   const GLSurface *indices = GLSurface_Lookup(kIndexSid);
   ASSERT_NE(indices, nullptr);
   struct Row {
      uint32 format, start, bindingOffset;
      GLenum type;
      uintptr_t offset;
   };
   const Row rows[] = {
      { SVGA3D_R8_UINT, 5, 0, GL_UNSIGNED_BYTE, 5 },
      { SVGA3D_R8_UINT, 5, 3, GL_UNSIGNED_BYTE, 8 },
      { SVGA3D_R16_UINT, 5, 2, GL_UNSIGNED_SHORT, 12 },
      { SVGA3D_R32_UINT, 3, 4, GL_UNSIGNED_INT, 16 },
   };
   for (const Row &r : rows) {
      /*
       * At the draw's first byte the indices of the strip's vertices with 2 added (the
       * base vertex is -2); before them the first vertex's, after them the last one's, so
       * that a draw that starts an index early or late covers half the target.
       */
      const uint32 size = r.type == GL_UNSIGNED_BYTE ? 1 : r.type == GL_UNSIGNED_SHORT ? 2 : 4;
      std::vector<uint8> bytes(64);
      for (uint32 i = 0; i < 64 / size; i++) {
         const uint32 first = uint32(r.offset) / size;
         const uint32 index = i < first ? 2 : i < first + 4 ? i - first + 2 : 5;
         memcpy(&bytes[i * size], &index, size);
      }
      ASSERT_TRUE(GLSurfaceBuffer_Write(GLSurface_Lookup(kIndexSid), 0, 64, bytes.data()));
      const uint32 black[4] = {};
      ulvo_glClearTexImage(GLSurface_Lookup(kTargetSid)->glName, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                           black);
      calls.clear();
      shim.state.indexBuffer = { kIndexSid, 0, r.bindingOffset, 0 };
      shim.state.indexBufferFormat = r.format;
      shim.dirty.flags |= SHIM_DIRTY_BUFFERS;
      GLDraw_HostDrawIndexed(kCid, &shim.state, &shim.dirty, 4, r.start, -2);
      ASSERT_EQ(calls.size(), 1u) << r.format;
      EXPECT_EQ(calls[0].type, r.type) << r.format;
      EXPECT_EQ(calls[0].offset, r.offset) << r.format;
      EXPECT_EQ(calls[0].baseVertex, -2) << r.format;
      EXPECT_EQ(calls[0].elementBuffer, indices->glName) << r.format;
      const std::vector<uint32> texels = Texels();
      for (uint32 i = 0; i < texels.size(); i++) {
         ASSERT_EQ(texels[i], 0xFFBF8040u) << r.format << " texel " << i;
      }
   }
   EXPECT_EQ(ulvo_glGetError(), GLenum(GL_NO_ERROR));
}


TEST_F(DrawHostTest, StippledStripIsOnePointWhenItsPositionsLieInTheBuffer)
{
   ASSERT_GE(glManager.lineStippleVertices, 3u);
   layout = Layout(SVGA3D_R32G32B32_FLOAT);
   shim.dirty.flags |= SHIM_DIRTY_ELEMENT_LAYOUT;
   shim.SetTopology(SVGA3D_PRIMITIVE_LINESTRIP);
   shim.state.renderState.linePattern = { 1, 0, 0x00FF };
   shim.dirty.flags |= SHIM_DIRTY_RENDER_STATES;
   const std::vector<float> positions = { -1, -1, 0, 1, -1, 0, 1, 1, 0 };

   struct Row {
      const char *name;
      uint32 bufferBytes;      /* 0: just the positions */
      uint32 offset;
      bool onePoint;
   };
   const Row rows[] = {
      { "the strip in the buffer", 0, 0, true },
      { "a buffer that ends inside the strip", 32, 0, false },
      { "an offset that leaves the strip outside", 0, 4, false },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      VertexBuffer(positions, 12, r.bufferBytes);
      shim.state.vertexBuffers[0].offset = r.offset;
      std::vector<std::array<GLint, 3>> draws;
      std::vector<float> uploaded;
      using Arrays = GLSlotWrap<ulvo_glDrawArrays>;
      using Uniforms = GLSlotWrap<ulvo_glUniform3fv>;
      Arrays arrays([&](GLenum mode, GLint first, GLsizei count) {
         draws.push_back({ GLint(mode), first, count });
         Arrays::Real()(mode, first, count);
      });
      Uniforms uniforms([&](GLint location, GLsizei count, const GLfloat *v) {
         uploaded.assign(v, v + 3 * count);
         Uniforms::Real()(location, count, v);
      });
      GLDraw_HostDraw(kCid, &shim.state, &shim.dirty, 3, 0);
      ASSERT_EQ(draws.size(), 1u);
      EXPECT_EQ(ulvo_glGetError(), GLenum(GL_NO_ERROR));
      if (r.onePoint) {
         EXPECT_EQ(draws[0], (std::array<GLint, 3>{ GL_POINTS, 0, 1 }));
         EXPECT_EQ(uploaded, positions);
         /*
          * The program that drew the point holds the positions. (The strip runs along
          * the target's edges, where no pixel is covered: the uniform tells the upload.)
          */
         GLint program = 0;
         ulvo_glGetIntegerv(GL_CURRENT_PROGRAM, &program);
         EXPECT_EQ(UniformFloats(GLuint(program), "pos", 3), positions);
      } else {
         EXPECT_EQ(draws[0], (std::array<GLint, 3>{ GL_LINE_STRIP, 0, 3 }));
         EXPECT_TRUE(uploaded.empty());
      }
      EXPECT_EQ(glManager.specialDraw, 0);
   }

   /* The point's vertex array does not outlive its draw. */
   VertexBuffer(positions, 12);
   GLDraw_HostDraw(kCid, &shim.state, &shim.dirty, 3, 0);
   ASSERT_NE(glStateCache.vertexArray, glManager.vertexArrays[0].name);
   shim.state.renderState.linePattern = { 0, 0, 0 };
   shim.dirty.flags |= SHIM_DIRTY_RENDER_STATES;
   GLSlotWrap<ulvo_glDrawArrays> arrays;
   GLDraw_HostDraw(kCid, &shim.state, &shim.dirty, 3, 0);
   EXPECT_EQ(arrays.Calls(), 1u);
   EXPECT_EQ(glStateCache.vertexArray, glManager.vertexArrays[0].name);
}


/* Whether every colour byte of a texel lies within 1 of the expected one. */
bool
Near(uint32 texel, uint32 expected)
{
   for (int shift = 0; shift < 32; shift += 8) {
      int a = int(texel >> shift & 0xFF), b = int(expected >> shift & 0xFF);
      if (a - b > 1 || b - a > 1) {
         return false;
      }
   }
   return true;
}


/*
 * A mid-grey texel read through an sRGB view reaches the target decoded
 * exactly once: by the GL where the view's texture holds sRGB texels, by
 * the program (its slot's bit of the gamma-decode mask) where the texture
 * is linear; a linear view and a view on a slot the program does not
 * read decode nothing.
 */
TEST_F(DrawHostTest, SRGBViewsAreDecodedOnceByTheGLOrByTheProgram)
{
   Define(3, "FRAG\nDCL OUT[0], COLOR\nDCL SAMP[3]\nDCL RES[3], 2D, FLOAT\nDCL TEMP[0]\n"
             "IMM FLT32 {0.5, 0.5, 0, 0}\n0: SAMPLE TEMP[0], IMM[0], RES[3], SAMP[3]\n"
             "1: MOV OUT[0], TEMP[0]\n2: END\n");
   shim.BindShader(SHIM_STAGE_PS, 3);
   GLSamplerDesc desc;
   GLSampler_DefaultDesc(&desc);
   GLSampler *sampler = GLSampler_Get(&desc, FALSE);
   ASSERT_NE(sampler, nullptr);
   const uint8 savedControl = ulvoExt_GL_EXT_texture_sRGB_decode.supported;
   ASSERT_TRUE(savedControl);
   constexpr uint32 kGrey = 0xFF808080u, kDecoded = 0xFF373737u;
   struct Row {
      const char *name;
      uint32 format;
      uint8 readAsSRGB;         /* the view definition's sRGB flag */
      bool decodeControl;       /* the GL keeps sRGB formats in sRGB textures */
      uint32 slot;
      uint32 mask;
      uint32 texel;
   };
   const Row rows[] = {
      { "a linear view", SVGA3D_R8G8B8A8_UNORM, 0, true, 3, 0, kGrey },
      { "a linear view read as sRGB", SVGA3D_R8G8B8A8_UNORM, 1, true, 3, 0x8, kDecoded },
      { "an sRGB view of sRGB texels", SVGA3D_R8G8B8A8_UNORM_SRGB, 0, true, 3, 0, kDecoded },
      { "an sRGB view of linear texels", SVGA3D_R8G8B8A8_UNORM_SRGB, 0, false, 3, 0x8, kDecoded },
      { "an sRGB view beside the read slot", SVGA3D_R8G8B8A8_UNORM, 1, true, 2, 0, kGrey },
   };
   uint32 sid = 20;
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      ulvoExt_GL_EXT_texture_sRGB_decode.supported = r.decodeControl;
      glManager.srgbDecode = r.decodeControl;
      Texture(sid, r.format, kGrey);
      GLTextureView *view = GLTextureView_CreateEx(GLVIEW_SHADER_RESOURCE, sid, r.format,
                                                   r.readAsSRGB, GLVIEW_DIM_2D, 0, 1, 0, 1, 0, 0,
                                                   0, 0, 0, 0, 0);
      GLTextureView *plain = GLTextureView_CreateEx(GLVIEW_SHADER_RESOURCE, sid, r.format, 0,
                                                    GLVIEW_DIM_2D, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0,
                                                    0);
      ASSERT_NE(view, nullptr);
      ASSERT_NE(plain, nullptr);
      auto &slots = shim.state.resources[SHIM_STAGE_PS];
      slots[2] = slots[3] = { reinterpret_cast<uint64>(plain), reinterpret_cast<uint64>(sampler) };
      slots[r.slot].view = reinterpret_cast<uint64>(view);
      ShimStateFixture::MarkAll(shim.dirty);
      GLDraw_HostDraw(kCid, &shim.state, &shim.dirty, 4, 0);
      ASSERT_NE(glManager.currentProgram, nullptr);
      EXPECT_EQ(glManager.currentProgram->lastGammaMask, r.mask);
      const uint32 texel = Texels()[0];
      EXPECT_TRUE(Near(texel, r.texel)) << std::hex << texel << " for " << r.texel;
      slots[2] = slots[3] = {};
      GLTextureView_Destroy(view);
      GLTextureView_Destroy(plain);
      sid++;
   }
   ulvoExt_GL_EXT_texture_sRGB_decode.supported = savedControl;
   glManager.srgbDecode = savedControl;
   GLSampler_Release(sampler);
}


/*
 * The mode and vertex count of every array and indexed draw the renderer
 * makes, in order, while it lives.
 */
struct DirectDraws {
   std::vector<std::pair<GLenum, GLsizei>> draws;
   GLSlotWrap<ulvo_glDrawArrays> arrays{ [this](GLenum mode, GLint first, GLsizei n) {
      draws.push_back({ mode, n });
      GLSlotWrap<ulvo_glDrawArrays>::Real()(mode, first, n);
   } };
   GLSlotWrap<ulvo_glDrawElementsBaseVertex> elements{
      [this](GLenum mode, GLsizei n, GLenum type, const void *offset, GLint base) {
         draws.push_back({ mode, n });
         GLSlotWrap<ulvo_glDrawElementsBaseVertex>::Real()(mode, n, type, offset, base);
      }
   };
};


/*
 * A geometry program with four control points of a patch (N/2 ... the
 * last three of seven, all three of three): the triangle of the first,
 * middle and last point's positions in the colour of the one before the
 * last. Two patches of one colour each, each covering the whole target:
 * the one drawn second shows. Three points draw as triangles; seven,
 * which no GL primitive has, in two passes through the patch buffer.
 * With indices the patches are read in the other order.
 */
std::string
PatchGS(uint32 points)
{
   const uint32 middle = points / 2, last = points - 1, colour = points - 2;
   std::string s = "GEOM\nDCL IN[][" + std::to_string(points) + "][0], POSITION\nDCL IN[][" +
                   std::to_string(points) + "][1], GENERIC[0]\nPROPERTY GS_INPUT_PRIMITIVE PATCH_" +
                   std::to_string(points) +
                   "\nPROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0\n"
                   "PROPERTY GS_MAX_OUTPUT_VERTICES 3\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n";
   uint32 n = 0;
   for (uint32 p : { 0u, middle, last }) {
      s += std::to_string(n++) + ": MOV OUT[0], IN[" + std::to_string(p) + "][0]\n";
      s += std::to_string(n++) + ": MOV OUT[1], IN[" + std::to_string(colour) + "][1]\n";
      s += std::to_string(n++) + ": EMIT_STREAM STREAM[0]\n";
   }
   return s + std::to_string(n) + ": END\n";
}


TEST_F(DrawHostTest, PatchListsReachTheGeometryProgramsControlPoints)
{
   Define(5, "VERT\nDCL IN[0]\nDCL IN[1]\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
             "0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[1]\n2: END\n");
   Define(6, "FRAG\nDCL IN[1], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\n0: MOV OUT[0], IN[1]\n"
             "1: END\n");
   shim.BindShader(SHIM_STAGE_VS, 5);
   shim.BindShader(SHIM_STAGE_PS, 6);
   layout = Layout(SVGA3D_R32G32B32A32_FLOAT);
   layout.elements[1] = { 0, 16, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 1 };
   layout.count = 2;
   shim.dirty.flags |= SHIM_DIRTY_ELEMENT_LAYOUT;
   constexpr uint32 kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u;
   GLSurface_HostDefine(kIndexSid, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0,
                        GLSURFACE_BIND_INDEX_BUFFER, 0, 1, 0, 0, 0, 64, 1, 1, 1, 0, nullptr);

   struct Row {
      uint32 points;
      bool indexed;
      uint8 patchMode;
      uint32 colour;
   };
   const Row rows[] = {
      { 3, false, GLSHADER_PATCH_NONE, kGreen },
      { 3, true, GLSHADER_PATCH_NONE, kRed },
      { 7, false, GLSHADER_PATCH_ROUTED, kGreen },
      { 7, true, GLSHADER_PATCH_ROUTED, kRed },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(testing::Message() << r.points << " points, indexed " << r.indexed);
      Define(7 + r.points + r.indexed, PatchGS(r.points).c_str());
      shim.BindShader(SHIM_STAGE_GS, 7 + r.points + r.indexed);
      shim.SetTopology(GLDRAW_TOPOLOGY_FIRST_PATCH_LIST - 1 + r.points);

      /* Patch 0 red, patch 1 green; unused points in the middle of nowhere. */
      const uint32 middle = r.points / 2, last = r.points - 1, colour = r.points - 2;
      std::vector<float> vertices;
      for (uint32 patch = 0; patch < 2; patch++) {
         for (uint32 p = 0; p < r.points; p++) {
            std::array<float, 8> v = { 0, 0, 0, 1, 0, 0, 0, 0 };
            if (p == 0) {
               v[0] = v[1] = -1;
            } else if (p == middle) {
               v[0] = 3, v[1] = -1;
            } else if (p == last) {
               v[0] = -1, v[1] = 3;
            }
            if (p == colour) {
               v[4 + patch] = 1, v[7] = 1;
            }
            vertices.insert(vertices.end(), v.begin(), v.end());
         }
      }
      VertexBuffer(vertices, 32);
      const uint32 count = 2 * r.points;

      DirectDraws recorded;
      std::vector<std::pair<GLenum, GLsizei>> &draws = recorded.draws;
      if (r.indexed) {
         std::vector<uint16> indices;
         for (uint32 i = 0; i < count; i++) {
            indices.push_back(uint16((i + r.points) % count));
         }
         ASSERT_TRUE(GLSurfaceBuffer_Write(GLSurface_Lookup(kIndexSid), 0,
                                           indices.size() * 2, indices.data()));
         shim.state.indexBuffer = { kIndexSid, 0, 0, 0 };
         shim.state.indexBufferFormat = SVGA3D_R16_UINT;
         GLDraw_HostDrawIndexed(kCid, &shim.state, &shim.dirty, count, 0, 0);
      } else {
         GLDraw_HostDraw(kCid, &shim.state, &shim.dirty, count, 0);
      }
      ASSERT_NE(glManager.currentProgram, nullptr);
      EXPECT_EQ(glManager.currentProgram->key.head.patchMode, r.patchMode);
      using Draws = std::vector<std::pair<GLenum, GLsizei>>;
      if (r.patchMode == GLSHADER_PATCH_ROUTED) {
         /* Every vertex stored as a point, then one triangle per patch. */
         EXPECT_EQ(draws, (Draws{ { GL_POINTS, GLsizei(count) }, { GL_TRIANGLES, 6 } }));
      } else {
         EXPECT_EQ(draws, (Draws{ { GL_TRIANGLES, GLsizei(count) } }));
      }
      const std::vector<uint32> texels = Texels();
      for (uint32 i = 0; i < texels.size(); i++) {
         ASSERT_EQ(texels[i], r.colour) << i;
      }
   }

   /* One program per geometry program, and one first pass for both of seven points. */
   EXPECT_EQ(glManager.shaderTable[5 + 1]->programCount, 5u);

   /*
    * Draws of one patch from elsewhere in the buffers, each with the other
    * colour than the one before: vertices 7 to 13 are patch 1 (green) and
    * the index buffer holds 7 to 13, then 0 to 6.
    */
   const struct {
      const char *what;
      bool indexed;
      uint32 start;        /* start vertex or index */
      int32 baseVertex;
      uint32 bindingOffset;
      uint32 colour;
   } kPlaced[] = {
      { "start vertex 0", false, 0, 0, 0, kRed },
      { "start vertex 7", false, 7, 0, 0, kGreen },
      { "start index 7", true, 7, 0, 0, kRed },
      { "start index 7, base vertex 7", true, 7, 7, 0, kGreen },
      { "index binding at index 7", true, 0, 0, 14, kRed },
      { "index binding at index 7, base vertex 7", true, 0, 7, 14, kGreen },
   };
   for (const auto &d : kPlaced) {
      SCOPED_TRACE(d.what);
      shim.state.indexBuffer = { kIndexSid, 0, d.bindingOffset, 0 };
      if (d.indexed) {
         GLDraw_HostDrawIndexed(kCid, &shim.state, &shim.dirty, 7, d.start, d.baseVertex);
      } else {
         GLDraw_HostDraw(kCid, &shim.state, &shim.dirty, 7, d.start);
      }
      const std::vector<uint32> texels = Texels();
      for (uint32 i = 0; i < texels.size(); i++) {
         ASSERT_EQ(texels[i], d.colour) << i;
      }
   }

   /* Indirect draws of the same patches, their arguments read back from the buffer. */
   shim.state.indexBuffer = { kIndexSid, 0, 0, 0 };
   constexpr uint32 kArgsSid = 13;
   GLSurface_HostDefine(kArgsSid, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0, 0, 0, 1, 0, 0, 0, 64,
                        1, 1, 1, 0, nullptr);
   const struct {
      const char *what;
      bool indexed;
      std::vector<uint32> args;   /* at byte 8 of the buffer */
      uint32 colour;
   } kIndirect[] = {
      { "indirect from vertex 7", false, { 7, 1, 7, 0 }, kGreen },
      { "indirect from vertex 0", false, { 7, 1, 0, 0 }, kRed },
      { "indexed indirect from index 0", true, { 7, 1, 0, 0, 0 }, kGreen },
      { "indexed indirect from index 7", true, { 7, 1, 7, 0, 0 }, kRed },
      { "indexed indirect from index 7, base vertex 7", true, { 7, 1, 7, 7, 0 }, kGreen },
   };
   for (const auto &d : kIndirect) {
      SCOPED_TRACE(d.what);
      ASSERT_TRUE(GLSurfaceBuffer_Write(GLSurface_Lookup(kArgsSid), 8, d.args.size() * 4,
                                        d.args.data()));
      if (d.indexed) {
         GLDraw_HostDrawIndexedInstancedIndirect(kCid, &shim.state, &shim.dirty, kArgsSid, 8);
      } else {
         GLDraw_HostDrawInstancedIndirect(kCid, &shim.state, &shim.dirty, kArgsSid, 8);
      }
      const std::vector<uint32> texels = Texels();
      for (uint32 i = 0; i < texels.size(); i++) {
         ASSERT_EQ(texels[i], d.colour) << i;
      }
   }

   /*
    * Draw-auto draws of them, as many vertices as the record of vertex
    * buffer 0 says stream output wrote behind the binding.
    */
   GLSurface *written = GLSurface_Lookup(kVertexSid);
   ASSERT_NE(written, nullptr);
   for (const auto &[bytes, colour] : { std::pair<uint32, uint32>{ 7 * 32, kRed },
                                       std::pair<uint32, uint32>{ 14 * 32, kGreen } }) {
      SCOPED_TRACE(testing::Message() << "draw-auto of " << bytes << " bytes");
      const uint32 record[4] = { 0, bytes, 0, 0 };
      memcpy(written->u.buf.streamOutputState, record, sizeof record);
      GLDraw_HostDrawAuto(kCid, &shim.state, &shim.dirty);
      const std::vector<uint32> texels = Texels();
      for (uint32 i = 0; i < texels.size(); i++) {
         ASSERT_EQ(texels[i], colour) << i;
      }
   }

   /* An index binding inside an index cannot be placed: nothing is drawn, said once. */
   GLSlotCounts<ulvo_glDrawArrays, ulvo_glDrawElementsBaseVertex> draws;
   shim.state.indexBuffer = { kIndexSid, 0, 1, 0 };
   GLDraw_HostDrawIndexed(kCid, &shim.state, &shim.dirty, 7, 0, 0);
   GLDraw_HostDrawIndexed(kCid, &shim.state, &shim.dirty, 7, 7, 0);
   shim.state.indexBuffer = { kIndexSid, 0, 0, 0 };
   EXPECT_EQ(draws.Calls(), 0u);
   EXPECT_EQ(Count("GLDraw: Patch primitives in geometry shader are not drawn from an index "
                   "binding inside an index.\n"), 1u);

   /*
    * Instances, after the indexed draw with nothing else changed: every
    * vertex stored once and read in draw order, the triangles drawn for
    * each instance.
    */
   ASSERT_TRUE(ulvoExt_GL_ARB_base_instance.supported);
   std::vector<std::array<GLint, 3>> instanced;
   GLSlotWrap<ulvo_glDrawArraysInstancedBaseInstance> wrap(
      [&](GLenum mode, GLint first, GLsizei n, GLsizei instances, GLuint base) {
         instanced.push_back({ GLint(mode), n, instances });
         GLSlotWrap<ulvo_glDrawArraysInstancedBaseInstance>::Real()(mode, first, n, instances,
                                                                     base);
      });
   GLDraw_HostDrawInstanced(kCid, &shim.state, &shim.dirty, 14, 3, 0, 0);
   EXPECT_EQ(instanced, (std::vector<std::array<GLint, 3>>{ { GL_POINTS, 14, 1 },
                                                            { GL_TRIANGLES, 6, 3 } }));
   EXPECT_EQ(Texels()[0], kGreen);
}


/*
 * A patch list of seven points drawn in two passes while stream output
 * captures the geometry program's position and colour. Only the second
 * pass reaches the buffer and the counts: per patch the points 0, 3 and
 * 6 with the colour of point 5, in the order the draw reads the patches,
 * and the target shows the patch drawn last. Direct, indexed, indirect and
 * draw-auto draws alike. Where the GL cannot pause a capture such draws
 * are not routed and nothing is captured, said once.
 */
TEST_F(DrawHostTest, RoutedPatchesAreCapturedAsTheGeometryProgramWritesThem)
{
   ASSERT_TRUE(ulvoExt_GL_ARB_transform_feedback2.supported);
   ASSERT_TRUE(GLStreamOutput_CanPause());
   Define(5, "VERT\nDCL IN[0]\nDCL IN[1]\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
             "0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[1]\n2: END\n");
   Define(6, "FRAG\nDCL IN[1], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\n0: MOV OUT[0], IN[1]\n"
             "1: END\n");
   Define(7, PatchGS(7).c_str());
   shim.BindShader(SHIM_STAGE_VS, 5);
   shim.BindShader(SHIM_STAGE_PS, 6);
   shim.BindShader(SHIM_STAGE_GS, 7);
   shim.SetTopology(GLDRAW_TOPOLOGY_FIRST_PATCH_LIST - 1 + 7);
   layout = Layout(SVGA3D_R32G32B32A32_FLOAT);
   layout.elements[1] = { 0, 16, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 1 };
   layout.count = 2;
   shim.dirty.flags |= SHIM_DIRTY_ELEMENT_LAYOUT;

   /*
    * Point p of patch k: the corners of a triangle over the whole target
    * at points 0, 3 and 6, at depth 0.25 + 0.5 k; point 5 carries the
    * patch's colour (red, then green); every other value tells the
    * point and the patch apart.
    */
   using Vec4 = std::array<float, 4>;
   auto position = [](uint32 k, uint32 p) {
      const float z = 0.25f + 0.5f * float(k);
      return p == 0 ? Vec4{ -1, -1, z, 1 } : p == 3 ? Vec4{ 3, -1, z, 1 } :
             p == 6 ? Vec4{ -1, 3, z, 1 } : Vec4{ 0.5f, 0.5f, z, 1 };
   };
   auto attribute = [](uint32 k, uint32 p) {
      return p == 5 ? (k == 0 ? Vec4{ 1, 0, 0, 1 } : Vec4{ 0, 1, 0, 1 })
                    : Vec4{ float(p), float(k), 0.5f, 0.25f };
   };
   std::vector<float> vertices;
   for (uint32 k = 0; k < 2; k++) {
      for (uint32 p = 0; p < 7; p++) {
         for (const Vec4 &v : { position(k, p), attribute(k, p) }) {
            vertices.insert(vertices.end(), v.begin(), v.end());
         }
      }
   }
   VertexBuffer(vertices, 32);
   GLSurface_HostDefine(kIndexSid, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0,
                        GLSURFACE_BIND_INDEX_BUFFER, 0, 1, 0, 0, 0, 64, 1, 1, 1, 0, nullptr);
   std::vector<uint16> indices;
   for (uint32 i = 0; i < 14; i++) {
      indices.push_back(uint16((i + 7) % 14));
   }
   ASSERT_TRUE(GLSurfaceBuffer_Write(GLSurface_Lookup(kIndexSid), 0, indices.size() * 2,
                                     indices.data()));
   constexpr uint32 kArgsSid = 13;
   GLSurface_HostDefine(kArgsSid, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0, 0, 0, 1, 0, 0, 0, 64,
                        1, 1, 1, 0, nullptr);
   const uint32 args[4] = { 14, 1, 0, 0 };
   ASSERT_TRUE(GLSurfaceBuffer_Write(GLSurface_Lookup(kArgsSid), 0, sizeof args, args));

   /* Position and colour of each vertex into one buffer, 32 bytes apart. */
   constexpr uint32 kOutputSid = 14, kOutputBytes = 512;
   GLSurface_HostDefine(kOutputSid, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0,
                        GLSURFACE_BIND_STREAM_OUTPUT, 0, 1, 0, 0, 0, kOutputBytes, 1, 1, 1, 0,
                        nullptr);
   SVGA3dStreamOutputDeclarationEntry entries[2] = {};
   for (uint32 r = 0; r < 2; r++) {
      entries[r].registerIndex = r;
      entries[r].registerMask = 0xF;
   }
   const uint32 strides[4] = { 32, 0, 0, 0 };
   GLStreamOutputDecl *decl = GLStreamOutput_Define(2, entries, 0, strides);
   ASSERT_NE(decl, nullptr);
   shim.state.streamOutTargets[0] = kOutputSid;
   shim.SetStreamOutput(reinterpret_cast<uint64>(decl));

   constexpr uint32 kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u;
   enum Kind { kDirect, kIndexed, kIndirect, kAuto };
   const struct {
      const char *what;
      Kind kind;
      std::array<uint32, 2> patches;   /* in the order the draw reads them */
      uint32 colour;
   } rows[] = {
      { "direct", kDirect, { 0, 1 }, kGreen },
      { "indexed, the patches the other way round", kIndexed, { 1, 0 }, kRed },
      { "indirect", kIndirect, { 0, 1 }, kGreen },
      { "draw-auto", kAuto, { 0, 1 }, kGreen },
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.what);
      GLStreamOutput_HostSetBufferState(kOutputSid, 0, 0);
      const std::vector<uint8> zeros(kOutputBytes, 0);
      ASSERT_TRUE(GLSurfaceBuffer_Write(GLSurface_Lookup(kOutputSid), 0, kOutputBytes,
                                        zeros.data()));
      using Draws = std::vector<std::pair<GLenum, GLsizei>>;
      DirectDraws recorded;
      Draws &draws = recorded.draws;
      GLSlotWrap<ulvo_glDrawArraysInstancedBaseInstance> instanced(
         [&](GLenum mode, GLint first, GLsizei n, GLsizei instances, GLuint base) {
            draws.push_back({ mode, n });
            GLSlotWrap<ulvo_glDrawArraysInstancedBaseInstance>::Real()(mode, first, n,
                                                                        instances, base);
         });
      GLSlotWrap<ulvo_glPauseTransformFeedback> pauses;
      GLSlotWrap<ulvo_glResumeTransformFeedback> resumes;
      const uint32 query = GLQuery_Define(kCid, GLQUERY_STREAMOUTPUT_STATS, 0, nullptr);
      GLQuery_Begin(query);
      switch (r.kind) {
      case kDirect:
         GLDraw_HostDraw(kCid, &shim.state, &shim.dirty, 14, 0);
         break;
      case kIndexed:
         shim.state.indexBuffer = { kIndexSid, 0, 0, 0 };
         shim.state.indexBufferFormat = SVGA3D_R16_UINT;
         GLDraw_HostDrawIndexed(kCid, &shim.state, &shim.dirty, 14, 0, 0);
         break;
      case kIndirect:
         GLDraw_HostDrawInstancedIndirect(kCid, &shim.state, &shim.dirty, kArgsSid, 0);
         break;
      case kAuto: {
         /* Vertex buffer 0's record says stream output wrote its 14 vertices. */
         const uint32 record[4] = { 0, 14 * 32, 0, 0 };
         memcpy(GLSurface_Lookup(kVertexSid)->u.buf.streamOutputState, record, sizeof record);
         GLDraw_HostDrawAuto(kCid, &shim.state, &shim.dirty);
         break;
      }
      }
      GLQuery_End(query);
      ASSERT_NE(glManager.currentProgram, nullptr);
      EXPECT_EQ(glManager.currentProgram->key.head.patchMode, GLSHADER_PATCH_ROUTED);
      EXPECT_EQ(draws, (Draws{ { GL_POINTS, 14 }, { GL_TRIANGLES, 6 } }));
      EXPECT_EQ(pauses.Calls(), 1u);
      EXPECT_EQ(resumes.Calls(), 1u);
      const GLContext *context = GLContext_Current();
      ASSERT_NE(context, nullptr);
      /* The capture ended with the draw; the first pass's discard did not stay. */
      EXPECT_FALSE(context->streamOutput.active);
      EXPECT_FALSE(context->streamOutput.paused);
      EXPECT_EQ(ulvo_glIsEnabled(GL_RASTERIZER_DISCARD), GLboolean(GL_FALSE));
      EXPECT_EQ(ulvo_glGetError(), GLenum(GL_NO_ERROR));

      /* Two triangles of three vertices: 6 vertices, 192 bytes, from offset 0. */
      uint8 out[16];
      GLStreamOutput_HostGetBufferState(kOutputSid, out);
      uint32 words[4];
      memcpy(words, out, sizeof out);
      EXPECT_EQ(words[0], 0u);
      EXPECT_EQ(words[1], 6u * 32);
      EXPECT_EQ(words[2], 6u);
      /* A query of the draw's stream output: two triangles written, two needed. */
      uint64 counts[GLQUERY_RESULT_BYTES / 8] = {};
      GLQuery_GetResult(query, counts);
      EXPECT_EQ(counts[0], 2u);
      EXPECT_EQ(counts[1], 2u);
      GLQuery_Destroy(query);

      std::vector<float> expected(kOutputBytes / 4, 0.0f);
      uint32 n = 0;
      for (uint32 k : r.patches) {
         for (uint32 p : { 0u, 3u, 6u }) {
            for (const Vec4 &v : { position(k, p), attribute(k, 5) }) {
               std::copy(v.begin(), v.end(), expected.begin() + n);
               n += 4;
            }
         }
      }
      std::vector<float> captured(kOutputBytes / 4, -1.0f);
      ulvo_glGetNamedBufferSubData(GLSurface_Lookup(kOutputSid)->glName, 0, kOutputBytes,
                                   captured.data());
      EXPECT_EQ(captured, expected);

      const std::vector<uint32> texels = Texels();
      for (uint32 i = 0; i < texels.size(); i++) {
         ASSERT_EQ(texels[i], r.colour) << i;
      }
   }

   /* A GL that cannot pause a capture: drawn as patches, nothing captured. */
   {
      const auto saved = ulvo_glPauseTransformFeedback;
      ulvo_glPauseTransformFeedback =
         reinterpret_cast<decltype(ulvo_glPauseTransformFeedback)>(&DLSym_Null);
      EXPECT_FALSE(GLStreamOutput_CanPause());
      GLStreamOutput_HostSetBufferState(kOutputSid, 0, 0);
      for (uint32 i = 0; i < 2; i++) {
         shim.BindShader(SHIM_STAGE_GS, 7);
         GLDraw_HostDraw(kCid, &shim.state, &shim.dirty, 14, 0);
         ASSERT_NE(glManager.currentProgram, nullptr);
         EXPECT_EQ(glManager.currentProgram->key.head.patchMode, GLSHADER_PATCH_NONE);
      }
      ulvo_glPauseTransformFeedback = saved;
      /* The GL refuses patches without tessellation. */
      while (ulvo_glGetError() != GL_NO_ERROR) {
      }
      uint8 out[16];
      GLStreamOutput_HostGetBufferState(kOutputSid, out);
      uint32 words[4];
      memcpy(words, out, sizeof out);
      EXPECT_EQ(words[1], 0u);
      EXPECT_EQ(words[2], 0u);
      EXPECT_EQ(Count("GLShader: Patch primitives in geometry shader are not drawn while stream "
                      "output captures: the GL cannot pause transform feedback.\n"),
                1u);
   }

   GLStreamOutput_Release(decl);
}


/*
 * A wide line leaves the generated geometry stage as a quad whose winding
 * follows the line's direction: whichever faces the guest culls, both
 * directions are drawn.
 */
TEST_F(DrawHostTest, WideLinesAreDrawnWhicheverFacesAreCulled)
{
   shim.SetTopology(SVGA3D_PRIMITIVE_LINELIST);
   shim.SetLineWidth(3.0f);
   GLSurface *surface = GLSurface_Lookup(kTargetSid);
   ASSERT_NE(surface, nullptr);
   for (uint8 cull : { uint8(SVGA3D_FACE_FRONT), uint8(SVGA3D_FACE_BACK) }) {
      for (float from : { -1.0f, 1.0f }) {
         SCOPED_TRACE(testing::Message() << "cull " << int(cull) << " from " << from);
         shim.state.renderState.cullMode = cull;
         shim.dirty.flags |= SHIM_DIRTY_RENDER_STATES;
         shim.dirty.renderStateMask |= 1ull << SHIM_RS_CULLMODE;
         VertexBuffer({ from, 0, 0, 1, -from, 0, 0, 1 }, 16);
         GLSurface_Zero(surface);
         GLDraw_HostDraw(kCid, &shim.state, &shim.dirty, 2, 0);
         ASSERT_NE(glManager.currentProgram, nullptr);
         EXPECT_TRUE(glManager.currentProgram->disablesCulling);
         const std::vector<uint32> texels = Texels();
         EXPECT_EQ(texels[3 * kSize + 4], 0xFFBF8040u);
         EXPECT_EQ(texels[4 * kSize + 4], 0xFFBF8040u);
         EXPECT_EQ(texels[0], 0u);
      }
   }
}


/*
 * The float constants a vertex program defines itself replace the
 * guest's values of those registers; the other registers keep the
 * guest's.
 */
TEST_F(DrawHostTest, AVertexProgramsOwnConstantsReplaceTheGuestValues)
{
   constexpr uint32 kOwnVS = 5;
   uint32 *words = ZarnText_ParseProgram(
      "VERT\nDCL IN[0]\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\nDCL CONST[0..2]\n"
      "0: MOV OUT[0], IN[0]\n1: ADD OUT[1], CONST[1], CONST[2]\n2: END\n",
      nullptr, nullptr);
   ASSERT_NE(words, nullptr);
   ZarnCompiledProgram compiled = {};
   compiled.words = words;
   const float own[4] = { 0.25f, 0.0f, 0.5f, 0.0f };
   StateRef_DefineFloatConst(&compiled.stateRefs, 1, own);
   GLManager_DefineShader(SHIM_STAGE_VS, kOwnVS, &compiled, nullptr);
   StateRef_Free(&compiled.stateRefs);
   ZarnEmit_FreeProgram(words);
   Define(6, "FRAG\nDCL IN[0], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\n"
             "0: MOV OUT[0], IN[0]\n1: END\n");
   shim.BindShader(SHIM_STAGE_VS, kOwnVS);
   shim.BindShader(SHIM_STAGE_PS, 6);
   auto legacy = std::make_unique<LegacyContextState>();
   const float guest[2][4] = { { 1, 1, 1, 1 }, { 0, 0.5f, 0, 1 } };
   memcpy(legacy->constants[SHIM_STAGE_VS].floats[1], guest, sizeof guest);
   shim.state.legacyState = legacy.get();
   shim.dirty.flags |= SHIM_DIRTY_CONSTANTS;
   GLDraw_HostDraw(kCid, &shim.state, &shim.dirty, 4, 0);
   EXPECT_TRUE(Near(Texels()[0], 0xFF808040u)) << std::hex << Texels()[0];
   shim.state.legacyState = nullptr;
   GLManager_DestroyShader(kOwnVS);
}


/*
 * A pixel program counting through the hidden counter of a globally
 * coherent view: the view bound at the first slot after the target is
 * the program's view 1 both in its declaration and in the image step,
 * whose counter buffer is bound where the declaration says; a compute
 * program counts on its view's counter as well.
 */
TEST_F(DrawHostTest, AHiddenCounterCountsEveryFragmentOfTheDraw)
{
   constexpr uint32 kViewSid = 15;
   Define(7, "FRAG\nDCL OUT[0], COLOR\nDCL UAV[1], STRUCTURED, 4, GLC\nDCL TEMP[0]\n"
             "IMM FLT32 {0.25, 0.5, 0.75, 1}\n0: IMM_ATOMIC_ALLOC TEMP[0].x, UAV[1]\n"
             "1: MOV OUT[0], IMM[0]\n2: END\n");
   shim.BindShader(SHIM_STAGE_PS, 7);
   GLSurface_HostDefine(kViewSid, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0, 0, 0, 1, 0, 0, 0, 64,
                        1, 1, 1, 0, nullptr);
   GLTextureView *view = GLTextureView_CreateEx(GLVIEW_UNORDERED, kViewSid, SVGA3D_R32_UINT, 0,
                                                GLVIEW_DIM_BUFFER, 0, 1, 0, 1, 0, 16,
                                                GLVIEW_UAV_COUNTERS, 5, 0, 0, 0);
   ASSERT_NE(view, nullptr);
   ASSERT_NE(view->counterBuffer, 0u);
   shim.state.uaViews[0] = reinterpret_cast<uint64>(view);
   shim.state.uavSpliceIndex = 1;
   shim.dirty.flags |= SHIM_DIRTY_UA_VIEWS;
   shim.dirty.uaViewCount = 1;

   GLPixelSource pixel;
   GLDraw_HostDraw(kCid, &shim.state, &shim.dirty, 4, 0);
   for (const char *line : { "layout(r32ui, binding=1) coherent uniform uimageBuffer U1;\n",
                             "#define G_u1(d, e) e\n",
                             "layout(binding = 1) uniform atomic_uint U1_counter;\n" }) {
      EXPECT_TRUE(pixel.Has(line)) << line << pixel.text;
   }
   EXPECT_EQ(Texels()[0], 0xFFBF8040u);
   auto counter = [view] {
      uint32 count = 0;
      ulvo_glBindBuffer(GL_COPY_READ_BUFFER, view->counterBuffer);
      ulvo_glGetBufferSubData(GL_COPY_READ_BUFFER, 0, sizeof count, &count);
      ulvo_glBindBuffer(GL_COPY_READ_BUFFER, 0);
      glBufferBindingCache.entries[GLSTATE_BUFFER_COPY_READ].buffer = 0;
      return count;
   };
   EXPECT_EQ(counter(), 5u + kSize * kSize);
   shim.state.uaViews[0] = 0;
   shim.dirty.flags |= SHIM_DIRTY_UA_VIEWS;

   /* A dispatch counts each of its threads on the same counter. */
   Define(8, "COMP\nPROPERTY THREAD_GROUP_COUNT 8, 1, 1\nDCL UAV[0], STRUCTURED, 4\n"
             "DCL TEMP[0]\n0: IMM_ATOMIC_ALLOC TEMP[0].x, UAV[0]\n1: END\n");
   shim.BindShader(GLPROGRAM_COMPUTE, 8);
   shim.state.csUAViews[0] = reinterpret_cast<uint64>(view);
   shim.dirty.flags |= SHIM_DIRTY_CS_UA_VIEWS;
   shim.dirty.csUAViewCount = 1;
   GLDraw_HostDispatch(kCid, &shim.state, &shim.dirty, 1, 1, 1);
   EXPECT_EQ(counter(), 5u + kSize * kSize + 8);
   shim.state.csUAViews[0] = 0;
   GLTextureView_Destroy(view);
}


/*
 * A typed unordered-access buffer view of blue-first bytes: a dispatch
 * loads element 0 and stores red (1, 0, 0, 0) at element 1 and the loaded
 * red in every channel at element 3. The buffer's bytes are blue, green,
 * red, alpha whichever way the program goes through the image.
 */
TEST_F(DrawHostTest, ABlueFirstBufferViewIsLoadedAndStoredInItsOwnOrder)
{
   constexpr uint32 kViewSid = 15;
   Define(9, WithToken(Parse("COMP\nPROPERTY THREAD_GROUP_COUNT 1, 1, 1\nDCL TEMP[0]\n"
                             "IMM INT32 {0, 1, 3, 0}\nIMM FLT32 {1, 0, 0, 0}\n"
                             "0: LD_UAV_TYPED TEMP[0], IMM[0].xxxx, UAV[0]\n"
                             "1: STORE_UAV_TYPED UAV[0].xyzw, IMM[0].yyyy, IMM[1]\n"
                             "2: STORE_UAV_TYPED UAV[0].xyzw, IMM[0].zzzz, TEMP[0].xxxx\n"
                             "3: END\n"),
                       TypedView(0, ZARN_DIM_BUFFER, ZARN_RETURN_FLOAT)));
   shim.BindShader(GLPROGRAM_COMPUTE, 9);
   GLSurface_HostDefine(kViewSid, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0, 0, 0, 1, 0, 0, 0, 16,
                        1, 1, 1, 0, nullptr);
   GLSurface *buffer = GLSurface_Lookup(kViewSid);
   ASSERT_NE(buffer, nullptr);
   /* Element 0: blue 0x40, green 0x80, red 0xC0, alpha 0xFF. */
   const uint8 first[16] = { 0x40, 0x80, 0xC0, 0xFF };
   ASSERT_TRUE(GLSurfaceBuffer_Write(buffer, 0, sizeof first, first));
   GLTextureView *view = GLTextureView_CreateEx(GLVIEW_UNORDERED, kViewSid, SVGA3D_B8G8R8A8_UNORM,
                                                0, GLVIEW_DIM_BUFFER, 0, 1, 0, 1, 0, 4, 0, 0, 0,
                                                0, 0);
   ASSERT_NE(view, nullptr);
   shim.state.csUAViews[0] = reinterpret_cast<uint64>(view);
   shim.dirty.flags |= SHIM_DIRTY_CS_UA_VIEWS;
   shim.dirty.csUAViewCount = 1;
   GLDraw_HostDispatch(kCid, &shim.state, &shim.dirty, 1, 1, 1);
   ulvo_glMemoryBarrier(GL_ALL_BARRIER_BITS);
   uint8 bytes[16] = {};
   ASSERT_TRUE(GLSurfaceBuffer_Read(buffer, 0, sizeof bytes, bytes));
   const uint8 want[16] = { 0x40, 0x80, 0xC0, 0xFF, 0x00, 0x00, 0xFF, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0xC0, 0xC0, 0xC0, 0xC0 };
   for (uint32 i = 0; i < 16; i++) {
      EXPECT_EQ(bytes[i], want[i]) << "byte " << i;
   }
   shim.state.csUAViews[0] = 0;
   shim.dirty.flags |= SHIM_DIRTY_CS_UA_VIEWS;
   GLTextureView_Destroy(view);
}


/*
 * A relatively indexed constant-buffer read with the bounds checks on reads
 * inside the bound range and zero past it.
 */
TEST_F(DrawHostTest, BoundsCheckedConstantReadsStopAtTheBoundRange)
{
   const uint8 saved = glManager.extraConstantBufferBoundsChecks;
   glManager.extraConstantBufferBoundsChecks = 1;
   Define(3, "FRAG\nDCL OUT[0], COLOR\nDCL TEMP[0]\nDCL CB[2][0..7]\n"
             "IMM INT32 {1, 0, 0, 0}\n0: MOV TEMP[0], IMM[0]\n"
             "1: MOV OUT[0], CB[2][TEMP[0].x+1]\n2: END\n");
   glManager.extraConstantBufferBoundsChecks = saved;
   shim.BindShader(SHIM_STAGE_PS, 3);
   constexpr uint32 kConstantSid = 14;
   std::vector<float> vectors(8 * 4, 0.0f);
   const float want[4] = { 0.0f, 1.0f, 0.2f, 0.6f };
   memcpy(&vectors[4 * 2], want, sizeof want);
   GLSurface_HostDefine(kConstantSid, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0,
                        GLSURFACE_BIND_CONSTANT, 0, 1, 0, 0, 0, 128, 1, 1, 1, 0, nullptr);
   ASSERT_TRUE(GLSurfaceBuffer_Write(GLSurface_Lookup(kConstantSid), 0, 128, vectors.data()));
   /* Vector 2 of three bound, then of two: the second draw reads past the range. */
   const uint32 ranges[] = { 48, 32 };
   /* (0, 1, 0.2, 0.6) in RGBA8 is (0, 255, 51, 153). */
   const uint32 texels[] = { 0x9933FF00u, 0u };
   for (uint32 i = 0; i < 2; i++) {
      SCOPED_TRACE(ranges[i]);
      shim.state.constantBuffers[SHIM_STAGE_PS][2] = { kConstantSid, 0, ranges[i] };
      ShimStateFixture::MarkAll(shim.dirty);
      GLDraw_HostDraw(kCid, &shim.state, &shim.dirty, 4, 0);
      ASSERT_NE(glManager.currentProgram, nullptr);
      EXPECT_EQ(glManager.currentProgram->counterCount, 1u);
      const std::vector<uint32> drawn = Texels();
      EXPECT_EQ(drawn.front(), texels[i]) << std::hex << drawn.front();
      EXPECT_EQ(drawn.back(), texels[i]) << std::hex << drawn.back();
   }
}


/*
 * Signed targets, drawn and cleared. A signed-normalised target that the GL
 * cannot render is drawn through its integer twin, the program scaling the
 * colour (trunc(v * 127) above 0, trunc(v * 128) at or below, and 32767 and
 * 32768 for 16 bits) and the clear rounding it to the nearest step; a signed
 * integer target takes the program's integer bits and the clear truncates.
 */
TEST_F(DrawHostTest, SignedTargetsAreDrawnAndClearedWithTheirOwnConversion)
{
   const Bool savedRenderable = glManager.snormRenderable;
   glManager.snormRenderable = FALSE;
   const char kFloatPS[] = "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {0.5, -0.5, -1, 1}\n"
                           "0: MOV OUT[0], IMM[0]\n1: END\n";
   const char kIntPS[] = "FRAG\nDCL OUT[0], COLOR\nIMM INT32 {5, -3, 0, 100}\n"
                         "0: MOV OUT[0], IMM[0]\n1: END\n";
   Define(3, kFloatPS);
   Define(4, kIntPS);
   struct Row {
      uint32 format;
      uint32 shader;
      float clear[4];
      std::array<uint16, 4> drawn, cleared;
   };
   const Row rows[] = {
      { SVGA3D_R8G8B8A8_SNORM, 3, { 0.5f, -0.5f, -1.0f, 1.0f },
        { 0x3F, 0xC0, 0x80, 0x7F }, { 0x40, 0xC0, 0x81, 0x7F } },
      { SVGA3D_R16G16B16A16_SNORM, 3, { 0.5f, -0.5f, -1.0f, 1.0f },
        { 0x3FFF, 0xC000, 0x8000, 0x7FFF }, { 0x4000, 0xC000, 0x8001, 0x7FFF } },
      { SVGA3D_R8G8B8A8_SINT, 4, { 5.0f, -3.0f, 0.0f, 300.0f },
        { 0x05, 0xFD, 0x00, 0x64 }, { 0x05, 0xFD, 0x00, 0x7F } },
      { SVGA3D_R16G16B16A16_SINT, 4, { 5.0f, -3.0f, 0.0f, 40000.0f },
        { 0x0005, 0xFFFD, 0x0000, 0x0064 }, { 0x0005, 0xFFFD, 0x0000, 0x7FFF } },
   };
   uint32 sid = 30;
   for (const Row &r : rows) {
      SCOPED_TRACE(r.format);
      const uint32 bytes = SVGA3dSurface_GetDesc(r.format)->bytesPerBlock;
      GLSurface_HostDefine(sid, r.format, GLSURFACE_KIND_2D, 0, 0x28, 0, 1, 0, 0, 0, kSize, kSize,
                           1, 1, 0, nullptr);
      ShimViewDesc desc = {};
      desc.kind = SHIM_VIEW_RENDER_TARGET;
      desc.sid = sid;
      desc.format = r.format;
      desc.dimension = GLVIEW_DIM_2D;
      desc.mipCount = 1;
      desc.layerCount = 1;
      const uint64 view = GLTextureView_HostDefine(&desc);
      ASSERT_NE(view, 0u);
      shim.BindShader(SHIM_STAGE_PS, r.shader);
      shim.state.renderTargetViews[0] = view;
      ShimStateFixture::MarkAll(shim.dirty);
      const auto texel = [&](uint32 index) {
         std::vector<uint8> image(kSize * kSize * bytes);
         SurfaceImageRef ref = { sid, 0, 0 };
         EXPECT_TRUE(GLSurfaceTextureReadImage(&ref, image.data(), kSize * bytes,
                                               uint32(image.size()), uint32(image.size()),
                                               nullptr));
         std::array<uint16, 4> channels = {};
         for (uint32 c = 0; c < 4; c++) {
            const uint8 *p = &image[index * bytes + c * (bytes / 4)];
            channels[c] = bytes == 4 ? p[0] : uint16(p[0] | p[1] << 8);
         }
         return channels;
      };
      GLDraw_HostDraw(kCid, &shim.state, &shim.dirty, 4, 0);
      EXPECT_EQ(texel(0), r.drawn);
      EXPECT_EQ(texel(kSize * kSize - 1), r.drawn);
      GLDraw_HostClearRenderTargetView(kCid, &shim.state, &shim.dirty, view, r.clear);
      EXPECT_EQ(texel(kSize + 3), r.cleared);
      shim.state.renderTargetViews[0] = reinterpret_cast<uint64>(target);
      GLTextureView_HostDestroy(view);
      EXPECT_EQ(ulvo_glGetError(), GLenum(GL_NO_ERROR));
      sid++;
   }
   glManager.snormRenderable = savedRenderable;
}


/*
 * On a host whose sRGB views of linear textures swap red and blue, such
 * a render-target view gets the program's swap of the two channels: the
 * target holds what a host without the swap gets, red and blue swapped.
 */
TEST_F(DrawHostTest, ATargetViewWhoseHostSwapsRedAndBlueGetsThemSwappedBack)
{
   const GLQuirkInfo saved = glManager.quirks;
   std::vector<uint32> texels[2];
   for (uint8 swaps : { 0, 1 }) {
      SCOPED_TRACE(int(swaps));
      glManager.quirks.buggySRGBView = swaps;
      GLTextureView *view = GLTextureView_CreateEx(GLVIEW_RENDER_TARGET, kTargetSid,
                                                   SVGA3D_R8G8B8A8_UNORM_SRGB, 0, GLVIEW_DIM_2D,
                                                   0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0);
      ASSERT_NE(view, nullptr);
      EXPECT_EQ((view->swizzles & GLVIEW_SWIZZLES_RED_BLUE) != 0, swaps != 0);
      shim.state.renderTargetViews[0] = reinterpret_cast<uint64>(view);
      ShimStateFixture::MarkAll(shim.dirty);
      GLDraw_HostDraw(kCid, &shim.state, &shim.dirty, 4, 0);
      ASSERT_NE(glManager.currentProgram, nullptr);
      EXPECT_EQ(glManager.currentProgram->key.head.targetCodes[0], swaps ? 7 : 0);
      texels[swaps] = Texels();
      shim.state.renderTargetViews[0] = reinterpret_cast<uint64>(target);
      GLTextureView_Destroy(view);
   }
   glManager.quirks = saved;
   const uint32 plain = texels[0][0];
   EXPECT_NE(plain & 0xFF, plain >> 16 & 0xFF);
   const uint32 swapped = (plain & 0xFF00FF00u) | (plain & 0xFF) << 16 | (plain >> 16 & 0xFF);
   EXPECT_EQ(texels[1][0], swapped) << std::hex << plain;
}

} // namespace
