/*
 * panic.cpp --
 *
 *    The first version of the failure path: format the message, write it to
 *    standard error and end the process. The full sequence (log flush,
 *    backtrace, core dump, user message) grows here as the libraries it
 *    calls arrive.
 */

#include <atomic>
#include <string.h>
#include <unistd.h>

#include "panic.h"
#include "str.h"

static std::atomic<uint32> panicCount{0};

static void
PanicWriteStderr(const char *text, size_t len)
{
   while (len > 0) {
      ssize_t n = write(STDERR_FILENO, text, len);
      if (n <= 0) {
         return;
      }
      text += n;
      len -= (size_t)n;
   }
}

void
Panic_PanicV(const char *fmt, va_list args)
{
   char buf[1024];
   va_list copy;
   uint32 count;

   /* Every panic, a nested one too, shows its own message first. */
   va_copy(copy, args);
   Str_Vsnprintf(buf, sizeof buf, fmt, copy);
   va_end(copy);
   PanicWriteStderr(buf, strlen(buf));

   /*
    * The counter is taken atomically so that two threads that panic at once
    * cannot both run the first-panic sequence.
    */
   count = panicCount.fetch_add(1) + 1;
   if (count > 1) {
      static const char loop[] = "Panic loop\n";
      PanicWriteStderr(loop, sizeof loop - 1);
      Util_FastExit(1);
   }

   Util_FastExit(-1);
}

void
Panic(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   Panic_PanicV(fmt, args);
}

void
Util_FastExit(int status)
{
   _exit(status);
}

void
Util_Exit(int status)
{
   exit(status);
}
