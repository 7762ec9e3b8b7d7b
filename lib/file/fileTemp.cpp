/*
 * fileTemp.cpp --
 *
 *    Temporary files and directories under names that cannot collide, and
 *    the per-user safe temporary directory: a directory of the effective
 *    user, closed to everybody else, in the first usable temporary
 *    location. No existing directory is trusted without checking its
 *    type, owner and mode, and links are never followed when checking.
 */

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <pwd.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "vm_basic_types.h"
#include "file.h"
#include "fileLockInt.h"
#include "log.h"
#include "posix.h"
#include "str.h"
#include "userlock.h"
#include "util.h"
#include "fileInt.h"
#include "preference.h"

// Creates temporary files and directories by trying numbered names until one can be made, and
// finds or makes the per-user directory they go in by default. File_MakeTempObject is the shared
// loop: a callback turns a number into a name, FileMakeTempOne tries it, and only EEXIST leads to
// another name. Callers that name no directory get one from FileGetSafeTmpDir, which asks its
// cache, then looks under the first usable location, and makes a randomly numbered directory last.
// Errno steers the control flow between these layers, so a helper that changes it changes what its
// caller does.
#define FILE_SAFE_TMP_DIR_LOCK_RANK 0xF0007086
#define FILE_TMP_PRODUCT "tessil"
#define FILE_MAX_TEMP_ATTEMPTS 0x3FFFFFFFu
#define FILE_MAX_SAFE_DIR_ATTEMPTS 251
#define FILE_PW_BUFFER_DEFAULT 16384


// Default name callback: prefix "abc" and number 77 give "abc77". A NULL prefix yields NULL, which
// File_MakeTempObject turns into EFAULT.
char *
FileTempNumberedName(uint32 num, void *prefix)
{
   if (prefix == NULL) {
      return NULL;
   }
   return Str_AsprintfOrPanic(NULL, "%s%u", (const char *)prefix, num);
}


/*
 * Whether an existing path, not followed when a link, is a directory of
 * userId with mode 0700 (the set-group-id bit, inherited from a parent,
 * is allowed). A failing check leaves errno EEXIST for the callers that
 * try the next name.
 */
static Bool
FileIsSafeExistingDir(const char *path, uid_t userId)
{
   struct stat st;

   if (Posix_Lstat(path, &st) != 0) {
      return FALSE;
   }
   // The file type bits are masked off before the comparison, so 02700 passes as 0700, while 0750
   // and the sticky 01700 do not.
   if (S_ISDIR(st.st_mode) && st.st_uid == userId &&
       (st.st_mode & 07777 & ~S_ISGID) == 0700) {
      return TRUE;
   }
   errno = EEXIST;
   return FALSE;
}


// Creating comes first and checking second: a successful mkdir proves the directory is new, and
// only EEXIST leads to the inspection of what is already there. A missing directory is therefore
// created as a side effect, which the cache check in FileGetSafeTmpDir relies on.
Bool
FileIsSafeTmpDir(const char *path, uid_t userId)
{
   if (Posix_Mkdir(path, 0700) == 0) {
      return TRUE;
   }
   if (errno != EEXIST) {
      return FALSE;
   }
   return FileIsSafeExistingDir(path, userId);
}


// Unlike FileIsSafeTmpDir this never creates the directory. A missing parent leaves the errno of
// lstat, and one that fails the check leaves EEXIST.
static Bool
FileParentIsSafe(const char *safeDir)
{
   struct stat st;

   return Posix_Lstat(safeDir, &st) == 0 &&
          FileIsSafeExistingDir(safeDir, geteuid());
}


// Succeeds with an existing subdirectory too, provided it passes the same owner and mode check.
// The caller frees the returned path; on NULL, errno tells why.
char *
FileCreateSafeSubDir(const char *safeDir, const char *subdirName)
{
   if (!FileParentIsSafe(safeDir)) {
      return NULL;
   }

   char *path = File_JoinPath(safeDir, subdirName);
   if (!FileIsSafeTmpDir(path, geteuid())) {
      FileErrnoKeeper keep;
      free(path);
      return NULL;
   }
   return path;
}


/*
 * One attempt at a temporary object at path. For a file the descriptor,
 * for a directory 0, else -1 with errno (EEXIST: try the next name). A
 * temporary directory is always a new one: an existing directory, even a
 * safe one, may be in use by another caller.
 */
