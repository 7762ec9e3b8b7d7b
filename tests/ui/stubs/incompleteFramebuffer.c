/*
 * incompleteFramebuffer.c --
 *
 *    A libGL for the program under test that stands in front of the
 *    system's: it answers that a framebuffer is incomplete when the 2D
 *    texture bound on the active unit is wider than
 *    TESSIL_TEST_FRAMEBUFFER_MAX_WIDTH, as a GL that cannot allocate a
 *    size would, and passes every other call to the system's libGL (its
 *    dependency, which the loader searches after it). The program looks
 *    its entry points up through glXGetProcAddressARB first, so that
 *    answers this check too. Mesa completes every framebuffer it can
 *    allocate, so nothing real gives this answer.
 */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <GL/gl.h>

#define GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT 0x8CD6

typedef GLenum (*CheckFramebufferStatusFn)(GLenum target);

GLenum
glCheckFramebufferStatus(GLenum target)
{
   static CheckFramebufferStatusFn real;
   const char *limit = getenv("TESSIL_TEST_FRAMEBUFFER_MAX_WIDTH");
   GLint width = 0;

   if (real == NULL) {
      real = (CheckFramebufferStatusFn)dlsym(RTLD_NEXT, "glCheckFramebufferStatus");
   }
   glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
   if (limit != NULL && width > atoi(limit)) {
      return GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT;
   }
   return real(target);
}


typedef void (*ProcFn)(void);
typedef ProcFn (*GetProcAddressFn)(const GLubyte *name);

ProcFn
glXGetProcAddressARB(const GLubyte *name)
{
   static GetProcAddressFn real;

   if (strcmp((const char *)name, "glCheckFramebufferStatus") == 0) {
      return (ProcFn)glCheckFramebufferStatus;
   }
   if (real == NULL) {
      real = (GetProcAddressFn)dlsym(RTLD_NEXT, "glXGetProcAddressARB");
   }
   return real(name);
}
