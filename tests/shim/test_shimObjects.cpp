/*
 * The shim's DX objects, shaders, fills and surface copies on the
 * recording host table, with ids, dimensions and surfaces from the guest
 * that name nothing.
 */

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvrRendererCaps.h"
#include "logCapture.h"
#include "shaderParseSM4.h"
#include "shaderTransKnownInt.h"
#include "shimTestUtil.h"
#include "sm4Encoder.h"

namespace {

using Calls = std::vector<std::string>;

// Starting the shim makes host calls of its own. Dropping them in SetUp lets a test compare the
// whole call list with what it did itself.
class ShimObjectTest : public ShimTest {
protected:
   void SetUp() override
   {
      ShimTest::SetUp();
      hostRecorder.calls.clear();
   }

   // The description is fixed, so the id that comes back depends only on which slots are free and
   // on what the host answers.
   uint32 Rtv(KVRSurfaceID sid)
   {
      return Shim3D_DXDefineRenderTargetView(sid, SVGA3D_X8R8G8B8, 3, 0, 1);
   }
};


// Ids are slot indexes and the lowest free slot wins: with 0 to 9 in use and 5 destroyed, the next
// define gets 5 and not 10.
TEST_F(ShimObjectTest, ADefineTakesTheFirstFreeSlotAndAFullOrFailedOneNone)
{
   KVRSurfaceID sid = Surface();
   for (uint32 i = 0; i < 10; i++) {
      ASSERT_EQ(Rtv(sid), i);
   }
   // The host's handle is saved first, because the destroy empties the slot and the expected call
   // text needs the value.
   uint64 fifth = shim3D.renderTargetViews[5];
   Shim3D_DXDestroyRenderTargetView(5);
   EXPECT_EQ(hostRecorder.calls.back(),
             "hostDestroyView(0x" + [fifth] {
                char b[20];
                snprintf(b, sizeof b, "%llx", (unsigned long long)fifth);
                return std::string(b);
             }() + ")");
   EXPECT_EQ(Rtv(sid), 5u);

   /* The host answers 0: none, and the slot stays free. */
   hostRecorder.viewAnswer = 0;
   EXPECT_EQ(Rtv(sid), SHIM_ID_NONE);
   // Slot 10 is the first free one at this point; a failed define must leave it 0 so that it can
   // be used again.
   EXPECT_EQ(shim3D.renderTargetViews[10], 0u);
   hostRecorder.viewAnswer = ~0ull;

   /* A full table creates nothing. */
   for (uint64 &slot : shim3D.renderTargetViews) {
      // Only empty slots get the marker 0x99, and the loop further down turns just that marker
      // back into 0, so the live handles survive and no invented one stays behind.
      slot = slot != 0 ? slot : 0x99;
   }
   hostRecorder.calls.clear();
   EXPECT_EQ(Rtv(sid), SHIM_ID_NONE);
   // The table has to be searched before the host is asked; otherwise a full table would leave a
   // host view that no slot refers to.
   EXPECT_TRUE(hostRecorder.calls.empty());
   for (uint64 &slot : shim3D.renderTargetViews) {
      slot = slot == 0x99 ? 0 : slot;
   }

   /* Destroys of ids that name nothing do nothing. */
   hostRecorder.calls.clear();
   // 100 is an id nobody has defined, while the large numbers try the tables of the other object
   // kinds as well. None may reach the host as a destroy of handle 0.
   Shim3D_DXDestroyRenderTargetView(2048);
   Shim3D_DXDestroyRenderTargetView(SHIM_ID_NONE);
   Shim3D_DXDestroyRenderTargetView(100);
   Shim3D_DXDestroyShaderResourceView(65536);
   Shim3D_DXDestroyDepthStencilView(1024);
   Shim3D_DXDestroyUAView(4096);
   Shim3D_DXDestroySamplerState(4096);
   Shim3D_DXDestroyBlendState(1024);
   Shim3D_DXDestroyStreamOutput(1024);
   Shim3D_DXDestroyElementLayout(1024);
   EXPECT_TRUE(hostRecorder.calls.empty());
}


// The same two 64-bit words mean different things by dimension. For a texture the first holds mip
// 2 and layer 3, and the second 4 mips and 5 layers; for a buffer they are first element 2,
// element count 3 and flags 4.
TEST_F(ShimObjectTest, ViewDescriptionsByKindAndDimension)
{
   KVRSurfaceID sid = Surface();
   const uint64 word = 0x0000000300000002ull; /* low 2, high 3 */
   const uint64 word2 = 0x0000000500000004ull;
   struct Row {
      const char *name;
      std::function<uint32()> define;
      // After the empty braces come dimension, first mip, mip count, first layer, layer count,
      // first element, element count and flags. A buffer view keeps one mip and one layer, except
      // for unordered access, where both counts are 0.
      ShimViewDesc expected; /* sid and format are the surface's */
   } rows[] = {
      { "shader resource, texture",
        [&] { return Shim3D_DXDefineShaderResourceView(sid, 2, 3, word, word2); },
        { 0, 0, 0, 0, {}, 2, 2, 4, 3, 5, 0, 0, 0, 0 } },
      { "shader resource, buffer",
        [&] { return Shim3D_DXDefineShaderResourceView(sid, 2, 1, word, word2); },
        { 0, 0, 0, 0, {}, 0, 0, 1, 0, 1, 2, 3, 4, 0 } },
      { "shader resource, raw buffer",
        [&] { return Shim3D_DXDefineShaderResourceView(sid, 2, 6, word, word2); },
        { 0, 0, 0, 0, {}, 5, 0, 1, 0, 1, 2, 3, 4, 0 } },
      { "render target, texture",
        [&] { return Shim3D_DXDefineRenderTargetView(sid, 2, 4, word, 6); },
        { 1, 0, 0, 0, {}, 3, 2, 1, 3, 6, 0, 0, 0, 0 } },
      { "render target, buffer",
        [&] { return Shim3D_DXDefineRenderTargetView(sid, 2, 1, word, 6); },
        { 1, 0, 0, 0, {}, 0, 0, 1, 0, 1, 2, 3, 0, 0 } },
      { "depth stencil",
        [&] { return Shim3D_DXDefineDepthStencilView(sid, 2, 3, 1, 2, 3, 0x3); },
        { 2, 0, 0, 0, {}, 2, 1, 1, 2, 3, 0, 0, 3, 0 } },
      { "unordered access, texture",
        [&] { return Shim3D_DXDefineUAView(sid, 2, 2, 9, 77, 88, word, 4); },
        { 3, 0, 0, 0, {}, 1, 2, 1, 3, 4, 0, 0, 0, 9 } },
      { "unordered access, buffer",
        [&] { return Shim3D_DXDefineUAView(sid, 2, 1, 9, 77, 88, word, 4); },
        { 3, 0, 0, 0, {}, 0, 0, 0, 0, 0, 2, 3, 4, 9 } },
   };

   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      // Cleared so that a define which never reaches the host cannot pass on the description of
      // the row before.
      hostRecorder.lastView = {};
      ASSERT_NE(row.define(), SHIM_ID_NONE);
      ShimViewDesc expected = row.expected;
      expected.sid = sid;
      expected.format = 2;
      // The whole record is compared, so fields that a kind does not use must be 0 too; the 77 and
      // 88 given to the unordered access views appear nowhere in it.
      EXPECT_EQ(memcmp(&hostRecorder.lastView, &expected, sizeof expected), 0)
         << hostRecorder.lastView.dimension << " " << hostRecorder.lastView.firstMip
         << " " << hostRecorder.lastView.mipCount << " "
         << hostRecorder.lastView.firstLayer << " "
         << hostRecorder.lastView.layerCount << " "
         << hostRecorder.lastView.firstElement << " "
         << hostRecorder.lastView.elementCount << " "
         << hostRecorder.lastView.flags;
   }

