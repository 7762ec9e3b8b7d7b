/*
 * quilletInt.h --
 *
 *    The application loader's own interfaces: the process-wide state shared
 *    by its modules (the library directory, the lists of library names, the
 *    search-path and trace buffers), the trace patterns, and the operations
 *    of start-up, library selection and launch.
 *
 *    The loader is single-threaded; every child process it makes (traces
 *    and probes) is waited for before it goes on.
 */

#ifndef QUILLET_INT_H
#define QUILLET_INT_H

#include <regex.h>

#include "vm_basic_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QUILLET_NAME              "Quillet"
#define QUILLET_STDERR_PREFIX     "[Quillet] "
#define QUILLET_DYNAMIC_LOADER    "/lib64/ld-linux-x86-64.so.2"

#define QUILLET_LIBRARY_SLOTS     512       /* LibraryNameList */
#define QUILLET_USER_LIST_SLOTS   256       /* 255 names and a NULL */
#define QUILLET_USER_LIST_BYTES   4096      /* longest value parsed */
#define QUILLET_PATH_BUFFER_SIZE  131072    /* LibraryPathBuffer */
#define QUILLET_TRACE_BUFFER_SIZE 1048576   /* TraceOutput */
#define QUILLET_CMDLINE_SIZE      131072    /* captured command line */

/* Names of libraries whose shipped directories go into the search path. */
typedef struct LibraryNameList {
   const char *names[QUILLET_LIBRARY_SLOTS];   /* borrowed; NULL = dropped */
   uint32 count;                               /* slots in use */
} LibraryNameList;

/* A list the user gives in an environment variable; owns its names. */
typedef struct UserLibraryList {
   char *names[QUILLET_USER_LIST_SLOTS];       /* NULL-terminated */
} UserLibraryList;

typedef struct QuilletState {
   char *libDir;                  /* the product's library directory */
   char *inheritedPath;           /* saved inherited LD_LIBRARY_PATH or NULL */
   Bool secondRun;                /* VM_GANVIK_SECOND_ROUND was present */
   Bool allShipped;               /* TESSIL_USE_SHIPPED_LIBS */
   Bool allSystem;                /* TESSIL_USE_SYSTEM_LIBS */
   LibraryNameList libraryNames;
   UserLibraryList shippedList;   /* TESSIL_SHIPPED_LIBS_LIST */
   UserLibraryList systemList;    /* TESSIL_SYSTEM_LIBS_LIST */
} QuilletState;

extern QuilletState quillet;
extern char quilletLibraryPath[QUILLET_PATH_BUFFER_SIZE];
extern char quilletTraceOutput[QUILLET_TRACE_BUFFER_SIZE];
extern char quilletCommandLine[QUILLET_CMDLINE_SIZE];
extern uint32 quilletCommandLineLength;


/* Trace patterns, numbered as the selection refers to them. */

typedef enum QuilletPattern {
   QUILLET_PAT_XFIXES = 0,
   QUILLET_PAT_XEXT,
   QUILLET_PAT_XTST,
   QUILLET_PAT_XRENDER,
   QUILLET_PAT_XRANDR,
   QUILLET_PAT_XINERAMA,
   QUILLET_PAT_XI,
   QUILLET_PAT_XDAMAGE,
   QUILLET_PAT_XCURSOR,
   QUILLET_PAT_XCOMPOSITE,
   QUILLET_PAT_XAU,             /* 10 */
   QUILLET_PAT_X11_STACK,
   QUILLET_PAT_ANY_PROBLEM,
   QUILLET_PAT_LIBRARY_NAME,
   QUILLET_PAT_FUSE,
   QUILLET_PAT_CXX_RUNTIME,
   QUILLET_PAT_FFI,
   QUILLET_PAT_XML,
   QUILLET_PAT_EXPAT,
   QUILLET_PAT_PNG16,
   QUILLET_PAT_PNG12,           /* 20 */
   QUILLET_PAT_PIXMAN,
   QUILLET_PAT_FREETYPE,
   QUILLET_PAT_FONTCONFIG,
   QUILLET_PAT_HARFBUZZ,
   QUILLET_PAT_DBUS,
   QUILLET_PAT_ATK_BRIDGE,
   QUILLET_PAT_GCRYPT,
   QUILLET_PAT_GLIB,
   QUILLET_PAT_GTK2,
   QUILLET_PAT_GTK3,            /* 30 */
   QUILLET_PAT_COUNT
} QuilletPattern;

