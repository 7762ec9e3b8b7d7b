/*
 * test_scene3d.cpp --
 *
 *    Scenes drawn by the GL renderer from guest-level commands, in tables:
 *    DX10 programs (token streams with their signature blocks, as the
 *    guest defines them) through the DX draw path, and fixed-function
 *    draws through the legacy draw path, whose keys the shim's key builder
 *    makes. One renderer start serves every scene of the binary. Each
 *    probe's colour comes from a closed form worked out here: a constant,
 *    a gradient of the vertex colours, a texel of a coordinate texture at
 *    the coordinate the fixed-function rules give.
 */

#include <fstream>
#include <functional>
#include <iterator>

#include "sceneDXPrograms.h"
#include "sceneProgramCheck.h"
#include "sceneRig.h"
#include "sceneTypes.h"
#include "shaderTrans.h"
#include "shimInt.h"
#include "sm3Encoder.h"
#include "sm4Encoder.h"
#include "svga3dRenderStates.h"

using namespace scene;

namespace {


/*
 * Render targets of each class, filled from cb0 by one program: what a
 * texel holds is the value converted by the class's own rule.
 */
std::vector<DXScene>
TargetClassScenes()
{
   auto bits = [](std::initializer_list<uint32> words) {
      std::vector<float> f;
      for (uint32 w : words) {
         float v;
         memcpy(&v, &w, 4);
         f.push_back(v);
      }
      return f;
   };
   auto quad = Quad([](float, float) { return std::array<float, 4>{ 0, 0, 0, 1 }; });
   /* Values whose conversions fall clear of a rounding tie. */
   const float linear[4] = { 0.25f, 0.6f, 0.75f, 1.0f };
   std::vector<uint8> unorm, snorm, srgb;
   const float signedValues[4] = { -1.0f, -0.4f, 0.25f, 1.0f };
   for (int i = 0; i < 4; i++) {
      unorm.push_back(uint8(lround(linear[i] * 255)));
      snorm.push_back(uint8(int8(lround(signedValues[i] * 127))));
      srgb.push_back(uint8(lround((i < 3 ? EncodeSRGB(linear[i]) : linear[i]) * 255)));
   }
   return {
      { "TargetUnorm", dx::PassVS(), dx::ConstantPS(), quad, { 0.25f, 0.6f, 0.75f, 1.0f }, {},
        SVGA3D_R8G8B8A8_UNORM, unorm },
      { "TargetSnorm", dx::PassVS(), dx::ConstantPS(), quad, { -1.0f, -0.4f, 0.25f, 1.0f }, {},
        SVGA3D_R8G8B8A8_SNORM, snorm },
      { "TargetUint", dx::PassVS(), dx::ConstantPS(), quad, bits({ 7, 200, 255, 1 }), {},
        SVGA3D_R8G8B8A8_UINT, { 7, 200, 255, 1 } },
      { "TargetSint", dx::PassVS(), dx::ConstantPS(), quad,
        bits({ uint32(-7), uint32(-128), 127, 3 }), {}, SVGA3D_R8G8B8A8_SINT,
        { uint8(-7), 0x80, 127, 3 } },
      { "TargetFloat", dx::PassVS(), dx::ConstantPS(), quad, { -2.5f, 1e6f, 0.125f, 3.0f }, {},
        SVGA3D_R32G32B32A32_FLOAT, FloatBytes({ -2.5f, 1e6f, 0.125f, 3.0f }) },
      { "TargetSrgbEncodesItsLinearValues", dx::PassVS(), dx::ConstantPS(), quad,
        { 0.25f, 0.6f, 0.75f, 1.0f }, {}, SVGA3D_R8G8B8A8_UNORM_SRGB, srgb },
   };
}

std::vector<DXScene>
DXScenes()
{
   const uint32 n = 3, bits = (n << 4 | 1) ^ 5;
   float nf;
   memcpy(&nf, &n, 4);
   /* The two triangles the geometry program makes, apart: nothing between them. */
   std::vector<Probe> twoTriangles;
   for (auto [x, y, in] : { std::tuple{ 1u, 1u, true }, { 4u, 1u, true }, { 1u, 4u, true },
                            { 14u, 11u, true }, { 11u, 14u, true }, { 14u, 14u, true },
                            { 7u, 7u, false }, { 8u, 8u, false }, { 12u, 3u, false },
                            { 3u, 12u, false } }) {
      twoTriangles.push_back({ x, y, in ? Colour{ 0.25, 0.5, 1, 1 } : Colour{ 0, 0, 0, 0 } });
   }
   /*
    * Per pixel (x, y): a loop to x that skips its odd counts, so red is
    * m (m + 1) / 64 with m = x / 2 (the even counts summed); an if and else
    * on the row, green 0.25 in the top half and 0.75 below; a conditional
    * return on the diagonal before blue is lowered from 1 to 0.5.
    */
   std::vector<Probe> branches;
   for (uint32 y = 0; y < kSize; y++) {
      for (uint32 x = 0; x < kSize; x++) {
         const double m = x / 2;
         branches.push_back({ x, y, Colour{ m * (m + 1) / 64, y < 8 ? 0.25 : 0.75,
                                            x == y ? 1 : 0.5, 1 } });
      }
   }
   return {
      { "BranchesOnThePixelsPosition", dx::PassVS(), dx::BranchesPS(),
        Quad([](float, float) { return std::array<float, 4>{ 0, 0, 0, 1 }; }), {}, branches },
      /* A loop to cb0[0].x = 3, a switch on it, a subroutine and integer bit operations. */
      { "FlowControlAndBitOperations", dx::PassVS(), dx::FlowAndBitsPS(),
        Quad([](float, float) { return std::array<float, 4>{ 0, 0, 0, 1 }; }), { nf, 0, 0, 0 },
        Grid([=](uint32, uint32) {
           return Colour{ n / 8.0, 0.5, 0.25, bits / 255.0 };
        }) },
      { "GeometryProgramEmitsTwoStripsCutApart", dx::PassVS(), dx::ColourPS(),
        { { { 0, 0, 0.5f, 1 }, { 0.25f, 0.5f, 1, 1 } } }, {}, twoTriangles,
        SVGA3D_R8G8B8A8_UNORM, {}, dx::TwoTrianglesGS(), SVGA3D_PRIMITIVE_POINTLIST },
      { "ConstantColourFromAConstantBuffer", dx::PassVS(), dx::ConstantPS(),
        Quad([](float, float) { return std::array<float, 4>{ 0, 0, 0, 1 }; }),
        { 0.25f, 0.5f, 0.75f, 1.0f },
        Grid([](uint32, uint32) { return Colour{ Unorm8(0.25), Unorm8(0.5), Unorm8(0.75), 1 }; }) },
      /* Red follows x, green follows y (1 at the top row), blue and alpha constant. */
      { "VertexColourGradient", dx::PassVS(), dx::ColourPS(),
        Quad([](float x, float y) {
           return std::array<float, 4>{ (x + 1) / 2, (y + 1) / 2, 0.25f, 1.0f };
        }),
        {},
        Grid([](uint32 x, uint32 y) {
           return Colour{ (DeviceX(x) + 1) / 2, (DeviceY(y) + 1) / 2, 0.25, 1 };
        }) },
   };
}



/*
 * A sprite of side n pixels centred at pixel corner (cx, cy): the pixels
 * next to its corners show the coordinate texture at their sprite
 * coordinates ((0, 0) at the top left, or at the bottom left when
 * flipped), those just outside it the clear colour.
 */
std::vector<Probe>
SpriteProbes(uint32 cx, uint32 cy, uint32 n, bool flipped = false)
{
   std::vector<Probe> probes;
   const uint32 left = cx - n / 2, top = cy - n / 2;
   for (uint32 y : { top, top + n - 1 }) {
      for (uint32 x : { left, left + n - 1 }) {
         const double t = (y + 0.5 - top) / n;
         probes.push_back({ x, y, CoordTexel((x + 0.5 - left) / n, flipped ? 1 - t : t) });
      }
   }
   for (auto [x, y] : { std::pair{ left - 1, cy }, { left + n, cy }, { cx, top - 1 },
                        { cx, top + n } }) {
      probes.push_back({ x, y, kClear });
   }
   return probes;
}

/* One point at the middle of the target, white, drawn with the states. */
FFScene
Sprite(const char *name, bool expand, std::function<void(LegacyContextState &)> states,
       uint32 n)
{
   return { name, expand, SVGA3D_PRIMITIVE_POINTLIST, 1,
            { { { 0, 0, 0.5f }, { 0, 0, -1 }, { 1, 1, 1, 1 } } }, true,
            [states](LegacyContextState &l) {
               l.renderStates[SVGA3D_RS_POINTSPRITEENABLE] = 1;
               l.renderStates[SVGA3D_RS_POINTSIZE] = Bits(8.0f);
               states(l);
            },
            SpriteProbes(kSize / 2, kSize / 2, n) };
}

/* Clip space scaled by two: every vertex has w = 2 and lands where it would with w = 1. */
void
ProjectionTimesTwo(LegacyContextState &l)
{
   float *m = l.matrices[SVGA3D_TRANSFORM_PROJECTION];
   for (int i = 0; i < 4; i++) {
      m[i * 5] = 2.0f;
   }
}

std::vector<FFScene>
FFScenes()
{
   std::vector<FFScene> scenes;
   /* A quad of the gradient (red with x, green with y), halved and moved to the top right. */
   std::vector<FFVertex> quad;
   for (auto [x, y] : { std::pair{ -1.0f, -1.0f }, { 1.0f, -1.0f }, { -1.0f, 1.0f },
                        { 1.0f, 1.0f } }) {
      quad.push_back({ { x, y, 0.5f }, { 0, 0, -1 }, { (x + 1) / 2, (y + 1) / 2, 0.25f, 1 } });
   }
   std::vector<Probe> moved;
   for (auto [x, y] : { std::pair{ 8u, 0u }, { 15u, 0u }, { 8u, 7u }, { 15u, 7u }, { 11u, 3u } }) {
      double ox = (DeviceX(x) - 0.5) / 0.5, oy = (DeviceY(y) - 0.5) / 0.5;
      moved.push_back({ x, y, Colour{ (ox + 1) / 2, (oy + 1) / 2, 0.25, 1 } });
   }
   for (auto [x, y] : { std::pair{ 7u, 3u }, { 11u, 8u }, { 3u, 12u } }) {
      moved.push_back({ x, y, kClear });
   }
   scenes.push_back({ "WorldMatrixScalesAndMoves", false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2,
                      quad, false,
                      [](LegacyContextState &l) {
                         float *w = l.matrices[SVGA3D_TRANSFORM_WORLD];
                         w[0] = w[5] = 0.5f;
                         w[12] = w[13] = 0.5f;
                         ProjectionTimesTwo(l);
                      },
                      moved });

   /*
    * Sprites of side 8 whatever the host draws them with and whatever the
    * culling and winding states, which only choose how the geometry
    * program orders a sprite's corners; the size comes from the state or
    * from a clamp to the minimum or maximum.
    */
   auto none = [](LegacyContextState &) {};
   for (bool expand : { false, true }) {
      scenes.push_back(Sprite(expand ? "GeometrySprite" : "HostSprite", expand, none, 8));
      scenes.push_back(Sprite(expand ? "GeometrySpriteWithWTwo" : "HostSpriteWithWTwo", expand,
                              ProjectionTimesTwo, 8));
      scenes.push_back(Sprite(expand ? "GeometrySpriteClampedToMaximum" : "HostSpriteClampedToMaximum",
                              expand,
                              [](LegacyContextState &l) {
                                 l.renderStates[SVGA3D_RS_POINTSIZE] = Bits(20.0f);
                                 l.renderStates[SVGA3D_RS_POINTSIZEMAX] = Bits(8.0f);
                              },
                              8));
      scenes.push_back(Sprite(expand ? "GeometrySpriteClampedToMinimum" : "HostSpriteClampedToMinimum",
                              expand,
                              [](LegacyContextState &l) {
                                 l.renderStates[SVGA3D_RS_POINTSIZE] = Bits(2.0f);
                                 l.renderStates[SVGA3D_RS_POINTSIZEMIN] = Bits(8.0f);
                              },
                              8));
   }
   /* The vertex's own size, clamped by the vertex program before the expansion. */
   for (bool expand : { false, true }) {
      FFScene own = Sprite(expand ? "GeometrySpriteOwnSizeClamped" : "HostSpriteOwnSizeClamped",
                           expand,
                           [](LegacyContextState &l) {
                              l.renderStates[SVGA3D_RS_POINTSIZEMAX] = Bits(8.0f);
                           },
                           8);
      own.vertices[0].size = 20.0f;
      own.vertexSize = true;
      scenes.push_back(own);
   }
   /*
    * Sizes scaled by distance: the vertex lies at eye distance d = 0.5, and
    * its size in pixels is the target's height times the state's size
    * times sqrt(1 / (A + B d + C d^2)), then clamped.
    */
   struct Scaled {
      const char *name;
      float size, a, b, c, most;
   };
   for (const Scaled &sc : { Scaled{ "HostSpriteScaledByDistance", 0.25f, 0.0f, 0.25f, 0.5f, 64.0f },
                             Scaled{ "HostSpriteScaledAndClamped", 1.0f, 1.0f, 0.0f, 0.0f, 8.0f } }) {
      const double d = 0.5;
      const double pixels =
         fmin(kSize * sc.size * sqrt(1 / (sc.a + sc.b * d + sc.c * d * d)), sc.most);
      scenes.push_back(Sprite(sc.name, false,
                              [sc](LegacyContextState &l) {
                                 l.renderStates[SVGA3D_RS_POINTSCALEENABLE] = 1;
                                 l.renderStates[SVGA3D_RS_POINTSIZE] = Bits(sc.size);
                                 l.renderStates[SVGA3D_RS_POINTSCALE_A] = Bits(sc.a);
                                 l.renderStates[SVGA3D_RS_POINTSCALE_B] = Bits(sc.b);
                                 l.renderStates[SVGA3D_RS_POINTSCALE_C] = Bits(sc.c);
                                 l.renderStates[SVGA3D_RS_POINTSIZEMAX] = Bits(sc.most);
                              },
                              uint32(pixels)));
   }
   scenes.push_back(Sprite("GeometrySpriteCullingBack", true,
                           [](LegacyContextState &l) {
                              l.renderStates[SVGA3D_RS_CULLMODE] = SVGA3D_FACE_BACK;
                           },
                           8));
   scenes.push_back(Sprite("GeometrySpriteCounterClockwiseFront", true,
                           [](LegacyContextState &l) {
                              l.renderStates[SVGA3D_RS_FRONTWINDING] = SVGA3D_FRONTWINDING_CCW;
                           },
                           8));

   /*
    * A triangle in point fill mode: a sprite of side 6 at each vertex and
    * nothing inside, for either winding on the screen. The quads take the
    * triangle's facing (so that they keep its winding), but whether their
    * sprite coordinates run upwards follows the winding and culling states
    * alone: with culling off the sprites of a triangle clockwise on the
    * screen come out upside down.
    */
   for (bool clockwise : { true, false }) {
      std::vector<FFVertex> v = {
         { { -0.5f, 0.5f, 0.5f }, { 0, 0, -1 }, { 1, 1, 1, 1 } },
         { { 0.5f, 0.5f, 0.5f }, { 0, 0, -1 }, { 1, 1, 1, 1 } },
         { { -0.5f, -0.5f, 0.5f }, { 0, 0, -1 }, { 1, 1, 1, 1 } },
      };
      if (!clockwise) {
         std::swap(v[1], v[2]);
      }
      std::vector<Probe> probes;
      for (auto [x, y] : { std::pair{ 4u, 4u }, { 12u, 4u }, { 4u, 12u } }) {
         std::vector<Probe> p = SpriteProbes(x, y, 6, clockwise);
         probes.insert(probes.end(), p.begin(), p.begin() + 4);
      }
      probes.push_back({ 6, 8, kClear });
      probes.push_back({ 8, 6, kClear });
      scenes.push_back({ clockwise ? "PointFillClockwiseTriangle" : "PointFillCounterClockwiseTriangle",
                         true, SVGA3D_PRIMITIVE_TRIANGLELIST, 1, v, true,
                         [](LegacyContextState &l) {
                            l.renderStates[SVGA3D_RS_FILLMODE] = 0x20001;
                            l.renderStates[SVGA3D_RS_POINTSPRITEENABLE] = 1;
                            l.renderStates[SVGA3D_RS_POINTSIZE] = Bits(6.0f);
                            ProjectionTimesTwo(l);
                         },
                         probes });
   }

   /*
    * The same in perspective, w the eye depth: the third vertex, at depth
    * 4 and twice as high as the other two, lands below them, at (0, 0.5),
    * so the triangle is clockwise on the screen (sprites upside down)
    * while its undivided positions are not.
    */
   {
      const std::vector<FFVertex> v = {
         { { -0.75f, 0.75f, 1 }, { 0, 0, -1 }, { 1, 1, 1, 1 } },
         { { 0.75f, 0.75f, 1 }, { 0, 0, -1 }, { 1, 1, 1, 1 } },
         { { 0, 2, 4 }, { 0, 0, -1 }, { 1, 1, 1, 1 } },
      };
      std::vector<Probe> probes;
      for (auto [x, y] : { std::pair{ 2u, 2u }, { 14u, 2u }, { 8u, 4u } }) {
         std::vector<Probe> p = SpriteProbes(x, y, 4, true);
         probes.insert(probes.end(), p.begin(), p.begin() + 4);
      }
      probes.push_back({ 8, 8, kClear });
      scenes.push_back({ "PointFillTriangleInPerspective", true, SVGA3D_PRIMITIVE_TRIANGLELIST, 1,
                         v, true,
                         [](LegacyContextState &l) {
                            l.renderStates[SVGA3D_RS_FILLMODE] = 0x20001;
                            l.renderStates[SVGA3D_RS_POINTSPRITEENABLE] = 1;
                            l.renderStates[SVGA3D_RS_POINTSIZE] = Bits(4.0f);
                            /* Clip w = eye z, clip z = eye z / 2. */
                            float *m = l.matrices[SVGA3D_TRANSFORM_PROJECTION];
                            m[10] = 0.5f;
                            m[11] = 1.0f;
                            m[15] = 0.0f;
                         },
                         probes });
   }

   /*
    * Sphere-map coordinates of a quad whose normal leans right and up,
    * with the viewer at infinity (view vector V = (0, 0, -1)): the
    * reflection R = 2 (N . V) N - V, and u, v = 0.5 (R - (0, 0, 1)) /
    * |R - (0, 0, 1)| + 0.5.
    */
   {
      const double n[3] = { 0.48, 0.36, -0.8 }, view[3] = { 0, 0, -1 };
      const double nv = n[0] * view[0] + n[1] * view[1] + n[2] * view[2];
      double r[3];
      for (int i = 0; i < 3; i++) {
         r[i] = 2 * nv * n[i] - view[i];
      }
      r[2] -= 1;
      const double len = sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
      const Colour texel = CoordTexel(0.5 * r[0] / len + 0.5, 0.5 * r[1] / len + 0.5);
      std::vector<FFVertex> v;
      for (auto [x, y] : { std::pair{ -1.0f, -1.0f }, { 1.0f, -1.0f }, { -1.0f, 1.0f },
                           { 1.0f, 1.0f } }) {
         v.push_back({ { x, y, 0.5f }, { float(n[0]), float(n[1]), float(n[2]) }, { 1, 1, 1, 1 } });
      }
      scenes.push_back({ "SphereMapCoordinates", false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2, v, true,
                         [](LegacyContextState &l) {
                            l.renderStates[SVGA3D_RS_LOCALVIEWER] = 0;
                            l.textureStages[0][SVGA3D_TS_TEXCOORDGEN] =
                               SVGA3D_TEXCOORD_GEN_SPHERE;
                         },
                         Grid([texel](uint32, uint32) { return texel; }) });
   }
   return scenes;
}


/* Lighting, per vertex as the fixed-function pipeline does it, in double precision. */

using Vec3 = std::array<double, 3>;

double
Dot(const Vec3 &a, const Vec3 &b)
{
   return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3
Unit(const Vec3 &a)
{
   const double n = sqrt(Dot(a, a));
   return { a[0] / n, a[1] / n, a[2] / n };
}

double
Sat(double v)
{
   return fmin(fmax(v, 0.0), 1.0);
}

struct Light {
   uint32 type;
   Vec3 diffuse, specular, ambient, position, direction;
   double range, falloff, att0, att1, att2, theta, phi;
};

struct Material {
   Vec3 diffuse, ambient, specular, emissive;
   double power;
};

/*
 * The colour a lit vertex at eye-space position p with normal n gets, the
 * specular colour added: ambient = global + att spot ambient; diffuse =
 * att spot max(N.L, 0) diffuse; specular = att spot max(N.H, 0)^power
 * specular where N.L > 0, H the unit half vector of the view and light
 * vectors; att = 1 / (a0 + a1 d + a2 d^2) within the range, spot =
 * saturate((rho - cos(phi / 2)) / (cos(theta / 2) - cos(phi / 2)))^falloff.
 */
Colour
LitVertex(const Vec3 &p, const Vec3 &n, const Light &l, const Material &m, const Vec3 &global,
          bool localViewer)
{
   const Vec3 view = localViewer ? Unit({ -p[0], -p[1], -p[2] }) : Vec3{ 0, 0, -1 };
   Vec3 toLight;
   double att = 1, spot = 1;
   if (l.type == SVGA3D_LIGHTTYPE_DIRECTIONAL) {
      toLight = Unit({ -l.direction[0], -l.direction[1], -l.direction[2] });
   } else {
      const Vec3 v = { l.position[0] - p[0], l.position[1] - p[1], l.position[2] - p[2] };
      const double d = sqrt(Dot(v, v));
      toLight = { v[0] / d, v[1] / d, v[2] / d };
      att = d < l.range ? 1 / (l.att0 + l.att1 * d + l.att2 * d * d) : 0;
      if (l.type == SVGA3D_LIGHTTYPE_SPOT2) {
         const double rho = -Dot(toLight, Unit(l.direction));
         const double outer = cos(l.phi / 2), inner = cos(l.theta / 2);
         spot = pow(Sat((rho - outer) / (inner - outer)), l.falloff);
      }
   }
   const double nl = Dot(n, toLight);
   const Vec3 h = Unit({ view[0] + toLight[0], view[1] + toLight[1], view[2] + toLight[2] });
   const double spec = nl > 0 ? pow(fmax(Dot(n, h), 0.0), m.power) * att * spot : 0;
   Colour c;
   for (int i = 0; i < 3; i++) {
      const double ambient = (global[i] + att * spot * l.ambient[i]) * m.ambient[i];
      const double diffuse = att * spot * fmax(nl, 0.0) * l.diffuse[i] * m.diffuse[i];
      c[i] = Sat(Sat(ambient + diffuse + m.emissive[i]) + Sat(m.specular[i] * spec * l.specular[i]));
   }
   c[3] = 1;
   return c;
}

/*
 * The colour at pixel (x, y) of a strip over the whole target with
 * corner colours c[0..3] at (-1, -1), (1, -1), (-1, 1), (1, 1): each of
 * its two triangles interpolates its three corners linearly.
 */
Colour
StripColour(const std::array<Colour, 4> &c, uint32 x, uint32 y)
{
   const double u = (DeviceX(x) + 1) / 2, v = (DeviceY(y) + 1) / 2;
   Colour out;
   for (int i = 0; i < 4; i++) {
      out[i] = u + v < 1 ? c[0][i] + (c[1][i] - c[0][i]) * u + (c[2][i] - c[0][i]) * v
                         : c[3][i] + (c[2][i] - c[3][i]) * (1 - u) + (c[1][i] - c[3][i]) * (1 - v);
   }
   return out;
}

/* Probes off the strip's diagonal. */
std::vector<Probe>
StripProbes(const std::array<Colour, 4> &c)
{
   std::vector<Probe> probes;
   for (uint32 y : { 2u, 6u, 12u, 15u }) {
      for (uint32 x : { 1u, 4u, 10u, 14u }) {
         probes.push_back({ x, y, StripColour(c, x, y) });
      }
   }
   return probes;
}

/*
 * A strip lit by one light: eye-space corners (+-half, +-half, z), the
 * normal n, a projection that scales x and y by 1 / half to fill the
 * target.
 */
FFScene
Lit(const char *name, const Light &l, double half, double z, const Vec3 &n, bool localViewer)
{
   const Material m = { { 0.8, 0.7, 0.6 }, { 0.5, 0.5, 0.5 }, { 1, 0.9, 0.8 }, { 0.05, 0, 0.1 }, 4 };
   const Vec3 global = { 32 / 255.0, 16 / 255.0, 48 / 255.0 };
   std::vector<FFVertex> v;
   std::array<Colour, 4> colours;
   int i = 0;
   for (auto [x, y] : { std::pair{ -1.0, -1.0 }, { 1.0, -1.0 }, { -1.0, 1.0 }, { 1.0, 1.0 } }) {
      const Vec3 p = { x * half, y * half, z };
      v.push_back({ { float(p[0]), float(p[1]), float(p[2]) },
                    { float(n[0]), float(n[1]), float(n[2]) }, { 1, 1, 1, 1 } });
      colours[i++] = LitVertex(p, n, l, m, global, localViewer);
   }
   auto f4 = [](const Vec3 &c, float w) {
      return std::array<float, 4>{ float(c[0]), float(c[1]), float(c[2]), w };
   };
   return { name, false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2, v, false,
            [=](LegacyContextState &s) {
               s.renderStates[SVGA3D_RS_LIGHTINGENABLE] = 1;
               s.renderStates[SVGA3D_RS_SPECULARENABLE] = 1;
               s.renderStates[SVGA3D_RS_VERTEXMATERIALENABLE] = 0;
               s.renderStates[SVGA3D_RS_LOCALVIEWER] = localViewer;
               s.renderStates[SVGA3D_RS_AMBIENT] = 0xFF201030u;
               const std::array<float, 4> mat[4] = { f4(m.diffuse, 1), f4(m.ambient, 1),
                                                     f4(m.specular, 1), f4(m.emissive, 1) };
               memcpy(s.material, mat, sizeof mat);
               s.shininess = float(m.power);
               LegacyLight &light = s.lights[0];
               light.enabled = 1;
               light.type = l.type;
               light.inWorldSpace = 1;
               for (auto [to, from] : { std::pair{ light.diffuse, &l.diffuse },
                                        { light.specular, &l.specular },
                                        { light.ambient, &l.ambient },
                                        { light.position, &l.position },
                                        { light.direction, &l.direction } }) {
                  for (int c = 0; c < 3; c++) {
                     to[c] = float((*from)[c]);
                  }
               }
               light.range = float(l.range);
               light.falloff = float(l.falloff);
               light.attenuation0 = float(l.att0);
               light.attenuation1 = float(l.att1);
               light.attenuation2 = float(l.att2);
               light.theta = float(l.theta);
               light.phi = float(l.phi);
               float *proj = s.matrices[SVGA3D_TRANSFORM_PROJECTION];
               proj[0] = proj[5] = float(1 / half);
               proj[10] = float(0.5 / z);
            },
            StripProbes(colours) };
}

std::vector<FFScene>
LightScenes()
{
   const Vec3 facing = { 0, 0, -1 }, leaning = Unit({ 0.3, -0.2, -1 });
   Light directional = { SVGA3D_LIGHTTYPE_DIRECTIONAL, { 0.5, 0.6, 0.7 }, { 0.6, 0.5, 0.4 },
                         { 0.1, 0.2, 0.1 }, {}, { 0.6, 0.2, 0.8 }, 0, 0, 0, 0, 0, 0, 0 };
   Light point = { SVGA3D_LIGHTTYPE_POINT, { 0.9, 0.8, 0.7 }, { 0.5, 0.5, 0.5 },
                   { 0.1, 0.1, 0.2 }, { 0.4, 0.3, -0.5 }, {}, 10, 0, 0.5, 0.3, 0.2, 0, 0 };
   Light spot = { SVGA3D_LIGHTTYPE_SPOT2, { 1, 0.9, 0.8 }, { 0.6, 0.6, 0.6 }, { 0.2, 0.1, 0.1 },
                  { 0, 0, 0 }, { 0.15, 0, 1 }, 10, 1.5, 1, 0, 0, 0.3, 0.9 };
   Light outOfRange = point;
   outOfRange.range = 0.5;
   return {
      Lit("DirectionalLightWithSpecular", directional, 1, 0.5, facing, true),
      Lit("DirectionalLightViewerAtInfinity", directional, 1, 0.5, leaning, false),
      Lit("PointLightAttenuated", point, 1, 0.5, leaning, true),
      Lit("PointLightOutOfRange", outOfRange, 1, 0.5, facing, true),
      Lit("SpotLightBetweenItsCones", spot, 0.25, 1, facing, true),
   };
}


/* The fog of the fog scenes: its colours, its factor of a depth in each mode, its states. */
struct Fog {
   double start, end, density;

   static constexpr Colour kVertexColour = { 0.9, 0.8, 0.7, 1 };
   static constexpr Colour kFogColour = { 0x20 / 255.0, 0x40 / 255.0, 0xC0 / 255.0, 1 };

   /* Mode 1 exp, 2 exp2, 3 linear. */
   double Factor(uint32 mode, double d) const
   {
      switch (mode) {
      case 1: return Sat(exp(-density * d));
      case 2: return Sat(exp(-(density * d) * (density * d)));
      default: return Sat((end - d) / (end - start));
      }
   }

   static Colour Mixed(double f)
   {
      Colour c;
      for (int i = 0; i < 3; i++) {
         c[i] = f * kVertexColour[i] + (1 - f) * kFogColour[i];
      }
      c[3] = 1;
      return c;
   }

   void States(LegacyContextState &l, bool table, uint32 mode) const
   {
      l.renderStates[SVGA3D_RS_FOGENABLE] = 1;
      l.renderStates[SVGA3D_RS_FOGMODE] = (table ? 2u : 1u) << 16 | mode;
      l.renderStates[SVGA3D_RS_FOGCOLOR] = 0xFF2040C0u;
      l.renderStates[SVGA3D_RS_FOGSTART] = Bits(float(start));
      l.renderStates[SVGA3D_RS_FOGEND] = Bits(float(end));
      l.renderStates[SVGA3D_RS_FOGDENSITY] = Bits(float(density));
   }
};

/*
 * Vertex and table fog in each mode over a strip whose corners position
 * gives: each probe's factor from factor(table, mode, u) at its screen
 * fraction u, more states after the fog's.
 */
std::vector<FFScene>
FogTable(const std::string &prefix, const Fog &fog,
         const std::function<std::array<float, 3>(float, float)> &position,
         const std::vector<uint32> &rows, const std::vector<uint32> &columns,
         const std::function<double(bool, uint32, double)> &factor,
         const std::function<void(LegacyContextState &)> &more)
{
   std::vector<FFVertex> v;
   for (auto [x, y] : { std::pair{ -1.0f, -1.0f }, { 1.0f, -1.0f }, { -1.0f, 1.0f },
                        { 1.0f, 1.0f } }) {
      const std::array<float, 3> p = position(x, y);
      v.push_back({ { p[0], p[1], p[2] }, { 0, 0, -1 },
                    { float(Fog::kVertexColour[0]), float(Fog::kVertexColour[1]),
                      float(Fog::kVertexColour[2]), 1 } });
   }
   struct Row {
      const char *name;
      bool table;
      uint32 mode;            /* 1 exp, 2 exp2, 3 linear */
   };
   std::vector<FFScene> scenes;
   for (const Row &r : { Row{ "VertexFogLinear", false, 3 }, Row{ "VertexFogExp", false, 1 },
                         Row{ "VertexFogExp2", false, 2 }, Row{ "TableFogLinear", true, 3 },
                         Row{ "TableFogExp", true, 1 }, Row{ "TableFogExp2", true, 2 } }) {
      std::vector<Probe> probes;
      for (uint32 y : rows) {
         for (uint32 x : columns) {
            probes.push_back({ x, y, Fog::Mixed(factor(r.table, r.mode, (DeviceX(x) + 1) / 2)) });
         }
      }
      /* The names outlive the table. */
      static std::vector<std::unique_ptr<char[]>> names;
      const size_t size = prefix.size() + strlen(r.name) + 1;
      names.push_back(std::make_unique<char[]>(size));
      snprintf(names.back().get(), size, "%s%s", prefix.c_str(), r.name);
      scenes.push_back({ names.back().get(), false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2, v, false,
                         [=](LegacyContextState &l) {
                            fog.States(l, r.table, r.mode);
                            more(l);
                         },
                         probes });
   }
   return scenes;
}


/*
 * Fog of a strip whose depth runs from 0.2 at the left to 0.8 at the
 * right (no projection, so the eye depth is also the window depth): the
 * factor f is (end - d) / (end - start), e^(-density d) or
 * e^(-(density d)^2), saturated, and the colour f c + (1 - f) fog. Vertex
 * fog takes f at the vertices and interpolates it; table fog takes it at
 * each pixel's own depth.
 */
std::vector<FFScene>
FogScenes()
{
   const Fog fog = { 0.1, 1.0, 1.5 };
   return FogTable(
      "", fog, [](float x, float y) { return std::array<float, 3>{ x, y, x < 0 ? 0.2f : 0.8f }; },
      { 1, 9 }, { 0, 3, 7, 12, 15 },
      [=](bool table, uint32 mode, double u) {
         return table ? fog.Factor(mode, 0.2 + 0.6 * u)
                      : fog.Factor(mode, 0.2) + (fog.Factor(mode, 0.8) - fog.Factor(mode, 0.2)) * u;
      },
      [](LegacyContextState &) {});
}


/*
 * Fog in perspective: the strip's left edge at eye depth 1, its right edge
 * at 3 (each vertex at (x z, y z, z), so it lands at device x), through a
 * projection whose w is the eye depth. Along a row at screen fraction u
 * the eye depth is 1 / ((1 - u) / 1 + u / 3). Vertex fog computes the
 * factor at each vertex (saturated there) and interpolates it with the
 * perspective; table fog computes it at each pixel from the pixel's w.
 * Linear fog from 1.5 to 2.5 saturates at both edges, so the two differ
 * although the factor is linear in the depth.
 */
std::vector<FFScene>
PerspectiveFogScenes()
{
   const double z0 = 1.0, z1 = 3.0;
   const Fog fog = { 1.5, 2.5, 0.5 };
   return FogTable(
      "Perspective", fog,
      [=](float x, float y) {
         const float z = float(x < 0 ? z0 : z1);
         return std::array<float, 3>{ x * z, y * z, z };
      },
      { 2, 11 }, { 0, 4, 7, 10, 15 },
      [=](bool table, uint32 mode, double u) {
         const double inverse = (1 - u) / z0 + u / z1;
         return table ? fog.Factor(mode, 1 / inverse)
                      : ((1 - u) * fog.Factor(mode, z0) / z0 + u * fog.Factor(mode, z1) / z1) /
                           inverse;
      },
      [](LegacyContextState &l) {
         /* x, y kept; device z one half; w the eye depth. */
         float *m = l.matrices[SVGA3D_TRANSFORM_PROJECTION];
         memset(m, 0, 16 * sizeof *m);
         m[0] = m[5] = 1.0f;
         m[10] = 0.5f;
         m[11] = 1.0f;
      });
}


/* A strip over the target with the colour and texture coordinates of its corners. */
std::vector<FFVertex>
TexturedStrip(const Colour &colour, const std::function<std::array<float, 2>(float, float)> &uv)
{
   std::vector<FFVertex> v;
   for (auto [x, y] : { std::pair{ -1.0f, -1.0f }, { 1.0f, -1.0f }, { -1.0f, 1.0f },
                        { 1.0f, 1.0f } }) {
      FFVertex vertex = { { x, y, 0.5f }, { 0, 0, -1 },
                          { float(colour[0]), float(colour[1]), float(colour[2]),
                            float(colour[3]) } };
      const std::array<float, 2> c = uv(x, y);
      vertex.uv[0] = c[0];
      vertex.uv[1] = c[1];
      v.push_back(vertex);
   }
   return v;
}

/* Texture coordinates that put texel (x, y) of the coordinate texture on pixel (x, y). */
std::array<float, 2>
PixelTexel(float x, float y)
{
   return { (x + 1) / 2, (1 - y) / 2 };
}

/*
 * The colour operations of stage 0 on T, the coordinate texture's texel
 * (5, 9), D, the vertex colour, and F, the texture factor; the alpha
 * operation of each row is given beside it.
 */
std::vector<FFScene>
StageScenes()
{
   const Colour t = CoordTexel(5.5 / 16, 9.5 / 16);
   const Colour d = { 0.2, 0.5, 0.9, 0.6 };
   const Colour f = { 0x40 / 255.0, 0x20 / 255.0, 0x10 / 255.0, 0x80 / 255.0 };
   using Op = std::function<double(int)>;   /* the result of one channel */
   struct Row {
      const char *name;
      uint32 op, arg1, arg2, arg0;
      Op colour;
      uint32 alphaOp, alphaArg1, alphaArg2;
      Op alpha;
   };
   const uint32 T = SVGA3D_TA_TEXTURE, D = SVGA3D_TA_DIFFUSE, F = SVGA3D_TA_TFACTOR;
   const uint32 A = SVGA3D_TM_ALPHA, I = SVGA3D_TM_INVERSE;
   auto ta = [=](int) { return t[3]; };
   auto da = [=](int) { return d[3]; };
   auto dot3 = [=](int) {
      double sum = 0;
      for (int c = 0; c < 3; c++) {
         sum += (t[c] - 0.5) * (d[c] - 0.5);
      }
      return Sat(4 * sum);
   };
   const Row rows[] = {
      { "SelectArg1", SVGA3D_TC_SELECTARG1, T, D, F, [=](int i) { return t[i]; },
        SVGA3D_TC_SELECTARG1, T, D, ta },
      { "SelectArg2", SVGA3D_TC_SELECTARG2, T, D, F, [=](int i) { return d[i]; },
        SVGA3D_TC_SELECTARG2, T, D, da },
      { "Modulate", SVGA3D_TC_MODULATE, T, D, F, [=](int i) { return t[i] * d[i]; },
        SVGA3D_TC_MODULATE, T, D, [=](int) { return t[3] * d[3]; } },
      { "Modulate2x", SVGA3D_TC_MODULATE2X, T, D, F, [=](int i) { return Sat(2 * t[i] * d[i]); },
        SVGA3D_TC_MODULATE2X, T, D, [=](int) { return Sat(2 * t[3] * d[3]); } },
      { "Modulate4x", SVGA3D_TC_MODULATE4X, T, D, F, [=](int i) { return Sat(4 * t[i] * d[i]); },
        SVGA3D_TC_MODULATE4X, T, F, [=](int) { return Sat(4 * t[3] * f[3]); } },
      { "Add", SVGA3D_TC_ADD, T, D, F, [=](int i) { return Sat(t[i] + d[i]); },
        SVGA3D_TC_ADD, F, D, [=](int) { return Sat(f[3] + d[3]); } },
      { "AddSigned", SVGA3D_TC_ADDSIGNED, T, D, F, [=](int i) { return Sat(t[i] + d[i] - 0.5); },
        SVGA3D_TC_ADDSIGNED, T, D, [=](int) { return Sat(t[3] + d[3] - 0.5); } },
      { "AddSigned2x", SVGA3D_TC_ADDSIGNED2X, T, D, F,
        [=](int i) { return Sat(2 * (t[i] + d[i] - 0.5)); }, SVGA3D_TC_SELECTARG1, F, D,
        [=](int) { return f[3]; } },
      { "Subtract", SVGA3D_TC_SUBTRACT, D, T, F, [=](int i) { return Sat(d[i] - t[i]); },
        SVGA3D_TC_SUBTRACT, D, F, [=](int) { return Sat(d[3] - f[3]); } },
      { "AddSmooth", SVGA3D_TC_ADDSMOOTH, T, D, F,
        [=](int i) { return Sat(t[i] + d[i] - t[i] * d[i]); }, SVGA3D_TC_ADDSMOOTH, T, D,
        [=](int) { return Sat(t[3] + d[3] - t[3] * d[3]); } },
      { "BlendDiffuseAlpha", SVGA3D_TC_BLENDDIFFUSEALPHA, T, F, D,
        [=](int i) { return t[i] * d[3] + f[i] * (1 - d[3]); }, SVGA3D_TC_SELECTARG1, T, D, ta },
      { "BlendTextureAlpha", SVGA3D_TC_BLENDTEXTUREALPHA, D, F, T,
        [=](int i) { return d[i] * t[3] + f[i] * (1 - t[3]); }, SVGA3D_TC_SELECTARG1, T, D, ta },
      { "BlendTextureAlphaPremultiplied", SVGA3D_TC_BLENDTEXTUREALPHAPM, D, F, T,
        [=](int i) { return Sat(d[i] + f[i] * (1 - t[3])); }, SVGA3D_TC_SELECTARG1, T, D, ta },
      { "BlendFactorAlpha", SVGA3D_TC_BLENDFACTORALPHA, T, D, F,
        [=](int i) { return t[i] * f[3] + d[i] * (1 - f[3]); }, SVGA3D_TC_SELECTARG1, T, D, ta },
      { "BlendCurrentAlphaIsTheDiffuseAtStageZero", SVGA3D_TC_BLENDCURRENTALPHA, T, F, D,
        [=](int i) { return t[i] * d[3] + f[i] * (1 - d[3]); }, SVGA3D_TC_SELECTARG1, T, D, ta },
      { "ModulateAlphaAddColour", SVGA3D_TC_MODULATEALPHA_ADDCOLOR, T, D, F,
        [=](int i) { return Sat(t[i] + t[3] * d[i]); }, SVGA3D_TC_SELECTARG1, T, D, ta },
      { "ModulateColourAddAlpha", SVGA3D_TC_MODULATECOLOR_ADDALPHA, T, D, F,
        [=](int i) { return Sat(t[i] * d[i] + t[3]); }, SVGA3D_TC_SELECTARG1, T, D, ta },
      { "ModulateInverseAlphaAddColour", SVGA3D_TC_MODULATEINVALPHA_ADDCOLOR, T, D, F,
        [=](int i) { return Sat((1 - t[3]) * d[i] + t[i]); }, SVGA3D_TC_SELECTARG1, T, D, ta },
      { "ModulateInverseColourAddAlpha", SVGA3D_TC_MODULATEINVCOLOR_ADDALPHA, T, D, F,
        [=](int i) { return Sat((1 - t[i]) * d[i] + t[3]); }, SVGA3D_TC_SELECTARG1, T, D, ta },
      /* The dot product goes to all four channels, whatever the alpha operation. */
      { "DotProduct3", SVGA3D_TC_DOTPRODUCT3, T, D, F, dot3, SVGA3D_TC_SELECTARG1, T, D, dot3 },
      { "MultiplyAdd", SVGA3D_TC_MULTIPLYADD, T, D, F,
        [=](int i) { return Sat(f[i] + t[i] * d[i]); }, SVGA3D_TC_MULTIPLYADD, T, D,
        [=](int) { return Sat(f[3] + t[3] * d[3]); } },
      { "Lerp", SVGA3D_TC_LERP, T, D, F,
        [=](int i) { return f[i] * t[i] + (1 - f[i]) * d[i]; }, SVGA3D_TC_LERP, T, D,
        [=](int) { return f[3] * t[3] + (1 - f[3]) * d[3]; } },
      { "InverseAndAlphaReplicateArguments", SVGA3D_TC_MODULATE, T | I, D | A, F,
        [=](int i) { return (1 - t[i]) * d[3]; }, SVGA3D_TC_SELECTARG1, T | I, D,
        [=](int) { return 1 - t[3]; } },
   };
   std::vector<FFScene> scenes;
   for (const Row &r : rows) {
      Colour c;
      for (int i = 0; i < 3; i++) {
         c[i] = r.colour(i);
      }
      c[3] = r.alpha(3);
      scenes.push_back({ r.name, false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2,
                         TexturedStrip(d, [](float, float) {
                            return std::array<float, 2>{ 5.5f / 16, 9.5f / 16 };
                         }),
                         true,
                         [r](LegacyContextState &l) {
                            uint32 *stage = l.textureStages[0];
                            stage[SVGA3D_TS_COLOROP] = r.op;
                            stage[SVGA3D_TS_COLORARG1] = r.arg1;
                            stage[SVGA3D_TS_COLORARG2] = r.arg2;
                            stage[SVGA3D_TS_COLORARG0] = r.arg0;
                            stage[SVGA3D_TS_ALPHAOP] = r.alphaOp;
                            stage[SVGA3D_TS_ALPHAARG1] = r.alphaArg1;
                            stage[SVGA3D_TS_ALPHAARG2] = r.alphaArg2;
                            stage[SVGA3D_TS_ALPHAARG0] = r.arg0;
                            l.renderStates[SVGA3D_RS_TEXTUREFACTOR] = 0x80402010u;
                         },
                         Grid([c](uint32, uint32) { return c; }), false, true });
   }

   /*
    * Stage 1 modulates what stage 0 left (the texture) with the factor;
    * the texel runs with the pixel here.
    */
   std::vector<Probe> twoStages;
   for (auto [x, y] : { std::pair{ 1u, 2u }, { 9u, 4u }, { 14u, 13u } }) {
      const Colour texel = CoordTexel((x + 0.5) / 16, (y + 0.5) / 16);
      twoStages.push_back({ x, y, Colour{ texel[0] * f[0], texel[1] * f[1], texel[2] * f[2],
                                          texel[3] } });
   }
   scenes.push_back({ "SecondStageModulatesTheFirst", false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2,
                      TexturedStrip(d, PixelTexel), true,
                      [](LegacyContextState &l) {
                         uint32 *stage = l.textureStages[1];
                         stage[SVGA3D_TS_COLOROP] = SVGA3D_TC_MODULATE;
                         stage[SVGA3D_TS_COLORARG1] = SVGA3D_TA_PREVIOUS;
                         stage[SVGA3D_TS_COLORARG2] = SVGA3D_TA_TFACTOR;
                         stage[SVGA3D_TS_ALPHAOP] = SVGA3D_TC_SELECTARG1;
                         stage[SVGA3D_TS_ALPHAARG1] = SVGA3D_TA_PREVIOUS;
                         l.renderStates[SVGA3D_RS_TEXTUREFACTOR] = 0x80402010u;
                      },
                      twoStages, false, true });

   /*
    * The alpha test against a reference of 0.5 (128 of 255) with the
    * texture's alpha, 247 - 16 j in row j: rows 0-7 lie above it, rows
    * 8-15 below. Failing pixels keep the clear colour.
    */
   for (const auto &test : { std::pair{ "AlphaTestGreater", 5u }, { "AlphaTestLessEqual", 4u },
                             { "AlphaTestNever", 1u } }) {
      const char *name = test.first;
      const uint32 func = test.second;
      std::vector<Probe> probes;
      for (uint32 y : { 0u, 3u, 7u, 8u, 12u, 15u }) {
         for (uint32 x : { 2u, 11u }) {
            const bool above = 247 - 16 * int(y) > 128;
            const bool pass = func == 5 ? above : func == 4 ? !above : false;
            probes.push_back({ x, y, pass ? CoordTexel((x + 0.5) / 16, (y + 0.5) / 16) : kClear });
         }
      }
      scenes.push_back({ name, false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2,
                         TexturedStrip(d, PixelTexel), true,
                         [func](LegacyContextState &l) {
                            l.renderStates[SVGA3D_RS_ALPHATESTENABLE] = 1;
                            l.renderStates[SVGA3D_RS_ALPHAFUNC] = func;
                            l.renderStates[SVGA3D_RS_ALPHAREF] = Bits(0.5f);
                         },
                         probes, false, true });
   }

   /* The colour key of stage 0 is texel (5, 9): that pixel alone is discarded. */
   std::vector<Probe> keyed = { { 5, 9, kClear } };
   for (auto [x, y] : { std::pair{ 4u, 9u }, { 6u, 9u }, { 5u, 8u }, { 5u, 10u }, { 12u, 2u } }) {
      keyed.push_back({ x, y, CoordTexel((x + 0.5) / 16, (y + 0.5) / 16) });
   }
   scenes.push_back({ "ColourKeyDiscardsTheKeyedTexel", false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2,
                      TexturedStrip(d, PixelTexel), true,
                      [](LegacyContextState &l) {
                         l.textureStages[0][SVGA3D_TS_COLOR_KEY_ENABLE] = 1;
                         l.textureStages[0][SVGA3D_TS_COLOR_KEY] = CoordWord(5, 9);
                      },
                      keyed, false, true });
   return scenes;
}


/* A white strip over the target at depth 0.5 with normal n. */
std::vector<FFVertex>
WhiteStrip(const Vec3 &n = { 0, 0, -1 })
{
   std::vector<FFVertex> v;
   for (auto [x, y] : { std::pair{ -1.0f, -1.0f }, { 1.0f, -1.0f }, { -1.0f, 1.0f },
                        { 1.0f, 1.0f } }) {
      v.push_back({ { x, y, 0.5f }, { float(n[0]), float(n[1]), float(n[2]) }, { 1, 1, 1, 1 } });
   }
   return v;
}

/* Texture matrix 0 taking (s, t) to (0.5 s + 0.5, 0.5 t + 0.5), applied to two coordinates. */
void
HalfAndMiddle(LegacyContextState &l)
{
   float *m = l.matrices[SVGA3D_TRANSFORM_TEXTURE0];
   m[0] = m[5] = 0.5f;
   m[12] = m[13] = 0.5f;
   l.textureStages[0][SVGA3D_TS_TEXTURETRANSFORMFLAGS] =
      SVGA3D_TEX_TRANSFORM_S | SVGA3D_TEX_TRANSFORM_T;
}

/*
 * Generated coordinates through a texture transform, clip planes and a
 * wide line.
 */
std::vector<FFScene>
CoordinateAndClipScenes()
{
   std::vector<FFScene> scenes;
   /* Eye-space position: texel (x, 15 - y) at pixel (x, y). */
   std::vector<Probe> position;
   for (auto [x, y] : { std::pair{ 0u, 0u }, { 5u, 3u }, { 10u, 12u }, { 15u, 15u } }) {
      position.push_back({ x, y, CoordTexel((x + 0.5) / 16, (15 - y + 0.5) / 16) });
   }
   scenes.push_back({ "EyePositionCoordinatesTransformed", false, SVGA3D_PRIMITIVE_TRIANGLESTRIP,
                      2, WhiteStrip(), true,
                      [](LegacyContextState &l) {
                         l.textureStages[0][SVGA3D_TS_TEXCOORDGEN] =
                            SVGA3D_TEXCOORD_GEN_EYE_POSITION;
                         HalfAndMiddle(l);
                      },
                      position });
   /* Eye-space normal and reflection vector (viewer at infinity), halved and moved. */
   const Vec3 n = Unit({ 0.4, -0.5, -0.7 });
   const double nv = -n[2];
   const Vec3 r = { 2 * nv * n[0], 2 * nv * n[1], 2 * nv * n[2] + 1 };
   for (auto [name, gen, c] :
        { std::tuple{ "EyeNormalCoordinates", uint32(SVGA3D_TEXCOORD_GEN_EYE_NORMAL), n },
          std::tuple{ "ReflectionVectorCoordinates",
                      uint32(SVGA3D_TEXCOORD_GEN_REFLECTIONVECTOR), r } }) {
      const Colour texel = CoordTexel(0.5 * c[0] + 0.5, 0.5 * c[1] + 0.5);
      const uint32 mode = gen;
      scenes.push_back({ name, false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2, WhiteStrip(n), true,
                         [mode](LegacyContextState &l) {
                            l.renderStates[SVGA3D_RS_LOCALVIEWER] = 0;
                            l.textureStages[0][SVGA3D_TS_TEXCOORDGEN] = mode;
                            HalfAndMiddle(l);
                         },
                         Grid([texel](uint32, uint32) { return texel; }) });
   }

   /*
    * User clip planes in world space: x >= 0 keeps the right half, and
    * 0.5 - y >= 0 cuts the top quarter.
    */
   std::vector<Probe> clipped;
   for (uint32 y : { 1u, 3u, 5u, 12u }) {
      for (uint32 x : { 2u, 7u, 8u, 13u }) {
         const bool kept = DeviceX(x) >= 0 && DeviceY(y) <= 0.5;
         clipped.push_back({ x, y, kept ? Colour{ 1, 1, 1, 1 } : kClear });
      }
   }
   scenes.push_back({ "TwoUserClipPlanes", false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2, WhiteStrip(),
                      false,
                      [](LegacyContextState &l) {
                         l.renderStates[SVGA3D_RS_CLIPPLANEENABLE] = 0x5;
                         const float planes[3][4] = { { 1, 0, 0, 0 }, { 0, 0, 0, 0 },
                                                      { 0, -1, 0, 0.5f } };
                         memcpy(l.clipPlanes, planes, sizeof planes);
                      },
                      clipped });

   /*
    * A horizontal line of width 4 along the middle, from x = -0.75 to
    * 0.75: rows 6-9 of columns 2-13.
    */
   std::vector<Probe> line;
   for (auto [x, y, in] : { std::tuple{ 4u, 6u, true }, { 4u, 9u, true }, { 11u, 7u, true },
                            { 4u, 5u, false }, { 11u, 10u, false }, { 0u, 8u, false },
                            { 15u, 8u, false } }) {
      line.push_back({ x, y, in ? Colour{ 1, 1, 1, 1 } : kClear });
   }
   scenes.push_back({ "WideLine", false, SVGA3D_PRIMITIVE_LINELIST, 1,
                      { { { -0.75f, 0, 0.5f }, { 0, 0, -1 }, { 1, 1, 1, 1 } },
                        { { 0.75f, 0, 0.5f }, { 0, 0, -1 }, { 1, 1, 1, 1 } } },
                      false,
                      [](LegacyContextState &l) {
                         l.renderStates[SVGA3D_RS_LINEWIDTH] = Bits(4.0f);
                      },
                      line });
   return scenes;
}


/*
 * SM1-3 programs of the guest through the legacy draw path, encoded here
 * (the assembly of each beside it), with the generated stages filling in
 * the other side.
 */

namespace d3d9 {

using namespace sm3;

enum : uint32_t {
   SUB = 3, MAD = 4, MUL = 5, DP3 = 8, M4X4 = 20, CMP_OP = 88, MOVA = 46, TEXLD = 66,
   PHASE = 0xFFFD, TEXCOORD_OP = 64,
};
enum : uint32_t { POSITION = 0, TEXCOORD = 5, COLOR = 10 };
constexpr uint32_t VS11 = 0xFFFE0101, VS20 = 0xFFFE0200, VS30 = 0xFFFE0300;
constexpr uint32_t PS11 = 0xFFFF0101, PS14 = 0xFFFF0104, PS20 = 0xFFFF0200, PS30 = 0xFFFF0300;
constexpr uint32_t XXXX = 0x00;

/*
 * vs_1_1
 * dcl_position v0
 * dcl_color v1
 * m4x4 oPos, v0, c0
 * mov a0.x, c8.x
 * mul oD0, v1, c[a0.x + 9]
 */
std::vector<uint32_t>
TransformVS11()
{
   return Program(VS11)
      .Dcl(POSITION, Dst(INPUT, 0)).Dcl(COLOR, Dst(INPUT, 1))
      .Op(M4X4, { Dst(RASTOUT, 0), Src(INPUT, 0), Src(CONST, 0) })
      .Op(MOV, { Dst(ADDR, 0, 0x1), Src(CONST, 8, XXXX) })
      .Op(MUL, { Dst(ATTROUT, 0), Src(INPUT, 1), Src(CONST, 9) | RELATIVE })
      .Words();
}

/*
 * vs_2_0
 * dcl_position v0
 * def c10, 0, 0, 0, 0
 * defi i0, 3, 0, 1, 0
 * defi i1, 2, 0, 1, 0
 * mov oPos, v0
 * mov r0, c10
 * rep i0
 *   add r0, r0, c4
 * endrep
 * loop aL, i1
 *   add r0, r0, c[aL + 6]
 * endloop
 * call l0
 * mov oD0, r0
 * ret
 * label l0
 * mul r0, r0, c5
 * ret
 */
std::vector<uint32_t>
FlowVS20()
{
   return Program(VS20)
      .Dcl(POSITION, Dst(INPUT, 0))
      .Def(10, 0, 0, 0, 0).Defi(0, 3, 0, 1, 0).Defi(1, 2, 0, 1, 0)
      .Op(MOV, { Dst(RASTOUT, 0), Src(INPUT, 0) })
      .Op(MOV, { Dst(TEMP, 0), Src(CONST, 10) })
      .Op(REP, { Src(CONSTINT, 0) })
      .Op(ADD, { Dst(TEMP, 0), Src(TEMP, 0), Src(CONST, 4) })
      .Op(ENDREP, {})
      .Op(LOOP_OP, { Src(LOOP, 0), Src(CONSTINT, 1) })
      .Op(ADD, { Dst(TEMP, 0), Src(TEMP, 0), Src(CONST, 6) | RELATIVE, Src(LOOP, 0) })
      .Op(ENDLOOP, {})
      .Op(CALL, { Src(LABEL, 0) })
      .Op(MOV, { Dst(ATTROUT, 0), Src(TEMP, 0) })
      .Op(RET, {})
      .Op(LABEL_OP, { Src(LABEL, 0) })
      .Op(MUL, { Dst(TEMP, 0), Src(TEMP, 0), Src(CONST, 5) })
      .Op(RET, {})
      .Words();
}

/*
 * vs_3_0
 * dcl_position v0
 * dcl_color v1
 * dcl_position o0
 * dcl_color o1
 * mov o0, v0
 * setp_gt p0, v1.xxxx, c0.xxxx
 * mov o1, c2
 * (p0) mov o1, v1
 */
std::vector<uint32_t>
PredicatedVS30()
{
   return Program(VS30)
      .Dcl(POSITION, Dst(INPUT, 0)).Dcl(COLOR, Dst(INPUT, 1))
      .Dcl(POSITION, Dst(OUTPUT, 0)).Dcl(COLOR, Dst(OUTPUT, 1))
      .Op(MOV, { Dst(OUTPUT, 0), Src(INPUT, 0) })
      .Op(SETP, { Dst(PREDICATE, 0), Src(INPUT, 1, XXXX), Src(CONST, 0, XXXX) }, GT)
      .Op(MOV, { Dst(OUTPUT, 1), Src(CONST, 2) })
      .Op(MOV, { Dst(OUTPUT, 1), Src(PREDICATE, 0), Src(INPUT, 1) }, 0, PREDICATED)
      .Words();
}

/*
 * ps_3_0
 * dcl_color v0
 * mul oC0, v0, c1
 */
std::vector<uint32_t>
ColourPS30()
{
   return Program(PS30)
      .Dcl(COLOR, Dst(INPUT, 0))
      .Op(MUL, { Dst(COLOROUT, 0), Src(INPUT, 0), Src(CONST, 1) })
      .Words();
}

/*
 * ps_1_1
 * tex t0
 * mul r0, t0, v0
 */
std::vector<uint32_t>
TexturePS11()
{
   return Program(PS11)
      .Op(TEX, { Dst(TEXTURE, 0) })
      .Op(MUL, { Dst(TEMP, 0), Src(TEXTURE, 0), Src(INPUT, 0) })
      .Words();
}

/*
 * ps_1_1
 * texkill t0
 * mov r0, v0
 */
std::vector<uint32_t>
KillPS11()
{
   return Program(PS11)
      .Op(TEXKILL, { Dst(TEXTURE, 0) })
      .Op(MOV, { Dst(TEMP, 0), Src(INPUT, 0) })
      .Words();
}

/*
 * ps_1_4
 * texld r0, t0
 * mul r0, r0, c0
 */
std::vector<uint32_t>
TexturePS14()
{
   return Program(PS14)
      .Op(TEXLD, { Dst(TEMP, 0), Src(TEXTURE, 0) })
      .Op(MUL, { Dst(TEMP, 0), Src(TEMP, 0), Src(CONST, 0) })
      .Words();
}

/*
 * ps_2_0
 * dcl t0
 * dcl v0
 * dcl_2d s0
 * texld r0, t0, s0
 * cmp r1, c0, r0, v0
 * mov oC0, r1
 */
std::vector<uint32_t>
SelectPS20()
{
   return Program(PS20)
      .Dcl(0, Dst(TEXTURE, 0)).Dcl(0, Dst(INPUT, 0)).Dcl(TEX_2D, Dst(SAMPLER, 0))
      .Op(TEXLD, { Dst(TEMP, 0), Src(TEXTURE, 0), Src(SAMPLER, 0) })
      .Op(CMP_OP, { Dst(TEMP, 1), Src(CONST, 0), Src(TEMP, 0), Src(INPUT, 0) })
      .Op(MOV, { Dst(COLOROUT, 0), Src(TEMP, 1) })
      .Words();
}

/*
 * vs_3_0 with n output declarations
 * dcl_position v0
 * dcl_position o0
 * dcl_color o1
 * dcl_texcoord0 o2 ... dcl_texcoord(i mod 16) o(n - 1)
 * def c0, 1, 1, 1, 1
 * mov o0, v0
 * mov o1, c0
 */
std::vector<uint32_t>
DeclaredOutputsVS30(uint32_t n)
{
   Program p(VS30);
   p.Dcl(POSITION, Dst(INPUT, 0));
   p.Dcl(POSITION, Dst(OUTPUT, 0)).Dcl(COLOR, Dst(OUTPUT, 1));
   for (uint32_t i = 2; i < n; i++) {
      p.Dcl(TEXCOORD | ((i - 2) & 15) << 16, Dst(OUTPUT, i));
   }
   p.Def(0, 1, 1, 1, 1);
   return p.Op(MOV, { Dst(OUTPUT, 0), Src(INPUT, 0) })
      .Op(MOV, { Dst(OUTPUT, 1), Src(CONST, 0) })
      .Words();
}

/* A committed fixture, assembled by the fixture script from the .asm beside it. */
std::vector<uint32_t>
Fixture(const char *name)
{
   std::ifstream in(std::string(TESSIL_SOURCE_DIR) + "/tests/stateFFP/fixtures/" + name + ".bin",
                    std::ios::binary);
   std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   EXPECT_TRUE(!bytes.empty() && bytes.size() % 4 == 0) << name;
   std::vector<uint32_t> words(bytes.size() / 4);
   memcpy(words.data(), bytes.data(), words.size() * 4);
   return words;
}

enum : uint32_t { TEXBEM = 67, TEXBEML = 68, TEXM3X3PAD = 73, TEXM3X3TEX = 74, BEM = 89,
                  TEXDEPTH = 87 };

/*
 * vs_3_0
 * dcl_position v0
 * dcl_color v1
 * dcl_texcoord0 v2
 * dcl_position o0
 * dcl_color o1
 * dcl_texcoord0 o2
 * mov o0, v0
 * mov o1, v1
 * mov o2, v2
 */
std::vector<uint32_t>
PassVS30()
{
   return Program(VS30)
      .Dcl(POSITION, Dst(INPUT, 0)).Dcl(COLOR, Dst(INPUT, 1)).Dcl(TEXCOORD, Dst(INPUT, 2))
      .Dcl(POSITION, Dst(OUTPUT, 0)).Dcl(COLOR, Dst(OUTPUT, 1)).Dcl(TEXCOORD, Dst(OUTPUT, 2))
      .Op(MOV, { Dst(OUTPUT, 0), Src(INPUT, 0) })
      .Op(MOV, { Dst(OUTPUT, 1), Src(INPUT, 1) })
      .Op(MOV, { Dst(OUTPUT, 2), Src(INPUT, 2) })
      .Words();
}

/*
 * ps_1_4
 * texld r0, t0
 * texcrd r5.rgb, t0
 * phase
 * texdepth r5
 * mov r0, r0
 */
std::vector<uint32_t>
DepthPS14()
{
   return Program(PS14)
      .Op(TEXLD, { Dst(TEMP, 0), Src(TEXTURE, 0) })
      .Op(TEXCOORD_OP, { Dst(TEMP, 5, 0x7), Src(TEXTURE, 0) })
      .Op(PHASE, {})
      .Op(TEXDEPTH, { Dst(TEMP, 5) })
      .Op(MOV, { Dst(TEMP, 0), Src(TEMP, 0) })
      .Words();
}

/*
 * ps_1_4
 * texld r0, t0
 * texcrd r1.rgb, t0
 * bem r2.rg, r1, r0
 * phase
 * texld r2, r2
 * mov r0, r2
 */
std::vector<uint32_t>
BumpPS14()
{
   return Program(PS14)
      .Op(TEXLD, { Dst(TEMP, 0), Src(TEXTURE, 0) })
      .Op(TEXCOORD_OP, { Dst(TEMP, 1, 0x7), Src(TEXTURE, 0) })
      .Op(BEM, { Dst(TEMP, 2, 0x3), Src(TEMP, 1), Src(TEMP, 0) })
      .Op(PHASE, {})
      .Op(TEXLD, { Dst(TEMP, 2), Src(TEMP, 2) })
      .Op(MOV, { Dst(TEMP, 0), Src(TEMP, 2) })
      .Words();
}

/*
 * vs_1_1
 * dcl_position v0
 * dcl_color v1
 * mov oPos, v0
 * mov oD0, v1
 */
std::vector<uint32_t>
PassVS11()
{
   return Program(VS11)
      .Dcl(POSITION, Dst(INPUT, 0)).Dcl(COLOR, Dst(INPUT, 1))
      .Op(MOV, { Dst(RASTOUT, 0), Src(INPUT, 0) })
      .Op(MOV, { Dst(ATTROUT, 0), Src(INPUT, 1) })
      .Words();
}

/*
 * ps_1_1
 * tex t0
 * texm3x3pad t1, t0
 * texm3x3pad t2, t0
 * texm3x3tex t3, t0
 * mov r0, t3
 */
std::vector<uint32_t>
MatrixReadPS11()
{
   return Program(PS11)
      .Op(TEX, { Dst(TEXTURE, 0) })
      .Op(TEXM3X3PAD, { Dst(TEXTURE, 1), Src(TEXTURE, 0) })
      .Op(TEXM3X3PAD, { Dst(TEXTURE, 2), Src(TEXTURE, 0) })
      .Op(TEXM3X3TEX, { Dst(TEXTURE, 3), Src(TEXTURE, 0) })
      .Op(MOV, { Dst(TEMP, 0), Src(TEXTURE, 3) })
      .Words();
}

/*
 * ps_2_0
 * dcl t0
 * dcl_2d s0
 * dcl_2d s1
 * texld r0, t0, s0
 * mad r1, r0, c0, c1
 * texld r2, r1, s1
 * mov oC0, r2
 */
std::vector<uint32_t>
DependentReadPS20()
{
   return Program(PS20)
      .Dcl(0, Dst(TEXTURE, 0)).Dcl(TEX_2D, Dst(SAMPLER, 0)).Dcl(TEX_2D, Dst(SAMPLER, 1))
      .Op(TEXLD, { Dst(TEMP, 0), Src(TEXTURE, 0), Src(SAMPLER, 0) })
      .Op(MAD, { Dst(TEMP, 1), Src(TEMP, 0), Src(CONST, 0), Src(CONST, 1) })
      .Op(TEXLD, { Dst(TEMP, 2), Src(TEMP, 1), Src(SAMPLER, 1) })
      .Op(MOV, { Dst(COLOROUT, 0), Src(TEMP, 2) })
      .Words();
}

/*
 * ps_1_1
 * mov r0, c0
 */
std::vector<uint32_t>
ConstantPS11()
{
   return Program(PS11).Op(MOV, { Dst(TEMP, 0), Src(CONST, 0) }).Words();
}

/*
 * ps_1_1
 * tex t0
 * texbem t1, t0        (or texbeml t1, t0)
 * mov r0, t1
 */
std::vector<uint32_t>
BumpPS11(uint32_t op)
{
   return Program(PS11)
      .Op(TEX, { Dst(TEXTURE, 0) })
      .Op(op, { Dst(TEXTURE, 1), Src(TEXTURE, 0) })
      .Op(MOV, { Dst(TEMP, 0), Src(TEXTURE, 1) })
      .Words();
}

/*
 * The programs above, each equal to the assembly of its text
 * (tests/stateFFP/fixtures/<name>.asm). The one with 80 outputs has none:
 * the assembler takes no output register past o11.
 */
SCENE_CHECKED_D3D9_PROGRAM(scene_transform_vs_1_1, TransformVS11());
SCENE_CHECKED_D3D9_PROGRAM(scene_flow_vs_2_0, FlowVS20());
SCENE_CHECKED_D3D9_PROGRAM(scene_predicated_vs_3_0, PredicatedVS30());
SCENE_CHECKED_D3D9_PROGRAM(scene_colour_ps_3_0, ColourPS30());
SCENE_CHECKED_D3D9_PROGRAM(scene_texture_ps_1_1, TexturePS11());
SCENE_CHECKED_D3D9_PROGRAM(scene_kill_ps_1_1, KillPS11());
SCENE_CHECKED_D3D9_PROGRAM(scene_texture_ps_1_4, TexturePS14());
SCENE_CHECKED_D3D9_PROGRAM(scene_select_ps_2_0, SelectPS20());
SCENE_CHECKED_D3D9_PROGRAM(scene_declared_outputs_vs_3_0, DeclaredOutputsVS30(12));
SCENE_CHECKED_D3D9_PROGRAM(scene_pass_vs_3_0, PassVS30());
SCENE_CHECKED_D3D9_PROGRAM(scene_depth_ps_1_4, DepthPS14());
SCENE_CHECKED_D3D9_PROGRAM(scene_bump_ps_1_4, BumpPS14());
SCENE_CHECKED_D3D9_PROGRAM(scene_pass_vs_1_1, PassVS11());
SCENE_CHECKED_D3D9_PROGRAM(scene_matrix_read_ps_1_1, MatrixReadPS11());
SCENE_CHECKED_D3D9_PROGRAM(scene_dependent_read_ps_2_0, DependentReadPS20());
SCENE_CHECKED_D3D9_PROGRAM(scene_constant_ps_1_1, ConstantPS11());
SCENE_CHECKED_D3D9_PROGRAM(scene_bump_ps_1_1, BumpPS11(TEXBEM));
SCENE_CHECKED_D3D9_PROGRAM(scene_bump_luminance_ps_1_1, BumpPS11(TEXBEML));

} // namespace d3d9


void
SetFloats(LegacyContextState &l, uint32 stage, uint32 reg, std::array<float, 4> v)
{
   memcpy(l.constants[stage].floats[reg], v.data(), sizeof(float) * 4);
}

std::vector<FFScene>
GuestProgramScenes()
{
   std::vector<FFScene> scenes;
   const Colour d = { 0.2, 0.5, 0.9, 0.6 };
   /* The gradient quad halved and moved to the top right, colour times c11. */
   {
      std::vector<FFVertex> quad;
      for (auto [x, y] : { std::pair{ -1.0f, -1.0f }, { 1.0f, -1.0f }, { -1.0f, 1.0f },
                           { 1.0f, 1.0f } }) {
         quad.push_back({ { x, y, 0.5f }, { 0, 0, -1 }, { (x + 1) / 2, (y + 1) / 2, 0.25f, 1 } });
      }
      std::vector<Probe> probes;
      for (auto [x, y] : { std::pair{ 8u, 0u }, { 15u, 0u }, { 8u, 7u }, { 15u, 7u }, { 11u, 3u } }) {
         const double ox = (DeviceX(x) - 0.5) / 0.5, oy = (DeviceY(y) - 0.5) / 0.5;
         probes.push_back({ x, y, Colour{ (ox + 1) / 2, 0.5 * (oy + 1) / 2, 0.25, 1 } });
      }
      for (auto [x, y] : { std::pair{ 7u, 3u }, { 11u, 8u }, { 3u, 12u } }) {
         probes.push_back({ x, y, kClear });
      }
      FFScene scene = { "Vs11MatrixAndRelativeConstant", false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2,
                        quad, false,
                        [](LegacyContextState &l) {
                           SetFloats(l, 0, 0, { 0.5f, 0, 0, 0.5f });
                           SetFloats(l, 0, 1, { 0, 0.5f, 0, 0.5f });
                           SetFloats(l, 0, 2, { 0, 0, 1, 0 });
                           SetFloats(l, 0, 3, { 0, 0, 0, 1 });
                           SetFloats(l, 0, 8, { 2, 0, 0, 0 });
                           SetFloats(l, 0, 11, { 1, 0.5f, 1, 1 });
                        },
                        probes };
      scene.vs = d3d9::TransformVS11();
      scenes.push_back(scene);
   }
   /* 3 c4 + c6 + c7, times c5 in the subroutine. */
   {
      const double c4[4] = { 0.1, 0.2, 0.05, 0.3 }, c5[4] = { 2, 1, 3, 1 },
                   c6[4] = { 0.05, 0, 0, 0 }, c7[4] = { 0, 0.05, 0, 0 };
      Colour c;
      for (int i = 0; i < 4; i++) {
         c[i] = (3 * c4[i] + c6[i] + c7[i]) * c5[i];
      }
      FFScene scene = { "Vs20RepLoopAndCall", false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2,
                        WhiteStrip(), false,
                        [](LegacyContextState &l) {
                           SetFloats(l, 0, 4, { 0.1f, 0.2f, 0.05f, 0.3f });
                           SetFloats(l, 0, 5, { 2, 1, 3, 1 });
                           SetFloats(l, 0, 6, { 0.05f, 0, 0, 0 });
                           SetFloats(l, 0, 7, { 0, 0.05f, 0, 0 });
                        },
                        Grid([c](uint32, uint32) { return c; }) };
      scene.vs = d3d9::FlowVS20();
      scenes.push_back(scene);
   }
   /*
    * vs_3_0 with ps_3_0: the vertex colour where its red is above c0.x
    * (0.5), else c2; the pixel program multiplies by its c1. The colour's
    * red runs 0 to 1 from left to right, so the left corners take c2.
    */
   {
      std::vector<FFVertex> quad;
      for (auto [x, y] : { std::pair{ -1.0f, -1.0f }, { 1.0f, -1.0f }, { -1.0f, 1.0f },
                           { 1.0f, 1.0f } }) {
         quad.push_back({ { x, y, 0.5f }, { 0, 0, -1 }, { (x + 1) / 2, 0.4f, 0.6f, 1 } });
      }
      const Colour c2 = { 0.1, 0.9, 0.3, 1 }, right = { 1, 0.4, 0.6, 1 }, c1 = { 0.5, 1, 0.5, 1 };
      std::array<Colour, 4> corners = { c2, right, c2, right };
      for (Colour &c : corners) {
         for (int i = 0; i < 4; i++) {
            c[i] *= c1[i];
         }
      }
      FFScene scene = { "Vs30PredicateWithPs30", false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2, quad,
                        false,
                        [](LegacyContextState &l) {
                           SetFloats(l, 0, 0, { 0.5f, 0, 0, 0 });
                           SetFloats(l, 0, 2, { 0.1f, 0.9f, 0.3f, 1 });
                           SetFloats(l, 1, 1, { 0.5f, 1, 0.5f, 1 });
                        },
                        StripProbes(corners) };
      scene.vs = d3d9::PredicatedVS30();
      scene.ps = d3d9::ColourPS30();
      scenes.push_back(scene);
   }
   /* Pixel programs after the generated vertex program. */
   auto texelAt = [](uint32 x, uint32 y) { return CoordTexel((x + 0.5) / 16, (y + 0.5) / 16); };
   {
      std::vector<Probe> probes;
      for (auto [x, y] : { std::pair{ 1u, 2u }, { 9u, 4u }, { 14u, 13u } }) {
         const Colour t = texelAt(x, y);
         probes.push_back({ x, y, Colour{ t[0] * d[0], t[1] * d[1], t[2] * d[2], t[3] * d[3] } });
      }
      FFScene scene = { "Ps11TextureTimesColour", false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2,
                        TexturedStrip(d, PixelTexel), true, [](LegacyContextState &) {}, probes,
                        false, true };
      scene.ps = d3d9::TexturePS11();
      scenes.push_back(scene);
   }
   {
      /* Coordinates (x, 1): the left half has a negative coordinate and is killed. */
      std::vector<Probe> probes;
      for (uint32 x : { 1u, 6u, 9u, 14u }) {
         probes.push_back({ x, 5, x < 8 ? kClear : d });
      }
      FFScene scene = { "Ps11TexkillOfNegativeCoordinates", false,
                        SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2,
                        TexturedStrip(d, [](float x, float) { return std::array<float, 2>{ x, 1 }; }),
                        false, [](LegacyContextState &) {}, probes, false, true };
      scene.ps = d3d9::KillPS11();
      scenes.push_back(scene);
   }
   {
      const Colour c0 = { 0.5, 1, 0.25, 1 };
      std::vector<Probe> probes;
      for (auto [x, y] : { std::pair{ 1u, 2u }, { 9u, 4u }, { 14u, 13u } }) {
         const Colour t = texelAt(x, y);
         probes.push_back({ x, y, Colour{ t[0] * c0[0], t[1] * c0[1], t[2] * c0[2], t[3] * c0[3] } });
      }
      FFScene scene = { "Ps14TexldTimesConstant", false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2,
                        TexturedStrip(d, PixelTexel), true,
                        [](LegacyContextState &l) { SetFloats(l, 1, 0, { 0.5f, 1, 0.25f, 1 }); },
                        probes, false, true };
      scene.ps = d3d9::TexturePS14();
      scenes.push_back(scene);
   }
   {
      /* cmp: the texel's channel where c0's is at least 0, else the colour's. */
      std::vector<Probe> probes;
      for (auto [x, y] : { std::pair{ 1u, 2u }, { 9u, 4u }, { 14u, 13u } }) {
         const Colour t = texelAt(x, y);
         probes.push_back({ x, y, Colour{ t[0], d[1], t[2], d[3] } });
      }
      FFScene scene = { "Ps20TexldAndCmp", false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2,
                        TexturedStrip(d, PixelTexel), true,
                        [](LegacyContextState &l) { SetFloats(l, 1, 0, { 0, -1, 0.5f, -0.5f }); },
                        probes, false, true };
      scene.ps = d3d9::SelectPS20();
      scenes.push_back(scene);
   }
   /*
    * A program whose position covers the target and whose colour is white,
    * with declarations on o0-o11 (the last output register) or on o0-o79:
    * the translator refuses the second, and the draw goes with it.
    */
   for (uint32 n : { 12u, 80u }) {
      const std::vector<uint32> vs = d3d9::DeclaredOutputsVS30(n);
      ZarnEmitter *builder = ZarnEmit_Create(SHIM_STAGE_VS);
      StateFFPVSKey key = {};
      key.vsId = 1;
      EXPECT_EQ(ShaderTransVS_TranslateVS(builder, uint32(vs.size()), vs.data(), &key,
                                          &shim3D.caps) != FALSE,
                n == 12)
         << n << " output declarations";
      ZarnEmit_Destroy(builder);
      const Colour white = { 1, 1, 1, 1 };
      FFScene scene = { n == 12 ? "Vs30WithTwelveOutputsIsDrawn" : "Vs30WithEightyOutputsIsRefused",
                        false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2, WhiteStrip(), false,
                        [](LegacyContextState &l) { SetFloats(l, 1, 1, { 1, 1, 1, 1 }); },
                        Grid([n, white](uint32, uint32) { return n == 12 ? white : kClear; }) };
      scene.vs = vs;
      scene.ps = d3d9::ColourPS30();
      scenes.push_back(scene);
   }
   return scenes;
}


/* Texture matrix s, zero but for the given entries, and its flags. */
void
TextureMatrix(LegacyContextState &l, uint32 s, uint32 flags,
              std::initializer_list<std::pair<int, float>> entries)
{
   float *m = l.matrices[SVGA3D_TRANSFORM_TEXTURE0 + s];
   memset(m, 0, sizeof(float) * 16);
   for (auto [i, v] : entries) {
      m[i] = v;
   }
   l.textureStages[s][SVGA3D_TS_TEXTURETRANSFORMFLAGS] = flags;
}

/* The pixels of the target whose coordinates are well inside a texel. */
std::vector<Probe>
InsideProbes(const std::function<std::array<double, 2>(double, double)> &coords,
             const std::function<Colour(double, double, uint32, uint32)> &expected)
{
   std::vector<Probe> probes;
   for (uint32 y = 0; y < kSize; y++) {
      for (uint32 x = 0; x < kSize; x++) {
         const double u = (x + 0.5) / kSize, v = (y + 0.5) / kSize;
         const std::array<double, 2> c = coords(u, v);
         if (WellInside(c[0]) && WellInside(c[1])) {
            probes.push_back({ x, y, expected(c[0], c[1], x, y) });
         }
      }
   }
   EXPECT_GE(probes.size(), 8u);
   return probes;
}

/*
 * The bump scenes' matrix, (00, 01, 10, 11), and where a bump read of the
 * coordinate texture at (u, v) lands: moved by the matrix times the du and
 * dv of the coordinate texture's own texel there, its red and green.
 */
constexpr float kBump[4] = { 0.25f, 0.125f, 0.0625f, -0.25f };

std::array<double, 2>
BumpedCoordinate(double u, double v)
{
   const Colour t0 = CoordTexel(u, v);
   return { u + kBump[0] * t0[0] + kBump[2] * t0[1], v + kBump[1] * t0[0] + kBump[3] * t0[1] };
}

void
BumpMatrix(uint32 *stage)
{
   stage[SVGA3D_TS_BUMPENVMAT00] = Bits(kBump[0]);
   stage[SVGA3D_TS_BUMPENVMAT01] = Bits(kBump[1]);
   stage[SVGA3D_TS_BUMPENVMAT10] = Bits(kBump[2]);
   stage[SVGA3D_TS_BUMPENVMAT11] = Bits(kBump[3]);
}

/*
 * The probes of a bump read of the coordinate texture; with luminance the
 * texel is scaled by sat(0.5 b + 0.25) of the bump texel at the pixel.
 */
std::vector<Probe>
BumpProbes(bool luminance)
{
   return InsideProbes(BumpedCoordinate, [luminance](double u, double v, uint32 x, uint32 y) {
      Colour c = CoordTexel(u, v);
      const double l = Sat(0.5 * CoordTexel((x + 0.5) / kSize, (y + 0.5) / kSize)[2] + 0.25);
      for (int i = 0; i < 4 && luminance; i++) {
         c[i] *= l;
      }
      return c;
   });
}

/*
 * The versions not drawn elsewhere and the texture-addressing operations
 * of the early pixel versions, from the committed fixtures where one fits;
 * and projected coordinates of the fixed-function stages. The coordinate
 * texture is on stage 0 at coordinates that put texel (x, y) on pixel
 * (x, y), so t0 there is that texel.
 */
std::vector<FFScene>
AddressingScenes()
{
   std::vector<FFScene> scenes;
   const Colour d = { 0.2, 0.5, 0.9, 0.6 };
   auto texelAt = [](uint32 x, uint32 y) { return CoordTexel((x + 0.5) / 16, (y + 0.5) / 16); };
   const std::pair<uint32, uint32> spots[] = { { 0, 0 }, { 1, 2 }, { 9, 4 }, { 6, 11 }, { 14, 13 } };
   auto coordIndexZero = [](LegacyContextState &l) {
      for (uint32 s = 1; s < 4; s++) {
         l.textureStages[s][SVGA3D_TS_TEXCOORDINDEX] = 0;
      }
   };
   /*
    * vs_2_x (fixture): v0.x is at most 1, so (!p0.x) writes v0 + c0 to
    * every lane; the rep block of four breaks once r0.x reaches 1, so a
    * vertex with x < -3 goes through all four adds and oPos = (x + 5,
    * y + 2.5, z + 1.25, 1). The vertices are the preimage of the rectangle
    * x in [-0.5, 0.75], y in [-0.5, 0.5] at depth 0.5, coloured by the
    * pixel program's c0.
    */
   {
      const double left = -0.5, right = 0.75, bottom = -0.5, top = 0.5;
      std::vector<FFVertex> quad;
      for (auto [x, y] : { std::pair{ -1.0f, -1.0f }, { 1.0f, -1.0f }, { -1.0f, 1.0f },
                           { 1.0f, 1.0f } }) {
         quad.push_back({ { float((x < 0 ? left : right) - 5), float((y < 0 ? bottom : top) - 2.5),
                            -0.75f },
                          { 0, 0, -1 }, { 1, 1, 1, 1 } });
      }
      const Colour c0 = { 0.25, 0.5, 0.75, 1 };
      std::vector<Probe> probes;
      for (uint32 y : { 3u, 4u, 8u, 11u, 12u }) {
         for (uint32 x : { 1u, 3u, 4u, 8u, 13u, 14u }) {
            const bool in = DeviceX(x) > left && DeviceX(x) < right && DeviceY(y) > bottom &&
                            DeviceY(y) < top;
            probes.push_back({ x, y, in ? c0 : kClear });
         }
      }
      FFScene scene = { "Vs2xPredicatesAndBreaksPlaceTheRectangle", false,
                        SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2, quad, false,
                        [](LegacyContextState &l) { SetFloats(l, 1, 0, { 0.25f, 0.5f, 0.75f, 1 }); },
                        probes };
      scene.vs = d3d9::Fixture("vs_2_x");
      scene.ps = d3d9::ConstantPS11();
      scenes.push_back(scene);
   }
   /*
    * ps_1_2 (fixture): texreg2ar reads stage 1 (the coordinate texture) at
    * (t0.a, t0.r); r0 = dp3(t0, t1) + (1, 0.5, 0.25, 0).
    */
   {
      std::vector<Probe> probes;
      for (auto [x, y] : spots) {
         const Colour t0 = texelAt(x, y), t1 = CoordTexel(t0[3], t0[0]);
         const double dot = t0[0] * t1[0] + t0[1] * t1[1] + t0[2] * t1[2];
         probes.push_back({ x, y, Colour{ Sat(dot + 1), Sat(dot + 0.5), Sat(dot + 0.25), Sat(dot) } });
      }
      FFScene scene = { "Ps12RedAlphaReadAndDot", false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2,
                        TexturedStrip(d, PixelTexel), true, [](LegacyContextState &) {}, probes,
                        false, true };
      scene.ps = d3d9::Fixture("ps_1_2");
      scene.stageTexels = { CoordTexels() };
      scenes.push_back(scene);
   }
   /* ps_1_3 (fixture): the depth is replaced (no depth test here); r0 = t0 - v0. */
   {
      std::vector<Probe> probes;
      for (auto [x, y] : spots) {
         const Colour t0 = texelAt(x, y);
         probes.push_back({ x, y, Colour{ Sat(t0[0] - d[0]), Sat(t0[1] - d[1]), Sat(t0[2] - d[2]),
                                          Sat(t0[3] - d[3]) } });
      }
      FFScene scene = { "Ps13DepthReplacedTexelLessColour", false, SVGA3D_PRIMITIVE_TRIANGLESTRIP,
                        2, TexturedStrip(d, PixelTexel), true, coordIndexZero, probes, false, true };
      scene.ps = d3d9::Fixture("ps_1_3");
      scenes.push_back(scene);
   }
   /*
    * ps_2_x (fixture): texldd with the coordinates' own derivatives reads
    * the texel; where a channel is below c0 = (1, 0.5, 0.25, 0) the
    * predicated mov puts c0's there; then b0 (true) adds c0.
    */
   {
      const double c0[4] = { 1, 0.5, 0.25, 0 };
      std::vector<Probe> probes;
      for (auto [x, y] : spots) {
         const Colour t0 = texelAt(x, y);
         Colour c;
         for (int i = 0; i < 4; i++) {
            c[i] = Sat((t0[i] < c0[i] ? c0[i] : t0[i]) + c0[i]);
         }
         probes.push_back({ x, y, c });
      }
      FFScene scene = { "Ps2xGradientReadAndPredicate", false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2,
                        TexturedStrip(d, PixelTexel), true, [](LegacyContextState &) {}, probes,
                        false, true };
      scene.ps = d3d9::Fixture("ps_2_x");
      scenes.push_back(scene);
   }
   /*
    * ps_1_1 m3x2 (fixture): stage 1's coordinates are the constant
    * (0.5, 0, 0) and stage 2's (0, 0.5, 0) (texture matrices of zeros but
    * the translation), so texm3x2tex reads stage 2 (the coordinate
    * texture) at (t0.r / 2, t0.g / 2); texreg2gb reads stage 3 (the
    * coordinate texture halved) at (t0.g, t0.b), b = 128/255 lying 0.03
    * of a texel inside texel 8; r0 = t2 + t3.
    */
   {
      std::vector<Probe> probes;
      const std::vector<uint32> half = HalfCoordTexels();
      for (auto [x, y] : spots) {
         const Colour t0 = texelAt(x, y), t2 = CoordTexel(t0[0] / 2, t0[1] / 2),
                      t3 = TexelOf(half, t0[1], t0[2]);
         probes.push_back({ x, y, Colour{ Sat(t2[0] + t3[0]), Sat(t2[1] + t3[1]),
                                          Sat(t2[2] + t3[2]), Sat(t2[3] + t3[3]) } });
      }
      FFScene scene = { "Ps11MatrixTwoRowReadAndGreenBlueRead", false,
                        SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2, TexturedStrip(d, PixelTexel), true,
                        [coordIndexZero](LegacyContextState &l) {
                           coordIndexZero(l);
                           const uint32 three = SVGA3D_TEX_TRANSFORM_S | SVGA3D_TEX_TRANSFORM_T |
                                                SVGA3D_TEX_TRANSFORM_R;
                           TextureMatrix(l, 1, three, { { 8, 0.5f } });
                           TextureMatrix(l, 2, three, { { 9, 0.5f } });
                        },
                        probes, false, true };
      scene.ps = d3d9::Fixture("ps_1_1_m3x2");
      scene.stageTexels = { CoordTexels(), CoordTexels(), half };
      scenes.push_back(scene);
   }
   /*
    * texbem and texbeml: stage 1 reads the coordinate texture at its own
    * coordinates (u, v) moved by its bump matrix times (t0.r, t0.g):
    * u' = u + 0.25 r + 0.0625 g, v' = v + 0.125 r - 0.25 g; texbeml then
    * scales by sat(0.5 t0.b + 0.25).
    */
   for (bool luminance : { false, true }) {
      std::vector<Probe> probes = BumpProbes(luminance);
      FFScene scene = { luminance ? "Ps11BumpLuminanceRead" : "Ps11BumpRead", false,
                        SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2, TexturedStrip(d, PixelTexel), true,
                        [coordIndexZero](LegacyContextState &l) {
                           coordIndexZero(l);
                           uint32 *stage = l.textureStages[1];
                           BumpMatrix(stage);
                           stage[SVGA3D_TS_BUMPENVLSCALE] = Bits(0.5f);
                           stage[SVGA3D_TS_BUMPENVLOFFSET] = Bits(0.25f);
                        },
                        probes, false, true };
      scene.ps = d3d9::BumpPS11(luminance ? d3d9::TEXBEML : d3d9::TEXBEM);
      scene.stageTexels = { CoordTexels() };
      scenes.push_back(scene);
   }
   /*
    * Constant coordinates (a, b, c) for stage s: a texture matrix of
    * zeros but the translation row of two-component coordinates.
    */
   auto constantCoords = [](LegacyContextState &l, uint32 s, float a, float b, float c) {
      l.textureStages[s][SVGA3D_TS_TEXCOORDINDEX] = 0;
      TextureMatrix(l, s, SVGA3D_TEX_TRANSFORM_S | SVGA3D_TEX_TRANSFORM_T | SVGA3D_TEX_TRANSFORM_R,
                    { { 8, a }, { 9, b }, { 10, c } });
   };
   /*
    * texm3x3tex: rows (0.25, 0.25, 0), (0, 0.5, 0.25) and (0, 0, 1) as
    * the constant coordinates of stages 1-3; stage 3 (the coordinate
    * texture) is read at (0.25 (r + g), 0.5 g + 0.25 b) of t0.
    */
   {
      auto read = [](double u, double v) {
         const Colour t0 = CoordTexel(u, v);
         return std::array<double, 2>{ 0.25 * (t0[0] + t0[1]), 0.5 * t0[1] + 0.25 * t0[2] };
      };
      FFScene scene = { "Ps11MatrixThreeRowRead", false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2,
                        TexturedStrip(d, PixelTexel), true,
                        [constantCoords](LegacyContextState &l) {
                           constantCoords(l, 1, 0.25f, 0.25f, 0);
                           constantCoords(l, 2, 0, 0.5f, 0.25f);
                           constantCoords(l, 3, 0, 0, 1);
                        },
                        InsideProbes(read, [](double u, double v, uint32, uint32) {
                           return CoordTexel(u, v);
                        }),
                        false, true };
      scene.ps = d3d9::MatrixReadPS11();
      scene.stageTexels = { CoordTexels(), CoordTexels(), CoordTexels() };
      scenes.push_back(scene);
   }
   /*
    * ps_1_1 m3x3spec (fixture): the rows (1, 0, 0), (0, 1, 0), (0.5, 0.5, 0)
    * take the normal n = 2 t0 - 1 to N; with the eye E = c0 = (0.2, 0.4,
    * 0.8), stage 3 (the coordinate texture) is read at the reflection
    * R = 2 (N.E) / (N.N) N - E; r0 = t3 v0.
    */
   {
      const Vec3 e = { 0.2, 0.4, 0.8 };
      auto reflect = [e](double u, double v) {
         const Colour t0 = CoordTexel(u, v);
         const Vec3 n = { 2 * t0[0] - 1, 2 * t0[1] - 1, 2 * t0[2] - 1 };
         const Vec3 big = { n[0], n[1], 0.5 * (n[0] + n[1]) };
         const double k = 2 * Dot(big, e) / Dot(big, big);
         return std::array<double, 2>{ k * big[0] - e[0], k * big[1] - e[1] };
      };
      FFScene scene = { "Ps11MatrixReflectionRead", false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2,
                        TexturedStrip(d, PixelTexel), true,
                        [constantCoords](LegacyContextState &l) {
                           constantCoords(l, 1, 1, 0, 0);
                           constantCoords(l, 2, 0, 1, 0);
                           constantCoords(l, 3, 0.5f, 0.5f, 0);
                           SetFloats(l, 1, 0, { 0.2f, 0.4f, 0.8f, 0 });
                        },
                        InsideProbes(reflect, [d](double u, double v, uint32, uint32) {
                           Colour c = CoordTexel(u, v);
                           for (int i = 0; i < 4; i++) {
                              c[i] *= d[i];
                           }
                           return c;
                        }),
                        false, true };
      scene.ps = d3d9::Fixture("ps_1_1_m3x3spec");
      scene.stageTexels = { CoordTexels(), CoordTexels(), CoordTexels() };
      scenes.push_back(scene);
   }
   /*
    * ps_1_2 dp3 (fixture): texdp3tex reads stage 1 (the coordinate
    * texture) at (a.t0, 0) with a = (0.5, 0, 0.25); texdp3 gives
    * t2 = b.t0 in every channel with b = (0.25, 0.5, 0); texreg2rgb reads
    * stage 3 (the halved coordinate texture) at (t2, t2); r0 = t1 t3 + v0.
    */
   {
      const Colour dark = { 0.1, 0.2, 0.05, 0.1 };
      const std::vector<uint32> half = HalfCoordTexels();
      std::vector<Probe> probes;
      for (uint32 y = 0; y < kSize; y++) {
         for (uint32 x = 0; x < kSize; x++) {
            const Colour t0 = texelAt(x, y);
            const double a = 0.5 * t0[0] + 0.25 * t0[2], b = 0.25 * t0[0] + 0.5 * t0[1];
            if (!WellInside(a) || !WellInside(b)) {
               continue;
            }
            const Colour t1 = CoordTexel(a, 0), t3 = TexelOf(half, b, b);
            Colour c;
            for (int i = 0; i < 4; i++) {
               c[i] = Sat(t1[i] * t3[i] + dark[i]);
            }
            probes.push_back({ x, y, c });
         }
      }
      EXPECT_GE(probes.size(), 8u);
      FFScene scene = { "Ps12DotProductReads", false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2,
                        TexturedStrip(dark, PixelTexel), true,
                        [constantCoords](LegacyContextState &l) {
                           constantCoords(l, 1, 0.5f, 0, 0.25f);
                           constantCoords(l, 2, 0.25f, 0.5f, 0);
                        },
                        probes, false, true };
      scene.ps = d3d9::Fixture("ps_1_2_dp3");
      scene.stageTexels = { CoordTexels(), CoordTexels(), half };
      scenes.push_back(scene);
   }
   /*
    * ps_1_3 m3x3 (fixture): texcoord t0 is (u - 0.25, v, 0, 1) saturated,
    * texm3x3 gives (r1.t0, r2.t0, r3.t0, 1) with the rows (0.5, 0.25, 0),
    * (0.25, 0.75, 0), (1, -1, 0); texkill of stage 0's coordinates kills
    * the pixels left of u = 0.25 (columns 0-3).
    */
   {
      std::vector<Probe> probes;
      for (uint32 y : { 2u, 7u, 13u }) {
         for (uint32 x : { 1u, 3u, 4u, 5u, 9u, 14u }) {
            const double u = (x + 0.5) / 16 - 0.25, v = (y + 0.5) / 16;
            probes.push_back({ x, y, u < 0 ? kClear
                                           : Colour{ Sat(0.5 * u + 0.25 * v), Sat(0.25 * u + 0.75 * v),
                                                     Sat(u - v), 1 } });
         }
      }
      FFScene scene = { "Ps13CoordinatesThroughThreeRowsAndKilled", false,
                        SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2,
                        TexturedStrip(d, [](float x, float y) {
                           return std::array<float, 2>{ (x + 1) / 2 - 0.25f, (1 - y) / 2 };
                        }),
                        false,
                        [constantCoords](LegacyContextState &l) {
                           constantCoords(l, 1, 0.5f, 0.25f, 0);
                           constantCoords(l, 2, 0.25f, 0.75f, 0);
                           constantCoords(l, 3, 1, -1, 0);
                        },
                        probes, false, true };
      scene.ps = d3d9::Fixture("ps_1_3_m3x3");
      scenes.push_back(scene);
   }
   /*
    * ps_1_4 (fixture): phase 1 reads t0 and takes r2 = r0.(0.25, 0.5, 0),
    * stage 1's constant coordinates; phase 2 reads stage 3 (the coordinate
    * texture) at (r2, r2); r0 = r3 (1, 0.5, 0.25, 0).
    */
   {
      auto read = [](double u, double v) {
         const Colour t0 = CoordTexel(u, v);
         const double dot = 0.25 * t0[0] + 0.5 * t0[1];
         return std::array<double, 2>{ dot, dot };
      };
      FFScene scene = { "Ps14PhaseAndDependentRead", false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2,
                        TexturedStrip(d, PixelTexel), true,
                        [constantCoords](LegacyContextState &l) {
                           constantCoords(l, 1, 0.25f, 0.5f, 0);
                        },
                        InsideProbes(read, [](double u, double v, uint32, uint32) {
                           const Colour t = CoordTexel(u, v);
                           return Colour{ t[0], 0.5 * t[1], 0.25 * t[2], 0 };
                        }),
                        false, true };
      scene.ps = d3d9::Fixture("ps_1_4");
      scene.stageTexels = { CoordTexels(), CoordTexels(), CoordTexels() };
      scenes.push_back(scene);
   }
   /*
    * ps_1_1 m3x3vspec (fixture): the rows (1, 0, 0), (0, 1, 0),
    * (0.5, 0.5, 0) take t0 to N, the eye E = (0.2, 0.4, 0.8) is the fourth
    * components of the three rows' coordinates, and stage 3 is read at
    * the reflection R = 2 (N.E) / (N.N) N - E.
    */
   {
      const Vec3 e = { 0.2, 0.4, 0.8 };
      auto reflect = [e](double u, double v) {
         const Colour t0 = CoordTexel(u, v);
         const Vec3 big = { t0[0], t0[1], 0.5 * (t0[0] + t0[1]) };
         const double k = 2 * Dot(big, e) / Dot(big, big);
         return std::array<double, 2>{ k * big[0] - e[0], k * big[1] - e[1] };
      };
      FFScene scene = { "Ps11MatrixReflectionOfTheEyeInTheCoordinates", false,
                        SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2, TexturedStrip(d, PixelTexel), true,
                        [](LegacyContextState &l) {
                           const float rows[3][4] = { { 1, 0, 0, 0.2f }, { 0, 1, 0, 0.4f },
                                                      { 0.5f, 0.5f, 0, 0.8f } };
                           for (uint32 s = 1; s < 4; s++) {
                              l.textureStages[s][SVGA3D_TS_TEXCOORDINDEX] = 0;
                              const float *r = rows[s - 1];
                              TextureMatrix(l, s, SVGA3D_TEX_TRANSFORM_S | SVGA3D_TEX_TRANSFORM_T |
                                                     SVGA3D_TEX_TRANSFORM_R | SVGA3D_TEX_TRANSFORM_Q,
                                            { { 8, r[0] }, { 9, r[1] }, { 10, r[2] }, { 11, r[3] } });
                           }
                        },
                        InsideProbes(reflect, [](double u, double v, uint32, uint32) {
                           return CoordTexel(u, v);
                        }),
                        false, true };
      scene.ps = d3d9::Fixture("ps_1_1_m3x3vspec");
      scene.stageTexels = { CoordTexels(), CoordTexels(), CoordTexels() };
      scenes.push_back(scene);
   }
   /*
    * ps_1_4 bem: r2.rg = stage 0's coordinates plus stage 2's bump matrix
    * times (r, g) of t0; phase 2 reads stage 2 (the coordinate texture)
    * there: u' = u + 0.25 r + 0.0625 g, v' = v + 0.125 r - 0.25 g.
    */
   {
      FFScene scene = { "Ps14BumpMatrixAndPhase", false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2,
                        TexturedStrip(d, PixelTexel), true,
                        [](LegacyContextState &l) {
                           uint32 *stage = l.textureStages[2];
                           BumpMatrix(stage);
                        },
                        InsideProbes(BumpedCoordinate, [](double u, double v, uint32, uint32) {
                           return CoordTexel(u, v);
                        }),
                        false, true };
      scene.ps = d3d9::BumpPS14();
      scene.stageTexels = { CoordTexels(), CoordTexels() };
      scenes.push_back(scene);
   }
   /*
    * Depth replaced by the pixel program, tested against a target cleared
    * to 0.5 with the test "less" (the strip's own depth is 0.5, which
    * fails): ps_1_3 depth (fixture) gives (a.t0) / (b.t0) with the
    * constant rows a = (0.5, 0, 0) and b = (0, 0, 1), 0.5 r / (128/255) =
    * (16 i + 8) / 256 in texel column i, so columns 0-7 pass and show t0;
    * ps_1_4 texdepth gives r5.r / r5.g = u / v, which passes where it is
    * below 0.5.
    */
   {
      std::vector<Probe> probes;
      for (uint32 y : { 1u, 9u, 14u }) {
         for (uint32 x : { 0u, 3u, 7u, 8u, 12u, 15u }) {
            probes.push_back({ x, y, (16.0 * x + 8) / 256 < 0.5 ? texelAt(x, y) : kClear });
         }
      }
      FFScene scene = { "Ps13TwoRowDepthTested", false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2,
                        TexturedStrip(d, PixelTexel), true,
                        [constantCoords](LegacyContextState &l) {
                           constantCoords(l, 1, 0.5f, 0, 0);
                           constantCoords(l, 2, 0, 0, 1);
                           l.renderStates[SVGA3D_RS_ZENABLE] = 1;
                           l.renderStates[SVGA3D_RS_ZFUNC] = 2;
                        },
                        probes, false, true };
      scene.ps = d3d9::Fixture("ps_1_3_depth");
      scene.depthClear = 0.5f;
      scenes.push_back(scene);
   }
   {
      std::vector<Probe> probes;
      for (uint32 y = 0; y < kSize; y++) {
         for (uint32 x = 0; x < kSize; x++) {
            const double ratio = (x + 0.5) / (y + 0.5);
            if (fabs(ratio - 0.5) > 0.05) {
               probes.push_back({ x, y, ratio < 0.5 ? texelAt(x, y) : kClear });
            }
         }
      }
      FFScene scene = { "Ps14DepthFromARegisterTested", false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2,
                        TexturedStrip(d, PixelTexel), true,
                        [](LegacyContextState &l) {
                           l.renderStates[SVGA3D_RS_ZENABLE] = 1;
                           l.renderStates[SVGA3D_RS_ZFUNC] = 2;
                        },
                        probes, false, true };
      scene.ps = d3d9::DepthPS14();
      scene.depthClear = 0.5f;
      scenes.push_back(scene);
   }
   /*
    * ps_3_0 misc (fixture) after a vs_3_0 passing the colour and
    * coordinates (u, v) = (x - 0.5, y) of the target: r0.x = dp2add of the
    * colour's (r, g) with c1 = (0.4, 0.2) plus 0.5, r0.y = 1 where u >= 0
    * else -1 (cmp), r0.z = pow(b, 1), r0.w = 0.5 (the rep block breaks
    * after its second add of 0.25); where v < c2.y = 0.5 the predicated
    * mov puts |u|, |v| in r0.xy.
    */
   {
      std::vector<Probe> probes;
      for (uint32 y : { 2u, 7u, 8u, 13u }) {
         for (uint32 x : { 1u, 7u, 8u, 14u }) {
            const double u = (x + 0.5) / 16 - 0.5, v = (y + 0.5) / 16;
            const double dot = d[0] * 0.4 + d[1] * 0.2 + 0.5;
            probes.push_back({ x, y, v < 0.5 ? Colour{ fabs(u), v, d[2], 0.5 }
                                             : Colour{ dot, u >= 0 ? 1.0 : 0.0, d[2], 0.5 } });
         }
      }
      FFScene scene = { "Ps30PredicatedWriteRepBreakAndCompare", false,
                        SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2,
                        TexturedStrip(d, [](float x, float y) {
                           return std::array<float, 2>{ (x + 1) / 2 - 0.5f, (1 - y) / 2 };
                        }),
                        false,
                        [](LegacyContextState &l) {
                           SetFloats(l, 1, 1, { 0.4f, 0.2f, 0, 0 });
                           SetFloats(l, 1, 2, { 0, 0.5f, 0, 0 });
                        },
                        probes, false, true };
      scene.vs = d3d9::PassVS30();
      scene.ps = d3d9::Fixture("ps_3_0_misc");
      scenes.push_back(scene);
   }
   /* ps_2_0: sampler 1 (the coordinate texture) at c0 r0 + c1 = (0.5 r + 0.25, 0.5 g + 0.125). */
   {
      auto read = [](double u, double v) {
         const Colour t0 = CoordTexel(u, v);
         return std::array<double, 2>{ 0.5 * t0[0] + 0.25, 0.5 * t0[1] + 0.125 };
      };
      FFScene scene = { "Ps20DependentRead", false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2,
                        TexturedStrip(d, PixelTexel), true,
                        [](LegacyContextState &l) {
                           SetFloats(l, 1, 0, { 0.5f, 0.5f, 0, 0 });
                           SetFloats(l, 1, 1, { 0.25f, 0.125f, 0, 0 });
                        },
                        InsideProbes(read, [](double u, double v, uint32, uint32) {
                           return CoordTexel(u, v);
                        }),
                        false, true };
      scene.ps = d3d9::DependentReadPS20();
      scene.stageTexels = { CoordTexels() };
      scenes.push_back(scene);
   }
   /*
    * Projected coordinates of the fixed-function stage: (u, v) through a
    * texture matrix to (u, v, u + 0.5) with three components, or to
    * (u, v, 0.3, u + 0.5) with four, divided by the last: the texel at
    * (u / (u + 0.5), v / (u + 0.5)).
    */
   for (uint32 count : { 3u, 4u }) {
      auto projected = [](double u, double v) {
         return std::array<double, 2>{ u / (u + 0.5), v / (u + 0.5) };
      };
      std::vector<Probe> probes = InsideProbes(projected, [](double u, double v, uint32, uint32) {
         return CoordTexel(u, v);
      });
      FFScene scene = { count == 3 ? "ProjectedCoordinatesOfThree" : "ProjectedCoordinatesOfFour",
                        false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2, TexturedStrip(d, PixelTexel), true,
                        [count](LegacyContextState &l) {
                           uint32 flags = SVGA3D_TEX_TRANSFORM_S | SVGA3D_TEX_TRANSFORM_T |
                                          SVGA3D_TEX_TRANSFORM_R | SVGA3D_TEX_PROJECTED;
                           if (count == 3) {
                              TextureMatrix(l, 0, flags, { { 0, 1 }, { 5, 1 }, { 2, 1 }, { 10, 0.5f } });
                           } else {
                              TextureMatrix(l, 0, flags | SVGA3D_TEX_TRANSFORM_Q,
                                            { { 0, 1 }, { 5, 1 }, { 3, 1 }, { 10, 0.3f }, { 11, 0.5f } });
                           }
                        },
                        probes, false, true };
      scenes.push_back(scene);
   }
   return scenes;
}


/*
 * Fixed-function stages whose sources are another stage or the specular
 * colour, and lines and points widened by geometry programs.
 */
std::vector<FFScene>
SourceAndWideScenes()
{
   std::vector<FFScene> scenes;
   const Colour d = { 0.2, 0.5, 0.9, 0.6 };
   auto texelAt = [](uint32 x, uint32 y) { return CoordTexel((x + 0.5) / 16, (y + 0.5) / 16); };
   /*
    * Stage 0 premodulates the vertex colour: stage 1, selecting what is
    * current, gets it times its own texel (the coordinate texture at the
    * coordinates of stage 0).
    */
   {
      std::vector<Probe> probes;
      for (auto [x, y] : { std::pair{ 1u, 2u }, { 9u, 4u }, { 14u, 13u }, { 5u, 10u } }) {
         const Colour t = texelAt(x, y);
         probes.push_back({ x, y, Colour{ d[0] * t[0], d[1] * t[1], d[2] * t[2], d[3] * t[3] } });
      }
      FFScene scene = { "PremodulateByTheNextStagesTexture", false, SVGA3D_PRIMITIVE_TRIANGLESTRIP,
                        2, TexturedStrip(d, PixelTexel), false,
                        [](LegacyContextState &l) {
                           uint32 *first = l.textureStages[0], *second = l.textureStages[1];
                           first[SVGA3D_TS_COLOROP] = first[SVGA3D_TS_ALPHAOP] = SVGA3D_TC_PREMODULATE;
                           first[SVGA3D_TS_COLORARG1] = first[SVGA3D_TS_ALPHAARG1] = SVGA3D_TA_DIFFUSE;
                           first[SVGA3D_TS_COLORARG2] = first[SVGA3D_TS_ALPHAARG2] = SVGA3D_TA_DIFFUSE;
                           second[SVGA3D_TS_COLOROP] = second[SVGA3D_TS_ALPHAOP] = SVGA3D_TC_SELECTARG1;
                           second[SVGA3D_TS_COLORARG1] = second[SVGA3D_TS_ALPHAARG1] = SVGA3D_TA_PREVIOUS;
                           second[SVGA3D_TS_TEXCOORDINDEX] = 0;
                        },
                        probes, false, true };
      scene.stageTexels = { CoordTexels() };
      scenes.push_back(scene);
   }
   /*
    * Bump mapping of stage 0 (the coordinate texture, du = r, dv = g) for
    * stage 1 (the coordinate texture at the same coordinates), moved by
    * stage 0's bump matrix: u' = u + 0.25 r + 0.0625 g, v' = v + 0.125 r -
    * 0.25 g; with luminance stage 1's texel is scaled by sat(0.5 b + 0.25).
    */
   for (bool luminance : { false, true }) {
      std::vector<Probe> probes = BumpProbes(luminance);
      FFScene scene = { luminance ? "BumpEnvironmentMapWithLuminance" : "BumpEnvironmentMap", false,
                        SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2, TexturedStrip(d, PixelTexel), true,
                        [luminance](LegacyContextState &l) {
                           uint32 *bump = l.textureStages[0], *next = l.textureStages[1];
                           bump[SVGA3D_TS_COLOROP] =
                              luminance ? SVGA3D_TC_BUMPENVMAPLUMINANCE : SVGA3D_TC_DSDT;
                           BumpMatrix(bump);
                           bump[SVGA3D_TS_BUMPENVLSCALE] = Bits(0.5f);
                           bump[SVGA3D_TS_BUMPENVLOFFSET] = Bits(0.25f);
                           next[SVGA3D_TS_COLOROP] = next[SVGA3D_TS_ALPHAOP] = SVGA3D_TC_SELECTARG1;
                           next[SVGA3D_TS_COLORARG1] = next[SVGA3D_TS_ALPHAARG1] = SVGA3D_TA_TEXTURE;
                           next[SVGA3D_TS_TEXCOORDINDEX] = 0;
                        },
                        probes, false, true };
      scene.stageTexels = { CoordTexels() };
      scenes.push_back(scene);
   }
   /*
    * The specular colour as a stage argument, lighting off: the vertices'
    * specular colour (0.8, 0.4, 0.6) times the diffuse; its sum after the
    * stages is off.
    */
   {
      const Colour spec = { 0.8, 0.4, 0.6, 1 };
      const Colour c = { spec[0] * d[0], spec[1] * d[1], spec[2] * d[2], d[3] };
      std::vector<FFVertex> strip = TexturedStrip(d, PixelTexel);
      for (FFVertex &v : strip) {
         for (int i = 0; i < 4; i++) {
            v.specular[i] = float(spec[i]);
         }
      }
      FFScene scene = { "SpecularColourAsAnArgument", false, SVGA3D_PRIMITIVE_TRIANGLESTRIP, 2,
                        strip, false,
                        [](LegacyContextState &l) {
                           uint32 *stage = l.textureStages[0];
                           stage[SVGA3D_TS_COLOROP] = SVGA3D_TC_MODULATE;
                           stage[SVGA3D_TS_COLORARG1] = SVGA3D_TA_SPECULAR;
                           stage[SVGA3D_TS_COLORARG2] = SVGA3D_TA_DIFFUSE;
                           stage[SVGA3D_TS_ALPHAOP] = SVGA3D_TC_SELECTARG1;
                           stage[SVGA3D_TS_ALPHAARG1] = SVGA3D_TA_DIFFUSE;
                        },
                        Grid([c](uint32, uint32) { return c; }) };
      scene.specular = true;
      scenes.push_back(scene);
   }
   /*
    * A white line of width 6 from x = -0.8 to 0.8 along the middle (pixel
    * columns 1.6 to 14.4), through the shim's geometry program. Aliased it
    * is 6 pixels along the minor axis (rows 5-10) and ends where the
    * segment does (columns 2-13); smooth it is a rectangle trunc((6 +
    * 0.875) 8) / 8 = 6.875 pixels wide (rows 5-10) reaching half a pixel
    * beyond each end (columns 1-14).
    */
   for (bool smooth : { false, true }) {
      const Colour white = { 1, 1, 1, 1 };
      std::vector<Probe> probes;
      for (uint32 y : { 5u, 8u, 10u }) {
         for (uint32 x : { 2u, 8u, 13u }) {
            probes.push_back({ x, y, white });
         }
      }
      for (auto [x, y] : { std::pair{ 8u, 3u }, { 8u, 12u }, { 0u, 8u }, { 15u, 8u } }) {
         probes.push_back({ x, y, kClear });
      }
      probes.push_back({ 1, 8, smooth ? white : kClear });
      probes.push_back({ 14, 8, smooth ? white : kClear });
      if (!smooth) {
         probes.push_back({ 8, 4, kClear });
         probes.push_back({ 8, 11, kClear });
      }
      FFScene scene = { smooth ? "ShimWideSmoothLine" : "ShimWideAliasedLine", false,
                        SVGA3D_PRIMITIVE_LINELIST, 1,
                        { { { -0.8f, 0, 0.5f }, { 0, 0, -1 }, { 1, 1, 1, 1 } },
                          { { 0.8f, 0, 0.5f }, { 0, 0, -1 }, { 1, 1, 1, 1 } } },
                        false,
                        [smooth](LegacyContextState &l) {
                           l.renderStates[SVGA3D_RS_LINEWIDTH] = Bits(6.0f);
                           l.renderStates[SVGA3D_RS_ANTIALIASEDLINEENABLE] = smooth ? 1 : 0;
                        },
                        probes };
      scene.vs = d3d9::PassVS11();
      scene.shimWideLines = true;
      scenes.push_back(scene);
   }
   /*
    * A triangle in line fill mode with lines of width 4, its edges widened
    * by the shim: corners at pixel corners (2, 14), (14, 14) and (2, 2);
    * each edge's band is 4 pixels along its minor axis (x for the left
    * edge, y for the bottom and the diagonal) and ends where the edge does.
    */
   {
      const Colour white = { 1, 1, 1, 1 };
      std::vector<Probe> probes = { { 2, 8, white }, { 8, 13, white }, { 8, 8, white },
                                    { 5, 10, kClear }, { 8, 2, kClear }, { 15, 15, kClear },
                                    { 13, 4, kClear } };
      FFScene scene = { "ShimWideTriangleEdges", false, SVGA3D_PRIMITIVE_TRIANGLELIST, 1,
                        { { { -0.75f, -0.75f, 0.5f }, { 0, 0, -1 }, { 1, 1, 1, 1 } },
                          { { 0.75f, -0.75f, 0.5f }, { 0, 0, -1 }, { 1, 1, 1, 1 } },
                          { { -0.75f, 0.75f, 0.5f }, { 0, 0, -1 }, { 1, 1, 1, 1 } } },
                        false,
                        [](LegacyContextState &l) {
                           l.renderStates[SVGA3D_RS_LINEWIDTH] = Bits(4.0f);
                           l.renderStates[SVGA3D_RS_FILLMODE] = 0x20002;
                        },
                        probes };
      scene.vs = d3d9::PassVS11();
      scene.shimWideLines = true;
      scenes.push_back(scene);
   }
   /*
    * A white point of size 4 at the middle, no sprite, widened by the
    * fixed-function geometry program: pixels 6-9 in both directions.
    */
   {
      std::vector<Probe> probes;
      for (auto [x, y] : { std::pair{ 6u, 6u }, { 9u, 6u }, { 6u, 9u }, { 9u, 9u } }) {
         probes.push_back({ x, y, Colour{ 1, 1, 1, 1 } });
      }
      for (auto [x, y] : { std::pair{ 5u, 8u }, { 10u, 8u }, { 8u, 5u }, { 8u, 10u } }) {
         probes.push_back({ x, y, kClear });
      }
      scenes.push_back({ "GeometryWidePoint", true, SVGA3D_PRIMITIVE_POINTLIST, 1,
                         { { { 0, 0, 0.5f }, { 0, 0, -1 }, { 1, 1, 1, 1 } } }, false,
                         [](LegacyContextState &l) {
                            l.renderStates[SVGA3D_RS_POINTSIZE] = Bits(4.0f);
                         },
                         probes });
   }
   return scenes;
}


/* sample, ld and gather4 of known texels of the coordinate texture. */
std::vector<DXScene>
SamplingScenes()
{
   /*
    * The mip chain sampled with (u, v) running over it once across the
    * target: level 0 is 0.5 texels a pixel (level of detail -1, level 0),
    * a bias of 3 gives 2, gradients of a quarter give 2 texels a pixel
    * (level 1), and level 3 is asked for.
    */
   DXScene levels = { "SampleLevelsFromDerivativesBiasGradientsAndLevel", dx::PassVS(),
                      dx::MipLevelsPS(),
                      Quad([](float x, float y) {
                         return std::array<float, 4>{ (x + 1) / 2, (1 - y) / 2, 0, 1 };
                      }),
                      {},
                      Grid([](uint32, uint32) {
                         return Colour{ MipGrey(0), MipGrey(2), MipGrey(1), MipGrey(3) };
                      }) };
   levels.mipTexture = true;
   /* Level 1 of the chain is 4 x 2; level 0 is 8 x 4; four levels. */
   DXScene info = { "ResourceInfoOfALevelAndOfTheChain", dx::PassVS(), dx::ResourceInfoPS(),
                    Quad([](float, float) { return std::array<float, 4>{ 0, 0, 0, 1 }; }), {},
                    Grid([](uint32, uint32) {
                       return Colour{ (kMipWidth / 2) / 16.0, (kMipHeight / 2) / 16.0,
                                      kMipWidth / 16.0, kMipLevels / 16.0 };
                    }) };
   info.mipTexture = true;
   /*
    * gather4 at the corner between texels (4, 6) and (5, 7): with the
    * offset (2, -3) the four are columns 6, 7 of rows 3, 4, their red
    * (x: column 6, y: column 7); with the immediate offset (-1, 2) rows
    * 8, 9 of columns 3, 4, their green (x: row 9, z: row 8).
    */
   DXScene offsets = { "GatherWithProgrammedAndImmediateOffsets", dx::PassVS(),
                       dx::GatherOffsetsPS(),
                       Quad([](float, float) { return std::array<float, 4>{ 0, 0, 0, 1 }; }), {},
                       Grid([](uint32, uint32) {
                          return Colour{ (16 * 6 + 8) / 255.0, (16 * 7 + 8) / 255.0,
                                         (16 * 9 + 8) / 255.0, (16 * 8 + 8) / 255.0 };
                       }) };
   offsets.coordTexture = true;
   const Colour sampled = { CoordTexel(5.5 / 16, 9.5 / 16)[0], CoordTexel(3.5 / 16, 12.5 / 16)[1],
                            CoordTexel(5.5 / 16, 0)[0], CoordTexel(4.5 / 16, 0)[0] };
   DXScene scene = { "SampleLoadAndGather", dx::PassVS(), dx::SamplingPS(),
                     Quad([](float, float) { return std::array<float, 4>{ 0, 0, 0, 1 }; }), {},
                     Grid([=](uint32, uint32) { return sampled; }) };
   scene.coordTexture = true;
   /* The left half of the target: 8 columns of 16 pixels pass. */
   DXScene half = { "OcclusionQueryCountsTheLeftHalf", dx::PassVS(), dx::ConstantPS(),
                    Quad([](float, float) { return std::array<float, 4>{ 0, 0, 0, 1 }; }),
                    { 0.25f, 0.5f, 0.75f, 1.0f },
                    { { 3, 4, { Unorm8(0.25), Unorm8(0.5), Unorm8(0.75), 1 } },
                      { 7, 15, { Unorm8(0.25), Unorm8(0.5), Unorm8(0.75), 1 } },
                      { 8, 4, { 0, 0, 0, 0 } } } };
   for (DXVertex &v : half.vertices) {
      v.pos[0] = v.pos[0] > 0 ? 0.0f : v.pos[0];
   }
   half.samples = kSize * kSize / 2;
   /*
    * Four samples a pixel over the left seven and a half columns: the
    * covered pixels resolve to the colour, the uncovered ones to the clear
    * colour, and column 7, cut through its centres, to their mean: two of
    * the four standard sample positions lie left of a pixel's centre.
    */
   const Colour c = { 0.25, 0.5, 0.75, 1 };
   DXScene resolved = { "MultisampleResolveAveragesTheSamples", dx::PassVS(), dx::ConstantPS(),
                        Quad([](float, float) { return std::array<float, 4>{ 0, 0, 0, 1 }; }),
                        { 0.25f, 0.5f, 0.75f, 1.0f },
                        { { 0, 3, c }, { 6, 9, c }, { 3, 15, c }, { 8, 5, kClear },
                          { 14, 14, kClear },
                          { 7, 5, { c[0] / 2, c[1] / 2, c[2] / 2, c[3] / 2 } },
                          { 7, 12, { c[0] / 2, c[1] / 2, c[2] / 2, c[3] / 2 } } } };
   for (DXVertex &v : resolved.vertices) {
      v.pos[0] = v.pos[0] > 0 ? float(DeviceX(7)) : v.pos[0];
   }
   resolved.sampleCount = 4;
   /*
    * A patch of three control points, the top-left, top-right and
    * bottom-left corners, tessellated with every factor 2: the pieces
    * cover the triangle above the diagonal y = x, and each pixel's colour
    * is its domain location, the barycentric weights of the corners.
    */
   std::vector<Probe> tessellated;
   for (auto [x, y] : { std::pair{ 0u, 0u }, { 3u, 0u }, { 14u, 0u }, { 0u, 9u }, { 2u, 8u },
                        { 10u, 3u }, { 6u, 6u }, { 0u, 14u }, { 12u, 8u }, { 15u, 15u },
                        { 8u, 10u }, { 4u, 13u } }) {
      const double u = DeviceX(x), v = DeviceY(y);
      tessellated.push_back({ x, y, v > u ? Colour{ (v - u) / 2, (u + 1) / 2, (1 - v) / 2, 1 }
                                          : kClear });
   }
   DXScene patch = { "TessellatedTriangleColouredByItsDomainLocation", dx::PassVS(),
                     dx::ColourPS(),
                     { { { -1, 1, 0.5f, 1 }, { 0, 0, 0, 1 } }, { { 1, 1, 0.5f, 1 }, { 0, 0, 0, 1 } },
                       { { -1, -1, 0.5f, 1 }, { 0, 0, 0, 1 } } },
                     {}, tessellated };
   patch.topology = 13;   /* a list of three-point patches */
   patch.hs = dx::TriangleHS();
   patch.ds = dx::TriangleDS();
   /* The same patch with its edge factors written by three instances of a join phase. */
   DXScene joined = patch;
   joined.name = "TessellatedTriangleWithItsEdgeFactorsFromAJoinPhase";
   joined.hs = dx::TriangleHS(true);
   /*
    * One control point at the top-left corner, a quad domain moved by
    * (2 u, -2 v) over the whole target: every pixel shows its own
    * location, u = (x + 0.5) / 16, v = (y + 0.5) / 16, however the domain
    * is cut (integer factors 2, odd or even fractional factors 2.5).
    */
   constexpr uint32 kQuadDomain = 3, kIsolineDomain = 1, kInteger = 1;
   struct Cut {
      const char *name;
      uint32 partitioning;
      float factor;
   };
   std::vector<DXScene> domains;
   for (const Cut &cut : { Cut{ "TessellatedQuadColouredByItsDomainLocation", kInteger, 2.0f },
                           Cut{ "TessellatedQuadOddFractionalColouredByItsDomainLocation", 3, 2.5f },
                           Cut{ "TessellatedQuadEvenFractionalColouredByItsDomainLocation", 4,
                                2.5f } }) {
      const float f = cut.factor;
      const std::vector<std::pair<uint32, float>> factors = { { 11, f }, { 12, f }, { 13, f },
                                                              { 14, f }, { 15, f }, { 16, f } };
      DXScene quad = { cut.name, dx::PassVS(), dx::ColourPS(), { { { -1, 1, 0.5f, 1 }, { 0, 0, 0, 1 } } },
                       {},
                       Grid([](uint32 x, uint32 y) {
                          return Colour{ (x + 0.5) / kSize, (y + 0.5) / kSize, 0, 1 };
                       }) };
      quad.topology = 11;   /* a list of one-point patches */
      quad.hs = dx::OnePointHS(kQuadDomain, cut.partitioning, 3, factors);
      quad.ds = dx::OnePointDS(kQuadDomain, factors);
      domains.push_back(quad);
   }
   /*
    * Isolines: density 4 gives the lines v = 0, 1/4, 2/4, 3/4, each cut in
    * two by detail 2; the control point at y = 1 - 1.5 / 8 puts line k on
    * the centres of row 4 k + 1. Its pixels show (u, k / 4), u = (x + 0.5) /
    * 16; the rows between the lines are clear.
    */
   {
      const std::vector<std::pair<uint32, float>> factors = { { 22, 4.0f }, { 21, 2.0f } };
      std::vector<Probe> probes;
      for (uint32 k = 0; k < 4; k++) {
         for (uint32 x : { 2u, 7u, 12u }) {
            probes.push_back({ x, 4 * k + 1, Colour{ (x + 0.5) / kSize, k / 4.0, 0, 1 } });
            probes.push_back({ x, 4 * k + 3, kClear });
         }
      }
      DXScene lines = { "TessellatedIsolinesColouredByTheirDomainLocation", dx::PassVS(),
                        dx::ColourPS(), { { { -1, float(DeviceY(1)), 0.5f, 1 }, { 0, 0, 0, 1 } } },
                        {}, probes };
      lines.topology = 11;
      lines.hs = dx::OnePointHS(kIsolineDomain, kInteger, 2, factors);
      lines.ds = dx::OnePointDS(kIsolineDomain, factors);
      domains.push_back(lines);
   }
   /* A strip of six vertices over the target, counted by a pipeline-statistics query. */
   DXScene counted = { "PipelineStatisticsOfAStrip", dx::PassVS(), dx::ConstantPS(), {},
                       { 0.25f, 0.5f, 0.75f, 1.0f },
                       Grid([](uint32, uint32) {
                          return Colour{ Unorm8(0.25), Unorm8(0.5), Unorm8(0.75), 1 };
                       }) };
   for (auto [x, y] : { std::pair{ -1.0f, -1.0f }, { -1.0f, 1.0f }, { 0.0f, -1.0f },
                        { 0.0f, 1.0f }, { 1.0f, -1.0f }, { 1.0f, 1.0f } }) {
      counted.vertices.push_back({ { x, y, 0.5f, 1 }, { 0, 0, 0, 1 } });
   }
   counted.statistics = true;
   std::vector<DXScene> scenes = { scene, half, resolved, patch, joined, levels, info, offsets,
                                   counted };
   scenes.insert(scenes.end(), domains.begin(), domains.end());
   return scenes;
}



/*
 * Every scene is a case of its own, on a renderer started for it: a
 * failure or a crash in one shows alone, and the next starts clean.
 */
template <typename Scene>
std::string
SceneName(const testing::TestParamInfo<Scene> &info)
{
   return info.param.name;
}

std::vector<DXScene>
AllDXScenes()
{
   std::vector<DXScene> all;
   for (std::vector<DXScene> table : { DXScenes(), TargetClassScenes(), SamplingScenes() }) {
      all.insert(all.end(), table.begin(), table.end());
   }
   return all;
}

/* The programs written in the scenes themselves, beside the shared ones listed with the check. */
SCENE_CHECKED_DX_PROGRAMS(Scenes, [] { return check::ProgramsOfScenes("Scene", AllDXScenes()); });

std::vector<FFScene>
AllFFScenes()
{
   std::vector<FFScene> all;
   for (std::vector<FFScene> table : { FFScenes(), LightScenes(), FogScenes(), PerspectiveFogScenes(), StageScenes(),
                                       CoordinateAndClipScenes(), GuestProgramScenes(),
                                       AddressingScenes(), SourceAndWideScenes() }) {
      all.insert(all.end(), table.begin(), table.end());
   }
   return all;
}

class DXSceneTest : public SceneTest, public testing::WithParamInterface<DXScene> {};
class FFSceneTest : public SceneTest, public testing::WithParamInterface<FFScene> {};

} // namespace


TEST_P(DXSceneTest, DrawsItsClosedForm)
{
   ASSERT_TRUE(StartRig()) << log.All();
   DrawDX(GetParam());
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Scenes, DXSceneTest, testing::ValuesIn(AllDXScenes()),
                         SceneName<DXScene>);

TEST_P(FFSceneTest, DrawsItsClosedForm)
{
   ASSERT_TRUE(StartRig()) << log.All();
   DrawFF(GetParam());
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Scenes, FFSceneTest, testing::ValuesIn(AllFFScenes()),
                         SceneName<FFScene>);

/*
 * The scenes that make their own objects (dispatches, stream output,
 * predication), a case each.
 */
class OwnSceneTest;

struct OwnScene {
   const char *name;
   std::function<void(OwnSceneTest &)> draw;
};

inline void
PrintTo(const OwnScene &s, std::ostream *os)
{
   *os << s.name;
}

class OwnSceneTest : public SceneTest, public testing::WithParamInterface<OwnScene> {
public:
   static std::vector<OwnScene> Scenes()
   {
      return {
         { "ComputeThreadIdsSharedMemoryBarrierAndAtomic", [](OwnSceneTest &t) { t.Dispatch(); } },
         { "ComputeStructuredLoadAndDoubles", [](OwnSceneTest &t) { t.StructuredAndDoubles(); } },
         { "ComputeRawLoadsImmediateAtomicsAndGroupIds",
           [](OwnSceneTest &t) { t.RawLoadsAndAtomics(); } },
         { "DepthComparisonsSampleGatherAndLevelZero",
           [](OwnSceneTest &t) { t.DepthComparisons(); } },
         { "StreamOutputOfTheVertexColours", [](OwnSceneTest &t) { t.StreamOut(false); } },
         { "StreamOutputOfTheSecondStreamBesideTheFirstDrawn",
           [](OwnSceneTest &t) { t.StreamOut(true); } },
         { "StreamOutputStatisticsOfABufferTooShort",
           [](OwnSceneTest &t) { t.StreamOut(false, true); } },
         { "PredicatedDrawsSkippedOnTrueRunOnFalse", [](OwnSceneTest &t) { t.Predication(); } },
      };
   }
};

TEST_P(OwnSceneTest, DrawsItsClosedForm)
{
   ASSERT_TRUE(StartRig()) << log.All();
   GetParam().draw(*this);
   EXPECT_EQ(ulvo_glGetError(), (GLenum)GL_NO_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Scenes, OwnSceneTest, testing::ValuesIn(OwnSceneTest::Scenes()),
                         SceneName<OwnScene>);
