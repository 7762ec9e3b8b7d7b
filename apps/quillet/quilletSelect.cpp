/*
 * quilletSelect.cpp --
 *
 *    Library selection: decides, library by library, whether the
 *    application uses the product's shipped copy or the system's, and sets
 *    LD_LIBRARY_PATH accordingly.
 *
 *    What the application needs is learnt from the dynamic loader's trace
 *    of its file, tested with the trace patterns; some system libraries
 *    are also loaded and tested, the toolkit in a child process, the
 *    smaller ones in this process. Starting from the product's own
 *    libraries, whole shipped stacks (GTK+, GLib, X11 ...) or single
 *    libraries are added when the system's copy is missing, too old or
 *    lacks symbols the application needs. A trace that fails makes the
 *    loader fall back to every shipped library.
 */

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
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

/* Stage codes that the failure messages carry. */
enum {
   // The codes are only printed, never tested. QuilletFallback adds a letter for the kind of
   // failure: a, the trace exited with a status; b, it was ended by a signal; c, anything else. An
   // initial trace that fails with an errno is shown to the user as "(4c)".
   STAGE_FINAL_PATH = 0,
   STAGE_ALL_SYSTEM_TRACE = 1,
   STAGE_ALL_SYSTEM_PATH = 2,
   STAGE_CACHED_TRACE = 3,
   STAGE_INITIAL = 4,
   STAGE_GTKMM = 5,
   STAGE_GTK = 6,
   STAGE_SECONDARY = 7,
   STAGE_PNG = 8,
   STAGE_FINAL_TRACE = 9,
   STAGE_FINAL_PROBLEM = 10,
   STAGE_ALL_SHIPPED_TRACE = 11,
};

// The cairo, pango, ATK and GDK-PixBuf names are also in groupGtk3. Quillet_SelectLibraries takes
// the GTK+ 2 branch or the other one, so it adds at most one of the two groups.
static const char *const groupGtk2[] = {
   "libatk-1.0.so.0", "libcairo-gobject.so.2", "libcairo.so.2",
   "libgdk-x11-2.0.so.0", "libgdk_pixbuf-2.0.so.0", "libgtk-x11-2.0.so.0",
   "libpango-1.0.so.0", "libpangocairo-1.0.so.0", "libpangoft2-1.0.so.0",
};
static const char *const groupGtkmm[] = {
   "libatkmm-1.6.so.1", "libcairomm-1.0.so.1", "libgdkmm-3.0.so.1",
   "libgiomm-2.4.so.1", "libglibmm-2.4.so.1", "libgtkmm-3.0.so.1",
   "libpangomm-1.4.so.1", "libsigc-2.0.so.0",
};
static const char *const groupGtk3[] = {
   "libgck-1.so.0", "libgcr-base-3.so.1", "libgcr-ui-3.so.1", "libp11-kit.so.0",
   "libatk-1.0.so.0", "libcairo-gobject.so.2", "libcairo.so.2", "libgdk-3.so.0",
   "libgdk_pixbuf-2.0.so.0", "libgtk-3.so.0", "libpango-1.0.so.0",
   "libpangocairo-1.0.so.0", "libpangoft2-1.0.so.0",
};
// libffi is part of this group, which is why the separate FFI row in glibRows is an orElse row.
static const char *const groupGlib[] = {
   "libffi.so.6", "libgio-2.0.so.0", "libglib-2.0.so.0", "libgmodule-2.0.so.0",
   "libgobject-2.0.so.0", "libgthread-2.0.so.0", "libpcre.so.1",
};
// Holds the extension libraries that can also be added one by one, plus libX11, libxcb and
// libXdmcp, which the selection adds only together with the whole stack.
static const char *const groupX11[] = {
   "libXau.so.6", "libXcomposite.so.1", "libXcursor.so.1", "libXdamage.so.1",
   "libXi.so.6", "libXinerama.so.1", "libXrandr.so.2", "libXrender.so.1",
   "libXtst.so.6", "libXext.so.6", "libXfixes.so.3", "libX11.so.6",
   "libxcb.so.1", "libXdmcp.so.6",
};
static const char *const groupXml[] = { "libxml2.so.2", "libz.so.1" };
static const char *const groupCxx[] = { "libstdc++.so.6", "libgcc_s.so.1" };

// Every symbol listed must resolve; a single missing one makes the system's library count as
// unusable.
static const char *const aioSymbols[] = {
   "io_cancel", "io_destroy", "io_getevents", "io_setup", "io_submit",
};
static const char *const pcscSymbols[] = {
   "SCardBeginTransaction", "SCardCancel", "SCardConnect", "SCardDisconnect",
   "SCardEndTransaction", "SCardEstablishContext", "SCardGetStatusChange",
   "SCardListReaders", "SCardReconnect", "SCardReleaseContext", "SCardStatus",
   "SCardTransmit", "g_rgSCardRawPci", "g_rgSCardT0Pci", "g_rgSCardT1Pci",
};

/* A small SVG document that the system's GDK-PixBuf must be able to decode. */
static const char probeImage[] =
   "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"
   "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\">"
   "<text x=\"0\" y=\"15\">Tessil!</text></svg>";
