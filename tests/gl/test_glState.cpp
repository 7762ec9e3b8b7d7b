/*
 * test_glState.cpp --
 *
 *    The GL state cache on llvmpipe: what its start leaves in the context,
 *    calls made only for changes (counted through the slot wrapper), the
 *    buffer-binding cache, and the enumeration maps.
 */

#include <vector>

#include "glTest.h"
#include "GLManager.h"

namespace {

using Enable = GLSlotWrap<ulvo_glEnable>;
using Disable = GLSlotWrap<ulvo_glDisable>;
using BindBuffer = GLSlotWrap<ulvo_glBindBuffer>;

/* Enable and disable calls, in order: +cap for an enable, -cap for a disable. */
struct Switches {
   // Signed 64-bit so that one list can hold both kinds of call in the order they happen. It is
   // declared before the two wrappers because their callbacks write to it through this object.
   std::vector<int64> calls;
   Enable enable{ [this](GLenum cap) { calls.push_back(cap); Enable::Real()(cap); } };
   // The cast must come before the minus sign: GLenum is 32-bit unsigned, so negating
   // GL_CLIP_DISTANCE0 (0x3000) directly would give 4294955008 instead of -12288.
   Disable disable{ [this](GLenum cap) { calls.push_back(-(int64)cap); Disable::Real()(cap); } };
};

// Only for names that yield a single value, since GL writes straight into one GLint;
// GL_POLYGON_MODE is read into an array of two for that reason. A failed query leaves 0, so a test
// expecting 0 also relies on its glGetError check at the end.
GLint
Integer(GLenum name)
{
   GLint v = 0;
   ulvo_glGetIntegerv(name, &v);
   return v;
}


// Asks the context itself, not glStateCache, so a cache that has drifted from GL shows up as a
// failure.
bool
Enabled(GLenum cap)
{
   return ulvo_glIsEnabled(cap) != GL_FALSE;
}

} // namespace

// Gives each test a context and an emptied glManager. The ASSERT macros stop the setup at the
// first failure, and the test body is then skipped, so tests may assume a working context.
class GLStateTest : public GLTest {
protected:
   void SetUp() override
   {
      GLTest::SetUp();
      ASSERT_TRUE(StartEGL());
      // Tests write to glManager, as LinesOnlyInCompatibilityProfile does with compatProfile, so
      // it is emptied here, before the two calls that follow rather than after them.
      glManager = {};
      GLManagerSetVendorFlags();
      ASSERT_TRUE(GLManagerCheckCaps());
   }
};


