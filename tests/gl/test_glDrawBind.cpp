/*
 * The draw path's binding steps on llvmpipe, called directly with the
 * shim's state and linked guest programs: the vertex input (offsets and
 * divisors, the stride limit, attributes pulled beyond the attribute
 * limit, read back from a draw), constant buffers with their size
 * uniforms, image units with hidden counters, textures with samplers,
 * and a compute dispatch writing an image.
 */

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "glShaderLinkTest.h"
#include "glPixelSource.h"
#include "glShimStateFixture.h"
#include "glSlotWrap.h"
#include "GLContext.h"
#include "GLDraw.h"
#include "GLDrawPath.h"
#include "GLManager.h"
#include "GLSampler.h"
#include "GLShaderInternal.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "svga3dFormat.h"
#include "svga3dRenderStates.h"

namespace {

/* A vertex program passing its input on as position and GENERIC 0. */
const char kPassVS[] = "VERT\nDCL IN[0]\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
                       "0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[0]\n2: END\n";

/* A GL query the loader has no slot for, from the context's own loader. */
#define GLQueryFn(fn) reinterpret_cast<decltype(&fn)>(ulvo_eglGetProcAddress(#fn))

// Shared ground for the tests: they fill shim.state, layout and the shader table by hand, call one
// step of the draw path, then read the result back from the GL or from glManager. Begin() has to
// run first, since the helpers work on the context, the manager and the layout pointer it sets up.
class DrawBindTest : public GLTest {
protected:
   ShimStateFixture shim;
   // shim.state points at this member once Begin() has run, so elements added or dropped later
   // take effect at the next call without being handed over again.
   ShimElementLayout layout = {};
   // Owns the parsed shaders. The manager's table holds raw pointers into them, and unique_ptr
   // keeps each record at its address when the vector grows.
   std::vector<std::unique_ptr<Shader>> shaders;

   // Settings are passed in here because they go to StartEGL; a test that needs a lower limit or a
   // missing extension can't ask for it afterwards. False means that the EGL or the manager did
   // not start, so callers assert on the result.
   bool Begin(std::map<std::string, std::string> settings = {})
   {
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
      if (!StartEGL(settings) || !StartManager()) {
         return false;
      }
      shim.state.elementLayout = &layout;
      GLContext_Define(0, SHIM_CONTEXT_DX);
      return true;
   }

   // The shaders go before the base class's teardown runs, while what the test started is still
   // there.
   void TearDown() override
   {
      ReleaseShaders(shaders);
      GLTest::TearDown();
   }

   // The table is indexed by id + 1, so Define(1, ...) fills entry 2. Defining an id again
   // replaces its entry, while the earlier shader stays alive in the vector until teardown.
   void Define(uint32 id, const char *text)
   {
      shaders.push_back(std::make_unique<Shader>(Parse(text)));
      glManager.shaderTable[id + 1] = &shaders.back()->rec;
   }

   /* The program of the bound shaders, selected as the draw path does. */
   GLProgram *Select()
   {
      shim.Hand();
      GLProgramSelection out;
      GLProgram *p = GLShader_GetProgramForDraw(&shim.state, &out, 0);
      if (p != nullptr) {
         // The program has to be current before the binding steps run: glUniform calls, such as
         // the load of a constant buffer's size, write to the current program. With no program the
         // GL state is left alone and the caller gets null.
         GLState_UseProgram(p->glName);
      }
      return p;
   }

   /* A buffer surface holding bytes. */
   static void Buffer(uint32 sid, const std::vector<uint8> &bytes, uint16 bindFlags)
   {
      GLSurface_HostDefine(sid, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0, bindFlags, 0, 1, 0, 0,
                           0, uint32(bytes.size()), 1, 1, 1, 0, nullptr);
      GLSurface *s = GLSurface_Lookup(sid);
      // A failed ASSERT returns from this helper alone; the calling test goes on and fails at its
      // own checks.
      ASSERT_NE(s, nullptr);
      ASSERT_TRUE(GLSurfaceBuffer_Write(s, 0, bytes.size(), bytes.data()));
   }

   /* A one-level 2D texture surface of the format with layers. */
   static void Texture(uint32 sid, uint32 format, uint32 layers = 1)
   {
      // 4x4 texels without initial data: the tests using this look at what gets bound, not at
      // texel values.
      GLSurface_HostDefine(sid, format, GLSURFACE_KIND_2D, 0, GLSURFACE_BIND_SHADER_RESOURCE, 0,
                           1, 0, 0, 0, 4, 4, 1, layers, 0, nullptr);
   }

   // The shim state holds views and samplers as 64-bit handles, 0 standing for none. A handle is
   // the bare address and keeps nothing alive, so the object has to outlive each call that reads
   // it.
   static uint64 Handle(const void *object) { return reinterpret_cast<uint64>(object); }

   // For bindings that exist once per index, such as image units. The value starts at -1 so that a
   // query that fails can't pass for an empty binding, which reads 0.
   static GLint Indexed(GLenum name, uint32 index)
   {
      GLint value = -1;
      GLQueryFn(glGetIntegeri_v)(name, index, &value);
      return value;
   }

   // For plain state. Texture and sampler bindings are those of the active texture unit, so a
   // caller selects the unit first.
   static GLint Integer(GLenum name)
   {
      GLint value = -1;
      ulvo_glGetIntegerv(name, &value);
      return value;
   }

   // Appends one element to the layout; the register it feeds is independent of its place in the
   // list. In a slot of class 1 the data advances per instance, stepRate telling how many
   // instances share an element.
   void Element(uint32 reg, uint32 slot, uint32 format, uint32 byteOffset = 0,
                uint32 slotClass = 0, uint32 stepRate = 0)
   {
      layout.elements[layout.count++] = { slot, byteOffset, format, slotClass, stepRate,
                                          int32(reg) };
   }

   // The state's record has the surface first, then stride and offset, both in bytes. The offset
   // adds to the byteOffset of each element reading this slot.
   void VertexBuffer(uint32 slot, uint32 sid, uint32 stride, uint32 offset)
   {
      shim.state.vertexBuffers[slot] = { sid, stride, offset, 0 };
   }

   // Reads from the vertex array object bound at the time, so it reports what the last
   // GLDraw_SetupVertexInput left bound.
   static GLint Attrib(uint32 index, GLenum name)
   {
      GLint value = -1;
      GLQueryFn(glGetVertexAttribiv)(index, name, &value);
      return value;
   }

