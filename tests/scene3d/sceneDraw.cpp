/*
 * sceneDraw.cpp --
 *
 *    How the fixture draws a scene: its context, state objects, surfaces
 *    and views made through the live render operations, one draw or
 *    dispatch, the target or buffer read back against the probes, and
 *    everything destroyed again.
 */

#include "sceneDXPrograms.h"
#include "sceneTranslationFaults.h"
#include "sceneTypes.h"

namespace scene {

/*
 * The element layout of DXVertex (and register 2 from slot 1 in the
 * input format, if any), a blend state writing every channel unblended,
 * solid fill without culling, no depth test.
 */
DXObjects
SceneTest::MakeObjects(bool multisample, uint32 inputFormat)
{
   // Each row is slot, byte offset, format, two zero fields and the register. The third row is
   // filled in even when inputFormat is SVGA3D_FORMAT_INVALID; the count of 2 passed below then
   // keeps it out of the layout.
   const SVGA3dInputElementDesc elements[3] = {
      { 0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 0 },
      { 0, 16, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 1 },
      { 1, 0, inputFormat, 0, 0, 2 },
   };
   // Fields the loop does not assign stay zero from the empty braces. All eight targets get the
   // same description, so a scene may draw to any of them.
   KVRHostBlendTarget blend[8] = {};
   for (KVRHostBlendTarget &t : blend) {
      t.srcBlend = t.srcBlendAlpha = 2;
      t.destBlend = t.destBlendAlpha = 1;
      t.blendOp = t.blendOpAlpha = 1;
      t.renderTargetWriteMask = 0xF;
   }
   // The braces fill DXObjects by position: layout, blend, raster, depth. The rasterizer state
   // alone depends on multisample, so a pass over a multisampled target needs a set of its own, as
   // DrawDX makes for its samples pass.
   return { ops->dxDefineElementLayout(elements, inputFormat == SVGA3D_FORMAT_INVALID ? 2 : 3),
            ops->dxDefineBlendState(0, 0, blend, 8),
            ops->dxDefineRasterizerState(3, 1, 0, 0, 0, 1, 0, multisample, 0, 0, 0, 0, 0, 0.0f,
                                         0.0f, 1.0f),
            ops->dxDefineDepthStencilState(0, 0, 8, 0, 0, 0, 0xFF, 0xFF, 1, 1, 1, 8, 1, 1, 1, 8) };
}


// Takes the four ids of one MakeObjects call. It leaves state blocks alone, so a caller that goes
// on drawing must first bind another set, as DrawDX does before it drops its multisampled one.
void
SceneTest::DestroyObjects(const DXObjects &o)
{
   ops->dxDestroyElementLayout(o.layout);
   ops->dxDestroyBlendState(o.blend);
   ops->dxDestroyRasterizerState(o.raster);
   ops->dxDestroyDepthStencilState(o.depth);
}


/* The objects, the vertex buffer of DXVertex, target 0 and the viewport over the target. */
void
SceneTest::BindObjects(DXContextState *state, const DXObjects &o, KVRSurfaceID vb, uint32 rtv,
                       uint32 topology)
{
   // Only fields of the state block are written here; no render operation is called and no dirty
   // flag is set. A caller that rebinds between two draws has to mark the state dirty itself.
   // Vertex buffer slot 1 is left as it was, so an extra input stream survives a second call.
   state->elementLayoutId = o.layout;
   state->vertexBuffers[0] = { vb, uint32(sizeof(DXVertex)), 0, 0 };
   state->topology = topology;
   state->blendStateId = o.blend;
   const float ones[4] = { 1, 1, 1, 1 };
   memcpy(state->blendFactor, ones, sizeof ones);
   // With every bit set no sample of a multisampled target is masked off, which the sample counts
   // and the resolve rely on.
   state->sampleMask = 0xFFFFFFFF;
   state->rasterizerStateId = o.raster;
   state->depthStencilStateId = o.depth;
   // May be SHIM_ID_NONE: StreamOut binds no target when it only captures vertices.
   state->renderTargetViewIds[0] = rtv;
   // The depth range 0 to 1 passes a vertex's z through unchanged. DepthComparisons depends on
   // that when it writes known depths by way of pos[2].
   const ShimViewport viewport = { 0, 0, float(kSize), float(kSize), 0, 1 };
   memcpy(&state->viewports[0], &viewport, sizeof viewport);
}


// Optional parts of the scene are switched on by non-empty vectors, valid formats or flags, and
// each leaves its id at SHIM_ID_NONE when absent; the later binding and destroying steps test
// those ids or the same conditions. The order is: make everything, fill the state block, run the
// optional samples pass, clear, draw inside the optional query, resolve, check, destroy.
void
SceneTest::DrawDX(const DXScene &s)
{
   SCOPED_TRACE(s.name);
   uint32 cid = ops->dxDefineContext();
   ASSERT_NE(cid, SHIM_ID_NONE);
   KVRSurfaceID target = Target(s.format);
   // The readback goes through target in every case. For a multisampled scene drawn becomes a
   // separate surface, and the inequality of the two ids is what later triggers the resolve.
   KVRSurfaceID drawn = target;
   if (s.sampleCount > 1) {
      drawn = KVRRenderOps_DefineSurface(ops, KVR_BIND_RENDER_TARGET | KVR_BIND_SHADER_RESOURCE, 2,
                                         KVR_DIMENSION_2D, KVR_MISC_MULTISAMPLE,
                                         KVR_SURFACE_KIND_SHIM, s.format, 1, s.sampleCount, 0, 0,
                                         SurfaceExtent{ kSize, kSize, 1 }, 1, 0, NULL);
      // This surface was defined directly and not through one of the fixture's helpers, so it is
      // entered into the surfaces list by hand; no other statement here releases it.
      surfaces.push_back(drawn);
   }
   uint32 rtv = ops->dxDefineRenderTargetView(drawn, s.format, 3, 0, 1);
   // Sizes are in bytes, hence the factor 4 on the word count. The first argument is the stage: 0
   // pixel, 1 vertex, 2 geometry, 3 hull, 4 domain, 5 compute. The legacy defineShader used by
   // DrawFF numbers them the other way round, 0 for vertex and 1 for pixel.
   uint32 vs = ops->dxDefineShader(1, uint32(s.vs.size() * 4), s.vs.data());
   uint32 ps = ops->dxDefineShader(0, uint32(s.ps.size() * 4), s.ps.data());
   ASSERT_NE(vs, SHIM_ID_NONE);
   ASSERT_NE(ps, SHIM_ID_NONE);
   const DXObjects objects = MakeObjects(s.sampleCount > 1, s.inputFormat);
   KVRSurfaceID vb = Buffer(KVR_BIND_VERTEX_BUFFER, s.vertices.data(),
                            uint32(s.vertices.size() * sizeof(DXVertex)));
   KVRSurfaceID inputs = SHIM_ID_NONE;
   if (s.inputFormat != SVGA3D_FORMAT_INVALID) {
      inputs = Buffer(KVR_BIND_VERTEX_BUFFER, s.inputBytes.data(), uint32(s.inputBytes.size()));
   }
   uint32 textureView = SHIM_ID_NONE;
   if (s.textureFormat != SVGA3D_FORMAT_INVALID) {
      KVRSurfaceID tex = BlockTexture(s.textureFormat, s.textureWidth, s.textureHeight,
                                      s.textureBytes);
      // A scene may read the texture through a view of another format; without one the view takes
      // the texture's own.
      const uint32 viewFormat = s.textureViewFormat != SVGA3D_FORMAT_INVALID ? s.textureViewFormat
                                                                             : s.textureFormat;
      // The last argument packs two counts: the low half is the number of mip levels, the high
      // half stays 1. The shift binds tighter than the or, so the value is 0x100000001.
      textureView = ops->dxDefineShaderResourceView(tex, viewFormat, 3, 0, 1ull | 1ull << 32);
      ASSERT_NE(textureView, SHIM_ID_NONE);
   }
   uint32 samplesView = SHIM_ID_NONE, samplesTarget = SHIM_ID_NONE, samplesPS = SHIM_ID_NONE;
   // The scene's program reads a four-sample texture that samplesPS fills first. The integer
   // format keeps the values that program writes free of any normalising or rounding, so single
   // samples can be told apart exactly.
   if (!s.samplesPS.empty()) {
      constexpr uint32 kFormat = SVGA3D_R32G32B32A32_UINT;
      KVRSurfaceID tex = KVRRenderOps_DefineSurface(
         ops, KVR_BIND_RENDER_TARGET | KVR_BIND_SHADER_RESOURCE, 2, KVR_DIMENSION_2D,
         KVR_MISC_MULTISAMPLE, KVR_SURFACE_KIND_SHIM, kFormat, 1, 4, 0, 0,
         SurfaceExtent{ kSize, kSize, 1 }, 1, 0, NULL);
      surfaces.push_back(tex);
      samplesTarget = ops->dxDefineRenderTargetView(tex, kFormat, 3, 0, 1);
      samplesView = ops->dxDefineShaderResourceView(tex, kFormat, 3, 0, 1ull | 1ull << 32);
      samplesPS = ops->dxDefineShader(0, uint32(s.samplesPS.size() * 4), s.samplesPS.data());
      ASSERT_NE(samplesTarget, SHIM_ID_NONE);
      ASSERT_NE(samplesView, SHIM_ID_NONE);
      ASSERT_NE(samplesPS, SHIM_ID_NONE);
   }
   // One pair of ids serves both the coordinate and the mip texture, and both go to slot 0 of the
   // pixel stage, so a scene picks one of the two.
   uint32 srv = SHIM_ID_NONE, sampler = SHIM_ID_NONE;
   if (s.coordTexture) {
      /* The coordinate texture in RGBA byte order, point sampled and clamped. */
      std::vector<uint32> texels;
      for (uint32 j = 0; j < kCoordSize; j++) {
         for (uint32 i = 0; i < kCoordSize; i++) {
            // Red encodes the column, green the row, alpha the row backwards. Column 3, row 2
            // gives red 56, green 40, blue 128, alpha 215, the word 0xD7802838. Each part fits its
            // byte only while kCoordSize is at most 16: index 15 gives 248 and alpha 7, index 16
            // would carry 264 into the neighbouring channel.
            texels.push_back((247 - 16 * j) << 24 | 0x80u << 16 | (16 * j + 8) << 8 | (16 * i + 8));
         }
      }
      KVRSurfaceID tex = Texture(KVR_BIND_SHADER_RESOURCE, SVGA3D_R8G8B8A8_UNORM, kCoordSize,
                                 kCoordSize, texels);
      srv = ops->dxDefineShaderResourceView(tex, SVGA3D_R8G8B8A8_UNORM, 3, 0, 1ull | 1ull << 32);
      const float border[4] = {};
      sampler = ops->dxDefineSamplerState(0, 3, 3, 3, 1, 0, 0.0f, border, 0.0f, 16.0f);
      ASSERT_NE(srv, SHIM_ID_NONE);
      ASSERT_NE(sampler, SHIM_ID_NONE);
   }
   if (s.mipTexture) {
      KVRSurfaceID tex = KVRRenderOps_DefineSurface(
         ops, KVR_BIND_SHADER_RESOURCE, 2, KVR_DIMENSION_2D, 0, KVR_SURFACE_KIND_SHIM,
         SVGA3D_R8G8B8A8_UNORM, kMipLevels, 1, 0, 0, SurfaceExtent{ kMipWidth, kMipHeight, 1 }, 1,
         0, NULL);
      surfaces.push_back(tex);
      for (uint32 level = 0; level < kMipLevels; level++) {
         // The maximum keeps a side from vanishing: a side of 4 shifted by level 3 would be 0 and
         // is raised to 1.
         const uint32 w = std::max(kMipWidth >> level, 1u), h = std::max(kMipHeight >> level, 1u);
         // Each level has one flat grey, 32, 96, 160, 224, so a probe's colour tells which level
         // was sampled. Level 4 would need 288, more than a byte, which limits kMipLevels to 4.
         const uint32 grey = 64 * level + 32;
         std::vector<uint32> texels(w * h, 0xFFu << 24 | grey << 16 | grey << 8 | grey);
         // The two sizes after the extent are bytes per row and bytes per image, at four bytes a
         // texel. The image points into texels, which lives until the end of this iteration.
         SDrawImage image = { SVGA3D_R8G8B8A8_UNORM, w, h, 1, w * 4, w * h * 4,
                              reinterpret_cast<uint8 *>(texels.data()) };
         const SurfaceImageRef ref = { tex, 0, level };
         const SurfaceCopyBox box = { 0, 0, 0, w, h, 1, 0, 0, 0 };
         ops->surfaceUpload(&image, &ref, 0, &box);
      }
      // Here the low half of the packed argument is the full level count; with 1, as in the other
      // views, only the first level would be visible to the sampler.
      srv = ops->dxDefineShaderResourceView(tex, SVGA3D_R8G8B8A8_UNORM, 3, 0,
                                            uint64(kMipLevels) | 1ull << 32);
      const float border[4] = {};
      sampler = ops->dxDefineSamplerState(0, 3, 3, 3, 1, 0, 0.0f, border, 0.0f, 16.0f);
      ASSERT_NE(srv, SHIM_ID_NONE);
      ASSERT_NE(sampler, SHIM_ID_NONE);
   }

   std::unique_ptr<DXContextState> state(new DXContextState);
   Shim3D_InitContextState(state.get());
   DXDirtyState dirty = {};
   // The bindings below are written straight into the state block with no flag per field, so
   // everything is marked dirty up front for the first operation to pick up.
   Shim3D_MarkAllDirtyCompact(&dirty);
   state->stages[SHIM_STAGE_VS].shaderId = vs;
   state->stages[SHIM_STAGE_PS].shaderId = ps;
   uint32 gs = SHIM_ID_NONE;
   if (!s.gs.empty()) {
      gs = ops->dxDefineShader(2, uint32(s.gs.size() * 4), s.gs.data());
      ASSERT_NE(gs, SHIM_ID_NONE);
      state->stages[SHIM_STAGE_GS].shaderId = gs;
   }
   uint32 hs = SHIM_ID_NONE, ds = SHIM_ID_NONE;
   // Hull and domain programs come as a pair: s.hs alone decides, and s.ds must then hold a
   // program too, or the assertion on its id has nothing valid to check.
   if (!s.hs.empty()) {
      hs = ops->dxDefineShader(3, uint32(s.hs.size() * 4), s.hs.data());
      ds = ops->dxDefineShader(4, uint32(s.ds.size() * 4), s.ds.data());
      ASSERT_NE(hs, SHIM_ID_NONE);
      ASSERT_NE(ds, SHIM_ID_NONE);
      // The indices 3 and 4 are the same stage numbers that were passed to dxDefineShader for the
      // two programs.
      state->stages[3].shaderId = hs;
      state->stages[4].shaderId = ds;
   }
   if (!s.constants.empty()) {
      KVRSurfaceID cb = Buffer(KVR_BIND_CONSTANT_BUFFER, s.constants.data(),
                               uint32(s.constants.size() * sizeof(float)));
      // Surface, byte offset and byte size of the range that the pixel program sees at constant
      // buffer slot 0.
      state->stages[SHIM_STAGE_PS].constantBuffers[0] = {
         cb, 0, uint32(s.constants.size() * sizeof(float)) };
   }
   if (s.coordTexture || s.mipTexture) {
      state->stages[SHIM_STAGE_PS].shaderResourceViewIds[0] = srv;
      state->stages[SHIM_STAGE_PS].samplerIds[0] = sampler;
   }
   BindObjects(state.get(), objects, vb, rtv, s.topology);
   if (inputs != SHIM_ID_NONE) {
      state->vertexBuffers[1] = { inputs, s.inputStride, 0, 0 };
   }
   // Comes after the coordinate texture's binding on purpose of order: in a scene with both, the
   // block texture's view replaces srv in slot 0 while sampler 0 stays bound.
   if (textureView != SHIM_ID_NONE) {
      state->stages[SHIM_STAGE_PS].shaderResourceViewIds[0] = textureView;
   }

   const float clear[4] = { 0, 0, 0, 0 };
   if (samplesPS != SHIM_ID_NONE) {
      /* The samples' texture first, multisampled, then read by the scene's program. */
      const DXObjects multisampled = MakeObjects(true);
      // First pass: the same vertices drawn by samplesPS into the four-sample texture, using the
      // rasterizer state made for multisampling. Only target, state objects and pixel program
      // change; the other bindings stay as set above.
      BindObjects(state.get(), multisampled, vb, samplesTarget, s.topology);
      state->stages[SHIM_STAGE_PS].shaderId = samplesPS;
      ops->dxClearRenderTargetView(cid, state.get(), &dirty, samplesTarget, clear);
      ops->dxDraw(cid, state.get(), &dirty, uint32(s.vertices.size()), 0);
      // The target is switched back before samplesView is bound, since a surface cannot be written
      // as a target and read as a resource in the same draw.
      BindObjects(state.get(), objects, vb, rtv, s.topology);
      state->stages[SHIM_STAGE_PS].shaderId = ps;
      state->stages[SHIM_STAGE_PS].shaderResourceViewIds[0] = samplesView;
      // The dirty state has already been handed to the first pass's clear and draw, so the rebound
      // program, view and objects must be flagged again for the scene's own draw.
      Shim3D_MarkAllDirtyCompact(&dirty);
      DestroyObjects(multisampled);
   }
   ops->dxClearRenderTargetView(cid, state.get(), &dirty, rtv, clear);
   uint32 query = SHIM_ID_NONE;
   // A negative s.samples means that no sample count is checked. When s.statistics is set it
   // decides the query's type and how the result is read, and s.samples is ignored.
   if (s.samples >= 0 || s.statistics) {
      query = ops->dxDefineQuery(cid, s.statistics ? 3 : 0, 0);
      ASSERT_NE(query, SHIM_ID_NONE);
      // The query begins after the clear and ends right after the draw, so it covers that single
      // draw and not the samples pass.
      ops->dxQueryBegin(query);
   }
   ops->dxDraw(cid, state.get(), &dirty, uint32(s.vertices.size()), 0);
   if (query != SHIM_ID_NONE && s.statistics) {
      ops->dxQueryEnd(query);
      /*
       * Of a strip of n vertices over the whole target: n vertices, n - 2
       * triangles through the clipper, no geometry, hull, domain or compute
       * work; the vertex and pixel counts may include reuse or helpers and
       * are not checked.
       */
      uint64 counts[11];
      // Several expected counters are 0. Filling the array with ones bits makes a counter that was
      // never written fail instead of passing as zero.
      memset(counts, 0xFF, sizeof counts);
      ops->dxGetQueryResult(query, counts);
      const uint64 n = s.vertices.size();
      const char *names[11] = { "input vertices", "input primitives", "vertex invocations",
                                "geometry invocations", "geometry primitives",
                                "clipper invocations", "clipper primitives", "pixel invocations",
                                "hull invocations", "domain invocations", "compute invocations" };
      // Parallel to names by index, with -1 for a counter that is not compared. A strip of 4
      // vertices expects 4 input vertices and 2 for the primitive and clipper counters. The zeros
      // hold only for a scene without geometry, hull and domain programs.
      const int64 expected[11] = { int64(n), int64(n - 2), -1, 0, 0, int64(n - 2), int64(n - 2), -1,
                                   0, 0, 0 };
      for (uint32 i = 0; i < 11; i++) {
         if (expected[i] >= 0) {
            EXPECT_EQ(counts[i], uint64(expected[i])) << names[i];
         }
      }
      ops->dxDestroyQuery(query);
   } else if (query != SHIM_ID_NONE) {
      ops->dxQueryEnd(query);
      // Starts at all ones, so a result that was never stored cannot match a scene that expects 0
      // samples.
      uint32 count = ~0u;
      ops->dxGetQueryResult(query, &count);
      EXPECT_EQ(count, uint32(s.samples));
      ops->dxDestroyQuery(query);
   }
   // True only for a multisampled scene. The samples are averaged down into the single-sampled
   // target here, before any of the checks below read it.
   if (drawn != target) {
      const SurfaceImageRef from = { drawn, 0, 0 }, to = { target, 0, 0 };
      ops->dxResolveCopy(cid, state.get(), &dirty, &from, &to, s.format);
   }
   // Exactly one kind of check runs, in this order of preference: the inspect callback, expected
   // values, then colour probes when no raw texel is given, else the raw texel. The callback is
   // handed 16 bytes per texel, so its scenes need a format of that size.
   if (s.inspect) {
      s.inspect(ReadRaw(target, s.format, 16));
   } else if (!s.values.empty()) {
      CheckValues(target, s.format, s.values, s.valueTolerance);
   } else if (s.texel.empty()) {
      Check(ReadBack(target), s.probes);
   } else {
      const uint32 n = uint32(s.texel.size());
      const std::vector<uint8> bytes = ReadRaw(target, s.format, n);
      // The scene is expected to fill the target evenly, so three texels stand for all: the first,
      // the one at column 9 of row 7, and the last. With kSize 16 these are indices 0, 121 and
      // 255, each n bytes wide in the packed readback.
      for (uint32 p : { 0u, 7u * kSize + 9u, kSize * kSize - 1 }) {
         EXPECT_EQ(std::vector<uint8>(bytes.begin() + p * n, bytes.begin() + (p + 1) * n), s.texel)
            << "texel " << p;
      }
   }

   // The context goes first, then the programs, state objects and views its state block named, and
   // the surfaces last, after the views over them.
   ops->dxDestroyContext(cid);
   ops->dxDestroyShader(vs);
   ops->dxDestroyShader(ps);
   for (uint32 id : { gs, hs, ds }) {
      if (id != SHIM_ID_NONE) {
         ops->dxDestroyShader(id);
      }
   }
   DestroyObjects(objects);
   ops->dxDestroyRenderTargetView(rtv);
   if (s.coordTexture || s.mipTexture) {
      ops->dxDestroyShaderResourceView(srv);
      ops->dxDestroySamplerState(sampler);
   }
   // The program's id stands for all three objects of the samples pass, which are made together or
   // not at all.
   if (samplesPS != SHIM_ID_NONE) {
      ops->dxDestroyShader(samplesPS);
      ops->dxDestroyShaderResourceView(samplesView);
      ops->dxDestroyRenderTargetView(samplesTarget);
   }
   if (textureView != SHIM_ID_NONE) {
      ops->dxDestroyShaderResourceView(textureView);
   }
   DestroySurfaces();
}


/*
 * The shim's caps as the renderer started it, put back however a scene
 * ends (an assertion returns early), with its wide lines restarted on
 * them when the scene had restarted them on lowered limits.
 */
struct ShimCapsRestore {
   // Copied when the object is constructed, so it must be declared before the first change to
   // shim3D.caps.
   const ShaderTransOptions saved = shim3D.caps;
   // Set by the scene before it stops the wide lines, so that an assertion failing anywhere after
   // that still leads to a restart on the saved limits.
   bool wideLinesRestarted = false;

