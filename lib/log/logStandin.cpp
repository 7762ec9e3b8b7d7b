/*
 * logStandin.cpp --
 *
 *    Temporary logging bodies: every message goes to standard error. The
 *    logging library replaces this file.
 */

#include <errno.h>
#include <stdio.h>

#include "log.h"
#include "str.h"

static void
LogStandinV(const char *fmt, va_list args)
{
   int savedErrno = errno;
   char buf[4096];
   Str_Vsnprintf(buf, sizeof buf, fmt, args);
   fputs(buf, stderr);
   errno = savedErrno;
}

void
Log_Info(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   LogStandinV(fmt, args);
   va_end(args);
}

void
Log_Warning(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   LogStandinV(fmt, args);
   va_end(args);
}

void
Log_Level(uint32 levelWord, const char *fmt, ...)
{
   va_list args;
   (void)levelWord;
   va_start(args, fmt);
   LogStandinV(fmt, args);
   va_end(args);
}
