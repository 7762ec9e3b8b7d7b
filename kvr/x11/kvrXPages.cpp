/*
 * kvrXPages.cpp --
 *
 *    Page protection of the operation tables. A file of its own, so that
 *    the render operations link it without the rest of the X layer.
 */

#include <errno.h>
#include <string.h>
#include <sys/mman.h>

#include "kvrX.h"
#include "log.h"


Bool
KVRX_SetPageProtection(void *address, size_t length, Bool readOnly)
{
   int prot = readOnly ? PROT_READ : PROT_READ | PROT_WRITE;

   if (mprotect(address, length, prot) != 0) {
      int err = errno;
      Log_Warning("KVR X: Unable to change the protection of %zu bytes at "
                  "%p: %s\n", length, address, strerror(err));
      return FALSE;
   }
   return TRUE;
}