/* The start forces its values even where the cache, cleared, would think them set. */
TEST_F(GLStateTest, InitLeavesDefaultsInContext)
{
   // These calls go straight to GL and bypass the cache, and each sets a value other than the one
   // expected after GLState_Init. A start that skipped a call because the cache looked right would
   // leave one of them behind.
   ulvo_glEnable(GL_DEPTH_TEST);
   ulvo_glDepthMask(GL_FALSE);
   ulvo_glEnable(GL_BLEND);
   ulvo_glEnable(GL_RASTERIZER_DISCARD);
   ulvo_glEnable(GL_CULL_FACE);
   // Draw buffer 2 loses red and blue only. The check below reads the same buffer and wants all
   // four channels back.
   ulvo_glColorMaski(2, GL_FALSE, GL_TRUE, GL_FALSE, GL_TRUE);
   ulvo_glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
   ulvo_glLogicOp(GL_XOR);
   // 4 is also GL's own default, so reading 1 afterwards proves that the start made the call.
   ulvo_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);

   GLState_Init();

   EXPECT_FALSE(Enabled(GL_DEPTH_TEST));
   EXPECT_FALSE(Enabled(GL_BLEND));
   EXPECT_FALSE(Enabled(GL_RASTERIZER_DISCARD));
   EXPECT_FALSE(Enabled(GL_CULL_FACE));
   EXPECT_FALSE(Enabled(GL_COLOR_LOGIC_OP));
   EXPECT_FALSE(Enabled(GL_SAMPLE_MASK));
   EXPECT_FALSE(Enabled(GL_FRAMEBUFFER_SRGB));
   EXPECT_FALSE(Enabled(GL_POLYGON_OFFSET_FILL));
   // Starts as the opposite of the expected answer, so a query that writes nothing cannot pass.
   // The zeroed colour mask below works the same way.
   GLboolean depthWrites = GL_FALSE;
   ulvo_glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
   EXPECT_TRUE(depthWrites);
   GLboolean mask[4] = {};
   ulvo_glGetBooleani_v(GL_COLOR_WRITEMASK, 2, mask);
   EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
   GLint polygonMode[2] = {};
   ulvo_glGetIntegerv(GL_POLYGON_MODE, polygonMode);
   EXPECT_EQ(polygonMode[0], GL_FILL);
   EXPECT_EQ(Integer(GL_LOGIC_OP_MODE), GL_COPY);
   EXPECT_EQ(Integer(GL_CLAMP_READ_COLOR), GL_FIXED_ONLY);
   EXPECT_EQ(Integer(GL_UNPACK_ALIGNMENT), 1);
   EXPECT_EQ(Integer(GL_PACK_ALIGNMENT), 1);
   EXPECT_EQ(Integer(GL_CURRENT_PROGRAM), 0);

   // Four bits per draw buffer, with buffer 0 in the lowest nibble, so all ones means that eight
   // buffers write every channel.
   EXPECT_EQ(glStateCache.colorMasks, 0xFFFFFFFFu);
   EXPECT_EQ(glStateCache.depthWrites, 1);
   // Stored the other way round from GL: 1 here goes with GL_RASTERIZER_DISCARD being disabled.
   EXPECT_EQ(glStateCache.rasterization, 1);
   EXPECT_EQ(glStateCache.sampleMask, 0xFFFFFFFFu);
   EXPECT_EQ(glStateCache.logicOp, (uint32)GL_COPY);
   EXPECT_NE(glManager.dirty.flags & GLMANAGER_DIRTY_BLEND, 0u);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


