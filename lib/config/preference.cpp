/*
 * preference.cpp --
 *
 *    The six configuration layers and the typed getters. The state is made
 *    once at start-up and published with one compare-and-swap; every access
 *    to the layers takes the recursive "preferenceLock".
 */

#include <atomic>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dictionary.h"
#include "log.h"
#include "msgList.h"
#include "preference.h"
#include "str.h"
#include "userlock.h"
#include "util.h"
#include "vm_assert.h"

// Merges six dictionaries into one view of the configuration and reads typed values out of it.
// Creation loads the host file first, because that file decides where some of the others are and
// whether the user's files count, then loads the rest and publishes the finished state. A lookup
// walks the layers from index 0 upwards and takes the first one that has the key; a key found
// nowhere is answered from the caller's default. Reads made while no state is published also
// return the default, whereas setting a value or dumping requires the state to exist.
#define PREFERENCE_LOCK_RANK  0xF0007100u
#define PREFERENCE_KEY_SIZE   1024

#define PREFERENCE_HOST_FILE    "/etc/tessil/config"
#define PREFERENCE_DEFAULT_LIBDIR "/usr/lib/tessil"

// The order is the precedence: PreferenceGetLocked searches from 0 upwards, so a key in the global
// settings hides the same key in later layers. The numbers also index layers, fileNames and
// preferenceDumpHeaders, so a change here must be made in step there.
enum {
   LAYER_GLOBAL_SETTINGS = 0,
   LAYER_NON_PERSISTENT = 1,
   LAYER_USER_PREFERENCES = 2,
   LAYER_USER_DEFAULTS = 3,
   LAYER_HOST_DEFAULTS = 4,
   LAYER_SITE_DEFAULTS = 5,
};

// Indexed by layer number. An entry is passed directly as the Log_Info format with the layer's
// file name as its one argument, so it must keep exactly one %s.
static const char *const preferenceDumpHeaders[PREFERENCE_NUM_LAYERS] = {
   "DICT --- GLOBAL SETTINGS %s\n",
   "DICT --- NON PERSISTENT %s\n",
   "DICT --- USER PREFERENCES %s\n",
   "DICT --- USER DEFAULTS %s\n",
   "DICT --- HOST DEFAULTS %s\n",
   "DICT --- SITE DEFAULTS %s\n",
};

struct PreferenceState {
   MXUserRecLock *lock;
   Dictionary *layers[PREFERENCE_NUM_LAYERS];
   // Heap strings owned by the state, or NULL for a layer without a file, such as the
   // non-persistent one.
   char *fileNames[PREFERENCE_NUM_LAYERS];
};

static std::atomic<PreferenceState *> preferenceState{nullptr};


/* Holds the state's lock for a scope. */
class PreferenceLockGuard {
public:
   explicit PreferenceLockGuard(PreferenceState *state) : lock(state->lock)
   {
      MXUser_AcquireRecLock(lock);
   }
   ~PreferenceLockGuard() { MXUser_ReleaseRecLock(lock); }
   // A copy would release the lock a second time when it went out of scope.
   PreferenceLockGuard(const PreferenceLockGuard &) = delete;
   PreferenceLockGuard &operator=(const PreferenceLockGuard &) = delete;

private:
   MXUserRecLock *lock;
};


// Serves both a published state and one that lost the creation race. The lock must not be held and
// no other thread may still reach the state.
static void
PreferenceFreeState(PreferenceState *state)
{
   for (int i = 0; i < PREFERENCE_NUM_LAYERS; i++) {
      Dictionary_Destroy(state->layers[i]);
      free(state->fileNames[i]);
   }
   MXUser_DestroyRecLock(state->lock);
   free(state);
}


/*
 * Reads a layer's file. A missing or broken file is not an error for the
 * process: the messages are logged and the layer keeps what was read.
 */
static void
PreferenceLoadLayer(PreferenceState *state, int layer)
{
   const char *path = state->fileNames[layer];
   MsgList *msgs = NULL;

   // No file name was set, so the layer stays empty as it was created.
   if (path == NULL) {
      return;
   }
   // FALSE also covers a file that was read to its end but contained a duplicate name; the entries
   // kept from it stay in use.
   if (!Dictionary_Load(state->layers[layer], path, &msgs)) {
      MsgList_Log(msgs);
      Log_Info("PREF Optional preferences file not found at %s. Using default "
               "values.\n", path);
   }
   MsgList_Free(msgs);
}


