/*
 * sceneRig.h --
 *
 *    The scene rig: the GL renderer started once through its own table
 *    (llvmpipe, EGL surfaceless), and scenes sent to it as the SVGA3D
 *    device sends a guest's commands, through the live render operations:
 *    surfaces and their contents, views, shaders from bytecode, element
 *    layouts, state objects, the caller's state block with its dirty
 *    record, one draw, then the target read back. Each probe's expected
 *    colour is worked out by the scene itself, from a closed form.
 */

#ifndef SCENE_RIG_H
#define SCENE_RIG_H

#include <math.h>
#include <string.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "glRendererFixture.h"
#include "kvrHostOps.h"
#include "kvrRenderOps.h"
#include "kvrRendererCaps.h"

namespace scene {

using Colour = std::array<double, 4>;

/* One pixel to look at and what it must hold. */
struct Probe {
   uint32 x, y;
   Colour rgba;
};

/*
 * One pixel of a float target and the four values it must hold: each
 * within tolerance times the larger of 1 and the value's magnitude (0:
 * exactly).
 */
struct FloatProbe {
   uint32 x, y;
   std::array<double, 4> value;
   double tolerance = 0;
};

/* Every scene draws into a square RGBA8 target of this size. */
constexpr uint32 kSize = 16;

/* What an RGBA8 texel holds of a colour, as doubles again. */
inline double
Unorm8(double v)
{
   return floor(fmin(fmax(v, 0.0), 1.0) * 255.0 + 0.5) / 255.0;
}

/* The centre of pixel p along an axis of the target, in normalised device units. */
inline double
DeviceX(uint32 p)
{
   return (p + 0.5) / kSize * 2.0 - 1.0;
}

inline double
DeviceY(uint32 p)
{
   return 1.0 - (p + 0.5) / kSize * 2.0;
}


class SceneRig : public GLRendererFixture {
protected:
   /* Stated tolerance of a probe, in units of one 8-bit step. */
   static constexpr double kTolerance = 2.0 / 255.0;

   const KVRRenderOps *ops = nullptr;
   std::vector<KVRSurfaceID> surfaces;   /* made by the scene in progress */

   bool StartRig(std::map<std::string, std::string> settings = {})
   {
      if (!Start(settings)) {
         return false;
      }
      ops = KVRRenderOps_Live();
      return true;
   }

   KVRSurfaceID Surface(uint16 bind, uint32 dimension, uint32 format, SurfaceExtent size,
                        uint16 misc = 0, uint32 stride = 0)
   {
      KVRSurfaceID sid = KVRRenderOps_DefineSurface(ops, bind, 2, dimension, misc,
                                                    KVR_SURFACE_KIND_SHIM, format, 1, 1, 0,
                                                    0, size, 1, stride, NULL);
      surfaces.push_back(sid);
      return sid;
   }

   /* A buffer holding the bytes. */
   KVRSurfaceID Buffer(uint16 bind, const void *data, uint32 n, uint16 misc = 0)
   {
      KVRSurfaceID sid = Surface(bind, KVR_DIMENSION_BUFFER, SVGA3D_BUFFER,
                                 SurfaceExtent{ n, 1, 1 }, misc);
      Upload(sid, data, n);
      return sid;
   }

   /* The bytes into a buffer from its start. */
   void Upload(KVRSurfaceID sid, const void *data, uint32 n)
   {
      SDrawImage image = { SVGA3D_BUFFER, n, 1, 1, n, n,
                           const_cast<uint8 *>(static_cast<const uint8 *>(data)) };
      const SurfaceImageRef ref = { sid, 0, 0 };
      const SurfaceCopyBox box = { 0, 0, 0, n, 1, 1, 0, 0, 0 };
      ops->surfaceUpload(&image, &ref, 0, &box);
   }

   /* A 2D surface of four-byte texels, row 0 first. */
   KVRSurfaceID Texture(uint16 bind, uint32 format, uint32 w, uint32 h,
                        const std::vector<uint32> &texels)
   {
      KVRSurfaceID sid = Surface(bind, KVR_DIMENSION_2D, format, SurfaceExtent{ w, h, 1 });
      SDrawImage image = { format, w, h, 1, w * 4, w * h * 4,
                           reinterpret_cast<uint8 *>(const_cast<uint32 *>(texels.data())) };
      const SurfaceImageRef ref = { sid, 0, 0 };
      const SurfaceCopyBox box = { 0, 0, 0, w, h, 1, 0, 0, 0 };
      ops->surfaceUpload(&image, &ref, 0, &box);
      return sid;
   }

   /* A 2D surface of any format holding the bytes: rows of whole blocks, the top row first. */
   KVRSurfaceID BlockTexture(uint32 format, uint32 w, uint32 h, const std::vector<uint8> &bytes)
   {
      const SVGA3dFormatDesc *desc = SVGA3dSurface_GetDesc(format);
      const uint32 rows = (h + desc->blockHeight - 1) / desc->blockHeight;
      const uint32 n = uint32(bytes.size());
      KVRSurfaceID sid = Surface(KVR_BIND_SHADER_RESOURCE, KVR_DIMENSION_2D, format,
                                 SurfaceExtent{ w, h, 1 });
      SDrawImage image = { format, w, h, 1, n / rows, n, const_cast<uint8 *>(bytes.data()) };
      const SurfaceImageRef ref = { sid, 0, 0 };
      const SurfaceCopyBox box = { 0, 0, 0, w, h, 1, 0, 0, 0 };
      ops->surfaceUpload(&image, &ref, 0, &box);
      return sid;
   }

