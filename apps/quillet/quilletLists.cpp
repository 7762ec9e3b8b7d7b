/*
 * quilletLists.cpp --
 *
 *    The lists of library names whose shipped copies the application uses,
 *    the two lists the user may give, the library search path built from
 *    them, and the trace run: the system dynamic loader run in trace mode
 *    on a file in a child process, with its output kept for the trace
 *    patterns.
 *
 *    Shipped copies live under the library directory, one directory per
 *    library named after its file name: <libdir>/lib/<soname>/.
 */

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "err.h"
#include "posix.h"
#include "quilletInt.h"
#include "str.h"
#include "util.h"

QuilletState quillet;
char quilletLibraryPath[QUILLET_PATH_BUFFER_SIZE];
char quilletTraceOutput[QUILLET_TRACE_BUFFER_SIZE];

/*
 * The libraries whose shipped copies are always preferred: the product's
 * own components first, then the TLS and transfer libraries the product
 * is built against. A component that an installation does not ship is
 * dropped at start-up when its directory is missing.
 */
static const char *const quilletBuiltinLibraries[] = {
   "libtessil-base.so",
   "libtessil-ui.so",
   "libtessil-widgets.so",
   "libtessil-gksu.so",
   "libtessil-vmdb.so",
   "libtessil-vmdbschema.so",
   "libtessil-kvr.so",
   "libtessil-kvr-gl.so",
   "libtessil-kvr-swb.so",
   "libtessil-kvnc.so",
   "libtessil-svga3d.so",
   "libtessil-shader.so",
   "libtessil-sound.so",
   "libtessil-usb.so",
   "libtessil-usbarb.so",
   "libtessil-cdrom.so",
   "libtessil-printing.so",
   "libtessil-dnd.so",
   "libtessil-unity.so",
   "libtessil-hgfs.so",
   "libtessil-smartcard.so",
   "libtessil-keysafe.so",
   "libtessil-crypto.so",
   "libtessil-ssl.so",
   "libtessil-websocket.so",
   "libtessil-l10n.so",
   "libcrypto.so.1.1",
   "libcurl.so.4",
   "libssl.so.1.1",
};

#define QUILLET_READ_LIMIT (QUILLET_TRACE_BUFFER_SIZE - 1)
#define QUILLET_PATH_LIMIT (QUILLET_PATH_BUFFER_SIZE - 1)


void
Quillet_InitLibraryList(void)
{
   memset(&quillet.libraryNames, 0, sizeof quillet.libraryNames);
   for (size_t i = 0; i < ARRAYSIZE(quilletBuiltinLibraries); i++) {
      quillet.libraryNames.names[i] = quilletBuiltinLibraries[i];
   }
   quillet.libraryNames.count = ARRAYSIZE(quilletBuiltinLibraries);
}


Bool
Quillet_AppendLibraryName(const char *name)
{
   LibraryNameList *list = &quillet.libraryNames;

   if (list->count >= QUILLET_LIBRARY_SLOTS) {
      return FALSE;
   }
   list->names[list->count++] = name;
   return TRUE;
}


/* <libdir>/lib opened as a directory, or -1. */
static int
QuilletOpenLibDir(void)
{
   std::string path = std::string(quillet.libDir != NULL ? quillet.libDir : "") +
                      "/lib";
   return Posix_Open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}


/*
 * Whether name is a directory (after symbolic links) inside the opened
 * library directory: 1 yes, 0 no (missing or not a directory), -1 on
 * another error.
 */
static int
QuilletIsLibraryDir(int dirFd, const char *name)
{
   struct stat st;

   if (fstatat(dirFd, name, &st, 0) != 0) {
      return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
   }
   return S_ISDIR(st.st_mode) ? 1 : 0;
}


int
Quillet_PruneLibraryList(void)
{
   LibraryNameList *list = &quillet.libraryNames;
   int dropped = 0;
   int dirFd = QuilletOpenLibDir();

   if (dirFd < 0) {
      int err = errno;
      Quillet_LogError("open library directory failed with errno %d: %s\n",
                       err, Err_ErrnoToString(err));
      return -1;
   }
   for (uint32 i = 0; i < list->count; i++) {
      if (list->names[i] == NULL) {
         continue;
      }
      int found = QuilletIsLibraryDir(dirFd, list->names[i]);
      if (found < 0) {
         int err = errno;
         Quillet_LogError("check library failed with errno %d: %s\n",
                          err, Err_ErrnoToString(err));
         close(dirFd);
         return -2;
      }
      if (found == 0) {
         list->names[i] = NULL;
         dropped++;
      }
   }
   close(dirFd);
   return dropped;
}


