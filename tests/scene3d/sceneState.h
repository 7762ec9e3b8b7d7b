/*
 * sceneState.h --
 *
 *    The rig of the fixed-state tables: one DX context with up to four
 *    colour targets and a depth-stencil target, a pixel program that
 *    writes cb0[i] into target i (cb0[1] into target 0's second source),
 *    and rectangles drawn through it one after another, each with its own
 *    blend, depth-stencil and rasterizer objects, so that a draw lands on
 *    what the draws before it left. Only what a draw changes is marked
 *    dirty, as the device marks it. The expected values are the state's
 *    definitions worked out in double precision.
 */

#ifndef SCENE_STATE_H
#define SCENE_STATE_H

#include <math.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "sceneDXPrograms.h"
#include "sceneTypes.h"

namespace scene {

namespace dx {

/* cb0[i] into o[i] for i below n: n targets, or target 0 and its second source. */
inline W
TargetsPS(uint32 n)
{
   Program p(kPixel, 0x40);
   p.I(DCL_CB, Src2(CB, 0, n));
   std::vector<W> outs;
   for (uint32 i = 0; i < n; i++) {
      p.I(DCL_OUTPUT, Dst(OUTPUT, i));
      outs.push_back({ i, 0, 0xF, 0, 0 });
   }
   for (uint32 i = 0; i < n; i++) {
      p.I(MOV, Dst(OUTPUT, i) + Src2(CB, 0, i));
   }
   return p.I(RET).Words(Signatures({ { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } }, outs));
}

/* cb0[first + i] into o[i] for four targets. */
inline W
RegistersPS(uint32 first)
{
   Program p(kPixel, 0x40);
   p.I(DCL_CB, Src2(CB, 0, first + 4));
   std::vector<W> outs;
   for (uint32 i = 0; i < 4; i++) {
      p.I(DCL_OUTPUT, Dst(OUTPUT, i));
      outs.push_back({ i, 0, 0xF, 0, 0 });
   }
   for (uint32 i = 0; i < 4; i++) {
      p.I(MOV, Dst(OUTPUT, i) + Src2(CB, 0, first + i));
   }
   return p.I(RET).Words(Signatures({ { 0, 1, 0xF, 0, 0 }, { 1, 0, 0xF, 0, 0 } }, outs));
}

} // namespace dx

using Rgba = std::array<double, 4>;

/* The objects of one draw; SHIM_ID_NONE takes the rig's default. */
struct StateObjects {
   uint32 blend = SHIM_ID_NONE, depth = SHIM_ID_NONE, raster = SHIM_ID_NONE;
   uint32 stencilRef = 0;
   std::array<float, 4> blendFactor = { 1, 1, 1, 1 };
};

/* A rectangle of pixels [x0, x1) x [y0, y1). */
struct PixelRect {
   uint32 x0, y0, x1, y1;

