/*
 * test_glStreamOutput.cpp --
 *
 *    Stream output: how declarations are merged and numbered, and captures
 *    on llvmpipe with a small vertex program of our own, counted through
 *    the context's own queries.
 */

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "glDrawFixture.h"
#include "GLTextureView.h"
#include "GLContext.h"
#include "GLQuery.h"
#include "GLStreamOutput.h"
#include "kvrMemMgr.h"
#include "svga3dRenderStates.h"

// Runs stream output on two levels. The table tests hand declarations to GLStreamOutput_Define or
// its host entry and compare the merged result, without drawing. The capture tests build a small
// GL program, a buffer surface and a context by hand, then bracket draws with GLStreamOutput_Begin
// and GLStreamOutput_End. A capture leaves its count in an unread query that the buffer names, and
// that query holds a reference on the context. The tests therefore follow reference counts, the
// manager's query table and the buffer's state to see when the count is read, dropped or kept.
static bool
operator==(const GLStreamOutputEntry &a, const GLStreamOutputEntry &b)
{
   // The comparison stands in the global namespace because std::vector finds it by
   // argument-dependent lookup, which would not look into the unnamed namespace below.
   return a.reg == b.reg && a.mask == b.mask && a.buffer == b.buffer && a.stream == b.stream;
}

namespace {

// One bit per component, and each component takes four bytes: X | Y adds 8 to a derived stride,
// XYZW adds 16.
constexpr uint8 X = 1, Y = 2, Z = 4, W = 8, XYZW = 15;

SVGA3dStreamOutputDeclarationEntry
E(uint32 slot, uint32 reg, uint8 mask, uint32 stream = 0)
{
   SVGA3dStreamOutputDeclarationEntry e = {};
   e.outputSlot = slot;
   e.registerIndex = reg;
   e.registerMask = mask;
   e.stream = stream;
   return e;
}

using Entries = std::vector<GLStreamOutputEntry>;

// The first four members after the name are the input, the rest is what the definition must hold.
// The expected arrays have two places, so a row may expect at most two buffers and two streams.
struct DefineRow {
   const char *name;
   std::vector<SVGA3dStreamOutputDeclarationEntry> entries;
   // The guest stream that is rasterized; 0xFFFFFFFF stands for none.
   uint32 rasterized;
   // Indexed by output slot, not by buffer. A zero asks for a stride computed from the components
   // written to the slot; values for slots that no entry names are ignored, such as the 4 and 9 in
   // the third row.
   std::array<uint32, 4> strides;
   /* Expected. */
   uint32 bufferCount;
   // Buffers are numbered by rising slot, whatever the order of the entries: slots 3 and then 1
   // give { 1, 3 }.
   std::array<uint8, 2> slotOfBuffer;
   std::array<uint32, 2> stride;
   // Guest stream of each dense stream. The rasterized one comes first, so streams 0 and 2 with 2
   // rasterized give { 2, 0 }; with none rasterized, streams 3 and 1 give { 1, 3 }.
   std::array<uint8, 2> streamOfDense;
   // The dense number, not the guest's. With stream 2 rasterized, the buffer fed by guest stream 0
   // has dense stream 1.
   std::array<uint8, 2> streamOfBuffer;
   // Counted after merging: X followed by Y | Z of one register is a single entry. It is 0 when no
   // stream is rasterized.
   uint32 rasterizedEntries;
   // The same merged entries in two orders. Sorting by stream keeps the declared order within a
   // stream, so the third row starts with buffer 1 in byStream and with buffer 0 in byBuffer.
   Entries byStream, byBuffer;
};

class GLStreamOutputDefine : public GLTest {
protected:
   void SetUp() override
   {
      GLTest::SetUp();
      // The manager is restarted so that the pool count checked in TearDown belongs to this test
      // alone.
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
   }
   void TearDown() override
   {
      // A declaration that a test failed to release shows up here, so this has to be read before
      // the manager shuts down.
      EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_GLSTREAMOUT), 0u);
      KVRMemMgr_Exit();
      GLTest::TearDown();
   }
};

} // namespace


