/*
 * file.h --
 *
 *    Path-based file operations: building, splitting and resolving paths,
 *    deleting, creating, copying, moving and rotating files and trees, and
 *    questions about files, directories and file systems.
 *
 *    Paths are NUL-terminated UTF-8 with "/" as the only separator. Strings
 *    returned as new belong to the caller. Each operation reports in one of
 *    three forms: a Boolean, an errno value (0 for success), or 0/-1 with
 *    errno set. Failures the user should see are appended as catalogue
 *    messages to the calling thread's pending messages; the rest are logged.
 */

#ifndef FILE_H
#define FILE_H

#include <sys/types.h>

#include "vm_basic_types.h"
#include "fileIO.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Path strings.
 */

/* Directory keeps its trailing "/"; the volume is always "". */
void File_SplitName(const char *pathName, char **volume, char **directory,
                    char **base);
/* Directory without trailing slashes: "a//b" gives "a" and "b". */
void File_SplitDirAndBase(const char *pathName, char **directory, char **base);
char *File_StripSlashes(const char *pathName);
char *File_JoinPath(const char *dirName, const char *baseName);
Bool File_IsFullPath(const char *pathName);
/* Absolute form; links, "." and ".." resolved as far as the path exists. */
char *File_FullPath(const char *pathName);
char *File_Cwd(const char *drive);
/* Replaces the path by its parent; TRUE when it already was "/". */
Bool File_GetParent(char **canPath);
char *File_MapPathPrefix(const char *oldPath, const char **oldPrefixes,
                         const char **newPrefixes, size_t numPrefixes);
char *File_PrependToPath(const char *searchPath, const char *elem);
/* numExtensions old extensions (const char *) follow as arguments. */
char *File_ReplaceExtension(const char *pathName, const char *newExtension,
                            uint32 numExtensions, ...);
char *File_RemoveExtension(const char *pathName);
Bool File_FindFileInSearchPath(const char *fileIn, const char *searchPath,
                               const char *cwd, char **result);
Bool File_ContainsSymLink(const char *pathName);
/* Compares whole path components: "/a/bc" is not within "/a/b". */
Bool File_IsWithinDirectory(const char *dirName, const char *pathName);

/*
 * Deleting. No deletion follows a symbolic link: a link is removed itself
 * and its target is left alone.
 */
int FileDeletion(const char *pathName, Bool handleLink);
int File_Remove(const char *pathName);
int File_RemoveNoFollow(const char *pathName);
/* As File_Remove; a missing file counts as success. */
int File_UnlinkIfExists(const char *pathName);
int FileRemoveDirectory(const char *pathName);
Bool File_DeleteEmptyDirectory(const char *pathName);
Bool File_DeleteDirectoryTree(const char *pathName);
Bool File_DeleteDirectoryContent(const char *pathName);

/*
 * Creating.
 */
int FileCreateDirectory(const char *pathName, int mode);
Bool File_CreateDirectoryEx(const char *pathName, int mode);
Bool File_CreateDirectory(const char *pathName);
/* Created, or already a directory. */
Bool File_EnsureDirectory(const char *pathName);
/* The out, when given, receives the first directory actually created. */
Bool File_CreateDirectoryHierarchyEx(const char *pathName, int mode,
                                     char **topmostCreated);
Bool File_CreateDirectoryHierarchy(const char *pathName, char **topmostCreated);

/*
 * Copying, moving, replacing, rotating.
 */
Bool File_CopyFromFdToFd(FileIODescriptor src, FileIODescriptor dst);
Bool File_CopyFromFdToName(const char *dstName, Bool overwriteExisting,
                           FileIODescriptor src);
Bool File_Copy(const char *srcName, const char *dstName, Bool overwriteExisting);
Bool File_CopyTree(const char *srcName, const char *dstName,
                   Bool overwriteExisting, Bool followSymlinks);
int FileRename(const char *oldName, const char *newName);
/* Falls back to copy and delete; fails when the source cannot be removed. */
Bool File_Move(const char *oldName, const char *newName, Bool *asRename);
Bool File_MoveTree(const char *srcName, const char *dstName,
                   Bool overwriteExisting, Bool *asMove);
/* The new file takes the place (and permissions) of the old one. */
Bool File_Replace(const char *oldName, const char *newName);
/*
 * Keeps numbered copies stem-N.ext of a file: by renaming every copy one
 * up (renumber FALSE), or by giving the file the next free number and
 * deleting the oldest (renumber TRUE).
 */
void File_RotateNumbered(const char *pathName, int n, Bool renumber,
                         char **newFileName);

/*
 * File attributes.
 */
typedef enum {
   FILE_TYPE_REGULAR = 0,
   FILE_TYPE_DIRECTORY = 1,
   FILE_TYPE_BLOCK_DEVICE = 2,
   FILE_TYPE_CHAR_DEVICE = 3,
   FILE_TYPE_SYMLINK = 4,
   FILE_TYPE_OTHER = 7,
} FileType;

/* Attributes of a path as stat(2) reports them (links followed). */
typedef struct FileData {
   int64 accessTime;
   int64 changeTime;
   int64 modificationTime;
   int64 size;
   FileType type;
   uint32 mode;
   uint32 owner;
   uint32 group;
} FileData;

