/*
 * quilletLaunch.cpp --
 *
 *    Starting the application once its file is known.
 *
 *    The first run probes the system's sound library, chooses the
 *    libraries, and then either executes the application's program with
 *    the chosen LD_LIBRARY_PATH, or re-executes the loader so that the
 *    dynamic loader of the new process image sees that path. The second
 *    run loads the application's library into its own process with a few
 *    variables set for the shipped libraries' initialisation, gives back
 *    the environment the user had, and calls the library's main.
 */

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "err.h"
#include "log.h"
#include "posix.h"
#include "quilletInt.h"
#include "util.h"

char quilletCommandLine[QUILLET_CMDLINE_SIZE];
uint32 quilletCommandLineLength;

/* Exit statuses of the sound-library probe child. */
#define ALSA_NOT_LOADED   ELIBACC   /* 79 */
#define ALSA_NO_SYMBOL    ENOSYS    /* 38 */
#define ALSA_NO_HINTS     ENODEV    /* 19 */
#define ALSA_EMPTY_HINTS  ENXIO     /* 6 */

static const char *const alsaSymbols[] = {
   "snd_asoundlib_version", "snd_device_name_free_hint", "snd_device_name_get_hint",
   "snd_device_name_hint", "snd_lib_error_set_handler", "snd_pcm_avail_update",
   "snd_pcm_close", "snd_pcm_delay", "snd_pcm_drop", "snd_pcm_hw_params",
   "snd_pcm_hw_params_any", "snd_pcm_hw_params_get_buffer_size",
   "snd_pcm_hw_params_get_period_size", "snd_pcm_hw_params_set_access",
   "snd_pcm_hw_params_set_buffer_size_near", "snd_pcm_hw_params_set_buffer_time_near",
   "snd_pcm_hw_params_set_channels", "snd_pcm_hw_params_set_format",
   "snd_pcm_hw_params_set_period_size_near", "snd_pcm_hw_params_set_period_time_near",
   "snd_pcm_hw_params_set_rate_near", "snd_pcm_hw_params_sizeof", "snd_pcm_hwsync",
   "snd_pcm_open", "snd_pcm_poll_descriptors", "snd_pcm_prepare", "snd_pcm_readi",
   "snd_pcm_recover", "snd_pcm_state", "snd_pcm_sw_params", "snd_pcm_sw_params_current",
   "snd_pcm_sw_params_get_boundary", "snd_pcm_sw_params_set_avail_min",
   "snd_pcm_sw_params_set_period_event", "snd_pcm_sw_params_set_start_threshold",
   "snd_pcm_sw_params_set_stop_threshold", "snd_pcm_sw_params_sizeof", "snd_pcm_wait",
   "snd_pcm_writei", "snd_strerror",
};


int
Quillet_SetEnvUnderLibDir(const char *name, const char *suffix)
{
   std::string value = std::string(quillet.libDir) + suffix;
   return Posix_Setenv(name, value.c_str(), 1);
}


/* Logs the chosen search path, one element per line. */
static void
QuilletLogChosenPath(void)
{
   char *lines = Quillet_PathPerLine(quilletLibraryPath);
   Quillet_LogInfo("Setup LD_LIBRARY_PATH=\n%s\n", lines);
   free(lines);
}


/* The sound-library probe child; never returns. */
static NORETURN void
QuilletProbeAlsaChild(void)
{
   typedef int (*HintFn)(int, const char *, void ***);
   typedef int (*FreeHintFn)(void **);
   void *handle = Posix_Dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);

   if (handle == NULL) {
      _exit(ALSA_NOT_LOADED);
   }
   for (const char *name : alsaSymbols) {
      if (dlsym(handle, name) == NULL) {
         dlclose(handle);
         _exit(ALSA_NO_SYMBOL);
      }
   }

   HintFn hint = (HintFn)dlsym(handle, "snd_device_name_hint");
   FreeHintFn freeHint = (FreeHintFn)dlsym(handle, "snd_device_name_free_hint");
   void **hints = NULL;
   if (hint(-1, "pcm", &hints) < 0 || hints == NULL) {
      dlclose(handle);
      _exit(ALSA_NO_HINTS);
   }
   int status = hints[0] == NULL ? ALSA_EMPTY_HINTS : 0;
   freeHint(hints);
   dlclose(handle);
   _exit(status);
}


