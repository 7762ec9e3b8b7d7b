/*
 * Guest programs on llvmpipe: selection builds a program once per key
 * and finds it again, a failed link is kept and reported once, a
 * shader's destruction takes every program that used it, and the
 * transform-feedback varyings name the captured outputs with the gaps
 * and buffer breaks the declaration's strides ask for. GL calls are
 * counted through the loader's slots.
 */

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "glShaderLinkTest.h"
#include "glShimStateFixture.h"
#include "glSlotWrap.h"
#include "GLBlendState.h"
#include "GLShaderInternal.h"
#include "GLStreamOutput.h"
#include "svga3dRenderStates.h"

namespace {

// One vertex shader writes both generics and each pixel shader reads a different one, so it can be
// paired with either and gives a separate program for each.
const char kVS[] =
   "VERT\nDCL IN[0]\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\nDCL OUT[2], GENERIC[1]\n"
   "0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[0]\n2: MOV OUT[2], IN[0]\n3: END\n";
const char kPS[] =
   "FRAG\nDCL IN[0], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\n0: MOV OUT[0], IN[0]\n1: END\n";
const char kPS2[] =
   "FRAG\nDCL IN[0], GENERIC[1], PERSPECTIVE\nDCL OUT[0], COLOR\n0: MOV OUT[0], IN[0]\n1: END\n";

/* A declaration as stream output defines it, owned by the test. */
struct Declaration {
   GLStreamOutputDecl decl = {};
   std::vector<GLStreamOutputEntry> entries;

   Declaration(std::vector<GLStreamOutputEntry> e, std::vector<uint32> strides)
      : entries(std::move(e))
   {
      decl.entryCount = uint32(entries.size());
      decl.bufferCount = uint32(strides.size());
      // This is the test's own reference. A program built with the declaration adds another and
      // drops it when destroyed, so the count goes from 1 to 2 and back.
      decl.refCount = 1;
      for (size_t i = 0; i < strides.size(); i++) {
         decl.stride[i] = strides[i];
      }
      // One array serves both orders, so a test has to list its entries in a sequence that fits
      // both.
      decl.entriesByBuffer = decl.entriesByStream = entries.data();
   }
   uint64 Handle() { return reinterpret_cast<uint64>(&decl); }
};


class ProgramTest : public GLTest {
protected:
   ShimStateFixture shim;
   // The shader table holds raw pointers to these records, so the shaders stay allocated until
   // TearDown releases them.
   std::vector<std::unique_ptr<Shader>> shaders;
   /* Declarations outlive the programs, which TearDown destroys. */
   std::vector<std::unique_ptr<Declaration>> declarations;

   // The returned reference stays valid when more declarations are added, because the vector moves
   // only the owning pointers.
   Declaration &Declare(std::vector<GLStreamOutputEntry> entries, std::vector<uint32> strides)
   {
      declarations.push_back(std::make_unique<Declaration>(std::move(entries), std::move(strides)));
      return *declarations.back();
   }

   void SetUp() override
   {
      GLTest::SetUp();
      KVRMemMgr_Exit();
      KVRMemMgrInitPoolData();
      // The compatibility profile is turned off because the tests expect the core profile's
      // programs, such as the wide-line variant with its own width uniform. A failed assertion
      // here keeps the test body from running.
      ASSERT_TRUE(StartGLX({ { "kvr.gl.allowCompatProfile", "FALSE" } }));
      ASSERT_TRUE(StartManager());
      shim.SetTopology(SVGA3D_PRIMITIVE_TRIANGLELIST);
   }

   void TearDown() override
   {
      // The shaders and their programs go first, while the GL context that the base class tears
      // down still exists.
      ReleaseShaders(shaders);
      GLTest::TearDown();
   }

   /* Defines shader id from its text and returns its record. */
   GLShaderZarnShader *Define(uint32 id, const char *text)
   {
      shaders.push_back(std::make_unique<Shader>(Parse(text)));
      // The table is indexed by id plus one, so shader 1 sits in entry 2.
      glManager.shaderTable[id + 1] = &shaders.back()->rec;
      return &shaders.back()->rec;
   }

