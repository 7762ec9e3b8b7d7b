/*
 * The loader's library lists as the user gives them in its environment
 * variables: any value parses, applies and builds a search path that
 * stays within its buffer.
 */

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "fuzzUtil.h"
#include "log.h"
#include "quilletInt.h"
#include "util.h"

namespace {

std::string libDir;

}  // namespace

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   Log_SetModuleStderrLevel(0, -1);
   Quillet_CompilePatterns();
   char tmpl[] = "/tmp/tessil-fuzz-quillet-XXXXXX";
   if (mkdtemp(tmpl) == NULL) {
      abort();
   }
   libDir = tmpl;
   mkdir((libDir + "/lib").c_str(), 0755);
   /* A few shipped libraries, so that names are found as well as refused. */
   for (const char *name : {"libgtk-3.so.0", "libpng12.so.0", "libstdc++.so.6",
                            "libqt.so.1", "a"}) {
      mkdir((libDir + "/lib/" + name).c_str(), 0755);
   }
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   /* Three values, separated by newlines: shipped, system, inherited. */
   std::string text((const char *)data, size);
   std::string parts[3];
   size_t pos = 0;
   for (int i = 0; i < 3; i++) {
      size_t end = i < 2 ? text.find('\n', pos) : std::string::npos;
      parts[i] = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      parts[i] = parts[i].c_str();   /* up to the first NUL */
      if (end == std::string::npos) {
         break;
      }
      pos = end + 1;
   }

   Quillet_FreeLists();
   Quillet_InitLibraryList();
   quillet.libDir = Util_StrdupOrPanic(libDir.c_str());
   quillet.inheritedPath = parts[2].empty() ? NULL : Util_StrdupOrPanic(parts[2].c_str());
   setenv("TESSIL_SHIPPED_LIBS_LIST", parts[0].c_str(), 1);
   setenv("TESSIL_SYSTEM_LIBS_LIST", parts[1].c_str(), 1);

   Quillet_ParseLibraryListVar("TESSIL_SHIPPED_LIBS_LIST", &quillet.shippedList);
   Quillet_ParseLibraryListVar("TESSIL_SYSTEM_LIBS_LIST", &quillet.systemList);
   Quillet_ApplyUserLists();
   Quillet_PruneLibraryList();
   int len = Quillet_BuildLibraryPath();
   if (len >= 0) {
      FUZZ_CHECK((size_t)len == strlen(quilletLibraryPath));
      FUZZ_CHECK((size_t)len < sizeof quilletLibraryPath);
      free(Quillet_PathPerLine(quilletLibraryPath));
   }
   return 0;
}