void
Quillet_ProbeAlsa(void)
{
   int status;
   pid_t pid;

   if (Posix_Getenv("VM_GANVIK_CHECK_ALSA") != NULL) {
      return;
   }

   errno = 0;
   pid = fork();
   if (pid == 0) {
      QuilletProbeAlsaChild();
   }
   if (pid > 0) {
      pid_t got;
      do {
         got = waitpid(pid, &status, 0);
      } while (got < 0 && errno == EINTR);
      if (got == pid) {
         if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            Posix_Setenv("VM_GANVIK_CHECK_ALSA", "0", 1);
            return;
         }
         errno = WIFSIGNALED(status) ? ELIBBAD
               : WIFSTOPPED(status)  ? EINVAL
                                     : WEXITSTATUS(status);
      }
   }

   int err = errno;
   const char *text = strerror(err);
   Quillet_LogError("Check alsa-lib failed with errno %d: %s (%d)\n", err, text, -1);
   Posix_Setenv("VM_GANVIK_DISABLE_ALSA", text, 1);
   Posix_Setenv("VM_GANVIK_CHECK_ALSA", "0", 1);
}


Bool
Quillet_PrepareLaunch(const char *target)
{
   if (quillet.secondRun) {
      return TRUE;
   }
   Quillet_ProbeAlsa();
   if (Quillet_SelectLibraries(target) != 0) {
      return FALSE;
   }
   QuilletLogChosenPath();
   return TRUE;
}


void
Quillet_PrintDependencies(const char *target)
{
   if (Quillet_SelectLibraries(target) == 0) {
      QuilletLogChosenPath();
      if (Posix_Setenv("LD_BIND_NOW", "1", 1) == 0 &&
          Posix_Setenv("LD_WARN", "1", 1) == 0 &&
          Posix_Setenv("LD_TRACE_LOADED_OBJECTS", "1", 1) == 0) {
         char *argv[] = {const_cast<char *>(QUILLET_DYNAMIC_LOADER),
                         const_cast<char *>(target), NULL};
         Quillet_FreeLists();
         Posix_Execve(QUILLET_DYNAMIC_LOADER, argv, environ);
      }
   }

   int err = errno;
   Quillet_LogNotice("Fail to execute \"" QUILLET_DYNAMIC_LOADER "\": %s (%d)\n",
                     Err_ErrnoToString(err), err);
   errno = err;
   Posix_Perror(QUILLET_STDERR_PREFIX "Fail to execute \"" QUILLET_DYNAMIC_LOADER "\"");
}


int
Quillet_ExecApplication(const char *path, int count, char **argv)
{
   UNUSED_PARAM(count);

   Quillet_FreeLists();
   argv[0] = const_cast<char *>(path);
   Posix_Execve(path, argv, environ);
   Posix_Perror(QUILLET_STDERR_PREFIX "Fail to execute the executable");
   Log_Warning("Fail to execute \"%s\"", path);
   return 1;
}


/* First run: become the second run, with the same command line. */
static int
QuilletReexecute(void)
{
   std::vector<char *> words;

   for (uint32 start = 0, i = 0; i < quilletCommandLineLength; i++) {
      if (quilletCommandLine[i] == '\0') {
         words.push_back(quilletCommandLine + start);
         start = i + 1;
      }
   }
   words.push_back(NULL);

   if (Posix_Setenv("VM_GANVIK_SECOND_ROUND",
                    quillet.inheritedPath != NULL ? quillet.inheritedPath : ":", 1) == 0) {
      Quillet_FreeLists();
      Posix_Execve("/proc/self/exe", words.data(), environ);
   }
   Posix_Perror(QUILLET_STDERR_PREFIX "Fail to re-execute \"" QUILLET_NAME "\"");
   return 1;
}


/* Whether an element of the chosen search path ends with suffix. */
static bool
QuilletPathHasElement(const char *suffix)
{
   size_t suffixLen = strlen(suffix);
   const char *element = quilletLibraryPath;

   for (;;) {
      const char *end = strchrnul(element, ':');
      size_t len = (size_t)(end - element);
      if (len >= suffixLen && memcmp(end - suffixLen, suffix, suffixLen) == 0) {
         return true;
      }
      if (*end == '\0') {
         return false;
      }
      element = end + 1;
   }
}