   /* The changes handed over, a selection, and the draw path taking the changes. */
   GLProgram *Select(GLProgramSelection *out = nullptr)
   {
      shim.Hand();
      GLProgramSelection ignored;
      GLProgram *p = GLShader_GetProgramForDraw(&shim.state, out ? out : &ignored, 0);
      // The flags are cleared by hand because no draw follows. Left set, they would make the next
      // selection see changes that were already handled.
      glManager.dirty.flags = 0;
      return p;
   }

   void BindPipeline(uint32 vs, uint32 ps)
   {
      shim.BindShader(SHIM_STAGE_VS, vs);
      shim.BindShader(SHIM_STAGE_PS, ps);
   }
};


TEST_F(ProgramTest, SelectionLinksOncePerKey)
{
   ASSERT_FALSE(glManager.compatProfile);
   Define(1, kVS);
   Define(2, kPS);
   BindPipeline(1, 2);
   // Line width only matters to the key when lines are drawn, so the default triangle list would
   // not give two programs here.
   shim.SetTopology(SVGA3D_PRIMITIVE_LINELIST);
   GLSlotWrap<ulvo_glLinkProgram> links;

   GLProgramSelection out = {};
   GLProgram *thin = Select(&out);
   ASSERT_NE(thin, nullptr);
   EXPECT_NE(out.glName, 0u);
   EXPECT_EQ(out.glName, thin->glName);
   for (int i = 0; i < 3; i++) {
      EXPECT_EQ(Select(), thin);
   }
   // The first selection links and the three repeats return the same program, so one link is
   // counted.
   EXPECT_EQ(links.Calls(), 1u);
   EXPECT_EQ(thin->key.head.drawFlags & GLDRAW_FLAG_WIDE_LINES, 0u);

   shim.SetLineWidth(2.0f);
   GLProgram *wide = Select();
   ASSERT_NE(wide, nullptr);
   EXPECT_NE(wide, thin);
   EXPECT_EQ(wide->key.head.drawFlags & GLDRAW_FLAG_WIDE_LINES, GLDRAW_FLAG_WIDE_LINES);
   // A location of -1 would mean that the linked program has no such uniform, and the width could
   // not reach the shader.
   EXPECT_NE(wide->drawUniforms[GLPROGRAM_DU_LINE_WIDTH], -1);
   EXPECT_EQ(links.Calls(), 2u);

   /* Back to the first key: found on the shaders' lists, not linked again. */
   shim.SetLineWidth(1.0f);
   EXPECT_EQ(Select(), thin);
   EXPECT_EQ(links.Calls(), 2u);
   EXPECT_EQ(glManager.currentProgram, thin);
   // Uniform values belong to a program, so switching programs asks for a full upload even when
   // the program was used before.
   EXPECT_TRUE(glManager.programUpdateAll);
}


TEST_F(ProgramTest, NoVertexShaderSelectsNothing)
{
   Define(2, kPS);
   shim.BindShader(SHIM_STAGE_PS, 2);
   EXPECT_EQ(Select(), nullptr);
   EXPECT_EQ(Count("GLShader: No vertex shader bound.\n"), 1u);
}


TEST_F(ProgramTest, FailedLinkIsKeptAndReportedOncePerKey)
{
   Define(1, kVS);
   Define(2, kPS);
   BindPipeline(1, 2);
   shim.SetTopology(SVGA3D_PRIMITIVE_LINELIST);
   using Queries = GLSlotWrap<ulvo_glGetProgramiv>;
   // The real query runs first and only the link status is overwritten. The driver's link itself
   // is untouched, but the selection sees a failure.
   Queries status([](GLuint program, GLenum name, GLint *value) {
      Queries::Real()(program, name, value);
      if (name == GL_LINK_STATUS) {
         *value = GL_FALSE;
      }
   });
   GLSlotWrap<ulvo_glLinkProgram> links;
   const char *failure = "GLShader: Failed to create shader program.\n";

   // The selection starts with non-zero values, so a zero name afterwards shows that it was
   // cleared.
   GLProgramSelection out = { 7, 1 };
   EXPECT_EQ(Select(&out), nullptr);
   EXPECT_EQ(out.glName, 0u);
   // The failed program stays current with GL name 0. That record is what keeps later selections
   // from linking again.
   GLProgram *failed = glManager.currentProgram;
   ASSERT_NE(failed, nullptr);
   EXPECT_EQ(failed->glName, 0u);
   for (int i = 0; i < 3; i++) {
      // Binding the same shader again leaves the key as it was, so the three selections must find
      // the kept failure: still one link and one message.
      shim.BindShader(SHIM_STAGE_VS, 1);
      EXPECT_EQ(Select(), nullptr);
   }
   EXPECT_EQ(links.Calls(), 1u);
   EXPECT_EQ(Count(failure), 1u);

   // A width of 3.0 makes a new key, which is linked and reported on its own.
   shim.SetLineWidth(3.0f);
   EXPECT_EQ(Select(), nullptr);
   EXPECT_EQ(links.Calls(), 2u);
   EXPECT_EQ(Count(failure), 2u);
}


TEST_F(ProgramTest, DestroyingAVertexShaderDestroysAllItsPrograms)
{
   GLShaderZarnShader *vs = Define(1, kVS);
   GLShaderZarnShader *ps = Define(2, kPS);
   GLShaderZarnShader *ps2 = Define(3, kPS2);
   BindPipeline(1, 2);
   ASSERT_NE(Select(), nullptr);
   shim.SetTopology(SVGA3D_PRIMITIVE_LINELIST);
   shim.SetLineWidth(2.0f);
   ASSERT_NE(Select(), nullptr);
   shim.BindShader(SHIM_STAGE_PS, 3);
   ASSERT_NE(Select(), nullptr);
   // The three selections were shaders 1 and 2 with triangles, the same pair with wide lines, and
   // shaders 1 and 3 with wide lines. Each program is on the list of both its shaders, which gives
   // 3, 2 and 1.
   EXPECT_EQ(vs->programCount, 3u);
   EXPECT_EQ(ps->programCount, 2u);
   EXPECT_EQ(ps2->programCount, 1u);

   /* The pixel shader's list is the shorter: the lookup walks it. */
   shim.BindShader(SHIM_STAGE_PS, 2);
   GLSlotWrap<ulvo_glLinkProgram> links;
   ASSERT_NE(Select(), nullptr);
   EXPECT_EQ(links.Calls(), 0u);

   GLSlotWrap<ulvo_glDeleteProgram> deletes;
   // Destroying through the vertex shader must also unlink each program from its pixel shader's
   // list and clear the current program, or those pointers would refer to freed programs. The
   // shader's body goes too.
   GLShader_DestroyShaderPrograms(vs);
   EXPECT_EQ(deletes.Calls(), 3u);
   EXPECT_EQ(vs->programs, nullptr);
   EXPECT_EQ(vs->programCount, 0u);
   EXPECT_EQ(ps->programs, nullptr);
   EXPECT_EQ(ps->programCount, 0u);
   EXPECT_EQ(ps2->programs, nullptr);
   EXPECT_EQ(glManager.currentProgram, nullptr);
   EXPECT_EQ(vs->body, nullptr);
}


TEST_F(ProgramTest, DrawFlagsFollowTheDrawState)
{
   // The blend states are static so that the lambdas can name them without a capture, and so that
   // the addresses stored as handles stay valid for the whole test.
   static GLBlendState dual = {}, coverage = {};
   dual.dualSource = 1;
   coverage.alphaToCoverage = 1;
   struct Row {
      const char *name;
      std::function<void(ShimContextState &)> set;
      uint32 flags;
   };
   // The default state has pixel centres at half integers, so this flag is in every row except the
   // one that turns it off.
   const uint32 half = GLDRAW_FLAG_HALF_PIXEL;
   const Row rows[] = {
      { "defaults", [](ShimContextState &) {}, half },
      { "sprite points", [](ShimContextState &s) {
           s.topology = SVGA3D_PRIMITIVE_POINTLIST;
           s.renderState.pointSpriteEnable = 1;
        }, half | GLDRAW_FLAG_POINT_SPRITE },
      { "point-filled triangles", [](ShimContextState &s) {
           s.renderState.pointSpriteEnable = 1;
           // The topology is still a triangle list; it is the fill mode that turns the primitives
           // into points, and the sprite flag follows from that.
           s.renderState.fillMode = 1;
        }, half | GLDRAW_FLAG_POINT_SPRITE },
      { "smooth triangles", [](ShimContextState &s) { s.renderState.lineMode = 2; },
        half | GLDRAW_FLAG_LINE_AA },
      { "smooth thin lines", [](ShimContextState &s) {
           s.topology = SVGA3D_PRIMITIVE_LINESTRIP;
           // At the default width smoothing sets no flag for lines, unlike the triangle row above
           // and the wide-line row below.
           s.renderState.lineMode = 2;
        }, half },
      { "smooth wide lines", [](ShimContextState &s) {
           s.topology = SVGA3D_PRIMITIVE_LINELIST;
           s.renderState.lineMode = 2;
           s.renderState.lineWidth = 3.0f;
        }, half | GLDRAW_FLAG_LINE_AA | GLDRAW_FLAG_WIDE_LINES },
      { "stippled lines", [](ShimContextState &s) {
           s.topology = SVGA3D_PRIMITIVE_LINELIST;
           s.renderState.linePattern = { 1, 0, 0x00FF };
        }, half | GLDRAW_FLAG_LINE_STIPPLE },
      { "stippled strip in one piece", [](ShimContextState &s) {
           s.topology = SVGA3D_PRIMITIVE_LINESTRIP;
           s.renderState.linePattern = { 1, 0, 0x00FF };
           s.renderState.lineMode = 2;
           // This is manager state and not context state, so the loop has to clear it before each
           // row.
           glManager.specialDraw = 1;
        }, half | GLDRAW_FLAG_LINE_STIPPLE | GLDRAW_FLAG_POLYLINE },
      { "clip planes", [](ShimContextState &s) { s.renderState.clipPlaneEnable = 1; },
        half | GLDRAW_FLAG_CLIP_PLANES },
      { "integer pixel centres", [](ShimContextState &s) { s.renderState.pixelAtHalfInteger = 0; },
        0 },
      { "dual source", [](ShimContextState &s) { s.blendState = reinterpret_cast<uint64>(&dual); },
        half | GLDRAW_FLAG_DUAL_SOURCE },
      { "alpha to coverage", [](ShimContextState &s) {
           s.blendState = reinterpret_cast<uint64>(&coverage);
        }, half | GLDRAW_FLAG_ALPHA_THRESHOLD },
      { "sample 0 off", [](ShimContextState &s) {
           // Only bit 0 of the mask is clear. The row also sets alpha to coverage, yet the
           // expected flags hold the discard and not the alpha threshold.
           s.renderState.multiSampleMask = 0xFFFFFFFE;
           s.blendState = reinterpret_cast<uint64>(&coverage);
        }, half | GLDRAW_FLAG_DISCARD_ALL },
      { "emulated sprites", [](ShimContextState &s) {
           s.topology = SVGA3D_PRIMITIVE_POINTLIST;
           glManager.pointSpriteEmulation = 1;
        }, half | GLDRAW_FLAG_SPRITE_POINTS },
      { "emulated wide points of triangles", [](ShimContextState &) {
           // With the triangle list set by the loop, wide-point emulation gives the triangle
           // variant of the sprite flag; the row above gets the point variant from a point list.
           glManager.widePointEmulation = 1;
        }, half | GLDRAW_FLAG_SPRITE_TRIANGLES },
   };
   Define(1, kVS);
   Define(2, kPS);
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      // The order matters: state and manager fields go back to their defaults, then the pipeline
      // and topology are set, and the row's changes come last so that they can override the
      // topology.
      shim.Reset();
      glManager.specialDraw = glManager.pointSpriteEmulation = glManager.widePointEmulation = 0;
      BindPipeline(1, 2);
      shim.SetTopology(SVGA3D_PRIMITIVE_TRIANGLELIST);
      row.set(shim.state);
      Select();
      EXPECT_EQ(glManager.programKey.head.drawFlags, row.flags);
      ASSERT_NE(glManager.currentProgram, nullptr);
      // The flags are checked twice: in the key built for the selection and in the key of the
      // program that was chosen, since a lookup could return a program for other flags.
      EXPECT_EQ(glManager.currentProgram->key.head.drawFlags, row.flags);
   }
}


