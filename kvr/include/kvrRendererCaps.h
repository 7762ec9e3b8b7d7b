/*
 * kvrRendererCaps.h --
 *
 *    What a renderer can do, in one small record that its startRenderer
 *    operation clears and fills with what it has.
 */

#ifndef KVR_RENDERER_CAPS_H
#define KVR_RENDERER_CAPS_H

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KVRRendererCaps {
   uint8 has3D;
   float maxPointSize;
   uint32 maxTextureSize;
   uint32 maxVolumeExtent;
   uint32 maxAnisotropy;
   uint8 lineStipple;
   uint8 provokingVertex;
   uint32 maxConstantBuffers;
   uint8 sm41;
   uint8 sm5;
   uint8 multisample2x;
   uint8 multisample4x;
   uint8 msFullQuality;
   uint8 logicOps;
   uint8 logicBlendOps;
   uint32 maxForcedSampleCount;
   uint8 gl43;
} KVRRendererCaps;

#ifdef __cplusplus
static_assert(sizeof(KVRRendererCaps) == 44, "the caps record is 44 bytes");
#endif

#ifdef __cplusplus
}
#endif

#endif /* KVR_RENDERER_CAPS_H */
