/*
 * dlsym.cpp --
 *
 *    Resolving name tables from a shared library opened at run time. With
 *    EGL switched on, libEGL is opened globally first and every later table
 *    (the GL one too) is looked up through eglGetProcAddress before plain
 *    dlsym; without it the GL library's glXGetProcAddressARB comes first.
 *    Slots are written with memcpy: each has the type of its own function.
 */

#include <dlfcn.h>
#include <string.h>

#include "dlsym.h"
#include "kvrConfig.h"
#include "log.h"
#include "panic.h"
#include "posix.h"

namespace {

typedef void (*DLSymFn)(void);
typedef DLSymFn (*DLSymLookupFn)(const char *name);


void
DLSymStore(void *slot, DLSymFn fn)
{
   memcpy(slot, &fn, sizeof fn);
}


DLSymFn
DLSymRead(const void *slot)
{
   DLSymFn fn;
   memcpy(&fn, slot, sizeof fn);
   return fn;
}

} // namespace


void
DLSym_Null(void)
{
   Panic("DLSym_Null called\n");
}


void *
DLSym_LoadTable(GLEntryPoint *table, const char *path)
{
   void *handle = Posix_Dlopen(path, RTLD_LAZY | RTLD_GLOBAL);
   if (handle == NULL) {
      const char *why = dlerror();
      Log_Info("DLSym: Error opening shared library \"%s\" (%s)\n", path,
               why != NULL ? why : "unknown error");
      return NULL;
   }

   DLSymLookupFn lookup;
   void *lookupAddress = kvrConfig.kvr_gl_enableEGL ? dlsym(RTLD_DEFAULT, "eglGetProcAddress")
                                                     : dlsym(handle, "glXGetProcAddressARB");
   memcpy(&lookup, &lookupAddress, sizeof lookup);

   for (GLEntryPoint *row = table; row->name != NULL; row++) {
      DLSymFn fn = lookup != NULL ? lookup(row->name) : NULL;
      if (fn == NULL) {
         void *address = dlsym(handle, row->name);
         memcpy(&fn, &address, sizeof fn);
      }
      if (fn != NULL) {
         DLSymStore(row->slot, fn);
      }
   }
   return handle;
}


void
DLSym_UnloadTable(void *handle, GLEntryPoint *table)
{
   for (GLEntryPoint *row = table; row->name != NULL; row++) {
      DLSymStore(row->slot, &DLSym_Null);
   }
   if (handle != NULL) {
      dlclose(handle);
   }
}


Bool
DLSym_IsResolved(const GLEntryPoint *table, const char *name)
{
   for (const GLEntryPoint *row = table; row->name != NULL; row++) {
      if (strcmp(row->name, name) == 0) {
         return DLSymRead(row->slot) != &DLSym_Null;
      }
   }
   return FALSE;
}