// The terminating NUL is not part of the document, so the probe also passes sizeof minus one as
// the length.
static_assert(sizeof probeImage - 1 == 132, "probe image is 132 bytes");

/* The part of GLib's error record that the probe reads. */
typedef struct ProbeGError {
   // GLib allocates and fills this record, so the order and widths of the fields must stay those
   // of GError.
   uint32 domain;
   int code;
   char *message;
} ProbeGError;

// The bound itself is excluded, because the test uses ">": 20699 is refused and 20700 is accepted.
#define QUILLET_XML_MIN_VERSION 20699


// N is deduced from the array type, so a group must be passed as a real array and not as a
// pointer.
template <size_t N>
static void
QuilletAppendGroup(const char *const (&group)[N])
{
   for (const char *name : group) {
      Quillet_AppendLibraryName(name);
   }
}


static bool
TraceContains(const char *text)
{
   // A plain substring test on the latest trace. A library name is found whether the loader
   // resolved it or reported it as "=> not found"; callers that mean the latter include those
   // words.
   return strstr(quilletTraceOutput, text) != NULL;
}


static bool
TraceMatches(QuilletPattern pattern)
{
   // A regexec error counts as a match, so a test that could not be carried out leads to the
   // shipped copy or to a reported problem, not to silent use of the system's library.
   return Quillet_MatchPattern(pattern, quilletTraceOutput) != REG_NOMATCH;
}


/* Appends name when pattern matches the latest trace; TRUE when it did. */
static bool
AddIfMatches(QuilletPattern pattern, const char *name)
{
   return Quillet_AddIfTraceMatches(pattern, name) != FALSE;
}


static int
QuilletSetLibraryPath(const char *path)
{
   // This changes the environment for processes started later, such as the next process image;
   // libraries loaded into the running process are not affected.
   return Posix_Setenv("LD_LIBRARY_PATH", path, 1);
}


/*
 * The all-shipped path: every directory under <libdir>/lib that is named
 * like a library, then the inherited path.
 */
static int
QuilletUseAllShipped(const char *file)
{
   std::string libPath = std::string(quillet.libDir) + "/lib";
   std::string path;
   struct dirent *entry;
   DIR *dir;

   errno = 0;
   // Until the full path is copied in at the end, the shared buffer holds only <libdir>/lib, and
   // that is what stays there when a step in between fails.
   Str_Strcpy(quilletLibraryPath, libPath.c_str(), sizeof quilletLibraryPath);
   dir = Posix_OpenDir(libPath.c_str());
   if (dir == NULL) {
      goto fail;
   }

   for (;;) {
      // readdir answers NULL both at the end and on an error. Only errno tells them apart, and the
      // calls in the loop body may have left a value in it.
      errno = 0;
      entry = readdir(dir);
      if (entry == NULL) {
         if (errno != 0) {
            // closedir may overwrite errno, which still has to describe the failed readdir.
            int err = errno;
            closedir(dir);
            errno = err;
            goto fail;
         }
         break;
      }

      const char *name = entry->d_name;
      unsigned char type = entry->d_type;
      // A symbolic link may lead to a directory, and some file systems do not report a type, so
      // both pass here and are settled by the stat below. Other types cannot be directories.
      if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) {
         Quillet_LogNotice("Ignore directory entry: %s\n", name);
         continue;
      }
      int rc = Quillet_MatchPattern(QUILLET_PAT_LIBRARY_NAME, name);
      if (rc == REG_NOMATCH) {
         // The two standard entries occur in every directory, so they are skipped without a log
         // line.
         if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) {
            Quillet_LogNotice("Ignore directory entry: %s\n", name);
         }
         continue;
      }
      // A matching error ends the scan instead of skipping the entry; otherwise a shipped library
      // could be missing from the path unnoticed.
      if (rc != 0) {
         closedir(dir);
         errno = rc == REG_ESPACE ? ENOMEM : EINVAL;
         goto fail;
      }

      std::string element = libPath + "/" + name;
      // Posix_Stat follows links, so a link to a directory is accepted, while a dangling link or a
      // link to a file is ignored.
      if (type != DT_DIR) {
         struct stat st;
         if (Posix_Stat(element.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            Quillet_LogNotice("Ignore directory entry: %s\n", name);
            continue;
         }
      }
      // The extra byte is for the colon, and the limit keeps one byte for the NUL. With 40
      // characters collected and an element of 20, need is 21 and the path grows to 61.
      size_t need = element.size() + (path.empty() ? 0 : 1);
      if (path.size() + need > QUILLET_PATH_BUFFER_SIZE - 1) {
         closedir(dir);
         errno = ENOMEM;
         goto fail;
      }
      if (!path.empty()) {
         path += ':';
      }
      path += element;
   }
   closedir(dir);

   // The inherited path goes last so that shipped directories are searched first. An empty value
   // is left out, because the dynamic loader reads an empty element as the current directory.
   if (quillet.inheritedPath != NULL && *quillet.inheritedPath != '\0') {
      size_t need = strlen(quillet.inheritedPath) + (path.empty() ? 0 : 1);
      if (path.size() + need > QUILLET_PATH_BUFFER_SIZE - 1) {
         errno = ENOMEM;
         goto fail;
      }
      if (!path.empty()) {
         path += ':';
      }
      path += quillet.inheritedPath;
   }
   memcpy(quilletLibraryPath, path.c_str(), path.size() + 1);

   // The variables are set before the trace below, so that it runs with the path the application
   // will get.
   if (QuilletSetLibraryPath(quilletLibraryPath) != 0 ||
       Posix_Setenv("TESSIL_USE_SHIPPED_LIBS_INTERNAL", "yes", 1) != 0) {
      goto fail;
   }
   {
      // This trace only feeds the log. Its failure does not change the result: this is already the
      // last resort, and going to QuilletFallback would come straight back here.
      int len = Quillet_TraceDependencies(file, FALSE);
      if (len < 0) {
         int err = errno;
         Quillet_LogError("ldd(1) failed with errno %d: %s (%d,%d)\n", err,
                          Err_ErrnoToString(err), STAGE_ALL_SHIPPED_TRACE, len);
      } else {
         Quillet_LogInfo("Check using shipped libraries: (%d)\n%s\n", len,
                         quilletTraceOutput);
      }
   }
   return 0;