TEST_F(ProgramTest, ViewportLoadsWhenItChanges)
{
   Define(1, kVS);
   Define(2, kPS);
   BindPipeline(1, 2);
   // Wide lines are chosen because their program has the viewport uniform; the assertion below
   // makes sure of it before loads are counted.
   shim.SetTopology(SVGA3D_PRIMITIVE_LINELIST);
   shim.SetLineWidth(2.0f);
   GLProgram *program = Select();
   ASSERT_NE(program, nullptr);
   ASSERT_NE(program->drawUniforms[GLPROGRAM_DU_VIEWPORT], -1);
   // The vector is declared before the wrapper, whose callback writes to it by reference, so it is
   // destroyed after it.
   std::vector<std::array<float, 4>> loads;
   using Viewport = GLSlotWrap<ulvo_glUniform4f>;
   Viewport viewport([&loads](GLint location, GLfloat x, GLfloat y, GLfloat w, GLfloat h) {
      loads.push_back({ x, y, w, h });
      Viewport::Real()(location, x, y, w, h);
   });
   shim.state.viewports[0] = { 1, 2, 100, 50, 0, 1 };
   // The first pass loads because the selection asked for a full update. The second finds the same
   // viewport and must load nothing.
   for (int i = 0; i < 2; i++) {
      GLShader_UpdateDrawUniforms(&shim.state, program, 0);
      EXPECT_FALSE(glManager.programUpdateAll);
   }
   shim.state.viewports[0].width = 64;
   GLShader_UpdateDrawUniforms(&shim.state, program, 0);
   // Three updates give two loads: the first one and the one after the width went from 100 to 64.
   // The depth range is not part of the uniform.
   std::vector<std::array<float, 4>> expected = { { 1, 2, 100, 50 }, { 1, 2, 64, 50 } };
   EXPECT_EQ(loads, expected);
}


