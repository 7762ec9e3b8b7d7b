/*
 * ffpVertexKeys.h --
 *
 *    Vertex keys of draws without a vertex shader, filled by hand, that
 *    the generator must turn into programs: each section alone and
 *    together, pre-transformed vertices, and the largest key there is
 *    (eight lights of the three types, three blend weights, eight
 *    projected and transformed stages, six clip planes, fog and point
 *    scaling).
 */

#ifndef FFP_VERTEX_KEYS_H
#define FFP_VERTEX_KEYS_H

#include <initializer_list>
#include <string>
#include <vector>

#include "stateFFPKeys.h"
#include "svga3dRenderStates.h"

namespace ffpVertexKeys {

enum : uint32 {
   POSITION = 0, BLENDWEIGHT = 1, NORMAL = 3, PSIZE = 4, TEXCOORD = 5, TANGENT = 6,
   POSITIONT = 9, COLOR = 10, FOG = 11, UNNAMED = 14,
};

/* A declaration word of the key: usage, index and, for coordinates, components. */
inline uint32
Element(uint32 usage, uint32 index = 0, uint32 components = 0)
{
   return usage << 8 | index << 16 | components;
}

/* A stage's coordinate word: set, transform width (0-4) and generation mode. */
inline uint32
Stage(uint32 set, uint32 components = 0, uint32 mode = 0)
{
   static const uint32 flags[5] = { 0, SVGA3D_TEX_TRANSFORM_T, SVGA3D_TEX_TRANSFORM_S,
                                    SVGA3D_TEX_TRANSFORM_R, SVGA3D_TEX_TRANSFORM_Q };
   return set | flags[components] << STATE_FFP_TEXTRANSFORM_SHIFT |
          mode << STATE_FFP_TEXCOORDGEN_SHIFT;
}

struct Case {
   std::string name;
   StateFFPVSKey key;
};

inline StateFFPVSKey
Key(std::initializer_list<uint32> elements, uint32 ffpBits = 0)
{
   StateFFPVSKey key{};
   uint32 n = 0;
   for (uint32 e : elements) {
      key.declElement[n++] = e;
   }
   key.ffpBits = ffpBits | n;
   key.vsId = ~0u;
   return key;
}

/* The key with every section at its largest. */
inline StateFFPVSKey
LargestKey()
{
   StateFFPVSKey k = Key({ Element(POSITION), Element(BLENDWEIGHT), Element(NORMAL),
                           Element(COLOR, 0), Element(COLOR, 1), Element(PSIZE),
                           Element(TEXCOORD, 0, 2), Element(TEXCOORD, 1, 3),
                           Element(TEXCOORD, 2, 4), Element(TEXCOORD, 3, 1) },
                         STATE_FFP_LIGHTING | STATE_FFP_NORMALIZE_NORMALS |
                         STATE_FFP_LOCAL_VIEWER | STATE_FFP_POINT_SCALE |
                         3u << STATE_FFP_VERTEX_BLEND_SHIFT |
                         STATE_FFP_FOG_EXP2 << STATE_FFP_VERTEX_FOG_SHIFT |
                         8u << STATE_FFP_LIGHT_COUNT_SHIFT |
                         1u << STATE_FFP_AMBIENT_SOURCE_SHIFT |
                         2u << STATE_FFP_SPECULAR_SOURCE_SHIFT);
   k.lightTypeCounts = 3 | 6 << 4;   /* three point, three spot, two directional */
   k.flags = STATE_FFP_VS_FOG_ENABLE;
   k.projectedMask = 0xFF;
   k.texCoordStageMask = 0xFF;
   k.clipFlags = 0x3F << STATE_FFP_CLIP_PLANE_SHIFT;
   for (uint32 s = 0; s < 8; s++) {
      k.stageTexCoord[s] = Stage(s & 3, 1 + s % 4, s % 5);
   }
   return k;
}

inline std::vector<Case>
Cases()
{
   std::vector<Case> cases;
   cases.push_back({ "PositionOnly", Key({ Element(POSITION) }) });
   cases.push_back({ "PassThrough", Key({ Element(POSITION), Element(COLOR, 2),
                                          Element(TEXCOORD, 9, 2), Element(NORMAL, 1),
                                          Element(TANGENT), Element(UNNAMED) }) });
   StateFFPVSKey pre = Key({ Element(POSITIONT), Element(COLOR, 1), Element(TEXCOORD, 0, 2),
                             Element(FOG) },
                           STATE_FFP_LIGHTING | STATE_FFP_POINT_SCALE |
                           STATE_FFP_FOG_LINEAR << STATE_FFP_VERTEX_FOG_SHIFT);
   pre.flags = STATE_FFP_VS_FOG_ENABLE;
   pre.texCoordStageMask = 0x3;
   pre.stageTexCoord[1] = Stage(0, 2, 1);
   cases.push_back({ "PreTransformed", pre });
   StateFFPVSKey pixelFog = Key({ Element(POSITION), Element(PSIZE) });
   pixelFog.flags = STATE_FFP_VS_FOG_ENABLE | STATE_FFP_VS_FOG_PROJECTIVE |
                    STATE_FFP_FOG_EXP << STATE_FFP_VS_PIXEL_FOG_SHIFT;
   pixelFog.clipFlags = 0x5 << STATE_FFP_CLIP_PLANE_SHIFT;
   cases.push_back({ "PixelFogAndClipPlanes", pixelFog });
   StateFFPVSKey lit = Key({ Element(POSITION), Element(NORMAL), Element(COLOR, 0) },
                           STATE_FFP_LIGHTING | 6u << STATE_FFP_LIGHT_COUNT_SHIFT |
                           1u << STATE_FFP_DIFFUSE_SOURCE_SHIFT);
   lit.lightTypeCounts = 2 | 4 << 4;
   cases.push_back({ "SixLights", lit });
   cases.push_back({ "Largest", LargestKey() });
   return cases;
}

} // namespace ffpVertexKeys

#endif /* FFP_VERTEX_KEYS_H */
