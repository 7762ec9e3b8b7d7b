/*
 * filePath.cpp --
 *
 *    Building, splitting and resolving path strings.
 */

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>
#include <sys/stat.h>

#include <string>

#include "vm_basic_types.h"
#include "err.h"
#include "file.h"
#include "log.h"
#include "msg.h"
#include "posix.h"
#include "str.h"
#include "unicode.h"
#include "util.h"
#include "fileInt.h"


// Handles paths inside as std::string and hands results to callers as separately allocated C
// strings, with this helper making most of those copies. The slash stripping and the
// directory/base split are the shared base: joining, prefix mapping, parent lookup and full path
// resolution build on them. Resolution asks the file system first and falls back to text
// operations when the target does not exist. The search path lookup and the containment test in
// turn rely on that resolution. No state is kept between calls, though the working directory and
// the file system affect some results.
static char *
FileDupString(const std::string &s)
{
   return Util_StrdupOrPanic(s.c_str());
}


// Scans back from the end, so "/a//" becomes "/a". A path made only of slashes, "/" included,
// becomes empty; callers that put a "/" after the result depend on this.
std::string
FileStripSlashesStr(const std::string &path)
{
   size_t end = path.size();

   while (end > 0 && path[end - 1] == '/') {
      end--;
   }
   return path.substr(0, end);
}


// Splits at the last slash, dropping that slash and any directly before it. An empty dir comes
// back both for "a" and for "/a", so a caller that must tell them apart has to look at the first
// character of path. The outputs must not alias path, which is still read after the first output
// is written.
void
FileSplitDirAndBaseStr(const std::string &path, std::string *dir,
                       std::string *base)
{
   size_t slash = path.rfind('/');

   if (slash == std::string::npos) {
      *dir = "";
      *base = path;
      return;
   }
   *base = path.substr(slash + 1);
   *dir = FileStripSlashesStr(path.substr(0, slash));
}


// Unlike File_SplitDirAndBase, the directory keeps its trailing slash, so directory followed by
// base gives back pathName exactly. For "/a/b.c" the last slash is at 2, dirLen is 3, and the
// parts are "/a/" and "b.c". An output pointer may be NULL when that part is not wanted.
void
File_SplitName(const char *pathName, char **volume, char **directory,
               char **base)
{
   const char *slash = strrchr(pathName, '/');
   size_t dirLen = slash == NULL ? 0 : (size_t)(slash - pathName) + 1;

   if (volume != NULL) {
      *volume = Util_StrdupOrPanic("");
   }
   if (directory != NULL) {
      *directory = Util_StrndupOrPanic(pathName, dirLen);
   }
   if (base != NULL) {
      *base = Util_StrdupOrPanic(pathName + dirLen);
   }
}


void
File_SplitDirAndBase(const char *pathName, char **directory, char **base)
{
   std::string dir, b;

   FileSplitDirAndBaseStr(pathName, &dir, &b);
   if (directory != NULL) {
      *directory = FileDupString(dir);
   }
   if (base != NULL) {
      *base = FileDupString(b);
   }
}


char *
File_StripSlashes(const char *pathName)
{
   return FileDupString(FileStripSlashesStr(pathName));
}


// Exactly one slash ends up at the seam. A dirName of "/" is stripped to empty first, so joining
// it with "a" gives "/a" and not "//a".
char *
File_JoinPath(const char *dirName, const char *baseName)
{
   while (*baseName == '/') {
      baseName++;
   }
   return FileDupString(FileStripSlashesStr(dirName) + "/" + baseName);
}


Bool
File_IsFullPath(const char *pathName)
{
   return pathName != NULL && pathName[0] == '/';
}


char *
File_Cwd(const char *drive)
{
   if (drive != NULL && drive[0] != '\0') {
      Log_Warning("FILE: %s: Drive letter %s on Linux?\n", __FUNCTION__, drive);
   }

   size_t size = 1024;
   for (;;) {
      char *buf = (char *)Util_MallocOrPanic(size);

      if (getcwd(buf, size) != NULL) {
         char *cwd = Unicode_AllocWithLength(buf, -1, STRING_ENCODING_DEFAULT);
         free(buf);
         return cwd;
      }

      // free() and the calls below may change errno, so it is saved here and put back before
      // returning NULL.
      int err = errno;
      free(buf);
      // ERANGE means only that the buffer was too small, so retry with 1024 more bytes; other
      // errors are final.
      if (err == ERANGE) {
         size += 1024;
         continue;
      }
      Msg_QueueFmt("@&!*@*@(msg.filePosix.getcwd)Unable to retrieve the "
                   "current working directory: %s. Check if the directory "
                   "has been deleted or unmounted.\n", Err_ErrnoToString(err));
      Log_Warning("FILE: %s: getcwd() failed: %s\n", __FUNCTION__,
                  Err_ErrnoToString(err));
      errno = err;
      return NULL;
   }
}