   /* Resource dimensions 1-6 are the host's 0-5; anything else 0. */
   const uint32 dims[][2] = { { 0, 0 }, { 1, 0 }, { 2, 1 }, { 3, 2 },
                              { 4, 3 }, { 5, 4 }, { 6, 5 }, { 7, 0 },
                              { 0xFFFFFFFF, 0 } };
   // A shader-resource view with an unknown dimension is still created, as dimension 0, whereas
   // render-target and unordered access views are refused for it in the next test.
   for (const auto &d : dims) {
      SCOPED_TRACE(d[0]);
      ASSERT_NE(Shim3D_DXDefineShaderResourceView(sid, 2, d[0], 0, 0),
                SHIM_ID_NONE);
      EXPECT_EQ(hostRecorder.lastView.dimension, d[1]);
   }
}


// A refusal must return SHIM_ID_NONE, make no host call and log one line, so seven bad defines
// give seven warnings.
TEST_F(ShimObjectTest, BadDimensionsAndSurfacesAreRefusedWithAWarning)
{
   KVRSurfaceID sid = Surface();
   // Creating the surface reaches the host as well, so the list is emptied once it exists.
   hostRecorder.calls.clear();
   LogCapture capture;
   capture.prefixFlags = 0;
   ASSERT_TRUE(capture.AttachAlone());

   // Each entry has one thing wrong: the first four a dimension their view kind does not take, the
   // last three a surface id that was never defined, sid + 1 being the nearest one.
   std::function<uint32()> refused[] = {
      [&] { return Shim3D_DXDefineRenderTargetView(sid, 2, 0, 0, 1); },
      [&] { return Shim3D_DXDefineRenderTargetView(sid, 2, 5, 0, 1); },
      [&] { return Shim3D_DXDefineUAView(sid, 2, 6, 0, 0, 0, 0, 1); },
      [&] { return Shim3D_DXDefineUAView(sid, 2, 0xFFFFFFFF, 0, 0, 0, 0, 1); },
      [&] { return Shim3D_DXDefineShaderResourceView(999999, 2, 3, 0, 0); },
      [&] { return Shim3D_DXDefineRenderTargetView(~0u, 2, 3, 0, 1); },
      [&] { return Shim3D_DXDefineDepthStencilView(sid + 1, 2, 3, 0, 0, 1, 0); },
   };
   for (size_t i = 0; i < std::size(refused); i++) {
      SCOPED_TRACE(i);
      EXPECT_EQ(refused[i](), SHIM_ID_NONE);
   }
   EXPECT_TRUE(hostRecorder.calls.empty());
   EXPECT_EQ(capture.Matching("Shim3D: Refused a command").size(),
             std::size(refused));
}


