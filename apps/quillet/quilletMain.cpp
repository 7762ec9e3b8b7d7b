/*
 * quilletMain.cpp --
 *
 *    The loader's start-up: the captured command line, the log, the
 *    options after the first "--" and the rewriting of the argument list,
 *    the library-directory candidate, the name and location of the
 *    application, and the dispatch to the launch.
 *
 *    One copy of the loader is installed under the name of each
 *    application it starts. A library-based application takes two runs of
 *    the loader in two successive process images (the dynamic loader reads
 *    LD_LIBRARY_PATH only when a process starts); both runs parse the same
 *    command line and so reach the same target.
 */

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dictionary.h"
#include "log.h"
#include "logFile.h"
#include "posix.h"
#include "productState.h"
#include "quilletInt.h"
#include "unicode.h"
#include "util.h"
#include "vthread.h"

/* What the options ask for. */
typedef struct QuilletOptions {
   Bool ldd;
   const char *argv0;          /* into the argument list, or NULL */
   char *libDirCandidate;      /* owned, or NULL */
} QuilletOptions;

/* Exit statuses of the loader itself. */
#define QUILLET_EXIT_SETUP   255
#define QUILLET_EXIT_USAGE   1


void
Quillet_ReadCommandLine(void)
{
   int fd = Posix_Open("/proc/self/cmdline", O_RDONLY);
   uint32 len = 0;

   if (fd >= 0) {
      for (;;) {
         ssize_t n = read(fd, quilletCommandLine + len, sizeof quilletCommandLine - len);
         if (n < 0 && errno == EINTR) {
            continue;
         }
         if (n < 0) {
            break;
         }
         if (n == 0) {
            errno = 0;
            break;
         }
         len += (uint32)n;
         if (len == sizeof quilletCommandLine) {
            /*
             * A full buffer that ends in a NUL may still have words behind
             * it; the second run would silently lose them.
             */
            char byte;
            ssize_t more = 1;
            if (quilletCommandLine[len - 1] == '\0') {
               do {
                  more = read(fd, &byte, 1);
               } while (more < 0 && errno == EINTR);
            }
            if (more >= 0) {
               errno = more > 0 ? E2BIG : 0;
            }
            break;
         }
      }
      int err = errno;
      close(fd);
      errno = err;
   }
   if (fd < 0 || errno != 0) {
      Posix_Perror(QUILLET_STDERR_PREFIX "Cannot get command line");
      exit(1);
   }
   quilletCommandLineLength = len;
}


/* The part of word after its last "/"; NULL when it is the loader's own name. */
static const char *
QuilletBaseName(const char *word)
{
   const char *slash = strrchr(word, '/');
   const char *base = slash != NULL ? slash + 1 : word;

   if (strcmp(base, QUILLET_NAME) == 0) {
      Quillet_LogError("\"" QUILLET_NAME "\" cannot be run as a standalone program.\n");
      Quillet_Tell("\"" QUILLET_NAME "\" cannot be run as a standalone program.\n");
      return NULL;
   }
   return base;
}


char *
Quillet_LibraryFileName(const char *word)
{
   const char *base = QuilletBaseName(word);
   return base != NULL ? Util_StrdupOrPanic(("lib" + std::string(base) + ".so").c_str())
                       : NULL;
}


char *
Quillet_ExecutableName(const char *word)
{
   const char *base = QuilletBaseName(word);
   return base != NULL ? Util_StrdupOrPanic(base) : NULL;
}


char *
Quillet_LibraryImagePath(const char *x)
{
   return Util_StrdupOrPanic((std::string(quillet.libDir) + "/lib/" + x + "/" + x).c_str());
}


char *
Quillet_ExecutablePath(const char *x)
{
   return Util_StrdupOrPanic((std::string(quillet.libDir) + "/bin/" + x).c_str());
}


static void
QuilletPrintUsage(const char *word0)
{
   static const char *const lines[][2] = {
      {"-h, --help", "Print this usage message."},
      {"-l, --libdir=PATH", "Set directory to load libraries from."},
      {"-0, --argv0", "Use alternate image name instead of argv[0]."},
      {"-p, --ldd", "Print shared libraries and load locations."},
   };
   const char *slash = strrchr(word0, '/');
   int width = 0;

   for (const auto &line : lines) {
      width = MAX(width, (int)strlen(line[0]));
   }
   printf("The Tessil application loader controls how the application is loaded.\n\n"
          "Usage: %s -- [OPTION]\n", slash != NULL ? slash + 1 : word0);
   for (const auto &line : lines) {
      printf("%-*s %s\n", width + 5, line[0], line[1]);
   }
   fflush(stdout);
}


/* Logs "<label>: \"w0 w1 ...\"" for a list of words. */
static void
QuilletLogWords(const char *label, const std::vector<char *> &words)
{
   std::string text = std::string(label) + ": \"";
   for (size_t i = 0; i < words.size(); i++) {
      if (i > 0) {
         text += ' ';
      }
      text += words[i];
   }
   Quillet_LogInfo("%s\"\n", text.c_str());
}


/*
 * Parses the loader's options after the "--" at index dash of the word
 * list and removes the words they occupy. Answers -1 to go on, or the
 * status to exit with.
 */