TEST_F(ProgramTest, ComputeProgramsAreKeptBesideDrawPrograms)
{
   GLProgramSelection out = {};
   EXPECT_EQ(GLShader_GetProgramForCompute(&shim.state, &out), nullptr);
   EXPECT_EQ(Count("GLShader_GetProgramForCompute: No compute shader is bound.\n"), 1u);

   GLShaderZarnShader *cs = Define(4, "COMP\nPROPERTY THREAD_GROUP_COUNT 1, 1, 1\n0: END\n");
   Define(1, kVS);
   Define(2, kPS);
   BindPipeline(1, 2);
   // The compute shader is put straight into the context state beside the bound pipeline, so both
   // kinds of program can be selected from the same state.
   shim.state.shaders[GLPROGRAM_COMPUTE].shaderId = 4;
   GLSlotWrap<ulvo_glLinkProgram> links;
   GLProgram *compute = GLShader_GetProgramForCompute(&shim.state, &out);
   ASSERT_NE(compute, nullptr);
   EXPECT_TRUE(compute->isCompute);
   EXPECT_EQ(out.glName, compute->glName);
   EXPECT_EQ(GLShader_GetProgramForCompute(&shim.state, &out), compute);
   EXPECT_EQ(links.Calls(), 1u);

   /* A draw after the dispatch takes the bound shaders again without a shader change. */
   GLProgram *draw = Select();
   glManager.dirty.flags = 0;
   ASSERT_NE(draw, nullptr);
   EXPECT_FALSE(draw->isCompute);
   EXPECT_EQ(GLShader_GetProgramForCompute(&shim.state, &out), compute);
   // No shader was bound since the dispatch, yet the draw program must come back and not the
   // compute one. Two links in all, one per kind, show that neither was rebuilt.
   EXPECT_EQ(Select(), draw);
   EXPECT_EQ(links.Calls(), 2u);

   GLShader_DestroyShaderPrograms(cs);
   EXPECT_EQ(cs->programCount, 0u);
   // Destroying the compute shader's programs leaves the current draw program alone.
   EXPECT_EQ(glManager.currentProgram, draw);
}