static void
QuilletClearUserList(UserLibraryList *list)
{
   for (size_t i = 0; i < QUILLET_USER_LIST_SLOTS; i++) {
      free(list->names[i]);
      list->names[i] = NULL;
   }
}


int
Quillet_ParseLibraryListVar(const char *varName, UserLibraryList *list)
{
   const char *value = Posix_Getenv(varName);
   size_t accepted = 0;

   errno = 0;
   QuilletClearUserList(list);
   if (value == NULL || *value == '\0') {
      return 0;
   }

   int dirFd = QuilletOpenLibDir();
   if (dirFd < 0) {
      return -1;
   }

   std::string copy(value, strnlen(value, QUILLET_USER_LIST_BYTES));
   size_t pos = 0;

   while (pos <= copy.size() && accepted < QUILLET_USER_LIST_SLOTS) {
      size_t end = copy.find(':', pos);
      if (end == std::string::npos) {
         end = copy.size();
      }
      std::string element = copy.substr(pos, end - pos);
      pos = end + 1;
      if (element.empty()) {
         continue;
      }

      bool repeated = false;
      for (size_t i = 0; i < accepted; i++) {
         if (element == list->names[i]) {
            repeated = true;
            break;
         }
      }
      if (repeated) {
         continue;
      }

      /*
       * A name is a file name inside the library directory: one with a
       * path separator could reach directories outside it.
       */
      if (element.find('/') != std::string::npos ||
          Quillet_MatchPattern(QUILLET_PAT_LIBRARY_NAME, element.c_str()) != 0 ||
          QuilletIsLibraryDir(dirFd, element.c_str()) != 1) {
         Quillet_LogNotice("Invalid library name in %s: %s\n", varName,
                           element.c_str());
         Quillet_Tell("Invalid name in %s: %s\n", varName, element.c_str());
         continue;
      }
      list->names[accepted++] = Util_StrdupOrPanic(element.c_str());
      Quillet_LogInfo("Use library name in %s: %s\n", varName, element.c_str());
   }
   close(dirFd);

   if (accepted == QUILLET_USER_LIST_SLOTS) {
      Quillet_LogError("Too many names in %s.\n", varName);
      Quillet_Tell("Too many names in %s.\n", varName);
      QuilletClearUserList(list);
      errno = E2BIG;
      return -2;
   }
   list->names[accepted] = NULL;
   return (int)accepted;
}


int
Quillet_ApplyUserLists(void)
{
   LibraryNameList *list = &quillet.libraryNames;
   int changes = 0;

   for (char **name = quillet.systemList.names; *name != NULL; name++) {
      for (uint32 i = 0; i < list->count; i++) {
         if (list->names[i] != NULL && strcmp(list->names[i], *name) == 0) {
            list->names[i] = NULL;
            changes++;
            break;
         }
      }
   }

   for (char **name = quillet.shippedList.names; *name != NULL; name++) {
      bool present = false;
      for (uint32 i = 0; i < list->count; i++) {
         if (list->names[i] != NULL && strcmp(list->names[i], *name) == 0) {
            present = true;
            break;
         }
      }
      if (!present && Quillet_AppendLibraryName(*name)) {
         changes++;
      }
   }
   return changes;
}


/* Appends one element to the path under construction; FALSE when it does not fit. */
static Bool
QuilletPathAppend(size_t *len, const char *a, const char *b, const char *c)
{
   size_t need = strlen(a) + strlen(b) + strlen(c);
   bool separator = *len > 0 && quilletLibraryPath[*len - 1] != ':';

   if (*len + (separator ? 1 : 0) + need > QUILLET_PATH_LIMIT) {
      return FALSE;
   }
   if (separator) {
      quilletLibraryPath[(*len)++] = ':';
   }
   for (const char *part : {a, b, c}) {
      size_t n = strlen(part);
      memcpy(quilletLibraryPath + *len, part, n);
      *len += n;
   }
   quilletLibraryPath[*len] = '\0';
   return TRUE;
}


int
Quillet_BuildLibraryPath(void)
{
   const LibraryNameList *list = &quillet.libraryNames;
   size_t len = 0;

   errno = 0;
   quilletLibraryPath[0] = '\0';
   if (quillet.inheritedPath != NULL &&
       !QuilletPathAppend(&len, quillet.inheritedPath, "", "")) {
      goto tooLong;
   }
   for (uint32 i = 0; i < list->count; i++) {
      if (list->names[i] != NULL &&
          !QuilletPathAppend(&len, quillet.libDir, "/lib/", list->names[i])) {
         goto tooLong;
      }
   }
   return (int)len;

tooLong:
   quilletLibraryPath[0] = '\0';
   errno = ENOMEM;
   return -1;
}


