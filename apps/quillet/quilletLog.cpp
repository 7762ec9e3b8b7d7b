/*
 * quilletLog.cpp --
 *
 *    The loader's log wrappers and its lines for the user on standard
 *    error.
 */

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "log.h"
#include "quilletInt.h"
#include "str.h"

// Formats printf-style messages for two destinations: the generated wrappers pass their arguments
// to the log at a fixed level, while lines for the user go to standard error behind a prefix. The
// two paths are independent, so a caller that wants a message in both places makes both calls.
#define QUILLET_LOG_WRAPPER(name, level)                        \
   void name(const char *fmt, ...)                              \
   {                                                            \
      va_list args;                                             \
      va_start(args, fmt);                                      \
      Log_LevelV(LOG_LEVEL_WORD(0, level), fmt, args);          \
      va_end(args);                                             \
   }

QUILLET_LOG_WRAPPER(Quillet_LogError, LOG_LEVEL_ERROR)
QUILLET_LOG_WRAPPER(Quillet_LogNotice, LOG_LEVEL_NOTICE)
QUILLET_LOG_WRAPPER(Quillet_LogInfo, LOG_LEVEL_INFO)


void
Quillet_Tell(const char *fmt, ...)
{
   // Formatting, stream output and free may change errno; restoring it lets a caller report a
   // failure and still return its cause.
   int savedErrno = errno;
   va_list args;

   va_start(args, fmt);
   char *text = Str_Vasprintf(NULL, fmt, args);
   va_end(args);
   // Without a formatted text the message is dropped whole, prefix included.
   if (text != NULL) {
      fputs(QUILLET_STDERR_PREFIX, stderr);
      fputs(text, stderr);
      fflush(stderr);
      free(text);
   }
   errno = savedErrno;
}