// The filter is a set of bits: bit 0 makes mip linear, bit 2 mag, bit 4 min, bit 6 turns
// anisotropy on and bit 7 comparison. 0x84 has bits 2 and 7, so mag is 2, mip and min stay 1 and
// comparison is 1.
TEST_F(ShimObjectTest, SamplerDescriptionsFromTheFilter)
{
   struct Row {
      uint32 filter;
      uint32 anisotropy;
      uint8 mip, mag, min, comparison;
      uint32 maxAnisotropy;
   } rows[] = {
      { 0x00, 16, 1, 1, 1, 0, 1 },
      { 0x15, 16, 2, 2, 2, 0, 1 },
      { 0xd5, 16, 2, 2, 2, 1, 16 },
      { 0x41, 0x1ff, 2, 1, 1, 0, 0xff },
      { 0x84, 4, 1, 2, 1, 1, 1 },
   };
   const float border[4] = { 0.25f, 0.5f, 0.75f, 1.0f };

   for (const Row &row : rows) {
      SCOPED_TRACE(row.filter);
      ASSERT_NE(Shim3D_DXDefineSamplerState(row.filter, 1, 2, 3, row.anisotropy,
                                            7, 0.5f, border, 1.0f, 9.0f),
                SHIM_ID_NONE);
      const ShimSamplerDesc &d = hostRecorder.lastSampler;
      EXPECT_EQ(d.mipFilter, row.mip);
      EXPECT_EQ(d.magFilter, row.mag);
      EXPECT_EQ(d.minFilter, row.min);
      EXPECT_EQ(d.comparison, row.comparison);
      // The guest's value counts only with bit 6 set: 0xd5 keeps 16, while 0x15 and 0x84 fall back
      // to 1. The result has to fit a byte, so 0x1ff comes out as 0xff.
      EXPECT_EQ(d.maxAnisotropy, row.maxAnisotropy);
      EXPECT_EQ(d.addressW, 3u);
      EXPECT_EQ(d.comparisonFunc, 7u);
      EXPECT_EQ(d.srgbDecode, 1);
      EXPECT_EQ(d.borderColor[2], 0.75f);
      EXPECT_EQ(d.minLOD, 1.0f);
      EXPECT_EQ(d.maxLOD, 9.0f);
      EXPECT_EQ(d.mipLODBias, 0.5f);
   }
}


