/*
 * What the dynamic loader's trace prints, as the loader reads it: every
 * pattern runs over any trace text, and the names it adds keep the
 * library list and the search path within their bounds.
 */

#include <string.h>

#include "fuzzUtil.h"
#include "log.h"
#include "quilletInt.h"
#include "util.h"

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   Log_SetModuleStderrLevel(0, -1);
   Quillet_CompilePatterns();
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   size_t len = size < QUILLET_TRACE_BUFFER_SIZE - 1 ? size : QUILLET_TRACE_BUFFER_SIZE - 1;
   memcpy(quilletTraceOutput, data, len);
   quilletTraceOutput[len] = '\0';

   Quillet_FreeLists();
   Quillet_InitLibraryList();
   quillet.libDir = Util_StrdupOrPanic("/nonexistent");
   uint32 before = quillet.libraryNames.count;
   uint32 added = 0;
   for (int p = 0; p < QUILLET_PAT_COUNT; p++) {
      added += Quillet_AddIfTraceMatches((QuilletPattern)p, "libfuzz.so.1") ? 1 : 0;
   }
   FUZZ_CHECK(quillet.libraryNames.count <= QUILLET_LIBRARY_SLOTS);
   FUZZ_CHECK(quillet.libraryNames.count == before + added ||
              quillet.libraryNames.count == QUILLET_LIBRARY_SLOTS);
   if (Quillet_BuildLibraryPath() >= 0) {
      FUZZ_CHECK(strlen(quilletLibraryPath) < sizeof quilletLibraryPath);
   }
   return 0;
}
