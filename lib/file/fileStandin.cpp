/*
 * fileStandin.cpp --
 *
 *    A private form of the message catalogue's size formatter, the text of
 *    a byte count, until the catalogue provides it.
 */

#include <stdlib.h>
#include <string.h>

#include "vm_basic_types.h"
#include "str.h"
#include "util.h"
#include "fileInt.h"


char *
FileFormatSize(uint64 size)
{
   static const char *const units[] = { "KB", "MB", "GB", "TB" };

   if (size == 1) {
      return Util_StrdupOrPanic("1 byte");
   }
   if (size < 1024) {
      return Str_AsprintfOrPanic(NULL, "%llu bytes", (unsigned long long)size);
   }

   int unit = 0;
   double value = (double)size / 1024.0;
   while (unit < 3 && value >= 1024.0) {
      value /= 1024.0;
      unit++;
   }

   double whole = (double)(uint64)(value + 0.5);
   if (value - whole < 0.01 && whole - value < 0.01) {
      return Str_AsprintfOrPanic(NULL, "%.0f %s", whole, units[unit]);
   }
   return Str_AsprintfOrPanic(NULL, "%.1f %s", value, units[unit]);
}