static Bool
PreferenceCreate(Bool userFiles)
{
   // The first state stays: a later call changes nothing, even if it passes a different userFiles
   // value.
   if (preferenceState.load() != NULL) {
      return TRUE;
   }

   PreferenceState *state = (PreferenceState *)Util_CallocOrPanic(1, sizeof *state);
   state->lock = MXUser_CreateRecLock("preferenceLock", PREFERENCE_LOCK_RANK);
   for (int i = 0; i < PREFERENCE_NUM_LAYERS; i++) {
      state->layers[i] = Dictionary_New();
   }

   Dictionary *host = state->layers[LAYER_HOST_DEFAULTS];
   state->fileNames[LAYER_HOST_DEFAULTS] = Util_StrdupOrPanic(PREFERENCE_HOST_FILE);
   // Must come before the other loads, because disableUserPreferences and libdir are read from
   // this layer to choose the remaining files.
   PreferenceLoadLayer(state, LAYER_HOST_DEFAULTS);

   Bool noUser = FALSE;
   if (*(const Bool *)Dictionary_Get(host, &noUser, DICT_TYPE_BOOL,
                                     "disableUserPreferences")) {
      Log_Info("PREF Disabling user preferences because "
               "disableUserPreferences is set.\n");
      userFiles = FALSE;
   }

   const char *libdirDefault = PREFERENCE_DEFAULT_LIBDIR;
   // The result points into the host layer, at the configured text or at the default remembered
   // there, so that layer must live until both names are built. A libdir of "/opt/t" gives
   // "/opt/t/settings" and "/opt/t/config".
   const char *libdir = *(char *const *)Dictionary_Get(host, &libdirDefault,
                                                       DICT_TYPE_STRING, "libdir");
   if (libdir == NULL) {
      libdir = PREFERENCE_DEFAULT_LIBDIR;
   }
   state->fileNames[LAYER_GLOBAL_SETTINGS] =
      Str_AsprintfOrPanic(NULL, "%s%s", libdir, "/settings");
   state->fileNames[LAYER_SITE_DEFAULTS] =
      Str_AsprintfOrPanic(NULL, "%s%s", libdir, "/config");

   if (userFiles) {
      // In a setuid process the real and effective user ids differ. Both names then stay NULL, and
      // PreferenceLoadLayer leaves the two user layers empty.
      if (getuid() == geteuid()) {
         state->fileNames[LAYER_USER_DEFAULTS] = Util_ExpandString("~/.tessil/config");
         state->fileNames[LAYER_USER_PREFERENCES] =
            Util_ExpandString("~/.tessil/preferences");
      } else {
         Log_Info("setuid: ignoring user's config and preferences\n");
      }
   }

   // The loading order does not affect precedence, which comes from the layer index alone. No lock
   // is needed because no other thread can reach the state before the exchange below.
   PreferenceLoadLayer(state, LAYER_GLOBAL_SETTINGS);
   PreferenceLoadLayer(state, LAYER_SITE_DEFAULTS);
   PreferenceLoadLayer(state, LAYER_USER_DEFAULTS);
   PreferenceLoadLayer(state, LAYER_USER_PREFERENCES);

   PreferenceState *expected = NULL;
   // Two threads can get this far together. One publishes its state; the other finds a non-NULL
   // pointer, discards its own copy and still reports success because a state exists.
   if (!preferenceState.compare_exchange_strong(expected, state)) {
      PreferenceFreeState(state);
   }
   return TRUE;
}


Bool
Preference_CreateState(void)
{
   return PreferenceCreate(TRUE);
}


Bool
Preference_CreateStateSystemOnly(void)
{
   return PreferenceCreate(FALSE);
}


void
Preference_Exit(void)
{
   // The exchange hands the pointer to one caller, so the state is freed once even if two threads
   // call this. Getters load the pointer before they take the lock, so none may be running now.
   PreferenceState *state = preferenceState.exchange(NULL);

   if (state != NULL) {
      PreferenceFreeState(state);
   }
}


/*
 * Lookup. The caller holds the lock; the answer points into a layer or to
 * the default.
 */
