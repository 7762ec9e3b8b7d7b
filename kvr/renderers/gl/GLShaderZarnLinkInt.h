/*
 * GLShaderZarnLinkInt.h --
 *
 *    Pieces of the link-time text that stand apart from the stage
 *    interfaces: the unordered-access view declarations with their
 *    helpers, and the double-precision helpers.
 */

#ifndef GL_SHADER_ZARN_LINK_INT_H
#define GL_SHADER_ZARN_LINK_INT_H

#include <stdarg.h>
#include <stdio.h>

#include <string>

#include "GLShaderTypesInt.h"

/* A growing text; a formatted piece longer than 511 characters is cut. */
class GLShaderZarnText {
public:
   std::string s;
   void Put(const char *t) { s += t; }
   void Printf(const char *fmt, ...) PRINTF_LIKE(2, 3)
   {
      char buf[512];
      va_list ap;
      va_start(ap, fmt);
      int n = vsnprintf(buf, sizeof buf, fmt, ap);
      va_end(ap);
      if (n > 0) {
         s.append(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
      }
   }
};

/*
 * Per declared view of the stage: its offset uniform U<n>_st, the image
 * variable U<n>, the G_u<n> choice between the access and its default,
 * the load and store conversions CL_u<n> and CS_u<n>, QueryImageInfo<n>
 * and the hidden counter U<n>_counter.
 */
void GLShaderZarnEmitViews(GLShaderZarnText &out, const GLShaderZarnStageInfo &info,
                           const GLShaderZarnLinkRecord &link);

/* dvec2_bits_to_vec4, vec4_bits_to_dvec2, dabs and dneg. */
void GLShaderZarnEmitDoubleHelpers(GLShaderZarnText &out);

/* The offset kind bit of GLManager.shaderOffsetBufferKinds for a view or resource dimension. */
uint32 GLShaderZarnOffsetKind(uint32 dim);

#endif /* GL_SHADER_ZARN_LINK_INT_H */