// A context holds a plain pointer to the bound layout, so destroying a layout must also replace
// that pointer in a context that uses it.
TEST_F(ShimObjectTest, ElementLayoutsAndTheirDestroyWhileBound)
{
   SVGA3dInputElementDesc elements[3] = {
      { 0, 0, 2, 0, 0, 3 }, { 33, 12, 2, 0, 0, 7 }, { 4, 0, 2, 1, 1, 1 },
   };
   uint32 id = Shim3D_DXDefineElementLayout(elements, 3);
   ASSERT_EQ(id, 0u);
   // Unlike the view tables, this one stores the address of a record the shim keeps itself, not a
   // host handle.
   const ShimElementLayout *layout =
      reinterpret_cast<const ShimElementLayout *>(shim3D.elementLayouts[id]);
   EXPECT_EQ(layout->count, 3);
   // Input slots 0, 33 and 4 set bits 0, 1 and 4: slot 33 wraps to 33 % 32 = 1, which gives 1 + 2
   // + 16 = 0x13.
   EXPECT_EQ(layout->slotMask, 0x13u);
   // The largest of the registers 3, 7 and 1, wherever it stands in the list.
   EXPECT_EQ(layout->maxRegister, 7);
   EXPECT_EQ(layout->valid, 1);
   EXPECT_EQ(layout->elements[1].alignedByteOffset, 12u);

   /* A register of -1 is the largest taken as unsigned. */
   elements[0].inputRegister = -1;
   uint32 second = Shim3D_DXDefineElementLayout(elements, 1);
   EXPECT_EQ(reinterpret_cast<const ShimElementLayout *>(
                shim3D.elementLayouts[second])->maxRegister, 0xFF);
   // The array has three elements, so the count must be refused before the elements are read.
   EXPECT_EQ(Shim3D_DXDefineElementLayout(elements, 33), SHIM_ID_NONE);

   /* Bound by a draw, then destroyed: the context keeps its empty layout. */
   ShimContext *ctx = shim3D.contexts[Shim3D_DXDefineContext()];
   std::unique_ptr<DXContextState> in(new DXContextState);
   Shim3D_InitContextState(in.get());
   in->elementLayoutId = id;
   DXDirtyState dirty = {};
   // The draw takes the layout id over because this flag is set; that is what puts the pointer
   // into the context.
   dirty.flags = DX_DIRTY_ELEMENT_LAYOUT;
   Shim3D_DXDraw(ctx->id, in.get(), &dirty, 3, 0);
   ASSERT_EQ(ctx->state.elementLayout, layout);
   // Reset after the draw, so that the flags checked below can come from the destroy alone, which
   // must set none.
   Shim3D_ResetDirtyState(&ctx->dirty);
   Shim3D_DXDestroyElementLayout(id);
   // The pointer moves to the context's own empty layout, so a later draw does not follow the
   // address of a destroyed record.
   EXPECT_EQ(ctx->state.elementLayout, &ctx->emptyLayout);
   EXPECT_EQ(ctx->dirty.flags, 0u);
   EXPECT_EQ(shim3D.elementLayouts[id], 0u);

   /* An id of no layout draws with the empty one. */
   in->elementLayoutId = 1000;
   Shim3D_DXDraw(ctx->id, in.get(), &dirty, 3, 0);
   EXPECT_EQ(ctx->state.elementLayout, &ctx->emptyLayout);
}


// Blend states and stream outputs each have 1024 slots. Once both tables are full, a define must
// fail without creating a host object.
TEST_F(ShimObjectTest, FullBlendAndStreamOutputTablesCreateNothing)
{
   KVRHostBlendTarget targets[8] = {};
   const uint32 strides[4] = {};
   ASSERT_EQ(Shim3D_DXDefineBlendState(1, 0, targets, 8), 0u);
   ASSERT_EQ(Shim3D_DXDefineStreamOutput(2, nullptr, 4, strides, 0, 0), 0u);
   EXPECT_EQ(hostRecorder.Starting("hostDefineBlendState(1,0,8)").size(), 1u);

   for (uint64 *table : { shim3D.blendStates, shim3D.streamOutputs }) {
      for (uint32 i = 0; i < 1024; i++) {
         // The two objects defined above keep their handles in slot 0; just the empty slots are
         // marked, and the same marker is cleared again below.
         table[i] = table[i] != 0 ? table[i] : 0x99;
      }
   }
   hostRecorder.calls.clear();
   EXPECT_EQ(Shim3D_DXDefineBlendState(1, 0, targets, 8), SHIM_ID_NONE);
   EXPECT_EQ(Shim3D_DXDefineStreamOutput(2, nullptr, 4, strides, 0, 0),
             SHIM_ID_NONE);
   /* Counts beyond what the records hold. */
   EXPECT_EQ(Shim3D_DXDefineBlendState(1, 0, targets, 9), SHIM_ID_NONE);
   EXPECT_EQ(Shim3D_DXDefineStreamOutput(2, nullptr, 5, strides, 0, 0),
             SHIM_ID_NONE);
   EXPECT_TRUE(hostRecorder.calls.empty());
   for (uint64 *table : { shim3D.blendStates, shim3D.streamOutputs }) {
      for (uint32 i = 0; i < 1024; i++) {
         table[i] = table[i] == 0x99 ? 0 : table[i];
      }
   }

   // Both are still known by id 0, one in each table. The handles 0x1000 and 0x1001 show that the
   // recorder numbers blend states and stream outputs from one sequence.
   Shim3D_DXDestroyBlendState(0);
   Shim3D_DXDestroyStreamOutput(0);
   EXPECT_EQ(hostRecorder.calls,
             (Calls{ "hostDestroyBlendState(0x1000)",
                     "hostDestroyStreamOutput(0x1001)" }));
}