fail:
   Quillet_LogError("Fail to launch with shipped libraries.\n");
   Quillet_Tell("Fail to launch with shipped libraries.\n");
   return -1;
}


/* A step failed: say which, then use every shipped library. */
static int
QuilletFallback(const char *file, int stage, int result)
{
   // Taken before any other call can change it. What it means depends on result: a signal number
   // for -6, an exit status for -5, an errno otherwise.
   int err = errno;

   if (result == -6) {
      Quillet_LogError("ldd(1) was terminated by signal %d: %s (%d,%d)\n", err,
                       strsignal(err), stage, result);
      Quillet_Tell("Cannot get library dependencies. (%db)\n", stage);
   } else if (result == -5) {
      Quillet_LogError("ldd(1) returns status %d. (%d,%d)\n", err, stage, result);
      Quillet_Tell("Cannot get library dependencies. (%da)\n", stage);
   } else {
      // Results that are not negative arrive here too: callers pass 0, or the length of the last
      // good trace, when building the path or the final check failed and no trace did.
      Quillet_LogError("ldd(1) failed with errno %d: %s (%d,%d)\n", err,
                       Err_ErrnoToString(err), stage, result);
      Quillet_Tell("Cannot get library dependencies. (%dc)\n\n", stage);
   }
   Quillet_LogNotice("Fallback to use all shipped libraries.\n");
   Quillet_Tell("Fallback to use all shipped libraries.\n");
   return QuilletUseAllShipped(file);
}


// Ends the selection with -1 without trying the shipped libraries.
static int
QuilletX11Missing(void)
{
   Quillet_LogError("Cannot find X11 client-side library.\n");
   Quillet_Tell("Cannot find X11 client-side library.\n");
   return -1;
}


/*
 * Whether the system's library loads into this process and resolves every
 * symbol. It is unloaded again.
 */
template <size_t N>
static bool
QuilletSystemLibraryHas(const char *library, const char *const (&symbols)[N])
{
   // With RTLD_LAZY, functions that the library itself cannot resolve do not make the load fail;
   // the symbols that matter are looked up one by one below.
   void *handle = Posix_Dlopen(library, RTLD_LAZY);
   bool ok = handle != NULL;

   // Testing ok first also keeps a NULL handle away from dlsym, which would take it as
   // RTLD_DEFAULT and search the libraries already loaded in the process.
   for (size_t i = 0; ok && i < N; i++) {
      ok = dlsym(handle, symbols[i]) != NULL;
   }
   if (handle != NULL) {
      dlclose(handle);
   }
   return ok;
}


/*
 * The system's libxml2 stays in use when it loads, has gzip support and is
 * newer than 2.6.99.
 */
static bool
QuilletSystemXmlIsUsable(void)
{
   typedef const char *const *(*VersionFn)(void);
   void *handle = Posix_Dlopen("libxml2.so.2", RTLD_LAZY);
   bool ok = false;

   if (handle == NULL) {
      return false;
   }
   VersionFn versionFn = (VersionFn)dlsym(handle, "__xmlParserVersion");
   // gzopen64 belongs to zlib. dlsym on a handle also searches the dependencies of that library,
   // so the lookup succeeds when libxml2 brings in a zlib that has it.
   if (versionFn != NULL && dlsym(handle, "gzopen64") != NULL) {
      const char *const *version = versionFn();
      if (version != NULL && *version != NULL) {
         char *end;
         errno = 0;
         // The version text may carry a suffix, at which strtol stops: "20910-GITv2.9.10" gives
         // 20910 and passes, while "20626" is too old. The errno test rejects an overflow, and the
         // end test rejects a text without leading digits.
         long number = strtol(*version, &end, 10);
         ok = errno == 0 && end != *version && number > QUILLET_XML_MIN_VERSION;
      }
   }
   dlclose(handle);
   return ok;
}


static bool
QuilletSystemXmlIsMissing(void)
{
   // Gives the check the form that the systemMissing column of the tables expects: no arguments,
   // and true when the shipped copy is needed.
   return !QuilletSystemXmlIsUsable();
}