/* The names handed to glTransformFeedbackVaryings by a selection with decl. */
std::vector<std::string>
Varyings(ProgramTest *, const std::function<GLProgram *()> &select)
{
   std::vector<std::string> names;
   using Feedback = GLSlotWrap<ulvo_glTransformFeedbackVaryings>;
   // The wrapper lasts only for this call, so names holds what this one selection declared and
   // stays empty if no varyings were set.
   Feedback feedback([&names](GLuint program, GLsizei count, const GLchar *const *list,
                              GLenum mode) {
      EXPECT_EQ(mode, GLenum(GL_INTERLEAVED_ATTRIBS));
      // The names are copied into strings because the list belongs to the caller of the GL
      // function.
      names.assign(list, list + count);
      Feedback::Real()(program, count, list, mode);
   });
   EXPECT_NE(select(), nullptr);
   return names;
}


TEST_F(ProgramTest, TransformFeedbackPadsBuffersToTheirStrides)
{
   GLShaderZarnShader *vs = Define(1, kVS);
   Define(2, kPS);
   BindPipeline(1, 2);
   // Output 1 writes three components (mask 0x7) into a 16-byte stride, four components wide, so
   // one is skipped. Output 2 writes four into 32 bytes, or eight components, so four are skipped.
   // With the buffer break between them that makes five names.
   Declaration &d = Declare({ { 1, 0x7, 0, 0 }, { 2, 0xF, 1, 0 } }, { 16, 32 });
   shim.SetStreamOutput(d.Handle());
   std::vector<std::string> names = Varyings(this, [this] { return Select(); });
   ASSERT_EQ(names.size(), 5u);
   EXPECT_EQ(names[1], "gl_SkipComponents1");
   EXPECT_EQ(names[2], "gl_NextBuffer");
   EXPECT_EQ(names[4], "gl_SkipComponents4");
   EXPECT_NE(names[0], names[3]);
   // The two captured outputs must have ordinary names; a gl_ prefix would mean a gap or break
   // marker in their place.
   for (size_t i : { 0u, 3u }) {
      EXPECT_EQ(names[i].rfind("gl_", 0), std::string::npos) << names[i];
   }
   EXPECT_EQ(d.decl.refCount, 2u);
   GLShader_DestroyShaderPrograms(vs);
   EXPECT_EQ(d.decl.refCount, 1u);
}