   ~ShimCapsRestore()
   {
      // The order matters: stop what runs on the lowered limits, put the caps back, and only then
      // start again, so that the start sees the original limits.
      if (wideLinesRestarted) {
         ShimWideLinesStop();
      }
      shim3D.caps = saved;
      if (wideLinesRestarted) {
         ShimWideLinesStart();
      }
   }
};


// The fixed-function counterpart of DrawDX: state goes into a legacy state block, vertex
// attributes are described by declarations passed with the draw, and programs are optional. The
// scene's states callback runs after the defaults and can override them. Changes to the global
// caps are undone by ShimCapsRestore when the function is left by any path.
void
SceneTest::DrawFF(const FFScene &s)
{
   SCOPED_TRACE(s.name);
   uint32 cid = ops->defineContext();
   ASSERT_NE(cid, SHIM_ID_NONE);
   // Float probes force a float target whatever s.targetFormat says, because the comparison at the
   // end reads the target as floats.
   KVRSurfaceID target = Target(s.floatProbes.empty() ? s.targetFormat
                                                      : uint32(SVGA3D_R32G32B32A32_FLOAT));
   KVRSurfaceID vb = Buffer(KVR_BIND_VERTEX_BUFFER, s.vertices.data(),
                            uint32(s.vertices.size() * sizeof(FFVertex)));
   std::unique_ptr<LegacyContextState> l(new LegacyContextState);
   Shim3D_InitLegacyContextState(l.get());
   l->viewport = { 0, 0, int32(kSize), int32(kSize) };
   l->minZ = 0;
   l->maxZ = 1;
   // Slot 2 takes the first colour target and the further ones follow from slot 3; slot 0 takes
   // the depth and stencil surface.
   l->renderTargets[2] = { target, 0, 0 };
   std::vector<KVRSurfaceID> more;
   for (uint32 i = 0; i < s.moreTargets.size(); i++) {
      /* The clear colour's A8R8G8B8 word as the bytes R, G, B, A. */
      const uint32 c = s.clearColour;
      // Red and blue trade places while green and alpha stay. 0xFF204060 becomes 0xFF604020, which
      // lies in little-endian memory as 20 40 60 FF, the order of R8G8B8A8. The targets start out
      // filled with it, so pixels no primitive touches show the clear colour from the beginning.
      const uint32 rgba = (c >> 16 & 0xFF) | (c & 0xFF00) | (c & 0xFF) << 16 | (c & 0xFF000000);
      more.push_back(Texture(KVR_BIND_RENDER_TARGET | KVR_BIND_SHADER_RESOURCE,
                             SVGA3D_R8G8B8A8_UNORM, kSize, kSize,
                             std::vector<uint32>(kSize * kSize, rgba)));
      l->renderTargets[3 + i] = { more.back(), 0, 0 };
   }
   KVRSurfaceID depth = SHIM_ID_NONE;
   // Either clear value is enough to create the one surface that holds both depth and stencil. A
   // scene with stencil probes must set one of them, as the probes read this surface.
   if (s.depthClear >= 0 || s.stencilClear >= 0) {
      depth = Surface(KVR_BIND_DEPTH_STENCIL, KVR_DIMENSION_2D, SVGA3D_Z_D24S8,
                      SurfaceExtent{ kSize, kSize, 1 });
      l->renderTargets[0] = { depth, 0, 0 };
   }
   // Defaults for a flat scene, set before s.states is called so that a scene can turn depth test,
   // lighting or culling on again.
   l->renderStates[SVGA3D_RS_ZENABLE] = 0;
   l->renderStates[SVGA3D_RS_LIGHTINGENABLE] = 0;
   l->renderStates[SVGA3D_RS_CULLMODE] = SVGA3D_FACE_NONE;
   if (s.coordTexture || s.textureFormat != SVGA3D_FORMAT_INVALID) {
      uint32 *stage = l->textureStages[0];
      // A block texture takes precedence over the coordinate texture when a scene asks for both.
      stage[SVGA3D_TS_BIND_TEXTURE] =
         s.textureFormat != SVGA3D_FORMAT_INVALID
            ? BlockTexture(s.textureFormat, s.textureWidth, s.textureHeight, s.textureBytes)
            : Texture(KVR_BIND_SHADER_RESOURCE, SVGA3D_A8R8G8B8, kCoordSize, kCoordSize,
                      CoordTexels());
      // Selecting the texture argument for colour and alpha passes the texel through unmodulated,
      // so the probes see texture values and not a product with the vertex colour.
      stage[SVGA3D_TS_COLOROP] = SVGA3D_TC_SELECTARG1;
      stage[SVGA3D_TS_COLORARG1] = SVGA3D_TA_TEXTURE;
      stage[SVGA3D_TS_ALPHAOP] = SVGA3D_TC_SELECTARG1;
      stage[SVGA3D_TS_ALPHAARG1] = SVGA3D_TA_TEXTURE;
      stage[SVGA3D_TS_MAGFILTER] = 1;
      stage[SVGA3D_TS_MINFILTER] = 1;
   }
   for (uint32 i = 0; i < s.stageTexels.size(); i++) {
      // Entry 0 goes to stage 1, since stage 0 belongs to the texture above. Only texture and
      // filters are set; how these stages combine is left to the initial state or to s.states.
      uint32 *stage = l->textureStages[i + 1];
      stage[SVGA3D_TS_BIND_TEXTURE] = Texture(KVR_BIND_SHADER_RESOURCE, SVGA3D_A8R8G8B8,
                                              kCoordSize, kCoordSize, s.stageTexels[i]);
      stage[SVGA3D_TS_MAGFILTER] = 1;
      stage[SVGA3D_TS_MINFILTER] = 1;
   }
   s.states(*l);
   // Declared ahead of both places that change the caps, the line widths just below and the point
   // caps further down, so its copy holds the untouched values.
   ShimCapsRestore restore;
   if (s.shimWideLines) {
      restore.wideLinesRestarted = true;
      ShimWideLinesStop();
      // The limits are lowered between stop and start because the restart has to see them. With a
      // host maximum of 1, any wider line must be drawn by the shim's own geometry programs.
      shim3D.caps.maxAliasedLineWidth = shim3D.caps.maxSmoothLineWidth = 1.0f;
      ShimWideLinesStart();
      // Without this a scene could pass on lines the host widened itself and prove nothing about
      // the shim's path.
      ASSERT_TRUE(shim3D.wideLines.enabled);
   }
   /* Guest programs under ids of their own, so that no cached program of another scene serves. */
   static uint32 nextShader = 1000;
   // Two ids are used up per scene even when it has no programs: 1000 and 1001, then 1002 and
   // 1003. The counter is static, so ids are not reused within the process.
   const uint32 vsId = nextShader++, psId = nextShader++;
   if (!s.vs.empty()) {
      // The state block refers to the code by pointer into s.vs, so the scene's vector must stay
      // unchanged until the draw is done. The program is both described here and defined under the
      // same id.
      l->vertexShader = { vsId, uint32(s.vs.size() * 4), s.vs.data() };
      ops->defineShader(cid, vsId, 0, uint32(s.vs.size() * 4), s.vs.data());
   }
   if (!s.ps.empty()) {
      l->pixelShader = { psId, uint32(s.ps.size() * 4), s.ps.data() };
      ops->defineShader(cid, psId, 1, uint32(s.ps.size() * 4), s.ps.data());
   }
   LegacyDirtyState dirty = {};
   Shim3D_MarkLegacyDirtyAll(&dirty);

   /* The geometry program draws the points of a host that has none of its own. */
   if (s.expand) {
      // Set before the clear and the draw, the first operations given the state block; the
      // destructor of restore brings both caps back.
      shim3D.caps.hostPointSprites = 0;
      shim3D.caps.hostPointFill = 0;
   }
   // Bit 1 clears colour, 2 depth, 4 stencil. Depth alone beside colour gives 3, both give 7. A
   // negative clear value leaves its bit out, and the fallback values passed below, stencil 0 and
   // depth 1, then have no effect.
   const uint32 clearFlags = 1 | (s.depthClear >= 0 ? 2 : 0) | (s.stencilClear >= 0 ? 4 : 0);
   ops->clear(cid, l.get(), &dirty, clearFlags, s.clearColour,
              s.stencilClear >= 0 ? uint32(s.stencilClear) : 0, 0, nullptr,
              s.depthClear >= 0 ? s.depthClear : 1.0f);
   // Room for the six attributes of FFVertex and the one extra input, which is the most that the
   // code below can add.
   SVGA3dVertexDecl decls[7] = {};
   // Three tables read by the same index. The offsets are literal byte positions in FFVertex, so a
   // change to that struct has to be repeated here: the third attribute spans 24 to 40, the point
   // size 40 to 44, the texture coordinates 44 to 52.
   const uint32 types[6] = { 2, 2, 3, 0, 1, 3 },
                usages[6] = { 0, 3, 10, SVGA3D_DECLUSAGE_PSIZE, SVGA3D_DECLUSAGE_TEXCOORD, 10 },
                offsets[6] = { 0, 12, 24, 40, 44, 52 };
   uint32 declCount = 0;
   for (uint32 i = 0; i < 6; i++) {
      // Attributes 0 to 2 are always declared, the rest only on request. declCount advances for
      // declared ones only, so decls stays packed without gaps while the stride remains that of
      // the whole struct.
      if ((i == 3 && !s.vertexSize) || (i == 4 && !s.texCoords) || (i == 5 && !s.specular)) {
         continue;
      }
      // Attributes 2 and 5 share usage 10; usage index 1 is what sets the specular colour apart
      // from the first one.
      decls[declCount].identity = { types[i], 0, usages[i], i == 5 ? 1u : 0u };
      decls[declCount].array = { vb, offsets[i], int32(sizeof(FFVertex)) };
      // The hint names the last vertex, so the scene needs at least one: with none the subtraction
      // would wrap.
      decls[declCount].rangeHint = { 0, uint32(s.vertices.size() - 1) };
      declCount++;
   }
   if (s.inputType >= 0) {
      KVRSurfaceID inputs = Buffer(KVR_BIND_VERTEX_BUFFER, s.inputBytes.data(),
                                   uint32(s.inputBytes.size()));
      // Usage index 1 keeps this input apart from the optional texture coordinates of FFVertex,
      // which are declared with index 0. It comes from a buffer with a stride of its own.
      decls[declCount].identity = { uint32(s.inputType), 0, SVGA3D_DECLUSAGE_TEXCOORD, 1 };
      decls[declCount].array = { inputs, 0, int32(s.inputStride) };
      decls[declCount].rangeHint = { 0, uint32(s.vertices.size() - 1) };
      declCount++;
   }
   SVGA3dPrimitiveRange range = {};
   range.primType = s.primType;
   range.primitiveCount = s.primCount;
   // No index surface, so the vertices are taken in the order they are stored.
   range.indexArray = { SHIM_ID_NONE, 0, 0 };
   ops->drawPrimitives(cid, l.get(), &dirty, declCount, decls, 0, nullptr, 1, &range);
   if (s.shimWideLines) {
      /* The variant of the line's mode was built; the scene's programs go with the restart. */
      ShimWideLines &wl = shim3D.wideLines;
      const bool edges = s.primType != SVGA3D_PRIMITIVE_LINELIST &&
                         s.primType != SVGA3D_PRIMITIVE_LINESTRIP;
      // One is added for antialiased lines and two for lines that are the edges of other
      // primitives. An aliased line list is variant 0, an antialiased wireframe triangle 3.
      const uint32 variant =
         (l->renderStates[SVGA3D_RS_ANTIALIASEDLINEENABLE] != 0 ? 1 : 0) + (edges ? 2 : 0);
      bool built = false;
      // The loop does not stop at the first hit, because every record still has to be forgotten. A
      // record's program id is read before the call that forgets it.
      for (uint32 id = 0; id < wl.capacity; id++) {
         if (wl.records[id] != nullptr) {
            built = built || wl.records[id]->geometryProgramIds[variant] >= 0;
            ShimWideLinesForget(id);
         }
      }
      EXPECT_TRUE(built) << "no wide-line geometry program of variant " << variant;
   }
   if (s.floatProbes.empty()) {
      Check(ReadBack(target), s.probes);
   } else {
      CheckFloats(target, s.floatProbes);
   }
   for (uint32 i = 0; i < more.size(); i++) {
      SCOPED_TRACE("colour target " + std::to_string(i + 1));
      Check(ReadBack(more[i]), s.moreTargets[i]);
   }
   if (!s.stencilProbes.empty()) {
      /* Z_D24S8 keeps the stencil in the low byte of each texel. */
      const std::vector<uint8> bytes = ReadRaw(depth, SVGA3D_Z_D24S8, 4);
      // Texels are four bytes in rows of kSize, so with kSize 16 the probe at (3, 2) reads byte 4
      // * (2 * 16 + 3) = 140. The other three bytes hold the depth and are not compared.
      for (const auto &[x, y, value] : s.stencilProbes) {
         EXPECT_EQ(bytes[4 * (y * kSize + x)], value) << "stencil at (" << x << ", " << y << ")";
      }
   }

   // Legacy programs belong to a context and are destroyed with its id, so this has to come before
   // destroyContext; the DX programs in DrawDX take no context and go after it.
   if (!s.vs.empty()) {
      ops->destroyShader(cid, vsId, 0);
   }
   if (!s.ps.empty()) {
      ops->destroyShader(cid, psId, 1);
   }
   ops->destroyContext(cid);
   DestroySurfaces();
}


/*
 * A compute program dispatched over the groups with resource views t0, ...
 * and unordered views u0, ... of a fresh state block; the program's id
 * for the caller to destroy after the context, none if it was refused.
 */
uint32
SceneTest::RunCompute(uint32 cid, const std::vector<uint32> &code, const std::vector<uint32> &srvs,
                      const std::vector<uint32> &uavs, std::array<uint32, 3> groups)
{
   const uint32 cs = ops->dxDefineShader(5, uint32(code.size() * 4), code.data());
   // ASSERT macros return without a value and cannot be used in a function that returns one, so
   // the failure is recorded by hand and the caller's own assertion on the returned id ends the
   // test.
   if (cs == SHIM_ID_NONE) {
      ADD_FAILURE() << "the compute program is refused";
      return cs;
   }
   std::unique_ptr<DXContextState> state(new DXContextState);
   Shim3D_InitContextState(state.get());
   DXDirtyState dirty = {};
   Shim3D_MarkAllDirtyCompact(&dirty);
   state->stages[5].shaderId = cs;
   // An id's position in the vector is its register, so callers must list the views in register
   // order. The views stay the caller's to destroy.
   for (uint32 i = 0; i < srvs.size(); i++) {
      state->stages[5].shaderResourceViewIds[i] = srvs[i];
   }
   for (uint32 i = 0; i < uavs.size(); i++) {
      // Unordered views of the compute stage are kept in an array of their own in the state block,
      // not in the stage's entry like the resource views.
      state->csUAViewIds[i] = uavs[i];
   }
   // The state block ends with this function, and the results are found in the buffers behind the
   // unordered views, which the caller reads.
   ops->dxDispatch(cid, state.get(), &dirty, groups[0], groups[1], groups[2]);
   return cs;
}


/*
 * Predication on an occlusion predicate over a draw of the left half,
 * which passes samples (the predicate is true): a draw over the whole
 * target predicated on value 1 is skipped (the result equals the value),
 * one predicated on value 0 runs.
 */
void
SceneTest::Predication()
{
   // Everything is built anew for each value, so the second round starts without the first one's
   // predicate, pixels or dirty flags.
   for (uint32 value : { 1u, 0u }) {
      SCOPED_TRACE(value ? "PredicatedOnTrueIsSkipped" : "PredicatedOnFalseRuns");
      uint32 cid = ops->dxDefineContext();
      ASSERT_NE(cid, SHIM_ID_NONE);
      KVRSurfaceID target = Target();
      uint32 rtv = ops->dxDefineRenderTargetView(target, SVGA3D_R8G8B8A8_UNORM, 3, 0, 1);
      const std::vector<uint32> vsCode = dx::PassVS(), psCode = dx::ColourPS();
      uint32 vs = ops->dxDefineShader(1, uint32(vsCode.size() * 4), vsCode.data());
      uint32 ps = ops->dxDefineShader(0, uint32(psCode.size() * 4), psCode.data());
      const DXObjects objects = MakeObjects(false);
      /* The left half in red, then the whole target in blue. */
      std::vector<DXVertex> v = Quad([](float, float) { return std::array<float, 4>{ 1, 0, 0, 1 }; });
      // Moves the right edge to device x 0, the middle of the target, so the first strip covers
      // columns 0 to 7 of 16.
      for (DXVertex &q : v) {
         q.pos[0] = q.pos[0] > 0 ? 0.0f : q.pos[0];
      }
      std::vector<DXVertex> all = Quad([](float, float) { return std::array<float, 4>{ 0, 0, 1, 1 }; });
      // Both strips share one buffer: the red one is vertices 0 to 3, the blue one 4 to 7, which
      // the two draws select by their start vertex.
      v.insert(v.end(), all.begin(), all.end());
      KVRSurfaceID vb = Buffer(KVR_BIND_VERTEX_BUFFER, v.data(), uint32(v.size() * sizeof(DXVertex)));
      std::unique_ptr<DXContextState> state(new DXContextState);
      Shim3D_InitContextState(state.get());
      DXDirtyState dirty = {};
      Shim3D_MarkAllDirtyCompact(&dirty);
      state->stages[SHIM_STAGE_VS].shaderId = vs;
      state->stages[SHIM_STAGE_PS].shaderId = ps;
      BindObjects(state.get(), objects, vb, rtv, SVGA3D_PRIMITIVE_TRIANGLESTRIP);
      const float clear[4] = { 0, 0, 0, 0 };
      ops->dxClearRenderTargetView(cid, state.get(), &dirty, rtv, clear);

      uint32 predicate = ops->dxDefineQuery(cid, 4, 0);
      ASSERT_NE(predicate, SHIM_ID_NONE);
      ops->dxQueryBegin(predicate);
      ops->dxDraw(cid, state.get(), &dirty, 4, 0);
      ops->dxQueryEnd(predicate);
      // Predication is set only after the query has ended. Set earlier, it would make the draw
      // that produces the predicate depend on it.
      state->predication.queryId = predicate;
      state->predication.value = value;
      // The state was changed after a draw had already used it, so the change needs its own flag;
      // nothing else differs between the two draws.
      dirty.flags |= DX_DIRTY_PREDICATION;
      ops->dxDraw(cid, state.get(), &dirty, 4, 4);

      const Colour red = { 1, 0, 0, 1 }, blue = { 0, 0, 1, 1 };
      // Column 2 lies in the red half, column 12 outside it. With value 1 they stay red and clear,
      // as the blue draw is skipped; with value 0 both turn blue.
      Check(ReadBack(target), { { 2, 5, value ? red : blue }, { 12, 5, value ? kClear : blue } });
      ops->dxDestroyContext(cid);
      ops->dxDestroyQuery(predicate);
      ops->dxDestroyShader(vs);
      ops->dxDestroyShader(ps);
      DestroyObjects(objects);
      ops->dxDestroyRenderTargetView(rtv);
      DestroySurfaces();
   }
}

/*
 * Two groups of eight threads through a raw unordered-access buffer:
 * thread t of group member i writes ((i + 1) mod 8) + 100, read back from
 * its neighbour's slot of group-shared memory after the barrier, to word
 * t, and every thread adds one to word 16.
 */
void
SceneTest::Dispatch()
{
   SCOPED_TRACE("ComputeThreadIdsSharedMemoryBarrierAndAtomic");
   uint32 cid = ops->dxDefineContext();
   ASSERT_NE(cid, SHIM_ID_NONE);
   // Sixteen words for the threads, word 16 for the counter, and three more that must stay zero,
   // so a write past the counter would show.
   const std::vector<uint32> zeros(20, 0);
   KVRSurfaceID buffer = Buffer(KVR_BIND_UAVIEW, zeros.data(), 80, KVR_MISC_ALLOW_RAW_VIEWS);
   // For a buffer the packed argument holds the first element in its low half, here 0, and the
   // number of elements in its high half, here 20 words.
   uint32 uav = ops->dxDefineUAView(buffer, SVGA3D_R32_TYPELESS, 1, 0, 0, 0, uint64(20) << 32, 1);
   ASSERT_NE(uav, SHIM_ID_NONE);
   const uint32 cs = RunCompute(cid, dx::ThreadsCS(), {}, { uav }, { 2, 1, 1 });
   ASSERT_NE(cs, SHIM_ID_NONE);
   const std::vector<uint8> bytes = ReadBuffer(buffer, 80);
   std::vector<uint32> words(20);
   memcpy(words.data(), bytes.data(), 80);
   std::vector<uint32> expected(20, 0);
   for (uint32 t = 0; t < 16; t++) {
      // Thread 0 expects 101 and thread 7 wraps round to 100; thread 8 is the first of the second
      // group and starts over at 101, since shared memory is not shared between groups.
      expected[t] = (t % 8 + 1) % 8 + 100;
   }
   expected[16] = 16;
   EXPECT_EQ(words, expected);
   ops->dxDestroyContext(cid);
   ops->dxDestroyShader(cs);
   ops->dxDestroyUAView(uav);
   DestroySurfaces();
}


/*
 * A structured buffer of four elements {10 t, 100 t + 7} read at each
 * thread's element and byte offset 4, and a sum and product in double
 * precision whose float result would differ: (1 + 2^-30) * 3.
 */
void
SceneTest::StructuredAndDoubles()
{
   SCOPED_TRACE("ComputeStructuredLoadAndDoubles");
   uint32 cid = ops->dxDefineContext();
   ASSERT_NE(cid, SHIM_ID_NONE);
   std::vector<uint32> elements;
   // Two words per element make the stride of 8 bytes and a total of 32. Offset 4 selects the
   // second word, so the four threads must read 7, 107, 207 and 307; reading at offset 0 would
   // give multiples of ten.
   for (uint32 t = 0; t < 4; t++) {
      elements.push_back(10 * t);
      elements.push_back(100 * t + 7);
   }
   KVRSurfaceID structured =
      Surface(KVR_BIND_SHADER_RESOURCE, KVR_DIMENSION_BUFFER, SVGA3D_BUFFER,
              SurfaceExtent{ 32, 1, 1 }, KVR_MISC_BUFFER_STRUCTURED, 8);
   Upload(structured, elements.data(), 32);
   /* A structured view carries no format, as a guest's does. */
   uint32 srv = ops->dxDefineShaderResourceView(structured, SVGA3D_FORMAT_INVALID, 1,
                                                uint64(4) << 32, 0);
   ASSERT_NE(srv, SHIM_ID_NONE);
   // Words 0 to 3 take the loaded values, and the double lies at byte 16, in words 4 and 5.
   const std::vector<uint32> zeros(8, 0);
   KVRSurfaceID buffer = Buffer(KVR_BIND_UAVIEW, zeros.data(), 32, KVR_MISC_ALLOW_RAW_VIEWS);
   uint32 uav = ops->dxDefineUAView(buffer, SVGA3D_R32_TYPELESS, 1, 0, 0, 0, uint64(8) << 32, 1);
   ASSERT_NE(uav, SHIM_ID_NONE);
   const uint32 cs = RunCompute(cid, dx::StructuredAndDoublesCS(), { srv }, { uav }, { 1, 1, 1 });
   ASSERT_NE(cs, SHIM_ID_NONE);
   const std::vector<uint8> bytes = ReadBuffer(buffer, 32);
   std::vector<uint32> words(4);
   memcpy(words.data(), bytes.data(), 16);
   EXPECT_EQ(words, (std::vector<uint32>{ 7, 107, 207, 307 }));
   double product;
   memcpy(&product, bytes.data() + 16, 8);
   // The exact result 3 + 3 * 2^-30 fits a double's 52 fraction bits, so comparing for equality is
   // sound. A float has 23 and rounds 1 + 2^-30 to 1, which would give 3.
   const double expected = (1.0 + ldexp(1.0, -30)) * 3.0;
   EXPECT_EQ(product, expected) << "float precision gives " << double((1.0f + ldexpf(1.0f, -30)) * 3.0f);
   // Guards the test itself: if the expected value were 3, single precision would pass unnoticed.
   EXPECT_NE(expected, 3.0);
   ops->dxDestroyContext(cid);
   ops->dxDestroyShader(cs);
   ops->dxDestroyUAView(uav);
   ops->dxDestroyShaderResourceView(srv);
   DestroySurfaces();
}


/*
 * Comparisons against a depth texture: a first draw writes depth
 * (i + 0.5) / 16 into column i (the depth test always passes), then the
 * depth view is read through a less-or-equal comparison sampler with point
 * filtering: sample_c of the pixel's own column against 0.5 gives i >= 8,
 * sample_c_lz against 0.25 gives i >= 4, and gather4_c at the corner of
 * texels (7, 7) and (8, 8) against 0.5 gives (0, 1, 1, 0); so does
 * gather4_po_c at the corner one texel to the left with the offset (1, 0),
 * where no offset or one to the left would give (0, 0, 0, 0). With the plain
 * read beside, sample_c against 0.5 and a plain point sample of the same
 * view, through sampler 1, side by side: i >= 8 and the depth itself.
 */
void
SceneTest::DepthComparisons(bool plainBeside, bool programmableOffset)
{
   SCOPED_TRACE(plainBeside          ? "OneTextureThroughAComparisonSamplerAndAPlainOne"
                : programmableOffset ? "DepthComparisonsGatherWithAnOffset"
                                     : "DepthComparisonsSampleGatherAndLevelZero");
   uint32 cid = ops->dxDefineContext();
   ASSERT_NE(cid, SHIM_ID_NONE);
   KVRSurfaceID target = Target();
   uint32 rtv = ops->dxDefineRenderTargetView(target, SVGA3D_R8G8B8A8_UNORM, 3, 0, 1);
   // Bound as depth target in the first draw and read as a resource in the second, so it needs
   // both bind flags. The resource view reads it as R32_FLOAT, the colour format of the same size.
   KVRSurfaceID depth = Surface(KVR_BIND_DEPTH_STENCIL | KVR_BIND_SHADER_RESOURCE, KVR_DIMENSION_2D,
                                SVGA3D_D32_FLOAT, SurfaceExtent{ kSize, kSize, 1 });
   uint32 dsv = ops->dxDefineDepthStencilView(depth, SVGA3D_D32_FLOAT, 3, 0, 0, 1, 0);
   uint32 srv = ops->dxDefineShaderResourceView(depth, SVGA3D_R32_FLOAT, 3, 0, 1ull | 1ull << 32);
   const float border[4] = {};
   uint32 sampler = ops->dxDefineSamplerState(0x80, 3, 3, 3, 1, 4, 0.0f, border, 0.0f, 16.0f);
   ASSERT_NE(dsv, SHIM_ID_NONE);
   ASSERT_NE(srv, SHIM_ID_NONE);
   ASSERT_NE(sampler, SHIM_ID_NONE);
   uint32 plain = plainBeside ? ops->dxDefineSamplerState(0, 3, 3, 3, 1, 0, 0.0f, border, 0.0f, 16.0f)
                              : SHIM_ID_NONE;
   // plainBeside takes precedence: programmableOffset matters only when the comparison program is
   // the one chosen.
   const std::vector<uint32> vsCode = dx::PassVS(), depthCode = dx::ColourPS(),
                             compareCode = plainBeside ? dx::CompareAndPlainPS()
                                                       : dx::ComparisonsPS(programmableOffset);
   uint32 vs = ops->dxDefineShader(1, uint32(vsCode.size() * 4), vsCode.data());
   uint32 colour = ops->dxDefineShader(0, uint32(depthCode.size() * 4), depthCode.data());
   uint32 compare = ops->dxDefineShader(0, uint32(compareCode.size() * 4), compareCode.data());
   ASSERT_NE(compare, SHIM_ID_NONE);
   const DXObjects objects = MakeObjects(false);
   // Equal to the depth state of MakeObjects except for the first two arguments, which turn the
   // depth test and depth writes on.
   uint32 writeDepth = ops->dxDefineDepthStencilState(1, 1, 8, 0, 0, 0, 0xFF, 0xFF, 1, 1, 1, 8, 1,
                                                      1, 1, 8);
   /* Depth (x + 1) / 2 across the target; the colour is (u, v) over it. */
   std::vector<DXVertex> v = Quad([](float x, float y) {
      return std::array<float, 4>{ (x + 1) / 2, (1 - y) / 2, 0, 1 };
   });
   // The depth follows x linearly from 0 at the left edge to 1 at the right, so interpolation at a
   // pixel's centre gives column 7 the value 0.46875 and column 8 the value 0.53125, on either
   // side of the reference 0.5.
   for (DXVertex &q : v) {
      q.pos[2] = (q.pos[0] + 1) / 2;
   }
   KVRSurfaceID vb = Buffer(KVR_BIND_VERTEX_BUFFER, v.data(), uint32(v.size() * sizeof(DXVertex)));
   std::unique_ptr<DXContextState> state(new DXContextState);
   Shim3D_InitContextState(state.get());
   DXDirtyState dirty = {};
   Shim3D_MarkAllDirtyCompact(&dirty);
   state->stages[SHIM_STAGE_VS].shaderId = vs;
   state->stages[SHIM_STAGE_PS].shaderId = colour;
   BindObjects(state.get(), objects, vb, rtv, SVGA3D_PRIMITIVE_TRIANGLESTRIP);
   // Has to follow BindObjects, which writes the state without depth test into this field.
   state->depthStencilStateId = writeDepth;
   state->depthStencilViewId = dsv;
   ops->dxClearDepthStencilView(cid, state.get(), &dirty, 2, 0, dsv, 1.0f);
   ops->dxDraw(cid, state.get(), &dirty, 4, 0);

   // The depth view is unbound before the same surface is read through srv, as a surface cannot be
   // depth target and shader resource at once. With no depth view bound, the state without depth
   // test is put back as well.
   state->depthStencilStateId = objects.depth;
   state->depthStencilViewId = SHIM_ID_NONE;
   state->stages[SHIM_STAGE_PS].shaderId = compare;
   state->stages[SHIM_STAGE_PS].shaderResourceViewIds[0] = srv;
   state->stages[SHIM_STAGE_PS].samplerIds[0] = sampler;
   state->stages[SHIM_STAGE_PS].samplerIds[1] = plain;
   Shim3D_MarkAllDirtyCompact(&dirty);
   const float clear[4] = { 0, 0, 0, 0 };
   // Removes the colours that the first draw left in the same target, so the probes see the second
   // draw only.
   ops->dxClearRenderTargetView(cid, state.get(), &dirty, rtv, clear);
   ops->dxDraw(cid, state.get(), &dirty, 4, 0);
   std::vector<Probe> probes;
   // The depths differ only by column, so all columns are probed but just three rows, among them
   // the first and the last.
   for (uint32 y : { 0u, 6u, 15u }) {
      for (uint32 x = 0; x < kSize; x++) {
         /* With the plain read beside, green is the depth of the pixel's column. */
         const double green = plainBeside ? (x + 0.5) / kSize : x >= 4 ? 1.0 : 0.0;
         // Red switches on at column 8 from the reference 0.5. Green switches at column 4 from
         // 0.25, since column 3 holds 0.21875 and column 4 holds 0.28125, or it is the depth
         // itself.
         probes.push_back({ x, y, Colour{ x >= 8 ? 1.0 : 0.0, green, 0.25, 0.5 } });
      }
   }
   Check(ReadBack(target), probes);

   ops->dxDestroyContext(cid);
   for (uint32 id : { vs, colour, compare }) {
      ops->dxDestroyShader(id);
   }
   DestroyObjects(objects);
   ops->dxDestroyDepthStencilState(writeDepth);
   ops->dxDestroyRenderTargetView(rtv);
   ops->dxDestroyDepthStencilView(dsv);
   ops->dxDestroyShaderResourceView(srv);
   ops->dxDestroySamplerState(sampler);
   if (plain != SHIM_ID_NONE) {
      ops->dxDestroySamplerState(plain);
   }
   DestroySurfaces();
}


/*
 * Two by three groups of four by two threads. Thread s (numbered by its
 * group and its place in the group) adds word s of a raw resource view
 * (1000 + 3 s) and of a raw unordered view (s << 20) to its ids' bits
 * (gx << 16 | gy << 12 | ly << 4 | lx) into word s of a second unordered
 * view; the atomics: word 48 counts the threads, and the counts they got
 * back, one bit each, fill words 49 and 50; word 51 is the largest s ^ 21;
 * word 52 is taken by exactly one compare-exchange from 0, which word 53
 * counts.
 */
void
SceneTest::RawLoadsAndAtomics()
{
   SCOPED_TRACE("ComputeRawLoadsImmediateAtomicsAndGroupIds");
   uint32 cid = ops->dxDefineContext();
   ASSERT_NE(cid, SHIM_ID_NONE);
   // Two by three groups of eight threads. The buffers, the views and the expected counts are all
   // derived from this number, so it has to agree with the group counts given to RunCompute.
   constexpr uint32 threads = 48;
   std::vector<uint32> resource, loaded;
   for (uint32 s = 0; s < threads; s++) {
      resource.push_back(1000 + 3 * s);
      loaded.push_back(s << 20);
   }
   KVRSurfaceID raw = Buffer(KVR_BIND_SHADER_RESOURCE, resource.data(), threads * 4,
                             KVR_MISC_ALLOW_RAW_VIEWS);
   uint32 srv = ops->dxDefineShaderResourceView(raw, SVGA3D_R32_TYPELESS, 6,
                                                uint64(threads) << 32, 1);
   ASSERT_NE(srv, SHIM_ID_NONE);
   // Words 0 to 47 are the threads', 48 to 53 the atomics'; the last ten must stay zero and so
   // reveal a stray write.
   const std::vector<uint32> zeros(64, 0);
   KVRSurfaceID out = Buffer(KVR_BIND_UAVIEW, zeros.data(), 256, KVR_MISC_ALLOW_RAW_VIEWS);
   KVRSurfaceID in = Buffer(KVR_BIND_UAVIEW, loaded.data(), threads * 4, KVR_MISC_ALLOW_RAW_VIEWS);
   uint32 uav0 = ops->dxDefineUAView(out, SVGA3D_R32_TYPELESS, 1, 0, 0, 0, uint64(64) << 32, 1);
   uint32 uav1 = ops->dxDefineUAView(in, SVGA3D_R32_TYPELESS, 1, 0, 0, 0, uint64(threads) << 32, 1);
   ASSERT_NE(uav0, SHIM_ID_NONE);
   ASSERT_NE(uav1, SHIM_ID_NONE);
   // The order of the unordered views is their register: the output at u0, the preloaded buffer at
   // u1.
   const uint32 cs = RunCompute(cid, dx::RawLoadsAndAtomicsCS(), { srv }, { uav0, uav1 }, { 2, 3, 1 });
   ASSERT_NE(cs, SHIM_ID_NONE);
   const std::vector<uint8> bytes = ReadBuffer(out, 256);
   std::vector<uint32> words(64);
   memcpy(words.data(), bytes.data(), 256);
   std::vector<uint32> expected(64, 0);
   uint32 largest = 0;
   for (uint32 gy = 0; gy < 3; gy++) {
      for (uint32 gx = 0; gx < 2; gx++) {
         for (uint32 ly = 0; ly < 2; ly++) {
            for (uint32 lx = 0; lx < 4; lx++) {
               // Groups are numbered along x first, then threads within the group along x first.
               // Group (1, 2) with thread (3, 1) gives (2 * 2 + 1) * 8 + 4 + 3 = 47, the last
               // thread.
               const uint32 s = (2 * gy + gx) * 8 + 4 * ly + lx;
               // For thread 47 the parts are 1141, 47 << 20 and 0x12013, together 0x2F12488. A
               // wrong load or a wrong group or thread id changes the sum.
               expected[s] = 1000 + 3 * s + (s << 20) + (gx << 16 | gy << 12 | ly << 4 | lx);
               // The maximum is 63 and comes from thread 42, not from the last thread, so an
               // operation that merely keeps the last value written is unlikely to hit it.
               largest = std::max(largest, s ^ 21);
            }
         }
      }
   }
   expected[48] = threads;
   // The counts handed back must be 0 to 47, each exactly once. Counts 0 to 31 fill word 49, and
   // 32 to 47 the low 16 bits of word 50, 0xFFFF; a count given twice would leave some bit unset.
   expected[49] = 0xFFFFFFFFu;
   expected[50] = (1u << (threads - 32)) - 1;
   expected[51] = largest;
   /* Which thread's exchange wins is not fixed: any s + 1. */
   EXPECT_GE(words[52], 1u);
   EXPECT_LE(words[52], threads);
   // Once its range is checked, the winner's value is copied into the expectation so that the
   // whole buffer can be compared in one step.
   expected[52] = words[52];
   expected[53] = 1;
   EXPECT_EQ(words, expected);
   ops->dxDestroyContext(cid);
   ops->dxDestroyShader(cs);
   ops->dxDestroyUAView(uav0);
   ops->dxDestroyUAView(uav1);
   ops->dxDestroyShaderResourceView(srv);
   DestroySurfaces();
}


/*
 * Stream output of the vertex program's colour register: three points
 * drawn, their colours in the buffer in draw order. With the geometry
 * program of two streams, stream 1 is streamed out (twice each colour)
 * while stream 0, the positions, is rasterised: white at the three
 * points' pixels. With statistics, the buffer holds two of the three
 * points, and a stream-output statistics query around the draw counts
 * 2 written and 3 needed.
 */
void
SceneTest::StreamOut(bool secondStream, bool statistics, uint32 capturedStream)
{
   SCOPED_TRACE(capturedStream == 2 ? "StreamOutputOfTheThirdOfFourStreamsWritingOneRegister"
                : statistics     ? "StreamOutputStatisticsOfABufferTooShort"
                : secondStream ? "StreamOutputOfTheGeometryProgramsSecondStreamBesideTheFirstDrawn"
                               : "StreamOutputOfTheVertexColours");
   uint32 cid = ops->dxDefineContext();
   ASSERT_NE(cid, SHIM_ID_NONE);
   /* At the centres of pixels (4, 8), (8, 4) and (12, 8). */
   const float left = float(DeviceX(4)), middle = float(DeviceX(8)), right = float(DeviceX(12));
   const float row8 = float(DeviceY(8)), row4 = float(DeviceY(4));
   // The last colour holds 1.5 and -2, outside the range of a colour target, so the capture must
   // pass floats on unclamped.
   const std::vector<DXVertex> points = {
      { { left, row8, 0.5f, 1 }, { 0.1f, 0.2f, 0.3f, 0.4f } },
      { { middle, row4, 0.5f, 1 }, { 0.5f, 0.6f, 0.7f, 0.8f } },
      { { right, row8, 0.5f, 1 }, { 0.9f, 1.0f, 1.5f, -2.0f } },
   };
   KVRSurfaceID vb = Buffer(KVR_BIND_VERTEX_BUFFER, points.data(),
                            uint32(points.size() * sizeof(DXVertex)));
   // One captured colour takes 16 bytes: 32 bytes hold two of the three points, 64 leave room for
   // a fourth that must stay zero.
   const uint32 soBytes = statistics ? 32 : 64;
   const std::vector<float> zeros(16, 0.0f);
   KVRSurfaceID so = Buffer(KVR_BIND_STREAM_OUTPUT, zeros.data(), soBytes);
   KVRSurfaceID target = SHIM_ID_NONE;
   uint32 rtv = SHIM_ID_NONE, ps = SHIM_ID_NONE;
   const std::vector<uint32> psCode = dx::WhitePS();
   if (secondStream) {
      target = Target();
      rtv = ops->dxDefineRenderTargetView(target, SVGA3D_R8G8B8A8_UNORM, 3, 0, 1);
      ps = ops->dxDefineShader(0, uint32(psCode.size() * 4), psCode.data());
      ASSERT_NE(ps, SHIM_ID_NONE);
   }
   const std::vector<uint32> vsCode = dx::PassVS();
   uint32 vs = ops->dxDefineShader(1, uint32(vsCode.size() * 4), vsCode.data());
   ASSERT_NE(vs, SHIM_ID_NONE);
   // capturedStream has an effect only together with secondStream; without a geometry program
   // stream 0 is captured.
   const std::vector<uint32> gsCode =
      capturedStream == 2 ? dx::FourStreamsGS() : dx::TwoStreamsGS();
   uint32 gs = secondStream ? ops->dxDefineShader(2, uint32(gsCode.size() * 4), gsCode.data())
                            : SHIM_ID_NONE;
   // Checks both directions at once: a program that was asked for must have been accepted, and
   // none may exist otherwise.
   ASSERT_EQ(gs == SHIM_ID_NONE, !secondStream);
   const DXObjects objects = MakeObjects(false);
   SVGA3dStreamOutputDeclarationEntry entry = {};
   entry.outputSlot = 0;
   // Register 1 is the colour output and the mask takes all four components, which makes the 16
   // bytes of the stride below.
   entry.registerIndex = 1;
   entry.registerMask = 0xF;
   entry.stream = secondStream ? capturedStream : 0;
   const uint32 strides[4] = { 16, 0, 0, 0 };
   uint32 output = ops->dxDefineStreamOutput(1, &entry, 1, strides, 0, 0);
   ASSERT_NE(output, SHIM_ID_NONE);
   std::unique_ptr<DXContextState> state(new DXContextState);
   Shim3D_InitContextState(state.get());
   DXDirtyState dirty = {};
   Shim3D_MarkAllDirtyCompact(&dirty);
   state->stages[SHIM_STAGE_VS].shaderId = vs;
   state->stages[SHIM_STAGE_GS].shaderId = gs;
   state->stages[SHIM_STAGE_PS].shaderId = ps;
   BindObjects(state.get(), objects, vb, rtv, SVGA3D_PRIMITIVE_POINTLIST);
   state->streamOutTargets[0] = so;
   state->streamOutputId = output;
   if (rtv != SHIM_ID_NONE) {
      const float clear[4] = { 0, 0, 0, 0 };
      ops->dxClearRenderTargetView(cid, state.get(), &dirty, rtv, clear);
   }
   uint32 query = SHIM_ID_NONE;
   if (statistics) {
      query = ops->dxDefineQuery(cid, 5, 0);
      ASSERT_NE(query, SHIM_ID_NONE);
      ops->dxQueryBegin(query);
   }
   ops->dxDraw(cid, state.get(), &dirty, 3, 0);
   if (query != SHIM_ID_NONE) {
      ops->dxQueryEnd(query);
      // Starts at all ones, so a result that was never stored fails both comparisons.
      uint64 counts[2] = { ~0ull, ~0ull };
      ops->dxGetQueryResult(query, counts);
      EXPECT_EQ(counts[0], soBytes / 16) << "primitives written";
      EXPECT_EQ(counts[1], points.size()) << "primitives needed";
      ops->dxDestroyQuery(query);
   }
   const std::vector<uint8> bytes = ReadBuffer(so, soBytes);
   std::vector<float> got(soBytes / 4);
   memcpy(got.data(), bytes.data(), soBytes);
   std::vector<float> expected;
   for (const DXVertex &p : points) {
      for (float c : p.colour) {
         // The geometry programs scale the colour by the stream's number plus one: 0.5 is captured
         // as 1 from stream 1 and as 1.5 from stream 2. That shows which stream reached the
         // buffer.
         expected.push_back(secondStream ? float(capturedStream + 1) * c : c);
      }
   }
   // Works both ways: the twelve floats of three points are padded with zeros to sixteen for the
   // full buffer, or cut to eight for the short one, dropping the third point.
   expected.resize(soBytes / 4, 0.0f);
   EXPECT_EQ(got, expected);
   if (target != SHIM_ID_NONE) {
      const Colour white = { 1, 1, 1, 1 };
      // Beside the three points their direct neighbours and the target's middle are probed, so a
      // point that is too large or misplaced shows up.
      Check(ReadBack(target), { { 4, 8, white }, { 8, 4, white }, { 12, 8, white },
                                { 5, 8, kClear }, { 8, 5, kClear }, { 11, 8, kClear },
                                { 8, 8, kClear } });
      ops->dxDestroyRenderTargetView(rtv);
      ops->dxDestroyShader(ps);
   }
   ops->dxDestroyContext(cid);
   ops->dxDestroyShader(vs);
   if (gs != SHIM_ID_NONE) {
      ops->dxDestroyShader(gs);
   }
   DestroyObjects(objects);
   ops->dxDestroyStreamOutput(output);
   DestroySurfaces();
}


} // namespace scene