static bool
QuilletSystemAioIsMissing(void)
{
   return !QuilletSystemLibraryHas("libaio.so.1", aioSymbols);
}


static bool
QuilletSystemPcscIsMissing(void)
{
   return !QuilletSystemLibraryHas("libpcsclite.so.1", pcscSymbols);
}


/* The GTK+ probe child: loads the library and tests it; never returns. */
static NORETURN void
QuilletProbeGtkChild(int readFd, int writeFd, const char *library,
                     const char *symbol, Bool imageTest)
{
   typedef void (*UnrefFn)(void *);
   typedef void *(*StreamFn)(const void *, long, void (*)(void *));
   typedef void *(*PixbufFn)(void *, void *, ProbeGError **);
   std::string text;
   int status = 0;
   void *handle;

   // Clears an error left from before the fork, so that a later dlerror describes this load.
   dlerror();
   // If the parent has gone, write then fails with an error instead of killing the child, and the
   // exit status stays the one chosen here.
   signal(SIGPIPE, SIG_IGN);
   close(readFd);

   // RTLD_GLOBAL offers the toolkit's symbols to modules loaded later. The effect is confined to
   // this child process.
   handle = Posix_Dlopen(library, RTLD_LAZY | RTLD_GLOBAL);
   if (handle == NULL) {
      const char *why = dlerror();
      text = std::string("RTLD API error: ") + (why != NULL ? why : "");
      status = 255;
      goto out;
   }
   if (dlsym(handle, symbol) == NULL || dlsym(handle, "gtk_plug_new") == NULL ||
       dlsym(handle, "gtk_socket_new") == NULL) {
      text = "GTK+ error: Required symbol not found.";
      status = 255;
      goto out;
   }
   if (imageTest) {
      // These functions live in GLib, GIO and GDK-PixBuf and are reached through the toolkit's
      // handle, because dlsym searches its dependencies as well.
      UnrefFn unref = (UnrefFn)dlsym(handle, "g_object_unref");
      UnrefFn errorFree = (UnrefFn)dlsym(handle, "g_error_free");
      StreamFn newStream = (StreamFn)dlsym(handle, "g_memory_input_stream_new_from_data");
      PixbufFn newPixbuf = (PixbufFn)dlsym(handle, "gdk_pixbuf_new_from_stream");
      if (unref == NULL || errorFree == NULL || newStream == NULL || newPixbuf == NULL) {
         // The text stays empty here, so the parent logs this as a failed check and not as a
         // reason given by the child.
         status = 1;
         goto out;
      }
      ProbeGError *error = NULL;
      // The destroy function is NULL because the data is a static array that the stream must not
      // free.
      void *stream = newStream(probeImage, sizeof probeImage - 1, NULL);
      void *pixbuf = newPixbuf(stream, NULL, &error);
      if (pixbuf == NULL) {
         // The message belongs to the error record, so it is copied into text before errorFree
         // releases it.
         text = std::string("GDK-PixBuf error: ") +
                (error != NULL && error->message != NULL ? error->message : "");
         if (error != NULL) {
            errorFree(error);
         }
         unref(stream);
         status = 1;
         goto out;
      }
      unref(pixbuf);
      unref(stream);
   }
   text = "OK";

out:
   if (handle != NULL) {
      dlclose(handle);
   }
   if (!text.empty() && write(writeFd, text.data(), text.size()) < 0) {
      /* The parent reads what it can; nothing more to say. */
   }
   close(writeFd);
   // _exit skips the exit handlers and the stdio buffers inherited from the parent, which would
   // otherwise be run or written a second time.
   _exit(status);
}


// Answers 0 when the system's toolkit is usable, else -1 with errno set. The work is done in a
// child so that a crash inside the toolkit cannot end the loader and none of its code stays in
// this process.
int
Quillet_ProbeGtk(const char *library, const char *symbol, Bool imageTest)
{
   char text[1024];
   int fds[2];
   int status;
   ssize_t n;
   pid_t pid;

   errno = 0;
   if (pipe(fds) != 0) {
      goto failed;
   }
   pid = fork();
   if (pid < 0) {
      int err = errno;
      close(fds[0]);
      close(fds[1]);
      errno = err;
      goto failed;
   }
   if (pid == 0) {
      // The call does not return, so everything below runs in the parent only.
      QuilletProbeGtkChild(fds[0], fds[1], library, symbol, imageTest);
   }

   Quillet_LogInfo("Check GTK+ stack in system using child process %d.\n", (int)pid);
   /* Without its own writing end the read ends when the child does. */
   close(fds[1]);
   // One read is enough for the child's single short message; anything beyond 1023 bytes is cut
   // off. Reading before waiting also means that the child cannot hang on a full pipe while the
   // parent waits for it.
   do {
      n = read(fds[0], text, sizeof text - 1);
   } while (n < 0 && errno == EINTR);
   // A failed read and an end of file without data both leave an empty text.
   text[n > 0 ? n : 0] = '\0';
   close(fds[0]);

   pid_t got;
   do {
      got = waitpid(pid, &status, 0);
   } while (got < 0 && errno == EINTR);
   if (got != pid) {
      goto failed;
   }
   // A crash while loading or testing is an answer in itself: the system's toolkit does not work
   // here.
   if (WIFSIGNALED(status)) {
      int sig = WTERMSIG(status);
      Quillet_LogError("Check GTK+ stack was terminated by signal %d: %s\n", sig,
                       strsignal(sig));
      errno = EINTR;
      return -1;
   }
   if (WIFSTOPPED(status)) {
      errno = EINVAL;
      goto failed;
   }
   if (WEXITSTATUS(status) == 0) {
      return 0;
   }
   // A text means that the child finished its test and found a reason, so it is logged as a
   // notice. Without one, control falls through to the general failure message.
   if (text[0] != '\0') {
      Quillet_LogNotice("Check GTK+ stack in system returns status %d. %s\n",
                        WEXITSTATUS(status), text);
      errno = ENOSYS;
      return -1;
   }
   errno = ENOSYS;

failed:
   {
      int err = errno;
      Quillet_LogError("Check GTK+ stack failed with errno %d: %s\n", err,
                       Err_ErrnoToString(err));
      // Logging may have changed errno; it is put back for the caller.
      errno = err;
   }
   return -1;
}


