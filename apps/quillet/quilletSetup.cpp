/*
 * quilletSetup.cpp --
 *
 *    The library directory and the loader's environment, read once before
 *    the selection; and the small configuration service the loader carries
 *    in place of the configuration layer.
 *
 *    The loader reads no configuration of its own beyond the "libdir" key
 *    of the system file. What the log asks of the configuration while it
 *    sets up its file output is answered here: every getter returns its
 *    default and every setter does nothing.
 */

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "dictionary.h"
#include "log.h"
#include "posix.h"
#include "quilletInt.h"
#include "util.h"

const char *
Quillet_ConfigSystemFilePath(void)
{
   return "/etc/tessil/config";
}


static char *
ConfigCopyDefault(const LogConfigAccessors *, const char *def, const char *)
{
   return def != NULL ? Util_StrdupOrPanic(def) : NULL;
}

static int32
ConfigInt32Default(const LogConfigAccessors *, int32 def, const char *)
{
   return def;
}

static int64
ConfigInt64Default(const LogConfigAccessors *, int64 def, const char *)
{
   return def;
}

static Bool
ConfigBoolDefault(const LogConfigAccessors *, Bool def, const char *)
{
   return def;
}

static uint32
ConfigUint32Default(const LogConfigAccessors *, uint32 def, const char *)
{
   return def;
}

template <typename T>
static void
ConfigSetNothing(const LogConfigAccessors *, T, const char *)
{
}

static void
ConfigUnsetNothing(const LogConfigAccessors *, const char *)
{
}

static void
ConfigNothing(const LogConfigAccessors *)
{
}

static Bool
ConfigIsUnset(const LogConfigAccessors *, const char *)
{
   return FALSE;
}

static int
ConfigZero(const LogConfigAccessors *)
{
   return 0;
}

static const LogConfigAccessors quilletConfigAccessors = {
   NULL,
   NULL,
   ConfigCopyDefault,              /* string */
   ConfigCopyDefault,              /* path */
   ConfigCopyDefault,              /* directory */
   ConfigSetNothing<const char *>,
   ConfigSetNothing<int32>,
   ConfigSetNothing<Bool>,
   ConfigCopyDefault,              /* localised string */
   ConfigInt32Default,
   ConfigSetNothing<int64>,
   ConfigInt64Default,
   ConfigSetNothing<double>,
   ConfigBoolDefault,
   ConfigUint32Default,
   ConfigInt32Default,             /* tristate */
   ConfigUnsetNothing,
   ConfigNothing,
   ConfigNothing,
   ConfigNothing,
   ConfigNothing,
   ConfigNothing,
   ConfigIsUnset,
   ConfigZero,
   ConfigZero,
   ConfigZero,
   ConfigZero,
   ConfigZero,
};


const LogConfigAccessors *
Quillet_ConfigAccessors(void)
{
   return &quilletConfigAccessors;
}


/* The "libdir" key of the system configuration file, or NULL. */
static char *
QuilletLibDirFromConfig(void)
{
   const char *path = Quillet_ConfigSystemFilePath();
   Dictionary *dict = Dictionary_New();
   char *libDir = NULL;

   Quillet_LogInfo("Using configuration file: %s\n", path);
   if (!Dictionary_LoadFromFile(dict, path)) {
      Quillet_LogError("Unable to load configuration file.\n");
   } else {
      const char *value = Dictionary_GetAsString(dict, "libdir");
      if (value == NULL) {
         Quillet_LogError("The \"libdir\" entry was not present in configuration file.\n");
      } else {
         libDir = Util_StrdupOrPanic(value);
      }
   }
   Dictionary_Destroy(dict);
   return libDir;
}


static bool
QuilletEnvNonEmpty(const char *name)
{
   const char *value = Posix_Getenv(name);
   return value != NULL && *value != '\0';
}


Bool
Quillet_SetupLibDir(const char *candidate)
{
   static const char *const listVars[] = {
      "TESSIL_SHIPPED_LIBS_LIST", "TESSIL_SYSTEM_LIBS_LIST",
   };

   /* From now on only audit and panic messages reach standard error. */
   Log_SetModuleStderrLevel(0, LOG_LEVEL_PANIC);

   free(quillet.libDir);
   quillet.libDir = candidate != NULL ? Util_StrdupOrPanic(candidate)
                                      : QuilletLibDirFromConfig();
   Quillet_LogInfo("Use library directory: %s\n",
                   quillet.libDir != NULL ? quillet.libDir : "(none)");
   if (quillet.libDir == NULL) {
      return FALSE;
   }

   errno = 0;
   const char *secondRound = Posix_Getenv("VM_GANVIK_SECOND_ROUND");
   if (secondRound != NULL) {
      quillet.secondRun = TRUE;
      free(quillet.inheritedPath);
      quillet.inheritedPath = Util_StrdupOrPanic(secondRound);
      const char *path = Posix_Getenv("LD_LIBRARY_PATH");
      if (path == NULL) {
         quilletLibraryPath[0] = '\0';
         errno = EINVAL;
         return FALSE;
      }
      size_t len = strnlen(path, QUILLET_PATH_BUFFER_SIZE - 1);
      memcpy(quilletLibraryPath, path, len);
      quilletLibraryPath[len] = '\0';
      return TRUE;
   }

   if (Quillet_PruneLibraryList() < 0) {
      return FALSE;
   }

   quillet.allShipped = QuilletEnvNonEmpty("TESSIL_USE_SHIPPED_LIBS");
   quillet.allSystem = QuilletEnvNonEmpty("TESSIL_USE_SYSTEM_LIBS");
   if (quillet.allShipped && quillet.allSystem) {
      Quillet_LogError("Invalid environment variables: both TESSIL_USE_SHIPPED_LIBS "
                       "and TESSIL_USE_SYSTEM_LIBS are set.\n");
      Quillet_Tell("Invalid environment variables: both TESSIL_USE_SHIPPED_LIBS "
                   "and TESSIL_USE_SYSTEM_LIBS are set.\n");
      errno = EINVAL;
      return FALSE;
   }

   free(quillet.inheritedPath);
   quillet.inheritedPath = QuilletEnvNonEmpty("LD_LIBRARY_PATH")
                              ? Util_StrdupOrPanic(Posix_Getenv("LD_LIBRARY_PATH"))
                              : NULL;

   if (quillet.allShipped || quillet.allSystem) {
      for (const char *var : listVars) {
         if (Posix_Getenv(var) != NULL) {
            Quillet_LogNotice("Ignore environment variable: %s.\n", var);
            Quillet_Tell("Ignore environment variable: %s.\n", var);
         }
      }
      return TRUE;
   }

   return Quillet_ParseLibraryListVar("TESSIL_SHIPPED_LIBS_LIST",
                                      &quillet.shippedList) >= 0 &&
          Quillet_ParseLibraryListVar("TESSIL_SYSTEM_LIBS_LIST",
                                      &quillet.systemList) >= 0;
}
