/*
 * test_scene3dStateLegacy.cpp --
 *
 *    The legacy render states of blending, depth, stencil and culling by
 *    value, through the legacy draw path: every blend factor the legacy
 *    states reach in each of its four places, every equation, the write
 *    mask, every depth function, every stencil function and operation on
 *    both faces of two-sided stencil, cull modes with both windings, the scissor,
 *    wireframe fill, constant and slope-scaled depth bias, and the write
 *    masks of four colour targets at once. Each scene draws
 *    once over a target cleared to a colour of its own; what each pixel
 *    holds is the state's definition worked out in double precision.
 */

#include <deque>

#include "sceneProgramCheck.h"
#include "sceneState.h"
#include "sm3Encoder.h"
#include "svga3dRenderStates.h"

using namespace scene;
using namespace scene::state;

namespace {

/* A name that lives as long as the tables. */
const char *
Keep(const std::string &name)
{
   static std::deque<std::string> names;
   names.push_back(name);
   return names.back().c_str();
}

/* A colour as the A8R8G8B8 word of its stored bytes. */
uint32
Argb(const Rgba &c)
{
   auto byte = [](double v) { return uint32(lround(Unorm8(v) * 255)); };
   return byte(c[3]) << 24 | byte(c[0]) << 16 | byte(c[1]) << 8 | byte(c[2]);
}

/* Vertices of the rectangle [x0, x1) x [y0, y1) of pixels as two triangles; ccw: wound the other way. */
void
AddRect(std::vector<FFVertex> &v, const PixelRect &r, const Rgba &colour, double z0, double z1,
        bool ccw = false)
{
   auto nx = [](double px) { return float(px / kSize * 2.0 - 1.0); };
   auto ny = [](double py) { return float(1.0 - py / kSize * 2.0); };
   const FFVertex tl = { { nx(r.x0), ny(r.y0), float(z0) }, { 0, 0, -1 },
                         { float(colour[0]), float(colour[1]), float(colour[2]), float(colour[3]) } };
   FFVertex tr = tl, bl = tl, br = tl;
   tr.pos[0] = br.pos[0] = nx(r.x1);
   bl.pos[1] = br.pos[1] = ny(r.y1);
   tr.pos[2] = br.pos[2] = float(z1);
   if (ccw) {
      v.insert(v.end(), { tl, bl, tr, tr, bl, br });
   } else {
      v.insert(v.end(), { tl, tr, bl, tr, br, bl });
   }
}

FFScene
Scene(const std::string &name, const std::vector<FFVertex> &v,
      std::function<void(LegacyContextState &)> states, std::vector<Probe> probes)
{
   FFScene s = { Keep(name), false, SVGA3D_PRIMITIVE_TRIANGLELIST, uint32(v.size() / 3), v, false,
                 std::move(states), std::move(probes) };
   s.clearColour = Argb(kDest);
   return s;
}

std::vector<Probe>
Probes(const PixelRect &r, const Rgba &want)
{
   std::vector<Probe> p;
   for (uint32 y : { r.y0, (r.y0 + r.y1) / 2, r.y1 - 1 }) {
      for (uint32 x : { r.x0, (r.x0 + r.x1) / 2, r.x1 - 1 }) {
         p.push_back({ x, y, Colour{ want[0], want[1], want[2], want[3] } });
      }
   }
   return p;
}

const PixelRect kWhole = { 0, 0, 16, 16 };

/* The blend constant as the legacy state stores it: bytes of a colour word. */
Rgba
LegacyConstant()
{
   return Stored({ kConstant[0], kConstant[1], kConstant[2], kConstant[3] });
}

void
SetBlend(LegacyContextState &l, const BlendSpec &b, bool separate = true)
{
   uint32 *rs = l.renderStates;
   rs[SVGA3D_RS_BLENDENABLE] = 1;
   rs[SVGA3D_RS_SRCBLEND] = b.src;
   rs[SVGA3D_RS_DSTBLEND] = b.dst;
   rs[SVGA3D_RS_BLENDEQUATION] = b.op;
   rs[SVGA3D_RS_SEPARATEALPHABLENDENABLE] = separate;
   rs[SVGA3D_RS_SRCBLENDALPHA] = b.srcAlpha;
   rs[SVGA3D_RS_DSTBLENDALPHA] = b.dstAlpha;
   rs[SVGA3D_RS_BLENDEQUATIONALPHA] = b.opAlpha;
   rs[SVGA3D_RS_BLENDCOLOR] = Argb(LegacyConstant());
}

/*
 * Each legacy blend factor (all but the second source's, which no legacy
 * program writes) in each place, as in the DX table; and one scene
 * without separate alpha, whose alpha blends with the colour factors.
 */
std::vector<FFScene>
BlendScenes()
{
   std::vector<FFScene> scenes;
   std::vector<FFVertex> v;
   AddRect(v, kWhole, kSource0, 0.5, 0.5);
   for (uint8 f = ZERO; f <= INVBLENDFACTORALPHA; f++) {
      if (f >= SRC1COLOR && f <= INVSRC1ALPHA) {
         continue;
      }
      const struct {
         BlendSpec spec;
         const char *place;
      } places[] = {
         { { f, ZERO, ADD, ZERO, ONE, ADD }, "AsColourSource" },
         { { ZERO, f, ADD, ONE, ZERO, ADD }, "AsColourDestination" },
         { { ONE, ZERO, ADD, f, ZERO, ADD }, "AsAlphaSource" },
         { { ZERO, ONE, ADD, ZERO, f, ADD }, "AsAlphaDestination" },
      };
      for (const auto &p : places) {
         const BlendSpec b = p.spec;
         scenes.push_back(Scene(std::string("LegacyBlend") + kFactorNames[f] + p.place, v,
                                [b](LegacyContextState &l) { SetBlend(l, b); },
                                Probes(kWhole, Blended(b, kSource0, kSource1, kDest,
                                                       LegacyConstant()))));
      }
   }
   const BlendSpec shared = { SRCALPHA, INVSRCCOLOR, REVSUBTRACT, ONE, ONE, ADD };
   const BlendSpec effective = { SRCALPHA, INVSRCCOLOR, REVSUBTRACT, SRCALPHA, INVSRCCOLOR,
                                 REVSUBTRACT };
   scenes.push_back(Scene("LegacyBlendAlphaTakesTheColourFactorsWithoutSeparateAlpha", v,
                          [shared](LegacyContextState &l) { SetBlend(l, shared, false); },
                          Probes(kWhole, Blended(effective, kSource0, kSource1, kDest))));
   for (uint8 e = ADD; e <= MAXIMUM; e++) {
      for (bool alpha : { false, true }) {
         const BlendSpec b = alpha ? BlendSpec{ SRCALPHA, INVSRCALPHA, ADD, ONE, ONE, e }
                                   : BlendSpec{ SRCALPHA, INVSRCALPHA, e, ONE, ONE, ADD };
         scenes.push_back(Scene(std::string("LegacyBlendEquation") + kEquationNames[e] +
                                   (alpha ? "ForAlpha" : "ForColour"),
                                v, [b](LegacyContextState &l) { SetBlend(l, b); },
                                Probes(kWhole, Blended(b, kSource0, kSource1, kDest))));
      }
   }
   /* The write mask of target 0, each of its values, over the blend of one and zero. */
   for (uint32 m = 0; m < 16; m++) {
      Rgba want;
      for (uint32 c = 0; c < 4; c++) {
         want[c] = (m >> c & 1) ? Unorm8(kSource0[c]) : Unorm8(kDest[c]);
      }
      scenes.push_back(Scene("LegacyWriteMask" + std::to_string(m), v,
                             [m](LegacyContextState &l) {
                                l.renderStates[SVGA3D_RS_COLORWRITEENABLE] = m;
                             },
                             Probes(kWhole, want)));
   }
   return scenes;
}

const Rgba kDrawn = { 0.2, 0.8, 0.4, 1.0 };

/*
 * Depth functions against depth 0.5: the top half drawn at (x + 0.5) / 16
 * in column x, the bottom half at 0.5.
 */
std::vector<FFScene>
DepthScenes()
{
   std::vector<FFScene> scenes;
   std::vector<FFVertex> v;
   AddRect(v, { 0, 0, 16, 8 }, kDrawn, 0.0, 1.0);
   AddRect(v, { 0, 8, 16, 16 }, kDrawn, 0.5, 0.5);
   for (uint8 f = NEVER; f <= ALWAYS; f++) {
      std::vector<Probe> probes;
      for (uint32 y : { 0u, 7u, 8u, 15u }) {
         for (uint32 x : { 0u, 7u, 8u, 15u }) {
            const bool pass = Compare(f, y < 8 ? (x + 0.5) / 16 : 0.5, 0.5);
            const Rgba want = pass ? kDrawn : Stored(kDest);
            probes.push_back({ x, y, Colour{ want[0], want[1], want[2], want[3] } });
         }
      }
      FFScene s = Scene(std::string("LegacyDepthFunc") + kFuncNames[f], v,
                        [f](LegacyContextState &l) {
                           l.renderStates[SVGA3D_RS_ZENABLE] = 1;
                           l.renderStates[SVGA3D_RS_ZWRITEENABLE] = 1;
                           l.renderStates[SVGA3D_RS_ZFUNC] = f;
                        },
                        probes);
      s.depthClear = 0.5f;
      scenes.push_back(s);
   }
   return scenes;
}

/*
 * Two-sided stencil: the top half wound clockwise (front), the bottom
 * half counter-clockwise; reference 0x80 under read mask 0xF0 against a
 * stencil cleared to 0x41, 0x80 or 0xC3, the front with the row's
 * function and the back with the next one. With two-sided stencil off,
 * both faces take the front function.
 */
std::vector<FFScene>
StencilScenes()
{
   std::vector<FFScene> scenes;
   std::vector<FFVertex> v;
   AddRect(v, { 0, 0, 16, 8 }, kDrawn, 0.5, 0.5);
   AddRect(v, { 0, 8, 16, 16 }, kDrawn, 0.5, 0.5, true);
   constexpr uint32 ref = 0x80, mask = 0xF0;
   for (uint8 f = NEVER; f <= ALWAYS; f++) {
      for (uint32 stored : { 0x41u, 0x80u, 0xC3u }) {
         for (bool twoSided : { true, false }) {
            if (!twoSided && stored != 0x41) {
               continue;
            }
            const uint8 back = twoSided ? uint8(f % 8 + 1) : f;
            std::vector<Probe> probes;
            for (uint32 y : { 0u, 7u, 8u, 15u }) {
               const bool pass = Compare(y < 8 ? f : back, ref & mask, stored & mask);
               const Rgba want = pass ? kDrawn : Stored(kDest);
               for (uint32 x : { 0u, 15u }) {
                  probes.push_back({ x, y, Colour{ want[0], want[1], want[2], want[3] } });
               }
            }
            char name[96];
            snprintf(name, sizeof name, "LegacyStencil%s%sStored%02X", kFuncNames[f],
                     twoSided ? "TwoSided" : "OneSided", stored);
            FFScene s = Scene(name, v,
                              [f, back, twoSided](LegacyContextState &l) {
                                 uint32 *rs = l.renderStates;
                                 rs[SVGA3D_RS_FRONTWINDING] = SVGA3D_FRONTWINDING_CW;
                                 rs[SVGA3D_RS_STENCILENABLE] = 1;
                                 rs[SVGA3D_RS_STENCILFUNC] = f;
                                 rs[SVGA3D_RS_STENCILREF] = ref;
                                 rs[SVGA3D_RS_STENCILMASK] = mask;
                                 rs[SVGA3D_RS_STENCILENABLE2SIDED] = twoSided;
                                 rs[SVGA3D_RS_CCWSTENCILFUNC] = twoSided ? back : uint8(NEVER);
                              },
                              probes);
            s.stencilClear = int32(stored);
            scenes.push_back(s);
         }
      }
   }
   return scenes;
}

/*
 * Stencil operations of two-sided stencil: the top half wound clockwise
 * (front) with the row's operation in one place (the stencil test
 * failing, the depth test failing, or both passing), the bottom half
 * counter-clockwise with the next operation there; the other places
 * keep (or invert, beside keep). The stored values are read back; the
 * saturating and wrapping operations also start from 0 and 0xFF.
 */
std::vector<FFScene>
StencilOpScenes()
{
   std::vector<FFScene> scenes;
   std::vector<FFVertex> v;
   AddRect(v, { 0, 0, 16, 8 }, kDrawn, 0.5, 0.5);
   AddRect(v, { 0, 8, 16, 16 }, kDrawn, 0.5, 0.5, true);
   constexpr uint32 ref = 0x3C;
   const char *places[3] = { "StencilFail", "DepthFail", "Pass" };
   for (uint8 op = KEEP; op <= DECR; op++) {
      const uint8 back = uint8(op % 8 + 1);
      const bool edges = op == INCRSAT || op == DECRSAT || op == INCR || op == DECR ||
                         back == INCRSAT || back == DECRSAT || back == INCR || back == DECR;
      for (uint32 place = 0; place < 3; place++) {
         for (uint32 initial : { 0x5Au, 0x00u, 0xFFu }) {
            if (initial != 0x5A && !edges) {
               continue;
            }
            std::vector<Probe> probes;
            std::vector<std::array<uint32, 3>> stencil;
            for (uint32 y : { 0u, 7u, 8u, 15u }) {
               for (uint32 x : { 0u, 15u }) {
                  stencil.push_back({ x, y, StencilOp(y < 8 ? op : back, initial, ref) });
               }
            }
            char name[96];
            snprintf(name, sizeof name, "LegacyStencilOp%s%sFrom%02X", kOpNames[op], places[place],
                     initial);
            FFScene s = Scene(name, v,
                              [op, back, place](LegacyContextState &l) {
                                 uint32 *rs = l.renderStates;
                                 const uint32 front[3] = { SVGA3D_RS_STENCILFAIL,
                                                           SVGA3D_RS_STENCILZFAIL,
                                                           SVGA3D_RS_STENCILPASS };
                                 const uint32 ccw[3] = { SVGA3D_RS_CCWSTENCILFAIL,
                                                         SVGA3D_RS_CCWSTENCILZFAIL,
                                                         SVGA3D_RS_CCWSTENCILPASS };
                                 for (uint32 i = 0; i < 3; i++) {
                                    rs[front[i]] = i == place ? op : uint8(op == KEEP ? INVERT : KEEP);
                                    rs[ccw[i]] = i == place ? back : uint8(back == KEEP ? INVERT : KEEP);
                                 }
                                 rs[SVGA3D_RS_FRONTWINDING] = SVGA3D_FRONTWINDING_CW;
                                 rs[SVGA3D_RS_STENCILENABLE] = 1;
                                 rs[SVGA3D_RS_STENCILENABLE2SIDED] = 1;
                                 rs[SVGA3D_RS_STENCILFUNC] = place == 0 ? NEVER : ALWAYS;
                                 rs[SVGA3D_RS_CCWSTENCILFUNC] = place == 0 ? NEVER : ALWAYS;
                                 rs[SVGA3D_RS_STENCILREF] = ref;
                                 rs[SVGA3D_RS_STENCILMASK] = 0xFF;
                                 rs[SVGA3D_RS_STENCILWRITEMASK] = 0xFF;
                                 rs[SVGA3D_RS_ZENABLE] = 1;
                                 rs[SVGA3D_RS_ZWRITEENABLE] = 0;
                                 rs[SVGA3D_RS_ZFUNC] = place == 1 ? NEVER : ALWAYS;
                              },
                              probes);
            s.depthClear = 0.5f;
            s.stencilClear = int32(initial);
            s.stencilProbes = stencil;
            scenes.push_back(s);
         }
      }
   }
   return scenes;
}

/* Cull modes with each front winding: the left half clockwise, the right half counter-clockwise. */
std::vector<FFScene>
CullScenes()
{
   std::vector<FFScene> scenes;
   std::vector<FFVertex> v;
   AddRect(v, { 0, 0, 8, 16 }, kDrawn, 0.5, 0.5);
   AddRect(v, { 8, 0, 16, 16 }, kDrawn, 0.5, 0.5, true);
   const char *cullNames[4] = { "", "None", "Front", "Back" };
   for (uint32 cull : { SVGA3D_FACE_NONE, SVGA3D_FACE_FRONT, SVGA3D_FACE_BACK }) {
      for (uint32 winding : { SVGA3D_FRONTWINDING_CW, SVGA3D_FRONTWINDING_CCW }) {
         std::vector<Probe> probes;
         for (bool ccw : { false, true }) {
            const bool front = ccw == (winding == SVGA3D_FRONTWINDING_CCW);
            const bool drawn = cull == SVGA3D_FACE_NONE || (cull == SVGA3D_FACE_FRONT && !front) ||
                               (cull == SVGA3D_FACE_BACK && front);
            const Rgba want = drawn ? kDrawn : Stored(kDest);
            for (const Probe &p : Probes(ccw ? PixelRect{ 8, 0, 16, 16 } : PixelRect{ 0, 0, 8, 16 },
                                         want)) {
               probes.push_back(p);
            }
         }
         scenes.push_back(Scene(std::string("LegacyCull") + cullNames[cull] +
                                   (winding == SVGA3D_FRONTWINDING_CW ? "FrontClockwise"
                                                                      : "FrontCounterClockwise"),
                                v,
                                [cull, winding](LegacyContextState &l) {
                                   l.renderStates[SVGA3D_RS_CULLMODE] = cull;
                                   l.renderStates[SVGA3D_RS_FRONTWINDING] = winding;
                                },
                                probes));
      }
   }
   return scenes;
}

/*
 * The rasterizer's legacy states: the scissor rectangle [3, 11) x [5, 11)
 * on and off; wireframe fill of a rectangle between the centres of pixels
 * (2, 2) and (13, 13), whose edges and diagonal (x + y = 15) alone are
 * drawn; and a depth bias of 1/1024 in depth units against depth 0.5
 * (24-bit depth), the column bands drawn at 0.5 less k quarters of the
 * bias, tested less: band k passes exactly when k > 4.
 */
std::vector<FFScene>
RasterScenes()
{
   std::vector<FFScene> scenes;
   std::vector<FFVertex> whole;
   AddRect(whole, kWhole, kDrawn, 0.5, 0.5);
   const PixelRect inside = { 3, 5, 11, 11 };
   for (bool on : { true, false }) {
      std::vector<Probe> probes;
      for (auto [x, y] : { std::pair{ 3u, 5u }, { 10u, 10u }, { 7u, 8u }, { 2u, 5u }, { 11u, 10u },
                           { 3u, 4u }, { 10u, 11u }, { 4u, 12u }, { 0u, 0u }, { 15u, 15u } }) {
         const Rgba want = !on || inside.Holds(x, y) ? kDrawn : Stored(kDest);
         probes.push_back({ x, y, Colour{ want[0], want[1], want[2], want[3] } });
      }
      scenes.push_back(Scene(on ? "LegacyScissorOn" : "LegacyScissorOff", whole,
                             [on](LegacyContextState &l) {
                                l.scissor = { 3, 5, 8, 6 };
                                l.renderStates[SVGA3D_RS_SCISSORTESTENABLE] = on;
                             },
                             probes));
   }
   {
      std::vector<FFVertex> v;
      auto centre = [](uint32 p) { return (p + 0.5) / kSize * 2.0 - 1.0; };
      const float l = float(centre(2)), r = float(centre(13)), t = float(-centre(2)),
                  b = float(-centre(13));
      const FFVertex tl = { { l, t, 0.5f }, { 0, 0, -1 }, { 0.2f, 0.8f, 0.4f, 1.0f } };
      FFVertex tr = tl, bl = tl, br = tl;
      tr.pos[0] = br.pos[0] = r;
      bl.pos[1] = br.pos[1] = b;
      v = { tl, tr, bl, tr, br, bl };
      std::vector<Probe> probes;
      const Colour drawn = { kDrawn[0], kDrawn[1], kDrawn[2], kDrawn[3] };
      const Rgba c = Stored(kDest);
      const Colour clear = { c[0], c[1], c[2], c[3] };
      for (auto [x, y] : { std::pair{ 8u, 2u }, { 2u, 8u }, { 13u, 6u }, { 6u, 13u }, { 7u, 8u } }) {
         probes.push_back({ x, y, drawn });
      }
      for (auto [x, y] : { std::pair{ 5u, 5u }, { 10u, 10u }, { 4u, 9u }, { 11u, 6u }, { 0u, 0u } }) {
         probes.push_back({ x, y, clear });
      }
      scenes.push_back(Scene("LegacyWireframeFill", v,
                             [](LegacyContextState &l) { l.renderStates[SVGA3D_RS_FILLMODE] = 2; },
                             probes));
   }
   {
      constexpr double bias = 1.0 / 1024;
      const uint32 ks[8] = { 0, 1, 2, 3, 5, 6, 7, 8 };
      std::vector<FFVertex> v;
      std::vector<Probe> probes;
      for (uint32 band = 0; band < 8; band++) {
         const double z = 0.5 - ks[band] * bias / 4;
         AddRect(v, { 2 * band, 0, 2 * band + 2, 16 }, kDrawn, z, z);
         const Rgba want = ks[band] > 4 ? kDrawn : Stored(kDest);
         for (uint32 y : { 1u, 14u }) {
            probes.push_back({ 2 * band, y, Colour{ want[0], want[1], want[2], want[3] } });
            probes.push_back({ 2 * band + 1, y, Colour{ want[0], want[1], want[2], want[3] } });
         }
      }
      FFScene s = Scene("LegacyDepthBias", v,
                        [](LegacyContextState &l) {
                           uint32 *rs = l.renderStates;
                           rs[SVGA3D_RS_ZENABLE] = 1;
                           rs[SVGA3D_RS_ZWRITEENABLE] = 0;
                           rs[SVGA3D_RS_ZFUNC] = LESS;
                           rs[SVGA3D_RS_DEPTHBIAS] = Bits(float(bias));
                        },
                        probes);
      s.depthClear = 0.5f;
      scenes.push_back(s);
   }
   /*
    * Slope-scaled depth bias: the whole target drawn at depth 0.4 + 0.2 x
    * / 16 (a slope of 1/80 a pixel across), tested less against 0.5. The
    * bias is the scale times the slope, s / 80: column x passes exactly
    * when 0.4 + 0.2 (x + 0.5) / 16 + s / 80 < 0.5, that is x + 0.5 < 8 - s.
    */
   for (float scale : { 4.0f, -4.0f, 0.0f }) {
      std::vector<FFVertex> v;
      AddRect(v, kWhole, kDrawn, 0.4, 0.6);
      std::vector<Probe> probes;
      const double edge = 8 - double(scale);
      for (uint32 x : { 0u, 2u, 3u, 4u, 5u, 7u, 8u, 10u, 11u, 12u, 13u, 15u }) {
         const Rgba want = x + 0.5 < edge ? kDrawn : Stored(kDest);
         for (uint32 y : { 1u, 14u }) {
            probes.push_back({ x, y, Colour{ want[0], want[1], want[2], want[3] } });
         }
      }
      char name[64];
      snprintf(name, sizeof name, "LegacySlopeScaledDepthBias%s%g", scale < 0 ? "Minus" : "",
               fabs(double(scale)));
      FFScene s = Scene(name, v,
                        [scale](LegacyContextState &l) {
                           uint32 *rs = l.renderStates;
                           rs[SVGA3D_RS_ZENABLE] = 1;
                           rs[SVGA3D_RS_ZWRITEENABLE] = 0;
                           rs[SVGA3D_RS_ZFUNC] = LESS;
                           rs[SVGA3D_RS_SLOPESCALEDEPTHBIAS] = Bits(scale);
                        },
                        probes);
      s.depthClear = 0.5f;
      scenes.push_back(s);
   }
   return scenes;
}

/*
 * ps_2_0
 * def c0..c3, the colours of targets 0..3
 * mov oC0, c0 ... mov oC3, c3
 */
std::vector<uint32_t>
FourTargetsPS20(const std::array<Rgba, 4> &colours)
{
   sm3::Program p(0xFFFF0200);
   for (uint32 i = 0; i < 4; i++) {
      const Rgba &c = colours[i];
      p.Def(i, float(c[0]), float(c[1]), float(c[2]), float(c[3]));
   }
   for (uint32 i = 0; i < 4; i++) {
      p.Op(sm3::MOV, { sm3::Dst(sm3::COLOROUT, i), sm3::Src(sm3::CONST, i) });
   }
   return p.Words();
}

/*
 * The write masks of four colour targets, each its own: a pixel program
 * writes a colour of its own to each target over the clear colour, and
 * each target keeps the cleared channels its mask leaves out. Every
 * channel of every target is written in one row and kept in another.
 */
std::vector<FFScene>
TargetMaskScenes()
{
   const std::array<Rgba, 4> colours = { kSource0, kSource1, Rgba{ 0.5, 0.2, 0.1, 0.95 },
                                         Rgba{ 0.05, 0.7, 0.3, 0.15 } };
   const std::array<uint32, 4> rows[] = {
      { 0x1, 0x2, 0x4, 0x8 }, { 0xE, 0xD, 0xB, 0x7 }, { 0xF, 0x5, 0xA, 0x0 }, { 0x3, 0xC, 0x6, 0x9 },
   };
   std::vector<FFScene> scenes;
   std::vector<FFVertex> v;
   AddRect(v, kWhole, kDrawn, 0.5, 0.5);
   for (const std::array<uint32, 4> &masks : rows) {
      std::vector<std::vector<Probe>> probes;
      for (uint32 t = 0; t < 4; t++) {
         Rgba want;
         for (uint32 c = 0; c < 4; c++) {
            want[c] = (masks[t] >> c & 1) ? Unorm8(colours[t][c]) : Unorm8(kDest[c]);
         }
         probes.push_back(Probes(kWhole, want));
      }
      char name[64];
      snprintf(name, sizeof name, "LegacyWriteMasksOfFourTargets%X%X%X%X", masks[0], masks[1],
               masks[2], masks[3]);
      FFScene s = Scene(name, v,
                        [masks](LegacyContextState &l) {
                           uint32 *rs = l.renderStates;
                           rs[SVGA3D_RS_COLORWRITEENABLE] = masks[0];
                           rs[SVGA3D_RS_COLORWRITEENABLE1] = masks[1];
                           rs[SVGA3D_RS_COLORWRITEENABLE2] = masks[2];
                           rs[SVGA3D_RS_COLORWRITEENABLE3] = masks[3];
                        },
                        probes[0]);
      s.ps = FourTargetsPS20(colours);
      s.moreTargets = { probes[1], probes[2], probes[3] };
      scenes.push_back(s);
   }
   return scenes;
}

std::vector<FFScene>
AllLegacyStateScenes()
{
   std::vector<FFScene> all;
   for (const std::vector<FFScene> &table :
        { BlendScenes(), DepthScenes(), StencilScenes(), StencilOpScenes(), CullScenes(),
          RasterScenes(), TargetMaskScenes() }) {
      all.insert(all.end(), table.begin(), table.end());
   }
   return all;
}

class LegacyStateTest : public SceneTest, public testing::WithParamInterface<FFScene> {};

SCENE_CHECKED_D3D9_PROGRAM(scene_four_targets_ps_2_0,
                           FourTargetsPS20({ kSource0, kSource1, Rgba{ 0.5, 0.2, 0.1, 0.95 },
                                             Rgba{ 0.05, 0.7, 0.3, 0.15 } }));

} // namespace


TEST_P(LegacyStateTest, DrawsItsDefinition)
{
   ASSERT_TRUE(StartRig()) << log.All();
   DrawFF(GetParam());
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(State, LegacyStateTest, testing::ValuesIn(AllLegacyStateScenes()),
                         [](const testing::TestParamInfo<FFScene> &info) {
                            return std::string(info.param.name);
                         });