/*
 * Whether every element of a cached search path is one that a selection
 * could have put there: a shipped library directory <libdir>/lib/<name>,
 * or an element of the inherited LD_LIBRARY_PATH. The cache comes from the
 * environment, where launchers that drop LD_LIBRARY_PATH let it through;
 * it must not bring in a directory that neither the installation nor the
 * user's own library path names.
 */
static bool
QuilletCachedPathIsOurs(const char *cached)
{
   // The closing slash belongs to the prefix: without it, a neighbour such as <libdir>/library
   // would pass as a shipped directory.
   std::string shipped = std::string(quillet.libDir) + "/lib/";
   // Colons on both sides make the later search compare whole elements: with "/opt/ab" inherited,
   // ":/opt/a:" is not found.
   std::string inherited = std::string(":") +
                           (quillet.inheritedPath != NULL ? quillet.inheritedPath : "") + ":";
   const char *element = cached;

   if (*cached == '\0') {
      return true;            /* an empty path names nothing */
   }
   for (;;) {
      // strchrnul gives the terminating NUL when no colon is left, so the last element is handled
      // like the others.
      const char *end = strchrnul(element, ':');
      std::string item(element, (size_t)(end - element));
      bool ours;
      if (item.compare(0, shipped.size(), shipped) == 0) {
         std::string name = item.substr(shipped.size());
         // Exactly one plain name may follow the prefix: <libdir>/lib/libz.so.1 passes, but a
         // deeper path or one that climbs out through ".." does not, even if it is also in the
         // inherited path.
         ours = !name.empty() && name != "." && name != ".." &&
                name.find('/') == std::string::npos;
      } else {
         // An empty element, which stands for the current directory, passes only when the
         // inherited value wrapped in colons contains "::".
         ours = quillet.inheritedPath != NULL &&
                inherited.find(":" + item + ":") != std::string::npos;
      }
      if (!ours) {
         return false;
      }
      if (*end == '\0') {
         return true;
      }
      element = end + 1;
   }
}


/* Runs a trace with the user lists and logs it under label; the result. */
static int
QuilletTraceStep(const char *file, const char *label)
{
   int len = Quillet_TraceDependencies(file, TRUE);

   // A failure is not logged here, so errno is still untouched when the caller hands it to
   // QuilletFallback.
   if (len >= 0 && label != NULL) {
      Quillet_LogInfo("%s: (%d)\n%s\n", label, len, quilletTraceOutput);
   }
   return len;
}


static void
QuilletUseShippedGtk(void)
{
   Quillet_LogInfo("Use shipped GTK+ library.\n");
}


static bool QuilletSystemAioIsMissing(void);
static bool QuilletSystemPcscIsMissing(void);
static bool QuilletSystemXmlIsMissing(void);

/*
 * One decision to use shipped libraries: when the latest trace matches the
 * pattern (QUILLET_PAT_COUNT: no pattern) or the system check finds the
 * system's copy unusable, the library or group is added and the texts are
 * logged (and told to the user). A row marked orElse is tried only when
 * the row before it did not apply.
 */
struct QuilletShippedRow {
   // QUILLET_PAT_COUNT is outside the range that Quillet_MatchPattern accepts, so it has to be
   // tested before the pattern is used.
   QuilletPattern pattern;
   // NULL when the trace alone decides.
   bool (*systemMissing)(void);
   const char *name;        /* one library, or NULL for a group */
   const char *const *group;
   size_t groupSize;
   bool notice;             /* logged as a notice, else as info */
   const char *logText;
   const char *tellText;    /* NULL: nothing for the user */
   bool orElse;
};

// Each macro fills the name, group and groupSize fields in that order, so a row has either one
// name or a group; changing the order of those fields means changing both macros.
#define QUILLET_ROW_GROUP(group) NULL, group, ARRAYSIZE(group)
#define QUILLET_ROW_LIBRARY(name) name, NULL, 0

