/*
 * fileStandin.cpp --
 *
 *    Private forms of two services of other modules that the file library
 *    needs before those modules provide them: expanding "~" and "$NAME" in
 *    a file name, and the text of a byte count. Each is to be replaced by
 *    the module's own entry point (the string expansion of the small
 *    utilities and the size formatter of the message catalogue).
 */

#include <ctype.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "vm_basic_types.h"
#include "str.h"
#include "util.h"
#include "fileInt.h"


char *
FileExpandString(const char *fileName)
{
   std::string in = fileName;
   std::string out;
   size_t i = 0;

   if (in[0] == '~') {
      size_t end = in.find('/');
      std::string user = in.substr(1, end == std::string::npos ? end : end - 1);
      const char *home = NULL;

      if (user.empty()) {
         home = getenv("HOME");
      } else {
         struct passwd *pw = getpwnam(user.c_str());
         home = pw == NULL ? NULL : pw->pw_dir;
      }
      if (home != NULL) {
         out = home;
         i = end == std::string::npos ? in.size() : end;
      }
   }

   while (i < in.size()) {
      if (in[i] != '$') {
         out += in[i++];
         continue;
      }
      size_t j = i + 1;
      while (j < in.size() && (isalnum((unsigned char)in[j]) || in[j] == '_')) {
         j++;
      }
      if (j == i + 1) {
         out += in[i++];
         continue;
      }
      std::string name = in.substr(i + 1, j - i - 1);
      const char *value = getenv(name.c_str());
      if (value != NULL) {
         out += value;
      } else if (strcasecmp(name.c_str(), "PID") == 0) {
         out += std::to_string(getpid());
      } else if (strcasecmp(name.c_str(), "USER") == 0) {
         struct passwd *pw = getpwuid(getuid());
         out += pw == NULL ? "unknown" : pw->pw_name;
      }
      i = j;
   }
   return Util_StrdupOrPanic(out.c_str());
}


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
