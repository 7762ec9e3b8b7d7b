/*
 * glPixelSource.h --
 *
 *    The assembled text of the last pixel stage compiled while the record
 *    lives, caught at the loader's shader-source slot on its way to the GL.
 */

#ifndef GL_PIXEL_SOURCE_H
#define GL_PIXEL_SOURCE_H

#include <cstring>
#include <string>

#include "glSlotWrap.h"

struct GLPixelSource {
   using Sources = GLSlotWrap<ulvo_glShaderSource>;

   std::string text;
   Sources wrap{ [this](GLuint shader, GLsizei count, const GLchar *const *texts,
                        const GLint *lengths) {
      if (count > 0 && strstr(texts[0], "fragColor") != nullptr) {
         text = texts[0];
      }
      Sources::Real()(shader, count, texts, lengths);
   } };

   bool Has(const char *line) const { return text.find(line) != std::string::npos; }
};

#endif /* GL_PIXEL_SOURCE_H */
