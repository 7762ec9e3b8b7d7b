/*
 * Members of a lock directory, as another process (or a damaged disk) may
 * have left them: each is read into its values or refused.
 */

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "fileLockInt.h"
#include "fuzzUtil.h"
#include "log.h"

namespace {

std::string lockDir;

}  // namespace

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   Log_SetModuleStderrLevel(0, -1);
   char tmpl[] = "/tmp/tessil-fuzz-lock-XXXXXX";
   if (mkdtemp(tmpl) == NULL) {
      abort();
   }
   lockDir = tmpl;
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   /* A member has a fixed size: the input is cut or padded with NULs. */
   char member[FILELOCK_DATA_SIZE] = {0};
   memcpy(member, data, size < sizeof member ? size : sizeof member);

   std::string path = lockDir + "/M00001.lck";
   int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
   FUZZ_CHECK(fd >= 0);
   FUZZ_CHECK(write(fd, member, sizeof member) == (ssize_t)sizeof member);
   close(fd);

   char buffer[FILELOCK_DATA_SIZE];
   FileLockValues values;
   memset(&values, 0, sizeof values);
   if (FileLockMemberValues(lockDir.c_str(), "M00001.lck", buffer, sizeof buffer,
                            &values) == 0) {
      FUZZ_CHECK(values.machineID != NULL && values.executionID != NULL);
      FUZZ_CHECK(values.memberName != NULL);
      FileLockFreeValues(&values);
   }
   unlink(path.c_str());
   return 0;
}