// First, state objects are defined with values that do not fit their fields and then read back
// through the apply functions; after that, calls are checked that go to the host with little more
// than an id translated.
TEST_F(ShimObjectTest, StateObjectsAndPassThroughSlots)
{
   /* The first six arguments of a depth-stencil state and the first four and
    * the sixth of a rasterizer state are taken as bytes. */
   uint32 ds = Shim3D_DXDefineDepthStencilState(0x101, 1, 4, 0x100, 0x100, 2,
                                                0x1FF, 7, 1, 2, 3, 4, 5, 6, 7, 8);
   uint32 raster = Shim3D_DXDefineRasterizerState(0x103, 2, 0x100, 1, -5, 0x201,
                                                  1, 0, 0, 0, 0, 0, 0, 0, 0,
                                                  2.0f);
   ASSERT_NE(ds, SHIM_ID_NONE);
   ASSERT_NE(raster, SHIM_ID_NONE);
   ShimRenderState rs = {};
   StateFFP_ApplyDepthStencilState(ds, 9, &rs);
   StateFFP_ApplyRasterizerState(raster, &rs);
   // 0x101 cut to a byte is 1 and 0x100 is 0, so depth is on while stencil and its front side are
   // off.
   EXPECT_EQ(rs.zEnable, 1);
   EXPECT_EQ(rs.stencilEnable, 0);
   EXPECT_EQ(rs.stencilFail, 1);    /* front off: KEEP */
   // The guest passed 4 as the front function; with the front side off it is replaced by 8.
   EXPECT_EQ(rs.stencilFunc, 8);    /* ALWAYS */
   // The back side is on, so the guest's own fail operation, 5, comes through.
   EXPECT_EQ(rs.ccwStencilFail, 5); /* back on */
   // 0x103 cut to a byte leaves 3.
   EXPECT_EQ(rs.fillMode, 3);
   EXPECT_EQ(rs.depthClipEnable, 1);
   EXPECT_EQ(rs.lineWidth, 2.0f);
   Shim3D_DXDestroyDepthStencilState(ds);
   Shim3D_DXDestroyRasterizerState(raster);
   // An apply call returns 0 for an id that no longer names a state, which is how the destroys are
   // checked here.
   EXPECT_EQ(StateFFP_ApplyDepthStencilState(ds, 9, &rs), 0u);
   EXPECT_EQ(StateFFP_ApplyRasterizerState(raster, &rs), 0u);

   uint32 uav = Shim3D_DXDefineUAView(Surface(), 2, 1, 0, 0, 0, 0, 0);
   hostRecorder.calls.clear();
   uint32 count = 0;
   uint8 out[16];
   Shim3D_DXSetStructureCount(uav, 4);
   Shim3D_DXCopyStructureCount(uav, 3, 8);
   Shim3D_DXGetStructureCount(uav, &count);
   // An id that names no view is not dropped, as it is in a destroy: the host gets the call with
   // handle 0.
   Shim3D_DXSetStructureCount(4096, 4);
   Shim3D_SetStreamOutputBufferState(3, 1, 2);
   Shim3D_GetStreamOutputBufferState(3, out);
   EXPECT_EQ(hostRecorder.calls,
             (Calls{ "hostSetStructureCount(0x1000,4)",
                     "hostCopyStructureCount(0x1000,3,8)",
                     "hostGetStructureCount(0x1000)",
                     "hostSetStructureCount(0x0,4)",
                     "hostSetStreamOutputBufferState(3)",
                     "hostGetStreamOutputBufferState(3)" }));
}


/*
 * An unknown program and the first of the known ps_4_0 list (kind 7): the
 * kind is given to the program only when the capabilities ask for it.
 */
