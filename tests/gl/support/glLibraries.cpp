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


namespace {

bool
IsGLLibrary(const char *path)
{
   static const char *const parts[] = { "_dri.so", "libGL", "libEGL", "libglapi",
                                        "libLLVM", "libgbm", "libGLdispatch", "libgallium" };
   if (path == NULL) {
      return false;
   }
   for (const char *part : parts) {
      if (strstr(path, part) != NULL) {
         return true;
      }
   }
   return false;
}


/* Keeps the library at path loaded for the rest of the process. */
void
Pin(const char *path)
{
   dlopen(path, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace


void
GLTest_PinLibraries(void)
{
   dl_iterate_phdr(
      [](struct dl_phdr_info *info, size_t, void *) -> int {
         if (IsGLLibrary(info->dlpi_name)) {
            Pin(info->dlpi_name);
         }
         return 0;
      },
      NULL);
}


/*
 * Every close of a GL library, by the loader or by the GL libraries
 * themselves (the vendor-neutral dispatch closes its vendor's library, the
 * vendor its driver), leaves it loaded: the leak report at exit then
 * names the module of each of its once-only allocations from the first
 * frame, which the sanitiser's fast unwinder reaches (the test executables
 * that link this run with it), and a later load in the same process finds
 * the library as it was. The link exports this definition so that the GL
 * libraries' calls reach it too.
 */
extern "C" int
dlclose(void *handle)
{
   using Close = int (*)(void *);
   static const Close realClose = (Close)dlsym(RTLD_NEXT, "dlclose");
   struct link_map *map = NULL;
   if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != NULL &&
       IsGLLibrary(map->l_name)) {
      Pin(map->l_name);
   }
   return realClose(handle);
}
