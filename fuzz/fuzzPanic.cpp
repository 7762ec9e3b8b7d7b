/*
 * fuzzPanic.cpp --
 *
 *    Panic of the fuzz targets, in place of the library's (which ends the
 *    process through _exit, an ending libFuzzer takes for a plain exit and
 *    keeps no input of): the message on standard error, then abort, which
 *    libFuzzer reports as a crash and saves the input that made it.
 */

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "panic.h"

void
Panic(const char *fmt, ...)
{
   va_list args;

   va_start(args, fmt);
   fputs("PANIC: ", stderr);
   vfprintf(stderr, fmt, args);
   va_end(args);
   fflush(stderr);
   abort();
}