/* Libraries that the toolkit's own libraries need; a trace follows. */
static const QuilletShippedRow toolkitSecondaryRows[] = {
   {QUILLET_PAT_GCRYPT, NULL, QUILLET_ROW_LIBRARY("libgcrypt.so.20"), false,
    "Use shipped GNU Crypto library.\n", NULL, false},
   {QUILLET_PAT_PIXMAN, NULL, QUILLET_ROW_LIBRARY("libpixman-1.so.0"), false,
    "Use shipped pixel-manipulation library.\n", NULL, false},
   {QUILLET_PAT_HARFBUZZ, NULL, QUILLET_ROW_LIBRARY("libharfbuzz.so.0"), false,
    "Use shipped Harfbuzz library.\n", NULL, false},
   {QUILLET_PAT_FONTCONFIG, NULL, QUILLET_ROW_LIBRARY("libfontconfig.so.1"), true,
    "Use shipped FontConfig library.\n", NULL, false},
   {QUILLET_PAT_ATK_BRIDGE, NULL, QUILLET_ROW_LIBRARY("libatk-bridge-2.0.so.0"), true,
    "Use shipped AT-SPI 2 toolkit bridge library.\n", NULL, false},
};

/* Services of the toolkit, after its secondary libraries. */
static const QuilletShippedRow toolkitServiceRows[] = {
   {QUILLET_PAT_DBUS, NULL, QUILLET_ROW_LIBRARY("libdbus-1.so.3"), true,
    "Use shipped D-BUS library.\n", NULL, false},
   {QUILLET_PAT_FREETYPE, NULL, QUILLET_ROW_LIBRARY("libfreetype.so.6"), false,
    "Use shipped FreeType 2 library.\n", NULL, false},
};

// The GLib group already contains libffi, so the FFI row matters only when the system's GLib is
// kept.
static const QuilletShippedRow glibRows[] = {
   {QUILLET_PAT_GLIB, NULL, QUILLET_ROW_GROUP(groupGlib), false,
    "Use shipped GLib library.\n", NULL, false},
   {QUILLET_PAT_FFI, NULL, QUILLET_ROW_LIBRARY("libffi.so.6"), false,
    "Use shipped FFI library.\n", NULL, true},
};

/* The PNG libraries; a trace follows. */
static const QuilletShippedRow pngRows[] = {
   {QUILLET_PAT_PNG16, NULL, QUILLET_ROW_LIBRARY("libpng16.so.16"), false,
    "Use shipped PNG16 library.\n", NULL, false},
   {QUILLET_PAT_PNG12, NULL, QUILLET_ROW_LIBRARY("libpng12.so.0"), false,
    "Use shipped PNG12 library.\n", NULL, true},
};

// Expat, C++ runtime and FUSE depend on the trace alone, and XML on the trace or a load test. The
// AIO and PC/SC rows rest on the load test only, so their shipped copies are added even when the
// application's trace does not name them.
static const QuilletShippedRow systemRows[] = {
   {QUILLET_PAT_EXPAT, NULL, QUILLET_ROW_LIBRARY("libexpat.so.1"), false,
    "Use shipped Expat library.\n", NULL, false},
   {QUILLET_PAT_XML, QuilletSystemXmlIsMissing, QUILLET_ROW_GROUP(groupXml), false,
    "Use shipped Zlib and XML library.\n", NULL, false},
   {QUILLET_PAT_CXX_RUNTIME, NULL, QUILLET_ROW_GROUP(groupCxx), false,
    "Use shipped GNU Standard C++ Library.\n", NULL, false},
   {QUILLET_PAT_FUSE, NULL, QUILLET_ROW_LIBRARY("libfuse.so.2"), true,
    "Use shipped File System in Userspace (FUSE) library.\n",
    "Use shipped File System in Userspace (FUSE) library.\n"
    "An up-to-date \"fuse-libs\" or \"libfuse2\" package from your "
    "system is preferred.\n", false},
   {QUILLET_PAT_COUNT, QuilletSystemAioIsMissing, QUILLET_ROW_LIBRARY("libaio.so.1"), true,
    "Use shipped Linux kernel AIO access library.\n",
    "Use shipped Linux kernel AIO access library.\n"
    "An up-to-date \"libaio\" or \"libaio1\" package from your "
    "system is preferred.\n", false},
   {QUILLET_PAT_COUNT, QuilletSystemPcscIsMissing, QUILLET_ROW_LIBRARY("libpcsclite.so.1"),
    true, "Use shipped PC/SC Lite smart card framework.\n",
    "Use shipped PC/SC Lite smart card framework.\n"
    "An up-to-date \"pcsc-lite-libs\" or \"libpcsclite1\" package "
    "from your system is preferred.\n", false},
};

