/*
 * fileStandinInt.h --
 *
 *    Temporary private forms of the file-time conversions of the time
 *    utilities, which the file library calls but which are not built yet.
 *    They keep the names and signatures of the real ones, so that
 *    including the time utilities' header in their place is the whole
 *    change. They are static, so nothing here is visible
 *    outside the file library.
 */

#ifndef FILE_STANDIN_INT_H
#define FILE_STANDIN_INT_H

#include <string.h>
#include <time.h>

#include "vm_basic_types.h"
#include "util.h"

/* Time utilities: file times count 100 ns units since 1601-01-01. */

#define FILE_STANDIN_UNIX_EPOCH 116444736000000000LL

static inline int64
TimeUtil_TimespecToFileTime(int64 sec, int64 nsec)
{
   return sec * 10000000LL + nsec / 100 + FILE_STANDIN_UNIX_EPOCH;
}

static inline int
TimeUtil_FileTimeToTimespec(struct timespec *ts, int64 fileTime)
{
   if (fileTime < FILE_STANDIN_UNIX_EPOCH) {
      ts->tv_sec = 0;
      ts->tv_nsec = 0;
      return -1;
   }
   int64 t = fileTime - FILE_STANDIN_UNIX_EPOCH;
   ts->tv_sec = t / 10000000LL;
   ts->tv_nsec = (t % 10000000LL) * 100;
   return 0;
}

static inline char *
TimeUtil_CtimeString(int64 secs)
{
   time_t t = (time_t)secs;
   char buf[64];
   if (ctime_r(&t, buf) == NULL) {
      return NULL;
   }
   size_t len = strlen(buf);
   if (len > 0 && buf[len - 1] == '\n') {
      buf[len - 1] = '\0';
   }
   return Util_StrdupOrPanic(buf);
}

#endif /* FILE_STANDIN_INT_H */
