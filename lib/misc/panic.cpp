/*
 * panic.cpp --
 *
 *    Panic of the loader and the settings tool: a front end to the
 *    library's default sequence. It is alone in this file so that a
 *    program with a sequence of its own replaces it at link time.
 */

#include "panic.h"

void
Panic(const char *fmt, ...)
{
   va_list args;

   va_start(args, fmt);
   Panic_DefaultPanic(fmt, args);
}