static int
FileMakeTempOne(const char *dirName, const char *path, Bool createTempFile,
                Bool makeSafeDir)
{
   if (createTempFile) {
      // O_EXCL makes the existence test and the creation one atomic step, and also refuses a
      // symbolic link at path, even a dangling one.
      return Posix_Open(path, O_CREAT | O_EXCL | O_RDWR, 0600);
   }
   if (makeSafeDir && !FileParentIsSafe(dirName)) {
      // EEXIST from the parent check would look like a name collision to File_MakeTempObject,
      // which would then go on trying new names in a directory that can never pass.
      if (errno == EEXIST) {
         errno = EACCES;  /* the parent itself is not safe */
      }
      return -1;
   }
   return Posix_Mkdir(path, 0700) == 0 ? 0 : -1;
}


// Returns a descriptor for a file and 0 for a directory, with the full path in *presult for the
// caller to free. On failure it returns -1 with errno set, and *presult, when given, is NULL.
int
File_MakeTempObject(const char *dirName, Bool createTempFile,
                    Bool makeSafeDir,
                    FileMakeTempCreateNameFunc createNameFunc,
                    void *createNameFuncData, char **presult)
{
   if (presult != NULL) {
      *presult = NULL;
   }
   if (dirName == NULL || createNameFunc == NULL || presult == NULL) {
      errno = EFAULT;
      return -1;
   }

   const char *kind = createTempFile ? "file" : "directory";
   uint32 var = 0;

   for (uint32 i = 0; i < FILE_MAX_TEMP_ATTEMPTS; i++) {
      // The number grows by a random step of 0 to 255, and its lowest bit is then forced: odd for
      // files, even for directories, so the two kinds never compete for a number. For a file, a
      // first step of 76 gives 77, and a next step of 10 gives 87, then 86, then 87. A step of 0
      // repeats the last name, which costs no more than one attempt.
      var += (FileSimpleRandom() >> 8) & 0xFF;
      var &= ~1u;
      if (createTempFile) {
         var |= 1;
      }

      char *objName = createNameFunc(var, createNameFuncData);
      if (objName == NULL) {
         errno = EFAULT;
         return -1;
      }
      char *path = File_JoinPath(dirName, objName);

      int result = FileMakeTempOne(dirName, path, createTempFile, makeSafeDir);
      if (result != -1) {
         free(objName);
         *presult = path;
         return result;
      }

      // Saved at once because free and the logging below may overwrite errno, which decides
      // between a retry and giving up.
      int error = errno;
      free(path);
      if (error != EEXIST) {
         Log_Info("FILE: Failed to create temporary %s; dir \"%s\", "
                  "objName \"%s\", errno %d\n", kind, dirName, objName, error);
         free(objName);
         errno = error;
         return -1;
      }
      free(objName);
   }

   Log_Warning("FILE: Failed to create temporary %s: The name space is "
               "full.\n", kind);
   errno = EAGAIN;
   return -1;
}


int
File_MakeTempNamed(const char *dirName, Bool createTempFile,
                   FileMakeTempCreateNameFunc createNameFunc,
                   void *createNameFuncData, char **presult)
{
   return File_MakeTempObject(dirName, createTempFile, FALSE, createNameFunc,
                              createNameFuncData, presult);
}


int
File_MakeTempInDir(const char *dirName, const char *prefix, char **presult)
{
   return File_MakeTempNamed(dirName, TRUE, FileTempNumberedName,
                             (void *)prefix, presult);
}


// A tag that is a full path supplies both the directory and the name prefix. Any other tag is only
// a prefix, used in the per-user directory.
int
File_MakeTemp(const char *tag, char **presult)
{
   char *dir = NULL;
   char *prefix = NULL;

   if (presult != NULL) {
      *presult = NULL;
   }
   if (tag != NULL && File_IsFullPath(tag)) {
      File_SplitDirAndBase(tag, &dir, &prefix);
   } else {
      dir = File_GetUserTempDir(TRUE);
      prefix = Util_StrdupOrPanic(tag == NULL ? FILE_TMP_PRODUCT : tag);
   }

   int fd = -1;
   if (dir == NULL) {
      // Callers read errno after -1, so a zero left by the directory lookup is replaced by a real
      // error.
      errno = errno == 0 ? ENOENT : errno;
   } else {
      fd = File_MakeTempInDir(dir, prefix, presult);
   }

   FileErrnoKeeper keep;
   free(dir);
   free(prefix);
   return fd;
}