TEST_F(GLStreamOutputDefine, MergesAndNumbers)
{
   // Two entries for one register merge when the second one's components lie above the first
   // one's: X then Y | Z becomes one entry of 12 bytes. In the opposite order the components would
   // land in the buffer differently, so two entries remain, though the stride is 12 as well. In
   // the row without a rasterized stream, two streams share slot 0 and the stride covers both:
   // four components and one more make 20 bytes.
   const DefineRow rows[] = {
      { "rising components merge", { E(0, 1, X), E(0, 1, Y | Z) }, 0, {},
        1, { 0 }, { 12 }, { 0 }, { 0 }, 1, { { 1, X | Y | Z, 0, 0 } }, { { 1, X | Y | Z, 0, 0 } } },
      { "falling components do not", { E(0, 1, Y | Z), E(0, 1, X) }, 0, {},
        1, { 0 }, { 12 }, { 0 }, { 0 }, 2, { { 1, Y | Z, 0, 0 }, { 1, X, 0, 0 } },
        { { 1, Y | Z, 0, 0 }, { 1, X, 0, 0 } } },
      { "slots 1 and 3 are buffers 0 and 1", { E(3, 2, X | Y), E(1, 0, XYZW) }, 0, { 4, 16, 9, 8 },
        2, { 1, 3 }, { 16, 8 }, { 0 }, { 0, 0 }, 2, { { 2, X | Y, 1, 0 }, { 0, XYZW, 0, 0 } },
        { { 0, XYZW, 0, 0 }, { 2, X | Y, 1, 0 } } },
      { "the rasterized stream is dense stream 0", { E(0, 0, XYZW, 0), E(1, 1, XYZW, 2) }, 2,
        { 16, 16 }, 2, { 0, 1 }, { 16, 16 }, { 2, 0 }, { 1, 0 }, 1,
        { { 1, XYZW, 1, 0 }, { 0, XYZW, 0, 1 } }, { { 0, XYZW, 0, 1 }, { 1, XYZW, 1, 0 } } },
      { "no rasterized stream", { E(0, 0, XYZW, 3), E(0, 1, X, 1) }, 0xFFFFFFFF, {},
        1, { 0 }, { 20 }, { 1, 3 }, { 1 }, 0, { { 1, X, 0, 0 }, { 0, XYZW, 0, 1 } },
        { { 1, X, 0, 0 }, { 0, XYZW, 0, 1 } } },
      { "zero stride from the components", { E(0, 0, XYZW), E(0, 1, X | Y), E(2, 3, W) }, 0,
        { 0, 0, 32, 0 }, 2, { 0, 2 }, { 24, 32 }, { 0 }, { 0, 0 }, 3,
        { { 0, XYZW, 0, 0 }, { 1, X | Y, 0, 0 }, { 3, W, 1, 0 } },
        { { 0, XYZW, 0, 0 }, { 1, X | Y, 0, 0 }, { 3, W, 1, 0 } } },
      { "the highest slot, stream and register", { E(3, 255, Z, 3) }, 3, { 0, 0, 0, 4 },
        1, { 3 }, { 4 }, { 3 }, { 0 }, 1, { { 255, Z, 0, 0 } }, { { 255, Z, 0, 0 } } },
   };
   for (const DefineRow &r : rows) {
      SCOPED_TRACE(r.name);
      GLStreamOutputDecl *d = GLStreamOutput_Define((uint32)r.entries.size(), r.entries.data(),
                                                    r.rasterized, r.strides.data());
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->refCount, 1u);
      EXPECT_EQ(d->rasterizedStream, r.rasterized);
      EXPECT_EQ(d->rasterizedEntries, r.rasterizedEntries);
      // This must stop the test on a mismatch, since the loops below index by the expected count.
      ASSERT_EQ(d->bufferCount, r.bufferCount);
      for (uint32 b = 0; b < r.bufferCount; b++) {
         EXPECT_EQ(d->slotOfBuffer[b], r.slotOfBuffer[b]) << b;
         EXPECT_EQ(d->stride[b], r.stride[b]) << b;
         EXPECT_EQ(d->streamOfBuffer[b], r.streamOfBuffer[b]) << b;
      }
      // Both places are compared even when a row uses one stream; the unused place is zero on
      // either side.
      EXPECT_EQ(d->streamOfDense[0], r.streamOfDense[0]);
      EXPECT_EQ(d->streamOfDense[1], r.streamOfDense[1]);
      EXPECT_EQ(Entries(d->entriesByStream, d->entriesByStream + d->entryCount), r.byStream);
      EXPECT_EQ(Entries(d->entriesByBuffer, d->entriesByBuffer + d->entryCount), r.byBuffer);
      // The counts per buffer must add up to the merged entries, not the declared ones: the first
      // row declares two and sums to one.
      uint32 perBuffer = 0;
      for (uint32 b = 0; b < r.bufferCount; b++) {
         perBuffer += d->entriesPerBuffer[b];
      }
      EXPECT_EQ(perBuffer, d->entryCount);
      GLStreamOutput_Release(d);
   }
}