// Sums the calls through nine wrapped entry points after one apply, then applies the same block
// again and expects the sum to stand still. The context is read afterwards to show that the
// skipped calls were not needed.
TEST_F(GLStateTest, BlockAppliedTwiceCallsGLOnce)
{
   GLState_Init();
   GLStateBlock block;
   GLStateBlock_Init(&block);
   block.programPointSize = 1;
   // Bits 0 and 2, so clip distances 0 and 2 are on and distance 1 stays off.
   block.clipDistanceMask = 0x05;
   block.cullFace = 1;
   block.cullFaceMode = GL_FRONT;
   block.seamlessCubeMap = 1;
   // Only nibble 1 is zero, which turns off draw buffer 1 and should cost a single glColorMaski
   // call.
   block.colorMasks = 0xFFFFFF0F;
   block.clipOrigin = GL_UPPER_LEFT;
   block.clipDepthMode = GL_ZERO_TO_ONE;
   block.primitiveRestartFixedIndex = 1;
   block.provokingVertexLast = 1;
   block.lineWidth = 2.0f;
   block.lineStippleFactor = 3;
   block.lineStipplePattern = 0xF0F0;
   block.lineStipple = 1;
   block.lineSmooth = 1;

   // The wrappers are created after GLState_Init so that the calls made by the start are not
   // counted.
   Enable enable;
   Disable disable;
   GLSlotWrap<ulvo_glColorMaski> colorMask;
   GLSlotWrap<ulvo_glCullFace> cullFace;
   GLSlotWrap<ulvo_glClipControl> clipControl;
   GLSlotWrap<ulvo_glProvokingVertex> provoking;
   GLSlotWrap<ulvo_glLineWidth> lineWidth;
   GLSlotWrap<ulvo_glLineStipple> lineStipple;
   GLSlotWrap<ulvo_glUseProgram> useProgram;
   auto total = [&] {
      return enable.Calls() + disable.Calls() + colorMask.Calls() + cullFace.Calls() +
             clipControl.Calls() + provoking.Calls() + lineWidth.Calls() +
             lineStipple.Calls() + useProgram.Calls();
   };

   GLStateBlock_Apply(&block);
   unsigned first = total();
   EXPECT_EQ(colorMask.Calls(), 1u);
   EXPECT_EQ(cullFace.Calls(), 1u);
   EXPECT_EQ(clipControl.Calls(), 1u);
   EXPECT_EQ(useProgram.Calls(), 0u);   /* program 0 is already current */
   // If none of the values were held yet, the block would need eight enables (two of them clip
   // distances) and six other calls, fourteen in all. The bound of 12 still passes if two were
   // already in place.
   EXPECT_GE(first, 12u);
   // Apply leaves the change mask alone. The second apply therefore looks at the same groups
   // again, and its silence comes from comparing with the cache, not from an empty mask.
   EXPECT_EQ(block.changeMask, (uint32)GLSTATE_CHANGE_ALL);

   GLStateBlock_Apply(&block);
   EXPECT_EQ(total(), first);

   /* The context holds what the cache says. */
   EXPECT_TRUE(Enabled(GL_CLIP_DISTANCE0));
   EXPECT_FALSE(Enabled(GL_CLIP_DISTANCE1));
   EXPECT_TRUE(Enabled(GL_CLIP_DISTANCE2));
   EXPECT_TRUE(Enabled(GL_PROGRAM_POINT_SIZE));
   EXPECT_TRUE(Enabled(GL_TEXTURE_CUBE_MAP_SEAMLESS));
   EXPECT_TRUE(Enabled(GL_PRIMITIVE_RESTART_FIXED_INDEX));
   EXPECT_TRUE(Enabled(GL_LINE_STIPPLE));
   EXPECT_TRUE(Enabled(GL_LINE_SMOOTH));
   EXPECT_EQ(Integer(GL_CULL_FACE_MODE), GL_FRONT);
   EXPECT_EQ(Integer(GL_CLIP_ORIGIN), GL_UPPER_LEFT);
   EXPECT_EQ(Integer(GL_PROVOKING_VERTEX), GL_LAST_VERTEX_CONVENTION);
   EXPECT_EQ(Integer(GL_LINE_STIPPLE_PATTERN), 0xF0F0);
   GLboolean mask[4] = {};
   ulvo_glGetBooleani_v(GL_COLOR_WRITEMASK, 1, mask);
   EXPECT_FALSE(mask[0] || mask[1] || mask[2] || mask[3]);

   /* Only the groups the change mask names are looked at. */
   block.changeMask = GLSTATE_CHANGE_LINE_SMOOTH;
   // Both fields change but only the line smoothing bit is named, so smoothing goes off while
   // culling stays on in the context.
   block.lineSmooth = 0;
   block.cullFace = 0;
   GLStateBlock_Apply(&block);
   EXPECT_FALSE(Enabled(GL_LINE_SMOOTH));
   EXPECT_TRUE(Enabled(GL_CULL_FACE));
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


// Going from 0x05 to 0x0C, the exclusive or is 0x09: bits 0 and 3 differ and bit 2 is set in both.
// Distance 0 is disabled, then distance 3 enabled, in rising order, and distance 2 gets no call.
TEST_F(GLStateTest, ClipMaskChangesOnlyDifferingDistances)
{
   GLState_Init();
   GLStateBlock block;
   GLStateBlock_Init(&block);
   block.clipDistanceMask = 0x05;
   GLStateBlock_Apply(&block);

   // Created after the first apply, whose enables would otherwise be in the list. Narrowing the
   // change mask keeps switches of other groups out of it too.
   Switches switches;
   block.changeMask = GLSTATE_CHANGE_CLIP_DISTANCES;
   block.clipDistanceMask = 0x0C;
   GLStateBlock_Apply(&block);
   EXPECT_EQ(switches.calls,
             (std::vector<int64>{ -(int64)GL_CLIP_DISTANCE0, (int64)GL_CLIP_DISTANCE3 }));
}


TEST_F(GLStateTest, LinesOnlyInCompatibilityProfile)
{
   GLState_Init();
   // Cleared after GLState_Init, so the apply below is what has to honour it. The block asks for a
   // width and a stipple, yet neither call may be made.
   glManager.compatProfile = 0;
   GLStateBlock block;
   GLStateBlock_Init(&block);
   block.lineWidth = 4.0f;
   block.lineStipple = 1;
   GLSlotWrap<ulvo_glLineWidth> lineWidth;
   GLSlotWrap<ulvo_glLineStipple> lineStipple;
   GLStateBlock_Apply(&block);
   EXPECT_EQ(lineWidth.Calls() + lineStipple.Calls(), 0u);
}


TEST_F(GLStateTest, CachedSettersSkipRepeats)
{
   GLState_Init();
   GLSlotWrap<ulvo_glUseProgram> useProgram;
   GLSlotWrap<ulvo_glPixelStorei> pixelStore;
   GLSlotWrap<ulvo_glColorMaski> colorMask;

   GLuint program = ulvo_glCreateProgram();
   GLState_UseProgram(0);
   EXPECT_EQ(useProgram.Calls(), 0u);
   // Forgetting a program that is not current must leave the binding alone, so no glUseProgram
   // call is expected.
   GLState_ForgetProgram(program);     /* not the current one */
   EXPECT_EQ(useProgram.Calls(), 0u);

   GLState_SetPackRowLength(64);
   GLState_SetPackRowLength(64);
   GLState_SetUnpackLayout(32, 8);
   GLState_SetUnpackLayout(32, 8);
   GLState_SetUnpackLayout(32, 9);
   // One call for the pack row length, two for the first unpack layout (row length 32, image
   // height 8), and one for the last, where only the height moves from 8 to 9. The repeats add
   // nothing.
   EXPECT_EQ(pixelStore.Calls(), 4u);
   EXPECT_EQ(Integer(GL_UNPACK_IMAGE_HEIGHT), 9);

   /* Only the draw buffers whose nibble differs. */
   GLState_SetColorMasks(0xFFFF0FFF);
   GLState_SetColorMasks(0xFFFF0FFF);
   EXPECT_EQ(colorMask.Calls(), 1u);
   // Compared with 0xFFFF0FFF, only nibbles 0 and 7 differ, so two calls join the earlier one.
   // Nibble 3 is zero in both masks and is left alone.
   GLState_SetColorMasks(0x0FFF0FF0);
   EXPECT_EQ(colorMask.Calls(), 3u);

   GLState_SetToggle(GLSTATE_SCISSOR_TEST, TRUE);
   GLState_SetToggle(GLSTATE_SCISSOR_TEST, TRUE);
   EXPECT_TRUE(Enabled(GL_SCISSOR_TEST));
   // This toggle is inverted on its way to GL: turning rasterization off enables
   // GL_RASTERIZER_DISCARD, and turning it on disables it.
   GLState_SetToggle(GLSTATE_RASTERIZATION, FALSE);
   EXPECT_TRUE(Enabled(GL_RASTERIZER_DISCARD));
   GLState_SetToggle(GLSTATE_RASTERIZATION, TRUE);
   EXPECT_FALSE(Enabled(GL_RASTERIZER_DISCARD));
   ulvo_glDeleteProgram(program);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


TEST_F(GLStateTest, DeletedBufferLeavesEveryEntry)
{
   GLState_Init();
   GLuint buffers[2] = {};
   ulvo_glGenBuffers(2, buffers);
   // A copy, because GLState_DeleteBuffer sets the variable it is given to 0. buffers[0] keeps the
   // old name and must not be used after the delete.
   GLuint shared = buffers[0];
   GLState_BindBuffer(GLSTATE_BUFFER_UNIFORM, shared);
   GLState_BindBuffer(GLSTATE_BUFFER_COPY_READ, shared);
   GLState_BindBuffer(GLSTATE_BUFFER_ARRAY, buffers[1]);
   {
      BindBuffer bind;
      GLState_BindBuffer(GLSTATE_BUFFER_COPY_READ, shared);
      EXPECT_EQ(bind.Calls(), 0u);
   }

   GLSlotWrap<ulvo_glDeleteBuffers> deleteBuffers;
   GLState_DeleteBuffer(&shared);
   EXPECT_EQ(shared, 0u);
   EXPECT_EQ(deleteBuffers.Calls(), 1u);
   // GL resets the current context's bindings of a deleted buffer to 0, so the cache has to
   // follow. A stale entry could make a later bind be skipped if GL hands out the same name again.
   // The array entry holds another buffer and stays.
   EXPECT_EQ(glBufferBindingCache.entries[GLSTATE_BUFFER_UNIFORM].buffer, 0u);
   EXPECT_EQ(glBufferBindingCache.entries[GLSTATE_BUFFER_COPY_READ].buffer, 0u);
   EXPECT_EQ(glBufferBindingCache.entries[GLSTATE_BUFFER_ARRAY].buffer, buffers[1]);
   // The variable is now 0, which makes the second delete a no-op.
   GLState_DeleteBuffer(&shared);
   EXPECT_EQ(deleteBuffers.Calls(), 1u);

   /* A new vertex array leaves the element-array binding unknown. */
   GLuint vertexArray = 0;
   ulvo_glGenVertexArrays(1, &vertexArray);
   GLState_BindVertexArray(vertexArray);
   // The element-array binding belongs to the vertex array object, so it changes without any
   // glBindBuffer call. The cache marks it unknown rather than keeping the old name.
   EXPECT_EQ(glBufferBindingCache.entries[GLSTATE_BUFFER_ELEMENT_ARRAY].buffer,
             GLSTATE_BUFFER_UNKNOWN);
   // Done before the delete so that vertex array 0 is current in both GL and the cache when the
   // name goes away.
   GLState_ResetBufferBindings();
   ulvo_glDeleteVertexArrays(1, &vertexArray);
   GLState_DeleteBuffer(&buffers[1]);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}


struct StateResetCase {
   const char *name;
   const char *version;            /* NULL: Mesa's 4.5 */
   // Bit i stands for entry i of glBufferBindingCache and is set when GL should be called for that
   // target.
   uint32 mask;
};

// Against the full 0x3FFF, 4.3 lacks bit 13, 4.2 also lacks bits 3 and 10, and 3.3 lacks bit 11 as
// well.
const StateResetCase resetCases[] = {
   { "Mesa", NULL, 0x3FFF },
   { "FourThree", "4.3 Mesa", 0x1FFF },
   { "FourTwo", "4.2 Mesa", 0x1BF7 },
   { "ThreeThree", "3.3 Mesa", 0x13F7 },
};

class GLStateResetTest : public GLStateTest, public testing::WithParamInterface<StateResetCase> {};

/* Every entry is cleared; GL is called only for the targets the version has. */
TEST_P(GLStateResetTest, UnbindsTargetsOfVersion)
{
   const StateResetCase &c = GetParam();
   GLState_Init();
   if (c.version != NULL) {
      using Strings = GLSlotWrap<ulvo_glGetString>;
      // Replaces the version string alone and passes other names to the driver. The wrapper has to
      // live only across Ulvo_InitContext, which runs again under the pretended version.
      Strings strings([&c](GLenum name) -> const GLubyte * {
         return name == GL_VERSION ? (const GLubyte *)c.version : Strings::Real()(name);
      });
      Ulvo_InitContext(FALSE, "");
   }
   for (GLBufferBinding &entry : glBufferBindingCache.entries) {
      // Planted in the cache without any GL bind, so the later check for 0 shows that an entry was
      // cleared even where its target gets no call.
      entry.buffer = 77;
   }
   glStateCache.vertexArray = 5;
   std::vector<GLenum> targets;
   BindBuffer bind([&targets](GLenum target, GLuint buffer) {
      EXPECT_EQ(buffer, 0u);
      targets.push_back(target);
      BindBuffer::Real()(target, buffer);
   });
   GLSlotWrap<ulvo_glBindVertexArray> bindVertexArray;
   GLState_ResetBufferBindings();

   std::vector<GLenum> expected;
   // The expected list is built in entry order, so the comparison checks the order of the calls as
   // well as the set of targets.
   for (uint32 i = 0; i < GLSTATE_NUM_BUFFER_TARGETS; i++) {
      EXPECT_EQ(glBufferBindingCache.entries[i].buffer, 0u) << i;
      if ((c.mask & (1u << i)) != 0) {
         expected.push_back(glBufferBindingCache.entries[i].target);
      }
   }
   EXPECT_EQ(targets, expected);
   EXPECT_EQ(bindVertexArray.Calls(), 1u);
   EXPECT_EQ(glStateCache.vertexArray, 0u);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Versions, GLStateResetTest, testing::ValuesIn(resetCases),
                         [](const testing::TestParamInfo<StateResetCase> &i) {
                            return std::string(i.param.name);
                         });


struct StateMapCase {
   const char *name;
   // One argument in, one value out, so that a single table can drive all the maps. Functions with
   // more parameters go through the small adapters below.
   uint32 (*map)(uint32);
   uint32 input;
   uint32 expected;
};

// The size counts faces, six to a cube: 6 is one cube and maps to the plain cube target, while 12
// is two cubes and needs the array target.
uint32 CubeArray(uint32 size) { return GlMapTextureTarget(SHIM_SURFACE_CUBE, size, FALSE); }
uint32 Tex2DMS(uint32 size) { return GlMapTextureTarget(SHIM_SURFACE_2D, size, TRUE); }
uint32 Tex2D(uint32 size) { return GlMapTextureTarget(SHIM_SURFACE_2D, size, FALSE); }
uint32 Tex1D(uint32 size) { return GlMapTextureTarget(SHIM_SURFACE_1D, size, FALSE); }
uint32 KindOf(uint32 kind) { return GlMapTextureTarget(kind, 1, FALSE); }
uint32 DualSource(uint32 f) { return GlIsDualSourceBlendFactor(f); }

// Out-of-range inputs do not share one fallback: comparison gives GL_NEVER, fill GL_POINT, logic
// op GL_COPY. CullNone yields 0xFFFFFFFF, which is no face. The two blend variants take GL
// factors, not the numbered ones; without destination alpha it counts as 1, so GL_DST_ALPHA
// becomes GL_ONE and saturate, min(As, 1 - 1), becomes GL_ZERO.
const StateMapCase mapCases[] = {
   { "CmpFirst", GlMapCmpFunc, 1, GL_NEVER },
   { "CmpLast", GlMapCmpFunc, 8, GL_ALWAYS },
   { "CmpOutOfRange", GlMapCmpFunc, 9, GL_NEVER },
   { "FillLine", GlMapFillMode, 2, GL_LINE },
   { "FillOutOfRange", GlMapFillMode, 0, GL_POINT },
   { "CullNone", GlMapCullMode, 1, 0xFFFFFFFF },
   { "CullBoth", GlMapCullMode, 4, GL_FRONT_AND_BACK },
   { "CullOutOfRange", GlMapCullMode, 5, GL_FRONT },
   { "FrontFaceOutOfRange", GlMapFrontFace, 3, GL_CW },
   { "BlendInvSrc1Alpha", GlMapBlendFactor, 17, GL_ONE_MINUS_SRC1_ALPHA },
   { "BlendInvFactorAlpha", GlMapBlendFactor, 19, GL_ONE_MINUS_CONSTANT_ALPHA },
   { "BlendOutOfRange", GlMapBlendFactor, 20, GL_ZERO },
   { "NoDstAlphaDstAlpha", GlMapBlendFactorNoDstAlpha, GL_DST_ALPHA, GL_ONE },
   { "NoDstAlphaSaturate", GlMapBlendFactorNoDstAlpha, GL_SRC_ALPHA_SATURATE, GL_ZERO },
   { "NoDstAlphaOther", GlMapBlendFactorNoDstAlpha, GL_SRC_COLOR, GL_SRC_COLOR },
   { "AlphaOnlyConstant", GlMapBlendFactorAlphaOnly, GL_ONE_MINUS_CONSTANT_COLOR,
     GL_ONE_MINUS_CONSTANT_ALPHA },
   { "AlphaOnlySaturate", GlMapBlendFactorAlphaOnly, GL_SRC_ALPHA_SATURATE, GL_ONE },
   { "AlphaOnlyOther", GlMapBlendFactorAlphaOnly, GL_ONE, GL_ONE },
   { "EquationMax", GlMapBlendEquation, 5, GL_MAX },
   { "EquationOutOfRange", GlMapBlendEquation, 0, GL_FUNC_ADD },
   { "LogicClear", GlMapLogicOp, 0, GL_CLEAR },
   { "LogicOrInverted", GlMapLogicOp, 15, GL_OR_INVERTED },
   { "LogicOutOfRange", GlMapLogicOp, 16, GL_COPY },
   { "DualSourceSrc1Color", DualSource, GL_SRC1_COLOR, 1 },
   { "DualSourceSrcColor", DualSource, GL_SRC_COLOR, 0 },
   { "AddressBorder", GlMapTexAddress, 4, GL_CLAMP_TO_BORDER },
   { "AddressMirrorOnce", GlMapTexAddress, 5, GL_MIRROR_CLAMP_TO_EDGE },
   { "AddressSix", GlMapTexAddress, 6, GL_CLAMP_TO_EDGE },
   { "AddressOutOfRange", GlMapTexAddress, 7, GL_CLAMP_TO_EDGE },
   { "StencilDecrWrap", GlMapStencilOp, 8, GL_DECR_WRAP },
   { "StencilOutOfRange", GlMapStencilOp, 9, GL_KEEP },
   { "TargetCubeArray", CubeArray, 12, GL_TEXTURE_CUBE_MAP_ARRAY },
   { "TargetCube", CubeArray, 6, GL_TEXTURE_CUBE_MAP },
   { "Target2DMSArray", Tex2DMS, 2, GL_TEXTURE_2D_MULTISAMPLE_ARRAY },
   { "Target2DMS", Tex2DMS, 1, GL_TEXTURE_2D_MULTISAMPLE },
   { "Target2DArray", Tex2D, 4, GL_TEXTURE_2D_ARRAY },
   { "Target1DArray", Tex1D, 2, GL_TEXTURE_1D_ARRAY },
   { "Target1D", Tex1D, 1, GL_TEXTURE_1D },
   { "TargetBuffer", KindOf, SHIM_SURFACE_BUFFER, GL_TEXTURE_BUFFER },
   { "TargetBufferEx", KindOf, GLSTATE_SURFACE_BUFFER_EX, GL_TEXTURE_BUFFER },
   { "TargetVolume", KindOf, SHIM_SURFACE_VOLUME, GL_TEXTURE_3D },
   { "TargetUnknownKind", KindOf, 9, GL_TEXTURE_2D },
};

class GLStateMapTest : public GLStateTest, public testing::WithParamInterface<StateMapCase> {};

/* On llvmpipe, which has clip control and the mirror-clamp extensions. */
TEST_P(GLStateMapTest, Maps)
{
   const StateMapCase &c = GetParam();
   EXPECT_EQ(c.map(c.input), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Enumerations, GLStateMapTest, testing::ValuesIn(mapCases),
                         [](const testing::TestParamInfo<StateMapCase> &i) {
                            return std::string(i.param.name);
                         });


TEST_F(GLStateTest, FrontFaceFollowsClipControl)
{
   EXPECT_EQ(GlMapFrontFace(1), (uint32)GL_CW);
   EXPECT_EQ(GlMapFrontFace(2), (uint32)GL_CCW);
   // The flag is read at each call, so clearing it in place takes effect at once and the two
   // windings swap. No new context is needed.
   ulvoExt_GL_ARB_clip_control.supported = 0;
   EXPECT_EQ(GlMapFrontFace(1), (uint32)GL_CCW);
   EXPECT_EQ(GlMapFrontFace(2), (uint32)GL_CW);
}


/* The mirror-clamp extensions are asked once per process, at the first call. */
TEST_F(GLStateTest, MirrorOnceWithoutMirrorClamp)
{
   // Ends what SetUp started, because the child process below starts its own context with
   // different settings.
   GLHost_Exit();
   // A fresh process is needed because an earlier GlMapTexAddress call, such as the
   // AddressMirrorOnce case, would already have fixed the answer. The function reports by
   // returning text, which stays empty when the checks pass.
   ExpectInFreshProcess({}, [this]() -> std::string {
      if (!StartEGL({ { "ulvo.GL_EXT_texture_mirror_clamp", "0" },
                      { "ulvo.GL_ARB_texture_mirror_clamp_to_edge", "0" } })) {
         return "context";
      }
      std::string failures;
      // The first call asks for the extensions and the second uses the remembered answer. Both
      // must give the same fallback, and together they may log the message only once.
      for (int i = 0; i < 2; i++) {
         if (GlMapTexAddress(5) != GL_MIRRORED_REPEAT) {
            failures += "mirror once is not GL_MIRRORED_REPEAT\n";
         }
      }
      // Modes 1 and 2 do not depend on the extensions. Mode 2 is GL_MIRRORED_REPEAT in its own
      // right, not through the fallback.
      if (GlMapTexAddress(2) != GL_MIRRORED_REPEAT || GlMapTexAddress(1) != GL_REPEAT) {
         failures += "other modes changed\n";
      }
      if (Count("GlMapTexAddress: GL_EXT_texture_mirror_clamp or "
                "GL_ARB_texture_mirror_clamp_to_edge is not supported. \n") != 1) {
         failures += "message not logged once\n";
      }
      return failures;
   });
}
