/*
 * sceneTypes.h --
 *
 *    The records of the scenes (a DX scene: programs, vertices, constants,
 *    one draw; a fixed-function scene: vertices and legacy states through
 *    the key builder), the textures and probes they share, and the fixture
 *    that draws them through the live render operations.
 */

#ifndef SCENE_TYPES_H
#define SCENE_TYPES_H

#include <math.h>
#include <string.h>

#include <array>
#include <functional>
#include <vector>

#include "sceneRig.h"
#include "shimInt.h"
#include "svga3dRenderStates.h"

namespace scene {


/* A vertex of the DX scenes: position and colour, four floats each. */
struct DXVertex {
   float pos[4];
   float colour[4];
};

/* One DX scene: programs, vertices, a pixel-stage constant buffer, one strip draw. */
struct DXScene {
   const char *name;
   std::vector<uint32> vs, ps;
   std::vector<DXVertex> vertices;
   std::vector<float> constants;       /* cb0 of the pixel stage; none when empty */
   std::vector<Probe> probes;
   uint32 format = SVGA3D_R8G8B8A8_UNORM;
   std::vector<uint8> texel = {};      /* every texel's bytes in the format; probes when empty */
   std::vector<uint32> gs = {};        /* a geometry program; none when empty */
   uint32 topology = SVGA3D_PRIMITIVE_TRIANGLESTRIP;
   bool coordTexture = false;          /* t0 and s0 of the pixel stage: the coordinate texture */
   int64 samples = -1;                 /* what an occlusion query around the draw counts */
   uint32 sampleCount = 1;             /* above 1: drawn multisampled, then resolved */
   std::vector<uint32> hs = {}, ds = {};  /* hull and domain programs; none when empty */
   bool mipTexture = false;            /* t0 and s0 of the pixel stage: the mip chain */
   bool statistics = false;            /* a pipeline-statistics query around the draw */
   /* The target's texels of 16 bytes (the four-channel 32-bit formats) to a check of the scene's own. */
   std::function<void(const std::vector<uint8> &)> inspect = {};
   /*
    * t0 of the pixel stage: a textureWidth x textureHeight surface of
    * textureFormat holding textureBytes (rows of blocks, the top row first),
    * viewed in its own format.
    */
   uint32 textureFormat = SVGA3D_FORMAT_INVALID;
   uint32 textureWidth = 0, textureHeight = 0;
   std::vector<uint8> textureBytes = {};
   /*
    * Pixels of the target read in its own format (R32G32B32A32 float,
    * uint or sint), each channel within valueTolerance of its value.
    */
   std::vector<Probe> values = {};
   double valueTolerance = 0;
   /* A third element: register 2 of the vertex program, from slot 1, inputStride bytes a vertex. */
   uint32 inputFormat = SVGA3D_FORMAT_INVALID;
   uint32 inputStride = 0;
   std::vector<uint8> inputBytes = {};
   uint32 textureViewFormat = SVGA3D_FORMAT_INVALID;   /* t0 viewed in this format instead */
   /*
    * t0 of the pixel stage: a 16 x 16 R32G32B32A32_UINT texture of four
    * samples that this pixel program drew first, over the whole target.
    */
   std::vector<uint32> samplesPS = {};
};

/*
 * The mip chain: 8 x 4 texels (RGBA8) in four levels, every texel of
 * level L grey 64 L + 32 with alpha 255, point sampled and clamped: a
 * sample's grey tells the level it was read from.
 */
constexpr uint32 kMipLevels = 4, kMipWidth = 8, kMipHeight = 4;

inline double
MipGrey(uint32 level)
{
   return (64 * level + 32) / 255.0;
}

/* The four corners of the target as a strip, each with its colour. */
inline std::vector<DXVertex>
Quad(const std::function<std::array<float, 4>(float, float)> &colour)
{
   std::vector<DXVertex> v;
   for (auto [x, y] : { std::pair{ -1.0f, -1.0f }, { 1.0f, -1.0f }, { -1.0f, 1.0f },
                        { 1.0f, 1.0f } }) {
      std::array<float, 4> c = colour(x, y);
      v.push_back({ { x, y, 0.5f, 1.0f }, { c[0], c[1], c[2], c[3] } });
   }
   return v;
}

/* Probes at the corners, edges and middle of the target. */
inline std::vector<Probe>
Grid(const std::function<Colour(uint32, uint32)> &expected)
{
   std::vector<Probe> probes;
   for (uint32 y : { 0u, 5u, 8u, 15u }) {
      for (uint32 x : { 0u, 3u, 9u, 15u }) {
         probes.push_back({ x, y, expected(x, y) });
      }
   }
   return probes;
}

/* The bytes of a float. */
inline std::vector<uint8>
FloatBytes(std::initializer_list<float> values)
{
   std::vector<uint8> out(values.size() * 4);
   memcpy(out.data(), values.begin(), out.size());
   return out;
}

/* The sRGB encoding of a linear value. */
inline double
EncodeSRGB(double v)
{
   return v <= 0.0031308 ? 12.92 * v : 1.055 * pow(v, 1 / 2.4) - 0.055;
}

/* Fixed-function scenes through the legacy draw path. */

/* A vertex of the legacy scenes: position, normal, colour, point size and coordinates. */
struct FFVertex {
   float pos[3];
   float normal[3];
   float colour[4];
   float size = 0;
   float uv[2] = { 0, 0 };
   float specular[4] = { 0, 0, 0, 0 };
};

struct FFScene {
   const char *name;
   bool expand;                /* a host without point sprites and point fill */
   uint32 primType, primCount;
   std::vector<FFVertex> vertices;
   bool coordTexture;          /* stage 0 shows the coordinate texture */
   std::function<void(LegacyContextState &)> states;
   std::vector<Probe> probes;
   bool vertexSize = false;    /* the declaration gives each vertex's point size */
   bool texCoords = false;     /* the declaration gives texture coordinate set 0 */
   std::vector<uint32> vs = {}, ps = {}; /* the guest's SM1-3 programs; none when empty */
   /* Textures of stages 1, 2, ...: 16 x 16 A8R8G8B8 texels, sampled at the nearest. */
   std::vector<std::vector<uint32>> stageTexels = {};
   bool specular = false;      /* the declaration gives the specular colour */
   /*
    * Lines widened by the shim's geometry program: its wide lines are
    * restarted for the scene as on a host whose lines are one pixel wide
    * at most.
    */
   bool shimWideLines = false;
   float depthClear = -1;      /* at least 0: a depth target cleared to this */
   uint32 clearColour = 0;     /* A8R8G8B8: what the target is cleared to */
   int32 stencilClear = -1;    /* at least 0: the depth target's stencil cleared to this */
   /* Stencil values read back after the draw: x, y and the value. */
   std::vector<std::array<uint32, 3>> stencilProbes = {};
   /*
    * When given: the scene draws into a target of four floats
    * (R32G32B32A32_FLOAT) and these probes, not the RGBA8 ones, are checked.
    */
   std::vector<FloatProbe> floatProbes = {};
   /* At least 0: texture coordinate set 1 of this declaration type, from inputBytes. */
   int32 inputType = -1;
   uint32 inputStride = 0;     /* bytes a vertex of inputBytes */
   std::vector<uint8> inputBytes = {};
   /* Stage 0 shows this texture instead, point sampled (rows of blocks, the top row first). */
   uint32 textureFormat = SVGA3D_FORMAT_INVALID;
   uint32 textureWidth = 0, textureHeight = 0;
   std::vector<uint8> textureBytes = {};
   uint32 targetFormat = SVGA3D_R8G8B8A8_UNORM;   /* four bytes a texel; probes in their order */
   /*
    * Colour targets 1, 2, ... bound beside target 0, each holding the
    * clear colour before the draw and checked by its probes after it.
    */
   std::vector<std::vector<Probe>> moreTargets = {};
};

/*
 * The coordinate texture (A8R8G8B8): 16 x 16 texels, red 16 i + 8 in
 * column i, green 16 j + 8 and alpha 247 - 16 j in row j, blue 128;
 * sampled at the nearest texel it tells where it was read.
 */
constexpr uint32 kCoordSize = 16;

inline uint32
CoordWord(uint32 i, uint32 j)
{
   return (247 - 16 * j) << 24 | (16 * i + 8) << 16 | (16 * j + 8) << 8 | 0x80;
}

inline std::vector<uint32>
CoordTexels()
{
   std::vector<uint32> t;
   for (uint32 j = 0; j < kCoordSize; j++) {
      for (uint32 i = 0; i < kCoordSize; i++) {
         t.push_back(CoordWord(i, j));
      }
   }
   return t;
}

/* What the coordinate texture shows at (u, v), clamped at its edges. */
inline Colour
CoordTexel(double u, double v)
{
   auto index = [](double c) {
      return fmin(fmax(floor(c * kCoordSize), 0.0), kCoordSize - 1.0);
   };
   const double i = index(u), j = index(v);
   return Colour{ (16 * i + 8) / 255.0, (16 * j + 8) / 255.0, 128 / 255.0, (247 - 16 * j) / 255.0 };
}

/* Texel (u, v) of a 16 x 16 A8R8G8B8 texture, clamped at its edges. */
inline Colour
TexelOf(const std::vector<uint32> &texels, double u, double v)
{
   auto index = [](double c) {
      return uint32(fmin(fmax(floor(c * kCoordSize), 0.0), kCoordSize - 1.0));
   };
   const uint32 w = texels[index(v) * kCoordSize + index(u)];
   return Colour{ (w >> 16 & 0xFF) / 255.0, (w >> 8 & 0xFF) / 255.0, (w & 0xFF) / 255.0,
                  (w >> 24) / 255.0 };
}

/* The coordinate texture with every channel halved (rounded down). */
inline std::vector<uint32>
HalfCoordTexels()
{
   std::vector<uint32> t = CoordTexels();
   for (uint32 &w : t) {
      w = w >> 1 & 0x7F7F7F7Fu;
   }
   return t;
}

/*
 * Whether a coordinate lies at least a tenth of a texel inside a texel of
 * the 16 x 16 textures, so that rounding cannot move its nearest texel.
 */
inline bool
WellInside(double c)
{
   const double t = c * kCoordSize;
   return t > 0 && t < kCoordSize && t - floor(t) > 0.1 && t - floor(t) < 0.9;
}

inline const Colour kClear = { 0, 0, 0, 0 };

inline uint32
Bits(float f)
{
   uint32 b;
   memcpy(&b, &f, 4);
   return b;
}

/* The state objects every DX scene draws with; ids of the shim. */
struct DXObjects {
   uint32 layout, blend, raster, depth;
};

/* A failing case names its scene, not the record's bytes. */
inline void
PrintTo(const DXScene &s, std::ostream *os)
{
   *os << s.name;
}

inline void
PrintTo(const FFScene &s, std::ostream *os)
{
   *os << s.name;
}

class SceneTest : public SceneRig {
protected:
   DXObjects MakeObjects(bool multisample, uint32 inputFormat = SVGA3D_FORMAT_INVALID);
   void DestroyObjects(const DXObjects &o);
   void BindObjects(DXContextState *state, const DXObjects &o, KVRSurfaceID vb, uint32 rtv,
                    uint32 topology);
   void Predication();
   void Dispatch();
   void StructuredAndDoubles();
   void RawLoadsAndAtomics();
   /*
    * plainBeside: one texture read through the comparison sampler and a plain one;
    * programmableOffset: the comparison gather with an offset operand.
    */
   void DepthComparisons(bool plainBeside = false, bool programmableOffset = false);
   /* capturedStream 2: the four-stream program, whose streams 1-3 write one register. */
   void StreamOut(bool secondStream, bool statistics = false, uint32 capturedStream = 1);
   void DrawDX(const DXScene &s);
   void DrawFF(const FFScene &s);
   uint32 RunCompute(uint32 cid, const std::vector<uint32> &code, const std::vector<uint32> &srvs,
                     const std::vector<uint32> &uavs, std::array<uint32, 3> groups);
};

} // namespace scene

#endif // SCENE_TYPES_H