TEST_F(ProgramTest, TransformFeedbackBeyondTheComponentLimitLogsOnce)
{
   // The expected name counts below are worked out from a limit of 64, so the test stops if the
   // driver reports another.
   ASSERT_EQ(glManager.maxTransformFeedbackInterleavedComponents, 64u);
   Define(1, kVS);
   Define(2, kPS);
   BindPipeline(1, 2);
   const char *message = "Exceeded maximum number of GL transform feedback components. Some "
                         "outputs/gaps won't be written to the buffer.\n";
   // No outputs and a stride of 80 components make one long gap. It is cut at 64, which is 16
   // skips of four.
   Declaration &wide = Declare({}, { 80 * 4 });
   shim.SetStreamOutput(wide.Handle());
   std::vector<std::string> names = Varyings(this, [this] { return Select(); });
   EXPECT_EQ(names, std::vector<std::string>(16, "gl_SkipComponents4"));
   EXPECT_EQ(Count(message), 1u);

   // One output of four components and 15 skips of four fill the 64, again 16 names. The new
   // declaration makes a new program, but the message count stays at 1.
   Declaration &wider = Declare({ { 1, 0xF, 0, 0 } }, { 100 * 4 });
   shim.SetStreamOutput(wider.Handle());
   names = Varyings(this, [this] { return Select(); });
   EXPECT_EQ(names.size(), 16u);
   EXPECT_EQ(Count(message), 1u);
}