   /* The square target of a scene. */
   KVRSurfaceID Target(uint32 format = SVGA3D_R8G8B8A8_UNORM)
   {
      return Surface(KVR_BIND_RENDER_TARGET | KVR_BIND_SHADER_RESOURCE, KVR_DIMENSION_2D,
                     format, SurfaceExtent{ kSize, kSize, 1 });
   }

   /* The target's texels as bytes, n bytes each. */
   std::vector<uint8> ReadRaw(KVRSurfaceID sid, uint32 format, uint32 n)
   {
      std::vector<uint8> bytes(kSize * kSize * n, 0xA5);
      SDrawImage out = { format, kSize, kSize, 1, kSize * n, kSize * kSize * n, bytes.data() };
      const SurfaceImageRef ref = { sid, 0, 0 };
      const SurfaceCopyBox box = { 0, 0, 0, kSize, kSize, 1, 0, 0, 0 };
      ops->surfaceDownload(&ref, &out, &box);
      return bytes;
   }

   std::vector<uint32> ReadBack(KVRSurfaceID sid)
   {
      std::vector<uint32> texels(kSize * kSize, 0xDEADBEEFu);
      SDrawImage out = { SVGA3D_R8G8B8A8_UNORM, kSize, kSize, 1, kSize * 4,
                         kSize * kSize * 4, reinterpret_cast<uint8 *>(texels.data()) };
      const SurfaceImageRef ref = { sid, 0, 0 };
      const SurfaceCopyBox box = { 0, 0, 0, kSize, kSize, 1, 0, 0, 0 };
      ops->surfaceDownload(&ref, &out, &box);
      return texels;
   }

   /* Every probe against the target's pixels. */
   void Check(const std::vector<uint32> &texels, const std::vector<Probe> &probes,
              double tolerance = kTolerance)
   {
      for (const Probe &p : probes) {
         uint32 t = texels[p.y * kSize + p.x];
         for (uint32 c = 0; c < 4; c++) {
            double got = ((t >> (8 * c)) & 0xFF) / 255.0;
            EXPECT_NEAR(got, p.rgba[c], tolerance)
               << "pixel (" << p.x << ", " << p.y << ") channel " << "rgba"[c]
               << ", texel 0x" << std::hex << t;
         }
      }
   }

   /* A target of four floats against probes of the values it must hold. */
   void CheckFloats(KVRSurfaceID sid, const std::vector<FloatProbe> &probes)
   {
      const std::vector<uint8> bytes = ReadRaw(sid, SVGA3D_R32G32B32A32_FLOAT, 16);
      for (const FloatProbe &p : probes) {
         float got[4];
         memcpy(got, bytes.data() + (p.y * kSize + p.x) * 16, sizeof got);
         for (uint32 c = 0; c < 4; c++) {
            const double want = p.value[c];
            const double bound = p.tolerance * fmax(1.0, fabs(want));
            EXPECT_TRUE(got[c] == want || fabs(got[c] - want) <= bound)
               << "pixel (" << p.x << ", " << p.y << ") channel " << "xyzw"[c] << ": "
               << got[c] << ", expected " << want << " within " << bound;
         }
      }
   }

   /*
    * Pixels of a target of four 32-bit channels read in its own format
    * (float, uint or sint), each channel within the tolerance.
    */
   void CheckValues(KVRSurfaceID sid, uint32 format, const std::vector<Probe> &values,
                    double tolerance)
   {
      const std::vector<uint8> bytes = ReadRaw(sid, format, 16);
      for (const Probe &p : values) {
         uint32 words[4];
         memcpy(words, bytes.data() + (p.y * kSize + p.x) * 16, 16);
         for (uint32 c = 0; c < 4; c++) {
            double got;
            if (format == SVGA3D_R32G32B32A32_UINT) {
               got = words[c];
            } else if (format == SVGA3D_R32G32B32A32_SINT) {
               got = int32(words[c]);
            } else {
               float f;
               memcpy(&f, &words[c], 4);
               got = f;
            }
            EXPECT_NEAR(got, p.rgba[c], tolerance)
               << "pixel (" << p.x << ", " << p.y << ") channel " << "rgba"[c] << ", word 0x"
               << std::hex << words[c];
         }
      }
   }

   /* A buffer's bytes, through a reading mapping. */
   std::vector<uint8> ReadBuffer(KVRSurfaceID sid, uint32 n)
   {
      std::vector<uint8> bytes(n, 0xA5);
      const SurfaceImageRef ref = { sid, 0, 0 };
      const SurfaceBox box = { 0, 0, 0, n, 1, 1 };
      KVRSurfaceMapping m = {};
      if (ops->mapSurface(&ref, &box, KVR_MAP_READ, &m) && m.image.data != NULL) {
         memcpy(bytes.data(), m.image.data, n);
         ops->unmapSurface(&m);
      } else {
         ADD_FAILURE() << "buffer " << sid << " does not map";
      }
      return bytes;
   }

   void DestroySurfaces()
   {
      for (KVRSurfaceID sid : surfaces) {
         KVRRenderOps_DestroySurface(ops, sid);
      }
      surfaces.clear();
   }
};

} // namespace scene

#endif // SCENE_RIG_H
