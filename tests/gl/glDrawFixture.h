/*
 * glDrawFixture.h --
 *
 *    The fixture of the tests that draw with the renderer's own programs:
 *    the GL manager started whole on llvmpipe, which the test fixture's
 *    stop takes down with every surface. Surfaces are made and read back
 *    through the renderer's own upload and read.
 */

#ifndef GL_DRAW_FIXTURE_H
#define GL_DRAW_FIXTURE_H

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "glTest.h"
#include "fakeCore.h"
#include "GLChangeMap.h"
#include "GLDraw.h"
#include "GLManager.h"
#include "GLSampler.h"
#include "GLShaderInt.h"
#include "GLShaderInternal.h"
#include "GLTextureView.h"

class GLDrawFixture : public GLTest {
protected:
   /*
    * glx: on the suite's Xvfb (a core-profile context), else on EGL; settings
    * go to the renderer's configuration either way.
    */
   bool Begin(std::map<std::string, std::string> settings = {}, bool glx = false)
   {
      if (glx) {
         settings["kvr.gl.allowCompatProfile"] = "FALSE";
      }
      const bool context = glx ? StartGLX(settings) : StartEGL(settings);
      if (!context || !StartManager()) {
         return false;
      }
      FakeCore_ClearCalls();
      begun = true;
      return true;
   }

   /* A 2D surface of one mip level holding texels (their low bytes for narrow formats). */
   static SurfaceImageRef Surface(uint32 sid, uint32 format, uint32 w, uint32 h,
                                  const std::vector<uint32> &texels)
   {
      GLSurface_HostDefine(sid, format, GLSURFACE_KIND_2D, 0, 0x28, 0, 1, 0, 0, 0, w, h, 1, 1, 0,
                           nullptr);
      SurfaceImageRef ref = { sid, 0, 0 };
      uint32 bpp = SVGA3dSurface_GetDesc(format)->bytesPerBlock;
      std::vector<uint8> bytes(w * h * bpp);
      for (size_t i = 0; i < texels.size(); i++) {
         memcpy(&bytes[i * bpp], &texels[i], bpp);
      }
      SDrawImage image = { format, w, h, 1, w * bpp, w * h * bpp, bytes.data() };
      SurfaceCopyBox box = { 0, 0, 0, w, h, 1, 0, 0, 0 };
      GLSurfaceTexture_Upload(&ref, 1, nullptr, 0, &image, &box);
      return ref;
   }

   static std::vector<uint32> Read(const SurfaceImageRef &ref)
   {
      GLSurface *s = GLSurface_Lookup(ref.sid);
      uint32 bpp = SVGA3dSurface_GetDesc(s->format)->bytesPerBlock;
      std::vector<uint8> bytes(s->width * s->height * bpp);
      EXPECT_TRUE(GLSurfaceTextureReadImage(&ref, bytes.data(), s->width * bpp,
                                            s->width * s->height * bpp, bytes.size(),
                                            nullptr));
      std::vector<uint32> texels(s->width * s->height);
      for (size_t i = 0; i < texels.size(); i++) {
         memcpy(&texels[i], &bytes[i * bpp], bpp);
      }
      return texels;
   }

   bool begun = false;
};

#endif /* GL_DRAW_FIXTURE_H */
