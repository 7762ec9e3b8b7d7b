/*
 * swbVmdbInt.h --
 *
 *    Reads and failure lines shared by the window builder's two database
 *    glues (windows and screens, and the legacy view tree).
 */

#ifndef SWB_VMDB_INT_H
#define SWB_VMDB_INT_H

#include <stdio.h>

#include "log.h"
#include "vmdbCtx.h"

namespace swbvmdb {

inline void
LogFailure(const char *what, VmdbResult ret)
{
   Log_Info("%s failed: ret = %s\n", what, Vmdb_ResultText(ret));
}


/*
 * Integer keys: a value that does not parse counts as 0; only a failed
 * read is an error.
 */
template <typename T>
VmdbResult
ReadNumber(VmdbCtx *ctx, const char *path, const char *format, T *out)
{
   char buf[64];
   *out = 0;
   VmdbResult ret = Vmdb_Get(ctx, path, buf, sizeof buf);
   if (ret == VMDB_E_BUFFER_TOO_SMALL) {
      return VMDB_S_OK;
   }
   if (ret >= 0 && sscanf(buf, format, out) != 1) {
      *out = 0;
   }
   return ret;
}


inline VmdbResult
ReadLong(VmdbCtx *ctx, const char *path, long *out)
{
   return ReadNumber(ctx, path, "%ld", out);
}


inline VmdbResult
ReadULong(VmdbCtx *ctx, const char *path, unsigned long *out)
{
   return ReadNumber(ctx, path, "%lu", out);
}

} // namespace swbvmdb

#endif /* SWB_VMDB_INT_H */
