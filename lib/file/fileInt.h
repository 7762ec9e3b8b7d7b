/*
 * fileInt.h --
 *
 *    Private helpers shared by the sources of the file library.
 */

#ifndef FILE_INT_H
#define FILE_INT_H

#include <errno.h>
#include <string>

#include "vm_basic_types.h"
#include "fileIO.h"
#include "file.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The one mapping of a system error onto a FileIO result. */
FileIOResult FileIOErrno2Result(int error);

#ifdef __cplusplus
}
#endif

/* errno saved on construction and put back on destruction. */
struct FileErrnoKeeper {
   int saved = errno;
   ~FileErrnoKeeper() { errno = saved; }
};

/* std::string helpers for the path code. */
std::string FileStripSlashesStr(const std::string &path);
void FileSplitDirAndBaseStr(const std::string &path, std::string *dir,
                            std::string *base);
/*
 * Cuts "/"-components off the end of path until what is left exists;
 * "/" or "." when nothing is left.
 */
std::string FileNearestExistingAncestor(const std::string &path);

#endif /* FILE_INT_H */