   bool Holds(uint32 x, uint32 y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

/* Pixel (x, y) of an RGBA8 read-back, as four doubles. */
inline Rgba
PixelOf(const std::vector<uint32> &t, uint32 x, uint32 y)
{
   const uint32 w = t[y * kSize + x];
   return { (w & 0xFF) / 255.0, (w >> 8 & 0xFF) / 255.0, (w >> 16 & 0xFF) / 255.0,
            (w >> 24) / 255.0 };
}

class StateRig : public SceneTest {
protected:
   uint32 cid = SHIM_ID_NONE;
   std::unique_ptr<DXContextState> state;
   DXDirtyState dirty = {};
   DXObjects defaults = {};
   uint32 vs = SHIM_ID_NONE, ps = SHIM_ID_NONE;
   std::vector<KVRSurfaceID> targets;
   std::vector<uint32> rtvs;
   KVRSurfaceID depthSurface = SHIM_ID_NONE;
   uint32 dsv = SHIM_ID_NONE;
   std::vector<uint32> objects;          /* made by the case; destroyed at the end */

   /*
    * count targets of the format, a depth-stencil target of depthFormat
    * (none when 0) and the pixel program.
    */
   void Begin(uint32 count, uint32 format, uint32 depthFormat, const std::vector<uint32> &psCode)
   {
      cid = ops->dxDefineContext();
      ASSERT_NE(cid, SHIM_ID_NONE);
      state.reset(new DXContextState);
      Shim3D_InitContextState(state.get());
      dirty = {};
      Shim3D_MarkAllDirtyCompact(&dirty);
      const std::vector<uint32> vsCode = dx::PassVS();
      vs = ops->dxDefineShader(1, uint32(vsCode.size() * 4), vsCode.data());
      ps = ops->dxDefineShader(0, uint32(psCode.size() * 4), psCode.data());
      ASSERT_NE(vs, SHIM_ID_NONE);
      ASSERT_NE(ps, SHIM_ID_NONE);
      defaults = MakeObjects(false);
      state->stages[SHIM_STAGE_VS].shaderId = vs;
      state->stages[SHIM_STAGE_PS].shaderId = ps;
      BindObjects(state.get(), defaults, SHIM_ID_NONE, SHIM_ID_NONE,
                  SVGA3D_PRIMITIVE_TRIANGLESTRIP);
      for (uint32 i = 0; i < count; i++) {
         targets.push_back(Target(format));
         rtvs.push_back(ops->dxDefineRenderTargetView(targets.back(), format, 3, 0, 1));
         ASSERT_NE(rtvs.back(), SHIM_ID_NONE);
         state->renderTargetViewIds[i] = rtvs.back();
      }
      if (depthFormat != 0) {
         depthSurface = Surface(KVR_BIND_DEPTH_STENCIL, KVR_DIMENSION_2D, depthFormat,
                                SurfaceExtent{ kSize, kSize, 1 });
         dsv = ops->dxDefineDepthStencilView(depthSurface, depthFormat, 3, 0, 0, 1, 0);
         ASSERT_NE(dsv, SHIM_ID_NONE);
         state->depthStencilViewId = dsv;
      }
   }

   void End()
   {
      if (cid == SHIM_ID_NONE) {
         return;
      }
      ops->dxDestroyContext(cid);
      DestroyCaseObjects();
      ops->dxDestroyShader(vs);
      ops->dxDestroyShader(ps);
      DestroyObjects(defaults);
      for (uint32 id : rtvs) {
         ops->dxDestroyRenderTargetView(id);
      }
      if (dsv != SHIM_ID_NONE) {
         ops->dxDestroyDepthStencilView(dsv);
      }
      DestroySurfaces();
      cid = SHIM_ID_NONE;
   }

   void TearDown() override
   {
      End();
      SceneTest::TearDown();
   }

   uint32 Blend(const std::vector<KVRHostBlendTarget> &t, bool alphaToCoverage = false)
   {
      KVRHostBlendTarget all[8] = {};
      for (uint32 i = 0; i < t.size(); i++) {
         all[i] = t[i];
      }
      uint32 id = ops->dxDefineBlendState(alphaToCoverage, 1, all, uint32(t.size()));
      EXPECT_NE(id, SHIM_ID_NONE);
      blends.push_back(id);
      return id;
   }

   uint32 DepthStencil(uint32 depthEnable, uint32 depthWrite, uint32 depthFunc,
                       uint32 stencilEnable, uint32 readMask, uint32 writeMask,
                       std::array<uint8, 4> front, std::array<uint8, 4> back)
   {
      uint32 id = ops->dxDefineDepthStencilState(depthEnable, depthWrite, depthFunc, stencilEnable,
                                                 1, 1, readMask, writeMask, front[0], front[1],
                                                 front[2], front[3], back[0], back[1], back[2],
                                                 back[3]);
      EXPECT_NE(id, SHIM_ID_NONE);
      depths.push_back(id);
      return id;
   }

   uint32 Raster(uint32 fill, uint32 cull, uint32 frontCCW, int32 bias = 0, float slope = 0,
                 bool scissor = false)
   {
      uint32 id = ops->dxDefineRasterizerState(fill, cull, frontCCW, 0, bias, 1, scissor, 0, 0, 0,
                                               0, 0, 0, 0.0f, slope, 1.0f);
      EXPECT_NE(id, SHIM_ID_NONE);
      rasters.push_back(id);
      return id;
   }

   void DestroyCaseObjects()
   {
      for (uint32 id : blends) {
         ops->dxDestroyBlendState(id);
      }
      for (uint32 id : depths) {
         ops->dxDestroyDepthStencilState(id);
      }
      for (uint32 id : rasters) {
         ops->dxDestroyRasterizerState(id);
      }
      blends.clear();
      depths.clear();
      rasters.clear();
   }

   void ClearColour(uint32 i, const Rgba &c)
   {
      const float rgba[4] = { float(c[0]), float(c[1]), float(c[2]), float(c[3]) };
      ops->dxClearRenderTargetView(cid, state.get(), &dirty, rtvs[i], rgba);
   }

   /* flags: 2 depth, 4 stencil. */
   void ClearDepthStencil(uint16 flags, float depth, uint16 stencil)
   {
      ops->dxClearDepthStencilView(cid, state.get(), &dirty, flags, stencil, dsv, depth);
   }

   /*
    * The rectangle drawn as a strip with these constants in cb0, its depth
    * z0 at its left edge and z1 at its right one; back: wound the other
    * way round (counter-clockwise on the screen). Its vertices lie on the
    * rectangle's outer pixel edges, or on its edge pixels' centres with
    * centres (for lines).
    */
   void Draw(const PixelRect &r, const std::vector<float> &constants, const StateObjects &o,
             double z0 = 0.5, double z1 = -1, bool back = false, bool centres = false)
   {
      if (z1 < 0) {
         z1 = z0;
      }
      const double inset = centres ? 0.5 : 0.0;
      auto nx = [&](double px) { return float(px / kSize * 2.0 - 1.0); };
      auto ny = [&](double py) { return float(1.0 - py / kSize * 2.0); };
      const float l = nx(r.x0 + inset), rt = nx(r.x1 - inset), t = ny(r.y0 + inset),
                  b = ny(r.y1 - inset);
      std::vector<DXVertex> v = {
         { { l, t, float(z0), 1 }, { 0, 0, 0, 1 } }, { { rt, t, float(z1), 1 }, { 0, 0, 0, 1 } },
         { { l, b, float(z0), 1 }, { 0, 0, 0, 1 } }, { { rt, b, float(z1), 1 }, { 0, 0, 0, 1 } },
      };
      if (back) {
         std::swap(v[1], v[2]);
      }
      KVRSurfaceID vb = Buffer(KVR_BIND_VERTEX_BUFFER, v.data(), uint32(v.size() * sizeof v[0]));
      KVRSurfaceID cb = Buffer(KVR_BIND_CONSTANT_BUFFER, constants.data(),
                               uint32(constants.size() * sizeof(float)));
      state->vertexBuffers[0] = { vb, uint32(sizeof(DXVertex)), 0, 0 };
      state->stages[SHIM_STAGE_PS].constantBuffers[0] = {
         cb, 0, uint32(constants.size() * sizeof(float)) };
      state->blendStateId = o.blend != SHIM_ID_NONE ? o.blend : defaults.blend;
      state->depthStencilStateId = o.depth != SHIM_ID_NONE ? o.depth : defaults.depth;
      state->rasterizerStateId = o.raster != SHIM_ID_NONE ? o.raster : defaults.raster;
      state->stencilRef = o.stencilRef;
      memcpy(state->blendFactor, o.blendFactor.data(), sizeof state->blendFactor);
      dirty.flags |= DX_DIRTY_BUFFERS | DX_DIRTY_CONSTANT_BUFFERS | DX_DIRTY_BLEND_STATE |
                     DX_DIRTY_DEPTH_STENCIL | DX_DIRTY_RASTERIZER;
      dirty.vertexBufferCount = std::max<uint8>(dirty.vertexBufferCount, 1);
      dirty.stages[SHIM_STAGE_PS].constantBufferMask |= 1;
      ops->dxDraw(cid, state.get(), &dirty, 4, 0);
   }

   /* Target i's texels as RGBA8. */
   std::vector<uint32> Pixels(uint32 i) { return ReadBack(targets[i]); }

   /* The depth-stencil target's texels, n bytes each. */
   std::vector<uint8> DepthStencilBytes(uint32 format, uint32 n)
   {
      return ReadRaw(depthSurface, format, n);
   }

private:
   std::vector<uint32> blends, depths, rasters;
};

} // namespace scene

#endif // SCENE_STATE_H