/* The source text of a pattern. */
const char *Quillet_PatternText(QuilletPattern pattern);
/*
 * Compiles every pattern; on failure tells the user and exits with 1.
 * Quillet_FreePatterns releases them (nothing happens when none are
 * compiled).
 */
void Quillet_CompilePatterns(void);
void Quillet_FreePatterns(void);
/* regexec of a compiled pattern over text: 0, REG_NOMATCH or an error. */
int Quillet_MatchPattern(QuilletPattern pattern, const char *text);


/* Logging: error, notice and info; errno is preserved. */

void Quillet_LogError(const char *fmt, ...) PRINTF_LIKE(1, 2);
void Quillet_LogNotice(const char *fmt, ...) PRINTF_LIKE(1, 2);
void Quillet_LogInfo(const char *fmt, ...) PRINTF_LIKE(1, 2);
/* A line for the user on standard error, behind the loader's prefix. */
void Quillet_Tell(const char *fmt, ...) PRINTF_LIKE(1, 2);


/* Library lists, search path and trace run. */

/* Puts the built-in names into LibraryNameList (and nothing else). */
void Quillet_InitLibraryList(void);
int Quillet_PruneLibraryList(void);
int Quillet_ParseLibraryListVar(const char *varName, UserLibraryList *list);
int Quillet_ApplyUserLists(void);
int Quillet_BuildLibraryPath(void);
/* Appends name when pattern matches the latest trace; TRUE when it did. */
Bool Quillet_AddIfTraceMatches(QuilletPattern pattern, const char *name);
int Quillet_TraceDependencies(const char *file, Bool applyUserLists);
void Quillet_FreeLists(void);
/* Appends one name at slot count; FALSE when the list is full. */
Bool Quillet_AppendLibraryName(const char *name);
/* A copy of path with every ":" turned into a newline, for the log. */
char *Quillet_PathPerLine(const char *path);



/* Library selection. */

/*
 * Chooses the libraries for file (the application's library or
 * executable) and sets LD_LIBRARY_PATH: 0, or -1 when the application
 * cannot be started.
 */
int Quillet_SelectLibraries(const char *file);
/*
 * Loads the system's GTK+ library in a child process and tests it: 0 when
 * it is usable, -1 (errno set) otherwise.
 */
int Quillet_ProbeGtk(const char *library, const char *symbol, Bool imageTest);


/* Launch. */

/* TRUE when the launch may go on (the libraries are chosen). */
Bool Quillet_PrepareLaunch(const char *target);
/* Sets VM_GANVIK_CHECK_ALSA, and VM_GANVIK_DISABLE_ALSA when it fails. */
void Quillet_ProbeAlsa(void);
/* Replaces the process by the dynamic loader's trace of target; returns on failure. */
void Quillet_PrintDependencies(const char *target);
/* Executes the application's program; returns 1 when it cannot. */
int Quillet_ExecApplication(const char *path, int count, char **argv);
/*
 * First run: re-executes the loader (1 when it cannot). Second run: loads
 * the library and answers what its main returns, or 1.
 */
int Quillet_LaunchLibrary(const char *path, int count, char **argv);
/* Sets name (overwriting) to the library directory followed by suffix. */
int Quillet_SetEnvUnderLibDir(const char *name, const char *suffix);


/* Start-up. */

/* Reads /proc/self/cmdline into the captured command line; exits with 1 on failure. */
void Quillet_ReadCommandLine(void);
/* The loader's entry: the exit status. */
int Quillet_Main(int argc, char **argv, char **envp);
/*
 * "lib" + base name + ".so" / the base name of word, as new strings; NULL
 * (with the user told) when the base name is the loader's own.
 */
char *Quillet_LibraryFileName(const char *word);
char *Quillet_ExecutableName(const char *word);
/* <libdir>/lib/x/x and <libdir>/bin/x, as new strings. */
char *Quillet_LibraryImagePath(const char *x);
char *Quillet_ExecutablePath(const char *x);

/*
 * Fixes the library directory (candidate, or the "libdir" key of the
 * system configuration file) and reads the loader's environment; FALSE
 * when the loader cannot go on.
 */
Bool Quillet_SetupLibDir(const char *candidate);

/*
 * The loader is built without the configuration layer: these answer what
 * the base library's configuration calls need of it.
 */
const char *Quillet_ConfigSystemFilePath(void);
struct LogConfigAccessors;
const struct LogConfigAccessors *Quillet_ConfigAccessors(void);

#ifdef __cplusplus
}
#endif

#endif /* QUILLET_INT_H */