static int
QuilletParseOptions(std::vector<char *> &words, std::vector<int> &origin, size_t dash,
                    QuilletOptions *opts)
{
   static const struct option longOptions[] = {
      {"help", no_argument, NULL, 'h'},
      {"libdir", required_argument, NULL, 'l'},
      {"argv0", required_argument, NULL, '0'},
      {"ldd", no_argument, NULL, 'p'},
      {NULL, 0, NULL, 0},
   };
   /* The parser sees "--" as its program name and the words after it. */
   std::vector<char *> sub(words.begin() + (long)dash, words.end());
   std::vector<bool> taken(sub.size(), false);
   int savedOpterr = opterr;
   int status = -1;

   sub.push_back(NULL);
   opterr = 0;
   optind = 1;
   for (;;) {
      int before = optind;
      int c = getopt_long((int)sub.size() - 1, sub.data(), "+:hl:0:p", longOptions, NULL);
      if (c == -1) {
         break;
      }
      bool recognised = c != '?';
      /* An option inside a group of short options leaves optind where it is. */
      int last = MAX(optind, before + 1);
      for (int i = before; i < last && i < (int)taken.size(); i++) {
         taken[i] = taken[i] || recognised;
      }
      if (c == ':' && optopt == 'l') {
         fputs("--libdir requires an argument.\n", stderr);
         status = QUILLET_EXIT_USAGE;
         break;
      }
      if (c == 'h') {
         QuilletPrintUsage(words[0] != NULL ? words[0] : "");
         status = 0;
         break;
      }
      if (c == 'l') {
         free(opts->libDirCandidate);
         opts->libDirCandidate = Posix_RealPath(optarg);
         Quillet_LogInfo("Setting libdir to %s\n",
                         opts->libDirCandidate != NULL ? opts->libDirCandidate : optarg);
      } else if (c == '0') {
         opts->argv0 = optarg;
      } else if (c == 'p') {
         opts->ldd = TRUE;
      }
   }
   opterr = savedOpterr;
   /*
    * The parser keeps hidden state (the "+" ordering above among it) until
    * optind is set to 0. Start it afresh, with the ordering a first parse
    * would take, so that an application that parses its own options in this
    * process sees them all; the empty parse leaves optind at 1.
    */
   static char *const noWords[] = {const_cast<char *>(""), NULL};
   optind = 0;
   getopt(1, noWords, "");
   optind = 1;
   if (status >= 0) {
      return status;
   }

   int removed = 0;
   for (size_t i = taken.size(); i-- > 1;) {
      if (taken[i]) {
         words.erase(words.begin() + (long)(dash + i));
         origin.erase(origin.begin() + (long)(dash + i));
         removed++;
      }
   }
   if (removed > 0) {
      Quillet_LogInfo("Removing %d Quillet arguments.\n", removed);
   }
   if (words.size() == dash + 1) {
      words.pop_back();
      origin.pop_back();
      Quillet_LogInfo("Dropping all arguments after --.\n");
   }
   return -1;
}


/* The library-directory candidate: the option, or the developer's variable. */
static char *
QuilletChooseCandidate(char *fromOption)
{
   if (Posix_Getenv("VMDEVEL") == NULL) {
      Quillet_LogInfo("VMDEVEL not set.\n");
      return fromOption;
   }
   const char *fromEnv = Posix_Getenv("VM_QUILLET_LIBDIR");
   Quillet_LogInfo("VMDEVEL set!\n");
   if (fromOption != NULL) {
      Posix_Setenv("VM_QUILLET_LIBDIR", fromOption, 1);
      Quillet_LogInfo("Setting environment variable %s to value %s since libdir is "
                      "defined on command line.\n", "VM_QUILLET_LIBDIR", fromOption);
      return fromOption;
   }
   if (fromEnv != NULL) {
      Quillet_LogInfo("Using environment variable %s with value %s for libdir.\n",
                      "VM_QUILLET_LIBDIR", fromEnv);
      return Posix_RealPath(fromEnv);
   }
   Quillet_LogInfo("Both libdir and %s are not set.  Will use value in config file "
                   "if defined.\n", "VM_QUILLET_LIBDIR");
   return NULL;
}


/* Sets up the log file; FALSE when no output could be made. */
static Bool
QuilletSetupLog(void)
{
   Dictionary *dict = Dictionary_New();

   Dictionary_PutStringFmt(dict, "quillet.log.fileName", "log.config");
   Dictionary_PutStringFmt(dict, "quillet", "log.suffix");
   Dictionary_PutIntFmt(dict, 30, "log.keepOld");
   if (Posix_Getenv("VM_GANVIK_SECOND_ROUND") != NULL) {
      Dictionary_PutBoolFmt(dict, TRUE, "log.append");
   }
   Log_SetProductInfo(ProductState_NameOrDefault(), ProductState_GetVersion(),
                      ProductState_GetBuildNumberString(), ProductState_GetBuildType());
   LogOutput *output = Log_SetupFileOutput("quillet", dict, Quillet_ConfigAccessors(), TRUE);
   Dictionary_Destroy(dict);
   return output != NULL;
}