Bool
Quillet_AddIfTraceMatches(QuilletPattern pattern, const char *name)
{
   if (Quillet_MatchPattern(pattern, quilletTraceOutput) == REG_NOMATCH) {
      return FALSE;
   }
   Quillet_AppendLibraryName(name);
   return TRUE;
}


/* The child of a trace run; never returns. */
static NORETURN void
QuilletTraceChild(int readFd, int writeFd, const char *file, Bool applyUserLists)
{
   signal(SIGPIPE, SIG_IGN);
   close(readFd);
   if (dup2(writeFd, STDOUT_FILENO) < 0 || dup2(writeFd, STDERR_FILENO) < 0) {
      _exit(errno);
   }
   if (writeFd != STDOUT_FILENO && writeFd != STDERR_FILENO) {
      close(writeFd);
   }
   if (applyUserLists) {
      Quillet_ApplyUserLists();
      if (Quillet_BuildLibraryPath() < 0 ||
          Posix_Setenv("LD_LIBRARY_PATH", quilletLibraryPath, 1) != 0) {
         _exit(errno);
      }
   }
   if (Posix_Setenv("LD_BIND_NOW", "1", 1) != 0 ||
       Posix_Setenv("LD_WARN", "1", 1) != 0 ||
       Posix_Setenv("LD_TRACE_LOADED_OBJECTS", "1", 1) != 0) {
      _exit(errno);
   }

   char *argv[] = {const_cast<char *>(QUILLET_DYNAMIC_LOADER),
                   const_cast<char *>(file), NULL};
   Posix_Execve(QUILLET_DYNAMIC_LOADER, argv, environ);
   _exit(errno);
}


/* waitpid that goes on after a signal; the pid reported or -1. */
static pid_t
QuilletWait(pid_t pid, int *status)
{
   pid_t got;

   do {
      got = waitpid(pid, status, 0);
   } while (got < 0 && errno == EINTR);
   return got;
}


int
Quillet_TraceDependencies(const char *file, Bool applyUserLists)
{
   int fds[2];
   size_t len = 0;
   int readErr = 0;
   int status;

   errno = 0;
   quilletTraceOutput[QUILLET_READ_LIMIT] = '\0';

   if (pipe(fds) != 0) {
      return -1;
   }
   pid_t pid = fork();
   if (pid < 0) {
      int err = errno;
      close(fds[0]);
      close(fds[1]);
      errno = err;
      return -2;
   }
   if (pid == 0) {
      QuilletTraceChild(fds[0], fds[1], file, applyUserLists);
   }

   Quillet_LogInfo("Execute ldd(1) in child process %d.\n", (int)pid);
   close(fds[1]);
   while (len < QUILLET_READ_LIMIT) {
      ssize_t n = read(fds[0], quilletTraceOutput + len, QUILLET_READ_LIMIT - len);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n < 0) {
         readErr = errno;
         break;
      }
      if (n == 0) {
         break;
      }
      len += (size_t)n;
   }
   close(fds[0]);
   quilletTraceOutput[len] = '\0';

   if (readErr != 0) {
      /* Reap the child so that no zombie is left behind. */
      QuilletWait(pid, &status);
      errno = readErr;
      return -3;
   }
   if (QuilletWait(pid, &status) != pid) {
      return -4;
   }
   if (WIFSTOPPED(status)) {
      errno = EINVAL;
      return -7;
   }
   if (WIFSIGNALED(status)) {
      errno = WTERMSIG(status);
      return -6;
   }
   if (WEXITSTATUS(status) != 0) {
      errno = WEXITSTATUS(status);
      return -5;
   }
   errno = 0;
   return (int)len;
}


void
Quillet_FreeLists(void)
{
   QuilletClearUserList(&quillet.shippedList);
   QuilletClearUserList(&quillet.systemList);
   free(quillet.inheritedPath);
   quillet.inheritedPath = NULL;
   free(quillet.libDir);
   quillet.libDir = NULL;
}


char *
Quillet_PathPerLine(const char *path)
{
   char *copy = Util_StrdupOrPanic(path != NULL ? path : "");

   for (char *p = copy; *p != '\0'; p++) {
      if (*p == ':') {
         *p = '\n';
      }
   }
   return copy;
}