/* Runs a table of decisions in order; TRUE when any row applied. */
template <size_t N>
static bool
QuilletUseShipped(const QuilletShippedRow (&rows)[N])
{
   bool any = false;
   bool previous = false;

   for (const QuilletShippedRow &row : rows) {
      // Keeps a pair of rows from both applying. An undefined png_ symbol matches the PNG16 and
      // the PNG12 pattern alike, and only libpng16 is then added. The skipped row counts as not
      // applied.
      if (row.orElse && previous) {
         previous = false;
         continue;
      }
      // The system check, which loads a library, runs only when the pattern has not already
      // settled the matter.
      previous = (row.pattern != QUILLET_PAT_COUNT && TraceMatches(row.pattern)) ||
                 (row.systemMissing != NULL && row.systemMissing());
      if (!previous) {
         continue;
      }
      if (row.name != NULL) {
         Quillet_AppendLibraryName(row.name);
      }
      // groupSize is 0 in a row with a single name, so the loop does nothing there.
      for (size_t i = 0; i < row.groupSize; i++) {
         Quillet_AppendLibraryName(row.group[i]);
      }
      if (row.notice) {
         Quillet_LogNotice("%s", row.logText);
      } else {
         Quillet_LogInfo("%s", row.logText);
      }
      if (row.tellText != NULL) {
         Quillet_Tell("%s", row.tellText);
      }
      any = true;
   }
   // All rows of one table look at the same trace. TRUE tells the caller that the list has grown
   // and that a new trace may be needed before the next decisions.
   return any;
}


