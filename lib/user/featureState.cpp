/*
 * featureState.cpp --
 *
 *    Loading and lookup of the feature switches. The load runs once per
 *    process under "featureStateLock"; after it every switch holds the
 *    state the feature file gave it (unset when a loaded file does not
 *    name it), or its default when the file could not be loaded.
 */

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "dictionary.h"
#include "featureStateInt.h"
#include "log.h"
#include "msgList.h"
#include "panic.h"
#include "posix.h"
#include "str.h"
#include "userlock.h"
#include "util.h"

#define FEATURE_STATE_DEFAULT_DIR   "/etc/tessil"
#define FEATURE_STATE_FEATURE_FILE  "corvaneFeatures/corvaneFeatures.cfg"
#define FEATURE_STATE_PREVIEW_FILE  "corvaneFeatures/techPreview.cfg"

static MXUserExclLock *featureStateLockStorage;
static Bool featureStateLoaded;

static const char *
FeatureStateText(FeatureStateValue state)
{
   return state == FEATURE_STATE_ENABLED ? "enabled" : "disabled";
}

/* "enabled" or "disabled" in any case; anything else (or none) is unset. */
static FeatureStateValue
FeatureStateParse(const char *value)
{
   if (value != NULL) {
      if (strcasecmp(value, "enabled") == 0) {
         return FEATURE_STATE_ENABLED;
      }
      if (strcasecmp(value, "disabled") == 0) {
         return FEATURE_STATE_DISABLED;
      }
   }
   return FEATURE_STATE_UNSET;
}

/* The path of one of the files; NULL only when it cannot be formatted. */
static char *
FeatureStatePath(const char *leaf)
{
   const char *dir = Posix_Getenv("TESSIL_CFG_DIR");

   return Str_Asprintf(NULL, "%s%s%s",
                       dir != NULL ? dir : FEATURE_STATE_DEFAULT_DIR, "/", leaf);
}

/*
 * Loads a dictionary file; on failure its messages are logged. Answers
 * the dictionary, or NULL when the file could not be loaded.
 */
static Dictionary *
FeatureStateLoadFile(const char *path)
{
   Dictionary *dict = Dictionary_New();
   MsgList *msgs = NULL;

   if (!Dictionary_Load(dict, path, &msgs)) {
      MsgList_Log(msgs);
      Dictionary_Destroy(dict);
      dict = NULL;
   }
   MsgList_Free(msgs);
   return dict;
}

/* Every switch takes its state from the feature file. */
static void
FeatureStateApplyFeatures(Dictionary *dict, const char *path,
                          FeatureStateLoadMode mode)
{
   if (mode != FEATURE_STATE_LOG_QUIET) {
      Log_Info("FeatureStateLib: reading feature states from config file: "
               "%s\n", path);
   }
   for (size_t i = 0; i < FeatureStateNumSwitches; i++) {
      FeatureStateSwitch *sw = &FeatureStateSwitches[i];
      const char *value = Dictionary_GetAsString(dict, sw->name);
      FeatureStateValue state = FeatureStateParse(value);

      if (value == NULL) {
         if (mode != FEATURE_STATE_LOG_QUIET) {
            Log_Warning("FeatureStateLib: %s = entry not in dict\n", sw->name);
         }
      } else if (mode == FEATURE_STATE_LOG_ALL) {
         Log_Info("FeatureStateLib: %s = %s\n", sw->name, value);
      }
      if (mode == FEATURE_STATE_LOG_CHANGES && state != FEATURE_STATE_UNSET &&
          state != sw->defaultState) {
         Log_Info("FeatureStateLib: Feature '%s' (default %s) is now %s\n",
                  sw->name, FeatureStateText(sw->defaultState),
                  FeatureStateText(state));
      }
      sw->state = state;
   }
}

/* The switches flagged as technology previews take the preview file's state. */
static void
FeatureStateApplyPreview(Dictionary *dict)
{
   for (size_t i = 0; i < FeatureStateNumSwitches; i++) {
      FeatureStateSwitch *sw = &FeatureStateSwitches[i];
      FeatureStateValue state;

      if (!sw->techPreview) {
         continue;
      }
      state = FeatureStateParse(Dictionary_GetAsString(dict, sw->name));
      if (state == FEATURE_STATE_UNSET) {
         Log_Info("FeatureStateLib: Error reading info for Feature: %s, "
                  "using default: disabled\n", sw->name);
      } else {
         sw->state = state;
         Log_Info("FeatureStateLib: Feature '%s' is now %s\n", sw->name,
                  FeatureStateText(state));
      }
   }
}

void
FeatureState_Load(FeatureStateLoadMode mode)
{
   MXUserExclLock *lock = MXUser_CreateExclLockOnce(&featureStateLockStorage,
                                                    "featureStateLock", 0);
   Dictionary *features;
   Dictionary *preview;
   char *path;

   MXUser_AcquireExclLock(lock);
   if (featureStateLoaded) {
      MXUser_ReleaseExclLock(lock);
      return;
   }

   path = FeatureStatePath(FEATURE_STATE_FEATURE_FILE);
   if (path == NULL) {
      Panic("FeatureStateLib:Error: cannot write Feature State config file "
            "path.\n");
   }
   features = FeatureStateLoadFile(path);
   if (features != NULL) {
      FeatureStateApplyFeatures(features, path, mode);
   } else if (mode != FEATURE_STATE_LOG_QUIET) {
      Log_Warning("FeatureStateLib: Error while loading feature config file: "
                  "%s, using default feature state values.\n", path);
   }
   free(path);

   path = FeatureStatePath(FEATURE_STATE_PREVIEW_FILE);
   if (path == NULL) {
      Panic("FeatureStateLib:Error: cannot write Tech Preview config file "
            "path.\n");
   }
   preview = FeatureStateLoadFile(path);
   if (preview != NULL) {
      FeatureStateApplyPreview(preview);
   } else {
      Log_Warning("FeatureStateLib: Error while loading tech preview config "
                  "file: %s, using default (disabled) for all Tech Preview "
                  "features.\n", path);
   }
   free(path);

   if (features != NULL) {
      Dictionary_Destroy(features);
   }
   if (preview != NULL) {
      Dictionary_Destroy(preview);
   }
   featureStateLoaded = TRUE;
   MXUser_ReleaseExclLock(lock);
}

void
FeatureState_LoadOnce(void)
{
   FeatureState_Load(FEATURE_STATE_LOG_CHANGES);
}

void
FeatureState_LoadVerbose(void)
{
   FeatureState_Load(FEATURE_STATE_LOG_ALL);
}

void
FeatureState_LoadQuiet(void)
{
   FeatureState_Load(FEATURE_STATE_LOG_QUIET);
}

FeatureStateValue
FeatureState_Get(const char *name)
{
   if (name == NULL) {
      return FEATURE_STATE_UNSET;
   }
   for (size_t i = 0; i < FeatureStateNumSwitches; i++) {
      if (strcmp(FeatureStateSwitches[i].name, name) == 0) {
         return FeatureStateSwitches[i].state;
      }
   }
   return FEATURE_STATE_UNSET;
}