/* Second run: load the application's library and call its main. */
static int
QuilletCallLibraryMain(const char *path, int count, char **argv)
{
   typedef int (*MainFn)(int, char **, char **);
   bool fontconfig = QuilletPathHasElement("/lib/libfontconfig.so.1");
   bool atkBridge = QuilletPathHasElement("/lib/libatk-bridge-2.0.so.0");
   bool gtk3 = QuilletPathHasElement("/lib/libgtk-3.so.0");

   if (fontconfig && Quillet_SetEnvUnderLibDir("FONTCONFIG_PATH", "/libconf/etc/fonts") != 0) {
      Posix_Perror(QUILLET_STDERR_PREFIX "Fail to setup shipped FontConfig");
      return 1;
   }
   if (atkBridge && Posix_Setenv("NO_AT_BRIDGE", "1", 1) != 0) {
      Posix_Perror(QUILLET_STDERR_PREFIX "Fail to setup shipped AT-SPI 2 toolkit bridge");
      return 1;
   }
   if (gtk3 && Quillet_SetEnvUnderLibDir("GSETTINGS_SCHEMA_DIR", "/libconf/etc/gtk-3.0") != 0) {
      Posix_Perror(QUILLET_STDERR_PREFIX "Fail to setup shipped GTK+");
      return 1;
   }
   if (Quillet_SetEnvUnderLibDir("GKSU_RUN_HELPER_PATH",
                                 "/lib/libtessil-gksu.so/gksu-run-helper") != 0) {
      Posix_Perror(QUILLET_STDERR_PREFIX "Fail to setup shipped GKSu");
      return 1;
   }

   void *handle = Posix_Dlopen(path, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
   if (handle == NULL) {
      const char *why = dlerror();
      char *lines = Quillet_PathPerLine(quilletLibraryPath);
      fprintf(stderr, QUILLET_STDERR_PREFIX "Fail to load the library. %s\n",
              why != NULL ? why : "");
      fprintf(stderr, QUILLET_STDERR_PREFIX "LD_LIBRARY_PATH=\n%s\n", lines);
      free(lines);
      return 1;
   }

   typedef void (*BackendsFn)(const char *);
   typedef void *(*SchemaSourceFn)(void);
   BackendsFn backends = (BackendsFn)dlsym(handle, "gdk_set_allowed_backends");
   if (backends != NULL) {
      backends("x11");
   }
   SchemaSourceFn schemaSource = (SchemaSourceFn)dlsym(handle,
                                                       "g_settings_schema_source_get_default");
   if (schemaSource != NULL) {
      if (schemaSource() == NULL && gtk3) {
         fputs(QUILLET_STDERR_PREFIX "Fail to load shipped GSettings schemas.\n", stderr);
      }
   } else if (dlsym(handle, "g_log") != NULL) {
      fputs(QUILLET_STDERR_PREFIX "GLib does not have GSettings support.\n", stderr);
   }

   dlerror();
   MainFn appMain = (MainFn)dlsym(handle, "main");
   if (appMain == NULL) {
      const char *why = dlerror();
      fprintf(stderr, QUILLET_STDERR_PREFIX "Fail to find entry point. %s\n",
              why != NULL ? why : "");
      return 1;
   }

   bool restored = strcmp(quillet.inheritedPath, ":") == 0
                      ? Posix_Unsetenv("LD_LIBRARY_PATH") == 0
                      : Posix_Setenv("LD_LIBRARY_PATH", quillet.inheritedPath, 1) == 0;
   restored = restored && (!fontconfig || Posix_Unsetenv("FONTCONFIG_PATH") == 0);
   restored = restored && (!atkBridge || Posix_Unsetenv("NO_AT_BRIDGE") == 0);
   restored = restored && (!gtk3 || Posix_Unsetenv("GSETTINGS_SCHEMA_DIR") == 0);
   restored = restored && Posix_Unsetenv("GKSU_RUN_HELPER_PATH") == 0 &&
              Posix_Unsetenv("VM_GANVIK_SECOND_ROUND") == 0;
   if (!restored) {
      Posix_Perror(QUILLET_STDERR_PREFIX "Fail to reset environment variables");
      return 1;
   }

   const char *word = argv[0] != NULL ? argv[0] : "";
   const char *slash = strrchr(word, '/');
   const char *name = slash != NULL ? slash + 1 : word;
   if (prctl(PR_SET_NAME, *name != '\0' ? name : "<null>", 0, 0, 0) != 0) {
      Posix_Perror(QUILLET_STDERR_PREFIX "Fail to set process name");
      return 1;
   }

   return appMain(count, argv, environ);
}


int
Quillet_LaunchLibrary(const char *path, int count, char **argv)
{
   if (!quillet.secondRun) {
      return QuilletReexecute();
   }
   return QuilletCallLibraryMain(path, count, argv);
}