TEST_F(GLStreamOutputDefine, RefusesWhatNoBufferHolds)
{
   // One entry more than the 512 accepted below. The entries repeat the same component, which does
   // not count as rising, so none of them merge and the limit is really reached.
   std::vector<SVGA3dStreamOutputDeclarationEntry> many(513, E(0, 0, X));
   const uint32 strides[4] = {};
   EXPECT_EQ(GLStreamOutput_Define(513, many.data(), 0, strides), nullptr);
   // Each entry breaks one range: slots and streams end at 3, registers at 255. The last row of
   // the table above shows that those highest values are accepted.
   const SVGA3dStreamOutputDeclarationEntry bad[] = { E(4, 0, X), E(0, 0, X, 4),
                                                      E(0, 256, X), E(0xFFFFFFFF, 0, X) };
   for (const SVGA3dStreamOutputDeclarationEntry &e : bad) {
      // A valid entry goes first, so a refusal has to come from checking the second one too.
      const SVGA3dStreamOutputDeclarationEntry two[] = { E(0, 0, XYZW), e };
      EXPECT_EQ(GLStreamOutput_HostDefine(2, two, 4, strides, 0, 0), 0u)
         << e.outputSlot << " " << e.stream << " " << e.registerIndex;
   }
   /* 512 entries are fine. */
   uint64 handle = GLStreamOutput_HostDefine(512, many.data(), 4, strides, 0, 0);
   ASSERT_NE(handle, 0u);
   // The handle is the declaration's address, which lets the test look inside.
   GLStreamOutputDecl *d = (GLStreamOutputDecl *)(uintptr_t)handle;
   EXPECT_EQ(d->entryCount, 512u);

   /* The last reference frees it and clears the manager's pointer. */
   d->refCount++;
   // With two references held, the first destroy must leave the manager's pointer alone and the
   // second must clear it. After that d dangles and is not touched again.
   glManager.lastStreamOutput = d;
   GLStreamOutput_HostDestroy(handle);
   EXPECT_EQ(glManager.lastStreamOutput, d);
   GLStreamOutput_HostDestroy(handle);
   EXPECT_EQ(glManager.lastStreamOutput, nullptr);
}


namespace {

constexpr uint32 kSid = 1;
// Room for the largest capture here: 300 vertices of 32 bytes are 9600, and the furthest one
// starts at byte 96.
constexpr uint32 kBufferBytes = 16384;
constexpr uint32 kTriangles = 100;
// Two vec4 of 16 bytes each, matching the two varyings of the program.
constexpr uint32 kStride = 32;

/*
 * Makes the fixture's context the context table's only one, and current,
 * for as long as it lives; the table the test found comes back after.
 */
struct CurrentContext {
   // The table is copied in the initialiser list, before GLContextTable_Init overwrites it. No
   // reference is taken on the context, so the object must not outlive it.
   explicit CurrentContext(GLContext *context) : saved(glContextTable)
   {
      GLContextTable_Init();
      glContextTable.contexts[0] = context;
      glContextTable.count = 1;
      glContextTable.current = 0;
   }
   // As a local of the test body this runs before TearDown frees the context, so the table is
   // never left pointing at it.
   ~CurrentContext() { glContextTable = saved; }
   CurrentContext(const CurrentContext &) = delete;
   CurrentContext &operator=(const CurrentContext &) = delete;

   const GLContextTable saved;
};


/*
 * Captures two vec4 per vertex from a program of its own: the position
 * doubled plus one half, and (vertex id, y, x, 1).
 */
class GLStreamOutputCapture : public GLDrawFixture {
protected:
   // An early return from a failed assertion or the skip still leads to TearDown, which is why the
   // members start out as zero or null and TearDown checks what was reached.
   void SetUp() override
   {
      GLDrawFixture::SetUp();
      ASSERT_TRUE(Begin());
      if (!ulvoExt_GL_ARB_transform_feedback2.supported) {
         GTEST_SKIP() << "no transform feedback";
      }
      ulvo_glGenTextures(1, &colour);
      ulvo_glBindTexture(GL_TEXTURE_2D, colour);
      ulvo_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      ulvo_glGenFramebuffers(1, &fbo);
      ulvo_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      ulvo_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
      ulvo_glViewport(0, 0, 4, 4);
      program = Program();
      ASSERT_NE(program, 0u);

      // Small multiples of a half or a quarter keep the shader's results exact in float, so the
      // capture can be compared bit for bit. Vertex 8 is (-2, 1.5, 0.25, 1) and is captured as
      // (-3.5, 3.5, 1, 2.5) and (8, 1.5, -2, 1).
      for (uint32 v = 0; v < 3 * kTriangles; v++) {
         positions.push_back((float)(v % 7) - 3.0f);
         positions.push_back((float)(v % 5) * 0.5f);
         positions.push_back(0.25f);
         positions.push_back(1.0f);
      }
      ulvo_glGenVertexArrays(1, &vao);
      GLState_BindVertexArray(vao);
      ulvo_glGenBuffers(1, &vbo);
      GLState_BindBuffer(GLSTATE_BUFFER_ARRAY, vbo);
      ulvo_glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(positions.size() * sizeof(float)),
                        positions.data(), GL_STATIC_DRAW);
      // Attribute 0 is where Program() binds "pos". The pointer records the array buffer bound at
      // this moment, so vbo has to be bound first.
      ulvo_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
      ulvo_glEnableVertexAttribArray(0);

      GLSurface_HostDefine(kSid, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0, 0, 0, 1, 0, 0, 0,
                           kBufferBytes, 1, 1, 1, 0, nullptr);
      ASSERT_NE(GLSurface_Lookup(kSid), nullptr);