char *
File_MakeSafeTempSubdir(const char *prefix)
{
   char *dir = File_GetUserTempDir(TRUE);

   if (dir == NULL) {
      return NULL;
   }

   char *result = NULL;
   // The return value can be ignored, since result stays NULL unless a directory was made.
   File_MakeTempObject(dir, FALSE, TRUE, FileTempNumberedName,
                       (void *)(prefix == NULL ? "safeDir" : prefix), &result);
   FileErrnoKeeper keep;
   free(dir);
   return result;
}


/*
 * The first usable temporary location: a candidate that, expanded, is a
 * directory the effective user may write and search.
 */
static char *
FileGetTmpDir(Bool useConf)
{
   if (useConf) {
      char *conf = Config_ReadString(NULL, "tmpDirectory");
      if (conf != NULL) {
         char *dir = File_ExpandWritableDir(conf);
         free(conf);
         if (dir != NULL) {
            return dir;
         }
      }
   }

   // TMPDIR may be unset or empty, and the loop skips both cases. The order of the array is the
   // order of preference, with the configured directory ahead of it.
   const char *env = Posix_Getenv("TMPDIR");
   const char *const candidates[] = { env, "/tmp", "~", ".", "/" };
   for (const char *candidate : candidates) {
      if (candidate == NULL || *candidate == '\0') {
         continue;
      }
      char *dir = File_ExpandWritableDir(candidate);
      if (dir != NULL) {
         return dir;
      }
   }

   Log_Warning("%s: Couldn't get a temporary directory\n", __FUNCTION__);
   errno = ENOENT;
   return NULL;
}


static char *
FileGetUserName(uid_t uid)
{
   // sysconf returns -1 both on error and when there is no fixed limit, and only errno tells them
   // apart. It must be cleared first, or an old value would turn "no limit" into a failure.
   errno = 0;
   long size = sysconf(_SC_GETPW_R_SIZE_MAX);

   if (size == -1 && errno != 0) {
      Log_Warning("%s: sysconf(_SC_GETPW_R_SIZE_MAX) failed.\n", __FUNCTION__);
      return NULL;
   }
   if (size <= 0) {
      size = FILE_PW_BUFFER_DEFAULT;
   }

   std::vector<char> buffer((size_t)size);
   struct passwd pw;
   struct passwd *found = NULL;
   // A user without an entry is reported as success with found left NULL, so both results need
   // testing.
   if (Posix_Getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 ||
       found == NULL) {
      Log_Warning("%s: Unable to retrieve the user name associated with UID "
                  "%u.\n", __FUNCTION__, (unsigned)uid);
      return NULL;
   }
   // pw_name points into buffer, which is gone after the return, hence the copy.
   return Util_StrdupOrPanic(pw.pw_name);
}


// Never fails: without a user name, uid 1000 becomes "uid_1000", and with addPid in process 4321
// it becomes "uid_1000_4321".
static std::string
FileGetUserIdentifier(uid_t uid, Bool addPid)
{
   std::string id;
   char *name = FileGetUserName(uid);

   if (name == NULL) {
      Log_Warning("%s: Failed to get user name, using UID.\n", __FUNCTION__);
      char *text = Str_AsprintfOrPanic(NULL, "uid_%u", (unsigned)uid);
      id = text;
      free(text);
   } else {
      id = name;
      free(name);
   }

   if (addPid) {
      char *text = Str_AsprintfOrPanic(NULL, "%s_%u", id.c_str(),
                                       (unsigned)getpid());
      id = text;
      free(text);
   }
   return id;
}


static char *
FileSafeDirName(const char *baseTmpDir, const std::string &userId)
{
   return Str_AsprintfOrPanic(NULL, "%s%s%s-%s", baseTmpDir, "/",
                              FILE_TMP_PRODUCT, userId.c_str());
}


/*
 * The first directory of the location named "tessil-<user>-..." that is
 * safe for the user, in listing order; NULL when there is none.
 */
static char *
FileFindExistingSafeTmpDir(const char *baseTmpDir, const std::string &userId,
                           uid_t uid)
{
   // The closing dash keeps the user "ab" from matching directories of "abc". It also leaves out
   // the directories made with a process id, whose names go on with an underscore.
   char *pattern = Str_AsprintfOrPanic(NULL, "%s-%s-", FILE_TMP_PRODUCT,
                                       userId.c_str());
   size_t patternLen = strlen(pattern);
   char *result = NULL;

   WalkDirContext context = File_WalkDirectoryStart(baseTmpDir);
   if (context != NULL) {
      char *name;
      // Testing result before fetching the next name matters: each fetched name is freed in the
      // body, and a match ends the walk without fetching another.
      while (result == NULL && File_WalkDirectoryNext(context, &name)) {
         if (strncmp(name, pattern, patternLen) == 0) {
            char *path = File_JoinPath(baseTmpDir, name);
            struct stat st;
            // FileIsSafeTmpDir would create a path that vanished after it was listed, so its
            // existence is checked first.
            if (Posix_Lstat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
                FileIsSafeTmpDir(path, uid)) {
               result = path;
            } else {
               free(path);
            }
         }
         free(name);
      }
      File_WalkDirectoryEnd(context);
   }

   free(pattern);
   return result;
}


