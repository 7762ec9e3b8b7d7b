/*
 * glLibraries.cpp --
 *
 *    What every test executable that runs Mesa's llvmpipe needs, with or
 *    without the GL tests' fixture.
 */

#include <dlfcn.h>
#include <link.h>
#include <string.h>

#include "glLibraries.h"


/*
 * llvmpipe's code generator registers the unwind tables of every shader it
 * compiles with the C runtime's unwinder. With the sanitiser unwinding
 * slowly on every allocation (as scripts/test runs it), the unwinder then
 * allocates while it holds its own lock, that allocation unwinds, and the
 * test deadlocks at its first shader. Shader code never unwinds, so these
 * registrations are kept from the unwinder (the link exports both to the
 * GL libraries).
 */
extern "C" void
__register_frame(void *)
{
}


extern "C" void
__deregister_frame(void *)
{
}


void
GLTest_PinLibraries(void)
{
   dl_iterate_phdr(
      [](struct dl_phdr_info *info, size_t, void *) -> int {
         static const char *const parts[] = { "_dri.so", "libGL", "libEGL", "libglapi",
                                              "libLLVM", "libgbm", "libGLdispatch" };
         for (const char *part : parts) {
            if (info->dlpi_name != NULL && strstr(info->dlpi_name, part) != NULL) {
               dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
               break;
            }
         }
         return 0;
      },
      NULL);
}