      // Registers 0 and 1 both go to slot 0, at bytes 0 and 16 of each vertex, as the interleaved
      // varyings are laid out.
      const SVGA3dStreamOutputDeclarationEntry entries[] = { E(0, 0, XYZW), E(0, 1, XYZW) };
      const uint32 strides[4] = { kStride, 0, 0, 0 };
      decl = GLStreamOutput_Define(2, entries, 0, strides);
      ASSERT_NE(decl, nullptr);

      context = static_cast<GLContext *>(
         KVRMemMgr_SafeCalloc(KVRMEMPOOL_GLCONTEXTMUXCTX, 1, sizeof(GLContext)));
      // This is the test's own reference; an open segment in a buffer adds another, so a count of
      // 2 after a capture is expected.
      context->refCount = 1;
      GLQuery_InitContext(context);
      GLStreamOutput_InitContext(context);

      state = std::make_unique<ShimContextState>();
      // 0xFFFFFFFF names no surface, so slot 0 alone has a target until a test sets another.
      for (uint32 &t : state->streamOutTargets) {
         t = 0xFFFFFFFF;
      }
      state->streamOutTargets[0] = kSid;
      state->streamOutput = (uint64)(uintptr_t)decl;
      state->topology = SVGA3D_PRIMITIVE_TRIANGLELIST;
      // Surface, stride and byte offset of the binding; GLStreamOutput_DrawAuto works out its
      // vertex count from these.
      state->vertexBuffers[0] = { kSid, kStride, 0, 0 };
   }

   void TearDown() override
   {
      if (begun) {
         /* With the buffer gone no counting query is left. */
         GLSurface_HostDestroy(kSid);
         EXPECT_TRUE(Queries().empty());
      }
      if (context != nullptr && --context->refCount == 0) {
         GLContext_Free(context);
      }
      GLStreamOutput_Release(decl);
      if (begun) {
         GLState_BindVertexArray(0);
         GLState_DeleteBuffer(&vbo);
         ulvo_glDeleteVertexArrays(1, &vao);
         GLState_UseProgram(0);
         ulvo_glDeleteProgram(program);
         ulvo_glBindFramebuffer(GL_FRAMEBUFFER, 0);
         ulvo_glDeleteFramebuffers(1, &fbo);
         ulvo_glDeleteTextures(1, &colour);
      }
      GLDrawFixture::TearDown();
   }

   // Returns 0 when linking fails. Compile status is not asked for separately, because a shader
   // that did not compile makes the link fail.
   static GLuint Program()
   {
      static const char *kVertex =
         "#version 150\n"
         "in vec4 pos;\n"
         "out vec4 doubled;\n"
         "out vec4 swapped;\n"
         "void main() {\n"
         "   doubled = pos * 2.0 + vec4(0.5);\n"
         "   swapped = vec4(float(gl_VertexID), pos.y, pos.x, 1.0);\n"
         "   gl_Position = pos;\n"
         "}\n";
      static const char *kFragment =
         "#version 150\nout vec4 colour;\nvoid main() { colour = vec4(1.0); }\n";
      GLuint program = ulvo_glCreateProgram();
      for (auto [type, text] : { std::pair{ GLenum(GL_VERTEX_SHADER), kVertex },
                                 std::pair{ GLenum(GL_FRAGMENT_SHADER), kFragment } }) {
         GLuint sh = ulvo_glCreateShader(type);
         ulvo_glShaderSource(sh, 1, &text, nullptr);
         ulvo_glCompileShader(sh);
         ulvo_glAttachShader(program, sh);
         // An attached shader is only marked for deletion here and goes away with the program.
         ulvo_glDeleteShader(sh);
      }
      // Attribute locations and feedback varyings take effect at link time, so both calls have to
      // precede glLinkProgram.
      ulvo_glBindAttribLocation(program, 0, "pos");
      const char *varyings[] = { "doubled", "swapped" };
      ulvo_glTransformFeedbackVaryings(program, 2, varyings, GL_INTERLEAVED_ATTRIBS);
      ulvo_glLinkProgram(program);
      GLint ok = 0;
      ulvo_glGetProgramiv(program, GL_LINK_STATUS, &ok);
      if (!ok) {
         ulvo_glDeleteProgram(program);
         return 0;
      }
      return program;
   }

   /* One draw of every triangle as the draw path runs it. */
   void Capture()
   {
      // The program is bound before the capture begins, since changing it during a capture ends
      // the capture.
      GLState_UseProgram(program);
      GLStreamOutput_Begin(context, state.get(), nullptr);
      ulvo_glDrawArrays(GL_TRIANGLES, 0, 3 * kTriangles);
      GLStreamOutput_End(context);
   }