TEST_F(ProgramTest, StreamOutPrimitiveModes)
{
   struct Row {
      const char *geometry;     /* NULL: none bound */
      uint32 topology;
      GLenum mode;
   };
   const char *gsHead = "GEOM\nDCL IN[][1][0], POSITION\nPROPERTY GS_INPUT_PRIMITIVE POINT\n"
                        "PROPERTY GS_MAX_OUTPUT_VERTICES 1\n";
   std::string points = std::string(gsHead) + "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\n"
                        "DCL OUT[0], POSITION\n0: MOV OUT[0], IN[0][0]\n1: EMIT_STREAM STREAM[0]\n"
                        "2: END\n";
   std::string lines = points, triangles = points;
   // The search finds the output primitive, because the input property says POINT without an S.
   // The rows keep pointers into these three strings, so they must not change after this.
   lines.replace(lines.find("POINTS"), 6, "LINE_STRIP");
   triangles.replace(triangles.find("POINTS"), 6, "TRIANGLE_STRIP");
   // Without a geometry shader the topology decides, and strips and fans are captured as separate
   // primitives. With one, its output primitive decides; those rows pair it with a topology of
   // another kind to show that the topology is ignored.
   const Row rows[] = {
      { nullptr, SVGA3D_PRIMITIVE_TRIANGLELIST, GL_TRIANGLES },
      { nullptr, SVGA3D_PRIMITIVE_TRIANGLESTRIP, GL_TRIANGLES },
      { nullptr, SVGA3D_PRIMITIVE_TRIANGLEFAN, GL_TRIANGLES },
      { nullptr, 9, GL_TRIANGLES },
      { nullptr, 10, GL_TRIANGLES },
      { nullptr, SVGA3D_PRIMITIVE_POINTLIST, GL_POINTS },
      { nullptr, SVGA3D_PRIMITIVE_LINELIST, GL_LINES },
      { nullptr, SVGA3D_PRIMITIVE_LINESTRIP, GL_LINES },
      { nullptr, 7, GL_LINES },
      { nullptr, 8, GL_LINES },
      { nullptr, 13, GL_POINTS },
      { nullptr, 42, GL_POINTS },
      { points.c_str(), SVGA3D_PRIMITIVE_TRIANGLELIST, GL_POINTS },
      { lines.c_str(), SVGA3D_PRIMITIVE_POINTLIST, GL_LINES },
      { triangles.c_str(), SVGA3D_PRIMITIVE_LINELIST, GL_TRIANGLES },
   };
   uint32 id = 10;
   for (const Row &row : rows) {
      SCOPED_TRACE(testing::Message() << row.topology << (row.geometry ? " with GS" : ""));
      // The stage is cleared for each row, otherwise a geometry shader from the row before would
      // still decide the mode.
      shim.state.shaders[SHIM_STAGE_GS].shaderId = SHIM_ID_NONE;
      if (row.geometry != nullptr) {
         Define(id, row.geometry);
         shim.state.shaders[SHIM_STAGE_GS].shaderId = id++;
      }
      EXPECT_EQ(GLShader_StreamOutPrimitiveMode(&shim.state, row.topology), uint32(row.mode));
   }
   // Topologies 13 and 42 both fall back to points, and the whole table leaves a single message.
   EXPECT_EQ(Count("GL_PATCH streamout without tessellation, mapping to a point.\n"), 1u);
}

} // namespace