TEST_F(ShimObjectTest, DefineShaderAsksOnlyWhatTheCapabilitiesSay)
{
   // The stream and the define number their shader kinds separately: a pixel program is 0 in its
   // own header and 1 in the define call.
   sm4::W plain = sm4::Program(0, 0x40).Words();
   const ShaderTransKnownShader &known = shaderTransKnownSM4[0];
   struct Row {
      uint8 identify, packed;
      bool known, kind;
   } rows[] = {
      { 0, 0, true, false }, { 1, 0, false, false }, { 1, 0, true, true },
      { 0, 1, true, false }, { 1, 1, true, true },
   };

   for (const Row &row : rows) {
      SCOPED_TRACE(testing::Message() << int(row.identify) << int(row.packed)
                                      << row.known);
      hostRecorder.calls.clear();
      // The capabilities are changed in the running shim, so each define has to look at them
      // afresh and not at values kept from the start.
      shim3D.caps.identifyKnownShaders = row.identify;
      shim3D.caps.packedRegisters = row.packed;

      uint32 id = row.known
         ? Shim3D_DXDefineShader(1, known.wordCount * 4, known.tokens)
         : Shim3D_DXDefineShader(1, (uint32)plain.size() * 4, plain.data());
      ASSERT_NE(id, SHIM_ID_NONE);
      // The id given to the guest is the one the host sees; shaders have no table of separate
      // handles.
      EXPECT_EQ(hostRecorder.calls,
                (Calls{ "hostDefineShader(1," + std::to_string(id) + ")" }));
      const std::vector<uint32> &words = hostRecorder.programs[id];
      ASSERT_FALSE(words.empty());
      EXPECT_EQ(words[1] & 0xF, 1u) << "a pixel program";
      std::string text = ProgramText(words);
      EXPECT_EQ(text.find("PROPERTY FS_KIND " + std::to_string(known.kind)) !=
                   std::string::npos, row.kind) << text;
      // The check above looks for the expected kind number alone. This one looks for the property
      // at all, so a shader marked with some other kind fails too.
      EXPECT_EQ(text.find("FS_KIND") != std::string::npos, row.kind) << text;
      Shim3D_DXDestroyShader(id);
   }

   /*
    * Packed registers: two halves of a geometry program's v[3][0] stay two
    * inputs; otherwise they are one input of four components.
    */
   sm4::W halves = sm4::Program(2, 0x40)
                      .I(sm4::DCL_INPUT_PRIMITIVE_TRIANGLE)
                      .I(sm4::DCL_INPUT, sm4::Dst2(sm4::INPUT, 3, 0, 0x3))
                      .I(sm4::DCL_INPUT, sm4::Dst2(sm4::INPUT, 3, 0, 0xC))
                      .Words();
   // The masks 0x3 and 0xC are the lower and upper two components of one register. Packed, each
   // declaration stays an input and the text has two; unpacked, they merge into one.
   for (uint8 packed : { 0, 1 }) {
      SCOPED_TRACE(int(packed));
      shim3D.caps.packedRegisters = packed;
      uint32 id = Shim3D_DXDefineShader(2, (uint32)halves.size() * 4, halves.data());
      ASSERT_NE(id, SHIM_ID_NONE);
      std::string text = ProgramText(hostRecorder.programs[id]);
      size_t inputs = 0;
      // Each search resumes one character past the last match, so every declaration is counted
      // once and the loop ends at npos.
      for (size_t at = text.find("DCL IN["); at != std::string::npos;
           at = text.find("DCL IN[", at + 1)) {
         inputs++;
      }
      EXPECT_EQ(inputs, packed ? 2u : 1u) << text;
      Shim3D_DXDestroyShader(id);
   }
}


// Three stages can stop a define: the parser, the translator and the allocation of an id. Each
// must end in SHIM_ID_NONE without a host call.
TEST_F(ShimObjectTest, AShaderThatFailsIsNoneAndTheShimLogsNothing)
{
   LogCapture capture;
   capture.prefixFlags = 0;
   ASSERT_TRUE(capture.AttachAlone());
   sm4::W good = sm4::Program(0, 0x40).Words();
   sm4::W bad = good;
   // Word 1 of the stream is its length in words, so 99 claims far more than the few that are
   // passed.
   bad[1] = 99; /* a length beyond the stream */

   /* Rejected by the parser: no id, no host shader, no log line. */
   EXPECT_EQ(Shim3D_DXDefineShader(1, (uint32)bad.size() * 4, bad.data()),
             SHIM_ID_NONE);
   // Three bytes are less than one word, so not even the header can be read, although the program
   // itself is good.
   EXPECT_EQ(Shim3D_DXDefineShader(1, 3, good.data()), SHIM_ID_NONE);
   EXPECT_TRUE(hostRecorder.calls.empty());
   EXPECT_TRUE(capture.lines.empty());

   /*
    * Parsed and refused by the translator (one input register with two
    * system values): no id, no host shader; only the builder says why.
    */
   sm4::W refused =
      sm4::Program(1, 0x40)
         .I(sm4::DCL_INPUT_SIV_OP, sm4::operator+(sm4::Dst(sm4::INPUT, 1, 0x3), sm4::W{ 6 }))
         .I(sm4::DCL_INPUT_SIV_OP, sm4::operator+(sm4::Dst(sm4::INPUT, 1, 0xC), sm4::W{ 2 }))
         .Words();
   SM4Program parsed = {};
   // Parsing it alone first shows that the stream is well formed, so the failure of the define
   // below must come from the translator.
   EXPECT_TRUE(ShaderParseSM4_ParseProgram(refused.data(), (uint32)refused.size() * 4, &parsed));
   ShaderParseSM4_FreeProgram(&parsed);
   EXPECT_EQ(Shim3D_DXDefineShader(1, (uint32)refused.size() * 4, refused.data()),
             SHIM_ID_NONE);
   EXPECT_TRUE(hostRecorder.calls.empty());
   ASSERT_EQ(capture.lines.size(), 1u);
   EXPECT_EQ(capture.lines[0].rfind("ZarnEmit: ", 0), 0u) << capture.lines[0];

   /* With every host shader id taken: none, and no panic. */
   shim3D.shaderIds.size = shim3D.shaderIds.maxSize;
   ASSERT_TRUE(BitVector_Resize(&shim3D.shaderIds.bits, shim3D.shaderIds.size));
   for (uint32 i = 0; i < shim3D.shaderIds.size; i++) {
      BitVector_Set(shim3D.shaderIds.bits, i);
   }
   // This program is valid, so the missing id is the one reason left for it to fail.
   EXPECT_EQ(Shim3D_DXDefineShader(1, (uint32)good.size() * 4, good.data()),
             SHIM_ID_NONE);
   EXPECT_TRUE(hostRecorder.calls.empty());
}