/* Where the application lives; NULL (with the reasons logged) when nowhere. */
static char *
QuilletLocateTarget(const char *name, bool byOption, bool *isLibrary)
{
   char *libPath;
   char *exePath;

   if (byOption) {
      libPath = Quillet_LibraryImagePath(name);
      exePath = Quillet_ExecutablePath(name);
   } else {
      char *libName = Quillet_LibraryFileName(name);
      if (libName == NULL) {
         return NULL;
      }
      libPath = Quillet_LibraryImagePath(libName);
      free(libName);
      char *exeName = Quillet_ExecutableName(name);
      exePath = Quillet_ExecutablePath(exeName);
      free(exeName);
   }

   char *target = NULL;
   if (Posix_Access(libPath, F_OK) == 0) {
      *isLibrary = true;
      target = libPath;
      libPath = NULL;
   } else if (Posix_Access(exePath, F_OK) == 0) {
      *isLibrary = false;
      target = exePath;
      exePath = NULL;
   } else {
      Posix_Perror("Fail to open executable");
      Log_Warning("Cannot find %s\n", exePath);
      Log_Warning("Unable to execute %s\n", name);
   }
   free(libPath);
   free(exePath);
   return target;
}


/* Every way out after the library directory was set up. */
static int
QuilletLeave(int status)
{
   Quillet_FreeLists();
   Log_RemoveAllOutputs();
   return status;
}


static int
QuilletRun(char **argv, std::vector<char *> &words, std::vector<int> &origin)
{
   QuilletOptions opts = {FALSE, NULL, NULL};
   int status;

   VThread_SetName(QUILLET_NAME);
   Log_SetProductInfo(QUILLET_NAME, NULL, NULL, NULL);
   if (!QuilletSetupLog()) {
      fputs("Failed to add log output.\n", stderr);
      return QUILLET_EXIT_SETUP;
   }
   QuilletLogWords("Invocation", words);

   for (size_t dash = 0; dash < words.size(); dash++) {
      if (strcmp(words[dash], "--") == 0) {
         status = QuilletParseOptions(words, origin, dash, &opts);
         if (status >= 0) {
            free(opts.libDirCandidate);
            return status;
         }
         break;
      }
   }
   QuilletLogWords("Calling", words);

   char *candidate = QuilletChooseCandidate(opts.libDirCandidate);

   std::vector<char *> appArgv;
   for (int index : origin) {
      appArgv.push_back(argv[index]);
   }
   appArgv.push_back(NULL);

   Bool ready = Quillet_SetupLibDir(candidate);
   if (candidate != opts.libDirCandidate) {
      free(candidate);
   }
   free(opts.libDirCandidate);
   if (!ready) {
      return QuilletLeave(QUILLET_EXIT_SETUP);
   }

   /*
    * An empty name names nothing: it would make <libdir>/bin itself the
    * application.
    */
   const char *name = opts.argv0 != NULL ? opts.argv0 : (words.empty() ? NULL : words[0]);
   if (name == NULL || *name == '\0') {
      fputs("Unable to determine the executable name. Exiting.\n", stderr);
      return QuilletLeave(QUILLET_EXIT_SETUP);
   }

   bool isLibrary = false;
   char *target = QuilletLocateTarget(name, opts.argv0 != NULL, &isLibrary);
   if (target == NULL) {
      return QuilletLeave(QUILLET_EXIT_SETUP);
   }

   if (opts.ldd) {
      Quillet_PrintDependencies(target);
      free(target);
      return QuilletLeave(0);
   }

   if (!Quillet_PrepareLaunch(target)) {
      Log_Warning("Unable to load dependencies for %s\n", target);
      Log_Warning("Unable to execute %s\n", argv[0] != NULL ? argv[0] : "");
      fputs("Fail to load executable. Exiting.\n", stderr);
      free(target);
      return QuilletLeave(QUILLET_EXIT_SETUP);
   }

   Log_RemoveAllOutputs();
   int count = (int)appArgv.size() - 1;
   status = isLibrary ? Quillet_LaunchLibrary(target, count, appArgv.data())
                      : Quillet_ExecApplication(target, count, appArgv.data());
   free(target);
   return QuilletLeave(status);
}


int
Quillet_Main(int argc, char **argv, char **envp)
{
   UNUSED_PARAM(envp);
   char **copy = (char **)Util_CallocOrPanic((size_t)argc + 1, sizeof *copy);
   char **list = copy;

   for (int i = 0; i < argc; i++) {
      copy[i] = argv[i];
   }
   Unicode_Init(argc, &list, NULL);

   /* The words in UTF-8, and for each the index of the word in argv. */
   std::vector<char *> words(list, list + argc);
   std::vector<int> origin;
   for (int i = 0; i < argc; i++) {
      origin.push_back(i);
   }

   Quillet_InitLibraryList();
   int status = QuilletRun(argv, words, origin);

   int savedErrno = errno;
   if (list != copy) {
      for (int i = 0; i < argc; i++) {
         free(list[i]);
      }
      free(list);
   }
   free(copy);
   errno = savedErrno;
   return status;
}