   // With a buffer bound to the attribute, the GL's pointer is really a byte offset into that
   // buffer, which is why it is returned as a number.
   static uintptr_t Offset(uint32 index)
   {
      void *pointer = nullptr;
      GLQueryFn(glGetVertexAttribPointerv)(index, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
      return reinterpret_cast<uintptr_t>(pointer);
   }
};


/*
 * Without base instances the start instance moves per-instance elements
 * by whole strides; every element gets its divisor, its buffer (the zero
 * buffer for a missing one) and its pointer kind; arrays no longer fed
 * are disabled again.
 */
TEST_F(DrawBindTest, VertexElementsGetOffsetsDivisorsAndBuffers)
{
   ASSERT_TRUE(Begin({ { "ulvo.GL_ARB_base_instance", "0" } }));
   // Checks that the setting took effect; otherwise the GL would apply the start instance itself
   // and the shifted offset expected below would not appear.
   ASSERT_FALSE(ulvoExt_GL_ARB_base_instance.supported);
   Buffer(1, std::vector<uint8>(256), GLSURFACE_BIND_VERTEX_BUFFER);
   VertexBuffer(0, 1, 16, 0);
   VertexBuffer(1, 1, 16, 0);
   VertexBuffer(2, 1, 16, 8);
   VertexBuffer(3, 1, 0, 0);
   VertexBuffer(4, SHIM_ID_NONE, 4, 0);
   Element(0, 0, SVGA3D_R32G32B32A32_FLOAT);
   Element(1, 1, SVGA3D_R32G32B32A32_FLOAT, 0, 1, 2);
   // Two offsets meet here: 8 from the vertex buffer and 4 from the element make the 12 expected
   // below.
   Element(2, 2, SVGA3D_R32G32_FLOAT, 4, 1, 0);
   Element(3, 3, SVGA3D_R32G32B32_FLOAT);
   Element(4, 4, SVGA3D_R32_UINT);
   // An element for register 255 must be passed over: the mask checked below has just bits 0 to 4
   // set.
   Element(255, 0, SVGA3D_R32_FLOAT);

   struct Expect {
      uint32 reg;
      uintptr_t offset;
      GLint divisor;
      GLint buffer;                 /* surface 1's buffer, or the zero buffer */
      GLint integer;
   };
   const GLint surface = GLint(GLSurface_Lookup(1)->glName);
   const GLint zero = GLint(GLSurfaceBuffer_ZeroBuffer(0));
   // A divisor of -1 is 0xFFFFFFFF read back as a signed number: no real instance count reaches
   // it, so all vertices and instances see the first element. Stride 0 needs it even for
   // per-vertex data, because the GL takes a stride of 0 to mean tightly packed, not standing
   // still.
   const Expect rows[] = {
      { 0, 0, 0, surface, GL_FALSE },
      { 1, 48, 2, surface, GL_FALSE },   /* 7 / 2 strides of 16 */
      { 2, 12, -1, surface, GL_FALSE },  /* step rate 0: one element for all; no offset */
      { 3, 0, -1, surface, GL_FALSE },   /* stride 0 */
      { 4, 0, 0, zero, GL_TRUE },
   };
   // Start instance 7 with a step rate of 2 begins at element 7 / 2 = 3, so register 1 is moved by
   // 3 * 16 = 48 bytes. Register 0 is per vertex and stays at 0.
   ASSERT_TRUE(GLDraw_SetupVertexInput(&shim.state, 7));
   EXPECT_EQ(GLuint(glStateCache.vertexArray), glManager.vertexArrays[0].name);
   for (const Expect &row : rows) {
      SCOPED_TRACE(row.reg);
      EXPECT_EQ(Offset(row.reg), row.offset);
      EXPECT_EQ(Attrib(row.reg, GL_VERTEX_ATTRIB_ARRAY_DIVISOR), row.divisor);
      EXPECT_EQ(Attrib(row.reg, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING), row.buffer);
      EXPECT_EQ(Attrib(row.reg, GL_VERTEX_ATTRIB_ARRAY_INTEGER), row.integer);
      EXPECT_EQ(Attrib(row.reg, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_TRUE);
   }
   // One bit per register: 0x1F is registers 0 to 4. This mask is what lets the next call know
   // which arrays to switch off.
   EXPECT_EQ(glManager.vertexArrays[0].enabledArrays, 0x1Fu);
   EXPECT_FALSE(glManager.vertexPulling);

   /* With base instances the GL offsets instances itself. */
   ulvoExt_GL_ARB_base_instance.supported = 1;
   ASSERT_TRUE(GLDraw_SetupVertexInput(&shim.state, 7));
   // Same start instance as before, but no shift by 48: shifting here as well would count the
   // start instance twice.
   EXPECT_EQ(Offset(1), 0u);

   /* Divisors already set are not set again; dropped elements lose their arrays. */
   layout.count = 2;
   // The wrapper counts calls through this GL entry from here on, so the calls made by the two
   // setups above don't show up in it.
   GLSlotWrap<ulvo_glVertexAttribDivisorARB> divisors;
   ASSERT_TRUE(GLDraw_SetupVertexInput(&shim.state, 7));
   EXPECT_EQ(divisors.Calls(), 0u);
   EXPECT_EQ(Attrib(2, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_FALSE);
   EXPECT_EQ(Attrib(4, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_FALSE);
   EXPECT_EQ(Attrib(1, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_TRUE);
   // Of the five arrays, those of registers 0 and 1 are left, in the manager's mask as well as in
   // the GL.
   EXPECT_EQ(glManager.vertexArrays[0].enabledArrays, 0x3u);
}


// The limit itself is still allowed: 2048 passes and reaches the GL, 2049 makes the setup return
// false so that the caller can skip the draw. The refusal is repeated at each call, the message is
// not.
TEST_F(DrawBindTest, StridesAboveTheLimitSkipTheDrawAndAreLoggedOnce)
{
   ASSERT_TRUE(Begin());
   // The expected message below spells out 2048, so the limit has to be exactly that.
   ASSERT_EQ(glManager.maxVertexAttribStride, 2048u);
   Buffer(1, std::vector<uint8>(64), GLSURFACE_BIND_VERTEX_BUFFER);
   Element(0, 0, SVGA3D_R32_FLOAT);
   const char *message = "GLDraw: stride (2049) is larger than the HW limit(2048)!\n";
   VertexBuffer(0, 1, 2048, 0);
   EXPECT_TRUE(GLDraw_SetupVertexInput(&shim.state, 0));
   EXPECT_EQ(Attrib(0, GL_VERTEX_ATTRIB_ARRAY_STRIDE), 2048);
   VertexBuffer(0, 1, 2049, 0);
   EXPECT_FALSE(GLDraw_SetupVertexInput(&shim.state, 0));
   EXPECT_FALSE(GLDraw_SetupVertexInput(&shim.state, 0));
   EXPECT_EQ(Count(message), 1u);
   // Matching the start of the text alone also catches a second message with other numbers in it.
   EXPECT_EQ(Count("GLDraw: stride ("), 1u);
}


/*
 * Two attributes on the GL, three inputs in the program: register 2 is
 * pulled from an R8_UINT buffer texture that the draw reads, logged once;
 * an R10G10B10A2_UINT element arrives as four unsigned integers.
 */
TEST_F(DrawBindTest, InputsBeyondTheAttributeLimitArePulledByTheProgram)
{
   // Lowers the limit to two so that a third input already has to be pulled, whatever number of
   // attributes the GL itself offers.
   ASSERT_TRUE(Begin({ { "kvr.gl.maxVertexAttrs", "2" } }));
   ASSERT_EQ(glManager.maxVertexAttribs, 2u);
   Define(1, "VERT\nDCL IN[0]\nDCL IN[1]\nDCL IN[2]\nDCL OUT[0], POSITION\n"
             "DCL OUT[1], GENERIC[0]\n0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[2]\n2: END\n");
   // CONSTANT turns interpolation off, so the pixel gets the value of a single vertex unchanged.
   Define(2, "FRAG\nDCL IN[0], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR\n"
             "0: MOV OUT[0], IN[0]\n1: END\n");
   shim.BindShader(SHIM_STAGE_VS, 1);
   shim.BindShader(SHIM_STAGE_PS, 2);
   shim.SetTopology(SVGA3D_PRIMITIVE_TRIANGLELIST);
   GLProgram *program = Select();
   ASSERT_NE(program, nullptr);

   // One triangle with corners (-1,-1), (3,-1) and (-1,3) covers the whole viewport, so the pixel
   // read back is sure to be drawn.
   const float cover[] = { -1, -1, 0, 1, 3, -1, 0, 1, -1, 3, 0, 1 };
   std::vector<uint8> positions(sizeof cover);
   memcpy(positions.data(), cover, sizeof cover);
   Buffer(1, positions, GLSURFACE_BIND_VERTEX_BUFFER);
   // Buffer offset 4 plus element offset 4 leads to byte 8, the third word. The two words before
   // it are filler that would show up in the pixel if either offset were lost. The third packs 5,
   // 7, 1023 and 3 into 10, 10, 10 and 2 bits, from the lowest up.
   Buffer(2, WordBytes({ 0xDEADBEEF, 0xDEADBEEF, 5u | 7u << 10 | 1023u << 20 | 3u << 30 }),
          GLSURFACE_BIND_VERTEX_BUFFER);
   VertexBuffer(0, 1, 16, 0);
   // Stride 0 makes all three vertices pull the same element, so it doesn't matter which of them
   // supplies the flat value.
   VertexBuffer(2, 2, 0, 4);
   Element(0, 0, SVGA3D_R32G32B32A32_FLOAT);
   Element(1, 1, SVGA3D_R32G32B32A32_FLOAT);
   Element(2, 2, SVGA3D_R10G10B10A2_UINT, 4);

   GLuint colour = 0, fbo = 0;
   ulvo_glGenTextures(1, &colour);
   ulvo_glBindTexture(GL_TEXTURE_2D, colour);
   // A 32-bit float target keeps 1023 exact; a normalized format would clamp it to 1.
   ulvo_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 4, 4, 0, GL_RGBA, GL_FLOAT, nullptr);
   ulvo_glGenFramebuffers(1, &fbo);
   ulvo_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
   ulvo_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
   ASSERT_EQ(ulvo_glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
   ulvo_glViewport(0, 0, 4, 4);

   const char *message = "GLDraw: Shader has 3 attributes, supported 2 attributes!\n";
   // The second round shows that pulling goes on working after the message has been used up.
   for (int draw = 0; draw < 2; draw++) {
      ASSERT_TRUE(GLDraw_SetupVertexInput(&shim.state, 0));
      EXPECT_TRUE(glManager.vertexPulling);
      // Clearing to 0.5 before each draw keeps the first round's pixel from passing for the
      // second's.
      ulvo_glClearColor(0.5f, 0.5f, 0.5f, 0.5f);
      ulvo_glClear(GL_COLOR_BUFFER_BIT);
      ulvo_glDrawArrays(GL_TRIANGLES, 0, 3);
      std::array<float, 4> p = {};
      ulvo_glReadPixels(2, 2, 1, 1, GL_RGBA, GL_FLOAT, p.data());
      EXPECT_EQ(p, (std::array<float, 4>{ 5, 7, 1023, 3 }));
   }
   EXPECT_EQ(Count(message), 1u);
   GLTextureView *view = GLSurface_Lookup(2)->u.buf.completeView;
   ASSERT_NE(view, nullptr);
   EXPECT_EQ(view->format, uint32(SVGA3D_R8_UINT));
   GLint unit = -1;
   GLQueryFn(glGetUniformiv)(program->glName, ulvo_glGetUniformLocation(program->glName, "attr_S2"),
                       &unit);
   // The pulled attribute's buffer texture sits on the first unit after those the textures use,
   // and the program's attr_S2 sampler has to name that same unit.
   EXPECT_EQ(unit, GLint(glManager.highestTextureUnit + 1));
   // Register 2 has no bit: it is read by the program and takes no vertex array.
   EXPECT_EQ(glManager.vertexArrays[0].enabledArrays, 0x3u);

   ulvo_glBindFramebuffer(GL_FRAMEBUFFER, 0);
   ulvo_glDeleteFramebuffers(1, &fbo);
   ulvo_glDeleteTextures(1, &colour);
}


/*
 * Dirty constant-buffer slots bind their ranges (a missing surface binds
 * 0, a range is cut at the buffer's end), the compute stage from binding
 * 0; a bounds-checked buffer's size uniform is loaded only when it changes.
 */
TEST_F(DrawBindTest, ConstantBuffersBindTheirRangesAndSizes)
{
   ASSERT_TRUE(Begin());
   // Has to be set before Select(), where the program is made; with it the program gets a size
   // uniform for the buffer it indexes.
   glManager.extraConstantBufferBoundsChecks = 1;
   // The index into CB[3] comes from a vertex input, so it is not known before the program runs
   // and needs the check against the size.
   Define(1, "VERT\nDCL IN[0]\nDCL TEMP[0]\nDCL CB[3][0..15]\nDCL OUT[0], POSITION\n"
             "0: MOV TEMP[0], IN[0]\n1: MOV OUT[0], CB[3][TEMP[0].x+1]\n2: END\n");
   Define(2, "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {1, 0, 0, 1}\n0: MOV OUT[0], IMM[0]\n1: END\n");
   shim.BindShader(SHIM_STAGE_VS, 1);
   shim.BindShader(SHIM_STAGE_PS, 2);
   GLProgram *program = Select();
   ASSERT_NE(program, nullptr);
   ASSERT_EQ(program->counterCount, 1u);

   Buffer(1, std::vector<uint8>(1024), GLSURFACE_BIND_CONSTANT);
   // Each graphics stage has a block of this many binding points, so slot 1 of the pixel stage
   // lands on perStage + 1.
   const uint32 perStage = std::min(glManager.maxVertexUniformBlocks, 16u);
   auto &cb = shim.state.constantBuffers;
   // The fields are surface, byte offset and byte size: 512 bytes from 256 on lie wholly inside
   // the 1024-byte buffer.
   cb[SHIM_STAGE_VS][3] = { 1, 256, 512 };
   // No surface 77 is defined in this test; its binding has to end up as 0 instead of keeping an
   // older buffer.
   cb[SHIM_STAGE_VS][5] = { 77, 0, 64 };
   // 768 + 512 = 1280 runs past the 1024 bytes of the surface, so 1024 - 768 = 256 bytes are left
   // to bind.
   cb[SHIM_STAGE_PS][1] = { 1, 768, 512 };
   cb[5][0] = { 1, 0, 128 };
   ShimStateFixture::MarkAll(glManager.dirty);

   struct Expect {
      uint32 index;
      GLint buffer;
      GLint64 start, size;
   };
   const GLint name = GLint(GLSurface_Lookup(1)->glName);
   const Expect rows[] = {
      { 3, name, 256, 512 },
      { 5, 0, 0, 0 },
      { perStage + 1, name, 768, 256 },
      { 0, name, 0, 128 },
   };
   auto check = [](const Expect &row) {
      SCOPED_TRACE(row.index);
      GLint buffer = -1;
      GLint64 start = -1, size = -1;
      GLQueryFn(glGetIntegeri_v)(GL_UNIFORM_BUFFER_BINDING, row.index, &buffer);
      GLQueryFn(glGetInteger64i_v)(GL_UNIFORM_BUFFER_START, row.index, &start);
      GLQueryFn(glGetInteger64i_v)(GL_UNIFORM_BUFFER_SIZE, row.index, &size);
      EXPECT_EQ(buffer, row.buffer);
      // Without a buffer there is no range to compare.
      if (row.buffer != 0) {
         EXPECT_EQ(start, row.start);
         EXPECT_EQ(size, row.size);
      }
   };
   GLDraw_BindConstantBuffers(&shim.state, 0, 4, FALSE);
   for (size_t i = 0; i < 3; i++) {
      check(rows[i]);
   }
   // The compute stage counts from binding 0 too and so shares binding points with the vertex
   // stage; that is why the graphics rows were checked before this call.
   GLDraw_BindConstantBuffers(&shim.state, 5, 5, FALSE);
   check(rows[3]);

   const GLint location = program->counters[0].location;
   GLuint count = 0;
   GLQueryFn(glGetUniformuiv)(program->glName, location, &count);
   // The uniform counts registers of 16 bytes, not bytes: 512 / 16 = 32.
   EXPECT_EQ(count, 32u);

   /* Nothing dirty: sizes only on request, and only when they changed. */
   glManager.dirty.flags = 0;
   GLSlotWrap<ulvo_glUniform1ui> loads;
   GLSlotWrap<ulvo_glBindBufferRange> ranges;
   // TRUE asks for the sizes even with nothing dirty, but 32 is already loaded, so no GL call is
   // made.
   GLDraw_BindConstantBuffers(&shim.state, 0, 4, TRUE);
   EXPECT_EQ(loads.Calls(), 0u);
   cb[SHIM_STAGE_VS][3].size = 160;
   // The size differs now, but nothing is dirty and nothing was asked for, so the uniform keeps
   // its old value.
   GLDraw_BindConstantBuffers(&shim.state, 0, 4, FALSE);
   EXPECT_EQ(loads.Calls(), 0u);
   // Asked for and changed: one load, 160 / 16 = 10. The range itself is not bound again, since
   // its slot is not dirty.
   GLDraw_BindConstantBuffers(&shim.state, 0, 4, TRUE);
   EXPECT_EQ(loads.Calls(), 1u);
   EXPECT_EQ(ranges.Calls(), 0u);
   GLQueryFn(glGetUniformuiv)(program->glName, location, &count);
   EXPECT_EQ(count, 10u);
}


/*
 * Each stage's entries go to the units after the previous stage's: the
 * context's sampler where the program pairs one, else the internal point
 * sampler of the view's sRGB kind; a missing view empties its unit. Only
 * dirty slots are bound again.
 */
TEST_F(DrawBindTest, TexturesAndSamplersGoToTheProgramsUnits)
{
   ASSERT_TRUE(Begin());
   Define(1, "VERT\nDCL IN[0]\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\nDCL TEMP[0]\n"
             "DCL SAMP[0]\nDCL RES[0], 2D, FLOAT\n"
             "0: SAMPLE_L TEMP[0], IN[0], RES[0], SAMP[0], IN[0].w\n1: MOV OUT[0], IN[0]\n"
             "2: ADD OUT[1], IN[0], TEMP[0]\n3: END\n");
   // RES[0] is sampled together with SAMP[0]. RES[1] and RES[2] are just asked for their size, so
   // the program pairs no sampler with them and their units fall back to the internal ones.
   Define(2, "FRAG\nDCL IN[0], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nDCL TEMP[0..3]\n"
             "DCL SAMP[0]\nDCL RES[0], 2D, FLOAT\nDCL RES[1], 2D, FLOAT\nDCL RES[2], 2D, FLOAT\n"
             "0: SAMPLE TEMP[0], IN[0], RES[0], SAMP[0]\n1: F2I TEMP[1], IN[0]\n"
             "2: RESINFO TEMP[2], TEMP[1], RES[1]\n3: RESINFO TEMP[3], TEMP[1], RES[2]\n"
             "4: ADD TEMP[0], TEMP[0], TEMP[2]\n5: ADD OUT[0], TEMP[0], TEMP[3]\n6: END\n");
   Texture(1, SVGA3D_R8G8B8A8_UNORM);
   GLTextureView *plain = GLTextureView_CreateEx(GLVIEW_SHADER_RESOURCE, 1, SVGA3D_R8G8B8A8_UNORM,
                                                 0, GLVIEW_DIM_2D, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0);
   // Differs from the view above in the sRGB argument alone. Both cover the whole surface, which
   // is why the surface's own texture name is expected for either.
   GLTextureView *srgb = GLTextureView_CreateEx(GLVIEW_SHADER_RESOURCE, 1, SVGA3D_R8G8B8A8_UNORM,
                                                1, GLVIEW_DIM_2D, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0);
   ASSERT_NE(plain, nullptr);
   ASSERT_NE(srgb, nullptr);
   GLSamplerDesc desc;
   GLSampler_DefaultDesc(&desc);
   GLSampler *context = GLSampler_Get(&desc, FALSE);
   ASSERT_NE(context, nullptr);
   auto &res = shim.state.resources;
   res[SHIM_STAGE_VS][0] = { Handle(plain), Handle(context) };
   res[SHIM_STAGE_PS][0] = { Handle(plain), Handle(context) };
   res[SHIM_STAGE_PS][1].view = Handle(srgb);
   res[SHIM_STAGE_PS][2].view = Handle(plain);
   shim.BindShader(SHIM_STAGE_VS, 1);
   shim.BindShader(SHIM_STAGE_PS, 2);
   GLProgram *program = Select();
   ASSERT_NE(program, nullptr);
   ASSERT_EQ(program->stages[SHIM_STAGE_VS].boundCount, 1u);
   ASSERT_EQ(program->stages[SHIM_STAGE_PS].boundCount, 3u);
   const uint32 ps = program->stages[SHIM_STAGE_PS].firstUnit;
   // The vertex stage takes one unit, so the pixel stage starts at 1 and its three slots use units
   // 1 to 3.
   ASSERT_EQ(ps, 1u);

   /* Slot 2 loses its view; what its unit holds must go. */
   res[SHIM_STAGE_PS][2].view = 0;
   // Stands for a texture left over on unit 3 from earlier work; if the step passed over the empty
   // slot, the program would go on reading it.
   GLuint stale = 0;
   ulvo_glGenTextures(1, &stale);
   ulvo_glActiveTexture(GL_TEXTURE0 + ps + 2);
   ulvo_glBindTexture(GL_TEXTURE_2D, stale);
   ulvo_glActiveTexture(GL_TEXTURE0);
   ShimStateFixture::MarkAll(glManager.dirty);
   // A leftover value from an earlier draw; the texture step has to set it back to 0, as the check
   // after the loop shows.
   glManager.highestImageUnit = 5;

   struct Expect {
      uint32 unit;
      GLint texture;
      GLint sampler;
   };
   const GLint surface = GLint(GLSurface_Lookup(1)->glName);
   const Expect rows[] = {
      { 0, surface, GLint(context->glName) },
      { ps, surface, GLint(context->glName) },
      { ps + 1, surface, GLint(glInternalSamplers[GLSAMPLER_POINT]->glName) },
      { ps + 2, 0, GLint(glInternalSamplers[GLSAMPLER_POINT_RAW]->glName) },
   };
   GLDraw_PrepareTextures(&shim.state, 0, 4);
   GLDraw_BindTexturesAndSamplers(&shim.state, 0, 4);
   for (const Expect &row : rows) {
      SCOPED_TRACE(row.unit);
      ulvo_glActiveTexture(GL_TEXTURE0 + row.unit);
      EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), row.texture);
      EXPECT_EQ(Integer(GL_SAMPLER_BINDING), row.sampler);
   }
   ulvo_glActiveTexture(GL_TEXTURE0);
   // The unit emptied for the missing view still counts as used, so steps that take the next free
   // unit stay clear of it.
   EXPECT_EQ(glManager.highestTextureUnit, ps + 2);
   EXPECT_EQ(glManager.highestImageUnit, 0u);

   /* Nothing dirty binds nothing; one dirty slot binds its unit alone. */
   GLSlotWrap<ulvo_glBindTextureUnit> binds;
   memset(glManager.dirty.stages, 0, sizeof glManager.dirty.stages);
   GLDraw_BindTexturesAndSamplers(&shim.state, 0, 4);
   EXPECT_EQ(binds.Calls(), 0u);
   // Bit 1 is pixel slot 1, that is unit 2; its neighbours are left alone.
   glManager.dirty.stages[SHIM_STAGE_PS].shaderResourceMask[0] = 0x2;
   GLDraw_BindTexturesAndSamplers(&shim.state, 0, 4);
   EXPECT_EQ(binds.Calls(), 1u);
   // Binding by unit number leaves the active unit where it was, at 0.
   EXPECT_EQ(Integer(GL_ACTIVE_TEXTURE), GL_TEXTURE0);

   ulvo_glDeleteTextures(1, &stale);
   GLTextureView_Destroy(srgb);
   GLTextureView_Destroy(plain);
   GLSampler_Release(context);
}


/*
 * The per-slot uniforms a program reads by name: without level queries
 * in the GL, a view's level count; for a multisampled view, its sample
 * count and whether its samples lie in the standard pattern (not 2).
 */
TEST_F(DrawBindTest, SlotUniformsCarryLevelCountsAndSampleFacts)
{
   ASSERT_TRUE(Begin());
   // The flag is a global that other tests read too, so its value is put back at the end.
   const uint8 savedLevels = ulvoExt_GL_ARB_texture_query_levels.supported;
   // Has to be off before the program is made, so that it reads the level count from a uniform
   // instead of asking the GL.
   ulvoExt_GL_ARB_texture_query_levels.supported = 0;
   Define(1, kPassVS);
   Define(2, "FRAG\nDCL IN[0], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nDCL TEMP[0..2]\n"
             "DCL RES[0], 2DMS, FLOAT\nDCL RES[1], 2D, FLOAT\n0: F2I TEMP[0], IN[0]\n"
             "1: SAMPLE_INFO TEMP[1], RES[0]\n2: RESINFO TEMP[2], TEMP[0], RES[1]\n"
             "3: ADD TEMP[1], TEMP[1], TEMP[2]\n4: SAMPLE_POS TEMP[2], RES[0], TEMP[0].x\n"
             "5: ADD OUT[0], TEMP[1], TEMP[2]\n6: END\n");
   shim.BindShader(SHIM_STAGE_VS, 1);
   shim.BindShader(SHIM_STAGE_PS, 2);
   GLSurface_HostDefine(3, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 0,
                        GLSURFACE_BIND_SHADER_RESOURCE, 0, 3, 0, 0, 0, 4, 4, 1, 1, 0, nullptr);
   GLTextureView *levels = GLTextureView_CreateEx(GLVIEW_SHADER_RESOURCE, 3,
                                                  SVGA3D_R8G8B8A8_UNORM, 0, GLVIEW_DIM_2D, 0, 3,
                                                  0, 1, 0, 0, 0, 0, 0, 0, 0);
   ASSERT_NE(levels, nullptr);
   shim.state.resources[SHIM_STAGE_PS][1].view = Handle(levels);
   GLProgram *program = Select();
   ASSERT_NE(program, nullptr);
   // The last digit in these names is the slot: the sample facts belong to RES[0], the level count
   // to RES[1].
   const GLint samples = ulvo_glGetUniformLocation(program->glName, "num1Samples0");
   const GLint pattern = ulvo_glGetUniformLocation(program->glName, "samplePattern1_0");
   const GLint levelCount = ulvo_glGetUniformLocation(program->glName, "num1Levels1");
   // The GL reports -1 for a uniform the program does not use, and writes to -1 are dropped
   // silently, so the checks further down would prove nothing.
   ASSERT_NE(samples, -1);
   ASSERT_NE(pattern, -1);
   ASSERT_NE(levelCount, -1);

   struct Row {
      uint32 samplePattern;
      GLint standard;
   };
   // Sample pattern 2 is the one that must give 0; 0 and 1 both count as standard.
   const Row rows[] = { { 1, 1 }, { 2, 0 }, { 0, 1 } };
   uint32 sid = 4;
   for (const Row &r : rows) {
      SCOPED_TRACE(r.samplePattern);
      GLSurface_HostDefine(sid, SVGA3D_R8G8B8A8_UNORM, GLSURFACE_KIND_2D, 0,
                           GLSURFACE_BIND_SHADER_RESOURCE, GLSURFACE_MISC_MULTISAMPLE, 1, 4,
                           r.samplePattern, 0, 4, 4, 1, 1, 0, nullptr);
      GLTextureView *view = GLTextureView_CreateEx(GLVIEW_SHADER_RESOURCE, sid,
                                                   SVGA3D_R8G8B8A8_UNORM, 0, GLVIEW_DIM_2D, 0, 1,
                                                   0, 1, 0, 0, 0, 0, 0, 0, 0);
      ASSERT_NE(view, nullptr);
      shim.state.resources[SHIM_STAGE_PS][0].view = Handle(view);
      GLState_UseProgram(program->glName);
      // Both uniforms start out with a wrong value, 0 samples and the opposite pattern flag, so a
      // match afterwards can come from the update alone.
      ulvo_glUniform1ui(samples, 0);
      ulvo_glUniform1i(pattern, !r.standard);
      GLShader_UpdateDrawUniforms(&shim.state, program, 0);
      GLuint count = 0;
      GLint standard = -1, mips = -1;
      GLQueryFn(glGetUniformuiv)(program->glName, samples, &count);
      GLQueryFn(glGetUniformiv)(program->glName, pattern, &standard);
      GLQueryFn(glGetUniformiv)(program->glName, levelCount, &mips);
      EXPECT_EQ(count, 4u);
      EXPECT_EQ(standard, r.standard);
      EXPECT_EQ(mips, 3);
      // The slot is emptied before its view goes, so the state never holds a handle to a destroyed
      // view between rounds.
      shim.state.resources[SHIM_STAGE_PS][0].view = 0;
      GLTextureView_Destroy(view);
      sid++;
   }
   EXPECT_EQ(ulvo_glGetError(), GLenum(GL_NO_ERROR));
   ulvoExt_GL_ARB_texture_query_levels.supported = savedLevels;
   shim.state.resources[SHIM_STAGE_PS][1].view = 0;
   GLTextureView_Destroy(levels);
}


/*
 * A stencil view whose texture swizzles the stencil into green by itself
 * gets no fill-in of green from red in its conversion; without texture
 * swizzles in the GL the program fills it in.
 */
TEST_F(DrawBindTest, AStencilViewThatSwizzlesItselfIsNotFilledIn)
{
   ASSERT_TRUE(Begin());
   ASSERT_TRUE(ulvoExt_GL_ARB_texture_swizzle.supported);
   ASSERT_TRUE(ulvoExt_GL_ARB_stencil_texturing.supported);
   glManager.stencilTexturing = 1;
   // std::to_array copies the global table by value, so it can be put back after this test has had
   // the tables built with its own settings.
   const auto savedCodes = std::to_array(glShaderConversionCodes);
   GLShaderBuildFormatTables();
   Define(1, kPassVS);
   Define(2, "FRAG\nDCL IN[0], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nDCL TEMP[0]\n"
             "DCL RES[0], 2D, UINT\n0: F2I TEMP[0], IN[0]\n1: LOAD TEMP[0], TEMP[0], RES[0]\n"
             "2: MOV OUT[0], TEMP[0]\n3: END\n");
   shim.BindShader(SHIM_STAGE_VS, 1);
   shim.BindShader(SHIM_STAGE_PS, 2);
   GLSurface_HostDefine(3, SVGA3D_D24_UNORM_S8_UINT, GLSURFACE_KIND_2D, 0,
                        GLSURFACE_BIND_SHADER_RESOURCE | GLSURFACE_BIND_DEPTH_STENCIL, 0, 1, 0, 0,
                        0, 4, 4, 1, 1, 0, nullptr);
   for (uint8 swizzle : { 1, 0 }) {
      SCOPED_TRACE(int(swizzle));
      glManager.textureSwizzle = swizzle;
      // In this format the stencil is read from green, whereas a GL stencil texture delivers it in
      // red. Something has to move it, either the texture's swizzle or the program.
      GLTextureView *view = GLTextureView_CreateEx(GLVIEW_SHADER_RESOURCE, 3, SVGA3D_X24_G8_UINT,
                                                   0, GLVIEW_DIM_2D, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0,
                                                   0);
      ASSERT_NE(view, nullptr);
      shim.state.resources[SHIM_STAGE_PS][0].view = Handle(view);
      // The view in the slot is new while the shaders stay the same; the dirty flag makes the
      // selection look at the resources again.
      shim.dirty.flags |= SHIM_DIRTY_SHADER_RESOURCES;
      // Catches the pixel shader's text, so it must exist before Select() has the program made.
      GLPixelSource pixel;
      ASSERT_NE(Select(), nullptr);
      // Makes sure that there is a conversion function at all; without this the check for a
      // missing fill-in would also pass on empty text.
      ASSERT_TRUE(pixel.Has("ConvertTextureFormat0(vec4 v) {\n")) << pixel.text;
      EXPECT_EQ(pixel.Has("v.g=v.r;\n"), swizzle == 0) << pixel.text;
      shim.state.resources[SHIM_STAGE_PS][0].view = 0;
      GLTextureView_Destroy(view);
   }
   std::copy(savedCodes.begin(), savedCodes.end(), glShaderConversionCodes);
}


/*
 * A pixel slot beyond the stage's one texture unit takes a bindless
 * handle, loaded into the pixel stage's sampler variable of its slot.
 */
TEST_F(DrawBindTest, SlotsBeyondTheUnitsTakeBindlessHandles)
{
   ASSERT_TRUE(Begin());
   if (!ulvoExt_GL_ARB_bindless_texture.supported) {
      GTEST_SKIP() << "the GL has no bindless textures (llvmpipe has none)";
   }
   // Lowered before the program is made, so that slot 0 takes the one unit and slot 1 overflows.
   glManager.textureUnits[SHIM_STAGE_PS] = 1;
   Define(1, kPassVS);
   Define(2, "FRAG\nDCL IN[0], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\nDCL TEMP[0..1]\n"
             "DCL SAMP[0]\nDCL RES[0], 2D, FLOAT\nDCL RES[1], 2D, FLOAT\n"
             "0: SAMPLE TEMP[0], IN[0], RES[0], SAMP[0]\n"
             "1: SAMPLE TEMP[1], IN[0], RES[1], SAMP[0]\n2: ADD OUT[0], TEMP[0], TEMP[1]\n"
             "3: END\n");
   shim.BindShader(SHIM_STAGE_VS, 1);
   shim.BindShader(SHIM_STAGE_PS, 2);
   GLProgram *program = Select();
   ASSERT_NE(program, nullptr);
   ASSERT_EQ(program->stages[SHIM_STAGE_PS].overflowCount, 1u);
   Texture(1, SVGA3D_R8G8B8A8_UNORM);
   GLTextureView *view = GLTextureView_CreateEx(GLVIEW_SHADER_RESOURCE, 1, SVGA3D_R8G8B8A8_UNORM,
                                                0, GLVIEW_DIM_2D, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0);
   shim.state.resources[SHIM_STAGE_PS][0].view = Handle(view);
   shim.state.resources[SHIM_STAGE_PS][1].view = Handle(view);
   ShimStateFixture::MarkAll(glManager.dirty);
   const GLint location = ulvo_glGetUniformLocation(program->glName, "S1");
   GLint loaded = -1;
   // Notes the location and passes the call on to the real entry, so the handle is still loaded.
   GLSlotWrap<ulvo_glProgramUniformHandleui64ARB> handles(
      [&](GLuint p, GLint at, GLuint64 handle) {
         loaded = at;
         GLSlotWrap<ulvo_glProgramUniformHandleui64ARB>::Real()(p, at, handle);
      });
   GLDraw_BindTexturesAndSamplers(&shim.state, 0, 4);
   // One handle for slot 1; slot 0 shows the same view but has an ordinary unit.
   EXPECT_EQ(handles.Calls(), 1u);
   EXPECT_EQ(loaded, location);
   // The surface keeps a record that its texture has been made resident.
   EXPECT_EQ(GLSurface_Lookup(1)->u.tex.bindlessResident, 1u);
   GLTextureView_Destroy(view);
}


/*
 * Image units follow the declared slots, lowest first, slots without a
 * view (also below the start slot) binding nothing; a counter slot
 * writes its pending initial count and binds its buffer; a layered view
 * binds every layer, a buffer view its own format.
 */
TEST_F(DrawBindTest, ImageUnitsFollowTheSlotsWithTheirCounters)
{
   ASSERT_TRUE(Begin());
   Texture(1, SVGA3D_R32_UINT, 2);
   Buffer(2, std::vector<uint8>(64), 0);
   GLTextureView *layers = GLTextureView_CreateEx(GLVIEW_UNORDERED, 1, SVGA3D_R32_UINT, 0,
                                                  GLVIEW_DIM_2D, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0);
   // Sixteen R32_UINT elements fill the 64-byte buffer. The counter starts out as 5 here, and the
   // pending 9 set below must replace it.
   GLTextureView *counted = GLTextureView_CreateEx(GLVIEW_UNORDERED, 2, SVGA3D_R32_UINT, 0,
                                                   GLVIEW_DIM_BUFFER, 0, 1, 0, 1, 0, 16,
                                                   GLVIEW_UAV_COUNTERS, 5, 0, 0, 0);
   ASSERT_NE(layers, nullptr);
   ASSERT_NE(counted, nullptr);
   ASSERT_NE(counted->counterBuffer, 0u);
   counted->counterOffset = 9;      /* an initial count still to be written */

   // The array begins at the start slot passed below, so with a start of 1, views[i] belongs to
   // slot i + 1.
   uint64 views[SHIM_MAX_UA_VIEWS] = {};
   views[0] = Handle(layers);        /* slot 1 */
   views[3] = Handle(counted);       /* slot 4; slot 3 has none */
   // 0x1B declares slots 0, 1, 3 and 4, and 0x10 marks slot 4 as having a counter. Slot 0 lies
   // below the start slot 1 and has no entry in views, so it has to be treated as empty instead of
   // being looked up at index -1.
   ASSERT_TRUE(GLDraw_BindImageUnits(0x1Bull, 0x10ull, 1, views));

   struct Expect {
      uint32 unit;
      GLint name, layered, format;
   };
   // Undeclared slot 2 closes no gap: the view of slot 4 is on unit 4, not on 3.
   const Expect rows[] = {
      { 0, 0, GL_FALSE, 0 },
      { 1, GLint(GLSurface_Lookup(1)->glName), GL_TRUE, GL_R32UI },
      { 3, 0, GL_FALSE, 0 },
      { 4, GLint(counted->glName), GL_FALSE, GL_R32UI },
   };
   for (const Expect &row : rows) {
      SCOPED_TRACE(row.unit);
      EXPECT_EQ(Indexed(GL_IMAGE_BINDING_NAME, row.unit), row.name);
      if (row.name != 0) {
         EXPECT_EQ(Indexed(GL_IMAGE_BINDING_LAYERED, row.unit), row.layered);
         EXPECT_EQ(Indexed(GL_IMAGE_BINDING_FORMAT, row.unit), row.format);
         EXPECT_EQ(Indexed(GL_IMAGE_BINDING_ACCESS, row.unit), GL_READ_WRITE);
      }
   }
   EXPECT_EQ(Indexed(GL_ATOMIC_COUNTER_BUFFER_BINDING, 4), GLint(counted->counterBuffer));
   // All ones means that no initial count is pending. Without this mark the next bind would write
   // 9 again and lose what shaders had counted since.
   EXPECT_EQ(counted->counterOffset, 0xFFFFFFFFu);
   uint32 count = 0;
   ulvo_glBindBuffer(GL_COPY_READ_BUFFER, counted->counterBuffer);
   ulvo_glGetBufferSubData(GL_COPY_READ_BUFFER, 0, sizeof count, &count);
   ulvo_glBindBuffer(GL_COPY_READ_BUFFER, 0);
   // The binds above went straight to the GL, past the cache of buffer bindings. Its entry is set
   // to the 0 now bound, or a later cached bind could be left out wrongly.
   glBufferBindingCache.entries[GLSTATE_BUFFER_COPY_READ].buffer = 0;
   EXPECT_EQ(count, 9u);
   EXPECT_EQ(glManager.highestImageUnit, 4u);

   /* A counter slot whose view keeps no counter fails the step. */
   EXPECT_FALSE(GLDraw_BindImageUnits(0x2ull, 0x2ull, 1, views));
   GLTextureView_Destroy(counted);
   GLTextureView_Destroy(layers);
}



/*
 * A geometry program reading patches gets the patch buffer on the image
 * unit after the bound ones and the index buffer, in its index format,
 * on the texture unit after the bound ones; with pulled attributes the
 * step is left out.
 */
TEST_F(DrawBindTest, PatchInputBindsThePatchBufferAndTheIndices)
{
   ASSERT_TRUE(Begin());
   // The limit is part of the text, so the message is put together from the limit of the GL in
   // use.
   const std::string more = "GLDraw: More than " + std::to_string(glManager.maxVertexAttribs) +
                            " vertex attributes can't be handled with patch primitives in "
                            "geometry shader.";
   glManager.vertexPulling = 1;
   GLDraw_SetupPatchInput(&shim.state, FALSE, 3);
   EXPECT_EQ(Count(more), 1u);
   // Capacity 0 shows that the step stopped before making a patch buffer, not just that it logged.
   EXPECT_EQ(glManager.patchCapacity, 0u);

   glManager.vertexPulling = 0;
   // Set by hand as if the binding steps had run: images up to unit 2 and textures up to unit 3.
   // The patch buffer then belongs on image unit 3 and the indices on texture unit 4.
   glManager.highestImageUnit = 2;
   glManager.highestTextureUnit = 3;
   GLDraw_SetupPatchInput(&shim.state, FALSE, 0);
   // Even a draw of 0 vertices gets a buffer of 1024, so the image unit always has something to
   // bind here.
   EXPECT_EQ(glManager.patchCapacity, 1024u);
   EXPECT_EQ(Indexed(GL_IMAGE_BINDING_NAME, 3), GLint(glManager.patchView));
   EXPECT_EQ(Indexed(GL_IMAGE_BINDING_FORMAT, 3), GL_RGBA32F);
   EXPECT_EQ(Indexed(GL_IMAGE_BINDING_LAYERED, 3), GL_FALSE);

   Buffer(5, std::vector<uint8>(64), GLSURFACE_BIND_INDEX_BUFFER);
   shim.state.indexBuffer = { 5, 2, 0, 0 };
   struct Row {
      uint32 format;
      uint32 bytes;
   };
   // The same surface is read as 16-bit and then as 32-bit indices. The second round has to
   // replace the view kept from the first, while the byte size stays the whole buffer's 64.
   for (const Row &row : { Row{ SVGA3D_R16_UINT, 64 }, Row{ SVGA3D_R32_UINT, 64 } }) {
      SCOPED_TRACE(row.format);
      shim.state.indexBufferFormat = row.format;
      GLDraw_SetupPatchInput(&shim.state, TRUE, 10);
      // The capacity grows from 1024 to 0x100000 although the count is just 10: with indices, the
      // count does not say how high the vertex numbers go.
      EXPECT_EQ(glManager.patchCapacity, 0x100000u);
      GLTextureView *view = GLSurface_Lookup(5)->u.buf.completeView;
      ASSERT_NE(view, nullptr);
      EXPECT_EQ(view->format, row.format);
      EXPECT_EQ(view->byteSize, row.bytes);
      ulvo_glActiveTexture(GL_TEXTURE4);
      EXPECT_EQ(Integer(GL_TEXTURE_BINDING_BUFFER), GLint(view->glName));
      ulvo_glActiveTexture(GL_TEXTURE0);
   }
   // The step ran three times in full, once without and twice with indices, and said so once.
   EXPECT_EQ(Count("GLDraw: Patch primitives are used in geometry shader.\n"), 1u);
}

/*
 * A compute program storing each thread's id + 100 into a raw view:
 * dispatched directly for one group, then from an argument buffer for
 * two; an argument range outside its buffer dispatches nothing. Only a
 * dispatch after a draw binds what did not change again.
 */
TEST_F(DrawBindTest, DispatchesWriteTheComputeViews)
{
   ASSERT_TRUE(Begin());
   // Four threads per group, each storing at byte id * 4 (the shift by 2) the value id + 100. The
   // id runs on across groups, so a second group writes words 4 to 7.
   Define(3, "COMP\nPROPERTY THREAD_GROUP_COUNT 4, 1, 1\nDCL INPUT_THREAD_ID[0].xyz\n"
             "DCL UAV[0], RAW\nDCL TEMP[0]\nIMM INT32 {2, 100, 0, 0}\n"
             "0: SHL TEMP[0].x, INPUT_THREAD_ID[0].x, IMM[0].x\n"
             "1: UADD TEMP[0].y, INPUT_THREAD_ID[0].x, IMM[0].y\n"
             "2: STORE_RAW UAV[0].x, TEMP[0].x, TEMP[0].y\n3: END\n");
   Buffer(1, std::vector<uint8>(32), 0);
   // The first word is padding: the arguments, 2 by 1 by 1 groups, begin at byte 4.
   Buffer(2, WordBytes({ 0, 2, 1, 1 }), 0);
   GLTextureView *raw = GLTextureView_CreateEx(GLVIEW_UNORDERED, 1, SVGA3D_R32_TYPELESS, 0,
                                               GLVIEW_DIM_BUFFER, 0, 1, 0, 1, 0, 8,
                                               GLVIEW_UAV_RAW, 0xFFFFFFFF, 0, 0, 0);
   ASSERT_NE(raw, nullptr);
   shim.BindShader(5, 3);
   shim.state.csUAViews[0] = Handle(raw);
   ShimStateFixture::MarkAll(shim.dirty);

   auto words = [] {
      std::vector<uint8> bytes(32);
      EXPECT_TRUE(GLSurfaceBuffer_Read(GLSurface_Lookup(1), 0, bytes.size(), bytes.data()));
      std::vector<uint32> w(8);
      memcpy(w.data(), bytes.data(), bytes.size());
      return w;
   };
   GLDraw_HostDispatch(0, &shim.state, &shim.dirty, 1, 1, 1);
   ASSERT_NE(glManager.currentProgram, nullptr);
   EXPECT_TRUE(glManager.currentProgram->isCompute);
   // One group fills the first four words; the zeros behind show that no second group ran.
   EXPECT_EQ(words(), (std::vector<uint32>{ 100, 101, 102, 103, 0, 0, 0, 0 }));
   EXPECT_TRUE(glManager.lastOpWasDispatch);
   EXPECT_EQ(glManager.dirty.flags & (SHIM_DIRTY_CS_UA_VIEWS | SHIM_DIRTY_CONSTANT_BUFFERS |
                                      SHIM_DIRTY_SHADER_RESOURCES), 0u);
   EXPECT_EQ(glManager.dirty.stages[5].shaderResourceMask[0], 0u);
   // The program has no sampler, and the dispatch leaves the sampler bits of its stage set instead
   // of clearing what it did not bind.
   EXPECT_NE(glManager.dirty.stages[5].samplerMask, 0u);

   /* Another dispatch rebinds nothing unchanged; one after a draw rebinds its views. */
   {
      // Lives in its own block so that the count ends with these two dispatches.
      GLSlotWrap<ulvo_glBindImageTexture> images;
      GLDraw_HostDispatch(0, &shim.state, &shim.dirty, 1, 1, 1);
      EXPECT_EQ(images.Calls(), 0u);
      // Stands in for a draw in between, which could have put other images on the same units; the
      // dispatch can't rely on its earlier bindings then.
      glManager.lastOpWasDispatch = 0;
      GLDraw_HostDispatch(0, &shim.state, &shim.dirty, 1, 1, 1);
      EXPECT_EQ(images.Calls(), 1u);
   }

   GLSlotWrap<ulvo_glDispatchComputeIndirect> indirect;
   // The arguments are three 32-bit words, 12 bytes. From offset 12 they would end at 24, beyond
   // the 16-byte buffer, so the GL must not be called.
   GLDraw_HostDispatchIndirect(0, &shim.state, &shim.dirty, 2, 12);
   EXPECT_EQ(indirect.Calls(), 0u);
   // Offset 4 ends at exactly 16 and is still allowed. Two groups give eight threads, hence 100 to
   // 107.
   GLDraw_HostDispatchIndirect(0, &shim.state, &shim.dirty, 2, 4);
   EXPECT_EQ(indirect.Calls(), 1u);
   EXPECT_EQ(words(), (std::vector<uint32>{ 100, 101, 102, 103, 104, 105, 106, 107 }));
   shim.state.csUAViews[0] = 0;
   GLTextureView_Destroy(raw);
}

} // namespace