// Guest shaders and the shim's own come from one id pool, so a destroy has to check who owns an id
// and not just whether it is in use.
TEST_F(ShimObjectTest, DestroyShaderTakesOnlyIdsTheGuestDefined)
{
   sm4::W good = sm4::Program(0, 0x40).Words();
   const uint32 guest = Shim3D_DXDefineShader(1, (uint32)good.size() * 4, good.data());
   ASSERT_NE(guest, SHIM_ID_NONE);
   const uint32 own = ShimAllocShaderId();
   hostRecorder.calls.clear();
   /* Beyond the pool, never handed out, and the shim's own. */
   for (uint32 id : { 16384u, SHIM_ID_NONE, 16383u, own }) {
      Shim3D_DXDestroyShader(id);
   }
   EXPECT_TRUE(hostRecorder.calls.empty());
   // No host call is not enough: the id must also stay reserved, or a later define could be given
   // the number of a shader the shim still uses.
   EXPECT_TRUE(BitVector_Test(shim3D.shaderIds.bits, own));
   Shim3D_DXDestroyShader(guest);
   EXPECT_EQ(hostRecorder.calls, (Calls{ "hostDestroyShader(" + std::to_string(guest) + ")" }));
   /* Once destroyed, the id is no longer the guest's, even when handed out again. */
   hostRecorder.calls.clear();
   // The first destroy took away the guest's claim along with the shader, so a repeat finds
   // nothing to destroy.
   Shim3D_DXDestroyShader(guest);
   EXPECT_TRUE(hostRecorder.calls.empty());
   // The shim's own shader is released through the shim's own function, since the guest's destroy
   // call refuses it.
   ShimDestroyHostShader(own);
}