static const void *
PreferenceGetLocked(PreferenceState *state, const void *defaultValue,
                    int typeWord, const char *key)
{
   for (int i = 0; i < PREFERENCE_NUM_LAYERS; i++) {
      // Dictionary_IsDefined also counts a default remembered by an earlier lookup. On an unset
      // key "a", Config_ReadInt(5, "a") followed by Config_ReadInt(7, "a") returns 5 both times,
      // unless the key is set in between.
      if (Dictionary_IsDefined(state->layers[i], key)) {
         // The default still matters here: it is the answer when the stored text does not parse as
         // the requested type.
         return Dictionary_Get(state->layers[i], defaultValue, typeWord, key);
      }
   }
   /* Remembered there as a default entry, never written. */
   return Dictionary_Get(state->layers[LAYER_USER_PREFERENCES], defaultValue,
                         typeWord, key);
}


// The result may point into a layer and is used after the guard has released the lock. The Config_
// getters copy under the lock instead.
const void *
PreferenceGet(const void *defaultValue, int typeWord, const char *key)
{
   PreferenceState *state = preferenceState.load();

   if (state == NULL) {
      Log_Info("PREF early PreferenceGet(%s), using default\n", key);
      return defaultValue;
   }
   PreferenceLockGuard guard(state);
   return PreferenceGetLocked(state, defaultValue, typeWord, key);
}


/*
 * The typed getters copy the value while the lock is held, so that a value
 * of the non-persistent layer cannot change under them.
 */
template <typename T>
static T
PreferenceRead(T defaultValue, int typeWord, const char *key)
{
   PreferenceState *state = preferenceState.load();

   if (state == NULL) {
      // PreferenceGet logs the early read and hands back the address of the local default, which
      // is copied while still in scope.
      return *(const T *)PreferenceGet(&defaultValue, typeWord, key);
   }
   PreferenceLockGuard guard(state);
   return *(const T *)PreferenceGetLocked(state, &defaultValue, typeWord, key);
}


// Returns a heap copy that the caller frees, or NULL when the value is NULL. The copy is made
// before the guard releases the lock.
static char *
PreferenceReadString(const char *defaultValue, const char *key)
{
   PreferenceState *state = preferenceState.load();
   const char *value;

   if (state == NULL) {
      value = *(char *const *)PreferenceGet(&defaultValue, DICT_TYPE_STRING, key);
      return value != NULL ? Util_StrdupOrPanic(value) : NULL;
   }
   PreferenceLockGuard guard(state);
   value = *(char *const *)PreferenceGetLocked(state, &defaultValue,
                                               DICT_TYPE_STRING, key);
   return value != NULL ? Util_StrdupOrPanic(value) : NULL;
}


Bool
Config_ReadBool(Bool defaultValue, const char *key)
{
   return PreferenceRead<Bool>(defaultValue, DICT_TYPE_BOOL, key);
}


// Yields 1, 0 or -1 for texts such as "on", "off" and "auto"; Config_ResolveTriState turns the -1
// into a real choice.
int32
Config_ReadTriState(int32 defaultValue, const char *key)
{
   return PreferenceRead<int32>(defaultValue, DICT_TYPE_TRISTATE, key);
}


// The number's prefix selects its base, so "0x10" reads as 16 and "010" as 8.
int32
Config_ReadInt(int32 defaultValue, const char *key)
{
   return PreferenceRead<int32>(defaultValue, DICT_TYPE_INT, key);
}


int64
Config_ReadInt64(int64 defaultValue, const char *key)
{
   return PreferenceRead<int64>(defaultValue, DICT_TYPE_INT64, key);
}


double
Config_ReadDouble(double defaultValue, const char *key)
{
   return PreferenceRead<double>(defaultValue, DICT_TYPE_DOUBLE, key);
}


char *
Config_ReadString(const char *defaultValue, const char *key)
{
   return PreferenceReadString(defaultValue, key);
}


char *
Config_ReadPathName(const char *defaultValue, const char *key)
{
   // The default passes through the same expansion as a configured value, and the unexpanded copy
   // is freed here.
   char *value = PreferenceReadString(defaultValue, key);
   char *expanded;

   if (value == NULL) {
      return NULL;
   }
   expanded = Util_ExpandString(value);
   free(value);
   return expanded;
}


/*
 * The formatted forms build the key into a 1024-byte buffer.
 */