int FileAttributes(const char *pathName, FileData *fileData);
Bool File_Exists(const char *pathName);
Bool File_IsDirectory(const char *pathName);
Bool File_IsFile(const char *pathName);
Bool File_IsCharDevice(const char *pathName);
Bool File_IsSymLink(const char *pathName);
Bool File_GetFilePermissions(const char *pathName, int *mode);
Bool File_IsEmptyDirectory(const char *pathName);
Bool File_HasOnlySfFiles(const char *pathName);
int64 File_GetSize(const char *pathName);
int64 File_GetSizeByPath(const char *pathName);
/* A file's size, or the summed sizes of all files below a directory. */
int64 File_GetSizeEx(const char *pathName);
int64 File_GetModTime(const char *pathName);
char *File_GetModTimeString(const char *pathName);
/* Times in 100 ns units since 1601-01-01; -1 where unknown. */
Bool File_GetTimes(const char *pathName, int64 *createTime, int64 *accessTime,
                   int64 *writeTime, int64 *attrChangeTime);
/* Times of 0 or less are left unchanged. */
Bool File_SetTimes(const char *pathName, int64 createTime, int64 accessTime,
                   int64 writeTime, int64 attrChangeTime);
Bool File_SetFilePermissions(const char *pathName, int mode);
Bool File_AddExecutePermissions(const char *pathName);

/*
 * File systems.
 */
Bool File_IsRemote(const char *pathName);
int64 File_GetFreeSpace(const char *pathName, Bool doNotAscend);
int64 File_GetCapacity(const char *pathName);
char *FilePosixGetBlockDevice(const char *pathName);
Bool File_IsSameFile(const char *path1, const char *path2);
Bool File_GetMaxFileSize(const char *pathName, uint64 *maxFileSize);
Bool File_SupportsFileSize(const char *pathName, uint64 fileSize);
Bool File_SupportsLargeFiles(const char *pathName);
Bool File_OnHypervisorKernel(void);

/*
 * Directories. A listing holds new UTF-8 names without "." and "..", in no
 * defined order; names not valid in the local encoding are given as three
 * U+FFFD characters and every name appears once.
 */
typedef struct WalkDirContextImpl *WalkDirContext;

WalkDirContext File_WalkDirectoryStart(const char *dirName);
Bool File_WalkDirectoryNext(WalkDirContext context, char **fileName);
void File_WalkDirectoryEnd(WalkDirContext context);
/* Number of names, or -1; the out gets NULL when there are none. */
int File_ReadDirectoryNames(const char *dirName, char ***names);

Bool FileIsWritableDir(const char *dirName);
char *File_ExpandWritableDir(const char *dirName);
char *File_ResolvePath(const char *pathName, Bool useRealPath);


/*
 * Temporary files and the per-user safe temporary directory. A safe
 * directory belongs to the effective user and has mode 0700 (a set-group-id
 * bit aside); an existing one is checked without following links and is
 * never changed or deleted when it fails the check. Temporary objects are
 * never removed here: their creators delete them.
 */

/* Makes the name of a temporary object from its number. */
typedef char *(*FileMakeTempCreateNameFunc)(uint32 num, void *data);

/*
 * A new file (odd number, opened O_RDWR with mode 0600: the descriptor is
 * returned) or directory (even number, mode 0700: 0 is returned) in
 * dirName, named by createNameFunc. *presult receives the new path. -1
 * with errno set on failure; EAGAIN when every name is taken.
 */
int File_MakeTempObject(const char *dirName, Bool createTempFile,
                        Bool makeSafeDir,
                        FileMakeTempCreateNameFunc createNameFunc,
                        void *createNameFuncData, char **presult);
int File_MakeTempNamed(const char *dirName, Bool createTempFile,
                       FileMakeTempCreateNameFunc createNameFunc,
                       void *createNameFuncData, char **presult);
/* A file named prefix + number in dirName; its descriptor or -1. */
int File_MakeTempInDir(const char *dirName, const char *prefix,
                       char **presult);
/*
 * A file in the safe temporary directory named "tessil" + number (NULL
 * tag) or tag + number; an absolute tag names the directory and prefix.
 */
int File_MakeTemp(const char *tag, char **presult);
/* A new safe directory inside the safe temporary directory, or NULL. */
char *File_MakeSafeTempSubdir(const char *prefix);
/* New string prefix + number; NULL for a NULL prefix. */
char *FileTempNumberedName(uint32 num, void *prefix);

/*
 * New path of the per-user safe temporary directory "tessil-<user>" in the
 * first usable temporary location, or NULL. The random form is private to
 * the process ("tessil-<user>_<pid>-<number>"). useConf lets the
 * configuration key tmpDirectory name the location first.
 */
char *File_GetUserTempDir(Bool useConf);
char *File_GetUserRandomTempDir(Bool useConf);
/* Creates path with mode 0700, or checks an existing one is safe. */
Bool FileIsSafeTmpDir(const char *path, uid_t userId);
/* New path of a safe subdirectory of a safe parent, or NULL. */
char *FileCreateSafeSubDir(const char *safeDir, const char *subdirName);

#ifdef __cplusplus
}
#endif

#endif /* FILE_H */
