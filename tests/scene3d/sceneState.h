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
#include <sstream>
#include <string>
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

/* A row of the coverage tables: alpha to coverage on or off, and the sample mask. */
struct CoverageRow {
   const char *name;
   bool coverage;
   uint32 sampleMask;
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

/* The state's values and definitions, shared by the DX and legacy tables. */
namespace state {

/* Blend factors and equations as the device numbers them. */
enum : uint8 {
   ZERO = 1, ONE, SRCCOLOR, INVSRCCOLOR, SRCALPHA, INVSRCALPHA, DESTALPHA, INVDESTALPHA,
   DESTCOLOR, INVDESTCOLOR, SRCALPHASAT, BLENDFACTOR, INVBLENDFACTOR, SRC1COLOR, INVSRC1COLOR,
   SRC1ALPHA, INVSRC1ALPHA, BLENDFACTORALPHA, INVBLENDFACTORALPHA,
};
enum : uint8 { ADD = 1, SUBTRACT, REVSUBTRACT, MINIMUM, MAXIMUM };

/* Comparison functions and stencil operations. */
enum : uint8 { NEVER = 1, LESS, EQUAL, LESSEQUAL, GREATER, NOTEQUAL, GREATEREQUAL, ALWAYS };
enum : uint8 { KEEP = 1, SZERO, REPLACE, INCRSAT, DECRSAT, INVERT, INCR, DECR };

inline const char *const kFactorNames[20] = {
   "", "Zero", "One", "SrcColour", "InvSrcColour", "SrcAlpha", "InvSrcAlpha", "DestAlpha",
   "InvDestAlpha", "DestColour", "InvDestColour", "SrcAlphaSaturate", "BlendFactor",
   "InvBlendFactor", "Src1Colour", "InvSrc1Colour", "Src1Alpha", "InvSrc1Alpha",
   "BlendFactorAlpha", "InvBlendFactorAlpha",
};
inline const char *const kEquationNames[6] = { "", "Add", "Subtract", "RevSubtract", "Min", "Max" };
inline const char *const kFuncNames[9] = { "",        "Never",    "Less",         "Equal", "LessEqual",
                                    "Greater", "NotEqual", "GreaterEqual", "Always" };
inline const char *const kOpNames[9] = { "",       "Keep",   "Zero", "Replace", "IncrSat",
                                  "DecrSat", "Invert", "Incr", "Decr" };

/* The two sources, the cleared destination and the blend constant of every blend row. */
inline const Rgba kSource0 = { 0.8, 0.35, 0.6, 0.3 };
inline const Rgba kSource1 = { 0.15, 0.9, 0.45, 0.7 };
inline const Rgba kDest = { 0.25, 0.55, 0.9, 0.6 };
inline const std::array<float, 4> kConstant = { 0.4f, 0.7f, 0.2f, 0.85f };

inline std::vector<float>
Floats(std::initializer_list<Rgba> colours)
{
   std::vector<float> f;
   for (const Rgba &c : colours) {
      for (double v : c) {
         f.push_back(float(v));
      }
   }
   return f;
}

/* What an RGBA8 target holds of a colour. */
inline Rgba
Stored(const Rgba &c)
{
   return { Unorm8(c[0]), Unorm8(c[1]), Unorm8(c[2]), Unorm8(c[3]) };
}

/* Factor f of channel ch (3: alpha) by its definition. */
inline double
Factor(uint8 f, uint32 ch, const Rgba &s0, const Rgba &s1, const Rgba &d, const Rgba &k)
{
   switch (f) {
   case ZERO: return 0;
   case ONE: return 1;
   case SRCCOLOR: return s0[ch];
   case INVSRCCOLOR: return 1 - s0[ch];
   case SRCALPHA: return s0[3];
   case INVSRCALPHA: return 1 - s0[3];
   case DESTALPHA: return d[3];
   case INVDESTALPHA: return 1 - d[3];
   case DESTCOLOR: return d[ch];
   case INVDESTCOLOR: return 1 - d[ch];
   case SRCALPHASAT: return ch < 3 ? std::min(s0[3], 1 - d[3]) : 1;
   case BLENDFACTOR: return k[ch];
   case INVBLENDFACTOR: return 1 - k[ch];
   case SRC1COLOR: return s1[ch];
   case INVSRC1COLOR: return 1 - s1[ch];
   case SRC1ALPHA: return s1[3];
   case INVSRC1ALPHA: return 1 - s1[3];
   case BLENDFACTORALPHA: return k[3];
   case INVBLENDFACTORALPHA: return 1 - k[3];
   default: return NAN;
   }
}

/* One target's blend: colour factors and equation, alpha factors and equation. */
struct BlendSpec {
   uint8 src, dst, op, srcAlpha, dstAlpha, opAlpha;
};

inline KVRHostBlendTarget
BlendTarget(const BlendSpec &b, uint8 mask = 0xF)
{
   KVRHostBlendTarget t = {};
   t.blendEnable = 1;
   t.srcBlend = b.src;
   t.destBlend = b.dst;
   t.blendOp = b.op;
   t.srcBlendAlpha = b.srcAlpha;
   t.destBlendAlpha = b.dstAlpha;
   t.blendOpAlpha = b.opAlpha;
   t.renderTargetWriteMask = mask;
   return t;
}

/* The blended colour in an RGBA8 target, by the equations' definitions; k the constant. */
inline Rgba
Blended(const BlendSpec &b, const Rgba &source0, const Rgba &source1, const Rgba &dest,
        const Rgba &k = { kConstant[0], kConstant[1], kConstant[2], kConstant[3] })
{
   const Rgba s0 = Stored(source0), s1 = source1, d = Stored(dest);
   Rgba out;
   for (uint32 ch = 0; ch < 4; ch++) {
      const uint8 fs = ch < 3 ? b.src : b.srcAlpha, fd = ch < 3 ? b.dst : b.dstAlpha;
      const uint8 op = ch < 3 ? b.op : b.opAlpha;
      const double s = s0[ch] * Factor(fs, ch, s0, s1, d, k);
      const double t = d[ch] * Factor(fd, ch, s0, s1, d, k);
      double v = op == ADD         ? s + t
                 : op == SUBTRACT    ? s - t
                 : op == REVSUBTRACT ? t - s
                 : op == MINIMUM     ? std::min(s0[ch], d[ch])
                                     : std::max(s0[ch], d[ch]);
      out[ch] = Unorm8(v);
   }
   return out;
}

/* Every probe of a region against one colour; the row's name goes with a failure. */
inline void
ExpectRegion(const std::vector<uint32> &pixels, const PixelRect &r, const Rgba &want,
             const std::string &row, double tolerance = 2.0 / 255)
{
   for (uint32 y = r.y0; y < r.y1; y += std::max(1u, (r.y1 - r.y0) / 2)) {
      for (uint32 x = r.x0; x < r.x1; x += std::max(1u, (r.x1 - r.x0) / 2)) {
         const Rgba got = PixelOf(pixels, x, y);
         for (uint32 c = 0; c < 4; c++) {
            EXPECT_NEAR(got[c], want[c], tolerance)
               << row << ": pixel (" << x << ", " << y << ") channel " << "rgba"[c];
         }
      }
   }
}

/* Whether a comparison of a against b passes, by its definition. */
inline bool
Compare(uint8 func, double a, double b)
{
   switch (func) {
   case NEVER: return false;
   case LESS: return a < b;
   case EQUAL: return a == b;
   case LESSEQUAL: return a <= b;
   case GREATER: return a > b;
   case NOTEQUAL: return a != b;
   case GREATEREQUAL: return a >= b;
   case ALWAYS: return true;
   default: return false;
   }
}

/* A stencil operation on a stored value, by its definition. */
inline uint32
StencilOp(uint8 op, uint32 s, uint32 ref)
{
   switch (op) {
   case KEEP: return s;
   case SZERO: return 0;
   case REPLACE: return ref;
   case INCRSAT: return std::min(s + 1, 255u);
   case DECRSAT: return s == 0 ? 0 : s - 1;
   case INVERT: return ~s & 0xFF;
   case INCR: return (s + 1) & 0xFF;
   case DECR: return (s - 1) & 0xFF;
   default: return 0xFFFF;
   }
}

} // namespace state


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
    * The rectangle drawn as a strip with these constants in cb0 (the
    * binding as it is when there are none), its depth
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
      state->vertexBuffers[0] = { vb, uint32(sizeof(DXVertex)), 0, 0 };
      if (!constants.empty()) {
         KVRSurfaceID cb = Buffer(KVR_BIND_CONSTANT_BUFFER, constants.data(),
                                  uint32(constants.size() * sizeof(float)));
         state->stages[SHIM_STAGE_PS].constantBuffers[0] = {
            cb, 0, uint32(constants.size() * sizeof(float)) };
         dirty.flags |= DX_DIRTY_CONSTANT_BUFFERS;
         dirty.stages[SHIM_STAGE_PS].constantBufferMask |= 1;
      }
      state->blendStateId = o.blend != SHIM_ID_NONE ? o.blend : defaults.blend;
      state->depthStencilStateId = o.depth != SHIM_ID_NONE ? o.depth : defaults.depth;
      state->rasterizerStateId = o.raster != SHIM_ID_NONE ? o.raster : defaults.raster;
      state->stencilRef = o.stencilRef;
      memcpy(state->blendFactor, o.blendFactor.data(), sizeof state->blendFactor);
      dirty.flags |= DX_DIRTY_BUFFERS | DX_DIRTY_BLEND_STATE | DX_DIRTY_DEPTH_STENCIL |
                     DX_DIRTY_RASTERIZER;
      dirty.vertexBufferCount = std::max<uint8>(dirty.vertexBufferCount, 1);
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