// Cuts one component at a time until stat succeeds. If only "/a" exists, "/a/b/c" is tried, then
// "/a/b", then "/a". When the text runs out, the answer is "/" or "." depending on how path began.
std::string
FileNearestExistingAncestor(const std::string &path)
{
   std::string ancestor = path;
   struct stat st;

   while (!ancestor.empty()) {
      if (Posix_Stat(ancestor.c_str(), &st) == 0) {
         return ancestor;
      }
      size_t slash = ancestor.rfind('/');
      ancestor = slash == std::string::npos ? "" : ancestor.substr(0, slash);
   }
   return path[0] == '/' ? "/" : ".";
}


// Relative names are placed under the current directory; NULL or "" yields that directory itself.
// The caller frees the result, which is NULL if the current directory cannot be read.
char *
File_FullPath(const char *pathName)
{
   std::string candidate;

   if (pathName == NULL || !File_IsFullPath(pathName)) {
      char *cwd = File_Cwd(NULL);

      if (cwd == NULL) {
         return NULL;
      }
      if (pathName == NULL || pathName[0] == '\0') {
         return cwd;
      }
      candidate = std::string(cwd) + "/" + pathName;
      free(cwd);
   } else {
      candidate = pathName;
   }

   char *resolved = Posix_RealPath(candidate.c_str());
   if (resolved != NULL) {
      return resolved;
   }

   // realpath fails when the target does not exist, so resolve the deepest existing ancestor and
   // append the rest as plain text. Components in that rest are not resolved.
   std::string dir, base;
   FileSplitDirAndBaseStr(candidate, &dir, &base);

   std::string ancestor;
   if (dir.empty()) {
      ancestor = candidate[0] == '/' ? '/' : '.';
   } else {
      ancestor = FileNearestExistingAncestor(dir);
   }

   char *realAncestor = Posix_RealPath(ancestor.c_str());
   if (realAncestor != NULL) {
      // The ancestor is a leading piece of candidate, so its length marks where the unresolved
      // rest starts. If "/a" links to "/r" and "/a/x/y" has no existing "x", skip is 2 and joining
      // "/r" with "/x/y" gives "/r/x/y". A "." is not text from candidate, so nothing is skipped
      // for it.
      size_t skip = ancestor == "." ? 0 : ancestor.size();
      char *full = File_JoinPath(realAncestor, candidate.c_str() + skip);

      free(realAncestor);
      return full;
   }

   /* Nothing resolves: give the candidate with repeated "/" squeezed. */
   std::string squeezed;
   for (char c : candidate) {
      if (c == '/' && !squeezed.empty() && squeezed.back() == '/') {
         continue;
      }
      squeezed += c;
   }
   return FileDupString(squeezed);
}


// Replaces *canPath with its parent, freeing the old string, so it must be heap allocated. TRUE
// means the path was already "/" and is left untouched, which lets a caller climbing upwards know
// when to stop.
Bool
File_GetParent(char **canPath)
{
   if (strcmp(*canPath, "/") == 0) {
      return TRUE;
   }

   std::string dir, base;
   FileSplitDirAndBaseStr(*canPath, &dir, &base);

   std::string parent;
   if (dir.empty()) {
      parent = "/";
   } else if (base.empty()) {
      std::string dirBase;
      FileSplitDirAndBaseStr(dir, &parent, &dirBase);
   } else {
      parent = dir;
   }

   free(*canPath);
   *canPath = FileDupString(parent);
   return FALSE;
}


// The first matching pair wins, not the longest, so more specific prefixes must come first. NULL
// means that no prefix matched.
char *
File_MapPathPrefix(const char *oldPath, const char **oldPrefixes,
                   const char **newPrefixes, size_t numPrefixes)
{
   for (size_t i = 0; i < numPrefixes; i++) {
      std::string oldPrefix = FileStripSlashesStr(oldPrefixes[i]);
      std::string newPrefix = FileStripSlashesStr(newPrefixes[i]);
      size_t len = oldPrefix.size();

      // The character after the prefix must end a component: "/mnt/a" matches "/mnt/a/x" but not
      // "/mnt/ab". A prefix of "/" strips to length 0 and so matches any path starting with a
      // slash.
      if (strncmp(oldPath, oldPrefix.c_str(), len) == 0 &&
          (oldPath[len] == '\0' || oldPath[len] == '/')) {
         return FileDupString(newPrefix + (oldPath + len));
      }
   }
   return NULL;
}


// Puts elem first and removes its first later duplicate: adding "b" to "a;b;c" gives "b;a;c".
char *
File_PrependToPath(const char *searchPath, const char *elem)
{
   std::string element = elem;
   std::string result = element + ";" + searchPath;
   size_t pos = element.size() + 1;

   while (pos <= result.size()) {
      size_t end = result.find(';', pos);

      if (end == std::string::npos) {
         end = result.size();
      }
      if (result.compare(pos, end - pos, element) == 0) {
         if (end < result.size()) {
            result.erase(pos, end - pos + 1);
         } else {
            // The last element has no ";" after it, so the one before it is removed instead;
            // "b;a;b" becomes "b;a".
            result.erase(pos - 1, end - pos + 1);
         }
         break;
      }
      pos = end + 1;
   }
   return FileDupString(result);
}