   static std::array<uint32, 4> State()
   {
      uint8 out[16];
      // Asking for the state is not passive: it reads an open segment's query, adds the result and
      // detaches the segment. The words are the start offset, the bytes written, the vertices
      // written and a zero.
      GLStreamOutput_HostGetBufferState(kSid, out);
      std::array<uint32, 4> words;
      memcpy(words.data(), out, sizeof out);
      return words;
   }

   static void SetState(uint32 offset, uint32 bytes, uint32 vertices)
   {
      // The offset fills the low 32 bits and the byte count the high 32; the widening before the
      // shift keeps the count from being lost.
      GLStreamOutput_HostSetBufferState(kSid, offset | (uint64)bytes << 32, vertices);
   }

   // Usable while kSid is defined; the reference must not be kept across a destroy of the surface.
   static GLSurfaceBufferInfo &Buffer() { return GLSurface_Lookup(kSid)->u.buf; }

   /* The types of the live queries, by id. */
   static std::vector<uint32> Queries()
   {
      std::vector<uint32> types;
      // Slot 0 of the table is skipped, and a table that does not exist gives an empty list.
      for (uint32 i = 1; glManager.queryTable != nullptr && i < GLQUERY_TABLE_ENTRIES; i++) {
         if (const GLQueryRecord *q = glManager.queryTable[i]) {
            types.push_back(q->type);
         }
      }
      return types;
   }

   /* Whether the open segment of a buffer still holds an unread counting query. */
   static bool Unread(const GLSurfaceBufferInfo &buf)
   {
      // A segment is unread while the query it names is alive and belongs to the context the
      // buffer points to.
      const GLQueryRecord *q = GLQuery_Lookup(buf.segmentQuery);
      return q != nullptr && q->context == buf.streamOutput;
   }

   GLuint fbo = 0, colour = 0, vao = 0, vbo = 0, program = 0;
   std::vector<float> positions;
   GLStreamOutputDecl *decl = nullptr;
   GLContext *context = nullptr;
   std::unique_ptr<ShimContextState> state;
};

} // namespace


TEST_F(GLStreamOutputCapture, AddsExactOutputsAfterWhatWasWritten)
{
   // Output starts at byte 64 and 32 bytes are already there, so the capture has to append at byte
   // 96.
   SetState(64, 32, 1);
   Capture();
   /* Nothing is read back at the end: the buffer keeps an open segment. */
   EXPECT_EQ(Queries(), std::vector<uint32>{ GLQUERY_STREAMOUTPUT_STATS });
   EXPECT_EQ(Buffer().streamOutput, context);
   EXPECT_TRUE(Unread(Buffer()));
   // Saved now, because reading the state resets the buffer's field to GLSTREAMOUTPUT_NO_QUERY.
   const uint32 segment = Buffer().segmentQuery;
   EXPECT_EQ(context->refCount, 2u);
   EXPECT_EQ(Buffer().segmentStride, kStride);
   EXPECT_EQ(Buffer().segmentMode, GL_TRIANGLES);
   EXPECT_FALSE(context->streamOutput.active);
   EXPECT_EQ(context->streamOutput.previous[0], GLSurface_Lookup(kSid));

   // 300 vertices of 32 bytes add 9600 to the bytes, and 300 to the vertex count; the start offset
   // stays.
   EXPECT_EQ(State(), (std::array<uint32, 4>{ 64, 32 + 9600, 1 + 300, 0 }));
   EXPECT_EQ(GLQuery_Lookup(segment), nullptr);
   EXPECT_TRUE(Queries().empty());
   EXPECT_EQ(Buffer().streamOutput, nullptr);
   EXPECT_EQ(Buffer().segmentQuery, GLSTREAMOUTPUT_NO_QUERY);
   EXPECT_EQ(context->refCount, 1u);
   /* Read again: nothing more is added. */
   EXPECT_EQ(State(), (std::array<uint32, 4>{ 64, 32 + 9600, 1 + 300, 0 }));

   std::vector<float> out(3 * kTriangles * 8);
   // Byte 96 is the offset of 64 plus the 32 bytes written earlier.
   ulvo_glGetNamedBufferSubData(GLSurface_Lookup(kSid)->glName, 96,
                                GLsizeiptr(out.size() * sizeof(float)), out.data());
   for (uint32 v = 0; v < 3 * kTriangles; v++) {
      const float *p = &positions[4 * v];
      const float want[8] = { p[0] * 2 + 0.5f, p[1] * 2 + 0.5f, p[2] * 2 + 0.5f, p[3] * 2 + 0.5f,
                              (float)v,        p[1],            p[0],            1.0f };
      ASSERT_EQ(memcmp(&out[8 * v], want, sizeof want), 0) << "vertex " << v;
   }
}