// The bind flags of the surface choose the route: the software fill makes no host call, and the
// host route makes a view and a blit.
TEST_F(ShimObjectTest, ColourFillsInSoftwareOrThroughTheHost)
{
   /*
    * Without BIND_RT the software fill writes the surface itself, through
    * the software renderer's storage.
    */
   KVRRendererCaps caps;
   // The software route keeps its pixels in the basic renderer, so that must run before the
   // surface is defined and until it is destroyed.
   ASSERT_TRUE(KVRBasicOpsTable.startRenderer(&caps));
   KVRSurfaceID plain = KVRRenderOps_DefineSurface(
      &KVRBasicOpsTable, 0x8, 1, 2, 0, 11, SVGA3D_X8R8G8B8, 1, 1, 0, 0,
      SurfaceExtent{ 8, 8, 1 }, 1, 0, NULL);
   // It has two mip levels, so level 1 can be filled below and level 2 is out of range.
   KVRSurfaceID target = Surface(2, 1);
   hostRecorder.calls.clear();
   SurfaceImageRef image = { plain, 0, 0 };
   // Position 2, 2 and size 3, 3 cover x and y from 2 to 4. Pixel 4, 4 is therefore filled and 5,
   // 5 is the first on the diagonal left untouched.
   SurfaceRect rect = { 2, 2, 3, 3 };
   Shim3D_BasicColorFill(&image, 0x00ABCDEF, &rect);
   EXPECT_TRUE(hostRecorder.calls.empty());
   std::vector<uint32> pixels(64);
   // A row is 8 pixels of 4 bytes, hence the pitch of 32.
   KVRRenderOps_DownloadImage(&image, pixels.data(), 32);
   EXPECT_EQ(pixels[2 * 8 + 2], 0x00ABCDEFu);
   EXPECT_EQ(pixels[4 * 8 + 4], 0x00ABCDEFu);
   EXPECT_EQ(pixels[5 * 8 + 5], 0u);
   KVRRenderOps_DestroySurface(&KVRBasicOpsTable, plain);
   KVRBasicOpsTable.stopRenderer();

   /* With it a render-target view of the image and a ROP3 blit. */
   image = { target, 0, 1 };
   Shim3D_BasicColorFill(&image, 0x1234, &rect);
   Shim3D_LogicOpsColorFill(&image, 0x1234, 3, 0xCC, &rect);
   // Two fills of the same image share one view: it is defined once and 0x1000 is used again. The
   // plain fill passes operation 1 and 65535, while the logic fill passes the caller's 3 and 0xCC,
   // which is 204.
   EXPECT_EQ(hostRecorder.calls,
             (Calls{ "hostDefineView(1," + std::to_string(target) + ")=0x1000",
                     "hostRop3Blt(0x1000,0x1234,1,65535)",
                     "hostRop3Blt(0x1000,0x1234,3,204)" }));
   EXPECT_EQ(hostRecorder.lastView.firstMip, 1u);
   EXPECT_EQ(hostRecorder.lastView.mipCount, 1u);

   /* Images that the surface does not hold, and no surface. */
   hostRecorder.calls.clear();
   KVRSurfaceID buffer = KVRRenderOps_DefineSurface(
      &table, 0x1, 2, 0, 0, 11, SVGA3D_BUFFER, 1, 1, 0, 0,
      SurfaceExtent{ 64, 1, 1 }, 1, 0, NULL);
   // Defining the buffer may reach the host, so the list is emptied again before the refused
   // fills.
   hostRecorder.calls.clear();
   /* A surface of a format the software fill does not know is refused. */
   SurfaceImageRef bad[] = { { target, 0, 2 }, { target, 1, 0 },
                             { 999999, 0, 0 }, { buffer, 0, 0 } };
   for (const SurfaceImageRef &b : bad) {
      Shim3D_BasicColorFill(&b, 0, &rect);
   }
   EXPECT_TRUE(hostRecorder.calls.empty());
}


// These operations hand their work to the host, so what is checked is the value that each argument
// turns into on the way.
TEST_F(ShimObjectTest, StretchesPresentsAndMipGeneration)
{
   KVRSurfaceID a = Surface(3), b = Surface();
   hostRecorder.calls.clear();
   SurfaceImageRef ia = { a, 0, 0 }, ib = { b, 0, 0 };
   SurfaceBox box = {};
   // Filter 1 is passed on as 1, while 0 and 2 both become 0. The present that follows is recorded
   // as 5.
   for (uint32 filter : { 0u, 1u, 2u }) {
      Shim3D_SurfaceStretchBlt(&ia, &ib, &box, &box, filter);
   }
   std::unique_ptr<DXContextState> in(new DXContextState);
   DXDirtyState dirty = {};
   Shim3D_DXPresentBlt(1, in.get(), &dirty, &ia, &ib, 13, box, box);
   EXPECT_EQ(hostRecorder.calls,
             (Calls{ "hostSurfaceCopyUnbound(0)", "hostSurfaceCopyUnbound(1)",
                     "hostSurfaceCopyUnbound(0)", "hostSurfaceCopyUnbound(5)" }));

   /* Mips: a view over every level, six layers for a cube. */
   hostRecorder.calls.clear();
   Shim3D_GenerateMipmaps(a, 2);
   EXPECT_EQ(hostRecorder.lastView.mipCount, 3u);
   EXPECT_EQ(hostRecorder.lastView.layerCount, 1u);
   // The kind is set in the recorder, which makes this surface count as a cube when the layers of
   // the view are chosen.
   hostRecorder.surfaceKinds[b] = SHIM_SURFACE_CUBE;
   Shim3D_GenerateMipmaps(b, 1);
   EXPECT_EQ(hostRecorder.lastView.layerCount, 6u);
   // An unknown surface is dropped before the host is called, so the count below stays at two.
   Shim3D_GenerateMipmaps(999999, 1);
   EXPECT_EQ(hostRecorder.Starting("hostGenerateMipmaps(").size(), 2u);
}

} // namespace