// Answers 0 with LD_LIBRARY_PATH set for the application, or -1 when no usable path could be set
// up. The selection goes from the toolkit down to smaller libraries, and the trace is repeated
// after several additions because a shipped library can bring needs of its own. Each test reads
// the latest trace, so moving a step changes what it decides on. The patterns must have been
// compiled before.
int
Quillet_SelectLibraries(const char *file)
{
   int len;

   Quillet_LogInfo("Setup root library: %s\n", file);

   // Comes first, so it wins when allSystem is set as well.
   if (quillet.allShipped) {
      Quillet_LogInfo("Use all shipped libraries.\n");
      Quillet_Tell("Use all shipped libraries.\n");
      return QuilletUseAllShipped(file);
   }

   if (quillet.allSystem) {
      Quillet_LogInfo("Use all libraries from system.\n");
      Quillet_Tell("Use all libraries from system.\n");
      if (Quillet_BuildLibraryPath() < 0 ||
          QuilletSetLibraryPath(quilletLibraryPath) != 0) {
         return QuilletFallback(file, STAGE_ALL_SYSTEM_PATH, 0);
      }
      len = Quillet_TraceDependencies(file, FALSE);
      // As with the all-shipped path, this trace is for the log only, and problems in it do not
      // stop the launch.
      if (len < 0) {
         int err = errno;
         Quillet_LogError("ldd(1) failed with errno %d: %s (%d,%d)\n", err,
                          Err_ErrnoToString(err), STAGE_ALL_SYSTEM_TRACE, len);
      } else {
         Quillet_LogInfo("Check using system libraries: (%d)\n%s\n", len,
                         quilletTraceOutput);
      }
      return 0;
   }

   // A path found by an earlier selection saves the whole procedure, but it is used only when its
   // directories are accepted, it fits the buffer and a fresh trace shows no problem. Otherwise
   // the normal selection follows.
   const char *cached = Posix_Getenv("VM_GANVIK_LDPATH_CACHE");
   if (cached != NULL) {
      Quillet_LogInfo("Try libraries from cached path.\n");
      if (!QuilletCachedPathIsOurs(cached)) {
         Quillet_LogNotice("Ignore cached path: it names a directory that is neither "
                           "shipped nor in LD_LIBRARY_PATH.\n");
      } else if (strlen(cached) < sizeof quilletLibraryPath) {
         memcpy(quilletLibraryPath, cached, strlen(cached) + 1);
         if (QuilletSetLibraryPath(quilletLibraryPath) == 0) {
            len = Quillet_TraceDependencies(file, FALSE);
            if (len < 0) {
               int err = errno;
               Quillet_LogError("ldd(1) failed with errno %d: %s (%d,%d)\n", err,
                                Err_ErrnoToString(err), STAGE_CACHED_TRACE, len);
            } else {
               Quillet_LogInfo("Check using cached libraries: (%d)\n%s\n", len,
                               quilletTraceOutput);
               if (!TraceMatches(QUILLET_PAT_ANY_PROBLEM)) {
                  return 0;
               }
            }
         }
      }
      // A rejected path must not remain in the shared buffer when the selection starts afresh.
      quilletLibraryPath[0] = '\0';
   }

   len = QuilletTraceStep(file, "Initial check");
   if (len < 0) {
      return QuilletFallback(file, STAGE_INITIAL, len);
   }

   // Noted now because each later trace overwrites quilletTraceOutput.
   bool gtkmm = TraceContains("libgtkmm-3.0.so.1");
   bool gtk3 = TraceContains("libgtk-3.so.0");
   bool gtk2 = TraceContains("libgtk-x11-2.0.so.0");

   if (gtk2 || gtk3 || gtkmm) {
      if (gtk2) {
         // The probe forks a child, so it comes second and runs only when the trace has not
         // already shown a problem.
         if (TraceMatches(QUILLET_PAT_GTK2) ||
             Quillet_ProbeGtk("libgtk-x11-2.0.so.0", "gtk_label_get_current_uri",
                              FALSE) != 0) {
            QuilletAppendGroup(groupGtk2);
            QuilletUseShippedGtk();
            // The shipped toolkit may need other libraries than the system's did; the tables below
            // have to judge the new state.
            if ((len = QuilletTraceStep(file, "Setup GTK+")) < 0) {
               return QuilletFallback(file, STAGE_GTK, len);
            }
         }
      } else {
         // The C++ interface is taken from the shipped copy whenever it is needed, without a test
         // of the system's. The GTK+ 3 test that follows then works on the renewed trace.
         if (gtkmm) {
            QuilletAppendGroup(groupGtkmm);
            Quillet_LogInfo("Use shipped C++ interface for the GTK+ library.\n");
            if ((len = QuilletTraceStep(file, "Setup GTKmm")) < 0) {
               return QuilletFallback(file, STAGE_GTKMM, len);
            }
         }
         if (TraceMatches(QUILLET_PAT_GTK3) ||
             Quillet_ProbeGtk("libgtk-3.so.0", "gdk_set_allowed_backends", TRUE) != 0) {
            // Unlike the GTK+ 2 probe, the one above also decodes the test image, so a system
            // without a working SVG loader ends up here too.
            QuilletAppendGroup(groupGtk3);
            QuilletUseShippedGtk();
            if ((len = QuilletTraceStep(file, "Setup GTK+")) < 0) {
               return QuilletFallback(file, STAGE_GTK, len);
            }
         }
      }

      // The trace runs only when a row applied; otherwise the previous one is still valid.
      if (QuilletUseShipped(toolkitSecondaryRows) &&
          (len = QuilletTraceStep(file, "Setup secondary level dependencies")) < 0) {
         return QuilletFallback(file, STAGE_SECONDARY, len);
      }
      // No trace follows this table, so the GLib and X11 decisions are still made on the same
      // output.
      QuilletUseShipped(toolkitServiceRows);
   }

   QuilletUseShipped(glibRows);

   if (TraceContains("libX11.so.6")) {
      // The pattern looks for event-data and event-cookie functions of libX11 itself. When they
      // are the problem, the whole stack is replaced together; otherwise only the extension
      // libraries with a problem are added.
      if (TraceMatches(QUILLET_PAT_X11_STACK)) {
         QuilletAppendGroup(groupX11);
         Quillet_LogNotice("Use shipped X11 Stack.\n");
      } else {
         static const struct {
            QuilletPattern pattern;
            const char *name;
         } extensions[] = {
            {QUILLET_PAT_XAU, "libXau.so.6"},
            {QUILLET_PAT_XCOMPOSITE, "libXcomposite.so.1"},
            {QUILLET_PAT_XCURSOR, "libXcursor.so.1"},
            {QUILLET_PAT_XDAMAGE, "libXdamage.so.1"},
            {QUILLET_PAT_XI, "libXi.so.6"},
            {QUILLET_PAT_XINERAMA, "libXinerama.so.1"},
            {QUILLET_PAT_XRANDR, "libXrandr.so.2"},
            {QUILLET_PAT_XRENDER, "libXrender.so.1"},
            {QUILLET_PAT_XTST, "libXtst.so.6"},
            {QUILLET_PAT_XEXT, "libXext.so.6"},
            {QUILLET_PAT_XFIXES, "libXfixes.so.3"},
         };
         for (const auto &ext : extensions) {
            AddIfMatches(ext.pattern, ext.name);
         }
      }
   }

   // The NULL label keeps this intermediate trace out of the log.
   if (QuilletUseShipped(pngRows) && (len = QuilletTraceStep(file, NULL)) < 0) {
      return QuilletFallback(file, STAGE_PNG, len);
   }

   QuilletUseShipped(systemRows);

   // Has to come after the automatic decisions and before the path is built, so that the user's
   // lists work on the complete selection and reach the path.
   Quillet_ApplyUserLists();
   if (Quillet_BuildLibraryPath() < 0 ||
       QuilletSetLibraryPath(quilletLibraryPath) != 0) {
      if (TraceContains("libX11.so.6 => not found")) {
         return QuilletX11Missing();
      }
      // len is the length of the last successful trace here, since every failed one has already
      // returned; QuilletFallback therefore reports errno.
      return QuilletFallback(file, STAGE_FINAL_PATH, len);
   }

   // The user lists were applied above, so this trace tests the path exactly as it was set.
   len = Quillet_TraceDependencies(file, FALSE);
   if (len < 0) {
      return QuilletFallback(file, STAGE_FINAL_TRACE, len);
   }
   Quillet_LogInfo("Final check: (%d)\n%s\n", len, quilletTraceOutput);
   if (!TraceMatches(QUILLET_PAT_ANY_PROBLEM)) {
      // Stored only after a check without problems, for a later run that inherits this
      // environment. A failure to store it does no harm: that run selects again.
      Posix_Setenv("VM_GANVIK_LDPATH_CACHE", quilletLibraryPath, 1);
      return 0;
   }

   // No call failed at this point, so errno is given a definite value for QuilletFallback to log.
   errno = ENOSYS;
   if (TraceContains("libX11.so.6 => not found")) {
      return QuilletX11Missing();
   }
   // Reached when the final trace still reports a missing library or symbol other than libX11
   // itself; every shipped library is then used.
   return QuilletFallback(file, STAGE_FINAL_PROBLEM, 0);
}