TEST_F(GLStreamOutputCapture, DrawsWhatWasWritten)
{
   struct Feedback {
      GLenum mode;
      GLuint object, stream;
   };
   std::vector<Feedback> feedback;
   std::vector<GLsizei> counts;
   /* A guest query counting samples is open in the context, its samples running. */
   static const uint8 zero[GLQUERY_RESULT_BYTES] = {};
   const uint32 occlusion = GLQuery_Create(context, GLQUERY_OCCLUSION, 0, zero);
   GLQuery_Begin(occlusion);
   SetState(64, 0, 0);
   Capture();
   GLQuery_BeginSamples(context);
   // A reference, so that later checks see the query running at that time, while the copy below
   // keeps the first one for comparison.
   uint32 &samples = context->query.running[GLQUERY_KIND_SAMPLES_PASSED];
   const uint32 running = samples;
   ASSERT_NE(running, 0u);
   /*
    * The draws go to the GL; each one's vertices are counted by a query of the
    * vertices submitted around it, as well as recorded. The vertex array reads the
    * buffer written at the guest's stride, as the draw path binds it (the GL's own
    * draw counts the bytes written in strides of the vertex array's buffer).
    */
   GLState_BindBuffer(GLSTATE_BUFFER_ARRAY, GLSurface_Lookup(kSid)->glName);
   ulvo_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, kStride,
                              reinterpret_cast<const void *>(uintptr_t(64)));
   std::vector<GLuint> submitted;
   GLuint countQuery = 0;
   ulvo_glGenQueries(1, &countQuery);
   // Asking for GL_QUERY_RESULT waits for the draw, so each count is complete before the next draw
   // reuses the query.
   auto counted = [&](auto &&draw) {
      ulvo_glBeginQuery(GL_VERTICES_SUBMITTED_ARB, countQuery);
      draw();
      ulvo_glEndQuery(GL_VERTICES_SUBMITTED_ARB);
      GLuint n = 0;
      ulvo_glGetQueryObjectuiv(countQuery, GL_QUERY_RESULT, &n);
      submitted.push_back(n);
   };
   using Stream = GLSlotWrap<ulvo_glDrawTransformFeedbackStream>;
   using Arrays = GLSlotWrap<ulvo_glDrawArrays>;
   // The wrappers record the call and then pass it to the real function, so the tests see both the
   // arguments and the vertices the GL processed.
   Stream stream([&](GLenum mode, GLuint object, GLuint s) {
      feedback.push_back({ mode, object, s });
      counted([&] { Stream::Real()(mode, object, s); });
   });
   Arrays arrays([&](GLenum mode, GLint first, GLsizei count) {
      counts.push_back(count);
      counted([&] { Arrays::Real()(mode, first, count); });
   });
   /* From the last targets at the offset where output started: the GL's own draw. */
   state->vertexBuffers[0] = { kSid, kStride, 64, 0 };
   // The binding matches the offset and stride of the capture, so the GL's own count serves: the
   // segment stays unread and the sample query is not interrupted.
   GLStreamOutput_DrawAuto(context, state.get(), GL_POINTS);
   ASSERT_EQ(stream.Calls(), 1u);
   EXPECT_EQ(feedback[0].mode, GLenum(GL_POINTS));
   EXPECT_EQ(feedback[0].object, context->streamOutput.feedbackObject);
   EXPECT_EQ(feedback[0].stream, 0u);
   EXPECT_TRUE(counts.empty());
   EXPECT_EQ(Buffer().streamOutput, context);
   EXPECT_TRUE(Unread(Buffer()));
   EXPECT_EQ(samples, running);

   /* Bound elsewhere: the count from the bytes written past the binding. */
   state->vertexBuffers[0] = { kSid, kStride, 16, 0 };
   GLStreamOutput_DrawAuto(context, state.get(), GL_POINTS);
   /* The count was read, and the draw has its samples running. */
   EXPECT_EQ(Buffer().streamOutput, nullptr);
   EXPECT_EQ(Queries(), std::vector<uint32>{ GLQUERY_OCCLUSION });
   EXPECT_NE(samples, 0u);
   // 9648 bytes in strides of 32 are 301.5 vertices, and the partial one is dropped.
   EXPECT_EQ(counts, std::vector<GLsizei>{ (64 + 9600 - 16) / 32 });

   /* Counted once, the binding that matches draws the vertices written. */
   state->vertexBuffers[0] = { kSid, kStride, 64, 0 };
   // The segment has been read by now, so this goes through glDrawArrays with 9600 / 32 = 300
   // vertices instead of the feedback object.
   GLStreamOutput_DrawAuto(context, state.get(), GL_POINTS);
   /* A stride past the GL's limit, or a binding past what was written, draws nothing. */
   state->vertexBuffers[0] = { kSid, glManager.maxVertexAttribStride + 4, 0, 0 };
   GLStreamOutput_DrawAuto(context, state.get(), GL_POINTS);
   // The bytes written end at 9664; this binding starts at 9680, and the subtraction must not wrap
   // into a huge count.
   state->vertexBuffers[0] = { kSid, 16, 64 + 9600 + 16, 0 };
   GLStreamOutput_DrawAuto(context, state.get(), GL_POINTS);
   state->vertexBuffers[0] = { 0xFFFFFFFF, kStride, 64, 0 };
   GLStreamOutput_DrawAuto(context, state.get(), GL_POINTS);
   // Three bindings that draw nothing leave two zeros: one of them makes no GL draw call at all.
   EXPECT_EQ(counts, (std::vector<GLsizei>{ 301, 300, 0, 0 }));
   EXPECT_EQ(stream.Calls(), 1u);
   /* The GL's own draw drew the vertices captured, each other one its count. */
   EXPECT_EQ(submitted, (std::vector<GLuint>{ 3 * kTriangles, 301, 300, 0, 0 }));
   ulvo_glDeleteQueries(1, &countQuery);
   EXPECT_EQ(ulvo_glGetError(), GLenum(GL_NO_ERROR));
   // Ended and destroyed here because TearDown expects no live queries.
   GLQuery_End(occlusion);
   GLQuery_Destroy(occlusion);
}