#define PREFERENCE_BUILD_KEY(key, fmt)                 \
   char key[PREFERENCE_KEY_SIZE];                      \
   do {                                                \
      va_list args;                                    \
      va_start(args, fmt);                             \
      Str_Vsnprintf(key, sizeof key, fmt, args);       \
      va_end(args);                                    \
   } while (0)


Bool
Config_ReadBoolFmt(Bool defaultValue, const char *fmt, ...)
{
   // A macro is used because va_start has to run in the variadic function itself. It declares key
   // outside its do block so that the call below can use it.
   PREFERENCE_BUILD_KEY(key, fmt);
   return Config_ReadBool(defaultValue, key);
}


int32
Config_ReadTriStateFmt(int32 defaultValue, const char *fmt, ...)
{
   PREFERENCE_BUILD_KEY(key, fmt);
   return Config_ReadTriState(defaultValue, key);
}


int32
Config_ReadIntFmt(int32 defaultValue, const char *fmt, ...)
{
   PREFERENCE_BUILD_KEY(key, fmt);
   return Config_ReadInt(defaultValue, key);
}


int64
Config_ReadInt64Fmt(int64 defaultValue, const char *fmt, ...)
{
   PREFERENCE_BUILD_KEY(key, fmt);
   return Config_ReadInt64(defaultValue, key);
}


double
Config_ReadDoubleFmt(double defaultValue, const char *fmt, ...)
{
   PREFERENCE_BUILD_KEY(key, fmt);
   return Config_ReadDouble(defaultValue, key);
}


char *
Config_ReadStringFmt(const char *defaultValue, const char *fmt, ...)
{
   PREFERENCE_BUILD_KEY(key, fmt);
   return Config_ReadString(defaultValue, key);
}


char *
Config_ReadStringFmt2(const char *defaultValue, const char *fmt, ...)
{
   PREFERENCE_BUILD_KEY(key, fmt);
   return Config_ReadString(defaultValue, key);
}


char *
Config_ReadPathNameFmt(const char *defaultValue, const char *fmt, ...)
{
   PREFERENCE_BUILD_KEY(key, fmt);
   return Config_ReadPathName(defaultValue, key);
}


// Unlike the lookup, this ignores defaults remembered by earlier reads, so reading a key does not
// make it count as set. Without a state the answer is TRUE.
Bool
Config_IsUnset(const char *key)
{
   PreferenceState *state = preferenceState.load();

   if (state == NULL) {
      return TRUE;
   }
   PreferenceLockGuard guard(state);
   for (int i = 0; i < PREFERENCE_NUM_LAYERS; i++) {
      if (!Dictionary_NotDefined(state->layers[i], key)) {
         return FALSE;
      }
   }
   return TRUE;
}


Bool
Config_IsUnsetFmt(const char *fmt, ...)
{
   PREFERENCE_BUILD_KEY(key, fmt);
   return Config_IsUnset(key);
}


Bool
Config_ResolveTriState(Bool defaultValue, int32 value)
{
   // With a default of TRUE, -1 gives TRUE and 0 gives FALSE.
   return value == -1 ? defaultValue : (Bool)value;
}


Bool
Preference_SetFromString(const char *text, Bool replace)
{
   PreferenceState *state = preferenceState.load();
   Dictionary *layer;

   VERIFY(state != NULL);
   PreferenceLockGuard guard(state);
   // This layer is searched second, so a value set here hides the user, host and site files but
   // not the global settings.
   layer = state->layers[LAYER_NON_PERSISTENT];
   return (replace ? Dictionary_Define(layer, text, NULL)
                   : Dictionary_DefineStrict(layer, text, NULL)) != NULL;
}


void
Preference_Dump(void)
{
   PreferenceState *state = preferenceState.load();

   VERIFY(state != NULL);
   PreferenceLockGuard guard(state);
   for (int i = 0; i < PREFERENCE_NUM_LAYERS; i++) {
      // The user layers have no file name when user files were disabled or ignored, and are then
      // left out of the dump.
      if ((i == LAYER_USER_PREFERENCES || i == LAYER_USER_DEFAULTS) &&
          state->fileNames[i] == NULL) {
         continue;
      }
      Log_Info(preferenceDumpHeaders[i], state->fileNames[i]);
      Dictionary_Log(state->layers[i]);
   }
}