/* A new safe directory with a random number in its name, or NULL. */
static char *
FileCreateSafeTmpDir(const char *baseTmpDir, const std::string &userId,
                     uid_t uid)
{
   // Any failure, not just a collision, uses up one of the attempts, and the errno finally
   // reported is EAGAIN whatever the cause was.
   for (int i = 0; i < FILE_MAX_SAFE_DIR_ATTEMPTS; i++) {
      char *path = Str_AsprintfOrPanic(NULL, "%s%s%s-%s-%u", baseTmpDir, "/",
                                       FILE_TMP_PRODUCT, userId.c_str(),
                                       FileSimpleRandom());
      if (FileIsSafeTmpDir(path, uid)) {
         return path;
      }
      free(path);
   }

   Log_Warning("%s: Failed to create a safe temporary directory, path "
               "\"%s\". The maximum number of attempts was exceeded.\n",
               __FUNCTION__, baseTmpDir);
   errno = EAGAIN;
   return NULL;
}


/* The cache of the safe directories, under "getSafeTmpDirLock". */
static struct {
   uid_t userId;
   char *plainPath;
   char *randomPath;
} fileSafeTmpDirCache;


// The lock is held from the cache lookup to the store, so concurrent callers in one process end up
// with the same directory. The caller gets its own copy of the path and frees it.
static char *
FileGetSafeTmpDir(Bool useConf, Bool randomDir)
{
   static MXUserExclLock *lockStorage;
   MXUserExclLock *lock = MXUser_CreateExclLockOnce(&lockStorage,
                                                    "getSafeTmpDirLock",
                                                    FILE_SAFE_TMP_DIR_LOCK_RANK);
   uid_t uid = geteuid();
   char *result = NULL;

   MXUser_AcquireExclLock(lock);

   char **cached = randomDir ? &fileSafeTmpDirCache.randomPath
                             : &fileSafeTmpDirCache.plainPath;
   // A cached path is checked again on every call, because the directory may have been removed or
   // altered since. If it was merely removed, the check makes it anew.
   if (fileSafeTmpDirCache.userId == uid && *cached != NULL &&
       FileIsSafeTmpDir(*cached, uid)) {
      result = Util_StrdupOrPanic(*cached);
      MXUser_ReleaseExclLock(lock);
      return result;
   }

   char *baseTmpDir = FileGetTmpDir(useConf);
   if (baseTmpDir != NULL) {
      std::string userId = FileGetUserIdentifier(uid, randomDir);

      // The plain name is tried first, then earlier numbered directories of this user. The random
      // variant skips both and always makes a new directory on a cache miss.
      if (!randomDir) {
         char *plain = FileSafeDirName(baseTmpDir, userId);
         if (FileIsSafeTmpDir(plain, uid)) {
            result = plain;
         } else {
            free(plain);
            result = FileFindExistingSafeTmpDir(baseTmpDir, userId, uid);
         }
      }
      if (result == NULL) {
         result = FileCreateSafeTmpDir(baseTmpDir, userId, uid);
      }
      free(baseTmpDir);
   }

   if (result != NULL) {
      // Both paths share one userId, so after a change of effective user the two must go together;
      // otherwise the other slot would pass for the new user's. Slot pointer cached then refers to
      // NULL, and the free below does nothing.
      if (fileSafeTmpDirCache.userId != uid) {
         free(fileSafeTmpDirCache.plainPath);
         free(fileSafeTmpDirCache.randomPath);
         fileSafeTmpDirCache.plainPath = NULL;
         fileSafeTmpDirCache.randomPath = NULL;
         fileSafeTmpDirCache.userId = uid;
      }
      free(*cached);
      *cached = Util_StrdupOrPanic(result);
   }

   FileErrnoKeeper keep;
   MXUser_ReleaseExclLock(lock);
   return result;
}


char *
File_GetUserTempDir(Bool useConf)
{
   return FileGetSafeTmpDir(useConf, FALSE);
}


char *
File_GetUserRandomTempDir(Bool useConf)
{
   return FileGetSafeTmpDir(useConf, TRUE);
}