TEST_F(GLStreamOutputCapture, StateWritesDetachOrChangeNothing)
{
   Capture();
   const std::array<uint8, 16> before = std::to_array(Buffer().streamOutputState);
   // An offset of 0xFFFFFFFF leaves everything as it was, including the open segment; the 5 bytes
   // and 7 vertices sent with it are ignored.
   GLStreamOutput_HostSetBufferState(kSid, 0xFFFFFFFFu | 5ull << 32, 7);
   EXPECT_EQ(std::to_array(Buffer().streamOutputState), before);
   EXPECT_EQ(Buffer().streamOutput, context);
   EXPECT_TRUE(Unread(Buffer()));

   /* Any other state is taken and the open segment goes uncounted. */
   const uint32 segment = Buffer().segmentQuery;
   // The 9600 bytes captured before this must not be added to the new state, which reads back as
   // exactly 8 bytes and 2 vertices.
   SetState(128, 8, 2);
   EXPECT_EQ(GLQuery_Lookup(segment), nullptr);
   EXPECT_TRUE(Queries().empty());
   EXPECT_EQ(context->refCount, 1u);
   EXPECT_EQ(State(), (std::array<uint32, 4>{ 128, 8, 2, 0 }));

   /* Surfaces that are not buffers take nothing and read zeros. */
   GLStreamOutput_HostSetBufferState(77, 0, 0);
   uint8 out[16];
   // Filled with another value first, so the zeros found later must have been written by the call.
   memset(out, 0xAB, sizeof out);
   GLStreamOutput_HostGetBufferState(77, out);
   EXPECT_EQ(std::to_array(out), (std::array<uint8, 16>{}));
}


TEST_F(GLStreamOutputCapture, BuffersAndDeclarationsOutliveTheirHandles)
{
   /* The guest destroys the declaration while a capture runs: the context holds it. */
   GLState_UseProgram(program);
   GLStreamOutput_Begin(context, state.get(), nullptr);
   EXPECT_EQ(decl->refCount, 2u);
   // This gives up the test's reference; the one taken by Begin keeps the declaration valid until
   // End, after which the pool must be empty.
   GLStreamOutput_Release(decl);
   ulvo_glDrawArrays(GL_TRIANGLES, 0, 3);
   GLStreamOutput_End(context);
   // Cleared so that TearDown does not release the same reference twice.
   decl = nullptr;
   EXPECT_EQ(KVRMemMgr_GetPoolActive(KVRMEMPOOL_GLSTREAMOUT), 0u);

   /* A buffer released with an open segment leaves neither segment nor previous target. */
   EXPECT_EQ(context->refCount, 2u);
   GLSurface_HostDestroy(kSid);
   EXPECT_EQ(context->refCount, 1u);
   EXPECT_EQ(context->streamOutput.previous[0], nullptr);
   EXPECT_TRUE(Queries().empty());

   /* Nor one whose segment was counted already. */
   GLSurface_HostDefine(kSid, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0, 0, 0, 1, 0, 0, 0,
                        kBufferBytes, 1, 1, 1, 0, nullptr);
   const SVGA3dStreamOutputDeclarationEntry entry = E(0, 0, XYZW);
   decl = GLStreamOutput_Define(1, &entry, 0, nullptr);
   state->streamOutput = (uint64)(uintptr_t)decl;
   GLStreamOutput_Begin(context, state.get(), nullptr);
   GLStreamOutput_End(context);
   // Called for its side effect: the segment is counted and its reference on the context dropped,
   // while previous[0] still names the surface. Destroying the surface must clear that pointer
   // even without a segment to lead to it.
   State();
   EXPECT_EQ(context->refCount, 1u);
   EXPECT_EQ(context->streamOutput.previous[0], GLSurface_Lookup(kSid));
   GLSurface_HostDestroy(kSid);
   EXPECT_EQ(context->streamOutput.previous[0], nullptr);
}