/* Offset of the last "." of the base name, or npos. */
static size_t
FileExtensionOffset(const std::string &path)
{
   size_t slash = path.rfind('/');
   size_t dot = path.rfind('.');

   if (dot == std::string::npos ||
       (slash != std::string::npos && dot < slash)) {
      return std::string::npos;
   }
   return dot;
}


// newExtension is appended in every case; the list only decides whether the old extension is
// dropped first. Extensions include their dot: "disk.vmdk" with ".log" gives "disk.log" if ".vmdk"
// is listed, but "disk.vmdk.log" if only ".txt" is. With numExtensions 0, whatever extension is
// there is dropped.
char *
File_ReplaceExtension(const char *pathName, const char *newExtension,
                      uint32 numExtensions, ...)
{
   std::string path = pathName;
   size_t dot = FileExtensionOffset(path);
   Bool replace = FALSE;

   if (dot != std::string::npos) {
      if (numExtensions == 0) {
         replace = TRUE;
      } else {
         va_list ap;

         va_start(ap, numExtensions);
         for (uint32 i = 0; i < numExtensions; i++) {
            const char *oldExtension = va_arg(ap, const char *);

            if (!replace && path.compare(dot, std::string::npos,
                                         oldExtension) == 0) {
               replace = TRUE;
            }
         }
         va_end(ap);
      }
   }

   if (replace) {
      path.erase(dot);
   }
   return FileDupString(path + newExtension);
}


char *
File_RemoveExtension(const char *pathName)
{
   std::string path = pathName;
   size_t dot = FileExtensionOffset(path);

   if (dot != std::string::npos) {
      path.erase(dot);
   }
   return FileDupString(path);
}


static Bool
FileSearchCandidateExists(const std::string &path)
{
   if (Posix_EuidAccess(path.c_str(), F_OK) == 0) {
      return TRUE;
   }
   // ENOSYS says the access check itself is unavailable, not that the file is absent, so existence
   // is tested another way.
   return errno == ENOSYS && FileAttributes(path.c_str(), NULL) == 0;
}


Bool
File_FindFileInSearchPath(const char *fileIn, const char *searchPath,
                          const char *cwd, char **result)
{
   std::string file = fileIn;
   std::string dir = cwd == NULL ? "" : cwd;
   std::string candidate;
   Bool found = FALSE;

   if (result != NULL) {
      *result = NULL;
   }

   candidate = File_IsFullPath(fileIn) ? file : dir + "/" + file;
   if (FileSearchCandidateExists(candidate)) {
      // Only a bare name is looked up in searchPath; one containing a slash gets just the single
      // try above. With cwd "/w" and searchPath "lib;/opt", "x" is tried as "/w/x", "/w/lib/x" and
      // "/opt/x".
      found = TRUE;
   } else if (!File_IsFullPath(fileIn) && file.find('/') == std::string::npos) {
      std::string path = searchPath == NULL ? "" : searchPath;
      size_t pos = 0;

      while (!found && pos <= path.size()) {
         size_t end = path.find(';', pos);

         if (end == std::string::npos) {
            end = path.size();
         }
         std::string elem = path.substr(pos, end - pos);
         pos = end + 1;
         if (elem.empty()) {
            continue;
         }

         if (elem[0] == '/') {
            candidate = elem + "/" + file;
         } else if (strcasecmp(elem.c_str(), ".") == 0) {
            candidate = dir + "/" + file;
         } else {
            candidate = dir + "/" + elem + "/" + file;
         }
         found = FileSearchCandidateExists(candidate);
      }
   }

   if (found && result != NULL) {
      *result = File_FullPath(candidate.c_str());
      // With result given, a file that was found still counts as a failure if its full path cannot
      // be built.
      return *result != NULL;
   }
   return found;
}


Bool
File_ContainsSymLink(const char *pathName)
{
   if (File_IsSymLink(pathName)) {
      return TRUE;
   }

   std::string dir, base;
   FileSplitDirAndBaseStr(pathName, &dir, &base);
   if (!dir.empty() && !base.empty()) {
      // Recurses on the directory part, so "/a/b/c" has "/a/b/c", "/a/b" and "/a" tested in turn.
      return File_ContainsSymLink(dir.c_str());
   }
   return FALSE;
}


/*
 * Whether pathName lies at or below dirName. Full paths are compared by
 * whole components, so that "/a/bc" is not within "/a/b".
 */
Bool
File_IsWithinDirectory(const char *dirName, const char *pathName)
{
   char *dir = File_FullPath(dirName);
   char *path = File_FullPath(pathName);
   Bool within = FALSE;

   if (dir != NULL && path != NULL) {
      size_t len = strlen(dir);

      // The last test serves a dir of "/": len is 1 and for "/etc" path[1] is "e", neither an end
      // nor a slash, yet the path is inside.
      within = strncmp(path, dir, len) == 0 &&
               (path[len] == '\0' || path[len] == '/' ||
                (len > 0 && dir[len - 1] == '/'));
   }
   free(dir);
   free(path);
   return within;
}