TEST_F(GLStreamOutputCapture, MissingOrFullTargetsCountAsWritten)
{
   /* Slot 1 names no surface: nothing is counted, the bound buffer is retired. */
   GLStreamOutputDecl *two;
   {
      // The second entry sends guest stream 2 to slot 1, which SetUp left without a surface.
      const SVGA3dStreamOutputDeclarationEntry entries[] = { E(0, 0, XYZW), E(1, 1, XYZW, 2) };
      const uint32 strides[4] = { 16, 16, 0, 0 };
      two = GLStreamOutput_Define(2, entries, 0, strides);
   }
   state->streamOutput = (uint64)(uintptr_t)two;
   GLState_UseProgram(program);
   GLStreamOutput_Begin(context, state.get(), nullptr);
   EXPECT_TRUE(Queries().empty());
   EXPECT_EQ(context->streamOutput.previous[0], GLSurface_Lookup(kSid));
   GLStreamOutput_End(context);
   EXPECT_EQ(Buffer().streamOutput, nullptr);

   /* Both present: guest stream 2, the GL's stream 1, is counted by that stream's query. */
   GLSurface_HostDefine(kSid + 1, SVGA3D_BUFFER, GLSURFACE_KIND_BUFFER, 0, 0, 0, 1, 0, 0, 0,
                        kBufferBytes, 1, 1, 1, 0, nullptr);
   state->streamOutTargets[1] = kSid + 1;
   // No draw is needed: the queries opened by Begin stay unread after End, one for each buffer.
   GLStreamOutput_Begin(context, state.get(), nullptr);
   GLStreamOutput_End(context);
   std::vector<uint32> queries = Queries();
   // Sorted so that the check does not depend on which buffer received the lower query id.
   std::sort(queries.begin(), queries.end());
   EXPECT_EQ(queries, (std::vector<uint32>{ GLQUERY_STREAMOUTPUT_STATS,
                                            GLQUERY_STREAMOUTPUT_STATS_STREAM0 + 1 }));
   EXPECT_TRUE(Unread(GLSurface_Lookup(kSid + 1)->u.buf));
   EXPECT_EQ(GLSurface_Lookup(kSid + 1)->u.buf.segmentStream, 1u);
   GLStreamOutput_Release(two);

   /* A buffer already full is not bound. */
   SetState(kBufferBytes, 0, 0);
   // 16368 + 16 reaches the buffer's 16384 bytes exactly, leaving no room for a vertex.
   SetState(kBufferBytes - 16, 16, 0);
   state->streamOutput = (uint64)(uintptr_t)decl;
   // The segment of the second surface is still open, so the list is compared with itself before
   // and after rather than with an empty one.
   queries = Queries();
   GLStreamOutput_Begin(context, state.get(), nullptr);
   GLStreamOutput_End(context);
   EXPECT_EQ(Queries(), queries);
   EXPECT_EQ(Buffer().streamOutput, nullptr);
   // TearDown destroys kSid alone, and this surface's open query would fail its check for live
   // queries.
   GLSurface_HostDestroy(kSid + 1);
}


TEST_F(GLStreamOutputCapture, TheEndOfTheDrawEndsTheCapture)
{
   // GLTextureView_EndOperation is given no context, so it has to find the one with the capture
   // through the table.
   const CurrentContext current(context);
   GLState_UseProgram(program);
   GLStreamOutput_Begin(context, state.get(), nullptr);
   ulvo_glDrawArrays(GL_TRIANGLES, 0, 3 * kTriangles);
   ASSERT_TRUE(context->streamOutput.active);
   GLTextureView_EndOperation(state.get(), nullptr);
   EXPECT_FALSE(context->streamOutput.active);
   EXPECT_EQ(Buffer().streamOutput, context);
   // Ending the capture this way must leave a countable segment: the third word is the vertex
   // count, 3 for each of 100 triangles.
   EXPECT_EQ(State()[2], 300u);
}


TEST_F(GLStreamOutputCapture, AProgramChangeEndsTheCapture)
{
   // GLState_UseProgram takes no context either, and needs the current one to end its capture.
   const CurrentContext current(context);
   GLState_UseProgram(program);
   GLStreamOutput_Begin(context, state.get(), nullptr);
   ulvo_glDrawArrays(GL_TRIANGLES, 0, 3 * kTriangles);
   ASSERT_TRUE(context->streamOutput.active);
   /* The same program again keeps the capture open. */
   GLState_UseProgram(program);
   EXPECT_TRUE(context->streamOutput.active);
   GLState_UseProgram(0);
   EXPECT_FALSE(context->streamOutput.active);
   // OpenGL refuses a program change while transform feedback is active and not paused, so an
   // error here would mean the capture ended too late.
   EXPECT_EQ(ulvo_glGetError(), GLenum(GL_NO_ERROR));
   EXPECT_EQ(Buffer().streamOutput, context);
   EXPECT_EQ(State()[2], 300u);
}
